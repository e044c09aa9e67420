// SSL adapter, sessions and data: the connection record of a session, the
// library's SSL object over the socket (blocking) or over memory windows
// (non-blocking), the handshake and its outcome, the client session cache,
// TLS record assembly with the ClientHello's server name, reading and
// writing, shutdown, peer information and the library's error trace.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "ssslsecu_int.h"

namespace {

// Takes one TLS session from its adapter record through set-up, handshake, reading and writing.
// SecuSSL_SessionInit hangs the record on the session; SecuSSL_SessionStart then sets the socket
// mode, settles the server name, builds the library's SSL object, runs the handshake and hands the
// result to a client or server judge. Reads and writes work on that same SSL object, and a client
// session whose id changes during a read is cached again. Error state is shared through the
// library: codes have to be read before secussl_ErrTrace, which clears them.
SecuSSL_State& S = secussl_state;

// Answers null both for a null session and for one without an adapter record, so callers need one
// check only.
SecuSSL_Conn* connOf(SSSL_SESSION* s) { return s ? static_cast<SecuSSL_Conn*>(s->adapter) : nullptr; }

const char* lastIoName(int io) {
    static const char* const n[] = {"SSL_ERROR_NONE",          "SSL_ERROR_CONNECTION_LOST", "SSL_ERROR_RECEIVED_CLOSE_NOTIFY",
                                    "SSL_ERROR_SHOULD_HANDSHAKE", "SSL_ERROR_SHOULD_READ",   "SSL_ERROR_SHOULD_WRITE",
                                    "SSL_ERROR_SSL",           "SSL_ERROR_UNKNOWN"};
    // The bounds check matches the eight names in the table, 0 to 7, so a number outside that
    // range gets the fallback text instead of an index past the end.
    return io >= 0 && io <= 7 ? n[io] : "** unknown SSL error code ***";
}

// Without an SSL object the answer is 0. The result functions treat values up to 2 as a closed
// connection rather than as an SSL failure, so a missing object ends in that branch.
int lastIo(ZcrSsl* ssl, int result) { return ssl ? FN(SSL_check_last_io)(ssl, result) : 0; }

// 0 stands for no SSL object as well as for a failed query. The handshake judges compare the
// answer with ZCR_SSLST_OK and treat everything else as an unfinished handshake.
unsigned long stateOf(SecuSSL_Conn* c) {
    unsigned long st = 0;
    if (c && c->ssl && FN(SSL_get_state)(c->ssl, &st) != 1) return 0;
    return st;
}

const char* roleShort(SecuSSL_Conn* c) {
    if (c && c->ctx) return ZorISSLRoleShortName(static_cast<int>(c->ctx->role));
    if (c && c->session) return ZorISSLRoleShortName(c->session->role);
    return "???";
}

bool isServer(SSSL_SESSION* s) { return s->role == SSSL_ROLE_SERVER; }

// Mapping of the library's handshake error numbers.
int mapHandshakeError(unsigned long e, int dflt) {
    // Two numbers, 0x20000305 and 0x20000306, share one answer. Both handshake judges call this
    // after their own special cases, so a number handled earlier there does not reach this table
    // by that path.
    switch (e) {
        case 0x2000051Cu: return SSSLERR_PEER_CERT_EXPIRED;
        case 0x2000051Du: return SSSLERR_PEER_CERT_UNTRUSTED;
        case 0x20000503u: return SSSLERR_HANDSHAKE_FAILURE;
        case 0x2000051Eu: return SSSLERR_ALPN_NO_COMMON_PROTOCOL;
        case 0x20001116u: return SSSLERR_ALPN_SERVER_ABORTED;
        case 0x20000314u: return SSSLERR_MISSING_CLIENT_CERT;
        case 0x20000315u: return SSSLERR_INAPPROPRIATE_FALLBACK;
        case 0x20000307u: return SSSLERR_UNSUPP_PROTOCOL_VERSION;
        case 0x20000305u:
        case 0x20000306u: return SSSLERR_NO_COMMON_CIPHERSUITE;
        // An allocation failed inside the library: whatever the peer did,
        // the handshake ended for memory.
        case ZCR_SSLE_NO_MEMORY: return SSSLERR_OUT_OF_MEMORY;
        // An unlisted number, 0 included, becomes the code the caller passed in, for example
        // SSSLERR_SSL_CONNECT when a client's SSL_connect failed without a known reason.
        default: return dflt;
    }
}

}  // namespace

// ------------------------------------------------------------- certificates

SSSL_CERT_FUNCS secussl_CertFuncs(void) {
    // Gathers the calls into one table, so certificate code can use them without knowing the
    // slots. FN only casts the slot, so an empty slot arrives here as a null pointer and has to be
    // checked before use.
    SSSL_CERT_FUNCS f{};
    f.createEntries = FN(zorsecu_create_CertEntryList);
    f.freeEntries = FN(zorsecu_free_CertEntryList);
    f.sprintEntries = FN(zorsecu_sprint_CertEntryList);
    f.subjectOf = FN(aux_get_subject_of_Certificate);
    f.sprintDName = FN(aux_sprint_DName);
    f.freeString = FN(aux_free_String);
    return f;
}

