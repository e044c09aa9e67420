/* ISO-2022 code pages in the conversion tables: a shift rule of the segment
 * library names a character set (a byte map segment, read as it is or
 * un-shifted from Shift-JIS or EUC code) and its designation (the escape
 * that selects it and the suffix that ends it). On the input side the root
 * T1 becomes a directory of entry states, one per set in the order the
 * page's build list loads them (set 0 is in force at the start); every
 * entry state knows the escapes of all sets (rule 71 cells). On the output
 * side every character becomes a designation-writer cell (rules 58-67 for
 * two-byte sets, 73-82 for one-byte sets) over the designation record. */
#include <stdio.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpf5.h"
#include "rscpint.h"
#include "rscpmeth.h"
#include "rscptab.h"
#include "zorstr.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpm2022.cpp#1 $ NOT thread safe";

namespace {

int report(int code, int number, int line, const char* text, const char* id, const char* p)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, p, p ? -1 : 0, nullptr, 0);
}

struct Bytes {
  unsigned char b[10];
  int n = 0;
};

/* Hex digits up to a comma or the end; false on anything else or more
 * than ten bytes. */
bool hexBytes(const char*& p, const char* end, Bytes& out)
{
  out.n = 0;
  while (p < end && *p != ',' && *p != ' ' && *p != 0) {
    if (end - p < 2 || out.n == 10)
      return false;
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = p[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0)
        return false;
      v = v * 16 + d;
    }
    out.b[out.n++] = (unsigned char)v;
    p += 2;
  }
  if (p < end && *p == ',')
    ++p;
  return true;
}

/* Sets of the input directory being loaded: their escapes. */
struct Directory {
  int root = 0;
  int sets = 0;
  Bytes escape[12];
};
Directory g_dir;

const uint32_t kMarkerMask = 0xE0001FFFu;
const uint32_t kMarker = 0x60000000u | 71u;

/* JIS row and cell of a Shift-JIS pair. */
void unShiftJis(unsigned s1, unsigned s2, unsigned char* j)
{
  unsigned j1 = (s1 - (s1 < 0xA0 ? 0x70u : 0xB0u)) * 2;
  unsigned j2;
  if (s2 < 0x9F) {
    j1 -= 1;
    j2 = s2 - (s2 >= 0x80 ? 0x20u : 0x1Fu);
  } else {
    j2 = s2 - 0x7E;
  }
  j[0] = (unsigned char)j1;
  j[1] = (unsigned char)j2;
}

}  // namespace

