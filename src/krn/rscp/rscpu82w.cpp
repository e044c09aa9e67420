/* UTF converters: UCS-2 <-> UTF-8, byte-swapped units. */
#include "rscpuimpl.h"

// Selects the UCS-2 loops with swapping on, so units are reversed as they are read or written
// while the UTF-8 side keeps its byte order.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpu82w.cpp#1 $ thread safe";

using namespace rscpu;

// The swap comes before any test: a stored 0xAC20 is read as 0x20AC and written as E2 82 AC.
int rscpuU2swToU8(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U2, rscpU16, true, EncMode::Plain>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU2swToU8NoCtrl(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U2, rscpU16, true, EncMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU8ToU2swFast(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd)
{
  return decodeFast<Wide::U2, rscpU16, true>(kIdent, src, srcEnd, dst, dstEnd);
}

// Pass the substitute in native order; it is swapped on output like any other value.
int rscpuU8ToU2sw(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd, const int32_t* subst,
      int32_t* count)
{
  return decode<Wide::U2, rscpU16, true, DecMode::Validating>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}

int rscpuU8ToU2swNoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
      const int32_t* subst, int32_t* count)
{
  return decode<Wide::U2, rscpU16, true, DecMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}
