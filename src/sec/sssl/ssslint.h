/* Internals of the SSL layer shared by its modules: result codes, the
 * session record behind an SSSL_HDL, target names and host lists, and the
 * crypto library calls the layer makes for certificate names. */
#ifndef SSSLINT_H
#define SSSLINT_H

#include <stddef.h>
#include <stdint.h>

#include "dptrc.h"
#include "ssfapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (0 = ZOR_O_K). */
#define ZOR_O_K 0
#define SSSLERR_LIB_NOT_FOUND (-1)
#define SSSLERR_INCOMPATIBLE_LIB (-2)
#define SSSLERR_LIBINIT_FAILED (-3)
#define SSSLERR_OUT_OF_MEMORY (-4)
#define SSSLERR_FUNC_ARGS (-5)
#define SSSLERR_INIT_FIRST (-6)
#define SSSLERR_NOT_YET_IMPLEMENTED (-7)
#define SSSLERR_INTERNAL_BUG (-8)
#define SSSLERR_UNKNOWN_BEHAVIOUR (-9)
#define SSSLERR_CONN_CLOSED (-10)
#define SSSLERR_SERVER_ONLY (-11)
#define SSSLERR_CLIENT_ONLY (-12)
#define SSSLERR_NO_CONTEXT_YET (-13)
#define SSSLERR_BAD_SSSL_HDL (-14)
#define SSSLERR_BAD_AUTH_TYPE (-15)
#define SSSLERR_BAD_ROLE (-16)
#define SSSLERR_SESSION_NOT_STARTED (-17)
#define SSSLERR_SESSION_ALREADY_STARTED (-18)
#define SSSLERR_PEER_INFO_FAILED (-19)
#define SSSLERR_NO_CLIENT_CERT (-20)
#define SSSLERR_NO_SERVER_CERT (-21)
#define SSSLERR_ZORPARAM_MISSING (-22)
#define SSSLERR_NEED_NI_HDL (-23)
#define SSSLERR_BAD_NI_HDL (-24)
#define SSSLERR_NO_SSL3_REQUEST (-25)
#define SSSLERR_HTTP_REQUEST (-26)
#define SSSLERR_HTTPS_PROXY_REQUEST (-27)
#define SSSLERR_MISSING_TARGET_HOSTNAME (-28)
#define SSSLERR_THREAD_MALFUNCT (-29)
#define SSSLERR_SERVER_CERT_MISMATCH (-30)
#define SSSLERR_ROLE_NOT_AVAIL (-31)
#define SSSLERR_NEED_SI_SOCK (-32)
#define SSSLERR_BAD_SI_SOCK (-33)
#define SSSLERR_SISEND (-36)
#define SSSLERR_SIRECV (-37)
#define SSSLERR_SIPEEK (-38)
#define SSSLERR_PLATFORM_UNSUPPORTED (-39)
#define SSSLERR_PSE_ERROR (-40)
#define SSSLERR_FILENAME_TRUNCATED (-41)
#define SSSLERR_CRED_NOT_FOUND (-42)
#define SSSLERR_NOT_SUPPORTED_BY_LIB (-43)
#define SSSLERR_NOT_IMPLEMENTED_SERVER (-44)
#define SSSLERR_NOT_IMPLEMENTED_CLIENT (-45)
#define SSSLERR_BAD_CRED_HDL (-46)
#define SSSLERR_BAD_TARGET_NAME (-47)
#define SSSLERR_BAD_MATCH_TYPE (-48)
#define SSSLERR_BAD_MATCH_VALUE (-49)
#define SSSLERR_CERT_PRIVKEY_MISMATCH (-52)
#define SSSLERR_SSLCTX_NEW (-54)
#define SSSLERR_SSL_NEW (-55)
#define SSSLERR_SSL_ACCEPT (-56)
#define SSSLERR_SSL_CONNECT (-57)
#define SSSLERR_SSL_READ (-58)
#define SSSLERR_SSL_WRITE (-59)
#define SSSLERR_SSL_SHUTDOWN (-60)
#define SSSLERR_SSL_SET_TYPE (-61)
#define SSSLERR_SSL_SET_FD (-62)
#define SSSLERR_BIO_MEM_NEW (-63)
#define SSSLERR_SSL_SET_BIO (-64)
#define SSSLERR_BIO_ERROR (-65)
#define SSSLERR_SSL_CTRL (-66)
#define SSSLERR_SSL_SET_VERIFY_MODE (-67)
#define SSSLERR_SET_ALPN_PROTOCOLS (-68)
#define SSSLERR_LIB_WITHOUT_NONBLOCK (-70)
#define SSSLERR_EWOULDBLOCK (-71)
#define SSSLERR_BLOCKMODE_MISMATCH (-72)
#define SSSLERR_TLS_RECORD_TOO_LARGE (-73)
#define SSSLERR_BAD_SSL2_CLIENTHELLO (-74)
#define SSSLERR_NO_SSL_RESPONSE (-75)
#define SSSLERR_SRVNAME_NOTSERVICED (-76)
#define SSSLERR_UNSENT_DATA (-77)
#define SSSLERR_UNSENT_CLNOTIFY (-78)
#define SSSLERR_BAD_X500DN_IN_CERT (-80)
#define SSSLERR_CRED_EXPIRED (-81)
#define SSSLERR_CRED_MISSING_PIN (-82)
#define SSSLERR_CRED_NOT_EXISTING (-83)
#define SSSLERR_BAD_CRED_BUNDLE (-84)
#define SSSLERR_CRED_BUNDLE_LIMIT (-85)
#define SSSLERR_MISSING_SESSION_CRED (-86)
#define SSSLERR_UNKNOWN_SESSION_PARAM (-90)
#define SSSLERR_INVALID_SESSION_PARAM (-91)
#define SSSLERR_BUFFER_TOO_SMALL (-92)
#define SSSLERR_NO_IPADDR_NAME (-93)
#define SSSLERR_NAME_TOO_LONG (-94)
#define SSSLERR_BAD_SRVNAME (-95)
#define SSSLERR_UNKNOWN_CRED_PARAM (-96)
#define SSSLERR_BAD_CRED_PARAM (-97)
#define SSSLERR_BAD_ALPN_LIST (-98)
#define SSSLERR_NO_COMMON_CIPHERSUITE (-100)
#define SSSLERR_PEER_CERT_EXPIRED (-101)
#define SSSLERR_PEER_CERT_UNTRUSTED (-102)
#define SSSLERR_HANDSHAKE_FAILURE (-103)
#define SSSLERR_ALPN_NO_COMMON_PROTOCOL (-104)
#define SSSLERR_ALPN_SERVER_ABORTED (-105)
#define SSSLERR_MISSING_CLIENT_CERT (-106)
#define SSSLERR_INAPPROPRIATE_FALLBACK (-107)
#define SSSLERR_UNSUPP_PROTOCOL_VERSION (-108)

