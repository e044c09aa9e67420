/* CPIC conversion: the short texts of a CPIC exchange, whose wire form is
 * the EBCDIC code page 0100, copied as they are, translated byte by byte
 * through the F1 classifier's tables, or converted to and from UTF-16
 * through a temporary converter object, with the fallbacks that keep the
 * exchange going. */
#include <stdio.h>
#include <string.h>

#include "rscpcdiag.h"
#include "rscperr.h"
#include "rscpf1.h"
#include "rscpint.h"
#include "zorstr.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcpic.cpp#1 $ NOT thread safe";

namespace {

const char kEbcdic[] = "0100";
const char kU16[] = "4103";
/* Size of the intermediate buffer of the three-step conversions. */
constexpr long kStep = 1024;

/* The single-byte page every character of the EBCDIC wire form has a place
 * in; the byte step goes there when the local page is a multibyte one. */
const char kLatin1[] = "1100";

/* A page of the catalogue whose characters take more than one byte: a byte
 * table cannot translate into or out of it. */
bool multibytePage(const char* cp)
{
  rscpMBInfo info;
  return rscpMBInfoInit(&info, cp) == 0 && rscpMBInfoMaxCharLen(&info) > 1;
}

/* The page between the byte step and the converter. */
const char* bytePage(const char* localCp) { return multibytePage(localCp) ? kLatin1 : localCp; }

/* The 7-bit fallback of a unit or byte that could not be converted. */
unsigned char fallback(unsigned v) { return v < 0x80 ? (unsigned char)v : '#'; }

}  // namespace

