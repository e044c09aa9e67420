/* Network interface return codes: names and texts, the name tables of
 * trace lines, the address/port separator, and the mapping of a failed
 * socket-layer call to a return code with its error information. */
#include <string.h>

#include "errrec.h"
#include "nixxi.h"
#include "zorstr.h"

namespace {

// Stands in for a missing name or text, so NiIErrorName and NiIErrorText never return a null
// pointer and their results can go straight into a %s.
const char* const kUnknown = "*** ERROR ***";
const char* const kIntern = "internal error";
// Holds no %s, so NiISetErr copies it as it stands instead of filling in an argument.
const char* const kCaller = "internal error\n(this retcode should be handled by caller of NI-layer)";

// One return code with its two strings. The text is a pattern rather than a finished message:
// NiISetErr fills its %s places, and code that prints it raw shows the %s.
struct CodeRow {
    int code;
    const char* name;  /* nullptr: no name */
    const char* text;  /* nullptr: text lookup treats the code as unknown */
};

// The codes have gaps, such as -9 and -14, so a row is found by its value and not by its position.
// A null string makes the matching lookup answer with kUnknown and write a trace line: code 0 has
// a name, but asking for its text counts as an unknown error.
const CodeRow kCodes[] = {
    {0, "ZOR_O_K", nullptr},
    {-1, "NIEINTERN", kIntern},
    {-2, "NIEHOST_UNKNOWN", "hostname '%s' unknown"},
    {-3, "NIESERV_UNKNOWN", "service '%s' unknown"},
    {-4, "NIESERV_USED", "service '%s' in use"},
    {-5, "NIETIMEOUT", "timeout occured"},
    {-6, "NIECONN_BROKEN", "connection to partner '%s' broken"},
    {-7, "NIETOO_SMALL", kCaller},
    {-8, "NIEINVAL", kCaller},
    {-10, "NIECONN_REFUSED", "partner '%s' not reached"},
    {-11, "NIEPING", kCaller},
    {-12, "NIECONN_PENDING", "timeout while pending for route completion"},
    {-13, "NIEVERSION", "invalid client version"},
    {-15, "NIENOFREEPORT", "no free connect port found within range"},
    {-16, "NIEMYHOST_VERIFY", "verify own hostname '%s' failed"},
    {-17, "NIEVTL_FAILURE", "VTL processing failed:\n%s"},
    {-18, "NIEOPCODE", "Opcode received"},
    {-19, "NIEQUE_FULL", "Queue overflow"},
    {-20, "NIETOO_BIG", "Network packet too big"},
    {-21, "NIEACCEPT", "Accepted handle pending"},
    {-22, "NIEPASSED", "Handle passed to other process"},
    {-23, "NIENO_ANSWER", nullptr},
    {-24, "NIECALL", "Unexpected function call"},
    {-90, "NIEROUT_HOST_UNKNOWN", "hostname '%s' unknown"},
    {-91, "NIEROUT_SERV_UNKNOWN", "service '%s' unknown"},
    {-92, "NIEROUT_CONN_REFUSED", "partner '%s' not reached"},
    {-93, "NIEROUT_INTERN", kIntern},
    {-94, "NIEROUT_PERM_DENIED", "%s: route permission denied (%s to %s, %s)"},
    {-95, "NIEROUT_CONN_BROKEN", "connection to %s, %s broken"},
    {-96, "NIEROUT_VERSION", "invalid client version"},
    {-97, "NIEROUT_CANCELED", "route canceled by administator"},
    {-98, "NIEROUT_SHUTDOWN", "router shutdown"},
    {-99, "NIEROUT_INFO_DENIED", "info access denied (%s to %s, %s)"},
    {-100, "NIEROUT_OVERFLOW", "maximum number of clients reached"},
    {-101, "NIEROUT_MODE_DENIED", "talkmode Native2 not allowed"},
    {-102, "NIEROUT_NOCLIENT", "invalid client requested"},
    {-103, "NIEROUT_EXTERN", nullptr},
    {-104, "NIEROUT_VTL_FAILURE", "VTL processing failed:\n%s"},
};

// Linear search that gives nullptr for a code without a row. A row that is found may still lack
// its name or text, so callers have to test the member they need as well.
const CodeRow* findCode(int code) {
    for (const CodeRow& r : kCodes)
        if (r.code == code) return &r;
    return nullptr;
}

// fn is the lookup that failed, so the trace shows whether a name or a text was asked for.
void traceUnknown(CTrcHandle hdl, const char* fn, int code) {
    NiITrc(hdl, 1, "%s: unknown error %d\n", fn, code);
}

}  // namespace

