// Conversions between UTF-16 and UTF-8 and the ecvt-style digit conversion.
#include "u16utf8.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tmmintrin.h>

namespace {

inline size_t Utf8Len(ZOR_UTF16 u) { return u < 0x80 ? 1 : (u < 0x800 ? 2 : 3); }

inline char* Put(char* d, ZOR_UTF16 u) {
  if (u < 0x80) {
    *d++ = static_cast<char>(u);
  } else if (u < 0x800) {
    *d++ = static_cast<char>(0xC0 | (u >> 6));
    *d++ = static_cast<char>(0x80 | (u & 0x3F));
  } else {
    *d++ = static_cast<char>(0xE0 | (u >> 12));
    *d++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (u & 0x3F));
  }
  return d;
}

inline bool Cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Four units from p (any alignment) when all of them are ASCII and none is zero.
inline bool FourAscii(const ZOR_UTF16* p, uint64_t* w) {
  memcpy(w, p, 8);
  const uint64_t lows = 0x0001000100010001ULL;
  return (*w & 0xFF80FF80FF80FF80ULL) == 0 && ((*w - lows) & ~*w & 0x8000800080008000ULL) == 0;
}

// Vector path of the encoder: eight units, all of them non-zero and below
// 0x800, become their one- and two-byte forms in one 16-byte store; the
// bytes after the forms are scratch. p is 16-byte
// aligned, so the load stays inside one page even when it reads past the
// terminator; the address sanitizer must not see that read.
struct ShuffleTable {
  uint8_t shuffle[256][16];
  uint8_t length[256];
  ShuffleTable() {
    for (int m = 0; m < 256; ++m) {
      int k = 0;
      for (int lane = 0; lane < 8; ++lane) {
        shuffle[m][k++] = static_cast<uint8_t>(2 * lane);
        if (!(m & (1 << lane))) shuffle[m][k++] = static_cast<uint8_t>(2 * lane + 1);
      }
      length[m] = static_cast<uint8_t>(k);
      while (k < 16) shuffle[m][k++] = 0x80;
    }
  }
};
const ShuffleTable g_shuffle;
const bool g_haveSsse3 = __builtin_cpu_supports("ssse3");

#if defined(__SANITIZE_ADDRESS__)
#define U16_VECTOR_ATTR __attribute__((target("ssse3"), noinline, no_sanitize_address))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define U16_VECTOR_ATTR __attribute__((target("ssse3"), noinline, no_sanitize("address")))
#endif
#endif
#ifndef U16_VECTOR_ATTR
#define U16_VECTOR_ATTR __attribute__((target("ssse3")))
#endif

