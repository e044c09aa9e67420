/* Shortcut converters: flat tables, built from an activated converter
 * object's conversion tables, with which a caller converts single-byte or
 * double-byte text to or from UTF-16 without the conversion routine, and
 * the test which of them fits an object. */
#include <stdio.h>
#include <string.h>

#include "rscpc.h"
#include "rscpccc.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"
#include "rscptab.h"
#include "zorstr.h"

// Decides which flat table can replace the conversion routine for a converter object, and fills
// such tables for the caller. Each builder first brings the object up to date through frame, then
// asks rscpNoShortCutConversion for the matching shortcut number and refuses the others. Tables
// from single-byte or double-byte text are read from the object's T1 cells, those from UTF-16
// through T2 lookups. The caller supplies all buffers, and a builder that fails midway leaves them
// partly filled.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcsc.cpp#1 $ NOT thread safe";

namespace {

// In these three lists the index is the option's value in the object, so their order must follow
// those values; pick turns anything outside into "?".
const char* kCtrl[] = {"i=illegal", "t=try"};
const char* kOwn[] = {"i=ignore", "t=try"};
const char* kDrop[] = {"s=stop", "l=like_miss", "i=ignore"};

const char* pick(const char* const* names, int n, int v) { return v >= 0 && v < n ? names[v] : "?"; }

const char* methodName(int m) { return rscpCMethodName(m); }

// A flat table has no room for special handling, so only control codes "try", own characters
// "ignore" and drop "like_miss" qualify.
bool usualOptions(const rscpCObj_t* o) { return o->ctrlcodes == 1 && o->ownCh == 0 && o->on_drop == 1; }

void line(const char* text)
{
  // Without an output writer the text is dropped silently.
  RscphWriter w = rscpe__get_output(1);
  if (w)
    w(text, (int)strlen(text));
}

int report(int code, int number, int line, const char* text, const char* id, const char* p)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, p, p ? -1 : 0, nullptr, 0);
}

/* Common frame: usable library, active and current object. */
int frame(rscpCObj_t* obj)
{
  if (rscpCCCState != RSCP_STATE_INITIALIZED && rscpCCCState != RSCP_STATE_WRONG_VERSION &&
      rscpCCCState != RSCP_STATE_REINITIALIZE)
    return report(RSCPEINTERN, 274, __LINE__, "CCC not initialized", "F34", nullptr);
  if (obj == nullptr)
    return report(RSCPENOCONV, 141, __LINE__, "missing char code param", "F38", nullptr);
  // Activation loads the object afresh, so its result is returned without the staleness test
  // below.
  if (obj->method < 2 || obj->method > 49)
    return rscpCActivate(obj);
  /* A stale object: the image is reorganised and the object re-activated
   * with its own settings. */
  const unsigned char* image = rscpGetCCC();
  // The object's timestamp is the image version its tables were loaded from; a difference means
  // its table numbers may point to the wrong tables.
  if (image != nullptr && obj->timestamp != (uint32_t)cccI32(image, CCC_REORG_VERSION)) {
    return rscpmReorgTraced(-1, [](void* o) { return lookup_convert_tables((rscpCObj_t*)o, false, true, true, -1); },
                            obj);
  }
  return 0;
}

int optionsRefused(const rscpCObj_t* o, int line, bool compact)
{
  char p[160];
  // compact changes only the spacing of the message, not its content.
  snprintf_sR(p, sizeof p, compact ? "(%.4s->%.4s): ctrl:%s, own:%s, meth:%s, drop:%s"
                                   : "(%.4s->%.4s): ctrl: %s, own: %s, meth: %s, drop: %s",
              o->incode, o->outcode, pick(kCtrl, 2, o->ctrlcodes), pick(kOwn, 2, o->ownCh), methodName(o->method),
              pick(kDrop, 3, o->on_drop));
  return report(RSCPEINVAL, 275, line, "no shortcut conversion table", "CP9", p);
}

// Reports table content that the flat form cannot express, as RSCPENOCONV, while refused options
// give RSCPEINVAL. The line comes from the caller, so the message shows where the fault was found.
int tableFault(const rscpCObj_t* o, int line, const char* what, long value)
{
  char p[120];
  snprintf_sR(p, sizeof p, "(%.4s->%.4s): %s %ld", o->incode, o->outcode, what, value);
  return report(RSCPENOCONV, 276, line, "no shortcut conversion table", "CP9", p);
}

