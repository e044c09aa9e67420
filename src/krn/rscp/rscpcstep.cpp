/* Table-driven character step: one input character walks the input T1
 * tables, its scalar goes out through the output T2/T3 tables, and
 * characters without target or dropped ones follow the object's policies.
 * Also the direct-output rewrite of an input T1 against an output T2. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rscpc.h"
#include "rscpccc.h"
#include "rscpdl.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscpmeth.h"
#include "rscppua.h"
#include "rscptab.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcstep.cpp#1 $ NOT thread safe";

namespace {

[[noreturn]] void badRule(int line, uint32_t rule)
{
  fprintf(stderr, "%s(%d;2754): rule=%ld. abort()\n", kIdent, line, (long)rule);
  abort();
}

/* Scalar of an input rule over the bytes at p (n present): > 0 bytes
 * taken, 0 too few bytes, -k no target over the first k bytes read (a bad
 * continuation byte is not part of the character), -1000 unknown rule. */
int decodeRule(uint32_t rule, const unsigned char* p, long n, uint32_t* u)
{
  auto need = [&](int k) { return n >= k; };
  switch (rule) {
  case 10:
  case 14:
    if (!need(2))
      return 0;
    *u = rule == 10 ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
    return 2;
  case 11:
  case 15:
    if (!need(4))
      return 0;
    *u = rule == 11 ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                    : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
    return 4;
  case 12:
    if (!need(1))
      return 0;
    *u = p[0] & 0x7F;
    return 1;
  case 13:
  case 16: {
    if (!need(4))
      return 0;
    uint32_t hi = rule == 13 ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
    uint32_t lo = rule == 13 ? (uint32_t)p[2] << 8 | p[3] : (uint32_t)p[3] << 8 | p[2];
    if (hi < 0xD800 || hi > 0xDBFF || lo < 0xDC00 || lo > 0xDFFF)
      return -2; /* the unit after an unpaired one is read again */
    *u = (hi - 0xD800) * 1024 + (lo - 0xDC00) + 0x10000;
    return 4;
  }
  case 50:
  case 51:
  case 52: {
    int len = (int)rule - 48;
    static const unsigned char leadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    /* Continuation bytes are checked as far as they are present, so a
     * broken one is a miss even when the input is cut after it. */
    for (int i = 1; i < len && i < n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF)
        return -i;
    if (!need(len))
      return 0;
    uint32_t v = p[0] & leadMask[len];
    for (int i = 1; i < len; ++i)
      v = v << 6 | (p[i] & 0x3F);
    /* As the UTF converters: no overlong form, no surrogate, nothing above
     * U+10FFFF, so no disguised form of "/" or NUL gets through. */
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < least[len] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
      return -len;
    *u = v;
    return len;
  }
  case 53:
  case 54:
  case 55:
  case 56:
  case 57: {
    /* Own characters: the two code characters at their places in the
     * lead character's form. */
    static const int size[] = {6, 6, 5, 12, 12};
    static const int at1[] = {3, 2, 3, 7, 4}, at2[] = {5, 4, 4, 11, 8};
    int k = (int)rule - 53;
    if (!need(size[k]))
      return 0;
    int number = rscpOwnChNumber((char)p[at1[k]], (char)p[at2[k]]);
    if (number == 0)
      return -size[k];
    *u = (uint32_t)number;
    return size[k];
  }
  default:
    return -1000;
  }
}

/* Encodes u by an output rule into buf: bytes written, 0 when the rule
 * has no encoding here. */
