/* Manifest utilities: tracked allocations with guard bytes, the SmfUtil
 * trace printer with a per-request error text, hex dumps into the trace,
 * debug dump files, and the time-stamp request record. */
#ifndef ZORMFTUTIL_H
#define ZORMFTUTIL_H

#include <stddef.h>
#include <stdint.h>

#include "dptrc.h"
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SMFUTIL_KIND_CHARS 'U'   /* counted in characters */
#define SMFUTIL_KIND_BYTES 'R'   /* counted in bytes */

/* Fixed message of a request that ran out of memory; never freed. */
extern const char SMFUTIL_LOWMEM_TEXT[];

/* Trace context of one request: its error text, newest message first. */
typedef struct SMFUTIL_TRCCTX {
  ZOR_UC* text;
  int size;                  /* characters */
} SMFUTIL_TRCCTX;

/* Error record of one request. */
typedef struct SMFUTIL_ERR {
  int rc;
  char* message;
  SMFUTIL_TRCCTX* trace;
} SMFUTIL_ERR;

/* Time-stamp request record. */
typedef struct SMFUTIL_TSREQ {
  void* crypto_ctx;
  unsigned char* signature;
  int signature_len;
  const char* signature_format;
  const char* signature_hash;
  const char* pse_path;
  const char* pse_password;
  const char* tsa_url;
  const char* proxy_url;
  unsigned char* ts_signature;       /* tracked allocation */
  int ts_signature_len;
  SMFUTIL_ERR* error;
} SMFUTIL_TSREQ;

/* Parts of a URL, each a tracked allocation or null. */
typedef struct SMFUTIL_URL {
  char* scheme;
  char* user;
  char* password;
  char* host;
  char* port;
  char* path;
} SMFUTIL_URL;

void SmfUtilSetTraceFile(CTrcHandle trace);
/* The trace file set above, or null. */
CTrcHandle SmfUtilGetTraceFile(void);
/* The crypto library the manifest module loaded (the tool's -L choice);
 * the TLS branch of the time-stamp client starts the SSL layer with it. */
void SmfUtilSetCryptoLibrary(const char* path);
void SmfUtilMemInit(int tracking);
void* SmfUtilMalloc(char kind, size_t bytes, size_t characters, const char* source, int line);
void SmfUtilFree(void* block, const char* source, int line);
int SmfUtilCheckpoint(void);

SMFUTIL_TSREQ* SmfUtilCreateTimestampRequest(void);
void SmfUtilFreeTimestampRequest(SMFUTIL_TSREQ* request);
void SmfUtilFreeURL(SMFUTIL_URL* url);

/* Location stamp of the next SmfUtil call (see SMFUTIL_TRACE). */
void SmfUtilSetLocation(const char* source, int line);
void SmfUtil(int level, SMFUTIL_TRCCTX* trace, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void SmfUtilHexDump(SMFUTIL_TRCCTX* trace, const void* data, size_t length, int force, int ranges, ...);
void SmfUtilDumpToFiles(SMFUTIL_TRCCTX* trace, const void* data, size_t length, const char* label,
                        const char* description);

/* True while the utilities are in the low-memory state. */
int SmfUtilLowMemory(void);
/* One error line naming an SSF code, its description and the crypto
 * library's last error text. */
void SmfUtilTraceSsfError(SMFUTIL_TRCCTX* trace, void* crypto_ctx, int code);
/* Splits a URL into its parts: 0, 1 malformed, -1 no memory. The display
 * form leaves user and password out. */
int SmfUtilSplitURL(SMFUTIL_TRCCTX* trace, const char* url, SMFUTIL_URL** out, char** display);
/* Reads one HTTP/1.0 reply from a connected descriptor. body_len null: no
 * body is expected. Result 0, or a time-stamp client code. */
int SmfUtilReadHttpResponse(SMFUTIL_TRCCTX* trace, int use_ssl, int ni_handle, void* ssl_handle,
                            char** content_type, int* body_len, unsigned char** body);
/* Fetches a time stamp for the request's signature and embeds it. */
void SmfUtilTimestampRequest(SMFUTIL_TSREQ* request);

#define SMFUTIL_MALLOC_BYTES(n) SmfUtilMalloc(SMFUTIL_KIND_BYTES, (n), 0, __FILE__, __LINE__)
#define SMFUTIL_MALLOC_CHARS(n) SmfUtilMalloc(SMFUTIL_KIND_CHARS, 0, (n), __FILE__, __LINE__)
#define SMFUTIL_FREE(p) SmfUtilFree((p), __FILE__, __LINE__)
/* One trace call with its location, inside the trace lock. */
#define SMFUTIL_TRACE(...)                      \
  do {                                          \
    DpTrcLockAcquire();                         \
    SmfUtilSetLocation(__FILE__, __LINE__);     \
    SmfUtil(__VA_ARGS__);                       \
    DpTrcLockRelease();                         \
  } while (0)

#ifdef __cplusplus
}
#endif

#endif
