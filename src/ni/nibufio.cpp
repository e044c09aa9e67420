/* Network interface, buffered layer: the out list (ready part and user
 * queue), the assembly of incoming messages, kept errors, and the send,
 * receive, read, write and peek operations of buffered handles. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "errrec.h"
#include "nibuf.h"
#include "zorstr.h"

namespace {
const char* const kFile = "nibufio";

NIERR invalAt(int line, const char* fn, const char* what) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}
/* Stamped with the caller's line: the check that failed. */
#define inval(fn, what) invalAt(__LINE__, fn, what)

/* Framing of the next transfer: a handshake always talks in messages. */
int ioMode(const NIBUF_HDL* b) { return (b->hsCount == 0 && b->talkMode == NI_RAW_IO) ? NI_RAW_IO : NI_MESG_IO; }

// The out list runs from newest (mpOutQueue) to oldest: next leads to an older buffer, prev to a
// newer one. The user queue lies at the newest end and the ready part behind it. mpNextUser and
// mpReadyQueue each point at the oldest buffer of their part, so sending advances along prev.
void linkNewest(NIBUF_HDL* b, NIBUF* n) {
    n->prev = nullptr;
    n->next = b->mpOutQueue;
    if (b->mpOutQueue != nullptr) b->mpOutQueue->prev = n;
    b->mpOutQueue = n;
}

// Takes a buffer out of the list without freeing it. mpNextUser and mpReadyQueue are not adjusted
// here, so a caller must move them off n, and must read n->prev beforehand because both links are
// cleared.
void unlink(NIBUF_HDL* b, NIBUF* n) {
    if (n->prev != nullptr)
        n->prev->next = n->next;
    else if (b->mpOutQueue == n)
        b->mpOutQueue = n->next;
    if (n->next != nullptr) n->next->prev = n->prev;
    n->next = n->prev = nullptr;
}

// Monotonic clock, so deadlines built on it are not moved by changes of the system time.
int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

NITAB* checkHdlAt(int line, NI_HDL hdl, const char* fn) {
    return NiICheckHdl(hdl, fn, kFile, line, true);
}
/* Stamped with the caller's line. */
#define checkHdl(hdl, fn) checkHdlAt(__LINE__, hdl, fn)

}  // namespace

