/* SSF support layer: loads the crypto library into a support context,
 * fills the context's function table by name and forwards every call; the
 * library's version and FIPS information, its last-error details, the names
 * and texts of SSF result codes, text forms of signer/recipient lists, hex
 * dumps and a reader of name=value settings files.
 *
 * Texts handed out by the SsfSup... and SsfLibVersion/SsfLibQueryProperties/
 * SsfLibSignEx calls are fresh zero-terminated heap copies the caller frees
 * with free(); everything else the library returns is released through the
 * SsfLibDEL.../SsfLibFree... wrappers.
 */
#ifndef SSFSUP_H
#define SSFSUP_H

#include <stdio.h>

#include "dlux.h"
#include "dptrc.h"
#include "ssfapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library calls work on one SSF_SUP_CTX that the caller provides: a load function fills it,
   the wrappers take it as their first argument and SsfSupUnloadLib ends its use. Library results
   must be released before the unload, because the release wrappers themselves go through the
   library. The code names, signer/recipient texts, hex dumps and the settings reader take no
   context and also work with no library loaded. Two families of result codes run side by side and
   their numbers overlap, so a code has a meaning only together with the function that returned it. */
#define SSF_SUP_SLOTS 60
/* The flags are counted apart from the slots: 72 flags against 60 function pointers. An index that
   is valid in flags, such as 65, can lie outside funcs. */
#define SSF_SUP_FLAGS 72
/* The same number is spelled again as SSF_SUP_SLOT_SsfSecTKLastErrorInfo further down, and the
   flag below uses it too. All of them have to change together. */
#define SSF_SUP_SLOT_LASTERRORINFO 42
#define SSF_SUP_FLAG_LASTERRORINFO 42
/* These values are hexadecimal: SSF_API_VERSION_102 is 0x102, which is 258 and not 102. Pass the
   macros and not the plain decimal number. */
#define SSF_API_VERSION_1 0x1
#define SSF_API_VERSION_2 0x2
#define SSF_API_VERSION_102 0x102
#define SSF_API_VERSION_103 0x103
#define SSF_DEFAULT_LIB "libzorcrypto.so"

/* The layout is public and SSF_SUP_FUNC reads funcs directly in the calling code. A change to the
   array sizes or to the order of the members therefore needs every user of this header to be
   compiled again. */
typedef struct SSF_SUP_CTX {
    /* The entries are untyped. Only the SSF_SUP_SLOT_ number tells which function an entry holds,
       and the cast in SSF_SUP_FUNC supplies its signature. An entry can be null and is tested
       before it is called directly. */
    void* funcs[SSF_SUP_SLOTS];
    unsigned char loaded;
    unsigned char flags[SSF_SUP_FLAGS];
    int convertId;  /* 1: the signer id is copied before SsfNEWSigRcpSsfInfo */
    int fips;       /* written before zorcr_init, read back after it */
    DL_HDL hdl;
} SSF_SUP_CTX;

/* The callback gets the text and nothing else. Code that needs some state of its own there has to
   reach it by other means, as there is no user pointer to carry it. */
typedef void (*SSF_SUP_CALLBACK)(const char* text);

/* Results of the support functions. */
#define SSF_SUP_OK 0
/* The same numbers occur among the SSF codes: 1 is also SSF_API_NOSECTK, 5 is
   SSF_API_SIGNER_ERRORS and 10 is SSF_API_INVALID_MDALG. Support results are therefore named with
   SsfSupRcName; SsfErrorName(10) would give the hash algorithm code instead. */
#define SSF_SUP_ALREADYLOADED 1
#define SSF_SUP_NOTALLFUNCTIONS 5
#define SSF_SUP_NOLIB 10
/* The library was loaded but could not start for want of memory
 * (zorcr_init answered SSF_API_NOMEMORY); it is unloaded again. */
#define SSF_SUP_NOMEMORY 11

/* SSF result codes (the whole table is in ssf_error_desc). */
#define SSF_API_OK 0
/* The macros cover a part of the table only; codes such as 7 to 9 and 11 to 13 have just a table
   row. The table spells its numbers as literals, so a value changed or added here must be changed
   or added there by hand. */
