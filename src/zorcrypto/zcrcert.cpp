// Crypto library certificates and CRLs: decoding, fields, CRL arrays from
// DER, PEM or a PKCS#7 bag, CRL signature and revocation checks.
#include "zcrossl.h"  // first: keeps OpenSSL's names apart from the exports
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <vector>

#include "zcrint.h"

namespace zcr {
namespace {

// CRLs found so far; released with the holder, also when a push throws.
struct CrlList {
    // Each pointer stands for one reference owned by the list. Emptying v by hand passes those
    // references on, as SsfDecodeCrlArray does on success.
    std::vector<X509_CRL*> v;
    CrlList() = default;
    CrlList(const CrlList&) = delete;
    CrlList& operator=(const CrlList&) = delete;
    ~CrlList() {
        for (X509_CRL* c : v) X509_CRL_free(c);
    }
    // Takes c over (freed here when it cannot be kept).
    void take(X509_CRL* c) {
        try {
            // push_back may have to allocate and can throw, and at that moment nobody else owns c.
            v.push_back(c);
        } catch (...) {
            X509_CRL_free(c);
            throw;
        }
    }
};

// Takes the CRLs of a PKCS#7 bag into out and frees the bag, also when
// taking them throws.
void takeBagCrls(PKCS7* bag, CrlList& out) {
    // Ownership is taken before any test, so a bag of the wrong type is freed on the early return
    // as well.
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(bag, &PKCS7_free);
    // d is a union chosen by the type; d.sign may be read only for signed data.
    if (p7 == nullptr || OBJ_obj2nid(p7->type) != NID_pkcs7_signed || p7->d.sign == nullptr) return;
    STACK_OF(X509_CRL)* crls = p7->d.sign->crl;
    // A bag without CRLs has a null stack, for which OpenSSL counts -1, so the loop does not run.
    for (int i = 0; i < sk_X509_CRL_num(crls); ++i) {
        X509_CRL* c = sk_X509_CRL_value(crls, i);
        // The bag keeps its own reference and drops it when p7 goes; the list needs a second one
        // to keep the CRL alive.
        X509_CRL_up_ref(c);
        out.take(c);
    }
}

// The certificate among the PSE's that issued the CRL and whose key
// verifies its signature: 0, 41 (no such certificate) or 49.
int checkCrlSignature(X509_CRL* crl, const Pse& pse) {
    // Borrowed pointers: the certificates stay owned by pse and are not freed here.
    std::vector<X509*> certs;
    if (pse.cert) certs.push_back(pse.cert);
    for (int i = 0; i < sk_X509_num(pse.others); ++i) certs.push_back(sk_X509_value(pse.others, i));
    bool issuerSeen = false;
    for (X509* c : certs) {
        // Several certificates may bear the issuer's name, for instance after a key change, so a
        // failed verification moves on to the next one instead of ending the search.
        if (X509_NAME_cmp(X509_get_subject_name(c), X509_CRL_get_issuer(crl)) != 0) continue;
        issuerSeen = true;
        EVP_PKEY* key = X509_get0_pubkey(c);
        if (key && X509_CRL_verify(crl, key) == 1) return kOk;
        // A signature that could not be checked for want of memory is no
        // bad one.
        if (queueSaysNoMemory()) return fail(kNoMemory, "out of memory while checking the CRL's signature");
    }
    // Failed attempts leave entries in OpenSSL's error queue, which would otherwise be taken for
    // the cause of a later failure.
    ERR_clear_error();
    return issuerSeen ? fail(kCrlSignatureNotVerified, "CRL signature does not verify")
                      : fail(kBadCrlSignerCert, "no certificate of the CRL's issuer in the profile");
}

}  // namespace
}  // namespace zcr

using namespace zcr;

