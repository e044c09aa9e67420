// Conversion methods: the method activation chooses by the pair's kinds,
// and the cursor rules of the methods on multibyte, ISO-2022 and Unicode
// input (cut characters, state kept across calls, substitutes per unit,
// odd bytes, 7-bit input).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscpcall.h"
#include "rscphook.h"
#include "rscpint.h"
#include "rscpmeth.h"
#include "rscptab.h"

namespace {

// GB18030's four-byte rows need a table image above the default size.
const char* parameter(const char* name) { return strcmp(name, "rsts/ccc/cachesize") == 0 ? "16000000" : nullptr; }

class Methods : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    rscph_SetGetParameter(parameter);
    rscpi_init(-1);
  }
};

rscpCObj_t make(const char* from, const char* to, int miss, int broken, int ctrl = 1, int own = 1)
{
  rscpCObj_t c;
  EXPECT_EQ(rscpCInit(&c, from, to, miss, broken, rscpfill_never), 0);
  rscpCSetCtrlCodeCv(&c, ctrl);
  rscpCSetZorOwnChCv(&c, own);
  EXPECT_EQ(rscpCActivate(&c), 0) << from << "->" << to;
  return c;
}

using Out = ConvOut;

Out run(rscpCObj_t& c, const std::string& in, size_t room = 64) { return convertOnce(c, in, room); }

TEST_F(Methods, ChosenByThePairsKinds)
{
  struct {
    const char *from, *to;
    int ctrl, own, method;
  } cases[] = {
      {"4103", "4110", 1, 1, RSCP_METH_U6_TO_U8},         {"4102", "4110", 1, 1, RSCP_METH_U6SW_TO_U8},
      {"4110", "4103", 1, 1, RSCP_METH_U8_TO_U6},         {"4110", "4102", 1, 1, RSCP_METH_U8_TO_U6SW},
      {"4101", "4110", 1, 1, RSCP_METH_U2_TO_U8},         {"4104", "4110", 1, 1, RSCP_METH_U4SW_TO_U8},
      {"4100", "4101", 1, 1, RSCP_METH_U2_SWAP},          {"4105", "4104", 1, 1, RSCP_METH_U4_SWAP},
      {"1101", "4103", 1, 1, RSCP_METH_A7_TO_U6},         {"1101", "4102", 1, 1, RSCP_METH_A7_TO_U6SW},
      {"1101", "4103", 0, 1, RSCP_METH_TAB},              {"8000", "4110", 1, 1, RSCP_METH_TAB},
      {"4110", "8500", 1, 1, RSCP_METH_TAB},              {"4103", "8000", 1, 0, RSCP_METH_NU16LE_GET_TAB},
      {"4102", "8000", 1, 0, RSCP_METH_NU16BE_GET_TAB},   {"4103", "8000", 0, 0, RSCP_METH_NCU16GET_TAB},
      {"4102", "8000", 1, 1, RSCP_METH_SU16GET_TAB},      {"8100", "8000", 1, 1, RSCP_METH_TAB},
      {"8100", "1100", 1, 1, RSCP_METH_TAB_MBTUNNEL},    {"8200", "4110", 1, 1, RSCP_METH_2022_TAB},
      {"8599", "4110", 1, 1, RSCP_METH_2022_TAB},         {"8000", "8000", 1, 1, RSCP_METH_DIRECT},
      {"8200", "8000", 1, 1, RSCP_METH_MBCONV_2022TAB},
  };
  for (const auto& k : cases) {
    rscpCObj_t c = make(k.from, k.to, rscpmiss_substitute, rscpbroken_like_miss, k.ctrl, k.own);
    EXPECT_STREQ(rscpCMethodName(c.method), rscpCMethodName(k.method)) << k.from << "->" << k.to;
  }
  EXPECT_STREQ(rscpCMethodName(50), "unknown(50)");
}

