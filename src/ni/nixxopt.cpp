/* Network interface: socket options of a handle's socket, the internal
 * setter and getter and one public setter and getter per option. */
#include <string.h>

#include "errrec.h"
#include "nixxpub.h"
#include "zorstr.h"

namespace {
// Sets and reads socket options by handle. A public function checks the handle and its arguments,
// wraps the address of the value in an SI_OPT_VALUE and passes it to NiISetSockOpt or
// NiIGetSockOpt. These pick the handle's socket through optSocket, make the system call and turn a
// failure into an error code. The small macros pass on the line where they are used, so an error
// record points to the check that failed and not to the shared helper.
const char* const kFile = "nixxopt";

/* stamps: own checks */
SI_SOCK* optSocket(NITAB* h, const char* fn, NIERR* rc) {
    // The low four bits are the class and the next four qualify it. Type 0x02 is refused below,
    // while 0x12 goes on to the connection socket unless it equals one of the named types.
    int cls = h->mType & 0x0F;
    if (h->mType == NI_LISTEN || cls == 1) {
        // A listen handle can hold either of two sockets; the IP one is preferred and the other is
        // used when the IP descriptor is invalid.
        return h->lis.mIPSocket.descriptor != NI_INVALID_SOCK ? &h->lis.mIPSocket : &h->lis.mUDSocket;
    }
    if (h->mType == NI_RI_LISTEN || ((h->mType & 0xF0) == 0 && cls == 2)) {
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: not supported for RI hdl %d", fn, h->mHdl);
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: not supported for RI hdl %d\n", fn, h->mHdl);
        *rc = NIEINVAL;
        return nullptr;
    }
    return &h->con.mSocket;
}

NIERR refuseAt(int line, const char* fn, const char* what) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}
/* Stamped with the caller's line: the check that failed. */
#define refuse(fn, what) refuseAt(__LINE__, fn, what)

NITAB* checkHdlAt(int line, NI_HDL hdl, const char* fn) {
    return NiICheckHdl(hdl, fn, kFile, line, true);
}
/* Stamped with the caller's line. */
#define checkHdl(hdl, fn) checkHdlAt(__LINE__, hdl, fn)

/* Handle check and refusal of listen handles; NULL when refused. */
NITAB* conHdlAt(int line, NI_HDL hdl, const char* fn, NIERR* rc) {
    NITAB* h = checkHdlAt(line, hdl, fn);
    if (h == nullptr) {
        *rc = NIEINVAL;
        return nullptr;
    }
    // Compares the whole type, where optSocket also looks at the low four bits. RI listen handles
    // pass here and are refused later by optSocket.
    if (h->mType == NI_LISTEN) {
        *rc = refuseAt(line, fn, "pHdl->mType == NI_LISTEN");
        return nullptr;
    }
    return h;
}
/* Stamped with the caller's line. */
#define conHdl(...) conHdlAt(__LINE__, __VA_ARGS__)

// Common path of the setters that take one int. The text serves only the trace line; the system
// gets the value itself.
NIERR setIntAt(int line, NI_HDL hdl, const char* fn, int level, int opt, int value, const char* text) {
    NIERR rc = 0;
    NITAB* h = conHdlAt(line, hdl, fn, &rc);
    if (h == nullptr) return rc;
    // Points at the parameter, which is enough because the option is set before this function
    // returns.
    SI_OPT_VALUE v = {&value, sizeof value, nullptr, 0};
    return NiISetSockOpt(h, level, opt, &v, text);
}
/* Stamped with the caller's line. */
#define setInt(...) setIntAt(__LINE__, __VA_ARGS__)

/* stamps: own checks */
NIERR getVal(NI_HDL hdl, const char* fn, const char* nullText, void* out, int len, int level, int opt) {
    NIERR rc = 0;
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (out == nullptr) return refuse(fn, nullText);
    if (h->mType == NI_LISTEN) return refuse(fn, "pHdl->mType == NI_LISTEN");
    // len is the size of the caller's variable: 1 for the unsigned char flags, sizeof(int) for the
    // numbers.
    SI_OPT_VALUE v = {out, len, nullptr, 0};
    rc = NiIGetSockOpt(h, level, opt, &v);
    return rc;
}
}  // namespace

