/* Network interface, buffered layer: passing an open handle (listen or
 * connected) to another local process over a buffered Unix-domain
 * connection, as a handshake of control operations around the descriptor
 * passing of the socket layer. */
#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "nibuf.h"
#include "zorstr.h"

namespace {
const char* const kFile = "nibufpass";

/* Offer of a handle (operation 8). */
enum { OFF_ZERO, OFF_STATE, OFF_TALKMODE, OFF_BUFFERED, OFF_BLOCK, OFF_COUNT, OFF_LEN };

NITAB* checkHdlAt(int line, NI_HDL hdl, const char* fn) {
    return NiICheckHdl(hdl, fn, kFile, line, true);
}
/* Stamped with the caller's line. */
#define checkHdl(hdl, fn) checkHdlAt(__LINE__, hdl, fn)

const char* famText(const SI_SOCK* s) {
    return s->family == 1 ? "UD" : s->family == 2 ? "I4" : s->family == 10 ? "I6" : "??";
}
const char* typeText(const SI_SOCK* s) { return s->type == 1 ? "ST" : s->type == 2 ? "DG" : "??"; }

void putBE32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

/* Extensions with a transfer running (their handle to pass set), counted
 * for the table they were started in: a close looks for the carriers of
 * the handle it closes only while there are any. */
uint32_t g_sending = 0;
uint32_t g_sendingGen = 0;

uint32_t& sendingCount() {
    if (g_sendingGen != NiIHdlTableGen()) {
        g_sendingGen = NiIHdlTableGen();
        g_sending = 0;
    }
    return g_sending;
}

void setSendHdl(NIBUF_HDL* b, NITAB* p) {
    if (b->mpSendHdl.hdl == -1) sendingCount()++;
    NiIHdlRefSet(&b->mpSendHdl, p);
    b->passSent = 0;
}

/* Forgets the handle to pass; the transfer itself goes on while its
 * sockets are out and the confirmation is awaited. */
void forgetSendHdl(NIBUF_HDL* b) {
    if (b->mpSendHdl.hdl != -1 && sendingCount() > 0) sendingCount()--;
    NiIHdlRefSet(&b->mpSendHdl, nullptr);
}

void clearSendHdl(NIBUF_HDL* b) {
    forgetSendHdl(b);
    b->passSent = 0;
}

/* Closes the handshake a failure leaves open; the failure's own code is
 * what the caller gets, a failing close is traced. */
void closeHandshake(NITAB* h, NIBUF_HDL* b, const char* fn) {
    if (b->hsCount == 0) return;
    NIERR rc = NiBufISetHS(h, b, 0);
    if (rc != 0) NiITrc(NiIHdlTrc(h), 1, "%s: NiBufISetHS failed (rc=%d)\n", fn, rc);
}

/* A carrier whose handle to pass is being closed: the transfer ends, and
 * the carrier keeps an error, since its peer waits for a handle that will
 * not come and would take whatever follows on the stream for one. */
void endClosedTransfer(NITAB* c, void* arg) {
    static const char* const fn = "NiBufIHdlClosing";
    const NITAB* x = (const NITAB*)arg;
    NIBUF_HDL* b = (NIBUF_HDL*)c->mpBuf;
    if (c == x || b == nullptr || c->mpBufFuncs == nullptr) return;
    if (b->mpSendHdl.hdl != x->mHdl || b->mpSendHdl.tableGen != NiIHdlTableGen()) return;
    if (b->passSent) {
        /* Its sockets are with the peer already: the confirmation ends the
         * transfer, and there is nothing left here to mark as passed. */
        forgetSendHdl(b);
        NiITrc(NiIHdlTrc(c), NiIHdlLevel(c, 2), "%s: hdl %d closed after it was sent over hdl %d\n", fn, x->mHdl,
               c->mHdl);
        return;
    }
    clearSendHdl(b);
    NiBufISetStatus(c, b, NI_BUFSTAT_OK);
    closeHandshake(c, b, fn);
    /* The error belongs to the carrier, which reports it at its next call;
     * the record the close leaves its caller stays as it was. */
    char* rec = nullptr;
    unsigned recLen = 0;
    char saved[ERR_MAX_INFO_LEN];
    if (!ErrIsSet() || ErrIGetBuffers(&rec, &recLen) != ERR_OK || recLen > sizeof saved) recLen = 0;
    if (recLen > 0) memcpy(saved, rec, recLen);
    NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: hdl %d closed while passed over hdl %d", fn, x->mHdl,
              c->mHdl);
    NiITrc(NiIHdlTrc(c), 1, "%s: hdl %d closed while passed over hdl %d\n", fn, x->mHdl, c->mHdl);
    NIERR rc = NiBufISetError(c, b, NIEINTERN);
    if (rc != NIEINTERN) NiITrc(NiIHdlTrc(c), 1, "%s: NiBufISetError failed (rc=%d)\n", fn, rc);
    if (recLen > 0)
        ErrCpTo(saved, recLen);
    else
        ErrClear();
}

