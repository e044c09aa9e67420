/* Manifest signing: the PKCS#7 signature over the closed manifest text
 * through the crypto library, the time stamp of the signing authority and
 * the Base64 armour appended to the text. */
#include "zormft.h"
#include "sntmftint.h"
#include "zormftutil.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dptrc.h"
#include "ssfsup.h"

namespace {

const char kDefaultKey[] = "HEJkmdotmjkmr";
const char kImplicitId[] = "<implicit>";
const char kBegin[] = "-----BEGIN SIGNATURE-----";
const char kEnd[] = "-----END SIGNATURE-----";

/* Appends the armoured signature to the manifest text and copies the text
 * out when asked. */
SMF armour(SMF_CTX* ctx, const unsigned char* sig, size_t n, char** out_buffer, size_t* out_len)
{
  size_t k = (n + 4) / 3;
  if (!ManifestReserve(ctx, 4 * k + 2 * (4 * k / 64) + 56))
    return SMF_EPARSE;
  size_t capacity = ctx->heap_buffer != nullptr ? (size_t)ctx->heap_size : SMF_BUILTIN_BUFFER_SIZE;
  int w = snprintf(ctx->content + ctx->used_len, capacity - 1 - (size_t)ctx->used_len, "%s\n", kBegin);
  size_t start = (size_t)ctx->used_len + (size_t)w;
  size_t written = 0;
  int rc = haEncBase64(sig, n, 3, 64, "\n", ctx->content + start, capacity - start, &written);
  if (rc == -3) {
    if (!ManifestReserve(ctx, ctx->used_len))
      return SMF_EPARSE;
    capacity = (size_t)ctx->heap_size;
    rc = haEncBase64(sig, n, 3, 64, "\n", ctx->content + start, capacity - start, &written);
  }
  if (rc != 0) {
    smfIRecord(ctx, "Error in Base64 Encoder. Buffer too small");
    return SMF_EENCODE;
  }
  size_t endAt = written > 0 ? start + written - 1 : start;
  if (endAt + 1 + sizeof kEnd > capacity) {
    smfIRecord(ctx, "Error in Base64 Encoder. Buffer too small");
    return SMF_EENCODE;
  }
  snprintf(ctx->content + endAt, capacity - endAt, "\n%s", kEnd);
  ctx->used_len = endAt + 1 + strlen(kEnd);
  if (strlen(ctx->content) != ctx->used_len) {
    smfIRecord(ctx, "Error in Signature Length Calculation");
    return SMF_EINTERNAL;
  }
  if (out_len != nullptr) {
    char* buffer = out_buffer != nullptr ? *out_buffer : nullptr;
    size_t given = *out_len;
    *out_len = (size_t)ctx->used_len;
    if (buffer == nullptr) {
      smfIRecord(ctx, "Output buffer for manifest file is null");
      return SMF_EINVARG;
    }
    if (given == 0)
      return SMF_OK;
    if (given < ctx->used_len) {
      smfIRecord(ctx, "Output buffer for manifest file too small");
      return SMF_EINVARG;
    }
    memcpy(buffer, ctx->content, (size_t)ctx->used_len);
  }
  return SMF_OK;
}

/* A context is ready to sign once its header was written (write mode). */
bool readyToSign(const SMF_CTX* ctx)
{
  return ctx->mode == SMF_WRITE_MODE && ctx->content != nullptr && ctx->used_len != 0;
}

/* Steps shared by both signing calls up to the plain signature. */
SMF prepare(SMF_CTX* ctx, const char* readModeMsg, const char* wanted, size_t wantedLen, const char* formatTrace,
            const char* formatMsg)
{
  if (!readyToSign(ctx)) {
    smfIRecord(ctx, readModeMsg);
    return SMF_EINTERNAL;
  }
  if (ctx->signature_format == nullptr) {
    ctx->signature_format = strdup(wanted);
    if (ctx->signature_format == nullptr)
      return SMF_ENOMEM;
  } else if (strncmp(ctx->signature_format, wanted, wantedLen) != 0) {
    smfITraceErr(__LINE__, "%s", formatTrace);
    smfIRecord(ctx, formatMsg);
    return SMF_EINVARG;
  }
  if (!ManifestReserve(ctx, 52))
    return SMF_EPARSE;
  ctx->content[ctx->used_len] = '\n';
  ctx->used_len++;
  ctx->body_len++;
  ctx->content[ctx->used_len] = '\0';
  return SMF_OK;
}

}  // namespace

