// Direct conversion between the Japanese encodings (Shift-JIS, EUC-JP,
// 7-bit JIS): an output too small for the next character ends the call with
// "char code too long" and the cursors after the last whole character (a
// run into ISO-2022-JP stays open over it for a caller that goes on, and
// keeps only closed pairs for output handed back as final); a
// double-byte character cut at the input end is the broken tail; the
// one-byte copy mode passes bytes no family rule covers unchanged.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"

namespace {

class Family : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rscpi_init(-1); }
};

rscpCObj_t make(const char* from, const char* to, int miss = rscpmiss_stop)
{
  rscpCObj_t c;
  EXPECT_EQ(rscpCInit(&c, from, to, miss, rscpbroken_stop_finally, rscpfill_never), 0);
  rscpCSetCtrlCodeCv(&c, 1);
  EXPECT_EQ(rscpCActivate(&c), 0) << from << "->" << to;
  return c;
}

struct Out {
  int rc;
  std::string out;
  size_t consumed;
  std::string text, id;
};

Out run(rscpCObj_t& c, const std::string& in, size_t room, int kind = rscpcOutGoesOn)
{
  rscpe__clear_stack();
  std::string src(in), dst(room + 1, '\x5a');
  char* i = src.data();
  char* o = dst.data();
  int rc = rscpcConvertAs(&c, &o, dst.data() + room, &i, src.data() + src.size(), kind);
  EXPECT_EQ(dst[room], '\x5a') << "wrote past the output end";
  char text[128] = "";
  rscpe__last_text(text, sizeof text);
  const rscpErrorStack* st = rscpe__get_stack();
  std::string id = st->count > 0 ? std::string(st->entries[st->count - 1].tsl01, 3) : "";
  return {rc, dst.substr(0, (size_t)(o - dst.data())), (size_t)(i - src.data()), text, id};
}

const std::string kSjis = "a\x8a\xbf\x8e\x9a";              // a 漢字
const std::string kEuc = "a\xb4\xc1\xbb\xfa";               // a 漢字
const std::string kJis = "a\x1b$B4A;z\x1b(B";               // a 漢字

TEST_F(Family, OutputTooSmallStopsAfterTheLastWholeCharacter)
{
  const char* const kTooLong = "char code too long";
  const char* const kOverflow = "convert output buffer overflow";
  struct {
    const char *from, *to;
    std::string in;
    size_t room;
    std::string out;
    size_t consumed;
    const char *text = "char code too long", *id = "F42";
    int kind = rscpcOutGoesOn;
  } cases[] = {
      // one pair fits, the second does not
      {"8000", "8100", kSjis, 4, "a\xb4\xc1", 3},
      {"8200", "8000", kJis, 4, "a\x8a\xbf", 6},
      {"8200", "8100", kJis, 3, "a\xb4\xc1", 6},
      // a caller that goes on with fresh output: the pairs that fit are
      // written and the run stays open, so that the bytes do not depend on
      // the room (no ESC ( J ESC $ B between the pairs); here both pairs
      // fit and only the closing ESC ( J waits for the next call
      {"8000", "8200", kSjis.substr(1), 9, "\x1b$B4A;z", 4, kOverflow, "F39"},
      {"8100", "8200", kEuc.substr(1), 9, "\x1b$B4A;z", 4, kOverflow, "F39"},
      {"8000", "8200", kSjis.substr(1), 6, "\x1b$B4A", 2, kTooLong, "F42"},
      // output handed back as final: only pairs whose closing fits, the
      // escape pair around the run needing six bytes besides the pairs
      {"8000", "8200", kSjis.substr(1), 9, "\x1b$B4A\x1b(J", 2, kTooLong, "F42", rscpcOutFinal},
      {"8100", "8200", kEuc.substr(1), 9, "\x1b$B4A\x1b(J", 2, kTooLong, "F42", rscpcOutFinal},
      {"8100", "8200", kEuc.substr(1), 7, "", 0, kTooLong, "F42", rscpcOutFinal},
  };
  for (const auto& k : cases) {
    rscpCObj_t c = make(k.from, k.to);
    Out r = run(c, k.in, k.room, k.kind);
    EXPECT_EQ(r.rc, RSCPETOOLONG) << k.from << "->" << k.to << " room " << k.room;
    EXPECT_EQ(r.out, k.out) << k.from << "->" << k.to << " room " << k.room;
    EXPECT_EQ(r.consumed, k.consumed) << k.from << "->" << k.to << " room " << k.room;
    EXPECT_EQ(r.text, k.text) << k.from << "->" << k.to << " room " << k.room;
    EXPECT_EQ(r.id, k.id) << k.from << "->" << k.to << " room " << k.room;
    // With room enough the same input converts whole (a fresh object: the
    // one that stopped stands inside the run, waiting for its repetition).
    rscpCObj_t fresh = make(k.from, k.to);
    Out whole = run(fresh, k.in, 64);
    EXPECT_EQ(whole.rc, 0) << k.from << "->" << k.to;
    EXPECT_EQ(whole.consumed, k.in.size()) << k.from << "->" << k.to;
  }
  // Without room for the closing escape the run is written open (the
  // escape and the pairs) and a later call closes it.
  rscpCObj_t open = make("8100", "8200");
  Out r = run(open, kEuc.substr(1), 7);
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.out, "\x1b$B4A;z");
  EXPECT_EQ(r.consumed, 4u);
  r = run(open, "", 3);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "\x1b(J");
}

