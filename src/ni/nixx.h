/* Network interface: node addresses, return codes, protocol-family bits,
 * text lengths and the exported data and calls shared by the name services
 * and the address functions. */
#ifndef NIXX_H
#define NIXX_H

#include <stdint.h>

#include "dptrc.h"
#include "sixx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Common ground for code that works on network addresses: one 16-byte address form for both IP
   versions, one integer result type and shared buffer sizes. Text is turned into addresses and
   masks by the parsing calls, compared in binary form, and turned back into text in buffers the
   caller supplies together with their length. Results use 0 for success, so callers test against
   zero and pass a failing code up unchanged or replace it with their own. The access-control list
   follows this path: it parses a rule, matches peers against it and prints it in traces and dumps. */
typedef int NIERR;

/* 16-byte node address, IPv6 layout, network byte order; IPv4 is held
 * IPv4-mapped (ten zero bytes, FF FF, the four address bytes). */
typedef struct NI_NODEADDR {
    unsigned char addr[16];
} NI_NODEADDR;

/* Return codes. */
#define ZOR_O_K                 0
/* The access-control list returns this when its rule table is full, memory runs out or the rule
   file cannot be opened. */
#define NIEINTERN              (-1)
#define NIEHOST_UNKNOWN        (-2)
#define NIESERV_UNKNOWN        (-3)
#define NIESERV_USED           (-4)
#define NIETIMEOUT             (-5)
#define NIECONN_BROKEN         (-6)
#define NIETOO_SMALL           (-7)
/* Covers null parameters as well as bad content: a malformed rule, a file with a NUL byte and a
   list that ends up without rules all give this code. */
#define NIEINVAL               (-8)
/* The numbering has gaps: -9 and -14 have no name here, and -24 is followed by -90. Code that maps
   numbers to names cannot treat the range as dense. */
#define NIECONN_REFUSED        (-10)
#define NIEPING                (-11)
#define NIECONN_PENDING        (-12)
#define NIEVERSION             (-13)
#define NIENOFREEPORT          (-15)
#define NIEMYHOST_VERIFY       (-16)
#define NIEVTL_FAILURE         (-17)
#define NIEOPCODE              (-18)
#define NIEQUE_FULL            (-19)
#define NIETOO_BIG             (-20)
#define NIEACCEPT              (-21)
#define NIEPASSED              (-22)
#define NIENO_ANSWER           (-23)
#define NIECALL                (-24)
#define NIEROUT_HOST_UNKNOWN   (-90)
#define NIEROUT_SERV_UNKNOWN   (-91)
#define NIEROUT_CONN_REFUSED   (-92)
#define NIEROUT_INTERN         (-93)
#define NIEROUT_PERM_DENIED    (-94)
#define NIEROUT_CONN_BROKEN    (-95)
#define NIEROUT_VERSION        (-96)
#define NIEROUT_CANCELED       (-97)
#define NIEROUT_SHUTDOWN       (-98)
#define NIEROUT_INFO_DENIED    (-99)
#define NIEROUT_OVERFLOW       (-100)
#define NIEROUT_MODE_DENIED    (-101)
#define NIEROUT_NOCLIENT       (-102)
#define NIEROUT_EXTERN         (-103)
#define NIEROUT_VTL_FAILURE    (-104)

/* Protocol-family bits. */
#define NI_PROTO_FAM_UNSPEC 0
/* Each family has its own bit, so values can be combined: IPv4 with IPv6 gives 2 | 4 = 6. The
   unspecified value is 0 and has to be compared, as a bit test never finds it. */
#define NI_PROTO_FAM_LOCAL  1
#define NI_PROTO_FAM_IPv4   2
#define NI_PROTO_FAM_IPv6   4

/* Buffer lengths (terminator included). */
#define NI_IPv4ADDR_STR_LEN  16
/* The longest IPv6 text has a dotted IPv4 tail: 30 characters of hex groups and colons plus 15
   make 45, and the terminator makes 46. */
#define NI_NODEADDR_STR_LEN  46
/* Twice 46: two texts of 45 characters, one separator and the terminator. */
#define NI_ADDRMASK_STR_LEN  92
/* The highest port, 65535, has five digits plus the terminator. */
#define NI_SERVNO_STR_LEN     6
#define NI_MAX_SERVNAME_LEN  32
#define NI_MAX_HOSTNAME_LEN  64
#define NI_UDS_PATH_LEN     108

#define NI_BLOCK (-1)