TEST_F(Methods, Iso2022StateAcrossCalls)
{
  // ESC $ B switches to two-byte JIS; a call that ends there keeps the set
  // only under stop_restartable.
  const std::string first = "\x1b$B0!", second = "0!\x1b(Ba";
  rscpCObj_t keep = make("8200", "4110", rscpmiss_stop, rscpbroken_stop_restartable);
  EXPECT_EQ(run(keep, first).out, "\xe4\xba\x9c");
  EXPECT_EQ(run(keep, second).out, "\xe4\xba\x9c" "a");
  rscpCObj_t reset = make("8200", "4110", rscpmiss_stop, rscpbroken_stop_finally);
  EXPECT_EQ(run(reset, first).out, "\xe4\xba\x9c");
  EXPECT_EQ(run(reset, second).out, "0!a");
  // An escape cut at the end of the input: 512, the cursor at the ESC and
  // the set kept for the next call.
  Out cut = run(keep, "\x1b$");
  EXPECT_EQ(cut.rc, RSCPEUNIQ);
  EXPECT_EQ(cut.consumed, 0u);
  EXPECT_EQ(run(keep, "\x1b$B0!").out, "\xe4\xba\x9c");
  // KS X 1001 behind shift-out; the announcer writes nothing.
  rscpCObj_t kr = make("8599", "4110", rscpmiss_stop, rscpbroken_stop_restartable);
  EXPECT_EQ(run(kr, "\x1b$)Ca\x0e\x30\x21\x0f" "b").out, "a\xea\xb0\x80" "b");
}

TEST_F(Methods, NoReloadInsideAShiftedInputState)
{
  rscpCObj_t keep = make("8200", "4110", rscpmiss_stop, rscpbroken_stop_restartable);
  EXPECT_EQ(run(keep, "\x1b$B0!").out, "\xe4\xba\x9c");
  // The tables change under the converter while its input is shifted: it
  // cannot load them again without losing the shift, and says so.
  ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, "test", -1, -1), 0);
  Out r = run(keep, "0!");
  EXPECT_EQ(r.rc, RSCPENOCONV);
  EXPECT_EQ(r.consumed, 0u);
  // A fresh activation starts in the initial set again.
  ASSERT_EQ(rscpCActivate(&keep), 0);
  EXPECT_EQ(run(keep, "0!").out, "0!");
}

TEST_F(Methods, Iso2022WriterSharesEscapes)
{
  rscpCObj_t c = make("4110", "8200", rscpmiss_stop, rscpbroken_stop_finally);
  EXPECT_EQ(run(c, "\xe4\xba\x9c\xe4\xba\x9c").out, "\x1b$B0!0!\x1b(B");
  // Without room for the closing suffix the escape and the pair are written
  // and the call returns 32; a later call writes the suffix.
  Out tight = run(c, "\xe4\xba\x9c", 7);
  EXPECT_EQ(tight.rc, RSCPETOOLONG);
  EXPECT_EQ(tight.out, "\x1b$B0!");
  EXPECT_EQ(tight.consumed, 3u);
  Out close = run(c, "", 2);
  EXPECT_EQ(close.rc, RSCPETOOLONG);
  EXPECT_EQ(close.out, "");
  close = run(c, "", 3);
  EXPECT_EQ(close.rc, 0);
  EXPECT_EQ(close.out, "\x1b(B");
  // One character alone through rscpCPutU4 carries its own escape and suffix.
  char buf[32];
  char* o = buf;
  ASSERT_EQ(rscpCPutU4(&c, &o, buf + sizeof buf, 0x4E9C), 0);
  ASSERT_EQ(rscpCPutU4(&c, &o, buf + sizeof buf, 0x4E9C), 0);
  EXPECT_EQ(std::string(buf, (size_t)(o - buf)), "\x1b$B0!\x1b(B\x1b$B0!\x1b(B");
}

TEST_F(Methods, CutAndMissingMultibyteCharacters)
{
  rscpCObj_t stop = make("8000", "4110", rscpmiss_stop, rscpbroken_stop_restartable);
  Out r = run(stop, "a\x88");
  EXPECT_EQ(r.rc, RSCPEUNIQ);
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.consumed, 1u);
  rscpCObj_t like = make("8000", "4110", rscpmiss_stop, rscpbroken_like_miss);
  r = run(like, "a\x88");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "a#");
  EXPECT_EQ(r.consumed, 2u);
  // A two-byte character without a target in 1100: one substitute per
  // base unit (multibyte copy mode 2), counted once.
  rscpCObj_t sub = make("8000", "1100", rscpmiss_substitute, rscpbroken_stop_finally);
  r = run(sub, "a\x88\x9f" "b");
  EXPECT_EQ(r.out, "a##b");
  EXPECT_EQ(rscpCGetNoofSubst(&sub), 1u);
  // Miss stop: 2048 with the cursor at the character.
  rscpCObj_t miss = make("8000", "1100", rscpmiss_stop, rscpbroken_stop_finally);
  r = run(miss, "a\x88\x9f" "b");
  EXPECT_EQ(r.rc, RSCPENOCONV);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(r.out, "a");
  // Output one byte short of a two-byte character: nothing of it is written.
  rscpCObj_t enc = make("4110", "8000", rscpmiss_stop, rscpbroken_stop_finally);
  r = run(enc, "a\xe4\xba\x9c", 2);
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.consumed, 1u);
}

