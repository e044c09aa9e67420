/* CRC-32 kernels of the Cs library (reflected polynomial 0xEDB88320). Each
 * works on the raw register: no inversion on the way in or out, so the same
 * kernels serve the library's accumulators (register starting at
 * 0xFFFFFFFF) and the archive checksum (register starting at 0). The
 * dispatcher picks the fastest kernel the processor offers, once. */
#ifndef CSCRC_H
#define CSCRC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One byte at a time: the reference. */
uint32_t CsCrc32Bytewise(uint32_t reg, const uint8_t* data, size_t count);
/* Sixteen bytes per step through sixteen tables. */
uint32_t CsCrc32Slice16(uint32_t reg, const uint8_t* data, size_t count);
/* Carry-less multiplication (PCLMULQDQ) folding 64 bytes per step; only
 * when CsCrc32ClmulUsable() says so. */
uint32_t CsCrc32Clmul(uint32_t reg, const uint8_t* data, size_t count);
int CsCrc32ClmulUsable(void);
/* The kernel chosen for this processor. */
uint32_t CsCrc32(uint32_t reg, const uint8_t* data, size_t count);

#ifdef __cplusplus
}
#endif

#endif
