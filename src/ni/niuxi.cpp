/* Operating-system name lookup and interface lists: host names, addresses,
 * service names and ports through the resolver, the local host name, the
 * process id, and the local interface and hardware address lists. */
#include <errno.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "errrec.h"
#include "nixxhs.h"
#include "nixxi.h"
#include "zora7.h"
#include "zorstr.h"

namespace {

// Wraps the resolver, gethostname and the interface requests of the operating system, turning
// their results into node addresses, ports and NIERR codes. Names to look up are first copied into
// bounded local buffers, and a name that would be cut is refused. IPv4 addresses travel in the
// 16-byte node address form, and ports stay in network byte order. The two interface lists share
// one helper that opens a datagram socket and reads the configuration; on success they own both
// socket and buffer and must release them.
const char* const kFile = "niuxi";

/* Not-found error: "%s: '%s' not found" with the system call and the
 * resolver's error number; no trace line. */
NIERR notFoundAt(int line, const char* fn, const char* what, const char* sysCall, int err, int rc, int bit) {
    char detail[300];
    snprintfR(detail, sizeof detail, "%s: '%s' not found", fn, what);
    char errText[300];
    // The error text may hold a placeholder for the name. It serves only as a test here: the
    // format itself is a literal chosen by rc, so the table text is never used as a format string.
    const char* descr = NiIErrorText(rc, nullptr);
    if (strstr(descr, "%s") != nullptr)
        snprintfR(errText, sizeof errText, rc == NIEHOST_UNKNOWN ? "hostname '%s' unknown" : "service '%s' unknown", what);
    else
        snprintfR(errText, sizeof errText, "%s", descr);
    // The bit number selects one bit of niTraceMask as the flag passed on. Each lookup function
    // hands in its own: 0 for host by name, 10 for host by address, 20 for service by name, 30 for
    // service by port.
    ErrISetSys(NI_COMPNAME_STR, NI_VERSION, kFile, line, (char)((niTraceMask >> bit) & 1), errText,
               rc, detail, sysCall, err, "", "", "", "");
    return rc;
}
/* Stamped with the caller's line. */
#define notFound(...) notFoundAt(__LINE__, __VA_ARGS__)

void traceAnswers(const char* what, const struct addrinfo* ai) {
    if (ct_level < 3) return;
    // Held across the whole list so that lines of other threads do not get between the pieces
    // written for one answer. EntLev is set under the same lock and put back to 2 before it is
    // released.
    DpTrcLockAcquire();
    EntLev = 3;
    DpTrcWriteR(tf, "addrinfo of '%s':\n", what);
    int n = 0;
    for (const struct addrinfo* a = ai; a != nullptr; a = a->ai_next, ++n) {
        char text[NI_NODEADDR_STR_LEN] = "";
        int port = 0;
        if (a->ai_family == AF_INET) {
            const struct sockaddr_in* in = (const struct sockaddr_in*)a->ai_addr;
            NI_NODEADDR na = NiIPv4ToNodeAddr(in->sin_addr.s_addr);
            NiAddrToStr(&na, text, sizeof text);
            port = NiNtohs(in->sin_port);
            DpTrcWriteStampR(tf, "%d: %s%c%d ", n, text, NiIAddrPortSep(text), port);
        } else if (a->ai_family == AF_INET6) {
            const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)a->ai_addr;
            NI_NODEADDR na;
            memcpy(na.addr, &in6->sin6_addr, 16);
            NiAddrToStr(&na, text, sizeof text);
            port = NiNtohs(in6->sin6_port);
            DpTrcWriteStampR(tf, "%d: %s%c%d ", n, text, NiIAddrPortSep(text), port);
        } else {
            DpTrcWriteStampR(tf, "%d: <unknown family %d> ", n, a->ai_family);
        }
        if (a->ai_canonname != nullptr) DpTrcWriteStampR(tf, "'%s' ", a->ai_canonname);
        switch (a->ai_socktype) {
        case SOCK_STREAM: DpTrcWriteStampR(tf, "STREAM "); break;
        case SOCK_DGRAM: DpTrcWriteStampR(tf, "DGRAM "); break;
        case SOCK_RAW: DpTrcWriteStampR(tf, "RAW "); break;
        default: DpTrcWriteStampR(tf, "<unknown socket type %d> ", a->ai_socktype);
        }
        // The closing numbers are the raw flags, family, socket type, protocol and address length.
        DpTrcWriteStampR(tf, "(%d-%d-%d-%d-%d)\n", a->ai_flags, a->ai_family, a->ai_socktype,
                         a->ai_protocol, (int)a->ai_addrlen);
    }
    EntLev = 2;
    DpTrcLockRelease();
}

