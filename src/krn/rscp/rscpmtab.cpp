/* Table methods of the conversion routine: the input walks the input state
 * table T1 of its code page (or is decoded by arithmetic when it is a
 * Unicode form), the character goes out through the output tables T2/T3
 * (or a Unicode form), with the tails every method shares: success with the
 * fill of the rest, overflow, broken input, characters without a target.
 * Variants: tab/l_tab, tab_mbcopy, tab_mbtunnel, mbget_tab, the mbconv
 * methods (with the direct rules between the Asian multibyte families) and
 * the ISO-2022 input of 2022_tab. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscpjp.h"
#include "rscpmeth.h"
#include "rscppua.h"
#include "rscptab.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpmtab.cpp#1 $ NOT thread safe";

namespace {

int report(int code, int number, int line, const char* text, const char* id, const char* p1 = nullptr,
           const char* p2 = nullptr)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, p1, p1 ? -1 : 0, p2, p2 ? -1 : 0);
}

/* "len=%d,data=" and up to ten bytes in hex. */
void dataParam(char* p, size_t size, const unsigned char* b, long len)
{
  int n = snprintf(p, size, "len=%d,data=", (int)len);
  for (long i = 0; i < len && i < 10 && n + 3 < (int)size; ++i)
    n += snprintf(p + n, size - (size_t)n, "%02x", b[i]);
}

bool onlyBlanks(const rscpCSpace& blank, const unsigned char* s, const unsigned char* e)
{
  if (blank.length < 1 || (e - s) % blank.length != 0)
    return false;
  for (; s < e; s += blank.length)
    if (memcmp(s, blank.bytes, (size_t)blank.length) != 0)
      return false;
  return true;
}

uint32_t get16(const unsigned char* p, bool big) { return big ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0]; }

void put16(unsigned char* p, uint32_t v, bool big)
{
  p[big ? 0 : 1] = (unsigned char)(v >> 8);
  p[big ? 1 : 0] = (unsigned char)v;
}

