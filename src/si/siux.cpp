/* Socket layer: one wrapper per socket system call with its errno mapping,
 * the waiting calls (poll, peek, pending connect), option translation and
 * the one-time ignoring of SIGPIPE. */
#include "sixx.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/un.h>
#include <unistd.h>

#include "dptrc.h"
#include "sixxi.h"

namespace {

// Set once SIGPIPE is ignored for the process, so later SiInit calls return at once. SiInit clears
// it again when the change fails, which lets a later call retry.
bool g_sigpipeIgnored = false;

// Upper bound on poll calls that fail for a temporary shortage within one pollLoop. Interrupted
// calls are not counted against it.
const int kPollLoopLimit = 5000;

/* errno -> SI code tables: pairs ended by {0, 0}. */
struct Map {
    // An err of 0 marks the end of a table, so 0 can never be a mapped error.
    int err;
    int rc;
};

// Linear search through one table. Each table must end with {0, 0}, because that entry alone stops
// the loop.
int mapErrno(const Map* m, int err) {
    for (; m->err != 0; ++m)
        if (m->err == err) return m->rc;
    // An errno the table does not list becomes the general system call error. The exact number is
    // still available where the caller has stored it, as fail does in lastError.
    return SI_ESYSCALL;
}

// Both running out of memory and running out of buffers give 16, while the process and system
// descriptor limits share 17. Arguments the kernel does not support all give 1.
const Map kSocketMap[] = {{EINTR, 5}, {ENOMEM, 16}, {ENOBUFS, 16}, {EINVAL, 1}, {EPROTOTYPE, 1},
                          {EPROTONOSUPPORT, 1}, {ESOCKTNOSUPPORT, 1}, {EAFNOSUPPORT, 1},
                          {ENFILE, 17}, {EMFILE, 17}, {0, 0}};
// Shared by close, listen, FIONREAD and the fcntl calls. Other errors of these calls, such as
// EADDRINUSE from listen, end as SI_ESYSCALL.
const Map kPlainMap[] = {{EBADF, 2}, {ENOTSOCK, 2}, {EINTR, 5}, {0, 0}};
// EADDRINUSE has its own code 8, apart from the 7 used for addresses that cannot be bound, so a
// caller can tell a busy port from an unusable address.
const Map kBindMap[] = {{ENOENT, 7}, {EACCES, 7}, {EADDRNOTAVAIL, 7}, {ENETUNREACH, 7},
                        {EHOSTUNREACH, 7}, {EINTR, 5}, {EBADF, 2}, {ENOTSOCK, 2}, {EINVAL, 1},
                        {EADDRINUSE, 8}, {0, 0}};
// EINPROGRESS gives 11: on a non-blocking socket the connection is still being set up, and
// SiPeekPendConn can wait for its outcome. ENOENT and EACCES give 10 here like a refusal, whereas
// kBindMap gives 7 for them.
const Map kConnectMap[] = {{ENOENT, 10}, {EACCES, 10}, {ECONNREFUSED, 10}, {EINTR, 5},
                           {EBADF, 2}, {ENOTSOCK, 2}, {EINVAL, 1}, {EOPNOTSUPP, 1}, {EISCONN, 1},
                           {EADDRINUSE, 8}, {EADDRNOTAVAIL, 7}, {ENETUNREACH, 7},
                           {EHOSTUNREACH, 7}, {ETIMEDOUT, 13}, {EINPROGRESS, 11}, {0, 0}};
// EAGAIN, a non-blocking listener with nothing queued, gives 13. A connection that died before it
// could be accepted gives 12, which concerns that one peer and not the listener.
const Map kAcceptMap[] = {{EINTR, 5}, {EBADF, 2}, {ENOTSOCK, 2}, {EAGAIN, 13}, {ENOMEM, 16},
                          {ENOBUFS, 16}, {EINVAL, 1}, {EPROTO, 1}, {ENOTCONN, 1}, {ENFILE, 17},
                          {EMFILE, 17}, {EADDRNOTAVAIL, 7}, {ENETUNREACH, 7}, {EHOSTUNREACH, 7},
                          {ECONNABORTED, 12}, {ECONNRESET, 12}, {ECONNREFUSED, 12}, {0, 0}};
// EPIPE can be returned here only because SiInit has SIGPIPE ignored; with the default action the
// signal would end the process first. It shares 12 with the other broken connection errors.
const Map kSendMap[] = {{EINTR, 5}, {EBADF, 2}, {ENOTSOCK, 2}, {EAGAIN, 13}, {EFAULT, 1},
                        {EINVAL, 1}, {ENOTCONN, 1}, {EPIPE, 12}, {ECONNABORTED, 12},
                        {ECONNRESET, 12}, {ECONNREFUSED, 12}, {EMSGSIZE, 16}, {ENOBUFS, 16},
                        {0, 0}};
// The entries of kSendMap plus those that come with a destination address: unreachable or
// unavailable addresses give 7, and a socket type that takes no address gives 1.
const Map kSendToMap[] = {{EINTR, 5}, {EBADF, 2}, {ENOTSOCK, 2}, {EAGAIN, 13}, {EFAULT, 1},
                          {EINVAL, 1}, {ENOTCONN, 1}, {EPIPE, 12}, {ECONNABORTED, 12},
                          {ECONNRESET, 12}, {ECONNREFUSED, 12}, {EMSGSIZE, 16}, {ENOBUFS, 16},
                          {EOPNOTSUPP, 1}, {EADDRNOTAVAIL, 7}, {ENETUNREACH, 7},
                          {EHOSTUNREACH, 7}, {0, 0}};
// ETIMEDOUT gives 12 and not 13, because on a receive it means that the established connection was
// lost. Having no data yet is EAGAIN, which gives 13.
const Map kRecvMap[] = {{EINTR, 5}, {EBADF, 2}, {ENOTSOCK, 2}, {EAGAIN, 13}, {EFAULT, 1},
                        {EINVAL, 1}, {ENOTCONN, 1}, {EPIPE, 12}, {ECONNABORTED, 12},
                        {ECONNRESET, 12}, {ETIMEDOUT, 12}, {ECONNREFUSED, 12}, {0, 0}};
// Shutting down a socket that is not connected gives 1, the code for a wrong argument or state.
const Map kShutdownMap[] = {{EINTR, 5}, {EBADF, 2}, {ENOTSOCK, 2}, {EINVAL, 1}, {ENOTCONN, 1},
                            {0, 0}};
const Map kSockNameMap[] = {{EINTR, 5}, {EBADF, 2}, {ENOTSOCK, 2}, {EINVAL, 1}, {0, 0}};
// Unlike kSockNameMap this one lists ENOTCONN, since a peer name exists only on a connected
// socket.
const Map kPeerNameMap[] = {{EINTR, 5}, {EBADF, 2}, {ENOTSOCK, 2}, {EINVAL, 1}, {ENOTCONN, 1},
                            {ECONNREFUSED, 12}, {0, 0}};
// The address and device errors with code 7 matter for the multicast options, which name an
// interface or a group.
const Map kSetOptMap[] = {{ENOENT, 1}, {EINVAL, 1}, {ENOPROTOOPT, 1}, {EINTR, 5}, {EBADF, 2},
                          {ENOTSOCK, 2}, {ENODEV, 7}, {EADDRNOTAVAIL, 7}, {ENETDOWN, 7},
                          {ENETUNREACH, 7}, {EHOSTUNREACH, 7}, {0, 0}};
const Map kGetOptMap[] = {{EINTR, 5}, {EBADF, 2}, {ENOTSOCK, 2}, {EINVAL, 1}, {ENOPROTOOPT, 1},
                          {EOPNOTSUPP, 1}, {0, 0}};
const Map kSelectMap[] = {{EBADF, 2}, {ENOTSOCK, 2}, {EINTR, 5}, {0, 0}};
// ENOMEM gives 13 here, not 16 as in the other tables. That makes pollLoop see SI_ETIMEOUT and
// repeat the call.
const Map kPollMap[] = {{ENOMEM, 13}, {EFAULT, 1}, {EINTR, 5}, {0, 0}};

// Common exit for failed system calls: it keeps the raw errno in the record for SiLastErrText and
// returns the mapped code. It must run directly after the failing call, before anything else can
// change errno.
int fail(SI_SOCK* sock, const Map* m) {
    int err = errno;
    sock->lastError = err;
    return mapErrno(m, err);
}

/* Polls one descriptor with the layer's retry rule: EINTR without count,
 * a temporary shortage (SI_ETIMEOUT) up to 5,000 calls. */
int pollLoop(SI_SOCK* sock, int16_t events, int timeoutMs, const char* name, SI_POLL_FD* pfd,
             int* ready) {
    pfd->fd = sock->descriptor;
    pfd->events = events;
    pfd->revents = 0;
    int count = 0;
    int rc;
    for (;;) {
        // The errno goes to lastError only when the poll fails; a successful poll leaves the old
        // value there.
        rc = SiPoll(pfd, 1, timeoutMs, ready, &sock->lastError);
        if (rc == SI_EINTR) continue;
        // The 5,000th shortage raises count to the limit, skips the continue and leaves the loop
        // with rc still SI_ETIMEOUT. A poll that merely times out looks different to the caller:
        // it returns SI_OK with ready at 0.
        if (rc == SI_ETIMEOUT && count < kPollLoopLimit) {
            ++count;
            if (count < kPollLoopLimit) continue;
        }
        break;
    }
    // One line after the loop instead of one per retry keeps a shortage from flooding the trace.
    if (count != 0)
        SiUxTrc(1, true, "%s: poll looped %d times, caused by EAGAIN (limit=%d)\n", name, count,
                    kPollLoopLimit);
    return rc;
}

}  // namespace

