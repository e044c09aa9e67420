// Single-character output: substitutes and their count, a substitute
// without target, dropped and missing characters by their options, and the
// range-segment arithmetic both ways.
#include <gtest/gtest.h>

#include <limits.h>

#include <string.h>

#include <string>
#include <vector>

#include "rscpc.h"
#include "rscppua.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscpjp.h"

namespace {

// Checks the calls that write one character at a time through a conversion object, and the
// arithmetic between numbers and byte sequences. Each table case sets up its own object with
// rscpCInit, hands the writer a moving output pointer and an end pointer, and compares the bytes
// between the buffer's start and the moved pointer. A write refused for lack of room has to leave
// that pointer where it was. The range segments and the byte-range iterator work without a
// conversion object.
class RscpPutChar : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_EQ(rscpi_init(-1), 0); }
};

std::string lastText()
{
  // One zeroed byte beyond the 79 passed as the limit keeps the text terminated even when it fills
  // the whole length.
  char t[80] = {0};
  rscpe__last_text(t, 79);
  return t;
}

// Neither U+4E00 nor the substitute U+20AC has a target here, so seeking a substitute for the
// substitute would go on without end. The call must fail, write nothing and count nothing; with
// '?' the same character succeeds and counts once.
TEST_F(RscpPutChar, SubstituteWithoutTargetFailsInsteadOfRecursing)
{
  rscpCObj_t o;
  rscpCInit(&o, "4110", "1100", rscpmiss_substitute, rscpbroken_like_miss, 0);
  ASSERT_EQ(rscpCSetSubstU4(&o, 0x20AC), 0);  // not in Latin-1 either
  char buf[8];
  char* out = buf;
  EXPECT_EQ(rscpCPutU4(&o, &out, buf + 8, 0x4E00), RSCPENOCONV);
  EXPECT_EQ(lastText(), "character not possible");
  EXPECT_EQ(out, buf);
  EXPECT_EQ(rscpCGetNoofSubst(&o), 0u);
  rscpCSetSubstU4(&o, '?');
  EXPECT_EQ(rscpCPutU4(&o, &out, buf + 8, 0x4E00), 0);
  EXPECT_EQ(std::string(buf, (size_t)(out - buf)), "?");
  EXPECT_EQ(rscpCGetNoofSubst(&o), 1u);
}

TEST_F(RscpPutChar, DroppedAndMissingByTheirOptions)
{
  // The return code is 0 for each option. Options 0, 2 and 7 write nothing and are told apart by
  // status alone: 1, 0 and 2.
  struct {
    int drop;
    int rc, status;
    std::string out;
  } drops[] = {{0, 0, 1, ""}, {1, 0, 0, "#"}, {2, 0, 0, ""}, {3, 0, 0, " "}, {7, 0, 2, ""}};
  for (const auto& d : drops) {
    rscpCObj_t o;
    rscpCInit(&o, "4110", "1100", rscpmiss_substitute, rscpbroken_like_miss, 0);
    rscpCSetDrop(&o, d.drop);
    char buf[4];
    char* out = buf;
    int status = -1;
    EXPECT_EQ(rscpCPutDropped(&o, &out, buf + 4, &status), d.rc) << d.drop;
    EXPECT_EQ(status, d.status) << d.drop;
    EXPECT_EQ(std::string(buf, (size_t)(out - buf)), d.out) << d.drop;
  }
  // Code 2 means no room and 3 means stopped by the miss option. A copy is whole or absent: with
  // room for 2 of the 3 bytes nothing is written.
  struct {
    int miss;
    size_t room;
    int rc;
    std::string out;
  } misses[] = {{rscpmiss_substitute, 4, 0, "#"}, {rscpmiss_substitute, 0, 2, ""}, {rscpmiss_copy, 4, 0, "\xE4\xB8\x80"},
                {rscpmiss_copy, 2, 2, ""},        {rscpmiss_stop, 4, 3, ""}};
  const char in[] = "\xE4\xB8\x80";
  for (const auto& m : misses) {
    rscpCObj_t o;
    rscpCInit(&o, "4110", "1100", m.miss, rscpbroken_like_miss, 0);
    ASSERT_EQ(rscpCActivate(&o), 0);
    char buf[8];
    char* out = buf;
    int result = 0;
    EXPECT_EQ(rscpCPutMissing(&o, &out, buf + m.room, in + 3, in, &result), m.rc) << m.miss << " " << m.room;
    EXPECT_EQ(std::string(buf, (size_t)(out - buf)), m.out) << m.miss;
  }
}

