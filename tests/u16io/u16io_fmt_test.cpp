// The UTF-16 printf and scanf engines, the bounded wrappers and the version
// check: the behaviour the differential run against glibc cannot show.
#include <dlfcn.h>
#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aslimit.h"
#include "u16aux.h"
#include "u16fmt.h"
#include "u16io_test_util.h"
#include "u16stdio.h"

namespace {

std::vector<std::string> g_trace;
int Collect(const char* text, int length) {
  g_trace.emplace_back(text, static_cast<size_t>(length));
  return 0;
}

struct TraceCapture {
  U16_TRACE_FUNC oldFunc = u16_trace_func;
  int oldLevel = u16_trace_level;
  explicit TraceCapture(int level) {
    g_trace.clear();
    u16_trace_func = Collect;
    u16_trace_level = level;
  }
  ~TraceCapture() {
    u16_trace_func = oldFunc;
    u16_trace_level = oldLevel;
  }
  bool Saw(const std::string& s) const {
    for (const auto& t : g_trace) {
      if (t.find(s) != std::string::npos) return true;
    }
    return false;
  }
};

std::string Fmt(const char16_t* fmt, ...) {
  char16_t buf[256];
  va_list ap;
  va_start(ap, fmt);
  int r = u16Vsnprintf(buf, 256, fmt, ap);
  va_end(ap);
  return r < 0 ? "<-1>" : N(std::u16string(buf));
}

TEST(U16Printf, DirectivesOfTheLibrary) {
  EXPECT_EQ("   42", Fmt(u"%5d", 42));
  EXPECT_EQ("42   |", Fmt(u"%-5d|", 42));
  EXPECT_EQ("-0042", Fmt(u"%05d", -42));
  EXPECT_EQ("     007", Fmt(u"%08.3d", 7));
  EXPECT_EQ("0", Fmt(u"%#x", 0));
  EXPECT_EQ("010", Fmt(u"%#o", 8));
  EXPECT_EQ("0", Fmt(u"%#.0o", 0));
  EXPECT_EQ("+10", Fmt(u"%+o", 8));
  EXPECT_EQ("(nil)", Fmt(u"%p", static_cast<void*>(nullptr)));
  EXPECT_EQ("deadbeef", Fmt(u"%p", reinterpret_cast<void*>(0xdeadbeefUL)));
  EXPECT_EQ("(null)", Fmt(u"%s", static_cast<char16_t*>(nullptr)));
  EXPECT_EQ("ab", Fmt(u"%.2s", u"abc"));
  EXPECT_EQ("1777777777777777777777", Fmt(u"%lo", UINT64_MAX));
  EXPECT_EQ("\xE9|", Fmt(u"%c|", 0x110E9));  // the low 16 bits
}

TEST(U16Printf, LengthModifiersReadWithoutNarrowing) {
  // j, z and t take 64-bit arguments; hh and h print the int argument whole.
  EXPECT_EQ("9223372036854775807 -1", Fmt(u"%jd %d", INT64_MAX, -1));
  EXPECT_EQ("18446744073709551615 7", Fmt(u"%zu %d", SIZE_MAX, 7));
  EXPECT_EQ("-9223372036854775808 7", Fmt(u"%td %d", PTRDIFF_MIN, 7));
  EXPECT_EQ("300 128 4294967295 ffffffff 65535", Fmt(u"%hhd %hhd %hhu %hx %hd", 300, 128, -1, -1, 65535));
  long long nj = 0;
  short nh = 0;
  EXPECT_EQ("abcd", Fmt(u"ab%jn%hncd", &nj, &nh));
  EXPECT_EQ(2, nj);
  EXPECT_EQ(2, nh);
}

TEST(U16Printf, FloatingPrecisionAndZeroFlag) {
  // %a takes 6 digits without a precision, like every floating conversion.
  EXPECT_EQ("0x1.000000p+0", Fmt(u"%a", 1.0));
  EXPECT_EQ("-0X1.800000P+1", Fmt(u"%A", -3.0));
  EXPECT_EQ("0x1.8p+0", Fmt(u"%.1a", 1.5));
  // A precision below the width turns the zero flag into blanks.
  EXPECT_EQ("   1.500", Fmt(u"%08.3f", 1.5));
  EXPECT_EQ("  -1.5e+00", Fmt(u"%010.1e", -1.5));
  EXPECT_EQ("0001.500000", Fmt(u"%011f", 1.5));
  EXPECT_EQ("  1.5", Fmt(u"%05.1f", 1.5));
  EXPECT_EQ("     inf", Fmt(u"%08f", HUGE_VAL));
}

TEST(U16Printf, LongFloatingTextIsWhole) {
  // The scratch area follows the length of the text.
  struct {
    const char* cfmt;
    const char16_t* ufmt;
    long double v;
    bool isLong;
  } cases[] = {
      {"%Lf", u"%Lf", 1e4000L, true},
      {"%.500f", u"%.500f", DBL_MAX, false},
      {"%.600e", u"%.600e", 1.0 / 3, false},
      {"%#.350g", u"%#.350g", 1e-300, false},
  };
  for (const auto& c : cases) {
    std::vector<char> want(8000);
    std::vector<char16_t> got(8000);
    int wn = c.isLong ? snprintf(want.data(), want.size(), c.cfmt, c.v)
                      : snprintf(want.data(), want.size(), c.cfmt, static_cast<double>(c.v));
    TraceCapture tc(16);
    int gn = c.isLong ? u16Snprintf(got.data(), got.size(), c.ufmt, c.v)
                      : u16Snprintf(got.data(), got.size(), c.ufmt, static_cast<double>(c.v));
    ASSERT_GT(wn, 336) << "longer than the fixed scratch area";
    EXPECT_EQ(wn, gn) << c.cfmt;
    EXPECT_EQ(std::string(want.data()), N(std::u16string(got.data())));
    EXPECT_FALSE(tc.Saw("Buffer overflow"));
  }
}

TEST(U16Printf, LongTextsBeyondTheLocalArea) {
  std::u16string big(5000, u'x');
  std::vector<char16_t> out(6000);
  EXPECT_EQ(5005, u16Snprintf(out.data(), out.size(), u"%5005s", big.c_str()));
  EXPECT_EQ(u"     " + big, std::u16string(out.data()));
  EXPECT_EQ(3000, u16Snprintf(out.data(), out.size(), u"%.3000d", 5));
  EXPECT_EQ(u'5', out[2999]);
  EXPECT_EQ(u'0', out[0]);
}

// Beyond the digits a value can have, a large precision only adds zeros:
// the text is spliced together from what the system formats and a count of
// zeros, which must give exactly the system's text, before the exponent,
// into buffers and into a stream.
TEST(U16Printf, PrecisionBeyondTheExactDigitsMatchesTheSystem) {
  struct {
    const char* cfmt;
    const char16_t* ufmt;
    long double v;
    int kind;   // 0: the unsigned 8 and the int -42, 1: double, 2: long double
  } cases[] = {
      {"%.1200e", u"%.1200e", 1.0 / 3, 1},         {"%#.1200g", u"%#.1200g", 1e-300, 1},
      {"%#.1200G", u"%#.1200G", 0.1, 1},           {"%.1200g", u"%.1200g", 0.1, 1},
      {"%.1200a", u"%.1200a", 3.0, 1},             {"%-+1300.1150E", u"%-+1300.1150E", -2.5, 1},
      {"%.1200f", u"%.1200f", 0.1, 1},             {"%.1200f", u"%.1200f", HUGE_VAL, 1},
      {"%.17000Lf", u"%.17000Lf", 1e-4000L, 2},    {"%.17000Le", u"%.17000Le", 1e-4000L, 2},
      {"%#.5000o|%.3000d", u"%#.5000o|%.3000d", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfmt);
    std::vector<char> want(40000);
    std::vector<char16_t> got(40000);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    int wn, gn, sn;
    if (c.kind == 0) {
      wn = snprintf(want.data(), want.size(), c.cfmt, 8u, -42);
      gn = u16Snprintf(got.data(), got.size(), c.ufmt, 8u, -42);
      sn = u16Fprintf(f, c.ufmt, 8u, -42);
    } else if (c.kind == 2) {
      wn = snprintf(want.data(), want.size(), c.cfmt, c.v);
      gn = u16Snprintf(got.data(), got.size(), c.ufmt, c.v);
      sn = u16Fprintf(f, c.ufmt, c.v);
    } else {
      wn = snprintf(want.data(), want.size(), c.cfmt, static_cast<double>(c.v));
      gn = u16Snprintf(got.data(), got.size(), c.ufmt, static_cast<double>(c.v));
      sn = u16Fprintf(f, c.ufmt, static_cast<double>(c.v));
    }
    ASSERT_GT(wn, 0);
    EXPECT_EQ(wn, gn);
    EXPECT_EQ(wn, sn);
    // The same text into the buffer and through the stream (compared
    // without printing texts of thousands of digits).
    EXPECT_TRUE(std::string(want.data()) == N(std::u16string(got.data())));
    rewind(f);
    std::string back(static_cast<size_t>(wn) + 1, '\0');
    back.resize(fread(&back[0], 1, back.size(), f));
    fclose(f);
    EXPECT_TRUE(std::string(want.data()) == back);
  }
}

// Bounded output takes memory by what it writes, not by the precision: a
// child with its address space limited to what it has plus 256 MiB fills a
// 256-unit buffer under precisions of a billion digits.
TEST(U16Printf, BoundedOutputMemoryDoesNotFollowThePrecision) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!limitAddressSpaceToCurrentPlus(256u << 20)) _exit(10);
#endif
    struct {
      const char16_t* ufmt;
      const char* cfmt;   // the same text with a precision the system bounds
      int kind;           // 0 int, 1 double, 2 long double
    } cases[] = {
        {u"%.999999999d", "%.2000d", 0},   {u"%#.999999999x", "%#.2000x", 0}, {u"%.999999999f", "%.2000f", 1},
        {u"%.999999999e", "%.2000e", 1},   {u"%#.999999999g", "%#.2000g", 1}, {u"%.999999999a", "%.2000a", 1},
        {u"%.999999999Lf", "%.20000Lf", 2},
    };
    int code = 0;
    for (const auto& c : cases) {
      ++code;
      char16_t buf[256];
      char want[256];
      int r = c.kind == 0   ? u16Snprintf(buf, 256, c.ufmt, 7)
              : c.kind == 1 ? u16Snprintf(buf, 256, c.ufmt, 1.5)
                            : u16Snprintf(buf, 256, c.ufmt, 1.5L);
      if (c.kind == 0) snprintf(want, sizeof want, c.cfmt, 7);
      else if (c.kind == 1) snprintf(want, sizeof want, c.cfmt, 1.5);
      else snprintf(want, sizeof want, c.cfmt, 1.5L);
      if (r != 256 || N(std::u16string(buf)) != want) _exit(code);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "case that failed (10: no limit could be set)";
}

