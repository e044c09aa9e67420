/* Network interface, public calls on handles: constructors, accept, read,
 * write, peek, keep-alive checks, accessors, close and parameters. */
#ifndef NIXXPUB_H
#define NIXXPUB_H

#include "nitab.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A handle number packs a table index and a reuse counter: the low three bits count the uses of
   the record, the rest is the index. The first handle made in record 5 is 41 (5 * 8 + 1), the next
   one there 42. Treat it as opaque outside the table code; -1 is the usual value for "no handle". */
typedef int NI_HDL;
#define NI_READ  1
#define NI_WRITE 2
#define NI_FINDSERV_OS 0

/* C linkage allows one function per name, so each way to name the target has a constructor name of
   its own. The new handle travels through pHandle, the return value is left for the error code. */
NIERR NiHandle(const char* pHostName, const char* pServName, int timeout, NI_HDL* pHandle);
NIERR NiRawHandle(const char* pHostName, const char* pServName, int timeout, NI_HDL* pHandle);
NIERR NiHandleForProto(const char* pHostName, const char* pServName, unsigned protocol, int timeout, NI_HDL* pHandle);
NIERR NiRawHandleForProto(const char* pHostName, const char* pServName, unsigned protocol, int timeout,
                          NI_HDL* pHandle);
NIERR NiHandleForAddr(const NI_NODEADDR* pNodeAddr, int servNo, int timeout, NI_HDL* pHandle);
NIERR NiRawHandleForAddr(const NI_NODEADDR* pNodeAddr, int servNo, int timeout, NI_HDL* pHandle);
NIERR NiServerHandle(const char* pServName, NI_HDL* pHandle);
/* The port goes in by pointer to writable storage, unlike the plain int of NiHandleForAddr, so the
   caller needs a uint16_t variable and cannot pass a literal. */
NIERR NiServerHandleForPort(uint16_t* pServNo, NI_HDL* pHandle);
NIERR NiServerHandleForAddr(const NI_NODEADDR* pNodeAddr, uint16_t* pServNo, NI_HDL* pHandle);
NIERR NiServerHandleEx(const NI_NODEADDR* pNodeAddr, uint16_t* pServNo, unsigned protocol, int buffered,
                       NI_HDL* pHandle);
/* Handle records keep the address of a trace handle, not a copy, and read through it at each trace
   (see NiICreateHandle and NiIHdlTrc). A variable attached to a handle this way must live as long
   as that handle. */
NIERR NiAcceptEx2(NI_HDL listenHdl, int timeout, CTrcHandle* traceFile, NI_HDL* pOutHandle, NI_NODEADDR* pPeerAddr,
                  uint16_t* pPeerPort);
NIERR NiAcceptEx(NI_HDL listenHdl, int timeout, NI_HDL* pOutHandle, NI_NODEADDR* pPeerAddr, uint16_t* pPeerPort);

NIERR NiRead(NI_HDL hdl, unsigned char* pBuffer, int bufferLen, int timeout, unsigned int* pRead);
NIERR NiRawRead(NI_HDL hdl, unsigned char* pBuffer, int bufferLen, int timeout, unsigned int* pRead);
NIERR NiWrite(NI_HDL hdl, const char* pData, int dataLen, int timeout, unsigned int* pWritten);
NIERR NiRawWrite(NI_HDL hdl, const char* pData, int dataLen, int timeout, unsigned int* pWritten);
NIERR NiPeekEx(NI_HDL hdl, int mode, unsigned char direct, int timeout);
NIERR NiReadPeek(NI_HDL hdl, int timeout);
NIERR NiWritePeek(NI_HDL hdl, int timeout);
NIERR NiSockReadPeek(NI_HDL hdl, int timeout);
NIERR NiSockWritePeek(NI_HDL hdl, int timeout);
NIERR NiCheckEx(NI_HDL hdl, int timeout, unsigned char ping, unsigned int* pSent);
NIERR NiCheck2(NI_HDL hdl, int timeout, int* pFailCount);
NIERR NiCheck2Cancel(NI_HDL hdl);
int NiReadPending(NI_HDL hdl);
int NiWritePending(NI_HDL hdl);
NIERR NiGetPeerVersion(NI_HDL hdl, int timeout, int* pPeerVersion);
NIERR NiShutdownHandle(NI_HDL hdl, unsigned int howto);
NIERR NiHdlToSock(NI_HDL hdl, int* pSocketNo);
NIERR NiHdlToSocket(NI_HDL hdl, int* pSocketNo);
void NiWait(int milliSec);
NIERR NiErrSet(NIERR rc);

