// The partial-character cut on random text: the first byte picks the page
// of the text environment, the rest is the text, in a block of exactly its
// size so that any read or write beyond it is caught. The cut must stay
// within the text, leave the bytes before it alone and fill the bytes it
// cuts. In ISO-2022-JP, ISO-2022-KR and UCS-4 it must cut exactly what the
// reader (rscpCConvert to UTF-8, broken stop_restartable) leaves unread at
// the end.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"
#include "rscplang.h"
#include "rscp_fuzz_common.h"

namespace {

using rscpfuzz::check;

const char* const kPages[] = {"8000", "8100", "8200", "8400", "8300", "4100",
                              "4101", "4102", "4103", "4104", "4105", "8599"};

const char* parameter(const char* name)
{
  return strcmp(name, "rscp/operride/TCPDB") == 0 ? "4110800081008200840083004100410141024103410441058599" : nullptr;
}

/* What the reader leaves unread at the end of text: the start of a
 * character cut by the end. */
long unread(const char* page, const unsigned char* text, size_t n)
{
  rscpCObj_t c;
  if (rscpCInit(&c, page, "4110", rscpmiss_substitute, rscpbroken_stop_restartable, rscpfill_never) != 0 ||
      rscpCSetCtrlCodeCv(&c, 1) != 0 || rscpCActivate(&c) != 0)
    return -1;
  std::vector<char> in(text, text + n), out(n * 8 + 16);
  char* i = in.data();
  char* o = out.data();
  const int rc = rscpCConvert(&c, &o, out.data() + out.size(), &i, in.data() + in.size());
  check(rc == 0 || rc == RSCPEUNIQ);
  return (long)(in.data() + in.size() - i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static bool started = (rscph_SetGetParameter(parameter),
                         rscph_SetSetLocale([](int, const char* name) { return name; }), rscpi_init(-1), true);
  (void)started;
  if (size < 1 || size > 4096)
    return 0;
  const char* page = kPages[data[0] % (sizeof kPages / sizeof *kPages)];
  if (zorlcpSetTextEnv('J', page, page, "C") != 0)
    return 0;
  const size_t n = size - 1;
  char* text = (char*)malloc(n == 0 ? 1 : n);
  memcpy(text, data + 1, n);
  int cut = -1;
  check(rscpCutPartialMBChar(text, (int)n, '_', &cut) == 0);
  check(cut >= 0 && (size_t)cut <= n);
  check(memcmp(text, data + 1, n - (size_t)cut) == 0);
  for (size_t k = n - (size_t)cut; k < n; ++k)
    check(text[k] == '_');
  if (strcmp(page, "8200") == 0 || strcmp(page, "4104") == 0 || strcmp(page, "4105") == 0 ||
      strcmp(page, "8599") == 0)
    check(unread(page, data + 1, n) == cut);
  free(text);
  return 0;
}
