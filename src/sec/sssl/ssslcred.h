/* Credentials of the SSL layer: the process-wide credential table, the
 * reference-counted context entries with reload and retirement, session
 * cache limits, and credential bundles that choose a credential by the
 * server name a client asks for. */
#ifndef SSSLCRED_H
#define SSSLCRED_H

#include <stddef.h>
#include <time.h>

#include "ssslint.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Context operations (the adapter's SSL_CTX table). */
typedef struct SSSL_CTX_OPS {
    /* role, name, alternative name, option text, cache size, lifetime,
     * ALPN list, out alternative used, out library context, out extra */
    int (*create)(int role, const char* name, const char* alt, const char* options, int cacheSize, int lifetime,
                  const SSSL_ALPN_LIST* alpn, char* altUsed, void** libCtx, void** extra);
    void (*free)(void* libCtx);
    /* library context, role, size (<0 unchanged), flush, out before, out after */
    int (*modifyCache)(void* libCtx, int role, int size, int flush, int* before, int* after);
    /* library context, role, PSE name, server name, out match, out seconds */
    int (*checkServerName)(void* libCtx, int role, const char* pse, const char* name, int* match, long* seconds);
    /* library context, role, PSE name, out seconds left */
    int (*checkOwnCert)(void* libCtx, int role, const char* pse, long* seconds);
    /* server cache clean-up: library context, current time, out before, out after */
    int (*cleanupCache)(void* libCtx, long now, int* before, int* after);
    /* 1 when two library contexts hold the same credential (same own certificate) */
    int (*sameCredential)(void* a, void* b);
} SSSL_CTX_OPS;

typedef struct SSSL_CTX_ENTRY {
    struct SSSL_CTX_ENTRY* next; /* retired list; NULL while current */
    void* libCtx;
    const SSSL_CTX_OPS* ops;
    char* pseName;
    char* options;
    void* extra;
    SSSL_ALPN_LIST alpn;
    unsigned long refCount;
    unsigned role;
    unsigned cacheSize;
    int cacheLifetime;
    time_t nextExpiration;
} SSSL_CTX_ENTRY;

typedef struct SSSL_CRED {
    SSSL_CTX_ENTRY* ctx; /* NULL in a free slot */
    char* name;
    char* altName;
    int role;
    char altGiven;
    char altUsed;
} SSSL_CRED;
typedef SSSL_CRED* CRED_HDL;

typedef struct CRED_BUNDLE_ENTRY {
    CRED_HDL cred;
    char* name;
    size_t nameLen;
} CRED_BUNDLE_ENTRY;

typedef struct CRED_BUNDLE {
    CRED_HDL defaultCred;
    CRED_HDL anyNameCred;
    int refCount;
    int released;
    int count;
    int capacity;
    CRED_BUNDLE_ENTRY* entries;
} CRED_BUNDLE;

#define SSSL_ANY_SRVNAME "**ANY_SRVNAME**"

extern SSSL_CRED* sssl_cred_list;
extern int sssl_cred_list_len;
extern int sssl_client_cache_size, sssl_client_cache_lifetime, sssl_server_cache_size, sssl_server_cache_lifetime;
extern int sssl_cred_bundle_max_entries;
extern SSSL_CTX_ENTRY* sssl_ctx_free_list;

/* Default length of the credential table. */
#define SSSL_CRED_LIST_DEFAULT_LEN 256

/* Reads the cache settings of the "ssl" parameter group into the settings
 * above and returns the credential table length ("cred_cache_size", 3 to
 * 2048, else the default). */
int ZorISSLReadCacheSettings(void);
int ZorISSLCredInit(int length);
int ZorISSLCacheLimits(int role, int* size, int* lifetime);
void ZorISSLCredRange(int role, int* first, int* end);
int ZorISSLCmpPseName(const char* a, const char* b);
int ZorISSLStrCmp(const char* a, const char* b);
int ZorISSLValidCredHdl(CRED_HDL cred);
int ZorISSLGetCTXOfCred(CRED_HDL cred, SSSL_CTX_ENTRY** ctx);
void ZorISSLAddRefCTX(SSSL_CTX_ENTRY* ctx);
int ZorISSLReleaseCTX(SSSL_CTX_ENTRY** ctx);
void ZorISSLDeleteCTX(SSSL_CTX_ENTRY** ctx);
int ZorISSLCreateCTX(const SSSL_CTX_OPS* ops, const char* name, const char* alt, int role, const char* options,
                     int size, int lifetime, const SSSL_ALPN_LIST* alpn, char* altUsed, SSSL_CTX_ENTRY** out);
