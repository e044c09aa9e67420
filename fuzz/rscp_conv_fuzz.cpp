// Conversion routine and UTF converters on random input: a random pair of
// the pages built, random miss/broken/fill policies, and the input and
// output cut into random windows fed one after another. Cursors must stay
// within their ranges and only move forward; the buffers are sized exactly
// so that any write past an end is caught by the sanitizer. Conversion by
// base units and the neutral calls get the same treatment.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscpu.h"
#include "rscp_fuzz_common.h"

namespace {

using rscpfuzz::Reader;
using rscpfuzz::check;

const char* const kPages[] = {"1100", "1101", "1160", "4110", "4100", "4101", "4102", "4103", "4104", "4105"};

/* Output in a Unicode page is well-formed: UTF-8 read strictly, UTF-16
 * surrogates in pairs, UCS-4 scalar values only. */
bool wellFormed(const char* page, const unsigned char* p, size_t n)
{
  const bool big = strcmp(page, "4102") == 0 || strcmp(page, "4104") == 0;
  if (strcmp(page, "4110") == 0) {
    for (size_t i = 0; i < n;) {
      unsigned c = p[i];
      int need = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
      if (need < 0 || i + (size_t)need >= n + (need == 0 ? 1 : 0))
        return false;
      unsigned lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80, hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
      for (int k = 1; k <= need; ++k, lo = 0x80, hi = 0xBF)
        if (p[i + (size_t)k] < lo || p[i + (size_t)k] > hi)
          return false;
      i += (size_t)need + 1;
    }
    return true;
  }
  if (strcmp(page, "4102") == 0 || strcmp(page, "4103") == 0) {
    for (size_t i = 0; i + 1 < n; i += 2) {
      unsigned u = big ? p[i] << 8 | p[i + 1] : p[i + 1] << 8 | p[i];
      if (u >= 0xDC00 && u <= 0xDFFF)
        return false;
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 3 >= n)
          return false;
        unsigned l = big ? p[i + 2] << 8 | p[i + 3] : p[i + 3] << 8 | p[i + 2];
        if (l < 0xDC00 || l > 0xDFFF)
          return false;
        i += 2;
      }
    }
    return true;
  }
  if (strcmp(page, "4104") == 0 || strcmp(page, "4105") == 0) {
    for (size_t i = 0; i + 3 < n; i += 4) {
      uint32_t v = big ? (uint32_t)p[i] << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3]
                       : (uint32_t)p[i + 3] << 24 | p[i + 2] << 16 | p[i + 1] << 8 | p[i];
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return false;
    }
  }
  return true;
}

void fuzzEngine(Reader& r)
{
  const char* from = kPages[r.byte() % 10];
  const char* to = kPages[r.byte() % 10];
  int miss = r.byte() % 4, broken = r.byte() % 3, fill = r.byte() % 4;
  rscpCObj_t c;
  rscpCInit(&c, from, to, miss, broken, fill);
  rscpCSetCtrlCodeCv(&c, r.byte() & 1);
  check(rscpCActivate(&c) == 0);
  std::vector<char> in(r.p, r.p + r.n);
  size_t pos = 0;
  for (int round = 0; round < 64 && pos <= in.size(); ++round) {
    size_t inWin = 1 + (size_t)(r.byte() % 17);
    size_t outWin = (size_t)(r.byte() % 19);
    if (pos + inWin > in.size())
      inWin = in.size() - pos;
    std::vector<char> src(in.begin() + (long)pos, in.begin() + (long)(pos + inWin));
    std::vector<char> out(outWin);
    char* i = src.data();
    char* o = out.data();
    bool one = r.byte() & 8;
    int rc = one ? rscpCConvertOneChar(&c, &o, out.data() + outWin, &i, src.data() + src.size())
                 : rscpCConvert(&c, &o, out.data() + outWin, &i, src.data() + src.size());
    check(c.broken == broken);
    check(i >= src.data() && i <= src.data() + src.size());
    check(o >= out.data() && o <= out.data() + outWin);
    // Conversions into a Unicode form from UTF-8, from a page with tables
    // or from a fixed-width form into UTF-8 write well-formed text (copying
    // a character unchanged under miss "copy" aside).
    const bool uniTo = to[0] == '4', uniFrom = from[0] == '4';
    if (uniTo && strcmp(from, to) != 0 && miss != rscpmiss_copy && fill == rscpfill_never &&
        (!uniFrom || strcmp(from, "4110") == 0 || strcmp(to, "4110") == 0))
      check(wellFormed(to, (const unsigned char*)out.data(), (size_t)(o - out.data())));
    check(rc == 0 || rc == RSCPETOOLONG || rc == RSCPEUNIQ || rc == RSCPENOCONV || (one && rc == RSCPECALL));
    size_t used = (size_t)(i - src.data());
    if (used == 0 && (rc != 0 || inWin == 0)) {
      if (pos >= in.size())
        break;
      ++pos;  // skip a byte that cannot go on
    }
    pos += used;
    if (pos >= in.size() && rc == 0)
      break;
  }
}

/* lenientTail: a cut sequence at the end counts as done with the source
 * cursor just after its lead byte. */
