// Trace hooks of the UTF-16 layer: levels, the replaceable writer, the
// message frame, the standard reports, hex dumps and the saved command line;
// also the cell of the UTF converters' error reporter.
#include "u16aux.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "zorstr.h"

namespace {

// Reports are formatted into fixed buffers, and Emit hands them to the replaceable writer. A short
// report is one call: u16TraceHeader puts the frame, the text and this end line into a single
// message. The conversion report instead opens the frame without the end line, sends dump rows as
// further writer calls and closes with u16TraceEndOfMessage. The current level, the writer and the
// saved command line are process-wide state, so the command line has to be saved before the first
// message to appear in it.
const char kEndLine[] = "--- Unicode interface ------ End of message ------";  // 50 characters
const size_t kMessageMax = 1024;
// With an end line the text stops at 968 at the latest: 968 + 1 newline + 50 characters = 1019,
// which leaves room in the 1024 bytes for the closing zero.
const size_t kTextEndWithEndLine = 968;
const size_t kTextEndWithout = 1020;

char g_cmdline[257];
bool g_cmdlineWritten = false;
bool g_alignReportActive = false;

void Emit(const char* text, size_t len) { u16_trace_func(text, static_cast<int>(len)); }

}  // namespace

extern "C" {

int u16_trace_level = U16_TRACE_MEDIUM;
U16_TRACE_FUNC u16_trace_func = u16TraceToStderr;
int no_fgetcU_errors_max = 100;
int fgetcU_errors_interval = 3600;
int no_fgetcU_errors = 0;

int u16ConvErrorDefault(int code, char, int, const char*, int, int, const char*, const char*, const char*,
                        int, const char*, int) {
  return code;
}

U16_CONV_ERROR_FUNC u16ConvErrorFunc = u16ConvErrorDefault;

// Null restores the default reporter, whereas a null trace writer leaves the current one in place.
void u16SetConvErrorFunc(U16_CONV_ERROR_FUNC func) { u16ConvErrorFunc = func ? func : u16ConvErrorDefault; }

// The writer ends each message with a newline itself, so the texts passed to it carry none at
// their end.
int u16TraceToStderr(const char* text, int length) {
  if (length > 0) fwrite(text, 1, static_cast<size_t>(length), stderr);
  fputc('\n', stderr);
  return 0;
}

void u16SetTrace(U16_TRACE_FUNC func, int level) {
  int old = u16_trace_level;
  u16_trace_level = level;
  if (func) u16_trace_func = func;
  // The cast turns a negative old level into a large number, so only a switch to 0 from a level of
  // 0 to 4 is silent. Any other call is announced, through the new writer if one was given.
  if (static_cast<unsigned>(old) <= 4u && level == 0) return;
  const char* name = "";
  switch (level) {
    case U16_TRACE_NONE: name = "none"; break;
    case U16_TRACE_LOW: name = "low"; break;
    case U16_TRACE_MEDIUM: name = "medium"; break;
    case U16_TRACE_HIGH: name = "high"; break;
  }
  char text[64];
  snprintfR(text, sizeof text, "U16 trace level set to %s", name);
  u16TraceHeader(text, "u16_aux.cpp", __LINE__, 1);
}

void u16SetTraceFunc(U16_TRACE_FUNC func) {
  if (func) u16_trace_func = func;
}

void u16SetFgetcErrorLimits(int errorsMax, long interval) {
  if (errorsMax >= 0) no_fgetcU_errors_max = errorsMax;
  // The interval is kept as an int: a longer one is the longest it holds.
  if (interval >= 0) fgetcU_errors_interval = interval > INT_MAX ? INT_MAX : static_cast<int>(interval);
}

// Returns the static buffer itself, so the next call overwrites what an earlier result points to.
// Null is stored as an empty line.
char* u16SaveName(const char* text) {
  strncpy_sR(g_cmdline, sizeof g_cmdline, text ? text : "", sizeof g_cmdline - 1);
  return g_cmdline;
}

// Joins the arguments with single blanks into at most 255 characters.
void u16SetCmdline(int argc, char** argv) {
  char buf[256];
  size_t pos = 0;
  for (int i = 0; i < argc && argv && argv[i]; ++i) {
    if (i > 0) {
      if (pos + 1 >= sizeof buf) break;
      buf[pos++] = ' ';
    }
    const char* a = argv[i];
    while (*a && pos + 1 < sizeof buf) {
      unsigned char c = static_cast<unsigned char>(*a++);
      // Each byte with bit 7 set becomes its own '#', so a two-byte UTF-8 character shows as "##".
      buf[pos++] = (c & 0x80) ? '#' : static_cast<char>(c);
    }
    if (*a) break;  // cut: the remaining arguments are dropped
  }
  buf[pos] = 0;
  u16SaveName(buf);
}

// Does not look at the trace level; callers that depend on it test it first.
void u16TraceHeader(const char* text, const char* file, int line, int endLine) {
  char msg[kMessageMax];
  if (!file) file = "<unknown>";
  size_t flen = strlen(file);
  char shown[61];
  if (flen <= 60) {
    strcpy_sR(shown, sizeof shown, file);
  } else {
    // A long name keeps its end, the more telling part of a path: of 100 characters the first 43
    // go, and "..." plus the last 57 make 60.
    snprintfR(shown, sizeof shown, "...%s", file + flen - 57);
  }
  int n = snprintfR(msg, sizeof msg, "--- Unicode interface [%.60s line %d] pid = %d time = %ld:\n", shown, line,
                    static_cast<int>(getpid()), static_cast<long>(time(nullptr)));
  size_t pos = static_cast<size_t>(n);
  // The command line goes out once per process, with the first message; the flag is set whether or
  // not anything has been saved by then.
  if (!g_cmdlineWritten) {
    g_cmdlineWritten = true;
    n = snprintfR(msg + pos, sizeof msg - pos, "Cmdline : %s\n\n", g_cmdline);
    pos += static_cast<size_t>(n);
    if (pos >= sizeof msg) pos = sizeof msg - 1;
  }
  size_t limit = endLine ? kTextEndWithEndLine : kTextEndWithout;
  // Text beyond the limit is dropped without a mark, so that the end line still fits whole.
  for (const char* t = text ? text : ""; *t && pos < limit; ++t) msg[pos++] = *t;
  if (endLine) {
    msg[pos++] = '\n';
    memcpy(msg + pos, kEndLine, sizeof kEndLine - 1);
    pos += sizeof kEndLine - 1;
  }
  msg[pos] = 0;
  Emit(msg, pos);
}

void u16TraceEndOfMessage(void) { Emit(kEndLine, sizeof kEndLine - 1); }

void u16TraceArrayTooSmall(const char* lengthName, const char* function, const char* array, const char* file,
                           int line) {
  if (u16_trace_level == 0) return;
  char text[256];
  snprintfR(text, sizeof text, "Function %.64s :\nArray %.32s length %.32s is too small.", function, array,
            lengthName);
  u16TraceHeader(text, file, line, 1);
}

void u16TraceOutOfMemory(const char* function, const char* file, int line) {
  if (u16_trace_level != 0) {
    char text[128];
    snprintfR(text, sizeof text, "%.64s : malloc : Out of memory.", function ? function : "");
    // This copy goes to stderr even when another writer is installed; with the default writer the
    // text therefore appears there twice.
    fprintf(stderr, "%s\n", text);
    u16TraceHeader(text, file, line, 1);
  }
  // Set last, since the output calls above may change errno, and set at level 0 too, because
  // callers can rely on it without tracing.
  errno = ENOMEM;
}

void u16TraceInternalError(const char* file, int line) {
  if (u16_trace_level == 0) return;
  u16TraceHeader("Internal error", file, line, 1);
}

void u16TraceFormatError(const ZOR_UTF16* rest, int c, const char* file, int line) {
  if (u16_trace_level <= 3) return;
  char text[128];
  int n = snprintfR(text, sizeof text, "Error in format string at or near '%c':\n", c);
  size_t pos = static_cast<size_t>(n);
  // Only the low byte of each unit is kept, so U+0141 shows as 'A'. Stopping at 126 leaves room
  // for the zero.
  for (; rest && *rest && pos < 126; ++rest) text[pos++] = static_cast<char>(*rest & 0xFF);
  text[pos] = 0;
  u16TraceHeader(text, file, line, 1);
}

void u16TraceFileOp(const char* path, int fd, const char* op, const char* file, int line) {
  if (!path) path = "";
  size_t plen = strlen(path);
  const char* prefix = "";
  if (plen > 80) {
    prefix = "...";
    // Keeps the last 80 characters, so the file name survives when leading directories are cut.
    path += plen - 80;
  }
  char text[160];
  snprintfR(text, sizeof text, "%.10s \"%s%s\" (fileno 0x%x)", op ? op : "", prefix, path,
            static_cast<unsigned>(fd));
  u16TraceHeader(text, file, line, 1);
}

const ZOR_UTF16* dbgAlignCheckStringU16(const ZOR_UTF16* s) {
  // UTF-16 units need an even address. The flag stops recursion: a writer that checks a string of
  // its own while this report is running gets it back at once. The string is returned unchanged in
  // every case, so the call can wrap an argument.
  if ((reinterpret_cast<uintptr_t>(s) & 1) == 0 || g_alignReportActive) return s;
  g_alignReportActive = true;
  static const char kHead[] = "dbgAlignCheckStringU16(): ERROR: The following string is unaligned:\n";
  char text[sizeof kHead + 81];
  memcpy(text, kHead, sizeof kHead - 1);
  // The raw bytes up to the first zero byte, at most 80: the string's zero
  // unit holds a zero byte, so nothing past the string is read.
  const char* raw = reinterpret_cast<const char*>(s);
  size_t pos = sizeof kHead - 1;
  for (size_t i = 0; i < 80 && raw[i]; ++i) text[pos++] = raw[i];
  text[pos] = 0;
  u16TraceHeader(text, "<unknown>", 0, 1);
  g_alignReportActive = false;
  return s;
}

void u16TraceHexU16(const ZOR_UTF16* units, int n) {
  for (int at = 0; at < n; at += 8) {
    char line[53];
    // Blanks first, so a short last row keeps its columns: units take 5 columns each from 0, the
    // bars stand at 42 and 51, and the characters between them. Ten units give a row of 8 and a
    // row of 2.
    memset(line, ' ', 52);
    line[52] = 0;
    int k = n - at < 8 ? n - at : 8;
    for (int i = 0; i < k; ++i) {
      unsigned u = units[at + i];
      char cell[6];
      snprintf(cell, sizeof cell, " %04x", u & 0xFFFF);
      memcpy(line + 5 * i, cell, 5);
      line[43 + i] = (u >= 32 && u <= 127) ? static_cast<char>(u) : '.';
    }
    line[42] = '|';
    line[51] = '|';
    Emit(line, 52);
  }
}

void u16TraceHexBytes(const char* bytes, int n) {
  for (int at = 0; at < n; at += 16) {
    char line[68];
    // Same scheme with 3 columns per byte and 16 bytes per row; the bars are at 49 and 66. A blank
    // shows as '.' here, unlike in the unit dump.
    memset(line, ' ', 67);
    line[67] = 0;
    int k = n - at < 16 ? n - at : 16;
    for (int i = 0; i < k; ++i) {
      unsigned b = static_cast<unsigned char>(bytes[at + i]);
      char cell[4];
      snprintf(cell, sizeof cell, " %02x", b);
      memcpy(line + 3 * i, cell, 3);
      line[50 + i] = (b >= 33 && b <= 126) ? static_cast<char>(b) : '.';
    }
    line[49] = '|';
    line[66] = '|';
    Emit(line, 67);
  }
}

void u16TraceHexString(const char* s) {
  if (!s) return;
  u16TraceHexBytes(s, static_cast<int>(strnlenR(s, 80)));
}

// The first byte of offending is a count, followed by that many bytes, at most 3. A count of 0
// prints no row.
void u16TraceReadContext(const char* offending, const ZOR_UTF16* first, const ZOR_UTF16* last) {
  if (offending) {
    int cnt = static_cast<unsigned char>(offending[0]);
    if (cnt > 3) cnt = 3;
    u16TraceHexBytes(offending + 1, cnt);
  }
  Emit("Characters previously read:", 27);
  if (first && last && last > first) {
    long n = last - first;
    if (n > 80) n = 80;
    // Counts back from last, so the dump shows the up to 80 units nearest the error.
    u16TraceHexU16(last - n, static_cast<int>(n));
  }
}

void u16TraceFileTail(FILE* stream) {
  const char* v = getenv("VEZOV_FILE_TRACE");
  if (!v || !*v || strcmp(v, "0") == 0 || !stream) return;
  char buf[80];
  // The read moves the stream on by up to 80 bytes, so the caller cannot go on reading from where
  // it was.
  size_t got = fread(buf, 1, sizeof buf, stream);
  u16TraceHexBytes(buf, static_cast<int>(got));
}

// Decodes src again from its start to find the bad bytes, then reports them with the units before
// them. A given dst is written once more and needs room for count units; without dst, count is
// ignored and decoding runs to the zero or the error.
void u16TraceConvError(ZOR_UTF16* dst, const char* src, size_t count, const char* file, int line,
                       const char* function) {
  if (u16_trace_level == 0) return;
  char text[128];
  int n = snprintfR(text, sizeof text, "%.50s encountered invalid UTF-8", function ? function : "");
  // Without a destination the units go to a window of our own that keeps the
  // last 80 of them, all the context dump shows.
  const size_t kWindow = 80;
  ZOR_UTF16 window[kWindow];
  size_t limit = dst ? count : SIZE_MAX;
  size_t produced = 0;
  char offending[4] = {0, 0, 0, 0};
  bool found = false;
  auto put = [&](ZOR_UTF16 u) {
    if (dst) dst[produced] = u;
    else window[produced % kWindow] = u;
    ++produced;
  };
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src ? src : "");
  auto cont = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
  while (produced < limit) {
    unsigned char b0 = p[0];
    if (b0 == 0) break;
    if (b0 < 0x80) {
      put(b0);
      p += 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      // A bad follow byte, or an overlong form (C0 and C1 lead only such).
      if (!cont(p[1]) || b0 < 0xC2) {
        offending[0] = 2, offending[1] = static_cast<char>(b0), offending[2] = static_cast<char>(p[1]);
        found = true;
        break;
      }
      put(static_cast<ZOR_UTF16>(((b0 & 0x1F) << 6) | (p[1] & 0x3F)));
      p += 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      // The zero cases come first, so the tests below read p[2] only when p[1] is not zero and
      // never go past the end of the string.
      if (p[1] == 0 || (cont(p[1]) && p[2] == 0)) {
        // A zero follow byte: the lead and the first follow byte.
        offending[0] = 2, offending[1] = static_cast<char>(b0), offending[2] = static_cast<char>(p[1]);
        found = true;
        break;
      }
      if (!cont(p[1]) || !cont(p[2]) || (b0 == 0xE0 && p[1] < 0xA0)) {  // bad, or overlong
        offending[0] = 3, offending[1] = static_cast<char>(b0), offending[2] = static_cast<char>(p[1]);
        offending[3] = static_cast<char>(p[2]);
        found = true;
        break;
      }
      // E2 82 AC gives 0x2000 | 0x0080 | 0x002C = 0x20AC.
      put(static_cast<ZOR_UTF16>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)));
      p += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      // A character beyond the 16-bit range: a surrogate pair. As Python's
      // decoder does, an overlong form (F0 before 90) or one above 0x10FFFF
      // (F4 before 90) is recorded by its lead byte alone, and a bad follow
      // byte (a zero included) by the bytes before it. F5 to F7 are bad
      // lead bytes.
      unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
      unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
      // k counts the good leading bytes: F0 80 stops at 1, F0 9F 41 at 2, and only 4 is a whole
      // character. Each byte is read only after the one before it passed, so a zero ends the scan.
      size_t k = p[1] >= lo && p[1] <= hi ? 2 : 1;
      if (k == 2) {
        while (k < 4 && cont(p[k])) ++k;
      }
      if (k < 4) {
        offending[0] = static_cast<char>(k);
        for (size_t i = 0; i < k; ++i) offending[1 + i] = static_cast<char>(p[i]);
        found = true;
        break;
      }
      uint32_t cp = (static_cast<uint32_t>(b0 & 0x07) << 18) | (static_cast<uint32_t>(p[1] & 0x3F) << 12) |
                    (static_cast<uint32_t>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      // Leaves found unset, so the report then says "(but where?)"; no half of a pair is written.
      if (limit - produced < 2) break;  // no room for both halves
      // F0 9F 98 80 is 0x1F600; less 0x10000 that is 0xF600, whose upper ten bits give D83D and
      // lower ten DE00.
      put(static_cast<ZOR_UTF16>(0xD800 + ((cp - 0x10000) >> 10)));
      put(static_cast<ZOR_UTF16>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      p += 4;
    } else {
      offending[0] = 1, offending[1] = static_cast<char>(b0);
      found = true;
      break;
    }
  }
  if (!found) snprintfR(text + n, sizeof text - n, " (but where?)");
  u16TraceHeader(text, file, line, 0);
  if (dst) {
    u16TraceReadContext(offending, dst, dst + produced);
  } else {
    size_t keep = produced < kWindow ? produced : kWindow;
    ZOR_UTF16 last[kWindow];
    // Unrolls the ring into reading order. After 100 units, keep is 80 and the copy starts at slot
    // 20, which holds unit 20; slot 0, reached at i = 60, holds unit 80.
    for (size_t i = 0; i < keep; ++i) last[i] = window[(produced - keep + i) % kWindow];
    u16TraceReadContext(offending, last, last + keep);
  }
  Emit("All bytes to process", 20);
  u16TraceHexString(src);
  u16TraceEndOfMessage();
}

ZOR_UTF16* u16WidenN(ZOR_UTF16* dst, const char* src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The cast keeps a byte such as E9 at 0x00E9 where char is signed; sign extension would make
    // it 0xFFE9.
    dst[i] = static_cast<unsigned char>(src[i]);
    // The zero is copied before the loop ends. If n bytes pass without one, dst is left without a
    // terminator.
    if (src[i] == 0) break;
  }
  return dst;
}

}  // extern "C"
