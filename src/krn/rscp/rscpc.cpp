/* Converter objects: initialisation and option setters, activation (method
 * choice, pages loaded from the segment library's byte maps and the
 * Unicode forms), and the conversion routine with its policies. */
#include "rscpc.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "rscperr.h"
#include "rscpf5.h"
#include "rscpint.h"
#include "rscptab.h"
#include "rscpcact.h"
#include "rscpcdiag.h"
#include "rscpmeth.h"
#include "rscphook.h"
#include "rscpccc.h"
#include "rscpcf1.h"
#include "rscpcsct1.h"
#include "rscpuimpl.h"

// Turns text from one code page into another through a caller-owned converter object. A caller
// fills the object with rscpCInit, adjusts options through the setters, activates it and then
// converts repeatedly with moving cursors. Activation loads tables for each side and picks a
// method number, and conversion dispatches on that number. The object remembers the reorganisation
// version of the table image as its timestamp, so a table-driven call on a rebuilt image activates
// the object again first. One state word, iso2022, carries shift states between calls.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpc.cpp#1 $ NOT thread safe";

namespace {

// Reports an error with this module's ident and hands back what rscpe__error returns, so callers
// can return it directly. The parameters p1 and p2 must be zero-terminated because their length is
// passed as -1; code pages have no terminator, so those reports call rscpe__error themselves with
// length 4.
int err(int code, int number, int line, const char* text, const char* id, const char* p1 = nullptr,
        const char* p2 = nullptr)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, p1, p1 ? -1 : 0, p2, p2 ? -1 : 0);
}

bool isActive(const rscpCObj_t* obj) { return obj->method >= 2 && obj->method <= 49; }

// Built once during static initialisation and copied over the whole object by rscpCInit.
// Everything not named here starts as zero, including the method, the timestamp, the table numbers
// and the ISO-2022 state. "0000" stands for no code page, and 35 is the number of '#', matching
// the scalar set beside it.
const rscpCObj_t kTemplate = [] {
  rscpCObj_t t;
  memset(&t, 0, sizeof t);
  t.subst_code = 35;
  t.enforce_f1 = 0;
  t.on_drop = 1;
  t.ownCh = 1;
  t.ccci_langu = ' ';
  memcpy(t.ccci_3rdCP, "0000", 4);
  memcpy(t.used_incode, "0000", 4);
  memcpy(t.used_outcode, "0000", 4);
  t.subst_code_U4 = '#';
  return t;
}();

/* Last multibyte kind paired with the internal 16-bit form. */
int g_lastMbKind = 0;

bool isUnicodeKind(int k) { return k >= 10 && k <= 16; }

// Builds U+0020 as one code unit of the given Unicode kind. The length is 1 for kind 12, 4 for
// kinds 11 and 15 and otherwise 2; the big-endian kinds 10, 11 and 13 get the 0x20 in the last
// byte. Kind 11 gives 00 00 00 20, kind 14 gives 20 00.
rscpCSpace unicodeBlank(int kind)
{
  rscpCSpace s{};
  s.length = kind == 12 ? 1 : (kind == 11 || kind == 15) ? 4 : 2;
  bool big = kind == 10 || kind == 11 || kind == 13;
  s.bytes[big ? s.length - 1 : 0] = 0x20;
  return s;
}

/* Loads one side of the object from its code page entry: the input T1 or
 * the output T2 (a Unicode form needs none), kind, blank, longest
 * character. */
int loadSide(rscpCObj_t* obj, bool input)
{
  // Once chooseMethod has replaced a language-dependent page by a concrete one, the concrete page
  // in used_incode or used_outcode is loaded here, while incode and outcode keep what the caller
  // asked for.
  const char* cp = input ? (obj->use_other_in ? obj->used_incode : obj->incode)
                         : (obj->use_other_out ? obj->used_outcode : obj->outcode);
  unsigned char* entry = rscpdlFindEntry(cp);
  if (entry == nullptr) {
    char text[48];
    snprintf(text, sizeof text, "%s character code \"%.4s\" unknown", input ? "in" : "out", cp);
    return rscpe__error(RSCPENOCONV, 'C', -1, kIdent, input ? 22 : 37, __LINE__, text, "F43", cp, 4, nullptr, 0);
  }
  int major = (int)cccU16(entry, CPE_NLS_KIND);
  int minor = (int16_t)cccU16(entry, CPE_MINOR_KIND);
  int table;
  rscpCSpace blank{};
  if (isUnicodeKind(major)) {
    table = RSCP_ALGO_TABLE;
    blank = unicodeBlank(major);
  } else {
    if (entry[CPE_SEGID] == ' ' || entry[CPE_SEGID] == 0) {
      /* In the catalogue, but no segment to build its tables from. */
      char p[32];
      snprintf(p, sizeof p, "&%.4s->%.4s&", obj->incode, obj->outcode);
      return err(RSCPENOCONV, 68, __LINE__, "unsupported table/NLS codepages pair", "F38", "unknownMeth", p);
    }
    // The load has to come before the slot is read for the table number. Its result is passed up
    // unchanged because loadSides takes RSCPETOOLONG as a full table image and then empties the
    // image and tries again.
    int rc = rscpdlLoadControlCodes(input ? 5 : 21, entry);
    if (rc != 0)
      return rc;
    table = rscpdlSlot(entry, input ? 0 : 4).table;
    blank.length = cccI32(entry, CPE_BLANK_LEN);
    memcpy(blank.bytes, entry + CPE_BLANK, 4);
  }
  int maxln = rscpNLSMaxCharLen(major);
  if (maxln < 1)
    maxln = 1;
  if (input) {
    obj->in_no = table;
    obj->in_major = major;
    obj->in_minor = (uint16_t)minor;
    obj->in_maxln = (uint8_t)maxln;
    obj->in_space = blank;
    obj->langu_dep_in_major = rscpAsianUniKindByLang(major, obj->ccci_langu);
    obj->in_set = 1;
    // Layout of the state word: bits 0 to 9 hold the input designations, 10 to 13 the input set in
    // force, 14 to 23 the output designations and 24 to 27 the output set in force. Only the ten
    // designation bits of this side are replaced, so the sets in force survive and can be checked
    // below.
    obj->iso2022 = (obj->iso2022 & ~0x3FFu) | (uint32_t)rscpm2022Designations(table);
  } else {
    obj->out_no = table;
    obj->out_major = major;
    obj->out_minor = (uint16_t)minor;
    obj->out_maxln = (uint8_t)maxln;
    obj->out_space = blank;
    obj->out_set = 1;
    /* The designations the output page writes: the shift-sequence pairs its
     * load entered. */
    obj->iso2022 = (obj->iso2022 & ~(0x3FFu << 14)) | ((uint32_t)(cccU16(entry, CPE_SHIFT_MASK) & 0x3FF) << 14);
  }
  /* A side reloaded while one of its ISO-2022 designations is in force
   * would lose the shift; the new tables stay stored. An output whose last
   * character ended with its shift-back suffix is in its initial state
   * again (the writer cannot take a suffix back across calls anyway). */
  const int shift = input ? 10 : 24;
  // Zero means that no set is in force; any other value except kOut2022Unnamed is a record number
  // plus one. An output value of 3 therefore looks up shift sequence record 2.
  const int inForce = (int)((obj->iso2022 >> shift) & 0xF);
  int escLen = 0, sufLen = 0;
  const unsigned char *esc = nullptr, *suf = nullptr;
  if (!input && inForce == kOut2022Unnamed) {
    /* Not a record of the tables: stays as it is. */
  } else if (!input && inForce != 0 && !(obj->iso2022 & kOut2022Open) &&
             rscpgss_get_shift_sequence(inForce - 1, &escLen, &esc, &sufLen, &suf) && sufLen > 0) {
    obj->iso2022 &= ~(0xFu << 24);
  } else if (inForce != 0) {
    char p[350];
    snprintf(p, sizeof p, "Cannot re-org '%.4s' for %s during shifted ISO-2022 state", cp, input ? "input" : "output");
    return err(RSCPENOCONV, input ? 314 : 315, __LINE__,
               input ? "Cannot re-org during shifted ISO-2022 input state"
                     : "Cannot re-org during shifted ISO-2022 output state",
               "CQ4", p);
  }
  return 0;
}

bool in(int k, std::initializer_list<int> set)
{
  for (int x : set)
    if (x == k)
      return true;
  return false;
}

