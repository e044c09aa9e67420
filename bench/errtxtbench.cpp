// Message-file look-ups: ErrGetTxt for a message near the end of a file of
// SIZE bytes (1.1 MB and 16 MiB by default), LOOKUPS times, beside a plain
// getline scan of the same file for the same line (how the previous main
// read it), which is the floor a line reader can reach.
//   bench_errtxt [LOOKUPS [SIZE...]]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "errrec.h"

namespace {

double now()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// A message file of about size bytes: lines of 80 characters, the looked-up
// message last.
void writeFile(const std::string& path, long size)
{
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) {
    perror(path.c_str());
    exit(2);
  }
  long n = 0;
  for (long i = 0; n + 200 < size; ++i)
    n += fprintf(f, "E%06ld Text of message %06ld with &1 and &2, padded to a usual length....\n", i % 999999, i);
  fprintf(f, "E999999 The message looked up\n");
  fclose(f);
}

bool getlineScan(const std::string& path, const char* key)
{
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr)
    return false;
  char* line = nullptr;
  size_t cap = 0;
  bool found = false;
  while (!found && getline(&line, &cap, f) >= 0)
    found = strncmp(line, key, strlen(key)) == 0;
  free(line);
  fclose(f);
  return found;
}

}  // namespace

int main(int argc, char** argv)
{
  const int lookups = argc > 1 ? atoi(argv[1]) : 200;
  std::vector<long> sizes;
  for (int i = 2; i < argc; ++i)
    sizes.push_back(atol(argv[i]));
  if (sizes.empty())
    sizes = {1100000, 16L << 20};
  char dir[] = "/tmp/errtxtbenchXXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("mkdtemp");
    return 2;
  }
  const std::string path = std::string(dir) + "/errmsg";
  if (ErrSetMsgFile(path.c_str()) != 0)
    return 2;
  printf("%-10s %8s %14s %14s\n", "bytes", "lookups", "ErrGetTxt s", "getline s");
  for (long size : sizes) {
    writeFile(path, size - 1);
    char buf[256];
    double t0 = now();
    int hits = 0;
    for (int i = 0; i < lookups; ++i)
      hits += ErrGetTxt("999999", 'E', buf, sizeof buf);
    double t1 = now();
    int peer = 0;
    for (int i = 0; i < lookups; ++i)
      peer += getlineScan(path, "E999999") ? 1 : 0;
    double t2 = now();
    printf("%-10ld %8d %14.3f %14.3f%s\n", size, lookups, t1 - t0, t2 - t1,
           hits == lookups && peer == lookups ? "" : "  (not found)");
  }
  unlink(path.c_str());
  rmdir(dir);
  return 0;
}
