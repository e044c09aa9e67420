/* Japanese multibyte helpers: JIS X 0208 characters moved between
 * Shift-JIS, EUC-JP, ISO-2022-JP and the printer forms of JIS by arithmetic
 * on their two bytes, and the length tests of EUC-JP and ISO-2022-JP.
 * Reentrant; no state outside the arguments. */
#include "rscpjp.h"

#include <limits.h>
#include <string.h>

#include "rscpapi.h"

// Converts caller-owned buffers from left to right: at each position the code decides whether a
// two-byte character starts there, rewrites it through a pair step such as sjisToJis, and passes
// other bytes on singly. The escape, FS and GS outputs share one loop and one ShiftWriter and
// differ just in their sequences and start state; the printer entries pick one of these or the
// two-byte form by page number. The l1 flag is handed down through the calls and narrows the lead
// bytes. Some converters return RSCPETOOLONG with the output length still holding the capacity, so
// callers must test the result before using the length.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpjp.cpp#1 $ reentrant";

namespace {

typedef unsigned char u8;

const u8 kEsc = 0x1B;
const u8 kEnterEsc[] = {0x1B, 0x24, 0x42};  /* ESC $ B */
const u8 kLeaveEsc[] = {0x1B, 0x28, 0x4A};  /* ESC ( J */
const u8 kEnterFs[] = {0x1C, 0x26};         /* FS & */
const u8 kLeaveFs[] = {0x1C, 0x2E};         /* FS . */
const u8 kEnterGs[] = {0x1D, 0x31, 0x3B, 0x31, 0x73, 0x6D, 0x4D};
const u8 kLeaveGs[] = {0x1D, 0x30, 0x3B, 0x31, 0x73, 0x6D, 0x4D};

bool isEucByte(u8 b) { return b >= 0xA1 && b <= 0xFE; }
bool isKana(u8 b) { return b >= 0xA1 && b <= 0xDF; }

void sjisToJis(u8* lead, u8* trail, bool l1)
{
  const u8 l = *lead, t = *trail;
  // Two JIS rows share a lead byte, so doubling gives the even row. Taking off 0xB0 from 0xE0 on
  // closes the gap after 0x9F: lead 0x9F gives row 0x5E and 0xE0 gives 0x60.
  u8 row = (u8)(2 * (l - ((l1 || l < 0xA0) ? 0x70 : 0xB0)));
  u8 cell;
  if (t >= 0x9F) {
    cell = (u8)(t - 0x7E);
  } else {
    // Trail bytes below 0x9F belong to the odd row before it. Shift-JIS has no trail 0x7F, so the
    // offset grows by one from 0x80: 0x7E becomes cell 0x5F and 0x80 becomes 0x60. 0x83 0x41 gives
    // row 0x25, cell 0x22.
    row = (u8)(row - 1);
    cell = (u8)(t - (t >= 0x80 ? 0x20 : 0x1F));
  }
  *lead = row;
  *trail = cell;
}

// Undoes sjisToJis. Rows 0x25 and 0x26 both give lead 0x83, and the row's parity then picks the
// half of the trail range. Row 0x24, cell 0x22 comes back as 0x82 0xA0.
void jisToSjis(u8* row, u8* cell, bool l1)
{
  const u8 r = *row, c = *cell;
  *row = (u8)(((r + 1) >> 1) + ((l1 || r <= 0x5E) ? 0x70 : 0xB0));
  if ((r & 1) == 0)
    *cell = (u8)(c + 0x7E);
  else
    *cell = (u8)(c + (c <= 0x5F ? 0x1F : 0x20));
}

/* A Shift-JIS double-byte character at in[i]: a lead byte with a trail
 * byte inside the input. */
bool sjisPairAt(const u8* in, int i, int n, bool l1)
{
  if (i + 1 >= n)
    return false;
  // Both bytes must fit their class: 0x82 before a line feed is no pair, so sjisToShifted passes
  // 0x82 on alone and the line feed survives.
  return (l1 ? rscpSjisIsLeadL1(in[i]) : rscpSjisIsLead(in[i])) && rscpSjisIsTrail(in[i + 1]);
}

/* ISO-2022-JP reader to Shift-JIS (or EUC-JP when euc). */
int jisTo(u8* out, int* outLen, const u8* in, const int* inLen, bool euc, bool l1)
{
  const int n = *inLen, cap = *outLen;
  int i = 0, o = 0;
  bool dbcs = false;
  while (i < n) {
    if (o >= cap)
      break;
    const u8 b = in[i];
    // An escape needs all three bytes. One cut by the end of the input is copied as ordinary
    // bytes; ESC lies below 0x20, so even in double-byte mode it does not start a pair.
    if (b == kEsc && i + 2 < n) {
      if (in[i + 1] == 0x24 && in[i + 2] == 0x42) {
        dbcs = true;
        i += 3;
        continue;
      }
      if (in[i + 1] == 0x28 && (in[i + 2] == 0x4A || in[i + 2] == 0x42)) {
        dbcs = false;
        i += 3;
        continue;
      }
    }
    // Control bytes such as a line feed pass through a double-byte stretch without ending it, and
    // so does an odd last byte that has no partner.
    if (dbcs && b >= 0x20 && i + 1 < n) {
      if (o + 2 > cap)
        return RSCPETOOLONG;
      u8 a = b, c = in[i + 1];
      if (euc)
        rscpJisToEuc(&a, &c);
      else
        jisToSjis(&a, &c, l1);
      out[o++] = a;
      out[o++] = c;
      i += 2;
      continue;
    }
    // EUC-JP marks a half-width katakana with 0x8E, so 0xB1 becomes 0x8E 0xB1. For Shift-JIS the
    // byte is already right and is copied below.
    if (euc && !dbcs && isKana(b)) {
      if (o + 2 > cap)
        return RSCPETOOLONG;
      out[o++] = 0x8E;
      out[o++] = b;
      ++i;
      continue;
    }
    out[o++] = b;
    ++i;
  }
  *outLen = o;
  return i < n ? RSCPETOOLONG : 0;
}

int eucToSjis(u8* out, int* outLen, const u8* in, const int* inLen, bool l1)
{
  const int n = *inLen, cap = *outLen;
  int i = 0, o = 0;
  while (i < n && o < cap) {
    const u8 b = in[i];
    const bool pair = i + 1 < n && isEucByte(in[i + 1]);
    if (b >= 0xA1 && pair) {
      if (o + 2 > cap)
        return RSCPETOOLONG;
      u8 a = b, c = in[i + 1];
      if (l1)
        rscpEucToSjisL1(&a, &c);
      else
        rscpEucToSjis(&a, &c);
      out[o++] = a;
      out[o++] = c;
      i += 2;
    } else if (b == 0x8E && pair) {
      out[o++] = l1 ? (u8)'#' : in[i + 1];
      i += 2;
    } else {
      out[o++] = b;
      ++i;
    }
  }
  *outLen = o;
  return 0;
}

/* Writer of the shifted JIS forms: a sequence when the mode changes, then
 * the bytes; false when they do not fit. */
struct ShiftWriter {
  u8* out;
  int cap;
  int o;
  int state; /* 0 nothing written, 1 single-byte mode, 2 double-byte mode */
  const u8* enter;
  int enterLen;
  const u8* leave;
  int leaveLen;

