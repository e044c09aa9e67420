// Crypto library PSE management: removing PSEs, reading, adding and
// removing their certificates, certificate requests and responses, memory
// PSEs, CRL contents and a text dump of DER objects.
#include "zcrossl.h"  // first: keeps OpenSSL's names apart from the exports
#include <errno.h>
#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "zcrint.h"

namespace zcr {

namespace {

// Finds the first certificate whose subject, as nameText writes it, equals the given text exactly.
// The owner's certificate is tried first unless othersOnly is set, and is reported as index -1
// because it is not in the others stack. The pointer is borrowed from pse, and index is not
// written when nothing matches.
X509* findBySubject(const Pse& pse, const char* subject, unsigned int len, bool othersOnly, int* index) {
    std::string want(subject ? subject : "", subject ? len : 0);
    if (!othersOnly && pse.cert && nameText(X509_get_subject_name(pse.cert)) == want) {
        if (index) *index = -1;
        return pse.cert;
    }
    for (int i = 0; i < sk_X509_num(pse.others); ++i) {
        X509* c = sk_X509_value(pse.others, i);
        if (nameText(X509_get_subject_name(c)) == want) {
            if (index) *index = i;
            return c;
        }
    }
    return nullptr;
}

// The PSE a certificate comes from is destroyed when the calling function returns, so the caller
// is given a reference of its own, which it must release.
int giveCert(X509* c, SsfCertificate* out) {
    X509_up_ref(c);
    *out = c;
    return kOk;
}

// Certificates read so far; released with the holder.
struct CertList {
    // Each pointer here stands for one reference that the list owns. Copying is deleted because
    // two lists would then free the same references.
    std::vector<X509*> v;
    CertList() = default;
    CertList(const CertList&) = delete;
    CertList& operator=(const CertList&) = delete;
    ~CertList() {
        for (X509* c : v) X509_free(c);
    }
    // Takes c over (freed here when it cannot be kept).
    void take(X509* c) {
        try {
            // push_back may throw while growing the vector. The reference was already given to
            // take, so it is released before the exception goes on.
            v.push_back(c);
        } catch (...) {
            X509_free(c);
            throw;
        }
    }
};

// Certificates in DER, PEM (any number) or a PKCS#7 bag; throws
// std::bad_alloc when memory runs out (the data is then not "without
// certificates").
void readCerts(const SsfOctet* data, unsigned int len, CertList& out) {
    // Certificates decoded while an allocation failed may lack their keys.
    const AllocWatch decoding;
    // The three formats are tried in turn: a DER certificate, a PKCS#7 bag, then PEM. The decoders
    // move p, so it is set back to the start before each DER attempt. The first format that yields
    // a certificate ends the search.
    const unsigned char* p = data;
    if (X509* c = d2i_X509(nullptr, &p, len)) {
        // A certificate followed by further bytes is not accepted as a single DER certificate. It
        // is dropped and the data goes on to the other formats.
        if (p == data + len) out.take(c);
        else X509_free(c);
        if (!builtWhole(decoding)) throw std::bad_alloc();
        if (!out.v.empty()) return;
    } else if (queueSaysNoMemory()) {
        throw std::bad_alloc();
    }
    p = data;
    if (PKCS7* p7 = d2i_PKCS7(nullptr, &p, len)) {
        try {
            // Only signed data carries certificates this way, and its content pointer may be null.
            // A bag that yields none falls through to the PEM attempt.
            if (OBJ_obj2nid(p7->type) == NID_pkcs7_signed && p7->d.sign)
                for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i) {
                    X509* c = sk_X509_value(p7->d.sign->cert, i);
                    // The certificate belongs to the PKCS#7 structure, which is freed below, so
                    // the list needs its own reference. Taking it before take() also fits take()'s
                    // habit of freeing what it cannot keep.
                    X509_up_ref(c);
                    out.take(c);
                }
        } catch (...) {
            PKCS7_free(p7);
            throw;
        }
        PKCS7_free(p7);
        if (!builtWhole(decoding)) throw std::bad_alloc();
        if (!out.v.empty()) return;
    } else if (queueSaysNoMemory()) {
        throw std::bad_alloc();
    }
    BIO* b = spanBio(data, len);
    if (b == nullptr) throw std::bad_alloc();
    try {
        while (X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) out.take(c);
    } catch (...) {
        BIO_free(b);
        throw;
    }
    BIO_free(b);
    // The PEM loop ends by an error even after good certificates, because reading past the last
    // one finds no start line. The queue must be asked about memory before it is cleared; clearing
    // keeps those expected errors from being taken for failures later.
    if (queueSaysNoMemory() || !builtWhole(decoding)) throw std::bad_alloc();
    ERR_clear_error();
}

}  // namespace

