/* The SSL layer's adapter to the crypto library's TLS functions: the
 * start-up record handed to ZorSSLInit, the adapter's process state, the
 * per-session connection record, and the operation tables through which the
 * SSL layer (fp_SSLwrap) and the credential cache (SecuSSL_CTXfuncs) reach
 * the library. */
#ifndef SSSLSECU_H
#define SSSLSECU_H

#include <stddef.h>
#include <stdint.h>

#include "dlux.h"
#include "ssfapi.h"
#include "ssslcred.h"
#include "ssslint.h"
#include "ssslnet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start-up parameters (ZorSSLInit, forwarded to SecuSSL_Init) ---- */

/* flags */
#define SSSL_UF_SERVER_CRED 0x1     /* create the default server credential */
#define SSSL_UF_CLIENT_CRED 0x2     /* ... the default client credential */
#define SSSL_UF_ANON_CRED 0x4       /* ... the default anonymous-client credential */
#define SSSL_UF_NO_DEFAULT_CRED 0x8 /* allow running without default credentials */
/* debug / parameter flags */
#define SSSL_DBGPARM_SRV_CACHE_SIZE 0x1
#define SSSL_DBGPARM_SRV_CACHE_LIFETIME 0x2
#define SSSL_DBGPARM_CLI_CACHE_SIZE 0x4
#define SSSL_DBGPARM_CLI_CACHE_LIFETIME 0x8
#define SSSL_DBGPARM_GOST_PLUGIN 0x10
#define SSSL_DBGPARM_SRV_PVFLAGS 0x20
#define SSSL_DBGPARM_CLI_PVFLAGS 0x40
#define SSSL_DBGPARM_NO_ENVIRONMENT 0x80
#define SSSL_DBGPARM_DLLOAD_TWICE 0x40000

typedef struct zorssl_init_params {
    int size;                   /* bytes of the record the caller filled */
    int flags;                  /* SSSL_UF_... */
    int debugFlags;             /* SSSL_DBGPARM_... */
    int srvCacheSize;           /* read when debugFlags & 0x1 */
    int srvCacheLifetime;       /* 0x2 */
    int cliCacheSize;           /* 0x4 */
    int cliCacheLifetime;       /* 0x8 */
    int reserved0;
    const char* libName;        /* crypto library file name */
    const char* secudir;        /* SECUDIR location */
    const char* srvPse;         /* PSE names of the three roles */
    const char* cliPse;
    const char* anonPse;
    const char* srvCipherSuites; /* cipher-suite texts, optionally "N:..." */
    const char* cliCipherSuites;
    const unsigned char* memPseData; /* PKCS#12 image of an anonymous memory PSE */
    unsigned int memPseLen;
    int reserved1;
    const char* gostPlugin;     /* read when debugFlags & 0x10 and size > 88 */
    unsigned int srvPvFlags;    /* read when debugFlags & 0x20 */
    unsigned int cliPvFlags;    /* read when debugFlags & 0x40 */
} zorssl_init_params;
typedef zorssl_init_params ZORSSL_INIT_PARAMS;

/* Session I/O state bits (SSSL_SESSION ioState). */
#define SSSL_IOS_READ 0x1
#define SSSL_IOS_WRITE 0x2
#define SSSL_IOS_HANDSHAKE 0x100
/* Call flags of the non-blocking calls (SSSL_SESSION callFlags). */
#define SSSL_NBFL_EXACT_RECORD 0x1
#define SSSL_NBFL_READ_AHEAD 0x4
#define SSSL_NBFL_ACCEPT_WOULDBLOCK 0x400
#define SSSL_NBFL_READ_ZERO 0x800

/* Roles and authentication types. */
#define SSSL_ROLE_CLIENT 1
#define SSSL_ROLE_SERVER 2
#define SSSL_ROLE_ANON_CLIENT 3
#define SSSL_AUTH_NO_CLIENT_CERT 0
#define SSSL_AUTH_ASK_CLIENT_CERT 1
#define SSSL_AUTH_REQUIRE_CLIENT_CERT 2
#define SSSL_AUTH_USE_CLIENT_CERT 3
#define SSSL_AUTH_ANON_SRVCERT_NO_VERIFY 4
#define SSSL_AUTH_SRVCERT_NO_VERIFY 5

