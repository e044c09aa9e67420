// printf for 16-bit text: the output sink, the directive parser, argument
// to text and emission, the format loop and the bounded wrappers.
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "u16aux.h"
#include "u16fmt.h"
#include "u16stdio.h"
#include "u16str.h"

namespace {

// Length codes.
enum : int { kHH = 2, kH = 4, kL = 8, kLL = 16, kJ = 32, kZ = 64, kT = 128, kBigL = 256 };
constexpr int kWide = kL | kLL | kJ | kZ | kT | kBigL;  // 64-bit integer arguments

const ZOR_UTF16 kUpper[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const ZOR_UTF16 kLower[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
const ZOR_UTF16 kNull[] = u"(null)";
const ZOR_UTF16 kNil[] = u"(nil)";

constexpr size_t kLocalText = 1024;
constexpr size_t kUnbounded = static_cast<size_t>(-1);

// Output sink: a stream (UTF-8) or a UTF-16 buffer, bounded or not.
struct OutStr {
  FILE* stream;
  ZOR_UTF16* buf;
  size_t written;
  size_t cap;

  bool Bounded() const { return stream == nullptr && cap != kUnbounded; }
  bool Full() const { return Bounded() && written >= cap; }

  // Whether n more units (as many of them as a bounded buffer has room for)
  // would count past INT_MAX, beyond what the call can return.
  bool Overflows(size_t n) const {
    if (Bounded()) n = written >= cap ? 0 : n < cap - written ? n : cap - written;
    return written > static_cast<size_t>(INT_MAX) || n > static_cast<size_t>(INT_MAX) - written;
  }

  // Units taken, or -1.
  long Text(const ZOR_UTF16* t, size_t n) {
    bool zero = n == 1 && t[0] == 0;
    if (stream) {
      if (zero || n == 0) return 0;
      if (fwriteU16(t, 1, n, stream, nullptr) != n) return -1;
      written += n;
      return static_cast<long>(n);
    }
    size_t k = n;
    if (Bounded()) {
      if (written >= cap) return 0;
      if (k > cap - written) k = cap - written;
    }
    if (k <= 8) {
      for (size_t i = 0; i < k; ++i) buf[written + i] = t[i];
    } else {
      memcpy(buf + written, t, k * sizeof(ZOR_UTF16));
    }
    if (!zero) written += k;
    return static_cast<long>(k);
  }

  int Unit(ZOR_UTF16 u) {
    if (stream) {
      if (u16WriteUtf8(&u, 1, 1, stream, nullptr, 1) != 1) return -1;
    } else {
      if (Bounded() && written >= cap) return -1;
      buf[written] = u;
    }
    ++written;
    return 0;
  }

  // A run of n '0' units with the rules of Text: a bounded buffer takes what
  // it has room for; a stream gets them in pieces, so no run is ever held
  // in memory whole.
  int Zeros(size_t n) {
    if (stream) {
      ZOR_UTF16 piece[256];
      for (ZOR_UTF16& z : piece) z = '0';
      while (n > 0) {
        size_t k = n < 256 ? n : 256;
        if (fwriteU16(piece, 1, k, stream, nullptr) != k) return -1;
        written += k;
        n -= k;
      }
      return 0;
    }
    if (Bounded()) {
      if (written >= cap) return 0;
      if (n > cap - written) n = cap - written;
    }
    for (size_t i = 0; i < n; ++i) buf[written + i] = '0';
    written += n;
    return 0;
  }

  int Fill(ZOR_UTF16 u, long count) {
    if (count <= 0) return 0;
    if (stream) {
      for (long i = 0; i < count; ++i) {
        if (Unit(u) < 0) return -1;
      }
      return 0;
    }
    // Unit by unit into the buffer: as many as there is room for.
    size_t n = static_cast<size_t>(count);
    bool short_ = Bounded() && cap - written < n;
    if (short_) n = written < cap ? cap - written : 0;
    for (size_t i = 0; i < n; ++i) buf[written + i] = u;
    written += n;
    return short_ ? -1 : 0;
  }

  void Terminate() {
    if (stream || buf == nullptr) return;
    if (!Bounded() || written < cap) buf[written] = 0;
    else if (cap > 0) buf[cap - 1] = 0;
  }
};

// One directive from parse to emission.
struct OutCon {
  ZOR_UTF16 conv = 0;
  bool left = false, plus = false, space = false, alt = false, zero = false;
  long width = -1;
  long prec = -1;
  int len = 0;
  ZOR_UTF16 local[kLocalText];
  ZOR_UTF16* text = local;
  size_t tlen = 0;
  // A run of '0' units that belongs to the text before text[zerosAt] but is
  // never stored: the zeros a large precision asks for cost no memory.
  size_t zeros = 0;
  size_t zerosAt = 0;
  bool negative = false;
  bool tooLarge = false;  // a width or precision above INT_MAX
  bool nonzero = false;   // integer value other than 0 (for the 0x prefix)
  bool finite = true;     // floating value that is a number
  void* ntarget = nullptr;
  bool borrowed = false;  // text points into the caller's string

  OutCon() = default;
  OutCon(const OutCon&) = delete;
  OutCon& operator=(const OutCon&) = delete;
  ~OutCon() {
    if (text != local && !borrowed) free(text);
  }

  // Room for n units of text; false (and no text) when it cannot be had.
  bool Reserve(size_t n) {
    if (n <= kLocalText) return true;
    void* p = malloc(n * sizeof(ZOR_UTF16));
    if (!p) {
      u16TraceOutOfMemory("vvfprintfU16", "u16_OutCS", __LINE__);
      return false;
    }
    text = static_cast<ZOR_UTF16*>(p);
    return true;
  }

  // A decimal width or precision, read whole; one above INT_MAX marks the
  // directive as too large.
  long Count(const ZOR_UTF16*& p) {
    long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      v = v * 10 + (*p - '0');
      if (v > INT_MAX) {
        tooLarge = true;
        v = INT_MAX;
      }
    }
    return v;
  }

  // Parses the directive after '%'; returns the unit after it or null.
  const ZOR_UTF16* Parse(const ZOR_UTF16* p, va_list* ap) {
    for (int i = 0; i < 5; ++i) {
      ZOR_UTF16 c = *p;
      bool* flag = c == ' ' ? &space : c == '#' ? &alt : c == '+' ? &plus : c == '-' ? &left : c == '0' ? &zero : nullptr;
      if (!flag || (c != '-' && *flag)) break;
      *flag = true;
      ++p;
    }
    if (*p == '*') {
      int w = va_arg(*ap, int);
      if (w < 0) {
        left = true;
        width = -static_cast<long>(w);
        if (width > INT_MAX) tooLarge = true;  // -INT_MIN
      } else {
        width = w;
      }
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      width = Count(p);
    }
    if (*p == '.') {
      ++p;
      prec = 0;
      if (*p == '*') {
        int v = va_arg(*ap, int);
        prec = v < 0 ? -1 : v;
        ++p;
      } else {
        prec = Count(p);
      }
    }
    switch (*p) {
      case 'h':
        if (p[1] == 'h') {
          len = kHH;
          ++p;
        } else {
          len = kH;
        }
        ++p;
        break;
      case 'l':
        if (p[1] == 'l') {
          len = kLL;
          ++p;
        } else {
          len = kL;
        }
        ++p;
        break;
      case 'j': len = kJ; ++p; break;
      case 'z': len = kZ; ++p; break;
      case 't': len = kT; ++p; break;
      case 'L': len = kBigL; ++p; break;
      default: break;
    }
    ZOR_UTF16 c = *p;
    if (!IsConversion(c)) {
      u16TraceFormatError(p, c, "u16_OutCon", __LINE__);
      return nullptr;
    }
    conv = c;
    return p + 1;
  }

  // Digits from the low end; constant bases let the compiler avoid division.
  template <unsigned B, typename T>
  static int LowDigits(T v, const ZOR_UTF16* alphabet, ZOR_UTF16* end) {
    int n = 0;
    for (; v != 0; v /= B) *--end = alphabet[v % B], ++n;
    return n;
  }

  template <unsigned B>
  static int AnyDigits(uint64_t v, const ZOR_UTF16* alphabet, ZOR_UTF16* end) {
    if (v <= UINT32_MAX) return LowDigits<B>(static_cast<uint32_t>(v), alphabet, end);
    return LowDigits<B>(v, alphabet, end);
  }

  void Digits(uint64_t v, unsigned base, const ZOR_UTF16* alphabet) {
    ZOR_UTF16 buf[64];
    int n = base == 10 ? AnyDigits<10>(v, alphabet, buf + 64)
            : base == 16 ? AnyDigits<16>(v, alphabet, buf + 64)
                         : AnyDigits<8>(v, alphabet, buf + 64);
    const ZOR_UTF16* tmp = buf + 64 - n;
    size_t total = static_cast<size_t>(n);
    size_t minDigits = prec < 0 ? 1 : static_cast<size_t>(prec);
    if (minDigits > total) total = minDigits;
    if (conv == 'o' && alt && total == 0) total = 1;  // %#.0o of 0 gives "0"
    // The digits (at most 64, in the local area) behind the zeros the
    // precision asks for, which stay a count.
    memcpy(text, tmp, static_cast<size_t>(n) * sizeof(ZOR_UTF16));
    tlen = static_cast<size_t>(n);
    zeros = total - tlen;
    zerosAt = 0;
  }

  void Floating(va_list* ap) {
    long double lv = 0;
    double dv = 0;
    bool isLong = len == kBigL;
    if (isLong) {
      lv = va_arg(*ap, long double);
      negative = signbit(lv);
      finite = isfinite(lv);
      lv = fabsl(lv);
    } else {
      dv = va_arg(*ap, double);
      negative = signbit(dv);
      finite = isfinite(dv);
      dv = fabs(dv);
    }
    char fmt[8];
    size_t k = 0;
    fmt[k++] = '%';
    if (alt) fmt[k++] = '#';
    // Every floating conversion, %a included, takes 6 digits without a precision.
    fmt[k++] = '.';
    fmt[k++] = '*';
    if (isLong) fmt[k++] = 'L';
    fmt[k++] = static_cast<char>(conv);
    fmt[k] = 0;
    long want = prec < 0 ? 6 : prec;
    // Beyond the digits a value can have (a double's exact decimal form has
    // at most 1,074 fraction digits and 767 significant ones, a long
    // double's 16,445 and about 11,500; hexadecimal forms far fewer) every
    // further digit is a '0': the text is made with that many digits and
    // the rest stays a count of zeros before the exponent. %g without '#'
    // drops trailing zeros, so it only needs the smaller precision.
    const long kExact = isLong ? 16500 : 1100;
    bool keepsZeros = !(conv == 'g' || conv == 'G') || alt;
    size_t extra = want > kExact && finite && keepsZeros ? static_cast<size_t>(want - kExact) : 0;
    int p = static_cast<int>(want > kExact ? kExact : want);
    // The scratch area is sized from the text's own length.
    char small[336];
    auto run = [&](char* dst, size_t cap) {
      return isLong ? snprintf(dst, cap, fmt, p, lv) : snprintf(dst, cap, fmt, p, dv);
    };
    int need = run(small, sizeof small);
    if (need < 0) return;
    char* bytes = small;
    if (static_cast<size_t>(need) >= sizeof small) {
      bytes = static_cast<char*>(malloc(static_cast<size_t>(need) + 1));
      if (!bytes) {
        u16TraceOutOfMemory("vvfprintfU16", "u16_OutCS", __LINE__);
        return;
      }
      run(bytes, static_cast<size_t>(need) + 1);
    }
    if (Reserve(static_cast<size_t>(need))) {
      for (int i = 0; i < need; ++i) text[i] = static_cast<unsigned char>(bytes[i]);
      tlen = static_cast<size_t>(need);
      if (extra > 0) {
        // Before the exponent ('p' of a hexadecimal form, whose digits
        // include 'e'; 'e' of a decimal one), or at the end of a fixed form.
        bool hex = conv == 'a' || conv == 'A';
        ZOR_UTF16 mark = hex ? 'p' : 'e';
        size_t at = 0;
        while (at < tlen && (text[at] | 0x20) != mark) ++at;
        zeros = extra;
        zerosAt = at;
      }
    }
    if (bytes != small) free(bytes);
  }

  // Takes the argument and produces the text.
  void Produce(va_list* ap) {
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v;
        // hh and h read the promoted int as it is: no narrowing.
        if (len & kWide) v = va_arg(*ap, int64_t);
        else v = va_arg(*ap, int);
        negative = v < 0;
        nonzero = v != 0;
        uint64_t mag = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        Digits(mag, 10, kLower);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        uint64_t v;
        if (len & kWide) v = va_arg(*ap, uint64_t);
        else v = va_arg(*ap, unsigned);
        nonzero = v != 0;
        unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        Digits(v, base, conv == 'X' ? kUpper : kLower);
        break;
      }
      case 'p': {
        void* v = va_arg(*ap, void*);
        if (v == nullptr) {
          memcpy(text, kNil, 5 * sizeof(ZOR_UTF16));
          tlen = 5;
        } else {
          Digits(reinterpret_cast<uintptr_t>(v), 16, kLower);
        }
        break;
      }
      case 'c':
        text[0] = static_cast<ZOR_UTF16>(va_arg(*ap, int));
        tlen = 1;
        break;
      case 's': {
        const ZOR_UTF16* s = va_arg(*ap, const ZOR_UTF16*);
        if (s == nullptr) s = kNull;
        // The text is emitted from where it stands.
        tlen = prec >= 0 ? strnlenU16(s, static_cast<size_t>(prec)) : strlenU16(s);
        text = const_cast<ZOR_UTF16*>(s);
        borrowed = true;
        break;
      }
      case 'n':
        ntarget = va_arg(*ap, void*);
        break;
      case '%':
        text[0] = '%';
        tlen = 1;
        break;
      default:
        Floating(ap);
        break;
    }
  }