void put16(unsigned char* p, uint32_t v)
{
  // High byte first whatever the byte order of the host.
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}

/* UTF-16 of a character value as the 32-bit page word: one unit high byte
 * first, or a surrogate pair in the output's byte order. */
uint32_t pageWord(uint32_t v, bool little)
{
  // A BMP value is returned unswapped even when little is set; only surrogate pairs follow the
  // output's byte order.
  if (v <= 0xFFFF)
    return v;
  // Example U+1F600: less 0x10000 it is 0xF600, giving hi 0xD83D and lo 0xDE00, so the word is
  // 0xD83DDE00, or 0x3DD800DE when little.
  uint32_t hi = 0xD800 + ((v - 0x10000) >> 10), lo = 0xDC00 + ((v - 0x10000) & 0x3FF);
  if (little) {
    hi = (hi >> 8) | (hi & 0xFF) << 8;
    lo = (lo >> 8) | (lo & 0xFF) << 8;
  }
  return hi << 16 | lo;
}

/* Output code of one BMP or supplementary value through the object's T2:
 * the code (up to two bytes), -1 for the substitute, or a fault. */
int outCode(const rscpCObj_t* o, uint32_t cp, int maxLen, long* code)
{
  const unsigned char* bytes;
  unsigned char small[4];
  uint32_t rule;
  int n = rscpT2Lookup(o->out_no, cp, &bytes, small, &rule);
  if (n == 0) {
    *code = -1;
    return 0;
  }
  if (n < 0)
    return tableFault(o, __LINE__, "inv. rule:", (long)(rule & 0x1FFF));
  // A code longer than the table's cell fails the whole build instead of being cut. Two bytes 0x81
  // 0x40 become 0x8140, so a real code is never negative and -1 stays free for the substitute.
  if (n > maxLen)
    return tableFault(o, __LINE__, "char output length", n);
  *code = n == 1 ? bytes[0] : (long)bytes[0] << 8 | bytes[1];
  return 0;
}

}  // namespace

