// UTF-16 string and memory functions against glibc's wide-character
// functions (over the same units widened to wchar_t) and the bounded forms
// against their byte-string twins over the same text, at every alignment.
// Buffers are exact-size heap blocks so that the address sanitizer sees any
// access past them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "u16str.h"
#include "zorstr.h"

namespace {

typedef std::u16string U;

int Sign(long v) { return (v > 0) - (v < 0); }

std::wstring Wide(const U& s) { return std::wstring(s.begin(), s.end()); }

// An exact-size heap copy of s with its terminator at unit offset off.
struct Heap {
  std::unique_ptr<ZOR_UTF16[]> block;
  ZOR_UTF16* p;
  Heap(const U& s, size_t off) : block(new ZOR_UTF16[off + s.size() + 1]), p(block.get() + off) {
    std::copy(s.begin(), s.end(), p);
    p[s.size()] = 0;
  }
};

// Random text over a small alphabet that includes units above 0x7FFF, so
// signed comparisons would be caught.
U RandomText(std::mt19937& rng, size_t maxlen) {
  static const char16_t alpha[] = {u'a', u'b', u'c', 0x7FFF, 0x8000, 0xFFFF, 0xD800, u' '};
  size_t len = rng() % (maxlen + 1);
  U s;
  for (size_t i = 0; i < len; ++i) s += alpha[rng() % 8];
  return s;
}

TEST(U16Str, AgreesWithWideFunctionsOnRandomText) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    U a = RandomText(rng, 40), b = RandomText(rng, 6);
    if (round % 3 == 0 && !a.empty()) b = a.substr(rng() % a.size(), rng() % 4);
    std::wstring wa = Wide(a), wb = Wide(b);
    size_t off = rng() % 4;
    Heap ha(a, off), hb(b, rng() % 4);
    SCOPED_TRACE(round);
    EXPECT_EQ(strlenU16(ha.p), wcslen(wa.c_str()));
    size_t maxlen = rng() % 50;
    EXPECT_EQ(strnlenU16(ha.p, maxlen), wcsnlen(wa.c_str(), maxlen));
    EXPECT_EQ(Sign(strcmpU16(ha.p, hb.p)), Sign(wcscmp(wa.c_str(), wb.c_str())));
    size_t n = rng() % 45;
    EXPECT_EQ(Sign(strncmpU16(ha.p, hb.p, n)), Sign(wcsncmp(wa.c_str(), wb.c_str(), n)));
    int c = b.empty() ? 0 : b[0];
    const wchar_t* wc = wcschr(wa.c_str(), static_cast<wchar_t>(c));
    ZOR_UTF16* uc = strchrU16(ha.p, c);
    EXPECT_EQ(uc ? uc - ha.p : -1, wc ? wc - wa.c_str() : -1);
    wc = wcsrchr(wa.c_str(), static_cast<wchar_t>(c));
    uc = strrchrU16(ha.p, c);
    EXPECT_EQ(uc ? uc - ha.p : -1, wc ? wc - wa.c_str() : -1);
    wc = wcspbrk(wa.c_str(), wb.c_str());
    uc = strpbrkU16(ha.p, hb.p);
    EXPECT_EQ(uc ? uc - ha.p : -1, wc ? wc - wa.c_str() : -1);
    EXPECT_EQ(strspnU16(ha.p, hb.p), wcsspn(wa.c_str(), wb.c_str()));
    EXPECT_EQ(strcspnU16(ha.p, hb.p), wcscspn(wa.c_str(), wb.c_str()));
    wc = wcsstr(wa.c_str(), wb.c_str());
    uc = strstrU16(ha.p, hb.p);
    EXPECT_EQ(uc ? uc - ha.p : -1, wc ? wc - wa.c_str() : -1);
    size_t m = std::min(a.size(), b.size()) + 1;
    EXPECT_EQ(Sign(memcmpU16(ha.p, hb.p, m)), Sign(wmemcmp(wa.c_str(), wb.c_str(), m)));
    size_t cn = rng() % (a.size() + 1);
    const wchar_t* wm = wmemchr(wa.c_str(), static_cast<wchar_t>(c), cn);
    uc = memchrU16(ha.p, c, cn);
    EXPECT_EQ(uc ? uc - ha.p : -1, wm ? wm - wa.c_str() : -1);
  }
}

