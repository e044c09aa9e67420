// Conversion by base units and the neutral calls (16-bit units big endian
// in the caller's buffers), each as a table of pairs, options and inputs.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "rscpc.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"

namespace {

class RscpNeutral : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_EQ(rscpi_init(-1), 0); }
};

std::string B(const char* s, size_t n) { return std::string(s, n); }
#define BYTES(lit) B(lit, sizeof(lit) - 1)

std::string hex(const std::string& s)
{
  std::string h;
  char t[4];
  for (unsigned char c : s) {
    snprintf(t, sizeof t, "%02X", c);
    h += t;
  }
  return h;
}

typedef int (*Call)(rscpCObj_t*, char**, char*, char**, char*);

struct Result {
  int rc;
  std::string out;
  size_t consumed;
  size_t skipped;  // output bytes skipped before the first unit
};

Result run(Call call, const char* from, const char* to, int miss, int broken, const std::string& input,
           size_t outOffset = 0, size_t outRoom = 64)
{
  rscpCObj_t obj;
  EXPECT_EQ(rscpCInit(&obj, from, to, miss, broken, rscpfill_never), 0);
  alignas(8) char outBuf[128];
  alignas(8) char inBuf[128];
  memset(outBuf, 0x5A, sizeof outBuf);
  memcpy(inBuf, input.data(), input.size());
  char* o = outBuf + outOffset;
  char* i = inBuf;
  int rc = call(&obj, &o, outBuf + outOffset + outRoom, &i, inBuf + input.size());
  Result r{rc, {}, (size_t)(i - inBuf), 0};
  char* start = outBuf + outOffset;
  while (start < o && *start == 0x5A && r.skipped == 0 && call == rscpCConvertNeutralA && outOffset % 2)
    ++start, ++r.skipped;
  r.out.assign(start, (size_t)(o - start));
  return r;
}

TEST_F(RscpNeutral, ByUnits)
{
  struct {
    const char *from, *to;
    int miss, broken;
    std::string in;
    int rc;
    std::string out;
  } cases[] = {
      // Each byte of a UTF-8 character alone is broken: one '#' per unit.
      {"4110", "1100", rscpmiss_stop, rscpbroken_stop_finally, BYTES("a\xC3\xA9" "b"), 0, "a##b"},
      // A control code without a target under miss stop becomes '#'.
      {"1100", "4110", rscpmiss_stop, rscpbroken_stop_finally, BYTES("a\x01" "b"), 0, "a#b"},
      {"1100", "4103", rscpmiss_substitute, rscpbroken_like_miss, BYTES("A\xE9"), 0, BYTES("A\0\xE9\0")},
      {"4102", "1100", rscpmiss_stop, rscpbroken_stop_finally, BYTES("\0A\x20\xAC"), 0, "A#"},
      {"4103", "1100", rscpmiss_stop, rscpbroken_stop_finally, BYTES("A\0b"), RSCPEUNIQ, "A"},
      {"4103", "1100", rscpmiss_stop, rscpbroken_stop_finally, BYTES("A"), RSCPEUNIQ, ""},
  };
  for (const auto& c : cases) {
    Result r = run(rscpCConvertByUnits, c.from, c.to, c.miss, c.broken, c.in);
    EXPECT_EQ(r.rc, c.rc) << c.from << "->" << c.to << " " << hex(c.in);
    EXPECT_EQ(hex(r.out), hex(c.out)) << c.from << "->" << c.to << " " << hex(c.in);
  }
}

