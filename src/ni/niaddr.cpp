/* Node addresses: IPv4 mapping, matching under a mask, address and mask
 * texts, service-number texts, the loopback address of the local host, the
 * masking of route passwords for traces, socket-layer address conversion
 * and the protocol-family names. */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <netinet/in.h>
#include <sys/un.h>

#include "errrec.h"
#include "nixxhs.h"
#include "nixxi.h"
#include "zorstr.h"

#define ERRW(rc, ...) NiIErrWarn("niaddr", __LINE__, rc, __VA_ARGS__)

namespace {
NI_NODEADDR g_loopback = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}};
bool g_loopbackPending = true;
/* When a failed lookup may be made again (seconds of the caches' clock);
 * 0: no lookup failed yet. */
int64_t g_loopbackRetryAt = 0;
}  // namespace

extern "C" {

int NiIsIPv4Mapped(const NI_NODEADDR* a) {
    for (int i = 0; i < 10; ++i)
        if (a->addr[i] != 0) return 0;
    return a->addr[10] == 0xFF && a->addr[11] == 0xFF;
}

NI_NODEADDR NiIPv4ToNodeAddr(uint32_t ipv4) {
    NI_NODEADDR a = NI_ADDR_ANY_I4_INIT;
    memcpy(a.addr + 12, &ipv4, 4);
    return a;
}

uint32_t NiNodeAddrToIPv4(const NI_NODEADDR* addr) {
    uint32_t v;
    memcpy(&v, addr->addr + 12, 4);
    return v;
}

int NiAddrMatch(const NI_NODEADDR* a, const NI_NODEADDR* b, const NI_NODEADDR* mask) {
    static const char* const fn = "NiAddrMatch";
    if (a == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddrA == NULL)", fn), 0;
    if (b == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddrB == NULL)", fn), 0;
    if (mask == nullptr)
        return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddrMask == NULL)", fn), 0;
    for (int i = 0; i < 16; ++i)
        if ((a->addr[i] & mask->addr[i]) != (b->addr[i] & mask->addr[i])) return 0;
    return 1;
}

NIERR NiAddrToStr(const NI_NODEADDR* addr, char* buf, int bufLen, ...) {
    static const char* const fn = "NiAddrToStr";
    if (buf == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddrStr == NULL)", fn);
    if (addr == nullptr || NiIsIPv4Mapped(addr)) {
        if (bufLen < NI_IPv4ADDR_STR_LEN)
            return ERRW(NIEINVAL, "%s: parameter invalid (bufferLen < NI_IPv4ADDR_STR_LEN)", fn);
        if (addr == nullptr) {
            strcpy_sR(buf, (size_t)bufLen, NI_ADDR_ANY_STR_I4);
        } else {
            snprintfR(buf, (size_t)bufLen, "%d.%d.%d.%d", addr->addr[12], addr->addr[13],
                      addr->addr[14], addr->addr[15]);
        }
        return 0;
    }
    if (bufLen < NI_NODEADDR_STR_LEN)
        return ERRW(NIEINVAL, "%s: parameter invalid (bufferLen < NI_NODEADDR_STR_LEN)", fn);
    char text[NI_MAX_HOSTNAME_LEN];
    if (NiPGetHostByAddr(addr, 1, text, sizeof text, tf) == 0 &&
        strcpy_sR(buf, (size_t)bufLen, text) == 0)
        return 0;
    const unsigned char* b = addr->addr;
    snprintfR(buf, (size_t)bufLen, "%x:%x:%x:%x:%x:%x:%x:%x", (b[0] << 8) | b[1], (b[2] << 8) | b[3],
              (b[4] << 8) | b[5], (b[6] << 8) | b[7], (b[8] << 8) | b[9], (b[10] << 8) | b[11],
              (b[12] << 8) | b[13], (b[14] << 8) | b[15]);
    return 0;
}

