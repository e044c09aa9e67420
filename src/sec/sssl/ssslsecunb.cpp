// SSL adapter, non-blocking path and peer queries: TLS record assembly in
// the receive buffer, the server's look at the first ClientHello (server
// name, SSL 2.0 and plain-HTTP peers), feeding records to the library
// through its memory windows, sending what it produced, the non-blocking
// handshake, reads and writes with their I/O states, session end, and the
// peer's certificates, names and cipher suite.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ssslsecu_int.h"

namespace {


// A null session and a session without an adapter both give null, so one test on the result covers
// both cases.
SecuSSL_Conn* connOf(SSSL_SESSION* s) { return s ? static_cast<SecuSSL_Conn*>(s->adapter) : nullptr; }

// Falls back to 0 when there is no SSL object yet or the library refuses the query; callers see no
// separate error.
unsigned long stateOf(SecuSSL_Conn* c) {
    unsigned long st = 0;
    if (c && c->ssl && FN(SSL_get_state)(c->ssl, &st) != 1) return 0;
    return st;
}

// The write window holds length bytes, of which the first woff are already on the network. With
// length 100 and woff 60, 40 bytes still wait.
int unsent(SecuSSL_Conn* c) { return c && c->wbuf ? c->wbuf->length - c->woff : 0; }

// Network byte order: the bytes 01 2C give 300. Two readable bytes at p are the caller's duty.
int be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

}  // namespace

// ------------------------------------------------------------ TLS records

extern "C" int secussl_CheckRecordHeader(SSSL_SESSION* s, const unsigned char* h, int* recLen, unsigned char* type) {
    // The caller must have five readable bytes at h. Both outputs stay 0 on every error return, so
    // a length above 0 means a header that was accepted.
    if (recLen) *recLen = 0;
    if (type) *type = 0;
    // Content types 20 to 23 are ChangeCipherSpec, alert, handshake and application data. Major
    // version 3 covers SSL 3.0 and all TLS versions, and the minor version is checked loosely.
    if (h[0] >= 20 && h[0] <= 23 && h[1] == 3 && h[2] <= 31) {
        int len = be16(h + 3);
        // 18432 is the TLS 1.2 limit for an encrypted record (16384 plus 2048). A longer one is
        // traced but still accepted up to 31744, beyond which the connection gets an error.
        if (len > 18432) secussl_trc(2, "  SSL:read() oversized TLS record (len=%d)\n", len + 5);
        if (len > 31744) {
            secussl_err("SSL:read() TLS record too large (len=%d)\n", len + 5);
            return SSSLERR_TLS_RECORD_TOO_LARGE;
        }
        // The reported length includes the five header bytes: 16 03 01 00 2A has a payload of 42
        // and yields 47. The buffer arithmetic in secussl_read relies on this.
        if (recLen) *recLen = len + 5;
        if (type) *type = h[0];
        return 0;
    }
    // Unprintable bytes become dots, so foreign data cannot break up the message line.
    char shown[6];
    for (int i = 0; i < 5; ++i) shown[i] = (h[i] >= 32 && h[i] <= 126) ? static_cast<char>(h[i]) : '.';
    shown[5] = 0;
    // Without a session the caller is treated as a client, so the message then speaks of a server
    // as the peer.
    bool server = s && s->role == SSSL_ROLE_SERVER;
    char text[128];
    snprintf(text, sizeof text, "Peer is no SSL/TLS %.20s [\"%.6s\" %02x %02x %02x %02x %02x]", server ? "Client" : "Server",
             shown, h[0], h[1], h[2], h[3], h[4]);
    // A client leaves here; the HTTP codes below are therefore returned on the server side alone.
    if (!server) {
        secussl_err("%.128s\n", text);
        return SSSLERR_NO_SSL_RESPONSE;
    }
    secussl_trc(2, "%.128s\n", text);
    // Just five bytes are known to be there, so the comparisons stop at five: "POST " fits with
    // its blank, and CONNECT is recognised by its first five letters.
    if (memcmp(h, "GET ", 4) == 0 || memcmp(h, "POST ", 5) == 0) return SSSLERR_HTTP_REQUEST;
    if (memcmp(h, "CONNE", 5) == 0) return SSSLERR_HTTPS_PROXY_REQUEST;
    return SSSLERR_NO_SSL3_REQUEST;
}