/* Method for the pair of NLS kinds of the loaded sides. */
int chooseMethod(rscpCObj_t* obj, bool* reload)
{
  const int a = obj->in_major, b = obj->out_major;
  char dep[4];
  unsigned char flag = 0;
  int langCP = 0;
  // The language key may map a page to another, concrete one. inA and outA record whether that
  // happened for each side; they select the l_ methods and, together with the resolve flags,
  // decide whether a side has to be loaded again.
  rscpLangDepInCode(dep, obj->incode, obj->ccci_langu, &flag, &langCP);
  const bool inA = memcmp(dep, obj->incode, 4) != 0;
  char depOut[4];
  rscpLangDepOutCode(depOut, obj->outcode, obj->ccci_langu, &flag, &langCP);
  const bool outA = memcmp(depOut, obj->outcode, 4) != 0;
  // The table-free methods between Unicode kinds need equal minor kinds, and the copying and
  // swapping ones also need the filter to be off. Kind 10 to kind 14 gives U2_SWAP when both hold
  // and the table method TAB otherwise.
  const bool eq = obj->in_minor == obj->out_minor;
  const bool filter = obj->do_filter != 0;
  const bool ctrlTry = obj->ctrlcodes == 1, ownIgnore = obj->ownCh == 0;
  const std::initializer_list<int> S = {0}, J = {1, 2, 20, 21}, M = {3, 4, 5, 6, 7, 25, 30, 34, 35, 36},
                                   W = {10, 11, 14, 15};
  auto isS = [&](int k) { return in(k, S); };
  auto isJ = [&](int k) { return in(k, J); };
  auto isM = [&](int k) { return in(k, M); };
  int m = -1;
  bool resolveIn = false, resolveOut = false;
  auto lt = [&](bool dep) { return dep ? RSCP_METH_L_TAB : RSCP_METH_TAB; };
  // Chooses the method for UTF-16 input from the minor kind and the control-code and own-character
  // options. For a language-dependent output, k + 1 relies on the l_ variant having the method
  // number right after its plain form; only TAB is mapped by name. Keep that order when numbering
  // methods.
  auto getTab = [&](bool withOutA) {
    int k;
    if (obj->in_minor != 0)
      k = a == 13 ? RSCP_METH_MBGET_TAB : RSCP_METH_TAB;
    else if (ctrlTry && ownIgnore)
      k = a == 13 ? RSCP_METH_NU16BE_GET_TAB : RSCP_METH_NU16LE_GET_TAB;
    else if (ownIgnore)
      k = RSCP_METH_NCU16GET_TAB;
    else
      k = RSCP_METH_SU16GET_TAB;
    if (withOutA) {
      k = k == RSCP_METH_TAB ? RSCP_METH_L_TAB : k + 1;
      resolveOut = true;
    }
    return k;
  };
  // Tested before the branches by input kind, so kinds 29 and 8 win over whatever those would
  // choose. When both sides depend on the language only the output page is replaced, because
  // resolveIn needs outA to be false.
  if (a == 29 || b == 29 || a == 8 || (b == 8 && a != 13 && a != 16)) {
    m = lt(outA || inA);
    resolveOut = outA;
    resolveIn = !outA && inA;
  } else if (isS(a)) {
    if (isS(b) || isJ(b) || isM(b) || b == 19 || b == 39)
      m = RSCP_METH_TAB;
    else if (in(b, {10, 11, 12, 14, 15}) || b == 13 || b == 16) {
      // Input page "1101" with control-code conversion 1 goes to UTF-16 without tables. Other
      // single-byte input to a Unicode form takes a table method, with the input page resolved by
      // language.
      if ((b == 13 || b == 16) && memcmp(obj->incode, "1101", 4) == 0 && ctrlTry)
        m = b == 13 ? RSCP_METH_A7_TO_U6SW : RSCP_METH_A7_TO_U6;
      else {
        m = lt(inA);
        resolveIn = true;
      }
    }
  } else if (isJ(a)) {
    if (isS(b))
      m = RSCP_METH_TAB_MBTUNNEL;
    else if (b == 1 || b == 2)
      m = inA ? RSCP_METH_L_MBCONV_TAB : RSCP_METH_MBCONV_TAB;
    else if (in(a, {1, 20, 21}) && (isM(b) || in(b, {20, 21, 39})))
      m = lt(inA);
    else if (a == 2 && in(b, {4, 5, 6, 7, 25}))
      m = lt(inA);
    else if (a == 2 && in(b, {3, 20, 21, 30, 34, 35, 36, 39}))
      m = RSCP_METH_MBCONV_TAB;
    else if (a == 1 && b == 12)
      m = RSCP_METH_TAB;
    else if ((a == 2 && b == 12) || in(b, {10, 11, 13, 14, 15, 16}))
      m = RSCP_METH_L_TAB;
    else if (b == 19)
      m = RSCP_METH_TAB_MBCOPY;
    else if (in(a, {20, 21}) && b == 12)
      m = RSCP_METH_UNKNOWN;
  } else if (isM(a)) {
    if (isS(b))
      m = RSCP_METH_TAB;
    else if (b == 1 || b == 2)
      m = inA ? RSCP_METH_L_MBCONV_TAB : RSCP_METH_MBCONV_TAB;
    else if (isM(b) || in(b, {20, 21}))
      m = lt(inA);
    else if (b == 12) {
      m = lt(inA);
      resolveIn = inA;
    } else if (in(b, {10, 11, 13, 14, 15, 16})) {
      m = lt(inA);
      resolveIn = true;
    } else if (b == 19)
      m = RSCP_METH_TAB_MBCOPY;
    else if (b == 39)
      m = outA ? RSCP_METH_MBCONV_TAB : lt(inA);
  } else if (in(a, W)) {
    if (in(b, {1, 2, 20, 21}))
      m = RSCP_METH_TAB;
    else if ((a == 10 && b == 10) || (a == 10 && b == 13) || (a == 11 && b == 11) || (a == 14 && b == 14) ||
             (a == 14 && b == 16) || (a == 15 && b == 15))
      m = eq && !filter ? RSCP_METH_DIRECT : RSCP_METH_TAB;
    else if ((a == 10 && in(b, {14, 16})) || (a == 14 && in(b, {10, 13})))
      m = eq && !filter ? RSCP_METH_U2_SWAP : RSCP_METH_TAB;
    else if ((a == 11 && b == 15) || (a == 15 && b == 11))
      m = eq && !filter ? RSCP_METH_U4_SWAP : RSCP_METH_TAB;
    else if (b == 12 && (a == 10 || a == 14))
      m = eq ? (a == 14 ? RSCP_METH_U2_TO_U8 : RSCP_METH_U2SW_TO_U8) : RSCP_METH_TAB;
    else if (b == 12)
      m = eq ? (a == 15 ? RSCP_METH_U4_TO_U8 : RSCP_METH_U4SW_TO_U8) : RSCP_METH_TAB;
    else if (isS(b) || isM(b) || in(b, {19, 39}) || ((a == 10 || a == 14) && in(b, {11, 15})) ||
             ((a == 11 || a == 15) && in(b, {10, 13, 14, 16}))) {
      m = lt(outA);
      resolveOut = outA;
    }
  } else if (a == 13 || a == 16) {
    if (a == b)
      m = eq && !filter ? RSCP_METH_DIRECT : RSCP_METH_TAB;
    else if (in(b, {13, 16}))
      m = eq && !filter ? RSCP_METH_U2_SWAP : RSCP_METH_TAB;
    else if (b == 12)
      m = eq ? (a == 16 ? RSCP_METH_U6_TO_U8 : RSCP_METH_U6SW_TO_U8) : RSCP_METH_TAB;
    else if (b == 1 || b == 2)
      m = RSCP_METH_TAB;
    else if (in(b, {20, 21}) || (a == 13 && in(b, {10, 11, 14, 15})))
      m = getTab(false);
    else if ((a == 13 && in(b, {0, 3, 4, 5, 6, 7, 8, 19, 25, 30, 34, 35, 36, 39})) ||
             (a == 16 && (isS(b) || isM(b) || in(b, {8, 10, 11, 14, 15, 19, 39}))))
      m = getTab(outA);
  } else if (a == 12) {
    if (b == 12)
      m = eq && !filter ? RSCP_METH_DIRECT : RSCP_METH_TAB;
    else if (b == 10 || b == 14)
      m = eq ? (b == 14 ? RSCP_METH_U8_TO_U2 : RSCP_METH_U8_TO_U2SW) : RSCP_METH_TAB;
    else if (b == 11 || b == 15)
      m = eq ? (b == 15 ? RSCP_METH_U8_TO_U4 : RSCP_METH_U8_TO_U4SW) : RSCP_METH_TAB;
    else if (b == 13 || b == 16)
      m = eq ? (b == 16 ? RSCP_METH_U8_TO_U6 : RSCP_METH_U8_TO_U6SW) : RSCP_METH_TAB;
    else if (isS(b) || isM(b)) {
      m = lt(outA);
      resolveOut = true;
    } else if (in(b, {1, 2, 19}))
      m = RSCP_METH_TAB;
    else if (b == 39) {
      m = RSCP_METH_L_TAB;
      resolveOut = true;
    }
  } else if (a == 19) {
    if (b == 19)
      m = RSCP_METH_DIRECT;
    else if (in(b, {1, 2, 20, 21, 39}) || isM(b))
      m = inA ? RSCP_METH_L_MBCONV_TAB : RSCP_METH_MBCONV_TAB;
    else if (b == 12)
      m = inA ? RSCP_METH_L_MBS16_TAB : RSCP_METH_MBS16_TAB;
    else if (isS(b) || in(b, {10, 11, 13, 14, 15, 16}))
      m = RSCP_METH_TAB;
  } else if (a == 39) {
    if (isS(b))
      m = RSCP_METH_TAB_MBTUNNEL;
    else if (b == 1 || b == 2)
      m = RSCP_METH_L_MBCONV_TAB;
    else if (b == 7) {
      m = RSCP_METH_L_MBCONV_TAB;
      resolveIn = true;
    } else if (in(b, {3, 4, 5, 6, 20, 21, 25, 30, 34, 35, 36, 39}))
      m = RSCP_METH_MBCONV_TAB;
    else if (in(b, {12, 10, 11, 13, 14, 15, 16})) {
      m = RSCP_METH_L_TAB;
      resolveIn = true;
    } else if (b == 19)
      m = RSCP_METH_TAB_MBCOPY;
  }
  // No branch accepted the pair of kinds. Both kind names go into the message and the parameter
  // text, and the object's method is left as it was.
  if (m < 0) {
    char text[96], p[96];
    snprintf(text, sizeof text, "code page '%.4s'->'%.4s' unsupported pair %s->%s", obj->incode, obj->outcode,
             rscpNLSKindName(a), rscpNLSKindName(b));
    snprintf(p, sizeof p, "%.4s&%.4s&%s&%s&", obj->incode, obj->outcode, rscpNLSKindName(a), rscpNLSKindName(b));
    return err(RSCPENOCONV, 126, __LINE__, text, "CPR", p);
  }
  obj->method = m;
  *reload = false;
  // Some branches set resolveIn or resolveOut without asking whether the page depends on the
  // language, so inA and outA are tested again here. The comparison with the page already in use
  // ends the repetition: the first round switches to the concrete page and asks for a reload, the
  // second finds it in place and does not.
  if (resolveIn && inA && !(obj->use_other_in && memcmp(obj->used_incode, dep, 4) == 0)) {
    obj->use_other_in = 1;
    memcpy(obj->used_incode, dep, 4);
    *reload = true;
  }
  if (resolveOut && outA && !(obj->use_other_out && memcmp(obj->used_outcode, depOut, 4) == 0)) {
    obj->use_other_out = 1;
    memcpy(obj->used_outcode, depOut, 4);
    *reload = true;
  }
  return 0;
}

