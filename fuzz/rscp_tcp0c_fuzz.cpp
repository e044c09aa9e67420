// The locale dump reader of the code-page library over untrusted text: the
// first byte picks the filters (platform, language list, country,
// modifier), the rest is the file. Every row handed out must be one of the
// file's tokens. The same bytes also go through the partner-side walks of
// the language/code-page list and the legacy list text.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "rscplang.h"

namespace {

const std::string& path()
{
  static std::string p = [] {
    char name[] = "/tmp/rscp_tcp0c_fuzzXXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0)
      close(fd);
    return std::string(name);
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  uint8_t pick = data[0];
  FILE* f = fopen(path().c_str(), "wb");
  if (f == nullptr)
    return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);
  const char* platform = (pick & 1) ? "AIX" : nullptr;
  const char* langs = (pick & 2) ? "DE" : nullptr;
  const char* country = (pick & 4) ? "DE" : nullptr;
  const char* modifier = (pick & 8) ? "euro" : nullptr;
  if (rscpTCP0CDumpOpen(path().c_str(), platform, langs, country, modifier, nullptr) == 0) {
    const char *l, *c, *m, *cp, *loc;
    int rows = 0;
    while (rscpTCP0CDumpNext(&l, &c, &m, &cp, &loc) == 0 && rows++ < 100000) {
      if (langs != nullptr && (l == nullptr || strchr("DE", l[0]) == nullptr || l[0] == '\0'))
        abort();
      if (loc != nullptr && strlen(loc) > 497)
        abort();
    }
    rscpTCP0CDumpClose();
  }
  // Partner lists: the byte form ends with its 0 byte, the legacy text with "$$".
  std::string list(reinterpret_cast<const char*>(data + 1), size - 1);
  list.push_back('\0');
  char out[4];
  (void)rscpLCgetC(out, reinterpret_cast<const unsigned char*>(list.data()), 'D', "1100", nullptr);
  (void)readLClistA(out, list.c_str(), 'D');
  return 0;
}
