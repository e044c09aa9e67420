// Run-time loader: handle table limits and their trace texts, invalid
// handles, failure texts and the error record, the shared table's counts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dlux.h"
#include "dptrc.h"
#include "errrec.h"
#include "tracecapture.h"

namespace {

// Probes without loading: RTLD_NOLOAD makes dlopen succeed only for a library already in the
// process. A successful probe takes a reference of its own, so it is closed at once; otherwise the
// check itself would keep the library loaded.
bool isLoaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// A path of exactly n characters naming the test library ("/./" steps).
std::string pathOfLength(size_t n) {
    // DLTESTLIB has to contain a slash and be no longer than n. A longer path comes back unpadded,
    // which is why PathLengthLimit asserts the sizes it gets.
    std::string lib = DLTESTLIB;
    size_t slash = lib.rfind('/');
    std::string dir = lib.substr(0, slash), base = lib.substr(slash);
    // Each "/." adds two characters without changing the folder, so the result is at most one
    // short and a doubled slash fills that. With "/a/b.so" and n = 10, one step gives "/a/./b.so"
    // (9), then the insert gives "/a//./b.so" (10).
    std::string pad;
    while (dir.size() + pad.size() + base.size() + 2 <= n) pad += "/.";
    std::string p = dir + pad + base;
    while (p.size() < n) p.insert(dir.size(), "/");  // "//" is one more character
    return p;
}

TEST(DlLoader, TableLimitsAndTexts) {
    std::vector<DL_HDL> hdls;
    // Expecting handle i in round i needs an empty table at the start, so every test has to give
    // its handles back.
    for (int i = 0; i < DL_MAX_HDLS; ++i) {
        DL_HDL h = -7;
        ASSERT_EQ(DlLoadLib(DLTESTLIB, &h), DLOK) << i;
        EXPECT_EQ(h, i) << "handles are the lowest free slots";
        hdls.push_back(h);
    }
    {
        TraceCapture trc(3);
        // Starts as a plausible handle, so the check below shows that a refused load overwrites it
        // with DL_NO_HDL.
        DL_HDL h = 5;
        EXPECT_EQ(DlLoadLib(DLTESTLIB, &h), DLENOHDL);
        EXPECT_EQ(h, DL_NO_HDL);
        EXPECT_NE(trc.Text().find("DlLoadLib: no free handle (max 64)"), std::string::npos) << trc.Text();
    }
    // A freed slot is handed out again, lowest first.
    DL_HDL h7 = hdls[7], h3 = hdls[3];
    // Slot 7 is freed before slot 3, so getting 3 back rules out reuse in the order of freeing.
    // The unloads work on copies, and the vector keeps the old numbers until it is corrected
    // below.
    ASSERT_EQ(DlUnloadLib(&h7), DLOK);
    ASSERT_EQ(DlUnloadLib(&h3), DLOK);
    EXPECT_EQ(h3, DL_NO_HDL);
    DL_HDL again = -1;
    ASSERT_EQ(DlLoadLib(DLTESTLIB, &again), DLOK);
    EXPECT_EQ(again, 3);
    hdls[3] = again;
    // Slot 7 was not refilled. Marking it keeps the clean-up loop from unloading a free slot,
    // which would fail its assertion.
    hdls[7] = DL_NO_HDL;
    for (DL_HDL& h : hdls) {
        if (h != DL_NO_HDL) {
            ASSERT_EQ(DlUnloadLib(&h), DLOK);
        }
    }
}

TEST(DlLoader, PathLengthLimit) {
    // 255 characters is the longest path accepted. The 256 in the trace text is the first length
    // refused.
    std::string p255 = pathOfLength(255), p256 = pathOfLength(256);
    ASSERT_EQ(p255.size(), 255u);
    ASSERT_EQ(p256.size(), 256u);
    DL_HDL h = -1;
    ASSERT_EQ(DlLoadLib(p255.c_str(), &h), DLOK);
    ASSERT_EQ(DlUnloadLib(&h), DLOK);
    TraceCapture trc(3);
    EXPECT_EQ(DlLoadLib(p256.c_str(), &h), DLEINVHDL);
    EXPECT_EQ(h, DL_NO_HDL);
    EXPECT_NE(trc.Text().find("DlLoadLib: path too long (max 256)"), std::string::npos) << trc.Text();
}

TEST(DlLoader, FunctionsAndInvalidHandles) {
    DL_HDL h = -1;
    ASSERT_EQ(DlLoadLib(DLTESTLIB, &h), DLOK);
    void* f = nullptr;
    ASSERT_EQ(DlLoadFunc(h, "dltest_calls", nullptr, &f), DLOK);
    EXPECT_NE(f, nullptr);
    // A marker that is only compared, never dereferenced: every failing lookup below has to leave
    // the caller's pointer as it was.
    void* untouched = reinterpret_cast<void*>(0x1234);
    {
        TraceCapture trc(3);
        EXPECT_EQ(DlLoadFunc(h, "no_such_function", nullptr, &untouched), DLENOACCESS);
        EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
        EXPECT_NE(trc.Text().find("DlLoadFunc: dlsym(no_such_function)= "), std::string::npos) << trc.Text();
        EXPECT_NE(trc.Text().find("-> DLENOACCESS"), std::string::npos);
    }
    {
        // Missing arguments are refused, the library and the slot untouched.
        TraceCapture trc(1);
        EXPECT_EQ(DlLoadFunc(h, nullptr, nullptr, &untouched), DLENOACCESS);
        EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
        EXPECT_EQ(DlLoadFunc(h, "dltest_calls", nullptr, nullptr), DLENOACCESS);
        EXPECT_EQ(DlUnloadLib(nullptr), DLEINVHDL);
        EXPECT_EQ(DlLoadLib(DLTESTLIB, nullptr), DLEINVHDL);
        EXPECT_NE(trc.Text().find("DlLoadFunc: no symbol name (hdl " + std::to_string(h) + ")"), std::string::npos)
            << trc.Text();
        EXPECT_NE(trc.Text().find("DlUnloadLib: invalid handle (no handle given)"), std::string::npos);
        // The handle still works after the refused calls, so none of them released it.
        ASSERT_EQ(DlLoadFunc(h, "dltest_calls", nullptr, &f), DLOK);
    }
    // DlUnloadLib resets h, so the number is kept here to try a handle that is within the table's
    // range but no longer in use.
    DL_HDL freed = h;
    ASSERT_EQ(DlUnloadLib(&h), DLOK);
    EXPECT_EQ(h, DL_NO_HDL);
    TraceCapture trc(3);
    // Valid slots are 0 to 63, so 64 is the first number past the table.
    for (DL_HDL bad : {-1, -2, 64, 1000, freed}) {
        EXPECT_EQ(DlLoadFunc(bad, "dltest_calls", nullptr, &untouched), DLEINVHDL) << bad;
        DL_HDL b = bad;
        EXPECT_EQ(DlUnloadLib(&b), DLEINVHDL) << bad;
        // A refused unload leaves the caller's handle alone, unlike a failed load, which sets it
        // to DL_NO_HDL.
        EXPECT_EQ(b, bad);
    }
    EXPECT_NE(trc.Text().find("DlLoadFunc: invalid handle (64)"), std::string::npos) << trc.Text();
    EXPECT_NE(trc.Text().find("DlUnloadLib: invalid handle (-1)"), std::string::npos);
    EXPECT_EQ(DlSetOption(0), DLOK);
    EXPECT_EQ(DlSetOption(1), DLEOPTION);
}

TEST(DlLoader, ModeBitsReachDlopen) {
    // NOLOAD only finds a library that is loaded already; NODELETE keeps it
    // loaded after its last unload.
    DL_HDL h = -1;
    // Holds only while nothing in the process has the library loaded, so a handle leaked by an
    // earlier test would show up here.
    EXPECT_EQ(DlLoadLibEx(DLTESTLIB, &h, DL_MODE_NOW | DL_MODE_NOLOAD), DLENOACCESS);
    EXPECT_EQ(h, DL_NO_HDL);
    EXPECT_FALSE(isLoaded(DLTESTLIB));
    for (int mode : {DL_MODE_LAZY, DL_MODE_LAZY2, DL_MODE_NOW, DL_MODE_NOW | DL_MODE_GLOBAL, 0x100}) {
        ASSERT_EQ(DlLoadLibEx(DLTESTLIB, &h, mode), DLOK) << mode;
        DL_HDL again = -1;
        // The NOLOAD open succeeds because h keeps the library loaded, and it yields a second
        // handle with its own reference. Both have to be unloaded before the library can be gone.
        EXPECT_EQ(DlLoadLibEx(DLTESTLIB, &again, DL_MODE_LAZY | DL_MODE_NOLOAD), DLOK) << mode;
        EXPECT_EQ(DlUnloadLib(&again), DLOK);
        EXPECT_EQ(DlUnloadLib(&h), DLOK);
        EXPECT_FALSE(isLoaded(DLTESTLIB)) << mode;
    }
    // A copy of its own, so that the library of the other tests stays unloadable.
    std::string copy = testing::TempDir() + "dltest-nodelete-" + std::to_string(getpid()) + ".so";
    // The process id keeps parallel runs from sharing the copy, and the quotes let the paths
    // contain blanks.
    ASSERT_EQ(system(("cp '" + std::string(DLTESTLIB) + "' '" + copy + "'").c_str()), 0);
    ASSERT_EQ(DlLoadLibEx(copy.c_str(), &h, DL_MODE_NOW | DL_MODE_NODELETE), DLOK);
    EXPECT_EQ(DlUnloadLib(&h), DLOK);
    EXPECT_TRUE(isLoaded(copy));
    // Removes only the file name; the copy stays mapped in this process.
    unlink(copy.c_str());
}

TEST(DlLoader, OpenFailureTextAndErrorRecord) {
    // Empties the record first, so the fields checked below can only come from this failed load.
    ErrClear();
    TraceCapture trc(3);
    DL_HDL h = 3;
    EXPECT_EQ(DlLoadLib("/nonexistent/dir/libnothing.so", &h), DLENOACCESS);
    EXPECT_EQ(h, DL_NO_HDL);
    std::string t = trc.Text();
    EXPECT_NE(t.find("DlLoadLib()==DLENOACCESS - dlopen(\"/nonexistent/dir/libnothing.so\") FAILED"), std::string::npos)
        << t;
    EXPECT_STREQ(ErrGetFld(ERR_FLD_COMPONENT), "DL (Dynamic Loader)");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_MODULE), "dlux");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_ERRTEXT), "DlLoadLib()==DLENOACCESS");
    EXPECT_STREQ(ErrGetFld(ERR_FLD_RC), "-2");
    EXPECT_NE(std::string(ErrGetFld(ERR_FLD_DETAIL)).find("libnothing.so"), std::string::npos);
    // dlopen reports through dlerror without touching errno: no errno tail.
    EXPECT_EQ(t.find("(errno="), std::string::npos) << t;
}