/* Checks of the table-driven methods before a call: the language of an
 * l_ method, the tables, the image state and generation. */
int tablePreamble(rscpCObj_t* obj)
{
  const int m = obj->method;
  const bool lang = m == RSCP_METH_L_TAB || m == RSCP_METH_L_MBCONV_TAB || m == RSCP_METH_L_MBGET_TAB ||
                    m == RSCP_METH_L_MBS16_TAB || m == RSCP_METH_L_NU16BE_GET_TAB || m == RSCP_METH_L_NU16LE_GET_TAB ||
                    m == RSCP_METH_L_NCU16GET_TAB || m == RSCP_METH_L_SU16GET_TAB;
  // An object without an explicit language follows the host language, which can change between two
  // calls. The new key is not stored here: the zero timestamp makes the version comparison below
  // fail, and the activation that follows asks the hook again and stores the key. This relies on
  // the image's version not being 0.
  if (lang && !obj->ccci_explicit_langu && rscphHookTable.HostLanguage != nullptr) {
    char key = obj->ccci_langu;
    rscphHookTable.HostLanguage(&key);
    if (key != obj->ccci_langu)
      obj->timestamp = 0;
  }
  // Table number 0 means that a side has no tables, for example after a single-sided activation. A
  // table method needs both sides, so the call ends before it touches any text.
  if (obj->in_no == 0 || obj->out_no == 0) {
    char p1[16], p2[16];
    snprintf(p1, sizeof p1, "%ld", (long)obj->in_no);
    snprintf(p2, sizeof p2, "%ld", (long)obj->out_no);
    return err(RSCPENOCONV, 69, __LINE__, "missing char code param", "F38", p1, p2);
  }
  if (rscpCCCState != RSCP_STATE_INITIALIZED && rscpCCCState != RSCP_STATE_WRONG_VERSION &&
      rscpCCCState != RSCP_STATE_REINITIALIZE)
    return err(RSCPENOCONV, 70, __LINE__, "CCC not proper initialized", "F34");
  const unsigned char* image = rscpGetCCC();
  if (image == nullptr)
    return err(RSCPENOCONV, 70, __LINE__, "CCC not proper initialized", "F34");
  if (obj->timestamp != (uint32_t)cccI32(image, CCC_REORG_VERSION)) {
    /* Reorganised and re-activated with the object's own settings, both
     * inside the reorganisation bracket. */
    int rc = rscpmReorgTraced(-1, [](void* o) { return lookup_convert_tables((rscpCObj_t*)o, false, true, true, -1); },
                              obj);
    if (rc != 0)
      return rc;
  }
  return 0;
}

int loadSides(rscpCObj_t* obj, bool in, bool out, int shortcutTries = 2);

/* The table image is full: every loaded table is dropped (objects
 * activated before are re-activated at their next use) and the side is
 * loaded again. */
int reloadAfterOverflow(rscpCObj_t* obj, bool input)
{
  const char* cp = input ? obj->incode : obj->outcode;
  const char* used = input ? obj->used_incode : obj->used_outcode;
  bool other = input ? obj->use_other_in : obj->use_other_out;
  char text[64];
  const unsigned char* before = rscpGetCCC();
  if (before != nullptr && cccI32(before, CCC_OVERFLOW) == 2)
    snprintf(text, sizeof text, "CCCC seems damaged.");
  else if (other)
    snprintf(text, sizeof text, "Overflow. Loading %4.4s(%4.4s) for %s.", cp, used, input ? "input" : "output");
  else
    snprintf(text, sizeof text, "Overflow. Loading %4.4s for %s.", cp, input ? "input" : "output");
  // Invalidation comes first and the rebuild second, and a failure of either is returned. The
  // caller loads the side again only after both have succeeded.
  int rc = rscpict3_invalidate_convert_tables(nullptr, nullptr, text, -1, -1);
  if (rc == 0)
    rc = rscpnr__need_reorg(0, -1);
  if (rc != 0)
    return rc;
  const unsigned char* image = rscpGetCCC();
  obj->timestamp = (uint32_t)cccI32(image, CCC_REORG_VERSION);
  // Both sides are forgotten although only one failed to fit, because the rebuild dropped every
  // table and the other side's number would point at nothing. loadSides therefore also loads the
  // other side again if the object had it before.
  obj->in_no = obj->out_no = 0;
  obj->in_set = obj->out_set = 0;
  return 0;
}

}  // namespace

