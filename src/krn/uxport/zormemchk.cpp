// Checked memory copies with the overlap report, copies between text kinds,
// widening 7-bit copies and the mblen wrapper.
#include "zormemchk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Treats both ranges as half-open: with dst 100 and src 104, n = 4 only touches and passes, n = 5
// overlaps. Equal pointers overlap for any n above 0.
bool Overlap(const char* dst, const char* src, size_t n) {
  if (n == 0) return false;
  if (dst < src) return src < dst + n;
  return dst < src + n;
}

char* CheckedCopy(const char* name, char* dst, const char* src, size_t n, const char* file, int line) {
  if (Overlap(dst, src, n)) {
    fprintf(stderr, "%s overlapping - from: %p to: %p len: %d (%s:%d)\n", name, static_cast<const void*>(src),
            static_cast<void*>(dst), static_cast<int>(n), file ? file : "", line);
    // Looked up only once an overlap is found; an unset variable aborts as well.
    const char* chk = getenv("ZORMEMCPYCHK");
    if (!chk || strcmp(chk, "0") != 0) abort();
    memmove(dst, src, n);
    return dst;
  }
  if (n) memcpy(dst, src, n);
  return dst;
}

// Returns 32 only while source bytes remain: room 3 and have 5 copies 3 and gives 32, room 5 and
// have 5 gives 0 although the output is full too.
int RangeCopy(char** dst, char* dstEnd, const char** src, const char* srcEnd) {
  // An end before its cursor is an empty range: nothing is copied.
  size_t room = dstEnd > *dst ? static_cast<size_t>(dstEnd - *dst) : 0;
  size_t have = srcEnd > *src ? static_cast<size_t>(srcEnd - *src) : 0;
  size_t n = room < have ? room : have;
  if (n) memmove(*dst, *src, n);
  *dst += n;
  *src += n;
  return n == have ? 0 : 32;
}

}  // namespace

extern "C" {

ZOR_UC* memcpyU(ZOR_UC* dst, const ZOR_UC* src, size_t n, const char* file, int line) {
  return CheckedCopy("memcpyU", dst, src, n, file, line);
}

char* memcpyR(char* dst, const char* src, size_t n, const char* file, int line) {
  return CheckedCopy("memcpyR", dst, src, n, file, line);
}

void memcpyUtoR(char* dst, const char* src, size_t n) {
  // A move, so unlike memcpyU and memcpyR an overlap is tolerated here and never aborts.
  if (dst != src && n) memmove(dst, src, n);
}

void memcpyRtoU(char* dst, const char* src, size_t n) {
  if (dst != src && n) memmove(dst, src, n);
}

int convUtoRRange(char** dst, char* dstEnd, const char** src, const char* srcEnd) {
  return RangeCopy(dst, dstEnd, src, srcEnd);
}

int convRtoURange(char** dst, char* dstEnd, const char** src, const char* srcEnd) {
  return RangeCopy(dst, dstEnd, src, srcEnd);
}

void strcpyA7toU16(ZOR_UTF16* dst, const char* src) {
  size_t i = 0;
  do {
    // The cast stops sign extension where char is signed: byte 0xE4 becomes 0x00E4, not 0xFFE4.
    // The zero is stored before the loop tests it, so dst needs room for strlen(src) + 1 units.
    dst[i] = static_cast<unsigned char>(src[i]);
  } while (src[i++] != 0);
}

void memcpyA7toU16(ZOR_UTF16* dst, const char* src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(src[i]);
}

int mblenR(const char* s, size_t n) { return mblen(s, n); }

}  // extern "C"