// Decodes exactly one DER certificate. On success the caller owns the handle and releases it with
// SsfFreeCertificate; once the output pointer has been checked, a failure leaves it null. An
// exception ends in the handler at the bottom and becomes a return code, as in the other exports
// here.
ZCR_EXPORT int SsfCertfromASN1(const SsfOctet* der, unsigned int derLen, SsfCertificate* cert) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (cert == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *cert = nullptr;
    if (der == nullptr || derLen == 0) return fail(kDecodingX509, "no certificate given");
    // d2i_X509 moves the pointer it is given, so it gets a copy; the final position is needed for
    // the length test below.
    const unsigned char* p = der;
    // Has to exist before the decoding starts, since builtWhole is asked about this span
    // afterwards.
    const AllocWatch decoding;
    X509* x = d2i_X509(nullptr, &p, derLen);
    if (x == nullptr) return failCause(kDecodingX509, "certificate cannot be decoded");
    // A certificate decoded while an allocation failed may lack its key.
    if (!builtWhole(decoding)) {
        X509_free(x);
        return fail(kNoMemory, "out of memory while decoding the certificate");
    }
    // Decoding stops at the end of the certificate, so bytes behind it go unnoticed without this
    // test: a 900-byte certificate passed with a length of 902 is refused.
    if (p != der + derLen) {
        X509_free(x);
        return fail(kDecodingX509, "certificate cannot be decoded");
    }
    *cert = x;
    return kOk;
} catch (...) {
    return caught();
}

