/* Network interface: message framing (4-byte big-endian length, resumable
 * after a time-out), raw transfers, the keep-alive messages and the
 * asynchronous keep-alive check. */
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

#include "errrec.h"
#include "nibuf.h"
#include "nitab.h"
#include "nixx.h"
#include "zorstr.h"

namespace {
const char* const kFile = "nixxio";
// Both counters cover the whole process, one for sends and one for receives, and eagainTrace uses
// them to thin out its warnings. They are not kept per handle.
unsigned g_wrEagain = 0, g_rdEagain = 0;
// The queue-test state is shared by all handles, so a run started by a write on one handle also
// holds up writes on the others until its time-outs are used up.
int g_qtestBlocked = 0;   /* time-outs left in the queue-test run */
bool g_qtestRun = false;  /* a queue-test run is active */
// The terminator belongs to the message: 8 bytes go out, and NiBufIProcMsg recognises a keep-alive
// only at exactly that length with all 8 bytes equal.
const unsigned char kPing[8] = {'N', 'I', '_', 'P', 'I', 'N', 'G', 0};
const unsigned char kPong[8] = {'N', 'I', '_', 'P', 'O', 'N', 'G', 0};

const char* modeName(int m) { return m == 1 ? "RAW_IO" : m == 2 ? "ROUT_IO" : "MESG_IO"; }

// Reports a socket that was said to be ready and then would not transfer. Each event is counted,
// but only counts 1 to 10, the powers of ten up to 100000 and then every millionth are warnings;
// count 11, for instance, goes out as a plain level-2 line. This keeps a busy loop from flooding
// the trace.
void eagainTrace(NITAB* h, unsigned& counter, const char* call) {
    ++counter;
    unsigned c = counter;
    bool loud = c <= 10 || c == 100 || c == 1000 || c == 10000 || c == 100000 || c % 1000000 == 0;
    if (loud)
        NiITrcWarn(NiIHdlTrc(h), kFile, __LINE__,
                   "%s: hdl %d %s got EAGAIN after select socket successfully; call operating system-supplier (count=%u)\n",
                   "NiIEagain", h->mHdl, call, c);
    else
        NiITrc(NiIHdlTrc(h), 2,
               "%s: hdl %d %s got EAGAIN after select socket successfully; call operating system-supplier (count=%u)\n",
               "NiIEagain", h->mHdl, call, c);
}

/* Fragmentation test: -1 ends the call as a time-out, else the cap on the
 * next piece (0 = no cap). */
long fragCap() {
    // Half of the passes stay uncapped even with the test on. With fragTest 3, the other half draw
    // 0 to 3: 0 becomes -1 and ends the call as a time-out, while 1 to 3 limit the next piece to
    // that many bytes.
    if (niGlobParams.fragTest == 0) return 0;
    if ((rand() & 1) == 0) return 0;
    /* Any 32-bit value is a bound: n + 1 is taken in 64 bits, where the
     * largest does not wrap to 0. */
    long e = rand() % ((long)niGlobParams.fragTest + 1);
    return e == 0 ? -1 : e;
}

// Completes a connection still being set up before any data moves; a handle of another type passes
// at once. The busy-service code of the pending check reaches readers and writers as a refused
// connection.
NIERR waitConn(NITAB* h, int timeout) {
    if (h->mType != NI_CONN_WAIT) return 0;
    NIERR rc = NiICheckPendConnection(h, timeout, 1);
    return rc == NIESERV_USED ? NIECONN_REFUSED : rc;
}
}  // namespace

// Builds address, separator and port in that order, each step appending to what the one before
// left in text. The port is stored in network order and converted here; it is left out when the
// address has already filled the buffer.
void NiIPeerText(const NITAB* h, char* text, size_t size) {
    if (text == nullptr || size == 0) return;
    text[0] = 0;
    NiAddrToStr(&h->con.mPeerAddr, text, size);
    NiIAppendAddrPortSep(text, (int)size);
    size_t pl = strlen(text);
    if (pl < size) snprintfR(text + pl, size - pl, "%u", (unsigned)NiNtohs(h->con.mPeerPort));
}

// Returns the local port in host order, or 0 when the socket name cannot be read. A failure is not
// reported otherwise, so use it for trace lines rather than decisions.
int NiIOwnPort(NITAB* h) {
    uint16_t own = 0;
    if (NiIGetSockName(h, &h->con.mSocket, nullptr, &own, nullptr, 0, 0) != 0) own = 0;
    return (int)NiNtohs(own);
}

