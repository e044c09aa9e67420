// Crypto library kernel: version record, start-up, properties, octet
// strings, signer records and lists, last-error details, PSE loading.
#include "zcrossl.h"  // first: keeps OpenSSL's names apart from the exports
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <new>

#include "zcrint.h"

namespace zcr {
namespace {

struct LastError {
    int code = 0;
    int signer = 0;  // a failing signer's own result, answered like code
    int detail = 0;
    HeapText text1;
    HeapText text2;
};
static_assert(std::is_trivially_destructible_v<LastError>);
constinit thread_local LastError t_last ZCR_TLS;
// OpenSSL's errors taken from its queue by queueSaysNoMemory() and not yet
// recorded by fail().
static_assert(std::is_trivially_destructible_v<HeapText>);
constinit thread_local HeapText t_taken ZCR_TLS;
constinit thread_local int t_takenReason ZCR_TLS = 0;
// Allocations OpenSSL did not get on this thread (allocFailures).
constinit thread_local unsigned long t_allocFailures ZCR_TLS = 0;
bool g_allocCounted = false;
// The watch of the innermost public call running on this thread.
constinit thread_local const AllocWatch* t_watch ZCR_TLS = nullptr;
// How OpenSSL's start at the library's load ended: 0, or the answer every
// call gives (4 when it failed for memory). OpenSSL does not start twice.
int g_startRc = kOk;

// The allocation functions OpenSSL had when the library was loaded, when
// they were not its own: another copy of this library loaded before (a
// build beside it) or the host program's. OpenSSL keeps taking functions
// as long as it has never allocated with its own, so setting ours replaces
// theirs: ours go through them, so that the blocks OpenSSL got from them
// are freed by them and their counting goes on. Null: the C library's.
CRYPTO_malloc_fn g_outerMalloc = nullptr;
CRYPTO_realloc_fn g_outerRealloc = nullptr;
CRYPTO_free_fn g_outerFree = nullptr;

// OpenSSL's allocation functions: the system allocator's (or the ones found
// at the load), counting what it refuses. A size of 0 is answered as
// OpenSSL's own functions answer it (no block, not a failure).
void* countedMalloc(size_t n, const char* file, int line) {
    if (n == 0) return nullptr;
    void* p = g_outerMalloc != nullptr ? g_outerMalloc(n, file, line) : malloc(n);
    if (p == nullptr) ++t_allocFailures;
    return p;
}

void countedFree(void* p, const char* file, int line) {
    if (g_outerFree != nullptr) g_outerFree(p, file, line);
    else free(p);
}

void* countedRealloc(void* old, size_t n, const char* file, int line) {
    if (old == nullptr) return countedMalloc(n, file, line);
    if (n == 0) {
        countedFree(old, file, line);
        return nullptr;
    }
    void* p = g_outerRealloc != nullptr ? g_outerRealloc(old, n, file, line) : realloc(old, n);
    if (p == nullptr) ++t_allocFailures;
    return p;
}

// Takes OpenSSL's allocations: true when they are counted from now on.
// Another copy of this library loaded first had taken them, and a second
// one that only set its own would leave the first one's counter standing
// still while OpenSSL's allocations fail under its calls (their failures
// then read as OpenSSL's own errors, not memory): the functions found are
// gone through, so every copy counts.
bool takeAllocations() {
    CRYPTO_malloc_fn m = nullptr;
    CRYPTO_realloc_fn r = nullptr;
    CRYPTO_free_fn f = nullptr;
    CRYPTO_get_mem_functions(&m, &r, &f);
    // OpenSSL's own functions call the ones set: never gone through.
    g_outerMalloc = m != nullptr && m != &CRYPTO_malloc && m != &countedMalloc ? m : nullptr;
    g_outerRealloc = r != nullptr && r != &CRYPTO_realloc && r != &countedRealloc ? r : nullptr;
    g_outerFree = f != nullptr && f != &CRYPTO_free && f != &countedFree ? f : nullptr;
    if (CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) == 1) return true;
    g_outerMalloc = nullptr;
    g_outerRealloc = nullptr;
    g_outerFree = nullptr;
    return false;
}

// Whether the thread is known to the key that frees its texts at its end.
constinit thread_local bool t_textsHeld ZCR_TLS = false;

// The key whose destructor frees a thread's texts when it ends; made when
// the library is loaded and deleted when it is unloaded (no destructor of
// an unloaded library may run).
pthread_key_t g_textKey;
bool g_textKeyMade = false;

void releaseAtThreadEnd(void*) { releaseThreadTexts(); }

// Starts what OpenSSL would otherwise start on first use and could not
// answer for there: its default library context (made once; a start
// that failed for memory leaves it without its locks, and every later
// fetch would lock what was never made), its provider store with the
// default provider, and the stores of the digests and ciphers a PSE read
// and a signature fetch from. False when any of it failed.
bool startDefaultContext() {
    if (OSSL_LIB_CTX_get0_global_default() == nullptr) return false;
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_CIPHER* cipher = md != nullptr ? EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr) : nullptr;
    const bool ok = cipher != nullptr;
    EVP_CIPHER_free(cipher);
    EVP_MD_free(md);
    return ok;
}

