// Multibyte and ISO-2022 pages on random input: every multibyte page read
// into UTF-8, UTF-16 or a single-byte page (the tunnel) or written from
// them, random miss/broken policies, and the input split at random points,
// each piece fed after the rest of the previous one as a caller does after
// "input character broken" under stop_restartable. Cursors must stay within
// their ranges and move forward; the buffers are sized exactly so that any
// write past an end is caught by the sanitizer. The whole input converted
// at once, the same converted with an output room of 1 to 9 bytes (the
// call repeated with fresh output after each 32), and under stop_restartable
// the input converted piece by piece must give the same text, the same
// result and the same stop: ISO-2022 output (8200, 8599) is read back
// through the library and compared as text, since its escapes may be
// placed otherwise; Unicode output must be well-formed unless bytes are
// copied on a miss.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscphook.h"
#include "rscp_fuzz_common.h"

namespace {

using rscpfuzz::Reader;
using rscpfuzz::check;

const char* const kPages[] = {"8000", "8004", "8100", "8200", "8300", "8304", "8340", "8341", "8344",
                              "8345", "8400", "8402", "8404", "8450", "8500", "8504", "8599"};
const char* const kOther[] = {"4110", "4103", "4102", "1100"};

/* GB18030's four-byte rows need a table image above the default size. */
const char* parameter(const char* name) { return strcmp(name, "rsts/ccc/cachesize") == 0 ? "16000000" : nullptr; }

/* Converts in pieces; returns the output and whether it went through. An
 * ISO-2022 set in force at the end of a piece stays open for the next. */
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
    if (k < cuts.size() && (rc == 0 || rc == RSCPEUNIQ))
      rscpCKeepOutputOpen(&c, buf.data(), &o);
    out.append(buf.data(), (size_t)(o - buf.data()));
    if (rc != 0 && !(rc == RSCPEUNIQ && k < cuts.size()))
      return false;
    pending.erase(0, (size_t)(i - pending.data()));
  }
  return pending.empty();
}

struct Run {
  int rc = 0;
  size_t consumed = 0;
  std::string out;
  bool stalled = false;
};

/* The whole input with an output room of `room` bytes: the call repeated
 * with fresh output while it returns 32 and moves; a call that moves
 * neither cursor (a character longer than the room) stalls the run. */
Run withRoom(rscpCObj_t& c, const std::string& in, size_t room)
{
  Run run;
  std::vector<char> src(in.begin(), in.end());
  char* i = src.data();
  char* const end = src.data() + src.size();
  for (size_t calls = 0; calls < 8 * in.size() + 16; ++calls) {
    std::vector<char> out(room);
    char* o = out.data();
    char* before = i;
    run.rc = rscpCConvert(&c, &o, out.data() + out.size(), &i, end);
    check(i >= before && i <= end);
    check(o >= out.data() && o <= out.data() + out.size());
    run.out.append(out.data(), (size_t)(o - out.data()));
    run.consumed = (size_t)(i - src.data());
    if (run.rc != RSCPETOOLONG)
      return run;
    if (i == before && o == out.data())
      break;
  }
  run.stalled = true;
  return run;
}

bool shifted(const char* page) { return strcmp(page, "8200") == 0 || strcmp(page, "8599") == 0; }

