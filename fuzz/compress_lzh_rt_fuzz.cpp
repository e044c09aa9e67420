// LZH round trip: any data, any level, small output areas; the decoder must
// give the data back and the stream must not depend on the output split.
// Segment-CRC streams are read back in small input pieces.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "cslib.h"

namespace {

std::vector<unsigned char> Compress(const unsigned char* d, int n, int option, size_t osize) {
  std::vector<unsigned char> out, area(osize < 8 ? 8 : osize);
  int pos = 0, opt = option | CS_O_NEW_STREAM;
  for (int guard = 0; guard < 50000000; guard++) {
    int rd = 0, wr = 0;
    int rc = CsComprUntraced(n, d + pos, n - pos, area.data(),
                             static_cast<int>(opt ? area.size() : osize), opt, &rd, &wr);
    opt = 0;
    if (rc < 0) abort();
    out.insert(out.end(), area.begin(), area.begin() + wr);
    pos += rd;
    if (rc == CS_END_OF_STREAM) break;
  }
  return out;
}

// Decodes s in input pieces of isize bytes into one large output area.
std::vector<unsigned char> Decompress(const std::vector<unsigned char>& s, size_t isize, int n) {
  std::vector<unsigned char> back(static_cast<size_t>(n) + 1);
  size_t pos = 0, got = 0;
  int opt = CS_O_NEW_STREAM;
  for (int guard = 0; guard < 50000000; guard++) {
    size_t k = s.size() - pos;
    if (!opt && k > isize) k = isize;
    int rd = 0, wr = 0;
    int rc = CsDecomprUntraced(s.data() + pos, static_cast<int>(k), back.data() + got,
                               static_cast<int>(back.size() - got), opt, &rd, &wr);
    opt = 0;
    if (rc < 0 || (rc == CS_END_INBUFFER && k == 0)) abort();
    pos += static_cast<size_t>(rd);
    got += static_cast<size_t>(wr);
    if (rc == CS_END_OF_STREAM) break;
  }
  back.resize(got);
  return back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int level = 1 + data[0] % 9;
  const size_t osize = 1 + (data[1] & 63);
  const unsigned char* d = data + 2;
  const int n = static_cast<int>(size - 2);
  CsDebugFlags = 0;
  if (data[1] & 0x40) {
    // segment-CRC mode: records of any size, read back in small pieces
    std::vector<unsigned char> z =
        Compress(d, n, CS_O_LZH | CS_O_SEGCRC | CS_O_LEVEL(level), 8 + osize * 31);
    if (Decompress(z, 1 + (data[0] >> 5), n) != std::vector<unsigned char>(d, d + n)) abort();
    return 0;
  }
  std::vector<unsigned char> s = Compress(d, n, CS_O_LZH | CS_O_LEVEL(level), static_cast<size_t>(n) + n / 8 + 64);
  std::vector<unsigned char> t = Compress(d, n, CS_O_LZH | CS_O_LEVEL(level), osize);
  // the prefix comes from rand(): compare from the first whole byte after it
  // only when both prefixes happen to have the same length
  if ((s[8] & 3) == (t[8] & 3) && (s.size() != t.size() || memcmp(s.data() + 9, t.data() + 9, s.size() - 9) != 0))
    abort();
  std::vector<unsigned char> back(static_cast<size_t>(n) + 1);
  int rd = 0, wr = 0;
  int rc = CsDecomprUntraced(t.data(), static_cast<int>(t.size()), back.data(), n + 1,
                             CS_O_NEW_STREAM, &rd, &wr);
  if (rc != CS_END_OF_STREAM || wr != n || memcmp(back.data(), d, static_cast<size_t>(n)) != 0) abort();
  return 0;
}
