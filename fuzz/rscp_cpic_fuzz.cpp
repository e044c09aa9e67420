// CPIC conversions on random wire texts: the first byte picks the call and
// the local page, the second the output room; the rest is the text. The
// result must be 0, 1 or 32, the cursors must stay inside their buffers,
// and the byte steps must take exactly what they give.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rscpcdiag.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscp_fuzz_common.h"

namespace {

using rscpfuzz::check;

const char* const kLocal[] = {"1100", "1103", "1160", "0120", "1127", "1401", "9999", "4110"};

void quiet(const char*, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static bool started = false;
  if (!started) {
    rscpe__set_output(quiet, 1);
    rscpi_init(-1);
    started = true;
  }
  if (size < 2)
    return 0;
  const char* local = kLocal[data[0] & 7];
  const int op = (data[0] >> 3) % 5;
  const size_t room = (size_t)data[1] * 12;
  std::vector<unsigned char> in(data + 2, data + size), out(room + 1);
  unsigned char* const ib = in.data();
  unsigned char* const ie = ib + in.size();
  unsigned char* const ob = out.data();
  unsigned char* const oe = ob + room;
  unsigned char *i = ib, *o = ob;
  char *ci = reinterpret_cast<char*>(ib), *co = reinterpret_cast<char*>(ob);
  int r;
  switch (op) {
    case 0: r = rscpCpicF1ToEbcdic(&o, oe, &i, ie, local); break;
    case 1: r = rscpCpicF1FromEbcdic(&o, oe, &i, ie, local); break;
    case 2: r = rscpCpicF1Convert(&o, oe, &i, ie, kLocal[data[1] & 7], local); break;
    case 3:
      r = rscpCpicEbcdicToU16(&co, reinterpret_cast<char*>(oe), &i, ie, local);
      o = reinterpret_cast<unsigned char*>(co);
      break;
    default:
      r = rscpCpicU16ToEbcdic(&o, oe, &ci, reinterpret_cast<char*>(ie), local);
      i = reinterpret_cast<unsigned char*>(ci);
      break;
  }
  check(r == 0 || r == RSCPEINTERN || r == RSCPETOOLONG);
  check(i >= ib && i <= ie && o >= ob && o <= oe);
  if (op <= 2)
    check(i - ib == o - ob);
  if (op == 3)
    check((o - ob) % 2 == 0);
  if (r == 0)
    check(i == ie);
  return 0;
}
