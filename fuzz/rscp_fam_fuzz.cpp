// Direct conversion between multibyte pages (Shift-JIS, EUC-JP, 7-bit JIS
// and the Chinese and Korean pages) on random input, policies and output
// room: cursors stay within their ranges, nothing is written past the
// exactly sized output, and the result is one the routine may give. With
// room enough and the input converted whole, a smaller room gives a prefix
// of the same output. Into ISO-2022-JP, calls repeated on 32 with fresh
// output of the smaller room give the bytes of ample room, the input in two
// pieces with the output kept open between them (as zcp reads its input)
// gives them too, and output handed back as final ends closed.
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

int convert(rscpCObj_t c, const std::string& in, size_t room, std::string& out, size_t& used,
            int kind = rscpcOutGoesOn)
{
  std::vector<char> src(in.begin(), in.end()), dst(room);
  char* i = src.data();
  char* o = dst.data();
  int rc = rscpcConvertAs(&c, &o, dst.data() + dst.size(), &i, src.data() + src.size(), kind);
  check(i >= src.data() && i <= src.data() + src.size());
  check(o >= dst.data() && o <= dst.data() + dst.size());
  check(rc == 0 || rc == RSCPETOOLONG || rc == RSCPEUNIQ || rc == RSCPENOCONV);
  out.assign(dst.data(), (size_t)(o - dst.data()));
  used = (size_t)(i - src.data());
  return rc;
}

/* Calls on one object with room bytes each, repeated on 32 while they
 * make progress: the result, the output joined. */
int convertInRooms(rscpCObj_t c, const std::string& in, size_t room, std::string& out)
{
  std::vector<char> src(in.begin(), in.end());
  char* i = src.data();
  int rc = RSCPETOOLONG;
  out.clear();
  for (size_t calls = 0; rc == RSCPETOOLONG && calls < 4 * in.size() + 16; ++calls) {
    std::vector<char> dst(room);
    char* o = dst.data();
    char* before = i;
    rc = rscpCConvert(&c, &o, dst.data() + dst.size(), &i, src.data() + src.size());
    out.append(dst.data(), (size_t)(o - dst.data()));
    if (rc == RSCPETOOLONG && i == before && o == dst.data())
      break;
  }
  return rc;
}

/* The input cut in two at cut, under stop_restartable: the second piece is
 * fed after what the first left, and the output set in force at the end of
 * the first stays open for it. The result of the last call (512 when input
 * is left), the output joined. */
int convertInPieces(rscpCObj_t c, const std::string& in, size_t cut, std::string& out)
{
  c.broken = rscpbroken_stop_restartable;
  std::string pending = in.substr(0, cut);
  int rc = 0;
  out.clear();
  for (int k = 0; k < 2; ++k) {
    if (k == 1)
      pending += in.substr(cut);
    std::vector<char> dst(pending.size() * 8 + 16);
    char* i = pending.data();
    char* o = dst.data();
    rc = rscpCConvert(&c, &o, dst.data() + dst.size(), &i, pending.data() + pending.size());
    if (k == 0 && (rc == 0 || rc == RSCPEUNIQ))
      rscpCKeepOutputOpen(&c, dst.data(), &o);
    out.append(dst.data(), (size_t)(o - dst.data()));
    if (rc != 0 && !(k == 0 && rc == RSCPEUNIQ))
      return rc;
    pending.erase(0, (size_t)(i - pending.data()));
  }
  return pending.empty() ? rc : RSCPEUNIQ;
}

/* ISO-2022-JP text that ends in ASCII or JIS-Roman. */
bool jisClosed(const std::string& s)
{
  size_t at = s.rfind('\x1b');
  return at == std::string::npos || s.compare(at, 3, "\x1b(B") == 0 || s.compare(at, 3, "\x1b(J") == 0;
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
  if (strcmp(to, "8200") == 0 && strcmp(from, "8200") != 0 && in.find('\x1b') == std::string::npos && miss != 3) {
    std::string rooms, final;
    size_t usedFinal;
    if (rcAll == 0 && room >= 8 && convertInRooms(c, in, room, rooms) == 0)
      check(rooms == all);
    std::string pieces, whole;
    rscpCObj_t restartable = c;
    restartable.broken = rscpbroken_stop_restartable;
    size_t usedWhole;
    if (convert(restartable, in, in.size() * 8 + 16, whole, usedWhole) == 0 &&
        convertInPieces(c, in, in.empty() ? 0 : room % (in.size() + 1), pieces) == 0)
      check(pieces == whole);
    convert(c, in, room, final, usedFinal, rscpcOutFinal);
    check(jisClosed(final));
  }
  (void)usedAll;
  (void)usedPart;
  return 0;
}
