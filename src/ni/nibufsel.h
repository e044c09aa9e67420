/* Network interface, buffered layer: the hooks through which an NI select
 * set serves buffered handles. A buffered handle is ready for its user not
 * only when its socket is: a message may already wait in memory, queued
 * data has to be pushed out whatever the user asked for, a pending connect
 * has to be finished and errors found in the background have to be
 * reported. The hooks keep the handle's select mode, socket mode and select
 * status, tell the socket set what to watch, keep the handle on the set's
 * ready list while it is ready, and process the socket events a wait found.
 * NiBufISelUpdate itself is declared with the buffered layer (nibuf.h). */
#ifndef NIBUFSEL_H
#define NIBUFSEL_H

#include <stdio.h>

#include "nibuf.h"
#include "nisel.h"

/* True when the handle belongs to pSet. */
int NiBufISelIsMember(NITAB* pHdl, NIBUF_HDL* pBufHdl, NISEL_IMPL* pSet);
/* What is ready for the user (read 1, write 2, connect 4). */
NIERR NiBufISelGetStat(NITAB* pHdl, NIBUF_HDL* pBufHdl, NISEL_IMPL* pSet, SI_UINT8* pStat);
/* The user's interest (read 1, write 2, connect 4). */
NIERR NiBufISelGetMode(NITAB* pHdl, NIBUF_HDL* pBufHdl, NISEL_IMPL* pSet, SI_UINT8* pMode);
/* Joins pSet with the given interest, or changes the interest (replace or
 * add) of a handle already in it. */
NIERR NiBufISelSet(NITAB* pHdl, NIBUF_HDL* pBufHdl, NISEL_IMPL* pSet, SI_UINT8 mode, void* pData,
                   SI_UINT8 replace);
/* Drops interest bits. */
NIERR NiBufISelClear(NITAB* pHdl, NIBUF_HDL* pBufHdl, NISEL_IMPL* pSet, SI_UINT8 mode);
/* Leaves pSet; the handle is taken off the ready list. */
NIERR NiBufISelRemove(NITAB* pHdl, NIBUF_HDL* pBufHdl, NISEL_IMPL* pSet);
/* Processes the socket events a wait reported for the handle. */
NIERR NiBufISelProcess(NITAB* pHdl, NIBUF_HDL* pBufHdl, NISEL_IMPL* pSet, SI_UINT8 readEvent, SI_UINT8 writeEvent);
NIERR NiBufISelProcessAll(NITAB* pHdl, NIBUF_HDL* pBufHdl, NISEL_IMPL* pSet);
/* Name of this hook family in set dumps. */
void NiBufISelPrintName(NITAB* pHdl, FILE* out);

#endif
