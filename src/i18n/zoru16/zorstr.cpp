// Bounded string and memory functions, bounded formatted printing.
#include "zorstr.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline bool HasZeroByte(uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; }

// Aligned 8-byte loads may read bytes past a string's terminator, within the
// same aligned word (and so the same page). That is harmless, but the address
// sanitizer would flag it, so under the sanitizer the load is kept out of line
// and uninstrumented.
#if defined(__SANITIZE_ADDRESS__)
#define ZOR_WORD_LOAD __attribute__((noinline, no_sanitize_address))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOR_WORD_LOAD __attribute__((noinline, no_sanitize("address")))
#endif
#endif
#ifndef ZOR_WORD_LOAD
#define ZOR_WORD_LOAD inline
#endif

typedef uint64_t __attribute__((may_alias)) AliasWord;

ZOR_WORD_LOAD uint64_t LoadWord(const void* p) {
  return *static_cast<const AliasWord*>(p);
}

// Copies src into dst up to and including its terminator, at most m bytes.
// Returns the number of bytes written and whether the terminator was among them.
size_t CopyBounded(char* dst, const char* src, size_t m, bool* terminated) {
  size_t i = 0;
  // Leading bytes up to the source's 8-byte boundary.
  while (i < m && (reinterpret_cast<uintptr_t>(src + i) & 7) != 0) {
    if ((dst[i] = src[i]) == 0) { *terminated = true; return i + 1; }
    ++i;
  }
  if (((reinterpret_cast<uintptr_t>(src) ^ reinterpret_cast<uintptr_t>(dst)) & 7) == 0) {
    while (i + 8 <= m) {
      uint64_t w = LoadWord(src + i);
      if (HasZeroByte(w)) break;
      memcpy(dst + i, &w, 8);
      i += 8;
    }
  }
  while (i < m) {
    if ((dst[i] = src[i]) == 0) { *terminated = true; return i + 1; }
    ++i;
  }
  *terminated = false;
  return i;
}

}  // namespace

extern "C" {

size_t strnlenR(const char* s, size_t maxlen) {
  if (maxlen == 0) return 0;
  size_t i = 0;
  while (i < maxlen && (reinterpret_cast<uintptr_t>(s + i) & 7) != 0) {
    if (s[i] == 0) return i;
    ++i;
  }
  while (i + 8 <= maxlen && !HasZeroByte(LoadWord(s + i))) i += 8;
  while (i < maxlen) {
    if (s[i] == 0) return i;
    ++i;
  }
  return maxlen;
}

int strcpy_sR(char* dst, size_t dstsize, const char* src) {
  if (dstsize == 0) return 0;
  bool terminated;
  CopyBounded(dst, src, dstsize, &terminated);
  if (terminated) return 0;
  dst[0] = 0;
  return ZOR_ERANGE;
}

int strcat_sR(char* dst, size_t dstsize, const char* src) {
  size_t len = strnlenR(dst, dstsize);
  if (len == dstsize) return ZOR_ERANGE;
  bool terminated;
  CopyBounded(dst + len, src, dstsize - len, &terminated);
  if (terminated) return 0;
  dst[0] = 0;
  return ZOR_ERANGE;
}

int strncpy_sR(char* dst, size_t dstsize, const char* src, size_t n) {
  size_t m = (n < dstsize) ? n + 1 : dstsize;
  if (m == 0) return 0;
  bool terminated;
  size_t written = CopyBounded(dst, src, m, &terminated);
  if (!terminated) dst[written - 1] = 0;
  return 0;
}

int strncat_sR(char* dst, size_t dstsize, const char* src, size_t n) {
  size_t len = strnlenR(dst, dstsize);
  size_t room = dstsize - len;
  if (room == 0) return ZOR_ERANGE;
  if (n >= room && strnlenR(src, room) >= room) {
    dst[0] = 0;
    return ZOR_ERANGE;
  }
  char* out = dst + len;
  size_t i = 0;
  // Four bytes per step while none of them ends the source.
  while (i + 4 <= n && src[i] && src[i + 1] && src[i + 2] && src[i + 3]) {
    memcpy(out + i, src + i, 4);
    i += 4;
  }
  while (i < n && src[i] != 0) {
    out[i] = src[i];
    ++i;
  }
  out[i] = 0;  // the source's terminator, or the one after n bytes
  return 0;
}

int memcpy_sR(void* dst, size_t dstsize, const void* src, size_t n) {
  if (n > dstsize) {
    if (dstsize) memset(dst, 0, dstsize);
    return ZOR_ERANGE;
  }
  if (n) memcpy(dst, src, n);
  return 0;
}

int memmove_sR(void* dst, size_t dstsize, const void* src, size_t n) {
  if (n > dstsize) {
    if (dstsize) memset(dst, 0, dstsize);
    return ZOR_ERANGE;
  }
  if (n) memmove(dst, src, n);
  return 0;
}

char* strtok_rR(char* str, const char* delims, char** cursor) {
  char* s = str;
  if (s == nullptr) {
    s = *cursor;
    if (s == nullptr) {
      errno = EINVAL;
      return nullptr;
    }
  }
  s += strspn(s, delims);
  if (*s == 0) {
    *cursor = nullptr;
    return nullptr;
  }
  char* end = strpbrk(s, delims);
  if (end) {
    *end = 0;
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return s;
}

int vsnprintfR(char* buf, size_t size, const char* fmt, va_list args) {
  if (size == 0) return 0;
  int len = vsnprintf(buf, size, fmt, args);
  if (len >= 0 && static_cast<size_t>(len) < size) return len;
  buf[size - 1] = 0;
  return static_cast<int>(size);
}

int snprintfR(char* buf, size_t size, const char* fmt, ...) {
  if (size == 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  int r = vsnprintfR(buf, size, fmt, ap);
  va_end(ap);
  return r;
}

int vsnprintf_sR(char* buf, size_t size, const char* fmt, va_list args) {
  if (size == 0) return -1;
  int len = vsnprintf(buf, size, fmt, args);
  if (len >= 0 && static_cast<size_t>(len) < size && buf[len] == 0) return len;
  buf[size - 1] = 0;
  return -1;
}

int snprintf_sR(char* buf, size_t size, const char* fmt, ...) {
  if (size == 0) return -1;
  va_list ap;
  va_start(ap, fmt);
  int r = vsnprintf_sR(buf, size, fmt, ap);
  va_end(ap);
  return r;
}

}  // extern "C"