extern "C" {

// Sends the ready part oldest first until it is empty or a transfer does not complete. The timeout
// applies to each transfer anew, not to the whole call. On a hard error the buffer stays at the
// front of the ready part.
NIERR NiBufISendReadyQueue(NITAB* h, NIBUF_HDL* b, int timeout) {
    while (b->mpReadyQueue != nullptr) {
        b->writeEvent = 0;
        NIBUF* r = b->mpReadyQueue;
        uint32_t w = 0;
        NIERR rc = NiIWrite(h, r->data, (uint32_t)r->len, timeout, ioMode(b), &w);
        // A partial transfer stays queued with the sent bytes cut off: of 100 bytes with 30
        // written, data moves on by 30 and len becomes 70, so the next call continues at byte 30.
        if (rc == NIETIMEOUT) {
            r->data += w;
            r->len -= (int32_t)w;
            b->written = 1;
            return NIETIMEOUT;
        }
        if (rc != 0) return rc;
        b->written = 1;
        // Has to be read before unlink clears the links of r.
        NIBUF* newer = r->prev;
        unlink(b, r);
        NiBufFree(&r);
        // Reaching the list's newest end or the oldest user message means the ready part is used
        // up. User messages are not sent from here; NiBufIRemoveFromUserQueue must first move them
        // over.
        if (newer == nullptr || newer == b->mpNextUser) {
            b->mpReadyQueue = nullptr;
            NiBufISelUpdate(h, b);
            break;
        }
        b->mpReadyQueue = newer;
    }
    return 0;
}

// Writes one message at once, or puts what is left of it into the ready part. A buffer passed
// through pp replaces data and len and is used up whatever the result. NIETIMEOUT here means that
// the message was queued, not lost, which is why the callers turn it into success.
NIERR NiBufIPrivWrite(NITAB* h, NIBUF_HDL* b, NIBUF** pp, const unsigned char* data, uint32_t len, int timeout) {
    static const char* const fn = "NiBufIPrivWrite";
    NIBUF* given = pp != nullptr ? *pp : nullptr;
    if (given != nullptr) {
        data = given->data;
        len = (uint32_t)given->len;
    }
    NIERR rc = 0;
    uint32_t w = 0;
    // Older ready data must go out first, or this message would land in the middle of a partly
    // sent one. If that flush times out, w is still 0 and the new message is queued whole.
    if (b->mpReadyQueue != nullptr) rc = NiBufISendReadyQueue(h, b, timeout);
    if (rc == 0) rc = NiIWrite(h, data, len, timeout, ioMode(b), &w);
    if (rc == NIETIMEOUT) {
        NIBUF* q = given;
        NIERR crc = NiBufICopyTo(h, b, &q, data + w, (int)(len - w));
        if (crc != 0) {
            if (pp != nullptr && q != nullptr) NiBufFree(&q);
            if (pp != nullptr) *pp = nullptr;
            return crc;
        }
        // The rest becomes the newest buffer of the ready part, which is the place just behind the
        // oldest user message. With U2, U1, R1 in the list the result is U2, U1, q, R1: q follows
        // R1 on the wire but goes ahead of the user messages.
        if (b->mpNextUser != nullptr) {
            NIBUF* u = b->mpNextUser;
            q->prev = u;
            q->next = u->next;
            if (u->next != nullptr) u->next->prev = q;
            u->next = q;
        } else {
            linkNewest(b, q);
        }
        // Only an empty ready part gets a new front; otherwise q is reached through prev once the
        // older buffers are out.
        if (b->mpReadyQueue == nullptr) {
            b->mpReadyQueue = q;
            NiBufISelUpdate(h, b);
        }
        if (pp != nullptr) *pp = nullptr;
        NiITrc(NiIHdlTrc(h), h->mTrace ? 1 : 3, "%s: put buffer %p in ready-queue for hdl %d\n", fn, (void*)q, h->mHdl);
        return NIETIMEOUT;
    }
    if (pp != nullptr && *pp != nullptr) NiBufFree(pp);
    return rc;
}

// Queues a user message behind those already waiting. NIETIMEOUT means the queue is full and the
// message was not taken, so *pp still belongs to the caller. NIEQUE_FULL is only a warning: the
// message is in the queue, and *pp has been cleared.
NIERR NiBufIAddToUserQueue(NITAB* h, NIBUF_HDL* b, NIBUF** pp, const unsigned char* data, uint32_t len) {
    static const char* const fn = "NiBufIAddToUserQueue";
    if (b->mUserQueueLen >= b->maxQueue) {
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: queue for hdl %d full (%d packets)\n", fn, h->mHdl,
               (int)b->mUserQueueLen);
        return NIETIMEOUT;
    }
    NIBUF* q = nullptr;
    if (pp != nullptr && *pp != nullptr) {
        q = *pp;
        *pp = nullptr;
    } else {
        NIERR rc = NiBufICopyTo(h, b, &q, data, (int)len);
        if (rc != 0) return rc;
    }
    linkNewest(b, q);
    // Only the first message sets the pointer; later ones are newer and are reached through prev.
    if (b->mpNextUser == nullptr) b->mpNextUser = q;
    b->mUserQueueLen++;
    if (b->hsCount == 0) NiBufISelUpdate(h, b);
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 3), "%s: added buffer %p to out-queue (hdl %d, %d packets, heap %d)\n", fn,
           (void*)q, h->mHdl, (int)b->mUserQueueLen, (int)NiBufIHeapUsed());
    // Warns when no more than warnQueue places are left. With maxQueue 100 and warnQueue 10, the
    // 90th packet is the first to return NIEQUE_FULL, and with 100 waiting the next one is
    // refused. The 64-bit sum keeps large settings from wrapping.
    if ((uint64_t)b->warnQueue + b->mUserQueueLen >= b->maxQueue) {
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: out-queue for hdl %d down to %d packets\n", fn, h->mHdl,
               (int)(b->maxQueue - b->mUserQueueLen));
        return NIEQUE_FULL;
    }
    uint32_t lim = NiBufIHeapLimit();
    if (lim != 0 && NiBufIHeapUsed() >= lim) {
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: heap-space exhausted (%llu > limit %u)\n", fn,
               (unsigned long long)NiBufIHeapUsed(), lim);
        return NIEQUE_FULL;
    }
    return 0;
}

// Takes the oldest message off the user queue. With keep set it passes to the ready part to be
// sent; without it the message is dropped and freed.
void NiBufIRemoveFromUserQueue(NITAB* h, NIBUF_HDL* b, int keep) {
    static const char* const fn = "NiBufIRemoveFromUserQueue";
    NIBUF* u = b->mpNextUser;
    if (u != nullptr) {
        b->mpNextUser = u->prev;
        if (b->mUserQueueLen > 0) b->mUserQueueLen--;
        if (keep) {
            // The buffer does not move in the list: stepping mpNextUser to the next newer one
            // already shifts the border between the two parts. Only an empty ready part needs its
            // pointer set.
            if (b->mpReadyQueue == nullptr) b->mpReadyQueue = u;
        } else {
            unlink(b, u);
            NiBufFree(&u);
        }
    }
    NiBufISelUpdate(h, b);
    if (b->mUserQueueLen > 0)
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 3), "%s: reduced user-queue (hdl %d, %d packets, heap now %d)\n", fn,
               h->mHdl, (int)b->mUserQueueLen, (int)NiBufIHeapUsed());
    else
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 3), "%s: free user-queue (hdl %d, heap now %d)\n", fn, h->mHdl,
               (int)NiBufIHeapUsed());
    // With neither part holding anything, the list must be empty too. A list head left over here
    // contradicts the pointers and is reset, so that the loop in NiBufIEmptyOutQueue can end.
    if (b->mUserQueueLen == 0 && b->mpNextUser == nullptr && b->mpReadyQueue == nullptr && b->mpOutQueue != nullptr) {
        NiITrc(NiIHdlTrc(h), 1, "%s: internal status error\n", fn);
        b->mpOutQueue = nullptr;
    }
}