extern "C" {

// Sends one message, or raw bytes with mode 1, and can be resumed after NIETIMEOUT. The handle
// remembers how many header and data bytes are still owed, but not the data itself, so the caller
// comes back with the unsent rest. If 60 bytes of a 100-byte message left, *written is 60 and the
// next call must pass the 40 bytes from offset 60. The timeout limits each single wait, so a call
// that makes slow progress can last longer.
NIERR NiIWrite(NITAB* h, const unsigned char* data, uint32_t dataLen, int timeout, int mode, uint32_t* written) {
    static const char* const fn = "NiIWrite";
    uint32_t wrt = 0;
    if (written != nullptr) *written = 0;
    if (mode != 0 && mode != 1 && mode != 2)
        return NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: invalid mode %d for hdl %d", fn, mode, h->mHdl);
    NIERR rc = waitConn(h, timeout);
    if (rc != 0) return rc;
    // Keep-alive is switched on at the first write after the connection stands. The flag is
    // cleared before the option is set and the result is not looked at, so this is tried once per
    // request and cannot fail the write.
    if ((h->mOptFlags & 1) && (h->mType == NI_CONNECTED || h->mType == NI_ACCEPTED)) {
        h->mOptFlags &= (uint8_t)~1u;
        int on = 1;
        SI_OPT_VALUE ov = {&on, sizeof on, nullptr, 0};
        NiISetSockOpt(h, SI_SOL_SOCKET, SI_SO_KEEPALIVE, &ov, "TRUE");
    }
    bool raw = mode == 1;
    // A raw write counts its rest in this local variable, so the handle's pending length stays
    // untouched and after a time-out the caller has only *written to go on from.
    uint32_t rawPend = 0;
    if (raw) {
        rawPend = dataLen;
    } else if (h->mWrHdrLen == 0 && h->mPendDataLenToWrite == 0) {
        // A new message starts only when neither header nor data is owed. The length is recorded
        // before anything is sent, so even a time-out with no byte gone binds the next call to the
        // same length. The header is big-endian: 258 becomes 00 00 01 02.
        h->mWrHdrLen = 4;
        h->mPendDataLenToWrite = dataLen;
        h->mWrHdr[0] = (unsigned char)(dataLen >> 24);
        h->mWrHdr[1] = (unsigned char)(dataLen >> 16);
        h->mWrHdr[2] = (unsigned char)(dataLen >> 8);
        h->mWrHdr[3] = (unsigned char)dataLen;
    } else if (dataLen != h->mPendDataLenToWrite) {
        // Only the length shows that the caller is continuing the same message; the contents are
        // not compared. Nothing has been sent and the pending state is kept, so a call with the
        // right length can still finish the message.
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: data not equal with pending data length (%d<>%d)", fn,
                  (int)dataLen, (int)h->mPendDataLenToWrite);
        NiITrc(NiIHdlTrc(h), 1, "%s: dataLen <> mPendDataLenToWrite (hdl %d;%d<>%d;%d)\n", fn, h->mHdl, (int)dataLen,
               (int)h->mPendDataLenToWrite, h->mWrHdrLen);
        return NIEINVAL;
    }
    // From here on one loop serves both modes: pend is the handle's own counter for messages, so
    // progress survives the call, and the local one for raw data.
    uint32_t& pend = raw ? rawPend : h->mPendDataLenToWrite;
    int packets = 0;
    bool needWait = false;
    size_t sizeCap = 0; /* cut by a message-too-large answer */
    for (;;) {
        // The header has to be gone as well, so that an empty message still sends its four length
        // bytes. The octet counter takes data bytes only, and just those of this call, since
        // earlier calls have added theirs.
        if (h->mWrHdrLen == 0 && pend == 0) {
            h->mOutMsgs++;
            h->mOutOctets += wrt;
            if (written != nullptr) *written = wrt;
            NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d sent data (wrt=%d,pac=%d,%s)\n", fn, h->mHdl, (int)wrt,
                   packets, modeName(mode));
            return 0;
        }
        long cap = 0;
        // A negative timeout skips both test hooks, so they cannot end such a call with a
        // time-out.
        if (timeout >= 0) {
            cap = fragCap();
            if (cap < 0) {
                NiITrc(NiIHdlTrc(h), 2, "%s: return NIETIMEOUT due to fragmentation test\n", fn);
                break;
            }
            if (niGlobParams.qtest != 0) {
                // Bits 8 to 23 hold the length of a run of time-outs and bits 0 to 7 a percentage
                // that is divided by it. With 0x0532 the run is 5 and the share 50, so a run
                // starts when rand() % 101 is below 10. As the division is whole-numbered, a share
                // smaller than the run length gives 0 and no run starts. The draw is made on every
                // pass of the loop, so it can also strike between two pieces of a message.
                int c = (int)((niGlobParams.qtest >> 8) & 0xFFFF), p = (int)(niGlobParams.qtest & 0xFF);
                if (g_qtestRun && g_qtestBlocked == 0) {
                    /* The call after a run's time-outs ends the run and
                     * proceeds; the next call draws again. */
                    g_qtestRun = false;
                } else if (!g_qtestRun && (rand() % 101) < p / (c ? c : 1)) {
                    g_qtestBlocked = c;
                    g_qtestRun = c > 0;
                }
                NiITrc(NiIHdlTrc(h), 3, "%s: qtest_count = %d, qtest_prop = %d, blocked_count = %d\n", fn, c, p,
                       g_qtestBlocked);
                if (g_qtestBlocked > 0) {
                    // The pass that starts a run already uses one of its time-outs: a run of 5
                    // goes from 5 to 4 here and ends this call.
                    --g_qtestBlocked;
                    NiITrc(NiIHdlTrc(h), 2, "%s: return NIETIMEOUT due to NIP_QTEST\n", fn);
                    break;
                }
            }
        }
        // A blocking socket with a time limit must be polled first, since the send itself could
        // hang past the limit. A non-blocking one tries the send at once and waits only after it
        // found the socket full.
        if (needWait || (h->mBlockMode && timeout >= 0)) {
            rc = NiIPeek(h, SI_CONSTS.peekWr, timeout);
            if (rc == NIETIMEOUT) break;
            if (rc != 0) {
                if (written != nullptr) *written = wrt;
                return rc;
            }
        }
        uint32_t hdr = h->mWrHdrLen;
        size_t chunk = pend;
        // The cap covers header and data together, header first. With 4 header bytes owed, a cap
        // of 2 sends two of them and no data, and a cap of 10 leaves room for 6 data bytes.
        if (cap > 0) {
            if ((uint32_t)cap < hdr) {
                hdr = (uint32_t)cap;
                chunk = 0;
            } else if (chunk > (size_t)cap - hdr) {
                chunk = (size_t)cap - hdr;
            }
        }
        if (cap > 0)
            NiITrc(NiIHdlTrc(h), 3, "%s: fragmentation %d-%d -> %d-%d (%d)\n", fn, (int)h->mWrHdrLen, (int)pend,
                   (int)hdr, (int)chunk, (int)cap);
        // Once a send was refused as too large, the smaller size holds for all further pieces of
        // this call; the next call starts without it.
        if (sizeCap != 0 && hdr + chunk > sizeCap) chunk = sizeCap > hdr ? sizeCap - hdr : 0;
        size_t n = 0;
        int sirc;
        const unsigned char* src = data + wrt;
        // An interrupted send is simply repeated with the same pieces, without a new wait and
        // without counting as a packet.
        do {
            if (hdr > 0) {
                struct iovec iov[2];
                // mWrHdrLen counts the header bytes still to go, so the unsent part is the tail of
                // the array: with 1 left, sending starts at index 3. The data follows in the same
                // call, and its element is dropped when the cap left no room for it.
                iov[0].iov_base = h->mWrHdr + (4 - h->mWrHdrLen);
                iov[0].iov_len = hdr;
                iov[1].iov_base = (void*)src;
                iov[1].iov_len = chunk;
                sirc = SiSendV(&h->con.mSocket, iov, chunk > 0 ? 2 : 1, &n);
            } else {
                sirc = SiSend(&h->con.mSocket, src, chunk, 0, &n);
            }
        } while (sirc == SI_EINTR);
        ++packets;
        if (sirc == SI_OK) {
            needWait = false;
            uint32_t hp = h->mWrHdrLen;
            // Taking off more than was owed would wrap the unsigned counters to huge values, so an
            // impossible count ends the call before they are touched.
            if (n > hp + pend) {
                NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: more data written as passed (hdl %d)", fn, h->mHdl);
                NiITrc(NiIHdlTrc(h), 1, "%s: more data written as passed (%d>%d;hdl %d)\n", fn, (int)n, (int)(hp + pend),
                       h->mHdl);
                if (written != nullptr) *written = wrt;
                return NIEINTERN;
            }
            // The count covers header and data together. With 4 header bytes owed, a result of 3
            // leaves one of them and no data sent, while a result of 10 means 6 data bytes. A
            // result of exactly 4 takes the other branch with 0 data bytes.
            if (n < hp) {
                h->mWrHdrLen = (uint8_t)(hp - n);
                NiITrc(NiIHdlTrc(h), h->mTrace ? 2 : 3, "%s: hdl %d sent incomplete hdr (wrt=%d,pnd=%d,pac=%d)\n", fn,
                       h->mHdl, (int)wrt, (int)pend, packets);
            } else {
                h->mWrHdrLen = 0;
                wrt += (uint32_t)(n - hp);
                pend -= (uint32_t)(n - hp);
                if (pend != 0)
                    NiITrc(NiIHdlTrc(h), h->mTrace ? 2 : 3, "%s: hdl %d sent incomplete data (wrt=%d,pnd=%d,pac=%d)\n",
                           fn, h->mHdl, (int)wrt, (int)pend, packets);
            }
            /* A non-blocking send that took less than offered found the
             * socket buffer full: wait for room instead of trying a send
             * that would only report so. */
            if (n < hdr + chunk && cap <= 0 && sizeCap == 0) needWait = true;
            continue;
        }
        // This answer means that the send would block; nothing was taken. A timeout of 0 ends the
        // call here, any other value leads to a wait on the next pass.
        if (sirc == SI_ETIMEOUT) {
            if (h->mBlockMode || needWait)
                eagainTrace(h, g_wrEagain, "send");
            else
                NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d %s would block (errno=EAGAIN)\n", fn, h->mHdl, "send");
            if (timeout == 0) break;
            needWait = true;
            continue;
        }
        // The piece was refused as a whole, so no counter moves and the same bytes are offered
        // again in a smaller piece. The steps are 4096, 1024, 512, 128 and 32: a refused 1448
        // becomes 1024, and if that is refused too, 512. Each step is below the refused size, so
        // the retries come to an end.
        if (sirc == SI_EMEMORY) {
            size_t s = hdr + chunk;
            char peer[NI_NODEADDR_STR_LEN];
            NiAddrToStr(&h->con.mPeerAddr, peer, sizeof peer);
            NiITrc(NiIHdlTrc(h), 0, "%s: hdl %d %s failed (errno=%d; hdlLen=%d; dataLen=%d; %s; %s; %s%c%d)\n", fn,
                   h->mHdl, "send", h->con.mSocket.lastError, (int)hdr, (int)chunk,
                   NiISockFamilyName(&h->con.mSocket), NiISockTypeName(&h->con.mSocket), peer,
                   NiIAddrPortSep(peer), (int)NiNtohs(h->con.mPeerPort));
            // A refusal at 32 bytes or fewer leaves no smaller step, and the connection is given
            // up as broken.
            if (s <= 32) {
                NiISetErr(kFile, __LINE__, NIECONN_BROKEN, nullptr, "%s: MTU size reached (%d+%d<=%d;hdl %d)", fn,
                          (int)hdr, (int)chunk, 32, h->mHdl);
                NiITrc(NiIHdlTrc(h), 0, "%s: MTU size reached (%d+%d<=%d) for hdl %d; flag connection as broken\n", fn,
                       (int)hdr, (int)chunk, 32, h->mHdl);
                if (written != nullptr) *written = wrt;
                return NIECONN_BROKEN;
            }
            sizeCap = s > 4096 ? 4096 : s > 1024 ? 1024 : s > 512 ? 512 : s > 128 ? 128 : 32;
            NiITrc(NiIHdlTrc(h), 0, "%s: reduce data length (hdlLen=%d; dataLen=%d)\n", fn, (int)hdr,
                   (int)(sizeCap > hdr ? sizeCap - hdr : 0));
            continue;
        }
        if (written != nullptr) *written = wrt;
        NIERR m = NiISiErrorToNiRc(sirc, hdr > 0 ? SI_FN_SENDV : SI_FN_SEND, h, &h->con.mSocket,
                                   h->con.mSocket.lastError, nullptr, nullptr, nullptr, fn, kFile, __LINE__, 1);
        // NIEINVAL is kept for the caller's own length mismatch above; the same code from the
        // socket layer becomes an internal error, so that the two are not confused.
        return m == NIEINVAL ? NIEINTERN : m;
    }
    /* Ended by the time-out: what left is counted, the rest stays recorded. */
    if (h->mWrHdrLen > 0)
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d sent incomplete hdr (wrt=%d,pnd=%d)\n", fn, h->mHdl,
               (int)wrt, (int)pend);
    else
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d sent incomplete data (wrt=%d,pnd=%d,pac=%d,%s,%dms)\n", fn,
               h->mHdl, (int)wrt, (int)pend, packets, modeName(mode), timeout);
    // The message is not counted yet, only its bytes. The calls that continue it add theirs, and
    // the one that completes it raises mOutMsgs.
    h->mOutOctets += wrt;
    if (written != nullptr) *written = wrt;
    return NIETIMEOUT;
}