#define SSF_API_NOSECTK 1
#define SSF_API_INVALID_FORMAT 2
#define SSF_API_NODATA 3
#define SSF_API_NOMEMORY 4
#define SSF_API_SIGNER_ERRORS 5
#define SSF_API_NORESULTLISTMEMORY 6
#define SSF_API_INVALID_MDALG 10
#define SSF_API_SECTK_FUNCTION_NOT_AVAIL 16
#define SSF_API_INVALID_FUNCARGS 17
#define SSF_API_INTERNAL_BUG 18
#define SSF_API_CERT_EXPIRED 20
#define SSF_API_UNKNOWN_SIGNER 22
#define SSF_API_UNKNOWN_PROFILE 23
#define SSF_API_INVALID_PROFILE 24
#define SSF_API_INVALID_PASSWORD 25
#define SSF_API_NOCERTIFICATE 26
#define SSF_API_SIGNER_NOT_OK 27
#define SSF_API_UNDEFINED_RESULT 28
#define SSF_API_REVOCATION_CERT_REVOKED 31
#define SSF_API_BAD_CRLSIGNER_CERT 41
#define SSF_API_BAD_CRL 42
#define SSF_API_NO_CRL_FOR_CERT 43
#define SSF_API_CRL_OUTDATED 44
#define SSF_API_CRL_SIGNATURE_NOT_VERIFIED 49
/* Lack of memory has several codes: 4, 6, 51 and 202. SsfSupSigRcpInfoText and
   SsfSupSigRcpListText answer with this one, so a caller that looks for SSF_API_NOMEMORY alone
   would miss it. */
#define SSF_AUX_NOMEMORY 51
#define SSF_AUX_NOSIGRCPID 52
#define SSF_AUX_NOSIGRCPINFO 53
#define SSF_AUX_NOSIGRCPINFOLIST 54
#define SSF_KRN_NOMEMORY 202
#define SSF_API_ERROR_DECODING_PKCS7 256
#define SSF_API_ERROR_DECODING_X509 261
#define SSF_API_ERROR_DECODING_TSTAMP_REQ 320
#define SSF_API_ERROR_DECODING_TSTAMP_RESP 321
#define SSF_API_MISSING_TSTOKEN 324
#define SSF_API_BAD_TSTOKEN 325
#define SSF_API_WRONG_TSTAMP_RESP 327
#define SSF_API_PKCS7_NO_SIGNEDDATA 328
#define SSF_API_BAD_TSA_CERT 330

/* One row of the code table. A null name marks the end row; code 0 can't do that, because it is
   the valid code for success. */
typedef struct SsfErrorDesc {
    int code;
    const char* name;
    const char* text;
} SsfErrorDesc;
/* The array is declared without a length, so sizeof can't be used on it outside its own source
   file. Walk it until name is null. */
extern const SsfErrorDesc ssf_error_desc[];

/* ---- loading ---- */
int SsfSupLoadLibEx(DL_HDL callerHdl, const char* path, SSF_SUP_CTX* ctx, SSF_SUP_CALLBACK errorCb,
                    SSF_SUP_CALLBACK infoCb, unsigned int apiVersion);
int SsfSupLoadLib(const char* path, SSF_SUP_CTX* ctx, SSF_SUP_CALLBACK errorCb, SSF_SUP_CALLBACK infoCb,
                  unsigned int apiVersion);
int SsfSupLoadLibV1(const char* path, SSF_SUP_CTX* ctx, SSF_SUP_CALLBACK errorCb, SSF_SUP_CALLBACK infoCb);
/* Pointers taken out of the table with SSF_SUP_FUNC point into the library and must not be called
   after this. */
void SsfSupUnloadLib(SSF_SUP_CTX* ctx);

/* ---- version and FIPS information ---- */
int SsfSupHasKernelVersion(SSF_SUP_CTX* ctx);
int SsfSupGetLibVersion(SSF_SUP_CTX* ctx, int* version, int* patchLevel);
int SsfSupGetKernelVersionText(SSF_SUP_CTX* ctx, char* buffer, size_t* size);
int SsfSupGetVersionText(SSF_SUP_CTX* ctx, char** text, unsigned int* textLen);

/* ---- errors and texts ---- */
int SsfSupLastErrorInfo(SSF_SUP_CTX* ctx, int code, int* detailCode, char** text1, unsigned int* text1Len,
                        char** text2, unsigned int* text2Len);
/* The result is never null and must not be freed. For a code outside the table it points to a
   static buffer that the next unknown code overwrites, so copy it if it has to last. */
