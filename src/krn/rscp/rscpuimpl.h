/* Shared engine of the UTF converters: the lead-byte tables and the decoder
 * and encoder loops, instantiated per unit width and byte order by the
 * rscpu*.cpp files (each passes its own ident to the error reporter). */
#ifndef RSCPUIMPL_H
#define RSCPUIMPL_H

#include <stddef.h>
#include <stdint.h>

#include "rscpu.h"
#include "u16converr.h"

namespace rscpu {

// Converts in three template loops, two decoders and one encoder, with unit width, byte order and
// mode fixed at compile time. The decoders take the sequence length from a table indexed by the
// lead byte, gather all bytes into one number and subtract the marker bits in one step. The
// encoder computes the length from the value and writes backwards. Byte order is handled only on
// reading or writing a wide unit, so the arithmetic sees native values. The only shared data are
// constant tables, and a stop stores both cursors before it reports.
enum : int { kTooLong = 32, kUniq = 512, kNoConv = 2048 };

/* Follow-up count by lead byte; 6 = illegal lead byte, 7 = control code
 * (control variant only). */
struct LeadTables {
  uint8_t follow[256];
  uint8_t followCtrl[256];
  // Both arrays are initialised first because a constexpr constructor needs that before C++20; the
  // tables are then built at compile time.
  constexpr LeadTables() : follow(), followCtrl()
  {
    for (int b = 0; b < 256; ++b) {
      uint8_t n = b < 0x80 ? 0 : b < 0xC0 ? 6 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3
                : b < 0xFC ? 4 : b < 0xFE ? 5 : 6;
      follow[b] = n;
      followCtrl[b] = (b < 0x20 || b == 0x7F) ? 7 : n;
    }
  }
};
inline constexpr LeadTables kLead{};
// Sum of the marker bits left in the gathered number, by follow-up count. For one follow-up it is
// 0xC0 * 64 + 0x80 = 0x3080. The larger entries are taken modulo 2^32, matching the unsigned wrap
// in the decoders.
inline constexpr uint32_t kOffset[7] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u,
                                        0xFA082080u, 0x82082080u, 0};
