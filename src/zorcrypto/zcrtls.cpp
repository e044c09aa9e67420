// TLS half of the crypto library: SSL_CTXs made from PSEs, SSL objects
// over sockets or memory windows, cipher suites, protocol versions, ALPN,
// peer certificates and names, the per-thread TLS error record, SECUDIR.
#include "zcrossl.h"  // first: keeps OpenSSL's names apart from the exports
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "zcrint.h"

// The exports below carry OpenSSL's names.
#undef SSL_new
#undef SSL_clear
#undef SSL_set_fd
#undef SSL_accept
#undef SSL_connect
#undef SSL_get_state
#undef SSL_read
#undef SSL_write
#undef SSL_pending
#undef SSL_shutdown
#undef SSL_free
#undef SSL_renegotiate
#undef SSL_ctrl
#undef SSL_do_handshake
#undef SSL_get_session
#undef SSL_CTX_new
#undef SSL_CTX_set_options
#undef SSL_CTX_free
#undef SSL_SESSION_set_timeout
#undef SSL_set_bio
#undef BIO_new
#undef BIO_free
#undef BIO_free_all
#undef BIO_read
#undef BIO_write
#undef SSL_CTX_set_session_cache_mode

struct ZcrDName {
    X509_NAME* name = nullptr;  // borrowed from the certificate
};

struct ZcrCert {
    X509* x509 = nullptr;  // owned reference
    ZcrDName subject, issuer;
    explicit ZcrCert(X509* x) : x509(x) {
        X509_up_ref(x);
        subject.name = X509_get_subject_name(x);
        issuer.name = X509_get_issuer_name(x);
    }
    ~ZcrCert() { X509_free(x509); }
    ZcrCert(const ZcrCert&) = delete;
    ZcrCert& operator=(const ZcrCert&) = delete;
};

struct ZcrCerts {
    std::vector<std::unique_ptr<ZcrCert>> list;
};

struct ZcrSslCtx {
    SSL_CTX* ctx = nullptr;
    int type = 0;
    unsigned long options = 0;
    unsigned long pvFlags = 0;
    int verifyMode = ZCR_VERIFY_NONE;
    std::string pseName;
    std::unique_ptr<ZcrCert> pseCert;
    std::vector<unsigned char> alpn;  // wire form
};

struct ZcrBio {
    BIO* bio = nullptr;
    ZcrMemWindow window{nullptr, 0, 0};
    std::vector<unsigned char> own;
    int refs = 1;
};

struct ZcrSslSession;

struct ZcrSsl {
    SSL* ssl = nullptr;
    ZcrSslCtx* ctx = nullptr;
    int role = 0;
    int verifyMode = ZCR_VERIFY_NONE;
    int lastIo = ZCR_SSLIO_NONE;
    bool certRequested = false;
    bool quietShutdown = false;
    // A call on the connection failed for memory: OpenSSL gives it up (a
    // fatal error), and every later failure on it is that one.
    bool lostForMemory = false;
    unsigned char lastRecord[5] = {0, 0, 0, 0, 0};  // header of the last record read
    std::vector<unsigned char> alpn;
    std::unique_ptr<ZcrCerts> peer;
    std::vector<unsigned char> chbind;
    std::vector<ZcrDName> caNames;
    std::vector<ZcrDName*> caNamePtrs;
    std::vector<ZcrBio*> bios;
    std::string stateText;
};