typedef struct SSSL_ERROR_ROW {
    int code;
    const char* name;
    const char* text;
} SSSL_ERROR_ROW;
extern const SSSL_ERROR_ROW sssl_error_table[];

#define SSSL_SESSION_MAGIC 0x12763455

typedef struct SSSL_ALPN_LIST {
    char* buffer; /* names, each ended by a zero byte */
    int length;   /* total bytes including the zero bytes */
    int count;
} SSSL_ALPN_LIST;

/* The session record behind an SSSL_HDL (fields in order). */
typedef struct SSSL_SESSION {
    int magic;
    int lastResult;
    unsigned reserved;
    unsigned errTextLen;
    char* errText;
    unsigned errTextRoom;
    int role;
    int authType;
    int state;
    int noHostCheck;
    char moreData;
    char blockType;
    char clientCertReceived;
    char resumed;
    void* credBundle;
    void* sessionCred;
    void* adapter;
    char* targetHost;
    char* localSocketPath;
    size_t targetHostLen;
    uint16_t clientPort;
    uint16_t serverPort;
    unsigned char clientAddr[16];
    unsigned char serverAddr[16];
    SSSL_ALPN_LIST alpn;
    char* alpnResult;
    void* sockPtr;
    unsigned char siSocket[16];
    int niHandle;
    /* state of the non-blocking calls */
    int ioState;      /* what the caller waits for: 1 read, 2 write, 0x100 handshake */
    int callFlags;    /* caller's flags of the current non-blocking call */
    int timeout;      /* time-out of the current call in ms, -1 none */
    int pendingBytes; /* decrypted bytes the crypto library still holds */
} SSSL_SESSION;