const char* NiAddrToStr2(const NI_NODEADDR* addr, char* buf, int bufLen) {
    if (NiAddrToStr(addr, buf, bufLen) == 0) return buf;
    ERRW(NIEINVAL, "%s: parameter invalid (rc != ZOR_O_K)", "NiAddrToStr2");
    return "<ERR>";
}

NIERR NiAddrMaskToStr(const NI_NODEADDR* addr, const NI_NODEADDR* mask, char* buf, int bufLen) {
    static const char* const fn = "NiAddrMaskToStr";
    if (addr == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddr == NULL)", fn);
    if (mask == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddrMask == NULL)", fn);
    if (buf == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddrStr == NULL)", fn);
    if (bufLen < NI_ADDRMASK_STR_LEN)
        return ERRW(NIEINVAL, "%s: parameter invalid (bufferLen < NI_ADDRMASK_STR_LEN)", fn);
    int prefix = 0;
    bool contiguous = true;
    int i = 0;
    for (; i < 16 && mask->addr[i] == 0xFF; ++i) prefix += 8;
    if (i < 16) {
        unsigned char m = mask->addr[i];
        int bit = 7;
        for (; bit >= 0 && (m >> bit) & 1; --bit) ++prefix;
        /* bits below the first zero bit, and all later bytes, must be zero */
        if (bit >= 0 && (m & ((1u << bit) - 1u) & 0xFF) != 0) contiguous = false;
        if (bit >= 0 && ((m >> bit) & 1)) contiguous = false;
        for (int j = i + 1; j < 16; ++j)
            if (mask->addr[j] != 0) contiguous = false;
    }
    NIERR rc = NiAddrToStr(addr, buf, bufLen);
    if (rc != 0) return rc;
    strcat_sR(buf, (size_t)bufLen, "/");
    size_t len = strlen(buf);
    if (NiIsIPv4Mapped(addr) && prefix >= 96) {
        if (contiguous)
            snprintfR(buf + len, (size_t)bufLen - len, "%d", prefix - 96);
        else
            snprintfR(buf + len, (size_t)bufLen - len, "%d.%d.%d.%d", mask->addr[12], mask->addr[13],
                      mask->addr[14], mask->addr[15]);
        return 0;
    }
    if (contiguous) {
        snprintfR(buf + len, (size_t)bufLen - len, "%d", prefix);
        return 0;
    }
    return NiAddrToStr(mask, buf + len, bufLen - (int)len);
}

NIERR NiGetLoopbackAddr(NI_NODEADDR* addr) {
    static const char* const fn = "NiGetLoopbackAddr";
    if (addr == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddr == NULL)", fn);
    if (g_loopbackPending && (g_loopbackRetryAt == 0 || NiHSNow() >= g_loopbackRetryAt)) {
        /* The call answers 0 whatever the lookup does: its failure is a
         * trace line, not the caller's record. */
        NiIKeepErr keep;
        NI_NODEADDR found;
        /* After a failure the system itself is asked again (mode 2: not the
         * failure the host cache remembers), once per the time an unknown
         * name is kept, so that a host without the name (or with a name
         * server that does not answer) is not asked on every call. */
        bool retry = g_loopbackRetryAt != 0;
        if (retry) NiITrc(tf, 2, "%s: asking the system again for '%s'\n", fn, NI_LOCALHOST_STR);
        NIERR rc = NiIGetNodeAddr(NI_LOCALHOST_STR, 0, &found, retry ? 2 : 0, tf);
        if (rc != 0) {
            /* A failed lookup leaves the any-address behind: kept, it would
             * have the wakeup server listen on every interface for the life
             * of the process. The loopback address stays, and a later call
             * asks again (the failure may pass, as when descriptors ran
             * out). Only the first failure is an error line. */
            if (!retry) NiITrcErr(tf, "niaddr", __LINE__, "%s: NiIGetNodeAddr failed (rc=%d)\n", fn, rc);
            unsigned wait = niHostBuf != nullptr ? niHostBuf->tUnknownName : 0;
            if (wait == 0) wait = 1;
            g_loopbackRetryAt = NiHSNow() + (int64_t)wait;
        } else {
            g_loopback = found;
            g_loopbackPending = false;
        }
    }
    *addr = g_loopback;
    if (ct_level >= 3) {
        char t[NI_NODEADDR_STR_LEN];
        NiITrc(tf, 3, "%s: return %s\n", fn, NiAddrToStr2(addr, t, sizeof t));
    }
    return 0;
}

