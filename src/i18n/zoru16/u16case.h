/* Case changing and caseless comparison: 8-bit text in the current locale,
 * leaving two-byte characters of a multibyte locale intact, and UTF-16 text
 * with the layer's own simple case mapping. */
#ifndef U16CASE_H
#define U16CASE_H

#include <stddef.h>
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

char* strlwrR(char* s);
char* struprR(char* s);
char* strnlwrR(char* s, size_t n);
char* strnuprR(char* s, size_t n);
char* strlwrcpyR(char* dst, const char* src);
char* struprcpyR(char* dst, const char* src);
int strcasecmpR(const char* a, const char* b);
int strncasecmpR(const char* a, const char* b, size_t n);

ZOR_UTF16* strlwrU16(ZOR_UTF16* s);
ZOR_UTF16* struprU16(ZOR_UTF16* s);
ZOR_UTF16* strnlwrU16(ZOR_UTF16* s, size_t n);
ZOR_UTF16* strnuprU16(ZOR_UTF16* s, size_t n);
ZOR_UTF16* strlwrcpyU16(ZOR_UTF16* dst, const ZOR_UTF16* src);
ZOR_UTF16* struprcpyU16(ZOR_UTF16* dst, const ZOR_UTF16* src);
int strcasecmpU16(const ZOR_UTF16* a, const ZOR_UTF16* b);
int strncasecmpU16(const ZOR_UTF16* a, const ZOR_UTF16* b, size_t n);

#ifdef __cplusplus
}
#endif

#endif
