// Generated ranges of the code-page loader: range rule parameters, their
// rule information entries in the table image and the Unicode encoding
// forms loaded into input and output tables. Each case runs in a forked
// child on a freshly built image.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "krn-support/childrun.h"
#include "rscpapi.h"
#include "rscpccc.h"
#include "rscpdl.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"
#include "rscptab.h"

namespace {

// The body returns 0 when it reaches its end, or else the number of the check that failed; 99 is
// kept for a failed initialization. Table changes stay in the child, so cases can count on entry
// numbers starting afresh.
template <class F>
ChildResult fresh(F fn)
{
  return runChild([&] {
    if (rscpi_init(-1) != 0)
      return 99;
    return fn();
  });
}

// Returns from the enclosing lambda, so it fits only where an int is returned. The do-while makes
// it one statement, which the unbraced if/else below relies on.
#define CHECK(n, cond) \
  do {                 \
    if (!(cond))       \
      return n;        \
  } while (0)

int parse(const char* p1, const char* p2, rscpdlRange* r)
{
  return rscpdlRangeRuleParse(p1, (int)strlen(p1), p2, (int)strlen(p2), r);
}

TEST(RscpLoaderRanges, RangeRuleParameters)
{
  // Parameter 1 holds the first character, the last character and the start bytes, either split by
  // commas or packed as six digits, six digits and the rest: 10000010FFFFDE309930 reads as 100000,
  // 10FFFF, DE309930. Parameter 2 holds the lowest and the highest value of each byte position.
  // The row "10,200,A1" fails because 497 characters do not fit into the 95 values from A1 to FF.
  auto r = fresh([] {
    struct {
      const char* p1;
      const char* p2;
      bool ok;
      uint32_t first, last;
    } cases[] = {
        {"0452,200F,8130D330", "81308130,FE39FE39", true, 0x452, 0x200F},
        {"10000010FFFFDE309930", "81308130,FE39FE39", true, 0x100000, 0x10FFFF},
        {"10000,FFFFF,90308130", "81308130,FE39FE39", true, 0x10000, 0xFFFFF},
        {"10,20,A1", "A0,FF", true, 0x10, 0x20},
        {"10,20,A1", "A0,FF,00", false, 0, 0},        // three fields in parameter 2
        {"10,20,A1B1", "A0,FF", false, 0, 0},         // start and limits of other lengths
        {"10,20,9F", "A0,FF", false, 0, 0},           // start below its minimum
        {"20,10,A1", "A0,FF", false, 0, 0},           // last before first
        {"10,200,A1", "A0,FF", false, 0, 0},          // more characters than the bytes hold
        {"10000010FFFFDE3099", "81308130,FE39FE39", false, 0, 0},
        {"1G,20,A1", "A0,FF", false, 0, 0},
        {"", "A0,FF", false, 0, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
      ++i;
      rscpdlRange range;
      int rc = parse(c.p1, c.p2, &range);
      // A row that should parse reports its own number, a row that should be refused reports 100
      // more: 3 means the third row failed, 105 that the fifth was not refused as expected.
      if (c.ok)
        CHECK(i, rc == 0 && range.first == c.first && range.last == c.last);
      else
        CHECK(100 + i, rc == RSCPEINTERN);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpLoaderRanges, RuleInformationEntries)
{
  auto r = fresh([] {
    rscpdlRange range;
    CHECK(1, parse("10000,FFFFF,90308130", "81308130,FE39FE39", &range) == 0);
    int a = prepareXMLRule("10000,FFFFF,90308130", 20, "81308130,FE39FE39", 17, &range);
    // Preparing the same rule twice must give the same entry, or repeated rules would use up the
    // image's few places.
    CHECK(2, a == 0 && prepareXMLRule("10000,FFFFF,90308130", 20, "81308130,FE39FE39", 17, &range) == a);
    unsigned char b[4];
    uint32_t u = 0;
    // The offset from the range's first character is counted out over the byte limits, last byte
    // fastest. 0x1F600 - 0x10000 is 62976; the last byte has 10 values, the third 126, the second
    // 10, which leaves digits 4, 9, 123, 6 and so 94 39 FC 36.
    CHECK(3, rscpdlRangeEncode(a, 0x1F600, b, 4) == 4 && memcmp(b, "\x94\x39\xFC\x36", 4) == 0);
    CHECK(4, rscpdlRangeDecode(a, b, 4, &u) == 4 && u == 0x1F600);
    // A sequence cut short answers 0, which is distinct from the -1 for bytes outside the range.
    CHECK(5, rscpdlRangeDecode(a, b, 3, &u) == 0);
    // Here the meanings differ from decoding: 0 is a character outside the range, -1 an output
    // buffer that is too small.
    CHECK(6, rscpdlRangeEncode(a, 0x100000, b, 4) == 0 && rscpdlRangeEncode(a, 0x1F600, b, 3) == -1);
    const unsigned char above[4] = {0xDE, 0x30, 0x99, 0x30};  // U+100000: beyond this range
    CHECK(7, rscpdlRangeDecode(a, above, 4, &u) == -1);
    // The image holds 30 entries; a 31st rule is refused and no entry in
    // use is given away.
    char p1[21];
    // Counting starts at 1 because the rule above holds entry 0. Each range is different, so none
    // is matched to an earlier entry and the index returned has to follow the loop.
    for (int i = 1; i < RSCPDL_MAX_RULE_INFO; ++i) {
      snprintf(p1, sizeof p1, "%X,%X,A1", 0x100 * i, 0x100 * i + 5);
      CHECK(10, parse(p1, "A0,FF", &range) == 0);
      CHECK(11, prepareXMLRule(p1, (int)strlen(p1), "A0,FF", 5, &range) == i);
    }
    // 0x9000 lies above the loop's ranges, so this rule cannot be answered with an existing entry.
    snprintf(p1, sizeof p1, "%X,%X,A1", 0x9000, 0x9005);
    CHECK(12, parse(p1, "A0,FF", &range) == 0);
    CHECK(13, prepareXMLRule(p1, (int)strlen(p1), "A0,FF", 5, &range) == -1);
    CHECK(14, rscpdlRuleInfoCount() == RSCPDL_MAX_RULE_INFO);
    // The last entry still encodes its own first character as A1, so the refused rule has not
    // overwritten it.
    CHECK(15, rscpdlRangeEncode(RSCPDL_MAX_RULE_INFO - 1, 0x100 * (RSCPDL_MAX_RULE_INFO - 1), b, 4) == 1 &&
                  b[0] == 0xA1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpLoaderRanges, UnicodeFormsLoadIntoTables)
{
  struct {
    const char* cp;
    uint32_t u;
    // Sequences with a zero byte are built with an explicit length, since a plain literal would
    // end at the zero.
    std::string bytes;
    // The rule depends on the page and on the sequence length: 4110 uses 12, 50, 51 and 52 for one
    // to four bytes, 4102 uses 10 for two bytes and 13 for a surrogate pair.
    uint32_t rule;
  } cases[] = {
      {"4110", 0x41, "A", 12},
      {"4110", 0xE9, "\xC3\xA9", 50},
      {"4110", 0x4E2D, "\xE4\xB8\xAD", 51},
      {"4110", 0x10FFFF, "\xF4\x8F\xBF\xBF", 52},
      {"4102", 0x4E2D, "\x4E\x2D", 10},
      {"4102", 0x1F600, std::string("\xD8\x3D\xDE\x00", 4), 13},
      {"4103", 0x1F600, std::string("\x3D\xD8\x00\xDE", 4), 16},
      {"4100", 0xFFFD, "\xFF\xFD", 10},
      {"4101", 0x41, std::string("\x41\x00", 2), 14},
      {"4104", 0x10FFFF, std::string("\x00\x10\xFF\xFF", 4), 11},
      {"4105", 0x41, std::string("\x41\x00\x00\x00", 4), 15},
  };
  for (const auto& c : cases) {
    auto r = fresh([&] {
      unsigned char* e = rscpdlFindEntry(c.cp);
      CHECK(1, e != nullptr);
      CHECK(2, rscpdlLoadControlCodes(5, e) == 0 && rscpdlLoadControlCodes(21, e) == 0);
      // Input: the sequence's first bytes lead to a rule cell of the form
      // with the sequence's length.
      int table = rscpdlSlot(e, 0).table;
      uint32_t cell = 0;
      for (size_t i = 0; i < c.bytes.size(); ++i) {
        cell = rscpT1(table)[(unsigned char)c.bytes[i]];
        // The walk may end before the last byte; the cell that ended it is the one checked below.
        if ((cell >> 29) != 2)
          break;
        table = (int)(cell & 0xFFFF);
      }
      // A rule cell keeps the length in bits 24 to 28 and the rule in its low 13 bits. For U+4E2D
      // on 4110 the checked bits are those of 0x63000033: kind 3, length 3, rule 51.
      CHECK(3, (cell >> 29) == 3 && (cell & 0x1FFF) == c.rule && ((cell >> 24) & 0x1F) == c.bytes.size());
      // Output: the character carries the rule of its form.
      const unsigned char* bytes;
      unsigned char small[4];
      uint32_t rule = 0;
      // The lookup answers -1 when a rule, not stored bytes, produces the output; the rule number
      // is then in the low seven bits.
      CHECK(4, rscpT2Lookup(rscpdlSlot(e, 4).table, c.u, &bytes, small, &rule) == -1);
      CHECK(5, (rule & 0x7F) == c.rule);
      CHECK(6, rscpdlSlot(e, 0).longest == 127 && rscpdlSlot(e, 0).chars > 60000);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.cp << " " << std::hex << c.u << " " << r.err;
  }
}

TEST(RscpLoaderRanges, ShiftRuleParameters)
{
  auto r = fresh([] {
    unsigned char* e = rscpdlFindEntry("8200");
    CHECK(1, e != nullptr);
    uint32_t* root;
    int t1;
    CHECK(2, rscpa1__alloc_t1(&root, &t1) == 0);
    struct {
      const char* p1;
      const char* p2;
      const char* text;
    } cases[] = {
        {"SJ1TOO,unsj,", "1B2442,1B284A", "STRT-BACK-rule: segment name too long"},
        {"SJ1,unsj,", "1B24421B24421B24421B24,1B284A", "STRT-BACK-rule: sequence too long"},
        {"SJ1,unsj,uneuc", "1B2442,1B284A", "STRT-BACK-rule: Don't un-shift twice"},
        {"SJ1,", "1B2442,1B284A,1B", "STRT-BACK-rule: too many words"},
    };
    // Rows report 11 to 14, clear of the fixed numbers used around the loop.
    int i = 10;
    for (const auto& c : cases) {
      ++i;
      int rc = rscpdlLoadRule(2, 5, e, "TEST ", t1, 0, 5, 0, 0, 10, 0, c.p1, (int)strlen(c.p1), c.p2,
                              (int)strlen(c.p2));
      // The zeroed buffer is one byte larger than the length passed, so the text stays terminated.
      // All rows share one return code, and only the text tells which check refused the rule.
      char text[80] = {0};
      rscpe__last_text(text, 79);
      CHECK(i, rc == RSCPENOCONV && std::string(text) == c.text);
    }
    // A good rule enters its pair once and marks it on the page.
    CHECK(20, rscpdlLoadRule(2, 5, e, "TEST ", t1, 0, 5, 0, 0, 10, 0, "SJ1,unsj,", 9, "1B2442,1B284A", 13) == 0);
    // The same bytes as parameter 2 of the good rule, 1B2442 and 1B284A.
    const unsigned char so[3] = {0x1B, 0x24, 0x42}, si[3] = {0x1B, 0x28, 0x4A};
    int index = rscpfss_find_shift_sequence(3, so, 3, si);
    // The index is also the bit number in the page's mask; it is tested first because a shift by a
    // negative count is undefined.
    CHECK(21, index >= 0 && (e[CPE_SHIFT_MASK] & (1 << index)) != 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpLoaderRanges, ControlCodeCopiesAndTheFlatFile)
{
  auto r = fresh([] {
    unsigned char* e = rscpdlFindEntry("1160");
    CHECK(1, e != nullptr);
    // A copy needs its source table.
    CHECK(2, rscpdlLoadInputControlCodes(e, 0, 1, 6) == RSCPEINVAL);
    CHECK(3, rscpdlLoadControlCodes(5, e) == 0 && rscpdlLoadControlCodes(21, e) == 0);
    // Kind 6 belongs to input slot 1. The copy must be a table of its own with the same first 0x80
    // cells, so that later entries in one slot do not show up in the other.
    CHECK(4, rscpdlLoadInputControlCodes(e, 0, 1, 6) == 0 && rscpdlSlot(e, 1).table != 0);
    CHECK(5, rscpdlSlot(e, 1).table != rscpdlSlot(e, 0).table);
    CHECK(6, memcmp(rscpT1(rscpdlSlot(e, 1).table), rscpT1(rscpdlSlot(e, 0).table), 0x80 * 4) == 0);
    // Output slots follow the four input slots, so target 2 is slot 6.
    CHECK(7, rscpdlLoadOutputControlCodes(e, 0, 2, 25) == 0 && rscpdlSlot(e, 6).table != 0);
    CHECK(8, rscpdlLoadInputControlCodes(e, 0, 1, 22) == RSCPEINVAL);  // kind of another slot
    // The flat file: opened and closed by the pattern's name.
    static std::string pattern;
    // A lambda handed over as a plain function pointer cannot capture, hence the static pattern.
    // It is read at each call, so assigning a new pattern below takes effect at once.
    rscph_SetGetParameter([](const char* name) -> const char* {
      return strcmp(name, "rscp/file/codepage") == 0 ? pattern.c_str() : nullptr;
    });
    char dir[] = "/tmp/rscpdlXXXXXX";
    CHECK(9, mkdtemp(dir) != nullptr);
    pattern = std::string(dir) + "/S++++.CPA";
    // Has to run before the file is created: the pattern is valid, but there is nothing to open.
    CHECK(10, rscpdlReadFlatFile("1160") == RSCPEIO);
    std::string file = std::string(dir) + "/S1160.CPA";
    FILE* f = fopen(file.c_str(), "w");
    CHECK(11, f != nullptr);
    fclose(f);
    // An empty file is enough, because the call only opens and closes it. The four plus signs have
    // become 1160.
    CHECK(12, rscpdlReadFlatFile("1160") == 0);
    pattern = std::string(dir) + "/S+++.CPA";
    // Three plus signs cannot take a name of four characters, so the pattern itself is refused
    // although the file still exists.
    CHECK(13, rscpdlReadFlatFile("1160") == RSCPEINVAL);
    // The file goes first, since rmdir removes only an empty directory.
    remove(file.c_str());
    rmdir(dir);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
