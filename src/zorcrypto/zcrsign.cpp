// Crypto library signatures: encoding, CMS detached signing and
// verification with trust per profile, digests, RFC 3161 time stamps.
#include "zcrossl.h"  // first: keeps OpenSSL's names apart from the exports
#include <cerrno>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>
#include <limits.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <vector>

#include "zcrint.h"

extern "C" int SsfDELSigRcpSsfInfo(SsfSigRcpSsfInfo** info);
extern "C" int SsfDELSigRcpSsfInfoList(SsfSigRcpSsfInfoList** list);

namespace zcr {
namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using TstPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;

void freeCerts(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }
using CertsPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCerts>>;

int checkFormat(const char* format, unsigned int len) {
    std::string f(format ? format : "", format ? len : 0);
    if (f == SSF_FORMAT_PKCS7 || f == SSF_FORMAT_PKCS7_TSTAMP) return kOk;
    return fail(kInvalidFormat, "unknown signature format \"" + f + "\"");
}

// Decodes a CMS SignedData; result 0, 256 or 328.
int decodeSignedData(const SsfOctet* sig, unsigned int len, CmsPtr& cms) {
    if (sig == nullptr || len == 0) return fail(kDecodingPkcs7, "no signature given");
    const unsigned char* p = sig;
    const AllocWatch w;
    cms.reset(d2i_CMS_ContentInfo(nullptr, &p, len));
    if (!cms) return failCause(kDecodingPkcs7, "signature is not a DER PKCS#7 message");
    // A message decoded while an allocation failed may miss parts that the
    // decoder left out without a word: never used.
    if (!builtWhole(w)) {
        cms.reset();
        return fail(kNoMemory, "out of memory while decoding the signature");
    }
    if (p != sig + len) return fail(kDecodingPkcs7, "signature is not a DER PKCS#7 message");
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return fail(kNoSignedData, "PKCS#7 message is not SignedData");
    STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(cms.get());
    if (sis == nullptr || sk_CMS_SignerInfo_num(sis) == 0) return fail(kBadSignedData, "SignedData without signer");
    return kOk;
}

int encodeCms(CMS_ContentInfo* cms, SsfOctet** out, unsigned int* outLen) {
    unsigned char* der = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &der);
    if (n <= 0) return fail(kNoMemory, "encoding the signature failed");
    int rc = giveOctets(der, static_cast<size_t>(n), out, outLen);
    OPENSSL_free(der);
    return rc;
}

// The certificates from the owner's issuer up to a self-signed one, as far
// as the PSE holds them; 0, or 4 when one could not be added (a signature
// without it would not verify where it is checked).
int addChain(CMS_ContentInfo* cms, const Pse& pse) {
    X509* cur = pse.cert;
    for (int depth = 0; depth < 10 && X509_check_issued(cur, cur) != X509_V_OK; ++depth) {
        X509* issuer = nullptr;
        for (int i = 0; i < sk_X509_num(pse.others); ++i) {
            X509* c = sk_X509_value(pse.others, i);
            if (X509_check_issued(c, cur) == X509_V_OK) {
                issuer = c;
                break;
            }
        }
        if (issuer == nullptr) return kOk;
        // 1 also for a certificate the signature holds already.
        if (CMS_add1_cert(cms, issuer) != 1) return failCause(kSignerNotOk, "adding a chain certificate failed");
        cur = issuer;
    }
    return kOk;
}

ASN1_OCTET_STRING* signatureValue(CMS_ContentInfo* cms) {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    return CMS_SignerInfo_get0_signature(si);
}

// The time-stamp token of a signer (null when none or damaged), decoded;
// throws std::bad_alloc when memory runs out.
PKCS7* tokenOf(CMS_SignerInfo* si) {
    int idx = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    if (idx < 0) return nullptr;
    X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, idx);
    ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(attr, 0);
    if (t == nullptr || t->type != V_ASN1_SEQUENCE) return nullptr;
    const unsigned char* p = t->value.sequence->data;
    const AllocWatch w;
    PKCS7* token = d2i_PKCS7(nullptr, &p, t->value.sequence->length);
    if (token != nullptr && !builtWhole(w)) {
        PKCS7_free(token);
        throw std::bad_alloc();
    }
    if (token == nullptr && queueSaysNoMemory()) throw std::bad_alloc();
    return token;
}

