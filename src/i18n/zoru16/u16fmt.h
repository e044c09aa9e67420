/* printf and scanf for 16-bit text: formats and arguments are UTF-16,
 * output goes to a UTF-16 buffer or as UTF-8 to a stream, input comes from
 * a UTF-16 string or a UTF-8 stream. Also the library's version check. */
#ifndef U16FMT_H
#define U16FMT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "u16aux.h"
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Units written (terminator not counted), or -1. *size is the capacity of
 * buf in units, (size_t)-1 for unbounded; it is read, never written. */
int u16PrintfCore(FILE* stream, ZOR_UTF16* buf, size_t* size, const ZOR_UTF16* fmt, va_list args);
int u16Vsnprintf(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, va_list args);
int u16Snprintf(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, ...);
int u16Vsprintf(ZOR_UTF16* buf, const ZOR_UTF16* fmt, va_list args);
int u16Sprintf(ZOR_UTF16* buf, const ZOR_UTF16* fmt, ...);
int u16Vfprintf(FILE* stream, const ZOR_UTF16* fmt, va_list args);
int u16Fprintf(FILE* stream, const ZOR_UTF16* fmt, ...);
int u16Vprintf(const ZOR_UTF16* fmt, va_list args);
int u16Printf(const ZOR_UTF16* fmt, ...);

/* Conversions assigned, or -1 when the input ended before anything matched
 * or the format is refused; never -1 while input remains: a conversion that
 * finds no match returns the count assigned so far. A width of 0 (also "00")
 * is no width, for every conversion and also with '*', as the C library
 * reads it: %0d takes the whole number, %0c one unit, %0s and %0[ a whole
 * field.
 * A width above INT_MAX ends the scan at its directive, before that directive
 * reads input (also with '*' and for %n): the result is the number of
 * conversions assigned before it (0 when it is the first) and errno is
 * EOVERFLOW (never -1 for this case); what was assigned keeps its value,
 * no argument after it is touched. */
int u16ScanfCore(const ZOR_UTF16* str, FILE* stream, const ZOR_UTF16* fmt, va_list args);
int u16Vsscanf(const ZOR_UTF16* str, const ZOR_UTF16* fmt, va_list args);
int u16Sscanf(const ZOR_UTF16* str, const ZOR_UTF16* fmt, ...);
int u16Fscanf(FILE* stream, const ZOR_UTF16* fmt, ...);
int u16Scanf(const ZOR_UTF16* fmt, ...);

/* Bounded wrappers: the result of the engine (its last unit zeroed when the
 * text was cut or failed); the _s pair returns the length or -1 and leaves a
 * failed destination as the engine left it. Without a buffer (and size not
 * 0): -1 with errno EBADF, nothing written. */
int snprintfU16(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, ...);
int vsnprintfU16(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, va_list args);
int snprintf_sU16(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, ...);
int vsnprintf_sU16(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, va_list args);

/* The library's version string. */
extern const char u16_version[];
/* 0, or 4 when version is not one this library serves. */
int u16CheckVersion(const char* version, unsigned verbose);
/* The version number and build time as UTF-16, zero-terminated within len. */
ZOR_UTF16* u16GetVersion(ZOR_UTF16* buf, size_t len);
void u16SetTraceAlias(U16_TRACE_FUNC func, int level);

#ifdef __cplusplus
}
#endif

#endif