/* A message-mode read with buffer length 0 while a message of some length
 * is owed: nothing fits. The record names the bytes owed; the header stays
 * read and the length pending for the next call. */
static NIERR zeroLength(NITAB* h, const char* fn, int line) {
    NiISetErr(kFile, line, NIETOO_SMALL, nullptr, "%s: hdl %d buffer too small (%d<%d)", fn, h->mHdl, 0,
              (int)h->mPendDataLenToRead);
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d message of %d bytes pending, buffer length 0\n", fn, h->mHdl,
           (int)h->mPendDataLenToRead);
    return NIETOO_SMALL;
}

// Reads one message, or whatever a single raw receive gives, and can be resumed. The handle keeps
// the missing header bytes in mRdHdrLen and the data still owed in mPendDataLenToRead; both 0
// means that the next message has not been started. Storing begins at buf in every call, so a
// caller that continues must advance its buffer by *readOut. A 10-byte message read into 6 bytes
// gives 6 with NIETOO_SMALL, and the next call gets the other 4 and returns 0.
NIERR NiIRead(NITAB* h, unsigned char* buf, uint32_t bufLen, int timeout, int mode, uint32_t* readOut) {
    static const char* const fn = "NiIRead";
    uint32_t rd = 0;
    if (readOut != nullptr) *readOut = 0;
    NIERR rc = waitConn(h, timeout);
    if (rc != 0) return rc;
    bool raw = mode == 1;
    if (raw) {
        // A receive of 0 bytes is taken as the end of the connection further down, so an empty
        // buffer has to be refused before it gets there.
        if (bufLen == 0) {
            NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: buffer length 0", fn);
            NiITrc(NiIHdlTrc(h), 1, "%s: RAW_MODE read with buffer length 0 (hdl %d)\n", fn, h->mHdl);
            return NIETOO_SMALL;
        }
        // A raw read gives up any half-read message: a later read in message mode starts with a
        // new header at the point the stream has then reached.
        h->mRdHdrLen = 0;
        h->mPendDataLenToRead = 0;
    } else {
        if (h->mRdBroken) {
            /* The stream lost its framing at a refused header: nothing read
             * from it can be trusted as a message any more. */
            NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: hdl %d lost its message framing", fn, h->mHdl);
            return NIEINTERN;
        }
        if (h->mRdHdrLen == 0 && h->mPendDataLenToRead == 0) {
            // All four header bytes are awaited. This happens even with an empty buffer, because a
            // message of length 0 can be received without any room.
            h->mRdHdrLen = 4;
        } else if (h->mRdHdrLen == 0 && bufLen == 0) {
            return zeroLength(h, fn, __LINE__);
        }
    }
    int packets = 0;
    bool needWait = false;
    bool timedOut = false;
    for (;;) {
        long cap = 0;
        if (timeout >= 0) {
            cap = fragCap();
            if (cap < 0) {
                NiITrc(NiIHdlTrc(h), 2, "%s: return NIETIMEOUT due to fragmentation test\n", fn);
                timedOut = true;
                break;
            }
        }
        if (needWait || (h->mBlockMode && timeout >= 0)) {
            rc = NiIPeek(h, SI_PEEK_RD, timeout);
            if (rc == NIETIMEOUT) {
                timedOut = true;
                break;
            }
            if (rc != 0) {
                if (readOut != nullptr) *readOut = rd;
                return rc;
            }
        }
        bool hdrPart = !raw && h->mRdHdrLen > 0;
        unsigned char* dst;
        size_t want;
        if (raw) {
            dst = buf;
            want = bufLen;
        } else if (hdrPart) {
            dst = h->mRdHdr + (4 - h->mRdHdrLen);
            want = h->mRdHdrLen;
        } else {
            dst = buf + rd;
            // Limiting the request to what this message still owes keeps the header of the next
            // one in the socket. The result is at least 1: a full buffer, a finished message and
            // an empty buffer have each left the function before this point.
            want = bufLen - rd;
            if (want > h->mPendDataLenToRead) want = h->mPendDataLenToRead;
        }
        if (cap > 0) {
            size_t asked = want;
            if (want > (size_t)cap) want = (size_t)cap;
            NiITrc(NiIHdlTrc(h), 3, "%s: fragmentation %d-%d -> %d-%d (%d)\n", fn, hdrPart ? (int)asked : 0,
                   hdrPart ? 0 : (int)asked, hdrPart ? (int)want : 0, hdrPart ? 0 : (int)want, (int)cap);
        }
        size_t n = 0;
        int sirc;
        do {
            sirc = SiRecv(&h->con.mSocket, dst, want, 0, &n);
        } while (sirc == SI_EINTR);
        ++packets;
        if (sirc == SI_ETIMEOUT) {
            if (h->mBlockMode || needWait)
                eagainTrace(h, g_rdEagain, "recv");
            else
                NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d %s would block (errno=EAGAIN)\n", fn, h->mHdl, "recv");
            // With a timeout of 0 the caller only wanted what was already there; otherwise the
            // next pass waits for data first.
            if (timeout == 0) {
                timedOut = true;
                break;
            }
            needWait = true;
            continue;
        }
        if (sirc != SI_OK) {
            if (h->con.mSocket.lastError == 14)
                NiITrc(NiIHdlTrc(h), 1, "%s: recv(%d,%p,%d,0) caused EFAULT\n", fn, h->con.mSocket.descriptor,
                       (void*)dst, (int)want);
            NIERR m = NiISiErrorToNiRc(sirc, SI_FN_RECV, h, &h->con.mSocket, h->con.mSocket.lastError, nullptr, nullptr,
                                       nullptr, fn, kFile, __LINE__, 1);
            /* The bytes already stored stay the caller's. */
            if (readOut != nullptr) *readOut = rd;
            h->mInOctets += rd;
            return m == NIEINVAL ? NIEINTERN : m;
        }
        // Zero bytes mean that the peer closed the connection. It is not a failed system call, so
        // lastError is cleared and no old errno gets into the error record. The bytes read so far
        // are still reported.
        if (n == 0) {
            h->con.mSocket.lastError = 0;
            NIERR m = NiISiErrorToNiRc(SI_ECONN_BROKEN, SI_FN_RECV, h, &h->con.mSocket, 0, nullptr, nullptr, nullptr, fn,
                                       kFile, __LINE__, 0);
            if (readOut != nullptr) *readOut = rd;
            h->mInOctets += rd;
            return m;
        }
        if (n > want) {
            NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: more data received as buffer length (%d>%d+%d)", fn,
                      (int)n, (int)rd, (int)want);
            if (readOut != nullptr) *readOut = rd;
            return NIEINTERN;
        }
        needWait = false;
        if (raw) {
            // One successful receive ends a raw read, however little it brought; there is no
            // length to wait for.
            rd += (uint32_t)n;
            break;
        }
        if (hdrPart) {
            // The header may arrive in pieces. Each piece is stored behind the one before, and the
            // length is worked out only when all four bytes are there.
            h->mRdHdrLen = (uint8_t)(h->mRdHdrLen - n);
            if (h->mRdHdrLen > 0) {
                NiITrc(NiIHdlTrc(h), h->mTrace ? 2 : 3, "%s: hdl %d received incomplete hdr (rcd=%d,pnd=%d,pac=%d)\n", fn,
                       h->mHdl, (int)n, (int)h->mRdHdrLen, packets);
            } else {
                uint32_t len = ((uint32_t)h->mRdHdr[0] << 24) | ((uint32_t)h->mRdHdr[1] << 16) |
                               ((uint32_t)h->mRdHdr[2] << 8) | h->mRdHdr[3];
                if (n <= 3)
                    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d received fragmented hdr (rcd=%d,pac=%d,len=%d)\n",
                           fn, h->mHdl, (int)n, packets, (int)len);
                // Lengths go up to 0x7FFFFFFF. A set top bit shows that these bytes were no
                // length, and the start of the next message can no longer be found. mRdBroken
                // makes every later read in message mode fail at its start.
                if (len & 0x80000000u) {
                    h->mPendDataLenToRead = 0;
                    h->mRdBroken = 1;
                    NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: invalid data (0x%x); probably RAW_IO", fn, len);
                    if (ct_level >= 1) {
                        char peer[NI_NODEADDR_STR_LEN + 8];
                        NiIPeerText(h, peer, sizeof peer);
                        NiITrc(NiIHdlTrc(h), 1, "%s: invalid data (0x%x;mode=%d;hdl %d;peer=%s;local=%d)\n", fn, len,
                               mode, h->mHdl, peer, NiIOwnPort(h));
                    }
                    if (readOut != nullptr) *readOut = rd;
                    return NIEINTERN;
                }
                h->mPendDataLenToRead = len;
                // An empty message is complete with its header, so the call succeeds with 0 bytes
                // read.
                if (len == 0) break;
                if (bufLen == 0) return zeroLength(h, fn, __LINE__);
            }
        } else {
            rd += (uint32_t)n;
            h->mPendDataLenToRead -= (uint32_t)n;
            // Completion is tested before the full buffer: a message that fills the buffer exactly
            // is a success, not NIETOO_SMALL.
            if (h->mPendDataLenToRead == 0) break;
            if (rd == bufLen) {
                NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: hdl %d buffer too small (%d<%d)", fn, h->mHdl,
                          (int)bufLen, (int)(h->mPendDataLenToRead + n));
                NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d receive reached bufferLen (rcd=%d,pnd=%d,pac=%d)\n",
                       fn, h->mHdl, (int)rd, (int)h->mPendDataLenToRead, packets);
                h->mInOctets += rd;
                if (readOut != nullptr) *readOut = rd;
                return NIETOO_SMALL;
            }
            NiITrc(NiIHdlTrc(h), h->mTrace ? 2 : 3, "%s: hdl %d received incomplete data (rcd=%d,pnd=%d,pac=%d)\n", fn,
                   h->mHdl, (int)rd, (int)h->mPendDataLenToRead, packets);
        }
        // With this flag a call makes at most one successful receive and then reports NIETIMEOUT
        // if the message is unfinished, though no time has run out. Header and data are separate
        // receives, so such a message needs at least two calls.
        if (h->mSingleRead) {
            timedOut = true;
            break;
        }
    }
    // The header and length state stays as it is, which is what lets the next call go on. A count
    // of 4 missing header bytes means that nothing of the message has arrived.
    if (timedOut) {
        if (raw)
            NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: raw read for hdl %d timed out (%dms)\n", fn, h->mHdl, timeout);
        else if (h->mRdHdrLen == 4)
            NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: read for hdl %d timed out (%dms)\n", fn, h->mHdl, timeout);
        else if (h->mRdHdrLen > 0)
            NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d received incomplete hdr (rcd=%d,pnd=%d)\n", fn, h->mHdl,
                   (int)rd, (int)h->mRdHdrLen);
        else
            NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d received incomplete data (rcd=%d,pnd=%d,pac=%d,%s,%dms)\n",
                   fn, h->mHdl, (int)rd, (int)h->mPendDataLenToRead, packets, modeName(mode), timeout);
        h->mInOctets += rd;
        if (readOut != nullptr) *readOut = rd;
        return NIETIMEOUT;
    }
    h->mRdHdrLen = 0;
    h->mPendDataLenToRead = 0;
    h->mInMsgs++;
    h->mInOctets += rd;
    if (readOut != nullptr) *readOut = rd;
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d received data (rcd=%d,pac=%d,%s)\n", fn, h->mHdl, (int)rd,
           packets, modeName(mode));
    return 0;
}