  // From state 0 the first call writes a sequence whichever mode it asks for, while start state 1
  // lets leading single bytes through bare.
  bool put(int mode, const u8* bytes, int len)
  {
    const u8* seq = mode == 2 ? enter : leave;
    const int seqLen = state == mode ? 0 : (mode == 2 ? enterLen : leaveLen);
    // Sequence and bytes are tested together before anything is copied, so a refused call leaves
    // the buffer, o and state as they were.
    if (o + seqLen + len > cap)
      return false;
    memcpy(out + o, seq, (size_t)seqLen);
    memcpy(out + o + seqLen, bytes, (size_t)len);
    o += seqLen + len;
    state = mode;
    return true;
  }
  // Brings the text back to single-byte mode. Text that already ends there, or no text at all,
  // gets no sequence.
  bool close()
  {
    if (state != 2)
      return true;
    if (o + leaveLen > cap)
      return false;
    memcpy(out + o, leave, (size_t)leaveLen);
    o += leaveLen;
    state = 1;
    return true;
  }
};

// Example in the escape form: 0x82 0xA0 becomes 1B 24 42 24 22 1B 28 4A, 8 bytes; the FS form
// takes 6 and the GS form 16. Pairs in a row share one entering sequence.
int sjisToShifted(u8* out, int* outLen, const u8* in, const int* inLen, bool l1, const u8* enter, int enterLen,
                  const u8* leave, int leaveLen, int startState)
{
  const int n = *inLen, cap = *outLen;
  if (cap <= 0)
    return RSCPETOOLONG;
  ShiftWriter w{out, cap, 0, startState, enter, enterLen, leave, leaveLen};
  int i = 0;
  while (i < n && w.o < cap) {
    if (sjisPairAt(in, i, n, l1)) {
      u8 p[2] = {in[i], in[i + 1]};
      sjisToJis(&p[0], &p[1], l1);
      if (!w.put(2, p, 2))
        return RSCPETOOLONG;
      i += 2;
    } else {
      if (!w.put(1, in + i, 1))
        return RSCPETOOLONG;
      ++i;
    }
  }
  // The closing sequence needs room too: a text whose characters all fit can still end in
  // RSCPETOOLONG here.
  if (!w.close())
    return RSCPETOOLONG;
  *outLen = w.o;
  return 0;
}

// Gives two bytes for each character, so no shift sequences are needed: A followed by 0x82 0xA0
// becomes 00 41 24 22.
int sjisToDbcs16(u8* out, int* outLen, const u8* in, const int* inLen, bool l1)
{
  const int n = *inLen, cap = *outLen;
  int i = 0, o = 0;
  while (i < n) {
    if (o + 2 > cap) {
      *outLen = o;
      return RSCPETOOLONG;
    }
    const u8 b = in[i];
    // Without l1, a byte from 0x80 outside the katakana range takes the next byte with it,
    // whatever that byte is; the L1 form tests both bytes.
    bool pair = l1 ? sjisPairAt(in, i, n, true) : (b >= 0x80 && !isKana(b) && i + 1 < n);
    if (pair) {
      u8 a = b, c = in[i + 1];
      sjisToJis(&a, &c, l1);
      out[o++] = a;
      out[o++] = c;
      i += 2;
    } else {
      out[o++] = 0x00;
      out[o++] = b;
      ++i;
    }
  }
  *outLen = o;
  return 0;
}

// A string shorter than four digits stops at its terminator, which is no digit, so nothing after
// it is read; text after the fourth digit is ignored. With -1, printer falls to the two-byte form.
int digits4(const char* cp)
{
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    if (cp[i] < '0' || cp[i] > '9')
      return -1;
    v = v * 10 + (cp[i] - '0');
  }
  return v;
}

