/* T1 shortcut of activation: the input T1 of a single-byte pair composed
 * with the output tables, so that each input byte leads straight to its
 * output bytes. Nodes (32 bytes in the cache07 area) hold the pair, the
 * composed T1 and a use count, linked at the head of the input page's and
 * the output page's lists. A composition that changes nothing shares the
 * input page's own T1. */
#include "rscpcsct1.h"

#include <stdio.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscptab.h"
#include "zorstr.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcsct1.cpp#1 $ NOT thread safe";

namespace {

enum { N_CODES = 0, N_T1 = 8, N_BASE = 12, N_USES = 16, N_CHARS = 20, N_NEXT_IN = 24, N_NEXT_OUT = 28, N_SIZE = 32 };

int report(int code, int mask, int number, int line, const char* text, const char* id, const char* param)
{
  return rscpe__error(code, 'C', mask, kIdent, number, line, text, id, param, param ? -1 : 0, nullptr, 0);
}

bool flagged(const char* cp)
{
  if (memcmp(cp, "1101", 4) == 0)
    return true;
  const unsigned char* e = rscpdlFindEntry(cp);
  return e != nullptr && (e[CPE_FLAGS] & (8 | 16)) != 0;
}

uint32_t u32(const unsigned char* p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void setU32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }

}  // namespace

extern "C" {

int rscpCT1ShortcutApplies(const rscpCObj_t* obj)
{
  return obj != nullptr && obj->method == RSCP_METH_TAB && obj->in_no > 1 && obj->out_no > 1 &&
         !obj->in_ambiguous && !obj->out_ambiguous && (obj->enforce_f1 == 0 || obj->enforce_f1 == 1) &&
         obj->ctrlcodes == 1 && obj->ownCh == 0 && flagged(obj->incode) && flagged(obj->outcode);
}

int rscpCT1ShortcutCount(const char* cp, int output)
{
  const unsigned char* e = rscpdlFindEntry(cp);
  return e == nullptr ? 0 : e[output ? CPE_SC_OUT_COUNT : CPE_SC_IN_COUNT];
}

int rscpCT1Shortcut(rscpCObj_t* obj, int errmask)
{
  if (!rscpCT1ShortcutApplies(obj))
    return 0;
  unsigned char* c = rscpGetCCC();
  unsigned char* in = rscpdlFindEntry(obj->incode);
  unsigned char* out = rscpdlFindEntry(obj->outcode);
  if (c == nullptr || in == nullptr || out == nullptr)
    return report(RSCPENOCONV, errmask, 36, __LINE__, "CCC not proper initialized", "F34", nullptr);
  /* A node of the pair on the input page's list. */
  uint32_t at = u32(in + CPE_SC_IN_FIRST);
  for (int n = in[CPE_SC_IN_COUNT]; n > 0 && at != 0; --n) {
    const unsigned char* node = c + at;
    if (memcmp(node + N_CODES + 4, obj->outcode, 4) == 0) {
      uint16_t t1;
      memcpy(&t1, node + N_T1, 2);
      obj->in_no = t1;
      return 0;
    }
    at = u32(node + N_NEXT_IN);
  }
  if (in[CPE_SC_IN_COUNT] == 255 || out[CPE_SC_OUT_COUNT] == 255)
    return 0; /* the lists are full: the pair runs without a shortcut */
  rscpFlushStatistics();
  const int base = obj->in_no;
  rscpsw__save_watermarks();
  int t1 = base;
  int16_t uses = 0;
  if (rscpCComposeT1(obj, base, 0, nullptr) != 0) {
    rscpml(cccI32(c, CCC_LENGTH) / RSCP_T3_SIZE + 1);
    t1 = rscpc1__copy_t1(base);
    if (t1 == 0) {
      rscpmlf__free_marks();
      char p[48];
      snprintf_sR(p, sizeof p, "cachesize&%ld&?&", (long)cccI32(c, CCC_LENGTH));
      rscprw__rollback_to_watermark(obj->incode, "overflow while copying for T1shortcut");
      return report(RSCPETOOLONG, errmask, 243, __LINE__, "ZORPARAM(rsts/ccc/cachesize) too small", "F1A", p);
    }
    rscpmls__mark(t1);
    int rc = rscpCComposeT1(obj, t1, 1, nullptr);
    rscpmlf__free_marks();
    if (rc != 0) {
      rscprw__rollback_to_watermark(obj->incode, "overflow while copying for T1shortcut");
      return rc == 128 ? report(RSCPEINTERN, errmask, 245, __LINE__, "T1-Copy rejected though it was allowed?",
                                "F6S", nullptr)
                       : rc;
    }
    uses = 1;
  }
  unsigned char node[N_SIZE] = {0};
  memcpy(node + N_CODES, obj->incode, 4);
  memcpy(node + N_CODES + 4, obj->outcode, 4);
  const uint16_t t1u = (uint16_t)t1;
  memcpy(node + N_T1, &t1u, 2);
  setU32(node + N_BASE, (uint32_t)base);
  memcpy(node + N_USES, &uses, 2);
  setU32(node + N_CHARS, rscpdlSlot(in, 0).chars);
  setU32(node + N_NEXT_IN, u32(in + CPE_SC_IN_FIRST));
  setU32(node + N_NEXT_OUT, u32(out + CPE_SC_OUT_FIRST));
  long offset = 0;
  if (rscpsc7__store_in_cache07(node, N_SIZE, &offset, nullptr) != 0) {
    rscprw__rollback_to_watermark(obj->incode, "overflow while copying for T1shortcut");
    char text[64];
    snprintf_sR(text, sizeof text, "Overflow. Enter T1shortcut %4.4s->%4.4s.", obj->incode, obj->outcode);
    return report(RSCPETOOLONG, errmask, 246, __LINE__, text, "F1A", nullptr);
  }
  setU32(in + CPE_SC_IN_FIRST, (uint32_t)offset);
  setU32(out + CPE_SC_OUT_FIRST, (uint32_t)offset);
  ++in[CPE_SC_IN_COUNT];
  ++out[CPE_SC_OUT_COUNT];
  obj->in_no = t1;
  return 0;
}

}  // extern "C"