// Traces the list from newest to oldest and checks it on the way: prev links must match the walk,
// and the number of user buffers must equal mUserQueueLen. An underscore marks mpNextUser, a
// greater-than sign mpReadyQueue.
void NiBufIDumpOutQueue(NITAB* h, NIBUF_HDL* b, int level) {
    static const char* const fn = "NiBufIDumpOutQueue";
    if (ct_level < level) return;
    CTrcHandle t = NiIHdlTrc(h);
    NiITrc(t, level, "\n%s: mpOutQueue for hdl %d\n", fn, h->mHdl);
    uint32_t users = 0;
    bool inUser = b->mpNextUser != nullptr;
    NIBUF* newer = nullptr;
    int guard = 0;
    // The bound ends the walk even if damaged links form a ring.
    for (NIBUF* p = b->mpOutQueue; p != nullptr && guard < 100000; p = p->next, ++guard) {
        if (p->prev != newer) {
            NiITrc(t, level, ", prev %p, break loop\n", (void*)p->prev);
            break;
        }
        if (inUser) {
            ++users;
            NiITrc(t, level, "%c%p (%d)\n", p == b->mpNextUser ? '_' : ' ', (void*)p, p->len);
            if (p == b->mpNextUser) inUser = false;
        } else if (p == b->mpReadyQueue) {
            NiITrc(t, level, ">%p (%d)\n", (void*)p, p->len);
        }
        newer = p;
    }
    if (b->mpNextUser != nullptr)
        NiITrc(t, level, "mpNextUser %p: prev %p, next %p\n", (void*)b->mpNextUser, (void*)b->mpNextUser->prev,
               (void*)b->mpNextUser->next);
    if (users != b->mUserQueueLen) NiITrc(t, level, "mUserQueueLen %d<>%d\n", (int)b->mUserQueueLen, (int)users);
}

NIERR NiBufIFinishHandshake(NITAB* h, NIBUF_HDL* b, int timeout) {
    static const char* const fn = "NiBufIFinishHandshake";
    // Pending output goes first, since the peer may be waiting for it before it answers; only then
    // is input read. NiBufIIn returns 0 at once while mpInMsg is filled, so without the check
    // below this loop would spin.
    while (b->hsCount > 0) {
        NIERR rc;
        if (b->mpReadyQueue != nullptr) {
            rc = NiBufISendReadyQueue(h, b, timeout);
        } else {
            /* A waiting message must be taken before more is read. */
            if (b->mpInMsg != nullptr) return NIETIMEOUT;
            rc = NiBufIIn(h, b, timeout);
        }
        if (rc != 0) {
            if (rc == NIEPING) NiITrc(NiIHdlTrc(h), 1, "%s: PONG received during handshake\n", fn);
            return rc;
        }
    }
    return 0;
}

// Sends as much of the out list as possible: handshake first, then the ready part, then user
// messages one at a time. 0 means new data may be written directly; NIETIMEOUT means something is
// still ahead of it, and NiBufSend and NiBufIWrite then use the user queue.
NIERR NiBufIEmptyOutQueue(NITAB* h, NIBUF_HDL* b, int timeout) {
    static const char* const fn = "NiBufIEmptyOutQueue";
    if (b->hsCount > 0) {
        NIERR rc = NiBufIFinishHandshake(h, b, timeout);
        if (rc == NIEPING) {
            // The caller here is sending and cannot be given NIEPING, so the event is parked as a
            // notice that the next receive reports. A message already in the slot is not
            // overwritten.
            if (b->mpInMsg == nullptr) b->mpInMsg = &niBufNotice;
            return NIETIMEOUT;
        }
        if (rc != 0 && rc != NIEACCEPT) return rc;
    }
    NIERR rc = NiBufISendReadyQueue(h, b, timeout);
    if (rc != 0) return rc;
    while (b->mpOutQueue != nullptr) {
        // User messages must not go out while a handshake is open.
        if (b->hsCount > 0) return NIETIMEOUT;
        if (b->mpNextUser == nullptr) {
            NiITrc(NiIHdlTrc(h), 1, "%s: no more packets in user- or ready-queue?\n", fn);
            NiBufIDumpOutQueue(h, b, 1);
            return NIETIMEOUT;
        }
        // Exactly one message is moved and then sent, so those not yet begun stay in the user
        // queue and count against maxQueue.
        NiBufIRemoveFromUserQueue(h, b, 1);
        rc = NiBufISendReadyQueue(h, b, timeout);
        if (rc != 0) return rc;
    }
    return 0;
}

