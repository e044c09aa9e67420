// strtol family and strtod on UTF-16 text, against the C library.
#include <errno.h>
#include <locale.h>
#include <sys/wait.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <cinttypes>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "u16aux.h"
#include "u16io_test_util.h"
#include "u16num.h"

namespace {

struct IntCase {
  const char* text;
  int base;
};

// Compares one integer form with its glibc counterpart on text: value,
// end and errno.
template <typename T>
void ExpectFormLikeGlibc(T (*c)(const char*, char**, int), T (*u)(const ZOR_UTF16*, ZOR_UTF16**, int),
                         const char* form, const std::string& text, const std::u16string& w, int base) {
  SCOPED_TRACE(form);
  char* cend;
  ZOR_UTF16* wend;
  errno = 0;
  T a = c(text.c_str(), &cend, base);
  int ea = errno;
  errno = 0;
  T b = u(w.c_str(), &wend, base);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ea, errno);
  EXPECT_EQ(cend - text.c_str(), wend - w.c_str());
}

// Compares all four integer forms with glibc on text: value, end and errno.
void ExpectLikeGlibc(const std::string& text, int base) {
  std::u16string w = W(text);
  SCOPED_TRACE("text '" + text + "' base " + std::to_string(base));
  ExpectFormLikeGlibc<long>(strtol, strtolU16, "strtol", text, w, base);
  ExpectFormLikeGlibc<unsigned long>(strtoul, strtoulU16, "strtoul", text, w, base);
  ExpectFormLikeGlibc<long long>(strtoll, strtollU16, "strtoll", text, w, base);
  ExpectFormLikeGlibc<unsigned long long>(strtoull, strtoullU16, "strtoull", text, w, base);
}

TEST(StrtolU16, EdgeCasesMatchGlibc) {
  const IntCase cases[] = {
      {"0x", 16},      {"0x", 0},          {"0xg", 16},   {"  -0x1F", 0},  {"017", 0},   {"09", 0},
      {"-1", 10},      {"+", 10},          {"   ", 10},   {"", 10},        {"z", 36},    {"Zz", 36},
      {"9223372036854775807", 10},         {"9223372036854775808", 10},    {"-9223372036854775808", 10},
      {"-9223372036854775809", 10},        {"18446744073709551615", 10},   {"18446744073709551616", 10},
      {"-18446744073709551615", 10},       {"99999999999999999999999999", 0}, {"0X7fffffffffffffff", 16},
      {"1010x", 2},    {"\t\n\v\f\r 42abc", 10}, {"777777777777777777777777", 8}, {"-0", 0}, {"0", 0},
  };
  for (const auto& c : cases) ExpectLikeGlibc(c.text, c.base);
}

std::string g_last;
int Keep(const char* text, int length) {
  g_last.assign(text, static_cast<size_t>(length));
  return 0;
}

TEST(StrtolU16, IllegalBaseLeavesEndAtStart) {
  U16_TRACE_FUNC oldFunc = u16_trace_func;
  int oldLevel = u16_trace_level;
  u16_trace_func = Keep;
  u16_trace_level = 16;
  g_last.clear();
  EXPECT_EQ(0, strtolU16(u"5", nullptr, 1));
  EXPECT_NE(std::string::npos, g_last.find("Illegal base 1 in strtolU16")) << g_last;
  u16_trace_level = 15;
  g_last.clear();
  EXPECT_EQ(0, strtoullU16(u"5", nullptr, 40));
  EXPECT_TRUE(g_last.empty());
  u16_trace_func = oldFunc;
  u16_trace_level = oldLevel;
  for (int base : {-1, 1, 37}) {
    std::u16string w = u"123";
    ZOR_UTF16* end = nullptr;
    errno = 0;
    EXPECT_EQ(0, strtolU16(w.c_str(), &end, base));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(w.c_str(), end);
  }
}

TEST(StrtolU16, RandomTextMatchesGlibc) {
  std::mt19937_64 rng(20261212);
  const std::string alphabet = "0123456789abcdefxyzXYZ+- \t";
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    int n = static_cast<int>(rng() % 28);
    // Mostly digits so that many inputs are numbers near the limits.
    for (int k = 0; k < n; ++k) t += rng() % 4 ? static_cast<char>('0' + rng() % 10) : alphabet[rng() % alphabet.size()];
    int base = static_cast<int>(rng() % 38);
    if (base == 1) base = 0;
    if (base > 36) base = 10;
    ExpectLikeGlibc(t, base);
  }
}

