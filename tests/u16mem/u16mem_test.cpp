// Copies between text kinds, range copies, widening 7-bit copies, the
// non-overlapping checked copies and the national-language hooks.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "nlsmchk.h"
#include "zormemchk.h"

namespace {

TEST(ZorMem, CheckedCopiesWithoutOverlap) {
  char a[16] = "abcdefghij", b[16] = {};
  EXPECT_EQ(memcpyR(b, a, 10, __FILE__, __LINE__), b);
  EXPECT_STREQ(b, "abcdefghij");
  EXPECT_EQ(memcpyU(b + 10, a, 3, __FILE__, __LINE__), b + 10);
  EXPECT_STREQ(b, "abcdefghijabc");
  // Adjacent ranges do not overlap; n 0 never does, whatever the pointers.
  EXPECT_EQ(MEMCPY_R(a + 5, a, 5), a + 5);
  EXPECT_STREQ(a, "abcdeabcde");
  EXPECT_EQ(memcpyR(a, a, 0, "x", 1), a);
  EXPECT_EQ(memcpyR(nullptr, nullptr, 0, "x", 1), nullptr);
  EXPECT_EQ(MEMCPY_U(a + 1, a, 0), a + 1);
}

// moved is the smaller of room and have. The result is 32 when the output fills before the input
// is used up (room 5, have 8 moves 5) and 0 otherwise, an exact fit of 8 and 8 included.
struct RangeRow {
  size_t room, have;
  int result;
  size_t moved;
};

TEST(ZorMem, RangeCopies) {
  const RangeRow rows[] = {{5, 8, 32, 5}, {8, 8, 0, 8}, {10, 8, 0, 8}, {0, 3, 32, 0}, {0, 0, 0, 0}};
  for (int kind = 0; kind < 2; ++kind) {
    for (const RangeRow& r : rows) {
      char out[16];
      memset(out, '.', sizeof out);
      const char* in = "ABCDEFGH";
      char* d = out;
      const char* s = in;
      int rc = kind ? convRtoURange(&d, out + r.room, &s, in + r.have)
                    : convUtoRRange(&d, out + r.room, &s, in + r.have);
      EXPECT_EQ(rc, r.result) << r.room << " " << r.have;
      EXPECT_EQ(d - out, static_cast<long>(r.moved));
      EXPECT_EQ(s - in, static_cast<long>(r.moved));
      EXPECT_EQ(std::string(out, r.moved), std::string(in, r.moved));
      // The byte after the last one moved must still be the filler, which would expose a write one
      // too far.
      EXPECT_EQ(out[r.moved], '.');
    }
  }
}

// An end before its cursor is an empty range: nothing is read or written
// and the cursors stay (a full output returns 32, an empty input 0).
TEST(ZorMem, RangeEndsBeforeTheirCursors) {
  for (int kind = 0; kind < 2; ++kind) {
    char out[8];
    memset(out, '.', sizeof out);
    const char in[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    char* d = out + 4;
    const char* s = in;
    // The end lies four bytes before the cursor. Taken as an unsigned difference that would be a
    // huge room instead of none.
    int rc = kind ? convRtoURange(&d, out, &s, in + 8) : convUtoRRange(&d, out, &s, in + 8);
    EXPECT_EQ(rc, 32);
    EXPECT_EQ(d, out + 4);
    EXPECT_EQ(s, in);
    EXPECT_EQ(std::string(out, 8), "........");
    d = out;
    s = in + 6;
    rc = kind ? convRtoURange(&d, out + 8, &s, in) : convUtoRRange(&d, out + 8, &s, in);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(d, out);
    EXPECT_EQ(s, in + 6);
    EXPECT_EQ(std::string(out, 8), "........");
  }
}

TEST(ZorMem, KindCopiesAndWidening) {
  char a[8] = "abcdefg", b[8] = "xxxxxxx";
  memcpyUtoR(b, a, 3);
  EXPECT_STREQ(b, "abcxxxx");
  // Exactly two bytes are written and no terminator, so the xx behind them survives.
  memcpyRtoU(b + 3, "ZZ", 2);
  EXPECT_STREQ(b, "abcZZxx");
  memcpyUtoR(a, a, 7);  // the same pointer: nothing
  EXPECT_STREQ(a, "abcdefg");

  ZOR_UTF16 w[8];
  for (auto& u : w) u = 0x7777;
  // The byte E9 must widen to 0x00E9; sign extension would give 0xFFE9. The filler unit in w[4]
  // shows that nothing follows the terminator.
  strcpyA7toU16(w, "a\xE9z");
  EXPECT_EQ(std::u16string(w, w + 5), (std::u16string{u'a', 0xE9, u'z', 0, 0x7777}));
  for (auto& u : w) u = 0x7777;
  // The count of 4 rules, so the zero inside the literal is copied and the x after it as well.
  memcpyA7toU16(w, "hi\0x", 4);
  EXPECT_EQ(std::u16string(w, w + 5), (std::u16string{u'h', u'i', 0, u'x', 0x7777}));
  memcpyA7toU16(w, "QQ", 0);
  memcpyA7toU16(w, "QQ", -3);
  EXPECT_EQ(w[0], u'h');
}

TEST(ZorMem, MblenAndHooks) {
  setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(mblenR("\xC3\xA9", 2), 2);
  // One byte of a two-byte character is incomplete and gives -1.
  EXPECT_EQ(mblenR("\xC3\xA9", 1), -1);
  EXPECT_EQ(mblenR("a", 1), 1);
  EXPECT_EQ(mblenR("", 1), 0);
  // The locale is process-wide, so it is set back to C for whatever runs next.
  setlocale(LC_ALL, "C");
  EXPECT_EQ(std::string(nlsmchkIdent()).rfind("@(#)", 0), 0u);
  EXPECT_EQ(nlsmchkInit(), 0);
  EXPECT_EQ(nlsmchkCheck(), 0);
  nlsmchkExit();
}

}  // namespace
