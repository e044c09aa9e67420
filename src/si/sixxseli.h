/* Select sets, internal: the shared trace helper and mode-letter helpers. */
#ifndef SIXXSELI_H
#define SIXXSELI_H

#include "sixxsel.h"

/* Writes one trace line at level (error lines stamped with the source
 * file and line of the caller, SiSelTrc). */
void SiSelTrcAt(const char* source, int level, bool error, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
#define SiSelTrc(level, error, line, ...) SiSelTrcAt(__FILE__, level, error, line, __VA_ARGS__)

#define SISEL_NO_WALK 32768u

/* Builds the keyed index from socket number to member over `capacity`
 * records starting at `records` (the socket number is the first 4 bytes of
 * each). Returns SI_OK, SI_EMEMORY or SI_EINTERN; on failure the parts not
 * made stay NULL and the made ones are left for SiSelIndexClose. */
int SiSelIndexOpen(const char* name, unsigned int capacity, void* records, SI_RAW** memory,
                   FI_AREA** area, FI_HANDLE** index);

/* Empties the keyed index by closing it and opening it again over the
 * same records. SI_OK or SI_EINTERN. */
int SiSelIndexReopen(const char* name, FI_AREA* area, void* records, FI_HANDLE** index);

/* Closes the keyed index and frees its memory; every pointer becomes NULL.
 * A failing close is traced under `name` unless name is NULL. */
void SiSelIndexClose(const char* name, SI_RAW** memory, FI_AREA** area, FI_HANDLE** index);

#endif
