/* Socket layer: constant tables, result-code and function names, error
 * texts, the component description, address conversion and the 32,768-bit
 * descriptor bitmap. */
#include "sixx.h"

#include <string.h>
#include <sys/un.h>
#include <netinet/in.h>

#include "dptrc.h"
#include "errrec.h"
#include "zorstr.h"

extern "C" {
// A const at this level would have internal linkage in C++; the extern declarations in sixx.h are
// what make these visible to other units.
const int SI_AF_UNIX = 1, SI_AF_INET = 2, SI_AF_INET6 = 10;
const int SI_SOCK_STREAM = 1, SI_SOCK_DGRAM = 2, SI_SOCK_RAW = 3;
const int SI_MSG_PEEK = 2, SI_SOL_SOCKET = 1, SI_IPPROTO_IP = 0, SI_IPPROTO_TCP = 6;
const int SI_SO_SNDBUF = 7, SI_SO_RCVBUF = 8, SI_SO_REUSEADDR = 2, SI_SO_REUSEPORT = 2;
const int SI_SO_KEEPALIVE = 9, SI_SO_LINGER = 13;
const int SI_IP_MULTICAST_IF = 32, SI_IP_MULTICAST_TTL = 33, SI_TCP_NODELAY = 1;
const int SI_FD_SETSIZE = SI_FD_SETSIZE_V;
const int16_t SI_POLLIN = 1, SI_POLLPRI = 2, SI_POLLOUT = 4, SI_POLLERR = 8, SI_POLLHUP = 16,
              SI_POLLNVAL = 32;
const unsigned char SI_PEEK_RD = 1;
// The initialisers are positional and must follow the member order of SI_CONST_TABLE. Most members
// are int, so a swapped pair would compile without complaint.
const struct SI_CONST_TABLE SI_CONSTS = {
    SI_MSG_OOB_V, SI_SHUT_RD_V, SI_SHUT_WR_V, SI_SHUT_RDWR_V, SI_IPPROTO_IPV6_V,
    SI_SO_SNDLOWAT_V, SI_SO_RCVLOWAT_V, SI_SO_ERROR_V,
    SI_IP_MULTICAST_LOOP_V, SI_IP_ADD_MEMBERSHIP_V, SI_IP_DROP_MEMBERSHIP_V,
    SI_IPV6_MULTICAST_IF_V, SI_IPV6_MULTICAST_HOPS_V, SI_IPV6_MULTICAST_LOOP_V,
    SI_IPV6_JOIN_GROUP_V, SI_IPV6_LEAVE_GROUP_V, SI_PEEK_WR_V};
}