  static bool IsFloatConv(ZOR_UTF16 c) {
    switch (c) {
      case 'A': case 'E': case 'F': case 'G': case 'a': case 'e': case 'f': case 'g': return true;
      default: return false;
    }
  }
  static bool IsConversion(ZOR_UTF16 c) {
    switch (c) {
      case '%': case 'X': case 'c': case 'd': case 'i': case 'n': case 'o': case 'p': case 's': case 'u': case 'x':
        return true;
      default: return IsFloatConv(c);
    }
  }
  bool IsFloat() const { return IsFloatConv(conv); }

  // Units written, -1 on a failed write, kOverflow (nothing written) when
  // the count would pass INT_MAX.
  static constexpr long kOverflow = -2;

  long Emit(OutStr& out) {
    if (conv == 'n') {
      // The count has been kept at INT_MAX or below: it fits every target.
      if (ntarget) {
        long long w = static_cast<long long>(out.written);
        if (len == kHH) *static_cast<signed char*>(ntarget) = static_cast<signed char>(w);
        else if (len == kH) *static_cast<short*>(ntarget) = static_cast<short>(w);
        else if (len & kWide) *static_cast<long long*>(ntarget) = w;
        else *static_cast<int*>(ntarget) = static_cast<int>(w);
      }
      return 0;
    }
    size_t start = out.written;
    ZOR_UTF16 sign = 0;
    bool signedConv = conv == 'd' || conv == 'i' || conv == 'o' || IsFloat();
    if (signedConv) sign = negative ? '-' : plus ? '+' : space ? ' ' : 0;
    const ZOR_UTF16* prefix = nullptr;
    long plen = 0;
    size_t total = tlen + zeros;
    if (alt && total > 0) {
      ZOR_UTF16 first = zeros > 0 && zerosAt == 0 ? '0' : text[0];
      if ((conv == 'x' || conv == 'X') && nonzero) {
        prefix = conv == 'x' ? u"0x" : u"0X";
        plen = 2;
      } else if (conv == 'o' && first != '0') {
        prefix = u"0";
        plen = 1;
      }
    }
    long fill = width < 0 ? 0 : width - static_cast<long>(total) - (sign ? 1 : 0) - plen;
    if (fill < 0) fill = 0;
    // The zero flag yields to a precision below the width, for every
    // conversion; a value that is no number is never padded with zeros.
    bool zeroFill = zero && !left && (prec < 0 || prec >= width) && (!IsFloat() || finite);
    // A lone zero unit (%c of 0) is written but not counted.
    size_t counted = static_cast<size_t>(fill) + (sign ? 1 : 0) + static_cast<size_t>(plen) + total;
    if (total == 1 && tlen == 1 && text[0] == 0) --counted;
    if (out.Overflows(counted)) return kOverflow;
    if (!left && !zeroFill && out.Fill(' ', fill) < 0) return -1;
    if (sign && out.Unit(sign) < 0) return -1;
    for (long i = 0; i < plen; ++i) {
      if (out.Unit(prefix[i]) < 0) return -1;
    }
    size_t skip = 0;
    if (zeroFill && (conv == 'a' || conv == 'A') && tlen >= 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
      // Hexadecimal floating text: the zeros go after its "0x", as the
      // sign before it. They stand inside the text, so a bounded buffer
      // cuts them with it, as it would cut the text without them.
      if (out.Text(text, 2) < 0 || out.Zeros(static_cast<size_t>(fill)) < 0) return -1;
      skip = 2;
    } else if (zeroFill && out.Fill('0', fill) < 0) {
      return -1;
    }
    // The text, with its run of zeros where it stands.
    size_t at = zeros > 0 && zerosAt > skip ? zerosAt : skip;
    if (zeros == 0) at = tlen;
    if (at > skip && out.Text(text + skip, at - skip) < 0) return -1;
    if (zeros > 0 && out.Zeros(zeros) < 0) return -1;
    if (tlen > at && out.Text(text + at, tlen - at) < 0) return -1;
    if (left && out.Fill(' ', fill) < 0) return -1;
    return static_cast<long>(out.written - start);
  }
};