// A formatted floating value against glibc, to a buffer through the engine
// and the bounded wrapper and to a stream; kind 1 double, 2 long double.
struct HexCase {
  const char* cfmt;
  const char16_t* ufmt;
  long double v;
  int kind;
};

void ExpectLikeGlibc(const HexCase& c) {
  SCOPED_TRACE(c.cfmt);
  const size_t room = 20000;
  std::vector<char> want(room);
  std::vector<char16_t> got(room), wrapped(room);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  int wn, gn, pn, sn;
  if (c.kind == 2) {
    wn = snprintf(want.data(), room, c.cfmt, c.v);
    gn = u16Snprintf(got.data(), room, c.ufmt, c.v);
    pn = snprintfU16(wrapped.data(), room, c.ufmt, c.v);
    sn = u16Fprintf(f, c.ufmt, c.v);
  } else {
    double d = static_cast<double>(c.v);
    wn = snprintf(want.data(), room, c.cfmt, d);
    gn = u16Snprintf(got.data(), room, c.ufmt, d);
    pn = snprintfU16(wrapped.data(), room, c.ufmt, d);
    sn = u16Fprintf(f, c.ufmt, d);
  }
  ASSERT_GT(wn, 0);
  ASSERT_LT(static_cast<size_t>(wn), room);
  std::string w(want.data());
  EXPECT_EQ(wn, gn);
  EXPECT_EQ(wn, pn);
  EXPECT_EQ(wn, sn);
  // Long texts are compared whole but shown by their start only.
  auto head = [](const std::string& t) { return t.substr(0, 48); };
  std::string g = N(std::u16string(got.data())), p = N(std::u16string(wrapped.data()));
  EXPECT_TRUE(w == g) << head(w) << " / " << head(g);
  EXPECT_TRUE(w == p) << head(w) << " / " << head(p);
  rewind(f);
  std::string back(static_cast<size_t>(wn) + 1, '\0');
  back.resize(fread(&back[0], 1, back.size(), f));
  fclose(f);
  EXPECT_TRUE(w == back) << head(w) << " / " << head(back);
}

