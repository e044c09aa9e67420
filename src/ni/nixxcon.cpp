/* Network interface: connection establishment (socket set-up, addresses,
 * bind with free-port search, connect with time-out, listen, accept,
 * shutdown, blocking mode, close) and the waits on sockets (peek, poll,
 * select, connection status). */
#include <errno.h>
#include <limits.h>

#include <initializer_list>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "errrec.h"
#include "niacc.h"
#include "nibuf.h"
#include "nitab.h"
#include "nitc.h"
#include "niacl.h"
#include "nixxacl.h"
#include "zorstr.h"

namespace {
const char* const kFile = "nixxcon";
// Host-order number at which the next port search may go on. NiIBind stores the candidate after
// the one it just bound, and reads it back only while contInRange is set and the value still lies
// in the current range.
uint16_t g_nextPort = 0;
// Cleared by the first NiIMakeSockAddr call, so the byte order line is traced once and not for
// each address built.
bool g_byteOrderOnce = true;

// The numbers are the Linux address families: 1 Unix domain, 2 IPv4, 10 IPv6. The rest of the code
// compares the family with the same literals.
const char* famShort(int f) { return f == 1 ? "UD" : f == 2 ? "I4" : f == 10 ? "I6" : "??"; }
const char* typeShort(int t) { return t == 1 ? "ST" : t == 2 ? "DG" : "??"; }

// Common path from a failed socket-layer call to a return code. It adds this module's name and the
// system error kept in the socket; without a socket that error is given as 0. Callers pass
// severity 0 where their own caller asked for no error record, or where a broken connection is an
// expected answer.
NIERR mapSi(int sirc, int fn, NITAB* h, SI_SOCK* s, const char* extra, const void* addr,
            const uint16_t* port, const char* caller, int line, int severity = 1) {
    return NiISiErrorToNiRc(sirc, fn, h, s, s != nullptr ? s->lastError : 0, extra, addr, port, caller,
                            kFile, line, severity);
}

/* One address trace line: msg keeps one "%s" for the address text. */
void addrLine(const NITAB* h, int level, const char* fmt, va_list ap, const char* addrText) {
    char msg[256];
    // First of two passes: the arguments go in here, and a "%%s" in the caller's format comes out
    // as the "%s" that marks the address. The address is then spliced in as plain text, so a
    // percent sign inside it is never read as a conversion.
    vsnprintfR(msg, sizeof msg, fmt, ap);
    char line[512];
    const char* at = strstr(msg, "%s");
    if (at == nullptr)
        snprintfR(line, sizeof line, "%s", msg);
    else
        snprintfR(line, sizeof line, "%.*s%s%s", (int)(at - msg), msg, addrText, at + 2);
    size_t fl = strlen(fmt), ll = strlen(line);
    if (fl > 0 && fmt[fl - 1] == '\n' && (ll == 0 || line[ll - 1] != '\n')) {
        /* A line cut by either buffer still ends. */
        if (ll + 1 >= sizeof line) ll = sizeof line - 2;
        // With the 512-byte line full, ll is 511 and is moved back to 510, so the newline lands at
        // 510 and the terminator at 511, the last byte of the buffer.
        line[ll] = '\n';
        line[ll + 1] = 0;
    }
    NiITrc(NiIHdlTrc(h), level, "%s", line);
}

/* Address text of a node address and a port (network order): numbers, or
 * host and service names from the name buffers. */
void addrText(const NI_NODEADDR* a, uint16_t port, int resolve, CTrcHandle t, char* out, size_t size) {
    char host[NI_MAX_HOSTNAME_LEN] = "";
    char serv[NI_MAX_SERVNAME_LEN] = "";
    if (resolve) {
        NiIGetHostName(a, host, sizeof host, 0, 0, t);
        NiIGetServName(port, serv, sizeof serv, 0, t);
    }
    // An empty buffer means that no name was asked for or that the lookup gave none. Host and
    // service fall back to numbers independently, so a known host with an unknown service gives a
    // name followed by a port number.
    if (host[0] == 0) NiAddrToStr(a, host, sizeof host);
    if (serv[0] == 0) snprintfR(serv, sizeof serv, "%u", (unsigned)NiNtohs(port));
    snprintfR(out, size, "%s%c%s", host, NiIAddrPortSep(host), serv);
}
// The descriptor is marked invalid whatever the close returned, so that no later clean-up path
// closes a number the system may have given to another socket meanwhile. lastError is left alone,
// because NiICloseHandle still maps a failed close from it.
int closeSock(SI_SOCK* s) {
    int rc;
    do {
        rc = SiClose(s);
    } while (rc == SI_EINTR);
    s->descriptor = NI_INVALID_SOCK;
    return rc;
}

// False for both wildcard forms, the all-zero address and the IPv4 one. NiIConnect uses it to tell
// whether the thread has a local address of its own to bind before connecting.
bool nodeAddrSet(const NI_NODEADDR* a) {
    static const unsigned char zero[16] = {0};
    return memcmp(a->addr, zero, 16) != 0 && memcmp(a->addr, NI_ADDR_ANY_I4_INIT.addr, 16) != 0;
}

bool isLoopback(const NI_NODEADDR* a) {
    static const unsigned char lo6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (memcmp(a->addr, lo6, 16) == 0) return true;
    return NiIsIPv4Mapped(a) && a->addr[12] == 127;
}

/* Ceiling up to which the kernel grows a TCP socket's buffer by itself
 * (third field of tcp_wmem / tcp_rmem); 0 when unknown. Setting the buffer
 * size by hand switches that growth off, so a size the kernel reaches
 * anyway is left to it. */
int autoTuneMax(bool send) {
    // One slot for each direction, with -1 for not read yet. The slot is set to 0 before the file
    // is opened, so a missing or odd file is remembered as unknown and not tried again for every
    // new socket. A line "4096 16384 4194304" gives 4194304.
    static int cached[2] = {-1, -1};
    int& c = cached[send ? 1 : 0];
    if (c >= 0) return c;
    c = 0;
    FILE* f = fopen(send ? "/proc/sys/net/ipv4/tcp_wmem" : "/proc/sys/net/ipv4/tcp_rmem", "r");
    if (f != nullptr) {
        int a = 0, b = 0, m = 0;
        if (fscanf(f, "%d %d %d", &a, &b, &m) == 3 && m > 0) c = m;
        fclose(f);
    }
    return c;
}

// Traces a wait that took clearly longer than asked, which points to a stalled process or system.
// A limit of 0 switches the check off, and a negative time-out has no end to compare with.
void slowWait(time_t start, int timeout) {
    if (nip_pollTrcLimit == 0 || timeout < 0) return;
    /* Counted in 64 bits: a time-out near INT_MAX plus the rounding and the
     * limit does not fit an int. */
    long long spent = (long long)(time(nullptr) - start);
    // The time-out is rounded to whole seconds because the clock used counts only seconds. With
    // 1500 ms and a limit of 2, the bound is (1500 + 500) / 1000 + 2 = 4, so the line appears from
    // 5 seconds on.
    long long limit = ((long long)timeout + 500) / 1000 + (long long)nip_pollTrcLimit;
    if (spent > limit)
        NiITrc(tf, 1, "passed over poll/select timeout (%ds>=%dms+%ds)\n", (int)spent, timeout, (int)nip_pollTrcLimit);
}
/* One select mask as a trace line: the socket numbers it holds, or NULL. */
void traceMask(const char* fn, const char* which, const SI_FD_SET* set, int level) {
    if (ct_level < level) return;
    if (set == nullptr) {
        NiITrc(tf, level, "%s: %s-mask is NULL\n", fn, which);
        return;
    }
    /* Written in pieces: a full mask holds far more numbers than one
     * formatted trace text. */
    DpTrcLockAcquire();
    // The entry level is shared by the pieces that follow, so it is changed only under the trace
    // lock and put back to 2 before the lock is released. An early return between the two would
    // leave both the level and the lock behind.
    EntLev = level;
    DpTrcWriteR(tf, "%s: fds in %s-mask: ", fn, which);
    char piece[512];
    size_t used = 0;
    for (int fd = 0; fd < SI_FD_SETSIZE_V; ++fd) {
        // The mask is an array of 64-bit words: socket 70 is bit 6 of word 1.
        if (((set->bits[fd / 64] >> (fd % 64)) & 1) == 0) continue;
        used += (size_t)snprintfR(piece + used, sizeof piece - used, "%d ", fd);
        // Flushing once 16 bytes or fewer are left means the next number, its blank and the
        // terminator fit in full. The addition to used therefore never counts text that was cut
        // off.
        if (used + 16 >= sizeof piece) {
            DpTrcWritePlainR(tf, "%s", piece);
            used = 0;
        }
    }
    if (used > 0) DpTrcWritePlainR(tf, "%s", piece);
    DpTrcWritePlainR(tf, "\n");
    EntLev = 2;
    DpTrcLockRelease();
}

/* Sets up the handle's connection socket in non-blocking mode; a failed
 * mode switch is traced and does not stop the caller. */
NIERR initNonBlocking(NITAB* h, CTrcHandle trc, const char* fn) {
    NIERR rc = NiIInitSocket(h, &h->con.mSocket);
    if (rc != 0) {
        NiITrc(trc, 1, "%s: NiIInitSocket failed (rc=%d)\n", fn, rc);
        return rc;
    }
    // The connect and accept paths rely on this mode: a connect can then report that it is in
    // progress, and the wait for it is done separately with the caller's time-out.
    NIERR brc = NiIBlockMode(h, 0, 0);
    if (brc != 0) NiITrc(trc, 1, "%s: NiIBlockMode failed (rc=%d)\n", fn, brc);
    return 0;
}
}  // namespace

