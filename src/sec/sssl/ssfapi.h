/* Binary interface of the crypto library's signature functions: the types
 * and the call shapes shared by the library (libzorcrypto.so) and the SSF
 * support layer that looks the functions up by name.
 *
 * Conventions:
 * - Results are SSF codes (0 = success, see ssfsup.h for the table).
 * - Texts and byte strings are passed with explicit lengths; nothing needs a
 *   terminator, although everything the library returns carries one.
 * - Everything the library returns is released through its own free
 *   functions: octet strings with SsfDELSsfOctetstring, signer records and
 *   lists with SsfDELSigRcpSsfInfo / SsfDELSigRcpSsfInfoList, certificates
 *   with SsfFreeCertificate, CRL arrays with SsfFreeCrlArray, CRL
 *   distribution-point arrays with SsfFreeCrlDpArray.
 * - A PSE (personal security environment) is a PKCS#12 file. Its private key
 *   and certificate, when present, are the owner's identity; its other
 *   certificates are the trust anchors of verifications made with it as the
 *   profile; in a PSE without a key every certificate is a trust anchor. A
 *   PSE name containing '/' is a path; any other name is a file in SECUDIR,
 *   tried as given, then with ".pse" appended. Without a SECUDIR (unset or
 *   empty) such a name is refused: it is never looked up in the working
 *   folder (SsfPseFiles below is that rule for the library and its callers).
 */
#ifndef SSFAPI_H
#define SSFAPI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char SsfOctet;

/* Signer/recipient record. In a request the id names the signer, the
 * profile is its PSE and the password unlocks it. In a result the id is the
 * certificate's subject, the reserved field the signing time (UTC,
 * "YYYYMMDDhhmmssZ") and the profile field the DER certificate. */
typedef struct SsfSigRcpSsfInfo {
    SsfOctet* sigRcpId;
    unsigned int sigRcpIdLen;
    SsfOctet* reserved;
    unsigned int reservedLen;
    SsfOctet* profile;
    unsigned int profileLen;
    int result;
    SsfOctet* password;
    unsigned int passwordLen;
} SsfSigRcpSsfInfo;

typedef struct SsfSigRcpSsfInfoList {
    struct SsfSigRcpSsfInfoList* next;
    SsfSigRcpSsfInfo* info;
} SsfSigRcpSsfInfoList;

typedef void* SsfCertificate;     /* a decoded certificate */
typedef void* SsfCertificateList; /* a list of decoded certificates */
typedef void* SsfCrl;             /* a decoded CRL */
typedef SsfCrl* SsfCrlArray;      /* an array of decoded CRLs */
typedef char** SsfCrlDpArray;     /* CRL distribution addresses (URIs) */

/* Version record of the library's kernel. */
typedef struct ZorcrVersion {
    unsigned int length;          /* bytes of the record */
    int major;
    int minor;
    int subversion;
    int patchlevel;
    const char* name;             /* product name */
    const char* versionText;      /* full version text */
    char reserved[32];
    int nonBlocking;              /* 1: TLS over memory windows (non-blocking use) */
    int reserved2[3];
} ZorcrVersion;

/* Property names. */
#define ZORCR_PROP_FIPS_ACTIVE "FIPS_140_2_CRYPTO_KERNEL_ACTIVE"
#define ZORCR_PROP_FIPS_VERSION "FIPS_140_2_CRYPTO_KERNEL_VERSION"
/* 1 when the crypto library counts the allocations OpenSSL does not get
 * (its allocation functions are OpenSSL's); 0 when OpenSSL had allocated
 * before the library was loaded. */
#define ZORCR_PROP_ALLOC_COUNTED "ZORCR_ALLOC_COUNTED"
#define SSF_PROP_FIPS "FIPS_140_2"
/* Result of zorcr_set_property_int when FIPS 140-2 mode cannot be activated. */
#define ZORCR_E_FIPS_UNAVAILABLE ((int)0xA0100022u)

/* Signature formats. */
#define SSF_FORMAT_PKCS7 "PKCS7"
#define SSF_FORMAT_PKCS7_TSTAMP "PKCS7-TSTAMP"

/* Revocation reasons returned by SsfCheckCertWithCrlArray. */
#define SSF_CRL_NOT_LISTED 65535       /* not on the list */
#define SSF_CRL_REMOVE_FROM_CRL 8      /* removed from the list */

/* ---- kernel ---- */
typedef int (*zorcr_get_version_t)(const ZorcrVersion** record);
typedef int (*zorcr_init_t)(void);
typedef int (*zorcr_done_t)(void);
typedef int (*zorcr_set_property_int_t)(const char* name, int value);
typedef int (*zorcr_get_property_int_t)(const char* name, int* value);
typedef int (*zorcr_get_property_string_t)(const char* name, char* buffer, size_t size);

