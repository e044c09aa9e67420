/* Activation cache of converter objects: the 16-byte key built from an
 * object's pair and options, and the process-wide cache of activated
 * objects that makes a repeated activation a copy. */
#ifndef RSCPCACT_H
#define RSCPCACT_H

#include <stdint.h>

#include "rscpc.h"
#include "rscpint.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  unsigned char bytes[16];
} rscpCActivateKey;

/* Builds the key; value, when given, replaces the object's timestamp. */
int rscpCMakeCacheKey(rscpCActivateKey* key, const rscpCObj_t* obj, const uint32_t* value);
/* -1, 0 or 1, comparing bytes 0-7 and then 8-15 as unsigned 64-bit words. */
int rscpCCompareCacheKey(const rscpCActivateKey* a, const rscpCActivateKey* b);
/* On a hit copies the cached activation over obj (keeping its substitute
 * counter and the options outside the key) and returns 1; else 0. */
int rscpCActivateCacheLookup(rscpCObj_t* obj, uint32_t generation);
/* Stores an activated object under its timestamp; returns 1 when stored. */
int rscpCActivateCacheStore(const rscpCObj_t* obj);
/* Entries and capacity (-1 before the capacity was read). */
void rscpCActivateCacheInfo(int* count, int* capacity);
/* Lists the cache, one line per entry with its hit count and key. */
void rscpCActivateCacheList(RscpLineWriter writer, void* arg);
/* Empties the cache and forgets the capacity. */
void rscpCActivateCacheReset(void);

#ifdef __cplusplus
}
#endif

#endif