NIERR invalidFamilyAt(int line, const char* fn, int family) {
    NiISetErr(kFile, line, NIEINTERN, nullptr, "%s: invalid family %d", fn, family);
    NiITrcErr(tf, kFile, line, "%s: invalid family %d\n", fn, family);
    return NIEINTERN;
}
/* Stamped with the caller's line. */
#define invalidFamily(...) invalidFamilyAt(__LINE__, __VA_ARGS__)

/* A number the resolver would take and wrap to 16 bits: digits above the
 * largest port, or a negative number ("-1" would be port 65535), also
 * behind the white space and the sign that the resolver's number reader
 * skips (" 70000", "+70000"). Minus zero does not wrap: the resolver
 * answers port 0 for it, as for "0". */
bool numberOutsidePortRange(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
    bool minus = *text == '-';
    if (*text == '+' || *text == '-') text++;
    unsigned long v = 0;
    // Text that is not all digits, such as "http", is not a number and goes on to the resolver as
    // a name. "-1" gives v = 1 with minus set and is refused, "-0" gives v = 0 and passes.
    return NiHSDigitsOnly(text, &v) && (v > 65535 || (minus && v != 0));
}

// Compares the first eight bytes, fe80 followed by zeros; the interface half of the address does
// not matter.
bool isLinkLocal(const unsigned char* a) {
    static const unsigned char ll[8] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0};
    return memcmp(a, ll, 8) == 0;
}

/* The interface list (SIOCGIFCONF) into a buffer that grows until two
 * rounds report the same length. */
/* stamps: own checks */
NIERR interfaceList(const char* fn, SI_SOCK* s, int first, struct ifconf* ifc, char** buffer) {
    // On success the caller owns *buffer and the socket stays open for further requests. On each
    // failure the buffer is freed and the socket closed here, so the caller has nothing to clean
    // up.
    int size = first;
    // No answer can have this length, so at least two rounds are needed before a list is accepted.
    int lastLen = -1;
    bool firstTry = true;
    for (int round = 0; round < 1000; ++round) {
        char* buf = (char*)calloc(1, (size_t)size);
        if (buf == nullptr) {
            SiClose(s);
            NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for %d bytes", fn, size);
            NiITrcErr(tf, kFile, __LINE__, "%s: malloc failed for %d bytes \n", fn, size);
            return NIEINTERN;
        }
        ifc->ifc_len = size;
        ifc->ifc_buf = buf;
        // The kernel fills what fits and does not report a cut list, so only an unchanged length
        // in a larger buffer shows that it is complete. Example with 40-byte entries and 12
        // interfaces: 400 bytes return 400, 800 return 480, 1200 return 480 again, and that list
        // is taken.
        if (ioctl(s->descriptor, SIOCGIFCONF, ifc) < 0) {
            int err = errno;
            // EINVAL in the first round is taken as a buffer too small and tried again with more
            // room; later it is a real error.
            if (!(err == EINVAL && firstTry)) {
                free(buf);
                SiClose(s);
                NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: ioctl failed (%d)", fn, err);
                // Set again because the calls in between may have changed it and the system error
                // trace follows.
                errno = err;
                if (ct_level >= 1) {
                    DpTrcLockAcquire();
                    DpTrcSaveLoc(kFile, __LINE__);
                    DpTrcSysErrorR(tf, "%s: ioctl failed\n", fn);
                    DpTrcLockRelease();
                }
                return NIEINTERN;
            }
        } else if (ifc->ifc_len == lastLen) {
            *buffer = buf;
            return 0;
        } else {
            lastLen = ifc->ifc_len;
        }
        firstTry = false;
        free(buf);
        size += 400;
    }
    // No two successive rounds agreed within the limit.
    SiClose(s);
    return NIEINTERN;
}

