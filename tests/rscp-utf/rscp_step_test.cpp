// Table-driven character step and the direct-output rewrite of input
// tables: every byte of several single-byte pages against glibc iconv, the
// policies for characters without target, room and cut input, rule cells,
// and a rewritten table that converts exactly as the tables it came from.
#include <gtest/gtest.h>

#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <string>

#include "rscpc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscptab.h"

namespace {

// Runs rscpCTableStep, which converts one character by walking input table cells, and
// rscpCComposeT1, which rewrites such cells so that they hold the output byte itself. The helper
// step() wraps a single call and returns status, bytes used and bytes written, so that results can
// be compared with iconv, with fixed expectations, or between an original and a rewritten table.
// Across the tests status 0 means done, 1 no room, 2 input cut short and 4 no target under miss
// stop.
class RscpStep : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_EQ(rscpi_init(-1), 0); }
};

struct Pair {
  const char *from, *to, *fromName, *toName;
};
// The names must denote the same pages as the numbers, since iconv's answer is the reference.
// UTF-16LE is named with its byte order because plain UTF-16 would make iconv put a byte order
// mark first.
const Pair kPairs[] = {
    {"1100", "1160", "ISO-8859-1", "CP1252"}, {"1160", "1401", "CP1252", "ISO-8859-2"},
    {"1504", "1510", "CP1251", "KOI8-R"},     {"1164", "1401", "ISO-8859-15", "ISO-8859-2"},
    {"1100", "4110", "ISO-8859-1", "UTF-8"},  {"1510", "4103", "KOI8-R", "UTF-16LE"},
    {"1700", "1704", "ISO-8859-7", "CP1253"}, {"1904", "1100", "CP1257", "ISO-8859-1"},
};

// glibc's answer for one byte; false when it has no target.
bool iconvByte(const Pair& p, unsigned char b, std::string& out)
{
  iconv_t cd = iconv_open(p.toName, p.fromName);
  EXPECT_NE(cd, (iconv_t)-1) << p.fromName << "->" << p.toName;
  char in[1] = {(char)b}, buf[16];
  char *ip = in, *op = buf;
  size_t il = 1, ol = sizeof buf;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  out.assign(buf, (size_t)(op - buf));
  return r != (size_t)-1 && il == 0;
}

rscpCObj_t active(const char* from, const char* to, int miss)
{
  rscpCObj_t o;
  rscpCInit(&o, from, to, miss, rscpbroken_like_miss, 0);
  // EXPECT is used because ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  EXPECT_EQ(rscpCActivate(&o), 0) << from << "->" << to;
  return o;
}

struct Step {
  int rc, status;
  size_t used;
  std::string out;
};

// A negative table or t2 selects the object's own input or output table; other values let a test
// start from a hand-built or rewritten table. room must not exceed the 32 bytes of buf.
Step step(rscpCObj_t& o, const std::string& in, size_t room, int table = -1, int length = 0, int t2 = -1)
{
  char buf[32];
  const char* ip = in.data();
  char* op = buf;
  Step s{};
  // A value that is no status, so a step that leaves it unset shows up in the comparison.
  s.status = -1;
  s.rc = rscpCTableStep(&o, &ip, in.data() + in.size(), buf, &op, buf + room, table < 0 ? o.in_no : table, length,
                        t2 < 0 ? o.out_no : t2, &s.status);
  s.used = (size_t)(ip - in.data());
  s.out.assign(buf, (size_t)(op - buf));
  return s;
}

TEST_F(RscpStep, EveryByteAgreesWithIconv)
{
  for (const Pair& p : kPairs) {
    rscpCObj_t o = active(p.from, p.to, rscpmiss_stop);
    int agree = 0;
    for (int b = 0; b < 256; ++b) {
      std::string want;
      bool ok = iconvByte(p, (unsigned char)b, want);
      Step s = step(o, std::string(1, (char)b), 16);
      std::string tag = std::string(p.from) + "->" + p.to + " byte " + std::to_string(b);
      if (ok) {
        EXPECT_EQ(s.status, 0) << tag;
        EXPECT_EQ(s.used, 1u) << tag;
        EXPECT_EQ(s.out, want) << tag;
      } else {
        EXPECT_EQ(s.status, 4) << tag;
        EXPECT_EQ(s.used, 0u) << tag;
        EXPECT_EQ(s.out, "") << tag;
      }
      agree += s.status == 0;
    }
    // Without this bound the loop could pass with hardly any byte converted. More than 128 means
    // that bytes beyond a half page have to work too.
    EXPECT_GT(agree, 128) << p.from << "->" << p.to;
  }
}

