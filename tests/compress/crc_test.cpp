// CRC-32 kernels of the Cs library against zlib's crc32 on random lengths,
// alignments, splits and starting registers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "cscrc.h"

namespace {

using Kernel = uint32_t (*)(uint32_t, const uint8_t*, size_t);

struct Named {
  const char* name;
  Kernel kernel;
};

// zlib inverts the register on the way in and out; the kernels do not.
uint32_t Peer(uint32_t reg, const uint8_t* p, size_t n) {
  return ~static_cast<uint32_t>(crc32(~reg & 0xFFFFFFFFu, p, static_cast<uInt>(n)));
}

std::vector<Named> Kernels() {
  std::vector<Named> k = {{"bytewise", CsCrc32Bytewise}, {"slice16", CsCrc32Slice16},
                          {"dispatch", CsCrc32}};
  if (CsCrc32ClmulUsable()) k.push_back({"clmul", CsCrc32Clmul});
  return k;
}

TEST(CrcKernels, KnownValues) {
  for (const Named& k : Kernels()) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.kernel(0, reinterpret_cast<const uint8_t*>("abc"), 3), 0xCA6598D0u);
    EXPECT_EQ(~k.kernel(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(k.kernel(0x12345678u, nullptr, 0), 0x12345678u);
  }
}

TEST(CrcKernels, AgreeWithZlibOnLengthsAlignmentsAndSplits) {
  std::mt19937 rng(12345);
  std::vector<uint8_t> buf(70000 + 64);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  // every short length and every alignment, then random long ones
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; n++) lengths.push_back(n);
  for (size_t n : {511u, 512u, 513u, 1023u, 4096u, 65535u, 65536u, 65537u, 70000u}) lengths.push_back(n);
  for (int i = 0; i < 200; i++) lengths.push_back(rng() % 70001);
  for (const Named& k : Kernels()) {
    SCOPED_TRACE(k.name);
    for (size_t i = 0; i < lengths.size(); i++) {
      size_t n = lengths[i];
      size_t off = i % 64;
      uint32_t reg = i % 3 == 0 ? 0u : i % 3 == 1 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
      const uint8_t* p = buf.data() + off;
      uint32_t want = Peer(reg, p, n);
      ASSERT_EQ(k.kernel(reg, p, n), want) << "length " << n << " offset " << off;
      // the register carries over any split
      size_t cut = n ? rng() % (n + 1) : 0;
      ASSERT_EQ(k.kernel(k.kernel(reg, p, cut), p + cut, n - cut), want)
          << "length " << n << " cut " << cut;
    }
  }
}

TEST(CrcKernels, DispatchUsesCarryLessProductWhereAvailable) {
  // This machine's processor has PCLMULQDQ when /proc/cpuinfo lists it.
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (!f) GTEST_SKIP() << "no /proc/cpuinfo";
  char line[4096];
  bool listed = false;
  while (std::fgets(line, sizeof line, f))
    if (std::strstr(line, "flags") == line && std::strstr(line, " pclmulqdq")) listed = true;
  std::fclose(f);
  EXPECT_EQ(CsCrc32ClmulUsable() != 0, listed);
}

}  // namespace