NIERR NiServToNo(const char* servName, uint16_t* port) {
    static const char* const fn = "NiServToNo";
    if (servName == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pServName == NULL)", fn);
    if (strnlenR(servName, NI_MAX_SERVNAME_LEN) >= NI_MAX_SERVNAME_LEN)
        return ERRW(NIEINVAL,
                    "%s: parameter invalid (strlenU(pServName) >= NI_MAX_SERVNAME_LEN)", fn);
    if (port == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pServNo == NULL)", fn);
    *port = 0;
    uint16_t net = 0;
    NIERR rc = NiIGetServNo(servName, &net, 0, tf);
    if (rc == 0) *port = NiNtohs(net);
    return rc;
}

NIERR NiServToStr(uint16_t port, char* buf, int bufLen) {
    static const char* const fn = "NiServToStr";
    if (buf == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pServNoStr == NULL)", fn);
    if (bufLen < NI_SERVNO_STR_LEN)
        return ERRW(NIEINVAL, "%s: parameter invalid (bufferLen < NI_SERVNO_STR_LEN)", fn);
    snprintfR(buf, (size_t)bufLen, "%d", (int)port);
    return 0;
}

const char* NiServToStr2(uint16_t port, char* buf, int bufLen) {
    static const char* const fn = "NiServToStr2";
    if (buf == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pServNoStr == NULL)", fn), "<ERR>";
    if (bufLen < NI_SERVNO_STR_LEN)
        return ERRW(NIEINVAL, "%s: parameter invalid (bufferLen < NI_SERVNO_STR_LEN)", fn), "<ERR>";
    snprintfR(buf, (size_t)bufLen, "%d", (int)port);
    return buf;
}