namespace {

// Row type of both tables below. In kCodes text is the message; in kFuncs it is the list of system
// calls.
struct CodeRow {
    const char* name;
    const char* text;
};

// Indexed directly by result code. The null row holds the place of the unassigned code 9, so that
// 10 still finds SI_ECONN_REFUSE. The size 18 is SI_EMFILE + 1 and is repeated in SiErrName and
// SiErrText.
const CodeRow kCodes[18] = {
    {"SI_OK", "success"},
    {"SI_EINVAL", "invalid parameter passed"},
    {"SI_EINVAL_SOCK", "invalid socket descriptor, socket probably already closed"},
    {"SI_EINVAL_FAMI", "protocol family not supported"},
    {"SI_EINVAL_OPT", "protocol level or option not supported"},
    {"SI_EINTR", "call was interrupted by a signal"},
    {"SI_ESYSCALL", "socket function call failed, lastError value is set in SI_SOCK structure"},
    {"SI_EADDR_NAVAIL", "address not available"},
    {"SI_EPORT_INUSE", "servive in use"},
    {nullptr, nullptr},
    {"SI_ECONN_REFUSE", "no one listening on the remote address"},
    {"SI_ECONN_INPROG", "connection is in progress"},
    {"SI_ECONN_BROKEN", "connection to partner broken"},
    {"SI_ETIMEOUT", "server may be too busy"},
    {"SI_EINTERN", "unexpected (invalid) status"},
    {"SI_ENOTIMPL", "platform does not support a implementation"},
    {"SI_EMEMORY", "unable to allocate sufficient memory"},
    {"SI_EMFILE", "maximum for file descriptors reached"},
};

// Indexed by the SI_FN_ numbers, so the rows must keep the enum's order. The fixed size makes a
// surplus row a compile error, but a missing one only leaves null pointers at the end.
const CodeRow kFuncs[SI_FN_COUNT] = {
    {"(none)", "(none)"},
    {"SiInit", "sigaction, sigaction"},
    {"SiExit", "(none)"},
    {"SiSocket", "socket"},
    {"SiSocketIPv4", "socket"},
    {"SiSocketIPv6", "socket"},
    {"SiSocketUDS", "socket"},
    {"SiClose", "close"},
    {"SiBind", "bind"},
    {"SiBind2", "bind"},
    {"SiListen", "listen"},
    {"SiAccept", "accept"},
    {"SiAccept2", "accept"},
    {"SiConnect", "connect"},
    {"SiConnect2", "connect"},
    {"SiSend", "send"},
    {"SiSendV", "writev"},
    {"SiSendTo", "sendto"},
    {"SiSendTo2", "sendto"},
    {"SiSendMsg", "sendmsg"},
    {"SiSendMsg2", "sendmsg"},
    {"SiRecv", "recv"},
    {"SiRecvV", "readv"},
    {"SiRecvFrom", "recvfrom"},
    {"SiRecvFrom2", "recvfrom"},
    {"SiRecvMsg", "recvmsg"},
    {"SiRecvMsg2", "recvmsg"},
    {"SiGetPendDataLen", "ioctl"},
    {"SiShutdown", "shutdown"},
    {"SiGetSockName", "getsockname"},
    {"SiGetSockName2", "getsockname"},
    {"SiGetPeerName", "getpeername"},
    {"SiGetPeerName2", "getpeername"},
    {"SiGetSockOpt", "getsockopt"},
    {"SiGetSockOpt2", "getsockopt"},
    {"SiSetSockOpt", "setsockopt"},
    {"SiSetSockOpt2", "setsockopt"},
    {"SiGetBlockMode", "fcntl"},
    {"SiSetBlockMode", "fcntl, fcntl"},
    {"SiGetCloseExec", "fcntl"},
    {"SiSetCloseExec", "fcntl"},
    {"SiSelect", "select"},
    {"SiPoll", "poll"},
    {"SiPeek", "poll"},
    {"SiPeekPendConn", "poll, getsockopt"},
    {"SiSendSocket", "sendmsg"},
    {"SiRecvSocket", "recvmsg, recv, close"},
};

// Indexed by error - SI_LASTERR_FAMILY: 2048 selects entry 0, 2049 entry 1, 2050 entry 2.
const char* const kOwnErrTexts[3] = {
    "protocol family not supported",
    "protocol level or option not supported",
    "unexpected value retured from system call, which cause invalid internal status",
};

// Copying the bytes makes no demand on the pointer's alignment. A pointer to an SI_SOCK works as
// well, because descriptor is its first member.
int readFd(const void* fdPtr) {
    int fd;
    memcpy(&fd, fdPtr, sizeof fd);
    return fd;
}

// Guards the bitmap index: the highest descriptor, 32767, falls into word 511, the last one.
bool fdInRange(int fd) { return fd >= 0 && fd < SI_FD_SETSIZE_V; }

}  // namespace

