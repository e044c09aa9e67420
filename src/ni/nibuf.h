/* Network interface, buffered layer: message buffers under one heap
 * account, the buffered extension of a handle with its send and receive
 * queues, the route handshake, control operations of buffered handles and
 * the passing of open handles between local processes. */
#ifndef NIBUF_H
#define NIBUF_H

#include <stdint.h>

#include "nixxpub.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- message buffers ---- */
#define NIBUF_MAXALLOC 0x800000
#define NIBUF_TYPE_OWN 0
#define NIBUF_TYPE_DUP 1
#define NIBUF_TYPE_WRAP 2

typedef struct NIBUF {
    unsigned char* data;
    int32_t len;
    unsigned char* space;
    int32_t spaceLen;
    int32_t type;
    uint16_t refCount;
    void* freeFunc;
    uintptr_t uptr;
    struct NIBUF* next;
    struct NIBUF* prev;
} NIBUF;

typedef void (*NIBUF_FREE_FUNC)(NIBUF** ppBuffer);
typedef NIERR (*NIBUF_ALLOC_FUNC)(NIBUF** ppBuffer, int length, const char* name);

NIERR NiBufAlloc(NIBUF** ppBuffer, int length, const char* name);
NIERR NiBufAlloc2(NIBUF** ppBuffer, int length, const char* name, NIBUF_FREE_FUNC recycle);
NIERR NiBufWrap(NIBUF** ppBuffer, unsigned char* pData, int length, int spaceLen, NIBUF_FREE_FUNC pFreeFunc,
                uintptr_t uptr);
unsigned char* NiBufUnWrap(NIBUF** ppBuffer);
NIERR NiBufDup(NIBUF** ppBufferTo, NIBUF* pBufferFrom);
NIERR NiBufFree(NIBUF** ppBuffer);
NIERR NiBufFree2(NIBUF** ppBuffer);
uintptr_t NiBufGetPtr(const NIBUF* pBuffer);
NIERR NiBufIAlloc(NIBUF** ppBuffer, int length, const char* name, CTrcHandle* traceFile);
/* The library-wide heap account (bytes of own buffers not yet released). */
uint64_t NiBufIHeapUsed(void);
/* The heap limit (0 = none). */
uint32_t NiBufIHeapLimit(void);

/* ---- buffered extension of a handle ---- */
#define NI_BUFSTAT_OFF 0
/* Parameter NIHP_BUFSTAT of a plain handle: switch buffering on. */
#define NI_BUFSTAT_ON 1
#define NI_BUFSTAT_CONN_WAIT 1
#define NI_BUFSTAT_OK 2
#define NI_BUFSTAT_ERR 3
#define NI_BUFSTAT_ACCEPTING 4
#define NI_BUFSTAT_SENDING 5

/* Handle parameters of buffered handles. */
#define NIHP_TALKMODE 60
#define NIHP_BUFSTAT 61
#define NIHP_QUEUE_STATE 62
#define NIHP_ALLOC_FUNC 63
#define NIHP_MAX_QUEUE 64
#define NIHP_WARN_QUEUE 65
#define NIHP_MAX_MSGLEN 66
/* Data type of the allocation-function parameter (8-byte pointer). */
#define NI_DT_FUNCPTR 8
/* Global parameter of the buffered layer: the heap limit. */
#define NIP_BUF_MAXHEAP 30

typedef struct NIBUF_HDL {
    uint8_t status;
    uint8_t talkMode;
    uint8_t hsCount;
    NIBUF_ALLOC_FUNC allocFunc;
    uint32_t maxMsgLen;
    uint8_t written;
    NIBUF* mpOutQueue;
    NIBUF* mpNextUser;
    NIBUF* mpReadyQueue;
    uint32_t mUserQueueLen;
    uint32_t maxQueue;
    uint32_t warnQueue;
    NIBUF* mpInBuf;
    NIBUF* mpInMsg;
    uint8_t uds;
    /* The handle being passed, by number and table generation: a handle
     * closed meanwhile is never taken for the one that reuses its slot. */
    NI_HDL_REF mpSendHdl;
    /* 1 once its sockets are out: the transfer only waits for the peer's
     * confirmation, and a close of the passed handle no longer matters. */
    uint8_t passSent;
    void* mpPassHdlData;
    NITAB* mpAcceptedHdl;
    /* Select-set state: kept for the select-set hooks. */
    void* selSet;
    uint8_t selMode;
    uint8_t sockMode;
    uint8_t selStatus;
    uint8_t writeEvent;
} NIBUF_HDL;

