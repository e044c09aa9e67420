/* Internal state shared by the modules of the developer trace. */
#ifndef DPTRCINT_H
#define DPTRCINT_H

#include <stdio.h>
#include "dptrc.h"

/* The trace administration: default trace file, component table. */
struct CTrcAdm {
    int initialized;
    FILE* defaultFile;
    int lastComp;
    CTrcComp comps[CTRC_MAX_COMPS];
    int next_free_comp;
    CTrcThrAdm global;
    char compText[CTRC_COMPTEXT_LEN];
};
extern CTrcAdm ctrcadm;

/* Process-wide time-stamp and size-check memory. */
struct DpTrcTimeMem {
    long lastSec;
    long lastSecFine;
    long lastUsecFine;
    long lastSizeCheck;
};
extern DpTrcTimeMem dpTrcTimeMem;
/* Per-thread level check (switched by CTrcThrSetLevel / CTrcThrLevelsOff). */
extern int dpTrcThrCheck;

/* Writes a piece to the output hook or the stream. */
void DpTrcIEmit(FILE* stream, const char* buf, size_t len);
/* Flushes the stream unless an output hook is installed. */
void DpTrcIFlush(FILE* stream);
/* Formatted message of the layer itself: to the hook when installed, else
 * to the stream (standard error for NULL). */
void DpTrcIMsg(FILE* stream, const char* fmt, ...) DPTRC_PRINTF(2, 3);
/* Component index of a handle, 0 when it is not a component. */
int CTrcICompIndex(CTrcHandle hdl);
/* Text of errno for the system-error lines. */
const char* DpTrcIErrnoText(int err, char* buf, size_t size);
/* Where a printf format cut after len characters has to end so that no
 * conversion is left half there: the position of the first '%' whose
 * conversion letter (or second '%') is not among the len characters, else
 * len. mid lists the characters that may stand between '%' and the letter. */
size_t DpTrcICutFormat(const char* fmt, size_t len, const char* mid);

#endif
