/* Loading code pages into the conversion tables: the page's build segment
 * is taken from the built-in segment library and loaded recursively (build
 * lists, byte maps, generated ranges) into the T1 input table or the T2
 * output table of a table slot of its code page entry. A failed load rolls
 * the table area back, so a page is loaded completely or not at all. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpf5.h"
#include "rscpint.h"
#include "rscppua.h"
#include "rscptab.h"
#include "zorstr.h"

extern "C" int rscpm2022LoadRule(int ruleKind, int kind, unsigned char* entry, const char* id5, int t1, int t2,
                                 int flag, const char* p1, int l1, const char* p2, int l2);

extern "C" int rscpmRangeLoadRule(int kind, const char* id5, int t1, int t2, int flag, const char* p1, int l1,
                                  const char* p2, int l2);

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpdl.cpp#1 $ with USE_F5, NOT thread safe";

namespace {

int report(int code, int number, int line, const char* text, const char* id, const char* param)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, param, param ? -1 : 0, nullptr, 0);
}

int slotOfKind(int kind)
{
  switch (kind) {
  case 5: return 0;
  case 6: return 1;
  case 9: return 2;
  case 10: return 3;
  case 21: return 4;
  case 22: return 5;
  case 25: return 6;
  case 26: return 7;
  default: return -1;
  }
}

unsigned char* slotAt(unsigned char* entry, int slot) { return entry + CPE_TABLES + slot * 8; }

void setSlot(unsigned char* entry, int slot, const rscpTableSlot& s) { memcpy(slotAt(entry, slot), &s, 8); }

void countIntoSlot(unsigned char* entry, int kind, int chars, int longest)
{
  int slot = slotOfKind(kind);
  if (slot < 0)
    return;
  rscpTableSlot s = rscpdlSlot(entry, slot);
  s.chars = (uint16_t)(s.chars + chars);
  if (longest > s.longest)
    s.longest = (uint8_t)longest;
  setSlot(entry, slot, s);
}

bool inRange(int selector, uint32_t value)
{
  if (selector & 4)
    return value <= 0x10FFFF;
  if (selector & 8)
    return value > 0x10FFFF;
  return true;
}

int hexDigit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

long hex6(const char* f)
{
  char buf[6];
  memcpy(buf, f, 6);
  if (buf[0] == 'U') {
    fprintf(stderr, "rscpdl,%d  [%-6.6s]\n", __LINE__, f);
    buf[0] = buf[1] = '0';
  }
  long v = 0;
  for (char ch : buf) {
    int d = hexDigit(ch);
    if (d < 0)
      return -1;
    v = v * 16 + d;
  }
  return v;
}

int loadMap(int kind, unsigned char* entry, const RscpF5MapDesc* map, int t1, int t2, int selector, int flag,
            const char* cp)
{
  const bool input = kind < 11;
  int chars = 0, longest = 0;
  for (int list = 0; list < 4; ++list) {
    const unsigned char* row = (const unsigned char*)map->rows[list];
    static const int kRowSize[4] = {4, 8, 8, 16};
    for (unsigned i = 0; i < map->counts[list]; ++i, row += kRowSize[list]) {
      uint32_t value = (uint32_t)row[0] | (uint32_t)row[1] << 8 | (uint32_t)row[2] << 16;
      if (!inRange(selector, value))
        continue;
      unsigned char code[4];
      const unsigned char* bytes = code;
      int len;
      switch (list) {
      case 0:
        code[0] = row[3];
        len = 1;
        break;
      case 1:
        code[0] = row[3];
        code[1] = row[4];
        len = 2;
        break;
      case 2:
        len = row[3] & 0x1F;
        memcpy(code, row + 4, 4);
        break;
      default: {
        len = row[3] & 0x1F;
        const unsigned char* ref;
        memcpy(&ref, row + 8, sizeof ref);
        bytes = ref;
        break;
      }
      }
      if (value == 0x20 && len >= 1 && len <= 4) {
        memset(entry + CPE_BLANK, 0, 4);
        memcpy(entry + CPE_BLANK, bytes, (size_t)len);
        int32_t l = len;
        memcpy(entry + CPE_BLANK_LEN, &l, 4);
      }
      int rc;
      if (input)
        rc = rscpeim__enter_in_map(t1, list == 3 ? "TCPSPTL" : "TCPSPTS", value, flag, len, bytes, 0, -1);
      else if (list == 3)
        rc = rscpeol__enter_out_long(t2, "TCPSPTL", value, len, bytes, 0, flag);
      else
        rc = rscpeo4__enter_out_4code(t2, "TCPSPTS", value, len, bytes, 0, flag);
      if (rc != 0 && rc != RSCPENOOBJ && rc != RSCPEUNIQ) {
        rscprw__rollback_to_watermark(cp, list == 3 ? "enter_._126code" : "enter_._4code");
        return rc;
      }
      ++chars;
      if (len > longest)
        longest = len;
    }
  }
  countIntoSlot(entry, kind, chars, longest);
  return 0;
}

/* A range of characters given by two 6-digit hex values; only the output
 * side knows them (as input values of the rule kind). */