/* Takes a handle that arrived: out, cleared from the extension. */
NIERR takeAccepted(NITAB* h, NIBUF_HDL* b, NI_HDL* out) {
    *out = b->mpAcceptedHdl->mHdl;
    b->mpAcceptedHdl = nullptr;
    if (b->mpInMsg == &niBufNotice) b->mpInMsg = nullptr;
    return NiBufISelUpdate(h, b);
}
}  // namespace

extern "C" {

void NiBufIHdlClosing(NITAB* h) {
    if (sendingCount() > 0) NiIWalkNitab(endClosedTransfer, h);
}

void NiBufIDropTransfer(NIBUF_HDL* b) { clearSendHdl(b); }

NIERR NiBufISendSocket(NITAB* h, NIBUF_HDL* b, SI_SOCK* sock, unsigned int pid) {
    static const char* const fn = "NiBufISendSocket";
    (void)pid; /* the descriptor passing of this platform needs no process id */
    int sirc;
    do {
        sirc = SiSendSocket(&h->con.mSocket, sock);
    } while (sirc == SI_EINTR);
    if (sirc == SI_OK) return 0;
    clearSendHdl(b);
    NiBufISetStatus(h, b, NI_BUFSTAT_OK);
    closeHandshake(h, b, fn);
    NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: SiSendSocket failed (sirc=%d) for sock %d over hdl %d", fn,
              sirc, sock->descriptor, h->mHdl);
    NiITrc(NiIHdlTrc(h), 1, "%s: SiSendSocket failed (sirc=%d) for sock %d over hdl %d\n", fn, sirc, sock->descriptor,
           h->mHdl);
    return NIEINTERN;
}

NIERR NiBufSendHandle(NI_HDL hdl, NI_HDL passHdl, int timeout, int param) {
    static const char* const fn = "NiBufSendHandle";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    NITAB* p = checkHdl(passHdl, fn);
    if (p == nullptr) return NIEINVAL;
    NIBUF_HDL* b = nullptr;
    NIERR rc = NiBufIGetBufHdl(h, &b);
    if (rc != 0) return rc;
    rc = NiBufICheckError(h, b);
    if (rc != 0) return rc;
    /* A routed connection (the flag cleared by the route connect) ends at
     * its router, which is no place for a handle. */
    if (h->mType == NI_LISTEN || h->mType == NI_RI_LISTEN || h->con.mSocket.family != 1 || h->con.mSocket.type != 1 ||
        !b->uds)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: got nonlocal hdl %d (%s; %s)", fn, hdl,
                          famText(&h->con.mSocket), typeText(&h->con.mSocket));
    if (p == h) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: invalid hdl %d", fn, passHdl);
    /* A routed connection passes no handles, but the offer has no room for
     * its routed mark: in the other process one whose first hop is reached
     * over a Unix-domain socket would pass to its router. It stays here. */
    if (p->mType != NI_LISTEN && p->mType != NI_RI_LISTEN && p->mRouted && p->con.mSocket.family == 1)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: routed hdl %d cannot be passed", fn, passHdl);
    if (b->mpReadyQueue != nullptr) {
        rc = NiBufISendReadyQueue(h, b, timeout);
        if (rc == NIETIMEOUT) {
            NiITrc(NiIHdlTrc(h), 2, "%s: pending data in out-queue\n", fn);
        } else if (rc != 0) {
            NiITrc(NiIHdlTrc(h), 1, "%s: NiBufISendReadyQueue failed (rc=%d)\n", fn, rc);
            return rc;
        }
    }
    if (b->mpInBuf != nullptr) NiITrc(NiIHdlTrc(h), 1, "%s: pending data in in-queue\n", fn);
    if (b->mpSendHdl.hdl != -1 || b->passSent) {
        rc = NiBufIEmptyOutQueue(h, b, timeout);
        if (rc != 0) return rc;
    }
    setSendHdl(b, p);
    NiITrc(NiIHdlTrc(h), 2, "%s: starting transfer of hdl %d over hdl %d\n", fn, passHdl, hdl);
    unsigned char offer[OFF_LEN] = {0, 0, 0, 0, 0, 0};
    NIBUF_HDL* pb = (NIBUF_HDL*)p->mpBuf;
    bool isListen = p->mType == NI_LISTEN;
    offer[OFF_STATE] = p->mType;
    if (param) {
        offer[OFF_TALKMODE] = pb != nullptr ? pb->talkMode : 0;
        offer[OFF_BUFFERED] = pb != nullptr ? 1 : (isListen && p->lis.mAcceptInit != nullptr) ? 1 : 0;
        offer[OFF_BLOCK] = p->mBlockMode;
    } else {
        offer[OFF_BUFFERED] = 1;
    }
    offer[OFF_COUNT] = (isListen && p->lis.mIPSocket.descriptor != NI_INVALID_SOCK &&
                        p->lis.mUDSocket.descriptor != NI_INVALID_SOCK)
                           ? 2
                           : 1;
    NiBufISetStatus(h, b, NI_BUFSTAT_SENDING);
    rc = NiBufISetHS(h, b, 1);
    bool opened = rc == 0;
    if (rc == 0) rc = NiBufISendMsg(h, timeout, NI_OPCODE_HDL_OFFER, offer, OFF_LEN);
    if (rc != 0) {
        clearSendHdl(b);
        NiBufISetStatus(h, b, NI_BUFSTAT_OK);
        if (opened) closeHandshake(h, b, fn);
        return rc;
    }
    rc = NiBufIFinishHandshake(h, b, timeout);
    if (rc == NIEPING) {
        if (b->mpInMsg == nullptr) b->mpInMsg = &niBufNotice;
        return NIETIMEOUT;
    }
    if (rc == NIEACCEPT) return NIETIMEOUT;
    return rc;
}

