/* Socket layer: the socket record, address forms, result codes, function
 * numbers, exported constants, descriptor bitmaps and every socket call.
 *
 * Every call returns an SI result code (never -1/errno); the system error
 * number of a failed call is kept in the record's lastError. Addresses cross
 * the interface as address bytes + length + 16-bit port in network order,
 * or, in the "2" forms, as a raw system socket address.
 */
#ifndef SIXX_H
#define SIXX_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plain record filled by the calls and passed to them by pointer. Copying it copies only the
   descriptor number, so two copies refer to the same open socket. */
typedef struct SI_SOCK {
    int descriptor;
    /* System numbers: 1 for Unix, 2 for IPv4, 10 for IPv6. It decides how addresses are converted,
       so it must match the descriptor. */
    int family;
    int type;
    /* Either an errno or one of the SI_LASTERR_ values. The message calls set it only on failure,
       so read it after a bad result code, not to detect one. */
    int lastError;
} SI_SOCK;

typedef unsigned char SI_RAW;

/* lastError values of the layer's own. */
#define SI_LASTERR_FAMILY   2048
/* The three values must stay consecutive and in this order, as SiLastErrText uses the distance
   from SI_LASTERR_FAMILY as a table index. */
#define SI_LASTERR_OPTION   2049
/* Set when the layer itself finds something unexpected, such as a wrong record length in
   SiRecvSocket; there is no errno to look up then. */
#define SI_LASTERR_INTERNAL 2050

/* Address lengths of the address-and-port form. */
#define SI_INADDR_LEN    4
#define SI_IN6ADDR_LEN  16
/* Size of sun_path on Linux. SiConvSockAddr demands this much room and ends the path with a zero,
   so at most 107 path bytes fit a buffer of this size. */
#define SI_UDS_PATH_LEN 108

/* Result codes (9 is not assigned). */
enum {
    /* The values are written out because other code depends on them: SiErrName and SiErrText index
       a table with them, and the errno mappings of the message calls return some as bare numbers. */
    SI_OK = 0,
    SI_EINVAL = 1,
    SI_EINVAL_SOCK = 2,
    SI_EINVAL_FAMI = 3,
    SI_EINVAL_OPT = 4,
    SI_EINTR = 5,
    /* Fallback for an errno with no code of its own in the mappings; lastError then tells the
       cause. */
    SI_ESYSCALL = 6,
    SI_EADDR_NAVAIL = 7,
    SI_EPORT_INUSE = 8,
    SI_ECONN_REFUSE = 10,
    SI_ECONN_INPROG = 11,
    SI_ECONN_BROKEN = 12,
    /* The receive mappings also use it for EAGAIN, so it can mean that a non-blocking socket had
       no data. */
    SI_ETIMEOUT = 13,
    SI_EINTERN = 14,
    SI_ENOTIMPL = 15,
    /* Also returned by SiSendMsg2 for EMSGSIZE, so a message that is too long shows up under this
       code. */
    SI_EMEMORY = 16,
    SI_EMFILE = 17
};

/* Function numbers (SiFuncName / SiSysCallName). */
enum {
    /* Numbered by position. A new function needs its row at the same place in the name table of
       sixx.cpp, or later numbers get the wrong names. */
    SI_FN_NONE = 0, SI_FN_INIT, SI_FN_EXIT, SI_FN_SOCKET, SI_FN_SOCKET_IPV4,
    SI_FN_SOCKET_IPV6, SI_FN_SOCKET_UDS, SI_FN_CLOSE, SI_FN_BIND, SI_FN_BIND2,
    SI_FN_LISTEN, SI_FN_ACCEPT, SI_FN_ACCEPT2, SI_FN_CONNECT, SI_FN_CONNECT2,
    SI_FN_SEND, SI_FN_SENDV, SI_FN_SENDTO, SI_FN_SENDTO2, SI_FN_SENDMSG,
    SI_FN_SENDMSG2, SI_FN_RECV, SI_FN_RECVV, SI_FN_RECVFROM, SI_FN_RECVFROM2,
    SI_FN_RECVMSG, SI_FN_RECVMSG2, SI_FN_GETPENDDATALEN, SI_FN_SHUTDOWN,
    SI_FN_GETSOCKNAME, SI_FN_GETSOCKNAME2, SI_FN_GETPEERNAME, SI_FN_GETPEERNAME2,
    SI_FN_GETSOCKOPT, SI_FN_GETSOCKOPT2, SI_FN_SETSOCKOPT, SI_FN_SETSOCKOPT2,
    SI_FN_GETBLOCKMODE, SI_FN_SETBLOCKMODE, SI_FN_GETCLOSEEXEC, SI_FN_SETCLOSEEXEC,
    SI_FN_SELECT, SI_FN_POLL, SI_FN_PEEK, SI_FN_PEEKPENDCONN, SI_FN_SENDSOCKET,
    SI_FN_RECVSOCKET,
    /* Not a function but the number of entries, 47. It sizes the name table and bounds the
       lookups. */
    SI_FN_COUNT
};

