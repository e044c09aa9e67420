// UTF-16 to UTF-8: buffer conversions and the stream writers. Every unit is
// encoded on its own; surrogates become three-byte sequences.
#include <errno.h>
#include <limits.h>
#include <stdio.h>

#include "u16stdio.h"
#include "u16str.h"
#include "u16utf8.h"

namespace {

// Turns 16-bit units into UTF-8 bytes in a caller's buffer or on a stdio stream, and UTF-8 text
// back into units. Encode yields one to three bytes per unit and serves the bounded string copy,
// the block writer and the single-unit writer. Other buffer conversions go to shared helpers. The
// unlocked writers rely on the caller holding the stream lock; the locking wrappers take it around
// a whole call.
inline int Encode(unsigned u, unsigned char* b) {
  if (u < 0x80) {
    b[0] = static_cast<unsigned char>(u);
    return 1;
  }
  if (u < 0x800) {
    b[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
    b[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 2;
  }
  b[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
  b[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
  b[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
  return 3;
}

}  // namespace

extern "C" {

// size counts bytes. A unit is stored whole or not at all: for U+0061 U+20AC, size 3 stores one
// byte and a zero and returns 1, while size 4 is filled exactly and gets no zero.
size_t u16StrToUtf8(char* buf, const ZOR_UTF16* s, size_t size) {
  if (buf == nullptr) return u16ToUtf8(nullptr, s, 0);
  if (size == 0) return 0;
  size_t pos = 0;
  for (; *s; ++s) {
    unsigned char b[3];
    int k = Encode(*s, b);
    if (pos + static_cast<size_t>(k) > size) {
      // The character does not fit: end the text before it.
      buf[pos] = 0;
      return pos;
    }
    for (int i = 0; i < k; ++i) buf[pos++] = static_cast<char>(b[i]);
    if (pos == size) return pos;  // full: no room for the zero
  }
  // pos is below size here, since a full buffer has already returned.
  buf[pos] = 0;
  return pos;
}

long u16MemToUtf8(char* buf, const ZOR_UTF16* units, long n) { return u16ToUtf8N(buf, units, n); }

size_t u16StrToUtf8_s(char* buf, size_t size, const ZOR_UTF16* s, size_t n) {
  return u16ToUtf8Ex(buf, size, s, n);
}

size_t u16Utf8ToStrSubst(ZOR_UTF16* dst, size_t dstsize, const unsigned char* src, size_t srclen,
                         size_t* nsubst, unsigned subst) {
  // Cleared first, so the count is also set when empty input returns early.
  if (nsubst) *nsubst = 0;
  if (srclen == 0) return 0;
  return utf8ToU16ExStrict(dst, dstsize, reinterpret_cast<const char*>(src), srclen, nsubst, subst);
}

// src must end in a zero byte; n limits the units stored, and a result equal to n means no
// terminator was written. With a null dst and nonzero n, the units are only counted, without
// limit.
size_t u16Utf8ToStr(ZOR_UTF16* dst, const unsigned char* src, size_t n) {
  if (n == 0) return 0;
  size_t out = 0;
  const unsigned char* p = src;
  // A zero byte fails this test, and the && chains then stop, so a sequence cut short by the
  // terminator is never read past it.
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  while (dst == nullptr || out < n) {
    unsigned b0 = *p;
    unsigned long cp;
    if (b0 == 0) {
      if (dst) dst[out] = 0;
      return out;
    }
    // An overlong form (a value in more bytes than it needs) is invalid.
    if (b0 < 0x80) {
      cp = b0;
      p += 1;
    } else if ((b0 & 0xE0) == 0xC0 && cont(p[1]) && (cp = ((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu)) >= 0x80) {
      p += 2;
    } else if ((b0 & 0xF0) == 0xE0 && cont(p[1]) && cont(p[2]) &&
               (cp = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu)) >= 0x800) {
      p += 3;
    } else if ((b0 & 0xF8) == 0xF0 && cont(p[1]) && cont(p[2]) && cont(p[3]) &&
               (cp = ((b0 & 0x07ul) << 18) | ((p[1] & 0x3Ful) << 12) | ((p[2] & 0x3Ful) << 6) | (p[3] & 0x3Ful)) >=
                   0x10000 &&
               cp <= 0x10FFFF) {
      p += 4;
    } else {
      // C0 80 lands here: it decodes to 0, below 0x80. Units already stored stay in dst without a
      // terminator.
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    if (cp < 0x10000) {
      if (dst) dst[out] = static_cast<ZOR_UTF16>(cp);
      ++out;
    } else {
      // U+1F600 gives 0xD83D, then 0xDE00. The low half needs no subtraction because 0x10000 has
      // its low ten bits clear.
      if (dst) dst[out] = static_cast<ZOR_UTF16>(0xD800 + ((cp - 0x10000) >> 10));
      ++out;
      if (dst != nullptr && out == n) break;  // no room for the low surrogate
      if (dst) dst[out] = static_cast<ZOR_UTF16>(0xDC00 + (cp & 0x3FF));
      ++out;
    }
  }
  return out;
}

size_t u16WriteUtf8(const ZOR_UTF16* data, size_t size, size_t count, FILE* f, size_t* nbytes,
                    int failfast) {
  size_t total = size * count;
  if (total == 0) {
    if (nbytes) *nbytes = 0;
    return 0;
  }
  size_t bytes = 0;
  for (size_t i = 0; i < total; ++i) {
    unsigned char b[3];
    int k = Encode(data[i], b);
    for (int j = 0; j < k; ++j) {
      if (putc_unlocked(b[j], f) == EOF) {
        // This exit leaves *nbytes untouched.
        if (failfast) return static_cast<size_t>(-1);
        if (nbytes) *nbytes = bytes;
        // Only complete items count: with size 2, a failure at unit 5 returns 2. The byte count
        // can include part of the failed unit.
        return i / size;
      }
      ++bytes;
    }
  }
  if (nbytes) *nbytes = bytes;
  return count;
}

size_t fwriteU16(const ZOR_UTF16* data, size_t size, size_t count, FILE* f, size_t* nbytes) {
  flockfile(f);
  size_t r = u16WriteUtf8(data, size, count, f, nbytes, 0);
  funlockfile(f);
  return r;
}

// A count of bytes as the int result: a count above the largest int is
// answered with the largest int, never as a negative or a small number.
static int ByteCount(size_t bytes) { return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes); }

int fputsU16(const ZOR_UTF16* s, FILE* f) {
  size_t bytes = 0;
  flockfile(f);
  size_t r = u16WriteUtf8(s, 1, strlenU16(s), f, &bytes, 1);
  funlockfile(f);
  return r == static_cast<size_t>(-1) ? -1 : ByteCount(bytes);
}

int putsU16(const ZOR_UTF16* s) {
  static const ZOR_UTF16 nl = '\n';
  size_t bytes = 0, more = 0;
  flockfile(stdout);
  size_t r = u16WriteUtf8(s, 1, strlenU16(s), stdout, &bytes, 1);
  // Written under the same lock as the text, so no other thread's locked output comes between
  // them.
  if (r != static_cast<size_t>(-1)) r = u16WriteUtf8(&nl, 1, 1, stdout, &more, 1);
  funlockfile(stdout);
  return r == static_cast<size_t>(-1) ? -1 : ByteCount(bytes + more);
}

int putc_unlockedU16(int c, FILE* f) {
  unsigned char b[3];
  // Only the low 16 bits are written, but c is returned unchanged: 0x10041 writes 'A' and returns
  // 0x10041.
  int k = Encode(static_cast<unsigned>(c) & 0xFFFF, b);
  for (int i = 0; i < k; ++i) {
    if (putc_unlocked(b[i], f) == EOF) return -1;
  }
  return c;
}

int fputcU16(int c, FILE* f) {
  // Keeps the bytes of one unit together on a shared stream.
  flockfile(f);
  int r = putc_unlockedU16(c, f);
  funlockfile(f);
  return r;
}

}  // extern "C"
