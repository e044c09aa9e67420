/* Socket layer: passing an open socket over a Unix-domain stream channel
 * (a 15-byte socket-information record plus one SCM_RIGHTS item) and the
 * general message calls. */
#include "sixx.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <unistd.h>

#include "dptrc.h"
#include "sixxi.h"

namespace {

// Shifting fixes the byte order whatever the host uses, and storing single bytes allows the odd
// offsets 7 and 11 of the record. Family 10 is written as 00 00 00 0A.
void putBe32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// Inverse of putBe32. Each byte is widened to uint32_t before its shift, because a byte of 0x80 or
// more shifted by 24 would not fit a signed int.
uint32_t getBe32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Mapping for SiSendSocket alone; SiSendMsg2 uses the finer sendToMap. An errno not listed here,
// EAGAIN included, becomes SI_ESYSCALL, and the caller finds the number in lastError.
int sendErr(int err) {
    switch (err) {
    case EINTR: return SI_EINTR;
    case EBADF: case ENOTSOCK: return SI_EINVAL_SOCK;
    case EPIPE: return SI_ECONN_BROKEN;
    default: return SI_ESYSCALL;
    }
}

// Mapping for the recvmsg call in SiRecvSocket. Unlike sendErr it reports EAGAIN as SI_ETIMEOUT,
// which covers a non-blocking channel as well as an expired receive timeout.
int recvErr(int err) {
    switch (err) {
    case EINTR: return SI_EINTR;
    case EBADF: case ENOTSOCK: return SI_EINVAL_SOCK;
    case EAGAIN: return SI_ETIMEOUT;
    case EPIPE: return SI_ECONN_BROKEN;
    case ENOTCONN: return SI_EINVAL;
    default: return SI_ESYSCALL;
    }
}

/* errno mappings shared with the plain send and receive calls. */
int sendToMap(int err) {
    // The bare numbers are the SI_ result codes of sixx.h: 5 is SI_EINTR, 2 SI_EINVAL_SOCK, 13
    // SI_ETIMEOUT, 1 SI_EINVAL, 12 SI_ECONN_BROKEN, 16 SI_EMEMORY and 7 SI_EADDR_NAVAIL.
    // Renumbering the enum means changing them here too.
    switch (err) {
    case EINTR: return 5;
    case EBADF: case ENOTSOCK: return 2;
    case EAGAIN: return 13;
    case EFAULT: case EINVAL: case ENOTCONN: case EOPNOTSUPP: return 1;
    case EPIPE: case ECONNABORTED: case ECONNRESET: case ECONNREFUSED: return 12;
    case EMSGSIZE: case ENOBUFS: return 16;
    case EADDRNOTAVAIL: case ENETUNREACH: case EHOSTUNREACH: return 7;
    default: return SI_ESYSCALL;
    }
}

// Same numbering as sendToMap. ETIMEDOUT counts as a broken connection (12), whereas EAGAIN only
// means that nothing arrived in time (13).
int recvMap(int err) {
    switch (err) {
    case EINTR: return 5;
    case EBADF: case ENOTSOCK: return 2;
    case EAGAIN: return 13;
    case EFAULT: case EINVAL: case ENOTCONN: return 1;
    case EPIPE: case ECONNABORTED: case ECONNRESET: case ETIMEDOUT: case ECONNREFUSED: return 12;
    default: return SI_ESYSCALL;
    }
}

// A 16-byte header plus a 4-byte descriptor is 20 bytes, padded to the 8-byte boundary. Both
// directions use this size for the control buffer.
const size_t kCtrlLen = CMSG_SPACE(sizeof(int));  /* 24 bytes */

}  // namespace

extern "C" {

// Sends the record and the descriptor in one sendmsg call. The caller's descriptor stays open,
// since the kernel gives the receiver its own reference; closing it remains the caller's job.
// Errors are recorded in channel, never in passed.
int SiSendSocket(SI_SOCK* channel, const SI_SOCK* passed) {
    unsigned char info[SI_SOCKINFO_LEN];
    memset(info, 0, sizeof info);
    // Record layout: bytes 0 to 3 zero, 4 and 5 the total length with the high byte first, 6 the
    // version, 7 to 10 the family, 11 to 14 the type. SiRecvSocket reads the same offsets.
    info[4] = 0;
    info[5] = SI_SOCKINFO_LEN;
    info[6] = 0;
    putBe32(info + 7, (uint32_t)passed->family);
    putBe32(info + 11, (uint32_t)passed->type);
    struct iovec iov = {info, sizeof info};
    // The cmsghdr member is there to give the byte buffer the alignment that a control header
    // needs.
    union {
        struct cmsghdr align;
        unsigned char buf[CMSG_SPACE(sizeof(int))];
    } ctrl;
    memset(&ctrl, 0, sizeof ctrl);
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl.buf;
    msg.msg_controllen = kCtrlLen;
    // CMSG_FIRSTHDR works from msg_control and msg_controllen, so both must be set before this
    // line.
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // The item length is 20 without padding, while msg_controllen is 24 with it. The receiver
    // insists on exactly this 20.
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &passed->descriptor, sizeof(int));
    ssize_t n = sendmsg(channel->descriptor, &msg, 0);
    if (n < 0) {
        channel->lastError = errno;
        return sendErr(channel->lastError);
    }
    // A stream may accept fewer bytes than offered. The rest is not sent later; the call reports
    // an internal error instead.
    if (n != SI_SOCKINFO_LEN) {
        SiUxTrc(1, true, "%s: invalid sent data length (%d<>%u)\n", "SiSendSocket", (int)n,
              (unsigned)SI_SOCKINFO_LEN);
        channel->lastError = SI_LASTERR_INTERNAL;
        return SI_EINTERN;
    }
    return SI_OK;
}

