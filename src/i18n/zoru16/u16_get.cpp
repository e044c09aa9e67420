// UTF-8 to UTF-16 stream readers: the character decoder, fread/fgets/gets/
// fgetc counterparts with the error-rate limit of fgetcU16, and the line and
// word readers that substitute invalid bytes.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "u16aux.h"
#include "u16cty.h"
#include "u16ioint.h"
#include "u16stdio.h"

time_t last_fgetcU_error = 0;

namespace {

constexpr char kModule[] = "u16_get";

void ReportInvalid(const char* function, FILE* f, const unsigned char* bad, const ZOR_UTF16* first,
                   const ZOR_UTF16* last) {
  if (u16_trace_level == 0) return;
  char msg[96];
  if (f == stdin && strcmp(function, "getsU16") == 0) {
    snprintf(msg, sizeof msg, "Invalid UTF-8 encountered by %s", function);
  } else {
    snprintf(msg, sizeof msg, "Invalid UTF-8 encountered by %s (fileno 0x%x)", function,
             static_cast<unsigned>(fileno(f)));
  }
  u16TraceHeader(msg, kModule, __LINE__, 0);
  u16TraceReadContext(reinterpret_cast<const char*>(bad), first, last);
  u16TraceEndOfMessage();
}

void CopyBad(const U16RawChar& ch, unsigned char* bad) {
  if (!bad) return;
  bad[0] = static_cast<unsigned char>(ch.nraw);
  for (int i = 0; i < ch.nraw; ++i) bad[1 + i] = ch.raw[i];
}

// Stores c (one unit, or a pair for a character above U+FFFF) at buf[pos]
// when room units are free and returns the units stored. A pair that does
// not fit is not split: 0 is returned and the caller gives the character
// back to the stream for its next call. Only a buffer of a single unit gets
// the high surrogate alone.
int StoreChar(ZOR_UTF16* buf, size_t pos, size_t room, int c) {
  if (c < 0x10000) {
    buf[pos] = static_cast<ZOR_UTF16>(c);
    return 1;
  }
  if (room < 2) {
    if (pos > 0) return 0;
    buf[pos] = static_cast<ZOR_UTF16>(0xD800 + ((c - 0x10000) >> 10));
    return 1;
  }
  buf[pos] = static_cast<ZOR_UTF16>(0xD800 + ((c - 0x10000) >> 10));
  buf[pos + 1] = static_cast<ZOR_UTF16>(0xDC00 + (c & 0x3FF));
  return 2;
}

// Line reader behind fgetsU16 and getsU16: at most max units, a newline
// ends the line (stored when keepNl). Returns the units stored, -1 when end
// of file came first or the stream failed.
long ReadLine(ZOR_UTF16* buf, size_t max, FILE* f, bool keepNl, const char* function) {
  size_t n = 0;
  U16RawChar ch{};
  unsigned char bad[5] = {0};  // the last invalid sequence of the call
  bool any = false, error = false;
  if (max == 0) return 0;
  while (n < max) {
    ch = u16ReadRaw(f);
    if (ch.c < 0) {
      error = ferror(f) != 0;
      break;
    }
    any = true;
    if (ch.err) CopyBad(ch, bad);
    if (ch.c == '\n' && !keepNl) break;
    int k = StoreChar(buf, n, max - n, ch.c);
    if (k == 0) {
      u16Unread(f, ch);
      break;
    }
    n += static_cast<size_t>(k);
    if (k == 1 && ch.c >= 0x10000) break;
    if (ch.c == '\n') break;
  }
  if (bad[0]) ReportInvalid(function, f, bad, buf, buf + n);
  if (!any || error) return -1;
  return static_cast<long>(n);
}

inline bool ByteEndsWord(unsigned char b) { return b == 0x20 || (b >= 0x09 && b <= 0x0D); }

// Reader behind fgetsSubstU16 (word false) and fgetWordU16 (word true).
int ReadSubst(ZOR_UTF16* buf, int n, FILE* f, int subst, bool word) {
  if (n <= 0) return -1;
  size_t max = static_cast<size_t>(n - 1), pos = 0;
  bool invalid = false, started = !word, any = false;
  if (max == 0) {
    buf[0] = 0;
    return 0;
  }
  flockfile(f);
  for (;;) {
    if (pos >= max) break;
    U16RawChar ch = u16ReadRaw(f);
    if (ch.c < 0) {
      if (ferror(f)) any = false;
      break;
    }
    if (word && !started) {
      if (!ch.err && isspaceU16(ch.c)) continue;
      started = true;
    }
    any = true;
    if (ch.err) {
      invalid = true;
      bool stop = false;
      for (int i = 0; i < ch.nraw && pos < max; ++i) {
        unsigned char b = ch.raw[i];
        if (word && i == ch.nraw - 1 && ByteEndsWord(b)) {
          stop = true;
          break;
        }
        buf[pos++] = static_cast<ZOR_UTF16>(b < 0x80 ? b : static_cast<unsigned>(subst));
        if (!word && b == '\n') {
          stop = true;
          break;
        }
      }
      if (stop) break;
      continue;
    }
    if (word && isspaceU16(ch.c)) break;
    int k = StoreChar(buf, pos, max - pos, ch.c);
    if (k == 0) {
      u16Unread(f, ch);
      break;
    }
    pos += static_cast<size_t>(k);
    if (!word && ch.c == '\n') break;
  }
  funlockfile(f);
  buf[pos] = 0;
  if (!any) return -1;
  return invalid ? -2 : static_cast<int>(pos);
}

}  // namespace