TEST(StrtolU16, NonAsciiUnitsEndTheNumber) {
  // A full-width digit is not a digit; U+3000 ideographic space is white space.
  std::u16string w = u"\u300012\uFF13";
  ZOR_UTF16* end;
  EXPECT_EQ(12, strtolU16(w.c_str(), &end, 10));
  EXPECT_EQ(u'\uFF13', *end);
}

void ExpectDoubleLikeGlibc(const std::string& text) {
  SCOPED_TRACE("text '" + text + "'");
  std::u16string w = W(text);
  char* cend;
  ZOR_UTF16* wend;
  errno = 0;
  double a = strtod(text.c_str(), &cend);
  int ea = errno;
  errno = 0;
  double b = strtodU16(w.c_str(), &wend);
  int eb = errno;
  if (isnan(a)) {
    EXPECT_TRUE(isnan(b));
  } else {
    uint64_t ba, bb;
    memcpy(&ba, &a, 8);
    memcpy(&bb, &b, 8);
    EXPECT_EQ(ba, bb) << a << " vs " << b;
  }
  EXPECT_EQ(cend - text.c_str(), wend - w.c_str());
  // glibc reports ERANGE for underflow to subnormals too; both must agree on
  // overflow and on total underflow to zero.
  if (isinf(a) || (a == 0 && ea == ERANGE)) {
    EXPECT_EQ(ea, eb);
  }
}

TEST(StrtodU16, EdgeCasesMatchGlibc) {
  const char* cases[] = {
      "0", "-0", "+1.5", ".5", "5.", "-.5e3", "1e", "1e+", "1e-5x", "0.000001", "000123.4500",
      "inf", "-INFINITY", "infinite", "nan", "NaN", "NAN", "1.7976931348623157e308", "1.8e308",
      "4.9406564584124654e-324", "2.2250738585072014e-308", "2.4703282292062328e-324", "1e99999",
      "1e-99999", "  \t-3.25e+002", ".", "-", "e5", "123456789012345678901234",
      "0.00000000000000000000000000000000012345678901234567890123", "9007199254740993",
  };
  for (const char* c : cases) ExpectDoubleLikeGlibc(c);
}

TEST(StrtodU16, HexadecimalTextIsDecimalZero) {
  // Only decimal mantissas are read: "0x10" is the number 0 followed by x.
  ZOR_UTF16* end;
  std::u16string w = u"0x10";
  EXPECT_EQ(0.0, strtodU16(w.c_str(), &end));
  EXPECT_EQ(1, end - w.c_str());
}

TEST(StrtodU16, OutOfRangeExponents) {
  struct {
    const char16_t* text;
    double value;
    int err;
  } cases[] = {
      {u"1e123456", HUGE_VAL, ERANGE}, {u"-1e123456", -HUGE_VAL, ERANGE},
      {u"0e123456", 0.0, 0},           {u"1e-123456", 0.0, ERANGE},
      {u"-0.0e999999", -0.0, 0},
  };
  for (const auto& c : cases) {
    ZOR_UTF16* end;
    errno = 0;
    double v = strtodU16(c.text, &end);
    EXPECT_EQ(c.value, v);
    EXPECT_EQ(signbit(c.value), signbit(v));
    EXPECT_EQ(c.err, errno);
    EXPECT_EQ(0, *end) << "the whole exponent is consumed";
  }
}

TEST(StrtodU16, LongMantissaAndExponentCancelOut) {
  // Digits beyond the 24th and a large exponent of the other sign: the sum
  // decides the range, not the exponent alone. Compared with glibc.
  const std::string zeros(70000, '0');
  for (const std::string& text :
       {"1" + zeros + "e-70000", "1" + zeros + "e-70001", "-25" + zeros + "e-69999", "0." + zeros + "1e70001",
        "0." + zeros + "7e+70000", "1" + zeros + "e-170000", "1" + zeros + "e30000", "0." + zeros + "1e-30000",
        "1" + zeros + "e-99999999999999999999999", "0." + zeros + "1e99999999999999999999999"})
    ExpectDoubleLikeGlibc(text);
}