// Smallest value that needs this many follow-up bytes; anything below is overlong, such as C0 80,
// which decodes to 0.
inline constexpr uint32_t kMinimum[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
// Indexed by total length, not by follow-up count as the two tables above.
inline constexpr uint8_t kLeadMark[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

/* Unit access in native or swapped order. */
template <class T, bool Swap> struct Io {
  static uint32_t get(const T* p)
  {
    if constexpr (!Swap)
      return (uint32_t)*p;
    else if constexpr (sizeof(T) == 2)
      return __builtin_bswap16((uint16_t)*p);
    else
      return __builtin_bswap32((uint32_t)*p);
  }
  static void put(T* p, uint32_t v)
  {
    if constexpr (!Swap)
      *p = (T)v;
    else if constexpr (sizeof(T) == 2)
      *p = (T)__builtin_bswap16((uint16_t)v);
    else
      *p = (T)__builtin_bswap32(v);
  }
};

// The return value of u16ConvErrorFunc becomes the converter's result. Site numbers tell the stops
// apart: 1 to 10 in decode, 11 to 13 in decodeFast, 21 to 26 in encode.
inline int report(const char* ident, int code, int site, int line, const char* text)
{
  return u16ConvErrorFunc(code, 'O', -1, ident, site, line, text, "", nullptr, 0, nullptr, 0);
}

// Passed next to the unit type because U2 and U6 share 16-bit units and differ only in surrogate
// handling.
enum class Wide { U2, U6, U4 };
enum class DecMode { Validating, NoCtrl, Lenient };

/* Validating, control-rejecting and lenient UTF-8 decoders. */
template <Wide W, class T, bool Swap, DecMode M>
int decode(const char* ident, const rscpU8*& src, const rscpU8* srcEnd, T*& dst, T* dstEnd,
           const int32_t* subst, int32_t* count)
{
  using IO = Io<T, Swap>;
  const uint8_t* table = M == DecMode::NoCtrl ? kLead.followCtrl : kLead.follow;
  const rscpU8* s = src;
  T* d = dst;
  const int32_t ffd = 0xFFFD;
  // With a substitute always present, lenient decoding can stop only for a full output.
  if (M == DecMode::Lenient && subst == nullptr)
    subst = &ffd;
  auto stop = [&](int code, int site, int line, const char* text) {
    src = s;
    dst = d;
    return report(ident, code, site, line, text);
  };
  // Relies on the room test at the top of the loop and on subst not being null. Each caller
  // chooses how many source bytes one substitute stands for.
  auto substitute = [&](size_t consumed) {
    IO::put(d++, (uint32_t)*subst);
    if (count != nullptr)
      ++*count;
    s += consumed;
  };
  while (s < srcEnd) {
    uint32_t lead = *s;
    int n = table[lead];
    // Tested before the lead byte is judged, so with a full output an illegal byte is reported as
    // lack of room. It also guarantees the one unit that every branch below may write.
    if (d >= dstEnd)
      return stop(kTooLong, 1, __LINE__, "dest buffer overflow");
    // Must come before n is used as a length, since 6 and 7 are markers.
    if (n >= 6) {
      if (subst != nullptr) {
        substitute(1);
        continue;
      }
      if (n == 7)
        return stop(kNoConv, 2, __LINE__, "control codes not allowed here");
      return stop(kNoConv, 3, __LINE__, "illegal start byte");
    }
    // Keeps the follow-up loop inside the source. Outside lenient mode a cut-off character stops
    // even when a substitute is given, with src at its lead byte, so the caller can retry with
    // more input.
    if (srcEnd - s - 1 < n) {
      if (M == DecMode::Lenient) {
        substitute(1);
        src = s;
        dst = d;
        return 0;
      }
      return stop(kUniq, 4, __LINE__, "source exhausted within a char");
    }
    if (n == 0) {
      IO::put(d++, lead);
      ++s;
      continue;
    }
    uint32_t v = lead, andAll = 0xFF, orAll = 0;
    for (int i = 1; i <= n; ++i) {
      uint32_t b = s[i];
      andAll &= b;
      orAll |= b;
      v = v * 64 + b;
    }
    // Valid follow-ups have bit 7 set and bit 6 clear. The AND shows whether bit 7 is missing
    // anywhere, the OR whether bit 6 is set anywhere, so one test covers all bytes.
    if ((andAll & 0x80) == 0 || (orAll & 0x40) != 0) {
      if (subst != nullptr) {
        // Only the lead byte is skipped, as the bytes after it may start characters: E2 41 42
        // gives one substitute, then A and B.
        substitute(1);
        continue;
      }
      return stop(kNoConv, 5, __LINE__, "illegal follow-up byte");
    }
    // C3 A9 gathers to 0xC3 * 64 + 0xA9 = 0x3169; less 0x3080 this is 0xE9.
    v -= kOffset[n];
    if (v < kMinimum[n]) {
      if (subst != nullptr) {
        substitute((size_t)n + 1);
        continue;
      }
      return stop(kNoConv, 6, __LINE__, "overlong UTF-8 sequence");
    }
    // The lead-byte table catches one-byte controls only. These take two bytes, such as C2 85 for
    // 0x85, and show up after decoding.
    if (M == DecMode::NoCtrl && n == 1 && v >= 0x81 && v <= 0x9F) {
      if (subst != nullptr) {
        substitute(2);
        continue;
      }
      return stop(kNoConv, 7, __LINE__, "control codes not allowed here");
    }
    if constexpr (W == Wide::U4) {
      IO::put(d++, v);
    } else if (v <= 0xFFFF) {
      IO::put(d++, v);
    } else if (W == Wide::U2 || v > 0x10FFFF) {
      if (subst != nullptr) {
        substitute((size_t)n + 1);
        continue;
      }
      s += n;
      if (W == Wide::U2)
        return stop(kNoConv, 8, __LINE__, "UTF-8 bejond UCS-2");
      return stop(kNoConv, 9, __LINE__, "UTF-8 bejond UTF-32");
    } else {
      // The earlier test ensured one unit; a pair needs two, and stopping before the first write
      // keeps it whole.
      if (dstEnd - d < 2)
        return stop(kTooLong, 10, __LINE__, "dest buffer overflow");
      IO::put(d++, 0xD800 + ((v - 0x10000) >> 10));
      IO::put(d++, 0xDC00 + ((v - 0x10000) & 0x3FF));
    }
    s += (size_t)n + 1;
  }
  src = s;
  dst = d;
  return 0;
}

/* Fast decoders: the lead byte alone decides the length. A value beyond
 * UTF-16's range becomes U+FFFD in a UTF-16 target rather than a broken
 * pair. */
template <Wide W, class T, bool Swap>
int decodeFast(const char* ident, const rscpU8*& src, const rscpU8* srcEnd, T*& dst, T* dstEnd)
{
  using IO = Io<T, Swap>;
  const rscpU8* s = src;
  T* d = dst;
  auto stop = [&](int code, int site, int line, const char* text) {
    src = s;
    dst = d;
    return report(ident, code, site, line, text);
  };
  while (s < srcEnd) {
    uint32_t lead = *s;
    int n = kLead.follow[lead];
    if (srcEnd - s - 1 < n)
      return stop(kUniq, 11, __LINE__, "source exhausted");
    uint32_t v = lead;
    int len = 1;
    // An illegal lead byte skips this block and is passed on as its own value with length 1.
    // Follow-up bytes are not checked.
    if (n < 6) {
      for (int i = 1; i <= n; ++i)
        v = v * 64 + s[i];
      v -= kOffset[n];
      len = n + 1;
    }
    if (d >= dstEnd)
      return stop(kTooLong, 12, __LINE__, "dest buffer overflow");
    if constexpr (W == Wide::U4) {
      IO::put(d++, v);
    } else if (v <= 0xFFFF) {
      IO::put(d++, v);
    } else if (W == Wide::U2 || v > 0x10FFFF) {
      // Unchecked follow-ups can also lead here: C0 00 gives 0x3000, and subtracting 0x3080 wraps
      // to 0xFFFFFF80.
      IO::put(d++, 0xFFFD);
    } else {
      if (dstEnd - d < 2)
        return stop(kTooLong, 13, __LINE__, "dest buffer overflow");
      IO::put(d++, 0xD800 + ((v - 0x10000) >> 10));
      IO::put(d++, 0xDC00 + ((v - 0x10000) & 0x3FF));
    }
    s += len;
  }
  src = s;
  dst = d;
  return 0;
}

// Callers must exclude values from 0x80000000 on, because six bytes carry 31 bits.
inline int utf8Length(uint32_t v)
{
  return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : v < 0x200000 ? 4 : v < 0x4000000 ? 5 : 6;
}

/* Writes v (below 0x80000000) as len bytes, last byte first. */
inline void putUtf8(rscpU8* d, uint32_t v, int len)
{
  // 0x20AC with length 3 gives AC, then 82; the remaining 2 joins the mark E0 as E2.
  for (int i = len - 1; i > 0; --i) {
    d[i] = (rscpU8)(0x80 | (v & 0x3F));
    v >>= 6;
  }
  d[0] = (rscpU8)(v | kLeadMark[len]);
}

// Signed on purpose: a negative value counts as a control code.
inline bool isControl(int64_t v) { return v < 0x20 || (v >= 0x7F && v <= 0x9F); }

enum class EncMode { Plain, NoCtrl, Lenient, Repl };

/* Encoders into UTF-8 from UCS-2 (W = U2), UTF-16 (U6) or UCS-4 (U4). */
template <Wide W, class T, bool Swap, EncMode M>
int encode(const char* ident, const T*& src, const T* srcEnd, rscpU8*& dst, rscpU8* dstEnd,
           int32_t repl = 0xFFFD)
{
  using IO = Io<T, Swap>;
  const T* s = src;
  rscpU8* d = dst;
  auto stop = [&](int code, int site, int line, const char* text) {
    src = s;
    dst = d;
    return report(ident, code, site, line, text);
  };
  while (s < srcEnd) {
    uint32_t v = IO::get(s);
    int units = 1;
    if constexpr (W == Wide::U6) {
      if (v >= 0xD800 && v <= 0xDBFF) {
        // The 0 stands in when there is no next unit, so nothing is read past srcEnd.
        uint32_t next = s + 1 < srcEnd ? IO::get(s + 1) : 0;
        if (s + 1 < srcEnd && next >= 0xDC00 && next <= 0xDFFF) {
          v = 0x10000 + ((v - 0xD800) << 10) + (next - 0xDC00);
          units = 2;
        } else if (M == EncMode::Repl) {
          // Tested before the end-of-source case, so a high half in last position is replaced
          // instead of stopping.
          v = repl < 0 ? 0xFFFD : (uint32_t)repl;
        } else if (s + 1 >= srcEnd) {
          return stop(kUniq, 21, __LINE__, "Half surrogate at end");
        } else if (M != EncMode::Lenient) {
          return stop(kNoConv, 22, __LINE__, "Half surrogate in middle");
        }
      } else if (v >= 0xDC00 && v <= 0xDFFF) {
        if (M == EncMode::Repl)
          v = repl < 0 ? 0xFFFD : (uint32_t)repl;
        else if (M != EncMode::Lenient)
          return stop(kNoConv, 23, __LINE__, "Half low surrogate in middle");
      }
    }
    if constexpr (M == EncMode::NoCtrl) {
      // UCS-4 units keep their sign, so one with bit 31 set is negative and stops as a control
      // code before the 31-bit test.
      int64_t sv = W == Wide::U4 ? (int64_t)(int32_t)v : (int64_t)v;
      if (isControl(sv))
        return stop(kNoConv, 24, __LINE__, "control code not allowed");
    }
    if constexpr (W == Wide::U4) {
      if (v & 0x80000000u) {
        if (M == EncMode::Lenient)
          v = 0xFFFD;
        else
          return stop(kNoConv, 25, __LINE__, "UCS-4 has only 31 bits.");
      }
    }
    int len = utf8Length(v);
    // The whole sequence must fit, so the output never ends inside a character.
    if (dstEnd - d < len)
      return stop(kTooLong, 26, __LINE__, "dest buffer overflow");
    putUtf8(d, v, len);
    d += len;
    s += units;
  }
  src = s;
  dst = d;
  return 0;
}

}  // namespace rscpu

#endif
