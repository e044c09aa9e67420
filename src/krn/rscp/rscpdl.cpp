/* Loading code pages into the conversion tables: the page's build segment
 * is taken from the built-in segment library and loaded recursively (build
 * lists, byte maps, generated ranges) into the T1 input table or the T2
 * output table of a table slot of its code page entry. A failed load rolls
 * the table area back, so a page is loaded completely or not at all. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "rscpapi.h"
#include "rscpccc.h"
#include "rscpdl.h"
#include "rscperr.h"
#include "rscpf5.h"
#include "rscpint.h"
#include "rscpjp.h"
#include "rscppua.h"
#include "rscptab.h"
#include "rstrio.h"
#include "zorstr.h"

// Goes into every message that report() raises, next to the number and source line its caller
// gives.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpdl.cpp#1 $ with USE_F5, NOT thread safe";

namespace {

// Returns the value that rscpe__error gives back, so callers can write "return report(...)" and
// hand the failure on. A parameter string is passed with length -1, a missing one with length 0.
int report(int code, int number, int line, const char* text, const char* id, const char* param)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, param, param ? -1 : 0, nullptr, 0);
}

// Maps a load kind to its table slot in the entry: slots 0 to 3 are the input side, 4 to 7 the
// output side, and each output slot lies four above its input counterpart. Elsewhere in the code
// "kind < 11" is the test for input, which agrees with this mapping. An unknown kind gives -1,
// which callers must check before using it as an index.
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

/* A slot is 8 bytes: table (i32), the low 16 bits of the character count,
 * longest code and tables allocated (a byte each); the high 16 bits of the
 * count lie at CPE_SLOT_CHARS_HIGH. */
void setSlot(unsigned char* entry, int slot, const rscpTableSlot& s)
{
  // The character count is split over two places, so both must be written together. With 70000
  // characters (0x11170) the slot itself gets 0x1170 and the word at CPE_SLOT_CHARS_HIGH + 2 *
  // slot gets 1; rscpdlSlot puts the halves together again.
  unsigned char* p = slotAt(entry, slot);
  cccSetI32(p, 0, s.table);
  cccSetU16(p, 4, (uint16_t)(s.chars & 0xFFFF));
  p[6] = s.longest;
  p[7] = s.allocated;
  cccSetU16(entry, CPE_SLOT_CHARS_HIGH + 2 * slot, (uint16_t)(s.chars >> 16));
}

// Adds to what the slot already holds, because a page can be built from several segments that each
// report their own count. The longest length is kept as a maximum. The slot must have been
// initialised by setSlot before the first segment is loaded, or old counts would be carried on.
void countIntoSlot(unsigned char* entry, int kind, int chars, int longest)
{
  int slot = slotOfKind(kind);
  if (slot < 0)
    return;
  rscpTableSlot s = rscpdlSlot(entry, slot);
  s.chars += (uint32_t)chars;
  if (longest > s.longest)
    s.longest = (uint8_t)longest;
  setSlot(entry, slot, s);
}

// Bits 4 and 8 of the selector limit the values to load: bit 4 keeps values up to 0x10FFFF, bit 8
// those above it, and without either bit every value passes. Selectors 5 and 6 therefore load the
// Unicode range, 9 the values beyond it, and 2 has no limit. The low two bits are judged
// separately in rscpdlLoadSegment.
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

// Walks the four row lists of a map segment and enters each row into T1 (input) or T2 (output).
// The lists differ in row size and in where the code bytes lie, but all start with the character
// value in three bytes, lowest byte first. Rows outside the selector's range are passed over and
// not counted.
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
        // The low five bits of byte 3 give the code length in this list and the next. Here the
        // bytes lie in the row itself, and the four bytes of the field are copied whatever the
        // length.
        len = row[3] & 0x1F;
        memcpy(code, row + 4, 4);
        break;
      default: {
        len = row[3] & 0x1F;
        const unsigned char* ref;
        // A long code is not stored in the row; from byte 8 on the row holds a pointer to its
        // bytes. Copying the pointer out with memcpy avoids reading it through a differently typed
        // byte pointer.
        memcpy(&ref, row + 8, sizeof ref);
        bytes = ref;
        break;
      }
      }
      // The page's blank is noted in the entry while the map goes by. The field is cleared first,
      // so a one-byte blank 0x40 is stored as 40 00 00 00 with length 1. Codes longer than the
      // four-byte field are not noted.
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
      // RSCPENOOBJ and RSCPEUNIQ do not stop the load, and such a row still counts as a character.
      // On another error the table area is rolled back here, before the caller sees the code; the
      // rule loaders below leave that step to their callers.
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
  // Both values are read as exactly six characters by rscpdlHex6, so shorter parameters must be
  // refused before it is called.
  if (l1 < 6 || l2 < 6)
    return report(RSCPEINTERN, 120, __LINE__, "range rule needs two 6-digit values", "CPN", nullptr);
  long first = rscpdlHex6(p1), last = rscpdlHex6(p2);
  if (first < 0 || last < first)
    return report(RSCPEINTERN, 121, __LINE__, "range rule with bad values", "CPN", nullptr);
  // The input side has nothing to enter for such a range, but the parameters have been checked by
  // now, so a malformed rule fails for both directions.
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
  // Passing 0 as the length leaves the slot's longest code as it was, while the count grows by the
  // characters entered.
  countIntoSlot(entry, kind, chars, 0);
  return 0;
}

/* Own characters: every code of the code alphabet as its byte sequence in
 * the rule's form; input sequences become input rules, the characters'
 * numbers input values of the rule kind. */
int loadOwnRule(int ruleKind, int kind, unsigned char* entry, int t1, int t2, int selector, int flag, const char* p1,
                int l1)
{
  // One test on the base value decides for all own characters together, so a selector limited to
  // the other side of 0x10FFFF skips the whole rule.
  if (!inRange(selector, RSCP_OWNCH_BASE))
    return 0;
  rscpOwnChSeq gen;
  // Rule kinds 40 to 43 take number and bytes from the sequence generator, which reads the rule's
  // first parameter. The kinds from 53 on take a two-character code from the code iterator and
  // build the bytes below from the lead character and that code.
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
      // The forms differ in unit size and byte order. With the code "AB" (41 42) and a lead whose
      // bytes are hi and lo, rule 53 gives hi lo 00 41 00 42, rule 54 gives lo hi 41 00 42 00,
      // rule 55 the three bytes from rscpmcPUAIconUtf8 followed by 41 42, and the last two forms
      // use four-byte units.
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
      // The output side first tries to enter the number as a value of the rule. When that answers
      // RSCPEUNIQ, the bytes are entered explicitly: up to four through the short-code table,
      // longer ones through the long-code entry. The sequences built for rules 53 to 57 have 5, 6
      // or 12 bytes and so take the long way.
      rc = rscpeiu__enter_in_value(t2, "TCPSRULE", (uint32_t)number, (uint32_t)ruleKind, 0, 0, flag);
      if (rc == RSCPEUNIQ)
        rc = n <= 4 ? rscpeo4__enter_out_4code(t2, "TCPSRULE", (uint32_t)number, n, b, 0, flag)
                    : rscpeol__enter_out_long(t2, "TCPSRULE", (uint32_t)number, n, b, 0, flag);
    }
    if (rc != 0 && rc != RSCPENOOBJ && rc != RSCPEUNIQ)
      return rc;
    ++chars;
  }
  // 127 lies above every length a map row can state, which has five bits and ends at 31. A slot
  // that has taken one of these rules therefore keeps 127 as its longest code, whatever maps are
  // loaded before or after it.
  countIntoSlot(entry, kind, chars, 127);
  return 0;
}


// Points into the shared image, so a change through the pointer is seen by every page using the
// entry. The index is not checked here; callers pass one from prepareXMLRule or compare it with
// the entry count first.
unsigned char* ruleInfo(int index)
{
  unsigned char* c = rscpGetCCC();
  return c == nullptr ? nullptr : c + CCC_RULES + index * RI_SIZE;
}

// Takes 2 to 8 hex digits in pairs, that is one to four bytes, which is what the arrays of
// rscpdlRange hold. On a bad digit the bytes before it may already be written, so the output
// counts for something only when the result is true.
bool hexBytes(const char* text, int len, unsigned char* out, int* count)
{
  if (len < 2 || len > 8 || len % 2 != 0)
    return false;
  for (int i = 0; i < len; i += 2) {
    int a = hexDigit(text[i]), b = hexDigit(text[i + 1]);
    if (a < 0 || b < 0)
      return false;
    out[i / 2] = (unsigned char)(a * 16 + b);
  }
  *count = len / 2;
  return true;
}