extern "C" {

// Returns 1 only for a pattern with exactly one plain "%d"; "%%" is skipped as a literal.
// "/run/x%d" passes, while "%s", "%5d", two "%d" or a percent sign at the end fail. NiIUdsPath
// uses the configured text as a format with one int argument, so another conversion would read an
// argument that was not passed.
int NiIUdsPatternOk(const char* p) {
    int conv = 0;
    for (const char* c = p; *c; ++c) {
        if (*c != '%') continue;
        if (c[1] == '%') {
            ++c;
            continue;
        }
        if (c[1] != 'd') return 0;
        ++conv;
        ++c;
    }
    return conv == 1;
}

// Takes the port in host order, so callers holding a network-order port convert it first. With an
// unusable pattern, port 3299 gives "/tmp/.zorstream3299". Connect and bind both build their path
// here, which is what lets a local client find the listener; a path longer than size is cut.
void NiIUdsPath(uint16_t port, char* out, int size) {
    if (!NiIUdsPatternOk(niGlobParams.udsPath)) {
        snprintfR(out, (size_t)size, "/tmp/.zorstream%d", (int)port);
        return;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(out, (size_t)size, niGlobParams.udsPath, (int)port);
#pragma GCC diagnostic pop
}

// Answers 1 only if the path itself is a socket owned by the effective user or by root. lstat does
// not follow a symbolic link, so a link fails the socket test even when it points to a socket. A
// missing file gives 0, which NiIConnect takes as no local listener.
int NiIUdsTrusted(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    if (!S_ISSOCK(st.st_mode)) return 0;
    return st.st_uid == geteuid() || st.st_uid == 0;
}

// Creates the socket if the descriptor is invalid, otherwise only applies the defaults to the one
// already there, as for a socket taken over by NiIAccept. Family and type must be set beforehand.
// Only a failed creation or an unknown type fails the call; an option that cannot be set does not.
NIERR NiIInitSocket(NITAB* h, SI_SOCK* s) {
    static const char* const fn = "NiIInitSocket";
    bool created = false;
    if (s->descriptor == NI_INVALID_SOCK) {
        int rc;
        int fam = s->family, type = s->type;
        do {
            rc = SiSocket(fam, type, 0, s);
        } while (rc == SI_EINTR);
        if (rc != SI_OK) {
            char et[128];
            NiITrc(NiIHdlTrc(h), 1, "%s: SiSocket failed (sirc=%d; %s; %s; errno=%d: %s)\n", fn, rc, famShort(fam),
                   typeShort(type), s->lastError, SiLastErrText(s->lastError, et, sizeof et));
            // The requested family and type are written back, so that the record still describes
            // the socket that was asked for when the error is mapped.
            s->family = fam;
            s->type = type;
            mapSi(rc, SI_FN_SOCKET, h, s, nullptr, nullptr, nullptr, fn, __LINE__);
            s->descriptor = NI_INVALID_SOCK;
            return NIEINTERN;
        }
        created = true;
    }
    // NiISelect derives its upper bound from this mark, so each socket has to pass here before it
    // is put in a select mask. The mark only rises in this function.
    if (s->descriptor > niIHighSockNo) niIHighSockNo = s->descriptor;
    int rc;
    do {
        rc = SiSetCloseExec(s, 1);
    } while (rc == SI_EINTR);
    // Sets one int option and hands back the result. SI_EINVAL for TCP_NODELAY, SO_REUSEADDR and
    // SO_KEEPALIVE is not mapped to an error, since a connection that the peer has already shut
    // down can answer this way; the keep-alive step below uses that as its test.
    auto setOpt = [&](int level, int opt, int value, const char* name) {
        int r;
        do {
            SI_OPT_VALUE ov = {&value, sizeof value, nullptr, 0};
            r = SiSetSockOpt(s, level, opt, &ov);
        } while (r == SI_EINTR);
        if (r != SI_OK && !(r == SI_EINVAL && (opt == SI_TCP_NODELAY || opt == SI_SO_REUSEADDR || opt == SI_SO_KEEPALIVE)))
            mapSi(r, SI_FN_SETSOCKOPT, h, s, name, nullptr, nullptr, fn, __LINE__);
        return r;
    };
    if (s->family != 1) {
        /* The system takes an int and caps it at its own maximum: a size
         * beyond INT_MAX asks for that maximum too. */
        int want = niGlobParams.sockBufSize > (uint32_t)INT_MAX ? INT_MAX : (int)niGlobParams.sockBufSize;
        bool tcp = s->type == 1;
        int v = 0;
        socklen_t l = sizeof v;
        SI_OPT_VALUE gv = {&v, sizeof v, nullptr, 0};
        (void)l;
        // Buffers are only raised, never lowered. For TCP a size within the kernel's own growth
        // range is left alone: with want at 1 MB and a ceiling of 4 MB nothing is set, while a
        // datagram socket below 1 MB is raised. If the current size cannot be read, it stays as it
        // is.
        if (SiGetSockOpt(s, SI_SOL_SOCKET, SI_SO_RCVBUF, &gv) == SI_OK && v < want &&
            !(tcp && autoTuneMax(false) >= want))
            setOpt(SI_SOL_SOCKET, SI_SO_RCVBUF, want, "SO_RCVBUF");
        l = sizeof v;
        if (SiGetSockOpt(s, SI_SOL_SOCKET, SI_SO_SNDBUF, &gv) == SI_OK && v < want &&
            !(tcp && autoTuneMax(true) >= want))
            setOpt(SI_SOL_SOCKET, SI_SO_SNDBUF, want, "SO_SNDBUF");
    }
    // A Unix-domain stream socket matches none of the three branches and gets no options, which is
    // right for it: Nagle's algorithm and TCP keep-alive do not exist there.
    if (s->type == 1 && s->family != 1) {
        setOpt(SI_IPPROTO_TCP, SI_TCP_NODELAY, 1, "TCP_NODELAY");
        setOpt(SI_SOL_SOCKET, SI_SO_REUSEADDR, 1, "SO_REUSEADDR");
        if (setOpt(SI_SOL_SOCKET, SI_SO_KEEPALIVE, 0, "SO_KEEPALIVE") == SI_EINVAL)
            NiITracePeerAddr(h, 0, 0, 1, "*** WARNING => NiIInitSocket: connection from %%s has been already shut down (hdl %d)\n",
                      h->mHdl);
    } else if (s->type == 2) {
        setOpt(SI_SOL_SOCKET, SI_SO_REUSEADDR, 1, "SO_REUSEADDR");
    } else if (s->type != 1) {
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid socket type (%d)", fn, s->type);
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: invalid socket type for %shdl %d/sock %d (%d)\n", fn,
                  created ? "new " : "", h->mHdl, s->descriptor, s->type);
        // The socket is closed even if the caller brought it along, so after NIEINVAL the
        // descriptor in s is invalid in either case.
        closeSock(s);
        return NIEINVAL;
    }
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: set default settings for %shdl %d/sock %d (%s; %s)\n", fn,
           created ? "new " : "", h->mHdl, s->descriptor, famShort(s->family), typeShort(s->type));
    return 0;
}

// Writes bare address bytes, not a sockaddr: 4 for IPv4, 16 for IPv6, and the whole zero-padded
// path for a Unix-domain socket. The buffer must therefore hold SI_UDS_PATH_LEN bytes whatever the
// family. The port is in network order; for IP it travels separately, for a Unix-domain socket it
// becomes part of the path.
NIERR NiIMakeSockAddr(NITAB* h, SI_SOCK* s, const NI_NODEADDR* a, uint16_t port, unsigned char* out,
                      int* outLen) {
    static const char* const fn = "NiIMakeSockAddr";
    if (g_byteOrderOnce) {
        g_byteOrderOnce = false;
        NiITrc(tf, 2, "%s: CPU byte order: little endian, reverse network, low val .. high val\n",
               "NiITraceByteOrder");
    }
    switch (s->family) {
    case 2:
        if (!NiIsIPv4Mapped(a)) {
            char at[NI_NODEADDR_STR_LEN];
            NiAddrToStr(a, at, sizeof at);
            NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: socket does not support IPv6", fn);
            NiITrcErr(NiIHdlTrc(h), kFile, __LINE__,
                      "%s: IPv6 address '%s' not supported by hdl %d with AF_INET sock %d (probably IPv6 not enabled (%s))\n",
                      fn, at, h->mHdl, s->descriptor, (NI_USE_IP_PROTO & 4) ? "IPv4/IPv6" : "IPv4");
            return NIEINVAL;
        }
        memcpy(out, a->addr + 12, 4);
        *outLen = 4;
        return 0;
    case 10:
        // Only a hint in the trace: the address is copied all the same, and it is left to the
        // following bind or connect to accept or refuse it.
        if (memcmp(a->addr, NI_ADDR_ANY_I4_INIT.addr, 16) == 0)
            NiITrc(NiIHdlTrc(h), 1,
                   "%s: probably requested address 0.0.0.0 can't be assign to IPv6 socket (hdl %d/sock %d; NI_USE_IP_PROTO=%s)\n",
                   fn, h->mHdl, s->descriptor, (NI_USE_IP_PROTO & 4) ? "IPv4/IPv6" : "IPv4");
        memcpy(out, a->addr, 16);
        *outLen = 16;
        return 0;
    case 1:
        memset(out, 0, SI_UDS_PATH_LEN);
        NiIUdsPath(NiNtohs(port), (char*)out, SI_UDS_PATH_LEN);
        *outLen = SI_UDS_PATH_LEN;
        return 0;
    default:
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid family %d", fn, s->family);
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: invalid family %d for hdl %d/sock %d\n", fn, s->family,
                  h->mHdl, s->descriptor);
        return NIEINVAL;
    }
}

