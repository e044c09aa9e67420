// Blank-padded fixed fields: each function over a table of cases.
#include <gtest/gtest.h>

#include <locale.h>
#include <string.h>

#include <string>

#include "fixstr.h"
#include "hugetext.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, for a check that depends only on its direction.
int sign(int v)
{
  return (v > 0) - (v < 0);
}

TEST(FixFields, TestsAndLengths)
{
  EXPECT_EQ(fixTrimmedLen("AB  ", 4), 2);
  EXPECT_EQ(fixTrimmedLen("    ", 4), 0);
  EXPECT_EQ(fixTrimmedLen(nullptr, 4), 0);
  EXPECT_EQ(fixTrimmedLen("A B ", 4), 3);
  EXPECT_EQ(fixTrimmedLen("AB", -1), 0);
  // The zero byte at index 2 counts as content, so only the last blank is trimmed and the length
  // is 3.
  EXPECT_EQ(fixTrimmedLen("AB\0 ", 4), 3);  // only blanks are padding

  EXPECT_EQ(fixIsBlank("   ", 3), 1);
  EXPECT_EQ(fixIsBlank("  x", 3), 0);
  EXPECT_EQ(fixIsBlank("x  ", 3), 0);
  // With no bytes to look at nothing contradicts the test, so a zero length answers 1 even though
  // the text is "x"; the negative length below behaves the same.
  EXPECT_EQ(fixIsBlank("x", 0), 1);
  EXPECT_EQ(fixIsAllR("***", '*', 3), 1);
  EXPECT_EQ(fixIsAllR("**+", '*', 3), 0);
  EXPECT_EQ(fixIsAllU("+**", '*', 3), 0);
  EXPECT_EQ(fixIsAllU("x", '*', -5), 1);

  const char f[] = "ABCABC";
  EXPECT_EQ(fixFindChar(f, 'C', 6), f + 2);
  // The first C sits at index 2, just outside a limit of 2 bytes.
  EXPECT_EQ(fixFindChar(f, 'C', 2), nullptr);
  EXPECT_EQ(fixFindChar(f, 'Z', 6), nullptr);
  EXPECT_EQ(fixFindChar(nullptr, 'A', 6), nullptr);
}

TEST(FixFields, CopyOut)
{
  char buf[16];
  memset(buf, '#', sizeof buf);
  fixToStr(buf, "AB  ", 4);
  EXPECT_STREQ(buf, "AB");
  fixToStr(buf, "    ", 4);
  EXPECT_STREQ(buf, "");

  // The size includes the terminator, and the flag tells whether the trimmed value fitted. "ABCD"
  // in size 4 keeps three characters and gives 0, while "AB  " in size 3 loses only padding and
  // gives 1.
  struct Case {
    const char* field;
    int n;
    int size;
    const char* want;
    int flag;
  } cases[] = {
    {"ABCD", 4, 3, "AB", 0},
    {"ABCD", 4, 5, "ABCD", 1},
    {"ABCD", 4, 4, "ABC", 0},
    {"AB  ", 4, 3, "AB", 1},
    {"ABCD", 4, 1, "", 0},
    {"    ", 4, 1, "", 1},
  };
  for (const Case& c : cases) {
    memset(buf, '#', sizeof buf);
    // Starts at a value that no case expects, so a call that leaves the flag unset fails the
    // check.
    int flag = -1;
    fixToStrN(buf, c.size, c.field, c.n, &flag);
    EXPECT_STREQ(buf, c.want) << c.field << " size " << c.size;
    EXPECT_EQ(flag, c.flag) << c.field << " size " << c.size;
    EXPECT_EQ(buf[c.size], '#') << "wrote past size " << c.size;
  }
  memset(buf, '#', sizeof buf);
  // Size 0 leaves no room even for the terminator, so nothing may be written; the flag pointer may
  // be null.
  fixToStrN(buf, 0, "ABCD", 4, nullptr);
  EXPECT_EQ(buf[0], '#');
}

TEST(FixFields, CopyWord)
{
  struct Case {
    const char* src;
    int n;
    const char* want;
  } cases[] = {
    {"HELLO WORLD", 20, "HELLO"},
    {"HELLO", 3, "HEL"},
    {"", 5, ""},
    {" X", 5, ""},
    {"ABC", 0, ""},
    {"ABC", -1, ""},
  };
  for (const Case& c : cases) {
    char buf[32];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(fixCopyWordR(buf, c.src, c.n), (int)strlen(c.want));
    EXPECT_STREQ(buf, c.want);
    // The buffer is refilled before the second variant runs, so its result cannot be left over
    // from the first.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(fixCopyWordU(buf, c.src, c.n), (int)strlen(c.want));
    EXPECT_STREQ(buf, c.want);
  }
}