// A zero-padded hexadecimal floating text stays a number: the zeros go
// after the sign and the "0x", as in the C library.
TEST(U16Printf, ZeroPaddedHexFloatKeepsItsPrefixFirst) {
  // Without a precision %a takes 6 digits here, and the zero flag yields to
  // a precision below the width: the C library's text with ".6", and
  // without '0', is the reference.
  const HexCase cases[] = {
      {"%020.6a", u"%020a", 1.5, 1},        {"%020.6La", u"%020La", 1.5L, 2},
      {"%+020.6A", u"%+020A", 1.5, 1},      {"% 020.6a", u"% 020a", -1.5, 1},
      {"% 020.6a", u"% 020a", 1.5, 1},      {"%040.6La", u"%040La", -0x1.23456789abcdef0p+0L, 2},
      {"%#020.6A", u"%#020A", 255.0, 1},    {"%020.6a", u"%020a", 0.0, 1},
      {"%020.6a", u"%020a", -0.0, 1},       {"%020.6a", u"%020a", 4.9406564584124654e-324, 1},
      {"%-020.6a", u"%-020a", 1.5, 1},      {"%020.6a", u"%020a", HUGE_VAL, 1},
      {"%020.6a", u"%020a", -NAN, 1},       {"%20.3a", u"%020.3a", 0.1, 1},
      {"%1200.1101a", u"%01200.1101a", 1.875, 1},
  };
  for (const auto& c : cases) ExpectLikeGlibc(c);
}

// Precisions beyond the digits a value has: the zeros are spliced before
// the exponent 'p' of a hexadecimal text, never at an 'e' among its digits.
TEST(U16Printf, LongHexPrecisionKeepsDigitE) {
  const HexCase cases[] = {
      {"%.1101a", u"%.1101a", 1.875, 1},
      {"%.1101A", u"%.1101A", 1.875, 1},
      {"%.1500a", u"%.1500a", 123.456e-7, 1},
      {"%.1500A", u"%.1500A", 0x1.23456789abcdep+0, 1},
      {"%#.1200a", u"%#.1200a", 0x1.fedcba9876543p-1000, 1},
      {"%.16600La", u"%.16600La", 1.75L, 2},
      {"%.16600LA", u"%.16600LA", 0x1.23456789abcdef0ep+0L, 2},
      {"%.1500e", u"%.1500e", 0x1.23456789abcdep+0, 1},
      {"%.1500f", u"%.1500f", 1.875, 1},
  };
  for (const auto& c : cases) ExpectLikeGlibc(c);
}

// A stream that only counts what it is given and checks that it is the
// start text, then '0's, then the end text.
struct CountingSink {
  std::string start, end;
  size_t count = 0;
  size_t zerosBad = 0;
  std::string tail;  // what is not a '0' after the start
  std::string last;  // the last 16 bytes
  bool Ends(const std::string& e) const {
    std::string noZeros;
    for (char ch : e) {
      if (ch != '0') noZeros += ch;
    }
    return tail == noZeros && last.size() >= e.size() && last.compare(last.size() - e.size(), e.size(), e) == 0;
  }
  static ssize_t Write(void* cookie, const char* buf, size_t n) {
    auto* s = static_cast<CountingSink*>(cookie);
    size_t i = 0;
    for (; i < n && s->count < s->start.size(); ++i, ++s->count) {
      if (buf[i] != s->start[s->count]) ++s->zerosBad;
    }
    // Hundreds of millions of zeros pass here: each is looked at once.
    for (const char* p = buf + i; p < buf + n; ++p) {
      if (*p != '0') s->tail += *p;
    }
    s->count += n - i;
    size_t keep = n < 16 ? n : 16;
    s->last.append(buf + n - keep, keep);
    if (s->last.size() > 16) s->last.erase(0, s->last.size() - 16);
    return static_cast<ssize_t>(n);
  }
};

// Floating precisions are not capped: 150 million digits are all written,
// as for an integer, and the memory used does not follow the precision.
TEST(U16Printf, FloatingPrecisionAbove100MillionIsWritten) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!limitAddressSpaceToCurrentPlus(64u << 20)) _exit(10);
#endif
    const long kPrec = 150000000;
    struct {
      const char16_t* fmt;
      int kind;  // 1 double, 2 long double
      double v;
      const char* start;
      const char* end;   // after the zeros
      long length;
    } cases[] = {
        {u"%.150000000f", 1, 1.5, "1.5", "", kPrec + 2},
        {u"%.150000000Lf", 2, 1.5, "1.5", "", kPrec + 2},
        {u"%.150000000e", 1, 1.5, "1.5", "e+00", kPrec + 6},
        {u"%#.150000000g", 1, 1.5, "1.5", "", kPrec + 1},
        {u"%.150000000a", 1, 1.875, "0x1.e", "p+0", kPrec + 7},
        {u"%-+150000010.150000000f", 1, 1.5, "+1.5", "       ", kPrec + 10},
    };
    int code = 0;
    for (const auto& c : cases) {
      ++code;
      CountingSink sink;
      sink.start = c.start;
      cookie_io_functions_t io = {nullptr, CountingSink::Write, nullptr, nullptr};
      FILE* f = fopencookie(&sink, "w", io);
      if (!f) _exit(11);
      int r = c.kind == 2 ? u16Fprintf(f, c.fmt, static_cast<long double>(c.v)) : u16Fprintf(f, c.fmt, c.v);
      fclose(f);
      // The blanks of the left-adjusted case are not zeros: they end the text.
      if (r != c.length || static_cast<long>(sink.count) != c.length || sink.zerosBad != 0 || !sink.Ends(c.end))
        _exit(20 + code);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "case that failed is the code less 20 (10: no limit could be set)";
}

