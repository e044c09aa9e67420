// Integer conversion of 16-bit text: one template behind the four strtol forms.
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>

#include <limits>
#include <type_traits>

#include "u16aux.h"
#include "u16cty.h"
#include "u16num.h"

namespace {

// Anything but an ASCII digit or letter, the terminating zero included, yields 99; that exceeds
// the largest base, 36, so the digit loop stops on it.
int DigitValue(ZOR_UTF16 u) {
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'z') return u - 'a' + 10;
  if (u >= 'A' && u <= 'Z') return u - 'A' + 10;
  return 99;
}

// Collects the magnitude in 64 bits and keeps the sign apart; the range of T is applied only after
// the last digit.
template <typename T>
T u16_tol(const ZOR_UTF16* s, ZOR_UTF16** end, int base) {
  if (base < 0 || base == 1 || base > 36) {
    if (u16_trace_level > 15) {
      char msg[64];
      snprintf(msg, sizeof msg, "Illegal base %d in strtolU16", base);
      u16TraceHeader(msg, "u16_tol", __LINE__, 1);
    }
    if (end) *end = const_cast<ZOR_UTF16*>(s);
    errno = EINVAL;
    return 0;
  }
  const ZOR_UTF16* p = s;
  while (*p && isspaceU16(*p)) ++p;
  if (*p == 0) {
    if (end) *end = const_cast<ZOR_UTF16*>(s);
    return 0;
  }
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  const ZOR_UTF16* xpos = nullptr;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (base == 0 || base == 16)) {
    xpos = p + 1;
    base = 16;
    p += 2;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  const uint64_t maxv = UINT64_MAX;
  // acc * base + d fits while acc is below lim, or equals it with d at most limd; in base 10 these
  // are 1844674407370955161 and 5.
  const uint64_t lim = maxv / static_cast<uint64_t>(base);
  const int limd = static_cast<int>(maxv % static_cast<uint64_t>(base));
  uint64_t acc = 0;
  bool over = false, any = false;
  for (;; ++p) {
    int d = DigitValue(*p);
    if (d >= base) break;
    any = true;
    // Digits after an overflow are still consumed, so that end lands behind the whole number.
    if (over) continue;
    if (acc > lim || (acc == lim && d > limd)) {
      over = true;
      continue;
    }
    acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (!any) {
    // After a 0x prefix without a digit only the zero counts: for "0xg" end points at the x.
    // Otherwise end goes back to the start, before any white space.
    if (end) *end = const_cast<ZOR_UTF16*>(xpos ? xpos : s);
    return 0;
  }
  if (end) *end = const_cast<ZOR_UTF16*>(p);
  if constexpr (std::is_unsigned_v<T>) {
    if (over) {
      errno = ERANGE;
      return std::numeric_limits<T>::max();
    }
    // A minus sign wraps around without an error: "-1" gives the maximum.
    return neg ? static_cast<T>(0 - acc) : static_cast<T>(acc);
  } else {
    const uint64_t pmax = static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (over || acc > pmax + (neg ? 1u : 0u)) {
      errno = ERANGE;
      return neg ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    }
    // The magnitude pmax + 1 is valid only with a minus sign; T has no positive form of it to
    // negate, so the minimum is returned directly.
    if (neg) return acc == pmax + 1 ? std::numeric_limits<T>::min() : -static_cast<T>(acc);
    return static_cast<T>(acc);
  }
}

}  // namespace

extern "C" {

long strtolU16(const ZOR_UTF16* s, ZOR_UTF16** end, int base) { return u16_tol<long>(s, end, base); }
unsigned long strtoulU16(const ZOR_UTF16* s, ZOR_UTF16** end, int base) {
  return u16_tol<unsigned long>(s, end, base);
}
long long strtollU16(const ZOR_UTF16* s, ZOR_UTF16** end, int base) { return u16_tol<long long>(s, end, base); }
unsigned long long strtoullU16(const ZOR_UTF16* s, ZOR_UTF16** end, int base) {
  return u16_tol<unsigned long long>(s, end, base);
}

}  // extern "C"
