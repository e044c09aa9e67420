// Formatting speed of the UTF-16 printf engine beside glibc's swprintf
// (wchar_t text) and snprintf (bytes), in one run on the same formats and
// values: integers, strings and doubles. Prints nanoseconds per call, best of
// several rounds. Usage: bench_u16fmt [iterations]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <wchar.h>

#include <algorithm>
#include <string>

#include "u16fmt.h"

namespace {

// Measures three formatters by handing the same row of formats and values to Best as three
// callables, one each for u16Snprintf, swprintf and snprintf. main walks three tables of Row
// (integers, strings, doubles), and each row yields a Times that the report lambda prints with the
// ratio of the first two. The callables share the output buffers in main and choose their values
// from the loop index, so all three see the same sequence of arguments. Now supplies the monotonic
// clock readings, in nanoseconds.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Volatile, so the store of each result must happen and the optimizer cannot drop a call as
// unused.
volatile int g_sink;

// Best time per call of each of the three, their rounds interleaved so that
// a change of machine load hits all of them alike.
struct Times {
  double u, w, c;
};

template <typename U, typename W, typename C>
Times Best(int iters, U u, W w, C c) {
  // Starts far above any real timing, so the first round replaces all three values.
  Times best{1e300, 1e300, 1e300};
  for (int round = 0; round < 7; ++round) {
    double t0 = Now();
    for (int i = 0; i < iters; ++i) g_sink = u(i);
    double t1 = Now();
    for (int i = 0; i < iters; ++i) g_sink = w(i);
    double t2 = Now();
    for (int i = 0; i < iters; ++i) g_sink = c(i);
    double t3 = Now();
    // Adjoining loops share a clock reading: t1 ends the u stretch and starts the w stretch. The
    // minimum drops rounds slowed by other work.
    best.u = std::min(best.u, (t1 - t0) / iters);
    best.w = std::min(best.w, (t2 - t1) / iters);
    best.c = std::min(best.c, (t3 - t2) / iters);
  }
  return best;
}

// One format in three character types; name is printed and also selects the long long branch in
// main.
struct Row {
  const char* name;
  const char* narrow;
  const wchar_t* wide;
  const char16_t* u16;
};

}  // namespace

int main(int argc, char** argv) {
  int iters = argc > 1 ? atoi(argv[1]) : 200000;
  char cbuf[512];
  wchar_t wbuf[512];
  char16_t ubuf[512];
  const int ints[8] = {0, 7, -42, 12345, -987654, 2147483647, 65535, -1};
  const char* cs[4] = {"a", "hello", "a somewhat longer string of text", "x"};
  const wchar_t* ws[4] = {L"a", L"hello", L"a somewhat longer string of text", L"x"};
  const char16_t* us[4] = {u"a", u"hello", u"a somewhat longer string of text", u"x"};
  const double ds[8] = {0.0, 1.5, -3.14159, 1e10, 2.5e-7, 123456.789, -0.001, 6.02e23};

  printf("%-34s %10s %10s %10s %8s\n", "format", "u16 ns", "swprintf", "snprintf", "u16/sw");
  auto report = [](const char* name, Times t) {
    // A ratio below 1 means the UTF-16 engine was faster: 150 ns against 300 ns prints 0.50.
    printf("%-34s %10.1f %10.1f %10.1f %8.2f\n", name, t.u, t.w, t.c, t.u / t.w);
  };

  const Row intRows[] = {
      {"%d", "%d", L"%d", u"%d"},
      {"%5d|%-8x|%o", "%5d|%-8x|%o", L"%5d|%-8x|%o", u"%5d|%-8x|%o"},
      {"id=%08d, hex=%#X, +%+d", "id=%08d, hex=%#X, +%+d", L"id=%08d, hex=%#X, +%+d", u"id=%08d, hex=%#X, +%+d"},
      {"%lld %llu", "%lld %llu", L"%lld %llu", u"%lld %llu"},
  };
  for (const Row& r : intRows) {
    Times t;
    // %lld and %llu read 64-bit arguments, so this row cannot share the int callables below. The
    // multiplier widens the values, 12345 becoming 12345037035, and even the largest int stays
    // within long long.
    if (std::string(r.name) == "%lld %llu") {
      t = Best(
          iters, [&](int i) { long long v = ints[i & 7] * 1000003LL; return u16Snprintf(ubuf, 512, r.u16, v, v); },
          [&](int i) { long long v = ints[i & 7] * 1000003LL; return swprintf(wbuf, 512, r.wide, v, v); },
          [&](int i) { long long v = ints[i & 7] * 1000003LL; return snprintf(cbuf, 512, r.narrow, v, v); });
    } else {
      // The formats use one or three of the four copies; printf-style calls evaluate surplus
      // arguments and ignore them.
      t = Best(
          iters, [&](int i) { int v = ints[i & 7]; return u16Snprintf(ubuf, 512, r.u16, v, v, v, v); },
          [&](int i) { int v = ints[i & 7]; return swprintf(wbuf, 512, r.wide, v, v, v, v); },
          [&](int i) { int v = ints[i & 7]; return snprintf(cbuf, 512, r.narrow, v, v, v, v); });
    }
    report(r.name, t);
  }

  // The wide column needs %ls, because %s in swprintf means a char string.
  const Row strRows[] = {
      {"%s", "%s", L"%ls", u"%s"},
      {"name: %-20s| %.3s", "name: %-20s| %.3s", L"name: %-20ls| %.3ls", u"name: %-20s| %.3s"},
      {"[%s] [%s] [%s]", "[%s] [%s] [%s]", L"[%ls] [%ls] [%ls]", u"[%s] [%s] [%s]"},
  };
  for (const Row& r : strRows) {
    // The masks wrap round the four strings: i = 3 passes strings 3, 0 and 1.
    report(r.name,
           Best(
               iters, [&](int i) { return u16Snprintf(ubuf, 512, r.u16, us[i & 3], us[(i + 1) & 3], us[(i + 2) & 3]); },
               [&](int i) { return swprintf(wbuf, 512, r.wide, ws[i & 3], ws[(i + 1) & 3], ws[(i + 2) & 3]); },
               [&](int i) { return snprintf(cbuf, 512, r.narrow, cs[i & 3], cs[(i + 1) & 3], cs[(i + 2) & 3]); }));
  }

  const Row dblRows[] = {
      {"%f", "%f", L"%f", u"%f"},
      {"%.3e", "%.3e", L"%.3e", u"%.3e"},
      {"%g | %10.2f", "%g | %10.2f", L"%g | %10.2f", u"%g | %10.2f"},
  };
  for (const Row& r : dblRows) {
    report(r.name, Best(
                       iters, [&](int i) { double v = ds[i & 7]; return u16Snprintf(ubuf, 512, r.u16, v, v); },
                       [&](int i) { double v = ds[i & 7]; return swprintf(wbuf, 512, r.wide, v, v); },
                       [&](int i) { double v = ds[i & 7]; return snprintf(cbuf, 512, r.narrow, v, v); }));
  }
  return 0;
}