int loadRangeRule(int ruleKind, int kind, unsigned char* entry, int t2, int selector, int flag, const char* p1,
                  int l1, const char* p2, int l2)
{
  if (l1 < 6 || l2 < 6)
    return report(RSCPEINTERN, 120, __LINE__, "range rule needs two 6-digit values", "CPN", nullptr);
  long first = hex6(p1), last = hex6(p2);
  if (first < 0 || last < first)
    return report(RSCPEINTERN, 121, __LINE__, "range rule with bad values", "CPN", nullptr);
  if (kind < 11)
    return 0;
  int chars = 0;
  for (long v = first; v <= last; ++v) {
    if (!inRange(selector, (uint32_t)v))
      continue;
    int rc = rscpeiu__enter_in_value(t2, "TCPSRULE", (uint32_t)v, (uint32_t)ruleKind, 0, 0, flag);
    if (rc != 0 && rc != RSCPEUNIQ) {
      char line[96];
      snprintf_sR(line, sizeof line, "rscpdl(%d): rule %d(%.*s,%.*s)", __LINE__, ruleKind, l1, p1, l2, p2);
      rscpe__get_output(1)(line, (int)strlen(line));
      return rc;
    }
    ++chars;
  }
  countIntoSlot(entry, kind, chars, 0);
  return 0;
}

/* Own characters: every code of the code alphabet as its byte sequence in
 * the rule's form; input sequences become input rules, the characters'
 * numbers input values of the rule kind. */
int loadOwnRule(int ruleKind, int kind, unsigned char* entry, int t1, int t2, int selector, int flag, const char* p1,
                int l1)
{
  if (!inRange(selector, RSCP_OWNCH_BASE))
    return 0;
  rscpOwnChSeq gen;
  if (ruleKind >= 40 && ruleKind <= 43)
    rscpOwnChSeqInit(&gen, 0, ruleKind, p1, l1, "", 0);
  rscpOwnChCode code = rscpOwnChCodeStart(0);
  const unsigned char* lead8 = rscpmcPUAIconUtf8();
  const unsigned lead = rscpmcPUAIcon();
  int chars = 0;
  for (;;) {
    unsigned char b[32];
    int n = 0;
    int32_t number;
    if (ruleKind >= 40 && ruleKind <= 43) {
      if (!rscpOwnChSeqNext(&gen, &number, b, sizeof b, &n))
        break;
    } else {
      char two[2];
      if (!rscpOwnChCodeNext(&code, &number, two))
        break;
      const unsigned char c1 = (unsigned char)two[0], c2 = (unsigned char)two[1];
      const unsigned char hi = (unsigned char)(lead >> 8), lo = (unsigned char)lead;
      switch (ruleKind) {
      case 53: {
        const unsigned char v[6] = {hi, lo, 0, c1, 0, c2};
        memcpy(b, v, n = 6);
        break;
      }
      case 54: {
        const unsigned char v[6] = {lo, hi, c1, 0, c2, 0};
        memcpy(b, v, n = 6);
        break;
      }
      case 55:
        memcpy(b, lead8, 3);
        b[3] = c1;
        b[4] = c2;
        n = 5;
        break;
      case 56: {
        const unsigned char v[12] = {0, 0, hi, lo, 0, 0, 0, c1, 0, 0, 0, c2};
        memcpy(b, v, n = 12);
        break;
      }
      default: {
        const unsigned char v[12] = {lo, hi, 0, 0, c1, 0, 0, 0, c2, 0, 0, 0};
        memcpy(b, v, n = 12);
        break;
      }
      }
    }
    int rc;
    if (kind < 11) {
      rc = rscpeir__enter_in_rule(t1, "TCPSRULE", flag, ruleKind, 0, n, b, 0, 0, -1);
    } else {
      rc = rscpeiu__enter_in_value(t2, "TCPSRULE", (uint32_t)number, (uint32_t)ruleKind, 0, 0, flag);
      if (rc == RSCPEUNIQ)
        rc = n <= 4 ? rscpeo4__enter_out_4code(t2, "TCPSRULE", (uint32_t)number, n, b, 0, flag)
                    : rscpeol__enter_out_long(t2, "TCPSRULE", (uint32_t)number, n, b, 0, flag);
    }
    if (rc != 0 && rc != RSCPENOOBJ && rc != RSCPEUNIQ)
      return rc;
    ++chars;
  }
  countIntoSlot(entry, kind, chars, 127);
  return 0;
}

