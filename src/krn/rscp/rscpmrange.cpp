/* Range segments: a run of characters first..last written as byte
 * sequences counted arithmetically (GB18030's four-byte codes beyond the
 * Basic Multilingual Plane). A range rule of the segment library gives
 * "first,last,start bytes" and "minimum bytes,maximum bytes"; the segment
 * is kept in the process's segment list and its number goes into the
 * tables: on input a rule-68 cell behind the first byte (the rule reads the
 * whole sequence), on output rule-68 block entries of T2. */
#include <stdio.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscpmeth.h"
#include "rscptab.h"
#include "zorstr.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpmrange.cpp#1 $ NOT thread safe";

namespace {

const int kMaxSegs = 64;
rscpRangeSeg g_segs[kMaxSegs];
int g_segCount;

int report(int code, int number, int line, const char* text, const char* id, const char* p)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, p, p ? -1 : 0, nullptr, 0);
}

bool hexNumber(const char*& p, const char* end, uint32_t& v, int& digits)
{
  v = 0;
  digits = 0;
  while (p < end && *p != ',' && *p != ' ' && *p != 0) {
    char c = *p++;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0 || digits == 8)
      return false;
    v = v * 16 + (uint32_t)d;
    ++digits;
  }
  if (p < end && *p == ',')
    ++p;
  return digits > 0;
}

void bytesOf(uint32_t v, int n, unsigned char* b)
{
  for (int i = 0; i < n; ++i)
    b[i] = (unsigned char)(v >> (8 * (n - 1 - i)));
}

}  // namespace

extern "C" const rscpRangeSeg* rscpmRangeSeg(int number)
{
  return number >= 0 && number < g_segCount ? &g_segs[number] : nullptr;
}

extern "C" int rscpmRangeLoadRule(int kind, const char* id5, int t1, int t2, int flag, const char* p1, int l1,
                                  const char* p2, int l2)
{
  char param[48];
  snprintf_sR(param, sizeof param, "%.5s&%d&", id5, 68);
  const char* q = p1;
  uint32_t first, last, start, lo, hi;
  int d1, d2, d3, d4, d5;
  if (!hexNumber(q, p1 + l1, first, d1) || !hexNumber(q, p1 + l1, last, d2) || !hexNumber(q, p1 + l1, start, d3))
    return report(RSCPEINTERN, 121, __LINE__, "range rule with bad values", "CPN", param);
  q = p2;
  if (!hexNumber(q, p2 + l2, lo, d4) || !hexNumber(q, p2 + l2, hi, d5) || d3 != d4 || d4 != d5 || d3 % 2 != 0 ||
      last < first)
    return report(RSCPEINTERN, 121, __LINE__, "range rule with bad values", "CPN", param);
  rscpRangeSeg seg{};
  seg.count = d3 / 2;
  seg.first = first;
  seg.last = last;
  seg.base = first;
  unsigned char s[4] = {}, mn[4] = {}, mx[4] = {};
  bytesOf(start, seg.count, s);
  bytesOf(lo, seg.count, mn);
  bytesOf(hi, seg.count, mx);
  /* The count runs from the start bytes: they differ from the minimum in
   * their first byte only. */
  for (int i = 1; i < seg.count; ++i)
    if (s[i] != mn[i])
      return report(RSCPEINTERN, 121, __LINE__, "range rule with bad values", "CPN", param);
  memcpy(seg.min, mn, 4);
  memcpy(seg.max, mx, 4);
  seg.min[0] = s[0];
  uint32_t place = 1;
  for (int i = seg.count - 1; i >= 0; --i) {
    seg.mult[i] = place;
    place *= (uint32_t)(seg.max[i] - seg.min[i] + 1);
  }
  /* The last scalar fixes the highest first byte. */
  unsigned char top[4];
  int len = 0;
  uint32_t saveMax = seg.max[0];
  seg.max[0] = 0xFF;
  seg.last = 0xFFFFFFFFu;
  if (rscpRangeNumToBytes(&seg, last, top, &len, 4) != 0 || top[0] > saveMax)
    return report(RSCPEINTERN, 121, __LINE__, "range rule with bad values", "CPN", param);
  seg.max[0] = top[0];
  seg.last = last;
  int number = -1;
  for (int i = 0; i < g_segCount; ++i)
    if (memcmp(&g_segs[i], &seg, sizeof seg) == 0)
      number = i;
  if (number < 0) {
    if (g_segCount == kMaxSegs)
      return report(RSCPETOOLONG, 122, __LINE__, "too many range segments", "CPN", param);
    number = g_segCount;
    g_segs[g_segCount++] = seg;
  }
  if (kind < 11) {
    /* Input: behind each first byte, the second bytes of the range read the
     * whole sequence by the rule. */
    const uint32_t cell = 0x60000000u | ((uint32_t)seg.count << 24) | ((uint32_t)number << 13) | 68u;
    for (unsigned b1 = seg.min[0]; b1 <= seg.max[0]; ++b1) {
      int next = rscpn1__next_t1(&rscpT1(t1)[b1], flag, 1);
      if (next == 0)
        return report(RSCPETOOLONG, 108, __LINE__, "CCC overflow by rscpeir__enter_in_rule", "F1A", "cachesize&?&?&");
      uint32_t* t = rscpT1(next);
      for (unsigned b2 = seg.min[1]; b2 <= seg.max[1]; ++b2)
        t[b2] = cell;
    }
    return 0;
  }
  /* Output: whole blocks of 128 characters by the block rule; the blocks
   * at the ends cell by cell. */
  for (uint32_t u = first; u <= last;) {
    if ((u & 0x7F) == 0 && u + 127 <= last && rscpT2(t2)[u >> 7] == 0) {
      rscpT2(t2)[u >> 7] = (uint16_t)(0x4000 | (number << 7) | 68);
      u += 128;
      continue;
    }
    int rc = rscpeiu__enter_in_value(t2, "TCPSRULE", u, 68, (uint32_t)number, 0, flag);
    if (rc != 0 && rc != RSCPEUNIQ)
      return rc;
    ++u;
  }
  return 0;
}
