// The locale dump reader of the code-page library over untrusted text: the
// first byte picks the filters (platform, language list, country, modifier,
// and the look-up's platform and language), the rest is the file. Every row
// handed out must be one of the file's tokens, a missing field an empty
// text. The same bytes also go
// through the look-up of a language's locale, the partner-side walks of the
// language/code-page list (exactly the peer's bytes) and the legacy list
// text.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "rscplang.h"

namespace {

/* The dump lives as TCP0C.DAT in a directory of its own, which is the
 * working directory, so the look-up (read_TCP0C) reads the same bytes. */
const std::string& path()
{
  static std::string p = [] {
    char name[] = "/tmp/rscp_tcp0c_fuzzXXXXXX";
    const char* dir = mkdtemp(name);
    if (dir == nullptr || chdir(dir) != 0)
      abort();
    return std::string(dir) + "/TCP0C.DAT";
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
      // Every field is a text, an empty one where the row has none.
      if (l == nullptr || c == nullptr || m == nullptr || cp == nullptr || loc == nullptr)
        abort();
      if (langs != nullptr && (strchr("DE", l[0]) == nullptr || l[0] == '\0'))
        abort();
      if (strlen(loc) > 497)
        abort();
    }
    rscpTCP0CDumpClose();
  }
  // The look-up over the same file: a hit is one of its rows with all seven
  // fields, its code page and locale name taken whole.
  RscpLocaleReq req;
  memset(&req, 0, sizeof req);
  memcpy(req.platform, (pick & 16) ? "AIX             " : "Linux           ", 16);
  req.lang = (pick & 32) ? 'E' : 'D';
  memset(req.country, ' ', 3);
  memset(req.modifier, ' ', 8);
  if (read_TCP0C(&req, -1) == 0 && (strlen(req.locale) > 497 || req.lang == '\0'))
    abort();
  // Partner lists exactly as a peer sends them: the byte form in a heap
  // block of its own size (no end byte added, so a walk past it is caught),
  // the legacy text terminated.
  const size_t n = size - 1;
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[n > 0 ? n : 1]);
  if (n > 0)
    memcpy(bytes.get(), data + 1, n);
  char out[4];
  for (char lang : {'D', 'Z', ' ', (char)(n > 1 ? data[n] : 'E')})
    (void)rscpLCgetC(out, bytes.get(), lang, "1100", nullptr, (int)n);
  std::string list(reinterpret_cast<const char*>(data + 1), n);
  (void)readLClistA(out, list.c_str(), 'D');
  return 0;
}
