// Bounded string functions against a plain byte-by-byte model of their rules,
// over every alignment and length combination of a small range. Destinations
// are exact-size heap blocks so that the address sanitizer catches any write
// or read past them, and the bytes after the size are compared with a copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "zorstr.h"

namespace {

// Reference models: the rules written out byte by byte.
int RefStrcpy(std::vector<char>& d, const std::string& s) {
  size_t n = d.size();
  // A zero size is no error for the copies: nothing is written and the result is 0. RefStrcat
  // gives 34 for it, because no terminator is found.
  if (n == 0) return 0;
  for (size_t i = 0; i < n; ++i) {
    d[i] = i < s.size() ? s[i] : 0;
    if (i == s.size()) return 0;
  }
  // Reached when all n bytes are used and no terminator fitted. Only the first byte is reset:
  // "abcd" into 4 bytes leaves 0, b, c, d, and the tests compare those leftovers too.
  d[0] = 0;
  return 34;
}

int RefStrcat(std::vector<char>& d, const std::string& s) {
  size_t n = d.size(), len = 0;
  while (len < n && d[len]) ++len;
  if (len == n) return 34;
  for (size_t i = 0; len + i < n; ++i) {
    d[len + i] = i < s.size() ? s[i] : 0;
    if (i == s.size()) return 0;
  }
  d[0] = 0;
  return 34;
}

int RefStrncpy(std::vector<char>& d, const std::string& s, size_t cnt) {
  // m counts the terminator: size 24 and cnt 5 give 6. Adding 1 to SIZE_MAX would wrap to 0 and
  // copy nothing.
  size_t m = cnt < d.size() ? cnt + 1 : d.size();  // min(size, cnt + 1) without overflow
  if (m == 0) return 0;
  for (size_t i = 0; i < m; ++i) {
    d[i] = i < s.size() ? s[i] : 0;
    if (i == s.size()) return 0;
  }
  // A cut is a normal result here, not an error: "abcdef" with size 4 and cnt 30 gives "abc" and
  // returns 0.
  d[m - 1] = 0;
  return 0;
}

int RefStrncat(std::vector<char>& d, const std::string& s, size_t cnt) {
  size_t n = d.size(), len = 0;
  while (len < n && d[len]) ++len;
  size_t room = n - len;
  if (room == 0) return 34;
  // The text is too long only if both limits reach room, which includes the terminator: with room
  // 4, a cnt of 3 or a source of 3 characters still fits. This is decided before copying, so a
  // refusal changes just the first byte, whereas RefStrcat has overwritten the tail by then.
  if (cnt >= room && s.size() >= room) {
    d[0] = 0;
    return 34;
  }
  size_t i = 0;
  for (; i < cnt && i < s.size(); ++i) d[len + i] = s[i];
  d[len + i] = 0;
  return 0;
}

// A heap block of exactly `size` bytes filled with a pattern, so that ASan
// reports any access beyond it.
struct Block {
  explicit Block(size_t n, char fill) : size(n), p(static_cast<char*>(malloc(n ? n : 1))) {
    memset(p, fill, n);
  }
  ~Block() { free(p); }
  std::vector<char> Bytes() const { return std::vector<char>(p, p + size); }
  size_t size;
  char* p;
};

// Up to 26 characters, the longest used here, no letter repeats, so a byte taken from the wrong
// place shows.
std::string Text(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Source placed at a chosen offset in an exact-size heap block.
struct Source {
  // The terminator is the block's last byte, so reading past it leaves the allocation whatever the
  // offset.
  Source(const std::string& s, size_t off) : mem(static_cast<char*>(malloc(off + s.size() + 1))) {
    memset(mem, 'X', off);
    memcpy(mem + off, s.c_str(), s.size() + 1);
    p = mem + off;
  }
  ~Source() { free(mem); }
  char* mem;
  char* p;
};

TEST(Bounded, CopiesMatchReferenceOverLengthsAndAlignments) {
  for (size_t dsize = 0; dsize <= 24; ++dsize)
    for (size_t slen = 0; slen <= 26; ++slen)
      for (size_t off = 0; off < 8; ++off) {
        std::string s = Text(slen);
        Source src(s, off);
        for (size_t prefill : {size_t(0), size_t(3)}) {
          SCOPED_TRACE(testing::Message() << "dsize " << dsize << " slen " << slen << " off " << off
                                          << " prefill " << prefill);
          // strcpy_sR
          {
            Block d(dsize, '#');
            // The model runs on a snapshot and the real function on the block itself; comparing
            // all bytes makes the contents left by a failed call part of the contract.
            auto ref = d.Bytes();
            int want = RefStrcpy(ref, s);
            EXPECT_EQ(strcpy_sR(d.p, dsize, src.p), want);
            EXPECT_EQ(d.Bytes(), ref);
          }
          // strcat_sR onto a prefilled text (or a block without terminator)
          {
            Block d(dsize, '#');
            // If the prefill and its terminator do not fit, the block stays all '#', which gives
            // the case of a destination without an end.
            if (prefill < dsize) { memset(d.p, 'p', prefill); d.p[prefill] = 0; }
            auto ref = d.Bytes();
            int want = RefStrcat(ref, s);
            EXPECT_EQ(strcat_sR(d.p, dsize, src.p), want);
            EXPECT_EQ(d.Bytes(), ref);
          }
          // 30 is beyond all sizes and lengths here; SIZE_MAX catches a cnt + 1 that overflows.
          for (size_t cnt : {size_t(0), size_t(1), size_t(5), size_t(9), size_t(30), SIZE_MAX}) {
            Block d(dsize, '#');
            auto ref = d.Bytes();
            int want = RefStrncpy(ref, s, cnt);
            EXPECT_EQ(strncpy_sR(d.p, dsize, src.p, cnt), want) << "cnt " << cnt;
            EXPECT_EQ(d.Bytes(), ref) << "cnt " << cnt;

            Block e(dsize, '#');
            if (prefill < dsize) { memset(e.p, 'p', prefill); e.p[prefill] = 0; }
            auto ref2 = e.Bytes();
            want = RefStrncat(ref2, s, cnt);
            EXPECT_EQ(strncat_sR(e.p, dsize, src.p, cnt), want) << "cnt " << cnt;
            EXPECT_EQ(e.Bytes(), ref2) << "cnt " << cnt;
          }
        }
      }
}

TEST(Bounded, StrnlenNeverLooksPastMaxlen) {
  for (size_t len = 0; len <= 20; ++len)
    for (size_t off = 0; off < 8; ++off) {
      std::string s = Text(len);
      // Exact block without a terminator: strnlenR with maxlen == len must not read past it.
      char* mem = static_cast<char*>(malloc(off + len + 1));
      memcpy(mem + off, s.data(), len);
      EXPECT_EQ(strnlenR(mem + off, len), len);
      mem[off + len] = 0;
      EXPECT_EQ(strnlenR(mem + off, len + 1), len);
      EXPECT_EQ(strnlenR(mem + off, len / 2), len / 2);
      free(mem);
    }
  EXPECT_EQ(strnlenR(nullptr, 0), 0u);
}

TEST(Bounded, MemcpyAndMemmove) {
  // 9 bytes into 8 copies nothing and zeroes the whole destination, not just its first byte as the
  // string functions do.
  struct Case { size_t dsize, n; int want; bool zeroed; } cases[] = {
      {8, 8, 0, false}, {8, 9, 34, true}, {8, 0, 0, false}, {0, 1, 34, false}};
  for (auto c : cases) {
    char src[16] = "0123456789abcde";
    for (int which = 0; which < 2; ++which) {
      Block d(c.dsize, '#');
      int r = which ? memmove_sR(d.p, c.dsize, src, c.n) : memcpy_sR(d.p, c.dsize, src, c.n);
      EXPECT_EQ(r, c.want);
      for (size_t i = 0; i < c.dsize; ++i)
        EXPECT_EQ(d.p[i], c.zeroed ? 0 : (i < c.n ? src[i] : '#'));
    }
  }
  char ov[] = "abcdefgh";
  // The ranges overlap by four bytes: a plain forward copy would read bytes it had just written
  // and give "abababab".
  EXPECT_EQ(memmove_sR(ov + 2, 6, ov, 6), 0);
  EXPECT_STREQ(ov, "ababcdef");
}

TEST(Bounded, StrtokWalksTokensAndReportsEinval) {
  char a[] = "a,b";
  char* cur = nullptr;
  EXPECT_STREQ(strtok_rR(a, ",", &cur), "a");
  EXPECT_STREQ(strtok_rR(nullptr, ",", &cur), "b");
  // "b" ended at the string's terminator, so cur becomes null and the next call has nothing to
  // resume, which is the EINVAL case.
  EXPECT_EQ(cur, nullptr);
  errno = 0;
  EXPECT_EQ(strtok_rR(nullptr, ",", &cur), nullptr);
  EXPECT_EQ(errno, EINVAL);

  char b[] = ",,a,,";
  cur = nullptr;
  EXPECT_STREQ(strtok_rR(b, ",", &cur), "a");
  errno = 0;
  // Separators remain after "a", so there is still text to resume: running out of tokens there
  // returns null without setting errno.
  EXPECT_EQ(strtok_rR(nullptr, ",", &cur), nullptr);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(cur, nullptr);
}

TEST(Formatting, CutAndFitResults) {
  // Eight characters need nine bytes. On a cut snprintfR returns the full length and snprintf_sR
  // -1, while both store the same terminated text.
  struct Case { size_t size; const char* text; int want_r, want_s; const char* stored; } cases[] = {
      {8, "abcdefgh", 8, -1, "abcdefg"},
      {9, "abcdefgh", 8, 8, "abcdefgh"},
      {1, "a", 1, -1, ""},
      {4, "", 0, 0, ""},
  };
  for (auto c : cases) {
    char buf[16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(snprintfR(buf, c.size, "%s", c.text), c.want_r);
    EXPECT_STREQ(buf, c.stored);
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(snprintf_sR(buf, c.size, "%s", c.text), c.want_s);
    EXPECT_STREQ(buf, c.stored);
    EXPECT_EQ(buf[c.size], '#');
  }
  char untouched = '#';
  // With size 0 snprintfR returns 0, not the length 1 that standard snprintf would report.
  EXPECT_EQ(snprintfR(&untouched, 0, "%s", "x"), 0);
  EXPECT_EQ(snprintf_sR(&untouched, 0, "%s", "x"), -1);
  EXPECT_EQ(untouched, '#');
}

}  // namespace
