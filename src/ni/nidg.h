/* Network interface, datagram handles: UDP sockets behind NI handle
 * numbers, with binding, a fixed peer, send, receive and multicast
 * group membership. */
#ifndef NIDG_H
#define NIDG_H

#include "nixxpub.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 for an IPv4-mapped address in 224.0.0.0/4 or an IPv6 address ff00::/8. */
#define NI_IS_ADDR_MULTICAST(a)                                                                  \
    ((NiIsIPv4Mapped(&(a)) && (a).addr[12] >= 224 && (a).addr[12] <= 239) || (a).addr[0] == 0xFF)

NIERR NiDgHdlCreate(NI_HDL* pHandle);
NIERR NiDgHdlBind3(NI_HDL hdl, const NI_NODEADDR* pNodeAddr, uint16_t* pServNo);
NIERR NiDgHdlBindName(NI_HDL hdl, const char* pHostName, const char* pServName);
NIERR NiDgHdlConnect(NI_HDL hdl, const NI_NODEADDR* pNodeAddr, uint16_t servNo);
NIERR NiDgHdlSend(NI_HDL hdl, const void* pData, int dataLen, int* pSent);
NIERR NiDgHdlSendTo(NI_HDL hdl, const NI_NODEADDR* pNodeAddr, uint16_t servNo, const void* pData, int dataLen,
                    int* pSent);
NIERR NiDgHdlRecvFrom(NI_HDL hdl, NI_NODEADDR* pNodeAddr, uint16_t* pServNo, void* pBuffer, int bufferLen,
                      int* pReceived);
NIERR NiDgHdlJoinGroup(NI_HDL hdl, const NI_NODEADDR* pMcNodeAddr);
NIERR NiDgHdlLeaveGroup(NI_HDL hdl, const NI_NODEADDR* pMcNodeAddr);
NIERR NiDgHdlClose(NI_HDL hdl);

NIERR NiIDgHdlGroupAdm(NITAB* pHdl, const NI_NODEADDR* pMcNodeAddr, const NI_NODEADDR* pIfAddr, int join);

#ifdef __cplusplus
}
#endif

#endif
