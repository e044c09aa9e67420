/* Simple conversion calls between the process code page and UTF-8.
 *
 * Code page "1100" maps byte n to U+00n and back. Towards UTF-8 every byte
 * has a target; towards "1100" a character above U+00FF has none and
 * becomes the substitute "#", and so does every ill-formed UTF-8 sequence
 * (one substitute per maximal ill-formed subpart). */
#include "rscpint.h"

#include <string.h>

#include "zora7.h"

namespace {

const unsigned char kSubstitute = '#';
const char kLatin1[4] = {'1', '1', '0', '0'};

int readyConverter()
{
  int rc = rscpi_init_just_in_case("rscpllow");
  if (rc != 0)
    return rc;
  if (memcmp(rscpProcessCodePage(), kLatin1, sizeof kLatin1) != 0)
    return RSCPENOCONV;
  return 0;
}

/* Length of the well-formed UTF-8 sequence at s (1 to 4) and its scalar
 * value, or 0 with *bad set to the length of the maximal ill-formed subpart
 * to replace. end bounds the input. */
int decodeUtf8(const unsigned char* s, const unsigned char* end, unsigned* cp, int* bad)
{
  unsigned char c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int need;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    *cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    *cp = c & 0x0F;
    if (c == 0xE0)
      lo = 0xA0;
    else if (c == 0xED)
      hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    *cp = c & 0x07;
    if (c == 0xF0)
      lo = 0x90;
    else if (c == 0xF4)
      hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  int i = 1;
  for (; i <= need; ++i) {
    if (s + i >= end) {
      *bad = i;
      return 0;
    }
    unsigned char t = s[i];
    if (t < lo || t > hi) {
      *bad = i;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
    *cp = (*cp << 6) | (t & 0x3F);
  }
  return i;
}

/* "1100" text into UTF-8, at most size - 1 bytes and a terminator. */
int latin1ToUtf8(char* dst, long size, int* outlen, const char* src)
{
  long pos = 0;
  int rc = 0;
  long room = size - 1;
  for (const unsigned char* p = (const unsigned char*)src; *p != '\0'; ++p) {
    int n = *p < 0x80 ? 1 : 2;
    if (room - pos < n) {
      rc = RSCPETOOLONG;
      break;
    }
    if (n == 1) {
      dst[pos++] = (char)*p;
    } else {
      dst[pos++] = (char)(0xC0 | (*p >> 6));
      dst[pos++] = (char)(0x80 | (*p & 0x3F));
    }
  }
  dst[pos] = '\0';
  if (outlen != nullptr)
    *outlen = (int)pos;
  return rc;
}

/* UTF-8 text into "1100", at most size - 1 bytes and a terminator;
 * *substituted counts the substitutes written. */
int utf8ToLatin1(char* dst, int size, int* outlen, const char* src, int* substituted)
{
  const unsigned char* p = (const unsigned char*)src;
  const unsigned char* end = p + strlen(src);
  int pos = 0;
  int rc = 0;
  while (p < end) {
    if (pos >= size - 1) {
      rc = RSCPETOOLONG;
      break;
    }
    unsigned cp = 0;
    int bad = 0;
    int n = decodeUtf8(p, end, &cp, &bad);
    if (n == 0) {
      dst[pos++] = (char)kSubstitute;
      ++*substituted;
      p += bad;
    } else {
      if (cp > 0xFF)
        ++*substituted;
      dst[pos++] = (char)(cp <= 0xFF ? cp : kSubstitute);
      p += n;
    }
  }
  dst[pos] = '\0';
  if (outlen != nullptr)
    *outlen = pos;
  return rc;
}

}  // namespace

extern "C" {

int UcStrToUtf8Str(char* dst, long size, int* outlen, const ZOR_UC* src)
{
  if (outlen != nullptr)
    *outlen = 0;
  if (dst == nullptr || src == nullptr || size < 1)
    return RSCPEINVAL;
  int rc = readyConverter();
  if (rc != 0) {
    dst[0] = '\0';
    return rc;
  }
  return latin1ToUtf8(dst, size, outlen, src);
}

int Utf8StrToUcStrInPlace(ZOR_UC* dst, int size, int* outlen, const char* src)
{
  return Utf8StrToUcStrInPlaceSubst(dst, size, outlen, src, nullptr);
}

int Utf8StrToUcStrInPlaceSubst(ZOR_UC* dst, int size, int* outlen, const char* src,
                               int* substituted)
{
  if (outlen != nullptr)
    *outlen = 0;
  if (substituted != nullptr)
    *substituted = 0;
  if (dst == nullptr || src == nullptr || size < 1)
    return RSCPEINVAL;
  int rc = readyConverter();
  if (rc != 0)
    return rc;
  char* scratch = a7PoolBuffer(size);
  int len = 0;
  int subst = 0;
  rc = utf8ToLatin1(scratch, size, &len, src, &subst);
  if (substituted != nullptr)
    *substituted = subst;
  memcpy(dst, scratch, (size_t)len);
  if (outlen != nullptr)
    *outlen = len;
  return rc;
}

}  /* extern "C" */
