/* Internals of the code-page library shared by its modules. */
#ifndef RSCPINT_H
#define RSCPINT_H

#include "rscpapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the library when rscpi_init has not run yet; 0 or an RSCPE code. */
int rscpi_init_just_in_case(const char* caller);
/* Process code page: four characters, no terminator. */
const char* rscpProcessCodePage(void);

#ifdef __cplusplus
}
#endif

#endif
