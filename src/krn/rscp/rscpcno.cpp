/* Internal character numbers: lookups between numbers and Unicode scalars
 * in the table image's character map, and writing one character, given as
 * scalar or number, through a converter object. */
#include <stdio.h>
#include <string.h>

#include <utility>
#include <vector>

#include "rscpc.h"
#include "rscpccc.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcno.cpp#1 $ NOT thread safe";

namespace {

const uint16_t kNulNumber = 2404;

uint64_t g_encodings;
uint64_t g_encodedBytes;

int report(int code, int number, int line, const char* text, const char* id, const char* param)
{
  return rscpe__error(code, 'C', -1, kIdent, number, line, text, id, param, param ? -1 : 0, nullptr, 0);
}

bool mapOf(const unsigned char** map, unsigned* highest)
{
  const unsigned char* c = rscpGetCCC();
  if (c == nullptr)
    return false;
  *map = c + (uint32_t)cccI32(c, CCC_MAP_OFFSET);
  *highest = cccU16(c, CCC_MAP_MAX);
  return true;
}

/* The scalar of number n; the NUL number stands for U+0000 whatever its
 * map entry holds. */
uint32_t entry(const unsigned char* map, unsigned n)
{
  if (n == kNulNumber)
    return 0;
  const unsigned char* e = map + 3 * (size_t)n;
  return (uint32_t)e[0] << 16 | (uint32_t)e[1] << 8 | e[2];
}

/* Reverse index of the character map: the lowest number of each scalar,
 * by direct index over the Unicode range in pages of 256 scalars (map
 * values above U+10FFFF are kept in a short list). Rebuilt whenever the
 * image, its generation or the map's extent changes; a hit is checked
 * against the map itself, so a stale index is rebuilt, never believed. */
struct ReverseIndex {
  const unsigned char* image = nullptr;
  int32_t generation = -1, offset = -1, entered = -1;
  unsigned highest = 0;
  int firstUnmapped = -1;
  std::vector<int32_t> top;      /* scalar >> 8 -> page start in pages, -1 none */
  std::vector<uint16_t> pages;   /* 0xFFFF: no number */
  std::vector<std::pair<uint32_t, uint16_t>> beyond;
};
ReverseIndex g_index;

const uint32_t kPagedEnd = 0x110000;
const uint16_t kNone = 0xFFFF;

void buildIndex(const unsigned char* image, const unsigned char* map, unsigned highest)
{
  ReverseIndex& x = g_index;
  x.image = image;
  x.generation = cccI32(image, CCC_REORG_VERSION);
  x.offset = cccI32(image, CCC_MAP_OFFSET);
  x.entered = cccI32(image, CCC_MAP_ENTERED);
  x.highest = highest;
  x.firstUnmapped = -1;
  x.top.assign(kPagedEnd >> 8, -1);
  x.pages.clear();
  x.beyond.clear();
  for (unsigned n = 0; n <= highest; ++n) {
    uint32_t u = entry(map, n);
    if (u == 0) {
      if (x.firstUnmapped < 0)
        x.firstUnmapped = (int)n;
      continue;
    }
    if (u >= kPagedEnd) {
      bool known = false;
      for (const auto& b : x.beyond)
        known = known || b.first == u;
      if (!known)
        x.beyond.emplace_back(u, (uint16_t)n);
      continue;
    }
    int32_t& page = x.top[u >> 8];
    if (page < 0) {
      page = (int32_t)x.pages.size();
      x.pages.resize(x.pages.size() + 256, kNone);
    }
    uint16_t& slot = x.pages[(size_t)page + (u & 0xFF)];
    if (slot == kNone)
      slot = (uint16_t)n;
  }
}

bool indexCurrent(const unsigned char* image, unsigned highest)
{
  const ReverseIndex& x = g_index;
  return x.image == image && x.generation == cccI32(image, CCC_REORG_VERSION) &&
         x.offset == cccI32(image, CCC_MAP_OFFSET) && x.entered == cccI32(image, CCC_MAP_ENTERED) &&
         x.highest == highest;
}

/* Builds the index; false (the index then empty and not current) when
 * memory ran out. */
bool tryBuildIndex(const unsigned char* image, const unsigned char* map, unsigned highest) noexcept
{
  try {
    buildIndex(image, map, highest);
    return true;
  } catch (...) {
    rscphNoteNoMemory();
    ReverseIndex& x = g_index;
    x.image = nullptr;
    x.top.clear();
    x.pages.clear();
    x.beyond.clear();
    return false;
  }
}

/* The lowest number whose map entry is u, walking the map. */
int walkMap(const unsigned char* map, unsigned highest, uint32_t u)
{
  for (unsigned n = 0; n <= highest; ++n)
    if (entry(map, n) == u)
      return (int)n;
  return -1;
}

/* The lowest number whose map entry is the 24-bit value u, or -1; without
 * memory for the index the map itself is walked. */
int numberOf(uint32_t u)
{
  const unsigned char* image = rscpGetCCC();
  const unsigned char* map;
  unsigned highest;
  if (image == nullptr || !mapOf(&map, &highest))
    return -1;
  for (int round = 0; round < 2; ++round) {
    if ((round > 0 || !indexCurrent(image, highest)) && !tryBuildIndex(image, map, highest))
      return walkMap(map, highest, u);
    const ReverseIndex& x = g_index;
    int n = -1;
    if (u == 0)
      n = x.firstUnmapped;
    else if (u < kPagedEnd) {
      int32_t page = x.top[u >> 8];
      if (page >= 0 && x.pages[(size_t)page + (u & 0xFF)] != kNone)
        n = x.pages[(size_t)page + (u & 0xFF)];
    } else
      for (const auto& b : x.beyond)
        if (b.first == u)
          n = b.second;
    if (n < 0 || (unsigned)n > highest || entry(map, (unsigned)n) == u)
      return n;
  }
  return -1;
}

/* The library started and its table image usable; number is the message
 * number of the refusal. */
bool usable()
{
  return rscpCCCState == RSCP_STATE_INITIALIZED || rscpCCCState == RSCP_STATE_WRONG_VERSION ||
         rscpCCCState == RSCP_STATE_REINITIALIZE;
}

/* Start-up for a look-up: a library whose start-up could not get the
 * image's memory answers that start-up's result again, without a new
 * impromptu start at every character (an explicit rscpi_init, or another
 * entry, tries again). */
int started(const char* caller)
{
  if (rscpCCCState == RSCP_STATE_INITIALIZED)
    return 0;
  int failed = rscpmcNoImageResult();
  return failed != 0 ? failed : rscpi_init_just_in_case(caller);
}

int ready(const char* caller, int number)
{
  int rc = started(caller);
  if (rc != 0)
    return rc;
  if (!usable())
    return report(RSCPENOCONV, number, __LINE__, "CCC not proper initialized", "F34", nullptr);
  return 0;
}

}  // namespace

