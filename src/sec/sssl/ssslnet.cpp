// Socket I/O of the SSL layer: reads and writes of the session's socket with
// time-outs (waiting with SiPoll, retrying interrupted and would-block
// calls), socket status and blocking mode, and the TLS receive buffer.
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "ssslint.h"
#include "ssslnet.h"

// Capacities that secussl_GrowRecordBuffer picks with the index (needed + 511) / 512, so an entry
// must not be smaller than its index times 512. Entry 7 (4064) serves requests of 3073 to 3584
// bytes, entry 8 (8128) those of 3585 to 4096.
extern "C" const int rdbuf_sizes[39] = {4064,  4064,  4064,  4064,  4064,  4064,  4064,  4064,  8128,  8128,
                                        8128,  8128,  8128,  8128,  8128,  8128,  12224, 12224, 12224, 12224,
                                        12224, 12224, 12224, 12224, 16320, 16320, 16320, 16320, 16320, 16320,
                                        16320, 16320, 20400, 20400, 20400, 20400, 20400, 20400, 20400};

namespace {

const char* errName(int rc) {
    const char* n = SiErrName(static_cast<unsigned>(rc));
    return n ? n : "??";
}

// Number of blanks that bring an error name to 11 characters in the trace lines: a name of 5
// characters gets 6, a name of 11 or more gets none. The callers pass it as the width of an empty
// string.
int pad(const char* name) {
    int n = static_cast<int>(strlen(name));
    return n < 11 ? 11 - n : 0;
}

SI_SOCK* sockOf(SSSL_SESSION* s) { return s ? static_cast<SI_SOCK*>(s->sockPtr) : nullptr; }

}  // namespace

extern "C" int ZorISSLElapsedMs(long sec, long usec) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    long ds = now.tv_sec - sec;
    // A clock that was set back by a second or more, or a distance far beyond an int of
    // milliseconds, counts as no time passed.
    if (ds < 0 || ds > 2147484) return 0;
    // The added 1000000 keeps the dividend positive when the microseconds are smaller than at the
    // start; the 1000 ms are taken off again. From 10 s 900000 us to 12 s 100000 us the sum is
    // 2000 + 200 - 1000 = 1200 ms.
    long ms = ds * 1000 + (now.tv_usec - usec + 1000000) / 1000 - 1000;
    // Close to the largest seconds difference the sum passes what an int
    // holds: it stays the largest time-out, never a negative one.
    return ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits for one event on one socket. *timeout is the limit on entry and the milliseconds left on
// return, so a caller that waits several times in a loop spends one common budget. A NULL timeout
// or -1 waits without limit.
extern "C" int ZorISSLSiPoll(SI_SOCK* sock, int16_t event, int16_t* revents, int* timeout) {
    const char* label = "SSL:SiPoll";
    if (sock == nullptr) {
        ssslTrcErr(1, true, "%s() called with si_sock==NULL\n", label);
        return SI_EINVAL;
    }
    int t = timeout ? *timeout : -1;
    const char* evt = event == SI_POLLIN ? "R" : "W";
    ssslTrcErr(2, false, "  --> %.32s(sock=%d, evt=%.16s, timeout=%4d ms)%.16s\n", label, sock->descriptor, evt, t,
         (t > 0 || t == -1) ? "" : " Huh!?");
    // With a time-out of 0 nothing is polled and *revents is not set. ZorISSLNetRead and
    // ZorISSLNetWrite therefore test *timeout for 0 before they call.
    if (t == 0) return SI_OK;
    struct timeval start {};
    if (t > 0 || ct_level >= 2) gettimeofday(&start, nullptr);
    SI_POLL_FD fd{sock->descriptor, event, 0};
    int ready = 0, sysErr = 0, rc = SI_OK, loops = 0;
    for (;;) {
        fd.revents = 0;
        rc = SiPoll(&fd, 1, t, &ready, &sysErr);
        if (rc == SI_EINTR) continue;
        // An unlimited wait that still comes back as a time-out is repeated, for up to 5000
        // rounds. The counter also goes up once for a limited wait, which is why the message below
        // tests t again.
        if (rc == SI_ETIMEOUT && ready == 0 && ++loops < 5000 && t == -1) continue;
        break;
    }
    if (loops > 0 && rc == SI_ETIMEOUT && t == -1)
        ssslTrcErr(1, true, "%.32s(sock=%d): poll EAGAIN looped %d times (max=%d)\n", label, sock->descriptor, loops, 5000);
    if (rc == SI_EINVAL)
        ssslTrcErr(1, true, "%.32s(sock=%d): poll(%d,%d,%d) caused EFAULT\n", label, sock->descriptor, sock->descriptor,
             static_cast<int>(event), t);
    bool ok = rc == SI_OK && ready > 0;
    // A poll that failed is reported as such: taken for a time-out, a broken
    // socket would be waited on again and again.
    bool failed = rc != SI_OK && rc != SI_ETIMEOUT;
    if (ok && revents) *revents = fd.revents;
    int slept = 0;
    if (t > 0 || ct_level >= 2) slept = ZorISSLElapsedMs(start.tv_sec, start.tv_usec);
    // Ready after 120 ms of 500 leaves 380. A time-out or a failure leaves 0, and -1 is never
    // changed.
    if (t > 0 && timeout) *timeout = ok ? (slept >= t ? 0 : t - slept) : 0;
    if (failed)
        ssslTrcErr(1, true, "%.32s(sock=%d): poll failed with %.48s (errno=%d)\n", label, sock->descriptor,
                   errName(rc), sysErr);
    ssslTrcErr(2, false, "  <-- %.32s(sock=%d, evt=%s, slept  =%4d ms) %.32s\n", label, sock->descriptor, evt, slept,
         ok ? "Ready" : failed ? "Failed!" : "Timeout!");
    return ok ? SI_OK : failed ? rc : SI_ETIMEOUT;
}

