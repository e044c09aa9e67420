// Compresses one file with a single CsCompr call on the fixed compress
// handle, as the archive writer does with its pieces, at a given level.
//   cscompr_file <level 1-9> <input> <output>
// Exit codes: 0 done, 1 usage or file error, 2 the call did not end the stream.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cslib.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: cscompr_file <level 1-9> <input> <output>\n", stderr);
    return 1;
  }
  int level = std::atoi(argv[1]);
  if (level < 1 || level > 9) return 1;
  std::FILE* in = std::fopen(argv[2], "rb");
  if (!in) return 1;
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(in);
  std::vector<unsigned char> out(data.size() + data.size() / 8 + 1024);
  int rd = 0, wr = 0;
  int rc = CsCompr(static_cast<int>(data.size()), data.data(), static_cast<int>(data.size()),
                   out.data(), static_cast<int>(out.size()), 0x03 | (level << 4), &rd, &wr,
                   "cscompr_file", __LINE__);
  if (rc != 1) {
    std::fprintf(stderr, "cscompr_file: CsCompr returned %d\n", rc);
    return 2;
  }
  std::FILE* o = std::fopen(argv[3], "wb");
  if (!o || std::fwrite(out.data(), 1, static_cast<size_t>(wr), o) != static_cast<size_t>(wr)) return 1;
  return std::fclose(o) == 0 ? 0 : 1;
}
