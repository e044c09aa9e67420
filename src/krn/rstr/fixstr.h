/* Blank-padded fixed-length text fields: test, measure, copy in and out,
 * compare, search and translate. A field is a pointer plus a length, padded
 * on the right with blanks (0x20), without terminator. All functions are
 * stateless and allocate nothing. */
#ifndef FIXSTR_H
#define FIXSTR_H

#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

int fixIsBlank(const char* fld, int n);
int fixIsAllR(const char* fld, int c, int n);
int fixIsAllU(const ZOR_UC* fld, int c, int n);
char* fixFindChar(const char* fld, int c, int n);
int fixTrimmedLen(const char* fld, int n);
void fixToStr(char* dst, const char* fld, int n);
void fixToStrN(char* dst, int dstsize, const char* fld, int n, int* complete);
int fixCopyWordR(char* dst, const char* src, int n);
int fixCopyWordU(ZOR_UC* dst, const ZOR_UC* src, int n);
void fixCopyPad(char* fld, const char* src, int n);
void fixCopyPadN(char* fld, int fldlen, const char* src, int srclen);
int fixEqualsFix(const char* a, int alen, const char* b, int blen);
int fixEqualsStr(const char* fld, const char* str, int n);
int fixCompare(const char* a, int alen, const char* b, int blen);
int fixCompareStr(const char* fld, const char* str, int n);
const void* fixFindBytesR(const void* data, int datalen, const void* pat, int patlen);
const ZOR_UC* fixFindBytesU(const ZOR_UC* data, int datalen, const ZOR_UC* pat, int patlen);
const void* fixFindBytesLast(const void* data, int datalen, const void* pat, int patlen);
const char* fixFindStrLast(const char* str, const char* pat);
void fixTranslate(unsigned char* dst, const unsigned char* src, int n, const unsigned char* table);
void fixTranslateInPlace(unsigned char* fld, int n, const unsigned char* table);
char* fixUnderscoreToBlank(char* str);
char* fixTrailingUnderscoreToBlank(char* str);

#ifdef __cplusplus
}
#endif

#endif