extern "C" {

SMF CreateManifestSignature(SMF_CTX* ctx, const char* format, size_t format_len, const char* content,
                            size_t content_len, unsigned char** signature, unsigned int* signature_len,
                            SSF_SUP_CTX* support, unsigned char flag, const char* signer_key, const char* password)
try
{
  ctx = smfIContext(ctx);
  SsfSigRcpSsfInfo* info = nullptr;
  SsfSigRcpSsfInfoList* list = nullptr;
  SsfOctet* encoded = nullptr;
  unsigned int encodedLen = 0;
  unsigned int pwLen = password != nullptr ? (unsigned int)strlen(password) : 0;
  int signerResult = 0;
  /* The crypto library takes the content's length as a 32-bit count: a
   * longer text is refused, never signed over a part of it. */
  if (content_len > UINT_MAX || format_len > UINT_MAX) {
    smfIRecordf(ctx, __LINE__, "The manifest text of %llu bytes is too long to be signed (at most %u bytes)",
                (unsigned long long)content_len, UINT_MAX);
    return smfIFail(ctx, SMF_EINVARG);
  }
  /* The signer's result until the library judged it (SSF_API_UNDEFINED_RESULT). */
  const int untouched = 28;
  int rc = SsfLibNEWSigRcpSsfInfo(support, kImplicitId, 10, nullptr, 0, signer_key, (unsigned int)strlen(signer_key),
                                  password, pwLen, untouched, &info);
  smfITrace(3, "SsfSign set signer key:        %s\n", signer_key);
  if (pwLen != 0)
    smfITrace(3, "SsfSign set password for signer key\n");
  if (rc == 0) {
    rc = SsfLibINSSigRcpSsfInfo(support, info, &list);
    if (rc != 0)
      SsfLibDELSigRcpSsfInfo(support, &info);
  }
  if (rc == 0) {
    rc = SsfLibEncode(support, format, (unsigned int)format_len, (const SsfOctet*)content, (unsigned int)content_len,
                      &encoded, &encodedLen);
    smfITrace(3, "SsfSign set signature format : %s\n", format);
  }
  if (rc == 0) {
    if (ctx->signature_hash == nullptr) {
      smfITrace(2, "SMF: No signature hash algorithm defined, use default\n");
      ctx->signature_hash = strdup("SHA256");
    }
    const char* hash = ctx->signature_hash != nullptr ? ctx->signature_hash : "SHA256";
    smfITrace(3, "SsfSign set signature alg.   : %s\n", hash);
    rc = SsfLibSign(support, format, (unsigned int)format_len, hash, (unsigned int)strlen(hash), flag, 1, encoded,
                    encodedLen, list, signature, signature_len);
    if (rc != 0) {
      smfITrace(3, "SsfSign failed with %d\n", rc);
      /* Only a result the library gave the signer is its own: a signing
       * that failed before the signer was reached (format, hash, data) is
       * explained by the library's last error for its code. */
      if (list != nullptr && list->info != nullptr && list->info->result != untouched)
        signerResult = list->info->result;
    }
  }
  if (list != nullptr)
    SsfLibDELSigRcpSsfInfoList(support, &list);
  if (encoded != nullptr)
    SsfLibDELSsfOctetstring(support, &encoded);
  if (rc == 0)
    return SMF_OK;
  smfIFail(ctx, SMF_ESSFLIB);
  if (ctx->ssf_rc == 0)
    ctx->ssf_rc = rc;
  if (ctx->error_text == nullptr) {
    char* text = ManifestGetCryptoLastError(support, 0, rc, signerResult);
    if (text != nullptr) {
      smfIRecord(ctx, text);
      free(text);
    }
  }
  return SMF_ESSFLIB;
}
catch (...)
{
  return smfICaught(ctx);
}

/* What both signing calls do first: the library and the context must be
 * ready for the format, then the manifest text is signed with the key.
 * SMF_OK with the signature in *sig; otherwise the code the call returns. */
static SMF signText(SMF_CTX*& ctx, size_t* out_len, const char* who, const char* readModeText, const char* fmt,
                    size_t fmtLen, const char* fmtText, const char* fmtRecord, const char*& key,
                    const char* password, SSF_SUP_CTX** support, const char** format, unsigned char** sig,
                    unsigned int* sigLen)
{
  ctx = smfIContext(ctx);
  /* A context that is not ready is that, library or not. */
  if (!readyToSign(ctx)) {
    smfIRecord(ctx, readModeText);
    return smfIFail(ctx, SMF_EINTERNAL);
  }
  if (smfINeedLibrary(ctx) != SMF_OK) {
    if (out_len != nullptr)
      *out_len = 0;
    return SMF_ELIBRARY;
  }
  SMF rc = prepare(ctx, readModeText, fmt, fmtLen, fmtText, fmtRecord);
  if (rc != SMF_OK)
    return smfIFail(ctx, rc);
  if (key == nullptr || *key == '\0')
    key = kDefaultKey;
  smfITrace(3, "%s: create signature\n", who);
  *support = smfISupport();
  *format = ManifestSignFormat(ctx->signature_format);
  rc = CreateManifestSignature(ctx, *format, strlen(*format), ctx->content, (size_t)ctx->used_len, sig, sigLen,
                               *support, 1, key, password);
  if (rc != SMF_OK) {
    smfITrace(2, "CreateManifestSignature failed with %s\n", ManifestSmfRcName(rc));
    return smfIFail(ctx, rc);
  }
  return SMF_OK;
}

SMF ManifestSign(SMF_CTX* ctx, const char* key, const char* password, const char* tsa_url, const char* proxy_url,
                 char** out_buffer, size_t* out_len)
try
{
  SSF_SUP_CTX* support = nullptr;
  const char* format = nullptr;
  unsigned char* sig = nullptr;
  unsigned int sigLen = 0;
  SMF rc = signText(ctx, out_len, "ManifestSign", "Manifest context is not ready to sign (read mode) ", "PKCS7-TSTAMP",
                    12, "SMF: Format must be PKCS7-TSTAMP ", "Invalid SSF format supplied (must be PKCS7-TSTAMP)",
                    key, password, &support, &format, &sig, &sigLen);
  if (rc != SMF_OK)
    return rc;
  SMFUTIL_TSREQ* req = nullptr;
  if (tsa_url == nullptr || *tsa_url == '\0') {
    smfIRecord(ctx, "No Timestamp Authority set");
    rc = SMF_ETSA;
  } else if ((req = SmfUtilCreateTimestampRequest()) == nullptr) {
    /* The request record is all it allocates. */
    smfIRecord(ctx, "TSA initialization method failed ");
    rc = SMF_ENOMEM;
  } else {
    req->crypto_ctx = support;
    req->signature = sig;
    req->signature_len = (int)sigLen;
    req->signature_format = format;
    req->signature_hash = ctx->signature_hash != nullptr ? ctx->signature_hash : "SHA256";
    req->pse_path = key;
    req->pse_password = password;
    req->tsa_url = tsa_url;
    req->proxy_url = proxy_url;
    SmfUtilTimestampRequest(req);
    if (req->error->rc != 0) {
      const char* text = req->error->message != nullptr ? req->error->message : "Timestamp request failed";
      smfITraceErr(__LINE__, "%s\n", text);
      smfIRecord(ctx, text);
      /* Memory that ran out in any layer of the exchange (the request's
       * own allocations, the network interface, the SSL layer, the crypto
       * library) is memory, not a time stamp that was refused. */
      rc = req->error->rc == -1 || req->error->rc == 255 ? SMF_ENOMEM : SMF_ESIGNATURE;
    } else {
      rc = armour(ctx, req->ts_signature, (size_t)req->ts_signature_len, out_buffer, out_len);
    }
  }
  SmfUtilFreeTimestampRequest(req);
  SsfLibDELSsfOctetstring(support, &sig);
  return smfIFail(ctx, rc);
}
catch (...)
{
  return smfICaught(ctx);
}

SMF ManifestLocalSign(SMF_CTX* ctx, const char* key, const char* password, char** out_buffer, size_t* out_len)
try
{
  SSF_SUP_CTX* support = nullptr;
  const char* format = nullptr;
  unsigned char* sig = nullptr;
  unsigned int sigLen = 0;
  SMF rc = signText(ctx, out_len, "ManifestLocalSign",
                    "ManifestLocalSign: Manifest context is not ready to sign (read mode) ", "PKCS7", 5,
                    "SMF: Format must be PKCS7 ", "Invalid SSF format supplied (must be PKCS7)", key, password,
                    &support, &format, &sig, &sigLen);
  if (rc != SMF_OK)
    return rc;
  rc = armour(ctx, sig, sigLen, out_buffer, out_len);
  SsfLibDELSsfOctetstring(support, &sig);
  return smfIFail(ctx, rc);
}
catch (...)
{
  return smfICaught(ctx);
}

}  // extern "C"