extern "C" {

// The parameter is unsigned, so a negative value turns into a large one and gives null. Code 9
// gives null too.
const char* SiErrName(unsigned int code) { return code < 18 ? kCodes[code].name : nullptr; }
const char* SiErrText(unsigned int code) { return code < 18 ? kCodes[code].text : nullptr; }

// Returns null for a family outside the three, so callers must be ready for that before printing,
// as SiRecvSocket is.
const char* SiFamilyName(const SI_SOCK* sock) {
    switch (sock->family) {
    case 1: return "AF_UNIX";
    case 2: return "AF_INET";
    case 10: return "AF_INET6";
    default: return nullptr;
    }
}

const char* SiSockTypeName(const SI_SOCK* sock) {
    switch (sock->type) {
    case 1: return "SOCK_STREAM";
    case 2: return "SOCK_DGRAM";
    case 3: return "SOCK_RAW";
    default: return nullptr;
    }
}

// Null from SI_FN_COUNT upwards; number 0 gives "(none)".
const char* SiFuncName(uint16_t fn) { return fn < SI_FN_COUNT ? kFuncs[fn].name : nullptr; }
const char* SiSysCallName(uint16_t fn) { return fn < SI_FN_COUNT ? kFuncs[fn].text : nullptr; }

// Numbers 2048 to 2050 are the layer's own and get their text from kOwnErrTexts; any other number
// goes to ErrIStrError, whose return value is passed on. A null buffer or zero size returns at
// once, which also keeps size - 1 from wrapping.
char* SiLastErrText(int error, char* buffer, unsigned int size) {
    if (buffer == nullptr || size == 0) return buffer;
    buffer[size - 1] = 0;
    if (error >= SI_LASTERR_FAMILY && error <= SI_LASTERR_INTERNAL) {
        strncpy_sR(buffer, size, kOwnErrTexts[error - SI_LASTERR_FAMILY], size - 1);
        return buffer;
    }
    return ErrIStrError(error, buffer, size);
}

// Traces descriptor and lastError from level 1 upwards. The result is 0 in each case, so it says
// nothing about whether a line was written.
int SiTraceError(const SI_SOCK* sock) {
    if (ct_level >= 1) {
        char text[256];
        // The lock is held from saving the location to writing the line, so that the two stay
        // together.
        DpTrcLockAcquire();
        DpTrcSaveLoc("sixx", __LINE__);
        DpTrcSysErrorR(tf, "Error: sock %d; error %d (%s)\n", sock->descriptor, sock->lastError,
                       SiLastErrText(sock->lastError, text, sizeof text));
        DpTrcLockRelease();
    }
    return 0;
}

// Shared by SiPrintVersion and SiTraceVersion. The figures are literals: 128 bytes is 1024 / 8,
// while the layer's own SI_FD_SET covers 32,768 bits, or 4096 bytes.
static void writeVersion(FILE* out) {
    fprintf(out, "Component name    : SI (socket interface)\n");
    fprintf(out, "Version           : %d\n", 2);
    fprintf(out, "Last modification : Sep 20 2004\n");
    fprintf(out, "\n");
    fprintf(out, "Platform          : AMD/Intel x86_64 with Linux\n");
    fprintf(out, "                    %d bit\n", 64);
    fprintf(out, "                    little endian\n");
    fprintf(out, "\n");
    fprintf(out, "IPv6              : %s\n", "supported");
    fprintf(out, "\n");
    fprintf(out, "FD_SETSIZE        : %d\n", 1024);
    fprintf(out, "NFDBITS           : %d\n", 64);
    fprintf(out, "sizeof(fd_mask)   : %d\n", 8);
    fprintf(out, "sizeof(fd_set)    : %d\n", 128);
    fprintf(out, "\n");
}

// A null stream is ignored and still answers 0.
int SiPrintVersion(FILE* out) {
    if (out != nullptr) writeVersion(out);
    return 0;
}

int SiTraceVersion(void) {
    DpTrcLockAcquire();
    // The lock is taken before fetching the stream and released after the flush, so the whole
    // block is written under it. Without a stream nothing is printed, but the lock is still
    // released.
    FILE* out = CTrcHdlToFile(tf);
    if (out != nullptr) {
        writeVersion(out);
        fflush(out);
    }
    DpTrcLockRelease();
    return 0;
}

// Splits a raw system address into address bytes and port. The port keeps its network byte order.
// Either output may be null if not wanted; for a Unix address port is not touched.
int SiConvSockAddr(SI_SOCK* sock, const void* raw, int rawLen, void* addr, int addrSize,
                   uint16_t* port) {
    int expected;
    switch (sock->family) {
    case 2: expected = (int)sizeof(struct sockaddr_in); break;
    case 10: expected = (int)sizeof(struct sockaddr_in6); break;
    case 1: expected = (int)sizeof(struct sockaddr_un); break;
    default:
        sock->lastError = SI_LASTERR_FAMILY;
        return SI_EINVAL_FAMI;
    }
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    // Working on a zeroed local copy gives proper alignment and limits the read to the family's
    // structure, however large rawLen is.
    if (raw != nullptr && rawLen > 0) memcpy(&ss, raw, (size_t)(rawLen < expected ? rawLen : expected));
    if (sock->family != 1) {
        // Internet addresses have a fixed size, 16 bytes for IPv4 and 28 for IPv6, and any other
        // length is refused. Unix addresses vary in length and are handled further down.
        if (rawLen != expected) {
            sock->lastError = SI_LASTERR_INTERNAL;
            return SI_EINTERN;
        }
        if (sock->family == 2) {
            const struct sockaddr_in* in = (const struct sockaddr_in*)&ss;
            // The port is stored before the room for the address is checked, so it may be set even
            // when the call fails.
            if (port != nullptr) *port = in->sin_port;
            if (addr != nullptr) {
                if (addrSize < 4) {
                    sock->lastError = SI_LASTERR_INTERNAL;
                    return SI_EINTERN;
                }
                memcpy(addr, &in->sin_addr, 4);
            }
        } else {
            const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)&ss;
            if (port != nullptr) *port = in6->sin6_port;
            if (addr != nullptr) {
                if (addrSize < 16) {
                    sock->lastError = SI_LASTERR_INTERNAL;
                    return SI_EINTERN;
                }
                memcpy(addr, &in6->sin6_addr, 16);
            }
        }
        return SI_OK;
    }
    if (addr == nullptr) return SI_OK;
    // The full 108 bytes are demanded even for a short path, so the outcome does not depend on the
    // address that arrived.
    if (addrSize < SI_UDS_PATH_LEN) {
        sock->lastError = SI_LASTERR_INTERNAL;
        return SI_EINTERN;
    }
    char* out = (char*)addr;
    // Two bytes are just the family field, as for an unnamed socket; the path becomes an empty
    // string.
    if (rawLen <= 2) {
        out[0] = 0;
        return SI_OK;
    }
    // A raw length of 9 leaves 7 path bytes, such as "/tmp/a" with its terminator. One byte of the
    // output is kept for the zero added below, so a 108-byte buffer takes at most 107.
    int n = rawLen - 2;
    if (n > addrSize - 1) n = addrSize - 1;
    // Matters when the output buffer is larger than the path field: reading must stop at the end
    // of sun_path.
    if (n > (int)sizeof(((struct sockaddr_un*)nullptr)->sun_path))
        n = (int)sizeof(((struct sockaddr_un*)nullptr)->sun_path);
    memcpy(out, ((const struct sockaddr_un*)&ss)->sun_path, (size_t)n);
    out[n] = 0;
    return SI_OK;
}

void SiFdZero(SI_FD_SET* set) { memset(set, 0, sizeof *set); }

void SiFdSet(const void* fdPtr, SI_FD_SET* set) {
    int fd = readFd(fdPtr);
    // Descriptor 130 is bit 2 of word 2. The 1 has to be 64 bits wide before the shift, or bits 32
    // to 63 could not be reached.
    if (fdInRange(fd)) set->bits[fd / 64] |= (uint64_t)1 << (fd % 64);
}

void SiFdClr(const void* fdPtr, SI_FD_SET* set) {
    int fd = readFd(fdPtr);
    // The inverted mask clears one bit and keeps the other 63 of the word.
    if (fdInRange(fd)) set->bits[fd / 64] &= ~((uint64_t)1 << (fd % 64));
}

int SiFdIsSet(const void* fdPtr, const SI_FD_SET* set) {
    int fd = readFd(fdPtr);
    if (!fdInRange(fd)) return 0;
    // Shifting the bit down first gives exactly 0 or 1; a masked 64-bit value could lose its high
    // bits when returned as int.
    return (set->bits[fd / 64] >> (fd % 64)) & 1 ? 1 : 0;
}

}  // extern "C"
