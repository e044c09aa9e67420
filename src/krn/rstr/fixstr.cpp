/* Blank-padded fixed-length text fields. */
#include "fixstr.h"

#include <stdlib.h>
#include <string.h>

#include "zorstr.h"

// Handles text fields whose length comes from the caller and whose content ends at the last
// non-blank byte, not at a zero byte. Copies into strings and the ordering comparisons find that
// end through fixTrimmedLen, while the pad routines go the other way and fill up with blanks. The
// U variants hand their arguments to the R ones. Results depend on the arguments alone, except
// that fixTranslateInPlace also follows the current locale.
static const char kBlank = ' ';

extern "C" {

int fixIsBlank(const char* fld, int n)
{
  return fixIsAllR(fld, kBlank, n);
}

// With n zero or negative nothing is read and the result is 1; fixEqualsFix relies on this when
// both lengths are the same.
int fixIsAllR(const char* fld, int c, int n)
{
  for (int i = n - 1; i >= 0; --i)
    if (fld[i] != (char)c)
      return 0;
  return 1;
}

// Passing the pointer without a cast compiles only where ZOR_UC is char.
int fixIsAllU(const ZOR_UC* fld, int c, int n)
{
  return fixIsAllR(fld, c, n);
}

// Searches all n bytes; a zero byte does not end the search and can itself be looked for.
char* fixFindChar(const char* fld, int c, int n)
{
  if (fld == NULL || n <= 0)
    return NULL;
  return (char*)memchr(fld, (unsigned char)c, (size_t)n);
}

// Zero bytes count as content, and an all-blank field has length 0.
int fixTrimmedLen(const char* fld, int n)
{
  if (fld == NULL || n <= 0)
    return 0;
  while (n > 0 && fld[n - 1] == kBlank)
    --n;
  return n;
}

// dst needs the trimmed length plus one byte, so n + 1 at worst.
void fixToStr(char* dst, const char* fld, int n)
{
  int len = fixTrimmedLen(fld, n);
  if (len > 0)
    memcpy(dst, fld, (size_t)len);
  dst[len] = '\0';
}

void fixToStrN(char* dst, int dstsize, const char* fld, int n, int* complete)
{
  int len = fixTrimmedLen(fld, n);
  // Strictly less, to keep a byte for the terminator: "ABC  " into 3 bytes is not whole and yields
  // "AB".
  int whole = len < dstsize;
  if (complete != NULL)
    *complete = whole;
  // The flag is set before this exit, so it is valid even when nothing can be written.
  if (dstsize <= 0)
    return;
  if (!whole)
    len = dstsize - 1;
  if (len > 0)
    memcpy(dst, fld, (size_t)len);
  dst[len] = '\0';
}

// Ends at the first blank, zero byte or n, so a leading blank gives an empty string. dst must hold
// n + 1 bytes.
int fixCopyWordR(char* dst, const char* src, int n)
{
  int i = 0;
  if (src != NULL)
    for (; i < n && src[i] != '\0' && src[i] != kBlank; ++i)
      dst[i] = src[i];
  dst[i] = '\0';
  return i;
}

int fixCopyWordU(ZOR_UC* dst, const ZOR_UC* src, int n)
{
  return fixCopyWordR(dst, src, n);
}

void fixCopyPad(char* fld, const char* src, int n)
{
  if (fld == NULL || n <= 0)
    return;
  size_t len = src == NULL ? 0 : strnlenR(src, (size_t)n);
  if (len > 0)
    memcpy(fld, src, len);
  // Relies on the length being at most n, as the unsigned subtraction would wrap otherwise. No
  // terminator is written.
  memset(fld + len, kBlank, (size_t)n - len);
}

void fixCopyPadN(char* fld, int fldlen, const char* src, int srclen)
{
  if (fld == NULL || fldlen <= 0)
    return;
  if (src == NULL) {
    // A null source with length 0 leaves the field untouched; with any other length it blanks the
    // field.
    if (srclen != 0)
      memset(fld, kBlank, (size_t)fldlen);
    return;
  }
  int len = srclen < 0 ? 0 : (srclen < fldlen ? srclen : fldlen);
  // memmove allows src to overlap the field.
  if (len > 0)
    memmove(fld, src, (size_t)len);
  memset(fld + len, kBlank, (size_t)(fldlen - len));
}

int fixEqualsFix(const char* a, int alen, const char* b, int blen)
{
  if (a == NULL || b == NULL)
    return a == NULL && b == NULL;
  if (alen < 0)
    alen = 0;
  if (blen < 0)
    blen = 0;
  int common = alen < blen ? alen : blen;
  if (memcmp(a, b, (size_t)common) != 0)
    return 0;
  // The longer field's rest must be blank, so "AB" equals "AB  " but not "AB C".
  if (alen > blen)
    return fixIsBlank(a + common, alen - common);
  return fixIsBlank(b + common, blen - common);
}

int fixEqualsStr(const char* fld, const char* str, int n)
{
  if (fld == NULL || str == NULL)
    return fld == NULL && str == NULL;
  size_t len = (size_t)fixTrimmedLen(fld, n);
  // Only the field is trimmed: the string "AB " does not equal the field "AB  ".
  return strlen(str) == len && memcmp(fld, str, len) == 0;
}

/* Three-way comparison of two trimmed operands (a string operand may be
 * longer than any field). */
static int compareTrimmed(const unsigned char* a, size_t alen, const unsigned char* b, size_t blen)
{
  size_t common = alen < blen ? alen : blen;
  for (size_t i = 0; i < common; ++i)
    if (a[i] != b[i])
      return (int)a[i] - (int)b[i];
  // When one operand is a prefix of the other, the longer one's next byte gives the size and sign
  // of the result.
  if (alen > blen)
    return a[common];
  if (blen > alen)
    return -(int)b[common];
  return 0;
}

int fixCompare(const char* a, int alen, const char* b, int blen)
{
  const unsigned char* ua = (const unsigned char*)a;
  const unsigned char* ub = (const unsigned char*)b;
  if (a == NULL || alen <= 0)
    return (b == NULL || blen <= 0) ? 0 : -(int)ub[0];
  if (b == NULL)
    return ua[0];
  return compareTrimmed(ua, (size_t)fixTrimmedLen(a, alen), ub, blen <= 0 ? 0 : (size_t)fixTrimmedLen(b, blen));
}

// The string keeps its trailing blanks: field "AB  " against "AB " gives -32, the negated blank.
int fixCompareStr(const char* fld, const char* str, int n)
{
  const unsigned char* ua = (const unsigned char*)fld;
  const unsigned char* ub = (const unsigned char*)str;
  if (fld == NULL || n <= 0)
    return str == NULL ? 0 : -(int)ub[0];
  if (str == NULL)
    return ua[0];
  /* Only the string's first trimmed-length + 1 bytes can decide: its length
   * is measured that far (a string may be longer than any field). */
  size_t alen = (size_t)fixTrimmedLen(fld, n);
  return compareTrimmed(ua, alen, ub, strnlen(str, alen + 1));
}

const void* fixFindBytesR(const void* data, int datalen, const void* pat, int patlen)
{
  if (data == NULL)
    return NULL;
  // An empty pattern matches at the start, even if pat is null, so this precedes the null test.
  if (patlen <= 0)
    return data;
  if (pat == NULL || datalen < patlen)
    return NULL;
  return memmem(data, (size_t)datalen, pat, (size_t)patlen);
}

const ZOR_UC* fixFindBytesU(const ZOR_UC* data, int datalen, const ZOR_UC* pat, int patlen)
{
  return (const ZOR_UC*)fixFindBytesR(data, datalen, pat, patlen);
}

const void* fixFindBytesLast(const void* data, int datalen, const void* pat, int patlen)
{
  if (data == NULL || datalen < 0)
    return NULL;
  if (patlen < 0)
    patlen = 0;
  if (datalen < patlen || (pat == NULL && patlen > 0))
    return NULL;
  const unsigned char* d = (const unsigned char*)data;
  // An empty pattern matches at the end; the result points just past the data and must not be read
  // through.
  if (patlen == 0)
    return d + datalen;
  for (int pos = datalen - patlen; pos >= 0; --pos)
    if (memcmp(d + pos, pat, (size_t)patlen) == 0)
      return d + pos;
  return NULL;
}

const char* fixFindStrLast(const char* str, const char* pat)
{
  if (str == NULL || pat == NULL)
    return NULL;
  size_t slen = strlen(str);
  size_t plen = strlen(pat);
  // Must precede the subtraction below, which would wrap in size_t.
  if (plen > slen)
    return NULL;
  if (plen == 0)
    return str + slen;
  /* Counted in size_t: the string may be longer than any field. */
  for (size_t pos = slen - plen + 1; pos-- > 0;)
    if (str[pos] == pat[0] && memcmp(str + pos, pat, plen) == 0)
      return str + pos;
  return NULL;
}

// The table needs an entry for every byte value that occurs, up to 256. dst may equal src, as each
// byte is read before it is written.
void fixTranslate(unsigned char* dst, const unsigned char* src, int n, const unsigned char* table)
{
  for (int i = 0; i < n; ++i)
    dst[i] = table[src[i]];
}

void fixTranslateInPlace(unsigned char* fld, int n, const unsigned char* table)
{
  int multibyte = MB_CUR_MAX > 1;
  // Resets any shift state that mblen keeps from earlier calls.
  if (multibyte)
    (void)mblen(NULL, 0);
  for (int i = 0; i < n; ++i) {
    // The length test keeps mblen from reading past the field. Bytes not recognised as a two-byte
    // character go through the table singly.
    if (multibyte && (fld[i] & 0x80) != 0 && n - i >= 2 && mblen((const char*)fld + i, 2) == 2) {
      ++i;  /* step over the two-byte character unchanged */
      continue;
    }
    fld[i] = table[fld[i]];
  }
}

char* fixUnderscoreToBlank(char* str)
{
  if (str != NULL)
    for (char* p = str; *p != '\0'; ++p)
      if (*p == '_')
        *p = kBlank;
  return str;
}

char* fixTrailingUnderscoreToBlank(char* str)
{
  if (str == NULL)
    return str;
  // Stops at the first other character from the end: "A_B__" becomes "A_B  ".
  for (size_t i = strlen(str); i > 0 && str[i - 1] == '_'; --i)
    str[i - 1] = kBlank;
  return str;
}

}  /* extern "C" */
