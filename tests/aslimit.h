// Limits the calling process's address space to what it maps now plus a
// given number of bytes; tests call it in a forked child before work whose
// memory must not follow the size of its input. False when the current size
// cannot be read or the limit cannot be set.
#ifndef ASLIMIT_H
#define ASLIMIT_H

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>

inline bool limitAddressSpaceToCurrentPlus(size_t extra) {
  long pages = 0;
  if (FILE* st = fopen("/proc/self/statm", "r")) {
    if (fscanf(st, "%ld", &pages) != 1) pages = 0;
    fclose(st);
  }
  if (pages <= 0) return false;
  struct rlimit lim;
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + extra;
  return setrlimit(RLIMIT_AS, &lim) == 0;
}

#endif
