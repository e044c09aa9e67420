// UTF-16/UTF-8 converters, case functions and ecvtR. The byte case functions
// run against glibc's strcasecmp in the C locale and in a GBK locale built
// with localedef, where second bytes of two-byte characters can be ASCII
// letters; ecvtR runs against snprintf("%.*e") on random doubles.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

#include "u16case.h"
#include "u16utf8.h"

namespace {

typedef std::u16string U;

TEST(U16Utf8, EncoderResultsAndCuts) {
  const ZOR_UTF16 abEuro[] = {u'a', u'b', 0x20AC, 0};
  char out[8];
  // Fits exactly: all five bytes, no zero, the result equals the size.
  memset(out, 'X', sizeof out);
  EXPECT_EQ(u16ToUtf8(out, abEuro, 5), 5u);
  EXPECT_EQ(std::string(out, 6), "ab\xE2\x82\xAC" "X");
  // The euro sign does not fit into 4 bytes: the text ends after "ab" and the
  // result is the size, so the caller can tell the cut from a success.
  memset(out, 'X', sizeof out);
  EXPECT_EQ(u16ToUtf8(out, abEuro, 4), 4u);
  EXPECT_STREQ(out, "ab");
  memset(out, 'X', sizeof out);
  EXPECT_EQ(u16ToUtf8(out, abEuro, 6), 5u);
  EXPECT_STREQ(out, "ab\xE2\x82\xAC");
  EXPECT_EQ(u16ToUtf8(out, abEuro, 0), 0u);
  EXPECT_EQ(u16ToUtf8(nullptr, abEuro, 0), 5u);
  memset(out, 'X', sizeof out);
  EXPECT_EQ(u16ToUtf8(out, u"abc", 3), 3u);  // no room for the zero: cut
  EXPECT_EQ(out[3], 'X');
  const ZOR_UTF16 pair[] = {0xD83D, 0xDE00, 0x07FF, 0};
  EXPECT_EQ(u16ToUtf8(nullptr, pair, 0), 8u);
  EXPECT_EQ(u16ToUtf8(out, pair, 8), 8u);
  EXPECT_EQ(std::string(out, 8), "\xED\xA0\xBD\xED\xB8\x80\xDF\xBF");

  EXPECT_EQ(u16ToUtf8N(nullptr, pair, 2), -1);
  memset(out, 'X', sizeof out);
  EXPECT_EQ(u16ToUtf8N(out, u"a\0b", 3), 3);  // exactly count units, zero included
  EXPECT_EQ(std::string(out, 4), std::string("a\0bX", 4));

  // The Ex form: count -1 writes and counts the zero; full output is ERANGE.
  EXPECT_EQ(u16ToUtf8Ex(nullptr, 0, abEuro, static_cast<size_t>(-1)), 6u);
  EXPECT_EQ(u16ToUtf8Ex(out, 0, abEuro, 2), 2u);
  EXPECT_EQ(u16ToUtf8Ex(out, 6, abEuro, static_cast<size_t>(-1)), 6u);
  EXPECT_STREQ(out, "ab\xE2\x82\xAC");
  errno = 0;
  EXPECT_EQ(u16ToUtf8Ex(out, 5, abEuro, static_cast<size_t>(-1)), 0u);
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  EXPECT_EQ(u16ToUtf8Ex(out, 4, abEuro, 3), 0u);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(u16ToUtf8Ex(out, 5, abEuro, 3), 5u);
}

struct DecodeRow {
  const char* in;
  long result;  // -1: EILSEQ
  std::vector<ZOR_UTF16> units;
};

TEST(U16Utf8, DecoderValidAndInvalidInput) {
  const DecodeRow rows[] = {
      {"a\xC3\xA9\xE2\x82\xAC", 3, {u'a', 0xE9, 0x20AC}},
      {"\xF0\x9F\x98\x80", 2, {0xD83D, 0xDE00}},
      {"\xF4\x8F\xBF\xBF", 2, {0xDBFF, 0xDFFF}},
      {"\xED\xA0\xBD\xED\xB8\x80", 2, {0xD83D, 0xDE00}},  // pairs written unit by unit read back
      {"", 0, {}},
      {"\xFF", -1, {}},
      {"ab\x80", -1, {}},              // continuation byte as lead
      {"\xC3(", -1, {}},               // non-continuation follow byte
      {"\xC3", -1, {}},                // cut by the terminator
      {"\xE2\x82", -1, {}},
      {"\xF4\x90\x80\x80", -1, {}},    // above 0x10FFFF
      {"\xF8\x88\x80\x80\x80", -1, {}},
      {"\xF0\x80\x80\x80", -1, {}},    // four bytes below 0x10000 would give garbage units
      // Overlong forms are invalid in every length, wherever they stand.
      {"\xC0\xAF", -1, {}},            // '/' in two bytes
      {"\xC1\xBF", -1, {}},            // U+007F in two bytes
      {"\xC0\x80", -1, {}},            // the zero in two bytes
      {"\xE0\x80\xAF", -1, {}},        // '/' in three bytes
      {"\xE0\x9F\xBF", -1, {}},        // U+07FF in three bytes
      {"abcd..\xC0\xAF..", -1, {}},     // behind a run of ASCII
      {"\xE4\xB8\x80\xE0\x80\xAF", -1, {}},  // inside a run of three-byte forms
      {"\xF0\x8F\xBF\xBF", -1, {}},    // U+FFFF in four bytes
      // The shortest forms at the lower bounds stay valid.
      {"\xC2\x80\xDF\xBF\xE0\xA0\x80", 3, {0x80, 0x7FF, 0x800}},
  };
  for (const DecodeRow& r : rows) {
    SCOPED_TRACE(r.in);
    std::vector<ZOR_UTF16> out(10, 0x7777);
    errno = 0;
    long n = utf8ToU16(out.data(), r.in, out.size());
    EXPECT_EQ(n, r.result);
    EXPECT_EQ(utf8ToU16(nullptr, r.in, 0), r.result);
    if (r.result < 0) {
      EXPECT_EQ(errno, EILSEQ);
      continue;
    }
    EXPECT_EQ(std::vector<ZOR_UTF16>(out.begin(), out.begin() + n), r.units);
    EXPECT_EQ(out[n], 0);
  }
  // Capacity: cap units written before the end return cap without a zero;
  // the low unit of a pair is written only while room remains.
  ZOR_UTF16 o[4] = {0x7777, 0x7777, 0x7777, 0x7777};
  EXPECT_EQ(utf8ToU16(o, "abc", 3), 3);
  EXPECT_EQ(o[3], 0x7777);
  EXPECT_EQ(utf8ToU16(o, "ab", 0), 0);
  o[2] = 0x7777;
  EXPECT_EQ(utf8ToU16(o, "a\xF0\x9F\x98\x80", 2), 2);
  EXPECT_EQ(o[1], 0xD83D);
  EXPECT_EQ(o[2], 0x7777);
  EXPECT_EQ(utf8ToU16(o, "ab", 3), 2);
  EXPECT_EQ(o[2], 0);
}

TEST(U16Utf8, DecoderExForm) {
  ZOR_UTF16 o[16];
  size_t bad = 99;
  // len -1: the zero byte is decoded and counted.
  EXPECT_EQ(utf8ToU16Ex(o, 16, "a\xC3\xA9", static_cast<size_t>(-1), &bad, '?'), 3u);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(U(o, o + 3), (U{u'a', 0xE9, 0}));
  // Explicit length: a sequence cut by the end of the input is invalid.
  EXPECT_EQ(utf8ToU16Ex(o, 16, "a\xC3\xA9", 2, &bad, '?'), 2u);
  EXPECT_EQ(bad, 1u);
  EXPECT_EQ(U(o, o + 2), u"a?");
  // Replacement goes on after the lead byte: both bytes of a bad pair count.
  EXPECT_EQ(utf8ToU16Ex(o, 16, "\xFFx\x80\x80y", 5, &bad, 0xFFFD), 5u);
  EXPECT_EQ(bad, 3u);
  EXPECT_EQ(U(o, o + 5), (U{0xFFFD, u'x', 0xFFFD, 0xFFFD, u'y'}));
  // Counting only.
  EXPECT_EQ(utf8ToU16Ex(nullptr, 0, "\xF0\x9F\x98\x80z", 5, &bad, '?'), 3u);
  EXPECT_EQ(utf8ToU16Ex(o, 0, "\xF0\x9F\x98\x80z", static_cast<size_t>(-1), nullptr, '?'), 4u);
  // Fatal without an invalid counter: zero stored, EILSEQ, result 0.
  o[0] = o[1] = 0x7777;
  errno = 0;
  EXPECT_EQ(utf8ToU16Ex(o, 16, "a\xFF", 2, nullptr, '?'), 0u);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(o[0], u'a');
  EXPECT_EQ(o[1], 0);
  // Output full before the input ends.
  errno = 0;
  EXPECT_EQ(utf8ToU16Ex(o, 2, "abc", 3, &bad, '?'), 0u);
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  EXPECT_EQ(utf8ToU16Ex(o, 3, "abc", static_cast<size_t>(-1), &bad, '?'), 0u);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(utf8ToU16Ex(o, 3, "abc", 3, &bad, '?'), 3u);
  // A pair needs room for both units.
  errno = 0;
  EXPECT_EQ(utf8ToU16Ex(o, 1, "\xF0\x9F\x98\x80", 4, &bad, '?'), 0u);
  EXPECT_EQ(errno, ERANGE);
  // Overlong forms are invalid here too: each of their bytes is replaced
  // and counted, or the decoding fails; the stdio readers' name agrees.
  const char overlong[] = "a\xC0\xAF" "b\xE0\x80\xAF" "c\xC1\xBF";
  for (auto decode : {utf8ToU16Ex, utf8ToU16ExStrict}) {
    EXPECT_EQ(decode(o, 16, overlong, sizeof overlong - 1, &bad, '?'), 10u);
    EXPECT_EQ(bad, 7u);
    EXPECT_EQ(U(o, o + 10), u"a??b???c??");
    errno = 0;
    EXPECT_EQ(decode(o, 16, overlong, static_cast<size_t>(-1), nullptr, '?'), 0u);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(o[1], 0);
  }
}

// Every unit sequence, lone surrogates included, survives the trip through
// the per-unit encoder and the decoder, at every buffer alignment.
TEST(U16Utf8, RandomRoundTrip) {
  std::mt19937 rng(3);
  for (int round = 0; round < 6000; ++round) {
    // Short texts, and long ones whose kind of units changes in runs, so
    // that every path of the encoder and the changes between them are met.
    size_t len = rng() % (round % 4 ? 40 : 400), off = rng() % 8;
    std::vector<ZOR_UTF16> in(off + len + 1);
    uint32_t kind = 0;
    for (size_t i = 0; i < len; ++i) {
      uint32_t r = rng();
      if (r % 16 == 0) kind = (r >> 4) % 4;
      uint32_t top = kind == 0 ? 0x7F : kind == 1 ? 0x7FF : 0xFFFF;
      if (kind == 3) top = (r & 3) ? 0x7F : 0xFFFF;
      in[off + i] = static_cast<ZOR_UTF16>(1 + (r >> 8) % top);
    }
    in[off + len] = 0;
    const ZOR_UTF16* s = in.data() + off;
    size_t need = u16ToUtf8(nullptr, s, 0);
    // Room to spare: nothing after the terminator is written.
    std::vector<char> utf8(need + 12, 'X');
    ASSERT_EQ(u16ToUtf8(utf8.data(), s, utf8.size()), need);
    EXPECT_EQ(utf8[need], 0);
    EXPECT_EQ(std::string(utf8.data() + need + 1, 11), std::string(11, 'X'));
    ASSERT_EQ(u16ToUtf8(utf8.data(), s, need + 1), need);
    EXPECT_EQ(u16ToUtf8N(std::vector<char>(need + 1).data(), s, static_cast<long>(len)), static_cast<long>(need));
    std::vector<ZOR_UTF16> back(len + 1);
    ASSERT_EQ(utf8ToU16(back.data(), utf8.data(), len + 1), static_cast<long>(len));
    EXPECT_EQ(U(back.data()), U(s));
    // Any smaller size is reported as a cut and leaves whole characters.
    size_t small = rng() % (need + 1);
    std::vector<char> cut(small + 1, 'X');
    size_t r = u16ToUtf8(cut.data(), s, small);
    EXPECT_EQ(r, small);
    EXPECT_EQ(cut[small], 'X');
    if (small > 0) {
      size_t got = strnlen(cut.data(), small);
      if (got + 1 < small) {
        EXPECT_EQ(std::string(cut.data() + got + 1, small - got - 1), std::string(small - got - 1, 'X'));
      }
      EXPECT_EQ(std::string(cut.data(), got), std::string(utf8.data(), got));
      EXPECT_TRUE(got == small || (static_cast<unsigned char>(utf8[got]) & 0xC0) != 0x80);
    }
  }
}

TEST(U16Case, Utf16CaseFunctions) {
  ZOR_UTF16 s[] = {u'a', u'Z', 0x00E9, 0x0130, 0x03F2, 0x1F80, 0x00DF, u'1', 0};
  ZOR_UTF16 d[10];
  EXPECT_EQ(U(struprcpyU16(d, s)), (U{u'A', u'Z', 0x00C9, 0x0130, 0x03A3, 0x1F88, 0x00DF, u'1'}));
  EXPECT_EQ(U(strlwrcpyU16(d, s)), (U{u'a', u'z', 0x00E9, 0x0069, 0x03F2, 0x1F80, 0x00DF, u'1'}));
  ZOR_UTF16 t[] = {u'a', 0x00E9, u'b', 0};
  strnuprU16(t, 2);
  EXPECT_EQ(U(t), (U{u'A', 0x00C9, u'b'}));
  struprU16(t);
  EXPECT_EQ(U(t), (U{u'A', 0x00C9, u'B'}));
  strnlwrU16(t, 1);
  EXPECT_EQ(U(t), (U{u'a', 0x00C9, u'B'}));
  strlwrU16(t);
  EXPECT_EQ(U(t), (U{u'a', 0x00E9, u'b'}));
  EXPECT_EQ(strcasecmpU16(u"\u00C9t\u00C9", u"\u00E9T\u00E9"), 0);
  EXPECT_LT(strcasecmpU16(u"ABC", u"abd"), 0);
  EXPECT_GT(strcasecmpU16(u"abc", u"ab"), 0);
  EXPECT_EQ(strncasecmpU16(u"abcX", u"ABCY", 3), 0);
  EXPECT_EQ(strncasecmpU16(u"x", u"y", 0), 0);
  // Differences of mapped units as unsigned 16-bit values.
  EXPECT_GT(strcasecmpU16(u"\uFFFF", u"a"), 0);
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(U16Case, ByteFunctionsInTheCLocale) {
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  const char* words[] = {"", "a", "A", "abc", "ABC", "abd", "ABD", "ab", "Ab[", "ab{", "\xE9", "\xC9", "a\xFF"};
  for (const char* a : words)
    for (const char* b : words) {
      EXPECT_EQ(Sign(strcasecmpR(a, b)), Sign(strcasecmp(a, b))) << a << "|" << b;
      for (size_t n = 0; n < 5; ++n)
        EXPECT_EQ(Sign(strncasecmpR(a, b, n)), Sign(strncasecmp(a, b, n))) << a << "|" << b << n;
    }
  EXPECT_LT(strcasecmpR("ABC", "abd"), 0);
  EXPECT_EQ(strcasecmpR("abc", "ABC"), 0);
  EXPECT_EQ(strncasecmpR("abc", "xyz", 0), 0);
  char s[] = "Hello, World 1";
  EXPECT_STREQ(struprR(s), "HELLO, WORLD 1");
  EXPECT_STREQ(strlwrR(s), "hello, world 1");
  EXPECT_STREQ(strnuprR(s, 3), "HELlo, world 1");
  EXPECT_STREQ(strnlwrR(s, 2), "heLlo, world 1");
  char d[20];
  EXPECT_STREQ(struprcpyR(d, "mixed Case"), "MIXED CASE");
  EXPECT_STREQ(strlwrcpyR(d, "MIXED Case"), "mixed case");
}

// A GBK locale built for the test: the second byte of a two-byte character
// may be an ASCII letter, which the case functions must leave alone.
class GbkLocale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/u16gbkXXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    std::string cmd = "localedef -i zh_CN -f GBK " + dir_ + "/zh_CN.GBK >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0 && access((dir_ + "/zh_CN.GBK").c_str(), F_OK) != 0) return;
    setenv("LOCPATH", dir_.c_str(), 1);
    ok_ = setlocale(LC_ALL, "zh_CN.GBK") != nullptr;
  }
  static void TearDownTestSuite() {
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    if (!dir_.empty()) system(("rm -rf " + dir_).c_str());
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "no GBK locale could be built";
  }
  static std::string dir_;
  static bool ok_;
};
std::string GbkLocale::dir_;
bool GbkLocale::ok_ = false;

