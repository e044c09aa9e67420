/* Network interface, handle layer: the handle record and its states, the
 * typed parameter record, and the internal operations of the handle table,
 * connection set-up, framing, waiting and routes shared by the public
 * calls. */
#ifndef NITAB_H
#define NITAB_H

#include <stdint.h>

#include "nixxi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NI_INVALID_SOCK (-1)
#define NI_MAX_HDLS 0x8000
#define NI_ROUTE_AREA 10000
/* Most hops a route record holds (its hop counts are one byte each). */
#define NI_ROUTE_MAX_HOPS 255

/* Handle states; the high nibble is the class. */
#define NI_FREE            0x00
#define NI_INITIAL_LIS     0x01
#define NI_INITIAL_RIL     0x02
#define NI_INITIAL_CON     0x03
#define NI_LISTEN          0x11
#define NI_RI_LISTEN       0x22
#define NI_CONN_WAIT       0x34
#define NI_CONNECTED       0x35
#define NI_ACCEPTED        0x36
#define NI_DG_CONNECTED    0x47
#define NI_DG_UNCONNECTED  0x48

/* Talk modes. */
#define NI_MESG_IO 0
#define NI_RAW_IO  1
#define NI_ROUT_IO 2

/* Keep-alive check status. */
#define NI_CHECKINT 2

struct NITAB;
typedef NIERR (*NiAcceptInitFunc)(struct NITAB* pHdl);

typedef struct NITAB {
    struct NITAB* mNext;
    struct NITAB* mPrev;
    struct NITAB* mTcNext;
    struct NITAB* mTcPrev;
    int32_t mHdl;
    uint8_t mType;
    uint8_t mBlockMode;
    uint8_t mTrace;
    CTrcHandle* mTraceFile;
    int64_t mStartTime;
    uint8_t mSelFlags;
    uint8_t mOptFlags;
    uint8_t mInTcList;
    union {
        struct {
            NI_NODEADDR mPeerAddr;
            uint16_t mPeerPort;
            SI_SOCK mSocket;
        } con;
        struct {
            SI_SOCK mIPSocket;
            SI_SOCK mUDSocket;
            NiAcceptInitFunc mAcceptInit;
        } lis;
    };
    uint8_t mSingleRead;
    union {
        uint32_t mPendDataLenToRead;
        void* mAcl;
    };
    uint8_t mRdHdrLen;
    unsigned char mRdHdr[4];
    uint32_t mPendDataLenToWrite;
    uint8_t mWrHdrLen;
    unsigned char mWrHdr[4];
    uint8_t mReadRoad;
    uint8_t mAlCounted;
    uint8_t mCheckStatus;
    int32_t mPendPings;
    uint64_t mOutOctets;
    uint64_t mInOctets;
    uint32_t mOutMsgs;
    uint32_t mInMsgs;
    void* mpBuf;
    void* mpBufFuncs;
    int64_t mTcCheckTime;
    uint64_t mTcInOctets;
    uint64_t mTcOutOctets;
    uint32_t mTcInMsgs;
    uint32_t mTcOutMsgs;
    /* The message counts asked for: the 32-bit counters and thresholds may
     * wrap between adding and checking, the distance to the threshold does
     * not. */
    uint32_t mTcInMsgsWanted;
    uint32_t mTcOutMsgsWanted;
    void* mTcUserData;
    void (*mTcCallback)(int, void*);
    /* 1 once a received length header was refused: the byte stream has lost
     * its framing and every further message read fails. */
    uint8_t mRdBroken;
    /* 1 while a version request waits for its reply. */
    uint8_t mVersionReq;
    /* 1 once the connection was led through a router hop: it ends at the
     * router, so a buffered extension made for it later never passes
     * handles, whatever its first hop's socket. */
    uint8_t mRouted;
} NITAB;

/* Typed parameter record. */
#define NI_DT_BOOL      1
#define NI_DT_RAW       2
#define NI_DT_USHORT    3
#define NI_DT_UINT      4
#define NI_DT_NODEADDR  5
#define NI_DT_VOIDPTR   6
#define NI_DT_UCPTR     7

#define NIP_PORTRANGE        1
#define NIP_MAXPORT          2
#define NIP_MINPORT          3
#define NIP_HBUF_CMD         4
#define NIP_HSBUF_INDEX      5
#define NIP_NI_VERSION       6
#define NIP_FRAGTEST         9
#define NIP_CONNLOCAL       10
#define NIP_UDS_PATH        11
#define NIP_QUEUE_LEN       12
#define NIP_QTEST           13
#define NIP_LOCAL_ADDR      14
#define NIP_HSBUF_TRCLIMIT  15
#define NIP_HSBUF_TIMEFUNC  16
#define NIP_TRACE_ALL       17
#define NIP_INC_SERV_NO     18
#define NIP_CONT_IN_RANDE   19
#define NIP_POLL_TRCLIMIT   20
#define NIP_HBUF_TIMEOUT    21
#define NIP_HBUF_TIMEOUT_INV 22
#define NIP_SOCK_BUFFER_SIZE 23