// Sends the ping when ping is 1 and the answer to one otherwise. On a plain handle *sent is both
// input and output: it holds the bytes already gone, so the caller sets it to 0 at first and
// passes it back unchanged after NIETIMEOUT.
NIERR NiICheck(NITAB* h, int timeout, int ping, uint32_t* sent) {
    static const char* const fn = "NiICheck";
    const unsigned char* msg = ping == 1 ? kPing : kPong;
    if (h->mpBuf != nullptr) {
        /* A buffered handle queues the message behind its waiting data. */
        NIERR rc = NiBufIWriteUserMsg(h, (NIBUF_HDL*)h->mpBuf, msg, 8, timeout);
        if (rc != 0) {
            NiITrc(NiIHdlTrc(h), 1, "%s: NiBufIWriteUserMsg failed (rc=%d)\n", fn, rc);
            return rc;
        }
        if (sent != nullptr) *sent = 8;
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d sent %s to partner\n", fn, h->mHdl,
               ping == 1 ? "NI_PING" : "NI_PONG");
        return 0;
    }
    uint32_t already = sent != nullptr ? *sent : 0;
    if (already > 8) already = 8;
    uint32_t w = 0;
    // The rest offered must match the length that NiIWrite has kept as pending. After 3 of 8
    // bytes, *sent is 3 and the next call offers the other 5.
    NIERR rc = NiIWrite(h, msg + already, 8 - already, timeout, 0, &w);
    if (rc == NIETIMEOUT && sent != nullptr) {
        *sent += w;
        NiITrc(NiIHdlTrc(h), 2, "%s: send incomplete (%d)\n", fn, (int)*sent);
        return rc;
    }
    if (rc != 0) {
        NiITrc(NiIHdlTrc(h), 1, "%s: NiIWrite failed (rc=%d)\n", fn, rc);
        return rc;
    }
    if (sent != nullptr) *sent = 8;
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d sent %s to partner\n", fn, h->mHdl, ping == 1 ? "NI_PING" : "NI_PONG");
    return 0;
}

