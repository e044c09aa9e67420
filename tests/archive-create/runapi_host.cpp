// A program that embeds the archive tool and handles SIGTERM, SIGHUP and
// SIGINT itself (a counter, SA_SIGINFO for SIGHUP), as a daemon would:
//   runapi_host <archive> <target>
// calls RunApi once, prints the collected output, "CODE <exit code>" and
// "CAUGHT <n>" (signals its handlers saw), then raises each of the three
// signals once more and prints "AFTER <n>": its handlers must still be in
// place after the call. With -default first, the three signals are left at
// their default disposition (nothing is printed after an interrupt then).
// The signal that arrives during the call comes from the interrupt_at
// shim (preloaded by the test), at a chosen moment of the extraction.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "logman.h"
#include "rscpapi.h"

namespace {
volatile sig_atomic_t g_caught = 0;

void Count(int)
{
    g_caught = g_caught + 1;
}

void CountInfo(int, siginfo_t*, void*)
{
    g_caught = g_caught + 1;
}

const int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

bool Install()
{
    for (int sig : kSignals) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        sigemptyset(&action.sa_mask);
        if (sig == SIGHUP) {
            action.sa_flags = SA_SIGINFO;
            action.sa_sigaction = CountInfo;
        } else {
            action.sa_handler = Count;
        }
        if (sigaction(sig, &action, nullptr) != 0)
            return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    bool keepDefault = argc > 1 && std::strcmp(argv[1], "-default") == 0;
    if (keepDefault) {
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: runapi_host [-default] archive target\n");
        return 2;
    }
    rscpi_init(-1);
    if (!keepDefault && !Install()) {
        std::perror("sigaction");
        return 2;
    }
    int code = RunApi(argv[1], argv[2]);
    const char* out = GetApiOutput();
    std::printf("%sCODE %d\nCAUGHT %d\n", out != nullptr ? out : "", code,
                static_cast<int>(g_caught));
    std::fflush(stdout);
    if (keepDefault)
        return 0;
    for (int sig : kSignals)
        raise(sig);
    std::printf("AFTER %d\n", static_cast<int>(g_caught));
    return 0;
}