/* Opens the datagram socket the interface requests go through and reads
 * the interface list with it. */
/* stamps: own checks */
NIERR socketInterfaceList(const char* fn, SI_SOCK* s, int first, struct ifconf* ifc, char** buffer) {
    // Nothing is sent through this socket; it only gives the ioctl calls a descriptor to work on.
    // If it can't be opened there is nothing to close.
    int sirc = SiSocketIPv4(SI_SOCK_DGRAM, s);
    if (sirc != SI_OK) {
        char et[256];
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: SiSocketIPv4 failed (sirc=%d)", fn, sirc);
        NiITrcErr(tf, kFile, __LINE__, "%s: SiSocketIPv4 failed (sirc=%d;%d-%s)\n", fn, sirc, s->lastError,
                  SiLastErrText(s->lastError, et, sizeof et));
        return NIEINTERN;
    }
    return interfaceList(fn, s, first, ifc, buffer);
}

}  // namespace

extern "C" {

// *count is the capacity of list on entry and the number of addresses found on return. Example:
// capacity 2 and three answers fill list[0] and list[1], set *count to 3 and return NIETOO_SMALL,
// so the caller can come back with enough room. On other errors *count is unchanged.
NIERR NiPGetHostByName(const char* name, int ipv4Only, int numericOnly, NI_NODEADDR* list,
                       int* count, char* canonName, int canonSize, CTrcHandle traceFile) {
    static const char* const fn = "NiPGetHostByName";
    (void)traceFile;
    char host[NI_HOSTNAME_ROOM];
    /* A name that does not fit is unknown: its cut form names another host. */
    if (a7ConvertStrCounted(host, sizeof host, nullptr, name) != A7CONV_OK)
        return notFound(fn, name, "getaddrinfo", 0, NIEHOST_UNKNOWN, 0);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = ipv4Only == 1 ? AF_INET : AF_UNSPEC;
    // Naming one socket type gives one answer per address; without it the resolver repeats each
    // address for stream, datagram and raw.
    hints.ai_socktype = SOCK_RAW;
    // Only address text is accepted then, without any name lookup; a host name fails with
    // EAI_NONAME and is reported as unknown.
    if (numericOnly == 1) hints.ai_flags |= AI_NUMERICHOST;
    if (canonName != nullptr) hints.ai_flags |= AI_CANONNAME;
    struct addrinfo* res = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &res);
    // Only EAI_NONAME means that the host does not exist. Other failures, such as a name server
    // that does not answer, become NIEINTERN so that they are not mistaken for an unknown name.
    if (rc != 0) return notFound(fn, host, "getaddrinfo", rc, rc == EAI_NONAME ? NIEHOST_UNKNOWN : NIEINTERN, 0);
    traceAnswers(host, res);
    /* A canonical name that does not fit is not handed on cut: the cut
     * text may be another name. The caller gets none then. */
    if (canonName != nullptr && canonSize > 0) {
        // The resolver sets the canonical name in the first answer only, so looking at res is
        // enough.
        if (res->ai_canonname == nullptr ||
            a7ConvertStrCounted(canonName, canonSize, nullptr, res->ai_canonname) != A7CONV_OK)
            canonName[0] = 0;
    }
    int cap = *count;
    int n = 0;
    for (struct addrinfo* a = res; a != nullptr; a = a->ai_next, ++n) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) {
            // Read before the list is freed, because the entry belongs to it.
            int fam = a->ai_family;
            freeaddrinfo(res);
            return invalidFamily(fn, fam);
        }
        // Counting goes on past the capacity; only the storing stops.
        if (n < cap) {
            if (a->ai_family == AF_INET)
                list[n] = NiIPv4ToNodeAddr(((struct sockaddr_in*)a->ai_addr)->sin_addr.s_addr);
            else
                memcpy(list[n].addr, &((struct sockaddr_in6*)a->ai_addr)->sin6_addr, 16);
        }
    }
    freeaddrinfo(res);
    *count = n;
    return n > cap ? NIETOO_SMALL : 0;
}

