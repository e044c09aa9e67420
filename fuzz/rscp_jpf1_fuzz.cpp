// F1 classifier on random input: pairs of four-byte code-page texts (known
// pages picked by index or raw bytes, EBCDIC digits included), the similar
// flag, stopped pairs and disabled pages. Every result must be one of the
// documented values, a table comes with its name, and the plain check never
// carries the similarity bits.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rscpf1.h"
#include "rscp_fuzz_common.h"

namespace {

using rscpfuzz::check;

const char* const kKnown[] = {"1100", "0120", "1103", "1160", "1401", "1404", "1180", "0410", "6100",
                              "4110", "1810", "8000", "1500", "0100", "6500", "1101"};

void pick(const uint8_t* d, char* cp)
{
  if (d[0] < 0x80)
    memcpy(cp, kKnown[d[0] % (sizeof kKnown / sizeof kKnown[0])], 4);
  else
    memcpy(cp, d, 4);
}

bool documented(int r)
{
  static const int kValues[] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 11, 16, 17, 19, 32, 49, 64, 81};
  for (int v : kValues)
    if (v == r)
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  for (size_t at = 0; at + 9 <= size; at += 9) {
    const uint8_t* d = data + at;
    char s[4], t[4];
    pick(d, s);
    pick(d + 4, t);
    const int op = d[8] % 16;
    if (op == 14) {
      rscpfsp_stop_codepage_pair(s, t);
      continue;
    }
    if (op == 15 && memcmp(s, "1100", 4) != 0) {
      rscpf1DisableCodePage(s);
      continue;
    }
    unsigned char* table = nullptr;
    const char* text = nullptr;
    int r = rscpf1CheckPair(s, t, &table, &text, op & 1);
    check(documented(r));
    check((table != nullptr) == ((r & ~96) == 17));
    if (table != nullptr)
      check(text != nullptr && table[0] == 0);
    int plain = rscpf1CheckPairPlain(s, t, nullptr, nullptr);
    check((plain & 96) == 0);
    check(rscpf1ResultText(r) != nullptr);
    rscpf1CpInfo info;
    check(rscpf1GetCpInfo(s, &info) <= 2 && info.manufacturer != 13 && info.manufacturer != 14);
  }
  return 0;
}
