// Converter objects and the simple conversion calls: activation of known
// and unknown pairs, the miss/broken/fill policies with their cursors,
// overlapping buffers, locate-and-substitute, and the string calls.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <new>
#include <string>

#include <stdio.h>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscpcall.h"
#include "rscpcdiag.h"
#include "rscperr.h"
#include "rscphook.h"

/* Heap allocations through operator new while counting is on: the
 * in-place string calls must not allocate per call. */
static bool g_countNew = false;
static long g_news = 0;
void* operator new(size_t n)
{
  if (g_countNew)
    ++g_news;
  if (void* p = malloc(n > 0 ? n : 1))
    return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
  if (g_countNew)
    ++g_news;
  return malloc(n > 0 ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
__attribute__((noinline)) static void release(void* p) { free(p); }
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

class Conv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rscpi_init(-1); }
};

using Outcome = ConvOut;

Outcome convert(rscpCObj_t& c, const std::string& in, size_t room) { return convertOnce(c, in, room); }

rscpCObj_t active(const char* from, const char* to, int miss, int broken, int fill = rscpfill_never)
{
  rscpCObj_t c;
  EXPECT_EQ(rscpCInit(&c, from, to, miss, broken, fill), 0);
  rscpCSetCtrlCodeCv(&c, 1);
  EXPECT_EQ(rscpCActivate(&c), 0) << from << "->" << to;
  return c;
}

TEST_F(Conv, ActivationFailsForUnknownOrUnsupportedPages)
{
  rscpCObj_t c;
  EXPECT_EQ(rscpCInit(&c, "9999", "4110", 1, 1, 0), 0);
  EXPECT_EQ(memcmp(rscpCGetInCode(&c), "9999", 4), 0);
  EXPECT_EQ(rscpCActivate(&c), RSCPENOCONV);
  EXPECT_EQ(memcmp(rscpCGetActiveInCode(&c), "0000", 4), 0);
  // Known to the catalogue but without a loader: fails at activation, and
  // a conversion on the inactive object moves nothing.
  rscpCInit(&c, "4000", "4110", 1, 1, 0);
  EXPECT_EQ(rscpCActivate(&c), RSCPENOCONV);
  Outcome r = convert(c, "abc", 8);
  EXPECT_EQ(r.rc, RSCPENOCONV);
  EXPECT_EQ(r.consumed, 0u);
  rscpCObj_t ok = active("4103", "4110", 1, 1);
  EXPECT_EQ(ok.method, RSCP_METH_U6_TO_U8);
  rscpCDeactivate(&ok);
  EXPECT_EQ(memcmp(rscpCGetActiveOutCode(&ok), "0000", 4), 0);
  EXPECT_EQ(convert(ok, "a\0", 8).rc, RSCPENOCONV);
  // Miss values outside 0..3 change nothing.
  rscpCObj_t m = active("4110", "1100", rscpmiss_try, 1);
  rscpCSetMiss(&m, 7);
  EXPECT_EQ(m.use_c_subst, 1);
  EXPECT_EQ(m.use_1_copy, 1);
}

TEST_F(Conv, MissAndBrokenPolicies)
{
  const std::string euro = "a\xe2\x82\xac" "b";
  struct {
    const char* name;
    int miss, broken;
    std::string in;
    int rc;
    std::string out;
    size_t consumed;
    uint32_t substs;
  } cases[] = {
      {"substitute", rscpmiss_substitute, 1, euro, 0, "a#b", 5, 1},
      {"stop at the character", rscpmiss_stop, 1, euro, RSCPENOCONV, "a", 1, 0},
      {"copy the bytes", rscpmiss_copy, 1, euro, 0, "a\xe2\x82\xac" "b", 5, 1},
      {"overlong slash is one substitute", rscpmiss_substitute, 1, "\xc0\xaf", 0, "##", 2, 2},
      {"disguised NUL never decodes", rscpmiss_substitute, 1, "x\xc0\x80y", 0, "x##y", 4, 2},
      {"surrogate is ill-formed", rscpmiss_substitute, 1, "\xed\xa0\x80", 0, "###", 3, 3},
      {"cut tail like miss", rscpmiss_stop, rscpbroken_like_miss, "ab\xe2\x82", 0, "ab#", 4, 1},
      {"cut tail stops", rscpmiss_substitute, rscpbroken_stop_restartable, "ab\xe2\x82", RSCPEUNIQ, "ab", 2, 0},
      {"bad follow-up: maximal subpart", rscpmiss_substitute, 1, "\xe2\x82" "A", 0, "#A", 3, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    rscpCObj_t o = active("4110", "1100", c.miss, c.broken);
    Outcome r = convert(o, c.in, 16);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(rscpCGetNoofSubst(&o), c.substs);
  }
  // Control codes: refused (as a miss) unless the object tries them.
  rscpCObj_t ctl;
  rscpCInit(&ctl, "1100", "4110", rscpmiss_stop, 0, 0);
  ASSERT_EQ(rscpCActivate(&ctl), 0);
  EXPECT_EQ(convert(ctl, std::string("a\0", 2), 8).rc, RSCPENOCONV);
  rscpCSetCtrlCodeCv(&ctl, 1);
  EXPECT_EQ(convert(ctl, std::string("a\0", 2), 8).out, std::string("a\0", 2));
}

TEST_F(Conv, OverflowAndFill)
{
  rscpCObj_t o = active("1100", "4110", 1, 1);
  Outcome r = convert(o, "a\xe9", 2);  // the two-byte character does not fit
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.consumed, 1u);
  // Only blanks left in the input: and_trunc_spaces succeeds.
  rscpCObj_t t = active("1100", "4110", 1, 1, rscpfill_and_trunc_spaces);
  Outcome tr = convert(t, "ab   ", 2);
  EXPECT_EQ(tr.rc, 0);
  EXPECT_EQ(tr.consumed, 5u);
  Outcome fill = convert(t, "ab", 5);
  EXPECT_EQ(fill.out, "ab   ");
  rscpCObj_t n = active("1100", "4110", 1, 1, rscpfill_nulls);
  EXPECT_EQ(convert(n, "", 3).out, std::string(3, '\0'));
  // A two-byte blank and an odd rest.
  rscpCObj_t u = active("1100", "4103", 1, 1, rscpfill_spaces);
  Outcome odd = convert(u, "a", 5);
  EXPECT_EQ(odd.rc, RSCPEUNIQ);
  EXPECT_EQ(odd.out, std::string("a\0", 2));
  Outcome even = convert(u, "a", 6);
  EXPECT_EQ(even.out, std::string("a\0 \0 \0", 6));
  // Size 0 writes nothing, whatever the fill.
  EXPECT_EQ(convert(n, "", 0).out, "");
}