/* Exported constants (Linux values). */
extern const int SI_AF_UNIX, SI_AF_INET, SI_AF_INET6;
extern const int SI_SOCK_STREAM, SI_SOCK_DGRAM, SI_SOCK_RAW;
extern const int SI_MSG_PEEK, SI_SOL_SOCKET, SI_IPPROTO_IP, SI_IPPROTO_TCP;
extern const int SI_SO_SNDBUF, SI_SO_RCVBUF, SI_SO_REUSEADDR, SI_SO_REUSEPORT;
extern const int SI_SO_KEEPALIVE, SI_SO_LINGER;
extern const int SI_IP_MULTICAST_IF, SI_IP_MULTICAST_TTL, SI_TCP_NODELAY;
/* In C a const object cannot serve as an array size or case label; the macro SI_FD_SETSIZE_V gives
   the same number for such places. */
extern const int SI_FD_SETSIZE;
/* 16 bits wide like the events and revents fields of SI_POLL_FD. Each is a single bit, so they can
   be combined with OR. */
extern const int16_t SI_POLLIN, SI_POLLPRI, SI_POLLOUT, SI_POLLERR, SI_POLLHUP, SI_POLLNVAL;
extern const unsigned char SI_PEEK_RD;

/* Values of the same table without exported names. */
#define SI_MSG_OOB_V           1
/* The shutdown values 0, 1 and 2 are plain numbers, not bits: joining read and write with OR gives
   1, not 2. */
#define SI_SHUT_RD_V           0
#define SI_SHUT_WR_V           1
#define SI_SHUT_RDWR_V         2
#define SI_IPPROTO_IPV6_V     41
#define SI_SO_SNDLOWAT_V      19
#define SI_SO_RCVLOWAT_V      18
#define SI_SO_ERROR_V          4
#define SI_IP_MULTICAST_LOOP_V 34
#define SI_IP_ADD_MEMBERSHIP_V 35
#define SI_IP_DROP_MEMBERSHIP_V 36
#define SI_IPV6_MULTICAST_IF_V   17
/* Option numbers are unique only within a level: 18 is also SI_SO_RCVLOWAT_V and 19 is also
   SI_SO_SNDLOWAT_V, so an option needs its matching level. */
#define SI_IPV6_MULTICAST_HOPS_V 18
#define SI_IPV6_MULTICAST_LOOP_V 19
#define SI_IPV6_JOIN_GROUP_V     20
#define SI_IPV6_LEAVE_GROUP_V    21
#define SI_PEEK_WR_V           2
/* The definition in sixx.cpp fills the members by position, so adding or moving one means changing
   the initialiser as well. */
extern const struct SI_CONST_TABLE {
    int msgOob, shutRd, shutWr, shutRdWr, ipprotoIpv6;
    int soSndLowat, soRcvLowat, soError;
    int ipMulticastLoop, ipAddMembership, ipDropMembership;
    int ipv6MulticastIf, ipv6MulticastHops, ipv6MulticastLoop, ipv6JoinGroup, ipv6LeaveGroup;
    /* An unsigned char like SI_PEEK_RD, matching the mode parameter of SiPeek. */
    unsigned char peekWr;
} SI_CONSTS;

/* Poll entry: the system's layout. */
typedef struct SI_POLL_FD {
    /* 4 + 2 + 2 bytes with no padding, the same as struct pollfd. Changing a type or the order
       would break that match. */
    int fd;
    int16_t events;
    int16_t revents;
} SI_POLL_FD;

/* Descriptor bitmap of 32,768 bits. */
#define SI_FD_SETSIZE_V 32768
/* 32768 / 64 = 512 words, which makes a set 4096 bytes. That is worth knowing before placing
   several on a small stack. */
