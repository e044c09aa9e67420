// scanf for 16-bit text: the input source (UTF-16 string or UTF-8 stream),
// the directive parser and the conversions of the scan loop.
#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "u16aux.h"
#include "u16cty.h"
#include "u16fmt.h"
#include "u16ioint.h"

namespace {

enum : int { kHH = 2, kH = 4, kL = 8, kLL = 16, kJ = 32, kZ = 64, kT = 128, kBigL = 256 };
constexpr int kWide = kL | kLL | kJ | kZ | kT | kBigL;

// Input source. A unit given back to a stream goes back as all the bytes it
// was read from, so a scan leaves the stream just after what it used.
struct InStrm {
  const ZOR_UTF16* str = nullptr;
  size_t pos = 0;
  FILE* f = nullptr;
  int slot = -2;
  bool end = false;
  size_t consumed = 0;
  U16RawChar last{};

  int Get() {
    int c;
    if (slot != -2) {
      c = slot;
      slot = -2;
    } else if (f) {
      c = u16GetcNolock(f, &last);
    } else {
      c = str[pos];
      if (c == 0) c = -1;
      else ++pos;
    }
    if (c < 0) {
      end = true;
      return -1;
    }
    ++consumed;
    return c;
  }
  // Gives back the unit the last Get returned.
  void Unget(int c) {
    if (c < 0) return;
    --consumed;
    if (f) u16Unread(f, last);
    else slot = c;
  }
};

// The narrow text of one numeric conversion: 64 bytes in place first, then
// on the heap, doubled on demand. A failed allocation is reported once and
// makes the conversion a mismatch.
class Digits {
 public:
  Digits() = default;
  Digits(const Digits&) = delete;
  Digits& operator=(const Digits&) = delete;
  ~Digits() {
    if (buf_ != local_) free(buf_);
  }

  // false once an allocation failed.
  bool Add(char c) {
    if (failed_) return false;
    if (len_ + 1 >= cap_) {
      size_t cap = 2 * cap_;
      char* grown = static_cast<char*>(buf_ == local_ ? malloc(cap) : realloc(buf_, cap));
      if (grown == nullptr) {
        failed_ = true;
        u16TraceOutOfMemory("u16ScanfCore", "u16_FrmIn", __LINE__);
        return false;
      }
      if (buf_ == local_) memcpy(grown, local_, len_ + 1);
      buf_ = grown;
      cap_ = cap;
    }
    buf_[len_++] = c;
    buf_[len_] = 0;
    return true;
  }
  bool Empty() const { return len_ == 0; }
  bool Failed() const { return failed_; }
  const char* Text() const { return buf_; }

 private:
  char local_[64] = {};
  char* buf_ = local_;
  size_t len_ = 0, cap_ = sizeof local_;
  bool failed_ = false;
};

struct Scanner {
  InStrm in;
  va_list* ap;
  int count = 0;
  bool matched = false;  // a conversion or literal matched input

  // Conversion state.
  bool suppress = false;
  long width = -1;
  int len = 0;
  ZOR_UTF16 conv = 0;

  // Next unit within the width, -1 when the width is used up or input ends.
  int Next() {
    if (width == 0) return -1;
    int c = in.Get();
    if (c >= 0 && width > 0) --width;
    return c;
  }
  void Back(int c) {
    if (c < 0) return;
    in.Unget(c);
    if (width >= 0) ++width;
  }
  void SkipSpace() {
    int c;
    do {
      c = in.Get();
    } while (c >= 0 && isspaceU16(c));
    in.Unget(c);
  }
  // Result when the input ended while a conversion waited for it.
  int InputEnd() const { return matched || count ? count : -1; }