extern "C" {

// Writes one character given as a scalar value in the output page. rscpcPutScalar works on a local
// cursor, so *out moves only on success. Its status st decides what follows: 0 written, 1 output
// too short, 2 no target character, 3 an error whose code is passed on.
int rscpCPutU4(rscpCObj_t* obj, char** out, char* outEnd, uint32_t scalar)
{
  if (obj == nullptr)
    return err(RSCPEINVAL, 316, __LINE__, "missing converter object address", "F38", "0");
  int rc = ready_out_encoder(obj);
  if (rc != 0)
    return rc;
  const unsigned char* image = rscpGetCCC();
  // The upper limit comes from the table image when there is one and is otherwise the end of the
  // Unicode range, 0x10FFFF. A scalar above it is refused before the encoder sees it and is not
  // substituted.
  uint32_t highest = image != nullptr ? (uint32_t)cccI32(image, CCC_UCHAR_MAX) : 0x10FFFF;
  if (scalar > highest) {
    char p[64];
    snprintf(p, sizeof p, "UChar %08lx > %08lx (uchar_max)", (unsigned long)scalar, (unsigned long)highest);
    return err(RSCPENOCONV, 82, __LINE__, "character number out of range", "F40", p);
  }
  char* o = *out;
  int st = 0;
  rc = rscpcPutScalar(obj, *out, &o, outEnd, scalar, &st, 0);
  if (st == 0) {
    *out = o;
    return 0;
  }
  if (st == 3)
    return rc;
  if (st == 1) {
    /* The bytes it needs: written once more on a copy of the object into a
     * scratch buffer (designations measured from the same start). */
    rscpCObj_t copy = *obj;
    char scratch[64];
    char* so = scratch;
    int st2 = 0;
    rscpcPutScalar(&copy, scratch, &so, scratch + sizeof scratch, scalar, &st2, 0);
    // The sizes go into the message for the caller. If one byte is left and the scratch copy took
    // three, the text says want 3, must 1; if even the scratch attempt fails, the room plus one is
    // given as the least that could help.
    int want = st2 == 0 ? (int)(so - scratch) : (int)(outEnd - *out) + 1;
    char p[48];
    snprintf(p, sizeof p, "want&%d&must&%d&", want, (int)(outEnd - *out));
    return err(RSCPETOOLONG, 33, __LINE__, "char code longer than output buffer", "F42", p);
  }
  // The comparison with the substitute itself ends the recursion: a substitute that has no target
  // either falls through to the error below instead of calling this function forever. The
  // substitution is counted only after it has been written.
  if (st == 2 && obj->use_c_subst && scalar != (uint32_t)obj->subst_code_U4) {
    rc = rscpCPutU4(obj, out, outEnd, (uint32_t)obj->subst_code_U4);
    if (rc == 0)
      ++obj->noof_subst;
    return rc;
  }
  char p[32];
  snprintf(p, sizeof p, "&%08lx&", (unsigned long)scalar);
  return rscpe__error(RSCPENOCONV, 'C', -1, kIdent, 179, __LINE__, "character not possible", "CPP", obj->outcode, 4,
                      p, -1);
}

// Applies the drop option to a character that is to be left out: 0 stops, 1 writes the substitute,
// 2 writes nothing and 3 writes a blank. The answer is in *status: 0 handled, 1 stop, 2 output
// full or option unknown, 3 failed. The return value is non-zero only with status 3.
int rscpCPutDropped(rscpCObj_t* obj, char** out, char* outEnd, int* status)
{
  int rc = 0;
  switch (obj->on_drop) {
  case 0:
    *status = 1;
    return 0;
  case 2:
    *status = 0;
    return 0;
  case 1:
  case 3:
    rc = rscpCPutU4(obj, out, outEnd, obj->on_drop == 1 ? (uint32_t)obj->subst_code_U4 : 0x20u);
    break;
  default:
    *status = 2;
    return 0;
  }
  if (rc == RSCPETOOLONG) {
    *status = 2;
    return 0;
  }
  if (rc != 0) {
    *status = 3;
    return rc;
  }
  ++obj->noof_subst;
  *status = 0;
  return 0;
}

// Applies the miss policy to the input character between inPos and inEnd. Returns 0 when it was
// handled, 2 when the output is full, 1 for another failure with its code in *result, and 3 when
// neither substituting nor copying is switched on, which leaves the decision to the caller.
int rscpCPutMissing(rscpCObj_t* obj, char** out, char* outEnd, const char* inEnd, const char* inPos, int* result)
{
  *result = 0;
  if (obj->use_c_subst) {
    int rc = rscpCPutU4(obj, out, outEnd, (uint32_t)obj->subst_code_U4);
    if (rc != 0) {
      *result = rc;
      return rc == RSCPETOOLONG ? 2 : 1;
    }
    ++obj->noof_subst;
    // With image setting 3 a character gets one substitute for each of its input bytes: three
    // bytes give the one above plus two from the loop, yet count as one substitution. If the
    // output fills up on the way, the substitutes already written stay written and *out stays
    // advanced.
    const unsigned char* image = rscpGetCCC();
    if (image != nullptr && cccI32(image, CCC_MBC_COPY) == 3)
      for (const char* p = inPos + 1; p < inEnd; ++p) {
        int r2 = rscpCPutU4(obj, out, outEnd, (uint32_t)obj->subst_code_U4);
        if (r2 != 0) {
          *result = r2;
          return r2 == RSCPETOOLONG ? 2 : 1;
        }
      }
    return 0;
  }
  if (obj->use_1_copy) {
    // The raw input bytes are copied unconverted and only as a whole: with two bytes of room a
    // three-byte character writes nothing and returns 2. A copied character also counts in
    // noof_subst.
    size_t n = inEnd > inPos ? (size_t)(inEnd - inPos) : 0;
    if ((size_t)(outEnd - *out) < n)
      return 2;
    memcpy(*out, inPos, n);
    *out += n;
    ++obj->noof_subst;
    return 0;
  }
  return 3;
}

// Writes the offset of the scalar from the segment's base as digits with the place values in mult,
// each shifted by the lowest byte of its position. With mult[0] 94, both min 0xA1 and an offset of
// 100, the first digit is 1 and the rest 6, giving A2 A7. Returns 1 for too little room, 2 below
// the base, 3 above the last scalar and 4 for a malformed segment; only 0 sets *length.
int rscpRangeNumToBytes(const rscpRangeSeg* seg, uint32_t scalar, unsigned char* bytes, int* length, int room)
{
  if (seg->count < 1 || seg->count > 4)
    return 4;
  /* A place value of 0 cannot be divided by: the segment is malformed. */
  for (int i = 0; i < seg->count - 1; ++i)
    if (seg->mult[i] == 0)
      return 4;
  if (room < seg->count)
    return 1;
  if (scalar < seg->base)
    return 2;
  if (scalar > seg->last)
    return 3;
  uint32_t d = scalar - seg->base;
  for (int i = 0; i < seg->count; ++i) {
    // The last position always counts in ones, so mult of that position is neither read here nor
    // checked above.
    uint32_t place = i == seg->count - 1 ? 1 : seg->mult[i];
    bytes[i] = (unsigned char)(d / place + seg->min[i]);
    d %= place;
  }
  *length = seg->count;
  return 0;
}

// The inverse of rscpRangeNumToBytes: each byte's distance from its minimum is multiplied by its
// place value and added to the base, so A2 A7 with place 94 gives base + 94 + 6. Result 1 covers
// both too few bytes and a byte outside its range; 3 and 4 mean the sum lies before the first or
// after the last scalar, and 5 a malformed count. *scalar is set only with result 0.
int rscpRangeBytesToNum(const rscpRangeSeg* seg, uint32_t* scalar, const unsigned char* bytes, int length)
{
  if (seg->count < 1 || seg->count > 4)
    return 5;
  if (length < seg->count)
    return 1;
  uint32_t u = seg->base;
  for (int i = 0; i < seg->count; ++i) {
    if (bytes[i] < seg->min[i] || bytes[i] > seg->max[i])
      return 1;
    uint32_t place = i == seg->count - 1 ? 1 : seg->mult[i];
    u += (uint32_t)(bytes[i] - seg->min[i]) * place;
  }
  if (u < seg->first)
    return 3;
  if (u > seg->last)
    return 4;
  *scalar = u;
  return 0;
}

// The value indexes two small tables: 0 switches both flags off, 1 substitutes, 2 sets both flags
// and 3 only copies. A value outside 0 to 3 changes nothing and still returns 0.
int rscpCSetMiss(rscpCObj_t* obj, int miss)
{
  static const unsigned char subst[] = {0, 1, 1, 0}, copy[] = {0, 0, 1, 1};
  if (miss >= 0 && miss <= 3) {
    obj->use_c_subst = subst[miss];
    obj->use_1_copy = copy[miss];
    obj->use_1_subst = 0;
  }
  return 0;
}

/* The four characters of a code page as given; a shorter text is padded
 * with zero bytes (no such page exists: activation reports it). */
static void copyPageName(char* to, const char* page)
{
  memset(to, 0, 4);
  if (page != nullptr)
    memcpy(to, page, strnlen(page, 4));
}

int rscpCInit(rscpCObj_t* obj, const char* incode, const char* outcode, int miss, int broken, int fill)
{
  // A failed library start is not returned at once: the object is still filled completely, so that
  // it holds defined values, and the start's code is returned at the end. An earlier use of the
  // object leaves no trace because the template overwrites all of it.
  int rc = rscpi_init_just_in_case("rscpCInit");
  if (obj == nullptr)
    return err(RSCPEINVAL, 248, __LINE__, "missing converter object address", "F38", "0");
  *obj = kTemplate;
  copyPageName(obj->incode, incode);
  copyPageName(obj->outcode, outcode);
  rscpCSetMiss(obj, miss);
  obj->broken = broken;
  obj->fill_rest = fill;
  obj->do_filter = 0;
  obj->enforce_f1 = 1;
  obj->on_drop = 1;
  obj->ctrlcodes = 0;
  obj->ownCh = 1;
  /* A missing code page is no page at all: refused as an unknown one. */
  if (rc == 0 && (incode == nullptr || outcode == nullptr)) {
    const bool input = incode == nullptr;
    const char* text = input ? "in character code \"    \" unknown" : "out character code \"    \" unknown";
    rc = rscpe__error(RSCPENOCONV, 'C', -1, kIdent, input ? 22 : 37, __LINE__, text, "F43", "    ", 4, nullptr, 0);
  }
  return rc;
}

int rscpCSetMissBroken(rscpCObj_t* obj, int miss, int broken)
{
  rscpCSetMiss(obj, miss);
  obj->broken = broken;
  return 0;
}
int rscpCSetFill(rscpCObj_t* obj, int fill) { obj->fill_rest = fill; return 0; }
int rscpCGetFill(const rscpCObj_t* obj) { return obj->fill_rest; }
// The filter, control-code and own-character options are read by chooseMethod during activation.
// These setters do not touch the timestamp, so on an object that is already active the chosen
// method stays until the next activation.
int rscpCSetFilter(rscpCObj_t* obj, unsigned char flag) { obj->do_filter = flag; return 0; }
int rscpCSetUseF1(rscpCObj_t* obj, int useF1) { obj->enforce_f1 = useF1; return 0; }
int rscpCGetUseF1(const rscpCObj_t* obj) { return obj != nullptr ? obj->enforce_f1 : 0; }
int rscpCSetDrop(rscpCObj_t* obj, int drop) { obj->on_drop = drop; return 0; }
int rscpCSetCtrlCodeCv(rscpCObj_t* obj, int value) { obj->ctrlcodes = value; return 0; }
int rscpCSetZorOwnChCv(rscpCObj_t* obj, int value) { obj->ownCh = value; return 0; }
// Keeps the two forms of the substitute together, the scalar that rscpCPutU4 writes and the
// matching character number. It does not switch substitution on; rscpCSetSubstU4 does that in
// addition.
int rscpCPreSetSubstU4(rscpCObj_t* obj, int32_t scalar)
{
  obj->subst_code_U4 = scalar;
  obj->subst_code = rscpCharNoOfU4(scalar);
  return 0;
}
int rscpCSetSubstCharNo(rscpCObj_t* obj, uint16_t number)
{
  obj->use_c_subst = 1;
  obj->subst_code = number;
  obj->subst_code_U4 = rscpCharNoToU4Unchecked(number);
  return 0;
}
int rscpCSetSubstU4(rscpCObj_t* obj, int32_t scalar)
{
  rscpCPreSetSubstU4(obj, scalar);
  obj->use_c_subst = 1;
  return 0;
}
uint32_t rscpCGetNoofSubst(const rscpCObj_t* obj) { return obj->noof_subst; }
void rscpCResetNoofSubst(rscpCObj_t* obj) { obj->noof_subst = 0; }
// Changes only the method. Pages, options and table numbers stay, so the object can be activated
// again without another rscpCInit.
int rscpCDeactivate(rscpCObj_t* obj) { obj->method = RSCP_METH_DEACTIVATED; return 0; }

// Only a changed key clears the timestamp, which makes the next table-driven call activate the
// object again; setting the same key costs nothing. The explicit flag stops activation and
// tablePreamble from asking the host for the language.
int rscpCSetLangu(rscpCObj_t* obj, const char* key1)
{
  if (*key1 != obj->ccci_langu) {
    obj->timestamp = 0;
    obj->ccci_langu = *key1;
  }
  obj->ccci_explicit_langu = 1;
  obj->ccci_ambig_langu = 0;
  return 0;
}

// The key itself stays in the object for now. A fresh activation clears it and then takes the
// host's key if that hook is set.
int rscpCResetLangu(rscpCObj_t* obj)
{
  obj->ccci_explicit_langu = 0;
  obj->ccci_ambig_langu = 0;
  return 0;
}

// Works as for the language: a different page clears the timestamp so that the object is activated
// again, and the explicit flag keeps a fresh activation from resetting the page to "0000".
int rscpCSet3rdCP(rscpCObj_t* obj, const char* cp4)
{
  if (memcmp(cp4, obj->ccci_3rdCP, 4) != 0) {
    obj->timestamp = 0;
    memcpy(obj->ccci_3rdCP, cp4, 4);
  }
  obj->ccci_explicit_3rdCP = 1;
  return 0;
}

int rscpCReset3rdCP(rscpCObj_t* obj)
{
  obj->ccci_explicit_3rdCP = 0;
  return 0;
}

namespace {
/* The whole ISO-2022 state word: designations used, the sets in force on
 * both sides, the open output set and the pending tail of a copied pair. */
const uint32_t kStateBits = 0x3FFFFFFFu;
long g_rfcClones = 0;
}  // namespace

// Prepares the object for a new text. The sets in force, the pending pair tail, the owed
// substitutes and the open output set are cleared, but the designation bits stay because they
// belong to the loaded pages and are set only by loading.
void rscpCResetState(rscpCObj_t* obj)
{
  obj->iso2022 &= ~((0xFu << 10) | kIn2022PairTail | kSubstOwed | (0xFu << 24) | kOut2022Open);
  obj->noof_subst = 0;
}

// Stores the timestamp and the lower 30 bits of the state word. The two top bits of word[1] are
// kept from the caller's structure, so they are read here and should have a defined value
// beforehand.
void rscpCSaveState(const rscpCObj_t* obj, rscpCState* state)
{
  state->word[0] = obj->timestamp;
  state->word[1] = (state->word[1] & ~kStateBits) | (obj->iso2022 & kStateBits);
}

// The timestamps are compared as well, so a state saved before a reorganisation no longer matches
// once the object has been activated on the new image, even if the shift state is the same.
int rscpCSameState(const rscpCObj_t* obj, const rscpCState* state)
{
  return state->word[0] == obj->timestamp && (state->word[1] & kStateBits) == (obj->iso2022 & kStateBits) ? 1 : 0;
}

void rscpCountRfcClones(const void* unused, int count)
{
  (void)unused;
  if (count != 0)
    g_rfcClones += count;
}

long rscpCRfcClones(void) { return g_rfcClones; }
// The pointer leads into the object and follows later changes of it. Only four characters are ever
// written there, so the text must be printed or compared with that length and not as a terminated
// string.
const char* rscpCGetInCode(const rscpCObj_t* obj) { return obj->incode; }
const char* rscpCGetOutCode(const rscpCObj_t* obj) { return obj->outcode; }
const char* rscpCGetActiveInCode(const rscpCObj_t* obj) { return isActive(obj) ? obj->incode : "0000"; }
const char* rscpCGetActiveOutCode(const rscpCObj_t* obj) { return isActive(obj) ? obj->outcode : "0000"; }

}  // extern "C"