// A zero-padded hexadecimal floating text in a bounded buffer is cut like
// any text: at every capacity the result is what fits, and the buffer holds
// the C library's text cut at the same place.
TEST(U16Printf, ZeroPaddedHexFloatIsCutByABoundedBuffer) {
  const struct {
    const char* cfmt;
    const char16_t* ufmt;
    double v;
  } cases[] = {
      {"%01.6a", u"%01a", 1.5},    {"%010.6a", u"%010a", 1.5},   {"%020.6a", u"%020a", 1.5},
      {"%+01.6a", u"%+01a", 1.5},  {"%+020.6A", u"%+020A", -1.5}, {"% 024.6a", u"% 024a", 0.1},
      {"%#030.6a", u"%#030a", 2.0},
  };
  for (const auto& c : cases) {
    char full[64];
    int len = snprintf(full, sizeof full, c.cfmt, c.v);
    ASSERT_GT(len, 0);
    for (size_t cap = 1; cap <= static_cast<size_t>(len) + 1; ++cap) {
      SCOPED_TRACE(std::string(c.cfmt) + " into " + std::to_string(cap));
      char want[64];
      snprintf(want, cap, c.cfmt, c.v);
      int fits = static_cast<size_t>(len) < cap ? len : static_cast<int>(cap);
      char16_t got[64], wrapped[64];
      for (auto& u : got) u = 0x7777;
      for (auto& u : wrapped) u = 0x7777;
      EXPECT_EQ(fits, u16Snprintf(got, cap, c.ufmt, c.v));
      EXPECT_EQ(want, N(got));
      EXPECT_EQ(fits, snprintfU16(wrapped, cap, c.ufmt, c.v));
      EXPECT_EQ(want, N(wrapped));
    }
  }
}

// Widths and precisions are read whole up to INT_MAX; a larger one fails the
// call with EOVERFLOW, as in the C library, after the text before it.
TEST(U16Printf, CountsAboveIntMaxFailLikeTheCLibrary) {
  const struct {
    const char* cfmt;
    const char16_t* ufmt;
  } cases[] = {
      {"%.3000000000d", u"%.3000000000d"},     {"%3000000000d", u"%3000000000d"},
      {"ab%.2147483648d", u"ab%.2147483648d"}, {"ab%2147483648x", u"ab%2147483648x"},
      {"%-4294967297d", u"%-4294967297d"},     {"%.99999999999999999999d", u"%.99999999999999999999d"},
      {"%.2147483648f", u"%.2147483648f"},     {"%09999999999.1e", u"%09999999999.1e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfmt);
    bool fp = strchr(c.cfmt, 'f') || strchr(c.cfmt, 'e');
    char want[16];
    errno = 0;
    int wn = fp ? snprintf(want, sizeof want, c.cfmt, 1.0) : snprintf(want, sizeof want, c.cfmt, 1);
    int werr = errno;
    ASSERT_EQ(-1, wn);
    ASSERT_EQ(EOVERFLOW, werr);
    char16_t got[16];
    for (auto& u : got) u = 0x7777;
    errno = 0;
    int gn = fp ? u16Snprintf(got, 16, c.ufmt, 1.0) : u16Snprintf(got, 16, c.ufmt, 1);
    EXPECT_EQ(wn, gn);
    EXPECT_EQ(werr, errno);
    // The literal text before the directive stays, ended.
    EXPECT_EQ(c.cfmt[0] == 'a' ? "ab" : "", N(got));
  }
  char16_t got[16];
  // A width of INT_MIN from the arguments: left adjusted, one above INT_MAX
  // (the C library pads 2 GB before it says so: not run here).
  errno = 0;
  EXPECT_EQ(-1, u16Snprintf(got, 16, u"%*d", INT_MIN, 1));
  EXPECT_EQ(EOVERFLOW, errno);
  // Up to INT_MAX the number is taken whole: a bounded buffer keeps what
  // fits of the zeros, whose count was never more than its capacity.
  errno = 0;
  EXPECT_EQ(8, u16Snprintf(got, 8, u"%.2147483647d", 7));
  EXPECT_EQ("0000000", N(got));
  EXPECT_EQ(8, u16Snprintf(got, 8, u"x%.1000000000d", 7));
  EXPECT_EQ("x000000", N(got));
  EXPECT_EQ(0, errno);
}

// To a stream the count is what was written: one that would pass INT_MAX
// fails the call with EOVERFLOW before the directive writes anything, and a
// %n after that point is never reached. Cheap at any size: nothing of the
// large directive is made.
TEST(U16Printf, CountPastIntMaxFailsWithoutWritingTheDirective) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!limitAddressSpaceToCurrentPlus(64u << 20)) _exit(10);
#endif
    int code = 20;
    auto check = [&](bool ok) {
      ++code;
      if (!ok) _exit(code);
    };
    // The precision 2147483646 read whole with two units before it; a
    // misread one (214748364) would be written out.
    CountingSink sink;
    cookie_io_functions_t io = {nullptr, CountingSink::Write, nullptr, nullptr};
    FILE* f = fopencookie(&sink, "w", io);
    if (!f) _exit(11);
    setvbuf(f, nullptr, _IONBF, 0);
    errno = 0;
    check(u16Fprintf(f, u"xy%.2147483646d", 1) == -1 && errno == EOVERFLOW && sink.count == 2);
    sink.count = 0;
    errno = 0;
    check(u16Fprintf(f, u"%.*f", INT_MAX, 1.0) == -1 && errno == EOVERFLOW && sink.count == 0);
    sink.count = 0;
    errno = 0;
    check(u16Fprintf(f, u"%+.*Le|", INT_MAX - 6, -1.5L) == -1 && errno == EOVERFLOW && sink.count == 0);
    int n = -5;
    short h = -5;
    long long ll = -5;
    sink.count = 0;
    errno = 0;
    check(u16Fprintf(f, u"x%2147483647d%n%hn%lln", 1, &n, &h, &ll) == -1 && errno == EOVERFLOW && n == -5 &&
          h == -5 && ll == -5 && sink.count == 1);
    fclose(f);
    // An unbounded buffer is refused the same way, before the text runs
    // past its end.
    char16_t small[8];
    for (auto& u : small) u = 0x7777;
    errno = 0;
    check(u16Sprintf(small, u"ab%.*f", INT_MAX, 1.0) == -1 && errno == EOVERFLOW && N(small) == "ab");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  EXPECT_EQ(0, WEXITSTATUS(status)) << "case that failed is the code less 20 (10: no limit could be set)";
}

