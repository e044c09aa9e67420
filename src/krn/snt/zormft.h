/* Signed manifest: manifest context, per-file digest context, result codes
 * and the calls that build, sign, load, verify and compare manifests. */
#ifndef ZORMFT_H
#define ZORMFT_H

#include <stddef.h>
#include <stdint.h>
#include "zortypes.h"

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

/* One parsed body entry of a loaded manifest (texts point into the text). */
typedef struct SMF_ENTRY {
  const char* name;
  size_t name_len;
  const char* hex_digest;
  size_t hex_digest_len;
  struct SMF_ENTRY* next;
} SMF_ENTRY;

/* Digest state of one file. */
typedef struct SMF_HASH_STATE {
  int alg_id;
  int digest_len;
  unsigned char digest[SMF_MAX_DIGEST];
  unsigned char state[416];
} SMF_HASH_STATE;

/* Manifest context. A zero-filled context is an empty one. */
typedef struct SMF_CTX {
  char builtin[SMF_BUILTIN_BUFFER_SIZE]; /* manifest text until it outgrows it */
  char* heap_buffer;        /* null while the built-in buffer is used */
  char* content;            /* manifest text in use */
  char* body;               /* first body line */
  char* signature_block;    /* armoured signature of a loaded manifest */
  uint64_t heap_size;       /* 0 while the built-in buffer is used */
  uint64_t header_len;
  uint64_t body_len;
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
  SMF_CTX* ctx;
  char* name;               /* UTF-8 name (heap) */
  size_t name_len;
  uint64_t byte_count;
  unsigned char partial;
  SMF_HASH_STATE hash;
} SMF_FILE;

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

#ifdef __cplusplus
}
#endif

#endif