extern "C" {

// Expects a handle that has already been checked, since h is used without a null test.
NIERR NiISetSockOpt(NITAB* h, int level, int option, SI_OPT_VALUE* value, const char* valueText) {
    static const char* const fn = "NiISetSockOpt";
    NIERR rc = 0;
    SI_SOCK* s = optSocket(h, fn, &rc);
    if (s == nullptr) return rc;
    int sirc;
    // A signal can interrupt the call before it does its work, so it is repeated until it ends in
    // another result.
    do {
        sirc = SiSetSockOpt(s, level, option, value);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK) {
        // Level and option name are joined so that the error tells which option failed.
        char text[256];
        snprintfR(text, sizeof text, "%s-%s", NiIOptLevelName(level), NiIOptName(option));
        return NiISiErrorToNiRc(sirc, SI_FN_SETSOCKOPT, h, s, s->lastError, text, nullptr, nullptr, fn, kFile,
                                __LINE__, 1);
    }
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: set option %s-%s of hdl %d to %s\n", fn, NiIOptLevelName(level),
           NiIOptName(option), h->mHdl, valueText != nullptr ? valueText : "?");
    return 0;
}

// Mirrors NiISetSockOpt but writes no trace on success. The result lands in the memory that value
// points to, so that memory must outlive the call.
NIERR NiIGetSockOpt(NITAB* h, int level, int option, SI_OPT_VALUE* value) {
    static const char* const fn = "NiIGetSockOpt";
    NIERR rc = 0;
    SI_SOCK* s = optSocket(h, fn, &rc);
    if (s == nullptr) return rc;
    int sirc;
    do {
        sirc = SiGetSockOpt(s, level, option, value);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK) {
        char text[256];
        snprintfR(text, sizeof text, "%s-%s", NiIOptLevelName(level), NiIOptName(option));
        return NiISiErrorToNiRc(sirc, SI_FN_GETSOCKOPT, h, s, s->lastError, text, nullptr, nullptr, fn, kFile,
                                __LINE__, 1);
    }
    return 0;
}

NIERR NiSetTCP_NoDelay(NI_HDL hdl, int flag) {
    return setInt(hdl, "NiSetTCP_NoDelay", SI_IPPROTO_TCP, SI_TCP_NODELAY, flag, flag == 1 ? "TRUE" : "FALSE");
}
NIERR NiSetIP_MulticastTTL(NI_HDL hdl, int hops) {
    static const char* const fn = "NiSetIP_MulticastTTL";
    NIERR rc = 0;
    // Done here although setInt checks again, so that a bad handle is reported ahead of a bad hop
    // count.
    if (conHdl(hdl, fn, &rc) == nullptr) return rc;
    /* -1 asks for the system's default; a time to live is one byte. */
    if (hops < -1 || hops > 255) return refuse(fn, "hops < -1 || hops > 255");
    return setInt(hdl, fn, SI_IPPROTO_IP, SI_IP_MULTICAST_TTL, hops, nullptr);
}
NIERR NiSetSO_RcvBuf(NI_HDL hdl, int size) {
    return setInt(hdl, "NiSetSO_RcvBuf", SI_SOL_SOCKET, SI_SO_RCVBUF, size, nullptr);
}
NIERR NiSetSO_SndBuf(NI_HDL hdl, int size) {
    return setInt(hdl, "NiSetSO_SndBuf", SI_SOL_SOCKET, SI_SO_SNDBUF, size, nullptr);
}
NIERR NiSetSO_KeepAlive(NI_HDL hdl, int flag) {
    return setInt(hdl, "NiSetSO_KeepAlive", SI_SOL_SOCKET, SI_SO_KEEPALIVE, flag, flag == 1 ? "TRUE" : "FALSE");
}

NIERR NiSetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR ifAddr) {
    static const char* const fn = "NiSetIP_MulticastIF";
    NIERR rc = 0;
    NITAB* h = conHdl(hdl, fn, &rc);
    if (h == nullptr) return rc;
    /* The interface option is prepared for IPv4 sockets only. */
    if (h->con.mSocket.family != 2) return refuse(fn, "pHdl->con.mSocket.family != AF_INET");
    SI_OPT_VALUE v = {ifAddr.addr + 12, 4, nullptr, 0};
    return NiISetSockOpt(h, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, &v, nullptr);
}

NIERR NiSetSO_Linger(NI_HDL hdl, int onOff, int seconds) {
    static const char* const fn = "NiSetSO_Linger";
    NIERR rc = 0;
    NITAB* h = conHdl(hdl, fn, &rc);
    if (h == nullptr) return rc;
    // Linger needs two values, so the field that otherwise holds a length carries the address of
    // the seconds. Code that handles SI_SO_LINGER must read it as a pointer.
    SI_OPT_VALUE v = {&onOff, (intptr_t)&seconds, nullptr, 0};
    return NiISetSockOpt(h, SI_SOL_SOCKET, SI_SO_LINGER, &v, onOff == 1 ? "ON" : "OFF");
}

