// Version string of the UTF-16 text library and its check.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "u16aux.h"
#include "u16fmt.h"

extern "C" {

const char u16_version[] = "@(#) duvevor16.0001.0025  " __DATE__ " " __TIME__;

int u16CheckVersion(const char* version, unsigned verbose) {
  // The first 19 characters, through 0001, must match; the four digits at 20 may be equal or
  // lower: 0024 passes, 0026 fails. The length test comes first to keep these reads inside the
  // string.
  bool wrong = version == nullptr || strlen(version) < 24 || strncmp(version, u16_version, 19) != 0 ||
               memcmp(version + 20, u16_version + 20, 4) > 0;
  if (!wrong) {
    // The comparison alone would let through characters that sort below '0', such as a blank.
    for (int i = 20; i < 24; ++i) {
      if (version[i] < '0' || version[i] > '9') wrong = true;
    }
  }
  if (u16_trace_level > 4 || verbose != 0 || (u16_trace_level != 0 && wrong)) {
    char msg[256];
    if (wrong) {
      static const char kWrong[] = "duvevor16[..]: Wrong version.";
      u16_trace_func(kWrong, static_cast<int>(sizeof kWrong - 1));
    }
    int n = snprintf(msg, sizeof msg, "duvevor16[..] version: %.80s [%.60s %d] pid = %d", u16_version, "u16_vers",
                     __LINE__, static_cast<int>(getpid()));
    // snprintf returns the untruncated length, hence the limit to what msg holds.
    u16_trace_func(msg, n < static_cast<int>(sizeof msg) ? n : static_cast<int>(sizeof msg) - 1);
  }
  return wrong ? 4 : 0;
}

ZOR_UTF16* u16GetVersion(ZOR_UTF16* buf, size_t len) {
  if (buf == nullptr || len == 0) return buf;
  const char* v = u16_version + strlen("@(#) duvevor16.");
  while (*v == '0') ++v;
  // Text cut at len - 1 units gets no zero from the copy; the last unit is kept for it.
  u16WidenN(buf, v, len - 1);
  buf[len - 1] = 0;
  return buf;
}

void u16SetTraceAlias(U16_TRACE_FUNC func, int level) { u16SetTrace(func, level); }

}  // extern "C"
