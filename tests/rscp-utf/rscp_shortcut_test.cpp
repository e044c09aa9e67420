// Shortcut tables against Python's codecs, and which shortcut fits which
// pair and options.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "rscpc.h"
#include "rscperr.h"
#include "rscpint.h"

namespace {

class RscpShortcut : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_EQ(rscpi_init(-1), 0); }
};

// Python's decoding of each byte 0-255 in a codec: the code point, or -1.
std::vector<int> pythonDecode(const char* codec)
{
  std::string cmd = std::string("python3 -c \"import sys\nfor b in range(256):\n try: print(ord(bytes([b]).decode('") +
                    codec + "')))\n except UnicodeDecodeError: print(-1)\"";
  std::vector<int> r;
  FILE* p = popen(cmd.c_str(), "r");
  int v;
  while (p && fscanf(p, "%d", &v) == 1)
    r.push_back(v);
  if (p)
    pclose(p);
  return r;
}

rscpCObj_t shortcutObject(const char* in, const char* out)
{
  rscpCObj_t o;
  rscpCInit(&o, in, out, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
  rscpCSetCtrlCodeCv(&o, 1);
  rscpCSetZorOwnChCv(&o, 0);
  EXPECT_EQ(rscpCActivate(&o), 0);
  return o;
}

TEST_F(RscpShortcut, WhichShortcutFits)
{
  struct {
    const char *in, *out;
    bool usual;
    int kind;
  } cases[] = {{"1100", "4102", true, 1},  {"1160", "4103", true, 1}, {"4102", "1100", true, 3},
               {"4103", "1101", true, 3},  {"4102", "4103", true, 5}, {"4103", "4103", true, 6},
               {"4103", "4102", false, 5}, {"1100", "4102", false, 0}, {"1100", "4110", true, 0},
               {"4110", "4103", true, 0}};
  for (const auto& c : cases) {
    rscpCObj_t o;
    if (c.usual) {
      o = shortcutObject(c.in, c.out);
    } else {
      rscpCInit(&o, c.in, c.out, 1, 1, 0);
      ASSERT_EQ(rscpCActivate(&o), 0);
    }
    EXPECT_EQ(rscpNoShortCutConversion(&o), c.kind) << c.in << "->" << c.out;
  }
}

TEST_F(RscpShortcut, SingleByteTablesMatchPython)
{
  struct {
    const char *cp, *codec;
  } pages[] = {{"1100", "latin-1"}, {"1160", "cp1252"}, {"1101", "ascii"}};
  for (const auto& pg : pages) {
    std::vector<int> py = pythonDecode(pg.codec);
    ASSERT_EQ(py.size(), 256u) << pg.codec;
    // To UTF-16: 1160 has bytes without a character and no table; 1101's
    // upper half gives the substitute.
    rscpCObj_t in = shortcutObject(pg.cp, "4102");
    unsigned char t16[512];
    int rc = rscpShortcutSbcsToU16(&in, t16);
    bool complete = true;
    for (int v : py)
      complete = complete && v >= 0;
    if (!complete && strcmp(pg.cp, "1101") != 0) {
      EXPECT_EQ(rc, RSCPENOCONV) << pg.cp;
    } else {
      ASSERT_EQ(rc, 0) << pg.cp;
      for (int b = 0; b < 256; ++b)
        EXPECT_EQ(t16[2 * b] << 8 | t16[2 * b + 1], py[b] >= 0 ? py[b] : '#') << pg.cp << " byte " << b;
    }
    // From UTF-16: every byte Python decodes is reached from its character;
    // everything else is the substitute.
    rscpCObj_t out = shortcutObject("4103", pg.cp);
    std::vector<unsigned char> t(65536);
    int used = 0;
    ASSERT_EQ(rscpShortcutU16ToSbcs(&out, t.data(), &used), 0) << pg.cp;
    std::vector<int> want(65536, -1);
    int last = 0;
    for (int b = 0; b < 256; ++b)
      if (py[b] >= 0) {
        want[py[b]] = b;
        if (py[b] + 1 > last)
          last = py[b] + 1;
      }
    EXPECT_EQ(used, last) << pg.cp;
    for (int cp = 0; cp < 65536; ++cp)
      ASSERT_EQ(t[cp], want[cp] >= 0 ? want[cp] : '#') << pg.cp << " U+" << std::hex << cp;
  }
}

// The double-byte pages offer the double-byte table; a byte or pair the
// page does not map is 0xFFFF in it. Every byte and pair is checked against
// the converter of the same pair (miss stop), into UTF-16 of either byte
// order: the table holds a code unit as its value and a surrogate pair in
// the output's byte order (little-endian into 4103).
TEST_F(RscpShortcut, DoubleByteTablesAgreeWithTheConverter)
{
  // Every double-byte page of the catalogue that activates into UTF-16.
  for (const char* to : {"4102", "4103"}) {
    int offered = 0;
    for (const char* cp : {"8000", "8004", "8300", "8304", "8340", "8341", "8344", "8345", "8400", "8404", "8450",
                           "8500", "8504", "8600", "8604"}) {
      SCOPED_TRACE(std::string(cp) + "->" + to);
      rscpCObj_t o;
      rscpCInit(&o, cp, to, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
      rscpCSetCtrlCodeCv(&o, 1);
      rscpCSetZorOwnChCv(&o, 0);
      if (rscpCActivate(&o) != 0 || rscpNoShortCutConversion(&o) != 2)
        continue;
      ++offered;
      unsigned char kinds[256];
      uint16_t table[256];
      std::vector<uint32_t> pages(256 * 256);
      unsigned char spare[512];
      int count = -1;
      ASSERT_EQ(rscpShortcutDbcsToU16(&o, kinds, table, pages.data(), &count, spare), 0);
      ASSERT_GT(count, 0);
      rscpCObj_t conv;
      ASSERT_EQ(rscpCInit(&conv, cp, to, rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never), 0);
      rscpCSetCtrlCodeCv(&conv, 1);
      rscpCSetZorOwnChCv(&conv, 0);
      ASSERT_EQ(rscpCActivate(&conv), 0);
      auto run = [&](const unsigned char* bytes, int n, std::string* out) {
        char in[2], buf[16];
        memcpy(in, bytes, (size_t)n);
        char* ip = in;
        char* op = buf;
        rscpCResetState(&conv);
        int rc = rscpCConvert(&conv, &op, buf + sizeof buf, &ip, in + n);
        out->assign(buf, (size_t)(op - buf));
        return rc == 0 && ip != in + n ? -1 : rc;
      };
      // The bytes the converter writes for a table word: a unit is its
      // value (high byte first in the word), a surrogate pair stands in the
      // output's byte order already.
      const bool little = strcmp(to, "4103") == 0;
      auto be = [little](uint32_t word) {
        std::string s;
        if (word > 0xFFFF)
          s += {(char)(word >> 24), (char)(word >> 16), (char)(word >> 8), (char)word};
        else if (little)
          s += {(char)word, (char)(word >> 8)};
        else
          s += {(char)(word >> 8), (char)word};
        return s;
      };
      int singles = 0, unmapped = 0, pairs = 0, holes = 0;
      for (int b = 0; b < 256; ++b) {
        const unsigned char one[1] = {(unsigned char)b};
        std::string out;
        ASSERT_TRUE(kinds[b] == 1 || kinds[b] == 2) << b;
        if (kinds[b] == 1) {
          int rc = run(one, 1, &out);
          if (table[b] == 0xFFFF) {
            ++unmapped;
            EXPECT_NE(rc, 0) << "byte " << b;
          } else {
            ++singles;
            EXPECT_EQ(rc, 0) << "byte " << b;
            EXPECT_EQ(out, be(table[b])) << "byte " << b;
          }
          continue;
        }
        ASSERT_EQ(table[b] % 256, 0) << b;
        ASSERT_LT(table[b] / 256, count) << b;
        const uint32_t* page = pages.data() + table[b];
        for (int t = 0; t < 256; ++t) {
          const unsigned char two[2] = {(unsigned char)b, (unsigned char)t};
          int rc = run(two, 2, &out);
          if (page[t] != 0xFFFF) {
            ++pairs;
            ASSERT_EQ(rc, 0) << b << " " << t;
            ASSERT_EQ(out, be(page[t])) << b << " " << t;
          } else {
            ++holes;
            // Either no character at all, or the lead byte alone is one
            // (its value in the spare entry) and the second byte goes on.
            const std::string lead = be((uint32_t)spare[2 * b] << 8 | spare[2 * b + 1]);
            ASSERT_TRUE(rc != 0 || out.compare(0, 2, lead) == 0) << b << " " << t << " rc " << rc;
          }
        }
      }
      EXPECT_GT(singles, 60);
      EXPECT_GT(pairs, 7000);
      EXPECT_GT(unmapped + holes, 0);
    }
    EXPECT_GE(offered, 4) << to;
  }
}

TEST_F(RscpShortcut, BuildersRefuseObjectsTheyDoNotFit)
{
  rscpCObj_t o;
  rscpCInit(&o, "1100", "4102", 1, 1, 0);  // control codes not tried
  ASSERT_EQ(rscpCActivate(&o), 0);
  unsigned char t16[512];
  EXPECT_EQ(rscpShortcutSbcsToU16(&o, t16), RSCPEINVAL);
  char text[120] = {0};
  rscpe__last_text(text, 119);
  EXPECT_STREQ(text, "no shortcut conversion table");
  rscpCObj_t u = shortcutObject("4103", "1100");
  std::vector<int16_t> t(65536), pages(1024 * 1024);
  int count = -1;
  // Single-byte output through the double-byte builder: the BMP as codes,
  // no supplementary character mapped, so no page counted.
  ASSERT_EQ(rscpShortcutU16ToDbcs(&u, t.data(), pages.data(), &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(t[0xE9], 0xE9);
  EXPECT_EQ(t[0x20AC], '#');
  EXPECT_EQ(t[0xD800], 0);
  EXPECT_EQ(t[0xDBFF], 0);
  EXPECT_EQ(pages[5], '#');
}

}  // namespace