TEST(FixFields, CopyIn)
{
  char f[6];
  memset(f, '#', sizeof f);
  fixCopyPad(f, "HELLO", 3);
  // The field gets exactly three bytes and no terminator; the # behind it must survive.
  EXPECT_EQ(std::string(f, 4), "HEL#");
  fixCopyPad(f, "A", 3);
  EXPECT_EQ(std::string(f, 4), "A  #");
  fixCopyPad(f, nullptr, 3);
  EXPECT_EQ(std::string(f, 4), "   #");
  memset(f, '#', sizeof f);
  fixCopyPad(f, "A", 0);
  EXPECT_EQ(std::string(f, 1), "#");

  memset(f, '#', sizeof f);
  fixCopyPadN(f, 5, "ABCDEFG", 7);
  EXPECT_EQ(std::string(f, 6), "ABCDE#");
  fixCopyPadN(f, 5, "XY", 2);
  EXPECT_EQ(std::string(f, 6), "XY   #");
  memset(f, '#', sizeof f);
  // A source length of 0 with a null source leaves the field untouched, whereas null with length 3
  // blanks all five bytes.
  fixCopyPadN(f, 5, nullptr, 0);
  EXPECT_EQ(std::string(f, 6), "######");
  fixCopyPadN(f, 5, nullptr, 3);
  EXPECT_EQ(std::string(f, 6), "     #");
  memset(f, '#', sizeof f);
  fixCopyPadN(f, 0, "AB", 2);
  EXPECT_EQ(f[0], '#');
}

TEST(FixFields, Equality)
{
  // With different lengths the shorter side counts as if padded with blanks.
  EXPECT_EQ(fixEqualsFix("AB", 2, "AB   ", 5), 1);
  EXPECT_EQ(fixEqualsFix("AB   ", 5, "AB", 2), 1);
  EXPECT_EQ(fixEqualsFix("AB", 2, "ABC", 3), 0);
  EXPECT_EQ(fixEqualsFix("AB ", 3, "AB\0", 3), 0);  // same length: every byte
  EXPECT_EQ(fixEqualsFix("AB", 2, "AX", 2), 0);
  EXPECT_EQ(fixEqualsFix(nullptr, 2, nullptr, 3), 1);
  EXPECT_EQ(fixEqualsFix("AB", 2, nullptr, 2), 0);

  EXPECT_EQ(fixEqualsStr("AB  ", "AB", 4), 1);
  // Only the field's padding is ignored: a trailing blank in the C string is content, so "AB "
  // does not match.
  EXPECT_EQ(fixEqualsStr("AB  ", "AB ", 4), 0);
  EXPECT_EQ(fixEqualsStr("ABC ", "AB", 4), 0);
  EXPECT_EQ(fixEqualsStr("    ", "", 4), 1);
  EXPECT_EQ(fixEqualsStr(nullptr, nullptr, 4), 1);
  EXPECT_EQ(fixEqualsStr(nullptr, "A", 4), 0);
}

