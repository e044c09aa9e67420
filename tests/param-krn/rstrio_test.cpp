// Kernel I/O helpers: hex dump layout, date stamps and their check, module
// names of ident texts, the text writer and the locale wrapper, settings
// files opened only when regular and read in bounded lines.
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "hugetext.h"
#include "rstrio.h"
#include "teststream.h"

namespace {

TEST(RstrIo, HexDumpStartsAtTheOffsetColumnAndPadsTheLastLine) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    unsigned char data[20];
    for (int i = 0; i < 20; i++) data[i] = static_cast<unsigned char>('A' + i);
    data[5] = 0x01;
    char text[17];
    rstrHexDump(f, data, sizeof data, "> ", text, 4, RSTR_HEXDUMP_OFFSETS);
    std::string want = "> 00000000             41 42 43 44 45 01 47 48 49 4a 4b 4c |    ABCDE.GHIJKL|\n"
                       "> 00000010 4d 4e 4f 50 51 52 53 54                         |MNOPQRST        |\n";
    EXPECT_EQ(ReadAll(f), want);
    fclose(f);
    f = tmpfile();
    rstrHexDump(f, data, 3, "", nullptr, 0, 0);   // without offsets
    EXPECT_EQ(ReadAll(f), " 41 42 43                                        |ABC             |\n");
    fclose(f);
}

