/* Conversion tables in the table area of the image: hand-out of T1, T2 and
 * T3 tables between the low and high marks, copies, copy-on-write marks,
 * watermarks with roll-back, and the routines that enter input sequences,
 * input rules, input values and output codes. No conversion happens here. */
#include "rscptab.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"
#include "zorstr.h"

// Builds the lookup tables that conversions later walk, all addressed by number or offset inside
// one image reached through rscpGetCCC. T1 and T3 tables grow upwards from the low mark and T2
// tables downwards from the high mark, so an allocation is refused when the two would cross. The
// enter routines check their table, follow a code byte by byte through T1, or a character through
// its T2 block to a T3, and write the cell found there. On the way the next-table routines create
// missing tables and copy shared ones. For that, rscpml must have set up the marks; rolling back a
// load needs a watermark saved before its first entry.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpmltab.cpp#1 $ NOT thread safe";

namespace {

// One byte per table number: 1 says the table was created or copied since the last rscpml and may
// be changed in place. When this is null, g_markLength is 0 and every table counts as unmarked.
unsigned char* g_marks;
long g_markLength;

// There is one saved state, so a second save replaces the first and watermarks do not nest.
struct Watermark {
  int32_t low, high;
  uint16_t n1, n2, n3;
  int32_t overflow; /* the flag as it was: a refused load does not leave it set */
};
Watermark g_mark;

unsigned char* ccc() { return rscpGetCCC(); }

int report(int code, int number, int line, const char* text, const char* id, const char* param)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, param, param ? -1 : 0, nullptr, 0);
}

// Besides reporting, this raises the overflow flag in the image; cache07Report leaves that flag
// alone.
int cacheSizeReport(int line)
{
  unsigned char* c = ccc();
  char p[48];
  snprintf_sR(p, sizeof p, "cachesize&%ld&?&", (long)cccI32(c, CCC_LENGTH));
  cccSetI32(c, CCC_OVERFLOW, 1);
  return report(RSCPETOOLONG, 101, line, "ZORPARAM(rsts/ccc/cachesize) too small", "F1A", p);
}

int cache07Report(int line)
{
  unsigned char* c = ccc();
  char p[48];
  // The size reported is that of the whole cache07 area, not what is left of it.
  snprintf_sR(p, sizeof p, "cache07&%ld&?&", (long)(cccI32(c, CCC_END_T7) - cccI32(c, CCC_END_T2)));
  return report(RSCPETOOLONG, 102, line, "ZORPARAM(rsts/ccc/cache07) small", "F1A", p);
}

int codeLengthReport(int line, const char* cpName, int n, const char* text)
{
  char p[90];
  snprintf_sR(p, sizeof p, "%s&%d&%s&", cpName ? cpName : "", n, "CPCODELEN");
  return report(RSCPEINTERN, 103, line, text, "F22", p);
}

void bump(int field, int delta)
{
  unsigned char* c = ccc();
  cccSetU16(c, field, (uint16_t)(cccU16(c, field) + delta));
}

// The top three bits give the kind of a T1 cell: 0 empty, 1 character, 2 next T1, 3 rule. So
// 0x200020AC is the character U+20AC and 0x40000007 leads on to table 7. The reader in rscpmTab
// also knows kinds 4 and 5, which hold output bytes.
inline unsigned kindOf(uint32_t cell) { return cell >> 29; }
inline int tableOfCell(const uint32_t* cell) { return (int)(((const unsigned char*)cell - ccc()) / RSCP_T1_SIZE); }

/* Takes k bytes from the cache07 area, downwards from its top. */
int takeCache07(int k, int32_t* offset)
{
  unsigned char* c = ccc();
  int32_t top = cccI32(c, CCC_FIRST_T7) - k;
  // The area may be used up exactly, down to the end of the T2 tables; a refusal leaves the mark
  // where it was. Nothing is ever handed back here, so replacing a long code takes fresh bytes.
  if (top < cccI32(c, CCC_END_T2))
    return -1;
  cccSetI32(c, CCC_FIRST_T7, top);
  *offset = top;
  return 0;
}

/* The entries below work on the image's tables: before start-up and
 * after the library finished there is none, and a table number or offset
 * must name a table between the marks (a T1 between its first table and
 * the low mark, a T2 between the high mark and the T2 area's end, on the
 * grain of a T2), and bytes must be given where a code is entered. Each
 * answers RSCPEINTERN with nothing written. */
int noImage(int line)
{
  return rscpe__error(RSCPEINTERN, 'C', -1, kIdent, 112, line, "Still no shm for CCC", "F44", nullptr, 0, nullptr, 0);
}

int badTable(int line, const char* kind, long table)
{
  char p[40];
  snprintf_sR(p, sizeof p, "%s&%ld&", kind, table);
  return report(RSCPEINTERN, 113, line, "table outside the table area", "CQ4", p);
}

