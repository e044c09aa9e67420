/* Network interface: public host and address conversions (host names,
 * services and node addresses), the own host name and its check, local
 * interface lists, and the host-buffer settings given as profile values. */
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "nitab.h"
#include "nixxpub.h"
#include "zorstr.h"

namespace {
const char* const kFile = "nixxhlconv";

NIERR invalAt(int line, const char* fn, const char* what) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}
/* Stamped with the caller's line: the check that failed. */
#define inval(fn, what) invalAt(__LINE__, fn, what)

// Recognises text that starts with "/H/", which is not a plain host name. The callers then return
// NIEHOST_UNKNOWN without asking the resolver. A null name is not a route and passes on.
bool isRoute(const char* fn, const char* name) {
    if (name == nullptr || strncmp(name, "/H/", 3) != 0) return false;
    // The level is tested first so that the masked text is built only when it can be traced.
    if (ct_level >= 2) NiITrc(tf, 2, "%s: hostname  '%s' unknown\n", fn, NiIMasked(name).text());
    return true;
}

// Accepts 0, either family bit or both; any other bit makes the value invalid.
bool badProto(unsigned protocol) { return (protocol & ~(unsigned)(NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0; }
const char* const kProtoText =
    "(protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0";

// Lets the public calls below work without an earlier NiInit by running it on first use.
NIERR ensureInit() { return niIsInitialized > 0 ? 0 : NiInit(); }

/* A name of NI_MAX_HOSTNAME_LEN characters or more is refused, except the
 * own host name: the system allows it one character more, and a name that
 * NiMyHostName hands out is looked up and verified like any other. */
bool nameTooLong(const char* name) {
    if (name == nullptr) return false;
    // The count stops at NI_HOSTNAME_ROOM, so even very long input is read no further than that.
    size_t len = strnlenR(name, NI_HOSTNAME_ROOM);
    if (len < NI_MAX_HOSTNAME_LEN) return false;
    if (len >= NI_HOSTNAME_ROOM) return true;
    char own[NI_HOSTNAME_ROOM];
    // If the own name cannot be read, the exception cannot be proved and the name counts as too
    // long.
    return NiIGetLocalName(own, sizeof own) != 0 || strcmp(own, name) != 0;
}

// Matches the IPv6 address ::1 and the whole IPv4 range 127.x.x.x. In the mapped form byte 12 is
// the first byte of the IPv4 address.
bool isLoopback(const NI_NODEADDR* a) {
    static const unsigned char v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (memcmp(a->addr, v6, 16) == 0) return true;
    return NiIsIPv4Mapped(a) && a->addr[12] == 127;
}

/* stamps: own checks */
NIERR myAddrVerify(const char* fn, const char* name, int timeout, NI_NODEADDR* out, bool connectTest) {
    char own[NI_HOSTNAME_ROOM];
    if (name == nullptr) {
        NIERR rc = NiIGetLocalName(own, sizeof own);
        if (rc != 0) {
            NiITrcErr(tf, kFile, __LINE__, "%s: getHostName failed (rc=%d)\n", fn, rc);
            return rc;
        }
        name = own;
    }
    NiITrc(tf, 2, "--- verify own hostname '%s' -->\n", name);
    NI_NODEADDR a;
    NIERR rc = NiIGetNodeAddr(name, 0, &a, 0, tf);
    if (rc != 0) {
        NiITrcErr(tf, kFile, __LINE__, "%s: getNodeAddr failed ('%s'; rc=%d)\n", fn, name, rc);
        return rc;
    }
    auto verifyFailed = [&]() {
        NiISetErr(kFile, __LINE__, NIEMYHOST_VERIFY, name, "%s", "NiIMyAddrVerify");
        return NIEMYHOST_VERIFY;
    };
    // A loopback address would pass the connection test on any host and so prove nothing about the
    // name. The plain check without a connection accepts it.
    if (connectTest && isLoopback(&a)) return verifyFailed();
    char at[NI_NODEADDR_STR_LEN] = "";
    NiAddrToStr(&a, at, sizeof at);
    // Port 0 lets the system choose a free port. NiIListen receives the address of this variable,
    // and the connection below uses the value it leaves there, in network byte order.
    uint16_t port = 0;
    NITAB* lh = nullptr;
    rc = NiIListen(&a, &port, 0, 0, 0, &lh);
    if (rc != 0) {
        NiITrcErr(tf, kFile, __LINE__, "%s: NiIListen failed ('%s'; %s; rc=%d)\n", fn, name, at, rc);
        return rc;
    }
    if (!connectTest) {
        NiICloseHandle(lh, 1);
        if (out != nullptr) *out = a;
        return 0;
    }
    NITAB* ch = nullptr;
    // Connecting comes before accepting in the same thread. This works because the system
    // completes the connection on the listening socket before it is accepted.
    rc = NiIConnect(&a, port, 6, timeout, nullptr, &ch);
    if (rc != 0) {
        NiITrcErr(tf, kFile, __LINE__, "%s: NiIConnect failed ('%s'; %s%c%d; %dms; rc=%d)\n", fn, name, at,
                  NiIAddrPortSep(at), NiNtohs(port), timeout, rc);
        NiICloseHandle(lh, 1);
        // An unfinished connection may already have a handle, which must be closed too. It is
        // passed on as pending and does not count as a failed check.
        if (rc == NIECONN_PENDING) {
            if (ch != nullptr) NiICloseHandle(ch, 1);
            return rc;
        }
        // Only a refusal shows that the address is not the own listener. Other errors say nothing
        // about the name and are returned unchanged.
        return rc == NIECONN_REFUSED ? verifyFailed() : rc;
    }
    NITAB* ah = nullptr;
    rc = NiIAccept(lh, timeout, nullptr, &ah);
    if (rc != 0) {
        NiITrcErr(tf, kFile, __LINE__, "%s: NiIAccept failed ('%s'; %s%c%d; %dms; rc=%d)\n", fn, name, at,
                  NiIAddrPortSep(at), NiNtohs(port), timeout, rc);
        NiICloseHandle(ch, 1);
        NiICloseHandle(lh, 1);
        // The connection succeeded but did not arrive here in time, so something else may have
        // answered at that address. This counts as a failed check.
        return rc == NIETIMEOUT ? verifyFailed() : rc;
    }
    NiITrc(tf, 2, "<-- verify own hostname o.k. ---\n");
    NiICloseHandle(ah, 1);
    NiICloseHandle(ch, 1);
    NiICloseHandle(lh, 1);
    if (out != nullptr) *out = a;
    return 0;
}

/* Profile value checks shared by the set and test calls. */
/* stamps: own checks */
NIERR pfParam(const char* fn, const char* name, const char* value, bool set) {
    if (name == nullptr) return inval(fn, "name == NULL");
    if (value == nullptr) return inval(fn, "value == NULL");
    size_t len = strlen(value);
    if (len >= 256) return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: bad value (length %d >= 256)", fn, (int)len);
    NiITrc(tf, 3, "%s : %s=%s\n", fn, name, value);
    // Both timeouts share one check, from 0 to 86400 seconds; valid just selects which setter is
    // called.
    bool valid = strcmp(name, "is/hostbuffer_timeout_valid_entry") == 0;
    if (valid || strcmp(name, "is/hostbuffer_timeout_invalid_entry") == 0) {
        // A leading digit is required because strtoul would accept "-1" and wrap it to a huge
        // number.
        if (value[0] < '0' || value[0] > '9') {
            NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid value", fn);
            return NIEINVAL;
        }
        unsigned long v = strtoul(value, nullptr, 10);
        if (v > 86400) {
            NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: value out of range", fn);
            NiITrcWarn(tf, kFile, __LINE__, "PRF %s  value: %s is out of range:[%d, %d]\n", name, value, 0, 86400);
            return NIEINVAL;
        }
        if (!set) return 0;
        return valid ? NiSetHBufValidTimeout((int)v) : NiSetHBufInvalidTimeout((int)v);
    }
    if (strcmp(name, "is/socket_buffer_size") == 0) {
        if (value[0] < '0' || value[0] > '9') {
            NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid value", fn);
            NiITrcWarn(tf, kFile, __LINE__, "PRF %s  value: %s is invalid\n", name, value);
            return NIEINVAL;
        }
        unsigned long v = strtoul(value, nullptr, 10);
        // 0 is allowed as a special case beside the range: 0 and 32768 pass, while 1000 and
        // 10000001 are refused.
        if (v != 0 && (v < 32768 || v > 10000000)) {
            NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: value out of range", fn);
            NiITrcWarn(tf, kFile, __LINE__, "PRF %s  value: %s is out of range:[0; %d - %d]\n", name, value, 32768,
                       10000000);
            return NIEINVAL;
        }
        if (!set) return 0;
        NI_PARAM_DATA p;
        // Clears the fields that are not set below, so no stack content reaches NiSetParamEx.
        memset(&p, 0, sizeof p);
        p.param = NIP_SOCK_BUFFER_SIZE;
        p.datatype = NI_DT_UINT;
        p.value.uint_val = (uint32_t)v;
        return NiSetParamEx(&p);
    }
    NiITrc(tf, 2, "%s : unknown parameter %s\n", fn, name);
    NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: unknown parameter %s", fn, name);
    return NIEINVAL;
}
}  // namespace

extern "C" {

// Resolves a name to one address of the wanted family. Arguments are checked first, then route
// strings are turned away, and the rest is left to NiIGetNodeAddr. A null name passes the checks
// and is handed on.
NIERR NiHostToAddr2(const char* pHostName, unsigned protocol, NI_NODEADDR* pNodeAddr) {
    static const char* const fn = "NiHostToAddr2";
    if (pNodeAddr == nullptr) return inval(fn, "pNodeAddr == NULL");
    if (badProto(protocol)) return inval(fn, kProtoText);
    if (nameTooLong(pHostName))
        return inval(fn, "pHostName != NULL && strlenU(pHostName) >= NI_MAX_HOSTNAME_LEN");
    if (isRoute(fn, pHostName)) return NIEHOST_UNKNOWN;
    return NiIGetNodeAddr(pHostName, protocol, pNodeAddr, 0, tf);
}

NIERR NiHostToAddr(const char* pHostName, NI_NODEADDR* pNodeAddr) {
    static const char* const fn = "NiHostToAddr";
    if (pNodeAddr == nullptr) return inval(fn, "pNodeAddr == NULL");
    if (nameTooLong(pHostName))
        return inval(fn, "pHostName != NULL && strlenU(pHostName) >= NI_MAX_HOSTNAME_LEN");
    if (isRoute(fn, pHostName)) return NIEHOST_UNKNOWN;
    return NiIGetNodeAddr(pHostName, 0, pNodeAddr, 0, tf);
}

// Returns all addresses of a name in a new list that belongs to the caller. It calls the system
// lookup directly, so neither the host buffer nor its choice of a single address is involved. A
// null name means "localhost".
NIERR NiHostToAddr3(const char* pHostName, unsigned protocol, NI_NODEADDR** ppNodeAddrList, unsigned int* pListSize) {
    static const char* const fn = "NiHostToAddr3";
    if (nameTooLong(pHostName))
        return inval(fn, "pHostName != NULL && strlenU(pHostName) >= NI_MAX_HOSTNAME_LEN");
    if (badProto(protocol)) return inval(fn, kProtoText);
    if (ppNodeAddrList == nullptr) return inval(fn, "ppNodeAddrList == NULL");
    // The pointer must be null on entry, so that a list from an earlier call is not overwritten
    // and lost.
    if (*ppNodeAddrList != nullptr) return inval(fn, "*ppNodeAddrList != NULL");
    if (pListSize == nullptr) return inval(fn, "pListSize == NULL");
    if (isRoute(fn, pHostName)) return NIEHOST_UNKNOWN;
    NIERR rc = ensureInit();
    if (rc != 0) return rc;
    *pListSize = 0;
    const char* name = pHostName != nullptr ? pHostName : "localhost";
    NI_NODEADDR* found = (NI_NODEADDR*)malloc(256 * sizeof(NI_NODEADDR));
    if (found == nullptr) return NiINoMemory(NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: malloc failed for %d bytes", fn, 256 * 16));
    int count = 256;
    // Only IPv4 is asked for if the caller wants just that, or has no wish while IPv6 is switched
    // off. A request for IPv6 is filtered in the copy loop below.
    int ipv4Only = protocol == NI_PROTO_FAM_IPv4 || (protocol == 0 && (NI_USE_IP_PROTO & NI_PROTO_FAM_IPv6) == 0);
    rc = NiPGetHostByName(name, ipv4Only, 0, found, &count, nullptr, 0, tf);
    // More than 256 addresses count as success with the first 256. count holds the number found
    // and must be cut back before the loop uses it.
    if (rc == NIETOO_SMALL) {
        NiITrc(tf, 1, "%s: list for '%s' incomplete (%d<%d)\n", fn, name, 256, count);
        count = 256;
        rc = 0;
    }
    if (rc != 0) {
        free(found);
        return rc;
    }
    // At least one element is requested, because malloc of 0 bytes may return null and would look
    // like a lack of memory.
    NI_NODEADDR* list = (NI_NODEADDR*)malloc((size_t)(count > 0 ? count : 1) * sizeof(NI_NODEADDR));
    if (list == nullptr) {
        free(found);
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for %d bytes", fn, count * 16);
        return NiINoMemory(NIEINTERN);
    }
    *ppNodeAddrList = list;
    unsigned n = 0;
    for (int i = 0; i < count; ++i) {
        if (protocol == NI_PROTO_FAM_IPv6 && NiIsIPv4Mapped(&found[i])) continue;
        list[n++] = found[i];
    }
    free(found);
    *pListSize = n;
    // The filter can remove every address. The list has already been handed over at this point, so
    // the caller owns it even with this return code.
    if (n == 0) {
        NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: no IPv4 address available", name);
        return NIEHOST_UNKNOWN;
    }
    return 0;
}

NIERR NiAddrToHost2(const NI_NODEADDR* pNodeAddr, char* pHostName, int bufferLen) {
    static const char* const fn = "NiAddrToHost2";
    if (pHostName == nullptr) return inval(fn, "pHostName == NULL");
    if (pNodeAddr == nullptr) return inval(fn, "pNodeAddr == NULL");
    return NiIGetHostName(pNodeAddr, pHostName, bufferLen, 0, 0, tf);
}

// Differs from NiAddrToHost2 just in the fourth argument, which is 1 here and 0 there.
NIERR NiAddrToHostCanon2(const NI_NODEADDR* pNodeAddr, char* pHostName, int bufferLen) {
    static const char* const fn = "NiAddrToHostCanon2";
    if (pHostName == nullptr) return inval(fn, "pHostName == NULL");
    if (pNodeAddr == nullptr) return inval(fn, "pNodeAddr == NULL");
    return NiIGetHostName(pNodeAddr, pHostName, bufferLen, 1, 0, tf);
}

NIERR NiNoToServ2(int servNo, char* pServName, int bufferLen) {
    static const char* const fn = "NiNoToServ2";
    if (pServName == nullptr) return inval(fn, "pServName == NULL");
    /* A port is 16 bits: a larger number must not name another port. */
    if (servNo < 0 || servNo > 0xFFFF) return inval(fn, "servNo < 0 || servNo > 0xFFFF");
    // The number is taken in host byte order, while the inner call works with network order.
    return NiIGetServName(NiHtons((uint16_t)servNo), pServName, bufferLen, 0, tf);
}

NIERR NiMyHostName(char* pHostName, int bufferLen) {
    static const char* const fn = "NiMyHostName";
    if (pHostName == nullptr) return inval(fn, "pHostName == NULL");
    // The length is cast to unsigned below, where a negative value would look like a huge buffer.
    if (bufferLen < 0) return inval(fn, "bufferLen < 0");
    NIERR rc = ensureInit();
    if (rc != 0) return rc;
    rc = NiIGetLocalName(pHostName, (unsigned)bufferLen);
    if (rc == 0) NiITrc(tf, 2, "%s: hostname = '%s'\n", fn, pHostName);
    return rc;
}

// Finds the full own name by looking up the local host name and taking the canonical name from the
// answer. If the buffer is too small, it receives the cut name with a terminator and the call
// returns NIETOO_SMALL.
NIERR NiGetOwnFQDN(char* pHostName, unsigned int bufferLen, char** ppDomain) {
    static const char* const fn = "NiGetOwnFQDN";
    if (pHostName == nullptr) return inval(fn, "pHostName == NULL");
    NIERR rc = ensureInit();
    if (rc != 0) return rc;
    char own[NI_HOSTNAME_ROOM];
    rc = NiIGetLocalName(own, sizeof own);
    if (rc != 0) return rc;
    /* Room for a fully qualified name longer than the host name itself: the
     * caller's buffer decides what fits, never a cut name. */
    char canon[NI_MAXHOST] = "";
    int count = 0;
    NI_NODEADDR none;
    // Just the canonical name is wanted, so the address list is given a size of 0. The expected
    // good result is therefore NIETOO_SMALL with canon filled, and a 0 is treated as an internal
    // error.
    rc = NiPGetHostByName(own, (NI_USE_IP_PROTO & NI_PROTO_FAM_IPv6) == 0, 0, &none, &count, canon, sizeof canon, tf);
    if (rc == 0) {
        NiITrcErr(tf, kFile, __LINE__, "%s: NiPGetHostByName returned 0\n", fn);
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: NiPGetHostByName returned 0", fn);
        return NIEINTERN;
    }
    if (rc != NIETOO_SMALL) return rc;
    size_t len = strlen(canon);
    if (bufferLen > 0) {
        // With the name "ab.cd" and a buffer of 4, n is 4 and the buffer ends up as "ab.". A
        // length of 0 writes nothing.
        size_t n = bufferLen < len + 1 ? bufferLen : len + 1;
        memcpy(pHostName, canon, n);
        pHostName[n - 1] = 0;
    }
    if (len < bufferLen) {
        if (ppDomain != nullptr) {
            // The domain is a pointer into the caller's own buffer, so it is valid as long as that
            // buffer and must not be freed. Without a dot it is set to null.
            char* dot = strchr(pHostName, '.');
            *ppDomain = dot != nullptr ? dot + 1 : nullptr;
            if (dot != nullptr)
                NiITrc(tf, 2, "%s: own FQDN = '%s'; domain = '%s'\n", fn, pHostName, dot + 1);
            else
                NiITrc(tf, 2, "%s: own FQDN = '%s'; domain part missing\n", fn, pHostName);
        } else {
            NiITrc(tf, 2, "%s: own FQDN = '%s'\n", fn, pHostName);
        }
        return 0;
    }
    NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: %d<=%d", fn, (int)bufferLen, (int)len);
    NiITrcErr(tf, kFile, __LINE__, "%s: buffer too small (%d<=%d)\n", fn, (int)bufferLen, (int)len);
    return NIETOO_SMALL;
}

// Checks the name by resolving it and listening on its address, without a connection; the timeout
// of 0 is therefore not used. Loopback addresses pass.
NIERR NiMyAddrCheck(const char* pMyHostName, NI_NODEADDR* pNodeAddr) {
    static const char* const fn = "NiMyAddrCheck";
    if (nameTooLong(pMyHostName))
        return inval(fn, "pMyHostName != NULL && strlenU(pMyHostName) >= NI_MAX_HOSTNAME_LEN");
    NIERR rc = ensureInit();
    if (rc != 0) return rc;
    return myAddrVerify("NiIMyAddrVerify", pMyHostName, 0, pNodeAddr, false);
}

// The stricter form of NiMyAddrCheck: it also connects to the address, applies the timeout to both
// connecting and accepting, and refuses loopback addresses.
NIERR NiMyAddrVerify(const char* pMyHostName, int timeout, NI_NODEADDR* pNodeAddr) {
    static const char* const fn = "NiMyAddrVerify";
    if (nameTooLong(pMyHostName))
        return inval(fn, "pMyHostName != NULL && strlenU(pMyHostName) >= NI_MAX_HOSTNAME_LEN");
    NIERR rc = ensureInit();
    if (rc != 0) return rc;
    return myAddrVerify("NiIMyAddrVerify", pMyHostName, timeout, pNodeAddr, true);
}

int NiGuessDistance(const char* pHostNameA, const char* pHostNameB) {
    static const char* const fn = "NiGuessDistance";
    NI_NODEADDR a, b;
    NIERR rc = NiHostToAddr(pHostNameA, &a);
    if (rc == 0) rc = NiHostToAddr(pHostNameB, &b);
    if (rc != 0) {
        NiITrc(tf, 1, "%s: NiHostToAddr failed (rc=%d)\n", fn, rc);
        return -1;
    }
    int bits = 0;
    for (int i = 0; i < 16; ++i) {
        unsigned char x = a.addr[i] ^ b.addr[i];
        if (x == 0) {
            bits += 8;
            continue;
        }
        // In the first differing byte the equal upper bits are counted, and the loop ends there
        // because later bytes no longer belong to the common prefix.
        for (int m = 0x80; m != 0 && (x & m) == 0; m >>= 1) ++bits;
        break;
    }
    char ta[NI_NODEADDR_STR_LEN] = "", tb[NI_NODEADDR_STR_LEN] = "";
    NiAddrToStr(&a, ta, sizeof ta);
    NiAddrToStr(&b, tb, sizeof tb);
    NiITrc(tf, 2, "%s: distance of %s and %s is %d\n", fn, ta, tb, bits);
    return bits;
}

NIERR NiGetNodeAddrList(NI_NODEADDR* pNodeAddrList, void* unused, int maxEntries, unsigned int* pFound) {
    static const char* const fn = "NiGetNodeAddrList";
    (void)unused;
    if (pNodeAddrList == nullptr) return inval(fn, "pNodeAddrList == NULL");
    if (pFound == nullptr) return inval(fn, "pFound == NULL");
    // Starting at 0 gives *pFound a defined value even if the system call fails before it counts.
    int n = 0;
    NIERR rc = NiPGetNodeAddrList(pNodeAddrList, nullptr, maxEntries, 0, &n);
    *pFound = (unsigned)n;
    return rc;
}

NIERR NiGetMacAddrList(unsigned char (*pMacAddrList)[6], int maxEntries, unsigned int* pFound) {
    static const char* const fn = "NiGetMacAddrList";
    if (pMacAddrList == nullptr) return inval(fn, "pMacAddrList == NULL");
    if (pFound == nullptr) return inval(fn, "pFound == NULL");
    // As in NiGetNodeAddrList, the count is reported on failure too, so callers must look at the
    // return code.
    int n = 0;
    NIERR rc = NiPGetMacAddrList(pMacAddrList, maxEntries, &n);
    *pFound = (unsigned)n;
    return rc;
}

// The limit of 86400 seconds is checked in pfParam, not here, so direct callers pass their value
// straight on.
NIERR NiSetHBufValidTimeout(int seconds) { return NiISetHBufTimeout((unsigned)seconds, 1); }
// The second argument selects the times to change: 6 has the bits 2 and 4 set, while the matching
// getter below asks for 2.
NIERR NiSetHBufInvalidTimeout(int seconds) { return NiISetHBufTimeout((unsigned)seconds, 6); }
NIERR NiGetHBufValidTimeout(unsigned int* pSeconds) { return NiIGetHBufTimeout(pSeconds, 1); }
NIERR NiGetHBufInvalidTimeout(unsigned int* pSeconds) { return NiIGetHBufTimeout(pSeconds, 2); }

NIERR NiSetPfParam(const char* name, const char* value) { return pfParam("NiSetPfParam", name, value, true); }
// Runs the same checks as NiSetPfParam and returns before anything is changed.
NIERR NiTestPfParam(const char* name, const char* value) { return pfParam("NiTestPfParam", name, value, false); }

}  // extern "C"
