/* UTF converters: UCS-4 <-> UTF-8, byte-swapped units. */
#include "rscpuimpl.h"

// Selects the UCS-4 loops with swapping on; range and control tests in the engine therefore see
// native values, whatever the stored order.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpu84w.cpp#1 $ thread safe";

using namespace rscpu;

int rscpuU4swToU8(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U4, rscpU32, true, EncMode::Plain>(kIdent, src, srcEnd, dst, dstEnd);
}

// A stored 0x0A000000 is read as 0x0A and rejected as a control code.
int rscpuU4swToU8NoCtrl(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U4, rscpU32, true, EncMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU8ToU4swFast(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd)
{
  return decodeFast<Wide::U4, rscpU32, true>(kIdent, src, srcEnd, dst, dstEnd);
}

// The substitute is expected in native order, since the engine swaps it when writing.
int rscpuU8ToU4sw(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd, const int32_t* subst,
      int32_t* count)
{
  return decode<Wide::U4, rscpU32, true, DecMode::Validating>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}

int rscpuU8ToU4swNoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU32*& dst, rscpU32* dstEnd,
      const int32_t* subst, int32_t* count)
{
  return decode<Wide::U4, rscpU32, true, DecMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}

// Bit 31 is tested after the swap: a stored 0x000000FF is read as 0xFF000000 and becomes U+FFFD.
int rscpuU4swToU8Lenient(const rscpU32*& src, const rscpU32* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U4, rscpU32, true, EncMode::Lenient>(kIdent, src, srcEnd, dst, dstEnd);
}
