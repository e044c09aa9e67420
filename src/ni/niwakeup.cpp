/* Network interface, wakeup sockets: server and client records over
 * loopback datagram handles, signal sending and collection. */
#include "niwakeup.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "dptrc.h"
#include "errrec.h"

namespace {
// Sends wakeup signals as datagrams over the loopback address. A server record holds a bound
// handle; each client record holds a handle connected to the server's port and points back to the
// server record. Executing sends one datagram, collecting reads them without waiting. The server
// record counts its clients, and once closed it stays allocated until the last one detaches,
// because clients still read it. Handles are held as references that are resolved before use, as a
// handle may be gone before its record.
const char* const kFile = "niwakeup";
const int kFamV4 = 2, kFamV6 = 10, kTypeDgram = 2;

// Server and client sockets both take their family from here and so match, as long as the setting
// does not change between opening and attaching.
int sockFamily() { return (NI_USE_IP_PROTO & 4) ? kFamV6 : kFamV4; }

// A handle with its own trace flag is traced at level 1, so its messages appear even when the
// general level is low.
int lv(const NITAB* h, int level) { return (h != nullptr && h->mTrace) ? 1 : level; }

NIERR invalAt(int line, const char* fn, const char* what) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}
/* Stamped with the caller's line: the check that failed. */
#define inval(fn, what) invalAt(__LINE__, fn, what)

// Only traces a wrong socket type; the caller goes on regardless.
void checkDgram(NITAB* h, const char* fn) {
    const SI_SOCK& s = h->con.mSocket;
    if (s.type != kTypeDgram)
        NiITrc(NiIHdlTrc(h), 1, "%s: no datagram sock %d (fam=%d; type=%d); hdl %d (state=0x%x)\n", fn, s.descriptor,
               s.family, s.type, h->mHdl, (unsigned)h->mType);
}

void freeServer(NI_WAKEUP_SERVER* s) { free(s); }

/* Closes the handle a record holds (h: its record, NULL when gone) and
 * clears the reference. A handle that went with the table (NiExit) is not
 * touched: NIEINVAL, as for any handle no longer valid. A server already
 * closed for its clients holds none: 0. */
/* stamps: own checks */
NIERR closeHeld(const char* fn, NI_HDL_REF* ref, NITAB* h, const char* what, uint16_t port) {
    NIERR rc = 0;
    if (h != nullptr) {
        rc = NiICloseHandle(h, 1);
    } else if (ref->hdl != -1) {
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: hdl %d of wakeup %s %d is gone", fn, ref->hdl, what,
                  (int)NiNtohs(port));
        NiITrc(tf, 2, "%s: hdl %d of wakeup %s %d is gone\n", fn, ref->hdl, what, (int)NiNtohs(port));
        rc = NIEINVAL;
    }
    // Cleared whether or not the close worked. NiWakeupDetach() relies on this empty state, hdl
    // -1, to see that a server was closed.
    NiIHdlRefSet(ref, nullptr);
    return rc;
}

/* New handle with an initialised loopback datagram socket; closed again on failure. */
NIERR newDgram(const char* fn, NITAB** ph) {
    NITAB* h = nullptr;
    NIERR rc = NiICreateHandle(&h, NI_INITIAL_CON, &tf);
    if (rc != 0) return rc;
    // Family and type must be in place before NiIInitSocket(), which gets this socket. *ph is set
    // only on success.
    h->con.mSocket.family = sockFamily();
    h->con.mSocket.type = kTypeDgram;
    h->con.mSocket.descriptor = NI_INVALID_SOCK;
    rc = NiIInitSocket(h, &h->con.mSocket);
    if (rc != 0) {
        NiITrc(NiIHdlTrc(h), 1, "%s: NiIInitSocket failed (rc=%d)\n", fn, rc);
        NiICloseHandle(h, 1);
        return rc;
    }
    *ph = h;
    return 0;
}
}  // namespace