#define SI_FD_WORDS (SI_FD_SETSIZE_V / 64)
typedef struct SI_FD_SET {
    /* Descriptor fd is bit fd % 64 of word fd / 64. The content is undefined until SiFdZero has
       cleared it. */
    uint64_t bits[SI_FD_WORDS];
} SI_FD_SET;

/* Argument of SiSetSockOpt / SiGetSockOpt. For SO_LINGER the valueLength
 * slot holds a pointer to the int linger time instead. */
typedef struct SI_OPT_VALUE {
    void* value;
    /* Declared as intptr_t so that the slot can take either a length or a pointer without losing
       bits. */
    intptr_t valueLength;
    void* value2;
    int value2Length;
} SI_OPT_VALUE;

/* Message record of SiSendMsg / SiRecvMsg. */
typedef struct SI_MSG_HDR {
    /* Input for SiSendMsg, output buffer for SiRecvMsg. Null means no destination, or that the
       sender is not wanted. */
    void* addr;
    /* Length of the address when sending, room in the buffer when receiving. SiRecvMsg does not
       write the actual length back. */
    int addrLen;
    /* Points to a port in network byte order, read when sending and filled when receiving. */
    uint16_t* port;
    struct iovec* iov;
    int iovCount;
    void* control;
    /* On return from a successful SiRecvMsg it holds the control bytes received instead of the
       buffer size. */
    int controlLen;
    /* Written by SiRecvMsg with the kernel's message flags. The flags for the call itself are the
       separate parameter. */
    int flags;
} SI_MSG_HDR;

/* ---- names, texts, version, conversions, bitmaps ---- */
const char* SiErrName(unsigned int code);
const char* SiErrText(unsigned int code);
const char* SiFamilyName(const SI_SOCK* sock);
const char* SiSockTypeName(const SI_SOCK* sock);
const char* SiFuncName(uint16_t fn);
const char* SiSysCallName(uint16_t fn);
/* The buffer belongs to the caller, which lets SiTraceError use one on its stack. Takes errno
   values as well as SI_LASTERR_ values. */
char* SiLastErrText(int error, char* buffer, unsigned int size);
int SiTraceError(const SI_SOCK* sock);
int SiPrintVersion(FILE* out);
int SiTraceVersion(void);
/* sock supplies the family and receives lastError; its descriptor is not used. */
int SiConvSockAddr(SI_SOCK* sock, const void* raw, int rawLen, void* addr, int addrSize,
                   uint16_t* port);
void SiFdZero(SI_FD_SET* set);
/* Descriptors outside 0 .. SI_FD_SETSIZE-1 are refused: set/clear do
 * nothing and the test answers 0. */
void SiFdSet(const void* fdPtr, SI_FD_SET* set);
void SiFdClr(const void* fdPtr, SI_FD_SET* set);
/* fdPtr points to the descriptor number, read as an int; passing the number itself cast to a
   pointer would be wrong. */
int SiFdIsSet(const void* fdPtr, const SI_FD_SET* set);

/* ---- calls ---- */
int SiInit(int* sysErrno);
int SiExit(void);
int SiSocket(int family, int type, int protocol, SI_SOCK* sock);
int SiSocketIPv4(int type, SI_SOCK* sock);
int SiSocketIPv6(int type, SI_SOCK* sock);
int SiSocketUDS(int type, SI_SOCK* sock);
int SiClose(SI_SOCK* sock);
int SiBind(SI_SOCK* sock, const void* addr, int addrLen, const uint16_t* port);
int SiBind2(SI_SOCK* sock, const struct sockaddr* sa, socklen_t saLen);
int SiListen(SI_SOCK* sock, int backlog);
int SiAccept(SI_SOCK* lis, void* addr, int addrSize, uint16_t* port, SI_SOCK* out);
int SiAccept2(SI_SOCK* lis, struct sockaddr* sa, socklen_t* saLen, SI_SOCK* out);
int SiConnect(SI_SOCK* sock, const void* addr, int addrLen, const uint16_t* port);
int SiConnect2(SI_SOCK* sock, const struct sockaddr* sa, socklen_t saLen);
int SiPeekPendConn(SI_SOCK* sock, int timeoutMs);
int SiSend(SI_SOCK* sock, const void* data, size_t len, int flags, size_t* sent);
int SiSendV(SI_SOCK* sock, const struct iovec* iov, int count, size_t* sent);
int SiSendTo(SI_SOCK* sock, const void* data, size_t len, int flags, const void* addr,
             int addrLen, const uint16_t* port, size_t* sent);
