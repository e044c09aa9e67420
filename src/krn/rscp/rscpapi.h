/* Code-page conversion library: start-up and the simple conversion calls
 * between the process code page and UTF-8. */
#ifndef RSCPAPI_H
#define RSCPAPI_H

#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Code-page identifiers. */
#define RSCP_CP_LATIN1  "1100"
#define RSCP_CP_UTF8    "4110"
#define RSCP_CP_UTF16BE "4102"
#define RSCP_CP_UTF16LE "4103"

/* Library result codes (bit values). */
#define RSCPEINTERN   1      /* some other internal error */
#define RSCPEIO       8      /* some I/O error */
#define RSCPEINVAL    16     /* invalid arguments */
#define RSCPETOOLONG  32     /* the data was longer than the buffer */
#define RSCPECALL     64     /* illegal mixture of procedure calls */
#define RSCPENOOBJ    128    /* no such object */
#define RSCPEBUSY     256    /* object is busy or locked */
#define RSCPEUNIQ     512    /* selects more than one object */
#define RSCPENOCONV   2048   /* wanted conversion not available */
#define RSCPEBADO     4096   /* a handle is invalid or corrupted */
#define RSCPEODATA    8192   /* there is no more data */
#define RSCPEROLLBACK 16384  /* a data base roll back happened */

/* Initialises the library once per process (process code page "1100");
 * a later call returns 0 at once. */
int rscpi_init(int32_t error_mask);

/* How many calls of the library have failed for lack of memory so far in
 * the process: a caller that compares it before and after a failed call
 * learns whether memory ran out (the RSCPE code does not tell). */
unsigned long rscpNoMemoryCount(void);

/* Simple conversion calls between the process code page (hook cell 19)
 * and UTF-8 or UTF-16 little endian. They start the library themselves when
 * rscpi_init has not run yet. Characters without a target and ill-formed
 * input become "#" (one per character or maximal ill-formed subpart), except
 * in the Strict calls, which stop. A null code page means the process code
 * page. Results are 0 or an RSCPE code; the cursors advance. */
int UcnToUtf8nCP(const char* codePage, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd);
int UcnToUtf8nCPIgnOwn(const char* codePage, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd);
int UcnToUtf8nCPStrict(const char* codePage, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd);
int Utf8nToUcnCP(const char* codePage, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd);
int Utf8nToUcnCPIgnOwn(const char* codePage, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd);
int Utf8nToUcnCPStrict(const char* codePage, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd);
int U16nToUcnCP(const char* codePage, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd);
int U16nToUcnCP2(const char* codePage, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd);
int UcnToU16nCP(const char* codePage, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd);
int UcnToU16nCP2(const char* codePage, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd);

/* Prepared calls for the process code page; the Fixed conversions pad the
 * rest of the output with blanks. */
int UcToUtf8Prepare(void);
int UcToUtf8PrepareFixed(void);
int Utf8ToUcPrepare(void);
int Utf8ToUcPrepareFixed(void);
int UcnToUtf8nPrepared(char** out, char* outEnd, const char** in, const char* inEnd);
int UcnToUtf8nPreparedFixed(char** out, char* outEnd, const char** in, const char* inEnd);
int Utf8nToUcnPrepared(char** out, char* outEnd, const char** in, const char* inEnd);
int Utf8nToUcnPreparedFixed(char** out, char* outEnd, const char** in, const char* inEnd);

/* Counted texts: up to dstSize bytes, no terminator; *dstLen may be null. */
int Utf8nToUcn(ZOR_UC* dst, int dstSize, int* dstLen, const char* src, int srcLen);
int UcnToUtf8n(char* dst, int dstSize, int* dstLen, const ZOR_UC* src, int srcLen);
/* Zero-terminated texts: at most size - 1 bytes and a terminator; *len (may
 * be null) gets the bytes written without it. size 0 writes nothing. */