/* Session and credential parameters. */
#define SSSL_SPARAM_TLSEXT_SNI_HOSTNAME 1
#define SSSL_SPARAM_CHBIND_TLS_UNIQUE 2
#define SSSL_SPARAM_BLOCKING_TYPE 3
#define SSSL_SPARAM_TLSEXT_ALPN_LIST 4
#define SSSL_SPARAM_TLSEXT_ALPN_RESULT 5
#define SSSL_CPARAM_TLSEXT_ALPN_LIST 4

/* ---- the adapter's process state ---- */

#define SECUSSL_FUNC_SLOTS 97

typedef struct SecuSSL_State {
    char srvPsePath[256];   /* configured PSE file names (255-byte copies) */
    char cliPsePath[256];
    char anonPsePath[256];
    char* srvPseName;       /* composed PSE names (owned) */
    char* cliPseName;
    char* anonPseName;
    CRED_HDL srvCred;       /* default credentials; NULL = none */
    CRED_HDL cliCred;
    CRED_HDL anonCred;
    const char* srvCredPse; /* PSE the credential really uses (borrowed) */
    const char* cliCredPse;
    const char* anonCredPse;
    unsigned char cliFallback;  /* client credential built from the server PSE */
    unsigned char anonFallback; /* anonymous credential built from another PSE */
    char* pseDir;           /* sssl_pse_dir (owned, at most 4091 characters) */
    char pseDirShow[256];
    unsigned char sniAuto;  /* clients send SNI automatically */
    SSSL_HOSTLIST* sniExclude;
    unsigned char nonBlocking; /* library supports non-blocking operation */
    char* libPath;
    unsigned int srvPvFlags;
    unsigned int cliPvFlags;
    char* srvCipherSuites;
    char* cliCipherSuites;
    char* secudir;
    char* gostPath;
    unsigned char gostLoaded;
    ZorMemoryPse* memPse;
    const ZorcrVersion* version;
    unsigned char loaded;
    unsigned char noEnvironment;
    unsigned char noDefaultCred;
    void* func[SECUSSL_FUNC_SLOTS];
    DL_HDL lib;
} SecuSSL_State;

extern SecuSSL_State secussl_state;

/* ---- the per-session connection record ---- */

typedef SSSL_TLS_RECORD_BUFFER TlsRecordBuffer;

typedef struct SecuSSL_Conn {
    ZcrSsl* ssl;
    SSSL_CTX_ENTRY* ctx;    /* counted reference to the credential's context */
    char* serverName;       /* SNI name: sent as client, received as server */
    char* extra;
    ZcrCerts* peerCerts;
    const char* pseName;
    SSSL_CACHE_ENTRY* cacheEntry;
    ZcrBio* rbio;
    ZcrBio* wbio;
    ZcrMemWindow* rwin;     /* read window of the read BIO */
    ZcrMemWindow* wbuf;     /* bytes the library produced for the network */
    TlsRecordBuffer rb;     /* receive buffer of the non-blocking mode */
    int handshakes;
    unsigned char verifyMode;
    int woff;               /* bytes of wbuf already sent */
    int sessionIdLen;
    unsigned char sessionId[32];
    unsigned char hsPending;
    unsigned char writeCheck;
    unsigned char sniCheck;
    unsigned char sniChecked;
    unsigned long bytesWritten;
    unsigned long bytesRead;
    char* alpnResult;       /* negotiated application protocol */
    SSSL_SESSION* session;
} SecuSSL_Conn;

/* A certificate handed out by the peer queries: DER bytes (owned, free()). */
typedef struct SecuSSL_Cert {
    unsigned char* data;
    unsigned int length;
} SecuSSL_Cert;