int checkT1(int line, int root)
{
  unsigned char* c = ccc();
  if (c == nullptr)
    return noImage(line);
  const long off = (long)root * RSCP_T1_SIZE;
  // Number 0 would be the start of the image itself, which is why 0 can serve elsewhere as the
  // answer "no table".
  if (root <= 0 || off < cccI32(c, CCC_FIRST_T1) || off + RSCP_T1_SIZE > cccI32(c, CCC_END_T1))
    return badTable(line, "T1", root);
  return 0;
}

int checkT2(int line, int t2)
{
  unsigned char* c = ccc();
  if (c == nullptr)
    return noImage(line);
  const long size = rscpmlT2Size(), end = cccI32(c, CCC_END_T2);
  // The size test stands first because the remainder at the end divides by it. T2 tables are
  // stacked down from the end of their area, so with a size of 2048 the valid offsets are end -
  // 2048, end - 4096 and so on.
  if (size <= 0 || t2 <= 0 || t2 < cccI32(c, CCC_FIRST_T2) || t2 + size > end || (end - t2) % size != 0)
    return badTable(line, "T2", t2);
  return 0;
}

int noBytes(int line, const char* cpName, int n)
{
  char p[90];
  snprintf_sR(p, sizeof p, "%s&%d&%s&", cpName ? cpName : "", n, "no bytes");
  return report(RSCPEINTERN, 114, line, "code without its bytes", "CQ4", p);
}

/* A character value beyond the image's character range has no cell in a
 * T2: it is refused before anything is written. */
int beyondRange(int line, uint32_t value)
{
  // The image is read without a null test, so checkT1 or checkT2 has to have passed before this is
  // called.
  const uint32_t range = (uint32_t)cccI32(ccc(), CCC_UCHAR_MAX);
  if (value <= range)
    return 0;
  char p[40];
  snprintf_sR(p, sizeof p, "U+%06lx&%ld&", (unsigned long)value, (long)range);
  return report(RSCPEINVAL, 111, line, "character value beyond the character range", "F5K", p);
}

/* The T3 of the block of a character value, made when the block is empty. */
int blockT3(int t2, uint32_t value, int share)
{
  // A T2 has one cell per 128 characters: U+20AC belongs to block 0x41 (0x20AC >> 7) and to cell
  // 0x2C of that block's T3.
  uint16_t* cell = rscpT2(t2) + (value >> 7);
  return rscpn3__next_t3(cell, share);
}

}  // namespace