namespace zcr {
namespace {

struct TlsError {
    unsigned long code = 0;
    HeapText text;
    HeapText stack;
    // The text shown when no copy of the failure's own text could be made
    // (null: none needed).
    const char* fixedText = nullptr;
};
static_assert(std::is_trivially_destructible_v<TlsError>);
constinit thread_local TlsError t_tls ZCR_TLS;

// Allocations of this library's own that failed on this thread inside
// OpenSSL's callbacks (the memory window's buffer), which OpenSSL sees only
// as a failed write.
constinit thread_local unsigned long t_ownAllocFailures ZCR_TLS = 0;

// Taken first by every exported function of this file (checked by
// tools/check-tls-watch.sh): notes OpenSSL's failed allocations (and the
// library's own inside OpenSSL's callbacks) when the call starts, so that a
// failure recorded while it runs is recorded as a failure for memory when
// one of them failed meanwhile, whatever OpenSSL's queue says. A call made
// from inside another one watches from its own start.
class TlsCall;
constinit thread_local const TlsCall* t_call ZCR_TLS = nullptr;
// Whether the last call left by an exception had seen an allocation fail.
constinit thread_local bool t_unwoundForMemory ZCR_TLS = false;

class TlsCall {
public:
    TlsCall() noexcept : prev_(t_call), ownStart_(t_ownAllocFailures), exceptions_(std::uncaught_exceptions()) {
        t_call = this;
    }
    ~TlsCall() {
        if (std::uncaught_exceptions() > exceptions_) t_unwoundForMemory = failed();
        t_call = prev_;
    }
    TlsCall(const TlsCall&) = delete;
    TlsCall& operator=(const TlsCall&) = delete;
    bool failed() const noexcept { return watch_.failed() || t_ownAllocFailures != ownStart_; }

private:
    AllocWatch watch_;
    const TlsCall* prev_;
    unsigned long ownStart_;
    int exceptions_;
};

// Whether an allocation failed since the running interface call started.
bool callRanOutOfMemory() noexcept { return t_call != nullptr && t_call->failed(); }

int g_sslIndex = -1;
// Whether SSL_API_startup succeeded once in this process (OpenSSL is never
// cleaned up by the library, so it stays started).
std::atomic<bool> g_tlsStarted{false};
// Whether OpenSSL's own TLS start failed for memory once: it is not made
// again, and every later SSL_API_startup fails the same way.
std::atomic<bool> g_tlsStartRanOut{false};

ZcrTraceCallback g_traceCb = nullptr;
int g_traceLevel = 0;

std::string g_secudir;
bool g_secudirSet = false;

// Fixed texts of the record, for a failure whose own text cannot be made.
constexpr const char kNoMemoryText[] = "out of memory";
constexpr const char kNoTextText[] = "TLS failure (no memory for its text)";

// Sets the record's text from parts; a text that cannot be made leaves the
// fixed one in its place. Never throws.
void setText(std::initializer_list<std::string_view> parts, const char* fixed) noexcept {
    t_tls.fixedText = nullptr;
    t_tls.text.clear();
    try {
        for (std::string_view p : parts)
            if (!p.empty()) t_tls.text.append(p.data(), p.size());
    } catch (...) {
        t_tls.text.clear();
        t_tls.fixedText = fixed;
    }
}

// Writes the failure to the trace callback: one allocated line, or its
// parts one by one when that line cannot be made.
void traceFailure(unsigned long code) noexcept {
    if (g_traceCb == nullptr || g_traceLevel < 1) return;
    char head[32];
    snprintf(head, sizeof head, "0x%08lx ", code);
    const char* text = t_tls.fixedText != nullptr ? t_tls.fixedText : t_tls.text.c_str();
    const bool withStack = g_traceLevel >= 3 && !t_tls.stack.empty();
    size_t n = strlen(head) + strlen(text) + 1 + (withStack ? t_tls.stack.size() : 0) + 1;
    char* line = static_cast<char*>(malloc(n));
    if (line != nullptr) {
        snprintf(line, n, "%s%s\n%s", head, text, withStack ? t_tls.stack.c_str() : "");
        g_traceCb(1, line);
        free(line);
        return;
    }
    g_traceCb(1, head);
    g_traceCb(1, text);
    g_traceCb(1, "\n");
}

// Records the error (with OpenSSL's queue as the stack) and answers 0. A
// failure while the running call saw an allocation fail is one for memory.
// Never throws: a text that cannot be made gives a fixed one.
int tlsFail(unsigned long code, std::initializer_list<std::string_view> parts) noexcept {
    const bool memory = code == ZCR_SSLE_NO_MEMORY || callRanOutOfMemory();
    t_tls.code = memory ? ZCR_SSLE_NO_MEMORY : code;
    if (memory && code != ZCR_SSLE_NO_MEMORY) {
        // The failure as OpenSSL saw it, and its cause.
        std::string_view all[8];
        size_t k = 0;
        for (std::string_view p : parts)
            if (k < 6) all[k++] = p;
        all[k++] = ": ";
        all[k++] = kNoMemoryText;
        setText({all[0], all[1], all[2], all[3], all[4], all[5], all[6], all[7]}, kNoMemoryText);
    } else {
        setText(parts, memory ? kNoMemoryText : kNoTextText);
    }
    t_tls.stack.clear();
    unsigned long e;
    char buf[256];
    bool whole = true;
    while ((e = ERR_get_error()) != 0) {
        if (!whole) continue;  // the queue is emptied all the same
        ERR_error_string_n(e, buf, sizeof buf);
        try {
            t_tls.stack += buf;
            t_tls.stack += "\n";
        } catch (...) {
            whole = false;  // the stack as far as it could be copied
        }
    }
    traceFailure(t_tls.code);
    return 0;
}

int tlsFail(unsigned long code, const char* text) noexcept { return tlsFail(code, {std::string_view(text)}); }

// The code of an OpenSSL call that failed without saying why: memory only
// when an allocation failed during the call (tlsFail then says so), unless
// OpenSSL's allocations are not counted in this process (OpenSSL allocated
// before the library was loaded), where such a failure is still taken for
// memory.
unsigned long unexplainedFailure() noexcept { return allocCounted() ? ZCR_SSLE_GENERAL : ZCR_SSLE_NO_MEMORY; }

// Whether the crypto library's start at its load succeeded; else the
// failure is recorded (memory when it failed for memory) and nothing may
// run on the half-started library.
bool libraryStarted() noexcept {
    const int rc = startResult();
    if (rc == kOk) return true;
    if (rc == kNoMemory) tlsFail(ZCR_SSLE_NO_MEMORY, "OpenSSL could not be started: out of memory");
    else tlsFail(ZCR_SSLE_GENERAL, "OpenSSL could not be started");
    return false;
}

// The same, and SSL_API_startup succeeded: what makes contexts,
// connections and BIOs needs its index and methods.
bool tlsStarted() noexcept {
    if (!libraryStarted()) return false;
    if (g_tlsStarted.load(std::memory_order_acquire)) return true;
    tlsFail(ZCR_SSLE_NOT_STARTED, "TLS layer not started (SSL_API_startup first)");
    return false;
}

void tlsClear() {
    // Emptied in place: clearing a text cannot fail.
    t_tls.code = 0;
    t_tls.text.clear();
    t_tls.stack.clear();
    t_tls.fixedText = nullptr;
    ERR_clear_error();
}

// Memory, or kind otherwise, for the answer to an exception raised inside
// an interface function: a std::bad_alloc, or any exception after which
// the call had seen an allocation inside OpenSSL fail.
bool caughtForMemory() noexcept {
    const bool unwound = t_unwoundForMemory || callRanOutOfMemory();
    t_unwoundForMemory = false;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
    }
    return unwound;
}

// The answer of an interface function to an exception raised inside it (no
// C++ exception leaves the library): recorded like tlsFail, answers 0.
// Called from a catch handler only.
int tlsCaught() noexcept {
    const bool memory = caughtForMemory();
    ERR_clear_error();
    t_tls.code = memory ? ZCR_SSLE_NO_MEMORY : ZCR_SSLE_GENERAL;
    t_tls.stack.clear();
    t_tls.text.clear();
    // Fixed texts: nothing to copy.
    t_tls.fixedText = memory ? kNoMemoryText : "internal failure of the TLS layer";
    return 0;
}

// The same for a function that answers with the library's SSF codes:
// kNoMemory or kInternalBug.
int tlsCaughtCode() noexcept {
    tlsCaught();
    return t_tls.code == ZCR_SSLE_NO_MEMORY ? kNoMemory : kInternalBug;
}

// Error number of a failed TLS call from OpenSSL's queue and the verify
// result; the queue is left for the stack text.
unsigned long classify(ZcrSsl* s) {
    unsigned long e = ERR_peek_last_error();
    if (e != 0 && ERR_GET_LIB(e) == ERR_LIB_SSL) {
        switch (ERR_GET_REASON(e)) {
            case SSL_R_NO_SHARED_CIPHER: return ZCR_SSLE_NO_SHARED_CIPHER;
            case SSL_R_NO_CIPHERS_AVAILABLE:
            case SSL_R_NO_CIPHER_MATCH: return ZCR_SSLE_NO_CIPHERS;
            case SSL_R_UNSUPPORTED_PROTOCOL:
            case SSL_R_NO_PROTOCOLS_AVAILABLE:
            case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION: return ZCR_SSLE_UNSUPPORTED_VERSION;
            case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE: return ZCR_SSLE_MISSING_CLIENT_CERT;
            case SSL_R_INAPPROPRIATE_FALLBACK:
            case SSL_R_TLSV1_ALERT_INAPPROPRIATE_FALLBACK: return ZCR_SSLE_INAPPROPRIATE_FALLBACK;
            case SSL_R_WRONG_VERSION_NUMBER:
                // A server that has read a TLS ClientHello and chose a lower
                // version than the client asked for sees the client's next
                // record, its protocol_version alert, at the client's
                // version: a version mismatch, not a peer without TLS. It
                // is that only for an alert record whose version lies above
                // the one chosen and not above the client's, before the
                // client's Finished has come (the failure itself puts the
                // connection back "in init"), below TLS 1.3 (whose
                // ClientHello always names TLS 1.2). Any other record of a
                // wrong version (text, a record of a version out of place,
                // anything after the handshake) comes from a peer that does
                // not talk TLS.
                if (s && s->role == ZCR_SSLROLE_SERVER && s->lastRecord[0] == SSL3_RT_ALERT &&
                    s->lastRecord[1] == 3) {
                    unsigned char fin[EVP_MAX_MD_SIZE];
                    int got = (s->lastRecord[1] << 8) | s->lastRecord[2];
                    int asked = SSL_client_version(s->ssl), chosen = SSL_version(s->ssl);
                    if (chosen < TLS1_3_VERSION && got > chosen && got <= asked &&
                        SSL_get_peer_finished(s->ssl, fin, sizeof fin) == 0)
                        return ZCR_SSLE_UNSUPPORTED_VERSION;
                }
                return ZCR_SSLE_NOT_TLS;
            case SSL_R_HTTP_REQUEST:
            case SSL_R_HTTPS_PROXY_REQUEST:
            case SSL_R_UNKNOWN_PROTOCOL:
            case SSL_R_PACKET_LENGTH_TOO_LONG:
            case SSL_R_RECORD_LENGTH_MISMATCH: return ZCR_SSLE_NOT_TLS;
            case SSL_R_CERTIFICATE_VERIFY_FAILED:
                if (s && SSL_get_verify_result(s->ssl) == X509_V_ERR_CERT_HAS_EXPIRED)
                    return ZCR_SSLE_PEER_CERT_EXPIRED;
                return ZCR_SSLE_PEER_CERT_UNTRUSTED;
            case SSL_R_NO_APPLICATION_PROTOCOL: return ZCR_SSLE_ALPN_NO_COMMON;
            case SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL: return ZCR_SSLE_ALPN_SERVER_ABORTED;
            case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
            case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
            case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
            case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
            case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED: return ZCR_SSLE_CERT_REJECTED;
            case SSL_R_UNEXPECTED_EOF_WHILE_READING: return ZCR_SSLE_CLOSED_NO_NOTIFY;
            case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE: return ZCR_SSLE_HANDSHAKE_FAILURE;
            default: break;
        }
    }
    return ZCR_SSLE_GENERAL;
}

// Keeps the header of each record read, for the error of a record that
// came at a wrong version.
void recordHeaderCb(int writing, int, int contentType, const void* buf, size_t len, SSL* ssl, void*) {
    if (writing || contentType != SSL3_RT_HEADER || len < 5) return;
    auto* s = static_cast<ZcrSsl*>(SSL_get_ex_data(ssl, g_sslIndex));
    if (s) memcpy(s->lastRecord, buf, sizeof s->lastRecord);
}

// Judges the result of an I/O or handshake call: records the last I/O
// and, on failure, the error.
int judge(ZcrSsl* s, int rc, const char* what) {
    if (rc > 0) {
        s->lastIo = ZCR_SSLIO_NONE;
        return rc;
    }
    int err = SSL_get_error(s->ssl, rc);
    switch (err) {
        case SSL_ERROR_NONE: s->lastIo = ZCR_SSLIO_NONE; break;
        case SSL_ERROR_ZERO_RETURN: s->lastIo = ZCR_SSLIO_RECEIVED_CLOSE_NOTIFY; break;
        case SSL_ERROR_WANT_READ: s->lastIo = ZCR_SSLIO_SHOULD_READ; break;
        case SSL_ERROR_WANT_WRITE: s->lastIo = ZCR_SSLIO_SHOULD_WRITE; break;
        case SSL_ERROR_SYSCALL: s->lastIo = ZCR_SSLIO_CONNECTION_LOST; break;
        case SSL_ERROR_SSL: s->lastIo = ZCR_SSLIO_SSL; break;
        case SSL_ERROR_WANT_X509_LOOKUP:
        case SSL_ERROR_WANT_CLIENT_HELLO_CB: s->lastIo = ZCR_SSLIO_SHOULD_HANDSHAKE; break;
        default: s->lastIo = ZCR_SSLIO_UNKNOWN; break;
    }
    // A call that saw an allocation inside OpenSSL fail failed for memory,
    // whatever OpenSSL made of it (an alert, a verify or decode error, a
    // record it could not take, a lost connection).
    const bool fatal = s->lastIo == ZCR_SSLIO_SSL || s->lastIo == ZCR_SSLIO_CONNECTION_LOST;
    if (fatal && callRanOutOfMemory()) {
        s->lastIo = ZCR_SSLIO_SSL;
        s->lostForMemory = true;
        tlsFail(ZCR_SSLE_NO_MEMORY, {what, " failed: ", kNoMemoryText});
    } else if (fatal && s->lostForMemory) {
        // What OpenSSL says of a connection it gave up (a lost connection,
        // a call out of order) is the consequence, not the cause.
        s->lastIo = ZCR_SSLIO_SSL;
        tlsFail(ZCR_SSLE_NO_MEMORY, {what, " failed: the connection was given up for want of memory"});
    } else if (s->lastIo == ZCR_SSLIO_SSL) {
        tlsFail(classify(s), {what, " failed"});
    } else if (s->lastIo == ZCR_SSLIO_CONNECTION_LOST) {
        unsigned long code = ERR_peek_last_error() ? classify(s) : ZCR_SSLE_SYSCALL;
        const int e = errno;
        tlsFail(code, {what, ": connection lost", e ? ": " : "", e ? strerror(e) : ""});
    } else if (s->lastIo == ZCR_SSLIO_RECEIVED_CLOSE_NOTIFY) {
        ERR_clear_error();
    }
    return rc;
}

// Verify modes are bit sets: ZCR_VERIFY_ASK checks the peer's certificate,
// ZCR_VERIFY_REQUIRE also insists on one (a server refuses a client without),
// ZCR_VERIFY_ANONYMOUS keeps a client's own certificate back.
bool validVerifyMode(int mode) { return mode >= 0 && (mode & ~(ZCR_VERIFY_ASK | ZCR_VERIFY_REQUIRE | ZCR_VERIFY_ANONYMOUS)) == 0; }

int verifyFlags(int mode, bool server) {
    if ((mode & (ZCR_VERIFY_ASK | ZCR_VERIFY_REQUIRE)) == 0) return SSL_VERIFY_NONE;
    if (server && (mode & ZCR_VERIFY_REQUIRE)) return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    return SSL_VERIFY_PEER;
}

// A client notes whether the server asked for a certificate (called when a
// CertificateRequest arrives; the certificate of the SSL_CTX, if any, is sent).
int clientCertCb(SSL* ssl, void*) {
    auto* s = static_cast<ZcrSsl*>(SSL_get_ex_data(ssl, g_sslIndex));
    if (s) s->certRequested = true;
    return 1;
}

int alpnSelect(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void* arg) {
    auto* c = static_cast<ZcrSslCtx*>(arg);
    auto* s = static_cast<ZcrSsl*>(SSL_get_ex_data(ssl, g_sslIndex));
    const std::vector<unsigned char>& mine = (s && !s->alpn.empty()) ? s->alpn : c->alpn;
    if (mine.empty()) return SSL_TLSEXT_ERR_NOACK;
    unsigned char* sel = nullptr;
    if (SSL_select_next_proto(&sel, outlen, mine.data(), static_cast<unsigned>(mine.size()), in, inlen) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = sel;
    return SSL_TLSEXT_ERR_OK;
}

bool alpnWire(const char* const* names, int count, std::vector<unsigned char>& out) {
    out.clear();
    for (int i = 0; i < count; ++i) {
        if (names == nullptr || names[i] == nullptr) return false;
        size_t n = strlen(names[i]);
        if (n == 0 || n > 255) return false;
        out.push_back(static_cast<unsigned char>(n));
        out.insert(out.end(), names[i], names[i] + n);
    }
    return true;
}

// Range of the protocol-version flags; false when they name no version
// this library can run, or a gap under STRICT.
bool pvRange(unsigned long flags, int& lo, int& hi) {
    static const struct { unsigned long bit; int v; } kV[] = {
        {ZCR_PV_TLS10, TLS1_VERSION}, {ZCR_PV_TLS11, TLS1_1_VERSION},
        {ZCR_PV_TLS12, TLS1_2_VERSION}, {ZCR_PV_TLS13, TLS1_3_VERSION}};
    lo = hi = 0;
    bool gap = false, seenAfter = false;
    for (const auto& v : kV) {
        if (flags & v.bit) {
            if (lo == 0) lo = v.v;
            else if (gap) seenAfter = true;
            hi = v.v;
        } else if (lo != 0) {
            gap = true;
        }
    }
    if (lo == 0) return false;  // SSLv3 alone or no version at all
    if ((flags & ZCR_PV_STRICT) && seenAfter) return false;
    return true;
}

// OpenSSL refuses TLS 1.0 and 1.1 above security level 0, and with them
// the MD5+SHA-1 (or SHA-1) signature of their own handshake. A context that
// allows these versions keeps its level -- the peer's key sizes and
// certificate digests are checked at the library's default at every
// version -- and lets only those two needs through.
using SecurityCallback = int (*)(const SSL*, const SSL_CTX*, int, int, int, void*, void*);
std::atomic<SecurityCallback> g_defaultSecurity{nullptr};

bool legacyVersion(int v) { return v >= TLS1_VERSION && v < TLS1_2_VERSION; }

int legacySecurity(const SSL* s, const SSL_CTX* ctx, int op, int bits, int nid, void* other, void* ex) {
    if (op == SSL_SECOP_VERSION && legacyVersion(nid)) return 1;
    // The handshake signature of a negotiated TLS 1.0 or 1.1 session: its
    // digest is fixed by the protocol.
    if ((op == SSL_SECOP_SIGALG_SUPPORTED || op == SSL_SECOP_SIGALG_SHARED || op == SSL_SECOP_SIGALG_CHECK) &&
        (nid == NID_md5_sha1 || nid == NID_sha1) && s != nullptr && legacyVersion(SSL_version(s)))
        return 1;
    SecurityCallback def = g_defaultSecurity.load();
    return def != nullptr ? def(s, ctx, op, bits, nid, other, ex) : 0;
}

// ---- memory window BIO ----

BIO_METHOD* g_winMethod = nullptr;

// The library can be unloaded: the window's method goes with it.
__attribute__((destructor)) void freeWinMethod() {
    BIO_meth_free(g_winMethod);
    g_winMethod = nullptr;
}

// Called by OpenSSL: no exception may pass through it (out of memory is a
// failed write).
int winWrite(BIO* b, const char* data, int len) try {
    auto* z = static_cast<ZcrBio*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (z == nullptr || len < 0) return -1;
    ZcrMemWindow& w = z->window;
    if (w.data != z->own.data() && w.length > 0) {  // the caller pointed the window elsewhere
        std::vector<unsigned char> keep(w.data, w.data + w.length);
        z->own = keep;
    } else if (w.data != z->own.data()) {
        w.length = 0;
    }
    size_t need = static_cast<size_t>(w.length) + static_cast<size_t>(len);
    if (need > INT_MAX) return -1;
    if (need > z->own.size()) z->own.resize(std::max(need, z->own.size() * 2 + 4096));
    memcpy(z->own.data() + w.length, data, static_cast<size_t>(len));
    w.data = z->own.data();
    w.length += len;
    w.capacity = static_cast<int>(z->own.size());
    return len;
} catch (...) {
    // Seen by the running call: its failure is one for memory.
    ++t_ownAllocFailures;
    return -1;
}

int winRead(BIO* b, char* data, int len) {
    auto* z = static_cast<ZcrBio*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (z == nullptr || len < 0) return -1;
    ZcrMemWindow& w = z->window;
    if (w.length <= 0 || w.data == nullptr) {
        BIO_set_retry_read(b);
        return -1;
    }
    int n = std::min(len, w.length);
    memcpy(data, w.data, static_cast<size_t>(n));
    w.data += n;
    w.length -= n;
    return n;
}

long winCtrl(BIO* b, int cmd, long, void*) {
    auto* z = static_cast<ZcrBio*>(BIO_get_data(b));
    switch (cmd) {
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_PENDING: return z ? z->window.length : 0;
        case BIO_CTRL_WPENDING: return 0;
        case BIO_CTRL_EOF: return 0;
        case BIO_CTRL_PUSH:
        case BIO_CTRL_POP: return 0;
        default: return 0;
    }
}

int winCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD* winMethod() {
    if (g_winMethod == nullptr) {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "memory window");
        if (m == nullptr) return nullptr;
        BIO_meth_set_write(m, winWrite);
        BIO_meth_set_read(m, winRead);
        BIO_meth_set_ctrl(m, winCtrl);
        BIO_meth_set_create(m, winCreate);
        g_winMethod = m;
    }
    return g_winMethod;
}

void bioRelease(ZcrBio* z) {
    if (--z->refs == 0) delete z;
}

int cipherById(SSL_CTX* ctx, ZcrCipherSuite id, const SSL_CIPHER** out) {
    unsigned char b[2] = {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
    SSL* tmp = ossl_SSL_new(ctx);
    if (tmp == nullptr) return 0;
    *out = SSL_CIPHER_find(tmp, b);
    ossl_SSL_free(tmp);
    return *out != nullptr;
}

SSL_CTX* g_lookupCtx = nullptr;

const SSL_CIPHER* findSuite(ZcrCipherSuite id) {
    if (g_lookupCtx == nullptr) g_lookupCtx = ossl_SSL_CTX_new(TLS_method());
    const SSL_CIPHER* c = nullptr;
    if (g_lookupCtx == nullptr || !cipherById(g_lookupCtx, id, &c)) return nullptr;
    return c;
}

int suitesOf(STACK_OF(SSL_CIPHER) * sk, ZcrCipherSuite* suites, int* count) {
    if (suites == nullptr || count == nullptr || *count < 0) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no array");
    int n = sk_SSL_CIPHER_num(sk);
    int cap = *count;
    int i = 0;
    for (; i < n && i < cap; ++i) suites[i] = SSL_CIPHER_get_protocol_id(sk_SSL_CIPHER_value(sk, i));
    *count = i;
    return 1;
}

bool valid(ZcrSsl* s) { return s != nullptr && s->ssl != nullptr; }
bool valid(ZcrSslCtx* c) { return c != nullptr && c->ctx != nullptr; }

}  // namespace

void releaseTlsTexts() noexcept {
    t_tls.text.clear();
    t_tls.stack.clear();
}

const char* secudirValue() {
    if (g_secudirSet) return g_secudir.c_str();
    const char* e = getenv("SECUDIR");
    return (e && *e) ? e : nullptr;
}

}  // namespace zcr

