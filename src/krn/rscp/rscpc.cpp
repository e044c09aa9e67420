/* Converter objects: initialisation and option setters, activation (method
 * choice, pages loaded from the segment library's byte maps and the
 * Unicode forms), and the conversion routine with its policies. */
#include "rscpc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "rscperr.h"
#include "rscpf5.h"
#include "rscpint.h"
#include "rscptab.h"
#include "rscpcact.h"
#include "rscpccc.h"
#include "rscpuimpl.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpc.cpp#1 $ NOT thread safe";

namespace {

enum Kind { kSingle, kUtf8, kUcs2B, kUcs2L, kUtf16B, kUtf16L, kUcs4B, kUcs4L, kNone };

/* A single-byte page loaded from its byte map: byte -> scalar (-1 none)
 * and scalar -> byte for the Basic Multilingual Plane (-1 none). */
struct SinglePage {
  char cp[4];
  int32_t toU[256];
  int16_t fromU[65536];
  bool ascii; /* bytes below 0x80 are U+0000-U+007F both ways */
};

/* Every single-byte page used in the process keeps its lookups; pages are
 * never dropped, so a side may hold its page across calls (the list itself
 * outlives static destruction for the same reason). */
std::vector<SinglePage*>& g_single = *new std::vector<SinglePage*>;
std::mutex g_singleLock;

const SinglePage* loadSingle(const char* cp4)
{
  std::lock_guard<std::mutex> guard(g_singleLock);
  for (SinglePage* p : g_single)
    if (memcmp(p->cp, cp4, 4) == 0)
      return p;
  /* The page's tables are loaded from the segment library into the table
   * image; the byte and character lookups of the single-byte loop are read
   * off the input T1 and the output T2. */
  unsigned char* entry = rscpdlFindEntry(cp4);
  if (entry == nullptr || rscpdlLoadControlCodes(5, entry) != 0 || rscpdlLoadControlCodes(21, entry) != 0)
    return nullptr;
  const uint32_t* t1 = rscpT1(rscpdlSlot(entry, 0).table);
  int t2 = rscpdlSlot(entry, 4).table;
  SinglePage* page = new SinglePage;
  memcpy(page->cp, cp4, 4);
  for (int b = 0; b < 256; ++b)
    page->toU[b] = (t1[b] >> 29) == 1 ? (int32_t)(t1[b] & 0xFFFFFF) : -1;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const unsigned char* bytes;
    unsigned char small[4];
    uint32_t rule;
    page->fromU[u] = rscpT2Lookup(t2, u, &bytes, small, &rule) == 1 ? bytes[0] : (int16_t)-1;
  }
  page->ascii = true;
  for (int b = 0; b < 0x80; ++b)
    if (page->toU[b] != b || page->fromU[b] != b)
      page->ascii = false;
  g_single.push_back(page);
  return page;
}

Kind kindOf(const char* cp4)
{
  static const struct {
    const char* cp;
    Kind kind;
  } fixed[] = {{"4110", kUtf8},  {"4100", kUcs2B}, {"4101", kUcs2L}, {"4102", kUtf16B},
               {"4103", kUtf16L}, {"4104", kUcs4B}, {"4105", kUcs4L}};
  for (const auto& f : fixed)
    if (memcmp(cp4, f.cp, 4) == 0)
      return f.kind;
  if (cp4[0] == '1')
    return kSingle;
  return kNone;
}

int nlsKind(Kind k)
{
  static const int kinds[] = {0, 12, 10, 14, 13, 16, 11, 15, 0};
  return kinds[k];
}

int unitLength(Kind k) { return k <= kUtf8 ? 1 : k <= kUtf16L ? 2 : 4; }

rscpCSpace blankOf(Kind k)
{
  rscpCSpace s{};
  s.length = unitLength(k);
  bool big = k == kUcs2B || k == kUtf16B || k == kUcs4B;
  s.bytes[big ? s.length - 1 : 0] = 0x20;
  return s;
}

/* Side state of an active object, found again by page at each call. */
struct Side {
  Kind kind;
  const SinglePage* page;
};

