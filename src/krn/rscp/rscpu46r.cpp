/* UTF converters: UCS-4 <-> UTF-16 in native order. */
#include "rscpuimpl.h"

// Converts between 32-bit code points and 16-bit units in two self-contained loops, which take
// only the error codes and report() from the shared engine. Both loops advance local copies of the
// cursors and store them back once, after the loop has ended.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpu46r.cpp#1 $ thread safe";

using namespace rscpu;

int rscpuU4ToU6(const rscpU32*& src, const rscpU32* srcEnd, rscpU16*& dst, rscpU16* dstEnd)
{
  const rscpU32* s = src;
  rscpU16* d = dst;
  for (; s < srcEnd; ++s) {
    uint32_t v = (uint32_t)*s;
    if (d >= dstEnd)
      break;
    if (v <= 0xFFFF || (v & 0x80000000u)) {
      *d++ = (rscpU16)v;
    } else if (v <= 0x10FFFF) {
      // Both halves go out together or not at all, so the output never ends in half a pair.
      if (dstEnd - d < 2)
        break;
      *d++ = (rscpU16)(0xD800 + ((v - 0x10000) >> 10));
      *d++ = (rscpU16)(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      *d++ = 0xFFFD;
    }
  }
  src = s;
  dst = d;
  // The loop ends early only for lack of output room, so leftover input has no other cause.
  return s < srcEnd ? report(kIdent, kTooLong, 1, __LINE__, "dest buffer overflow") : 0;
}

int rscpuU6ToU4(const rscpU16*& src, const rscpU16* srcEnd, rscpU32*& dst, rscpU32* dstEnd)
{
  const rscpU16* s = src;
  rscpU32* d = dst;
  int rc = 0;
  while (s < srcEnd) {
    uint32_t u = *s;
    int units = 1;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (s + 1 >= srcEnd) {
        rc = report(kIdent, kUniq, 2, __LINE__, "half surrogate at end");
        break;
      }
      if (s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high half followed by
        // anything else is copied as one unit.
        u = 0x10000 + ((u - 0xD800) << 10) + (s[1] - 0xDC00u);
        units = 2;
      }
    }
    if (d >= dstEnd) {
      rc = report(kIdent, kTooLong, 3, __LINE__, "dest buffer overflow");
      break;
    }
    *d++ = (rscpU32)u;
    s += units;
  }
  src = s;
  dst = d;
  return rc;
}
