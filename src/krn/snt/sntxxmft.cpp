/* Manifest module: context set-up and release, result accessors and code
 * names.
 *
 * This build carries no crypto library binding, so the library is never
 * loaded: ManifestInit answers SMF_ELIBRARY with its message in the context,
 * and every call that needs an initialised module (digests, signing,
 * loading, verification, comparison) answers the same way. */
#include "zormft.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kMsgLibrary[] = "ZOR Crypto Library could not be loaded";
const char kMsgNullHandle[] = "Manifest context handle null";
const char kMsgEmptyName[] = "Invalid empty input file name passed";
const char kNoSubject[] = "No subject name available, because an error occurred before";
const char kNoIssuer[] = "No issuer name available, because an error occurred before";
const char kUnknownSigner[] = "Unknown signer";

SMF_CTX g_default_ctx;
bool g_library_loaded = false;

SMF_CTX* contextOf(SMF_CTX* ctx)
{
  return ctx != nullptr ? ctx : &g_default_ctx;
}

/* Records a message: a first message becomes the error text; a later one is
 * appended behind a line feed and turns a still-zero code into SMF_ERROR.
 * The severity becomes WARNING when it is still OK. */
void recordMessage(SMF_CTX* ctx, const char* msg)
{
  if (ctx->error_text == nullptr) {
    ctx->error_text = strdup(msg);
  } else {
    size_t len = strlen(ctx->error_text) + 1 + strlen(msg) + 1;
    char* joined = (char*)malloc(len);
    if (joined != nullptr) {
      snprintf(joined, len, "%s\n%s", ctx->error_text, msg);
      free(ctx->error_text);
      ctx->error_text = joined;
      if (ctx->smf_rc == SMF_OK)
        ctx->smf_rc = SMF_ERROR;
    }
  }
  if (ctx->severity == SMF_SEVERITY_OK)
    ctx->severity = SMF_SEVERITY_WARNING;
}

SMF fail(SMF_CTX* ctx, const char* msg, SMF rc)
{
  if (msg != nullptr)
    recordMessage(ctx, msg);
  if (ctx->smf_rc == SMF_OK)
    ctx->smf_rc = rc;
  return rc;
}

/* Result of a call that needs the loaded crypto library. */
SMF needLibrary(SMF_CTX* ctx)
{
  return fail(ctx, kMsgLibrary, SMF_ELIBRARY);
}

/* An error text left behind by a minor failure (no SSF code, SMF code up to
 * SMF_EINTERNAL) is dropped before results are read. */
void dropStaleError(SMF_CTX* ctx)
{
  if (ctx->error_text != nullptr && ctx->ssf_rc == 0 && ctx->smf_rc <= SMF_EINTERNAL) {
    free(ctx->error_text);
    ctx->error_text = nullptr;
    ctx->smf_rc = SMF_OK;
  }
}

char* dupOrAbort(const char* text)
{
  char* copy = strdup(text);
  if (copy == nullptr)
    abort();
  return copy;
}

struct SsfName {
  int code;
  const char* name;
};