// Takes one whole record including its five header bytes and stores the host name in
// c->serverName. A malformed hello is traced and still returns 0, so the handshake goes on without
// a name and the library judges the message itself; running out of memory is the one error
// returned.
extern "C" int secussl_check_TLSextSNI(SSSL_SESSION* s, int type, const unsigned char* r, int n) {
    SecuSSL_Conn* c = connOf(s);
    const char* me = "secussl_check_TLSextSNI";
    if (c) c->sniChecked = 1;
    // The length in the header must match n exactly, so the caller may pass neither a partial
    // record nor several merged ones.
    if (r == nullptr || n < 5 || type != 22 || r[0] != 22 || r[1] != 3 || r[2] > 15 || be16(r + 3) + 5 != n) {
        secussl_trc(2, "%.32s(): parsing ClientHello failed\n", me);
        return 0;
    }
    if (n < 9 || r[5] != 1) return 0;  // not a ClientHello
    // The handshake header follows the five record bytes: one byte of type and three of length.
    // The message therefore starts at offset 9, and msgLen + 9 must equal n. A hello spread over
    // several records, or followed by another message in the same record, is not parsed.
    int msgLen = (r[6] << 16) | (r[7] << 8) | r[8];
    int rv = r[2];
    if (msgLen + 9 != n || n <= 40 || r[9] != 3 || r[10] > 15) {
        secussl_trc(2, "%.32s(): parsing ClientHello failed\n", me);
        return 0;
    }
    int cv = r[10];
    // Five bytes of record header, four of handshake header and two of version make 11; the random
    // takes 32 more, so the session id length is at offset 43. The earlier test lets n be as small
    // as 41, hence the check that follows.
    int p = 11 + 32;  // client random
    if (p >= n) {  // no room for the session-id length
        secussl_trc(2, "%.32s(): parsing ClientHello failed\n", me);
        return 0;
    }
    int sidLen = r[p++];
    // A session id has at most 32 bytes. The extra 2 ensures that the cipher suite length read
    // next lies inside the record.
    if (sidLen > 32 || p + sidLen + 2 > n) {
        secussl_trc(2, "%.32s(): parsing ClientHello failed\n", me);
        return 0;
    }
    p += sidLen;
    int csLen = be16(r + p);
    p += 2;
    // Cipher suites take two bytes each, so an odd length is malformed. The extra 1 covers the
    // compression count read afterwards.
    if (csLen < 2 || (csLen & 1) || p + csLen + 1 > n) {
        secussl_trc(2, "%.32s(): parsing ClientHello failed\n", me);
        return 0;
    }
    p += csLen;
    int compCount = r[p++];
    if (compCount == 0 || p + compCount > n) {
        secussl_trc(2, "%.32s(): parsing ClientHello failed\n", me);
        return 0;
    }
    p += compCount;
    // A hello may end right after its compression methods; that is valid and simply carries no
    // server name.
    if (p == n) {
        secussl_trc(3, "  (%d,%d) ClientHello (clv=%d,%d) without TLS extensions\n", 3, rv, 3, cv);
        return 0;
    }
    bool bad = false;
    // The extension block must end exactly where the record ends; trailing bytes count as
    // malformed.
    if (p + 2 > n || be16(r + p) + p + 2 != n) bad = true;
    p += 2;
    while (!bad && p < n) {
        if (p + 4 > n) {
            bad = true;
            break;
        }
        // Each extension has a two-byte type and a two-byte length before its content. The content
        // is checked against n before anything in it is read.
        int et = be16(r + p), el = be16(r + p + 2);
        p += 4;
        if (p + el > n) {
            bad = true;
            break;
        }
        // Type 0 is server_name. An empty one is skipped like an unknown extension.
        if (et == 0 && el != 0) {
            const unsigned char* q = r + p;
            const unsigned char* qe = q + el;
            if (el < 2) {
                bad = true;
                break;
            }
            // Three lengths are nested here. For the name "a.de" the name length is 4, the list
            // length 7 (one type byte and two length bytes more) and the extension length 9.
            int listLen = be16(q);
            q += 2;
            if (listLen <= 2 || q + listLen > qe) {
                bad = true;
                break;
            }
            // From here on the list's own end is the bound, which may lie before the end of the
            // extension.
            qe = q + listLen;
            while (q < qe) {
                if (q + 3 > qe) {
                    bad = true;
                    break;
                }
                int nt = q[0], nl = be16(q + 1);
                q += 3;
                if (q + nl > qe) {
                    bad = true;
                    break;
                }
                // Name type 0 is a host name. The first non-empty one is taken and the function
                // returns; entries of other types are stepped over.
                if (nt == 0 && nl != 0) {
                    // 255 bytes plus the terminator just fill name[256], so this test must come
                    // before the copy loop.
                    if (nl > 255) {
                        bad = true;
                        break;
                    }
                    char name[256];
                    for (int i = 0; i < nl; ++i) {
                        char ch = static_cast<char>(q[i]);
                        // Only ASCII letters are folded, independent of the locale; other bytes
                        // pass unchanged. Host names compare without regard to case, so later
                        // lookups see one form.
                        name[i] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
                    }
                    name[nl] = 0;
                    char* copy = ZorISSLStrDup(name, static_cast<size_t>(nl));
                    if (copy == nullptr) return SSSLERR_OUT_OF_MEMORY;
                    if (c) {
                        // A name from an earlier hello is released first; the connection owns the
                        // new copy.
                        free(c->serverName);
                        c->serverName = copy;
                    } else {
                        free(copy);
                    }
                    if (ct_level >= 2) {
                        // The peer's bytes as they came, none able to cut or forge a line.
                        char shown[4 * 255 + 1];
                        ZorISSLEscapeText(name, static_cast<size_t>(nl), shown, sizeof shown);
                        secussl_trc(2, "  (%d,%d) ClientHello (clv=%d,%d) TLSextSNI=\"%s\"\n", 3, rv, 3, cv, shown);
                    }
                    return 0;
                }
                q += nl;
            }
            if (bad) break;
        }
        p += el;
    }
    if (bad) {
        // Damaged extensions do not end the connection here: the name stays as it was and the
        // caller carries on.
        secussl_trc(2, "%.32s(): parsing TLS extensions failed\n", me);
        return 0;
    }
    secussl_trc(3, "  (%d,%d) ClientHello (clv=%d,%d), TLSexts but no SNI\n", 3, rv, 3, cv);
    return 0;
}

// Writes trace lines and changes nothing. A null cred reports that no credential of this kind is
// configured.
extern "C" void secussl_TraceCredChoice(SecuSSL_Conn* c, CRED_HDL cred, int authType, int kind) {
    static const char* const kinds[] = {"?!", "Matching", "Default", "Fallback"};
    // An index outside the table prints "?!" instead of reading past its end.
    const char* k = kind >= 0 && kind <= 3 ? kinds[kind] : "?!";
    char nameText[160];
    if (c && c->serverName) {
        char shown[128 + 1];  // (cut at a whole character)
        // At most 128 bytes of the name are looked at, and the escaped text is limited to 128
        // characters. With the 15 characters before it, the closing quote and the terminator that
        // makes 145, which fits nameText.
        ZorISSLEscapeText(c->serverName, strnlen(c->serverName, 128), shown, sizeof shown);
        snprintf(nameText, sizeof nameText, "for TLSextSNI=\"%.128s\"", shown);
    }
    else
        snprintf(nameText, sizeof nameText, "for no TLSextSNI");
    if (cred == nullptr) {
        secussl_trc(2, "  no %s cred_hdl configured %s\n", k, nameText);
        return;
    }
    const char* pse = cred->ctx && cred->ctx->pseName ? cred->ctx->pseName : "?!";
    secussl_trc(2, "  %s cred_hdl=%p  %s\n    (%.32s) PSE \"%.256s\"\n", k, static_cast<void*>(cred), nameText,
                ZorISSLAuthTypeName(authType), pse);
}

// Sends the window from *off onward. After a partial send *off has moved and the window is kept,
// so the next call continues at the first unsent byte; nothing to send is success.
extern "C" int secussl_FlushNetOut(SSSL_SESSION* s, ZcrMemWindow* w, int* off, int* timeout) {
    SecuSSL_Conn* c = connOf(s);
    if (w == nullptr || off == nullptr || *off >= w->length) return 0;
    // A window that starts with a handshake record sets writeCheck, which makes SecuSSL_WriteNB
    // hold back application data until it is cleared.
    if (w->data[0] == 22 && c) c->writeCheck = 1;
    int sent = 0;
    // The number sent is added to *off whatever rc says. Otherwise bytes that left before an error
    // or a would-block would be sent twice.
    int rc = ZorISSLNetWrite(s, w->data + *off, w->length - *off, timeout, &sent);
    *off += sent;
    // Length and offset go back to 0 together, and only once everything has left. Resetting
    // earlier would lose encrypted bytes the peer still expects.
    if (*off >= w->length) {
        w->length = 0;
        *off = 0;
        // The flag falls only when the handshake output is gone and the library reports the
        // finished state; sending one handshake flight in the middle is not enough.
        if (c && c->writeCheck && stateOf(c) == ZCR_SSLST_OK) c->writeCheck = 0;
    }
    return rc;
}