// Reads towards one complete message. Partial data stays in mpInBuf between calls; a finished
// message moves to mpInMsg. A return of 0 does not promise a message, because a control message
// may have been handled instead, so callers check mpInMsg.
NIERR NiBufIIn(NITAB* h, NIBUF_HDL* b, int timeout) {
    static const char* const fn = "NiBufIIn";
    if (b->status == NI_BUFSTAT_ACCEPTING) return NiBufIAcceptSentHdl(h, b, timeout);
    /* One complete message at a time: a new one would overwrite it. */
    if (b->mpInMsg != nullptr) return 0;
    int mode = ioMode(b);
    unsigned char* dst = nullptr;
    uint32_t room = 0;
    if (b->mpInBuf != nullptr) {
        dst = b->mpInBuf->data + b->mpInBuf->len;
        // Free space behind the bytes already received, allowing for data not starting at space:
        // with spaceLen 100, data at space and 40 bytes in, 60 remain.
        room = (uint32_t)(b->mpInBuf->spaceLen - (b->mpInBuf->data - b->mpInBuf->space) - b->mpInBuf->len);
    } else if (mode == NI_RAW_IO) {
        int size = 1460;
        if (h->con.mSocket.family == 10 && !NiIsIPv4Mapped(&h->con.mPeerAddr)) size = 1440;
        NIERR rc = NiBufICallAlloc(h, b, &b->mpInBuf, size, "NIBUF-IN");
        if (rc != 0) return rc;
        NiBufISelUpdate(h, b);
        dst = b->mpInBuf->data;
        room = (uint32_t)size;
    }
    for (;;) {
        uint32_t n = 0;
        NIERR rc = NiIRead(h, dst, room, timeout, mode, &n);
        // Bytes that arrived before the timeout are counted into len, so the next call goes on
        // behind them.
        if (rc == NIETIMEOUT) {
            if (b->mpInBuf != nullptr) {
                b->mpInBuf->len += (int32_t)n;
                NiITrc(NiIHdlTrc(h), 3, "%s: NIBUF len=%d\n", fn, b->mpInBuf->len);
            }
            return NIETIMEOUT;
        }
        if (rc == NIETOO_SMALL && mode != NI_RAW_IO) {
            if (b->mpInBuf != nullptr) {
                NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: NIETOO_SMALL with allocated buffer", fn);
                NiITrc(NiIHdlTrc(h), 1, "%s: NIETOO_SMALL with allocated buffer (hdl %d)\n", fn, h->mHdl);
                return NIEINTERN;
            }
            uint32_t want = h->mPendDataLenToRead;
            /* The handle's maximum decides; a length within it goes to the
             * handle's allocation function, which refuses what it cannot
             * make. Beyond INT_MAX no allocation function can be asked. */
            uint32_t max = b->maxMsgLen < (uint32_t)INT_MAX ? b->maxMsgLen : (uint32_t)INT_MAX;
            if (want > max) {
                /* The announced body stays unread: the stream has lost its
                 * framing and is not read as messages any more. */
                h->mRdBroken = 1;
                NiISetErr(kFile, __LINE__, NIETOO_BIG, nullptr, "%s: message length %u exceeds max (%u)", fn, want, max);
                if (ct_level >= 1) {
                    char at[NI_NODEADDR_STR_LEN + 8];
                    NiIPeerText(h, at, sizeof at);
                    NiITrc(NiIHdlTrc(h), 1, "%s: invalid data (len=%u;0x%x;max=%u;hdl %d;peer=%s;local=%d)\n", fn,
                           want, want, max, h->mHdl, at, NiIOwnPort(h));
                }
                return NIETOO_BIG;
            }
            rc = NiBufICallAlloc(h, b, &b->mpInBuf, (int)want, "NIBUF-IN");
            if (rc != 0) return rc;
            dst = b->mpInBuf->data;
            room = want;
            continue;
        }
        if (rc != 0) {
            if (b->mpInBuf != nullptr) b->mpInBuf->len += (int32_t)n;
            return rc;
        }
        // Success without a buffer in message mode is a message of length 0. It still gets a
        // buffer, so that mpInMsg can show its arrival.
        if (b->mpInBuf == nullptr) {
            rc = NiBufICallAlloc(h, b, &b->mpInBuf, 0, "NIBUF-IN");
            if (rc != 0) return rc;
        }
        b->mpInBuf->len += (int32_t)n;
        break;
    }
    if (mode == NI_MESG_IO || b->status == NI_BUFSTAT_CONN_WAIT) {
        uint32_t l = (uint32_t)b->mpInBuf->len;
        NIERR code = 0;
        // Separates control messages from user data. NIEPING and NIEOPCODE mean the buffer was
        // used up by this layer; 0 leaves user data, whose length may have been changed through l.
        NIERR rc = NiBufIProcMsg(h, b->mpInBuf->data, &l, 0, &code, nullptr);
        if (rc == NIEPING) {
            NiBufFree(&b->mpInBuf);
            NiBufISelUpdate(h, b);
            // During the route handshake this is the awaited answer: the handle becomes usable and
            // the handshake is closed, and the caller is not told of a ping.
            if (b->status == NI_BUFSTAT_CONN_WAIT) {
                NiBufISetStatus(h, b, NI_BUFSTAT_OK);
                return NiBufISetHS(h, b, 0);
            }
            return NIEPING;
        }
        if (rc == NIEOPCODE) {
            NiBufFree(&b->mpInBuf);
            NiBufISelUpdate(h, b);
            // The outcome of the control operation itself, which may be 0 with no message stored.
            return code;
        }
        if (rc != 0) {
            NiITrc(NiIHdlTrc(h), 1, "%s: NiBufIProcMsg failed (rc=%d)\n", fn, rc);
            NiBufFree(&b->mpInBuf);
            return rc;
        }
        // While the route is still being set up, only control messages are valid; user data at
        // this point ends the attempt.
        if (b->status == NI_BUFSTAT_CONN_WAIT) {
            NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: invalid data received", fn);
            NiITrc(NiIHdlTrc(h), 1, "%s: invalid data received (hdl %d;len=%d;msg=%d)\n", fn, h->mHdl,
                   b->mpInBuf->len, (int)l);
            NiBufFree(&b->mpInBuf);
            return NIEINTERN;
        }
        b->mpInBuf->len = (int32_t)l;
    }
    b->mpInMsg = b->mpInBuf;
    b->mpInBuf = nullptr;
    NiITrc(NiIHdlTrc(h), h->mTrace ? 2 : 3, "%s: packet complete for hdl %d\n", fn, h->mHdl);
    NiBufISelUpdate(h, b);
    return 0;
}

