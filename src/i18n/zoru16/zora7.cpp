// 7-bit ASCII and EBCDIC conversions, the scratch-buffer pool and the
// replacement counter.
#include "zora7.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

#include "zora7tab.inc"

// Changing this changes how long pooled results live: a buffer is handed out again on the 40th
// request after its own.
constexpr int kPoolSlots = 40;

// The slot owns buf, which comes from malloc, and cap is its size in bytes. Static storage starts
// each slot as null with cap 0, so the first request on a slot allocates. A buffer is freed only
// when a larger one replaces it.
struct PoolSlot {
  char* buf;
  int32_t cap;
};

PoolSlot g_pool[kPoolSlots];
int32_t g_poolNext = 0;

// Bytes replaced by the counted conversions.
uint64_t g_replaceCount = 0;

inline unsigned char To7(unsigned char c) { return (c & 0x80) ? A7_REPL_CHAR : c; }

// Goes through asciiCharTo7Bit so that the counter is advanced in one place.
inline unsigned char To7Counted(unsigned char c) { return asciiCharTo7Bit(c); }

// The test is on the looked-up byte, not on the input: EBCDIC letters have bit 7 set themselves
// (0xC1 is 'A') and must not be replaced.
inline unsigned char E2A7(unsigned char c) {
  unsigned char a = kE2A[c];
  return a >= 0x80 ? A7_REPL_CHAR : a;
}

// Here the input is the ASCII side, so bit 7 is tested before the lookup.
inline unsigned char A2E7(unsigned char c) {
  return (c & 0x80) ? EBCDIC_REPL_CHAR : kA2E[c];
}

// Only the low byte of repl counts: 0x141 gives 0x41, while -1 has bit 7 set and gives '#'.
inline unsigned char ReplFor(int repl) {
  return (repl & 0x80) ? A7_REPL_CHAR : static_cast<unsigned char>(repl);
}

// Converts src[0..srclen) into dst[0..limit) byte by byte through conv.
// Returns the number of bytes written; *full tells whether input remained.
template <unsigned char (*Conv)(unsigned char)>
int ConvertCore(char* dst, int limit, const char* src, int srclen, bool* full) {
  int n = srclen < limit ? srclen : limit;
  // A negative limit or length converts nothing. With limit -1 and srclen 5, n is 0 and full is
  // true; with srclen -3, full is false.
  if (n < 0) n = 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  for (int i = 0; i < n; ++i) dst[i] = static_cast<char>(Conv(s[i]));
  *full = n < srclen;
  return n;
}

template <unsigned char (*Conv)(unsigned char)>
A7ConvRc ConvertBuf(char* dst, int dstlen, int* count, const char* src, int srclen) {
  bool full = false;
  int n = ConvertCore<Conv>(dst, dstlen, src, srclen, &full);
  if (count) *count = n;
  return full ? A7CONV_OUTPUT_FULL : A7CONV_OK;
}

template <unsigned char (*Conv)(unsigned char)>
A7ConvRc ConvertStr(char* dst, int dstlen, int* count, const char* src) {
  if (dstlen < 1) {
    // No room even for the terminator: nothing can be written.
    if (count) *count = 0;
    return src[0] ? A7CONV_OUTPUT_FULL : A7CONV_OK;
  }
  size_t len = strlen(src);
  // The clamp cannot hide a cut: the limit passed below is at most 0x7ffffffe, so a clamped length
  // still exceeds it and is reported as full.
  int srclen = len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len);
  bool full = false;
  // One byte is held back for the zero. "abcdef" with dstlen 4 stores "abc" and a zero, sets count
  // to 3 and returns A7CONV_OUTPUT_FULL.
  int n = ConvertCore<Conv>(dst, dstlen - 1, src, srclen, &full);
  dst[n] = 0;
  if (count) *count = n;
  return full ? A7CONV_OUTPUT_FULL : A7CONV_OK;
}

// Each byte is read before the same position is written, so dst may be src; the InPlace functions
// rely on this. A zero or negative n does nothing.
template <unsigned char (*Conv)(unsigned char)>
void MapBytes(char* dst, const char* src, int n) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  for (int i = 0; i < n; ++i) dst[i] = static_cast<char>(Conv(s[i]));
}