namespace {

// Server: the first complete record decides the credential by the server
// name of the ClientHello and makes the library's SSL object.
int serverFirstRecord(SSSL_SESSION* s, SecuSSL_Conn* c, TlsRecordBuffer* rb) {
    // Cleared before anything can fail, so the choice of the credential is made for the first
    // record alone.
    c->sniCheck = 0;
    // A hello that cannot be parsed also gives 0 here; the lookup below then runs without a server
    // name.
    int rc = secussl_check_TLSextSNI(s, rb->recordType, rb->data + rb->consumed, rb->recordLen);
    if (rc != 0) return rc;
    if (s->credBundle) {
        CRED_HDL cred = nullptr;
        int how = 0;
        ZorISSLFindBundleCred(static_cast<CRED_BUNDLE*>(s->credBundle), c->serverName, &cred, &how);
        if (cred == nullptr) {
            secussl_TraceCredChoice(c, nullptr, s->authType, how);
            static const unsigned char named[7] = {0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x70};
            static const unsigned char plain[7] = {0x15, 0x03, 0x00, 0x00, 0x02, 0x02, 0x28};
            // The library's SSL object is made only at the end of this function, so the reply goes
            // straight to the network. It has its own short timeout, and its result is ignored
            // because the session fails either way.
            int t = 50, sent = 0;
            ZorISSLNetWrite(s, c->serverName ? named : plain, 7, &t, &sent);
            return SSSLERR_SRVNAME_NOTSERVICED;
        }
        // The credential must be in the session before secussl_SSL_prepare builds the SSL object
        // from it.
        if ((rc = SecuSSL_SetSessionCredHdl(s, cred)) != 0) return rc;
        secussl_TraceCredChoice(c, cred, s->authType, how);
    }
    return secussl_SSL_prepare(s);
}

// Length and type of the run of records at the consumed offset; complete
// records of the handshake that follow are merged into it.
int parseRun(SSSL_SESSION* s, SecuSSL_Conn* c, TlsRecordBuffer* rb) {
    const char* me = "secussl_read";
    // The caller guarantees five unread bytes. Returning 0 with recordLen still 0 means that more
    // bytes are needed before the run can be measured.
    unsigned char* d = rb->data + rb->consumed;
    int avail = rb->filled - rb->consumed;
    // An SSL 2.0 header sets the top bit of its length, which no TLS content type does, and has
    // message type 1 in its third byte. Such a hello may still offer SSL 3 or TLS. It is accepted
    // only while the first record is awaited.
    if (c->sniCheck && (d[0] & 0x80) && d[2] == 1) {
        if (d[3] == 2 && d[4] == 0) {
            secussl_err("%s(): Client offers only SSL 2.0 -- which we do not support\n", me);
            return SSSLERR_NO_SSL3_REQUEST;
        }
        // The three lengths below reach up to byte 10, so 11 bytes are needed. secussl_read asks
        // for that many as long as sniCheck is set.
        if (avail <= 10) return 0;  // wait for the rest of the header
        int csLen = be16(d + 5), sidLen = be16(d + 7), chLen = be16(d + 9);
        if (d[3] != 3 || d[4] > 31 || chLen < 1 || chLen > 255 || (sidLen != 0 && sidLen != 16)) {
            int len = 0;
            unsigned char t = 0;
            // The set top bit can never pass as a TLS content type, so this call serves to report
            // the foreign bytes and to choose the error code.
            int rc = secussl_CheckRecordHeader(s, d, &len, &t);
            return rc != 0 ? rc : SSSLERR_NO_SSL3_REQUEST;
        }
        // The length excludes its own two bytes and must equal nine fixed bytes plus the three
        // parts. With 39 bytes of ciphers, no session id and a challenge of 16 it is 64, sent as
        // 80 40, and recordLen becomes 66.
        int len15 = ((d[0] & 0x7f) << 8) | d[1];
        if (len15 != 9 + csLen + sidLen + chLen) {
            secussl_err("%s(): Invalid SSLv2 record length (%02x %02x)\n", me, d[0], d[1]);
            return SSSLERR_BAD_SSL2_CLIENTHELLO;
        }
        rb->recordLen = len15 + 2;
        // The hello is passed on as a handshake record. secussl_check_TLSextSNI finds no TLS
        // header in it and so leaves no server name.
        rb->recordType = 22;
        c->hsPending = 1;
        secussl_trc(2, "  Initial SSL 2.0 CLIENT-HELLO (clv=%d,%d)\n", d[3], d[4]);
        return 0;
    }
    int len = 0;
    unsigned char type = 0;
    int rc = secussl_CheckRecordHeader(s, d, &len, &type);
    if (rc != 0) return rc;
    secussl_trc(4, "  TLS record type=%d (%s)  len=%d\n", type, ZorISSLRecordTypeName(type), len);
    rb->recordLen = len;
    rb->recordType = type;
    // A handshake record that arrives after the handshake sets this again, so secussl_read returns
    // to its handshake handling.
    if (type == 22) c->hsPending = 1;
    // Application data goes to the library one record at a time. The first record stays alone
    // because secussl_check_TLSextSNI demands that the length match a single record.
    if (type == 23 || c->sniCheck) return 0;
    // merge complete records of the handshake
    while (rb->recordLen + 5 <= avail) {
        const unsigned char* n = d + rb->recordLen;
        // Application data or anything unlike a TLS record ends the run; it stays in the buffer
        // and is judged as the start of the next one.
        if (n[0] < 20 || n[0] > 22 || n[1] != 3 || n[2] > 31) break;
        int nl = be16(n + 3) + 5;
        // An incomplete record is left for a later run, so the library is not given half of one
        // through merging.
        if (nl > 31744 + 5 || rb->recordLen + nl > avail) break;
        // recordType describes only the first record of the run, so a ChangeCipherSpec further in
        // has to be remembered separately.
        if (n[0] == 20) rb->handshakePart = 1;
        // Records of 95, 6 and 45 bytes become one run of 146, handed over in a single SSL_read.
        rb->recordLen += nl;
        secussl_trc(4, "  merging TLS record type=%d (%s)  len=%d  (total=%d)\n", n[0], ZorISSLRecordTypeName(n[0]),
                    nl, rb->recordLen);
    }
    return 0;
}

// Tells whether the next record could be handled without touching the network. Waiting for the
// socket would not report bytes that were already read into the buffer.
bool bufferedRunComplete(const TlsRecordBuffer* rb) {
    int avail = rb->filled - rb->consumed;
    if (avail < 5) return false;
    const unsigned char* d = rb->data + rb->consumed;
    if (d[0] & 0x80) return false;  // only a first record may be of SSL 2.0
    return avail >= be16(d + 3) + 5;
}

}  // namespace