TEST(RstrIo, DateStampAndItsCheck) {
    char stamp[RSTR_DATESTAMP_LEN + 1] = {};
    time_t before = time(nullptr);
    rstrDateStamp(stamp);
    EXPECT_EQ(rstrDateStampCheck(stamp), 1) << stamp;
    struct tm tmv;
    localtime_r(&before, &tmv);
    char year[16];
    snprintf(year, sizeof year, "%04d", tmv.tm_year + 1900);
    EXPECT_EQ(std::string(stamp, 4), year);
    EXPECT_EQ(std::string(stamp + 14, 2), "00");
    const struct {
        const char* text;
        int want;
    } cases[] = {
        {"2026121214592300", 1}, {"1999123123595900", 1}, {"2026221214592300", 0},   // month tens 2
        {"2026121214592301", 0}, {"2026124214592300", 0}, {"2026121234592300", 0},   // day tens 4, hour tens 3
        {"2026121214692300", 0}, {"2026121214596300", 0}, {"3026121214592300", 0},   // minute/second tens 6, century 3
        {"20261212145923x0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rstrDateStampCheck(c.text), c.want) << c.text;
}

TEST(RstrIo, ModuleNames) {
    const struct {
        const char* ident;
        const char* want;
    } cases[] = {
        {"@(#) $Id: //src/krn/rstrio.c#3 $", "rstrio  "},
        {"@(#)abcglob 2.1 kernel", "abcglob "},
        {"dir/sub/x.c", "x       "},
        {"plain\tname", "plain   "},
        {"@(#) $Id: /usr/src/v1.2/abc.c#1 $", "abc     "},   // a dot in a directory
        {"@(#)a.b/c.d/mod.c 1.0 x/y", "mod     "},
    };
    for (const auto& c : cases) EXPECT_STREQ(rstrModuleName(c.ident), c.want) << c.ident;
    const char* longIdent = "@(#)averylongmodulename.c 1.0";
    EXPECT_EQ(rstrModuleName(longIdent), longIdent + 4);   // longer than 7: a pointer into the text
}

void Wake(int) {}

// A sleep longer than an unsigned int counts is not cut to its low bits:
// rstrSleep(2^32 + 1) still sleeps when a signal ends it after 1.5 seconds,
// and answers the time left (at most the largest unsigned int).
TEST(RstrIo, SleepLongerThanAnUnsignedInt) {
    struct sigaction sa = {}, old = {};
    sa.sa_handler = Wake;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    struct itimerval timer = {};
    timer.it_value.tv_sec = 1;
    timer.it_value.tv_usec = 500000;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    unsigned int left = rstrSleep(4294967297UL);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    double slept = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    EXPECT_GE(slept, 1.4);
    EXPECT_EQ(left, UINT_MAX);
}

// A text of more bytes than an int counts is written whole and its count
// answered as the largest int, never as a negative number.
TEST(RstrIo, TextLongerThanAnInt) {
    HugeText text((size_t{1} << 31) + 5, 't');
    ASSERT_NE(text.data(), nullptr);
    FILE* null = fopen("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(rstrPutText(text.data(), null), INT_MAX);
    fclose(null);
}

TEST(RstrIo, PlaceholdersHaveNoEffect) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    rstrNop();
    EXPECT_EQ(rstrNop0(), 0);
    EXPECT_EQ(rstrNopFile(f), 0);
    EXPECT_EQ(rstrNopText("%s", "x"), 0);
    EXPECT_EQ(rstrNopFd(fileno(f)), 0);
    EXPECT_EQ(ReadAll(f), "");
    fclose(f);
}

TEST(RstrIo, WritersAndLocale) {
    FILE* f = tmpfile();
    EXPECT_EQ(rstrPutText("", f), 0);
    EXPECT_EQ(rstrPutText("ab", f), 2);
    rstrPutChar(0x143, f);   // the low byte only
    rstrLineEnd(f, 1);
    EXPECT_EQ(ReadAll(f), "abC\n");
    fclose(f);
    EXPECT_EQ(rstrSetLocale(0, "no_SUCH.locale-x"), nullptr);
    const char* c = rstrSetLocale(6, "C");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, "C");
    EXPECT_STREQ(rstrSetLocale(0, nullptr), "C");
    char z[17] = {};
    rstrZero16(z);
    EXPECT_STREQ(z, "0000000000000000");
    EXPECT_EQ(rstrTraceOn(), 0);
}

TEST(RstrIo, OnlySmallRegularFilesAreOpened) {
    char tmpl[] = "/tmp/rstrioXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    auto at = [&](const char* name) { return dir + "/" + name; };
    FILE* w = fopen(at("list").c_str(), "w");
    ASSERT_NE(w, nullptr);
    fputs("1100\n", w);
    fclose(w);
    ASSERT_EQ(symlink("list", at("link").c_str()), 0);
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", at("zero").c_str()), 0);
    ASSERT_EQ(symlink("fifo", at("tofifo").c_str()), 0);
    ASSERT_EQ(mkdir(at("dir").c_str(), 0700), 0);
    const struct {
        const char* name;
        long max;
        int err;   // 0: opened
    } cases[] = {
        {"list", 5, 0}, {"link", 5, 0}, {"list", 4, EFBIG}, {"missing", 5, ENOENT},
        {"fifo", 5, EINVAL}, {"tofifo", 5, EINVAL}, {"zero", 5, EINVAL}, {"dir", 5, EISDIR},
    };
    for (const auto& c : cases) {
        errno = 0;
        FILE* f = rstrOpenRegular(at(c.name).c_str(), c.max);
        if (c.err == 0) {
            ASSERT_NE(f, nullptr) << c.name << " " << strerror(errno);
            EXPECT_EQ(ReadAll(f), "1100\n");
            fclose(f);
        } else {
            EXPECT_EQ(f, nullptr) << c.name;
            EXPECT_EQ(errno, c.err) << c.name;
        }
    }
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(RstrIo, LinesAreCutAndTheBudgetHolds) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs("ab\n\nabcdefgh\r\nlast", f);
    rewind(f);
    struct Want {
        int rc;
        std::string text;
    };
    const Want want[] = {{RSTR_LINE_OK, "ab"}, {RSTR_LINE_OK, ""}, {RSTR_LINE_LONG, "abcd"},
                         {RSTR_LINE_OK, "last"}, {RSTR_LINE_END, ""}};
    long budget = 100;
    for (const auto& w : want) {
        char buf[5];
        size_t len = 99;
        EXPECT_EQ(rstrReadLine(f, buf, sizeof buf, &len, &budget), w.rc) << w.text;
        EXPECT_EQ(std::string(buf, len), w.text);
    }
    EXPECT_EQ(budget, 100 - 18);
    // A file that goes on past the budget: the lines inside it, then EFBIG.
    rewind(f);
    budget = 4;
    char buf[8];
    size_t len = 0;
    EXPECT_EQ(rstrReadLine(f, buf, sizeof buf, &len, &budget), RSTR_LINE_OK);
    EXPECT_EQ(rstrReadLine(f, buf, sizeof buf, &len, &budget), RSTR_LINE_OK);
    errno = 0;
    EXPECT_EQ(rstrReadLine(f, buf, sizeof buf, &len, &budget), RSTR_LINE_ERROR);
    EXPECT_EQ(errno, EFBIG);
    fclose(f);
    // A read error is the read's errno.
    FILE* d = fopen("/proc/self/mem", "r");
    if (d != nullptr) {
        budget = 100;
        errno = 0;
        EXPECT_EQ(rstrReadLine(d, buf, sizeof buf, &len, &budget), RSTR_LINE_ERROR);
        EXPECT_EQ(errno, EIO);
        fclose(d);
    }
}

}  // namespace
