/* Access to the built-in catalogue, Unicode map rows and segment directory. */
#include "rscpf5.h"
#include "rscpf5mb.h"
#include "rscphook.h"

#include <stddef.h>
#include <string.h>

#include "zorstr.h"

#include "rscpf5data.inc"

namespace {

// Place of the catalogue walk. The first function sets it to 0 and does not step past the row it
// returns, so the next call after it gives that same row again. One cursor serves all callers, so
// two walks cannot be interleaved.
int g_catCursor = 0;
int g_segCursor = 0;

bool rowEnd(const char* row) { return row[0] == ' ' || row[0] == '\0'; }
bool segEnd(const RscpF5SegEntry* e) { return e->id[0] == ' ' || e->id[0] == '\0'; }

}  // namespace

extern "C" {

// An index outside the table, negative ones included, gives the last row, so a caller counting
// upwards meets the end row instead of reading past the table.
const char* rscpF5CatalogueRow(int index)
{
  int n = (int)(sizeof kF5Catalogue / sizeof kF5Catalogue[0]);
  return index >= 0 && index < n ? kF5Catalogue[index] : kF5Catalogue[n - 1];
}

const unsigned char* rscpF5UnicodeMap(void) { return rscpF5MbUnicodeRows(kF5UniExtraPacked, kF5UniExtraCount); }
// Walks the packed stream directly and so does not need the row array that the map function above
// allocates.
int rscpF5UnicodeRuns(RscpF5MapRun run, void* arg)
{
  return rscpF5MbUnicodeRuns(kF5UniExtraPacked, kF5UniExtraCount, run, arg);
}
unsigned rscpF5LastZorcodeMax(void) { return kF5LastZorcodeMax; }

// Compares exactly 5 bytes, so the id needs no terminating zero.
const RscpF5SegEntry* rscpSegFind(const char* id5)
{
  if (id5 == nullptr)
    return nullptr;
  for (const RscpF5SegEntry* e = kF5Segments; !segEnd(e); ++e)
    if (memcmp(e->id, id5, 5) == 0) {
      /* Byte maps are kept packed until their segment is first asked for. */
      if (e->kind == 1)
        for (RscpF5PackedMap* const* m = kF5PackedMaps; *m != nullptr; ++m)
          if (&(*m)->desc == e->desc) {
            // The descriptor lies inside its packed map, so its address tells which map to unpack.
            // A map that is already unpacked is left as it is.
            rscpF5MbUnpack(*m);
            /* Unpacking ran out of memory: the segment cannot be used. */
            if (!(*m)->ready) {
              rscphNoteNoMemory();
              return nullptr;
            }
          }
      return e;
    }
  return nullptr;
}

const char* rscpTCP00Find(const char* cp4)
{
  if (cp4 == nullptr)
    return nullptr;
  for (const auto& row : kF5Catalogue) {
    if (rowEnd(row))
      break;
    // A code page counts as found only if the segment named at offset 92 can be had too; this
    // lookup may unpack that segment's byte map.
    if (memcmp(row, cp4, 4) == 0)
      return rscpSegFind(row + 92) != nullptr ? row : nullptr;
  }
  return nullptr;
}

// Widens a 97-character row to 113 by putting 16 '0' characters after the first 86: 86 + 16 + 6 +
// 5 = 113. No terminating zero is written.
void rscpTCP00RowImage(char* out113, const char* row)
{
  memcpy(out113, row, 86);
  memset(out113 + 86, '0', 16);
  memcpy(out113 + 102, row + 86, 6);
  memcpy(out113 + 108, row + 92, 5);
}

const char* rscpTCP00Image(const char* cp4)
{
  // Shared by all calls: the next successful one overwrites the image.
  static char image[113];
  const char* row = rscpTCP00Find(cp4);
  if (row == nullptr)
    return nullptr;
  rscpTCP00RowImage(image, row);
  return image;
}

const char* rscpTCP00First(void)
{
  static char cp[4];
  g_catCursor = 0;
  if (rowEnd(kF5Catalogue[0]))
    return nullptr;
  memcpy(cp, kF5Catalogue[0], 4);
  return cp;
}

const char* rscpTCP00Next(void)
{
  static char cp[4];
  const char* row = kF5Catalogue[g_catCursor];
  if (rowEnd(row))
    return nullptr;
  ++g_catCursor;
  memcpy(cp, row, 4);
  return cp;
}

// Row bytes 01 00 00 20 AC give "00256" in columns 0-4 and "0020AC" in columns 35-40, the rest
// blank. At the end row the text is all blank and the cursor stays put.
int rscpTCP01RowText(char* out41, const unsigned char** cursor)
{
  memset(out41, ' ', 41);
  const unsigned char* r = *cursor;
  unsigned n = (unsigned)(r[0] << 8 | r[1]);
  if (n == 0)
    return 0;
  unsigned u = (unsigned)(r[2] << 16 | r[3] << 8 | r[4]);
  /* The text form "%05u" and "%06X", written by hand; n < 65536 fits five
   * digits. */
  for (int i = 4; i >= 0; --i, n /= 10)
    out41[i] = (char)('0' + n % 10);
  if (u != RSCP_TCP01_NO_VALUE) {
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 5; i >= 0; --i, u >>= 4)
      out41[35 + i] = hex[u & 0xF];
  }
  *cursor = r + 5;
  return 1;
}

const char* rscpSegInfo(const char* id5)
{
  static char info[72];
  const RscpF5SegEntry* e = rscpSegFind(id5);
  if (e == nullptr)
    return nullptr;
  memset(info, ' ', sizeof info);
  memcpy(info, e->id, 5);
  info[5] = e->kind == 1 ? 'M' : e->kind == 2 ? 'R' : e->kind == 3 ? 'S' : ' ';
  return info;
}

const char* rscpSegFirst(void)
{
  static char id[5];
  g_segCursor = 0;
  if (segEnd(&kF5Segments[0]))
    return nullptr;
  memcpy(id, kF5Segments[0].id, 5);
  return id;
}

const char* rscpSegNext(void)
{
  static char id[5];
  const RscpF5SegEntry* e = &kF5Segments[g_segCursor];
  if (segEnd(e))
    return nullptr;
  ++g_segCursor;
  memcpy(id, e->id, 5);
  return id;
}

}  /* extern "C" */