/* ---- texts, records and lists ---- */
typedef int (*SsfVersion_t)(SsfOctet** text, unsigned int* textLen);
typedef int (*SsfQueryProperties_t)(const char* name, unsigned int nameLen, SsfOctet** value,
                                    unsigned int* valueLen);
typedef int (*SsfDELSsfOctetstring_t)(SsfOctet** octets);
typedef int (*SsfNEWSigRcpSsfInfo_t)(const char* id, unsigned int idLen, const SsfOctet* reserved,
                                     unsigned int reservedLen, const char* profile, unsigned int profileLen,
                                     const char* password, unsigned int passwordLen, int result,
                                     SsfSigRcpSsfInfo** info);
typedef int (*SsfINSSigRcpSsfInfo_t)(SsfSigRcpSsfInfo* info, SsfSigRcpSsfInfoList** list);
typedef int (*SsfDELSigRcpSsfInfo_t)(SsfSigRcpSsfInfo** info);
typedef int (*SsfDELSigRcpSsfInfoList_t)(SsfSigRcpSsfInfoList** list);
typedef int (*SsfSecTKLastErrorInfo_t)(int code, int* detailCode, SsfOctet** text1, unsigned int* text1Len,
                                       SsfOctet** text2, unsigned int* text2Len);

/* ---- signatures ---- */
typedef int (*SsfEncode_t)(const char* format, unsigned int formatLen, const SsfOctet* content,
                           unsigned int contentLen, SsfOctet** encoded, unsigned int* encodedLen);
typedef int (*SsfDecode_t)(const char* format, unsigned int formatLen, const SsfOctet* encoded,
                           unsigned int encodedLen, SsfOctet** content, unsigned int* contentLen);
/* detached: 1 = the content is not carried in the signature;
 * withCerts: 1 = the signer's certificate and chain are included. */
typedef int (*SsfSign_t)(const char* format, unsigned int formatLen, const char* hashAlg, unsigned int hashAlgLen,
                         unsigned char detached, unsigned char withCerts, const SsfOctet* data,
                         unsigned int dataLen, SsfSigRcpSsfInfoList* signers, SsfOctet** signature,
                         unsigned int* signatureLen);
/* detached: 1 = the content is given separately (content, contentLen).
 * The signer list holds every signer of the signature in the signature's
 * order, each followed by its time-stamp authority when it carries a time
 * stamp (or the format asks for one); each entry has its own result. The
 * call answers 0 only when every entry is 0, else 5 (SSF_API_SIGNER_ERRORS);
 * outContent is the signed content. */
typedef int (*SsfVerify_t)(const char* format, unsigned int formatLen, unsigned char detached,
                           const SsfOctet* signature, unsigned int signatureLen, const SsfOctet* content,
                           unsigned int contentLen, const char* profile, unsigned int profileLen,
                           const char* password, unsigned int passwordLen, SsfSigRcpSsfInfoList** signers,
                           SsfOctet** outContent, unsigned int* outContentLen);
/* Signs again: the signers of the list are added to an existing signature
 * over the same data. */
typedef int (*SsfAddSign_t)(const char* format, unsigned int formatLen, const char* hashAlg, unsigned int hashAlgLen,
                            unsigned char detached, unsigned char withCerts, const SsfOctet* data,
                            unsigned int dataLen, SsfSigRcpSsfInfoList* signers, const SsfOctet* signature,
                            unsigned int signatureLen, SsfOctet** newSignature, unsigned int* newSignatureLen);
/* Encrypts for the owners of the recipients' PSEs (their certificates). */
typedef int (*SsfEnvelope_t)(const char* format, unsigned int formatLen, const SsfOctet* data, unsigned int dataLen,
                             SsfSigRcpSsfInfoList* recipients, SsfOctet** enveloped, unsigned int* envelopedLen);
/* Decrypts with the key of the recipient's PSE; its result is set. */
typedef int (*SsfDevelope_t)(const char* format, unsigned int formatLen, const SsfOctet* enveloped,
                             unsigned int envelopedLen, SsfSigRcpSsfInfo* recipient, SsfOctet** data,
                             unsigned int* dataLen);
typedef int (*SsfDigest_t)(const char* hashAlg, unsigned int hashAlgLen, const SsfOctet* data,
                           unsigned int dataLen, SsfOctet** digest, unsigned int* digestLen);

/* The extended forms take the same arguments. */
typedef SsfSign_t SsfSignEx_t;
typedef SsfVerify_t SsfVerifyEx_t;
typedef SsfEnvelope_t SsfEnvelopeEx_t;
typedef SsfDevelope_t SsfDevelopeEx_t;

/* ---- profiles ---- */
typedef void* SsfProfile;         /* an opened PSE */
typedef int (*SsfOpenProfile_t)(const char* profile, unsigned int profileLen, const char* password,
                                 unsigned int passwordLen, SsfProfile* handle);
