/* Network interface, wakeup sockets: a loopback datagram server whose
 * handle sits in a wait set, and clients that wake it with short
 * datagrams. */
#ifndef NIWAKEUP_H
#define NIWAKEUP_H

#include "nixxpub.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The records keep their handles by number and table generation, so that
 * a record that outlives NiExit finds its handle gone instead of reading
 * the released table. */
typedef struct NI_WAKEUP_SERVER {
    NI_HDL_REF hdl;     /* none once closed while clients remain */
    uint16_t port;      /* network order; 0xFFFF until bound */
    NI_NODEADDR addr;   /* loopback address */
    int reserved1;
    int reserved2;
    uint16_t clientCount;
} NI_WAKEUP_SERVER;

typedef struct NI_WAKEUP_CLIENT {
    NI_HDL_REF hdl;
    uint16_t port;      /* own port, network order */
    NI_WAKEUP_SERVER* pServer;
} NI_WAKEUP_CLIENT;

#define NI_WAKEUP_SIGNAL 'v'

NIERR NiWakeupOpen(NI_WAKEUP_SERVER** ppServer);
NIERR NiWakeupClose(NI_WAKEUP_SERVER** ppServer);
NIERR NiWakeupAttach(NI_WAKEUP_SERVER* pServer, NI_WAKEUP_CLIENT** ppClient);
NIERR NiWakeupDetach(NI_WAKEUP_CLIENT** ppClient);
NIERR NiWakeupExec(NI_WAKEUP_CLIENT* pClient);
NIERR NiWakeupExec2(NI_WAKEUP_CLIENT* pClient, const void* pData, int dataLen);
NIERR NiWakeupCollect(NI_WAKEUP_SERVER* pServer, int* pCount);
NIERR NiWakeupCollect2(NI_WAKEUP_SERVER* pServer, void* pBuffer, int bufferLen, int* pLen);
NI_HDL NiWakeupGetNiHdl(NI_WAKEUP_SERVER* pServer);
int NiWakeupGetCntNo(NI_WAKEUP_SERVER* pServer);

/* Steps of the calls above. */
NIERR NiIWakeupBind(NI_WAKEUP_SERVER* pServer);
NIERR NiIWakeupConnect(NI_WAKEUP_CLIENT* pClient);
NIERR NiIWakeupSend(NITAB* pHdl, const void* pData, int dataLen);
NIERR NiIWakeupReceive(NITAB* pHdl, int collectSignals, int* pCount, void* pBuffer, int bufferLen,
                       int* pLen);

#ifdef __cplusplus
}
#endif

#endif