NIERR NiBufIProcPassOp(NITAB* h, NIBUF_HDL* b, int op, const unsigned char* payload, uint32_t n) {
    static const char* const fn = "NiBufIProcPassOp";
    CTrcHandle t = NiIHdlTrc(h);
    if (op == NI_OPCODE_READY_FOR_HDL) {
        /* The handle to pass is taken by its number: one closed meanwhile
         * (its slot perhaps reused) is none. */
        NITAB* p = NiIHdlRefGet(&b->mpSendHdl);
        if (b->status != NI_BUFSTAT_SENDING || p == nullptr || n < 4) {
            NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: invalid internal state (hdl %d;%d;%p;%d<%d)", fn,
                      h->mHdl, b->status, (void*)p, (int)n, 4);
            NiITrc(t, 1, "%s: invalid internal state (hdl %d;%d;%p;%d<%d)\n", fn, h->mHdl, b->status, (void*)p,
                   (int)n, 4);
            return NIEINTERN;
        }
        unsigned pid = (unsigned)payload[0] << 24 | (unsigned)payload[1] << 16 | (unsigned)payload[2] << 8 | payload[3];
        NiITrc(t, NiIHdlLevel(h, 2), "%s: sending hdl %d over hdl %d to pid %d\n", fn, p->mHdl, h->mHdl, (int)pid);
        /* The descriptors travel in the byte stream: whatever is still
         * queued for it has to be out first. */
        NIERR rc = NiBufISendReadyQueue(h, b, 5000);
        if (rc != 0) {
            if (rc == NIETIMEOUT) NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: out-queue of hdl %d blocked", fn, h->mHdl);
            return rc == NIETIMEOUT ? NIEINTERN : rc;
        }
        if (p->mType == NI_RI_LISTEN)
            return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: invalid type of hdl %d", fn, p->mHdl);
        if (p->mType == NI_LISTEN) {
            if (p->lis.mUDSocket.descriptor != NI_INVALID_SOCK) {
                rc = NiBufISendSocket(h, b, &p->lis.mUDSocket, pid);
                if (rc != 0) return rc;
            }
            if (p->lis.mIPSocket.descriptor != NI_INVALID_SOCK) {
                rc = NiBufISendSocket(h, b, &p->lis.mIPSocket, pid);
                if (rc != 0) return rc;
            }
        } else {
            rc = NiBufISendSocket(h, b, &p->con.mSocket, pid);
            if (rc != 0) return rc;
        }
        b->passSent = 1;
        NiITrc(t, NiIHdlLevel(h, 2), "%s: sent hdl %d successfully\n", fn, p->mHdl);
        return NIEOPCODE;
    }
    if (op == NI_OPCODE_HDL_ACCEPTED) {
        NITAB* p = NiIHdlRefGet(&b->mpSendHdl);
        if (b->status != NI_BUFSTAT_SENDING || (p == nullptr && !b->passSent)) {
            NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: invalid internal state (hdl %d;%d;%p)", fn, h->mHdl,
                      b->status, (void*)p);
            NiITrc(t, 1, "%s: invalid internal state (hdl %d;%d;%p)\n", fn, h->mHdl, b->status, (void*)p);
            return NIEINTERN;
        }
        NIBUF_HDL* pb = p != nullptr ? (NIBUF_HDL*)p->mpBuf : nullptr;
        if (pb != nullptr) {
            NiISetErr(kFile, __LINE__, NIEPASSED, nullptr, "%s:  passed by hdl %d", fn, h->mHdl);
            NIERR rc = NiBufISetError(p, pb, NIEPASSED);
            if (rc != NIEPASSED) {
                NiITrc(t, 1, "%s: NiBufISetError failed (rc=%d)\n", fn, rc);
                return rc;
            }
            ErrClear();
        }
        clearSendHdl(b);
        NiBufISetStatus(h, b, NI_BUFSTAT_OK);
        NIERR rc = NiBufISetHS(h, b, 0);
        if (rc != 0) return rc;
        return NIEOPCODE;
    }
    /* Offer of a handle. Descriptors pass only over a Unix-domain
     * connection of its own (not one that leads through a router): on
     * any other the offer is refused with an error reply and the stream
     * is left as it is. */
    if (!b->uds) {
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: handle offer refused on nonlocal hdl %d (%s; %s)", fn,
                  h->mHdl, famText(&h->con.mSocket), typeText(&h->con.mSocket));
        NiITrc(t, 1, "%s: handle offer refused on nonlocal hdl %d (%s; %s)\n", fn, h->mHdl,
               famText(&h->con.mSocket), typeText(&h->con.mSocket));
        NIERR rc = NiBufISendErr(h, 0, NIEINVAL);
        if (rc != 0) {
            NiITrc(t, 1, "%s: NiBufISendErr failed (rc=%d)\n", fn, rc);
            return NIEINTERN;
        }
        return NIEOPCODE;
    }
    if (b->status != NI_BUFSTAT_OK || b->mpAcceptedHdl != nullptr || b->mpPassHdlData != nullptr || n != OFF_LEN) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: invalid internal state (hdl %d;%d;%p;%p;%d)", fn, h->mHdl,
                  b->status, (void*)b->mpAcceptedHdl, b->mpPassHdlData, (int)n);
        NiITrc(t, 1, "%s: invalid internal state (hdl %d;%d;%p;%p;%d)\n", fn, h->mHdl, b->status,
               (void*)b->mpAcceptedHdl, b->mpPassHdlData, (int)n);
        return NIEINTERN;
    }
    unsigned int pid = 0;
    NiPGetPid(&pid);
    unsigned char ready[4];
    putBE32(ready, pid);
    NIERR rc = NiBufISendMsg(h, 0, NI_OPCODE_READY_FOR_HDL, ready, sizeof ready);
    if (rc != 0) {
        NiITrc(t, 1, "%s: NiBufISendMsg fauled (rc=%d)\n", fn, rc);
        return rc;
    }
    void* copy = malloc(OFF_LEN);
    if (copy == nullptr) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for %d bytes (hdl %d)", fn, OFF_LEN, h->mHdl);
        return NIEINTERN;
    }
    memcpy(copy, payload, OFF_LEN);
    b->mpPassHdlData = copy;
    NiBufISetStatus(h, b, NI_BUFSTAT_ACCEPTING);
    rc = NiBufISetHS(h, b, 1);
    if (rc != 0) return rc;
    return NIEOPCODE;
}