extern "C" {

// Needs srv->addr filled in. The record is changed only after the bind worked, and srv->port then
// takes the value NiIBind() left in port, which is what clients connect to.
NIERR NiIWakeupBind(NI_WAKEUP_SERVER* srv) {
    static const char* const fn = "NiIWakeupBind";
    NITAB* h = nullptr;
    NIERR rc = newDgram(fn, &h);
    if (rc != 0) return rc;
    uint16_t port = 0xFFFF;
    rc = NiIBind(h, &srv->addr, &port, 0);
    if (rc != 0) {
        NiITrc(NiIHdlTrc(h), 1, "%s: NiIBind failed (rc=%d)\n", fn, rc);
        NiICloseHandle(h, 1);
        return rc;
    }
    NiISetState(h, NI_DG_UNCONNECTED, fn);
    NiIHdlRefSet(&srv->hdl, h);
    srv->port = port;
    return 0;
}

NIERR NiWakeupOpen(NI_WAKEUP_SERVER** pp) {
    static const char* const fn = "NiWakeupOpen";
    if (pp == nullptr) return inval(fn, "ppServer == NULL");
    // A pointer that is not NULL could be a live server, which would be lost by overwriting it.
    if (*pp != nullptr) return inval(fn, "*ppServer != NULL");
    NI_WAKEUP_SERVER* s = (NI_WAKEUP_SERVER*)calloc(1, sizeof *s);
    if (s == nullptr)
        return NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: malloc failed for %d bytes", fn, (int)sizeof *s);
    // calloc leaves handle number 0, which is not the empty mark, so the reference has to be
    // cleared explicitly.
    NiIHdlRefSet(&s->hdl, nullptr);
    s->port = 0xFFFF;
    s->clientCount = 0;
    NiGetLoopbackAddr(&s->addr);
    NIERR rc = NiIWakeupBind(s);
    if (rc != 0) {
        NiITrc(tf, 1, "%s: NiIWakeupBind failed (rc=%d)\n", fn, rc);
        freeServer(s);
        *pp = nullptr;
        return rc;
    }
    NITAB* h = NiIHdlRefGet(&s->hdl);
    NiITrc(NiIHdlTrc(h), lv(h, 3), "%s: new datagram wakeup server %d\n", fn, (int)NiNtohs(s->port));
    *pp = s;
    return 0;
}

// Failures of connect and of the port query are both reported as NIECONN_REFUSED, while those of
// creating the handle are passed through. On failure the new handle is closed and neither record
// has changed.
NIERR NiIWakeupConnect(NI_WAKEUP_CLIENT* c) {
    static const char* const fn = "NiIWakeupConnect";
    NI_WAKEUP_SERVER* srv = c->pServer;
    NITAB* h = nullptr;
    NIERR rc = newDgram(fn, &h);
    if (rc != 0) return rc;
    rc = NiIConnectSocket(h, &srv->addr, srv->port, NI_BLOCK, 1);
    if (rc != 0) {
        NiITrc(NiIHdlTrc(h), 1, "%s: NiIConnectSocket failed (rc=%d)\n", fn, rc);
        NiICloseHandle(h, 1);
        return NIECONN_REFUSED;
    }
    uint16_t own = 0;
    // The system picks the client's local port while connecting, so it has to be asked for
    // afterwards. Messages name the client by it.
    rc = NiIGetSockName(h, &h->con.mSocket, nullptr, &own, nullptr, 0, 1);
    if (rc != 0) {
        NiITrc(NiIHdlTrc(h), 1, "%s: NiIGetSockName failed (rc=%d)\n", fn, rc);
        NiICloseHandle(h, 1);
        return NIECONN_REFUSED;
    }
    NiISetState(h, NI_DG_CONNECTED, fn);
    NiIHdlRefSet(&c->hdl, h);
    c->port = own;
    // Counted as the last step, so a failed attach has nothing to take back.
    srv->clientCount++;
    return 0;
}

NIERR NiWakeupAttach(NI_WAKEUP_SERVER* srv, NI_WAKEUP_CLIENT** pp) {
    static const char* const fn = "NiWakeupAttach";
    if (srv == nullptr || pp == nullptr || *pp != nullptr) return NIEINVAL;
    NI_WAKEUP_CLIENT* c = (NI_WAKEUP_CLIENT*)calloc(1, sizeof *c);
    if (c == nullptr)
        return NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: malloc failed for %d bytes", fn, (int)sizeof *c);
    c->pServer = srv;
    NiIHdlRefSet(&c->hdl, nullptr);
    /* A closed server (or one whose handle NiExit took) has no port to
     * connect to. */
    NIERR rc = NiIHdlRefGet(&srv->hdl) == nullptr ? NIECONN_REFUSED : NiIWakeupConnect(c);
    if (rc != 0) {
        NiITrc(tf, 1, "%s: NiIWakeupConnect failed (%d)\n", fn, rc);
        free(c);
        *pp = nullptr;
        return rc;
    }
    NITAB* h = NiIHdlRefGet(&c->hdl);
    NiITrc(NiIHdlTrc(h), lv(h, 3), "%s: new wakeup client attached to %d->%d (%d)\n", fn, (int)NiNtohs(c->port),
           (int)NiNtohs(srv->port), (int)srv->clientCount);
    *pp = c;
    return 0;
}

NIERR NiIWakeupSend(NITAB* h, const void* data, int len) {
    static const char* const fn = "NiIWakeupSend";
    checkDgram(h, fn);
    size_t sent = 0;
    int sirc;
    do {
        // A signal may interrupt the call before anything is sent; the datagram is then simply
        // sent again.
        sirc = SiSend(&h->con.mSocket, data, (size_t)len, 0, &sent);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK)
        return NiISiErrorToNiRc(sirc, SI_FN_SEND, h, &h->con.mSocket, h->con.mSocket.lastError, nullptr, nullptr,
                                nullptr, fn, kFile, __LINE__, 1);
    // A datagram goes out whole or not at all, so a different length is an internal error and the
    // rest is not sent on.
    if ((int)sent != len) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: invalid length (%d<>%d)", fn, (int)sent, len);
        NiITrc(NiIHdlTrc(h), 1, "%s: invalid length (%d<>%d) for hdl %d\n", fn, (int)sent, len, h->mHdl);
        return NIEINTERN;
    }
    return 0;
}