TEST(DlLoader, PercentInPathReachesTheErrorRecordLiterally) {
    ErrClear();
    DL_HDL h = -1;
    // Used as a format, this path would make %s and %n go through arguments that were never
    // passed. It has to travel as data all the way to the detail field.
    EXPECT_EQ(DlLoadLib("/nonexistent/%s%d%n.so", &h), DLENOACCESS);
    EXPECT_NE(std::string(ErrGetFld(ERR_FLD_DETAIL)).find("/nonexistent/%s%d%n.so"), std::string::npos)
        << ErrGetFld(ERR_FLD_DETAIL);
}

TEST(DlShared, CountsReferences) {
    const std::string lib = DLTESTLIB;
    // isLoaded can stand in for the reference count only if nobody else holds the library at this
    // point.
    ASSERT_FALSE(isLoaded(lib));
    void* t1 = DlLoadLibShared("dltest_entry_table", lib.c_str());
    void* t2 = DlLoadLibShared("dltest_entry_table", lib.c_str());
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(DlUnloadLibShared(lib.c_str()), DLOK);
    EXPECT_TRUE(isLoaded(lib)) << "one reference left";
    EXPECT_EQ(DlUnloadLibShared(lib.c_str()), DLOK);
    EXPECT_FALSE(isLoaded(lib));
    // Two loads were balanced by two unloads, so the third finds no entry for this path.
    EXPECT_EQ(DlUnloadLibShared(lib.c_str()), DLEUNLOAD);
    EXPECT_EQ(DlLoadLibShared(nullptr, lib.c_str()), nullptr);
    EXPECT_EQ(DlLoadLibShared("dltest_entry_table", nullptr), nullptr);
}

