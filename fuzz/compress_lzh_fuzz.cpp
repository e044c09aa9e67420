// LZH decoder on untrusted streams: the input is a stream (its header made an
// LZH header, the original length kept below 64 KiB); it is decoded in one call
// and again in small pieces of input and output, and both runs must agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "cslib.h"

namespace {

const int kMaxLen = 1 << 16;

// Decodes s with pieces of isize input and osize output bytes; result code.
int Decode(const std::vector<unsigned char>& s, size_t isize, size_t osize,
           std::vector<unsigned char>* out) {
  std::vector<unsigned char> area(osize);
  size_t pos = 0;
  int opt = CS_O_NEW_STREAM;
  int rc = 0;
  out->clear();
  for (int guard = 0; guard < 4 * kMaxLen + 100000; guard++) {
    size_t n = s.size() - pos;
    if (!opt && n > isize) n = isize;
    int rd = 0, wr = 0;
    rc = CsDecomprUntraced(s.data() + pos, static_cast<int>(n), area.data(), static_cast<int>(osize),
                           opt, &rd, &wr);
    opt = 0;
    if (rc < 0) break;
    if (rd < 0 || static_cast<size_t>(rd) > n || wr < 0 || static_cast<size_t>(wr) > osize) abort();
    out->insert(out->end(), area.begin(), area.begin() + wr);
    if (out->size() > static_cast<size_t>(kMaxLen)) abort();
    pos += static_cast<size_t>(rd);
    if (rc == CS_END_OF_STREAM) break;
    if (rc == CS_END_INBUFFER && pos == s.size()) break;
  }
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  std::vector<unsigned char> s(data + 1, data + size);
  if (s.size() < 8) return 0;
  uint32_t len = CsGetLe32(s.data()) % kMaxLen;
  CsSetHeader(s.data(), static_cast<int>(len), 0x12, 2);
  std::vector<unsigned char> whole, pieces;
  int rc1 = Decode(s, s.size(), kMaxLen + 16, &whole);
  size_t isize = 1 + (data[0] & 7), osize = 1 + (data[0] >> 3) * 37;
  int rc2 = Decode(s, isize, osize, &pieces);
  if (rc1 == CS_END_OF_STREAM) {
    // a finished stream has exactly the header's length, whatever the split
    if (whole.size() != len || rc2 != CS_END_OF_STREAM || pieces != whole) abort();
  } else if (rc1 < 0 && rc2 == CS_END_OF_STREAM) {
    abort();
  }
  return 0;
}