inline int utf8Encode(uint32_t cp, unsigned char* b)
{
  if (cp < 0x80) {
    b[0] = (unsigned char)cp;
    return 1;
  }
  if (cp < 0x800) {
    b[0] = (unsigned char)(0xC0 | cp >> 6);
    b[1] = (unsigned char)(0x80 | (cp & 0x3F));
    return 2;
  }
  /* Only what the UTF-8 reader takes back: no surrogates. */
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  if (cp < 0x10000) {
    b[0] = (unsigned char)(0xE0 | cp >> 12);
    b[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    b[2] = (unsigned char)(0x80 | (cp & 0x3F));
    return 3;
  }
  b[0] = (unsigned char)(0xF0 | cp >> 18);
  b[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
  b[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
  b[3] = (unsigned char)(0x80 | (cp & 0x3F));
  return 4;
}

inline int utf8Decode(const unsigned char* s, const unsigned char* e, uint32_t* cp)
{
  unsigned char c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int need;
  unsigned lo = 0x80, hi = 0xBF;
  uint32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    v = c & 0x0F;
    lo = c == 0xE0 ? 0xA0 : 0x80;
    hi = c == 0xED ? 0x9F : 0xBF;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    v = c & 0x07;
    lo = c == 0xF0 ? 0x90 : 0x80;
    hi = c == 0xF4 ? 0x8F : 0xBF;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (s + i >= e)
      return 0;
    unsigned char t = s[i];
    if (t < lo || t > hi)
      return -i;
    lo = 0x80;
    hi = 0xBF;
    v = v << 6 | (t & 0x3F);
  }
  *cp = v;
  return need + 1;
}

}  // namespace

int rscpmUniDecode(int kind, const unsigned char* s, const unsigned char* e, uint32_t* cp)
{
  switch (kind) {
  case 12:
    return utf8Decode(s, e, cp);
  case 10:
  case 14:
    if (e - s < 2)
      return 0;
    *cp = get16(s, kind == 10);
    return 2;
  case 13:
  case 16: {
    bool big = kind == 13;
    if (e - s < 2)
      return 0;
    uint32_t u = get16(s, big);
    if (u >= 0xDC00 && u <= 0xDFFF)
      return -2;
    if (u < 0xD800 || u > 0xDBFF) {
      *cp = u;
      return 2;
    }
    if (e - s < 4)
      return 0;
    uint32_t l = get16(s + 2, big);
    if (l < 0xDC00 || l > 0xDFFF)
      return -2;
    *cp = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
    return 4;
  }
  case 11:
  case 15: {
    if (e - s < 4)
      return 0;
    bool big = kind == 11;
    *cp = big ? (uint32_t)s[0] << 24 | (uint32_t)s[1] << 16 | (uint32_t)s[2] << 8 | s[3]
              : (uint32_t)s[3] << 24 | (uint32_t)s[2] << 16 | (uint32_t)s[1] << 8 | s[0];
    return *cp > 0x7FFFFFFF ? -4 : 4;
  }
  default:
    return -1;
  }
}

int rscpmUniEncode(int kind, uint32_t cp, unsigned char* buf)
{
  switch (kind) {
  case 12:
    return utf8Encode(cp, buf);
  case 10:
  case 14:
    if (cp > 0xFFFF)
      return 0;
    put16(buf, cp, kind == 10);
    return 2;
  case 13:
  case 16: {
    bool big = kind == 13;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return 0;
    if (cp <= 0xFFFF) {
      put16(buf, cp, big);
      return 2;
    }
    put16(buf, 0xD800 + ((cp - 0x10000) >> 10), big);
    put16(buf + 2, 0xDC00 + ((cp - 0x10000) & 0x3FF), big);
    return 4;
  }
  case 11:
  case 15:
    for (int i = 0; i < 4; ++i)
      buf[kind == 11 ? 3 - i : i] = (unsigned char)(cp >> (8 * i));
    return 4;
  default:
    return 0;
  }
}

int rscpmSuccess(rscpMRun& r)
{
  rscpCObj_t* obj = r.obj;
  /* The end of the input closes an open ISO-2022 set; without room for its
   * suffix the caller calls again with fresh output. A caller that goes on
   * may take the suffix back (rscpCKeepOutputOpen), also when this call
   * converted nothing. */
  if (rscpmCloseOpen(obj, &r.d, r.de, !r.finalOut) != 0) {
    char p[48];
    snprintf(p, sizeof p, "inlen&%ld&outlen&%ld&", (long)(r.e - r.in0), (long)(r.de - r.o0));
    return report(RSCPETOOLONG, 20, __LINE__, "convert output buffer overflow", "F39", p);
  }
  if (r.d < r.de && obj->fill_rest != rscpfill_never) {
    if (obj->fill_rest == rscpfill_nulls) {
      memset(r.d, 0, (size_t)(r.de - r.d));
      r.d = r.de;
    } else {
      int len = obj->out_space.length;
      if (len >= 2 && (r.de - r.d) % len != 0) {
        char p[24];
        snprintf(p, sizeof p, "%ld", (long)(r.de - r.d));
        return report(RSCPEUNIQ, len == 2 ? 234 : 235, __LINE__, "spaces don't fit into rest", "F39", p);
      }
      if (len == 1 || len == 2 || len == 4)
        for (; r.d < r.de; r.d += len)
          memcpy(r.d, obj->out_space.bytes, (size_t)len);
    }
  }
  return 0;
}

int rscpmOwedSubst(rscpMRun& r)
{
  rscpCObj_t* obj = r.obj;
  const uint32_t owed = (obj->iso2022 & kSubstOwed) >> kSubstOwedShift;
  const long unit = obj->in_space.length >= 1 ? obj->in_space.length : 1;
  if (r.e - r.s < unit)
    return rscpmBroken(r, r.e);
  int rc = ready_out_encoder(obj);
  if (rc != 0)
    return rc;
  char* o = (char*)r.d;
  const uint32_t state = obj->iso2022;
  rc = rscpCPutU4(obj, &o, (char*)r.de, (uint32_t)obj->subst_code_U4);
  if (rc == RSCPETOOLONG) {
    obj->iso2022 = state;
    return rscpmOverflow(r);
  }
  if (rc != 0)
    return rc;
  obj->iso2022 = (obj->iso2022 & ~kSubstOwed) | (owed - 1) << kSubstOwedShift;
  r.d = (unsigned char*)o;
  r.s += unit;
  return -1;
}

int rscpmOverflow(rscpMRun& r)
{
  rscpCObj_t* obj = r.obj;
  char p[48];
  snprintf(p, sizeof p, "inlen&%ld&outlen&%ld&", (long)(r.e - r.in0), (long)(r.de - r.o0));
  if (obj->fill_rest >= rscpfill_and_trunc_spaces) {
    int len = obj->in_space.length;
    if (len != 1 && len != 2 && len != 4)
      report(RSCPETOOLONG, 232, __LINE__, "convert output buffer overflow and no space", "F39", p);
    else if (onlyBlanks(obj->in_space, r.s, r.e)) {
      /* The blanks are consumed, and with them the tail of a copied pair
       * that may stand at their start. */
      r.s = r.e;
      obj->iso2022 &= ~(kIn2022PairTail | kSubstOwed);
      return 0;
    }
  }
  return report(RSCPETOOLONG, 20, __LINE__, "convert output buffer overflow", "F39", p);
}

int rscpmBroken(rscpMRun& r, const unsigned char* readTo)
{
  rscpCObj_t* obj = r.obj;
  if (obj->broken == rscpbroken_like_miss) {
    int rc = ready_out_encoder(obj);
    if (rc != 0)
      return rc;
    char* o = (char*)r.d;
    rc = rscpCPutU4(obj, &o, (char*)r.de, (uint32_t)obj->subst_code_U4);
    if (rc == RSCPETOOLONG)
      return rscpmOverflow(r);
    if (rc != 0)
      return rc;
    ++obj->noof_subst;
    obj->iso2022 &= ~(0xFu << 10);
    r.d = (unsigned char*)o;
    r.s = r.e;
    return rscpmSuccess(r);
  }
  char p1[64], p2[40];
  dataParam(p1, sizeof p1, r.s, (readTo > r.s ? readTo : r.e) - r.s);
  snprintf(p2, sizeof p2, "&%ld&%-4.4s&%-4.4s&", (long)(r.s - r.in0), obj->incode, obj->outcode);
  return report(RSCPEUNIQ, 65, __LINE__, "input character broken", "F40", p1, p2);
}

int rscpmNotConvertable(rscpMRun& r, long len)
{
  char p1[64], p2[16];
  dataParam(p1, sizeof p1, r.s, len);
  snprintf(p2, sizeof p2, "&%.4s&%.4s&", r.obj->incode, r.obj->outcode);
  return report(RSCPENOCONV, 21, __LINE__, "character not convertable", "F40", p1, p2);
}

/* Bytes copied from the input stand behind the shift-back suffix of the
 * ISO-2022 set last written: the output is back in its initial set, and the
 * writer must not take copied bytes that look like the suffix for its own. */
static void rscpmCopiedBytes(rscpCObj_t* obj)
{
  const int open = (int)((obj->iso2022 >> 24) & 0xF);
  if (!(obj->iso2022 & kOut2022Open) && open != 0 && open != kOut2022Unnamed)
    obj->iso2022 &= ~(0xFu << 24);
}

/* Copies the len input bytes at r.s to the output unchanged and moves both
 * cursors past them: 0, or 32 when they do not fit (an owed suffix may
 * have gone out; the bytes have not). Into ISO-2022-JP behind the ESC ( J
 * of a Japanese run they stand in ASCII: ESC ( B goes first, as it does
 * ahead of every character written there. */
static int rscpmCopyBytes(rscpMRun& r, long len)
{
  static const unsigned char kAscii[] = {0x1B, '(', 'B'};
  rscpCObj_t* obj = r.obj;
  if (rscpmCloseOpen(obj, &r.d, r.de) != 0)
    return RSCPETOOLONG;
  const bool roman = ((obj->iso2022 >> 24) & 0xF) == (uint32_t)kOut2022Unnamed;
  const long lead = roman ? (long)sizeof kAscii : 0;
  if (r.de - r.d < lead + len)
    return RSCPETOOLONG;
  if (roman) {
    memcpy(r.d, kAscii, sizeof kAscii);
    r.d += sizeof kAscii;
    obj->iso2022 &= ~(0xFu << 24);
  }
  memcpy(r.d, r.s, (size_t)len);
  rscpmCopiedBytes(obj);
  r.d += len;
  r.s += len;
  return 0;
}

int rscpmMiss(rscpMRun& r, long len, bool perUnit)
{
  rscpCObj_t* obj = r.obj;
  if (len < 1)
    len = 1;
  /* A character that runs past the input end is not complete yet: the
   * broken-input policy decides (more input may follow). */
  if (len > r.e - r.s)
    return rscpmBroken(r, r.e);
  if (obj->use_c_subst) {
    int rc = ready_out_encoder(obj);
    if (rc != 0)
      return rc;
    int extra = 0;
    if (perUnit && len >= 2 && obj->in_space.length > 0) {
      const unsigned char* image = rscpGetCCC();
      int mode = image != nullptr ? cccI32(image, CCC_MBC_COPY) : 0;
      if (mode == 2 || mode == 3)
        extra = (int)(len / obj->in_space.length) - 1;
    }
    char* o = (char*)r.d;
    /* One substitute per unit, each for its unit: when the output has room
     * for some of them only, those go out for their units and the rest is
     * owed to the next call (kSubstOwed), so that the output does not
     * depend on the room. A caller that wants whole characters (its
     * output is final, or it hands the rest over again from another
     * address, where the owed count would be lost), a character that is no
     * whole number of units and one of more units than the owed count
     * holds write them together or not at all. An output set a substitute
     * changed is taken back with it. */
    const long unit = obj->in_space.length;
    const bool split = extra > 0 && extra <= (int)(kSubstOwed >> kSubstOwedShift) && !r.wholeChars && unit >= 1 &&
                       len % unit == 0;
    uint32_t state = obj->iso2022;
    for (int i = 0; i <= extra; ++i) {
      rc = rscpCPutU4(obj, &o, (char*)r.de, (uint32_t)obj->subst_code_U4);
      if (rc == RSCPETOOLONG && split && i > 0) {
        obj->iso2022 = (state & ~kSubstOwed) | (uint32_t)(extra + 1 - i) << kSubstOwedShift;
        ++obj->noof_subst;
        r.d = (unsigned char*)o;
        r.s += i * unit;
        return rscpmOverflow(r);
      }
      if (rc == RSCPETOOLONG) {
        obj->iso2022 = state;
        return rscpmOverflow(r);
      }
      if (rc != 0)
        return rc;
      if (split)
        state = obj->iso2022;
    }
    ++obj->noof_subst;
    r.d = (unsigned char*)o;
    r.s += len;
    return -1;
  }
  if (obj->use_1_copy) {
    if (rscpmCopyBytes(r, len) != 0)
      return rscpmOverflow(r);
    ++obj->noof_subst;
    return -1;
  }
  return rscpmNotConvertable(r, len);
}

namespace {

/* Family of a multibyte NLS kind: pairs of the same family are taken over
 * unchanged. */
int family(int kind)
{
  switch (kind) {
  case 3: case 30: case 34: case 35: case 36: case 39: return 3;
  case 4: return 4;
  case 5: case 25: return 5;
  case 6: return 6;
  case 7: case 8: return 7;
  case 1: return 1;
  default: return -1;
  }
}


/* Direct conversion between the Asian multibyte families (the mbconv
 * methods): double-byte characters whose rule is known for the pair of
 * kinds are converted by arithmetic or copied; the rest takes the table
 * path. */
const int kFamHandled = -2, kFamDecline = -1;

bool isL1Kind(int k) { return k == 30 || k == 34 || k == 35 || k == 36; }
bool isSjisKind(int k) { return k == 3 || k == 39 || isL1Kind(k); }
bool isChineseKoreanKind(int k) { return (k >= 4 && k <= 8) || k == 25; }

bool sjisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || b >= 0xE0; }
bool sjisTrail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || b >= 0x80; }
bool eucByte(unsigned char b) { return b >= 0xA1 && b <= 0xFE; }
bool jisByte(unsigned char b) { return b >= 0x21 && b <= 0x7E; }