/* ---- operation tables ---- */

typedef struct SECUSSL_FUNCS SECUSSL_FUNCS;
struct SECUSSL_FUNCS {
    /* 0 */ int (*Init)(int useProfile, const zorssl_init_params* params, const SECUSSL_FUNCS** out);
    /* 1 */ int (*Done)(void);
    /* 2 */ int (*SessionInit)(SSSL_SESSION* s);
    /* 3 */ int (*SessionDone)(SSSL_SESSION* s);
    /* 4 */ int (*SessionStart)(SSSL_SESSION* s);
    /* 5 */ int (*Read)(SSSL_SESSION* s, void* buf, int len, int timeout, int* got);
    /* 6 */ int (*Write)(SSSL_SESSION* s, const void* buf, int len, int timeout, int* written);
    /* 7 */ int (*ReadPending)(SecuSSL_Conn* conn, int* count);
    /* 8 */ int (*GetPeerInfo)(SSSL_SESSION* s, SecuSSL_Cert* cert, char** subject, char** issuer, char** csName,
                               uint16_t* csId, int* protoVersion, int silent);
    /* 9 */ int (*GetPeerInfo2)(SSSL_SESSION* s, int max, SecuSSL_Cert* chain, int* count, unsigned char* lastIsRoot,
                                unsigned char* cipherId /* 4 bytes */, int* cipherIdLen, int* keyBits, int silent);
    /* 10 */ int (*ServerCacheCleanup)(SSSL_CTX_ENTRY* ctx, long flushArg, int* before, int* after);
    /* 11 */ int (*SetSessionCred)(SSSL_SESSION* s, const char* pse, int* authType);
    /* 12 */ int (*CreateCredHdl)(const char* pse, int role, const char* cipherSuites, int cacheSize,
                                  int cacheLifetime, CRED_HDL* out);
    /* 13 */ int (*SetSessionCredHdl)(SSSL_SESSION* s, CRED_HDL cred);
    /* 14 */ int (*ReloadCred)(const char* pse, int mode, int* count);
    /* 15 */ int (*ReloadCredHdl)(CRED_HDL cred, int mode, const char* cipherSuites, int cacheSize, int cacheLifetime,
                                  char* reloaded);
    /* 16 */ int (*ModifyCacheByCredHdl)(CRED_HDL cred, int flush, int cacheSize, int cacheLifetime);
    /* 17 */ int (*MatchTargetName)(SSSL_SESSION* s, const char* subject, const char* target);
    /* 18 */ int (*SessionStartNB)(SSSL_SESSION* s);
    /* 19 */ int (*ReadNB)(SSSL_SESSION* s, void* buf, int len, int* got);
    /* 20 */ int (*WriteNB)(SSSL_SESSION* s, const void* buf, int len, int* written);
    /* 21 */ int (*SetSessionParam)(SSSL_SESSION* s, int param, int iarg, const char* parg);
    /* 22 */ int (*GetSessionParam)(SSSL_SESSION* s, int param, int* len, char* buf);
    /* 23 */ int (*SetCredParam)(CRED_HDL cred, int param, int len, const char* text);
    /* 24 */ int (*GetCredParam)(CRED_HDL cred, int param, int* len, char* buf);
    /* 25 */ int (*GetDefaultCredName)(int role, const char** active, const char** configured, const char** fallback,
                                       const char** pseDir);
};

/* The adapter's table; fp_SSLwrap points to it while the layer is started
 * (set by ZorSSLInit, NULL otherwise). Both are defined by the adapter. */
extern const SECUSSL_FUNCS SecuSSL_funcs;
extern const SECUSSL_FUNCS* fp_SSLwrap;
/* Context operations handed to the credential cache. */
extern const SSSL_CTX_OPS SecuSSL_CTXfuncs;

/* Process settings of the SSL layer read by the adapter (defined by the
 * adapter; the public layer fills the directories). */
extern char* sssl_DIR_INSTANCE;
extern char* sssl_DIR_LIBRARY;
extern int sssl_default_blockmode;