/* stamps: own checks */
static NIERR execCommon(NI_WAKEUP_CLIENT* c, const void* data, int len, bool two, const char* fn) {
    if (c == nullptr) return inval(fn, "pClient == NULL");
    NI_WAKEUP_SERVER* srv = c->pServer;
    NITAB* h = NiIHdlRefGet(&c->hdl);
    // The server may have been closed before its clients. Its record can still be read here
    // because this client is counted in it.
    if (srv == nullptr || NiIHdlRefGet(&srv->hdl) == nullptr) {
        NiITrc(NiIHdlTrc(h), lv(h, 2), "%s: wakeup server %d already closed\n", fn,
               srv != nullptr ? (int)NiNtohs(srv->port) : -1);
        return NIECONN_BROKEN;
    }
    if (h == nullptr) {
        NiITrc(tf, 2, "%s: hdl %d of wakeup client %d is gone\n", fn, c->hdl.hdl, (int)NiNtohs(c->port));
        return NIECONN_BROKEN;
    }
    // Length 0 is allowed, even without data, and sends an empty datagram. NiWakeupCollect2()
    // delivers it with length 0, whereas NiWakeupCollect() treats it as foreign.
    if (len < 0 || (len > 0 && data == nullptr)) return inval(fn, "pData/dataLen");
    if (two)
        NiITrc(NiIHdlTrc(h), lv(h, 3), "%s: send wakeup signal to %d->%d (len=%d; sock %d)\n", fn,
               (int)NiNtohs(c->port), (int)NiNtohs(srv->port), len, h->con.mSocket.descriptor);
    else
        NiITrc(NiIHdlTrc(h), lv(h, 3), "%s: send wakeup signal to %d->%d (sock %d)\n", fn, (int)NiNtohs(c->port),
               (int)NiNtohs(srv->port), h->con.mSocket.descriptor);
    return NiIWakeupSend(h, data, len);
}

NIERR NiWakeupExec(NI_WAKEUP_CLIENT* c) {
    static const char sig = NI_WAKEUP_SIGNAL;
    return execCommon(c, &sig, 1, false, "NiWakeupExec");
}

