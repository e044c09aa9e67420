/* UTF converters: UCS-2 <-> UTF-8, native order. */
#include "rscpuimpl.h"

// Selects the shared loops for 16-bit units without surrogate pairing and passes kIdent along, so
// that reports carry this source's ident.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpu82r.cpp#1 $ thread safe";

using namespace rscpu;

// Units are encoded one by one; a surrogate is not looked at and becomes three bytes.
int rscpuU2ToU8(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U2, rscpU16, false, EncMode::Plain>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU2ToU8NoCtrl(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U2, rscpU16, false, EncMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU8ToU2Fast(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd)
{
  return decodeFast<Wide::U2, rscpU16, false>(kIdent, src, srcEnd, dst, dstEnd);
}

// A character above 0xFFFF has no UCS-2 form: it yields one substitute, or a stop when subst is
// null.
int rscpuU8ToU2(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd, const int32_t* subst,
      int32_t* count)
{
  return decode<Wide::U2, rscpU16, false, DecMode::Validating>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}

int rscpuU8ToU2NoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
      const int32_t* subst, int32_t* count)
{
  return decode<Wide::U2, rscpU16, false, DecMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}
