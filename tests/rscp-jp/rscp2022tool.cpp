// ISO-2022 pages loaded into the conversion tables: "<page> dec <hex>"
// reads a text through the page's input directory of sets and answers the
// characters (hex scalars, "!" where no character is found); "<page> enc
// <hex scalar>..." answers for each character the output rule and its code
// ("rule:code" in hex, "-" when none).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpint.h"
#include "rscptab.h"

namespace {

// The digits must stand in unbroken pairs, because the pointer moves on by two whatever sscanf
// consumed: "1B2442" gives 1B, 24, 42.
std::vector<unsigned char> hex(const char* s)
{
  std::vector<unsigned char> out;
  unsigned v;
  while (sscanf(s, "%2x", &v) == 1) {
    out.push_back((unsigned char)v);
    s += 2;
  }
  return out;
}

}  // namespace

int main()
{
  if (rscpi_init(-1) != 0)
    return 2;
  char page[8], mode[8];
  static char rest[1 << 16];
  while (scanf("%7s %7s %65535[^\n]", page, mode, rest) == 3) {
    unsigned char* e = rscpdlFindEntry(page);
    // Slots 0 and 4 are read further down, so both loads have to succeed first; a page that fails
    // still gets its one answer line.
    if (e == nullptr || rscpdlLoadControlCodes(5, e) != 0 || rscpdlLoadControlCodes(21, e) != 0) {
      puts("? not loaded");
      continue;
    }
    std::string out;
    char buf[32];
    if (strcmp(mode, "dec") == 0) {
      const int root = rscpdlSlot(e, 0).table;
      std::vector<unsigned char> b = hex(rest);
      // The chosen set outlives the character loop: a shift stays in force until the next one.
      int set = 0;
      for (size_t i = 0; i < b.size();) {
        uint32_t dir = rscpT1(root)[set];
        if ((dir >> 29) != 2) {
          out += "! ";
          break;
        }
        int table = (int)(dir & 0xFFFF);
        size_t j = i;
        bool done = false;
        // Each byte picks one cell; a link cell (kind 2) leads to the next table, any other kind
        // ends the character.
        while (j < b.size() && !done) {
          uint32_t cell = rscpT1(table)[b[j++]];
          switch (cell >> 29) {
          case 1:
            snprintf(buf, sizeof buf, "%X ", cell & 0xFFFFFF);
            out += buf;
            done = true;
            break;
          case 2:
            table = (int)(cell & 0xFFFF);
            break;
          case 3:
            // Rule 71 switches sets and prints nothing. Its set number sits in bits 13 to 16, so
            // 0x6000A047 selects set 5.
            if ((cell & 0x1FFF) == 71)
              set = (int)((cell >> 13) & 0xF);
            else
              out += "! ";
            done = true;
            break;
          default:
            out += "! ";
            done = true;
            break;
          }
        }
        // The bytes ran out while a link still asked for more.
        if (!done)
          out += "! ";
        i = j;
      }
    } else {
      const int t2 = rscpdlSlot(e, 4).table;
      const char* p = rest;
      unsigned u;
      int n;
      while (sscanf(p, "%x%n", &u, &n) == 1) {
        // %n counts skipped blanks too, so this lands right behind the scalar just read.
        p += n;
        const unsigned char* bytes;
        unsigned char small[4];
        uint32_t rule = 0;
        if (rscpT2Lookup(t2, u, &bytes, small, &rule) == -1) {
          // The top bit says that bits 8 to 23 hold a code. The rule is printed in decimal and the
          // code in hex: 0x80244232 gives "50:2442".
          if (rule & 0x80000000u)
            snprintf(buf, sizeof buf, "%u:%X ", rule & 0x7F, (rule >> 8) & 0xFFFF);
          else
            snprintf(buf, sizeof buf, "%u:? ", rule & 0x7F);
          out += buf;
        } else {
          out += "- ";
        }
      }
    }
    puts(out.c_str());
  }
  return 0;
}