/* A released record goes back to the free list and may soon serve another connection under the
   next number. Drop the old number after closing: the counter has eight values, so the eighth
   reuse of a record brings the same number back. */
NIERR NiCloseHandle(NI_HDL hdl);
NIERR NiCloseHandleKP(NI_HDL hdl);
NIERR NiGetSiSocket(NI_HDL hdl, SI_SOCK* pSocket);
NIERR NiHdlGetStatus(NI_HDL hdl);
NIERR NiHdlSetBlockmode(NI_HDL hdl, unsigned char blocking);
NIERR NiSetSingleRead(NI_HDL hdl, unsigned char flag);
NIERR NiHdlGetName(NI_HDL hdl, NI_NODEADDR* pNodeAddr, uint16_t* pServNo, char* pText, int textLen);
NIERR NiHdlGetPeer(NI_HDL hdl, NI_NODEADDR* pNodeAddr, uint16_t* pServNo, char* pText, int textLen);
NIERR NiHdlDump(NI_HDL hdl);
/* The text built by NiIHdlDump is cut at 511 characters, so 512 bytes hold it with its terminator;
   a buffer that is too short gets NIETOO_SMALL and no partial text. */
NIERR NiHdlDump2(NI_HDL hdl, char* pBuffer, int bufferLen);
void NiHdlDumpAll(void);
void NiHdlTraceAllOff(void);
void NiHdlTraceAllOn(void);
int NiGetHdlTblIdx(NI_HDL hdl);
int64_t NiHdlGetStartTime(NI_HDL hdl);
int NiHdlGetConStat(NI_HDL hdl);
/* Message counts are 32 bits wide and wrap after 4294967295, while the octet counts below have 64
   bits. Take differences in unsigned arithmetic when sampling them. */
uint32_t NiHdlGetInMsgs(NI_HDL hdl);
uint32_t NiHdlGetOutMsgs(NI_HDL hdl);
uint64_t NiHdlGetInOctets(NI_HDL hdl);
uint64_t NiHdlGetOutOctets(NI_HDL hdl);
int NiGetSingleRead(NI_HDL hdl);
int NiHdlGetTrace(NI_HDL hdl);
NIERR NiHdlSetTrace(NI_HDL hdl, unsigned char on);
int NiHdlGetBlockmode(NI_HDL hdl);
NIERR NiHdlGetSavedPeer(NI_HDL hdl, NI_NODEADDR* pNodeAddr, uint16_t* pServNo);
NIERR NiSockToHdl(int socketNo, NI_HDL* pHandle);
NIERR NiSetParam(int param, int value);
int NiGetParam(unsigned int param);
unsigned NiGetHdlProto(NI_HDL hdl);
int NiGetMaxSockets(int count);
NIERR NiGetHdlParamEx(NI_HDL hdl, NI_PARAM_DATA* p);
NIERR NiSetHdlParamEx(NI_HDL hdl, NI_PARAM_DATA* p);
NIERR NiGetHdlParam(NI_HDL hdl, int param, int* pValue);
/* The value goes in by pointer even when setting, unlike NiSetParam, which takes a plain int. */
NIERR NiSetHdlParam(NI_HDL hdl, int param, int* pValue);

