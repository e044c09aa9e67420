// Spot checks of the UTF-16 classes and case mappings where Unicode 3.1
// differs from later versions or from the full mappings, and the values
// outside the BMP (EOF among them), which must be in no class and map to
// themselves without any table being read past its end.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "u16cty.h"

namespace {

struct CaseRow {
  int in, lower, upper;
};

TEST(U16Cty, CaseMappingsOfUnicode31) {
  const CaseRow rows[] = {
      {0x0130, 0x0069, 0x0130}, {0x03F2, 0x03F2, 0x03A3}, {0x03F4, 0x03B8, 0x03F4},
      {0x03F5, 0x03F5, 0x0395}, {0x1F80, 0x1F80, 0x1F88}, {0x1F88, 0x1F80, 0x1F88},
      {0x0180, 0x0180, 0x0180}, {0x019E, 0x019E, 0x019E}, {0x0220, 0x0220, 0x0220},
      {0x03D8, 0x03D8, 0x03D8}, {0x00B5, 0x00B5, 0x039C}, {0x0131, 0x0131, 0x0049},
      {0x017F, 0x017F, 0x0053}, {0x01C5, 0x01C6, 0x01C4}, {0x00DF, 0x00DF, 0x00DF},
      {0x0041, 0x0061, 0x0041}, {0x007A, 0x007A, 0x005A}, {0x0040, 0x0040, 0x0040},
      {0xFF21, 0xFF41, 0xFF21}, {0xFF5A, 0xFF5A, 0xFF3A}, {0xFFFF, 0xFFFF, 0xFFFF},
      {0, 0, 0},
      // Outside the BMP and negative values, EOF included, come back unchanged.
      {-1, -1, -1}, {EOF, EOF, EOF}, {0x10000, 0x10000, 0x10000}, {0x10041, 0x10041, 0x10041},
      {0x1FF21, 0x1FF21, 0x1FF21}, {INT_MIN, INT_MIN, INT_MIN}, {INT_MAX, INT_MAX, INT_MAX},
  };
  for (const CaseRow& r : rows) {
    EXPECT_EQ(tolowerU16(r.in), r.lower) << std::hex << r.in;
    EXPECT_EQ(toupperU16(r.in), r.upper) << std::hex << r.in;
  }
}

struct ClassRow {
  int c;
  const char* bits;  // upper lower alpha alnum print graph punct cntrl xdigit space
};

std::string Bits(int c) {
  int v[] = {isupperU16(c), islowerU16(c), isalphaU16(c), isalnumU16(c), isprintU16(c),
             isgraphU16(c), ispunctU16(c), iscntrlU16(c), isxdigitU16(c), isspaceU16(c)};
  std::string s;
  for (int b : v) s += b ? '1' : '0';
  return s;
}

TEST(U16Cty, ClassesOfUnicode31) {
  const ClassRow rows[] = {
      {0x01C5, "0011110000"},  // titlecase: alpha, neither upper nor lower
      {0x00A0, "0000111001"},  // no-break space: graphic and punctuation, white space
      {0x0020, "0000100001"},
      {0x001F, "0000000101"},  // information separator: white space and control
      {0x205F, "0000000000"},  // unassigned in 3.1
      {0x180E, "0000000100"},  // format character in 3.1: control, not space
      {0x2028, "0000111101"}, {0x06DD, "0000111000"}, {0x200B, "0000111001"},
      {0x3000, "0000111001"}, {0x0085, "0000000101"}, {0xFEFF, "0000000100"},
      {0x0041, "1011110010"}, {0x0066, "0111110010"}, {0x0039, "0001110010"},
      {0xFF21, "1011110000"}, {0x4E00, "0011110000"}, {0xAC00, "0011110000"},
      {0xD800, "0000000000"}, {0xE000, "0000000000"}, {0xFFFB, "0000000100"},
      {0x00B2, "0001110000"},  // superscript two: No, alphanumeric
      {-1, "0000000000"}, {EOF, "0000000000"}, {0x10000, "0000000000"}, {0x10041, "0000000000"},
      {0x1FFFF, "0000000000"}, {INT_MAX, "0000000000"}, {INT_MIN, "0000000000"},
  };
  for (const ClassRow& r : rows) EXPECT_EQ(Bits(r.c), r.bits) << std::hex << r.c;
}

}  // namespace
