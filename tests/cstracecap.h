// Test helper: trace lines of the Cs library captured in memory (install
// CaptureTrace as CsTraceFunction), never written to a trace file.
#ifndef ZOR_TESTS_CSTRACECAP_H
#define ZOR_TESTS_CSTRACECAP_H

#include <stdarg.h>
#include <stdio.h>

#include <string>

inline std::string g_trace;

inline void CaptureTrace(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_trace += buf;
}

#endif