int encodeRule(uint32_t rule, uint32_t u, unsigned char* buf)
{
  switch (rule) {
  case 10: buf[0] = (unsigned char)(u >> 8); buf[1] = (unsigned char)u; return 2;
  case 14: buf[0] = (unsigned char)u; buf[1] = (unsigned char)(u >> 8); return 2;
  case 11: buf[0] = 0; buf[1] = (unsigned char)(u >> 16); buf[2] = (unsigned char)(u >> 8); buf[3] = (unsigned char)u; return 4;
  case 15: buf[0] = (unsigned char)u; buf[1] = (unsigned char)(u >> 8); buf[2] = (unsigned char)(u >> 16); buf[3] = 0; return 4;
  case 12: buf[0] = (unsigned char)(u & 0x7F); return 1;
  case 13:
  case 16: {
    if (u < 0x10000 || u > 0x10FFFF)
      return 0;
    uint32_t hi = 0xD800 + ((u - 0x10000) >> 10), lo = 0xDC00 + ((u - 0x10000) & 0x3FF);
    int a = rule == 13 ? 0 : 1;
    buf[a] = (unsigned char)(hi >> 8); buf[1 - a] = (unsigned char)hi;
    buf[2 + a] = (unsigned char)(lo >> 8); buf[3 - a] = (unsigned char)lo;
    return 4;
  }
  case 50:
    buf[0] = (unsigned char)(0xC0 | (u >> 6)); buf[1] = (unsigned char)(0x80 | (u & 0x3F));
    return 2;
  case 51:
    buf[0] = (unsigned char)(0xE0 | (u >> 12)); buf[1] = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
    buf[2] = (unsigned char)(0x80 | (u & 0x3F));
    return 3;
  case 52:
    buf[0] = (unsigned char)(0xF0 | (u >> 18)); buf[1] = (unsigned char)(0x80 | ((u >> 12) & 0x3F));
    buf[2] = (unsigned char)(0x80 | ((u >> 6) & 0x3F)); buf[3] = (unsigned char)(0x80 | (u & 0x3F));
    return 4;
  default:
    return 0;
  }
}

bool knownOutRule(uint32_t r) { return (r >= 10 && r <= 16) || (r >= 50 && r <= 68) || r == 72 || (r >= 73 && r <= 82); }

enum { kDone = 0, kNoRoom = 1, kCut = 2, kFail = 3, kStop = 4 };

/* Continuation tables nest only a few levels in any page built; a deeper
 * walk means a loop in the tables and is left alone. */
const int kMaxDepth = 8;

int compose(rscpCObj_t* obj, int t1, int mode, int* copies, int depth);

/* The closing of a Japanese run (kOut2022Unnamed): back to JIS-Roman. */
const unsigned char kRunLeave[] = {0x1B, '(', 'J'};

/* ISO-2022 designation writer: value (1 or 2 bytes) in designation record
 * rec, sharing the escape and shift-back suffix with the character before
 * when that one was written in the same set. With mayLeaveOpen a character
 * whose suffix does not fit is written without it and the set stays open
 * (kOut2022Open). 0 or 32 (nothing changed). */
int put2022(rscpCObj_t* obj, unsigned char* outStart, unsigned char** out, unsigned char* outEnd, int rec,
            const unsigned char* value, int valueLen, bool mayLeaveOpen = false)
{
  int escLen = 0, sufLen = 0;
  const unsigned char *esc = nullptr, *suf = nullptr;
  if (!rscpgss_get_shift_sequence(rec, &escLen, &esc, &sufLen, &suf))
    return RSCPENOCONV;
  int open = (int)((obj->iso2022 >> 24) & 0xF);
  if ((obj->iso2022 & kOut2022Open) && open == kOut2022Unnamed) {
    /* An open Japanese run ends with its ESC ( J whatever follows, as it
     * does with room for all: the closing goes first. */
    const uint32_t state = obj->iso2022;
    unsigned char* p = *out;
    int rc = rscpmCloseOpen(obj, &p, outEnd);
    if (rc == 0)
      rc = put2022(obj, outStart, &p, outEnd, rec, value, valueLen, mayLeaveOpen);
    if (rc != 0) {
      obj->iso2022 = state;
      return rc;
    }
    *out = p;
    return 0;
  }
  unsigned char* pos = *out;
  /* An open set owes its suffix: nothing of it stands at the end yet. */
  const bool owing = (obj->iso2022 & kOut2022Open) != 0 && open != 0;
  int oEsc = 0, oSuf = 0;
  const unsigned char *oe = nullptr, *os = nullptr;
  const bool known = open != 0 && rscpgss_get_shift_sequence(open - 1, &oEsc, &oe, &oSuf, &os);
  /* A set whose escape is its own shift-back suffix (ASCII behind ESC ( B
   * in ISO-2022-JP, behind SI in ISO-2022-KR) is the set every suffix
   * returns to: at the start and after a suffix that designates it the
   * output is already in it, and its characters go out bare; elsewhere
   * (an open set included) its escape alone leads back. Either way nothing
   * stays open. */
  if (escLen > 0 && escLen == sufLen && memcmp(esc, suf, (size_t)escLen) == 0) {
    bool inIt = open == 0 || (!owing && known && oSuf == escLen && memcmp(os, esc, (size_t)escLen) == 0);
    long need = (inIt ? 0 : escLen) + valueLen;
    if (outEnd - pos < need)
      return RSCPETOOLONG;
    if (!inIt) {
      memcpy(pos, esc, (size_t)escLen);
      pos += escLen;
    }
    memcpy(pos, value, (size_t)valueLen);
    *out = pos + valueLen;
    obj->iso2022 &= ~((0xFu << 24) | kOut2022Open);
    return 0;
  }
  bool same = false;
  if (owing) {
    same = open - 1 == rec;
  } else if (known && oSuf > 0 && *out - outStart >= oSuf && memcmp(*out - oSuf, os, (size_t)oSuf) == 0) {
    pos = *out - oSuf;
    same = open - 1 == rec;
  }
  long need = (same ? 0 : escLen) + valueLen + sufLen;
  bool leaveOpen = false;
  if (outEnd - pos < need) {
    if (!mayLeaveOpen || sufLen == 0 || outEnd - pos < need - sufLen)
      return RSCPETOOLONG;
    leaveOpen = true;
  }
  if (!same) {
    memcpy(pos, esc, (size_t)escLen);
    pos += escLen;
  }
  memcpy(pos, value, (size_t)valueLen);
  pos += valueLen;
  if (!leaveOpen) {
    memcpy(pos, suf, (size_t)sufLen);
    pos += sufLen;
  }
  *out = pos;
  obj->iso2022 = (obj->iso2022 & ~((0xFu << 24) | kOut2022Open)) | (uint32_t)(rec + 1) << 24 |
                 (leaveOpen ? kOut2022Open : 0u);
  return 0;
}