namespace {

int activate(rscpCObj_t* obj, bool fresh, bool in, bool out, int errmask);

/* The object as the activation trace shows it: the pair, the substitute
 * ("s(%06X)" or "."), then the first letters of the broken, drop, F1,
 * control-code, own-character and fill options: 18 or 26 characters. */
int activationPicture(const rscpCObj_t* obj, char* buf, size_t size)
{
  char subst[16];
  if (obj->use_c_subst)
    snprintf(subst, sizeof subst, "s(%06X)", (unsigned)obj->subst_code_U4 & 0xFFFFFFu);
  else
    snprintf(subst, sizeof subst, ".");
  int n = snprintf(buf, size, "%4.4s->%4.4s/%s%c%c%c%c%c%c", obj->incode, obj->outcode, subst,
                   rscpCBrokenName(obj->broken)[0], rscpCDropName(obj->on_drop)[0],
                   rscpCUseF1Name(obj->enforce_f1)[0], rscpCCtrlCodeCvName(obj->ctrlcodes)[0],
                   rscpCZorOwnChCvName(obj->ownCh)[0], rscpCFillName(obj->fill_rest)[0]);
  // snprintf returns the length it would have needed, so a cut text is reported as size - 1. The
  // trace hook takes this as the length of the picture and must not read past the buffer.
  return n < 0 ? 0 : n >= (int)size ? (int)size - 1 : n;
}

}  // namespace

extern "C" {

/* Every activation is traced (hooks 11 and 12) when the API trace is on:
 * entered with the object's picture, left with the result. */
int lookup_convert_tables(rscpCObj_t* obj, bool fresh, bool in, bool out, int errmask)
{
  char ctx[64];
  ctx[0] = 0;
  // The switch is read once and kept, so that an entry is always followed by its matching leave
  // even if tracing is turned on or off during the activation. Both calls share ctx.
  const bool trace = rscphTraceOn() != 0;
  if (trace) {
    char picture[40];
    if (obj == nullptr)
      rscphHookTable.TraceEnter("lookup_convert_tables", -1, "<NULL pointer>", 14, ctx);
    else
      rscphHookTable.TraceEnter("lookup_convert_tables", -1, picture, activationPicture(obj, picture, sizeof picture),
                                ctx);
  }
  const int rc = activate(obj, fresh, in, out, errmask);
  if (trace)
    rscphHookTable.TraceLeave(rc, nullptr, 0, ctx);
  return rc;
}

}  // extern "C"