  void StoreInt(uint64_t v) {
    if (suppress) return;
    if (conv == 'p') *va_arg(*ap, void**) = reinterpret_cast<void*>(static_cast<uintptr_t>(v));
    else if (len == kHH) *va_arg(*ap, signed char*) = static_cast<signed char>(v);
    else if (len == kH) *va_arg(*ap, short*) = static_cast<short>(v);
    else if (len & kWide) *va_arg(*ap, int64_t*) = static_cast<int64_t>(v);
    else *va_arg(*ap, int*) = static_cast<int>(v);
  }

  // 1 converted, 0 mismatch, -1 input ended first.
  int Integer() {
    int base = conv == 'd' || conv == 'u' ? 10 : conv == 'o' ? 8 : conv == 'i' ? 0 : 16;
    Digits t;
    int c = Next();
    if (c < 0) return -1;
    if (c == '+' || c == '-') {
      t.Add(static_cast<char>(c));
      c = Next();
    }
    if (conv == 'p' && c == '(' && t.Empty()) {
      // "(nil)" takes five units: within a smaller width the '(' is a
      // mismatch and stays unread, as the C library leaves it.
      if (width >= 0 && width < 4) {
        Back(c);
        return 0;
      }
      static const char nil[] = "nil)";
      for (int i = 0; i < 4; ++i) {
        c = Next();
        if (c < 0 || tolowerU16(c) != nil[i]) {
          Back(c);
          return 0;
        }
      }
      StoreInt(0);
      return 1;
    }
    bool digits = false;
    if (c == '0' && (base == 0 || base == 16)) {
      t.Add('0');
      digits = true;
      c = Next();
      if (c == 'x' || c == 'X') {
        t.Add(static_cast<char>(c));
        base = 16;
        c = Next();
      } else if (base == 0) {
        base = 8;
      }
    }
    if (base == 0) base = 10;
    for (;; c = Next()) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
      if (c < 0 || d >= base) break;
      t.Add(static_cast<char>(c));
      digits = true;
    }
    Back(c);
    if (!digits || t.Failed()) return 0;
    bool isSigned = conv == 'd' || conv == 'i';
    uint64_t v = isSigned ? static_cast<uint64_t>(strtoll(t.Text(), nullptr, base))
                          : static_cast<uint64_t>(strtoull(t.Text(), nullptr, base));
    StoreInt(v);
    return 1;
  }

  // Matches the rest of word (lower case) without regard to case.
  bool Word(const char* rest) {
    for (; *rest; ++rest) {
      int c = Next();
      if (c < 0 || tolowerU16(c) != *rest) {
        Back(c);
        return false;
      }
    }
    return true;
  }

  int Floating() {
    char dp = localeconv()->decimal_point[0];
    if (static_cast<unsigned char>(dp) & 0x80) dp = '.';
    Digits t;
    int c = Next();
    if (c < 0) return -1;
    bool neg = false;
    if (c == '+' || c == '-') {
      neg = c == '-';
      t.Add(static_cast<char>(c));
      c = Next();
    }
    long double v;
    if (c == 'i' || c == 'I') {
      if (!Word("nf")) return 0;
      int m = Next();
      if (m == 'i' || m == 'I') {
        if (!Word("nity")) return 0;  // "infi..." that is not "infinity"
      } else {
        Back(m);
      }
      v = neg ? -HUGE_VALL : HUGE_VALL;
      errno = ERANGE;
    } else if (c == 'n' || c == 'N') {
      if (!Word("an")) return 0;
      v = neg ? -NAN : NAN;
    } else {
      bool digits = false, point = false;
      for (;; c = Next()) {
        if (c >= '0' && c <= '9') {
          digits = true;
        } else if (c == static_cast<unsigned char>(dp) && !point) {
          point = true;
        } else {
          break;
        }
        t.Add(static_cast<char>(c));
      }
      if (digits && (c == 'e' || c == 'E')) {
        t.Add('e');
        c = Next();
        if (c == '+' || c == '-') {
          t.Add(static_cast<char>(c));
          c = Next();
        }
        for (; c >= '0' && c <= '9'; c = Next()) t.Add(static_cast<char>(c));
      }
      Back(c);
      if (!digits || t.Failed()) return 0;
      if (len == kBigL || len == kLL) v = strtold(t.Text(), nullptr);
      else v = strtod(t.Text(), nullptr);
    }
    if (!suppress) {
      if (len == kBigL || len == kLL) *va_arg(*ap, long double*) = v;
      else if (len == kL || len == kZ) *va_arg(*ap, double*) = static_cast<double>(v);
      else *va_arg(*ap, float*) = static_cast<float>(v);
    }
    return 1;
  }

