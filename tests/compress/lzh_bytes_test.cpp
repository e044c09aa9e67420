// LZH compressor: the exact bytes of every level over many generated inputs
// (text, binary records, noise, runs, near-repeats, edge sizes), each made in
// one call and in small input and output pieces, against hashes recorded once
// (lzh_streams.txt). Any change of the matcher, the block split or the codes
// shows up here as a changed stream.
//
// Record the fixture again (only when a change of bytes is intended):
//   ZOR_LZH_RECORD=<file> compress_lzh_bytes_test
// The same run with ZOR_LZH_FILES=<dir>[:<dir>...] adds the files below those
// folders as inputs (for comparing two builds on real data; not part of the
// fixture).
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "cslib.h"
#include "cspieces.h"
#include "srcdir.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Input {
  std::string name;
  Bytes data;
};

// Word text from a small vocabulary, with numbers: the usual text case.
Bytes Words(size_t n, unsigned seed) {
  static const char* words[] = {"archive", "stream", "block", "the", "of", "data", "compressed",
                                "window", "code", "length", "header", "entry", "name", "and"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    std::string w = words[rng() % 14];
    if (rng() % 5 == 0) w += std::to_string(rng() % 100000);
    w += (rng() % 9 == 0) ? "\n" : " ";
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

// Fixed-size records with counters and runs of zeros.
Bytes Records(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  uint32_t k = 0;
  while (b.size() < n) {
    if (rng() % 4 == 0) {
      b.insert(b.end(), 16 * (1 + rng() % 64), 0);
    } else {
      uint32_t v[4] = {k, static_cast<uint32_t>(k * 3 + rng() % 7), static_cast<uint32_t>(rng() % 256), 0x1000 + 8 * k};
      const unsigned char* p = reinterpret_cast<const unsigned char*>(v);
      b.insert(b.end(), p, p + sizeof v);
    }
    k++;
  }
  b.resize(n);
  return b;
}

Bytes Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng() >> 24);
  return b;
}

// A stretch repeated with a changed byte every few dozen bytes: many
// matches of all lengths, ties and lazy choices.
Bytes NearRepeats(size_t n, size_t period, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes base = Words(period, seed + 1);
  Bytes b;
  while (b.size() < n) {
    Bytes copy = base;
    for (size_t i = rng() % 40; i < copy.size(); i += 1 + rng() % 60) copy[i] = static_cast<unsigned char>(rng());
    b.insert(b.end(), copy.begin(), copy.end());
  }
  b.resize(n);
  return b;
}

// Three-letter tokens of a four-letter alphabet: short matches at every
// distance, many beyond 4,096 bytes.
Bytes Tokens(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>("acgt"[rng() % 4]);
  return b;
}

Bytes Run(size_t n, unsigned char c) { return Bytes(n, c); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

std::vector<Input> Inputs() {
  std::vector<Input> v;
  for (size_t n : {0, 1, 2, 3, 4, 7, 8, 9, 100, 261, 262, 263, 1000})
    v.push_back({"words" + std::to_string(n), Words(n, 1)});
  v.push_back({"words64k", Words(65536, 2)});
  v.push_back({"words300k", Words(300000, 3)});
  v.push_back({"records64k", Records(65536, 4)});
  v.push_back({"records200k", Records(200000, 5)});
  v.push_back({"noise5k", Noise(5000, 6)});
  v.push_back({"noise100k", Noise(100000, 7)});
  v.push_back({"zeros70k", Run(70000, 0)});
  v.push_back({"a-run16384", Run(16384, 'a')});
  v.push_back({"a-run40000", Run(40000, 'a')});
  v.push_back({"near-repeats120k", NearRepeats(120000, 1500, 8)});
  v.push_back({"near-repeats-far", NearRepeats(90000, 9000, 9)});
  v.push_back({"tokens80k", Tokens(80000, 10)});
  v.push_back({"mixed250k", Concat({Words(40000, 11), Noise(30000, 12), Run(20000, 0), Records(50000, 13),
                                    NearRepeats(60000, 700, 14), Tokens(50000, 15)})});
  v.push_back({"period3", Concat({Run(5, 'x'), [] {
                                    Bytes b;
                                    for (int i = 0; i < 30000; i++) b.push_back("abc"[i % 3]);
                                    return b;
                                  }()})});
  return v;
}

// Files below the folders of ZOR_LZH_FILES, in name order, up to 8 MiB
// from each folder.
std::vector<Input> ExtraInputs() {
  std::vector<Input> v;
  const char* env = std::getenv("ZOR_LZH_FILES");
  if (env == nullptr) return v;
  std::stringstream dirs(env);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             dir, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    size_t total = 0;
    for (const auto& p : files) {
      std::ifstream f(p, std::ios::binary);
      Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (b.size() > (2u << 20)) b.resize(2u << 20);
      total += b.size();
      v.push_back({p.string(), std::move(b)});
      if (total > (8u << 20)) break;
    }
  }
  return v;
}

uint64_t Fnv1a(const Bytes& b) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

// One line per stream: input, level, way, length and hash.
std::vector<std::string> Lines(const std::vector<Input>& inputs) {
  std::vector<std::string> lines;
  size_t k = 0;
  for (const auto& in : inputs) {
    // Piece sizes differ from input to input to meet the block and window
    // edges at many places.
    const size_t isize = 997 + 509 * (k % 7), osize = 300 + 211 * (k % 5);
    k++;
    for (int level = 1; level <= 9; level++) {
      for (int way = 0; way < 2; way++) {
        // The whole input at once into a large area, or in pieces.
        const int option = CS_O_LZH | CS_O_LEVEL(level);
        Bytes s = way == 0 ? Compress(in.data, option, in.data.size() + 1, in.data.size() + in.data.size() / 8 + 1024)
                           : Compress(in.data, option, isize, osize);
        char line[512];
        std::snprintf(line, sizeof line, "%s %d %s %zu %016llx", in.name.c_str(), level,
                      way == 0 ? "whole" : "pieces", s.size(), static_cast<unsigned long long>(Fnv1a(s)));
        lines.push_back(line);
      }
    }
  }
  return lines;
}

std::string FixturePath() {
  return ZorSourceDir() + "/tests/compress/lzh_streams.txt";
}

}  // namespace

TEST(LzhBytes, EveryLevelKeepsItsStreams) {
  std::vector<Input> inputs = Inputs();
  std::vector<Input> extra = ExtraInputs();
  inputs.insert(inputs.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  std::vector<std::string> lines = Lines(inputs);
  if (const char* rec = std::getenv("ZOR_LZH_RECORD")) {
    std::ofstream f(rec);
    for (const auto& l : lines) f << l << "\n";
    ASSERT_TRUE(f.good()) << rec;
    GTEST_SKIP() << "recorded " << lines.size() << " streams in " << rec;
  }
  std::ifstream f(FixturePath());
  ASSERT_TRUE(f.good()) << FixturePath();
  std::vector<std::string> want;
  for (std::string l; std::getline(f, l);) want.push_back(l);
  ASSERT_EQ(lines.size(), want.size());
  int differ = 0;
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i] != want[i] && ++differ <= 20) ADD_FAILURE() << "got  " << lines[i] << "\nwant " << want[i];
  EXPECT_EQ(differ, 0) << "streams that changed";
}