using namespace zcr;

// ---- start-up, errors ----

ZCR_EXPORT int SSL_API_startup(void) try {
    TlsCall call;
    tlsClear();
    if (!libraryStarted()) return 0;
    // OpenSSL starts its TLS part once a process, on first use, and keeps a
    // start that failed: the index every context's verification needs is
    // made with the first SSL_CTX, and one that could not be allocated
    // there fails every later context ("x509 verification setup problems").
    // Both are started here, before any context, and checked. A start that
    // failed for memory stays memory for every later try.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1 ||
        SSL_get_ex_data_X509_STORE_CTX_idx() < 0) {
        if (callRanOutOfMemory() || !allocCounted()) g_tlsStartRanOut.store(true);
        if (g_tlsStartRanOut.load())
            return tlsFail(ZCR_SSLE_NO_MEMORY, "OpenSSL TLS initialisation failed: out of memory");
        return tlsFail(ZCR_SSLE_GENERAL, "OpenSSL TLS initialisation failed");
    }
    if (g_sslIndex < 0) g_sslIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (g_sslIndex < 0 || winMethod() == nullptr) return tlsFail(ZCR_SSLE_NO_MEMORY, "out of memory");
    g_tlsStarted.store(true, std::memory_order_release);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_API_cleanup(void) try {
    TlsCall call;
    if (g_lookupCtx) ossl_SSL_CTX_free(g_lookupCtx);
    g_lookupCtx = nullptr;
    tlsClear();
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT unsigned long SSL_API_get_last_error(void) {
    TlsCall call;
    return t_tls.code;
}

ZCR_EXPORT unsigned long th_last_error(void) {
    TlsCall call;
    return t_tls.code;
}

ZCR_EXPORT const char* th_get_last_error_text(void) {
    TlsCall call;
    if (t_tls.code == 0) return nullptr;
    return t_tls.fixedText != nullptr ? t_tls.fixedText : t_tls.text.c_str();
}

// The record as text (the stack too from level 3): C memory the caller
// frees with aux_free, null when it cannot be made. The record stays.
ZCR_EXPORT char* aux_sprint_error(char*, int, int level) {
    TlsCall call;
    char head[64] = "";
    const char* text = "";
    const char* stack = "";
    if (t_tls.code) {
        snprintf(head, sizeof head, "0x%08lx: ", t_tls.code);
        text = t_tls.fixedText != nullptr ? t_tls.fixedText : t_tls.text.c_str();
        if (level >= 3) stack = t_tls.stack.c_str();
    }
    const bool any = t_tls.code != 0;
    size_t n = strlen(head) + strlen(text) + (any ? 1 : 0) + strlen(stack) + 1;
    char* out = static_cast<char*>(malloc(n));
    if (out) snprintf(out, n, "%s%s%s%s", head, text, any ? "\n" : "", stack);
    return out;
}

ZCR_EXPORT void aux_free(void* p) {
    TlsCall call;
    free(p);
}

ZCR_EXPORT void aux_free_error(void) {
    TlsCall call;
    tlsClear();
}

ZCR_EXPORT int SSL_check_last_io(ZcrSsl* ssl, int result) try {
    TlsCall call;
    if (!valid(ssl)) return ZCR_SSLIO_UNKNOWN;
    return result > 0 ? ZCR_SSLIO_NONE : ssl->lastIo;
} catch (...) {
    tlsCaught();
    return ZCR_SSLIO_UNKNOWN;
}

// ---- SSL_CTX ----

ZCR_EXPORT int SSL_CTX_set_options(ZcrSslCtx* c, unsigned long options) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(c)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL_CTX");
    uint64_t o = 0;
    if (!(options & ZCR_SSLOPT_REUSE_SESSIONS) && c->type == ZCR_SSLT_CLIENT) o |= SSL_OP_NO_TICKET;
    if (options & ZCR_SSLOPT_SERVER_PREFERENCE) o |= SSL_OP_CIPHER_SERVER_PREFERENCE;
    if (options & ZCR_SSLOPT_NO_COMPRESSION) o |= SSL_OP_NO_COMPRESSION;
    if (options & ZCR_SSLOPT_NO_EMPTY_FRAGMENTS) o |= SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS;
    if (options & ZCR_SSLOPT_TLSEXT_PADDING) o |= SSL_OP_TLSEXT_PADDING;
    SSL_CTX_clear_options(c->ctx, SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS |
                                      SSL_OP_TLSEXT_PADDING | SSL_OP_LEGACY_SERVER_CONNECT);
    if (!(options & ZCR_SSLOPT_SECURE_RENEGOTIATION)) o |= SSL_OP_LEGACY_SERVER_CONNECT;
    ossl_SSL_CTX_set_options(c->ctx, o);
    c->options = options;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_new(ZcrSslCtx** out, int version, int type, unsigned long options, const char*, const char*) try {
    TlsCall call;
    if (!tlsStarted()) return 0;
    tlsClear();
    if (out == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no output given");
    *out = nullptr;
    if ((type != ZCR_SSLT_CLIENT && type != ZCR_SSLT_SERVER) ||
        (version != ZCR_SSLV_CLIENT && version != ZCR_SSLV_SERVER))
        return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "unknown SSL_CTX version or type");
    auto c = std::make_unique<ZcrSslCtx>();
    c->ctx = ossl_SSL_CTX_new(type == ZCR_SSLT_SERVER ? TLS_server_method() : TLS_client_method());
    if (c->ctx == nullptr) return tlsFail(unexplainedFailure(), "SSL_CTX creation failed");
    if (g_defaultSecurity.load() == nullptr) g_defaultSecurity.store(SSL_CTX_get_security_callback(c->ctx));
    c->type = type;
    SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);  // the library's default range
    SSL_CTX_set_max_proto_version(c->ctx, 0);
    c->pvFlags = ZCR_PV_TLS12 | ZCR_PV_TLS13;
    SSL_CTX_ctrl(c->ctx, SSL_CTRL_SET_SESS_CACHE_MODE, type == ZCR_SSLT_SERVER ? SSL_SESS_CACHE_SERVER : SSL_SESS_CACHE_OFF,
                 nullptr);
    SSL_CTX_set_alpn_select_cb(c->ctx, alpnSelect, c.get());
    if (type == ZCR_SSLT_CLIENT) SSL_CTX_set_cert_cb(c->ctx, clientCertCb, nullptr);
    unsigned char sid[] = "zorcrypto";
    SSL_CTX_set_session_id_context(c->ctx, sid, sizeof sid - 1);
    // A context made while an allocation failed may lack what OpenSSL could
    // not fetch for it (a cipher, a group, a digest): it is not handed out.
    if (callRanOutOfMemory()) {
        ossl_SSL_CTX_free(c->ctx);
        return tlsFail(ZCR_SSLE_NO_MEMORY, "SSL_CTX creation failed: out of memory");
    }
    *out = c.release();
    return SSL_CTX_set_options(*out, options) ? 1 : 0;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_set_default_pse_by_name(ZcrSslCtx* c, const char* name) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    if (!valid(c) || name == nullptr || *name == 0) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no PSE name");
    if (strlen(name) > 4095) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "PSE name too long");
    Pse pse;
    // OpenSSL keeps a certificate whose key could not be decoded while it
    // was read (the key is decoded again when asked for, and fails again),
    // or hands back an object without a part it could not allocate: nothing
    // read while an allocation failed is used.
    errno = 0;
    int rc = loadPse(name, static_cast<unsigned>(strlen(name)), "", 0, pse);
    const bool readRanOut = errno == ENOMEM || callRanOutOfMemory();
    // The reader's texts: a copy that cannot be made leaves the fixed text.
    std::string why;
    try {
        // The one callers show: with OpenSSL's reason when there is one
        // (an algorithm that is not offered), not only the library's.
        why = rc == kUnknownProfile || rc == kNoMemory ? lastText() : lastShownText();
    } catch (...) {
        why.clear();
    }
    // The reader's text names the PSE already when it judged the file
    // ("PSE "x" ...", ""x" is not ..."), also by the path it found.
    const auto quoted = [&why](std::string_view n) {
        for (size_t at = why.find(n); at != std::string::npos; at = why.find(n, at + 1))
            if (at > 0 && why[at - 1] == '"' && at + n.size() < why.size() && why[at + n.size()] == '"')
                return true;
        return false;
    };
    const bool named = !why.empty() && (quoted(name) || (!pse.where.empty() && quoted(pse.where)));
    if (rc == kUnknownProfile) return tlsFail(ZCR_SSLE_PSE_NOT_FOUND, {why});
    if (rc == kNoMemory || (rc != kOk && readRanOut)) {
        if (named) return tlsFail(ZCR_SSLE_NO_MEMORY, {why});
        return tlsFail(ZCR_SSLE_NO_MEMORY, {"PSE \"", name, "\": ", why.empty() ? kNoMemoryText : why});
    }
    if (rc != kOk) {
        if (named) return tlsFail(ZCR_SSLE_PSE_UNUSABLE, {why});
        return tlsFail(ZCR_SSLE_PSE_UNUSABLE, {"PSE \"", name, "\": ", why.empty() ? "unusable" : why});
    }
    if (readRanOut) return tlsFail(ZCR_SSLE_NO_MEMORY, {"PSE \"", name, "\": out of memory while it was read"});
    if (c->type == ZCR_SSLT_SERVER && (pse.key == nullptr || pse.cert == nullptr))
        return tlsFail(ZCR_SSLE_PSE_UNUSABLE, {"PSE \"", name, "\" holds no key for a server"});
    // From here on a failure while an allocation failed is one for memory
    // (tlsFail), and so is a step that went through with one failing.
    if (pse.key && pse.cert) {
        if (SSL_CTX_use_certificate(c->ctx, pse.cert) != 1 || SSL_CTX_use_PrivateKey(c->ctx, pse.key) != 1 ||
            SSL_CTX_check_private_key(c->ctx) != 1)
            return tlsFail(ZCR_SSLE_PSE_UNUSABLE, {"PSE \"", name, "\": key and certificate unusable"});
        SSL_CTX_clear_chain_certs(c->ctx);
        for (int i = 0; i < sk_X509_num(pse.others); ++i) {
            X509* x = sk_X509_value(pse.others, i);
            if (X509_check_issued(x, x) == X509_V_OK) {
                // Without its key a root would not be known as one, and
                // would be refused below as a chain certificate.
                if (callRanOutOfMemory()) break;
                continue;
            }
            // A chain certificate OpenSSL refuses (a digest or key below the
            // security level) would be left out of every handshake, which
            // then fails without naming it: the PSE is refused here.
            if (SSL_CTX_add1_chain_cert(c->ctx, x) != 1) {
                unsigned long e = ERR_peek_last_error();
                const char* reason = e ? ERR_reason_error_string(e) : nullptr;
                std::string subject;
                try {
                    subject = nameText(X509_get_subject_name(x));
                } catch (...) {
                    subject = "?";
                }
                SSL_CTX_clear_chain_certs(c->ctx);
                return tlsFail(ZCR_SSLE_PSE_UNUSABLE, {"PSE \"", name, "\": chain certificate \"", subject,
                                                       "\" refused: ", reason ? reason : "unusable"});
            }
        }
        if (callRanOutOfMemory()) {
            SSL_CTX_clear_chain_certs(c->ctx);
            return tlsFail(ZCR_SSLE_NO_MEMORY, {"PSE \"", name, "\": out of memory for its chain"});
        }
    }
    // Anchors and the names asked of a client are whole or the PSE is not
    // taken: a store missing one would reject its peers, a null one would
    // end the handshake's check.
    X509_STORE* store = anchorStore(pse);
    STACK_OF(X509_NAME)* cas = store != nullptr ? sk_X509_NAME_new_null() : nullptr;
    bool whole = cas != nullptr;
    for (int i = 0; whole && i < sk_X509_num(pse.anchors); ++i) {
        X509_NAME* n = X509_NAME_dup(X509_get_subject_name(sk_X509_value(pse.anchors, i)));
        whole = n != nullptr && sk_X509_NAME_push(cas, n) > 0;
        if (!whole) X509_NAME_free(n);
    }
    if (!whole || callRanOutOfMemory()) {
        sk_X509_NAME_pop_free(cas, X509_NAME_free);
        X509_STORE_free(store);
        return tlsFail(ZCR_SSLE_NO_MEMORY, {"PSE \"", name, "\": out of memory for its anchors"});
    }
    SSL_CTX_set_cert_store(c->ctx, store);
    SSL_CTX_set_client_CA_list(c->ctx, cas);
    c->pseName = name;
    c->pseCert.reset(pse.cert ? new ZcrCert(pse.cert) : nullptr);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_get_default_pse_cert(ZcrSslCtx* c, ZcrCert** cert) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    if (!valid(c) || cert == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    *cert = c->pseCert.get();
    return *cert ? 1 : tlsFail(ZCR_SSLE_NO_PSE, "no PSE certificate");
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_set_default_verify_mode(ZcrSslCtx* c, int mode) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(c) || !validVerifyMode(mode)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad verify mode");
    c->verifyMode = mode;
    SSL_CTX_set_verify(c->ctx, verifyFlags(mode, c->type == ZCR_SSLT_SERVER), nullptr);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_set_session_cache_mode(ZcrSslCtx* c, int mode) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(c) || (mode & ~(ZCR_SESS_CACHE_SERVER | ZCR_SESS_CACHE_NO_AUTO_CLEAR)) != 0)
        return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad session cache mode");
    long m = 0;
    if (mode & ZCR_SESS_CACHE_SERVER) m |= SSL_SESS_CACHE_SERVER;
    if (mode & ZCR_SESS_CACHE_NO_AUTO_CLEAR) m |= SSL_SESS_CACHE_NO_AUTO_CLEAR;
    SSL_CTX_ctrl(c->ctx, SSL_CTRL_SET_SESS_CACHE_MODE, m, nullptr);
    if (c->type == ZCR_SSLT_SERVER) {
        // Sessions live in the server's cache (stateful tickets in TLS 1.3),
        // so its size, count and flush mean what they say.
        ossl_SSL_CTX_set_options(c->ctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(c->ctx, (mode & ZCR_SESS_CACHE_SERVER) ? 2 : 0);
    }
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_set_session_cache_max_items(ZcrSslCtx* c, long items) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(c) || items < 0) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad cache size");
    SSL_CTX_sess_set_cache_size(c->ctx, items);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_get_session_cache_number(ZcrSslCtx* c, long* items) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(c) || items == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    *items = SSL_CTX_sess_number(c->ctx);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_get_default_cipher_suites(ZcrSslCtx* c, ZcrCipherSuite* suites, int* count) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(c)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL_CTX");
    return suitesOf(SSL_CTX_get_ciphers(c->ctx), suites, count);
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_set_default_cipher_suites(ZcrSslCtx* c, const char* text) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    if (!valid(c) || text == nullptr || *text == 0) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no cipher text");
    std::string t13, t12, item;
    std::string all(text);
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t e = all.find_first_of(":, ", pos);
        if (e == std::string::npos) e = all.size();
        item = all.substr(pos, e - pos);
        pos = e + 1;
        if (item.empty()) continue;
        std::string& dst = item.rfind("TLS_", 0) == 0 ? t13 : t12;
        if (!dst.empty()) dst += ":";
        dst += item;
    }
    if (!t12.empty() && SSL_CTX_set_cipher_list(c->ctx, t12.c_str()) != 1)
        return tlsFail(ZCR_SSLE_BAD_CIPHER_TEXT, {"cipher suites \"", t12, "\" refused"});
    if (!t13.empty() && SSL_CTX_set_ciphersuites(c->ctx, t13.c_str()) != 1)
        return tlsFail(ZCR_SSLE_BAD_CIPHER_TEXT, {"TLS 1.3 cipher suites \"", t13, "\" refused"});
    if (t12.empty() && t13.empty()) return tlsFail(ZCR_SSLE_BAD_CIPHER_TEXT, "no cipher suite named");
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_flush_session_cache(ZcrSslCtx* c, long before) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(c)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL_CTX");
    SSL_CTX_flush_sessions(c->ctx, before == 0 ? LONG_MAX : before);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_free(ZcrSslCtx* c) try {
    TlsCall call;
    if (c == nullptr) return 1;
    ossl_SSL_CTX_free(c->ctx);
    delete c;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_set_protocol_version_flags(ZcrSslCtx* c, unsigned long flags) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    if (!valid(c)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL_CTX");
    int lo, hi;
    // Flags without any version bit ask for the best available: the range
    // the SSL_CTX has (the library's modern one) stays.
    const unsigned long versions = ZCR_PV_TLS13 | ZCR_PV_TLS12 | ZCR_PV_TLS11 | ZCR_PV_TLS10 | ZCR_PV_SSL3;
    if ((flags & versions) == 0 && flags != 0) {
        c->pvFlags = flags;
        return 1;
    }
    // A refused setting leaves the SSL_CTX at the range it had.
    if (!pvRange(flags, lo, hi)) return tlsFail(ZCR_SSLE_BAD_PV_FLAGS, "protocol-version flags refused");
    int oldLo = SSL_CTX_get_min_proto_version(c->ctx), oldHi = SSL_CTX_get_max_proto_version(c->ctx);
    if (SSL_CTX_set_min_proto_version(c->ctx, lo) != 1 || SSL_CTX_set_max_proto_version(c->ctx, hi) != 1) {
        SSL_CTX_set_min_proto_version(c->ctx, oldLo);
        SSL_CTX_set_max_proto_version(c->ctx, oldHi);
        return tlsFail(ZCR_SSLE_BAD_PV_FLAGS, "protocol-version range refused");
    }
    SSL_CTX_set_security_callback(c->ctx, lo < TLS1_2_VERSION ? legacySecurity : g_defaultSecurity.load());
    c->pvFlags = flags;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_get_protocol_version_flags(ZcrSslCtx* c, unsigned long* flags) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(c) || flags == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    *flags = c->pvFlags;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CTX_set_alpn_protocols(ZcrSslCtx* c, const char* const* names, int count) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    std::vector<unsigned char> w;
    if (!valid(c) || count < 0 || !alpnWire(names, count, w)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad ALPN list");
    if (c->type == ZCR_SSLT_CLIENT && SSL_CTX_set_alpn_protos(c->ctx, w.data(), static_cast<unsigned>(w.size())) != 0)
        return tlsFail(ZCR_SSLE_GENERAL, "ALPN list refused");
    c->alpn = w;
    return 1;
} catch (...) {
    return tlsCaught();
}

// ---- SSL ----

ZCR_EXPORT int SSL_new(ZcrSsl** out, ZcrSslCtx* c, unsigned long options, int role) try {
    TlsCall call;
    if (!tlsStarted()) return 0;
    tlsClear();
    if (out == nullptr || !valid(c)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    *out = nullptr;
    if (role < ZCR_SSLROLE_CLIENT || role > ZCR_SSLROLE_ANON_CLIENT ||
        (role == ZCR_SSLROLE_SERVER) != (c->type == ZCR_SSLT_SERVER))
        return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "role does not fit the SSL_CTX");
    auto s = std::make_unique<ZcrSsl>();
    s->ssl = ossl_SSL_new(c->ctx);
    if (s->ssl == nullptr) return tlsFail(unexplainedFailure(), "SSL creation failed");
    s->ctx = c;
    s->role = role;
    s->verifyMode = c->verifyMode;
    // Without its record the SSL's callbacks would not find the session.
    if (SSL_set_ex_data(s->ssl, g_sslIndex, s.get()) != 1) {
        ossl_SSL_free(s->ssl);
        return tlsFail(unexplainedFailure(), "SSL creation failed");
    }
    SSL_set_msg_callback(s->ssl, recordHeaderCb);
    if (role == ZCR_SSLROLE_SERVER)
        SSL_set_accept_state(s->ssl);
    else
        SSL_set_connect_state(s->ssl);
    if (role == ZCR_SSLROLE_ANON_CLIENT) {  // never shows a certificate
        SSL_certs_clear(s->ssl);
    }
    if (options != c->options) {
        if (options & ZCR_SSLOPT_SERVER_PREFERENCE) SSL_set_options(s->ssl, SSL_OP_CIPHER_SERVER_PREFERENCE);
    }
    // As for a context: an SSL made while an allocation failed is not used.
    if (callRanOutOfMemory()) {
        ossl_SSL_free(s->ssl);
        return tlsFail(ZCR_SSLE_NO_MEMORY, "SSL creation failed: out of memory");
    }
    *out = s.release();
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_free(ZcrSsl* s) try {
    TlsCall call;
    if (s == nullptr) return 1;
    ossl_SSL_free(s->ssl);
    for (ZcrBio* b : s->bios) bioRelease(b);
    delete s;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_duplicate(ZcrSsl* s, ZcrSsl** copy) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    if (!valid(s) || copy == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    *copy = nullptr;
    SSL_SESSION* sess = SSL_get1_session(s->ssl);
    if (sess == nullptr) return tlsFail(ZCR_SSLE_GENERAL, "SSL has no session");
    auto d = std::make_unique<ZcrSsl>();
    d->ssl = ossl_SSL_new(s->ctx->ctx);
    if (d->ssl == nullptr || SSL_set_session(d->ssl, sess) != 1) {
        SSL_SESSION_free(sess);
        if (d->ssl) ossl_SSL_free(d->ssl);
        return tlsFail(ZCR_SSLE_NO_MEMORY, "SSL copy failed");
    }
    SSL_SESSION_free(sess);
    d->ctx = s->ctx;
    d->role = s->role;
    d->verifyMode = s->verifyMode;
    if (SSL_set_ex_data(d->ssl, g_sslIndex, d.get()) != 1) {
        ossl_SSL_free(d->ssl);
        return tlsFail(ZCR_SSLE_NO_MEMORY, "SSL copy failed");
    }
    SSL_set_msg_callback(d->ssl, recordHeaderCb);
    if (callRanOutOfMemory()) {
        ossl_SSL_free(d->ssl);
        return tlsFail(ZCR_SSLE_NO_MEMORY, "SSL copy failed: out of memory");
    }
    *copy = d.release();
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_set_session_by_ssl(ZcrSsl* s, ZcrSsl* from) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    if (!valid(s) || !valid(from)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    SSL_SESSION* sess = ossl_SSL_get_session(from->ssl);
    if (sess == nullptr) return tlsFail(ZCR_SSLE_GENERAL, "no session to take");
    // A session past its lifetime is not offered: the handshake is a full one.
    if (SSL_SESSION_get_time(sess) + SSL_SESSION_get_timeout(sess) <= time(nullptr)) return 1;
    if (SSL_set_session(s->ssl, sess) != 1) return tlsFail(ZCR_SSLE_GENERAL, "session refused");
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_clear(ZcrSsl* s) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL");
    s->peer.reset();
    s->certRequested = false;
    s->lostForMemory = false;
    return ossl_SSL_clear(s->ssl) == 1 ? 1 : tlsFail(ZCR_SSLE_GENERAL, "SSL_clear failed");
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_set_fd(ZcrSsl* s, int fd) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || fd < 0) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    return ossl_SSL_set_fd(s->ssl, fd) == 1 ? 1 : tlsFail(ZCR_SSLE_GENERAL, "SSL_set_fd failed");
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_set_type(ZcrSsl* s, int type) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL");
    if (type == ZCR_SSLT_SERVER && s->role == ZCR_SSLROLE_SERVER) SSL_set_accept_state(s->ssl);
    else if (type == ZCR_SSLT_CLIENT && s->role != ZCR_SSLROLE_SERVER) SSL_set_connect_state(s->ssl);
    else return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "type does not fit the SSL's role");
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_set_verify_mode(ZcrSsl* s, int mode) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || !validVerifyMode(mode)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad verify mode");
    if ((mode & ZCR_VERIFY_ANONYMOUS) && s->role == ZCR_SSLROLE_SERVER)
        return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "a server cannot stay anonymous");
    s->verifyMode = mode;
    SSL_set_verify(s->ssl, verifyFlags(mode, s->role == ZCR_SSLROLE_SERVER), nullptr);
    if (mode & ZCR_VERIFY_ANONYMOUS) SSL_certs_clear(s->ssl);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_set_read_ahead_mode(ZcrSsl* s, int on) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL");
    SSL_set_read_ahead(s->ssl, on ? 1 : 0);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_accept(ZcrSsl* s) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL");
    tlsClear();
    errno = 0;
    return judge(s, ossl_SSL_accept(s->ssl), "SSL_accept");
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_connect(ZcrSsl* s) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL");
    tlsClear();
    errno = 0;
    return judge(s, ossl_SSL_connect(s->ssl), "SSL_connect");
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_do_handshake(ZcrSsl* s) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL");
    tlsClear();
    errno = 0;
    return judge(s, ossl_SSL_do_handshake(s->ssl), "SSL_do_handshake");
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_read(ZcrSsl* s, void* buf, int len) try {
    TlsCall call;
    if (!libraryStarted()) return -1;
    if (!valid(s) || (buf == nullptr && len > 0) || len < 0) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments") - 1;
    tlsClear();
    errno = 0;
    if (len == 0 && !SSL_is_init_finished(s->ssl)) {  // drives a pending handshake only
        int rc = judge(s, ossl_SSL_do_handshake(s->ssl), "SSL_read");
        return rc > 0 ? 0 : rc;
    }
    return judge(s, ossl_SSL_read(s->ssl, buf, len), "SSL_read");
} catch (...) {
    tlsCaught();
    return -1;
}

ZCR_EXPORT int SSL_write(ZcrSsl* s, const void* buf, int len) try {
    TlsCall call;
    if (!libraryStarted()) return -1;
    if (!valid(s) || (buf == nullptr && len > 0) || len < 0) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments") - 1;
    tlsClear();
    errno = 0;
    if (len == 0) {  // drives a pending handshake only
        if (!SSL_is_init_finished(s->ssl)) return judge(s, ossl_SSL_do_handshake(s->ssl), "SSL_write");
        s->lastIo = ZCR_SSLIO_NONE;
        return 0;
    }
    return judge(s, ossl_SSL_write(s->ssl, buf, len), "SSL_write");
} catch (...) {
    tlsCaught();
    return -1;
}

ZCR_EXPORT int SSL_pending(ZcrSsl* s, int* count) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || count == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    *count = ossl_SSL_pending(s->ssl);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_set_shutdown_mode(ZcrSsl* s, int mode) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || (mode != ZCR_SHUTDOWN_NOTIFY && mode != ZCR_SHUTDOWN_QUIET))
        return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad shutdown mode");
    s->quietShutdown = mode == ZCR_SHUTDOWN_QUIET;
    SSL_set_quiet_shutdown(s->ssl, s->quietShutdown ? 1 : 0);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_shutdown(ZcrSsl* s) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL");
    tlsClear();
    errno = 0;
    int rc = ossl_SSL_shutdown(s->ssl);
    if (rc >= 0) {  // close_notify sent (0: the peer's is not awaited)
        s->lastIo = ZCR_SSLIO_NONE;
        return 1;
    }
    judge(s, rc, "SSL_shutdown");
    return 0;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_renegotiate(ZcrSsl* s) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    if (!valid(s)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL");
    int rc = SSL_version(s->ssl) >= TLS1_3_VERSION ? SSL_key_update(s->ssl, SSL_KEY_UPDATE_REQUESTED)
                                                  : ossl_SSL_renegotiate(s->ssl);
    return rc == 1 ? 1 : tlsFail(ZCR_SSLE_NOT_AVAILABLE, "renegotiation refused");
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT long SSL_ctrl(ZcrSsl* s, int cmd, long, void* parg) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    if (!valid(s)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL");
    switch (cmd) {
        case ZCR_CTRL_SET_TLSEXT_SNI_HOSTNAME:
            if (s->role == ZCR_SSLROLE_SERVER) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "server sends no name");
            return ossl_SSL_ctrl(s->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, parg) == 1
                       ? 1
                       : tlsFail(ZCR_SSLE_BAD_ARGUMENT, "server name refused");
        case ZCR_CTRL_GET_TLSEXT_SNI_HOSTNAME:
            if (parg == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no output given");
            *static_cast<const char**>(parg) = SSL_get_servername(s->ssl, TLSEXT_NAMETYPE_host_name);
            return 1;
        case ZCR_CTRL_GET_CHBIND_TLS_UNIQUE: {
            if (parg == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no output given");
            if (!SSL_is_init_finished(s->ssl)) return tlsFail(ZCR_SSLE_GENERAL, "handshake not complete");
            if (SSL_version(s->ssl) >= TLS1_3_VERSION)
                return tlsFail(ZCR_SSLE_NOT_AVAILABLE, "tls-unique is not defined for TLS 1.3");
            // tls-unique: the first Finished message of the handshake.
            unsigned char buf[EVP_MAX_MD_SIZE];
            bool resumed = SSL_session_reused(s->ssl) == 1;
            bool first_is_ours = (s->role != ZCR_SSLROLE_SERVER) != resumed;
            size_t n = first_is_ours ? SSL_get_finished(s->ssl, buf, sizeof buf)
                                     : SSL_get_peer_finished(s->ssl, buf, sizeof buf);
            s->chbind.assign(buf, buf + std::min(n, sizeof buf));
            auto* o = static_cast<ZcrOctetString*>(parg);
            o->data = s->chbind.data();
            o->length = static_cast<unsigned>(s->chbind.size());
            return 1;
        }
        case ZCR_CTRL_GET_CERTREQ_STATE: {
            long state = 0, sent = 0;
            if (s->role == ZCR_SSLROLE_SERVER) {
                state = (s->verifyMode & ZCR_VERIFY_REQUIRE) ? 2 : (s->verifyMode & ZCR_VERIFY_ASK) ? 1 : 0;
                X509* p = SSL_get0_peer_certificate(s->ssl);
                sent = p != nullptr;
            } else {
                state = s->certRequested ? 1 : 0;
                sent = s->certRequested && SSL_get_certificate(s->ssl) != nullptr;
            }
            return state | (sent << 8);
        }
        default: return tlsFail(ZCR_SSLE_NOT_AVAILABLE, "unknown control command");
    }
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_get_state(ZcrSsl* s, unsigned long* state) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || state == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    if (SSL_is_init_finished(s->ssl)) {
        *state = ZCR_SSLST_OK;
        return 1;
    }
    OSSL_HANDSHAKE_STATE st = ossl_SSL_get_state(s->ssl);
    if (s->role == ZCR_SSLROLE_SERVER && (st == TLS_ST_BEFORE || st == TLS_ST_SR_CLNT_HELLO))
        *state = ZCR_SSLST_SR_CLNT_HELLO;
    else if (st == TLS_ST_BEFORE)
        *state = ZCR_SSLST_BEFORE;
    else
        *state = (s->role == ZCR_SSLROLE_SERVER ? 0x1300u : 0x1100u) + (static_cast<unsigned>(st) & 0xff);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_get_state_description_long(ZcrSsl* s, const char** text) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || text == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    s->stateText = SSL_state_string_long(s->ssl);
    *text = s->stateText.c_str();
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_is_session_resumed(ZcrSsl* s, int* resumed) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || resumed == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    *resumed = SSL_session_reused(s->ssl) == 1;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_get_session(ZcrSsl* s, ZcrSslSession** session) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || session == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    *session = reinterpret_cast<ZcrSslSession*>(ossl_SSL_get_session(s->ssl));
    return *session ? 1 : tlsFail(ZCR_SSLE_GENERAL, "no session");
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_SESSION_set_timeout(ZcrSslSession* session, long seconds) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (session == nullptr || seconds < 0) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    return ossl_SSL_SESSION_set_timeout(reinterpret_cast<SSL_SESSION*>(session), seconds) == 1
               ? 1
               : tlsFail(ZCR_SSLE_GENERAL, "timeout refused");
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_SESSION_get_session_id(ZcrSslSession* session, unsigned char* buf, unsigned int* len) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (session == nullptr || buf == nullptr || len == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    unsigned int n = 0;
    const unsigned char* id = SSL_SESSION_get_id(reinterpret_cast<SSL_SESSION*>(session), &n);
    n = std::min(n, 32u);
    memcpy(buf, id, n);
    *len = n;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_get_certificate_request_ca_dnames(ZcrSsl* s, ZcrDName* const** names, int* count) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    if (!valid(s) || names == nullptr || count == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    if (s->role == ZCR_SSLROLE_SERVER || !s->certRequested)
        return tlsFail(ZCR_SSLE_NO_CERT_REQUEST, "no certificate request received");
    STACK_OF(X509_NAME)* sk = SSL_get_client_CA_list(s->ssl);
    int n = sk_X509_NAME_num(sk);
    s->caNames.assign(static_cast<size_t>(std::max(n, 0)), ZcrDName{});
    s->caNamePtrs.clear();
    for (int i = 0; i < n; ++i) {
        s->caNames[static_cast<size_t>(i)].name = sk_X509_NAME_value(sk, i);
        s->caNamePtrs.push_back(&s->caNames[static_cast<size_t>(i)]);
    }
    *names = s->caNamePtrs.data();
    *count = n < 0 ? 0 : n;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_get_protocol_version_numbers(ZcrSsl* s, int* version, int* peerVersion) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || version == nullptr || peerVersion == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    *version = SSL_version(s->ssl);
    *peerVersion = s->role == ZCR_SSLROLE_SERVER ? SSL_client_version(s->ssl) : *version;
    // A TLS 1.3 ClientHello carries 1.2 in its legacy field.
    if (s->role == ZCR_SSLROLE_SERVER && *version == TLS1_3_VERSION) *peerVersion = TLS1_3_VERSION;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_set_alpn_protocols(ZcrSsl* s, const char* const* names, int count) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    std::vector<unsigned char> w;
    if (!valid(s) || count < 0 || !alpnWire(names, count, w)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad ALPN list");
    if (s->role != ZCR_SSLROLE_SERVER && SSL_set_alpn_protos(s->ssl, w.data(), static_cast<unsigned>(w.size())) != 0)
        return tlsFail(ZCR_SSLE_GENERAL, "ALPN list refused");
    s->alpn = w;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_get_alpn_protocol(ZcrSsl* s, char* buf, int size) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || buf == nullptr || size < 1) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    const unsigned char* p = nullptr;
    unsigned int n = 0;
    SSL_get0_alpn_selected(s->ssl, &p, &n);
    if (static_cast<int>(n) >= size) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "buffer too small");
    if (n) memcpy(buf, p, n);
    buf[n] = 0;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_get_peer_certificates(ZcrSsl* s, ZcrCerts** certs) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    tlsClear();
    if (!valid(s) || certs == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    *certs = nullptr;
    X509* leaf = SSL_get0_peer_certificate(s->ssl);
    if (leaf == nullptr) return tlsFail(ZCR_SSLE_NO_PEER_CERT, "no peer certificate");
    if (!s->peer) {
        auto list = std::make_unique<ZcrCerts>();
        list->list.push_back(std::make_unique<ZcrCert>(leaf));
        STACK_OF(X509)* chain = SSL_get_peer_cert_chain(s->ssl);
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* x = sk_X509_value(chain, i);
            if (X509_cmp(x, leaf) != 0) list->list.push_back(std::make_unique<ZcrCert>(x));
        }
        s->peer = std::move(list);
    }
    *certs = s->peer.get();
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_set_bio(ZcrSsl* s, ZcrBio* rbio, ZcrBio* wbio) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || rbio == nullptr || wbio == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    // Room for the records of both first: nothing below may fail once the
    // SSL holds them.
    s->bios.reserve(s->bios.size() + 2);
    // The SSL holds its own references of both.
    BIO_up_ref(rbio->bio);
    if (wbio != rbio) BIO_up_ref(wbio->bio);
    ossl_SSL_set_bio(s->ssl, rbio->bio, wbio->bio);
    rbio->refs++;
    s->bios.push_back(rbio);
    if (wbio != rbio) {
        wbio->refs++;
        s->bios.push_back(wbio);
    }
    return 1;
} catch (...) {
    return tlsCaught();
}

// ---- cipher suites ----

ZCR_EXPORT int SSL_CIPHER_SUITE_get_name_info(ZcrCipherSuite suite, const char** name, unsigned int* nameLen) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (name == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no output given");
    const SSL_CIPHER* c = findSuite(suite);
    if (c == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "unknown cipher suite");
    *name = SSL_CIPHER_get_name(c);
    if (nameLen) *nameLen = static_cast<unsigned>(strlen(*name));
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CIPHER_SUITE_get_sym_key_size(ZcrCipherSuite suite, int* bits) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (bits == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no output given");
    const SSL_CIPHER* c = findSuite(suite);
    if (c == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "unknown cipher suite");
    *bits = SSL_CIPHER_get_bits(c, nullptr);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_CIPHER_SUITE_get_info(ZcrCipherSuite suite, ZcrCipherSuiteInfo* info) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (info == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no output given");
    const SSL_CIPHER* c = findSuite(suite);
    if (c == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "unknown cipher suite");
    memset(info, 0, sizeof *info);
    info->id = suite;
    info->symKeyBits = SSL_CIPHER_get_bits(c, nullptr);
    const char* v = SSL_CIPHER_get_version(c);
    info->minVersion = strcmp(v, "TLSv1.3") == 0 ? TLS1_3_VERSION : strcmp(v, "TLSv1.2") == 0 ? TLS1_2_VERSION : TLS1_VERSION;
    char desc[256];
    SSL_CIPHER_description(c, desc, sizeof desc);
    // "<name> <version> Kx=<kx> Au=<au> Enc=<enc> Mac=<mac>"
    auto field = [&](const char* key, char* out, size_t size) {
        const char* p = strstr(desc, key);
        if (!p) return;
        p += strlen(key);
        size_t n = strcspn(p, " \n");
        snprintf(out, size, "%.*s", static_cast<int>(n), p);
    };
    field("Kx=", info->kx, sizeof info->kx);
    field("Au=", info->auth, sizeof info->auth);
    field("Enc=", info->cipher, sizeof info->cipher);
    field("Mac=", info->mac, sizeof info->mac);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_get_cipher_suite_used(ZcrSsl* s, ZcrCipherSuite* suite) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || suite == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    const SSL_CIPHER* c = SSL_get_current_cipher(s->ssl);
    if (c == nullptr) return tlsFail(ZCR_SSLE_GENERAL, "no cipher suite negotiated");
    *suite = SSL_CIPHER_get_protocol_id(c);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_get_cipher_suite_used_id(ZcrSsl* s, unsigned char* buf, int* len) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    ZcrCipherSuite id;
    if (buf == nullptr || len == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    if (!SSL_get_cipher_suite_used(s, &id)) return 0;
    buf[0] = static_cast<unsigned char>(id >> 8);
    buf[1] = static_cast<unsigned char>(id);
    *len = 2;
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_get_cipher_suites(ZcrSsl* s, ZcrCipherSuite* suites, int* count) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s)) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "no SSL");
    return suitesOf(SSL_get_ciphers(s->ssl), suites, count);
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int SSL_get_cipher_suites_peer(ZcrSsl* s, char* buf, int size) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (!valid(s) || buf == nullptr || size < 1) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    buf[0] = 0;
    STACK_OF(SSL_CIPHER)* sk = SSL_get_client_ciphers(s->ssl);
    if (sk == nullptr) return tlsFail(ZCR_SSLE_GENERAL, "no ClientHello seen");
    std::string t;
    for (int i = 0; i < sk_SSL_CIPHER_num(sk); ++i) {
        if (!t.empty()) t += ":";
        t += SSL_CIPHER_get_name(sk_SSL_CIPHER_value(sk, i));
    }
    snprintf(buf, static_cast<size_t>(size), "%s", t.c_str());
    return 1;
} catch (...) {
    return tlsCaught();
}

// ---- BIOs ----

ZCR_EXPORT ZcrBio* BIO_new(int kind) try {
    TlsCall call;
    if (!tlsStarted()) return nullptr;
    tlsClear();
    if (kind != ZCR_BIO_MEMWINDOW) {
        tlsFail(ZCR_SSLE_BAD_ARGUMENT, "unknown BIO kind");
        return nullptr;
    }
    auto* z = new (std::nothrow) ZcrBio;
    BIO_METHOD* m = winMethod();
    if (z == nullptr || m == nullptr || (z->bio = ossl_BIO_new(m)) == nullptr) {
        delete z;
        tlsFail(ZCR_SSLE_NO_MEMORY, "out of memory");
        return nullptr;
    }
    BIO_set_data(z->bio, z);
    if (callRanOutOfMemory()) {
        ossl_BIO_free(z->bio);
        delete z;
        tlsFail(ZCR_SSLE_NO_MEMORY, "out of memory");
        return nullptr;
    }
    return z;
} catch (...) {
    tlsCaught();
    return nullptr;
}

ZCR_EXPORT int BIO_free(ZcrBio* z) try {
    TlsCall call;
    if (z == nullptr) return 0;
    ossl_BIO_free(z->bio);
    bioRelease(z);
    return 1;
} catch (...) {
    return tlsCaught();
}

ZCR_EXPORT int BIO_free_all(ZcrBio* z) {
    TlsCall call;
    return BIO_free(z);
}

ZCR_EXPORT int BIO_read(ZcrBio* z, void* buf, int len) try {
    TlsCall call;
    if (!libraryStarted()) return -1;
    if (z == nullptr || buf == nullptr || len < 0) return -1;
    return ossl_BIO_read(z->bio, buf, len);
} catch (...) {
    tlsCaught();
    return -1;
}

ZCR_EXPORT int BIO_write(ZcrBio* z, const void* buf, int len) try {
    TlsCall call;
    if (!libraryStarted()) return -1;
    if (z == nullptr || buf == nullptr || len < 0) return -1;
    return ossl_BIO_write(z->bio, buf, len);
} catch (...) {
    tlsCaught();
    return -1;
}

ZCR_EXPORT int BIO_mem_get_mem(ZcrBio* z, ZcrMemWindow** window) try {
    TlsCall call;
    if (!libraryStarted()) return 0;
    if (z == nullptr || window == nullptr) return tlsFail(ZCR_SSLE_BAD_ARGUMENT, "bad arguments");
    *window = &z->window;
    return 1;
} catch (...) {
    return tlsCaught();
}

// ---- certificates and names ----

ZCR_EXPORT ZcrCert* aux_get_Certificate_n_from_Certificates(ZcrCerts* certs, int n) try {
    TlsCall call;
    if (!libraryStarted()) return nullptr;
    if (certs == nullptr || n < 1 || static_cast<size_t>(n) > certs->list.size()) return nullptr;
    return certs->list[static_cast<size_t>(n - 1)].get();
} catch (...) {
    tlsCaught();
    return nullptr;
}

ZCR_EXPORT ZcrOctetString* e_Certificate(ZcrCert* cert) try {
    TlsCall call;
    if (!libraryStarted()) return nullptr;
    if (cert == nullptr) return nullptr;
    // The encoding of a certificate held fails only for want of memory.
    std::vector<unsigned char> der = derOf(cert->x509);
    if (der.empty()) return tlsFail(ZCR_SSLE_NO_MEMORY, "no memory for the certificate's encoding"), nullptr;
    auto* o = static_cast<ZcrOctetString*>(malloc(sizeof(ZcrOctetString)));
    if (o == nullptr) return tlsFail(ZCR_SSLE_NO_MEMORY, "out of memory"), nullptr;
    o->data = static_cast<unsigned char*>(malloc(der.size()));
    if (o->data == nullptr) {
        free(o);
        return tlsFail(ZCR_SSLE_NO_MEMORY, "out of memory"), nullptr;
    }
    memcpy(o->data, der.data(), der.size());
    o->length = static_cast<unsigned>(der.size());
    return o;
} catch (...) {
    tlsCaught();
    return nullptr;
}

ZCR_EXPORT ZcrOctetString* aux_get_serialnumber_of_Certificate(ZcrCert* cert) try {
    TlsCall call;
    if (!libraryStarted()) return nullptr;
    if (cert == nullptr) return nullptr;
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert->x509), nullptr);
    if (bn == nullptr) return tlsFail(ZCR_SSLE_GENERAL, "serial number cannot be read"), nullptr;
    int n = BN_num_bytes(bn);
    auto* o = static_cast<ZcrOctetString*>(malloc(sizeof(ZcrOctetString)));
    unsigned char* d = static_cast<unsigned char*>(malloc(static_cast<size_t>(n > 0 ? n : 1)));
    if (o == nullptr || d == nullptr) {
        free(o);
        free(d);
        BN_free(bn);
        return tlsFail(ZCR_SSLE_NO_MEMORY, "out of memory"), nullptr;
    }
    if (n == 0) d[0] = 0;
    else BN_bn2bin(bn, d);
    BN_free(bn);
    o->data = d;
    o->length = static_cast<unsigned>(n > 0 ? n : 1);
    return o;
} catch (...) {
    tlsCaught();
    return nullptr;
}

ZCR_EXPORT ZcrDName* aux_get_subject_of_Certificate(ZcrCert* cert) {
    TlsCall call;
    return cert ? &cert->subject : nullptr;
}

ZCR_EXPORT ZcrDName* aux_get_issuer_of_Certificate(ZcrCert* cert) {
    TlsCall call;
    return cert ? &cert->issuer : nullptr;
}

ZCR_EXPORT int aux_cmp_DName(const ZcrDName* a, const ZcrDName* b) try {
    TlsCall call;
    if (!libraryStarted()) return 1;
    if (a == nullptr || b == nullptr || a->name == nullptr || b->name == nullptr) return a == b ? 0 : 1;
    const int cmp = X509_NAME_cmp(a->name, b->name);
    // Names whose encodings could not be made are not known to differ: the
    // record says so.
    if (cmp != 0 && callRanOutOfMemory()) tlsFail(ZCR_SSLE_NO_MEMORY, "out of memory for comparing names");
    return cmp == 0 ? 0 : 1;
} catch (...) {
    tlsCaught();
    return 1;
}

ZCR_EXPORT char* aux_sprint_DName(const ZcrDName* n) try {
    TlsCall call;
    if (!libraryStarted()) return nullptr;
    if (n == nullptr || n->name == nullptr) return nullptr;
    std::string t = nameText(n->name);
    // A name printed while an allocation failed may be cut short: a cut
    // name is another name.
    if (callRanOutOfMemory()) return tlsFail(ZCR_SSLE_NO_MEMORY, "out of memory for the name's text"), nullptr;
    char* out = static_cast<char*>(malloc(t.size() + 1));
    if (out == nullptr) return tlsFail(ZCR_SSLE_NO_MEMORY, "out of memory for the name's text"), nullptr;
    memcpy(out, t.c_str(), t.size() + 1);
    return out;
} catch (...) {
    tlsCaught();
    return nullptr;
}

ZCR_EXPORT void aux_free_String(char** text) try {
    TlsCall call;
    if (text == nullptr) return;
    free(*text);
    *text = nullptr;
} catch (...) {
    tlsCaught();
}

ZCR_EXPORT void aux_free_OctetString(ZcrOctetString** o) try {
    TlsCall call;
    if (o == nullptr || *o == nullptr) return;
    free((*o)->data);
    free(*o);
    *o = nullptr;
} catch (...) {
    tlsCaught();
}

namespace {

bool addEntry(std::vector<ZcrCertEntry>& out, const unsigned char* type, unsigned typeLen, const std::string& v) {
    ZcrCertEntry e{};
    memcpy(e.type, type, typeLen);
    e.typeLen = typeLen;
    e.value = static_cast<char*>(malloc(v.size() + 1));
    if (e.value == nullptr) return false;
    memcpy(e.value, v.c_str(), v.size() + 1);
    e.valueLen = static_cast<unsigned>(v.size());
    out.push_back(e);
    return true;
}

void freeEntries(std::vector<ZcrCertEntry>& v) {
    for (auto& e : v) free(e.value);
    v.clear();
}

std::string ipText(const ASN1_OCTET_STRING* ip) {
    char buf[64];
    const unsigned char* d = ASN1_STRING_get0_data(ip);
    int n = ASN1_STRING_length(ip);
    if (n == 4) {
        snprintf(buf, sizeof buf, "%u.%u.%u.%u", d[0], d[1], d[2], d[3]);
        return buf;
    }
    if (n == 16) {
        std::string t;
        for (int i = 0; i < 16; i += 2) {
            snprintf(buf, sizeof buf, "%s%x", i ? ":" : "", (d[i] << 8) | d[i + 1]);
            t += buf;
        }
        return t;
    }
    return "<bad IP address>";
}

}  // namespace

ZCR_EXPORT int zorsecu_create_CertEntryList(ZcrCert* cert, int kind, ZcrCertEntryList** list) try {
    TlsCall call;
    if (!libraryStarted()) return startResult();
    if (cert == nullptr || list == nullptr || (kind != ZCR_CEL_SUBJECT && kind != ZCR_CEL_ALTNAMES))
        return kInvalidFuncArgs;
    *list = nullptr;
    std::vector<ZcrCertEntry> v;
    bool ok = true;
    if (kind == ZCR_CEL_SUBJECT) {
        X509_NAME* n = X509_get_subject_name(cert->x509);
        for (int i = 0; ok && i < X509_NAME_entry_count(n); ++i) {
            X509_NAME_ENTRY* e = X509_NAME_get_entry(n, i);
            const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
            unsigned char oid[16];
            size_t ol = OBJ_length(obj);
            if (ol > sizeof oid) continue;
            memcpy(oid, OBJ_get0_data(obj), ol);
            unsigned char* utf8 = nullptr;
            int ul = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
            if (ul < 0) {
                // An entry that cannot be had as text is left out, unless
                // memory ran out for it (below).
                if (callRanOutOfMemory()) break;
                continue;
            }
            ok = addEntry(v, oid, static_cast<unsigned>(ol), std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(ul)));
            OPENSSL_free(utf8);
        }
    } else {
        // crit tells an absent extension (-1) from one that failed to
        // decode; the latter is left out unless memory ran out for it.
        int crit = -1;
        auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert->x509, NID_subject_alt_name, &crit, nullptr));
        if (names == nullptr && crit >= 0 && callRanOutOfMemory()) return kNoMemory;
        for (int i = 0; ok && i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
            unsigned char type[4] = {0x55, 0x1D, 0x11, static_cast<unsigned char>(g->type)};
            if (g->type == GEN_DNS || g->type == GEN_EMAIL || g->type == GEN_URI) {
                const ASN1_IA5STRING* s = g->d.ia5;
                ok = addEntry(v, type, 4,
                              std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                          static_cast<size_t>(ASN1_STRING_length(s))));
            } else if (g->type == GEN_IPADD) {
                ok = addEntry(v, type, 4, ipText(g->d.ip));
            }
        }
        GENERAL_NAMES_free(names);
    }
    ERR_clear_error();
    // An entry left out, or a name list decoded, while an allocation failed
    // would be a certificate of other names: none are given.
    if (callRanOutOfMemory()) ok = false;
    auto* l = ok ? static_cast<ZcrCertEntryList*>(calloc(1, sizeof(ZcrCertEntryList))) : nullptr;
    if (!ok || l == nullptr) {
        freeEntries(v);
        free(l);
        return kNoMemory;
    }
    if (!v.empty()) {
        l->entries = static_cast<ZcrCertEntry*>(malloc(v.size() * sizeof(ZcrCertEntry)));
        if (l->entries == nullptr) {
            freeEntries(v);
            free(l);
            return kNoMemory;
        }
        memcpy(l->entries, v.data(), v.size() * sizeof(ZcrCertEntry));
        l->count = static_cast<unsigned>(v.size());
    }
    *list = l;
    return kOk;
} catch (...) {
    return tlsCaughtCode();
}

