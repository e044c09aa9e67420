// Start-up image: the built-in Unicode map rows entered straight from their
// bytes, or run by run as start-up enters them, give the same image as the
// same rows entered one by one in their text form, including where the map
// runs into the cache07 area; a block handed out full of stale bytes is
// zeroed all through by the build; a block from the default allocation is
// neither zeroed again nor read back by the start-up check, and later checks
// still see a stray byte in its free area.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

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

int enterLastRow()
{
  char row[41];
  memset(row, ' ', sizeof row);
  char num[8];
  snprintf(num, sizeof num, "%05u", rscpF5LastZorcodeMax());
  memcpy(row, num, 5);
  memcpy(row + 5, "from TCP01_last_zorcode_max", 27);
  return rscpllEnterTCP01(row);
}

int enterAsBytes()
{
  int rc = enterLastRow();
  return rc != 0 ? rc : rscpllEnterTCP01Rows(rscpF5UnicodeMap());
}

int enterAsRuns()
{
  int rc = enterLastRow();
  return rc != 0 ? rc : rscpllEnterTCP01Runs();
}

// Pages of [p, p + n) that are mapped in.
long residentPages(const unsigned char* p, long n)
{
  long page = sysconf(_SC_PAGESIZE);
  uintptr_t from = ((uintptr_t)p + (uintptr_t)page - 1) / (uintptr_t)page * (uintptr_t)page;
  uintptr_t to = ((uintptr_t)p + (uintptr_t)n) / (uintptr_t)page * (uintptr_t)page;
  std::string v((to - from) / (uintptr_t)page, '\0');
  if (mincore(reinterpret_cast<void*>(from), to - from, reinterpret_cast<unsigned char*>(v.data())) != 0)
    return -1;
  long k = 0;
  for (char b : v)
    k += b & 1;
  return k;
}

}  // namespace

TEST(RscpMapRows, BytesAndTextEnterTheSameMap)
{
  // end_t2: unchanged, then so low that the map stops part way (inside the
  // built-in numbers 1..255, at their end, among the packed rows above them,
  // at the last row and just past it).
  for (long cut : {0L, 1L, 255L, 256L, 300L, 40000L, 65136L, 65137L, 65138L}) {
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
      clearMap();
      MapState runs = snapshot(enterAsRuns());
      cccSetI32(c, CCC_END_T2, (int32_t)endT2);
      if (cut == 0 && (bytes.rc != 0 || bytes.bytes != started.bytes || bytes.entered != started.entered))
        return 3;
      if (cut != 0 && cut <= 65136 && (bytes.rc != RSCPETOOLONG || bytes.entered != cut))
        return 4;
      for (const MapState* m : {&bytes, &runs})
        if (text.rc != m->rc || text.bytes != m->bytes || text.entered != m->entered || text.max != m->max)
          return m == &bytes ? 5 : 6;
      return 0;
    });
    EXPECT_EQ(r.status, 0) << "cut " << cut << "\n" << r.err;
  }
}