TEST_F(RscpNeutral, NeutralUnitsAreBigEndian)
{
  struct {
    Call call;
    const char *from, *to;
    std::string in;
    size_t outOffset;
    int rc;
    std::string out;
  } cases[] = {
      {rscpCConvertNeutral, "1100", "4103", BYTES("A\xE9"), 0, 0, BYTES("\0A\0\xE9")},
      {rscpCConvertNeutral, "4103", "1100", BYTES("\0A\0\xE9"), 0, 0, BYTES("A\xE9")},
      {rscpCConvertNeutral, "4103", "4110", BYTES("\xD8\x3D\xDE\x00"), 0, 0, BYTES("\xF0\x9F\x98\x80")},
      {rscpCConvertNeutral, "4102", "4103", BYTES("\0A\xD8\x3D\xDE\x00"), 0, 0, BYTES("\0A\xD8\x3D\xDE\x00")},
      {rscpCConvertNeutral, "1100", "4102", BYTES("Ab"), 1, 0, BYTES("\0A\0b")},  // odd output address
      {rscpCConvertNeutral, "4103", "1100", BYTES("\0A\0"), 0, RSCPEINVAL, ""},
      {rscpCConvertNeutral, "4105", "4110", BYTES("\0\0\0A"), 0, RSCPENOCONV, ""},
      {rscpCConvertNeutral, "1100", "4103", "", 0, 0, ""},
      // The A variant moves an odd 2-byte output to an even address and
      // fills with blanks up to the input's unit count.
      {rscpCConvertNeutralA, "1100", "4103", BYTES("A"), 1, 0, BYTES("\0A")},
      {rscpCConvertNeutralA, "4110", "4103", BYTES("\xC3\xA9"), 0, 0, BYTES("\0\xE9\0 ")},
      {rscpCConvertNeutralA, "4110", "1100", BYTES("\xC3\xA9x"), 0, 0, BYTES("\xE9x ")},
  };
  for (const auto& c : cases) {
    Result r = run(c.call, c.from, c.to, rscpmiss_substitute, rscpbroken_like_miss, c.in, c.outOffset);
    EXPECT_EQ(r.rc, c.rc) << c.from << "->" << c.to << " " << hex(c.in);
    EXPECT_EQ(hex(r.out), hex(c.out)) << c.from << "->" << c.to << " " << hex(c.in);
    if (c.call == rscpCConvertNeutralA && c.outOffset % 2) {
      EXPECT_EQ(r.skipped, 1u);
    }
  }
  // The same start for input and output is refused.
  rscpCObj_t obj;
  rscpCInit(&obj, "1100", "4103", 1, 1, 0);
  char buf[8] = "AB";
  char *o = buf, *i = buf;
  EXPECT_EQ(rscpCConvertNeutral(&obj, &o, buf + 8, &i, buf + 2), RSCPEINVAL);
  EXPECT_EQ(o, buf);
}

}  // namespace

namespace {

struct Taken {
  int allocKind = -1, fill = -1, freeKind = -1;
  std::string tag;
} g_taken;

void* recordAlloc(int kind, int, const char* tag, size_t size, int fill, int)
{
  g_taken.allocKind = kind;
  g_taken.fill = fill;
  g_taken.tag.assign(tag, 8);
  return malloc(size);
}

int recordFree(int kind, void* mem, int, int)
{
  g_taken.freeKind = kind;
  free(mem);
  return 0;
}

}  // namespace

/* Work buffers beyond the call's own area come from the allocation hook as
 * scratch memory of kind 2, uninitialised (fill 222), and go back as kind 2. */
TEST_F(RscpNeutral, WorkBuffersAreScratchMemory)
{
  rscph_SetAlloc(recordAlloc);
  rscph_SetFree(recordFree);
  rscpCObj_t obj;
  ASSERT_EQ(rscpCInit(&obj, "4103", "1100", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never), 0);
  std::string in;
  for (int i = 0; i < 1500; ++i)
    in.append("\0a", 2);
  std::string out(1500, '\0');
  char* ip = in.data();
  char* op = out.data();
  int rc = rscpCConvertNeutral(&obj, &op, op + out.size(), &ip, in.data() + in.size());
  rscph_SetAlloc(nullptr); /* the defaults again */
  rscph_SetFree(nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, std::string(1500, 'a'));
  EXPECT_EQ(g_taken.allocKind, 2);
  EXPECT_EQ(g_taken.fill, 222);
  EXPECT_EQ(g_taken.tag, "RSCPCCC ");
  EXPECT_EQ(g_taken.freeKind, 2);
}