int printer(const char* cp, u8* out, int* outLen, const u8* in, int* inLen, bool l1)
{
  switch (cp != nullptr ? digits4(cp) : -1) {
  case 8210: return l1 ? rscpSjisToFsShiftBufL1(out, outLen, in, inLen) : rscpSjisToFsShiftBuf(out, outLen, in, inLen);
  case 8211: return l1 ? rscpSjisToGsShiftBufL1(out, outLen, in, inLen) : rscpSjisToGsShiftBuf(out, outLen, in, inLen);
  case 8200: return l1 ? rscpSjisToJisBufL1(out, outLen, in, inLen) : rscpSjisToJisBuf(out, outLen, in, inLen);
  default: return l1 ? rscpSjisToDbcs16BufL1(out, outLen, in, inLen) : rscpSjisToDbcs16Buf(out, outLen, in, inLen);
  }
}

}  // namespace

extern "C" {

int rscpSjisIsLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }
int rscpSjisIsLeadL1(unsigned char b) { return b >= 0x81 && b <= 0x9F; }
int rscpSjisIsTrail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

void rscpSjisToJis(unsigned char* lead, unsigned char* trail) { sjisToJis(lead, trail, false); }
void rscpSjisToJisL1(unsigned char* lead, unsigned char* trail) { sjisToJis(lead, trail, true); }
void rscpSjisToEuc(unsigned char* lead, unsigned char* trail)
{
  sjisToJis(lead, trail, false);
  rscpJisToEuc(lead, trail);
}
void rscpSjisToEucL1(unsigned char* lead, unsigned char* trail)
{
  sjisToJis(lead, trail, true);
  rscpJisToEuc(lead, trail);
}
void rscpJisToSjis(unsigned char* row, unsigned char* cell) { jisToSjis(row, cell, false); }
void rscpJisToSjisL1(unsigned char* row, unsigned char* cell) { jisToSjis(row, cell, true); }
void rscpEucToSjis(unsigned char* lead, unsigned char* trail)
{
  rscpEucToJis(lead, trail);
  jisToSjis(lead, trail, false);
}
void rscpEucToSjisL1(unsigned char* lead, unsigned char* trail)
{
  rscpEucToJis(lead, trail);
  jisToSjis(lead, trail, true);
}
// Adding 0x80 modulo 256 flips the top bit, so the step is its own inverse and also serves
// rscpJisToEuc: 0xA4 becomes 0x24 and 0x24 becomes 0xA4.
void rscpEucToJis(unsigned char* lead, unsigned char* trail)
{
  *lead = (unsigned char)(*lead + 0x80);
  *trail = (unsigned char)(*trail + 0x80);
}
void rscpJisToEuc(unsigned char* row, unsigned char* cell) { rscpEucToJis(row, cell); }