// A scan width is read whole up to INT_MAX; a larger one ends the call with
// EOVERFLOW (the C library would take it as no width at all), returning the
// conversions assigned before it.
TEST(U16Scanf, WidthAboveIntMaxEndsTheCall) {
  // As glibc's sscanf gives (not run here: the sanitizers' scanf
  // interceptor takes the width for the size of the target).
  char16_t s[8] = {0};
  EXPECT_EQ(1, u16Sscanf(u"abc", u"%2147483647s", s));
  EXPECT_EQ("abc", N(s));
  int v = 0;
  EXPECT_EQ(1, u16Sscanf(u"12345", u"%1000000000d", &v));
  EXPECT_EQ(12345, v);
  for (const char16_t* fmt : {u"%2147483648s", u"%3000000000s", u"%*99999999999999999999s"}) {
    SCOPED_TRACE(N(fmt));
    s[0] = 0x7777;
    errno = 0;
    EXPECT_EQ(0, u16Sscanf(u"abc", fmt, s));
    EXPECT_EQ(EOVERFLOW, errno);
    EXPECT_EQ(0x7777, s[0]);
  }
  // Conversions before it keep their values and are counted.
  v = 0;
  errno = 0;
  EXPECT_EQ(1, u16Sscanf(u"5 abc", u"%d %2147483648s", &v, s));
  EXPECT_EQ(5, v);
  EXPECT_EQ(EOVERFLOW, errno);
}

// Every entry point of the scan engine gives the same result for a width
// above INT_MAX: the count of conversions assigned before the directive
// (never -1, which callers read as "nothing assigned, input ended"), errno
// EOVERFLOW, the targets before it set, those after it untouched, and a
// stream left just after what the directives before it used.
enum class ScanEntry { kCoreString, kVsscanf, kSscanf, kCoreStream, kFscanf, kScanf };

int ScanCore(const ZOR_UTF16* str, FILE* f, const ZOR_UTF16* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = u16ScanfCore(str, f, fmt, ap);
  va_end(ap);
  return r;
}

int ScanV(const ZOR_UTF16* str, const ZOR_UTF16* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = u16Vsscanf(str, fmt, ap);
  va_end(ap);
  return r;
}

std::string RestOf(FILE* f) {
  std::string rest;
  int c;
  for (int k = 0; k < 64 && (c = getc(f)) != EOF; ++k) rest += static_cast<char>(c);
  return rest;
}

TEST(U16Scanf, WidthAboveIntMaxCountsWhatWasAssignedInEveryEntryPoint) {
  constexpr int U = -7777;  // not written
  struct Case {
    const char* input;
    const char16_t* fmt;
    int rc;
    int overflow;  // errno EOVERFLOW expected
    int v[3];
    const char* rest;  // what a stream still holds
  };
  const Case cases[] = {
      {"12 34", u"%d %2147483648d", 1, 1, {12, U, U}, "34"},
      {"12 34", u"%2147483648d %d", 0, 1, {U, U, U}, "12 34"},
      {"12 34", u"%*d %2147483648d", 0, 1, {U, U, U}, "34"},
      {"12 34", u"%d %*2147483648d", 1, 1, {12, U, U}, "34"},
      {"12 34", u"%d%n %2147483648d", 1, 1, {12, 2, U}, "34"},
      {"12 34", u"%d %d%99999999999999999999n", 2, 1, {12, 34, U}, ""},
      {"12 34 56", u"%d %*d %d %3000000000d", 2, 1, {12, 56, U}, ""},
      {"x12", u"x%2147483648d", 0, 1, {U, U, U}, "12"},
      {"", u"%2147483648d", 0, 1, {U, U, U}, ""},
      // The largest width is a width, and a scan that ends on its input
      // still gives -1 when nothing matched.
      {"12 34", u"%d %2147483647d", 2, 0, {12, 34, U}, ""},
      {"", u"%d %2147483648d", -1, 0, {U, U, U}, ""},
  };
  const ScanEntry entries[] = {ScanEntry::kCoreString, ScanEntry::kVsscanf, ScanEntry::kSscanf,
                               ScanEntry::kCoreStream, ScanEntry::kFscanf,  ScanEntry::kScanf};
  int savedIn = dup(0);
  ASSERT_GE(savedIn, 0);
  for (ScanEntry e : entries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("entry ") + std::to_string(static_cast<int>(e)) + " input '" + c.input +
                   "' format " + N(c.fmt));
      std::u16string in = W(c.input);
      const ZOR_UTF16* str = reinterpret_cast<const ZOR_UTF16*>(in.c_str());
      const ZOR_UTF16* fmt = reinterpret_cast<const ZOR_UTF16*>(c.fmt);
      bool stream = e == ScanEntry::kCoreStream || e == ScanEntry::kFscanf || e == ScanEntry::kScanf;
      FILE* f = nullptr;
      if (stream) {
        f = tmpfile();
        ASSERT_NE(nullptr, f);
        fputs(c.input, f);
        fflush(f);
        rewind(f);
        if (e == ScanEntry::kScanf) {
          ASSERT_EQ(0, dup2(fileno(f), 0));
          ASSERT_EQ(0, fseek(stdin, 0, SEEK_SET));
          clearerr(stdin);
        }
      }
      int v[3] = {U, U, U};
      errno = 0;
      int rc = 0;
      switch (e) {
        case ScanEntry::kCoreString: rc = ScanCore(str, nullptr, fmt, &v[0], &v[1], &v[2]); break;
        case ScanEntry::kVsscanf: rc = ScanV(str, fmt, &v[0], &v[1], &v[2]); break;
        case ScanEntry::kSscanf: rc = u16Sscanf(str, fmt, &v[0], &v[1], &v[2]); break;
        case ScanEntry::kCoreStream: rc = ScanCore(nullptr, f, fmt, &v[0], &v[1], &v[2]); break;
        case ScanEntry::kFscanf: rc = u16Fscanf(f, fmt, &v[0], &v[1], &v[2]); break;
        case ScanEntry::kScanf: rc = u16Scanf(fmt, &v[0], &v[1], &v[2]); break;
      }
      int err = errno;
      EXPECT_EQ(c.rc, rc);
      if (c.overflow) EXPECT_EQ(EOVERFLOW, err);
      else EXPECT_NE(EOVERFLOW, err);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(c.v[k], v[k]) << "target " << k;
      if (stream) {
        EXPECT_EQ(c.rest, RestOf(e == ScanEntry::kScanf ? stdin : f));
        fclose(f);
      }
    }
  }
  ASSERT_EQ(0, dup2(savedIn, 0));
  close(savedIn);
  clearerr(stdin);
}

// The C library's own scanf, taken from libc itself: the sanitizers' scanf
// interceptor takes a width for the size of the target and would refuse a
// %2147483647s that stored three bytes.
struct CScanf {
  int (*vs)(const char*, const char*, va_list) = nullptr;
  int (*vf)(FILE*, const char*, va_list) = nullptr;
  CScanf() {
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!libc) return;
    vs = reinterpret_cast<int (*)(const char*, const char*, va_list)>(dlsym(libc, "__isoc99_vsscanf"));
    vf = reinterpret_cast<int (*)(FILE*, const char*, va_list)>(dlsym(libc, "__isoc99_vfscanf"));
  }
  int operator()(const char* str, FILE* f, const char* fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    int r = f ? vf(f, fmt, ap) : vs(str, fmt, ap);
    va_end(ap);
    return r;
  }
};

