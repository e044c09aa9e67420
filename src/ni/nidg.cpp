/* Network interface, datagram handles: creation, binding by address or
 * name, fixed peer, send / send-to / receive-from and multicast group
 * membership over the handle table. */
#include "nidg.h"

#include <string.h>

#include "dptrc.h"
#include "errrec.h"

namespace {
const char* const kFile = "nidg";

NIERR invalAt(int line, const char* fn, const char* what) {
    // The line is passed in because __LINE__ inside a helper would name the helper; the macros
    // below expand it at the place of the failed check.
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}
/* Stamped with the caller's line: the check that failed. */
#define inval(fn, what) invalAt(__LINE__, fn, what)

// Bit 4 of NI_USE_IP_PROTO selects IPv6, its absence IPv4. The setting is read at each call, and
// badFamType compares a handle's stored family with it, so a handle created under the other
// setting is rejected.
int curFamily() { return (NI_USE_IP_PROTO & 4) ? SI_AF_INET6 : SI_AF_INET; }

NITAB* checkHdlAt(int line, NI_HDL hdl, const char* fn) {
    return NiICheckHdl(hdl, fn, kFile, line, true);
}
/* Stamped with the caller's line. */
#define checkHdl(hdl, fn) checkHdlAt(__LINE__, hdl, fn)

bool badStateAt(int line, NITAB* h, const char* fn, NIERR* rc) {
    // Both datagram states pass, with or without a fixed peer; a function that needs the peer has
    // to test for NI_DG_CONNECTED itself. *rc is written only when the answer is true.
    if (h->mType != NI_DG_UNCONNECTED && h->mType != NI_DG_CONNECTED) {
        *rc = invalAt(line, fn, "pHdl->mType != NI_DG_UNCONNECTED && pHdl->mType != NI_DG_CONNECTED");
        return true;
    }
    return false;
}
/* Stamped with the caller's line. */
#define badState(...) badStateAt(__LINE__, __VA_ARGS__)

bool badFamTypeAt(int line, NITAB* h, const char* fn, NIERR* rc) {
    if (h->con.mSocket.family != curFamily()) {
        *rc = invalAt(line, fn, "pHdl->con.mSocket.family != SI_AF_INET_X");
        return true;
    }
    if (h->con.mSocket.type != SI_SOCK_DGRAM) {
        *rc = invalAt(line, fn, "pHdl->con.mSocket.type != SI_SOCK_DGRAM");
        return true;
    }
    return false;
}
/* Stamped with the caller's line. */
#define badFamType(...) badFamTypeAt(__LINE__, __VA_ARGS__)

/* Handle check, then state, family and type. */
NITAB* dgHdlAt(int line, NI_HDL hdl, const char* fn, NIERR* rc) {
    // The handle check has to come first, as the other two read the record. A null result means
    // that *rc holds the code to return; on success *rc keeps its old value.
    NITAB* h = checkHdlAt(line, hdl, fn);
    if (h == nullptr) {
        *rc = NIEINVAL;
        return nullptr;
    }
    if (badStateAt(line, h, fn, rc) || badFamTypeAt(line, h, fn, rc)) return nullptr;
    return h;
}
/* Stamped with the caller's line. */
#define dgHdl(...) dgHdlAt(__LINE__, __VA_ARGS__)

}  // namespace