int SiSendTo2(SI_SOCK* sock, const void* data, size_t len, int flags,
              const struct sockaddr* sa, socklen_t saLen, size_t* sent);
int SiRecv(SI_SOCK* sock, void* buf, size_t size, int flags, size_t* received);
int SiRecvV(SI_SOCK* sock, const struct iovec* iov, int count, size_t* received);
int SiRecvFrom(SI_SOCK* sock, void* buf, size_t size, int flags, void* addr, int addrSize,
               uint16_t* port, size_t* received);
int SiRecvFrom2(SI_SOCK* sock, void* buf, size_t size, int flags, struct sockaddr* sa,
                socklen_t* saLen, size_t* received);
int SiPeek(SI_SOCK* sock, unsigned char mode, int timeoutMs);
int SiPoll(SI_POLL_FD* fds, unsigned int count, int timeoutMs, int* ready, int* sysErrno);
int SiSelect(int nfds, SI_FD_SET* rd, SI_FD_SET* wr, SI_FD_SET* ex, int timeoutMs, int* ready,
             int* sysErrno);
int SiShutdown(SI_SOCK* sock, int how);
int SiGetPendDataLen(SI_SOCK* sock, int* len);
int SiSetCloseExec(SI_SOCK* sock, unsigned char flag);
int SiGetCloseExec(SI_SOCK* sock, unsigned char* flag);
int SiSetBlockMode(SI_SOCK* sock, unsigned char blocking);
int SiGetBlockMode(SI_SOCK* sock, unsigned char* blocking);
int SiSetSockOpt(SI_SOCK* sock, int level, int option, SI_OPT_VALUE* val);
int SiGetSockOpt(SI_SOCK* sock, int level, int option, SI_OPT_VALUE* val);
int SiSetSockOpt2(SI_SOCK* sock, int level, int option, const void* value, socklen_t len);
int SiGetSockOpt2(SI_SOCK* sock, int level, int option, void* value, socklen_t* len);
int SiGetSockName(SI_SOCK* sock, void* addr, int addrSize, uint16_t* port);
int SiGetSockName2(SI_SOCK* sock, struct sockaddr* sa, socklen_t* saLen);
int SiGetPeerName(SI_SOCK* sock, void* addr, int addrSize, uint16_t* port);
int SiGetPeerName2(SI_SOCK* sock, struct sockaddr* sa, socklen_t* saLen);
int SiGetMaxSockets(int count);
uint16_t SiHtons(uint16_t v);
uint16_t SiNtohs(uint16_t v);
uint32_t SiHtonl(uint32_t v);
uint32_t SiNtohl(uint32_t v);

/* ---- descriptor passing and message calls ---- */
#define SI_SOCKINFO_LEN 15
/* The record is 7 leading bytes, a 4-byte family and a 4-byte type. A change of layout must be
   made in both functions, as sender and receiver use fixed offsets. */
int SiSendSocket(SI_SOCK* channel, const SI_SOCK* passed);
/* On SI_OK the descriptor in out belongs to the caller, who must close it. Errors are left in
   channel->lastError. */
int SiRecvSocket(SI_SOCK* channel, SI_SOCK* out);
/* The record is only read. An address that cannot be built is refused before anything is sent. */
int SiSendMsg(SI_SOCK* sock, SI_MSG_HDR* msg, int flags, size_t* sent);
/* Updates flags and controlLen in the record. If converting the sender's address fails at the end,
   the data has already been received and the count is set. */
int SiRecvMsg(SI_SOCK* sock, SI_MSG_HDR* msg, int flags, size_t* received);
/* Passes msg to the system as it stands, without looking at the socket's family; SiSendMsg ends
   here too. */
int SiSendMsg2(SI_SOCK* sock, const struct msghdr* msg, int flags, size_t* sent);
/* msg is not const because the kernel writes the name length, control length and flags back into
   it. Reset these before each reuse. */
int SiRecvMsg2(SI_SOCK* sock, struct msghdr* msg, int flags, size_t* received);

#ifdef __cplusplus
}
#endif

#endif
