/* Code-page information from the table image's code-page entries: the whole
 * entry, existence, kind, blank, basic character length and stacking flag,
 * and the blanks of a converter object's pages. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "rscpc.h"
#include "rscpccc.h"
#include "rscpcdiag.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"
#include "rscptab.h"

// Answers questions about a code page by finding its entry in the table image and reading single
// fields from a private copy. The lookups go through GetCPInfo, which adds tracing around a small
// cache and a binary search made under the semaphore. Before searching, the image is reorganised
// or reconnected if its state asks for it. The converter-object calls build on this: the blanks
// are fetched once and kept in the object, while the character length is read from the object's
// own input tables.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcpi.cpp#1 $ NOT thread safe";

namespace {

/* Two-slot cache of looked-up entries, emptied when the image changes. */
struct Slot {
  bool valid;
  // Four bytes without a terminator, so they are compared and copied with memcmp and memcpy.
  char cp[4];
  rscpCPInfo info;
};
Slot g_slots[2];
// Slot used last; a miss fills the other one. Starting at 1 makes the first miss fill slot 0.
int g_lastSlot = 1;
const unsigned char* g_cacheImage;
int32_t g_cacheGeneration;

bool usableState()
{
  return rscpCCCState == RSCP_STATE_INITIALIZED || rscpCCCState == RSCP_STATE_WRONG_VERSION ||
         rscpCCCState == RSCP_STATE_REINITIALIZE;
}

// Copies all four bytes whatever the blank's width; length tells how many of them count.
rscpCSpace blankOfEntry(const rscpCPInfo& info)
{
  rscpCSpace s{};
  memcpy(s.bytes, info.bytes + CPE_BLANK, 4);
  s.length = cccI32(info.bytes, CPE_BLANK_LEN);
  return s;
}

}  // namespace

