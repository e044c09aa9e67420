// Runs a fuzz target's entry point outside libFuzzer with each input placed
// so that its last byte is the last byte of a mapped page and the next page
// is inaccessible: a target that reads one byte past its input then dies at
// once instead of by chance. Arguments are Base64 texts of the inputs; an
// empty argument is the empty input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> FromBase64(const std::string& s) {
  static const std::string kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : s) {
    size_t v = kAlpha.find(c);
    if (v == std::string::npos) continue;  // padding
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (int i = 1; i < argc; ++i) {
    std::vector<uint8_t> in = FromBase64(argv[i]);
    size_t span = (in.size() / page + 2) * page;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return 2;
    uint8_t* base = static_cast<uint8_t*>(m);
    uint8_t* guard = base + span - page;
    if (mprotect(guard, page, PROT_NONE) != 0) return 2;
    uint8_t* at = guard - in.size();
    if (!in.empty()) memcpy(at, in.data(), in.size());
    if (mprotect(base, span - page, PROT_READ) != 0) return 2;
    LLVMFuzzerTestOneInput(at, in.size());
    munmap(m, span);
    printf("input %d (%zu bytes): ok\n", i, in.size());
  }
  return 0;
}