extern "C" int secussl_read(SSSL_SESSION* s, TlsRecordBuffer* rb, void* buf, int len, int* got) {
    const char* me = "secussl_read";
    // Each pass of the loop measures the next run, reads from the network until it is complete,
    // gives it to the library through the read window and sends what the library produced. With
    // len 0 this drives a handshake without delivering data.
    SecuSSL_Conn* c = connOf(s);
    if (got) *got = 0;
    if (c == nullptr || rb == nullptr) return SSSLERR_INTERNAL_BUG;
    auto* out = static_cast<unsigned char*>(buf);
    int delivered = 0, flushRc = 0, rc = 0;
    // Bytes the library has already decrypted come first, without network access. With 500 pending
    // and len 200, the caller gets 200 and 300 remain. The call then returns, even if the buffer
    // had room for more.
    if (s->pendingBytes > 0 && len > 0) {
        if (c->ssl == nullptr) return SSSLERR_INTERNAL_BUG;
        int r = FN(SSL_read)(c->ssl, out, len);
        if (r >= 1) {
            s->pendingBytes = r >= s->pendingBytes ? 0 : s->pendingBytes - r;
            if (got) *got = r;
            return 0;
        }
        s->pendingBytes = 0;
        return secussl_ReadResult(me, s, r);
    }
    // Having no SSL object is normal only on a server that still waits for its first ClientHello.
    if (c->ssl == nullptr && !c->sniCheck) return SSSLERR_INTERNAL_BUG;
    const int flags = s->callFlags;
    for (int guard = 0; guard < 100000; ++guard) {
        int avail = rb->filled - rb->consumed;
        // recordLen 0 marks a run not yet measured. Once set, it survives a would-block, so the
        // next call resumes the same run.
        if (rb->recordLen == 0 && avail > 4) {
            if ((rc = parseRun(s, c, rb)) != 0) break;
        }
        bool known = rb->recordLen > 0;
        // Until the length is known, enough bytes for a header are fetched: 11 for a first record,
        // which may be of SSL 2.0, otherwise 5.
        int need = known ? rb->recordLen : (c->sniCheck ? 11 : 5);
        if (avail < need) {
            // Data in hand is returned instead of waiting for more. An unsent output error also
            // stops further reading, though runs already in the buffer are still processed.
            if (delivered > 0 || flushRc != 0) break;  // no more network reads once data was delivered
            // A call for no data while an application record is only partly here waits for the
            // socket but reads nothing.
            if (len == 0 && known && rb->recordType == 23 && !c->hsPending) {
                rc = ZorISSLWaitReadable(s, &s->timeout);
                break;
            }
            int missing = need - avail;
            int freeRoom = rb->capacity - rb->filled;
            int size;
            if (known) {
                size = missing;
                // Rounding yields a multiple of 16 that is at least 5 above the missing bytes, so
                // the next record's header may come along: 100 missing bytes ask for 112.
                if (!(flags & SSSL_NBFL_EXACT_RECORD)) size = ((missing + 20) / 16) * 16;
                // Reading ahead asks for all the free room in blocks of 16; the line after this
                // choice restores the minimum if that is less than what is missing.
                if ((flags & SSSL_NBFL_READ_AHEAD) && size < freeRoom + 15) size = (freeRoom / 16) * 16;
            } else {
                size = ((flags & SSSL_NBFL_READ_AHEAD) && !(flags & SSSL_NBFL_EXACT_RECORD)) ? (freeRoom / 16) * 16 : 16;
                if (len == 0 && !c->hsPending && size > 16) size = 16;
            }
            if (size < missing) size = missing;
            if (rb->consumed + need > rb->capacity || rb->filled + size > rb->capacity) {
                // Only unread bytes and the coming read count, because the consumed front of the
                // buffer is given up by the move below.
                int want = need > avail + size ? need : avail + size;
                if ((rc = secussl_GrowRecordBuffer(want, rb)) != 0) break;
                if (rb->filled - rb->consumed + size > rb->capacity) size = rb->capacity - (rb->filled - rb->consumed);
            }
            if (rb->consumed > 0) {
                // The run must lie in one piece for the read window. The bytes may move here
                // because the window is pointed into the buffer only around the SSL_read below.
                // The regions can overlap, hence memmove.
                memmove(rb->data, rb->data + rb->consumed, static_cast<size_t>(avail));
                rb->filled = avail;
                rb->consumed = 0;
            }
            if (size > rb->capacity - rb->filled) size = rb->capacity - rb->filled;
            if (size < missing) size = missing;
            int n = 0;
            rc = ZorISSLNetRead(s, rb->data + rb->filled, size, missing, &s->timeout, &n);
            // Bytes that arrived before an error or a would-block are kept, and the next call asks
            // only for the rest.
            rb->filled += n;
            if (rc != 0) break;
            continue;
        }
        // a complete run
        if (len == 0 && rb->recordType == 23 && !c->hsPending) break;  // stays for the next read
        // This has to come before the test for an SSL object, which does not exist until the first
        // record has been examined.
        if (c->sniCheck) {
            if ((rc = serverFirstRecord(s, c, rb)) != 0) break;
        }
        if (c->ssl == nullptr || c->rwin == nullptr) {
            rc = SSSLERR_INTERNAL_BUG;
            break;
        }
        if (rb->recordType == 20 || rb->handshakePart) {
            rb->handshakeDone = 1;
            rb->handshakePart = 0;
        }
        if (rb->recordType == 20 || rb->recordType == 22) c->hsPending = 1;
        bool appRecord = rb->recordType == 23;
        int runLen = rb->recordLen;
        // The library reads straight from the record buffer without a copy. The window covers
        // exactly this run, so it cannot run into a record that is still incomplete.
        c->rwin->data = rb->data + rb->consumed;
        c->rwin->length = runLen;
        c->rwin->capacity = runLen;
        bool hsBefore = c->hsPending != 0;
        int r = FN(SSL_read)(c->ssl, len > 0 ? out + delivered : nullptr, len - delivered);
        // The library shortens the window by what it has used. If 45 of 146 bytes are left, 101
        // are consumed and the remainder is measured again as a new run.
        int taken = runLen - (c->rwin->length > 0 ? c->rwin->length : 0);
        rb->consumed += taken;
        rb->recordLen = 0;
        rb->recordType = 0;
        // The pointer must not outlive this pass, since the buffer may be moved or enlarged before
        // the next one.
        c->rwin->data = nullptr;
        c->rwin->length = 0;
        c->rwin->capacity = 0;
        // An empty buffer starts again at the front, which saves a later move.
        if (rb->consumed >= rb->filled) rb->consumed = rb->filled = 0;
        if (hsBefore)
            secussl_trc(2, "  SSL:SSL_read(netin=%5d) handshake, processed=%5d\n", runLen, taken);
        else
            secussl_trc(2, "  SSL:SSL_read(reclen=%5d) data, out=%5d\n", runLen, r > 0 ? r : 0);
        // Output such as a handshake reply or an alert is sent at once. An error is kept apart in
        // flushRc, so that data received in the same pass is still delivered.
        int frc = secussl_FlushNetOut(s, c->wbuf, &c->woff, &s->timeout);
        if (frc != 0) flushRc = frc;
        if (r > 0 && !c->hsPending) {
            if (!appRecord) {
                // post-handshake messages may come with data already decrypted
            }
            delivered += r;
            c->bytesRead += static_cast<unsigned long>(r);
            s->pendingBytes = 0;
            // With len 1000 and two buffered records of 600 bytes, the passes deliver 600 and 400.
            // The library reports 200 pending, which the next call fetches first.
            if (delivered >= len) {
                int n = 0;
                if (FN(SSL_pending)(c->ssl, &n) == 1)
                    s->pendingBytes = n;
                else
                    secussl_ErrTrace(me, "SSL_pending", c, c->ssl, 0);
                break;
            }
            // The loop goes on to use further records that are already buffered; the test on
            // delivered above prevents another network read.
            continue;
        }
        unsigned long st = stateOf(c);
        int io = FN(SSL_check_last_io)(c->ssl, r);
        if (c->hsPending) {
            if (io == ZCR_SSLIO_SHOULD_READ && rb->handshakeDone) {
                rb->handshakeDone = 0;
            }
            // The handshake is over when the library is in its finished state and the call either
            // did not fail or merely wants more input.
            bool done = st == ZCR_SSLST_OK && (r >= 0 || io == ZCR_SSLIO_SHOULD_READ);
            if (!done && (io == ZCR_SSLIO_SHOULD_READ || (r == 0 && io == ZCR_SSLIO_NONE))) {
                // The handshake goes on: a drive returns after its run unless
                // the next run is complete in the buffer already, which no
                // wait for the socket would bring.
                if (len == 0 && !bufferedRunComplete(rb)) break;
                continue;
            }
            if (done) {
                c->hsPending = 0;
                c->handshakes++;
                // With no output left, writing may begin. Otherwise secussl_FlushNetOut clears the
                // flag once the last handshake bytes have gone.
                if (unsent(c) <= 0) c->writeCheck = 0;
                if (r <= 0) r = 1;
            }
            // Completion and failure both arrive here; the role decides which function turns the
            // outcome into a return code.
            if (s->role == SSSL_ROLE_SERVER)
                rc = secussl_ServerHandshakeResult(me, "SSL_read", SSSLERR_SSL_READ, s, done ? 1 : r);
            else
                rc = SSLSessionStart(me, "SSL_read", SSSLERR_SSL_READ, s, done ? 1 : r);
            if (rc != 0) break;
            if (r > 1 && len > 0) {  // data decrypted together with the end of the handshake
                delivered += r;
                c->bytesRead += static_cast<unsigned long>(r);
            }
            int n = 0;
            if (FN(SSL_pending)(c->ssl, &n) == 1) s->pendingBytes = n;
            if (len == 0 || delivered >= len) break;
            continue;
        }
        // A record without payload is no end of data. The loop looks for the next record instead
        // of returning 0 bytes.
        if (r == -1 && io == ZCR_SSLIO_SHOULD_READ) {
            if (appRecord) secussl_trc(3, "  TLS app_data(23) record with 0 Bytes payload received (SSL_read()==-1)\n");
            continue;
        }
        if (r > 0) {  // data right after a renegotiation
            delivered += r;
            continue;
        }
        rc = secussl_ReadResult(me, s, r);
        break;
    }
    // An output error replaces success or a would-block, but not a more specific read error.
    if (flushRc != 0 && (rc == 0 || rc == SSSLERR_EWOULDBLOCK)) rc = flushRc;
    if (got) *got = delivered;
    // The caller gets the delivered data as a success; a would-block or a closed connection is
    // left for a later call to report.
    if (delivered > 0 && (rc == SSSLERR_EWOULDBLOCK || rc == SSSLERR_CONN_CLOSED)) rc = 0;
    return rc;
}

