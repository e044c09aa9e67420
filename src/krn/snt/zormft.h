/* Signed manifest: manifest context, per-file digest context, result codes
 * and the calls that build, sign, load, verify and compare manifests. */
#ifndef ZORMFT_H
#define ZORMFT_H

#include <stddef.h>
#include <stdint.h>
#include "zortypes.h"
#include "zorha.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define SMF_OK                     0
#define SMF_ERROR                  1
#define SMF_ENOMEM                 2
#define SMF_EINVARG                3
#define SMF_ENOTIMPL               4
#define SMF_EINTERNAL              5
#define SMF_EINIT                  6
#define SMF_EEOL                   7
#define SMF_ESIGNATURE             8
#define SMF_ESSFLIB                9
#define SMF_EDIGEST                10
#define SMF_EDIGESTLIB             11
#define SMF_ELIBRARY               12
#define SMF_EENCODE                13
#define SMF_EDECODE                14
#define SMF_ECONV                  15
#define SMF_EPARSE                 16
#define SMF_EFILENOTFOUND          17
#define SMF_EBODY_NOT_EQUAL        18
#define SMF_ETSA                   19
#define SMF_ECRL                   20
#define SMF_ECRL_REVOKED           21
#define SMF_ECRL_MISSING           22
#define SMF_ECRL_OUTDATED          23
#define SMF_ESIGNATURE_EXTERNAL    24
#define SMF_ESIGNATURE_VALIDATION  25
#define SMF_ESIGNATURE_UNKNOWN     26
typedef int SMF;

/* Severity of the last result. */
typedef int32_t SMF_SEVERITY;
#define SMF_SEVERITY_OK               0
#define SMF_SEVERITY_LOGGABLE_WARNING 1
#define SMF_SEVERITY_WARNING          2
#define SMF_SEVERITY_ERROR            3

#define SMF_DEFAULT_CRYPTO_LIB  "libzorcrypto.so"
#define SMF_BUILTIN_BUFFER_SIZE 65536
#define SMF_MAX_DIGEST          64

/* One parsed body entry of a loaded manifest (texts point into the text).
 * The first node of a context's list also carries the name index that the
 * lookups build on first use. */
typedef struct SMF_ENTRY {
  const char* name;
  uint32_t name_len;
  const char* hex_digest;
  uint32_t hex_digest_len;
  struct SMF_ENTRY* next;
  void* index;              /* first node only; owned by the list */
} SMF_ENTRY;

/* Manifest context. A zero-filled context is an empty one. Positions into
 * the manifest text are offsets, so they stay valid when the text moves
 * from the built-in buffer to the heap. */
typedef struct SMF_CTX {
  char builtin[SMF_BUILTIN_BUFFER_SIZE]; /* manifest text until it outgrows it */
  char* heap_buffer;        /* null while the built-in buffer is used */
  char* content;            /* manifest text in use */
  uint64_t body_offset;     /* first body byte; 0 = not set */
  uint64_t signature_offset;/* armoured signature of a loaded manifest; 0 = none */
  uint64_t heap_size;       /* 0 while the built-in buffer is used */
  uint64_t header_len;
  uint64_t body_len;        /* body lines with their line feeds (and closing empty lines) */
  uint64_t used_len;        /* length of the manifest text */
  int32_t file_hash_alg;    /* 0 = none */
  SMF_SEVERITY severity;
  int32_t ssf_rc;           /* last crypto library code */
  int32_t smf_rc;           /* last SMF code */
  int32_t digest_len;       /* digest length of the file hash */
  unsigned char mode;       /* 1 = write mode */
  int32_t result_slot;
  int32_t entry_count;
  const char* signer;       /* constant text, never freed */
  SMF_ENTRY* entries;
  char* subject;
  char* issuer;
  char* signature_format;
  char* signature_hash;
  char* error_text;         /* messages separated by line feeds */
} SMF_CTX;

/* Per-file digest context. A zero-filled one is an empty one. */
typedef struct SMF_FILE {
  char* name;               /* UTF-8 name (heap), zero-terminated */
  uint32_t name_len;
  uint64_t byte_count;
  uint64_t entry_offset;    /* read mode: start of the file's body line */
  SMF_CTX* ctx;
  unsigned char partial;
  HA_CTX hash;
} SMF_FILE;

#define SMF_WRITE_MODE 1

SMF ManifestInit(SMF_CTX* ctx, const char* crypto_lib, const char* file_hash,
                 const char* sig_format, const char* sig_hash);
SMF ManifestInitLibrary(const char* crypto_lib);
SMF ManifestFreeContext(SMF_CTX* ctx);
SMF ManifestCleanup(void);

SMF ManifestOpenFile(SMF_CTX* ctx, SMF_FILE* file, const char* name,
                     size_t name_len, int partial);
