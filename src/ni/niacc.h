/* Network interface: the accept list, which counts the open connections of
 * every peer address and classifies peers (unknown, friendly, suspicious,
 * invader) so that an accept can turn away a peer over its class's limit,
 * and the per-peer trace list, whose address ranges switch the trace of
 * accepted connections on. */
#ifndef NIACC_H
#define NIACC_H

#include <stdint.h>

#include "nixxpub.h"

/* Entry types of the accept list. */
#define NI_AL_TYPE_FREE       0
#define NI_AL_TYPE_UNKNOWN    1
#define NI_AL_TYPE_FRIENDLY   2
#define NI_AL_TYPE_SUSPICIOUS 3
#define NI_AL_TYPE_INVADER    4

/* Per-peer trace list capacity. */
#define NI_PEER_TRACE_MAX 5

typedef struct NI_AL_ENTRY {
    NI_NODEADDR peerAddr;
    uint16_t type;
    uint16_t count;
    uint32_t reserved; /* a slot is 24 bytes */
} NI_AL_ENTRY;

typedef struct NI_PEER_TRACE_ENTRY {
    NI_NODEADDR addr; /* stored already masked */
    NI_NODEADDR mask;
} NI_PEER_TRACE_ENTRY;

NIERR NiAlInit(int addrListSize, uint16_t maxUnknownConns, uint16_t maxFriendlyConns,
               uint16_t maxSuspiciousConns);
NIERR NiAlRelease(void);
NIERR NiAlGetList(NI_NODEADDR** ppPeerAddrList, uint8_t** ppEntryTypeList, uint16_t** ppCountList,
                  int* pListSize);
NIERR NiAlChangeType(NI_HDL hdl, uint16_t newEntryType);
NIERR NiAlChangeType(const NI_NODEADDR* pPeerAddr, uint16_t newEntryType, int create);

NIERR NiSetTraceForPeer(const NI_NODEADDR* pPeerAddr, const NI_NODEADDR* pMask);
NIERR NiClearTraceForPeer(const NI_NODEADDR* pPeerAddr, const NI_NODEADDR* pMask);
NIERR NiGetTraceForPeerList(NI_NODEADDR* pPeerAddrList, NI_NODEADDR* pPeerAddrMaskList, int listLen,
                            int* pFound);

/* ---- internal ---- */
/* Slot of a peer, or -1; with create a free or reusable slot (*pNew = 1). */
int NiIAlFindEntry(const NI_NODEADDR* pPeerAddr, int create, int* pNew);
/* Accept-time check of a new handle: 0, or NIETIMEOUT with the handle
 * closed when its peer is over its limit or an invader. */
NIERR NiIAlCheckAccept(NITAB* pHdl);
/* Gives back the count a closing handle holds. */
void NiIAlReleaseHdl(NITAB* pHdl);
/* Frees the accept list at library exit. */
void NiIAlExit(void);
/* 1 when the per-peer trace list holds entries. */
int NiIPeerTraceActive(void);
/* Switches the trace of a new handle on when its peer lies in a range. */
void NiICheckPeerAddr(NITAB* pHdl, const NI_NODEADDR* pPeerAddr);

#endif
