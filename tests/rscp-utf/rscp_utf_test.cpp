// UTF converters: every stop code, message text, cursor position and
// substitute rule, run through the real routines with a recording reporter.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "rscpu.h"
#include "u16converr.h"

namespace {

// What the reporter saw since the last reset. The code and both strings hold the latest report,
// while calls counts them all, so a zero there shows that a routine stayed silent.
struct Report {
  int calls = 0;
  int code = 0;
  std::string text;
  std::string ident;
};
Report g_report;

// Stands in for the error reporter: it checks the class and mask of every report, keeps the rest
// in g_report and hands the code back unchanged. Null strings are stored as empty ones, because
// std::string can't be assigned from a null pointer.
int recordReport(int code, char cls, int mask, const char* ident, int, int, const char* text,
                 const char*, const char*, int, const char*, int)
{
  EXPECT_EQ(cls, 'O');
  EXPECT_EQ(mask, -1);
  ++g_report.calls;
  g_report.code = code;
  g_report.text = text != nullptr ? text : "";
  g_report.ident = ident != nullptr ? ident : "";
  return code;
}

class Utf : public ::testing::Test {
 protected:
  // The record is cleared before the hook goes in, so a test can't match a text left behind by the
  // one before it.
  void SetUp() override
  {
    g_report = Report();
    u16SetConvErrorFunc(recordReport);
  }
  void TearDown() override { u16SetConvErrorFunc(nullptr); }
};

// Takes the length explicitly because several inputs contain NUL bytes, at which a strlen-based
// copy would stop.
std::vector<uint8_t> bytes(const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); }
// Works on string literals alone: sizeof counts the array with its terminator, so B("\x00") yields
// one byte. Given a char pointer it would measure the pointer instead.
#define B(lit) bytes(lit, sizeof(lit) - 1)

using Dec16 = int (*)(const rscpU8*&, const rscpU8*, rscpU16*&, rscpU16*, const int32_t*, int32_t*);
using Dec32 = int (*)(const rscpU8*&, const rscpU8*, rscpU32*&, rscpU32*, const int32_t*, int32_t*);

struct DecResult {
  int rc;
  std::vector<uint32_t> out;
  size_t consumed;
  int32_t count;
};

// Runs a decoder once and derives the result from the two cursors it moves by reference. The unit
// type T must be named by the caller, since it can't be deduced from the arguments; F is deduced.
// A room of 0 makes start and end of the destination equal.
template <class T, class F>
DecResult runDecoder(F f, const std::vector<uint8_t>& in, const int32_t* subst, size_t room = 64)
{
  // One unit more than the decoder is told about. It keeps the fill pattern unless the routine
  // writes past its end, which the check after the call detects.
  std::vector<T> buf(room + 1, (T)0x5A5A);
  const rscpU8* s = in.data();
  T* d = buf.data();
  int32_t count = 0;
  int rc = f(s, in.data() + in.size(), d, buf.data() + room, subst, &count);
  EXPECT_EQ(buf[room], (T)0x5A5A) << "wrote past the destination end";
  DecResult r{rc, {}, (size_t)(s - in.data()), count};
  // Units below the moved cursor count as output; anything written beyond it isn't compared.
  // Widening to 32 bits lets one result type serve both unit widths.
  for (T* p = buf.data(); p < d; ++p)
    r.out.push_back((uint32_t)*p);
  return r;
}

// One row: the input, whether a substitute is passed, and the expected results. consumed is the
// byte offset where the source cursor must stand, and count is the number of substitutions.
struct DecCase {
  const char* name;
  std::vector<uint8_t> in;
  bool withSubst;
  int rc;
  const char* text;
  std::vector<uint32_t> out;
  size_t consumed;
  int32_t count;
};

