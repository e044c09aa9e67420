// The UTF conversions of the code-page library as a streaming caller makes
// them: one converter object, a 4 KiB output room per call, the input
// cursor kept from call to call, over 16 MB of text (the size in MB is the
// optional argument). Beside it glibc iconv converts the same text through
// the same room, and a second line per pair shows one call with 16 bytes of
// room at the start of the whole input (what a call costs that converts
// little). The library's bytes are checked against iconv's before a time is
// shown; the times are CPU seconds, for reading, nothing is asserted.
// A second table takes ordinary text with a line feed every 62 characters
// into UTF-8 with control codes illegal (each line feed becomes "#"): the
// library through the 4 KiB room and in one call of ample room, beside
// iconv through the same room.
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscperr.h"

namespace {

double cpuNow()
{
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Mixed text: ASCII words, Latin, CJK and (where the target holds them)
// supplementary characters, as UTF-8.
std::string utf8Text(size_t bytes, bool supplementary)
{
  static const char* const kPieces[] = {"file ", "name.txt ", "\xc3\xa9t\xc3\xa9 ", "\xe4\xb8\xad\xe6\x96\x87 ",
                                        "\xe3\x81\x82\xe3\x81\x84 ", "\xe2\x82\xac 12\n", "\xf0\x9f\x98\x80 "};
  const size_t count = supplementary ? 7 : 6;
  std::string s;
  unsigned seed = 12345;
  while (s.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    s += kPieces[(seed >> 16) % count];
  }
  return s;
}

// Lines of 61 characters (ASCII, Latin, CJK, supplementary where the
// target holds them) and a line feed, as UTF-8.
std::string utf8Lines(size_t bytes, bool supplementary)
{
  static const char* const kChars[] = {"a", "b", "e", " ", ".", "\xc3\xa9", "\xe4\xb8\xad", "\xe3\x81\x82",
                                       "\xf0\x9f\x98\x80"};
  const size_t count = supplementary ? 9 : 8;
  std::string s;
  unsigned seed = 6262;
  while (s.size() < bytes) {
    for (int k = 0; k < 61; ++k) {
      seed = seed * 1103515245u + 12345u;
      s += kChars[(seed >> 16) % count];
    }
    s += '\n';
  }
  return s;
}

std::string viaIconvWhole(const char* to, const char* from, const std::string& in)
{
  iconv_t cd = iconv_open(to, from);
  std::string out(in.size() * 4 + 16, '\0');
  char* i = const_cast<char*>(in.data());
  size_t il = in.size();
  char* o = out.data();
  size_t ol = out.size();
  if (cd == (iconv_t)-1 || iconv(cd, &i, &il, &o, &ol) == (size_t)-1)
    out.clear();
  else
    out.resize(out.size() - ol);
  if (cd != (iconv_t)-1)
    iconv_close(cd);
  return out;
}

// The library through `room` bytes per call; the output collected when
// keep is given. Returns the result of the last call.
int streamEngine(rscpCObj_t& c, const std::string& in, size_t room, std::string* keep)
{
  std::vector<char> out(room);
  char* i = const_cast<char*>(in.data());
  char* e = i + in.size();
  int rc = RSCPETOOLONG;
  while (rc == RSCPETOOLONG) {
    char* o = out.data();
    char* before = i;
    rc = rscpCConvert(&c, &o, out.data() + room, &i, e);
    if (keep != nullptr)
      keep->append(out.data(), (size_t)(o - out.data()));
    if (rc == RSCPETOOLONG && i == before && o == out.data())
      break;
  }
  return rc;
}

int streamIconv(iconv_t cd, const std::string& in, size_t room)
{
  std::vector<char> out(room);
  char* i = const_cast<char*>(in.data());
  size_t il = in.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (il > 0) {
    char* o = out.data();
    size_t ol = room;
    if (iconv(cd, &i, &il, &o, &ol) == (size_t)-1 && errno != E2BIG)
      return -1;
  }
  return 0;
}

struct Pair {
  const char* from;
  const char* to;
  const char* iconvFrom;
  const char* iconvTo;
  bool supplementary;
};

}  // namespace

int main(int argc, char** argv)
{
  const size_t mb = argc > 1 ? (size_t)atol(argv[1]) : 16;
  const size_t room = 4096;
  if (rscpi_init(-1) != 0) {
    fprintf(stderr, "rscpi_init failed\n");
    return 1;
  }
  const Pair pairs[] = {
      {"4110", "4103", "UTF-8", "UTF-16LE", true},  {"4110", "4102", "UTF-8", "UTF-16BE", true},
      {"4110", "4101", "UTF-8", "UCS-2LE", false},  {"4110", "4105", "UTF-8", "UCS-4LE", true},
      {"4101", "4110", "UCS-2LE", "UTF-8", false},  {"4100", "4110", "UCS-2BE", "UTF-8", false},
      {"4105", "4110", "UCS-4LE", "UTF-8", true},   {"4104", "4110", "UCS-4BE", "UTF-8", true},
      {"4103", "4110", "UTF-16LE", "UTF-8", true},
  };
  printf("%zu MB of input through a %zu-byte room per call; CPU seconds\n", mb, room);
  printf("%-12s %7s %10s %10s %8s %16s\n", "pair", "method", "zormuv", "iconv", "ratio", "one call, 16 B");
  for (const Pair& p : pairs) {
    const std::string text = utf8Text(mb << 20, p.supplementary);
    const std::string in = strcmp(p.from, "4110") == 0 ? text : viaIconvWhole(p.iconvFrom, "UTF-8", text);
    const std::string want = viaIconvWhole(p.iconvTo, p.iconvFrom, in);
    rscpCObj_t c;
    int rc = rscpCInit(&c, p.from, p.to, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
    if (rc == 0)
      rc = rscpCSetCtrlCodeCv(&c, 1);
    if (rc == 0)
      rc = rscpCActivate(&c);
    if (rc != 0 || in.empty() || want.empty()) {
      printf("%s->%s: not set up (rc %d)\n", p.from, p.to, rc);
      continue;
    }
    std::string got;
    rc = streamEngine(c, in, room, &got);
    if (rc != 0 || got != want) {
      size_t at = 0;
      while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
      printf("%s->%s: the library's bytes differ from iconv's at %zu of %zu (rc %d)\n", p.from, p.to, at, want.size(), rc);
      continue;
    }
    double t0 = cpuNow();
    streamEngine(c, in, room, nullptr);
    const double engine = cpuNow() - t0;
    iconv_t cd = iconv_open(p.iconvTo, p.iconvFrom);
    t0 = cpuNow();
    streamIconv(cd, in, room);
    const double peer = cpuNow() - t0;
    iconv_close(cd);
    // One call that converts 16 bytes of output at the start of all the input.
    char small[16];
    t0 = cpuNow();
    for (int k = 0; k < 100; ++k) {
      char* o = small;
      char* i = const_cast<char*>(in.data());
      rscpCConvert(&c, &o, small + sizeof small, &i, i + in.size());
    }
    const double one = (cpuNow() - t0) / 100;
    char name[16];
    snprintf(name, sizeof name, "%s->%s", p.from, p.to);
    printf("%-12s %7d %10.3f %10.3f %8.2f %14.6f s\n", name, c.method, engine, peer, peer > 0 ? engine / peer : 0.0, one);
  }
  printf("\n%zu MB of lines of 62 characters into UTF-8, control codes illegal; CPU seconds\n", mb);
  printf("%-12s %7s %10s %10s %8s %16s\n", "pair", "method", "zormuv", "iconv", "ratio", "one call, ample");
  const Pair linePairs[] = {
      {"4101", "4110", "UCS-2LE", "UTF-8", false}, {"4100", "4110", "UCS-2BE", "UTF-8", false},
      {"4105", "4110", "UCS-4LE", "UTF-8", true},  {"4104", "4110", "UCS-4BE", "UTF-8", true},
      {"4103", "4110", "UTF-16LE", "UTF-8", true},
  };
  for (const Pair& p : linePairs) {
    const std::string in = viaIconvWhole(p.iconvFrom, "UTF-8", utf8Lines(mb << 20, p.supplementary));
    std::string want = viaIconvWhole(p.iconvTo, p.iconvFrom, in);
    for (char& ch : want)
      if (ch == '\n')
        ch = '#';
    rscpCObj_t c;
    int rc = rscpCInit(&c, p.from, p.to, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
    if (rc == 0)
      rc = rscpCActivate(&c);  // control codes stay illegal, as rscpCInit leaves them
    if (rc != 0 || in.empty() || want.empty()) {
      printf("%s->%s: not set up (rc %d)\n", p.from, p.to, rc);
      continue;
    }
    std::string got;
    rc = streamEngine(c, in, room, &got);
    std::string whole;
    const int wholeRc = streamEngine(c, in, in.size() * 2 + 16, &whole);
    if (rc != 0 || got != want || wholeRc != 0 || whole != want) {
      printf("%s->%s: the library's bytes differ from iconv's with line feeds as \"#\" (rc %d, %d)\n", p.from, p.to,
             rc, wholeRc);
      continue;
    }
    double t0 = cpuNow();
    streamEngine(c, in, room, nullptr);
    const double engine = cpuNow() - t0;
    t0 = cpuNow();
    streamEngine(c, in, in.size() * 2 + 16, nullptr);
    const double one = cpuNow() - t0;
    iconv_t cd = iconv_open(p.iconvTo, p.iconvFrom);
    t0 = cpuNow();
    streamIconv(cd, in, room);
    const double peer = cpuNow() - t0;
    iconv_close(cd);
    char name[16];
    snprintf(name, sizeof name, "%s->%s", p.from, p.to);
    printf("%-12s %7d %10.3f %10.3f %8.2f %14.3f s\n", name, c.method, engine, peer, peer > 0 ? engine / peer : 0.0, one);
  }
  return 0;
}