extern "C" {

uint16_t rscpCharNoOfU4(int32_t scalar)
{
  if (started("rscpCharNoOfU4") != 0 || scalar < 0 || scalar > 0xFFFFFF)
    return 0;
  int n = numberOf((uint32_t)scalar);
  return n < 0 ? 0 : (uint16_t)n;
}

int rscpU4ToCharNo(uint16_t* number, int32_t scalar)
{
  if (scalar == 0) {
    *number = kNulNumber;
    return 0;
  }
  int rc = started("rscpU4ToCharNo");
  if (rc != 0)
    return rc;
  int n = numberOf((uint32_t)scalar & 0xFFFFFF);
  if (n >= 0) {
    *number = (uint16_t)n;
    return 0;
  }
  char p[100];
  snprintf(p, sizeof p, "charid %06lx has no aequivalent ZOR-charno", (long)scalar);
  return report(RSCPENOCONV, 82, __LINE__, "charid without matching ZOR-charno", "F40", p);
}

int rscpCharNoToU4(int32_t* scalar, uint16_t number)
{
  const unsigned char* map;
  unsigned highest = 0;
  char p[100];
  int rc = started("rscpCharNoToU4");
  if (rc != 0)
    return rc;
  if (!mapOf(&map, &highest) || number > highest) {
    snprintf(p, sizeof p, "ZORchar %ld > %ld (TCP01mapMax)", (long)number, (long)highest);
    return report(RSCPENOCONV, 82, __LINE__, "character number ot of range", "F40", p);
  }
  uint32_t u = entry(map, number);
  if (u != 0 || number == kNulNumber) {
    *scalar = (int32_t)u;
    return 0;
  }
  snprintf(p, sizeof p, "ZORchar %05ld without Unicode mapping", (long)number);
  return report(RSCPENOCONV, 177, __LINE__, "character number ot of range", "F40", p);
}

int32_t rscpCharNoToU4Unchecked(uint16_t number)
{
  const unsigned char* map;
  unsigned highest = 0;
  if (started("rscpCharNoToU4") != 0)
    return 0;
  if (!mapOf(&map, &highest) || number > highest) {
    char p[100];
    snprintf(p, sizeof p, "ZORchar %ld > %ld (TCP01mapMax)", (long)number, (long)highest);
    report(RSCPENOCONV, 82, __LINE__, "character number out of range", "F40", p);
    return 0;
  }
  return (int32_t)entry(map, number);
}

}  /* extern "C" */