/* put2022 on the char cursors of the public writers: the cursor moves
 * only on success. */
int put2022At(rscpCObj_t* obj, char* outStart, char** out, char* outEnd, int rec, const unsigned char* v, int n)
{
  unsigned char* d = (unsigned char*)*out;
  int rc = put2022(obj, (unsigned char*)outStart, &d, (unsigned char*)outEnd, rec, v, n);
  if (rc == 0)
    *out = (char*)d;
  return rc;
}

/* Own character u in the form of rule 53-57: the bytes, or 0. */
int iconBytes(uint32_t rule, uint32_t u, unsigned char* b)
{
  if (u < RSCP_OWNCH_BASE || u >= RSCP_OWNCH_BASE + RSCP_OWNCH_COUNT)
    return 0;
  const rscpOwnChSeqRec* r = rscpOwnChSeqOfNumber((int32_t)u);
  const unsigned char* x = r->bytes;
  switch (rule) {
  case 53: memcpy(b, x, 6); return 6;
  case 54: for (int i = 0; i < 6; i += 2) { b[i] = x[i + 1]; b[i + 1] = x[i]; } return 6;
  case 55: memcpy(b, rscpmcPUAIconUtf8(), 3); b[3] = x[3]; b[4] = x[5]; return 5;
  default:
    for (int i = 0; i < 3; ++i) {
      unsigned char w[4] = {0, 0, x[2 * i], x[2 * i + 1]};
      for (int j = 0; j < 4; ++j)
        b[4 * i + j] = rule == 56 ? w[j] : w[3 - j];
    }
    return 12;
  }
}

}  // namespace

