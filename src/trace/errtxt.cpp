// The error record read back as a whole: splitting into fields, message
// texts from the message file with "&" placeholders, the labelled trace
// block and the text form.
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dptrc.h"
#include "errint.h"
#include "errrec.h"
#include "rstrio.h"
#include "zorstr.h"

extern "C" {
ErrGetTxtFunc ErrGetTxtPtr = ErrGetTxt;
}

namespace {

constexpr int kOuts = 18;       // outputs of ErrIGet
constexpr size_t kMsgBuf = 256;  // message text of one lookup
constexpr size_t kMsgLineMax = 255;
// The message file is a text of lines of at most 255 characters, one a
// message of one language; 16 MiB hold 65,536 lines of the longest kind,
// far more than the messages of every component in every language. The
// name is looked up in the working directory, where anything may lie: a
// larger file, or one that is not a regular file (a fifo would stop the
// lookup, a device would be read without end), is not read.
constexpr long kMsgFileMax = 16L << 20;
constexpr int kWrapAt = 62;
constexpr size_t kFieldBuf = 16384;  // one field as labelled lines
constexpr const char* kValueSep = ";;;;";

// Field number of each ErrIGet output, in argument order.
constexpr int kOutField[kOuts] = {
    ERR_FLD_COMPONENT, ERR_FLD_VERSION, ERR_FLD_MODULE, ERR_FLD_LINE,
    ERR_FLD_ERRTEXT, ERR_FLD_RC, ERR_FLD_DETAIL, ERR_FLD_SYSCALL,
    ERR_FLD_ERRNO, ERR_FLD_LOCATION, ERR_FLD_TIME, ERR_FLD_RELEASE,
    ERR_FLD_ERRNOTEXT, ERR_FLD_COUNTER, ERR_FLD_DESCR_MSGNO, ERR_FLD_DESCR_VARGS,
    ERR_FLD_DETAIL_MSGNO, ERR_FLD_DETAIL_VARGS};

// Message file.
char* g_msgPath = nullptr;
FILE* g_msgFile = nullptr;

// Bounded appending into a caller's buffer; the text is cut at its end.
struct Out {
  char* buf;
  size_t size;
  size_t pos;

  void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (pos + 1 >= size) return;
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(buf + pos, size - pos, fmt, args);
    va_end(args);
    if (n < 0) {
      buf[pos] = 0;
      return;
    }
    pos += static_cast<size_t>(n) < size - pos ? static_cast<size_t>(n) : size - pos - 1;
  }

  void Put(const char* s, size_t n) {
    if (pos + 1 >= size) return;
    size_t room = size - pos - 1;
    if (n > room) n = room;
    memcpy(buf + pos, s, n);
    pos += n;
    buf[pos] = 0;
  }
};

// Value number k (0-based) of values: start and length, false when missing.
bool NthValue(const char* values, int k, const char** start, size_t* len) {
  if (!values[0]) return false;
  const char* p = values;
  for (int i = 0; i < k; ++i) {
    const char* s = strstr(p, kValueSep);
    if (!s) return false;
    p = s + 4;
  }
  const char* e = strstr(p, kValueSep);
  *start = p;
  *len = e ? static_cast<size_t>(e - p) : strlen(p);
  return true;
}

// Merges text and values into out (NULL only measures). Returns the length
// of the whole merged text.
size_t Merge(Out* out, const char* text, const char* values, bool trace) {
  size_t total = 0;
  const char* next = values[0] ? values : nullptr;  // running position
  for (const char* p = text; *p; ++p) {
    if (*p != '&') {
      if (out) out->Put(p, 1);
      ++total;
      continue;
    }
    const char* v = nullptr;
    size_t vlen = 0;
    if (p[1] >= '0' && p[1] <= '9') {
      int k = p[1] == '0' ? 0 : p[1] - '1';
      if (!NthValue(values, k, &v, &vlen)) {
        if (trace) ErrITrace2("ErrMergeTxt: no vargs for &%c\n", p[1]);
        v = nullptr;
      }
      ++p;  // the digit is consumed too
    } else if (next) {
      const char* e = strstr(next, kValueSep);
      v = next;
      vlen = e ? static_cast<size_t>(e - next) : strlen(next);
      next = e ? e + 4 : nullptr;
    } else if (trace) {
      ErrITrace2("ErrMergeTxt: no vargs\n");
    }
    if (v) {
      if (out) out->Put(v, vlen);
      total += vlen;
    }
  }
  return total;
}

