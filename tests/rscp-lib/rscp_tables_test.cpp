// Conversion tables in the table image: hand-out at the marks, watermarks
// and roll-back, input sequences and rules, input values with block
// folding, output codes, and loading pages from the segment library. Each
// case runs in a forked child on a freshly built image.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "krn-support/childrun.h"
#include "rscpccc.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"
#include "rscppua.h"
#include "rscptab.h"

namespace {

std::string lastText()
{
  char text[80] = {0};
  rscpe__last_text(text, 79);
  return text;
}

// Runs fn in a child on a started library; fn returns 0 when its checks
// hold, else the number of the failed check.
template <class F>
ChildResult fresh(F fn)
{
  return runChild([&] {
    if (rscpi_init(-1) != 0)
      return 99;
    return fn();
  });
}

unsigned char* C() { return rscpGetCCC(); }
int32_t low() { return cccI32(C(), CCC_END_T1); }
int32_t high() { return cccI32(C(), CCC_FIRST_T2); }

#define CHECK(n, cond) \
  do {                 \
    if (!(cond))       \
      return n;        \
  } while (0)

TEST(RscpConvTables, HandOutStopsExactlyAtTheHighMark)
{
  auto r = fresh([] {
    int32_t h = high();
    // Exactly one T1 fits between the marks.
    cccSetI32(C(), CCC_END_T1, h - RSCP_T1_SIZE);
    uint32_t* t;
    int n;
    CHECK(1, rscpa1__alloc_t1(&t, &n) == 0);
    CHECK(2, n == (h - RSCP_T1_SIZE) / RSCP_T1_SIZE && low() == h);
    // One byte less: refused, reported, overflow flag set.
    cccSetI32(C(), CCC_END_T1, h - RSCP_T1_SIZE + 1);
    CHECK(3, rscpa1__alloc_t1(&t, &n) == RSCPETOOLONG && t == nullptr);
    CHECK(4, lastText().find("ZORPARAM(rsts/ccc/cachesize) too small") != std::string::npos);
    CHECK(5, cccI32(C(), CCC_OVERFLOW) == 1);
    // A T3 pair needs a whole grain; a T2 needs more than its size.
    CHECK(6, rscpa3__alloc_t3() == 0);
    uint16_t* t2;
    int off;
    cccSetI32(C(), CCC_END_T1, h - (int32_t)rscpmlT2Size());
    CHECK(7, rscpa2__alloc_t2(&t2, &off) == RSCPETOOLONG);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpConvTables, RollbackRestoresMarksCountersAndZeroesFreedSpace)
{
  auto r = fresh([] {
    unsigned char* c = C();
    int32_t l0 = low(), h0 = high();
    uint16_t n1 = cccU16(c, CCC_NOOF_T1), n2 = cccU16(c, CCC_NOOF_T2), n3 = cccU16(c, CCC_NOOF_T3);
    rscpsw__save_watermarks();
    uint32_t* t;
    int root;
    uint16_t* t2;
    int off;
    CHECK(1, rscpa1__alloc_t1(&t, &root) == 0 && rscpa2__alloc_t2(&t2, &off) == 0);
    const unsigned char seq[3] = {0x81, 0x40, 0x41};
    CHECK(2, rscpeim__enter_in_map(root, "TEST", 0x4E00, 0, 3, seq, 0, -1) == 0);
    const unsigned char code[2] = {0x88, 0x9F};
    CHECK(3, rscpeo4__enter_out_4code(off, "TEST", 0x4E00, 2, code, 0, 0) == 0);
    CHECK(4, rscpa3__alloc_t3() != 0);  // the spare of the pair
    uint16_t g1, g2, g3;
    rscpgw__grown_since_watermark(&g1, &g2, &g3);
    CHECK(5, g1 == 3 && g2 == 1 && g3 == 2);
    rscprw__rollback_to_watermark("TEST", "test");
    CHECK(6, low() == l0 && high() == h0);
    CHECK(7, cccU16(c, CCC_NOOF_T1) == n1 && cccU16(c, CCC_NOOF_T2) == n2 && cccU16(c, CCC_NOOF_T3) == n3);
    CHECK(8, cccI32(c, CCC_FRAG_T3) == 0 && cccI32(c, CCC_FREE_T3) == 0);
    for (int32_t i = l0; i < l0 + 4 * RSCP_T1_SIZE; ++i)
      CHECK(9, c[i] == 0);
    for (int32_t i = h0 - (int32_t)rscpmlT2Size(); i < h0; ++i)
      CHECK(10, c[i] == 0);
    // A table that did not fit sets the overflow flag; the roll-back of the
    // refused load takes it back with the tables.
    rscpsw__save_watermarks();
    cccSetI32(c, CCC_END_T1, h0 - 1);
    CHECK(11, rscpa1__alloc_t1(&t, &root) == RSCPETOOLONG && cccI32(c, CCC_OVERFLOW) == 1);
    rscprw__rollback_to_watermark("TEST", "test");
    CHECK(12, cccI32(c, CCC_OVERFLOW) == 0 && low() == l0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpConvTables, ShorterSequenceFillsTheContinuationAndKeepsTheLongerOne)
{
  auto r = fresh([] {
    uint32_t* root;
    int n;
    CHECK(1, rscpa1__alloc_t1(&root, &n) == 0);
    const unsigned char two[2] = {0x81, 0x40};
    CHECK(2, rscpeim__enter_in_map(n, "TEST", 0x3000, 0, 2, two, 0, -1) == 0);
    CHECK(3, rscpeim__enter_in_map(n, "TEST", 0x00C4, 0, 1, two, 0, -1) == 0);
    CHECK(4, (root[0x81] >> 29) == 2);
    uint32_t* next = rscpT1((int)(root[0x81] & 0xFFFF));
    CHECK(5, next[0x40] == (0x20000000u | 0x3000));
    for (int i = 0; i <= 256; ++i)
      if (i != 0x40)
        CHECK(6, next[i] == (0x21000000u | 0x00C4));
    CHECK(7, root[257] == (0x21000000u | 0x00C4));
    // Entering the same pair again changes nothing; the first value stays
    // without overwrite and is replaced with it.
    CHECK(8, rscpeim__enter_in_map(n, "TEST", 0x3001, 0, 2, two, 0, -1) == 0 && next[0x40] == (0x20000000u | 0x3000));
    CHECK(9, rscpeim__enter_in_map(n, "TEST", 0x3001, 0, 2, two, 1, -1) == 0 && next[0x40] == (0x20000000u | 0x3001));
    // Code lengths 0 and 127 and groups above 11 are refused.
    CHECK(10, rscpeim__enter_in_map(n, "TEST", 1, 0, 0, two, 0, -1) == RSCPEINTERN);
    CHECK(11, lastText().find("field CPCODELEN ill.value [1..126]") != std::string::npos);
    CHECK(12, rscpeim__enter_in_map(n, "TEST", 1, 0, 127, two, 0, -1) == RSCPEINTERN);
    CHECK(13, rscpeim__enter_in_map(n, "TEST", 1, 0, 1, two, 0, 12) == RSCPEINTERN);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpConvTables, InputRules)
{
  auto r = fresh([] {
    uint32_t* root;
    int n;
    CHECK(1, rscpa1__alloc_t1(&root, &n) == 0);
    const unsigned char seq[4] = {0xF0, 0x90, 0x80, 0x80};
    // A four-byte rule builds the chain and sits in the last table.
    CHECK(2, rscpeir__enter_in_rule(n, "TCPSRULE", 0, 12, 3, 4, seq, 0, 0, -1) == 0);
    uint32_t* t = root;
    for (int k = 0; k < 3; ++k) {
      CHECK(3, (t[seq[k]] >> 29) == 2);
      t = rscpT1((int)(t[seq[k]] & 0xFFFF));
    }
    CHECK(4, t[0x80] == (0x60000000u | 4u << 24 | 3u << 13 | 12u));
    // A whole-prefix rule covers every sequence behind its first byte.
    const unsigned char lead[2] = {0xC3, 0x80};
    CHECK(5, rscpeir__enter_in_rule(n, "TCPSRULE", 0, 12, 0, 2, lead, 0, 1, -1) == 0);
    CHECK(6, root[0xC3] == (0x60000000u | 2u << 24 | 12u));
    // A value is never replaced by a rule; a different rule only with
    // overwrite; attributes of 64 and lengths of 0 are refused.
    const unsigned char a[1] = {0x41};
    CHECK(7, rscpeim__enter_in_map(n, "TEST", 0x41, 0, 1, a, 0, -1) == 0);
    CHECK(8, rscpeir__enter_in_rule(n, "TCPSRULE", 0, 12, 0, 1, a, 1, 0, -1) == 0 && root[0x41] == 0x20000041u);
    CHECK(9, rscpeir__enter_in_rule(n, "TCPSRULE", 0, 13, 0, 2, lead, 0, 1, -1) == 0 && (root[0xC3] & 0x1FFF) == 12);
    // Overwriting it pushes the old rule down one table and puts the new
    // one at the sequence's second byte.
    CHECK(10, rscpeir__enter_in_rule(n, "TCPSRULE", 0, 13, 0, 2, lead, 1, 1, -1) == 0 && (root[0xC3] >> 29) == 2);
    const uint32_t* down = rscpT1((int)(root[0xC3] & 0xFFFF));
    CHECK(13, down[0x80] == (0x60000000u | 2u << 24 | 13u) && down[0x81] == (0x60000000u | 2u << 24 | 12u));
    CHECK(11, rscpeir__enter_in_rule(n, "TCPSRULE", 0, 1, 64, 1, a, 0, 0, -1) == RSCPEINTERN);
    CHECK(12, rscpeir__enter_in_rule(n, "TCPSRULE", 0, 1, 0, 0, a, 0, 0, -1) == RSCPEINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("attr  64  is too large"), std::string::npos);
}

TEST(RscpConvTables, InputValuesFoldFullBlocksAndRecycleTheirT3)
{
  auto r = fresh([] {
    uint16_t* t2;
    int off;
    CHECK(1, rscpa2__alloc_t2(&t2, &off) == 0);
    CHECK(2, rscpeiu__enter_in_value(off, "TCPSRULE", 0x4E05, 12, 0, 0, 0) == 0);
    CHECK(3, rscpeiu__enter_in_value(off, "TCPSRULE", 0x4E05, 12, 0, 0, 0) == 0);
    CHECK(4, rscpeiu__enter_in_value(off, "TCPSRULE", 0x4E05, 13, 0, 0, 0) == RSCPEUNIQ);
    uint16_t before = cccU16(C(), CCC_NOOF_T3);
    for (uint32_t v = 0x4E00; v < 0x4E80; ++v)
      CHECK(5, rscpeiu__enter_in_value(off, "TCPSRULE", v, 12, 0, 0, 0) == 0);
    uint16_t cell = t2[0x4E00 >> 7];
    CHECK(6, cell == (0x4000 | 12));
    CHECK(7, cccU16(C(), CCC_NOOF_T3) == before - 1);
    int freed = cccI32(C(), CCC_FREE_T3);
    CHECK(8, freed != 0);
    // Block rules answer for all their values; an output code cannot go in.
    CHECK(9, rscpeiu__enter_in_value(off, "TCPSRULE", 0x4E33, 12, 0, 0, 0) == 0);
    CHECK(10, rscpeiu__enter_in_value(off, "TCPSRULE", 0x4E33, 13, 0, 0, 0) == RSCPEUNIQ);
    const unsigned char code[1] = {0x41};
    CHECK(14, rscpeo4__enter_out_4code(off, "TEST", 0x4E10, 1, code, 0, 0) == RSCPETOOLONG);
    CHECK(15, lastText().find("enter output char, but no T3") != std::string::npos);
    const unsigned char* bytes;
    unsigned char small[4];
    uint32_t rule = 0;
    CHECK(11, rscpT2Lookup(off, 0x4E10, &bytes, small, &rule) == -1 && rule == 12);
    // The next T3 asked for is the spare of the pair, then the recycled one.
    int spare = cccI32(C(), CCC_FRAG_T3);
    if (spare != 0)
      CHECK(12, rscpa3__alloc_t3() == spare);
    CHECK(13, rscpa3__alloc_t3() == freed && cccI32(C(), CCC_FREE_T3) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("rscpn3__next_t3 navigating onto T2-rule 12"), std::string::npos);
}

TEST(RscpConvTables, OutputCodesByLength)
{
  auto r = fresh([] {
    uint16_t* t2;
    int off;
    CHECK(1, rscpa2__alloc_t2(&t2, &off) == 0);
    std::vector<unsigned char> code(127);
    for (int i = 0; i < 127; ++i)
      code[i] = (unsigned char)(0x30 + i % 10);
    int32_t top0 = cccI32(C(), CCC_FIRST_T7);
    struct Case {
      uint32_t value;
      int length;
    } cases[] = {{0x41, 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}, {0x10FFFF, 5}, {0x2603, 126}};
    for (const Case& k : cases) {
      int rc = k.length <= 4 ? rscpeo4__enter_out_4code(off, "TEST", k.value, k.length, code.data(), 0, 0)
                             : rscpeol__enter_out_long(off, "TEST", k.value, k.length, code.data(), 0, 0);
      CHECK(2, rc == 0);
      const unsigned char* bytes;
      unsigned char small[4];
      uint32_t rule;
      CHECK(3, rscpT2Lookup(off, k.value, &bytes, small, &rule) == k.length);
      CHECK(4, memcmp(bytes, code.data(), (size_t)k.length) == 0);
    }
    CHECK(5, cccI32(C(), CCC_FIRST_T7) == top0 - 4 - 5 - 126);
    // A present code stays unless overwritten; the one-byte routine always
    // writes for entry types 1 and 3.
    const unsigned char other[1] = {0x5A};
    CHECK(6, rscpeo4__enter_out_4code(off, "TEST", 0x41, 1, other, 0, 0) == 0);
    const unsigned char* bytes;
    unsigned char small[4];
    uint32_t rule;
    CHECK(7, rscpT2Lookup(off, 0x41, &bytes, small, &rule) == 1 && bytes[0] == 0x30);
    CHECK(8, rscpeo1__enter_out_1code(off, "TEST", 0x41, 0x5A, 1, 0) == 0);
    CHECK(9, rscpT2Lookup(off, 0x41, &bytes, small, &rule) == 1 && bytes[0] == 0x5A);
    // Lengths outside their routine's range are refused.
    CHECK(10, rscpeol__enter_out_long(off, "TEST", 0x42, 127, code.data(), 0, 0) == RSCPEINTERN);
    // With the length error ignored, the warning shows only the bytes given.
    rscph_SetGetParameter([](const char* name) -> const char* {
      return strcmp(name, "rscp/ignore_error/tcp07_cpcodelen") == 0 ? "1" : nullptr;
    });
    const unsigned char two[2] = {0xAB, 0xCD};
    CHECK(16, rscpeol__enter_out_long(off, "TEST", 0x42, 2, two, 0, 0) == RSCPENOOBJ);
    rscph_SetGetParameter(nullptr);
    CHECK(11, lastText().find("field CPCODELEN ill.value [5..126]") != std::string::npos);
    CHECK(12, rscpeo4__enter_out_4code(off, "TEST", 0x42, 5, code.data(), 0, 0) == RSCPEINTERN);
    CHECK(13, rscpT2Lookup(off, 0x42, &bytes, small, &rule) == 0);
    // An exhausted cache07 area refuses the code.
    cccSetI32(C(), CCC_FIRST_T7, cccI32(C(), CCC_END_T2) + 3);
    CHECK(14, rscpeo4__enter_out_4code(off, "TEST", 0x43, 4, code.data(), 0, 0) == RSCPETOOLONG);
    CHECK(15, lastText().find("ZORPARAM(rsts/ccc/cache07) small") != std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("T=TEST C=00066 : len=002 bytes=ab cd..\n"), std::string::npos) << r.err;
}

TEST(RscpConvTables, CopiedTablesAreWrittenOnlyThroughCopies)
{
  auto r = fresh([] {
    uint32_t* root;
    int n;
    CHECK(1, rscpa1__alloc_t1(&root, &n) == 0);
    const unsigned char two[2] = {0x81, 0x40};
    CHECK(2, rscpeim__enter_in_map(n, "TEST", 0x3000, 0, 2, two, 0, -1) == 0);
    int shared = (int)(root[0x81] & 0xFFFF);
    // A copy of the root, built as a new page in mode 1, gets its own
    // second-level table; the original stays as it was.
    rscpml(cccI32(C(), CCC_LENGTH) / RSCP_T3_SIZE + 1);
    int copy = rscpc1__copy_t1(n);
    rscpmls__mark(copy);
    const unsigned char other[2] = {0x81, 0x41};
    CHECK(3, rscpeim__enter_in_map(copy, "TEST", 0x3001, 1, 2, other, 0, -1) == 0);
    CHECK(4, (rscpT1(copy)[0x81] & 0xFFFF) != (uint32_t)shared);
    CHECK(5, rscpT1(shared)[0x41] == 0);
    CHECK(6, rscpT1((int)(rscpT1(copy)[0x81] & 0xFFFF))[0x41] == (0x20000000u | 0x3001));
    CHECK(7, rscpT1((int)(rscpT1(copy)[0x81] & 0xFFFF))[0x40] == (0x20000000u | 0x3000));
    // A cell of a table that is not part of the new page is not redirected:
    // no copy is handed out for it.
    int32_t before = low();
    uint16_t count = cccU16(C(), CCC_NOOF_T1);
    CHECK(10, rscpn1__next_t1(&root[0x81], 1, 0) == shared);
    CHECK(11, low() == before && cccU16(C(), CCC_NOOF_T1) == count && (root[0x81] & 0xFFFF) == (uint32_t)shared);
    rscpmlf__free_marks();
    // Moving a T1 leaves a continuation to the new place.
    int moved = rscpm1__move_t1(n);
    CHECK(8, moved != 0 && rscpT1(n)[0] == (0x40000000u | (uint32_t)moved) && rscpT1(n)[0x81] == 0);
    CHECK(9, rscpT1(moved)[0x81] == (0x40000000u | (uint32_t)shared));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpConvTables, LoadingPagesFromTheSegmentLibrary)
{
  auto r = fresh([] {
    unsigned char* e = rscpdlFindEntry("1100");
    CHECK(1, e != nullptr);
    CHECK(2, rscpdlLoadControlCodes(5, e) == 0 && rscpdlLoadControlCodes(21, e) == 0);
    rscpTableSlot in = rscpdlSlot(e, 0), out = rscpdlSlot(e, 4);
    CHECK(3, in.table != 0 && in.chars == 256 && in.longest == 1 && in.allocated == 1);
    CHECK(4, out.table != 0 && out.chars == 256 && out.longest == 1);
    // Latin-1: every byte is the character of the same number, both ways.
    const uint32_t* t1 = rscpT1(in.table);
    for (uint32_t b = 0; b < 256; ++b) {
      CHECK(5, t1[b] == (0x20000000u | b));
      const unsigned char* bytes;
      unsigned char small[4];
      uint32_t rule;
      CHECK(6, rscpT2Lookup(out.table, b, &bytes, small, &rule) == 1 && bytes[0] == b);
    }
    // Loading again allocates nothing.
    int32_t l = low(), h = high();
    CHECK(7, rscpdlLoadControlCodes(5, e) == 0 && rscpdlLoadControlCodes(21, e) == 0 && low() == l && high() == h);
    // Control-code variants are copies of the base table.
    CHECK(8, rscpdlLoadControlCodes(10, e) == 0);
    CHECK(9, rscpdlSlot(e, 2).table != 0 && rscpdlSlot(e, 3).table != 0 && rscpdlSlot(e, 2).table != in.table);
    CHECK(10, memcmp(rscpT1(rscpdlSlot(e, 3).table), t1, 256 * 4) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpConvTables, FailedLoadsLeaveNothingBehind)
{
  auto r = fresh([] {
    // A page without a build segment.
    unsigned char* e = rscpdlFindEntry("1101");
    CHECK(1, e != nullptr);
    char seg[5];
    memcpy(seg, e + CPE_SEGID, 5);
    memset(e + CPE_SEGID, ' ', 5);
    int32_t l = low(), h = high();
    CHECK(2, rscpdlLoadControlCodes(5, e) == RSCPEINTERN);
    CHECK(3, lastText().find("code page is empty") != std::string::npos);
    CHECK(4, low() == l && high() == h && rscpdlSlot(e, 0).table == 0);
    // A build segment missing from the library.
    memcpy(e + CPE_SEGID, "ZZZZZ", 5);
    CHECK(5, rscpdlLoadControlCodes(21, e) == RSCPENOCONV);
    CHECK(6, low() == l && high() == h && rscpdlSlot(e, 4).table == 0);
    CHECK(13, lastText().find("in segment \"ZZZZZ\"not in F5 memory") != std::string::npos);
    memcpy(e + CPE_SEGID, seg, 5);
    // The source flag: a database source is noted and the built-in
    // segments are read all the same; an unknown source is refused.
    e[CPE_LAST_ATTR] = 'Q';
    CHECK(14, rscpdlLoadControlCodes(5, e) == RSCPEINTERN);
    CHECK(15, lastText().find("cp shall be read, but no source available") != std::string::npos);
    CHECK(16, low() == l && high() == h && rscpdlSlot(e, 0).table == 0);
    e[CPE_LAST_ATTR] = '1';
    CHECK(17, rscpdlLoadControlCodes(5, e) == 0 && rscpdlSlot(e, 0).table != 0);
    CHECK(18, lastText().find("cp shall be read from DB, but no DB interface compiled") != std::string::npos);
    e[CPE_LAST_ATTR] = '2';
    l = low();
    h = high();
    // No room for the output table.
    cccSetI32(C(), CCC_FIRST_T2, l + (int32_t)rscpmlT2Size());
    CHECK(7, rscpdlLoadControlCodes(21, e) == RSCPETOOLONG);
    CHECK(8, low() == l && rscpdlSlot(e, 4).table == 0);
    // Room for the T2 but not for all its T3 tables (1160 spans more
    // than two blocks): rolled back as a whole.
    e = rscpdlFindEntry("1160");
    CHECK(12, e != nullptr);
    cccSetI32(C(), CCC_OVERFLOW, 0);
    cccSetI32(C(), CCC_FIRST_T2, l + (int32_t)rscpmlT2Size() + RSCP_T1_SIZE + 8);
    int32_t h2 = high();
    CHECK(9, rscpdlLoadControlCodes(21, e) != 0);
    CHECK(10, low() == l && high() == h2 && rscpdlSlot(e, 4).table == 0);
    for (int32_t i = l; i < h2; ++i)
      CHECK(11, C()[i] == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Walks an input sequence from a root T1; the final cell, or 0 when the
// walk leaves the tables early.
uint32_t walk(int root, const std::string& bytes)
{
  uint32_t* t = rscpT1(root);
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint32_t cell = t[(unsigned char)bytes[i]];
    if (i + 1 == bytes.size())
      return cell;
    if ((cell >> 29) != 2)
      return 0;
    t = rscpT1((int)(cell & 0xFFFF));
  }
  return 0;
}

TEST(RscpConvTables, OwnCharacterRulesInBothDirections)
{
  // Sequences of the own character with code "aZ" (lead U+F8FD), as
  // Python's encoders write the lead character and the two code letters.
  struct {
    int rule;
    const char* intro;
    const char* codec;  // encoder of lead + code, or none: intro + code
  } cases[] = {{40, "1B2C", nullptr},  {42, "1B6B", nullptr},   {53, "", "utf-16-be"}, {54, "", "utf-16-le"},
               {55, "", "utf-8"},      {56, "", "utf-32-be"},   {57, "", "utf-32-le"}};
  for (const auto& c : cases) {
    std::string cmd = c.codec ? std::string("python3 -c \"import sys; sys.stdout.buffer.write('\\uf8fdaZ'.encode('") +
                                    c.codec + "'))\""
                              : std::string();
    std::string want;
    if (c.codec) {
      FILE* p = popen(cmd.c_str(), "r");
      ASSERT_NE(p, nullptr);
      char buf[64];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        want.append(buf, n);
      pclose(p);
    } else {
      want = c.rule == 40 ? std::string("\x1B\x2C" "aZ", 4) : std::string("\x1B\x6B\0a\0Z", 6);
    }
    auto r = fresh([&] {
      unsigned char* e = rscpdlFindEntry("1100");
      CHECK(1, e != nullptr);
      uint32_t* root;
      int t1;
      uint16_t* t2p;
      int t2;
      CHECK(2, rscpa1__alloc_t1(&root, &t1) == 0 && rscpa2__alloc_t2(&t2p, &t2) == 0);
      const char* p1 = c.intro;
      int rc3 = rscpdlLoadRule(c.rule, 9, e, "TEST ", t1, 0, 9, 0, 0, 10, 0, p1, (int)strlen(p1), "", 0);
      if (c.rule == 57) {
        // Little-endian UTF-32 branches after the last code letter into
        // three tables per code: more than the default cache holds.
        CHECK(10, rc3 == RSCPETOOLONG && lastText() == "ZORPARAM(rsts/ccc/cachesize) too small");
        return 0;
      }
      CHECK(3, rc3 == 0);
      CHECK(4, rscpdlLoadRule(c.rule, 25, e, "TEST ", 0, t2, 9, 0, 0, 10, 0, p1, (int)strlen(p1), "", 0) == 0);
      CHECK(5, rscpdlSlot(e, 2).chars == RSCP_OWNCH_COUNT && rscpdlSlot(e, 6).chars == RSCP_OWNCH_COUNT);
      // Input: the whole sequence ends in a rule cell of the rule kind.
      uint32_t cell = walk(t1, want);
      CHECK(6, (cell >> 29) == 3 && (cell & 0x1FFF) == (uint32_t)c.rule && ((cell >> 24) & 0x1F) == want.size());
      // Output: the character's number holds the rule kind as input value.
      const unsigned char* bytes;
      unsigned char small[4];
      uint32_t rule;
      int number = rscpOwnChNumber('a', 'Z');
      CHECK(7, rscpT2Lookup(t2, (uint32_t)number, &bytes, small, &rule) == -1 && (rule & 0x7F) == (uint32_t)c.rule);
      // The Unicode range selector leaves them out.
      CHECK(8, rscpdlLoadRule(c.rule, 25, e, "TEST ", 0, t2, 5, 0, 0, 10, 0, p1, (int)strlen(p1), "", 0) == 0);
      CHECK(9, rscpdlSlot(e, 6).chars == RSCP_OWNCH_COUNT);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.rule << r.err;
  }
  auto r = fresh([] {
    unsigned char* e = rscpdlFindEntry("1100");
    uint32_t* root;
    int t1;
    CHECK(1, rscpa1__alloc_t1(&root, &t1) == 0);
    CHECK(2, rscpdlLoadRule(44, 9, e, "TEST ", t1, 0, 9, 0, 0, 10, 0, "1B2C", 4, "", 0) == RSCPENOCONV);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