/* ---- operations ---- */

int SecuSSL_Init(int useProfile, const zorssl_init_params* params, const SECUSSL_FUNCS** out);
int SecuSSL_Done(void);
int SecuSSL_SessionInit(SSSL_SESSION* s);
int SecuSSL_SessionDone(SSSL_SESSION* s);
int SecuSSL_SessionStart(SSSL_SESSION* s);
int SecuSSL_SessionStartNB(SSSL_SESSION* s);
int SecuSSL_Read(SSSL_SESSION* s, void* buf, int len, int timeout, int* got);
int SecuSSL_Write(SSSL_SESSION* s, const void* buf, int len, int timeout, int* written);
int SecuSSL_ReadNB(SSSL_SESSION* s, void* buf, int len, int* got);
int SecuSSL_WriteNB(SSSL_SESSION* s, const void* buf, int len, int* written);
int SecuSSL_ReadPending(SecuSSL_Conn* conn, int* count);
int SecuSSL_GetPeerInfo(SSSL_SESSION* s, SecuSSL_Cert* cert, char** subject, char** issuer, char** csName,
                        uint16_t* csId, int* protoVersion, int silent);
int SecuSSL_GetPeerInfo2(SSSL_SESSION* s, int max, SecuSSL_Cert* chain, int* count, unsigned char* lastIsRoot,
                         unsigned char* cipherId, int* cipherIdLen, int* keyBits, int silent);
int SecuSSL_ServerCacheCleanup(SSSL_CTX_ENTRY* ctx, long flushArg, int* before, int* after);
int SecuSSL_SetSessionCred(SSSL_SESSION* s, const char* pse, int* authType);
int SecuSSL_CreateCredHdl(const char* pse, int role, const char* cipherSuites, int cacheSize, int cacheLifetime,
                          CRED_HDL* out);
int SecuSSL_SetSessionCredHdl(SSSL_SESSION* s, CRED_HDL cred);
int SecuSSL_ReloadCred(const char* pse, int mode, int* count);
int SecuSSL_ReloadCredHdl(CRED_HDL cred, int mode, const char* cipherSuites, int cacheSize, int cacheLifetime,
                          char* reloaded);
int SecuSSL_ModifyCacheByCredHdl(CRED_HDL cred, int flush, int cacheSize, int cacheLifetime);
int SecuSSL_MatchTargetName(SSSL_SESSION* s, const char* subject, const char* target);
int SecuSSL_SetSessionParam(SSSL_SESSION* s, int param, int iarg, const char* parg);
int SecuSSL_GetSessionParam(SSSL_SESSION* s, int param, int* len, char* buf);
int SecuSSL_SetCredParam(CRED_HDL cred, int param, int len, const char* text);
int SecuSSL_GetCredParam(CRED_HDL cred, int param, int* len, char* buf);
int SecuSSL_GetDefaultCredName(int role, const char** active, const char** configured, const char** fallback,
                               const char** pseDir);
/* Frees a cached library session (handed to the client session cache). */
void secussl_FreeSSL(void* ssl);

/* ---- internals shared by the adapter's modules and its tests ---- */

int secussl_CheckRecordHeader(SSSL_SESSION* s, const unsigned char* hdr, int* recLen, unsigned char* type);
int secussl_check_TLSextSNI(SSSL_SESSION* s, int type, const unsigned char* rec, int recLen);
char* secussl_ParsePvFlags(const char* text, unsigned int* flags);
int secussl_DescribePvFlags(ZcrSslCtx* ctx, const char* caller, const char* prefix, int role, char* buf,
                            size_t size);
void secussl_ErrTrace(const char* caller, const char* call, SecuSSL_Conn* conn, ZcrSsl* ssl, int result);
void secussl_ErrTrace_detail(SSSL_SESSION* s, const char* call);
void secussl_FreeCert(SecuSSL_Cert* cert);

#ifdef __cplusplus
}
#endif

#endif
