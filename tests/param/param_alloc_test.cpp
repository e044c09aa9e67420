// The parameter store when memory runs out, and when it is built again: a
// replacement operator new of tests/newfail.h fails at the Nth allocation, for
// every N that the command line, the build of the store and its expansion
// reach; each round runs in a child of its own (the store is built once per
// process): the child never dies, reports the failure through perror, and
// its queries answer. Records handed out stay readable across rebuilds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "newfail.h"
#include "zorparam.h"
#include "zorparamint.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

struct Round {
    int status = 0;
    std::string out, err;
};

class AllocFailure : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        dir_ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zorparamallocXXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        // An instance profile that sets the profile directory, refers to
        // other parameters and to the environment, and adds names; a
        // DEFAULT.PFL in that directory that adds more.
        writeFile(dir_ + "/INST.PFL",
                  "ZORSYSTEMNAME = ALC\n"
                  "DIR_PROFILE = " + dir_ + "\n"
                  "alloc/new_one = $(DIR_PROFILE)/$(ZORSYSTEMNAME)/%(HOME)/with/a/long/tail/that/is/no/short/string\n"
                  "alloc/new_two = $(alloc/new_one)$(alloc/new_one)\n"
                  "rdisp/TRACE = $(alloc/new_two)\n");
        writeFile(dir_ + "/DEFAULT.PFL",
                  "alloc/default_one = $(DIR_INSTALL)/default/value/that/does/not/fit/in/place\n"
                  "alloc/default_two = %(PATH)\n");
    }
    void TearDown() override {
        for (const char* f : {"/INST.PFL", "/DEFAULT.PFL", "/out", "/err"}) unlink((dir_ + f).c_str());
        rmdir(dir_.c_str());
    }

    // One round: the child registers its command line, builds the store
    // and queries it with operator new failing at the Nth allocation.
    Round run(long failAt) {
        std::string out = dir_ + "/out", err = dir_ + "/err";
        pid_t pid = fork();
        if (pid == 0) {
            int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fo < 0 || fe < 0 || dup2(fe, 2) < 0) _exit(90);
            std::string pf = "pf=" + dir_ + "/INST.PFL";
            char* argv[] = {const_cast<char*>("alloctest"), pf.data(), const_cast<char*>("nr=42"),
                            const_cast<char*>("other=argument"), nullptr};
            newfail::arm(failAt);
            const char *v = nullptr, *t = nullptr, *d = nullptr;
            int count = -1;
            try {
                zorargv(4, argv);
                v = zorparamGetValue("DIR_PROFILE");
                t = zorparamGetValue("rdisp/TRACE");
                d = zorparamGetValue("alloc/default_one");
                count = zorparamGetCount();
            } catch (...) {
                _exit(91);   // an exception left the store's interface
            }
            newfail::disarm();
            dprintf(fo, "hit=%d\nseen=%ld\ncount=%d\nDIR_PROFILE=%s\nTRACE=%s\ndefault=%s\n", newfail::t_hit ? 1 : 0, newfail::t_seen,
                    count, v != nullptr ? v : "(null)", t != nullptr ? t : "(null)", d != nullptr ? d : "(null)");
            _exit(0);
        }
        Round r;
        if (pid < 0) return r;
        waitpid(pid, &r.status, 0);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    std::string dir_;
};

