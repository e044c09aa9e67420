// Trace files, components, patterns and the error record when the C
// library's allocator fails at each allocation of a call: no exception
// leaves a call, the answer is its documented one, and the trace stays
// usable afterwards.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "dptrc.h"
#include "errrec.h"
#include "mallocrounds.h"

namespace {

using mallocfail::everyAllocationFails;

// Each group hands over an action that turns its outcome into an int and a check that judges it. A
// result other than 0 is accepted only together with the failed flag, so a round in which no
// allocation failed must succeed.
TEST(TraceAllocFail, FilesComponentsPatternsAndTheErrorRecord) {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/zortrcfailXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string dflt = tmpl + "/dflt.trc", own = tmpl + "/own.trc";
    ct_time_res = 0;
    everyAllocationFails(
        "DpTrcOpen and CTrcClose",
        [&] {
            // The check for this group accepts 0 alone: even a failed allocation must still give
            // an open file. 1 means no handle came back, 2 that the close left tf set.
            FILE* f = DpTrcOpen(dflt.c_str(), 1, 1);
            if (f == nullptr) return 1;
            tf = f;
            DpTrcWrite(tf, "a line\n");
            CTrcClose(f);
            return tf == nullptr ? 0 : 2;
        },
        [&](int r, bool) { EXPECT_EQ(r, 0); });

    // Opened outside the rounds, because the groups below write through tf and need it to outlast
    // them.
    tf = DpTrcOpen(dflt.c_str(), 1, 1);
    ASSERT_NE(tf, nullptr);
    everyAllocationFails(
        "CTrcOpenComp",
        [&] {
            CTrcHandle oc = CTrcOpenComp(own.c_str(), 1, 1);
            if (oc == nullptr) return 1;
            DpTrcWrite(oc, "own line\n");
            return CTrcClose(oc);
        },
        [&](int r, bool failed) { EXPECT_TRUE(r == 0 || (failed && r == 1)) << r; });
    everyAllocationFails(
        "DpTrcAddPattern",
        [&] {
            int rc = DpTrcAddPattern("needle", nullptr);
            DpTrcWrite(tf, "a needle line\n");
            // Deleted within the round, so that patterns do not pile up from round to round until
            // the table is full.
            DpTrcDelPatterns();
            return rc;
        },
        [&](int r, bool failed) { EXPECT_TRUE(r == 0 || (failed && r == -1)) << r; });
    everyAllocationFails(
        "ErrSet and ErrTrace",
        [&] {
            // Drops the record of the previous round, so that ErrTrace writes only what this round
            // set.
            ErrClear();
            int rc = ErrSet("COMP", 1, "mod", 7, "failed %s", -3, "detail %d", "x", 5);
            if (rc == 0) ErrTrace(tf);
            return rc;
        },
        [&](int r, bool failed) { EXPECT_TRUE(r == 0 || (failed && r == ERR_ENOMEM)) << r; });
    CTrcClose(tf);
    EXPECT_EQ(tf, nullptr);
    unlink(dflt.c_str());
    unlink(own.c_str());
    rmdir(tmpl.c_str());
}

}  // namespace
