/* Checked memory copies that stop the process on overlapping ranges (unless
 * ZORMEMCPYCHK is "0"), plain copies between the text kinds of this build,
 * widening copies from 7-bit text into UTF-16 units and a mblen wrapper. */
#ifndef ZORMEMCHK_H
#define ZORMEMCHK_H

#include <stddef.h>
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies n elements; on overlap writes a line with the caller's file and
 * line to standard error and aborts unless ZORMEMCPYCHK is exactly "0" (the
 * copy is then done as a move). Returns dst. */
ZOR_UC* memcpyU(ZOR_UC* dst, const ZOR_UC* src, size_t n, const char* file, int line);
char* memcpyR(char* dst, const char* src, size_t n, const char* file, int line);

/* Byte copies between text and raw buffers; nothing when dst == src. */
void memcpyUtoR(char* dst, const char* src, size_t n);
void memcpyRtoU(char* dst, const char* src, size_t n);

/* Copies as many bytes as both ranges allow and advances both cursors;
 * 0 when the source is used up, 32 when the output filled first. */
int convUtoRRange(char** dst, char* dstEnd, const char** src, const char* srcEnd);
int convRtoURange(char** dst, char* dstEnd, const char** src, const char* srcEnd);

/* Widens bytes to units up to and including the zero. */
void strcpyA7toU16(ZOR_UTF16* dst, const char* src);
/* Widens n bytes; nothing for n <= 0. */
void memcpyA7toU16(ZOR_UTF16* dst, const char* src, int n);

int mblenR(const char* s, size_t n);

/* Call-site forms. */
#define MEMCPY_U(d, s, n) memcpyU((d), (s), (n), __FILE__, __LINE__)
#define MEMCPY_R(d, s, n) memcpyR((d), (s), (n), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif

#endif