/* Letter of a family in the GOF escape forms. */
char gofLetter(int k)
{
  switch (k) {
  case 4: return 'M';
  case 5: case 25: return 'C';
  case 6: return 'K';
  case 7: case 8: return 'H';
  default: return 'J';
  }
}

int hexValue(unsigned char c, bool ebcdic)
{
  if (ebcdic) {
    if (c >= 0xF0 && c <= 0xF9)
      return c - 0xF0;
    if (c >= 0xC1 && c <= 0xC6)
      return c - 0xC1 + 10;
    return -1;
  }
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

/* A complete GOF escape of six bytes at s. */
bool gofEscapeAt(const unsigned char* s, const unsigned char* e, bool ebcdic)
{
  if (e - s < 6 || s[0] != (ebcdic ? 0x5F : 0x5E))
    return false;
  static const unsigned char ascii[] = "JMCKH", ebc[] = {0xD1, 0xD4, 0xC3, 0xD2, 0xC8};
  bool letter = false;
  for (int i = 0; i < 5; ++i)
    letter = letter || s[1] == (ebcdic ? ebc[i] : ascii[i]);
  if (!letter)
    return false;
  for (int i = 2; i < 6; ++i)
    if (hexValue(s[i], ebcdic) < 0)
      return false;
  return true;
}

int charCodeTooLong(rscpMRun& r)
{
  char p[48];
  snprintf(p, sizeof p, "inlen&%ld&outlen&%ld&", (long)(r.e - r.in0), (long)(r.de - r.o0));
  return report(RSCPETOOLONG, 67, __LINE__, "char code too long", "F42", p);
}

int notImplemented(const char* text, const char* id, const char* p1, const char* p2)
{
  return report(RSCPENOCONV, 68, __LINE__, text, id, p1, p2);
}

/* The pair at s written as a GOF escape. */
int putGof(rscpMRun& r, const unsigned char* s, int outKind, int inKind)
{
  if (r.de - r.d < 6)
    return charCodeTooLong(r);
  static const char hex[] = "0123456789ABCDEF";
  const bool ebcdic = outKind == 21;
  const char letter = gofLetter(inKind);
  unsigned char* o = r.d;
  o[0] = ebcdic ? 0x5F : 0x5E;
  o[1] = ebcdic ? (letter == 'J' ? 0xD1 : letter == 'M' ? 0xD4 : letter == 'C' ? 0xC3 : letter == 'K' ? 0xD2 : 0xC8)
                : (unsigned char)letter;
  const unsigned char nib[4] = {(unsigned char)(s[0] >> 4), (unsigned char)(s[0] & 15), (unsigned char)(s[1] >> 4),
                                (unsigned char)(s[1] & 15)};
  for (int i = 0; i < 4; ++i)
    o[2 + i] = ebcdic ? (unsigned char)(nib[i] < 10 ? 0xF0 + nib[i] : 0xC1 + nib[i] - 10) : (unsigned char)hex[nib[i]];
  r.d += 6;
  r.s += 2;
  return kFamHandled;
}

int copyPair(rscpMRun& r)
{
  if (r.de - r.d < 2)
    return charCodeTooLong(r);
  r.d[0] = r.s[0];
  r.d[1] = r.s[1];
  r.d += 2;
  r.s += 2;
  return kFamHandled;
}

/* An output room as the int-sized family routines take it: a room of
 * 2 GiB or more is more than any of their calls writes, and is passed on
 * as INT_MAX. The same for the rest of an input whose first character is
 * measured. */
int intRoom(long room) { return room > INT_MAX ? INT_MAX : (int)room; }

/* One pair through a buffer converter that turns it into two bytes. */
int convertPair(rscpMRun& r, int (*fn)(unsigned char*, int*, const unsigned char*, int*))
{
  int outLen = intRoom(r.de - r.d), inLen = 2;
  if (outLen < 2)
    return charCodeTooLong(r);
  int rc = fn(r.d, &outLen, r.s, &inLen);
  if (rc == RSCPETOOLONG)
    return charCodeTooLong(r);
  if (rc != 0 || outLen != 2)
    return kFamDecline;
  r.d += 2;
  r.s += 2;
  return kFamHandled;
}

/* A run of pairs [r.s, r.s + 2 * pairs) to a shifted 7-bit JIS form: enter
 * and leave sequence around the pairs. The form of ISO-2022-JP (ESC $ B,
 * the pairs, ESC ( J) comes out the same in any room: for a caller that
 * goes on after 32, the pairs that fit are written and the run stays open
 * (kOut2022Unnamed with kOut2022Open) until the next call goes on with its
 * pairs and closes it; a final output gets only pairs whose closing fits.
 * Another open set is closed first. What is not written ends the call with
 * "char code too long". */
template <typename F>
int convertRunToJis(rscpMRun& r, long pairs, F fn)
{
  static const unsigned char kEnter[] = {0x1B, '$', 'B'}, kLeave[] = {0x1B, '(', 'J'};
  const long kChunk = 64;
  rscpCObj_t* obj = r.obj;
  const bool runOpen = (obj->iso2022 & kOut2022Open) && ((obj->iso2022 >> 24) & 0xF) == (uint32_t)kOut2022Unnamed;
  if ((r.finalOut || !runOpen) && rscpmCloseOpen(obj, &r.d, r.de) != 0)
    return charCodeTooLong(r);
  const bool goesOn = (obj->iso2022 & kOut2022Open) != 0;
  const long room = r.de - r.d;
  unsigned char tmp[6 + 2 * kChunk];
  long chunk = pairs < kChunk ? pairs : kChunk;
  int outLen = (int)sizeof tmp, inLen = (int)(2 * chunk);
  const bool escForm = chunk > 0 && fn(tmp, &outLen, r.s, &inLen) == 0 && outLen == 6 + 2 * chunk &&
                       memcmp(tmp, kEnter, 3) == 0 && memcmp(tmp + outLen - 3, kLeave, 3) == 0;
  if (escForm) {
    const long head = goesOn ? 0 : 3;
    long n = pairs;
    bool close = true;
    if (room < head + 2 * pairs + 3) {
      close = r.finalOut;
      n = close ? (room - head - 3) / 2 : (room - head) / 2;
      if (n > pairs)
        n = pairs;
    }
    if (n <= 0)
      return charCodeTooLong(r);
    if (!goesOn) {
      memcpy(r.d, kEnter, 3);
      r.d += 3;
    }
    for (long left = n; left > 0; left -= chunk) {
      if (left < chunk || left != n) {
        chunk = left < kChunk ? left : kChunk;
        outLen = (int)sizeof tmp;
        inLen = (int)(2 * chunk);
        int rc = fn(tmp, &outLen, r.s, &inLen);
        if (rc != 0 || outLen != 6 + 2 * chunk)
          return rc != 0 ? rc : charCodeTooLong(r);
      }
      memcpy(r.d, tmp + 3, (size_t)(2 * chunk));
      r.d += 2 * chunk;
      r.s += 2 * chunk;
    }
    if (close) {
      memcpy(r.d, kLeave, 3);
      r.d += 3;
    }
    obj->iso2022 = (obj->iso2022 & ~((0xFu << 24) | kOut2022Open)) | (uint32_t)kOut2022Unnamed << 24 |
                   (close ? 0u : kOut2022Open);
    return n < pairs ? charCodeTooLong(r) : kFamHandled;
  }
  long fit = room >= 8 ? (room - 6) / 2 : 0;
  if (fit > pairs)
    fit = pairs;
  if (fit > 0) {
    outLen = intRoom(room);
    inLen = (int)(2 * fit);
    int rc = fn(r.d, &outLen, r.s, &inLen);
    if (rc == RSCPETOOLONG)
      return charCodeTooLong(r);
    if (rc != 0)
      return rc;
    r.d += outLen;
    r.s += 2 * fit;
    /* The run ends in JIS-Roman (ESC ( J), a set no record of the tables
     * names: the next character designates its own set again. */
    obj->iso2022 = (obj->iso2022 & ~((0xFu << 24) | kOut2022Open)) | (uint32_t)kOut2022Unnamed << 24;
  }
  return fit < pairs ? charCodeTooLong(r) : kFamHandled;
}

/* Whether the bytes at r.s begin a pair that the family rule for input
 * kind ki writes as part of a Japanese run into ISO-2022-JP (output kind
 * ko): an open run goes on with it. */
bool jisRunPairAt(const rscpMRun& r, int ki, int ko)
{
  const unsigned char* s = r.s;
  if (ko != 2 || r.e - s < 2)
    return false;
  if (ki == 1)
    return eucByte(s[0]) && eucByte(s[1]);
  if (!isSjisKind(ki) || !sjisLead(s[0]) || !sjisTrail(s[1]))
    return false;
  return (ki != 3 ? rscpSjisIsLeadL1(s[0]) : rscpSjisIsLead(s[0])) && rscpSjisIsTrail(s[1]);
}

/* The family rule at r.s for input kind ki and output kind ko: kFamHandled
 * when a character was converted, kFamDecline when the bytes are left to
 * the table path, else the result of the call. */
int familyStep(rscpMRun& r, int ki, int ko, int jisSet)
{
  const unsigned char* s = r.s;
  const long n = r.e - s;
  if (ki == 2) {
    /* A double-byte stretch of 7-bit JIS: ESC $ B and the pairs up to the
     * next control byte or escape; the escape that ends it goes through
     * the tables and sets the input state. Reading ESC $ B puts the input
     * state on the JIS X 0208 set (jisSet) as the tables would, so a
     * stretch cut by the end of the input or a full output goes on in the
     * next call without its escape. */
    rscpCObj_t* obj = r.obj;
    const bool esc = n >= 3 && s[0] == 0x1B && s[1] == '$' && s[2] == 'B';
    const bool inRun = jisSet > 0 && (int)((obj->iso2022 >> 10) & 0xF) == jisSet && jisByte(s[0]);
    if (!esc && !inRun)
      return kFamDecline;
    if (ko != 3 && ko != 39 && ko != 1 && !isL1Kind(ko))
      return notImplemented("from JIS to non SJIS (not impl)", "F2K", "JIS ", "... ");
    const long head = esc ? 3 : 0;
    const unsigned char* p = s + head;
    while (r.e - p >= 2 && jisByte(p[0]) && jisByte(p[1]))
      p += 2;
    const bool cut = r.e - p == 1 && jisByte(p[0]);
    const long pairs = (p - s - head) / 2;
    /* Inside a stretch, a JIS byte without a partner is left to the
     * tables (and so to the broken-input policy). */
    if (!esc && pairs == 0 && !cut)
      return kFamDecline;
    long fit = (r.de - r.d) / 2;
    if (fit > pairs)
      fit = pairs;
    if (esc && (fit > 0 || pairs == 0)) {
      auto fn = ko == 1 ? rscpJisToEucBuf : isL1Kind(ko) ? rscpJisToSjisBufL1 : rscpJisToSjisBuf;
      int outLen = intRoom(r.de - r.d), inLen = (int)(3 + 2 * fit);
      int rc = fn(r.d, &outLen, s, &inLen);
      if (rc == RSCPETOOLONG)
        return charCodeTooLong(r);
      if (rc != 0)
        return rc;
      r.d += outLen;
      r.s = s + 3 + 2 * fit;
      if (jisSet > 0)
        obj->iso2022 = (obj->iso2022 & ~(0xFu << 10)) | (uint32_t)jisSet << 10;
    } else if (!esc) {
      auto pair = ko == 1 ? rscpJisToEuc : isL1Kind(ko) ? rscpJisToSjisL1 : rscpJisToSjis;
      for (long i = 0; i < fit; ++i) {
        unsigned char a = r.s[0], b = r.s[1];
        pair(&a, &b);
        r.d[0] = a;
        r.d[1] = b;
        r.d += 2;
        r.s += 2;
      }
    }
    if (fit < pairs)
      return charCodeTooLong(r);
    if (cut)
      return rscpmBroken(r, r.e);
    return kFamHandled;
  }
  if (ki == 20 || ki == 21) {
    if (!gofEscapeAt(s, r.e, ki == 21))
      return kFamDecline;
    if (ko != ki)
      return ki == 20 ? notImplemented("from GOF_A to .. (not impl)", "GOFa", nullptr, nullptr)
                      : notImplemented("from GOF_E to .. (not impl)", "GOFe", nullptr, nullptr);
    if (r.de - r.d < 6)
      return charCodeTooLong(r);
    memcpy(r.d, s, 6);
    r.d += 6;
    r.s += 6;
    return kFamHandled;
  }
  if (ki == 1) {
    if (!eucByte(s[0]))
      return kFamDecline;
    if (n < 2)
      return rscpmBroken(r, r.e);
    if (!eucByte(s[1]))
      return kFamDecline;
    if (ko == 1)
      return copyPair(r);
    if (ko == 2) {
      long pairs = 0;
      while (2 * (pairs + 1) <= n && eucByte(s[2 * pairs]) && eucByte(s[2 * pairs + 1]))
        ++pairs;
      return convertRunToJis(r, pairs, rscpEucToJisBuf);
    }
    if (ko == 3 || ko == 19)
      return convertPair(r, rscpEucToSjisBuf);
    if (isL1Kind(ko)) {
      if (s[0] > 0xD0)
        return kFamDecline;
      if (r.de - r.d < 2)
        return charCodeTooLong(r);
      unsigned char a = s[0], b = s[1];
      rscpEucToSjisL1(&a, &b);
      r.d[0] = a;
      r.d[1] = b;
      r.d += 2;
      r.s += 2;
      return kFamHandled;
    }
    return notImplemented("from EUC to .. (not impl)", "F2K", "EUC ", nullptr);
  }
  if (isSjisKind(ki)) {
    if (!sjisLead(s[0]))
      return kFamDecline;
    if (n < 2)
      return rscpmBroken(r, r.e);
    if (!sjisTrail(s[1]))
      return kFamDecline;
    const bool l1 = ki != 3;
    if (ko == 20 || ko == 21)
      return putGof(r, s, ko, ki);
    if (ki == 3 && isL1Kind(ko)) {
      if (s[0] <= 0x9F && (s[1] <= 0x7E || s[1] >= 0xFC))
        return copyPair(r);
      return kFamDecline;
    }
    if (isSjisKind(ko))
      return copyPair(r);
    /* The converters know the lead bytes 0x81-0x9F and 0xE0-0xEF (0x81-0x9F
     * for L1) and trail bytes up to 0xFC; other pairs take the table path. */
    auto pairAt = [&](const unsigned char* p) {
      return (l1 ? rscpSjisIsLeadL1(p[0]) : rscpSjisIsLead(p[0])) && rscpSjisIsTrail(p[1]);
    };
    if (!pairAt(s))
      return kFamDecline;
    if (ko == 1)
      return convertPair(r, l1 ? rscpSjisDbcsRunToEuc : rscpSjisToEucBuf);
    if (ko == 2) {
      long pairs = 1;
      while (2 * (pairs + 1) <= n && pairAt(s + 2 * pairs))
        ++pairs;
      const rscpCObj_t* obj = r.obj;
      const char* target = obj->use_other_out ? obj->used_outcode : obj->outcode;
      return convertRunToJis(r, pairs, [&](unsigned char* o, int* ol, const unsigned char* i, int* il) {
        return l1 ? rscpSjisPrinterOutL1(o, ol, i, il, target) : rscpSjisPrinterOut(o, ol, i, il, target);
      });
    }
    return kFamDecline;
  }
  if (isChineseKoreanKind(ki)) {
    const bool gb = ki == 25;
    if (gb ? s[0] <= 0xA0 : s[0] < 0x81)
      return kFamDecline;
    if (n < 2)
      return rscpmBroken(r, r.e);
    if (gb ? s[1] <= 0xA0 : s[1] < 0x40)
      return kFamDecline;
    if (ko == 20 || ko == 21)
      return putGof(r, s, ko, ki);
    if (family(ko) == family(ki))
      return copyPair(r);
    return kFamDecline;
  }
  return kFamDecline;
}

}  // namespace

