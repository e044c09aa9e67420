// Throughput in MB/s (of input) for 8000 (Shift-JIS, code page 932) ->
// UTF-8 and UTF-8 -> 8402 (GB18030): the library beside glibc iconv and
// ICU's ucnv_convertEx on one text. The library converts through its
// converter object when the pair activates, else character by character
// through the table step over the pages' loaded conversion tables (the
// column says which). Each line is measured only after the library's bytes
// equal iconv's; a difference ends the run with exit code 1.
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
#include "rscpint.h"
#include "rscpjp.h"
#include "rscptab.h"

namespace {

using rscpbench::Case;
using rscpbench::matchesIconv;
using rscpbench::measure;
using rscpbench::viaEngine;
using rscpbench::viaIconv;
using rscpbench::viaIcu;

// Character by character through the input T1 of one page and the output
// tables of another (t2 <= 1: the object's Unicode output form).
size_t viaSteps(rscpCObj_t& c, int t1, int t2, std::string& in, std::vector<char>& out)
{
  const char* i = in.data();
  const char* e = in.data() + in.size();
  char* o = out.data();
  char* oe = out.data() + out.size();
  while (i < e) {
    int status = 0;
    rscpCTableStep(&c, &i, e, out.data(), &o, oe, t1, 0, t2, &status);
    if (status != 0) {
      fprintf(stderr, "table step stopped with status %d\n", status);
      break;
    }
  }
  return (size_t)(o - out.data());
}

int slotTable(const char* cp, int kind, int slot)
{
  unsigned char* e = rscpdlFindEntry(cp);
  if (e == nullptr || rscpdlLoadControlCodes(kind, e) != 0)
    return 0;
  return rscpdlSlot(e, slot).table;
}

}  // namespace

int main()
{
  rscpi_init(-1);
  // Deterministic Shift-JIS text: ASCII words, hiragana, level-1 kanji and
  // half-width katakana.
  std::string sjis;
  uint32_t x = 12345;
  while (sjis.size() < (4u << 20)) {
    x = x * 1103515245u + 12345u;
    unsigned r = (x >> 16) % 100;
    if (r < 40) {
      sjis += (char)(r < 35 ? 'a' + r % 26 : ' ');
    } else if (r < 95) {
      unsigned char row = r < 60 ? 0x24 : (unsigned char)(0x30 + (x >> 8) % 0x1F);
      unsigned char cell = (unsigned char)(0x21 + (x >> 20) % (row == 0x24 ? 0x53 : 0x5E));
      rscpJisToSjis(&row, &cell);
      sjis += (char)row;
      sjis += (char)cell;
    } else {
      sjis += (char)(0xB1 + r % 40);
    }
  }
  std::vector<char> out(sjis.size() * 4 + 16);
  iconv_t toUtf8 = iconv_open("UTF-8", "CP932");
  size_t n = viaIconv(toUtf8, sjis, out);
  std::string utf8(out.data(), n);

  UErrorCode err = U_ZERO_ERROR;
  UConverter* icuSjis = ucnv_open("windows-31j", &err);
  UConverter* icuUtf8 = ucnv_open("UTF-8", &err);
  UConverter* icuGb = ucnv_open("gb18030", &err);
  if (U_FAILURE(err)) {
    fprintf(stderr, "ICU converters not available\n");
    return 1;
  }
  Case cases[] = {
      {"8000 -> UTF-8", &sjis, "8000", "4110", "CP932", "UTF-8", icuSjis, icuUtf8},
      {"UTF-8 -> 8402", &utf8, "4110", "8402", "UTF-8", "GB18030", icuUtf8, icuGb},
  };
  bool failed = false;
  printf("%-16s %-12s %12s %12s %12s\n", "MB/s of input", "zormuv path", "zormuv", "iconv", "ICU");
  for (Case& c : cases) {
    rscpCObj_t conv;
    rscpCInit(&conv, c.from, c.to, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
    rscpCSetCtrlCodeCv(&conv, 1);
    std::function<size_t()> ours;
    const char* path = "converter";
    int t1 = 0, t2 = 0;
    if (rscpCActivate(&conv) == 0) {
      ours = [&] { return viaEngine(conv, *c.text, out); };
    } else {
      // The pair does not activate yet: the table step over both pages.
      path = "table step";
      rscpCInit(&conv, "1100", memcmp(c.to, "4110", 4) == 0 ? "4110" : "1100", rscpmiss_substitute,
                rscpbroken_like_miss, rscpfill_never);
      rscpCActivate(&conv);
      t1 = slotTable(c.from, 5, 0);
      t2 = memcmp(c.to, "4110", 4) == 0 ? 1 : slotTable(c.to, 21, 4);
      if (t1 == 0 || t2 == 0) {
        fprintf(stderr, "%s: tables not loaded\n", c.name);
        continue;
      }
      ours = [&] { return viaSteps(conv, t1, t2, *c.text, out); };
    }
    iconv_t cd = iconv_open(c.iconvTo, c.iconvFrom);
    if (!matchesIconv(c.name, ours, out, cd, *c.text)) {
      failed = true;
      iconv_close(cd);
      continue;
    }
    double mine = measure(c.text->size(), ours);
    double theirs = measure(c.text->size(), [&] { return viaIconv(cd, *c.text, out); });
    double icu = measure(c.text->size(), [&] { return viaIcu(c.icuFrom, c.icuTo, *c.text, out); });
    printf("%-16s %-12s %12.0f %12.0f %12.0f\n", c.name, path, mine, theirs, icu);
    iconv_close(cd);
  }
  iconv_close(toUtf8);
  ucnv_close(icuSjis);
  ucnv_close(icuUtf8);
  ucnv_close(icuGb);
  return failed ? 1 : 0;
}