TEST_F(Conv, OverlappingBuffers)
{
  rscpCObj_t o = active("4110", "1100", 1, 1);
  // Same start: up to 512 bytes go through a copy.
  for (size_t len : {512u, 513u}) {
    std::string buf(len, '\0');
    for (size_t k = 0; k + 1 < len; k += 2)
      buf.replace(k, 2, "\xc3\xa9");
    char* i = buf.data();
    char* out = buf.data();
    int rc = rscpCConvert(&o, &out, buf.data() + len, &i, buf.data() + len);
    if (len == 512) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(out - buf.data(), 256);
      EXPECT_EQ(buf.substr(0, 256), std::string(256, '\xe9'));
    } else {
      EXPECT_EQ(rc, RSCPEINVAL);
      EXPECT_EQ(i, buf.data());
    }
  }
  // Partial overlap: refused before anything is written.
  std::string buf = "abcdefgh";
  char* i = buf.data() + 2;
  char* out = buf.data();
  EXPECT_EQ(rscpCConvert(&o, &out, buf.data() + 6, &i, buf.data() + 8), RSCPEINVAL);
  EXPECT_EQ(buf, "abcdefgh");
  EXPECT_EQ(out, buf.data());
}

// The locating call leaves the object with the settings it last set,
// whatever the caller's were: miss substitute and broken stop_restartable
// after a first pass that fails and the second pass; miss stop and
// stop_restartable after a first pass that ends 0, 32 or 512.
TEST_F(Conv, LocateLeavesTheSettingsItLastSet)
{
  const std::string euro = "\xe2\x82\xac";
  const struct {
    std::string in;
    size_t room;
    int rc;
    const char* out;      // written
    const char* fail;     // the failing character's bytes
    int inDone, added;
    unsigned char subst;  // use_c_subst afterwards (use_1_copy is 0 and broken stop_restartable)
  } rows[] = {
      {"ab" + euro + "c" + euro, 16, 0, "ab#c#", "\xe2\x82\xac", 2, 2, 1},  // fails, then substitutes
      {"abc", 16, 0, "abc", "", 3, 0, 0},                                    // ends 0
      {"abcdef", 4, RSCPETOOLONG, "abcd", "", 4, 0, 0},                      // ends 32
      {"ab\xe2\x82", 16, RSCPEUNIQ, "ab", "", 2, 0, 0},                     // ends 512
  };
  const struct {
    int miss, broken;
  } callers[] = {{rscpmiss_copy, rscpbroken_like_miss},
                 {rscpmiss_substitute, rscpbroken_stop_finally},
                 {rscpmiss_try, rscpbroken_like_miss},
                 {rscpmiss_stop, rscpbroken_stop_finally}};
  for (const auto& row : rows) {
    for (const auto& caller : callers) {
      SCOPED_TRACE(std::string(row.out) + " miss " + std::to_string(caller.miss) + " broken " +
                   std::to_string(caller.broken));
      rscpCObj_t o = active("4110", "1100", caller.miss, caller.broken);
      std::string src = row.in, dst(16, '\0');
      char* i = src.data();
      char* out = dst.data();
      int added = 0, inDone = -1, outDone = -1;
      char fail[8];
      unsigned failSize = 3;
      int rc = rscpCConvertAndLocate(&o, &out, dst.data() + row.room, &i, src.data() + src.size(), &added, &inDone,
                                     &outDone, fail, &failSize);
      EXPECT_EQ(rc, row.rc);
      EXPECT_EQ(inDone, row.inDone);
      EXPECT_EQ(std::string(fail, failSize), row.fail);
      EXPECT_EQ(dst.substr(0, (size_t)(out - dst.data())), row.out);
      EXPECT_EQ(added, row.added);
      EXPECT_EQ(o.use_c_subst, row.subst);
      EXPECT_EQ(o.use_1_copy, 0);
      EXPECT_EQ(o.use_1_subst, 0);
      EXPECT_EQ(o.broken, rscpbroken_stop_restartable);
    }
  }
}

