/* UTF converters: UCS-4 <-> UTF-8, native order. */
#include "rscpuimpl.h"

// Selects the shared loops for 32-bit units, where one unit is one character and no pairing
// applies. Values up to 0x7FFFFFFF are carried, in at most six UTF-8 bytes.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpu84r.cpp#1 $ thread safe";

using namespace rscpu;

int rscpuU4ToU8(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U4, rscpU32, false, EncMode::Plain>(kIdent, src, srcEnd, dst, dstEnd);
}

// Units below 0x20 and from 0x7F to 0x9F stop the conversion, and so does a unit with bit 31 set.
int rscpuU4ToU8NoCtrl(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U4, rscpU32, false, EncMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU8ToU4Fast(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd)
{
  return decodeFast<Wide::U4, rscpU32, false>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU8ToU4(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd, const int32_t* subst,
      int32_t* count)
{
  return decode<Wide::U4, rscpU32, false, DecMode::Validating>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}

int rscpuU8ToU4NoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd,
      const int32_t* subst, int32_t* count)
{
  return decode<Wide::U4, rscpU32, false, DecMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}

// A unit with bit 31 set is written as U+FFFD, which leaves a full output as the only reason to
// stop.
int rscpuU4ToU8Lenient(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U4, rscpU32, false, EncMode::Lenient>(kIdent, src, srcEnd, dst, dstEnd);
}