namespace {

/* Own characters on the input side (own characters "try"): in a page its
 * escape form (intro bytes and a two-character code), in a Unicode form
 * the lead character followed by the two code characters. at() answers
 * the bytes of an own character at p (its number in *u), 0 when there is
 * none, or -1 when the input ends inside one and may go on (broken
 * "stop_restartable"). */
struct OwnInput {
  int form = 0;
  const unsigned char* intro = nullptr;
  int introLen = 0;
  bool uni = false;
  OwnInput(const rscpCObj_t* obj, bool uniIn)
  {
    if (obj->ownCh != 1)
      return;
    uni = uniIn;
    if (!uniIn)
      form = rscpOwnFormOfPage(obj->use_other_in ? obj->used_incode : obj->incode, &intro, &introLen);
  }
  int at(const rscpCObj_t* obj, const unsigned char* p, const unsigned char* e, bool uniIn, uint32_t* u) const
  {
    const bool more = obj->broken == rscpbroken_stop_restartable;
    if (uniIn && uni) {
      uint32_t lead = 0, c1 = 0, c2 = 0;
      int n0 = rscpmUniDecode(obj->in_major, p, e, &lead);
      if (n0 <= 0 || lead != rscpmcPUAIcon())
        return 0;
      int n1 = p + n0 < e ? rscpmUniDecode(obj->in_major, p + n0, e, &c1) : 0;
      int n2 = n1 > 0 && p + n0 + n1 < e ? rscpmUniDecode(obj->in_major, p + n0 + n1, e, &c2) : 0;
      if (n1 == 0 || (n1 > 0 && n2 == 0))
        return more ? -1 : 0;
      if (n1 < 0 || n2 < 0 || c1 > 0x7F || c2 > 0x7F)
        return 0;
      int number = rscpOwnChNumber((char)c1, (char)c2);
      if (number == 0)
        return 0;
      *u = (uint32_t)number;
      return n0 + n1 + n2;
    }
    if (form == 0 || *p != intro[0])
      return 0;
    const long codeLen = form == 40 || form == 41 ? 2 : 4;
    const long have = e - p;
    const long cmp = have < introLen ? have : introLen;
    if (memcmp(p, intro, (size_t)cmp) != 0)
      return 0;
    if (have < introLen + codeLen)
      return more ? -1 : 0;
    int number = rscpOwnChOfCode(form, p + introLen);
    if (number == 0)
      return 0;
    *u = (uint32_t)number;
    return (int)(introLen + codeLen);
  }
};

}  // namespace

