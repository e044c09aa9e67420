/* Table methods of the conversion routine: the input walks the input state
 * table T1 of its code page (or is decoded by arithmetic when it is a
 * Unicode form), the character goes out through the output tables T2/T3
 * (or a Unicode form), with the tails every method shares: success with the
 * fill of the rest, overflow, broken input, characters without a target.
 * Variants: tab/l_tab, tab_mbcopy, tab_mbtunnel, mbget_tab, the mbconv
 * methods and the ISO-2022 input of 2022_tab. */
#include <stdio.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscpmeth.h"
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
  if (r.d < r.de && obj->fill_rest != rscpfill_never) {
    if (obj->fill_rest == rscpfill_nulls) {
      memset(r.d, 0, (size_t)(r.de - r.d));
      r.d = r.de;
    } else {
      int len = obj->out_space.length;
      if (len >= 2 && (r.de - r.d) % len != 0) {
        char p[16];
        snprintf(p, sizeof p, "%d", (int)(r.de - r.d));
        return report(RSCPEUNIQ, len == 2 ? 234 : 235, __LINE__, "spaces don't fit into rest", "F39", p);
      }
      if (len == 1 || len == 2 || len == 4)
        for (; r.d < r.de; r.d += len)
          memcpy(r.d, obj->out_space.bytes, (size_t)len);
    }
  }
  return 0;
}