// Converts pairs until the first position that holds none, which gives RSCPENOCONV. inLen is not
// changed; with 0 or RSCPENOCONV the output length also tells the bytes read, as two in give two
// out.
int rscpSjisDbcsRunToEuc(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  const int n = *inLen, cap = *outLen;
  if (cap <= 0)
    return RSCPETOOLONG;
  if (n <= 0) {
    *outLen = 0;
    return 0;
  }
  int i = 0, o = 0, rc = 0;
  while (i < n) {
    if (o >= cap)
      break;
    if (!sjisPairAt(in, i, n, true)) {
      rc = RSCPENOCONV;
      break;
    }
    if (o + 2 > cap)
      return RSCPETOOLONG;
    u8 a = in[i], c = in[i + 1];
    rscpSjisToEuc(&a, &c);
    out[o++] = a;
    out[o++] = c;
    i += 2;
  }
  *outLen = o;
  return rc;
}

// Serves input that arrives in pieces: the caller passes the bytes beyond the returned inLen
// again, together with what follows them. The output may need up to twice the input's size.
int rscpSjisToEucBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  int n = *inLen;
  const int cap = *outLen;
  u8 copy[256];
  if (n < 0)
    n = 0;
  // One katakana byte becomes two, so output could overtake the read position; in-place work
  // therefore reads from a copy. Just equal pointers are noticed, not buffers that overlap in
  // part.
  if (in == out && n > 0) {
    if (n > (int)sizeof copy)
      n = (int)sizeof copy;
    memcpy(copy, in, (size_t)n);
    in = copy;
  }
  int i = 0, o = 0, rc = 0;
  if (cap <= 0 && n > 0)
    rc = RSCPETOOLONG;
  while (rc == 0 && i < n) {
    const u8 b = in[i];
    if (rscpSjisIsLead(b) && i + 1 >= n)
      break; /* the character goes on beyond the input: left for the next call */
    if (sjisPairAt(in, i, n, false)) {
      if (o + 2 > cap) {
        // Leaves by break, not return, so that both lengths are written and describe the whole
        // characters done.
        rc = RSCPETOOLONG;
        break;
      }
      u8 a = b, c = in[i + 1];
      rscpSjisToEuc(&a, &c);
      out[o++] = a;
      out[o++] = c;
      i += 2;
    } else if (isKana(b)) {
      if (o + 2 > cap) {
        rc = RSCPETOOLONG;
        break;
      }
      out[o++] = 0x8E;
      out[o++] = b;
      ++i;
    } else {
      if (o + 1 > cap) {
        rc = RSCPETOOLONG;
        break;
      }
      out[o++] = b;
      ++i;
    }
  }
  *outLen = o;
  *inLen = i;
  return rc;
}

int rscpEucToSjisBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return eucToSjis(out, outLen, in, inLen, false);
}
int rscpEucToSjisBufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return eucToSjis(out, outLen, in, inLen, true);
}
int rscpJisToSjisBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return jisTo(out, outLen, in, inLen, false, false);
}
int rscpJisToSjisBufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return jisTo(out, outLen, in, inLen, false, true);
}
int rscpJisToEucBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return jisTo(out, outLen, in, inLen, true, false);
}

int rscpEucToJisBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  const int n = *inLen, cap = *outLen;
  if (cap <= 0)
    return RSCPETOOLONG;
  // Start state 0 makes the text open with a sequence: a plain A becomes 1B 28 4A 41 here, while
  // the FS and GS forms start in state 1 and would write 41 alone.
  ShiftWriter w{out, cap, 0, 0, kEnterEsc, 3, kLeaveEsc, 3};
  int i = 0;
  while (i < n && w.o < cap) {
    const u8 b = in[i];
    const bool pair = i + 1 < n && isEucByte(in[i + 1]);
    if (b >= 0xA1 && pair) {
      u8 p[2] = {(u8)(b & 0x7F), (u8)(in[i + 1] & 0x7F)};
      if (!w.put(2, p, 2))
        return RSCPETOOLONG;
      i += 2;
    } else if (b == 0x8E && pair) {
      // The 0x8E is dropped and the katakana byte keeps its top bit; rscpJisToEucBuf puts the 0x8E
      // back.
      if (!w.put(1, in + i + 1, 1))
        return RSCPETOOLONG;
      i += 2;
    } else {
      if (!w.put(1, in + i, 1))
        return RSCPETOOLONG;
      ++i;
    }
  }
  if (!w.close())
    return RSCPETOOLONG;
  *outLen = w.o;
  return 0;
}

int rscpSjisToJisBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return sjisToShifted(out, outLen, in, inLen, false, kEnterEsc, 3, kLeaveEsc, 3, 0);
}
int rscpSjisToJisBufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return sjisToShifted(out, outLen, in, inLen, true, kEnterEsc, 3, kLeaveEsc, 3, 0);
}
int rscpSjisToFsShiftBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return sjisToShifted(out, outLen, in, inLen, false, kEnterFs, 2, kLeaveFs, 2, 1);
}
int rscpSjisToFsShiftBufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return sjisToShifted(out, outLen, in, inLen, true, kEnterFs, 2, kLeaveFs, 2, 1);
}
int rscpSjisToGsShiftBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return sjisToShifted(out, outLen, in, inLen, false, kEnterGs, 7, kLeaveGs, 7, 1);
}
int rscpSjisToGsShiftBufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return sjisToShifted(out, outLen, in, inLen, true, kEnterGs, 7, kLeaveGs, 7, 1);
}
int rscpSjisToDbcs16Buf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return sjisToDbcs16(out, outLen, in, inLen, false);
}
int rscpSjisToDbcs16BufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return sjisToDbcs16(out, outLen, in, inLen, true);
}

/* The leading run of whole double-byte characters of in[0..*inLen) goes to
 * the printer form of the target page. */
static int printerOut(unsigned char* out, int* outLen, const unsigned char* in, int* inLen, const char* targetCp,
                      bool l1)
{
  // Without l1 the run is judged more widely than the shifted forms judge pairs: 0xF0 0x40 belongs
  // to it, but is then written as two single bytes.
  auto lead = [&](u8 b) { return (b >= 0x81 && b <= 0x9F) || (!l1 && b >= 0xE0); };
  auto trail = [&](u8 b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && (!l1 || b <= 0xFC)); };
  int run = 0;
  while (run + 2 <= *inLen && lead(in[run]) && trail(in[run + 1]))
    run += 2;
  *inLen = run;
  return printer(targetCp, out, outLen, in, inLen, l1);
}