/* Exported data. */
extern const char* const NI_COMPNAME_STR;
extern uint64_t niTraceMask;
extern unsigned int NI_USE_IP_PROTO;
extern int ni_max_hdls;
extern NI_NODEADDR NI_ADDR_ANY_INIT;
extern const NI_NODEADDR NI_ADDR_ANY_I4_INIT;
extern NI_NODEADDR NI_ADDR_LOCAL_INIT;
extern const char* const NI_ADDR_ANY_STR_I4;
extern const char* const NI_LOCALHOST_STR;
extern const char* const NI_EINTERN_STR;
extern const char* const NI_EHOST_UNKNOWN_STR;
extern const char* const NI_ESERV_UNKNOWN_STR;
extern const char* const NI_ESERV_USED_STR;
extern const char* const NI_ETIMEOUT_STR;
extern const char* const NI_ECONN_BROKEN_STR;
extern const char* const NI_ECONN_REFUSED_STR;
extern const char* const NI_ECONN_PENDING_STR;
extern const char* const NI_EVERSION_STR;
extern const char* const NI_ENOFREEPORT_STR;
extern const char* const NI_EMYHOST_VERIFY_STR;

/* ---- node addresses and texts ---- */
NI_NODEADDR NiIPv4ToNodeAddr(uint32_t ipv4);
uint32_t NiNodeAddrToIPv4(const NI_NODEADDR* addr);
/* Nonzero means a match. The list check passes the peer first, then the rule's address and mask,
   and stops at the first rule that matches. */
int NiAddrMatch(const NI_NODEADDR* a, const NI_NODEADDR* b, const NI_NODEADDR* mask);
NIERR NiAddrToStr(const NI_NODEADDR* addr, char* buf, int bufLen, ...);
/* Returns the text itself, so the call can stand directly as a %s argument; the buffer must
   outlive the use of the result. */
const char* NiAddrToStr2(const NI_NODEADDR* addr, char* buf, int bufLen);
/* Returns 0 on success. The list code empties its buffer on any other result before printing it. */
NIERR NiAddrMaskToStr(const NI_NODEADDR* addr, const NI_NODEADDR* mask, char* buf, int bufLen);
NIERR NiGetLoopbackAddr(NI_NODEADDR* addr);
NIERR NiServToNo(const char* servName, uint16_t* port);
NIERR NiServToStr(uint16_t port, char* buf, int bufLen);
const char* NiServToStr2(uint16_t port, char* buf, int bufLen);
NIERR NiSecStr2(const char* in, char* out, int bufLen);
NIERR NiConvSiAddr(SI_SOCK* sock, const void* addr, int addrLen, const uint16_t* port,
                   NI_NODEADDR* nodeAddr, uint16_t* portOut, char* udsPath, int udsPathLen);
NIERR NiConvSiAddr2(SI_SOCK* sock, const void* sockAddr, int sockAddrLen, NI_NODEADDR* nodeAddr,
                    uint16_t* portOut, char* udsPath, int udsPathLen);
const char* NiIProtoFamName(unsigned int proto);
int NiIIPv6Active(void);
uint16_t NiNtohs(uint16_t v);
uint16_t NiHtons(uint16_t v);
int NiIsIPv4Mapped(const NI_NODEADDR* addr);

/* ---- address-text parsing ---- */
NIERR NiStrToAddrMask(const char* str, NI_NODEADDR* addr, NI_NODEADDR* mask, char* flag);
/* The result comes first here, whereas the other two parsers take the text first. */
NIERR NiStrToAddr(NI_NODEADDR* addr, const char* str);
NIERR NiStrToAddrAndPort(const char* str, NI_NODEADDR* addr, NI_NODEADDR* mask, uint16_t* port);
int NiAddrStrMatch(const char* a, const char* b);

/* ---- return codes ---- */
const char* NiIErrorName(int code, CTrcHandle traceFile);
const char* NiIErrorText(int code, CTrcHandle traceFile);
const char* NiErrName(int code);

/* ---- per-thread block and small public services ---- */
typedef struct NI_THR_GLOB {
    /* The texts are stored in the block itself, so a pointer to one is valid only while the block
       exists, and the next write to the array replaces what it shows. */
    char hostName[NI_MAX_HOSTNAME_LEN];
    char addrText[NI_NODEADDR_STR_LEN];
    NI_NODEADDR localAddr;
} NI_THR_GLOB;
NI_THR_GLOB* NiIGetThrGlob(void);
const char* NiAddrToHost(const NI_NODEADDR* addr);
const char* NiAddrToStrStatic(const NI_NODEADDR* addr, int flag);
int NiLocalCheck(const NI_NODEADDR* addr);
NIERR NiHSBufInit(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9);
NIERR NiITimeConstPasswordCheck(const char* refPw, const char* userPw);

#ifdef __cplusplus
}
#endif

#endif
