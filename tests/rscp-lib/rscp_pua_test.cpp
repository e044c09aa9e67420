// Own characters, plane-16 stand-ins and the iterators with which generated
// characters are enumerated.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "rscpint.h"
#include "rscppua.h"

namespace {

class RscpPua : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_EQ(rscpi_init(-1), 0); }
};

std::string hex(const unsigned char* b, int n)
{
  std::string s;
  char t[4];
  for (int i = 0; i < n; ++i) {
    snprintf(t, sizeof t, "%02X", b[i]);
    s += t;
  }
  return s;
}

TEST_F(RscpPua, OwnCharacterNumbersAndSequences)
{
  // The numbers fall into two blocks: 62 first characters times 36 digits or capitals in second
  // place give offsets 0 to 2231, then 62 times 26 small letters give 2232 to 3843. Number 0 means
  // the pair is no valid code.
  struct {
    char c1, c2;
    int number;
  } cases[] = {{'0', '0', 0x110100}, {'z', 'Z', 0x110100 + 2231}, {'0', 'a', 0x110100 + 2232},
               {'z', 'z', 0x110100 + 3843}, {'-', '0', 0}, {'0', '_', 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(rscpOwnChNumber(c.c1, c.c2), c.number) << c.c1 << c.c2;
    if (c.number == 0)
      continue;
    const rscpOwnChSeqRec* r = rscpOwnChSeqOfNumber(c.number);
    // The introducer F8FD is followed by each code character as a 16-bit unit, high byte first.
    const unsigned char want[6] = {0xF8, 0xFD, 0, (unsigned char)c.c1, 0, (unsigned char)c.c2};
    EXPECT_EQ(r->length, 6);
    EXPECT_EQ(hex(r->bytes, 6), hex(want, 6));
  }
  // A number outside the own-character range yields the sequence of code "00", not a null pointer.
  EXPECT_EQ(hex(rscpOwnChSeqOfNumber(0x41)->bytes, 6), "F8FD00300030");
  EXPECT_STREQ(rscpOwnChCodeToHex("zz"), "111003");
}

TEST_F(RscpPua, CodeCounterVisitsEveryCodeOnceThenStops)
{
  rscpOwnChCode k = rscpOwnChCodeStart(0);
  std::vector<bool> seen(RSCP_OWNCH_COUNT);
  int32_t number;
  char two[2];
  int n = 0;
  while (rscpOwnChCodeNext(&k, &number, two)) {
    // Both bounds are fatal assertions because the number indexes the vector right after them.
    ASSERT_GE(number, RSCP_OWNCH_BASE);
    ASSERT_LT(number, RSCP_OWNCH_BASE + RSCP_OWNCH_COUNT);
    EXPECT_FALSE(seen[number - RSCP_OWNCH_BASE]);
    seen[number - RSCP_OWNCH_BASE] = true;
    // Every number maps back to the code it was handed out with.
    const rscpOwnChSeqRec* r = rscpOwnChSeqOfNumber(number);
    ASSERT_EQ(r->bytes[3], (unsigned char)two[0]);
    ASSERT_EQ(r->bytes[5], (unsigned char)two[1]);
    ++n;
  }
  EXPECT_EQ(n, RSCP_OWNCH_COUNT);
  EXPECT_EQ(k.count, RSCP_OWNCH_COUNT);
  EXPECT_EQ(rscpOwnChCodeNext(&k, &number, two), 0);
  rscpOwnChCode u = rscpOwnChU8CodeStart(0);
  unsigned char lead[3];
  char c1, c2;
  ASSERT_EQ(rscpOwnChU8CodeNext(&u, &number, lead, &c1, &c2), 1);
  // EFA3BD is U+F8FD in UTF-8, the same introducer that the 16-bit sequences carry as F8FD.
  EXPECT_EQ(hex(lead, 3), "EFA3BD");
}

TEST_F(RscpPua, SequenceGeneratorForms)
{
  struct {
    int form;
    const char *intro, *trailer;
    const char* first;
  } cases[] = {{40, "1B 4B", "", "1B4B3030"},
               {41, "1B2C", "", "1B2CF0F0"},
               {42, "F8FD", "", "F8FD00300030"},
               {43, "", "FD F8", "30003000FDF8"},
               {40, "1B2", "C0D", "1B30302C0D"}};  // an odd intro digit pairs into the trailer
  // In the last case 1B goes out, the spare digit 2 waits while 30 30 is written, then pairs with
  // C to give 2C, and 0D follows.
  for (const auto& c : cases) {
    rscpOwnChSeq g;
    rscpOwnChSeqInit(&g, 0, c.form, c.intro, (int)strlen(c.intro), c.trailer, (int)strlen(c.trailer));
    unsigned char buf[32];
    int len = 0;
    int32_t number;
    ASSERT_EQ(rscpOwnChSeqNext(&g, &number, buf, sizeof buf, &len), 1);
    EXPECT_EQ(hex(buf, len), c.first) << c.form;
    EXPECT_EQ(number, RSCP_OWNCH_BASE);
    // A short buffer gives the length and writes nothing.
    EXPECT_EQ(rscpOwnChSeqNext(&g, &number, buf, len - 1, &len), 0);
  }
}

TEST_F(RscpPua, PlaneSixteenStandIns)
{
  const unsigned char* b = rscpOwnCtlBytes("/x");
  ASSERT_NE(b, nullptr);
  // U+10FF02 less 0x10000 is 0xFFF02, which splits into the surrogates DBFF and DF02; 002F is the
  // slash.
  EXPECT_EQ(hex(b, 6), "DBFFDF02002F");
  EXPECT_STREQ(rscpOwnCtlCode(" "), "10FF03");
  EXPECT_STREQ(rscpOwnCtlCode("P"), "10FF1A");
  EXPECT_STREQ(rscpOwnCtlCode("W"), "10FF10");
  EXPECT_EQ(rscpOwnCtlCode("E"), nullptr);
  EXPECT_STREQ(rscpPuaList3(), "10FF0211000000F8FF");
}

TEST_F(RscpPua, CodePointIteratorsSkipWhatTheySay)
{
  rscpCodePointIter it;
  rscpUcs2IterInit(&it);
  std::vector<int32_t> bmp;
  int32_t cp;
  while (rscpBmpIterNext(&it, &cp))
    bmp.push_back(cp);
  auto after = [&](int32_t v) {
    for (size_t i = 0; i + 1 < bmp.size(); ++i)
      if (bmp[i] == v)
        return bmp[i + 1];
    return -1;
  };
  EXPECT_EQ(bmp.front(), 0x20);
  EXPECT_EQ(bmp.back(), 0xFFFD);
  EXPECT_EQ(after(0x7E), 0xA0);
  EXPECT_EQ(after(0xD7FF), 0xE000);
  EXPECT_EQ(after(0xFDCF), 0xFDF0);
  // The four terms are the runs 20-7E, A0-D7FF, E000-FDCF and FDF0-FFFD, 63389 code points
  // together.
  EXPECT_EQ(bmp.size(), 0x5F + (0xD800 - 0xA0) + (0xFDD0 - 0xE000) + (0xFFFE - 0xFDF0));

  rscpUcs2IterFirst(&it);
  size_t ucs2 = 0;
  while (rscpUcs2IterNext(&it, &cp))
    ++ucs2;
  // This walk leaves out only 7F-9F and what lies above FFFD, so it counts 2080 more: 2048
  // surrogates and the 32 values FDD0-FDEF.
  EXPECT_EQ(ucs2, 0x5Fu + (0xFFFE - 0xA0));

  unsigned char four[4];
  EXPECT_EQ(rscpSupplIterFirst(&it), 0x10000);
  ASSERT_TRUE(rscpSupplIterNext(&it, &cp, four));
  EXPECT_EQ(hex(four, 4), "D800DC00");
  // The field holds the code point handed out next, so setting it jumps to the last one without
  // walking the planes.
  it.cp = 0x10FFFF;
  ASSERT_TRUE(rscpSupplIterNext(&it, &cp, four));
  EXPECT_EQ(hex(four, 4), "DBFFDFFF");
  EXPECT_FALSE(rscpSupplIterNext(&it, &cp, four));

  rscpUnicodeIterInit(&it);
  size_t all = 0;
  int32_t last = 0;
  while (rscpUnicodeIterNext(&it, &cp))
    ++all, last = cp;
  // Planes 1 to 16 are counted in full, including values such as 1FFFE.
  EXPECT_EQ(all, bmp.size() + 0x100000);
  EXPECT_EQ(last, 0x10FFFF);
}

TEST_F(RscpPua, Utf8FormIteratorsCoverTheirRanges)
{
  struct {
    rscpU8FormIter (*start)();
    int (*next)(rscpU8FormIter*, int32_t*, unsigned char*);
    int length;
    const char *first, *last;
    size_t count;
  } forms[] = {{rscpU8Form1Start, rscpU8Form1Next, 1, "20", "7E", 0x5F},
               {rscpU8Form2Start, rscpU8Form2Next, 2, "C2A0", "DFBF", 0x800 - 0xA0},
               {rscpU8Form3Start, rscpU8Form3Next, 3, "E0A080", "EFBFBD", 0xFFFE - 0x800 - 0x800 - 0x20},
               {rscpU8Form4Init, rscpU8Form4Next, 4, "F0908080", "F48FBFBF", 0x100000}};
  for (const auto& f : forms) {
    rscpU8FormIter it = f.start();
    int32_t cp;
    unsigned char b[4];
    std::string first, last, prev;
    size_t n = 0;
    while (f.next(&it, &cp, b)) {
      last = hex(b, f.length);
      if (n++ == 0)
        first = last;
      // ED9FBF is U+D7FF, so the next form must be U+E000, past the surrogates. The count below
      // also catches a walk that never reaches this point.
      if (prev == "ED9FBF") {
        EXPECT_EQ(last, "EE8080");
      }
      if (prev == "EFB78F") {
        EXPECT_EQ(last, "EFB7B0");
      }
      prev = last;
    }
    EXPECT_EQ(first, f.first);
    EXPECT_EQ(last, f.last);
    EXPECT_EQ(n, f.count);
  }
}

TEST_F(RscpPua, ByteRangeIteratorCarriesFromTheLastByte)
{
  // Limits apply to each byte position: after 8141 the second byte returns to 40 and the first
  // rises to 82, so 8142 never appears.
  const unsigned char start[2] = {0x81, 0x40}, min[2] = {0x81, 0x40}, max[2] = {0x82, 0x41};
  rscpByteRangeIter it;
  rscpByteRangeIterInit(&it, 0, 3, 2, start, min, max);
  std::vector<std::string> got;
  long number;
  unsigned char b[4];
  while (rscpByteRangeIterNext(&it, &number, b)) {
    EXPECT_EQ(number, (long)got.size());
    got.push_back(hex(b, 2));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"8140", "8141", "8240", "8241"}));
}

}  // namespace