int rscpSjisToPrinterBuf(const char* targetCp, unsigned char* out, int* outLen, const unsigned char* in, int* inLen)
{
  return printer(targetCp, out, outLen, in, inLen, false);
}
int rscpSjisToPrinterBufL1(const char* targetCp, unsigned char* out, int* outLen, const unsigned char* in,
                           int* inLen)
{
  return printer(targetCp, out, outLen, in, inLen, true);
}

int rscpSjisPrinterOut(unsigned char* out, int* outLen, const unsigned char* in, int* inLen, const char* targetCp)
{
  return printerOut(out, outLen, in, inLen, targetCp, false);
}

int rscpSjisPrinterOutL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen, const char* targetCp)
{
  return printerOut(out, outLen, in, inLen, targetCp, true);
}

// A lead whose second byte does not fit counts as 1, just as eucToSjis copies it alone, so a scan
// by this length stays in step with the converter.
int rscpEucCharLen(const unsigned char* bytes, int count)
{
  if (count <= 0)
    return 0;
  const u8 b = bytes[0];
  if (b != 0x8E && b < 0xA1)
    return 1;
  if (count < 2)
    return 0;
  return isEucByte(bytes[1]) ? 2 : 1;
}

/* One unit as the ISO-2022-JP reader takes it: a control byte or a
 * single-byte character (1); ESC ( J or ESC ( B (3); an ESC $ B stretch up
 * to and including the ESC ( J or ESC ( B that ends it. An ESC followed by
 * anything else is a plain byte (1). A unit that runs past the length
 * answers the length it wants (an escape cut after ESC or ESC $ / ESC (
 * wants 3; a stretch cut inside a pair or an escape wants one or two bytes
 * more); a stretch that is not closed ends with the length. A unit whose
 * length no int holds (one that runs past a length near INT_MAX) answers
 * 0, as no unit does. */
int rscpJisCharLen(const unsigned char* bytes, int length)
{
  if (length <= 0)
    return 0;
  if (bytes[0] != 0x1B)
    return 1;
  if (length < 3)
    return (length == 1 || bytes[1] == 0x24 || bytes[1] == 0x28) ? 3 : 1;
  if (bytes[1] == 0x28 && (bytes[2] == 0x4A || bytes[2] == 0x42))
    return 3;
  if (bytes[1] != 0x24 || bytes[2] != 0x42)
    return 1;
  /* Positions as long: a step or an answer may pass INT_MAX. */
  auto answer = [](long n) { return n > INT_MAX ? 0 : (int)n; };
  // Example: ESC $ B 24 22 ESC ( J steps from 3 to 5, finds the closing escape there and answers
  // 8. Cut after 24, the pair step reaches 5 with length 4, which asks for one byte more.
  long pos = 3;
  while (pos < length) {
    const u8 b = bytes[pos];
    if (b == 0x1B) {
      if (pos + 1 >= length)
        return answer(pos + 3);
      const u8 next = bytes[pos + 1];
      if (next == 0x28 || next == 0x24) {
        if (pos + 2 >= length)
          return answer(pos + 3);
        if (next == 0x28 && (bytes[pos + 2] == 0x4A || bytes[pos + 2] == 0x42))
          return answer(pos + 3);
        // Such an escape spans three bytes in the reader as well: ESC $ B is skipped whole, and an
        // unknown one is copied as ESC plus a pair.
        pos += 3;
        continue;
      }
      ++pos; /* a lone ESC is copied as a plain byte */
      continue;
    }
    pos += b < 0x20 ? 1 : 2; /* a control byte stands alone; else a pair */
  }
  return answer(pos);
}

const char* rscpjpIdent(void) { return kIdent; }

}  // extern "C"