__attribute__((constructor)) void makeTextKey() {
    // First, before anything here makes OpenSSL allocate: OpenSSL takes
    // other allocation functions only until it first allocates with its own.
    g_allocCounted = takeAllocations();
    // The C++ run-time loaded with this library keeps its exception state
    // in thread-local storage that the C library allocates on its first
    // use in a thread, and ends the process when it gets no memory there.
    // The loading thread takes it now, while it is being loaded and before
    // its caller has written anything (and before OpenSSL's start below
    // takes its share), not at the first exception of a run that is short
    // of memory.
    volatile int pending = std::uncaught_exceptions();   // (declared pure)
    (void)pending;
    // OpenSSL starts here, checked: a start that failed half-way (a lock
    // it could not make) must not be run on later. OpenSSL is never
    // cleaned up by the library: the process may use it before and after.
    // OpenSSL also goes on past allocations it did not get during its
    // start: a digest or cipher whose lock could not be made is left out
    // of its method store, the fetch that built the store still succeeds,
    // and the store is never built again, so that the algorithm is found
    // missing only when a later call asks for it ("unsupported", as the
    // random generator's cipher at the first signature). A start during
    // which an allocation failed is therefore one that failed for memory,
    // whatever OpenSSL answered.
    const unsigned long before = t_allocFailures;
    errno = 0;
    const bool started = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                                 OPENSSL_INIT_ADD_ALL_DIGESTS,
                                             nullptr) == 1 &&
                         startDefaultContext();
    const bool ranOut = t_allocFailures != before;
    if (!started || ranOut) {
        // Without a queue or a count to say otherwise, a start that failed
        // is taken for memory: OpenSSL's start makes locks, tables and the
        // default provider only.
        bool noMemory = ranOut || errno == ENOMEM || !g_allocCounted;
        unsigned long e;
        while ((e = ERR_get_error()) != 0)
            if (ERR_GET_REASON(e) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE)) noMemory = true;
        g_startRc = noMemory ? kNoMemory : kInternalBug;
    }
    g_textKeyMade = pthread_key_create(&g_textKey, releaseAtThreadEnd) == 0;
}

// The span BIO's method, made on first use (spanMethod).
BIO_METHOD* g_spanMethod = nullptr;

// When the library is unloaded (or the process ends): what it keeps for
// its whole life goes with it.
__attribute__((destructor)) void atUnload() {
    releaseThreadTexts();
    if (g_textKeyMade) pthread_key_delete(g_textKey);
    g_textKeyMade = false;
    BIO_meth_free(g_spanMethod);
    g_spanMethod = nullptr;
}

const ZorcrVersion kVersion = {
    sizeof(ZorcrVersion), 8, 5, 3, 41, "DARADUROZURU",
    "DARADUROZURU 8.5.3 pl41 (over " OPENSSL_VERSION_TEXT ")", {0}, 1, {0, 0, 0}};

int g_fipsActive = 0;

std::map<std::string, std::vector<unsigned char>> g_memoryPses;

// What a PSE file that is not a regular file is, for the refusal.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a special file";
}

// The largest PSE file read: a PSE holds a key and a few certificates, so
// anything larger is refused before it is read (the SSL adapter keeps its
// images of PSE files under the same bound).
constexpr size_t kMaxPseBytes = size_t{4} << 20;

// The whole file; false with errno set when it cannot be opened or a read
// fails (a file can pass the "is a file" check and still fail to read).
// mode is what was opened: false with a mode that is not a regular file's
// when something else took the file's place since it was looked at; the
// open does not wait, so such a FIFO is given up at once, never read.
// tooLarge: false because the file holds more than kMaxPseBytes (told by
// its size, or found while reading one that grew), nothing kept.
bool readWhole(const std::string& path, std::vector<unsigned char>& out, mode_t& mode, bool& tooLarge) {
    mode = 0;
    tooLarge = false;
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) close(fd);
        }
    } f{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) return false;
    struct stat st;
    if (fstat(f.fd, &st) != 0) return false;
    mode = st.st_mode;
    if (!S_ISREG(mode)) return false;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxPseBytes) {
        tooLarge = true;
        return false;
    }
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            OPENSSL_cleanse(buf, sizeof buf);
            if (n == 0) return true;
            OPENSSL_cleanse(out.data(), out.size());
            out.clear();
            errno = e;
            return false;
        }
        if (out.size() + static_cast<size_t>(n) > kMaxPseBytes) {
            OPENSSL_cleanse(buf, sizeof buf);
            OPENSSL_cleanse(out.data(), out.size());
            out.clear();
            tooLarge = true;
            return false;
        }
        out.insert(out.end(), buf, buf + n);
    }
}

// A PSE file that could not be looked at or read for errno e: memory is
// memory, one that may not be opened is locked to the caller, any other
// failure (EIO, EAGAIN, a symbolic link loop, a path through a file, a name
// too long) is an error reading it; each with the file and the reason.
int pseReadFailure(const std::string& path, int e) {
    const int code = e == ENOMEM ? kNoMemory : e == EACCES || e == EPERM ? kProfileLocked : kReadingInput;
    return fail(code, "PSE \"" + path + "\" cannot be read: " + strerror(e));
}

// Whether a PSE file lies at p: 0 for a regular file; 23 without a
// failure recorded only when nothing is there (ENOENT), so that the caller
// may look elsewhere; any other failure of stat is pseReadFailure's, and
// a directory, FIFO, socket or device is refused as no PSE (24) without
// being opened.
int probePse(const std::string& p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) {
        int e = errno;
        if (e == ENOENT) return kUnknownProfile;
        return pseReadFailure(p, e);
    }
    if (!S_ISREG(st.st_mode))
        return fail(kInvalidProfile, "PSE \"" + p + "\" is " + kindOf(st.st_mode) + ", not a PSE");
    return kOk;
}

}  // namespace

void holdThreadTexts() noexcept {
    if (t_textsHeld || !g_textKeyMade) return;
    // Any value but null makes the destructor run; setting it allocates
    // nothing for the first keys, and a key that cannot be set only leaves
    // the texts to the end of the process.
    static char marker;
    if (pthread_setspecific(g_textKey, &marker) == 0) t_textsHeld = true;
}

void releaseThreadTexts() noexcept {
    t_last.text1.clear();
    t_last.text2.clear();
    t_taken.clear();
    releaseTlsTexts();
}

void clearErrors() {
    t_last.code = 0;
    t_last.signer = 0;
    t_last.detail = 0;
    t_last.text1.clear();
    t_last.text2.clear();
    t_taken.clear();
    t_takenReason = 0;
    ERR_clear_error();
}

namespace {
// The queue's errors of these (library, reason) pairs seen by the last
// takeQueue() (at most a few are asked for).
struct Wanted {
    int lib;
    int reason;
};
}  // namespace

