/* Thread library, single-threaded variant: thread-specific data keys (one
 * process-wide value per key), replaceable memory hooks with allocation
 * tags, reentrant wrappers of non-reentrant system-library calls, and the
 * texts of the library's return codes. */
#ifndef ZORTHR_H
#define ZORTHR_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A key variable owned by the caller; it must start as THR_KEY_INIT
 * (not created). A created key points to a heap cell holding its value. */
typedef void* ThrKey;
#define THR_KEY_INIT ((ThrKey)(intptr_t)-1)

/* Return codes. */
#define THR_RC_OK              0
#define THR_RC_ALIVE           1
#define THR_RC_INVALID_PARAM   2
#define THR_RC_EXISTS          3
#define THR_RC_INTERNAL        4
#define THR_RC_INVALID_ID      5
#define THR_RC_INVALID_KEY     6
#define THR_RC_NOMEM           7
#define THR_RC_NOT_INIT        8
#define THR_RC_NOT_LOCKED      9
#define THR_RC_NOT_OWNER      10
#define THR_RC_NOT_SUPPORTED  11
#define THR_RC_OS_ERROR       12
#define THR_RC_DEADLOCK       13
#define THR_RC_RESOURCES      14
#define THR_RC_TIMEOUT        15

/* Allocation tags of the fixed-tag memory calls. */
#define THR_TAG_MALLOC  "thrm01"
#define THR_TAG_CALLOC  "thrm02"
#define THR_TAG_FREE    "thrm03"
#define THR_TAG_REALLOC "thrm04"
#define THR_TAG_STRDUP  "thrm05"

typedef void (*ThrKeyDestructor)(void* value);

/* Memory hooks; NULL means the system library function. */
typedef void* (*ThrMallocHook)(size_t size, const char* tag, void* v1, void* v2, void* v3, void* v4);
typedef void* (*ThrCallocHook)(size_t count, size_t size, const char* tag);
typedef void* (*ThrReallocHook)(void* ptr, size_t size, const char* tag, void* v1, void* v2, void* v3);
typedef void (*ThrFreeHook)(void* ptr, const char* tag);

/* Thread-specific data. */
int ThrKeyCreate(ThrKey* key, ThrKeyDestructor destructor);
int ThrKeyDelete(ThrKey* key);
void* ThrKeyGet(ThrKey* key);
int ThrKeySet(ThrKey* key, void* value);

/* Memory. */
void ThrSetMemHooks(ThrMallocHook m, ThrCallocHook c, ThrReallocHook r, ThrFreeHook f);
void* ThrMemMalloc(size_t size, const char* tag, void* v1, void* v2, void* v3, void* v4);
void* ThrMemCalloc(size_t count, size_t size, const char* tag);
void* ThrMemRealloc(void* ptr, size_t size, const char* tag, void* v1, void* v2, void* v3);
void ThrMemFree(void* ptr, const char* tag);
/* As above with the fixed tags; the tag argument is replaced. */
void* ThrMalloc(size_t size, const char* tag, void* v1, void* v2, void* v3, void* v4);
void* ThrCalloc(size_t count, size_t size, const char* tag);
void* ThrRealloc(void* ptr, size_t size, const char* tag, void* v1, void* v2, void* v3);
void ThrFree(void* ptr, const char* tag);
char* ThrMemStrdup(const char* text, const char* tag, void* v1, void* v2, void* v3, void* v4);
char* ThrStrdup(const char* text, void* v1, void* v2, void* v3, void* v4);

/* Reentrant wrappers. */
struct tm* ThrGmtime(const time_t* t, struct tm* result);
struct tm* ThrLocaltime(const time_t* t, struct tm* result);
char* ThrCtime(const time_t* t, char* buf);
char* ThrAsctime(const struct tm* tm, char* buf);
char* ThrStrError(int err, char* buf, int size);
char* ThrStrtok(char* text, const char* delims, char** state);
int ThrRand(void);
void ThrSetCallbacks(void* p1, void* p2);
const char* ThrErrText(int code);

#ifdef __cplusplus
}
#endif

#endif