TEST(RscpMapRows, OneRunEntersAsItsRows)
{
  // A run of 40 numbers from 1000 whose values pass "no value" (0x110000)
  // at the 11th, 21st or no row; the room ends before, inside, on and just
  // after the run's rows.
  struct Case {
    unsigned value;
    long cut;
  };
  std::vector<Case> cases;
  for (unsigned value : {0x110000u - 10, 0x110000u - 20, 0x20000u})
    for (long cut : {0L, 900L, 1000L, 1005L, 1010L, 1011L, 1020L, 1039L, 1040L, 1041L})
      cases.push_back({value, cut});
  ChildResult r = runChild([&cases] {
    if (rscpi_init(-1) != 0)
      return 1;
    unsigned char* c = rscpGetCCC();
    long endT2 = cccI32(c, CCC_END_T2);
    for (const Case& k : cases) {
      std::string rows;
      for (unsigned i = 0; i < 40; ++i) {
        unsigned n = 1000 + i, u = k.value + i;
        const char b[5] = {(char)(n >> 8), (char)n, (char)(u >> 16), (char)(u >> 8), (char)u};
        rows.append(b, 5);
      }
      rows.append(5, '\0');
      if (k.cut != 0)
        cccSetI32(c, CCC_END_T2, (int32_t)(cccI32(c, CCC_MAP_OFFSET) + 3 * k.cut));
      clearMap();
      MapState one = snapshot(rscpllEnterTCP01Rows(reinterpret_cast<const unsigned char*>(rows.data())));
      clearMap();
      MapState run = snapshot(rscpllEnterTCP01Run(1000, k.value, 40));
      cccSetI32(c, CCC_END_T2, (int32_t)endT2);
      if (one.rc != run.rc || one.bytes != run.bytes || one.entered != run.entered || one.max != run.max) {
        fprintf(stderr, "value %X cut %ld: rc %d/%d entered %d/%d max %d/%d bytes %s\n", k.value, k.cut, one.rc,
                run.rc, one.entered, run.entered, one.max, run.max, one.bytes == run.bytes ? "same" : "differ");
        return 2;
      }
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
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

TEST(RscpMapRows, FreshBlockIsNeitherZeroedAgainNorReadBack)
{
  ChildResult r = runChild([] {
    if (rscpi_init(-1) != 0)
      return 1;
    unsigned char* c = rscpGetCCC();
    long length = cccI32(c, CCC_LENGTH);
    long from = cccI32(c, CCC_END_T1), to = cccI32(c, CCC_FIRST_T2);
    // The free area between the tables stays unmapped: the build did not
    // zero it again and the start-up check did not read it.
    long resident = residentPages(c + from, to - from);
    if (resident < 0 || resident > 4) {
      fprintf(stderr, "%ld of %ld free-area pages mapped in\n", resident, (to - from) / 4096);
      return 2;
    }
    // Later checks read the area: a stray byte there is found.
    c[from + (to - from) / 2] = 1;
    int errors = -1, warnings = -1;
    std::string found;
    RscpLineWriter keep = [](const char* t, int n, void* arg) {
      static_cast<std::string*>(arg)->append(t, (size_t)n).append("\n");
    };
    rscpqc_quality_check(keep, &found, keep, &found, 3, &errors, &warnings);
    if (errors != 1 || found.find("CCC: free area 1 only") == std::string::npos) {
      fprintf(stderr, "%d errors: %s", errors, found.c_str());
      return 3;
    }
    return length > 0 ? 0 : 4;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Rows entered into a started image: the layout gave the map the bytes from
// its offset up to the table area, so a row inside that room is entered
// and one past it (with a value, without one, or a closing "_last_" row) is
// refused and changes nothing in the whole image; the quality check finds
// nothing either way. A run across the room's end enters as its rows. In
// the small image of the table fuzz target and in the default one.
TEST(RscpMapRows, RowsStayInsideTheLaidOutMap)
{
  for (const char* size : {(const char*)"262144", (const char*)nullptr}) {
    ChildResult r = runChild([size] {
      if (size != nullptr)
        setenv("ZOR_TEST_CACHESIZE", size, 1);
      rscph_SetGetParameter([](const char* name) -> const char* {
        return strcmp(name, "rsts/ccc/cachesize") == 0 ? getenv("ZOR_TEST_CACHESIZE") : nullptr;
      });
      if (rscpi_init(-1) != 0)
        return 1;
      unsigned char* c = rscpGetCCC();
      const long length = cccI32(c, CCC_LENGTH);
      const long mapAt = cccI32(c, CCC_MAP_OFFSET), tables = cccI32(c, CCC_FIRST_T1);
      const long roomLast = (tables - mapAt) / 3 - 1;  // the last number whose bytes fit
      const long highest = cccU16(c, CCC_MAP_MAX);
      if (highest != 65278 || roomLast < highest || roomLast >= 65535) {
        fprintf(stderr, "map at %ld, tables at %ld, highest %ld\n", mapAt, tables, highest);
        return 2;
      }
      auto clean = [] {
        int errors = -1, warnings = -1;
        std::string found;
        RscpLineWriter keep = [](const char* t, int n, void* arg) {
          static_cast<std::string*>(arg)->append(t, (size_t)n).append("\n");
        };
        rscpqc_quality_check(keep, &found, keep, &found, 3, &errors, &warnings);
        if (errors != 0)
          fprintf(stderr, "%s", found.c_str());
        return errors == 0;
      };
      enum Form { kValue, kNoValue, kLast };
      struct Row {
        long n;
        Form form;
      };
      std::vector<Row> rows;
      for (long n : {highest, roomLast, roomLast + 1, 65529L, 65530L, 65535L})
        for (Form f : {kValue, kNoValue, kLast})
          rows.push_back({n, f});
      int failures = 0;
      for (const Row& row : rows) {
        char text[41];
        memset(text, ' ', sizeof text);
        char num[8];
        snprintf(num, sizeof num, "%05ld", row.n);
        memcpy(text, num, 5);
        if (row.form == kLast)
          memcpy(text + 5, "_last_", 6);
        if (row.form == kValue)
          memcpy(text + 35, "00FFFD", 6);
        std::string before(reinterpret_cast<char*>(c), (size_t)length);
        const int rc = rscpllEnterTCP01(text);
        const bool inside = row.n <= roomLast;
        bool ok = clean();
        if (inside) {
          // Entered: its value and the highest number.
          ok = ok && rc == 0 && cccU16(c, CCC_MAP_MAX) == std::max(highest, row.n) &&
               (row.form != kValue || memcmp(c + mapAt + 3 * row.n, "\x00\xFF\xFD", 3) == 0);
        } else {
          ok = ok && rc == RSCPETOOLONG && memcmp(before.data(), c, (size_t)length) == 0;
        }
        if (!ok) {
          fprintf(stderr, "row %ld form %d (room ends at %ld): rc %d\n", row.n, (int)row.form, roomLast, rc);
          ++failures;
        }
        // Back to the started map for the next row.
        memcpy(c + mapAt, before.data() + mapAt, (size_t)(tables - mapAt));
        cccSetU16(c, CCC_MAP_MAX, (uint16_t)highest);
        memcpy(c + CCC_MAP_ENTERED, before.data() + CCC_MAP_ENTERED, 4);
      }
      // A run across the room's end: as its rows one by one.
      for (long first : {roomLast - 5, roomLast, roomLast + 1, 65530L}) {
        const long count = std::min(10L, 0x10000 - first);
        std::string image(reinterpret_cast<char*>(c), (size_t)length), bytes;
        for (long n = first; n < first + count; ++n) {
          const unsigned u = 0x4E00u + (unsigned)(n - first);
          const char b[5] = {(char)(n >> 8), (char)n, (char)(u >> 16), (char)(u >> 8), (char)u};
          bytes.append(b, 5);
        }
        bytes.append(5, '\0');
        const int rcRows = rscpllEnterTCP01Rows(reinterpret_cast<const unsigned char*>(bytes.data()));
        std::string afterRows(reinterpret_cast<char*>(c), (size_t)length);
        const bool rowsClean = clean();
        memcpy(c, image.data(), (size_t)length);
        const int rcRun = rscpllEnterTCP01Run((unsigned)first, 0x4E00u, (unsigned)count);
        const bool same = afterRows == std::string(reinterpret_cast<char*>(c), (size_t)length);
        if (rcRows != RSCPETOOLONG || rcRun != RSCPETOOLONG || !same || !rowsClean || !clean()) {
          fprintf(stderr, "run from %ld: rc %d/%d, %s\n", first, rcRows, rcRun, same ? "same image" : "images differ");
          ++failures;
        }
        memcpy(c, image.data(), (size_t)length);
      }
      return failures == 0 ? 0 : 3;
    });
    EXPECT_EQ(r.status, 0) << (size != nullptr ? size : "default size") << "\n" << r.err;
  }
}