// Accepts one to six digits without leading zeros being required, so the value is at most
// 0xFFFFFF. Fixed six-digit values are read by rscpdlHex6 instead.
bool hexValue(const char* text, int len, long* v)
{
  if (len < 1 || len > 6)
    return false;
  *v = 0;
  for (int i = 0; i < len; ++i) {
    int d = hexDigit(text[i]);
    if (d < 0)
      return false;
    *v = *v * 16 + d;
  }
  return true;
}

/* Splits a parameter at commas into at most max fields (trailing blanks
 * dropped); the number of fields, or -1 when there are more. */
int fields(const char* p, int l, const char** f, int* fl, int max)
{
  // The fields point into the parameter and are not terminated, so they must be used with their
  // lengths. The loop runs one step past the last character to close the last field.
  // "2000,20FF,8140" gives three fields of lengths 4, 4 and 4, and an empty parameter gives one
  // field of length 0.
  while (l > 0 && (p[l - 1] == ' ' || p[l - 1] == 0))
    --l;
  int n = 0, start = 0;
  for (int i = 0; i <= l; ++i)
    if (i == l || p[i] == ',') {
      if (n == max)
        return -1;
      f[n] = p + start;
      fl[n++] = i - start;
      start = i + 1;
    }
  return n;
}

/* Place value of each byte, counted from the right. */
void placeValues(const rscpdlRange& r, int64_t* place)
{
  // Works like a number whose digits have different bases, one base per byte. For minima 81 30 81
  // 30 and maxima FE 39 FE 39 the bytes have 126, 10, 126 and 10 values, so the places are 12600,
  // 1260, 10 and 1. The count must be at least 1, which rscpdlRangeRuleParse makes sure of.
  place[r.count - 1] = 1;
  for (int i = r.count - 2; i >= 0; --i)
    place[i] = place[i + 1] * (r.max[i + 1] - r.min[i + 1] + 1);
}

// Gives the number that the sequence made of all minimum bytes would stand for; it may be
// negative. With the places 12600, 1260, 10, 1, minima 81 30 81 30, first character 0x10000 and
// start bytes 90 30 81 30, the start lies 15 * 12600 = 189000 above the minimum, so the base is
// 65536 - 189000 = -123464.
int64_t baseOf(const rscpdlRange& r, const int64_t* place)
{
  int64_t base = r.first;
  for (int i = 0; i < r.count; ++i)
    base -= (int64_t)(r.start[i] - r.min[i]) * place[i];
  return base;
}

/* How much of range rule index the sequences behind the d bytes of prefix
 * hold: 0 none of them, 1 some, 2 all (they are one interval of the
 * count). */
int rangeCover(int index, const rscpdlRange& r, const unsigned char* prefix, int d)
{
  // The bytes after the prefix are set to their minima for lo and to their maxima for hi, which
  // gives the interval behind the prefix. With base -123464 and the range 0x10000 to 0x10FFFF,
  // prefix 90 spans 65536 to 78135 and is covered fully; prefix E3 spans 1111336 to 1123935 and is
  // covered partly; prefix 8F ends at 65535 and holds nothing. The rule's information entry must
  // already be filled.
  const unsigned char* e = ruleInfo(index);
  int64_t lo = cccI32(e, RI_BASE), hi = lo;
  for (int i = 0; i < r.count; ++i) {
    const int64_t place = cccI32(e, RI_PLACE + 4 * i);
    lo += (int64_t)((i < d ? prefix[i] : r.min[i]) - r.min[i]) * place;
    hi += (int64_t)((i < d ? prefix[i] : r.max[i]) - r.min[i]) * place;
  }
  if (hi < (int64_t)r.first || lo > (int64_t)r.last)
    return 0;
  return lo >= (int64_t)r.first && hi <= (int64_t)r.last ? 2 : 1;
}

/* Rule cells of range index in the table behind the d bytes of prefix.
 * Where another range holds the cell of a prefix that both share, the
 * cell becomes a table of the next byte holding the earlier range's cell,
 * and the split goes on one byte further. */
int fillRangePrefix(int table, int index, const rscpdlRange& r, unsigned char* prefix, int d, uint32_t cell,
                    int flag)
{
  // One call handles byte position d and calls itself for the next one. The prefix array is shared
  // by all levels: each level rewrites its own byte, so the bytes before position d are always
  // those of the current path.
  for (unsigned b = r.min[d]; b <= r.max[d]; ++b) {
    prefix[d] = (unsigned char)b;
    const int cover = rangeCover(index, r, prefix, d + 1);
    if (cover == 0)
      continue;
    uint32_t* at = &rscpT1(table)[b];
    const uint32_t old = *at;
    // The same cell is found when a rule is loaded a second time or a copied table already holds
    // it; there is nothing left to do below it.
    if (old == cell)
      continue;
    // The top three bits tell the sort of cell: 2 is a further table, 3 a rule. The low 13 bits
    // hold the rule kind, so an equal value there means another range of the same kind, whatever
    // its index and byte count.
    const bool range = (old >> 29) == 3 && (old & 0x1FFF) == (cell & 0x1FFF);
    /* Below a table, a shorter code or a range holding only part of the
     * prefix, the split goes one byte further. */
    const bool descend = (old >> 29) == 2 || (old != 0 && !range) || (range && cover == 1);
    if (descend && d + 1 < r.count) {
      // The call turns the cell into a table for the following byte, and 0 means there was no room
      // for one. Cells already entered by then stay until the caller rolls the table area back.
      int next = rscpn1__next_t1(at, flag, d + 1);
      if (next == 0)
        return report(RSCPETOOLONG, 108, __LINE__, "CCC overflow by rscpeir__enter_in_rule", "F1A",
                      "cachesize&?&?&");
      int rc = fillRangePrefix(next, index, r, prefix, d + 1, cell, flag);
      if (rc != 0)
        return rc;
      continue;
    }
    // An empty cell is taken even when the range covers just a part of the prefix;
    // rscpdlRangeDecode compares the finished number with the range's limits and refuses what lies
    // outside. A cell of another range gives way only when the new range covers the whole prefix.
    // A cell of any other sort is left alone at the last byte.
    if (old == 0 || (range && cover == 2))
      *at = cell;
  }
  return 0;
}

/* Four-byte ranges: characters first..last get consecutive byte sequences
 * from the start bytes; the rule's information entry in the image carries
 * the arithmetic. Input: the shortest prefix whose sequences all belong to
 * the range (below what the table already holds there) gets a rule cell
 * with the entry's index that reads the whole sequence; where two ranges
 * share a prefix, the cells go down to the byte where they part. Output:
 * whole blocks of 128 characters fold into one block cell of the rule;
 * the characters at the ends are entered by value, explicit bytes where a
 * block already holds other codes. */