// Replaces *slot by a heap copy of the merged text; false when memory is short.
bool MergeInto(char** slot, const char* text, const char* values) {
  size_t need = Merge(nullptr, text, values, false) + 1;
  char* m = static_cast<char*>(malloc(need));
  if (!m) return false;
  ErrMergeTxt(m, need, text, values);
  free(*slot);
  *slot = m;
  return true;
}

// Looks up the message text of msgNo and merges it into *slot.
void MergeMessage(char lang, const char* msgNo, const char* values, char** slot,
                  const char** outText) {
  char text[kMsgBuf];
  text[0] = 0;
  ErrGetTxtFunc hook = ErrGetTxtPtr;
  if (hook && hook(msgNo, lang, text, static_cast<int>(sizeof text))) {
    text[sizeof text - 1] = 0;
    if (MergeInto(slot, text, values)) *outText = *slot;
  } else {
    ErrITrace2("ErrIGet: no text found (msg %s lang %c)\n", msgNo, lang);
  }
}

int IGet(char lang, const char** out[kOuts]) {
  for (int i = 0; i < kOuts; ++i) {
    if (out[i]) *out[i] = "";
  }
  if (!g_err.rec || g_err.len == 0) {
    ErrITrace2("ErrIGet: no ZOR error info available\n");
    return ERR_ENO_INFO;
  }
  if (g_err.len > ERR_MAX_INFO_LEN) {
    ERR_ERROR_LINE("ErrIGet: bad length (%d)\n", static_cast<int>(g_err.len));
    return ERR_EPARAM;
  }
  if (!ErrIEyecatchersOk(g_err.rec, g_err.len)) {
    ERR_ERROR_LINE("ErrIGet: eyecatcher destroyed");
    ErrIHexDumpBad(g_err.rec, g_err.len);
    return ERR_EEYECATCHER;
  }
  int n = ErrICountFields(g_err.rec, g_err.len);
  if (n < ERR_NO_FIELDS) {
    ERR_ERROR_LINE("ErrIGet: error info incomplete (%d fields only)", n);
    return ERR_EINCOMPLETE;
  }
  const char* item[ERR_NO_FIELDS];
  const char* p = g_err.rec;
  for (int i = 0; i < ERR_NO_FIELDS; ++i) {
    item[i] = p;
    p += strlen(p) + 1;
  }
  for (int i = 0; i < kOuts; ++i) {
    if (out[i]) *out[i] = item[kOutField[i]];
  }
  if (lang != ' ') {
    const char** errText = out[4];
    const char** detail = out[6];
    if (errText && item[ERR_FLD_DESCR_MSGNO][0])
      MergeMessage(lang, item[ERR_FLD_DESCR_MSGNO], item[ERR_FLD_DESCR_VARGS],
                   &g_err.mergedErrText, errText);
    if (detail && item[ERR_FLD_DETAIL_MSGNO][0])
      MergeMessage(lang, item[ERR_FLD_DETAIL_MSGNO], item[ERR_FLD_DETAIL_VARGS],
                   &g_err.mergedDetail, detail);
  }
  return ERR_OK;
}

// The 14 common outputs, component to counter.
struct Fields {
  const char* component;
  const char* version;
  const char* module;
  const char* line;
  const char* errText;
  const char* rc;
  const char* detail;
  const char* sysCall;
  const char* sysErrno;
  const char* location;
  const char* time;
  const char* release;
  const char* errnoText;
  const char* counter;
};

int GetFields(char lang, Fields* f) {
  return ErrGetLang(lang, &f->component, &f->version, &f->module, &f->line, &f->errText,
                    &f->rc, &f->detail, &f->sysCall, &f->sysErrno, &f->location, &f->time,
                    &f->release, &f->errnoText, &f->counter);
}

