// Runs continuous local time under the TZ of the environment and prints
// the results for the Python checks (one process per zone).
//
//   contloct_probe [--mode=VALUE] [--trace=LEVEL] COMMAND ARGS
//     switches FROM TO   last second before each switch in [FROM, TO] and isDst
//     sweep FROM TO      per second: t, continuous fields, native fields, mktime
//     fmt T...           ContLoctFormatTm and ctime_cont of localtime_cont
//     index T            interval index of T (after the table is built)
//     mode               the mode name
//     stamp              a trace time-stamp line on standard output
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "contloct.h"
#include "dptrc.h"

static const char* g_modeValue = nullptr;

static const char* lookup(const char* name, int) {
    return strcmp(name, "zdate/DSTswitch_contloctime") == 0 ? g_modeValue : nullptr;
}

static int traceOut(void*, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    printf("TRACE: ");
    int n = vprintf(fmt, ap);
    va_end(ap);
    return n;
}

static void fields(const struct tm* t) {
    if (t == nullptr) {
        printf(" NULL");
        return;
    }
    printf(" %d %d %d %d %d %d %d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec,
           t->tm_isdst);
}

int main(int argc, char** argv) {
    int i = 1;
    int traceLevel = -1;
    bool haveMode = false;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        if (strncmp(argv[i], "--mode=", 7) == 0) {
            g_modeValue = argv[i] + 7;
            haveMode = true;
        } else if (strncmp(argv[i], "--trace=", 8) == 0) {
            traceLevel = atoi(argv[i] + 8);
        }
    }
    if (i >= argc) return 2;
    tzset();
    static int traceHandle;
    if (traceLevel >= 0) {
        ContLoctSetTraceFunc(traceOut, &traceHandle);
        ContLoctSetTraceLevel(traceLevel);
    }
    if (haveMode) ContLoctInit(lookup);
    const char* cmd = argv[i++];
    if (strcmp(cmd, "stamp") == 0) {
        DpTrcTimeStampLine(stdout);
        return 0;
    }
    if (strcmp(cmd, "switches") == 0 && i + 1 < argc) {
        time_t from = strtoll(argv[i], nullptr, 10), to = strtoll(argv[i + 1], nullptr, 10);
        time_t t = from;
        for (int guard = 0; guard < 1000; guard++) {
            time_t last;
            int dst = ContLoctGetNextSwitch(t, &last);
            if (dst < 0) {
                printf("FAIL\n");
                return 1;
            }
            if (last > to) break;
            printf("%lld %d\n", static_cast<long long>(last), dst);
            t = last + 1;
        }
        return 0;
    }
    if (strcmp(cmd, "sweep") == 0 && i + 1 < argc) {
        time_t from = strtoll(argv[i], nullptr, 10), to = strtoll(argv[i + 1], nullptr, 10);
        for (time_t t = from; t <= to; t++) {
            struct tm c, n;
            struct tm* cr = localtime_cont_r(&t, &c);
            struct tm* nr = localtime_r(&t, &n);
            printf("%lld", static_cast<long long>(t));
            fields(cr);
            fields(nr);
            long long mk = 0;
            if (cr != nullptr) {
                struct tm copy = c;
                mk = static_cast<long long>(ContLoctMktime(&copy));
            }
            printf(" %lld\n", mk);
        }
        return 0;
    }
    if (strcmp(cmd, "fmt") == 0) {
        for (; i < argc; i++) {
            time_t t = strtoll(argv[i], nullptr, 10);
            char buf[64];
            printf("%s|%s", ContLoctFormatTm(localtime_cont(&t), buf), ctime_cont(&t));
        }
        char buf[64];
        printf("%s\n", ContLoctFormatTm(nullptr, buf));
        return 0;
    }
    if (strcmp(cmd, "index") == 0 && i < argc) {
        time_t t = strtoll(argv[i], nullptr, 10);
        struct tm tmv;
        localtime_cont_r(&t, &tmv);   // builds the table
        printf("%d %ld\n", ContLoctGetTimezoneIndex(t), ContLoctGetOffset(t));
        return 0;
    }
    if (strcmp(cmd, "mode") == 0) {
        printf("MODE %s\n", ContLoctModeName());
        return 0;
    }
    return 2;
}