NIERR NiBufIAcceptSentHdl(NITAB* h, NIBUF_HDL* b, int timeout) {
    static const char* const fn = "NiBufIAcceptSentHdl";
    CTrcHandle t = NiIHdlTrc(h);
    if (b->mpAcceptedHdl != nullptr) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: mpAcceptedHdl != NULL for hdl %d", fn, h->mHdl);
        return NIEINTERN;
    }
    if (b->mpPassHdlData == nullptr) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: mpPassHdlData = NULL for hdl %d", fn, h->mHdl);
        return NIEINTERN;
    }
    const unsigned char* offer = (const unsigned char*)b->mpPassHdlData;
    bool isListen = offer[OFF_STATE] == NI_LISTEN;
    /* Nothing has arrived yet: the offer stays and a later call goes on. */
    if (NiIPeek(h, SI_PEEK_RD, timeout) == NIETIMEOUT) return NIETIMEOUT;
    NITAB* n = nullptr;
    NIERR rc = NiICreateHandle(&n, isListen ? NI_INITIAL_LIS : NI_INITIAL_CON, h->mTraceFile);
    auto fail = [&](NIERR code) -> NIERR {
        if (n != nullptr) NiICloseHandle(n, 0);
        if (code == NIETIMEOUT) code = NIEINTERN;
        free(b->mpPassHdlData);
        b->mpPassHdlData = nullptr;
        NiBufISetStatus(h, b, NI_BUFSTAT_OK);
        if (!ErrIsSet()) NiISetErr(kFile, __LINE__, code, nullptr, "%s: handle not accepted over hdl %d", fn, h->mHdl);
        NiBufISendErr(h, 0, code);
        /* The error goes out first; closing the handshake then lets what
         * was held back behind it follow. */
        closeHandshake(h, b, fn);
        return code;
    };
    if (rc != 0) {
        NiITrc(t, 1, "%s: NiICreateHandle failed (rc=%d)\n", fn, rc);
        n = nullptr;
        return fail(rc);
    }
    int count = offer[OFF_COUNT];
    if (count != 1 && count != 2) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: noOfSockets = %d for hdl %d", fn, count, h->mHdl);
        return fail(NIEINTERN);
    }
    if (!isListen && count != 1) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: noOfSockets = %d for hdl %d", fn, count, h->mHdl);
        return fail(NIEINTERN);
    }
    for (int i = 0; i < count; ++i) {
        int to = timeout;
        if (i > 0 && (to < 500)) to = 500;
        rc = NiIPeek(h, SI_PEEK_RD, to);
        if (rc != 0) {
            NiITrc(t, 1, "%s: NiIPeek failed (rc=%d)\n", fn, rc);
            return fail(rc);
        }
        SI_SOCK s;
        memset(&s, 0, sizeof s);
        s.descriptor = NI_INVALID_SOCK;
        int sirc;
        do {
            sirc = SiRecvSocket(&h->con.mSocket, &s);
        } while (sirc == SI_EINTR);
        if (sirc != SI_OK)
            return fail(NiISiErrorToNiRc(sirc, SI_FN_RECVSOCKET, h, &h->con.mSocket, h->con.mSocket.lastError, nullptr,
                                         nullptr, nullptr, fn, kFile, __LINE__, 1));
        if (isListen) {
            SI_SOCK* slot = s.family == 1 ? &n->lis.mUDSocket : &n->lis.mIPSocket;
            if (slot->descriptor != NI_INVALID_SOCK) {
                /* Two sockets of one kind: the second has no place. */
                SiClose(&s);
                NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: noOfSockets = %d for hdl %d", fn, count, h->mHdl);
                return fail(NIEINTERN);
            }
            *slot = s;
        } else {
            n->con.mSocket = s;
        }
    }
    n->mTrace = h->mTrace;
    rc = NiIBlockMode(n, offer[OFF_BLOCK], 0);
    if (rc != 0) {
        NiITrc(t, 1, "%s: NiIBlockMode failed (rc=%d)\n", fn, rc);
        return fail(rc);
    }
    NiISetState(n, offer[OFF_STATE], fn);
    if (isListen) {
        if (offer[OFF_BUFFERED] == 1) n->lis.mAcceptInit = NiBufIHdlInit;
        char at[NI_NODEADDR_STR_LEN] = "";
        NI_NODEADDR la;
        uint16_t lp = 0;
        SI_SOCK* ls = n->lis.mIPSocket.descriptor != NI_INVALID_SOCK ? &n->lis.mIPSocket : &n->lis.mUDSocket;
        if (NiIGetSockName(n, ls, &la, &lp, nullptr, 0, 0) == 0) NiAddrToStr(&la, at, sizeof at);
        NiITrc(t, NiIHdlLevel(h, 2), "%s: hdl %d accepted hdl %d bound to %s%s\n", fn, h->mHdl, n->mHdl, at,
               n->lis.mUDSocket.descriptor != NI_INVALID_SOCK ? " (inc. UDS)" : "");
    } else {
        if (offer[OFF_BUFFERED] == 1) {
            rc = NiBufIHdlInit(n);
            if (rc != 0) {
                NiITrc(t, 1, "%s: NiBufIHdlInit failed (rc=%d)\n", fn, rc);
                return fail(rc);
            }
            NI_PARAM_DATA pd;
            memset(&pd, 0, sizeof pd);
            pd.param = NIHP_TALKMODE;
            pd.datatype = NI_DT_RAW;
            pd.value.raw_val = offer[OFF_TALKMODE];
            rc = NiBufISetHdlParam(n, (NIBUF_HDL*)n->mpBuf, &pd);
            if (rc != 0) {
                NiITrc(t, 1, "%s: NiBufISetParam failed (rc=%d)\n", fn, rc);
                return fail(rc);
            }
        }
        char text[NI_NODEADDR_STR_LEN + 16] = "";
        rc = NiIGetPeerName(n, &n->con.mSocket, &n->con.mPeerAddr, &n->con.mPeerPort, text, sizeof text, 0);
        if (rc != 0) {
            NiITrc(t, 1, "%s: NiIGetPeerName failed (rc=%d)\n", fn, rc);
            return fail(rc);
        }
        /* An IP peer is named by its address and port. */
        if (n->con.mSocket.family != 1) NiIPeerText(n, text, sizeof text);
        NiITrc(t, NiIHdlLevel(h, 2), "%s: hdl %d accepted hdl %d from %s\n", fn, h->mHdl, n->mHdl, text);
        if (n->con.mSocket.family != 1) NiITraceLocalAddr(n, fn);
    }
    free(b->mpPassHdlData);
    b->mpPassHdlData = nullptr;
    if (b->mpInMsg == nullptr) b->mpInMsg = &niBufNotice;
    b->mpAcceptedHdl = n;
    rc = NiBufISelUpdate(h, b);
    if (rc != 0) NiITrc(t, 1, "%s: NiBufISelUpdate failed (rc=%d)\n", fn, rc);
    NiBufISetStatus(h, b, NI_BUFSTAT_OK);
    NIERR src = NiBufISendMsg(h, timeout < 500 ? 500 : timeout, NI_OPCODE_HDL_ACCEPTED, nullptr, 0);
    NIERR hrc = NiBufISetHS(h, b, 0);
    if (src != 0 || hrc != 0) {
        NITAB* a = b->mpAcceptedHdl;
        b->mpAcceptedHdl = nullptr;
        if (b->mpInMsg == &niBufNotice) b->mpInMsg = nullptr;
        NiICloseHandle(a, 0);
        return src != 0 ? src : hrc;
    }
    return NIEACCEPT;
}

