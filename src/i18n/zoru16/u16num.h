/* Number conversions of 16-bit text: the strtol family and strtod for
 * ZOR_UTF16 strings, with the semantics of the C library functions. */
#ifndef U16NUM_H
#define U16NUM_H

#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

long strtolU16(const ZOR_UTF16* s, ZOR_UTF16** end, int base);
unsigned long strtoulU16(const ZOR_UTF16* s, ZOR_UTF16** end, int base);
long long strtollU16(const ZOR_UTF16* s, ZOR_UTF16** end, int base);
unsigned long long strtoullU16(const ZOR_UTF16* s, ZOR_UTF16** end, int base);
/* At most 24 significant digits reach the system strtod; further digits are
 * dropped and the exponent scaled. */
double strtodU16(const ZOR_UTF16* s, ZOR_UTF16** end);

#ifdef __cplusplus
}
#endif

#endif