// Works in alternating steps without waiting for the answer. The first call sends a ping;
// NiBufIProcMsg counts the answer when the caller reads it; the second call takes the answer and
// goes back to idle, so a third one pings again. The caller has to keep reading in between, or the
// second call finds nothing and returns NIENO_ANSWER.
NIERR NiICheck2(NITAB* h, int timeout, int* pending) {
    static const char* const fn = "NiICheck2";
    switch (h->mCheckStatus) {
    case 0: {
        h->mCheckStatus = NI_CHECKINT;
        h->mPendPings = 0;
        NIERR rc = NiICheck(h, timeout, 1, nullptr);
        if (rc != 0) return rc;
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d sent NI_PING to partner\n", fn, h->mHdl);
        if (pending != nullptr) *pending = 0;
        return 0;
    }
    case NI_CHECKINT:
        // Despite its name, mPendPings counts answers received and not yet taken. Zero leaves the
        // status alone, so the caller may ask again later.
        if (h->mPendPings == 0) {
            NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: no answer since last NiCheck2 call\n", fn);
            return NIENO_ANSWER;
        }
        --h->mPendPings;
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: number of pending messages: %d\n", fn, h->mPendPings);
        // The check is over only when the last counted answer is taken; with two counted, this
        // call reports 1 pending and the status stays.
        if (h->mPendPings == 0) h->mCheckStatus = 0;
        if (pending != nullptr) *pending = h->mPendPings;
        return 0;
    case 1:
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: mixed usage of hdl %d with NiCheck()", fn, h->mHdl);
    default:
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: hdl %d in illegal status %d", fn, h->mHdl, h->mCheckStatus);
    }
}