// The content is up to the caller and is meant for NiWakeupCollect2(); NiWakeupCollect() accepts
// nothing but the single signal byte.
NIERR NiWakeupExec2(NI_WAKEUP_CLIENT* c, const void* data, int len) {
    return execCommon(c, data, len, true, "NiWakeupExec2");
}

// Has two modes. With collect set it empties the socket and counts the signals; otherwise it
// delivers one datagram and returns. NIETIMEOUT means that nothing was there.
NIERR NiIWakeupReceive(NITAB* h, int collect, int* pCount, void* buf, int size, int* pLen) {
    static const char* const fn = "NiIWakeupReceive";
    if (pCount != nullptr) *pCount = 0;
    checkDgram(h, fn);
    int count = 0;
    for (;;) {
        NIERR rc = NiIPeek(h, SI_PEEK_RD, 0);
        // The peek waits 0, so a timeout just means the queue is empty and is the normal end of
        // the loop.
        if (rc == NIETIMEOUT) break;
        if (rc != 0) return rc;
        unsigned char from[SI_IN6ADDR_LEN] = {0};
        uint16_t fromPort = 0;
        size_t got = 0;
        int sirc;
        /* Never wait here: the peek may report a socket that has nothing
         * left to take. The datagram's own length comes back even when the
         * buffer took less of it. */
        do {
            sirc = SiRecvFrom(&h->con.mSocket, buf, (size_t)size, MSG_DONTWAIT | MSG_TRUNC, from, sizeof from,
                              &fromPort, &got);
        } while (sirc == SI_EINTR);
        // Readable according to the peek, yet nothing to take: treated like an empty queue.
        if (sirc == SI_ETIMEOUT) break;
        if (sirc != SI_OK)
            return NiISiErrorToNiRc(sirc, SI_FN_RECVFROM, h, &h->con.mSocket, h->con.mSocket.lastError, nullptr,
                                    nullptr, nullptr, fn, kFile, __LINE__, 1);
        NiITraceSockAddr(h, &h->con.mSocket, from, fromPort, 0, 2, "%s: hdl %d received %u bytes from %%s\n", fn,
                         h->mHdl, (unsigned)got);
        if (!collect) {
            /* A datagram longer than the buffer lost its end: refused, as a
             * message read into a buffer too small for it. */
            if (got > (size_t)size) {
                if (pLen != nullptr) *pLen = 0;
                NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: hdl %d buffer too small (%d<%u)", fn, h->mHdl,
                          size, (unsigned)got);
                NiITrc(NiIHdlTrc(h), 1, "%s: hdl %d buffer too small (%d<%u); datagram dropped\n", fn, h->mHdl, size,
                       (unsigned)got);
                return NIETOO_SMALL;
            }
            if (pLen != nullptr) *pLen = (int)got;
            return 0;
        }
        // The length is tested first, so the buffer is looked at only when exactly one byte
        // arrived. The foreign datagram is already consumed, and *pCount keeps the signals counted
        // before it.
        if (got != 1 || ((unsigned char*)buf)[0] != NI_WAKEUP_SIGNAL) {
            NiITrc(NiIHdlTrc(h), 1, "%s: hdl %d received foreign datagram of %u bytes\n", fn, h->mHdl, (unsigned)got);
            return NIETOO_BIG;
        }
        ++count;
        if (pCount != nullptr) *pCount = count;
    }
    // Example: three queued signals are read in three rounds, the fourth peek times out, and the
    // result is 0 with a count of 3. Without collect this point is reached only when nothing was
    // received.
    if (collect && count > 0) return 0;
    return NIETIMEOUT;
}

NIERR NiWakeupCollect(NI_WAKEUP_SERVER* srv, int* pCount) {
    static const char* const fn = "NiWakeupCollect";
    if (srv == nullptr) return inval(fn, "pServer == NULL");
    NITAB* h = NiIHdlRefGet(&srv->hdl);
    if (h == nullptr) return inval(fn, "server closed");
    unsigned char buf[1024];
    return NiIWakeupReceive(h, 1, pCount, buf, sizeof buf, nullptr);
}