// Shared body of the peer and own name queries. The address, port and text outputs may each be
// null. With recordErr 0 a failed query returns NIEINTERN before anything is mapped, which lets
// trace functions ask without disturbing the error of the operation they describe.
static NIERR nameOf(NITAB* h, SI_SOCK* s, NI_NODEADDR* a, uint16_t* port, char* text, int textLen,
                    int recordErr, bool peer) {
    static const char* const fnP = "NiIGetPeerName";
    static const char* const fnS = "NiIGetSockName";
    unsigned char raw[SI_UDS_PATH_LEN];
    memset(raw, 0, sizeof raw);
    uint16_t p = 0;
    int rc;
    do {
        rc = peer ? SiGetPeerName(s, raw, sizeof raw, &p) : SiGetSockName(s, raw, sizeof raw, &p);
    } while (rc == SI_EINTR);
    if (rc != SI_OK) {
        if (!recordErr) return NIEINTERN;
        // An invalid-argument answer to a name query is taken as a connection that has gone, and
        // is mapped with severity 0 because this can happen at any time on a live handle.
        if (rc == SI_EINVAL) rc = SI_ECONN_BROKEN;
        return mapSi(rc, peer ? SI_FN_GETPEERNAME : SI_FN_GETSOCKNAME, h, s, nullptr, nullptr, nullptr,
                     peer ? fnP : fnS, __LINE__, rc == SI_ECONN_BROKEN ? 0 : 1);
    }
    NI_NODEADDR na;
    uint16_t hostPort = 0;
    char path[SI_UDS_PATH_LEN] = "";
    NIERR nrc = NiISolveSockAddr(h, s, raw, p, 1, peer ? 1 : 0, &na, &hostPort, path, sizeof path);
    if (nrc != 0) {
        NiITrc(NiIHdlTrc(h), 1, "%s: NiISolveSockAddr failed (rc=%d)\n", peer ? fnP : fnS, nrc);
        return NIEINTERN;
    }
    if (a != nullptr) *a = na;
    // NiISolveSockAddr delivers the port in host order, while handles and callers keep it in
    // network order.
    if (port != nullptr) *port = NiHtons(hostPort);
    if (text != nullptr && textLen > 0) strcpy_sR(text, (size_t)textLen, path);
    return 0;
}

NIERR NiIGetPeerName(NITAB* h, SI_SOCK* s, NI_NODEADDR* a, uint16_t* port, char* text, int textLen,
                     int recordErr) {
    return nameOf(h, s, a, port, text, textLen, recordErr, true);
}

NIERR NiIGetSockName(NITAB* h, SI_SOCK* s, NI_NODEADDR* a, uint16_t* port, char* text, int textLen,
                     int recordErr) {
    return nameOf(h, s, a, port, text, textLen, recordErr, false);
}

// The caller writes the place of the address as "%%s" in fmt, because the format is expanded once
// before the address goes in. The level is tested first, so that no name lookup is made for a line
// that will not be written.
void NiITraceAddr(const NITAB* h, const NI_NODEADDR* a, uint16_t port, int resolve, int level, const char* fmt, ...) {
    if (ct_level < level) return;
    char at[NI_MAX_HOSTNAME_LEN + NI_MAX_SERVNAME_LEN + 2];
    addrText(a, port, resolve, NiIHdlTrc(h), at, sizeof at);
    va_list ap;
    va_start(ap, fmt);
    addrLine(h, level, fmt, ap, at);
    va_end(ap);
}

// For IP the address comes from the handle, so the line can be written even after the connection
// has gone. For a Unix-domain socket the path is asked from the socket, and if there is none the
// stored port stands in for it. ownName matters only in that second case.
void NiITracePeerAddr(NITAB* h, int ownName, int resolve, int level, const char* fmt, ...) {
    if (ct_level < level) return;
    char at[SI_UDS_PATH_LEN + NI_MAX_SERVNAME_LEN];
    if (h->con.mSocket.family == 1) {
        char path[SI_UDS_PATH_LEN] = "";
        NIERR rc = ownName ? NiIGetSockName(h, &h->con.mSocket, nullptr, nullptr, path, sizeof path, 0)
                           : NiIGetPeerName(h, &h->con.mSocket, nullptr, nullptr, path, sizeof path, 0);
        if (rc == 0 && path[0] != 0)
            snprintfR(at, sizeof at, "%s", path);
        else
            snprintfR(at, sizeof at, "UDS addr (%d)", (int)NiNtohs(h->con.mPeerPort));
    } else {
        addrText(&h->con.mPeerAddr, h->con.mPeerPort, resolve, NiIHdlTrc(h), at, sizeof at);
    }
    va_list ap;
    va_start(ap, fmt);
    addrLine(h, level, fmt, ap, at);
    va_end(ap);
}

void NiITraceSockAddr(NITAB* h, SI_SOCK* sock, const void* siAddr, uint16_t port, int resolve, int level,
                      const char* fmt, ...) {
    if (ct_level < level) return;
    NI_NODEADDR a;
    uint16_t hostPort = 0;
    char path[SI_UDS_PATH_LEN] = "";
    char at[SI_UDS_PATH_LEN + NI_MAX_SERVNAME_LEN];
    if (NiISolveSockAddr(h, sock, siAddr, port, 0, 0, &a, &hostPort, path, sizeof path) != 0)
        snprintfR(at, sizeof at, "%s", "???");
    else if (sock->family == 1)
        snprintfR(at, sizeof at, "%s", path[0] != 0 ? path : "UDS addr (0)");
    else
        addrText(&a, NiHtons(hostPort), resolve, NiIHdlTrc(h), at, sizeof at);
    va_list ap;
    va_start(ap, fmt);
    addrLine(h, level, fmt, ap, at);
    va_end(ap);
}

// Asks the system which address and port the connection got, as these may have been chosen by the
// kernel. A failure is traced and not recorded, so a connection that works is not reported as
// failed because of it.
void NiITraceLocalAddr(NITAB* h, const char* fn) {
    if (ct_level < 1) return;
    int lv = NiIHdlLevel(h, 2);
    unsigned char raw[SI_UDS_PATH_LEN];
    memset(raw, 0, sizeof raw);
    uint16_t p = 0;
    int sirc;
    do {
        sirc = SiGetSockName(&h->con.mSocket, raw, sizeof raw, &p);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK) {
        NiITrc(NiIHdlTrc(h), 1, "%s: SiGetSockName failed (sirc=%d)\n", fn, sirc);
        return;
    }
    NiITraceSockAddr(h, &h->con.mSocket, raw, p, 0, lv, "%s: hdl %d took local address %%s\n", fn, h->mHdl);
}

// Binds one socket and leaves the port actually taken in *port, in network order. With search set,
// a port in use comes back as NIESERV_USED without being mapped, because NiIBind simply goes on to
// the next number. A null address means any interface.
static NIERR bindSocket(NITAB* h, SI_SOCK* s, const NI_NODEADDR* a, uint16_t* port, int recordErr,
                        bool search) {
    static const char* const fn = "NiIBindSocket";
    unsigned char raw[SI_UDS_PATH_LEN];
    int len = 0;
    NIERR rc = NiIMakeSockAddr(h, s, a != nullptr ? a : &NI_ADDR_ANY_INIT, *port, raw, &len);
    if (rc != 0) return rc;
    if (s->family == 1) {
        /* Only a socket file left behind by an earlier listener is removed;
         * any other file at the path is not ours to delete. */
        struct stat st;
        const char* path = (const char*)raw;
        // A leftover socket file has to go before the bind, which would otherwise fail with the
        // address in use even though nobody listens on it any more.
        if (lstat(path, &st) == 0) {
            if (!S_ISSOCK(st.st_mode) || unlink(path) != 0) {
                int e = S_ISSOCK(st.st_mode) ? errno : EEXIST;
                // ENOENT means that the file disappeared between the lstat and the unlink. The
                // path is then free, so the bind goes ahead.
                if (e != ENOENT) {
                    NiISetErr(kFile, __LINE__, NIESERV_USED, nullptr, "%s: could not delete file '%s' for hdl %d", fn,
                              path, h->mHdl);
                    NiITrc(NiIHdlTrc(h), 1, "%s: could not delete file '%s' (hdl %d; errno=%d)\n", fn, path, h->mHdl, e);
                    return NIESERV_USED;
                }
            }
        }
    }
    int sirc;
    do {
        sirc = SiBind(s, raw, len, port);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK) {
        if (sirc == SI_EPORT_INUSE && search) return NIESERV_USED;
        NIERR m = mapSi(sirc, SI_FN_BIND, h, s, nullptr, raw, port, fn, __LINE__, recordErr ? 1 : 0);
        // Turned into NIEINTERN so that a NIEINVAL from this function points to an address that
        // NiIMakeSockAddr refused, and not to a system failure.
        return m == NIEINVAL ? NIEINTERN : m;
    }
    // Port 0 lets the kernel choose, so the number is read back for the caller. It also matters to
    // NiIBind, which uses it for the path of the Unix-domain socket. A Unix-domain socket has no
    // port number to read.
    if (*port == 0 && s->family != 1) {
        unsigned char back[SI_UDS_PATH_LEN];
        uint16_t p = 0;
        do {
            sirc = SiGetSockName(s, back, sizeof back, &p);
        } while (sirc == SI_EINTR);
        if (sirc != SI_OK) {
            mapSi(sirc, SI_FN_GETSOCKNAME, h, s, nullptr, nullptr, nullptr, fn, __LINE__);
            return NIEINTERN;
        }
        *port = p;
    }
    return 0;
}