typedef int (*SsfCloseProfile_t)(SsfProfile* handle);
/* Creates a PSE with a new key and a self-signed certificate for subject
 * ("/C=../O=../CN=.."). */
typedef int (*SsfCreateProfile_t)(const char* profile, unsigned int profileLen, const char* password,
                                  unsigned int passwordLen, const char* subject, unsigned int subjectLen);

/* Removes a PSE file (its password must open it). */
typedef int (*SsfRemoveProfile_t)(const char* profile, unsigned int profileLen, const char* password,
                                  unsigned int passwordLen);
/* The owner's certificate of a PSE. */
typedef int (*SsfGetOwnCertificate_t)(const char* profile, unsigned int profileLen, const char* password,
                                      unsigned int passwordLen, SsfCertificate* cert);
/* A certificate of the PSE by its subject (text as SsfParseCertificate
 * gives it for "SUBJECT"). */
typedef int (*SsfGetCertificate_t)(const char* profile, unsigned int profileLen, const char* password,
                                   unsigned int passwordLen, const char* subject, unsigned int subjectLen,
                                   SsfCertificate* cert);
/* Adds a certificate to the PSE's other certificates (the PSE is rewritten). */
typedef int (*SsfPutCertificate_t)(const char* profile, unsigned int profileLen, const char* password,
                                   unsigned int passwordLen, SsfCertificate cert);
/* Removes the other certificate of that subject from the PSE. */
typedef int (*SsfRemoveCertificate_t)(const char* profile, unsigned int profileLen, const char* password,
                                      unsigned int passwordLen, const char* subject, unsigned int subjectLen);
/* Every certificate of the PSE, the owner's first; entries are read by
 * index (3 past the end) and stay owned by the list. */
typedef int (*SsfGetCertificateList_t)(const char* profile, unsigned int profileLen, const char* password,
                                       unsigned int passwordLen, SsfCertificateList* list);
typedef int (*SsfEnumCertificateList_t)(SsfCertificateList list, unsigned int index, SsfCertificate* cert);
typedef int (*SsfFreeCertificateList_t)(SsfCertificateList* list);
/* A PKCS#10 request (DER) for the PSE's key and owner name. */
typedef int (*SsfGetCertificateRequest_t)(const char* profile, unsigned int profileLen, const char* password,
                                          unsigned int passwordLen, SsfOctet** request, unsigned int* requestLen);
/* Installs the issued certificate (DER, PEM or a PKCS#7 bag, with or
 * without its chain) as the owner's certificate; it must belong to the
 * PSE's key. The chain certificates join the other certificates. */
typedef int (*SsfPutCertificateResponse_t)(const char* profile, unsigned int profileLen, const char* password,
                                           unsigned int passwordLen, const SsfOctet* response,
                                           unsigned int responseLen);
/* Text dump of a DER object (one line per element). */
typedef int (*zorsecu_parseobject_t)(const SsfOctet* der, unsigned int derLen, SsfOctet** text,
                                     unsigned int* textLen);

/* Reads a security object from a file: DER as it is, PEM ("-----BEGIN")
 * decoded to DER (the first block). */
typedef int (*zor_secin_t)(const char* path, unsigned int pathLen, SsfOctet** der, unsigned int* derLen);

/* Memory PSEs: a PKCS#12 image held by the library under a name beginning
 * "#_MemPSE_#", usable wherever a PSE name is taken. */
#define ZOR_MEMPSE_PREFIX "#_MemPSE_#"
typedef struct ZorMemoryPse {
    char name[128];
} ZorMemoryPse;
typedef int (*zor_create_memory_PSE_t)(ZorMemoryPse** pse);
typedef int (*zor_delete_memory_PSE_t)(ZorMemoryPse** pse);
typedef int (*zor_load_memory_PSE_t)(ZorMemoryPse* pse, const SsfOctet* data, unsigned int dataLen);
typedef int (*zor_save_memory_PSE_t)(ZorMemoryPse* pse, SsfOctet** data, unsigned int* dataLen);

/* ---- certificates ---- */
typedef int (*SsfCertfromASN1_t)(const SsfOctet* der, unsigned int derLen, SsfCertificate* cert);
typedef int (*SsfCerttoASN1_t)(SsfCertificate cert, SsfOctet** der, unsigned int* derLen);
/* Fields: "SUBJECT", "ISSUER", "SERIALNUMBER", "NOTBEFORE", "NOTAFTER". */
typedef int (*SsfParseCertificate_t)(SsfCertificate cert, const char* field, unsigned int fieldLen,
                                     SsfOctet** text, unsigned int* textLen);
typedef int (*SsfFreeCertificate_t)(SsfCertificate* cert);

/* ---- CRLs ---- */
/* Accepts a DER CRL, PEM CRLs, or a PKCS#7 bag of CRLs (DER or PEM). */
typedef int (*SsfDecodeCrlArray_t)(const SsfOctet* data, unsigned int dataLen, SsfCrlArray* crls,
                                   unsigned int* count);
