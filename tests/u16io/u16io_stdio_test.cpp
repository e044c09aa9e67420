// The UTF-16 stream layer: encoders and decoders at their edges, the line,
// word and number readers, write errors, the fgetcU16 error-rate limit and
// whole lines from concurrent writers.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hugetext.h"
#include "u16aux.h"
#include "u16stdio.h"

namespace {

// Zero bytes and broken UTF-8 go in unchanged, since the length comes from bytes.size(). The
// rewind flushes the text and returns to position 0, which a stream needs between writing and
// reading. The caller closes it.
FILE* FileWith(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

std::string Rest(FILE* f) {
  std::string s;
  int c;
  while ((c = getc(f)) != EOF) s += static_cast<char>(c);
  return s;
}

std::string Written(FILE* f) {
  fflush(f);
  rewind(f);
  return Rest(f);
}

std::vector<std::string> g_trace;
int Collect(const char* text, int length) {
  g_trace.emplace_back(text, static_cast<size_t>(length));
  return 0;
}

// The member initialiser saves the level before the constructor body sets it to 0, and the
// destructor puts it back even when an ASSERT leaves the test early.
struct Quiet {
  int old = u16_trace_level;
  Quiet() { u16_trace_level = 0; }
  ~Quiet() { u16_trace_level = old; }
};

TEST(U16Write, UnitsEncodeOneByOne) {
  struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"a", "a"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},  // a pair: two three-byte sequences
      {u"\uFFFF", "\xEF\xBF\xBF"},
  };
  // U+1F600 is stored as the units D83D and DE00, which become ED A0 BD and ED B8 80: six bytes,
  // where standard UTF-8 has four. text.size() counts units and bytes.size() counts bytes, so the
  // two expected results differ for that row (2 and 6).
  for (const auto& c : cases) {
    FILE* f = tmpfile();
    EXPECT_EQ(static_cast<int>(c.bytes.size()), fputsU16(c.text.c_str(), f));
    EXPECT_EQ(c.bytes, Written(f));
    fclose(f);
    f = tmpfile();
    size_t nb = 0;
    EXPECT_EQ(c.text.size(), fwriteU16(c.text.c_str(), 1, c.text.size(), f, &nb));
    EXPECT_EQ(c.bytes.size(), nb);
    for (char16_t u : c.text) EXPECT_EQ(u, fputcU16(u, f));
    EXPECT_EQ(c.bytes + c.bytes, Written(f));
    fclose(f);
  }
}

TEST(U16Write, PutsWritesTheLineAndNewline) {
  FILE* f = tmpfile();
  // Anything already buffered for stdout must leave before descriptor 1 is switched, or it would
  // land in the temporary file.
  fflush(stdout);
  int saved = dup(1);
  ASSERT_GE(dup2(fileno(f), 1), 0);
  int r = putsU16(u"\u00E9t\u00E9");
  // The line has to be flushed while descriptor 1 still refers to f; after the next dup2 it would
  // go to the real output.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(6, r);
  rewind(f);
  EXPECT_EQ("\xC3\xA9t\xC3\xA9\n", Rest(f));
  fclose(f);
}

// More bytes than an int counts: the count is answered as the largest int,
// never as a negative number or as what is left after 2^32 (putsU16 answers
// its count the same way).
TEST(U16Write, ByteCountsAboveAnInt) {
  const size_t units = 715827883;   // three bytes each: 2,147,483,649 bytes
  HugeArray<ZOR_UTF16> text(units, 0x4E00);
  ASSERT_NE(text.data(), nullptr);
  FILE* null = fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  // The total is INT_MAX + 2; cut to an int it would read as -2147483647.
  EXPECT_EQ(INT_MAX, fputsU16(text.data(), null));
  fclose(null);
}

TEST(U16Write, FailingStream) {
  FILE* f = fopen("/dev/full", "w");
  ASSERT_NE(nullptr, f);
  // /dev/full refuses every write with ENOSPC. Without a buffer the refusal shows up in the call
  // itself, not in a later flush.
  setvbuf(f, nullptr, _IONBF, 0);
  size_t nb = 99;
  EXPECT_EQ(0u, fwriteU16(u"abc", 1, 3, f, &nb));
  EXPECT_EQ(0u, nb);
  EXPECT_EQ(-1, fputsU16(u"abc", f));
  EXPECT_EQ(-1, fputcU16(u'\u20AC', f));
  fclose(f);
}

