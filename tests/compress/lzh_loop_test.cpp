// LZH decoder: the symbol loop for every x86-64 and the one with BMI2 give
// the same results on the same streams: intact streams of every level and
// kind of data (in one call and in small pieces), and the same streams with
// bytes changed, where every call's result, read and written counts and
// bytes must agree.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>
#include "cslib.h"
#include "cslzh.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Sample(std::mt19937& rnd, size_t size) {
  static const char* words[] = {"archive ", "block ", "stream ", "the ", "of ", "header\n",
                                "checksum ", "data ", "0123 ", "value=42 "};
  Bytes out;
  const unsigned kind = rnd() % 4;
  while (out.size() < size) {
    switch (kind) {
      case 0: {  // text
        const char* w = words[rnd() % 10];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        break;
      }
      case 1: {  // records with short distances and runs
        uint32_t k = static_cast<uint32_t>(out.size() / 16);
        for (int i = 0; i < 4; i++) out.push_back(static_cast<unsigned char>(k >> (8 * i)));
        out.insert(out.end(), rnd() % 13, static_cast<unsigned char>(rnd() % 3));
        break;
      }
      case 2:  // noise
        out.push_back(static_cast<unsigned char>(rnd()));
        break;
      default: {  // repeats of earlier pieces at any distance
        if (out.size() < 20 || rnd() % 4 == 0) {
          out.push_back(static_cast<unsigned char>('a' + rnd() % 26));
        } else {
          size_t from = rnd() % out.size();
          size_t n = 3 + rnd() % 300;
          for (size_t i = 0; i < n; i++) out.push_back(out[from + i]);
        }
        break;
      }
    }
  }
  out.resize(size);
  return out;
}

Bytes Compress(const Bytes& data, int level) {
  Bytes out(data.size() + data.size() / 8 + 256);
  int rd = 0, wr = 0;
  int rc = CsComprUntraced(static_cast<int>(data.size()), data.data(), static_cast<int>(data.size()),
                           out.data(), static_cast<int>(out.size()),
                           CS_O_NEW_STREAM | CS_O_LZH | CS_O_LEVEL(level), &rd, &wr);
  EXPECT_EQ(rc, CS_END_OF_STREAM);
  out.resize(static_cast<size_t>(wr));
  return out;
}

// Every call of a decoding with pieces of isize input and osize output
// bytes: result, read, written; then the bytes delivered.
std::string Decode(const Bytes& s, size_t isize, size_t osize, Bytes* out) {
  std::string trace;
  Bytes area(osize);
  size_t pos = 0;
  int opt = CS_O_NEW_STREAM;
  out->clear();
  for (int guard = 0; guard < 1000000; guard++) {
    size_t n = s.size() - pos;
    const size_t piece = opt ? std::max<size_t>(isize, 8) : isize;  // the start needs the header
    if (n > piece) n = piece;
    int rd = 0, wr = 0;
    int rc = CsDecomprUntraced(s.data() + pos, static_cast<int>(n), area.data(),
                               static_cast<int>(osize), opt, &rd, &wr);
    opt = 0;
    trace += std::to_string(rc) + "/" + std::to_string(rd) + "/" + std::to_string(wr) + " ";
    out->insert(out->end(), area.begin(), area.begin() + wr);
    pos += static_cast<size_t>(rd);
    if (rc < 0 || rc == CS_END_OF_STREAM) break;
    if (rc == CS_END_INBUFFER && pos == s.size()) break;
  }
  return trace;
}

class LzhLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    if (LzhSelectLoop(LZH_LOOP_BMI2) != LZH_LOOP_BMI2) GTEST_SKIP() << "no BMI2 on this processor";
  }
  void TearDown() override { LzhSelectLoop(0); }

  // Both loops on one stream with one split; the traces and bytes agree.
  void Both(const Bytes& s, size_t isize, size_t osize, const Bytes* expect) {
    Bytes plain, bmi2;
    LzhSelectLoop(LZH_LOOP_PLAIN);
    std::string t1 = Decode(s, isize, osize, &plain);
    LzhSelectLoop(LZH_LOOP_BMI2);
    std::string t2 = Decode(s, isize, osize, &bmi2);
    ASSERT_EQ(t1, t2) << "isize " << isize << " osize " << osize;
    ASSERT_TRUE(plain == bmi2);
    if (expect) {
      ASSERT_TRUE(plain == *expect) << t1;
    }
  }
};

TEST_F(LzhLoops, AgreeOnIntactAndDamagedStreams) {
  std::mt19937 rnd(1951);
  for (int round = 0; round < 120; round++) {
    size_t size = round % 3 == 0 ? rnd() % 70000 : rnd() % 9000;
    Bytes data = Sample(rnd, size);
    Bytes s = Compress(data, 1 + round % 9);
    Both(s, s.size(), data.size() + 16, &data);
    Both(s, 1 + rnd() % 40, 1 + rnd() % 5000, &data);
    if (HasFatalFailure()) return;
    for (int k = 0; k < 6 && s.size() > 9; k++) {
      Bytes bad = s;
      for (unsigned flips = 1 + rnd() % 3; flips; flips--)
        bad[9 + rnd() % (bad.size() - 9)] ^= static_cast<unsigned char>(1 + rnd() % 255);
      Both(bad, bad.size(), data.size() + 16, nullptr);
      Both(bad, 1 + rnd() % 64, 1 + rnd() % 3000, nullptr);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