U16_VECTOR_ATTR size_t EncodeBlock8(const ZOR_UTF16* p, char* d) {
  __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  __m128i zero = _mm_setzero_si128();
  __m128i above = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
  __m128i bad = _mm_or_si128(_mm_cmpeq_epi16(v, zero), _mm_xor_si128(_mm_cmpeq_epi16(above, zero),
                                                                     _mm_set1_epi16(-1)));
  if (_mm_movemask_epi8(bad)) return 0;
  // The next eight units must all be there (none of them zero): what they
  // become, at least eight bytes, overwrites the bytes after the forms. The
  // block holds no terminator, so the text goes on into the next aligned
  // block, which is therefore readable.
  __m128i next = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 8));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(next, zero))) return 0;
  __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
  __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
  __m128i trail = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
  __m128i two = _mm_or_si128(lead, _mm_slli_epi16(trail, 8));
  __m128i forms = _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, two));
  int m = _mm_movemask_epi8(_mm_packs_epi16(ascii, zero)) & 0xFF;
  __m128i out = _mm_shuffle_epi8(forms, _mm_loadu_si128(reinterpret_cast<const __m128i*>(g_shuffle.shuffle[m])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
  return g_shuffle.length[m];
}

inline void StoreFour(char* d, uint64_t w) {
  d[0] = static_cast<char>(w);
  d[1] = static_cast<char>(w >> 16);
  d[2] = static_cast<char>(w >> 32);
  d[3] = static_cast<char>(w >> 48);
}

// One decoded sequence: its length in bytes (0 when invalid or cut) and the
// code point. avail is the number of bytes that may be read (SIZE_MAX for a
// zero-terminated text, where a zero byte ends any sequence as invalid).
struct Seq {
  size_t len;
  uint32_t cp;
};

// An overlong form (a value in more bytes than it needs) is invalid in
// every length: C0 AF is no '/', E0 80 AF neither.
inline Seq Decode(const unsigned char* p, size_t avail) {
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {1, b0};
  if ((b0 & 0xE0) == 0xC0) {
    if (avail < 2 || !Cont(p[1])) return {0, 0};
    uint32_t cp = static_cast<uint32_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
    if (cp < 0x80) return {0, 0};
    return {2, cp};
  }
  if ((b0 & 0xF0) == 0xE0) {
    if (avail < 3 || !Cont(p[1]) || !Cont(p[2])) return {0, 0};
    uint32_t cp = static_cast<uint32_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    if (cp < 0x800) return {0, 0};
    return {3, cp};
  }
  if ((b0 & 0xF8) == 0xF0) {
    if (avail < 4 || !Cont(p[1]) || !Cont(p[2]) || !Cont(p[3])) return {0, 0};
    uint32_t cp = (static_cast<uint32_t>(b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                  (p[3] & 0x3F);
    // Above 0x10FFFF there is no pair; below 0x10000 a pair would be garbage.
    if (cp > 0x10FFFF || cp < 0x10000) return {0, 0};
    return {4, cp};
  }
  return {0, 0};
}

// Static result of ecvtR: 502 digits, sign, point, exponent and some room.
char g_ecvt[640];

}  // namespace

extern "C" {

size_t u16ToUtf8(char* dst, const ZOR_UTF16* src, size_t size) {
  if (dst == nullptr) {
    size_t n = 0;
    for (; *src; ++src) n += Utf8Len(*src);
    return n;
  }
  if (size == 0) return 0;
  // Bulk: while 25 bytes of room remain, eight units (and the fourth byte
  // of a three-byte form's store) cannot pass the size.
  // Aligned blocks of eight units below 0x800 go out through the vector
  // path; anything else (and the way to the next alignment) unit by unit.
  // A block leaves up to 16 - length scratch bytes after its forms; it is
  // taken only when eight more units follow, and these overwrite the
  // scratch: they need at least eight bytes, and with at least 25 - length
  // bytes of room left even a cut in the tail comes only within the last
  // two bytes.
  char* d = dst;
  if (size >= 32) {
    char* const bulkEnd = dst + size - 25;
    while (d <= bulkEnd) {
      if ((reinterpret_cast<uintptr_t>(src) & 15) == 0) {
        if (g_haveSsse3) {
          size_t w = EncodeBlock8(src, d);
          if (w) {
            src += 8;
            d += w;
            continue;
          }
        }
      }
      const ZOR_UTF16* lim = reinterpret_cast<const ZOR_UTF16*>((reinterpret_cast<uintptr_t>(src) | 15) + 1);
      do {
        unsigned u = *src;
        if (u < 0x80) {
          if (u == 0) {
            *d = 0;
            return static_cast<size_t>(d - dst);
          }
          *d++ = static_cast<char>(u);
        } else if (u < 0x800) {
          d[0] = static_cast<char>(0xC0u | (u >> 6));
          d[1] = static_cast<char>(0x80u | (u & 0x3F));
          d += 2;
        } else {
          // One 4-byte store; its last byte is rewritten by whatever comes
          // next (a character or the terminator).
          uint32_t v = (0xE0u | (u >> 12)) | ((0x80u | ((u >> 6) & 0x3F)) << 8) | ((0x80u | (u & 0x3F)) << 16);
          memcpy(d, &v, 4);
          d += 3;
        }
        ++src;
      } while (src < lim);
    }
  }
  size_t pos = static_cast<size_t>(d - dst);
  // Tail: every character is checked against the size.
  for (;;) {
    ZOR_UTF16 u = *src;
    if (pos == size) return size;  // filled exactly: no room for the zero
    if (u == 0) {
      dst[pos] = 0;
      return pos;
    }
    size_t need = Utf8Len(u);
    if (pos + need > size) {
      // The character does not fit: end the text before it and report the cut.
      dst[pos] = 0;
      return size;
    }
    Put(dst + pos, u);
    pos += need;
    ++src;
  }
}

long u16ToUtf8N(char* dst, const ZOR_UTF16* src, long count) {
  if (dst == nullptr) return -1;
  char* d = dst;
  long i = 0;
  uint64_t w;
  for (; i + 4 <= count && FourAscii(src + i, &w); i += 4, d += 4) StoreFour(d, w);
  for (; i < count; ++i) d = Put(d, src[i]);
  return static_cast<long>(d - dst);
}

size_t u16ToUtf8Ex(char* dst, size_t size, const ZOR_UTF16* src, size_t count) {
  bool toZero = count == static_cast<size_t>(-1);
  if (dst == nullptr || size == 0) {
    size_t n = 0;
    if (toZero) {
      for (; *src; ++src) n += Utf8Len(*src);
      return n + 1;
    }
    for (size_t i = 0; i < count; ++i) n += Utf8Len(src[i]);
    return n;
  }
  size_t pos = 0;
  for (size_t i = 0;; ++i) {
    if (!toZero && i == count) return pos;
    ZOR_UTF16 u = src[i];
    size_t need = Utf8Len(u);
    if (pos + need > size) {
      errno = ERANGE;
      return 0;
    }
    Put(dst + pos, u);
    pos += need;
    if (toZero && u == 0) return pos;
  }
}

long utf8ToU16(ZOR_UTF16* dst, const char* src, size_t cap) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
  if (dst != nullptr && cap == 0) return 0;
  size_t out = 0;
  for (;;) {
    if (dst) {
      // Bulk: while room for a pair remains, no unit can pass the capacity.
      // Each byte is tested before the next is read, so nothing after the
      // terminator is touched.
      while (cap - out >= 2) {
        unsigned b0 = p[0];
        if (b0 - 1u < 0x7Fu) {
          if (cap - out >= 4 && p[1] - 1u < 0x7Fu && p[2] - 1u < 0x7Fu && p[3] - 1u < 0x7Fu) {
            dst[out] = static_cast<ZOR_UTF16>(b0), dst[out + 1] = p[1], dst[out + 2] = p[2], dst[out + 3] = p[3];
            out += 4;
            p += 4;
            continue;
          }
          dst[out++] = static_cast<ZOR_UTF16>(b0);
          ++p;
          continue;
        }
        if ((b0 & 0xE0) == 0xC0) {
          if (b0 < 0xC2 || !Cont(p[1])) break;  // C0 and C1 lead only overlong forms
          dst[out++] = static_cast<ZOR_UTF16>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
          p += 2;
          continue;
        }
        if ((b0 & 0xF0) == 0xE0) {
          // Stay on a run of three-byte sequences (CJK text).
          bool bad = false;
          do {
            // E0 followed by 80-9F is an overlong form.
            if (!Cont(p[1]) || !Cont(p[2]) || (b0 == 0xE0 && p[1] < 0xA0)) {
              bad = true;
              break;
            }
            dst[out++] = static_cast<ZOR_UTF16>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
            b0 = p[0];
          } while ((b0 & 0xF0) == 0xE0 && cap - out >= 2);
          if (bad) break;
          continue;
        }
        break;  // the terminator, four bytes or an error: one careful step
      }
      if (out == cap) return static_cast<long>(cap);
    }
    if (*p == 0) {
      if (dst) dst[out] = 0;
      return static_cast<long>(out);
    }
    Seq s = Decode(p, SIZE_MAX);
    if (s.len == 0) {
      errno = EILSEQ;
      return -1;
    }
    p += s.len;
    if (s.cp < 0x10000) {
      if (dst) dst[out] = static_cast<ZOR_UTF16>(s.cp);
      ++out;
    } else {
      if (dst) dst[out] = static_cast<ZOR_UTF16>((s.cp >> 10) + 0xD7C0);
      ++out;
      if (dst && out == cap) return static_cast<long>(cap);
      if (dst) dst[out] = static_cast<ZOR_UTF16>(0xDC00 | (s.cp & 0x3FF));
      ++out;
    }
  }
}

}  // extern "C"

namespace {

size_t DecodeEx(ZOR_UTF16* dst, size_t cap, const char* src, size_t len, size_t* invalid, unsigned replacement) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
  bool toZero = len == static_cast<size_t>(-1);
  bool counting = dst == nullptr || cap == 0;
  if (invalid) *invalid = 0;
  size_t out = 0, i = 0;
  auto emit = [&](ZOR_UTF16 u) -> bool {
    if (!counting) {
      if (out == cap) return false;
      dst[out] = u;
    }
    ++out;
    return true;
  };
  for (;;) {
    if (!toZero && i == len) return out;
    if (toZero && p[i] == 0) {
      if (!emit(0)) break;
      return out;
    }
    size_t avail = toZero ? SIZE_MAX : len - i;
    Seq s = Decode(p + i, avail);
    if (s.len == 0) {
      if (!invalid) {
        if (!counting) dst[out < cap ? out : cap - 1] = 0;
        errno = EILSEQ;
        return 0;
      }
      ++*invalid;
      if (!emit(static_cast<ZOR_UTF16>(replacement))) break;
      ++i;  // go on after the lead byte
      continue;
    }
    i += s.len;
    if (s.cp < 0x10000) {
      if (!emit(static_cast<ZOR_UTF16>(s.cp))) break;
    } else {
      if (!emit(static_cast<ZOR_UTF16>((s.cp >> 10) + 0xD7C0))) break;
      if (!emit(static_cast<ZOR_UTF16>(0xDC00 | (s.cp & 0x3FF)))) break;
    }
  }
  errno = ERANGE;
  return 0;
}

}  // namespace