/* Trace handle of the SSL layer. */
extern CTrcHandle sssltf;

/* ---- target names and host lists ---- */

#define SSSL_MAX_LABELS 10

typedef struct SSSL_TARGET_NAME {
    const char* name;
    char* copy;
    unsigned length;
    unsigned labelCount;
    unsigned labelStart[SSSL_MAX_LABELS];
    unsigned labelLen[SSSL_MAX_LABELS];
} SSSL_TARGET_NAME;

typedef struct SSSL_HOSTLIST {
    char* text;
    size_t textUsed;
    size_t textCap;
    char** entry;
    size_t* entryLen;
    int* wildcard;
    size_t count;
    size_t capacity;
} SSSL_HOSTLIST;

/* The crypto library's certificate-name calls the matching needs, filled
 * by name from the loaded library. */
typedef struct SSSL_CERT_FUNCS {
    zorsecu_create_CertEntryList_t createEntries;
    zorsecu_free_CertEntryList_t freeEntries;
    zorsecu_sprint_CertEntryList_t sprintEntries;
    aux_get_subject_of_Certificate_t subjectOf;
    aux_sprint_DName_t sprintDName;
    aux_free_String_t freeString;
} SSSL_CERT_FUNCS;

int ZorISSLParseTargetName(SSSL_TARGET_NAME* target);
void ZorISSLFreeTargetName(SSSL_TARGET_NAME* target);
int MatchTargetName(const SSSL_TARGET_NAME* target, const char* label, const char* pattern);
int secussl_MatchServerCert(SSSL_SESSION* session, const SSSL_CERT_FUNCS* lib, ZcrCert* cert, const char* target);
int ZorISSLOldMatchTargetName(const char* subject, const char* target);
int ZorISSLHostListAdd(const char* text, SSSL_HOSTLIST** owner);
int ZorISSLHostListMatch(const char* host, size_t len, const SSSL_HOSTLIST* list);
void ZorISSLFreeHostList(SSSL_HOSTLIST** owner);
int ZorISSLStrCaseCmp(const char* a, const char* b);
int ZorISSLStrNCaseCmp(const char* a, const char* b, size_t n);
int ZorISSLMemCaseCmp(const void* a, const void* b, size_t n);
int secussl_AppendLine(char* buf, int newline, size_t size, const char* text, size_t len, size_t* pos);
int secussl_AppendQuoted(char* buf, int flags, size_t size, const char* text, size_t len, size_t max, size_t* pos);

#define SSSL_AQ_NEWLINE 1
#define SSSL_AQ_QUOTES 2
#define SSSL_AQ_ANGLES 4

/* ---- session record helpers, names, exit trace ---- */

extern unsigned char sssl_is_initialized;

/* Live session records: a handle is valid only when it is registered (and
 * then its magic is read); it is never judged by reading through it. */
int ZorISSLSessionRegister(SSSL_SESSION* s);
void ZorISSLSessionUnregister(SSSL_SESSION* s);
int ZorISSLSessionValid(const SSSL_SESSION* s);
extern const unsigned char sssl_ipv4_prefix[12];
extern const unsigned char sssl_ipv4_compat[12];