TEST(DlShared, NullResultOfAnEntryInUseTakesAReference) {
    const std::string lib = DLTESTLIB;
    // A new entry whose entry function yields nothing is dropped again; a
    // missing entry function takes nothing either.
    EXPECT_EQ(DlLoadLibShared("dltest_entry_null", lib.c_str()), nullptr);
    EXPECT_FALSE(isLoaded(lib));
    // DLEUNLOAD shows that the failed load left no entry behind, which isLoaded alone could not
    // tell.
    EXPECT_EQ(DlUnloadLibShared(lib.c_str()), DLEUNLOAD);
    EXPECT_EQ(DlLoadLibShared("no_such_entry", lib.c_str()), nullptr);
    EXPECT_FALSE(isLoaded(lib));
    // An entry in use: a null result still takes a reference (given back
    // with one more unload), a missing entry function does not.
    ASSERT_NE(DlLoadLibShared("dltest_entry_table", lib.c_str()), nullptr);
    EXPECT_EQ(DlLoadLibShared("dltest_entry_null", lib.c_str()), nullptr);
    EXPECT_EQ(DlLoadLibShared("no_such_entry", lib.c_str()), nullptr);
    // The count is 2 here: one from the table entry, one from the null result, none from the
    // missing function. The unloads take it to 1 and then 0, and the last one is refused.
    EXPECT_EQ(DlUnloadLibShared(lib.c_str()), DLOK);
    EXPECT_TRUE(isLoaded(lib)) << "the null result's reference is left";
    EXPECT_EQ(DlUnloadLibShared(lib.c_str()), DLOK);
    EXPECT_FALSE(isLoaded(lib));
    EXPECT_EQ(DlUnloadLibShared(lib.c_str()), DLEUNLOAD);
}

TEST(DlShared, PathLimit) {
    // The shared table has a lower limit than DlLoadLib: 127 characters pass and 128 are refused,
    // although the trace text carries the DlLoadLib name here too.
    std::string p127 = pathOfLength(127), p128 = pathOfLength(128);
    void* t = DlLoadLibShared("dltest_entry_table", p127.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(DlUnloadLibShared(p127.c_str()), DLOK);
    TraceCapture trc(3);
    EXPECT_EQ(DlLoadLibShared("dltest_entry_table", p128.c_str()), nullptr);
    EXPECT_NE(trc.Text().find("DlLoadLib: path too long (max 128)"), std::string::npos) << trc.Text();
}

}  // namespace