// rscpCConvertLen hands the rest back as a count, and its caller hands it
// over again from the start of its buffer: a character without target goes
// out with all its substitutes (one per byte) or not at all, so the count
// never ends inside a character; rscpCConvert, whose caller goes on from
// where the input stood, may write some of them and owe the rest.
TEST_F(Family, CountedCallerGetsWholeCharacters)
{
  const std::string text = "\x7f\xf0\x40" "A";  // f040: no target in the Korean page
  rscpCObj_t whole = make("8500", "4110", rscpmiss_substitute);
  Out all = run(whole, text, 64);
  ASSERT_EQ(all.rc, 0);
  ASSERT_EQ(all.out, "\x7f##A");
  for (size_t room = 1; room <= 6; ++room) {
    SCOPED_TRACE("room " + std::to_string(room));
    rscpCObj_t c = make("8500", "4110", rscpmiss_substitute);
    std::string rest = text, got;
    size_t consumed = 0;
    int rc = RSCPETOOLONG;
    for (int calls = 0; calls < 8 && rc == RSCPETOOLONG; ++calls) {
      std::string out(room + 1, '\x5a');
      int outLen = (int)room, inLen = (int)rest.size();
      rc = rscpCConvertLen(out.data(), &outLen, rest.data(), &inLen, &c);
      EXPECT_EQ(out[room], '\x5a') << "wrote past the room";
      consumed += (size_t)inLen;
      EXPECT_TRUE(consumed == 0 || consumed == 1 || consumed == 3 || consumed == 4) << "in=" << consumed;
      got.append(out.data(), (size_t)outLen);
      rest.erase(0, (size_t)inLen);
      if (inLen == 0 && outLen == 0)
        break;  // the next character does not fit this room at all
    }
    if (room == 1) {
      EXPECT_EQ(rc, RSCPETOOLONG);
      EXPECT_EQ(got, "\x7f") << "both substitutes or none";
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got, all.out);
    }
  }
  // The same 2-byte room through rscpCConvert: one substitute goes out for
  // the lead byte, the other is owed to the call that goes on.
  rscpCObj_t on = make("8500", "4110", rscpmiss_substitute);
  Out part = run(on, text, 2);
  EXPECT_EQ(part.rc, RSCPETOOLONG);
  EXPECT_EQ(part.out, "\x7f#");
  EXPECT_EQ(part.consumed, 2u);
}

TEST_F(Family, CutDoubleByteCharacterIsTheBrokenTail)
{
  struct {
    const char *from, *to;
    std::string in, out;
    size_t consumed;
  } cases[] = {
      {"8000", "8100", "a\x8a\xbf\x8e", "a\xb4\xc1", 3},
      {"8000", "8200", "\x8a", "", 0},
      {"8100", "8200", "\xb4\xc1\xbb", "\x1b$B4A\x1b(J", 2},
      {"8200", "8000", "a\x1b$B4A;", "a\x8a\xbf", 6},
      {"8200", "8100", "\x1b$B4", "", 3},
  };
  for (const auto& k : cases) {
    rscpCObj_t c = make(k.from, k.to);
    Out r = run(c, k.in, 64);
    EXPECT_EQ(r.rc, RSCPEUNIQ) << k.from << "->" << k.to;
    EXPECT_EQ(r.text, "input character broken") << k.from << "->" << k.to;
    EXPECT_EQ(r.consumed, k.consumed) << k.from << "->" << k.to;
    EXPECT_EQ(r.out, k.out) << k.from << "->" << k.to;
  }
}