SMF ManifestUpdateFile(SMF_FILE* file, const void* data, size_t len);
SMF ManifestCloseFile(SMF_FILE* file);

SMF ManifestSign(SMF_CTX* ctx, const char* key, const char* password,
                 const char* tsa_url, const char* proxy_url,
                 char** out_buffer, size_t* out_len);
SMF ManifestLocalSign(SMF_CTX* ctx, const char* key, const char* password,
                      char** out_buffer, size_t* out_len);
SMF CreateManifestSignature(SMF_CTX* ctx, const char* format, size_t format_len,
                            const char* content, size_t content_len,
                            unsigned char** signature, unsigned int* signature_len,
                            struct SSF_SUP_CTX* support, unsigned char flag,
                            const char* signer_key, const char* password);
/* Verifies a signed manifest; the six output pairs (buffer, length) may be
 * null. */
SMF ValidateManifestSignature(SMF_CTX* ctx, const char* manifest, size_t length,
                              const char* key_profile, const char* password,
                              const void* crl_data, size_t crl_len, unsigned char check_files,
                              unsigned char** signer_cert, uint32_t* signer_cert_len,
                              char** signer_id, uint32_t* signer_id_len,
                              char** signer_issuer, uint32_t* signer_issuer_len,
                              char** signing_time, uint32_t* signing_time_len,
                              char** tsa_id, uint32_t* tsa_id_len,
                              unsigned char** tsa_cert, uint32_t* tsa_cert_len);
/* Heap text (caller frees) describing the crypto library's last error. */
char* ManifestGetCryptoLastError(struct SSF_SUP_CTX* support, int require_kind, int code,
                                 int detail_code);
SMF ManifestLoadExternal(SMF_CTX* ctx, const char* path);
SMF ManifestVerify(SMF_CTX* ctx, const char* manifest, size_t len,
                   const char* key, const char* password,
                   const void* crl_data, size_t crl_len,
                   unsigned char check_files, unsigned char keep_names);
SMF ManifestVerifyFiles(SMF_CTX* ctx, const char* manifest, size_t len,
                        const char* key, const char* password,
                        const void* crl_data, size_t crl_len);
SMF ManifestVerifySignatureOnly(SMF_CTX* ctx, const char* manifest, size_t len,
                                const char* key, const char* password,
                                const void* crl_data, size_t crl_len);
SMF ManifestCompare(SMF_CTX* a, SMF_CTX* b);

const char* ManifestGetErrorText(SMF_CTX* ctx);   /* never null */
SMF ManifestGetSmfRc(SMF_CTX* ctx);
int ManifestGetSsfRc(SMF_CTX* ctx);
SMF_SEVERITY ManifestGetSeverity(SMF_CTX* ctx);
const char* ManifestGetSeverityName(SMF_CTX* ctx);
const char* ManifestGetSigner(SMF_CTX* ctx);      /* never null */
char* ManifestGetSubject(SMF_CTX* ctx);           /* caller frees */
char* ManifestGetIssuer(SMF_CTX* ctx);            /* caller frees */

const char* ManifestSmfRcName(int code);
const char* ManifestSsfErrorName(int ssf_code);

const char* ManifestGetContent(SMF_CTX* ctx);
uint64_t ManifestGetContentLength(SMF_CTX* ctx);
int32_t ManifestGetFileCount(SMF_CTX* ctx);
SMF_ENTRY* ManifestGetFileList(SMF_CTX* ctx);
const char* ManifestGetFileHash(SMF_CTX* ctx);
const char* ManifestGetSignatureFormat(SMF_CTX* ctx);
const char* ManifestGetSignatureHash(SMF_CTX* ctx);
void ManifestSetFileHash(SMF_CTX* ctx, const char* name, size_t name_len, const char* c_name);
int ManifestLastErrno(void);
char* ManifestStrerrorDup(int error_number);

/* Text format helpers. */
int ManifestBytesToHex(const unsigned char* bytes, size_t count, char* out, size_t out_size);
int ManifestHexToBytes(const char* hex, size_t hex_len, unsigned char* out, size_t count);
/* Reads the body line at ctx's text + *offset (bounded by the used length):
 * fills entry, counts it in ctx, adds the line's length without its line
 * feed to *offset. 0, or 1 for a rejected line. */
int ManifestReadBodyLine(SMF_CTX* ctx, uint64_t* offset, SMF_ENTRY* entry);
SMF ManifestFindEntry(SMF_CTX* ctx, SMF_FILE* file, int partial);
int ManifestReserve(SMF_CTX* ctx, uint64_t extra);

/* Parser: state variable in and out (null: start in 0); check 1 runs the
 * check pass over the local files. */
SMF ManifestParse(SMF_CTX* ctx, int32_t* state, int check);
const char* ManifestSignFormat(const char* format);

#ifdef __cplusplus
}
#endif

#endif
