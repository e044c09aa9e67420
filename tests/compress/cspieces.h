// Test helper of the Cs suites: one complete compression stream made on a
// fresh handle in pieces of given input and output sizes.
#ifndef CSPIECES_H
#define CSPIECES_H

#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "cslib.h"

// Compresses data on a fresh handle with the given option in pieces of the
// given sizes; the whole stream.
inline std::vector<unsigned char> Compress(const std::vector<unsigned char>& data, int option,
                                           size_t isize = 1 << 20, size_t osize = 1 << 20) {
  CsHandle h;
  EXPECT_EQ(CsGetHandle(&h), 0);
  std::vector<unsigned char> out, area(std::max<size_t>(osize, 8));
  size_t pos = 0;
  int opt = option | CS_O_NEW_STREAM;
  for (int guard = 0; guard < 10000000; guard++) {
    size_t n = std::min(isize, data.size() - pos);
    int rd = -1, wr = -1;
    int rc = CsRCompress(h, static_cast<int>(data.size()), data.data() + pos, static_cast<int>(n),
                         area.data(), static_cast<int>(opt ? area.size() : osize), opt, &rd, &wr);
    opt = 0;
    EXPECT_GE(rc, 1);
    if (rc < 1) break;
    out.insert(out.end(), area.begin(), area.begin() + wr);
    pos += static_cast<size_t>(rd);
    if (rc == CS_END_OF_STREAM) break;
  }
  CsFreeHandle(h);
  return out;
}

#endif