NIERR NiSecStr2(const char* in, char* out, int bufLen) {
    static const char* const fn = "NiSecStr2";
    if (in == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pInStr == NULL)", fn);
    if (out == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pSecStr == NULL)", fn);
    size_t inLen = strlen(in);
    if (bufLen <= 0 || inLen >= (size_t)bufLen) {
        ERRW(NIEINVAL, "%s: parameter invalid (strlenU(pInStr) >= bufferLen)", fn);
        return NIETOO_SMALL;
    }
    long spare = (long)bufLen - (long)inLen - 1;
    const char* p = in;
    char* o = out;
    const char* inEnd = in + inLen;
    /* In a route the parser takes a password that starts in a hop's
     * service (or, without "/S/", in its host) up to the end of the hop,
     * '/' included: it is masked whole. */
    bool route = strncmp(in, "/H/", 3) == 0;
    /* One pass: every search below starts behind the place its last answer
     * was taken from, and an answer still ahead of the scan is kept, so no
     * part of the text is searched more than a fixed number of times. The
     * searches are bounded by the end of the text (never a fresh strlen). */
    struct Next {
        char letter;     /* the marker "/<letter>/" */
        const char* end;
        const char* at;  /* first match at or behind from, or nullptr */
        const char* from;
        bool none;       /* no match behind from: none further on either */
        const char* find(const char* pos) {
            if (none) return nullptr;
            if (from == nullptr || at < pos) {
                from = pos;
                at = nullptr;
                for (const char* q = pos; end - q >= 3;) {
                    const char* sl = (const char*)memchr(q, '/', (size_t)(end - q - 2));
                    if (sl == nullptr) break;
                    if (sl[1] == letter && sl[2] == '/') {
                        at = sl;
                        break;
                    }
                    q = sl + 1;
                }
                none = at == nullptr;
            }
            return at;
        }
    };
    Next nextP{'P', inEnd, nullptr, nullptr, false};
    Next nextW{'W', inEnd, nullptr, nullptr, false};
    Next nextH{'H', inEnd, nullptr, nullptr, false};   /* hop end behind a password */
    Next chainH{'H', inEnd, nullptr, nullptr, false};  /* the parser's hop starts */
    Next nextS{'S', inEnd, nullptr, nullptr, false};
    /* The markers behind which the route parser takes a password, hop by
     * hop and in order, each with the end of its hop (where the password
     * ends). A marker that the scan below meets overlapping one of these
     * ("/H/P/P/x": "/P/" in "/H/P/" and again in "P/P/") yields to it, so
     * every character the parser takes as a password is masked. */
    struct Parsed {
        const char* end;
        const char* hop;   /* start of the next hop to read, or nullptr */
        bool carried;      /* the hop to read has its password from "/W/" */
        const char* mark;  /* current password marker, or nullptr */
        const char* markEnd;
        /* First "/<letter>/" wholly in [from, to). */
        static const char* in(const char* from, const char* to, char letter) {
            for (const char* q = from; to - q >= 3;) {
                const char* sl = (const char*)memchr(q, '/', (size_t)(to - q - 2));
                if (sl == nullptr) return nullptr;
                if (sl[1] == letter && sl[2] == '/') return sl;
                q = sl + 1;
            }
            return nullptr;
        }
        /* Moves to the first password marker at or behind pos. */
        void seek(const char* pos) {
            while (mark == nullptr || mark < pos) {
                mark = nullptr;
                if (hop == nullptr) return;
                const char* next = in(hop, end, 'H');
                const char* hopEnd = next != nullptr ? next : end;
                const char* s = in(hop, hopEnd, 'S');
                const char* where = s != nullptr ? s + 3 : hop;
                const char* p = carried ? nullptr : in(where, hopEnd, 'P');
                const char* w = p != nullptr ? nullptr : in(where, hopEnd, 'W');
                carried = w != nullptr;
                hop = next != nullptr ? next + 3 : nullptr;
                if (p != nullptr || w != nullptr) {
                    mark = p != nullptr ? p : w;
                    markEnd = hopEnd;
                }
            }
        }
    };
    Parsed parsed{inEnd, route ? in + 3 : nullptr, false, nullptr, nullptr};
    const char* hopStart = in + 3;
    for (;;) {
        const char* m1 = nextP.find(p);
        const char* m2 = nextW.find(p);
        const char* m = m1 == nullptr ? m2 : (m2 == nullptr || m1 < m2 ? m1 : m2);
        if (m == nullptr) {
            size_t n = (size_t)(inEnd - p);
            memcpy(o, p, n + 1);
            return 0;
        }
        if (route) {
            parsed.seek(p);
            if (parsed.mark == m + 2) m = parsed.mark;
        }
        size_t upTo = (size_t)(m - p) + 3;
        memcpy(o, p, upTo);
        o += upTo;
        p = m + 3;
        const char* end = (const char*)memchr(p, '/', (size_t)(inEnd - p));
        if (end == nullptr) end = inEnd;
        if (route && parsed.mark == m) {
            end = parsed.markEnd;
        } else if (route) {
            /* The hop that holds the marker: the parser cuts hops at each
             * "/H/" searched from the start of the hop before. */
            for (const char* q = chainH.find(hopStart); q != nullptr && q + 3 <= m; q = chainH.find(hopStart))
                hopStart = q + 3;
            const char* hopEnd = nextH.find(p);
            if (hopEnd == nullptr) hopEnd = inEnd;
            const char* sMark = nextS.find(hopStart);
            const char* where = sMark != nullptr && sMark + 3 <= hopEnd ? sMark + 3 : hopStart;
            if (m >= where) end = hopEnd;
        }
        size_t pw = (size_t)(end - p);
        spare += (long)pw;
        p += pw;
        if (spare >= 3) {
            memcpy(o, "***", 3);
            o += 3;
            spare -= 3;
        }
        *o = 0;
    }
}