extern "C" {

size_t utf8ToU16Ex(ZOR_UTF16* dst, size_t cap, const char* src, size_t len, size_t* invalid,
                   unsigned replacement) {
  return DecodeEx(dst, cap, src, len, invalid, replacement);
}

size_t utf8ToU16ExStrict(ZOR_UTF16* dst, size_t cap, const char* src, size_t len, size_t* invalid,
                         unsigned replacement) {
  return DecodeEx(dst, cap, src, len, invalid, replacement);
}

char* ecvtR(double value, int ndigit, int* decpt, int* sign) {
  if (ndigit > 502) ndigit = 502;
  int width = ndigit > 0 ? ndigit + 7 : 8;
  int prec = ndigit > 0 ? ndigit - 1 : 0;
  snprintf(g_ecvt, sizeof g_ecvt, "%-+#*.*e", width, prec, value);
  *sign = g_ecvt[0] == '-' ? 1 : 0;
  if (!isfinite(value)) {
    // "inf" or "nan" as the digits, like the system's ecvt.
    memmove(g_ecvt, g_ecvt + 1, 4);
    g_ecvt[3] = 0;
    *decpt = 0;
    return g_ecvt;
  }
  const char* e = strchr(g_ecvt, 'e');
  int exp10 = e ? atoi(e + 1) : 0;
  *decpt = value == 0.0 ? 0 : exp10 + 1;
  if (ndigit <= 0) {
    g_ecvt[0] = 0;
    return g_ecvt;
  }
  // "+d.ddd e+xx": keep the leading digit and the fraction digits.
  int n = 0;
  for (const char* q = g_ecvt + 1; n < ndigit && *q && *q != 'e'; ++q)
    if (*q >= '0' && *q <= '9') g_ecvt[n++] = *q;
  g_ecvt[n] = 0;
  return g_ecvt;
}

}  // extern "C"