NIERR NiPGetHostByAddr(const NI_NODEADDR* addr, int numeric, char* name, int size,
                       CTrcHandle traceFile) {
    static const char* const fn = "NiPGetHostByAddr";
    (void)traceFile;
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len;
    // A mapped address is looked up as plain IPv4, using the last four of its 16 bytes, so the
    // resolver searches the IPv4 names and writes the dotted form.
    if (NiIsIPv4Mapped(addr)) {
        struct sockaddr_in* in = (struct sockaddr_in*)&ss;
        in->sin_family = AF_INET;
        memcpy(&in->sin_addr, addr->addr + 12, 4);
        len = sizeof *in;
    } else {
        struct sockaddr_in6* in6 = (struct sockaddr_in6*)&ss;
        in6->sin6_family = AF_INET6;
        memcpy(&in6->sin6_addr, addr->addr, 16);
        len = sizeof *in6;
    }
    /* Room for any name the resolver gives, so that a name too long for the
     * caller is reported as such, with its length, whatever its length. */
    char host[NI_MAXHOST];
    // Numeric mode formats the address without a lookup. Otherwise NI_NAMEREQD turns a missing
    // name into an error; without it the resolver would hand back the address as text and it would
    // pass for a host name.
    int rc = getnameinfo((struct sockaddr*)&ss, len, host, sizeof host, nullptr, 0,
                         numeric == 1 ? NI_NUMERICHOST : NI_NAMEREQD);
    if (rc != 0) {
        char what[NI_NODEADDR_STR_LEN] = "???";
        if (numeric == 0) NiAddrToStr(addr, what, sizeof what);
        return notFound(fn, what, "getnameinfo", rc, rc == EAI_NONAME ? NIEHOST_UNKNOWN : NIEINTERN, 10);
    }
    int hl = (int)strlen(host);
    // Equal length is too long as well, since the terminating zero needs a byte.
    if (hl >= size) {
        /* Recorded as well as traced: the callers turn this into "host
         * unknown", and their caller must learn why. */
        NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: name '%s' too long (%d>=%d)", fn, host, hl, size);
        NiITrcErr(tf, kFile, __LINE__, "NiPGetHostByAddr: name '%s' too long (%d>=%d)\n", host, hl, size);
        return NIETOO_SMALL;
    }
    a7ConvertStr(name, size, nullptr, host);
    if (numeric == 0 && ct_level >= 3) {
        char t[NI_NODEADDR_STR_LEN];
        NiAddrToStr(addr, t, sizeof t);
        NiITrc(tf, 3, "%s: addrname of %s is '%s'\n", fn, t, name);
    }
    return 0;
}

