// Test driver of the UTF-16 stream layer: "put MODE" reads UTF-16LE from
// standard input and writes it to standard output through one of the
// writers; "get MODE" reads UTF-8 from standard input through one of the
// readers and writes the units as UTF-16LE.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "u16fmt.h"
#include "u16stdio.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: u16io_drv put|get fputs|fwrite|fputc|printf|fgets|fread|fgetc\n");
    return 2;
  }
  std::string dir = argv[1], mode = argv[2];
  if (dir == "put") {
    std::vector<char16_t> units;
    int lo;
    while ((lo = getchar()) != EOF) {
      int hi = getchar();
      if (hi == EOF) break;
      units.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    size_t n = units.size();
    units.push_back(0);
    if (mode == "fputs") {
      // Zero units cannot pass through fputsU16: write the runs between them.
      size_t start = 0;
      for (size_t i = 0; i <= n; ++i) {
        if (units[i] == 0) {
          if (fputsU16(units.data() + start, stdout) < 0) return 1;
          if (i < n) putchar(0);
          start = i + 1;
        }
      }
    } else if (mode == "fwrite") {
      size_t nb = 0;
      if (fwriteU16(units.data(), 1, n, stdout, &nb) != n) return 1;
    } else if (mode == "fputc") {
      for (size_t i = 0; i < n; ++i) {
        if (fputcU16(units[i], stdout) < 0) return 1;
      }
    } else if (mode == "printf") {
      for (size_t i = 0; i < n; ++i) {
        if (u16Printf(u"%c", units[i]) < 0) return 1;
      }
    } else {
      return 2;
    }
    return fflush(stdout) == 0 ? 0 : 1;
  }
  std::vector<char16_t> out;
  if (mode == "fgets") {
    char16_t buf[7];  // small: lines and pairs are split across calls
    while (fgetsU16(buf, 7, stdin)) {
      for (char16_t* p = buf; *p; ++p) out.push_back(*p);
    }
  } else if (mode == "fread") {
    char16_t buf[5];
    size_t k;
    while ((k = freadU16(buf, 1, 5, stdin)) > 0) out.insert(out.end(), buf, buf + k);
  } else if (mode == "fgetc") {
    int c;
    while ((c = fgetcU16(stdin)) != -1) out.push_back(static_cast<char16_t>(c));
  } else {
    return 2;
  }
  for (char16_t u : out) {
    putchar(u & 0xFF);
    putchar(u >> 8);
  }
  return 0;
}