// Validating UTF-8 -> UTF-16 decoder, substitute '?' when asked for.
TEST_F(Utf, ValidatingDecoderToUtf16Table)
{
  const int32_t q = '?';
  // Worked values: C0 AF carries 0x2F, which fits one byte, hence overlong. F4 90 80 80 is 4<<18
  // plus 0x10<<12, or 0x110000, one past the limit. This range error leaves the cursor on the last
  // byte (3), whereas overlong forms leave it on the lead byte. A cut sequence gives 512 even with
  // a substitute, and the cursor stays before it so the call can be resumed with more bytes.
  const std::vector<DecCase> cases = {
      {"ascii and two-byte", B("A\xc3\xa9"), false, 0, "", {0x41, 0xE9}, 3, 0},
      {"cut three-byte sequence", B("x\xe2\x82"), false, 512, "source exhausted within a char", {0x78}, 1, 0},
      {"cut sequence with substitute", B("x\xe2\x82"), true, 512, "source exhausted within a char", {0x78}, 1, 0},
      {"overlong slash", B("\xc0\xaf"), false, 2048, "overlong UTF-8 sequence", {}, 0, 0},
      {"overlong slash substituted", B("\xc0\xaf"), true, 0, "", {'?'}, 2, 1},
      {"overlong NUL", B("a\xc0\x80"), false, 2048, "overlong UTF-8 sequence", {'a'}, 1, 0},
      {"overlong three-byte", B("\xe0\x80\xaf"), false, 2048, "overlong UTF-8 sequence", {}, 0, 0},
      {"bad follow-up resumes after lead", B("\xe2\x28\xa1"), true, 0, "", {'?', 0x28, '?'}, 3, 2},
      {"bad follow-up stops", B("\xe2\x28\xa1"), false, 2048, "illegal follow-up byte", {}, 0, 0},
      {"continuation as lead", B("\x80"), false, 2048, "illegal start byte", {}, 0, 0},
      {"FE lead substituted", B("\xfe" "a"), true, 0, "", {'?', 'a'}, 2, 1},
      {"encoded surrogate passes", B("\xed\xa0\x80"), false, 0, "", {0xD800}, 3, 0},
      {"above U+10FFFF, cursor on last byte", B("\xf4\x90\x80\x80"), false, 2048, "UTF-8 bejond UTF-32", {}, 3, 0},
      {"five-byte form", B("\xf8\x88\x80\x80\x80"), false, 2048, "UTF-8 bejond UTF-32", {}, 4, 0},
      {"supplementary pair", B("\xf0\x9f\x98\x80"), false, 0, "", {0xD83D, 0xDE00}, 4, 0},
      {"empty", {}, false, 0, "", {}, 0, 0},
  };
  for (const DecCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset a row expecting an empty text would see the report of an earlier failing
    // row.
    g_report = Report();
    // A null substitute pointer makes the decoder stop at the first bad sequence; a non-null one
    // makes it write '?' and go on.
    DecResult r = runDecoder<rscpU16>(rscpuU8ToU6, c.in, c.withSubst ? &q : nullptr);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(g_report.text, c.text);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.count, c.count);
    if (c.rc != 0) {
      EXPECT_NE(g_report.ident.find("rscpu86r"), std::string::npos);
    }
  }
}