// ------------------------------------------------- non-blocking operations

namespace {

// Looks at the length field alone. SecuSSL_ReadNB uses it to tell a record that can be processed
// now from one that needs more network input.
bool runComplete(TlsRecordBuffer* rb) {
    int avail = rb->filled - rb->consumed;
    if (avail < 5) return false;
    const unsigned char* d = rb->data + rb->consumed;
    return avail >= be16(d + 3) + 5;
}

void handshakeStatus(SSSL_SESSION* s, SecuSSL_Conn* c) {
    // While output is waiting, the handshake depends on sending, and unsentStatus adds the write
    // flag. Only with nothing left to send is the peer's answer awaited.
    if (c->hsPending) s->ioState |= unsent(c) > 0 ? SSSL_IOS_HANDSHAKE : (SSSL_IOS_HANDSHAKE | SSSL_IOS_READ);
}

void unsentStatus(SSSL_SESSION* s, SecuSSL_Conn* c, bool handshakeFirstByte) {
    if (unsent(c) <= 0) return;
    s->ioState |= SSSL_IOS_WRITE;
    unsigned char b = c->wbuf->data[c->woff];
    // The two modes differ in what counts as handshake: when reading it is types 22 and 20, when
    // writing anything but application data, so an alert counts too.
    if (handshakeFirstByte ? (b == 22 || b == 20) : b != 23) s->ioState |= SSSL_IOS_HANDSHAKE;
}

}  // namespace

// Works in a fixed order: send old output, then drive a pending handshake, then encrypt new data.
// Each step runs only if the one before left nothing open. *written counts bytes the library has
// taken, even if their records still wait in the write window, so the caller must not pass those
// bytes again.
extern "C" int SecuSSL_WriteNB(SSSL_SESSION* s, const void* buf, int len, int* written) {
    if (written) *written = 0;
    SecuSSL_Conn* c = connOf(s);
    if (s == nullptr || c == nullptr) return SSSLERR_INTERNAL_BUG;
    s->ioState = 0;
    secussl_ClearError();
    int rc = 0, done = 0;
    if (unsent(c) > 0) {
        rc = secussl_FlushNetOut(s, c->wbuf, &c->woff, &s->timeout);
        if (rc == SSSLERR_CONN_CLOSED && s->role != SSSL_ROLE_SERVER && stateOf(c) == 4) secussl_showstate(c);
    }
    if (rc == 0 && unsent(c) <= 0 && c->hsPending) {
        int g = 0;
        // A call with len 0 drives the handshake and brings no application data.
        rc = secussl_read(s, &c->rb, nullptr, 0, &g);
    }
    if (rc == 0 && unsent(c) <= 0 && !c->hsPending && !c->writeCheck && c->ssl) {
        auto* p = static_cast<const unsigned char*>(buf);
        unsigned long before = c->bytesWritten;
        while (done < len) {
            // 16384 bytes is the most plaintext a TLS record can carry. 40000 bytes are written as
            // 16384, 16384 and 7232.
            int piece = len - done > 16384 ? 16384 : len - done;
            int r = FN(SSL_write)(c->ssl, p + done, piece);
            int net = c->wbuf ? c->wbuf->length - c->woff : 0;
            if (ct_level >= 3) {
                char t[160];
                if (r < 1)
                    snprintf(t, sizeof t, "SSL:SSL_write(len=%u)==%d", static_cast<unsigned>(piece), r);
                else
                    snprintf(t, sizeof t, "SSL:SSL_write(len=%u) net=%u  (out=%u of %u, prev=%lu)",
                             static_cast<unsigned>(piece), static_cast<unsigned>(net),
                             static_cast<unsigned>(done + (r > 0 ? r : 0)), static_cast<unsigned>(len), before);
                if (ct_level >= 4)
                    ZorISSLHexDump(4, t, p + done, static_cast<size_t>(piece < 16 ? piece : 16));
                else
                    secussl_trc(3, "  %s\n", t);
            }
            if (r == 0) {
                secussl_trc(1, "%.64s(): strange -- SSL_write()==0 ?\n", "SecuSSL_WriteNB");
                break;
            }
            if (r < 0) {
                rc = secussl_LibFailure(SSSLERR_SSL_WRITE);
                secussl_ErrTrace("SecuSSL_WriteNB", "SSL_write", c, c->ssl, r);
                break;
            }
            c->bytesWritten += static_cast<unsigned long>(r);
            // Counted before the flush: these bytes are encrypted in the window, and a would-block
            // below does not undo that.
            done += r;
            // Accepted data must leave a record in the window. Without one the bytes would be
            // reported as written but never reach the peer.
            if (net <= 0) {
                secussl_err("%.64s(): strange -- SSL_write()>0, but no network write data ?\n", "SecuSSL_WriteNB");
                rc = SSSLERR_SSL_WRITE;
                break;
            }
            rc = secussl_FlushNetOut(s, c->wbuf, &c->woff, &s->timeout);
            if (rc != 0) break;
        }
    }
    unsentStatus(s, c, false);
    handshakeStatus(s, c);
    if (written) *written = done;
    // Partial progress is a success with *written below len; SSSL_IOS_WRITE in ioState tells the
    // caller that output still waits.
    if (rc == SSSLERR_EWOULDBLOCK && done > 0) rc = 0;
    return rc;
}