// *port is in network order and decides the mode: 0xFFFF searches the port range, 0 leaves the
// choice to the kernel, anything else is taken as given. A listen handle binds its IP socket first
// and then its Unix-domain socket with the resulting port, so that the path carries the same
// number.
NIERR NiIBind(NITAB* h, const NI_NODEADDR* a, uint16_t* port, int udsRequired) {
    static const char* const fn = "NiIBind";
    SI_SOCK* s;
    bool lis = h->mType == NI_INITIAL_LIS;
    if (lis)
        s = h->lis.mIPSocket.descriptor != NI_INVALID_SOCK ? &h->lis.mIPSocket : nullptr;
    else if (h->mType == NI_INITIAL_CON || h->mType == NI_DG_CONNECTED || h->mType == NI_DG_UNCONNECTED)
        s = &h->con.mSocket;
    else
        return NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: invalid type (%d) of hdl %d", fn, h->mType, h->mHdl);
    if (s == nullptr && lis) s = nullptr;
    NIERR rc = 0;
    if (s != nullptr) {
        if (*port == 0xFFFF) {
            int off = 0;
            SI_OPT_VALUE ov = {&off, sizeof off, nullptr, 0};
            // The default settings switched address reuse on. On Linux that lets two sockets that
            // are not yet listening bind the same port, so the search could take a number that is
            // already claimed; with it off, such a port is reported as in use.
            if (s == &h->lis.mIPSocket || !lis) NiISetSockOpt(h, SI_SOL_SOCKET, SI_SO_REUSEADDR, &ov, "FALSE");
            unsigned minP = niGlobParams.portRange ? niGlobParams.minPort : 10000;
            unsigned maxP = niGlobParams.portRange ? niGlobParams.maxPort : 65000;
            if (maxP < minP) maxP = minP;
            unsigned cur = g_nextPort;
            // Without contInRange, or with a remembered number outside the range, the search
            // starts at the end it moves away from. For 3300 to 3310 that is 3300 when incServNo
            // counts up, and 3310 otherwise. A remembered 3305 is used as it is.
            if (!niGlobParams.contInRange || cur < minP || cur > maxP)
                cur = niGlobParams.incServNo ? minP : maxP;
            bool found = false;
            // Each port of the range is tried at most once, with wrap-around at the end. For 3300
            // to 3302 counting down from 3301 the order is 3301, 3300, 3302. cur moves on before
            // the bind, so after a success it already names the following candidate, which is the
            // one remembered.
            for (unsigned tries = 0; tries < maxP - minP + 1; ++tries) {
                unsigned cand = cur;
                if (niGlobParams.incServNo)
                    cur = cur >= maxP ? minP : cur + 1;
                else
                    cur = cur <= minP ? maxP : cur - 1;
                uint16_t pn = NiHtons((uint16_t)cand);
                rc = bindSocket(h, s, a, &pn, 0, true);
                if (rc == 0) {
                    g_nextPort = (uint16_t)cur;
                    *port = pn;
                    found = true;
                    break;
                }
                // Only a port in use is worth another try. A wrong address, for example, would
                // fail in the same way for each number, so it ends the search at once.
                if (rc != NIESERV_USED) return rc;
                NiITrc(NiIHdlTrc(h), h->mTrace ? 2 : 3, "%s: port %u already used (errno=%d) ...\n", fn, cand,
                       s->lastError);
            }
            if (!found) {
                NiISetErr(kFile, __LINE__, NIENOFREEPORT, nullptr, "%s: no free port for hdl %d within min %d max %d",
                          fn, h->mHdl, (int)minP, (int)maxP);
                char errText[128];
                NiITrc(NiIHdlTrc(h), 1, "%s: no more free ports (hdl %d; [%d,%d]; last port: %d; %d: %s)\n", fn,
                       h->mHdl, (int)minP, (int)maxP, (int)cur, s->lastError,
                       ErrIStrError(s->lastError, errText, sizeof errText));
                return NIENOFREEPORT;
            }
        } else {
            rc = bindSocket(h, s, a, port, 1, false);
            if (rc != 0) return rc;
        }
    }
    if (lis && h->lis.mUDSocket.descriptor != NI_INVALID_SOCK) {
        /* Without the local domain socket the listen goes on over IP: then
         * that failure is a trace line, the caller's record stays. */
        NiIKeepErr keep;
        rc = bindSocket(h, &h->lis.mUDSocket, a, port, 1, false);
        if (rc != 0) {
            // If the caller asked for the local domain socket by name, its failure is the result
            // of the call, and dropping the keeper lets the new error record stand.
            if (udsRequired) {
                keep.drop();
                return rc;
            }
            // Closing also marks the descriptor invalid. The trace line below and the listen loop
            // in NiIListen go by that mark and pass over the socket.
            closeSock(&h->lis.mUDSocket);
            NiITrc(NiIHdlTrc(h), 1, "%s: Could not bind local domain socket, only listening on internet socket\n", fn);
        }
    }
    NiITraceAddr(h, a != nullptr ? a : &NI_ADDR_ANY_INIT, *port, 0, NiIHdlLevel(h, 2), "%s: hdl %d bound to %%s%s\n",
                 fn, h->mHdl, lis ? (h->lis.mUDSocket.descriptor != NI_INVALID_SOCK ? " (inc. UDS)" : " (IP only)") : "");
    return 0;
}

// Waits for a connect already under way and returns 0, NIETIMEOUT while it is still pending, or
// the mapped failure. With setState 0 the handle's state is untouched, which NiIConnectSocket
// needs because its own caller sets the state afterwards.
NIERR NiICheckPendConnection(NITAB* h, int timeout, int setState) {
    static const char* const fn = "NiICheckPendConnection";
    time_t start = time(nullptr);
    int rc = SiPeekPendConn(&h->con.mSocket, timeout);
    slowWait(start, timeout);
    if (rc == SI_OK) {
        NiITracePeerAddr(h, 0, 0, NiIHdlLevel(h, 2), "NiICheckPendConnection: connection of hdl %d to %%s established\n", h->mHdl);
        if (setState) NiISetState(h, h->con.mSocket.type == 2 ? NI_DG_CONNECTED : NI_CONNECTED, fn);
        return 0;
    }
    if (rc == SI_ETIMEOUT) {
        NiITracePeerAddr(h, 0, 0, NiIHdlLevel(h, 2), "NiICheckPendConnection: connection of hdl %d to %%s still in progress (%d)\n",
                  h->mHdl, timeout);
        // A pending connect belongs to a handle in NI_CONN_WAIT. A handle found in another state
        // is traced and put into that state, so that later calls treat it as waiting.
        if (setState && h->mType != NI_CONN_WAIT) {
            NiITrc(NiIHdlTrc(h), 1, "%s: invalid state of hdl %d (%d)\n", fn, h->mHdl, h->mType);
            NiISetState(h, NI_CONN_WAIT, fn);
        }
        return NIETIMEOUT;
    }
    unsigned char raw[SI_UDS_PATH_LEN];
    int len = 0;
    const void* addr = nullptr;
    // The address is rebuilt from the handle's stored peer only to name the target in the error
    // record; if that fails, the error is reported without it.
    if (NiIMakeSockAddr(h, &h->con.mSocket, &h->con.mPeerAddr, h->con.mPeerPort, raw, &len) == 0) addr = raw;
    NIERR m = mapSi(rc, SI_FN_CONNECT, h, &h->con.mSocket, nullptr, addr, &h->con.mPeerPort, fn, __LINE__);
    return m == NIEINVAL ? NIEINTERN : m;
}

// Makes one connect on a socket that is already set up, and returns 0, NIECONN_PENDING or an
// error. It neither sets the handle's state nor closes anything, so both remain with the caller.
NIERR NiIConnectSocket(NITAB* h, const NI_NODEADDR* a, uint16_t port, int timeout, int recordErr) {
    static const char* const fn = "NiIConnectSocket";
    unsigned char raw[SI_UDS_PATH_LEN];
    int len = 0;
    NIERR rc = NiIMakeSockAddr(h, &h->con.mSocket, a, port, raw, &len);
    if (rc != 0) return rc;
    // Stored before the connect because the trace lines and NiICheckPendConnection read the peer
    // from the handle, not from the arguments.
    h->con.mPeerAddr = *a;
    h->con.mPeerPort = port;
    NiITracePeerAddr(h, 0, 0, 3, "NiIConnectSocket: hdl %d is connecting to %%s (timeout=%d)\n", h->mHdl, timeout);
    int sirc = SI_OK;
    int inuse = 0;
    // A connect can fail because the local port it was given is still taken, and another attempt
    // may get a different one. The tries follow each other without a pause and stop at 20, so a
    // persistent shortage still ends in an error.
    for (int i = 0; i < 20; ++i) {
        sirc = SiConnect(&h->con.mSocket, raw, len, &port);
        if (sirc != SI_EPORT_INUSE) break;
        ++inuse;
    }
    if (sirc == SI_OK) {
        NiITracePeerAddr(h, 0, 0, NiIHdlLevel(h, 2), "NiIConnectSocket: connection of hdl %d established to %%s\n", h->mHdl);
        return 0;
    }
    // An interrupted connect goes on in the kernel just like one in progress, so it must be waited
    // for and not started again. An expired wait is reported as NIECONN_PENDING, so callers see
    // one code for an unfinished connect whether or not they allowed time for it.
    if (sirc == SI_ECONN_INPROG || sirc == SI_EINTR) {
        if (timeout != 0) {
            rc = NiICheckPendConnection(h, timeout, 0);
            return rc == NIETIMEOUT ? NIECONN_PENDING : rc;
        }
        NiITracePeerAddr(h, 0, 0, NiIHdlLevel(h, 2), "NiIConnectSocket: connection of hdl %d to %%s in progress (timeout=0)\n",
                  h->mHdl);
        return NIECONN_PENDING;
    }
    if (sirc == SI_EPORT_INUSE)
        NiITrc(NiIHdlTrc(h), 1, "%s: port still in use after %d tries\n", fn, inuse);
    else if (inuse > 0)
        NiITrc(NiIHdlTrc(h), 1, "%s: error %s after %d SI_EPORT_INUSE\n", fn, SiErrName((unsigned)sirc), inuse);
    NIERR m = mapSi(sirc, SI_FN_CONNECT, h, &h->con.mSocket, nullptr, raw, &port, fn, __LINE__, recordErr ? 1 : 0);
    return m == NIEINVAL ? NIEINTERN : m;
}