int ZorISSLAddCredential(const SSSL_CTX_OPS* ops, const char* name, const char* alt, int role, const char* options,
                         int size, int lifetime, char* altUsed, CRED_HDL* out);
int ZorISSLGetRoleCred(SSSL_SESSION* session, const SSSL_CTX_OPS* ops, const char* name, int role,
                       SSSL_CTX_ENTRY** out);
int ZorISSLReloadCredHdl(CRED_HDL cred, const char* name, const char* alt, const char* options, int size,
                         int lifetime, char* altUsed, char* reloaded);
/* As above; in mode SSSL_RELOAD_IFCHANGED a context holding the same
 * credential as the current one is dropped and nothing changes. */
int ZorISSLReloadCredHdlMode(CRED_HDL cred, int mode, char* reloaded);
int ZorISSLModifyCacheByCredHdl(CRED_HDL cred, int flush, int size, int lifetime);
int ZorISSLServerCacheExpiration(SSSL_CTX_ENTRY* ctx, int force);
/* Reload modes. */
#define SSSL_RELOAD_IFCHANGED 0
#define SSSL_RELOAD_UNCONDITIONAL 1
int ZorSSL_Reload(const char* name, int mode, int all, int* count);
/* The adapter's reload of one credential (set while the adapter is started;
 * it keeps the default credentials' fallback state); NULL reloads here. */
extern int (*sssl_reload_cred_hdl)(CRED_HDL cred, int mode, const char* cipherSuites, int cacheSize,
                                   int cacheLifetime, char* reloaded);
int ZorISSLNewCredBundle(CRED_BUNDLE** out, CRED_HDL defaultCred);
int ZorISSLAddCredHdlToCredBundle(CRED_HDL cred, const char* name, CRED_BUNDLE** bundle, int* match, long* seconds);
int ZorISSLFindBundleCred(const CRED_BUNDLE* bundle, const char* name, CRED_HDL* out, int* how);
int ZorISSLReleaseCredBundle(CRED_BUNDLE** bundle, int final);
int ZorISSLSetSessionCredBundle(CRED_BUNDLE* bundle, CRED_BUNDLE** field);
void ZorISSLCredCleanup(void);
/* Retired contexts still held by sessions or bundles. */
int ZorISSLContextsInUse(void);
void secussl_SplitSeconds(long seconds, long* days, int* hours, int* minutes, int* secs);
int ZorISSLCredCount(int role);

/* ---- client session cache ---- */

typedef void (*SSSL_RELEASE_FN)(void* libSession);
typedef int (*SSSL_COPY_FN)(void* cachedSession, void* newSession);

typedef struct SSSL_CACHE_ENTRY {
    struct SSSL_CACHE_ENTRY* next;
    struct SSSL_CACHE_ENTRY* prev;
    void* libSession;
    SSSL_RELEASE_FN release;
    SSSL_CTX_ENTRY* ctx;
    char* host;
    char* sni;
    size_t hostLen;
    size_t sniLen;
    long useCount;
    time_t created;
    time_t lastUsed;
    int authType;
    int zombie;
} SSSL_CACHE_ENTRY;

int ZorISSLClientCacheInit(int size);
void ZorISSLClientCacheReset(void);
int ZorISSLClientCacheCount(void);
int ZorISSLAddToCache(const char* host, size_t hostLen, const char* sni, SSSL_CTX_ENTRY* ctx, int authType,
                      void* libSession, SSSL_RELEASE_FN release, SSSL_CACHE_ENTRY** out);
int ZorISSLUseSessionCache(const char* host, size_t hostLen, const char* sni, const void* libCtx, int authType,
                           void* newSession, SSSL_COPY_FN copy, SSSL_CACHE_ENTRY** out);
void ZorISSLReleaseCacheEntry(SSSL_CACHE_ENTRY** entry);
int ZorISSLRemoveCacheEntry(SSSL_CACHE_ENTRY** entry, int trusted, int mode);
int ZorISSLFlushCacheByCTX(SSSL_CTX_ENTRY* ctx, int* count);

#ifdef __cplusplus
}
#endif

#endif