TEST(StrtodU16, LongMantissaIsScaled) {
  // 30 integer digits: the first 24 are converted and scaled by 10^6.
  std::u16string w = u"123456789012345678901234567890";
  ZOR_UTF16* end;
  EXPECT_EQ(strtod("123456789012345678901234e6", nullptr), strtodU16(w.c_str(), &end));
  EXPECT_EQ(30, end - w.c_str());
  std::u16string f = u"0.000123456789012345678901234567";
  EXPECT_EQ(strtod("0.000123456789012345678901234", nullptr), strtodU16(f.c_str(), nullptr));
}

TEST(StrtodU16, RandomUpTo24DigitsIsBitExact) {
  std::mt19937_64 rng(77);
  for (int i = 0; i < 30000; ++i) {
    int nd = 1 + static_cast<int>(rng() % 24);
    std::string digits;
    for (int k = 0; k < nd; ++k) digits += static_cast<char>('0' + rng() % 10);
    int point = static_cast<int>(rng() % (nd + 1));
    std::string t = rng() % 2 ? "-" : "";
    t += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    if (t.back() == '.' && t.size() > 1 && rng() % 2) t.pop_back();
    if (t == "." || t == "-.") t = "0";
    if (rng() % 3) t += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
    ExpectDoubleLikeGlibc(t);
  }
  // Exact halfway cases and subnormals in full round-trip form.
  for (int i = 0; i < 5000; ++i) {
    uint64_t bits = rng();
    double d;
    memcpy(&d, &bits, 8);
    if (!isfinite(d)) continue;
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", d);
    ExpectDoubleLikeGlibc(buf);
    snprintf(buf, sizeof buf, "%.23e", d);
    ExpectDoubleLikeGlibc(buf);
  }
}

}  // namespace

namespace {

// A locale whose decimal point is U+066B (two bytes in UTF-8), built into a
// folder of the test's own; empty when localedef is missing or fails.
std::string BuildMultibytePointLocale(const std::string& dir) {
  if (system("command -v localedef >/dev/null 2>&1") != 0) return "";
  std::string cmd = "localedef -i ps_AF -f UTF-8 '" + dir + "/ps_AF.UTF-8' >/dev/null 2>&1";
  int rc = system(cmd.c_str());
  // localedef answers 1 for warnings with the locale written.
  if (rc != 0 && !(WIFEXITED(rc) && WEXITSTATUS(rc) == 1)) return "";
  return "ps_AF.UTF-8";
}

}  // namespace

// Where the locale's point is multibyte, the text's point is '.': the
// number read and the end agree (1.5 up to the end of "1.5").
TEST(StrtodU16, MultibyteDecimalPointReadsTheWholeNumber) {
  char tmpl[] = "/tmp/u16tod.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string name = BuildMultibytePointLocale(dir);
  if (name.empty()) {
    system(("rm -rf '" + dir + "'").c_str());
    GTEST_SKIP() << "localedef is missing or cannot build ps_AF.UTF-8";
  }
  const char* oldPath = getenv("LOCPATH");
  std::string saved = oldPath ? oldPath : "";
  setenv("LOCPATH", dir.c_str(), 1);
  const char* set = setlocale(LC_NUMERIC, name.c_str());
  struct Case {
    std::u16string text;
    double value;
    size_t used;
  } cases[] = {
      {u"1.5", 1.5, 3}, {u"-0.25x", -0.25, 5}, {u".5", 0.5, 2}, {u"12.0625e1", 120.625, 9}, {u"1\u066B5", 1, 1},
  };
  std::vector<std::string> failures;
  if (set != nullptr) {
    for (const Case& c : cases) {
      ZOR_UTF16* end = nullptr;
      double v = strtodU16(c.text.c_str(), &end);
      if (v != c.value || static_cast<size_t>(end - c.text.c_str()) != c.used)
        failures.push_back(std::to_string(v) + " used " + std::to_string(end - c.text.c_str()));
    }
  }
  setlocale(LC_NUMERIC, "C");
  if (oldPath) setenv("LOCPATH", saved.c_str(), 1);
  else unsetenv("LOCPATH");
  system(("rm -rf '" + dir + "'").c_str());
  ASSERT_NE(set, nullptr) << "the built locale cannot be set";
  EXPECT_TRUE(failures.empty()) << failures.size() << ": " << (failures.empty() ? "" : failures[0]);
}
