// Test helper: the whole content of a stdio stream, read from its start.
#ifndef ZOR_TESTS_TESTSTREAM_H
#define ZOR_TESTS_TESTSTREAM_H

#include <stdio.h>

#include <string>

inline std::string ReadAll(FILE* f) {
  fflush(f);
  rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

#endif