/* Symbolic names of the crypto library's result codes. */
const SsfName kSsfNames[] = {
  {0, "SSF_API_OK"},
  {1, "SSF_API_NOSECTK"},
  {2, "SSF_API_INVALID_FORMAT"},
  {3, "SSF_API_NODATA"},
  {4, "SSF_API_NOMEMORY"},
  {5, "SSF_API_SIGNER_ERRORS"},
  {6, "SSF_API_NORESULTLISTMEMORY"},
  {7, "SSF_API_UNKNOWN_PAB"},
  {8, "SSF_API_INVALID_PAB_PASSWORD"},
  {9, "SSF_API_RECIPIENT_ERRORS"},
  {10, "SSF_API_INVALID_MDALG"},
  {11, "SSF_API_ENCODE_FAILED"},
  {12, "SSF_API_DECODE_FAILED"},
  {13, "SSF_API_UNKNOWN_SECTK_ERROR"},
  {16, "SSF_API_SECTK_FUNCTION_NOT_AVAIL"},
  {17, "SSF_API_INVALID_FUNCARGS"},
  {18, "SSF_API_INTERNAL_BUG"},
  {19, "SSF_API_INSECURE_MDALG"},
  {20, "SSF_API_CERT_EXPIRED"},
  {21, "SSF_API_PROFILE_LOCKED"},
  {22, "SSF_API_UNKNOWN_SIGNER"},
  {23, "SSF_API_UNKNOWN_PROFILE"},
  {24, "SSF_API_INVALID_PROFILE"},
  {25, "SSF_API_INVALID_PASSWORD"},
  {26, "SSF_API_NOCERTIFICATE"},
  {27, "SSF_API_SIGNER_NOT_OK"},
  {28, "SSF_API_UNDEFINED_RESULT"},
  {29, "SSF_API_BAD_NAME"},
  {30, "SSF_API_ALG_MISMATCH"},
  {31, "SSF_API_REVOCATION_CERT_REVOKED"},
  {32, "SSF_API_REVOCATION_CHECK_FAILED"},
  {33, "SSF_API_REVOCATION_CHECK_ERROR"},
  {34, "SSF_API_REVOCATION_CERT_UNKNOWN"},
  {35, "SSF_API_REVOCATION_CERT_ON_HOLD"},
  {40, "SSF_API_BAD_CERT"},
  {41, "SSF_API_BAD_CRLSIGNER_CERT"},
  {42, "SSF_API_BAD_CRL"},
  {43, "SSF_API_NO_CRL_FOR_CERT"},
  {44, "SSF_API_CRL_OUTDATED"},
  {49, "SSF_API_CRL_SIGNATURE_NOT_VERIFIED"},
  {51, "SSF_AUX_NOMEMORY"},
  {52, "SSF_AUX_NOSIGRCPID"},
  {53, "SSF_AUX_NOSIGRCPINFO"},
  {54, "SSF_AUX_NOSIGRCPINFOLIST"},
  {81, "SSF_API_CHAINBUILD_ERROR"},
  {82, "SSF_API_CHAINPARSE_ERROR"},
  {201, "SSF_KRN_NOOP"},
  {202, "SSF_KRN_NOMEMORY"},
  {203, "SSF_KRN_OPINV"},
  {204, "SSF_KRN_NOSSFLIB"},
  {205, "SSF_KRN_SIGNER_LIST_ERROR"},
  {206, "SSF_KRN_RECIPIENT_ERROR"},
  {208, "SSF_KRN_INPUT_DATA_ERROR"},
  {209, "SSF_KRN_INVALID_PAR"},
  {210, "SSF_KRN_INVALID_PARLEN"},
  {256, "SSF_API_ERROR_DECODING_PKCS7"},
  {257, "SSF_API_ERROR_WRONG_PK"},
  {258, "SSF_API_ERROR_UPDATE_CERT"},
  {259, "SSF_API_ERROR_UPDATE_PKROOT"},
  {260, "SSF_API_ERROR_UPDATE_FCPATH"},
  {261, "SSF_API_ERROR_DECODING_X509"},
  {262, "SSF_API_ERROR_DECODING_BASE64"},
  {263, "SSF_API_ERROR_DECODING_PEM"},
  {264, "SSF_API_ERROR_VERIFY_CERT"},
  {265, "SSF_API_ERROR_DECODING_INPUT"},
  {272, "SSF_API_ERROR_READING_INPUT"},
  {273, "SSF_API_ERROR_NO_RESOURCES"},
  {274, "SSF_API_ERROR_INCOMPLETE_CERT_PATH"},
  {288, "SSF_API_ERROR_CREATE_KEYVALUE"},
  {289, "SSF_API_ERROR_UNSUPPORTED_KEYVALUE"},
  {290, "SSF_API_ERROR_PARSE_KEYVALUE"},
  {320, "SSF_API_ERROR_DECODING_TSTAMP_REQ"},
  {321, "SSF_API_ERROR_DECODING_TSTAMP_RESP"},
  {322, "SSF_API_ERROR_DECODING_TSTOKEN"},
  {323, "SSF_API_ERROR_DECODING_TSTINFO"},
  {324, "SSF_API_MISSING_TSTOKEN"},
  {325, "SSF_API_BAD_TSTOKEN"},
  {326, "SSF_API_BAD_TSTINFO"},
  {327, "SSF_API_WRONG_TSTAMP_RESP"},
  {328, "SSF_API_PKCS7_NO_SIGNEDDATA"},
  {329, "SSF_API_PKCS7_BAD_SIGNEDDATA"},
  {330, "SSF_API_BAD_TSA_CERT"},
  {331, "SSF_API_SIGNER_CERT_EXPIRED_BEFORE_TSTAMP"},
  {332, "SSF_API_PKCS7_SD_BAD_SIGNERINFO"},
  {333, "SSF_API_TSTAMP_FROM_THE_FUTURE"},
  {334, "SSF_API_TSTAMP_ONLY_WITH_SINGLE_SIGNER"},
  {335, "SSF_API_PKCS7_WITHOUT_TSTAMP"},
  {336, "SSF_API_TSTAMP_NOT_FRESH"},
  {337, "SSF_API_TSTAMP_OUTSIDE_TSA_CERT_VALIDITY"},
  {0, nullptr},
};

}  // namespace