NIERR NiSetTCP_NoDelay(NI_HDL hdl, int flag);
NIERR NiSetIP_MulticastTTL(NI_HDL hdl, int hops);
NIERR NiSetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR ifAddr);
NIERR NiSetSO_RcvBuf(NI_HDL hdl, int size);
NIERR NiSetSO_SndBuf(NI_HDL hdl, int size);
NIERR NiSetSO_Linger(NI_HDL hdl, int onOff, int seconds);
NIERR NiSetSO_KeepAlive(NI_HDL hdl, int flag);
NIERR NiSetSO_ReuseAddr(NI_HDL hdl, unsigned char flag);
NIERR NiGetTCP_NoDelay(NI_HDL hdl, unsigned char* pValue);
NIERR NiGetIP_MulticastTTL(NI_HDL hdl, int* pHops);
NIERR NiGetIP_MulticastIF(NI_HDL hdl, NI_NODEADDR* pAddr);
NIERR NiGetSO_RcvBuf(NI_HDL hdl, int* pValue);
NIERR NiGetSO_SndBuf(NI_HDL hdl, int* pValue);
NIERR NiGetSO_Linger(NI_HDL hdl, unsigned char* pOnOff, int* pTimeout);
NIERR NiGetSO_KeepAlive(NI_HDL hdl, unsigned char* pValue);
NIERR NiGetSO_ReuseAddr(NI_HDL hdl, unsigned char* pValue);

/* Host and address conversions. */
NIERR NiHostToAddr(const char* pHostName, NI_NODEADDR* pNodeAddr);
NIERR NiHostToAddr2(const char* pHostName, unsigned protocol, NI_NODEADDR* pNodeAddr);
/* The double pointer lets the call hand back a list of its own choosing, with the size beside it;
   NiGetNodeAddrList works on an array the caller brings. */
NIERR NiHostToAddr3(const char* pHostName, unsigned protocol, NI_NODEADDR** ppNodeAddrList, unsigned int* pListSize);
NIERR NiAddrToHost2(const NI_NODEADDR* pNodeAddr, char* pHostName, int bufferLen);
NIERR NiAddrToHostCanon2(const NI_NODEADDR* pNodeAddr, char* pHostName, int bufferLen);
NIERR NiNoToServ2(int servNo, char* pServName, int bufferLen);
NIERR NiMyHostName(char* pHostName, int bufferLen);
NIERR NiGetOwnFQDN(char* pHostName, unsigned int bufferLen, char** ppDomain);
NIERR NiMyAddrCheck(const char* pMyHostName, NI_NODEADDR* pNodeAddr);
NIERR NiMyAddrVerify(const char* pMyHostName, int timeout, NI_NODEADDR* pNodeAddr);
int NiGuessDistance(const char* pHostNameA, const char* pHostNameB);
NIERR NiGetNodeAddrList(NI_NODEADDR* pNodeAddrList, void* unused, int maxEntries, unsigned int* pFound);
/* The list is an array of 6-byte rows, declared by the caller as unsigned char list[n][6]. The
   limit maxEntries counts rows, not bytes. */
NIERR NiGetMacAddrList(unsigned char (*pMacAddrList)[6], int maxEntries, unsigned int* pFound);
NIERR NiSetHBufValidTimeout(int seconds);
NIERR NiSetHBufInvalidTimeout(int seconds);
NIERR NiGetHBufValidTimeout(unsigned int* pSeconds);
NIERR NiGetHBufInvalidTimeout(unsigned int* pSeconds);
NIERR NiSetPfParam(const char* name, const char* value);
NIERR NiTestPfParam(const char* name, const char* value);

NIERR NiRouteToTable(int* pCount, const char* pRouteString, NI_ROUTE_ENTRY* pRouteTable, int tableSize);
/* Unlike NiRouteToTable, which takes its route string as const, this call gets a writable string;
   bufferLen has to describe the whole buffer, not the current string length. */
NIERR NiModifyRoute(char* pRouteString, int bufferLen, const char* pHostName, const char* pServName);

#ifdef __cplusplus
}
#endif

#endif