int FrmOut(OutStr& out, const ZOR_UTF16* fmt, va_list* ap) {
  const ZOR_UTF16* p = fmt;
  int rc = 0;
  for (;;) {
    const ZOR_UTF16* pct = strchrU16(p, '%');
    size_t n = pct ? static_cast<size_t>(pct - p) : strlenU16(p);
    if (n > 0) {
      if (out.Overflows(n)) {
        rc = OutCon::kOverflow;
        break;
      }
      long k = out.Text(p, n);
      if (k < 0 || static_cast<size_t>(k) < n) {
        rc = k < 0 ? -1 : 0;
        break;
      }
    }
    if (!pct || out.Full()) break;
    OutCon con;
    const ZOR_UTF16* next = con.Parse(pct + 1, ap);
    if (!next) {
      rc = -1;
      break;
    }
    if (con.tooLarge) {
      rc = OutCon::kOverflow;
      break;
    }
    con.Produce(ap);
    long e = con.Emit(out);
    if (e < 0) {
      rc = e == OutCon::kOverflow ? OutCon::kOverflow : -1;
      break;
    }
    p = next;
    if (out.Full()) break;
  }
  out.Terminate();
  // A count the result cannot hold fails the call as in the C library.
  if (rc == OutCon::kOverflow || out.written > static_cast<size_t>(INT_MAX)) {
    errno = EOVERFLOW;
    return -1;
  }
  if (rc < 0) return -1;
  return static_cast<int>(out.written);
}

}  // namespace

