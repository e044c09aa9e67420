// Prints the built-in data of the code-page library as text lines for the
// independent check in test_builtin_data.py:
//   CP <code page> <kind> <nls kind> <segment id>
//   MAP <code page> <byte hex> <scalar hex>      (byte maps reached through the build list)
//   RULE <code page> <rule kind>
//   NUM <internal number> <scalar hex>
#include <stdio.h>
#include <string.h>

#include "rscpf5.h"

static void walk(const char* cp, const char* id, int depth)
{
  const RscpF5SegEntry* e = rscpSegFind(id);
  if (e == nullptr || depth > 10) {
    printf("MISSING %.4s %.5s\n", cp, id);
    return;
  }
  if (e->kind == 3) {
    const unsigned char(*rows)[8] = static_cast<const unsigned char(*)[8]>(e->desc);
    for (int i = 0; rows[i][0] != ' ' && rows[i][0] != 0; ++i)
      walk(cp, reinterpret_cast<const char*>(rows[i]), depth + 1);
  } else if (e->kind == 2) {
    printf("RULE %.4s %d\n", cp, static_cast<const unsigned char*>(e->desc)[0] & 0x7F);
  } else if (e->kind == 1) {
    const RscpF5MapDesc* m = static_cast<const RscpF5MapDesc*>(e->desc);
    const unsigned char(*rows)[4] = static_cast<const unsigned char(*)[4]>(m->rows[0]);
    for (unsigned i = 0; i < m->counts[0]; ++i)
      printf("MAP %.4s %02X %06X\n", cp, rows[i][3], rows[i][0] | rows[i][1] << 8 | rows[i][2] << 16);
  }
}

int main()
{
  for (int i = 0;; ++i) {
    const char* row = rscpF5CatalogueRow(i);
    if (row[0] == ' ')
      break;
    printf("CP %.4s %.4s %.2s %.5s\n", row, row + 7, row + 81, row + 92);
    if (row[92] != ' ')
      walk(row, row + 92, 0);
  }
  const unsigned char* cur = rscpF5UnicodeMap();
  for (; cur[0] != 0 || cur[1] != 0; cur += 5)
    printf("NUM %u %06X\n", (unsigned)(cur[0] << 8 | cur[1]), (unsigned)(cur[2] << 16 | cur[3] << 8 | cur[4]));
  return 0;
}