// Delivers the port in network byte order, as it stands in the socket address. *port is written
// only on success.
NIERR NiPGetServByName(const char* name, uint16_t* port, CTrcHandle traceFile) {
    static const char* const fn = "NiPGetServByName";
    (void)traceFile;
    char serv[NI_MAX_SERVNAME_LEN];
    /* Neither a cut name nor a number the resolver would wrap to 16 bits
     * ("70000" is not port 4464) may reach the resolver. */
    if (a7ConvertStrCounted(serv, sizeof serv, nullptr, name) != A7CONV_OK || numberOutsidePortRange(serv))
        return notFound(fn, name, "getaddrinfo", 0, NIESERV_UNKNOWN, 20);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Without a host the resolver fills in an address of its own, which is ignored; only the port
    // of the first answer is used. The socket type restricts the search to stream services.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    int rc = getaddrinfo(nullptr, serv, &hints, &res);
    if (rc != 0)
        return notFound(fn, serv, "getaddrinfo", rc,
                        rc == EAI_SERVICE || rc == EAI_NONAME ? NIESERV_UNKNOWN : NIEINTERN, 20);
    traceAnswers(serv, res);
    if (res == nullptr) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: result for '%s' is NULL", fn, serv);
        NiITrcErr(tf, kFile, __LINE__, "%s: result for '%s' is NULL\n", fn, serv);
        return NIEINTERN;
    }
    NIERR out = 0;
    if (res->ai_family == AF_INET)
        *port = ((struct sockaddr_in*)res->ai_addr)->sin_port;
    else if (res->ai_family == AF_INET6)
        *port = ((struct sockaddr_in6*)res->ai_addr)->sin6_port;
    else
        out = invalidFamily(fn, res->ai_family);
    // Reached with a valid and with an invalid family, so the answers are freed either way.
    freeaddrinfo(res);
    return out;
}

// Takes the port in network byte order; portText holds it in host order for messages only.
NIERR NiPGetServByPort(uint16_t port, char* name, int size, CTrcHandle traceFile) {
    static const char* const fn = "NiPGetServByPort";
    (void)traceFile;
    struct sockaddr_in in;
    memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_port = port;
    char serv[NI_SERVNAME_ROOM];
    char portText[8];
    snprintfR(portText, sizeof portText, "%u", (unsigned)NiNtohs(port));
    // NI_NAMEREQD is about host names. A port without a service entry can still come back as
    // digits, which the loop below sorts out.
    int rc = getnameinfo((struct sockaddr*)&in, sizeof in, nullptr, 0, serv, sizeof serv, NI_NAMEREQD);
    if (rc != 0)
        return notFound(fn, portText, "getnameinfo", rc,
                        rc == EAI_SERVICE || rc == EAI_NONAME ? NIESERV_UNKNOWN : NIEINTERN, 30);
    bool numeric = serv[0] != 0;
    long v = 0;
    for (const char* p = serv; *p; ++p) {
        // The limit is tested before the next digit is added, so v never exceeds 655359 and can't
        // overflow. "3200" stays numeric with v = 3200 and counts as not found; "http" stops at
        // its first letter and is a name.
        if (*p < '0' || *p > '9' || v > 65535) {
            numeric = false;
            break;
        }
        v = v * 10 + (*p - '0');
    }
    if (numeric && v <= 65535) return notFound(fn, portText, "getnameinfo", 0, NIESERV_UNKNOWN, 30);
    int sl = (int)strlen(serv);
    if (sl >= size) {
        NiITrcErr(tf, kFile, __LINE__, "NiPGetServByPort: name '%s' too long (%d>=%d)\n", serv, sl, size);
        return NIETOO_SMALL;
    }
    a7ConvertStr(name, size, nullptr, serv);
    NiITrc(tf, 3, "%s: servname of %s is '%s'\n", fn, portText, name);
    return 0;
}

NIERR NiPMyHostName(char* buf, int size) {
    static const char* const fn = "NiPMyHostName";
    if (gethostname(buf, (size_t)size) != 0) {
        // Saved at once: recording the error may change errno, and the trace below needs the
        // original value.
        int err = errno;
        ErrISetSys(NI_COMPNAME_STR, NI_VERSION, kFile, __LINE__, 1, NI_EINTERN_STR, NIEINTERN, fn,
                   "gethostname", err, "", "", "", "");
        if (ct_level >= 1) {
            DpTrcLockAcquire();
            DpTrcSaveLoc(kFile, __LINE__);
            errno = err;
            DpTrcSysErrorR(tf, "%s: gethostnameU failed\n", fn);
            DpTrcLockRelease();
        }
        return NIEINTERN;
    }
    // A name cut by gethostname need not be terminated, so the last byte is forced to zero.
    if (size > 0) buf[size - 1] = 0;
    return 0;
}

