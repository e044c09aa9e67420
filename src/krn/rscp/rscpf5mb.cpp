/* Unpacking of the built-in byte maps and of the Unicode map rows.
 *
 * A packed stream is a text of digits: characters 0x23-0x7E without '?' and
 * '\\', the first 64 of them, in order, standing for 0-63. A number takes
 * 5 bits per digit, low bits first; a digit of 32 or more says that another
 * digit follows. Rows come in runs of three numbers: distance of the first
 * code from the end of the previous run, distance of the first character
 * value from the end of the previous run (zigzag: even n means n/2, odd n
 * means -(n+1)/2) and run length - 1; inside a run code and character value
 * both grow by one. */
#include "rscpf5mb.h"
#include "rscphook.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::mutex g_unpackLock;

int digitValue(char c)
{
  unsigned char u = (unsigned char)c;
  if (u < 0x23 || u == '?' || u == '\\' || u > 0x64)
    return -1;
  int v = u - 0x23;
  if (u > '?')
    --v;
  if (u > '\\')
    --v;
  return v;
}

struct Row {
  uint32_t code;
  uint32_t value;
};

/* Reads the runs of a stream one after the other, checking each against
 * the row count and the ranges of codes and values. */
struct RunReader {
  const char* cur;
  unsigned count;
  size_t rows = 0;
  int64_t code = -1, value = -1;

  RunReader(const char* text, unsigned n) : cur(text), count(n) {}

  /* 1 with the next run (first code, first value, rows - 1), 0 at the end
   * of the stream, -1 when the stream is malformed. */
  int next(int64_t* firstCode, int64_t* firstValue, long* extra)
  {
    if (*cur == '\0')
      return 0;
    long dc = rscpF5MbNumber(&cur);
    long dv = rscpF5MbNumber(&cur);
    long n = rscpF5MbNumber(&cur);
    if (dc < 0 || dv < 0 || n < 0 || rows + (size_t)n + 1 > count)
      return -1;
    code += dc + 1;
    value += 1 + ((dv & 1) ? -((dv + 1) / 2) : dv / 2);
    if (code < 0 || value < 0 || code + n > 0xFFFFFFFFLL || value + n > 0x10FFFF + 0xFFFF)
      return -1;
    *firstCode = code;
    *firstValue = value;
    *extra = n;
    rows += (size_t)n + 1;
    code += n;
    value += n;
    return 1;
  }
};

/* Decodes `count` rows of a stream; false when the stream is malformed or
 * holds another number of rows. */
bool decodeRows(const char* text, unsigned count, std::vector<Row>& out)
{
  RunReader rd(text, count);
  out.clear();
  out.reserve(count);
  int64_t code, value;
  long n;
  int r;
  while ((r = rd.next(&code, &value, &n)) > 0)
    for (long i = 0; i <= n; ++i)
      out.push_back(Row{(uint32_t)(code + i), (uint32_t)(value + i)});
  return r == 0 && out.size() == count;
}

void putValue(unsigned char* row, uint32_t v)
{
  row[0] = (unsigned char)v;
  row[1] = (unsigned char)(v >> 8);
  row[2] = (unsigned char)(v >> 16);
}

/* Zero-length arrays are never handed out: an empty stream gets one
 * zero row so that the descriptor still points somewhere readable. */
std::unique_ptr<unsigned char[]> rowArray(size_t rows, size_t width)
{
  std::unique_ptr<unsigned char[]> p(new unsigned char[(rows == 0 ? 1 : rows) * width]);
  memset(p.get(), 0, (rows == 0 ? 1 : rows) * width);
  return p;
}

/* Fills the row arrays of a map whose base is ready; an allocation that
 * fails throws and leaves the map as it was. */