int NiIHasPasswordMarker(const char* text) {
    return text != nullptr && (strstr(text, "/P/") != nullptr || strstr(text, "/W/") != nullptr);
}

NIERR NiISolveSockAddr(const void* pHdl, SI_SOCK* sock, const void* siAddr, uint16_t port,
                       int resolve, int ownName, NI_NODEADDR* nodeAddr, uint16_t* portOut,
                       char* text, int textLen) {
    static const char* const fn = "NiISolveSockAddr";
    if (text != nullptr && textLen > 0) text[0] = 0;
    switch (sock->family) {
    case 2:
        *nodeAddr = NI_ADDR_ANY_I4_INIT;
        memcpy(nodeAddr->addr + 12, siAddr, 4);
        if (portOut != nullptr) *portOut = NiNtohs(port);
        return 0;
    case 10:
        memcpy(nodeAddr->addr, siAddr, 16);
        if (portOut != nullptr) *portOut = NiNtohs(port);
        return 0;
    case 1: {
        *nodeAddr = NI_ADDR_LOCAL_INIT;
        if (portOut != nullptr) *portOut = 0;
        const char* path = (const char*)siAddr;
        char other[SI_UDS_PATH_LEN];
        if (resolve && path[0] == 0) {
            int rc;
            do {
                rc = ownName ? SiGetSockName(sock, other, sizeof other, nullptr)
                             : SiGetPeerName(sock, other, sizeof other, nullptr);
            } while (rc == SI_EINTR);
            if (rc != SI_OK)
                return NiISiErrorToNiRc(rc, ownName ? SI_FN_GETSOCKNAME : SI_FN_GETPEERNAME, pHdl,
                                        sock, sock->lastError, nullptr, nullptr, nullptr, fn,
                                        "niaddr", __LINE__, 1);
            path = other;
        }
        if (text != nullptr) strncpy_sR(text, (size_t)textLen, path, SI_UDS_PATH_LEN - 1);
        return 0;
    }
    default:
        NiISetErr("niaddr", __LINE__, NIEINVAL, nullptr, "%s: invalid family %d", fn, sock->family);
        NiITrcErr(tf, "niaddr", __LINE__, "%s: invalid family %d for hdl %d/sock %d\n", fn,
                  sock->family, -1, sock->descriptor);
        return NIEINVAL;
    }
}

static NIERR convCommon(SI_SOCK* sock, const void* addr, int addrLen, uint16_t portNet,
                        NI_NODEADDR* nodeAddr, uint16_t* portOut, char* udsPath, int udsPathLen) {
    static const char* const fn = "NiConvSiAddr";
    switch (sock->family) {
    case 2:
        if (addrLen < SI_INADDR_LEN)
            return ERRW(NIEINVAL, "%s: parameter invalid (addrLen < SI_INADDR_LEN)", fn);
        break;
    case 10:
        if (addrLen < SI_IN6ADDR_LEN)
            return ERRW(NIEINVAL, "%s: parameter invalid (addrLen < SI_IN6ADDR_LEN)", fn);
        break;
    case 1:
        if (addrLen < SI_UDS_PATH_LEN)
            return ERRW(NIEINVAL, "%s: parameter invalid (addrLen < SI_UDS_PATH_LEN)", fn);
        break;
    default:
        NiISetErr("niaddr", __LINE__, NIEINVAL, nullptr, "%s: invalid family %d", fn, sock->family);
        return NIEINVAL;
    }
    uint16_t port = 0;
    char path[NI_UDS_PATH_LEN];
    if (NiISolveSockAddr(nullptr, sock, addr, portNet, 0, 0, nodeAddr, &port, path, sizeof path) != 0)
        return NIEINVAL;
    if (portOut != nullptr) *portOut = port;
    if (udsPath != nullptr) strcpy_sR(udsPath, (size_t)udsPathLen, path);
    return 0;
}

