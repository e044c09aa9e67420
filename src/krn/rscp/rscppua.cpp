/* Own characters (numbered private-use characters behind the lead
 * character of start-up), the plane-16 stand-ins for ASCII characters, and
 * the iterators over code points, UTF-8 forms and byte ranges. */
#include "rscppua.h"

#include <string.h>

#include "rscpccc.h"
#include "rscpf5.h"
#include "rscpint.h"
#include "rscptab.h"
#include "zora7.h"

namespace {

// Numbers two-character codes over the 62 characters 0-9, A-Z and a-z, writes them in several byte
// forms, and enumerates code points and byte sequences. The iterators are caller-owned structs: a
// start or init function sets the first position, and each successful next call hands out the
// current item and then moves on, returning 0 at the end. Further down, the escape form of a code
// page is found by searching its segments and kept in a static array. That array and the static
// result buffers are shared without a lock, so callers have to serialise their use.
int valueOf(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 36;
  return -1;
}

// Inverse of valueOf for 0 to 61: 10 gives 'A' and 36 gives 'a'. Other values are not checked.
char digitOf(int d) { return (char)(d <= 9 ? '0' + d : d <= 35 ? 'A' + d - 10 : 'a' + d - 36); }

char stepChar(char c) { return c == '9' ? 'A' : c == 'Z' ? 'a' : (char)(c + 1); }

int hexValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// The single result record of rscpOwnChSeqOfNumber; the next call overwrites it, so callers must
// copy what they want to keep.
rscpOwnChSeqRec g_seq;

// The first four bytes are the UTF-16BE surrogate pair of U+10FF02, followed by ch as a 16-bit
// unit. The length of 6 leaves out the two padding bytes, and the zeroed row keeps the
// six-character code terminated.
rscpOwnCtlRow makeRow(const char* code, char ch)
{
  rscpOwnCtlRow r{};
  memcpy(r.code, code, 6);
  const unsigned char b[8] = {0xDB, 0xFF, 0xDF, 0x02, 0x00, (unsigned char)ch, 0, 0};
  memcpy(r.bytes, b, 8);
  r.length = 6;
  return r;
}

// The 29 characters of kChars fill rows 0 to 28, and the low byte of their code runs from 03 to
// 1F. For example '0' has index 2 and gets "10FF05". The last row has length 0, which is what
// stops rscpOwnCtlFind.
struct CtlTable {
  rscpOwnCtlRow rows[31];
  CtlTable()
  {
    static const char kChars[] = " /012345678ABCDFGHIKLOQPRSTUV";
    int i = 0;
    for (; kChars[i] != '\0'; ++i) {
      char code[7];
      static const char kHex[] = "0123456789ABCDEF";
      int v = 0x03 + i;
      code[0] = '1', code[1] = '0', code[2] = 'F', code[3] = 'F', code[4] = kHex[v >> 4], code[5] = kHex[v & 15];
      rows[i] = makeRow(code, kChars[i]);
    }
    rows[i++] = makeRow("10FF10", 'W');
    rows[i] = rscpOwnCtlRow{};
    memcpy(rows[i].code, "000000", 6);
  }
};

const CtlTable& ctlTable()
{
  static const CtlTable t;
  return t;
}

}  // namespace

