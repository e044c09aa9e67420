// Memory functions of the UTF-16 text library: compare, search, fill and
// bounded copies over ZOR_UTF16 units, raw byte copies and the allocators.
#include "u16str.h"

#include <stdlib.h>
#include <string.h>

#include "u16word.h"

extern "C" {

// The result is the difference of the first unequal units, so 0x0041 against 0x0043 gives -2.
// Order follows unit values, not code points: a surrogate pair sorts below U+FF5E.
int memcmpU16(const ZOR_UTF16* a, const ZOR_UTF16* b, size_t n) {
  size_t i = 0;
  // Whole 8-byte words first; the first differing word is resolved unit by
  // unit in memory order.
  while (i + 4 <= n) {
    uint64_t wa, wb;
    // Loading through memcpy lets a and b have any alignment.
    memcpy(&wa, a + i, 8);
    memcpy(&wb, b + i, 8);
    if (wa != wb) break;
    i += 4;
  }
  // Runs for the last n % 4 units, or from the start of the word that differed.
  for (; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  return 0;
}

ZOR_UTF16* memchrU16(const ZOR_UTF16* s, int c, size_t n) {
  // Only the low 16 bits of c count: 0x10041 finds 0x0041.
  ZOR_UTF16 u = static_cast<ZOR_UTF16>(c);
  for (size_t i = 0; i < n; ++i)
    if (s[i] == u) return const_cast<ZOR_UTF16*>(s + i);
  return nullptr;
}

ZOR_UTF16* memsetU16(ZOR_UTF16* dst, int c, size_t n) {
  ZOR_UTF16 u = static_cast<ZOR_UTF16>(c);
  size_t i = 0;
  while (i < n && !u16word::Aligned8(dst + i)) dst[i++] = u;
  uint64_t pattern = u * u16word::kLows;
  for (; i + 4 <= n; i += 4) memcpy(dst + i, &pattern, 8);
  for (; i < n; ++i) dst[i] = u;
  return dst;
}

// Both sizes count units, not bytes. With dstsize 4 and n 5 nothing is copied and all four units
// are zeroed.
int memcpy_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src, size_t n) {
  if (n > dstsize) {
    if (dstsize) memset(dst, 0, dstsize * sizeof(ZOR_UTF16));
    return ZOR_ERANGE;
  }
  // A zero count skips the call, so null pointers are allowed then.
  if (n) memcpy(dst, src, n * sizeof(ZOR_UTF16));
  return 0;
}

int memmove_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src, size_t n) {
  if (n > dstsize) {
    if (dstsize) memset(dst, 0, dstsize * sizeof(ZOR_UTF16));
    return ZOR_ERANGE;
  }
  // Unlike memcpy_sU16, source and destination may overlap here.
  if (n) memmove(dst, src, n * sizeof(ZOR_UTF16));
  return 0;
}

void* memcpyRaw(void* dst, const void* src, size_t nbytes) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  for (size_t i = 0; i < nbytes; ++i) d[i] = s[i];
  return dst;
}

void* memmoveRaw(void* dst, const void* src, size_t nbytes) { return memmove(dst, src, nbytes); }

void* u16Malloc(size_t size) { return malloc(size); }
void* u16Calloc(size_t count, size_t size) { return calloc(count, size); }
// On failure the old block stays allocated and still belongs to the caller.
void* u16Realloc(void* p, size_t size) { return realloc(p, size); }

}  // extern "C"
