// Number of descriptors the process holds (entries of /proc/self/fd, the
// directory's own included), -1 when that directory cannot be read; tests
// compare it before and after their work.
#ifndef FDCOUNT_H
#define FDCOUNT_H

#include <dirent.h>

inline int openFds() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

#endif
