// ISO-2022-JP (8200) and ISO-2022-KR (8599) through converter objects: the
// reader's shift sequences (ESC ( J as well as ESC ( B), a bad pair inside a
// double-byte run as one unit, the input set kept over a full output, the
// writer's escape and pair written where the closing sequence does not fit
// (closed by a later call), and round trips of random text through 8200
// with every output room.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscpcall.h"
#include "rscperr.h"

namespace {

class Iso2022 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rscpi_init(-1); }
};

rscpCObj_t make(const char* from, const char* to, int miss, int broken)
{
  rscpCObj_t c;
  EXPECT_EQ(rscpCInit(&c, from, to, miss, broken, rscpfill_never), 0);
  rscpCSetCtrlCodeCv(&c, 1);
  EXPECT_EQ(rscpCActivate(&c), 0) << from << "->" << to;
  return c;
}

using Out = ConvOut;

Out once(rscpCObj_t& c, const std::string& in, size_t room = 256) { return convertOnce(c, in, room); }

// The caller's loop: on 32 the output is taken and the call repeated with
// fresh output from where the input stood, until the input is used up and
// the call succeeds. Each call must make progress.
Out repeated(rscpCObj_t& c, const std::string& in, size_t room)
{
  std::string src(in), all;
  char* i = src.data();
  char* const end = src.data() + src.size();
  int rc = 0;
  for (size_t calls = 0; calls < 4 * in.size() + 16; ++calls) {
    std::string dst(room + 1, '\x5a');
    char* o = dst.data();
    char* before = i;
    rc = rscpCConvert(&c, &o, dst.data() + room, &i, end);
    EXPECT_EQ(dst[room], '\x5a') << "wrote past the output end";
    all.append(dst.data(), (size_t)(o - dst.data()));
    if (rc != RSCPETOOLONG)
      return {rc, all, (size_t)(i - src.data())};
    if (i == before && o == dst.data()) {
      ADD_FAILURE() << "no progress with room " << room;
      break;
    }
  }
  return {-1, all, (size_t)(i - src.data())};
}

const std::string kA = "\xe4\xba\x9c";  // 亜, JIS 30 21

TEST_F(Iso2022, ReaderTakesBothWaysBackAndPairsAsUnits)
{
  struct {
    std::string in;
    int miss;
    std::string want;
  } cases[] = {
      // ESC ( J leads back to single bytes: consumed, nothing produced.
      {"a\x1b(Jb\x1b(B", rscpmiss_stop, "ab"},
      {"\x1b$B0!\x1b(J\\~", rscpmiss_stop, kA + "\\~"},
      {"\x1b$B0!\x1b(Bx\x1b$B0!\x1b(Jy", rscpmiss_stop, kA + "x" + kA + "y"},
      // A pair without a character is one unit, as Python reads it.
      {"\x1b$B-!0!0!\x1b(BA", rscpmiss_substitute, "#" + kA + kA + "A"},
      {"\x1b$B\x29\x21" "0!\x1b(B", rscpmiss_substitute, "#" + kA},
      // A control byte between pairs is read alone.
      {"\x1b$B0!\n0!\x1b(B", rscpmiss_stop, kA + "\n" + kA},
      // An ESC followed by anything else is a plain byte; ESC $ @ is no
      // sequence of the page.
      {"a\x1bxb", rscpmiss_stop, "a\x1bxb"},
      {"a\x1b$@b", rscpmiss_stop, "a\x1b$@b"},
  };
  for (const auto& k : cases) {
    rscpCObj_t c = make("8200", "4110", k.miss, rscpbroken_stop_finally);
    Out r = once(c, k.in);
    EXPECT_EQ(r.rc, 0) << k.in;
    EXPECT_EQ(r.out, k.want) << k.in;
    EXPECT_EQ(r.consumed, k.in.size()) << k.in;
  }
  // Stopping at a bad pair names both bytes.
  rscpCObj_t stop = make("8200", "4110", rscpmiss_stop, rscpbroken_stop_finally);
  rscpe__clear_stack();
  Out r = once(stop, "\x1b$B-!0!\x1b(B");
  EXPECT_EQ(r.rc, RSCPENOCONV);
  EXPECT_EQ(r.consumed, 3u);
  const char *p1 = nullptr, *p2 = nullptr;
  int l1 = 0, l2 = 0;
  rscpe__last_params(&p1, &l1, &p2, &l2);
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(std::string(p1, (size_t)l1), "len=2,data=2d21");
  // In another page the lead byte alone is at fault.
  rscpCObj_t sj = make("8000", "4110", rscpmiss_stop, rscpbroken_stop_finally);
  rscpe__clear_stack();
  r = once(sj, "\x81\x20");
  EXPECT_EQ(r.rc, RSCPENOCONV);
  rscpe__last_params(&p1, &l1, &p2, &l2);
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(std::string(p1, (size_t)l1), "len=1,data=81");
}

