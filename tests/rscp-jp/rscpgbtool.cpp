// Loads GB18030 (8402) into the conversion tables of a fresh table image
// and prints, for every scalar value from U+0000 to U+10FFFF without the
// surrogates, its bytes through the output tables and whether the input
// tables read those bytes back as the same character:
//   "<hex scalar> <hex bytes or -> <1 read back | 0 not>".
// Range characters go through the range rule arithmetic of the loader.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "rscpapi.h"
#include "rscpdl.h"
#include "rscpint.h"
#include "rscptab.h"

namespace {

// The character of bytes b[0..n) through the input tables: the bytes taken,
// or -1.
int readBack(int root, const unsigned char* b, int n, uint32_t* u)
{
  int table = root;
  for (int i = 0; i < n; ++i) {
    uint32_t cell = rscpT1(table)[b[i]];
    switch (cell >> 29) {
    case 1:
      *u = cell & 0xFFFFFF;
      return i + 1;
    case 2:
      table = (int)(cell & 0xFFFF);
      break;
    case 3:
      if ((cell & 0x1FFF) != 68)
        return -1;
      return rscpdlRangeDecode((int)((cell >> 13) & 0x3F), b, n, u);
    default:
      return -1;
    }
  }
  return -1;
}

// Bytes of u through the output tables: their count, 0 when none.
int write(int t2, uint32_t u, unsigned char* out)
{
  const unsigned char* bytes;
  unsigned char small[4];
  uint32_t rule = 0;
  int n = rscpT2Lookup(t2, u, &bytes, small, &rule);
  if (n > 0) {
    memcpy(out, bytes, (size_t)n);
    return n;
  }
  if (n == 0)
    return 0;
  uint32_t kind, index;
  if (rule & 0x80000000u) {
    kind = rule & 0x7F;
    index = (rule >> 8) & 0xFFFF;
  } else {
    kind = rule & 0x7F;
    index = (rule >> 7) & 0x3F;
  }
  if (kind != 68)
    return 0;
  return rscpdlRangeEncode((int)index, u, out, 4);
}

}  // namespace

int main()
{
  if (rscpi_init(-1) != 0)
    return 2;
  unsigned char* e = rscpdlFindEntry("8402");
  int rcIn = e ? rscpdlLoadControlCodes(5, e) : -1, rcOut = e ? rscpdlLoadControlCodes(21, e) : -1;
  if (rcIn != 0 || rcOut != 0) {
    fprintf(stderr, "loading 8402: %d %d\n", rcIn, rcOut);
    return 3;
  }
  const int t1 = rscpdlSlot(e, 0).table, t2 = rscpdlSlot(e, 4).table;
  static char buf[1 << 16];
  setvbuf(stdout, buf, _IOFBF, sizeof buf);
  for (uint32_t u = 0; u <= 0x10FFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF)
      continue;
    unsigned char b[8];
    int n = write(t2, u, b);
    printf("%06X ", u);
    if (n <= 0) {
      puts("- 0");
      continue;
    }
    for (int i = 0; i < n; ++i)
      printf("%02X", b[i]);
    uint32_t back = 0xFFFFFFFF;
    int taken = readBack(t1, b, n, &back);
    printf(" %d\n", taken == n && back == u ? 1 : 0);
  }
  return 0;
}