extern "C" {

NIERR NiDgHdlCreate(NI_HDL* pHandle) {
    static const char* const fn = "NiDgHdlCreate";
    if (pHandle == nullptr) return inval(fn, "pHandle == NULL");
    *pHandle = -1;
    NITAB* h = nullptr;
    // The record starts as NI_INITIAL_CON, which badState refuses, and becomes a datagram handle
    // only once its socket exists. The caller's *pHandle gets the number last, so after a failure
    // it still holds -1.
    NIERR rc = NiICreateHandle(&h, NI_INITIAL_CON, &tf);
    if (rc != 0) return rc;
    h->con.mSocket.family = curFamily();
    h->con.mSocket.type = SI_SOCK_DGRAM;
    // Family, type and an invalid descriptor are filled in before NiIInitSocket receives the
    // record, so no stray descriptor value is there if that call fails.
    h->con.mSocket.descriptor = NI_INVALID_SOCK;
    rc = NiIInitSocket(h, &h->con.mSocket);
    if (rc != 0) {
        // The table entry was already taken by NiICreateHandle and would stay occupied without
        // this.
        NiICloseHandle(h, 0);
        return rc;
    }
    NiISetState(h, NI_DG_UNCONNECTED, fn);
    *pHandle = h->mHdl;
    return 0;
}

NIERR NiDgHdlBind3(NI_HDL hdl, const NI_NODEADDR* pNodeAddr, uint16_t* pServNo) {
    static const char* const fn = "NiDgHdlBind3";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pServNo == nullptr) return inval(fn, "pServNo == NULL");
    NIERR rc = 0;
    if (badState(h, fn, &rc) || badFamType(h, fn, &rc)) return rc;
    // The caller's port is in host order, NiIBind takes network order. On a little-endian machine
    // 3200 (0x0C80) becomes 0x800C; 0xFFFF is the same in both orders and goes through as it is.
    uint16_t port = *pServNo == 0xFFFF ? (uint16_t)0xFFFF : NiHtons(*pServNo);
    rc = NiIBind(h, pNodeAddr, &port, 0);
    // NiIBind may change port, so the caller gets back the value it left there, in host order.
    // After a failure *pServNo is unchanged.
    if (rc == 0) *pServNo = NiNtohs(port);
    return rc;
}

NIERR NiDgHdlBindName(NI_HDL hdl, const char* pHostName, const char* pServName) {
    static const char* const fn = "NiDgHdlBindName";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pServName == nullptr) return inval(fn, "pServName == NULL");
    // The longest name accepted has NI_MAX_SERVNAME_LEN - 1 characters, which leaves room for the
    // terminating null.
    if (strlen(pServName) >= NI_MAX_SERVNAME_LEN) return inval(fn, "strlenU(pServName) >= NI_MAX_SERVNAME_LEN");
    NIERR rc = 0;
    if (badState(h, fn, &rc) || badFamType(h, fn, &rc)) return rc;
    if (pHostName != nullptr && strlen(pHostName) >= NI_MAX_HOSTNAME_LEN)
        return inval(fn, "strlenU(pHostName) >= NI_MAX_HOSTNAME_LEN");
    NI_NODEADDR addr = NI_ADDR_ANY_INIT;
    // A null or empty host name skips the lookup, and addr stays the any address.
    if (pHostName != nullptr && pHostName[0] != 0) {
        rc = NiIGetNodeAddr(pHostName, NI_USE_IP_PROTO, &addr, 0, tf);
        if (rc != 0) {
            NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: invalid hostname '%s' (rc=%d;hdl %d)\n", fn, pHostName, rc,
                      h->mHdl);
            // A failed lookup reaches the caller as NIEINVAL, whatever the resolver returned; the
            // original code appears only in the trace. The service lookup below does the same.
            return NIEINVAL;
        }
    }
    uint16_t port = 0;
    rc = NiIGetServNo(pServName, &port, 0, tf);
    if (rc != 0) {
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: invalid service '%s' (rc=%d;hdl %d)\n", fn, pServName, rc,
                  h->mHdl);
        return NIEINVAL;
    }
    // The port goes to NiIBind as NiIGetServNo delivered it, without the swap NiDgHdlBind3 makes.
    // The bound port is not handed back.
    return NiIBind(h, &addr, &port, 0);
}