int loadRule(int kind, unsigned char* entry, const char* id5, const unsigned char* desc, int t1, int t2,
             int selector, int flag)
{
  int ruleKind = desc[0] & 0x7F;
  uint16_t first16 = (uint16_t)(desc[0] | desc[1] << 8);
  uint32_t first32 = (uint32_t)desc[0] | (uint32_t)desc[1] << 8 | (uint32_t)desc[2] << 16;
  int l1 = (first16 >> 7) & 0x1F, l2 = (int)((first32 >> 12) & 0x1F);
  if (l1 > 20)
    l1 = 20;
  if (l2 > 20)
    l2 = 20;
  const char* p1 = (const char*)desc + 3;
  const char* p2 = (const char*)desc + 23;
  const bool controlSlot = kind == 9 || kind == 10 || kind == 25 || kind == 26;
  if (ruleKind >= 10 && ruleKind <= 16 && controlSlot)
    return 0;
  if (((ruleKind >= 40 && ruleKind <= 46) || (ruleKind >= 53 && ruleKind <= 57)) && !controlSlot)
    return 0;
  return rscpdlLoadRule(ruleKind, kind, entry, id5, t1, t2, selector, 0, 0, 10, flag, p1, l1, p2, l2);
}

}  // namespace

extern "C" int rscpdlLoadRule(int ruleKind, int kind, unsigned char* entry, const char* id5, int t1, int t2,
                              int selector, int switch1, int switch2, int depth, int flag, const char* p1, int l1,
                              const char* p2, int l2)
{
  (void)switch1;
  (void)switch2;
  (void)depth;
  if (ruleKind == 72)
    return loadRangeRule(ruleKind, kind, entry, t2, selector, flag, p1, l1, p2, l2);
  if ((ruleKind >= 40 && ruleKind <= 43) || (ruleKind >= 53 && ruleKind <= 57))
    return loadOwnRule(ruleKind, kind, entry, t1, t2, selector, flag, p1, l1);
  if (ruleKind == 68)
    return rscpmRangeLoadRule(kind, id5, t1, t2, flag, p1, l1, p2, l2);
  if (ruleKind == 2 || ruleKind == 73)
    return rscpm2022LoadRule(ruleKind, kind, entry, id5, t1, t2, flag, p1, l1, p2, l2);
  /* The Unicode encoding forms are converted by their own methods; the
   * shift-sequence and four-byte range generators and the own-character
   * forms 44-46 cannot be loaded into tables by this library. */
  char p[40];
  snprintf_sR(p, sizeof p, "%.5s&%d&", id5, ruleKind);
  return report(RSCPENOCONV, 122, __LINE__, "rule kind cannot be loaded into tables", "F5L", p);
}

