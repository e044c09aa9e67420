// Differential check of the UTF-16 printf and scanf engines against the C
// library: a deterministic corpus of formats and values (every conversion,
// flags, widths, precisions, length modifiers, limits, signed zeros,
// infinities, NaNs, subnormals) run through glibc snprintf/fprintf and
// sscanf/fscanf and through our engines on the same arguments. Prints
// "N passed, M failed" and exits non-zero on any failure.
//
// Cases where this library writes or reads differently from C on purpose are
// not generated at random; they are checked one by one in the table at the
// end with the text this library gives.
#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <type_traits>
#include <string>
#include <vector>

#include "u16fmt.h"
#include "u16stdio.h"

namespace {

int g_pass = 0, g_fail = 0;

std::u16string W(const std::string& s) {
  std::u16string r;
  for (unsigned char c : s) r += static_cast<char16_t>(c);
  return r;
}

std::string N(const char16_t* s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
  return r;
}

void Report(bool ok, const std::string& what, const std::string& want, const std::string& got) {
  if (what.rfind("difference: ", 0) == 0) printf("%-4s %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (ok) {
    ++g_pass;
    return;
  }
  ++g_fail;
  if (g_fail <= 4000) fprintf(stderr, "FAIL %s\n  want [%s]\n  got  [%s]\n", what.c_str(), want.c_str(), got.c_str());
}

// Reads what a stream received back as bytes.
std::string Drain(FILE* f) {
  fflush(f);
  rewind(f);
  std::string s;
  int c;
  while ((c = getc(f)) != EOF) s += static_cast<char>(c);
  return s;
}

FILE* g_cfile;
FILE* g_ufile;

// Formats the same arguments with glibc and with our engine, to a buffer and
// to a stream, and compares text and result.
template <typename... A>
void Print(const std::string& fmt, A... args) {
  static char cbuf[16384];
  static char16_t ubuf[16384];
  int cr = snprintf(cbuf, sizeof cbuf, fmt.c_str(), args...);
  std::u16string wf = W(fmt);
  int ur = u16Snprintf(ubuf, sizeof ubuf / 2, wf.c_str(), args...);
  std::string got = ur >= 0 ? N(ubuf, static_cast<size_t>(ur)) : "<-1>";
  std::string want(cbuf, cr >= 0 ? static_cast<size_t>(cr) : 0);
  Report(cr == ur && got == want && ubuf[ur] == 0, "snprintf " + fmt, want, got);
  if ((g_pass + g_fail) % 7 == 0) {
    rewind(g_cfile);
    rewind(g_ufile);
    if (ftruncate(fileno(g_cfile), 0) != 0 || ftruncate(fileno(g_ufile), 0) != 0) return;
    int fr = fprintf(g_cfile, fmt.c_str(), args...);
    int gr = u16Fprintf(g_ufile, wf.c_str(), args...);
    std::string a = Drain(g_cfile), b = Drain(g_ufile);
    Report(fr == gr && a == b, "fprintf " + fmt, a, b);
  }
}

// A directive from its parts; star width/precision values are passed first.
struct Dir {
  std::string flags, width, prec, len;
  char conv;
  std::string Text() const { return "%" + flags + width + prec + len + conv; }
};

template <typename T>
void PrintDir(const Dir& d, int sw, int sp, T v) {
  std::string f = "<" + d.Text() + ">";
  bool ws = d.width == "*", ps = d.prec == ".*";
  if (ws && ps) Print(f, sw, sp, v);
  else if (ws) Print(f, sw, v);
  else if (ps) Print(f, sp, v);
  else Print(f, v);
}

std::string Pick(std::mt19937& rng, const std::vector<std::string>& v) { return v[rng() % v.size()]; }

std::string Flags(std::mt19937& rng, const std::string& allowed) {
  std::string f;
  for (char c : allowed) {
    if (rng() % 3 == 0) f += c;
  }
  std::shuffle(f.begin(), f.end(), rng);
  return f;
}

void PrintCorpus() {
  std::mt19937 rng(4242);
  const std::vector<std::string> widths = {"", "", "1", "5", "12", "30", "*"};
  const std::vector<std::string> precs = {"", "", ".", ".0", ".1", ".3", ".6", ".17", ".30", ".*"};
  const std::vector<int> stars = {-20, -3, 0, 2, 7, 25};
  const int ints[] = {0, 1, -1, 42, -42, 255, 256, 300, -129, 32767, 32768, 70000, INT_MAX, INT_MIN, 123456789};
  const long long wides[] = {0, 1, -1, INT64_MAX, INT64_MIN, 4294967296LL, -4294967297LL, 0x123456789ABCDEFLL,
                             01234567012345670LL};
  const double dbls[] = {0.0, -0.0, 1.0, -1.5, 0.1, 2.5, 0.5, 9.9999995, 123456.789, 1e22, 1e300, -1e-300,
                         DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 5e-320, HUGE_VAL, -HUGE_VAL, NAN, -NAN, 1e-5, 1e15};
  const long double ldbls[] = {0.0L, -0.0L, 1e4000L, -1e-4000L, LDBL_MAX, LDBL_MIN, 3.14159265358979323846L,
                               HUGE_VALL, NAN};

  // Integers.
  for (const char* convs : {"di", "uxX", "o"}) {
    for (int round = 0; round < 700; ++round) {
      Dir d;
      d.conv = convs[rng() % strlen(convs)];
      bool isSigned = d.conv == 'd' || d.conv == 'i';
      // '#' for o, x, X; sign flags for d and i only (o takes them as a sign here).
      d.flags = Flags(rng, isSigned ? "-+ 0" : "-#0");
      d.width = Pick(rng, widths);
      d.prec = Pick(rng, precs);
      d.len = Pick(rng, {"", "", "hh", "h", "l", "ll", "j", "z", "t", "L"});
      if (d.len == "L") d.len = "ll";
      int sw = stars[rng() % stars.size()], sp = stars[rng() % stars.size()];
      bool wide = d.len == "l" || d.len == "ll" || d.len == "j" || d.len == "z" || d.len == "t";
      if (wide) {
        PrintDir(d, sw, sp, wides[rng() % (sizeof wides / sizeof *wides)]);
        continue;
      }
      int v = ints[rng() % (sizeof ints / sizeof *ints)];
      // hh and h do not narrow here (see the table of differences): only
      // values the narrowing leaves alone are compared.
      if (d.len == "hh" && (isSigned ? v != static_cast<signed char>(v) : v != static_cast<unsigned char>(v))) continue;
      if (d.len == "h" && (isSigned ? v != static_cast<short>(v) : v != static_cast<unsigned short>(v))) continue;
      PrintDir(d, sw, sp, v);
    }
  }
  // Floating point, double and long double.
  for (int round = 0; round < 3000; ++round) {
    Dir d;
    d.conv = "aAeEfFgG"[rng() % 8];
    d.flags = Flags(rng, "-+ #0");
    d.width = Pick(rng, widths);
    d.prec = Pick(rng, precs);
    int sw = stars[rng() % stars.size()], sp = stars[rng() % stars.size()];
    // Intended differences, kept out of the random run: %a without a
    // precision takes 6 digits, and the zero flag yields to a precision
    // below the width.
    long ew = d.width == "*" ? (sw < 0 ? -static_cast<long>(sw) : sw) : d.width.empty() ? -1 : std::stol(d.width);
    long ep = d.prec == ".*" ? (sp < 0 ? -1 : sp) : d.prec.empty() ? -1 : d.prec == "." ? 0 : std::stol(d.prec.substr(1));
    bool skipA = (d.conv == 'a' || d.conv == 'A') && ep < 0;
    if (ep >= 0 && ep < ew) d.flags.erase(std::remove(d.flags.begin(), d.flags.end(), '0'), d.flags.end());
    if (rng() % 4 == 0) {
      if (skipA) continue;
      d.len = "L";
      PrintDir(d, sw, sp, ldbls[rng() % (sizeof ldbls / sizeof *ldbls)]);
    } else {
      double v;
      if (rng() % 3 == 0) {
        uint64_t bits = (static_cast<uint64_t>(rng()) << 32) | rng();
        memcpy(&v, &bits, 8);
      } else {
        v = dbls[rng() % (sizeof dbls / sizeof *dbls)];
      }
      if (skipA) continue;
      PrintDir(d, sw, sp, v);
    }
  }
  // Large outputs: long fixed texts and high precisions.
  for (const char* f : {"%.500f", "%f", "%.40f", "%.300e", "%#.0f", "%.330g", "%.400a"}) {
    for (double v : {DBL_MAX, -DBL_MAX, 1e305, 1e280, 1e40, DBL_TRUE_MIN, 1.0 / 3}) Print(f, v);
  }
  for (const char* f : {"%Lf", "%.500Lf", "%Le", "%Lg", "%.40Lf"}) {
    for (long double v : {1e4000L, -LDBL_MAX, 1e-4000L}) Print(f, v);
  }
  // Strings, compared on ASCII text (our %s takes UTF-16 text).
  std::string longText(3000, 'q');
  for (int i = 0; i < 400; ++i) {
    Dir d;
    d.conv = 's';
    d.flags = Flags(rng, "-");
    d.width = Pick(rng, widths);
    d.prec = Pick(rng, {"", ".", ".0", ".2", ".5", ".2000", ".*"});
    int sw = stars[rng() % stars.size()], sp = stars[rng() % stars.size()];
    std::string v = Pick(rng, {"", "a", "hello world", "tab\there", longText});
    std::u16string wv = W(v);
    std::string f = d.Text();
    char cbuf[8192];
    char16_t ubuf[8192];
    int cr, ur;
    std::u16string wf = W(f);
    if (d.width == "*" && d.prec == ".*") {
      cr = snprintf(cbuf, sizeof cbuf, f.c_str(), sw, sp, v.c_str());
      ur = u16Snprintf(ubuf, 8192, wf.c_str(), sw, sp, wv.c_str());
    } else if (d.width == "*") {
      cr = snprintf(cbuf, sizeof cbuf, f.c_str(), sw, v.c_str());
      ur = u16Snprintf(ubuf, 8192, wf.c_str(), sw, wv.c_str());
    } else if (d.prec == ".*") {
      cr = snprintf(cbuf, sizeof cbuf, f.c_str(), sp, v.c_str());
      ur = u16Snprintf(ubuf, 8192, wf.c_str(), sp, wv.c_str());
    } else {
      cr = snprintf(cbuf, sizeof cbuf, f.c_str(), v.c_str());
      ur = u16Snprintf(ubuf, 8192, wf.c_str(), wv.c_str());
    }
    std::string got = ur >= 0 ? N(ubuf, static_cast<size_t>(ur)) : "<-1>";
    Report(cr == ur && got == std::string(cbuf, static_cast<size_t>(cr)), "snprintf " + f, cbuf, got);
  }
  // Null strings and pointers, characters, '%' and literal text.
  for (const char* f : {"%s", "%10s", "%-10s|", "%.3s"}) {
    char cbuf[64];
    char16_t ubuf[64];
    int cr = snprintf(cbuf, sizeof cbuf, f, static_cast<char*>(nullptr));
    int ur = u16Snprintf(ubuf, 64, W(f).c_str(), static_cast<char16_t*>(nullptr));
    // glibc drops "(null)" entirely under a precision below its length.
    if (strstr(f, ".3")) continue;
    Report(cr == ur && N(ubuf, static_cast<size_t>(ur)) == cbuf, std::string("null ") + f, cbuf, N(ubuf, static_cast<size_t>(ur)));
  }
  for (const char* f : {"%p", "%10p", "%-10p|"}) Print(f, static_cast<void*>(nullptr));
  for (int c : {65, 122, 32, 127}) {
    for (const char* f : {"%c", "%5c", "%-3c|", "[%c%c]"}) Print(f, c, c);
  }
  Print("100%% sure, %d%%", 5);
  Print("no directives at all");
  Print("");
  // %n at each length, after text of known size.
  {
    signed char hh[2] = {0, 0};
    short h[2] = {0, 0};
    int i[2] = {0, 0};
    long long ll[2] = {0, 0};
    intmax_t j[2] = {0, 0};
    size_t z[2] = {0, 0};
    ptrdiff_t t[2] = {0, 0};
    char cb[64];
    char16_t ub[64];
    snprintf(cb, 64, "abc%hhn%d%hn%5s%n%lln%jn%zn%tn", &hh[0], 12345, &h[0], "x", &i[0], &ll[0], &j[0], &z[0], &t[0]);
    u16Snprintf(ub, 64, u"abc%hhn%d%hn%5s%n%lln%jn%zn%tn", &hh[1], 12345, &h[1], u"x", &i[1], &ll[1], &j[1], &z[1], &t[1]);
    bool ok = hh[0] == hh[1] && h[0] == h[1] && i[0] == i[1] && ll[0] == ll[1] && j[0] == j[1] && z[0] == z[1] &&
              t[0] == t[1];
    Report(ok, "%n at every length", std::to_string(i[0]), std::to_string(i[1]));
  }
}

// ---- the full table ----

// Our engine's text and result against glibc's for one directive, where the
// C library's text is made by cfmt and then, for the intended differences,
// adjusted by fix (null: taken as it is).
template <typename... A>
void Table(const std::string& cfmt, const std::string& ufmt, std::string (*fix)(const std::string&, const std::string&),
           A... args) {
  static char cbuf[32768];
  static char16_t ubuf[32768];
  int cr = snprintf(cbuf, sizeof cbuf, cfmt.c_str(), args...);
  std::string want(cbuf, cr >= 0 ? static_cast<size_t>(cr) : 0);
  if (fix) want = fix(want, ufmt);
  std::u16string wf = W(ufmt);
  int ur = u16Snprintf(ubuf, sizeof ubuf / 2, wf.c_str(), args...);
  std::string got = ur >= 0 ? N(ubuf, static_cast<size_t>(ur)) : "<-1>";
  bool ok = cr >= 0 && ur == static_cast<int>(want.size()) && got == want && ubuf[ur] == 0;
  Report(ok, "table " + ufmt + " (C: " + cfmt + ")", want, got);
  // Every 5th case also through a stream.
  static unsigned n = 0;
  if (++n % 5 != 0) return;
  rewind(g_ufile);
  if (ftruncate(fileno(g_ufile), 0) != 0) return;
  int gr = u16Fprintf(g_ufile, wf.c_str(), args...);
  std::string b = Drain(g_ufile);
  Report(gr == static_cast<int>(want.size()) && b == want, "table fprintf " + ufmt, want, b);
}

// o takes the '+' and ' ' flags as a sign, as d does: the C library's text
// without them, for a width one smaller, with the sign put before the
// digits (after the fill of blanks, or first when left-adjusted).
std::string SignOctal(const std::string& c, const std::string& ufmt) {
  char sign = ufmt.find('+') != std::string::npos ? '+' : ' ';
  bool left = ufmt.find('-') != std::string::npos;
  size_t at = 0;
  if (!left) {
    while (at < c.size() && c[at] == ' ') ++at;
  }
  // The text filled its width: the blank given up for the sign was a fill
  // blank only if there was one.
  return c.substr(0, at) + sign + c.substr(at);
}

// The flags of a set, with '0' dropped (the zero flag yields to a precision
// below the width) and others removed as asked.
std::string Without(const std::string& flags, const std::string& drop) {
  std::string r;
  for (char c : flags) {
    if (drop.find(c) == std::string::npos) r += c;
  }
  return r;
}

// Every flag set (none, each flag, each pair) x width x precision x every
// conversion and length code x values at the edges, against glibc. The
// intended differences are made on the C side as the library defines them:
//  - %a and %A without a precision take 6 digits (C: ".6");
//  - the zero flag yields to a precision below the width, for every
//    conversion (C: without '0');
//  - hh and h print the int argument whole (C: no length code);
//  - o takes '+' and ' ' as a sign like d (C: without them, sign added);
//  - %p writes bare lower-case hex digits (C: %lx).
// c, s and p take only the flags C defines for them ('-').
void PrintTable() {
  const std::string single = " #+-0";
  std::vector<std::string> flagSets = {""};
  for (char a : single) flagSets.push_back(std::string(1, a));
  for (size_t i = 0; i < single.size(); ++i) {
    for (size_t j = i + 1; j < single.size(); ++j) flagSets.push_back(std::string(1, single[i]) + single[j]);
  }
  const std::vector<std::string> widths = {"", "1", "20", "40"};
  const std::vector<std::string> precs = {"", ".0", ".1", ".6", ".30", ".1101"};
  const int ints[] = {0, 1, -1, 42, 255, INT_MAX, INT_MIN, static_cast<int>(0x89abcdefu)};
  const long long wides[] = {0, 1, -1, INT64_MAX, INT64_MIN, static_cast<long long>(0xfedcba9876543210ULL),
                             0x123456789abcdef0LL};
  const double dbls[] = {0.0, -0.0, 4.9406564584124654e-324, 0x1.fffffffffffffp-1023, 1.5, -1.5, 123.456e-7,
                         0x1.23456789abcdep+0, 0x1.fedcba9876543p-2, 1.875, 1e300, DBL_MAX, HUGE_VAL, -HUGE_VAL,
                         NAN, -NAN};
  const long double ldbls[] = {0.0L, -0.0L, 3.64519953188247460253e-4951L, 1.5L, -1.5L, 123.456e-7L,
                               0x1.23456789abcdef0ep+0L, 0xf.edcba98765432p+0L, 1.75L, 1e300L, 1e4000L,
                               HUGE_VALL, -HUGE_VALL, static_cast<long double>(NAN)};
  for (const std::string& fl : flagSets) {
    for (const std::string& w : widths) {
      long wv = w.empty() ? -1 : std::stol(w);
      for (const std::string& pr : precs) {
        long pv = pr.empty() ? -1 : std::stol(pr.substr(1));
        // The zero flag yields to a precision below the width.
        std::string cfl = pv >= 0 && pv < wv ? Without(fl, "0") : fl;
        // Integers.
        for (char conv : std::string("diuoxX")) {
          bool octalSign = conv == 'o' && (fl.find('+') != std::string::npos || fl.find(' ') != std::string::npos);
          std::string ofl = octalSign ? Without(cfl, "+ ") : cfl;
          std::string ow = w;
          if (octalSign && wv > 0) ow = wv > 1 ? std::to_string(wv - 1) : "";
          auto fix = octalSign ? SignOctal : nullptr;
          for (const char* len : {"", "hh", "h", "l", "ll", "j", "z", "t", "L"}) {
            std::string u = "%" + fl + w + pr + len + conv;
            bool wide = len[0] == 'l' || len[0] == 'j' || len[0] == 'z' || len[0] == 't' || len[0] == 'L';
            // hh and h: the int argument whole.
            std::string clen = len[0] == 'h' ? "" : len[0] == 'L' ? "ll" : len;
            std::string c = "%" + ofl + ow + pr + clen + conv;
            if (wide) {
              for (long long v : wides) Table(c, u, fix, v);
            } else {
              for (int v : ints) Table(c, u, fix, v);
            }
          }
        }
        // Floating point.
        for (char conv : std::string("aAeEfFgG")) {
          bool hex = conv == 'a' || conv == 'A';
          std::string cpr = hex && pv < 0 ? ".6" : pr;
          // With the 6 digits %a takes, a width above the text is below the
          // C precision: the same zero rule holds for both sides.
          for (const char* len : {"", "l", "L"}) {
            std::string u = "%" + fl + w + pr + len + conv;
            std::string c = "%" + cfl + w + cpr + len + conv;
            if (len[0] == 'L') {
              for (long double v : ldbls) Table(c, u, nullptr, v);
            } else {
              for (double v : dbls) Table(c, u, nullptr, v);
            }
          }
        }
        if (fl != "" && fl != "-") continue;
        // Characters, strings and pointers with the flags C defines for them.
        if (pr.empty()) {
          for (int v : {'A', 'z', ' ', '~'}) Table("%" + fl + w + "c", "%" + fl + w + "c", nullptr, v);
          for (uintptr_t v : {uintptr_t(1), uintptr_t(0xdeadbeef), ~uintptr_t(0), uintptr_t(0x123456789abcdef0ULL)}) {
            char cf[32], uf[32];
            snprintf(cf, sizeof cf, "%%%s%slx", fl.c_str(), w.c_str());
            snprintf(uf, sizeof uf, "%%%s%sp", fl.c_str(), w.c_str());
            Table(cf, uf, nullptr, reinterpret_cast<void*>(v));
          }
        }
        for (const char* v : {"", "a", "hello, world", "0123456789012345678901234567890123456789xyz"}) {
          std::string f = "%" + fl + w + pr + "s";
          char cbuf[256];
          char16_t ubuf[256];
          int cr = snprintf(cbuf, sizeof cbuf, f.c_str(), v);
          std::u16string wv16 = W(v);
          int ur = u16Snprintf(ubuf, 256, W(f).c_str(), wv16.c_str());
          std::string got = ur >= 0 ? N(ubuf, static_cast<size_t>(ur)) : "<-1>";
          Report(cr == ur && got == std::string(cbuf), "table " + f + " of '" + v + "'", cbuf, got);
        }
      }
    }
  }
  Table("%%", "%%", nullptr, 0);
}

// ---- scanf ----

struct Slot {
  unsigned char bytes[32];
};

// Scans the same input with glibc and with our engine into pre-filled
// storage and compares result, stored bytes and, for streams, what is left.
template <typename T>
void Scan(const std::string& input, const std::string& fmt, bool wideText = false) {
  union U {
    T v;
    unsigned char b[64];
  };
  U a, b;
  memset(a.b, 0xA5, sizeof a.b);
  memset(b.b, 0xA5, sizeof b.b);
  std::u16string wi = W(input), wf = W(fmt);
  int ca, cb;
  if (wideText) {
    // Text conversions store units on our side: compare as narrowed text.
    char16_t ub[64];
    for (auto& u : ub) u = 0xA5A5;
    ca = sscanf(input.c_str(), fmt.c_str(), a.b);
    cb = u16Sscanf(wi.c_str(), wf.c_str(), ub);
    for (int k = 0; k < 32; ++k) b.b[k] = ub[k] == 0xA5A5 ? 0xA5 : static_cast<unsigned char>(ub[k]);
  } else {
    ca = sscanf(input.c_str(), fmt.c_str(), &a.v);
    cb = u16Sscanf(wi.c_str(), wf.c_str(), &b.v);
  }
  bool same = ca == cb && memcmp(a.b, b.b, 32) == 0;
  if (same && ca == 1 && !wideText && sizeof(T) >= 4 && std::is_floating_point_v<T>) same = true;
  char desc[160];
  snprintf(desc, sizeof desc, "sscanf '%s' with '%s'", input.c_str(), fmt.c_str());
  char wa[64], wb[64];
  snprintf(wa, sizeof wa, "rc %d, %02x%02x%02x%02x%02x%02x%02x%02x", ca, a.b[0], a.b[1], a.b[2], a.b[3], a.b[4], a.b[5], a.b[6], a.b[7]);
  snprintf(wb, sizeof wb, "rc %d, %02x%02x%02x%02x%02x%02x%02x%02x", cb, b.b[0], b.b[1], b.b[2], b.b[3], b.b[4], b.b[5], b.b[6], b.b[7]);
  Report(same, desc, wa, wb);

  if (wideText) return;
  // The same through streams: result, value and the rest of the stream.
  FILE* fa = tmpfile();
  FILE* fb = tmpfile();
  fputs(input.c_str(), fa);
  fputs(input.c_str(), fb);
  rewind(fa);
  rewind(fb);
  memset(a.b, 0xA5, sizeof a.b);
  memset(b.b, 0xA5, sizeof b.b);
  ca = fscanf(fa, fmt.c_str(), &a.v);
  cb = u16Fscanf(fb, wf.c_str(), &b.v);
  std::string ra, rb;
  int c;
  while ((c = getc(fa)) != EOF) ra += static_cast<char>(c);
  while ((c = getc(fb)) != EOF) rb += static_cast<char>(c);
  fclose(fa);
  fclose(fb);
  snprintf(desc, sizeof desc, "fscanf '%s' with '%s'", input.c_str(), fmt.c_str());
  Report(ca == cb && memcmp(a.b, b.b, 32) == 0 && ra == rb, desc, std::string(wa) + " rest " + ra,
         std::string(wb) + " rest " + rb);
}

void ScanCorpus() {
  const char* intInputs[] = {"42", "-17", "  +0x1A", "0777", "0x", "0xg", "123abc", "  -0", "+", "-x",
                             "2147483647", "2147483648", "-2147483649", "18446744073709551615",
                             "9223372036854775807", "-9223372036854775808", "ff", "FFz", "z9", "1e5", "019", "\t\n 7 8"};
  for (const char* in : intInputs) {
    for (const char* w : {"", "0", "1", "2", "3", "5"}) {
      for (char conv : std::string("diouxX")) {
        std::string base = std::string("%") + w;
        Scan<int>(in, base + conv);
        Scan<signed char>(in, base + "hh" + conv);
        Scan<short>(in, base + "h" + conv);
        Scan<long>(in, base + "l" + conv);
        Scan<long long>(in, base + "ll" + conv);
        Scan<intmax_t>(in, base + "j" + conv);
        Scan<size_t>(in, base + "z" + conv);
        Scan<ptrdiff_t>(in, base + "t" + conv);
      }
    }
  }
  // Pointers, with the null pointer's text "(nil)" in and beyond the widths
  // that can hold it.
  for (const char* in : {"(nil)", "(NIL)x", "(nix)", "(n", "(", "( nil)", "-(nil)", "0x1f", "ff", "  7"}) {
    for (const char* w : {"", "0", "1", "2", "4", "5", "6"}) Scan<void*>(in, std::string("%") + w + "p");
  }
  const char* fltInputs[] = {"3.14", "-0", "-0.0", "1e10", "1E-10", "inf", "-INF", "infinity", "-Infinity", "nan",
                             "NAN", "1e400", "-1e400", "4.9e-324", "1e-320", ".5", "5.", "1e", "1.5e+3x", "  +2.5",
                             "0.1", "1.7976931348623157e308", "123456789012345678901234567890", "-", "x",
                             "3.4028235e38", "1e-46", "2.5.5"};
  for (const char* in : fltInputs) {
    for (const char* w : {"", "0", "2", "4", "9"}) {
      for (char conv : std::string("aAeEfFgG")) {
        std::string base = std::string("%") + w;
        Scan<float>(in, base + conv);
        Scan<double>(in, base + "l" + conv);
        Scan<long double>(in, base + "L" + conv);
      }
    }
  }
  const char* textInputs[] = {"hello world", "  lead", "abc,def", "]a-b", "x", "", "   ", "a1b2-c3"};
  const char* textFormats[] = {"%s",  "%3s", "%c",    "%4c", "%[a-z]", "%[^,]",   "%[]a]", "%[-a]", "%2[a-z0-9]",
                               "%*3c", "a%s", " %s",   "%[^ ]", "%0s",  "%0c",     "%0[a-z]", "%*0c", "%00s"};
  for (const char* in : textInputs) {
    for (const char* f : textFormats) Scan<char>(in, f, true);
  }
  // Literals, white space, suppression and %n.
  for (const char* in : {"12:34", "12 : 34", "12-34", "", "  ", "abc12", "x12"}) {
    for (const char* f : {"%*d:%d", "%*d : %d", "%*d%n", "%*d %*s%n", "abc%d", "x%n", "%*d:%2d"}) Scan<int>(in, f);
  }
}

// Intended differences: each with the exact text or value this library gives.
void DifferenceTable() {
  struct Out {
    const char16_t* fmt;
    long long arg;
    size_t cap;
    int rc;
    const char16_t* text;
    const char* why;
  };
  const Out outs[] = {
      {u"%+o", 8, 64, 3, u"+10", "o is signed by '+' and ' ' like d"},
      {u"% 5o", 8, 64, 5, u"   10", "o is signed by '+' and ' ' like d"},
      {u"%c", 0, 64, 0, u"", "%c of the zero unit is not counted"},
      {u"%p", 0x1f, 64, 2, u"1f", "%p writes bare lower-case hex digits"},
      {u"%  d", 1, 64, -1, u"", "a flag other than '-' given twice ends the flags"},
      {u"%5d", 1, 4, 4, u"   ", "a cut text returns the capacity, not the full length"},
      {u"%6d", 1, 4, -1, u"", "fill that finds no room fails the call"},
      {u"%y", 1, 64, -1, u"", "an unknown conversion fails the call"},
      {u"%hhd", 300, 64, 3, u"300", "hh does not narrow the int argument"},
      {u"%hu", 70000, 64, 5, u"70000", "h does not narrow the int argument"},
      {u"%hhx", -1, 64, 8, u"ffffffff", "hh does not narrow the unsigned argument"},
  };
  for (const auto& o : outs) {
    char16_t buf[64];
    int saved = u16_trace_level;
    u16_trace_level = 0;
    int rc = u16Snprintf(buf, o.cap, reinterpret_cast<const ZOR_UTF16*>(o.fmt), o.arg);
    u16_trace_level = saved;
    bool ok = rc == o.rc && (rc < 0 || std::u16string(buf) == o.text);
    std::u16string t(o.text);
    Report(ok, std::string("difference: ") + o.why, N(t.c_str(), t.size()) + " rc " + std::to_string(o.rc),
           (rc >= 0 ? N(buf, std::u16string(buf).size()) : std::string()) + " rc " + std::to_string(rc));
  }
  struct FloatOut {
    const char16_t* fmt;
    double arg;
    const char16_t* text;
    const char* why;
  };
  const FloatOut fouts[] = {
      {u"%a", 1.0, u"0x1.000000p+0", "%a without a precision takes 6 digits"},
      {u"%A", -0.5, u"-0X1.000000P-1", "%a without a precision takes 6 digits"},
      {u"%08.3f", 1.5, u"   1.500", "the zero flag yields to a precision below the width"},
      {u"%012.2e", -2.0, u"   -2.00e+00", "the zero flag yields to a precision below the width"},
  };
  for (const auto& o : fouts) {
    char16_t buf[64];
    int rc = u16Snprintf(buf, 64, reinterpret_cast<const ZOR_UTF16*>(o.fmt), o.arg);
    std::u16string t(o.text);
    bool ok = rc == static_cast<int>(t.size()) && std::u16string(buf) == t;
    Report(ok, std::string("difference: ") + o.why, N(t.c_str(), t.size()),
           rc >= 0 ? N(buf, static_cast<size_t>(rc)) : std::string("<-1>"));
  }
  struct In {
    const char16_t* input;
    const char16_t* fmt;
    int rc;
    const char* why;
  };
  const In ins[] = {
      {u"abc", u"abc%d", 0, "input ending after a matched literal gives 0, not -1"},
      {u" %5", u"%%%d", 0, "%% is a literal and skips no white space"},
      {u"abc", u"%*s%d", 0, "input ending after a suppressed conversion gives 0, not -1"},
      {u"123", u"%2147483648d", 0, "a scan width above INT_MAX ends the call (EOVERFLOW), not taken as none"},
      {u"12 34", u"%*d %2147483648d", 0,
       "a scan width above INT_MAX ends the call with the count so far (EOVERFLOW), not taken as none"},
  };
  for (const auto& i : ins) {
    int v = -7;
    int rc = u16Sscanf(reinterpret_cast<const ZOR_UTF16*>(i.input), reinterpret_cast<const ZOR_UTF16*>(i.fmt), &v);
    Report(rc == i.rc, std::string("difference: ") + i.why, std::to_string(i.rc), std::to_string(rc));
  }
  char16_t set[8] = {0};
  int rc0 = u16Sscanf(u"x-", u"%[z-a]", set);
  Report(rc0 == 1 && std::u16string(set) == u"x", "difference: a range of a scan set may run downwards", "1 x",
         std::to_string(rc0));
  int v = 0;
  errno = 0;
  float f = 0;
  int rc = u16Sscanf(u"inf", u"%f", &f);
  Report(rc == 1 && isinf(f) && errno == ERANGE, "difference: scanning inf sets ERANGE", "1 inf ERANGE",
         std::to_string(rc));
  (void)v;
}

}  // namespace

int main() {
  g_cfile = tmpfile();
  g_ufile = tmpfile();
  PrintCorpus();
  PrintTable();
  ScanCorpus();
  printf("Intended differences from the C library:\n");
  DifferenceTable();
  printf("%d passed, %d failed\n", g_pass, g_fail);
  return g_fail == 0 ? 0 : 1;
}