void fill(RscpF5PackedMap* m)
{
  std::vector<Row> rows;

  /* Single-byte rows: value (24 bits LE) and the code byte. */
  std::unique_ptr<unsigned char[]> single = rowArray(m->n[0], 4);
  if (!decodeRows(m->packed[0], m->n[0], rows))
    rows.clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    putValue(single.get() + 4 * i, rows[i].value);
    single[4 * i + 3] = (unsigned char)rows[i].code;
  }

  /* Double-byte rows: own rows merged with the rows taken from the base. */
  std::vector<Row> dbl;
  if (!decodeRows(m->packed[1], m->n[1], dbl))
    dbl.clear();
  if (m->base != nullptr && m->take != nullptr) {
    const unsigned char* b = (const unsigned char*)m->base->desc.rows[1];
    unsigned total = m->base->desc.counts[1];
    const char* cur = m->take;
    unsigned at = 0;
    bool taking = true;
    while (*cur != '\0') {
      long n = rscpF5MbNumber(&cur);
      if (n < 0 || at + (unsigned long)n > total)
        break;
      for (long i = 0; taking && i < n; ++i) {
        const unsigned char* r = b + 8 * (at + (unsigned)i);
        dbl.push_back(Row{(uint32_t)(r[3] << 8 | r[4]), (uint32_t)(r[0] | r[1] << 8 | r[2] << 16)});
      }
      at += (unsigned)n;
      taking = !taking;
    }
    std::sort(dbl.begin(), dbl.end(), [](const Row& x, const Row& y) { return x.code < y.code; });
  }
  std::unique_ptr<unsigned char[]> dbytes = rowArray(dbl.size(), 8);
  for (size_t i = 0; i < dbl.size(); ++i) {
    putValue(dbytes.get() + 8 * i, dbl[i].value);
    dbytes[8 * i + 3] = (unsigned char)(dbl[i].code >> 8);
    dbytes[8 * i + 4] = (unsigned char)dbl[i].code;
  }

  /* Short rows: value (24 bits LE), length byte, code bytes left-aligned. */
  std::vector<Row> r3, r4;
  if (!decodeRows(m->packed[2], m->n[2], r3))
    r3.clear();
  if (!decodeRows(m->packed[3], m->n[3], r4))
    r4.clear();
  std::unique_ptr<unsigned char[]> shorts = rowArray(r3.size() + r4.size(), 8);
  size_t k = 0;
  for (int len = 3; len <= 4; ++len)
    for (const Row& r : len == 3 ? r3 : r4) {
      unsigned char* p = shorts.get() + 8 * k++;
      putValue(p, r.value);
      p[3] = (unsigned char)len;
      for (int i = 0; i < len; ++i)
        p[4 + i] = (unsigned char)(r.code >> (8 * (len - 1 - i)));
    }
  /* Nothing below throws: the map changes only now, all at once. */
  m->desc.counts[0] = (unsigned)rows.size();
  m->desc.counts[1] = (unsigned)dbl.size();
  m->desc.counts[2] = (unsigned)k;
  m->desc.counts[3] = 0;

  m->desc.rows[0] = single.release();
  m->desc.rows[1] = dbytes.release();
  m->desc.rows[2] = shorts.release();
  m->desc.rows[3] = nullptr;
  m->ready = 1;
}

/* Unpacks the base first, then the map; false when memory ran out (the
 * map stays unready and is tried again at its next use). */
bool unpackLocked(RscpF5PackedMap* m) noexcept
{
  if (m->ready)
    return true;
  if (m->base != nullptr && !unpackLocked(m->base))
    return false;
  try {
    fill(m);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

extern "C" {

long rscpF5MbNumber(const char** cursor)
{
  const char* p = *cursor;
  long v = 0;
  for (int shift = 0; shift <= 30; shift += 5) {
    int d = digitValue(*p);
    if (d < 0)
      return -1;
    ++p;
    v |= (long)(d & 31) << shift;
    if (d < 32) {
      *cursor = p;
      return v;
    }
  }
  return -1;
}

void rscpF5MbUnpack(RscpF5PackedMap* map)
{
  if (map == nullptr)
    return;
  std::lock_guard<std::mutex> guard(g_unpackLock);
  (void)unpackLocked(map);
}

int rscpF5MbUnicodeRuns(const char* extraPacked, unsigned extraCount, RscpF5MapRun run, void* arg)
{
  /* As in the rows form: a malformed stream gives no rows beyond 255, and
   * the numbers end below 65,536 (a number is 16 bits wide there). */
  RunReader check(extraPacked, extraCount);
  int64_t code, value;
  long n;
  int r;
  while ((r = check.next(&code, &value, &n)) > 0) {
  }
  bool whole = r == 0 && check.rows == extraCount;
  int rc = run(arg, 1, 1, 255);
  if (rc != 0 || !whole)
    return rc;
  RunReader rd(extraPacked, extraCount);
  unsigned number = 256;
  while (rd.next(&code, &value, &n) > 0) {
    unsigned length = (unsigned)n + 1;
    if (length > 0x10000 - number)
      length = 0x10000 - number;
    if (length == 0)
      break;
    if ((rc = run(arg, number, (uint32_t)value, length)) != 0)
      return rc;
    number += length;
  }
  return 0;
}

const unsigned char* rscpF5MbUnicodeRows(const char* extraPacked, unsigned extraCount)
{
  static std::once_flag once;
  static std::vector<unsigned char> rows;
  /* Built whole or not at all: when memory runs out the answer is null and
   * the next call tries again. */
  try {
    std::call_once(once, [&] {
      std::vector<Row> extra;
      if (!decodeRows(extraPacked, extraCount, extra))
        extra.clear();
      rows.resize(5 * (256 + extra.size()));
      unsigned char* at = rows.data();
      auto put = [&at](unsigned n, uint32_t u) {
        at[0] = (unsigned char)(n >> 8);
        at[1] = (unsigned char)n;
        at[2] = (unsigned char)(u >> 16);
        at[3] = (unsigned char)(u >> 8);
        at[4] = (unsigned char)u;
        at += 5;
      };
      for (unsigned n = 1; n < 256; ++n)
        put(n, n);
      unsigned n = 256;
      for (const Row& r : extra)
        put(n++, r.value);
      put(0, 0);
    });
  } catch (...) {
    rscphNoteNoMemory();
    return nullptr;
  }
  return rows.data();
}

}  /* extern "C" */