// One call of NiBufIIn may only handle a control message, so it is repeated with the time that
// remains. When the time has run out, one last read with timeout 0 is made before NIETIMEOUT; a
// timeout of 0 thus gives exactly one attempt.
NIERR NiBufIAwaitHandshake(NITAB* h, NIBUF_HDL* b, int timeout) {
    int64_t end = nowMs() + (timeout > 0 ? timeout : 0);
    int left = timeout;
    for (;;) {
        NIERR rc = NiBufIIn(h, b, left);
        if (rc != 0 || b->status != NI_BUFSTAT_CONN_WAIT) return rc;
        if (timeout < 0) continue;
        if (left == 0) return NIETIMEOUT;
        int64_t rest = end - nowMs();
        left = rest > 0 ? (int)rest : 0;
    }
}

// Goes on sending queued output while waiting for input. If it only waited to read, a peer that
// needs the rest of our data before answering would leave both sides waiting.
NIERR NiBufITryToRead(NITAB* h, NIBUF_HDL* b, int timeout) {
    static const char* const fn = "NiBufITryToRead";
    int64_t end = timeout >= 0 ? nowMs() + timeout : 0;
    while (b->mpReadyQueue != nullptr) {
        int left = timeout < 0 ? -1 : (int)(end - nowMs());
        if (timeout >= 0 && left < 0) left = 0;
        SI_POLL_FD fd;
        fd.fd = h->con.mSocket.descriptor;
        fd.events = (int16_t)(SI_POLLIN | SI_POLLOUT);
        fd.revents = 0;
        int ready = 0;
        NIERR rc = NiIPoll(&fd, 1, left, &ready);
        if (rc == NIETIMEOUT) break;
        if (rc != 0) return rc;
        // Error and hang-up events also lead to the read, which then reports the actual condition.
        if (fd.revents & (SI_POLLIN | SI_POLLERR | SI_POLLHUP | SI_POLLNVAL)) break;
        if (fd.revents & SI_POLLOUT) {
            // Timeout 0, so that a slow peer cannot hold up the wait for input; whatever remains
            // is tried after the next poll.
            rc = NiBufIEmptyOutQueue(h, b, 0);
            if (rc != 0 && rc != NIETIMEOUT) {
                NiITrc(NiIHdlTrc(h), 1, "%s: NiBufIEmptyOutQueue failed (rc=%d)\n", fn, rc);
                return rc;
            }
        }
        if (timeout == 0) break;
    }
    int left = timeout < 0 ? -1 : (int)(end - nowMs());
    if (timeout >= 0 && left < 0) left = 0;
    return NiBufIIn(h, b, left);
}