  // s and c: units up to white space (s) or exactly the width (c).
  int Units() {
    ZOR_UTF16* dst = suppress ? nullptr : va_arg(*ap, ZOR_UTF16*);
    if (conv == 'c' && width < 0) width = 1;
    size_t n = 0;
    int c;
    for (;;) {
      c = Next();
      if (c < 0) break;
      if (conv == 's' && isspaceU16(c)) {
        Back(c);
        break;
      }
      if (dst) dst[n] = static_cast<ZOR_UTF16>(c);
      ++n;
    }
    if (n == 0) return in.end ? -1 : 0;
    if (conv == 's' && dst) dst[n] = 0;
    return 1;
  }

  static bool InSet(const ZOR_UTF16* set, const ZOR_UTF16* setEnd, int c) {
    for (const ZOR_UTF16* s = set; s < setEnd; ++s) {
      if (s + 2 < setEnd && s[1] == '-') {
        int a = s[0], b = s[2];
        if (a > b) {
          int t = a;
          a = b;
          b = t;
        }
        if (c >= a && c <= b) return true;
        s += 2;
      } else if (*s == c) {
        return true;
      }
    }
    return false;
  }

  int ScanSet(const ZOR_UTF16* set, const ZOR_UTF16* setEnd, bool negate) {
    ZOR_UTF16* dst = suppress ? nullptr : va_arg(*ap, ZOR_UTF16*);
    size_t n = 0;
    int c;
    for (;;) {
      c = Next();
      if (c < 0) break;
      if (InSet(set, setEnd, c) == negate) {
        Back(c);
        break;
      }
      if (dst) dst[n] = static_cast<ZOR_UTF16>(c);
      ++n;
    }
    if (n == 0) return c < 0 && in.end ? -1 : 0;
    if (dst) dst[n] = 0;
    return 1;
  }

  void StoreCount() {
    if (suppress) return;
    long long w = static_cast<long long>(in.consumed);
    if (len == kHH) *va_arg(*ap, signed char*) = static_cast<signed char>(w);
    else if (len == kH) *va_arg(*ap, short*) = static_cast<short>(w);
    else if (len & kWide) *va_arg(*ap, long long*) = w;
    else *va_arg(*ap, int*) = static_cast<int>(w);
  }