namespace {

/* The writing of rscpCEncodeU4, traced (hooks 11 and 12) when the API trace
 * is on; the encoding count and byte sum grow for every call that passed
 * the state checks, also when the output side or the write then failed.
 * With `settle`, an image marked for reorganisation is reorganised first
 * (inside the "rscpmreorg" bracket), else one in reinitialize state
 * reconnects, and only an initialized image is written from; the
 * character-number entry, which has checked the state itself, writes
 * without that step. */
int encodeU4(rscpCObj_t* obj, char** out, char* outEnd, int32_t scalar, bool settle)
{
  char ctx[64];
  ctx[0] = 0;
  const bool trace = rscphTraceOn() != 0;
  if (obj == nullptr) {
    if (trace)
      rscphHookTable.TraceEnter("rscpCEncodeU4", -1, "<NULL pointer>", 14, ctx);
    int rc = report(RSCPEINVAL, 316, __LINE__, "missing converter object address", "F38", "0");
    if (trace)
      rscphHookTable.TraceLeave(rc, nullptr, 0, ctx);
    return rc;
  }
  if (trace)
    rscphHookTable.TraceEnter("rscpCEncodeU4", -1, nullptr, 0, ctx);
  int rc = 0;
  if (!settle) {
    rc = ready("rscpCEncodeU4", 317);
  } else {
    /* A library not started yet starts here; then the image must be
     * usable. One whose start-up could not get the image's memory answers
     * that start-up's result, as the look-ups do (started). */
    rc = usable() ? 0 : started("rscpCEncodeU4");
    if (rc == 0 && !usable())
      rc = report(RSCPENOCONV, 317, __LINE__, "CCC not proper initialized", "F34", nullptr);
    if (rc == 0) {
      const unsigned char* image = rscpGetCCC();
      if (image != nullptr && image[CCC_REORG_DONE] == 0)
        rc = rscpmReorgTraced(-1, nullptr, nullptr);
      else if (rscpCCCState == RSCP_STATE_REINITIALIZE)
        (void)rscpr__reconnect(-1);
      if (rc == 0 && rscpCCCState != RSCP_STATE_INITIALIZED)
        rc = report(RSCPENOCONV, 318, __LINE__, "CCC not proper initialized", "F34", nullptr);
    }
  }
  if (rc == 0) {
    char* start = *out;
    rc = rscpCPutU4(obj, out, outEnd, (uint32_t)scalar);
    ++g_encodings;
    g_encodedBytes += (uint64_t)(*out - start);
  }
  if (trace)
    rscphHookTable.TraceLeave(rc, nullptr, 0, ctx);
  return rc;
}

}  // namespace

extern "C" {

int rscpCEncodeU4(rscpCObj_t* obj, char** out, char* outEnd, int32_t scalar)
{
  return encodeU4(obj, out, outEnd, scalar, true);
}

int rscpCEncodeCharNo(rscpCObj_t* obj, char** out, char* outEnd, uint16_t number)
{
  if (obj == nullptr)
    return report(RSCPENOCONV, 31, __LINE__, "missing char code param", "F38", nullptr);
  int rc = ready("rscpCEncodeCharNo", 35);
  if (rc != 0)
    return rc;
  /* A number beyond the map is reported by the lookup; one without a
   * scalar, and the NUL number, write nothing. */
  int32_t scalar = rscpCharNoToU4Unchecked(number);
  if (scalar == 0)
    return RSCPENOCONV;
  return encodeU4(obj, out, outEnd, scalar, false);
}

int rscpCDecodeU4(rscpCObj_t* obj, const char** in, const char* inEnd, int32_t* scalar)
{
  (void)obj;
  (void)in;
  (void)inEnd;
  (void)scalar;
  char text[64];
  snprintf(text, sizeof text, "Not implemented: \"%s\"", "rscpCDecodeU4");
  fprintf(stderr, "%s\n", text);
  fflush(stderr);
  return rscpe__error(RSCPEINTERN, 'C', -1, kIdent, 109, __LINE__, text, "F4C", "rscpCDecodeU4", -1, nullptr, 0);
}

int rscpCEncodeCharNoBuf(char* buf, int* length, uint16_t number, rscpCObj_t* obj)
{
  char* out = buf;
  int rc = rscpCEncodeCharNo(obj, &out, buf + *length, number);
  *length = (int)(out - buf);
  return rc;
}

void rscpCEncodeStatistics(uint64_t* count, uint64_t* bytes)
{
  *count = g_encodings;
  *bytes = g_encodedBytes;
}

}  /* extern "C" */