// Writes a message ahead of the waiting user queue: unlike NiBufIWrite it does not empty the out
// list first, and a rest goes to the ready part. It needs message framing, so a raw handle is
// refused unless a handshake is open.
NIERR NiBufIWriteUserMsg(NITAB* h, NIBUF_HDL* b, const unsigned char* data, uint32_t len, int timeout) {
    static const char* const fn = "NiBufIWriteUserMsg";
    NIERR rc = NiBufICheckError(h, b);
    if (rc != 0) return rc;
    if (b->talkMode == NI_RAW_IO && b->hsCount == 0)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: invalid talkmode of hdl %d", fn, h->mHdl);
    rc = NiBufIPrivWrite(h, b, nullptr, data, len, timeout);
    return rc == NIETIMEOUT ? 0 : rc;
}

// Keeps the current error record in the handle so that a later call can report it. In state
// NI_BUFSTAT_ERR, mpInMsg holds this record rather than a message. The first error wins; NIEINTERN
// is returned when the record could not be kept.
NIERR NiBufISetError(NITAB* h, NIBUF_HDL* b, NIERR code) {
    static const char* const fn = "NiBufISetError";
    if (b->status == NI_BUFSTAT_ERR) {
        NiITrc(NiIHdlTrc(h), 1, "%s: discarding error %d due to older error\n", fn, code);
        return code;
    }
    NiITrc(NiIHdlTrc(h), 1, "%s: save rc %d in buffer (hdl %d)\n", fn, code, h->mHdl);
    NiBufFree(&b->mpInBuf);
    // The notice is a shared static marker, not an allocated buffer, and must not be freed.
    if (b->mpInMsg != &niBufNotice) NiBufFree(&b->mpInMsg);
    b->mpInMsg = nullptr;
    NiBufISetStatus(h, b, NI_BUFSTAT_ERR);
    char* rec = nullptr;
    unsigned int len = 0;
    NIERR rc = code;
    if (!ErrIsSet() || ErrIGetBuffers(&rec, &len) != ERR_OK || len == 0) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: no error information found", fn);
        NiITrc(NiIHdlTrc(h), 1, "%s: ErrGetAttr failed (rc=%d) for hdl %d\n", fn, ERR_ENO_INFO, h->mHdl);
        rc = NIEINTERN;
    } else {
        NIBUF* e = nullptr;
        if (NiBufAlloc(&e, (int)len, "NIBUF-ERR") != 0) {
            rc = NIEINTERN;
        } else {
            memcpy(e->data, rec, len);
            e->len = (int32_t)len;
            b->mpInMsg = e;
        }
    }
    /* The handle is in error whether or not its record could be kept: the
     * selection says so, or a waiting caller would never hear of it (its
     * next call then meets the error, without the record). */
    if (NiBufISelUpdate(h, b) != 0) return NIEINTERN;
    return rc;
}

// Brings a kept error back into the caller's error area and returns its code. The record is freed
// in doing so while the state stays NI_BUFSTAT_ERR, so the full error is reported once and later
// calls get NIEINTERN.
NIERR NiBufICheckError(NITAB* h, NIBUF_HDL* b) {
    static const char* const fn = "NiBufICheckError";
    if (b->status != NI_BUFSTAT_ERR) return 0;
    if (b->mpInMsg == nullptr || b->mpInMsg == &niBufNotice) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: buffer of hdl %d in stat err without errinfo", fn, h->mHdl);
        NiITrc(NiIHdlTrc(h), 1, "%s: buffer of hdl %d in stat err without errinfo\n", fn, h->mHdl);
        return NIEINTERN;
    }
    ErrCpTo((const char*)b->mpInMsg->data, (unsigned)b->mpInMsg->len);
    NIERR rc = (NIERR)atoi(ErrGetFld(ERR_FLD_RC));
    // A record without a usable code must not read as success.
    if (rc == 0) rc = NIEINTERN;
    NiITrc(NiIHdlTrc(h), 1, "%s: setting errInfo for hdl %d (rc=%d)\n", fn, h->mHdl, rc);
    NiBufFree(&b->mpInMsg);
    return rc;
}