extern "C" {

// Despite the name, a nonzero result means that a shortcut fits: 1 single-byte to UTF-16, 2
// double-byte to UTF-16, 3 and 4 the reverse directions, 5 UTF-16 with changed byte order, 6 with
// the same order. 0 means none, and for a non-null object the reason is written out.
int rscpNoShortCutConversion(rscpCObj_t* obj)
{
  if (obj == nullptr)
    return 0;
  int ik = rscpKindiOfCP(obj->incode), ok = rscpKindiOfCP(obj->outcode);
  char text[200];
  // Taken once, so the messages below all show this same line number.
  const int src = __LINE__;
  // Returns 0 after writing, so a refusal can be written and answered in one return statement.
  auto say = [&](const char* fmt, const char* value) {
    snprintf_sR(text, sizeof text, fmt, 4, obj->incode, 4, obj->outcode, value, "rscpc", src);
    line(text);
    return 0;
  };
  auto sayOptions = [&](bool space) {
    snprintf_sR(text, sizeof text,
                space ? "rscpNoShortCutConversion (%.*s->%.*s): ctrl: %s, own: %s, meth: %s, drop: %s  in  [%s:%d]"
                      : "rscpNoShortCutConversion (%.*s->%.*s): ctrl: %s, own: %s, meth: %s, drop: %s in  [%s:%d]",
                4, obj->incode, 4, obj->outcode, pick(kCtrl, 2, obj->ctrlcodes), pick(kOwn, 2, obj->ownCh),
                methodName(obj->method), pick(kDrop, 3, obj->on_drop), "rscpc", src);
    line(text);
    return 0;
  };
  char num[16];
  switch (ik) {
  case RSCP_CPKIND_EBCDIC:
  case RSCP_CPKIND_ASCII:
    // These two methods qualify at once, without the checks on options, output kind and length.
    if (obj->method == RSCP_METH_A7_TO_U6 || obj->method == RSCP_METH_A7_TO_U6SW)
      return 1;
    if (obj->method != RSCP_METH_TAB || !usualOptions(obj))
      return sayOptions(true);
    if (ok != RSCP_CPKIND_2BYTE_BIG && ok != RSCP_CPKIND_2BYTE_LITTLE)
      return say("rscpNoShortCutConversion (%.*s->%.*s): out_cp_kind = %s in  [%s:%d]", rscpCPKindName(ok));
    // The longest input character is itself the shortcut number, 1 or 2.
    if (obj->in_maxln == 1 || obj->in_maxln == 2)
      return obj->in_maxln;
    snprintf_sR(num, sizeof num, "%d", obj->in_maxln);
    return say("rscpNoShortCutConversion (%.*s->%.*s): in_maxln = %s in  [%s:%d]", num);
  case RSCP_CPKIND_2BYTE_BIG:
  case RSCP_CPKIND_2BYTE_LITTLE:
    if (ok == RSCP_CPKIND_2BYTE_BIG || ok == RSCP_CPKIND_2BYTE_LITTLE)
      return ok == ik ? 6 : 5;
    if ((obj->method != RSCP_METH_NU16BE_GET_TAB && obj->method != RSCP_METH_NU16LE_GET_TAB) || !usualOptions(obj))
      return sayOptions(false);
    if (ok != RSCP_CPKIND_EBCDIC && ok != RSCP_CPKIND_ASCII)
      return say("rscpNoShortCutConversion (%.*s->%.*s): out_cp_kind = %s in  [%s:%d]", rscpCPKindName(ok));
    if (obj->out_maxln == 1)
      return 3;
    if (obj->out_maxln == 2)
      return 4;
    snprintf_sR(num, sizeof num, "%d", obj->out_maxln);
    return say("rscpNoShortCutConversion (%.*s->%.*s): out_maxln = %s in  [%s:%d]", num);
  default:
    return say("rscpNoShortCutConversion (%.*s->%.*s ): in_cp_kind = %s in  [%s:%d]", rscpCPKindName(ik));
  }
}

// Fills 512 bytes, one big-endian UTF-16 unit per input byte.
int rscpShortcutSbcsToU16(rscpCObj_t* obj, unsigned char* table)
{
  int rc = frame(obj);
  if (rc != 0)
    return rc;
  if (rscpNoShortCutConversion(obj) != 1)
    return optionsRefused(obj, __LINE__, true);
  const uint32_t* t1 = rscpT1(obj->in_no);
  for (int b = 0; b < 256; ++b) {
    uint32_t cell = t1[b];
    uint32_t kind = cell >> 29;
    // One unit must hold the value, so kind 1 is limited to 0xFFFF. An empty cell is accepted only
    // for page 1101, where it takes the substitute; on other pages it ends the build as a fault.
    if (kind == 1 && (cell & 0xFFFFFF) <= 0xFFFF)
      put16(table + 2 * b, cell & 0xFFFF);
    else if (kind == 5)
      put16(table + 2 * b, cell & 0xFFFF);
    else if (cell == 0 && memcmp(obj->incode, "1101", 4) == 0)
      put16(table + 2 * b, (uint32_t)obj->subst_code_U4 & 0xFFFF);
    else
      return tableFault(obj, __LINE__, "kind of T1 entry", (long)kind);
  }
  return 0;
}

// kinds and table need 256 entries, work 512 bytes, and pages 256 words for each lead byte found.
// count is set only on success.
int rscpShortcutDbcsToU16(rscpCObj_t* obj, unsigned char* kinds, uint16_t* table, uint32_t* pages, int* count,
                          unsigned char* work)
{
  int rc = frame(obj);
  if (rc != 0)
    return rc;
  // Shortcut 1 is accepted too; a page without lead bytes then simply yields a count of 0.
  int kind = rscpNoShortCutConversion(obj);
  if (kind != 1 && kind != 2)
    return optionsRefused(obj, __LINE__, false);
  const bool little = rscpKindiOfCP(obj->outcode) == RSCP_CPKIND_2BYTE_LITTLE;
  const uint32_t* t1 = rscpT1(obj->in_no);
  int n = 0;
  // Two bytes per lead byte; a zero unit left here means that no pair gave the lead byte a value
  // of its own.
  memset(work, 0, 512);
  /* A byte or pair the page does not map (an empty cell: the converter
   * applies its miss policy there) gives 0xFFFF, as a pair that stands
   * for its lead byte alone does. */
  for (int b = 0; b < 256; ++b) {
    uint32_t cell = t1[b];
    uint32_t k = cell >> 29;
    if (cell == 0) {
      kinds[b] = 1;
      table[b] = 0xFFFF;
      continue;
    }
    if (k == 1 || k == 5) {
      kinds[b] = 1;
      table[b] = (uint16_t)pageWord(cell & 0xFFFFFF, little);
      if ((cell & 0xFFFFFF) > 0xFFFF)
        return tableFault(obj, __LINE__, "kind of T1 entry", (long)k);
      continue;
    }
    if (k != 2)
      return tableFault(obj, __LINE__, "kind of T1 entry", (long)k);
    kinds[b] = 2;
    // For a lead byte the table holds the start of its page in pages. Even 256 lead bytes fit into
    // 16 bits, as the last start is 255 * 256 = 65280.
    table[b] = (uint16_t)(n * 256);
    const uint32_t* next = rscpT1((int)(cell & 0xFFFF));
    uint32_t* page = pages + (size_t)n * 256;
    ++n;
    for (int t = 0; t < 256; ++t) {
      uint32_t c2 = next[t];
      uint32_t k2 = c2 >> 29;
      if (c2 == 0) {
        page[t] = 0xFFFF;
      } else if ((k2 == 1 || k2 == 5) && ((c2 >> 24) & 0x1F) == 1) {
        // The stored length 1 says that only the lead byte was used. Its value goes to work under
        // the lead byte, and if several trail bytes carry one, the last is kept.
        page[t] = 0xFFFF;
        put16(work + 2 * b, c2 & 0xFFFF);
      } else if (k2 == 1 || k2 == 5) {
        page[t] = pageWord(c2 & 0xFFFFFF, little);
      } else {
        // A further continuation ends here as well, since this layout has no place for characters
        // of three or more bytes.
        return tableFault(obj, __LINE__, "kind of T1 entry", (long)k2);
      }
    }
  }
  *count = n;
  return 0;
}

// Fills 65536 bytes, one per UTF-16 unit, surrogate values included.
int rscpShortcutU16ToSbcs(rscpCObj_t* obj, unsigned char* table, int* used)
{
  int rc = frame(obj);
  if (rc != 0)
    return rc;
  if (rscpNoShortCutConversion(obj) != 3)
    return optionsRefused(obj, __LINE__, false);
  int last = 0;
  for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
    long code;
    if ((rc = outCode(obj, cp, 1, &code)) != 0)
      return rc;
    if (code < 0) {
      table[cp] = (unsigned char)obj->subst_code;
    } else {
      table[cp] = (unsigned char)code;
      // One past the highest mapped value: if that is U+20AC, used becomes 0x20AD, and the entries
      // from there on are all substitutes.
      last = (int)cp + 1;
    }
  }
  *used = last;
  return 0;
}