template <class S, class D, class F> void runUtf(F f, Reader& r, bool lenientTail = false)
{
  size_t units = r.n / sizeof(S);
  std::vector<S> src(units);
  if (units != 0)
    memcpy(src.data(), r.p, units * sizeof(S));
  std::vector<D> dst(r.byte() % 64);
  const S* s = src.data();
  D* d = dst.data();
  int rc = f(s, src.data() + units, d, dst.data() + dst.size());
  check(s >= src.data() && s <= src.data() + units && d >= dst.data() && d <= dst.data() + dst.size());
  check(rc == 0 || rc == 32 || rc == 512 || rc == 2048);
  check(rc != 0 || s == src.data() + units || (lenientTail && s > src.data() && s[-1] >= 0xC0));
}

template <class D, class F> void runDec(F f, Reader& r, bool withSubst, bool lenient = false)
{
  int32_t subst = (int32_t)r.byte(), count = 0;
  runUtf<rscpU8, D>([&](auto& s, auto se, auto& d, auto de) { return f(s, se, d, de, withSubst ? &subst : nullptr, &count); },
                    r, lenient);
}

void fuzzUtf(Reader& r)
{
  int which = r.byte() % 24;
  bool subst = r.byte() & 1;
  switch (which) {
  case 0: runUtf<rscpU32, rscpU16>(rscpuU4ToU6, r); break;
  case 1: runUtf<rscpU16, rscpU32>(rscpuU6ToU4, r); break;
  case 2: runUtf<rscpU16, rscpU16>(rscpuU6Check, r); break;
  case 3: runUtf<rscpU16, rscpU8>(rscpuU2ToU8NoCtrl, r); break;
  case 4: runUtf<rscpU16, rscpU8>(rscpuU2swToU8, r); break;
  case 5: runUtf<rscpU32, rscpU8>(rscpuU4ToU8, r); break;
  case 6: runUtf<rscpU32, rscpU8>(rscpuU4swToU8NoCtrl, r); break;
  case 7: runUtf<rscpU32, rscpU8>(rscpuU4ToU8Lenient, r); break;
  case 8: runUtf<rscpU16, rscpU8>(rscpuU6ToU8, r); break;
  case 9: runUtf<rscpU16, rscpU8>(rscpuU6swToU8NoCtrl, r); break;
  case 10: runUtf<rscpU16, rscpU8>(rscpuU6ToU8Lenient, r); break;
  case 11: runUtf<rscpU16, rscpU8>(rscpuU6ToU8ReplFFFD, r); break;
  case 12: runUtf<rscpU8, rscpU16>(rscpuU8ToU2Fast, r); break;
  case 13: runUtf<rscpU8, rscpU32>(rscpuU8ToU4swFast, r); break;
  case 14: runUtf<rscpU8, rscpU16>(rscpuU8ToU6Fast, r); break;
  case 15: runDec<rscpU16>(rscpuU8ToU2, r, subst); break;
  case 16: runDec<rscpU16>(rscpuU8ToU2swNoCtrl, r, subst); break;
  case 17: runDec<rscpU32>(rscpuU8ToU4, r, subst); break;
  case 18: runDec<rscpU32>(rscpuU8ToU4swNoCtrl, r, subst); break;
  case 19: runDec<rscpU16>(rscpuU8ToU6, r, subst); break;
  case 20: runDec<rscpU16>(rscpuU8ToU6sw, r, subst); break;
  case 21: runDec<rscpU16>(rscpuU8ToU6NoCtrl, r, subst); break;
  case 22: runDec<rscpU16>(rscpuU8ToU6Lenient, r, subst, true); break;
  default: runUtf<rscpU16, rscpU8>(rscpuU6swToU8Lenient, r); break;
  }
}

/* Conversion by base units and the neutral calls: random pair and
 * policies, output at a random (possibly odd) offset of an exact buffer. */
void fuzzVariants(Reader& r)
{
  const char* from = kPages[r.byte() % 10];
  const char* to = kPages[r.byte() % 10];
  rscpCObj_t c;
  rscpCInit(&c, from, to, r.byte() % 4, r.byte() % 3, 0);
  rscpCSetCtrlCodeCv(&c, r.byte() & 1);
  int which = r.byte() % 3;
  size_t offset = r.byte() % 3, room = r.byte() % 40;
  std::vector<char> in(r.p, r.p + r.n);
  std::vector<char> out(offset + room);
  char* i = in.data();
  char* o = out.data() + offset;
  char* inEnd = in.data() + in.size();
  int rc = which == 0   ? rscpCConvertByUnits(&c, &o, out.data() + out.size(), &i, inEnd)
           : which == 1 ? rscpCConvertNeutral(&c, &o, out.data() + out.size(), &i, inEnd)
                        : rscpCConvertNeutralA(&c, &o, out.data() + out.size(), &i, inEnd);
  check(i >= in.data() && i <= inEnd);
  check(o >= out.data() + offset && o <= out.data() + out.size());
  check(rc == 0 || rc == RSCPEINVAL || rc == RSCPETOOLONG || rc == RSCPEUNIQ || rc == RSCPENOCONV);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static bool started = (rscpi_init(-1), true);
  (void)started;
  Reader r{data, size};
  switch (r.byte() % 3) {
  case 0: fuzzUtf(r); break;
  case 1: fuzzEngine(r); break;
  default: fuzzVariants(r); break;
  }
  return 0;
}