// Drops a check begun by NiICheck2, so that its next call sends a new ping. It is also the way
// back after a ping that could not be sent, which leaves the status set. An idle handle is
// accepted; a check of the other kind is refused and left running.
NIERR NiICheck2Cancel(NITAB* h) {
    static const char* const fn = "NiICheck2Cancel";
    if (h->mCheckStatus == 0) return 0;
    if (h->mCheckStatus == NI_CHECKINT) {
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: reset hdl %d from status NI_CHECKINT\n", fn, h->mHdl);
        h->mCheckStatus = 0;
        h->mPendPings = 0;
        return 0;
    }
    if (h->mCheckStatus == 1)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: mixed usage of hdl %d with NiCheck()", fn, h->mHdl);
    return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: hdl %d in illegal status %d", fn, h->mHdl, h->mCheckStatus);
}

namespace {
const unsigned char kRtErr[9] = {'N', 'I', '_', 'R', 'T', 'E', 'R', 'R', 0};
const int kNiVersion = 40;

void putBE32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

uint32_t getBE32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* A plain handle with part of a message still to be written must not get
 * a control message in between. */
bool pendingWrite(const NITAB* h) { return h->mpBuf == nullptr && h->mPendDataLenToWrite > 0; }
}  // namespace

// Builds a control message and sends it. Bytes 0 to 8 hold the marker, 9 the version, 10 the
// opcode, 12 to 15 the return code and 16 to 19 the length of the error information. That
// information starts at 20, the payload follows it, and four zero bytes close the message. An
// error record must be set beforehand, as it supplies the information; it is used up by the call.
NIERR NiBufISendMsg2(NITAB* h, int timeout, NIERR rc, int opCode, const void* payload, uint32_t payloadLen) {
    static const char* const fn = "NiBufISendMsg2";
    char* errBuf = nullptr;
    unsigned int errLen = 0;
    if (!ErrIsSet() || ErrIGetBuffers(&errBuf, &errLen) != ERR_OK) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: ErrGetAttr failed (rc=%d)", fn, ERR_ENO_INFO);
        NiITrc(NiIHdlTrc(h), 1, "%s: ErrGetAttr failed for hdl %d (rc=%d)\n", fn, h->mHdl, ERR_ENO_INFO);
        return NIEINTERN;
    }
    if (payload == nullptr) payloadLen = 0;
    // The network form of the error record may be longer than the internal one, so twice its
    // length is reserved, and the same bound is given to the conversion below.
    size_t size = 24 + 2 * (size_t)errLen + payloadLen;
    unsigned char* msg = (unsigned char*)calloc(1, size);
    if (msg == nullptr) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for %d bytes", fn, (int)size);
        NiITrc(NiIHdlTrc(h), 1, "%s: malloc failed for %d bytes (hdl %d)\n", fn, (int)size, h->mHdl);
        return NIEINTERN;
    }
    memcpy(msg, kRtErr, 9);
    msg[9] = (unsigned char)kNiVersion;
    msg[10] = (unsigned char)opCode;
    putBE32(msg + 12, (uint32_t)rc);
    unsigned int netLen = 0;
    // If the record cannot be converted, the message still goes out with its code and opcode, only
    // without a description.
    if (ErrCpIntToNet(msg + 20, &netLen, (int)(2 * errLen)) != ERR_OK) netLen = 0;
    putBE32(msg + 16, netLen);
    if (payloadLen > 0) memcpy(msg + 20 + netLen, payload, payloadLen);
    // The record now travels in the message. Clearing it here means that a record found after the
    // call comes from the sending and not from what was sent.
    ErrClear();
    uint32_t sendLen = 24 + netLen + payloadLen;
    // Version messages without payload shrink to the bare 24 bytes. The conversion has already
    // written at offset 20, so the closing four bytes must be zeroed again.
    if ((opCode == NI_OPCODE_VERSION_REQ || opCode == NI_OPCODE_VERSION_REP) && payloadLen == 0) {
        putBE32(msg + 16, 0);
        memset(msg + 20, 0, 4);
        sendLen = 24;
    }
    uint32_t w = 0;
    NIERR wrc;
    NIBUF_HDL* b = (NIBUF_HDL*)h->mpBuf;
    if (b != nullptr) {
        // On a raw connection the peer would take the control message for data, so it is refused
        // unless hsCount is not 0.
        if (b->talkMode == NI_RAW_IO && b->hsCount == 0) {
            free(msg);
            return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: invalid talkmode of hdl %d", fn, h->mHdl);
        }
        wrc = NiBufIPrivWrite(h, b, nullptr, msg, sendLen, timeout);
        // The buffer layer keeps what it could not send at once, so a time-out here is no failure.
        if (wrc == NIETIMEOUT) wrc = 0; /* queued */
    } else {
        wrc = NiIWrite(h, msg, sendLen, timeout, NI_MESG_IO, &w);
    }
    free(msg);
    if (wrc != 0) NiITrc(NiIHdlTrc(h), 1, "%s: send for hdl %d failed (rc=%d)\n", fn, h->mHdl, wrc);
    return wrc;
}

