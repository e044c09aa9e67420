// String functions of the UTF-16 text library: length, copy, concatenation,
// comparison, search and tokenising over ZOR_UTF16 units, and their bounded
// forms. Units compare as unsigned 16-bit values; surrogates are plain units.
#include "u16str.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "u16word.h"

using u16word::Aligned8;
using u16word::HasZeroUnit;
using u16word::Load;

namespace {

inline bool InSet(ZOR_UTF16 c, const ZOR_UTF16* set) {
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}

// The token cursor of strtokU16.
ZOR_UTF16* g_tokCursor = nullptr;

// Copies src up to its end or n units, whichever comes first, and ends
// out there; four units per step while none of them ends the source.
inline void appendAtMost(ZOR_UTF16* out, const ZOR_UTF16* src, size_t n) {
  size_t i = 0;
  while (i + 4 <= n && src[i] && src[i + 1] && src[i + 2] && src[i + 3]) {
    memcpy(out + i, src + i, 4 * sizeof(ZOR_UTF16));
    i += 4;
  }
  while (i < n && src[i] != 0) {
    out[i] = src[i];
    ++i;
  }
  out[i] = 0;
}

// The maximal suffix of n[0..l) under the unit order (or the reverse
// order): *start is the unit before it (SIZE_MAX for the whole needle),
// *period its period.
void maximalSuffix(const ZOR_UTF16* n, size_t l, bool reverse, size_t* start, size_t* period) {
  size_t i = SIZE_MAX;  // the suffix begins at i + 1
  size_t j = 0;         // the candidate begins at j + 1
  size_t k = 1;
  size_t p = 1;
  while (j + k < l) {
    const ZOR_UTF16 a = n[i + k];
    const ZOR_UTF16 b = n[j + k];
    if (a == b) {
      if (k == p) {
        j += p;
        k = 1;
      } else {
        ++k;
      }
    } else if (reverse ? a < b : a > b) {
      j += k;
      k = 1;
      p = j - i;
    } else {
      i = j++;
      k = p = 1;
    }
  }
  *start = i;
  *period = p;
}

// Two-way matching (Crochemore and Perrin) of a needle of two units or
// more: the needle is cut at its critical factorisation, the right part is
// compared left to right and the left part right to left, and a periodic
// needle remembers how much of its prefix is known to match after a shift.
// Every unit of the haystack is compared a bounded number of times, with no
// memory beyond the frame; the end of the haystack is found on the way, a
// block at a time ahead of the window. The last unit of the window first
// picks a shift from a table over the units' low bytes (units sharing a low
// byte share the entry, which keeps the smallest of their shifts).
ZOR_UTF16* twoWaySearch(const ZOR_UTF16* h, const ZOR_UTF16* n) {
  uint64_t inNeedle[4] = {0, 0, 0, 0};
  size_t lastAt[256];  // 1 + the last index of a needle unit with that low byte
  size_t l = 0;
  for (; n[l] && h[l]; ++l) {
    const unsigned b = n[l] & 0xFFu;
    inNeedle[b >> 6] |= uint64_t{1} << (b & 63);
    lastAt[b] = l + 1;
  }
  if (n[l]) return nullptr;  // the haystack is shorter than the needle

  size_t ms, p, ms2, p2;
  maximalSuffix(n, l, false, &ms, &p);
  maximalSuffix(n, l, true, &ms2, &p2);
  if (ms2 + 1 > ms + 1) {
    ms = ms2;
    p = p2;
  }
  size_t memAfterShift;
  if (memcmp(n, n + p, (ms + 1) * sizeof(ZOR_UTF16)) != 0) {
    memAfterShift = 0;
    p = (ms > l - ms - 1 ? ms : l - ms - 1) + 1;
  } else {
    memAfterShift = l - p;
  }

  size_t mem = 0;
  const ZOR_UTF16* known = h;  // every unit before it is not the terminator
  for (;;) {
    if (static_cast<size_t>(known - h) < l) {
      const size_t ahead = l | 255;
      const size_t found = strnlenU16(known, ahead);
      known += found;
      if (found < ahead && static_cast<size_t>(known - h) < l) return nullptr;
    }
    const unsigned b = h[l - 1] & 0xFFu;
    if (((inNeedle[b >> 6] >> (b & 63)) & 1) == 0) {
      h += l;
      mem = 0;
      continue;
    }
    size_t k = l - lastAt[b];
    if (k != 0) {
      h += k < mem ? mem : k;
      mem = 0;
      continue;
    }
    // The right part, left to right.
    k = ms + 1 > mem ? ms + 1 : mem;
    while (n[k] && n[k] == h[k]) ++k;
    if (n[k]) {
      h += k - ms;
      mem = 0;
      continue;
    }
    // The left part, right to left.
    k = ms + 1;
    while (k > mem && n[k - 1] == h[k - 1]) --k;
    if (k <= mem) return const_cast<ZOR_UTF16*>(h);
    h += p;
    mem = memAfterShift;
  }
}

}  // namespace