FILE* StreamOf(const std::string& text) {
  FILE* f = tmpfile();
  if (!f) return nullptr;
  fputs(text.c_str(), f);
  fflush(f);
  rewind(f);
  return f;
}

// What one scan left behind: its result, the prefix's int, the directive's
// target (text targets narrowed unit by unit), the trailing %n, errno and
// what a stream still holds.
struct ScanResult {
  int rc = 0;
  int first = 0;
  std::string target;
  int n = 0;
  bool overflow = false;
  std::string rest;
  std::string Text() const {
    char b[64];
    snprintf(b, sizeof b, "rc %d first %d n %d%s target ", rc, first, n, overflow ? " EOVERFLOW" : "");
    std::string t = b;
    for (unsigned char c : target) {
      snprintf(b, sizeof b, "%02x", c);
      t += b;
    }
    return t + " rest '" + rest + "'";
  }
  bool operator==(const ScanResult& o) const {
    return rc == o.rc && first == o.first && target == o.target && n == o.n && overflow == o.overflow &&
           rest == o.rest;
  }
};

constexpr int kUnset = -7777;
constexpr unsigned char kFill = 0xA5;

// A width of 0 is no width, for every conversion, with and without '*', as
// the C library reads it: %0d reads the whole number, %0c one unit, %0s and
// %0[ a whole field. Beside it widths 1 and INT_MAX are read as widths, and a
// width above INT_MAX ends the call before its directive reads (errno
// EOVERFLOW, the count assigned before it). No entry point returns -1 while
// input remains. Every row is checked against glibc's sscanf and fscanf on
// the same narrow format and input, run here; for the width above INT_MAX
// (which glibc takes as no width) against glibc on the format cut before the
// directive.
TEST(U16Scanf, WidthZeroIsNoWidthForEveryConversionInEveryEntryPoint) {
  const CScanf cscanf;
  ASSERT_NE(nullptr, cscanf.vs);
  ASSERT_NE(nullptr, cscanf.vf);
  // Conversion (with length or scan set), text target, floating.
  struct Conv {
    const char* letters;
    bool text;
    bool floating;
  };
  const Conv convs[] = {
      {"d", false, false},  {"i", false, false},  {"o", false, false},   {"u", false, false},
      {"x", false, false},  {"X", false, false},  {"p", false, false},   {"hhd", false, false},
      {"ld", false, false}, {"a", false, true},   {"A", false, true},    {"e", false, true},
      {"E", false, true},   {"f", false, true},   {"F", false, true},    {"g", false, true},
      {"G", false, true},   {"lf", false, true},  {"Lf", false, true},   {"s", true, false},
      {"c", true, false},   {"[0-9a-z]", true, false}, {"[^ ]", true, false}, {"n", false, false},
  };
  const char* widths[] = {"0", "00", "1", "2147483647", "2147483648"};
  // Text after the prefix: numbers, words, leading blanks, nothing, blanks
  // only, a floating number, the null pointer's text, infinity, hexadecimal.
  const char* inputs[] = {"12 34", "abc def", "  12", "", "   ", "-5.5e1x", "(nil)", "inf", "0x1f"};
  // No prefix, or an assigned conversion and a literal before the directive.
  struct Prefix {
    const char* fmt;
    const char* input;
  };
  const Prefix prefixes[] = {{"", ""}, {"%d,", "5,"}};
  const ScanEntry entries[] = {ScanEntry::kCoreString, ScanEntry::kVsscanf, ScanEntry::kSscanf,
                               ScanEntry::kCoreStream, ScanEntry::kFscanf,  ScanEntry::kScanf};
  int savedIn = dup(0);
  ASSERT_GE(savedIn, 0);
  std::vector<std::string> faults;
  size_t rows = 0;
  for (const Prefix& pre : prefixes) {
    for (const Conv& conv : convs) {
      for (const char* width : widths) {
        for (bool star : {false, true}) {
          for (const char* tail : inputs) {
            // This engine reads no hexadecimal floating text.
            if (conv.floating && strcmp(tail, "0x1f") == 0) continue;
            const std::string input = std::string(pre.input) + tail;
            const std::string dir = std::string("%") + (star ? "*" : "") + width + conv.letters;
            const std::string fmt = std::string(pre.fmt) + dir + "%n";
            const bool tooWide = strcmp(width, "2147483648") == 0;
            const bool assigns = !star;
            ++rows;

            // The expectation from glibc, from a string and from a stream.
            ScanResult want[2];
            for (int s = 0; s < 2; ++s) {
              int first = kUnset, n = kUnset, probe = kUnset;
              unsigned char target[64];
              memset(target, kFill, sizeof target);
              FILE* f = s ? StreamOf(input) : nullptr;
              ASSERT_TRUE(s == 0 || f);
              ScanResult& w = want[s];
              if (tooWide) {
                // The scan ends at the directive: what the prefix gives.
                std::string cut = std::string(pre.fmt) + "%n";
                w.rc = *pre.fmt ? cscanf(input.c_str(), f, cut.c_str(), &first, &probe)
                                : cscanf(input.c_str(), f, cut.c_str(), &probe);
                w.overflow = probe != kUnset;
              } else {
                void* args[3];
                int k = 0;
                if (*pre.fmt) args[k++] = &first;
                if (assigns) args[k++] = target;
                args[k++] = &n;
                while (k < 3) args[k++] = &probe;
                w.rc = cscanf(input.c_str(), f, fmt.c_str(), args[0], args[1], args[2]);
              }
              w.first = first;
              w.n = n;
              w.target.assign(reinterpret_cast<char*>(target), 32);
              if (f) {
                w.rest = RestOf(f);
                fclose(f);
              }
            }

            std::u16string win = W(input), wfmt = W(fmt);
            const ZOR_UTF16* str = reinterpret_cast<const ZOR_UTF16*>(win.c_str());
            const ZOR_UTF16* ufmt = reinterpret_cast<const ZOR_UTF16*>(wfmt.c_str());
            for (ScanEntry e : entries) {
              bool stream = e == ScanEntry::kCoreStream || e == ScanEntry::kFscanf || e == ScanEntry::kScanf;
              FILE* f = nullptr;
              if (stream) {
                f = StreamOf(input);
                ASSERT_NE(nullptr, f);
                if (e == ScanEntry::kScanf) {
                  ASSERT_EQ(0, dup2(fileno(f), 0));
                  ASSERT_EQ(0, fseek(stdin, 0, SEEK_SET));
                  clearerr(stdin);
                }
              }
              int first = kUnset, n = kUnset, probe = kUnset;
              union {
                unsigned char b[128];
                char16_t u[64];
              } target;
              memset(target.b, kFill, sizeof target.b);
              void* args[3];
              int k = 0;
              if (*pre.fmt) args[k++] = &first;
              if (assigns) args[k++] = &target;
              args[k++] = &n;
              while (k < 3) args[k++] = &probe;
              errno = 0;
              int rc = 0;
              switch (e) {
                case ScanEntry::kCoreString: rc = ScanCore(str, nullptr, ufmt, args[0], args[1], args[2]); break;
                case ScanEntry::kVsscanf: rc = ScanV(str, ufmt, args[0], args[1], args[2]); break;
                case ScanEntry::kSscanf: rc = u16Sscanf(str, ufmt, args[0], args[1], args[2]); break;
                case ScanEntry::kCoreStream: rc = ScanCore(nullptr, f, ufmt, args[0], args[1], args[2]); break;
                case ScanEntry::kFscanf: rc = u16Fscanf(f, ufmt, args[0], args[1], args[2]); break;
                case ScanEntry::kScanf: rc = u16Scanf(ufmt, args[0], args[1], args[2]); break;
              }
              ScanResult got;
              got.overflow = errno == EOVERFLOW;
              got.rc = rc;
              got.first = first;
              got.n = n;
              if (conv.text) {
                for (int j = 0; j < 32; ++j) {
                  char16_t u = target.u[j];
                  got.target += static_cast<char>(u == 0xA5A5 ? kFill : u < 0x100 ? u : '?');
                }
              } else {
                got.target.assign(reinterpret_cast<char*>(target.b), 32);
              }
              if (stream) {
                got.rest = RestOf(e == ScanEntry::kScanf ? stdin : f);
                fclose(f);
              }
              const ScanResult& w = want[stream ? 1 : 0];
              if (!(got == w) || probe != kUnset) {
                faults.push_back("entry " + std::to_string(static_cast<int>(e)) + " input '" + input +
                                 "' format " + fmt + ": want " + w.Text() + ", got " + got.Text());
              }
            }
          }
        }
      }
    }
  }
  ASSERT_EQ(0, dup2(savedIn, 0));
  close(savedIn);
  clearerr(stdin);
  EXPECT_GT(rows, 3000u);
  std::string shown;
  for (size_t i = 0; i < faults.size() && i < 40; ++i) shown += faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " differences, the first:\n" << shown;
}

