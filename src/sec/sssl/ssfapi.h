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
 *   tried as given, then with ".pse" appended.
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
} ZorcrVersion;

/* Property names. */
#define ZORCR_PROP_FIPS_ACTIVE "FIPS_140_2_CRYPTO_KERNEL_ACTIVE"
#define ZORCR_PROP_FIPS_VERSION "FIPS_140_2_CRYPTO_KERNEL_VERSION"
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
 * The signer list holds the signer, then the time-stamp authority when the
 * signature carries a time stamp; outContent is the signed content. */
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

#ifdef __cplusplus
}
#endif

#endif