TEST_F(RscpStep, PoliciesRoomAndEmptyInput)
{
  // 0xE9 has a target in CP1252; the Cyrillic 0xE9 has none in Latin-1.
  struct {
    const char *from, *to;
    int miss;
    std::string in;
    size_t room;
    int status;
    size_t used;
    std::string out;
    // Copying the input byte counts as a substitution just like writing '#', but a character held
    // back for lack of room is not counted.
    unsigned subst;
  } cases[] = {
      {"1100", "1160", rscpmiss_stop, "\xE9", 0, 1, 0, "", 0},
      {"1100", "4110", rscpmiss_stop, "\xE9", 1, 1, 0, "", 0},  // two bytes need two
      {"1100", "4110", rscpmiss_stop, "\xE9", 2, 0, 1, "\xC3\xA9", 0},
      {"1100", "4110", rscpmiss_stop, "", 4, 0, 0, "", 0},
      {"1504", "1100", rscpmiss_stop, "\xE9", 4, 4, 0, "", 0},
      {"1504", "1100", rscpmiss_substitute, "\xE9", 4, 0, 1, "#", 1},
      {"1504", "1100", rscpmiss_substitute, "\xE9", 0, 1, 0, "", 0},
      {"1504", "1100", rscpmiss_copy, "\xE9", 4, 0, 1, "\xE9", 1},
      {"1504", "1100", rscpmiss_copy, "\xE9", 0, 1, 0, "", 0},
  };
  for (const auto& c : cases) {
    rscpCObj_t o = active(c.from, c.to, c.miss);
    Step s = step(o, c.in, c.room);
    std::string tag = std::string(c.from) + "->" + c.to + " miss " + std::to_string(c.miss) + " room " +
                      std::to_string(c.room);
    EXPECT_EQ(s.rc, 0) << tag;
    EXPECT_EQ(s.status, c.status) << tag;
    EXPECT_EQ(s.used, c.used) << tag;
    EXPECT_EQ(s.out, c.out) << tag;
    EXPECT_EQ(rscpCGetNoofSubst(&o), c.subst) << tag;
  }
}

// Hand-built input tables: a two-byte path, rule cells and a shift cell.
TEST_F(RscpStep, MultiByteWalksAndRuleCells)
{
  // The top three bits of a cell give its kind: 1 a character, 2 a link to the next table, 3 a
  // rule, 4 one output byte, 5 two output bytes. The low bits carry the value, so 0x200000E9 is
  // the character U+00E9. Cells left untouched count as having no target.
  uint32_t* root;
  uint32_t* cont;
  int t1, t1b;
  ASSERT_EQ(rscpa1__alloc_t1(&root, &t1), 0);
  ASSERT_EQ(rscpa1__alloc_t1(&cont, &t1b), 0);
  // Fetched again by number, so the writes below do not rely on the pointer from before the second
  // allocation.
  root = rscpT1(t1);
  for (int b = 0; b < 0x80; ++b)
    root[b] = 0x20000000u | (uint32_t)b;
  root[0xC3] = 0x40000000u | (uint32_t)t1b;        // next table
  root[0xE0] = 0x60000000u | 51;                   // UTF-8 three bytes
  root[0xC0] = 0x60000000u | 50;                   // UTF-8 two bytes
  root[0xED] = 0x60000000u | 51;
  root[0xF4] = 0x60000000u | 52;                   // UTF-8 four bytes
  root[0xD8] = 0x60000000u | 13;                   // UTF-16BE pair
  // The set number sits above bit 13 of the cell and ends up in iso2022 from bit 10 on, so set 5
  // reads back as 5 << 10. The step uses the byte but writes nothing.
  root[0x1B] = 0x60000000u | 71 | (5u << 13);      // designation of set 5
  root[0xA0] = 0xA0000000u | 0x4142;               // two output bytes
  root[0xA1] = 0x40000000u | (uint32_t)t1;         // back to the start: nothing
  rscpT1(t1b)[0xA9] = 0x20000000u | 0xE9;
  struct {
    std::string in;
    int miss;
    size_t room;
    int status;
    // Cut input reports the bytes already read, for example 2 for E0 A4, while a missing target
    // under miss stop reports 0, as if the character had not been touched.
    size_t used;
    std::string out;
  } cases[] = {
      {"\xC3\xA9", rscpmiss_stop, 8, 0, 2, "\xC3\xA9"},
      {"\xC3", rscpmiss_stop, 8, 2, 1, ""},                     // cut after the lead byte
      {"\xC3\xAA", rscpmiss_stop, 8, 4, 0, ""},                 // no target in the second table
      {"\xC3\xAA", rscpmiss_substitute, 8, 0, 2, "#"},          // one substitute for both bytes
      {"\xE0\xA4\x80", rscpmiss_stop, 8, 0, 3, "\xE0\xA4\x80"},  // U+0900
      {"\xE0\x41\x80", rscpmiss_stop, 8, 4, 0, ""},             // second byte not a continuation
      {"\xE0\xA4", rscpmiss_stop, 8, 2, 2, ""},
      {"\xC0\xAF", rscpmiss_stop, 8, 4, 0, ""},                 // overlong "/"
      {"\xC0\x80", rscpmiss_substitute, 8, 0, 2, "#"},          // overlong NUL
      {"\xE0\x80\xAF", rscpmiss_stop, 8, 4, 0, ""},             // overlong "/"
      {"\xED\xA0\x80", rscpmiss_stop, 8, 4, 0, ""},             // surrogate
      {"\xF4\x8F\xBF\xBF", rscpmiss_stop, 8, 0, 4, "\xF4\x8F\xBF\xBF"},
      {"\xF4\x90\x80\x80", rscpmiss_stop, 8, 4, 0, ""},         // above U+10FFFF
      {std::string("\xD8\x3D\xDE\x00", 4), rscpmiss_stop, 8, 0, 4, "\xF0\x9F\x98\x80"},
      {std::string("\xD8\x3D\x00\x41", 4), rscpmiss_stop, 8, 4, 0, ""},  // high unit without low
      {"\xA0", rscpmiss_stop, 2, 0, 1, "AB"},
      {"\xA0", rscpmiss_stop, 1, 1, 0, ""},
      {"\xA1", rscpmiss_stop, 8, 0, 1, ""},
      {"\x1B", rscpmiss_stop, 8, 0, 1, ""},
  };
  for (const auto& c : cases) {
    rscpCObj_t o = active("1100", "4110", c.miss);
    o.iso2022 = 0;
    Step s = step(o, c.in, c.room, t1);
    std::string tag = "input of " + std::to_string(c.in.size()) + " bytes starting " +
                      std::to_string((unsigned char)c.in[0]) + " miss " + std::to_string(c.miss);
    EXPECT_EQ(s.status, c.status) << tag;
    EXPECT_EQ(s.used, c.used) << tag;
    EXPECT_EQ(s.out, c.out) << tag;
    EXPECT_EQ(o.iso2022, c.in == "\x1B" ? 5u << 10 : 0u) << tag;
  }
}

