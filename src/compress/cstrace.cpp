/* Default trace sink of the compression library and its hex dump. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "cslib.h"
#include "dptrc.h"

/* Open for the life of the process once the first line has been written.
 * The name is fixed and lies in the working directory, and a damaged stream
 * is enough to write a line: a link or a FIFO planted there is neither
 * followed nor waited on. */
static FILE* cs_trace_file = nullptr;

extern "C" void CsDefaultTrace(const char* format, ...) {
  if (cs_trace_file == nullptr) {
    cs_trace_file = DpTrcOpenOwnFile("cstrace.trc", "wb");
    if (cs_trace_file == nullptr) {
      printf("\nError:trace file could not be opened\n");
      return;
    }
  }
  va_list ap;
  va_start(ap, format);
  vfprintf(cs_trace_file, format, ap);
  va_end(ap);
  fflush(cs_trace_file);
}

/* Hex width of the columns before column k: two digits each, plus the
 * blank that opens columns 5, 10 and 15. */
static int CsHexWidth(int k) {
  return k > 0 ? 2 * k + (k - 1) / 5 : 0;
}

extern "C" void CsHexDump(const ZOR_RAW* data, int count, int pos) {
  CsTraceFunc trace = CsTraceFunction;
  if (trace == nullptr || data == nullptr || count <= 0) return;
  const int kPerLine = 20;
  int start = pos - count;
  int i = 0;
  while (i < count) {
    int off = start + i;
    int col = ((off % kPerLine) + kPerLine) % kPerLine;
    int line = off - col;
    int n = kPerLine - col;
    if (n > count - i) n = count - i;

    char hex[3 * kPerLine + 4];
    char text[kPerLine + 1];
    int hp = 0;
    memset(text, ' ', (size_t)col);
    for (int j = 0; j < n; j++) {
      int c = col + j;
      ZOR_RAW b = data[i + j];
      if (c == 5 || c == 10 || c == 15) hex[hp++] = ' ';
      hp += snprintf(hex + hp, sizeof hex - (size_t)hp, "%02x", b);
      text[c] = (b >= 0x20 && b <= 0x7F) ? (char)b : '.';
    }
    hex[hp] = '\0';
    text[col + n] = '\0';
    int used = col + n;
    trace("%10d | %*s", line, CsHexWidth(col), "");
    trace("%s", hex);
    trace("%*s | %s\n", 2 * kPerLine - 2 * used + (kPerLine - used) / 5, "", text);
    i += n;
  }
}
