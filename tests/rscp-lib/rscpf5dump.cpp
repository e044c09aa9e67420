// Prints the built-in data of the code-page library as text lines for the
// independent check in test_builtin_data.py:
//   CP <code page> <kind> <nls kind> <segment id>
//   USES <code page> <map segment id>                (maps reached through the build list)
//   RULE <code page> <rule kind> <parameter 1> <parameter 2>   (parameters "-" when empty)
//   SEG <map segment id> <code bytes hex> <scalar hex>         (every row of every map)
//   NUM <internal number> <scalar hex>
#include <stdio.h>
#include <string.h>

#include "rscpf5.h"

static void param(const unsigned char* p, unsigned len)
{
  while (len > 0 && p[len - 1] == ' ')
    --len;
  if (len == 0)
    printf(" -");
  else
    printf(" %.*s", (int)len, reinterpret_cast<const char*>(p));
}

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
    const unsigned char* r = static_cast<const unsigned char*>(e->desc);
    unsigned bits = r[0] | r[1] << 8 | r[2] << 16;
    printf("RULE %.4s %d", cp, r[0] & 0x7F);
    param(r + 3, (bits >> 7) & 31);
    param(r + 23, (bits >> 12) & 31);
    printf("\n");
  } else if (e->kind == 1) {
    printf("USES %.4s %.5s\n", cp, e->id);
  }
}

static void rows(const RscpF5SegEntry* e)
{
  const RscpF5MapDesc* m = static_cast<const RscpF5MapDesc*>(e->desc);
  const unsigned char* r = static_cast<const unsigned char*>(m->rows[0]);
  for (unsigned i = 0; i < m->counts[0]; ++i, r += 4)
    printf("SEG %.5s %02X %06X\n", e->id, r[3], r[0] | r[1] << 8 | r[2] << 16);
  r = static_cast<const unsigned char*>(m->rows[1]);
  for (unsigned i = 0; i < m->counts[1]; ++i, r += 8)
    printf("SEG %.5s %02X%02X %06X\n", e->id, r[3], r[4], r[0] | r[1] << 8 | r[2] << 16);
  r = static_cast<const unsigned char*>(m->rows[2]);
  for (unsigned i = 0; i < m->counts[2]; ++i, r += 8) {
    printf("SEG %.5s ", e->id);
    for (int k = 0; k < (r[3] & 31) && k < 4; ++k)
      printf("%02X", r[4 + k]);
    printf(" %06X\n", r[0] | r[1] << 8 | r[2] << 16);
  }
  if (m->counts[3] != 0)
    printf("LONGROWS %.5s %u\n", e->id, m->counts[3]);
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
  for (const char* id = rscpSegFirst(); (id = rscpSegNext()) != nullptr;) {
    const RscpF5SegEntry* e = rscpSegFind(id);
    if (e != nullptr && e->kind == 1)
      rows(e);
  }
  const unsigned char* cur = rscpF5UnicodeMap();
  for (; cur[0] != 0 || cur[1] != 0; cur += 5)
    printf("NUM %u %06X\n", (unsigned)(cur[0] << 8 | cur[1]), (unsigned)(cur[2] << 16 | cur[3] << 8 | cur[4]));
  return 0;
}