extern "C" {

int u16PrintfCore(FILE* stream, ZOR_UTF16* buf, size_t* size, const ZOR_UTF16* fmt, va_list args) {
  size_t cap = size ? *size : kUnbounded;
  if (!stream && buf && cap == 0) return 0;
  if (!stream && !buf && cap != 0) {
    errno = EBADF;
    return -1;
  }
  if (!fmt) {
    errno = EINVAL;
    return -1;
  }
  OutStr out{stream, buf, 0, cap};
  va_list ap;
  va_copy(ap, args);
  int r = FrmOut(out, fmt, &ap);
  va_end(ap);
  return r;
}

int u16Vsnprintf(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, va_list args) {
  return u16PrintfCore(nullptr, buf, &size, fmt, args);
}

int u16Snprintf(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = u16Vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return r;
}

int u16Vsprintf(ZOR_UTF16* buf, const ZOR_UTF16* fmt, va_list args) {
  size_t size = kUnbounded;
  return u16PrintfCore(nullptr, buf, &size, fmt, args);
}

int u16Sprintf(ZOR_UTF16* buf, const ZOR_UTF16* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = u16Vsprintf(buf, fmt, ap);
  va_end(ap);
  return r;
}

int u16Vfprintf(FILE* stream, const ZOR_UTF16* fmt, va_list args) {
  size_t size = kUnbounded;
  return u16PrintfCore(stream, nullptr, &size, fmt, args);
}

int u16Fprintf(FILE* stream, const ZOR_UTF16* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = u16Vfprintf(stream, fmt, ap);
  va_end(ap);
  return r;
}

int u16Vprintf(const ZOR_UTF16* fmt, va_list args) { return u16Vfprintf(stdout, fmt, args); }

int u16Printf(const ZOR_UTF16* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = u16Vfprintf(stdout, fmt, ap);
  va_end(ap);
  return r;
}

int vsnprintfU16(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, va_list args) {
  if (size == 0) return 0;
  int rc = u16PrintfCore(nullptr, buf, &size, fmt, args);
  // Without a buffer the engine has refused the call (EBADF): nothing to end.
  if (buf && (rc < 0 || static_cast<size_t>(rc) >= size)) buf[size - 1] = 0;
  return rc;
}

int snprintfU16(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vsnprintfU16(buf, size, fmt, ap);
  va_end(ap);
  return r;
}

int vsnprintf_sU16(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, va_list args) {
  if (size == 0) return -1;
  int rc = u16PrintfCore(nullptr, buf, &size, fmt, args);
  if (rc >= 0 && static_cast<size_t>(rc) < size) return rc;
  // Cut or failed: the destination stays as the engine left it.
  return -1;
}

int snprintf_sU16(ZOR_UTF16* buf, size_t size, const ZOR_UTF16* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vsnprintf_sU16(buf, size, fmt, ap);
  va_end(ap);
  return r;
}

}  // extern "C"