extern "C" {

// These constants repeat texts of kCodes, and NiISiErrorToNiRc spells several of them out once
// more. A changed wording has to be changed in all of these places to stay consistent.
const char* const NI_EINTERN_STR = kIntern;
const char* const NI_EHOST_UNKNOWN_STR = "hostname '%s' unknown";
const char* const NI_ESERV_UNKNOWN_STR = "service '%s' unknown";
const char* const NI_ESERV_USED_STR = "service '%s' in use";
const char* const NI_ETIMEOUT_STR = "timeout occured";
const char* const NI_ECONN_BROKEN_STR = "connection to partner '%s' broken";
const char* const NI_ECONN_REFUSED_STR = "partner '%s' not reached";
const char* const NI_ECONN_PENDING_STR = "timeout while pending for route completion";
const char* const NI_EVERSION_STR = "invalid client version";
const char* const NI_ENOFREEPORT_STR = "no free connect port found within range";
const char* const NI_EMYHOST_VERIFY_STR = "verify own hostname '%s' failed";

// Returns a pointer to static text, which the caller must not free. Only a failed lookup writes to
// traceFile.
const char* NiIErrorName(int code, CTrcHandle traceFile) {
    const CodeRow* r = findCode(code);
    if (r == nullptr || r->name == nullptr) {
        traceUnknown(traceFile, "NiIErrorName", code);
        return kUnknown;
    }
    return r->name;
}

// Works like NiIErrorName but tests the text, so a code with a name and no text, such as
// NIENO_ANSWER, is traced as unknown here although NiIErrorName knows it.
const char* NiIErrorText(int code, CTrcHandle traceFile) {
    const CodeRow* r = findCode(code);
    if (r == nullptr || r->text == nullptr) {
        traceUnknown(traceFile, "NiIErrorText", code);
        return kUnknown;
    }
    return r->text;
}

const char* NiErrName(int code) { return NiIErrorName(code, tf); }

// The type number is compared with literals, and shortType below uses the same ones; a new type
// belongs in both.
const char* NiISockTypeName(const SI_SOCK* sock) {
    switch (sock->type) {
    case 1: return "STREAM";
    case 2: return "DATAGRAM";
    default: return "INVALID";
    }
}

// Uses the same family numbers as shortFamily and NiISiErrorToNiRc, so the three have to agree.
const char* NiISockFamilyName(const SI_SOCK* sock) {
    switch (sock->family) {
    case 2: return "IPv4";
    case 10: return "IPv6";
    case 1: return "LOCAL";
    default: return "INVALID";
    }
}

const char* NiIOptLevelName(int level) {
    if (level == SI_SOL_SOCKET) return "SOL_SOCKET";
    if (level == SI_IPPROTO_IP) return "IPPROTO_IP";
    if (level == SI_CONSTS.ipprotoIpv6) return "IPPROTO_IPV6";
    if (level == SI_IPPROTO_TCP) return "SI_IPPROTO_TCP";
    return "?";
}

// The table is built anew on each call because some of its values are read from SI_CONSTS. Only
// the option number is compared, not its level, and the first matching row wins; where two options
// share a number, the order of the rows decides which name is returned.
const char* NiIOptName(int option) {
    const struct {
        int value;
        const char* name;
    } rows[] = {
        {SI_SO_SNDBUF, "SO_SNDBUF"},
        {SI_SO_RCVBUF, "SO_RCVBUF"},
        {SI_CONSTS.soError, "SO_ERROR"},
        {SI_SO_REUSEADDR, "SO_REUSEADDR"},
        {SI_SO_REUSEPORT, "SO_REUSEPORT"},
        {SI_SO_KEEPALIVE, "SO_KEEPALIVE"},
        {SI_SO_LINGER, "SO_LINGER"},
        {SI_IP_MULTICAST_IF, "IP_MULTICAST_IF"},
        {SI_IP_MULTICAST_TTL, "IP_MULTICAST_TTL"},
        {SI_CONSTS.ipMulticastLoop, "IP_MULTICAST_LOOP"},
        {SI_CONSTS.ipAddMembership, "IP_ADD_MEMBERSHIP"},
        {SI_CONSTS.ipDropMembership, "IP_DROP_MEMBERSHIP"},
        {SI_CONSTS.ipv6MulticastIf, "IPV6_MULTICAST_IF"},
        {SI_CONSTS.ipv6MulticastHops, "IPV6_MULTICAST_HOPS"},
        {SI_CONSTS.ipv6MulticastLoop, "IPV6_MULTICAST_LOOP"},
        {SI_CONSTS.ipv6JoinGroup, "IPV6_JOIN_GROUP"},
        {SI_CONSTS.ipv6LeaveGroup, "IPV6_LEAVE_GROUP"},
        {SI_TCP_NODELAY, "TCP_NODELAY"},
    };
    for (const auto& r : rows)
        if (r.value == option) return r.name;
    return "?";
}

char NiIAddrPortSep(const char* addrText) {
    if (addrText != nullptr && strchr(addrText, ':') != nullptr && strchr(addrText, '.') == nullptr)
        return '.';
    return ':';
}

// The separator is chosen from what text holds at this moment, so the address must be complete
// before the call and the port is appended after it. The size is that of the whole buffer, not of
// the room left.
void NiIAppendAddrPortSep(char* text, int size) {
    char sep[2] = {NiIAddrPortSep(text), 0};
    strcat_sR(text, (size_t)size, sep);
}

}  // extern "C"