TEST(U16Buffers, Conversions) {
  char b[8];
  memset(b, 'Z', sizeof b);
  EXPECT_EQ(3u, u16StrToUtf8(b, u"a\u00E9", 3));
  EXPECT_EQ(std::string("a\xC3\xA9Z", 4), std::string(b, 4)) << "full: no terminator";
  EXPECT_EQ(1u, u16StrToUtf8(b, u"a\u00E9", 2));
  EXPECT_STREQ("a", b);
  // A null destination only measures: 1 + 2 + 3 bytes, with the size of 0 ignored. With a real
  // buffer a size of 0 gives 0.
  EXPECT_EQ(6u, u16StrToUtf8(nullptr, u"a\u00E9\u20AC", 0));
  EXPECT_EQ(0u, u16StrToUtf8(b, u"abc", 0));

  const char16_t withZero[] = {u'a', 0, u'\u00E9'};
  EXPECT_EQ(4, u16MemToUtf8(b, withZero, 3));
  EXPECT_EQ(std::string("a\0\xC3\xA9", 4), std::string(b, 4));
  EXPECT_EQ(-1, u16MemToUtf8(nullptr, withZero, 3));

  // This form counts the terminator too: 3 bytes of text and 1 more. Two bytes of room is an error
  // here, not a shortened copy as with u16StrToUtf8.
  EXPECT_EQ(4u, u16StrToUtf8_s(nullptr, 0, u"a\u00E9", static_cast<size_t>(-1)));
  errno = 0;
  EXPECT_EQ(0u, u16StrToUtf8_s(b, 2, u"a\u00E9", 2));
  EXPECT_EQ(ERANGE, errno);

  char16_t u[8];
  size_t subst = 9;
  const unsigned char bad[] = "a\xFF" "b";
  EXPECT_EQ(3u, u16Utf8ToStrSubst(u, 8, bad, 3, &subst, u'?'));
  EXPECT_EQ(1u, subst);
  EXPECT_EQ(u"a?b", std::u16string(u, 3));
  errno = 0;
  EXPECT_EQ(0u, u16Utf8ToStrSubst(u, 8, bad, 3, nullptr, u'?'));
  EXPECT_EQ(EILSEQ, errno);

  const unsigned char smile[] = "x\xF0\x9F\x98\x80y";
  EXPECT_EQ(4u, u16Utf8ToStr(u, smile, 8));
  EXPECT_EQ(u"x\U0001F600y", std::u16string(u));
  EXPECT_EQ(2u, u16Utf8ToStr(u, smile, 2)) << "the low surrogate would be unit n";
  EXPECT_EQ(u'\xD83D', u[1]);
  EXPECT_EQ(4u, u16Utf8ToStr(nullptr, smile, 1));
  errno = 0;
  EXPECT_EQ(static_cast<size_t>(-1), u16Utf8ToStr(u, bad, 8));
  EXPECT_EQ(EILSEQ, errno);
}

TEST(U16Read, DecoderEdges) {
  Quiet q;
  struct {
    std::string bytes;
    std::vector<int> chars;  // what u16ReadUtf8Char returns, then the rest
    std::string rest;
  } cases[] = {
      {"\xF0\x9F\x98\x80z", {0x1F600}, "z"},
      {"\xC3\n", {'#'}, ""},             // the newline belongs to the bad sequence
      {"\xC0\xAFx", {'#'}, "x"},        // an overlong form is invalid, consumed whole
      {"\xED\xA0\x80", {0xD800}, ""},    // so do encoded surrogates
      {"\xF4\x90\x80\x80x", {'#'}, "x"}, // above U+10FFFF
      {"\x80x", {'#'}, "x"},             // continuation in lead position
      {"\xF8x", {'#'}, "x"},
      {"\xE2\x82", {'#'}, ""},           // cut by end of file
  };
  // Each row gives the value per call and the bytes that must remain, so it fixes both the result
  // and how far the reader moved. '#' marks an invalid sequence; the encoded surrogate ED A0 80
  // comes back as its own value, 0xD800.
  for (const auto& c : cases) {
    FILE* f = FileWith(c.bytes);
    for (int want : c.chars) {
      unsigned char bad[5] = {0};
      int err = 0;
      EXPECT_EQ(want, u16ReadUtf8Char(f, bad, &err));
      if (want == '#') {
        EXPECT_EQ(84, err);
        EXPECT_GE(bad[0], 1);
        EXPECT_EQ(static_cast<unsigned char>(c.bytes[0]), bad[1]);
      }
    }
    EXPECT_EQ(c.rest, Rest(f));
    fclose(f);
  }
}