extern "C" {

// Codes whose second character is a digit or capital take offsets 0 to 2231, and those with a
// small second letter follow from 2232 to 3843. "A5" gives 36 * 10 + 5 = 365, so 0x11026D; "Ab"
// gives 2232 + 26 * 10 + 1 = 2493, so 0x110ABD. A character outside the alphabet gives 0.
int rscpOwnChNumber(char c1, char c2)
{
  int v1 = valueOf(c1), v2 = valueOf(c2);
  if (v1 < 0 || v2 < 0)
    return 0;
  if (v2 < 36)
    return RSCP_OWNCH_BASE + 36 * v1 + v2;
  return RSCP_OWNCH_BASE + 2232 + 26 * v1 + (c2 - 'a');
}

const rscpOwnChSeqRec* rscpOwnChSeqOfNumber(int32_t number)
{
  // The subtraction is unsigned, so a number below the base wraps to a huge index, fails both
  // range tests and leaves the code at "00", as does one past the end. Offset 2493 takes the
  // second branch: 261 / 26 is 10 for 'A', and 261 % 26 is 1 for 'b'.
  uint32_t index = ((uint32_t)number & 0xFFFFFF) - RSCP_OWNCH_BASE;
  char c1 = '0', c2 = '0';
  if (index <= 2231) {
    c1 = digitOf((int)(index / 36));
    c2 = digitOf((int)(index % 36));
  } else if (index <= 3843) {
    c1 = digitOf((int)((index - 2232) / 26));
    c2 = digitOf(36 + (int)((index - 2232) % 26));
  }
  unsigned lead = rscpmcPUAIcon();
  g_seq.bytes[0] = (unsigned char)(lead >> 8);
  g_seq.bytes[1] = (unsigned char)lead;
  g_seq.bytes[2] = 0;
  g_seq.bytes[3] = (unsigned char)c1;
  g_seq.bytes[4] = 0;
  g_seq.bytes[5] = (unsigned char)c2;
  g_seq.length = 6;
  return &g_seq;
}

rscpOwnChCode rscpOwnChCodeStart(int state) { return rscpOwnChCode{state, 0, '0', '0'}; }
rscpOwnChCode rscpOwnChU8CodeStart(int state) { return rscpOwnChCode{state, 0, '0', '0'}; }

// The second character runs fastest, so the numbers do not simply count up: after "0Z" with
// 0x110123 comes "0a" with 0x1109B8. The pair "zz" is still handed out, and state 9 then makes the
// next call return 0. Both output pointers may be null.
int rscpOwnChCodeNext(rscpOwnChCode* k, int32_t* number, char* two)
{
  if (k->state > 8)
    return 0;
  if (number)
    *number = rscpOwnChNumber(k->c1, k->c2);
  if (two) {
    two[0] = k->c1;
    two[1] = k->c2;
  }
  ++k->count;
  if (k->c2 != 'z') {
    k->c2 = stepChar(k->c2);
  } else {
    k->c2 = '0';
    if (k->c1 == 'z')
      k->state = 9;
    else
      k->c1 = stepChar(k->c1);
  }
  return 1;
}

int rscpOwnChU8CodeNext(rscpOwnChCode* k, int32_t* number, unsigned char* lead3, char* c1, char* c2)
{
  char two[2];
  if (!rscpOwnChCodeNext(k, number, two))
    return 0;
  if (lead3)
    memcpy(lead3, rscpmcPUAIconUtf8(), 3);
  if (c1)
    *c1 = two[0];
  if (c2)
    *c2 = two[1];
  return 1;
}

rscpOwnChSeq* rscpOwnChSeqInit(rscpOwnChSeq* g, int state, int form, const char* intro, int introLen,
                               const char* trailer, int trailerLen)
{
  memset(g, 0, sizeof *g);
  g->code = rscpOwnChCodeStart(state);
  g->form = form;
  int pending = -1;
  // Two hex digits make one byte and other characters are skipped, so "3C-D5" gives 3C D5. Bytes
  // beyond the size of the intro array are dropped without notice.
  for (int i = 0; intro != nullptr && i < introLen; ++i) {
    int h = hexValue(intro[i]);
    if (h < 0)
      continue;
    if (pending < 0) {
      pending = h;
    } else {
      if (g->introLen < (int)sizeof g->intro)
        g->intro[g->introLen++] = (unsigned char)(pending << 4 | h);
      pending = -1;
    }
  }
  for (int i = 0; trailer != nullptr && i < trailerLen; ++i) {
    int h = hexValue(trailer[i]);
    if (h < 0)
      continue;
    if (pending < 0) {
      pending = h;
    } else {
      if (g->trailerLen < (int)sizeof g->trailer)
        g->trailer[g->trailerLen++] = (unsigned char)(pending << 4 | h);
      pending = -1;
    }
  }
  return g;
}

int rscpOwnChSeqNext(rscpOwnChSeq* g, int32_t* number, unsigned char* buf, int bufLen, int* seqLen)
{
  int codeLen = (g->form == 42 || g->form == 43) ? 4 : 2;
  int len = g->introLen + g->trailerLen + codeLen;
  // The needed length is reported before the buffer test, so a caller can tell a short buffer from
  // the end of the codes. The test also comes before the counter moves, so a short buffer loses no
  // code.
  if (seqLen)
    *seqLen = len;
  if (bufLen < len)
    return 0;
  char two[2];
  if (!rscpOwnChCodeNext(&g->code, number, two))
    return 0;
  unsigned char* p = buf;
  memcpy(p, g->intro, (size_t)g->introLen);
  p += g->introLen;
  switch (g->form) {
  case 41:
    *p++ = asciiToEbcdicByte((unsigned char)two[0]);
    *p++ = asciiToEbcdicByte((unsigned char)two[1]);
    break;
  case 42:
    *p++ = 0, *p++ = (unsigned char)two[0], *p++ = 0, *p++ = (unsigned char)two[1];
    break;
  case 43:
    *p++ = (unsigned char)two[0], *p++ = 0, *p++ = (unsigned char)two[1], *p++ = 0;
    break;
  default:
    *p++ = (unsigned char)two[0];
    *p++ = (unsigned char)two[1];
    break;
  }
  memcpy(p, g->trailer, (size_t)g->trailerLen);
  return 1;
}

const rscpOwnCtlRow* rscpOwnCtlFind(unsigned char ch)
{
  for (const rscpOwnCtlRow* r = ctlTable().rows; r->length != 0; ++r)
    if (r->bytes[5] == ch)
      return r;
  return nullptr;
}

const unsigned char* rscpOwnCtlBytes(const char* text)
{
  if (text == nullptr)
    return nullptr;
  const rscpOwnCtlRow* r = rscpOwnCtlFind(asciiCharTo7Bit((unsigned char)text[0]));
  return r ? r->bytes : nullptr;
}

const char* rscpOwnCtlCode(const char* text)
{
  if (text == nullptr)
    return nullptr;
  const rscpOwnCtlRow* r = rscpOwnCtlFind(asciiCharTo7Bit((unsigned char)text[0]));
  return r ? r->code : nullptr;
}

const char* rscpOwnChBaseText(void) { return "110100"; }
const char* rscpPuaList3(void) { return "10FF0211000000F8FF"; }
const char* rscpPuaList2(void) { return "11000000F8FF"; }
const char* rscpPuaList1(void) { return "00F8FF"; }

/* Hex text of an own character's number, consistent with rscpOwnChNumber
 * (six digits); "110100" for a code outside the alphabet. */
const char* rscpOwnChCodeToHex(const char* two)
{
  static char text[7];
  static const char kHex[] = "0123456789ABCDEF";
  int n = two ? rscpOwnChNumber(two[0], two[1]) : 0;
  if (n == 0)
    n = RSCP_OWNCH_BASE;
  // Digits are filled from the right, four bits at a time; "Ab" gives "110ABD". The text is static
  // and changes with the next call.
  for (int i = 5; i >= 0; --i, n >>= 4)
    text[i] = kHex[n & 15];
  text[6] = '\0';
  return text;
}

// The returned value is not consumed: the first rscpUcs2IterNext hands out 0x20 as well.
int32_t rscpUcs2IterFirst(rscpCodePointIter* it)
{
  memset(it, 0, sizeof *it);
  it->cp = 0x20;
  return 0x20;
}

// Steps from 0x7E to 0xA0 to leave out the control characters between them, and ends after 0xFFFD.
// Surrogate values are included here, unlike in rscpBmpIterNext.
int rscpUcs2IterNext(rscpCodePointIter* it, int32_t* cp)
{
  if (it->cp > 0xFFFD)
    return 0;
  *cp = it->cp;
  it->cp = it->cp == 0x7E ? 0xA0 : it->cp + 1;
  return 1;
}

void rscpUcs2IterInit(rscpCodePointIter* it)
{
  memset(it, 0, sizeof *it);
  it->cp = 0x20;
}

// Besides the control characters this leaves out the surrogates D800 to DFFF and the noncharacters
// FDD0 to FDEF. Each jump is made when the last value before a gap is handed out, so cp never
// rests inside one.
int rscpBmpIterNext(rscpCodePointIter* it, int32_t* cp)
{
  if (it->cp > 0xFFFD)
    return 0;
  *cp = it->cp;
  switch (it->cp) {
  case 0x7E: it->cp = 0xA0; break;
  case 0xD7FF: it->cp = 0xE000; break;
  case 0xFDCF: it->cp = 0xFDF0; break;
  default: ++it->cp; break;
  }
  return 1;
}

int32_t rscpSupplIterFirst(rscpCodePointIter* it)
{
  memset(it, 0, sizeof *it);
  it->cp = 0x10000;
  return 0x10000;
}

int rscpSupplIterNext(rscpCodePointIter* it, int32_t* cp, unsigned char* four)
{
  if (it->cp > 0x10FFFF)
    return 0;
  // Builds the UTF-16BE surrogate pair: for 0x10FF02, v is 0xFFF02, its upper ten bits give DBFF
  // and its lower ten give DF02.
  uint32_t v = (uint32_t)it->cp - 0x10000;
  uint32_t hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
  *cp = it->cp;
  if (four) {
    four[0] = (unsigned char)(hi >> 8);
    four[1] = (unsigned char)hi;
    four[2] = (unsigned char)(lo >> 8);
    four[3] = (unsigned char)lo;
  }
  ++it->cp;
  return 1;
}

void rscpUnicodeIterInit(rscpCodePointIter* it) { rscpUcs2IterInit(it); }

int rscpUnicodeIterNext(rscpCodePointIter* it, int32_t* cp)
{
  if (it->cp <= 0xFFFD) {
    rscpBmpIterNext(it, cp);
    // After 0xFFFD the position is 0xFFFE, which the supplementary branch would hand out as a
    // character; jumping to 0x10000 at once leaves out FFFE and FFFF.
    if (it->cp > 0xFFFD)
      it->cp = 0x10000;
    return 1;
  }
  if (it->cp > 0x10FFFF)
    return 0;
  *cp = it->cp++;
  return 1;
}

namespace {
int utf8Of(int32_t cp, unsigned char* b)
{
  if (cp < 0x80) {
    b[0] = (unsigned char)cp;
    return 1;
  }
  if (cp < 0x800) {
    b[0] = (unsigned char)(0xC0 | cp >> 6), b[1] = (unsigned char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    b[0] = (unsigned char)(0xE0 | cp >> 12), b[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    b[2] = (unsigned char)(0x80 | (cp & 0x3F));
    return 3;
  }
  b[0] = (unsigned char)(0xF0 | cp >> 18), b[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
  b[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F)), b[3] = (unsigned char)(0x80 | (cp & 0x3F));
  return 4;
}

rscpU8FormIter formStart(int32_t cp)
{
  rscpU8FormIter it{};
  it.cp = cp;
  return it;
}

// Shared step of the four UTF-8 form iterators, which differ only in start value and last. Four
// bytes are copied back whatever the encoded length, so the caller's buffer must have four even
// for the one-byte form. Bytes past the encoding keep what the caller had there.
int formNext(rscpU8FormIter* it, int32_t last, int32_t* cp, unsigned char* bytes)
{
  if (it->cp > last)
    return 0;
  *cp = it->cp;
  utf8Of(it->cp, bytes);
  memcpy(it->bytes, bytes, 4);
  if (it->cp == 0xD7FF)
    it->cp = 0xE000;
  else if (it->cp == 0xFDCF)
    it->cp = 0xFDF0;
  else
    ++it->cp;
  return 1;
}
}  // namespace

rscpU8FormIter rscpU8Form1Start(void) { return formStart(0x20); }
int rscpU8Form1Next(rscpU8FormIter* it, int32_t* cp, unsigned char* bytes) { return formNext(it, 0x7E, cp, bytes); }
rscpU8FormIter rscpU8Form2Start(void) { return formStart(0xA0); }
int rscpU8Form2Next(rscpU8FormIter* it, int32_t* cp, unsigned char* bytes) { return formNext(it, 0x7FF, cp, bytes); }
rscpU8FormIter rscpU8Form3Start(void) { return formStart(0x800); }
int rscpU8Form3Next(rscpU8FormIter* it, int32_t* cp, unsigned char* bytes) { return formNext(it, 0xFFFD, cp, bytes); }
rscpU8FormIter rscpU8Form4Init(void) { return formStart(0x10000); }
int rscpU8Form4Next(rscpU8FormIter* it, int32_t* cp, unsigned char* bytes)
{
  return formNext(it, 0x10FFFF, cp, bytes);
}

void rscpByteRangeIterInit(rscpByteRangeIter* it, long first, long last, int n, const unsigned char* start,
                           const unsigned char* min, const unsigned char* max)
{
  memset(it, 0, sizeof *it);
  if (n < 1)
    n = 1;
  if (n > 4)
    n = 4;
  it->current = first;
  it->last = last;
  it->n = n;
  for (int i = 0; i < n; ++i) {
    it->cur[i] = start[i];
    it->min[i] = min[i];
    it->max[i] = max[i];
  }
  // The next call increments before it hands out, so the last byte starts one too low. The
  // elements are int, so a start byte of 0 can become -1 here.
  it->cur[n - 1] -= 1;
}

int rscpByteRangeIterNext(rscpByteRangeIter* it, long* number, unsigned char* bytes)
{
  /* n 0 marks a range that ended at the largest number. */
  if (it->n <= 0 || it->current > it->last)
    return 0;
  // Counts like an odometer with its own limits per byte: the rightmost byte below its maximum
  // goes up, and those to its right return to their minimum. With a second byte from 40 to FE, 81
  // FE is followed by 82 40.
  for (int i = it->n - 1; i >= 0; --i) {
    if (it->cur[i] < it->max[i]) {
      ++it->cur[i];
      break;
    }
    it->cur[i] = it->min[i];
  }
  for (int i = 0; i < it->n; ++i)
    bytes[i] = (unsigned char)it->cur[i];
  *number = it->current;
  // The number is not raised past last, since that would overflow when last is the largest long; n
  // is cleared as the end mark instead.
  if (it->current < it->last)
    ++it->current;
  else
    it->n = 0;
  return 1;
}

}  // extern "C"

/* Own characters in the escape form of a code page: the page's build list
 * names it by a rule of kind 40-43 whose first parameter holds the intro
 * bytes in hex. Built-in data only, so each page is looked up once. */
namespace {

struct OwnForm {
  char cp[4];
  int form;
  unsigned char intro[10];
  int introLen;
};
OwnForm g_ownForms[32];
int g_ownFormCount = 0;

/* Searches segment id5 (a build list, rule or map) for an own-character
 * rule; depth bounds nested build lists. */
bool findOwnRule(const char* id5, OwnForm* f, int depth)
{
  const RscpF5SegEntry* seg = rscpSegFind(id5);
  if (seg == nullptr || depth <= 0)
    return false;
  const unsigned char* d = (const unsigned char*)seg->desc;
  // A build list holds eight-byte segment names, ended by a blank or zero byte or after 99
  // entries. The first own-character rule found in list order wins, and depth stops lists that
  // contain each other.
  if (seg->kind == 3) {
    for (int n = 0; n < 99 && d[0] != ' ' && d[0] != 0; ++n, d += 8)
      if (findOwnRule((const char*)d, f, depth - 1))
        return true;
    return false;
  }
  if (seg->kind != 2)
    return false;
  const int kind = d[0] & 0x7F;
  if (kind < 40 || kind > 43)
    return false;
  // The length is a five-bit field across two bytes: bit 7 of the first and the low four bits of
  // the second. Bytes 29 02 read as 0x0229, so the kind is 41 and the length 4. The cap of 20 hex
  // digits matches the ten bytes of intro.
  int l1 = ((d[0] | d[1] << 8) >> 7) & 0x1F;
  if (l1 > 20)
    l1 = 20;
  rscpOwnChSeq gen;
  rscpOwnChSeqInit(&gen, 0, kind, (const char*)d + 3, l1, "", 0);
  f->form = kind;
  f->introLen = gen.introLen;
  memcpy(f->intro, gen.intro, sizeof f->intro);
  return f->introLen > 0;
}

}  // namespace

extern "C" int rscpOwnFormOfPage(const char* cp4, const unsigned char** intro, int* introLen)
{
  for (int i = 0; i < g_ownFormCount; ++i)
    if (memcmp(g_ownForms[i].cp, cp4, 4) == 0) {
      *intro = g_ownForms[i].intro;
      *introLen = g_ownForms[i].introLen;
      return g_ownForms[i].form;
    }
  OwnForm f;
  memset(&f, 0, sizeof f);
  memcpy(f.cp, cp4, 4);
  const unsigned char* entry = rscpdlFindEntry(cp4);
  if (entry == nullptr) /* no table image yet: asked again later */
    return 0;
  // A failed search can leave a kind in f, so the form is reset to 0. That result is stored too,
  // which spares pages without an own form a second search.
  if (entry[CPE_SEGID] != ' ' && entry[CPE_SEGID] != 0 &&
      !findOwnRule((const char*)entry + CPE_SEGID, &f, 10))
    f.form = 0;
  OwnForm& slot = g_ownForms[g_ownFormCount < 32 ? g_ownFormCount++ : 31];
  slot = f;
  *intro = slot.intro;
  *introLen = slot.introLen;
  return slot.form;
}

// Expects the bytes after the intro: two for forms 40 and 41, four for 42 and 43, where the zero
// halves must be in place. Characters outside the alphabet end as 0 through rscpOwnChNumber.
extern "C" int rscpOwnChOfCode(int form, const unsigned char* code)
{
  char c1, c2;
  switch (form) {
  case 40: c1 = (char)code[0]; c2 = (char)code[1]; break;
  case 42: if (code[0] != 0 || code[2] != 0) return 0; c1 = (char)code[1]; c2 = (char)code[3]; break;
  case 43: if (code[1] != 0 || code[3] != 0) return 0; c1 = (char)code[0]; c2 = (char)code[2]; break;
  case 41: {
    // The EBCDIC mapping is inverted by trying the ASCII characters from '0' to 'z'. A byte
    // without a match leaves 0, which valueOf refuses; so are the punctuation marks inside that
    // range.
    c1 = c2 = 0;
    for (int a = '0'; a <= 'z'; ++a) {
      if (asciiToEbcdicByte((unsigned char)a) == code[0])
        c1 = (char)a;
      if (asciiToEbcdicByte((unsigned char)a) == code[1])
        c2 = (char)a;
    }
    break;
  }
  default: return 0;
  }
  return rscpOwnChNumber(c1, c2);
}

// Counterpart of rscpOwnChOfCode. It overwrites the record shared with rscpOwnChSeqOfNumber, and a
// number outside the range is written as the code "00" rather than refused.
extern "C" int rscpOwnChCodeBytes(int form, int32_t number, unsigned char* out)
{
  const rscpOwnChSeqRec* r = rscpOwnChSeqOfNumber(number);
  const unsigned char c1 = r->bytes[3], c2 = r->bytes[5];
  switch (form) {
  case 40: out[0] = c1; out[1] = c2; return 2;
  case 41: out[0] = asciiToEbcdicByte(c1); out[1] = asciiToEbcdicByte(c2); return 2;
  case 42: out[0] = 0; out[1] = c1; out[2] = 0; out[3] = c2; return 4;
  case 43: out[0] = c1; out[1] = 0; out[2] = c2; out[3] = 0; return 4;
  default: return 0;
  }
}
