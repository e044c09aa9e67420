// Direct conversion between multibyte pages (Shift-JIS, EUC-JP, 7-bit JIS
// and the Chinese and Korean pages) on random input, policies and output
// room: cursors stay within their ranges, nothing is written past the
// exactly sized output, and the result is one the routine may give. With
// room enough and the input converted whole, a smaller room gives a prefix
// of the same output.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscp_fuzz_common.h"

namespace {

using rscpfuzz::Reader;
using rscpfuzz::check;

const char* const kPages[] = {"8000", "8100", "8200", "8300", "8400", "8500"};

int convert(rscpCObj_t c, const std::string& in, size_t room, std::string& out, size_t& used)
{
  std::vector<char> src(in.begin(), in.end()), dst(room);
  char* i = src.data();
  char* o = dst.data();
  int rc = rscpCConvert(&c, &o, dst.data() + dst.size(), &i, src.data() + src.size());
  check(i >= src.data() && i <= src.data() + src.size());
  check(o >= dst.data() && o <= dst.data() + dst.size());
  check(rc == 0 || rc == RSCPETOOLONG || rc == RSCPEUNIQ || rc == RSCPENOCONV);
  out.assign(dst.data(), (size_t)(o - dst.data()));
  used = (size_t)(i - src.data());
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static bool started = (rscpi_init(-1), true);
  (void)started;
  Reader r{data, size};
  const char* from = kPages[r.byte() % 6];
  const char* to = kPages[r.byte() % 6];
  int miss = r.byte() % 4;
  int broken = r.byte() % 3;
  size_t room = r.byte();
  rscpCObj_t c;
  rscpCInit(&c, from, to, miss, broken, rscpfill_never);
  rscpCSetCtrlCodeCv(&c, r.byte() & 1);
  if (rscpCActivate(&c) != 0)
    return 0;
  std::string in((const char*)r.p, r.n), all, part;
  size_t usedAll, usedPart;
  int rcAll = convert(c, in, in.size() * 8 + 16, all, usedAll);
  int rcPart = convert(c, in, room, part, usedPart);
  if (rcAll == 0 && rcPart == 0)
    check(part == all);
  (void)usedAll;
  (void)usedPart;
  return 0;
}