TEST(U16Read, OverlongFormsAreInvalidForEveryReader) {
  Quiet q;
  // The three readers agree: an overlong form is invalid, the shortest
  // form of the same value is read.
  const struct {
    std::string bytes;
    size_t substituted;  // u16Utf8ToStrSubst: one per byte, from the lead on
    int unit;            // what the shortest form gives (0: invalid)
  } cases[] = {
      {"\xC0\xAF", 2, 0},         {"\xC1\xBF", 2, 0},          {"\xE0\x80\xAF", 3, 0},
      {"\xE0\x9F\xBF", 3, 0},     {"\xF0\x8F\xBF\xBF", 4, 0}, {"\xF0\x80\x80\xAF", 4, 0},
      {"\xC2\x80", 0, 0x80},      {"\xE0\xA0\x80", 0, 0x800},  {"\xF0\x90\x80\x80", 0, 0xFFFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(c.bytes.c_str());
    char16_t u[8] = {};
    errno = 0;
    size_t n = u16Utf8ToStr(u, b, 8);
    size_t subst = 99;
    char16_t v[8] = {};
    size_t m = u16Utf8ToStrSubst(v, 8, b, c.bytes.size(), &subst, '?');
    FILE* f = FileWith(c.bytes);
    int got = fgetcU16(f);
    int next = fgetcU16(f);
    fclose(f);
    if (c.unit == 0) {
      EXPECT_EQ(static_cast<size_t>(-1), n);
      EXPECT_EQ(EILSEQ, errno);
      // The buffer reader substitutes per byte, the stream reader per sequence: E0 80 AF gives
      // three '?' in v, but a single '#' from fgetcU16 and then -1.
      EXPECT_EQ(c.substituted, subst);
      EXPECT_EQ(c.substituted, m);
      EXPECT_EQ('#', got);
      EXPECT_EQ(-1, next) << "the whole sequence is consumed";
    } else {
      // F0 90 80 80 is U+10000, the one row that needs a surrogate pair. The buffers receive both
      // units; fgetcU16 returns one unit and answers 0xFFFD.
      EXPECT_EQ(c.unit == 0xFFFD ? 2u : 1u, n);
      EXPECT_EQ(0u, subst);
      EXPECT_EQ(n, m);
      EXPECT_EQ(c.unit, got);
      EXPECT_EQ(-1, next);
    }
  }
}

TEST(U16Read, LinesCharactersAndItems) {
  Quiet q;
  FILE* f = FileWith("\xF0\x9F\x98\x80" "ab\ncd");
  char16_t buf[16];
  ASSERT_NE(nullptr, fgetsU16(buf, 16, f));
  EXPECT_EQ(u"\U0001F600ab\n", std::u16string(buf));
  ASSERT_NE(nullptr, fgetsU16(buf, 16, f));
  EXPECT_EQ(u"cd", std::u16string(buf));
  EXPECT_EQ(nullptr, fgetsU16(buf, 16, f));
  fclose(f);

  // A pair is never split between calls.
  f = FileWith("a\xF0\x9F\x98\x80");
  // Size 3 leaves two units beside the terminator. After the a only one is free, so the pair waits
  // for the next call, which it fills exactly.
  ASSERT_NE(nullptr, fgetsU16(buf, 3, f));
  EXPECT_EQ(u"a", std::u16string(buf));
  ASSERT_NE(nullptr, fgetsU16(buf, 3, f));
  EXPECT_EQ(u"\U0001F600", std::u16string(buf));
  fclose(f);

  f = FileWith("\xF0\x9F\x98\x80\xC3(");
  EXPECT_EQ(0xFFFD, fgetcU16(f));
  EXPECT_EQ('#', fgetcU16(f));
  EXPECT_EQ(-1, fgetcU16(f));
  fclose(f);

  f = FileWith("abcd\xC3\xA9");
  // Six bytes decode to five units: two full items and one unit over. The odd unit is still stored
  // in buf[4] though the return value leaves it out.
  EXPECT_EQ(2u, freadU16(buf, 2, 3, f)) << "complete items of two units";
  EXPECT_EQ(u"abcd\u00E9", std::u16string(buf, 5));
  fclose(f);
}

TEST(U16Read, StdinLines) {
  FILE* f = FileWith("first line\nsecond\n\xC3\xA9\n");
  char path[64];
  // Opening the descriptor's /proc path gives stdin its own position at the start of the temporary
  // file. FileWith has already flushed the text, so it is there to read.
  snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(f));
  ASSERT_NE(nullptr, freopen(path, "r", stdin));
  char16_t buf[6];
  // Six units hold five and the terminator, so the ten characters of the first line take two
  // calls, and the third finds only the newline, which is dropped.
  ASSERT_NE(nullptr, getsU16(buf, 6));
  EXPECT_EQ(u"first", std::u16string(buf));
  ASSERT_NE(nullptr, getsU16(buf, 6));
  EXPECT_EQ(u" line", std::u16string(buf));
  ASSERT_NE(nullptr, getsU16(buf, 6));
  EXPECT_EQ(u"", std::u16string(buf)) << "the rest of the line was its newline";
  char r[8];
  ASSERT_NE(nullptr, getsR(r, sizeof r));
  EXPECT_STREQ("second", r);
  ASSERT_NE(nullptr, getsU16(buf, 6));
  EXPECT_EQ(u"\u00E9", std::u16string(buf));
  EXPECT_EQ(nullptr, getsU16(buf, 6));
  EXPECT_EQ(0, buf[0]);
  EXPECT_EQ(nullptr, getsU16(buf, 0));
  fclose(f);
}