TEST_F(AllocFailure, EveryAllocationOfTheBuildMayFailAndNoQueryFails) {
    // The round without a failure: what a whole build gives.
    Round whole = run(0);
    ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << whole.status;
    ASSERT_NE(whole.out.find("DIR_PROFILE=" + dir_ + "\n"), std::string::npos) << whole.out;
    ASSERT_NE(whole.out.find("default=/usr/zor/ALC/SYS/default/value"), std::string::npos) << whole.out;
    EXPECT_EQ(whole.err.find("malloc"), std::string::npos) << whole.err;

    long failed = 0;
    long n = 1;
    for (; n < 1000000; n++) {
        Round r = run(n);
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
            << "status " << r.status << (WIFSIGNALED(r.status) ? " (signal)" : "") << "\n" << r.err;
        if (r.out.find("hit=1\n") == std::string::npos) {
            // Past the last allocation: the store was built whole.
            EXPECT_EQ(r.out.substr(r.out.find("count=")), whole.out.substr(whole.out.find("count=")));
            break;
        }
        failed++;
        // Reported through perror, with the system's reason.
        bool reported = r.err.find("zorparam(3): malloc: Cannot allocate memory\n") != std::string::npos ||
                        r.err.find("zorparam: malloc for cmdline-parameters: Cannot allocate memory\n") !=
                            std::string::npos;
        ASSERT_TRUE(reported) << r.err;
        // The store is empty (every query answers NULL) or it answers.
        if (r.out.find("count=0\n") != std::string::npos) {
            EXPECT_NE(r.out.find("DIR_PROFILE=(null)\n"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("DIR_PROFILE=(null)\n"), std::string::npos) << r.out;
        }
    }
    EXPECT_LT(n, 1000000);
    EXPECT_GT(failed, 10);
    RecordProperty("failed_rounds", static_cast<int>(failed));
}

TEST_F(AllocFailure, RecordsHandedOutStayReadableWhenTheStoreIsBuiltAgain) {
    // The second profile adds names that sort in front of every record:
    // the records of a new array stand elsewhere.
    writeFile(dir_ + "/SECOND.PFL", "AAA/first = one\nAAB/second = two\nZORSYSTEMNAME = SEC\n");
    pid_t pid = fork();
    if (pid == 0) {
        int fe = open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fe < 0 || dup2(fe, 2) < 0) _exit(90);
        std::string pf = "pf=" + dir_ + "/INST.PFL";
        char* argv[] = {const_cast<char*>("reinit"), pf.data(), nullptr};
        zorargv(2, argv);
        ZorParamRec* sep = zorparamGetRec("DIR_SEP");
        ZorParamRec* byIndex = zorparamGetRecByIndex(0);
        if (sep == nullptr || byIndex == nullptr) _exit(80);
        std::string firstName = byIndex->name;
        for (int round = 0; round < 3; round++) {
            zorparamReinit(round == 0 ? (dir_ + "/SECOND.PFL").c_str() : nullptr);
            if (strcmp(sep->name, "DIR_SEP") != 0 || strcmp(sep->value, "/") != 0) _exit(81);
            if (firstName != byIndex->name) _exit(82);
            ZorParamRec* again = zorparamGetRec("DIR_SEP");
            if (again == nullptr || strcmp(again->value, "/") != 0) _exit(83);
        }
        const char* added = zorparamGetValue("AAA/first");
        if (added == nullptr || strcmp(added, "one") != 0) _exit(84);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    unlink((dir_ + "/SECOND.PFL").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << slurp(dir_ + "/err");
}

// Open descriptors of the process.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (readdir(d) != nullptr) n++;
    closedir(d);
    return n;
}

// Merged profiles of process pid under /tmp.
size_t mergedFilesOf(pid_t pid) {
    glob_t g;
    std::string pattern = "/tmp/" + std::to_string(pid) + "_*.pfl";
    size_t n = glob(pattern.c_str(), 0, nullptr, &g) == 0 ? g.gl_pathc : 0;
    globfree(&g);
    return n;
}

TEST_F(AllocFailure, AStartProfileMergeThatRunsOutOfMemoryLeavesNoFileAndNoDescriptor) {
    writeFile(dir_ + "/XYZ_D00_host", "from/instance = i\n");
    writeFile(dir_ + "/START_D00_host", "from/start = s\n");
    long n = 1;
    long failed = 0;
    for (; n < 100000; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        pid_t pid = fork();
        if (pid == 0) {
            int fe = open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fe < 0 || dup2(fe, 2) < 0) _exit(90);
            close(fe);
            std::string pf = "pf=" + dir_ + "/START_D00_host";
            char* argv[] = {const_cast<char*>("merge"), pf.data(), nullptr};
            int before = openDescriptors();
            newfail::arm(n);
            try {
                zorargvStartProfile(2, argv);
            } catch (...) {
                _exit(91);
            }
            bool hit = newfail::disarm();
            if (mergedFilesOf(getpid()) != 0) _exit(92);
            if (openDescriptors() != before) _exit(93);
            _exit(hit ? 1 : 0);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        int code = WEXITSTATUS(status);
        ASSERT_TRUE(code == 0 || code == 1) << "exit " << code << " (92: a merged file left, 93: a descriptor)\n"
                                            << slurp(dir_ + "/err");
        if (code == 0) break;
        failed++;
    }
    unlink((dir_ + "/XYZ_D00_host").c_str());
    unlink((dir_ + "/START_D00_host").c_str());
    EXPECT_LT(n, 100000);
    EXPECT_GT(failed, 0);
}

TEST(StoreRebuilds, ManyRebuildsKeepNoMoreArraysWhileHeldRecordsStayReadable) {
    pid_t pid = fork();
    if (pid == 0) {
        char* argv[] = {const_cast<char*>("rebuild"), nullptr};
        zorargv(1, argv);
        ZorParamRec* sep = zorparamGetRec("DIR_SEP");
        if (sep == nullptr) _exit(80);
        int most = 0;
        for (int round = 0; round < 2000; round++) {
            zorparamReinit(nullptr);
            // Every round hands records out again.
            ZorParamRec* again = zorparamGetRec("DIR_SEP");
            if (again == nullptr || zorparamGetRecByIndex(0) == nullptr) _exit(81);
            if (strcmp(sep->name, "DIR_SEP") != 0 || strcmp(sep->value, "/") != 0) _exit(82);
            if (zorparamIRetiredArrays() > most) most = zorparamIRetiredArrays();
        }
        _exit(most <= 2 ? 0 : 83);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << " (83: arrays kept grow with the rebuilds)";
}

// Rebuilds that alternate between two profiles with names of their own
// (in front of every record, so the places differ), each round holding
// records again: the arrays kept stay few, and every record held shows its
// name and a value of its own all along.
TEST(StoreRebuilds, AlternatingProfilesWithOwnNamesKeepFewArrays) {
    char tmpl[] = "/tmp/zorparamaltXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, one = dir + "/ONE.PFL", two = dir + "/TWO.PFL";
    writeFile(one, "AAA/one = 1\nzz/one = x1\n");
    writeFile(two, "AAB/two = 2\nAAC/two = 22\nzz/two = x2\n");
    pid_t pid = fork();
    if (pid == 0) {
        std::string pf = "pf=" + one;
        char* argv[] = {const_cast<char*>("alternate"), pf.data(), nullptr};
        zorargv(2, argv);
        struct Held {
            ZorParamRec* rec;
            std::string name, value;
        };
        std::vector<Held> held;
        int most = 0;
        for (int round = 0; round < 2000; round++) {
            zorparamReinit(round % 2 == 0 ? two.c_str() : one.c_str());
            if (round < 4) {
                for (const char* name : {"DIR_SEP", "AAA/one", "AAB/two", "zz/one", "zz/two"}) {
                    ZorParamRec* r = zorparamGetRec(name);
                    if (r != nullptr) held.push_back(Held{r, r->name, r->value});
                }
                ZorParamRec* first = zorparamGetRecByIndex(0);
                if (first == nullptr) _exit(80);
                held.push_back(Held{first, first->name, first->value});
            }
            const char* v = zorparamGetValue(round % 2 == 0 ? "AAB/two" : "AAA/one");
            if (v == nullptr || strcmp(v, round % 2 == 0 ? "2" : "1") != 0) _exit(81);
            for (const Held& h : held)
                if (h.name != h.rec->name || h.rec->value == nullptr) _exit(82);
            if (zorparamIRetiredArrays() > most) most = zorparamIRetiredArrays();
        }
        ZorParamRec* sep = held.front().rec;
        if (strcmp(sep->value, "/") != 0) _exit(83);
        _exit(most <= 4 ? 0 : 84);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    unlink(one.c_str());
    unlink(two.c_str());
    rmdir(dir.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << " (84: arrays kept grow with the rebuilds)";
}

TEST(StoreRebuilds, TheQueryCounterGoesPastTwoToTheThirtyFirst) {
    pid_t pid = fork();
    if (pid == 0) {
        char* argv[] = {const_cast<char*>("count"), nullptr};
        zorargv(1, argv);
        zorparamGetValue("DIR_SEP");
        zorparamISetQueryCount(2147483646LL);
        zorparamGetValue("DIR_SEP");
        zorparamGetValue("DIR_SEP");
        zorparamGetValue("DIR_SEP");
        const char* calls = zorparamGetValue("__ZORPROFILE_CALLS");
        // The query for the counter itself counts too.
        _exit(calls != nullptr && strcmp(calls, "2147483650") == 0 ? 0 : 84);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