// Builds a new PKCS#12 image from key, owner certificate and other certificates and replaces the
// stored PSE with it. Callers change their loaded Pse first and save as the last step, so the
// stored PSE keeps its old content when anything before fails. The password given here protects
// the new image.
int savePse(const Pse& pse, const char* password, unsigned int passwordLen) {
    std::string pwd(password ? password : "", password ? passwordLen : 0);
    STACK_OF(X509)* ca = sk_X509_num(pse.others) > 0 ? pse.others : nullptr;
    PKCS12* p12 = PKCS12_create(pwd.c_str(), nullptr, pse.key, pse.cert, ca, 0, 0, 0, 0, 0);
    if (p12 == nullptr) return fail(kNoMemory, "building the PSE failed");
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    if (n <= 0) return fail(kNoMemory, "encoding the PSE failed");
    int rc = kOk;
    if (pse.inMemory) {
        // The image is looked up again by name because the Pse is only a decoded copy. If the
        // memory PSE was dropped since it was loaded, there is nowhere to store the change.
        std::vector<unsigned char>* image = memoryPse(pse.where);
        if (image) image->assign(der, der + n);
        else rc = fail(kUnknownProfile, "memory PSE deleted meanwhile");
    } else {
        // Replace the file as a whole: a failure leaves the old PSE.
        std::string tmp = pse.where + ".new";
        // The temporary file lies beside the PSE, so the rename stays within one directory. O_EXCL
        // refuses a ".new" file that is already there, which keeps two saves from writing into the
        // same one. The file holds the private key and is therefore created with mode 0600.
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        bool ok = fd >= 0 && write(fd, der, static_cast<size_t>(n)) == n;
        // close runs whenever the file was opened, whatever became of the write, and its own
        // failure counts as a failed write.
        if (fd >= 0) ok = close(fd) == 0 && ok;
        if (!ok || rename(tmp.c_str(), pse.where.c_str()) != 0) {
            // Only a temporary file that this call created is removed. With fd below zero the open
            // failed, and an existing ".new" may belong to another save.
            if (fd >= 0) unlink(tmp.c_str());
            rc = fail(kProfileLocked, "PSE \"" + pse.where + "\" cannot be written");
        }
    }
    OPENSSL_free(der);
    return rc;
}

}  // namespace zcr

using namespace zcr;

