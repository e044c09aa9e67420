/* String and memory functions on UTF-16 text: the byte-string operations of
 * the C library for ZOR_UTF16 units, and bounded forms that report 34 when
 * the destination is too small. Every count and size is in units. */
#ifndef U16STR_H
#define U16STR_H

#include <stddef.h>
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t strlenU16(const ZOR_UTF16* s);
size_t strnlenU16(const ZOR_UTF16* s, size_t maxlen);
ZOR_UTF16* strcpyU16(ZOR_UTF16* dst, const ZOR_UTF16* src);
ZOR_UTF16* strcatU16(ZOR_UTF16* dst, const ZOR_UTF16* src);
/* Copies at most n units; pads with zero units; no terminator when src has
 * n units or more. */
ZOR_UTF16* strncpyU16(ZOR_UTF16* dst, const ZOR_UTF16* src, size_t n);
/* Appends at most n units and always a terminator. */
ZOR_UTF16* strncatU16(ZOR_UTF16* dst, const ZOR_UTF16* src, size_t n);
int strcmpU16(const ZOR_UTF16* a, const ZOR_UTF16* b);
int strncmpU16(const ZOR_UTF16* a, const ZOR_UTF16* b, size_t n);
ZOR_UTF16* strchrU16(const ZOR_UTF16* s, int c);
ZOR_UTF16* strrchrU16(const ZOR_UTF16* s, int c);
ZOR_UTF16* strpbrkU16(const ZOR_UTF16* s, const ZOR_UTF16* accept);
size_t strspnU16(const ZOR_UTF16* s, const ZOR_UTF16* accept);
size_t strcspnU16(const ZOR_UTF16* s, const ZOR_UTF16* reject);
ZOR_UTF16* strstrU16(const ZOR_UTF16* s, const ZOR_UTF16* sub);
/* Tokeniser with one process-wide cursor; not for concurrent use. */
ZOR_UTF16* strtokU16(ZOR_UTF16* s, const ZOR_UTF16* delims);
/* Reentrant tokeniser; null s with a null cursor sets errno EINVAL. */
ZOR_UTF16* strtok_rU16(ZOR_UTF16* s, const ZOR_UTF16* delims, ZOR_UTF16** cursor);
/* Copy from malloc; null when malloc fails. */
ZOR_UTF16* strdupU16(const ZOR_UTF16* s);

int strcpy_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src);
int strcat_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src);
int strncpy_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src, size_t n);
int strncat_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src, size_t n);

int memcmpU16(const ZOR_UTF16* a, const ZOR_UTF16* b, size_t n);
ZOR_UTF16* memchrU16(const ZOR_UTF16* s, int c, size_t n);
ZOR_UTF16* memsetU16(ZOR_UTF16* dst, int c, size_t n);
int memcpy_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src, size_t n);
int memmove_sU16(ZOR_UTF16* dst, size_t dstsize, const ZOR_UTF16* src, size_t n);
/* Byte counts. */
void* memcpyRaw(void* dst, const void* src, size_t nbytes);
void* memmoveRaw(void* dst, const void* src, size_t nbytes);

void* u16Malloc(size_t size);
void* u16Calloc(size_t count, size_t size);
void* u16Realloc(void* p, size_t size);

#ifdef __cplusplus
}
#endif

#endif