// Takes OpenSSL's queue (its texts kept for fail()); true when it names a
// failed allocation. seen(lib, reason) is told of every error in it.
template <typename Seen>
static bool takeQueueWith(Seen seen) noexcept {
    bool noMemory = false;
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        // A digest context that could not be copied is memory that ran out
        // too (OpenSSL says so without a malloc error of its own).
        if (ERR_GET_REASON(e) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE) ||
            (ERR_GET_LIB(e) == ERR_LIB_EVP && ERR_GET_REASON(e) == EVP_R_NOT_ABLE_TO_COPY_CTX))
            noMemory = true;
        seen(ERR_GET_LIB(e), ERR_GET_REASON(e));
        if (t_takenReason == 0) t_takenReason = static_cast<int>(ERR_GET_REASON(e));
        ERR_error_string_n(e, buf, sizeof buf);
        if ((!t_taken.empty() && !t_taken.tryAppend("; ")) || !t_taken.tryAppend(buf)) noMemory = true;
    }
    return noMemory;
}

// The same; *found tells whether one of the wanted errors is in it.
static bool takeQueue(const Wanted* wanted, size_t count, bool* found) noexcept {
    if (found) *found = false;
    return takeQueueWith([&](int lib, int reason) {
        for (size_t i = 0; found && i < count; ++i)
            if (lib == wanted[i].lib && reason == wanted[i].reason) *found = true;
    });
}

bool queueSaysNoMemory() {
    const bool queue = takeQueue(nullptr, 0, nullptr);
    return queue || (t_watch != nullptr && t_watch->failed());
}

namespace {
int record(int code, std::string_view text, std::string_view suffix = {}) noexcept;
}

int failCause(int code, std::string_view text) noexcept {
    bool noMemory = false;
    try {
        noMemory = queueSaysNoMemory();
    } catch (...) {
        noMemory = true;   // (its texts could not be taken)
    }
    if (!noMemory) return fail(code, text);
    return record(kNoMemory, text, ": out of memory");
}

std::string lastText() { return t_last.text1.str(); }

std::string lastShownText() { return t_last.text2.empty() ? t_last.text1.str() : t_last.text2.str(); }


// Records a failure. A record whose texts cannot be made is a failure for
// want of memory: the code becomes kNoMemory, never the code asked for
// without its text, and nothing is thrown.
int fail(int code, std::string_view text) noexcept {
    // A failure after which an allocation inside OpenSSL failed during the
    // current call is one for memory, whatever OpenSSL's queue says.
    if (code != kOk && code != kNoMemory && t_watch != nullptr && t_watch->failed()) {
        code = record(kNoMemory, text);
        if (code == kNoMemory && !t_last.text1.tryAppend(": out of memory")) t_last.text1.clear();
        return code;
    }
    return record(code, text);
}

int failSigner(int code, int signerResult, std::string_view text) noexcept {
    int rc = fail(code, text);
    if (rc == code) t_last.signer = signerResult;
    return rc;
}

namespace {
// Records code with text, OpenSSL's taken errors and its queue (the second
// text: the library's own reason first, OpenSSL's errors behind it). Never
// throws: a text that cannot be made leaves the record with a fixed text
// and the code 4 (no text is better than a wrong one).
int record(int code, std::string_view text, std::string_view suffix) noexcept {
    t_last.code = code;
    t_last.signer = 0;
    t_last.detail = t_takenReason;
    t_takenReason = 0;
    t_last.text2.clear();
    bool made = t_last.text1.tryAssign(text.data(), text.size()) &&
                (suffix.empty() || t_last.text1.tryAppend(suffix.data(), suffix.size()));
    HeapText& second = t_last.text2;
    bool queued = !t_taken.empty();
    if (made && queued)
        made = second.tryAssign(t_last.text1.data(), t_last.text1.size()) && second.tryAppend(" (") &&
               second.tryAppend(t_taken.data(), t_taken.size());
    t_taken.clear();
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        if (t_last.detail == 0) t_last.detail = static_cast<int>(ERR_GET_REASON(e));
        if (!made) continue;
        ERR_error_string_n(e, buf, sizeof buf);
        made = queued ? second.tryAppend("; ") && second.tryAppend(buf)
                      : second.tryAssign(t_last.text1.data(), t_last.text1.size()) && second.tryAppend(" (") &&
                            second.tryAppend(buf);
        queued = true;
    }
    if (made && queued) made = second.tryAppend(")");
    if (!made) {
        code = kNoMemory;
        t_last.code = kNoMemory;
        t_last.detail = kNoMemory;
        t_last.text2.clear();
        if (!t_last.text1.tryAssign("out of memory")) t_last.text1.clear();
        return kNoMemory;
    }
    if (t_last.detail == 0) t_last.detail = code;
    return code;
}
}  // namespace

int caught() noexcept {
    int code = kInternalBug;
    const char* text = "internal failure of the crypto library";
    try {
        throw;
    } catch (const std::bad_alloc&) {
        code = kNoMemory;
        text = "out of memory";
    } catch (...) {
    }
    ERR_clear_error();
    t_taken.clear();
    t_takenReason = 0;
    t_last.code = code;
    t_last.signer = 0;
    t_last.detail = code;
    t_last.text2.clear();
    if (!t_last.text1.tryAssign(text)) t_last.text1.clear();
    return code;
}


SsfOctet* newOctets(const void* data, size_t len) {
    auto* p = static_cast<SsfOctet*>(malloc(len + 1));
    if (p == nullptr) return nullptr;
    if (len) memcpy(p, data, len);
    p[len] = 0;
    return p;
}

int giveOctets(const void* data, size_t len, SsfOctet** out, unsigned int* outLen) {
    if (out == nullptr || outLen == nullptr) return fail(kInvalidFuncArgs, "no output given");
    *out = nullptr;
    *outLen = 0;
    // The length of an octet string is an unsigned int: a longer result is
    // refused, never cut.
    if (len > UINT_MAX) return fail(kNoMemory, "result of " + std::to_string(len) + " bytes is too long");
    *out = newOctets(data, len);
    if (*out == nullptr) return fail(kNoMemory, "out of memory");
    *outLen = static_cast<unsigned int>(len);
    return kOk;
}

