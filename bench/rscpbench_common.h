// Shared pieces of the code-page benchmarks: the timing loop, one
// conversion of a whole text through the library's converter object, glibc
// iconv and ICU's ucnv_convertEx, and the check of the library's bytes
// against iconv's that comes before every speed.
#ifndef RSCPBENCH_COMMON_H
#define RSCPBENCH_COMMON_H

#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <unicode/ucnv.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rscpc.h"

namespace rscpbench {

// One line of a benchmark: the text, the library's pages and the same
// conversion's names for iconv and ICU.
struct Case {
  const char* name;
  std::string* text;
  const char* from;
  const char* to;
  const char* iconvFrom;
  const char* iconvTo;
  UConverter* icuFrom;
  UConverter* icuTo;
};

// MB/s of input: runs once to warm up, then for at least half a second.
inline double measure(size_t bytes, const std::function<size_t()>& run)
{
  run();
  int rounds = 0;
  auto start = std::chrono::steady_clock::now();
  double secs = 0;
  do {
    run();
    ++rounds;
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (secs < 0.5);
  return (double)bytes * rounds / secs / 1e6;
}

inline size_t viaEngine(rscpCObj_t& c, std::string& in, std::vector<char>& out)
{
  char* i = in.data();
  char* o = out.data();
  if (rscpCConvert(&c, &o, out.data() + out.size(), &i, in.data() + in.size()) != 0)
    fprintf(stderr, "conversion failed\n");
  return (size_t)(o - out.data());
}

inline size_t viaIconv(iconv_t cd, std::string& in, std::vector<char>& out)
{
  char* i = in.data();
  size_t il = in.size();
  char* o = out.data();
  size_t ol = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &i, &il, &o, &ol) == (size_t)-1)
    fprintf(stderr, "iconv failed\n");
  return out.size() - ol;
}

inline size_t viaIcu(UConverter* from, UConverter* to, std::string& in, std::vector<char>& out)
{
  UErrorCode err = U_ZERO_ERROR;
  const char* i = in.data();
  char* o = out.data();
  UChar pivot[1024];
  UChar* ps = pivot;
  UChar* pt = pivot;
  ucnv_convertEx(to, from, &o, out.data() + out.size(), &i, in.data() + in.size(), pivot, &ps, &pt, pivot + 1024,
                 true, true, &err);
  if (U_FAILURE(err))
    fprintf(stderr, "ICU failed\n");
  return (size_t)(o - out.data());
}

// Before any speed is reported: the library's bytes for the text must be
// iconv's. On a difference prints the first differing offset and answers
// false, and the benchmark reports no speed for that line.
inline bool matchesIconv(const char* name, const std::function<size_t()>& ours, const std::vector<char>& out,
                         iconv_t cd, std::string& in)
{
  const size_t n = ours();
  const std::string mine(out.data(), n);
  std::vector<char> ref(out.size());
  const size_t m = viaIconv(cd, in, ref);
  if (n == m && memcmp(mine.data(), ref.data(), n) == 0)
    return true;
  size_t at = 0;
  while (at < n && at < m && mine[at] == ref[at])
    ++at;
  fprintf(stderr, "%s: output differs from iconv's at byte %zu (%zu bytes, iconv %zu); no speed reported\n", name,
          at, n, m);
  return false;
}

}  // namespace rscpbench

#endif
