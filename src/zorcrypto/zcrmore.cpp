// Crypto library: enveloping and developing (CMS EnvelopedData), adding
// signers to an existing signature, the extended call forms, and opening
// and creating PSEs.
#include "zcrossl.h"  // first: keeps OpenSSL's names apart from the exports
#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <time.h>

#include "zcrint.h"

namespace zcr {
namespace {

// Result codes the calls below add to the shared ones. kRecipientErrors is the summary answer of
// enveloping and developing, while the exact reason stands in the result field of the recipient
// concerned. kBadName is the answer to a subject that cannot be parsed.
enum : int { kRecipientErrors = 9, kBadName = 29 };

// Gate shared by enveloping, developing and adding signers. The text is built from pointer and
// length, so format needs no terminator. A null pointer counts as empty text whatever len says,
// because a string must not be constructed from null. The comparison is exact, so trailing blanks
// count.
int checkPkcs7(const char* format, unsigned int len) {
    std::string f(format ? format : "", format ? len : 0);
    if (f == SSF_FORMAT_PKCS7 || f == SSF_FORMAT_PKCS7_TSTAMP) return kOk;
    return fail(kInvalidFormat, "unknown format \"" + f + "\"");
}

// Reads the PSE that a signer or recipient entry names into pse and returns loadPse's code
// unchanged. Callers decide what that code means: kNoMemory ends their whole call, anything else
// but kOk is noted for this one entry.
int loadInfoPse(const SsfSigRcpSsfInfo* info, Pse& pse) {
    return loadPse(reinterpret_cast<const char*>(info->profile), info->profileLen,
                   reinterpret_cast<const char*>(info->password), info->passwordLen, pse);
}

// The certificate a recipient's PSE names: the owner's, or the only one.
X509* recipientCert(const Pse& pse) {
    // The pointer returned is borrowed from pse. A caller that needs it longer than pse lives must
    // take its own reference, as SsfEnvelope does. With no owner certificate and two anchors the
    // choice would be ambiguous, so the answer is null, as it is with none.
    if (pse.cert) return pse.cert;
    return sk_X509_num(pse.anchors) == 1 ? sk_X509_value(pse.anchors, 0) : nullptr;
}

// Common last step of enveloping and adding signers. The encoder allocates der because it starts
// as null, and der stays this function's own: it is freed whether or not giveOctets could fill the
// caller's output.
int encodeCms(CMS_ContentInfo* cms, SsfOctet** out, unsigned int* outLen) {
    unsigned char* der = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &der);
    if (n <= 0) return fail(kNoMemory, "encoding failed");
    int rc = giveOctets(der, static_cast<size_t>(n), out, outLen);
    OPENSSL_free(der);
    return rc;
}

// Where a new PSE goes: the path, or the bare name in SECUDIR; empty for a
// bare name without SECUDIR (never created in the working folder).
std::string psePathForCreate(const std::string& name) {
    // SsfPseFiles can name two candidate files. Creating uses just the first, so a new PSE has one
    // definite place.
    std::string files[2];
    return SsfPseFiles(name, zcr::secudirValue(), files) ? files[0] : std::string();
}

}  // namespace
}  // namespace zcr

using namespace zcr;

// Declared here for the Ex forms below, which forward to them. With C linkage the parameter types
// are not part of the symbol, so the linker would not notice if these lines and the definitions
// drifted apart; change both together.
extern "C" int SsfSign(const char*, unsigned int, const char*, unsigned int, unsigned char, unsigned char,
                       const SsfOctet*, unsigned int, SsfSigRcpSsfInfoList*, SsfOctet**, unsigned int*);
extern "C" int SsfVerify(const char*, unsigned int, unsigned char, const SsfOctet*, unsigned int, const SsfOctet*,
                         unsigned int, const char*, unsigned int, const char*, unsigned int, SsfSigRcpSsfInfoList**,
                         SsfOctet**, unsigned int*);