TEST_F(Methods, UnicodeTableFreeMethods)
{
  // 7-bit input: a byte with bit 7 stops with the cursor at it.
  rscpCObj_t a7 = make("1101", "4103", rscpmiss_stop, rscpbroken_stop_finally);
  Out r = run(a7, "A\xc3");
  EXPECT_EQ(r.rc, RSCPENOCONV);
  EXPECT_EQ(r.out, std::string("A\0", 2));
  EXPECT_EQ(r.consumed, 1u);
  rscpCObj_t a7s = make("1101", "4103", rscpmiss_substitute, rscpbroken_stop_finally);
  EXPECT_EQ(run(a7s, "A\xc3").out, std::string("A\0#\0", 4));
  // Swap: whole units, then the odd byte.
  rscpCObj_t sw = make("4100", "4101", rscpmiss_stop, rscpbroken_stop_finally);
  r = run(sw, std::string("\0A\0B\0", 5));
  EXPECT_EQ(r.rc, RSCPEUNIQ);
  EXPECT_EQ(r.out, std::string("A\0B\0", 4));
  EXPECT_EQ(r.consumed, 4u);
  // UTF-16 from a misaligned buffer goes through the aligned work area.
  rscpCObj_t u6 = make("4103", "4110", rscpmiss_stop, rscpbroken_stop_finally);
  std::string src = std::string("x", 1) + std::string("\x3d\xd8\x00\xde" "a\0", 6);
  std::string dst(16, '\0');
  char* i = src.data() + 1;
  char* o = dst.data();
  ASSERT_EQ(rscpCConvert(&u6, &o, dst.data() + dst.size(), &i, src.data() + src.size()), 0);
  EXPECT_EQ(std::string(dst.data(), (size_t)(o - dst.data())), "\xf0\x9f\x98\x80" "a");
  // UTF-16 into a multibyte page unit by unit: a surrogate pair joins.
  rscpCObj_t get = make("4103", "8000", rscpmiss_substitute, rscpbroken_stop_finally, 1, 0);
  EXPECT_EQ(run(get, std::string("\x42\x30" "a\0\x3d\xd8\x00\xde", 8)).out, "\x82\xa0" "a#");
  EXPECT_EQ(rscpCGetNoofSubst(&get), 1u);
}

TEST_F(Methods, InternalCharacterNumbers)
{
  // Input of 16-bit big-endian internal character numbers (numbers 1-255
  // are U+0001-U+00FF); a lone last byte is a cut character.
  rscpCObj_t c = make("1100", "4110", rscpmiss_stop, rscpbroken_stop_finally);
  c.method = RSCP_METH_MBS16_TAB;
  Out r = run(c, std::string("\0A\0\xe9\0", 5));
  EXPECT_EQ(r.rc, RSCPEUNIQ);
  EXPECT_EQ(r.out, "A\xc3\xa9");
  EXPECT_EQ(r.consumed, 4u);
  r = run(c, std::string("\0A\0\xe9", 4), 2);
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.consumed, 2u);
}

