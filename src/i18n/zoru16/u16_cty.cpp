// Character classes and simple case mapping of UTF-16 code units. The
// bitmaps and mapping tables are generated from the Unicode 3.1 data by
// tools/gen/gen_u16cty.py; white space and controls are short lists.
#include "u16cty.h"

#include <stddef.h>
#include <stdint.h>

namespace {

struct U16CasePair {
  uint16_t from;
  uint16_t to;
};

#include "u16_ctytab.inc"

// Values outside the BMP, EOF among them, are in no class.
inline int Bit(const uint32_t* map, int c) {
  if (static_cast<unsigned>(c) > 0xFFFFu) return 0;
  return static_cast<int>((map[c >> 5] >> (c & 31)) & 1u);
}

template <size_t N>
int Lookup(const U16CasePair (&table)[N], int c) {
  if (c < 0 || c > 0xFFFF) return c;
  size_t lo = 0, hi = N;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (table[mid].from < c) lo = mid + 1;
    else hi = mid;
  }
  return (lo < N && table[lo].from == c) ? table[lo].to : c;
}

}  // namespace

extern "C" {

int isupperU16(int c) { return Bit(kU16Map_upper, c); }
int islowerU16(int c) { return Bit(kU16Map_lower, c); }
int isalphaU16(int c) { return Bit(kU16Map_alpha, c); }
int isalnumU16(int c) { return Bit(kU16Map_alnum, c); }
int isprintU16(int c) { return Bit(kU16Map_print, c); }
int isgraphU16(int c) { return c != 0x20 && isprintU16(c); }
int ispunctU16(int c) { return c != 0x20 && isprintU16(c) && !isalnumU16(c); }

int iscntrlU16(int c) {
  if (c < 0) return 0;
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x070F || (c >= 0x180B && c <= 0x180E) ||
         (c >= 0x200C && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x206A && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

int isxdigitU16(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int isspaceU16(int c) {
  if (c <= 0x20) return c >= 0x1C || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return 0;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x3000;
}

int tolowerU16(int c) {
  if (c >= 0 && c < 128) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return Lookup(kU16ToLower, c);
}

int toupperU16(int c) {
  if (c >= 0 && c < 128) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  return Lookup(kU16ToUpper, c);
}

}  // extern "C"