typedef struct NI_PARAM_DATA {
    uint8_t param;
    uint8_t datatype;
    union {
        uint8_t bool_val;
        uint8_t raw_val;
        uint16_t ushort_val;
        uint32_t uint_val;
        void* voidptr_val;
        unsigned char* ucptr_val;
        NI_NODEADDR nodeaddr_val;
    } value;
} NI_PARAM_DATA;

/* ---- exported data ---- */
extern NITAB* nitab;
extern int16_t niIsInitialized;
extern unsigned int nip_pollTrcLimit;
extern void* pRiData;

/* ---- process-wide settings of the handle layer ---- */
typedef struct NI_GLOBAL_PARAMS {
    uint8_t portRange;
    uint16_t maxPort;
    uint16_t minPort;
    uint32_t fragTest;
    uint8_t connLocal;
    char udsPath[105];
    uint32_t queueLen;
    uint32_t qtest;
    uint8_t traceAll;
    uint8_t incServNo;
    uint8_t contInRange;
    uint32_t sockBufSize;
    uint8_t connRestriction;
} NI_GLOBAL_PARAMS;
extern NI_GLOBAL_PARAMS niGlobParams;

/* ---- handle table ---- */
NIERR NiICreateHandle(NITAB** ppHdl, uint8_t type, CTrcHandle* traceFile);
void NiISetState(NITAB* pHdl, uint8_t state, const char* callerName);
const char* NiIStateName(uint8_t state);
typedef void (*NiIWalkFunc)(NITAB* pHdl, void* arg);
void NiIWalkNitab(NiIWalkFunc cb, void* arg);
void NiIHdlResetTrace(NITAB* pHdl, void* arg);
void NiIHdlDump3(NITAB* pHdl, void* arg);
void NiITstWalk(void);
NIERR NiIHdlDump(NITAB* pHdl, char* buffer, int bufferLen);
int NiIHdlIsUds(const NITAB* pHdl);
uint32_t NiIPendingLen(const NITAB* pHdl, int forRead, int ignoreBuffer);
void NiIPollDump(const SI_POLL_FD* fds, int count, int level);
/* Record of a valid handle or NULL. */
NITAB* NiIGetHdl(int hdl);
/* Record of a valid handle; otherwise NULL with the error set and traced for
 * caller fn at file/line (handle -1 traced at level 2 only when quietUnset). */
NITAB* NiICheckHdl(int hdl, const char* fn, const char* file, int line, bool quietUnset);
/* A holder's reference to a handle record that may outlive the handle
 * table (NiExit frees it, NiInit builds a new one whose handle numbers
 * start again): the handle number and the table it was taken from. */
typedef struct NI_HDL_REF {
    int hdl;             /* handle number, -1: none */
    uint32_t tableGen;   /* generation of the handle table */
} NI_HDL_REF;
#define NI_HDL_REF_NONE {-1, 0}
/* The generation of the current handle table. */
uint32_t NiIHdlTableGen(void);
void NiIHdlRefSet(NI_HDL_REF* ref, const NITAB* pHdl);
/* The record while the handle still lives in the table it was taken
 * from; NULL when it is gone (closed, or the table released since). */
NITAB* NiIHdlRefGet(const NI_HDL_REF* ref);
/* The record given back to the free list (state NI_FREE). */
void NiIFreeRecord(NITAB* pHdl);
CTrcHandle NiIHdlTrc(const NITAB* pHdl);
int NiIHdlLevel(const NITAB* pHdl, int level);

/* ---- initialisation ---- */
NIERR NiInit(void);
NIERR NiInit2(int maxHandles);
NIERR NiInit3(unsigned int maxHandles, unsigned long reserved);
NIERR NiExit(void);
NIERR NiThrInit(void);
void NiThrFree(NI_THR_GLOB* block);
NIERR NiIInit(int maxHandles);
NIERR NiIExit(void);
NIERR NiIInitHook(void);
NIERR NiIExtExit(void);
int NiIThrInit(void);
void NiIThrFree(void* block);
/* The thread key of the per-thread blocks: created by NiIInit, deleted by
 * NiIExit (with the calling thread's block); get and set act on the
 * calling thread's value. */
int NiIThrKeyCreate(void);
void NiIThrKeyDelete(void);
NI_THR_GLOB* NiIThrKeyGet(void);
int NiIThrKeySet(NI_THR_GLOB* block);