TEST(FixFields, ThreeWayCompare)
{
  // When one side runs out, the result is the other side's next byte, negated if that side is the
  // second. The \xe9 case gives 233 - 97 = 136; signed bytes would turn it negative.
  struct Case {
    const char* a;
    int alen;
    const char* b;
    int blen;
    int want;  // exact value
  } cases[] = {
    {"AB  ", 4, "AB", 2, 0},
    {"ABC", 3, "AB", 2, 'C'},
    {"AB", 2, "ABC", 3, -'C'},
    {"ABD", 3, "ABC", 3, 1},
    {"AB\xe9", 3, "ABa", 3, 0xe9 - 'a'},   // unsigned bytes
    {nullptr, 0, "XY", 2, -'X'},
    {"", 0, " Y", 2, -' '},                 // untrimmed first byte
    {nullptr, 0, nullptr, 0, 0},
    {"", 0, "X", 0, 0},
    {"QR", 2, nullptr, 0, 'Q'},
    {"   ", 3, "", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fixCompare(c.a, c.alen, c.b, c.blen), c.want)
        << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");

  EXPECT_EQ(fixCompareStr("AB  ", "AB", 4), 0);
  EXPECT_EQ(fixCompareStr("ABC", "AB", 3), 'C');
  // The field is trimmed to "AB" first, so the result is -67 from the C alone, not blank minus C,
  // which would be -35.
  EXPECT_EQ(fixCompareStr("AB ", "ABC", 3), -'C');
  EXPECT_EQ(sign(fixCompareStr("ABA", "ABB", 3)), -1);
  EXPECT_EQ(fixCompareStr(nullptr, "Z", 3), -'Z');
  EXPECT_EQ(fixCompareStr("", nullptr, 0), 0);
  EXPECT_EQ(fixCompareStr("K", nullptr, 1), 'K');
}

TEST(FixFields, Search)
{
  const char d[] = "abcabc";
  EXPECT_EQ(fixFindBytesR(d, 6, "bc", 2), d + 1);
  EXPECT_EQ(fixFindBytesU(d, 6, "ca", 2), d + 2);
  EXPECT_EQ(fixFindBytesR(d, 6, "", 0), d);
  EXPECT_EQ(fixFindBytesR(d, 1, "ab", 2), nullptr);
  EXPECT_EQ(fixFindBytesR(d, 6, "cc", 2), nullptr);
  EXPECT_EQ(fixFindBytesR(d, 5, "bc", 2), d + 1);
  // The three bytes are "cab"; the b is the last of them, and the c that would complete the match
  // lies beyond the limit.
  EXPECT_EQ(fixFindBytesR(d + 2, 3, "bc", 2), nullptr);   // bounded by the length

  EXPECT_EQ(fixFindBytesLast(d, 6, "bc", 2), d + 4);
  // The match at index 4 would need the byte at index 5, so the earlier one at index 1 is the last
  // that fits.
  EXPECT_EQ(fixFindBytesLast(d, 5, "bc", 2), d + 1);
  EXPECT_EQ(fixFindBytesLast(d, 6, "abc", 3), d + 3);
  // An empty pattern is found at the end when searching for the last match, but at the start when
  // searching forward.
  EXPECT_EQ(fixFindBytesLast(d, 6, "", 0), d + 6);
  EXPECT_EQ(fixFindBytesLast(d, 1, "ab", 2), nullptr);
  EXPECT_EQ(fixFindBytesLast(d, 6, "x", 1), nullptr);

  EXPECT_EQ(fixFindStrLast(d, "bc"), d + 4);
  EXPECT_EQ(fixFindStrLast(d, "abca"), d);
  EXPECT_EQ(fixFindStrLast(d, ""), d + 6);
  EXPECT_EQ(fixFindStrLast("ab", "abc"), nullptr);
  EXPECT_EQ(fixFindStrLast(d, "cb"), nullptr);
}

// A string longer than any int (and than 4 GiB, whose int is 2): compared
// and searched by its whole length.
TEST(FixFields, StringsLongerThanAnInt)
{
  // Cut to 32 bits this length is 2, which would make the "aa" comparison below return 0 and leave
  // the three-byte search no room to match.
  const size_t len = (size_t{1} << 32) + 2;
  HugeText s(len, 'a');
  ASSERT_NE(s.data(), nullptr);
  EXPECT_EQ(fixCompareStr("ab  ", s.data(), 4), 'b' - 'a');
  EXPECT_EQ(fixCompareStr("aa  ", s.data(), 4), -'a');
  EXPECT_EQ(fixFindStrLast(s.data(), "aaa"), s.data() + len - 3);
}

TEST(FixFields, TranslateAndUnderscores)
{
  unsigned char table[256];
  for (int i = 0; i < 256; ++i)
    table[i] = (unsigned char)((i >= 'a' && i <= 'z') ? i - 32 : i);
  // One byte above ASCII gets a mapping too, which shows that the table is indexed with unsigned
  // values.
  table[0xe9] = 0xc9;
  unsigned char out[8] = {0};
  fixTranslate(out, (const unsigned char*)"ab-\xe9z", 5, table);
  EXPECT_EQ(std::string((char*)out, 5), "AB-\xc9Z");

  // Single-byte locale: every byte translated.
  ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
  unsigned char f1[] = "a\xc3\xa9z";
  fixTranslateInPlace(f1, 4, table);
  EXPECT_EQ(std::string((char*)f1, 4), "A\xc3\xa9Z");
  unsigned char f2[] = "a\xe9z";
  fixTranslateInPlace(f2, 3, table);
  EXPECT_EQ(std::string((char*)f2, 3), "A\xc9Z");

  // Multibyte locale: a two-byte character is stepped over unchanged.
  if (setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
    unsigned char table2[256];
    memcpy(table2, table, sizeof table2);
    // The first table maps these two bytes to themselves, so a translated pair would look the same
    // as a skipped one. Here a translated pair would show up as XY.
    table2[0xc3] = 'X';
    table2[0xa9] = 'Y';
    unsigned char f3[] = "a\xc3\xa9z\xc3";
    fixTranslateInPlace(f3, 5, table2);
    EXPECT_EQ(std::string((char*)f3, 5), "A\xc3\xa9ZX");   // lone lead byte at the end translated
    // The locale is process-wide, so it is put back for whatever runs next.
    setlocale(LC_CTYPE, "C");
  }

  char s1[] = "a_b__c";
  EXPECT_EQ(fixUnderscoreToBlank(s1), s1);
  EXPECT_STREQ(s1, "a b  c");
  char s2[] = "a_b__";
  // Only the run at the end changes; the underscore between a and b stays.
  EXPECT_STREQ(fixTrailingUnderscoreToBlank(s2), "a_b  ");
  // No other character ends the run here, so the replacement has to stop at the start of the
  // string.
  char s3[] = "___";
  EXPECT_STREQ(fixTrailingUnderscoreToBlank(s3), "   ");
  char s4[] = "";
  EXPECT_STREQ(fixTrailingUnderscoreToBlank(s4), "");
}

}  // namespace