// The same over a length of any size (the unbounded string copies).
template <unsigned char (*Conv)(unsigned char)>
void MapBytesN(char* dst, const char* src, size_t n) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(Conv(s[i]));
}

// The result carries no terminator; the caller has to keep n. For n of 0 it is still a non-null
// pointer.
template <unsigned char (*Conv)(unsigned char)>
char* MemPooled(const char* src, int n) {
  char* out = a7PoolBuffer(n);
  if (!out) return nullptr;
  MapBytes<Conv>(out, src, n);
  return out;
}

// A pool slot holds at most INT32_MAX bytes: a text whose copy with its
// zero would not fit is refused (null, errno EOVERFLOW), no slot is used.
inline bool PoolFits(size_t len) {
  // Strictly less leaves room for the zero: a length of INT32_MAX - 1 makes a request of exactly
  // INT32_MAX, which the int argument can still hold.
  if (len < static_cast<size_t>(INT32_MAX)) return true;
  errno = EOVERFLOW;
  return false;
}

template <unsigned char (*Conv)(unsigned char)>
char* StrPooled(const char* src) {
  size_t len = strlen(src);
  if (!PoolFits(len)) return nullptr;
  char* out = a7PoolBuffer(static_cast<int>(len + 1));
  if (!out) return nullptr;
  MapBytes<Conv>(out, src, static_cast<int>(len));
  out[len] = 0;
  return out;
}

// The identity conversion lets the plain duplicates share the pooled templates.
inline unsigned char Same(unsigned char c) { return c; }
inline unsigned char E2A(unsigned char c) { return kE2A[c]; }
inline unsigned char A2E(unsigned char c) { return kA2E[c]; }

}  // namespace