TEST(U16Read, InvalidInputIsReportedWhileTraceIsOn) {
  U16_TRACE_FUNC oldFunc = u16_trace_func;
  int oldLevel = u16_trace_level;
  u16_trace_func = Collect;
  char16_t buf[16];
  for (int level : {0, 1}) {
    u16_trace_level = level;
    g_trace.clear();
    FILE* f = FileWith("ab\xC3(\n");
    ASSERT_NE(nullptr, fgetsU16(buf, 16, f));
    EXPECT_EQ(u"ab#\n", std::u16string(buf));
    std::string all;
    for (const auto& t : g_trace) all += t + "\n";
    char want[64];
    snprintf(want, sizeof want, "Invalid UTF-8 encountered by fgetsU16 (fileno 0x%x)", static_cast<unsigned>(fileno(f)));
    if (level == 0) {
      EXPECT_TRUE(g_trace.empty());
    } else {
      EXPECT_NE(std::string::npos, all.find(want)) << all;
      EXPECT_NE(std::string::npos, all.find("u16_get")) << all;
      EXPECT_NE(std::string::npos, all.find("Characters previously read:")) << all;
      EXPECT_NE(std::string::npos, all.find(" c3 28")) << all;
    }
    fclose(f);
  }
  u16_trace_func = oldFunc;
  u16_trace_level = oldLevel;
}

TEST(U16Read, SubstitutingLineAndWordReaders) {
  char16_t buf[32];
  FILE* f = FileWith("ok\xC3(z\nnext\n");
  // -2 says that something was substituted and takes the place of the length; the line is still
  // delivered. Only C3 is replaced here and the ( is kept, whereas fgetsU16 swallows both.
  EXPECT_EQ(-2, fgetsSubstU16(buf, 32, f, u'?'));
  EXPECT_EQ(u"ok?(z\n", std::u16string(buf));
  EXPECT_EQ(5, fgetsSubstU16(buf, 32, f, u'?'));
  EXPECT_EQ(u"next\n", std::u16string(buf));
  EXPECT_EQ(-1, fgetsSubstU16(buf, 32, f, u'?'));
  fclose(f);

  f = FileWith("  \xE3\x80\x80" "alpha\xC3 beta\xE2\x82\tgamma");
  EXPECT_EQ(-2, fgetWordU16(buf, 32, f, u'?'));
  EXPECT_EQ(u"alpha?", std::u16string(buf)) << "the blank of the bad sequence ends the word";
  EXPECT_EQ(-2, fgetWordU16(buf, 32, f, u'?'));
  EXPECT_EQ(u"beta??", std::u16string(buf));
  EXPECT_EQ(5, fgetWordU16(buf, 32, f, u'?'));
  EXPECT_EQ(u"gamma", std::u16string(buf));
  EXPECT_EQ(-1, fgetWordU16(buf, 32, f, u'?'));
  fclose(f);

  char b[8];
  f = FileWith("  one two\nthree");
  EXPECT_EQ(3, fgetWordR(b, 8, f));
  EXPECT_STREQ("one", b);
  EXPECT_EQ(3, fgetWordR(b, 8, f));
  EXPECT_EQ(5, fgetWordR(b, 8, f));
  EXPECT_EQ(-1, fgetWordR(b, 8, f));
  rewind(f);
  EXPECT_EQ(7, fgetsCountR(b, 8, f));
  EXPECT_EQ(3, fgetsCountR(b, 8, f));
  EXPECT_STREQ("o\n", b + 1);
  fclose(f);
}