int rscpShortcutU16ToDbcs(rscpCObj_t* obj, int16_t* table, int16_t* pages, int* count)
{
  int rc = frame(obj);
  if (rc != 0)
    return rc;
  int kind = rscpNoShortCutConversion(obj);
  if (kind != 3 && kind != 4)
    return optionsRefused(obj, __LINE__, false);
  for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
    long code;
    if ((rc = outCode(obj, cp, 2, &code)) != 0)
      return rc;
    // Codes from 0x8000 up appear negative in the signed cell; 0x8140 is stored as -32448, so a
    // reader must take the value as unsigned 16 bits.
    table[cp] = (int16_t)(code < 0 ? obj->subst_code : code);
  }
  /* Supplementary planes: one page of 1024 codes per high surrogate; all
   * blocks without a mapped character share one page of substitutes. */
  int page = 0, shared = -1, result = 0;
  for (uint32_t hs = 0xD800; hs <= 0xDBFF; ++hs) {
    // Overwrites what the first loop put at the high surrogates: these cells now hold a page
    // number, not a code.
    table[hs] = (int16_t)page;
    bool mapped = false;
    // Each block is written before it is known whether it stays, so pages needs room for one page
    // beyond those kept. An unmapped block after the first is overwritten by the next one.
    int16_t* p = pages + (size_t)page * 1024;
    for (uint32_t low = 0; low < 1024; ++low) {
      // Example: hs 0xD83D with low 0x200 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      uint32_t cp = 0x10000 + ((hs - 0xD800) << 10) + low;
      long code;
      if ((rc = outCode(obj, cp, 2, &code)) != 0)
        return rc;
      p[low] = (int16_t)(code < 0 ? obj->subst_code : code);
      if (code >= 0) {
        mapped = true;
        // Follows mapped pages only, so a shared page numbered after the last mapped one is not
        // included in the count; without any mapped character the count is 0.
        result = page + 1;
      }
    }
    if (mapped) {
      ++page;
    } else if (shared < 0) {
      shared = page++;
    } else {
      table[hs] = (int16_t)shared;
    }
  }
  *count = result;
  return 0;
}

}  // extern "C"
