// Fuzzes the UTF-16 scanf engine: the input up to its first zero byte is the
// format (bytes from 0x80 up stand for CJK units, so scan sets see wide
// ranges), the rest is the text to scan, given once as UTF-16 and once as a
// UTF-8 stream. Every argument points to storage larger than any text the
// scan can store, so any format is safe to run.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "u16_fuzz_common.h"
#include "u16aux.h"
#include "u16fmt.h"
#include "u16stdio.h"

namespace {

constexpr int kArgs = 24;

int Scan(const ZOR_UTF16* str, FILE* f, const ZOR_UTF16* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = u16ScanfCore(str, f, fmt, ap);
  va_end(ap);
  return r;
}

int Run(const ZOR_UTF16* str, FILE* f, const ZOR_UTF16* fmt, std::vector<std::vector<uint64_t>>& slots) {
  void* p[kArgs];
  for (int i = 0; i < kArgs; ++i) p[i] = slots[static_cast<size_t>(i)].data();
  return Scan(str, f, fmt, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12],
              p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23]);
}

// Set when the engine refused the format (its format-error trace).
bool g_formatError = false;
int Watch(const char* text, int length) {
  if (length > 0 && memmem(text, static_cast<size_t>(length), "format string", 13)) g_formatError = true;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  u16fuzz::QuietTrace();
  const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
  size_t flen = zero ? static_cast<size_t>(zero - data) : size;
  std::vector<ZOR_UTF16> fmt;
  int directives = 0;
  for (size_t i = 0; i < flen; ++i) {
    fmt.push_back(static_cast<ZOR_UTF16>(data[i] < 0x80 ? data[i] : 0x4E00 + data[i]));
    directives += data[i] == '%';
  }
  fmt.push_back(0);
  if (directives >= kArgs) return 0;
  const uint8_t* text = zero ? zero + 1 : data + size;
  size_t tlen = static_cast<size_t>(data + size - text);

  // Room for every unit of the text plus a terminator, and for a long double.
  size_t words = (tlen + 1) * sizeof(ZOR_UTF16) / 8 + 4;
  std::vector<std::vector<uint64_t>> slots(kArgs, std::vector<uint64_t>(words));

  size_t subst = 0;
  std::vector<ZOR_UTF16> wide(tlen + 2);
  size_t n = tlen ? u16Utf8ToStrSubst(wide.data(), wide.size(), text, tlen, &subst, '?') : 0;
  wide[n < wide.size() ? n : wide.size() - 1] = 0;
  errno = 0;
  int a = Run(wide.data(), nullptr, fmt.data(), slots);
  if (a < -1 || a > directives) abort();
  // A width above INT_MAX ends the scan with the count so far, never -1.
  if (errno == EOVERFLOW && a < 0) abort();

  std::vector<uint8_t> own(text, text + tlen);
  FILE* f = u16fuzz::OpenOwned(own);
  if (!f) return 0;
  errno = 0;
  U16_TRACE_FUNC quiet = u16_trace_func;
  int level = u16_trace_level;
  g_formatError = false;
  u16_trace_func = Watch;
  u16_trace_level = 4;  // format errors are traced from level 4 up
  int b = Run(nullptr, f, fmt.data(), slots);
  u16_trace_func = quiet;
  u16_trace_level = level;
  if (b < -1 || b > directives) abort();
  if (errno == EOVERFLOW && b < 0) abort();
  // Whatever the scan left must still be readable in order.
  long pos = ftell(f);
  if (pos < 0 || static_cast<size_t>(pos) > tlen) abort();
  // -1 is a refused format or input that ended, never a scan that stopped
  // with input left (a width of 0 included).
  if (b == -1 && !g_formatError && static_cast<size_t>(pos) != tlen) abort();
  fclose(f);
  return 0;
}