TEST_F(Conv, SimpleCalls)
{
  // Code-page call: the process page by default, reuse counted.
  const char* in = "x\xe9";
  char buf[16];
  char* out = buf;
  uint32_t before = rscpllowCloneCount(RSCP_CLONE_TO_UTF8_CP);
  ASSERT_EQ(UcnToUtf8nCP(nullptr, &out, buf + 16, &in, in + 2), 0);
  EXPECT_EQ(std::string(buf, (size_t)(out - buf)), "x\xc3\xa9");
  out = buf;
  in = "y";
  ASSERT_EQ(UcnToUtf8nCP("1100", &out, buf + 16, &in, in + 1), 0);
  EXPECT_GE(rscpllowCloneCount(RSCP_CLONE_TO_UTF8_CP), before + 1);
  // Another page readies it again; an unknown one fails and writes nothing.
  in = "\x80";
  out = buf;
  ASSERT_EQ(UcnToUtf8nCP("1160", &out, buf + 16, &in, in + 1), 0);
  EXPECT_EQ(std::string(buf, (size_t)(out - buf)), "\xe2\x82\xac");
  in = "z";
  out = buf;
  EXPECT_EQ(UcnToUtf8nCP("9999", &out, buf + 16, &in, in + 1), RSCPENOCONV);
  EXPECT_EQ(out, buf);
  // Strict stops where the plain call substitutes.
  const char* u = "a\xe2\x82\xac";
  out = buf;
  EXPECT_EQ(Utf8nToUcnCPStrict(nullptr, &out, buf + 16, &u, u + 4), RSCPENOCONV);
  EXPECT_EQ(out - buf, 1);
  // UTF-16 little endian both ways.
  const char* l = "\xe9";
  out = buf;
  ASSERT_EQ(UcnToU16nCP(nullptr, &out, buf + 16, &l, l + 1), 0);
  EXPECT_EQ(std::string(buf, 2), std::string("\xe9\0", 2));
  const char* w = "\xac\x20" "A\0";
  out = buf;
  ASSERT_EQ(U16nToUcnCP2(nullptr, &out, buf + 16, &w, w + 4), 0);
  EXPECT_EQ(std::string(buf, (size_t)(out - buf)), "#A");

  // String calls.
  int len = -1;
  EXPECT_EQ(Utf8StrToUcStr(buf, 4, &len, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), RSCPETOOLONG);
  EXPECT_EQ(std::string(buf, 4), std::string("\xe9\xe9\xe9\0", 4));
  char zero = 'q';
  EXPECT_EQ(UcStrToUtf8Str(&zero, 0, &len, "a"), RSCPEINVAL);
  EXPECT_EQ(zero, 'q');
  char place[32] = "Gr\xc3\xbc\xc3\x9f" "e.txt";
  int subst = -1;
  EXPECT_EQ(Utf8StrToUcStrInPlaceSubst(place, sizeof place, &len, place, &subst), 0);
  EXPECT_STREQ(place, "Gr\xfc\xdf" "e.txt");
  EXPECT_EQ(subst, 0);
  char back[32] = "\xe9t\xe9";
  EXPECT_EQ(UcStrToUtf8StrInPlace(back, sizeof back, &len, back), 0);
  EXPECT_STREQ(back, "\xc3\xa9t\xc3\xa9");
  // Entry names of any length convert in place without a heap allocation
  // per call: once the pooled ring's slots have grown, nothing is allocated.
  char name[4352];
  const std::string longName = std::string(300, 'n') + "\xc3\xa9.txt";
  for (int round = 0; round < 2; ++round) {
    g_news = 0;
    g_countNew = round == 1;
    for (int i = 0; i < 100; ++i) {
      memcpy(name, longName.c_str(), longName.size() + 1);
      ASSERT_EQ(Utf8StrToUcStrInPlace(name, sizeof name, &len, name), 0);
      ASSERT_EQ(UcStrToUtf8StrInPlace(name, sizeof name, &len, name), 0);
    }
    g_countNew = false;
  }
  EXPECT_EQ(std::string(name), longName);
  EXPECT_EQ(g_news, 0);
  int n = -1;
  EXPECT_EQ(UcnToUtf8n(buf, 16, &n, "a\0b", 3), 0);
  EXPECT_EQ(std::string(buf, (size_t)n), std::string("a\0b", 3));

  // Prepared calls; the fixed form pads with blanks.
  ASSERT_EQ(UcToUtf8PrepareFixed(), 0);
  const char* p = "\xe9";
  out = buf;
  ASSERT_EQ(UcnToUtf8nPreparedFixed(&out, buf + 6, &p, p + 1), 0);
  EXPECT_EQ(std::string(buf, 6), "\xc3\xa9    ");
  ASSERT_EQ(Utf8ToUcPrepare(), 0);
  p = "\xc3\xa9";
  out = buf;
  ASSERT_EQ(Utf8nToUcnPrepared(&out, buf + 6, &p, p + 2), 0);
  EXPECT_EQ(out - buf, 1);
  EXPECT_STREQ(rscpllowIdent(1), "//src/krn/rscp/rscpllow.cpp#1 $ NOT thread safe");
}

// The in-place call counts the substitutions of this call alone, also when
// the process code page changed since the call before (the converter is
// readied afresh for the new page and starts its own count).
char g_hostPage[5] = "1100";
TEST_F(Conv, InPlaceSubstitutionCountAcrossCodePageChanges)
{
  ASSERT_NE(rscph_SetHostCodePage([](char* out4) {
              memcpy(out4, g_hostPage, 4);
              return 0;
            }),
            nullptr);
  struct {
    const char* page;
    const char* utf8;
    int rc;
    int substituted;
  } steps[] = {
      {"8000", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", 0, 3},  // three Hangul: no Shift-JIS code
      {"1100", "\xe4\xba\x9c", 0, 1},                          // a kanji into Latin-1
      {"1100", "\xe4\xba\x9c\xe4\xba\x9c", 0, 2},              // the same page again
      {"8000", "\xe4\xba\x9c", 0, 0},                          // back: the kanji has its code
      {"9999", "\xe4\xba\x9c", RSCPENOCONV, 0},                // no such page: nothing converted
      {"1100", "a\xed\x95\x9c", 0, 1},
  };
  for (const auto& st : steps) {
    memcpy(g_hostPage, st.page, 4);
    char buf[64];
    snprintf(buf, sizeof buf, "%s", st.utf8);
    int len = -1, substituted = -7;
    EXPECT_EQ(Utf8StrToUcStrInPlaceSubst(buf, sizeof buf, &len, buf, &substituted), st.rc) << st.page;
    EXPECT_EQ(substituted, st.substituted) << st.page << " " << st.utf8;
  }
  rscph_SetHostCodePage(nullptr);
}

}  // namespace

