// Shared pieces of the code-page fuzz targets: a reader that hands out the
// input's bytes (zeros once it is used up) and a check that aborts.
#ifndef RSCP_FUZZ_COMMON_H
#define RSCP_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

namespace rscpfuzz {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() { return n ? (--n, *p++) : 0; }
};

inline void check(bool ok)
{
  if (!ok)
    abort();
}

}  // namespace rscpfuzz

#endif