NIERR NiPGetPid(unsigned int* pid) {
    *pid = (unsigned)getpid();
    return 0;
}

// Joins two sources: the interface request, and for IPv6 the kernel's address file. *count is the
// number found even when it exceeds capacity, and the return code is still 0, so the caller must
// compare the two before reading list. With upFlags NULL, interfaces known to be down are left
// out; otherwise they are listed and marked.
NIERR NiPGetNodeAddrList(NI_NODEADDR* list, unsigned char* upFlags, int capacity, int linkLocal,
                         int* count) {
    static const char* const fn = "NiPGetNodeAddrList";
    *count = 0;
    SI_SOCK s;
    struct ifconf ifc;
    char* buf = nullptr;
    NIERR rc = socketInterfaceList(fn, &s, 4000, &ifc, &buf);
    if (rc != 0) return rc;
    int n = 0;
    bool v6 = (NI_USE_IP_PROTO & 4) != 0;
    // Kept for the trace at the end only: the first 64 names, with "?" shown for later entries.
    char names[64][17];
    int entries = ifc.ifc_len / (int)sizeof(struct ifreq);
    for (int i = 0; i < entries; ++i) {
        struct ifreq* r = &ifc.ifc_req[i];
        int fam = r->ifr_addr.sa_family;
        if (!(fam == AF_INET || (fam == AF_INET6 && v6))) continue;
        // The flags request writes its answer into the same union that holds the address. It works
        // on a copy, otherwise the address read below would be destroyed.
        struct ifreq copy;
        memcpy(&copy, r, sizeof copy);
        // If the flags can't be read, the interface counts as up and its address is kept.
        bool up = true;
        if (ioctl(s.descriptor, SIOCGIFFLAGS, &copy) != 0) {
            int err = errno;
            char et[256];
            NiITrc(tf, 2, "%s: ioctl failed for '%s' (%d: %s)\n", fn, r->ifr_name, err,
                   SiLastErrText(err, et, sizeof et));
        } else {
            up = (copy.ifr_flags & IFF_UP) != 0;
        }
        NI_NODEADDR a;
        if (fam == AF_INET) {
            a = NiIPv4ToNodeAddr(((struct sockaddr_in*)&r->ifr_addr)->sin_addr.s_addr);
        } else {
            memcpy(a.addr, &((struct sockaddr_in6*)(void*)&r->ifr_addr)->sin6_addr, 16);
            if (isLinkLocal(a.addr) && !linkLocal) continue;
        }
        if (!up && upFlags == nullptr) continue;
        if (n < capacity) {
            list[n] = a;
            if (upFlags != nullptr) upFlags[n] = up ? 1 : 0;
            if (n < 64) strcpy_sR(names[n], 17, r->ifr_name);
        }
        ++n;
    }
    // The entries point into buf, so this must come after the last use of them.
    SiClose(&s);
    free(buf);
    if (v6) {
        // A missing file is no error: the addresses gathered so far are still returned.
        FILE* f = fopen("/proc/net/if_inet6", "r");
        if (f == nullptr) {
            NiITrc(tf, 1, "%s: could not open file '%s' (errno=%d)\n", "NiPParseIPv6File",
                   "/proc/net/if_inet6", errno);
        } else {
            unsigned w[4], idx, plen, scope, flags;
            char ifname[21];
            int lines = 0;
            // Each line starts with 32 hex digits without separators, read as four groups of
            // eight. The loop ends at the first line that does not give all nine fields, or at the
            // line limit.
            while (lines++ < 100000 &&
                   fscanf(f, "%08x%08x%08x%08x %02x %02x %02x %02x %20s\n", &w[0], &w[1], &w[2], &w[3],
                          &idx, &plen, &scope, &flags, ifname) == 9) {
                NI_NODEADDR a;
                for (int k = 0; k < 4; ++k) {
                    // Shifting puts the bytes in network order on any machine: a group fe800000
                    // becomes fe, 80, 00, 00.
                    a.addr[4 * k] = (unsigned char)(w[k] >> 24);
                    a.addr[4 * k + 1] = (unsigned char)(w[k] >> 16);
                    a.addr[4 * k + 2] = (unsigned char)(w[k] >> 8);
                    a.addr[4 * k + 3] = (unsigned char)w[k];
                }
                if (isLinkLocal(a.addr) && !linkLocal) continue;
                if (n < capacity) {
                    list[n] = a;
                    // Addresses from this file are marked as up without a flags request.
                    if (upFlags != nullptr) upFlags[n] = 1;
                    if (n < 64) strcpy_sR(names[n], 17, ifname);
                }
                ++n;
            }
            fclose(f);
        }
    }
    *count = n;
    if (ct_level >= 3) {
        NiITrc(tf, 3, "%s: got %d interface(s) from operating system\n", fn, n);
        if (n > capacity) NiITrc(tf, 3, "returning only the first %d\n", capacity);
        // Bounded by both values, since n may be larger than the number of entries stored.
        for (int i = 0; i < n && i < capacity; ++i) {
            char t[NI_NODEADDR_STR_LEN];
            NiAddrToStr(&list[i], t, sizeof t);
            NiITrc(tf, 3, "\t\t[%2d-%-8s] IPv%c-Address: %s%s\n", i, i < 64 ? names[i] : "?",
                   NiIsIPv4Mapped(&list[i]) ? '4' : '6', t,
                   upFlags == nullptr ? "" : (upFlags[i] ? " UP" : " DOWN"));
        }
    }
    return 0;
}