namespace {

struct Span {
    const unsigned char* data;
    size_t len;
    size_t pos;
};

Span* spanOf(BIO* b) { return static_cast<Span*>(BIO_get_data(b)); }

int spanRead(BIO* b, char* out, int outLen) {
    BIO_clear_retry_flags(b);
    Span* s = spanOf(b);
    if (s == nullptr || out == nullptr || outLen <= 0) return 0;
    size_t n = std::min(static_cast<size_t>(outLen), s->len - s->pos);
    if (n > 0) memcpy(out, s->data + s->pos, n);
    s->pos += n;
    return static_cast<int>(n);
}

int spanGets(BIO* b, char* out, int size) {
    Span* s = spanOf(b);
    if (s == nullptr || out == nullptr || size <= 0) return 0;
    size_t n = 0;
    while (n + 1 < static_cast<size_t>(size) && s->pos < s->len) {
        char c = static_cast<char>(s->data[s->pos++]);
        out[n++] = c;
        if (c == '\n') break;
    }
    out[n] = '\0';
    return static_cast<int>(n);
}

long spanCtrl(BIO* b, int cmd, long, void*) {
    Span* s = spanOf(b);
    if (s == nullptr) return 0;
    switch (cmd) {
        case BIO_CTRL_RESET:
            s->pos = 0;
            return 1;
        case BIO_CTRL_EOF:
            return s->pos >= s->len ? 1 : 0;
        case BIO_CTRL_PENDING:
            return static_cast<long>(std::min(s->len - s->pos, static_cast<size_t>(LONG_MAX)));
        case BIO_CTRL_FLUSH:
            return 1;
        default:
            return 0;
    }
}

int spanCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

int spanDestroy(BIO* b) {
    delete spanOf(b);
    BIO_set_data(b, nullptr);
    return 1;
}

BIO_METHOD* spanMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zorcrypto span");
        if (m != nullptr &&
            (!BIO_meth_set_read(m, spanRead) || !BIO_meth_set_gets(m, spanGets) || !BIO_meth_set_ctrl(m, spanCtrl) ||
             !BIO_meth_set_create(m, spanCreate) || !BIO_meth_set_destroy(m, spanDestroy))) {
            BIO_meth_free(m);
            m = nullptr;
        }
        g_spanMethod = m;
        return m;
    }();
    return method;
}

}  // namespace

BIO* spanBio(const void* data, size_t len) {
    BIO_METHOD* m = spanMethod();
    if (m == nullptr) return nullptr;
    static const unsigned char kEmpty[1] = {0};
    Span* s = new (std::nothrow) Span{data != nullptr ? static_cast<const unsigned char*>(data) : kEmpty,
                                      data != nullptr ? len : 0, 0};
    if (s == nullptr) return nullptr;
    BIO* b = BIO_new(m);
    if (b == nullptr) {
        delete s;
        return nullptr;
    }
    BIO_set_data(b, s);
    return b;
}

Pse::~Pse() {
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(anchors, X509_free);
    sk_X509_pop_free(others, X509_free);
}

std::vector<unsigned char>* memoryPse(const std::string& name) {
    auto it = g_memoryPses.find(name);
    return it == g_memoryPses.end() ? nullptr : &it->second;
}

void registerMemoryPse(const std::string& name) { g_memoryPses[name]; }
void dropMemoryPse(const std::string& name) {
    auto it = g_memoryPses.find(name);
    if (it == g_memoryPses.end()) return;
    OPENSSL_cleanse(it->second.data(), it->second.size());
    g_memoryPses.erase(it);
}

