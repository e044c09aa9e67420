/* Conversions between UTF-16 and UTF-8, and an ecvt-style digit conversion.
 * The encoders write every unit on its own (a surrogate pair becomes two
 * three-byte sequences); the decoders join four-byte sequences into pairs. */
#ifndef U16UTF8_H
#define U16UTF8_H

#include <stddef.h>
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes src into at most size bytes with a terminating zero and returns the
 * bytes written without it. A result equal to size means the text did not
 * fit: either the bytes filled size exactly (no zero stored), or a character
 * was left out (the zero then follows the last whole character). dst null:
 * the UTF-8 length of src. */
size_t u16ToUtf8(char* dst, const ZOR_UTF16* src, size_t size);
/* Encodes exactly count units, no bound, no terminator; -1 when dst is null. */
long u16ToUtf8N(char* dst, const ZOR_UTF16* src, long count);
/* Encodes count units, or with count (size_t)-1 up to and including the zero
 * unit (which is counted). dst null or size 0: the bytes needed. Output full:
 * errno ERANGE and 0. */
size_t u16ToUtf8Ex(char* dst, size_t size, const ZOR_UTF16* src, size_t count);
/* Decodes src into at most cap units with a terminating zero and returns the
 * units written without it; cap when the text did not fit; -1 with errno
 * EILSEQ for invalid input. dst null: the units needed. For every decoder
 * here an overlong form (a value in more bytes than it needs, such as C0 AF
 * for '/') is invalid. */
long utf8ToU16(ZOR_UTF16* dst, const char* src, size_t cap);
/* Decodes len bytes, or with len (size_t)-1 up to and including the zero
 * byte. Invalid or cut sequences: with invalid null errno EILSEQ and 0,
 * else counted in *invalid and replaced by replacement. Output full: errno
 * ERANGE and 0. dst null or cap 0: the units needed. */
size_t utf8ToU16Ex(ZOR_UTF16* dst, size_t cap, const char* src, size_t len, size_t* invalid,
                   unsigned replacement);
/* The name the stdio layer's readers use; the same decoder as utf8ToU16Ex. */
size_t utf8ToU16ExStrict(ZOR_UTF16* dst, size_t cap, const char* src, size_t len, size_t* invalid,
                         unsigned replacement);

/* ndigit significant digits of value in a static buffer (overwritten by the
 * next call); *decpt the decimal exponent plus one, *sign 1 when negative. */
char* ecvtR(double value, int ndigit, int* decpt, int* sign);

#ifdef __cplusplus
}
#endif

#endif