TEST_F(Iso2022, InputSetSurvivesAFullOutput)
{
  const std::string jp = "\x1b$B0!0!0!\x1b(B";
  for (int broken : {rscpbroken_like_miss, rscpbroken_stop_finally, rscpbroken_stop_restartable}) {
    for (size_t room = 3; room <= 8; ++room) {
      rscpCObj_t c = make("8200", "4110", rscpmiss_substitute, broken);
      Out r = repeated(c, jp, room);
      EXPECT_EQ(r.rc, 0) << broken << " room " << room;
      EXPECT_EQ(r.out, kA + kA + kA) << broken << " room " << room;
    }
  }
  // 8599: shift-out, two pairs; as whole, so with one or two bytes of room.
  const std::string kr = "\x0e\x24\x21\x40\x41\x0f";
  rscpCObj_t whole = make("8599", "4103", rscpmiss_substitute, rscpbroken_like_miss);
  Out w = once(whole, kr);
  ASSERT_EQ(w.rc, 0);
  ASSERT_EQ(w.out.size(), 4u);
  for (int broken : {rscpbroken_like_miss, rscpbroken_stop_finally}) {
    for (size_t room : {2u, 3u}) {
      rscpCObj_t c = make("8599", "4103", rscpmiss_substitute, broken);
      Out r = repeated(c, kr, room);
      EXPECT_EQ(r.rc, 0) << broken << " room " << room;
      EXPECT_EQ(r.out, w.out) << broken << " room " << room;
    }
  }
  // The simple call keeps its converter's set between calls as well.
  std::string all;
  const char* i = jp.data();
  const char* const end = jp.data() + jp.size();
  int rc = RSCPETOOLONG;
  for (int calls = 0; calls < 16 && rc == RSCPETOOLONG; ++calls) {
    char buf[4];
    char* o = buf;
    rc = UcnToUtf8nCP("8200", &o, buf + sizeof buf, &i, end);
    all.append(buf, (size_t)(o - buf));
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(all, kA + kA + kA);
}

// rscpCConvertLen carries the object's state from call to call: a text
// written in two calls gives the bytes of one call, and the saved state
// tells an object left open from a closed one; rscpCResetState starts the
// next text afresh. rscpCConvertAndLocate converts again from the state it
// started in.
TEST_F(Iso2022, StateGoesOnFromCallToCallAndResetStartsAfresh)
{
  const std::string text = kA + kA;  // 1b2442 3021 3021 1b2842 as a whole
  rscpCObj_t c = make("4110", "8200", rscpmiss_stop, rscpbroken_stop_finally);
  rscpCState fresh;
  rscpCSaveState(&c, &fresh);
  std::string src = text, dst(64, '\0');
  int ol = 5, il = (int)src.size();
  ASSERT_EQ(rscpCConvertLen(dst.data(), &ol, src.data(), &il, &c), RSCPETOOLONG);
  EXPECT_EQ(dst.substr(0, (size_t)ol), "\x1b$B0!");
  EXPECT_EQ(rscpCSameState(&c, &fresh), 0) << "an open set is part of the state";
  std::string rest = src.substr((size_t)il);
  int ol2 = 64, il2 = (int)rest.size();
  ASSERT_EQ(rscpCConvertLen(dst.data(), &ol2, rest.data(), &il2, &c), 0);
  EXPECT_EQ(dst.substr(0, (size_t)ol2), "0!\x1b(B");
  // Abandoned after the first call: the reset starts the text afresh.
  ol = 5;
  il = (int)src.size();
  ASSERT_EQ(rscpCConvertLen(dst.data(), &ol, src.data(), &il, &c), RSCPETOOLONG);
  rscpCResetState(&c);
  EXPECT_EQ(rscpCSameState(&c, &fresh), 1);
  ol = 64;
  il = (int)src.size();
  ASSERT_EQ(rscpCConvertLen(dst.data(), &ol, src.data(), &il, &c), 0);
  EXPECT_EQ(dst.substr(0, (size_t)ol), "\x1b$B0!0!\x1b(B");

  // A stop inside a double-byte run, then the text again with substitutes:
  // the leading ASCII is ASCII again.
  rscpCObj_t l = make("8200", "4110", rscpmiss_stop, rscpbroken_stop_finally);
  std::string in = "AB\x1b$B0!\x22\x7f\x1b(BC", out(64, '\0');
  char* i = in.data();
  char* o = out.data();
  int added = 0, inDone = 0, outDone = 0;
  char fail[8];
  unsigned failSize = sizeof fail;
  EXPECT_EQ(rscpCConvertAndLocate(&l, &o, out.data() + out.size(), &i, in.data() + in.size(), &added, &inDone,
                                  &outDone, fail, &failSize),
            0);
  EXPECT_EQ(std::string(out.data(), (size_t)(o - out.data())), "AB" + kA + "#C");
  EXPECT_EQ(added, 1);
}

// An escape cut by the end of the input is broken input under every miss
// policy and with control codes tried or refused: like_miss writes one
// substitute and uses the input up; the stops give 512 at the ESC, and
// stop_restartable goes on where the rest of the escape is appended. The
// whole escape is read as one.
TEST_F(Iso2022, EscapeCutByTheInputEnd)
{
  struct {
    const char* page;
    std::string escape;  // a whole shift sequence of the page
  } pages[] = {{"8200", "\x1b$B"}, {"8200", "\x1b(B"}, {"8200", "\x1b(J"}, {"8599", "\x1b$)C"}};
  for (const auto& pg : pages) {
    for (int miss : {rscpmiss_stop, rscpmiss_substitute, rscpmiss_copy}) {
      for (int broken : {rscpbroken_stop_finally, rscpbroken_like_miss, rscpbroken_stop_restartable}) {
        for (int ctrl : {0, 1}) {
          for (size_t n = 1; n <= pg.escape.size(); ++n) {
            // After ASCII and after a double-byte pair of 8200.
            for (const std::string& head : {std::string("A"), std::string(pg.page[1] == '2' ? "\x1b$B0!" : "A")}) {
              const std::string in = head + pg.escape.substr(0, n);
              const std::string where = std::string(pg.page) + " miss " + std::to_string(miss) + " broken " +
                                        std::to_string(broken) + " ctrl " + std::to_string(ctrl) + " cut " +
                                        std::to_string(n) + " after " + std::to_string(head.size());
              const std::string before = head == "A" ? "A" : kA;
              rscpCObj_t c;
              ASSERT_EQ(rscpCInit(&c, pg.page, "4110", miss, broken, rscpfill_never), 0);
              rscpCSetCtrlCodeCv(&c, ctrl);
              ASSERT_EQ(rscpCActivate(&c), 0);
              Out r = once(c, in);
              if (n == pg.escape.size()) {
                EXPECT_EQ(r.rc, 0) << where;
                EXPECT_EQ(r.out, before) << where;
                EXPECT_EQ(r.consumed, in.size()) << where;
              } else if (broken == rscpbroken_like_miss) {
                EXPECT_EQ(r.rc, 0) << where;
                EXPECT_EQ(r.out, before + "#") << where;
                EXPECT_EQ(r.consumed, in.size()) << where;
              } else {
                EXPECT_EQ(r.rc, RSCPEUNIQ) << where;
                EXPECT_EQ(r.out, before) << where;
                EXPECT_EQ(r.consumed, head.size()) << where;
                if (broken == rscpbroken_stop_restartable) {
                  // The whole escape follows and is read as one.
                  Out more = once(c, pg.escape);
                  EXPECT_EQ(more.rc, 0) << where;
                  EXPECT_EQ(more.out, "") << where;
                  EXPECT_EQ(more.consumed, pg.escape.size()) << where;
                }
              }
            }
          }
        }
      }
    }
  }
}

// The tail of a copied pair (one byte of room) is pending only while its
// byte is still to be read: where and_trunc_spaces drops it with the
// blanks after it, the next text on the object starts afresh.
TEST_F(Iso2022, CopiedPairTailEndsWithTheInput)
{
  rscpCObj_t c;
  ASSERT_EQ(rscpCInit(&c, "8200", "4110", rscpmiss_copy, rscpbroken_stop_restartable, rscpfill_and_trunc_spaces), 0);
  ASSERT_EQ(rscpCActivate(&c), 0);
  Out r = once(c, "\x1b$B0!\x7f   ", 4);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, kA + "\x7f");
  EXPECT_EQ(r.consumed, 9u);
  Out next = once(c, "\x1b$B0!\x1b(BA", 16);
  EXPECT_EQ(next.rc, 0);
  EXPECT_EQ(next.out, kA + "A" + std::string(12, ' '));
  EXPECT_EQ(next.consumed, 9u);
  // Blanks that only follow a whole pair tail still go out as the tail.
  rscpCObj_t d;
  ASSERT_EQ(rscpCInit(&d, "8200", "4110", rscpmiss_copy, rscpbroken_stop_restartable, rscpfill_and_trunc_spaces), 0);
  ASSERT_EQ(rscpCActivate(&d), 0);
  Out first = once(d, "\x1b$B0!\x7f!  ", 4);
  EXPECT_EQ(first.rc, RSCPETOOLONG);
  EXPECT_EQ(first.out, kA + "\x7f");
  EXPECT_EQ(first.consumed, 6u);
  Out tail = once(d, "!  ", 1);
  EXPECT_EQ(tail.rc, 0);
  EXPECT_EQ(tail.out, "!");
  EXPECT_EQ(tail.consumed, 3u);
}