NIERR NiBufISendMsg(NITAB* h, int timeout, int opCode, const void* payload, uint32_t payloadLen) {
    static const char* const fn = "NiBufISendMsg";
    // Nothing has failed here: NiBufISendMsg2 refuses to work without an error record, so one is
    // made for it. Any record the caller had is replaced.
    NiISetErr(kFile, __LINE__, NIEVERSION, nullptr, "%s: local hdl %d", fn, h->mHdl);
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: send opCode %d to hdl %d (dataLen=%d)\n", fn, opCode, h->mHdl,
           (int)payloadLen);
    return NiBufISendMsg2(h, timeout, NIEVERSION, opCode, payload, payloadLen);
}

// Tells the peer of an error, with the current error record as its description. Call it before
// anything clears or replaces that record.
NIERR NiBufISendErr(NITAB* h, int timeout, NIERR rc) {
    static const char* const fn = "NiBufISendErr";
    if (!ErrIsSet()) {
        NiITrc(NiIHdlTrc(h), 1, "%s: no errInfo set for hdl %d\n", fn, h->mHdl);
        // A general record stands in when none is set, as the send would otherwise be refused. The
        // peer still gets the caller's rc, which travels separately from the record.
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: error in hdl %d", fn, h->mHdl);
    }
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: send ni-error rc %d to hdl %d\n", fn, rc, h->mHdl);
    return NiBufISendMsg2(h, timeout, rc, NI_OPCODE_ERROR, nullptr, 0);
}