// Takes a copy of the current error record for the destructor to put back. With no record set, or
// one that cannot be read, len_ stays 0, and the destructor takes that to mean that there was
// nothing to keep.
NiIKeepErr::NiIKeepErr() : len_(0) {
    static_assert(sizeof saved_ >= ERR_MAX_INFO_LEN, "room for a whole record");
    char* rec = nullptr;
    unsigned len = 0;
    // ErrIsSet comes first so that the buffer is asked for only when a record is set. The length
    // check guards the memcpy into saved_.
    if (ErrIsSet() && ErrIGetBuffers(&rec, &len) == ERR_OK && len > 0 && len <= sizeof saved_) {
        memcpy(saved_, rec, len);
        len_ = len;
    }
}

// Undoes what the enclosed calls did to the error record: a saved record is written back, and if
// none was saved, one left by those calls is cleared. With keep_ false the record stays as those
// calls left it.
NiIKeepErr::~NiIKeepErr() {
    if (!keep_) return;
    if (len_ == 0) {
        ErrClear();
        return;
    }
    /* Put back byte for byte, its counter included: ErrCpTo would number it
     * as a new record, and a caller that watches the counter would take the
     * call that succeeded for a new failure. */
    char* rec = nullptr;
    // Without a buffer there is nowhere to restore to, and the saved copy is dropped silently. A
    // destructor has no way to report it.
    if (ErrIGetBuffers(&rec, nullptr) == ERR_ENOMEM || rec == nullptr) return;
    memcpy(rec, saved_, len_);
    // The bytes alone are not enough: the length still belongs to whatever record was there last
    // and has to follow the restored one.
    ErrSetLength(len_);
}

