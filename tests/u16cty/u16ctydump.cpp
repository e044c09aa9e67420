// Prints, for every code unit 0-0xFFFF, one line: the unit, the ten class
// tests as a string of 0/1 and the lower and upper mappings, all in hex.
#include <cstdio>

#include "u16cty.h"

int main() {
  for (int c = 0; c <= 0xFFFF; ++c) {
    std::printf("%04x %d%d%d%d%d%d%d%d%d%d %04x %04x\n", c, isupperU16(c), islowerU16(c), isalphaU16(c),
                isalnumU16(c), isprintU16(c), isgraphU16(c), ispunctU16(c), iscntrlU16(c), isxdigitU16(c),
                isspaceU16(c), tolowerU16(c), toupperU16(c));
  }
  return 0;
}