TEST_F(Iso2022, WriterOpensWhereTheCloseDoesNotFit)
{
  for (size_t room = 5; room <= 8; ++room) {
    rscpCObj_t c = make("4110", "8200", rscpmiss_stop, rscpbroken_stop_finally);
    Out r = repeated(c, kA, room);
    EXPECT_EQ(r.rc, 0) << room;
    EXPECT_EQ(r.out, "\x1b$B0!\x1b(B") << room;
  }
  // Two kanji with seven bytes: escape and pair, then the second pair goes
  // on in the open set; the closing comes last.
  rscpCObj_t c = make("4110", "8200", rscpmiss_stop, rscpbroken_stop_finally);
  Out r = once(c, kA + kA, 7);
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.out, "\x1b$B0!0!");
  EXPECT_EQ(r.consumed, 6u);
  r = once(c, "\n", 7);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "\x1b(B\n");
  // Bytes copied on a miss that look like the closing sequence stay: the
  // next character opens its set again instead of taking them back.
  rscpCObj_t cp = make("4102", "8200", rscpmiss_copy, rscpbroken_stop_finally);
  r = once(cp, std::string("\x4e\x9c\x0e\x1b\x28\x42\x4e\x9c", 8));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "\x1b$B0!\x1b(B\x0e\x1b\x28\x42\x1b$B0!\x1b(B");
  // One character through the growing windows of rscpCConvertOneChar is
  // closed as before.
  rscpCObj_t one = make("4110", "8200", rscpmiss_stop, rscpbroken_stop_finally);
  std::string src = kA, dst(32, '\0');
  char* i1 = src.data();
  char* o1 = dst.data();
  ASSERT_EQ(rscpCConvertOneChar(&one, &o1, dst.data() + dst.size(), &i1, src.data() + src.size()), 0);
  EXPECT_EQ(dst.substr(0, (size_t)(o1 - dst.data())), "\x1b$B0!\x1b(B");
  // A caller that converts in pieces keeps the set open between them.
  rscpCObj_t p = make("4110", "8200", rscpmiss_stop, rscpbroken_stop_restartable);
  std::string out;
  for (const std::string& piece : {kA, kA + "a", kA}) {
    std::string src(piece), dst(64, '\0');
    char* i = src.data();
    char* o = dst.data();
    ASSERT_EQ(rscpCConvert(&p, &o, dst.data() + dst.size(), &i, src.data() + src.size()), 0);
    rscpCKeepOutputOpen(&p, dst.data(), &o);
    out.append(dst.data(), (size_t)(o - dst.data()));
  }
  r = once(p, "");
  EXPECT_EQ(r.rc, 0);
  out += r.out;
  EXPECT_EQ(out, "\x1b$B0!0!\x1b(Ba\x1b$B0!\x1b(B");
}

