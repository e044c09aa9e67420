// Throughput in MB/s (of input) for 1100 -> UTF-8, UTF-8 -> 1100 and
// UTF-16LE -> UTF-8: the library's converter object (and, for UTF-16, its
// UTF converter) beside glibc iconv and ICU's ucnv_convertEx on one text.
// Each line is measured only after the library's bytes equal iconv's; a
// difference ends the run with exit code 1.
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <unicode/ucnv.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpbench_common.h"
#include "rscpc.h"
#include "rscpu.h"

namespace {

using rscpbench::Case;
using rscpbench::matchesIconv;
using rscpbench::measure;
using rscpbench::viaEngine;
using rscpbench::viaIconv;
using rscpbench::viaIcu;

}  // namespace

int main()
{
  rscpi_init(-1);
  // Deterministic text: mostly ASCII words with Latin-1 letters between.
  std::string latin1;
  uint32_t x = 12345;
  while (latin1.size() < (8u << 20)) {
    x = x * 1103515245u + 12345u;
    unsigned r = (x >> 16) % 100;
    latin1 += r < 80 ? (char)('a' + r % 26) : r < 90 ? ' ' : (char)(0xC0 + r % 64);
  }
  std::string utf8, utf16;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      utf8 += (char)c;
    } else {
      utf8 += (char)(0xC0 | c >> 6);
      utf8 += (char)(0x80 | (c & 0x3F));
    }
  }
  // UTF-16LE of a mixed text: Latin-1, Greek, CJK and an emoji now and then.
  for (size_t k = 0; k < latin1.size() / 2; ++k) {
    x = x * 1103515245u + 12345u;
    unsigned r = (x >> 16) % 100;
    uint32_t cp = r < 70 ? (unsigned char)latin1[k] : r < 85 ? 0x3B1 + r % 20 : r < 98 ? 0x4E00 + r * 7 : 0x1F600 + r;
    if (cp >= 0x10000) {
      uint16_t hi = (uint16_t)(0xD800 + ((cp - 0x10000) >> 10)), lo = (uint16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
      utf16.append((const char*)&hi, 2).append((const char*)&lo, 2);
    } else {
      uint16_t u = (uint16_t)cp;
      utf16.append((const char*)&u, 2);
    }
  }
  std::vector<char> out(latin1.size() * 4 + 16);
  UErrorCode err = U_ZERO_ERROR;
  UConverter* icuLatin1 = ucnv_open("ISO-8859-1", &err);
  UConverter* icuUtf8 = ucnv_open("UTF-8", &err);
  UConverter* icuUtf16 = ucnv_open("UTF-16LE", &err);

  Case cases[] = {
      {"1100 -> UTF-8", &latin1, "1100", "4110", "ISO-8859-1", "UTF-8", icuLatin1, icuUtf8},
      {"UTF-8 -> 1100", &utf8, "4110", "1100", "UTF-8", "ISO-8859-1", icuUtf8, icuLatin1},
      {"UTF-16LE -> UTF-8", &utf16, "4103", "4110", "UTF-16LE", "UTF-8", icuUtf16, icuUtf8},
  };
  bool failed = false;
  printf("%-20s %12s %12s %12s\n", "MB/s of input", "zormuv", "iconv", "ICU");
  for (Case& c : cases) {
    rscpCObj_t conv;
    rscpCInit(&conv, c.from, c.to, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
    rscpCSetCtrlCodeCv(&conv, 1);
    rscpCActivate(&conv);
    iconv_t cd = iconv_open(c.iconvTo, c.iconvFrom);
    if (!matchesIconv(c.name, [&] { return viaEngine(conv, *c.text, out); }, out, cd, *c.text)) {
      failed = true;
      iconv_close(cd);
      continue;
    }
    double ours = measure(c.text->size(), [&] { return viaEngine(conv, *c.text, out); });
    double theirs = measure(c.text->size(), [&] { return viaIconv(cd, *c.text, out); });
    double icu = measure(c.text->size(), [&] { return viaIcu(c.icuFrom, c.icuTo, *c.text, out); });
    printf("%-20s %12.0f %12.0f %12.0f\n", c.name, ours, theirs, icu);
    iconv_close(cd);
  }
  // The UTF converter alone on the UTF-16 text.
  std::vector<rscpU16> units(utf16.size() / 2);
  memcpy(units.data(), utf16.data(), utf16.size());
  auto alone = [&] {
    const rscpU16* s = units.data();
    rscpU8* d = (rscpU8*)out.data();
    rscpuU6ToU8(s, units.data() + units.size(), d, (rscpU8*)out.data() + out.size());
    return (size_t)(d - (rscpU8*)out.data());
  };
  iconv_t cd16 = iconv_open("UTF-8", "UTF-16LE");
  if (matchesIconv("rscpuU6ToU8", alone, out, cd16, utf16))
    printf("%-20s %12.0f  (rscpuU6ToU8 alone)\n", "UTF-16LE -> UTF-8", measure(utf16.size(), alone));
  else
    failed = true;
  iconv_close(cd16);
  ucnv_close(icuLatin1);
  ucnv_close(icuUtf8);
  ucnv_close(icuUtf16);
  return failed ? 1 : 0;
}