extern "C" {

int rscpCPut2022Single(rscpCObj_t* obj, char* outStart, char** out, char* outEnd, int rule, int value)
{
  const unsigned char v = (unsigned char)value;
  return put2022At(obj, outStart, out, outEnd, rule - 73, &v, 1);
}

int rscpCPut2022Double(rscpCObj_t* obj, char* outStart, char** out, char* outEnd, int rule, int value)
{
  const unsigned char v[2] = {(unsigned char)(value >> 8), (unsigned char)value};
  return put2022At(obj, outStart, out, outEnd, rule - 58, v, 2);
}

int rscpIconPut(int rule, uint32_t scalar, char** out, char* outEnd)
{
  unsigned char b[16];
  int n = rule >= 53 && rule <= 57 ? iconBytes((uint32_t)rule, scalar, b) : 0;
  if (n == 0)
    return RSCPENOCONV;
  if (outEnd - *out < n)
    return RSCPETOOLONG;
  memcpy(*out, b, (size_t)n);
  *out += n;
  return 0;
}

int rscpcPutScalar(rscpCObj_t* obj, char* outStart, char** out, char* outEnd, uint32_t u, int* status,
                   int mayLeaveOpen)
{
  unsigned char* d = (unsigned char*)*out;
  unsigned char* de = (unsigned char*)outEnd;
  unsigned char buf[16];
  int n;
  *status = 0;
  /* n bytes written, or the status: 2 no target (n = 0), 1 no room. */
  /* Bytes outside the ISO-2022 sets: an open set's suffix goes first. */
  auto emit = [&](const unsigned char* b, int k) {
    int owed = 0;
    const unsigned char* suf = nullptr;
    if (k != 0)
      owed = rscpmOwedSuffix(obj, &suf);
    if (k == 0)
      *status = 2;
    else if (de - d < owed + k)
      *status = 1;
    else {
      if (owed > 0)
        memcpy(d, suf, (size_t)owed);
      memcpy(d + owed, b, (size_t)k);
      *out = (char*)(d + owed + k);
      obj->iso2022 &= ~kOut2022Open;
    }
    return 0;
  };
  if (u >= RSCP_OWNCH_BASE && u < RSCP_OWNCH_BASE + RSCP_OWNCH_COUNT) {
    /* An own character: in a Unicode form as the lead character and its
     * code (output rules 53-57), in a page by the page's escape form. */
    n = 0;
    if (obj->ownCh == 1 && obj->out_no <= RSCP_ALGO_TABLE) {
      static const int kRule[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 53, 56, 55, 53, 54, 57, 54};
      n = obj->out_major >= 10 && obj->out_major <= 16 ? iconBytes((uint32_t)kRule[obj->out_major], u, buf) : 0;
    } else if (obj->ownCh == 1) {
      const unsigned char* intro = nullptr;
      int introLen = 0;
      int form = rscpOwnFormOfPage(obj->use_other_out ? obj->used_outcode : obj->outcode, &intro, &introLen);
      if (form != 0) {
        memcpy(buf, intro, (size_t)introLen);
        n = introLen + rscpOwnChCodeBytes(form, (int32_t)u, buf + introLen);
      }
    }
    return emit(buf, n);
  }
  if (obj->out_no <= RSCP_ALGO_TABLE) {
    /* A Unicode form: by arithmetic. */
    n = rscpmUniEncode(obj->out_major, u, buf);
    return emit(buf, n);
  }
  const unsigned char* image = rscpGetCCC();
  if (image == nullptr || u > (uint32_t)cccI32(image, CCC_UCHAR_MAX)) {
    *status = 2;
    return 0;
  }
  const unsigned char* bytes = buf;
  uint32_t rule = 0;
  n = rscpT2Lookup(obj->out_no, u, &bytes, buf, &rule);
  if (n >= 0)
    return emit(bytes, n);
  /* A rule: from the block entry (parameter in bits 7-12) or a T3 cell
   * (parameter in bits 8-23). */
  bool blockRule = !(rule & 0x80000000u);
  uint32_t r = rule & 0x7F;
  uint32_t param = blockRule ? (rule >> 7) & 0x3F : (rule >> 8) & 0xFFFF;
  if (!knownOutRule(r))
    badRule(__LINE__, r);
  if (r == 72) {
    if (blockRule) {
      *status = 2;
      return 0;
    }
    int st = 0;
    int rc = rscpCPutDropped(obj, out, outEnd, &st);
    static const int map[] = {0, 4, 1, 3};
    *status = map[st & 3];
    return rc;
  }
  if ((r >= 58 && r <= 67) || (r >= 73 && r <= 82)) {
    bool dbl = r <= 67;
    unsigned char v[2];
    int vl;
    if (dbl) {
      v[0] = (unsigned char)(param >> 8);
      v[1] = (unsigned char)param;
      vl = 2;
    } else {
      v[0] = (unsigned char)(blockRule ? u : param);
      vl = 1;
    }
    int rc = put2022(obj, (unsigned char*)outStart, &d, de, (int)(r - (dbl ? 58 : 73)), v, vl, mayLeaveOpen != 0);
    if (rc == RSCPETOOLONG)
      *status = 1;
    else if (rc != 0)
      *status = 2;
    else
      *out = (char*)d;
    return 0;
  }
  if (r >= 53 && r <= 57)
    n = iconBytes(r, u, buf);
  else if (r == 68) {
    n = rscpdlRangeEncode((int)(param & 0x3F), u, buf, (int)sizeof buf);
    if (n < 0)
      n = 0;
  }
  else
    n = encodeRule(r, u, buf);
  return emit(buf, n);
}

int rscpcDecodeRule(uint32_t rule, uint32_t cell, const unsigned char* p, long n, uint32_t* u)
{
  if (rule == 68) {
    const int count = (int)((cell >> 24) & 0x1F);
    int got = rscpdlRangeDecode((int)((cell >> 13) & 0x3F), p, n < count ? (int)n : count, u);
    if (got == 0)
      return 0;
    return got > 0 ? got : -(count > 0 ? count : 1);
  }
  return decodeRule(rule, p, n, u);
}

int rscpCTableStep(rscpCObj_t* obj, const char** in, const char* inEnd, char* outStart, char** out, char* outEnd,
                   int startTable, int charLength, int t2, int* status)
{
  const unsigned char* start = (const unsigned char*)*in;
  const unsigned char* s = start;
  const unsigned char* e = (const unsigned char*)inEnd;
  unsigned char* d = (unsigned char*)*out;
  unsigned char* de = (unsigned char*)outEnd;
  int table = startTable;
  uint32_t scalar = 0;
  int rc = 0;
  auto finish = [&](int st, const unsigned char* inPos, unsigned char* outPos) {
    *in = (const char*)inPos;
    *out = (char*)outPos;
    *status = st;
    return rc;
  };
  auto write = [&](const unsigned char* b, int n, const unsigned char* after) {
    if (de - d < n)
      return finish(kNoRoom, start, d);
    memcpy(d, b, (size_t)n);
    return finish(kDone, after, d + n);
  };
  /* Character without target: the substitute, a copy of its bytes, or a stop. */
  auto miss = [&](const unsigned char* readTo) {
    long count = readTo - start;
    if (charLength > count)
      count = charLength;
    if (count < 1)
      count = 1;
    if (count > e - start)
      count = e - start;
    const unsigned char* after = start + count;
    if (obj->use_c_subst) {
      if ((rc = ready_out_encoder(obj)) != 0)
        return finish(kFail, start, d);
      const unsigned char* image = rscpGetCCC();
      int extra = 0;
      if (charLength >= 2 && image != nullptr && obj->in_space.length > 0) {
        int mode = cccI32(image, CCC_MBC_COPY);
        if (mode == 2 || mode == 3)
          extra = charLength / obj->in_space.length - 1;
      }
      char* o = (char*)d;
      for (int i = 0; i <= extra; ++i) {
        int r = rscpCPutU4(obj, &o, outEnd, (uint32_t)obj->subst_code_U4);
        if (r == RSCPETOOLONG)
          return finish(kNoRoom, start, d);
        if (r != 0) {
          rc = r;
          return finish(kFail, start, d);
        }
      }
      ++obj->noof_subst;
      return finish(kDone, after, (unsigned char*)o);
    }
    if (obj->use_1_copy) {
      if (de - d < count)
        return finish(kNoRoom, start, d);
      memcpy(d, start, (size_t)count);
      ++obj->noof_subst;
      return finish(kDone, after, d + count);
    }
    return finish(kStop, start, d);
  };

  for (;;) {
    if (s >= e)
      return finish(table == startTable ? kDone : kCut, s, d);
    const unsigned char* charStart = start;
    uint32_t cell = rscpT1(table)[*s];
    ++s;
    int len = (int)((cell >> 24) & 0x1F);
    uint32_t kind = cell >> 29;
    const unsigned char* next = s;
    if ((kind == 4 || kind == 5 || kind == 1) && len != 0 && len != s - charStart)
      next = charStart + len <= e ? charStart + len : e;
    if (kind == 4) {
      unsigned char b = (unsigned char)cell;
      return write(&b, 1, next);
    }
    if (kind == 5) {
      unsigned char b[2] = {(unsigned char)(cell >> 8), (unsigned char)cell};
      return write(b, 2, next);
    }
    if (kind == 2) {
      int nt = (int)(cell & 0xFFFFFF);
      if (nt == startTable)
        return finish(kDone, s, d);
      table = nt;
      continue;
    }
    if (kind == 1) {
      scalar = cell & 0xFFFFFF;
      s = next;
      break;
    }
    if (kind == 3) {
      uint32_t rule = cell & 0x1FFF;
      if (rule == 71) {
        obj->iso2022 = (obj->iso2022 & ~(0xFu << 10)) | (((cell >> 13) & 0xF) << 10);
        return finish(kDone, s, d);
      }
      /* The rule reads the whole character from its first byte. */
      int got = rscpcDecodeRule(rule, cell, start, e - start, &scalar);
      if (got == 0)
        return finish(kCut, e, d);
      if (got < 0 && got > -1000)
        return miss(start - got);
      if (got < 0) {
        rc = rscpe__error(RSCPENOCONV, 'C', -1, kIdent, 250, __LINE__, "input rule not available", "F40",
                          nullptr, 0, nullptr, 0);
        return finish(kFail, start, d);
      }
      s = start + got;
      break;
    }
    return miss(s);
  }

  /* Output of the scalar through the output tables. */
  int saved = obj->out_no;
  if (t2 != obj->out_no)
    obj->out_no = t2;
  char* o = (char*)d;
  int st = 0;
  rc = rscpcPutScalar(obj, outStart, &o, outEnd, scalar, &st, 0);
  obj->out_no = saved;
  switch (st) {
  case 0:
    return finish(kDone, s, (unsigned char*)o);
  case 1:
    return finish(kNoRoom, start, d);
  case 3:
    return finish(kFail, start, d);
  case 4:
    return finish(kStop, start, d);
  default:
    break;
  }
  /* No target on the output side. */
  if (obj->method == RSCP_METH_TAB_MBCOPY && s - start > 1)
    return write(start, (int)(s - start), s);
  return miss(s);
}

int rscpCComposeT1(rscpCObj_t* obj, int t1, int mode, int* copies) { return compose(obj, t1, mode, copies, 0); }

}  // extern "C"