ZCR_EXPORT int zorsecu_free_CertEntryList(ZcrCertEntryList** list) try {
    TlsCall call;
    if (list == nullptr || *list == nullptr) return kOk;
    for (unsigned i = 0; i < (*list)->count; ++i) free((*list)->entries[i].value);
    free((*list)->entries);
    free(*list);
    *list = nullptr;
    return kOk;
} catch (...) {
    return tlsCaughtCode();
}

ZCR_EXPORT int zorsecu_sprint_CertEntryList(const ZcrCertEntryList* list, char** text) try {
    TlsCall call;
    if (!libraryStarted()) return startResult();
    if (list == nullptr || text == nullptr) return kInvalidFuncArgs;
    std::string t;
    for (unsigned i = 0; i < list->count; ++i) {
        const ZcrCertEntry& e = list->entries[i];
        const char* label = "?";
        static const unsigned char kDns[] = {0x55, 0x1D, 0x11, 0x02}, kIp[] = {0x55, 0x1D, 0x11, 0x07},
                                   kMail[] = {0x55, 0x1D, 0x11, 0x01}, kUri[] = {0x55, 0x1D, 0x11, 0x06};
        std::string own;
        if (e.typeLen == 4 && memcmp(e.type, kDns, 4) == 0) label = "DNS";
        else if (e.typeLen == 4 && memcmp(e.type, kIp, 4) == 0) label = "IP";
        else if (e.typeLen == 4 && memcmp(e.type, kMail, 4) == 0) label = "EMAIL";
        else if (e.typeLen == 4 && memcmp(e.type, kUri, 4) == 0) label = "URI";
        else {
            ASN1_OBJECT* o = nullptr;
            const unsigned char* p = e.type;
            o = d2i_ASN1_OBJECT(nullptr, &p, e.typeLen);
            unsigned char der[20];
            if (o == nullptr && e.typeLen + 2 <= sizeof der) {
                der[0] = 6;
                der[1] = static_cast<unsigned char>(e.typeLen);
                memcpy(der + 2, e.type, e.typeLen);
                p = der;
                o = d2i_ASN1_OBJECT(nullptr, &p, e.typeLen + 2);
            }
            if (o) {
                int nid = OBJ_obj2nid(o);
                own = nid != NID_undef ? OBJ_nid2sn(nid) : "?";
                ASN1_OBJECT_free(o);
                label = own.c_str();
            }
        }
        if (!t.empty()) t += ", ";
        t += label;
        t += "=";
        // The value whole: a zero byte (or another control byte) inside a
        // name is shown as \xNN, not taken for its end.
        for (unsigned k = 0; k < e.valueLen; ++k) {
            unsigned char ch = static_cast<unsigned char>(e.value[k]);
            if (ch < 0x20 || ch == 0x7f || ch == '\\') {
                char esc[8];
                snprintf(esc, sizeof esc, "\\x%02x", ch);
                t += esc;
            } else {
                t += static_cast<char>(ch);
            }
        }
    }
    // A label that could not be had for want of memory shows as "?".
    if (callRanOutOfMemory()) return kNoMemory;
    *text = static_cast<char*>(malloc(t.size() + 1));
    if (*text == nullptr) return kNoMemory;
    memcpy(*text, t.c_str(), t.size() + 1);
    return kOk;
} catch (...) {
    return tlsCaughtCode();
}