extern "C" {

SMF ManifestInit(SMF_CTX* ctx, const char* crypto_lib, const char* file_hash,
                 const char* sig_format, const char* sig_hash)
{
  (void)crypto_lib;
  (void)file_hash;
  (void)sig_format;
  (void)sig_hash;
  g_default_ctx.smf_rc = SMF_OK;
  ctx = contextOf(ctx);
  /* The module owns the default context and knows its heap parts are valid;
   * a caller's context may hold anything and is only cleared. */
  if (ctx == &g_default_ctx)
    ManifestFreeContext(ctx);
  memset(ctx, 0, sizeof *ctx);
  ctx->content = ctx->builtin;
  if (!g_library_loaded) {
    if (ctx != &g_default_ctx) {
      ManifestFreeContext(&g_default_ctx);
      memset(&g_default_ctx, 0, sizeof g_default_ctx);
      g_default_ctx.content = g_default_ctx.builtin;
    }
    return needLibrary(ctx);
  }
  return SMF_OK;
}

SMF ManifestInitLibrary(const char* crypto_lib)
{
  (void)crypto_lib;
  if (g_library_loaded)
    return SMF_OK;
  return needLibrary(&g_default_ctx);
}

SMF ManifestFreeContext(SMF_CTX* ctx)
{
  ctx = contextOf(ctx);
  if (ctx->heap_buffer != nullptr) {
    if (ctx->content == ctx->heap_buffer) {
      ctx->content = nullptr;
      ctx->used_len = 0;
    }
    free(ctx->heap_buffer);
    ctx->heap_buffer = nullptr;
  }
  free(ctx->error_text);
  ctx->error_text = nullptr;
  free(ctx->subject);
  ctx->subject = nullptr;
  free(ctx->issuer);
  ctx->issuer = nullptr;
  free(ctx->signature_format);
  ctx->signature_format = nullptr;
  free(ctx->signature_hash);
  ctx->signature_hash = nullptr;
  while (ctx->entries != nullptr) {
    SMF_ENTRY* next = ctx->entries->next;
    free(ctx->entries);
    ctx->entries = next;
  }
  return SMF_OK;
}

SMF ManifestCleanup(void)
{
  if (g_library_loaded) {
    ManifestFreeContext(&g_default_ctx);
    g_library_loaded = false;
  }
  return SMF_OK;
}

SMF ManifestOpenFile(SMF_CTX* ctx, SMF_FILE* file, const char* name, size_t name_len, int partial)
{
  (void)partial;
  ctx = contextOf(ctx);
  if (file == nullptr)
    return fail(ctx, ctx->error_text == nullptr ? kMsgNullHandle : nullptr, SMF_EINVARG);
  memset(file, 0, sizeof *file);
  if (name == nullptr || name_len == 0)
    return fail(ctx, ctx->error_text == nullptr ? kMsgEmptyName : nullptr, SMF_EINVARG);
  file->ctx = ctx;
  return needLibrary(ctx);
}

SMF ManifestUpdateFile(SMF_FILE* file, const void* data, size_t len)
{
  (void)data;
  (void)len;
  if (file == nullptr)
    return SMF_EINVARG;
  return needLibrary(contextOf(file->ctx));
}

SMF ManifestCloseFile(SMF_FILE* file)
{
  if (file == nullptr)
    return SMF_EINVARG;
  return needLibrary(contextOf(file->ctx));
}

SMF ManifestSign(SMF_CTX* ctx, const char* key, const char* password, const char* tsa_url,
                 const char* proxy_url, char** out_buffer, size_t* out_len)
{
  (void)key;
  (void)password;
  (void)tsa_url;
  (void)proxy_url;
  (void)out_buffer;
  if (out_len != nullptr)
    *out_len = 0;
  return needLibrary(contextOf(ctx));
}

SMF ManifestLoadExternal(SMF_CTX* ctx, const char* path)
{
  (void)path;
  return needLibrary(contextOf(ctx));
}

SMF ManifestVerify(SMF_CTX* ctx, const char* manifest, size_t len, const char* key,
                   const char* password, const void* crl_data, size_t crl_len,
                   unsigned char check_files, unsigned char keep_names)
{
  (void)manifest;
  (void)len;
  (void)key;
  (void)password;
  (void)crl_data;
  (void)crl_len;
  (void)check_files;
  (void)keep_names;
  return needLibrary(contextOf(ctx));
}

SMF ManifestVerifyFiles(SMF_CTX* ctx, const char* manifest, size_t len, const char* key,
                        const char* password, const void* crl_data, size_t crl_len)
{
  return ManifestVerify(ctx, manifest, len, key, password, crl_data, crl_len, 1, 1);
}

SMF ManifestVerifySignatureOnly(SMF_CTX* ctx, const char* manifest, size_t len, const char* key,
                                const char* password, const void* crl_data, size_t crl_len)
{
  return ManifestVerify(ctx, manifest, len, key, password, crl_data, crl_len, 0, 1);
}

SMF ManifestCompare(SMF_CTX* a, SMF_CTX* b)
{
  (void)b;
  return needLibrary(contextOf(a));
}

const char* ManifestGetErrorText(SMF_CTX* ctx)
{
  ctx = contextOf(ctx);
  return ctx->error_text != nullptr ? ctx->error_text : "";
}

SMF ManifestGetSmfRc(SMF_CTX* ctx)
{
  return contextOf(ctx)->smf_rc;
}

int ManifestGetSsfRc(SMF_CTX* ctx)
{
  return contextOf(ctx)->ssf_rc;
}

SMF_SEVERITY ManifestGetSeverity(SMF_CTX* ctx)
{
  ctx = contextOf(ctx);
  return ctx->error_text != nullptr ? ctx->severity : SMF_SEVERITY_OK;
}

const char* ManifestGetSeverityName(SMF_CTX* ctx)
{
  switch (contextOf(ctx)->severity) {
  case SMF_SEVERITY_OK:
    return "OK";
  case SMF_SEVERITY_LOGGABLE_WARNING:
    return "LOGGABLE_WARNING";
  case SMF_SEVERITY_ERROR:
    return "ERROR";
  default:
    return "WARNING";
  }
}

const char* ManifestGetSigner(SMF_CTX* ctx)
{
  ctx = contextOf(ctx);
  dropStaleError(ctx);
  if (ctx->signer != nullptr)
    return ctx->signer;
  return ctx->signature_block != nullptr ? kUnknownSigner : "NULL";
}

char* ManifestGetSubject(SMF_CTX* ctx)
{
  ctx = contextOf(ctx);
  dropStaleError(ctx);
  return dupOrAbort(ctx->subject != nullptr ? ctx->subject : kNoSubject);
}

char* ManifestGetIssuer(SMF_CTX* ctx)
{
  ctx = contextOf(ctx);
  dropStaleError(ctx);
  return dupOrAbort(ctx->issuer != nullptr ? ctx->issuer : kNoIssuer);
}

const char* ManifestSmfRcName(int code)
{
  static const char* const names[] = {
    "SMF_OK", "SMF_ERROR", "SMF_ENOMEM", "SMF_EINVARG", "SMF_ENOTIMPL", "SMF_EINTERNAL",
    "SMF_EINIT", "SMF_EEOL", "SMF_ESIGNATURE", "SMF_ESSFLIB", "SMF_EDIGEST",
    "SMF_EDIGESTLIB", "SMF_ELIBRARY", "SMF_EENCODE", "SMF_EDECODE", "SMF_ECONV",
    "SMF_EPARSE", "SMF_EFILENOTFOUND", "SMF_EBODY_NOT_EQUAL", "SMF_ETSA", "SMF_ECRL",
    "SMF_ECRL_REVOKED", "SMF_ECRL_MISSING", "SMF_ECRL_OUTDATED", "SMF_ESIGNATURE_EXTERNAL",
    "SMF_ESIGNATURE_VALIDATION", "SMF_ESIGNATURE_UNKNOWN",
  };
  if (code < 0 || code >= (int)(sizeof names / sizeof names[0]))
    return "SMF_UNKNOWN_ERROR";
  return names[code];
}

const char* ManifestSsfErrorName(int ssf_code)
{
  for (const SsfName* row = kSsfNames; row->name != nullptr; ++row)
    if (row->code == ssf_code)
      return row->name;
  static char unknown[32];
  snprintf(unknown, sizeof unknown, "Unknown SSF-RC 0x%08x", (unsigned)ssf_code);
  return unknown;
}

}  /* extern "C" */