typedef int (*SsfFreeCrlArray_t)(SsfCrlArray* crls, unsigned int count);
/* Checks the signature of a CRL against the certificates of the profile. */
typedef int (*SsfVerifyCRL_t)(SsfCrl crl, const char* profile, unsigned int profileLen, const char* password,
                              unsigned int passwordLen);
/* checkTime: "YYYYMMDDhhmmssZ" or null for now. reason: SSF_CRL_NOT_LISTED,
 * or the revocation reason (0 unspecified, 1 key compromise, ...). */
typedef int (*SsfCheckCertWithCrlArray_t)(unsigned char flag, int mode, int reserved, SsfCertificate cert,
                                          SsfCrlArray crls, unsigned int count, const char* profile,
                                          unsigned int profileLen, const char* password, unsigned int passwordLen,
                                          const char* checkTime, unsigned int checkTimeLen, int* reason,
                                          int* detail);
/* Issuer, update times and revoked entries of a CRL. */
typedef struct SsfCrlEntry {
    struct SsfCrlEntry* next;
    char* serial;                 /* hexadecimal */
    char* revocationTime;         /* "YYYYMMDDhhmmssZ" */
    int reason;                   /* 0 unspecified, 1 key compromise, ... */
} SsfCrlEntry;
typedef struct SsfCrlInfo {
    char* issuer;
    char* lastUpdate;
    char* nextUpdate;             /* empty when the CRL names none */
    SsfCrlEntry* entries;
} SsfCrlInfo;
typedef int (*SsfParseCRL_t)(SsfCrl crl, SsfCrlInfo** info);
typedef int (*SsfFreeCrlList_t)(SsfCrlInfo** info);
typedef int (*SsfGetCrlDpArrayFromCert_t)(SsfCertificate cert, SsfCrlDpArray* dps, unsigned int* count);
typedef int (*SsfFreeCrlDpArray_t)(SsfCrlDpArray* dps, unsigned int count);

/* ---- RFC 3161 time stamps ---- */
/* The query covers the signature value of the (single) signer. */
typedef int (*SsfGetTimeStampReq_t)(const char* format, unsigned int formatLen, const char* hashAlg,
                                    unsigned int hashAlgLen, unsigned char certReq, const SsfOctet* signature,
                                    unsigned int signatureLen, SsfOctet** query, unsigned int* queryLen);
/* checkReply: 1 = the reply is checked against the query (status, imprint,
 * nonce, TSA certificate); reserved must be 0. */
typedef int (*SsfAddTimeStampResp_t)(const char* format, unsigned int formatLen, const SsfOctet* signature,
                                     unsigned int signatureLen, int checkReply, int reserved,
                                     const SsfOctet* query, unsigned int queryLen, const SsfOctet* reply,
                                     unsigned int replyLen, const char* pse, unsigned int pseLen,
                                     const char* password, unsigned int passwordLen, SsfSigRcpSsfInfo** tsaInfo,
                                     SsfOctet** stamped, unsigned int* stampedLen);


/* ------------------------------------------------------------------------
 * TLS half of the crypto library.
 *
 * Conventions:
 * - The calls answer 1 for success and 0 for failure unless stated; after a
 *   failure SSL_API_get_last_error (or th_last_error) gives the library's
 *   error number (ZCR_SSLE_...), th_get_last_error_text its text, and
 *   aux_sprint_error the stack of underlying errors. aux_free_error clears
 *   the record. The record is per thread.
 * - SSL_read, SSL_write, SSL_accept, SSL_connect and SSL_do_handshake answer
 *   like a socket: a positive count or 1, 0 when the peer closed, -1 on
 *   failure or when the I/O would block; SSL_check_last_io then tells which
 *   (ZCR_SSLIO_...).
 * - Handles are opaque. Certificates, certificate lists and distinguished
 *   names handed out by an SSL or SSL_CTX belong to it and stay valid until
 *   it is freed; texts and octet strings handed out are the caller's and go
 *   back through aux_free_String / aux_free_OctetString / aux_free.
 * - The names clash with OpenSSL's own; they are exported only under the
 *   library's symbol version, so a process that also uses OpenSSL keeps
 *   both apart. Look them up by name.
 * ---------------------------------------------------------------------- */
typedef struct ZcrSslCtx ZcrSslCtx;
typedef struct ZcrSsl ZcrSsl;
typedef struct ZcrSslSession ZcrSslSession;
typedef struct ZcrBio ZcrBio;
typedef struct ZcrCert ZcrCert;
typedef struct ZcrCerts ZcrCerts;
typedef struct ZcrDName ZcrDName;
typedef unsigned int ZcrCipherSuite; /* IANA number of a cipher suite */