namespace {

// Two-letter forms for the bracketed part of the trace line in NiISiErrorToNiRc.
const char* shortFamily(const SI_SOCK* s) {
    switch (s->family) {
    case 2: return "I4";
    case 10: return "I6";
    case 1: return "UD";
    default: return "??";
    }
}

const char* shortType(const SI_SOCK* s) {
    switch (s->type) {
    case 1: return "ST";
    case 2: return "DG";
    default: return "??";
    }
}

/* "addr<sep>port" of a node address and a port in network order. */
void addrPortText(const NI_NODEADDR* a, uint16_t portNet, char* out, int size) {
    char at[NI_NODEADDR_STR_LEN];
    if (NiAddrToStr(a, at, sizeof at) != 0) snprintfR(at, sizeof at, "???");
    snprintfR(out, (size_t)size, "%s%c%u", at, NiIAddrPortSep(at), (unsigned)NiNtohs(portNet));
}

/* Text of one end of an IP socket ("???" when it cannot be read). */
void sockEndText(SI_SOCK* s, bool peer, char* out, int size) {
    unsigned char raw[16];
    uint16_t port = 0;
    // The query gets a copy of the socket structure, so nothing it writes there reaches the
    // caller's, which is still needed for the trace line.
    SI_SOCK copy = *s;
    int rc = peer ? SiGetPeerName(&copy, raw, 16, &port) : SiGetSockName(&copy, raw, 16, &port);
    if (rc != SI_OK) {
        snprintfR(out, (size_t)size, "???");
        return;
    }
    NI_NODEADDR a;
    if (s->family == 2) {
        a = NI_ADDR_ANY_INIT;
        memcpy(a.addr + 12, raw, 4);
    } else {
        memcpy(a.addr, raw, 16);
    }
    addrPortText(&a, port, out, size);
}

struct Gate {
    int rc;
    uint64_t bits;
};

}  // namespace