namespace {

TEST_F(Conv, CodePageInformation)
{
  struct {
    const char* cp;
    int kind;
    int basic;
    int blankLen;
    unsigned char blank0;
  } cases[] = {
      {"1100", RSCP_CPKIND_ASCII, 1, 1, 0x20},       {"4110", RSCP_CPKIND_UTF8, 1, 1, 0x20},
      {"4103", RSCP_CPKIND_2BYTE_LITTLE, 2, 2, 0x20}, {"4102", RSCP_CPKIND_2BYTE_BIG, 2, 2, 0x00},
      {"4105", RSCP_CPKIND_4BYTE_LITTLE, 4, 4, 0x20}, {"4104", RSCP_CPKIND_4BYTE_BIG, 4, 4, 0x00},
      {"9999", RSCP_CPKIND_UNKNOWN, 0, 0, 0x00},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(rscpKindiOfCP(c.cp), c.kind);
    EXPECT_EQ(rscpLengthOfBasicChar(c.cp), c.basic);
    rscpCSpace s = getSpaceOfCP(c.cp);
    EXPECT_EQ(s.length, c.blankLen);
    EXPECT_EQ(s.bytes[0], c.blank0);
    EXPECT_EQ(rscpcpe_code_page_exists(c.cp) == 0, c.kind != RSCP_CPKIND_UNKNOWN);
  }
  EXPECT_STREQ(rscpCPKindName(6), "2ByteLittle");
  EXPECT_STREQ(rscpCPKindName(9), "<strange value>");
  rscpCObj_t o;
  rscpCInit(&o, "1100", "4102", 1, 1, 0);
  rscpCSpace dead = rscpCOutSpace(&o);
  EXPECT_EQ(dead.length, 0);
  EXPECT_EQ(dead.bytes[0], 0xDE);
  ASSERT_EQ(rscpCActivate(&o), 0);
  EXPECT_EQ(rscpCOutSpace(&o).length, 2);
  EXPECT_EQ(rscpCOutSpace(&o).bytes[1], 0x20);
}

}  // namespace

namespace {

TEST_F(Conv, CharacterNumbersAndSingleCharacters)
{
  // Numbers 1-255 are the code points; others come from the map, both ways.
  EXPECT_EQ(rscpCharNoOfU4('A'), 65);
  uint16_t euro = rscpCharNoOfU4(0x20AC);
  EXPECT_GT(euro, 255);
  int32_t back = 0;
  ASSERT_EQ(rscpCharNoToU4(&back, euro), 0);
  EXPECT_EQ(back, 0x20AC);
  uint16_t n = 0;
  ASSERT_EQ(rscpU4ToCharNo(&n, 0x20AC), 0);
  EXPECT_EQ(n, euro);
  ASSERT_EQ(rscpU4ToCharNo(&n, 0), 0);
  EXPECT_EQ(n, 2404);
  EXPECT_EQ(rscpU4ToCharNo(&n, 0x10FFFF), RSCPENOCONV);
  back = 7;
  EXPECT_EQ(rscpCharNoToU4(&back, 65535), RSCPENOCONV);
  EXPECT_EQ(back, 7);
  EXPECT_EQ(rscpCharNoToU4Unchecked(65535), 0);
  EXPECT_EQ(rscpCharNoOfU4(0x10FFFF), 0);

  // One character through an object: written, refused, or too long.
  struct {
    const char* to;
    int32_t scalar;
    size_t room;
    int rc;
    std::string out;
    int miss = rscpmiss_substitute;
  } cases[] = {
      {"1160", 0x20AC, 4, 0, "\x80"},
      {"1100", 0x20AC, 4, RSCPENOCONV, "", rscpmiss_stop},
      {"1100", 0x20AC, 4, 0, "#"},  // the substitute stands for it
      {"1100", 0xE9, 0, RSCPETOOLONG, ""},
      {"4103", 0x1F600, 4, 0, std::string("\x3d\xd8\x00\xde", 4)},
      {"4103", 0x1F600, 3, RSCPETOOLONG, ""},
      {"4110", 0xE9, 2, 0, "\xc3\xa9"},
      {"4110", 0x110000, 4, RSCPENOCONV, "", rscpmiss_stop},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.to);
    rscpCObj_t o;
    rscpCInit(&o, "1100", c.to, c.miss, 1, 0);
    char buf[8];
    char* out = buf;
    EXPECT_EQ(rscpCEncodeU4(&o, &out, buf + c.room, c.scalar), c.rc);
    EXPECT_EQ(std::string(buf, (size_t)(out - buf)), c.out);
  }
  rscpCObj_t o;
  rscpCInit(&o, "1100", "4102", 1, 1, 0);
  char buf[4];
  int len = sizeof buf;
  ASSERT_EQ(rscpCEncodeCharNoBuf(buf, &len, 35, &o), 0);
  EXPECT_EQ(std::string(buf, (size_t)len), std::string("\0#", 2));
  EXPECT_EQ(rscpCEncodeU4(nullptr, nullptr, nullptr, 'a'), RSCPEINVAL);
  // The substitute's number follows the scalar.
  rscpCPreSetSubstU4(&o, 0x20AC);
  EXPECT_EQ(o.subst_code, euro);
  EXPECT_EQ(o.use_c_subst, 1);  // from the miss argument, not switched by the pre-set
  rscpCSetMiss(&o, 0);
  rscpCPreSetSubstU4(&o, '?');
  EXPECT_EQ(o.use_c_subst, 0);
  rscpCSetSubstCharNo(&o, euro);
  EXPECT_EQ(o.subst_code_U4, 0x20AC);
  EXPECT_EQ(o.use_c_subst, 1);
}

/* Code points of a conversion's output in page `to`; a lone surrogate or
 * a value beyond U+10FFFF, which no output may hold, comes out as -1. */
std::u32string pointsOf(const char* to, const std::string& out)
{
  std::u32string r;
  const unsigned char* p = (const unsigned char*)out.data();
  const size_t n = out.size();
  const std::string page(to);
  if (page == "1100") {
    for (size_t i = 0; i < n; ++i)
      r += (char32_t)p[i];
  } else if (page == "4104" || page == "4105") {
    for (size_t i = 0; i + 4 <= n; i += 4) {
      uint32_t v = page == "4104" ? (uint32_t)p[i] << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3]
                                  : (uint32_t)p[i + 3] << 24 | p[i + 2] << 16 | p[i + 1] << 8 | p[i];
      r += v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? (char32_t)-1 : (char32_t)v;
    }
  } else {
    const bool big = page == "4100" || page == "4102";
    const bool pairs = page == "4102" || page == "4103";
    for (size_t i = 0; i + 2 <= n; i += 2) {
      uint32_t v = big ? (uint32_t)p[i] << 8 | p[i + 1] : (uint32_t)p[i + 1] << 8 | p[i];
      if (pairs && v >= 0xD800 && v <= 0xDBFF && i + 4 <= n) {
        uint32_t l = big ? (uint32_t)p[i + 2] << 8 | p[i + 3] : (uint32_t)p[i + 3] << 8 | p[i + 2];
        if (l >= 0xDC00 && l <= 0xDFFF) {
          r += (char32_t)(0x10000 + ((v - 0xD800) << 10) + (l - 0xDC00));
          i += 2;
          continue;
        }
      }
      r += v >= 0xD800 && v <= 0xDFFF ? (char32_t)-1 : (char32_t)v;
    }
  }
  return r;
}

