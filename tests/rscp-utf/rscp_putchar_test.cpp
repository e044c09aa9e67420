// Single-character output: substitutes and their count, a substitute
// without target, dropped and missing characters by their options, and the
// range-segment arithmetic both ways.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "rscpc.h"
#include "rscperr.h"
#include "rscpint.h"

namespace {

class RscpPutChar : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_EQ(rscpi_init(-1), 0); }
};

std::string lastText()
{
  char t[80] = {0};
  rscpe__last_text(t, 79);
  return t;
}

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
  seg.mult[2] = 10;
  seg.mult[1] = 126 * 10;
  seg.mult[0] = 10 * 126 * 10;
  seg.base = 0x10000;
  struct {
    uint32_t u;
    const char* bytes;
  } cases[] = {{0x10000, "\x90\x30\x81\x30"}, {0x10001, "\x90\x30\x81\x31"}, {0x1000A, "\x90\x30\x82\x30"},
               {0x1F600, "\x94\x39\xFC\x36"}, {0x10FFFF, "\xE3\x32\x9A\x35"}};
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
  seg.count = 5;
  EXPECT_EQ(rscpRangeNumToBytes(&seg, 0x10000, b, &n, 4), 4);
  EXPECT_EQ(rscpRangeBytesToNum(&seg, &u, b, 4), 5);
}

}  // namespace
