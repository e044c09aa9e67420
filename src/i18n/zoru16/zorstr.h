/* Bounded string and memory functions and bounded formatted printing on
 * 8-bit text. The bounded functions return 0, or 34 when the destination is
 * too small; see each function for what the destination then holds. */
#ifndef ZORSTR_H
#define ZORSTR_H

#include <stdarg.h>
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t strnlenR(const char* s, size_t maxlen);
int strcpy_sR(char* dst, size_t dstsize, const char* src);
int strcat_sR(char* dst, size_t dstsize, const char* src);
int strncpy_sR(char* dst, size_t dstsize, const char* src, size_t n);
int strncat_sR(char* dst, size_t dstsize, const char* src, size_t n);
int memcpy_sR(void* dst, size_t dstsize, const void* src, size_t n);
int memmove_sR(void* dst, size_t dstsize, const void* src, size_t n);
char* strtok_rR(char* str, const char* delims, char** cursor);

/* Length, or size when the text was cut (buffer then ends at size-1). */
int snprintfR(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int vsnprintfR(char* buf, size_t size, const char* fmt, va_list args) __attribute__((format(printf, 3, 0)));
/* Length, or -1 when the text was cut or formatting failed. */
int snprintf_sR(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf_sR(char* buf, size_t size, const char* fmt, va_list args) __attribute__((format(printf, 3, 0)));

/* The U forms work on ZOR_UC text, which is the 8-bit form in this build. */
#define strnlenU strnlenR
#define strcpy_sU strcpy_sR
#define strcat_sU strcat_sR
#define strncpy_sU strncpy_sR
#define strncat_sU strncat_sR
#define memcpy_sU memcpy_sR
#define memmove_sU memmove_sR
#define strtok_rU strtok_rR
#define snprintfU snprintfR
#define snprintf_sU snprintf_sR
#define vsnprintfU vsnprintfR
#define vsnprintf_sU vsnprintf_sR

#ifdef __cplusplus
}
#endif

#endif