TEST_F(Methods, TableStepRules)
{
  // Output through the designation writer: ASCII is the set every
  // shift-back suffix returns to, so it goes out bare in the initial state.
  rscpCObj_t o = make("1100", "8200", rscpmiss_stop, rscpbroken_stop_finally);
  char buf[32];
  char* op = buf;
  int status = -1;
  for (const char* in : {"a", "b"}) {
    const char* ip = in;
    EXPECT_EQ(rscpCTableStep(&o, &ip, in + 1, buf, &op, buf + sizeof buf, o.in_no, 0, o.out_no, &status), 0);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(std::string(buf, (size_t)(op - buf)), "ab");
  // Input: an escape (rule 71) switches the set and writes nothing.
  rscpCObj_t i = make("8200", "4110", rscpmiss_stop, rscpbroken_stop_restartable);
  int entry = (int)(rscpT1(i.in_no)[0] & 0xFFFFFF);
  const char esc[] = "\x1b$B";
  const char* ip = esc;
  op = buf;
  EXPECT_EQ(rscpCTableStep(&i, &ip, esc + 3, buf, &op, buf + sizeof buf, entry, 0, i.out_no, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ip, esc + 3);
  EXPECT_EQ(op, buf);
  // The set is the one of the image's shift-sequence pair ESC $ B / ESC ( J.
  const int pair = rscpfss_find_shift_sequence(3, (const unsigned char*)"\x1b$B", 3, (const unsigned char*)"\x1b(J");
  ASSERT_GE(pair, 0);
  EXPECT_EQ((i.iso2022 >> 10) & 0xF, (uint32_t)pair + 1);
  // Own characters in their five escape forms (rules 53-57).
  const std::string forms[] = {std::string("\xf8\xfd\0z\0z", 6), std::string("\xfd\xf8z\0z\0", 6),
                               "\xef\xa3\xbdzz", std::string("\0\0\xf8\xfd\0\0\0z\0\0\0z", 12),
                               std::string("\xfd\xf8\0\0z\0\0\0z\0\0\0", 12)};
  for (int k = 0; k < 5; ++k) {
    uint32_t u = 0;
    const std::string& f = forms[k];
    EXPECT_EQ(rscpcDecodeRule(53 + k, 0, (const unsigned char*)f.data(), (long)f.size(), &u), (int)f.size()) << k;
    EXPECT_EQ(u, 0x110100u + 3843) << k;
    EXPECT_EQ(rscpcDecodeRule(53 + k, 0, (const unsigned char*)f.data(), (long)f.size() - 1, &u), 0) << k;
    std::string bad = f;
    bad[bad.size() - 1 - (k == 2 ? 0 : k == 1 || k == 4 ? 3 : 0)] = '-';
    EXPECT_LT(rscpcDecodeRule(53 + k, 0, (const unsigned char*)bad.data(), (long)bad.size(), &u), 0) << k;
  }
}

TEST_F(Methods, Gb18030RangeSegments)
{
  rscpCObj_t d = make("8402", "4110", rscpmiss_stop, rscpbroken_stop_restartable);
  EXPECT_EQ(run(d, "a\x90\x30\x81\x30\x81\x30\x81\x30").out, "a\xf0\x90\x80\x80\xc2\x80");
  // Cut inside a four-byte code: 512 with the cursor at its first byte.
  Out cut = run(d, "a\x95\x32");
  EXPECT_EQ(cut.rc, RSCPEUNIQ);
  EXPECT_EQ(cut.consumed, 1u);
  // A fourth byte outside its range: no character.
  Out bad = run(d, "\x95\x32\x82\x2f");
  EXPECT_EQ(bad.rc, RSCPENOCONV);
  EXPECT_EQ(bad.consumed, 0u);
  rscpCObj_t e = make("4110", "8402", rscpmiss_stop, rscpbroken_stop_finally);
  EXPECT_EQ(run(e, "\xf0\x9f\x98\x80").out, "\x94\x39\xfc\x36");
  Out tight = run(e, "\xf0\x9f\x98\x80", 3);
  EXPECT_EQ(tight.rc, RSCPETOOLONG);
  EXPECT_EQ(tight.out, "");
}

}  // namespace

// Converts in pieces of `chunk` bytes (0: whole) under miss substitute, as a
// caller feeding a stream does: "input character broken" keeps the tail for
// the next piece; the last piece ends under like_miss.
std::string pieces(const char* from, const char* to, const std::string& in, size_t chunk)
{
  rscpCObj_t c = make(from, to, rscpmiss_substitute, rscpbroken_stop_restartable);
  std::string out, pending;
  size_t pos = 0;
  do {
    size_t n = chunk == 0 ? in.size() - pos : std::min(chunk, in.size() - pos);
    pending += in.substr(pos, n);
    pos += n;
    if (pos == in.size())
      rscpCSetMissBroken(&c, rscpmiss_substitute, rscpbroken_like_miss);
    Out r = run(c, pending, pending.size() * 4 + 16);
    out += r.out;
    pending.erase(0, r.consumed);
    EXPECT_TRUE(r.rc == 0 || (r.rc == RSCPEUNIQ && pos < in.size())) << from << " rc " << r.rc;
  } while (pos < in.size());
  return out;
}

TEST_F(Methods, EachIllFormedSubpartIsOneSubstituteAndTheNextByteIsReadAfresh)
{
  // Python's codecs with errors="replace" (U+FFFD written as '#'); glibc
  // iconv -c drops the same bytes where it agrees. Except for 88 41 in
  // Shift-JIS: a trail byte of the page's shape after a lead byte the page
  // has a row for belongs to the code the page lacks, which is one
  // character of two bytes (two substitutes), where Python reads the 41
  // afresh.
  struct {
    const char *from, *in, *want;
  } cases[] = {
      {"8000", "\x81\x20\x41", "# A"},   {"8004", "\x81\x20\x41", "# A"},  {"8300", "\x81\x20\x41", "# A"},
      {"8304", "\x81\x20\x41", "# A"},   {"8340", "\x81\x20\x41", "# A"},  {"8400", "\x81\x20\x41", "# A"},
      {"8402", "\x81\x20\x41", "# A"},   {"8404", "\x81\x20\x41", "# A"},  {"8450", "\x81\x20\x41", "# A"},
      {"8500", "\x81\x20\x41", "# A"},   {"8504", "\x81\x20\x41", "# A"},  {"8000", "\x88\x41\x42", "##B"},
      {"8100", "\xb0\x41\x42", "#AB"},   {"8100", "\xa4\x7b\x41", "#{A"},  {"8300", "\xff\x41\x42", "#AB"},
      {"8402", "\xc2\x34\x30\x37\x72", "#407r"}, {"8402", "\x81\x30\x81\x20", "#0# "},
      {"8402", "\x84\x31\xa5\x30\x41", "#1#0A"},
  };
  for (const auto& k : cases)
    for (size_t chunk : {0, 1, 3})
      EXPECT_EQ(pieces(k.from, "4110", k.in, chunk), k.want) << k.from << " chunk " << chunk;
  // The tunnel into a single-byte page reads the bytes after a bad trail
  // afresh too, and answers alike however the input is split.
  EXPECT_EQ(pieces("8100", "1100", "\xb0\x41\x42", 0), "#AB");
  for (size_t chunk : {0, 1, 2})
    EXPECT_EQ(pieces("8100", "1100", "\xae\x29\x41", chunk), "#)A") << chunk;
  // A lead byte at the end of a piece waits for its trail byte.
  std::string whole = pieces("8100", "1100", "\xff\xff\xdf\xdf\x00", 0);
  for (size_t chunk : {1, 2, 3})
    EXPECT_EQ(pieces("8100", "1100", "\xff\xff\xdf\xdf\x00", chunk), whole) << chunk;
  // Under miss stop the cursor stands at the lead byte.
  rscpCObj_t stop = make("8000", "4110", rscpmiss_stop, rscpbroken_stop_restartable);
  Out r = run(stop, "a\x81\x20");
  EXPECT_EQ(r.rc, RSCPENOCONV);
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.consumed, 1u);
}