// The PSE must load with the given password before it is removed, so a wrong name or password ends
// the call with loadPse's code and removes nothing.
ZCR_EXPORT int SsfRemoveProfile(const char* profile, unsigned int profileLen, const char* password,
                                unsigned int passwordLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    Pse pse;
    if (int rc = loadPse(profile, profileLen, password, passwordLen, pse)) return rc;
    if (pse.inMemory) {
        std::vector<unsigned char>* image = memoryPse(pse.where);
        // Emptying the image keeps the memory PSE's name registered: the handle stays valid and
        // can be loaded again, and until then zor_save_memory_PSE answers kNoData. Only
        // zor_delete_memory_PSE ends the name.
        if (image) image->clear();
        return kOk;
    }
    if (unlink(pse.where.c_str()) != 0) return fail(kProfileLocked, "PSE \"" + pse.where + "\" cannot be removed");
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfGetOwnCertificate(const char* profile, unsigned int profileLen, const char* password,
                                    unsigned int passwordLen, SsfCertificate* cert) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (cert == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *cert = nullptr;
    Pse pse;
    if (int rc = loadPse(profile, profileLen, password, passwordLen, pse)) return rc;
    if (pse.cert == nullptr) return fail(kNoCertificate, "PSE has no owner certificate");
    return giveCert(pse.cert, cert);
} catch (...) {
    return caught();
}

// Searches the owner certificate first and then the others, so if both carry the subject the
// owner's is returned. The caller receives a reference that outlives the PSE loaded for this call.
ZCR_EXPORT int SsfGetCertificate(const char* profile, unsigned int profileLen, const char* password,
                                 unsigned int passwordLen, const char* subject, unsigned int subjectLen,
                                 SsfCertificate* cert) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (cert == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *cert = nullptr;
    Pse pse;
    if (int rc = loadPse(profile, profileLen, password, passwordLen, pse)) return rc;
    X509* c = findBySubject(pse, subject, subjectLen, false, nullptr);
    if (c == nullptr) return fail(kNoCertificate, "no certificate of that subject in the PSE");
    return giveCert(c, cert);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfPutCertificate(const char* profile, unsigned int profileLen, const char* password,
                                 unsigned int passwordLen, SsfCertificate cert) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (cert == nullptr) return fail(kInvalidFuncArgs, "no certificate given");
    Pse pse;
    if (int rc = loadPse(profile, profileLen, password, passwordLen, pse)) return rc;
    X509* x = static_cast<X509*>(cert);
    // An identical certificate already among the others makes the call succeed without rewriting
    // the PSE. Whole certificates are compared, so a renewed one with the same subject is added
    // beside the old one.
    for (int i = 0; i < sk_X509_num(pse.others); ++i)
        if (X509_cmp(sk_X509_value(pse.others, i), x) == 0) return kOk;
    // A certificate that could not be added is not saved as if it were.
    if (sk_X509_push(pse.others, x) <= 0) return fail(kNoMemory, "out of memory for the certificate");
    // The stack gets its own reference, since the caller keeps and later frees its handle. It is
    // taken after the push so that a failed push leaves the count unchanged.
    X509_up_ref(x);
    return savePse(pse, password, passwordLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfRemoveCertificate(const char* profile, unsigned int profileLen, const char* password,
                                    unsigned int passwordLen, const char* subject, unsigned int subjectLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    Pse pse;
    if (int rc = loadPse(profile, profileLen, password, passwordLen, pse)) return rc;
    int index = -1;
    // With othersOnly set the owner's certificate cannot be chosen, and a match always carries a
    // real stack position, so the -1 never reaches the delete below.
    if (findBySubject(pse, subject, subjectLen, true, &index) == nullptr)
        return fail(kNoCertificate, "no such certificate among the PSE's other certificates");
    // Deleting from the stack only returns the pointer; the reference it stood for has to be freed
    // separately. If several certificates share the subject, one call removes the first of them.
    X509_free(sk_X509_delete(pse.others, index));
    return savePse(pse, password, passwordLen);
} catch (...) {
    return caught();
}

// Gives out a stack that holds its own references and so stays valid after the PSE is gone. The
// owner's certificate, if there is one, comes first and the others follow in stored order. The
// caller walks it with SsfEnumCertificateList and releases it with SsfFreeCertificateList.
ZCR_EXPORT int SsfGetCertificateList(const char* profile, unsigned int profileLen, const char* password,
                                     unsigned int passwordLen, SsfCertificateList* list) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (list == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *list = nullptr;
    Pse pse;
    if (int rc = loadPse(profile, profileLen, password, passwordLen, pse)) return rc;
    STACK_OF(X509)* all = sk_X509_new_null();
    if (all == nullptr) return fail(kNoMemory, "out of memory for the certificate list");
    // Whole or not at all: a list without one of the certificates is none.
    auto add = [all](X509* c) {
        if (sk_X509_push(all, c) <= 0) return false;
        X509_up_ref(c);
        return true;
    };
    bool ok = pse.cert == nullptr || add(pse.cert);
    for (int i = 0; ok && i < sk_X509_num(pse.others); ++i) ok = add(sk_X509_value(pse.others, i));
    if (!ok) {
        // Releases the references taken so far along with the stack. This is correct because add
        // takes a reference only for a certificate that was really pushed.
        sk_X509_pop_free(all, X509_free);
        return fail(kNoMemory, "out of memory for the certificate list");
    }
    *list = all;
    return kOk;
} catch (...) {
    return caught();
}

// Meant for counting index up from 0 until kNoData: a list of three answers 0 to 2 and sets cert
// to null at 3. The certificate is borrowed from the list, unlike that of SsfGetCertificate, so
// the caller must not free it, nor use it after the list is freed unless it holds a reference of
// its own.
ZCR_EXPORT int SsfEnumCertificateList(SsfCertificateList list, unsigned int index, SsfCertificate* cert) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    if (list == nullptr || cert == nullptr) return kInvalidFuncArgs;
    auto* all = static_cast<STACK_OF(X509)*>(list);
    if (index >= static_cast<unsigned int>(sk_X509_num(all))) {
        *cert = nullptr;
        return kNoData;
    }
    *cert = sk_X509_value(all, static_cast<int>(index));
    return kOk;
} catch (...) {
    return caught();
}

// Frees the stack and its references without asking watch.ready(), so cleaning up works even when
// other calls are refused. The variable is nulled, and freeing a null list does nothing.
ZCR_EXPORT int SsfFreeCertificateList(SsfCertificateList* list) try {
    const CallWatch watch;
    if (list != nullptr) {
        sk_X509_pop_free(static_cast<STACK_OF(X509)*>(*list), X509_free);
        *list = nullptr;
    }
    return kOk;
} catch (...) {
    return caught();
}

// Builds a PKCS#10 request for the key already in the PSE. The subject is copied from the owner's
// certificate, which is why a key alone is not enough. The PSE is only read; the answer to the
// request comes back through SsfPutCertificateResponse.
ZCR_EXPORT int SsfGetCertificateRequest(const char* profile, unsigned int profileLen, const char* password,
                                        unsigned int passwordLen, SsfOctet** request, unsigned int* requestLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (request == nullptr || requestLen == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *request = nullptr;
    *requestLen = 0;
    Pse pse;
    if (int rc = loadPse(profile, profileLen, password, passwordLen, pse)) return rc;
    if (pse.key == nullptr || pse.cert == nullptr) return fail(kNoCertificate, "PSE holds no key with owner name");
    X509_REQ* req = X509_REQ_new();
    if (req == nullptr) return fail(kNoMemory, "no memory for the certificate request");
    // Version 0 encodes PKCS#10 version 1. The signature comes last, as it covers name and public
    // key, and it shows that the requester holds the private key.
    bool ok = X509_REQ_set_version(req, 0) && X509_REQ_set_subject_name(req, X509_get_subject_name(pse.cert)) &&
              X509_REQ_set_pubkey(req, pse.key) && X509_REQ_sign(req, pse.key, EVP_sha256()) > 0;
    unsigned char* der = nullptr;
    // The request is encoded only if every step worked; n stays 0 otherwise, and one check covers
    // failures of building and encoding alike.
    int n = ok ? i2d_X509_REQ(req, &der) : 0;
    X509_REQ_free(req);
    if (n <= 0) return fail(kNoMemory, "building the certificate request failed");
    int rc = giveOctets(der, static_cast<size_t>(n), request, requestLen);
    OPENSSL_free(der);
    return rc;
} catch (...) {
    return caught();
}

// Takes the certificate issued for the PSE's key as the new owner certificate and adds the rest of
// the response as chain certificates. Changes are made to the loaded copy and saved at the end, so
// an error on the way leaves the stored PSE as it was.
ZCR_EXPORT int SsfPutCertificateResponse(const char* profile, unsigned int profileLen, const char* password,
                                         unsigned int passwordLen, const SsfOctet* response, unsigned int responseLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (response == nullptr || responseLen == 0) return fail(kNoData, "no certificate response given");
    Pse pse;
    if (int rc = loadPse(profile, profileLen, password, passwordLen, pse)) return rc;
    // Only the key is required. A PSE without an owner certificate can receive its first one here.
    if (pse.key == nullptr) return fail(kNoCertificate, "PSE holds no key");
    CertList certs;
    readCerts(response, responseLen, certs);
    X509* own = nullptr;
    for (X509* c : certs.v) {
        if (own != nullptr) break;
        // The owner's certificate is recognised by its public key, not by its place in the
        // response: with root, own, intermediate the second is taken. A mismatch leaves errors in
        // OpenSSL's queue, so the queue is asked whether the comparison really failed for lack of
        // memory.
        if (X509_check_private_key(c, pse.key) == 1) own = c;
        else if (queueSaysNoMemory()) return fail(kNoMemory, "out of memory while matching the certificate");
    }
    ERR_clear_error();
    // An empty list means the response could not be read as certificates; a filled one means that
    // none of them fits the key. The two cases get different codes.
    if (own == nullptr)
        return fail(certs.v.empty() ? kDecodingX509 : kBadCert, "response holds no certificate for the PSE's key");
    // The PSE drops its reference to the old owner certificate, which may be null, and takes one
    // to the new. certs still holds its own reference and frees it on return.
    X509_free(pse.cert);
    X509_up_ref(own);
    pse.cert = own;
    for (X509* c : certs.v) {
        if (c == own) continue;
        bool have = false;
        // The stack grows inside the outer loop, so this comparison also catches a certificate
        // that occurs twice in the response, not just those already in the PSE.
        for (int i = 0; i < sk_X509_num(pse.others); ++i) have = have || X509_cmp(sk_X509_value(pse.others, i), c) == 0;
        // A chain certificate left out would not be saved with the PSE.
        if (!have) {
            if (sk_X509_push(pse.others, c) <= 0) return fail(kNoMemory, "out of memory for the certificates");
            X509_up_ref(c);
        }
    }
    return savePse(pse, password, passwordLen);
} catch (...) {
    return caught();
}

// Writes a readable listing of the object's ASN.1 structure, with its offsets, lengths and types,
// into a memory BIO and hands that text out. If parsing stops at a fault, the part already written
// is discarded and only the error is returned.
ZCR_EXPORT int zorsecu_parseobject(const SsfOctet* der, unsigned int derLen, SsfOctet** text, unsigned int* textLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (der == nullptr || derLen == 0) return fail(kNoData, "no object given");
    BIO* b = BIO_new(BIO_s_mem());
    if (b == nullptr) return fail(kNoMemory, "no memory for the dump");
    int ok = ASN1_parse_dump(b, der, static_cast<long>(derLen), 0, 0);
    char* p = nullptr;
    // p points into the BIO's buffer and has no life of its own, so the text is handed over before
    // BIO_free.
    long n = BIO_get_mem_data(b, &p);
    int rc = ok == 1 ? giveOctets(p, static_cast<size_t>(n), text, textLen)
                     : failCause(kDecodingPkcs7, "object is not valid DER");
    BIO_free(b);
    return rc;
} catch (...) {
    return caught();
}

// Reads an object from a file and gives it out as DER: a file with a PEM header is decoded, any
// other is passed through byte for byte without checking that it is DER.
ZCR_EXPORT int zor_secin(const char* path, unsigned int pathLen, SsfOctet** der, unsigned int* derLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (path == nullptr || pathLen == 0 || der == nullptr || derLen == nullptr) return fail(kInvalidFuncArgs, "invalid arguments");
    *der = nullptr;
    *derLen = 0;
    std::string p(path, pathLen);
    // The object is read whole or not at all: a read that fails (a
    // folder, EIO) names the file and its reason, a file larger than the
    // bound is refused, never cut.
    constexpr size_t kMaxSecinBytes = size_t{64} << 20;
    // Closes the descriptor on every way out, including the error returns in the read loop and an
    // exception from the growing vector.
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) close(fd);
        }
    } f{open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (f.fd < 0) {
        // errno is saved first because building the message text allocates memory and may change
        // it.
        const int e = errno;
        if (e == ENOMEM) return fail(kNoMemory, "\"" + p + "\" cannot be opened: " + strerror(e));
        return fail(kNoData, "\"" + p + "\" cannot be read: " + strerror(e));
    }
    std::vector<unsigned char> bytes;
    unsigned char buf[4096];
    for (;;) {
        const ssize_t n = read(f.fd, buf, sizeof buf);
        // A signal that interrupts the read is not an error; the same read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            if (e == ENOMEM) return fail(kNoMemory, "\"" + p + "\" cannot be read: " + strerror(e));
            return fail(kReadingInput, "\"" + p + "\" cannot be read: " + strerror(e));
        }
        if (n == 0) break;
        // Checked before the block is added, so the buffer does not grow past the bound. The limit
        // is 64 << 20, or 67108864 bytes: a file of exactly that size is read, one byte more is
        // refused. The message shifts back by 20 to print 64.
        if (bytes.size() + static_cast<size_t>(n) > kMaxSecinBytes)
            return fail(kReadingInput, "\"" + p + "\" is larger than " + std::to_string(kMaxSecinBytes >> 20) +
                                           " MiB, not read");
        bytes.insert(bytes.end(), buf, buf + n);
    }
    static const char kPem[] = "-----BEGIN ";
    // The PEM marker is looked for in the first 4096 bytes only, and text in front of it is
    // allowed. A file whose marker does not lie wholly within that part counts as binary.
    std::string head(bytes.begin(), bytes.begin() + static_cast<long>(std::min(bytes.size(), size_t{4096})));
    if (head.find(kPem) == std::string::npos) {
        if (bytes.empty()) return fail(kNoData, "\"" + p + "\" is empty");
        return giveOctets(bytes.data(), bytes.size(), der, derLen);
    }
    BIO* b = spanBio(bytes.data(), bytes.size());
    if (b == nullptr) return fail(kNoMemory, "no memory for reading \"" + p + "\"");
    char *name = nullptr, *header = nullptr;
    unsigned char* body = nullptr;
    long len = 0;
    // Only the first PEM block is decoded, and its label is not checked, so any kind of object can
    // be read. Further blocks in the file are ignored.
    int rc = PEM_read_bio(b, &name, &header, &body, &len) == 1
                 ? giveOctets(body, static_cast<size_t>(len), der, derLen)
                 : failCause(kDecodingPkcs7, "PEM block cannot be decoded");
    // The three buffers start as null and OPENSSL_free ignores null, so the same cleanup serves a
    // failed decode.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(body);
    BIO_free(b);
    return rc;
} catch (...) {
    return caught();
}