NIERR NiConvSiAddr(SI_SOCK* sock, const void* addr, int addrLen, const uint16_t* port,
                   NI_NODEADDR* nodeAddr, uint16_t* portOut, char* udsPath, int udsPathLen) {
    static const char* const fn = "NiConvSiAddr";
    if (sock == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pSocket == NULL)", fn);
    if (addr == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pAddr == NULL)", fn);
    if (udsPath != nullptr && udsPathLen < NI_UDS_PATH_LEN)
        return ERRW(NIEINVAL,
                    "%s: parameter invalid (pUDSPath != NULL && udsPathLen < NI_UDS_PATH_LEN)", fn);
    return convCommon(sock, addr, addrLen, port != nullptr ? *port : 0, nodeAddr, portOut, udsPath,
                      udsPathLen);
}

NIERR NiConvSiAddr2(SI_SOCK* sock, const void* sockAddr, int sockAddrLen, NI_NODEADDR* nodeAddr,
                    uint16_t* portOut, char* udsPath, int udsPathLen) {
    static const char* const fn = "NiConvSiAddr";
    if (sock == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pSocket == NULL)", fn);
    if (sockAddr == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pSockAddr == NULL)", fn);
    if (udsPath != nullptr && udsPathLen < NI_UDS_PATH_LEN)
        return ERRW(NIEINVAL,
                    "%s: parameter invalid (pUDSPath != NULL && udsPathLen < NI_UDS_PATH_LEN)", fn);
    char room[SI_UDS_PATH_LEN];
    memset(room, 0, sizeof room);
    uint16_t port = 0;
    int rc = SiConvSockAddr(sock, sockAddr, sockAddrLen, room, sizeof room, &port);
    if (rc != SI_OK) {
        char et[256];
        NiISetErr("niaddr", __LINE__, NIEINVAL, nullptr, "%s: SiConvSockAddr failed", fn);
        const char* fam = sock->family == 1 ? "UD" : sock->family == 2 ? "I4" : sock->family == 10 ? "I6" : "??";
        const char* typ = sock->type == 1 ? "ST" : sock->type == 2 ? "DG" : "??";
        NiITrcErr(tf, "niaddr", __LINE__, "%s: SiConvSockAddr failed (sirc=%d; %s; %s; errno=%d: %s)\n",
                  fn, rc, fam, typ, sock->lastError, SiLastErrText(sock->lastError, et, sizeof et));
        return NIEINVAL;
    }
    return convCommon(sock, room, sizeof room, port, nodeAddr, portOut, udsPath, udsPathLen);
}

const char* NiIProtoFamName(unsigned int proto) {
    static const char* const names[8] = {"unspec.", "UDS",       "IPv4",      "UDS,IPv4",
                                         "IPv6",    "UDS,IPv6",  "IPv4,IPv6", "UDS,IPv4,IPv6"};
    return proto < 8 ? names[proto] : "unknown";
}

int NiIIPv6Active(void) { return (NI_USE_IP_PROTO >> 2) & 1; }

uint16_t NiNtohs(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }
uint16_t NiHtons(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }

}  // extern "C"

/* Every marker is followed by at most three asterisks and at least one
 * marker's three characters stand in the text, so twice its length plus
 * the terminator always leaves room for them. */
NiIMasked::NiIMasked(const char* text) : buf_(nullptr) {
    if (text == nullptr) return;
    size_t len = strlen(text);
    if (len > ((size_t)1 << 30)) return;
    buf_ = static_cast<char*>(malloc(2 * len + 4));
    if (buf_ != nullptr && NiSecStr2(text, buf_, (int)(2 * len + 4)) != 0) {
        free(buf_);
        buf_ = nullptr;
    }
}

NiIMasked::~NiIMasked() { free(buf_); }