TEST_F(Methods, CopyAndSwapBetweenUnicodeFormsPassOnlyWellFormedText)
{
  // Python: U+FFFD per lone surrogate or value above U+10FFFF, per
  // maximal ill-formed subpart of UTF-8.
  struct {
    const char *from, *to;
    std::string in, want;
  } cases[] = {
      {"4103", "4102", std::string("\x00\xd8\x41\x00", 4), std::string("\x00#\x00\x41", 4)},
      {"4103", "4102", std::string("\x41\x00\x00\xdc", 4), std::string("\x00\x41\x00#", 4)},
      {"4102", "4102", std::string("\xd8\x00\x00\x41", 4), std::string("\x00#\x00\x41", 4)},
      {"4102", "4103", std::string("\xd8\x3d\xde\x00", 4), std::string("\x3d\xd8\x00\xde", 4)},
      {"4104", "4105", std::string("\x00\x11\x00\x00\x00\x00\x00\x41", 8), std::string("#\0\0\0\x41\0\0\0", 8)},
      {"4105", "4105", std::string("\x00\xd8\x00\x00", 4), std::string("#\0\0\0", 4)},
      {"4110", "4110", "\xed\xa0\x80\x41", "###A"},
      {"4110", "4110", "\xe2\x28\xa1", "#(#"},
  };
  for (const auto& k : cases) {
    rscpCObj_t c = make(k.from, k.to, rscpmiss_substitute, rscpbroken_like_miss);
    Out r = run(c, k.in);
    EXPECT_EQ(r.rc, 0) << k.from << "->" << k.to;
    EXPECT_EQ(r.out, k.want) << k.from << "->" << k.to;
    EXPECT_EQ(c.noof_subst, (uint32_t)std::count(k.want.begin(), k.want.end(), '#')) << k.from << "->" << k.to;
    // Under miss stop: 2048 with everything before the bad unit written.
    rscpCObj_t s = make(k.from, k.to, rscpmiss_stop, rscpbroken_stop_restartable);
    Out st = run(s, k.in);
    if (k.want.find('#') != std::string::npos) {
      EXPECT_EQ(st.rc, RSCPENOCONV) << k.from << "->" << k.to;
      EXPECT_EQ(st.out.size(), st.consumed) << k.from << "->" << k.to;
    }
  }
  // A high surrogate at the end waits for its partner; an odd byte of a
  // swap is "Unicode and odd bytes".
  rscpCObj_t w = make("4102", "4103", rscpmiss_substitute, rscpbroken_stop_restartable);
  Out cut = run(w, std::string("\x00\x41\xd8\x3d", 4));
  EXPECT_EQ(cut.rc, RSCPEUNIQ);
  EXPECT_EQ(cut.consumed, 2u);
  Out odd = run(w, std::string("\x00\x41\x00", 3));
  EXPECT_EQ(odd.rc, RSCPEUNIQ);
  EXPECT_EQ(odd.consumed, 2u);
}

