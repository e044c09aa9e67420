/* Internals of the release module shared with its tests. */
#ifndef ZORRELINT_H
#define ZORRELINT_H

#include "zorrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Database filter in use; fixed on the first call. */
const char* zorrelDbFilterText(void);
/* Patch-row filter applied to one row. */
int zorrelRowMatches(const ZORREL_PATCH* row, int exe);

#ifdef __cplusplus
}
#endif

#endif