TEST(U16Printf, BoundedBufferCutsAndTerminates) {
  char16_t buf[8];
  for (auto& u : buf) u = 0xFFFF;
  EXPECT_EQ(4, u16Snprintf(buf, 4, u"%5d", 1));
  EXPECT_EQ(u"   ", std::u16string(buf));
  EXPECT_EQ(-1, u16Snprintf(buf, 4, u"%6d", 1));
  EXPECT_EQ(4, u16Snprintf(buf, 4, u"abcdefgh"));
  EXPECT_EQ(u"abc", std::u16string(buf));
  EXPECT_EQ(0, u16Snprintf(buf, 0, u"abc"));
  // %c of the zero unit is stored but not counted: the next text covers it.
  EXPECT_EQ(2, u16Snprintf(buf, 8, u"a%cb", 0));
  EXPECT_EQ(u"ab", std::u16string(buf));
}

TEST(U16Printf, ArgumentChecks) {
  size_t size = 10;
  char16_t buf[10];
  errno = 0;
  EXPECT_EQ(-1, u16PrintfCore(nullptr, nullptr, &size, u"x", nullptr));
  EXPECT_EQ(EBADF, errno);
  errno = 0;
  EXPECT_EQ(-1, u16Snprintf(buf, 10, nullptr));
  EXPECT_EQ(EINVAL, errno);
  TraceCapture tc(4);
  EXPECT_EQ(-1, u16Snprintf(buf, 10, u"ab%yc"));
  EXPECT_TRUE(tc.Saw("Error in format string at or near 'y'"));
  EXPECT_EQ(u"ab", std::u16string(buf)) << "text before the error stays terminated";
}

TEST(U16Wrappers, ResultsAndTermination) {
  char16_t buf[6];
  // size 0: nothing written.
  buf[0] = 0x1234;
  EXPECT_EQ(0, snprintfU16(buf, 0, u"abc"));
  EXPECT_EQ(-1, snprintf_sU16(buf, 0, u"abc"));
  EXPECT_EQ(0x1234, buf[0]);

  EXPECT_EQ(3, snprintfU16(buf, 6, u"%d", 123));
  EXPECT_EQ(3, snprintf_sU16(buf, 6, u"%d", 123));
  EXPECT_EQ(u"123", std::u16string(buf));

  // Cut: snprintfU16 passes the engine result on; both end the text within size.
  for (auto& u : buf) u = 0xFFFF;
  EXPECT_EQ(6, snprintfU16(buf, 6, u"abcdefghij"));
  EXPECT_EQ(u"abcde", std::u16string(buf));
  for (auto& u : buf) u = 0xFFFF;
  EXPECT_EQ(-1, snprintf_sU16(buf, 6, u"abcdefghij"));
  EXPECT_EQ(0, buf[5]);

  // Failing engine: negative result passed on, last unit zeroed.
  u16_trace_level = 0;
  for (auto& u : buf) u = 0xFFFF;
  EXPECT_EQ(-1, snprintfU16(buf, 6, u"ab%y"));
  EXPECT_EQ(0, buf[5]);
  for (auto& u : buf) u = 0xFFFF;
  EXPECT_EQ(-1, snprintf_sU16(buf, 6, u"%10d", 5));
  bool terminated = false;
  for (auto u : buf) terminated = terminated || u == 0;
  EXPECT_TRUE(terminated) << "the engine ends what it wrote";
  u16_trace_level = 4;

  // A failure the engine wrote nothing for: snprintf_sU16 writes nothing
  // either, snprintfU16 zeroes the last unit.
  for (auto& u : buf) u = 0xFFFF;
  errno = 0;
  EXPECT_EQ(-1, snprintf_sU16(buf, 6, nullptr));
  EXPECT_EQ(EINVAL, errno);
  for (auto u : buf) EXPECT_EQ(0xFFFF, u);
  EXPECT_EQ(-1, snprintfU16(buf, 6, nullptr));
  EXPECT_EQ(0, buf[5]);
}