int loadByteRangeRule(int ruleKind, int kind, unsigned char* entry, int t1, int t2, int selector, int switch1,
                      int flag, const char* p1, int l1, const char* p2, int l2)
{
  rscpdlRange r;
  int rc = rscpdlRangeRuleParse(p1, l1, p2, l2, &r);
  if (rc != 0)
    return rc;
  // The information entry must exist before the steps below, since rangeCover, rscpdlRangeEncode
  // and the cells all refer to it by index. A full table has been reported by prepareXMLRule
  // already, so the error code alone is returned.
  int index = prepareXMLRule(p1, l1, p2, l2, &r);
  if (index < 0)
    return RSCPETOOLONG;
  const bool input = kind < 11;
  unsigned char top[4];
  // Encoding the last character through the stored entry is a trial of the arithmetic: it must
  // give exactly as many bytes as the rule states before a cell may point to it.
  if (rscpdlRangeEncode(index, r.last, top, 4) != r.count)
    return report(RSCPEINTERN, 121, __LINE__, "range rule with bad values", "CPN", nullptr);
  // The rule is dropped when both its ends lie outside the selector's range. On input this is the
  // sole range test, because the cells stand for whole prefixes; on output each character is
  // tested again.
  if (!inRange(selector, r.first) && !inRange(selector, r.last))
    return 0;
  int chars = 0;
  if (input) {
    // The cell packs the rule mark in the top three bits, the byte count from bit 24, the entry
    // index from bit 13 and the rule kind in the low 13 bits. Four bytes, index 2 and rule 68 give
    // 0x64004044.
    const uint32_t cell = 0x60000000u | ((uint32_t)r.count << 24) | ((uint32_t)index << 13) | (uint32_t)ruleKind;
    unsigned char prefix[4] = {};
    if ((rc = fillRangePrefix(t1, index, r, prefix, 0, cell, flag)) != 0)
      return rc;
    chars = (int)(r.last - r.first + 1);
  } else {
    // Ranges of up to 101 characters are written out as explicit bytes; longer ones are entered as
    // values of the rule, so that the writer computes the bytes from the information entry.
    const bool byValue = r.last - r.first > 100;
    for (uint32_t u = r.first; u <= r.last;) {
      if (!inRange(selector, u)) {
        ++u;
        continue;
      }
      // A block is folded when it starts on a multiple of 128, lies wholly inside the range and
      // the selector, and its T2 cell is still empty. For block 0x10000 to 0x1007F the cell is
      // number 0x200, and with index 2 and rule 68 it becomes 0x4144. The index has the seven bits
      // between the rule kind and the 0x4000 mark.
      if (byValue && (u & 0x7F) == 0 && u + 127 <= r.last && inRange(selector, u + 127) && rscpT2(t2)[u >> 7] == 0) {
        rscpT2(t2)[u >> 7] = (uint16_t)(0x4000 | (index << 7) | ruleKind);
        u += 128;
        chars += 128;
        continue;
      }
      // For a short range RSCPEUNIQ is set by hand, which sends every character straight into the
      // explicit-bytes branch below. For a long one the same branch is the fallback when the value
      // entry is refused.
      rc = byValue ? rscpeiu__enter_in_value(t2, "TCPSRULE", u, (uint32_t)ruleKind, (uint32_t)index, 0, flag)
                   : RSCPEUNIQ;
      if (rc == RSCPEUNIQ) {
        unsigned char b[4];
        rscpdlRangeEncode(index, u, b, 4);
        rc = rscpeo4__enter_out_4code(t2, "TCPSRULE", u, r.count, b, switch1 == 1 ? 3 : switch1, flag);
      }
      if (rc != 0 && rc != RSCPENOOBJ && rc != RSCPEUNIQ) {
        char line[120];
        snprintf_sR(line, sizeof line, "rscpdl(%d): rule %d(%.*s,%.*s)", __LINE__, ruleKind, l1, p1, l2, p2);
        rscpe__get_output(1)(line, (int)strlen(line));
        return rc;
      }
      ++chars;
      ++u;
    }
  }
  countIntoSlot(entry, kind, chars, 127);
  return 0;
}

/* Unicode encoding forms: every character of the form with the rule that
 * computes its bytes (the UTF-8 forms by sequence length, UTF-16 with its
 * surrogate pairs for the supplementary planes). */
int loadUnicodeForm(int ruleKind, int kind, unsigned char* entry, int t1, int t2, int selector, int flag)
{
  const bool input = kind < 11;
  int chars = 0;
  /* A rule cell stands for every sequence behind its prefix, except in
   * little-endian UTF-16, where only the second byte tells a surrogate. */
  const int wholePrefix = ruleKind == 16 ? 0 : 1;
  // Shared by all forms: it filters by the selector, enters one character for the wanted direction
  // and counts it. A filtered character returns 0, so that the iterating loops go on; any code
  // other than 0, RSCPENOOBJ and RSCPEUNIQ ends them.
  auto enter = [&](uint32_t value, const unsigned char* b, int n, int code) {
    if (!inRange(selector, value))
      return 0;
    int rc;
    if (input) {
      rc = rscpeir__enter_in_rule(t1, "TCPSRULE", flag, code, 0, n, b, 0, code == 16 ? 1 : wholePrefix, -1);
    } else {
      rc = rscpeiu__enter_in_value(t2, "TCPSRULE", value, (uint32_t)code, 0, 0, flag);
      if (rc == RSCPEUNIQ)
        rc = rscpeo4__enter_out_4code(t2, "TCPSRULE", value, n, b, 0, flag);
    }
    if (rc != 0 && rc != RSCPENOOBJ && rc != RSCPEUNIQ)
      return rc;
    ++chars;
    return 0;
  };
  // Writes the low n bytes of v, highest byte first when big is set and reversed otherwise. The
  // value 0x20AC with n = 2 gives 20 AC or AC 20.
  auto put = [](unsigned char* b, uint32_t v, int n, bool big) {
    for (int i = 0; i < n; ++i)
      b[big ? i : n - 1 - i] = (unsigned char)(v >> (8 * (n - 1 - i)));
  };
  rscpCodePointIter it;
  int32_t cp;
  unsigned char b[4];
  int rc = 0;
  switch (ruleKind) {
  case 10:
  case 14:
    rscpUcs2IterInit(&it);
    while (rc == 0 && rscpUcs2IterNext(&it, &cp)) {
      put(b, (uint32_t)cp, 2, ruleKind == 10);
      rc = enter((uint32_t)cp, b, 2, ruleKind);
    }
    break;
  case 11:
  case 15:
    rscpUnicodeIterInit(&it);
    while (rc == 0 && rscpUnicodeIterNext(&it, &cp)) {
      put(b, (uint32_t)cp, 4, ruleKind == 11);
      rc = enter((uint32_t)cp, b, 4, ruleKind);
    }
    break;
  case 12: {
    static rscpU8FormIter (*const start[4])(void) = {rscpU8Form1Start, rscpU8Form2Start, rscpU8Form3Start,
                                                      rscpU8Form4Init};
    static int (*const next[4])(rscpU8FormIter*, int32_t*, unsigned char*) = {rscpU8Form1Next, rscpU8Form2Next,
                                                                               rscpU8Form3Next, rscpU8Form4Next};
    // Each sequence length has its own iterator and its own rule code: one-byte characters go in
    // under rule 12, the lengths 2, 3 and 4 under 50, 51 and 52. The rule in a cell thus tells how
    // many bytes belong to the character.
    for (int len = 1; len <= 4 && rc == 0; ++len) {
      rscpU8FormIter u = start[len - 1]();
      while (rc == 0 && next[len - 1](&u, &cp, b))
        rc = enter((uint32_t)cp, b, len, len == 1 ? 12 : 48 + len);
    }
    break;
  }
  default: { /* 13, 16: UTF-16 */
    const bool big = ruleKind == 13;
    rscpUcs2IterInit(&it);
    // Characters of the basic plane are entered with the two-byte rules 10 or 14, the same as for
    // the plain two-byte forms. The form's own rule 13 or 16 is used for surrogate pairs alone.
    while (rc == 0 && rscpBmpIterNext(&it, &cp)) {
      put(b, (uint32_t)cp, 2, big);
      rc = enter((uint32_t)cp, b, 2, big ? 10 : 14);
    }
    rscpSupplIterFirst(&it);
    unsigned char four[4];
    while (rc == 0 && rscpSupplIterNext(&it, &cp, four)) {
      // The iterator delivers the pair with the high byte first. For the little-endian form the
      // bytes are swapped inside each 16-bit unit while the units keep their order: D8 00 DC 00
      // for U+10000 becomes 00 D8 00 DC.
      if (!big) {
        const unsigned char le[4] = {four[1], four[0], four[3], four[2]};
        memcpy(four, le, 4);
      }
      rc = enter((uint32_t)cp, four, 4, ruleKind);
    }
    break;
  }
  }
  if (rc != 0)
    return rc;
  countIntoSlot(entry, kind, chars, 127);
  return 0;
}


/* Shift-sequence rules (ISO-2022): the characters of a segment behind a
 * shift-out sequence, back behind a shift-in sequence. Each pair of
 * sequences has a row in the image's shift-sequence table and a bit in the
 * entry's shift mask; its index i gives the set i + 1. Input: the root T1
 * is a directory of entry states, one per set (cell 257 marks it and holds
 * the sets present); set 0 is the state at the start and takes the
 * single-byte segments as well. Every entry state knows the shift-out
 * sequences of all sets (rule 71 cells with the new set as attribute) and
 * the shift-in sequences (back to the set whose shift-out they are, else
 * to set 0); an escape whose first bytes are characters of a set keeps
 * them as characters when the sequence goes on otherwise. Output: each
 * character is an input value of rule 58 + i (double-byte) or 73 + i
 * (single-byte) carrying its code; the writer emits the pair's shift-out
 * before it. A set read un-shifted from EUC is the KS X 1001 set, which
 * ESC $ ) C announces once: on output the announcer goes before its
 * shift-out (a pair of its own), on input it designates without shifting. */
