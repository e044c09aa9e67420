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

/* Result codes used here. */
#define SSSLERR_OK 0
#define SSSLERR_OUT_OF_MEMORY (-4)
#define SSSLERR_SERVER_CERT_MISMATCH (-30)
#define SSSLERR_BAD_TARGET_NAME (-47)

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

#ifdef __cplusplus
}
#endif

#endif