// Besides the data, this reports how to go on: ioState names the socket events to wait for, and
// moreData says that another read can proceed without waiting.
extern "C" int SecuSSL_ReadNB(SSSL_SESSION* s, void* buf, int len, int* got) {
    if (got) *got = 0;
    SecuSSL_Conn* c = connOf(s);
    if (s == nullptr || c == nullptr) return SSSLERR_INTERNAL_BUG;
    s->ioState = 0;
    s->moreData = 0;
    secussl_ClearError();
    int rc = 0, g = 0;
    // Old output goes first. While some of it is stuck nothing is read, and the caller is told to
    // wait until the socket is writable.
    if (unsent(c) > 0) {
        rc = secussl_FlushNetOut(s, c->wbuf, &c->woff, &s->timeout);
        if (rc != 0 || unsent(c) > 0) {
            unsentStatus(s, c, true);
            return rc;
        }
    }
    // With len 0 and no handshake pending, the network is left alone unless SSSL_NBFL_READ_ZERO
    // asks for it.
    if (c->hsPending || len != 0 || (s->callFlags & SSSL_NBFL_READ_ZERO)) rc = secussl_read(s, &c->rb, buf, len, &g);
    if (c->hsPending) {
        handshakeStatus(s, c);
    } else {
        TlsRecordBuffer* rb = &c->rb;
        int avail = rb->filled - rb->consumed;
        if (s->pendingBytes == 0 && avail > 0) {
            // A complete record has already left the socket, so waiting for readability could
            // stall although data is there. moreData tells the caller to read again at once.
            if (runComplete(rb)) {
                s->moreData = 1;
            } else if (rc != SSSLERR_CONN_CLOSED) {
                s->ioState |= SSSL_IOS_READ;
            } else if (avail >= 5) {
                secussl_trc(2, "  Incomplete TLS record (%d of %d bytes) on conn close!\n", avail,
                            be16(rb->data + rb->consumed + 3) + 5);
            } else {
                secussl_trc(2, "  Incomplete TLS record header (%d bytes) on conn close!\n", avail);
            }
        } else if (avail == 0 && rc == SSSLERR_EWOULDBLOCK) {
            s->ioState |= SSSL_IOS_READ;
        }
        // Decrypted bytes held by the library are just as invisible to a wait on the socket.
        if (s->pendingBytes > 0) s->moreData = 1;
    }
    unsentStatus(s, c, true);
    if (got) *got = g;
    if (g > 0 && (rc == SSSLERR_EWOULDBLOCK || rc == SSSLERR_CONN_CLOSED)) rc = 0;
    if (g > 0 && s->role != SSSL_ROLE_SERVER) secussl_UpdateSessionId(s);
    return rc;
}

extern "C" int SecuSSL_SessionStartNB(SSSL_SESSION* s) {
    SecuSSL_Conn* c = connOf(s);
    if (s == nullptr || c == nullptr) return SSSLERR_INTERNAL_BUG;
    s->ioState = 0;
    s->state = 2;
    int rc = secussl_SetBlockmode(s);
    // A starting size only; secussl_read enlarges the buffer when a record needs more.
    if (rc == 0 && c->rb.data == nullptr) rc = secussl_GrowRecordBuffer(3500, &c->rb);
    if (rc == 0) {
        if (s->role == SSSL_ROLE_SERVER) {
            int g = 0;
            // The server has nothing to send first. This call waits for the ClientHello, and the
            // SSL object is made when that record is complete.
            rc = secussl_read(s, &c->rb, nullptr, 0, &g);
        } else {
            secussl_AutoSNI(s);
            rc = secussl_SSL_prepare(s);
            if (rc == 0) {
                int r = FN(SSL_connect)(c->ssl);
                // SSL_connect leaves the ClientHello in the write window and then finds no input,
                // so -1 with a wish to read is the normal outcome here.
                if (r < 1 && !(r == -1 && FN(SSL_check_last_io)(c->ssl, r) == ZCR_SSLIO_SHOULD_READ)) {
                    rc = secussl_LibFailure(SSSLERR_SSL_CONNECT);
                    secussl_ErrTrace("SecuSSL_SessionStartNB", "SSL_connect", c, c->ssl, r);
                    secussl_showstate(c);
                } else {
                    int w = 0;
                    // With no data to write, this call sends the ClientHello and, if it all went
                    // out, tries to read the answer.
                    rc = SecuSSL_WriteNB(s, nullptr, 0, &w);
                    if (rc == SSSLERR_CONN_CLOSED) {
                        // Called for its handling of the closed connection; its own return code is
                        // dropped and the caller gets the closed state.
                        SSLSessionStart("SecuSSL_SessionStartNB", "SSL_write", SSSLERR_SSL_WRITE, s, 1);
                        rc = SSSLERR_CONN_CLOSED;
                    }
                }
            }
        }
        // Blocking calls carried out here go on until the handshake is over.
        for (int i = 0; rc == 0 && s->blockType == 1 && c->hsPending && i < 1000; ++i) {
            int g = 0;
            // Output goes before input, since the peer may be waiting for these bytes before it
            // answers. The limit of 1000 rounds keeps the loop finite.
            if (unsent(c) > 0) rc = secussl_FlushNetOut(s, c->wbuf, &c->woff, &s->timeout);
            if (rc == 0) rc = secussl_read(s, &c->rb, nullptr, 0, &g);
        }
        // The last pass of the loop can complete the handshake and still leave its final output in
        // the window.
        if (rc == 0 && s->blockType == 1 && unsent(c) > 0) rc = secussl_FlushNetOut(s, c->wbuf, &c->woff, &s->timeout);
    }
    // SecuSSL_WriteNB may have set flags on the way, so the state is worked out anew from where
    // the session stands now.
    s->ioState = 0;
    unsentStatus(s, c, true);
    handshakeStatus(s, c);
    // A would-block is an unfinished start, not a failed one; the caller continues with
    // SecuSSL_ReadNB or SecuSSL_WriteNB.
    if (rc != 0 && rc != SSSLERR_EWOULDBLOCK) s->state = 7;
    return rc;
}

// Ends the session and releases the adapter's connection even when sending fails. The exception is
// SSSL_NBFL_ACCEPT_WOULDBLOCK: then a would-block returns early with everything still in place,
// and the caller has to call again.
extern "C" int SecuSSL_SessionDone(SSSL_SESSION* s) {
    secussl_ClearError();
    SecuSSL_Conn* c = connOf(s);
    if (s == nullptr || c == nullptr) return 0;
    int flushRc = 0, shutRc = 0;
    bool acceptBlock = (s->callFlags & SSSL_NBFL_ACCEPT_WOULDBLOCK) != 0;
    if (s->blockType == 0 && unsent(c) > 0) {
        int rc = secussl_FlushNetOut(s, c->wbuf, &c->woff, &s->timeout);
        if (rc == SSSLERR_EWOULDBLOCK || (rc == 0 && unsent(c) > 0)) {
            if (acceptBlock) return SSSLERR_EWOULDBLOCK;
            // Data already reported as written could not be sent. The error is remembered and the
            // teardown continues.
            flushRc = SSSLERR_UNSENT_DATA;
        }
    }
    if (c->ssl) {
        // With data records stuck in the window, a close notify could not follow them in order, so
        // the shutdown is left out.
        if (flushRc == 0) {
            int r = FN(SSL_shutdown)(c->ssl);
            if (r != 1) {
                int io = FN(SSL_check_last_io)(c->ssl, r);
                if (io < 3 || secussl_LastError() == 0x2000050Cu) {
                    // These outcomes do not count as a failed shutdown, and the error they left is
                    // cleared.
                    secussl_ClearError();
                } else {
                    shutRc = secussl_LibFailure(SSSLERR_SSL_SHUTDOWN);
                    secussl_ErrTrace("SecuSSL_SessionDone", "SSL_shutdown", c, c->ssl, r);
                }
            }
            if (s->blockType != 2 && unsent(c) > 0) {
                int rc = secussl_FlushNetOut(s, c->wbuf, &c->woff, &s->timeout);
                if (rc == SSSLERR_EWOULDBLOCK || (rc == 0 && unsent(c) > 0)) {
                    if (acceptBlock) return SSSLERR_EWOULDBLOCK;
                    flushRc = SSSLERR_UNSENT_CLNOTIFY;
                }
            }
        }
        // The certificates are not freed here; the pointer is dropped before the SSL object goes,
        // so that no peer query can use it afterwards.
        c->peerCerts = nullptr;
        FN(SSL_free)(c->ssl);
        c->ssl = nullptr;
    }
    c->wbuf = nullptr;
    c->rwin = nullptr;
    c->rbio = c->wbio = nullptr;
    secussl_FreeConn(s);
    // Data that did not reach the peer matters more than a failed shutdown, so it determines the
    // result.
    return flushRc != 0 ? flushRc : shutRc;
}

