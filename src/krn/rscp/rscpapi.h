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

/* The conversion calls start the library themselves when rscpi_init has
 * not run yet. Characters without a target (and malformed UTF-8) become "#".
 *
 * Process code page -> UTF-8. Output always zero-terminated within size;
 * *outlen (may be null) gets the bytes written without the terminator. */
int UcStrToUtf8Str(char* dst, long size, int* outlen, const ZOR_UC* src);

/* UTF-8 -> process code page through a scratch buffer of size bytes; copies
 * exactly *outlen bytes back into dst (no terminator written to dst).
 * dst and src may be the same buffer. */
int Utf8StrToUcStrInPlace(ZOR_UC* dst, int size, int* outlen, const char* src);

/* As Utf8StrToUcStrInPlace; *substituted (may be null) gets the number of
 * substitutes written for characters without a target or ill-formed input. */
int Utf8StrToUcStrInPlaceSubst(ZOR_UC* dst, int size, int* outlen, const char* src,
                               int* substituted);

/* Converts the counted text [*in, inEnd) from codePage (null: the process
 * code page) into UTF-8 at *out, bounded by outEnd, advancing both
 * positions; no terminator is written. 0 or a library code. */
int UcnToUtf8nCP(const char* codePage, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd);

#ifdef __cplusplus
}
#endif

#endif