typedef struct ZcrOctetString {
    unsigned int length;
    unsigned char* data;
} ZcrOctetString;

/* Window of a memory BIO (kind ZCR_BIO_MEMWINDOW), read and written by the
 * caller directly. Read BIO: the caller points data at length bytes it
 * received; the library consumes them from the front (data advances,
 * length shrinks) and answers "would block" when length is 0. Write BIO:
 * the library appends what it sends at data + length (data is the BIO's
 * own memory of capacity bytes); the caller sends them and sets length to
 * 0 (or moves the rest to the front). */
typedef struct ZcrMemWindow {
    unsigned char* data;
    int length;
    int capacity;
} ZcrMemWindow;

/* Cipher suite details. */
typedef struct ZcrCipherSuiteInfo {
    ZcrCipherSuite id;
    int minVersion;        /* lowest protocol version (0x0301 ...) */
    int symKeyBits;        /* symmetric key size */
    char kx[16];           /* key exchange, e.g. "ECDHE" */
    char auth[16];         /* authentication, e.g. "ECDSA" */
    char cipher[32];       /* e.g. "AESGCM(256)" */
    char mac[16];          /* e.g. "AEAD" */
} ZcrCipherSuiteInfo;

/* One entry of a certificate entry list. */
typedef struct ZcrCertEntry {
    unsigned char type[16]; /* DER bytes of the object identifier (plus the
                               name-form tag for alternative names) */
    unsigned int typeLen;
    char* value;            /* text value, terminated */
    unsigned int valueLen;
} ZcrCertEntry;
typedef struct ZcrCertEntryList {
    unsigned int count;
    ZcrCertEntry* entries;
} ZcrCertEntryList;

/* Handshake state (SSL_get_state). */
#define ZCR_SSLST_OK 768                /* handshake complete */
#define ZCR_SSLST_SR_CLNT_HELLO 4624    /* server waiting for a ClientHello */
#define ZCR_SSLST_BEFORE 0x1000         /* nothing happened yet */
/* Other running states: 0x1100 + step for a client, 0x1300 + step for a
 * server. */

/* Last I/O (SSL_check_last_io). */
#define ZCR_SSLIO_NONE 0
#define ZCR_SSLIO_CONNECTION_LOST 1
#define ZCR_SSLIO_RECEIVED_CLOSE_NOTIFY 2
#define ZCR_SSLIO_SHOULD_HANDSHAKE 3
#define ZCR_SSLIO_SHOULD_READ 4
#define ZCR_SSLIO_SHOULD_WRITE 5
#define ZCR_SSLIO_SSL 6
#define ZCR_SSLIO_UNKNOWN 7

/* Error numbers. */
#define ZCR_SSLE_NOT_TLS 0x20000301u            /* peer does not talk TLS */
#define ZCR_SSLE_NO_SHARED_CIPHER 0x20000305u   /* no cipher suite in common */
#define ZCR_SSLE_NO_CIPHERS 0x20000306u         /* no usable cipher suite */
#define ZCR_SSLE_UNSUPPORTED_VERSION 0x20000307u
#define ZCR_SSLE_MISSING_CLIENT_CERT 0x20000314u
#define ZCR_SSLE_INAPPROPRIATE_FALLBACK 0x20000315u
#define ZCR_SSLE_GENERAL 0x20000500u            /* any other TLS failure */
#define ZCR_SSLE_BAD_ARGUMENT 0x20000501u
#define ZCR_SSLE_NOT_AVAILABLE 0x20000502u      /* function not available */
#define ZCR_SSLE_HANDSHAKE_FAILURE 0x20000503u
#define ZCR_SSLE_NO_MEMORY 0x20000504u
#define ZCR_SSLE_NO_PSE 0x20000505u             /* no PSE set on the SSL_CTX */
#define ZCR_SSLE_PSE_UNUSABLE 0x20000506u       /* PSE without a usable key */
#define ZCR_SSLE_BAD_PV_FLAGS 0x20000507u       /* protocol-version flags refused */
#define ZCR_SSLE_NO_PEER_CERT 0x20000508u
#define ZCR_SSLE_SYSCALL 0x20000509u            /* socket failure */
#define ZCR_SSLE_BAD_CIPHER_TEXT 0x2000050Au
#define ZCR_SSLE_CLOSED_NO_NOTIFY 0x2000050Cu   /* closed without close_notify */
#define ZCR_SSLE_NO_CERT_REQUEST 0x2000050Fu
#define ZCR_SSLE_NOT_STARTED 0x20000510u        /* called before SSL_API_startup */
#define ZCR_SSLE_PEER_CERT_EXPIRED 0x2000051Cu
#define ZCR_SSLE_PEER_CERT_UNTRUSTED 0x2000051Du
#define ZCR_SSLE_ALPN_NO_COMMON 0x2000051Eu     /* server: no common protocol */
#define ZCR_SSLE_CERT_REJECTED 0x20001040u      /* peer refused our certificate */
#define ZCR_SSLE_ALPN_SERVER_ABORTED 0x20001116u /* client: server refused ALPN */
#define ZCR_SSLE_PSE_NOT_FOUND 4129u
#define ZCR_SSLE_FILE_NOT_FOUND 17665u