// Takes one datagram per call, so several signals need several calls. *pLen is not written when
// the call ends with NIETIMEOUT.
NIERR NiWakeupCollect2(NI_WAKEUP_SERVER* srv, void* buf, int size, int* pLen) {
    static const char* const fn = "NiWakeupCollect2";
    if (srv == nullptr) return inval(fn, "pServer == NULL");
    NITAB* h = NiIHdlRefGet(&srv->hdl);
    if (h == nullptr) return inval(fn, "server closed");
    if (buf == nullptr || size <= 0) return inval(fn, "pBuffer/bufferLen");
    return NiIWakeupReceive(h, 0, nullptr, buf, size, pLen);
}

// Gives -1 for a NULL server and also when its handle is already gone.
NI_HDL NiWakeupGetNiHdl(NI_WAKEUP_SERVER* srv) {
    if (srv == nullptr) {
        inval("NiWakeupGetNiHdl", "pServer == NULL");
        return -1;
    }
    NITAB* h = NiIHdlRefGet(&srv->hdl);
    return h != nullptr ? h->mHdl : -1;
}

int NiWakeupGetCntNo(NI_WAKEUP_SERVER* srv) {
    if (srv == nullptr) {
        inval("NiWakeupGetCntNo", "pServer == NULL");
        return -1;
    }
    return (int)srv->clientCount;
}

NIERR NiWakeupClose(NI_WAKEUP_SERVER** pp) {
    static const char* const fn = "NiWakeupClose";
    if (pp == nullptr) return inval(fn, "ppServer == NULL");
    if (*pp == nullptr) return inval(fn, "*ppServer == NULL");
    NI_WAKEUP_SERVER* s = *pp;
    NITAB* h = NiIHdlRefGet(&s->hdl);
    // Trace target and level are fetched while the handle is still open, because they are used
    // after closing it.
    CTrcHandle t = NiIHdlTrc(h);
    int level = lv(h, 3);
    NIERR rc = closeHeld(fn, &s->hdl, h, "server", s->port);
    // Attached clients still point to this record, so it is freed here only without any. Otherwise
    // the last NiWakeupDetach() frees it. The caller's pointer is cleared in both cases.
    if (s->clientCount > 0) {
        NiITrc(t, level, "%s: close wakup server %d\n", fn, (int)NiNtohs(s->port));
    } else {
        NiITrc(t, level, "%s: delete wakup server %d\n", fn, (int)NiNtohs(s->port));
        freeServer(s);
    }
    *pp = nullptr;
    return rc;
}

NIERR NiWakeupDetach(NI_WAKEUP_CLIENT** pp) {
    static const char* const fn = "NiWakeupDetach";
    if (pp == nullptr) return inval(fn, "ppClient == NULL");
    if (*pp == nullptr) return inval(fn, "*ppClient == NULL");
    NI_WAKEUP_CLIENT* c = *pp;
    NITAB* h = NiIHdlRefGet(&c->hdl);
    CTrcHandle t = NiIHdlTrc(h);
    int level = lv(h, 3);
    NIERR rc = closeHeld(fn, &c->hdl, h, "client", c->port);
    NI_WAKEUP_SERVER* s = c->pServer;
    if (s != nullptr) {
        if (s->clientCount > 0) s->clientCount--;
        int port = (int)NiNtohs(s->port);
        // Frees the server record only if the server was closed earlier and this was its last
        // client. Example: with two clients, closing the server leaves the record at count 2; the
        // first detach brings it to 1, the second to 0 and frees it. An open server stays, even
        // with no clients.
        if (s->hdl.hdl == -1 && s->clientCount == 0) {
            NiITrc(t, level, "%s: last wakeup client detached from %d\n", fn, port);
            freeServer(s);
        } else {
            NiITrc(t, level, "%s: wakeup client detached from %d (%d)\n", fn, port, (int)s->clientCount);
        }
    }
    // The client record goes even when closing its handle failed; rc only reports that failure.
    free(c);
    *pp = nullptr;
    return rc;
}

}  // extern "C"