namespace {

int compose(rscpCObj_t* obj, int t1, int mode, int* copies, int depth)
{
  uint32_t* cells = rscpT1(t1);
  for (int i = 0; i < 256; ++i) {
    uint32_t cell = cells[i];
    uint32_t kind = cell >> 29;
    if (kind == 2) {
      int sub = (int)(cell & 0xFFFFFF);
      if (sub == t1 || depth >= kMaxDepth)
        continue;
      int r = compose(obj, sub, 0, copies, depth + 1);
      if (r == 128 && mode == 0)
        return 128;
      if (r == 128) {
        int copy = rscpc1__copy_t1(sub);
        if (copy == 0) {
          char p[48];
          const unsigned char* image = rscpGetCCC();
          snprintf(p, sizeof p, "cachesize&%ld&?&", image != nullptr ? (long)cccI32(image, CCC_LENGTH) : 0L);
          return rscpe__error(RSCPETOOLONG, 'C', -1, kIdent, 244, __LINE__, "ZORPARAM(rsts/ccc/cachesize) too small",
                              "F1A", p, -1, nullptr, 0);
        }
        if (copies != nullptr)
          ++*copies;
        cells = rscpT1(t1); /* the image may have moved */
        cells[i] = (cell & 0xFF000000u) | (uint32_t)copy;
        r = compose(obj, copy, 1, copies, depth + 1);
        cells = rscpT1(t1);
      }
      if (r != 0 && r != 128)
        return r;
      continue;
    }
    if (kind != 1)
      continue;
    uint32_t scalar = cell & 0xFFFFFF;
    uint32_t lenBits = cell & 0x1F000000u;
    const unsigned char* bytes;
    unsigned char small[4];
    uint32_t rule = 0;
    int n = rscpT2Lookup(obj->out_no, scalar, &bytes, small, &rule);
    uint32_t repl;
    if (n == 1) {
      repl = 0x80000000u | lenBits | bytes[0];
    } else if (n == 2) {
      repl = 0xA0000000u | lenBits | (uint32_t)bytes[0] << 8 | bytes[1];
    } else if (n < 0) {
      uint32_t r = rule & 0x7F;
      if (r == 10)
        repl = 0xA0000000u | lenBits | (scalar & 0xFFFF);
      else if (r == 14)
        repl = 0xA0000000u | lenBits | (scalar & 0xFF) << 8 | ((scalar >> 8) & 0xFF);
      else {
        if (r != 13 && r != 16)
          fprintf(stderr, "%3d Rulebased__t1e__to__l_out__and_break RSCPCCT2E_KIND_RULE %d\n", i, (int)r);
        continue;
      }
    } else {
      continue;
    }
    if (mode == 0)
      return 128;
    cells[i] = repl;
  }
  return 0;
}

}  // namespace