/* SSL_CTX_new: version values, types; SSL_new roles. */
#define ZCR_SSLV_CLIENT 768     /* TLS 1.0 and up, as a client */
#define ZCR_SSLV_SERVER 515     /* TLS 1.0 and up, as a server */
#define ZCR_SSLT_CLIENT 2
#define ZCR_SSLT_SERVER 3
#define ZCR_SSLROLE_CLIENT 1
#define ZCR_SSLROLE_SERVER 2
#define ZCR_SSLROLE_ANON_CLIENT 3

/* Option bits (SSL_CTX_set_options, SSL_new). */
#define ZCR_SSLOPT_REUSE_SESSIONS 0x0001     /* client keeps sessions for resumption */
#define ZCR_SSLOPT_SERVER_PREFERENCE 0x0002  /* server's cipher order wins */
#define ZCR_SSLOPT_SECURE_RENEGOTIATION 0x0008
#define ZCR_SSLOPT_NO_COMPRESSION 0x0010
#define ZCR_SSLOPT_NO_EMPTY_FRAGMENTS 0x0400
#define ZCR_SSLOPT_TLSEXT_PADDING 0x1000
#define ZCR_SSLOPT_CLIENT_DEFAULT 5145
#define ZCR_SSLOPT_SERVER_DEFAULT 10

/* Protocol-version flags. */
#define ZCR_PV_TLS13 1024
#define ZCR_PV_TLS12 512
#define ZCR_PV_TLS11 256
#define ZCR_PV_TLS10 128
#define ZCR_PV_SSL3 64
#define ZCR_PV_STRICT 32
#define ZCR_PV_CCEC 16
#define ZCR_PV_BEST 2
#define ZCR_PV_BC 1

/* Verify modes (SSL_set_verify_mode, SSL_CTX_set_default_verify_mode). */
#define ZCR_VERIFY_NONE 0      /* server: no certificate request; client: peer not checked */
#define ZCR_VERIFY_ASK 1       /* server: ask for a client certificate and check it */
#define ZCR_VERIFY_REQUIRE 2   /* a checked certificate is required of the peer */
#define ZCR_VERIFY_ANONYMOUS 8 /* client: never show the own certificate */
/* The values may be combined: 3 asks for and requires a checked certificate,
 * 11 does so as an anonymous client. */

/* Session cache modes (SSL_CTX_set_session_cache_mode). */
#define ZCR_SESS_CACHE_OFF 0
#define ZCR_SESS_CACHE_SERVER 2
#define ZCR_SESS_CACHE_NO_AUTO_CLEAR 128

/* SSL_set_shutdown_mode. */
#define ZCR_SHUTDOWN_NOTIFY 0   /* send close_notify */
#define ZCR_SHUTDOWN_QUIET 1    /* close without sending anything */

/* BIO kinds. */
#define ZCR_BIO_MEMWINDOW 1030

/* SSL_ctrl commands. */
#define ZCR_CTRL_SET_TLSEXT_SNI_HOSTNAME 256  /* parg: the name */
#define ZCR_CTRL_GET_TLSEXT_SNI_HOSTNAME 257  /* parg: const char** (NULL: none) */
#define ZCR_CTRL_GET_CHBIND_TLS_UNIQUE 258    /* parg: ZcrOctetString*, data owned by the SSL */
#define ZCR_CTRL_GET_CERTREQ_STATE 259        /* result: low byte certificate-request
                                                 state 0 none, 1 asked, 2 required;
                                                 next byte 1 when a certificate was sent */

/* Certificate entry list kinds. */
#define ZCR_CEL_SUBJECT 1
#define ZCR_CEL_ALTNAMES 2

