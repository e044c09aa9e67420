// Inputs shared by the compression benchmarks: a corpus read from the files
// of a directory, pseudo-random bytes, and an LZH stream turned into the raw
// deflate stream it carries.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace cscorpus {

using Bytes = std::vector<unsigned char>;

// Reads regular files below dir in name order until `want` bytes are held;
// the result is cut to a whole number of `piece`-byte pieces.
inline Bytes Corpus(const std::string& dir, size_t want, bool recursive, size_t piece) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
    }
  } else {
    for (auto& e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file(ec) && !e.is_symlink(ec)) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  Bytes all;
  for (auto& p : files) {
    if (all.size() >= want) break;
    std::ifstream f(p, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t take = std::min(b.size(), want - all.size());
    all.insert(all.end(), b.begin(), b.begin() + static_cast<long>(take));
  }
  all.resize(all.size() / piece * piece);
  return all;
}

// Pseudo-random bytes of `bits` random bits each (8: incompressible data):
// xorshift32, the same bytes on every machine.
inline Bytes Noise(size_t n, int bits = 8) {
  Bytes noise(n);
  uint32_t x = 2463534242u;
  for (auto& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<unsigned char>(x >> (32 - bits));
  }
  return noise;
}

// Drops the 8 header bytes and the prefix bits of an LZH stream: a raw
// deflate stream.
inline Bytes ToRaw(const Bytes& s) {
  size_t n = s.size() - 8;
  Bytes raw(n, 0);
  unsigned first = s[8];
  unsigned shift = 2 + (first & 3);
  // shift the bit string right by `shift` bits (shift <= 5)
  for (size_t i = 0; i < n; i++) {
    unsigned lo = s[8 + i] >> shift;
    unsigned hi = (i + 1 < n) ? static_cast<unsigned>(s[9 + i]) << (8 - shift) : 0;
    raw[i] = static_cast<unsigned char>((lo | hi) & 0xFF);
  }
  return raw;
}

}  // namespace cscorpus