namespace {

// How an attempt at reading a PKCS#12 PSE ended, by what OpenSSL's queue
// (and the C library's allocator) said.
enum class P12Fault {
    None,
    NoMemory,       // an allocation failed on the way
    NotPkcs12,      // the bytes are no PKCS#12 structure
    WrongMac,       // the MAC was computed with the password and differs
    WrongPassword,  // a bag could not be decrypted with the password
    Unsupported,    // an algorithm OpenSSL does not offer here
    Unreadable,     // any other failure, with OpenSSL's reason
};

bool isAny(int lib, int reason, const Wanted* list, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (lib == list[i].lib && reason == list[i].reason) return true;
    return false;
}

// Takes the queue (its texts stay for fail()) and judges a failed step:
// memory when the queue names a failed allocation or the allocator said so
// (errno was cleared before the attempt: OpenSSL does not report every
// allocation that fails), then an algorithm that is not offered, then a
// MAC that could not be computed (which tells nothing of the password),
// then the password; otherwise otherwise.
P12Fault judgeP12(P12Fault otherwise) noexcept {
    static const Wanted kUnsupported[] = {
        {ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM},   {ERR_LIB_EVP, EVP_R_UNSUPPORTED_CIPHER},
        {ERR_LIB_EVP, EVP_R_UNKNOWN_CIPHER},          {ERR_LIB_EVP, EVP_R_UNKNOWN_DIGEST},
        {ERR_LIB_EVP, EVP_R_UNKNOWN_PBE_ALGORITHM},   {ERR_LIB_EVP, EVP_R_UNSUPPORTED_PRF},
        {ERR_LIB_EVP, EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION},
        {ERR_LIB_PKCS12, PKCS12_R_UNKNOWN_DIGEST_ALGORITHM}, {ERR_LIB_PKCS12, PKCS12_R_UNSUPPORTED_PKCS12_MODE}};
    static const Wanted kWrongPassword[] = {{ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE},
                                            {ERR_LIB_PKCS12, PKCS12_R_PKCS12_CIPHERFINAL_ERROR},
                                            {ERR_LIB_PKCS12, PKCS12_R_DECODE_ERROR},
                                            {ERR_LIB_EVP, EVP_R_BAD_DECRYPT}};
    const bool allocatorSaid = errno == ENOMEM;
    bool unsupported = false, macNotComputed = false, wrong = false;
    const bool noMemory = takeQueueWith([&](int lib, int reason) {
        if (reason == ERR_GET_REASON(ERR_R_UNSUPPORTED) || isAny(lib, reason, kUnsupported, std::size(kUnsupported)))
            unsupported = true;
        else if (lib == ERR_LIB_PKCS12 && reason == PKCS12_R_MAC_GENERATION_ERROR)
            macNotComputed = true;
        else if (isAny(lib, reason, kWrongPassword, std::size(kWrongPassword)))
            wrong = true;
    });
    if (noMemory || allocatorSaid || (t_watch != nullptr && t_watch->failed())) return P12Fault::NoMemory;
    if (unsupported) return P12Fault::Unsupported;
    if (macNotComputed) return P12Fault::Unreadable;
    if (wrong) return otherwise == P12Fault::WrongMac ? P12Fault::WrongMac : P12Fault::WrongPassword;
    return otherwise;
}

// One attempt at the PSE's bytes within libctx (null: the process's own
// context). The key and the owner's certificate go to pse, the others to
// *ca.
P12Fault readPkcs12(OSSL_LIB_CTX* libctx, const std::vector<unsigned char>& bytes, const std::string& pwd, Pse& pse,
                    STACK_OF(X509)** ca) {
    errno = 0;
    PKCS12* p12 = nullptr;
    if (libctx != nullptr && (p12 = PKCS12_init_ex(NID_pkcs7_data, libctx, nullptr)) == nullptr)
        return judgeP12(P12Fault::Unreadable);
    // Decoded into the object made for libctx: it keeps its context (a
    // failed decoding frees it).
    const unsigned char* p = bytes.data();
    p12 = d2i_PKCS12(libctx != nullptr ? &p12 : nullptr, &p, static_cast<long>(bytes.size()));
    if (p12 == nullptr) {
        P12Fault f = judgeP12(P12Fault::NotPkcs12);
        return f == P12Fault::NoMemory ? f : P12Fault::NotPkcs12;
    }
    std::unique_ptr<PKCS12, void (*)(PKCS12*)> hold(p12, [](PKCS12* q) { PKCS12_free(q); });
    if (!pwd.empty()) {
        if (PKCS12_mac_present(p12)) {
            if (!PKCS12_verify_mac(p12, pwd.c_str(), -1)) return judgeP12(P12Fault::WrongMac);
        } else if (!PKCS12_set_mac(p12, pwd.c_str(), -1, nullptr, 0, 1, nullptr)) {
            // A PSE without a MAC is read as openssl reads it: OpenSSL's
            // parser insists on a MAC when it is given a password, so the
            // copy in memory gets one, made with that very password.
            return judgeP12(P12Fault::Unreadable);
        }
    }
    const AllocWatch w;
    // OpenSSL decrypts a shrouded key bag (RC2 in particular) in the
    // thread's default context, not in the PSE's: the PSE's context stands
    // in for it on this thread while the PSE is parsed, and only then.
    OSSL_LIB_CTX* previous = libctx != nullptr ? OSSL_LIB_CTX_set0_default(libctx) : nullptr;
    const bool parsed = PKCS12_parse(p12, pwd.c_str(), &pse.key, &pse.cert, ca) == 1;
    if (previous != nullptr) OSSL_LIB_CTX_set0_default(previous);
    // PKCS12_parse frees the key and the owner's certificate when it fails,
    // but not the list of the other certificates it made in *ca (it fails
    // half-way through filling it when an allocation fails): that list is
    // dropped here, on every failure, so that neither the caller's next
    // attempt nor its return finds a half-filled list it does not free.
    auto dropCa = [ca] {
        sk_X509_pop_free(*ca, X509_free);
        *ca = nullptr;
    };
    if (!parsed) {
        const P12Fault f = judgeP12(P12Fault::Unreadable);
        dropCa();
        return f;
    }
    // What OpenSSL read while one of its allocations failed may lack parts
    // (a certificate without its key): never used.
    if (!builtWhole(w)) {
        dropCa();
        errno = ENOMEM;
        return P12Fault::NoMemory;
    }
    return P12Fault::None;
}

// A library context with OpenSSL's default and legacy providers.
P12Fault openLegacyContext(OSSL_LIB_CTX** ctx, OSSL_PROVIDER* provs[2]) {
    errno = 0;
    *ctx = OSSL_LIB_CTX_new();
    if (*ctx == nullptr) return judgeP12(P12Fault::Unreadable);
    provs[0] = OSSL_PROVIDER_load(*ctx, "default");
    if (provs[0] != nullptr) provs[1] = OSSL_PROVIDER_load(*ctx, "legacy");
    if (provs[1] == nullptr) return judgeP12(P12Fault::Unreadable);
    return P12Fault::None;
}

void closeLegacyContext(OSSL_LIB_CTX* ctx, OSSL_PROVIDER* provs[2]) {
    for (int i = 1; i >= 0; --i)
        if (provs[i] != nullptr) OSSL_PROVIDER_unload(provs[i]);
    OSSL_LIB_CTX_free(ctx);
    ERR_clear_error();
}

// A certificate decoded again in the process's own context.
// Null when memory ran out on the way: d2i_X509_AUX may hand back a
// certificate without its key when an allocation failed inside it.
X509* rebuilt(X509* c) {
    const AllocWatch w;
    unsigned char* der = nullptr;
    int n = i2d_X509_AUX(c, &der);
    const unsigned char* q = der;
    X509* r = n > 0 ? d2i_X509_AUX(nullptr, &q, n) : nullptr;
    OPENSSL_free(der);
    if (r != nullptr && (!builtWhole(w) || X509_get0_pubkey(r) == nullptr)) {
        X509_free(r);
        errno = ENOMEM;
        return nullptr;
    }
    return r;
}

// Moves what readPkcs12 read in another context into the process's own:
// the key through its PKCS#8 form, the certificates through their DER.
// False when memory ran out (everything stays with pse and *ca to be
// freed).
bool detachFrom(Pse& pse, STACK_OF(X509)** ca) {
    if (pse.key != nullptr) {
        const AllocWatch w;
        PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(pse.key);
        EVP_PKEY* k = p8 != nullptr ? EVP_PKCS82PKEY(p8) : nullptr;
        PKCS8_PRIV_KEY_INFO_free(p8);
        if (k != nullptr && !builtWhole(w)) {
            EVP_PKEY_free(k);
            k = nullptr;
        }
        if (k == nullptr) return false;
        EVP_PKEY_free(pse.key);
        pse.key = k;
    }
    if (pse.cert != nullptr) {
        X509* c = rebuilt(pse.cert);
        if (c == nullptr) return false;
        X509_free(pse.cert);
        pse.cert = c;
    }
    for (int i = 0; *ca != nullptr && i < sk_X509_num(*ca); ++i) {
        X509* old = sk_X509_value(*ca, i);
        X509* c = rebuilt(old);
        if (c == nullptr) return false;
        sk_X509_set(*ca, i, c);
        X509_free(old);
    }
    return true;
}

// Takes the errors kept for fail() out.
void takenMoveTo(std::string& text, int& reason) {
    text = t_taken.str();
    reason = t_takenReason;
    t_taken.clear();
    t_takenReason = 0;
}

}  // namespace

