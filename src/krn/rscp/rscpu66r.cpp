/* UTF converters: surrogate check of UTF-16 in native order. */
#include "rscpuimpl.h"

// Copies UTF-16 while putting '#' in place of each unpaired surrogate. Such a unit is reported but
// does not end the loop, so a nonzero result can come with the whole source consumed; only a full
// output stops early.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpu66r.cpp#1 $ thread safe";

using namespace rscpu;

int rscpuU6Check(const rscpU16*& src, const rscpU16* srcEnd, rscpU16*& dst, rscpU16* dstEnd)
{
  const rscpU16* s = src;
  rscpU16* d = dst;
  int rc = 0;
  while (s < srcEnd) {
    rscpU16 u = *s;
    bool high = u >= 0xD800 && u <= 0xDBFF;
    bool pair = high && s + 1 < srcEnd && s[1] >= 0xDC00 && s[1] <= 0xDFFF;
    int units = pair ? 2 : 1;
    // Room is asked for the whole character, so a pair is never split.
    if (dstEnd - d < units) {
      src = s;
      dst = d;
      return report(kIdent, kTooLong, 1, __LINE__, "dest buffer overflow");
    }
    if (pair) {
      *d++ = s[0];
      *d++ = s[1];
    } else if (high) {
      // A later report overwrites rc, so the caller sees the latest one.
      rc = s + 1 >= srcEnd ? report(kIdent, kUniq, 2, __LINE__, "Half surrogate at end")
                           : report(kIdent, kNoConv, 3, __LINE__, "Half surrogate in middle");
      *d++ = '#';
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      rc = report(kIdent, kNoConv, 4, __LINE__, "Half low surrogate in middle");
      *d++ = '#';
    } else {
      *d++ = u;
    }
    s += units;
  }
  src = s;
  dst = d;
  return rc;
}