// Turns a failed SI call into an NI return code and reports it in up to two places: the error
// record and the trace file of the handle. The switch picks code, text and gate bits; the gate and
// the severity then decide what is written. The returned code does not depend on either. pHdl,
// pSock, sockAddr, pPort, callerName and extraText may each be null, which only makes the report
// poorer.
extern "C" NIERR NiISiErrorToNiRc(int siResult, int siFunction, const void* pHdl, SI_SOCK* pSock,
                                  int sysErrno, const char* extraText, const void* sockAddr,
                                  const uint16_t* pPort, const char* callerName, const char* file,
                                  int line, int severity) {
    const char* caller = callerName != nullptr ? callerName : "???";
    NI_HDL_ERRINFO hi;
    memset(&hi, 0, sizeof hi);
    hi.hdl = -1;
    hi.ipSock = hi.udsSock = -1;
    // The handle details come through a hook that is null until it is set, so this works without
    // any handle layer. If the hook is missing or fails, the report goes on without the handle,
    // and no trace line is written.
    bool haveHdl = pHdl != nullptr && niIHdlErrInfo != nullptr && niIHdlErrInfo(pHdl, &hi) == 0;

    /* 1. The given address as text. */
    char addrText[160] = "";
    bool haveAddr = false;
    if (sockAddr != nullptr && pSock != nullptr) {
        NI_NODEADDR na;
        uint16_t port = 0;
        char path[NI_UDS_PATH_LEN] = "";
        if (NiISolveSockAddr(pHdl, pSock, sockAddr, pPort ? *pPort : 0, 0, 0, &na, &port, path,
                             sizeof path) == 0) {
            // For a local socket the address is its path, for the others address and port.
            // NiISolveSockAddr hands back the port in host order, hence the NiHtons before
            // addrPortText.
            if (pSock->family == 1)
                snprintfR(addrText, sizeof addrText, "%s", path);
            else
                addrPortText(&na, NiHtons(port), addrText, sizeof addrText);
            haveAddr = true;
        }
    }

    /* 2. Names. */
    const char* siName = SiErrName((unsigned)siResult);
    const char* fnName = SiFuncName((uint16_t)siFunction);
    const char* sysCall = SiSysCallName((uint16_t)siFunction);
    // The three names are used as %s arguments or handed to the error record, so null is replaced
    // first.
    if (siName == nullptr) siName = "???";
    if (fnName == nullptr) fnName = "???";
    if (sysCall == nullptr) sysCall = "???";

    /* 3. Code, error text, gate. */
    int rc = NIEINTERN;
    char errText[501];
    snprintfR(errText, sizeof errText, "%s", kIntern);
    char extra[160] = "";
    uint64_t gateBits = 0;  /* 0: always open */
    // The error record names locCaller, while the trace line names the real caller. They differ
    // only where a connect case below replaces this one.
    const char* locCaller = caller;
    char locAddr[200] = "";
    bool isBind = siFunction == SI_FN_BIND || siFunction == SI_FN_BIND2;
    // Names the partner for an error text. The given address is used when there is no handle or
    // when the handle is a listening one; otherwise the name comes from the peer stored for the
    // handle, looked up as host and service.
    auto peerText = [&](char* out, int size) {
        if (haveAddr && (!haveHdl || hi.isListen)) {
            snprintfR(out, (size_t)size, "%s", addrText);
        } else if (haveHdl) {
            /* The lookups for the partner's name must not leave error
             * information of their own behind: the record is kept aside. */
            char* rec = nullptr;
            unsigned recLen = 0;
            char saved[ERR_MAX_INFO_LEN];
            // A record that cannot be read or does not fit counts as none, and then ErrClear
            // removes whatever the lookups left.
            if (ErrIGetBuffers(&rec, &recLen) != 0 || recLen > sizeof saved) recLen = 0;
            if (recLen > 0) memcpy(saved, rec, recLen);
            char host[NI_HOSTNAME_ROOM], serv[NI_MAX_SERVNAME_LEN];
            NiIGetHostName(&hi.peerAddr, host, sizeof host, 0, 0, hi.traceFile);
            NiIGetServName(hi.peerPort, serv, sizeof serv, 0, hi.traceFile);
            if (recLen > 0)
                ErrCpTo(saved, recLen);
            else
                ErrClear();
            snprintfR(out, (size_t)size, "%s%c%s", host, NiIAddrPortSep(host), serv);
        } else if (haveAddr) {
            snprintfR(out, (size_t)size, "%s", addrText);
        } else {
            snprintfR(out, (size_t)size, "???");
        }
    };
    // Each case assigns a bit of niSiTraceMask to its result, so reporting can be switched off for
    // one kind of failure without touching the rest.
    switch (siResult) {
    case SI_EINVAL:
        rc = NIEINVAL;
        snprintfR(errText, sizeof errText, "%s", kCaller);
        gateBits = 0x3;
        // Lowers the severity of a failed shutdown unless bit 60 of niTraceMask is set. The mask
        // starts as 0x3004018000100001, which has bits 60, 50, 40 and 39 set, so with the starting
        // mask neither this nor the similar tests below lower anything.
        if (siFunction == SI_FN_SHUTDOWN && !(niTraceMask & (1ULL << 60))) severity = 0;
        break;
    case SI_EINVAL_SOCK:
        rc = NIEINVAL;
        snprintfR(errText, sizeof errText, "%s", kCaller);
        gateBits = 1ULL << 1;
        break;
    case SI_EINVAL_FAMI:
        gateBits = (1ULL << 2) | (1ULL << 3);
        // The family goes into the trace line only; -1 stands for a missing socket.
        snprintfR(extra, sizeof extra, "; %d", pSock != nullptr ? pSock->family : -1);
        break;
    case SI_EINVAL_OPT: gateBits = 1ULL << 3; break;
    case SI_EINTR: gateBits = 1ULL << 4; break;
    case SI_ESYSCALL: gateBits = 1ULL << 5; break;
    case SI_EPORT_INUSE:
        rc = NIESERV_USED;
        // The address is the service in use only if the failing call was a bind; for other calls
        // the text says '0'.
        snprintfR(errText, sizeof errText, "service '%s' in use",
                  isBind && haveAddr ? addrText : "0");
        gateBits = 1ULL << 7;
        break;
    case SI_EADDR_NAVAIL:
    case SI_ECONN_REFUSE:
        // Both results share their handling but keep separate gate bits, 6 and 8.
        gateBits = siResult == SI_EADDR_NAVAIL ? 1ULL << 6 : 1ULL << 8;
        // For a bind, the failure concerns the own address: a local socket path counts as in use,
        // while for an IP address the own host name is what could not be verified. Any other call
        // failed to reach a partner.
        if (isBind) {
            bool uds = pSock != nullptr && pSock->family == 1;
            if (uds) {
                rc = NIESERV_USED;
                snprintfR(errText, sizeof errText, "service '%s' in use", haveAddr ? addrText : "???");
            } else {
                rc = NIEMYHOST_VERIFY;
                snprintfR(errText, sizeof errText, "verify own hostname '%s' failed",
                          haveAddr ? addrText : "???");
            }
        } else {
            rc = NIECONN_REFUSED;
            char peer[200];
            peerText(peer, sizeof peer);
            snprintfR(errText, sizeof errText, "partner '%s' not reached", peer);
            // The error record describes a failed connect in the same way whether it came from the
            // connect itself or, in the branch below, from the later check of a pending one. Only
            // locCaller and sysCall change, so the trace line still names the function that
            // failed.
            if (siFunction == SI_FN_CONNECT || siFunction == SI_FN_CONNECT2) {
                locCaller = "NiPConnect";
                sysCall = "connect";
            } else if (siFunction == SI_FN_PEEKPENDCONN) {
                locCaller = "NiPConnect2";
                sysCall = "connect";
            }
            if (!(niTraceMask & (1ULL << 39))) severity = 0;
        }
        break;
    case SI_ECONN_INPROG: gateBits = 1ULL << 9; break;
    case SI_ECONN_BROKEN: {
        rc = NIECONN_BROKEN;
        char peer[200];
        peerText(peer, sizeof peer);
        snprintfR(errText, sizeof errText, "connection to partner '%s' broken", peer);
        gateBits = 1ULL << 10;
        // The range tests need the send functions, and likewise the receive functions, to be
        // numbered without gaps. Bit 40 keeps the severity for sending, bit 50 for receiving.
        if (siFunction >= SI_FN_SEND && siFunction <= SI_FN_SENDMSG2 && !(niTraceMask & (1ULL << 40)))
            severity = 0;
        if (siFunction >= SI_FN_RECV && siFunction <= SI_FN_RECVMSG2 && !(niTraceMask & (1ULL << 50)))
            severity = 0;
        // With no address given, the location shows both ends as read from the socket, "P=" for
        // the peer and "L=" for the local side. Without an IP socket, the peer stored for the
        // handle is used.
        if (!haveAddr) {
            if (pSock != nullptr && (pSock->family == 2 || pSock->family == 10)) {
                char p[100], l[100];
                sockEndText(pSock, true, p, sizeof p);
                sockEndText(pSock, false, l, sizeof l);
                snprintfR(locAddr, sizeof locAddr, "P=%s; L=%s", p, l);
            } else if (haveHdl) {
                addrPortText(&hi.peerAddr, hi.peerPort, locAddr, sizeof locAddr);
            }
        }
        break;
    }
    case SI_ETIMEOUT:
        gateBits = 1ULL << 11;
        // A timeout while connecting means that the partner was not reached, so the caller gets
        // NIECONN_REFUSED; NIETIMEOUT is left to the other calls.
        if (siFunction == SI_FN_CONNECT || siFunction == SI_FN_CONNECT2) {
            rc = NIECONN_REFUSED;
            char peer[200];
            peerText(peer, sizeof peer);
            snprintfR(errText, sizeof errText, "partner '%s' not reached", peer);
        } else {
            rc = NIETIMEOUT;
            snprintfR(errText, sizeof errText, "timeout occured");
        }
        break;
    case SI_EINTERN: gateBits = 1ULL << 12; break;
    case SI_ENOTIMPL: gateBits = 1ULL << 13; break;
    case SI_EMEMORY: gateBits = 1ULL << 14; break;
    case SI_EMFILE:
        rc = NIEINVAL;
        snprintfR(errText, sizeof errText, "%s", kCaller);
        // Adds the highest socket number and the handle limit to the trace line, the two figures
        // needed to judge a shortage of descriptors.
        snprintfR(extra, sizeof extra, "; own high %d; max hds %d", niIHighSockNo, ni_max_hdls);
        gateBits = 1ULL << 15;
        break;
    default: break;
    }
    // One shared bit opens the gate. A closed gate stops the trace line, but the error record is
    // still set when bit 61 of niTraceMask is on, as it is in the starting mask, whatever the
    // severity and ct_log_level.
    bool gate = gateBits == 0 || (niSiTraceMask & gateBits) != 0;

    /* 4. Location text. */
    char location[400];
    // Socket ends collected by the broken-connection case take precedence over the given address.
    if (locAddr[0] == 0 && haveAddr) snprintfR(locAddr, sizeof locAddr, "%s", addrText);
    if (locAddr[0] != 0)
        snprintfR(location, sizeof location, "%s: %s", locCaller, locAddr);
    else
        snprintfR(location, sizeof location, "%s", locCaller);

    /* 5. Error information. */
    if ((gate && severity == 1 && ct_log_level >= 1) || (niTraceMask & (1ULL << 61)))
        ErrISetSys(NI_COMPNAME_STR, NI_VERSION, file, line, (char)severity, errText, rc, location,
                   sysCall, sysErrno, "", "", "", "");

    /* 6. Trace line into the handle's trace file. */
    if (haveHdl && hi.traceFile != nullptr && gate &&
        ((severity == 1 && ct_level >= 1) || ct_level >= 2)) {
        char msg[1024];
        // With a socket, the line shows its descriptor, family and type, and either the extra
        // detail or the address, with extra first. Without one, it shows both socket numbers of
        // the handle; no address can be known there, since resolving it needs pSock.
        if (pSock != nullptr) {
            char detail[200] = "";
            if (extra[0])
                snprintfR(detail, sizeof detail, "%s", extra);
            else if (haveAddr)
                snprintfR(detail, sizeof detail, "; %s", addrText);
            snprintfR(msg, sizeof msg, "%s: %s failed for hdl %d/sock %d\n    (%s/%d; %s; %s%s%s%s)\n",
                      caller, fnName, hi.hdl, pSock->descriptor, siName, sysErrno, shortFamily(pSock),
                      shortType(pSock), detail, extraText ? "; " : "",
                      extraText ? extraText : "");
        } else {
            snprintfR(msg, sizeof msg, "%s: %s failed for hdl %d / sock %d - sock %d\n    (%s/%d%s%s%s)\n",
                      caller, fnName, hi.hdl, hi.ipSock, hi.udsSock, siName, sysErrno, extra,
                      extraText ? "; " : "", extraText ? extraText : "");
        }
        // An error entry carries the caller's file and line. Lower severities become a plain line,
        // and the condition above lets them through only from ct_level 2 on.
        if (severity == 1)
            NiITrcErr(hi.traceFile, file, line, "%s", msg);
        else
            NiITrc(hi.traceFile, 1, "%s", msg);
    }
    return rc;
}
