// The readers of the code-page library's table rows over one started table
// image: the first byte picks the reader (TCPDB.DAT text, settings rows,
// default-country rows, Unicode map rows, or bytes laid over the header for
// the quality check), the rest is its input. After each input the image must
// still pass the quality check without errors.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpint.h"

namespace {

void quiet(const char*, int) {}

bool started()
{
  static bool ok = [] {
    rscpe__set_output(quiet, 1);
    // A small image keeps the quality check after each input short.
    rscph_SetGetParameter([](const char* name) -> const char* {
      return strcmp(name, "rsts/ccc/cachesize") == 0 ? "262144" : nullptr;
    });
    return rscpi_init(-1) == 0;
  }();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || !started())
    return 0;
  unsigned char* c = rscpGetCCC();
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  switch (data[0] % 5) {
    case 0: {
      FILE* f = fmemopen(const_cast<uint8_t*>(n ? body : data), n, "r");
      if (f == nullptr)
        return 0;
      rscpllResetTCPDB();
      rscpmcReadTCPDBFile(f, "TCPDB.DAT");
      fclose(f);
      rscpllCheckTCPDB(0);
      if (cccU16(c, CCC_TCPDB_COUNT) > 50 || cccU16(c, CCC_TCPDB_COUNT) > cccU16(c, CCC_TCPDB_ROWS) + 1)
        abort();
      break;
    }
    case 1: {
      for (size_t at = 0; at < n; at += 275) {
        char row[276];
        memset(row, 0, sizeof row);
        memcpy(row, body + at, n - at < 275 ? n - at : 275);
        rscpllEnterTCP0I(row);
      }
      if (cccI32(c, CCC_UTF8GUI) < 0 || cccI32(c, CCC_UTF8GUI) > 4 ||
          cccI32(c, CCC_FIRST_T7) < cccI32(c, CCC_END_T2))
        abort();
      break;
    }
    case 2: {
      rscpllResetTCP0D();
      for (size_t at = 0; at + 4 <= n; at += 4)
        rscpllAddTCP0D(reinterpret_cast<const char*>(body + at), 1);
      rscpllCheckTCP0D();
      break;
    }
    case 3: {
      for (size_t at = 0; at + 41 <= n; at += 41)
        rscpllEnterTCP01(reinterpret_cast<const char*>(body + at));
      break;
    }
    case 4: {
      // A damaged header (overflow flag to the table counts): the check
      // reports what it finds and reads nothing outside the image.
      unsigned char saved[CCC_STATS - CCC_OVERFLOW];
      memcpy(saved, c + CCC_OVERFLOW, sizeof saved);
      memcpy(c + CCC_OVERFLOW, body, n < sizeof saved ? n : sizeof saved);
      int e = 0, w = 0;
      rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &e, &w);
      memcpy(c + CCC_OVERFLOW, saved, sizeof saved);
      break;
    }
  }
  int errors = 0, warnings = 0;
  rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &errors, &warnings);
  if (errors != 0)
    abort();
  return 0;
}