// The token's signer (null when it names none); throws std::bad_alloc when
// memory runs out.
X509* tokenSigner(PKCS7* token) {
    STACK_OF(X509)* signers = PKCS7_get0_signers(token, nullptr, 0);
    if (signers == nullptr && queueSaysNoMemory()) throw std::bad_alloc();
    X509* c = (signers && sk_X509_num(signers) > 0) ? sk_X509_value(signers, 0) : nullptr;
    if (c) X509_up_ref(c);
    sk_X509_free(signers);
    return c;
}

// The token's time (empty when it has none); throws std::bad_alloc when
// memory runs out.
std::string genTimeOf(PKCS7* token) {
    TstPtr tst(PKCS7_to_TS_TST_INFO(token));
    if (!tst) {
        if (queueSaysNoMemory()) throw std::bad_alloc();
        return {};
    }
    return timeText(TS_TST_INFO_get_time(tst.get()));
}

// Maps a failed time-stamp check to an SSF code.
int tsFailure(int fallback) {
    unsigned long e = ERR_peek_last_error();
    if (ERR_GET_LIB(e) == ERR_LIB_TS) {
        switch (ERR_GET_REASON(e)) {
            case TS_R_CERTIFICATE_VERIFY_ERROR:
            case TS_R_TSA_UNTRUSTED:
            case TS_R_TSA_NAME_MISMATCH:
            case TS_R_ESS_SIGNING_CERTIFICATE_ERROR:
                return kBadTsaCert;
            case TS_R_NONCE_MISMATCH:
            case TS_R_NONCE_NOT_RETURNED:
            case TS_R_MESSAGE_IMPRINT_MISMATCH:
            case TS_R_POLICY_MISMATCH:
                return kWrongTsResp;
            default:
                break;
        }
    }
    return fallback;
}

using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// The result list of a verification while it is built.
struct ResultList {
    SsfSigRcpSsfInfoList* head = nullptr;
    ResultList() = default;
    ResultList(const ResultList&) = delete;
    ResultList& operator=(const ResultList&) = delete;
    ~ResultList() { SsfDELSigRcpSsfInfoList(&head); }
    // Appends a result record (id and certificate of cert, when given);
    // 0, or 4 with the list as it was.
    int add(X509* cert, const std::string& when, int result) {
        SsfSigRcpSsfInfo* info = newResultInfo(cert, when, result);
        const bool whole = info != nullptr && info->reserved != nullptr &&
                           (cert == nullptr || (info->sigRcpId != nullptr && info->profile != nullptr &&
                                                info->profileLen > 0));
        if (!whole || appendInfo(info, &head) != kOk) {
            SsfDELSigRcpSsfInfo(&info);
            return fail(kNoMemory, "out of memory for the signer list");
        }
        return kOk;
    }
};

// What the verification found for one signer of a signature.
struct SignerOutcome {
    X509Ptr cert;
    std::string signingTime;
    int result = kOk;
    std::string why;
    bool tsaEntry = false;  // a time-stamp entry follows the signer's
    X509Ptr tsaCert;
    std::string genTime;
    int tsaResult = kOk;
};

