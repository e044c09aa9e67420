/* Manifest verification: loads a signed manifest, checks its signature
 * against the built-in profiles or a caller's key, classifies the signer,
 * checks signer and time-stamp certificates against CRLs and, on request,
 * the local files against the listed digests. */
#include "zormft.h"
#include "sntmftint.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dptrc.h"
#include "ssfsup.h"

namespace {

// Verifies a signed manifest and reports a result, a severity and the signer's class in the
// context. The public entry points end in ValidateManifestSignature, which copies the text into
// the context, has it parsed, decodes the signature block, verifies it against a profile, fills
// the requested outputs and then checks the certificates against the CRLs. The helpers in the
// unnamed namespace record their texts and codes in the same context, so the order matters: the
// shared clean-up at the end fills only codes and texts that are still empty. The listed files are
// checked last, and only behind a verified signature.
const char kProdProfile[] = "WAWmgcrmw";
// Used only when the caller passes no key and the first built-in profile leaves the signer
// unknown. A success with it ends as SMF_ESIGNATURE_VALIDATION, not as SMF_OK.
const char kValProfile[] = "HEJkmdotmjkmr";
// ctx->signer points directly at one of these four texts. They are static, so the pointer stays
// good after the call and must not be freed.
const char kSignerSoftware[] = "ZOR software";
const char kSignerValidation[] = "ZOR validation";
const char kSignerExternal[] = "External";
const char kSignerUnknown[] = "Unknown signer";
// Goes into message texts only; nothing here downloads from it.
const char kCrlAddress[] = "https://crl.zormuv.example/crl/crlbag.p7s";
/* The longest text a check can take: a signed part of at most 4 GiB - 1
 * bytes (what the crypto library counts) and a signature block of at most
 * 16 MiB behind it. */
const uint64_t kMaxCheckedLength = (uint64_t)UINT_MAX + (16u << 20);

/* Copies a value into a caller's output pair; a buffer smaller than the
 * value (by the length given) is replaced by a new heap buffer. */
bool putOut(void** buffer, uint32_t* length, const void* value, size_t n, bool text)
{
  // An output the caller did not ask for counts as success, so fillOutputs can call this without
  // testing each pair first.
  if (buffer == nullptr || length == nullptr)
    return true;
  // Text needs one byte more for its terminator, but the length handed back leaves it out. A value
  // of 4 characters needs 5: a buffer announced with 5 is kept and comes back with length 4, one
  // announced with 4 is replaced.
  size_t need = text ? n + 1 : n;
  if (*buffer == nullptr || *length < need) {
    // At least one byte is requested because malloc(0) may return null, which would look like
    // running out of memory. The caller's former buffer is not freed here, so it stays the
    // caller's to manage; a new one has to be released with free.
    void* fresh = malloc(need > 0 ? need : 1);
    if (fresh == nullptr)
      return false;
    *buffer = fresh;
  }
  // An empty value may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0)
    memcpy(*buffer, value, n);
  if (text)
    static_cast<char*>(*buffer)[n] = '\0';
  *length = (uint32_t)n;
  return true;
}

// Prefers the crypto library's own text for the code and uses the fallback only when there is
// none. With a null fallback nothing is recorded in that case. The library text belongs to this
// function and is freed once recorded.
void recordLastError(SMF_CTX* ctx, SSF_SUP_CTX* support, int requireKind, int code, const char* fallback)
{
  char* text = ManifestGetCryptoLastError(support, requireKind, code, 0);
  if (text != nullptr) {
    smfIRecord(ctx, text);
    free(text);
  } else if (fallback != nullptr) {
    smfIRecord(ctx, fallback);
  }
}

// The message texts for one role, so that checkCertificate can serve both the signer and the
// time-stamp authority.
struct CrlNames {
  const char* decodeFailed;
  const char* checkFailed;
  const char* revoked;
  const char* valid;
};

/* Checks one certificate of the signer list against the decoded CRLs.
 * Returns the SMF result; *ssf receives the check's code. */
SMF checkCertificate(SMF_CTX* ctx, SSF_SUP_CTX* support, const SsfSigRcpSsfInfo* entry, SsfCrlArray crls,
                     unsigned int count, const char* profile, const char* password, bool withTime,
                     const CrlNames& names, int* ssf)
{
  // Looked up at run time and possibly null, so each pointer is tested before its call. Without
  // the decoder the certificate counts as not decodable, and the check fails instead of being
  // skipped.
  auto fromAsn1 = SSF_SUP_FUNC(support, SsfCertfromASN1);
  auto freeCert = SSF_SUP_FUNC(support, SsfFreeCertificate);
  SsfCertificate cert = nullptr;
  if (fromAsn1 == nullptr || fromAsn1(entry->profile, entry->profileLen, &cert) != 0) {
    smfIRecord(ctx, names.decodeFailed);
    return SMF_ESSFLIB;
  }
  // Neither of the two values accepted below, so a check that returns 0 without setting a reason
  // is treated as revoked.
  int reason = -1;
  int detail = 0;
  unsigned int pwLen = password != nullptr ? (unsigned int)strlen(password) : 0;
  // The signer's certificate is checked together with the signing time from entry->reserved, the
  // field fillOutputs hands out as signing time. For the time-stamp authority null and 0 are
  // passed instead.
  int rc = SsfLibCheckCertWithCrlArray(support, cert, crls, count, 1, profile, (unsigned int)strlen(profile), password,
                                       pwLen, withTime ? (const char*)entry->reserved : nullptr,
                                       withTime ? entry->reservedLen : 0, &reason, &detail);
  if (freeCert != nullptr)
    freeCert(&cert);
  if (rc != 0) {
    *ssf = rc;
    // The first crypto code recorded in the context is kept; a later one does not replace it.
    if (ctx->ssf_rc == 0)
      ctx->ssf_rc = rc;
    char* text = ManifestGetCryptoLastError(support, 0, rc, 0);
    if (text == nullptr) {
      smfIRecord(ctx, names.checkFailed);
      return SMF_ECRL;
    }
    smfIRecord(ctx, text);
    free(text);
    // The severity chosen here decides whether local files are still checked: a revoked
    // certificate is an ERROR and stops that, while an outdated CRL or another failure is a
    // WARNING and does not. The code goes straight into ctx->smf_rc, where the clean-up in
    // ValidateManifestSignature leaves it alone.
    if (rc == SSF_API_REVOCATION_CERT_REVOKED) {
      ctx->smf_rc = SMF_ECRL_REVOKED;
      ctx->severity = SMF_SEVERITY_ERROR;
    } else if (rc == SSF_API_CRL_OUTDATED) {
      smfIRecord(ctx, (std::string("CRL outdated. Download and use CRL from ") + kCrlAddress).c_str());
      ctx->smf_rc = SMF_ECRL_OUTDATED;
      ctx->severity = SMF_SEVERITY_WARNING;
    } else {
      ctx->smf_rc = SMF_ECRL;
      ctx->severity = SMF_SEVERITY_WARNING;
    }
    return ctx->smf_rc;
  }
  // The check ran without error, so the reason decides. Only these two values count as not
  // revoked; every other one ends in SMF_ECRL_REVOKED below.
  if (reason == 65535 || reason == 8) {
    smfITrace(3, "%s", names.valid);
    return SMF_OK;
  }
  smfIRecord(ctx, names.revoked);
  smfITraceErr(__LINE__, "Revocation Reason Code = %d\n", reason);
  ctx->severity = SMF_SEVERITY_ERROR;
  return SMF_ECRL_REVOKED;
}

/* CRL checks of the signer and the time-stamp authority certificates. */
SMF checkCrls(SMF_CTX* ctx, SSF_SUP_CTX* support, SsfSigRcpSsfInfoList* list, const void* crl_data, size_t crl_len,
              const char* profile, const char* password, int* ssf)
{
  // The list is read by position: the first entry is the signer, the second the time-stamp
  // authority. Both must carry a certificate, so a signature without time stamp information cannot
  // pass a CRL check. These tests come before the decoding, so their returns have no CRL array to
  // release.
  if (list == nullptr) {
    smfIRecord(ctx, "Invalid (null) signer list.\n");
    return SMF_EINVARG;
  }
  if (list->info == nullptr || list->info->profile == nullptr || list->info->profileLen == 0) {
    smfIRecord(ctx, "No signer information available.\n");
    return SMF_EINVARG;
  }
  if (list->next == nullptr || list->next->info == nullptr || list->next->info->profile == nullptr ||
      list->next->info->profileLen == 0) {
    smfIRecord(ctx, "No TSA singing information available.\n");
    return SMF_EINVARG;
  }
  SsfCrlArray crls = nullptr;
  unsigned int count = 0;
  int rc = SsfLibDecodeCrlArray(support, (const SsfOctet*)crl_data, (unsigned int)crl_len, &crls, &count);
  if (rc != 0) {
    *ssf = rc;
    recordLastError(ctx, support, 0, rc, "Error in CRL Decode");
    return SMF_ECRL;
  }
  static const CrlNames signerNames = {"Error in Signer Certificate Decode", "Error in Signer SsfCheckCertWithCrlArray",
                                       "Signer Certificate revoked", "Signer Certificate valid, not revoked\n"};
  static const CrlNames tsaNames = {"Error in TSA Certificate Decoder", "Error in TSA SsfCheckCertWithCrlArray",
                                    "TSA Certificate revoked ", "TSA Certificate valid, not revoked\n"};
  // The second check runs only when the first one passed, so the recorded reason belongs to the
  // first certificate that failed. The array serves both checks and is released after them,
  // whatever the result.
  SMF result = checkCertificate(ctx, support, list->info, crls, count, profile, password, true, signerNames, ssf);
  if (result == SMF_OK)
    result = checkCertificate(ctx, support, list->next->info, crls, count, profile, password, false, tsaNames, ssf);
  SsfLibFreeCrlArray(support, &crls, count);
  return result;
}

/* Outputs after a successful verification. */
SMF fillOutputs(SMF_CTX* ctx, SSF_SUP_CTX* support, SsfSigRcpSsfInfoList* list, void** out[6], uint32_t* outLen[6])
{
  bool any = false;
  // A pair counts as requested only when both of its pointers are set. With none requested, a
  // missing signer list is no error.
  for (int i = 0; i < 6; ++i)
    any = any || (out[i] != nullptr && outLen[i] != nullptr);
  if (!any)
    return SMF_OK;
  if (list == nullptr || list->info == nullptr || list->info->profile == nullptr || list->info->profileLen == 0) {
    smfIRecord(ctx, "No signer information available.\n");
    return SMF_ESSFLIB;
  }
  const SsfSigRcpSsfInfo* s = list->info;
  // The pairs are filled in order and a failure stops the rest. Pairs filled before it stay with
  // the caller, who has to release them even when the call fails.
  if (!putOut(out[0], outLen[0], s->profile, s->profileLen, false)) {
    smfIRecord(ctx, "No memory available for signer certificate.");
    return SMF_ENOMEM;
  }
  if (!putOut(out[1], outLen[1], s->sigRcpId, s->sigRcpIdLen, true)) {
    smfIRecord(ctx, "No memory available for signer Id.");
    return SMF_ENOMEM;
  }
  if (out[2] != nullptr && outLen[2] != nullptr) {
    auto fromAsn1 = SSF_SUP_FUNC(support, SsfCertfromASN1);
    auto parse = SSF_SUP_FUNC(support, SsfParseCertificate);
    auto freeCert = SSF_SUP_FUNC(support, SsfFreeCertificate);
    SsfCertificate cert = nullptr;
    // A missing library function gets an error code of its own, so it takes the same path as a
    // failed call and ends in SMF_ESSFLIB.
    const int crc = fromAsn1 != nullptr ? fromAsn1(s->profile, s->profileLen, &cert) : SSF_API_SECTK_FUNCTION_NOT_AVAIL;
    if (crc != 0) {
      /* A certificate that could not be decoded for memory is memory. */
      if (crc == SSF_API_NOMEMORY) {
        smfIRecord(ctx, "No memory available for the signer certificate (SsfCertfromASN1).");
        return SMF_ENOMEM;
      }
      smfIRecord(ctx, "SsfCertfromASN1 failed");
      return SMF_ESSFLIB;
    }
    SsfOctet* issuer = nullptr;
    unsigned int issuerLen = 0;
    int rc = parse != nullptr ? parse(cert, "ISSUER", 6, &issuer, &issuerLen) : SSF_API_SECTK_FUNCTION_NOT_AVAIL;
    // The certificate is released before the result is looked at, so that each return below is
    // free of it. The issuer is a separate library buffer and is released on its own.
    if (freeCert != nullptr)
      freeCert(&cert);
    if (rc != 0) {
      if (issuer != nullptr)
        SsfLibDELSsfOctetstring(support, &issuer);
      if (rc == SSF_API_NOMEMORY) {
        smfIRecord(ctx, "No memory available for signer issuer (SsfParseCertificate).");
        return SMF_ENOMEM;
      }
      smfIRecord(ctx, "SsfParseCertificate failed");
      return SMF_ESSFLIB;
    }
    // The result is kept in a variable so that the library's issuer buffer is released before a
    // failed copy returns.
    bool ok = putOut(out[2], outLen[2], issuer, issuerLen, true);
    SsfLibDELSsfOctetstring(support, &issuer);
    if (!ok) {
      smfIRecord(ctx, "No memory available for signer issuer.");
      return SMF_ENOMEM;
    }
  }
  if (!putOut(out[3], outLen[3], s->reserved, s->reservedLen, true)) {
    smfIRecord(ctx, "No memory available for signing time.");
    return SMF_ENOMEM;
  }
  // Without a second list entry the two time-stamp outputs stay as the caller passed them, and the
  // call still succeeds.
  const SsfSigRcpSsfInfo* t = list->next != nullptr ? list->next->info : nullptr;
  if (t != nullptr) {
    if (!putOut(out[4], outLen[4], t->sigRcpId, t->sigRcpIdLen, true)) {
      smfIRecord(ctx, "No memory available for TSA Id.");
      return SMF_ENOMEM;
    }
    if (!putOut(out[5], outLen[5], t->profile, t->profileLen, false)) {
      smfIRecord(ctx, "No memory available for TSA certificate.");
      return SMF_ENOMEM;
    }
  }
  return SMF_OK;
}

}  // namespace