extern "C" int rscpm2022LoadRule(int ruleKind, int kind, unsigned char* entry, const char* id5, int t1, int t2,
                                 int flag, const char* p1, int l1, const char* p2, int l2)
{
  char param[48];
  snprintf_sR(param, sizeof param, "%.5s&%d&", id5, ruleKind);
  /* Parameter 1: segment id and, for two-byte sets, the un-shift form. */
  char seg[6] = "     ";
  int i = 0;
  while (i < l1 && i < 5 && p1[i] != ',') {
    seg[i] = p1[i];
    ++i;
  }
  const char* form = i < l1 && p1[i] == ',' ? p1 + i + 1 : "";
  int formLen = i < l1 ? l1 - i - 1 : 0;
  const bool dbl = ruleKind == 2;
  const bool unsj = dbl && formLen >= 4 && memcmp(form, "unsj", 4) == 0;
  const bool uneuc = dbl && formLen >= 5 && memcmp(form, "uneuc", 5) == 0;
  if (dbl && !unsj && !uneuc)
    return report(RSCPENOCONV, 122, __LINE__, "rule kind cannot be loaded into tables", "F5L", param);
  Bytes esc, suf;
  const char* q = p2;
  if (!hexBytes(q, p2 + l2, esc) || !hexBytes(q, p2 + l2, suf) || esc.n == 0)
    return report(RSCPEINTERN, 121, __LINE__, "shift rule with bad designation", "CPN", param);
  const RscpF5SegEntry* s = rscpSegFind(seg);
  if (s == nullptr || s->kind != 1)
    return report(RSCPENOCONV, 123, __LINE__, "in segment not in F5 memory", "CPD", param);
  const RscpF5MapDesc* map = (const RscpF5MapDesc*)s->desc;
  const bool input = kind < 11;
  int rc = 0;

  if (!input) {
    /* The KS X 1001 set is announced once by ESC $ ) C: the writer puts it
     * before the shift-out. */
    Bytes out = esc;
    if (uneuc && out.n + 4 <= 10) {
      static const unsigned char kAnnounce[4] = {0x1B, 0x24, 0x29, 0x43};
      memmove(out.b + 4, out.b, (size_t)out.n);
      memcpy(out.b, kAnnounce, 4);
      out.n += 4;
    }
    int rec = rscpfss_find_shift_sequence(out.n, out.b, suf.n, suf.b);
    if (rec < 0) {
      if ((rc = rscpess__enter_shift_sequence(out.n, out.b, suf.n, suf.b)) != 0)
        return rc;
      rec = rscpfss_find_shift_sequence(out.n, out.b, suf.n, suf.b);
    }
    if (rec < 0)
      return report(RSCPEINTERN, 124, __LINE__, "designation not entered", "CPN", param);
    const int list = dbl ? 1 : 0;
    const int size = dbl ? 8 : 4;
    const unsigned char* row = (const unsigned char*)map->rows[list];
    for (unsigned k = 0; k < map->counts[list]; ++k, row += size) {
      uint32_t u = (uint32_t)row[0] | (uint32_t)row[1] << 8 | (uint32_t)row[2] << 16;
      uint32_t value;
      if (dbl) {
        unsigned char j[2];
        if (unsj)
          unShiftJis(row[3], row[4], j);
        else {
          j[0] = row[3] & 0x7F;
          j[1] = row[4] & 0x7F;
        }
        value = (uint32_t)j[0] << 8 | j[1];
      } else {
        value = row[3];
      }
      rc = rscpeiu__enter_in_value(t2, "TCPSRULE", u, (uint32_t)((dbl ? 58 : 73) + rec), value, 0, flag);
      if (rc != 0 && rc != RSCPEUNIQ)
        return rc;
    }
    return 0;
  }

  /* Input: the root is the directory; this set takes the next column. */
  uint32_t* dir = rscpT1(t1);
  if (g_dir.root != t1 || (dir[257] & kMarkerMask) != kMarker) {
    g_dir = Directory();
    g_dir.root = t1;
  }
  const int set = g_dir.sets;
  if (set >= 10)
    return report(RSCPEINTERN, 105, __LINE__, "prefix ill.value [-1..11]", "CQ4", param);
  g_dir.escape[set] = esc;
  g_dir.sets = set + 1;
  /* Every entry state knows the escapes of all sets; an escape whose first
   * bytes are characters of a set keeps them as characters when the
   * sequence goes on otherwise. */
  auto enterEscape = [&](int in, const Bytes& e, int to) -> int {
    int table = rscpn1__next_t1(&rscpT1(t1)[in], flag, 0);
    if (table == 0)
      return report(RSCPETOOLONG, 108, __LINE__, "CCC overflow by rscpeir__enter_in_rule", "F1A", "cachesize&?&?&");
    for (int k = 0; k + 1 < e.n; ++k) {
      table = rscpn1__next_t1(&rscpT1(table)[e.b[k]], flag, k + 1);
      if (table == 0)
        return report(RSCPETOOLONG, 108, __LINE__, "CCC overflow by rscpeir__enter_in_rule", "F1A", "cachesize&?&?&");
    }
    rscpT1(table)[e.b[e.n - 1]] = 0x60000000u | ((uint32_t)e.n << 24) | ((uint32_t)to << 13) | 71u;
    return 0;
  };
  for (int other = 0; other <= set; ++other) {
    rc = enterEscape(set, g_dir.escape[other], other);
    if (rc == 0 && other != set)
      rc = enterEscape(other, esc, set);
    if (rc != 0)
      return rc;
  }
  if (uneuc) {
    /* The announcer designates without shifting: it keeps every set. */
    Bytes announce;
    const unsigned char kAnnounce[4] = {0x1B, 0x24, 0x29, 0x43};
    memcpy(announce.b, kAnnounce, 4);
    announce.n = 4;
    for (int k = 0; k <= set; ++k)
      if ((rc = enterEscape(k, announce, k)) != 0)
        return rc;
  }
  const int list = dbl ? 1 : 0;
  const int size = dbl ? 8 : 4;
  const unsigned char* row = (const unsigned char*)map->rows[list];
  for (unsigned k = 0; k < map->counts[list]; ++k, row += size) {
    uint32_t u = (uint32_t)row[0] | (uint32_t)row[1] << 8 | (uint32_t)row[2] << 16;
    unsigned char code[2];
    int n = dbl ? 2 : 1;
    if (!dbl)
      code[0] = row[3];
    else if (unsj)
      unShiftJis(row[3], row[4], code);
    else {
      code[0] = row[3] & 0x7F;
      code[1] = row[4] & 0x7F;
    }
    if ((rc = rscpeim__enter_in_map(t1, "TCPSRULE", u, flag, n, code, 0, set)) != 0)
      return rc;
  }
  dir = rscpT1(t1);
  uint32_t mask = ((dir[257] & kMarkerMask) == kMarker ? (dir[257] >> 13) & 0x3FF : 0) | 1u << set;
  dir[257] = kMarker | mask << 13;
  (void)entry;
  return 0;
}

extern "C" int rscpm2022Designations(int t1)
{
  if (t1 <= RSCP_ALGO_TABLE)
    return 0;
  uint32_t cell = rscpT1(t1)[257];
  return (cell & kMarkerMask) == kMarker ? (int)((cell >> 13) & 0x3FF) : 0;
}