// Random text of ASCII, newlines and JIS X 0208 characters, in UTF-8 and
// Shift-JIS; the characters are those the library reads in 8000 and writes
// in 8200.
void randomText(std::string& utf8, std::string& sjis, unsigned seed, size_t n)
{
  static std::vector<std::pair<std::string, std::string>> pool;
  if (pool.empty()) {
    for (int c = 0x20; c < 0x7F; ++c)
      pool.push_back({std::string(1, (char)c), std::string(1, (char)c)});
    pool.push_back({"\n", "\n"});
    for (int lead : {0x81, 0x82, 0x83, 0x88, 0x8A, 0x93, 0x98, 0x9F, 0xE0, 0xEA})
      for (int trail = 0x40; trail <= 0xFC; trail += 3) {
        if (trail == 0x7F)
          continue;
        std::string s{(char)lead, (char)trail};
        rscpCObj_t r = make("8000", "4110", rscpmiss_stop, rscpbroken_stop_finally);
        Out u = once(r, s);
        if (u.rc != 0)
          continue;
        rscpCObj_t w = make("4110", "8200", rscpmiss_stop, rscpbroken_stop_finally);
        if (once(w, u.out).rc == 0)
          pool.push_back({u.out, s});
      }
    ASSERT_GT(pool.size(), 400u);
  }
  std::mt19937 rng(seed);
  utf8.clear();
  sjis.clear();
  for (size_t k = 0; k < n; ++k) {
    const auto& p = pool[rng() % pool.size()];
    utf8 += p.first;
    sjis += p.second;
  }
}

