/* Internal character numbers: lookups between numbers and Unicode scalars
 * in the table image's character map, and writing one character, given as
 * scalar or number, through a converter object. */
#include <stdio.h>
#include <string.h>

#include "rscpc.h"
#include "rscpccc.h"
#include "rscperr.h"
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

uint32_t entry(const unsigned char* map, unsigned n)
{
  const unsigned char* e = map + 3 * (size_t)n;
  return (uint32_t)e[0] << 16 | (uint32_t)e[1] << 8 | e[2];
}

int ready()
{
  int rc = rscpi_init_just_in_case("rscpCEncodeU4");
  if (rc != 0)
    return rc;
  if (rscpCCCState != RSCP_STATE_INITIALIZED && rscpCCCState != RSCP_STATE_WRONG_VERSION &&
      rscpCCCState != RSCP_STATE_REINITIALIZE)
    return report(RSCPENOCONV, 317, __LINE__, "CCC not proper initialized", "F34", nullptr);
  return 0;
}

}  // namespace

extern "C" {

uint16_t rscpCharNoOfU4(int32_t scalar)
{
  const unsigned char* map;
  unsigned highest;
  if (rscpi_init_just_in_case("rscpCharNoOfU4") != 0 || !mapOf(&map, &highest))
    return 0;
  for (unsigned n = 0; n <= highest; ++n)
    if ((int32_t)entry(map, n) == scalar)
      return (uint16_t)n;
  return 0;
}

int rscpU4ToCharNo(uint16_t* number, int32_t scalar)
{
  if (scalar == 0) {
    *number = kNulNumber;
    return 0;
  }
  const unsigned char* map;
  unsigned highest;
  if (rscpi_init_just_in_case("rscpU4ToCharNo") == 0 && mapOf(&map, &highest))
    for (unsigned n = 0; n <= highest; ++n)
      if (entry(map, n) == ((uint32_t)scalar & 0xFFFFFF)) {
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
  if (rscpi_init_just_in_case("rscpCharNoToU4") != 0 || !mapOf(&map, &highest) || number > highest) {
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
  if (rscpi_init_just_in_case("rscpCharNoToU4") != 0 || !mapOf(&map, &highest) || number > highest) {
    char p[100];
    snprintf(p, sizeof p, "ZORchar %ld > %ld (TCP01mapMax)", (long)number, (long)highest);
    report(RSCPENOCONV, 82, __LINE__, "character number out of range", "F40", p);
    return 0;
  }
  return (int32_t)entry(map, number);
}

int rscpCEncodeU4(rscpCObj_t* obj, char** out, char* outEnd, int32_t scalar)
{
  if (obj == nullptr)
    return report(RSCPEINVAL, 316, __LINE__, "missing converter object address", "F38", "0");
  int rc = ready();
  char* start = *out;
  if (rc == 0)
    rc = rscpCPutU4(obj, out, outEnd, (uint32_t)scalar);
  ++g_encodings;
  g_encodedBytes += (uint64_t)(*out - start);
  return rc;
}

int rscpCEncodeCharNo(rscpCObj_t* obj, char** out, char* outEnd, uint16_t number)
{
  int32_t scalar = 0;
  int rc = rscpCharNoToU4(&scalar, number);
  return rc != 0 ? rc : rscpCEncodeU4(obj, out, outEnd, scalar);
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
