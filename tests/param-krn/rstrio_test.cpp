// Kernel I/O helpers: hex dump layout, date stamps and their check, module
// names of ident texts, the text writer and the locale wrapper.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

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

}  // namespace