TEST_F(Family, OneByteCopyPassesUncoveredBytes)
{
  // Half-width katakana have no place in 7-bit JIS: under the copy miss
  // mode they pass unchanged, one byte each, while the kanji are converted.
  rscpCObj_t stop = make("8000", "8200");
  Out miss = run(stop, "\xb1\x8a\xbf", 64);
  EXPECT_EQ(miss.rc, RSCPENOCONV);
  EXPECT_EQ(miss.consumed, 0u);
  rscpCObj_t copy = make("8000", "8200", rscpmiss_copy);
  Out r = run(copy, "\xb1\x8a\xbf", 64);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, std::string("\xb1\x1b$B4A\x1b(J"));
}

// No catalogue page has the GOF escape kinds or asks for a pair the
// direct rules do not know; an activated Shift-JIS/JIS/EUC object with
// the output kind changed afterwards shows those rules.
TEST_F(Family, EscapeFormsAndPairsWithoutRule)
{
  struct {
    const char *from, *to;
    int outKind;
    std::string in;
    int rc;
    std::string out, text, id;
  } cases[] = {
      {"8000", "8100", 20, "a\x8a\xbf", 0, "a^J8ABF", "", ""},
      {"8000", "8100", 21, "\x8e\x9a", 0, "\x5f\xd1\xf8\xc5\xf9\xc1", "", ""},
      {"8200", "8000", 6, "\x1b$B4A", RSCPENOCONV, "", "from JIS to non SJIS (not impl)", "F2K"},
      {"8100", "8200", 4, "\xb4\xc1", RSCPENOCONV, "", "from EUC to .. (not impl)", "F2K"},
      // Shift-JIS to an L1 kind: lead bytes up to 0x9F with a trail byte
      // 0x40-0x7E are copied.
      {"8000", "8100", 30, "\x88\x40", 0, "\x88\x40", "", ""},
      // EUC to an L1 kind pair by pair (lead bytes up to 0xD0).
      {"8100", "8200", 30, "\xb4\xc1", 0, "\x8a\xbf", "", ""},
  };
  for (const auto& k : cases) {
    rscpCObj_t c = make(k.from, k.to);
    c.out_major = k.outKind;
    Out r = run(c, k.in, 64);
    EXPECT_EQ(r.rc, k.rc) << k.from << " to kind " << k.outKind;
    EXPECT_EQ(r.out, k.out) << k.from << " to kind " << k.outKind;
    if (k.rc != 0) {
      EXPECT_EQ(r.text, k.text) << k.from << " to kind " << k.outKind;
      EXPECT_EQ(r.id, k.id) << k.from << " to kind " << k.outKind;
      EXPECT_EQ(r.consumed, 0u);
    }
  }
  // A GOF_A escape read back is copied to the same kind.
  rscpCObj_t g = make("8000", "8100");
  g.in_major = 20;
  g.out_major = 20;
  Out r = run(g, "^J8ABF", 64);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "^J8ABF");
  g.out_major = 1;
  r = run(g, "^J8ABF", 64);
  EXPECT_EQ(r.rc, RSCPENOCONV);
  EXPECT_EQ(r.text, "from GOF_A to .. (not impl)");
  EXPECT_EQ(r.id, "GOF");
}