/* ISO-2022 output as the library reads it (UTF-8); other output as it is. */
std::string text(const char* page, const std::string& bytes)
{
  if (!shifted(page))
    return bytes;
  rscpCObj_t d;
  rscpCInit(&d, page, "4110", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
  rscpCSetCtrlCodeCv(&d, 1);
  check(rscpCActivate(&d) == 0);
  std::string src(bytes);
  std::vector<char> out(bytes.size() * 4 + 16);
  char* i = src.data();
  char* o = out.data();
  check(rscpCConvert(&d, &o, out.data() + out.size(), &i, src.data() + src.size()) == 0);
  return std::string(out.data(), (size_t)(o - out.data()));
}

/* ISO-2022 output back in its initial single-byte set: no ESC $ B after
 * the last escape that leads back (8200), no SO after the last SI (8599). */
bool closed(const char* page, const std::string& s)
{
  if (strcmp(page, "8599") == 0)
    return s.rfind('\x0e') == std::string::npos || (s.rfind('\x0f') != std::string::npos && s.rfind('\x0f') > s.rfind('\x0e'));
  const size_t db = s.rfind("\x1b$B");
  if (db == std::string::npos)
    return true;
  const size_t b = s.rfind("\x1b(B"), j = s.rfind("\x1b(J");
  return (b != std::string::npos && b > db) || (j != std::string::npos && j > db);
}

uint32_t unit16(const std::string& s, size_t i, bool big)
{
  const unsigned char a = (unsigned char)s[i], b = (unsigned char)s[i + 1];
  return big ? (uint32_t)a << 8 | b : (uint32_t)b << 8 | a;
}

/* Well-formed UTF-8 (no overlong forms, surrogates or values above
 * U+10FFFF) or UTF-16 (surrogates in pairs). */
bool wellFormed(const char* page, const std::string& s)
{
  if (strcmp(page, "4110") == 0) {
    for (size_t i = 0; i < s.size();) {
      const unsigned char c = (unsigned char)s[i];
      int n = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
      if (n < 0 || i + (size_t)n >= s.size() + (n == 0 ? 1 : 0))
        return false;
      unsigned lo = 0x80, hi = 0xBF;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
      for (int k = 1; k <= n; ++k) {
        const unsigned char t = (unsigned char)s[i + (size_t)k];
        if (t < lo || t > hi)
          return false;
        lo = 0x80;
        hi = 0xBF;
      }
      i += (size_t)n + 1;
    }
    return true;
  }
  if (strcmp(page, "4102") != 0 && strcmp(page, "4103") != 0)
    return true;
  const bool big = strcmp(page, "4102") == 0;
  if (s.size() % 2 != 0)
    return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    uint32_t u = unit16(s, i, big);
    if (u >= 0xDC00 && u <= 0xDFFF)
      return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 4 > s.size())
        return false;
      uint32_t l = unit16(s, i + 2, big);
      if (l < 0xDC00 || l > 0xDFFF)
        return false;
      i += 2;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static bool started = (rscph_SetGetParameter(parameter), rscpi_init(-1), true);
  (void)started;
  Reader r{data, size};
  const char* page = kPages[r.byte() % (sizeof kPages / sizeof *kPages)];
  const char* other = kOther[r.byte() % (sizeof kOther / sizeof *kOther)];
  bool decode = r.byte() & 1;
  int miss = r.byte() % 4;
  int broken = r.byte() % 3;
  const char* from = decode ? page : other;
  const char* to = decode ? other : page;
  rscpCObj_t c;
  rscpCInit(&c, from, to, miss, broken, rscpfill_never);
  const bool ctrl = r.byte() & 1;
  rscpCSetCtrlCodeCv(&c, ctrl);
  if (rscpCActivate(&c) != 0)
    return 0;
  // The comparisons below start from the state of a fresh activation.
  const rscpCObj_t fresh = c;
  const size_t room = 1 + r.byte() % 9;
  std::vector<size_t> cuts;
  for (int k = r.byte() % 6; k > 0; --k)
    cuts.push_back(r.byte());
  std::string in((const char*)r.p, r.n);
  for (size_t& cut : cuts)
    cut = in.empty() ? 0 : cut % (in.size() + 1);
  std::sort(cuts.begin(), cuts.end());
  const bool copies = miss == rscpmiss_copy;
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
    if (!copies && (rc == 0 || rc == RSCPENOCONV || rc == RSCPEUNIQ))
      check(wellFormed(to, std::string(out.data(), (size_t)(o - out.data()))));
  }
  // The whole input with all the room it needs, and with a small room.
  rscpCObj_t big = fresh, small = fresh;
  Run all = withRoom(big, in, in.size() * 12 + 16);
  check(!all.stalled);
  Run tight = withRoom(small, in, room);
  if (!tight.stalled) {
    check(tight.rc == all.rc);
    check(tight.consumed == all.consumed);
    // The same bytes with any room: an ISO-2022 set goes on over a full
    // output without a new escape.
    check(tight.out == all.out);
  }
  // Whatever the result, ISO-2022 output ends in its initial set (control
  // codes and copied bytes, which may look like shifts, aside).
  if (!copies && !ctrl && shifted(to)) {
    check(closed(to, all.out));
    if (!tight.stalled)
      check(closed(to, tight.out));
  }
  if (broken != rscpbroken_stop_restartable)
    return 0;
  // Decoding resumes in the ISO-2022 set the previous piece left.
  rscpCObj_t whole = fresh, split = fresh;
  std::string a, b;
  bool okA = pieces(whole, in, {}, a);
  bool okB = pieces(split, in, cuts, b);
  if (!copies) {
    check(wellFormed(to, a));
    check(wellFormed(to, b));
  }
  if (okA && okB)
    check(text(to, a) == text(to, b));
  return 0;
}