// The same bytes through the UCS-2 and UCS-4 targets and the control-free
// twins differ only where the target's range or the control rule differ.
TEST_F(Utf, DecoderFamiliesDifferOnlyInRangeAndControls)
{
  // F0 9F 98 80 is U+1F600, too large for a single 16-bit unit, and UCS-2 has no pairs to fall
  // back on.
  DecResult r = runDecoder<rscpU16>(rscpuU8ToU2, B("a\xf0\x9f\x98\x80"), nullptr);
  EXPECT_EQ(r.rc, 2048);
  EXPECT_EQ(g_report.text, "UTF-8 bejond UCS-2");
  EXPECT_EQ(r.consumed, 4u);  // on the last byte of the sequence
  EXPECT_EQ(runDecoder<rscpU32>(rscpuU8ToU4, B("\xf4\x90\x80\x80"), nullptr).out,
            std::vector<uint32_t>{0x110000});
  // The largest six-byte form: one bit from the lead byte and five times six bits give 31 set
  // bits.
  EXPECT_EQ(runDecoder<rscpU32>(rscpuU8ToU4, B("\xfd\xbf\xbf\xbf\xbf\xbf"), nullptr).out,
            std::vector<uint32_t>{0x7FFFFFFF});
  for (Dec16 f : {rscpuU8ToU2, rscpuU8ToU6})
    EXPECT_EQ(runDecoder<rscpU16>(f, B("\xed\xbf\xbf"), nullptr).out, std::vector<uint32_t>{0xDFFF});

  // C2 85 is U+0085 and is refused, while C2 80, U+0080, passes in these decoders. The encoder
  // table further down expects U+0080 to be refused, so the two directions must not be assumed to
  // share one rule.
  struct {
    std::vector<uint8_t> in;
    bool ok;
  } ctrl[] = {{B("\x00"), false}, {B("\x1f"), false}, {B("\x7f"), false},
              {B("\xc2\x85"), false}, {B("\xc2\x80"), true}, {B(" "), true}};
  for (auto& c : ctrl) {
    for (Dec16 f : {rscpuU8ToU2NoCtrl, rscpuU8ToU2swNoCtrl, rscpuU8ToU6NoCtrl, rscpuU8ToU6swNoCtrl}) {
      g_report = Report();
      DecResult r = runDecoder<rscpU16>(f, c.in, nullptr);
      // The cast prints the first byte as a number instead of a raw character. Both C2 rows show
      // 194, so the message alone doesn't tell them apart.
      EXPECT_EQ(r.rc, c.ok ? 0 : 2048) << (int)c.in[0];
      if (!c.ok) {
        EXPECT_EQ(g_report.text, "control codes not allowed here");
      }
    }
    for (Dec32 f : {rscpuU8ToU4NoCtrl, rscpuU8ToU4swNoCtrl})
      EXPECT_EQ(runDecoder<rscpU32>(f, c.in, nullptr).rc, c.ok ? 0 : 2048);
    // The plain decoders take every one of them.
    EXPECT_EQ(runDecoder<rscpU16>(rscpuU8ToU6, c.in, nullptr).rc, 0);
  }
  const int32_t q = '?';
  // The two-byte control is replaced as a whole: one '?' and a count of 1, not one for each byte.
  DecResult s = runDecoder<rscpU16>(rscpuU8ToU6NoCtrl, B("\xc2\x85" "a"), &q);
  EXPECT_EQ(s.out, (std::vector<uint32_t>{'?', 'a'}));
  EXPECT_EQ(s.count, 1);
}

// Swapped targets reverse every unit, substitutes included.
TEST_F(Utf, SwappedDecodersReverseUnitsAndSubstitutes)
{
  const int32_t q = 0x3F;
  // A real '?' followed by an overlong slash: both must come out as 0x3F00, which shows that the
  // substitute is swapped like ordinary text. In the pair the high half still comes first; just
  // the bytes inside each unit change places, D83D to 3DD8.
  auto in = B("?\xc0\xaf\xf0\x9f\x98\x80");
  DecResult r = runDecoder<rscpU16>(rscpuU8ToU6sw, in, &q);
  EXPECT_EQ(r.out, (std::vector<uint32_t>{0x3F00, 0x3F00, 0x3DD8, 0x00DE}));
  DecResult r2 = runDecoder<rscpU16>(rscpuU8ToU2sw, B("\xc3\xa9"), &q);
  EXPECT_EQ(r2.out, std::vector<uint32_t>{0xE900});
  DecResult r4 = runDecoder<rscpU32>(rscpuU8ToU4sw, B("\xc3\xa9"), &q);
  EXPECT_EQ(r4.out, std::vector<uint32_t>{0xE9000000u});
}