// Takes the record and the descriptor with one recvmsg, checks length, item size and item type in
// that order, and only then fills out. Use out only after SI_OK, because it is already written
// when reading a longer record fails.
int SiRecvSocket(SI_SOCK* channel, SI_SOCK* out) {
    static const char* const name = "SiRecvSocket";
    unsigned char info[SI_SOCKINFO_LEN];
    union {
        struct cmsghdr align;
        unsigned char buf[CMSG_SPACE(sizeof(int))];
    } ctrl;
    memset(&ctrl, 0, sizeof ctrl);
    struct iovec iov = {info, sizeof info};
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl.buf;
    msg.msg_controllen = kCtrlLen;
    // From here on the kernel may have installed descriptors in this process, so each later error
    // path has to close them. It also rewrites msg_controllen to the length really received.
    ssize_t n = recvmsg(channel->descriptor, &msg, 0);
    if (n < 0) {
        channel->lastError = errno;
        return recvErr(channel->lastError);
    }
    /* Every descriptor that arrived is ours to close unless handed over. */
    int fds[8];
    int nfds = 0;
    struct cmsghdr* first = CMSG_FIRSTHDR(&msg);
    for (struct cmsghdr* c = first; c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // An item of 20 bytes gives (20 - 16) / 4 = 1 descriptor. The padding of the 24-byte
            // buffer leaves room for a second one, which gives 2; the exact length test below then
            // rejects the message and both are closed.
            size_t cnt = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < cnt && nfds < 8; ++i)
                memcpy(&fds[nfds++], CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        }
    }
    // Closes the collected descriptors except keep. Passing -1 closes them all, as no received
    // descriptor is negative.
    auto closeAll = [&](int keep) {
        for (int i = 0; i < nfds; ++i)
            if (fds[i] != keep) close(fds[i]);
    };
    // A channel closed by the peer (n = 0) ends here too. Nothing may read info before this test,
    // as the array starts uninitialised.
    if (n != SI_SOCKINFO_LEN) {
        SiUxTrc(1, true, "%s: invalid received data length (%d<>%u)\n", name, (int)n,
              (unsigned)SI_SOCKINFO_LEN);
        closeAll(-1);
        channel->lastError = SI_LASTERR_INTERNAL;
        return SI_EINTERN;
    }
    if (msg.msg_controllen < sizeof(struct cmsghdr) || first == nullptr ||
        first->cmsg_len != CMSG_LEN(sizeof(int))) {
        SiUxTrc(1, true, "%s: no valid message received\n", name);
        closeAll(-1);
        channel->lastError = SI_LASTERR_INTERNAL;
        return SI_EINTERN;
    }
    if (first->cmsg_level != SOL_SOCKET || first->cmsg_type != SCM_RIGHTS) {
        SiUxTrc(1, true, "%s: no valid descriptor received\n", name);
        closeAll(-1);
        channel->lastError = SI_LASTERR_INTERNAL;
        return SI_EINTERN;
    }
    int fd;
    memcpy(&fd, CMSG_DATA(first), sizeof fd);
    closeAll(fd);
    out->descriptor = fd;
    out->family = (int)getBe32(info + 7);
    out->type = (int)getBe32(info + 11);
    out->lastError = 0;
    // Bytes 4 and 5 give the sender's record size. A size of 20 leaves 5 bytes to fetch; the
    // 16-bit field limits the extra part to 65535 - 15 = 65520 bytes.
    unsigned total = ((unsigned)info[4] << 8) | info[5];
    if (total > SI_SOCKINFO_LEN) {
        SiUxTrc(2, false, "%s: longer socket info received (version %u)\n", name, (unsigned)info[6]);
        unsigned extra = total - SI_SOCKINFO_LEN;
        SI_RAW* buf = (SI_RAW*)malloc(extra);
        if (buf == nullptr) {
            SiUxTrc(1, true, "%s: failed to allocate SI_RAW[%u]\n", name, extra);
            close(fd);
            channel->lastError = SI_LASTERR_INTERNAL;
            return SI_EINTERN;
        }
        size_t got = 0;
        // The additional bytes are read and thrown away so that the next read on the channel
        // starts at a new record.
        int rc = SiRecv(channel, buf, extra, 0, &got);
        free(buf);
        if (rc != SI_OK || got != extra) {
            if (rc != SI_OK)
                SiUxTrc(1, true, "%s: SiRecv failed (rc=%d)\n", name, rc);
            else
                SiUxTrc(1, true, "%s: invalid socket info received (%u<>%u)\n", name, (unsigned)got,
                      extra);
            // The descriptor has not been handed over successfully, so it is closed here.
            close(fd);
            channel->lastError = SI_LASTERR_INTERNAL;
            return SI_EINTERN;
        }
    }
    // Family and type come from the peer unchecked. Unknown values give null names, which are
    // traced as "-".
    const char* fam = SiFamilyName(out);
    const char* typ = SiSockTypeName(out);
    SiUxTrc(2, false, "%s: received sock %d (%s, %s)\n", name, fd, fam ? fam : "-", typ ? typ : "-");
    return SI_OK;
}