// ---- SECUDIR, settings, trace ----

ZCR_EXPORT int zorcr_get_secudir(const char** dir, const char** source) try {
    TlsCall call;
    if (dir == nullptr) return kInvalidFuncArgs;
    *dir = secudirValue();
    if (source) *source = g_secudirSet ? "zorcr_set_secudir" : (*dir ? "environment variable SECUDIR" : nullptr);
    return *dir ? kOk : kNoData;
} catch (...) {
    return tlsCaughtCode();
}

ZCR_EXPORT int zorcr_set_secudir(const char* dir) try {
    TlsCall call;
    if (dir == nullptr || *dir == 0) return kInvalidFuncArgs;
    if (strlen(dir) > 1023) return ERANGE;  // never cut: a cut path names another directory
    g_secudir = dir;
    g_secudirSet = true;
    return kOk;
} catch (...) {
    return tlsCaughtCode();
}

ZCR_EXPORT int zorcr_config(const char* setting) try {
    TlsCall call;
    if (setting == nullptr) return kInvalidFuncArgs;
    if (strncmp(setting, "SECUDIR=", 8) == 0) return zorcr_set_secudir(setting + 8);
    return kInvalidFuncArgs;
} catch (...) {
    return tlsCaughtCode();
}

ZCR_EXPORT int Daradurozuru_RegisterTraceCallback(ZcrTraceCallback cb) try {
    TlsCall call;
    g_traceCb = cb;
    return kOk;
} catch (...) {
    return tlsCaughtCode();
}

ZCR_EXPORT int Daradurozuru_SetTraceLevel(int level) try {
    TlsCall call;
    if (level < 0 || level > 3) return kInvalidFuncArgs;
    g_traceLevel = level;
    return kOk;
} catch (...) {
    return tlsCaughtCode();
}
