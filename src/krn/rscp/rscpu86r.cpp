/* UTF converters: UTF-16 <-> UTF-8, native order. */
#include "rscpuimpl.h"

// Selects the shared loops for UTF-16, where a character above 0xFFFF takes two units. The encoder
// variants differ mainly in what they do with an unpaired surrogate: stop, let it through or
// replace it.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpu86r.cpp#1 $ thread safe";

using namespace rscpu;

int rscpuU6ToU8(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U6, rscpU16, false, EncMode::Plain>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU6ToU8NoCtrl(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U6, rscpU16, false, EncMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU8ToU6Fast(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd)
{
  return decodeFast<Wide::U6, rscpU16, false>(kIdent, src, srcEnd, dst, dstEnd);
}

int rscpuU8ToU6(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd, const int32_t* subst,
      int32_t* count)
{
  return decode<Wide::U6, rscpU16, false, DecMode::Validating>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}

int rscpuU8ToU6NoCtrl(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
      const int32_t* subst, int32_t* count)
{
  return decode<Wide::U6, rscpU16, false, DecMode::NoCtrl>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}

// An unpaired surrogate inside the text gets three bytes of its own, D800 giving ED A0 80. A high
// one in last position still stops with kUniq.
int rscpuU6ToU8Lenient(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return encode<Wide::U6, rscpU16, false, EncMode::Lenient>(kIdent, src, srcEnd, dst, dstEnd);
}

// An unpaired surrogate is replaced even at the end of the source, so only a full output stops. A
// negative repl selects U+FFFD.
int rscpuU6ToU8Repl(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd,
                    int32_t repl)
{
  return encode<Wide::U6, rscpU16, false, EncMode::Repl>(kIdent, src, srcEnd, dst, dstEnd, repl);
}

int rscpuU6ToU8ReplFFFD(const rscpU16*& src, const rscpU16* srcEnd, rscpU8*& dst, rscpU8* dstEnd)
{
  return rscpuU6ToU8Repl(src, srcEnd, dst, dstEnd, 0xFFFD);
}

// A null subst means U+FFFD here, not stop and report.
int rscpuU8ToU6Lenient(const rscpU8*& src, const rscpU8* srcEnd, rscpU16*& dst, rscpU16* dstEnd,
                       const int32_t* subst, int32_t* count)
{
  return decode<Wide::U6, rscpU16, false, DecMode::Lenient>(kIdent, src, srcEnd, dst, dstEnd, subst, count);
}
