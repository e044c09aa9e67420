/* Conversion variants on top of the conversion routine: one input base
 * unit at a time (each unconvertible unit becomes '#'), and the neutral
 * calls whose 16-bit buffers always hold big-endian units whatever the byte
 * order of the pages, the A variant also aligning and blank-filling its
 * output. */
#include <stdio.h>
#include <string.h>

#include "rscpc.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"
#include "zorstr.h"

// Runs text through a converter object either one input unit at a time or with 16-bit units held
// big-endian on the caller's side. Both ways first activate the object if needed and load its
// blanks, because a blank's length serves as the unit width. The neutral path copies and swaps the
// input where needed, converts, hands the result to the caller's buffer and swaps it there. The
// caller's pointers advance by what was read and written even when the conversion routine returns
// an error.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcneu.cpp#1 $ NOT thread safe";

namespace {

int report(int code, int number, int line, const char* text, const char* id, const char* p1 = nullptr,
           const char* p2 = nullptr)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, p1, p1 ? -1 : 0, p2, p2 ? -1 : 0);
}

bool active(const rscpCObj_t* obj) { return obj->method >= 2 && obj->method <= 49; }

int ready(rscpCObj_t* obj)
{
  if (obj == nullptr)
    return report(RSCPENOCONV, 141, __LINE__, "missing char code param", "F38");
  return active(obj) ? 0 : rscpCActivate(obj);
}

// The same two majors that rscpKindiOfCP classes as 2-byte little-endian; their units must be
// turned between the page and the big-endian caller side.
bool swapped(int major) { return major == 14 || major == 16; }

void swapUnits(unsigned char* p, size_t n)
{
  for (size_t i = 0; i + 1 < n; i += 2) {
    unsigned char t = p[i];
    p[i] = p[i + 1];
    p[i + 1] = t;
  }
}

/* Memory for a work range: the call's area when it fits, else the
 * allocation hook. */
struct Work {
  unsigned char* p = nullptr;
  // True only for memory from the hook. The destructor frees by this flag, so a pointer into the
  // caller's area is never passed to Free.
  bool allocated = false;
  ~Work()
  {
    if (allocated)
      rscphHookTable.Free(2, p, 254, -1);
  }
  bool take(unsigned char* area, size_t areaSize, size_t size, bool forceAlloc)
  {
    if (!forceAlloc && size <= areaSize) {
      p = area;
      return true;
    }
    p = (unsigned char*)rscphHookTable.Alloc(2, 0, "RSCPCCC ", size ? size : 1, 222, -1);
    allocated = p != nullptr;
    return allocated;
  }
};

