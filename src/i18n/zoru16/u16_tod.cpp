// Floating-point conversion of 16-bit text: the number is normalised into a
// short ASCII copy (at most 24 significant digits, the rest folded into the
// exponent) which the system strtod converts.
#include <errno.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "u16aux.h"
#include "u16cty.h"
#include "u16num.h"

namespace {

constexpr int kMaxDigits = 24;

inline bool IsDigit(ZOR_UTF16 u) { return u >= '0' && u <= '9'; }

// Matches the ASCII text lit (lower case) against p in the letter case the
// caller allows: exactly lower or exactly upper.
bool Match(const ZOR_UTF16* p, const char* lower, const char* upper) {
  size_t n = strlen(lower);
  bool lo = true, up = true;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != static_cast<unsigned char>(lower[i])) lo = false;
    if (p[i] != static_cast<unsigned char>(upper[i])) up = false;
    if (!lo && !up) return false;
  }
  return true;
}

}  // namespace

extern "C" double strtodU16(const ZOR_UTF16* s, ZOR_UTF16** end) {
  // The text's point is the first byte of the locale's, or '.' where that
  // byte is not ASCII; the copy carries the locale's whole point, so that
  // strtod reads the same number where the point is a multibyte character.
  const char* localePoint = localeconv()->decimal_point;
  char dp = localePoint[0];
  if (static_cast<unsigned char>(dp) & 0x80) dp = '.';
  size_t pointLen = strlen(localePoint);
  if (pointLen == 0 || pointLen > 8) {
    localePoint = ".";
    pointLen = 1;
  }
  const ZOR_UTF16* p = s;
  while (*p && isspaceU16(*p)) ++p;
  char copy[64];
  size_t n = 0;
  bool neg = false;
  if (*p == '-' || *p == '+') {
    neg = *p == '-';
    if (neg) copy[n++] = '-';
    ++p;
  }
  if (*p == 'I' || *p == 'i') {
    int used = 0;
    if (Match(p + 1, "nfinity", "NFINITY")) used = 8;
    else if (Match(p + 1, "nf", "NF")) used = 3;
    if (used) {
      if (end) *end = const_cast<ZOR_UTF16*>(p + used);
      return neg ? -HUGE_VAL : HUGE_VAL;
    }
  } else if (*p == 'N' || *p == 'n') {
    if ((p[1] == 'a' && p[2] == 'N') || (p[1] == 'A' && p[2] == 'N') || (p[1] == 'a' && p[2] == 'n')) {
      copy[n++] = static_cast<char>(p[0]);
      copy[n++] = static_cast<char>(p[1]);
      copy[n++] = static_cast<char>(p[2]);
      p += 3;
    }
  } else if (IsDigit(*p) || (*p == static_cast<unsigned char>(dp) && IsDigit(p[1]))) {
    long corr = 0;
    int digits = 0;  // significant digits copied
    bool sig = false;
    if (*p == '0') {
      while (*p == '0') ++p;
      copy[n++] = '0';
    }
    for (; IsDigit(*p); ++p) {
      if (digits < kMaxDigits) {
        copy[n++] = static_cast<char>(*p);
        ++digits;
      } else {
        ++corr;
      }
      sig = sig || *p != '0';
    }
    if (*p == static_cast<unsigned char>(dp)) {
      memcpy(copy + n, localePoint, pointLen);
      n += pointLen;
      ++p;
      if (digits == 0 && *p == '0') {
        copy[n++] = '0';
        ++p;
        while (*p == '0') {
          --corr;
          ++p;
        }
      }
      for (; IsDigit(*p); ++p) {
        if (digits < kMaxDigits) {
          copy[n++] = static_cast<char>(*p);
          ++digits;
        }
        sig = sig || *p != '0';
      }
    }
    bool outOfRange = false, expNeg = false;
    if ((*p == 'e' || *p == 'E') &&
        (IsDigit(p[1]) || ((p[1] == '+' || p[1] == '-') && IsDigit(p[2])))) {
      ++p;
      if (*p == '+' || *p == '-') expNeg = *p++ == '-';
      while (*p == '0' && IsDigit(p[1])) ++p;
      if (corr == 0) {
        copy[n++] = 'e';
        if (expNeg) copy[n++] = '-';
        int ed = 0;
        for (; IsDigit(*p); ++p, ++ed) {
          if (ed < 5) copy[n++] = static_cast<char>(*p);
        }
        if (ed > 5) outOfRange = true;
      } else {
        // The exponent and the correction may cancel out: the value is
        // kept up to a saturation far beyond the range, added, and only
        // the sum is checked against the range below.
        const long kSaturated = 1000000000000L;
        long ev = 0;
        for (; IsDigit(*p); ++p) {
          if (ev < kSaturated) ev = ev * 10 + (*p - '0');
        }
        if (ev > kSaturated) ev = kSaturated;
        corr += expNeg ? -ev : ev;
      }
    }
    if (!outOfRange && corr != 0) {
      if (corr > 99999 || corr < -99999) {
        outOfRange = true;
        expNeg = corr < 0;
      } else {
        n += static_cast<size_t>(snprintf(copy + n, sizeof copy - n, "e%ld", corr));
      }
    }
    if (outOfRange) {
      if (end) *end = const_cast<ZOR_UTF16*>(p);
      if (!sig) return neg ? -0.0 : 0.0;
      errno = ERANGE;
      if (expNeg) return neg ? -0.0 : 0.0;
      return neg ? -HUGE_VAL : HUGE_VAL;
    }
  }
  copy[n] = 0;
  char* stop = nullptr;
  double v = strtod(copy, &stop);
  if (stop == copy || n == 0 || (n == 1 && copy[0] == '-')) {
    if (end) *end = const_cast<ZOR_UTF16*>(s);
    return 0;
  }
  if (static_cast<size_t>(stop - copy) != n && u16_trace_level != 0) {
    char msg[96];
    snprintf(msg, sizeof msg, "strtod accepted %d characters (expected %d)", static_cast<int>(stop - copy),
             static_cast<int>(n));
    u16TraceHeader(msg, "u16_tod", __LINE__, 0);
    size_t len = 0;
    while (s[len] && len < 80) ++len;
    u16TraceHexU16(s, static_cast<int>(len));
    u16TraceEndOfMessage();
  }
  if (end) *end = const_cast<ZOR_UTF16*>(p);
  return v;
}