// Checks the family and the caller's address buffer before a call that cannot be undone, such as
// accept or recvfrom. A null addr means the address is not wanted, so its size is ignored. For
// example, family 10 with a 4-byte buffer gives SI_EINTERN, since 16 bytes are needed.
int SiICheckAddrRoom(SI_SOCK* sock, const void* addr, int addrSize) {
    int need;
    switch (sock->family) {
    case 2: need = 4; break;
    case 10: need = 16; break;
    case 1: need = SI_UDS_PATH_LEN; break;
    default:
        sock->lastError = SI_LASTERR_FAMILY;
        return SI_EINVAL_FAMI;
    }
    if (addr != nullptr && addrSize < need) {
        sock->lastError = SI_LASTERR_INTERNAL;
        return SI_EINTERN;
    }
    return SI_OK;
}

// Reports the sender after a receive. When the kernel gave no address, as for a connected stream
// socket, len is 0 and the caller's fields are zeroed instead of keeping old contents.
int SiIRecvAddr(SI_SOCK* sock, const struct sockaddr_storage* ss, socklen_t len, void* addr, int addrSize,
                uint16_t* port) {
    if (len != 0) return SiConvSockAddr(sock, ss, (int)len, addr, addrSize, port);
    int size = sock->family == 2 ? 4 : sock->family == 10 ? 16 : sock->family == 1 ? SI_UDS_PATH_LEN : 0;
    // Clears the smaller of buffer and address size: a 64-byte buffer for family 2 has only its
    // first 4 bytes zeroed.
    if (addr != nullptr && addrSize > 0) memset(addr, 0, (size_t)(addrSize < size ? addrSize : size));
    if (port != nullptr) *port = 0;
    return SI_OK;
}

// Gives the size of the kernel's address structure, not of the bare address the callers pass. The
// -1 must be caught before the result is turned into a socklen_t, which is unsigned.
int SiIRawAddrLen(int family) {
    switch (family) {
    case 2: return (int)sizeof(struct sockaddr_in);
    case 10: return (int)sizeof(struct sockaddr_in6);
    case 1: return (int)sizeof(struct sockaddr_un);
    default: return -1;
    }
}