const uint32_t kShiftMarkerMask = 0xE0001FFFu;
// Identifies the marker in cell 257: a rule cell of kind 71. The mask leaves out bits 13 to 28, so
// the test still holds when the bits of the present sets are stored there.
const uint32_t kShiftMarker = 0x60000000u | 71u;
const unsigned char kAnnounce[4] = {0x1B, 0x24, 0x29, 0x43};

// Enters one escape sequence into the state table of set "in". Each byte but the last leads to a
// further table, and the last byte's cell names the set to go to. ESC $ B (1B 24 42) leading to
// set 1 gives the cell 0x63002047. The sequence must have at least one byte, and a later call for
// the same bytes replaces the earlier target.
int enterEscape(int t1, int flag, int in, const unsigned char* e, int n, int to)
{
  int table = rscpn1__next_t1(&rscpT1(t1)[in], flag, 0);
  for (int k = 0; table != 0 && k + 1 < n; ++k)
    table = rscpn1__next_t1(&rscpT1(table)[e[k]], flag, k + 1);
  if (table == 0)
    return report(RSCPETOOLONG, 108, __LINE__, "CCC overflow by rscpeir__enter_in_rule", "F1A", "cachesize&?&?&");
  rscpT1(table)[e[n - 1]] = 0x60000000u | ((uint32_t)n << 24) | ((uint32_t)to << 13) | 71u;
  return 0;
}

int loadShiftRule(int ruleKind, int kind, unsigned char* entry, int t1, int t2, int selector, int flag,
                  const char* p1, int l1, const char* p2, int l2, int depth)
{
  rscpdlShiftRule rule;
  int rc = rscpdlParseShiftRule(p1, l1, p2, l2, &rule);
  if (rc != 0)
    return rc;
  int index = -1;
  if ((rc = rscpdlEnterShiftRule(&rule, &index)) != 0)
    return rc;
  const char* seg = rule.segment;
  const bool unsj = rule.unshift == 1, uneuc = rule.unshift == 2;
  auto fail = [&](const char* text) {
    char p[64];
    snprintf_sR(p, sizeof p, "%.*s&%.*s&", l1, p1, l2, p2);
    return report(RSCPENOCONV, 133, __LINE__, text, "F5L", p);
  };
  // rscpSegFind answers null both for an unknown segment and for one that could not be unpacked.
  // Comparing the no-memory counter before and after the call tells the two apart, so that the
  // right error is reported.
  const unsigned long noMemoryBefore = rscpNoMemoryCount();
  const RscpF5SegEntry* segEntry = rscpSegFind(seg);
  if (segEntry == nullptr && rscpNoMemoryCount() != noMemoryBefore) {
    char p[64];
    snprintf_sR(p, sizeof p, "%.*s&%.*s&", l1, p1, l2, p2);
    return report(RSCPEINTERN, 133, __LINE__, "not enough memory", "F5L", p);
  }
  if (segEntry == nullptr || segEntry->kind != 1 || depth < 2)
    return fail("STRT-BACK-rule: no map segment");
  // The bit is set for input and output alike, before the characters are entered. The search for
  // the way back below reads this mask to learn which pairs the page has loaded so far, so the
  // order of the segments in the build list matters.
  cccSetU16(entry, CPE_SHIFT_MASK, (uint16_t)(cccU16(entry, CPE_SHIFT_MASK) | 1u << index));
  const int set = index + 1;
  const bool input = kind < 11;
  const RscpF5MapDesc* map = (const RscpF5MapDesc*)segEntry->desc;
  // The segment counts as single-byte when the two lists for longer codes in the row are empty.
  // This decides whether set 0 gets the characters too, and how the writer's return sequence is
  // chosen.
  const bool singleByte = map->counts[1] == 0 && map->counts[2] == 0;
  int writer = index;
  if (!input) {
    /* The writer goes back to the page's single-byte set by that set's own
     * designation (ESC ( B in ISO-2022-JP, SI in ISO-2022-KR), which the
     * reader takes as well as the rule's shift-in: a single-byte set is
     * written behind its shift-out alone, a multibyte set returns to the
     * single-byte set loaded before it whose shift-in or shift-out is its
     * shift-in. */
    const unsigned char* back = singleByte ? rule.shiftOut : rule.shiftIn;
    int backLen = singleByte ? rule.shiftOutLen : rule.shiftInLen;
    const unsigned mask = cccU16(entry, CPE_SHIFT_MASK);
    for (int k = 0; k < 10 && !singleByte; ++k) {
      int kso = 0, ksi = 0;
      const unsigned char *ks = nullptr, *ki = nullptr;
      if (k == index || !(mask & 1u << k) || !rscpgss_get_shift_sequence(k, &kso, &ks, &ksi, &ki))
        continue;
      if ((ksi == rule.shiftInLen && memcmp(ki, rule.shiftIn, (size_t)ksi) == 0) ||
          (kso == rule.shiftInLen && memcmp(ks, rule.shiftIn, (size_t)kso) == 0)) {
        back = ks;
        backLen = kso;
        break;
      }
    }
    unsigned char so[10], si[10];
    int soLen = rule.shiftOutLen;
    memcpy(so, rule.shiftOut, (size_t)soLen);
    // The announcer and the shift-out are joined into one sequence, provided that both fit into
    // the ten bytes of the buffer.
    if (uneuc && soLen + 4 <= 10) {
      memcpy(so, kAnnounce, 4);
      memcpy(so + 4, rule.shiftOut, (size_t)soLen);
      soLen += 4;
    }
    memcpy(si, back, (size_t)backLen);
    // The writer's pair can differ from the rule's own pair, so it is looked up and entered
    // separately and gets its own index. The second lookup is needed because entering a pair
    // returns a status, not the index. Output cells below use this index, while the entry's mask
    // keeps the rule's own.
    writer = rscpfss_find_shift_sequence(soLen, so, backLen, si);
    if (writer < 0 && (rc = rscpess__enter_shift_sequence(soLen, so, backLen, si)) != 0)
      return rc;
    if (writer < 0)
      writer = rscpfss_find_shift_sequence(soLen, so, backLen, si);
    if (writer < 0)
      return fail("rscpeor__enter_out_rule problem");
  }
  if (input) {
    /* The sets present after this load; the escapes of all of them in
     * every set, before the characters. */
    uint32_t* dir = rscpT1(t1);
    // Cell 257 is read as a set mask only when it carries the marker; otherwise the directory is
    // new and starts with no sets. Bits 0 to 10 stand for sets 0 to 10. With sets 0, 1 and 2
    // present the mask is 7 and the finished cell is 0x6000E047.
    uint32_t sets = (dir[257] & kShiftMarkerMask) == kShiftMarker ? (dir[257] >> 13) & 0x7FF : 0;
    sets |= 1u << set;
    if (singleByte)
      sets |= 1u;
    // All present sets are gone through again at every load, not just the new one: the sets loaded
    // earlier must learn the new set's escapes, and the new set must learn theirs.
    for (int target = 0; target <= 10; ++target) {
      if (!(sets & 1u << target))
        continue;
      for (int j = 1; j <= 10; ++j) {
        int soLen, siLen;
        const unsigned char *so, *si;
        if (!(sets & 1u << j) || !rscpgss_get_shift_sequence(j - 1, &soLen, &so, &siLen, &si))
          continue;
        if (siLen > 0) {
          int back = 0;
          // Looks for a set whose shift-out is the same sequence as this shift-in; the first match
          // is the set to return to. Without a match the target stays 0, the state at the start.
          for (int k = 1; k <= 10 && back == 0; ++k) {
            int kso;
            const unsigned char* ks;
            if ((sets & 1u << k) && rscpgss_get_shift_sequence(k - 1, &kso, &ks, nullptr, nullptr) &&
                kso == siLen && memcmp(ks, si, (size_t)siLen) == 0)
              back = k;
          }
          if ((rc = enterEscape(t1, flag, target, si, siLen, back)) != 0)
            return rc;
        }
      }
      // Shift-outs are entered after the shift-ins. Where one sequence serves as both, the two
      // passes write the same cell, and the target set by the shift-out is the one that stands.
      for (int j = 1; j <= 10; ++j) {
        int soLen;
        const unsigned char* so;
        if ((sets & 1u << j) && rscpgss_get_shift_sequence(j - 1, &soLen, &so, nullptr, nullptr) && soLen > 0 &&
            (rc = enterEscape(t1, flag, target, so, soLen, j)) != 0)
          return rc;
      }
      // The announcer's target is the set it is found in, so reading it changes no state.
      if (uneuc && (rc = enterEscape(t1, flag, target, kAnnounce, 4, target)) != 0)
        return rc;
    }
    dir = rscpT1(t1);
    dir[257] = kShiftMarker | sets << 13;
  }
  int chars = 0, longest = 0;
  for (int list = 0; list < 3; ++list) {
    static const int kRowSize[3] = {4, 8, 8};
    const unsigned char* row = (const unsigned char*)map->rows[list];
    for (unsigned k = 0; k < map->counts[list]; ++k, row += kRowSize[list]) {
      uint32_t value = (uint32_t)row[0] | (uint32_t)row[1] << 8 | (uint32_t)row[2] << 16;
      if (!inRange(selector, value))
        continue;
      unsigned char code[4];
      int len = list == 0 ? 1 : list == 1 ? 2 : row[3] & 0x1F;
      if (list == 0)
        code[0] = row[3];
      else if (list == 1)
        code[0] = row[3], code[1] = row[4];
      else
        memcpy(code, row + 4, 4);
      // Un-shifting turns the segment's codes into the seven-bit form used behind an escape and is
      // defined for two-byte codes alone. From EUC it clears the top bits, so B0 A1 becomes 30 21;
      // from Shift-JIS both bytes are recomputed together.
      if (unsj || uneuc) {
        if (len != 2) {
          char p[64];
          snprintf_sR(p, sizeof p, "TCPSPTS&MBLEN&%.5s&%06lX&", seg, (unsigned long)value);
          return report(RSCPENOCONV, 134, __LINE__, "rscpeor__enter_out_rule unshift only 2 bytes", "F5L", p);
        }
        if (unsj)
          rscpSjisToJis(&code[0], &code[1]);
        else
          code[0] &= 0x7F, code[1] &= 0x7F;
      }
      if (input) {
        // The character goes into the state of its own set, and a single-byte character into set 0
        // as well, so that it can be read before the first escape.
        rc = rscpeim__enter_in_map(t1, "ISO-2022", value, flag, len, code, 0, set);
        if ((rc == 0 || rc == RSCPEUNIQ || rc == RSCPENOOBJ) && singleByte)
          rc = rscpeim__enter_in_map(t1, "ISO-2022", value, flag, len, code, 0, 0);
      } else {
        // The value entry carries the code itself as its parameter, high byte first: 30 21 becomes
        // 0x3021. There is room for two bytes, hence the error for longer codes. The rule kind
        // carries the writer's pair: a two-byte code with writer 1 gets rule 59, a single-byte one
        // rule 74.
        uint32_t param = len == 1 ? code[0] : (uint32_t)code[0] << 8 | code[1];
        rc = len > 2 ? RSCPEINTERN
                     : rscpeiu__enter_in_value(t2, "TCPSRULE", value, (uint32_t)((len == 1 ? 73 : 58) + writer),
                                               param, 0, flag);
      }
      if (rc != 0 && rc != RSCPENOOBJ && rc != RSCPEUNIQ) {
        char p[64];
        snprintf_sR(p, sizeof p, "TCPSRULE&%.5s&%06lX&", seg, (unsigned long)value);
        return report(rc, 135, __LINE__, "rscpeor__enter_out_rule problem", "F5L", p);
      }
      ++chars;
      if (len > longest)
        longest = len;
    }
  }
  (void)ruleKind;
  countIntoSlot(entry, kind, chars, longest);
  return 0;
}

}  // namespace

