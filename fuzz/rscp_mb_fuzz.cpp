// Multibyte and ISO-2022 pages on random input: a random page read into
// UTF-8 or UTF-16 (or written from them), random miss/broken policies, and
// the input split at random points, each piece fed after the rest of the
// previous one as a caller does after "input character broken" under
// stop_restartable. Cursors must stay within their ranges and move
// forward; the buffers are sized exactly so that any write past an end is
// caught by the sanitizer. Decoding the whole input at once and piece by
// piece must give the same bytes under stop_restartable.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscp_fuzz_common.h"

namespace {

using rscpfuzz::Reader;
using rscpfuzz::check;

const char* const kPages[] = {"8000", "8004", "8100", "8200", "8300", "8340", "8400", "8450", "8500", "8599"};
const char* const kUni[] = {"4110", "4103", "4102"};

/* Converts in pieces; returns the output and whether it went through. */
bool pieces(rscpCObj_t& c, const std::string& in, const std::vector<size_t>& cuts, std::string& out)
{
  std::string pending;
  size_t pos = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    size_t end = k < cuts.size() ? cuts[k] : in.size();
    if (end < pos)
      continue;
    pending += in.substr(pos, end - pos);
    pos = end;
    std::vector<char> buf(pending.size() * 12 + 16);
    char* i = pending.data();
    char* o = buf.data();
    int rc = rscpCConvert(&c, &o, buf.data() + buf.size(), &i, pending.data() + pending.size());
    check(i >= pending.data() && i <= pending.data() + pending.size());
    check(o >= buf.data() && o <= buf.data() + buf.size());
    out.append(buf.data(), (size_t)(o - buf.data()));
    if (rc != 0 && !(rc == RSCPEUNIQ && k < cuts.size()))
      return false;
    pending.erase(0, (size_t)(i - pending.data()));
  }
  return pending.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static bool started = (rscpi_init(-1), true);
  (void)started;
  Reader r{data, size};
  const char* page = kPages[r.byte() % 10];
  const char* uni = kUni[r.byte() % 3];
  bool decode = r.byte() & 1;
  int miss = r.byte() % 4;
  int broken = r.byte() % 3;
  rscpCObj_t c;
  rscpCInit(&c, decode ? page : uni, decode ? uni : page, miss, broken, rscpfill_never);
  rscpCSetCtrlCodeCv(&c, r.byte() & 1);
  if (rscpCActivate(&c) != 0)
    return 0;
  std::vector<size_t> cuts;
  for (int k = r.byte() % 6; k > 0; --k)
    cuts.push_back(r.byte());
  std::string in((const char*)r.p, r.n);
  for (size_t& cut : cuts)
    cut = in.empty() ? 0 : cut % (in.size() + 1);
  std::sort(cuts.begin(), cuts.end());
  // Windows of random size: every output end and input end respected.
  {
    std::vector<char> src(in.begin(), in.end());
    size_t room = cuts.empty() ? in.size() : cuts[0];
    std::vector<char> out(room);
    char* i = src.data();
    char* o = out.data();
    int rc = rscpCConvert(&c, &o, out.data() + out.size(), &i, src.data() + src.size());
    check(i >= src.data() && i <= src.data() + src.size());
    check(o >= out.data() && o <= out.data() + out.size());
    check(rc == 0 || rc == RSCPETOOLONG || rc == RSCPEUNIQ || rc == RSCPENOCONV);
  }
  if (broken != rscpbroken_stop_restartable)
    return 0;
  // Decoding resumes in the ISO-2022 set the previous piece left.
  rscpCObj_t whole = c, split = c;
  std::string a, b;
  bool okA = pieces(whole, in, {}, a);
  bool okB = pieces(split, in, cuts, b);
  if (okA && okB && decode)
    check(a == b);
  return 0;
}