extern "C" {

// ---- pool and fixed fields ----

char* a7PoolBuffer(int size) {
  // An empty request still gets a buffer of its own: a copy of nothing is a
  // valid (empty) copy, not a failure.
  if (size < 1) size = 1;
  PoolSlot& slot = g_pool[g_poolNext];
  // The ring moves on before the allocation is tried, so a failed request uses up its turn too.
  g_poolNext = g_poolNext + 1 == kPoolSlots ? 0 : g_poolNext + 1;
  if (slot.cap < size) {
    // The old buffer is kept until the new one is had: a failed request
    // (null, errno ENOMEM) leaves the slot as it was.
    char* grown = static_cast<char*>(malloc(static_cast<size_t>(size)));
    if (!grown) {
      errno = ENOMEM;
      return nullptr;
    }
    // A pointer handed out earlier from this slot dangles from here on. When the slot is large
    // enough, such a pointer stays valid but its text is overwritten by the new user.
    free(slot.buf);
    slot.buf = grown;
    slot.cap = size;
  }
  return slot.buf;
}

void strToFixedPad(char* dst, const char* src, int len) {
  if (len <= 0) return;
  if (!src) {
    memset(dst, ' ', static_cast<size_t>(len));
    return;
  }
  // strnlen reads no further than len bytes, so a source that fills the field needs no terminator.
  // "AB" with len 5 gives "AB" and three blanks; "ABCDEF" with len 4 gives "ABCD".
  size_t n = strnlen(src, static_cast<size_t>(len));
  memcpy(dst, src, n);
  memset(dst + n, ' ', static_cast<size_t>(len) - n);
}

void memToFixedPad(char* dst, int len, const char* src, int n) {
  if (len <= 0) return;
  if (!src) {
    // A null source with n of 0 leaves the field as it was; any other n blanks it.
    if (n != 0) memset(dst, ' ', static_cast<size_t>(len));
    return;
  }
  if (n < 0) n = 0;
  if (n < len) {
    memcpy(dst, src, static_cast<size_t>(n));
    memset(dst + n, ' ', static_cast<size_t>(len - n));
  } else {
    memcpy(dst, src, static_cast<size_t>(len));
  }
}

// ---- bounded 7-bit conversions ----

A7ConvRc a7ConvertBuf(char* dst, int dstlen, int* count, const char* src, int srclen) {
  return ConvertBuf<To7>(dst, dstlen, count, src, srclen);
}

A7ConvRc a7ConvertStr(char* dst, int dstlen, int* count, const char* src) {
  return ConvertStr<To7>(dst, dstlen, count, src);
}

// Bytes left out because the output is full are never converted and so not counted.
A7ConvRc a7ConvertBufCounted(char* dst, int dstlen, int* count, const char* src, int srclen) {
  return ConvertBuf<To7Counted>(dst, dstlen, count, src, srclen);
}

A7ConvRc a7ConvertStrCounted(char* dst, int dstlen, int* count, const char* src) {
  return ConvertStr<To7Counted>(dst, dstlen, count, src);
}

A7ConvRc a7ConvertStrPooled(char* dst, int dstlen, int* count, const char* src) {
  char* tmp = a7PoolBuffer(dstlen);
  // With dstlen below 1 a null tmp does no harm, as a7ConvertStr then returns before it writes.
  if (!tmp && dstlen > 0) {
    // No scratch buffer: nothing is converted (errno ENOMEM).
    if (count) *count = 0;
    return A7CONV_OUTPUT_FULL;
  }
  int n = 0;
  A7ConvRc rc = a7ConvertStr(tmp, dstlen, &n, src);
  // No zero is moved, so bytes of dst after the first n keep their old values. When dst is src and
  // the whole text fits, its own zero still ends it.
  if (n > 0) memmove(dst, tmp, static_cast<size_t>(n));
  if (count) *count = n;
  return rc;
}

A7ConvRc a7ConvertStrPooledCounted(char* dst, int dstlen, int* count, const char* src) {
  char* tmp = a7PoolBuffer(dstlen);
  if (!tmp && dstlen > 0) {
    // No scratch buffer: an empty text (errno ENOMEM).
    dst[0] = 0;
    if (count) *count = 0;
    return A7CONV_OUTPUT_FULL;
  }
  int n = 0;
  A7ConvRc rc = a7ConvertStrCounted(tmp, dstlen, &n, src);
  // The zero always fits, since n is at most dstlen - 1.
  if (dstlen >= 1) memmove(dst, tmp, static_cast<size_t>(n) + 1);
  if (count) *count = n;
  return rc;
}

// ---- single bytes and the counter ----

unsigned char asciiCharTo7Bit(unsigned char c) {
  if (c & 0x80) {
    ++g_replaceCount;
    return A7_REPL_CHAR;
  }
  return c;
}

// Only the low 32 bits are returned, so the reported value wraps after 4294967295 while the
// counter itself goes on.
uint32_t a7GetReplaceCount(void) { return static_cast<uint32_t>(g_replaceCount); }

void a7ResetReplaceCount(void) { g_replaceCount = 0; }

// ---- unbounded copies ----

void strcpyA7toU(ZOR_UC* dst, const char* src) { strcpy(dst, src); }

void memcpyA7toU(ZOR_UC* dst, const char* src, int n) {
  // Without the test a negative n would become a huge size_t.
  if (n > 0) memcpy(dst, src, static_cast<size_t>(n));
}

void strcpyA7toR(char* dst, const char* src) { strcpy(dst, src); }

void memcpyA7toR(char* dst, const char* src, int n) {
  if (n > 0) memcpy(dst, src, static_cast<size_t>(n));
}

int strcpyUtoA7Checked(char* dst, const ZOR_UC* src) {
  for (size_t i = 0;; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    if (c & 0x80) {
      // The zero takes the place of the offending byte, so dst holds the good prefix: "ab", 0xE9,
      // "c" leaves "ab" and returns 1.
      dst[i] = 0;
      return 1;
    }
    dst[i] = static_cast<char>(c);
    if (c == 0) return 0;
  }
}

int memcpyUtoA7Checked(char* dst, const ZOR_UC* src, int n) {
  for (int i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    // The bytes before this one are already stored, and no terminator is added.
    if (c & 0x80) return 1;
    dst[i] = static_cast<char>(c);
  }
  return 0;
}

void strcpyUtoA7(char* dst, const ZOR_UC* src, int repl) {
  unsigned char r = ReplFor(repl);
  for (size_t i = 0;; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    dst[i] = static_cast<char>((c & 0x80) ? r : c);
    // The source byte decides the end, not the stored one, so a repl of 0 does not stop the copy.
    if (c == 0) return;
  }
}

void memcpyUtoA7Repl(char* dst, const ZOR_UC* src, int n, int repl) {
  unsigned char r = ReplFor(repl);
  for (int i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    dst[i] = static_cast<char>((c & 0x80) ? r : c);
  }
}

void memcpyUtoA7(char* dst, const ZOR_UC* src, int n) { memcpyUtoA7Repl(dst, src, n, A7_REPL_CHAR); }

// ---- pooled duplicates ----

char* memdupToA7Pooled(const char* src, int n) { return MemPooled<To7>(src, n); }

char* strdupToA7Pooled(const char* src) { return StrPooled<To7>(src); }

char* memdupPooled(const char* src, int n) { return MemPooled<Same>(src, n); }

char* strdupPooled(const char* src) { return StrPooled<Same>(src); }

char* strdupA7toRPooled(const char* src) {
  size_t len = strlen(src);
  if (!PoolFits(len)) return nullptr;
  char* out = a7PoolBuffer(static_cast<int>(len + 1));
  if (!out) return nullptr;
  // The count includes the terminator; the bytes are copied as they are, without a 7-bit check.
  memcpyA7toR(out, src, static_cast<int>(len + 1));
  return out;
}

// ---- EBCDIC ----

unsigned char ebcdicToAsciiByte(unsigned char c) { return kE2A[c]; }

unsigned char asciiToEbcdicByte(unsigned char c) { return kA2E[c]; }

// A table value of 0 counts as unmapped, so a byte that maps to NUL gives 0 as well.
int ebcdicByteIsMapped(unsigned char c) { return kE2A[c] != 0 ? 1 : 0; }

unsigned char ebcdicToAsciiByte7(unsigned char c) { return E2A7(c); }

unsigned char asciiToEbcdicByte7(unsigned char c) { return A2E7(c); }

// The unbounded copies take a text of any length.
void strcpyEbcdicToAscii(char* dst, const char* src) {
  // The length is taken from the source before anything is written, so the copy may be in place
  // and a byte that maps to 0 does not shorten it.
  size_t len = strlen(src);
  MapBytesN<E2A>(dst, src, len);
  dst[len] = 0;
}

void strcpyAsciiToEbcdic(char* dst, const char* src) {
  size_t len = strlen(src);
  MapBytesN<A2E>(dst, src, len);
  dst[len] = 0;
}

void ebcdicToAsciiBuf(char* dst, const char* src, int n) { MapBytes<E2A>(dst, src, n); }

int asciiToEbcdicBuf(char* dst, const char* src, int n) {
  MapBytes<A2E>(dst, src, n);
  return 0;
}

void ebcdicToAscii7InPlace(char* buf, int n) { MapBytes<E2A7>(buf, buf, n); }

void asciiToEbcdic7InPlace(char* buf, int n) { MapBytes<A2E7>(buf, buf, n); }

char* memEbcdicToAscii7Pooled(const char* src, int n) { return MemPooled<E2A7>(src, n); }

char* strEbcdicToAscii7Pooled(const char* src) { return StrPooled<E2A7>(src); }

char* memAsciiToEbcdic7Pooled(const char* src, int n) { return MemPooled<A2E7>(src, n); }

char* strAsciiToEbcdic7Pooled(const char* src) { return StrPooled<A2E7>(src); }

// Unlike the 7-bit forms above, this one and those below keep table results with bit 7 set.
char* memEbcdicToAsciiPooled(const char* src, int n) { return MemPooled<E2A>(src, n); }

char* strEbcdicToAsciiPooled(const char* src) { return StrPooled<E2A>(src); }

char* memAsciiToEbcdicPooled(const char* src, int n) { return MemPooled<A2E>(src, n); }

char* strAsciiToEbcdicPooled(const char* src) { return StrPooled<A2E>(src); }

}  // extern "C"
