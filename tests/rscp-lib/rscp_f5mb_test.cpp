// Unpacking of the packed byte maps and of the Unicode map rows: the digit
// numbers, runs, rows taken from a base map, and malformed streams.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "rscpf5mb.h"
#include "rscpint.h"

namespace {

TEST(RscpF5Packed, Numbers)
{
  struct Case {
    const char* text;
    long want;
    size_t used;
  } cases[] = {
      {"#", 0, 1},      {"C", 31, 1},     {"D$", 32, 2},   // "D": 0 and more digits follow; "$": 1
      {"d#", 31, 2},    {"e", -1, 0},     {"D", -1, 0},    {"?", -1, 0}, {"\\", -1, 0}, {"", -1, 0},
      {"ddddddd", -1, 0},  // more than 31 bits
  };
  for (const Case& c : cases) {
    const char* cur = c.text;
    EXPECT_EQ(rscpF5MbNumber(&cur), c.want) << c.text;
    EXPECT_EQ((size_t)(cur - c.text), c.used) << c.text;
  }
}

// Digits for small numbers: value v < 32 is the character at index v.
std::string d(unsigned v)
{
  std::string digits;
  for (int c = 0x23; c < 0x7F && digits.size() < 64; ++c)
    if (c != '?' && c != '\\')
      digits += (char)c;
  std::string out;
  while (v >= 32) {
    out += digits[(v & 31) | 32];
    v >>= 5;
  }
  return out + digits[v];
}

std::string value(const unsigned char* row) { return std::to_string(row[0] | row[1] << 8 | row[2] << 16); }

// The built-in maps keep their rows for the life of the process; a map of a
// test lives on the stack, so its rows go with it.
struct RowsOf {
  RscpF5PackedMap& map;
  ~RowsOf() {
    for (const void*& r : map.desc.rows) {
      delete[] static_cast<const unsigned char*>(r);
      r = nullptr;
    }
    map.ready = 0;
  }
};

TEST(RscpF5Packed, MapRowsRunsBaseAndShortRows)
{
  // Base: double-byte rows 8140-8142 -> U+3000-3002 (one run), 8150 -> U+3010.
  static std::string baseD = d(0x8140) + d(0x3000 * 2) + d(2) + d(0x8150 - 0x8143) + d((0x3010 - 0x3003) * 2) + d(0);
  static std::string empty;
  RscpF5PackedMap base = {{{0, 4, 0, 0}, {nullptr, nullptr, nullptr, nullptr}},
                          {empty.c_str(), baseD.c_str(), empty.c_str(), empty.c_str()},
                          {0, 4, 0, 0}, nullptr, nullptr, 0};
  RowsOf baseRows{base};
  // Map: single bytes 41, 42 -> U+0041, 0042; its own double row 8145 -> U+4E00;
  // from the base take 1, skip 2, take 1 (8140 and 8150); a 3-byte row
  // 8FA2AF -> U+02D8 and a 4-byte row 81308130 -> U+0080 (value going down:
  // zigzag odd).
  static std::string s1 = d(0x41) + d(0x41 * 2) + d(1);
  static std::string own = d(0x8145) + d(0x4E00 * 2) + d(0);
  static std::string take = d(1) + d(2) + d(1);
  static std::string s3 = d(0x8FA2AF) + d(0x2D8 * 2) + d(0);
  static std::string s4 = d(0x81308130) + d(0x80 * 2) + d(0);
  RscpF5PackedMap map = {{{2, 3, 2, 0}, {nullptr, nullptr, nullptr, nullptr}},
                         {s1.c_str(), own.c_str(), s3.c_str(), s4.c_str()},
                         {2, 1, 1, 1}, &base, take.c_str(), 0};
  RowsOf mapRows{map};
  rscpF5MbUnpack(&map);
  ASSERT_EQ(map.ready, 1);
  ASSERT_EQ(base.ready, 1);
  ASSERT_EQ(map.desc.counts[0], 2u);
  const unsigned char* r = (const unsigned char*)map.desc.rows[0];
  EXPECT_EQ(value(r) + "/" + std::to_string(r[3]) + " " + value(r + 4) + "/" + std::to_string(r[7]), "65/65 66/66");
  ASSERT_EQ(map.desc.counts[1], 3u);
  r = (const unsigned char*)map.desc.rows[1];
  std::string got;
  for (int i = 0; i < 3; ++i, r += 8)
    got += std::to_string(r[3] << 8 | r[4]) + "=" + value(r) + " ";
  EXPECT_EQ(got, std::to_string(0x8140) + "=" + std::to_string(0x3000) + " " + std::to_string(0x8145) + "=" +
                     std::to_string(0x4E00) + " " + std::to_string(0x8150) + "=" + std::to_string(0x3010) + " ");
  ASSERT_EQ(map.desc.counts[2], 2u);
  r = (const unsigned char*)map.desc.rows[2];
  EXPECT_EQ(r[3], 3);
  EXPECT_EQ(memcmp(r + 4, "\x8F\xA2\xAF", 3), 0);
  EXPECT_EQ(value(r), std::to_string(0x2D8));
  EXPECT_EQ(r[8 + 3], 4);
  EXPECT_EQ(memcmp(r + 12, "\x81\x30\x81\x30", 4), 0);
  EXPECT_EQ(value(r + 8), std::to_string(0x80));
  EXPECT_EQ(map.desc.counts[3], 0u);
}

TEST(RscpF5Packed, MalformedOrMiscountedStreamsGiveNoRows)
{
  static std::string empty;
  struct Case {
    std::string stream;
    unsigned count;
  } cases[] = {
      {d(0x41) + d(0x82), 1},               // a run cut short
      {d(0x41) + d(0x82) + d(0), 2},        // fewer rows than counted
      {d(0x41) + d(0x82) + d(5), 2},        // more rows than counted
      {d(0x41) + "?" + d(0), 1},            // not a digit
      {d(0) + d(1) + d(0), 1},              // value below zero
  };
  for (const Case& c : cases) {
    RscpF5PackedMap map = {{{c.count, 0, 0, 0}, {nullptr, nullptr, nullptr, nullptr}},
                           {c.stream.c_str(), empty.c_str(), empty.c_str(), empty.c_str()},
                           {c.count, 0, 0, 0}, nullptr, nullptr, 0};
    RowsOf rows{map};
    rscpF5MbUnpack(&map);
    EXPECT_EQ(map.desc.counts[0], 0u) << c.stream;
    EXPECT_NE(map.desc.rows[0], nullptr);
  }
}

}  // namespace