/* ---- global parameters ---- */
NIERR NiSetParamEx(NI_PARAM_DATA* p);
NIERR NiGetParamEx(NI_PARAM_DATA* p);
NIERR NiSetSiTrace(uint64_t mask);
NIERR NiEnableSiTrace(uint64_t bits);
NIERR NiDisableSiTrace(uint64_t bits);
NIERR NiEnableTrace(uint64_t bits);
NIERR NiDisableTrace(uint64_t bits);
uint64_t NiGetSiTrace(void);
NIERR NiSetConnRestriction(uint8_t value);
int NiIUseConnLocal(int requested);

/* ---- reverse-invoke stubs ---- */
NIERR NiIRiSrvProcEvent(void* sel, ...);
NITAB* NiIRiCliGetHdl(void* any, ...);
NIERR NiIRiSrvCloseHandle(NITAB* pHdl, ...);
NIERR NiIRiSrvAccept(NITAB* pHdl, ...);
NIERR NiIRiSrvPeek(NITAB* pHdl, ...);
NIERR NiIRiCliConnect(void* any, int* pOutHdl);
NIERR NiIRiCliAccept(NITAB* pHdl, ...);
NIERR NiIRiExit(void);

/* ---- connection set-up ---- */
#define NI_SHUT_RD   0
#define NI_SHUT_WR   1
#define NI_SHUT_RDWR 2
NIERR NiIInitSocket(NITAB* pHdl, SI_SOCK* sock);
NIERR NiIMakeSockAddr(NITAB* pHdl, SI_SOCK* sock, const NI_NODEADDR* addr, uint16_t port,
                      unsigned char* out, int* outLen);
NIERR NiIBind(NITAB* pHdl, const NI_NODEADDR* addr, uint16_t* port, int udsRequired);
NIERR NiIConnectSocket(NITAB* pHdl, const NI_NODEADDR* addr, uint16_t port, int timeout,
                       int recordErr);
NIERR NiICheckPendConnection(NITAB* pHdl, int timeout, int setState);
NIERR NiIConnect(const NI_NODEADDR* addr, uint16_t port, unsigned flags, int timeout,
                 CTrcHandle* traceFile, NITAB** ppHdl);
NIERR NiIListen(const NI_NODEADDR* addr, uint16_t* port, unsigned flags, int buffered,
                int retry, NITAB** ppHdl);
NIERR NiIAccept(NITAB* pLis, int timeout, CTrcHandle* traceFile, NITAB** ppHdl);
NIERR NiICloseHandle(NITAB* pHdl, int removeFile);
void NiICloseAllHandles(void);
NIERR NiIShutdownHandle(NITAB* pHdl, int how);
NIERR NiIBlockMode(NITAB* pHdl, int blocking, int onlyIfChanged);
/* Address trace lines: fmt, formatted with the arguments, keeps one "%s"
 * (written "%%s" in fmt) that receives the address text; the line is
 * written at the given level into the handle's trace file (the default
 * one without a handle). resolve: host and service names from the name
 * buffers instead of numbers. Ports in network order. The peer form takes
 * the handle's peer (for a Unix-domain socket the path of the peer, or
 * with ownName of the socket itself, else "UDS addr (<port>)"); the socket
 * form a socket-layer address of the socket's family. */
void NiITraceAddr(const NITAB* pHdl, const NI_NODEADDR* addr, uint16_t port, int resolve, int level,
                  const char* fmt, ...) __attribute__((format(printf, 6, 7)));
