// The loader when the C library's allocator fails at each allocation of a
// call: no exception leaves it, the answer is a loader code, a handle is
// taken only on success, and the missing library is reported as missing.
#include <gtest/gtest.h>

#include <string>

#include "dlux.h"
#include "dptrc.h"
#include "mallocrounds.h"

namespace {

using mallocfail::everyAllocationFails;

TEST(DlAllocFail, LoadMissingAndPresentLibraries) {
    ct_level = 2;   // the failure texts are written and recorded
    const std::string missing = std::string(DLTESTLIB) + ".missing";
    everyAllocationFails(
        "missing library",
        [&] {
            DL_HDL h = DL_NO_HDL;
            int rc = DlLoadLib(missing.c_str(), &h);
            return rc == DLENOACCESS && h == DL_NO_HDL ? 0 : rc == DLOK ? 1 : 2;
        },
        [&](int r, bool) { EXPECT_EQ(r, 0); });
    everyAllocationFails(
        "present library",
        [&] {
            DL_HDL h = DL_NO_HDL;
            int rc = DlLoadLib(DLTESTLIB, &h);
            if (rc != DLOK) return h == DL_NO_HDL && rc == DLENOACCESS ? 1 : 2;
            void* fn = nullptr;
            int frc = DlLoadFunc(h, "dltest_calls", nullptr, &fn);
            DlUnloadLib(&h);
            return frc == DLOK || frc == DLENOACCESS ? 0 : 3;
        },
        [&](int r, bool failed) { EXPECT_TRUE(r == 0 || (failed && r == 1)) << r; });
    ct_level = 0;
}

}  // namespace
