// Command-line driver over the kernel support functions for the Python tests.
//   driver convert                 lines "<op> <size> <hex>" on stdin, op
//                                  "to-utf8" or "from-utf8"; one line out each:
//                                  "<rc> <outlen> <hex of destination>"
//   driver checkargs <exe> <program> args...
//                                  zorrelCheckArgs on "<program> args..."
//   driver printexit <full> <exe>  zorrelPrintExit
//   driver printinfo <full> <exe>  zorrelPrintInfo, then exit 0
//   driver gmon                    uxportSetGmonPrefix twice
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <string>
#include <vector>

#include "rscpapi.h"
#include "uxport.h"
#include "zorrel.h"

namespace {

std::string toHex(const char* p, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = (unsigned char)p[i];
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string fromHex(const std::string& hex)
{
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
  return out;
}

int convert()
{
  std::string op, hex;
  long size;
  while (std::cin >> op >> size) {
    std::getline(std::cin, hex);
    size_t start = hex.find_first_not_of(' ');
    std::string src = fromHex(start == std::string::npos ? "" : hex.substr(start));
    int outlen = -1;
    int rc;
    std::vector<char> buf;
    if (op == "to-utf8") {
      // Destination filled with a marker so bytes past the terminator show.
      buf.assign((size_t)size, '\x5a');
      rc = UcStrToUtf8Str(buf.data(), size, &outlen, src.c_str());
    } else {
      // In place: the destination is the source buffer itself.
      buf.assign(std::max((size_t)size, src.size() + 1), '\x5a');
      memcpy(buf.data(), src.c_str(), src.size() + 1);
      rc = Utf8StrToUcStrInPlace(buf.data(), (int)size, &outlen, buf.data());
    }
    std::cout << rc << ' ' << outlen << ' ' << toHex(buf.data(), buf.size()) << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
    return 2;
  std::string cmd = argv[1];
  if (cmd == "convert")
    return convert();
  if (cmd == "checkargs" && argc >= 4) {
    int exe = atoi(argv[2]);
    zorrelCheckArgs(argc - 3, argv + 3, exe);
    printf("RETURNED\n");
    return 3;
  }
  if (cmd == "printexit" && argc == 4)
    zorrelPrintExit(atoi(argv[2]), atoi(argv[3]));
  if (cmd == "printinfo" && argc == 4) {
    zorrelPrintInfo(atoi(argv[2]), atoi(argv[3]));
    return 0;
  }
  if (cmd == "gmon") {
    int first = uxportSetGmonPrefix();
    int second = uxportSetGmonPrefix();
    const char* value = getenv("GMON_OUT_PREFIX");
    printf("%d %d %s\n", first, second, value != nullptr ? value : "(unset)");
    return 0;
  }
  return 2;
}
