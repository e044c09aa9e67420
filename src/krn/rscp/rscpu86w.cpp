/* UTF converters: UTF-16 <-> UTF-8, byte-swapped units. */
#include "rscpuimpl.h"

// Selects the UTF-16 loops with swapping on. Each unit of a pair is swapped by itself, and the
// high half still comes first.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpu86w.cpp#1 $ thread safe";

using namespace rscpu;

// Stored units 3DD8 00DE are read as D83D DE00, which is U+1F600, and give F0 9F 98 80.
int rscpuU6swToU8(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U6, rscpU16, true, EncMode::Plain>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU6swToU8NoCtrl(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U6, rscpU16, true, EncMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU8ToU6swFast(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd)
{
  return decodeFast<Wide::U6, rscpU16, true>(kIdent, src, srcEnd, dst, dstEnd);
}

// Give the substitute in native order; the engine swaps it when writing.
int rscpuU8ToU6sw(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd, const int32_t* subst,
      int32_t* count)
{
  return decode<Wide::U6, rscpU16, true, DecMode::Validating>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}

int rscpuU8ToU6swNoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
      const int32_t* subst, int32_t* count)
{
  return decode<Wide::U6, rscpU16, true, DecMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}

// Unpaired surrogates inside the text pass as three bytes, but a high half in last position stops.
int rscpuU6swToU8Lenient(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U6, rscpU16, true, EncMode::Lenient>(kIdent, src, srcEnd, dst, dstEnd);
}