// ---- memory PSEs ----

namespace {
// Source of the numbers in memory PSE names. It only counts up, so the number of a deleted PSE is
// not handed out again and an old name does not come to mean a new PSE.
unsigned long g_memoryCounter = 0;
}  // namespace

// Creates a named but still empty memory PSE. The handle holds just the name, while the image is
// kept under that name by registerMemoryPse, so the other calls reach it through memoryPse.
ZCR_EXPORT int zor_create_memory_PSE(ZorMemoryPse** pse) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (pse == nullptr) return fail(kInvalidFuncArgs, "no output given");
    auto* m = new (std::nothrow) ZorMemoryPse;
    if (m == nullptr) return fail(kNoMemory, "out of memory");
    // The counter is raised before use, so the first name ends in 1. snprintf keeps the name
    // within the fixed field.
    snprintf(m->name, sizeof m->name, "%s%lu", ZOR_MEMPSE_PREFIX, ++g_memoryCounter);
    registerMemoryPse(m->name);
    *pse = m;
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int zor_delete_memory_PSE(ZorMemoryPse** pse) try {
    const CallWatch watch;
    if (pse == nullptr || *pse == nullptr) return kOk;
    // The image is dropped before the handle is deleted, because the name needed to find it lives
    // in the handle.
    dropMemoryPse((*pse)->name);
    delete *pse;
    *pse = nullptr;
    return kOk;
} catch (...) {
    return caught();
}