TEST_F(RscpPutChar, RangeSegmentsBothWays)
{
  // The GB18030 supplementary range (bytes as Python's gb18030 codec gives
  // them), last byte fastest.
  rscpRangeSeg seg{};
  seg.first = 0x10000;
  seg.last = 0x10FFFF;
  seg.count = 4;
  const unsigned char min[4] = {0x90, 0x30, 0x81, 0x30}, max[4] = {0xE3, 0x39, 0xFE, 0x39};
  memcpy(seg.min, min, 4);
  memcpy(seg.max, max, 4);
  // mult[i] is how many numbers one step of byte i spans. The last byte has 10 values and the
  // third 126 (0x81 to 0xFE), hence 10, 1260 and 12600. mult[3] stays 0, as the last byte counts
  // ones.
  seg.mult[2] = 10;
  seg.mult[1] = 126 * 10;
  seg.mult[0] = 10 * 126 * 10;
  seg.base = 0x10000;
  struct {
    uint32_t u;
    const char* bytes;
  } cases[] = {{0x10000, "\x90\x30\x81\x30"}, {0x10001, "\x90\x30\x81\x31"}, {0x1000A, "\x90\x30\x82\x30"},
               {0x1F600, "\x94\x39\xFC\x36"}, {0x10FFFF, "\xE3\x32\x9A\x35"}};
  // 0x1F600 lies 62976 above the base, which is 4 * 12600 + 9 * 1260 + 123 * 10 + 6. Added to the
  // minimum bytes, this gives 94 39 FC 36.
  for (const auto& c : cases) {
    unsigned char b[4];
    int n = 0;
    ASSERT_EQ(rscpRangeNumToBytes(&seg, c.u, b, &n, 4), 0);
    EXPECT_EQ(std::string((char*)b, 4), std::string(c.bytes, 4)) << std::hex << c.u;
    uint32_t back = 0;
    EXPECT_EQ(rscpRangeBytesToNum(&seg, &back, b, 4), 0);
    EXPECT_EQ(back, c.u);
  }
  unsigned char b[4] = {0x90, 0x30, 0x81, 0x3A};  // last byte one above its maximum
  uint32_t u;
  EXPECT_EQ(rscpRangeBytesToNum(&seg, &u, b, 4), 1);
  EXPECT_EQ(rscpRangeBytesToNum(&seg, &u, b, 3), 1);
  int n;
  EXPECT_EQ(rscpRangeNumToBytes(&seg, 0x10000, b, &n, 3), 1);
  EXPECT_EQ(rscpRangeNumToBytes(&seg, 0xFFFF, b, &n, 4), 2);
  EXPECT_EQ(rscpRangeNumToBytes(&seg, 0x110000, b, &n, 4), 3);
  // The bad count gets its own code although the 4 passed would also fail the length check, so the
  // segment is judged before the length.
  seg.count = 5;
  EXPECT_EQ(rscpRangeNumToBytes(&seg, 0x10000, b, &n, 4), 4);
  EXPECT_EQ(rscpRangeBytesToNum(&seg, &u, b, 4), 5);
  // A place value of 0 is a malformed segment, not a division by zero.
  seg.count = 4;
  seg.mult[1] = 0;
  EXPECT_EQ(rscpRangeNumToBytes(&seg, 0x10000, b, &n, 4), 4);
}

// A byte range that ends at the largest number yields it once and ends.
TEST(RscpByteRange, EndsAtTheLargestNumber)
{
  const unsigned char start[1] = {0x80}, min[1] = {0x80}, max[1] = {0xFF};
  rscpByteRangeIter it;
  rscpByteRangeIterInit(&it, LONG_MAX - 1, LONG_MAX, 1, start, min, max);
  long number = 0;
  unsigned char bytes[4];
  std::vector<long> got;
  // A step beyond LONG_MAX would overflow, so the end must be noticed before counting on. The
  // limit of 5 ends the loop even if the iterator does not.
  for (int i = 0; i < 5 && rscpByteRangeIterNext(&it, &number, bytes); ++i)
    got.push_back(number);
  EXPECT_EQ(got, (std::vector<long>{LONG_MAX - 1, LONG_MAX}));
  EXPECT_EQ(rscpByteRangeIterNext(&it, &number, bytes), 0);
}

}  // namespace