TEST_F(GbkLocale, TwoByteCharactersStayIntact) {
  ASSERT_GT(MB_CUR_MAX, 1u);
  // 0x81 0x61 is one GBK character whose second byte is 'a'.
  char s[] = "x\x81" "ay\x81";
  EXPECT_STREQ(struprR(s), "X\x81" "aY\x81");  // the lone trailing lead byte is a single byte
  EXPECT_STREQ(strlwrR(s), "x\x81" "ay\x81");
  char t[] = "\x81" "ab";
  EXPECT_STREQ(strnuprR(t, 2), "\x81" "ab");
  EXPECT_STREQ(strnuprR(t, 3), "\x81" "aB");
  // Bound inside the character: the lead byte alone is a single byte and the
  // 'a' after the bound stays.
  char u[] = "\x81" "a";
  EXPECT_STREQ(strnuprR(u, 1), "\x81" "a");
  char d[8];
  EXPECT_STREQ(struprcpyR(d, "\x81" "az"), "\x81" "aZ");
  EXPECT_STREQ(strlwrcpyR(d, "\x81" "AZ"), "\x81" "Az");
  // Comparison: the character's bytes compare unchanged, so "\x81a" and
  // "\x81A" are different characters.
  EXPECT_NE(strcasecmpR("\x81" "a", "\x81" "A"), 0);
  EXPECT_EQ(strcasecmpR("\x81" "aZ", "\x81" "az"), 0);
  EXPECT_EQ(strncasecmpR("\x81" "a", "\x81" "A", 1), 0);
}