// Returns the sets of an ISO-2022 input table as ten bits, or 0 for a table without the marker in
// cell 257. Set 10 does not fit and is folded onto bit 0: sets 1 and 10 (0x402) give 3.
extern "C" int rscpm2022Designations(int t1)
{
  if (t1 <= 1)
    return 0;
  uint32_t cell = rscpT1(t1)[257];
  if ((cell & kShiftMarkerMask) != kShiftMarker)
    return 0;
  uint32_t sets = (cell >> 13) & 0x7FF;
  return (int)((sets & 0x3FF) | (sets >> 10));
}

namespace {


// Fills one slot by copying the table of another slot and loading the target's own characters over
// the copy. A slot that already has a table is left as it is and counts as success. The source
// slot must be loaded, and source, target, kind and direction must fit together: an output target
// is one of 5 to 7, an input target one of 0 to 3.
int rscpdlLoadControlCodeCopy(unsigned char* entry, int source, int target, int kind, bool output)
{
  static const int kSelector[8] = {5, 6, 9, 2, 5, 6, 9, 2};
  unsigned char* c = rscpGetCCC();
  if (c == nullptr || entry == nullptr || source < 0 || source > 7 || target < 0 || target > 7 ||
      slotOfKind(kind) != target || (output ? target < 5 : target > 3) || source == target)
    return report(RSCPEINVAL, 128, __LINE__, "rscpdlLoadControlCodes(..kind..)", "F1A", nullptr);
  if (rscpdlSlot(entry, target).table != 0)
    return 0;
  const char cp[5] = {(char)entry[0], (char)entry[1], (char)entry[2], (char)entry[3], 0};
  const int src = rscpdlSlot(entry, source).table;
  if (src == 0)
    return report(RSCPEINVAL, 139, __LINE__, "control codes need their source table", "F1A", nullptr);
  // The watermarks must be saved before the first table is taken, as the rollbacks below return to
  // them. From here on errors are kept in rc instead of being returned, so that every path reaches
  // rscpmlf__free_marks.
  rscpsw__save_watermarks();
  rscpml(cccI32(c, CCC_LENGTH) / RSCP_T3_SIZE + 1);
  uint16_t n1 = cccU16(c, CCC_NOOF_T1), n2 = cccU16(c, CCC_NOOF_T2), n3 = cccU16(c, CCC_NOOF_T3);
  const int table = output ? rscpc2__copy_t2(src) : rscpc1__copy_t1(src);
  int rc = 0;
  if (table == 0) {
    char p[48];
    snprintf_sR(p, sizeof p, "cachesize&%ld&?&", (long)cccI32(c, CCC_LENGTH));
    rscprw__rollback_to_watermark(cp, "overflow while loading control codes");
    rc = report(RSCPETOOLONG, 129, __LINE__, "ZORPARAM(rsts/ccc/cachesize) too small", "F1A", p);
  } else {
    if (!output)
      rscpmls__mark(table);
    // The slot starts with a count of 0 although the copy already holds characters, so it counts
    // just those its own load adds. It must be set before the load, because the loaders add to it.
    rscpTableSlot t = {table, 0, 0, 0};
    setSlot(entry, target, t);
    rc = rscpdlReadCodePage(kind, entry, entry, output ? 0 : table, output ? table : 0, kSelector[target], 0, 0, 10,
                            1);
    if (rc != 0) {
      memset(slotAt(entry, target), 0, 8);
      rscprw__rollback_to_watermark(cp, output ? "overflow while loading output control codes"
                                               : "overflow while loading input control codes");
    } else {
      t = rscpdlSlot(entry, target);
      // The growth of the three table counters since before the copy is the number of tables this
      // slot cost, the copy included. The slot has one byte for it, so larger numbers are stored
      // as 255.
      int grown = (cccU16(c, CCC_NOOF_T1) - n1) + (cccU16(c, CCC_NOOF_T2) - n2) + (cccU16(c, CCC_NOOF_T3) - n3);
      t.allocated = (uint8_t)(grown > 255 ? 255 : grown);
      setSlot(entry, target, t);
    }
  }
  rscpmlf__free_marks();
  return rc;
}

int loadRule(int kind, unsigned char* entry, const char* id5, const unsigned char* desc, int t1, int t2,
             int selector, int flag)
{
  // The three header bytes hold the rule kind in bits 0 to 6 and the two parameter lengths in bits
  // 7 to 11 and 12 to 16. The bytes 44 1A 01 give 0x11A44, that is rule 68 with lengths 20 and 17.
  // Five bits can state up to 31, but each parameter field has 20 bytes, hence the caps.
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
  // The Unicode forms belong to the base slots and the own-character rules to the control-code
  // slots. A rule met while the other sort of slot is being filled is passed over with success,
  // since the same build list is read for both.
  if (ruleKind >= 10 && ruleKind <= 16 && controlSlot)
    return 0;
  if (((ruleKind >= 40 && ruleKind <= 46) || (ruleKind >= 53 && ruleKind <= 57)) && !controlSlot)
    return 0;
  return rscpdlLoadRule(ruleKind, kind, entry, id5, t1, t2, selector, 0, 0, 10, flag, p1, l1, p2, l2);
}

}  // namespace