extern "C" {

size_t strlenU16(const ZOR_UTF16* s) {
  const ZOR_UTF16* p = s;
  while (!Aligned8(p)) {
    if (*p == 0) return static_cast<size_t>(p - s);
    ++p;
  }
  if (HasZeroUnit(Load(p))) {
    while (*p) ++p;
    return static_cast<size_t>(p - s);
  }
  p += 4;
  // Eight units a step from the next 16-byte boundary on (an aligned block
  // never crosses a page).
  if ((reinterpret_cast<uintptr_t>(p) & 15) != 0) {
    if (HasZeroUnit(Load(p))) {
      while (*p) ++p;
      return static_cast<size_t>(p - s);
    }
    p += 4;
  }
  p += u16word::ZeroUnitInBlocks(p);
  while (*p) ++p;
  return static_cast<size_t>(p - s);
}

size_t strnlenU16(const ZOR_UTF16* s, size_t maxlen) {
  size_t i = 0;
  while (i < maxlen && !Aligned8(s + i)) {
    if (s[i] == 0) return i;
    ++i;
  }
  while (i + 4 <= maxlen && !HasZeroUnit(Load(s + i))) i += 4;
  while (i < maxlen) {
    if (s[i] == 0) return i;
    ++i;
  }
  return maxlen;
}

ZOR_UTF16* strcpyU16(ZOR_UTF16* dst, const ZOR_UTF16* src) {
  size_t i = 0;
  while (!Aligned8(src + i)) {
    if ((dst[i] = src[i]) == 0) return dst;
    ++i;
  }
  if (Aligned8(dst + i)) {
    for (;;) {
      uint64_t w = Load(src + i);
      if (HasZeroUnit(w)) break;
      memcpy(dst + i, &w, 8);
      i += 4;
    }
  }
  while ((dst[i] = src[i]) != 0) ++i;
  return dst;
}

ZOR_UTF16* strcatU16(ZOR_UTF16* dst, const ZOR_UTF16* src) {
  strcpyU16(dst + strlenU16(dst), src);
  return dst;
}

ZOR_UTF16* strncpyU16(ZOR_UTF16* dst, const ZOR_UTF16* src, size_t n) {
  size_t len = strnlenU16(src, n);
  if (len) memcpy(dst, src, len * sizeof(ZOR_UTF16));
  if (len < n) memset(dst + len, 0, (n - len) * sizeof(ZOR_UTF16));
  return dst;
}

ZOR_UTF16* strncatU16(ZOR_UTF16* dst, const ZOR_UTF16* src, size_t n) {
  ZOR_UTF16* out = dst + strlenU16(dst);
  appendAtMost(out, src, n);
  return dst;
}

int strcmpU16(const ZOR_UTF16* a, const ZOR_UTF16* b) {
  size_t i = 0;
  if (((reinterpret_cast<uintptr_t>(a) ^ reinterpret_cast<uintptr_t>(b)) & 7) == 0) {
    // Equal words without a zero unit are passed four units at a time.
    while (!Aligned8(a + i)) {
      if (a[i] == 0 || a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
      ++i;
    }
    for (;;) {
      uint64_t w = Load(a + i);
      if (HasZeroUnit(w) || w != Load(b + i)) break;
      i += 4;
    }
  }
  while (a[i] != 0 && a[i] == b[i]) ++i;
  return static_cast<int>(a[i]) - static_cast<int>(b[i]);
}

int strncmpU16(const ZOR_UTF16* a, const ZOR_UTF16* b, size_t n) {
  size_t i = 0;
  while (i + 4 <= n) {
    for (int k = 0; k < 4; ++k, ++i)
      if (a[i] != b[i] || a[i] == 0) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  }
  for (; i < n; ++i)
    if (a[i] != b[i] || a[i] == 0) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  return 0;
}

ZOR_UTF16* strchrU16(const ZOR_UTF16* s, int c) {
  ZOR_UTF16 u = static_cast<ZOR_UTF16>(c);
  for (;; ++s) {
    if (*s == u) return const_cast<ZOR_UTF16*>(s);
    if (*s == 0) return nullptr;
  }
}

ZOR_UTF16* strrchrU16(const ZOR_UTF16* s, int c) {
  ZOR_UTF16 u = static_cast<ZOR_UTF16>(c);
  const ZOR_UTF16* last = nullptr;
  for (;; ++s) {
    if (*s == u) last = s;
    if (*s == 0) return const_cast<ZOR_UTF16*>(last);
  }
}

ZOR_UTF16* strpbrkU16(const ZOR_UTF16* s, const ZOR_UTF16* accept) {
  for (; *s; ++s)
    if (InSet(*s, accept)) return const_cast<ZOR_UTF16*>(s);
  return nullptr;
}

size_t strspnU16(const ZOR_UTF16* s, const ZOR_UTF16* accept) {
  size_t i = 0;
  while (s[i] && InSet(s[i], accept)) ++i;
  return i;
}

size_t strcspnU16(const ZOR_UTF16* s, const ZOR_UTF16* reject) {
  size_t i = 0;
  while (s[i] && !InSet(s[i], reject)) ++i;
  return i;
}

ZOR_UTF16* strstrU16(const ZOR_UTF16* s, const ZOR_UTF16* sub) {
  if (*sub == 0) return const_cast<ZOR_UTF16*>(s);
  if (sub[1] == 0) return strchrU16(s, sub[0]);
  return twoWaySearch(s, sub);
}

ZOR_UTF16* strtokU16(ZOR_UTF16* s, const ZOR_UTF16* delims) {
  ZOR_UTF16* p = s ? s : g_tokCursor;
  if (p == nullptr) return nullptr;  // no text was ever given
  p += strspnU16(p, delims);
  if (*p == 0) {
    // The text ended: the cursor rests on its terminator, so that it never
    // keeps pointing into an earlier text the caller may have freed.
    g_tokCursor = p;
    return nullptr;
  }
  ZOR_UTF16* end = strpbrkU16(p, delims);
  if (end) {
    *end = 0;
    g_tokCursor = end + 1;
  } else {
    g_tokCursor = p + strlenU16(p);
  }
  return p;
}

ZOR_UTF16* strtok_rU16(ZOR_UTF16* s, const ZOR_UTF16* delims, ZOR_UTF16** cursor) {
  ZOR_UTF16* p = s;
  if (p == nullptr) {
    p = *cursor;
    if (p == nullptr) {
      errno = EINVAL;
      return nullptr;
    }
  }
  p += strspnU16(p, delims);
  if (*p == 0) {
    *cursor = nullptr;
    return nullptr;
  }
  ZOR_UTF16* end = strpbrkU16(p, delims);
  if (end) {
    *end = 0;
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return p;
}

ZOR_UTF16* strdupU16(const ZOR_UTF16* s) {
  size_t n = strlenU16(s) + 1;
  ZOR_UTF16* d = static_cast<ZOR_UTF16*>(malloc(n * sizeof(ZOR_UTF16)));
  if (d) memcpy(d, s, n * sizeof(ZOR_UTF16));
  return d;
}

int strcpy_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src) {
  if (dstsize == 0) return 0;
  size_t len = strnlenU16(src, dstsize);
  if (len < dstsize) {
    memcpy(dst, src, (len + 1) * sizeof(ZOR_UTF16));
    return 0;
  }
  memcpy(dst, src, dstsize * sizeof(ZOR_UTF16));
  dst[0] = 0;
  return ZOR_ERANGE;
}

int strcat_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src) {
  size_t len = strnlenU16(dst, dstsize);
  if (len == dstsize) return ZOR_ERANGE;
  size_t room = dstsize - len;
  size_t slen = strnlenU16(src, room);
  if (slen < room) {
    memcpy(dst + len, src, (slen + 1) * sizeof(ZOR_UTF16));
    return 0;
  }
  memcpy(dst + len, src, room * sizeof(ZOR_UTF16));
  dst[0] = 0;
  return ZOR_ERANGE;
}

int strncpy_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src, size_t n) {
  size_t m = (n < dstsize) ? n + 1 : dstsize;
  if (m == 0) return 0;
  size_t len = strnlenU16(src, m);
  if (len < m) {
    memcpy(dst, src, (len + 1) * sizeof(ZOR_UTF16));
  } else {
    memcpy(dst, src, (m - 1) * sizeof(ZOR_UTF16));
    dst[m - 1] = 0;
  }
  return 0;
}

int strncat_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src, size_t n) {
  size_t len = strnlenU16(dst, dstsize);
  size_t room = dstsize - len;
  if (room == 0) return ZOR_ERANGE;
  if (n >= room && strnlenU16(src, room) >= room) {
    dst[0] = 0;
    return ZOR_ERANGE;
  }
  ZOR_UTF16* out = dst + len;
  appendAtMost(out, src, n);
  return 0;
}

}  // extern "C"