// Reads until at least want bytes are there, but offers SiRecv the whole free space, so *received
// can exceed want: with size 100 and want 5 a single call may deliver 100. The bytes that arrived
// are reported on errors and end of stream as well.
extern "C" int ZorISSLNetRead(SSSL_SESSION* s, void* buf, int size, int want, int* timeout, int* received) {
    if (received) *received = 0;
    SI_SOCK* sock = sockOf(s);
    if (size <= 0 || sock == nullptr || buf == nullptr) return SSSLERR_INTERNAL_BUG;
    if (want > size) want = size;
    if (want < 1) want = 1;
    auto* p = static_cast<unsigned char*>(buf);
    int got = 0, rc = SI_OK;
    while (got < want) {
        size_t n = 0;
        do rc = SiRecv(sock, p + got, static_cast<size_t>(size - got), 0, &n);
        while (rc == SI_EINTR);
        const char* name = errName(rc);
        ssslTrcErr(2, false, "  SSL:SiRecv(sock=%4d)==%2d (%.48s) %*.20s(in=%d, max=%d)%s\n", sock->descriptor, rc, name,
             pad(name), "", static_cast<int>(n), size - got, (rc == SI_OK && n == 0) ? " EOF!" : "");
        if (rc == SI_OK) {
            if (n == 0) {
                if (received) *received = got;
                return SSSLERR_CONN_CLOSED;
            }
            got += static_cast<int>(n);
            continue;
        }
        // SI_ETIMEOUT from SiRecv means that no data is there yet. Without a timeout pointer, or
        // with 0 left, the read does not wait; NULL is thus not the unlimited wait it is in
        // ZorISSLSiPoll.
        if (rc == SI_ETIMEOUT && timeout && *timeout != 0) {
            rc = ZorISSLSiPoll(sock, SI_POLLIN, nullptr, timeout);
            if (rc == SI_OK) continue;
        }
        break;
    }
    if (received) *received = got;
    if (got >= want) return 0;
    if (rc == SI_ETIMEOUT) return SSSLERR_EWOULDBLOCK;
    ssslTrcErr(1, true, "SSL:SiRecv(sock=%d) failed with %s\n", sock->descriptor, errName(rc));
    return rc == SI_ECONN_BROKEN ? SSSLERR_CONN_CLOSED : SSSLERR_SIRECV;
}