int loadPse(const char* name, unsigned int nameLen, const char* password, unsigned int passwordLen, Pse& pse) {
    if (name == nullptr || nameLen == 0) return fail(kUnknownProfile, "no PSE name given");
    std::string n(name, nameLen);
    std::string path;
    std::vector<unsigned char> bytes;
    if (n.rfind(ZOR_MEMPSE_PREFIX, 0) == 0) {
        std::vector<unsigned char>* image = memoryPse(n);
        if (image == nullptr || image->empty()) return fail(kUnknownProfile, "memory PSE \"" + n + "\" not loaded");
        bytes = *image;
        path = n;
        pse.inMemory = true;
    } else {
        // A path is taken as it is; a bare name is looked for in SECUDIR as
        // it is, then with ".pse", and without a SECUDIR nowhere (never in
        // the working folder): that counts as not found, with its reason.
        // Only a name that is not there at all lets the next one be tried,
        // or counts as "not found".
        std::string candidates[2];
        if (!SsfPseFiles(n, zcr::secudirValue(), candidates))
            return fail(kUnknownProfile, "PSE \"" + n + "\" not looked up: " SSF_PSE_NO_SECUDIR);
        for (const std::string& c : candidates) {
            if (c.empty()) break;
            int rc = probePse(c);
            if (rc == kOk) {
                path = c;
                break;
            }
            if (rc != kUnknownProfile) return rc;
        }
    }
    if (path.empty()) return fail(kUnknownProfile, "PSE \"" + n + "\" not found");
    pse.where = path;
    mode_t mode = 0;
    bool tooLarge = false;
    if (!pse.inMemory && !readWhole(path, bytes, mode, tooLarge)) {
        int e = errno;
        if (tooLarge)
            return fail(kInvalidProfile, "PSE \"" + path + "\" is larger than " +
                                             std::to_string(kMaxPseBytes >> 20) + " MiB, not a PSE");
        if (mode != 0 && !S_ISREG(mode))
            return fail(kInvalidProfile, "PSE \"" + path + "\" is " + kindOf(mode) + ", not a PSE");
        return pseReadFailure(path, e);
    }
    std::string pwd = password ? std::string(password, passwordLen) : std::string();
    STACK_OF(X509)* ca = nullptr;
    P12Fault fault = readPkcs12(nullptr, bytes, pwd, pse, &ca);
    // A PSE of an older encryption (RC2, 3DES, a MAC over a digest such as
    // Whirlpool) needs OpenSSL's legacy provider: it is read once more in a
    // library context of its own that holds it beside the default one. The
    // process's own context never sees that provider. When it cannot be
    // loaded, the first attempt's reason stands.
    if (fault == P12Fault::Unsupported) {
        std::string first;
        int firstReason = 0;
        takenMoveTo(first, firstReason);
        OSSL_LIB_CTX* legacy = nullptr;
        OSSL_PROVIDER* provs[2] = {nullptr, nullptr};
        P12Fault again = openLegacyContext(&legacy, provs);
        if (again == P12Fault::None) {
            again = readPkcs12(legacy, bytes, pwd, pse, &ca);
            // What was read belongs to the process's own context: nothing
            // read may point into the one about to go.
            errno = 0;
            if (again == P12Fault::None && !detachFrom(pse, &ca)) again = judgeP12(P12Fault::Unreadable);
        }
        if (again != P12Fault::None) {
            EVP_PKEY_free(pse.key);
            X509_free(pse.cert);
            sk_X509_pop_free(ca, X509_free);
            pse.key = nullptr;
            pse.cert = nullptr;
            ca = nullptr;
        }
        closeLegacyContext(legacy, provs);
        if (again == P12Fault::NoMemory || again == P12Fault::WrongMac || again == P12Fault::WrongPassword) {
            fault = again;
        } else if (again == P12Fault::None) {
            t_taken.clear();
            t_takenReason = 0;
            fault = P12Fault::None;
        } else {
            // The legacy provider did not help (or is not there): the first
            // attempt's reason is the one to give.
            t_taken = first;
            t_takenReason = firstReason;
        }
    }
    switch (fault) {
        case P12Fault::None:
            break;
        case P12Fault::NoMemory:
            return fail(kNoMemory, "PSE \"" + path + "\" could not be opened: out of memory");
        case P12Fault::NotPkcs12:
            return fail(kInvalidProfile, "\"" + path + "\" is not a PKCS#12 PSE");
        case P12Fault::WrongMac:
            return fail(kInvalidPassword, "wrong password for PSE \"" + path + "\"");
        case P12Fault::WrongPassword:
            return fail(kInvalidPassword, "PSE \"" + path + "\" cannot be opened with this password");
        case P12Fault::Unsupported:
        case P12Fault::Unreadable:
            // Not the password's fault, and no memory that ran out: the PSE
            // cannot be read here, for OpenSSL's reason (the second text).
            return fail(kInvalidProfile, "PSE \"" + path + "\" cannot be opened with this password");
    }
    pse.others = ca ? ca : sk_X509_new_null();
    pse.anchors = sk_X509_new_null();
    if (pse.others == nullptr || pse.anchors == nullptr) return fail(kNoMemory, "out of memory for the PSE's certificates");
    // Every anchor is held: a certificate left out would make a trusted
    // signer unknown.
    auto hold = [&pse](X509* c) {
        if (sk_X509_push(pse.anchors, c) <= 0) return false;
        X509_up_ref(c);
        return true;
    };
    for (int i = 0; i < sk_X509_num(pse.others); ++i)
        if (!hold(sk_X509_value(pse.others, i))) return fail(kNoMemory, "out of memory for the PSE's certificates");
    if (pse.key == nullptr && pse.cert != nullptr && !hold(pse.cert))
        return fail(kNoMemory, "out of memory for the PSE's certificates");
    return kOk;
}