// Builds the kernel address from a bare address and port. A break inside the switch means a
// missing or wrongly sized part and leads to SI_EINTERN at the end; only complete addresses return
// from within their case. With allowNull, missing IP parts stay zero, which for bind means any
// local address and a port chosen by the kernel.
int SiIBuildAddr(SI_SOCK* sock, const void* addr, int addrLen, const uint16_t* port, bool allowNull,
                 struct sockaddr_storage* ss, socklen_t* ssLen) {
    // The later steps rely on the zeros: omitted addresses and ports, the remaining IPv6 fields
    // and the end of the socket path are never written separately.
    memset(ss, 0, sizeof *ss);
    switch (sock->family) {
    case 2: {
        struct sockaddr_in* in = (struct sockaddr_in*)ss;
        in->sin_family = AF_INET;
        if (addr == nullptr && !allowNull) break;
        if (addr != nullptr) {
            if (addrLen != SI_INADDR_LEN) break;
            memcpy(&in->sin_addr, addr, 4);
        }
        // The port is copied without swapping, so the caller must hand it over in network byte
        // order, for example through SiHtons.
        if (port != nullptr) in->sin_port = *port;
        else if (!allowNull) break;
        *ssLen = sizeof *in;
        return SI_OK;
    }
    case 10: {
        struct sockaddr_in6* in6 = (struct sockaddr_in6*)ss;
        in6->sin6_family = AF_INET6;
        if (addr == nullptr && !allowNull) break;
        if (addr != nullptr) {
            if (addrLen != SI_IN6ADDR_LEN) break;
            memcpy(&in6->sin6_addr, addr, 16);
        }
        if (port != nullptr) in6->sin6_port = *port;
        else if (!allowNull) break;
        *ssLen = sizeof *in6;
        return SI_OK;
    }
    case 1: {
        struct sockaddr_un* un = (struct sockaddr_un*)ss;
        un->sun_family = AF_UNIX;
        // The path needs a fixed-size buffer of SI_UDS_PATH_LEN bytes and cannot be left out,
        // whatever allowNull says. The port is not looked at for this family.
        if (addr == nullptr || addrLen != SI_UDS_PATH_LEN) break;
        // A path longer than sun_path is cut so that one byte remains for the terminator, which
        // the memset has already supplied. The address length covers the path characters only,
        // without that terminator.
        size_t n = strnlen((const char*)addr, sizeof un->sun_path - 1);
        memcpy(un->sun_path, addr, n);
        *ssLen = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + n);
        return SI_OK;
    }
    default:
        sock->lastError = SI_LASTERR_FAMILY;
        return SI_EINVAL_FAMI;
    }
    sock->lastError = SI_LASTERR_INTERNAL;
    return SI_EINTERN;
}

// Formats and writes one trace entry if the current level allows it. Formatting is done before the
// lock is taken, so the lock is held only for the location and the write.
void SiTrcV(const char* source, int line, int level, bool error, const char* fmt, va_list ap) {
    if (ct_level < level) return;
    /* The stamp names the source file by its base name without extension. */
    const char* base = strrchr(source, '/');
    base = base != nullptr ? base + 1 : source;
    // At most 31 characters of the name are kept. A source of "src/si/siux.cpp" gives "siux",
    // since the name ends at its first dot.
    char file[32];
    size_t n = strcspn(base, ".");
    snprintf(file, sizeof file, "%.*s", (int)(n < sizeof file ? n : sizeof file - 1), base);
    char text[512];
    DpTrcFormatEntry(text, sizeof text, error, fmt, ap);
    DpTrcLockAcquire();
    // Location and entry are handled under one lock, so another thread using the same lock cannot
    // put its own location in between. The finished text is passed through "%s" because it may
    // itself contain percent signs.
    if (error) {
        DpTrcSaveLoc(file, line);
        DpTrcErrorR(tf, "%s", text);
    } else {
        // EntLev is shared state: it carries the level of this entry during the write and must be
        // set back to 2 before the lock is released.
        EntLev = level;
        DpTrcWriteR(tf, "%s", text);
        EntLev = 2;
    }
    DpTrcLockRelease();
}

// Variadic front end of SiTrcV; the va_list is opened and closed here, so SiTrcV must not end it.
void SiUxTrcAt(const char* source, int line, int level, bool error, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    SiTrcV(source, line, level, error, fmt, ap);
    va_end(ap);
}