NIERR NiDgHdlConnect(NI_HDL hdl, const NI_NODEADDR* pNodeAddr, uint16_t servNo) {
    static const char* const fn = "NiDgHdlConnect";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pNodeAddr == nullptr) return inval(fn, "pNodeAddr == NULL");
    NIERR rc = 0;
    if (badState(h, fn, &rc) || badFamType(h, fn, &rc)) return rc;
    uint16_t port = NiHtons(servNo);
    // Connecting a datagram socket sends nothing; it fixes the peer for later sends. A handle that
    // is already NI_DG_CONNECTED passes badState too, so it can be given another peer.
    rc = NiIConnectSocket(h, pNodeAddr, port, -1, 1);
    if (rc != 0) return rc;
    // State and peer are recorded only after success, so a failed call leaves the stored ones as
    // they were. mPeerPort is kept in network order, which is how NiDgHdlSend hands it to the
    // trace.
    NiISetState(h, NI_DG_CONNECTED, fn);
    h->con.mPeerAddr = *pNodeAddr;
    h->con.mPeerPort = port;
    return 0;
}

NIERR NiDgHdlSend(NI_HDL hdl, const void* pData, int dataLen, int* pSent) {
    static const char* const fn = "NiDgHdlSend";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pData == nullptr) return inval(fn, "pData == NULL");
    NIERR rc = 0;
    if (badState(h, fn, &rc) || badFamType(h, fn, &rc)) return rc;
    if (h->mType != NI_DG_CONNECTED) return inval(fn, "pHdl->mType != NI_DG_CONNECTED");
    // Has to precede the cast to size_t, which would turn -1 into a huge length. A length of 0 is
    // allowed.
    if (dataLen < 0) return inval(fn, "dataLen < 0");
    size_t sent = 0;
    int sirc;
    // A signal can interrupt the call before anything is sent; the same datagram is then tried
    // again.
    do {
        sirc = SiSend(&h->con.mSocket, pData, (size_t)dataLen, 0, &sent);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK)
        return NiISiErrorToNiRc(sirc, SI_FN_SEND, h, &h->con.mSocket, h->con.mSocket.lastError, nullptr, nullptr,
                                &h->con.mPeerPort, fn, kFile, __LINE__, 1);
    if (pSent != nullptr) *pSent = (int)sent;
    NiITraceAddr(h, &h->con.mPeerAddr, h->con.mPeerPort, 0, h->mTrace == 1 ? 1 : 2,
                 "%s: hdl %d sent %d of %d bytes to %%s\n", fn, h->mHdl, (int)sent, dataLen);
    return 0;
}

NIERR NiDgHdlSendTo(NI_HDL hdl, const NI_NODEADDR* pNodeAddr, uint16_t servNo, const void* pData, int dataLen,
                    int* pSent) {
    static const char* const fn = "NiDgHdlSendTo";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pNodeAddr == nullptr) return inval(fn, "pNodeAddr == NULL");
    if (pData == nullptr) return inval(fn, "pData == NULL");
    NIERR rc = 0;
    if (badState(h, fn, &rc) || badFamType(h, fn, &rc)) return rc;
    if (dataLen < 0) return inval(fn, "dataLen < 0");
    uint16_t port = NiHtons(servNo);
    unsigned char raw[SI_UDS_PATH_LEN];
    int len = 0;
    // Unlike NiDgHdlSend, this needs no fixed peer: the destination is built anew for each call.
    // If that fails, the caller gets NIEINTERN and the trace the original code.
    rc = NiIMakeSockAddr(h, &h->con.mSocket, pNodeAddr, port, raw, &len);
    if (rc != 0) {
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: NiIMakeSockAddr failed (rc=%d)\n", fn, rc);
        return NIEINTERN;
    }
    size_t sent = 0;
    int sirc;
    do {
        sirc = SiSendTo(&h->con.mSocket, pData, (size_t)dataLen, 0, raw, len, &port, &sent);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK)
        return NiISiErrorToNiRc(sirc, SI_FN_SENDTO, h, &h->con.mSocket, h->con.mSocket.lastError, nullptr, raw,
                                &port, fn, kFile, __LINE__, 1);
    if (pSent != nullptr) *pSent = (int)sent;
    NiITraceAddr(h, pNodeAddr, port, 0, h->mTrace == 1 ? 1 : 2, "%s: hdl %d sent %d of %d bytes to %%s\n", fn,
                 h->mHdl, (int)sent, dataLen);
    return 0;
}