/* Operations of a buffered handle, in slot order. */
typedef struct NIBUF_FUNCS {
    NIERR (*close)(NITAB* pHdl, NIBUF_HDL* pBufHdl);
    NIERR (*read)(NITAB* pHdl, NIBUF_HDL* pBufHdl, unsigned char* buffer, uint32_t size, int timeout,
                  uint32_t* read);
    NIERR (*write)(NITAB* pHdl, NIBUF_HDL* pBufHdl, const unsigned char* data, uint32_t len, int timeout,
                   uint32_t* written);
    NIERR (*getParam)(NITAB* pHdl, NIBUF_HDL* pBufHdl, NI_PARAM_DATA* p);
    NIERR (*setParam)(NITAB* pHdl, NIBUF_HDL* pBufHdl, NI_PARAM_DATA* p);
    NIERR (*peek)(NITAB* pHdl, NIBUF_HDL* pBufHdl, int timeout, uint32_t* len, int forRead);
} NIBUF_FUNCS;

/* The notice marker that mpInMsg may hold instead of a message. */
extern NIBUF niBufNotice;

/* Recomputes the select state of a buffered handle after anything that
 * changes what is ready (nibufsel.cpp): the socket events its select set
 * watches and its place on the set's ready list. pData is handed to the
 * socket set, force re-tells the set, quiet neither tells the socket set
 * nor traces. */
#ifdef __cplusplus
NIERR NiBufISelUpdate(NITAB* pHdl, NIBUF_HDL* pBufHdl, void* pData = 0, int force = 0, int quiet = 0);
#else
NIERR NiBufISelUpdate(NITAB* pHdl, NIBUF_HDL* pBufHdl, void* pData, int force, int quiet);
#endif
/* A handle losing its extension leaves the ready list of its select set;
 * its socket goes on with the user's read and write interest. */
void NiBufISelDetach(NITAB* pHdl, NIBUF_HDL* pBufHdl);

typedef NIERR (*NIBUF_EXIT_FUNC)(void);
typedef NIERR (*NIBUF_EVENT_FUNC)(NITAB* pHdl, NIBUF_HDL* pBufHdl, int opCode, int zero, const unsigned char* payload,
                                  uint32_t payloadLen);

const char* NiBufIStatusText(uint8_t status);
void NiBufISetStatus(NITAB* pHdl, NIBUF_HDL* b, uint8_t status);
NIERR NiBufIHdlInit(NITAB* pHdl);
NIERR NiBufIGetBufHdl(NITAB* pHdl, NIBUF_HDL** ppBufHdl);
NIERR NiBufISetHS(NITAB* pHdl, NIBUF_HDL* b, int open);
NIERR NiBufISetExtFunc(NIBUF_EXIT_FUNC exitFunc, NIBUF_EVENT_FUNC eventFunc, CTrcHandle* traceFile);
NIERR NiBufISetExtFunc2(NIBUF_EXIT_FUNC exitFunc, NIBUF_EVENT_FUNC eventFunc, CTrcHandle* traceFile, int verbose);
/* The registered event function for an operation this layer does not know:
 * NIEINVAL when none is registered or it does not take the code. */
NIERR NiBufICallEventFunc(NITAB* pHdl, NIBUF_HDL* b, int opCode, const unsigned char* payload, uint32_t payloadLen);
NIERR NiBufICallExitFunc(void);
NIERR NiBufIExit(void);
NIERR NiBufISetParam(NI_PARAM_DATA* p);
NIERR NiBufIGetParam(NI_PARAM_DATA* p);
NIERR NiBufIGetHdlParam(NITAB* pHdl, NIBUF_HDL* b, NI_PARAM_DATA* p);
NIERR NiBufISetHdlParam(NITAB* pHdl, NIBUF_HDL* b, NI_PARAM_DATA* p);
/* Table of a handle, or NULL for a plain one. */
const NIBUF_FUNCS* NiBufIFuncs(const NITAB* pHdl);

/* ---- queues, send and receive ---- */
NIERR NiBufICallAlloc(NITAB* pHdl, NIBUF_HDL* b, NIBUF** ppBuf, int length, const char* name);
NIERR NiBufICopyTo(NITAB* pHdl, NIBUF_HDL* b, NIBUF** ppBuf, const unsigned char* data, int length);
NIERR NiBufIPrivWrite(NITAB* pHdl, NIBUF_HDL* b, NIBUF** ppBuf, const unsigned char* data, uint32_t len, int timeout);
NIERR NiBufISendReadyQueue(NITAB* pHdl, NIBUF_HDL* b, int timeout);
NIERR NiBufIAddToUserQueue(NITAB* pHdl, NIBUF_HDL* b, NIBUF** ppBuf, const unsigned char* data, uint32_t len);
void NiBufIRemoveFromUserQueue(NITAB* pHdl, NIBUF_HDL* b, int keep);
NIERR NiBufIEmptyOutQueue(NITAB* pHdl, NIBUF_HDL* b, int timeout);
NIERR NiBufIFinishHandshake(NITAB* pHdl, NIBUF_HDL* b, int timeout);
NIERR NiBufIIn(NITAB* pHdl, NIBUF_HDL* b, int timeout);
/* Reads until the route handshake of a handle in CONN_WAIT ends: control
 * messages of the hop before its answer (its own NI_PING) are handled on
 * the way; NIETIMEOUT when the time runs out first (timeout -1: no limit). */