// Opens (first use) or rewinds the message file; false when it cannot be read.
bool OpenMsgFile() {
  if (!g_msgPath) {
    const char* p = getenv("ERR_MSG_FILE");
    g_msgPath = strdup(p ? p : "errmsg");
    if (!g_msgPath) return false;
  }
  if (g_msgFile) {
    rewind(g_msgFile);
    return true;
  }
  g_msgFile = rstrOpenRegular(g_msgPath, kMsgFileMax);
  if (!g_msgFile) {
    int e = errno;
    char why[64];
    if (e == EINVAL)
      snprintf(why, sizeof why, "not a regular file");
    else if (e == EFBIG)
      snprintf(why, sizeof why, "larger than %ld bytes", kMsgFileMax);
    else
      snprintf(why, sizeof why, "%s", ErrStrErrorPtr(e));
    ErrITrace2("ErrGetTxt: can't open file %s (%d %s)\n", g_msgPath, e, why);
    return false;
  }
  return true;
}

// Writes text to a trace handle line by line as level-1 lines.
void WriteLines(CTrcHandle hdl, const char* text) {
  while (*text) {
    const char* nl = strchr(text, '\n');
    int n = nl ? static_cast<int>(nl - text) + 1 : static_cast<int>(strlen(text));
    DpTrcLockAcquire();
    EntLev = 1;
    DpTrcWrite(hdl, "%.*s", n, text);
    EntLev = 2;
    DpTrcLockRelease();
    text += n;
  }
}

void TraceField(CTrcHandle hdl, const char* label, const char* value) {
  if (!value[0]) return;
  char buf[kFieldBuf];
  ErrFmtField("*  ", label, value, buf, sizeof buf);
  WriteLines(hdl, buf);
}

void TraceSingle(CTrcHandle hdl, const char* label, const char* value) {
  if (!value[0]) return;
  char buf[kFieldBuf];
  snprintfR(buf, sizeof buf, "*  %-12.12s%s\n", label, value);
  WriteLines(hdl, buf);
}

// Appends one field of the text form; drops its final newline.
void TextField(Out* o, const char* label, const char* value) {
  if (!value[0]) return;
  int n = ErrFmtField("\n", label, value, o->buf + o->pos, o->size - o->pos);
  o->pos += static_cast<size_t>(n);
  if (o->pos > 0 && o->buf[o->pos - 1] == '\n') o->buf[--o->pos] = 0;
}

}  // namespace

