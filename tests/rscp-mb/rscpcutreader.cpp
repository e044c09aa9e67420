// The partial-character cut next to the reader, one answer line per input
// line "PAGE HEX" (HEX = the text in hex):
//   "cut=N read=M": N is what rscpCutPartialMBChar cuts from the text in a
//   text environment of PAGE, M what rscpCConvert from PAGE to UTF-8 leaves
//   unread at the input end (miss substitute, broken stop_restartable: 512
//   stops at the start of a character cut by the end; 0 reads it all);
//   "fail ..." when the environment or the converter could not be set up.
// The pages named in the line must be in the library's code-page list,
// which the driver sets to UTF-8, ISO-2022-JP, UCS-4 of both orders and
// ISO-2022-KR.
#include <stdio.h>
#include <string.h>

#include <iostream>
#include <sstream>
#include <string>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscplang.h"

#include "hexbytes.h"

namespace {

const char* parameter(const char* name)
{
  return strcmp(name, "rscp/operride/TCPDB") == 0 ? "41108200410441058599" : nullptr;
}

std::string answer(const std::string& page, const std::string& text)
{
  if (zorlcpSetTextEnv('J', page.c_str(), page.c_str(), "C") != 0)
    return "fail text environment";
  std::string copy(text);
  int cut = -1;
  if (rscpCutPartialMBChar(copy.data(), (int)copy.size(), '_', &cut) != 0)
    return "fail cut";
  rscpCObj_t c;
  if (rscpCInit(&c, page.c_str(), "4110", rscpmiss_substitute, rscpbroken_stop_restartable, rscpfill_never) != 0 ||
      rscpCSetCtrlCodeCv(&c, 1) != 0 || rscpCActivate(&c) != 0)
    return "fail converter";
  std::string src(text), dst(8 * text.size() + 16, '\0');
  char* i = src.data();
  char* o = dst.data();
  const int rc = rscpCConvert(&c, &o, dst.data() + dst.size(), &i, src.data() + src.size());
  if (rc != 0 && rc != RSCPEUNIQ)
    return "fail rc=" + std::to_string(rc);
  const long read = (long)(src.data() + src.size() - i);
  return "cut=" + std::to_string(cut) + " read=" + std::to_string(read);
}

}  // namespace

int main()
{
  rscph_SetGetParameter(parameter);
  rscph_SetSetLocale([](int, const char* name) { return name; });
  if (rscpi_init(-1) != 0)
    return 2;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream ss(line);
    std::string page, h;
    ss >> page >> h;
    printf("%s\n", answer(page, unhex(h)).c_str());
  }
  return 0;
}