int neutral(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd, bool aVariant)
{
  const char* name = aVariant ? "rscpCConvertNeutralA" : "rscpCConvertNeutral";
  if (out == nullptr || in == nullptr || *out == nullptr || *in == nullptr)
    return report(RSCPEINVAL, 150, __LINE__, "missing buffer", "CP9", name);
  if (*out == *in) {
    char p[80];
    snprintf_sR(p, sizeof p, "%s&%p&==&%p&", name, (void*)*out, (void*)*in);
    return report(RSCPEINVAL, 151, __LINE__, "overlapping buffers", "CP9", p);
  }
  // Empty input succeeds before the object is looked at, so even a null object gives 0 here.
  if (inEnd <= *in)
    return 0;
  int rc = ready(obj);
  if (rc != 0)
    return rc;
  if (obj->in_space.length < 1)
    obj->in_space = getSpaceOfCP(obj->incode);
  if (obj->out_space.length < 1)
    obj->out_space = getSpaceOfCP(obj->outcode);
  const int uIn = obj->in_space.length, uOut = obj->out_space.length;
  // Swapping and realigning below handle 2-byte units only, so a 4-byte page on either side is
  // refused.
  if (uIn == 4 || uOut == 4)
    return report(RSCPENOCONV, 152, __LINE__, aVariant ? "rscpCConvertNeutralA with UCS4 (not impl)"
                                                       : "rscpCConvertNeutral with UCS4 (not impl)",
                  "F2K", "UCS4", "... ");
  size_t inLen = (size_t)(inEnd - *in);
  if (uIn == 2 && inLen % 2 != 0) {
    char p[32];
    snprintf_sR(p, sizeof p, "%ld&", (long)inLen);
    return report(RSCPEINVAL, 153, __LINE__, "Unicode and odd bytes", "CP7", p);
  }
  // The skipped byte is not written but stays counted in *out: a buffer starting at 0x1001
  // receives its first unit at 0x1002.
  if (aVariant && uOut == 2 && ((uintptr_t)*out & 1)) {
    if (outEnd - *out < 1)
      return report(RSCPETOOLONG, 154, __LINE__, "no room for the output", "CP7");
    ++*out;
  }
  unsigned char area[2048];
  size_t areaUsed = 0;
  Work inWork, outWork;
  unsigned char* src = (unsigned char*)*in;
  bool inSwap = uIn == 2 && swapped(obj->in_major);
  if (uIn == 2 && (inSwap || ((uintptr_t)*in & 1))) {
    if (!inWork.take(area, sizeof area, inLen, aVariant)) {
      char p[32];
      snprintf_sR(p, sizeof p, "%ld&", (long)inLen);
      return report(RSCPEINTERN, 155, __LINE__, "not enough memory", "CP8", p);
    }
    memcpy(inWork.p, src, inLen);
    if (inSwap)
      swapUnits(inWork.p, inLen);
    // Marks the area as taken. The output side is then offered size 0 and goes to the hook unless
    // its length is 0 too, so the two copies cannot overlap.
    if (inWork.p == area)
      areaUsed = inLen;
    src = inWork.p;
  }
  // An end at or before the start becomes 0; a negative difference would turn into a huge size_t.
  size_t outLen = outEnd > *out ? (size_t)(outEnd - *out) : 0;
  unsigned char* dst = (unsigned char*)*out;
  bool outSwap = uOut == 2 && swapped(obj->out_major);
  bool outCopy = uOut == 2 && (outSwap || ((uintptr_t)*out & 1));
  if (outCopy) {
    if (!outWork.take(area + areaUsed, areaUsed ? 0 : sizeof area, outLen, false)) {
      char p[32];
      snprintf_sR(p, sizeof p, "%ld&", (long)outLen);
      return report(RSCPEINTERN, 155, __LINE__, "not enough memory", "CP8", p);
    }
    dst = outWork.p;
  }
  char* s = (char*)src;
  char* d = (char*)dst;
  rc = rscpCConvert(obj, &d, (char*)dst + outLen, &s, (char*)src + inLen);
  size_t produced = (size_t)(d - (char*)dst), consumed = (size_t)(s - (char*)src);
  if (outCopy)
    memcpy(*out, dst, produced);
  unsigned char* o = (unsigned char*)*out;
  if (aVariant && uOut >= 1) {
    /* Fill with output blanks up to as many units as input units read. */
    size_t want = consumed / (size_t)uIn * (size_t)uOut;
    // Example: 4 bytes read from a page with 1-byte units give want = 8 for a 2-byte output page;
    // if only 4 bytes were produced, two blanks follow, or fewer when the room ends.
    while (produced < want && produced + (size_t)uOut <= outLen) {
      memcpy(o + produced, obj->out_space.bytes, (size_t)uOut);
      produced += (size_t)uOut;
    }
  }
  // Comes after the blank fill so that the blanks are turned together with the converted units.
  if (outSwap)
    swapUnits(o, produced);
  *out += produced;
  *in += consumed;
  return rc;
}

}  // namespace

extern "C" {

int rscpCConvertByUnits(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd)
{
  int rc = ready(obj);
  if (rc != 0)
    return rc;
  if (obj->in_space.length < 1)
    obj->in_space = getSpaceOfCP(obj->incode);
  const int u = obj->in_space.length;
  if (u < 1)
    return report(RSCPEUNIQ, 173, __LINE__, "self->ccci_in_space.balg no set", "CPX");
  if (inEnd - *in < u)
    return report(RSCPEUNIQ, 174, __LINE__, "less than one char", "CPW");
  while (inEnd - *in >= u) {
    char* unitEnd = *in + u;
    rc = rscpCConvert(obj, out, outEnd, in, unitEnd);
    if (rc == 0)
      continue;
    // Only these two results lead to a substitute; any other one ends the loop with *in still
    // short of unitEnd or wherever the converter left it.
    if (rc != RSCPEUNIQ && rc != RSCPENOCONV)
      return rc;
    rc = rscpCEncodeCharNo(obj, out, outEnd, 35);
    if (rc != 0)
      return rc;
    *in = unitEnd;
  }
  // Whole units are already converted by now: 5 bytes with 2-byte units give two conversions, then
  // this error for the last byte.
  if (*in < inEnd)
    return report(RSCPEUNIQ, 170, __LINE__, "half of base character unit?", "CPW");
  return 0;
}

int rscpCConvertNeutral(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd)
{
  return neutral(obj, out, outEnd, in, inEnd, false);
}

int rscpCConvertNeutralA(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd)
{
  return neutral(obj, out, outEnd, in, inEnd, true);
}

}  // extern "C"
