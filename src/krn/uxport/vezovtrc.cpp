// Start-up trace of the vezov wrappers and the 7-bit fallback switch.
#include "vezovtrc.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Set on the first vezovInitTraceLevel call, before the variable is looked up, so an unset or
// unrecognised value is final too and leaves the level at 1.
bool g_initDone = false;
bool g_7bit = false;

}  // namespace

extern "C" {

int vezov_trace_level = 1;

void vezovTraceLine(const char* file, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // n is the length written: above level 3 a 50-character message gets 29 blanks, a longer one
  // than 79 none, and a negative n (failed write) none.
  int n = vfprintf(stderr, fmt, ap);
  va_end(ap);
  if (vezov_trace_level > 3)
    for (; n >= 0 && n < 79; ++n) fputc(' ', stderr);
  fprintf(stderr, " [%s %d] pid = %d\n", file ? file : "", line, static_cast<int>(getpid()));
}

void vezovInitTraceLevel(void) {
  if (g_initDone) return;
  g_initDone = true;
  const char* v = getenv("VEZOV_INIT_TRACE_LEVEL");
  if (!v) return;
  if (strcmp(v, "none") == 0) vezov_trace_level = 0;
  else if (strcmp(v, "low") == 0) vezov_trace_level = 1;
  else if (strcmp(v, "medium") == 0) vezov_trace_level = 4;
  else if (strcmp(v, "high") == 0) {
    vezov_trace_level = 16;
    fputc('\n', stderr);
    vezovTraceLine("vezovtrc.cpp", __LINE__, "VEZOV_INIT_TRACE_LEVEL set to 'high'");
  }
}

void vezov_set7bitUnicode(void) {
  // The level must be read first; otherwise the test below could still see the initial level 1.
  vezovInitTraceLevel();
  if (vezov_trace_level > 15) vezovTraceLine("vezovtrc.cpp", __LINE__, "vezov_set7bitUnicode() is called");
  g_7bit = true;
}

int vezovIs7bitUnicode(void) { return g_7bit ? 1 : 0; }

}  // extern "C"