NIERR NiDgHdlRecvFrom(NI_HDL hdl, NI_NODEADDR* pNodeAddr, uint16_t* pServNo, void* pBuffer, int bufferLen,
                      int* pReceived) {
    static const char* const fn = "NiDgHdlRecvFrom";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pBuffer == nullptr) return inval(fn, "pBuffer == NULL");
    NIERR rc = 0;
    if (badState(h, fn, &rc) || badFamType(h, fn, &rc)) return rc;
    if (bufferLen < 0) return inval(fn, "bufferLen < 0");
    unsigned char from[SI_UDS_PATH_LEN] = {0};
    uint16_t fromPort = 0;
    size_t got = 0;
    int sirc;
    do {
        sirc = SiRecvFrom(&h->con.mSocket, pBuffer, (size_t)bufferLen, 0, from, sizeof from, &fromPort, &got);
    } while (sirc == SI_EINTR);
    // A timeout is an ordinary result here, so it gets a plain trace line instead of passing
    // through the error conversion. None of the caller's address, port or length outputs is
    // written.
    if (sirc == SI_ETIMEOUT) {
        NiITrc(NiIHdlTrc(h), h->mTrace == 1 ? 1 : 2, "%s: receive for hdl %d timed out\n", fn, h->mHdl);
        return NIETIMEOUT;
    }
    if (sirc != SI_OK)
        return NiISiErrorToNiRc(sirc, SI_FN_RECVFROM, h, &h->con.mSocket, h->con.mSocket.lastError, nullptr, nullptr,
                                nullptr, fn, kFile, __LINE__, 1);
    if (pReceived != nullptr) *pReceived = (int)got;
    int level = h->mTrace == 1 ? 1 : 2;
    // The sender is worked out only if the caller wants it or the trace level will show it. By
    // then the datagram has been taken from the socket and *pReceived is set, even if
    // NiISolveSockAddr fails.
    if (pNodeAddr != nullptr || pServNo != nullptr || ct_level >= level) {
        NI_NODEADDR sender;
        uint16_t senderPort = 0;
        rc = NiISolveSockAddr(h, &h->con.mSocket, from, fromPort, 0, 0, &sender, &senderPort, nullptr, 0);
        if (rc != 0) return rc;
        if (pNodeAddr != nullptr) *pNodeAddr = sender;
        if (pServNo != nullptr) *pServNo = senderPort;
        // senderPort is in host order, as the caller gets it, and is swapped back because
        // NiITraceAddr takes network order. The doubled percent sign leaves a %s for the address.
        NiITraceAddr(h, &sender, NiHtons(senderPort), 0, level, "%s: hdl %d received %d bytes from %%s\n", fn,
                     h->mHdl, (int)got);
    }
    return 0;
}