TEST_F(Conv, IllFormedUnicodeIsOneSubstitutePerMaximalSubpartForEveryTarget)
{
  // Expected texts: Python's bytes.decode("utf-8", "replace") with U+FFFD
  // shown as '#'. A supplementary character has no target in 1100 or UCS-2.
  struct {
    std::string in;
    std::u32string want, wantNarrow;
    size_t stopAt;
  } cases[] = {
      {"A\xf4\x90\x80\x80", U"A####", U"A####", 1},
      {"A\xed\xa0\x80" "B", U"A###B", U"A###B", 1},
      {"\xc0\xaf", U"##", U"##", 0},
      {"\xe0\x80" "A", U"##A", U"##A", 0},
      {"\xf0\x80\x80" "A", U"###A", U"###A", 0},
      {"\xe1\x80" "A", U"#A", U"#A", 0},
      {"\xf8\x88\x80\x80\x80Z", U"#####Z", U"#####Z", 0},
      {"a\xf0\x9f\x98\x80" "b", U"a\U0001F600b", U"a#b", 1},
      {"ab\xe2\x82", U"ab#", U"ab#", 2},
  };
  for (const char* to : {"4103", "4102", "4104", "4105", "4100", "4101", "1100"}) {
    const bool narrow = strcmp(to, "1100") == 0 || strcmp(to, "4100") == 0 || strcmp(to, "4101") == 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(to) + " " + c.in);
      rscpCObj_t o = active("4110", to, rscpmiss_substitute, rscpbroken_like_miss);
      Outcome r = convert(o, c.in, 64);
      ASSERT_EQ(r.rc, 0);
      EXPECT_EQ(r.consumed, c.in.size());
      EXPECT_TRUE(pointsOf(to, r.out) == (narrow ? c.wantNarrow : c.want));
      // Under "stop" the cursor stands on the first byte of the offending piece.
      // (A piece cut by the input end is broken input, 512, at the same place.)
      if ((narrow ? c.wantNarrow : c.want).find(U'#') != std::u32string::npos) {
        rscpCObj_t st = active("4110", to, rscpmiss_stop, rscpbroken_stop_restartable);
        Outcome t = convert(st, c.in, 64);
        EXPECT_EQ(t.rc, c.stopAt == 2 ? RSCPEUNIQ : RSCPENOCONV);
        EXPECT_EQ(t.consumed, c.stopAt);
      }
    }
  }
  // The fixed-width forms into UTF-8: a surrogate unit of UCS-2 or UCS-4
  // and a UCS-4 value beyond U+10FFFF are one substitute each.
  struct {
    const char* from;
    std::string in, out;
  } wide[] = {
      {"4100", std::string("\0A\xd8\x3d\xde\x00\0B", 8), "A##B"},
      {"4101", std::string("A\0\x00\xdc", 4), "A#"},
      {"4104", std::string("\0\0\0A\0\x11\0\0\0\0\xd8\0\0\0\0B", 16), "A##B"},
      {"4105", std::string("A\0\0\0\0\0\x11\0", 8), "A#"},
      {"4103", std::string("A\0\x00\xd8" "B\0", 6), "A#B"},
  };
  for (const auto& w : wide) {
    SCOPED_TRACE(w.from);
    rscpCObj_t o = active(w.from, "4110", rscpmiss_substitute, rscpbroken_like_miss);
    Outcome r = convert(o, w.in, 64);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, w.out);
    rscpCObj_t st = active(w.from, "4110", rscpmiss_stop, rscpbroken_stop_restartable);
    Outcome t = convert(st, w.in, 64);
    EXPECT_EQ(t.rc, RSCPENOCONV);
    EXPECT_EQ(t.out, w.out.substr(0, 1));
  }
  // Locating names the bytes of the character where the cursor stopped.
  rscpCObj_t o = active("4110", "4103", rscpmiss_stop, rscpbroken_stop_finally);
  std::string in("A\xf4\x90\x80\x80", 5), out(32, '\0');
  char* ip = in.data();
  char* op = out.data();
  int added = 0, inDone = -1, outDone = -1;
  char fail[8];
  unsigned failSize = sizeof fail;
  EXPECT_EQ(rscpCConvertAndLocate(&o, &op, out.data() + out.size(), &ip, in.data() + in.size(), &added, &inDone,
                                  &outDone, fail, &failSize),
            0);
  EXPECT_EQ(inDone, 1);
  EXPECT_EQ(outDone, 2);
  EXPECT_EQ(std::string(fail, failSize), std::string("\xf4\x90\x80\x80", 4));
  EXPECT_EQ(added, 4);
}