// Chooses the loader by rule kind; the number is the same one that ends up in the table cells.
// Input kinds fill t1 and output kinds t2, and callers pass 0 for the other table.
extern "C" int rscpdlLoadRule(int ruleKind, int kind, unsigned char* entry, const char* id5, int t1, int t2,
                              int selector, int switch1, int switch2, int depth, int flag, const char* p1, int l1,
                              const char* p2, int l2)
{
  (void)switch2;
  if (ruleKind == 72)
    return loadRangeRule(ruleKind, kind, entry, t2, selector, flag, p1, l1, p2, l2);
  if (ruleKind == 68)
    return loadByteRangeRule(ruleKind, kind, entry, t1, t2, selector, switch1, flag, p1, l1, p2, l2);
  if (ruleKind >= 10 && ruleKind <= 16)
    return loadUnicodeForm(ruleKind, kind, entry, t1, t2, selector, flag);
  if (ruleKind == 2 || ruleKind == 58 || ruleKind == 73)
    return loadShiftRule(ruleKind, kind, entry, t1, t2, selector, flag, p1, l1, p2, l2, depth);
  if ((ruleKind >= 40 && ruleKind <= 43) || (ruleKind >= 53 && ruleKind <= 57))
    return loadOwnRule(ruleKind, kind, entry, t1, t2, selector, flag, p1, l1);
  /* The own-character forms 44-46 cannot be loaded into tables by this
   * library. */
  char p[40];
  snprintf_sR(p, sizeof p, "%.5s&%d&", id5, ruleKind);
  return report(RSCPENOCONV, 122, __LINE__, "rule kind cannot be loaded into tables", "F5L", p);
}

