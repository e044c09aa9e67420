// Line filter over the F1 classifier for the Python suite: reads
// "<source> <destination> <similar flag> <hex text>" lines and answers
// "<result> <table name or -> <text through the table in hex or ->".
#include <stdio.h>
#include <string.h>

#include <string>

#include "rscpf1.h"

int main()
{
  char src[8], dst[8], hex[4096];
  int similar;
  while (scanf("%7s %7s %d %4095s", src, dst, &similar, hex) == 4) {
    unsigned char* table = nullptr;
    const char* name = nullptr;
    int r = rscpf1CheckPair(src, dst, &table, &name, similar);
    std::string out;
    if (table != nullptr) {
      for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        unsigned v = 0;
        sscanf(hex + i, "%2x", &v);
        char two[3];
        snprintf(two, sizeof two, "%02X", table[v]);
        out += two;
      }
    }
    printf("%d %s %s\n", r, name ? name : "-", out.empty() ? "-" : out.c_str());
  }
  return 0;
}