extern "C" {

uint32_t* rscpT1(int number) { return (uint32_t*)(ccc() + (long)number * RSCP_T1_SIZE); }
// T3 numbers count in units of a T3 and T1 numbers in units of a T1, both from the start of the
// image. A T1 has the room of two T3 tables, so T1 number 10 covers the same bytes as T3 numbers
// 20 and 21.
uint32_t* rscpT3(int number) { return (uint32_t*)(ccc() + (long)number * RSCP_T3_SIZE); }
uint16_t* rscpT2(int offset) { return (uint16_t*)(ccc() + offset); }

// Computes the byte size of a T2 from the character range, rounded up to a multiple of 8. For a
// range of 0xFFFF it is (65535 + 127) >> 7 = 512 blocks, times 4, so 2048 bytes. The result is 0
// without an image, which checkT2 relies on.
long rscpmlT2Size(void)
{
  if (ccc() == nullptr)
    return 0;
  long range = cccI32(ccc(), CCC_UCHAR_MAX);
  long s = ((range + 127) >> 7) * 4;
  return (s + 7) / 8 * 8;
}

// Starts a new set of marks with everything unmarked, so tables that exist now are copied before a
// sharing caller changes them. A count of 0 or less just drops the old marks. If the memory cannot
// be had, the work goes on without marks.
void rscpml(long tables)
{
  rscpmlf__free_marks();
  if (tables <= 0)
    return;
  if (tables > 0xFFFF)
    tables = 0xFFFF;
  void* p = rscphHookTable.Alloc(2, 0, "RSCPML  ", (size_t)tables, 222, -1);
  if (p == nullptr) {
    char line[64];
    snprintf_sR(line, sizeof line, "rscpml: Cannot get %ld bytes.\n", tables);
    fputs(line, stderr);
    return;
  }
  memset(p, 0, (size_t)tables);
  g_marks = (unsigned char*)p;
  g_markLength = tables;
}

void rscpmlf__free_marks(void)
{
  if (g_marks != nullptr)
    rscphHookTable.Free(2, g_marks, 254, -1);
  g_marks = nullptr;
  g_markLength = 0;
}

// A number outside the marks counts as unmarked, so a table there is treated as shared and gets
// copied rather than changed.
int rscpmlt__unmarked(long table) { return table < 0 || table >= g_markLength || g_marks[table] == 0; }

void rscpmls__mark(long table)
{
  if (table >= 0 && table < g_markLength)
    g_marks[table] = 1;
}

// Takes one T1 at the low mark and moves the mark up. Either result pointer may be null; on
// failure those given are set to null and 0, and the error has already been reported.
int rscpa1__alloc_t1(uint32_t** table, int* number)
{
  unsigned char* c = ccc();
  if (c == nullptr) {
    if (table)
      *table = nullptr;
    if (number)
      *number = 0;
    return noImage(__LINE__);
  }
  int32_t low = cccI32(c, CCC_END_T1), high = cccI32(c, CCC_FIRST_T2);
  // A table that fits exactly up to the high mark is still accepted. The sum is formed as long so
  // that it does not overflow 32 bits.
  if ((long)high < (long)low + RSCP_T1_SIZE) {
    if (table)
      *table = nullptr;
    if (number)
      *number = 0;
    return cacheSizeReport(__LINE__);
  }
  memset(c + low, 0, RSCP_T1_SIZE);
  cccSetI32(c, CCC_END_T1, low + RSCP_T1_SIZE);
  bump(CCC_NOOF_T1, 1);
  if (table)
    *table = (uint32_t*)(c + low);
  if (number)
    *number = low / RSCP_T1_SIZE;
  return 0;
}

// Takes one T2 below the high mark. The caller gets a byte offset, not a table number, since T2
// tables are addressed by offset throughout.
int rscpa2__alloc_t2(uint16_t** table, int* offset)
{
  unsigned char* c = ccc();
  if (c == nullptr) {
    if (table)
      *table = nullptr;
    if (offset)
      *offset = 0;
    return noImage(__LINE__);
  }
  int32_t low = cccI32(c, CCC_END_T1), high = cccI32(c, CCC_FIRST_T2);
  long s = rscpmlT2Size();
  // Unlike a T1, a T2 that would close the gap exactly is refused.
  if (s >= (long)high - low) {
    if (table)
      *table = nullptr;
    if (offset)
      *offset = 0;
    return cacheSizeReport(__LINE__);
  }
  high -= (int32_t)s;
  memset(c + high, 0, (size_t)s);
  cccSetI32(c, CCC_FIRST_T2, high);
  bump(CCC_NOOF_T2, 1);
  if (table)
    *table = (uint16_t*)(c + high);
  if (offset)
    *offset = high;
  return 0;
}

// Hands out a T3 from the spare half of the last slot, then from the one given back by
// rscpeiu__enter_in_value, and only then from a new T1-sized slot. Returns 0 on failure, with the
// overflow flag set but nothing reported, so the caller has to report it.
int rscpa3__alloc_t3(void)
{
  unsigned char* c = ccc();
  if (c == nullptr)
    return 0;
  int n = cccI32(c, CCC_FRAG_T3);
  if (n != 0) {
    cccSetI32(c, CCC_FRAG_T3, 0);
  } else if ((n = cccI32(c, CCC_FREE_T3)) != 0) {
    cccSetI32(c, CCC_FREE_T3, 0);
  } else {
    int32_t low = cccI32(c, CCC_END_T1), high = cccI32(c, CCC_FIRST_T2);
    if ((long)low + RSCP_T1_SIZE > high) {
      cccSetI32(c, CCC_OVERFLOW, 1);
      return 0;
    }
    cccSetI32(c, CCC_END_T1, low + RSCP_T1_SIZE);
    n = low / RSCP_T3_SIZE;
    // The slot holds two tables: with the low mark at T1 number 10, T3 number 20 is handed out now
    // and 21 is kept for the next call.
    cccSetI32(c, CCC_FRAG_T3, n + 1);
  }
  // Clearing happens here for all three sources, because the second half of a slot is not cleared
  // when the slot is taken.
  memset(rscpT3(n), 0, RSCP_T3_SIZE);
  bump(CCC_NOOF_T3, 1);
  return n;
}

// Copies the whole table, including the cells behind the 256 byte values. The cells still lead to
// the same follow-on tables, so those stay shared until rscpn1__next_t1 copies them in turn.
int rscpc1__copy_t1(int number)
{
  uint32_t* t;
  int n;
  if (checkT1(__LINE__, number) != 0)
    return 0;
  if (rscpa1__alloc_t1(&t, &n) != 0)
    return 0;
  memcpy(t, rscpT1(number), RSCP_T1_SIZE);
  return n;
}

int rscpc2__copy_t2(int offset)
{
  uint16_t* t;
  int o;
  if (checkT2(__LINE__, offset) != 0)
    return 0;
  if (rscpa2__alloc_t2(&t, &o) != 0)
    return 0;
  memcpy(t, rscpT2(offset), (size_t)rscpmlT2Size());
  return o;
}

int rscpc3__copy_t3(int number)
{
  int n = rscpa3__alloc_t3();
  if (n == 0)
    return 0;
  memcpy(rscpT3(n), rscpT3(number), RSCP_T3_SIZE);
  return n;
}

// Turns a table into a table of groups while its number stays valid: the contents go to a copy and
// cell 0 leads there. Further groups can then be entered through the group argument of the enter
// routines, and the ISO-2022 reader picks its set by that cell.
int rscpm1__move_t1(int number)
{
  int n = rscpc1__copy_t1(number);
  if (n == 0)
    return 0;
  uint32_t* old = rscpT1(number);
  memset(old, 0, RSCP_T1_SIZE);
  old[0] = 0x40000000u | (uint32_t)n;
  return n;
}

// Saves the table marks, the counts and the overflow flag. The cache07 mark is not saved, so a
// roll-back does not return bytes taken from that area.
void rscpsw__save_watermarks(void)
{
  unsigned char* c = ccc();
  if (c == nullptr)
    return;
  g_mark.low = cccI32(c, CCC_END_T1);
  g_mark.high = cccI32(c, CCC_FIRST_T2);
  g_mark.n1 = cccU16(c, CCC_NOOF_T1);
  g_mark.n2 = cccU16(c, CCC_NOOF_T2);
  g_mark.n3 = cccU16(c, CCC_NOOF_T3);
  g_mark.overflow = cccI32(c, CCC_OVERFLOW);
}

// Gives the growth for each pointer that is not null and returns the last one computed, in the
// order T1, T2, T3. With all three given, that is the T3 count.
int rscpgw__grown_since_watermark(uint16_t* t1, uint16_t* t2, uint16_t* t3)
{
  unsigned char* c = ccc();
  int last = 0;
  if (c == nullptr)
    return 0;
  if (t1)
    last = *t1 = (uint16_t)(cccU16(c, CCC_NOOF_T1) - g_mark.n1);
  if (t2)
    last = *t2 = (uint16_t)(cccU16(c, CCC_NOOF_T2) - g_mark.n2);
  if (t3)
    last = *t3 = (uint16_t)(cccU16(c, CCC_NOOF_T3) - g_mark.n3);
  return last;
}

// Clears what was taken since the watermark, from both ends, and puts marks and counts back. Cells
// changed in older tables are not restored.
void rscprw__rollback_to_watermark(const char* /*cp*/, const char* /*text*/)
{
  unsigned char* c = ccc();
  if (c == nullptr)
    return;
  int32_t low = cccI32(c, CCC_END_T1), high = cccI32(c, CCC_FIRST_T2);
  if (low > g_mark.low)
    memset(c + g_mark.low, 0, (size_t)(low - g_mark.low));
  if (g_mark.high > high)
    memset(c + high, 0, (size_t)(g_mark.high - high));
  // Both spare T3 numbers may name tables in the space just cleared. Kept, they would be handed
  // out a second time once the low mark passes them again.
  cccSetI32(c, CCC_FRAG_T3, 0);
  cccSetI32(c, CCC_FREE_T3, 0);
  cccSetI32(c, CCC_END_T1, g_mark.low);
  cccSetI32(c, CCC_FIRST_T2, g_mark.high);
  cccSetU16(c, CCC_NOOF_T1, g_mark.n1);
  cccSetU16(c, CCC_NOOF_T2, g_mark.n2);
  cccSetU16(c, CCC_NOOF_T3, g_mark.n3);
  /* What set the flag (a table that did not fit) is gone with the tables,
   * so the image is as usable as before. A rule that found its T1 cell
   * taken (flag 2) tells of a damaged image: that stays for the loader's
   * caller, which reorganises the image. */
  if (cccI32(c, CCC_OVERFLOW) != 2)
    cccSetI32(c, CCC_OVERFLOW, g_mark.overflow);
}

int rscpck__check_cachesize(void)
{
  unsigned char* c = ccc();
  if (c == nullptr)
    return noImage(__LINE__);
  // The need grows with the number of code pages: for 100 of them the T2 area must end at 6540 +
  // 17200 = 23740 or later.
  if (cccI32(c, CCC_END_T2) >= 6540L + 172L * cccU16(c, CCC_CP_COUNT))
    return 0;
  char p[48];
  snprintf_sR(p, sizeof p, "cachesize&%ld&?&", (long)cccI32(c, CCC_LENGTH));
  return report(RSCPEINTERN, 104, __LINE__, "ZORPARAM(rsts/ccc/cachesize) too small", "F24", p);
}

// Returns the T3 behind a T2 cell in a state that may be written, and redirects the cell when a
// table is made or copied. Returns 0 when there is no room or when the block already belongs to a
// rule.
int rscpn3__next_t3(uint16_t* cell, int share)
{
  uint16_t v = *cell;
  if (v >= 0x4000 && v <= 0x5FFF) {
    fprintf(stderr, "rscpn3__next_t3 navigating onto T2-rule %d\n", v & 0x1FFF);
    return 0;
  }
  if (v == 0) {
    int n = rscpa3__alloc_t3();
    if (n == 0)
      return 0;
    rscpmls__mark(n);
    *cell = (uint16_t)(n | 0x8000);
    return n;
  }
  // Copy on write: a sharing caller must not change a T3 that older users still read. The copy is
  // marked, so the next entry into the same block writes to it directly.
  if ((v & 0x8000) && share == 1 && rscpmlt__unmarked(v & 0x7FFF)) {
    int n = rscpc3__copy_t3(v & 0x7FFF);
    if (n == 0)
      return 0;
    rscpmls__mark(n);
    *cell = (uint16_t)(n | 0x8000);
    return n;
  }
  return v & 0x7FFF;
}

// Follows a T1 cell to its next table. Mode 0 creates a missing table, mode 1 also copies an
// unmarked one first, and any other mode only reads the number. Returns 0 when there is no room.
int rscpn1__next_t1(uint32_t* cell, int mode, int fillLength)
{
  uint32_t v = *cell;
  if (mode != 0 && mode != 1)
    return (int)(v & 0xFFFF);
  if (kindOf(v) == 2) {
    int n = (int)(v & 0xFFFF);
    if (mode == 1 && rscpmlt__unmarked(n)) {
      int holder = tableOfCell(cell);
      /* A copy only helps when the cell may be redirected to it; else no
       * table is handed out that nothing would ever refer to. */
      if (rscpmlt__unmarked(holder)) {
        // The table holding the cell is itself shared, so redirecting the cell would change it for
        // others. The existing table is returned unchanged.
        fprintf(stderr, "*** Problem: rscpn1__next_t1 modifies T1 %d\n", holder);
        return n;
      }
      int copy = rscpc1__copy_t1(n);
      if (copy == 0)
        return 0;
      rscpmls__mark(copy);
      *cell = 0x40000000u | (uint32_t)copy;
      return copy;
    }
    return n;
  }
  uint32_t* t;
  int n;
  if (rscpa1__alloc_t1(&t, &n) != 0)
    return 0;
  rscpmls__mark(n);
  // The cell already gave a result for a shorter code, and that must survive when longer codes are
  // added. Each cell of the new table, including the end-of-input cell 256, gets the old result
  // with its length. If byte 0x41 was a character, 0x41 followed by any other byte still finds it
  // with length 1, and the reader steps back to just behind 0x41.
  if (kindOf(v) == 1 || kindOf(v) == 3) {
    uint32_t fill = v;
    if ((fill & 0x1F000000u) == 0)
      fill |= ((uint32_t)fillLength << 24) & 0x1F000000u;
    for (int i = 0; i <= 256; ++i)
      t[i] = fill;
  }
  *cell = 0x40000000u | (uint32_t)n;
  return n;
}

// Enters a short code below a cell that longer codes already pass through, going down into the
// follow-on tables. Returns the number of cells filled; the copy-on-write of rscpn1__next_t1
// applies at each level.
int fillCharInAllEmptySlots(uint32_t* cell, uint32_t value, int length, int mode)
{
  int n = rscpn1__next_t1(cell, mode, length);
  if (n == 0)
    return 0;
  uint32_t* t = rscpT1(n);
  uint32_t fill = (value & ~0x1F000000u) | (((uint32_t)length << 24) & 0x1F000000u);
  int count = 0;
  for (int i = 0; i <= 256; ++i) {
    uint32_t v = t[i];
    // A table that contains the very cell leading to it would make the recursion endless.
    if (&t[i] == cell) {
      fprintf(stderr, "rscpml.c(%d): fillCharInAllEmptySlots falls into a T1-loop. Abort.\n\n'", 1728);
      abort();
    }
    if (kindOf(v) == 2) {
      count += fillCharInAllEmptySlots(&t[i], value, length, mode);
      continue;
    }
    if (kindOf(v) == 3)
      continue;
    if (kindOf(v) == 1) {
      // Length 0 marks a code that was entered in full at this place, so it stays. A filler is
      // replaced only by a longer, more exact prefix: length 1 gives way to length 2, not the
      // reverse.
      int l = (int)((v >> 24) & 0x1F);
      if (l == 0 || l >= length)
        continue;
    }
    t[i] = fill;
    ++count;
  }
  return count;
}

// Walks the first n - 1 bytes from the root, or from the table of an ISO-2022 group, and enters
// the character at the last byte. When the place is taken and overwriting is not allowed, the old
// entry stays and the answer is still 0.
int rscpeim__enter_in_map(int root, const char* cpName, uint32_t value, int mode, int n, const unsigned char* bytes,
                          int overwrite, int group)
{
  if (int rc = checkT1(__LINE__, root))
    return rc;
  if (int rc = beyondRange(__LINE__, value))
    return rc;
  if (bytes == nullptr && n > 0)
    return noBytes(__LINE__, cpName, n);
  uint32_t* t = rscpT1(root);
  if (group >= 0) {
    if (group > 11) {
      char p[90];
      snprintf_sR(p, sizeof p, "%s&%s&%s&%d&&", cpName ? cpName : "", "ISO-2022", "group", group);
      return report(RSCPEINTERN, 105, __LINE__, "prefix ill.value [-1..11]", "CQ4", p);
    }
    int g = rscpn1__next_t1(&t[group], mode, 0);
    if (g == 0)
      return cacheSizeReport(__LINE__);
    t = rscpT1(g);
  }
  if (n <= 0 || n >= 127)
    return codeLengthReport(__LINE__, cpName, n, "field CPCODELEN ill.value [1..126]");
  for (int i = 0; i < n - 1; ++i) {
    int next = rscpn1__next_t1(&t[bytes[i]], mode, i + 1);
    if (next == 0)
      return cacheSizeReport(__LINE__);
    t = rscpT1(next);
  }
  uint32_t* cell = &t[bytes[n - 1]];
  // The length bits stay 0, which tells the reader that the character ends where its walk ended.
  uint32_t v = 0x20000000u | (value & 0xFFFFFF);
  switch (kindOf(*cell)) {
  case 0:
    if (*cell == 0)
      *cell = v;
    break;
  case 1:
    if (overwrite == 1)
      *cell = v;
    break;
  case 3:
    // A rule that covers more bytes than this code is kept even when overwriting.
    if (overwrite == 1 && n >= (int)((*cell >> 24) & 0x1F))
      *cell = v;
    break;
  case 2:
    // Longer codes start with these bytes, so the table cannot be replaced by the character. It
    // goes into the free places below instead.
    fillCharInAllEmptySlots(cell, v, n, mode);
    t[257] = (v & ~0x1F000000u) | (((uint32_t)n << 24) & 0x1F000000u);
    break;
  default:
    break;
  }
  return 0;
}

// Enters a rule for a byte sequence, stopping at the first cell that is not a link to another
// table. Characters already entered win over rules, and an answer of 0 does not prove that the
// rule was written.
int rscpeir__enter_in_rule(int root, const char* cpName, int mode, int rule, int attribute, int n,
                           const unsigned char* bytes, int overwrite, int wholePrefix, int group)
{
  if (int rc = checkT1(__LINE__, root))
    return rc;
  if (n <= 0 || n >= 127) {
    char p[16];
    snprintf_sR(p, sizeof p, "%d&", n);
    return report(RSCPEINVAL, 106, __LINE__, "rscpeir__enter_in_rule(..p_codelen..)", "F1A", p);
  }
  if (attribute < 0 || attribute >= 64) {
    fprintf(stderr, "rscpeir__enter_in_rule: attr  %d  is too large to fit.\n", attribute);
    char p[24];
    snprintf_sR(p, sizeof p, "%d&&&&&", attribute);
    return report(RSCPEINTERN, 107, __LINE__, "rule attr does not fit into T1", "CQ4", p);
  }
  if (bytes == nullptr)
    return noBytes(__LINE__, cpName, n);
  uint32_t* t = rscpT1(root);
  if (group >= 0) {
    if (group > 11) {
      char p[90];
      snprintf_sR(p, sizeof p, "%s&%s&%s&%d&&", cpName ? cpName : "", "ISO-2022", "group", group);
      return report(RSCPEINTERN, 105, __LINE__, "prefix ill.value [-1..11]", "CQ4", p);
    }
    int g = rscpn1__next_t1(&t[group], mode, 0);
    if (g == 0) {
      cccSetI32(ccc(), CCC_OVERFLOW, 1);
      return report(RSCPETOOLONG, 108, __LINE__, "CCC overflow by rscpeir__enter_in_rule", "F1A", "cachesize&?&?&");
    }
    t = rscpT1(g);
  }
  // Rule number in bits 0 to 12, attribute in bits 13 to 18, length in bits 24 to 28. Rule 71 with
  // attribute 3 for three bytes gives 0x63006047.
  const uint32_t r = 0x60000000u | (((uint32_t)n << 24) & 0x1F000000u) | ((uint32_t)attribute << 13) |
                     ((uint32_t)rule & 0x1FFF);
  for (int k = 1; k <= n; ++k) {
    uint32_t* cell = &t[bytes[k - 1]];
    uint32_t v = *cell;
    switch (kindOf(v)) {
    case 2: {
      // Longer sequences already continue from here, so the shorter rule gives way to them.
      if (k == n)
        return 0;
      int next = rscpn1__next_t1(cell, mode, k);
      if (next == 0)
        return cacheSizeReport(__LINE__);
      t = rscpT1(next);
      continue;
    }
    case 1:
      return 0;
    case 3: {
      // The mask covers rule and attribute but not the length: the same rule entered with another
      // length changes nothing.
      if ((v & 0x7FFFF) == (r & 0x7FFFF) || overwrite != 1)
        return 0;
      int oldLength = (int)((v >> 24) & 0x1F);
      // The old rule reaches further than this byte, so it is split rather than replaced. With an
      // old four-byte rule at 0x81 and a new rule for 0x81 0x30, a new table is filled with the
      // old rule and its cell 0x30 alone takes the new one.
      if (k < n && k < oldLength) {
        int next = rscpn1__next_t1(cell, 0, k);
        if (next == 0) {
          cccSetI32(ccc(), CCC_OVERFLOW, 1);
          return report(RSCPETOOLONG, 108, __LINE__, "CCC overflow by rscpeir__enter_in_rule", "F1A",
                        "cachesize&?&?&");
        }
        rscpT1(next)[bytes[k]] = r;
      } else {
        *cell = r;
      }
      return 0;
    }
    default: {
      // The rule is to decide for everything that begins with the bytes read so far, so it is
      // placed at this first empty cell.
      if (wholePrefix) {
        *cell = r;
        return 0;
      }
      // Builds the missing chain. For ESC $ B with nothing entered yet, j = 1 makes the table
      // behind ESC, j = 2 the one behind $, and the rule goes to the cell of B.
      for (int j = k; j < n; ++j) {
        int next = rscpn1__next_t1(cell, mode, j);
        if (next == 0)
          return cacheSizeReport(__LINE__);
        t = rscpT1(next);
        cell = &t[bytes[j]];
      }
      if (*cell != 0) {
        // The value 2 outlasts rscprw__rollback_to_watermark, unlike the 1 set for lack of space.
        cccSetI32(ccc(), CCC_OVERFLOW, 2);
        return report(RSCPETOOLONG, 109, __LINE__, "Inconsistencies in T1", "CQ4", nullptr);
      }
      *cell = r;
      return 0;
    }
    }
  }
  return 0;
}

// Enters an output rule for one character. Repeating the same entry in a T3 is accepted; a
// different entry at that place answers RSCPEUNIQ and leaves it alone.
int rscpeiu__enter_in_value(int t2, const char* /*cpName*/, uint32_t value, uint32_t target, uint32_t high,
                            int /*unused*/, int share)
{
  if (int rc = checkT2(__LINE__, t2))
    return rc;
  if (int rc = beyondRange(__LINE__, value))
    return rc;
  uint16_t* block = rscpT2(t2) + (value >> 7);
  uint16_t b = *block;
  int n;
  if (b >= 0x4000 && b <= 0x5FFF)
    return (uint32_t)(b & 0x1FFF) == target ? 0 : RSCPEUNIQ;
  if (b == 0 || (b & 0x8000)) {
    n = rscpn3__next_t3(block, share);
    if (n == 0)
      return RSCPETOOLONG;
  } else {
    return RSCPEUNIQ;
  }
  uint32_t* t3 = rscpT3(n);
  // Bit 31 tells a rule from output bytes. Rule 68 with high 2 becomes 0x80000244.
  uint32_t want = 0x80000000u | ((high & 0xFFFF) << 8) | (target & 0x7F);
  uint32_t* cell = &t3[value & 0x7F];
  if (*cell == 0)
    *cell = want;
  else if (*cell != want)
    return RSCPEUNIQ;
  // The last character of a block triggers the test whether one rule fills the whole block, so
  // characters must be entered in ascending order for the T3 to be saved.
  if ((value & 0x7F) == 127) {
    unsigned char* c = ccc();
    uint32_t first = t3[0];
    uint32_t h = (first >> 8) & 0xFFFF;
    // The block form has six bits for high, hence the limit of 64. There is also just one place to
    // remember a freed T3, so while it is in use the block keeps its table.
    bool same = (first & 0x80000000u) && h < 64 && cccI32(c, CCC_FREE_T3) == 0;
    for (int i = 1; same && i < 128; ++i)
      same = t3[i] == first;
    // The T3 is replaced by a rule in the T2 cell: 0x80000244 in all 128 cells becomes 0x4144.
    // From then on rscpn3__next_t3 refuses further entries in this block.
    if (same) {
      *block = (uint16_t)(0x4000 | (h << 7) | (first & 0x7F));
      memset(t3, 0, RSCP_T3_SIZE);
      bump(CCC_NOOF_T3, -1);
      cccSetI32(c, CCC_FREE_T3, n);
    }
  }
  return 0;
}

int rscpeo1__enter_out_1code(int t2, const char* /*cpName*/, uint32_t value, unsigned char byte, int entryType,
                             int share)
{
  if (int rc = checkT2(__LINE__, t2))
    return rc;
  if (int rc = beyondRange(__LINE__, value))
    return rc;
  int n = blockT3(t2, value, share);
  if (n == 0)
    return RSCPETOOLONG;
  uint32_t* cell = &rscpT3(n)[value & 0x7F];
  // An occupied cell is replaced just for entry types 1 and 3; otherwise the first entry stays and
  // the call still succeeds. Byte 0x41 is stored as 0x01410000.
  if (*cell == 0 || entryType == 1 || entryType == 3)
    *cell = 0x01000000u | (uint32_t)byte << 16;
  return 0;
}

// Stores a code of one to four bytes. The top byte of the cell is the length, which leaves room
// for three code bytes in the cell itself.
int rscpeo4__enter_out_4code(int t2, const char* cpName, uint32_t value, int k, const unsigned char* b,
                             int overwrite, int share)
{
  if (int rc = checkT2(__LINE__, t2))
    return rc;
  if (b == nullptr)
    return noBytes(__LINE__, cpName, k);
  if (int rc = beyondRange(__LINE__, value))
    return rc;
  int n = blockT3(t2, value, share);
  if (n == 0) {
    char p[24];
    snprintf_sR(p, sizeof p, "U+%06lx", (unsigned long)value);
    return report(RSCPETOOLONG, 110, __LINE__, "enter output char, but no T3", "F5K", p);
  }
  uint32_t* cell = &rscpT3(n)[value & 0x7F];
  // The T3 has been made or copied by now, even if the old entry stays.
  if (*cell != 0 && overwrite != 1)
    return 0;
  switch (k) {
  case 1:
    *cell = 0x01000000u | (uint32_t)b[0] << 16;
    return 0;
  case 2:
    *cell = 0x02000000u | (uint32_t)b[0] << 16 | (uint32_t)b[1] << 8;
    return 0;
  case 3:
    *cell = 0x03000000u | (uint32_t)b[0] << 16 | (uint32_t)b[1] << 8 | b[2];
    return 0;
  // Four bytes no longer fit beside the length, so they go to the cache07 area and the cell keeps
  // their offset in its lower 24 bits.
  case 4: {
    int32_t off;
    if (takeCache07(4, &off) != 0)
      return cache07Report(__LINE__);
    memcpy(ccc() + off, b, 4);
    *cell = 0x04000000u | (uint32_t)off;
    return 0;
  }
  default:
    return codeLengthReport(__LINE__, cpName, k, "field CPCODELEN ill.value [1..4]");
  }
}

// Stores codes of 5 to 126 bytes in the cache07 area. With this upper limit the length leaves bit
// 31 clear, which rscpT2Lookup reads as the sign of a rule.
int rscpeol__enter_out_long(int t2, const char* cpName, uint32_t value, int k, const unsigned char* b, int overwrite,
                            int share)
{
  if (int rc = checkT2(__LINE__, t2))
    return rc;
  if (b == nullptr)
    return noBytes(__LINE__, cpName, k);
  if (int rc = beyondRange(__LINE__, value))
    return rc;
  int n = blockT3(t2, value, share);
  if (n == 0)
    return RSCPETOOLONG;
  uint32_t* cell = &rscpT3(n)[value & 0x7F];
  if (*cell != 0 && overwrite != 1)
    return 0;
  if (k < 5 || k > 126) {
    // A parameter can downgrade a bad length to a warning. RSCPENOOBJ then tells the caller that
    // the entry was skipped, whereas the normal path returns the reported error.
    const char* ignore = rscphHookTable.GetParameter ? rscphHookTable.GetParameter("rscp/ignore_error/tcp07_cpcodelen")
                                                      : nullptr;
    if (ignore != nullptr && ignore[0] != '\0' && ignore[0] != '0') {
      /* Only the bytes given are shown, at most four. */
      char shown[16] = "";
      size_t at = 0;
      for (int i = 0; i < 4 && i < k; ++i)
        at += (size_t)snprintf(shown + at, sizeof shown - at, i == 0 ? "%02x" : " %02x", b[i]);
      fprintf(stderr, "T=%s C=%05ld : len=%03d bytes=%s..\n", cpName ? cpName : "", (long)value, k, shown);
      codeLengthReport(__LINE__, cpName, k, "(W) field CPCODELEN ill.value [5..126]");
      return RSCPENOOBJ;
    }
    return codeLengthReport(__LINE__, cpName, k, "field CPCODELEN ill.value [5..126]");
  }
  int32_t off;
  if (takeCache07(k, &off) != 0)
    return cache07Report(__LINE__);
  memcpy(ccc() + off, b, (size_t)k);
  *cell = ((uint32_t)k << 24) | (uint32_t)off;
  return 0;
}

// Returns the number of output bytes, 0 when the character has no entry, or -1 when a rule
// applies. The value is not checked against the character range, so the caller must do that first.
int rscpT2Lookup(int t2, uint32_t value, const unsigned char** bytes, unsigned char* small4, uint32_t* rule)
{
  uint16_t b = rscpT2(t2)[value >> 7];
  if (b >= 0x4000 && b <= 0x5FFF) {
    *rule = b & 0x1FFF;
    return -1;
  }
  if (!(b & 0x8000))
    return 0;
  uint32_t cell = rscpT3(b & 0x7FFF)[value & 0x7F];
  if (cell == 0)
    return 0;
  // Here the rule is the full cell with bit 31 set, while a block rule above comes back as 13
  // bits: 0x80000244 against 0x144 for the same rule. The caller has to tell the two forms apart.
  if (cell & 0x80000000u) {
    *rule = cell;
    return -1;
  }
  int k = (int)(cell >> 24);
  if (k <= 3) {
    // All three bytes are written whatever the length, so small4 needs room for three. Longer
    // codes are not copied: the pointer then leads into the image.
    small4[0] = (unsigned char)(cell >> 16);
    small4[1] = (unsigned char)(cell >> 8);
    small4[2] = (unsigned char)cell;
    *bytes = small4;
    return k;
  }
  *bytes = ccc() + (cell & 0xFFFFFF);
  return k;
}

}  // extern "C"