// Loads every recipient's PSE, collects the certificates and encrypts the data once for all of
// them. A bad recipient does not stop the loop, so the caller finds a result in each entry that
// was reached, but a single bad one means that nothing is enveloped.
ZCR_EXPORT int SsfEnvelope(const char* format, unsigned int formatLen, const SsfOctet* data, unsigned int dataLen,
                           SsfSigRcpSsfInfoList* recipients, SsfOctet** enveloped, unsigned int* envelopedLen) try {
    const CallWatch watch;
    // A nonzero answer from ready() ends the call before any argument is looked at, so the outputs
    // are then still as the caller left them.
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (enveloped == nullptr || envelopedLen == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *enveloped = nullptr;
    *envelopedLen = 0;
    // The outputs are already null and zero here, so any failure from this point on leaves the
    // caller nothing stale to free or read.
    if (int rc = checkPkcs7(format, formatLen)) return rc;
    // Null data is accepted together with length zero, which envelopes empty content; null with a
    // nonzero length is refused.
    if (recipients == nullptr || (data == nullptr && dataLen != 0)) return fail(kInvalidFuncArgs, "no recipients or data");
    // The enveloped content is one octet string of at most INT_MAX bytes:
    // more is refused at once, before any recipient or byte is read.
    if (dataLen > static_cast<unsigned int>(INT_MAX))
        return fail(kInvalidFuncArgs, "content of " + std::to_string(dataLen) + " bytes cannot be enveloped");
    // Owns the stack and one reference to each certificate in it, so the early returns in the loop
    // and an exception release both without code of their own. Freeing a null stack does nothing,
    // which covers a failed allocation.
    struct Certs {
        STACK_OF(X509)* sk = sk_X509_new_null();
        ~Certs() { sk_X509_pop_free(sk, X509_free); }
    } hold;
    STACK_OF(X509)* certs = hold.sk;
    if (certs == nullptr) return fail(kNoMemory, "out of memory for the recipients");
    int bad = 0;
    for (SsfSigRcpSsfInfoList* n = recipients; n; n = n->next) {
        // Entries without info are skipped and not counted as errors. If nothing but such entries
        // is given, the stack stays empty and the check after the loop refuses the call.
        if (n->info == nullptr) continue;
        Pse pse;
        int rc = loadInfoPse(n->info, pse);
        // Memory that runs out is the call's failure, not a recipient's.
        if (rc == kNoMemory) return rc;
        X509* c = rc == kOk ? recipientCert(pse) : nullptr;
        if (rc == kOk && c == nullptr) rc = fail(kNoCertificate, "PSE names no single recipient certificate");
        if (c) {
            // The reference is taken only after the push has succeeded; the other way round, a
            // failed push would leak it. It is needed because pse ends with this pass of the loop,
            // while the stack is used after it.
            if (sk_X509_push(certs, c) <= 0) return fail(kNoMemory, "out of memory for the recipients");
            X509_up_ref(c);
        }
        // Each entry gets its own code, kOk included. With three recipients of which the second
        // has no usable PSE, the entries read kOk, error, kOk, bad is 1 and the call returns
        // kRecipientErrors.
        n->info->result = rc;
        if (rc != kOk) ++bad;
    }
    if (bad || sk_X509_num(certs) == 0) return fail(kRecipientErrors, "recipient errors");
    BIO* in = spanBio(data, dataLen);
    if (in == nullptr) return fail(kNoMemory, "no memory for the content");
    // The content is encrypted once with a fresh AES-256 key, and that key is wrapped for each
    // certificate in the stack. CMS_BINARY keeps the bytes as they are; without it line ends would
    // be rewritten as for text. The content is read during this call, so the BIO can go right
    // after it.
    CMS_ContentInfo* cms = CMS_encrypt(certs, in, EVP_aes_256_cbc(), CMS_BINARY);
    BIO_free(in);
    if (cms == nullptr) return failCause(kRecipientErrors, "enveloping failed");
    int rc = encodeCms(cms, enveloped, envelopedLen);
    CMS_ContentInfo_free(cms);
    return rc;
} catch (...) {
    // A function try block reaches its handler after the locals of the body are destroyed, so hold
    // and the PSEs are already released here. No exception may cross the C interface; it becomes a
    // return code instead.
    return caught();
}

// Decodes the message first and opens the recipient's PSE only once the message is known to be
// EnvelopedData. Failures of the message or of memory are returned directly; failures of the PSE
// or of the decryption go into recipient->result and the call itself answers kRecipientErrors.
ZCR_EXPORT int SsfDevelope(const char* format, unsigned int formatLen, const SsfOctet* env, unsigned int envLen,
                           SsfSigRcpSsfInfo* recipient, SsfOctet** data, unsigned int* dataLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (data == nullptr || dataLen == nullptr || recipient == nullptr) return fail(kInvalidFuncArgs, "invalid arguments");
    *data = nullptr;
    *dataLen = 0;
    if (int rc = checkPkcs7(format, formatLen)) return rc;
    if (env == nullptr || envLen == 0) return fail(kDecodingPkcs7, "no data given");
    const unsigned char* p = env;
    // Has to exist before the decoder runs, since builtWhole asks it about the allocations made
    // during decoding.
    const AllocWatch decoding;
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, envLen);
    if (cms == nullptr) return failCause(kDecodingPkcs7, "not a PKCS#7 EnvelopedData message");
    // A non-null result is not enough: a structure decoded while memory ran out may lack parts. It
    // is given up as kNoMemory, so that the caller does not take a sound message for a damaged
    // one.
    if (!builtWhole(decoding)) {
        CMS_ContentInfo_free(cms);
        return fail(kNoMemory, "out of memory while decoding the message");
    }
    // The decoder moves p past what it consumed. Anything but the exact end means extra bytes
    // after the message, and the type check turns away other CMS kinds, such as signed data, which
    // decode just as well.
    if (p != env + envLen || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_enveloped) {
        CMS_ContentInfo_free(cms);
        return fail(kDecodingPkcs7, "not a PKCS#7 EnvelopedData message");
    }
    Pse pse;
    int rc = loadInfoPse(recipient, pse);
    // Decrypting needs the private key and also the certificate, by which the matching recipient
    // entry in the message is found. A PSE that is good enough as a recipient for SsfEnvelope can
    // therefore still fail here.
    if (rc == kOk && (pse.key == nullptr || pse.cert == nullptr)) rc = fail(kNoCertificate, "PSE holds no private key");
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr) {
        CMS_ContentInfo_free(cms);
        return fail(kNoMemory, "no memory for the content");
    }
    if (rc == kOk && CMS_decrypt(cms, pse.key, pse.cert, nullptr, out, CMS_BINARY) != 1)
        rc = failCause(kSignerNotOk, "message is not for this recipient or damaged");
    // Running out of memory is the call's own failure, so it is returned as it is and
    // recipient->result is left untouched.
    if (rc == kNoMemory) {
        BIO_free(out);
        CMS_ContentInfo_free(cms);
        return rc;
    }
    recipient->result = rc;
    if (rc == kOk) {
        char* bytes = nullptr;
        // bytes points into the BIO's own buffer. The content must be handed over before BIO_free,
        // which ends that buffer.
        long n = BIO_get_mem_data(out, &bytes);
        rc = giveOctets(bytes, static_cast<size_t>(n), data, dataLen);
    } else {
        // The precise code is already in recipient->result; the caller of the function sees the
        // summary code.
        rc = kRecipientErrors;
    }
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    return rc;
} catch (...) {
    return caught();
}