// Rows state the return code, the stored value and the unread rest. Code 0 is a number, 1 a number
// clamped to the int range, -2 a character that cannot start one, which is stored as the value and
// left in the stream, and -1 the end of input.
TEST(U16Read, NumberReaders) {
  struct Case {
    std::string text;
    int rc;
    long value;
    std::string rest;
  };
  const std::string longZeros(70, '0');
  const Case cases[] = {
      {"  42 x", 0, 42, " x"},
      {"+7z", 0, 7, "z"},
      {"-13\xC3\xA9", 0, -13, "\xC3\xA9"},  // a two-byte character stays whole
      {"99999999999", 1, INT_MAX, ""},
      {"-99999999999", 1, INT_MIN, ""},
      {"x", -2, 'x', "x"},
      {"", -1, 0, ""},
      {"   ", -1, 0, ""},
      {longZeros + "123;", 0, 123, ";"},  // more digits than the first buffer holds
  };
  for (const auto& c : cases) {
    for (int form = 0; form < 2; ++form) {
      FILE* f = FileWith(c.text);
      int v = 0;
      int rc = form ? fgetIntU16(&v, f) : fgetIntR(&v, f);
      EXPECT_EQ(c.rc, rc) << c.text << " form " << form;
      if (c.rc != -1) {
        EXPECT_EQ(c.value, v) << c.text;
      }
      if (c.rc == 1) {
        EXPECT_EQ(ERANGE, errno);
      }
      EXPECT_EQ(c.rest, Rest(f)) << c.text;
      fclose(f);
    }
  }
  // The first number is too large for an int but fits a 64-bit long, the second overflows and is
  // clamped, and the third is exactly LONG_MAX. The last two store the same value, so only the
  // return code tells them apart.
  FILE* f = FileWith("99999999999 99999999999999999999 " + longZeros + "9223372036854775807");
  long l = 0;
  EXPECT_EQ(0, fgetLongR(&l, f));
  EXPECT_EQ(99999999999L, l);
  EXPECT_EQ(1, fgetLongU16(&l, f));
  EXPECT_EQ(LONG_MAX, l);
  EXPECT_EQ(0, fgetLongU16(&l, f));
  EXPECT_EQ(LONG_MAX, l);
  fclose(f);
}

TEST(U16Read, ErrorRateLimit) {
  U16_TRACE_FUNC oldFunc = u16_trace_func;
  int oldLevel = u16_trace_level;
  u16_trace_func = Collect;
  u16_trace_level = 1;
  u16SetFgetcErrorLimits(100, 1);
  no_fgetcU_errors = 0;
  g_trace.clear();
  FILE* f = FileWith(std::string(150, '\xFF'));
  auto count = [](const char* what) {
    int n = 0;
    for (const auto& t : g_trace) n += t.find(what) != std::string::npos;
    return n;
  };
  for (int i = 0; i < 150; ++i) EXPECT_EQ('#', fgetcU16(f));
  // With a limit of 100, the 150 bad bytes give 99 reports and one closing notice; the remaining
  // 50 are still read as '#' but write nothing.
  EXPECT_EQ(99, count("Invalid UTF-8 encountered by fgetcU16 (fileno 0x"));
  EXPECT_EQ(1, count("Too many invalid UTF-8 in fgetcU16, no more error message will be written for 1 seconds"));
  EXPECT_EQ(0, count("fgetcU16 error counter reset"));
  // After the interval the next error resets the counter and is not reported.
  for (int i = 0; i < 400 && time(nullptr) <= last_fgetcU_error + 1; ++i) usleep(10000);
  fclose(f);
  // Two bad bytes: the first only resets the counter to 0, the second is reported again and brings
  // it to 1.
  f = FileWith("\xFF\xFF");
  g_trace.clear();
  EXPECT_EQ('#', fgetcU16(f));
  EXPECT_EQ(1, count("fgetcU16 error counter reset"));
  EXPECT_EQ(0, no_fgetcU_errors);
  EXPECT_EQ('#', fgetcU16(f));
  EXPECT_EQ(1, count("Invalid UTF-8 encountered by fgetcU16"));
  fclose(f);
  // Without the trace nothing is counted.
  u16_trace_level = 0;
  f = FileWith("\xFF");
  fgetcU16(f);
  EXPECT_EQ(1, no_fgetcU_errors);
  fclose(f);
  u16SetFgetcErrorLimits(100, 3600);
  no_fgetcU_errors = 0;
  u16_trace_func = oldFunc;
  u16_trace_level = oldLevel;
}

