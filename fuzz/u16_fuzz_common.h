// Shared pieces of the UTF-16 library fuzz targets: the library's own trace
// kept quiet, a check that stops the run on a broken invariant, and memory
// streams over the targets' own copies of the input.
#ifndef U16_FUZZ_COMMON_H
#define U16_FUZZ_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// A read-only stream over exactly the bytes held in `own`, which the caller
// keeps alive until fclose. The stream never reaches past them (the fuzzer's
// buffer may end on the last byte of a mapped page); empty bytes give an
// empty stream.
inline FILE* OpenOwned(std::vector<uint8_t>& own) {
  static uint8_t none[1];  // fmemopen wants a real buffer, even for no bytes
  return fmemopen(own.empty() ? none : own.data(), own.size(), "rb");
}

}  // namespace u16fuzz

#endif