X509_STORE* anchorStore(const Pse& pse) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    // Every certificate of the PSE is an anchor, also one that is not a root.
    bool ok = X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN) == 1;
    for (int i = 0; ok && i < sk_X509_num(pse.anchors); ++i)
        ok = X509_STORE_add_cert(store, sk_X509_value(pse.anchors, i)) == 1;
    if (!ok) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

int digestByName(const char* name, unsigned int len, const EVP_MD** md) {
    std::string n(name ? name : "", name ? len : 0);
    for (auto& c : n) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
    if (n == "MD5" || n == "SHA1" || n == "SHA") return fail(kInsecureMdAlg, "hash algorithm " + n + " is insecure");
    if (n == "SHA224") *md = EVP_sha224();
    else if (n == "SHA256") *md = EVP_sha256();
    else if (n == "SHA384") *md = EVP_sha384();
    else if (n == "SHA512") *md = EVP_sha512();
    else return fail(kInvalidMdAlg, "unknown hash algorithm \"" + n + "\"");
    return kOk;
}

std::string nameText(const X509_NAME* name) {
    // The text's copy may throw: the BIO is freed on that way too.
    std::unique_ptr<BIO, void (*)(BIO*)> b(BIO_new(BIO_s_mem()), [](BIO* p) { BIO_free(p); });
    if (!b) throw std::bad_alloc();
    // A name cut short would be another signer's name: none at all then.
    if (X509_NAME_print_ex(b.get(), name, 0,
                           XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB)) < 0 &&
        queueSaysNoMemory())
        throw std::bad_alloc();
    char* data = nullptr;
    long n = BIO_get_mem_data(b.get(), &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string timeText(const ASN1_TIME* t) {
    if (t == nullptr) return {};
    ASN1_GENERALIZEDTIME* g = ASN1_TIME_to_generalizedtime(t, nullptr);
    if (g == nullptr) {
        if (queueSaysNoMemory()) throw std::bad_alloc();
        return {};
    }
    std::string s(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g)), ASN1_STRING_length(g));
    ASN1_GENERALIZEDTIME_free(g);
    // Fractions of a second are dropped: "YYYYMMDDhhmmss" and 'Z'.
    if (s.size() < 14) return {};
    return s.substr(0, 14) + "Z";
}

bool parseTimeText(const char* text, unsigned int len, time_t* out) {
    if (text == nullptr || len != 15 || text[14] != 'Z') return false;
    std::string s(text, len);
    ASN1_GENERALIZEDTIME* g = ASN1_GENERALIZEDTIME_new();
    if (g == nullptr) throw std::bad_alloc();
    bool ok = ASN1_GENERALIZEDTIME_set_string(g, s.c_str()) == 1;
    struct tm tm;
    if (ok) ok = ASN1_TIME_to_tm(g, &tm) == 1;
    ASN1_GENERALIZEDTIME_free(g);
    if (!ok && queueSaysNoMemory()) throw std::bad_alloc();
    if (!ok) return false;
    *out = timegm(&tm);
    return true;
}

std::vector<unsigned char> derOf(X509* cert) {
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> hold(der, [](unsigned char* p) { OPENSSL_free(p); });
    std::vector<unsigned char> v;
    if (n > 0) v.assign(der, der + n);
    return v;
}

SsfSigRcpSsfInfo* newResultInfo(X509* cert, const std::string& when, int result) {
    std::string id;
    std::vector<unsigned char> der;
    if (cert != nullptr) {
        id = nameText(X509_get_subject_name(cert));
        der = derOf(cert);
    }
    auto* info = static_cast<SsfSigRcpSsfInfo*>(calloc(1, sizeof(SsfSigRcpSsfInfo)));
    if (info == nullptr) return nullptr;
    info->result = result;
    if (cert != nullptr) {
        info->sigRcpId = newOctets(id.data(), id.size());
        info->sigRcpIdLen = static_cast<unsigned int>(id.size());
        info->profile = newOctets(der.data(), der.size());
        info->profileLen = static_cast<unsigned int>(der.size());
    }
    info->reserved = newOctets(when.data(), when.size());
    info->reservedLen = static_cast<unsigned int>(when.size());
    return info;
}

int appendInfo(SsfSigRcpSsfInfo* info, SsfSigRcpSsfInfoList** list) {
    auto* node = static_cast<SsfSigRcpSsfInfoList*>(calloc(1, sizeof(SsfSigRcpSsfInfoList)));
    if (node == nullptr) return kNoMemory;
    node->info = info;
    while (*list != nullptr) list = &(*list)->next;
    *list = node;
    return kOk;
}

unsigned long allocFailures() noexcept { return t_allocFailures; }

bool allocCounted() noexcept { return g_allocCounted; }

CallWatch::CallWatch() noexcept : outer_(t_watch) { t_watch = &watch_; }

CallWatch::~CallWatch() { t_watch = outer_; }

int CallWatch::ready() const noexcept {
    if (g_startRc == kOk) return kOk;
    return fail(g_startRc, g_startRc == kNoMemory ? "OpenSSL could not be started: out of memory"
                                                  : "OpenSSL could not be started");
}

int startResult() noexcept { return g_startRc; }

const AllocWatch* currentWatch() noexcept { return t_watch; }

}  // namespace zcr

using namespace zcr;

// ---- kernel ----