NIERR NiBufIAwaitHandshake(NITAB* pHdl, NIBUF_HDL* b, int timeout);
NIERR NiBufITryToRead(NITAB* pHdl, NIBUF_HDL* b, int timeout);
NIERR NiBufIWriteUserMsg(NITAB* pHdl, NIBUF_HDL* b, const unsigned char* data, uint32_t len, int timeout);
NIERR NiBufISetError(NITAB* pHdl, NIBUF_HDL* b, NIERR rc);
NIERR NiBufICheckError(NITAB* pHdl, NIBUF_HDL* b);
NIERR NiBufIClose(NITAB* pHdl, NIBUF_HDL* b);
void NiBufIDumpOutQueue(NITAB* pHdl, NIBUF_HDL* b, int level);
NIERR NiBufIRead(NITAB* pHdl, NIBUF_HDL* b, unsigned char* buffer, uint32_t size, int timeout, uint32_t* read);
NIERR NiBufIWrite(NITAB* pHdl, NIBUF_HDL* b, const unsigned char* data, uint32_t len, int timeout, uint32_t* written);
NIERR NiBufIPeek(NITAB* pHdl, NIBUF_HDL* b, int timeout, uint32_t* len, int forRead);
/* Bytes waiting in the out list (forRead 0) or in the receive slots. */
uint32_t NiBufIPendingLen(const NITAB* pHdl, int forRead);

NIERR NiBufSend(NI_HDL hdl, NIBUF** ppBuffer, int timeout);
NIERR NiBufReceive(NI_HDL hdl, NIBUF** ppBuffer, int timeout);
NIERR NiBufCheckPendingConn(NI_HDL hdl, int timeout);

/* ---- handle passing ---- */
#define NI_OPCODE_READY_FOR_HDL 5
#define NI_OPCODE_HDL_ACCEPTED 6
#define NI_OPCODE_HDL_OFFER 8
NIERR NiBufSendHandle(NI_HDL hdl, NI_HDL passHdl, int timeout, int param);
NIERR NiBufGetSentHdl(NI_HDL hdl, int timeout, NI_HDL* pOutHandle);
NIERR NiBufISendSocket(NITAB* pHdl, NIBUF_HDL* b, SI_SOCK* sock, unsigned int pid);
NIERR NiBufIAcceptSentHdl(NITAB* pHdl, NIBUF_HDL* b, int timeout);
/* A handle is being closed: a transfer that was passing it ends, and the
 * handle carrying it keeps an error (its peer waits for a handle that will
 * not come). */
void NiBufIHdlClosing(NITAB* pHdl);
/* An extension going away: a transfer it runs is dropped. */
void NiBufIDropTransfer(NIBUF_HDL* pBufHdl);
/* Operations 5, 6 and 8 arriving on a buffered handle. */
NIERR NiBufIProcPassOp(NITAB* pHdl, NIBUF_HDL* b, int opCode, const unsigned char* payload, uint32_t payloadLen);

/* ---- public constructors of buffered handles ---- */
NIERR NiBufHandle(const char* pHostName, const char* pServName, int timeout, NI_HDL* pHandle);
NIERR NiBufRawHandle(const char* pHostName, const char* pServName, int timeout, NI_HDL* pHandle);
NIERR NiBufHandleForProto(const char* pHostName, const char* pServName, unsigned protocol, int timeout,
                          NI_HDL* pHandle);
NIERR NiBufRawHandleForProto(const char* pHostName, const char* pServName, unsigned protocol, int timeout,
                             NI_HDL* pHandle);
NIERR NiBufHandleForAddr(const NI_NODEADDR* pNodeAddr, int servNo, int timeout, NI_HDL* pHandle);
NIERR NiBufRawHandleForAddr(const NI_NODEADDR* pNodeAddr, int servNo, int timeout, NI_HDL* pHandle);
NIERR NiHandleEx(const char* pHostName, const char* pServName, unsigned protocol, unsigned char talkMode,
                 unsigned char buffered, int timeout, CTrcHandle* traceFile, NI_HDL* pHandle);
NIERR NiHandleForAddrEx(const NI_NODEADDR* pNodeAddr, int servNo, unsigned protocol, unsigned char talkMode,
                        unsigned char buffered, int timeout, CTrcHandle* traceFile, NI_HDL* pHandle);
NIERR NiBufServerHandle(const char* pServName, NI_HDL* pHandle);
NIERR NiBufServerHandleForPort(uint16_t* pServNo, NI_HDL* pHandle);
NIERR NiBufServerHandleForAddr(const NI_NODEADDR* pNodeAddr, uint16_t* pServNo, NI_HDL* pHandle);

#ifdef __cplusplus
}
#endif

#endif
