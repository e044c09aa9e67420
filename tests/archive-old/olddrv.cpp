// Test driver of the old-format library: runs the driver on its own
// argument words, like the tool does, and prints the outcome.
//   OLDDRV_NAMED=<archive>  hand the named archive over (OldArchiveRun)
//   OLDDRV_TOTAL=<archive>  print the total original size
#include "iaxxomuvl.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  int code = 0;
  char *msg = nullptr;
  int ok;
  if (const char *total = getenv("OLDDRV_TOTAL")) {
    uint64_t sum = 0;
    ok = OldArchiveTotalSize(total[0] ? total : nullptr, &sum, &code, &msg);
    printf("TOTAL %llu\n", static_cast<unsigned long long>(sum));
  } else if (const char *named = getenv("OLDDRV_NAMED")) {
    ok = OldArchiveRun(argc, argv, nullptr, nullptr, named, &code, &msg);
  } else {
    ok = OldArchiveMainNoProgress(argc, argv, &code, &msg);
  }
  printf("RESULT %d %d %lu\n", ok, code, OldExtractedCount);
  if (msg) printf("MESSAGE\n%s\nEND\n", msg);
  free(msg);
  return ok ? 0 : 1;
}