extern "C" {

// Reads exactly six characters, which need no terminator, and returns -1 for anything not
// hexadecimal. A leading U makes the first two characters count as zeros, so "U+20AC" is read as
// 0020AC, and the text is noted on stderr.
long rscpdlHex6(const char* f)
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

// Both results are stored before they are compared, so after a failure they may hold -1 or a
// reversed range. With a parameter that is too short they are not touched.
int rscpdlHexRange(const char* p1, int l1, const char* p2, int l2, long* first, long* last)
{
  if (l1 < 6 || l2 < 6)
    return RSCPEINTERN;
  *first = rscpdlHex6(p1);
  *last = rscpdlHex6(p2);
  return *first < 0 || *last < *first ? RSCPEINTERN : 0;
}

// The first parameter comes as three comma-separated fields or, to fit into 20 characters, in the
// compact form: "01000010FFFF90308130" means 0x10000 to 0x10FFFF from the bytes 90 30 81 30. The
// second parameter holds the minima and maxima, such as "81308130,FE39FE39". Start, minima and
// maxima must have the same number of bytes, and each start byte must lie between its limits.
int rscpdlRangeRuleParse(const char* p1, int l1, const char* p2, int l2, rscpdlRange* r)
{
  const char* f[4];
  int fl[4];
  const char* g[3];
  int gl[3];
  long first = -1, last = -1;
  int startCount = 0, minCount = 0, maxCount = 0;
  bool ok = l1 > 0 && l1 <= 20 && l2 > 0 && l2 <= 20;
  memset(r, 0, sizeof *r);
  int n = ok ? fields(p1, l1, f, fl, 3) : -1;
  if (n == 3) {
    ok = hexValue(f[0], fl[0], &first) && hexValue(f[1], fl[1], &last) &&
         hexBytes(f[2], fl[2], r->start, &startCount);
  } else if (n == 1 && fl[0] > 12) {
    /* Compact form: two 6-digit values, then the start bytes. */
    first = rscpdlHex6(f[0]);
    last = rscpdlHex6(f[0] + 6);
    ok = first >= 0 && last >= 0 && hexBytes(f[0] + 12, fl[0] - 12, r->start, &startCount);
  } else {
    ok = false;
  }
  ok = ok && fields(p2, l2, g, gl, 2) == 2 && hexBytes(g[0], gl[0], r->min, &minCount) &&
       hexBytes(g[1], gl[1], r->max, &maxCount) && startCount == minCount && startCount == maxCount &&
       first <= last && last <= 0xFFFFFF;
  r->count = startCount;
  for (int i = 0; ok && i < r->count; ++i)
    ok = r->min[i] <= r->start[i] && r->start[i] <= r->max[i];
  if (ok) {
    r->first = (uint32_t)first;
    r->last = (uint32_t)last;
    /* The bytes from the start up to the maxima must hold the range. */
    int64_t place[4];
    placeValues(*r, place);
    // The number of the sequence with all bytes at their maxima must reach the last character. In
    // the example above it is -123464 + 1587599 = 1464135, well over 0x10FFFF = 1114111, so the
    // rule is accepted. Places may be computed only now, after the byte counts have been found
    // equal.
    int64_t top = baseOf(*r, place);
    for (int i = 0; i < r->count; ++i)
      top += (int64_t)(r->max[i] - r->min[i]) * place[i];
    ok = top >= (int64_t)r->last;
  }
  if (!ok) {
    char p[64];
    snprintf_sR(p, sizeof p, "%.*s&%.*s&", l1 < 0 ? 0 : l1 > 20 ? 20 : l1, p1, l2 < 0 ? 0 : l2 > 20 ? 20 : l2, p2);
    return report(RSCPEINTERN, 131, __LINE__, "range rule with bad values", "CPN", p);
  }
  return 0;
}

// Returns the index of the information entry for a range rule. Entries are found again by
// comparing the parameter texts, so input and output tables, and pages with the same rule, share
// one entry. The same range written in another way gets an entry of its own.
int prepareXMLRule(const char* p1, int l1, const char* p2, int l2, const rscpdlRange* r)
{
  unsigned char* c = rscpGetCCC();
  if (c == nullptr || l1 < 0 || l1 > 20 || l2 < 0 || l2 > 20)
    return -1;
  int count = cccI32(c, CCC_RULE_COUNT);
  if (count < 0 || count > RSCPDL_MAX_RULE_INFO)
    count = 0;
  for (int i = 0; i < count; ++i) {
    const unsigned char* e = ruleInfo(i);
    if (cccI32(e, RI_L1) == l1 && cccI32(e, RI_L2) == l2 && memcmp(e + RI_P1, p1, (size_t)l1) == 0 &&
        memcmp(e + RI_P2, p2, (size_t)l2) == 0)
      return i;
  }
  if (count == RSCPDL_MAX_RULE_INFO) {
    /* Every entry is in use by a loaded page: none is given away. */
    fputs("rscpdl: prepareXMLRule: ruleInfo_count overfow !\n", stderr);
    char p[64];
    snprintf_sR(p, sizeof p, "%.*s&%.*s&", l1, p1, l2, p2);
    report(RSCPETOOLONG, 132, __LINE__, "too many range rules", "F5L", p);
    return -1;
  }
  unsigned char* e = ruleInfo(count);
  memset(e, 0, RI_SIZE);
  memcpy(e + RI_P1, p1, (size_t)l1);
  memcpy(e + RI_P2, p2, (size_t)l2);
  cccSetI32(e, RI_L1, l1);
  cccSetI32(e, RI_L2, l2);
  cccSetI32(e, RI_FIRST, (int32_t)r->first);
  cccSetI32(e, RI_LAST, (int32_t)r->last);
  cccSetI32(e, RI_COUNT, r->count);
  memcpy(e + RI_MIN, r->min, 4);
  memcpy(e + RI_MAX, r->max, 4);
  memcpy(e + RI_START, r->start, 4);
  int64_t place[4];
  placeValues(*r, place);
  // The places behind the last byte are stored as 0. Readers must therefore stop at RI_COUNT,
  // since rscpdlRangeEncode divides by the place.
  for (int i = 0; i < 4; ++i)
    cccSetI32(e, RI_PLACE + 4 * i, i < r->count ? (int32_t)place[i] : 0);
  cccSetI32(e, RI_BASE, (int32_t)baseOf(*r, place));
  // The count is raised last, when the entry is complete: it is the limit that the encode and
  // decode functions check an index against.
  cccSetI32(c, CCC_RULE_COUNT, count + 1);
  return count;
}

int rscpdlRuleInfoCount(void)
{
  unsigned char* c = rscpGetCCC();
  return c == nullptr ? 0 : cccI32(c, CCC_RULE_COUNT);
}

// Computes the bytes of a character by dividing its distance from the base by one place after the
// other. For 0x10FFFF in the example range the distance is 1237575, which gives 98, 2, 25 and 5
// above the minima, that is E3 32 9A 35. The result is the byte count, 0 when the index or
// character does not fit the rule, and -1 when the room is too small.
int rscpdlRangeEncode(int index, uint32_t scalar, unsigned char* bytes, int room)
{
  if (index < 0 || index >= rscpdlRuleInfoCount())
    return 0;
  const unsigned char* e = ruleInfo(index);
  const int n = cccI32(e, RI_COUNT);
  if (scalar < (uint32_t)cccI32(e, RI_FIRST) || scalar > (uint32_t)cccI32(e, RI_LAST) || n < 1 || n > 4)
    return 0;
  if (room < n)
    return -1;
  int64_t d = (int64_t)scalar - cccI32(e, RI_BASE);
  for (int i = 0; i < n; ++i) {
    int64_t place = cccI32(e, RI_PLACE + 4 * i);
    bytes[i] = (unsigned char)(e[RI_MIN + i] + d / place);
    d %= place;
  }
  return n;
}

// The reverse of rscpdlRangeEncode. It returns the byte count, -1 for bytes outside the rule, and
// 0 when the input ends too early, so the caller can tell an incomplete sequence from a wrong one.
// A wrong byte is noticed before the missing ones behind it. The scalar is stored on success
// alone.
int rscpdlRangeDecode(int index, const unsigned char* bytes, int length, uint32_t* scalar)
{
  if (index < 0 || index >= rscpdlRuleInfoCount())
    return -1;
  const unsigned char* e = ruleInfo(index);
  const int n = cccI32(e, RI_COUNT);
  if (n < 1 || n > 4)
    return -1;
  int64_t u = cccI32(e, RI_BASE);
  for (int i = 0; i < n; ++i) {
    if (i >= length)
      return 0;
    if (bytes[i] < e[RI_MIN + i] || bytes[i] > e[RI_MAX + i])
      return -1;
    u += (int64_t)(bytes[i] - e[RI_MIN + i]) * cccI32(e, RI_PLACE + 4 * i);
  }
  if (u < cccI32(e, RI_FIRST) || u > cccI32(e, RI_LAST))
    return -1;
  *scalar = (uint32_t)u;
  return n;
}

// Reads a segment name, two hex sequences (shift-out, then shift-in) and an optional un-shift
// word, separated by blanks or commas. "AB123 1B2442 1B2842 unsj" gives the sequences 1B 24 42 and
// 1B 28 42 and un-shift 1. After an error the rule may be partly filled.
int rscpdlParseShiftRule(const char* p1, int l1, const char* p2, int l2, rscpdlShiftRule* rule)
{
  char joined[48];
  while (l1 > 0 && p1[l1 - 1] == 0)
    --l1;
  while (l2 > 0 && p2[l2 - 1] == 0)
    --l2;
  // The words may be spread over both parameters. A blank is put between them when neither side
  // has a separator, as otherwise the last word of the first and the first word of the second
  // would run together.
  const bool blank = l1 > 0 && l2 > 0 && p1[l1 - 1] != ' ' && p1[l1 - 1] != ',' && p2[0] != ' ' && p2[0] != ',';
  snprintf_sR(joined, sizeof joined, "%.*s%s%.*s", l1, p1, blank ? " " : "", l2, p2);
  memset(rule, 0, sizeof *rule);
  memcpy(rule->segment, "     ", 6);
  unsigned char* seq[2] = {rule->shiftOut, rule->shiftIn};
  int* seqLen[2] = {&rule->shiftOutLen, &rule->shiftInLen};
  int seqs = 0, words = 0;
  auto fail = [&](const char* text) { return report(RSCPENOCONV, 133, __LINE__, text, "F5L", joined); };
  for (const char* w = joined; *w != '\0';) {
    if (*w == ' ' || *w == ',') {
      ++w;
      continue;
    }
    int n = 0;
    while (w[n] != '\0' && w[n] != ' ' && w[n] != ',')
      ++n;
    if (words++ == 0) {
      if (n > 5)
        return fail("STRT-BACK-rule: segment name too long");
      memcpy(rule->segment, w, (size_t)n);
    } else if ((n == 4 && (strncmp(w, "unsj", 4) == 0 || strncmp(w, "UNSJ", 4) == 0)) ||
               (n == 5 && (strncmp(w, "uneuc", 5) == 0 || strncmp(w, "UNEUC", 5) == 0))) {
      if (rule->unshift != 0)
        return fail("STRT-BACK-rule: Don't un-shift twice");
      rule->unshift = n == 4 ? 1 : 2;
    } else {
      if (seqs == 2)
        return fail("STRT-BACK-rule: too many words");
      // Twenty digits are ten bytes, the size of the sequence buffers that loadShiftRule copies
      // into.
      if (n > 20)
        return fail("STRT-BACK-rule: sequence too long");
      if (n % 2 != 0)
        return fail("STRT-BACK-rule: sequence not in hex");
      int count = 0;
      for (int i = 0; i < n; i += 2) {
        int a = hexDigit(w[i]), b = hexDigit(w[i + 1]);
        if (a < 0 || b < 0)
          return fail("STRT-BACK-rule: sequence not in hex");
        seq[seqs][count++] = (unsigned char)(a * 16 + b);
      }
      *seqLen[seqs++] = count;
    }
    w += n;
  }
  if (words == 0 || seqs != 2)
    return fail("STRT-BACK-rule: segment and two sequences needed");
  return 0;
}

// A pair already in the shift-sequence table is reused, so equal rules of different pages get the
// same index. A new pair is entered and then looked up for its index.
int rscpdlEnterShiftRule(const rscpdlShiftRule* rule, int* index)
{
  *index = rscpfss_find_shift_sequence(rule->shiftOutLen, rule->shiftOut, rule->shiftInLen, rule->shiftIn);
  if (*index >= 0)
    return 0;
  int rc = rscpess__enter_shift_sequence(rule->shiftOutLen, rule->shiftOut, rule->shiftInLen, rule->shiftIn);
  if (rc != 0)
    return rc;
  *index = rscpfss_find_shift_sequence(rule->shiftOutLen, rule->shiftOut, rule->shiftInLen, rule->shiftIn);
  return *index >= 0 ? 0 : RSCPEINTERN;
}

rscpTableSlot rscpdlSlot(const unsigned char* entry, int slot)
{
  const unsigned char* p = entry + CPE_TABLES + slot * 8;
  rscpTableSlot s;
  s.table = cccI32(p, 0);
  s.chars = cccU16(p, 4);
  s.longest = p[6];
  s.allocated = p[7];
  /* A slot cleared without its high half (a rollback) counts nothing. */
  if (s.table != 0)
    s.chars |= (uint32_t)cccU16(entry, CPE_SLOT_CHARS_HIGH + 2 * slot) << 16;
  return s;
}

// A binary search, so the code page table must be kept in ascending byte order of the
// four-character names. With an empty table the upper bound is -1 and the result is null. The
// pointer leads into the image itself and not to a copy.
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
  const unsigned long noMemoryBefore = rscpNoMemoryCount();
  const RscpF5SegEntry* seg = rscpSegFind(id5);
  if (seg == nullptr) {
    char p[48];
    snprintf_sR(p, sizeof p, "%.5s&%04ld/%02ld/%02ld&", id5, (long)RSCP_F5_YEAR, (long)RSCP_F5_MONTH,
                (long)RSCP_F5_DAY);
    /* The segment is there but its map could not be unpacked. */
    if (rscpNoMemoryCount() != noMemoryBefore)
      return report(RSCPEINTERN, 123, __LINE__, "not enough memory", "CPD", p);
    char text[48];
    snprintf_sR(text, sizeof text, "in segment \"%*.*s\"not in F5 memory", 5, 5, id5);
    return report(RSCPENOCONV, 123, __LINE__, text, "CPD", p);
  }
  // The low two bits of the selector pick the build-list rows: selectors 5 and 9 (mode 1) pass
  // over rows of mode 2, selectors 6 and 2 (mode 2) rows of mode 1. Row mode 0, given for the
  // page's own segment, is not skipped. Nested lists are always opened, and their rows are judged
  // by their own modes.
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
    // Build-list rows have 8 bytes and end at a name that starts with a blank or zero byte.
    for (const unsigned char* r = (const unsigned char*)seg->desc; r[0] != ' ' && r[0] != 0; r += 8) {
      if (n == 99)
        return report(RSCPEINTERN, 124, __LINE__, "Too many rows in TCPSBUILD", "CPN", nullptr);
      Row& row = rows[n];
      memcpy(row.id, r, 5);
      row.order = r[5] & 0x7F;
      // The top bit of byte 5 and the low two bits of byte 6 form a number from 0 to 7, of which
      // 2, 3 and 4 mean mode 2. The bytes 83 01 give order 3 and x = 1 + 2 = 3, so mode 2.
      int x = (r[5] >> 7) + 2 * (r[6] & 3);
      row.mode = (x >= 2 && x <= 4) ? 2 : 1;
      row.sw1 = (r[6] & 4) != 0;
      row.sw2 = (r[6] & 8) != 0;
      row.pos = n++;
    }
    // Rows are loaded by their order number, and the stable sort keeps rows of equal order as they
    // stand in the list. The sequence has an effect, because a later segment meets the cells that
    // earlier ones have entered.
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

// Starts the recursion with the segment named in the code page entry. An entry without a segment
// name is an error and not an empty success, so a page is not taken as loaded with nothing in it.
int rscpdlReadSegmentOfCP(int kind, unsigned char* entry, int t1, int t2, int selector, int switch1, int switch2,
                          int depth, int flag)
{
  char id[5];
  memcpy(id, entry + CPE_SEGID, 5);
  if (id[0] == ' ' || id[0] == 0) {
    char p[32];
    snprintf_sR(p, sizeof p, "%4.4s&no segid&", (const char*)entry);
    return report(RSCPEINTERN, 127, __LINE__, "code page is empty", "CPQ", p);
  }
  return rscpdlLoadSegment(kind, entry, id, t1, t2, selector, 0, switch1, switch2, depth - 1, flag);
}

int rscpdlReadFlatFile(const char* cp4)
{
  static const char kParam[] = "rscp/file/codepage";
  /* The page names the file: four characters, none of them a path
   * separator. Anything else names no page's file and opens nothing. */
  if (cp4 == nullptr || strnlen(cp4, 4) != 4 || memchr(cp4, '/', 4) != nullptr) {
    char p[16];
    snprintf_sR(p, sizeof p, "%.4s&", cp4 != nullptr ? cp4 : "");
    errno = EINVAL;
    return report(RSCPEIO, 138, __LINE__, "Cannot read flat file with database table", "CPA", p);
  }
  // The hook may be missing or give no value; the built-in pattern is used then. The four plus
  // signs stand for the page name, so page 1100 gives "S1100.CPA".
  const char* pattern = rscphHookTable.GetParameter ? rscphHookTable.GetParameter(kParam) : nullptr;
  if (pattern == nullptr || pattern[0] == '\0')
    pattern = "S++++.CPA";
  char name[256];
  size_t n = strlen(pattern);
  if (n >= sizeof name)
    n = sizeof name - 1;
  memcpy(name, pattern, n);
  name[n] = '\0';
  char* plus = strstr(name, "++++");
  if (plus == nullptr) {
    char line[96];
    snprintf_sR(line, sizeof line, "profile \"%s\" miss \"++++\"", kParam);
    return report(RSCPEINVAL, 137, __LINE__, line, "CPA", nullptr);
  }
  // Exactly four bytes are replaced, without a terminator, so the rest of the pattern behind the
  // plus signs stays.
  memcpy(plus, cp4, 4);
  /* Only a regular file counts: a fifo, device or directory of that name
   * is neither waited on nor opened as the page's file. */
  FILE* f = rstrOpenRegular(name, LONG_MAX);
  if (f == nullptr) {
    char p[300];
    snprintf_sR(p, sizeof p, "%s&", name);
    return report(RSCPEIO, 138, __LINE__, "Cannot read flat file with database table", "CPA", p);
  }
  fclose(f);
  return 0;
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
  /* Where the page's tables come from: this build has only the built-in
   * segment library. */
  const char source = (char)entry[CPE_LAST_ATTR];
  char cp[8];
  snprintf_sR(cp, sizeof cp, "%4.4s", (const char*)entry);
  // For these sources the message is written but its code is dropped on purpose, and the load goes
  // on with the segment library. Source 2 or a blank goes there without a message, and any other
  // character ends the load.
  if (source == '0' || source == '1' || source == '3' || source == '4')
    (void)report(RSCPEINTERN, 127, __LINE__, "cp shall be read from DB, but no DB interface compiled", "CPF", cp);
  else if (source != '2' && source != ' ')
    return report(RSCPEINTERN, 128, __LINE__, "cp shall be read, but no source available", "CPF", cp);
  int rc = rscpdlReadSegmentOfCP(kind, entry, t1, t2, selector, switch1, switch2, depth, flag);
  /* A page the segment library does not hold would come from the flat
   * file; the segment loader reports missing segments itself. */
  if (rc == RSCPENOOBJ)
    rc = rscpdlReadFlatFile((const char*)entry);
  return rc;
}

int rscpdlLoadInputControlCodes(unsigned char* entry, int source, int target, int kind)
{
  return rscpdlLoadControlCodeCopy(entry, source, target, kind, false);
}

// Callers count output slots from 0 as they do input slots; the 4 added here moves them to the
// output half of the entry, where the kind must match.
int rscpdlLoadOutputControlCodes(unsigned char* entry, int source, int target, int kind)
{
  return rscpdlLoadControlCodeCopy(entry, source + 4, target + 4, kind, true);
}

// Loads the slot of the given kind together with the slots it is built on. The base slot starts
// from an empty table, the second and third slots from a copy of the base, and the fourth from a
// copy of the third; the output side does the same four slots higher. Slots that already have a
// table are kept.
int rscpdlLoadControlCodes(int kind, unsigned char* entry)
{
  // Indexed by slot number. A source of -1 means a new table; otherwise it is the slot to copy,
  // which must have been loaded before.
  static const struct {
    int kind, source, selector;
  } kVariant[8] = {{5, -1, 5}, {6, 0, 6}, {9, 0, 9}, {10, 2, 2}, {21, -1, 5}, {22, 4, 6}, {25, 4, 9}, {26, 6, 2}};
  unsigned char* c = rscpGetCCC();
  if (c == nullptr || entry == nullptr || slotOfKind(kind) < 0)
    return report(RSCPEINVAL, 128, __LINE__, "rscpdlLoadControlCodes(..kind..)", "F1A", nullptr);
  const char cp[5] = {(char)entry[0], (char)entry[1], (char)entry[2], (char)entry[3], 0};
  const bool output = kind > 10;
  // An overflow flag left from an earlier load must not make this one fail, so just a flag that
  // appears during the call counts as an overflow.
  const bool overflowBefore = cccI32(c, CCC_OVERFLOW) != 0;
  rscpsw__save_watermarks();
  rscpml(cccI32(c, CCC_LENGTH) / RSCP_T3_SIZE + 1);
  int rc = 0;
  // Remembers which slots this call has filled. A failure clears those and leaves slots from
  // earlier calls alone, because their tables lie below the saved watermarks.
  int loaded[4], loadedCount = 0;
  auto loadSlot = [&](int slot) -> int {
    const auto& v = kVariant[slot];
    rscpTableSlot s = rscpdlSlot(entry, slot);
    if (s.table != 0)
      return 0;
    uint16_t n1 = cccU16(c, CCC_NOOF_T1), n2 = cccU16(c, CCC_NOOF_T2), n3 = cccU16(c, CCC_NOOF_T3);
    int table = 0;
    if (v.source < 0) {
      int r;
      if (output) {
        uint16_t* t;
        r = rscpa2__alloc_t2(&t, &table);
      } else {
        uint32_t* t;
        r = rscpa1__alloc_t1(&t, &table);
      }
      if (r != 0) {
        /* No room for the base table: the flag the refusal set goes with
         * the roll-back, so that the next load finds the image as before. */
        rscprw__rollback_to_watermark(cp, output ? "overflow while loading output control codes"
                                                 : "overflow while loading input control codes");
        return r;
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
    // The last argument is 0 for a new table and 1 for a copied one; it is handed down to the
    // functions that enter the cells.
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
      // When loading the third slot has raised the overflow flag, the fourth is not tried; rc is
      // still 0 then, and the check at the end does the rollback.
      if (rc == 0 && (overflowBefore || cccI32(c, CCC_OVERFLOW) == 0))
        rc = loadSlot(base + 3);
    } else {
      rc = loadSlot(k);
    }
  }
  // Entering cells can run out of room without an error code, so the limits are checked once more
  // at the end: the T2 area must not start below the end of T1, and no new overflow may be
  // flagged. Otherwise the slots of this call are cleared together with the rollback, as they
  // would point to tables given back.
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