// Past its limit the error count rests one above it however many errors
// follow: it never runs over into numbers that write messages again.
TEST(U16Read, ErrorCountRestsAboveTheLimit) {
  U16_TRACE_FUNC oldFunc = u16_trace_func;
  int oldLevel = u16_trace_level;
  u16_trace_func = Collect;
  u16_trace_level = 1;
  u16SetFgetcErrorLimits(100, 3600);
  // Both starts lie past the limit of 100. From INT_MAX - 1, counting four more errors would
  // overflow an int.
  for (int start : {INT_MAX - 1, 101}) {
    no_fgetcU_errors = start;
    // A last error of just now keeps the 3600-second interval running, so no reset clears the
    // count during the loop.
    last_fgetcU_error = time(nullptr);
    g_trace.clear();
    FILE* f = FileWith(std::string(4, '\xFF'));
    for (int i = 0; i < 4; ++i) EXPECT_EQ('#', fgetcU16(f));
    fclose(f);
    // The streamed g_trace.front() is evaluated only if the check fails, when the vector holds at
    // least one entry.
    EXPECT_TRUE(g_trace.empty()) << start << ": " << g_trace.front();
    EXPECT_GT(no_fgetcU_errors, 100) << start;
  }
  // The interval is kept as an int: a longer one is the longest an int
  // holds, never a negative or a short one.
  for (long interval : {2147483648L, 4294967356L, LONG_MAX}) {
    // Cut to 32 bits, 2147483648 would turn negative and 4294967356 (2^32 + 60) would become 60
    // seconds.
    u16SetFgetcErrorLimits(-1, interval);
    EXPECT_EQ(INT_MAX, fgetcU_errors_interval) << interval;
  }
  u16SetFgetcErrorLimits(100, 3600);
  no_fgetcU_errors = 0;
  u16_trace_func = oldFunc;
  u16_trace_level = oldLevel;
}

TEST(U16Write, ConcurrentLinesNeverInterleave) {
  FILE* f = tmpfile();
  const std::u16string a = u"\u00E9\u00E9\u00E9 thread one writes this whole line \u20AC\n";
  const std::u16string b = u"\u4E2D\u4E2D thread two has its own, longer line of text \U0001F600\n";
  auto writer = [f](const std::u16string& line, int mode) {
    for (int i = 0; i < 3000; ++i) {
      if (mode) fwriteU16(line.c_str(), 1, line.size(), f, nullptr);
      else fputsU16(line.c_str(), f);
    }
  };
  // The threads use different functions on one FILE, so fputsU16 and fwriteU16 must exclude each
  // other for a whole call, not just their own kind.
  std::thread t1(writer, a, 0), t2(writer, b, 1);
  t1.join();
  t2.join();
  rewind(f);
  // 128 units exceed both lines, so each fgetsU16 call returns one full line, and a mixed one
  // counts as other.
  char16_t buf[128];
  int na = 0, nb = 0, other = 0;
  while (fgetsU16(buf, 128, f)) {
    std::u16string line(buf);
    if (line == a) ++na;
    else if (line == b) ++nb;
    else ++other;
  }
  EXPECT_EQ(3000, na);
  EXPECT_EQ(3000, nb);
  EXPECT_EQ(0, other);
  fclose(f);
}

}  // namespace