extern "C" {

// Works in stages. Up to the decoded signature block a failure returns at once through smfIFail;
// from the signer set-up on, crypto objects may exist and a failure jumps to the bookkeeping
// label, which releases them. The result can be something other than SMF_OK although the signature
// verified, for example when no CRL was given, so callers need the severity too.
SMF ValidateManifestSignature(SMF_CTX* ctx, const char* manifest, size_t length, const char* key_profile,
                              const char* password, const void* crl_data, size_t crl_len, unsigned char check_files,
                              unsigned char** signer_cert, uint32_t* signer_cert_len, char** signer_id,
                              uint32_t* signer_id_len, char** signer_issuer, uint32_t* signer_issuer_len,
                              char** signing_time, uint32_t* signing_time_len, char** tsa_id, uint32_t* tsa_id_len,
                              unsigned char** tsa_cert, uint32_t* tsa_cert_len)
try
{
  ctx = smfIContext(ctx);
  if (smfINeedLibrary(ctx) != SMF_OK)
    return SMF_ELIBRARY;
  SSF_SUP_CTX* support = smfISupport();
  SMF result = SMF_OK;
  int ssf = 0;
  bool verified = false;   /* the crypto library accepted the signature */
  // An empty key name means the same as none: the built-in profiles are used.
  if (key_profile != nullptr && *key_profile == '\0')
    key_profile = nullptr;

  /* Arguments, load, parse and decode. */
  if (manifest == nullptr || length == 0) {
    smfITraceErr(__LINE__, "No signed manifest file passed \n");
    smfIRecord(ctx, "No signed manifest file passed ");
    ctx->severity = SMF_SEVERITY_ERROR;
    return smfIFail(ctx, SMF_EINVARG);
  }
  if (ctx->used_len != 0 && ctx->content == nullptr) {
    smfITraceErr(__LINE__, "No manifest context available \n");
    smfIRecord(ctx, "No manifest context available ");
    return smfIFail(ctx, SMF_EINTERNAL);
  }
  /* The crypto library takes the signed part and the signature as 32-bit
   * counts: a text that cannot be checked whole is refused before it is
   * read (the signature block of a signed text is small), or after the
   * parse, when one of its two parts is too long. */
  if (length > kMaxCheckedLength) {
    smfIRecordf(ctx, __LINE__, "The manifest text of %llu bytes is too long to be checked",
                (unsigned long long)length);
    ctx->severity = SMF_SEVERITY_ERROR;
    return smfIFail(ctx, SMF_EINVARG);
  }
  // The terminator is written only where it fits. A text of exactly SMF_BUILTIN_BUFFER_SIZE bytes
  // gets none, so ctx->used_len marks the end of the text, not a zero byte.
  if (length <= SMF_BUILTIN_BUFFER_SIZE) {
    memcpy(ctx->builtin, manifest, length);
    if (length < SMF_BUILTIN_BUFFER_SIZE)
      ctx->builtin[length] = '\0';
    ctx->content = ctx->builtin;
  } else {
    char* heap = (char*)malloc(length + 1);
    if (heap == nullptr) {
      smfITraceErr(__LINE__, "Error in allocation memory for manifest file\n");
      smfIRecord(ctx, "Error in allocation memory for manifest file");
      return smfIFail(ctx, SMF_EINTERNAL);
    }
    memcpy(heap, manifest, length);
    heap[length] = '\0';
    // The old buffer is freed only after the copy, so a manifest that lies in that very buffer is
    // still read correctly. The context owns the new one.
    free(ctx->heap_buffer);
    ctx->heap_buffer = heap;
    ctx->heap_size = length + 1;
    ctx->content = heap;
  }
  // Leftovers of an earlier call on this context must go before the parse: an offset of 0 is read
  // below as a part that was never reached.
  ctx->used_len = length;
  ctx->mode = 2;
  ctx->result_slot = 0;
  ctx->entry_count = 0;
  ctx->header_len = 0;
  ctx->body_len = 0;
  ctx->body_offset = 0;
  ctx->signature_offset = 0;

  SMF prc = ManifestParse(ctx, &ctx->result_slot, 0);
  // The parser can report lack of memory by its return value or in the context, so both are
  // tested, and before the general error, which would blame the text.
  if (prc == SMF_ENOMEM || ctx->smf_rc == SMF_ENOMEM) {
    /* Memory ran out while the text was read: no judgement on the text. */
    ctx->severity = SMF_SEVERITY_ERROR;
    return smfIFail(ctx, SMF_ENOMEM);
  }
  if (prc != SMF_OK) {
    smfITraceErr(__LINE__, "Error in manifest parser\n");
    smfIRecord(ctx, "Error in manifest parser");
    ctx->severity = SMF_SEVERITY_ERROR;
    return smfIFail(ctx, SMF_EPARSE);
  }
  if (ctx->body_offset == 0 || ctx->signature_offset == 0 || ctx->signature_offset >= ctx->used_len) {
    /* The text ended before the part it needs: say which. The parser's
     * state tells how far it got: the magic line (0), the header (1 to 3),
     * or the body (4), whose first line a text cut right behind the empty
     * line that ends the header never reaches. */
    const char* reason = ctx->result_slot == 0        ? "The manifest text has no header (no first line \"ZOR-MANIFEST\")"
                         : ctx->result_slot != 4      ? "The manifest text has no body (the header does not end)"
                         : ctx->body_offset == 0      ? "The manifest text has no body (the text ends behind the header)"
                                                      : "The manifest text has no signature block";
    smfITraceErr(__LINE__, "%s\n", reason);
    smfIRecord(ctx, reason);
    return smfIFail(ctx, SMF_EPARSE);
  }

  uint64_t signedLen = ctx->header_len + ctx->body_len;
  // Held at 0 when the parts add up to more than the text, because the unsigned subtraction would
  // wrap. With 1000 bytes used and 800 signed the block has 200; a block of 0 is refused by the
  // length test below.
  uint64_t blockLen = ctx->used_len > signedLen ? ctx->used_len - signedLen : 0;
  if (signedLen > UINT_MAX || blockLen > UINT_MAX) {
    smfIRecordf(ctx, __LINE__, "The manifest text of %llu bytes is too long to be checked (signed part %llu bytes)",
                (unsigned long long)ctx->used_len, (unsigned long long)signedLen);
    ctx->severity = SMF_SEVERITY_ERROR;
    return smfIFail(ctx, SMF_EINVARG);
  }
  // The signed part is taken as the first signedLen bytes of the text, and the block starts
  // directly behind it.
  unsigned char* block = (unsigned char*)ctx->content + signedLen;
  size_t sigLen = 0;
  // Leaves out 26 bytes in front and 24 behind, so a block of 150 bytes has 100 characters to
  // decode, at most 75 bytes. The test for 50 keeps the subtraction from wrapping. The output goes
  // over the block itself and starts 26 bytes ahead of the input. From here on the signature text
  // in ctx->content is overwritten, while the signed part is unchanged.
  if (blockLen < 50 ||
      haDecBase64((const char*)block + 26, (size_t)blockLen - 50, 3, 3, block, (size_t)blockLen, &sigLen, nullptr) !=
          0) {
    smfITraceErr(__LINE__, "Error in Base64 Decoder\n");
    smfIRecord(ctx, "Error in Base64 Decoder");
    if (ctx->severity == 0)
      ctx->severity = SMF_SEVERITY_WARNING;
    return smfIFail(ctx, SMF_EDECODE);
  }

  /* Signer set-up. */
  SsfSigRcpSsfInfoList* list = nullptr;
  SsfOctet* encoded = nullptr;
  unsigned int encodedLen = 0;
  SsfOctet* outContent = nullptr;
  unsigned int outContentLen = 0;
  // Has to name the profile that accepts the signature, since the CRL checks use it; it is
  // switched when the validation profile succeeds.
  const char* crlProfile = key_profile != nullptr ? key_profile : kProdProfile;
  unsigned int pwLen = password != nullptr ? (unsigned int)strlen(password) : 0;
  ctx->signer = kSignerUnknown;
  // With a caller's key the result starts as SMF_ESIGNATURE_EXTERNAL, and nothing below turns it
  // back into SMF_OK.
  if (key_profile != nullptr) {
    ctx->signer = kSignerExternal;
    ctx->severity = SMF_SEVERITY_WARNING;
    smfIRecord(ctx, "The signature was verified with an external key");
    result = SMF_ESIGNATURE_EXTERNAL;
  } else {
    ctx->signer = kSignerValidation;
  }

  const char* format = ctx->signature_format;
  // Declared ahead of the first goto, since C++ does not allow a jump past an initialised variable
  // into its scope. The later stages keep their variables in blocks of their own for the same
  // reason.
  size_t formatLen = 0;
  if (format == nullptr || (strncmp(format, "PKCS7-TSTAMP", 12) != 0 && strncmp(format, "PKCS7", 5) != 0)) {
    ctx->severity = SMF_SEVERITY_WARNING;
    smfIRecord(ctx, "The signature format is invalid");
    result = SMF_ESIGNATURE;
    ssf = SSF_API_SIGNER_ERRORS;
    goto bookkeeping;
  }
  // The time-stamp format counts as exactly 12 characters, whatever follows it; another format is
  // passed in full, so "PKCS7" gives 5.
  formatLen = strncmp(format, "PKCS7-TSTAMP", 12) == 0 ? 12 : strlen(format);
  // A missing time stamp does not stop the verification, but the result is no longer SMF_OK.
  if (formatLen != 12) {
    ctx->severity = SMF_SEVERITY_LOGGABLE_WARNING;
    smfIRecord(ctx, "The signature was without time stamp");
    ctx->severity = SMF_SEVERITY_LOGGABLE_WARNING;
    result = SMF_ESIGNATURE_EXTERNAL;
  }
  {
    // The library verifies the signature against this encoded form of the signed part, not against
    // the text itself.
    int rc = SsfLibEncode(support, format, (unsigned int)formatLen, (const SsfOctet*)ctx->content,
                          (unsigned int)signedLen, &encoded, &encodedLen);
    if (rc != 0) {
      result = SMF_ESSFLIB;
      ssf = rc;
      goto bookkeeping;
    }
  }

  /* Verification. */
  {
    const char* profile = key_profile != nullptr ? key_profile : kProdProfile;
    int rc = SsfLibVerify(support, format, (unsigned int)formatLen, 1, block, (unsigned int)sigLen, encoded,
                          encodedLen, profile, (unsigned int)strlen(profile), password, pwLen, &list, &outContent,
                          &outContentLen);
    // With a caller's key there is one attempt only. With the built-in profiles a second attempt
    // follows, but only when the first signer is unknown; any other signer error stands.
    if (key_profile != nullptr) {
      if (rc == 0) {
        ctx->signer = kSignerExternal;
        result = SMF_ESIGNATURE_EXTERNAL;
      }
    } else if (rc == 0) {
      ctx->signer = kSignerSoftware;
    } else if (rc == SSF_API_SIGNER_ERRORS && list != nullptr && list->info != nullptr &&
               list->info->result == SSF_API_UNKNOWN_SIGNER) {
      // Both results of the first attempt are released before the second call fills the same
      // variables.
      SsfLibDELSigRcpSsfInfoList(support, &list);
      if (outContent != nullptr)
        SsfLibDELSsfOctetstring(support, &outContent);
      rc = SsfLibVerify(support, format, (unsigned int)formatLen, 1, block, (unsigned int)sigLen, encoded, encodedLen,
                        kValProfile, (unsigned int)strlen(kValProfile), password, pwLen, &list, &outContent,
                        &outContentLen);
      if (rc == 0) {
        ctx->signer = kSignerValidation;
        ctx->severity = SMF_SEVERITY_LOGGABLE_WARNING;
        result = SMF_ESIGNATURE_VALIDATION;
        crlProfile = kValProfile;
      }
    }
    if (rc != 0) {
      ctx->signer = kSignerUnknown;
      smfITrace(2, "SsfVerify failed with %d\n", rc);
      // The signer's own result says more than the general code. If the call returns
      // SSF_API_SIGNER_ERRORS and the first entry holds SSF_API_UNKNOWN_SIGNER, the latter is
      // reported; without a list the general code stays.
      int signerResult = (list != nullptr && list->info != nullptr) ? list->info->result : 0;
      if (rc == SSF_API_SIGNER_ERRORS) {
        result = SMF_ESIGNATURE;
        // A signer unknown to the caller's own key is a WARNING; any other signer error is an
        // ERROR.
        ctx->severity = (key_profile != nullptr && signerResult == SSF_API_UNKNOWN_SIGNER) ? SMF_SEVERITY_WARNING
                                                                                            : SMF_SEVERITY_ERROR;
      } else {
        result = SMF_ESSFLIB;
        ctx->severity = SMF_SEVERITY_WARNING;
      }
      /* Memory that ran out is the call's failure: a signer's result
       * left from before it is no judgement on the signer. */
      ssf = rc == SSF_API_NOMEMORY ? rc : signerResult != 0 ? signerResult : rc;
      if (rc != SSF_API_SIGNER_ERRORS)
        smfITrace(3, " SSF Error %s\n", SsfErrorName(ssf));
      /* With an external key the warning about it is recorded already:
       * the crypto library's reason (which PSE, and why it cannot be used)
       * follows it, never lost behind it. */
      if (key_profile != nullptr && ssf != SSF_API_NOMEMORY)
        recordLastError(ctx, support, 1, ssf, nullptr);
      goto bookkeeping;
    }
  }

  // Set before the outputs and the CRL checks, so that a mere warning from them, such as a missing
  // CRL, does not prevent the file check.
  verified = true;

  /* Outputs. */
  {
    // The order is fixed by fillOutputs, which addresses the pairs by index; both arrays must
    // change together with it.
    void** out[6] = {(void**)signer_cert, (void**)signer_id, (void**)signer_issuer,
                     (void**)signing_time, (void**)tsa_id, (void**)tsa_cert};
    uint32_t* outLen[6] = {signer_cert_len, signer_id_len, signer_issuer_len,
                           signing_time_len, tsa_id_len, tsa_cert_len};
    SMF orc = fillOutputs(ctx, support, list, out, outLen);
    if (orc != SMF_OK) {
      result = orc;
      goto bookkeeping;
    }
  }

  /* Revocation lists. */
  if (crl_data != nullptr && crl_len != 0) {
    // A failed check replaces the result so far, so a revoked certificate is reported even where
    // SMF_ESIGNATURE_VALIDATION stood. A passed check leaves the earlier result in place.
    SMF crc = checkCrls(ctx, support, list, crl_data, crl_len, crlProfile, password, &ssf);
    if (crc != SMF_OK) {
      result = crc;
      goto bookkeeping;
    }
  } else if (crl_data == nullptr && ctx->severity == SMF_SEVERITY_OK) {
    // A missing CRL is reported only while the severity is still OK, so a result from a validation
    // or external key is not covered by it.
    ctx->severity = SMF_SEVERITY_LOGGABLE_WARNING;
    if (result == SMF_OK) {
      smfIRecord(ctx, (std::string("CRL missing. Download and use CRL from ") + kCrlAddress).c_str());
      result = SMF_ECRL_MISSING;
    }
  }
  if (result == SMF_OK)
    ctx->severity = SMF_SEVERITY_OK;
  else if (result == SMF_ESIGNATURE_VALIDATION)
    smfIRecord(ctx,
               "The signature was verified successfully, but it was used the ZOR validation (not productive) key");

bookkeeping:
  // Reached by the jumps and by the normal path alike. Codes and text set closer to the cause are
  // kept, and only gaps are filled: with no text yet, the crypto library is asked if there is a
  // crypto code, otherwise the name of the result is recorded.
  if (result != SMF_OK) {
    if (ctx->smf_rc == 0)
      ctx->smf_rc = result;
    if (ctx->ssf_rc == 0)
      ctx->ssf_rc = ssf;
    if (ctx->error_text == nullptr) {
      if (ssf != 0)
        recordLastError(ctx, support, 1, ssf, nullptr);
      else
        smfIRecord(ctx, ManifestSmfRcName(result));
    }
    /* A failed check after a warning-level signer class (validation key)
     * must not read as a pass: every failure other than the three warning
     * results is at least a WARNING. */
    if (ctx->severity == SMF_SEVERITY_OK ||
        (ctx->severity == SMF_SEVERITY_LOGGABLE_WARNING && result != SMF_ECRL_MISSING &&
         result != SMF_ESIGNATURE_EXTERNAL && result != SMF_ESIGNATURE_VALIDATION))
      ctx->severity = SMF_SEVERITY_WARNING;
  }
  // The one place that releases the crypto objects. All three pointers start as null, so a jump
  // from an early stage skips what was never created.
  if (list != nullptr)
    SsfLibDELSigRcpSsfInfoList(support, &list);
  if (outContent != nullptr)
    SsfLibDELSsfOctetstring(support, &outContent);
  if (encoded != nullptr)
    SsfLibDELSsfOctetstring(support, &encoded);
  if (result != SMF_OK && ctx->severity != SMF_SEVERITY_LOGGABLE_WARNING)
    smfITrace(2, "ValidateManifestSignature failed with %s\n", ManifestSmfRcName(result));
  else if (ctx->severity == SMF_SEVERITY_LOGGABLE_WARNING)
    smfITrace(3, "ValidateManifestSignature with validation returned with %s\n", ManifestSmfRcName(result));

  /* Local files: only for a manifest whose signature verified and whose
   * checks did not end in an error. */
  if (check_files == 1 && verified && ctx->severity != SMF_SEVERITY_ERROR) {
    // The second pass over the same text, this time with the file check switched on. Its failure
    // replaces the earlier result, including a warning, and is always an ERROR.
    SMF frc = ManifestParse(ctx, &ctx->result_slot, 1);
    if (frc != SMF_OK) {
      result = frc;
      ctx->severity = SMF_SEVERITY_ERROR;
    }
  }
  // Also the way out for SMF_OK, so successful and failed calls leave through the same function.
  return smfIFail(ctx, result);
}
catch (...)
{
  // No exception may reach a C caller, and building the std::string messages can throw. A handler
  // of a function try block can still use the parameters, so ctx is the resolved context once that
  // first assignment has run, but the locals are gone.
  return smfICaught(ctx);
}

SMF ManifestVerify(SMF_CTX* ctx, const char* manifest, size_t len, const char* key, const char* password,
                   const void* crl_data, size_t crl_len, unsigned char check_files, unsigned char keep_names)
try
{
  // Resolved here as well because the names are stored in the context after the inner call.
  ctx = smfIContext(ctx);
  if (keep_names != 1)
    return ValidateManifestSignature(ctx, manifest, len, key, password, crl_data, crl_len, check_files, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
  // Null and 0 make putOut allocate, so the buffers come from malloc and can be handed to the
  // context.
  char* subject = nullptr;
  uint32_t subjectLen = 0;
  char* issuer = nullptr;
  uint32_t issuerLen = 0;
  SMF rc = ValidateManifestSignature(ctx, manifest, len, key, password, crl_data, crl_len, check_files, nullptr,
                                     nullptr, &subject, &subjectLen, &issuer, &issuerLen, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  // Taken over whatever the result is: the names are filled before the CRL checks, so a revoked
  // signer can still be named. The context owns the buffer from here on, and its previous one is
  // freed first.
  if (subject != nullptr) {
    free(ctx->subject);
    ctx->subject = subject;
  }
  if (issuer != nullptr) {
    free(ctx->issuer);
    ctx->issuer = issuer;
  }
  return rc;
}
catch (...)
{
  return smfICaught(ctx);
}

// The full check: signature, certificates and local files, with signer and issuer kept in the
// context.
SMF ManifestVerifyFiles(SMF_CTX* ctx, const char* manifest, size_t len, const char* key, const char* password,
                        const void* crl_data, size_t crl_len)
try
{
  return ManifestVerify(ctx, manifest, len, key, password, crl_data, crl_len, 1, 1);
}
catch (...)
{
  return smfICaught(ctx);
}

// Differs from ManifestVerifyFiles only in passing 0 for check_files. The CRL checks still run
// when a CRL is given, and the names are kept as well.
SMF ManifestVerifySignatureOnly(SMF_CTX* ctx, const char* manifest, size_t len, const char* key,
                                const char* password, const void* crl_data, size_t crl_len)
try
{
  return ManifestVerify(ctx, manifest, len, key, password, crl_data, crl_len, 0, 1);
}
catch (...)
{
  return smfICaught(ctx);
}

}  // extern "C"