// Turns the address-and-port record into a msghdr and leaves the sending to SiSendMsg2. Without an
// address the name stays null, as for a connected socket. The flags argument is used; m->flags is
// not read.
int SiSendMsg(SI_SOCK* sock, SI_MSG_HDR* m, int flags, size_t* sent) {
    struct sockaddr_storage ss;
    socklen_t sl = 0;
    if (m->addr != nullptr) {
        /* Built as for SiSendTo: an address needs its port. */
        int rc = SiIBuildAddr(sock, m->addr, m->addrLen, m->port, false, &ss, &sl);
        if (rc != SI_OK) return rc;
    }
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = m->addr != nullptr ? &ss : nullptr;
    msg.msg_namelen = m->addr != nullptr ? sl : 0;
    msg.msg_iov = m->iov;
    msg.msg_iovlen = (size_t)m->iovCount;
    msg.msg_control = m->control;
    msg.msg_controllen = (size_t)m->controlLen;
    return SiSendMsg2(sock, &msg, flags, sent);
}

int SiRecvMsg(SI_SOCK* sock, SI_MSG_HDR* m, int flags, size_t* received) {
    int exp = SiIRawAddrLen(sock->family);
    if (exp < 0) {
        sock->lastError = SI_LASTERR_FAMILY;
        return SI_EINVAL_FAMI;
    }
    // A Unix address has no port, so port may be null there. For the other families a null port
    // means the message is received without reporting its sender.
    bool wantAddr = m->addr != nullptr && m->addrLen > 0 && (sock->family == 1 || m->port != nullptr);
    /* A sender that cannot be reported must not cost the message. */
    if (wantAddr) {
        // Checked before receiving, because recvmsg takes the message off the queue and a later
        // refusal would lose it.
        int room = SiICheckAddrRoom(sock, m->addr, m->addrLen);
        if (room != SI_OK) return room;
    }
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = wantAddr ? &ss : nullptr;
    msg.msg_namelen = wantAddr ? (socklen_t)exp : 0;
    msg.msg_iov = m->iov;
    msg.msg_iovlen = (size_t)m->iovCount;
    msg.msg_control = m->control;
    msg.msg_controllen = (size_t)m->controlLen;
    int rc = SiRecvMsg2(sock, &msg, flags, received);
    if (rc != SI_OK) return rc;
    // On success flags holds the kernel's result bits, such as MSG_TRUNC, and controlLen the bytes
    // used. Reset controlLen to the buffer size before using the record again.
    m->flags = msg.msg_flags;
    m->controlLen = (int)msg.msg_controllen;
    if (wantAddr) return SiIRecvAddr(sock, &ss, msg.msg_namelen, m->addr, m->addrLen, m->port);
    return SI_OK;
}

// On failure sent is left untouched. On a stream the count may be smaller than the data offered.
int SiSendMsg2(SI_SOCK* sock, const struct msghdr* msg, int flags, size_t* sent) {
    ssize_t n = sendmsg(sock->descriptor, msg, flags);
    if (n < 0) {
        sock->lastError = errno;
        return sendToMap(sock->lastError);
    }
    if (sent != nullptr) *sent = (size_t)n;
    return SI_OK;
}

// SI_OK with a count of 0 means end of stream on a stream socket. The kernel updates msg in place,
// and SiRecvMsg reads the name length, control length and flags from it.
int SiRecvMsg2(SI_SOCK* sock, struct msghdr* msg, int flags, size_t* received) {
    ssize_t n = recvmsg(sock->descriptor, msg, flags);
    if (n < 0) {
        sock->lastError = errno;
        return recvMap(sock->lastError);
    }
    if (received != nullptr) *received = (size_t)n;
    return SI_OK;
}

}  // extern "C"