// Stores a PKCS#12 image under the handle's name, replacing any earlier one. All checks come
// before the assignment, so refused data leaves the previous image in place.
ZCR_EXPORT int zor_load_memory_PSE(ZorMemoryPse* pse, const SsfOctet* data, unsigned int dataLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (pse == nullptr || data == nullptr || dataLen == 0) return fail(kInvalidFuncArgs, "invalid arguments");
    std::vector<unsigned char>* image = memoryPse(pse->name);
    if (image == nullptr) return fail(kUnknownProfile, "unknown memory PSE");
    const unsigned char* p = data;
    // Decoding serves only to check the form, and the result is thrown away; what is stored are
    // the original bytes. No password is asked for here, so a wrong one cannot show at this point.
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, dataLen);
    // p must have reached the end exactly; a PKCS#12 object followed by other bytes is refused.
    bool whole = p12 != nullptr && p == data + dataLen;
    PKCS12_free(p12);
    if (!whole) return fail(kInvalidProfile, "data is not a PKCS#12 PSE");
    image->assign(data, data + dataLen);
    return kOk;
} catch (...) {
    return caught();
}

// Gives out the image as it stands, including changes written by savePse since it was loaded. It
// is still protected by the password it was last built with.
ZCR_EXPORT int zor_save_memory_PSE(ZorMemoryPse* pse, SsfOctet** data, unsigned int* dataLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (pse == nullptr) return fail(kInvalidFuncArgs, "no memory PSE given");
    std::vector<unsigned char>* image = memoryPse(pse->name);
    // A name that is no memory PSE of this process is answered as loading
    // into it is; one that holds nothing yet is empty.
    if (image == nullptr) return fail(kUnknownProfile, "unknown memory PSE");
    if (image->empty()) return fail(kNoData, "memory PSE is empty");
    return giveOctets(image->data(), image->size(), data, dataLen);
} catch (...) {
    return caught();
}