const char* SsfErrorName(int code);
/* Follows the same rules as SsfErrorName but has a buffer of its own, so one message can show the
   name and the description of the same unknown code. */
const char* SsfErrorDescription(int code);
const char* SsfSupRcName(int code);

int SsfSupCertReencode(SSF_SUP_CTX* ctx, const SsfOctet* der, unsigned int derLen, char** text,
                       unsigned int* textLen);
/* text and textLen are written on success only, so set the pointer to null first if it is freed on
   every path. textLen may be null and doesn't count the closing zero. A null info gives
   SSF_AUX_NOSIGRCPINFO. */
int SsfSupSigRcpInfoText(const SsfSigRcpSsfInfo* info, char** text, unsigned int* textLen);
/* A null list gives SSF_AUX_NOSIGRCPINFOLIST. One entry without an info makes the whole call fail
   with SSF_AUX_NOSIGRCPINFO, and no partial text is handed out. */
int SsfSupSigRcpListText(const SsfSigRcpSsfInfoList* list, char** text, unsigned int* textLen);
/* Writes nothing while ct_level is 1 or lower. If the text can't be built, the trace is left out
   without a message. */
void SsfSupTraceSigRcpList(void* unused, const SsfSigRcpSsfInfoList* list, CTrcHandle trc);
void SsfSupTraceSigRcpInfo(void* unused, const SsfSigRcpSsfInfo* info, CTrcHandle trc);
void SsfSupHexDump(const void* data, size_t elemSize, size_t count, CTrcHandle trc);
/* offset is added to the printed position only and never to data. For a piece that starts at byte
   0x40 of a larger buffer, pass the address of the piece and 0x40, and the first line is labelled
   00000040. */
void SsfSupHexDumpAt(const void* data, size_t length, size_t offset, CTrcHandle trc);

/* ---- settings files (name = value lines) ---- */
FILE* SsfSupCfgOpen(const char* path);
/* Returns 0 with the next pair, or 1 at the end of the file, on a read error or for a null
   argument. Both pointers lead into one static line buffer: don't free them, and copy what must
   outlive the next call. */
int SsfSupCfgReadLine(FILE* file, char** name, char** value);
void SsfSupCfgClose(FILE* file);

/* ---- wrappers (context first, then the library function's arguments) ---- */
int SsfLibVersion(SSF_SUP_CTX* ctx, char** text, unsigned int* textLen);
int SsfLibQueryProperties(SSF_SUP_CTX* ctx, const char* name, unsigned int nameLen, char** value,
                          unsigned int* valueLen);
int SsfLibEncode(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* content,
                 unsigned int contentLen, SsfOctet** encoded, unsigned int* encodedLen);
int SsfLibDecode(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* encoded,
                 unsigned int encodedLen, SsfOctet** content, unsigned int* contentLen);
int SsfLibSign(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const char* hashAlg,
               unsigned int hashAlgLen, unsigned char detached, unsigned char withCerts, const SsfOctet* data,
               unsigned int dataLen, SsfSigRcpSsfInfoList* signers, SsfOctet** signature,
               unsigned int* signatureLen);
/* The signature comes back as char and is freed with free(), while the SsfOctet result of
   SsfLibSign goes to SsfLibDELSsfOctetstring. Exchanging the two calls means changing the release
   as well. */
int SsfLibSignEx(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const char* hashAlg,
                 unsigned int hashAlgLen, unsigned char detached, unsigned char withCerts, const SsfOctet* data,
                 unsigned int dataLen, SsfSigRcpSsfInfoList* signers, char** signature, unsigned int* signatureLen);
int SsfLibAddSign(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const char* hashAlg,
                  unsigned int hashAlgLen, unsigned char detached, unsigned char withCerts, const SsfOctet* data,
                  unsigned int dataLen, SsfSigRcpSsfInfoList* signers, const SsfOctet* signature,
                  unsigned int signatureLen, SsfOctet** newSignature, unsigned int* newSignatureLen);
/* Two results of different kinds come back: signers belongs to SsfLibDELSigRcpSsfInfoList and
   outContent to SsfLibDELSsfOctetstring. */
int SsfLibVerify(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, unsigned char detached,
                 const SsfOctet* signature, unsigned int signatureLen, const SsfOctet* content,
                 unsigned int contentLen, const char* profile, unsigned int profileLen, const char* password,
                 unsigned int passwordLen, SsfSigRcpSsfInfoList** signers, SsfOctet** outContent,
                 unsigned int* outContentLen);