// Switches each socket of the handle: a listen handle may have two, others have the connection
// socket, and an RI listen handle is refused. Sockets not open are passed over. With onlyIfChanged
// the remembered mode is trusted and no system call is made if it already fits.
NIERR NiIBlockMode(NITAB* h, int blocking, int onlyIfChanged) {
    static const char* const fn = "NiIBlockMode";
    if (onlyIfChanged && (blocking != 0) == (h->mBlockMode != 0)) {
        NiITrc(NiIHdlTrc(h), h->mTrace ? 1 : 3, "%s: leave blockmode for hdl %d %s\n", fn, h->mHdl,
               blocking ? "TRUE" : "FALSE");
        return 0;
    }
    SI_SOCK* socks[2] = {nullptr, nullptr};
    if ((h->mType & 0x0F) == 1 || h->mType == NI_LISTEN) {
        socks[0] = &h->lis.mIPSocket;
        socks[1] = &h->lis.mUDSocket;
    } else if ((h->mType & 0x0F) == 2 || h->mType == NI_RI_LISTEN) {
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: not supported for RI hdl %d", fn, h->mHdl);
    } else {
        socks[0] = &h->con.mSocket;
    }
    for (SI_SOCK* s : socks) {
        if (s == nullptr || s->descriptor == NI_INVALID_SOCK) continue;
        int rc;
        do {
            rc = SiSetBlockMode(s, blocking ? 1 : 0);
        } while (rc == SI_EINTR);
        if (rc != SI_OK) return mapSi(rc, SI_FN_SETBLOCKMODE, h, s, nullptr, nullptr, nullptr, fn, __LINE__);
    }
    // Remembered only after the loop has got through, because the shortcut above and
    // NiIHdlGetStatus rely on this field and do not ask the system.
    h->mBlockMode = blocking ? 1 : 0;
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: set blockmode for hdl %d %s\n", fn, h->mHdl,
           blocking ? "TRUE" : "FALSE");
    return 0;
}

// flags picks the protocols: 1 Unix domain, 2 IPv4, 4 IPv6, 0 for the configured default. *ppHdl
// is set only with 0 or NIECONN_PENDING, and the caller then owns the handle; with any other
// result the handle has been closed here.
NIERR NiIConnect(const NI_NODEADDR* a, uint16_t port, unsigned flags, int timeout, CTrcHandle* traceFile,
                 NITAB** ppHdl) {
    static const char* const fn = "NiIConnect";
    NITAB* h = nullptr;
    NIERR rc = NiICreateHandle(&h, NI_INITIAL_CON, traceFile);
    if (rc != 0) return rc;
    auto fail = [&](NIERR code) {
        NiICloseHandle(h, 1);
        return code;
    };
    int local = NiILocalCheck(a, NiIHdlTrc(h));
    if (niGlobParams.connRestriction && !local) {
        char at[NI_NODEADDR_STR_LEN];
        NiAddrToStr(a, at, sizeof at);
        NiITrc(NiIHdlTrc(h), 1, "%s: blocked connection to %s (ZOR_CONNECT_RESTRICTION)\n", fn, at);
        return fail(NIEINVAL);
    }
    bool connected = false;
    // The local shortcut needs a target on this host. With flags 0 or 3 it also needs connLocal;
    // flags exactly 1 is an explicit request and overrides that setting. With flags 2, 4 or 6 it
    // is skipped.
    if ((flags == 0 || (flags & 1)) && (flags == 1 || niGlobParams.connLocal) && local) {
        char path[SI_UDS_PATH_LEN];
        NiIUdsPath(NiNtohs(port), path, sizeof path);
        /* The local shortcut only goes to a socket file that this user or
         * root created; anybody could have placed one under /tmp. */
        if (NiIUdsTrusted(path)) {
            h->con.mSocket.family = 1;
            h->con.mSocket.type = 1;
            rc = initNonBlocking(h, NiIHdlTrc(h), fn);
            if (rc != 0) return fail(rc);
            // Anything but an immediate success, a pending connect included, gives up the
            // shortcut. The error is cleared because the IP attempt that follows may succeed and
            // must not leave an old record behind.
            rc = NiIConnectSocket(h, a, port, timeout, 0);
            if (rc == 0) {
                connected = true;
            } else {
                closeSock(&h->con.mSocket);
                ErrClear();
            }
        } else if (ct_level >= 2) {
            NiITrc(NiIHdlTrc(h), 2, "%s: no trusted local socket at '%s'\n", fn, path);
        }
    }
    if (connected) {
        NiISetState(h, NI_CONNECTED, fn);
        *ppHdl = h;
        return 0;
    }
    // Only the Unix domain was allowed, so there is no IP attempt to fall back on. The refusal is
    // recorded afresh, since the error of the local attempt was cleared above.
    if (flags == 1) {
        char target[NI_MAX_HOSTNAME_LEN + 8];
        snprintfR(target, sizeof target, "%s%c%u", NI_LOCALHOST_STR, NiIAddrPortSep(NI_LOCALHOST_STR),
                  (unsigned)NiNtohs(port));
        NiISetErr(kFile, __LINE__, NIECONN_REFUSED, target, "%s: UDS connect only", fn);
        NiITrc(NiIHdlTrc(h), 1, "%s: force UDS connect to '%s' failed (%d; %d)\n", fn, target,
               niGlobParams.connLocal, local);
        return fail(NIECONN_REFUSED);
    }
    bool v6;
    // Exactly one IP bit forces that family. None or both leave it to NI_USE_IP_PROTO, where bit 4
    // stands for IPv6 being in use.
    if ((flags & 6) == 2)
        v6 = false;
    else if ((flags & 6) == 4)
        v6 = true;
    else
        v6 = (NI_USE_IP_PROTO & 4) != 0;
    // The socket record may still carry the Unix-domain settings of the shortcut. The invalid
    // descriptor makes NiIInitSocket create a new socket of the IP family.
    h->con.mSocket.family = v6 ? 10 : 2;
    h->con.mSocket.type = 1;
    h->con.mSocket.descriptor = NI_INVALID_SOCK;
    rc = initNonBlocking(h, NiIHdlTrc(h), fn);
    if (rc != 0) return fail(rc);
    NI_THR_GLOB* g = NiIGetThrGlob();
    if (g == nullptr) {
        NiITrc(NiIHdlTrc(h), 1, "%s: NiIGetThrGlob failed\n", fn);
        return fail(NIEINTERN);
    }
    bool localSet = nodeAddrSet(&g->localAddr);
    // A bind before the connect is needed only to pin the local port range or the thread's local
    // address; otherwise the kernel picks both. 0xFFFF starts the range search, while 0 fixes just
    // the address and leaves the port open.
    if (niGlobParams.portRange || localSet) {
        if (localSet && NiIsIPv4Mapped(a) != NiIsIPv4Mapped(&g->localAddr)) {
            char t1[NI_NODEADDR_STR_LEN], t2[NI_NODEADDR_STR_LEN];
            NiAddrToStr(a, t1, sizeof t1);
            NiAddrToStr(&g->localAddr, t2, sizeof t2);
            NiITrc(NiIHdlTrc(h), 1, "%s: hdl %d tries to connect to '%s' over interface '%s'\n", fn, h->mHdl, t1, t2);
        }
        uint16_t bp = niGlobParams.portRange ? 0xFFFF : 0;
        rc = NiIBind(h, localSet ? &g->localAddr : nullptr, &bp, 0);
        if (rc != 0) {
            NiITrc(NiIHdlTrc(h), 1, "%s: NiIBind failed (rc=%d)\n", fn, rc);
            return fail(rc);
        }
    }
    rc = NiIConnectSocket(h, a, port, timeout, 1);
    // The kernel fixes the local address when the connect starts, so it can be traced for a
    // pending connection too.
    if (rc == 0 || rc == NIECONN_PENDING) NiITraceLocalAddr(h, fn);
    if (rc == NIECONN_PENDING) {
        NiISetState(h, NI_CONN_WAIT, fn);
        *ppHdl = h;
        return NIECONN_PENDING;
    }
    if (rc != 0) return fail(rc);
    NiISetState(h, NI_CONNECTED, fn);
    *ppHdl = h;
    return 0;
}