// ---- CRL contents ----

ZCR_EXPORT int SsfFreeCrlList(SsfCrlInfo** info) try {
    const CallWatch watch;
    // Also called for records that SsfParseCRL could not finish. Unset fields are null there and
    // free ignores null, so a half-filled record needs no special treatment.
    if (info == nullptr || *info == nullptr) return kOk;
    SsfCrlInfo* i = *info;
    for (SsfCrlEntry* e = i->entries; e;) {
        // The link is read before the entry is freed, since it is part of the memory that goes.
        SsfCrlEntry* next = e->next;
        free(e->serial);
        free(e->revocationTime);
        free(e);
        e = next;
    }
    free(i->issuer);
    free(i->lastUpdate);
    free(i->nextUpdate);
    free(i);
    *info = nullptr;
    return kOk;
} catch (...) {
    return caught();
}

// Copies issuer, dates and revoked entries of a CRL into a plain C record that does not depend on
// the CRL handle, which is only read. The caller releases the record with SsfFreeCrlList, which
// uses free, so everything stored in it must come from matching allocations.
ZCR_EXPORT int SsfParseCRL(SsfCrl crl, SsfCrlInfo** info) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (crl == nullptr || info == nullptr) return fail(kInvalidFuncArgs, "invalid arguments");
    *info = nullptr;
    X509_CRL* c = static_cast<X509_CRL*>(crl);
    // calloc leaves every pointer null, which both the list end and the release of an unfinished
    // record rely on.
    auto* i = static_cast<SsfCrlInfo*>(calloc(1, sizeof(SsfCrlInfo)));
    if (i == nullptr) return fail(kNoMemory, "out of memory");
    // The record goes with every way out but the one that hands it over.
    struct Hold {
        SsfCrlInfo* i;
        ~Hold() {
            if (i != nullptr) SsfFreeCrlList(&i);
        }
    } hold{i};
    auto dup = [](const std::string& s) { return reinterpret_cast<char*>(newOctets(s.data(), s.size())); };
    i->issuer = dup(nameText(X509_CRL_get_issuer(c)));
    i->lastUpdate = dup(timeText(X509_CRL_get0_lastUpdate(c)));
    i->nextUpdate = dup(timeText(X509_CRL_get0_nextUpdate(c)));
    bool ok = i->issuer && i->lastUpdate && i->nextUpdate;
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(c);
    // tail points to the link that is to be filled next, first the record's head and then each
    // entry's next field. Entries so keep the CRL's order without a search for the end. A CRL
    // without revoked certificates gives a null stack, the loop does not run and entries stays
    // null.
    SsfCrlEntry** tail = &i->entries;
    for (int k = 0; ok && k < sk_X509_REVOKED_num(revoked); ++k) {
        X509_REVOKED* r = sk_X509_REVOKED_value(revoked, k);
        auto* e = static_cast<SsfCrlEntry*>(calloc(1, sizeof(SsfCrlEntry)));
        if (e == nullptr) {
            ok = false;
            break;
        }
        *tail = e;
        // The entry is already linked into the record before its fields are filled, so hold frees
        // it too when a later step returns early.
        tail = &e->next;
        // The serial number can be longer than any integer type and therefore goes through a
        // BIGNUM to hexadecimal text with two digits for each byte: 10 becomes "0A" and 255
        // becomes "FF".
        BIGNUM* bn = ASN1_INTEGER_to_BN(X509_REVOKED_get0_serialNumber(r), nullptr);
        char* hex = bn ? BN_bn2hex(bn) : nullptr;
        BN_free(bn);
        // A serial number that could not be read is no empty one.
        if (hex == nullptr) return failCause(kBadCrl, "serial number of a revoked certificate cannot be read");
        e->serial = reinterpret_cast<char*>(newOctets(hex, strlen(hex)));
        OPENSSL_free(hex);
        e->revocationTime = dup(timeText(X509_REVOKED_get0_revocationDate(r)));
        int crit = 0;
        auto* reason = static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(r, NID_crl_reason, &crit, nullptr));
        // A null reason with crit of zero or more means that the extension is present but gave no
        // value. If memory was the cause, the call fails instead of reporting an invented reason.
        if (reason == nullptr && crit >= 0 && queueSaysNoMemory())
            return fail(kNoMemory, "out of memory while reading a revocation reason");
        // An entry without a reason extension gets 0, the value X.509 defines as unspecified.
        e->reason = reason ? static_cast<int>(ASN1_ENUMERATED_get(reason)) : 0;
        ASN1_ENUMERATED_free(reason);
        ok = e->serial && e->revocationTime;
    }
    if (!ok) return fail(kNoMemory, "out of memory");
    // Ownership passes to the caller here. Without this line hold would free the record on return
    // and info would point to released memory.
    hold.i = nullptr;
    *info = i;
    return kOk;
} catch (...) {
    return caught();
}