// The signature values of every signer: the content is read once (into
// out, when given) through the digests the signature names, then each
// signer's signed attributes and message digest (or signature over the
// digest) are checked with its certificate. good[i] tells for the i-th
// signer; a signer without certificate is never good. Result 0 or 4.
int checkSignatureValues(CMS_ContentInfo* cms, BIO* dcont, BIO* out, std::vector<char>& good) {
    STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(cms);
    const int n = sk_CMS_SignerInfo_num(sis);
    good.assign(static_cast<size_t>(n), 0);
    std::vector<char> attrsOk(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(sis, i);
        X509* cert = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, &cert, nullptr, nullptr);
        if (cert == nullptr) continue;
        attrsOk[i] = CMS_signed_get_attr_count(si) < 0 || CMS_SignerInfo_verify(si) == 1;
        if (!attrsOk[i] && queueSaysNoMemory()) return fail(kNoMemory, "out of memory while checking a signer");
    }
    // A digest that cannot be set up leaves every signer unverified.
    BIO* chain = CMS_dataInit(cms, dcont);
    if (chain == nullptr)
        return queueSaysNoMemory() ? fail(kNoMemory, "no memory for the digests of the content") : kOk;
    // Nothing here throws: the chain is taken apart below on every way.
    bool noMemory = false, whole = true;
    unsigned char buf[16384];
    for (;;) {
        int got = BIO_read(chain, buf, sizeof buf);
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        if (out != nullptr && BIO_write(out, buf, got) != got) {
            noMemory = true;
            break;
        }
    }
    for (int i = 0; !noMemory && whole && i < n; ++i) {
        if (!attrsOk[i]) continue;
        good[i] = CMS_SignerInfo_verify_content(sk_CMS_SignerInfo_value(sis, i), chain) == 1;
        noMemory = !good[i] && queueSaysNoMemory();
    }
    // The digest filters go; the caller's content stays the caller's.
    while (chain != nullptr && chain != dcont) {
        BIO* next = BIO_pop(chain);
        BIO_free(chain);
        chain = next;
    }
    return noMemory ? fail(kNoMemory, "out of memory while reading the content for the signers") : kOk;
}

// Checks one signer whose signature value was checked (good) already: its
// path to the profile's anchors and its time-stamp token. Result 0, or 4
// when memory runs out; the signer's own findings go to o.
int checkSigner(CMS_ContentInfo* cms, CMS_SignerInfo* si, bool good, const Pse& pse, bool tokenRequired,
                SignerOutcome& o) {
    X509* signerCert = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, &signerCert, nullptr, nullptr);
    if (signerCert != nullptr) {
        X509_up_ref(signerCert);
        o.cert.reset(signerCert);
    }

    int stIdx = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (stIdx >= 0) {
        ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, stIdx), 0);
        if (t && (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME))
            o.signingTime = timeText(reinterpret_cast<ASN1_TIME*>(t->value.asn1_string));
    }

    if (!good) {
        o.result = signerCert ? kSignerNotOk : kNoCertificate;
        o.why = signerCert ? "signature does not match the content" : "signer certificate not found";
        // OpenSSL's reason goes with it, as its own verification gives it:
        // the detail code and the second text of the last error.
        if (signerCert == nullptr) ERR_raise(ERR_LIB_CMS, CMS_R_SIGNER_CERTIFICATE_NOT_FOUND);
    }

    // The time stamp: its imprint must cover this signer's signature value
    // and its authority must chain to the profile's anchors.
    const bool haveToken = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1) >= 0;
    time_t genTimeT = 0;
    if (haveToken) {
        Pkcs7Ptr token(tokenOf(si));
        if (!token) {
            o.tsaResult = kBadToken;
        } else {
            o.tsaCert.reset(tokenSigner(token.get()));
            o.genTime = genTimeOf(token.get());
            std::unique_ptr<TS_VERIFY_CTX, Deleter<TS_VERIFY_CTX, TS_VERIFY_CTX_free>> vctx(TS_VERIFY_CTX_new());
            if (!vctx) return fail(kNoMemory, "no memory for the time-stamp check");
            ASN1_OCTET_STRING* sv = CMS_SignerInfo_get0_signature(si);
            TS_VERIFY_CTX_set_flags(vctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
            BIO* data = BIO_new_mem_buf(ASN1_STRING_get0_data(sv), ASN1_STRING_length(sv));
            if (data == nullptr) return fail(kNoMemory, "no memory for the time-stamp check");
            TS_VERIFY_CTX_set_data(vctx.get(), data);
            X509_STORE* anchors = anchorStore(pse);
            if (anchors == nullptr) return fail(kNoMemory, "no memory for the time-stamp check");
            TS_VERIFY_CTX_set_store(vctx.get(), anchors);
            if (TS_RESP_verify_token(vctx.get(), token.get()) != 1) {
                // The reason is read before the queue is looked through.
                o.tsaResult = tsFailure(kBadToken);
                if (queueSaysNoMemory()) return fail(kNoMemory, "out of memory while checking the time stamp");
            }
            vctx.reset();
            if (o.tsaResult == kOk &&
                !parseTimeText(o.genTime.data(), static_cast<unsigned int>(o.genTime.size()), &genTimeT))
                o.tsaResult = kBadToken;
        }
    }

    // The time-stamped format promises a token: a signature without one is
    // refused, whatever else holds (the signer's path is checked first, so a
    // signer of another profile is still reported as unknown).
    if (tokenRequired && !haveToken) o.tsaResult = kMissingToken;
    o.tsaEntry = haveToken || tokenRequired;

    if (o.result == kOk && signerCert != nullptr) {
        // The signer's path to the profile's anchors, at the time stamp's
        // time when a good one is present.
        StorePtr store(anchorStore(pse));
        std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>> ctxHold(X509_STORE_CTX_new());
        if (!store || !ctxHold) return fail(kNoMemory, "no memory for the signer's path");
        CertsPtr untrusted(CMS_get1_certs(cms));
        X509_STORE_CTX* sctx = ctxHold.get();
        if (X509_STORE_CTX_init(sctx, store.get(), signerCert, untrusted.get()) != 1)
            return fail(kNoMemory, "no memory for the signer's path");
        if (haveToken && o.tsaResult == kOk) X509_STORE_CTX_set_time(sctx, 0, genTimeT);
        if (X509_verify_cert(sctx) != 1) {
            int err = X509_STORE_CTX_get_error(sctx);
            if (queueSaysNoMemory() || err == X509_V_ERR_OUT_OF_MEM)
                return fail(kNoMemory, "out of memory while checking the signer's path");
            o.result = (err == X509_V_ERR_CERT_HAS_EXPIRED || err == X509_V_ERR_CERT_NOT_YET_VALID) ? kCertExpired
                                                                                                      : kUnknownSigner;
            o.why = std::string("signer certificate: ") + X509_verify_cert_error_string(err);
        }
    }
    if (o.result == kOk && tokenRequired && !haveToken) {
        o.result = kPkcs7WithoutTstamp;
        o.why = "the signature carries no time-stamp token, although its format is " SSF_FORMAT_PKCS7_TSTAMP;
    }
    return kOk;
}

}  // namespace
}  // namespace zcr