int rscpmOverflow(rscpMRun& r)
{
  rscpCObj_t* obj = r.obj;
  char p[48];
  snprintf(p, sizeof p, "inlen&%d&outlen&%d&", (int)(r.e - r.in0), (int)(r.de - r.o0));
  if (obj->fill_rest >= rscpfill_and_trunc_spaces) {
    int len = obj->in_space.length;
    if (len != 1 && len != 2 && len != 4)
      report(RSCPETOOLONG, 232, __LINE__, "convert output buffer overflow and no space", "F39", p);
    else if (onlyBlanks(obj->in_space, r.s, r.e)) {
      r.s = r.e;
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
  snprintf(p2, sizeof p2, "&%d&%-4.4s&%-4.4s&", (int)(r.s - r.in0), obj->incode, obj->outcode);
  return report(RSCPEUNIQ, 65, __LINE__, "input character broken", "F40", p1, p2);
}

int rscpmNotConvertable(rscpMRun& r, long len)
{
  char p1[64], p2[16];
  dataParam(p1, sizeof p1, r.s, len);
  snprintf(p2, sizeof p2, "&%.4s&%.4s&", r.obj->incode, r.obj->outcode);
  return report(RSCPENOCONV, 21, __LINE__, "character not convertable", "F40", p1, p2);
}

int rscpmMiss(rscpMRun& r, long len, bool perUnit)
{
  rscpCObj_t* obj = r.obj;
  if (len < 1)
    len = 1;
  if (len > r.e - r.s)
    len = r.e - r.s;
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
    for (int i = 0; i <= extra; ++i) {
      rc = rscpCPutU4(obj, &o, (char*)r.de, (uint32_t)obj->subst_code_U4);
      if (rc == RSCPETOOLONG)
        return rscpmOverflow(r);
      if (rc != 0)
        return rc;
    }
    ++obj->noof_subst;
    r.d = (unsigned char*)o;
    r.s += len;
    return -1;
  }
  if (obj->use_1_copy) {
    if (r.de - r.d < len)
      return rscpmOverflow(r);
    memcpy(r.d, r.s, (size_t)len);
    r.d += len;
    r.s += len;
    ++obj->noof_subst;
    return -1;
  }
  return rscpmNotConvertable(r, len);
}

namespace {

/* Family of a multibyte NLS kind for the mbconv copy rule: pairs of the
 * same family are taken over unchanged. */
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

/* Double-byte pair of a family at s (two bytes present). */
bool familyPair(int kind, const unsigned char* s)
{
  unsigned a = s[0], b = s[1];
  switch (kind) {
  case 3: case 30: case 34: case 35: case 36: case 39:
    return ((a >= 0x81 && a <= 0x9F) || a >= 0xE0) && ((b >= 0x40 && b <= 0x7E) || b >= 0x80);
  case 25: return a > 0xA0 && b > 0xA0;
  case 1: return a >= 0xA1 && a <= 0xFE && b >= 0xA1 && b <= 0xFE;
  default: return a >= 0x81 && b >= 0x40;
  }
}

}  // namespace

int rscpmTab(rscpMRun& r)
{
  rscpCObj_t* obj = r.obj;
  const int method = obj->method;
  const bool uniIn = obj->in_no <= RSCP_ALGO_TABLE;
  const bool uniOut = obj->out_no <= RSCP_ALGO_TABLE;
  const bool ctrlTry = obj->ctrlcodes != 0;
  const bool is2022 = method == RSCP_METH_2022_TAB || method == RSCP_METH_MBCONV_2022TAB;
  const bool mbget = method == RSCP_METH_MBGET_TAB || method == RSCP_METH_L_MBGET_TAB;
  const bool tunnel = method == RSCP_METH_TAB_MBTUNNEL;
  const bool mbcopy = method == RSCP_METH_TAB_MBCOPY;
  const bool mbconv = method == RSCP_METH_MBCONV_TAB || method == RSCP_METH_L_MBCONV_TAB ||
                      method == RSCP_METH_MBCONV_2022TAB;
  const int inFamily = mbconv ? family(obj->in_major == 19 ? obj->active_major : obj->in_major) : -1;
  const bool copyFamily = inFamily >= 0 && inFamily == family(obj->out_major == 19 ? obj->active_major
                                                                                   : obj->out_major);
  unsigned char* image = rscpGetCCC();
  const uint32_t* cells = (const uint32_t*)image;
  const uint16_t* t2 = uniOut ? nullptr : rscpT2(obj->out_no);
  const uint32_t ucharMax = (uint32_t)cccI32(image, CCC_UCHAR_MAX);
  const bool utf8Out = uniOut && obj->out_major == 12;
  unsigned char buf[16];

  /* Entry state of the ISO-2022 set in force. */
  auto entryState = [&](int* state) -> int {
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
    return 0;
  };
  int first = 0;
  if (!uniIn) {
    int rc = entryState(&first);
    if (rc != 0)
      return rc;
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
  while (r.s < r.e) {
    /* Fast runs: single-byte scalar cells or well-formed UTF-8 in, UTF-8 or
     * T3 byte cells out. Anything else is left to the general path below. */
    if (plainIn && (utf8Out || t2 != nullptr)) {
      const uint32_t* row = cells + (long)first * 258;
      const unsigned char* in = r.s;
      const unsigned char* const inEnd = r.e;
      unsigned char* o = r.d;
      unsigned char* const oEnd = r.de;
      while (in < inEnd) {
        unsigned c = *in;
        if (c < 0x80 && asciiCtrl) {
          const unsigned char* stop = inEnd - in < oEnd - o ? inEnd : in + (oEnd - o);
          while (in < stop && *in < 0x80)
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
    } else if (utf8In && t2 != nullptr) {
      const unsigned char* in = r.s;
      const unsigned char* const inEnd = r.e;
      unsigned char* o = r.d;
      unsigned char* const oEnd = r.de;
      while (in < inEnd) {
        unsigned c = *in;
        if (c < 0x80 && asciiCtrl) {
          const unsigned char* stop = inEnd - in < oEnd - o ? inEnd : in + (oEnd - o);
          while (in < stop && *in < 0x80)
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
    const unsigned char* cs = r.s;
    const unsigned char* after;
    uint32_t u;
    long clen;
    if (uniIn) {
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
        int want = rscpNLSCharLen(cs, (int)(r.e - cs), mbget ? obj->langu_dep_in_major : obj->in_major);
        if (mbget && want == 0) {
          char p1[64];
          dataParam(p1, sizeof p1, cs, 1);
          return report(RSCPEUNIQ, 65, __LINE__, "input character broken", "F40", p1);
        }
        if (mbget && want > r.e - cs)
          return rscpmBroken(r, r.e);
      }
      if (copyFamily && r.e - cs >= 2 && familyPair(obj->in_major, cs) && obj->in_major != 1) {
        /* Same family on both sides: the pair is taken over. */
        if (r.de - r.d < 2)
          return rscpmOverflow(r);
        r.d[0] = cs[0];
        r.d[1] = cs[1];
        r.d += 2;
        r.s = cs + 2;
        continue;
      }
      int state = first;
      const unsigned char* p = cs;
      int kind;
      uint32_t cell;
      for (;;) {
        if (p >= r.e) {
          /* The input ends inside the character: the state's end-of-input
           * cell gives a character under like_miss. */
          uint32_t endCell = cells[(long)state * 258 + 256];
          if (obj->broken == rscpbroken_like_miss && (endCell >> 29) == 1 && p > cs) {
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
      after = (len != 0 && len != p - cs) ? (cs + len <= r.e ? cs + len : r.e) : p;
      clen = after - cs;
      if (kind == 4 || kind == 5) {
        int n = kind == 4 ? 1 : 2;
        if (r.de - r.d < n)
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
          int rc = rscpmMiss(r, got > -1000 ? -got : p - cs, true);
          if (rc >= 0)
            return rc;
          continue;
        }
        after = cs + got;
        clen = got;
      } else if (kind == 1) {
        u = cell & 0xFFFFFF;
      } else {
        long n = len > p - cs ? len : p - cs;
        if (tunnel) {
          int want = rscpNLSCharLen(cs, (int)(r.e - cs), obj->in_major);
          n = want >= 1 && want <= r.e - cs ? want : 1;
        }
        int rc = rscpmMiss(r, n, true);
        if (rc >= 0)
          return rc;
        continue;
      }
    }

    /* Output of scalar u. */
    if (!ctrlTry && rscpmIsControl(u)) {
      int rc = rscpmMiss(r, clen, !uniIn);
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
    } else if (t2 != nullptr && u <= ucharMax) {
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
    int rc = rscpcPutScalar(obj, (char*)r.o0, &o, (char*)r.de, u, &st);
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
      if (r.de - r.d < clen)
        return rscpmOverflow(r);
      memcpy(r.d, cs, (size_t)clen);
      r.d += clen;
      r.s = after;
      if (tunnel)
        ++obj->noof_subst;
      continue;
    }
    rc = rscpmMiss(r, clen, !uniIn);
    if (rc >= 0)
      return rc;
  }
  return rscpmSuccess(r);
}