namespace {

// DER walk to the validity of a certificate: notBefore and notAfter as
// seconds since the epoch. False when the encoding is not understood.
bool derHeader(const unsigned char*& p, const unsigned char* end, unsigned char& tag, size_t& len) {
    // A header needs at least a tag byte and a length byte. On success p stands at the first
    // content byte, so a caller enters the element by reading on and skips it by adding len.
    if (end - p < 2) return false;
    tag = *p++;
    size_t l = *p++;
    // With the high bit set, the low seven bits count the length bytes that follow, most
    // significant first. The bytes 82 01 0A therefore mean two length bytes and a length of
    // 0x010A, which is 266.
    if (l & 0x80) {
        int n = static_cast<int>(l & 0x7f);
        // A count of 0 is the indefinite form, which DER does not allow. More than four length
        // bytes are refused too, which keeps the value within 32 bits.
        if (n == 0 || n > 4 || end - p < n) return false;
        l = 0;
        while (n--) l = (l << 8) | *p++;
    }
    // Content longer than the rest of the enclosing element is refused here. This is what lets the
    // callers do p += len without a check of their own.
    if (static_cast<size_t>(end - p) < l) return false;
    len = l;
    return true;
}

bool derTime(unsigned char tag, const unsigned char* p, size_t len, time_t& out) {
    // Tag 0x17 is UTCTime with a two-digit year, 0x18 GeneralizedTime with a four-digit one. Both
    // have to be written with seconds and a closing Z, so offsets and fractions are not accepted.
    int digits = tag == 0x17 ? 12 : tag == 0x18 ? 14 : 0;
    if (digits == 0 || len < static_cast<size_t>(digits) + 1 || p[digits] != 'Z') return false;
    int v[7] = {0};
    int year;
    for (int i = 0; i < digits; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    // Reads two decimal digits at an offset. It relies on the loop before it having refused
    // everything but digits.
    auto two = [&](int at) { return (p[at] - '0') * 10 + (p[at + 1] - '0'); };
    int o = 0;
    if (tag == 0x17) {
        year = two(0);
        // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950, which is the X.509
        // rule for UTCTime.
        year += year < 50 ? 2000 : 1900;
        o = 2;
    } else {
        year = two(0) * 100 + two(2);
        o = 4;
    }
    // From here on both forms look alike, with o at the month: 2 for UTCTime, 4 for
    // GeneralizedTime. In 250131120000Z the month is read at offset 2 as 01 and the day at offset
    // 4 as 31.
    v[0] = two(o), v[1] = two(o + 2), v[2] = two(o + 4), v[3] = two(o + 6), v[4] = two(o + 8);
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = v[0] - 1;
    t.tm_mday = v[1];
    t.tm_hour = v[2];
    t.tm_min = v[3];
    t.tm_sec = v[4];
    // timegm reads the fields as UTC, as the closing Z demands. mktime would shift the result by
    // the local time zone.
    out = timegm(&t);
    return true;
}

// Removes the carriage returns of a text in place; its new length.
size_t stripReturns(char* t) {
    // The write position never passes the read position, so the text can be compacted in its own
    // buffer. The text has to be writable and terminated.
    size_t n = 0;
    for (const char* q = t; *q; ++q)
        if (*q != '\r') t[n++] = *q;
    t[n] = 0;
    return n;
}

// Walks the encoding down to the validity field and reads its two times. The outputs count only
// when the answer is true, since notBefore may already be set when notAfter turns out unreadable.
bool certValidity(ZcrCert* cert, time_t& notBefore, time_t& notAfter, char* afterText, size_t afterSize) {
    ZcrOctetString* der = FN(e_Certificate) ? FN(e_Certificate)(cert) : nullptr;
    if (der == nullptr) return false;
    bool ok = false;
    const unsigned char* p = der->data;
    const unsigned char* end = p + der->length;
    unsigned char tag;
    size_t len;
    // The loop body runs once. It is there so that each failed step can break to the single place
    // that frees the encoding.
    do {
        if (!derHeader(p, end, tag, len) || tag != 0x30) break;  // Certificate
        // The content of the outer sequence is not skipped, so the next header read is that of the
        // first element inside it. From here to the issuer each element is passed over with p +=
        // len.
        if (!derHeader(p, end, tag, len) || tag != 0x30) break;  // TBSCertificate
        const unsigned char* tbsEnd = p + len;
        if (!derHeader(p, tbsEnd, tag, len)) break;
        // The version is optional and absent in version 1 certificates. When its tag is there it
        // is skipped and the next header read, so that tag and len describe the serial number in
        // both cases.
        if (tag == 0xA0) {  // version
            p += len;
            if (!derHeader(p, tbsEnd, tag, len)) break;
        }
        p += len;  // serial number
        if (!derHeader(p, tbsEnd, tag, len)) break;
        p += len;  // signature algorithm
        if (!derHeader(p, tbsEnd, tag, len)) break;
        p += len;  // issuer
        if (!derHeader(p, tbsEnd, tag, len) || tag != 0x30) break;
        // The two times are read against the end of the validity sequence, not of the certificate,
        // so a wrong length inside cannot reach into the fields behind it.
        const unsigned char* vEnd = p + len;
        if (!derHeader(p, vEnd, tag, len) || !derTime(tag, p, len, notBefore)) break;
        p += len;
        if (!derHeader(p, vEnd, tag, len) || !derTime(tag, p, len, notAfter)) break;
        if (afterText && afterSize > 0)
            snprintf(afterText, afterSize, "%.*s", static_cast<int>(len < afterSize ? len : afterSize - 1),
                     reinterpret_cast<const char*>(p));
        ok = true;
    } while (false);
    // The encoding was handed out by the library and goes back through its own call. p and the end
    // pointers point into it and are dead from here on.
    FN(aux_free_OctetString)(&der);
    return ok;
}

}  // namespace

long secussl_CertSecondsLeft(ZcrCert* cert) {
    time_t nb = 0, na = 0;
    // The library's error is consulted only for a real certificate whose walk failed, so a null
    // certificate gives -1 whatever error an earlier call left behind. The negative answers stay
    // distinct from the 0 for an expired certificate.
    if (!certValidity(cert, nb, na, nullptr, 0))
        return cert != nullptr && secussl_LastError() == ZCR_SSLE_NO_MEMORY ? SSSLERR_OUT_OF_MEMORY : -1;
    time_t now = time(nullptr);
    if (now < nb) return -2;
    // The second named by notAfter already counts as expired. A certificate with notAfter one hour
    // ahead gives 3600.
    if (now >= na) return 0;
    return static_cast<long>(na - now);
}

void secussl_CertNotAfter(ZcrCert* cert, char* buf, size_t size) {
    time_t nb = 0, na = 0;
    char t[32];
    // Has to come before buf[0] is written. After that line the caller has a terminated text in
    // any case, and an empty one when the validity could not be read.
    if (size == 0) return;
    buf[0] = 0;
    if (certValidity(cert, nb, na, t, sizeof t)) snprintf(buf, size, "%.31s", t);
}

extern "C" void secussl_FreeCert(SecuSSL_Cert* cert) {
    if (cert == nullptr) return;
    // Only the data belongs to this call; the record itself stays with its owner. Resetting the
    // pointer and length makes a second call harmless, as free accepts null.
    free(cert->data);
    cert->data = nullptr;
    cert->length = 0;
}

// --------------------------------------------------------------- error trace

extern "C" void secussl_ErrTrace(const char* caller, const char* call, SecuSSL_Conn* conn, ZcrSsl* ssl, int result) {
    // Writes the whole context of a failure to the trace: I/O state, PSE, suites, versions, server
    // name and the library's error stack. An existing error is cleared at the end, so callers that
    // map the error to a return code must read it first. ssl may be null when the failed call has
    // no I/O result to explain.
    if (ssl && FN(SSL_check_last_io)) {
        int io = lastIo(ssl, result);
        secussl_trc(1, "*** ERROR during %.64s() from %.64s()==%.128s\n", call ? call : "??", caller ? caller : "??",
                    lastIoName(io));
    }
    if (conn) {
        if (conn->pseName) secussl_trc(1, "  %.6s SSL session PSE \"%.256s\"\n", roleShort(conn), conn->pseName);
        if (conn->ctx && conn->ctx->options) secussl_trc(1, "  session ciphersuites=%.255s\n", conn->ctx->options);
        if (conn->ctx && conn->ctx->libCtx)
            secussl_TracePvFlags(static_cast<ZcrSslCtx*>(conn->ctx->libCtx), caller, "  ",
                                 static_cast<int>(conn->ctx->role), 1);
        // The name is cut to 255 bytes before escaping, and strnlen keeps the read within that
        // limit for longer names.
        if (conn->serverName) {
            char shown[255 + 1];  // (cut at a whole character)
            ZorISSLEscapeText(conn->serverName, strnlen(conn->serverName, 255), shown, sizeof shown);
            secussl_trc(1, "  TLSextSNI server_name=\"%.255s\"\n", shown);
        }
    }
    unsigned long e = secussl_LastError();
    if (e != 0) {
        const char* text = FN(th_get_last_error_text) ? FN(th_get_last_error_text)() : nullptr;
        secussl_trc(1, "%.40s: %.40s() failed  (%lu/0x%08lx)\n   => \"%.200s\"\n", caller ? caller : "??",
                    call ? call : "??", e, e, text ? text : "none");
        char* stack = FN(aux_sprint_error) ? FN(aux_sprint_error)(nullptr, 0, 3) : nullptr;
        if (stack) {
            // (the carriage returns go in place: the text is ours to free)
            size_t n = stripReturns(stack);
            while (n > 0 && stack[n - 1] == '\n') stack[--n] = 0;
            secussl_trc(1, ">> ---------- Begin of Zedu-DUV Errorstack ---------- >>\n%.4096s\n", stack);
            secussl_trc(1, "<< ---------- End of Zedu-DUV Errorstack ----------\n");
            FN(aux_free)(stack);
        }
        // Clears the error just reported, so that the next failure is not explained by it. This is
        // why secussl_ErrTrace_detail has to run before this function and not after it.
        secussl_ClearError();
    } else {
        secussl_trc(1, "  (No LastError / Zedu-DUV ErrorStack available!)\n");
    }
}

extern "C" int secussl_state_string(SecuSSL_Conn* c, char* buf, size_t size) {
    // The buffer is emptied first, so every early return leaves a valid text. It also stays empty
    // for a completed handshake, where the state number alone is the answer.
    if (buf && size) buf[0] = 0;
    if (c == nullptr || c->ssl == nullptr) return 0;
    unsigned long st = 0;
    if (FN(SSL_get_state)(c->ssl, &st) != 1) {
        unsigned long e = secussl_LastError();
        secussl_trc(1, "SecuSSL:SSL_get_state() failed(%lx/0x%04lx)}\n", e, e);
        return 0;
    }
    if (st == ZCR_SSLST_OK) return static_cast<int>(st);
    const char* d = nullptr;
    if (FN(SSL_get_state_description_long)(c->ssl, &d) != 1) {
        unsigned long e = secussl_LastError();
        secussl_trc(1, "SecuSSL:SSL_get_state_description_long() failed (%lx/0x%04lx)\n", e, e);
        d = nullptr;
    }
    if (buf && size)
        snprintf(buf, size, "  SSL:SSL_get_state()==0x%04lx \"%.128s\"", st, d && *d ? d : "(?missing text?)");
    return static_cast<int>(st);
}

// Traces the state only while the handshake is not complete. Unlike secussl_state_string it
// reports a failed query through secussl_ErrTrace, which also clears the library's error.
extern "C" int secussl_showstate(SecuSSL_Conn* c) {
    if (c == nullptr || c->ssl == nullptr) return 0;
    unsigned long st = 0;
    if (FN(SSL_get_state)(c->ssl, &st) != 1) {
        secussl_ErrTrace("secussl_showstate", "SSL_get_state", c, c->ssl, 0);
        return 0;
    }
    if (st != ZCR_SSLST_OK) {
        const char* d = nullptr;
        FN(SSL_get_state_description_long)(c->ssl, &d);
        secussl_trc(1, "  SSL_get_state()==0x%04lx \"%.256s\"\n", st,
                    d && *d ? d : "(internal error of the crypto library: no state text)");
    }
    return static_cast<int>(st);
}

namespace {

// Builds the error text kept in the session for its caller. It collects the lines first and orders
// them afterwards, the failed call in front and the long library stack last, so that a lack of
// room costs stack lines and not the context. It does not clear the library's error itself, which
// the secussl_ErrTrace that usually follows still needs.
void errTraceDetail(SSSL_SESSION* s, const char* call) {
    SecuSSL_Conn* c = connOf(s);
    const size_t kMax = 3000;
    // Read at the very start, because the calls further down, such as the state query, go to the
    // library as well and the failure line should name the error the caller met.
    unsigned long e = secussl_LastError();
    std::string lines[8];
    char tmp[400];
    if (c && c->pseName) {
        snprintf(tmp, sizeof tmp, "  %.6s SSL session PSE \"%.128s\"", roleShort(c), c->pseName);
        // Each context line is held to 255 characters and the failure line to 383, so the lines
        // together stay well under kMax and leave space for the stack.
        lines[0] = std::string(tmp).substr(0, 255);
    }
    char conn[512];
    if (ZorISSLDescribeConn(s, conn, sizeof conn)) lines[1] = std::string(conn).substr(0, 255);
    if (c && c->ctx && c->ctx->options) {
        snprintf(tmp, sizeof tmp, "  session ciphersuites=%s", c->ctx->options);
        lines[2] = std::string(tmp).substr(0, 255);
    }
    if (c && c->ctx && c->ctx->libCtx) {
        char pv[400];
        if (secussl_DescribePvFlags(static_cast<ZcrSslCtx*>(c->ctx->libCtx), "secussl_ErrTrace_detail", "  ",
                                    static_cast<int>(c->ctx->role), pv, sizeof pv) > 0)
            lines[3] = std::string(pv).substr(0, 255);
    }
    if (c && c->serverName) {
        char shown[192 + 1];  // (cut at a whole character)
        ZorISSLEscapeText(c->serverName, strnlen(c->serverName, 192), shown, sizeof shown);
        snprintf(tmp, sizeof tmp, "  TLSextSNI server_name=\"%.192s\"", shown);
        lines[4] = tmp;
    }
    if (s->targetHost) {
        snprintf(tmp, sizeof tmp, "  Target Hostname=\"%.192s\"", s->targetHost);
        lines[5] = tmp;
    }
    if (c && c->ssl) {
        char st[300];
        secussl_state_string(c, st, sizeof st);
        lines[6] = std::string(st).substr(0, 255);
    }
    std::string failure;
    if (e != 0) {
        const char* t = FN(th_get_last_error_text) ? FN(th_get_last_error_text)() : nullptr;
        char f[400];
        if (t)
            snprintf(f, sizeof f, "  SSL:%.48s() failed  (%lu/0x%04lx)\n  => \"%.256s\"", call ? call : "??", e, e, t);
        else
            snprintf(f, sizeof f, "  SSL:%.48s() failed  (%lu/0x%04lx) (?text missing?)", call ? call : "??", e, e);
        failure = std::string(f).substr(0, 383);
    } else if (call) {
        snprintf(tmp, sizeof tmp, "%.48s() failed  (0/0x00) Huh??", call);
        failure = tmp;
    }
    // failure line, state, connection, PSE, suites, versions, SNI, target
    std::string text;
    size_t sum = 0;  // the lengths of the lines, without their separators
    // Empty lines are skipped, so missing details leave no gaps. The separator goes in front of
    // each line but the first, and sum counts the lines without it.
    auto add = [&](const std::string& l) {
        if (l.empty()) return;
        if (!text.empty()) text += '\n';
        text += l;
        sum += l.size();
    };
    add(failure);
    add(lines[6]);
    add(lines[1]);
    add(lines[0]);
    add(lines[2]);
    add(lines[3]);
    add(lines[4]);
    add(lines[5]);
    if (e != 0 && FN(aux_sprint_error)) {
        // The library's text is freed on every way out, also when memory
        // for the copy runs out on the way.
        struct Stack {
            char* text;
            ~Stack() {
                if (text) FN(aux_free)(text);
            }
        } stack{FN(aux_sprint_error)(nullptr, 0, 3)};
        if (stack.text) {
            size_t n = stripReturns(stack.text);
            // 72 bytes are set aside for the two marker lines and the line feeds between the
            // parts. What then remains up to kMax is the room for the stack itself.
            size_t fixed = text.size() + 72;
            if (fixed < kMax) {
                size_t room = kMax - fixed;
                if (n > room) {
                    // up to the last line feed that fits in the rest
                    const char* nl = static_cast<const char*>(memrchr(stack.text, '\n', room + 1));
                    // The stack is cut at a line end and not inside a line. With room for 100
                    // bytes, a stack of 250 and its last fitting line feed at index 96, the first
                    // 96 bytes are kept; without such a line feed the stack is left out.
                    n = nl ? static_cast<size_t>(nl - stack.text) : 0;
                }
                while (n > 0 && stack.text[n - 1] == '\n') --n;
                if (n > 0) {
                    add(">> ---- SecuSSL ErrStack: ----");
                    add(std::string(stack.text, n));
                    add("<< ---------------------------");
                }
            }
        }
    }
    if (text.size() > kMax) {
        secussl_trc(1, "%s(): Huh? Unexpected ErrString size (%ld instead of < %ld)\n", "secussl_ErrTrace_detail",
                    static_cast<long>(text.size()), static_cast<long>(kMax));
        text.resize(kMax);
    }
    // The text keeps room behind it, so that the failing public call's
    // exit line goes in front of it instead of replacing it.
    const size_t alloc = std::max(sum + 276, text.size() + 1);
    char* copy = static_cast<char*>(malloc(alloc));
    // The old text is freed only after the new buffer exists, so a failed allocation leaves the
    // session with the text it had.
    if (copy == nullptr) return;
    memcpy(copy, text.c_str(), text.size() + 1);
    free(s->errText);
    s->errText = copy;
    s->errTextLen = static_cast<unsigned>(text.size());
    s->errTextRoom = static_cast<unsigned>(alloc - text.size());
}

}  // namespace

extern "C" void secussl_ErrTrace_detail(SSSL_SESSION* s, const char* call) {
    if (s == nullptr) return;
    // Exceptions from the string work stop here. The function has C linkage and runs on error
    // paths, where callers only expect their own return codes.
    try {
        errTraceDetail(s, call);
    } catch (...) {
        // No memory for the text: the session keeps the one it had.
        secussl_trc(1, "%s(): out of memory -- no detailed error text\n", "secussl_ErrTrace_detail");
    }
}

// -------------------------------------------------------------- CA names

extern "C" void secussl_ShowCaDNames(SecuSSL_Conn* c, int level, int renego) {
    if (c == nullptr || c->ssl == nullptr || !FN(SSL_get_certificate_request_ca_dnames)) return;
    // Checked before the library is asked, so the list is neither fetched nor formatted when
    // nobody would see it. In that case the library's error is left as it was.
    if (ct_level < level) return;
    ZcrDName* const* names = nullptr;
    int count = 0;
    if (FN(SSL_get_certificate_request_ca_dnames)(c->ssl, &names, &count) == 1) {
        secussl_trc(level, "  Server's List of trusted CAs (from %s CertRequest message):\n",
                    renego ? "renego" : "initial");
        for (int i = 0; i < count; ++i) {
            char* t = names && names[i] ? FN(aux_sprint_DName)(names[i]) : nullptr;
            if (t && *t)
                secussl_trc(level, "    #%-2d \"%.512s\"\n", i + 1, t);
            else
                secussl_trc(level, "    #%-2d HUH!? -- EMPTY DNAME\n", i + 1);
            // Each name is printed by the library into a string of its own, so it is freed inside
            // the loop, also when it was empty.
            if (t) FN(aux_free_String)(&t);
        }
    } else if (secussl_LastError() == 0x2000050Fu) {
        secussl_trc(level, "  (No certificate request received from Server)\n");
    }
    // Runs after success and failure alike, so this lookup for the trace leaves no error behind. A
    // caller that still needs an earlier error has to save it before the call, as SSLSessionStart
    // does with e.
    secussl_ClearError();
}

// ---------------------------------------------------------- session ids

extern "C" void secussl_get_session_id(SecuSSL_Conn* c, unsigned char* buf, int* len) {
    // len carries the size of buf in and the length of the id out. A null len counts as size 0, so
    // nothing is copied then.
    int size = len ? *len : 0;
    if (buf && size > 0) memset(buf, 0, static_cast<size_t>(size));
    ZcrSslSession* sess = nullptr;
    unsigned char id[32];
    unsigned int n = 0;
    // The session must be fetched before its id can be asked for. If either step fails the length
    // becomes 0, which the callers take as a session without an id.
    if (c == nullptr || c->ssl == nullptr || FN(SSL_get_session)(c->ssl, &sess) != 1 ||
        FN(SSL_SESSION_get_session_id)(sess, id, &n) != 1) {
        secussl_ErrTrace("secussl_get_session_id", "SSL_SESSION_get_session_id", c, nullptr, 0);
        if (len) *len = 0;
        return;
    }
    if (static_cast<int>(n) > size) n = static_cast<unsigned>(size);
    if (buf) memcpy(buf, id, n);
    if (len) *len = static_cast<int>(n);
}

// Takes a void pointer because secussl_AddSSL2Cache hands it to the client cache as the function
// that frees a cached SSL object.
extern "C" void secussl_FreeSSL(void* ssl) {
    if (ssl && FN(SSL_free)) FN(SSL_free)(static_cast<ZcrSsl*>(ssl));
}

extern "C" int secussl_CopySessionBySSL(void* newSsl, void* cachedSsl) {
    // The new object comes first and the cached one second, in the library's own order. A failure
    // is traced here, and the new object stays the caller's to free.
    if (FN(SSL_set_session_by_ssl)(static_cast<ZcrSsl*>(newSsl), static_cast<ZcrSsl*>(cachedSsl)) != 1) {
        secussl_trc(3, "  %.64s(): SSL_set_session_by_ssl() failed!\n", "secussl_CopySessionBySSL");
        secussl_ErrTrace("secussl_CopySessionBySSL", "SSL_set_session_by_ssl", nullptr, nullptr, 0);
        return SSSLERR_INTERNAL_BUG;
    }
    return 0;
}

namespace {

// Swaps the two arguments: the cache's callback names the cached object first,
// secussl_CopySessionBySSL the new one.
int copyFromCache(void* cached, void* fresh) { return secussl_CopySessionBySSL(fresh, cached); }

// A session without a target host gets an empty string and length 0, so the cache is not handed a
// null key.
const char* cacheKey(SSSL_SESSION* s, size_t* len) {
    *len = s->targetHost ? strlen(s->targetHost) : 0;
    return s->targetHost ? s->targetHost : "";
}

}  // namespace

// Puts a duplicate of the session's SSL object into the client cache and keeps the entry in the
// connection record. The session goes on using its own object. Failures are only traced, because
// the connection works without a cache entry.
extern "C" void secussl_AddSSL2Cache(SSSL_SESSION* s, int releaseFirst) {
    SecuSSL_Conn* c = connOf(s);
    if (c == nullptr) return;
    if (releaseFirst) ZorISSLReleaseCacheEntry(&c->cacheEntry);
    // The id length must be set before this function is called. Without an id there is nothing a
    // server could resume, so an entry still held is given back as well.
    if (c->sessionIdLen == 0) {
        secussl_trc(2, "  %.64s(): session_id_len==0 -- session not cache-able\n", "secussl_AddSSL2Cache");
        ZorISSLReleaseCacheEntry(&c->cacheEntry);
        return;
    }
    // A cache size of 0 or less switches client caching off, and no duplicate is made.
    if (sssl_client_cache_size <= 0) return;
    secussl_trc(3, "  %.64s(): Creating new SSSL_CACHE entry\n", "secussl_AddSSL2Cache");
    ZcrSsl* copy = nullptr;
    if (FN(SSL_duplicate)(c->ssl, &copy) != 1 || copy == nullptr) {
        secussl_ErrTrace("secussl_AddSSL2Cache", "SSL_duplicate", c, c->ssl, 0);
        return;
    }
    size_t hl = 0;
    const char* host = cacheKey(s, &hl);
    SSSL_CACHE_ENTRY* e = nullptr;
    // On success the cache owns the duplicate and frees it through secussl_FreeSSL. On failure, or
    // when no entry comes back, it still belongs to this function and is freed below.
    int rc = ZorISSLAddToCache(host, hl, c->serverName, c->ctx, s->authType, copy, secussl_FreeSSL, &e);
    if (rc != 0 || e == nullptr) {
        if (rc != 0) secussl_err("%.64s(): ZorISSLAddToCache() failed with %d\n", "secussl_AddSSL2Cache", rc);
        FN(SSL_free)(copy);
        return;
    }
    // The record holds one entry at a time, so the earlier one goes back before its pointer is
    // overwritten. Otherwise that hold on the cache could no longer be released.
    ZorISSLReleaseCacheEntry(&c->cacheEntry);
    c->cacheEntry = e;
}

// Notices that the peer has given the session a new id, as after a renegotiation. SecuSSL_Read
// calls it after each successful read on the client side.
extern "C" void secussl_UpdateSessionId(SSSL_SESSION* s) {
    SecuSSL_Conn* c = connOf(s);
    if (c == nullptr || c->ssl == nullptr) return;
    unsigned char id[32];
    int n = 32;
    secussl_get_session_id(c, id, &n);
    // A failed lookup arrives as length 0 and ends here, as does an unchanged id. The length is
    // compared first, so memcmp sees only ids of equal length.
    if (n <= 0 || n > 32 || (n == c->sessionIdLen && memcmp(id, c->sessionId, static_cast<size_t>(n)) == 0)) return;
    // The new id is stored before the cache is updated, because secussl_AddSSL2Cache looks at the
    // stored length to decide whether the session can be cached.
    memcpy(c->sessionId, id, static_cast<size_t>(n));
    c->sessionIdLen = n;
    secussl_AddSSL2Cache(s, 1);
    secussl_ShowCaDNames(c, 2, 1);
    if (ct_level >= 3) ZorISSLHexDump(3, "renego SSL session ID", c->sessionId, static_cast<size_t>(n));
}

// --------------------------------------------------------- session set-up

namespace {

// Turns role and authentication type into the library's verify mode, or -1 for a pair that is not
// allowed. A server that requires a client certificate gets 3, one that merely asks gets 1. The
// caller must test for -1 before it stores the mode in an unsigned char.
int verifyModeFor(int role, int auth) {
    if (role == 1) {
        switch (auth) {
            case SSSL_AUTH_NO_CLIENT_CERT: return 11;
            case SSSL_AUTH_USE_CLIENT_CERT: return 3;
            case SSSL_AUTH_ANON_SRVCERT_NO_VERIFY: return 8;
            case SSSL_AUTH_SRVCERT_NO_VERIFY: return 0;
            default: return -1;
        }
    }
    if (role == 3) {
        if (auth == SSSL_AUTH_NO_CLIENT_CERT) return 11;
        if (auth == SSSL_AUTH_ANON_SRVCERT_NO_VERIFY) return 8;
        return -1;
    }
    if (role == 2) {
        if (auth == SSSL_AUTH_NO_CLIENT_CERT) return 0;
        if (auth == SSSL_AUTH_ASK_CLIENT_CERT) return 1;
        if (auth == SSSL_AUTH_REQUIRE_CLIENT_CERT) return 3;
        return -1;
    }
    return -1;
}

}  // namespace

extern "C" void secussl_FreeConn(SSSL_SESSION* s) {
    SecuSSL_Conn* c = connOf(s);
    if (c == nullptr) return;
    // The entry and the context are held by reference and given back, while the buffers are owned
    // and freed. pseName is not freed because it points into the context. The SSL object is not
    // touched here, so a caller that has one must deal with it separately.
    ZorISSLReleaseCacheEntry(&c->cacheEntry);
    ZorISSLReleaseCTX(&c->ctx);
    free(c->serverName);
    free(c->extra);
    free(c->alpnResult);
    free(c->rb.data);
    free(c);
    s->adapter = nullptr;
}

extern "C" int SecuSSL_SessionInit(SSSL_SESSION* s) {
    if (s == nullptr) return SSSLERR_FUNC_ARGS;
    auto* c = static_cast<SecuSSL_Conn*>(calloc(1, sizeof(SecuSSL_Conn)));
    if (c == nullptr) {
        SecuSSL_SessionDone(s);
        return SSSLERR_OUT_OF_MEMORY;
    }
    // calloc has zeroed the record, so the other pointers and counters start as null and 0.
    // Handshake pending is the one state that has to be set by hand.
    c->hsPending = 1;
    c->session = s;
    s->adapter = c;
    CRED_HDL need = nullptr;
    if (s->role == 2) {
        need = S.srvCred;
    } else if (s->role == 3) {
        // Role 3 accepts just the two types for which verifyModeFor has a mode in that role, so a
        // wrong pair is refused before any handshake work.
        if (s->authType != SSSL_AUTH_NO_CLIENT_CERT && s->authType != SSSL_AUTH_ANON_SRVCERT_NO_VERIFY) {
            secussl_FreeConn(s);
            return SSSLERR_FUNC_ARGS;
        }
        need = S.anonCred;
    } else if (s->role == 1) {
        // These two types stay in role 1: one needs the client's own certificate, and
        // verifyModeFor knows the other for role 1 but not for role 3.
        if (s->authType == SSSL_AUTH_USE_CLIENT_CERT || s->authType == SSSL_AUTH_SRVCERT_NO_VERIFY) {
            need = S.cliCred;
        } else if (S.anonCred) {
            // A client that presents no certificate moves to the anonymous credential when there
            // is one. The role is changed in the session itself, so secussl_SSL_prepare later
            // picks the same credential and verify mode. Without an anonymous credential it stays
            // in role 1.
            s->role = 3;
            need = S.anonCred;
        } else {
            need = S.cliCred;
        }
    } else {
        secussl_FreeConn(s);
        return SSSLERR_BAD_ROLE;
    }
    if (need == nullptr) {
        // A missing credential is an error unless the adapter runs without default credentials. In
        // that case the session is accepted and marked with state 1, and its credential has to
        // come before the handshake.
        if (!S.noDefaultCred) {
            secussl_FreeConn(s);
            return SSSLERR_ROLE_NOT_AVAIL;
        }
        s->state = 1;
    }
    return 0;
}

// Switches the connection to the session's mode, checks that it is still open and makes sure
// sockPtr is set. The socket is used when there is one, else the NI handle; with neither the
// answer is SSSLERR_NEED_NI_HDL.
extern "C" int secussl_SetBlockmode(SSSL_SESSION* s) {
    SecuSSL_Conn* c = connOf(s);
    bool blocking = s->blockType == 2;
    auto* sock = static_cast<SI_SOCK*>(s->sockPtr);
    int rc;
    if (sock)
        rc = ZorISSLSiSetBlockMode(sock, blocking ? 1 : 0);
    else if (s->niHandle != -1)
        rc = ZorISSLNiSetBlockmode(s->niHandle, blocking ? 1 : 0);
    else
        rc = SSSLERR_NEED_NI_HDL;
    if (rc != 0) {
        secussl_err("%.64s(): switching the connection to %s mode failed: %d (%.64s)\n", "secussl_SetBlockmode",
                    blocking ? "blocking" : "non-blocking", rc, ZorISSLErrorName(rc));
        return rc;
    }
    rc = sock ? ZorISSLSiSockStatus(sock, blocking ? 1 : 0) : ZorISSLNiPeerClosed(s->niHandle);
    if (rc != 0) return rc;
    if (sock == nullptr) {
        rc = ZorISSLGetSiSockFromNiHdl(s->niHandle, reinterpret_cast<SI_SOCK*>(s->siSocket));
        if (rc != 0) return rc;
        // The socket taken from the handle lives in the session itself. From now on sockPtr is
        // set, so later calls take the socket branch and secussl_SSL_prepare finds the descriptor
        // it needs.
        s->sockPtr = s->siSocket;
    }
    if (c) {
        // A mode switch comes before a handshake, so the record is put back to pending.
        // SecuSSL_SessionStart clears the mark once the library reports success.
        c->hsPending = 1;
        c->writeCheck = 1;
        if (isServer(s)) c->sniCheck = 1;
    }
    // The library's support is checked last, so with this error the socket has already been
    // switched and the record prepared.
    if (!blocking && !S.nonBlocking) return SSSLERR_LIB_WITHOUT_NONBLOCK;
    return 0;
}

extern "C" void secussl_AutoSNI(SSSL_SESSION* s) {
    SecuSSL_Conn* c = connOf(s);
    // Runs before secussl_SSL_prepare, because that function passes serverName to the library. It
    // works in three cases: a given name without an exclusion list, a given name to check against
    // the list, and no name, where the target host supplies one.
    if (c == nullptr || !S.sniAuto) return;
    const char* host = s->targetHost;
    if (c->serverName && S.sniExclude == nullptr) {
        if (host) {
            size_t hl = strcspn(host, ":"), nl = strcspn(c->serverName, ":");
            if (memchr(host, '.', hl) && hl >= 5 && hl == nl) {
                // S is the adapter's shared state, so this turns the automatic name off for later
                // sessions too and not just for this one.
                S.sniAuto = 0;
                secussl_trc(1, "  Disabling automagic TLSextSNI--Caller-supplied SNI detected for '%.255s'!\n",
                            c->serverName);
            }
        }
        return;
    }
    // ZorISSLHostListMatch answers 0 for a host on the list.
    if (c->serverName) {
        if (ZorISSLHostListMatch(c->serverName, strlen(c->serverName), S.sniExclude) == 0) {
            secussl_trc(2, "  TLSextSNI blacklisted Host '%.256s'\n", c->serverName);
            // A name on the exclusion list is removed even though the caller supplied it. The
            // pointer is reset because secussl_SSL_prepare takes a null name as no server name to
            // send, and secussl_FreeConn frees it again.
            free(c->serverName);
            c->serverName = nullptr;
        }
        return;
    }
    if (host == nullptr || *host == 0) return;
    // The name goes through the normal parameter call, which may refuse it or leave none behind.
    // Both cases simply end the attempt, and the session continues without a server name.
    if (SecuSSL_SetSessionParam(s, SSSL_SPARAM_TLSEXT_SNI_HOSTNAME, 0, host) != 0 || c->serverName == nullptr) return;
    if (S.sniExclude && ZorISSLHostListMatch(c->serverName, strlen(c->serverName), S.sniExclude) == 0) {
        secussl_trc(2, "  TLSextSNI blacklisted Host '%.256s'\n", c->serverName);
        free(c->serverName);
        c->serverName = nullptr;
    } else {
        secussl_trc(2, "  Automagically adding TLSextSNI for '%s'\n", c->serverName);
    }
}

extern "C" int secussl_Create_SSL(SSSL_SESSION* s, SecuSSL_Conn* c, unsigned long options, int role) {
    const char* me = "secussl_Create_SSL";
    ZcrSsl* ssl = nullptr;
    if (FN(SSL_new)(&ssl, static_cast<ZcrSslCtx*>(c->ctx->libCtx), options, role) != 1 || ssl == nullptr) {
        // The code is derived before the trace, since secussl_LibFailure reads the library's error
        // and secussl_ErrTrace clears it. The same order is kept for the other library calls in
        // this set-up.
        const int rc = secussl_LibFailure(SSSLERR_SSL_NEW);
        secussl_ErrTrace(me, "SSL_new", c, nullptr, 0);
        return rc;
    }
    int rc = 0;
    // The steps form a chain in which the first failure skips the rest. The session's own ALPN
    // list comes last and is passed over when it is empty or the library lacks the call.
    if (FN(SSL_set_type)(ssl, role == 2 ? 3 : 2) != 1) {
        rc = secussl_LibFailure(SSSLERR_SSL_SET_TYPE);
        secussl_ErrTrace(me, "SSL_set_type", c, ssl, 0);
    } else if (FN(SSL_set_verify_mode)(ssl, c->verifyMode) != 1) {
        rc = secussl_LibFailure(SSSLERR_SSL_SET_VERIFY_MODE);
        secussl_ErrTrace(me, "SSL_set_verify_mode", c, ssl, 0);
    } else if (s->alpn.count > 0 && FN(SSL_set_alpn_protocols)) {
        rc = secussl_push_alpn_list(c, nullptr, ssl, &s->alpn);
    }
    if (rc != 0) {
        // The object enters the record only when complete. After a failure it is freed here and
        // c->ssl keeps its earlier value.
        FN(SSL_free)(ssl);
        return rc;
    }
    c->ssl = ssl;
    return 0;
}

extern "C" int secussl_SSL_prepare(SSSL_SESSION* s) {
    SecuSSL_Conn* c = connOf(s);
    if (c == nullptr) return SSSLERR_INTERNAL_BUG;
    secussl_ClearError();
    // Has to come before secussl_Create_SSL, which reads the mode from the record. A pair of role
    // and type without a mode ends the session before any library object exists.
    int vm = verifyModeFor(s->role, s->authType);
    if (vm < 0) return SSSLERR_BAD_AUTH_TYPE;
    c->verifyMode = static_cast<unsigned char>(vm);
    int rc;
    if (isServer(s)) {
        // A context already in the record is kept, and the default credential is used only without
        // one. A server session marked with credBundle must bring its own context, so it is
        // refused here instead of falling back to the default.
        if (c->ctx == nullptr) {
            if (S.srvCred == nullptr) return SSSLERR_CRED_NOT_FOUND;
            if (s->credBundle) return SSSLERR_MISSING_SESSION_CRED;
            if ((rc = ZorISSLGetCTXOfCred(S.srvCred, &c->ctx)) != 0) return rc;
            // The name is borrowed from the context and stays valid as long as the record holds
            // its reference to it.
            c->pseName = c->ctx->pseName;
        }
        ZorISSLServerCacheExpiration(c->ctx, 0);
        if ((rc = secussl_Create_SSL(s, c, ZCR_SSLOPT_SERVER_DEFAULT, 2)) != 0) return rc;
    } else {
        if (c->ctx == nullptr) {
            CRED_HDL cred = s->role == 3 ? S.anonCred : S.cliCred;
            if (cred == nullptr) return SSSLERR_CRED_NOT_FOUND;
            if ((rc = ZorISSLGetCTXOfCred(cred, &c->ctx)) != 0) return rc;
            c->pseName = c->ctx->pseName;
        }
        if ((rc = secussl_Create_SSL(s, c, ZCR_SSLOPT_CLIENT_DEFAULT, s->role)) != 0) return rc;
        size_t hl = 0;
        const char* host = cacheKey(s, &hl);
        // The cached session must be copied into the new object before SSL_connect, since the
        // ClientHello offers it. Without a target host there is no key to look up, so a full
        // handshake follows.
        if (s->targetHost)
            ZorISSLUseSessionCache(host, hl, c->serverName, c->ctx->libCtx, s->authType, c->ssl, copyFromCache,
                                   &c->cacheEntry);
        if (c->serverName && FN(SSL_ctrl)) {
            long r = FN(SSL_ctrl)(c->ssl, ZCR_CTRL_SET_TLSEXT_SNI_HOSTNAME, 0, c->serverName);
            if (r != 1) {
                secussl_trc(1, "  SSL:SSL_ctrl(SSL_CTRL_SET_TLSEXT_SNI_HOSTNAME) FAILED with rc=%d\n",
                            static_cast<int>(r));
                // A name the library refuses is left out; one it had no
                // memory for ends the session (the server would be asked
                // without its name).
                const int rc = secussl_LibFailure(0);
                secussl_ClearError();
                if (rc != 0) return rc;
            }
        }
    }
    if (s->blockType != 2) {
        // A non-blocking session gives the library two memory windows in place of the socket, one
        // per direction. The second is created only after the first, so a single test of wbio
        // covers both failures, and a lone rbio is freed.
        c->rbio = FN(BIO_new)(ZCR_BIO_MEMWINDOW);
        c->wbio = c->rbio ? FN(BIO_new)(ZCR_BIO_MEMWINDOW) : nullptr;
        if (c->wbio == nullptr) {
            const int rc = secussl_LibFailure(SSSLERR_BIO_MEM_NEW);
            secussl_ErrTrace("secussl_SSL_prepare", "BIO_new(BIO_TYPE_MEM)", c, nullptr, 0);
            if (c->rbio) FN(BIO_free)(c->rbio);
            c->rbio = nullptr;
            return rc;
        }
        int ok = FN(SSL_set_bio)(c->ssl, c->rbio, c->wbio);
        // The answer is computed before the windows are released, so those calls cannot disturb
        // the error it is read from.
        const int setRc = ok == 1 ? 0 : secussl_LibFailure(SSSLERR_SSL_SET_BIO);
        // The SSL holds its own references; ours go now.
        FN(BIO_free)(c->rbio);
        FN(BIO_free)(c->wbio);
        if (ok != 1) {
            // After the releases above the pointers are valid only through the SSL object. When it
            // did not take the windows over, they must not stay in the record.
            c->rbio = c->wbio = nullptr;
            secussl_ErrTrace("secussl_SSL_prepare", "SSL_set_bio(SSL,BIO_MEM_read,BIO_MEM_write)", c, c->ssl, 0);
            return setRc;
        }
        // A failure here is traced but does not end the session.
        if (FN(SSL_set_read_ahead_mode)(c->ssl, 1) != 1)
            secussl_ErrTrace("secussl_SSL_prepare", "SSL_set_read_ahead_mode(ON)", c, c->ssl, 0);
        // wbuf and rwin point into the two windows and are not owned by the record. Both are
        // required, since the session's TLS bytes pass through them.
        if (FN(BIO_mem_get_mem)(c->wbio, &c->wbuf) != 1 || c->wbuf == nullptr ||
            FN(BIO_mem_get_mem)(c->rbio, &c->rwin) != 1 || c->rwin == nullptr) {
            secussl_ErrTrace("secussl_SSL_prepare", "BIO_mem_get_mem", c, c->ssl, 0);
            return SSSLERR_BIO_ERROR;
        }
    } else {
        auto* sock = static_cast<SI_SOCK*>(s->sockPtr);
        // A missing socket is no failure of the library, so that case keeps the plain code and
        // does not ask secussl_LibFailure, which might find an unrelated error.
        if (sock == nullptr || FN(SSL_set_fd)(c->ssl, sock->descriptor) != 1) {
            const int rc = sock == nullptr ? SSSLERR_SSL_SET_FD : secussl_LibFailure(SSSLERR_SSL_SET_FD);
            secussl_ErrTrace("secussl_SSL_prepare", "SSL_set_fd(socket)", c, c->ssl, 0);
            return rc;
        }
    }
    return 0;
}

// ---------------------------------------------------------- handshake end

namespace {

void protocolNames(SecuSSL_Conn* c, const char** mine, const char** peer) {
    *mine = *peer = "v?.?";
    int v = 0, pv = 0;
    if (FN(SSL_get_protocol_version_numbers) && FN(SSL_get_protocol_version_numbers)(c->ssl, &v, &pv) == 1) {
        *mine = ZorISSLProtocolVersionName(v);
        *peer = ZorISSLProtocolVersionName(pv);
    }
}

// Counts the peer's own certificate as 1 and asks for the following numbers until one is missing:
// with 2 and 3 present and 4 missing the answer is 3. peerCerts must not be null, which the
// callers check first.
int countChain(SecuSSL_Conn* c) {
    int n = 1;
    while (FN(aux_get_Certificate_n_from_Certificates)(c->peerCerts, n + 1)) ++n;
    return n;
}

void sessionIdFinish(SSSL_SESSION* s, SecuSSL_Conn* c, bool addToCache) {
    int n = 32;
    // n goes in as the size of the buffer and comes back as the id's length, 0 when there is none.
    // The length is stored before the cache call, which depends on it.
    secussl_get_session_id(c, c->sessionId, &n);
    c->sessionIdLen = n;
    if (addToCache) secussl_AddSSL2Cache(s, 1);
    if (ct_level >= 3 && n > 0)
        ZorISSLHexDump(3, c->handshakes > 1 ? "renego SSL session ID" : "new SSL session ID", c->sessionId,
                       static_cast<size_t>(n));
}

int alpnCheck(SSSL_SESSION* s, SecuSSL_Conn* c) {
    // The negotiated protocol matters only when the context or the session has a list. Without one
    // the check passes and the peer's behaviour is not looked at.
    if ((c->ctx && c->ctx->alpn.count > 0) || s->alpn.count > 0) return secussl_GetAlpnResult("SSLSessionStart", c);
    return 0;
}

}  // namespace

// Judges a client handshake after SSL_connect. Beyond the library's result it requires a passed
// ALPN check, a server certificate and a completed state before it caches the session and answers
// 0. The caller must have counted the handshake already, since the traces and the list of CA names
// depend on that count.
extern "C" int SSLSessionStart(const char* caller, const char* call, int failCode, SSSL_SESSION* s, int result) {
    SecuSSL_Conn* c = connOf(s);
    const char* ver;
    const char* peerVer;
    protocolNames(c, &ver, &peerVer);
    int rc = alpnCheck(s, c);
    // Each failure return goes through this helper, so a cached session tied to a failed handshake
    // is given back and not held further.
    auto failing = [&](int code) {
        ZorISSLReleaseCacheEntry(&c->cacheEntry);
        return code;
    };
    if (rc != 0) return failing(rc);
    int resumed = 0;
    bool resumedOk = FN(SSL_is_session_resumed)(c->ssl, &resumed) == 1;
    if (result < 1) {
        unsigned long e = secussl_LastError();
        secussl_showstate(c);
        if (e == 0x20001116u) return failing(SSSLERR_ALPN_SERVER_ABORTED);
        // The detailed text comes first, while the library's error is still there. The error is
        // then read once more for the mapping, before secussl_ErrTrace clears it.
        secussl_ErrTrace_detail(s, call);
        e = secussl_LastError();
        secussl_ErrTrace(caller, call, c, c->ssl, result);
        if ((c->handshakes == 0 && ct_level >= 2) || e == 0x20001040u) secussl_ShowCaDNames(c, 1, 0);
        if (FN(SSL_get_peer_certificates)(c->ssl, &c->peerCerts) != 1) secussl_ClearError();
        return failing(mapHandshakeError(e, failCode));
    }
    unsigned long st = stateOf(c);
    long certState = FN(SSL_ctrl) ? FN(SSL_ctrl)(c->ssl, ZCR_CTRL_GET_CERTREQ_STATE, 0, nullptr) : 0;
    // The answer packs two values: the low byte tells about the certificate request, the next
    // about the certificate sent. 0x0101 gives req 1 and sent 1, index 2*1+1 = 3, hence
    // "CertReq+CertSent" in the first table.
    int req = static_cast<int>(certState & 0xff), sent = static_cast<int>((certState >> 8) & 0xff);
    // Values out of range fall back to 0, which keeps the index 2*req+sent within the six texts of
    // each table.
    if (req > 2) req = 0;
    if (sent > 1) sent = 0;
    static const char* const fresh[] = {"no CertRequest", "no CertRequest",  "CertReq-NoCert",
                                        "CertReq+CertSent", "bad CertRequest", "bad CertRequest"};
    static const char* const again[] = {"noCert(--)",  "withCert", "noCert(?-!)",
                                        "withCert",    "noCert(badreq)", "withCert"};
    if (!resumedOk) {
        const int rc = secussl_LibFailure(SSSLERR_UNKNOWN_BEHAVIOUR);
        secussl_ErrTrace(caller, "SSL_is_session_resumed", c, c->ssl, 0);
        // An unknown resumption state is fatal only for a completed handshake or when memory ran
        // out. Otherwise the function goes on with resumed at 0, and the later checks find the
        // more telling reason.
        if (st == ZCR_SSLST_OK || rc == SSSLERR_OUT_OF_MEMORY) return failing(rc);
    } else if (resumed) {
        secussl_trc(3, "  SSLSessionStart: resumed SSL session (%.32s) %.32s\n", ver, again[2 * req + sent]);
    } else {
        secussl_trc(3, "  SSLSessionStart: %.20s SSL session (%.32s) %.32s\n", c->handshakes > 1 ? "renego" : "new",
                    ver, fresh[2 * req + sent]);
    }
    c->peerCerts = nullptr;
    if (FN(SSL_get_peer_certificates)(c->ssl, &c->peerCerts) != 1 || c->peerCerts == nullptr) {
        unsigned long e = secussl_LastError();
        c->peerCerts = nullptr;
        // This number is the library's way of saying that there is no certificate, so it is
        // cleared and answered as a missing server certificate below. An answer of null without an
        // error ends the same way.
        if (e == 0x20000508u) {
            secussl_ClearError();
        } else if (e != 0) {
            // The fetch itself failed: not knowing the certificates of a
            // complete handshake is no missing certificate (and memory that
            // ran out for them is memory).
            const int rc = secussl_LibFailure(SSSLERR_UNKNOWN_BEHAVIOUR);
            secussl_ErrTrace(caller, "SSL_get_peer_certificates", c, c->ssl, 0);
            if (st == ZCR_SSLST_OK || rc == SSSLERR_OUT_OF_MEMORY) return failing(rc);
        }
        secussl_trc(3, "  Stop! Required server certificate not present\n");
        return failing(SSSLERR_NO_SERVER_CERT);
    }
    int chain = countChain(c);
    secussl_trc(3, "  Server Certificate available (FCPath-Len= %d)\n", chain);
    if (!resumed && c->handshakes <= 1) secussl_ShowCaDNames(c, 2, 0);
    if (st == ZCR_SSLST_OK) {
        // Only a full handshake adds a cache entry, since a resumed session came from an entry
        // already there.
        sessionIdFinish(s, c, !resumed);
        s->resumed = resumed ? 1 : 0;
        return 0;
    }
    secussl_err("%.64s(): incomplete SSL handshake\n", caller);
    return failing(failCode);
}

// Judges a server handshake after SSL_accept. Success is checked further for the state and the
// client's certificate. Failure is sorted from the specific to the general, so the known client
// mistakes return with a short note and only the rest gets the full trace.
extern "C" int secussl_ServerHandshakeResult(const char* caller, const char* call, int failCode, SSSL_SESSION* s,
                                             int result) {
    SecuSSL_Conn* c = connOf(s);
    const char* ver;
    const char* peerVer;
    protocolNames(c, &ver, &peerVer);
    int rc = alpnCheck(s, c);
    if (rc != 0) return rc;
    if (result >= 1) {
        int resumed = 0;
        if (FN(SSL_is_session_resumed)(c->ssl, &resumed) != 1)
            secussl_ErrTrace(caller, "SSL_is_session_resumed", c, c->ssl, 0);
        if (ct_level >= 3) {
            secussl_ShowServerCipherSuites(c->ssl, caller, 3);
            secussl_ShowClientCipherSuites(s, caller, 3);
        }
        unsigned long st = stateOf(c);
        c->peerCerts = nullptr;
        if (FN(SSL_get_peer_certificates)(c->ssl, &c->peerCerts) == 1 && c->peerCerts) {
            s->clientCertReceived = 1;
            secussl_trc(3, "  Client Certificate available (FCPath-Len= %d)\n", countChain(c));
        } else {
            c->peerCerts = nullptr;
            // No certificate is a normal case for a server, so this error is cleared. Whether it
            // is acceptable is decided further down from the session's authentication type.
            if (secussl_LastError() == 0x20000508u) {
                secussl_ClearError();
            } else {
                // A client's certificate that could not be had for memory
                // is not a client without one.
                const int rc = secussl_LibFailure(0);
                secussl_ErrTrace(caller, "SSL_get_peer_certificates", c, c->ssl, 0);
                if (rc != 0) return rc;
            }
            if (st != ZCR_SSLST_OK || ct_level >= 3) secussl_trc(1, "  No Client Certificate\n");
        }
        if (st != ZCR_SSLST_OK) {
            secussl_err("%.64s(): incomplete SSL handshake\n", caller);
            return SSSLERR_UNKNOWN_BEHAVIOUR;
        }
        // Checked here as well as through the verify mode given to the library, so a session that
        // requires a client certificate cannot succeed without one.
        if (s->authType == SSSL_AUTH_REQUIRE_CLIENT_CERT && c->peerCerts == nullptr) {
            secussl_trc(3, "  Stop! Required client certificate not present\n");
            return SSSLERR_NO_CLIENT_CERT;
        }
        if (ct_level >= 2) {
            ZcrCipherSuite cs = 0;
            const char* name = nullptr;
            unsigned int nl = 0;
            unsigned char id[4] = {0, 0, 0, 0};
            int idl = 4;
            if (FN(SSL_get_cipher_suite_used)(c->ssl, &cs) == 1) FN(SSL_CIPHER_SUITE_get_name_info)(cs, &name, &nl);
            if (FN(SSL_get_cipher_suite_used_id)) FN(SSL_get_cipher_suite_used_id)(c->ssl, id, &idl);
            secussl_trc(2, "  %s (%.32s, %.64s{%02x,%02x})\n", resumed ? "Cached session resumed" : "New session", ver,
                        name ? name : "<?missing cipher suite name?>", id[0], id[1]);
        }
        if (!resumed && c->ctx) {
            ZcrSslSession* sess = nullptr;
            // The lifetime comes from the context and is set only on new sessions, so resuming
            // does not extend it. A failure is traced and the handshake still counts.
            if (FN(SSL_get_session)(c->ssl, &sess) != 1 ||
                FN(SSL_SESSION_set_timeout)(sess, c->ctx->cacheLifetime) != 1)
                secussl_ErrTrace(caller, "SSL_SESSION_set_timeout", c, c->ssl, 0);
        }
        // Passes false because the client cache has no part in a server session; only the id is
        // recorded.
        sessionIdFinish(s, c, false);
        s->resumed = resumed ? 1 : 0;
        return 0;
    }
    // Error, state and I/O result are collected before any trace can clear or change them, and the
    // branches below all judge from these three values.
    unsigned long e = secussl_LastError();
    unsigned long st = stateOf(c);
    int io = lastIo(c->ssl, result);
    if (e == ZCR_SSLE_NO_MEMORY) {
        // An allocation failed inside the library: no fault of the client.
        secussl_ErrTrace(caller, call, c, c->ssl, result);
        return SSSLERR_OUT_OF_MEMORY;
    }
    // All three conditions must hold: an SSL error, a server still waiting for the ClientHello and
    // this error number. Together they mean that the first bytes were no TLS at all.
    if (io == 6 && st == ZCR_SSLST_SR_CLNT_HELLO && e == 0x20000301u) {
        secussl_trc(2, "  %.64s(): client doesn't talk SSL!\n", caller);
        return SSSLERR_NO_SSL3_REQUEST;
    }
    if (e == 0x20000305u || e == 0x20000306u) {
        secussl_trc(1, " *** ERROR => No common SSL ciphersuite with SSL client!\n");
        if (ct_level >= 2) {
            secussl_ShowServerCipherSuites(c->ssl, caller, 2);
            secussl_ShowClientCipherSuites(s, caller, 2);
        }
        return SSSLERR_NO_COMMON_CIPHERSUITE;
    }
    if (e == 0x20000315u) {
        secussl_trc(1, " *** SSL-Info: Client-requested \"Kick Me\" Handshake failure (rfc7507 TLS_FALLBACK_SCSV)\n");
        return SSSLERR_INAPPROPRIATE_FALLBACK;
    }
    if (e == 0x20000314u) {
        secussl_trc(1, " *** SSL-Info: Server-configured Handshake failure, client did not send _required_ client "
                       "cert\n");
        return SSSLERR_MISSING_CLIENT_CERT;
    }
    // Values above 2 are neither a lost connection nor a received close notify. Together with the
    // exception for a missing close notify, this keeps ordinary disconnects out of the error trace
    // and sends them to SSSLERR_CONN_CLOSED.
    if (io > 2 && e != 0x2000050Cu) {
        auto* sock = static_cast<SI_SOCK*>(s->sockPtr);
        int sr = sock ? ZorISSLSiSockStatus(sock, s->blockType == 2 ? 1 : 0) : 0;
        // A socket that has failed is the better explanation, so its status is returned in place
        // of the SSL error it caused.
        if (sr != 0) {
            secussl_ClearError();
            return sr;
        }
        secussl_showstate(c);
        if (e == 0x2000051Eu) return SSSLERR_ALPN_NO_COMMON_PROTOCOL;
        secussl_ErrTrace_detail(s, call);
        secussl_ErrTrace(caller, call, c, c->ssl, result);
        if (e == 0x20000307u) return SSSLERR_UNSUPP_PROTOCOL_VERSION;
        if (FN(SSL_get_peer_certificates)(c->ssl, &c->peerCerts) != 1) {
            c->peerCerts = nullptr;
            secussl_ClearError();
        }
        return mapHandshakeError(e, failCode);
    }
    if (e == 0x2000050Cu) {
        secussl_trc(2, "  no SSL close notify alert messages have been exchanged\n");
    } else {
        secussl_trc(3, "  peer has closed connection\n");
    }
    secussl_ClearError();
    return SSSLERR_CONN_CLOSED;
}

extern "C" void secussl_ShowServerCipherSuites(ZcrSsl* ssl, const char* caller, int level) {
    (void)caller;
    if (ssl == nullptr || ct_level < level) return;
    ZcrCipherSuite suites[64];
    int count = 64;
    if (FN(SSL_get_cipher_suites)(ssl, suites, &count) != 1) return;
    char text[1025];
    size_t n = 0;
    text[0] = 0;
    for (int i = 0; i < count && i < 64; ++i) {
        const char* name = nullptr;
        unsigned int nl = 0;
        if (FN(SSL_CIPHER_SUITE_get_name_info)(suites[i], &name, &nl) != 1 || name == nullptr) continue;
        size_t need = nl + (n ? 1 : 0);
        // The text holds at most 1024 characters and its terminator. At n = 1020 a name of 10
        // needs 11 with its colon, which does not fit, and the 5 bytes left take the dots. With
        // fewer than 4 left the text stays as it was, still terminated.
        if (n + need >= sizeof text) {
            if (sizeof text - n >= 4) memcpy(text + n, "...", 4);
            break;
        }
        if (n) text[n++] = ':';
        memcpy(text + n, name, nl);
        n += nl;
        text[n] = 0;
    }
    secussl_trc(level, "  Server-configured Ciphersuites: \"%.1024s\"\n", text);
}

extern "C" void secussl_ShowClientCipherSuites(SSSL_SESSION* s, const char* caller, int level) {
    (void)caller;
    SecuSSL_Conn* c = connOf(s);
    if (c == nullptr || c->ssl == nullptr || ct_level < level) return;
    char text[1024];
    text[0] = 0;
    if (FN(SSL_get_cipher_suites_peer)(c->ssl, text, 1023) != 1) text[0] = 0;
    // The library is given 1023 as the size, and this last byte ends the text whatever it wrote.
    text[1023] = 0;
    secussl_trc(level, "  Client-offered Ciphersuites: \"%.1024s\"\n", text);
}

extern "C" void secussl_GetProtocolVersion(SSSL_SESSION* s, int* version, const char** name, int* peerVersion,
                                           const char** peerName) {
    SecuSSL_Conn* c = connOf(s);
    // Every output may be null. The defaults are set first, so a session without an SSL object or
    // a failed query still gives printable names and version 0.
    if (name) *name = "v?.?";
    if (peerName) *peerName = "v?.?";
    if (version) *version = 0;
    if (peerVersion) *peerVersion = 0;
    int v = 0, pv = 0;
    if (c && c->ssl && FN(SSL_get_protocol_version_numbers) &&
        FN(SSL_get_protocol_version_numbers)(c->ssl, &v, &pv) == 1) {
        if (version) *version = v;
        if (peerVersion) *peerVersion = pv;
        if (name) *name = ZorISSLProtocolVersionName(v);
        if (peerName) *peerName = ZorISSLProtocolVersionName(pv);
    }
}

// ------------------------------------------------------ blocking handshake

extern "C" int SecuSSL_SessionStart(SSSL_SESSION* s) {
    SecuSSL_Conn* c = connOf(s);
    if (c == nullptr) return SSSLERR_INTERNAL_BUG;
    s->resumed = 0;
    // The order matters: the mode switch supplies the socket, the server name has to be settled
    // before secussl_SSL_prepare hands it to the library, and the handshake needs the finished
    // object.
    int rc = secussl_SetBlockmode(s);
    if (rc != 0) return rc;
    if (s->role == 1 || s->role == 3) secussl_AutoSNI(s);
    if ((rc = secussl_SSL_prepare(s)) != 0) return rc;
    if (isServer(s)) {
        int r = FN(SSL_accept)(c->ssl);
        if (r >= 1) {
            c->hsPending = 0;
            // Counted before the judge runs, which tells a first handshake (1) from a
            // renegotiation (2 and more) by this number. A failed attempt is not counted.
            c->handshakes++;
        }
        return secussl_ServerHandshakeResult("SecuSSL_SessionStart", "SSL_accept", SSSLERR_SSL_ACCEPT, s, r);
    }
    int r = FN(SSL_connect)(c->ssl);
    if (r >= 1) {
        c->hsPending = 0;
        c->handshakes++;
    }
    return SSLSessionStart("SecuSSL_SessionStart", "SSL_connect", SSSLERR_SSL_CONNECT, s, r);
}

extern "C" int SecuSSL_ReadPending(SecuSSL_Conn* c, int* count) {
    if (c == nullptr || c->ssl == nullptr || count == nullptr) return SSSLERR_INTERNAL_BUG;
    int n = 0;
    // When the library cannot tell, *count keeps the caller's value although the answer is 0, so
    // callers should set it beforehand.
    if (FN(SSL_pending)(c->ssl, &n) == 1) *count = n;
    return 0;
}

// --------------------------------------------------------- blocking data

extern "C" int secussl_ReadResult(const char* caller, SSSL_SESSION* s, int result) {
    // Turns a failed SSL_read into a return code. Most endings become SSSLERR_CONN_CLOSED with the
    // error cleared. Only exhausted memory, a socket failure and a negative result with an
    // unexpected error are reported as something else.
    SecuSSL_Conn* c = connOf(s);
    if (result > 0) return 0;
    int io = lastIo(c ? c->ssl : nullptr, result);
    unsigned long e = secussl_LastError();
    if (io >= 3 && e == ZCR_SSLE_NO_MEMORY) {
        // An allocation failed inside the library: no fault of the peer.
        secussl_ErrTrace(caller, "SSL_read", c, c ? c->ssl : nullptr, result);
        return SSSLERR_OUT_OF_MEMORY;
    }
    if (io >= 3) {
        if (e == 0x2000050Cu) {
            secussl_trc(2, "  no SSL close notify alert messages have been exchanged\n");
        } else if (e == 0x20000502u) {
            secussl_trc(3, result < 0 ? "  Huh? Converting ESSL_API_FUNCTIONALITY_NOT_AVAILABLE into CONN_CLOSED\n"
                                      : "  Huh? Returning CONN_CLOSED for missing method error...\n");
        } else if (result < 0) {
            auto* sock = static_cast<SI_SOCK*>(s->sockPtr);
            int sr = sock ? ZorISSLSiSockStatus(sock, s->blockType == 2 ? 1 : 0) : 0;
            if (sr != 0) {
                secussl_ClearError();
                return sr;
            }
            secussl_ErrTrace_detail(s, "SSL_read");
            secussl_ErrTrace(caller, "SSL_read", c, c ? c->ssl : nullptr, result);
            return e == 0x2000051Cu ? SSSLERR_PEER_CERT_EXPIRED : SSSLERR_SSL_READ;
        } else {
            secussl_ErrTrace(caller, "SSL_read", c, c ? c->ssl : nullptr, result);
        }
    } else {
        secussl_trc(3, "  peer has closed connection\n");
    }
    secussl_ClearError();
    return SSSLERR_CONN_CLOSED;
}

extern "C" int SecuSSL_Read(SSSL_SESSION* s, void* buf, int len, int timeout, int* got) {
    (void)timeout;
    if (got) *got = 0;
    SecuSSL_Conn* c = connOf(s);
    if (c == nullptr || c->ssl == nullptr) return SSSLERR_INTERNAL_BUG;
    // Old errors are cleared before the call, so whatever is found after a failed read belongs to
    // this read.
    secussl_ClearError();
    if (s->blockType != 2) return SSSLERR_BLOCKMODE_MISMATCH;
    int r = FN(SSL_read)(c->ssl, buf, len);
    if (r < 1) {
        s->pendingBytes = 0;
        return secussl_ReadResult("SecuSSL_Read", s, r);
    }
    if (got) *got = r;
    c->bytesRead += static_cast<unsigned long>(r);
    // A full buffer may leave decrypted bytes in the library: reading 4096 from a record of 10000
    // leaves 5904, which a wait on the socket would not show. After a shorter read nothing is
    // taken to be left.
    if (r == len) {
        int n = 0;
        if (FN(SSL_pending)(c->ssl, &n) == 1) s->pendingBytes = n;
    } else {
        s->pendingBytes = 0;
    }
    // Only clients keep the session cache, and a renegotiation can take place inside SSL_read, so
    // the id is compared after each successful read.
    if (!isServer(s)) secussl_UpdateSessionId(s);
    return 0;
}

extern "C" int SecuSSL_Write(SSSL_SESSION* s, const void* buf, int len, int timeout, int* written) {
    (void)timeout;
    if (written) *written = 0;
    SecuSSL_Conn* c = connOf(s);
    if (c == nullptr || c->ssl == nullptr) return SSSLERR_INTERNAL_BUG;
    secussl_ClearError();
    if (s->blockType != 2) return SSSLERR_BLOCKMODE_MISMATCH;
    int r = FN(SSL_write)(c->ssl, buf, len);
    if (r == len) {
        if (written) *written = r;
        c->bytesWritten += static_cast<unsigned long>(r);
        return 0;
    }
    // A partial write is an error in blocking mode, yet written still tells the caller how many
    // bytes went out.
    if (r > 0) {
        if (written) *written = r;
        secussl_err("SSL_write() wrote less than requested ?!\n");
        return SSSLERR_SSL_WRITE;
    }
    // Read before the socket status and the traces, which the decisions below must not depend on.
    // A missing close notify is handled first, since it counts as a closed connection whatever the
    // I/O result says.
    unsigned long e = secussl_LastError();
    int io = lastIo(c->ssl, r);
    if (e == 0x2000050Cu) {
        secussl_trc(2, "  no SSL close notify alert messages have been exchanged\n");
        secussl_ClearError();
        return SSSLERR_CONN_CLOSED;
    }
    if (io > 2) {
        if (e == ZCR_SSLE_NO_MEMORY) {
            secussl_ErrTrace("SecuSSL_Write", "SSL_write", c, c->ssl, r);
            return SSSLERR_OUT_OF_MEMORY;
        }
        auto* sock = static_cast<SI_SOCK*>(s->sockPtr);
        // The mode is passed as 1 without a test, because non-blocking sessions were turned away
        // above.
        int sr = sock ? ZorISSLSiSockStatus(sock, 1) : 0;
        if (sr != 0) return sr;
        secussl_ErrTrace("SecuSSL_Write", "SSL_write", c, c->ssl, r);
        return SSSLERR_SSL_WRITE;
    }
    secussl_trc(3, "  peer has closed connection\n");
    secussl_ClearError();
    return SSSLERR_CONN_CLOSED;
}