extern "C" {

// Makes writes to a broken connection return EPIPE instead of raising a signal that ends the
// process. The setting is process-wide, so it affects code outside this layer too.
int SiInit(int* sysErrno) {
    if (g_sigpipeIgnored) return SI_OK;
    g_sigpipeIgnored = true;
    struct sigaction sa;
    // The current action is read first so that its mask and flags are kept and only the handler
    // changes.
    if (sigaction(SIGPIPE, nullptr, &sa) == 0) {
        sa.sa_handler = SIG_IGN;
        if (sigaction(SIGPIPE, &sa, nullptr) == 0) return SI_OK;
    }
    // errno still belongs to whichever of the two sigaction calls failed, as nothing runs between
    // them and this line.
    if (sysErrno != nullptr) *sysErrno = errno;
    g_sigpipeIgnored = false;
    return SI_ESYSCALL;
}

int SiExit(void) { return SI_OK; }

// Fills the record only when the socket exists; on failure just lastError changes. The stored
// family later decides how addresses are built and checked, so it must match the descriptor.
int SiSocket(int family, int type, int protocol, SI_SOCK* sock) {
    int fd = socket(family, type, protocol);
    if (fd < 0) return fail(sock, kSocketMap);
    sock->descriptor = fd;
    sock->family = family;
    sock->type = type;
    sock->lastError = 0;
    return SI_OK;
}

// The three short forms pass Linux family numbers, the same 2, 10 and 1 that the address functions
// switch on, and protocol 0 for the default of the type.
int SiSocketIPv4(int type, SI_SOCK* sock) { return SiSocket(2, type, 0, sock); }
int SiSocketIPv6(int type, SI_SOCK* sock) { return SiSocket(10, type, 0, sock); }
int SiSocketUDS(int type, SI_SOCK* sock) { return SiSocket(1, type, 0, sock); }

// The record keeps its descriptor number after closing. It must not be used again until another
// call fills it, because the kernel may give the number to a different file.
int SiClose(SI_SOCK* sock) {
    if (close(sock->descriptor) != 0) return fail(sock, kPlainMap);
    return SI_OK;
}

int SiBind(SI_SOCK* sock, const void* addr, int addrLen, const uint16_t* port) {
    struct sockaddr_storage ss;
    socklen_t len = 0;
    // Only IP sockets may leave address or port out when binding; a socket path is required.
    int rc = SiIBuildAddr(sock, addr, addrLen, port, sock->family != 1, &ss, &len);
    if (rc != SI_OK) return rc;
    if (bind(sock->descriptor, (struct sockaddr*)&ss, len) != 0) return fail(sock, kBindMap);
    return SI_OK;
}

int SiBind2(SI_SOCK* sock, const struct sockaddr* sa, socklen_t saLen) {
    if (bind(sock->descriptor, sa, saLen) != 0) return fail(sock, kBindMap);
    return SI_OK;
}

int SiListen(SI_SOCK* sock, int backlog) {
    if (listen(sock->descriptor, backlog) != 0) return fail(sock, kPlainMap);
    return SI_OK;
}

int SiAccept(SI_SOCK* lis, void* addr, int addrSize, uint16_t* port, SI_SOCK* out) {
    // Checked before accept, so a buffer that is too small leaves the connection in the queue. It
    // also rejects unknown families, which keeps the length from SiIRawAddrLen from being -1.
    int rc = SiICheckAddrRoom(lis, addr, addrSize);
    if (rc != SI_OK) return rc;
    struct sockaddr_storage ss;
    socklen_t len = (socklen_t)SiIRawAddrLen(lis->family);
    int fd = accept(lis->descriptor, (struct sockaddr*)&ss, &len);
    if (fd < 0) return fail(lis, kAcceptMap);
    rc = SiConvSockAddr(lis, &ss, (int)len, addr, addrSize, port);
    if (rc != SI_OK) {
        /* The connection cannot be reported: give it back rather than
         * leave a descriptor nobody owns. */
        close(fd);
        return rc;
    }
    // The record is written only after the address was converted, so on failure the caller's out
    // is left as it was. On success the caller owns the new descriptor.
    out->descriptor = fd;
    out->family = lis->family;
    out->type = lis->type;
    out->lastError = 0;
    return SI_OK;
}

// Raw variant: the address goes to the caller's own structure without conversion, so there is no
// step after accept that could fail.
int SiAccept2(SI_SOCK* lis, struct sockaddr* sa, socklen_t* saLen, SI_SOCK* out) {
    int fd = accept(lis->descriptor, sa, saLen);
    if (fd < 0) return fail(lis, kAcceptMap);
    out->descriptor = fd;
    out->family = lis->family;
    out->type = lis->type;
    out->lastError = 0;
    return SI_OK;
}

// Address and port are both required for IP sockets. On a non-blocking socket the usual first
// result is code 11, not success; the caller then waits with SiPeekPendConn.
int SiConnect(SI_SOCK* sock, const void* addr, int addrLen, const uint16_t* port) {
    struct sockaddr_storage ss;
    socklen_t len = 0;
    int rc = SiIBuildAddr(sock, addr, addrLen, port, false, &ss, &len);
    if (rc != SI_OK) return rc;
    if (connect(sock->descriptor, (struct sockaddr*)&ss, len) != 0) return fail(sock, kConnectMap);
    return SI_OK;
}

int SiConnect2(SI_SOCK* sock, const struct sockaddr* sa, socklen_t saLen) {
    if (connect(sock->descriptor, sa, saLen) != 0) return fail(sock, kConnectMap);
    return SI_OK;
}

// SI_OK does not mean that everything was sent: the count in sent can be below len, and the caller
// has to send the rest. On failure sent is not touched.
int SiSend(SI_SOCK* sock, const void* data, size_t len, int flags, size_t* sent) {
    ssize_t n = send(sock->descriptor, data, len, flags);
    if (n < 0) return fail(sock, kSendMap);
    if (sent != nullptr) *sent = (size_t)n;
    return SI_OK;
}

int SiSendV(SI_SOCK* sock, const struct iovec* iov, int count, size_t* sent) {
    // writev takes no flags, so per-call flags are available through SiSend only.
    ssize_t n = writev(sock->descriptor, iov, count);
    if (n < 0) return fail(sock, kSendMap);
    if (sent != nullptr) *sent = (size_t)n;
    return SI_OK;
}

int SiSendTo(SI_SOCK* sock, const void* data, size_t len, int flags, const void* addr,
             int addrLen, const uint16_t* port, size_t* sent) {
    struct sockaddr_storage ss;
    socklen_t sl = 0;
    // An incomplete destination ends the call before any data is sent, with nothing written to
    // sent.
    int rc = SiIBuildAddr(sock, addr, addrLen, port, false, &ss, &sl);
    if (rc != SI_OK) return rc;
    ssize_t n = sendto(sock->descriptor, data, len, flags, (struct sockaddr*)&ss, sl);
    if (n < 0) return fail(sock, kSendToMap);
    if (sent != nullptr) *sent = (size_t)n;
    return SI_OK;
}

int SiSendTo2(SI_SOCK* sock, const void* data, size_t len, int flags, const struct sockaddr* sa,
              socklen_t saLen, size_t* sent) {
    ssize_t n = sendto(sock->descriptor, data, len, flags, sa, saLen);
    if (n < 0) return fail(sock, kSendToMap);
    if (sent != nullptr) *sent = (size_t)n;
    return SI_OK;
}

// SI_OK with 0 bytes received on a stream socket means that the peer has closed its side, provided
// size was not 0. No data on a non-blocking socket is a failure with code 13 instead.
int SiRecv(SI_SOCK* sock, void* buf, size_t size, int flags, size_t* received) {
    ssize_t n = recv(sock->descriptor, buf, size, flags);
    if (n < 0) return fail(sock, kRecvMap);
    if (received != nullptr) *received = (size_t)n;
    return SI_OK;
}

int SiRecvV(SI_SOCK* sock, const struct iovec* iov, int count, size_t* received) {
    ssize_t n = readv(sock->descriptor, iov, count);
    if (n < 0) return fail(sock, kRecvMap);
    if (received != nullptr) *received = (size_t)n;
    return SI_OK;
}

int SiRecvFrom(SI_SOCK* sock, void* buf, size_t size, int flags, void* addr, int addrSize,
               uint16_t* port, size_t* received) {
    // The family is checked first because -1 turned into a socklen_t would become a huge buffer
    // length.
    int exp = SiIRawAddrLen(sock->family);
    if (exp < 0) {
        sock->lastError = SI_LASTERR_FAMILY;
        return SI_EINVAL_FAMI;
    }
    /* A sender that cannot be reported must not cost the bytes. */
    int rc = SiICheckAddrRoom(sock, addr, addrSize);
    if (rc != SI_OK) return rc;
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len = (socklen_t)exp;
    ssize_t n = recvfrom(sock->descriptor, buf, size, flags, (struct sockaddr*)&ss, &len);
    if (n < 0) return fail(sock, kRecvMap);
    // Set before the address is converted, so the caller learns the byte count even if the
    // conversion then fails.
    if (received != nullptr) *received = (size_t)n;
    return SiIRecvAddr(sock, &ss, len, addr, addrSize, port);
}

int SiRecvFrom2(SI_SOCK* sock, void* buf, size_t size, int flags, struct sockaddr* sa,
                socklen_t* saLen, size_t* received) {
    ssize_t n = recvfrom(sock->descriptor, buf, size, flags, sa, saLen);
    if (n < 0) return fail(sock, kRecvMap);
    if (received != nullptr) *received = (size_t)n;
    return SI_OK;
}

// The cast needs SI_POLL_FD to have the layout of struct pollfd. A timeout is SI_OK with ready at
// 0, and a negative timeoutMs waits without limit. This call does not retry; pollLoop does.
int SiPoll(SI_POLL_FD* fds, unsigned int count, int timeoutMs, int* ready, int* sysErrno) {
    int n = poll((struct pollfd*)fds, (nfds_t)count, timeoutMs);
    if (n < 0) {
        int err = errno;
        if (sysErrno != nullptr) *sysErrno = err;
        return mapErrno(kPollMap, err);
    }
    if (ready != nullptr) *ready = n;
    return SI_OK;
}

// Waits until the socket is ready for what mode asks: bit 1 for input, bit 2 for output, so 3
// waits for either. With mode 0 only error conditions can end the wait early, as poll reports
// those unasked.
int SiPeek(SI_SOCK* sock, unsigned char mode, int timeoutMs) {
    int16_t events = 0;
    if (mode & 1) events |= SI_POLLIN | SI_POLLPRI;
    if (mode & 2) events |= SI_POLLOUT;
    SI_POLL_FD pfd;
    int ready = 0;
    int rc = pollLoop(sock, events, timeoutMs, "SiPeek", &pfd, &ready);
    if (rc != SI_OK) {
        char text[256];
        SiUxTrc(1, true, "%s: SiPoll failed for sock %d (%d-%s)\n", "SiPeek", sock->descriptor,
                    sock->lastError, SiLastErrText(sock->lastError, text, sizeof text));
        // Every poll failure is reduced to this one code; the errno behind it stays in lastError.
        return SI_ESYSCALL;
    }
    if (ready == 0) return SI_ETIMEOUT;
    // The error bits are tested in this order before success, so one result is returned even if
    // several are set. Input and hang-up together, for example, give SI_EINVAL and not SI_OK.
    if (pfd.revents & SI_POLLNVAL) return SI_EINVAL_SOCK;
    if (pfd.revents & SI_POLLHUP) {
        SiUxTrc(2, false, "%s: hang up occurred in sock %d\n", "SiPeek", sock->descriptor);
        return SI_EINVAL;
    }
    if (pfd.revents & SI_POLLERR) {
        SiUxTrc(2, false, "%s: an error occurred in sock %d\n", "SiPeek", sock->descriptor);
        return SI_EINTERN;
    }
    return SI_OK;
}

// Finishes a connect that returned code 11. The socket turns writable when the attempt ends,
// whether it succeeded or not, so the outcome has to be read from the pending socket error
// afterwards.
int SiPeekPendConn(SI_SOCK* sock, int timeoutMs) {
    static const char* const name = "SiPeekPendConn";
    SI_POLL_FD pfd;
    int ready = 0;
    char text[256];
    int rc = pollLoop(sock, SI_POLLOUT, timeoutMs, name, &pfd, &ready);
    if (rc != SI_OK) {
        SiUxTrc(1, true, "%s: SiPoll failed for sock %d (%d-%s)\n", name, sock->descriptor,
                    sock->lastError, SiLastErrText(sock->lastError, text, sizeof text));
        return SI_ESYSCALL;
    }
    if (ready == 0) {
        SiUxTrc(3, false, "%s: SiPoll timed out for sock %d (%dms)\n", name, sock->descriptor,
                    timeoutMs);
        return SI_ETIMEOUT;
    }
    // Error and hang-up bits are not tested here, because a failed connect sets them too and the
    // pending error gives the actual reason.
    if (pfd.revents & SI_POLLNVAL) return SI_EINVAL_SOCK;
    // The option value is read straight into lastError, so after a successful read it holds the
    // result of the connect. The kernel clears the pending error when it is read, which makes this
    // the only copy.
    SI_OPT_VALUE val = {&sock->lastError, sizeof(int), nullptr, 0};
    do {
        rc = SiGetSockOpt(sock, 1, SI_SO_ERROR_V, &val);
    } while (rc == SI_EINTR);
    if (rc == SI_ESYSCALL) {
        SiUxTrc(1, true, "%s: SiGetSockOpt failed for sock %d(%d-%s)\n", name, sock->descriptor,
                    sock->lastError, SiLastErrText(sock->lastError, text, sizeof text));
        return SI_ESYSCALL;
    }
    if (rc != SI_OK) return rc;
    // Zero means connected. This test is valid only after a successful read; if the option call
    // failed, lastError would hold the errno of that call.
    if (sock->lastError == 0) {
        SiUxTrc(3, false, "%s: connection of sock %d established\n", name, sock->descriptor);
        return SI_OK;
    }
    SiUxTrc(3, false, "%s: connection of sock %d broken (%d-%s)\n", name, sock->descriptor,
                sock->lastError, SiLastErrText(sock->lastError, text, sizeof text));
    // Only a busy local port is told apart. Any other reason, such as ETIMEDOUT or EHOSTUNREACH,
    // is returned as a refusal, with the exact number in lastError.
    return sock->lastError == EADDRINUSE ? SI_EPORT_INUSE : SI_ECONN_REFUSE;
}

int SiSelect(int nfds, SI_FD_SET* rd, SI_FD_SET* wr, SI_FD_SET* ex, int timeoutMs, int* ready,
             int* sysErrno) {
    /* The bitmaps hold SI_FD_SETSIZE descriptors; the kernel would read
     * past them for a larger count. */
    if (nfds < 0 || nfds > SI_FD_SETSIZE_V) {
        if (sysErrno != nullptr) *sysErrno = EINVAL;
        SiUxTrc(1, true, "%s: descriptor count %d out of range (0..%d)\n", "SiSelect", nfds, SI_FD_SETSIZE_V);
        return SI_EINVAL;
    }
    struct timeval tv;
    struct timeval* ptv = nullptr;
    // A negative timeout leaves ptv null, and select then waits without limit; 0 returns at once.
    // For example, 1500 ms becomes 1 second and 500000 microseconds.
    if (timeoutMs >= 0) {
        tv.tv_sec = timeoutMs / 1000;
        tv.tv_usec = (timeoutMs % 1000) * 1000;
        ptv = &tv;
    }
    /* The bitmap is larger than the system's fd_set; the kernel reads only
     * nfds bits of it, so it is passed as it is. */
    int n = select(nfds, (fd_set*)(void*)rd, (fd_set*)(void*)wr, (fd_set*)(void*)ex, ptv);
    if (n < 0) {
        int err = errno;
        if (sysErrno != nullptr) *sysErrno = err;
        return mapErrno(kSelectMap, err);
    }
    // A timeout is no error: it gives SI_OK with ready at 0, as in SiPoll.
    if (ready != nullptr) *ready = n;
    return SI_OK;
}

int SiShutdown(SI_SOCK* sock, int how) {
    if (shutdown(sock->descriptor, how) != 0) return fail(sock, kShutdownMap);
    return SI_OK;
}

int SiGetPendDataLen(SI_SOCK* sock, int* len) {
    int n = 0;
    if (ioctl(sock->descriptor, FIONREAD, &n) != 0) return fail(sock, kPlainMap);
    *len = n;
    return SI_OK;
}

int SiSetCloseExec(SI_SOCK* sock, unsigned char flag) {
    // Only the value 1 switches the flag on; any other value clears it.
    if (fcntl(sock->descriptor, F_SETFD, flag == 1 ? FD_CLOEXEC : 0) != 0)
        return fail(sock, kPlainMap);
    return SI_OK;
}

int SiGetCloseExec(SI_SOCK* sock, unsigned char* flag) {
    int f = fcntl(sock->descriptor, F_GETFD);
    if (f < 0) return fail(sock, kPlainMap);
    *flag = (f & FD_CLOEXEC) ? 1 : 0;
    return SI_OK;
}

// The flags are read first and written back with one bit changed, so other status flags such as
// append mode survive. Only 1 means blocking; any other value makes the socket non-blocking.
int SiSetBlockMode(SI_SOCK* sock, unsigned char blocking) {
    int f = fcntl(sock->descriptor, F_GETFL);
    if (f < 0) return fail(sock, kPlainMap);
    f = blocking == 1 ? (f & ~O_NONBLOCK) : (f | O_NONBLOCK);
    if (fcntl(sock->descriptor, F_SETFL, f) != 0) return fail(sock, kPlainMap);
    return SI_OK;
}

int SiGetBlockMode(SI_SOCK* sock, unsigned char* blocking) {
    int f = fcntl(sock->descriptor, F_GETFL);
    if (f < 0) return fail(sock, kPlainMap);
    *blocking = (f & O_NONBLOCK) ? 0 : 1;
    return SI_OK;
}

/* Whether a level and option pair is one the translator knows (the
 * pending error, option 4, is readable only). */
static bool optListed(int level, int option, bool get) {
    // Levels and options are the Linux numbers. A new option needs an entry here and a case in
    // each translator that is to handle it.
    switch (level) {
    case 1:
        return option == 2 || option == 7 || option == 8 || option == 9 || option == 13 || option == 18 ||
               option == 19 || (get && option == 4);
    case 0: return option >= 32 && option <= 36;
    case 6: return option == 1;
    case 41: return option >= 17 && option <= 21;
    default: return false;
    }
}

/* Whether the lengths a listed option demands are wrong: for setting,
 * exactly 4 (IP 32), 4 and 4 (IP 35, 36) and 16 (IPv6 20, 21); for
 * reading, at least as much. Checked before the value slots themselves. */
static bool optLengthBad(int level, int option, const SI_OPT_VALUE* val, bool get) {
    // A missing record is not a length error; it passes here so that optValueMissing can report it
    // as EINVAL.
    if (val == nullptr) return false;
    // Kept as intptr_t because for the linger option this slot holds a pointer, not a length. That
    // option is therefore not length-checked.
    intptr_t l1 = val->valueLength;
    int l2 = val->value2Length;
    if (level == 0 && option == 32) return get ? l1 < 4 : l1 != 4;
    if (level == 0 && (option == 35 || option == 36)) return get ? (l1 < 4 || l2 < 4) : (l1 != 4 || l2 != 4);
    if (level == 41 && (option == 20 || option == 21)) return get ? l1 < 16 : l1 != 16;
    return false;
}

/* Whether the value slots an option reads or writes are there: the value
 * always, the linger time behind the valueLength slot, and the second
 * value of the memberships. A missing one is EINVAL in the record; like
 * every plain wrapper the check writes no trace line. */
static bool optValueMissing(SI_SOCK* sock, int level, int option, const SI_OPT_VALUE* val) {
    // The order of the terms matters: val is tested before its fields are read. For option 13 a
    // valueLength of 0 is a null pointer to the linger time.
    bool missing = val == nullptr || val->value == nullptr ||
                   (level == 1 && option == 13 && val->valueLength == 0) ||
                   (level == 0 && (option == 35 || option == 36) && val->value2 == nullptr) ||
                   (level == 41 && (option == 20 || option == 21) && val->value2 == nullptr);
    if (missing) sock->lastError = EINVAL;
    return missing;
}

/* The argument checks of both translators in their order: the pair, the
 * lengths, then the value slots. SI_OK when the call may go on. */
static int optArgsCheck(SI_SOCK* sock, int level, int option, const SI_OPT_VALUE* val, bool get) {
    if (!optListed(level, option, get)) {
        sock->lastError = SI_LASTERR_OPTION;
        return SI_EINVAL_OPT;
    }
    if (optLengthBad(level, option, val, get)) {
        sock->lastError = SI_LASTERR_INTERNAL;
        return SI_EINTERN;
    }
    if (optValueMissing(sock, level, option, val)) return SI_EINVAL;
    return SI_OK;
}

// Translates the caller's value into the form the kernel expects. Each case sets sysOpt and points
// p and len at a local copy or at the caller's bytes, and a single setsockopt at the end uses
// them. The locals stand outside the switch so that p stays valid until that call.
int SiSetSockOpt(SI_SOCK* sock, int level, int option, SI_OPT_VALUE* val) {
    int arc = optArgsCheck(sock, level, option, val, false);
    if (arc != SI_OK) return arc;
    int iv = 0;
    unsigned char bv = 0;
    struct linger lg;
    struct ip_mreq mreq;
    struct ipv6_mreq mreq6;
    const void* p = nullptr;
    socklen_t len = 0;
    int sysLevel = -1, sysOpt = -1;
    auto badLen = [&]() {
        sock->lastError = SI_LASTERR_INTERNAL;
        return SI_EINTERN;
    };
    if (level == 1) {
        sysLevel = SOL_SOCKET;
        switch (option) {
        case 2: case 9:
            // Switches are one byte on the caller's side but an int for the kernel; any nonzero
            // byte becomes 1.
            iv = *(const unsigned char*)val->value ? 1 : 0;
            sysOpt = option == 2 ? SO_REUSEADDR : SO_KEEPALIVE;
            p = &iv; len = sizeof iv;
            break;
        case 7: case 8:
            memcpy(&iv, val->value, sizeof iv);
            // Linux doubles the buffer size it is given, so half is passed on. A request for 65536
            // is sent as 32768, and SiGetSockOpt then reads 65536 back, as long as the system
            // limit allows it.
            iv /= 2;
            sysOpt = option == 7 ? SO_SNDBUF : SO_RCVBUF;
            p = &iv; len = sizeof iv;
            break;
        case 13:
            lg.l_onoff = *(const unsigned char*)val->value;
            // The valueLength slot is used as a pointer to an int holding the linger time in
            // seconds.
            lg.l_linger = *(const int*)(void*)val->valueLength;
            sysOpt = SO_LINGER;
            p = &lg; len = sizeof lg;
            break;
        case 18: case 19:
            memcpy(&iv, val->value, sizeof iv);
            sysOpt = option == 18 ? SO_RCVLOWAT : SO_SNDLOWAT;
            p = &iv; len = sizeof iv;
            break;
        }
    } else if (level == 0) {
        sysLevel = IPPROTO_IP;
        switch (option) {
        case 32:
            if (val->valueLength != 4) return badLen();
            sysOpt = IP_MULTICAST_IF;
            p = val->value; len = 4;
            break;
        case 33:
            /* Handed on whole: the system takes -1 for its default and
             * refuses what lies outside 0..255, where one byte would wrap. */
            memcpy(&iv, val->value, sizeof iv);
            sysOpt = IP_MULTICAST_TTL;
            p = &iv; len = sizeof iv;
            break;
        case 34:
            bv = *(const unsigned char*)val->value;
            sysOpt = IP_MULTICAST_LOOP;
            p = &bv; len = 1;
            break;
        case 35: case 36:
            if (val->valueLength != 4 || val->value2Length != 4) return badLen();
            // The value is the group and value2 the local interface, both 4-byte addresses copied
            // as they are, so they must be in network byte order.
            memcpy(&mreq.imr_multiaddr, val->value, 4);
            memcpy(&mreq.imr_interface, val->value2, 4);
            sysOpt = option == 35 ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP;
            p = &mreq; len = sizeof mreq;
            break;
        }
    } else if (level == 6) {
        sysLevel = IPPROTO_TCP;
        if (option == 1) {
            iv = *(const unsigned char*)val->value ? 1 : 0;
            sysOpt = TCP_NODELAY;
            p = &iv; len = sizeof iv;
        }
    } else if (level == 41) {
        sysLevel = IPPROTO_IPV6;
        switch (option) {
        case 17: case 18:
            memcpy(&iv, val->value, sizeof iv);
            sysOpt = option == 17 ? IPV6_MULTICAST_IF : IPV6_MULTICAST_HOPS;
            p = &iv; len = sizeof iv;
            break;
        case 19:
            iv = *(const unsigned char*)val->value ? 1 : 0;
            sysOpt = IPV6_MULTICAST_LOOP;
            p = &iv; len = sizeof iv;
            break;
        case 20: case 21:
            if (val->valueLength != 16) return badLen();
            memcpy(&mreq6.ipv6mr_multiaddr, val->value, 16);
            // For IPv6 the interface is given as an int index, not as an address, so value2 must
            // point to at least sizeof(int) bytes.
            memcpy(&mreq6.ipv6mr_interface, val->value2, sizeof(int));
            sysOpt = option == 20 ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP;
            p = &mreq6; len = sizeof mreq6;
            break;
        }
    }
    // Catches a pair that optListed accepts but no case handles, so that -1 never reaches the
    // kernel as an option.
    if (sysOpt < 0) {
        sock->lastError = SI_LASTERR_OPTION;
        return SI_EINVAL_OPT;
    }
    if (setsockopt(sock->descriptor, sysLevel, sysOpt, p, len) != 0) return fail(sock, kSetOptMap);
    return SI_OK;
}

// Reads into a local buffer first and converts afterwards, so the caller's slots stay unchanged
// when the kernel call fails or returns an unexpected size. The 32 bytes must cover the largest
// want, which is 20.
int SiGetSockOpt(SI_SOCK* sock, int level, int option, SI_OPT_VALUE* val) {
    int arc = optArgsCheck(sock, level, option, val, true);
    if (arc != SI_OK) return arc;
    unsigned char buf[32];
    memset(buf, 0, sizeof buf);
    socklen_t want = 0;
    int sysLevel = -1, sysOpt = -1;
    auto badLen = [&]() {
        sock->lastError = SI_LASTERR_INTERNAL;
        return SI_EINTERN;
    };
    if (level == 1) {
        sysLevel = SOL_SOCKET;
        switch (option) {
        case 2: sysOpt = SO_REUSEADDR; want = 4; break;
        case 4: sysOpt = SO_ERROR; want = 4; break;
        case 7: sysOpt = SO_SNDBUF; want = 4; break;
        case 8: sysOpt = SO_RCVBUF; want = 4; break;
        case 9: sysOpt = SO_KEEPALIVE; want = 4; break;
        case 13: sysOpt = SO_LINGER; want = 8; break;
        case 18: sysOpt = SO_RCVLOWAT; want = 4; break;
        case 19: sysOpt = SO_SNDLOWAT; want = 4; break;
        }
    } else if (level == 0) {
        sysLevel = IPPROTO_IP;
        switch (option) {
        case 32:
            if (val->valueLength < 4) return badLen();
            sysOpt = IP_MULTICAST_IF; want = 4; break;
        // Asking for one byte makes Linux return the value as a single byte in buf[0], which the
        // conversion below relies on.
        case 33: sysOpt = IP_MULTICAST_TTL; want = 1; break;
        case 34: sysOpt = IP_MULTICAST_LOOP; want = 1; break;
        case 35: case 36:
            if (val->valueLength < 4 || val->value2Length < 4) return badLen();
            sysOpt = option == 35 ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP; want = 8; break;
        }
    } else if (level == 6) {
        sysLevel = IPPROTO_TCP;
        if (option == 1) { sysOpt = TCP_NODELAY; want = 4; }
    } else if (level == 41) {
        sysLevel = IPPROTO_IPV6;
        switch (option) {
        case 17: sysOpt = IPV6_MULTICAST_IF; want = 4; break;
        case 18: sysOpt = IPV6_MULTICAST_HOPS; want = 4; break;
        case 19: sysOpt = IPV6_MULTICAST_LOOP; want = 4; break;
        case 20: case 21:
            if (val->valueLength < 16) return badLen();
            sysOpt = option == 20 ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP; want = 20; break;
        }
    }
    if (sysOpt < 0) {
        sock->lastError = SI_LASTERR_OPTION;
        return SI_EINVAL_OPT;
    }
    // getsockopt changes got to the size it really wrote. Anything other than want would make the
    // fixed offsets below read the wrong bytes, so it is refused.
    socklen_t got = want;
    if (getsockopt(sock->descriptor, sysLevel, sysOpt, buf, &got) != 0) return fail(sock, kGetOptMap);
    if (got != want) return badLen();
    int iv;
    memcpy(&iv, buf, sizeof iv);
    // These are the options SiSetSockOpt takes as one byte, and they are returned as one byte of 0
    // or 1. The caller's buffer may be just that long, so no int is written for them.
    bool boolean = (level == 1 && (option == 2 || option == 9)) || (level == 6) ||
                   (level == 0 && option == 34) || (level == 41 && option == 19);
    if (boolean) {
        unsigned char b = level == 0 ? (buf[0] ? 1 : 0) : (iv ? 1 : 0);
        *(unsigned char*)val->value = b;
    } else if (level == 1 && option == 13) {
        struct linger lg;
        memcpy(&lg, buf, sizeof lg);
        *(unsigned char*)val->value = (unsigned char)lg.l_onoff;
        *(int*)(void*)val->valueLength = lg.l_linger;
    } else if (level == 0 && option == 32) {
        memcpy(val->value, buf, 4);
    } else if (level == 0 && option == 33) {
        // Widened to an int, since the caller's value is an int here as it is in SiSetSockOpt. A
        // byte of 32 is returned as the number 32.
        int w = buf[0];
        memcpy(val->value, &w, sizeof w);
    } else if (level == 0) {
        // Splits the 8 bytes into group and interface, the same order in which SiSetSockOpt joins
        // them.
        memcpy(val->value, buf, 4);
        memcpy(val->value2, buf + 4, 4);
    } else if (level == 41 && (option == 20 || option == 21)) {
        memcpy(val->value, buf, 16);
        memcpy(val->value2, buf + 16, sizeof(int));
    } else {
        // The remaining options are plain ints: pending error, buffer sizes, low-water marks, and
        // the IPv6 interface index and hop limit. The value slot must have room for 4 bytes.
        memcpy(val->value, &iv, sizeof iv);
    }
    return SI_OK;
}

// Hands level, option and value to the kernel untouched. In particular buffer sizes are not halved
// as in SiSetSockOpt, so the two calls give different results for the same number.
int SiSetSockOpt2(SI_SOCK* sock, int level, int option, const void* value, socklen_t len) {
    if (setsockopt(sock->descriptor, level, option, value, len) != 0) return fail(sock, kSetOptMap);
    return SI_OK;
}

int SiGetSockOpt2(SI_SOCK* sock, int level, int option, void* value, socklen_t* len) {
    if (getsockopt(sock->descriptor, level, option, value, len) != 0) return fail(sock, kGetOptMap);
    return SI_OK;
}

// Common part of SiGetSockName and SiGetPeerName. It checks the family before using the length,
// asks the kernel for the local or the remote end, and leaves the conversion and the check of the
// caller's buffer to SiConvSockAddr.
static int nameCall(SI_SOCK* sock, bool peer, void* addr, int addrSize, uint16_t* port) {
    int exp = SiIRawAddrLen(sock->family);
    if (exp < 0) {
        sock->lastError = SI_LASTERR_FAMILY;
        return SI_EINVAL_FAMI;
    }
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len = (socklen_t)exp;
    int r = peer ? getpeername(sock->descriptor, (struct sockaddr*)&ss, &len)
                 : getsockname(sock->descriptor, (struct sockaddr*)&ss, &len);
    if (r != 0) return fail(sock, peer ? kPeerNameMap : kSockNameMap);
    return SiConvSockAddr(sock, &ss, (int)len, addr, addrSize, port);
}

int SiGetSockName(SI_SOCK* sock, void* addr, int addrSize, uint16_t* port) {
    return nameCall(sock, false, addr, addrSize, port);
}

int SiGetPeerName(SI_SOCK* sock, void* addr, int addrSize, uint16_t* port) {
    return nameCall(sock, true, addr, addrSize, port);
}

int SiGetSockName2(SI_SOCK* sock, struct sockaddr* sa, socklen_t* saLen) {
    if (getsockname(sock->descriptor, sa, saLen) != 0) return fail(sock, kSockNameMap);
    return SI_OK;
}

int SiGetPeerName2(SI_SOCK* sock, struct sockaddr* sa, socklen_t* saLen) {
    if (getpeername(sock->descriptor, sa, saLen) != 0) return fail(sock, kPeerNameMap);
    return SI_OK;
}

// Returns the descriptor limit if the system tells it. Otherwise it opens up to count sockets and
// returns how many succeeded, which leaves out descriptors already in use: with count 100 and room
// for 60 more, the result is 60. A count of 0 or less gives 0, and failed memory gives -1.
int SiGetMaxSockets(int count) {
    long lim = sysconf(_SC_OPEN_MAX);
    if (lim > 0) return (int)lim;
    // The level is tested here because these trace calls are made directly and not through SiTrcV,
    // which would do it.
    if (ct_level >= 1) {
        DpTrcLockAcquire();
        DpTrcSaveLoc("siux", __LINE__);
        DpTrcSysErrorR(tf, "%s: sysconf(_SC_OPEN_MAX) failed; use iteration\n", "SiGetMaxSockets");
        DpTrcLockRelease();
    }
    if (count <= 0) return 0;
    SI_SOCK* socks = (SI_SOCK*)malloc(sizeof(SI_SOCK) * (size_t)count);
    if (socks == nullptr) {
        SiUxTrc(1, true, "%s: malloc failed for %lu bytes (%d)\n", "SiGetMaxSockets",
                (unsigned long)(sizeof(SI_SOCK) * (size_t)count), count);
        return -1;
    }
    int n = 0;
    while (n < count && SiSocketIPv4(1, &socks[n]) == SI_OK) ++n;
    // Closed only after the counting, since the sockets must be open at the same time to reach the
    // limit. Only the first n records were filled, so the loop stops there.
    for (int i = 0; i < n; ++i) SiClose(&socks[i]);
    free(socks);
    return n;
}

// Swaps the bytes unconditionally, which equals network order on a little-endian machine. Port
// 8080, 0x1F90, becomes 0x901F.
uint16_t SiHtons(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }
// The same swap works in both directions, because applying it twice restores the value.
uint16_t SiNtohs(uint16_t v) { return SiHtons(v); }
// Reverses all four bytes, again assuming a little-endian machine: 0x7F000001 becomes 0x0100007F.
uint32_t SiHtonl(uint32_t v) { return __builtin_bswap32(v); }
uint32_t SiNtohl(uint32_t v) { return __builtin_bswap32(v); }

}  // extern "C"
