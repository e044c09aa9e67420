// Shared pieces of the UTF-16 library fuzz targets: the library's own trace
// kept quiet, and a check that stops the run on a broken invariant.
#ifndef U16_FUZZ_COMMON_H
#define U16_FUZZ_COMMON_H

#include <cstdlib>

#include "u16aux.h"

namespace u16fuzz {

inline int Quiet(const char*, int) { return 0; }

// Silences the library's trace, once per process.
inline void QuietTrace() {
  static bool init = (u16SetTraceFunc(Quiet), true);
  (void)init;
}

inline void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace u16fuzz

#endif