// Creates a listening handle on an IP socket, a Unix-domain socket or both, chosen with the same
// flag bits as in NiIConnect. On success *port holds the port in use and *ppHdl the handle. Each
// failure closes the handle of that round, so nothing stays open.
NIERR NiIListen(const NI_NODEADDR* a, uint16_t* port, unsigned flags, int buffered, int retry, NITAB** ppHdl) {
    static const char* const fn = "NiIListen";
    uint16_t askedPort = *port;
    for (;;) {
        NITAB* h = nullptr;
        NIERR rc = NiICreateHandle(&h, NI_INITIAL_LIS, nullptr);
        if (rc != 0) return rc;
        // Stays 0 for flags 1, and then no IP socket is set up at all.
        int ipFam = 0;
        if (flags == 0)
            ipFam = (NI_USE_IP_PROTO & 4) ? 10 : 2;
        else if ((flags & 6) == 2)
            ipFam = 2;
        else if ((flags & 6) == 4)
            ipFam = 10;
        else if ((flags & 6) == 6)
            ipFam = (NI_USE_IP_PROTO & 4) ? 10 : 2;
        bool uds = false;
        if (flags == 0) {
            // By default the local socket comes along only when listening on all interfaces. A
            // caller who names an address gets a listener reachable there and nowhere else.
            uds = a == nullptr && niGlobParams.connLocal;
        } else if (flags & 1) {
            // A Unix-domain socket serves only this host, so asking for it together with IP on an
            // outside address contradicts itself. A loopback address is accepted.
            if (a != nullptr && !isLoopback(a) && (flags & 6) != 0) {
                NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid protocol %d (%d/%d)", fn, (int)flags, 1,
                          niGlobParams.connLocal);
                NiICloseHandle(h, 1);
                return NIEINVAL;
            }
            uds = true;
        }
        SI_SOCK* socks[2] = {nullptr, nullptr};
        if (ipFam != 0) {
            h->lis.mIPSocket.family = ipFam;
            h->lis.mIPSocket.type = 1;
            socks[0] = &h->lis.mIPSocket;
        }
        if (uds) {
            h->lis.mUDSocket.family = 1;
            h->lis.mUDSocket.type = 1;
            socks[1] = &h->lis.mUDSocket;
        }
        for (SI_SOCK* s : socks) {
            if (s == nullptr) continue;
            rc = NiIInitSocket(h, s);
            if (rc != 0) {
                NiITrc(tf, 1, "%s: NiIInitSocket failed (rc=%d)\n", fn, rc);
                NiICloseHandle(h, 1);
                return rc;
            }
        }
        *port = askedPort;
        rc = NiIBind(h, a, port, (flags & 1) != 0);
        if (rc != 0) {
            NiICloseHandle(h, 1);
            if ((flags & 1) && askedPort == 0xFFFF && rc != NIEINTERN) {
                // The search may find a free IP port whose socket path cannot be taken, so with a
                // required Unix-domain socket the whole set-up is repeated on a new handle. Called
                // with retry 0, the twentieth failure makes the counter 20 and ends it.
                if (++retry > 19) {
                    NiITrc(tf, 1, "%s: failed to bind UDS (rc=%d;loops=%d)\n", fn, rc, retry);
                    return rc;
                }
                continue;
            }
            return rc;
        }
        NIERR brc = NiIBlockMode(h, 0, 0);
        if (brc != 0) NiITrc(tf, 1, "%s: NiIBlockMode failed (rc=%d)\n", fn, brc);
        for (SI_SOCK* s : {&h->lis.mIPSocket, &h->lis.mUDSocket}) {
            if (s->descriptor == NI_INVALID_SOCK) continue;
            int sirc;
            do {
                sirc = SiListen(s, (int)niGlobParams.queueLen);
            } while (sirc == SI_EINTR);
            if (sirc != SI_OK) {
                // Mapped before the close, because the message takes the handle and the socket's
                // last error from the record that NiICloseHandle gives back.
                mapSi(sirc, SI_FN_LISTEN, h, s, nullptr, nullptr, nullptr, fn, __LINE__);
                NiICloseHandle(h, 1);
                return NIEINTERN;
            }
        }
        /* Connections accepted on a buffered listen handle get the buffered
         * extension. */
        if (buffered) h->lis.mAcceptInit = NiBufIHdlInit;
        NiISetState(h, NI_LISTEN, fn);
        *ppHdl = h;
        return 0;
    }
}

// Takes one connection from a listen handle, checks it and turns it into a handle of its own.
// *ppHdl is written only at the very end; on every earlier return the accepted socket and its
// handle are already closed. timeout applies to the wait for a connection.
NIERR NiIAccept(NITAB* lis, int timeout, CTrcHandle* traceFile, NITAB** ppHdl) {
    static const char* const fn = "NiIAccept";
    if (lis->mType != NI_LISTEN) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: invalid type %d", fn, lis->mType);
        NiITrc(tf, 1, "%s: invalid type %d for hdl %d\n", fn, lis->mType, lis->mHdl);
        return NIEINTERN;
    }
    bool both = lis->lis.mIPSocket.descriptor != NI_INVALID_SOCK && lis->lis.mUDSocket.descriptor != NI_INVALID_SOCK;
    SI_SOCK* only = lis->lis.mIPSocket.descriptor != NI_INVALID_SOCK ? &lis->lis.mIPSocket : &lis->lis.mUDSocket;
    int eagain = 0;
    SI_SOCK ns;
    memset(&ns, 0, sizeof ns);
    SI_SOCK* from = nullptr;
    unsigned char raw[SI_UDS_PATH_LEN];
    uint16_t pport = 0;
    for (int round = 0;; ++round) {
        SI_SOCK* s = only;
        // The listen sockets are non-blocking, so with a single one the first round tries the
        // accept at once and saves a poll when a connection is already queued. With two sockets
        // the poll is needed from the start to tell which one is ready.
        if (both || round > 0) {
            if (both || round > 0) {
                SI_SOCK* ready = nullptr;
                NIERR prc = NiIPeekListen(lis, timeout, &ready);
                if (prc == NIETIMEOUT) return prc;
                if (prc != 0) {
                    NiITrc(tf, 1, "%s: NiIPeekListen failed (rc=%d)\n", fn, prc);
                    return prc;
                }
                s = ready;
            }
        }
        int sirc;
        memset(raw, 0, sizeof raw);
        do {
            sirc = SiAccept(s, raw, sizeof raw, &pport, &ns);
        } while (sirc == SI_EINTR);
        if (sirc == SI_OK) {
            from = s;
            break;
        }
        // The peer gave up while still in the queue. That says nothing about the listener, so the
        // next round waits for another connection.
        if (sirc == SI_ECONN_BROKEN) {
            NiITrc(tf, lis->mTrace ? 1 : 3, "%s: hdl %d accepted already closed connection\n", fn, lis->mHdl);
            continue;
        }
        if (sirc == SI_ETIMEOUT) {
            if (round == 0 && !both) continue; /* nothing pending yet: wait */
            // After a poll said ready, an empty accept usually means that another process or
            // thread took the connection. The first is passed over quietly, the second and later
            // ones are traced, and the twelfth returns NIETIMEOUT so the loop cannot spin for
            // ever.
            if (++eagain >= 2)
                NiITrc(tf, 1, "%s: hdl %d %s got EAGAIN after select socket successfully; call operating system-supplier\n",
                       fn, lis->mHdl, "accept");
            if (eagain >= 12) return NIETIMEOUT;
            continue;
        }
        return mapSi(sirc, SI_FN_ACCEPT, lis, s, nullptr, nullptr, nullptr, fn, __LINE__);
    }
    NiITrc(tf, lis->mTrace ? 1 : 3, "%s: hdl %d accepted connection\n", fn, lis->mHdl);
    NITAB* h = nullptr;
    NIERR rc = NiICreateHandle(&h, NI_INITIAL_CON, traceFile);
    if (rc != 0) {
        // The new socket belongs to no handle yet, so it has to be closed directly. Once it is
        // copied into the handle below, NiICloseHandle takes care of it.
        closeSock(&ns);
        return rc;
    }
    h->con.mSocket = ns;
    NI_NODEADDR pa;
    uint16_t hp = 0;
    if (NiISolveSockAddr(h, from, raw, pport, 0, 0, &pa, &hp, nullptr, 0) == 0) {
        h->con.mPeerAddr = pa;
        h->con.mPeerPort = NiHtons(hp);
    }
    if (lis->mAcl != nullptr) {
        // Asked before the handle gets its accepted state and before the accept initialisation
        // runs, so for a denied peer only the bare handle has to be undone. The caller receives
        // NI_ACL_DENIED and can go on accepting.
        NIERR arc = NiIAclCheckAddr(lis, &h->con.mPeerAddr);
        if (arc == NI_ACL_DENIED) {
            char at[NI_NODEADDR_STR_LEN];
            NiAddrToStr(&h->con.mPeerAddr, at, sizeof at);
            NiITrc(tf, 2, "%s: ACL permission denied for %s (rc=%d)\n", fn, at, arc);
            NiICloseHandle(h, 1);
            return arc;
        }
    }
    rc = NiIAlCheckAccept(h);
    if (rc != 0) return rc; /* the handle is closed already */
    // The descriptor is valid here, so this creates nothing; it applies the default options to the
    // accepted socket and makes it non-blocking.
    rc = initNonBlocking(h, tf, fn);
    if (rc != 0) {
        NiICloseHandle(h, 1);
        return rc;
    }
    if (lis->mTrace) h->mTrace = 1;
    NiISetState(h, NI_ACCEPTED, fn);
    // A handle that inherited tracing from its listener needs no check; otherwise the peer's
    // address may switch tracing on for this connection alone.
    if (!h->mTrace && NiIPeerTraceActive()) NiICheckPeerAddr(h, &h->con.mPeerAddr);
    NiITracePeerAddr(h, 0, 0, NiIHdlLevel(h, 2), "NiIAccept: hdl %d accepted hdl %d from %%s\n", lis->mHdl, h->mHdl);
    if (h->con.mSocket.family != 1) NiITraceLocalAddr(h, fn);
    // Runs last because it builds on a finished handle: socket set up, peer known and state
    // NI_ACCEPTED. For a buffered listener this is NiBufIHdlInit, stored by NiIListen.
    if (lis->lis.mAcceptInit != nullptr) {
        rc = lis->lis.mAcceptInit(h);
        if (rc != 0) {
            NiITrc(tf, 1, "%s: initialization of specialized type failed (rc=%d)\n", fn, rc);
            NiICloseHandle(h, 1);
            return rc;
        }
    }
    *ppHdl = h;
    return 0;
}

