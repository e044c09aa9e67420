/* Local host: whether a node address is one of this host's own addresses
 * (a datagram socket can be bound to it), and this host's name, read once
 * from the operating system. */
#include <string.h>

#include "errrec.h"
#include "nixxi.h"
#include "zorstr.h"

namespace {
// Answers two questions about this host: whether an address is its own, by trying to bind a
// datagram socket to it, and what its name is. The address check keeps no state between calls. The
// name functions share a flag, a buffer and a length that are filled once. NiIGetLocalName does
// that filling on first use, so a caller needs no earlier NiILHInit.
const char* const kFile = "nixxlh";
bool g_lhInit = false;
/* gethostname refuses a buffer without room for the whole name and its
 * terminator. */
char g_lhName[NI_HOSTNAME_ROOM];
int g_lhLen = 0;
}  // namespace

extern "C" {

// Returns 1 for a local address and 0 otherwise. A null address or a socket that can't be created
// also gives 0, and those two cases leave an error record.
int NiILocalCheck(const NI_NODEADDR* addr, CTrcHandle traceFile) {
    static const char* const fn = "NiILocalCheck";
    if (addr == nullptr) {
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: parameter invalid (pNodeAddr == NULL)", fn);
        NiITrcWarn(traceFile, kFile, __LINE__, "%s: parameter invalid (pNodeAddr == NULL)\n", fn);
        return 0;
    }
    char at[NI_NODEADDR_STR_LEN];
    static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char zero[16] = {0};
    bool mapped = NiIsIPv4Mapped(addr);
    if ((mapped && addr->addr[12] == 127) || memcmp(addr->addr, loop6, 16) == 0) {
        if (ct_level >= 3) {
            NiAddrToStr(addr, at, sizeof at);
            NiITrc(traceFile, 3, "%s: local loopback address: %s\n", fn, at);
        }
        return 1;
    }
    // Must come before the bind, which would succeed for a wildcard address although it names no
    // particular host.
    if (memcmp(addr->addr, zero, 16) == 0 || memcmp(addr, &NI_ADDR_ANY_I4_INIT, 16) == 0) return 0;
    SI_SOCK s;
    int rc = mapped ? SiSocketIPv4(SI_SOCK_DGRAM, &s) : SiSocketIPv6(SI_SOCK_DGRAM, &s);
    if (rc != SI_OK) {
        char et[256];
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: SiSocket failed (sirc=%d)", fn, rc);
        NiITrc(traceFile, 1, "%s: SiSocket failed (sirc=%d;%d-%s)\n", fn, rc, s.lastError,
               SiLastErrText(s.lastError, et, sizeof et));
        return 0;
    }
    // Port 0 lets the system pick a free port, so a port already in use can't make a local address
    // look foreign.
    uint16_t port = 0;
    rc = mapped ? SiBind(&s, addr->addr + 12, SI_INADDR_LEN, &port) : SiBind(&s, addr->addr, SI_IN6ADDR_LEN, &port);
    int answer = 1;
    // A failed bind is an ordinary "no", so it is traced but not recorded as an error.
    if (rc != SI_OK) {
        if (ct_level >= 3) {
            char et[256];
            NiAddrToStr(addr, at, sizeof at);
            NiITrc(traceFile, 3, "%s: SiBind failed (sirc=%d;%d-%s %s)\n", fn, rc, s.lastError,
                   SiLastErrText(s.lastError, et, sizeof et), at);
        }
        answer = 0;
    }
    SiClose(&s);
    return answer;
}

NIERR NiILHInit(void) {
    static const char* const fn = "NiILHInit";
    if (g_lhInit) {
        NiISetErr(kFile, __LINE__, NIECALL, nullptr, "%s: already initialized", fn);
        NiITrc(tf, 1, "%s: already initialized\n", fn);
        return NIECALL;
    }
    g_lhName[0] = 0;
    NIERR rc = NiPMyHostName(g_lhName, sizeof g_lhName);
    if (rc != 0) {
        NiITrc(tf, 1, "%s: NiPMyHostName failed (rc=%d)\n", fn, rc);
        return rc;
    }
    /* At most 64 characters, terminated, whatever the system wrote. */
    g_lhName[sizeof g_lhName - 1] = 0;
    g_lhLen = (int)strnlenR(g_lhName, sizeof g_lhName - 1);
    // Set last, so a failed attempt leaves the flag clear and the next call can try again.
    g_lhInit = true;
    return 0;
}

int NiILHIsInit(void) { return g_lhInit ? 1 : 0; }

NIERR NiIGetLocalName(char* buf, unsigned len) {
    static const char* const fn = "NiIGetLocalName";
    if (!g_lhInit) {
        NIERR rc = NiILHInit();
        if (rc != 0) {
            NiITrc(tf, 1, "%s: NiILHInit failed (rc=%d)\n", fn, rc);
            return rc;
        }
    }
    // With a name of 5 characters, len 6 copies everything; len 3 copies 3 bytes and overwrites
    // the last, leaving 2 characters; len 0 writes nothing. The last two return NIETOO_SMALL.
    unsigned n = (unsigned)g_lhLen + 1 < len ? (unsigned)g_lhLen + 1 : len;
    if (n > 0) {
        memcpy(buf, g_lhName, n);
        buf[n - 1] = 0;
    }
    if ((unsigned)g_lhLen < len) return 0;
    NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: %d<=%d", fn, (int)len, g_lhLen);
    NiITrc(tf, 1, "%s: buffer too small (%d<=%d)\n", fn, (int)len, g_lhLen);
    return NIETOO_SMALL;
}

}  // extern "C"
