/* CPIC conversion: the short texts of a CPIC exchange copied as they are
 * or converted between two code pages through a temporary converter
 * object, with the fallbacks that keep the exchange going. */
#include <stdio.h>
#include <string.h>

#include "rscpcdiag.h"
#include "rscperr.h"
#include "zorstr.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcpic.cpp#1 $ NOT thread safe";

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

int rscpCpicCCCConvert(char** out, char* outEnd, char** in, char* inEnd, const char* outcode, const char* incode)
{
  rscpCObj_t obj;
  int rc = rscpCInit(&obj, incode, outcode, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
  if (rc == 0)
    rc = rscpCSetCtrlCodeCv(&obj, 1);
  if (rc == 0)
    rc = rscpCActivate(&obj);
  if (rc == 0)
    rc = rscpCConvert(&obj, out, outEnd, in, inEnd);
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

}  /* extern "C" */