void NiITracePeerAddr(NITAB* pHdl, int ownName, int resolve, int level, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
void NiITraceSockAddr(NITAB* pHdl, SI_SOCK* sock, const void* siAddr, uint16_t port, int resolve, int level,
                      const char* fmt, ...) __attribute__((format(printf, 7, 8)));
/* "hdl N took local address A" for a connection handle's socket (level 2,
 * 1 with the handle's own trace); a failing name query is traced at level 1. */
void NiITraceLocalAddr(NITAB* pHdl, const char* fn);
/* The ends of a connection as the framing lines show them: the peer's
 * address and port ("addr:port") from the handle, and the own port of its
 * socket in host order (0 when the socket cannot be asked). */
void NiIPeerText(const NITAB* pHdl, char* text, size_t size);
int NiIOwnPort(NITAB* pHdl);
NIERR NiIGetPeerName(NITAB* pHdl, SI_SOCK* sock, NI_NODEADDR* addr, uint16_t* port, char* text,
                     int textLen, int recordErr);
NIERR NiIGetSockName(NITAB* pHdl, SI_SOCK* sock, NI_NODEADDR* addr, uint16_t* port, char* text,
                     int textLen, int recordErr);
/* Path of the Unix-domain socket for a port in host order. */
void NiIUdsPath(uint16_t port, char* out, int size);
/* 1 when a path names a socket file owned by this user or by root. */
int NiIUdsTrusted(const char* path);
/* 1 when a Unix-domain path pattern holds exactly one integer conversion. */
int NiIUdsPatternOk(const char* pattern);

/* ---- socket options ---- */
NIERR NiISetSockOpt(NITAB* pHdl, int level, int option, SI_OPT_VALUE* value, const char* valueText);
NIERR NiIGetSockOpt(NITAB* pHdl, int level, int option, SI_OPT_VALUE* value);

/* ---- waiting ---- */
NIERR NiIPeek(NITAB* pHdl, unsigned char direction, int timeout);
NIERR NiIPeekListen(NITAB* pHdl, int timeout, SI_SOCK** ppReady);
NIERR NiIPoll(SI_POLL_FD* fds, unsigned count, int timeout, int* ready);
NIERR NiISelect(SI_FD_SET* rd, SI_FD_SET* wr, int timeout, int* ready);
NIERR NiIHdlGetStatus(NITAB* pHdl);

/* ---- framing ---- */
NIERR NiIWrite(NITAB* pHdl, const unsigned char* data, uint32_t dataLen, int timeout, int mode,
               uint32_t* written);
NIERR NiIRead(NITAB* pHdl, unsigned char* buffer, uint32_t bufferLen, int timeout, int mode,
              uint32_t* read);
NIERR NiICheck(NITAB* pHdl, int timeout, int ping, uint32_t* sent);
NIERR NiICheck2(NITAB* pHdl, int timeout, int* pending);
NIERR NiICheck2Cancel(NITAB* pHdl);
/* Control messages inside the message framing. An "NI_RTERR" message is the
 * magic with its 0, the sender's NI version, an operation code, 0, a
 * big-endian return code and error-information length L, the error
 * information in network form, the payload and four trailing bytes. */
#define NI_OPCODE_ERROR       0
#define NI_OPCODE_VERSION_REQ 1
#define NI_OPCODE_VERSION_REP 2
/* Sends one "NI_RTERR" message carrying rc, opCode, the current error
 * information (which is cleared) and the payload. */
NIERR NiBufISendMsg2(NITAB* pHdl, int timeout, NIERR rc, int opCode, const void* payload, uint32_t payloadLen);
/* Sends an operation (return code NIEVERSION). */
NIERR NiBufISendMsg(NITAB* pHdl, int timeout, int opCode, const void* payload, uint32_t payloadLen);
/* Sends the current error information (operation 0) with rc. */
NIERR NiBufISendErr(NITAB* pHdl, int timeout, NIERR rc);
/* Examines one message read in message mode: 0 with *len unchanged for a
 * user message; NIEOPCODE when a control message was consumed (*len = 0,
 * *code = the peer's code of an error message, else 0); NIEPING for the
 * "NI_PONG" answer to a check; 0 with *len = 1 and data[0] = the peer's
 * version for the reply to a pending version request. */
NIERR NiBufIProcMsg(NITAB* pHdl, unsigned char* data, uint32_t* len, int timeout, NIERR* code, int* version);

/* ---- routes ---- */
typedef struct NI_ROUTE {
    char magic[8];
    unsigned char zero;
    unsigned char version;
    unsigned char niVersion;
    unsigned char hops;
    unsigned char talkMode;
    unsigned char r1;
    unsigned char r2;
    unsigned char toGo;
    unsigned char usedLen[4];
    unsigned char nextOff[4];
    unsigned char area[NI_ROUTE_AREA];
} NI_ROUTE;
typedef struct NI_ROUTE_ENTRY {
    char hostName[64];
    char servName[32];
} NI_ROUTE_ENTRY;
NIERR NiBufIHostToRoute(const char* host, const char* serv, unsigned char talkMode,
                        CTrcHandle* traceFile, NI_ROUTE* route);
NIERR NiBufIAddRouteEntry(const char* host, const char* serv, const char* pw,
                          CTrcHandle* traceFile, NI_ROUTE* route);
NIERR NiBufIRouteGetNext(const NI_ROUTE* route, uint32_t* offset, unsigned protocol,
                         CTrcHandle* traceFile, char* host, char* serv, char* pw,
                         NI_NODEADDR* addr, uint16_t* port, unsigned char* pos);
NIERR NiBufIRouteToTable(int* count, const NI_ROUTE* route, NI_ROUTE_ENTRY* table, int size,
                         CTrcHandle* traceFile);
uint32_t NiIRouteUsedLen(const NI_ROUTE* route);
NIERR NiBufIConnect(const char* host, const char* serv, const NI_NODEADDR* addr, uint16_t port,
                    unsigned protocol, int timeout, int raw, int buffered, CTrcHandle* traceFile,
                    NITAB** ppHdl);

#ifdef __cplusplus
}
#endif

#endif
