/* Internals of the hash module: block functions of the portable and the
 * CPU-extension paths and the switch between them. */
#ifndef SNTHAINT_H
#define SNTHAINT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* SHA-256 round constants (16-byte aligned for the vector loads). */
extern const uint32_t haIK256[64];

/* Block functions: process count whole blocks of data. */
void haISha1BlocksPortable(uint32_t* h, const uint8_t* data, size_t count);
void haISha256BlocksPortable(uint32_t* h, const uint8_t* data, size_t count);
void haISha1BlocksShaNi(uint32_t* h, const uint8_t* data, size_t count);
void haISha256BlocksShaNi(uint32_t* h, const uint8_t* data, size_t count);
/* SHA-512 blocks with a vector message schedule; k is the round constant
 * table. */
void haISha512BlocksAvx512(uint64_t* h, const uint8_t* data, size_t count, const uint64_t* k);
int haICpuHasAvx512(void);
/* Raw reflected CRC-32 (no inversions); the folding form takes a length
 * of at least 64 that is a multiple of 16. */
uint32_t haICrc32Portable(uint32_t crc, const uint8_t* data, size_t length);
uint32_t haICrc32Fold(uint32_t crc, const uint8_t* data, size_t length);

/* CPU support of the extension paths (checked once). */
int haICpuHasShaNi(void);
int haICpuHasClmul(void);

/* Chooses the paths: 1 = the CPU's extensions when it has them, 0 = the
 * portable code only. Returns the previous setting. */
int haISetAccel(int on);

#ifdef __cplusplus
}
#endif

#endif