// Asks for the hardware address of each listed entry. Duplicates are not removed: an interface
// listed with two addresses delivers its hardware address twice. As in NiPGetNodeAddrList(),
// *count may exceed capacity while the return code is 0.
NIERR NiPGetMacAddrList(unsigned char (*list)[6], int capacity, int* count) {
    static const char* const fn = "NiPGetMacAddrList";
    *count = 0;
    SI_SOCK s;
    struct ifconf ifc;
    char* buf = nullptr;
    NIERR rc = socketInterfaceList(fn, &s, 400, &ifc, &buf);
    if (rc != 0) return rc;
    bool v6 = (NI_USE_IP_PROTO & 4) != 0;
    int n = 0;
    int entries = ifc.ifc_len / (int)sizeof(struct ifreq);
    for (int i = 0; i < entries; ++i) {
        struct ifreq* r = &ifc.ifc_req[i];
        int fam = r->ifr_addr.sa_family;
        if (!(fam == AF_INET || (fam == AF_INET6 && v6))) continue;
        // The hardware address comes back in the union that holds the interface address, so the
        // list entry is left alone and a copy is passed.
        struct ifreq copy;
        memcpy(&copy, r, sizeof copy);
        // Unlike a failed flags request this ends the whole call; *count is still 0 then, whatever
        // was already stored in list.
        if (ioctl(s.descriptor, SIOCGIFHWADDR, &copy) != 0) {
            int err = errno;
            SiClose(&s);
            free(buf);
            NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: ioctl failed (%d)", fn, err);
            NiITrcErr(tf, kFile, __LINE__, "%s: ioctl failed\n", fn);
            return NIEINTERN;
        }
        const unsigned char* hw = (const unsigned char*)copy.ifr_hwaddr.sa_data;
        static const unsigned char zero[6] = {0, 0, 0, 0, 0, 0};
        // Interfaces without a hardware address, such as loopback, report zeros and are not
        // counted.
        if (memcmp(hw, zero, 6) == 0) continue;
        NiITrc(tf, 3, "%s: %d: fam=%d; %02x:%02x:%02x:%02x:%02x:%02x\n", fn, n, fam, hw[0], hw[1], hw[2],
               hw[3], hw[4], hw[5]);
        if (n < capacity) memcpy(list[n], hw, 6);
        ++n;
    }
    SiClose(&s);
    free(buf);
    *count = n;
    return 0;
}

}  // extern "C"