TEST_F(Methods, Iso2022JpDesignatesOnlyWhenTheSetChanges)
{
  // Python's iso2022_jp and glibc write the same bytes.
  rscpCObj_t c = make("4110", "8200", rscpmiss_stop, rscpbroken_stop_finally);
  EXPECT_EQ(run(c, "ab\xe4\xba\x9c\xe4\xba\x9c" "cd\xe4\xba\x9c").out, "ab\x1b$B0!0!\x1b(Bcd\x1b$B0!\x1b(B");
  EXPECT_EQ(run(c, "x").out, "x");
  // Shift-JIS through the Japanese arithmetic ends each double-byte run
  // with ESC ( J; the ASCII after it is designated again, once.
  rscpCObj_t s = make("8000", "8200", rscpmiss_stop, rscpbroken_stop_finally);
  EXPECT_EQ(run(s, "a\x88\x9f" "cd\\").out, "a\x1b$B0!\x1b(J\x1b(Bcd\\");
  // After the tables are emptied, a converter whose output is back in its
  // initial state is loaded again (also the simple call's own converter).
  ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, "test", -1, -1), 0);
  Out again = run(c, "\xe4\xba\x9c");
  EXPECT_EQ(again.rc, 0);
  EXPECT_EQ(again.out, "\x1b$B0!\x1b(B");
  Out sj = run(s, "\x88\x9f");
  EXPECT_EQ(sj.rc, 0);
}

TEST_F(Methods, Iso2022JpRowsShiftJisMapsElsewhere)
{
  // JIS X 0208 cells that Shift-JIS (cp932) reads as other characters:
  // glibc and Python read and write them alike in ISO-2022-JP.
  struct {
    const char* jis;
    const char* utf8;
  } rows[] = {{"!A", "\xe3\x80\x9c"}, {"!B", "\xe2\x80\x96"}, {"!]", "\xe2\x88\x92"},
              {"!q", "\xc2\xa2"},     {"!r", "\xc2\xa3"},     {"\"L", "\xc2\xac"}};
  rscpCObj_t dec = make("8200", "4110", rscpmiss_stop, rscpbroken_stop_finally);
  rscpCObj_t enc = make("4110", "8200", rscpmiss_stop, rscpbroken_stop_finally);
  for (const auto& k : rows) {
    std::string code = std::string("\x1b$B") + k.jis + "\x1b(B";
    Out d = run(dec, code);
    EXPECT_EQ(d.rc, 0) << k.jis;
    EXPECT_EQ(d.out, k.utf8) << k.jis;
    Out e = run(enc, k.utf8);
    EXPECT_EQ(e.rc, 0) << k.jis;
    EXPECT_EQ(e.out, code) << k.jis;
  }
}

// An own character in UTF-16 (the lead U+F8FD and two code units) cut by
// the end of a piece waits for its rest.
TEST_F(Methods, OwnCharacterInUtf16AnswersAlikeHoweverSplit)
{
  const std::string be("\xf8\xfd\x00\x43\x00\x43\x00\x41", 8), le("\xfd\xf8\x43\x00\x43\x00\x41\x00", 8);
  const std::string whole = pieces("4102", "8000", be, 0);
  EXPECT_EQ(whole, "#A");
  for (size_t chunk : {1, 2, 3, 5, 7}) {
    EXPECT_EQ(pieces("4102", "8000", be, chunk), whole) << chunk;
    EXPECT_EQ(pieces("4103", "8000", le, chunk), whole) << chunk;
  }
}