TEST_F(Iso2022, RandomTextRoundTripsWithEveryRoom)
{
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::string text, sjis;
    randomText(text, sjis, seed, 60);
    ASSERT_GT(sjis.size(), 80u);
    for (const char* from : {"4110", "8000"}) {
      const std::string& in = from[0] == '4' ? text : sjis;
      rscpCObj_t big = make(from, "8200", rscpmiss_stop, rscpbroken_stop_finally);
      Out ref = once(big, in, 8 * in.size() + 16);
      ASSERT_EQ(ref.rc, 0) << from;
      for (size_t room = 5; room <= 40; ++room) {
        rscpCObj_t w = make(from, "8200", rscpmiss_stop, rscpbroken_stop_finally);
        Out jis = repeated(w, in, room);
        ASSERT_EQ(jis.rc, 0) << from << " room " << room;
        ASSERT_EQ(jis.consumed, in.size());
        for (unsigned char b : jis.out)
          ASSERT_LT(b, 0x80) << from << " room " << room;
        for (size_t back = 4; back <= 12; back += (room == 5 ? 1 : 8)) {
          rscpCObj_t rd = make("8200", from, rscpmiss_stop, rscpbroken_stop_finally);
          Out again = repeated(rd, jis.out, back);
          ASSERT_EQ(again.rc, 0) << from << " room " << room << " back " << back;
          ASSERT_EQ(again.out, in) << from << " room " << room << " back " << back;
        }
      }
      for (size_t back = 4; back <= 40; ++back) {
        rscpCObj_t rd = make("8200", from, rscpmiss_stop, rscpbroken_stop_finally);
        Out again = repeated(rd, ref.out, back);
        ASSERT_EQ(again.rc, 0) << from << " back " << back;
        ASSERT_EQ(again.out, in) << from << " back " << back;
      }
    }
  }
}

}  // namespace