ZCR_EXPORT int zorcr_get_version(const ZorcrVersion** record) try {
    const CallWatch watch;
    if (record == nullptr) return kInvalidFuncArgs;
    *record = &kVersion;
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int zorcr_init(void) try {
    // OpenSSL was started when the library was loaded: the answer is how
    // that ended (4 when it failed for memory).
    const CallWatch watch;
    return watch.ready();
} catch (...) {
    return caught();
}

ZCR_EXPORT int zorcr_done(void) {
    const CallWatch watch;
    return kOk;
}

ZCR_EXPORT int zorcr_set_property_int(const char* name, int value) try {
    const CallWatch watch;
    if (name == nullptr || strcmp(name, ZORCR_PROP_FIPS_ACTIVE) != 0)
        return fail(kInvalidFuncArgs, "unknown property");
    if (value != 0) return fail(ZORCR_E_FIPS_UNAVAILABLE, "FIPS 140-2 crypto kernel not available");
    g_fipsActive = 0;
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int zorcr_get_property_int(const char* name, int* value) try {
    const CallWatch watch;
    if (name != nullptr && value != nullptr && strcmp(name, ZORCR_PROP_ALLOC_COUNTED) == 0) {
        *value = g_allocCounted ? 1 : 0;
        return kOk;
    }
    if (name == nullptr || value == nullptr || strcmp(name, ZORCR_PROP_FIPS_ACTIVE) != 0)
        return fail(kInvalidFuncArgs, "unknown property");
    *value = g_fipsActive;
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int zorcr_get_property_string(const char* name, char* buffer, size_t size) try {
    const CallWatch watch;
    if (name == nullptr || buffer == nullptr || size == 0) return fail(kInvalidFuncArgs, "no buffer");
    if (strcmp(name, ZORCR_PROP_FIPS_VERSION) != 0) return fail(kInvalidFuncArgs, "unknown property");
    if (!g_fipsActive) return fail(kNoData, "FIPS 140-2 crypto kernel not active");
    return kNoData;
} catch (...) {
    return caught();
}

// ---- texts, records and lists ----

ZCR_EXPORT int SsfVersion(SsfOctet** text, unsigned int* textLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    static const char kText[] = "ZORSECUDE (c) Zormuv Security, Version 1.5.41 (DARADUROZURU 8.5.3)";
    return giveOctets(kText, sizeof kText - 1, text, textLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfQueryProperties(const char* name, unsigned int nameLen, SsfOctet** value, unsigned int* valueLen) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    clearErrors();
    if (name == nullptr || std::string(name, nameLen) != SSF_PROP_FIPS)
        return fail(kInvalidFuncArgs, "unknown property");
    const char* v = g_fipsActive ? "1" : "0";
    return giveOctets(v, 1, value, valueLen);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfDELSsfOctetstring(SsfOctet** octets) try {
    const CallWatch watch;
    if (octets != nullptr) {
        free(*octets);
        *octets = nullptr;
    }
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfNEWSigRcpSsfInfo(const char* id, unsigned int idLen, const SsfOctet* reserved,
                                   unsigned int reservedLen, const char* profile, unsigned int profileLen,
                                   const char* password, unsigned int passwordLen, int result,
                                   SsfSigRcpSsfInfo** info) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    if (info == nullptr) return kInvalidFuncArgs;
    auto* r = static_cast<SsfSigRcpSsfInfo*>(calloc(1, sizeof(SsfSigRcpSsfInfo)));
    if (r == nullptr) return kNoMemory;
    r->sigRcpId = newOctets(id, id ? idLen : 0);
    r->sigRcpIdLen = id ? idLen : 0;
    r->reserved = newOctets(reserved, reserved ? reservedLen : 0);
    r->reservedLen = reserved ? reservedLen : 0;
    r->profile = newOctets(profile, profile ? profileLen : 0);
    r->profileLen = profile ? profileLen : 0;
    r->password = newOctets(password, password ? passwordLen : 0);
    r->passwordLen = password ? passwordLen : 0;
    r->result = result;
    if (!r->sigRcpId || !r->reserved || !r->profile || !r->password) {
        SsfSigRcpSsfInfo* tmp = r;
        free(tmp->sigRcpId);
        free(tmp->reserved);
        free(tmp->profile);
        free(tmp->password);
        free(tmp);
        return kNoMemory;
    }
    *info = r;
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfDELSigRcpSsfInfo(SsfSigRcpSsfInfo** info) try {
    const CallWatch watch;
    if (info == nullptr || *info == nullptr) return kOk;
    SsfSigRcpSsfInfo* r = *info;
    free(r->sigRcpId);
    free(r->reserved);
    free(r->profile);
    if (r->password) OPENSSL_cleanse(r->password, r->passwordLen);
    free(r->password);
    free(r);
    *info = nullptr;
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfINSSigRcpSsfInfo(SsfSigRcpSsfInfo* info, SsfSigRcpSsfInfoList** list) try {
    const CallWatch watch;
    if (int rc = watch.ready()) return rc;
    if (info == nullptr || list == nullptr) return kInvalidFuncArgs;
    return appendInfo(info, list);
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfDELSigRcpSsfInfoList(SsfSigRcpSsfInfoList** list) try {
    const CallWatch watch;
    if (list == nullptr) return kOk;
    SsfSigRcpSsfInfoList* n = *list;
    while (n != nullptr) {
        SsfSigRcpSsfInfoList* next = n->next;
        SsfDELSigRcpSsfInfo(&n->info);
        free(n);
        n = next;
    }
    *list = nullptr;
    return kOk;
} catch (...) {
    return caught();
}

ZCR_EXPORT int SsfSecTKLastErrorInfo(int code, int* detailCode, SsfOctet** text1, unsigned int* text1Len,
                                     SsfOctet** text2, unsigned int* text2Len) try {
    const CallWatch watch;
    if (detailCode) *detailCode = 0;
    if (text1) *text1 = nullptr;
    if (text2) *text2 = nullptr;
    if (text1Len) *text1Len = 0;
    if (text2Len) *text2Len = 0;
    if (code == 0 || (t_last.code != code && t_last.signer != code)) return kNoData;
    if (detailCode) *detailCode = t_last.detail;
    // A text that cannot be copied is none, with its length 0.
    bool copied = true;
    if (text1 && text1Len) {
        *text1 = newOctets(t_last.text1.data(), t_last.text1.size());
        copied = *text1 != nullptr;
        if (copied) *text1Len = static_cast<unsigned int>(t_last.text1.size());
    }
    if (copied && text2 && text2Len && !t_last.text2.empty()) {
        *text2 = newOctets(t_last.text2.data(), t_last.text2.size());
        copied = *text2 != nullptr;
        if (copied) *text2Len = static_cast<unsigned int>(t_last.text2.size());
    }
    if (!copied) {
        if (text1 && *text1) free(*text1);
        if (text1) *text1 = nullptr;
        if (text1Len) *text1Len = 0;
        return kNoMemory;
    }
    return kOk;
} catch (...) {
    return caught();
}
