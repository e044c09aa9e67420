/* UTF converters: stateless routines between UTF-8 and UCS-2, UTF-16 and
 * UCS-4 in native or byte-swapped unit order, UCS-4 <-> UTF-16 and a
 * surrogate check of UTF-16.
 *
 * Every routine takes the source cursor by reference, the source end, the
 * destination cursor by reference and the destination end (ends exclusive),
 * converts as far as it can and stores both cursors back. On a stop both
 * cursors stand at the first character not converted. The result is 0 when
 * the whole source was converted, else what the process-wide converter error
 * reporter (u16converr.h) returned for the stop: RSCPETOOLONG (32, output
 * full), RSCPEUNIQ (512, the source ends inside a character) or RSCPENOCONV
 * (2048, not convertible).
 *
 * Validating decoders take an optional substitute (null: stop and report)
 * and an optional counter incremented per substitute written. */
#ifndef RSCPU_H
#define RSCPU_H

#include <stdint.h>

typedef unsigned char rscpU8;
typedef uint16_t rscpU16;
typedef int32_t rscpU32;

/* UCS-4 <-> UTF-16, surrogate check (native order). */
int rscpuU4ToU6(const rscpU32*& src, const rscpU32* srcEnd, rscpU16*& dst, rscpU16* dstEnd);
int rscpuU6ToU4(const rscpU16*& src, const rscpU16* srcEnd, rscpU32*& dst, rscpU32* dstEnd);
int rscpuU6Check(const rscpU16*& src, const rscpU16* srcEnd, rscpU16*& dst, rscpU16* dstEnd);

/* UCS-2 <-> UTF-8. */
int rscpuU2ToU8(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU2ToU8NoCtrl(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU8ToU2Fast(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd);
int rscpuU8ToU2(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
                const int32_t* subst, int32_t* count);
int rscpuU8ToU2NoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
                      const int32_t* subst, int32_t* count);
int rscpuU2swToU8(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU2swToU8NoCtrl(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU8ToU2swFast(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd);
int rscpuU8ToU2sw(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
                  const int32_t* subst, int32_t* count);
int rscpuU8ToU2swNoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
                        const int32_t* subst, int32_t* count);

/* UCS-4 <-> UTF-8. */
int rscpuU4ToU8(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU4ToU8NoCtrl(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU4ToU8Lenient(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU8ToU4Fast(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd);
int rscpuU8ToU4(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd,
                const int32_t* subst, int32_t* count);
int rscpuU8ToU4NoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd,
                      const int32_t* subst, int32_t* count);
int rscpuU4swToU8(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU4swToU8NoCtrl(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU4swToU8Lenient(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU8ToU4swFast(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd);
int rscpuU8ToU4sw(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd,
                  const int32_t* subst, int32_t* count);
int rscpuU8ToU4swNoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd,
                        const int32_t* subst, int32_t* count);

/* UTF-16 <-> UTF-8. */
int rscpuU6ToU8(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU6ToU8NoCtrl(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU6ToU8Lenient(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU6ToU8Repl(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd,
                    int32_t repl);
int rscpuU6ToU8ReplFFFD(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU8ToU6Fast(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd);
int rscpuU8ToU6(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
                const int32_t* subst, int32_t* count);
int rscpuU8ToU6NoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
                      const int32_t* subst, int32_t* count);
int rscpuU8ToU6Lenient(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
                       const int32_t* subst, int32_t* count);
int rscpuU6swToU8(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU6swToU8NoCtrl(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU6swToU8Lenient(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd);
int rscpuU8ToU6swFast(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd);
int rscpuU8ToU6sw(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
                  const int32_t* subst, int32_t* count);
int rscpuU8ToU6swNoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
                        const int32_t* subst, int32_t* count);

#endif