// Fixes the order of the checks: a lone C0 with no room answers 32, not the 512 of a cut sequence.
// With one unit left, a supplementary character is not split, so both cursors stay after the 'a'.
TEST_F(Utf, DestinationFullStopsBeforeAnyInputTest)
{
  // Full destination with more source: 32 at once, nothing moves.
  DecResult r = runDecoder<rscpU16>(rscpuU8ToU6, B("\xc0"), nullptr, 0);
  EXPECT_EQ(r.rc, 32);
  EXPECT_EQ(r.consumed, 0u);
  // Room for one unit and a supplementary character next.
  DecResult p = runDecoder<rscpU16>(rscpuU8ToU6, B("a\xf0\x9f\x98\x80"), nullptr, 2);
  EXPECT_EQ(p.rc, 32);
  EXPECT_EQ(p.out, std::vector<uint32_t>{'a'});
  EXPECT_EQ(p.consumed, 1u);
  // An empty source is done even with no room.
  EXPECT_EQ(runDecoder<rscpU16>(rscpuU8ToU6, {}, nullptr, 0).rc, 0);
  // Still the text of the two-unit call above, since the empty run must not have reported anything
  // else in between.
  EXPECT_EQ(g_report.text, "dest buffer overflow");
}

TEST_F(Utf, LenientAndFastDecoders)
{
  // No substitute is passed, yet three U+FFFD are written and counted: for the overlong pair, the
  // out-of-range form and the cut tail. The tail's lead byte is at offset 8 of 10, so the cursor
  // ends at 9, and nothing is reported.
  DecResult l = runDecoder<rscpU16>(rscpuU8ToU6Lenient, B("a\xc0\xaf\xf4\x90\x80\x80" "b\xe2\x82"), nullptr);
  EXPECT_EQ(l.rc, 0);
  EXPECT_EQ(l.out, (std::vector<uint32_t>{'a', 0xFFFD, 0xFFFD, 'b', 0xFFFD}));
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(l.consumed, 9u);  // just after the lead byte of the cut sequence
  EXPECT_EQ(g_report.calls, 0);

  using Fast16 = int (*)(const rscpU8*&, const rscpU8*, rscpU16*&, rscpU16*);
  // The fast routines take neither substitute nor counter, so runDecoder doesn't fit them. This
  // buffer has no guard unit; it returns the code and the units up to the cursor.
  auto fast = [](Fast16 f, std::vector<uint8_t> in, size_t room) {
    std::vector<rscpU16> buf(room);
    const rscpU8* s = in.data();
    rscpU16* d = buf.data();
    int rc = f(s, in.data() + in.size(), d, buf.data() + room);
    return std::make_pair(rc, std::vector<rscpU16>(buf.data(), d));
  };
  EXPECT_EQ(fast(rscpuU8ToU6Fast, B("\xf0\x9f\x98\x80"), 4).second, (std::vector<rscpU16>{0xD83D, 0xDE00}));
  EXPECT_EQ(fast(rscpuU8ToU2Fast, B("\xf0\x9f\x98\x80"), 4).second, std::vector<rscpU16>{0xFFFD});
  EXPECT_EQ(fast(rscpuU8ToU6Fast, B("\xe2\x82"), 4).first, 512);
  EXPECT_EQ(g_report.text, "source exhausted");
  // A cut sequence with a full destination reports the cut.
  EXPECT_EQ(fast(rscpuU8ToU6Fast, B("\xe2\x82"), 0).first, 512);
  EXPECT_EQ(fast(rscpuU8ToU6Fast, B("ab"), 1).first, 32);
  // A value beyond UTF-16's range gives U+FFFD, never a broken pair.
  EXPECT_EQ(fast(rscpuU8ToU6Fast, B("\xf8\x88\x80\x80\x80"), 4).second, std::vector<rscpU16>{0xFFFD});
  EXPECT_EQ(fast(rscpuU8ToU6swFast, B("\xc3\xa9"), 4).second, std::vector<rscpU16>{0xE900});
}

using Enc16 = int (*)(const rscpU16*&, const rscpU16*, rscpU8*&, rscpU8*);
using Enc32 = int (*)(const rscpU32*&, const rscpU32*, rscpU8*&, rscpU8*);

// Encoder counterpart of runDecoder, without a guard byte. consumed counts source units, not
// bytes, and the output is cut at the destination cursor, so bytes written behind it go unseen.
template <class T, class F>
std::tuple<int, std::string, size_t> runEncoder(F f, std::vector<T> in, size_t room = 64)
{
  std::string buf(room, '\0');
  const T* s = in.data();
  rscpU8* d = (rscpU8*)buf.data();
  int rc = f(s, in.data() + in.size(), d, (rscpU8*)buf.data() + room);
  return {rc, buf.substr(0, (size_t)(d - (rscpU8*)buf.data())), (size_t)(s - in.data())};
}

