/* Select sets, internal: the shared trace helper and mode-letter helpers. */
#ifndef SIXXSELI_H
#define SIXXSELI_H

#include "sixxsel.h"

/* Writes one trace line at level (error lines with the source location). */
void SiSelTrc(int level, bool error, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define SISEL_NO_WALK 32768u

#endif