NIERR NiBufGetSentHdl(NI_HDL hdl, int timeout, NI_HDL* out) {
    static const char* const fn = "NiBufGetSentHdl";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (out == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pOutHandle == NULL)", fn);
    NIBUF_HDL* b = nullptr;
    NIERR rc = NiBufIGetBufHdl(h, &b);
    if (rc != 0) return rc;
    rc = NiBufICheckError(h, b);
    if (rc != 0) return rc;
    if (b->mpAcceptedHdl != nullptr) return takeAccepted(h, b, out);
    if (b->mpInMsg == &niBufNotice) {
        b->mpInMsg = nullptr;
        rc = NiBufISelUpdate(h, b);
        if (rc != 0) NiITrc(NiIHdlTrc(h), 1, "%s: NiBufISelUpdate failed (rc=%d)\n", fn, rc);
        return NIEPING;
    }
    if (b->mpInMsg != nullptr) return NIETIMEOUT;
    rc = NiBufITryToRead(h, b, timeout);
    if (rc == NIEACCEPT || b->mpAcceptedHdl != nullptr) return takeAccepted(h, b, out);
    if (rc != 0 && rc != NIETIMEOUT) return rc;
    if (b->hsCount > 0) {
        rc = NiBufIFinishHandshake(h, b, timeout);
        if (rc == NIEACCEPT || b->mpAcceptedHdl != nullptr) return takeAccepted(h, b, out);
        if (rc != 0 && rc != NIETIMEOUT) return rc;
    }
    return NIETIMEOUT;
}

}  // extern "C"