U16RawChar u16ReadRaw(FILE* f) {
  U16RawChar ch{};
  int b0 = getc_unlocked(f);
  if (b0 == EOF) {
    ch.c = -1;
    return ch;
  }
  ch.raw[ch.nraw++] = static_cast<unsigned char>(b0);
  int follow;
  unsigned long cp;
  if (b0 < 0x80) {
    ch.c = b0;
    return ch;
  } else if ((b0 & 0xE0) == 0xC0) {
    follow = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    follow = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    follow = 3;
    cp = b0 & 0x07;
  } else {
    follow = -1;
    cp = 0;
  }
  bool bad = follow < 0;
  for (int i = 0; i < follow; ++i) {
    int b = getc_unlocked(f);
    if (b == EOF) {
      bad = true;
      break;
    }
    ch.raw[ch.nraw++] = static_cast<unsigned char>(b);
    if ((b & 0xC0) != 0x80) {
      bad = true;
      break;
    }
    cp = (cp << 6) | static_cast<unsigned long>(b & 0x3F);
  }
  // Above U+10FFFF, or an overlong form (a value in more bytes than it
  // needs): invalid.
  static const unsigned long kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (!bad && (cp > 0x10FFFF || cp < kLeast[follow])) bad = true;
  if (bad) {
    errno = EILSEQ;
    ch.err = EILSEQ;
    ch.c = '#';
    return ch;
  }
  ch.c = static_cast<int>(cp);
  return ch;
}

void u16Unread(FILE* f, const U16RawChar& ch) {
  for (int i = ch.nraw - 1; i >= 0; --i) ungetc(ch.raw[i], f);
}

int u16GetcNolock(FILE* f, U16RawChar* out) {
  U16RawChar ch = u16ReadRaw(f);
  if (out) *out = ch;
  if (ch.c < 0) return -1;
  int c = ch.c;
  bool error = ch.err != 0;
  if (c > 0xFFFF) {
    c = 0xFFFD;
    error = true;
  }
  if (!error || u16_trace_level == 0) return c;
  // Counted up to one above the limit only: while the messages rest, the
  // count stays there instead of running over into negative numbers.
  if (no_fgetcU_errors < 0 || no_fgetcU_errors <= no_fgetcU_errors_max) {
    if (no_fgetcU_errors < INT_MAX) ++no_fgetcU_errors;
  }
  if (no_fgetcU_errors < no_fgetcU_errors_max) {
    char msg[96];
    snprintf(msg, sizeof msg, "Invalid UTF-8 encountered by fgetcU16 (fileno 0x%x)", static_cast<unsigned>(fileno(f)));
    u16TraceHeader(msg, kModule, __LINE__, 0);
    // Without offending bytes (a character above U+FFFF) the bytes read are shown.
    u16TraceHexBytes(reinterpret_cast<const char*>(ch.raw), ch.nraw);
    u16TraceFileTail(f);
    u16TraceEndOfMessage();
  } else if (no_fgetcU_errors == no_fgetcU_errors_max) {
    char msg[128];
    snprintf(msg, sizeof msg, "Too many invalid UTF-8 in fgetcU16, no more error message will be written for %d seconds",
             fgetcU_errors_interval);
    u16TraceHeader(msg, kModule, __LINE__, 1);
    last_fgetcU_error = time(nullptr);
  } else if (time(nullptr) > last_fgetcU_error + fgetcU_errors_interval) {
    u16TraceHeader("fgetcU16 error counter reset", kModule, __LINE__, 1);
    no_fgetcU_errors = 0;
  }
  return c;
}