TEST(Ecvt, AgainstSnprintfOnRandomDoubles) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 20000; ++round) {
    double v;
    uint64_t bits = rng();
    memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    if (round % 4 == 0) v = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 8;
    int nd = 1 + static_cast<int>(rng() % (round % 50 == 0 ? 520 : 25));
    int decpt = -999, sign = -1;
    std::string got = ecvtR(v, nd, &decpt, &sign);
    int capped = nd > 502 ? 502 : nd;
    std::vector<char> ref(1200);
    snprintf(ref.data(), ref.size(), "%.*e", capped - 1, v);
    std::string r = ref.data();
    int rsign = r[0] == '-';
    if (rsign) r.erase(0, 1);
    size_t e = r.find('e');
    std::string digits = r.substr(0, 1) + (e > 2 ? r.substr(2, e - 2) : "");
    int exp10 = atoi(r.c_str() + e + 1);
    SCOPED_TRACE(ref.data());
    EXPECT_EQ(got, digits);
    EXPECT_EQ(sign, rsign);
    EXPECT_EQ(decpt, v == 0 ? 0 : exp10 + 1);
  }
}

TEST(Ecvt, EdgeCases) {
  int decpt, sign;
  EXPECT_STREQ(ecvtR(-12.5, 3, &decpt, &sign), "125");
  EXPECT_EQ(decpt, 2);
  EXPECT_EQ(sign, 1);
  EXPECT_STREQ(ecvtR(0.0, 4, &decpt, &sign), "0000");
  EXPECT_EQ(decpt, 0);
  EXPECT_EQ(sign, 0);
  EXPECT_STREQ(ecvtR(-0.0, 2, &decpt, &sign), "00");
  EXPECT_EQ(sign, 1);
  EXPECT_STREQ(ecvtR(1234.0, 0, &decpt, &sign), "");
  EXPECT_EQ(decpt, 4);
  EXPECT_STREQ(ecvtR(0.00123, -5, &decpt, &sign), "");
  EXPECT_EQ(decpt, -2);
  EXPECT_STREQ(ecvtR(9.99, 2, &decpt, &sign), "10");  // rounding carries into the exponent
  EXPECT_EQ(decpt, 2);
  EXPECT_EQ(strlen(ecvtR(1.0 / 3, 600, &decpt, &sign)), 502u);
  EXPECT_STREQ(ecvtR(-INFINITY, 5, &decpt, &sign), "inf");
  EXPECT_EQ(sign, 1);
  EXPECT_STREQ(ecvtR(NAN, 5, &decpt, &sign), "nan");
}

}  // namespace
