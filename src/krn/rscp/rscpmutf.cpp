/* Table-free methods of the conversion routine: the plain copy, the UTF
 * converters between UTF-8 and the fixed-width Unicode forms, the byte
 * swaps, the byte-to-unit methods, 7-bit ASCII to UTF-16, the 256-byte
 * table of the F1 classifier, internal character numbers, and UTF-16 input
 * read unit by unit into the output tables. */
#include <stdio.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscpmeth.h"
#include "rscppua.h"
#include "rscpu.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpmutf.cpp#1 $ NOT thread safe";

namespace {

int report(int code, int number, int line, const char* text, const char* id, const char* p1 = nullptr,
           const char* p2 = nullptr)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, p1, p1 ? -1 : 0, p2, p2 ? -1 : 0);
}

uint32_t get16(const unsigned char* p, bool big) { return big ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0]; }
uint32_t get32(const unsigned char* p, bool big)
{
  return big ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
             : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* Kinds of converter by the width of its two sides. */
enum class Form { Enc16, Enc32, Dec16, Dec32 };

struct UtfEntry {
  int method;
  Form form;
  const char* other;
  int (*enc16)(const rscpU16*&, const rscpU16*, rscpU8*&, rscpU8*);
  int (*enc16nc)(const rscpU16*&, const rscpU16*, rscpU8*&, rscpU8*);
  int (*enc32)(const rscpU32*&, const rscpU32*, rscpU8*&, rscpU8*);
  int (*enc32nc)(const rscpU32*&, const rscpU32*, rscpU8*&, rscpU8*);
  int (*dec16)(const rscpU8*&, const rscpU8*, rscpU16*&, rscpU16*, const int32_t*, int32_t*);
  int (*dec16nc)(const rscpU8*&, const rscpU8*, rscpU16*&, rscpU16*, const int32_t*, int32_t*);
  int (*dec32)(const rscpU8*&, const rscpU8*, rscpU32*&, rscpU32*, const int32_t*, int32_t*);
  int (*dec32nc)(const rscpU8*&, const rscpU8*, rscpU32*&, rscpU32*, const int32_t*, int32_t*);
};

const char kU2[] = "other error in UCS-2 to UTF-8 conversion";
const char kU8U2[] = "other error in UTF-8 to UCS-2 conversion";
const char kU4[] = "other error in UCS-4 to UTF-8 conversion";
const char kU8U4[] = "other error in UTF-8 to UCS-4 conversion";
const char kU6[] = "other error in UTF-16 to UTF-8 conversion";
const char kU8U6[] = "other error in UTF-8 to UTF-16 conversion";

const UtfEntry kUtf[] = {
    {RSCP_METH_U2_TO_U8, Form::Enc16, kU2, rscpuU2ToU8, rscpuU2ToU8NoCtrl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {RSCP_METH_U2SW_TO_U8, Form::Enc16, kU2, rscpuU2swToU8, rscpuU2swToU8NoCtrl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {RSCP_METH_U8_TO_U2, Form::Dec16, kU8U2, nullptr, nullptr, nullptr, nullptr, rscpuU8ToU2, rscpuU8ToU2NoCtrl, nullptr, nullptr},
    {RSCP_METH_U8_TO_U2SW, Form::Dec16, kU8U2, nullptr, nullptr, nullptr, nullptr, rscpuU8ToU2sw, rscpuU8ToU2swNoCtrl, nullptr, nullptr},
    {RSCP_METH_U4_TO_U8, Form::Enc32, kU4, nullptr, nullptr, rscpuU4ToU8, rscpuU4ToU8NoCtrl, nullptr, nullptr, nullptr, nullptr},
    {RSCP_METH_U4SW_TO_U8, Form::Enc32, kU4, nullptr, nullptr, rscpuU4swToU8, rscpuU4swToU8NoCtrl, nullptr, nullptr, nullptr, nullptr},
    {RSCP_METH_U8_TO_U4, Form::Dec32, kU8U4, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, rscpuU8ToU4, rscpuU8ToU4NoCtrl},
    {RSCP_METH_U8_TO_U4SW, Form::Dec32, kU8U4, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, rscpuU8ToU4sw, rscpuU8ToU4swNoCtrl},
    {RSCP_METH_U6_TO_U8, Form::Enc16, kU6, rscpuU6ToU8, rscpuU6ToU8NoCtrl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {RSCP_METH_U6SW_TO_U8, Form::Enc16, kU6, rscpuU6swToU8, rscpuU6swToU8NoCtrl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {RSCP_METH_U8_TO_U6, Form::Dec16, kU8U6, nullptr, nullptr, nullptr, nullptr, rscpuU8ToU6, rscpuU8ToU6NoCtrl, nullptr, nullptr},
    {RSCP_METH_U8_TO_U6SW, Form::Dec16, kU8U6, nullptr, nullptr, nullptr, nullptr, rscpuU8ToU6sw, rscpuU8ToU6swNoCtrl, nullptr, nullptr},
};

/* One run of a UTF converter over aligned buffers [s, e) -> [d, de).
 * Returns the converter's result; the cursors move as it left them. */
int runUtf(const UtfEntry& u, bool noCtrl, const unsigned char*& s, const unsigned char* e, unsigned char*& d,
           unsigned char* de, const int32_t* subst, int32_t* count)
{
  switch (u.form) {
  case Form::Enc16: {
    const rscpU16* a = (const rscpU16*)s;
    rscpU8* b = d;
    int rc = (noCtrl ? u.enc16nc : u.enc16)(a, (const rscpU16*)s + (e - s) / 2, b, de);
    s = (const unsigned char*)a;
    d = b;
    return rc;
  }
  case Form::Enc32: {
    const rscpU32* a = (const rscpU32*)s;
    rscpU8* b = d;
    int rc = (noCtrl ? u.enc32nc : u.enc32)(a, (const rscpU32*)s + (e - s) / 4, b, de);
    s = (const unsigned char*)a;
    d = b;
    return rc;
  }
  case Form::Dec16: {
    const rscpU8* a = s;
    rscpU16* b = (rscpU16*)d;
    int rc = (noCtrl ? u.dec16nc : u.dec16)(a, e, b, (rscpU16*)d + (de - d) / 2, subst, count);
    s = a;
    d = (unsigned char*)b;
    return rc;
  }
  default: {
    const rscpU8* a = s;
    rscpU32* b = (rscpU32*)d;
    int rc = (noCtrl ? u.dec32nc : u.dec32)(a, e, b, (rscpU32*)d + (de - d) / 4, subst, count);
    s = a;
    d = (unsigned char*)b;
    return rc;
  }
  }
}

bool isUnicodeKind(int k) { return k >= 10 && k <= 16; }

/* NLS kind of a side; a pair of one page is copied without loading its
 * sides, so the Unicode pages are known by their number then. */
int sideKind(int major, const char* page)
{
  if (major != 0)
    return major;
  static const struct {
    char page[5];
    int kind;
  } kPages[] = {{"4100", 10}, {"4101", 14}, {"4102", 13}, {"4103", 16}, {"4104", 11}, {"4105", 15}, {"4110", 12}};
  for (const auto& p : kPages)
    if (memcmp(page, p.page, 4) == 0)
      return p.kind;
  return 0;
}

/* How a scan of Unicode input stopped. */
enum class Scan { End, Room, Bad, Cut };

/* Longest run of whole well-formed characters of Unicode kind k at the
 * start of [s, e) that fits into room bytes: its length in *n; *bad is the
 * length of the ill-formed unit after it (Scan::Bad). UTF-8 is read
 * strictly, UTF-16 must pair its surrogates, UCS-2 holds no surrogate and
 * UCS-4 only scalar values. */
Scan scanUnicode(int k, const unsigned char* s, const unsigned char* e, long room, long* n, long* bad)
{
  const unsigned char* p = s;
  const unsigned char* lim = e - s > room ? s + room : e;
  Scan how = Scan::End;
  while (p < e) {
    long len;
    if (k == 12 && *p < 0x80) {
      len = 1;
    } else if (k == 10 || k == 14 || k == 11 || k == 15) {
      const int unit = k == 10 || k == 14 ? 2 : 4;
      if (e - p < unit) {
        how = Scan::Cut;
        break;
      }
      uint32_t v = unit == 2 ? get16(p, k == 10) : get32(p, k == 11);
      if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
        *bad = unit;
        how = Scan::Bad;
        break;
      }
      len = unit;
    } else {
      uint32_t cp = 0;
      int got = rscpmUniDecode(k, p, e, &cp);
      if (got == 0) {
        how = Scan::Cut;
        break;
      }
      if (got < 0) {
        *bad = -got;
        how = Scan::Bad;
        break;
      }
      len = got;
    }
    if (p + len > lim) {
      how = Scan::Room;
      break;
    }
    p += len;
  }
  *n = p - s;
  return how;
}

}  // namespace

/* Copy and byte-swap between Unicode forms pass only well-formed text: a
 * lone surrogate or a value above U+10FFFF is one character without a
 * target (one substitute, or a stop at it), as in the other Unicode
 * methods. copyUnits moves n whole bytes. */
template <typename F>
int uniCopy(rscpMRun& r, int kind, int unit, F copyUnits)
{
  rscpCObj_t* obj = r.obj;
  for (;;) {
    long n = 0, bad = 0;
    Scan how = scanUnicode(kind, r.s, r.e, r.de - r.d, &n, &bad);
    copyUnits(n);
    r.s += n;
    r.d += n;
    switch (how) {
    case Scan::End:
      return rscpmSuccess(r);
    case Scan::Room:
      return rscpmOverflow(r);
    case Scan::Cut:
      if (unit > 1 && r.e - r.s < unit && obj->method != RSCP_METH_DIRECT) {
        char p[24];
        snprintf(p, sizeof p, "%ld&", (long)(r.e - r.s));
        return report(RSCPEUNIQ, unit == 2 ? 98 : 99, __LINE__, "Unicode and odd bytes", "F40", p);
      }
      return rscpmBroken(r, r.e);
    case Scan::Bad:
      break;
    }
    if (!obj->use_c_subst)
      return rscpmNotConvertable(r, bad);
    int mr = rscpmMiss(r, bad, false);
    if (mr >= 0)
      return mr;
  }
}

int rscpmDirect(rscpMRun& r)
{
  const int kin = sideKind(r.obj->in_major, r.obj->incode), kout = sideKind(r.obj->out_major, r.obj->outcode);
  if (isUnicodeKind(kin) && isUnicodeKind(kout))
    return uniCopy(r, kin, 1, [&](long n) {
      if (n > 0)
        memmove(r.d, r.s, (size_t)n);
    });
  long n = r.e - r.s < r.de - r.d ? r.e - r.s : r.de - r.d;
  if (n > 0)
    memmove(r.d, r.s, (size_t)n);
  r.d += n;
  r.s += n;
  if (r.s < r.e)
    return rscpmOverflow(r);
  return rscpmSuccess(r);
}

int rscpmUtf(rscpMRun& r)
{
  rscpCObj_t* obj = r.obj;
  const UtfEntry* u = nullptr;
  for (const UtfEntry& x : kUtf)
    if (x.method == obj->method)
      u = &x;
  if (u == nullptr)
    return report(RSCPENOCONV, 68, __LINE__, "unsupported table/NLS codepages pair", "F38", rscpCMethodName(obj->method));
  const bool noCtrl = obj->ctrlcodes == 0;
  const int unit = u->form == Form::Enc16 || u->form == Form::Dec16 ? 2 : 4;
  const bool wideIn = u->form == Form::Enc16 || u->form == Form::Enc32;
  const int32_t subst = obj->subst_code_U4;
  /* The wide side must be aligned to its unit; a short misaligned buffer
   * is converted through an aligned work area. */
  alignas(4) unsigned char work[1024];
  const unsigned char* wide = wideIn ? r.s : r.d;
  long wideLen = wideIn ? r.e - r.s : r.de - r.d;
  bool viaWork = ((uintptr_t)wide % (uintptr_t)unit) != 0;
  if (viaWork && wideLen > (long)sizeof work) {
    char p[32];
    snprintf(p, sizeof p, "%p&", (const void*)wide);
    return report(RSCPEINVAL, 97, __LINE__, "Unicode requires aligned addresses", "CP7", p);
  }
  if (viaWork && wideIn)
    memcpy(work, r.s, (size_t)wideLen);
  /* The converters take whatever they can encode; the method hands them
   * only well-formed pieces so that no ill-formed unit reaches the output.
   * UTF-8 is read strictly; a maximal ill-formed subpart, a surrogate unit
   * of UCS-2/UCS-4 and a UCS-4 value above U+10FFFF are each one character
   * without a target (one substitute, or a stop on its first byte), as in
   * the table-driven methods. A supplementary character has no target in
   * UCS-2. */
  const int m = obj->method;
  const bool ucs2Out = m == RSCP_METH_U8_TO_U2 || m == RSCP_METH_U8_TO_U2SW;
  const bool checkUnits = m == RSCP_METH_U2_TO_U8 || m == RSCP_METH_U2SW_TO_U8 || m == RSCP_METH_U4_TO_U8 ||
                          m == RSCP_METH_U4SW_TO_U8;
  const bool bigIn = m == RSCP_METH_U2SW_TO_U8 || m == RSCP_METH_U4SW_TO_U8; /* native order is little endian */
  /* How far the check has read, and what it found there: a character the
   * converter refuses inside checked input (a control code where they are
   * not allowed) is substituted and the next round starts after it, so the
   * check goes on from where it stopped instead of reading the same input
   * again. scanned is a character boundary at or past r.s while set. */
  const unsigned char* scanned = nullptr;
  bool scanPartial = false, scanCut = false;
  long scanBad = 0;
  for (;;) {
    /* The check reads no further than the room can take: a window of
     * input that surely fills the output (each character gives at least
     * one output byte per input byte read, or one unit per unit), so that
     * a caller streaming through a small room pays for what it converts,
     * not for the rest of its input. A window that converts whole without
     * filling the room is followed by the next. The converters take no
     * state from one character to the next, so the answers are those of
     * one pass over all of it. */
    const long rest = r.e - r.s;
    const long room = r.de - r.d;
    const long window = room < rest / 4 - 64 ? (4 * (room + 1) + 64) / unit * unit : rest;
    const unsigned char* scanEnd = r.s + window;
    bool partial = false;
    const unsigned char* lim = r.e;
    long bad = 0;
    bool cut = false;
    const bool known = scanned != nullptr && scanned >= r.s;
    if (known && !scanPartial) {
      /* The check reached a bad unit, a cut character or the end before. */
      lim = scanned;
      bad = scanBad;
      cut = scanCut;
      if (checkUnits && bad == 0)
        lim = r.e;
    } else if (!wideIn) {
      const unsigned char* p = known ? scanned : r.s;
      while (p < r.e) {
        if (p >= scanEnd) {
          partial = true;
          break;
        }
        if (*p < 0x80) {
          ++p;
          continue;
        }
        uint32_t cp = 0;
        int n = rscpmUniDecode(12, p, r.e, &cp);
        if (n > 0 && !(ucs2Out && cp > 0xFFFF)) {
          p += n;
          continue;
        }
        if (n == 0)
          cut = true;
        else
          bad = n > 0 ? n : -n;
        break;
      }
      lim = p;
      scanned = p;
    } else if (checkUnits) {
      const unsigned char* p = known ? scanned : r.s;
      for (; r.e - p >= unit; p += unit) {
        if (p >= scanEnd) {
          partial = true;
          break;
        }
        uint32_t v = unit == 2 ? get16(p, bigIn) : get32(p, bigIn);
        if ((v >= 0xD800 && v <= 0xDFFF) || (unit == 4 && v > 0x10FFFF)) {
          bad = unit;
          break;
        }
      }
      if (bad != 0 || partial)
        lim = p;
      scanned = p;
    }
    scanPartial = partial;
    scanBad = bad;
    scanCut = cut;
    if (r.s < lim) {
      const unsigned char* s = viaWork && wideIn ? work + (r.s - wide) : r.s;
      const unsigned char* e = viaWork && wideIn ? work + (lim - wide) : lim;
      unsigned char* d = viaWork && !wideIn ? work + (r.d - wide) : r.d;
      unsigned char* de = viaWork && !wideIn ? work + wideLen : r.de;
      const unsigned char* s0 = s;
      unsigned char* d0 = d;
      int32_t count = 0;
      int rc = runUtf(*u, noCtrl, s, e, d, de, obj->use_c_subst ? &subst : nullptr, &count);
      obj->noof_subst += (uint32_t)count;
      if (viaWork && !wideIn && d > d0)
        memcpy(r.d, d0, (size_t)(d - d0));
      r.s += s - s0;
      r.d += d - d0;
      if (rc == RSCPEUNIQ)
        return rscpmBroken(r, r.e);
      if (rc == RSCPETOOLONG)
        return rscpmOverflow(r);
      if (rc == RSCPENOCONV) {
        long skip = wideIn ? unit : 1;
        if (!obj->use_c_subst)
          return rscpmNotConvertable(r, skip);
        int mr = rscpmMiss(r, skip, false);
        if (mr >= 0)
          return mr;
        continue;
      }
      if (rc != 0)
        return rscpe__error(rc, 'C', -1, kIdent, 0, __LINE__, u->other, "", nullptr, 0, nullptr, 0);
      if (partial && r.s == lim)
        continue; /* the window went whole: the next one */
      if (r.s < lim)
        return rscpmBroken(r, r.e); /* an odd piece of a unit at the input end */
    }
    if (r.s >= r.e)
      return rscpmSuccess(r);
    if (cut)
      return rscpmBroken(r, r.e);
    if (bad == 0)
      return rscpmBroken(r, r.e);
    if (!obj->use_c_subst)
      return rscpmNotConvertable(r, bad);
    int mr = rscpmMiss(r, bad, false);
    if (mr >= 0)
      return mr;
  }
}

int rscpmSwap(rscpMRun& r)
{
  const int unit = r.obj->method == RSCP_METH_U2_SWAP ? 2 : 4;
  const int kin = sideKind(r.obj->in_major, r.obj->incode), kout = sideKind(r.obj->out_major, r.obj->outcode);
  if (isUnicodeKind(kin) && isUnicodeKind(kout))
    return uniCopy(r, kin, unit, [&](long n) {
      for (long i = 0; i < n; i += unit)
        for (int k = 0; k < unit; ++k)
          r.d[i + k] = r.s[i + unit - 1 - k];
    });
  long n = (r.e - r.s < r.de - r.d ? r.e - r.s : r.de - r.d) / unit;
  for (long i = 0; i < n; ++i) {
    unsigned char t[4];
    memcpy(t, r.s, (size_t)unit);
    for (int k = 0; k < unit; ++k)
      r.d[k] = t[unit - 1 - k];
    r.s += unit;
    r.d += unit;
  }
  if (r.s < r.e && r.e - r.s < unit) {
    char p[16];
    snprintf(p, sizeof p, "%ld&", (long)(r.e - r.s));
    return report(RSCPEUNIQ, unit == 2 ? 98 : 99, __LINE__, "Unicode and odd bytes", "F40", p);
  }
  if (r.s < r.e)
    return rscpmOverflow(r);
  return rscpmSuccess(r);
}

int rscpmBrute(rscpMRun& r)
{
  const int m = r.obj->method;
  if (m == RSCP_METH_BRUTE_A_U2B || m == RSCP_METH_BRUTE_A_U2L) {
    const bool big = m == RSCP_METH_BRUTE_A_U2B;
    while (r.s < r.e && r.de - r.d >= 2) {
      r.d[big ? 0 : 1] = 0;
      r.d[big ? 1 : 0] = *r.s++;
      r.d += 2;
    }
  } else {
    const bool big = m == RSCP_METH_BRUTE_U2B_A;
    while (r.e - r.s >= 2 && r.d < r.de) {
      *r.d++ = r.s[big ? 1 : 0];
      r.s += 2;
    }
  }
  /* Input left that needed more output: the output is full, as for every
   * other method (an odd last byte of unit input is no character). */
  const bool toUnits = m == RSCP_METH_BRUTE_A_U2B || m == RSCP_METH_BRUTE_A_U2L;
  if (toUnits ? r.s < r.e : r.e - r.s >= 2)
    return rscpmOverflow(r);
  return rscpmSuccess(r);
}

int rscpmA7(rscpMRun& r)
{
  rscpCObj_t* obj = r.obj;
  const bool big = obj->method == RSCP_METH_A7_TO_U6SW; /* the machine order is little endian */
  while (r.s < r.e) {
    uint32_t u = *r.s;
    if (u >= 0x80) {
      if (!obj->use_c_subst) {
        char p[16];
        snprintf(p, sizeof p, "0x%02X", (unsigned)u);
        return report(RSCPENOCONV, 21, __LINE__, "Input is not 7-bit", "F40", p);
      }
      u = (uint32_t)obj->subst_code_U4 & 0xFFFF;
      ++obj->noof_subst;
    }
    if (r.de - r.d < 2) {
      if (*r.s >= 0x80)
        --obj->noof_subst;
      return rscpmOverflow(r);
    }
    r.d[big ? 0 : 1] = (unsigned char)(u >> 8);
    r.d[big ? 1 : 0] = (unsigned char)u;
    r.d += 2;
    ++r.s;
  }
  return rscpmSuccess(r);
}

int rscpmMbs16(rscpMRun& r)
{
  rscpCObj_t* obj = r.obj;
  while (r.e - r.s >= 2) {
    uint16_t number = (uint16_t)(r.s[0] << 8 | r.s[1]);
    char* o = (char*)r.d;
    int rc = rscpCEncodeCharNo(obj, &o, (char*)r.de, number);
    if (rc == RSCPETOOLONG)
      return rscpmOverflow(r);
    if (rc != 0)
      return rc;
    r.d = (unsigned char*)o;
    r.s += 2;
  }
  if (r.s < r.e)
    return rscpmBroken(r, r.e);
  return rscpmSuccess(r);
}

int rscpmGet16(rscpMRun& r)
{
  rscpCObj_t* obj = r.obj;
  const int m = obj->method;
  const bool nu = m >= RSCP_METH_NU16BE_GET_TAB && m <= RSCP_METH_L_NU16LE_GET_TAB;
  const bool big = nu ? m <= RSCP_METH_L_NU16BE_GET_TAB : obj->in_major == 13;
  const bool ownCh = m == RSCP_METH_SU16GET_TAB || m == RSCP_METH_L_SU16GET_TAB;
  const unsigned lead = rscpmcPUAIcon();
  while (r.s < r.e) {
    if (r.e - r.s < 2)
      return rscpmBroken(r, r.e);
    uint32_t u = get16(r.s, big);
    long len = 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (r.e - r.s < 4)
        return rscpmBroken(r, r.e);
      uint32_t l = get16(r.s + 2, big);
      if (l >= 0xDC00 && l <= 0xDFFF) {
        u = (u - 0xD800) * 1024 + (l - 0xDC00) + 0x10000;
        len = 4;
      }
    } else if (obj->ctrlcodes == 0 && rscpmIsControl(u)) {
      int rc = rscpmMiss(r, 2, false);
      if (rc >= 0)
        return rc;
      continue;
    } else if (ownCh && u == lead && r.e - r.s < 6 && obj->broken == rscpbroken_stop_restartable &&
               (r.e - r.s < 4 || get16(r.s + 2, big) < 0x100)) {
      /* The input ends inside what may be an own character: wait for the
       * rest, so that the answer does not depend on where input is cut. */
      return rscpmBroken(r, r.e);
    } else if (ownCh && u == lead && r.e - r.s >= 6 && get16(r.s + 2, big) < 0x100 && get16(r.s + 4, big) < 0x100) {
      int number = rscpOwnChNumber((char)get16(r.s + 2, big), (char)get16(r.s + 4, big));
      if (number != 0) {
        u = (uint32_t)number;
        len = 6;
      }
    }
    char* o = (char*)r.d;
    int st = 0;
    int rc = rscpcPutScalar(obj, (char*)r.o0, &o, (char*)r.de, u, &st, !r.finalOut);
    if (st == 0) {
      r.d = (unsigned char*)o;
      r.s += len;
      continue;
    }
    if (st == 1)
      return rscpmOverflow(r);
    if (st == 3)
      return rc;
    if (st == 4)
      return rscpmNotConvertable(r, len);
    rc = rscpmMiss(r, len, false);
    if (rc >= 0)
      return rc;
  }
  return rscpmSuccess(r);
}