// The reverse of SsfCertfromASN1; the handle stays with the caller.
ZCR_EXPORT int SsfCerttoASN1(SsfCertificate cert, SsfOctet** der, unsigned int* derLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (cert == nullptr) return fail(kInvalidFuncArgs, "no certificate given");
    std::vector<unsigned char> v = derOf(static_cast<X509*>(cert));
    // An empty vector is how a failed encoding shows up here.
    if (v.empty()) return fail(kBadCert, "certificate cannot be encoded");
    return giveOctets(v.data(), v.size(), der, derLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfParseCertificate(SsfCertificate cert, const char* field, unsigned int fieldLen, SsfOctet** text,
                                   unsigned int* textLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (cert == nullptr || field == nullptr) return fail(kInvalidFuncArgs, "no certificate or field given");
    X509* x = static_cast<X509*>(cert);
    // The name is taken by length and needs no terminator. It must match exactly, in upper case,
    // so a length that counts a terminator gives an unknown field.
    std::string f(field, fieldLen), v;
    if (f == "SUBJECT") {
        v = nameText(X509_get_subject_name(x));
    } else if (f == "ISSUER") {
        v = nameText(X509_get_issuer_name(x));
    } else if (f == "SERIALNUMBER") {
        // The serial number may be longer than any built-in integer, so it goes through a BIGNUM
        // to hexadecimal text; a serial of 4096 comes out as "1000".
        BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
        char* hex = bn ? BN_bn2hex(bn) : nullptr;
        // bn is not needed once the text exists, and BN_free accepts null, so one call covers both
        // outcomes.
        BN_free(bn);
        if (hex == nullptr) return failCause(kBadCert, "serial number cannot be read");
        // The assignment may throw, and hex belongs to OpenSSL's allocator, so it is released on
        // both paths.
        try {
            v = hex;
        } catch (...) {
            OPENSSL_free(hex);
            throw;
        }
        OPENSSL_free(hex);
    } else if (f == "NOTBEFORE") {
        v = timeText(X509_get0_notBefore(x));
    } else if (f == "NOTAFTER") {
        v = timeText(X509_get0_notAfter(x));
    } else {
        return fail(kInvalidFuncArgs, "unknown certificate field \"" + f + "\"");
    }
    return giveOctets(v.data(), v.size(), text, textLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfFreeCertificate(SsfCertificate* cert) try {
    const CallWatch watch;
    if (cert != nullptr) {
        // X509_free accepts null, and the handle is cleared afterwards, so a second call with the
        // same variable does nothing.
        X509_free(static_cast<X509*>(*cert));
        *cert = nullptr;
    }
    return kOk;
} catch (...) {
    return caught();
}

// Tries three forms in turn: a DER CRL, a DER PKCS#7 bag, then PEM. Each step runs only if nothing
// was found so far and memory did not run out. The array and its CRLs then belong to the caller,
// who releases them with SsfFreeCrlArray and the count returned here.
ZCR_EXPORT int SsfDecodeCrlArray(const SsfOctet* data, unsigned int dataLen, SsfCrlArray* crls, unsigned int* count) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (crls == nullptr || count == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *crls = nullptr;
    *count = 0;
    if (data == nullptr || dataLen == 0) return fail(kBadCrl, "no CRL data given");
    CrlList found;
    // Data that could not be decoded for want of memory is no bad CRL.
    bool noMemory = false;
    const unsigned char* p = data;
    if (X509_CRL* c = d2i_X509_CRL(nullptr, &p, dataLen)) {
        // A CRL followed by more bytes does not count as DER input; it is dropped and the next
        // form is tried.
        if (p == data + dataLen) found.take(c);
        else X509_CRL_free(c);
    } else {
        noMemory = queueSaysNoMemory();
    }
    if (found.v.empty() && !noMemory) {
        // The first attempt may have moved p, so the bag is decoded from the start again.
        p = data;
        if (PKCS7* p7 = d2i_PKCS7(nullptr, &p, dataLen)) {
            if (p == data + dataLen)
                takeBagCrls(p7, found);
            else
                PKCS7_free(p7);
        } else {
            noMemory = queueSaysNoMemory();
        }
    }
    if (found.v.empty() && !noMemory) {
        // PEM: any number of CRLs and PKCS#7 bags, other blocks ignored.
        BIO* b = spanBio(data, dataLen);
        if (b == nullptr) return fail(kNoMemory, "no memory for reading the CRL data");
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* body = nullptr;
        long len = 0;
        try {
            // Each successful read allocates name, header and body anew, so all three are released
            // in every round. The loop ends when no further block can be read.
            while (!noMemory && PEM_read_bio(b, &name, &header, &body, &len) == 1) {
                // d2i moves q, while body must keep its address for the release below.
                const unsigned char* q = body;
                if (strcmp(name, PEM_STRING_X509_CRL) == 0) {
                    // A block that fails to decode for another reason than memory is skipped, and
                    // the blocks after it are still read.
                    if (X509_CRL* c = d2i_X509_CRL(nullptr, &q, len)) found.take(c);
                    else noMemory = queueSaysNoMemory();
                } else if (strcmp(name, PEM_STRING_PKCS7) == 0) {
                    if (PKCS7* p7 = d2i_PKCS7(nullptr, &q, len)) {
                        // A signed bag without CRLs adds nothing and is no error by itself; the
                        // result depends on whether any block supplied one.
                        takeBagCrls(p7, found);
                    } else {
                        noMemory = queueSaysNoMemory();
                    }
                }
                OPENSSL_free(name);
                OPENSSL_free(header);
                OPENSSL_free(body);
                // Cleared so that the handler below cannot release the same buffers twice.
                name = header = nullptr;
                body = nullptr;
            }
        } catch (...) {
            OPENSSL_free(name);
            OPENSSL_free(header);
            OPENSSL_free(body);
            BIO_free(b);
            throw;
        }
        // The end of the data, or a block that could not be read.
        noMemory = noMemory || queueSaysNoMemory();
        BIO_free(b);
    }
    if (noMemory) return fail(kNoMemory, "out of memory while decoding the CRL data");
    if (found.v.empty()) return fail(kBadCrl, "no CRL found in the data");
    // Allocated with calloc because SsfFreeCrlArray returns the array with free.
    auto* arr = static_cast<SsfCrl*>(calloc(found.v.size(), sizeof(SsfCrl)));
    if (arr == nullptr) return fail(kNoMemory, "out of memory");
    for (size_t i = 0; i < found.v.size(); ++i) arr[i] = found.v[i];
    ERR_clear_error();
    *crls = arr;
    *count = static_cast<unsigned int>(found.v.size());
    // Drops the pointers without freeing them, as the caller's array now owns the references.
    // Without this the list's destructor would free the CRLs just handed out.
    found.v.clear();
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfFreeCrlArray(SsfCrlArray* crls, unsigned int count) try {
    const CallWatch watch;
    if (crls == nullptr || *crls == nullptr) return kOk;
    // count must be the number SsfDecodeCrlArray returned: a smaller one leaks CRLs, a larger one
    // reads past the array.
    for (unsigned int i = 0; i < count; ++i) X509_CRL_free(static_cast<X509_CRL*>((*crls)[i]));
    free(*crls);
    *crls = nullptr;
    return kOk;
} catch (...) {
    return caught();
}

// Checks the signature alone, against the certificates of the given profile; update times and
// revoked entries are the business of SsfCheckCertWithCrlArray.
ZCR_EXPORT int SsfVerifyCRL(SsfCrl crl, const char* profile, unsigned int profileLen, const char* password,
                            unsigned int passwordLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (crl == nullptr) return fail(kInvalidFuncArgs, "no CRL given");
    Pse pse;
    if (int rc = loadPse(profile, profileLen, password, passwordLen, pse)) return rc;
    return checkCrlSignature(static_cast<X509_CRL*>(crl), pse);
} catch (...) {
    return caught();
}

// Looks the certificate up in the first usable CRL of its issuer. The return code tells only
// whether the check could be made: a revoked certificate also gives kOk, so the caller has to read
// *reason. It holds the revocation reason, SSF_CRL_NOT_LISTED, or -1 when no answer was reached.
ZCR_EXPORT int SsfCheckCertWithCrlArray(unsigned char flag, int mode, int reserved, SsfCertificate cert,
                                        SsfCrlArray crls, unsigned int count, const char* profile,
                                        unsigned int profileLen, const char* password, unsigned int passwordLen,
                                        const char* checkTime, unsigned int checkTimeLen, int* reason, int* detail) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    (void)mode;
    // Set before the arguments are checked, so an early return cannot leave an old answer behind.
    if (reason) *reason = -1;
    if (detail) *detail = 0;
    if (reserved != 0 || cert == nullptr || reason == nullptr || (crls == nullptr && count != 0))
        return fail(kInvalidFuncArgs, "invalid arguments");
    X509* x = static_cast<X509*>(cert);
    time_t when = time(nullptr);
    if (checkTime != nullptr && checkTimeLen != 0 && !parseTimeText(checkTime, checkTimeLen, &when))
        return fail(kInvalidFuncArgs, "check time is not \"YYYYMMDDhhmmssZ\"");
    Pse pse;
    if (int rc = loadPse(profile, profileLen, password, passwordLen, pse)) return rc;

    bool sawIssuer = false;
    // Remembers why the first matching CRL was unusable. A later usable one still decides: with an
    // outdated CRL followed by a current one, the second gives the answer and the first failure is
    // forgotten.
    int firstFailure = kOk;
    for (unsigned int i = 0; i < count; ++i) {
        X509_CRL* crl = static_cast<X509_CRL*>(crls[i]);
        // Empty entries and CRLs of other issuers are passed over and do not count as failures.
        if (crl == nullptr || X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(x)) != 0) continue;
        sawIssuer = true;
        int rc = checkCrlSignature(crl, pse);
        // A CRL must be current now, not only at the check time.
        time_t now = time(nullptr);
        // The next update is optional in a CRL; when it is absent, the value 1 below means "still
        // ahead", so the CRL does not count as outdated.
        const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
        const ASN1_TIME* last = X509_CRL_get0_lastUpdate(crl);
        // X509_cmp_time answers 0 for a time it cannot read: such a CRL is
        // not current.
        int nextCmp = next != nullptr ? X509_cmp_time(next, &now) : 1;
        int lastCmp = last != nullptr ? X509_cmp_time(last, &now) : -1;
        // The comparison makes a time of its own: one it could not make
        // says nothing about the CRL.
        if ((nextCmp == 0 || lastCmp == 0) && queueSaysNoMemory())
            return fail(kNoMemory, "out of memory while reading the CRL's update times");
        // From here on rc is changed only while it is kOk, so a signature failure is not replaced
        // by a complaint about the times.
        if (rc == kOk && nextCmp == 0)
            rc = fail(kCrlOutdated, "CRL's next update cannot be read");
        // X509_cmp_time is negative for a time that is not after now: for the next update that
        // means it has passed. For the last update a positive result means it lies in the future.
        if (rc == kOk && nextCmp < 0)
            rc = fail(kCrlOutdated, "CRL is outdated (next update passed)");
        if (rc == kOk && lastCmp == 0)
            rc = fail(kBadCrl, "CRL's last update cannot be read");
        if (rc == kOk && lastCmp > 0)
            rc = fail(kBadCrl, "CRL is not yet valid");
        if (rc != kOk) {
            if (firstFailure == kOk) firstFailure = rc;
            continue;
        }
        X509_REVOKED* rev = nullptr;
        // OpenSSL answers 1 for a revoked entry and 2 for one marked as removed from the CRL; the
        // latter is therefore reported as not listed.
        if (X509_CRL_get0_by_cert(crl, &rev, x) == 1 && rev != nullptr) {
            int crit = 0;
            // crit becomes negative when the entry carries no reason extension, so a null result
            // with crit of 0 or more means an extension that is there but was not decoded.
            ASN1_ENUMERATED* r = static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(rev, NID_crl_reason, &crit, nullptr));
            // A reason that is there but could not be read for want of
            // memory is not "unspecified".
            if (r == nullptr && crit >= 0 && queueSaysNoMemory())
                return fail(kNoMemory, "out of memory while reading the revocation reason");
            *reason = r ? static_cast<int>(ASN1_ENUMERATED_get(r)) : 0;
            ASN1_ENUMERATED_free(r);
        } else {
            *reason = SSF_CRL_NOT_LISTED;
        }
        // The first usable CRL settles the matter; later ones are not consulted.
        return kOk;
    }
    // Reached when no CRL was usable. If at least one matched the issuer, the first failure is
    // returned and also stored in *detail.
    if (firstFailure != kOk) {
        if (detail) *detail = firstFailure;
        return fail(firstFailure, firstFailure == kCrlOutdated ? "CRL is outdated" : "no usable CRL");
    }
    (void)sawIssuer;
    // Bit 0 of flag makes a missing CRL an error. With no CRLs at all, flag 1 gives kNoCrlForCert,
    // and flag 0 gives kOk with SSF_CRL_NOT_LISTED.
    if (flag & 1) return fail(kNoCrlForCert, "no CRL of the certificate's issuer supplied");
    *reason = SSF_CRL_NOT_LISTED;
    return kOk;
} catch (...) {
    return caught();
}

// Collects the URIs from the certificate's CRL distribution points into a flat array, in the order
// they appear. Two points with one and two URIs give a count of 3. The caller releases the result
// with SsfFreeCrlDpArray.
ZCR_EXPORT int SsfGetCrlDpArrayFromCert(SsfCertificate cert, SsfCrlDpArray* dps, unsigned int* count) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (cert == nullptr || dps == nullptr || count == nullptr) return fail(kInvalidFuncArgs, "invalid arguments");
    *dps = nullptr;
    *count = 0;
    int crit = 0;
    auto* points = static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(static_cast<X509*>(cert), NID_crl_distribution_points, &crit, nullptr));
    if (points == nullptr && crit >= 0 && queueSaysNoMemory())
        return fail(kNoMemory, "out of memory while reading the CRL distribution points");
    // Frees the decoded points on every way out, including an exception while uris grows. A null
    // stack is fine both here and in the loop below.
    struct Hold {
        STACK_OF(DIST_POINT)* p;
        ~Hold() { sk_DIST_POINT_pop_free(p, DIST_POINT_free); }
    } hold{points};
    std::vector<std::string> uris;
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        DIST_POINT* dp = sk_DIST_POINT_value(points, i);
        // Type 0 is a full name, a list of general names; the other form is relative to the issuer
        // and holds no URI.
        if (dp->distpoint == nullptr || dp->distpoint->type != 0) continue;
        GENERAL_NAMES* names = dp->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, j);
            if (gn->type != GEN_URI) continue;
            ASN1_IA5STRING* s = gn->d.uniformResourceIdentifier;
            // The length comes from the ASN.1 value rather than from a search for a terminator.
            uris.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
        }
    }
    // Also reached when distribution points exist but none of them holds a URI.
    if (uris.empty()) return fail(kNoData, "certificate names no CRL distribution point");
    auto* arr = static_cast<char**>(calloc(uris.size(), sizeof(char*)));
    if (arr == nullptr) return fail(kNoMemory, "out of memory");
    for (size_t i = 0; i < uris.size(); ++i) {
        arr[i] = reinterpret_cast<char*>(newOctets(uris[i].data(), uris[i].size()));
        if (arr[i] == nullptr) {
            // Releases the i entries already made, so the outputs stay null and zero with nothing
            // left behind.
            for (size_t k = 0; k < i; ++k) free(arr[k]);
            free(arr);
            return fail(kNoMemory, "out of memory");
        }
    }
    *dps = arr;
    *count = static_cast<unsigned int>(uris.size());
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfFreeCrlDpArray(SsfCrlDpArray* dps, unsigned int count) try {
    const CallWatch watch;
    if (dps == nullptr || *dps == nullptr) return kOk;
    // The strings and the array are separate allocations, so the strings go first, while the array
    // can still be read.
    for (unsigned int i = 0; i < count; ++i) free((*dps)[i]);
    free(*dps);
    *dps = nullptr;
    return kOk;
} catch (...) {
    return caught();
}