int SsfLibVerifyEx(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, unsigned char detached,
                   const SsfOctet* signature, unsigned int signatureLen, const SsfOctet* content,
                   unsigned int contentLen, const char* profile, unsigned int profileLen, const char* password,
                   unsigned int passwordLen, SsfSigRcpSsfInfoList** signers, SsfOctet** outContent,
                   unsigned int* outContentLen);
int SsfLibEnvelope(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* data,
                   unsigned int dataLen, SsfSigRcpSsfInfoList* recipients, SsfOctet** enveloped,
                   unsigned int* envelopedLen);
int SsfLibEnvelopeEx(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* data,
                     unsigned int dataLen, SsfSigRcpSsfInfoList* recipients, SsfOctet** enveloped,
                     unsigned int* envelopedLen);
int SsfLibDevelope(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* enveloped,
                   unsigned int envelopedLen, SsfSigRcpSsfInfo* recipient, SsfOctet** data, unsigned int* dataLen);
int SsfLibDevelopeEx(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* enveloped,
                     unsigned int envelopedLen, SsfSigRcpSsfInfo* recipient, SsfOctet** data,
                     unsigned int* dataLen);
int SsfLibDigest(SSF_SUP_CTX* ctx, const char* hashAlg, unsigned int hashAlgLen, const SsfOctet* data,
                 unsigned int dataLen, SsfOctet** digest, unsigned int* digestLen);
int SsfLibDELSsfOctetstring(SSF_SUP_CTX* ctx, SsfOctet** octets);
int SsfLibNEWSigRcpSsfInfo(SSF_SUP_CTX* ctx, const char* id, unsigned int idLen, const SsfOctet* reserved,
                           unsigned int reservedLen, const char* profile, unsigned int profileLen,
                           const char* password, unsigned int passwordLen, int result, SsfSigRcpSsfInfo** info);
int SsfLibINSSigRcpSsfInfo(SSF_SUP_CTX* ctx, SsfSigRcpSsfInfo* info, SsfSigRcpSsfInfoList** list);
int SsfLibDELSigRcpSsfInfo(SSF_SUP_CTX* ctx, SsfSigRcpSsfInfo** info);
int SsfLibDELSigRcpSsfInfoList(SSF_SUP_CTX* ctx, SsfSigRcpSsfInfoList** list);
int SsfLibOpenProfile(SSF_SUP_CTX* ctx, const char* profile, unsigned int profileLen, const char* password,
                      unsigned int passwordLen, SsfProfile* handle);
int SsfLibCloseProfile(SSF_SUP_CTX* ctx, SsfProfile* handle);
int SsfLibCreateProfile(SSF_SUP_CTX* ctx, const char* profile, unsigned int profileLen, const char* password,
                        unsigned int passwordLen, const char* subject, unsigned int subjectLen);
int SsfLibDecodeCrlArray(SSF_SUP_CTX* ctx, const SsfOctet* data, unsigned int dataLen, SsfCrlArray* crls,
                         unsigned int* count);
/* The array carries no length of its own, so count has to be the number that SsfLibDecodeCrlArray
   gave for it. */
int SsfLibFreeCrlArray(SSF_SUP_CTX* ctx, SsfCrlArray* crls, unsigned int count);
int SsfLibVerifyCRL(SSF_SUP_CTX* ctx, SsfCrl crl, const char* profile, unsigned int profileLen,
                    const char* password, unsigned int passwordLen);
/* The library is called with flag, then the fixed values 1 and 0. */
int SsfLibCheckCertWithCrlArray(SSF_SUP_CTX* ctx, SsfCertificate cert, SsfCrlArray crls, unsigned int count,
                                unsigned char flag, const char* profile, unsigned int profileLen,
                                const char* password, unsigned int passwordLen, const char* checkTime,
                                unsigned int checkTimeLen, int* reason, int* detail);
/* Keep the query after it has been sent: SsfLibAddTimeStampResp needs it again, together with the
   reply and the signature. */
int SsfLibGetTimeStampReq(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const char* hashAlg,
                          unsigned int hashAlgLen, unsigned char certReq, const SsfOctet* signature,
                          unsigned int signatureLen, SsfOctet** query, unsigned int* queryLen);