// Under the restartable policy a double-byte run of 7-bit JIS cut by the
// input end or by a full output continues in the next call without its
// escape: converted in pieces, with every split of the input and small
// outputs grown until the call makes progress, the result equals the one
// call result (Python's codecs give the expected bytes).
TEST_F(Family, DoubleByteRunKeptAcrossCalls)
{
  // a漢字bc CR LF こんにちは、世界。 xyz LF 表示 (the page has no
  // half-width katakana set); the last run ends without its escape.
  const std::string jis = "a\x1b$B4A;z\x1b(Bbc\r\n\x1b$B$3$s$K$A$O!\"@$3&!#\x1b(B xyz\n\x1b$BI=<(";
  struct {
    const char* to;
    std::string want;
  } cases[] = {
      {"8000", "a\x8a\xbf\x8e\x9a" "bc\r\n\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81" "A\x90\xa2\x8a" "E\x81"
               "B xyz\n\x95\\\x8e\xa6"},
      {"8100", "a\xb4\xc1\xbb\xfa" "bc\r\n\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf\xa1\xa2\xc0\xa4\xb3\xa6\xa1\xa3"
               " xyz\n\xc9\xbd\xbc\xa8"},
  };
  for (const auto& k : cases) {
    auto make2 = [&] {
      rscpCObj_t c;
      EXPECT_EQ(rscpCInit(&c, "8200", k.to, rscpmiss_stop, rscpbroken_stop_restartable, rscpfill_never), 0);
      rscpCSetCtrlCodeCv(&c, 1);
      EXPECT_EQ(rscpCActivate(&c), 0) << "8200->" << k.to;
      return c;
    };
    // A run cut at the input end leaves the set of ESC $ B in force, as the
    // tables put it; the escape that ends the run takes it back.
    rscpCObj_t cut = make2();
    const int jisSet =
        rscpfss_find_shift_sequence(3, (const unsigned char*)"\x1b$B", 3, (const unsigned char*)"\x1b(J") + 1;
    ASSERT_GT(jisSet, 0);
    Out head = run(cut, "a\x1b$B4A;", 64);
    EXPECT_EQ(head.rc, RSCPEUNIQ) << k.to;
    EXPECT_EQ(head.consumed, 6u) << k.to;
    EXPECT_EQ((int)((cut.iso2022 >> 10) & 0xF), jisSet) << k.to;
    Out tail = run(cut, ";z\x1b(Bb", 64);
    EXPECT_EQ(tail.rc, 0) << k.to;
    EXPECT_EQ(head.out + tail.out, k.want.substr(0, 5) + "b") << k.to;
    EXPECT_NE((int)((cut.iso2022 >> 10) & 0xF), jisSet) << k.to;
    rscpCObj_t one = make2();
    Out whole = run(one, jis, 256);
    ASSERT_EQ(whole.rc, 0) << k.to << ": " << whole.text;
    ASSERT_EQ(whole.out, k.want) << k.to;
    for (size_t split = 0; split <= jis.size(); ++split) {
      for (size_t room0 = 1; room0 <= 16; ++room0) {
        rscpCObj_t c = make2();
        std::string out;
        size_t pos = 0, end = split, room = room0;
        bool done = false;
        for (int calls = 0; calls < 1000 && !done; ++calls) {
          Out r = run(c, jis.substr(pos, end - pos), room);
          out += r.out;
          pos += r.consumed;
          const bool progress = r.consumed > 0 || !r.out.empty();
          if (r.rc == RSCPETOOLONG) {
            room = progress ? room0 : room + 1;
            ASSERT_LE(room, 64u) << k.to << " split " << split << " room " << room0;
            continue;
          }
          // The piece before the split ends whole or with a cut character.
          const bool cutAtSplit = r.rc == RSCPEUNIQ && end < jis.size();
          ASSERT_TRUE(r.rc == 0 || cutAtSplit)
              << k.to << " split " << split << " room " << room0 << " rc " << r.rc << " " << r.text;
          if (end == jis.size() && r.rc == 0)
            done = true;
          end = jis.size();
        }
        ASSERT_TRUE(done) << k.to << " split " << split << " room " << room0;
        ASSERT_EQ(out, k.want) << k.to << " split " << split << " room " << room0;
      }
    }
  }
}

}  // namespace

namespace {

// A JIS byte whose partner is not a JIS byte inside a double-byte run (here
// a NUL) ends the conversion by the broken-input policy; the call returns
// (it used to spin on that byte for ever).
TEST_F(Family, LoneJisByteInsideARunEndsTheCall)
{
  const std::string in = std::string("a\x1b$B3\0\0A;z\x1b(Bb", 14);
  for (int broken : {rscpbroken_stop_finally, rscpbroken_stop_restartable}) {
    rscpCObj_t c;
    ASSERT_EQ(rscpCInit(&c, "8200", "8000", rscpmiss_stop, broken, rscpfill_never), 0);
    rscpCSetCtrlCodeCv(&c, 1);
    ASSERT_EQ(rscpCActivate(&c), 0);
    Out r = run(c, in, 64);
    EXPECT_NE(r.rc, 0);
    EXPECT_LE(r.consumed, 5u);
    EXPECT_GE(r.consumed, 4u);
    EXPECT_EQ(r.out.substr(0, 1), "a");
  }
}

}  // namespace