TEST_F(RscpStep, ComposedTableConvertsAsItsSources)
{
  for (const Pair& p : kPairs) {
    // A rewritten cell is compared with a single output byte below, so the UTF-8 and UTF-16
    // targets are left out.
    if (p.to[0] != '1')
      continue;
    rscpCObj_t o = active(p.from, p.to, rscpmiss_stop);
    std::string tag = std::string(p.from) + "->" + p.to;
    int copies = 0;
    // With 0 as third argument the call answers 128 while there are cells to rewrite, and 0 when
    // none remain. The rewrite is done on a copy, because the object's own table serves as the
    // reference in the loop below.
    ASSERT_EQ(rscpCComposeT1(&o, o.in_no, 0, &copies), 128) << tag;
    int copy = rscpc1__copy_t1(o.in_no);
    ASSERT_NE(copy, 0) << tag;
    ASSERT_EQ(rscpCComposeT1(&o, copy, 1, &copies), 0) << tag;
    EXPECT_EQ(rscpCComposeT1(&o, copy, 0, &copies), 0) << tag;  // nothing left to rewrite
    EXPECT_EQ(copies, 0) << tag;
    for (int b = 0; b < 256; ++b) {
      // A rewritten cell has kind 4, keeps bits 24 to 28 of the original and holds the output byte
      // at the bottom.
      uint32_t cell = rscpT1(copy)[b], orig = rscpT1(o.in_no)[b];
      Step viaTables = step(o, std::string(1, (char)b), 8);
      Step direct = step(o, std::string(1, (char)b), 8, copy);
      EXPECT_EQ(direct.status, viaTables.status) << tag << " byte " << b;
      EXPECT_EQ(direct.out, viaTables.out) << tag << " byte " << b;
      if (viaTables.status == 0)
        EXPECT_EQ(cell, 0x80000000u | (orig & 0x1F000000u) | (unsigned char)viaTables.out[0]) << tag << " byte " << b;
      else
        EXPECT_EQ(cell, orig) << tag << " byte " << b;  // no target: left for the miss policy
    }
  }
}

// Rewriting behind a link must not change the linked table, which other tables may use as well.
// The call makes a copy, rewrites that, and points the link in t1 to it.
TEST_F(RscpStep, ComposeCopiesASharedContinuationTable)
{
  uint32_t* root;
  uint32_t* cont;
  int t1, t1b;
  ASSERT_EQ(rscpa1__alloc_t1(&root, &t1), 0);
  ASSERT_EQ(rscpa1__alloc_t1(&cont, &t1b), 0);
  rscpT1(t1)[0x8E] = 0x40000000u | (uint32_t)t1b;
  rscpT1(t1b)[0xE9] = 0x20000000u | 0xE9;
  rscpCObj_t o = active("1100", "1160", rscpmiss_stop);
  int copies = 0;
  EXPECT_EQ(rscpCComposeT1(&o, t1, 0, &copies), 128);
  ASSERT_EQ(rscpCComposeT1(&o, t1, 1, &copies), 0);
  EXPECT_EQ(copies, 1);
  uint32_t cell = rscpT1(t1)[0x8E];
  // The low 24 bits of a link cell are the number of the next table; the kind above them must
  // still say link.
  int moved = (int)(cell & 0xFFFFFF);
  EXPECT_EQ(cell >> 24, 0x40u);
  EXPECT_NE(moved, t1b);
  EXPECT_EQ(rscpT1(t1b)[0xE9], 0x20000000u | 0xE9);  // the shared table stays as it was
  EXPECT_EQ(rscpT1(moved)[0xE9], 0x80000000u | 0xE9);
  Step s = step(o, "\x8E\xE9", 8, t1);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, "\xE9");
}

}  // namespace