// ---------------------------------------------------------- peer queries

extern "C" int secussl_getcertificate(SecuSSL_Conn* c, int number, SecuSSL_Cert* out, int* root, int dump) {
    // Number 1 is the peer's own certificate and higher numbers are its chain. On success
    // out->data is a malloc copy of the encoding that the caller must free.
    if (root) *root = -1;
    if (out) *out = SecuSSL_Cert{nullptr, 0};
    if (c == nullptr || c->peerCerts == nullptr) return 0;
    ZcrCert* cert = FN(aux_get_Certificate_n_from_Certificates)(c->peerCerts, number);
    if (cert == nullptr) {
        // A missing number 1 is an error. A higher one means the end of the chain and returns 0
        // with out left empty, which SecuSSL_GetPeerInfo2 uses to stop.
        if (number == 1) {
            secussl_ErrTrace("secussl_getcertificate", "aux_get_Certificate_n_from_Certificates", c, nullptr, 0);
            return SSSLERR_PEER_INFO_FAILED;
        }
        return 0;
    }
    bool isRoot = false;
    if (number > 1) {
        ZcrDName* sub = FN(aux_get_subject_of_Certificate)(cert);
        ZcrDName* iss = FN(aux_get_issuer_of_Certificate)(cert);
        if (sub == nullptr || iss == nullptr) {
            secussl_ErrTrace("secussl_getcertificate", "aux_get_subject_of_Certificate", c, nullptr, 0);
            return SSSLERR_PEER_INFO_FAILED;
        }
        // Equal subject and issuer mark a certificate as a root. The names alone are compared
        // here, not the signature.
        if (FN(aux_cmp_DName)(sub, iss) == 0) {
            isRoot = true;
            if (root) *root = number;
        }
    }
    // An old entry in the error queue could otherwise be mistaken below for a memory failure of
    // this encoding.
    secussl_ClearError();
    ZcrOctetString* der = FN(e_Certificate)(cert);
    if (der == nullptr || der->length == 0 || der->data == nullptr) {
        // The library tells when the encoding failed for want of memory.
        const bool noMemory = der == nullptr && secussl_LastError() == ZCR_SSLE_NO_MEMORY;
        if (der) FN(aux_free_OctetString)(&der);
        secussl_ErrTrace("secussl_getcertificate", "e_Certificate", c, nullptr, 0);
        return noMemory ? SSSLERR_OUT_OF_MEMORY : SSSLERR_PEER_INFO_FAILED;
    }
    // The library's buffer must go back through its own free function, so the caller gets a copy
    // that plain free can release.
    auto* copy = static_cast<unsigned char*>(malloc(der->length));
    if (copy == nullptr) {
        secussl_trc(3, "ERROR: %.64s(): malloc(%lu) failed!\n", "secussl_getcertificate",
                    static_cast<unsigned long>(der->length));
        FN(aux_free_OctetString)(&der);
        return SSSLERR_OUT_OF_MEMORY;
    }
    memcpy(copy, der->data, der->length);
    if (ct_level >= 3 || (ct_level >= 2 && dump)) {
        char label[80];
        if (number == 1)
            snprintf(label, sizeof label, "peer certificate");
        else
            snprintf(label, sizeof label, "peer chain certificate #%d%.32s", number - 1, isRoot ? " =rootCA" : "");
        ZorISSLDumpCert(ct_level >= 3 ? 3 : 2, label, copy, der->length);
    }
    if (out) {
        out->data = copy;
        out->length = der->length;
    } else {
        free(copy);
    }
    FN(aux_free_OctetString)(&der);
    return 0;
}

extern "C" int secussl_SetCipherSuiteInfo(const char* caller, SecuSSL_Conn* c, int silent, char** name, uint16_t* id) {
    // c must hold an SSL object; it is used without a test. A name that is returned belongs to the
    // caller.
    if (name) *name = nullptr;
    if (id) *id = 0;
    ZcrCipherSuite cs = 0;
    const char* n = nullptr;
    unsigned int nl = 0;
    if (FN(SSL_get_cipher_suite_used)(c->ssl, &cs) != 1 || FN(SSL_CIPHER_SUITE_get_name_info)(cs, &n, &nl) != 1 ||
        n == nullptr) {
        const int rc = secussl_LibFailure(SSSLERR_PEER_INFO_FAILED);
        if (!silent) secussl_ErrTrace(caller, "SSL_get_cipher_suite_used", c, c->ssl, 0);
        return rc;
    }
    if (name && (*name = ZorISSLStrDup(n, nl)) == nullptr) return SSSLERR_OUT_OF_MEMORY;
    unsigned char b[4] = {0, 0, 0, 0};
    int bl = 4;
    // The library may lack this function, so its pointer is tested first. Without it *id stays 0
    // and the call still succeeds.
    if (id && FN(SSL_get_cipher_suite_used_id) && FN(SSL_get_cipher_suite_used_id)(c->ssl, b, &bl) == 1) {
        // The bytes C0 2F give 49199. A three-byte id is cut to its last two bytes, so 01 00 80
        // ends up as 128.
        unsigned v = static_cast<unsigned>(b[0]) * 256u + b[1];
        if (bl == 3) v = (v << 8) + b[2];
        *id = static_cast<uint16_t>(v & 0xffffu);
    }
    return 0;
}

namespace {

// A name's text as C memory of the layer; null with *noMemory set when the
// library or the copy ran out of memory for it.
char* dnText(ZcrDName* dn, bool* noMemory) {
    if (dn == nullptr) return nullptr;
    // The error queue is emptied so that the memory test below sees only what this conversion
    // reports.
    secussl_ClearError();
    char* t = FN(aux_sprint_DName)(dn);
    if (t == nullptr) {
        *noMemory = *noMemory || secussl_LastError() == ZCR_SSLE_NO_MEMORY;
        return nullptr;
    }
    char* copy = ZorISSLStrDup(t, 0);
    // The library's text is released whether or not the copy succeeded.
    FN(aux_free_String)(&t);
    if (copy == nullptr) *noMemory = true;
    return copy;
}

}  // namespace