/* The library is called with the fixed values 1 and 0 after the signature
 * length (the reply is checked against the query). */
int SsfLibAddTimeStampResp(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* signature,
                           unsigned int signatureLen, const SsfOctet* query, unsigned int queryLen,
                           const SsfOctet* reply, unsigned int replyLen, const char* pse, unsigned int pseLen,
                           const char* password, unsigned int passwordLen, SsfSigRcpSsfInfo** tsaInfo,
                           SsfOctet** stamped, unsigned int* stampedLen);

/* Functions without a wrapper are called through the table, e.g.
 * SSF_SUP_FUNC(ctx, SsfCertfromASN1) gives the SsfCertfromASN1_t or null. */
#define SSF_SUP_SLOT_SsfVersion 0
/* The numbers are indexes into funcs and must agree with the place where the loader stores each
   name. They have gaps: 18 to 22, 24 to 26, 30 to 37, 43 and 44 have no macro here. */
#define SSF_SUP_SLOT_SsfQueryProperties 1
#define SSF_SUP_SLOT_SsfSign 2
#define SSF_SUP_SLOT_SsfVerify 3
#define SSF_SUP_SLOT_SsfEnvelope 4
#define SSF_SUP_SLOT_SsfDevelope 5
#define SSF_SUP_SLOT_SsfEncode 6
#define SSF_SUP_SLOT_SsfDecode 7
#define SSF_SUP_SLOT_SsfAddSign 8
#define SSF_SUP_SLOT_SsfDigest 9
#define SSF_SUP_SLOT_SsfDELSsfOctetstring 10
#define SSF_SUP_SLOT_SsfNEWSigRcpSsfInfo 11
#define SSF_SUP_SLOT_SsfINSSigRcpSsfInfo 12
#define SSF_SUP_SLOT_SsfDELSigRcpSsfInfo 13
#define SSF_SUP_SLOT_SsfDELSigRcpSsfInfoList 14
#define SSF_SUP_SLOT_SsfOpenProfile 15
#define SSF_SUP_SLOT_SsfCloseProfile 16
#define SSF_SUP_SLOT_SsfCreateProfile 17
#define SSF_SUP_SLOT_SsfFreeCertificate 23
#define SSF_SUP_SLOT_SsfCertfromASN1 27
#define SSF_SUP_SLOT_SsfCerttoASN1 28
#define SSF_SUP_SLOT_SsfParseCertificate 29
#define SSF_SUP_SLOT_SsfSignEx 38
#define SSF_SUP_SLOT_SsfVerifyEx 39
#define SSF_SUP_SLOT_SsfEnvelopeEx 40
#define SSF_SUP_SLOT_SsfDevelopeEx 41
#define SSF_SUP_SLOT_SsfSecTKLastErrorInfo 42
#define SSF_SUP_SLOT_SsfDecodeCrlArray 45
#define SSF_SUP_SLOT_SsfFreeCrlArray 46
#define SSF_SUP_SLOT_SsfVerifyCRL 47
#define SSF_SUP_SLOT_SsfParseCRL 48
#define SSF_SUP_SLOT_SsfFreeCrlList 49
#define SSF_SUP_SLOT_SsfGetTimeStampReq 50
#define SSF_SUP_SLOT_SsfAddTimeStampResp 51
#define SSF_SUP_SLOT_SsfGetCrlDpArrayFromCert 52
#define SSF_SUP_SLOT_SsfFreeCrlDpArray 53
#define SSF_SUP_SLOT_SsfCheckCertWithCrlArray 54
#define SSF_SUP_SLOT_zorcr_init 55
#define SSF_SUP_SLOT_zorcr_done 56
#define SSF_SUP_SLOT_zorcr_set_property_int 57
#define SSF_SUP_SLOT_zorcr_get_property_int 58
/* Slot 59 is the last one that fits, as funcs has 60 entries. A further slot needs a larger
   SSF_SUP_SLOTS first. */
#define SSF_SUP_SLOT_zorcr_get_property_string 59
/* The name is pasted into two other names, so it must be written out and can't be a variable.
   SSF_SUP_FUNC(ctx, SsfVersion) becomes a read of funcs[0] cast to SsfVersion_t. */
#define SSF_SUP_FUNC(ctx, name) ((name##_t)((ctx)->funcs[SSF_SUP_SLOT_##name]))

#ifdef __cplusplus
}
#endif

#endif