// The NLS kind of each catalogue row must measure every code of its own maps
// at its full length: a wrong kind would cut or join characters at
// boundaries.
TEST(RscpF5Packed, CatalogueKindsMeasureTheirOwnCodes)
{
  int pages = 0;
  for (int i = 0;; ++i) {
    const char* row = rscpF5CatalogueRow(i);
    if (row[0] == ' ')
      break;
    int kind = (row[81] - '0') * 10 + (row[82] - '0');
    if (kind == 0 || row[92] == ' ')
      continue;
    const RscpF5SegEntry* list = rscpSegFind(row + 92);
    ASSERT_NE(list, nullptr) << std::string(row, 4);
    if (list->kind != 3)
      continue;
    const unsigned char(*sub)[8] = static_cast<const unsigned char(*)[8]>(list->desc);
    for (int s = 0; sub[s][0] != ' ' && sub[s][0] != 0; ++s) {
      const RscpF5SegEntry* e = rscpSegFind(reinterpret_cast<const char*>(sub[s]));
      ASSERT_NE(e, nullptr);
      if (e->kind != 1)
        continue;
      pages += s == 0;  // the page's main map; a second map follows it
      const RscpF5MapDesc* m = static_cast<const RscpF5MapDesc*>(e->desc);
      int bad = 0;
      const unsigned char* r = static_cast<const unsigned char*>(m->rows[0]);
      for (unsigned k = 0; k < m->counts[0]; ++k, r += 4) {
        unsigned char code[2] = {r[3], 0x20};
        bad += rscpNLSCharLen(code, 2, kind) != 1;
      }
      r = static_cast<const unsigned char*>(m->rows[1]);
      for (unsigned k = 0; k < m->counts[1]; ++k, r += 8)
        bad += rscpNLSCharLen(r + 3, 2, kind) != 2;
      r = static_cast<const unsigned char*>(m->rows[2]);
      for (unsigned k = 0; k < m->counts[2]; ++k, r += 8)
        bad += rscpNLSCharLen(r + 4, r[3] & 31, kind) != (r[3] & 31) || rscpNLSMaxCharLen(kind) < (r[3] & 31);
      EXPECT_EQ(bad, 0) << std::string(row, 4) << " kind " << kind;
    }
  }
  EXPECT_EQ(pages, 15);
}