// Expects a valid record and a non-null multicast address, which groupCall checks beforehand. A
// null ifAddr stands for the IPv4 any address.
NIERR NiIDgHdlGroupAdm(NITAB* h, const NI_NODEADDR* group, const NI_NODEADDR* ifAddr, int join) {
    static const char* const fn = "NiIDgHdlGroupAdm";
    unsigned char graw[SI_UDS_PATH_LEN];
    int glen = 0;
    NIERR rc = NiIMakeSockAddr(h, &h->con.mSocket, group, 0, graw, &glen);
    if (rc != 0) {
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: NiIMakeSockAddr failed (rc=%d)\n", fn, rc);
        return rc;
    }
    const NI_NODEADDR* iface = ifAddr != nullptr ? ifAddr : &NI_ADDR_ANY_I4_INIT;
    int level, option;
    // iraw and ifIndex are declared outside the branches because v only points to them, and they
    // have to live until NiISetSockOpt has run.
    unsigned char iraw[SI_UDS_PATH_LEN];
    int ilen = 0;
    int ifIndex = 0;
    SI_OPT_VALUE v;
    if (h->con.mSocket.family == SI_AF_INET) {
        rc = NiIMakeSockAddr(h, &h->con.mSocket, iface, 0, iraw, &ilen);
        if (rc != 0) {
            NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: NiIMakeSockAddr failed (rc=%d)\n", fn, rc);
            return rc;
        }
        level = SI_IPPROTO_IP;
        option = join ? 35 : 36;
        v = {graw, glen, iraw, ilen};
    } else {
        level = 41;
        option = join ? 20 : 21;
        // For IPv6 the interface is given by index, and 0 leaves the choice to the system. ifAddr
        // has no part in the option here; it only appears in the trace text.
        v = {graw, glen, &ifIndex, (int)sizeof ifIndex};
    }
    char gt[NI_NODEADDR_STR_LEN], it[NI_NODEADDR_STR_LEN];
    NiAddrToStr(group, gt, sizeof gt);
    NiAddrToStr(iface, it, sizeof it);
    rc = NiISetSockOpt(h, level, option, &v, nullptr);
    if (rc != 0) {
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: failed to %s %s on interface %s\n", fn, join ? "join" : "leave",
                  gt, it);
        return rc;
    }
    NiITrc(NiIHdlTrc(h), h->mTrace == 1 ? 1 : 2, "%s: %s %s on interface %s\n", fn, join ? "join" : "leave", gt, it);
    return 0;
}

/* stamps: own checks */
static NIERR groupCall(NI_HDL hdl, const NI_NODEADDR* mc, int join, const char* fn) {
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (h->mType == NI_LISTEN) return inval(fn, "pHdl->mType == NI_LISTEN");
    if (h->mType == NI_RI_LISTEN) return inval(fn, "pHdl->mType == NI_RI_LISTEN");
    NIERR rc = 0;
    /* Only records with a single socket reach the family test. */
    if ((h->mType & 0xF0) == 0 && h->mType != NI_INITIAL_CON) return inval(fn, "pHdl->mType == NI_LISTEN");
    // There is no badState call: the type tests above and the demand for SI_SOCK_DGRAM decide
    // which handles may pass.
    if (badFamType(h, fn, &rc)) return rc;
    if (mc == nullptr) return inval(fn, "pMcNodeAddr == NULL");
    // The macro reads through the pointer, so the null test has to stay ahead of it.
    if (!NI_IS_ADDR_MULTICAST(*mc)) return inval(fn, "NI_IS_ADDR_MULTICAST( *pMcNodeAddr ) == FALSE");
    return NiIDgHdlGroupAdm(h, mc, nullptr, join);
}

NIERR NiDgHdlJoinGroup(NI_HDL hdl, const NI_NODEADDR* pMcNodeAddr) {
    // Join and leave both go through groupCall with no interface named, so a leave addresses the
    // same membership as the join before it.
    return groupCall(hdl, pMcNodeAddr, 1, "NiDgHdlJoinGroup");
}

NIERR NiDgHdlLeaveGroup(NI_HDL hdl, const NI_NODEADDR* pMcNodeAddr) {
    return groupCall(hdl, pMcNodeAddr, 0, "NiDgHdlLeaveGroup");
}

NIERR NiDgHdlClose(NI_HDL hdl) {
    static const char* const fn = "NiDgHdlClose";
    NIERR rc = 0;
    // Stream and listen handles are refused with NIEINVAL and stay open.
    NITAB* h = dgHdl(hdl, fn, &rc);
    if (h == nullptr) return rc;
    return NiICloseHandle(h, 0);
}

}  // extern "C"