/* The path a Unix-domain socket is bound to, read from the socket itself.
 * A socket that was never bound (its listen handle failed before) has no
 * path and no file of ours; it has no peer either, so none is asked. */
static bool ownUdsPath(NITAB* h, SI_SOCK* s, char* path, int size) {
    unsigned char raw[SI_UDS_PATH_LEN];
    memset(raw, 0, sizeof raw);
    uint16_t p = 0;
    int sirc;
    do {
        sirc = SiGetSockName(s, raw, sizeof raw, &p);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK) return false;
    NI_NODEADDR na;
    uint16_t hostPort = 0;
    // An empty path counts as failure, so NiICloseHandle does not try to remove anything for a
    // socket without a name.
    return NiISolveSockAddr(h, s, raw, p, 0, 0, &na, &hostPort, path, size) == 0 && path[0] != 0;
}

// Gives back all that a handle holds in a fixed order: the buffer layer first, while the socket is
// still open, then the sockets and lists, and the table record last. The record is freed even if a
// close failed; the result then carries that error. h must not be used afterwards.
NIERR NiICloseHandle(NITAB* h, int removeFile) {
    static const char* const fn = "NiICloseHandle";
    CTrcHandle t = NiIHdlTrc(h);
    int lv = NiIHdlLevel(h, 2);
    NIERR result = 0;
    uint8_t type = h->mType;
    if (type == NI_CONN_WAIT) NiITrc(t, lv, "%s: called for hdl %d while waiting for connection\n", fn, h->mHdl);
    // A free record has been closed already and its slot may be handed out again at any moment, so
    // nothing in it is touched.
    if (type == NI_FREE) {
        NiITrc(t, 1, "%s: hdl %d closed in the meantime; race? (old rc=%d)\n", fn, h->mHdl, 0);
        return NIEINVAL;
    }
    if ((type & 0xF0) == 0) NiITrc(t, lv, "%s: closing initial hdl %d\n", fn, h->mHdl);
    /* A transfer still passing this handle must not pass the one that
     * takes its slot next. */
    NiBufIHdlClosing(h);
    if (h->mpBuf != nullptr && h->mpBufFuncs != nullptr)
        NiBufIFuncs(h)->close(h, (NIBUF_HDL*)h->mpBuf);
    if (type == NI_LISTEN || type == NI_INITIAL_LIS) {
        NiITrc(t, lv, "%s: shutdown and close hdl %d/sock %d - sock %d\n", fn, h->mHdl, h->lis.mIPSocket.descriptor,
               h->lis.mUDSocket.descriptor);
        NiIAclRelease(h);
        if (h->lis.mIPSocket.descriptor != NI_INVALID_SOCK) {
            int rc = closeSock(&h->lis.mIPSocket);
            if (rc != SI_OK) result = mapSi(rc, SI_FN_CLOSE, h, &h->lis.mIPSocket, nullptr, nullptr, nullptr, fn, __LINE__);
        }
        if (h->lis.mUDSocket.descriptor != NI_INVALID_SOCK) {
            char path[SI_UDS_PATH_LEN] = "";
            // The path is read from the bound socket and so must be fetched before the close. It
            // also stays right if the configured pattern has changed since the bind. With
            // removeFile 0 the file is left in place.
            if (removeFile && ownUdsPath(h, &h->lis.mUDSocket, path, sizeof path)) {
                struct stat st;
                /* Only our own socket file goes. */
                if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode) && unlink(path) != 0 && errno != ENOENT)
                    NiITrc(t, 1, "%s: remove '%s' failed for hdl %d\n", fn, path, h->mHdl);
            }
            closeSock(&h->lis.mUDSocket);
        }
    } else if (type == NI_RI_LISTEN || type == NI_INITIAL_RIL) {
        NiITrc(t, lv, "%s: shutdown and close pseudo listen hdl %d/sock %d\n", fn, h->mHdl, h->con.mSocket.descriptor);
    } else {
        NiITrc(t, lv, "%s: shutdown and close hdl %d/sock %d\n", fn, h->mHdl, h->con.mSocket.descriptor);
        NiIAlReleaseHdl(h);
        if (h->con.mSocket.descriptor != NI_INVALID_SOCK) {
            int rc = closeSock(&h->con.mSocket);
            if (rc != SI_OK) result = mapSi(rc, SI_FN_CLOSE, h, &h->con.mSocket, nullptr, nullptr, nullptr, fn, __LINE__);
        }
        // Any half-read or half-written message is forgotten with the connection, so its lengths
        // cannot be taken for those of a later one.
        h->mPendDataLenToRead = 0;
        h->mRdHdrLen = 0;
        h->mPendDataLenToWrite = 0;
        h->mWrHdrLen = 0;
        h->mRdBroken = 0;
        h->mpBuf = nullptr;
        h->mpBufFuncs = nullptr;
    }
    NiITcForget(h);
    NiIFreeRecord(h);
    return result;
}

// Does nothing if the table was never allocated. Free slots are skipped, since closing one would
// only trace a warning; socket files of listeners are removed too.
void NiICloseAllHandles(void) {
    if (nitab == nullptr) return;
    for (int i = 0; i < ni_max_hdls; ++i)
        if (nitab[i].mType != NI_FREE) NiICloseHandle(&nitab[i], 1);
}

// Ends one or both directions of a connection but keeps the handle and its descriptor, so
// NiICloseHandle is still needed afterwards.
NIERR NiIShutdownHandle(NITAB* h, int how) {
    static const char* const fn = "NiIShutdownHandle";
    if (h->mType == NI_CONN_WAIT)
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: called while waiting for connection for hdl %d\n", fn, h->mHdl);
    if (how != NI_SHUT_RD && how != NI_SHUT_WR && how != NI_SHUT_RDWR) {
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid howTo %d", fn, how);
        NiITrc(NiIHdlTrc(h), 1, "%s: invalid howTo %d for hdl %d\n", fn, how, h->mHdl);
        return NIEINVAL;
    }
    int rc;
    do {
        rc = SiShutdown(&h->con.mSocket, how);
    } while (rc == SI_EINTR);
    // The connection is already down, which is the state the caller wanted, so this counts as
    // success and leaves no error record.
    if (rc == SI_EINVAL) {
        NiITrc(NiIHdlTrc(h), 2, "%s: hdl %d not connected anymore (socket %d; howTo=%d; sirc=%d; errno=%d)\n", fn,
               h->mHdl, h->con.mSocket.descriptor, how, rc, h->con.mSocket.lastError);
        return 0;
    }
    if (rc != SI_OK) return mapSi(rc, SI_FN_SHUTDOWN, h, &h->con.mSocket, nullptr, nullptr, nullptr, fn, __LINE__);
    // The letters show the directions shut down: "r-" for reading, "-w" for writing, "rw" for
    // both.
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: shutdown %c%c of hdl %d\n", fn, how == NI_SHUT_WR ? '-' : 'r',
           how == NI_SHUT_RD ? '-' : 'w', h->mHdl);
    return 0;
}

/* ---------------- waiting ---------------- */

NIERR NiIPeek(NITAB* h, unsigned char dir, int timeout) {
    static const char* const fn = "NiIPeek";
    char c = dir == SI_PEEK_RD ? 'r' : 'w';
    time_t start = time(nullptr);
    int rc = SiPeek(&h->con.mSocket, dir, timeout);
    slowWait(start, timeout);
    switch (rc) {
    case SI_OK:
        NiITrc(NiIHdlTrc(h), h->mTrace ? 1 : 3, "%s: peek successful for hdl %d (%c)\n", fn, h->mHdl, c);
        return 0;
    // These failures come back as 0, the same as ready, and nothing is mapped. The caller is not
    // left waiting on a dead socket, and its next transfer is where the error shows.
    case SI_EINVAL:
    case SI_EINVAL_SOCK:
    case SI_EINTERN:
        NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: peek for hdl %d failed (%c; rc=%d)\n", fn, h->mHdl, c, rc);
        return 0;
    case SI_ETIMEOUT:
        NiITrc(NiIHdlTrc(h), h->mTrace ? 1 : 3, "%s: peek for hdl %d timed out (%c; %dms)\n", fn, h->mHdl, c, timeout);
        return NIETIMEOUT;
    default: {
        char opt[32];
        snprintfR(opt, sizeof opt, "%c; %d", c, timeout);
        return mapSi(rc, SI_FN_PEEK, h, &h->con.mSocket, opt, nullptr, nullptr, fn, __LINE__);
    }
    }
}

// Repeats a poll that was interrupted or hit a temporary lack of resources. SI_ETIMEOUT here is
// the system's EAGAIN; a wait that simply ran out is SI_OK with *ready 0, as both callers test. Up
// to 4999 repeats follow the first call, hence the 5000 in the trace.
static int pollRepeat(SI_POLL_FD* fds, unsigned n, int timeout, int* ready, int* sysErr, const char* fn) {
    int rc;
    int loops = 0;
    for (;;) {
        rc = SiPoll(fds, n, timeout, ready, sysErr);
        if (rc == SI_EINTR) continue;
        if (rc == SI_ETIMEOUT && loops < 4999) {
            ++loops;
            continue;
        }
        break;
    }
    if (loops > 0 || rc == SI_ETIMEOUT)
        NiITrc(tf, 1, "%s: poll looped %d times, caused by EAGAIN (limit=%d)\n", fn, loops, 5000);
    return rc;
}