// Substring search against wcsstr on texts made for the search's corners:
// two- and three-letter alphabets (periodic needles, long partial matches),
// units that share their low byte (0x0061, 0x0161, 0xFF61 look alike to the
// shift table), needles cut from the text itself, needles as long as the
// text or one unit longer, and a text that ends inside a partial match.
TEST(U16Str, SubstringSearchAgreesWithWcsstr) {
  std::mt19937 rng(11);
  static const char16_t alike[] = {u'a', 0x0161, 0xFF61, u'b'};
  for (int round = 0; round < 6000; ++round) {
    const size_t letters = 2 + rng() % 3;
    auto text = [&](size_t maxlen) {
      U s;
      for (size_t i = rng() % (maxlen + 1); i > 0; --i) s += alike[rng() % letters];
      return s;
    };
    U hay = text(round % 10 == 0 ? 300 : 60);
    U sub;
    switch (round % 5) {
      case 0: sub = text(8); break;
      case 1: if (!hay.empty()) { size_t at = rng() % hay.size(); sub = hay.substr(at, 1 + rng() % 40); } break;
      case 2: { U unit = text(4); for (size_t i = 1 + rng() % 20; i > 0; --i) sub += unit; break; }
      case 3: sub = hay; if (rng() % 2) sub += alike[rng() % letters]; break;
      default: sub = text(3); sub = sub + u'b' + sub; hay += sub.substr(0, sub.size() / 2); break;
    }
    if (sub.empty()) sub.push_back(u'a');
    Heap hh(hay, rng() % 4), hs(sub, rng() % 4);
    std::wstring wh = Wide(hay), ws = Wide(sub);
    const wchar_t* want = wcsstr(wh.c_str(), ws.c_str());
    ZOR_UTF16* got = strstrU16(hh.p, hs.p);
    ASSERT_EQ(got ? got - hh.p : -1, want ? want - wh.c_str() : -1) << round;
  }
  // Long periodic needles over long texts, found near the end or not at all.
  U hay(70000, u'a'), sub(3000, u'a');
  sub += u'b';
  EXPECT_EQ(strstrU16(hay.c_str(), sub.c_str()), nullptr);
  hay += sub;
  EXPECT_EQ(strstrU16(hay.c_str(), sub.c_str()), hay.c_str() + 70000);
  U ab;
  for (int i = 0; i < 20000; ++i) ab += i % 2 ? u"ba" : u"ab";
  const U needle = ab.substr(0, 999) + u"b";
  const std::wstring wab = Wide(ab), wneedle = Wide(needle);
  const wchar_t* w = wcsstr(wab.c_str(), wneedle.c_str());
  ZOR_UTF16* u = strstrU16(ab.c_str(), needle.c_str());
  EXPECT_EQ(u ? u - ab.c_str() : -1, w ? w - wab.c_str() : -1);
}

// Long common prefixes, so the word-at-a-time paths run, with the first
// difference (or the end of either string) at every position.
TEST(U16Str, ComparesLongCommonPrefixes) {
  U base;
  for (int i = 0; i < 37; ++i) base += static_cast<char16_t>(i % 3 ? u'a' + i % 26 : 0x8000 + i);
  for (size_t offA = 0; offA < 4; ++offA)
    for (size_t offB = 0; offB < 4; ++offB)
      for (size_t at = 0; at <= base.size(); ++at)
        for (int kind = 0; kind < 4; ++kind) {
          U a = base, b = base;
          if (kind == 0 && at < b.size()) b[at] = static_cast<char16_t>(b[at] + 1);
          if (kind == 1 && at < a.size()) a[at] = 0xFFFF;
          if (kind == 2) b.resize(at);
          if (kind == 3) a.resize(at);
          Heap ha(a, offA), hb(b, offB);
          std::wstring wa = Wide(a), wb = Wide(b);
          SCOPED_TRACE(std::to_string(offA) + " " + std::to_string(offB) + " " + std::to_string(at) + " " +
                       std::to_string(kind));
          ASSERT_EQ(Sign(strcmpU16(ha.p, hb.p)), Sign(wcscmp(wa.c_str(), wb.c_str())));
          ASSERT_EQ(Sign(strncmpU16(ha.p, hb.p, at)), Sign(wcsncmp(wa.c_str(), wb.c_str(), at)));
          size_t m = std::min(a.size(), b.size()) + 1;
          ASSERT_EQ(Sign(memcmpU16(ha.p, hb.p, m)), Sign(wmemcmp(wa.c_str(), wb.c_str(), m)));
          ASSERT_EQ(strlenU16(ha.p), a.size());
          ASSERT_EQ(strnlenU16(hb.p, at), std::min(at, b.size()));
        }
}