/* Call shapes, by exported name. */
typedef int (*SSL_API_startup_t)(void);
typedef int (*SSL_API_cleanup_t)(void);
typedef unsigned long (*SSL_API_get_last_error_t)(void);
typedef int (*SSL_check_last_io_t)(ZcrSsl* ssl, int result);
typedef int (*SSL_new_t)(ZcrSsl** ssl, ZcrSslCtx* ctx, unsigned long options, int role);
typedef int (*SSL_duplicate_t)(ZcrSsl* ssl, ZcrSsl** copy);
typedef int (*SSL_set_session_by_ssl_t)(ZcrSsl* ssl, ZcrSsl* from);
typedef int (*SSL_clear_t)(ZcrSsl* ssl);
typedef int (*SSL_set_fd_t)(ZcrSsl* ssl, int fd);
typedef int (*SSL_accept_t)(ZcrSsl* ssl);
typedef int (*SSL_connect_t)(ZcrSsl* ssl);
typedef int (*SSL_set_verify_mode_t)(ZcrSsl* ssl, int mode);
typedef int (*SSL_get_state_t)(ZcrSsl* ssl, unsigned long* state);
typedef int (*SSL_read_t)(ZcrSsl* ssl, void* buf, int len);
typedef int (*SSL_write_t)(ZcrSsl* ssl, const void* buf, int len);
typedef int (*SSL_pending_t)(ZcrSsl* ssl, int* count);
typedef int (*SSL_set_shutdown_mode_t)(ZcrSsl* ssl, int mode);
typedef int (*SSL_shutdown_t)(ZcrSsl* ssl);
typedef int (*SSL_free_t)(ZcrSsl* ssl);
typedef int (*SSL_renegotiate_t)(ZcrSsl* ssl);
typedef long (*SSL_ctrl_t)(ZcrSsl* ssl, int cmd, long larg, void* parg);
typedef int (*SSL_do_handshake_t)(ZcrSsl* ssl);
typedef int (*SSL_is_session_resumed_t)(ZcrSsl* ssl, int* resumed);
typedef int (*SSL_get_session_t)(ZcrSsl* ssl, ZcrSslSession** session);
typedef int (*SSL_get_state_description_long_t)(ZcrSsl* ssl, const char** text);
typedef int (*SSL_get_certificate_request_ca_dnames_t)(ZcrSsl* ssl, ZcrDName* const** names, int* count);
typedef int (*SSL_CTX_new_t)(ZcrSslCtx** ctx, int version, int type, unsigned long options, const char* pse,
                             const char* fallbackPse);
