/* Standard I/O for 16-bit text: UTF-16 written to and read from ordinary
 * byte streams, which always carry UTF-8. Every stream function holds the
 * stream's lock for the whole call, except the ones marked "no locking",
 * whose callers hold it. Invalid UTF-8 on input becomes '#'. */
#ifndef U16STDIO_H
#define U16STDIO_H

#include <stddef.h>
#include <stdio.h>
#include <time.h>

#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Time of the last "too many" notice of fgetcU16. */
extern time_t last_fgetcU_error;

/* Buffer conversions. */
size_t u16StrToUtf8(char* buf, const ZOR_UTF16* s, size_t size);
long u16MemToUtf8(char* buf, const ZOR_UTF16* units, long n);
size_t u16StrToUtf8_s(char* buf, size_t size, const ZOR_UTF16* s, size_t n);
size_t u16Utf8ToStrSubst(ZOR_UTF16* dst, size_t dstsize, const unsigned char* src, size_t srclen,
                         size_t* nsubst, unsigned subst);
size_t u16Utf8ToStr(ZOR_UTF16* dst, const unsigned char* src, size_t n);

/* Output. */
size_t u16WriteUtf8(const ZOR_UTF16* data, size_t size, size_t count, FILE* f, size_t* nbytes,
                    int failfast); /* no locking */
size_t fwriteU16(const ZOR_UTF16* data, size_t size, size_t count, FILE* f, size_t* nbytes);
int fputsU16(const ZOR_UTF16* s, FILE* f);
int putsU16(const ZOR_UTF16* s);
int putc_unlockedU16(int c, FILE* f); /* no locking */
int fputcU16(int c, FILE* f);

/* Input. bad[0] receives the count of offending bytes, bad[1..4] the bytes. */
int u16ReadUtf8Char(FILE* f, unsigned char* bad, int* err); /* no locking */
int u16GetUtf8Char(FILE* f, unsigned char* bad);            /* no locking */
size_t freadU16(ZOR_UTF16* buf, size_t size, size_t count, FILE* f);
ZOR_UTF16* fgetsU16(ZOR_UTF16* buf, int n, FILE* f);
ZOR_UTF16* getsU16(ZOR_UTF16* buf, size_t size);
int fgetcU16(FILE* f);
char* getsR(char* buf, size_t size);
int fgetsCountR(char* buf, int n, FILE* f);
int fgetWordR(char* buf, int n, FILE* f);
int fgetsSubstU16(ZOR_UTF16* buf, int n, FILE* f, int subst);
int fgetWordU16(ZOR_UTF16* buf, int n, FILE* f, int subst);
/* 0 success, 1 out of range (nearer limit stored, errno ERANGE), -2 no digit
 * (the character read stored), -1 end of file, stream error or no memory. */
int fgetIntR(int* out, FILE* f);
int fgetLongR(long* out, FILE* f);
int fgetIntU16(int* out, FILE* f);
int fgetLongU16(long* out, FILE* f);

#ifdef __cplusplus
}
inline size_t fwriteU16(const ZOR_UTF16* data, size_t size, size_t count, FILE* f) {
  return fwriteU16(data, size, count, f, nullptr);
}
#endif

#endif
