// Filter over the UTF converters for tests against independent codecs:
//   u16conv enc   UTF-16LE on stdin -> u16ToUtf8 -> bytes on stdout
//   u16conv dec   UTF-8 on stdin -> utf8ToU16 -> UTF-16LE on stdout;
//                 invalid input: "EILSEQ" on stderr and exit status 3
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "u16utf8.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string mode = argv[1];
  if (mode == "enc") {
    std::vector<ZOR_UTF16> units(in.size() / 2 + 1);
    for (size_t i = 0; i + 1 < in.size(); i += 2)
      units[i / 2] = static_cast<ZOR_UTF16>(static_cast<unsigned char>(in[i]) | (static_cast<unsigned char>(in[i + 1]) << 8));
    units[in.size() / 2] = 0;
    size_t need = u16ToUtf8(nullptr, units.data(), 0);
    std::vector<char> out(need + 1);
    size_t n = u16ToUtf8(out.data(), units.data(), out.size());
    if (n != need) return 4;
    fwrite(out.data(), 1, n, stdout);
    return 0;
  }
  if (mode == "dec") {
    errno = 0;
    long need = utf8ToU16(nullptr, in.c_str(), 0);
    std::vector<ZOR_UTF16> out(need > 0 ? need + 1 : 1);
    long n = need < 0 ? need : utf8ToU16(out.data(), in.c_str(), out.size());
    if (n < 0) {
      fprintf(stderr, "%s\n", errno == EILSEQ ? "EILSEQ" : "?");
      return 3;
    }
    for (long i = 0; i < n; ++i) {
      putchar(out[i] & 0xFF);
      putchar(out[i] >> 8);
    }
    return 0;
  }
  return 2;
}