int rscpmOwedSuffix(const rscpCObj_t* obj, const unsigned char** suf)
{
  if (!(obj->iso2022 & kOut2022Open))
    return 0;
  const int open = (int)((obj->iso2022 >> 24) & 0xF);
  if (open == kOut2022Unnamed) {
    *suf = kRunLeave;
    return (int)sizeof kRunLeave;
  }
  int sufLen = 0;
  if (!rscpgss_get_shift_sequence(open - 1, nullptr, nullptr, &sufLen, suf) || sufLen < 0)
    return 0;
  return sufLen;
}

int rscpmCloseOpen(rscpCObj_t* obj, unsigned char** out, unsigned char* outEnd, bool keepSet)
{
  if (!(obj->iso2022 & kOut2022Open))
    return 0;
  const unsigned char* suf = nullptr;
  const int sufLen = rscpmOwedSuffix(obj, &suf);
  if (sufLen > 0) {
    if (outEnd - *out < sufLen)
      return RSCPETOOLONG;
    memcpy(*out, suf, (size_t)sufLen);
    *out += sufLen;
  }
  /* Closed ahead of something outside the set (or of the end): the output
   * is in its initial set, and a full output after it keeps it so. A
   * Japanese run's ESC ( J leaves it in JIS-Roman, where the next character
   * of any record carries its escape. Closed at the return of a call
   * (keepSet), the set stays recorded behind its suffix. */
  if (keepSet || ((obj->iso2022 >> 24) & 0xF) == (uint32_t)kOut2022Unnamed)
    obj->iso2022 &= ~kOut2022Open;
  else
    obj->iso2022 &= ~((0xFu << 24) | kOut2022Open);
  return 0;
}