TEST_F(Conv, LanguageThirdPageAndSavedState)
{
  rscpCObj_t o = active("1100", "4110", rscpmiss_stop, rscpbroken_stop_finally);
  ASSERT_NE(o.timestamp, 0u);
  const uint32_t stamp = o.timestamp;
  // The key the object has keeps it active; another one makes it stale.
  char same = o.ccci_langu;
  EXPECT_EQ(rscpCSetLangu(&o, &same), 0);
  EXPECT_EQ(o.timestamp, stamp);
  EXPECT_EQ(o.ccci_explicit_langu, 1);
  o.ccci_ambig_langu = 1;
  EXPECT_EQ(rscpCSetLangu(&o, same == 'J' ? "D" : "J"), 0);
  EXPECT_EQ(o.timestamp, 0u);
  EXPECT_EQ(o.ccci_ambig_langu, 0);
  EXPECT_EQ(o.ccci_langu, same == 'J' ? 'D' : 'J');
  EXPECT_EQ(rscpCResetLangu(&o), 0);
  EXPECT_EQ(o.ccci_explicit_langu, 0);
  ASSERT_EQ(rscpCActivate(&o), 0);
  const uint32_t stamp2 = o.timestamp;
  ASSERT_NE(stamp2, 0u);
  EXPECT_EQ(rscpCSet3rdCP(&o, "0000"), 0);  // the value it has
  EXPECT_EQ(o.timestamp, stamp2);
  EXPECT_EQ(o.ccci_explicit_3rdCP, 1);
  EXPECT_EQ(rscpCSet3rdCP(&o, "8000"), 0);
  EXPECT_EQ(o.timestamp, 0u);
  EXPECT_EQ(std::string(o.ccci_3rdCP, 4), "8000");
  EXPECT_EQ(rscpCReset3rdCP(&o), 0);
  EXPECT_EQ(o.ccci_explicit_3rdCP, 0);

  // Saved state: the time stamp and bits 0-29 of the ISO-2022 word (the
  // output set left open by a full output and a pending pair tail included).
  rscpCObj_t j = active("4110", "8200", rscpmiss_substitute, rscpbroken_stop_restartable);
  Outcome r = convert(j, "\xff\xe4\xba\x9c", 32);
  ASSERT_EQ(r.rc, 0);
  ASSERT_NE(j.iso2022 >> 24 & 0xF, 0u) << "the output designation in force";
  ASSERT_EQ(j.noof_subst, 1u);
  rscpCState st;
  st.word[1] = 0xF0000000u;
  rscpCSaveState(&j, &st);
  EXPECT_EQ(st.word[0], j.timestamp);
  EXPECT_EQ(st.word[1], 0xC0000000u | (j.iso2022 & 0x3FFFFFFFu));
  EXPECT_EQ(rscpCSameState(&j, &st), 1);
  rscpCObj_t k = j;
  k.iso2022 |= 0xC0000000u;  // bits above 29 are not part of the state
  EXPECT_EQ(rscpCSameState(&k, &st), 1);
  k = j;
  k.iso2022 |= 1u << 28;  // an open output set is
  EXPECT_EQ(rscpCSameState(&k, &st), 0);
  const uint32_t used = j.iso2022 & (0x3FFu | 0x3FFu << 14);
  rscpCResetState(&j);
  EXPECT_EQ(j.iso2022 & (0xFu << 10 | 0xFu << 24), 0u);
  EXPECT_EQ(j.iso2022 & (0x3FFu | 0x3FFu << 14), used);
  EXPECT_EQ(j.noof_subst, 0u);
  EXPECT_EQ(rscpCSameState(&j, &st), 0);
  k = j;
  ++k.timestamp;
  rscpCSaveState(&j, &st);
  EXPECT_EQ(rscpCSameState(&k, &st), 0);
}

std::string g_dump;
void collect(const char* text, int len)
{
  g_dump.append(text, (size_t)len);
  g_dump += '\n';
}

TEST_F(Conv, RfcClonesAreCountedInTheStatusDump)
{
  const long before = rscpCRfcClones();
  rscpCountRfcClones(nullptr, 0);
  rscpCountRfcClones(&g_dump, 3);
  EXPECT_EQ(rscpCRfcClones(), before + 3);
  g_dump.clear();
  ASSERT_EQ(rscpcs_cache_status(512, collect), 0);
  char want[64];
  snprintf(want, sizeof want, "| clone for RFC           0 +%20ld", before + 3);
  EXPECT_NE(g_dump.find(want), std::string::npos) << g_dump;
}

TEST_F(Conv, CharLengthAndDecodeU4)
{
  struct {
    const char* page;
    std::string in;
    int rc, length;
  } cases[] = {
      {"1100", "ab", 0, 1},
      {"8000", "\x88\x9f" "A", 0, 2},       // Shift-JIS double byte
      {"8000", "\x88", RSCPEUNIQ, 0},       // lead byte as the last byte
      {"8100", "\xa4\xa2", 0, 2},           // EUC-JP
      {"4110", "\xe4\xba\x9c", 0, 3},
      {"4110", "\xe4\xba", RSCPEUNIQ, 0},
      {"4103", std::string("\x3d\xd8\x00\xde", 4), 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.in);
    rscpCObj_t o;
    rscpCInit(&o, c.page, "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
    int length = -1;
    EXPECT_EQ(rscpCCharLength(c.in.data(), (int)c.in.size(), &o, &length, -1), c.rc);
    EXPECT_EQ(length, c.length);
  }
  int length = -1;
  EXPECT_EQ(rscpCCharLength("a", 1, nullptr, &length, -1), RSCPENOCONV);
  EXPECT_EQ(length, 0);
  rscpCObj_t o = active("1100", "4110", rscpmiss_stop, rscpbroken_stop_finally);
  const char* in = "a";
  int32_t scalar = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rscpCDecodeU4(&o, &in, in + 1, &scalar), RSCPEINTERN);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Not implemented: \"rscpCDecodeU4\"\n", 0), 0u);
}

std::string g_writer2;
void writer2(const char* text, int len)
{
  g_writer2.append(text, (size_t)len);
  g_writer2 += '\n';
}

std::string lastText()
{
  char t[160] = {0};
  rscpe__last_text(t, sizeof t - 1);
  return t;
}