TEST(U16Wrappers, NullBufferIsRefusedWithoutWriting) {
  errno = 0;
  EXPECT_EQ(-1, snprintfU16(nullptr, 10, u"abc"));
  EXPECT_EQ(EBADF, errno);
  errno = 0;
  EXPECT_EQ(-1, snprintfU16(nullptr, 10, u"%d", 5));
  EXPECT_EQ(EBADF, errno);
  errno = 0;
  EXPECT_EQ(-1, snprintf_sU16(nullptr, 10, u"abc"));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(0, snprintfU16(nullptr, 0, u"abc"));
}

TEST(U16Printf, StreamOutputIsUtf8) {
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(9, u16Fprintf(f, u"%s|%-3c|%d", u"\u00E9\u20AC", 0x4E2D, -5));
  rewind(f);
  char got[64] = {0};
  size_t n = fread(got, 1, sizeof got, f);
  EXPECT_EQ(std::string("\xC3\xA9\xE2\x82\xAC|\xE4\xB8\xAD  |-5"), std::string(got, n));
  fclose(f);
}

TEST(U16Scanf, ConversionsOfTheLibrary) {
  int i = 0, x = 0;
  EXPECT_EQ(2, u16Sscanf(u"0x1A 0x1A", u"%i %x", &i, &x));
  EXPECT_EQ(26, i);
  EXPECT_EQ(26, x);
  float f = 0;
  errno = 0;
  EXPECT_EQ(1, u16Sscanf(u"inf", u"%f", &f));
  EXPECT_TRUE(isinf(f));
  EXPECT_EQ(ERANGE, errno);
  void* p = &i;
  EXPECT_EQ(1, u16Sscanf(u"(NiL)", u"%p", &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(1, u16Sscanf(u"7f", u"%p", &p));
  EXPECT_EQ(reinterpret_cast<void*>(0x7f), p);
  char16_t word[16], set[16];
  EXPECT_EQ(2, u16Sscanf(u"\u00E9t\u00E9 \u4E2D\u4E2Dx", u"%s %[\u4E00-\u4E2D]", word, set));
  EXPECT_EQ(u"\u00E9t\u00E9", std::u16string(word));
  EXPECT_EQ(u"\u4E2D\u4E2D", std::u16string(set));
  EXPECT_EQ(-1, u16Sscanf(u"   ", u"%d", &i));
  EXPECT_EQ(0, u16Sscanf(u"x", u"%d", &i));
  u16_trace_level = 0;
  EXPECT_EQ(-1, u16Sscanf(u"1", u"%y", &i));
  u16_trace_level = 4;
}

TEST(U16Scanf, LengthModifiersStoreTheirWidth) {
  // j, z and t store 64 bits, hh a byte and h a short; nothing beyond.
  union {
    unsigned char b[16];
    int64_t v;
  } u;
  struct {
    const char16_t* fmt;
    size_t width;
  } cases[] = {{u"%jd", 8}, {u"%zd", 8}, {u"%td", 8}, {u"%ld", 8}, {u"%lld", 8},
               {u"%d", 4},  {u"%hd", 2}, {u"%hhd", 1}, {u"%jn", 8}, {u"%tn", 8}};
  for (const auto& c : cases) {
    memset(u.b, 0xA5, sizeof u.b);
    u16Sscanf(u"-1", c.fmt, u.b);
    bool isN = std::u16string(c.fmt).back() == u'n';
    for (size_t k = 0; k < 16; ++k) {
      unsigned char want = k < c.width ? (isN ? 0 : 0xFF) : 0xA5;
      EXPECT_EQ(want, u.b[k]) << N(std::u16string(c.fmt)) << " byte " << k;
    }
  }
}

TEST(U16Scanf, StreamKeepsTheCharacterThatEndedTheScan) {
  // The scan stops on a character of two, three or four bytes: all of its
  // bytes stay in the stream for the next reader.
  const char* inputs[] = {"12\xC3\xA9rest", "12\xE2\x82\xACrest", "12\xF0\x9F\x98\x80rest", "12\xC3(rest"};
  const char* tails[] = {"\xC3\xA9rest", "\xE2\x82\xACrest", "\xF0\x9F\x98\x80rest", "\xC3(rest"};
  for (int k = 0; k < 4; ++k) {
    FILE* f = tmpfile();
    fputs(inputs[k], f);
    rewind(f);
    int v = 0;
    u16_trace_level = 0;
    EXPECT_EQ(1, u16Fscanf(f, u"%d", &v));
    EXPECT_EQ(0, u16Fscanf(f, u"x"));
    u16_trace_level = 4;
    EXPECT_EQ(12, v);
    std::string rest;
    int c;
    while ((c = getc(f)) != EOF) rest += static_cast<char>(c);
    EXPECT_EQ(tails[k], rest) << k;
    fclose(f);
  }
  errno = 0;
  EXPECT_EQ(-1, u16Fscanf(nullptr, u"%d"));
  EXPECT_EQ(EBADF, errno);
}

TEST(U16Version, CheckAndGet) {
  TraceCapture tc(1);
  EXPECT_EQ(0, u16CheckVersion(u16_version, 0));
  EXPECT_TRUE(g_trace.empty());
  EXPECT_EQ(0, u16CheckVersion("@(#) duvevor16.0001.0007", 0));
  EXPECT_EQ(4, u16CheckVersion("@(#) duvevor16.0001.0026", 0));
  EXPECT_TRUE(tc.Saw("duvevor16[..]: Wrong version."));
  EXPECT_TRUE(tc.Saw("duvevor16[..] version: @(#) duvevor16.0001.0025"));
  EXPECT_EQ(4, u16CheckVersion("@(#) duvevor16.0002.0001", 0));
  EXPECT_EQ(4, u16CheckVersion("@(#) other", 0));
  g_trace.clear();
  EXPECT_EQ(0, u16CheckVersion(u16_version, 1));
  EXPECT_EQ(1u, g_trace.size());
  char16_t buf[64];
  u16GetVersion(buf, 64);
  EXPECT_EQ(0, N(std::u16string(buf)).rfind("1.0025  ", 0));
  u16GetVersion(buf, 4);
  EXPECT_EQ(u"1.0", std::u16string(buf));
}

}  // namespace
