// Start-up image: the built-in Unicode map rows entered straight from their
// bytes give the same image as the same rows entered one by one in their
// text form, including where the map runs into the cache07 area; a block
// handed out full of stale bytes is zeroed all through by the build.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "krn-support/childrun.h"
#include "rscpccc.h"
#include "rscperr.h"
#include "rscpf5.h"
#include "rscpint.h"

namespace {

struct MapState {
  std::string bytes;
  int entered = 0, max = 0, rc = 0;
};

MapState snapshot(int rc)
{
  unsigned char* c = rscpGetCCC();
  MapState s;
  s.bytes.assign(reinterpret_cast<char*>(c + cccI32(c, CCC_MAP_OFFSET)), 3 * 65536);
  s.entered = cccI32(c, CCC_MAP_ENTERED);
  s.max = cccU16(c, CCC_MAP_MAX);
  s.rc = rc;
  return s;
}

void clearMap()
{
  unsigned char* c = rscpGetCCC();
  memset(c + cccI32(c, CCC_MAP_OFFSET), 0, 3 * 65536);
  cccSetI32(c, CCC_MAP_ENTERED, 0);
  cccSetU16(c, CCC_MAP_MAX, 0);
}

// The text path: the closing "last" row first, then each row as text.
int enterAsText()
{
  char row[41];
  memset(row, ' ', sizeof row);
  char num[8];
  snprintf(num, sizeof num, "%05u", rscpF5LastZorcodeMax());
  memcpy(row, num, 5);
  memcpy(row + 5, "from TCP01_last_zorcode_max", 27);
  int rc = rscpllEnterTCP01(row);
  const unsigned char* cur = rscpF5UnicodeMap();
  while (rc == 0 && rscpTCP01RowText(row, &cur))
    rc = rscpllEnterTCP01(row);
  return rc;
}

int enterAsBytes()
{
  char row[41];
  memset(row, ' ', sizeof row);
  char num[8];
  snprintf(num, sizeof num, "%05u", rscpF5LastZorcodeMax());
  memcpy(row, num, 5);
  memcpy(row + 5, "from TCP01_last_zorcode_max", 27);
  int rc = rscpllEnterTCP01(row);
  return rc != 0 ? rc : rscpllEnterTCP01Rows(rscpF5UnicodeMap());
}

}  // namespace

TEST(RscpMapRows, BytesAndTextEnterTheSameMap)
{
  // end_t2: unchanged, then so low that the map stops part way (once inside
  // the built-in numbers 1..255, once among the packed rows above them).
  for (long cut : {0L, 300L, 40000L}) {
    ChildResult r = runChild([cut] {
      if (rscpi_init(-1) != 0)
        return 1;
      unsigned char* c = rscpGetCCC();
      MapState started = snapshot(0);
      if (started.max != 65278 || memcmp(started.bytes.data() + 3 * 0xE4, "\x00\x00\xE4", 3) != 0)
        return 2;
      long endT2 = cccI32(c, CCC_END_T2);
      if (cut != 0)
        cccSetI32(c, CCC_END_T2, (int32_t)(cccI32(c, CCC_MAP_OFFSET) + 3 * cut));
      clearMap();
      MapState text = snapshot(enterAsText());
      clearMap();
      MapState bytes = snapshot(enterAsBytes());
      cccSetI32(c, CCC_END_T2, (int32_t)endT2);
      if (cut == 0 && (bytes.rc != 0 || bytes.bytes != started.bytes || bytes.entered != started.entered))
        return 3;
      if (cut != 0 && (bytes.rc != RSCPETOOLONG || bytes.entered != cut))
        return 4;
      if (text.rc != bytes.rc || text.bytes != bytes.bytes || text.entered != bytes.entered ||
          text.max != bytes.max)
        return 5;
      return 0;
    });
    EXPECT_EQ(r.status, 0) << "cut " << cut << "\n" << r.err;
  }
}

TEST(RscpMapRows, StaleBlockIsZeroedByTheBuild)
{
  // Sizes with and without a partial last page.
  for (const char* size : {"400000", "401000"}) {
    ChildResult r = runChild([size] {
      rscph_SetGetParameter([](const char* name) -> const char* {
        return strcmp(name, "rsts/ccc/cachesize") == 0 ? getenv("ZOR_TEST_CACHESIZE") : nullptr;
      });
      setenv("ZOR_TEST_CACHESIZE", size, 1);
      rscph_SetAllocateCCCC([](void** m, char* u, char* a, const char** k, long s, int) {
        *m = malloc((size_t)s);
        memset(*m, 0xA5, (size_t)s);
        *u = 0;
        *a = 0;
        *k = "malloc";
        return 0;
      });
      if (rscpi_init(-1) != 0)
        return 1;
      int errors = -1, warnings = -1;
      std::string found;
      RscpLineWriter keep = [](const char* t, int n, void* arg) {
        static_cast<std::string*>(arg)->append(t, (size_t)n).append("\n");
      };
      rscpqc_quality_check(keep, &found, keep, &found, 3, &errors, &warnings);
      if (errors != 0) {
        fprintf(stderr, "%s", found.c_str());
        return 2;
      }
      unsigned char* c = rscpGetCCC();
      long length = cccI32(c, CCC_LENGTH);
      // Nothing of the stale bytes is left anywhere in the block's last page.
      for (long i = length - 4096; i < length; ++i)
        if (c[i] == 0xA5)
          return 3;
      return 0;
    });
    EXPECT_EQ(r.status, 0) << size << "\n" << r.err;
  }
}