// Sends the buffer or queues it. *pp is used up on success, on NIEQUE_FULL and on a failed
// transfer; it stays with the caller when a kept error is reported or the user queue is full
// (NIETIMEOUT), so the send can be repeated.
NIERR NiBufSend(NI_HDL hdl, NIBUF** pp, int timeout) {
    static const char* const fn = "NiBufSend";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pp == nullptr) return inval(fn, "ppBuffer == NULL");
    if (*pp == nullptr) return inval(fn, "*ppBuffer == NULL");
    NIBUF_HDL* b = nullptr;
    NIERR rc = NiBufIGetBufHdl(h, &b);
    if (rc != 0) return rc;
    NiITrc(NiIHdlTrc(h), 3, "\n%s starting\n", fn);
    rc = NiBufICheckError(h, b);
    if (rc != 0) return rc;
    rc = NiBufIEmptyOutQueue(h, b, timeout);
    NIERR res = 0;
    if (rc != 0 && rc != NIETIMEOUT) {
        NiBufFree(pp);
        return rc;
    }
    if (rc == NIETIMEOUT) {
        res = NiBufIAddToUserQueue(h, b, pp, nullptr, 0);
        if (res != 0 && res != NIEQUE_FULL) return res;
    } else {
        res = NiBufIPrivWrite(h, b, pp, nullptr, 0, timeout);
        // The rest sits in the ready part and goes out with a later call, so for the caller the
        // message counts as sent.
        if (res == NIETIMEOUT) res = 0;
        if (res != 0) return res;
    }
    if (NiBufISelUpdate(h, b) != 0) return NIEINTERN;
    return res;
}

// Same path as NiBufSend for plain bytes, which are copied if they cannot go out at once. written
// is either 0 or the full len: queued bytes count as written, also with NIEQUE_FULL, so the caller
// must not send them again.
NIERR NiBufIWrite(NITAB* h, NIBUF_HDL* b, const unsigned char* data, uint32_t len, int timeout, uint32_t* written) {
    if (written != nullptr) *written = 0;
    NIERR rc = NiBufICheckError(h, b);
    if (rc != 0) return rc;
    rc = NiBufIEmptyOutQueue(h, b, timeout);
    NIERR res = 0;
    if (rc != 0 && rc != NIETIMEOUT) return rc;
    if (rc == NIETIMEOUT) {
        res = NiBufIAddToUserQueue(h, b, nullptr, data, len);
        if (res != 0 && res != NIEQUE_FULL) return res;
    } else {
        res = NiBufIPrivWrite(h, b, nullptr, data, len, timeout);
        if (res == NIETIMEOUT) res = 0;
        if (res != 0) return res;
    }
    if (NiBufISelUpdate(h, b) != 0) return NIEINTERN;
    if (written != nullptr) *written = len;
    return res;
}

/* Waits up to timeout for a complete message. 0: b->mpInMsg holds a user
 * message; a waiting notice is answered with NIEACCEPT (a passed handle to
 * take) or NIEPING (and consumed). */
static NIERR takeInMsg(NITAB* h, NIBUF_HDL* b, int timeout) {
    if (b->mpInMsg == nullptr) {
        NIERR rc = NiBufITryToRead(h, b, timeout);
        if (rc != 0) return rc;
        // The read succeeded but only handled a control message.
        if (b->mpInMsg == nullptr) return NIETIMEOUT;
    }
    if (b->mpInMsg == &niBufNotice) {
        // The notice stays in place, so NIEACCEPT is repeated on each call as long as the passed
        // handle is waiting.
        if (b->mpAcceptedHdl != nullptr) return NIEACCEPT;
        b->mpInMsg = nullptr;
        NiBufISelUpdate(h, b);
        return NIEPING;
    }
    return 0;
}

NIERR NiBufReceive(NI_HDL hdl, NIBUF** pp, int timeout) {
    static const char* const fn = "NiBufReceive";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pp == nullptr) return inval(fn, "ppBuffer == NULL");
    *pp = nullptr;
    NIBUF_HDL* b = nullptr;
    NIERR rc = NiBufIGetBufHdl(h, &b);
    if (rc != 0) return rc;
    NiITrc(NiIHdlTrc(h), 3, "\n%s starting\n", fn);
    rc = NiBufICheckError(h, b);
    if (rc != 0) return rc;
    rc = takeInMsg(h, b, timeout);
    if (rc != 0) return rc;
    *pp = b->mpInMsg;
    b->mpInMsg = nullptr;
    rc = NiBufISelUpdate(h, b);
    // Only traced: the message has already been handed over, and an error code would make the
    // caller overlook it.
    if (rc != 0) NiITrc(NiIHdlTrc(h), 1, "%s: NiBufISelUpdate failed (rc=%d)\n", fn, rc);
    return 0;
}