// Adds signers to a SignedData message in memory and encodes the result as a new signature; the
// input bytes are not changed. The existing signatures are checked against the content first. If
// one new signer fails, no new signature is given out, even when others were added successfully.
ZCR_EXPORT int SsfAddSign(const char* format, unsigned int formatLen, const char* hashAlg, unsigned int hashAlgLen,
                          unsigned char detached, unsigned char withCerts, const SsfOctet* data, unsigned int dataLen,
                          SsfSigRcpSsfInfoList* signers, const SsfOctet* signature, unsigned int signatureLen,
                          SsfOctet** newSignature, unsigned int* newSignatureLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (newSignature == nullptr || newSignatureLen == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *newSignature = nullptr;
    *newSignatureLen = 0;
    if (int rc = checkPkcs7(format, formatLen)) return rc;
    const EVP_MD* md = nullptr;
    if (int rc = digestByName(hashAlg, hashAlgLen, &md)) return rc;
    if (signers == nullptr || signature == nullptr || signatureLen == 0) return fail(kInvalidFuncArgs, "invalid arguments");
    const unsigned char* p = signature;
    const AllocWatch decoding;
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, signatureLen);
    if (cms == nullptr) return failCause(kDecodingPkcs7, "not a PKCS#7 SignedData message");
    if (!builtWhole(decoding)) {
        CMS_ContentInfo_free(cms);
        return fail(kNoMemory, "out of memory while decoding the signature");
    }
    if (p != signature + signatureLen || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
        CMS_ContentInfo_free(cms);
        return fail(kDecodingPkcs7, "not a PKCS#7 SignedData message");
    }
    // Only a signature that matches the data is signed again.
    BIO* dcont = nullptr;
    // A detached signature carries no content, so the caller must set the flag and supply the
    // data. For a signature with its content inside, dcont stays null, the embedded content is
    // checked and the data arguments are ignored.
    if (CMS_is_detached(cms)) {
        if (!detached) {
            CMS_ContentInfo_free(cms);
            return fail(kNoData, "detached signature without data");
        }
        dcont = spanBio(data, dataLen);
        if (dcont == nullptr) {
            CMS_ContentInfo_free(cms);
            return fail(kNoMemory, "no memory for the detached data");
        }
    }
    // Checks the signature values and the content digest but not the signers' certificate chains,
    // hence no trust store is passed. BIO_free accepts the null dcont of an attached signature.
    int ok = CMS_verify(cms, nullptr, nullptr, dcont, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
    BIO_free(dcont);
    if (ok != 1) {
        CMS_ContentInfo_free(cms);
        return failCause(kSignerNotOk, "existing signature does not match the data");
    }
    // CMS_REUSE_DIGEST copies the content digest from an existing signer that used the same hash,
    // so the content is not hashed again. If the present signers used SHA-256 and md is SHA-512,
    // there is nothing to copy and adding fails. Without withCerts the new signer's certificate is
    // left out of the message.
    unsigned int flags = CMS_REUSE_DIGEST | CMS_BINARY | (withCerts ? 0u : CMS_NOCERTS);
    int bad = 0;
    for (SsfSigRcpSsfInfoList* n = signers; n; n = n->next) {
        if (n->info == nullptr) continue;
        Pse pse;
        int rc = loadInfoPse(n->info, pse);
        if (rc == kOk && (pse.key == nullptr || pse.cert == nullptr))
            rc = fail(kNoCertificate, "PSE holds no private key with certificate");
        if (rc == kOk && CMS_add1_signer(cms, pse.cert, pse.key, md, flags) == nullptr)
            rc = failCause(kSignerNotOk, "adding the signer failed (same hash algorithm needed)");
        // As in SsfEnvelope, lack of memory ends the call at once and is not written into the
        // signer's entry. The entries after it keep whatever result they had.
        if (rc == kNoMemory) {
            CMS_ContentInfo_free(cms);
            return rc;
        }
        n->info->result = rc;
        if (rc != kOk) ++bad;
    }
    int rc = bad ? fail(kSignerErrors, "signer errors") : encodeCms(cms, newSignature, newSignatureLen);
    CMS_ContentInfo_free(cms);
    return rc;
} catch (...) {
    return caught();
}

// The extended forms take the same arguments as the plain calls and pass them on unchanged. All
// argument checks and resetting of outputs happen in the plain call, so a rule added there holds
// for both forms.
ZCR_EXPORT int SsfSignEx(const char* format, unsigned int formatLen, const char* hashAlg, unsigned int hashAlgLen,
                         unsigned char detached, unsigned char withCerts, const SsfOctet* data, unsigned int dataLen,
                         SsfSigRcpSsfInfoList* signers, SsfOctet** signature, unsigned int* signatureLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    return SsfSign(format, formatLen, hashAlg, hashAlgLen, detached, withCerts, data, dataLen, signers, signature,
                   signatureLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfVerifyEx(const char* format, unsigned int formatLen, unsigned char detached,
                           const SsfOctet* signature, unsigned int signatureLen, const SsfOctet* content,
                           unsigned int contentLen, const char* profile, unsigned int profileLen,
                           const char* password, unsigned int passwordLen, SsfSigRcpSsfInfoList** signers,
                           SsfOctet** outContent, unsigned int* outContentLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    return SsfVerify(format, formatLen, detached, signature, signatureLen, content, contentLen, profile, profileLen,
                     password, passwordLen, signers, outContent, outContentLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfEnvelopeEx(const char* format, unsigned int formatLen, const SsfOctet* data, unsigned int dataLen,
                             SsfSigRcpSsfInfoList* recipients, SsfOctet** enveloped, unsigned int* envelopedLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    return SsfEnvelope(format, formatLen, data, dataLen, recipients, enveloped, envelopedLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfDevelopeEx(const char* format, unsigned int formatLen, const SsfOctet* env, unsigned int envLen,
                             SsfSigRcpSsfInfo* recipient, SsfOctet** data, unsigned int* dataLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    return SsfDevelope(format, formatLen, env, envLen, recipient, data, dataLen);
} catch (...) {
    return caught();
}

// The handle is a heap-allocated Pse that belongs to the caller until SsfCloseProfile deletes it.
// It is set only after loading has succeeded, so after an error code from loading it is null.
ZCR_EXPORT int SsfOpenProfile(const char* profile, unsigned int profileLen, const char* password,
                              unsigned int passwordLen, SsfProfile* handle) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (handle == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *handle = nullptr;
    Pse* pse = new (std::nothrow) Pse;
    if (pse == nullptr) return fail(kNoMemory, "out of memory");
    if (int rc = loadPse(profile, profileLen, password, passwordLen, *pse)) {
        delete pse;
        return rc;
    }
    *handle = pse;
    return kOk;
} catch (...) {
    return caught();
}

// Counterpart of SsfOpenProfile. It does not ask watch.ready(), so a handle can be released even
// when other calls are refused. The handle is nulled after the delete, which makes a second close
// of the same variable harmless.
ZCR_EXPORT int SsfCloseProfile(SsfProfile* handle) try {
    const CallWatch watch;
    if (handle != nullptr) {
        delete static_cast<Pse*>(*handle);
        *handle = nullptr;
    }
    return kOk;
} catch (...) {
    return caught();
}

// Creates a PSE file with a new P-256 key and a self-signed certificate for the subject. Path and
// subject are settled before the key is generated, and the file is opened last, so a failure up to
// then leaves nothing on disk.
ZCR_EXPORT int SsfCreateProfile(const char* profile, unsigned int profileLen, const char* password,
                                unsigned int passwordLen, const char* subject, unsigned int subjectLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (profile == nullptr || profileLen == 0 || subject == nullptr || subjectLen == 0)
        return fail(kInvalidFuncArgs, "profile name and subject needed");
    std::string path = psePathForCreate(std::string(profile, profileLen));
    if (path.empty())
        return fail(kUnknownProfile,
                    "PSE \"" + std::string(profile, profileLen) + "\" not created: " SSF_PSE_NO_SECUDIR);
    std::string subj(subject, subjectLen);
    X509_NAME* name = X509_NAME_new();
    if (name == nullptr) return fail(kNoMemory, "no memory for the subject");
    // "/C=DE/O=Org/CN=Name"
    size_t pos = 0;
    bool good = !subj.empty() && subj[0] == '/';
    while (good && pos < subj.size()) {
        // For "/C=DE/O=Org" the first pass has pos 0 and next 5, giving "C=DE"; the second starts
        // at 5, finds no further slash and takes "O=Org" to the end. A slash cannot be part of a
        // value: in "/CN=a/b" the piece "b" has no equals sign and the subject is refused, as it
        // is with a trailing slash.
        size_t next = subj.find('/', pos + 1);
        std::string rdn = subj.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        size_t eq = rdn.find('=');
        // The first equals sign divides attribute and value, so "CN=a=b" yields the value "a=b".
        // An empty attribute name is refused by eq > 0, and an attribute unknown to OpenSSL makes
        // the add fail.
        good = eq != std::string::npos && eq > 0 &&
               X509_NAME_add_entry_by_txt(name, rdn.substr(0, eq).c_str(), MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(rdn.c_str() + eq + 1), -1, -1, 0) == 1;
        pos = next == std::string::npos ? subj.size() : next;
    }
    if (!good) {
        X509_NAME_free(name);
        return failCause(kBadName, "subject is not \"/attribute=value/...\"");
    }
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // Version 2 encodes X.509 v3, the serial number is the current time in seconds, and the
    // validity is 3650 days, or 315360000 seconds. Subject and issuer are the same name, since the
    // certificate signs itself. Signing comes last because it covers the fields set before it.
    bool ok = key && x && X509_set_version(x, 2) && ASN1_INTEGER_set(X509_get_serialNumber(x), time(nullptr)) &&
              X509_gmtime_adj(X509_getm_notBefore(x), 0) && X509_gmtime_adj(X509_getm_notAfter(x), 3650L * 86400) &&
              X509_set_subject_name(x, name) && X509_set_issuer_name(x, name) && X509_set_pubkey(x, key) &&
              X509_sign(x, key, EVP_sha256()) > 0;
    X509_NAME_free(name);
    std::string pwd(password ? password : "", password ? passwordLen : 0);
    // PKCS12_create takes no ownership of key and certificate, so both are freed below on either
    // outcome. The zeros choose OpenSSL's default algorithms and iteration counts.
    PKCS12* p12 = ok ? PKCS12_create(pwd.c_str(), nullptr, key, x, nullptr, 0, 0, 0, 0, 0) : nullptr;
    EVP_PKEY_free(key);
    X509_free(x);
    if (p12 == nullptr) return fail(kNoMemory, "creating the PSE failed");
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    if (n <= 0) return fail(kNoMemory, "encoding the PSE failed");
    // O_EXCL makes an existing file an error, so a PSE already there, with its key, is not
    // overwritten. Mode 0600 keeps the private key to the file's owner from the moment the file
    // exists.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        OPENSSL_free(der);
        return fail(kProfileLocked, "PSE \"" + path + "\" exists already or cannot be created");
    }
    bool written = n > 0 && write(fd, der, static_cast<size_t>(n)) == n;
    // close stands on the left so that it runs even after a failed write. Its result counts as
    // well, because some file systems report a write error only then.
    written = close(fd) == 0 && written;
    OPENSSL_free(der);
    if (!written) {
        // Removing by path is right here because O_EXCL has shown that this call created the file.
        // A truncated PSE left behind would also block the next attempt.
        unlink(path.c_str());
        return fail(kNoMemory, "writing the PSE failed");
    }
    return kOk;
} catch (...) {
    return caught();
}
