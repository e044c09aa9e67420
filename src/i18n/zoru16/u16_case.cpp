// Case changing and caseless comparison of 8-bit text (locale tables, two-byte
// characters of multibyte locales left intact) and of UTF-16 text (the
// layer's Unicode 3.1 simple case mapping).
#include "u16case.h"

#include <ctype.h>
#include <stdlib.h>

#include "u16cty.h"

namespace {

// A two-byte character at p, within the bound end (null: no bound): the
// locale allows multibyte characters, the byte has bit 7 set, the next byte
// is inside the bound and not zero, and mblen takes both bytes.
inline bool TwoByte(const char* p, const char* end, bool multibyte) {
  if (!multibyte || (static_cast<unsigned char>(*p) & 0x80) == 0) return false;
  if (end && p + 1 >= end) return false;
  if (p[1] == 0) return false;
  return mblen(p, 2) == 2;
}

inline char LowerByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x80) return (u >= 'A' && u <= 'Z') ? static_cast<char>(u + 32) : c;
  return static_cast<char>(tolower(u));
}

inline char UpperByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<char>(u - 32) : c;
  return static_cast<char>(toupper(u));
}

// Changes src into dst (possibly the same text) up to its zero or n bytes;
// copies the zero when it is met and copyZero is set.
template <char (*Change)(char)>
void ChangeR(char* dst, const char* src, size_t n, bool bounded, bool copyZero) {
  bool mb = MB_CUR_MAX > 1;
  const char* end = bounded ? src + n : nullptr;
  size_t i = 0;
  while (!bounded || i < n) {
    char c = src[i];
    if (c == 0) {
      if (copyZero) dst[i] = 0;
      return;
    }
    if (TwoByte(src + i, end, mb)) {
      dst[i] = c;
      dst[i + 1] = src[i + 1];
      i += 2;
      continue;
    }
    dst[i] = Change(c);
    ++i;
  }
}

int CaseCmpR(const char* a, const char* b, size_t n, bool bounded) {
  if (a == b || (bounded && n == 0)) return 0;
  bool mb = MB_CUR_MAX > 1;
  const char* end = bounded ? a + n : nullptr;
  size_t i = 0;
  while (!bounded || i < n) {
    if (TwoByte(a + i, end, mb)) {
      for (int k = 0; k < 2; ++k, ++i) {
        int d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        if (d) return d;
      }
      continue;
    }
    int la = tolower(static_cast<unsigned char>(a[i]));
    int lb = tolower(static_cast<unsigned char>(b[i]));
    if (la != lb || a[i] == 0) return static_cast<unsigned char>(la) - static_cast<unsigned char>(lb);
    ++i;
  }
  return 0;
}

inline ZOR_UTF16 LowerUnit(ZOR_UTF16 u) {
  if (u < 128) return (u >= 'A' && u <= 'Z') ? static_cast<ZOR_UTF16>(u + 32) : u;
  return static_cast<ZOR_UTF16>(tolowerU16(u));
}

inline ZOR_UTF16 UpperUnit(ZOR_UTF16 u) {
  if (u < 128) return (u >= 'a' && u <= 'z') ? static_cast<ZOR_UTF16>(u - 32) : u;
  return static_cast<ZOR_UTF16>(toupperU16(u));
}

template <ZOR_UTF16 (*Change)(ZOR_UTF16)>
void ChangeU16(ZOR_UTF16* dst, const ZOR_UTF16* src, size_t n, bool bounded, bool copyZero) {
  for (size_t i = 0; !bounded || i < n; ++i) {
    if (src[i] == 0) {
      if (copyZero) dst[i] = 0;
      return;
    }
    dst[i] = Change(src[i]);
  }
}

int CaseCmpU16(const ZOR_UTF16* a, const ZOR_UTF16* b, size_t n, bool bounded) {
  if (a == b || (bounded && n == 0)) return 0;
  for (size_t i = 0; !bounded || i < n; ++i) {
    ZOR_UTF16 la = static_cast<ZOR_UTF16>(tolowerU16(a[i]));
    ZOR_UTF16 lb = static_cast<ZOR_UTF16>(tolowerU16(b[i]));
    if (la != lb || a[i] == 0) return static_cast<int>(la) - static_cast<int>(lb);
  }
  return 0;
}

}  // namespace

extern "C" {

char* strlwrR(char* s) { ChangeR<LowerByte>(s, s, 0, false, false); return s; }
char* struprR(char* s) { ChangeR<UpperByte>(s, s, 0, false, false); return s; }
char* strnlwrR(char* s, size_t n) { ChangeR<LowerByte>(s, s, n, true, false); return s; }
char* strnuprR(char* s, size_t n) { ChangeR<UpperByte>(s, s, n, true, false); return s; }
char* strlwrcpyR(char* dst, const char* src) { ChangeR<LowerByte>(dst, src, 0, false, true); return dst; }
char* struprcpyR(char* dst, const char* src) { ChangeR<UpperByte>(dst, src, 0, false, true); return dst; }
int strcasecmpR(const char* a, const char* b) { return CaseCmpR(a, b, 0, false); }
int strncasecmpR(const char* a, const char* b, size_t n) { return CaseCmpR(a, b, n, true); }

ZOR_UTF16* strlwrU16(ZOR_UTF16* s) { ChangeU16<LowerUnit>(s, s, 0, false, false); return s; }
ZOR_UTF16* struprU16(ZOR_UTF16* s) { ChangeU16<UpperUnit>(s, s, 0, false, false); return s; }
ZOR_UTF16* strnlwrU16(ZOR_UTF16* s, size_t n) { ChangeU16<LowerUnit>(s, s, n, true, false); return s; }
ZOR_UTF16* strnuprU16(ZOR_UTF16* s, size_t n) { ChangeU16<UpperUnit>(s, s, n, true, false); return s; }
ZOR_UTF16* strlwrcpyU16(ZOR_UTF16* dst, const ZOR_UTF16* src) {
  ChangeU16<LowerUnit>(dst, src, 0, false, true);
  return dst;
}
ZOR_UTF16* struprcpyU16(ZOR_UTF16* dst, const ZOR_UTF16* src) {
  ChangeU16<UpperUnit>(dst, src, 0, false, true);
  return dst;
}
int strcasecmpU16(const ZOR_UTF16* a, const ZOR_UTF16* b) { return CaseCmpU16(a, b, 0, false); }
int strncasecmpU16(const ZOR_UTF16* a, const ZOR_UTF16* b, size_t n) { return CaseCmpU16(a, b, n, true); }

}  // extern "C"