namespace {

/* Takes the shift-back suffix of the output set in force off the end of
 * [outStart, *out) and leaves the set open: 1 when it stood there, else 0
 * (nothing changed). A set whose escape is its own suffix has nothing to
 * keep open. With run, also the ESC ( J that closed a Japanese run
 * (kOut2022Unnamed): the run goes on with the pairs of the next call as it
 * does after a full output, and anything else writes the ESC ( J first. */
int takeBackSuffix(rscpCObj_t* obj, const unsigned char* outStart, unsigned char** out, bool run)
{
  if (obj->iso2022 & kOut2022Open)
    return 0;
  const int open = (int)((obj->iso2022 >> 24) & 0xF);
  int escLen = 0, sufLen = 0;
  const unsigned char *esc = nullptr, *suf = nullptr;
  if (open == kOut2022Unnamed) {
    if (!run)
      return 0;
    suf = kRunLeave;
    sufLen = (int)sizeof kRunLeave;
  } else if (open == 0 || !rscpgss_get_shift_sequence(open - 1, &escLen, &esc, &sufLen, &suf) || sufLen <= 0 ||
             (escLen == sufLen && memcmp(esc, suf, (size_t)sufLen) == 0)) {
    return 0;
  }
  if (*out - outStart < sufLen || memcmp(*out - sufLen, suf, (size_t)sufLen) != 0)
    return 0;
  *out -= sufLen;
  obj->iso2022 |= kOut2022Open;
  return 1;
}

}  // namespace

int rscpmSettle2022(rscpCObj_t* obj, const unsigned char* outStart, unsigned char** out, unsigned char* outEnd,
                    int rc, bool finalOut)
{
  if (rc == RSCPETOOLONG && !finalOut) {
    takeBackSuffix(obj, outStart, out, false);
    return rc;
  }
  return rscpmCloseOpen(obj, out, outEnd, !finalOut) != 0 ? RSCPETOOLONG : rc;
}

extern "C" int rscpCKeepOutputOpen(rscpCObj_t* obj, const char* outStart, char** out)
{
  if (obj == nullptr || out == nullptr || *out == nullptr)
    return 0;
  unsigned char* o = (unsigned char*)*out;
  const int taken = takeBackSuffix(obj, (const unsigned char*)outStart, &o, true);
  *out = (char*)o;
  return taken;
}
