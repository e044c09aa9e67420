/* Internals shared by the sources of the crypto library: PSE loading,
 * last-error record, result buffers, name and time texts. */
#ifndef ZCRINT_H
#define ZCRINT_H

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ssfapi.h"

#define ZCR_EXPORT extern "C" __attribute__((visibility("default")))

namespace zcr {

// SSF codes used by the library.
enum : int {
    kOk = 0,
    kInvalidFormat = 2,
    kNoData = 3,
    kNoMemory = 4,
    kSignerErrors = 5,
    kInvalidMdAlg = 10,
    kInvalidFuncArgs = 17,
    kInternalBug = 18,
    kInsecureMdAlg = 19,
    kCertExpired = 20,
    kProfileLocked = 21,
    kUnknownSigner = 22,
    kUnknownProfile = 23,
    kInvalidProfile = 24,
    kInvalidPassword = 25,
    kNoCertificate = 26,
    kSignerNotOk = 27,
    kUndefinedResult = 28,
    kBadCert = 40,
    kBadCrlSignerCert = 41,
    kBadCrl = 42,
    kNoCrlForCert = 43,
    kCrlOutdated = 44,
    kCrlSignatureNotVerified = 49,
    kDecodingPkcs7 = 256,
    kDecodingX509 = 261,
    kReadingInput = 272,
    kDecodingTsReq = 320,
    kDecodingTsResp = 321,
    kMissingToken = 324,
    kBadToken = 325,
    kWrongTsResp = 327,
    kNoSignedData = 328,
    kBadSignedData = 329,
    kBadTsaCert = 330,
    kTstampSingleSigner = 334,
    kPkcs7WithoutTstamp = 335,
};

// Thread-local state of the library lives in the initial-exec model: the
// loader places it when the library is loaded (dlopen fails cleanly when it
// cannot) and never allocates it on a thread's first use. Every such object
// is trivially destructible, so no destructor is registered per thread.
#define ZCR_TLS __attribute__((tls_model("initial-exec")))

// Allocations that OpenSSL asked the library's allocator for and did not
// get, on the calling thread. The library installs its allocator when it is
// loaded, before OpenSSL allocates anything; a call notes the count when it
// starts, and a failure after which the count has moved is a failure for
// memory, whatever OpenSSL's error queue says (OpenSSL reports many failed
// allocations as decode or verify errors, or hands back an object without
// its key).
unsigned long allocFailures() noexcept;
// Whether the allocator is OpenSSL's (false when OpenSSL had allocated
// before the library was loaded, in a host program that uses it itself).
bool allocCounted() noexcept;
// Notes the count at its making: failed() tells whether an allocation
// inside OpenSSL failed on this thread since.
class AllocWatch {
public:
    AllocWatch() noexcept : start_(allocFailures()) {}
    bool failed() const noexcept { return allocFailures() != start_; }

private:
    unsigned long start_;
};

// The watch of a public call of the library: every exported function takes
// one first thing (tools/check-alloc-watch.sh checks it). While it stands,
// fail() answers memory for any failure after which an allocation inside
// OpenSSL failed on this thread, whatever code it was asked for; calls
// nested in it keep their own. It also marks the call as made on a library
// whose start failed (ready()).
class CallWatch {
public:
    CallWatch() noexcept;
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;
    bool failed() const noexcept { return watch_.failed(); }
    // 0 when the library started; else the failure to answer with (4 when
    // OpenSSL could not be initialised for memory), recorded.
    int ready() const noexcept;

private:
    AllocWatch watch_;
    const AllocWatch* outer_;
};
// How OpenSSL's start at the library's load ended: 0, or the code every
// call answers (4 when it failed for memory). Nothing may run on a library
// whose start failed.
int startResult() noexcept;
// The watch of the innermost public call on this thread (null outside one).
const AllocWatch* currentWatch() noexcept;
// An object OpenSSL decoded or built while one of its allocations failed
// may lack parts it does not report missing (a certificate without its
// key): false then, and it must not be used.
inline bool builtWhole(const AllocWatch& w) noexcept { return !w.failed(); }

// Marks the calling thread as holding texts in its last-error records, so
// that they are freed when it ends (releaseThreadTexts); cannot fail.
void holdThreadTexts() noexcept;
// Frees the texts of the calling thread's last-error records.
void releaseThreadTexts() noexcept;
// The TLS layer's part of it (zcrtls.cpp).
void releaseTlsTexts() noexcept;

// A text of a thread's last-error record: a heap copy behind a plain
// pointer, freed when replaced or cleared and at the thread's end. It has
// no destructor of its own. A copy that cannot be made leaves the text as
// it was: the operators then throw std::bad_alloc, tryAssign and tryAppend
// answer false (a failure path, which must neither throw nor abort, uses
// those: throwing itself may need memory that is not there).
class HeapText {
public:
    constexpr HeapText() = default;
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    HeapText& operator=(const std::string& s) { return assign(s.data(), s.size()); }
    HeapText& operator=(const char* s) { return assign(s, strlen(s)); }
    HeapText& operator+=(const std::string& s) { return append(s.data(), s.size()); }
    HeapText& operator+=(const char* s) { return append(s, strlen(s)); }
    HeapText& assign(const char* s, size_t n) {
        if (!tryAssign(s, n)) throw std::bad_alloc();
        return *this;
    }
    HeapText& append(const char* s, size_t n) {
        if (!tryAppend(s, n)) throw std::bad_alloc();
        return *this;
    }
    bool tryAssign(const char* s, size_t n) noexcept {
        char* p = copyOf(nullptr, 0, s, n);
        if (p == nullptr) return false;
        free(p_);
        p_ = p;
        n_ = n;
        return true;
    }
    bool tryAssign(const char* s) noexcept { return tryAssign(s, strlen(s)); }
    bool tryAppend(const char* s, size_t n) noexcept {
        char* p = copyOf(p_, n_, s, n);
        if (p == nullptr) return false;
        free(p_);
        p_ = p;
        n_ += n;
        return true;
    }
    bool tryAppend(const char* s) noexcept { return tryAppend(s, strlen(s)); }
    void clear() noexcept {
        free(p_);
        p_ = nullptr;
        n_ = 0;
    }
    bool empty() const noexcept { return n_ == 0; }
    size_t size() const noexcept { return n_; }
    const char* data() const noexcept { return p_ != nullptr ? p_ : ""; }
    const char* c_str() const noexcept { return data(); }
    std::string str() const { return std::string(data(), n_); }

private:
    static char* copyOf(const char* head, size_t headLen, const char* s, size_t n) noexcept {
        if (n > SIZE_MAX - headLen - 1) return nullptr;
        char* p = static_cast<char*>(malloc(headLen + n + 1));
        if (p == nullptr) return nullptr;
        holdThreadTexts();
        if (headLen) memcpy(p, head, headLen);
        if (n) memcpy(p + headLen, s, n);
        p[headLen + n] = '\0';
        return p;
    }
    char* p_ = nullptr;
    size_t n_ = 0;
};
static_assert(std::is_trivially_destructible_v<HeapText>);

// Records code and text as the thread's last error (with OpenSSL's error
// queue as the second text) and returns code. The text is taken as a view:
// a literal or a text already made is never copied into a std::string on
// the way (which could throw on a failure path).
int fail(int code, std::string_view text) noexcept;
// The same for a call that failed because of one signer (or recipient): the
// last error then also answers for that signer's own result, which is what
// callers look at first.
int failSigner(int code, int signerResult, std::string_view text) noexcept;
// True when OpenSSL's error queue names a failed allocation anywhere in it
// (a failed malloc is raised where it happened, and the callers above it
// add their own errors). The queue is taken: its texts stay for the next
// fail().
bool queueSaysNoMemory();
// fail() for an OpenSSL call that failed: 4 when the queue says that memory
// ran out (a PSE that cannot be parsed then is no wrong password, a
// signature no bad one), else code.
int failCause(int code, std::string_view text) noexcept;
// The answer of an interface function to an exception raised inside it: no
// C++ exception leaves the library. Out of memory gives 4, anything else 18;
// both become the thread's last error. Called from a catch handler only.
int caught() noexcept;
// Text of the thread's last error.
std::string lastText();
// The text callers show of it: the second text (with OpenSSL's reason)
// when there is one, else the first.
std::string lastShownText();
// Clears the thread's last error and OpenSSL's queue; called on entry.
void clearErrors();

// Copies bytes into a fresh terminated octet string of the library.
SsfOctet* newOctets(const void* data, size_t len);
int giveOctets(const void* data, size_t len, SsfOctet** out, unsigned int* outLen);

// A read-only BIO over bytes of any length (OpenSSL's memory BIO takes an
// int): the data is read in pieces. Null when out of memory; the bytes must
// outlive the BIO.
BIO* spanBio(const void* data, size_t len);

// The contents of a PSE.
struct Pse {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* anchors = nullptr;  // trust anchors
    STACK_OF(X509)* others = nullptr;   // every certificate but the owner's
    std::string where;                  // file path, or the memory PSE's name
    bool inMemory = false;
    Pse() = default;
    Pse(const Pse&) = delete;
    Pse& operator=(const Pse&) = delete;
    ~Pse();
};
// Opens a PSE by name (a path as it is; a bare name in SECUDIR as it is,
// else with ".pse": SsfPseFiles); result 0, 21 (there but not readable,
// with the reason), 23 (not found: nothing there, ENOENT, or a bare name
// without SECUDIR, never looked up in the working folder), 24 (not a PSE:
// also a folder or FIFO, never opened, or a file above 4 MiB, never read)
// or 25.
int loadPse(const char* name, unsigned int nameLen, const char* password, unsigned int passwordLen, Pse& pse);
// Writes the PSE back where it came from (a file is replaced as a whole).
int savePse(const Pse& pse, const char* password, unsigned int passwordLen);
// Memory PSE images by name (null when the name is not registered).
std::vector<unsigned char>* memoryPse(const std::string& name);
void registerMemoryPse(const std::string& name);
void dropMemoryPse(const std::string& name);
// A store trusting the PSE's anchors; null when memory ran out.
X509_STORE* anchorStore(const Pse& pse);

// SECUDIR of the library: set by zorcr_set_secudir, else the environment
// variable; null when neither.
const char* secudirValue();

// Message digest by SSF hash name ("SHA256", ...); result 0, 10 or 19.
int digestByName(const char* name, unsigned int len, const EVP_MD** md);

// The name as text; throws std::bad_alloc when memory runs out (every
// interface function answers that with 4).
std::string nameText(const X509_NAME* name);
// "YYYYMMDDhhmmssZ"; empty when the time cannot be converted; throws
// std::bad_alloc when memory runs out.
std::string timeText(const ASN1_TIME* t);
// Parses "YYYYMMDDhhmmssZ"; false on a malformed text; throws
// std::bad_alloc when memory runs out (a time that could not be read for
// want of memory is no malformed one, and never "now").
bool parseTimeText(const char* text, unsigned int len, time_t* out);
std::vector<unsigned char> derOf(X509* cert);

// A result record (id, signing time, DER certificate).
SsfSigRcpSsfInfo* newResultInfo(X509* cert, const std::string& when, int result);
int appendInfo(SsfSigRcpSsfInfo* info, SsfSigRcpSsfInfoList** list);

}  // namespace zcr

#endif