extern "C" {

int u16ReadUtf8Char(FILE* f, unsigned char* bad, int* err) {
  U16RawChar ch = u16ReadRaw(f);
  if (ch.err) {
    CopyBad(ch, bad);
    if (err) *err = ch.err;
  }
  return ch.c;
}

int u16GetUtf8Char(FILE* f, unsigned char* bad) { return u16ReadUtf8Char(f, bad, nullptr); }

size_t freadU16(ZOR_UTF16* buf, size_t size, size_t count, FILE* f) {
  if (size == 0) return 0;
  size_t total = size * count, n = 0;
  unsigned char bad[5] = {0};
  bool invalid = false;
  flockfile(f);
  while (n < total) {
    U16RawChar ch = u16ReadRaw(f);
    if (ch.c < 0) break;
    if (ch.err) {
      invalid = true;
      CopyBad(ch, bad);
    }
    int k = StoreChar(buf, n, total - n, ch.c);
    if (k == 0) {
      u16Unread(f, ch);
      break;
    }
    n += static_cast<size_t>(k);
    if (k == 1 && ch.c >= 0x10000) break;
  }
  // One report per call, for the last invalid sequence met.
  if (invalid) ReportInvalid("freadU16", f, bad, buf, buf + n);
  funlockfile(f);
  return n / size;
}

ZOR_UTF16* fgetsU16(ZOR_UTF16* buf, int n, FILE* f) {
  if (n <= 0) return nullptr;
  flockfile(f);
  long r = ReadLine(buf, static_cast<size_t>(n - 1), f, true, "fgetsU16");
  funlockfile(f);
  if (r < 0) return nullptr;
  buf[r] = 0;
  return buf;
}

ZOR_UTF16* getsU16(ZOR_UTF16* buf, size_t size) {
  if (size == 0) return nullptr;
  if (size == 1) {
    buf[0] = 0;
    return buf;
  }
  flockfile(stdin);
  long r = ReadLine(buf, size - 1, stdin, false, "getsU16");
  funlockfile(stdin);
  if (r < 0) {
    buf[0] = 0;
    return nullptr;
  }
  buf[r] = 0;
  return buf;
}

int fgetcU16(FILE* f) {
  flockfile(f);
  int c = u16GetcNolock(f, nullptr);
  funlockfile(f);
  return c;
}

char* getsR(char* buf, size_t size) {
  if (size == 0) return nullptr;
  size_t n = 0;
  bool any = false;
  while (n + 1 < size) {
    int c = getc(stdin);
    if (c == EOF) break;
    any = true;
    if (c == '\n') break;
    buf[n++] = static_cast<char>(c);
  }
  buf[n] = 0;
  if ((!any && size > 1) || ferror(stdin)) {
    buf[0] = 0;
    return nullptr;
  }
  return buf;
}

int fgetsCountR(char* buf, int n, FILE* f) {
  if (n <= 0) return -1;
  int pos = 0;
  bool any = false;
  while (pos < n - 1) {
    int c = getc(f);
    if (c == EOF) break;
    any = true;
    buf[pos++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[pos] = 0;
  if ((!any && n > 1) || ferror(f)) return -1;
  return pos;
}

int fgetWordR(char* buf, int n, FILE* f) {
  if (n <= 0) return -1;
  int c;
  do {
    c = getc(f);
  } while (c != EOF && isspace(c));
  if (c == EOF) {
    buf[0] = 0;
    return -1;
  }
  int pos = 0;
  while (c != EOF && !isspace(c)) {
    if (pos >= n - 1) {
      ungetc(c, f);
      break;
    }
    buf[pos++] = static_cast<char>(c);
    c = getc(f);
  }
  buf[pos] = 0;
  if (ferror(f)) return -1;
  return pos;
}

int fgetsSubstU16(ZOR_UTF16* buf, int n, FILE* f, int subst) { return ReadSubst(buf, n, f, subst, false); }

int fgetWordU16(ZOR_UTF16* buf, int n, FILE* f, int subst) { return ReadSubst(buf, n, f, subst, true); }

}  // extern "C"