namespace {

int activate(rscpCObj_t* obj, bool fresh, bool in, bool out, int errmask)
{
  if (obj == nullptr)
    return err(RSCPEINVAL, 248, __LINE__, "missing converter object address", "F38", "0");
  if (errmask != -1)
    fprintf(stderr, "rscpc(%d): p_errmask = %lx / h_errmask = %lx ?\n", __LINE__, (unsigned long)(unsigned)errmask,
            (unsigned long)-1L);
  // At least one side must be requested; a call with neither is refused with a hint at the
  // function for testing whether a page exists.
  if (!in && !out)
    return err(RSCPEINVAL, 115, __LINE__, "use rscpcpe_code_page_exists", "CP9", "rscpcpe_code_page_exists");
  if (fresh) {
    obj->in_set = obj->out_set = 0;
    obj->in_no = obj->out_no = 0;
    obj->in_maxln = obj->out_maxln = 0;
    obj->in_major = obj->in_minor = 0;
    obj->langu_dep_in_major = 0;
    obj->use_other_in = 0;
    obj->out_major = obj->out_minor = 0;
    obj->in_space.length = obj->out_space.length = 0;
    if (!obj->ccci_explicit_langu) {
      obj->ccci_langu = 0;
      obj->ccci_ambig_langu = 0;
    }
    if (!obj->ccci_explicit_3rdCP)
      memcpy(obj->ccci_3rdCP, "0000", 4);
    // Clearing the sets in force here lets a fresh load pass loadSide's check against a reload in
    // shifted state. The branch for a single side below leaves them alone, so there that check can
    // refuse the load.
    obj->iso2022 &= ~((0xFu << 10) | kIn2022PairTail | kSubstOwed | (0xFu << 24) | kOut2022Open);
    obj->in_ambiguous = 0;
    obj->active_major = 0;
  } else {
    if (in) {
      obj->in_set = 0;
      obj->in_no = 0;
      obj->in_maxln = 0;
      obj->in_major = obj->in_minor = 0;
      obj->langu_dep_in_major = 0;
      obj->use_other_in = 0;
      obj->in_space.length = 0;
      obj->in_ambiguous = 0;
    }
    if (out) {
      obj->out_set = 0;
      obj->out_no = 0;
      obj->out_maxln = 0;
      obj->out_major = obj->out_minor = 0;
      obj->out_space.length = 0;
    }
  }
  if (out) {
    obj->out_ambiguous = 0;
    obj->use_other_out = 0;
    memcpy(obj->used_outcode, "0000", 4);
  }
  // The same page on both sides without a filter is a plain copy. It is decided before the library
  // start and the image checks, so it works without either and leaves both table numbers at 0.
  if (in && out && !obj->do_filter && memcmp(obj->incode, obj->outcode, 4) == 0) {
    obj->method = RSCP_METH_DIRECT;
    return 0;
  }
  int rc = rscpi_init_just_in_case("lookup_convert_tables");
  if (rc != 0)
    return rc;
  if (rscpCCCState != RSCP_STATE_INITIALIZED && rscpCCCState != RSCP_STATE_WRONG_VERSION &&
      rscpCCCState != RSCP_STATE_REINITIALIZE)
    return err(RSCPENOCONV, 36, __LINE__, "CCC not proper initialized", "F34");
  const unsigned char* image = rscpGetCCC();
  if (image == nullptr)
    return err(RSCPENOCONV, 87, __LINE__, "CCC not proper initialized", "F34");
  /* An image marked for reorganisation (an option changed it) is rebuilt
   * before any table is loaded into it. */
  if (image[CCC_REORG_DONE] == 0) {
    if ((rc = rscpnr__need_reorg(0, errmask)) != 0)
      return rc;
    if ((image = rscpGetCCC()) == nullptr || rscpCCCState != RSCP_STATE_INITIALIZED)
      return err(RSCPENOCONV, 87, __LINE__, "CCC not proper initialized", "F34");
  }
  // Read only after a pending rebuild, because the rebuild can change the version and the cache
  // lookup below needs the current one.
  const uint32_t generation = (uint32_t)cccI32(image, CCC_REORG_VERSION);
  if (!obj->ccci_explicit_langu && rscphHookTable.HostLanguage != nullptr) {
    char key = obj->ccci_langu;
    rscphHookTable.HostLanguage(&key);
    obj->ccci_langu = key;
  }
  if (in && out && rscpShortcutManyConverters()) {
    /* Pairs of ASCII-like pages and UCS-2/UTF-16 without any table. */
    auto cls = [](const char* cp) {
      if (cp[0] == '1' || memcmp(cp, "4110", 4) == 0)
        return 'A';
      if (memcmp(cp, "4100", 4) == 0 || memcmp(cp, "4102", 4) == 0 || memcmp(cp, "4104", 4) == 0)
        return 'B';
      if (memcmp(cp, "4101", 4) == 0 || memcmp(cp, "4103", 4) == 0 || memcmp(cp, "4105", 4) == 0)
        return 'L';
      return '?';
    };
    // Pages beginning with "1" and 4110 fall into class A, 4100, 4102 and 4104 into B, and 4101,
    // 4103 and 4105 into L. So 1100 to 4103 is A to L and takes BRUTE_A_U2L, while 1100 to 4110 is
    // A to A and copies bytes unchanged. A page of class '?' matches no row and goes on to the
    // normal path.
    char a = cls(obj->incode), b = cls(obj->outcode);
    static const struct {
      char a, b;
      int method;
      const char* name;
    } kBrute[] = {{'A', 'A', RSCP_METH_DIRECT, "direct"},          {'A', 'B', RSCP_METH_BRUTE_A_U2B, "BRUTE_A_U2B"},
                  {'A', 'L', RSCP_METH_BRUTE_A_U2L, "BRUTE_A_U2L"}, {'B', 'A', RSCP_METH_BRUTE_U2B_A, "BRUTE_U2B_A"},
                  {'L', 'A', RSCP_METH_BRUTE_U2L_A, "BRUTE_U2L_A"}, {'B', 'B', RSCP_METH_DIRECT, "direct"},
                  {'L', 'L', RSCP_METH_DIRECT, "direct"},          {'B', 'L', RSCP_METH_U2_SWAP, "U2_swap"},
                  {'L', 'B', RSCP_METH_U2_SWAP, "U2_swap"}};
    for (const auto& x : kBrute)
      if (x.a == a && x.b == b) {
        fprintf(stderr, "rscpc: %4.4s->%4.4s: ZORCCM_%s\n", obj->incode, obj->outcode, x.name);
        obj->method = x.method;
        return 0;
      }
  }
  if (in && out && rscpCActivateCacheLookup(obj, generation))
    return 0;
  // From here on every return has to release the semaphore, with 151 on a failure and 150
  // otherwise. The cache lookup above comes first, so a hit does not take it at all.
  if ((rc = rscpgs__get_sema(149)) != 0)
    return rc;
  if (cccI32(image, CCC_OVERFLOW) != 0) {
    rc = err(RSCPEINTERN, 285, __LINE__, "'overflow' still not solved", "CQ4", "overflow&TRUE&&&&");
    rscprs__release_sema(151);
    return rc;
  }
  int decided = 0;
  // The F1 decision is made only for a request with both sides; for one side rc is still 0 from
  // taking the semaphore. When it settles the pair, no tables are loaded, and a 1B_TO_1B result is
  // put into the activation cache.
  if (in && out && (rc = rscpCF1Decide(obj, -1, &decided)) == 0 && decided && obj->method == RSCP_METH_1B_TO_1B)
    rscpCActivateCacheStore(obj);
  if (rc == 0 && !decided)
    rc = loadSides(obj, in, out);
  int released = rscprs__release_sema(rc != 0 ? 151 : 150);
  // A failure of the release is reported only when the activation itself succeeded, so that it
  // never hides the first error.
  if (rc == 0)
    rc = released;
  if (rc != 0)
    return rc;
  return 0;
}

/* Loading and method choice of lookup_convert_tables, under the table
 * image semaphore. A side that does not fit into the table image any more
 * empties the loaded tables and is loaded once again. */
int loadSides(rscpCObj_t* obj, bool in, bool out, int shortcutTries)
{
  int rc = 0;
  // Ties the object to the image version its tables are about to come from. If an overflow
  // rebuilds the image on the way, reloadAfterOverflow renews the value.
  obj->timestamp = (uint32_t)cccI32(rscpGetCCC(), CCC_REORG_VERSION);
  int remembered = obj->method;
  bool retriedIn = false, retriedOut = false;
  /* A reload after an overflow loads both sides the object had. */
  const bool hadIn = obj->in_no != 0, hadOut = obj->out_no != 0;
  // A round is repeated after an overflow, at most once per side, or when chooseMethod switched a
  // side to its concrete page. Four rounds cover the longest such run: the input overflows, the
  // output overflows, a page is switched, and the last round settles. A second overflow of the
  // same side is returned as RSCPETOOLONG.
  for (int round = 0; round < 4; ++round) {
    if (in && (rc = loadSide(obj, true)) == RSCPETOOLONG && !retriedIn) {
      retriedIn = true;
      rc = reloadAfterOverflow(obj, true);
      // The rebuild has also dropped the tables of the side that was not asked for. If the object
      // had that side before, it is loaded along with this one, and then a method is chosen again
      // as for a full activation.
      out = out || hadOut;
      if (rc == 0)
        continue;
    }
    if (rc != 0)
      return rc;
    if (out && obj->use_1_subst) {
      static const char kIgnored[] = "rscpCObj_t-->ccci_use_1_subst ignored.";
      RscphWriter w = rscpe__get_output(2);
      if (w != nullptr)
        w(kIgnored, (int)sizeof kIgnored - 1);
    }
    if (out && (rc = loadSide(obj, false)) == RSCPETOOLONG && !retriedOut) {
      retriedOut = true;
      rc = reloadAfterOverflow(obj, false);
      in = in || hadIn;
      if (rc == 0)
        continue;
    }
    if (rc != 0)
      return rc;
    // With one side there is no pair to choose a method for, so the object keeps the one it had.
    if (!(in && out)) {
      obj->method = remembered;
      return 0;
    }
    /* Copying a character without target excludes substituting it. Miss
     * "try" is stored as the substitute flag with the copy flag as its
     * fallback, so that pair stays; the copy flag together with the single
     * substitute flag (which no miss setting leaves beside it) is refused,
     * and the substitute flags are cleared so that the copy applies. */
    if (obj->use_1_copy && obj->use_1_subst) {
      obj->use_c_subst = 0;
      obj->use_1_subst = 0;
      return err(RSCPENOCONV, 92, __LINE__, "Either subst or 1_copy", "F1B");
    }
    if (obj->use_c_subst && obj->subst_code == 0)
      obj->subst_code = 35;
    bool reload = false;
    rc = chooseMethod(obj, &reload);
    if (rc != 0)
      return rc;
    if (!reload)
      break;
    /* A language-dependent side: load it again from its concrete page. */
  }
  // Only the input designations in bits 0 to 9 count here. TAB and L_TAB both become the ISO-2022
  // table method and MBCONV_TAB its own variant; DIRECT stays, and a method without such a variant
  // is refused.
  if ((obj->iso2022 & 0x3FF) != 0) {
    int m = obj->method;
    if (m == RSCP_METH_TAB || m == RSCP_METH_L_TAB)
      obj->method = RSCP_METH_2022_TAB;
    else if (m == RSCP_METH_MBCONV_TAB)
      obj->method = RSCP_METH_MBCONV_2022TAB;
    else if (m != RSCP_METH_UNKNOWN && m != RSCP_METH_2022_TAB && m != RSCP_METH_MBCONV_2022TAB &&
             m != RSCP_METH_DIRECT) {
      char text[128], p[96];
      snprintf(text, sizeof text, "'%.4s'->'%.4s': %s->%s cannot combine %s with ISO-2022", obj->incode,
               obj->outcode, rscpNLSKindName(obj->in_major), rscpNLSKindName(obj->out_major), rscpCMethodName(m));
      snprintf(p, sizeof p, "%.4s&%.4s&%s&%s&", obj->incode, obj->outcode, rscpNLSKindName(obj->in_major),
               rscpNLSKindName(obj->out_major));
      return err(RSCPENOCONV, 252, __LINE__, text, "CPR", p);
    }
  }
  /* A single-byte pair by tables: the input T1 that already holds the
   * output bytes, shared by every later activation of the pair. When it
   * does not fit, the loaded tables are emptied and the pair is loaded
   * again (a second time without the shortcut). */
  if (shortcutTries > 0 && obj->method == RSCP_METH_TAB && rscpCT1ShortcutApplies(obj) &&
      rscpCT1Shortcut(obj, -1) != 0) {
    char text[64];
    snprintf(text, sizeof text, "Overflow. Enter T1shortcut %4.4s->%4.4s.", obj->incode, obj->outcode);
    rc = rscpict3_invalidate_convert_tables(nullptr, nullptr, text, -1, -1);
    if (rc == 0)
      rc = rscpnr__need_reorg(0, -1);
    if (rc != 0)
      return rc;
    obj->in_no = obj->out_no = 0;
    obj->in_set = obj->out_set = 0;
    obj->method = remembered;
    // The counter bounds this recursion. It starts at 2, so the shortcut is tried with 2 and again
    // with 1, each failure emptying the tables; at 0 it is skipped and the pair stays with its
    // plain tables.
    return loadSides(obj, true, true, shortcutTries - 1);
  }
  const unsigned char* image = rscpGetCCC();
  // Kind 19 does not tell which multibyte kind its text holds, so the kind of the last input
  // converted to 19 is used. After an activation from kind 4 to 19, one from 19 takes 4. The value
  // is shared by the whole process, so the order of activations matters.
  if (obj->in_major == 19 || (obj->in_major == 0 && cccI32(image, CCC_MBC_IN_SBCS) != 0))
    obj->active_major = g_lastMbKind;
  else {
    obj->active_major = obj->in_major;
    if (obj->out_major == 19)
      g_lastMbKind = obj->in_major;
  }
  // The same eight l_ methods for which tablePreamble watches the host language; a method added to
  // one list belongs in the other. Their choice depends on the language, so it is not kept for
  // later activations.
  static const int kNoCache[] = {RSCP_METH_L_TAB,          RSCP_METH_L_MBCONV_TAB,     RSCP_METH_L_MBGET_TAB,
                                 RSCP_METH_L_MBS16_TAB,    RSCP_METH_L_NU16BE_GET_TAB, RSCP_METH_L_NU16LE_GET_TAB,
                                 RSCP_METH_L_NCU16GET_TAB, RSCP_METH_L_SU16GET_TAB};
  bool cache = true;
  for (int m : kNoCache)
    if (obj->method == m)
      cache = false;
  if (cache)
    rscpCActivateCacheStore(obj);
  return 0;
}

}  // namespace