TEST_F(Utf, EncodersSurrogatesControlsAndRoom)
{
  // A high surrogate followed by a letter is an error (2048), but at the end of input it gives
  // 512, as its partner may still follow. The lenient encoder writes lone halves as three bytes
  // yet keeps that 512 at the end; the replacing one turns a trailing half into U+FFFD and returns
  // 0.
  struct {
    const char* name;
    Enc16 f;
    std::vector<rscpU16> in;
    int rc;
    const char* text;
    std::string out;
    size_t consumed;
  } cases[] = {
      {"pair", rscpuU6ToU8, {0x41, 0xD83D, 0xDE00}, 0, "", "A\xf0\x9f\x98\x80", 3},
      {"high then letter", rscpuU6ToU8, {0x41, 0xD800, 0x41}, 2048, "Half surrogate in middle", "A", 1},
      {"trailing high", rscpuU6ToU8, {0xD800}, 512, "Half surrogate at end", "", 0},
      {"lone low", rscpuU6ToU8, {0xDC00}, 2048, "Half low surrogate in middle", "", 0},
      {"room for part only", rscpuU6ToU8, {0x20AC}, 32, "dest buffer overflow", "", 0},
      {"UCS-2 writes surrogate", rscpuU2ToU8, {0xD800}, 0, "", "\xed\xa0\x80", 1},
      {"no-control NUL", rscpuU6ToU8NoCtrl, {0x41, 0}, 2048, "control code not allowed", "A", 1},
      {"no-control U+0080", rscpuU2ToU8NoCtrl, {0x80}, 2048, "control code not allowed", "", 0},
      {"no-control U+00A0", rscpuU6ToU8NoCtrl, {0xA0}, 0, "", "\xc2\xa0", 1},
      {"lenient lone surrogates", rscpuU6ToU8Lenient, {0xDC00, 0xD800, 0x41}, 0, "", "\xed\xb0\x80\xed\xa0\x80" "A", 3},
      {"lenient trailing high", rscpuU6ToU8Lenient, {0x41, 0xD800}, 512, "Half surrogate at end", "A", 1},
      {"replacement", rscpuU6ToU8ReplFFFD, {0xDC00, 0x41, 0xD800}, 0, "", "\xef\xbf\xbd" "A\xef\xbf\xbd", 3},
      {"swapped pair", rscpuU6swToU8, {0x3DD8, 0x00DE}, 0, "", "\xf0\x9f\x98\x80", 2},
      {"swapped UCS-2", rscpuU2swToU8, {0xE900}, 0, "", "\xc3\xa9", 1},
      {"swapped lenient", rscpuU6swToU8Lenient, {0x00D8, 0x4100}, 0, "", "\xed\xa0\x80" "A", 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_report = Report();
    // The room hangs on the row's name: U+20AC needs three bytes and gets two. Renaming that row
    // would give it 64 and break its expectations.
    size_t room = std::string(c.name) == "room for part only" ? 2 : 64;
    auto [rc, out, consumed] = runEncoder<rscpU16>(c.f, c.in, room);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(g_report.text, c.text);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(consumed, c.consumed);
  }
  // The replacement code point goes through the UCS-4 length rule.
  std::vector<rscpU16> lone = {0xD800};
  std::string buf(8, '\0');
  const rscpU16* s = lone.data();
  rscpU8* d = (rscpU8*)buf.data();
  // 0x200000 is the first value needing five bytes: shifted right by 18 it gives 8, hence F8 88
  // and three empty continuation bytes.
  EXPECT_EQ(rscpuU6ToU8Repl(s, s + 1, d, d + 8, 0x200000), 0);
  EXPECT_EQ(buf.substr(0, 5), "\xf8\x88\x80\x80\x80");
}

TEST_F(Utf, Ucs4EncodersAndUtf16Bridges)
{
  // 0x4000000 is the smallest six-byte value: shifted right by 24 it leaves 4, hence FC 84. The
  // third value has bit 31 set and stops the run with two units taken.
  auto r = runEncoder<rscpU32>(rscpuU4ToU8, std::vector<rscpU32>{0x7FFFFFFF, 0x4000000, (rscpU32)0x80000000u});
  EXPECT_EQ(std::get<0>(r), 2048);
  EXPECT_EQ(g_report.text, "UCS-4 has only 31 bits.");
  EXPECT_EQ(std::get<1>(r), "\xfd\xbf\xbf\xbf\xbf\xbf\xfc\x84\x80\x80\x80\x80");
  EXPECT_EQ(std::get<2>(r), 2u);
  // The same value in the control-free twin is reported as a control code, not with the 31-bit
  // text.
  auto n = runEncoder<rscpU32>(rscpuU4ToU8NoCtrl, std::vector<rscpU32>{(rscpU32)0x80000000u});
  EXPECT_EQ(g_report.text, "control code not allowed");
  EXPECT_EQ(std::get<0>(n), 2048);
  auto l = runEncoder<rscpU32>(rscpuU4ToU8Lenient, std::vector<rscpU32>{(rscpU32)0x80000000u, 0x41});
  EXPECT_EQ(std::get<1>(l), "\xef\xbf\xbd" "A");
  auto w = runEncoder<rscpU32>(rscpuU4swToU8, std::vector<rscpU32>{(rscpU32)0xE9000000u});
  EXPECT_EQ(std::get<1>(w), "\xc3\xa9");

  // Covers a plain unit, a pair, a value past U+10FFFF that becomes U+FFFD, and a surrogate value
  // that is copied as it is.
  std::vector<rscpU32> u4 = {0x41, 0x1F600, 0x110000, 0xD800};
  std::vector<rscpU16> u6(8);
  const rscpU32* s = u4.data();
  rscpU16* d = u6.data();
  EXPECT_EQ(rscpuU4ToU6(s, s + 4, d, d + 8), 0);
  EXPECT_EQ(std::vector<rscpU16>(u6.data(), d), (std::vector<rscpU16>{0x41, 0xD83D, 0xDE00, 0xFFFD, 0xD800}));
  s = u4.data();
  d = u6.data();
  // After 'A' one unit is left, too few for the pair, so the source stays on 0x1F600.
  EXPECT_EQ(rscpuU4ToU6(s, s + 2, d, d + 2), 32);
  EXPECT_EQ(s - u4.data(), 1);

  // The lone low half in the middle is copied through; the high half at the end stops the run with
  // 512 and writes nothing.
  std::vector<rscpU16> pairs = {0xD83D, 0xDE00, 0xDC00, 0xD800};
  std::vector<rscpU32> back(4);
  const rscpU16* ps = pairs.data();
  rscpU32* bd = back.data();
  EXPECT_EQ(rscpuU6ToU4(ps, ps + 4, bd, bd + 4), 512);
  EXPECT_EQ(g_report.text, "half surrogate at end");
  EXPECT_EQ(std::vector<rscpU32>(back.data(), bd), (std::vector<rscpU32>{0x1F600, 0xDC00}));

  // Lone halves become '#' while the valid pair and the letter after a broken high half survive.
  // Unlike the bridge above, the trailing half is consumed and marked although the result is still
  // 512.
  std::vector<rscpU16> chk = {0xDC00, 0x41, 0xD83D, 0xDE00, 0xD800, 0x42, 0xD800};
  std::vector<rscpU16> out(8);
  const rscpU16* cs = chk.data();
  rscpU16* cd = out.data();
  EXPECT_EQ(rscpuU6Check(cs, cs + chk.size(), cd, cd + 8), 512);
  EXPECT_EQ(std::vector<rscpU16>(out.data(), cd),
            (std::vector<rscpU16>{'#', 0x41, 0xD83D, 0xDE00, '#', 0x42, '#'}));
  EXPECT_EQ(cs, chk.data() + chk.size());
}

}  // namespace
