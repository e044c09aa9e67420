// Where a test binary finds its fixtures in the source tree: $ZOR_SOURCE_DIR
// when set (ctest sets it), else the source tree the binary was built from,
// so that a suite run by hand needs no environment.
#ifndef ZOR_TESTS_SRCDIR_H
#define ZOR_TESTS_SRCDIR_H

#include <cstdlib>
#include <string>

#ifndef ZOR_SOURCE_DEFAULT
#error "ZOR_SOURCE_DEFAULT (the source tree) must be defined; zor_gtest() defines it"
#endif

inline std::string ZorSourceDir() {
  const char* env = std::getenv("ZOR_SOURCE_DIR");
  return env != nullptr && *env != '\0' ? env : ZOR_SOURCE_DEFAULT;
}

#endif