extern "C" {

/* The converter module's version text; mode 1: only what follows "$Id: ". */
const char* rscpcIdent(int mode)
{
  // sizeof counts the terminator, hence the minus 1: the prefix has ten characters, and mode 1
  // returns the text from "//src" on.
  static const size_t kIdPrefix = sizeof "@(#) $Id: " - 1;
  return mode == 1 ? kIdent + kIdPrefix : kIdent;
}

int rscpCActivate(rscpCObj_t* obj) { return lookup_convert_tables(obj, true, true, true, -1); }

int rscpCActivateSides(rscpCObj_t* obj, unsigned char fresh, unsigned char in, unsigned char out, int errmask)
{
  return lookup_convert_tables(obj, fresh != 0, in != 0, out != 0, errmask);
}

int rscpCInitActivate(rscpCObj_t* obj, const char* incode, const char* outcode, uint16_t subst,
                      unsigned char use_1_subst, unsigned char allow_bytes, int errmask)
{
  if (obj == nullptr)
    return err(RSCPEINVAL, 248, __LINE__, "missing converter object address", "F38", "0");
  int rc = rscpCInit(obj, incode, outcode, rscpmiss_substitute, rscpbroken_stop_finally, rscpfill_never);
  if (rc != 0)
    return rc;
  // Substitute 0 means the default '#', number 35. These lines replace what rscpCInit set, and
  // use_1_copy is cleared so that a caller's use_1_subst cannot meet the combination that
  // loadSides refuses.
  obj->subst_code = subst == 0 ? 35 : subst;
  obj->subst_code_U4 = subst == 0 ? 35 : rscpCharNoToU4Unchecked(subst);
  obj->use_c_subst = 1;
  obj->use_1_subst = use_1_subst;
  obj->use_1_copy = 0;
  obj->allow_bytes = allow_bytes;
  obj->noof_subst = 0;
  obj->ownCh = 1;
  return lookup_convert_tables(obj, true, true, true, errmask);
}

// Makes sure the output side can encode single characters. Activations that take a copy or brute
// method return before any side is loaded, so out_set can be 0 on an object that already converts;
// the output is then loaded here on its own.
int ready_out_encoder(rscpCObj_t* obj)
{
  const unsigned char* image = rscpGetCCC();
  uint32_t generation = image != nullptr ? (uint32_t)cccI32(image, CCC_REORG_VERSION) : 0;
  int rc = 0;
  if (!obj->out_set) {
    int m = obj->method;
    rc = lookup_convert_tables(obj, false, false, true, -1);
    // An overflow during this load can bring the input side back as well and so choose a new
    // method. Methods in these ranges are put back, so that writing one character does not change
    // how the object converts.
    if ((m >= 0 && m <= 3) || (m >= 12 && m <= 32) || m == 48 || m == 49)
      obj->method = m;
  } else if (obj->timestamp != generation) {
    int m = obj->method;
    // The image has been rebuilt since the last load. The input is loaded again only if the object
    // had one; without it no pair exists and the earlier method is restored below.
    rc = rscpmReorgTraced(
        -1, [](void* o) { return lookup_convert_tables((rscpCObj_t*)o, false, ((rscpCObj_t*)o)->in_no != 0, true, -1); },
        obj);
    if (rc == 0 && obj->in_no == 0)
      obj->method = m;
  }
  if (rc != 0)
    return rc;
  if (obj->out_no == 0)
    return err(RSCPENOCONV, 172, __LINE__, "missing char code param", "F38");
  return 0;
}

int rscpCConvert(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd)
{
  return rscpcConvertAs(obj, out, outEnd, in, inEnd, rscpcOutGoesOn);
}

// Checks the buffers and the method, brings table objects up to date, runs the method and settles
// the output's ISO-2022 set. The caller's cursors are written only at the end, so a call refused
// by one of the checks leaves them where they were, while a conversion that stops midway moves
// them to where it stopped.
int rscpcConvertAs(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd, int kind)
{
  if (obj == nullptr)
    return err(RSCPENOCONV, 68, __LINE__, "missing char code param", "F38");
  char* o = *out;
  const char* i = *in;
  if (inEnd < i || outEnd < o)
    return err(RSCPEINVAL, 140, __LINE__, "overlapping buffers", "CP9");
  const int m = obj->method;
  const bool tableDriven = (m >= RSCP_METH_TAB && m <= RSCP_METH_TAB_MBCOPY) || m == RSCP_METH_MBS16_TAB ||
                           m == RSCP_METH_L_MBS16_TAB || (m >= RSCP_METH_NU16BE_GET_TAB && m <= RSCP_METH_MBCONV_2022TAB);
  const bool tableFree = m == RSCP_METH_DIRECT || (m >= RSCP_METH_1B_TO_1B && m <= RSCP_METH_U4_SWAP) ||
                         (m >= RSCP_METH_BRUTE_A_U2B && m <= RSCP_METH_BRUTE_U2L_A) || m == RSCP_METH_A7_TO_U6 ||
                         m == RSCP_METH_A7_TO_U6SW;
  if (!tableDriven && !tableFree) {
    char p[32];
    snprintf(p, sizeof p, "&%.4s->%.4s&", obj->incode, obj->outcode);
    return err(RSCPENOCONV, 68, __LINE__, "unsupported table/NLS codepages pair", "F38", rscpCMethodName(m), p);
  }
  size_t inLen = (size_t)(inEnd - i);
  // Holds a copy of the input when it starts at the same address as the output, which limits such
  // calls to 512 bytes. The run then reads from this copy, so the input cursor is advanced by the
  // distance read and not set to the run's pointer.
  unsigned char work[512];
  const unsigned char* src = (const unsigned char*)i;
  const unsigned char* srcEnd = (const unsigned char*)inEnd;
  if (i == o && inLen > 0) {
    if (inLen > sizeof work) {
      char p[64];
      snprintf(p, sizeof p, "rscpCConvert&%p&==&%p&", (void*)o, (void*)o);
      return err(RSCPEINVAL, 140, __LINE__, "overlapping buffers", "CP9", p);
    }
    memcpy(work, i, inLen);
    src = work;
    srcEnd = work + inLen;
    char line[80];
    snprintf(line, sizeof line, "rscpc/140/(%d): overlapping buffers at %p .", __LINE__, (void*)o);
    RscphWriter w = rscpe__get_output(2);
    if (w != nullptr)
      w(line, (int)strlen(line));
  } else if (inLen > 0 && o < inEnd && i < outEnd) {
    /* Input and output overlap without sharing their start: writing would
     * overwrite input not yet read. */
    char p[64];
    // The test takes the whole output room and not the bytes that will be written, so an output
    // that starts before the input is refused if its room reaches into it. Buffers that merely
    // touch pass.
    snprintf(p, sizeof p, "rscpCConvert&%p&~&%p&", (void*)i, (void*)o);
    return err(RSCPEINVAL, 140, __LINE__, "overlapping buffers", "CP9", p);
  }
  if (tableDriven) {
    int rc = tablePreamble(obj);
    if (rc != 0)
      return rc;
  }
  rscpMRun r{obj, src, src, srcEnd, (unsigned char*)o, (unsigned char*)o, (unsigned char*)outEnd,
             kind == rscpcOutFinal, kind != rscpcOutGoesOn};
  int rc;
  // The method is read from the object again instead of using m, because tablePreamble may have
  // activated it anew and chosen another one.
  switch (obj->method) {
  case RSCP_METH_DIRECT: rc = rscpmDirect(r); break;
  case RSCP_METH_1B_TO_1B: {
    char* d = (char*)r.d;
    char* sp = (char*)r.s;
    rc = rscpCConvert1Bto1B(obj, &d, (char*)r.de, &sp, (char*)r.e, -1);
    r.d = (unsigned char*)d;
    r.s = (const unsigned char*)sp;
    break;
  }
  case RSCP_METH_U2_SWAP:
  case RSCP_METH_U4_SWAP: rc = rscpmSwap(r); break;
  case RSCP_METH_MBS16_TAB:
  case RSCP_METH_L_MBS16_TAB: rc = rscpmMbs16(r); break;
  case RSCP_METH_BRUTE_A_U2B:
  case RSCP_METH_BRUTE_A_U2L:
  case RSCP_METH_BRUTE_U2B_A:
  case RSCP_METH_BRUTE_U2L_A: rc = rscpmBrute(r); break;
  case RSCP_METH_A7_TO_U6:
  case RSCP_METH_A7_TO_U6SW: rc = rscpmA7(r); break;
  case RSCP_METH_NU16BE_GET_TAB:
  case RSCP_METH_L_NU16BE_GET_TAB:
  case RSCP_METH_NU16LE_GET_TAB:
  case RSCP_METH_L_NU16LE_GET_TAB:
  case RSCP_METH_NCU16GET_TAB:
  case RSCP_METH_L_NCU16GET_TAB:
  case RSCP_METH_SU16GET_TAB:
  case RSCP_METH_L_SU16GET_TAB: rc = rscpmGet16(r); break;
  default:
    // The UTF conversions are recognised by a range, so their method numbers must stay together;
    // whatever is left goes to the general table routine.
    rc = obj->method >= RSCP_METH_U2_TO_U8 && obj->method <= RSCP_METH_U8_TO_U6SW ? rscpmUtf(r) : rscpmTab(r);
    break;
  }
  /* The output's ISO-2022 set: kept open over a full output that the
   * caller goes on with, closed on every other return; a closing that does
   * not fit turns the return into a full output, so that the caller's next
   * call, with fresh output, ends the same way with the set closed. */
  const int settled = rscpmSettle2022(obj, r.o0, &r.d, r.de, rc, r.finalOut);
  if (settled != rc) {
    char p[48];
    snprintf(p, sizeof p, "inlen&%ld&outlen&%ld&", (long)(srcEnd - src), (long)(outEnd - o));
    // The method's own result is replaced by the full-output code, with the lengths of the whole
    // call in the message. The cursors still move by what was converted.
    rc = err(RSCPETOOLONG, 20, __LINE__, "convert output buffer overflow", "F39", p);
  }
  /* A full output is no stop: the caller repeats the call with fresh
   * output from where it stood, in the input's set. */
  if (obj->broken != rscpbroken_stop_restartable && rc != RSCPETOOLONG)
    obj->iso2022 &= ~((0xFu << 10) | kIn2022PairTail | kSubstOwed);
  *in += r.s - src;
  *out = (char*)r.d;
  return rc;
}

// Converts exactly one character by offering rscpCConvert small windows of input and output and
// widening whichever was too small. The cursors move only when a whole character is done, and
// every way out of the loop is a break, so that the broken setting is restored below.
int rscpCConvertOneChar(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd)
{
  if (obj == nullptr)
    return err(RSCPENOCONV, 68, __LINE__, "missing char code param", "F38");
  if (obj->fill_rest >= rscpfill_and_trunc_spaces)
    return err(RSCPECALL, 308, __LINE__, "cannot count characters in trunc mode", "C??");
  int broken = obj->broken;
  // Under like_miss an incomplete character at the end of a window could be treated as a missing
  // one. Stopping instead gives RSCPEUNIQ, which tells the loop to widen the input window.
  if (broken == rscpbroken_like_miss)
    obj->broken = rscpbroken_stop_restartable;
  // The blank's length serves as the page's smallest step, with 1 when no blank was loaded. From
  // UTF-8 to UTF-16 the input window grows by 1 byte and the output window by 2, so a three-byte
  // character is complete once the input window has reached 3.
  long u = obj->in_space.length >= 1 ? obj->in_space.length : 1;
  long v = obj->out_space.length >= 1 ? obj->out_space.length : 1;
  long inWin = u, outWin = v;
  const uint32_t state = obj->iso2022, substs = obj->noof_subst;
  int rc;
  for (;;) {
    char* i = *in;
    char* o = *out;
    char* inStop = inEnd - i < inWin ? inEnd : i + inWin;
    char* outStop = outEnd - o < outWin ? outEnd : o + outWin;
    rc = rscpCConvert(obj, &o, outStop, &i, inStop);
    bool consumed = i > *in;
    if (consumed && (((obj->iso2022 & kIn2022PairTail) && !(state & kIn2022PairTail)) ||
                     ((obj->iso2022 & kSubstOwed) && !(state & kSubstOwed)))) {
      /* Half a copied pair, or a character some of whose substitutes are
       * still owed, is no character: the window grows instead. */
      obj->iso2022 = state;
      obj->noof_subst = substs;
      consumed = false;
      rc = RSCPETOOLONG;
    }
    // A full output or an incomplete rest after some input was consumed only means that the window
    // ended behind the first character, so it counts as success here.
    if (rc == 0 || ((rc == RSCPETOOLONG || rc == RSCPEUNIQ) && consumed)) {
      /* One closed character: the closing of an ISO-2022 set the window
       * left open goes into the rest of the output. Where it does not fit
       * the call writes nothing and reports the full output. */
      if (rscpmCloseOpen(obj, (unsigned char**)&o, (unsigned char*)outEnd) != 0) {
        obj->iso2022 = state;
        obj->noof_subst = substs;
        rc = err(RSCPETOOLONG, 20, __LINE__, "convert output buffer overflow", "F39");
        break;
      }
      *in = i;
      *out = o;
      rc = 0;
      break;
    }
    if (rc == RSCPETOOLONG && outStop < outEnd) {
      outWin += v;
      continue;
    }
    if (rc == RSCPEUNIQ) {
      // The window already reaches the real end of the input, so widening cannot help and the
      // character is reported as incomplete.
      if (inStop >= inEnd) {
        rc = err(RSCPEUNIQ, 171, __LINE__, "Not enough bytes for a single char", "CPW");
        break;
      }
      inWin += u;
      continue;
    }
    break;
  }
  obj->broken = broken;
  return rc;
}

// Both counts go in as sizes and come back as results: *outLen as room and then bytes written,
// *inLen as input length and then bytes read. They are set on errors too, and are 0 when the call
// was refused before converting.
int rscpCConvertLen(char* out, int* outLen, char* in, int* inLen, rscpCObj_t* obj)
{
  char* o = out;
  char* i = in;
  /* The caller gets the rest back as a count and hands it over again from
   * the start of its buffer. */
  int rc = rscpcConvertAs(obj, &o, out + *outLen, &i, in + *inLen, rscpcOutRestMoved);
  *outLen = (int)(o - out);
  *inLen = (int)(i - in);
  return rc;
}

// Converts in up to two passes. The first stops at the first character that cannot be converted
// and supplies inDone, outDone and the failing bytes; if it failed, the second starts over from
// the same place and substitutes. The cursors and the return value are those of the last pass,
// while the two counts still describe the first.
int rscpCConvertAndLocate(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd, int* substAdded,
                          int* inDone, int* outDone, char* failBytes, unsigned* failSize)
{
  /* The miss and broken settings stay as last set here: miss stop after a
   * first pass that ends 0, 32 or 512, miss substitute after one that
   * fails; broken stop_restartable in both. */
  char* out0 = *out;
  char* in0 = *in;
  /* The counts are ints: an input longer than INT_MAX bytes is refused with
   * nothing moved, and the output stops at INT_MAX bytes (32 beyond). */
  if (inEnd != nullptr && in0 != nullptr && inEnd - in0 > INT_MAX) {
    if (inDone != nullptr)
      *inDone = 0;
    if (outDone != nullptr)
      *outDone = 0;
    if (failSize != nullptr)
      *failSize = 0;
    char p[48];
    snprintf(p, sizeof p, "rscpCConvertAndLocate&%ld&", (long)(inEnd - in0));
    return err(RSCPEINVAL, 309, __LINE__, "input too long to count", "CP9", p);
  }
  if (outEnd != nullptr && out0 != nullptr && outEnd - out0 > INT_MAX)
    outEnd = out0 + INT_MAX;
  rscpCSetMissBroken(obj, rscpmiss_stop, rscpbroken_stop_restartable);
  /* The second conversion starts again where the first did, in its state. */
  const uint32_t state = obj->iso2022;
  int rc = rscpCConvert(obj, out, outEnd, in, inEnd);
  if (inDone != nullptr)
    *inDone = (int)(*in - in0);
  if (outDone != nullptr)
    *outDone = (int)(*out - out0);
  if (rc == 0 || rc == RSCPETOOLONG || rc == RSCPEUNIQ) {
    if (failSize != nullptr)
      *failSize = 0;
    return rc;
  }
  if (failSize != nullptr) {
    unsigned n = 0;
    if (failBytes != nullptr) {
      // *failSize goes in as the room in failBytes and comes back as the number of bytes stored,
      // limited to the rest of the input: room for 8 with 3 bytes left gives 3. Without failBytes
      // it becomes 0.
      n = *failSize;
      if ((long)n > inEnd - *in)
        n = (unsigned)(inEnd - *in);
      memcpy(failBytes, *in, n);
    }
    *failSize = n;
  }
  rscpCSetMissBroken(obj, rscpmiss_substitute, rscpbroken_stop_restartable);
  // Taken after the first pass, so only substitutions of the second are reported. They are added
  // to *substAdded, which the caller must have initialised; a first pass that succeeds leaves it
  // untouched.
  uint32_t before = obj->noof_subst;
  *out = out0;
  *in = in0;
  obj->iso2022 = state;
  rc = rscpCConvert(obj, out, outEnd, in, inEnd);
  if (substAdded != nullptr)
    *substAdded += (int)(obj->noof_subst - before);
  return rc;
}

}  /* extern "C" */