bool sideOf(const char* cp4, Side& side)
{
  side.kind = kindOf(cp4);
  side.page = nullptr;
  if (side.kind == kSingle) {
    side.page = loadSingle(cp4);
    return side.page != nullptr;
  }
  return side.kind != kNone;
}

uint32_t get16(const unsigned char* p, bool big) { return big ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0]; }
uint32_t get32(const unsigned char* p, bool big)
{
  return big ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
             : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* Decodes one character: the bytes it takes (> 0), 0 when the input ends
 * inside it, or minus the bytes of an ill-formed piece (no character).
 * UTF-8 follows the strict rules: no overlong forms, no surrogates, nothing
 * above U+10FFFF; an ill-formed piece is its maximal ill-formed subpart. */
template <Kind K>
inline int decodeOne(const Side& side, const unsigned char* s, const unsigned char* e, uint32_t* cp)
{
  switch (K) {
  case kSingle: {
    int32_t u = side.page->toU[*s];
    if (u < 0)
      return -1;
    *cp = (uint32_t)u;
    return 1;
  }
  case kUtf8: {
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
  case kUcs2B:
  case kUcs2L:
    if (e - s < 2)
      return 0;
    *cp = get16(s, K == kUcs2B);
    return 2;
  case kUtf16B:
  case kUtf16L: {
    bool big = K == kUtf16B;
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
  case kUcs4B:
  case kUcs4L:
    if (e - s < 4)
      return 0;
    *cp = get32(s, K == kUcs4B);
    return *cp > 0x7FFFFFFF ? -4 : 4;
  default:
    return -1;
  }
}

void put16(unsigned char* p, uint32_t v, bool big)
{
  p[big ? 0 : 1] = (unsigned char)(v >> 8);
  p[big ? 1 : 0] = (unsigned char)v;
}

/* Encodes one scalar into buf; the byte count, or 0 when it has no target. */
template <Kind K>
inline int encodeOne(const Side& side, uint32_t cp, unsigned char* buf)
{
  switch (K) {
  case kSingle:
    if (cp > 0xFFFF || side.page->fromU[cp] < 0)
      return 0;
    buf[0] = (unsigned char)side.page->fromU[cp];
    return 1;
  case kUtf8: {
    /* Only what the UTF-8 reader takes back: no surrogates. */
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return 0;
    int len = rscpu::utf8Length(cp);
    rscpu::putUtf8(buf, cp, len);
    return len;
  }
  case kUcs2B:
  case kUcs2L:
    if (cp > 0xFFFF)
      return 0;
    put16(buf, cp, K == kUcs2B);
    return 2;
  case kUtf16B:
  case kUtf16L: {
    bool big = K == kUtf16B;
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
  case kUcs4B:
  case kUcs4L:
    for (int i = 0; i < 4; ++i)
      buf[K == kUcs4B ? 3 - i : i] = (unsigned char)(cp >> (8 * i));
    return 4;
  default:
    return 0;
  }
}

bool isControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

int err(int code, int number, int line, const char* text, const char* id, const char* p1 = nullptr,
        const char* p2 = nullptr)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, p1, p1 ? -1 : 0, p2, p2 ? -1 : 0);
}

int pairError(const rscpCObj_t* obj, int line)
{
  char p[32];
  snprintf(p, sizeof p, "&%.4s->%.4s&", obj->incode, obj->outcode);
  return err(RSCPENOCONV, 68, line, "unsupported table/NLS codepages pair", "F38", "unknownMeth", p);
}

bool isActive(const rscpCObj_t* obj) { return obj->method >= 2 && obj->method <= 49; }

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

/* Rest of the input after a full output is only input blanks. */
bool onlyBlanks(const rscpCSpace& blank, const unsigned char* s, const unsigned char* e)
{
  if (blank.length < 1 || (e - s) % blank.length != 0)
    return false;
  for (; s < e; s += blank.length)
    if (memcmp(s, blank.bytes, (size_t)blank.length) != 0)
      return false;
  return true;
}

/* Bytes below 0x80 stand for themselves in both pages (every single-byte
 * page built and UTF-8 keep ASCII). */
constexpr bool asciiBoth(Kind i, Kind o) { return (i == kSingle || i == kUtf8) && (o == kSingle || o == kUtf8); }

template <Kind I, Kind O>
int convertLoop(rscpCObj_t* obj, const Side& inSide, const Side& outSide, unsigned char** out,
                unsigned char* outEnd, const unsigned char** in, const unsigned char* inEnd)
{
  const unsigned char* s = *in;
  unsigned char* d = *out;
  unsigned char buf[8];
  const bool ctrlTry = obj->ctrlcodes != 0;
  const bool asciiRun = ctrlTry && (I != kSingle || inSide.page->ascii) && (O != kSingle || outSide.page->ascii);
  while (s < inEnd) {
    if constexpr ((I == kUtf16L || I == kUtf16B) && O == kUtf8) {
      /* Basic Multilingual Plane outside the surrogates: no policy needed. */
      while (inEnd - s >= 2) {
        uint32_t u = get16(s, I == kUtf16B);
        if ((u >= 0xD800 && u <= 0xDFFF) || (!ctrlTry && isControl(u)))
          break;
        if (u < 0x80) {
          if (d >= outEnd)
            goto overflow;
          *d++ = (unsigned char)u;
        } else if (u < 0x800) {
          if (outEnd - d < 2)
            goto overflow;
          d[0] = (unsigned char)(0xC0 | u >> 6);
          d[1] = (unsigned char)(0x80 | (u & 0x3F));
          d += 2;
        } else {
          if (outEnd - d < 3)
            goto overflow;
          d[0] = (unsigned char)(0xE0 | u >> 12);
          d[1] = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
          d[2] = (unsigned char)(0x80 | (u & 0x3F));
          d += 3;
        }
        s += 2;
      }
      if (s >= inEnd)
        break;
    }
    if constexpr (asciiBoth(I, O)) {
      if (*s < 0x80 && asciiRun) {
        const unsigned char* runEnd = s + (inEnd - s < outEnd - d ? inEnd - s : outEnd - d);
        while (s < runEnd && *s < 0x80)
          *d++ = *s++;
        if (s >= inEnd)
          break;
        if (*s < 0x80)
          goto overflow;
      }
    }
    uint32_t cp = 0;
    int n = decodeOne<I>(inSide, s, inEnd, &cp);
    if (n == 0) {
      /* The input ends inside a character. */
      if (obj->broken == rscpbroken_like_miss) {
        int m = encodeOne<O>(outSide, (uint32_t)obj->subst_code_U4, buf);
        if (m == 0)
          break;
        if (outEnd - d < m)
          goto overflow;
        memcpy(d, buf, (size_t)m);
        d += m;
        ++obj->noof_subst;
        s = inEnd;
        break;
      }
      *in = s;
      *out = d;
      return err(RSCPEUNIQ, 65, __LINE__, "input character broken", "F40");
    }
    int consumed = n < 0 ? -n : n;
    int m = 0;
    bool ctrlRefused = n > 0 && obj->ctrlcodes == 0 && isControl(cp);
    if (n > 0 && !ctrlRefused)
      m = encodeOne<O>(outSide, cp, buf);
    if (m == 0) {
      if (obj->use_c_subst) {
        m = encodeOne<O>(outSide, (uint32_t)obj->subst_code_U4, buf);
      } else if (obj->use_1_copy && consumed <= (int)sizeof buf) {
        memcpy(buf, s, (size_t)consumed);
        m = consumed;
      }
      if (m == 0) {
        *in = s;
        *out = d;
        return err(RSCPENOCONV, 23, __LINE__, "character not convertable", "F40");
      }
      if (outEnd - d < m)
        goto overflow;
      ++obj->noof_subst;
    } else if (outEnd - d < m) {
      goto overflow;
    }
    memcpy(d, buf, (size_t)m);
    d += m;
    s += consumed;
  }
  /* Success: fill the rest as asked. */
  if (d < outEnd && obj->fill_rest != rscpfill_never) {
    if (obj->fill_rest == rscpfill_nulls) {
      memset(d, 0, (size_t)(outEnd - d));
      d = outEnd;
    } else {
      int len = obj->out_space.length;
      if (len >= 1 && (outEnd - d) % len != 0) {
        *in = s;
        *out = d;
        char p[16];
        snprintf(p, sizeof p, "%d", (int)(outEnd - d));
        return err(RSCPEUNIQ, len == 2 ? 234 : 235, __LINE__, "spaces don't fit into rest", "F39", p);
      }
      if (len >= 1) {
        for (; d < outEnd; d += len)
          memcpy(d, obj->out_space.bytes, (size_t)len);
      }
    }
  }
  *in = s;
  *out = d;
  return 0;
overflow:
  if (obj->fill_rest >= rscpfill_and_trunc_spaces && onlyBlanks(obj->in_space, s, inEnd)) {
    *in = inEnd;
    *out = d;
    return 0;
  }
  *in = s;
  *out = d;
  return err(RSCPETOOLONG, 20, __LINE__, "convert output buffer overflow", "F39");
}

using LoopFn = int (*)(rscpCObj_t*, const Side&, const Side&, unsigned char**, unsigned char*,
                       const unsigned char**, const unsigned char*);

template <Kind I, size_t... O> constexpr std::array<LoopFn, sizeof...(O)> loopRow(std::index_sequence<O...>)
{
  return {&convertLoop<I, (Kind)O>...};
}
template <size_t... I> constexpr std::array<std::array<LoopFn, 8>, 8> loopTable(std::index_sequence<I...>)
{
  return {loopRow<(Kind)I>(std::make_index_sequence<8>())...};
}
constexpr auto kLoops = loopTable(std::make_index_sequence<8>());

int convertCore(rscpCObj_t* obj, unsigned char** out, unsigned char* outEnd, const unsigned char** in,
                const unsigned char* inEnd)
{
  Side inSide, outSide;
  if (!sideOf(obj->incode, inSide) || !sideOf(obj->outcode, outSide))
    return pairError(obj, __LINE__);
  return kLoops[inSide.kind][outSide.kind](obj, inSide, outSide, out, outEnd, in, inEnd);
}

template <size_t... K>
int encodeByKind(Kind k, const Side& side, uint32_t cp, unsigned char* buf, std::index_sequence<K...>)
{
  int m = 0;
  ((k == (Kind)K ? (m = encodeOne<(Kind)K>(side, cp, buf), 0) : 0), ...);
  return m;
}

}  // namespace

extern "C" {

int rscpCPutU4(rscpCObj_t* obj, char** out, char* outEnd, uint32_t scalar)
{
  if (obj == nullptr)
    return err(RSCPEINVAL, 316, __LINE__, "missing converter object address", "F38", "0");
  if (!isActive(obj)) {
    int rc = rscpCActivate(obj);
    if (rc != 0)
      return rc;
  }
  const unsigned char* image = rscpGetCCC();
  uint32_t highest = image != nullptr ? (uint32_t)cccI32(image, CCC_UCHAR_MAX) : 0x10FFFF;
  if (scalar > highest) {
    char p[64];
    snprintf(p, sizeof p, "UChar %08lx > %08lx (uchar_max)", (unsigned long)scalar, (unsigned long)highest);
    return err(RSCPENOCONV, 82, __LINE__, "character number out of range", "F40", p);
  }
  Side side;
  if (!sideOf(obj->outcode, side))
    return pairError(obj, __LINE__);
  unsigned char buf[8];
  const unsigned char* bytes = buf;
  int m;
  if (side.kind == kSingle && obj->out_no > 1) {
    /* Table-driven: the output T2 and its T3 cells. */
    uint32_t rule = 0;
    m = rscpT2Lookup(obj->out_no, scalar, &bytes, buf, &rule);
    if (m < 0) {
      if ((rule & 0x7F) != 72) {
        fprintf(stderr, "%s(%d;2754): rule=%ld. abort()\n", kIdent, __LINE__, (long)(rule & 0x7F));
        abort();
      }
      m = 0;
    }
  } else {
    m = encodeByKind(side.kind, side, scalar, buf, std::make_index_sequence<8>());
  }
  if (m == 0) {
    if (obj->use_c_subst && scalar != (uint32_t)obj->subst_code_U4) {
      int rc = rscpCPutU4(obj, out, outEnd, (uint32_t)obj->subst_code_U4);
      if (rc == 0)
        ++obj->noof_subst;
      return rc;
    }
    char p[32];
    snprintf(p, sizeof p, "&%08lx&", (unsigned long)scalar);
    return rscpe__error(RSCPENOCONV, 'C', -1, kIdent, 179, __LINE__, "character not possible", "CPP",
                        obj->outcode, 4, p, -1);
  }
  if (outEnd - *out < m) {
    char p[48];
    snprintf(p, sizeof p, "want&%d&must&%d&", m, (int)(outEnd - *out));
    return err(RSCPETOOLONG, 33, __LINE__, "char code longer than output buffer", "F42", p);
  }
  memcpy(*out, bytes, (size_t)m);
  *out += m;
  return 0;
}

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

int rscpRangeNumToBytes(const rscpRangeSeg* seg, uint32_t scalar, unsigned char* bytes, int* length, int room)
{
  if (seg->count < 1 || seg->count > 4)
    return 4;
  if (room < seg->count)
    return 1;
  if (scalar < seg->base)
    return 2;
  if (scalar > seg->last)
    return 3;
  uint32_t d = scalar - seg->base;
  for (int i = 0; i < seg->count; ++i) {
    uint32_t place = i == seg->count - 1 ? 1 : seg->mult[i];
    bytes[i] = (unsigned char)(d / place + seg->min[i]);
    d %= place;
  }
  *length = seg->count;
  return 0;
}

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

int rscpCInit(rscpCObj_t* obj, const char* incode, const char* outcode, int miss, int broken, int fill)
{
  int rc = rscpi_init_just_in_case("rscpCInit");
  *obj = kTemplate;
  memcpy(obj->incode, incode, 4);
  memcpy(obj->outcode, outcode, 4);
  rscpCSetMiss(obj, miss);
  obj->broken = broken;
  obj->fill_rest = fill;
  obj->do_filter = 0;
  obj->enforce_f1 = 1;
  obj->on_drop = 1;
  obj->ctrlcodes = 0;
  obj->ownCh = 1;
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
int rscpCSetFilter(rscpCObj_t* obj, unsigned char flag) { obj->do_filter = flag; return 0; }
int rscpCSetUseF1(rscpCObj_t* obj, int useF1) { obj->enforce_f1 = useF1; return 0; }
int rscpCGetUseF1(const rscpCObj_t* obj) { return obj != nullptr ? obj->enforce_f1 : 0; }
int rscpCSetDrop(rscpCObj_t* obj, int drop) { obj->on_drop = drop; return 0; }
int rscpCSetCtrlCodeCv(rscpCObj_t* obj, int value) { obj->ctrlcodes = value; return 0; }
int rscpCSetZorOwnChCv(rscpCObj_t* obj, int value) { obj->ownCh = value; return 0; }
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
int rscpCDeactivate(rscpCObj_t* obj) { obj->method = RSCP_METH_DEACTIVATED; return 0; }
const char* rscpCGetInCode(const rscpCObj_t* obj) { return obj->incode; }
const char* rscpCGetOutCode(const rscpCObj_t* obj) { return obj->outcode; }
const char* rscpCGetActiveInCode(const rscpCObj_t* obj) { return isActive(obj) ? obj->incode : "0000"; }
const char* rscpCGetActiveOutCode(const rscpCObj_t* obj) { return isActive(obj) ? obj->outcode : "0000"; }

int rscpCActivate(rscpCObj_t* obj)
{
  int rc = rscpi_init_just_in_case("rscpCActivate");
  if (rc != 0)
    return rc;
  const unsigned char* image = rscpGetCCC();
  const uint32_t generation = image != nullptr ? (uint32_t)cccI32(image, CCC_REORG_VERSION) : 0;
  if (rscpCActivateCacheLookup(obj, generation))
    return 0;
  Side in, out;
  for (int side = 0; side < 2; ++side) {
    const char* cp = side == 0 ? obj->incode : obj->outcode;
    bool known = rscpTCP00Find(cp) != nullptr;
    bool loaded = known && sideOf(cp, side == 0 ? in : out);
    if (!known) {
      char p[8];
      snprintf(p, sizeof p, "%.4s", cp);
      return err(RSCPENOCONV, side == 0 ? 22 : 37, __LINE__,
                 side == 0 ? "in character code unknown" : "out character code unknown", "F43", p);
    }
    if (!loaded) {
      char p[32];
      snprintf(p, sizeof p, "%.4s&%.4s&", obj->incode, obj->outcode);
      return err(RSCPENOCONV, 126, __LINE__, "unsupported pair", "CPR", p);
    }
  }
  obj->in_major = nlsKind(in.kind);
  obj->out_major = nlsKind(out.kind);
  obj->langu_dep_in_major = obj->in_major;
  obj->in_space = blankOf(in.kind);
  obj->out_space = blankOf(out.kind);
  obj->in_maxln = (uint8_t)(in.kind == kUtf8 ? 4 : in.kind == kUtf16B || in.kind == kUtf16L ? 4 : unitLength(in.kind));
  obj->out_maxln = (uint8_t)(out.kind == kUtf8 ? 4 : out.kind == kUtf16B || out.kind == kUtf16L ? 4 : unitLength(out.kind));
  obj->in_set = obj->out_set = 1;
  /* Table numbers: the input T1 and output T2 of a single-byte side; the
   * Unicode forms run without tables and keep 1. */
  obj->in_no = obj->out_no = 1;
  if (in.kind == kSingle)
    obj->in_no = rscpdlSlot(rscpdlFindEntry(obj->incode), 0).table;
  if (out.kind == kSingle)
    obj->out_no = rscpdlSlot(rscpdlFindEntry(obj->outcode), 4).table;
  memcpy(obj->used_incode, obj->incode, 4);
  memcpy(obj->used_outcode, obj->outcode, 4);
  /* Method by the pair of kinds; native order is little endian here. */
  int m = RSCP_METH_TAB;
  if (memcmp(obj->incode, obj->outcode, 4) == 0)
    m = RSCP_METH_DIRECT;
  else if (out.kind == kUtf8 && in.kind >= kUcs2B && in.kind <= kUcs4L) {
    static const int meth[] = {0, 0, RSCP_METH_U2SW_TO_U8, RSCP_METH_U2_TO_U8, RSCP_METH_U6SW_TO_U8,
                               RSCP_METH_U6_TO_U8, RSCP_METH_U4SW_TO_U8, RSCP_METH_U4_TO_U8};
    m = meth[in.kind];
  } else if (in.kind == kUtf8 && out.kind >= kUcs2B && out.kind <= kUcs4L) {
    static const int meth[] = {0, 0, RSCP_METH_U8_TO_U2SW, RSCP_METH_U8_TO_U2, RSCP_METH_U8_TO_U6SW,
                               RSCP_METH_U8_TO_U6, RSCP_METH_U8_TO_U4SW, RSCP_METH_U8_TO_U4};
    m = meth[out.kind];
  } else if ((in.kind == kUcs2B && out.kind == kUcs2L) || (in.kind == kUcs2L && out.kind == kUcs2B)) {
    m = RSCP_METH_U2_SWAP;
  } else if ((in.kind == kUcs4B && out.kind == kUcs4L) || (in.kind == kUcs4L && out.kind == kUcs4B)) {
    m = RSCP_METH_U4_SWAP;
  }
  obj->method = m;
  obj->active_major = obj->in_major;
  obj->timestamp = generation;
  rscpCActivateCacheStore(obj);
  return 0;
}

int rscpCConvert(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd)
{
  if (obj == nullptr)
    return err(RSCPENOCONV, 68, __LINE__, "missing char code param", "F38");
  if (!isActive(obj))
    return pairError(obj, __LINE__);
  char* o = *out;
  const char* i = *in;
  if (inEnd < i || outEnd < o)
    return err(RSCPEINVAL, 140, __LINE__, "overlapping buffers", "CP9");
  size_t inLen = (size_t)(inEnd - i);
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
  } else if (inLen > 0 && o < inEnd && i < outEnd) {
    /* Input and output overlap without sharing their start: writing would
     * overwrite input not yet read. */
    char p[64];
    snprintf(p, sizeof p, "rscpCConvert&%p&~&%p&", (void*)i, (void*)o);
    return err(RSCPEINVAL, 140, __LINE__, "overlapping buffers", "CP9", p);
  }
  const unsigned char* s = src;
  unsigned char* d = (unsigned char*)o;
  int rc = convertCore(obj, &d, (unsigned char*)outEnd, &s, srcEnd);
  *in += s - src;
  *out = (char*)d;
  return rc;
}

int rscpCConvertOneChar(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd)
{
  if (obj == nullptr)
    return err(RSCPENOCONV, 68, __LINE__, "missing char code param", "F38");
  if (obj->fill_rest >= rscpfill_and_trunc_spaces)
    return err(RSCPECALL, 308, __LINE__, "cannot count characters in trunc mode", "C??");
  int broken = obj->broken;
  if (broken == rscpbroken_like_miss)
    obj->broken = rscpbroken_stop_restartable;
  long u = obj->in_space.length >= 1 ? obj->in_space.length : 1;
  long v = obj->out_space.length >= 1 ? obj->out_space.length : 1;
  long inWin = u, outWin = v;
  int rc;
  for (;;) {
    char* i = *in;
    char* o = *out;
    char* inStop = inEnd - i < inWin ? inEnd : i + inWin;
    char* outStop = outEnd - o < outWin ? outEnd : o + outWin;
    rc = rscpCConvert(obj, &o, outStop, &i, inStop);
    bool consumed = i > *in;
    if (rc == 0 || ((rc == RSCPETOOLONG || rc == RSCPEUNIQ) && consumed)) {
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

int rscpCConvertLen(char* out, int* outLen, char* in, int* inLen, rscpCObj_t* obj)
{
  char* o = out;
  char* i = in;
  int rc = rscpCConvert(obj, &o, out + *outLen, &i, in + *inLen);
  *outLen = (int)(o - out);
  *inLen = (int)(i - in);
  return rc;
}

int rscpCConvertAndLocate(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd, int* substAdded,
                          int* inDone, int* outDone, char* failBytes, unsigned* failSize)
{
  char* out0 = *out;
  char* in0 = *in;
  unsigned char c = obj->use_c_subst, cp = obj->use_1_copy, one = obj->use_1_subst;
  int broken = obj->broken;
  auto restore = [&] {
    obj->use_c_subst = c;
    obj->use_1_copy = cp;
    obj->use_1_subst = one;
    obj->broken = broken;
  };
  rscpCSetMissBroken(obj, rscpmiss_stop, rscpbroken_stop_restartable);
  int rc = rscpCConvert(obj, out, outEnd, in, inEnd);
  if (inDone != nullptr)
    *inDone = (int)(*in - in0);
  if (outDone != nullptr)
    *outDone = (int)(*out - out0);
  if (rc == 0 || rc == RSCPETOOLONG || rc == RSCPEUNIQ) {
    if (failSize != nullptr)
      *failSize = 0;
    restore();
    return rc;
  }
  if (failSize != nullptr) {
    unsigned n = 0;
    if (failBytes != nullptr) {
      n = *failSize;
      if ((long)n > inEnd - *in)
        n = (unsigned)(inEnd - *in);
      memcpy(failBytes, *in, n);
    }
    *failSize = n;
  }
  rscpCSetMissBroken(obj, rscpmiss_substitute, rscpbroken_stop_restartable);
  uint32_t before = obj->noof_subst;
  *out = out0;
  *in = in0;
  rc = rscpCConvert(obj, out, outEnd, in, inEnd);
  if (substAdded != nullptr)
    *substAdded += (int)(obj->noof_subst - before);
  restore();
  return rc;
}

}  /* extern "C" */
