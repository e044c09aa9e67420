// Helpers of the UTF-16 wrapper tests: UTF-8/UTF-16 text, running real
// commands (getent, Python) and capturing the layer's reports.
#pragma once

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "u16aux.h"
#include "zortypes.h"

namespace u16sys {

// Shared by the whole test process and not locked. The text stays after a ReportCapture ends and
// goes when the next one starts.
inline std::string g_reports;

// Appends exactly length bytes, so it doesn't rely on a terminator, and ends each report with a
// newline. A negative length would turn into a huge size_t.
inline int CaptureReport(const char* text, int length) {
  g_reports.append(text, static_cast<size_t>(length));
  g_reports += '\n';
  return 0;
}

// Sends the layer's reports into g_reports for the life of the object.
struct ReportCapture {
  // Member initialisers run before the constructor body, so the old hook and level are saved
  // before they are replaced.
  U16_TRACE_FUNC oldFunc = u16_trace_func;
  int oldLevel = u16_trace_level;
  explicit ReportCapture(int level = U16_TRACE_MEDIUM) {
    // Starts from empty, so a nested capture would also discard what the outer one had collected.
    g_reports.clear();
    u16_trace_func = CaptureReport;
    u16_trace_level = level;
  }
  ~ReportCapture() {
    u16_trace_func = oldFunc;
    u16_trace_level = oldLevel;
  }
};

// Strict UTF-8 <-> UTF-16 for building expectations independently of the
// layer's own converters.
// (well-formed input assumed: the expectations are written by the tests).
inline std::u16string U16(const std::string& utf8) {
  std::u16string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* end = p + utf8.size();
  while (p < end) {
    unsigned c = *p++;
    // The lead byte gives the number of continuation bytes. For C3 A4, more is 1, the mask 0x1F
    // leaves 3, and (3 << 6) | 0x24 is 0xE4.
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3F >> more;
    for (; more > 0 && p < end; --more) c = (c << 6) | (*p++ & 0x3F);
    if (c >= 0x10000) {
      // U+1F600 gives 0xF600 >> 10 = 0x3D, so D83D, then DE00. The low half needs no subtraction,
      // as 0x10000 has no bits in the low ten.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

inline std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned c = text[i];
    // Only a high surrogate followed by a low one is joined. A lone surrogate drops to the
    // three-byte branch, so D800 becomes ED A0 80.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::string Utf8(const ZOR_UTF16* text) { return text ? Utf8(std::u16string(text)) : std::string("<null>"); }

// Standard output of a shell command; *status receives the exit status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  // A command ended by a signal gives -1. If popen fails, *status is left as the caller set it.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string Python(const std::string& script) {
  std::string quoted;
  for (char c : script) {
    // A single quote can't be escaped inside shell single quotes, so the quoting is closed, an
    // escaped quote added and the quoting reopened.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return RunCommand("python3 -W ignore -c '" + quoted + "'");
}

inline std::string Hex(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace u16sys
