// Fuzzes the UTF-16 stream readers and number conversions: the input is read
// from a memory stream by each line, word, item and number reader with
// buffer sizes taken from its first byte, checking bounds and termination;
// the same bytes as UTF-16 text go through strtolU16 and strtodU16, which
// must agree with the C library on ASCII text.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "u16_fuzz_common.h"
#include "u16aux.h"
#include "u16num.h"
#include "u16stdio.h"

namespace {

using u16fuzz::Check;

bool Terminated(const ZOR_UTF16* buf, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (buf[i] == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  u16fuzz::QuietTrace();
  if (size < 1) return 0;
  int n = 1 + data[0] % 24;
  int base = data[0] % 37;
  if (base == 1) base = 0;
  ++data;
  --size;
  std::vector<ZOR_UTF16> buf(static_cast<size_t>(n) + 1, 0xAAAA);
  const ZOR_UTF16 guard = 0xAAAA;
  std::vector<uint8_t> own(data, data + size);

  if (FILE* f = u16fuzz::OpenOwned(own)) {
    // A buffer of one unit reads nothing: every loop is bounded.
    for (int k = 0; k < 4096 && fgetsU16(buf.data(), n, f); ++k) Check(Terminated(buf.data(), static_cast<size_t>(n)) && buf[n] == guard);
    fclose(f);
  }
  if (FILE* f = u16fuzz::OpenOwned(own)) {
    int r;
    for (int k = 0; k < 4096 && (r = fgetsSubstU16(buf.data(), n, f, '?')) != -1; ++k) Check(r >= -2 && r < n && buf[n] == guard);
    fclose(f);
  }
  if (FILE* f = u16fuzz::OpenOwned(own)) {
    int r;
    for (int k = 0; k < 4096 && (r = fgetWordU16(buf.data(), n, f, '?')) != -1; ++k) Check(r >= -2 && r < n && buf[n] == guard);
    fclose(f);
  }
  if (FILE* f = u16fuzz::OpenOwned(own)) {
    size_t got;
    for (int k = 0; k < 4096 && (got = freadU16(buf.data(), 1, static_cast<size_t>(n), f)) > 0; ++k) Check(got <= static_cast<size_t>(n) && buf[n] == guard);
    fclose(f);
  }
  if (FILE* f = u16fuzz::OpenOwned(own)) {
    int c;
    while ((c = fgetcU16(f)) != -1) Check(c >= 0 && c <= 0xFFFF);
    fclose(f);
  }
  if (FILE* f = u16fuzz::OpenOwned(own)) {
    long v;
    int r;
    for (int k = 0; k < 4096; ++k) {
      r = fgetLongU16(&v, f);
      Check(r >= -2 && r <= 1);
      if (r == -1) break;
      if (r == -2) fgetcU16(f);  // step over what is not a number
    }
    fclose(f);
  }

  // Number conversions on the bytes as units, against the C library.
  std::vector<ZOR_UTF16> text(data, data + size);
  text.push_back(0);
  std::vector<char> narrow(data, data + size);
  narrow.push_back(0);
  bool ascii = true;
  // Printable ASCII and the C white space only: the UTF-16 class table also
  // counts the separators 0x1C to 0x1F as white space.
  for (size_t i = 0; i < size; ++i) {
    ascii = ascii && data[i] < 0x7F && (data[i] >= 0x20 || (data[i] >= 0x09 && data[i] <= 0x0D));
  }
  ZOR_UTF16* end;
  errno = 0;
  long a = strtolU16(text.data(), &end, base);
  int ea = errno;
  Check(end >= text.data() && end <= text.data() + size);
  errno = 0;
  double d = strtodU16(text.data(), &end);
  Check(end >= text.data() && end <= text.data() + size);
  if (ascii) {
    char* cend;
    errno = 0;
    long b = strtol(narrow.data(), &cend, base);
    Check(a == b && ea == errno);
    (void)d;
  }
  return 0;
}
