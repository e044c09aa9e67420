// Runs one checked copy on overlapping ranges: prints "src dst" as %p on
// stdout first, then copies 10 bytes to the address 5 bytes further on and
// prints the result. argv[1] picks memcpyR ("R") or memcpyU ("U").
#include <cstdio>
#include <cstring>

#include "zormemchk.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char buf[32] = "0123456789abcdefghij";
  const char* src = buf;
  char* dst = buf + 5;
  std::printf("%p %p\n", static_cast<const void*>(src), static_cast<void*>(dst));
  std::fflush(stdout);
  char* r = argv[1][0] == 'R' ? memcpyR(dst, src, 10, "caller.cpp", 77) : memcpyU(dst, src, 10, "caller.cpp", 78);
  std::printf("%d %s\n", r == dst, buf);
  return 0;
}