int Utf8StrToUcStr(ZOR_UC* dst, int size, int* len, const char* src);
int UcStrToUtf8Str(char* dst, long size, int* len, const ZOR_UC* src);
/* Through a scratch buffer, so dst may be src; the converted text and its
 * terminator replace the start of dst. */
int Utf8StrToUcStrInPlace(ZOR_UC* dst, int size, int* len, const char* src);
int UcStrToUtf8StrInPlace(char* dst, int size, int* len, const ZOR_UC* src);
/* As Utf8StrToUcStrInPlace; *substituted (may be null) gets the number of
 * substitutes written. */
int Utf8StrToUcStrInPlaceSubst(ZOR_UC* dst, int size, int* len, const char* src, int* substituted);

/* Information about the current table image. Code pages are returned as
 * four characters packed into a 32-bit value (no terminator). */
int rscpGetRtlInLtrAllow(int* out);
int rscpGetUtf8GuiAllow(int* out);
uint32_t rscpGetUtf16CodePage(void);
uint32_t rscpGetLegacyCodePage(void);
int rscpHasSeveralDBCodePages(void);
int rscpGetDBCodePages(char* buf, int capacity, int* count);
int rscpcpa_codepage_allowed(const char* cp, char* list, int mask);
int rscpGetCCCInfo(unsigned char** ccc, char* text, int len, long* length);
/* Status dump of the table image through a line writer (text, length):
 * flags 1 header, 2 code pages, 4 read statistic, 8 all details, 16
 * segments, 32 also empty rows, 64 image header and settings, 128 language
 * map, 256 language list, 512 converter counters. */
int rscpcs_cache_status(int flags, void (*writer)(const char* text, int len));

/* Charset names. Out names need room for the longest name (72 characters
 * and a terminator); code pages are four characters without terminator. */
int rscpCPToMIMEName(char* out, const char* cp);
int rscpCPToMIMEName2(char* out, const char* cp);
int rscpCPToJavaName(char* out, const char* cp);
int rscpCPToHTTPName(char* outCP, char* outName, int size, const char* cp);
int rscpCharsetToCP(char* out4, const char* name, int length);
int rscpMIMENameToCP(char* out4, const char* name, int length);
/* table: null for the MIME table. */
int rscpNameToCP(char* out4, const char* name, int length, int maxLen, const void* table, int noCache);
int rscpWinCPToCP(char* out4, unsigned number);
/* Row index of a name table (0 MIME, 1 Java): 1 with the row, 0 past the end. */
int rscpNameTableRow(int table, int index, char* out4, const char** name);

/* Reuses of a simple call's readied converter, one counter per call in the
 * order of the status dump: five "clone UTF-8 to", five "clone to UTF-8",
 * two "clone UTF-16 to", two "clone to UTF-16". */
enum {
  RSCP_CLONE_UTF8_TO_CP,
  RSCP_CLONE_UTF8_TO_CP_IGN_OWN,
  RSCP_CLONE_UTF8_TO_CP_STRICT,
  RSCP_CLONE_UTF8_TO_PREPARED,
  RSCP_CLONE_UTF8_TO_PREPARED_FIXED,
  RSCP_CLONE_TO_UTF8_CP,
  RSCP_CLONE_TO_UTF8_CP_IGN_OWN,
  RSCP_CLONE_TO_UTF8_CP_STRICT,
  RSCP_CLONE_TO_UTF8_PREPARED,
  RSCP_CLONE_TO_UTF8_PREPARED_FIXED,
  RSCP_CLONE_U16_TO_CP,
  RSCP_CLONE_U16_TO_CP2,
  RSCP_CLONE_TO_U16_CP,
  RSCP_CLONE_TO_U16_CP2,
  RSCP_CLONE_COUNTERS
};
/* The process's count since the last statistics flush. */
uint32_t rscpllowCloneCount(int which);
const char* rscpllowIdent(int mode);

#ifdef __cplusplus
}
#endif

#endif
