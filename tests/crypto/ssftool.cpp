// Command-line driver of the SSF layer for the end-to-end tests: signs,
// verifies, builds time-stamp queries, embeds replies and checks
// certificates against CRLs through libzorcrypto.so, loaded by its default
// name. Output lines are "key=value".
//
//   ssftool sign <pse> <password> <data> <signature-out> [hash]
//   ssftool verify <profile> <password> <signature> <data>   (format PKCS7)
//   ssftool verifyts <profile> <password> <signature> <data> (format PKCS7-TSTAMP)
//   ssftool tsq <signature> <query-out> [hash]
//   ssftool tsadd <signature> <query> <reply> <pse> <password> <signature-out>
//   ssftool crlcheck <certificate.pem> <crl-file> <profile> [check-time]
//   ssftool envelope <recipient-pse> <data> <out>
//   ssftool develope <pse> <password> <enveloped> <out>
//   ssftool addsign <pse> <password> <signature> <data> <signature-out>
//   ssftool create <pse> <password> <subject>
//   ssftool certreq <pse> <password> <request-out>
//   ssftool certresp <pse> <password> <certificates>
//   ssftool certs <pse> <password>          (subjects, owner first)
//   ssftool putcert <pse> <password> <certificate.pem>
//   ssftool rmcert <pse> <password> <subject>
//   ssftool rmpse <pse> <password>
//   ssftool mempse <pse-file> <password> <data> <signature-out>
//   ssftool parsecrl <crl-file>
//   ssftool dump <der-or-pem-file>
//   ssftool libssl <pse> <password>   (library in a process that uses libssl)
//   ssftool bigsign <pse> <password> <size> <mark> <signature-out>
//   ssftool bigverify <profile> <password> <signature> <size> <mark>
//   ssftool bigaddsign <pse> <password> <signature> <size> <mark> <signature-out>
//   ssftool bigenvelope <recipient-pse> <size> <mark>
//     (detached, over <size> bytes of a reserved mapping: 4096 'A', zeros,
//      and the byte <mark> at 1 GiB when the size reaches it)
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ssfsup.h"