extern "C" {

namespace {

int getCPInfo(const char* cp, rscpCPInfo* info)
{
  if (!usableState())
    return rscpe__error(RSCPENOCONV, 'C', -1, kIdent, 112, __LINE__, "CCC not proper initialized", "F34",
                        nullptr, 0, nullptr, 0);
  const unsigned char* c = rscpGetCCC();
  if (c == nullptr)
    return rscpe__error(RSCPENOCONV, 'C', -1, kIdent, 113, __LINE__, "CCC not proper initialized", "F34",
                        nullptr, 0, nullptr, 0);
  /* An image marked for reorganisation is rebuilt first (its failure is the
   * answer); a usable image in the reinitialize state is reconnected. After
   * either the library must stand initialized. */
  if (c[CCC_REORG_DONE] == 0 || rscpCCCState == RSCP_STATE_REINITIALIZE) {
    if (c[CCC_REORG_DONE] == 0) {
      int rc = rscpmReorgTraced(-1, nullptr, nullptr);
      if (rc != 0)
        return rc;
    } else {
      (void)rscpr__reconnect(-1);
    }
    // The rebuild or reconnect may have changed the image address and the state, so both are
    // checked anew.
    c = rscpGetCCC();
    if (c == nullptr || rscpCCCState != RSCP_STATE_INITIALIZED)
      return rscpe__error(RSCPENOCONV, 'C', -1, kIdent, 113, __LINE__, "CCC not proper initialized", "F34",
                          nullptr, 0, nullptr, 0);
  }
  int32_t generation = cccI32(c, CCC_REORG_COUNTER);
  if (c != g_cacheImage || generation != g_cacheGeneration) {
    // Both slots go at once, since an entry copied from an earlier image or generation may no
    // longer match the table.
    g_slots[0].valid = g_slots[1].valid = false;
    g_cacheImage = c;
    g_cacheGeneration = generation;
  }
  for (int k : {1, 0})
    if (g_slots[k].valid && memcmp(g_slots[k].cp, cp, 4) == 0) {
      *info = g_slots[k].info;
      // A hit protects its slot: with pages A and B cached, a hit on A makes the next miss
      // overwrite B.
      g_lastSlot = k;
      return 0;
    }
  /* The entries are searched under the image's semaphore. */
  int rc = rscpgs__get_sema(28);
  if (rc != 0)
    return rc;
  rscpRegisterAttachAddress(1, 0, nullptr);
  rscpCountLookup();
  c = rscpGetCCC();
  // An empty table gives hi = -1, skips the loop and ends in the "unknown" report.
  int lo = 0, hi = cccU16(c, CCC_CP_COUNT) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const unsigned char* e = c + CCC_CP_TABLE + (long)mid * CCC_CP_ENTRY_SIZE;
    // The search relies on entries sorted ascending by these four bytes in memcmp order; an entry
    // out of order could be missed.
    int cmp = memcmp(e + CPE_CODEPAGE, cp, 4);
    if (cmp == 0) {
      memcpy(info->bytes, e, CCC_CP_ENTRY_SIZE);
      // The entry is copied out before the release. A failed release becomes the answer although
      // info is filled, and the slot is still cached, so the next call for this page returns 0
      // from the cache.
      rc = rscprs__release_sema(60);
      int k = 1 - g_lastSlot;
      g_slots[k].valid = true;
      memcpy(g_slots[k].cp, cp, 4);
      g_slots[k].info = *info;
      g_lastSlot = k;
      return rc;
    }
    if (cmp < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  char p[8];
  // cp need not be terminated, so a terminated copy is made for the message and the error
  // parameter.
  memcpy(p, cp, 4);
  p[4] = '\0';
  char text[48];
  snprintf(text, sizeof text, "character code \"%*.*s\" unknown", 4, 4, p);
  rc = rscpe__error(RSCPENOCONV, 'C', -1, kIdent, 114, __LINE__, text, "F43", p, -1, nullptr, 0);
  (void)rscprs__release_sema(61);
  return rc;
}

}  // namespace

int GetCPInfo(const char* cp, rscpCPInfo* info)
{
  char ctx[64];
  ctx[0] = 0;
  // Read once, so that enter and leave stay paired even if tracing is switched during the lookup.
  const bool trace = rscphTraceOn() != 0;
  if (trace)
    rscphHookTable.TraceEnter("GetCPInfo", -1, nullptr, 0, ctx);
  int rc = getCPInfo(cp, info);
  if (trace)
    rscphHookTable.TraceLeave(rc, nullptr, 0, ctx);
  return rc;
}

// Returns 0 when the page exists and the lookup's error code otherwise, so the result must not be
// read as a yes/no value.
int rscpcpe_code_page_exists(const char* cp)
{
  rscpCPInfo info;
  return GetCPInfo(cp, &info);
}

int rscpKindiOfCP(const char* cp)
{
  rscpCPInfo info;
  if (GetCPInfo(cp, &info) != 0)
    return RSCP_CPKIND_UNKNOWN;
  int major = cccU16(info.bytes, CPE_NLS_KIND);
  rscpCSpace blank = blankOfEntry(info);
  switch (major) {
  // Major 0 does not settle the kind, so the blank decides: one byte 0x20 means ASCII, 0x40 means
  // EBCDIC, another byte or a longer blank is "strange", and no blank is unknown.
  case 0:
    if (blank.length == 0)
      return RSCP_CPKIND_UNKNOWN;
    if (blank.length == 1)
      return blank.bytes[0] == 0x20 ? RSCP_CPKIND_ASCII : blank.bytes[0] == 0x40 ? RSCP_CPKIND_EBCDIC
                                                                                : RSCP_CPKIND_STRANGE;
    return RSCP_CPKIND_STRANGE;
  case 1: case 3: case 4: case 5: case 6: case 7: case 8: case 20: case 25: case 30: case 34: case 35:
  case 36: case 39:
    return RSCP_CPKIND_ASCII;
  case 2:
    return cccI16(info.bytes, CPE_MINOR_KIND) != 0 ? RSCP_CPKIND_STRANGE : RSCP_CPKIND_ASCII;
  case 10: case 13: case 19:
    return RSCP_CPKIND_2BYTE_BIG;
  case 11:
    return RSCP_CPKIND_4BYTE_BIG;
  case 12:
    return RSCP_CPKIND_UTF8;
  case 14: case 16:
    return RSCP_CPKIND_2BYTE_LITTLE;
  case 15:
    return RSCP_CPKIND_4BYTE_LITTLE;
  case 21:
    return RSCP_CPKIND_EBCDIC;
  default:
    return RSCP_CPKIND_UNKNOWN;
  }
}

// The array position is the kind's numeric value, so the order here and the upper bound 8 must
// follow the RSCP_CPKIND constants.
const char* rscpCPKindName(int kind)
{
  static const char* const names[] = {"Unknown", "Strange", "EBCDIC", "ASCII", "Utf8",
                                      "2ByteBig", "2ByteLittle", "4ByteBig", "4ByteLittle"};
  return kind >= 0 && kind <= 8 ? names[kind] : "<strange value>";
}

// A failed lookup gives 0 as well, the same answer as for a page that does not stack.
int rscpIsStacking(const char* cp)
{
  rscpCPInfo info;
  return GetCPInfo(cp, &info) == 0 && info.bytes[CPE_STACKING] != 0 ? 1 : 0;
}

// A failed lookup gives length 0, which callers that cache the blank take as not loaded, so they
// ask again next time.
rscpCSpace getSpaceOfCP(const char* cp)
{
  rscpCPInfo info;
  if (GetCPInfo(cp, &info) != 0)
    return rscpCSpace{};
  return blankOfEntry(info);
}

int rscpLengthOfBasicChar(const char* cp)
{
  rscpCPInfo info;
  if (GetCPInfo(cp, &info) != 0)
    return 0;
  int width = cccU16(info.bytes, CPE_BITWIDTH);
  // Rounds the bit width up to a unit size: 5 to 8 bits give 1, 9 to 16 give 2, 17 and more give
  // 4; 4 or less gives 0, as a failed lookup does.
  return width > 16 ? 4 : width > 8 ? 2 : width > 4 ? 1 : 0;
}

static rscpCSpace objectSpace(rscpCObj_t* obj, bool out)
{
  if (obj->method < 2 || obj->method > 49) {
    // An inactive object gets a marker pattern with length 0, and its cached blanks are left
    // untouched.
    rscpCSpace dead{{0xDE, 0xAD, 0x0B, 0xAD}, 0};
    return dead;
  }
  rscpCSpace& s = out ? obj->out_space : obj->in_space;
  // s is a reference into the object, so this assignment also stores the blank for later calls.
  if (s.length < 1)
    s = getSpaceOfCP(out ? obj->outcode : obj->incode);
  return s;
}

rscpCSpace rscpCOutSpace(rscpCObj_t* obj) { return objectSpace(obj, true); }
rscpCSpace rscpCInSpace(rscpCObj_t* obj) { return objectSpace(obj, false); }

int rscpCCharLength(const char* bytes, int len, rscpCObj_t* obj, int* charLength, int errmask)
{
  auto fail = [&](int code, int number, int line, const char* text, const char* id, const char* p) {
    *charLength = 0;
    return rscpe__error(code, 'C', errmask, kIdent, number, line, text, id, p, p ? -1 : 0, nullptr, 0);
  };
  *charLength = 0;
  if (obj == nullptr)
    return fail(RSCPENOCONV, 141, __LINE__, "missing char code param", "F38", nullptr);
  if (!usableState())
    return fail(RSCPENOCONV, 142, __LINE__, "CCC not proper initialized", "F34", nullptr);
  const unsigned char* image = rscpGetCCC();
  if (image == nullptr)
    return fail(RSCPENOCONV, 142, __LINE__, "CCC not proper initialized", "F34", nullptr);
  int rc = 0;
  if (obj->timestamp != (uint32_t)cccI32(image, CCC_REORG_VERSION)) {
    /* Reorganised and re-activated inside the reorganisation bracket: both
     * sides when the output side is loaded, else the input side alone
     * with the method kept. */
    struct Stale {
      rscpCObj_t* obj;
      int errmask;
    } stale = {obj, errmask};
    rc = rscpmReorgTraced(
        errmask,
        [](void* arg) {
          Stale* s = (Stale*)arg;
          if (s->obj->out_no != 0)
            return lookup_convert_tables(s->obj, false, true, true, s->errmask);
          // Loading the input side alone may change the method, which belongs to the whole
          // conversion, so it is saved and put back.
          int m = s->obj->method;
          int r = lookup_convert_tables(s->obj, false, true, false, s->errmask);
          s->obj->method = m;
          return r;
        },
        &stale);
  } else if (!obj->in_set) {
    int m = obj->method;
    rc = lookup_convert_tables(obj, false, true, false, errmask);
    obj->method = m;
  }
  if (rc != 0)
    return rc;
  // The reorganisation above may have replaced the image, so the earlier pointer is not used
  // further.
  image = rscpGetCCC();
  const unsigned char* in = (const unsigned char*)bytes;
  int n = 0;
  const int major = obj->in_major;
  if (len < 1)
    n = 1; /* no byte at all: broken below */
  else if (major == 0 && image[CCC_MBC_IN_SBCS] != 0 && MB_CUR_MAX > 1 && mblen(bytes, len < 2 ? len : 2) == 2)
    n = 2;
  else if ((major >= 0 && major <= 7) || major == 25 || major == 29 || major == 30 || (major >= 34 && major <= 36) ||
           major == 39) {
    if (obj->in_no <= 0)
      return fail(RSCPENOCONV, 143, __LINE__, "missing char code param", "F38", nullptr);
    int table = obj->in_no;
    for (int at = 0;; ++at) {
      // The bytes ended while a continuation still asked for another one, so the character is cut
      // off.
      if (at >= len) {
        char p[64];
        rscpHexPreview(p, in, len);
        return fail(RSCPEUNIQ, 144, __LINE__, "input character broken", "F40", p);
      }
      // Each byte indexes the current table. The top 3 bits of the cell are its kind, the next 5 a
      // length, the low 24 a value or the next table's number. Cell 0x21000041 is kind 1, length
      // 1, value 0x41.
      uint32_t cell = rscpT1(table)[in[at]];
      uint32_t kind = cell >> 29;
      if (kind == 2) { /* continuation */
        table = (int)(cell & 0xFFFFFF);
        continue;
      }
      if (kind == 1 || kind == 4 || kind == 5) { /* a value: scalar, one or two output bytes */
        n = (int)((cell >> 24) & 0x1F);
        // Without a stored length the character is as long as the walk: one continuation and then
        // a value means at = 1, so n = 2. A stored length wins, so a two-byte walk can still
        // answer 1.
        if (n == 0)
          n = at + 1;
      } else
        n = rscpNLSCharLen(in, len, major);
      break;
    }
  } else
    n = rscpNLSCharLen(in, len, major);
  /* An ISO-2022-JP unit answers 0 for bytes only when it runs past what an
   * int counts (near INT_MAX): cut by the end like any unit longer than
   * len. */
  if (n == 0 && major == 2 && len > 0)
    n = -1;
  // Too long or negative counts as broken input (RSCPEUNIQ), whereas a length of 0 below is an
  // unknown character (RSCPENOCONV).
  if (n > len || n < 0) {
    char p[64];
    rscpHexPreview(p, in, len < 0 ? 0 : len);
    return fail(RSCPEUNIQ, 145, __LINE__, "input character broken", "F40", p);
  }
  if (n == 0) {
    char p[64];
    rscpHexPreview(p, in, len);
    return fail(RSCPENOCONV, 146, __LINE__, "character unknown", "F40", p);
  }
  *charLength = n;
  return 0;
}

}  /* extern "C" */