// Waits until one of the listener's sockets has a connection and names it in *ppReady, which may
// be null if only readiness matters. Slot 0 is the IP socket, and slot 1 is used only when a
// Unix-domain socket is open.
NIERR NiIPeekListen(NITAB* h, int timeout, SI_SOCK** ppReady) {
    static const char* const fn = "NiIPeekListen";
    SI_POLL_FD fds[2];
    unsigned n = 1;
    fds[0].fd = h->lis.mIPSocket.descriptor;
    fds[0].events = SI_POLLIN | SI_POLLPRI;
    fds[0].revents = 0;
    if (h->lis.mUDSocket.descriptor != NI_INVALID_SOCK) {
        fds[1].fd = h->lis.mUDSocket.descriptor;
        fds[1].events = SI_POLLIN | SI_POLLPRI;
        fds[1].revents = 0;
        n = 2;
    }
    int ready = 0, sysErr = 0;
    time_t start = time(nullptr);
    int rc = pollRepeat(fds, n, timeout, &ready, &sysErr, fn);
    slowWait(start, timeout);
    if (rc != SI_OK) {
        if (rc == SI_EINVAL) NiITrc(tf, 1, "%s: poll(%p,%d,%d) caused EFAULT\n", fn, (void*)fds, (int)n, timeout);
        NIERR m = NiISiErrorToNiRc(rc, SI_FN_POLL, nullptr, nullptr, sysErr, nullptr, nullptr, nullptr, fn, kFile,
                                   __LINE__, 1);
        return m == NIEINVAL ? NIEINTERN : m;
    }
    if (ready == 0) {
        NiITrc(tf, h->mTrace ? 1 : 3, "%s: peek for hdl %d timed out (%dms)\n", fn, h->mHdl, timeout);
        return NIETIMEOUT;
    }
    if (ppReady != nullptr) {
        // If both are ready, the Unix-domain socket goes first. The IP connection stays in its
        // queue and is found by the next call.
        if (n == 2 && (fds[1].revents & (SI_POLLIN | SI_POLLPRI)))
            *ppReady = &h->lis.mUDSocket;
        else if (fds[0].revents & (SI_POLLIN | SI_POLLPRI))
            *ppReady = &h->lis.mIPSocket;
        else {
            NiITrc(tf, 1, "%s: invalid status (%d-%d-%d-%d)\n", fn, ready, (int)n, fds[0].revents,
                   n == 2 ? fds[1].revents : 0);
            // The poll counted a socket as ready, but only with flags other than input. There is
            // nothing to accept, so the caller gets a time-out and may try again.
            return NIETIMEOUT;
        }
    }
    NiITrc(tf, h->mTrace ? 1 : 3, "%s: peek successful for hdl %d\n", fn, h->mHdl);
    return 0;
}

// Polls the caller's own array, whose result flags are filled in place. *ready is also written on
// a time-out, with 0, but not after an error. Each error is returned as NIEINTERN, while its
// mapped form goes to the error record.
NIERR NiIPoll(SI_POLL_FD* fds, unsigned count, int timeout, int* ready) {
    static const char* const fn = "NiIPoll";
    if (timeout < 0)
        NiITrc(tf, 3, "%s: timeout NI_BLOCK\n", fn);
    else
        NiITrc(tf, 3, "%s: timeout %dms\n", fn, timeout);
    NiIPollDump(fds, (int)count, 2);
    int r = 0, sysErr = 0;
    time_t start = time(nullptr);
    int rc = pollRepeat(fds, count, timeout, &r, &sysErr, fn);
    slowWait(start, timeout);
    if (rc != SI_OK) {
        if (rc == SI_EINVAL) NiITrc(tf, 1, "%s: poll(%p,%d,%d) caused EFAULT\n", fn, (void*)fds, (int)count, timeout);
        NiISiErrorToNiRc(rc, SI_FN_POLL, nullptr, nullptr, sysErr, nullptr, nullptr, nullptr, fn, kFile, __LINE__, 1);
        return NIEINTERN;
    }
    if (ready != nullptr) *ready = r;
    if (r > 0) {
        NiIPollDump(fds, (int)count, 2);
        return 0;
    }
    if (timeout != 0) NiITrc(tf, 3, "%s: TIMEOUT occured (%d ms)\n", fn, timeout);
    return NIETIMEOUT;
}

// Waits on the caller's masks, either of which may be null, and leaves the ready sockets in them,
// so they have to be filled again before each call. The upper bound is one more than the highest
// socket number seen by NiIInitSocket, as select expects.
NIERR NiISelect(SI_FD_SET* rd, SI_FD_SET* wr, int timeout, int* ready) {
    static const char* const fn = "NiISelect";
    int maxFd = niIHighSockNo + 1;
    if (ct_level >= 3) {
        if (timeout < 0)
            NiITrc(tf, 3, "%s: timeout NI_BLOCK\n", fn);
        else
            NiITrc(tf, 3, "%s: timeout %dms\n", fn, timeout);
        NiITrc(tf, 3, "%s: maximum fd=%d\n", fn, maxFd);
        traceMask(fn, "read", rd, 3);
        traceMask(fn, "write", wr, 3);
    }
    /* The masks as asked, for the report of a bad socket after the call. */
    SI_FD_SET rdAsked, wrAsked;
    if (ct_level >= 1) {
        // The copies exist only from trace level 1 on; the report below tests the same level, so
        // it never reads masks that were not filled.
        if (rd != nullptr) rdAsked = *rd;
        if (wr != nullptr) wrAsked = *wr;
    }
    int r = 0, sysErr = 0, rc;
    time_t start = time(nullptr);
    do {
        rc = SiSelect(maxFd, rd, wr, nullptr, timeout, &r, &sysErr);
    } while (rc == SI_EINTR);
    slowWait(start, timeout);
    if (rc == SI_OK) {
        if (ready != nullptr) *ready = r;
        // A successful select with nothing ready is the expired wait. The trace line is left out
        // for timeout 0, where a plain look at the sockets is expected to find nothing quite
        // often.
        if (r > 0) return 0;
        if (timeout != 0) NiITrc(tf, 3, "%s: TIMEOUT occured (%dms)\n", fn, timeout);
        return NIETIMEOUT;
    }
    if (rc == SI_EINVAL_SOCK && ct_level >= 1) {
        NiITrc(tf, 1, "%s: maximum fd=%d\n", fn, maxFd);
        traceMask(fn, "read", rd != nullptr ? &rdAsked : nullptr, 1);
        traceMask(fn, "write", wr != nullptr ? &wrAsked : nullptr, 1);
    }
    NiISiErrorToNiRc(rc, SI_FN_SELECT, nullptr, nullptr, sysErr, nullptr, nullptr, nullptr, fn, kFile, __LINE__, 1);
    return NIEINTERN;
}

// Looks at a connection without taking data from it, by peeking at one byte. 0 means data is
// waiting, NIETIMEOUT a connection in order but idle, NIECONN_BROKEN a closed one, and NIEINVAL
// another error. A blocking handle is switched over for the call, since the peek would otherwise
// wait for data.
NIERR NiIHdlGetStatus(NITAB* h) {
    static const char* const fn = "NiIHdlGetStatus";
    bool wasBlocking = h->mBlockMode != 0;
    if (wasBlocking && NiIBlockMode(h, 0, 0) != 0) {
        ErrClear();
        return NIEINVAL;
    }
    unsigned char b;
    size_t n = 0;
    int rc;
    do {
        rc = SiRecv(&h->con.mSocket, &b, 1, SI_MSG_PEEK, &n);
    } while (rc == SI_EINTR);
    NIERR result;
    SI_SOCK* s = &h->con.mSocket;
    char et[128];
    if (rc == SI_OK && n > 0) {
        NiITrc(NiIHdlTrc(h), 3, "%s: hdl %d/sock %d ok, data pending (len=%d)\n", fn, h->mHdl, s->descriptor, (int)n);
        result = 0;
    } else if (rc == SI_ETIMEOUT) {
        NiITrc(NiIHdlTrc(h), 3, "%s: hdl %d/sock %d ok, no data pending\n", fn, h->mHdl, s->descriptor);
        result = NIETIMEOUT;
    } else if (rc == SI_OK) {
        // A successful receive of zero bytes is how a stream socket reports that the peer closed
        // in an orderly way.
        NiITracePeerAddr(h, 0, 0, 3, "NiIHdlGetStatus: hdl %d/sock %d connection has been closed by remote peer %%s\n", h->mHdl,
                  s->descriptor);
        result = NIECONN_BROKEN;
    } else if (rc == SI_ECONN_BROKEN) {
        NiITracePeerAddr(h, 0, 0, 3, "%s: hdl %d/sock %d connection %%s has been closed (%d: %s)\n", fn, h->mHdl,
                         s->descriptor, s->lastError, SiLastErrText(s->lastError, et, sizeof et));
        result = NIECONN_BROKEN;
    } else {
        NiITracePeerAddr(h, 0, 0, 3, "%s: hdl %d/sock %d connection %%s has pending error (%d: %s)\n", fn, h->mHdl,
                         s->descriptor, s->lastError, SiLastErrText(s->lastError, et, sizeof et));
        result = NIEINVAL;
    }
    // The blocking mode is put back whatever the peek found. If that fails, NIEINVAL replaces the
    // result, because the handle no longer behaves as its owner set it.
    if (wasBlocking && NiIBlockMode(h, 1, 0) != 0) {
        ErrClear();
        return NIEINVAL;
    }
    return result;
}

}  // extern "C"