int rscpmTab(rscpMRun& r)
{
  rscpCObj_t* obj = r.obj;
  const int method = obj->method;
  const bool uniIn = obj->in_no <= RSCP_ALGO_TABLE;
  OwnInput ownIn(obj, uniIn);
  const bool uniOut = obj->out_no <= RSCP_ALGO_TABLE;
  const bool ctrlTry = obj->ctrlcodes != 0;
  const bool is2022 = method == RSCP_METH_2022_TAB || method == RSCP_METH_MBCONV_2022TAB;
  const bool mbget = method == RSCP_METH_MBGET_TAB || method == RSCP_METH_L_MBGET_TAB;
  const bool tunnel = method == RSCP_METH_TAB_MBTUNNEL;
  const bool mbcopy = method == RSCP_METH_TAB_MBCOPY;
  const bool mbconv = method == RSCP_METH_MBCONV_TAB || method == RSCP_METH_L_MBCONV_TAB ||
                      method == RSCP_METH_MBCONV_2022TAB;
  /* Kinds the family rules are chosen by: kind 19 stands for the active
   * kind, AsianUni input of an l_ method for the language's kind. */
  int famIn = obj->in_major == 19 ? obj->active_major : obj->in_major;
  const int famOut = obj->out_major == 19 ? obj->active_major : obj->out_major;
  if (mbconv && method == RSCP_METH_L_MBCONV_TAB && obj->in_major == 39) {
    famIn = obj->langu_dep_in_major;
    if (famIn != 1 && famIn != 2 && !isSjisKind(famIn) && !isChineseKoreanKind(famIn)) {
      fprintf(stderr, "rscpc: multi-byte problem. Line %d\n", __LINE__);
      fprintf(stderr, "rscpc: ccci_langu_dep_in_major = %d\n", famIn);
      abort();
    }
  }
  unsigned char* image = rscpGetCCC();
  /* Under miss copy or try, and with mbc_copy 1, the family methods copy a
   * character that neither a family rule nor the tables convert unchanged
   * and whole, instead of following the miss policy. */
  const bool oneCopy = mbconv && (obj->use_1_copy || (image != nullptr && cccI32(image, CCC_MBC_COPY) == 1));
  const bool copyFamily = mbconv && (oneCopy || famIn == 20 || famIn == 21);
  const uint32_t* cells = (const uint32_t*)image;
  const uint16_t* t2 = uniOut ? nullptr : rscpT2(obj->out_no);
  const uint32_t ucharMax = (uint32_t)cccI32(image, CCC_UCHAR_MAX);
  const bool utf8Out = uniOut && obj->out_major == 12;
  unsigned char buf[16];

  /* Entry state of the ISO-2022 set in force, and whether that set is a
   * double-byte one (its graphic bytes lead on to a second byte). The
   * latter is counted once per set and call: a text may switch sets at
   * every few bytes. */
  bool dbSet = false;
  signed char dbOfSet[16];
  memset(dbOfSet, -1, sizeof dbOfSet);
  auto entryState = [&](int* state) -> int {
    dbSet = false;
    if (!is2022) {
      *state = obj->in_no;
      return 0;
    }
    int set = (int)((obj->iso2022 >> 10) & 0xF);
    uint32_t cell = cells[(long)obj->in_no * 258 + set];
    if ((cell >> 29) != 2) {
      char p[16];
      snprintf(p, sizeof p, "%d", set);
      return report(RSCPEINTERN, 253, __LINE__, "T1 not prepared for ISO-2022 status", "???", "JIS? &", p);
    }
    *state = (int)(cell & 0xFFFFFF);
    if (dbOfSet[set] < 0) {
      int leads = 0;
      for (int b = 0x21; b <= 0x7E; ++b)
        leads += (cells[(long)*state * 258 + b] >> 29) == 2;
      dbOfSet[set] = leads >= 16 ? 1 : 0;
    }
    dbSet = dbOfSet[set] == 1;
    return 0;
  };
  /* A control byte in a double-byte set is read alone, as in the initial
   * single-byte state. */
  auto controlAlone = [&](unsigned char b, uint32_t* u) -> bool {
    uint32_t c0 = cells[(long)obj->in_no * 258];
    if (b >= 0x20 || b == 0x1B || (c0 >> 29) != 2)
      return false;
    uint32_t c = cells[(long)(c0 & 0xFFFFFF) * 258 + b];
    if ((c >> 29) != 1)
      return false;
    *u = c & 0xFFFFFF;
    return true;
  };
  int first = 0;
  if (!uniIn) {
    int rc = entryState(&first);
    if (rc != 0)
      return rc;
  }
  /* The ISO-2022 set ESC $ B designates in the tables, -1 when they do
   * not take it as a designation. */
  int jisSet = -1;
  if (mbconv && is2022 && famIn == 2 && !uniIn) {
    static const unsigned char kEnter[] = {0x1B, '$', 'B'};
    int st = first;
    for (int i = 0; i < 3; ++i) {
      uint32_t cell = cells[(long)st * 258 + kEnter[i]];
      if (i == 2 && (cell >> 29) == 3 && (cell & 0x1FFF) == 71)
        jisSet = (int)((cell >> 13) & 0xF);
      if ((cell >> 29) != 2)
        break;
      st = (int)(cell & 0xFFFFFF);
    }
  }

  /* Output of u as one to three bytes of a T3 byte cell; false when the
   * cell is anything else or the bytes do not fit (the general path then
   * decides). */
  auto putT3 = [&](uint32_t u, unsigned char*& o, unsigned char* oEnd) -> bool {
    if (u > ucharMax)
      return false;
    uint16_t entry = t2[u >> 7];
    if (!(entry & 0x8000))
      return false;
    uint32_t c3 = cells[(long)(entry & 0x7FFF) * 129 + (u & 0x7F)];
    uint32_t n = c3 >> 24;
    if (n < 1 || n > 3 || oEnd - o < (long)n)
      return false;
    o[0] = (unsigned char)(c3 >> 16);
    if (n >= 2)
      o[1] = (unsigned char)(c3 >> 8);
    if (n == 3)
      o[2] = (unsigned char)c3;
    o += n;
    return true;
  };
  const bool plainIn = !uniIn && !is2022 && !mbget && !tunnel && !copyFamily;
  const bool utf8In = uniIn && obj->in_major == 12;

  /* ASCII stands for itself on both sides: such runs are copied. */
  bool asciiRun = (plainIn || utf8In) && (utf8Out || t2 != nullptr);
  if (asciiRun && plainIn) {
    const uint32_t* row = cells + (long)first * 258;
    for (uint32_t b = 0; b < 0x80 && asciiRun; ++b)
      asciiRun = row[b] == (0x20000000u | b);
  }
  if (asciiRun && !utf8Out) {
    uint16_t entry = t2[0];
    asciiRun = (entry & 0x8000) != 0;
    for (uint32_t b = 0; b < 0x80 && asciiRun; ++b)
      asciiRun = cells[(long)(entry & 0x7FFF) * 129 + b] == (0x01000000u | b << 16);
  }

  const bool asciiCtrl = asciiRun && ctrlTry;
  /* A character without a target: copied (oneCopy) or the miss policy. */
  auto miss = [&](long len, bool perUnit) -> int {
    if (!oneCopy)
      return rscpmMiss(r, len, perUnit);
    if (len < 1)
      len = 1;
    if (len > r.e - r.s)
      return rscpmBroken(r, r.e);
    if (rscpmCopyBytes(r, len) != 0)
      return rscpmOverflow(r);
    ++obj->noof_subst;
    return -1;
  };
  /* The substitutes the character at the input cursor still owes go
   * first. */
  while ((obj->iso2022 & kSubstOwed) != 0 && r.s < r.e) {
    int rc = rscpmOwedSubst(r);
    if (rc >= 0)
      return rc;
  }
  /* The fast runs stop at a byte that may begin an own character. */
  const int ownStop = ownIn.form != 0 ? ownIn.intro[0] : ownIn.uni && utf8In ? rscpmcPUAIconUtf8()[0] : 0x100;
  while (r.s < r.e) {
    /* Fast runs: single-byte scalar cells or well-formed UTF-8 in, UTF-8 or
     * T3 byte cells out. Anything else is left to the general path below. */
    const bool open = (obj->iso2022 & kOut2022Open) != 0;
    if (plainIn && (utf8Out || t2 != nullptr) && !open) {
      const uint32_t* row = cells + (long)first * 258;
      const unsigned char* in = r.s;
      const unsigned char* const inEnd = r.e;
      unsigned char* o = r.d;
      unsigned char* const oEnd = r.de;
      while (in < inEnd) {
        unsigned c = *in;
        if (c == (unsigned)ownStop)
          break;
        if (c < 0x80 && asciiCtrl) {
          const unsigned char* stop = inEnd - in < oEnd - o ? inEnd : in + (oEnd - o);
          while (in < stop && *in < 0x80 && *in != ownStop)
            *o++ = *in++;
          if (in >= stop)
            break;
          continue;
        }
        uint32_t cell = row[c];
        if ((cell >> 24) != 0x20)
          break;
        uint32_t u = cell & 0xFFFFFF;
        if (!ctrlTry && rscpmIsControl(u))
          break;
        if (utf8Out) {
          if (u < 0x80 && o < oEnd) {
            *o++ = (unsigned char)u;
          } else if (u >= 0x80 && u < 0x800 && oEnd - o >= 2) {
            o[0] = (unsigned char)(0xC0 | u >> 6);
            o[1] = (unsigned char)(0x80 | (u & 0x3F));
            o += 2;
          } else {
            break;
          }
        } else {
          if (!putT3(u, o, oEnd))
            break;
        }
        ++in;
      }
      r.s = in;
      r.d = o;
    } else if (utf8In && t2 != nullptr && !open) {
      const unsigned char* in = r.s;
      const unsigned char* const inEnd = r.e;
      unsigned char* o = r.d;
      unsigned char* const oEnd = r.de;
      while (in < inEnd) {
        unsigned c = *in;
        if (c == (unsigned)ownStop)
          break;
        if (c < 0x80 && asciiCtrl) {
          const unsigned char* stop = inEnd - in < oEnd - o ? inEnd : in + (oEnd - o);
          while (in < stop && *in < 0x80 && *in != ownStop)
            *o++ = *in++;
          if (in >= stop)
            break;
          continue;
        }
        uint32_t u;
        int n;
        if (c < 0x80) {
          u = c;
          n = 1;
        } else if (c >= 0xC2 && c <= 0xDF && inEnd - in >= 2 && (in[1] & 0xC0) == 0x80) {
          u = (c & 0x1F) << 6 | (in[1] & 0x3F);
          n = 2;
        } else if ((n = utf8Decode(in, inEnd, &u)) <= 0) {
          break;
        }
        if (!ctrlTry && rscpmIsControl(u))
          break;
        if (!putT3(u, o, oEnd))
          break;
        in += n;
      }
      r.s = in;
      r.d = o;
    }
    if (r.s >= r.e)
      break;
    /* Methods that write their own shifts do not go on in an open ISO-2022
     * set. A copy (on a miss, or a tunnelled character) closes it where it
     * copies, so a tunnel goes on in the set with the characters of the
     * next call. Into ISO-2022-JP the direct rules close a set of the
     * tables where they write, and an open Japanese run goes on with the
     * pairs of a run; its ESC ( J goes out here ahead of anything else. */
    const bool runOpen = open && ((obj->iso2022 >> 24) & 0xF) == (uint32_t)kOut2022Unnamed;
    const bool closeHere = mbcopy ||
                           (mbconv && (famOut != 2 || (runOpen && (r.finalOut || !jisRunPairAt(r, famIn, famOut)))));
    if (open && closeHere && rscpmCloseOpen(obj, &r.d, r.de) != 0)
      return rscpmOverflow(r);
    if (obj->iso2022 & kIn2022PairTail) {
      /* The second byte of a bad pair whose first byte went out alone. */
      if (rscpmCopyBytes(r, 1) != 0)
        return rscpmOverflow(r);
      obj->iso2022 &= ~kIn2022PairTail;
      continue;
    }
    const unsigned char* cs = r.s;
    const unsigned char* after;
    uint32_t u;
    long clen;
    const int own = ownIn.at(obj, cs, r.e, uniIn, &u);
    if (own < 0)
      return rscpmBroken(r, r.e);
    if (own > 0) {
      clen = own;
      after = cs + own;
    } else if (uniIn) {
      int n;
      if (*cs < 0x80 && obj->in_major == 12) {
        u = *cs;
        n = 1;
      } else {
        n = rscpmUniDecode(obj->in_major, cs, r.e, &u);
      }
      if (n == 0)
        return rscpmBroken(r, r.e);
      if (n < 0) {
        int rc = rscpmMiss(r, -n, false);
        if (rc >= 0)
          return rc;
        continue;
      }
      clen = n;
      after = cs + n;
    } else {
      if (mbget || tunnel) {
        int want = rscpNLSCharLen(cs, intRoom(r.e - cs), mbget ? obj->langu_dep_in_major : obj->in_major);
        if (mbget && want == 0) {
          char p1[64];
          dataParam(p1, sizeof p1, cs, 1);
          return report(RSCPEUNIQ, 65, __LINE__, "input character broken", "F40", p1);
        }
        if (mbget && want > r.e - cs)
          return rscpmBroken(r, r.e);
      }
      if (mbconv) {
        int rc = familyStep(r, famIn, famOut, jisSet);
        if (rc >= 0)
          return rc;
        if (rc == kFamHandled) {
          if (famIn == 2 && is2022) {
            rc = entryState(&first);
            if (rc != 0)
              return rc;
          }
          continue;
        }
        /* Bytes no family rule covers take the table path whatever the
         * miss policy: a character with a target is converted. */
      }
      int state = first;
      const unsigned char* p = cs;
      int kind;
      uint32_t cell;
      for (;;) {
        if (p >= r.e) {
          /* The input ends inside the character: the state's end-of-input
           * cell gives a character under like_miss. An ISO-2022 escape cut
           * by the input end is broken input whatever that cell says (it
           * would read the ESC as a character of its own and the bytes
           * after it as text). */
          uint32_t endCell = cells[(long)state * 258 + 256];
          if (obj->broken == rscpbroken_like_miss && (endCell >> 29) == 1 && p > cs && !(is2022 && *cs == 0x1B)) {
            cell = endCell;
            kind = 1;
            break;
          }
          return rscpmBroken(r, p);
        }
        cell = cells[(long)state * 258 + *p++];
        kind = (int)(cell >> 29);
        if (kind != 2)
          break;
        state = (int)(cell & 0xFFFFFF);
        if (state == first) {
          /* A sequence without a character. */
          kind = -1;
          break;
        }
      }
      if (kind == -1) {
        r.s = p;
        continue;
      }
      long len = (long)((cell >> 24) & 0x1F);
      /* A cell that completes a character longer than what is left of the
       * input waits for the rest like any cut character. */
      if ((kind == 1 || kind == 4 || kind == 5) && len != 0 && cs + len > r.e)
        return rscpmBroken(r, r.e);
      after = (len != 0 && len != p - cs) ? cs + len : p;
      clen = after - cs;
      if (kind == 4 || kind == 5) {
        int n = kind == 4 ? 1 : 2;
        if (rscpmCloseOpen(obj, &r.d, r.de) != 0 || r.de - r.d < n)
          return rscpmOverflow(r);
        if (n == 2)
          *r.d++ = (unsigned char)(cell >> 8);
        *r.d++ = (unsigned char)cell;
        r.s = after;
        continue;
      }
      if (kind == 3) {
        uint32_t rule = cell & 0x1FFF;
        if (rule == 71) {
          obj->iso2022 = (obj->iso2022 & ~(0xFu << 10)) | (((cell >> 13) & 0xF) << 10);
          r.s = p;
          int rc = entryState(&first);
          if (rc != 0)
            return rc;
          continue;
        }
        int got = rscpcDecodeRule(rule, cell, cs, r.e - cs, &u);
        if (got == 0)
          return rscpmBroken(r, r.e);
        if (got < 0) {
          /* Bytes the rule does not take (a GB18030 four-byte code out of
           * its ranges, a byte out of place): the lead byte is the
           * ill-formed part, the bytes after it are read afresh. */
          int rc = miss(1, false);
          if (rc >= 0)
            return rc;
          continue;
        }
        after = cs + got;
        clen = got;
      } else if (kind == 1) {
        u = cell & 0xFFFFFF;
      } else if (is2022 && dbSet && p - cs == 1 && controlAlone(*cs, &u)) {
        after = cs + 1;
        clen = 1;
      } else if (is2022 && dbSet && p - cs <= 2 && *cs >= 0x20 && *cs < 0x80) {
        /* In a double-byte set a byte of 0x20-0x7F starts a pair with the
         * byte after it: a pair without a character is one unit. The
         * pages are 7-bit: a byte of 0x80 or above is a bad unit alone
         * (the branch below), and the bytes after it are read as before. */
        if (r.e - cs < 2)
          return rscpmBroken(r, r.e);
        if (!oneCopy && !obj->use_c_subst && !obj->use_1_copy)
          return rscpmNotConvertable(r, 2);
        if ((oneCopy || !obj->use_c_subst) && rscpmCloseOpen(obj, &r.d, r.de) == 0 && r.de - r.d == 1) {
          /* A copy with room for one byte: the first byte goes out now,
           * the second at the next call (kIn2022PairTail). */
          *r.d++ = *cs;
          r.s = cs + 1;
          obj->iso2022 |= kIn2022PairTail;
          rscpmCopiedBytes(obj);
          ++obj->noof_subst;
          continue;
        }
        int rc = miss(2, false);
        if (rc >= 0)
          return rc;
        continue;
      } else {
        /* No character for these bytes in the input page. When the walk
         * failed on a byte after the lead byte and that byte is a trail
         * byte of the page's multibyte shape (Shift-JIS 0x40-0x7E and 0x80
         * and above, the Chinese and Korean pages above 0x3F, EUC 0xA1 and
         * above), the bytes read so far (or the cell's length when larger)
         * are the character the page lacks: the miss policy takes them as
         * one (read afresh, the trail byte would begin a character of its
         * own and swallow the one after it). A byte that can be no trail
         * byte of the page (a blank or letter behind a bad lead byte, an
         * SS2 byte after a bad EUC lead byte) is no part of it: the lead
         * byte alone is the ill-formed part and the bytes after it are read
         * afresh. A longer code (JIS X 0212 in EUC) is one character only
         * when all of its bytes are 0x80 or above: a digit after a GB18030
         * lead byte is read afresh as before. A lead byte the page has no
         * row for is one byte, as its cell gives no length. The ISO-2022
         * pages are 7-bit and have no such trail bytes. */
        const bool failedInside = p - cs >= 2;
        const int shape = mbget ? obj->langu_dep_in_major : obj->in_major;
        bool trailInside = failedInside && !is2022;
        for (const unsigned char* t = cs + 1; trailInside && p - cs > 2 && t < p; ++t)
          trailInside = *t >= 0x80;
        if (trailInside) {
          const int shaped = rscpNLSCharLen(cs, (int)(p - cs), shape);
          trailInside = p - cs == 2 ? shaped == 2 : shaped >= p - cs;
        }
        long unit = 1;
        if (trailInside) {
          unit = p - cs;
          if ((long)((cell >> 24) & 0x1F) > unit)
            unit = (long)((cell >> 24) & 0x1F);
          if (unit > r.e - cs)   /* the rest of the character is still to come */
            return rscpmBroken(r, r.e);
        }
        if (tunnel && !failedInside && obj->use_c_subst) {
          /* A character of the page's multibyte shape without a row is
           * tunnelled unchanged when it lies wholly in the input. */
          int want = rscpNLSCharLen(cs, intRoom(r.e - cs), obj->in_major);
          if (want == 0 || want > r.e - cs)   /* the rest is still to come */
            return rscpmBroken(r, r.e);
          if (want >= 2) {
            if (rscpmCopyBytes(r, want) != 0)
              return rscpmOverflow(r);
            ++obj->noof_subst;
            continue;
          }
        }
        if (tunnel && trailInside && obj->use_c_subst) {
          if (rscpmCopyBytes(r, unit) != 0)
            return rscpmOverflow(r);
          ++obj->noof_subst;
          continue;
        }
        /* A stop names the bytes at fault: the character, or the lead byte
         * alone. */
        if (!oneCopy && !obj->use_c_subst && !obj->use_1_copy)
          return rscpmNotConvertable(r, unit);
        int rc = miss(unit, trailInside);
        if (rc >= 0)
          return rc;
        continue;
      }
    }

    /* Output of scalar u. */
    if (!ctrlTry && rscpmIsControl(u)) {
      int rc = miss(clen, !uniIn);
      if (rc >= 0)
        return rc;
      continue;
    }
    if (utf8Out) {
      int n = utf8Encode(u, buf);
      if (n > 0) {
        if (r.de - r.d < n)
          return rscpmOverflow(r);
        memcpy(r.d, buf, (size_t)n);
        r.d += n;
        r.s = after;
        continue;
      }
    } else if (t2 != nullptr && u <= ucharMax && !(obj->iso2022 & kOut2022Open)) {
      uint16_t entry = t2[u >> 7];
      if (entry & 0x8000) {
        uint32_t c3 = cells[(long)(entry & 0x7FFF) * 129 + (u & 0x7F)];
        uint32_t n = c3 >> 24;
        if (n >= 1 && n <= 3) {
          if (r.de - r.d < (long)n)
            return rscpmOverflow(r);
          r.d[0] = (unsigned char)(c3 >> 16);
          if (n >= 2)
            r.d[1] = (unsigned char)(c3 >> 8);
          if (n == 3)
            r.d[2] = (unsigned char)c3;
          r.d += n;
          r.s = after;
          continue;
        }
      }
    }
    char* o = (char*)r.d;
    int st = 0;
    int rc = rscpcPutScalar(obj, (char*)r.o0, &o, (char*)r.de, u, &st, !r.finalOut);
    if (st == 0) {
      r.d = (unsigned char*)o;
      r.s = after;
      continue;
    }
    if (st == 1)
      return rscpmOverflow(r);
    if (st == 3)
      return rc;
    if (st == 4)
      return rscpmNotConvertable(r, clen);
    /* No target. */
    if ((mbcopy || (tunnel && obj->use_c_subst)) && clen >= 2) {
      if (rscpmCopyBytes(r, clen) != 0)
        return rscpmOverflow(r);
      if (tunnel)
        ++obj->noof_subst;
      continue;
    }
    rc = miss(clen, !uniIn);
    if (rc >= 0)
      return rc;
  }
  return rscpmSuccess(r);
}