TEST(U16Str, CopiesAgreeWithWideFunctionsAtEveryAlignment) {
  std::mt19937 rng(11);
  for (int round = 0; round < 1500; ++round) {
    U a = RandomText(rng, 30), pre = RandomText(rng, 5);
    size_t n = rng() % 40;
    SCOPED_TRACE(round);
    for (size_t off = 0; off < 4; ++off) {
      Heap src(a, rng() % 4);
      // strcpyU16 and strcatU16 into exact-size destinations.
      std::vector<ZOR_UTF16> d1(off + pre.size() + a.size() + 1, 0x5555);
      std::copy(pre.begin(), pre.end(), d1.begin() + off);
      d1[off + pre.size()] = 0;
      strcatU16(d1.data() + off, src.p);
      EXPECT_EQ(U(d1.data() + off), pre + a);
      std::vector<ZOR_UTF16> d0(off + a.size() + 1, 0x5555);
      EXPECT_EQ(strcpyU16(d0.data() + off, src.p), d0.data() + off);
      EXPECT_EQ(U(d0.data() + off), a);
      // strncpyU16 pads and leaves no terminator, like wcsncpy.
      std::vector<ZOR_UTF16> d2(off + n, 0x5555);
      std::vector<wchar_t> w2(n + 1, 0x5555);
      strncpyU16(d2.data() + off, src.p, n);
      wcsncpy(w2.data(), Wide(a).c_str(), n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<wchar_t>(d2[off + i]), w2[i]) << i;
      // strncatU16 always terminates, like wcsncat.
      std::vector<ZOR_UTF16> d3(off + pre.size() + std::min(n, a.size()) + 1, 0x5555);
      std::copy(pre.begin(), pre.end(), d3.begin() + off);
      d3[off + pre.size()] = 0;
      std::wstring w3 = Wide(pre);
      w3.resize(pre.size() + n + 1);
      wcsncat(w3.data(), Wide(a).c_str(), n);
      strncatU16(d3.data() + off, src.p, n);
      EXPECT_EQ(Wide(U(d3.data() + off)), std::wstring(w3.c_str()));
    }
  }
}

// The bounded forms follow their byte twins unit for unit: run both over
// the same 7-bit text and compare every unit of the destinations.
TEST(U16Str, BoundedFormsFollowTheirByteTwins) {
  const char* texts[] = {"", "a", "abc", "abcdefg", "abcdefghijklmnop"};
  for (const char* pre : texts) {
    for (const char* src : texts) {
      for (size_t size = 0; size <= 20; ++size) {
        for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(8), size_t(30)}) {
          SCOPED_TRACE(std::string(pre) + "|" + src + "|" + std::to_string(size) + "|" + std::to_string(n));
          // Destinations start with pre (cut to the size) over a filler.
          auto run = [&](int which) {
            std::vector<char> rb(size, 'x');
            std::vector<ZOR_UTF16> ub(size, u'x');
            size_t plen = std::min(strlen(pre), size ? size - 1 : 0);
            for (size_t i = 0; i < plen; ++i) rb[i] = pre[i], ub[i] = pre[i];
            if (size && which != 4) rb[plen] = 0, ub[plen] = 0;
            U usrc(src, src + strlen(src));
            Heap hs(usrc, 1);
            int rr = 0, ru = 0;
            switch (which) {
              case 0: rr = strcpy_sR(rb.data(), size, src); ru = strcpy_sU16(ub.data(), size, hs.p); break;
              case 1: rr = strcat_sR(rb.data(), size, src); ru = strcat_sU16(ub.data(), size, hs.p); break;
              case 2: rr = strncpy_sR(rb.data(), size, src, n); ru = strncpy_sU16(ub.data(), size, hs.p, n); break;
              case 3: rr = strncat_sR(rb.data(), size, src, n); ru = strncat_sU16(ub.data(), size, hs.p, n); break;
              case 4: rr = strcat_sR(rb.data(), size, src); ru = strcat_sU16(ub.data(), size, hs.p); break;
              case 5: {
                std::vector<char> rs(n, 'q');
                std::vector<ZOR_UTF16> us(n, u'q');
                rr = memcpy_sR(rb.data(), size, rs.data(), n);
                ru = memcpy_sU16(ub.data(), size, us.data(), n);
                break;
              }
              case 6: {
                rr = memmove_sR(rb.data(), size, rb.data() + (size > 2), n);
                ru = memmove_sU16(ub.data(), size, ub.data() + (size > 2), n);
                break;
              }
            }
            EXPECT_EQ(ru, rr) << "function " << which;
            for (size_t i = 0; i < size; ++i)
              ASSERT_EQ(ub[i], static_cast<ZOR_UTF16>(static_cast<unsigned char>(rb[i]))) << "function " << which << " unit " << i;
          };
          for (int which = 0; which < 7; ++which) {
            if (which == 6 && n + 1 > size) continue;  // the move's source must lie inside
            run(which);
          }
        }
      }
    }
  }
}