NIERR NiBufIRead(NITAB* h, NIBUF_HDL* b, unsigned char* buf, uint32_t size, int timeout, uint32_t* rd) {
    static const char* const fn = "NiBufIRead";
    if (rd != nullptr) *rd = 0;
    NIERR rc = NiBufICheckError(h, b);
    if (rc != 0) return rc;
    rc = takeInMsg(h, b, timeout);
    if (rc != 0) return rc;
    NIBUF* m = b->mpInMsg;
    uint32_t n = (uint32_t)m->len < size ? (uint32_t)m->len : size;
    if (n > 0) memcpy(buf, m->data, n);
    if (rd != nullptr) *rd = n;
    // The remainder stays for the next read. A message of 10 bytes read with size 4 gives 4 bytes
    // and NIETOO_SMALL, and leaves data 4 further on with len 6.
    if ((uint32_t)m->len > size) {
        NiITrc(NiIHdlTrc(h), 2, "%s: NIBUF len=%d\n", fn, m->len);
        NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: buffer too small (%d<%d)", fn, (int)size, m->len);
        m->data += n;
        m->len -= (int32_t)n;
        return NIETOO_SMALL;
    }
    NiBufFree(&b->mpInMsg);
    NiBufISelUpdate(h, b);
    return 0;
}

// For writing, tries to empty the out list. For reading, returns 0 once mpInMsg is filled, be it a
// message or a notice (length 0), and consumes nothing. NIETIMEOUT may come with a length above 0:
// the bytes of an incomplete message so far.
NIERR NiBufIPeek(NITAB* h, NIBUF_HDL* b, int timeout, uint32_t* len, int forRead) {
    NIERR rc = NiBufICheckError(h, b);
    if (rc != 0) return rc;
    if (!forRead) {
        if (len != nullptr) *len = 0;
        return NiBufIEmptyOutQueue(h, b, timeout);
    }
    if (b->mpInBuf != nullptr || b->mpInMsg == nullptr) {
        rc = NiBufITryToRead(h, b, timeout);
        if (rc != 0 && rc != NIETIMEOUT) return rc;
    }
    NIBUF* m = b->mpInMsg != nullptr ? b->mpInMsg : b->mpInBuf;
    if (len != nullptr) *len = (m != nullptr && m != &niBufNotice) ? (uint32_t)m->len : 0;
    return b->mpInMsg != nullptr ? 0 : NIETIMEOUT;
}

// Partly sent buffers count only with their remaining bytes, since len shrinks as they go out. The
// sum is built in 64 bits and capped at the largest 32-bit value instead of wrapping.
uint32_t NiBufIPendingLen(const NITAB* h, int forRead) {
    const NIBUF_HDL* b = (const NIBUF_HDL*)h->mpBuf;
    if (b == nullptr) return 0;
    uint64_t n = 0;
    if (forRead) {
        if (b->mpInMsg != nullptr && b->mpInMsg != &niBufNotice) n += (uint32_t)b->mpInMsg->len;
        if (b->mpInBuf != nullptr) n += (uint32_t)b->mpInBuf->len;
    } else {
        for (const NIBUF* p = b->mpOutQueue; p != nullptr; p = p->next) n += (uint32_t)p->len;
    }
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)n;
}

// Reports a kept error first, then checks a connect still in progress. A handle no longer in
// NI_CONN_WAIT counts as connected.
NIERR NiBufCheckPendingConn(NI_HDL hdl, int timeout) {
    static const char* const fn = "NiBufCheckPendingConn";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    NIBUF_HDL* b = nullptr;
    NIERR rc = NiBufIGetBufHdl(h, &b);
    if (rc != 0) return rc;
    rc = NiBufICheckError(h, b);
    if (rc != 0) {
        NiITrc(NiIHdlTrc(h), 1, "%s: connect failed for hdl %d (rc=%d) #1\n", fn, hdl, rc);
        return rc;
    }
    if (h->mType == NI_CONN_WAIT) {
        rc = NiICheckPendConnection(h, timeout, 1);
        if (rc != 0) {
            NiITrc(NiIHdlTrc(h), 1, "%s: connect failed for hdl %d (rc=%d) #2\n", fn, hdl, rc);
            char name[NI_HOSTNAME_ROOM] = "";
            // Only a definite failure marks the host as invalid. After NIETIMEOUT or
            // NIECONN_PENDING the connect may still succeed, and without a name for the peer
            // address there is nothing to mark.
            if (rc != NIETIMEOUT && rc != NIECONN_PENDING &&
                NiIGetHostName(&h->con.mPeerAddr, name, sizeof name, 0, 1, NiIHdlTrc(h)) == 0 && name[0] != 0)
                NiISetHostInvalid(name, NiIHdlTrc(h));
            return rc;
        }
    }
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: connection established for hdl %d\n", fn, hdl);
    return 0;
}

}  // extern "C"