extern "C" int SecuSSL_GetPeerInfo(SSSL_SESSION* s, SecuSSL_Cert* cert, char** subject, char** issuer, char** csName,
                                   uint16_t* csId, int* protoVersion, int silent) {
    // All outputs are cleared first, so they are defined on each return. Without a session or SSL
    // object the result is 0 with everything empty.
    if (cert) *cert = SecuSSL_Cert{nullptr, 0};
    if (subject) *subject = nullptr;
    if (issuer) *issuer = nullptr;
    if (csName) *csName = nullptr;
    if (csId) *csId = 0;
    if (protoVersion) *protoVersion = 0;
    SecuSSL_Conn* c = connOf(s);
    if (c == nullptr || c->ssl == nullptr) return 0;
    int rc = 0;
    // Frees what has been filled in so far and clears the pointers, so that after an error the
    // caller has nothing to release.
    auto failAll = [&](int code) {
        secussl_FreeCert(cert);
        if (subject) free(*subject), *subject = nullptr;
        if (issuer) free(*issuer), *issuer = nullptr;
        if (csName) free(*csName), *csName = nullptr;
        return code;
    };
    if (c->peerCerts) {
        ZcrCert* pc = FN(aux_get_Certificate_n_from_Certificates)(c->peerCerts, 1);
        if (pc == nullptr) {
            if (!silent) secussl_ErrTrace("SecuSSL_GetPeerInfo", "aux_get_Certificate_n_from_Certificates", c, nullptr, 0);
            return failAll(SSSLERR_PEER_INFO_FAILED);
        }
        int root = -1;
        if ((rc = secussl_getcertificate(c, 1, cert, &root, 0)) != 0) return failAll(rc);
        bool noMemory = false;
        char* sub = dnText(FN(aux_get_subject_of_Certificate)(pc), &noMemory);
        char* iss = sub != nullptr ? dnText(FN(aux_get_issuer_of_Certificate)(pc), &noMemory) : nullptr;
        // Both names are needed even if the caller asked for one or none; a certificate whose
        // names cannot be read is an error.
        if (sub == nullptr || iss == nullptr) {
            free(sub);
            free(iss);
            if (!silent) secussl_ErrTrace("SecuSSL_GetPeerInfo", "aux_sprint_DName", c, nullptr, 0);
            // A name that could not be had for memory was sent all the same.
            return failAll(noMemory ? SSSLERR_OUT_OF_MEMORY : SSSLERR_PEER_INFO_FAILED);
        }
        if (subject) *subject = sub;
        else free(sub);
        if (issuer) *issuer = iss;
        else free(iss);
    }
    int v = 0, pv = 0;
    // The library may not offer this query. In that case, or if the major version is not 3,
    // *protoVersion stays 0 without an error; 0x0303 is returned as 771.
    if (FN(SSL_get_protocol_version_numbers) && FN(SSL_get_protocol_version_numbers)(c->ssl, &v, &pv) == 1 &&
        (v >> 8) == 3 && protoVersion)
        *protoVersion = v & 0x3FF;
    rc = secussl_SetCipherSuiteInfo("SecuSSL_GetPeerInfo", c, silent, csName, csId);
    // A silent caller keeps the certificate and names even when the cipher suite is unknown; its
    // outputs are then empty.
    if (rc != 0 && !silent) return failAll(rc);
    return 0;
}

extern "C" int SecuSSL_GetPeerInfo2(SSSL_SESSION* s, int max, SecuSSL_Cert* chain, int* count,
                                    unsigned char* lastIsRoot, unsigned char* cipherId, int* cipherIdLen, int* keyBits,
                                    int silent) {
    if (count) *count = 0;
    if (lastIsRoot) *lastIsRoot = 0;
    // cipherId must have room for four bytes, however many of them cipherIdLen later declares
    // valid.
    if (cipherId) memset(cipherId, 0, 4);
    if (cipherIdLen) *cipherIdLen = 0;
    if (keyBits) *keyBits = 0;
    for (int i = 0; chain && i < max; ++i) chain[i] = SecuSSL_Cert{nullptr, 0};
    SecuSSL_Conn* c = connOf(s);
    if (c == nullptr || c->ssl == nullptr) return 0;
    int n = 0, root = -1;
    // A failure part-way frees the copies already made: the caller gets
    // either the whole result or nothing to free.
    auto dropCopies = [&]() {
        for (int i = 0; chain && i < n && i < max; ++i) {
            free(chain[i].data);
            chain[i] = SecuSSL_Cert{nullptr, 0};
        }
        if (count) *count = 0;
    };
    for (; chain && n < max; ++n) {
        int r = -1;
        // The peer's own certificate is number 1, so chain[0] receives number 2.
        int rc = secussl_getcertificate(c, n + 2, &chain[n], &r, 0);
        if (rc != 0) {
            dropCopies();
            return rc;
        }
        // Success without data marks the end of the chain, and n is then the number of copies
        // made.
        if (chain[n].data == nullptr) break;
        if (r > 0) root = r;
    }
    if (count) *count = n;
    if (root > 0) {
        // The numbers read run from 2 to n + 1. For three certificates n is 2, and a root with
        // number 3 is the last one. A root with number 2 stands before another certificate, which
        // is traced as a misconfiguration.
        if (root == n + 1) {
            if (lastIsRoot) *lastIsRoot = 1;
        } else if (!silent) {
            secussl_trc(2, "Misconfigured Peer %.256s? Cert %d of %d is RootCA certificate\n",
                        s->targetHost ? s->targetHost : "", root, n + 1);
        }
    }
    ZcrCipherSuite cs = 0;
    if (FN(SSL_get_cipher_suite_used)(c->ssl, &cs) != 1) {
        const int rc = secussl_LibFailure(SSSLERR_PEER_INFO_FAILED);
        if (!silent) secussl_ErrTrace("SecuSSL_GetPeerInfo2", "SSL_get_cipher_suite_used", c, c->ssl, 0);
        // The chain was already complete, but a failed call must leave nothing to free, so the
        // copies, the count and the root flag are all taken back.
        dropCopies();
        if (lastIsRoot) *lastIsRoot = 0;
        return rc;
    }
    int bits = 0;
    if (FN(SSL_CIPHER_SUITE_get_sym_key_size)(cs, &bits) != 1) {
        const int rc = secussl_LibFailure(SSSLERR_PEER_INFO_FAILED);
        if (!silent) secussl_ErrTrace("SecuSSL_GetPeerInfo2", "SSL_CIPHER_SUITE_get_key_size", c, c->ssl, 0);
        dropCopies();
        if (lastIsRoot) *lastIsRoot = 0;
        return rc;
    }
    if (keyBits) *keyBits = bits;
    unsigned char b[4] = {0, 0, 0, 0};
    int bl = 4;
    if (FN(SSL_get_cipher_suite_used_id) && FN(SSL_get_cipher_suite_used_id)(c->ssl, b, &bl) == 1) {
        if (cipherId) memcpy(cipherId, b, 4);
        if (cipherIdLen) *cipherIdLen = bl;
    } else {
        // If the library cannot supply the id, FF FF with length 2 stands in for it and the call
        // still succeeds.
        if (cipherId) cipherId[0] = cipherId[1] = 0xFF;
        if (cipherIdLen) *cipherIdLen = 2;
    }
    return 0;
}

extern "C" int SecuSSL_MatchTargetName(SSSL_SESSION* s, const char* subject, const char* target) {
    (void)subject;
    SecuSSL_Conn* c = connOf(s);
    // The comparison uses the certificate held by the connection; the subject text passed in plays
    // no part.
    ZcrCert* cert = c && c->peerCerts ? FN(aux_get_Certificate_n_from_Certificates)(c->peerCerts, 1) : nullptr;
    if (cert == nullptr) {
        secussl_ErrTrace("SecuSSL_MatchTargetName", "aux_get_Certificate_n_from_Certificates", c, nullptr, 0);
        return SSSLERR_PEER_INFO_FAILED;
    }
    // The matching code reaches the certificate through this table of functions, which is local
    // and needs to last only for the call.
    SSSL_CERT_FUNCS f = secussl_CertFuncs();
    return secussl_MatchServerCert(s, &f, cert, target);
}