extern "C" {

rscpTableSlot rscpdlSlot(const unsigned char* entry, int slot)
{
  rscpTableSlot s;
  memcpy(&s, entry + CPE_TABLES + slot * 8, 8);
  return s;
}

unsigned char* rscpdlFindEntry(const char* cp4)
{
  unsigned char* c = rscpGetCCC();
  if (c == nullptr || cp4 == nullptr)
    return nullptr;
  int lo = 0, hi = cccU16(c, CCC_CP_COUNT) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    unsigned char* e = c + CCC_CP_TABLE + (long)mid * CCC_CP_ENTRY_SIZE;
    int cmp = memcmp(e + CPE_CODEPAGE, cp4, 4);
    if (cmp == 0)
      return e;
    if (cmp < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

int rscpdlLoadSegment(int kind, unsigned char* entry, const char* id5, int t1, int t2, int selector, int rowMode,
                      int switch1, int switch2, int depth, int flag)
{
  const RscpF5SegEntry* seg = rscpSegFind(id5);
  if (seg == nullptr) {
    char p[48];
    snprintf_sR(p, sizeof p, "%.5s&%04ld/%02ld/%02ld&", id5, (long)RSCP_F5_YEAR, (long)RSCP_F5_MONTH,
                (long)RSCP_F5_DAY);
    return report(RSCPENOCONV, 123, __LINE__, "in segment not in F5 memory", "CPD", p);
  }
  int mode = selector & 3;
  bool skip = (rowMode == 2 && mode == 1) || (rowMode == 1 && mode == 2);
  const char cp[5] = {(char)entry[0], (char)entry[1], (char)entry[2], (char)entry[3], 0};
  switch (seg->kind) {
  case 3: {
    struct Row {
      char id[5];
      int order, mode, sw1, sw2, pos;
    } rows[100];
    int n = 0;
    for (const unsigned char* r = (const unsigned char*)seg->desc; r[0] != ' ' && r[0] != 0; r += 8) {
      if (n == 99)
        return report(RSCPEINTERN, 124, __LINE__, "Too many rows in TCPSBUILD", "CPN", nullptr);
      Row& row = rows[n];
      memcpy(row.id, r, 5);
      row.order = r[5] & 0x7F;
      int x = (r[5] >> 7) + 2 * (r[6] & 3);
      row.mode = (x >= 2 && x <= 4) ? 2 : 1;
      row.sw1 = (r[6] & 4) != 0;
      row.sw2 = (r[6] & 8) != 0;
      row.pos = n++;
    }
    std::stable_sort(rows, rows + n, [](const Row& a, const Row& b) { return a.order < b.order; });
    for (int i = 0; i < n; ++i) {
      int rc = rscpdlLoadSegment(kind, entry, rows[i].id, t1, t2, selector, rows[i].mode, rows[i].sw1, rows[i].sw2,
                                 depth - 1, flag);
      if (rc != 0) {
        rscprw__rollback_to_watermark(cp, "get segment recursively (without Syslog)");
        return rc;
      }
    }
    return 0;
  }
  case 2:
    return skip ? 0 : loadRule(kind, entry, id5, (const unsigned char*)seg->desc, t1, t2, selector, flag);
  case 1:
    return skip ? 0 : loadMap(kind, entry, (const RscpF5MapDesc*)seg->desc, t1, t2, selector, flag, cp);
  default:
    return report(RSCPEINTERN, 125, __LINE__, "Illegal TCPSEG-KIND in F5", "CPN", nullptr);
  }
  (void)switch1;
  (void)switch2;
}

int rscpdlReadCodePage(int kind, unsigned char* entry, unsigned char* /*entry2*/, int t1, int t2, int selector,
                       int switch1, int switch2, int depth, int flag)
{
  if (depth < 2) {
    char p[32];
    snprintf_sR(p, sizeof p, "%4.4s&%d&", (const char*)entry, 10);
    return report(RSCPEINTERN, 126, __LINE__, "maximum recursion depth (10) for codepage inclusions exceeded", "CPE",
                  p);
  }
  char id[5];
  memcpy(id, entry + CPE_SEGID, 5);
  if (id[0] == ' ' || id[0] == 0) {
    char p[32];
    snprintf_sR(p, sizeof p, "%4.4s&no segid&", (const char*)entry);
    return report(RSCPEINTERN, 127, __LINE__, "code page is empty", "CPQ", p);
  }
  return rscpdlLoadSegment(kind, entry, id, t1, t2, selector, 0, switch1, switch2, depth - 1, flag);
}

int rscpdlLoadControlCodes(int kind, unsigned char* entry)
{
  static const struct {
    int kind, source, selector;
  } kVariant[8] = {{5, -1, 5}, {6, 0, 6}, {9, 0, 9}, {10, 2, 2}, {21, -1, 5}, {22, 4, 6}, {25, 4, 9}, {26, 6, 2}};
  unsigned char* c = rscpGetCCC();
  if (c == nullptr || entry == nullptr || slotOfKind(kind) < 0)
    return report(RSCPEINVAL, 128, __LINE__, "rscpdlLoadControlCodes(..kind..)", "F1A", nullptr);
  const char cp[5] = {(char)entry[0], (char)entry[1], (char)entry[2], (char)entry[3], 0};
  const bool output = kind > 10;
  const bool overflowBefore = cccI32(c, CCC_OVERFLOW) != 0;
  rscpsw__save_watermarks();
  rscpml(cccI32(c, CCC_LENGTH) / RSCP_T3_SIZE + 1);
  int rc = 0;
  int loaded[4], loadedCount = 0;
  auto loadSlot = [&](int slot) -> int {
    const auto& v = kVariant[slot];
    rscpTableSlot s = rscpdlSlot(entry, slot);
    if (s.table != 0)
      return 0;
    uint16_t n1 = cccU16(c, CCC_NOOF_T1), n2 = cccU16(c, CCC_NOOF_T2), n3 = cccU16(c, CCC_NOOF_T3);
    int table = 0;
    if (v.source < 0) {
      if (output) {
        uint16_t* t;
        if ((rc = rscpa2__alloc_t2(&t, &table)) != 0)
          return rc;
      } else {
        uint32_t* t;
        if ((rc = rscpa1__alloc_t1(&t, &table)) != 0)
          return rc;
      }
    } else {
      int src = rscpdlSlot(entry, v.source).table;
      table = output ? rscpc2__copy_t2(src) : rscpc1__copy_t1(src);
      if (table == 0) {
        char p[48];
        snprintf_sR(p, sizeof p, "cachesize&%ld&?&", (long)cccI32(c, CCC_LENGTH));
        for (int i = 0; i < loadedCount; ++i)
          memset(slotAt(entry, loaded[i]), 0, 8);
        rscprw__rollback_to_watermark(cp, "overflow while loading control codes");
        return report(RSCPETOOLONG, 129, __LINE__, "ZORPARAM(rsts/ccc/cachesize) too small", "F1A", p);
      }
    }
    if (!output)
      rscpmls__mark(table);
    s.table = table;
    s.chars = 0;
    s.longest = 0;
    setSlot(entry, slot, s);
    int r = rscpdlReadCodePage(v.kind, entry, entry, output ? 0 : table, output ? table : 0, v.selector, 0, 0, 10,
                               v.source < 0 ? 0 : 1);
    if (r != 0) {
      memset(slotAt(entry, slot), 0, 8);
      for (int i = 0; i < loadedCount; ++i)
        memset(slotAt(entry, loaded[i]), 0, 8);
      rscprw__rollback_to_watermark(cp, output ? "overflow while loading output control codes"
                                               : "overflow while loading input control codes");
      return r;
    }
    s = rscpdlSlot(entry, slot);
    int grown = (cccU16(c, CCC_NOOF_T1) - n1) + (cccU16(c, CCC_NOOF_T2) - n2) + (cccU16(c, CCC_NOOF_T3) - n3);
    s.allocated = (uint8_t)(grown > 255 ? 255 : grown);
    setSlot(entry, slot, s);
    loaded[loadedCount++] = slot;
    return 0;
  };
  int base = output ? 4 : 0;
  rc = loadSlot(base);
  int k = slotOfKind(kind);
  if (rc == 0 && k != base) {
    if (k == base + 3) {
      rc = loadSlot(base + 2);
      if (rc == 0 && (overflowBefore || cccI32(c, CCC_OVERFLOW) == 0))
        rc = loadSlot(base + 3);
    } else {
      rc = loadSlot(k);
    }
  }
  if (rc == 0 && (cccI32(c, CCC_FIRST_T2) < cccI32(c, CCC_END_T1) || (!overflowBefore && cccI32(c, CCC_OVERFLOW) != 0))) {
    for (int i = 0; i < loadedCount; ++i)
      memset(slotAt(entry, loaded[i]), 0, 8);
    rscprw__rollback_to_watermark(cp, "overflow while loading control codes");
    char p[48];
    snprintf_sR(p, sizeof p, "cachesize&%ld&?&", (long)cccI32(c, CCC_LENGTH));
    rc = report(RSCPETOOLONG, 130, __LINE__, "T1+T3 overlap with T2 after loading code page", "F1A", p);
  }
  rscpmlf__free_marks();
  return rc;
}

}  // extern "C"
