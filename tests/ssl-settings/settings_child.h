// Runs one settings case in a child process: the parameter store is filled
// once per process, so each case fills its own. The child gets the pairs
// into the store, runs the body with the trace captured at level 1 and
// sends back what the body returns.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "dptrc.h"
#include "zorparam.h"

namespace settings_child {

inline std::string& traced() {
    static std::string out;
    return out;
}

inline void capture(const char* buf, size_t len, void*) { traced().append(buf, len); }

inline std::string run(const std::vector<ZorParamPair>& given, const std::function<std::string()>& body) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::vector<ZorParamPair> pairs = given;
        pairs.push_back({nullptr, nullptr});
        zorparamQuiet();
        if (zorparamSetPairs(pairs.data(), 0) != 0) _exit(2);
        DpTrcSetOutputFunc(capture, nullptr);
        ct_level = 1;
        std::string all = body();
        if (write(p[1], all.data(), all.size()) != static_cast<ssize_t>(all.size())) _exit(4);
        _exit(0);
    }
    close(p[1]);
    std::string got;
    char buf[4096];
    ssize_t r;
    while ((r = read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
    close(p[0]);
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return got;
}

}  // namespace settings_child