TEST(U16Str, EdgeCases) {
  const ZOR_UTF16 s[] = u"abcab";
  EXPECT_EQ(strchrU16(s, 0), s + 5);
  EXPECT_EQ(strrchrU16(s, 0), s + 5);
  EXPECT_EQ(strrchrU16(s, u'b'), s + 4);
  EXPECT_EQ(strchrU16(s, 0x10062), s + 1) << "the unit is the argument cut to 16 bits";
  EXPECT_EQ(strchrU16(s, 0x10061), s) << "the unit is the argument cut to 16 bits";
  EXPECT_EQ(strstrU16(s, u""), s);
  EXPECT_EQ(strspnU16(s, u""), 0u);
  EXPECT_EQ(strspnU16(u"", u"a"), 0u);

  ZOR_UTF16 d[6];
  memsetU16(d, 0x7777, 6);
  strncpyU16(d, u"xy", 5);
  EXPECT_EQ(U(d, d + 6), (U{u'x', u'y', 0, 0, 0, 0x7777}));
  memsetU16(d, 0x7777, 6);
  strncpyU16(d, u"xy", 2);
  EXPECT_EQ(U(d, d + 3), (U{u'x', u'y', 0x7777}));

  ZOR_UTF16 c[8] = u"ab";
  strncatU16(c, u"cd", 0);
  EXPECT_EQ(U(c), u"ab");
  EXPECT_EQ(strncmpU16(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(strncmpU16(u"x", u"y", 0), 0);
  EXPECT_GT(strcmpU16(u"\xFFFF", u"A"), 0);
  const ZOR_UTF16 hi[] = {0xFFFF}, lo[] = {0x0041};
  EXPECT_GT(memcmpU16(hi, lo, 1), 0);
  EXPECT_LT(memcmpU16(lo, hi, 1), 0);
  // The first differing unit in memory order decides, inside one word.
  const ZOR_UTF16 w1[] = {1, 2, 3, 0x0100}, w2[] = {1, 2, 4, 0x0001};
  EXPECT_LT(memcmpU16(w1, w2, 4), 0);

  ZOR_UTF16* dup = strdupU16(u"");
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup[0], 0);
  free(dup);
  dup = strdupU16(u"hello");
  EXPECT_EQ(U(dup), u"hello");
  free(dup);

  ZOR_UTF16 pat[13];
  for (size_t off = 0; off < 4; ++off) {
    memsetU16(pat, 0, 13);
    EXPECT_EQ(memsetU16(pat + off, 0xABCD, 9), pat + off);
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(pat[i], (i >= off && i < off + 9) ? 0xABCD : 0) << off << " " << i;
  }
  char raw[8] = "abcdefg";
  EXPECT_EQ(memcpyRaw(raw, "XY", 2), raw);
  EXPECT_STREQ(raw, "XYcdefg");
  EXPECT_EQ(memmoveRaw(raw + 1, raw, 4), raw + 1);
  EXPECT_STREQ(raw, "XXYcdfg");
  void* m = u16Calloc(3, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(static_cast<char*>(m)[5], 0);
  m = u16Realloc(m, 100);
  ASSERT_NE(m, nullptr);
  free(m);
  m = u16Malloc(4);
  ASSERT_NE(m, nullptr);
  free(m);
}

TEST(U16Str, Tokenisers) {
  ZOR_UTF16 text[] = u",,ab,c,,d,,";
  std::vector<U> got;
  for (ZOR_UTF16* t = strtokU16(text, u","); t; t = strtokU16(nullptr, u",")) got.push_back(t);
  EXPECT_EQ(got, (std::vector<U>{u"ab", u"c", u"d"}));
  errno = 0;
  EXPECT_EQ(strtokU16(nullptr, u","), nullptr);
  EXPECT_EQ(strtokU16(nullptr, u","), nullptr);
  EXPECT_EQ(errno, 0);

  // A text that holds only delimiters ends at once: the cursor moves onto
  // its terminator and no longer reaches into the earlier text, whose
  // remaining tokens are not handed out any more, even after it was freed.
  ZOR_UTF16 first[] = u"a,b,c";
  EXPECT_EQ(U(strtokU16(first, u",")), u"a");
  EXPECT_EQ(strtokU16(const_cast<ZOR_UTF16*>(u",,,"), u","), nullptr);
  EXPECT_EQ(strtokU16(nullptr, u","), nullptr);
  EXPECT_EQ(U(first + 2), u"b,c");
  ZOR_UTF16* freed = static_cast<ZOR_UTF16*>(malloc(16));
  ASSERT_NE(freed, nullptr);
  memcpy(freed, u"a,b,c", 12);
  EXPECT_EQ(U(strtokU16(freed, u",")), u"a");
  free(freed);
  ZOR_UTF16 empty[] = u"";
  EXPECT_EQ(strtokU16(empty, u","), nullptr);
  EXPECT_EQ(strtokU16(nullptr, u","), nullptr);  // would read the freed block
  ZOR_UTF16 again[] = u"p,q";
  EXPECT_EQ(U(strtokU16(again, u",")), u"p");
  EXPECT_EQ(U(strtokU16(nullptr, u",")), u"q");
  EXPECT_EQ(strtokU16(nullptr, u","), nullptr);

  ZOR_UTF16 text2[] = u"x y";
  ZOR_UTF16* cur = nullptr;
  got.clear();
  for (ZOR_UTF16* t = strtok_rU16(text2, u" ", &cur); t; t = strtok_rU16(nullptr, u" ", &cur)) got.push_back(t);
  EXPECT_EQ(got, (std::vector<U>{u"x", u"y"}));
  EXPECT_EQ(cur, nullptr);
  errno = 0;
  EXPECT_EQ(strtok_rU16(nullptr, u" ", &cur), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // Ending in delimiters: one more call returns null without EINVAL.
  ZOR_UTF16 text3[] = u"x  ";
  cur = nullptr;
  EXPECT_EQ(U(strtok_rU16(text3, u" ", &cur)), u"x");
  errno = 0;
  EXPECT_EQ(strtok_rU16(nullptr, u" ", &cur), nullptr);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(cur, nullptr);
}

}  // namespace

// Texts that end at the very end of a readable page, followed by a page
// that cannot be read: the word and vector paths may read ahead only inside
// the block that holds the terminator.
#include <sys/mman.h>
#include <unistd.h>

#include "u16utf8.h"

namespace {

TEST(U16Str, TextsEndingAtAnUnreadablePage) {
  long page = sysconf(_SC_PAGESIZE);
  char* map = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
  char* pageEnd = map + page;
  std::vector<char> out8(200);
  std::vector<ZOR_UTF16> out16(100), copy(100);
  for (size_t len = 0; len < 40; ++len) {
    for (ZOR_UTF16 fill : {ZOR_UTF16(u'a'), ZOR_UTF16(0xE9)}) {
      ZOR_UTF16* s = reinterpret_cast<ZOR_UTF16*>(pageEnd) - (len + 1);
      for (size_t i = 0; i < len; ++i) s[i] = fill;
      s[len] = 0;
      SCOPED_TRACE(std::to_string(len) + " " + std::to_string(fill));
      EXPECT_EQ(strlenU16(s), len);
      EXPECT_EQ(strnlenU16(s, 1000), len);
      EXPECT_EQ(strcmpU16(s, s), 0);
      EXPECT_EQ(strcpyU16(copy.data(), s), copy.data());
      EXPECT_EQ(strcmpU16(copy.data(), s), 0);
      size_t need = fill < 0x80 ? len : 2 * len;
      EXPECT_EQ(u16ToUtf8(out8.data(), s, out8.size()), need);
      EXPECT_EQ(u16ToUtf8(nullptr, s, 0), need);
      // And the UTF-8 text at the page end read back.
      char* u8 = pageEnd - (need + 1);
      memcpy(u8, out8.data(), need + 1);
      EXPECT_EQ(utf8ToU16(out16.data(), u8, out16.size()), static_cast<long>(len));
      EXPECT_EQ(utf8ToU16(nullptr, u8, 0), static_cast<long>(len));
    }
  }
  munmap(map, 2 * page);
}

}  // namespace