// Sends the rest again from p + done after each partial send. After SSSLERR_EWOULDBLOCK the caller
// has to go on at data + *sent, since those bytes have already been handed to the socket.
extern "C" int ZorISSLNetWrite(SSSL_SESSION* s, const void* data, int len, int* timeout, int* sent) {
    if (sent) *sent = 0;
    SI_SOCK* sock = sockOf(s);
    if (sock == nullptr) return SSSLERR_NEED_SI_SOCK;
    auto* p = static_cast<const unsigned char*>(data);
    int done = 0, rc = SI_OK;
    while (done < len) {
        size_t n = 0;
        do rc = SiSend(sock, p + done, static_cast<size_t>(len - done), 0, &n);
        while (rc == SI_EINTR);
        const char* name = errName(rc);
        ssslTrcErr(2, false, "  SSL:SiSend(sock=%4d)==%2d (%.48s) %*.20s(out=%d of %d)\n", sock->descriptor, rc, name,
             pad(name), "", static_cast<int>(n), len - done);
        if (rc == SI_OK) {
            done += static_cast<int>(n);
            continue;
        }
        if (rc == SI_ETIMEOUT && timeout && *timeout != 0) {
            rc = ZorISSLSiPoll(sock, SI_POLLOUT, nullptr, timeout);
            if (rc == SI_OK) continue;
        }
        break;
    }
    if (sent) *sent = done;
    if (done >= len) return 0;
    if (rc == SI_ETIMEOUT) return SSSLERR_EWOULDBLOCK;
    ssslTrcErr(1, true, "SSL:SiSend(sock=%d) failed with %s\n", sock->descriptor, errName(rc));
    return rc == SI_ECONN_BROKEN ? SSSLERR_CONN_CLOSED : SSSLERR_SISEND;
}

extern "C" int ZorISSLSiSetBlockMode(SI_SOCK* sock, int blocking) {
    if (sock == nullptr) return SSSLERR_NEED_SI_SOCK;
    int rc;
    do rc = SiSetBlockMode(sock, blocking ? 1 : 0);
    while (rc == SI_EINTR);
    char line[160];
    snprintf(line, sizeof line, "SSL:SiSetBlockMode(sock=%d, block=%.8s)==%d (%.48s)", sock->descriptor,
             blocking ? "TRUE" : "FALSE", rc, errName(rc));
    // The codes excluded here are the expected failures and are traced at level 2 below; others go
    // out at level 1. In both cases the caller gets an SSSLERR code.
    if (rc != SI_OK && rc != SI_ECONN_BROKEN && rc != SI_EINVAL && rc != SI_EINVAL_SOCK) {
        // Still a failure: the socket keeps a mode its user does not expect.
        ssslTrcErr(1, true, "(Unexpected rval) %s\n", line);
        return SSSLERR_BAD_SI_SOCK;
    }
    ssslTrcErr(2, false, "%s\n", line);
    if (rc == SI_ECONN_BROKEN) return SSSLERR_CONN_CLOSED;
    return rc == SI_OK ? 0 : SSSLERR_BAD_SI_SOCK;
}

// Looks at the connection by peeking one byte, which stays queued for the next read. Data waiting
// and nothing to read yet both give 0.
extern "C" int ZorISSLSiSockStatus(SI_SOCK* sock, int switchMode) {
    if (sock == nullptr) return SSSLERR_BAD_SI_SOCK;
    if (SI_MSG_PEEK == -1) {
        ssslTrcErr(2, false, "SI_MSG_PEEK==-1 for this Platform\n");
        return 0;
    }
    // On a blocking socket the peek would wait for data, so the socket is made non-blocking for it
    // and set back on the way out, also when the switch itself failed.
    if (switchMode) {
        int rc = ZorISSLSiSetBlockMode(sock, 0);
        if (rc != 0) {
            ssslTrcErr(2, false, "  SSL:SiSockStatus(): SiSetBlockMode failed\n");
            ZorISSLSiSetBlockMode(sock, 1);
            return rc;
        }
    }
    unsigned char b;
    size_t n = 0;
    int rc;
    do rc = SiRecv(sock, &b, 1, SI_MSG_PEEK, &n);
    while (rc == SI_EINTR);
    int result = 0;
    if (rc == SI_OK || rc == SI_ETIMEOUT) {
        ssslTrcErr(2, false, "  SSL:SiSockStatus(sock=%d) OK\n", sock->descriptor);
    } else {
        if (rc == SI_ECONN_BROKEN) {
            result = SSSLERR_CONN_CLOSED;
        } else {
            ssslTrcErr(1, true, "SiRecv(SI_MSG_PEEK) failed unexpectedly with %s\n", errName(rc));
            result = SSSLERR_BAD_SI_SOCK;
        }
        ssslTrcErr(2, false, "  SSL:SiSockStatus(sock=%d)==%d (%s)\n", sock->descriptor, result, ZorISSLErrorName(result));
    }
    if (switchMode) ZorISSLSiSetBlockMode(sock, 1);
    return result;
}