using namespace zcr;

ZCR_EXPORT int SsfEncode(const char* format, unsigned int formatLen, const SsfOctet* content, unsigned int contentLen,
                         SsfOctet** encoded, unsigned int* encodedLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (int rc = checkFormat(format, formatLen)) return rc;
    if (content == nullptr && contentLen != 0) return fail(kInvalidFuncArgs, "no content given");
    // PKCS#7 signs the content's own bytes as id-data.
    return giveOctets(content, contentLen, encoded, encodedLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfDecode(const char* format, unsigned int formatLen, const SsfOctet* encoded, unsigned int encodedLen,
                         SsfOctet** content, unsigned int* contentLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (int rc = checkFormat(format, formatLen)) return rc;
    if (encoded == nullptr && encodedLen != 0) return fail(kInvalidFuncArgs, "no data given");
    return giveOctets(encoded, encodedLen, content, contentLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfDigest(const char* hashAlg, unsigned int hashAlgLen, const SsfOctet* data, unsigned int dataLen,
                         SsfOctet** digest, unsigned int* digestLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    const EVP_MD* md = nullptr;
    if (int rc = digestByName(hashAlg, hashAlgLen, &md)) return rc;
    if (data == nullptr && dataLen != 0) return fail(kInvalidFuncArgs, "no data given");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(data ? data : reinterpret_cast<const unsigned char*>(""), dataLen, out, &n, md, nullptr))
        return fail(kNoMemory, "digest failed");
    return giveOctets(out, n, digest, digestLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfSign(const char* format, unsigned int formatLen, const char* hashAlg, unsigned int hashAlgLen,
                       unsigned char detached, unsigned char withCerts, const SsfOctet* data, unsigned int dataLen,
                       SsfSigRcpSsfInfoList* signers, SsfOctet** signature, unsigned int* signatureLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (signature == nullptr || signatureLen == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *signature = nullptr;
    *signatureLen = 0;
    if (int rc = checkFormat(format, formatLen)) return rc;
    const EVP_MD* md = nullptr;
    if (int rc = digestByName(hashAlg, hashAlgLen, &md)) return rc;
    if (signers == nullptr) return fail(kInvalidFuncArgs, "no signer list given");
    if (data == nullptr && dataLen != 0) return fail(kInvalidFuncArgs, "no data given");
    // Content inside the signature is an octet string of at most INT_MAX
    // bytes: more is refused, never cut.
    if (!detached && dataLen > static_cast<unsigned int>(INT_MAX))
        return fail(kInvalidFuncArgs, "content of " + std::to_string(dataLen) + " bytes cannot be embedded; sign it detached");

    unsigned int flags = CMS_PARTIAL | CMS_BINARY | (detached ? CMS_DETACHED : 0u) | (withCerts ? 0u : CMS_NOCERTS);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms) return fail(kNoMemory, "CMS_sign failed");
    int good = 0, bad = 0, firstBad = 0;
    std::string firstText;
    for (SsfSigRcpSsfInfoList* n = signers; n != nullptr; n = n->next) {
        SsfSigRcpSsfInfo* info = n->info;
        if (info == nullptr) continue;
        Pse pse;
        int rc = loadPse(reinterpret_cast<const char*>(info->profile), info->profileLen,
                         reinterpret_cast<const char*>(info->password), info->passwordLen, pse);
        if (rc == kOk && (pse.key == nullptr || pse.cert == nullptr))
            rc = fail(kNoCertificate, "PSE holds no private key with certificate");
        if (rc == kOk && X509_check_private_key(pse.cert, pse.key) != 1)
            rc = failCause(kBadCert, "PSE's certificate does not belong to its key");
        if (rc == kOk && CMS_add1_signer(cms.get(), pse.cert, pse.key, md, flags) == nullptr)
            rc = failCause(kSignerNotOk, "adding the signer failed");
        if (rc == kOk && withCerts) rc = addChain(cms.get(), pse);
        // Memory that runs out for one signer is the call's failure, not
        // that signer's.
        if (rc == kNoMemory) return rc;
        info->result = rc;
        if (rc == kOk) {
            ++good;
        } else if (bad++ == 0) {
            firstBad = rc;
            firstText = lastShownText();
        }
    }
    if (good == 0 || bad > 0) {
        if (good == 0 && bad == 0) return fail(kInvalidFuncArgs, "signer list is empty");
        return failSigner(kSignerErrors, firstBad, "signer " + std::to_string(firstBad) + ": " + firstText);
    }
    // The content is read in pieces, whatever its length.
    BioPtr in(spanBio(data, dataLen));
    if (!in) return fail(kNoMemory, "no memory for the content");
    if (!CMS_final(cms.get(), in.get(), nullptr, flags)) return failCause(kSignerNotOk, "signing failed");
    return encodeCms(cms.get(), signature, signatureLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfVerify(const char* format, unsigned int formatLen, unsigned char detached, const SsfOctet* signature,
                         unsigned int signatureLen, const SsfOctet* content, unsigned int contentLen,
                         const char* profile, unsigned int profileLen, const char* password,
                         unsigned int passwordLen, SsfSigRcpSsfInfoList** signers, SsfOctet** outContent,
                         unsigned int* outContentLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (signers) *signers = nullptr;
    if (outContent) *outContent = nullptr;
    if (outContentLen) *outContentLen = 0;
    if (signers == nullptr) return fail(kInvalidFuncArgs, "no signer list output given");
    if (int rc = checkFormat(format, formatLen)) return rc;
    CmsPtr cms;
    if (int rc = decodeSignedData(signature, signatureLen, cms)) return rc;
    Pse pse;
    if (int rc = loadPse(profile, profileLen, password, passwordLen, pse)) return rc;

    const bool isDetached = CMS_is_detached(cms.get()) == 1;
    if (isDetached && (!detached || (content == nullptr && contentLen != 0)))
        return fail(kNoData, "detached signature without content");
    // Detached content is read in pieces and not copied: the caller has it.
    BioPtr dcont(isDetached ? spanBio(content, contentLen) : nullptr);
    if (isDetached && !dcont) return fail(kNoMemory, "no memory for the detached content");
    BioPtr out(isDetached ? nullptr : BIO_new(BIO_s_mem()));
    if (!isDetached && !out) return fail(kNoMemory, "no memory for the content");

    // A signer whose certificate the signature does not carry is looked up
    // among the profile's certificates.
    CertsPtr known(sk_X509_new_null());
    if (!known) return fail(kNoMemory, "out of memory");
    auto knowAlso = [&known](X509* c) {
        if (sk_X509_push(known.get(), c) <= 0) return false;
        X509_up_ref(c);
        return true;
    };
    if (pse.cert && !knowAlso(pse.cert)) return fail(kNoMemory, "out of memory");
    for (int i = 0; i < sk_X509_num(pse.others); ++i)
        if (!knowAlso(sk_X509_value(pse.others, i))) return fail(kNoMemory, "out of memory");
    if (CMS_set1_signers_certs(cms.get(), known.get(), 0) < 0)
        return failCause(kBadSignedData, "signers cannot be read");

    // Every signer of the signature is judged on its own, in the order of
    // the signature's set; the signature verifies when every one of them
    // (and every time stamp it carries) does, whatever that order is.
    std::vector<char> good;
    if (int rc = checkSignatureValues(cms.get(), dcont.get(), out.get(), good)) return rc;
    const bool tokenRequired = std::string(format, formatLen) == std::string(SSF_FORMAT_PKCS7_TSTAMP);
    STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(cms.get());
    const int count = sk_CMS_SignerInfo_num(sis);
    ResultList results;
    int firstBad = kOk;
    std::string why;
    for (int i = 0; i < count; ++i) {
        SignerOutcome o;
        if (int rc = checkSigner(cms.get(), sk_CMS_SignerInfo_value(sis, i), good[i] != 0, pse, tokenRequired, o))
            return rc;
        if (int rc = results.add(o.cert.get(), o.signingTime, o.result)) return rc;
        if (o.tsaEntry)
            if (int rc = results.add(o.tsaCert.get(), o.genTime, o.tsaResult)) return rc;
        if (firstBad != kOk || (o.result == kOk && o.tsaResult == kOk)) continue;
        firstBad = o.result != kOk ? o.result : o.tsaResult;
        why = o.result != kOk ? o.why : "time stamp rejected (" + std::to_string(o.tsaResult) + ")";
        if (count > 1) why = "signer " + std::to_string(i + 1) + " of " + std::to_string(count) + ": " + why;
    }
    *signers = results.head;
    results.head = nullptr;
    if (firstBad != kOk) return failSigner(kSignerErrors, firstBad, why);
    if (outContent && outContentLen) {
        const void* p = content;
        size_t n = contentLen;
        if (!isDetached) {
            char* inner = nullptr;
            n = static_cast<size_t>(BIO_get_mem_data(out.get(), &inner));
            p = inner;
        }
        if (int rc = giveOctets(p, n, outContent, outContentLen)) {
            SsfDELSigRcpSsfInfoList(signers);
            return rc;
        }
    }
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfGetTimeStampReq(const char* format, unsigned int formatLen, const char* hashAlg,
                                  unsigned int hashAlgLen, unsigned char certReq, const SsfOctet* signature,
                                  unsigned int signatureLen, SsfOctet** query, unsigned int* queryLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (query == nullptr || queryLen == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *query = nullptr;
    *queryLen = 0;
    if (int rc = checkFormat(format, formatLen)) return rc;
    const EVP_MD* md = nullptr;
    if (int rc = digestByName(hashAlg, hashAlgLen, &md)) return rc;
    CmsPtr cms;
    if (int rc = decodeSignedData(signature, signatureLen, cms)) return rc;
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
        return fail(kTstampSingleSigner, "a time stamp needs a single signer");
    ASN1_OCTET_STRING* sv = signatureValue(cms.get());
    unsigned char dig[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    if (EVP_Digest(ASN1_STRING_get0_data(sv), ASN1_STRING_length(sv), dig, &dlen, md, nullptr) != 1)
        return fail(kNoMemory, "hashing the signature value failed");

    // Every part of the query is checked as it is made: a part that could
    // not be made must not leave a query without it.
    std::unique_ptr<TS_REQ, Deleter<TS_REQ, TS_REQ_free>> req(TS_REQ_new());
    std::unique_ptr<TS_MSG_IMPRINT, Deleter<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>> imp(TS_MSG_IMPRINT_new());
    std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>> alg(X509_ALGOR_new());
    if (!req || !imp || !alg) return fail(kNoMemory, "no memory for the time-stamp query");
    // As X509_ALGOR_set_md() does it, whose failure goes unseen.
    const int paramType = (EVP_MD_get_flags(md) & EVP_MD_FLAG_DIGALGID_ABSENT) ? V_ASN1_UNDEF : V_ASN1_NULL;
    if (X509_ALGOR_set0(alg.get(), OBJ_nid2obj(EVP_MD_get_type(md)), paramType, nullptr) != 1 ||
        TS_MSG_IMPRINT_set_algo(imp.get(), alg.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imp.get(), dig, static_cast<int>(dlen)) != 1)
        return fail(kNoMemory, "no memory for the time-stamp query's imprint");
    unsigned char nonceBytes[8];
    // The generator's first use sets it up, which takes memory; OpenSSL does
    // not always say so in its queue, the allocator's errno does.
    errno = 0;
    if (RAND_bytes(nonceBytes, sizeof nonceBytes) != 1)
        return failCause(errno == ENOMEM ? kNoMemory : kInternalBug,
                         "no random bytes for the time-stamp query's nonce");
    nonceBytes[0] &= 0x7f;
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr));
    if (!bn) return fail(kNoMemory, "no memory for the time-stamp query's nonce");
    std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>> nonce(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    if (!nonce) return fail(kNoMemory, "no memory for the time-stamp query's nonce");
    if (TS_REQ_set_version(req.get(), 1) != 1 || TS_REQ_set_msg_imprint(req.get(), imp.get()) != 1 ||
        TS_REQ_set_nonce(req.get(), nonce.get()) != 1 || TS_REQ_set_cert_req(req.get(), certReq ? 1 : 0) != 1)
        return fail(kNoMemory, "no memory for the time-stamp query");
    unsigned char* der = nullptr;
    int n = i2d_TS_REQ(req.get(), &der);
    if (n <= 0) return fail(kNoMemory, "encoding the time-stamp query failed");
    int rc = giveOctets(der, static_cast<size_t>(n), query, queryLen);
    OPENSSL_free(der);
    return rc;
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfAddTimeStampResp(const char* format, unsigned int formatLen, const SsfOctet* signature,
                                   unsigned int signatureLen, int checkReply, int reserved, const SsfOctet* query,
                                   unsigned int queryLen, const SsfOctet* reply, unsigned int replyLen,
                                   const char* pse, unsigned int pseLen, const char* password,
                                   unsigned int passwordLen, SsfSigRcpSsfInfo** tsaInfo, SsfOctet** stamped,
                                   unsigned int* stampedLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (tsaInfo) *tsaInfo = nullptr;
    if (stamped == nullptr || stampedLen == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *stamped = nullptr;
    *stampedLen = 0;
    if (reserved != 0) return fail(kInvalidFuncArgs, "reserved argument must be 0");
    if (int rc = checkFormat(format, formatLen)) return rc;
    CmsPtr cms;
    if (int rc = decodeSignedData(signature, signatureLen, cms)) return rc;
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
        return fail(kTstampSingleSigner, "a time stamp needs a single signer");
    if (reply == nullptr || replyLen == 0) return fail(kDecodingTsResp, "no time-stamp reply given");
    const unsigned char* p = reply;
    const AllocWatch decoding;
    TS_RESP* resp = d2i_TS_RESP(nullptr, &p, replyLen);
    if (resp == nullptr) return failCause(kDecodingTsResp, "time-stamp reply cannot be decoded");
    if (!builtWhole(decoding)) {
        TS_RESP_free(resp);
        return fail(kNoMemory, "out of memory while decoding the time-stamp reply");
    }
    if (p != reply + replyLen) {
        TS_RESP_free(resp);
        return fail(kDecodingTsResp, "time-stamp reply cannot be decoded");
    }
    std::unique_ptr<TS_RESP, Deleter<TS_RESP, TS_RESP_free>> respHold(resp);
    PKCS7* token = TS_RESP_get_token(resp);
    long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp)));
    if (status != 0 && status != 1) return fail(kWrongTsResp, "time-stamp authority refused: status " + std::to_string(status));
    if (token == nullptr) return fail(kMissingToken, "time-stamp reply without token");

    if (checkReply) {
        if (query == nullptr || queryLen == 0) return fail(kDecodingTsReq, "no time-stamp query given");
        const unsigned char* q = query;
        TS_REQ* req = d2i_TS_REQ(nullptr, &q, queryLen);
        if (req == nullptr) return failCause(kDecodingTsReq, "time-stamp query cannot be decoded");
        if (q != query + queryLen) {
            TS_REQ_free(req);
            return fail(kDecodingTsReq, "time-stamp query cannot be decoded");
        }
        std::unique_ptr<TS_REQ, Deleter<TS_REQ, TS_REQ_free>> reqHold(req);
        // The query must be the one over this signature.
        TS_MSG_IMPRINT* imp = TS_REQ_get_msg_imprint(req);
        const ASN1_OBJECT* algObj = nullptr;
        X509_ALGOR_get0(&algObj, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imp));
        const EVP_MD* md = EVP_get_digestbyobj(algObj);
        ASN1_OCTET_STRING* sv = signatureValue(cms.get());
        unsigned char dig[EVP_MAX_MD_SIZE];
        unsigned int dlen = 0;
        ASN1_OCTET_STRING* want = TS_MSG_IMPRINT_get_msg(imp);
        if (md != nullptr && !EVP_Digest(ASN1_STRING_get0_data(sv), ASN1_STRING_length(sv), dig, &dlen, md, nullptr))
            return failCause(kWrongTsResp, "hashing the signature value for the time-stamp query failed");
        if (md == nullptr || static_cast<int>(dlen) != ASN1_STRING_length(want) ||
            memcmp(dig, ASN1_STRING_get0_data(want), dlen) != 0)
            return fail(kWrongTsResp, "time-stamp query does not cover this signature");
        Pse owner;
        if (int rc = loadPse(pse, pseLen, password, passwordLen, owner)) return rc;
        if (sk_X509_num(owner.anchors) == 0)
            return fail(kBadTsaCert, "PSE holds no trust anchor for the time-stamp authority");
        std::unique_ptr<TS_VERIFY_CTX, Deleter<TS_VERIFY_CTX, TS_VERIFY_CTX_free>> vctx(
            TS_REQ_to_TS_VERIFY_CTX(req, nullptr));
        if (!vctx) return fail(kNoMemory, "no memory for the time-stamp reply's check");
        X509_STORE* anchors = anchorStore(owner);
        if (anchors == nullptr) return fail(kNoMemory, "no memory for the time-stamp reply's check");
        // The query's own checks leave the signature out: the token must be
        // signed by an authority that chains to the PSE's anchors.
        TS_VERIFY_CTX_add_flags(vctx.get(), TS_VFY_SIGNATURE);
        TS_VERIFY_CTX_set_store(vctx.get(), anchors);
        if (TS_RESP_verify_response(vctx.get(), resp) != 1) {
            int code = tsFailure(kBadToken);
            return failCause(code, "time-stamp reply rejected");
        }
    }

    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    int idx;
    while ((idx = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1)) >= 0)
        X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(si, idx));
    unsigned char* der = nullptr;
    int n = i2d_PKCS7(token, &der);
    // The token was decoded from DER: encoding it again fails only for want
    // of memory.
    if (n <= 0) return fail(kNoMemory, "time-stamp token cannot be encoded: out of memory");
    int added = CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, der, n);
    OPENSSL_free(der);
    if (!added) return fail(kNoMemory, "adding the time-stamp token failed");
    // The authority's record is made before the signature is handed out: a
    // record that cannot be made whole fails the call, and nothing is kept.
    SsfSigRcpSsfInfo* info = nullptr;
    if (tsaInfo) {
        std::unique_ptr<X509, Deleter<X509, X509_free>> tsa(tokenSigner(token));
        info = newResultInfo(tsa.get(), genTimeOf(token), kOk);
        if (info == nullptr || info->reserved == nullptr ||
            (tsa && (info->sigRcpId == nullptr || info->profile == nullptr || info->profileLen == 0))) {
            SsfDELSigRcpSsfInfo(&info);
            return fail(kNoMemory, "out of memory for the time-stamp authority's record");
        }
    }
    if (int rc = encodeCms(cms.get(), stamped, stampedLen)) {
        SsfDELSigRcpSsfInfo(&info);
        return rc;
    }
    if (tsaInfo) *tsaInfo = info;
    return kOk;
} catch (...) {
    return caught();
}