namespace {

// Runs one command per process against the crypto library and reports through printed lines and
// the exit status. main loads the library into g_ctx, the one context that the command functions
// share, picks a command by its name and argument count, and unloads the library afterwards. A
// typical command reads its input files, builds a signer or recipient list, makes the library
// call, prints the result, writes the output file only on success and hands the buffers back to
// the library. Calls go through the SsfLib wrappers, through SSF_SUP_FUNC, or through func, which
// takes a slot number. The libssl command loads and unloads the library itself.
SSF_SUP_CTX g_ctx;

// Reads the whole file into memory as raw bytes. A file that cannot be opened ends the process
// with status 2, so callers need no check; an empty file gives an empty vector.
std::vector<unsigned char> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(2);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the path held. A short write counts as a failure and ends the process with
// status 2. Callers come here only after a successful library call, so a failed command leaves an
// older output file untouched.
void writeFile(const char* path, const SsfOctet* data, unsigned int len) {
    FILE* f = fopen(path, "wb");
    if (!f || fwrite(data, 1, len, f) != len) {
        fprintf(stderr, "cannot write %s\n", path);
        exit(2);
    }
    fclose(f);
}

// The library takes each text as a pointer plus a 32-bit length, so this goes with nearly every
// string argument. Literals carry their length by hand instead, such as 5 for "PKCS7" and 12 for
// "PKCS7-TSTAMP"; change both together.
unsigned int len(const char* s) { return static_cast<unsigned int>(strlen(s)); }

// Must run before anything that uses g_ctx. A load failure ends the process with status 3, which
// keeps it apart from a failed command, and prints the loader's own code name, not an SSF error
// name.
void load() {
    int rc = SsfSupLoadLib(SSF_DEFAULT_LIB, &g_ctx, nullptr, nullptr, SSF_API_VERSION_103);
    if (rc != SSF_SUP_OK) {
        printf("load=%s\n", SsfSupRcName(rc));
        exit(3);
    }
}

// Prints one group of lines per list node, numbered from 0, and the total at the end. A null list
// is valid and prints only entries=0.
void printList(const SsfSigRcpSsfInfoList* list) {
    int i = 0;
    for (const SsfSigRcpSsfInfoList* n = list; n; n = n->next, ++i) {
        const SsfSigRcpSsfInfo* r = n->info;
        // The id and time fields are counted, not terminated, strings, so the precision argument
        // is what stops printf at their end.
        printf("entry%d.id=%.*s\n", i, static_cast<int>(r->sigRcpIdLen), reinterpret_cast<const char*>(r->sigRcpId));
        printf("entry%d.time=%.*s\n", i, static_cast<int>(r->reservedLen), reinterpret_cast<const char*>(r->reserved));
        printf("entry%d.certlen=%u\n", i, r->profileLen);
        printf("entry%d.result=%s\n", i, SsfErrorName(r->result));
    }
    printf("entries=%d\n", i);
}

// Prints the details of the last failure if the library has any; otherwise it prints nothing. rc
// is the code that the failed call returned.
void lastError(int rc) {
    char *t1 = nullptr, *t2 = nullptr;
    unsigned int l1 = 0, l2 = 0;
    int detail = 0;
    if (SsfSupLastErrorInfo(&g_ctx, rc, &detail, &t1, &l1, &t2, &l2) == 0 && t1) {
        printf("error=%s\n", t1);
        printf("error.detail=%d\n", detail);
        if (t2) printf("error.reason=%s\n", t2);
    }
    // Both texts belong to the caller and come from malloc. They may still be null here, which
    // free accepts.
    free(t1);
    free(t2);
}

// Unlike bigsign, this encodes the data first and signs the encoded octets. Each step runs only
// while rc is 0, so the first failure decides the printed code and skips the rest, while the
// cleanup at the end runs on every path. withLibssl and the mempse command use this function too.
int sign(const char* pse, const char* pwd, const char* dataPath, const char* outPath, const char* hash) {
    std::vector<unsigned char> data = readFile(dataPath);
    SsfSigRcpSsfInfo* info = nullptr;
    SsfSigRcpSsfInfoList* list = nullptr;
    int rc = SsfLibNEWSigRcpSsfInfo(&g_ctx, "<implicit>", 10, nullptr, 0, pse, len(pse), pwd, len(pwd), 28, &info);
    // From here on the list holds info, so only the list is deleted at the end; deleting info as
    // well would free it twice.
    if (rc == 0) rc = SsfLibINSSigRcpSsfInfo(&g_ctx, info, &list);
    SsfOctet* enc = nullptr;
    unsigned int encLen = 0;
    if (rc == 0) rc = SsfLibEncode(&g_ctx, "PKCS7", 5, data.data(), static_cast<unsigned int>(data.size()), &enc, &encLen);
    SsfOctet* sig = nullptr;
    unsigned int sigLen = 0;
    if (rc == 0) rc = SsfLibSign(&g_ctx, "PKCS7", 5, hash, len(hash), 1, 1, enc, encLen, list, &sig, &sigLen);
    printf("rc=%s\n", SsfErrorName(rc));
    // The signer has its own result next to the overall rc. The list is null if building it
    // failed, hence the test.
    if (list) printf("signer.result=%s\n", SsfErrorName(list->info->result));
    if (rc == 0) writeFile(outPath, sig, sigLen);
    else lastError(rc);
    // These deletes also run after a failed step, when sig or enc may still be null.
    SsfLibDELSsfOctetstring(&g_ctx, &sig);
    SsfLibDELSsfOctetstring(&g_ctx, &enc);
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    return rc == 0 ? 0 : 1;
}

// The format string chooses between a plain and a time-stamped signature; everything else is the
// same for both commands.
int verify(const char* format, const char* profile, const char* pwd, const char* sigPath, const char* dataPath) {
    std::vector<unsigned char> sig = readFile(sigPath), data = readFile(dataPath);
    SsfSigRcpSsfInfoList* list = nullptr;
    SsfOctet* content = nullptr;
    unsigned int contentLen = 0;
    int rc = SsfLibVerify(&g_ctx, format, len(format), 1, sig.data(), static_cast<unsigned int>(sig.size()), data.data(),
                          static_cast<unsigned int>(data.size()), profile, len(profile), pwd, len(pwd), &list, &content,
                          &contentLen);
    printf("rc=%s\n", SsfErrorName(rc));
    // Compares the content handed back by the library with the data file. The sizes are compared
    // first, so memcmp runs only on buffers of equal length.
    if (rc == 0) printf("content.same=%d\n", contentLen == data.size() && memcmp(content, data.data(), contentLen) == 0);
    else lastError(rc);
    // Printed after a failure too, since the list can tell which signer failed; if the library
    // returned none, the output is entries=0.
    printList(list);
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    SsfLibDELSsfOctetstring(&g_ctx, &content);
    return rc == 0 ? 0 : 1;
}

// Makes the time-stamp query for an existing signature file. The query must be kept, because tsadd
// needs it again together with the reply.
int tsq(const char* sigPath, const char* outPath, const char* hash) {
    std::vector<unsigned char> sig = readFile(sigPath);
    SsfOctet* q = nullptr;
    unsigned int qLen = 0;
    int rc = SsfLibGetTimeStampReq(&g_ctx, "PKCS7-TSTAMP", 12, hash, len(hash), 1, sig.data(),
                                   static_cast<unsigned int>(sig.size()), &q, &qLen);
    printf("rc=%s\n", SsfErrorName(rc));
    if (rc == 0) writeFile(outPath, q, qLen);
    else lastError(rc);
    SsfLibDELSsfOctetstring(&g_ctx, &q);
    return rc == 0 ? 0 : 1;
}

// Combines the signature, the query made by tsq and the reply to it into a new signature, written
// to its own output path. The profile and password are passed along for the library's work on the
// reply.
int tsadd(const char* sigPath, const char* qPath, const char* rPath, const char* pse, const char* pwd,
          const char* outPath) {
    std::vector<unsigned char> sig = readFile(sigPath), q = readFile(qPath), r = readFile(rPath);
    SsfSigRcpSsfInfo* tsa = nullptr;
    SsfOctet* out = nullptr;
    unsigned int outLen = 0;
    int rc = SsfLibAddTimeStampResp(&g_ctx, "PKCS7-TSTAMP", 12, sig.data(), static_cast<unsigned int>(sig.size()),
                                    q.data(), static_cast<unsigned int>(q.size()), r.data(),
                                    static_cast<unsigned int>(r.size()), pse, len(pse), pwd, len(pwd), &tsa, &out,
                                    &outLen);
    printf("rc=%s\n", SsfErrorName(rc));
    // The library fills in tsa itself, so it is tested on its own and printed even when rc reports
    // a failure.
    if (tsa) printf("tsa.id=%.*s\n", static_cast<int>(tsa->sigRcpIdLen), reinterpret_cast<const char*>(tsa->sigRcpId));
    if (rc == 0) writeFile(outPath, out, outLen);
    else lastError(rc);
    SsfLibDELSigRcpSsfInfo(&g_ctx, &tsa);
    SsfLibDELSsfOctetstring(&g_ctx, &out);
    return rc == 0 ? 0 : 1;
}

// Returns 2 if the certificate cannot be read or converted. After that it returns 0 whatever the
// check says, so a caller must read the decode, rc and reason lines to learn the outcome.
int crlcheck(const char* certPath, const char* crlPath, const char* profile, const char* when) {
    FILE* f = fopen(certPath, "r");
    X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    if (!x) return 2;
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, which is why OPENSSL_free releases it
    // below. The certificate goes to the library as DER, so the library builds its own handle from
    // it.
    int derLen = i2d_X509(x, &der);
    X509_free(x);
    SsfCertificate cert = nullptr;
    int rc = SSF_SUP_FUNC(&g_ctx, SsfCertfromASN1)(der, static_cast<unsigned int>(derLen), &cert);
    OPENSSL_free(der);
    if (rc) return 2;
    SsfCrlDpArray dps = nullptr;
    unsigned int dpCount = 0;
    // The distribution points are only reported, not used for the check. A certificate for which
    // this call fails prints no dp lines and the command goes on.
    if (SSF_SUP_FUNC(&g_ctx, SsfGetCrlDpArrayFromCert)(cert, &dps, &dpCount) == 0) {
        for (unsigned int i = 0; i < dpCount; ++i) printf("dp%u=%s\n", i, dps[i]);
        SSF_SUP_FUNC(&g_ctx, SsfFreeCrlDpArray)(&dps, dpCount);
    }
    std::vector<unsigned char> crl = readFile(crlPath);
    SsfCrlArray arr = nullptr;
    unsigned int count = 0;
    // The file may hold several CRLs; count says how many were decoded, and the same count is
    // needed to free the array.
    rc = SsfLibDecodeCrlArray(&g_ctx, crl.data(), static_cast<unsigned int>(crl.size()), &arr, &count);
    printf("decode=%s\ncount=%u\n", SsfErrorName(rc), count);
    if (rc == 0) {
        // The start value -1 shows up as reason=-1 if the check never sets a reason.
        int reason = -1, detail = 0;
        // Without a check time the library gets a null pointer and length 0.
        rc = SsfLibCheckCertWithCrlArray(&g_ctx, cert, arr, count, 1, profile, len(profile), "", 0, when,
                                         when ? len(when) : 0, &reason, &detail);
        printf("rc=%s\nreason=%d\n", SsfErrorName(rc), reason);
        SsfLibFreeCrlArray(&g_ctx, &arr, count);
    }
    SSF_SUP_FUNC(&g_ctx, SsfFreeCertificate)(&cert);
    return 0;
}

// Builds a list with exactly one entry. It ends the process with status 2 on failure, so callers
// may use list->info without a test. The caller deletes the list, and info goes with it.
SsfSigRcpSsfInfoList* oneSigner(const char* pse, const char* pwd) {
    SsfSigRcpSsfInfo* info = nullptr;
    SsfSigRcpSsfInfoList* list = nullptr;
    if (SsfLibNEWSigRcpSsfInfo(&g_ctx, "<implicit>", 10, nullptr, 0, pse, len(pse), pwd, len(pwd), 28, &info) != 0 ||
        SsfLibINSSigRcpSsfInfo(&g_ctx, info, &list) != 0)
        exit(2);
    return list;
}

// The recipient entry gets an empty password, as encrypting for someone does not need their
// private key.
int envelope(const char* pse, const char* dataPath, const char* outPath) {
    std::vector<unsigned char> data = readFile(dataPath);
    SsfSigRcpSsfInfoList* list = oneSigner(pse, "");
    SsfOctet* out = nullptr;
    unsigned int outLen = 0;
    int rc = SsfLibEnvelope(&g_ctx, "PKCS7", 5, data.data(), static_cast<unsigned int>(data.size()), list, &out, &outLen);
    // The entry passed in is also where the recipient's own result is read after the call.
    printf("rc=%s\nrecipient.result=%s\n", SsfErrorName(rc), SsfErrorName(list->info->result));
    if (rc == 0) writeFile(outPath, out, outLen);
    SsfLibDELSsfOctetstring(&g_ctx, &out);
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    return rc == 0 ? 0 : 1;
}

int develope(const char* pse, const char* pwd, const char* inPath, const char* outPath) {
    std::vector<unsigned char> env = readFile(inPath);
    SsfSigRcpSsfInfoList* list = oneSigner(pse, pwd);
    SsfOctet* out = nullptr;
    unsigned int outLen = 0;
    // Takes the single entry, not the list as SsfLibEnvelope does; the list serves here only to
    // build and free it.
    int rc = SsfLibDevelope(&g_ctx, "PKCS7", 5, env.data(), static_cast<unsigned int>(env.size()), list->info, &out,
                            &outLen);
    printf("rc=%s\nrecipient.result=%s\n", SsfErrorName(rc), SsfErrorName(list->info->result));
    if (rc == 0) writeFile(outPath, out, outLen);
    SsfLibDELSsfOctetstring(&g_ctx, &out);
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    return rc == 0 ? 0 : 1;
}

// Adds a second signer to an existing signature over the same data. The result is a new buffer, so
// sig stays as read from the file.
int addsign(const char* pse, const char* pwd, const char* sigPath, const char* dataPath, const char* outPath) {
    std::vector<unsigned char> sig = readFile(sigPath), data = readFile(dataPath);
    SsfSigRcpSsfInfoList* list = oneSigner(pse, pwd);
    SsfOctet* out = nullptr;
    unsigned int outLen = 0;
    int rc = SsfLibAddSign(&g_ctx, "PKCS7", 5, "SHA256", 6, 1, 1, data.data(), static_cast<unsigned int>(data.size()),
                           list, sig.data(), static_cast<unsigned int>(sig.size()), &out, &outLen);
    printf("rc=%s\nsigner.result=%s\n", SsfErrorName(rc), SsfErrorName(list->info->result));
    if (rc == 0) writeFile(outPath, out, outLen);
    SsfLibDELSsfOctetstring(&g_ctx, &out);
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    return rc == 0 ? 0 : 1;
}

int create(const char* pse, const char* pwd, const char* subject) {
    int rc = SsfLibCreateProfile(&g_ctx, pse, len(pse), pwd, len(pwd), subject, len(subject));
    printf("rc=%s\n", SsfErrorName(rc));
    if (rc == 0) {
        SsfProfile h = nullptr;
        // Opening the new profile at once shows that the file and its password really work. rc is
        // overwritten on purpose of the exit status: a profile that is created but cannot be
        // opened gives 1.
        rc = SsfLibOpenProfile(&g_ctx, pse, len(pse), pwd, len(pwd), &h);
        printf("open=%s\n", SsfErrorName(rc));
        SsfLibCloseProfile(&g_ctx, &h);
    }
    return rc == 0 ? 0 : 1;
}

// The big content, in a reserved address range: the blocks that hold no
// byte but zeros all map the same zero-filled block of a memory file, so
// reading them costs no memory (whatever the kernel does on a read of an
// untouched page); the first block and the one at 1 GiB are private.
const unsigned char* bigContent(const char* sizeText, const char* mark, unsigned int* size) {
    // The size must be 1 to 4294967295, as the library takes 32-bit lengths, and mark must be
    // exactly one character; anything else ends the process with status 2. The mapping stays until
    // the process ends, so callers have nothing to free.
    unsigned long long n = strtoull(sizeText, nullptr, 10);
    if (n == 0 || n > 0xFFFFFFFFull || mark[0] == '\0' || mark[1] != '\0') exit(2);
    const size_t block = 2u << 20;
    // Rounds up to whole 2 MiB blocks. A size of 1073741825, one byte over 1 GiB, gives
    // 1075838976, which is 513 blocks.
    const size_t total = (n + block - 1) / block * block;
    const size_t gib = 1ull << 30;
    // Reserves the full range first, without access, so that the blocks mapped over it below are
    // sure to lie next to each other.
    void* m = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    int zeros = memfd_create("zeros", MFD_CLOEXEC);
    // The memory file must be a full block long, because reading a mapped page beyond the end of a
    // file raises SIGBUS.
    if (m == MAP_FAILED || zeros < 0 || ftruncate(zeros, static_cast<off_t>(block)) != 0) exit(2);
    auto* p = static_cast<unsigned char*>(m);
    for (size_t off = 0; off < total; off += block) {
        // 1 GiB is a multiple of the block size, so the second test is true just for the block
        // that starts there. With 1073741825 bytes, blocks 0 and 512 are private and the other 511
        // share the zeros.
        bool own = off == 0 || (off <= gib && gib < off + block);
        // MAP_FIXED replaces that part of the reservation. Shared blocks are read-only: a write to
        // one would otherwise appear in all of them.
        void* at = own ? mmap(p + off, block, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0)
                       : mmap(p + off, block, PROT_READ, MAP_SHARED | MAP_FIXED, zeros, 0);
        if (at == MAP_FAILED) exit(2);
    }
    // The mappings keep the memory file alive after its descriptor is closed.
    close(zeros);
    memset(p, 'A', n < 4096 ? n : 4096);
    // Index 1 GiB exists only if n is larger than 1 GiB. At exactly 1073741824 bytes the last
    // index is one lower, the block was never mapped, and mark has no effect.
    if (n > gib) p[gib] = static_cast<unsigned char>(mark[0]);
    *size = static_cast<unsigned int>(n);
    return p;
}

// Signs the generated content directly, without the encoding step of sign. bigverify and
// bigaddsign must get the same size and mark to rebuild the same bytes.
int bigsign(const char* pse, const char* pwd, const char* sizeText, const char* mark, const char* outPath) {
    unsigned int n = 0;
    const unsigned char* data = bigContent(sizeText, mark, &n);
    SsfSigRcpSsfInfoList* list = oneSigner(pse, pwd);
    SsfOctet* sig = nullptr;
    unsigned int sigLen = 0;
    int rc = SsfLibSign(&g_ctx, "PKCS7", 5, "SHA256", 6, 1, 1, data, n, list, &sig, &sigLen);
    printf("rc=%s\n", SsfErrorName(rc));
    if (rc == 0) writeFile(outPath, sig, sigLen);
    else lastError(rc);
    SsfLibDELSsfOctetstring(&g_ctx, &sig);
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    return rc == 0 ? 0 : 1;
}

// The enveloped output is not written to a file; only its length is printed, as it can be as large
// as the content.
int bigenvelope(const char* pse, const char* sizeText, const char* mark) {
    unsigned int n = 0;
    const unsigned char* data = bigContent(sizeText, mark, &n);
    SsfSigRcpSsfInfoList* list = oneSigner(pse, "");
    SsfOctet* out = nullptr;
    unsigned int outLen = 0;
    int rc = SsfLibEnvelope(&g_ctx, "PKCS7", 5, data, n, list, &out, &outLen);
    printf("rc=%s\nrecipient.result=%s\nout=%u\n", SsfErrorName(rc), SsfErrorName(list->info->result), outLen);
    if (rc != 0) lastError(rc);
    SsfLibDELSsfOctetstring(&g_ctx, &out);
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    return rc == 0 ? 0 : 1;
}

// With a size above 1 GiB, a different mark changes a single byte far into the content, so a
// signature made with mark X must fail with mark Y. At smaller sizes the mark makes no difference.
int bigverify(const char* profile, const char* pwd, const char* sigPath, const char* sizeText, const char* mark) {
    unsigned int n = 0;
    const unsigned char* data = bigContent(sizeText, mark, &n);
    std::vector<unsigned char> sig = readFile(sigPath);
    SsfSigRcpSsfInfoList* list = nullptr;
    // The null content arguments mean that no copy of the content is asked back, unlike in verify.
    int rc = SsfLibVerify(&g_ctx, "PKCS7", 5, 1, sig.data(), static_cast<unsigned int>(sig.size()), data, n, profile,
                          len(profile), pwd, len(pwd), &list, nullptr, nullptr);
    printf("rc=%s\n", SsfErrorName(rc));
    if (rc != 0) lastError(rc);
    printList(list);
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    return rc == 0 ? 0 : 1;
}

// Rebuilds the content from size and mark and adds a signer to the signature read from the file,
// which should come from the same size and mark.
int bigaddsign(const char* pse, const char* pwd, const char* sigPath, const char* sizeText, const char* mark,
               const char* outPath) {
    unsigned int n = 0;
    const unsigned char* data = bigContent(sizeText, mark, &n);
    std::vector<unsigned char> sig = readFile(sigPath);
    SsfSigRcpSsfInfoList* list = oneSigner(pse, pwd);
    SsfOctet* out = nullptr;
    unsigned int outLen = 0;
    int rc = SsfLibAddSign(&g_ctx, "PKCS7", 5, "SHA256", 6, 1, 1, data, n, list, sig.data(),
                           static_cast<unsigned int>(sig.size()), &out, &outLen);
    printf("rc=%s\n", SsfErrorName(rc));
    if (rc == 0) writeFile(outPath, out, outLen);
    SsfLibDELSsfOctetstring(&g_ctx, &out);
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    return rc == 0 ? 0 : 1;
}

// Fetches a library function by its slot number. The cast cannot check anything, so the type F
// must match the function that sits in that slot. An empty slot ends the process with status 3
// instead of a call through null.
template <typename F>
F func(int slot) {
    F f = reinterpret_cast<F>(g_ctx.funcs[slot]);
    if (f == nullptr) {
        printf("missing function\n");
        exit(3);
    }
    return f;
}

// The library returns a counted text in its own buffer; it is copied into a string so that the
// buffer can go back at once.
std::string subjectOf(SsfCertificate c) {
    SsfOctet* t = nullptr;
    unsigned int n = 0;
    SSF_SUP_FUNC(&g_ctx, SsfParseCertificate)(c, "SUBJECT", 7, &t, &n);
    std::string s(reinterpret_cast<char*>(t), n);
    SsfLibDELSsfOctetstring(&g_ctx, &t);
    return s;
}

// Handles the profile and inspection commands, and is also where main sends any name or argument
// count it did not match. The caller guarantees argv[2]; the password is optional only because
// parsecrl and dump have none.
int pseCommand(const std::string& cmd, int argc, char** argv) {
    const char* pse = argv[2];
    const char* pwd = argc > 3 ? argv[3] : "";
    // Stays 2 if no branch matches, so an unknown command prints an rc line for that code and
    // exits with 1.
    int rc = 2;
    if (cmd == "certreq" && argc == 5) {
        SsfOctet* req = nullptr;
        unsigned int n = 0;
        rc = func<SsfGetCertificateRequest_t>(30)(pse, len(pse), pwd, len(pwd), &req, &n);
        if (rc == 0) writeFile(argv[4], req, n);
        SsfLibDELSsfOctetstring(&g_ctx, &req);
    } else if (cmd == "certresp" && argc == 5) {
        std::vector<unsigned char> r = readFile(argv[4]);
        rc = func<SsfPutCertificateResponse_t>(31)(pse, len(pse), pwd, len(pwd), r.data(),
                                                   static_cast<unsigned int>(r.size()));
    } else if (cmd == "certs" && argc == 4) {
        SsfCertificateList list = nullptr;
        rc = func<SsfGetCertificateList_t>(24)(pse, len(pse), pwd, len(pwd), &list);
        SsfCertificate c = nullptr;
        // Enumeration has no count: it ends at the first index the library refuses. If fetching
        // the list failed, rc stops the loop before the first call.
        for (unsigned int i = 0; rc == 0 && func<SsfEnumCertificateList_t>(25)(list, i, &c) == 0; ++i)
            printf("cert%u=%s\n", i, subjectOf(c).c_str());
        func<SsfFreeCertificateList_t>(26)(&list);
        SsfCertificate own = nullptr;
        // The own certificate and the lookup below are reported only in their lines; rc, and so
        // the exit status, keeps the result of fetching the list.
        if (func<SsfGetOwnCertificate_t>(19)(pse, len(pse), pwd, len(pwd), &own) == 0) {
            printf("own=%s\n", subjectOf(own).c_str());
            std::string subj = subjectOf(own);
            SsfCertificate again = nullptr;
            // Feeds the subject text the library has just produced back in as a search key, which
            // shows that both directions use the same form of the name.
            printf("bysubject=%s\n", SsfErrorName(func<SsfGetCertificate_t>(20)(pse, len(pse), pwd, len(pwd), subj.c_str(),
                                                                           len(subj.c_str()), &again)));
            SSF_SUP_FUNC(&g_ctx, SsfFreeCertificate)(&again);
        }
        SSF_SUP_FUNC(&g_ctx, SsfFreeCertificate)(&own);
    } else if (cmd == "putcert" && argc == 5) {
        FILE* f = fopen(argv[4], "r");
        X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
        if (f) fclose(f);
        if (!x) return 2;
        // The OpenSSL object is passed directly as the certificate argument, without the DER step
        // that crlcheck takes. It still belongs to this function and is freed right after.
        rc = func<SsfPutCertificate_t>(21)(pse, len(pse), pwd, len(pwd), x);
        X509_free(x);
    } else if (cmd == "rmcert" && argc == 5) {
        rc = func<SsfRemoveCertificate_t>(22)(pse, len(pse), pwd, len(pwd), argv[4], len(argv[4]));
    } else if (cmd == "rmpse" && argc == 4) {
        rc = func<SsfRemoveProfile_t>(18)(pse, len(pse), pwd, len(pwd));
    } else if (cmd == "mempse" && argc == 6) {
        // Here argv[2] is a file to read into memory, not the name the library is given; that name
        // comes from the memory profile itself.
        std::vector<unsigned char> image = readFile(pse);
        ZorMemoryPse* m = nullptr;
        rc = func<zor_create_memory_PSE_t>(34)(&m);
        if (rc == 0) rc = func<zor_load_memory_PSE_t>(36)(m, image.data(), static_cast<unsigned int>(image.size()));
        if (rc == 0) {
            printf("name=%s\n", m->name);
            // The name works as an ordinary profile name, so sign needs no special case. It prints
            // its own rc line.
            rc = sign(m->name, pwd, argv[4], argv[5], "SHA256");
            SsfOctet* saved = nullptr;
            unsigned int n = 0;
            if (func<zor_save_memory_PSE_t>(37)(m, &saved, &n) == 0)
                printf("saved.same=%d\n", n == image.size() && memcmp(saved, image.data(), n) == 0);
            SsfLibDELSsfOctetstring(&g_ctx, &saved);
        }
        // The name must be copied first, since it lives in the object that the next call deletes.
        std::string name = m ? m->name : "";
        func<zor_delete_memory_PSE_t>(35)(&m);
        SsfCertificate c = nullptr;
        // Looks the name up once more; an error name here shows that the deleted profile can no
        // longer be reached.
        printf("afterdelete=%s\n", SsfErrorName(func<SsfGetOwnCertificate_t>(19)(name.c_str(), len(name.c_str()), pwd,
                                                                              len(pwd), &c)));
        // Printed only on failure, because after a failed create or load sign never ran. The early
        // return skips the common rc line below.
        if (rc != 0) printf("rc=%s\n", SsfErrorName(rc));
        return rc == 0 ? 0 : 1;
    } else if (cmd == "parsecrl" && argc == 3) {
        std::vector<unsigned char> data = readFile(argv[2]);
        SsfCrlArray arr = nullptr;
        unsigned int count = 0;
        rc = SsfLibDecodeCrlArray(&g_ctx, data.data(), static_cast<unsigned int>(data.size()), &arr, &count);
        // A CRL that cannot be parsed ends the loop, and its code becomes the result of the whole
        // command; lines of earlier CRLs are already printed.
        for (unsigned int i = 0; rc == 0 && i < count; ++i) {
            SsfCrlInfo* info = nullptr;
            rc = func<SsfParseCRL_t>(48)(arr[i], &info);
            if (rc) break;
            printf("crl%u.issuer=%s\ncrl%u.next=%s\n", i, info->issuer, i, info->nextUpdate);
            for (SsfCrlEntry* e = info->entries; e; e = e->next)
                printf("crl%u.revoked=%s %d %s\n", i, e->serial, e->reason, e->revocationTime);
            func<SsfFreeCrlList_t>(49)(&info);
        }
        SsfLibFreeCrlArray(&g_ctx, &arr, count);
    } else if (cmd == "dump" && argc == 3) {
        SsfOctet* data = nullptr;
        unsigned int dataLen = 0;
        // The library itself reads the file here, so that its own handling of DER and PEM input is
        // exercised instead of readFile.
        rc = func<zor_secin_t>(33)(argv[2], len(argv[2]), &data, &dataLen);
        SsfOctet* t = nullptr;
        unsigned int n = 0;
        if (rc == 0) rc = func<zorsecu_parseobject_t>(32)(data, dataLen, &t, &n);
        SsfLibDELSsfOctetstring(&g_ctx, &data);
        // The text is written by its length, since nothing here relies on a terminator.
        if (rc == 0) fwrite(t, 1, n, stdout);
        SsfLibDELSsfOctetstring(&g_ctx, &t);
    }
    printf("rc=%s\n", SsfErrorName(rc));
    return rc == 0 ? 0 : 1;
}

// Checks that loading and unloading the library leaves the process's own OpenSSL use intact.
int withLibssl(const char* pse, const char* pwd) {
    // The process uses libssl before, while and after the library is loaded.
    SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
    if (!tls) return 2;
    load();
    const char* data = "payload";
    FILE* f = fopen("libssl-data.bin", "wb");
    fwrite(data, 1, strlen(data), f);
    fclose(f);
    int rc = sign(pse, pwd, "libssl-data.bin", "libssl-data.p7s", "SHA256");
    SsfSupUnloadLib(&g_ctx);
    // The context was created before the load, so making a connection object from it now, after
    // the unload, fails if shared OpenSSL state was torn down. The digest tests libcrypto the same
    // way; 32 is the byte length of SHA-256.
    SSL* s = SSL_new(tls);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    int ok = s != nullptr && EVP_Digest(data, strlen(data), md, &mdLen, EVP_sha256(), nullptr) == 1 && mdLen == 32;
    SSL_free(s);
    SSL_CTX_free(tls);
    printf("libssl=%s\n", ok ? "ok" : "broken");
    return rc == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string cmd = argv[1];
    // Must come before load, because this command needs libssl in use first and then loads the
    // library by itself.
    if (cmd == "libssl" && argc == 4) return withLibssl(argv[2], argv[3]);
    load();
    // Remains 2 when only a command name was given and nothing matched.
    int rc = 2;
    if (cmd == "sign" && (argc == 6 || argc == 7)) rc = sign(argv[2], argv[3], argv[4], argv[5], argc == 7 ? argv[6] : "SHA256");
    else if (cmd == "verify" && argc == 6) rc = verify("PKCS7", argv[2], argv[3], argv[4], argv[5]);
    else if (cmd == "verifyts" && argc == 6) rc = verify("PKCS7-TSTAMP", argv[2], argv[3], argv[4], argv[5]);
    else if (cmd == "tsq" && (argc == 4 || argc == 5)) rc = tsq(argv[2], argv[3], argc == 5 ? argv[4] : "SHA256");
    else if (cmd == "tsadd" && argc == 8) rc = tsadd(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
    else if (cmd == "crlcheck" && (argc == 5 || argc == 6)) rc = crlcheck(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
    else if (cmd == "envelope" && argc == 5) rc = envelope(argv[2], argv[3], argv[4]);
    else if (cmd == "develope" && argc == 6) rc = develope(argv[2], argv[3], argv[4], argv[5]);
    else if (cmd == "addsign" && argc == 7) rc = addsign(argv[2], argv[3], argv[4], argv[5], argv[6]);
    else if (cmd == "create" && argc == 5) rc = create(argv[2], argv[3], argv[4]);
    else if (cmd == "bigsign" && argc == 7) rc = bigsign(argv[2], argv[3], argv[4], argv[5], argv[6]);
    else if (cmd == "bigverify" && argc == 7) rc = bigverify(argv[2], argv[3], argv[4], argv[5], argv[6]);
    else if (cmd == "bigenvelope" && argc == 5) rc = bigenvelope(argv[2], argv[3], argv[4]);
    else if (cmd == "bigaddsign" && argc == 8) rc = bigaddsign(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
    else if (argc >= 3)
        rc = pseCommand(cmd, argc, argv);
    // Reached by every command that returns normally; the helpers that call exit skip it and leave
    // the cleanup to the end of the process.
    SsfSupUnloadLib(&g_ctx);
    return rc;
}