namespace {

std::string lastParam()
{
  const char *p1 = nullptr, *p2 = nullptr;
  int l1 = 0, l2 = 0;
  rscpe__last_params(&p1, &l1, &p2, &l2);
  // A negative length marks a NUL-terminated parameter.
  return p1 != nullptr ? std::string(p1, l1 < 0 ? strlen(p1) : (size_t)l1) : "";
}

// The parameter gives the bytes needed for the whole character after "want" and the room offered
// after "must". For 8200 both escape sequences count, so 3 + 2 + 3 = 8.
TEST_F(RscpPutChar, NoRoomNamesTheBytesTheCharacterWants)
{
  struct {
    const char* to;
    uint32_t scalar;
    int room;
    std::string want;
  } cases[] = {
      {"4110", 0x20AC, 1, "want&3&must&1&"},
      {"4110", 0x1F600, 3, "want&4&must&3&"},
      {"1100", 0xE9, 0, "want&1&must&0&"},
      {"8200", 0x4E9C, 3, "want&8&must&3&"},  // ESC $ B, two bytes, ESC ( B
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    rscpCObj_t o;
    rscpCInit(&o, "4110", c.to, rscpmiss_stop, rscpbroken_stop_finally, 0);
    ASSERT_EQ(rscpCActivate(&o), 0);
    char buf[16];
    char* out = buf;
    EXPECT_EQ(rscpCPutU4(&o, &out, buf + c.room, c.scalar), RSCPETOOLONG);
    EXPECT_EQ(out, buf);
    EXPECT_EQ(lastParam(), c.want);
  }
}

TEST_F(RscpPutChar, DesignationWritersShareEscapeAndSuffix)
{
  rscpCObj_t o;
  rscpCInit(&o, "4110", "8200", rscpmiss_stop, rscpbroken_stop_finally, 0);
  ASSERT_EQ(rscpCActivate(&o), 0);
  // The designation that rscpCPutU4 uses for U+4E9C (JIS 0x3021).
  char ref[16];
  char* r = ref;
  ASSERT_EQ(rscpCPutU4(&o, &r, ref + sizeof ref, 0x4E9C), 0);
  ASSERT_EQ(std::string(ref, (size_t)(r - ref)), "\x1b$B0!\x1b(B");  // Python's iso2022_jp
  // The rule number is searched for, not assumed: the first from 58 to 67 that writes the same
  // eight bytes wins. Each try uses a reset copy, so o keeps its state.
  int rule = 0;
  for (int k = 58; k <= 67 && rule == 0; ++k) {
    rscpCObj_t t = o;
    rscpCResetState(&t);
    char b[16];
    char* p = b;
    if (rscpCPut2022Double(&t, b, &p, b + sizeof b, k, 0x3021) == 0 && std::string(b, (size_t)(p - b)) == "\x1b$B0!\x1b(B")
      rule = k;
  }
  ASSERT_NE(rule, 0);
  rscpCResetState(&o);
  char buf[16];
  char* p = buf;
  ASSERT_EQ(rscpCPut2022Double(&o, buf, &p, buf + sizeof buf, rule, 0x3021), 0);
  // The second value goes in before the closing ESC ( B, without a new designation: 3 + 2 + 2 + 3
  // = 10 bytes instead of 16.
  ASSERT_EQ(rscpCPut2022Double(&o, buf, &p, buf + sizeof buf, rule, 0x3021), 0);
  EXPECT_EQ(std::string(buf, (size_t)(p - buf)), "\x1b$B0!0!\x1b(B");  // Python's iso2022_jp of two
  // No room for the value: 32 and nothing changed.
  char* before = p;
  uint32_t state = o.iso2022;
  EXPECT_EQ(rscpCPut2022Double(&o, buf, &p, buf + 9, rule, 0x3021), RSCPETOOLONG);
  EXPECT_EQ(p, before);
  EXPECT_EQ(o.iso2022, state);
  // A single-byte designation: the second value adds one byte.
  for (int k = 73; k <= 82; ++k) {
    rscpCObj_t t = o;
    rscpCResetState(&t);
    char b[32];
    char* q = b;
    // A rule that refuses 'A' is skipped, so the byte count is compared just for rules that accept
    // it.
    if (rscpCPut2022Single(&t, b, &q, b + sizeof b, k, 'A') != 0)
      continue;
    long one = q - b;
    ASSERT_EQ(rscpCPut2022Single(&t, b, &q, b + sizeof b, k, 'B'), 0) << k;
    EXPECT_EQ(q - b, one + 1) << k;
  }
}

TEST_F(RscpPutChar, IconPutAndPrinterOutput)
{
  // Own character of the code "AB": number 0x110100 + 36 * 10 + 11.
  const uint32_t ab = 0x110100 + 36 * 10 + 11;
  // Each form is U+F8FD followed by the two letters: 53 and 54 in 16-bit units, big and little
  // endian, 55 in UTF-8, 56 and 57 in 32-bit units, big and little endian.
  struct {
    int rule;
    std::string bytes;
  } forms[] = {{53, std::string("\xf8\xfd\0A\0B", 6)},
               {54, std::string("\xfd\xf8" "A\0B\0", 6)},
               {55, "\xef\xa3\xbd" "AB"},
               {56, std::string("\0\0\xf8\xfd\0\0\0A\0\0\0B", 12)},
               {57, std::string("\xfd\xf8\0\0A\0\0\0B\0\0\0", 12)}};
  for (const auto& f : forms) {
    char buf[16];
    char* out = buf;
    ASSERT_EQ(rscpIconPut(f.rule, ab, &out, buf + sizeof buf), 0) << f.rule;
    EXPECT_EQ(std::string(buf, (size_t)(out - buf)), f.bytes) << f.rule;
    out = buf;
    EXPECT_EQ(rscpIconPut(f.rule, ab, &out, buf + f.bytes.size() - 1), RSCPETOOLONG);
    EXPECT_EQ(out, buf);
  }
  char buf[16];
  char* out = buf;
  EXPECT_EQ(rscpIconPut(55, 0x4E9C, &out, buf + sizeof buf), RSCPENOCONV);
  EXPECT_EQ(rscpIconPut(12, ab, &out, buf + sizeof buf), RSCPENOCONV);

  // Shift-JIS printer output takes the leading run of whole pairs only.
  struct {
    // The L1 call accepts fewer pairs: it stops at E0 40 and 88 FD, which the plain call takes. A
    // lead byte without its second byte stays in the input.
    std::string in;
    bool l1;
    int taken;
  } runs[] = {{"\x88\x9f\x88\x9f" "A", false, 4}, {"A\x88\x9f", false, 0}, {"\x88", false, 0},
              {"\x88\x9f\x88", false, 2},        {"\xe0\x40\x88\x9f", false, 4}, {"\xe0\x40", true, 0},
              {"\x88\x9f\x88\xfd", true, 2},     {"\x88\x9f\x88\xfd", false, 4}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.in);
    unsigned char o[64];
    // Both lengths work in two directions: il goes in as the input size and comes back as the
    // bytes taken, ol turns from room into bytes written.
    int ol = sizeof o, il = (int)r.in.size();
    const unsigned char* in = (const unsigned char*)r.in.data();
    int rc = r.l1 ? rscpSjisPrinterOutL1(o, &ol, in, &il, "8200") : rscpSjisPrinterOut(o, &ol, in, &il, "8200");
    if (r.taken == 0) {
      EXPECT_EQ(il, 0);
      continue;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(il, r.taken);
  }
  unsigned char o[64];
  int ol = sizeof o, il = 5;
  ASSERT_EQ(rscpSjisPrinterOut(o, &ol, (const unsigned char*)"\x88\x9f\x88\x9f" "A", &il, "8200"), 0);
  EXPECT_EQ(std::string((const char*)o, (size_t)ol).find("0!0!"), 3u);
}

}  // namespace
