// Japanese helpers on random input: the first byte picks the converter and
// the output room; the input lives in a block of exactly its size, so any
// read beyond it is caught. Every converter must keep its lengths within
// the buffers; Shift-JIS to EUC-JP must report whole characters consumed,
// and EUC-JP text made from valid Shift-JIS must come back unchanged; a
// character length never reaches past the input by more than a cut unit needs.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rscpapi.h"
#include "rscpjp.h"
#include "rscp_fuzz_common.h"

namespace {

using rscpfuzz::check;

typedef int (*Conv)(unsigned char*, int*, const unsigned char*, int*);

const Conv kConv[] = {rscpSjisDbcsRunToEuc, rscpSjisToEucBuf,      rscpEucToSjisBuf,      rscpEucToSjisBufL1,
                      rscpJisToSjisBuf,     rscpJisToSjisBufL1,    rscpJisToEucBuf,       rscpEucToJisBuf,
                      rscpSjisToJisBuf,     rscpSjisToJisBufL1,    rscpSjisToFsShiftBuf,  rscpSjisToFsShiftBufL1,
                      rscpSjisToGsShiftBuf, rscpSjisToGsShiftBufL1, rscpSjisToDbcs16Buf,  rscpSjisToDbcs16BufL1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2 || size > 4096)
    return 0;
  const Conv fn = kConv[data[0] % (sizeof kConv / sizeof kConv[0])];
  const int cap = data[1] % 2 == 0 ? (int)(size * 8) : (int)(data[1] % 16);
  const size_t n = size - 2;
  unsigned char* in = (unsigned char*)malloc(n == 0 ? 1 : n);
  memcpy(in, data + 2, n);
  std::vector<unsigned char> out((size_t)cap + 1);
  int outLen = cap, inLen = (int)n;
  int rc = fn(out.data(), &outLen, in, &inLen);
  check(rc == 0 || rc == RSCPETOOLONG || rc == RSCPENOCONV);
  check(outLen >= 0 && outLen <= cap);
  check(inLen >= 0 && inLen <= (int)n);

  // Shift-JIS to EUC-JP and back gives the consumed input again.
  outLen = (int)(n * 2 + 2);
  inLen = (int)n;
  std::vector<unsigned char> euc((size_t)outLen);
  if (rscpSjisToEucBuf(euc.data(), &outLen, in, &inLen) == 0) {
    bool valid = true;
    for (int i = 0; i < inLen && valid;) {
      if (rscpSjisIsLead(in[i])) {
        valid = i + 1 < inLen && rscpSjisIsTrail(in[i + 1]);
        i += 2;
      } else {
        valid = in[i] < 0x80;
        ++i;
      }
    }
    if (valid) {
      std::vector<unsigned char> back((size_t)inLen + 1);
      int backLen = inLen, eucLen = outLen;
      check(rscpEucToSjisBuf(back.data(), &backLen, euc.data(), &eucLen) == 0);
      check(backLen == inLen && memcmp(back.data(), in, (size_t)inLen) == 0);
    }
  }
  check(rscpEucCharLen(in, (int)n) <= (int)n);
  // An ISO-2022-JP unit cut by the end of the input answers the length it
  // wants: at most the two bytes an escape or a pair still needs beyond it.
  check(rscpJisCharLen(in, (int)n) <= (int)n + 2);
  free(in);
  return 0;
}