// Sorts control messages out of the received ones and answers them. A result of 0 with *len
// unchanged means ordinary data for the caller. NIEOPCODE means that the message was handled and
// there is nothing to deliver, and NIEPING that a running check got its answer. An error sent by
// the peer also gives NIEOPCODE, with its return code in *code, so callers must look at both.
NIERR NiBufIProcMsg(NITAB* h, unsigned char* data, uint32_t* len, int timeout, NIERR* code, int* version) {
    static const char* const fn = "NiBufIProcMsg";
    if (code != nullptr) *code = 0;
    if (data == nullptr || len == nullptr) return 0;
    uint32_t n = *len;
    if (n == 8) {
        if (memcmp(data, kPing, 8) == 0) {
            *len = 0;
            NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d received NI_PING, reply NI_PONG\n", fn, h->mHdl);
            if (pendingWrite(h)) {
                NiITrc(NiIHdlTrc(h), 1, "%s: hdl %d mPendDataLenToWrite > 0 (%d), do not send PONG\n", fn, h->mHdl,
                       (int)h->mPendDataLenToWrite);
                return NIEOPCODE;
            }
            NIERR rc = NiICheck(h, timeout, 0, nullptr);
            if (rc != 0) {
                NiITrc(NiIHdlTrc(h), 1, "%s: NiICheck failed (rc=%d)\n", fn, rc);
                return rc;
            }
            return NIEOPCODE;
        }
        if (memcmp(data, kPong, 8) == 0) {
            *len = 0;
            // Status 1 is a check waiting for exactly this answer, so it ends here. Under
            // NI_CHECKINT the answer is only counted and NiICheck2 picks it up later. With no
            // check running, the answer is dropped.
            if (h->mCheckStatus == 1) {
                NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d received NI_PONG, check o.k.\n", fn, h->mHdl);
                h->mCheckStatus = 0;
                return NIEPING;
            }
            if (h->mCheckStatus == NI_CHECKINT) {
                ++h->mPendPings;
                NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d received NI_PONG: wait_count: %d\n", fn, h->mHdl,
                       h->mPendPings);
                return NIEOPCODE;
            }
            NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d received NI_PONG\n", fn, h->mHdl);
            return NIEOPCODE;
        }
        return 0;
    }
    // The 24-byte minimum comes first: it covers the fixed fields read below and keeps n - 24 from
    // wrapping.
    if (n < 24 || memcmp(data, kRtErr, 9) != 0) return 0;
    NiITrc(NiIHdlTrc(h), 3, "%s: message detected\n", fn);
    uint32_t errLen = getBE32(data + 16);
    // The length comes from the peer and is compared with the room left, not added to 24:
    // 0xFFFFFFF0 plus 24 would wrap to 8 and pass. A message that does not fit is handed on as
    // ordinary data.
    if (errLen > n - 24) {
        NiITrc(NiIHdlTrc(h), 1, "%s: invalid error-msg received (%d>%d)\n", fn, (int)errLen, (int)(n - 24));
        return 0;
    }
    int peerVersion = data[9];
    if (version != nullptr) *version = peerVersion;
    // Peers up to version 28 are taken to send opcode 0, whatever byte 10 holds.
    int op = peerVersion > 28 ? data[10] : 0;
    if (op == NI_OPCODE_ERROR) {
        *len = 0;
        // Makes the peer's error information the local error record, so that the caller finds the
        // description from the other side.
        int erc = ErrCpNetToInt(data + 20, errLen);
        // Codes are negative numbers carried as 32 bits: -10 arrives as FF FF FF F6 and the cast
        // restores it.
        NIERR peerRc = (NIERR)getBE32(data + 12);
        if (peerRc == 0) {
            /* An error message without a code is still an error: it is not
             * read as a keep-alive, nor as a message delivered. */
            NiITrc(NiIHdlTrc(h), 1, "%s: hdl %d received rc=0 from peer in an error message\n", fn, h->mHdl);
            peerRc = NIEINTERN;
        }
        if (code != nullptr) *code = peerRc;
        if (erc != ERR_OK) {
            /* The peer's code is returned all the same; the record says that
             * its description did not come through. */
            NiISetErr(kFile, __LINE__, peerRc, nullptr,
                      "%s: hdl %d received rc=%d from peer, its error information could not be read (%d)", fn,
                      h->mHdl, peerRc, erc);
            NiITrc(NiIHdlTrc(h), 1, "%s: hdl %d: error information of the peer could not be read (%d)\n", fn,
                   h->mHdl, erc);
        }
        NiITrc(NiIHdlTrc(h), 1, "%s: hdl %d received rc=%d (%s) from peer\n", fn, h->mHdl, peerRc, NiErrName(peerRc));
        return NIEOPCODE;
    }
    // Cannot wrap after the check of errLen above. The last four bytes are not payload: with n 40
    // and errLen 10, the payload is the 6 bytes from offset 30.
    uint32_t payloadLen = n - errLen - 24;
    *len = 0;
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d processing opcode %d (len=%d; vers=%d)\n", fn, h->mHdl, op,
           (int)payloadLen, peerVersion);
    if (op == NI_OPCODE_VERSION_REQ) {
        if (pendingWrite(h)) {
            NiITrc(NiIHdlTrc(h), 1, "%s: hdl %d mPendDataLenToWrite > 0 (%d), do not send VERSION\n", fn, h->mHdl,
                   (int)h->mPendDataLenToWrite);
            return NIEOPCODE;
        }
        // The answer is sent with timeout 0, so that handling a received message does not wait for
        // the peer.
        NIERR rc = NiBufISendMsg(h, 0, NI_OPCODE_VERSION_REP, nullptr, 0);
        if (rc != 0) {
            NiITrc(NiIHdlTrc(h), 1, "%s: NiBufISendMsg failed (rc=%d)\n", fn, rc);
            return rc;
        }
        return NIEOPCODE;
    }
    if (op == NI_OPCODE_VERSION_REP) {
        // A version nobody asked for is swallowed. One that was asked for is delivered like a
        // message of one byte, written over the start of the caller's data, and clearing the flag
        // makes a second reply count as unasked.
        if (!h->mVersionReq) return NIEOPCODE;
        data[0] = (unsigned char)peerVersion;
        *len = 1;
        h->mVersionReq = 0;
        return 0;
    }
    if (h->mpBuf != nullptr &&
        (op == NI_OPCODE_READY_FOR_HDL || op == NI_OPCODE_HDL_ACCEPTED || op == NI_OPCODE_HDL_OFFER))
        return NiBufIProcPassOp(h, (NIBUF_HDL*)h->mpBuf, op, data + 20 + errLen, payloadLen);
    {
        // Remaining opcodes go to the event function. NIEINVAL means that it did not take the
        // message, which is then answered as unknown; any other result, 0 included, is passed on
        // as final.
        NIERR erc = NiBufICallEventFunc(h, (NIBUF_HDL*)h->mpBuf, op, data + 20 + errLen, payloadLen);
        if (erc != NIEINVAL) return erc;
    }
    // This record is also the description that NiBufISendErr sends to the peer, so it must be set
    // before that call. If a half-written message forbids the answer, the record stays for the
    // caller.
    NiISetErr(kFile, __LINE__, NIEVERSION, nullptr, "%s: unknown opcode %d received", fn, op);
    NiITrc(NiIHdlTrc(h), 1, "%s: unknown opcode %d received from hdl %d\n", fn, op, h->mHdl);
    if (pendingWrite(h)) {
        NiITrc(NiIHdlTrc(h), 1, "%s: hdl %d mPendDataLenToWrite > 0 (%d), do not send ERROR-INFO\n", fn, h->mHdl,
               (int)h->mPendDataLenToWrite);
        return NIEOPCODE;
    }
    NIERR rc = NiBufISendErr(h, 0, NIEVERSION);
    if (rc != 0) {
        NiITrc(NiIHdlTrc(h), 1, "%s: NiBufISendErr failed (rc=%d)\n", fn, rc);
        return NIEINTERN;
    }
    return NIEOPCODE;
}

}  // extern "C"