extern "C" {

int ErrSetGetTxtPtr(ErrGetTxtFunc func) {
  ErrGetTxtPtr = func;
  return 0;
}

int ErrIGet(char lang, const char** component, const char** version, const char** module,
            const char** line, const char** errText, const char** rc, const char** detail,
            const char** sysCall, const char** sysErrno, const char** location,
            const char** time, const char** release, const char** errnoText,
            const char** counter, const char** descrMsgNo, const char** descrVargs,
            const char** detailMsgNo, const char** detailVargs) {
  const char** out[kOuts] = {component, version, module,   line,       errText,
                             rc,        detail,  sysCall,  sysErrno,   location,
                             time,      release, errnoText, counter,   descrMsgNo,
                             descrVargs, detailMsgNo, detailVargs};
  return IGet(lang, out);
}

int ErrGetLang(char lang, const char** component, const char** version, const char** module,
               const char** line, const char** errText, const char** rc, const char** detail,
               const char** sysCall, const char** sysErrno, const char** location,
               const char** time, const char** release, const char** errnoText,
               const char** counter) {
  return ErrIGet(lang, component, version, module, line, errText, rc, detail, sysCall,
                 sysErrno, location, time, release, errnoText, counter, nullptr, nullptr,
                 nullptr, nullptr);
}

int ErrGet(const char** component, const char** version, const char** module,
           const char** line, const char** errText, const char** rc, const char** detail,
           const char** sysCall, const char** sysErrno, const char** location,
           const char** time, const char** release, const char** errnoText,
           const char** counter) {
  return ErrGetLang(' ', component, version, module, line, errText, rc, detail, sysCall,
                    sysErrno, location, time, release, errnoText, counter);
}

int ErrGetAll(const char** component, const char** version, const char** module,
              const char** line, const char** errText, const char** rc, const char** detail,
              const char** sysCall, const char** sysErrno, const char** location,
              const char** time, const char** release, const char** errnoText,
              const char** counter, const char** descrMsgNo, const char** descrVargs,
              const char** detailMsgNo, const char** detailVargs) {
  return ErrIGet(' ', component, version, module, line, errText, rc, detail, sysCall,
                 sysErrno, location, time, release, errnoText, counter, descrMsgNo,
                 descrVargs, detailMsgNo, detailVargs);
}

const char* ErrGetFldText(int field, char lang) {
  if (field < ERR_FLD_ERRTEXT || field > ERR_FLD_LOCATION) return "";
  const char* value = "";
  const char** out[kOuts] = {};
  for (int i = 0; i < kOuts; ++i) {
    if (kOutField[i] == field) out[i] = &value;
  }
  if (IGet(lang, out) != ERR_OK) return "";
  return value;
}

int ErrTrace(CTrcHandle hdl) {
  if (hdl == tf && ct_level == 0) return ERR_OK;
  if (!g_err.rec || g_err.len == 0) {
    ERR_ERROR_LINE("ErrTrace: no error info available\n");
    return ERR_ENO_INFO;
  }
  Fields f;
  int r = GetFields(' ', &f);
  if (r != ERR_OK) return r;
  if (ct_level < 1) return ERR_OK;

  char stars[78];
  memset(stars, '*', 77);
  stars[77] = 0;
  char buf[kFieldBuf];
  snprintfR(buf, sizeof buf, "\n%s\n*\n", stars);
  WriteLines(hdl, buf);
  TraceField(hdl, "LOCATION", f.location);
  TraceField(hdl, "ERROR", f.errText);
  snprintfR(buf, sizeof buf, "*\n%s%-12.12s%s\n", "*  ", "TIME", f.time);
  WriteLines(hdl, buf);
  TraceSingle(hdl, "RELEASE", f.release);
  TraceSingle(hdl, "COMPONENT", f.component);
  TraceSingle(hdl, "VERSION", f.version);
  TraceSingle(hdl, "RC", f.rc);
  TraceSingle(hdl, "MODULE", f.module);
  TraceSingle(hdl, "LINE", f.line);
  TraceField(hdl, "DETAIL", f.detail);
  TraceSingle(hdl, "SYSTEM CALL", f.sysCall);
  TraceSingle(hdl, "ERRNO", f.sysErrno);
  TraceField(hdl, "ERRNO TEXT", f.errnoText);
  TraceSingle(hdl, "COUNTER", f.counter);
  snprintfR(buf, sizeof buf, "*\n%s\n\n", stars);
  WriteLines(hdl, buf);
  return ERR_OK;
}

const char* ErrAsTextLang(char lang) {
  if (ErrIAllocBuffers() != ERR_OK) return "";
  Out o = {g_err.text, ERR_TEXT_LEN, 0};
  o.buf[0] = 0;
  if (g_err.len == 0) return o.buf;
  Fields f;
  if (GetFields(lang, &f) != ERR_OK) return o.buf;
  TextField(&o, "LOCATION", f.location);
  TextField(&o, "ERROR", f.errText);
  o.Printf("\n%-12.12s%s", "TIME", f.time);
  TextField(&o, "RELEASE", f.release);
  TextField(&o, "COMPONENT", f.component);
  TextField(&o, "VERSION", f.version);
  TextField(&o, "RC", f.rc);
  TextField(&o, "MODULE", f.module);
  TextField(&o, "LINE", f.line);
  TextField(&o, "DETAIL", f.detail);
  TextField(&o, "SYSTEM CALL", f.sysCall);
  TextField(&o, "ERRNO", f.sysErrno);
  TextField(&o, "ERRNO TEXT", f.errnoText);
  if (f.counter[0]) o.Printf("\n%-12.12s%s", "COUNTER", f.counter);
  o.Put("\n", 1);
  return o.buf;
}

const char* ErrAsText(void) { return ErrAsTextLang(' '); }

int ErrGetTxt(const char* msgNo, char lang, char* buffer, int size) {
  if (!msgNo || !buffer || size < 1) return 0;
  if (!OpenMsgFile()) return 0;
  size_t noLen = strlen(msgNo);
  char line[kMsgLineMax + 1];
  size_t len = 0;
  long budget = kMsgFileMax;
  int rc;
  while ((rc = rstrReadLine(g_msgFile, line, sizeof line, &len, &budget)) != RSTR_LINE_END) {
    if (rc == RSTR_LINE_ERROR) {
      // A read error, or a file grown past the bound: it is closed, and the
      // next lookup opens it again.
      int e = errno;
      ErrITrace2("ErrGetTxt: can't read file %s (%d %s)\n", g_msgPath, e, ErrStrErrorPtr(e));
      fclose(g_msgFile);
      g_msgFile = nullptr;
      return 0;
    }
    // A line longer than the file format allows is skipped whole.
    if (rc == RSTR_LINE_LONG) continue;
    if (len < 1 + noLen || line[0] != lang || memcmp(line + 1, msgNo, noLen) != 0) continue;
    strncpy_sR(buffer, static_cast<size_t>(size), line + 1 + noLen, static_cast<size_t>(size) - 1);
    return 1;
  }
  return 0;
}

int ErrSetMsgFile(const char* path) {
  if (!path) return ERR_EPARAM;
  if (g_msgPath) return ERR_OK;
  g_msgPath = strdup(path);
  return g_msgPath ? ERR_OK : ERR_ENOMEM;
}

int ErrMergeTxt(char* out, size_t outSize, const char* text, const char* values) {
  if (!out || outSize == 0) return 0;
  out[0] = 0;
  Out o = {out, outSize, 0};
  Merge(&o, text ? text : "", values ? values : "", true);
  return 0;
}

int ErrFmtField(const char* prefix, const char* label, const char* text, char* out,
                size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  Out o = {out, size, 0};
  const char* pre = prefix ? prefix : "";
  const char* lab = label ? label : "";
  bool firstOut = true;
  auto advance = [&]() {
    if (firstOut) {
      firstOut = false;
      if (pre[0] == '\n') ++pre;
      lab = "";
    }
  };
  const char* p = text ? text : "";
  // Lines are measured in size_t: a text may hold a line of gigabytes. A
  // line is looked at only as far as the output can take it (each line
  // written takes at most 63 characters and gives at least 13 bytes), and
  // nothing more is taken once the output is full.
  while (*p && o.pos + 1 < o.size) {
    const size_t room = o.size - o.pos;
    const size_t look = room < SIZE_MAX / 64 - 1 ? 64 * room + 64 : SIZE_MAX;
    const size_t seen = strnlen(p, look);
    const char* nl = static_cast<const char*>(memchr(p, '\n', seen));
    size_t len = nl ? static_cast<size_t>(nl - p) : seen;
    if (len <= static_cast<size_t>(kWrapAt)) {
      o.Printf("%s%-12.12s%.*s\n", pre, lab, static_cast<int>(len), p);
      advance();
    } else {
      const char* s = p;
      size_t rest = len;
      bool firstPiece = true;
      while (rest > static_cast<size_t>(kWrapAt) && o.pos + 1 < o.size) {
        int piece = kWrapAt, skip = 0;
        if (s[kWrapAt] == ' ') {
          skip = 1;
        } else {
          for (int i = kWrapAt - 1; i >= 0; --i) {
            if (s[i] == ' ') {
              piece = i;
              skip = 1;
              break;
            }
          }
        }
        o.Printf("%s%-12.12s%.*s\n", pre, firstPiece ? lab : "", piece, s);
        advance();
        firstPiece = false;
        s += piece + skip;
        rest -= static_cast<size_t>(piece + skip);
      }
      if (rest > 0 && rest <= static_cast<size_t>(kWrapAt)) {
        o.Printf("%s            %.*s\n", pre, static_cast<int>(rest), s);
        advance();
      }
    }
    p += len;
    if (*p == '\n') ++p;
  }
  return static_cast<int>(o.pos);
}

}  // extern "C"
