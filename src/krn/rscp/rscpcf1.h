/* The F1 decision of activation: a converter object whose F1 option asks
 * for it is decided by the F1 classifier, either as a direct copy or as a
 * byte-to-byte translation through a 256-byte table that is kept in the
 * table image (method 1B_to_1B), and that method's conversion. */
#ifndef RSCPCF1_H
#define RSCPCF1_H

#include <stdint.h>

#include "rscpc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RSCP_METH_1B_TO_1B 12

/* The 64-bit key of an F1 table name. */
uint64_t rscpCF1Key(const char* name);
/* Decides the object's pair by its F1 option: *decided is 1 when the
 * method was set (direct, or 1B_to_1B with its table in the image), 0 when
 * the ordinary activation goes on. Returns 0 or an RSCPE code (reported
 * with errmask). */
int rscpCF1Decide(rscpCObj_t* obj, int errmask, int* decided);
/* Finds or stores a 256-byte table in the image's F1 list: 0 and its
 * offset, or an RSCPE code. */
int rscpCF1LoadTable(const char* name, const unsigned char* table, int32_t* offset, int errmask);
/* Method 1B_to_1B: each input byte through the object's table. Input and
 * output of different lengths convert the shorter length and give
 * RSCPEINVAL "F1 requires equal sizes". */
int rscpCConvert1Bto1B(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd, int errmask);

#ifdef __cplusplus
}
#endif

#endif