const char* ZorISSLRoleName(int role);
const char* ZorISSLRoleShortName(int role);
const char* ZorISSLAuthTypeName(int type);
const char* ZorISSLReloadModeName(int mode);
const char* ZorISSLSessionParamName(int param);
const char* ZorISSLCredParamName(int param);
const char* ZorISSLIoStateName(int state);
const char* ZorISSLRecordTypeName(int type);
const char* ZorISSLProtocolVersionName(int version);
const char* ZorISSLErrorName(int code);
const char* ZorISSLErrorNameText(int code, const char** text);
int mallocR(const char* caller, const char* text, const void* bytes, size_t len, char** out, size_t* outLen);
int mallocU(const char* caller, const void* bytes, const char* text, size_t len, char** out, size_t* outLen);
char* ZorISSLStrDup(const char* text, size_t len);
size_t ZorISSLCopyText(char* dst, const char* text, size_t len);
int ZorISSLComposeDsSpec(const char* dir, const char* name, char* buf, size_t size);
/* Text of bytes a peer sent, safe for a trace line: printable ASCII as it
 * is, every other byte (and the backslash and double quote) as \xNN; cut at
 * a whole character to fit the buffer, always terminated. */
char* ZorISSLEscapeText(const void* bytes, size_t len, char* buf, size_t size);
char* ZorISSLFormatAddr(const unsigned char* addr, char* buf, size_t size);
char* ZorISSLDescribeConn(const SSSL_SESSION* s, char* buf, size_t size);
void ZorISSLTraceConn(int level, const SSSL_SESSION* s);

/* Argument descriptor bits of the exit trace (one 6-bit group per argument). */
#define SSSL_ARG_TEXT 1
#define SSSL_ARG_IN 2
#define SSSL_ARG_OUT 4
#define SSSL_ARG_PTR 8
#define SSSL_ARG_UNSIGNED 16
#define SSSL_ARG_SIGNED 32
void ZorSSLISessionStartFin(SSSL_SESSION* s, const char* func, int code, unsigned desc, const char* inlineName, ...);
void ZorISSLHexDump(int level, const char* label, const void* bytes, size_t len);
void ZorISSLDumpCert(int level, const char* label, const void* bytes, size_t len);
int ZorISSLBase64Encode(const void* bytes, size_t len, int lines, char* out, size_t* outLen);

/* ---- settings, file names, ALPN lists ---- */

extern unsigned char sssl_use_profile;
#define SSSL_MAX_PARAM_LEN 1023
#define SSSL_MAX_PATH_LEN 4091
#define SSSL_MAX_ALPN_NAME 255

int ZorISSLGetParam(const char* group, const char* name, int required, int quiet, const char** value, char** copy,
                    char** copy2, long* number, int* boolean, int* explicitSet);
int ZorISSLComposeFilename(const char* given, const char* param, const char* defaultName, const char* dir,
                           char** copy, char** copy2);
int ZorISSLParseAlpnList(const char* text, SSSL_ALPN_LIST* list);
void ZorISSLFreeAlpnList(SSSL_ALPN_LIST* list);
int ZorISSLHexDigit(int c);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <stdarg.h>
/* Lines of the SSL layer's trace file. ssslTrcV writes at the given level
 * (with gate set, only when the trace level reaches it) behind the prefix;
 * ssslTrc is its gated form. */
void ssslTrcV(int level, bool gate, const char* prefix, const char* fmt, va_list ap);
void ssslTrc(int level, const char* fmt, ...) DPTRC_PRINTF(2, 3);
/* Error lines of the trace layer ("*** ERROR => " text, then the location
 * stamp of the call); ssslTrcErr writes one when error is set and a plain
 * line otherwise. */
void ssslErrAtV(const char* file, unsigned line, int level, const char* fmt, va_list ap);
void ssslErrAt(const char* file, unsigned line, int level, const char* fmt, ...) DPTRC_PRINTF(4, 5);
#define ssslErr(level, ...) ssslErrAt(__FILE__, __LINE__, level, __VA_ARGS__)
void ssslTrcErrAt(const char* file, unsigned line, int level, bool error, const char* fmt, ...) DPTRC_PRINTF(5, 6);
#define ssslTrcErr(level, error, ...) ssslTrcErrAt(__FILE__, __LINE__, level, error, __VA_ARGS__)
#endif

#endif
