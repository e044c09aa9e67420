/* Network interface, traffic control: accepted handles that must show a
 * minimum of traffic by a check time, and the periodic check that calls
 * the server back for the slow ones. */
#ifndef NITC_H
#define NITC_H

#include "nixxpub.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*NI_TC_CALLBACK)(NI_HDL hdl, void* pUserData);

typedef struct NI_TC_PARAM {
    int32_t checktime;   /* seconds from now, above 0 */
    uint64_t inOctets;   /* 0: not watched */
    uint64_t outOctets;
    uint32_t inMsgs;
    uint32_t outMsgs;
    void* pUserData;
    NI_TC_CALLBACK callback;
} NI_TC_PARAM;

NIERR NiTcInitParam(NI_TC_PARAM* pParam);
NIERR NiTcAddHdl(NI_HDL hdl, NI_TC_PARAM* pParam);
NIERR NiTcDelHdl(NI_HDL hdl);
NIERR NiTcCheck(void);

NIERR NiITcAddHdl(NITAB* pHdl, NI_TC_PARAM* pParam);
NIERR NiITcDelHdl(NITAB* pHdl);
NIERR NiITcCheck(void);
NIERR NiITcCheckParam(const NI_TC_PARAM* pParam);
/* Takes a closing record out of the list. */
void NiITcForget(NITAB* pHdl);
/* Empties the list (library exit). */
void NiITcReset(void);

#ifdef __cplusplus
}
#endif

#endif