typedef int (*SSL_CTX_set_default_pse_by_name_t)(ZcrSslCtx* ctx, const char* pse);
typedef int (*SSL_CTX_get_default_pse_cert_t)(ZcrSslCtx* ctx, ZcrCert** cert);
typedef int (*SSL_CTX_set_default_verify_mode_t)(ZcrSslCtx* ctx, int mode);
typedef int (*SSL_CTX_set_options_t)(ZcrSslCtx* ctx, unsigned long options);
typedef int (*SSL_CTX_set_session_cache_mode_t)(ZcrSslCtx* ctx, int mode);
typedef int (*SSL_CTX_set_session_cache_max_items_t)(ZcrSslCtx* ctx, long items);
typedef int (*SSL_CTX_get_session_cache_number_t)(ZcrSslCtx* ctx, long* items);
/* count: in the array's capacity, out the number of suites. */
typedef int (*SSL_CTX_get_default_cipher_suites_t)(ZcrSslCtx* ctx, ZcrCipherSuite* suites, int* count);
/* OpenSSL cipher-list syntax; names beginning "TLS_" are TLS 1.3 suites. */
typedef int (*SSL_CTX_set_default_cipher_suites_t)(ZcrSslCtx* ctx, const char* text);
/* before: 0 flushes every session, else the sessions expired at that time. */
typedef int (*SSL_CTX_flush_session_cache_t)(ZcrSslCtx* ctx, long before);
typedef int (*SSL_CTX_free_t)(ZcrSslCtx* ctx);
typedef int (*SSL_CTX_set_protocol_version_flags_t)(ZcrSslCtx* ctx, unsigned long flags);
typedef int (*SSL_CTX_get_protocol_version_flags_t)(ZcrSslCtx* ctx, unsigned long* flags);
/* negotiated and peer's highest version (0x0303 ...). */
typedef int (*SSL_get_protocol_version_numbers_t)(ZcrSsl* ssl, int* version, int* peerVersion);
typedef int (*SSL_CTX_set_alpn_protocols_t)(ZcrSslCtx* ctx, const char* const* names, int count);
typedef int (*SSL_set_alpn_protocols_t)(ZcrSsl* ssl, const char* const* names, int count);
/* Negotiated protocol into buf (terminated, empty when none). */
typedef int (*SSL_get_alpn_protocol_t)(ZcrSsl* ssl, char* buf, int size);
typedef int (*SSL_get_peer_certificates_t)(ZcrSsl* ssl, ZcrCerts** certs);
typedef int (*SSL_CIPHER_SUITE_get_name_info_t)(ZcrCipherSuite suite, const char** name, unsigned int* nameLen);
typedef int (*SSL_CIPHER_SUITE_get_info_t)(ZcrCipherSuite suite, ZcrCipherSuiteInfo* info);
typedef int (*SSL_CIPHER_SUITE_get_sym_key_size_t)(ZcrCipherSuite suite, int* bits);
typedef int (*SSL_get_cipher_suite_used_t)(ZcrSsl* ssl, ZcrCipherSuite* suite);
/* id bytes into buf (at least 4 bytes), their number in len. */
typedef int (*SSL_get_cipher_suite_used_id_t)(ZcrSsl* ssl, unsigned char* buf, int* len);
typedef int (*SSL_get_cipher_suites_t)(ZcrSsl* ssl, ZcrCipherSuite* suites, int* count);
/* Names of the suites the client offered, joined by ':'. */
typedef int (*SSL_get_cipher_suites_peer_t)(ZcrSsl* ssl, char* buf, int size);
typedef int (*SSL_SESSION_set_timeout_t)(ZcrSslSession* session, long seconds);
/* id into buf (32 bytes), its length in len. */
typedef int (*SSL_SESSION_get_session_id_t)(ZcrSslSession* session, unsigned char* buf, unsigned int* len);
typedef int (*SSL_set_type_t)(ZcrSsl* ssl, int type);
typedef int (*SSL_set_read_ahead_mode_t)(ZcrSsl* ssl, int on);
typedef int (*SSL_set_bio_t)(ZcrSsl* ssl, ZcrBio* rbio, ZcrBio* wbio);
typedef ZcrBio* (*BIO_new_t)(int kind);
typedef int (*BIO_free_t)(ZcrBio* bio);
typedef int (*BIO_free_all_t)(ZcrBio* bio);
typedef int (*BIO_read_t)(ZcrBio* bio, void* buf, int len);
typedef int (*BIO_write_t)(ZcrBio* bio, const void* buf, int len);
typedef int (*BIO_mem_get_mem_t)(ZcrBio* bio, ZcrMemWindow** window);
/* Error stack text (aux_free); level 3 gives every entry. */
typedef char* (*aux_sprint_error_t)(char* reserved1, int reserved2, int level);
typedef unsigned long (*th_last_error_t)(void);
typedef const char* (*th_get_last_error_text_t)(void);
typedef void (*aux_free_t)(void* p);
typedef void (*aux_free_error_t)(void);
/* n from 1 (the peer's own certificate); NULL past the end. */
typedef ZcrCert* (*aux_get_Certificate_n_from_Certificates_t)(ZcrCerts* certs, int n);
typedef ZcrOctetString* (*e_Certificate_t)(ZcrCert* cert);          /* DER */
typedef ZcrOctetString* (*aux_get_serialnumber_of_Certificate_t)(ZcrCert* cert);
typedef ZcrDName* (*aux_get_subject_of_Certificate_t)(ZcrCert* cert);
typedef ZcrDName* (*aux_get_issuer_of_Certificate_t)(ZcrCert* cert);
typedef int (*aux_cmp_DName_t)(const ZcrDName* a, const ZcrDName* b); /* 0 equal */
typedef char* (*aux_sprint_DName_t)(const ZcrDName* name);           /* aux_free_String */
typedef void (*aux_free_String_t)(char** text);
typedef void (*aux_free_OctetString_t)(ZcrOctetString** octets);
typedef int (*zorcr_get_secudir_t)(const char** dir, const char** source);
typedef int (*zorcr_set_secudir_t)(const char* dir);
/* Settings "name=value" of the library (SECUDIR=...). */
typedef int (*zorcr_config_t)(const char* setting);
typedef int (*zorsecu_create_CertEntryList_t)(ZcrCert* cert, int kind, ZcrCertEntryList** list);
typedef int (*zorsecu_free_CertEntryList_t)(ZcrCertEntryList** list);
/* "TYPE=value, ..." (aux_free_String). */
typedef int (*zorsecu_sprint_CertEntryList_t)(const ZcrCertEntryList* list, char** text);
typedef void (*ZcrTraceCallback)(int level, const char* text);
typedef int (*Daradurozuru_RegisterTraceCallback_t)(ZcrTraceCallback cb);
typedef int (*Daradurozuru_SetTraceLevel_t)(int level);

#ifdef __cplusplus
}

#include <string>

/* The files a PSE name stands for, the one rule of the library and of every
 * caller that looks at a PSE file itself. A name containing '/' is the
 * user's own path: files[0] is the name, files[1] empty. Any other name is
 * a file in SECUDIR: files[0] the name there as given, files[1] with ".pse"
 * appended (tried only when the first is not there at all). Without a
 * SECUDIR (null or empty) a bare name stands for no file (both empty) and
 * the result is false: the caller refuses it, naming the name and the
 * reason (SSF_PSE_NO_SECUDIR). */
#define SSF_PSE_NO_SECUDIR "SECUDIR is not set (a PSE name without '/' is looked up in SECUDIR only)"
inline bool SsfPseFiles(const std::string& name, const char* secudir, std::string files[2]) {
    files[0].clear();
    files[1].clear();
    if (name.find('/') != std::string::npos) {
        files[0] = name;
        return true;
    }
    if (secudir == nullptr || *secudir == 0) return false;
    std::string base = std::string(secudir) + "/";
    files[0] = base + name;
    files[1] = base + name + ".pse";
    return true;
}
#endif

#endif