  int Run(const ZOR_UTF16* fmt) {
    const ZOR_UTF16* p = fmt;
    while (*p) {
      if (isspaceU16(*p)) {
        while (*p && isspaceU16(*p)) ++p;
        SkipSpace();
        continue;
      }
      if (*p != '%' || p[1] == '%') {
        ZOR_UTF16 lit = *p;
        p += lit == '%' ? 2 : 1;
        int c = in.Get();
        if (c < 0) return InputEnd();
        if (c != lit) {
          in.Unget(c);
          return count;
        }
        matched = true;
        continue;
      }
      // Directive.
      ++p;
      suppress = false;
      width = -1;
      len = 0;
      if (*p == '*') {
        suppress = true;
        ++p;
      }
      if (*p >= '0' && *p <= '9') {
        // The whole number. A width above INT_MAX ends the call before the
        // directive reads anything: the conversions assigned so far are the
        // result, errno tells why the scan stopped there.
        width = 0;
        bool tooLarge = false;
        for (; *p >= '0' && *p <= '9'; ++p) {
          width = width * 10 + (*p - '0');
          if (width > INT_MAX) {
            tooLarge = true;
            width = INT_MAX;
          }
        }
        if (tooLarge) {
          errno = EOVERFLOW;
          return count;
        }
        // A width of 0 (also spelled "00") is no width, as the C library
        // reads it: %0d takes the whole number, %0c one unit.
        if (width == 0) width = -1;
      }
      switch (*p) {
        case 'h': len = p[1] == 'h' ? kHH : kH; p += p[1] == 'h' ? 2 : 1; break;
        case 'l': len = p[1] == 'l' ? kLL : kL; p += p[1] == 'l' ? 2 : 1; break;
        case 'j': len = kJ; ++p; break;
        case 'z': len = kZ; ++p; break;
        case 't': len = kT; ++p; break;
        case 'L': len = kBigL; ++p; break;
        default: break;
      }
      conv = *p;
      static const char kConvs[] = "AEFGX[acdefginopsux";
      if (conv == 0 || conv > 0x7F || !strchr(kConvs, static_cast<char>(conv))) {
        u16TraceFormatError(p, conv, "u16_InCon", __LINE__);
        return -1;
      }
      ++p;
      if (conv == 'n') {
        StoreCount();
        continue;
      }
      const ZOR_UTF16 *set = nullptr, *setEnd = nullptr;
      bool negate = false;
      if (conv == '[') {
        if (*p == '^') {
          negate = true;
          ++p;
        }
        set = p;
        if (*p == ']' || *p == '-') ++p;
        while (*p && *p != ']') ++p;
        if (*p != ']') {
          u16TraceFormatError(set, '[', "u16_InCon", __LINE__);
          return -1;
        }
        setEnd = p++;
      }
      if (conv != 'c' && conv != '[') SkipSpace();
      int r;
      switch (conv) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'p': r = Integer(); break;
        case 's': case 'c': r = Units(); break;
        case '[': r = ScanSet(set, setEnd, negate); break;
        default: r = Floating(); break;
      }
      // -1 from a conversion means its input ended; the scan gives -1 only
      // when the source is used up, never while input remains.
      if (r < 0 && in.end) return InputEnd();
      if (r <= 0) return count;
      matched = true;
      if (!suppress) ++count;
    }
    return count;
  }
};

}  // namespace

extern "C" {

int u16ScanfCore(const ZOR_UTF16* str, FILE* stream, const ZOR_UTF16* fmt, va_list args) {
  if (!str && !stream) {
    errno = EBADF;
    return -1;
  }
  if (!fmt) {
    errno = EINVAL;
    return -1;
  }
  va_list ap;
  va_copy(ap, args);
  Scanner sc;
  sc.ap = &ap;
  sc.in.str = str;
  sc.in.f = stream;
  if (stream) flockfile(stream);
  int r = sc.Run(fmt);
  if (stream) funlockfile(stream);
  va_end(ap);
  return r;
}

int u16Vsscanf(const ZOR_UTF16* str, const ZOR_UTF16* fmt, va_list args) {
  return u16ScanfCore(str, nullptr, fmt, args);
}

int u16Sscanf(const ZOR_UTF16* str, const ZOR_UTF16* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = u16ScanfCore(str, nullptr, fmt, ap);
  va_end(ap);
  return r;
}

int u16Fscanf(FILE* stream, const ZOR_UTF16* fmt, ...) {
  if (!stream) {
    errno = EBADF;
    return -1;
  }
  va_list ap;
  va_start(ap, fmt);
  int r = u16ScanfCore(nullptr, stream, fmt, ap);
  va_end(ap);
  return r;
}

int u16Scanf(const ZOR_UTF16* fmt, ...) {
  if (!stdin) {
    errno = EBADF;
    return -1;
  }
  va_list ap;
  va_start(ap, fmt);
  int r = u16ScanfCore(nullptr, stdin, fmt, ap);
  va_end(ap);
  return r;
}

}  // extern "C"