TEST_F(Conv, SideSetUpTextsAndShiftedIso2022Sides)
{
  rscpCObj_t o;
  rscpCInit(&o, "9999", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
  EXPECT_EQ(rscpCActivate(&o), RSCPENOCONV);
  EXPECT_EQ(lastText(), "in character code \"9999\" unknown");
  rscpCInit(&o, "1100", "9998", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
  EXPECT_EQ(rscpCActivate(&o), RSCPENOCONV);
  EXPECT_EQ(lastText(), "out character code \"9998\" unknown");
  // A method that cannot read an ISO-2022 input names the pair, the kinds
  // and the method.
  rscpCInit(&o, "8200", "1100", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
  EXPECT_EQ(rscpCActivate(&o), RSCPENOCONV);
  // (the error record keeps the head of a long text)
  const std::string combine = lastText();
  EXPECT_GE(combine.size(), 64u);
  EXPECT_EQ(std::string("'8200'->'1100': NLS_JIS->NLS_not cannot combine tab_mbtunnel with ISO-2022")
                .substr(0, combine.size()),
            combine);
  // The page information lookup names the page too.
  rscpCPInfo info;
  EXPECT_EQ(GetCPInfo("9997", &info), RSCPENOCONV);
  EXPECT_EQ(lastText(), "character code \"9997\" unknown");

  // The substitute-once flag is no option of this library: activation says so.
  RscphWriter saved = rscpe__set_output(writer2, 2);
  g_writer2.clear();
  EXPECT_EQ(rscpCInitActivate(&o, "1100", "4110", 0, 1, 0, -1), 0);
  rscpe__set_output(saved, 2);
  EXPECT_NE(g_writer2.find("rscpCObj_t-->ccci_use_1_subst ignored.\n"), std::string::npos) << g_writer2;

  // An input side inside a shift is refused whatever the broken policy
  // is now. An output side whose last character ended with its shift-back
  // suffix is in its initial state again and is reloaded; its next
  // character designates afresh.
  rscpCObj_t in = active("8200", "4110", rscpmiss_stop, rscpbroken_stop_restartable);
  Outcome r = convert(in, "\x1b$B0!", 16);
  ASSERT_EQ(r.rc, 0);
  ASSERT_NE(in.iso2022 >> 10 & 0xF, 0u);
  for (int broken : {rscpbroken_stop_restartable, rscpbroken_like_miss, rscpbroken_stop_finally}) {
    rscpCObj_t k = in;
    rscpCSetMissBroken(&k, rscpmiss_stop, broken);
    EXPECT_EQ(rscpCActivateSides(&k, 0, 1, 0, -1), RSCPENOCONV) << broken;
    EXPECT_EQ(lastText(), "Cannot re-org during shifted ISO-2022 input state");
  }
  rscpCResetState(&in);
  EXPECT_EQ(rscpCActivateSides(&in, 0, 1, 0, -1), 0);
  rscpCObj_t out = active("4110", "8200", rscpmiss_stop, rscpbroken_stop_finally);
  ASSERT_EQ(convert(out, "\xe4\xba\x9c", 16).rc, 0);
  ASSERT_NE(out.iso2022 >> 24 & 0xF, 0u);
  EXPECT_EQ(rscpCActivateSides(&out, 0, 0, 1, -1), 0);
  EXPECT_EQ(out.iso2022 >> 24 & 0xF, 0u);
  Outcome again = convert(out, "\xe4\xba\x9c", 16);
  EXPECT_EQ(again.rc, 0);
  EXPECT_EQ(again.out, "\x1b$B0!\x1b(B");

  // The converter module's own version text.
  EXPECT_EQ(std::string(rscpcIdent(1)).rfind("//src/krn/rscp/rscpc.cpp#", 0), 0u) << rscpcIdent(1);
  EXPECT_EQ(std::string(rscpcIdent(0)), std::string("@(#) $Id: ") + rscpcIdent(1));
}

TEST_F(Conv, OwnCharactersInTheirEscapeForms)
{
  // 1100 writes an own character as ESC "," c1 c2; the Unicode forms as
  // the lead character U+F8FD and the two code characters (output rules
  // 53-57), so UTF-8 has EF A3 BD c1 c2.
  const std::string page = "x\x1b,ABy";
  struct {
    const char* to;
    std::string bytes;
  } forms[] = {
      {"4110", "x\xef\xa3\xbd" "ABy"},
      {"4102", std::string("\0x\xf8\xfd\0A\0B\0y", 10)},
      {"4103", std::string("x\0\xfd\xf8" "A\0B\0y\0", 10)},
      {"4104", std::string("\0\0\0x\0\0\xf8\xfd\0\0\0A\0\0\0B\0\0\0y", 20)},
      {"4105", std::string("x\0\0\0\xfd\xf8\0\0A\0\0\0B\0\0\0y\0\0\0", 20)},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.to);
    rscpCObj_t there = active("1100", f.to, rscpmiss_stop, rscpbroken_stop_finally);
    Outcome r = convert(there, page, 64);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, f.bytes);
    rscpCObj_t back = active(f.to, "1100", rscpmiss_stop, rscpbroken_stop_finally);
    Outcome b = convert(back, f.bytes, 64);
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.out, page);
  }
  // Own characters ignored: the bytes are characters of their own.
  rscpCObj_t ign;
  rscpCInit(&ign, "1100", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
  rscpCSetCtrlCodeCv(&ign, 1);
  rscpCSetZorOwnChCv(&ign, 0);
  ASSERT_EQ(rscpCActivate(&ign), 0);
  EXPECT_EQ(convert(ign, page, 64).out, page);
  // Not a code of the alphabet, or an ESC alone: ordinary characters.
  rscpCObj_t o = active("1100", "4110", rscpmiss_stop, rscpbroken_stop_finally);
  EXPECT_EQ(convert(o, "\x1b,-B", 16).out, "\x1b,-B");
  EXPECT_EQ(convert(o, "a\x1bq\x1b", 16).out, "a\x1bq\x1b");
  Outcome cut = convert(o, "a\x1b,A", 16);
  EXPECT_EQ(cut.rc, 0);
  EXPECT_EQ(cut.out, "a\x1b,A");
  // Split input that may go on: the start of an escape form waits.
  rscpCObj_t split = active("1100", "4110", rscpmiss_stop, rscpbroken_stop_restartable);
  Outcome w = convert(split, "a\x1b,", 16);
  EXPECT_EQ(w.rc, RSCPEUNIQ);
  EXPECT_EQ(w.consumed, 1u);
  rscpCObj_t splitU = active("4110", "1100", rscpmiss_stop, rscpbroken_stop_restartable);
  w = convert(splitU, "a\xef\xa3\xbd" "A", 16);
  EXPECT_EQ(w.rc, RSCPEUNIQ);
  EXPECT_EQ(w.consumed, 1u);
  // A page without own characters has no target for one.
  rscpCObj_t none = active("1100", "1160", rscpmiss_stop, rscpbroken_stop_finally);
  Outcome n = convert(none, page, 16);
  EXPECT_EQ(n.rc, RSCPENOCONV);
  EXPECT_EQ(n.consumed, 1u);
  rscpCObj_t subst = active("4110", "1160", rscpmiss_substitute, rscpbroken_stop_finally);
  EXPECT_EQ(convert(subst, "x\xef\xa3\xbd" "ABy", 16).out, "x#y");
}

TEST_F(Conv, NulNumberAndNumbersBeyondTheMap)
{
  // 2404 is NUL both ways and is never written as a character.
  uint16_t n = 0;
  ASSERT_EQ(rscpU4ToCharNo(&n, 0), 0);
  ASSERT_EQ(n, 2404);
  int32_t scalar = 7;
  ASSERT_EQ(rscpCharNoToU4(&scalar, 2404), 0);
  EXPECT_EQ(scalar, 0);
  EXPECT_EQ(rscpCharNoToU4Unchecked(2404), 0);
  // U+0964 has no number of its own: it must not come back as NUL.
  uint16_t danda = 0;
  if (rscpU4ToCharNo(&danda, 0x964) == 0) {
    EXPECT_NE(danda, 2404);
    EXPECT_EQ(rscpCharNoToU4Unchecked(danda), 0x964);
  }
  EXPECT_NE(rscpCharNoOfU4(0x964), 2404);
  rscpCObj_t o;
  rscpCInit(&o, "1100", "4110", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
  char buf[8];
  char* out = buf;
  EXPECT_EQ(rscpCEncodeCharNo(&o, &out, buf + sizeof buf, 2404), RSCPENOCONV);
  EXPECT_EQ(out, buf);

  // The highest number converts; one above it is refused and writes nothing.
  unsigned highest = 0;
  while (highest < 65535 && rscpCharNoToU4(&scalar, (uint16_t)(highest + 1)) != RSCPENOCONV)
    ++highest;
  for (unsigned h = 65534; h > highest; --h)
    ASSERT_EQ(rscpCharNoToU4Unchecked((uint16_t)h), 0);
  int32_t top = rscpCharNoToU4Unchecked((uint16_t)highest);
  ASSERT_GT(top, 0);
  uint16_t topNo = 0;
  ASSERT_EQ(rscpU4ToCharNo(&topNo, top), 0);
  EXPECT_EQ(rscpCharNoToU4Unchecked(topNo), top);
  out = buf;
  EXPECT_EQ(rscpCEncodeCharNo(&o, &out, buf + sizeof buf, (uint16_t)(highest + 1)), RSCPENOCONV);
  EXPECT_EQ(rscpCEncodeCharNo(&o, &out, buf + sizeof buf, 65535), RSCPENOCONV);
  EXPECT_EQ(out, buf);
  EXPECT_EQ(rscpCEncodeCharNo(nullptr, &out, buf + sizeof buf, 65), RSCPENOCONV);
}

TEST_F(Conv, CharacterNumberLookupsAgreeWithTheMap)
{
  // Every mapped scalar finds the lowest number that holds it, in both
  // lookups; the map itself, read number by number, is the reference.
  std::map<int32_t, uint16_t> first;
  for (unsigned k = 0; k < 65535; ++k) {
    int32_t u = 0;
    if (rscpCharNoToU4(&u, (uint16_t)k) != 0 || u == 0)
      continue;
    first.emplace(u, (uint16_t)k);
  }
  ASSERT_GT(first.size(), 4000u);
  for (const auto& [u, k] : first) {
    ASSERT_EQ(rscpCharNoOfU4(u), k) << std::hex << u;
    uint16_t n = 0;
    ASSERT_EQ(rscpU4ToCharNo(&n, u), 0) << std::hex << u;
    ASSERT_EQ(n, k);
  }
  for (int32_t u : {0x10FFFF, 0xFFFE, 0xE000, 0x1000000, -1}) {
    if (first.count(u) == 0) {
      EXPECT_EQ(rscpCharNoOfU4(u), 0) << std::hex << u;
    }
  }
}

}  // namespace

namespace {

TEST_F(Conv, OneCharacterAtATime)
{
  struct {
    const char* from;
    const char* to;
    std::string in;
    int rc;
    size_t consumed;
    std::string out;
  } cases[] = {
      {"4110", "1100", "\xc3\xa9xyz", 0, 2, "\xe9"},
      {"4110", "4103", "\xf0\x9f\x98\x80z", 0, 4, std::string("\x3d\xd8\x00\xde", 4)},
      {"4103", "4110", std::string("\x3d\xd8\x00\xde" "a\0", 6), 0, 4, "\xf0\x9f\x98\x80"},
      {"1100", "4110", "\xe9\xe9", 0, 1, "\xc3\xa9"},
      {"4110", "1100", "\xe2\x82", RSCPEUNIQ, 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    rscpCObj_t o = active(c.from, c.to, 1, rscpbroken_like_miss);
    std::string src(c.in), dst(8, '\0');
    char* i = src.data();
    char* out = dst.data();
    EXPECT_EQ(rscpCConvertOneChar(&o, &out, dst.data() + dst.size(), &i, src.data() + src.size()), c.rc);
    EXPECT_EQ((size_t)(i - src.data()), c.consumed);
    EXPECT_EQ(dst.substr(0, (size_t)(out - dst.data())), c.out);
    EXPECT_EQ(o.broken, rscpbroken_like_miss);  // restored
  }
  rscpCObj_t t = active("1100", "4110", 1, 1, rscpfill_and_trunc_spaces);
  std::string src = "a", dst(4, '\0');
  char* i = src.data();
  char* out = dst.data();
  EXPECT_EQ(rscpCConvertOneChar(&t, &out, dst.data() + 4, &i, src.data() + 1), RSCPECALL);
}

}  // namespace
