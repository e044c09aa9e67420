// Run-time loader, internal: the error trace line with its source location.
#ifndef DLTRC_H
#define DLTRC_H

#include "dptrc.h"

// Writes an error line located at `file` and the caller's line when the
// trace level is above 0.
#define DL_TRC_ERR_IN(file, ...)              \
    do {                                      \
        if (ct_level > 0) {                   \
            DpTrcLockAcquire();               \
            DpTrcSaveLoc(file, __LINE__);     \
            EntLev = 1;                       \
            DpTrcErrorR(tf, __VA_ARGS__);     \
            EntLev = 2;                       \
            DpTrcLockRelease();               \
        }                                     \
    } while (0)

#endif
