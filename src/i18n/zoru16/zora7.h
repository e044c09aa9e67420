/* 7-bit ASCII and EBCDIC conversions.
 *
 * - A ring of 40 scratch buffers (the pool) from which the pooled functions
 *   return their results; a pooled result stays valid for the 39 pool
 *   requests that follow it.
 * - Conversions from text (U = ZOR_UC, R = raw char) into 7-bit ASCII (A7):
 *   every byte with bit 7 set becomes '#' (0x23) or a caller's replacement.
 * - A process-wide replacement counter fed by the "Counted" conversions and
 *   by asciiCharTo7Bit.
 * - ISO 8859-1 <-> EBCDIC code page 500 through two 256-byte tables, with
 *   7-bit variants ('#' on the ASCII side, 0x7B on the EBCDIC side).
 *
 * Not thread-safe: the pool and the counter are plain process-wide state.
 */
#ifndef ZORA7_H
#define ZORA7_H

#include <stdint.h>
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of the bounded conversions. */
typedef int A7ConvRc;
#define A7CONV_OK 0          /* all input converted */
#define A7CONV_OUTPUT_FULL 32 /* output full before the input ended */

/* The replacement byte on the ASCII side and on the EBCDIC side. */
#define A7_REPL_CHAR 0x23
#define EBCDIC_REPL_CHAR 0x7B

/* ---- pool and fixed fields ---- */

/* A buffer of at least size bytes from the ring; NULL with errno ENOMEM when
 * it cannot be allocated (the slot keeps what it had). A request of 0 bytes
 * on a never-used slot yields NULL. The pooled conversions below pass such a
 * failure on: the duplicates return NULL, the bounded pooled conversions
 * convert nothing (count 0, result A7CONV_OUTPUT_FULL). */
char* a7PoolBuffer(int size);
/* len bytes of dst from a zero-terminated text, blank-padded, no terminator. */
void strToFixedPad(char* dst, const char* src, int len);
/* len bytes of dst from n source bytes, blank-padded, no terminator. */
void memToFixedPad(char* dst, int len, const char* src, int n);

/* ---- bounded 7-bit conversions (count may be NULL) ---- */

/* srclen bytes into at most dstlen bytes, no terminator. */
A7ConvRc a7ConvertBuf(char* dst, int dstlen, int* count, const char* src, int srclen);
/* Zero-terminated text into at most dstlen-1 bytes and a zero (dstlen >= 1). */
A7ConvRc a7ConvertStr(char* dst, int dstlen, int* count, const char* src);
A7ConvRc a7ConvertBufCounted(char* dst, int dstlen, int* count, const char* src, int srclen);
A7ConvRc a7ConvertStrCounted(char* dst, int dstlen, int* count, const char* src);
/* Through a pool buffer of dstlen bytes; dst may be src. The plain form
 * copies the converted bytes without the zero, the counted form with it. */
A7ConvRc a7ConvertStrPooled(char* dst, int dstlen, int* count, const char* src);
A7ConvRc a7ConvertStrPooledCounted(char* dst, int dstlen, int* count, const char* src);

/* ---- single bytes and the counter ---- */

/* The byte, or '#' (counted) when bit 7 is set. */
unsigned char asciiCharTo7Bit(unsigned char c);
uint32_t a7GetReplaceCount(void);
void a7ResetReplaceCount(void);

/* ---- unbounded copies between text kinds (caller guarantees room) ---- */

void strcpyA7toU(ZOR_UC* dst, const char* src);
void memcpyA7toU(ZOR_UC* dst, const char* src, int n);
void strcpyA7toR(char* dst, const char* src);
void memcpyA7toR(char* dst, const char* src, int n);
/* Stop at the first byte with bit 7 set and return 1; 0 when all was copied. */
int strcpyUtoA7Checked(char* dst, const ZOR_UC* src);
int memcpyUtoA7Checked(char* dst, const ZOR_UC* src, int n);
/* Bytes with bit 7 set become repl ('#' when repl itself has bit 7 set). */
void strcpyUtoA7(char* dst, const ZOR_UC* src, int repl);
void memcpyUtoA7Repl(char* dst, const ZOR_UC* src, int n, int repl);
void memcpyUtoA7(char* dst, const ZOR_UC* src, int n);

/* ---- pooled duplicates ----
 * The string forms refuse a text of 2 GiB or more (its copy would not fit a
 * pool slot): null, errno EOVERFLOW. */

char* memdupToA7Pooled(const char* src, int n);
char* strdupToA7Pooled(const char* src);
char* memdupPooled(const char* src, int n);
char* strdupPooled(const char* src);
char* strdupA7toRPooled(const char* src);

/* ---- EBCDIC (code page 500) <-> ISO 8859-1 ---- */

unsigned char ebcdicToAsciiByte(unsigned char c);
unsigned char asciiToEbcdicByte(unsigned char c);
int ebcdicByteIsMapped(unsigned char c);
unsigned char ebcdicToAsciiByte7(unsigned char c);
unsigned char asciiToEbcdicByte7(unsigned char c);
void strcpyEbcdicToAscii(char* dst, const char* src);
void strcpyAsciiToEbcdic(char* dst, const char* src);
void ebcdicToAsciiBuf(char* dst, const char* src, int n);
int asciiToEbcdicBuf(char* dst, const char* src, int n);
void ebcdicToAscii7InPlace(char* buf, int n);
void asciiToEbcdic7InPlace(char* buf, int n);
char* memEbcdicToAscii7Pooled(const char* src, int n);
char* strEbcdicToAscii7Pooled(const char* src);
char* memAsciiToEbcdic7Pooled(const char* src, int n);
char* strAsciiToEbcdic7Pooled(const char* src);
char* memEbcdicToAsciiPooled(const char* src, int n);
char* strEbcdicToAsciiPooled(const char* src);
char* memAsciiToEbcdicPooled(const char* src, int n);
char* strAsciiToEbcdicPooled(const char* src);

#ifdef __cplusplus
}
#endif

#endif