extern "C" {

int rscpCpicCopy(char* dst, size_t dstLen, const char* src, size_t srcLen, size_t* inDone, size_t* outDone)
{
  size_t n = srcLen < dstLen ? srcLen : dstLen;
  if (n > 0)
    memmove(dst, src, n);
  if (inDone)
    *inDone = n;
  if (outDone)
    *outDone = n;
  if (srcLen <= dstLen)
    return 0;
  char p[80];
  snprintf_sR(p, sizeof p, "i-len&%ld&o-len&%ld&&", (long)srcLen, (long)dstLen);
  return rscpe__error(RSCPETOOLONG, 'C', -1, kIdent, __LINE__, __LINE__, "Conversion for CPIC failed", "F42", p, -1,
                      nullptr, 0);
}

int rscpCpicCopy2(char* dst, size_t dstLen, const char* src, size_t srcLen, size_t* inDone, size_t* outDone)
{
  return rscpCpicCopy(dst, dstLen, src, srcLen, inDone, outDone);
}

int rscpCpicF1Convert(unsigned char** dst, unsigned char* dstEnd, unsigned char** src, unsigned char* srcEnd,
                      const char* toCp, const char* fromCp)
{
  const long room = dstEnd - *dst, have = srcEnd - *src;
  const long n = room < have ? (room < 0 ? 0 : room) : (have < 0 ? 0 : have);
  int result = room < have ? RSCPETOOLONG : 0;
  unsigned char* table = nullptr;
  /* Bytes of a multibyte page are not characters: no byte table applies. */
  const int r = multibytePage(fromCp) || multibytePage(toCp)
                    ? RSCPF1_MULTIBYTE
                    : rscpf1CheckPair(fromCp, toCp, &table, nullptr, 1) &
                          ~(RSCPF1_SOMEWHAT_SIMILAR | RSCPF1_SIMILAR_BY_UNIFICATION);
  if (r == RSCPF1_TABLE && table != nullptr) {
    for (long i = 0; i < n; ++i)
      (*dst)[i] = table[(*src)[i]];
  } else {
    if (r != 0) {
      char p[64];
      snprintf_sR(p, sizeof p, "%*.*s&%*.*s&%s&%s&", 4, 4, fromCp, 4, 4, toCp, "F1", "F1");
      (void)rscpe__error(RSCPEINTERN, 'C', -1, kIdent, __LINE__, __LINE__,
                         "Conversion from/to CPIC (EBCDIC) with F1 converter failed", "CPR", p, -1, nullptr, 0);
      result = RSCPEINTERN;
    }
    if (n > 0 && *dst != *src)
      memmove(*dst, *src, (size_t)n);
  }
  *dst += n;
  *src += n;
  return result;
}

int rscpCpicF1FromEbcdic(unsigned char** dst, unsigned char* dstEnd, unsigned char** src, unsigned char* srcEnd,
                         const char* toCp)
{
  return rscpCpicF1Convert(dst, dstEnd, src, srcEnd, toCp, kEbcdic);
}

int rscpCpicF1FromEbcdic2(unsigned char** dst, unsigned char* dstEnd, unsigned char** src, unsigned char* srcEnd,
                          const char* toCp)
{
  return rscpCpicF1FromEbcdic(dst, dstEnd, src, srcEnd, toCp);
}

int rscpCpicF1ToEbcdic(unsigned char** dst, unsigned char* dstEnd, unsigned char** src, unsigned char* srcEnd,
                       const char* fromCp)
{
  return rscpCpicF1Convert(dst, dstEnd, src, srcEnd, kEbcdic, fromCp);
}

int rscpCpicF1ToEbcdic2(unsigned char** dst, unsigned char* dstEnd, unsigned char** src, unsigned char* srcEnd,
                        const char* fromCp)
{
  return rscpCpicF1ToEbcdic(dst, dstEnd, src, srcEnd, fromCp);
}

int rscpCpicCCCConvert(char** out, char* outEnd, char** in, char* inEnd, const char* outcode, const char* incode)
{
  rscpCObj_t obj;
  int rc = rscpCInit(&obj, incode, outcode, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
  if (rc == 0)
    rc = rscpCSetCtrlCodeCv(&obj, 1);
  if (rc == 0)
    rc = rscpCActivate(&obj);
  if (rc == 0)
    rc = rscpcConvertAs(&obj, out, outEnd, in, inEnd, rscpcOutFinal); /* the object ends here */
  if (rc == 0)
    return rscpCDeactivate(&obj);
  char p[80];
  snprintf_sR(p, sizeof p, "%*.*s&%*.*s&%s&%s&", 4, 4, incode, 4, 4, outcode, "CCC", "CCC");
  (void)rscpe__error(rc, 'C', -1, kIdent, __LINE__, __LINE__,
                     "Conversion from/to NonUnicode system code page for CPIC with CCC converter failed", "CPR", p, -1,
                     nullptr, 0);
  rscpCDeactivate(&obj);
  return rc == RSCPETOOLONG ? RSCPETOOLONG : RSCPEINTERN;
}

int rscpCpicEbcdicToU16(char** out, char* outEnd, unsigned char** in, unsigned char* inEnd, const char* localCp)
{
  unsigned char step[kStep];
  long size = (outEnd - *out) / 2;
  if (size > kStep)
    size = kStep;
  if (size < 0)
    size = 0;
  unsigned char* const inStart = *in;
  unsigned char* filled = step;
  const char* page = bytePage(localCp);
  const int r1 = rscpCpicF1Convert(&filled, step + size, in, inEnd, page, kEbcdic);
  char* from = reinterpret_cast<char*>(step);
  char* const stepEnd = reinterpret_cast<char*>(filled);
  int r2 = rscpCpicCCCConvert(out, outEnd, &from, stepEnd, kU16, page);
  if (r2 != 0 && r2 != RSCPETOOLONG)
    for (; from < stepEnd && outEnd - *out >= 2; ++from) {
      *(*out)++ = (char)fallback((unsigned char)*from);
      *(*out)++ = 0;
    }
  /* The byte steps are one to one: input that did not reach the output is
   * handed back to the caller instead of being dropped. */
  *in = inStart + (from - reinterpret_cast<char*>(step));
  return r1 != 0 ? r1 : r2;
}

int rscpCpicU16ToEbcdic(unsigned char** out, unsigned char* outEnd, char** in, char* inEnd, const char* localCp)
{
  char step[kStep];
  long size = outEnd - *out;
  if (size > kStep)
    size = kStep;
  if (size < 0)
    size = 0;
  char* filled = step;
  const char* page = bytePage(localCp);
  const int r1 = rscpCpicCCCConvert(&filled, step + size, in, inEnd, page, kU16);
  if (r1 != 0 && r1 != RSCPETOOLONG)
    for (; inEnd - *in >= 2 && filled < step + size; *in += 2) {
      const unsigned unit = (unsigned char)(*in)[0] | (unsigned)(unsigned char)(*in)[1] << 8;
      *filled++ = (char)fallback(unit);
    }
  unsigned char* from = reinterpret_cast<unsigned char*>(step);
  const int r3 = rscpCpicF1Convert(out, outEnd, &from, reinterpret_cast<unsigned char*>(filled), kEbcdic, page);
  return r1 != 0 ? r1 : r3;
}

}  /* extern "C" */
