// Trace pattern matching: the wildcard matcher and the line search on long
// lines with many-star patterns, beside the C library's fnmatch on the same
// inputs. Time per call should grow in step with the line length.
#include <fnmatch.h>
#include <stdio.h>

#include <chrono>
#include <string>

#include "dptrc.h"

namespace {

template <class F>
double perCallMicros(F&& f) {
    using clock = std::chrono::steady_clock;
    int reps = 0;
    auto t0 = clock::now();
    double us = 0;
    do {
        f();
        reps++;
        us = std::chrono::duration<double, std::micro>(clock::now() - t0).count();
    } while (us < 200000.0 && reps < 1000000);
    return us / reps;
}

}  // namespace

int main() {
    const char* pattern = "*a*a*a*a*a*a*a*a*b";
    const char* search = "a*a*a*a*a*a*a*a*b";
    printf("%-8s %16s %16s %16s\n", "length", "DpTrcWildMatch", "DpTrcFindPattern", "fnmatch");
    for (size_t n : {1000u, 10000u, 100000u}) {
        std::string line(n, 'a');
        volatile int sink = 0;
        double ours = perCallMicros([&] { sink = sink + DpTrcWildMatch(line.c_str(), pattern, 0, 0); });
        double find = perCallMicros([&] { sink = sink + DpTrcFindPattern(line.c_str(), search); });
        double peer = perCallMicros([&] { sink = sink + fnmatch(pattern, line.c_str(), 0); });
        printf("%-8zu %13.1f us %13.1f us %13.1f us\n", n, ours, find, peer);
    }
    return 0;
}