extern "C" int ZorISSLWaitReadable(SSSL_SESSION* s, int* timeout) {
    SI_SOCK* sock = sockOf(s);
    // Only a blocking socket (blocking type 2) is switched for the peek and
    // back; the socket of a time-out or non-blocking session stays as it is.
    int switchMode = s != nullptr && s->blockType == 2 ? 1 : 0;
    int status = ZorISSLSiSockStatus(sock, switchMode);
    // Without a positive time-out this is a plain status check: 0 then says that the socket is in
    // order, not that data is waiting.
    if (status != 0 || timeout == nullptr || *timeout <= 0) return status;
    int rc = ZorISSLSiPoll(sock, SI_POLLIN, nullptr, timeout);
    // A broken connection also ends the wait, so the status is checked once more before the caller
    // is told to read.
    if (rc == SI_OK) return ZorISSLSiSockStatus(sock, switchMode);
    if (rc == SI_ECONN_BROKEN) return SSSLERR_CONN_CLOSED;
    if (rc == SI_ETIMEOUT) return SSSLERR_EWOULDBLOCK;
    return SSSLERR_SIPEEK;
}

// Makes room for needed bytes in total, counted from the start of the buffer. If malloc fails the
// old buffer is left untouched; after a growth, pointers into the old block are no longer valid.
extern "C" int secussl_GrowRecordBuffer(int needed, SSSL_TLS_RECORD_BUFFER* b) {
    if (b == nullptr) return SSSLERR_INTERNAL_BUG;
    if (b->capacity >= needed) return 0;
    if (needed > 31776) return SSSLERR_TLS_RECORD_TOO_LARGE;
    // 5000 bytes give index 10 and so 8128; 20000 bytes lie above the table's use and give 20032.
    int cap = needed > 18464 ? needed + 32 : rdbuf_sizes[(needed + 511) / 512];
    auto* d = static_cast<unsigned char*>(malloc(static_cast<size_t>(cap)));
    if (d == nullptr) return SSSLERR_OUT_OF_MEMORY;
    int keep = b->filled - b->consumed;
    // The unread bytes move to the front. They fit, as they are no more than the old capacity,
    // which is smaller than needed.
    if (keep > 0 && b->data) memcpy(d, b->data + b->consumed, static_cast<size_t>(keep));
    free(b->data);
    b->data = d;
    b->filled = keep > 0 ? keep : 0;
    b->consumed = 0;
    b->capacity = cap;
    return 0;
}

// ---- sessions bound to a network-interface handle ----

extern "C" int ZorISSLGetSiSockFromNiHdl(NI_HDL hdl, SI_SOCK* sock) {
    // The handle's socket goes to a local record first, so *sock is written on success alone.
    SI_SOCK tmp{};
    NIERR rc = NiGetSiSocket(hdl, &tmp);
    if (rc != 0 || sock == nullptr) {
        // With a valid handle but no place for the result, rc is still 0; the message and the
        // return value need an error.
        if (rc == 0) rc = NIEINVAL;
        const char* n = NiErrName(rc);
        ssslTrcErr(1, true, "%.64s(): NiGetSiSock(ni_hdl=%lu)==%d (%.128s)\n", "ZorISSLGetSiSockFromNiHdl",
                   static_cast<unsigned long>(static_cast<unsigned>(hdl)), rc, n ? n : "??");
        return SSSLERR_BAD_NI_HDL;
    }
    static_assert(sizeof(SI_SOCK) == 16, "socket record size");
    memcpy(sock, &tmp, sizeof tmp);
    return 0;
}

extern "C" int ZorISSLNiPeerClosed(NI_HDL hdl) {
    if (NiHdlGetStatus(hdl) != NIECONN_BROKEN) return 0;
    ssslTrc(3, "  peer has already closed the connection\n");
    return SSSLERR_CONN_CLOSED;
}

extern "C" int ZorISSLNiSetBlockmode(NI_HDL hdl, int blocking) {
    if (hdl == -1) return SSSLERR_NEED_NI_HDL;
    NIERR rc = NiHdlSetBlockmode(hdl, blocking ? 1 : 0);
    if (rc == 0) return 0;
    const char* n = NiErrName(rc);
    ssslTrc(2, "NiHdlSetBlockmode(ni_hdl=%d,block=%s)==%d (%s)\n", hdl, blocking ? "TRUE" : "FALSE", rc, n ? n : "??");
    return SSSLERR_BAD_NI_HDL;
}