// Uses the plain handle check because this option is also allowed on listen handles, where
// optSocket picks the listening socket.
NIERR NiSetSO_ReuseAddr(NI_HDL hdl, unsigned char flag) {
    static const char* const fn = "NiSetSO_ReuseAddr";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    // Widened because the option is handed over as an int, not as a single byte.
    int value = flag;
    SI_OPT_VALUE v = {&value, sizeof value, nullptr, 0};
    return NiISetSockOpt(h, SI_SOL_SOCKET, SI_SO_REUSEADDR, &v, flag == 1 ? "TRUE" : "FALSE");
}

NIERR NiGetTCP_NoDelay(NI_HDL hdl, unsigned char* pValue) {
    return getVal(hdl, "NiGetTCP_NoDelay", "pValue == NULL", pValue, 1, SI_IPPROTO_TCP, SI_TCP_NODELAY);
}
NIERR NiGetIP_MulticastTTL(NI_HDL hdl, int* pHops) {
    return getVal(hdl, "NiGetIP_MulticastTTL", "pHops == NULL", pHops, sizeof(int), SI_IPPROTO_IP, SI_IP_MULTICAST_TTL);
}
NIERR NiGetSO_RcvBuf(NI_HDL hdl, int* pValue) {
    return getVal(hdl, "NiGetSO_RcvBuf", "pValue == NULL", pValue, sizeof(int), SI_SOL_SOCKET, SI_SO_RCVBUF);
}
NIERR NiGetSO_SndBuf(NI_HDL hdl, int* pValue) {
    return getVal(hdl, "NiGetSO_SndBuf", "pValue == NULL", pValue, sizeof(int), SI_SOL_SOCKET, SI_SO_SNDBUF);
}
NIERR NiGetSO_KeepAlive(NI_HDL hdl, unsigned char* pValue) {
    return getVal(hdl, "NiGetSO_KeepAlive", "pValue == NULL", pValue, 1, SI_SOL_SOCKET, SI_SO_KEEPALIVE);
}

// Doesn't use getVal, which would refuse listen handles.
NIERR NiGetSO_ReuseAddr(NI_HDL hdl, unsigned char* pValue) {
    static const char* const fn = "NiGetSO_ReuseAddr";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pValue == nullptr) return refuse(fn, "pValue == NULL");
    SI_OPT_VALUE v = {pValue, 1, nullptr, 0};
    return NiIGetSockOpt(h, SI_SOL_SOCKET, SI_SO_REUSEADDR, &v);
}

NIERR NiGetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR* pAddr) {
    static const char* const fn = "NiGetIP_MulticastIF";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pAddr == nullptr) return refuse(fn, "pAddr == NULL");
    if (h->mType == NI_LISTEN) return refuse(fn, "pHdl->mType == NI_LISTEN");
    if (h->con.mSocket.family != 2) return refuse(fn, "pHdl->con.mSocket.family != AF_INET");
    *pAddr = NI_ADDR_ANY_I4_INIT;
    // The assignment above supplies the first twelve bytes, and the system fills in only the last
    // four. The caller's address is therefore already overwritten if the read then fails.
    SI_OPT_VALUE v = {pAddr->addr + 12, 4, nullptr, 0};
    return NiIGetSockOpt(h, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, &v);
}

NIERR NiGetSO_Linger(NI_HDL hdl, unsigned char* pOnOff, int* pTimeout) {
    static const char* const fn = "NiGetSO_Linger";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    // Each pointer has its own check so that the message names the one that is null.
    if (pOnOff == nullptr) return refuse(fn, "pOnOff == NULL");
    if (pTimeout == nullptr) return refuse(fn, "pTimeout == NULL");
    if (h->mType == NI_LISTEN) return refuse(fn, "pHdl->mType == NI_LISTEN");
    // Same layout as in NiSetSO_Linger: the length field carries the address that receives the
    // timeout.
    SI_OPT_VALUE v = {pOnOff, (intptr_t)pTimeout, nullptr, 0};
    return NiIGetSockOpt(h, SI_SOL_SOCKET, SI_SO_LINGER, &v);
}

}  // extern "C"
