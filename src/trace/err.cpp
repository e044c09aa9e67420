// The process's error record: setting, replacing, reading single fields,
// copying in and out in the internal and the network form, errno texts.
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "contloct.h"
#include "dptrc.h"
#include "dptrcint.h"
#include "errint.h"
#include "errrec.h"
#include "zora7.h"
#include "zorstr.h"

ErrState g_err = {nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr};

namespace {

constexpr size_t kFmtBuf = 500;       // copies of description and detail
constexpr size_t kPrintBufSet = 2000;  // print buffers of ErrSet
constexpr size_t kPrintBufSys = 500;   // print buffers of ErrSetSys and ErrReplace
constexpr size_t kValuesFmtBuf = 2000;
constexpr size_t kErrnoTextBuf = 128;
constexpr const char* kSep = "::::";
constexpr const char* kValueSep = ";;;;";
constexpr const char* kEyeItem = "*ERR*";  // with its terminator: 6 bytes

// Letters that end a conversion of a values format.
constexpr const char* kConvEnd = "diouxXeEfgns";

// Characters allowed between '%' and the conversion letter by printf.
constexpr const char* kPrintfMid = "-+ #0123456789.*'lhLqjztI$";

// Whether text holds a conversion (a '%' other than "%%" and a final '%').
bool HasConversion(const char* text) {
  for (const char* p = strchr(text, '%'); p; p = strchr(p, '%')) {
    if (p[1] == 0) return false;
    if (p[1] != '%') return true;
    p += 2;
  }
  return false;
}

// Copies a format into a fixed buffer; NULL gives the empty text. Returns
// whether a conversion was cut off with the rest of the format.
bool CopyFormat(char* dst, size_t size, const char* src) {
  dst[0] = 0;
  if (!src) return false;
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
  if (!src[n]) return false;
  // A cut format never keeps a '%' without its conversion letter.
  n = DpTrcICutFormat(dst, n, kPrintfMid);
  dst[n] = 0;
  return HasConversion(src + n);
}

// Takes a message number "(nnn)" of msgNoLen characters off the front of
// text: returns the rest; msgNo receives the number or the empty text.
const char* TakeMsgNo(const char* text, char* msgNo) {
  int n = g_err.msgNoLen;
  msgNo[0] = 0;
  if (text[0] != '(') return text;
  for (int i = 1; i <= n; ++i) {
    if (!text[i]) return text;
  }
  if (text[n + 1] != ')') return text;
  memcpy(msgNo, text + 1, static_cast<size_t>(n));
  msgNo[n] = 0;
  return text + n + 2;
}

// Appends src to dst[*pos..size) when it fits whole.
bool AppendWhole(char* dst, size_t size, size_t* pos, const char* src, size_t n) {
  if (*pos + n >= size) return false;
  memcpy(dst + *pos, src, n);
  *pos += n;
  dst[*pos] = 0;
  return true;
}

// Appends the conversions of fmt, joined by ";;;;", to dst[*pos..size).
// Conversions that do not fit whole are left out with everything after them.
void AppendValuesFormat(char* dst, size_t size, size_t* pos, const char* fmt) {
  bool first = true;
  const char* p = fmt;
  while (*p) {
    if (*p != '%') {
      ++p;
      continue;
    }
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    const char* q = p + 1;
    while (*q && !strchr(kConvEnd, *q)) ++q;
    if (!*q) {
      // No listed letter ends it ("%c" or "%p" at the end of the text).
      // printf still takes an argument for a complete conversion, so the
      // rest of the text is kept: the conversions of a following detail
      // then get their own arguments, never one of these.
      const char* letter = p + 1 + strspn(p + 1, kPrintfMid);
      if (!isalpha(static_cast<unsigned char>(*letter))) return;
      q = p + strlen(p) - 1;
    }
    size_t conv = static_cast<size_t>(q - p) + 1;
    size_t need = conv + (first ? 0 : 4);
    if (*pos + need >= size) return;
    if (!first) AppendWhole(dst, size, pos, kValueSep, 4);
    AppendWhole(dst, size, pos, p, conv);
    first = false;
    p = q + 1;
  }
}

// Builds "<values of a>::::<values of b>" into dst.
void BuildValuesFormat(char* dst, size_t size, const char* a, const char* b) {
  size_t pos = 0;
  dst[0] = 0;
  AppendValuesFormat(dst, size, &pos, a);
  if (!AppendWhole(dst, size, &pos, kSep, 4)) return;
  AppendValuesFormat(dst, size, &pos, b);
}

// Splits text at its first "::::": returns the part after it (text then
// ends before it), or the empty text when there is none.
char* SplitAtSep(char* text) {
  char* s = strstr(text, kSep);
  if (!s) return text + strlen(text);
  *s = 0;
  return s + 4;
}

// Decimal text of v into buf, empty for 0.
void DecimalOrEmpty(char* buf, size_t size, long long v) {
  buf[0] = 0;
  if (v != 0) snprintfR(buf, size, "%lld", v);
}

void TimeText(char* buf, size_t size) {
  time_t now = time(nullptr);
  struct tm tmv;
  char at[64];
  if (localtime_cont_r(&now, &tmv) && asctime_r(&tmv, at)) {
    size_t n = strlen(at);
    if (n > 0 && at[n - 1] == '\n') at[n - 1] = 0;
    strcpy_sR(buf, size, at);
  } else {
    strcpy_sR(buf, size, "error in localtime");
  }
}

// Formats the texts of ErrSet and ErrSetSys: description and detail formats
// are printed with the arguments (values first through a copy of args).
struct SetTexts {
  char descrMsgNo[ERR_MSGNO_MAX_LEN + 1];
  char detailMsgNo[ERR_MSGNO_MAX_LEN + 1];
  char values[kPrintBufSet];
  char full[kPrintBufSet];
  const char* descrValues;
  const char* detailValues;
  const char* errText;
  const char* detail;
};

// detailAsText: the description was cut with conversions of its own, so
// the arguments of the detail are not known; the detail is shown as it
// stands rather than printed with another conversion's argument.
void FormatSetTexts(SetTexts* t, const char* descr, const char* detailFmt, size_t printSize,
                    bool detailAsText, va_list args) {
  const char* d = TakeMsgNo(descr, t->descrMsgNo);
  const char* m = TakeMsgNo(detailFmt, t->detailMsgNo);
  char escaped[2 * kFmtBuf];
  if (detailAsText) m = DpTrcEscapePercent(m, escaped, sizeof escaped);

  char valuesFmt[kValuesFmtBuf];
  BuildValuesFormat(valuesFmt, sizeof valuesFmt, d, m);

  char fullFmt[2 * kValuesFmtBuf];
  snprintfR(fullFmt, sizeof fullFmt, "%s%s%s", d, kSep, m);

  va_list copy;
  va_copy(copy, args);
  vsnprintfR(t->values, printSize, valuesFmt, args);
  vsnprintfR(t->full, printSize, fullFmt, copy);
  va_end(copy);

  t->descrValues = t->values;
  t->detailValues = SplitAtSep(t->values);
  t->errText = t->full;
  t->detail = SplitAtSep(t->full);
}

// Replaces item field of the current record with value.
int ReplaceItem(int field, const char* value) {
  if (ErrICountFields(g_err.rec, g_err.len) < ERR_NO_FIELDS) {
    ERR_ERROR_LINE("ErrReplace: error info incomplete (%d fields only)",
                   ErrICountFields(g_err.rec, g_err.len));
    return ERR_EINCOMPLETE;
  }
  const char* item = ErrIFindField(g_err.rec, g_err.len, field);
  size_t start = static_cast<size_t>(item - g_err.rec);
  size_t oldLen = strlen(item);
  size_t newLen = strlen(value);
  size_t total = g_err.len - oldLen + newLen;
  if (total > ERR_MAX_INFO_LEN) {
    ERR_ERROR_LINE("ErrReplace: error info too large");
    return ERR_ETOO_LARGE;
  }
  char tmp[ERR_MAX_INFO_LEN];
  size_t tail = g_err.len - start - oldLen;  // the old terminator and what follows
  memcpy(tmp, g_err.rec, start);
  memcpy(tmp + start, value, newLen);
  memcpy(tmp + start + newLen, item + oldLen, tail);
  memcpy(g_err.rec, tmp, total);
  g_err.len = static_cast<unsigned int>(total);
  return ERR_OK;
}

// Item 14 of an installed record receives the counter (when it has one).
void StoreCounter() {
  if (ErrICountFields(g_err.rec, g_err.len) < ERR_NO_FIELDS) return;
  char counter[16];
  DecimalOrEmpty(counter, sizeof counter, g_err.counter);
  ReplaceItem(ERR_FLD_COUNTER, counter);
}

}  // namespace

// ---- shared helpers ----

int ErrIAllocBuffers(void) {
  if (g_err.rec) return ERR_OK;
  char* rec = static_cast<char*>(calloc(ERR_MAX_INFO_LEN, 1));
  if (!rec) return ERR_ENOMEM;
  char* text = static_cast<char*>(calloc(ERR_TEXT_LEN, 1));
  if (!text) {
    free(rec);
    return ERR_ENOMEM;
  }
  g_err.rec = rec;
  g_err.text = text;
  return ERR_OK;
}

int ErrICountFields(const char* rec, unsigned int len) {
  int n = 0;
  for (unsigned int i = 0; i < len; ++i) n += rec[i] == 0;
  return n;
}

bool ErrIEyecatchersOk(const char* rec, unsigned int len) {
  return len >= 2 * 6 && memcmp(rec, kEyeItem, 6) == 0 && memcmp(rec + len - 6, kEyeItem, 6) == 0;
}

const char* ErrIFindField(const char* rec, unsigned int len, int field) {
  unsigned int pos = 0;
  for (int i = 0; i < field; ++i) {
    const void* z = memchr(rec + pos, 0, len - pos);
    if (!z) return nullptr;
    pos = static_cast<unsigned int>(static_cast<const char*>(z) - rec) + 1;
    if (pos >= len) return nullptr;
  }
  return memchr(rec + pos, 0, len - pos) ? rec + pos : nullptr;
}

void ErrIErrorLine(unsigned int line, const char* fmt, ...) {
  if (ct_level < 1) return;
  va_list args;
  va_start(args, fmt);
  DpTrcLockAcquire();
  DpTrcSaveLoc("err", line);
  EntLev = 1;
  DpTrcErrorList(tf, fmt, args);
  EntLev = 2;
  DpTrcLockRelease();
  va_end(args);
}

void ErrITrace2(const char* fmt, ...) {
  if (ct_level < 2) return;
  va_list args;
  va_start(args, fmt);
  DpTrcLockAcquire();
  EntLev = 2;
  DpTrcList(tf, fmt, args);
  DpTrcLockRelease();
  va_end(args);
}

void ErrIHexDumpBad(const void* data, size_t len) {
  if (ct_level <= 0) return;
  int saved = ct_level;
  if (ct_level < 2) ct_level = 2;
  DpTrcLockAcquire();
  EntLev = 2;
  DpTrcWrite(tf, "\n");
  if (DpTrcGetLevel(tf) >= 2) DpTrcHexDump(tf, "bad err info", data, len, 0);
  DpTrcWrite(tf, "\n");
  DpTrcLockRelease();
  ct_level = saved;
}

extern "C" {

// ---- setting ----

int ErrISetSys(const char* component, unsigned int version, const char* module, int line,
               char logFlag, const char* errText, int rc, const char* detail,
               const char* sysCall, int sysErrno, const char* descrMsgNo,
               const char* descrVargs, const char* detailMsgNo, const char* detailVargs) {
  int r = ErrIAllocBuffers();
  if (r != ERR_OK) return r;

  ++g_err.counter;
  char counter[16], timeText[64], versionText[16], rcText[16], lineText[16], errnoText[16];
  char errnoMsg[kErrnoTextBuf];
  snprintfR(counter, sizeof counter, "%u", g_err.counter);
  TimeText(timeText, sizeof timeText);
  // Whole numbers: ten digits and, for the signed ones, the sign.
  DecimalOrEmpty(versionText, sizeof versionText, version);
  DecimalOrEmpty(rcText, sizeof rcText, rc);
  DecimalOrEmpty(lineText, sizeof lineText, line);
  DecimalOrEmpty(errnoText, sizeof errnoText, sysErrno);
  errnoMsg[0] = 0;
  if (sysErrno != 0) ErrIStrError(sysErrno, errnoMsg, sizeof errnoMsg);

  const char* items[ERR_NO_FIELDS] = {
      kEyeItem, "1", errText ? errText : "", rcText, component ? component : "",
      ERR_RELEASE, versionText, module ? module : "", lineText, detail ? detail : "",
      timeText, sysCall ? sysCall : "", errnoText, errnoMsg, counter,
      g_err.location ? g_err.location : "", descrMsgNo ? descrMsgNo : "",
      descrVargs ? descrVargs : "", detailMsgNo ? detailMsgNo : "",
      detailVargs ? detailVargs : "", kEyeItem};
  size_t lens[ERR_NO_FIELDS];
  size_t total = ERR_NO_FIELDS;
  for (int i = 0; i < ERR_NO_FIELDS; ++i) {
    lens[i] = strlen(items[i]);
    total += lens[i];
  }

  if (total > ERR_MAX_INFO_LEN) {
    if (ct_level >= 1) {
      ERR_ERROR_LINE("ErrISetSys: error info too large");
      static const int kOrder[] = {ERR_FLD_LOCATION, ERR_FLD_ERRTEXT, ERR_FLD_TIME,
                                   ERR_FLD_RELEASE, ERR_FLD_COMPONENT, ERR_FLD_VERSION,
                                   ERR_FLD_RC, ERR_FLD_MODULE, ERR_FLD_LINE, ERR_FLD_DETAIL,
                                   ERR_FLD_SYSCALL, ERR_FLD_ERRNO, ERR_FLD_ERRNOTEXT,
                                   ERR_FLD_DESCR_MSGNO, ERR_FLD_DESCR_VARGS,
                                   ERR_FLD_DETAIL_MSGNO, ERR_FLD_DETAIL_VARGS,
                                   ERR_FLD_COUNTER};
      static const char* const kLabels[] = {
          "LOCATION", "ERROR", "TIME", "RELEASE", "COMPONENT", "VERSION", "RC", "MODULE",
          "LINE", "DETAIL", "SYSTEM CALL", "ERRNO", "ERRNO TEXT", "DESCR MSG NO",
          "DESCR VARGS", "DETAIL MSG NO", "DETAIL VARGS", "COUNTER"};
      DpTrcLockAcquire();
      EntLev = 1;
      DpTrcTimeStampLine(tf);
      for (size_t i = 0; i < sizeof kOrder / sizeof kOrder[0]; ++i)
        DpTrcWrite(tf, "%-12.12s%s\n", kLabels[i], items[kOrder[i]]);
      EntLev = 2;
      DpTrcLockRelease();
    }
    g_err.len = 0;
    return ERR_ETOO_LARGE;
  }
  g_err.len = static_cast<unsigned int>(total);

  if (logFlag && ct_log_level > 0) {
    const char* det = items[ERR_FLD_DETAIL];
    const char* sc = items[ERR_FLD_SYSCALL];
    const char* mod = items[ERR_FLD_MODULE];
    DpTrcLockAcquire();
    if (ct_level >= 1) {
      EntLev = 1;
      DpTrcWrite(tf, "***LOG Q0I=> %s: %s ", det, sc);
      if (sysErrno != 0) DpTrcWriteStamp(tf, "(%d: %s) ", sysErrno, errnoMsg);
      DpTrcWriteStamp(tf, "[%s %d]\n", mod, line);
      EntLev = 2;
    }
    DpTrcSaveLoc(mod, static_cast<unsigned int>(line));
    DpTrcSysLogErr("Q0I", det, sc, "%14.14s%3d", sc, sysErrno);
    DpTrcLockRelease();
  }

  char* out = g_err.rec;
  for (int i = 0; i < ERR_NO_FIELDS; ++i) {
    memcpy(out, items[i], lens[i] + 1);
    out += lens[i] + 1;
  }
  return ERR_OK;
}

int ErrSet(const char* component, unsigned int version, const char* module, int line,
           const char* description, int rc, const char* detail, ...) {
  char descr[kFmtBuf], det[kFmtBuf];
  bool descrCut = CopyFormat(descr, sizeof descr, description);
  CopyFormat(det, sizeof det, detail);
  SetTexts t;
  va_list args;
  va_start(args, detail);
  FormatSetTexts(&t, descr, det, kPrintBufSet, descrCut, args);
  va_end(args);
  return ErrISetSys(component, version, module, line, 0, t.errText, rc, t.detail, nullptr, 0,
                    t.descrMsgNo, t.descrMsgNo[0] ? t.descrValues : "", t.detailMsgNo,
                    t.detailMsgNo[0] ? t.detailValues : "");
}

int ErrSetSys(const char* component, unsigned int version, const char* module, int line,
              char logFlag, const char* description, int rc, const char* detail,
              const char* sysCall, int sysErrno, ...) {
  // The description is used as given; it only has to fit the format buffer
  // of the combined print, which holds far more than a print can show.
  char descr[kValuesFmtBuf - 8], det[kFmtBuf];
  bool descrCut = CopyFormat(descr, sizeof descr, description);
  CopyFormat(det, sizeof det, detail);
  SetTexts t;
  va_list args;
  va_start(args, sysErrno);
  FormatSetTexts(&t, descr, det, kPrintBufSys, descrCut, args);
  va_end(args);
  return ErrISetSys(component, version, module, line, logFlag, t.errText, rc, t.detail, sysCall,
                    sysErrno, t.descrMsgNo, t.descrValues, t.detailMsgNo, t.detailValues);
}

int ErrSetLocation(const char* fmt, ...) {
  char* copy = nullptr;
  if (fmt) {
    char buf[ERR_MAX_INFO_LEN];
    va_list args;
    va_start(args, fmt);
    vsnprintfR(buf, sizeof buf, fmt, args);
    va_end(args);
    copy = strdup(buf);
    if (!copy) return ERR_ENOMEM;
  }
  free(g_err.location);
  g_err.location = copy;
  return ERR_OK;
}

int ErrSetMsgNoLen(int n) {
  unsigned int v = static_cast<unsigned short>(n);
  if (v > ERR_MSGNO_MAX_LEN) return ERR_EPARAM;
  g_err.msgNoLen = static_cast<int>(v);
  return ERR_OK;
}

int ErrReplace(int field, ...) {
  if (!g_err.rec || g_err.len == 0) {
    ErrITrace2("ErrReplace: no error info available\n");
    return ERR_ENO_INFO;
  }
  if (field < 2 || field == ERR_FLD_TIME || field > ERR_FLD_DETAIL_VARGS) return ERR_ENOT_REPL;

  va_list args;
  va_start(args, field);
  int rc = ERR_OK;
  switch (field) {
    case ERR_FLD_ERRTEXT:
    case ERR_FLD_DETAIL: {
      const char* fmt = va_arg(args, const char*);
      char msgNo[ERR_MSGNO_MAX_LEN + 1];
      const char* rest = TakeMsgNo(fmt ? fmt : "", msgNo);
      char valuesFmt[kValuesFmtBuf];
      size_t pos = 0;
      valuesFmt[0] = 0;
      AppendValuesFormat(valuesFmt, sizeof valuesFmt, &pos, rest);
      char text[kPrintBufSys], values[kPrintBufSys];
      va_list copy;
      va_copy(copy, args);
      vsnprintfR(text, sizeof text, rest, args);
      vsnprintfR(values, sizeof values, valuesFmt, copy);
      va_end(copy);
      rc = ReplaceItem(field, text);
      if (rc == ERR_OK) {
        int noField = field == ERR_FLD_ERRTEXT ? ERR_FLD_DESCR_MSGNO : ERR_FLD_DETAIL_MSGNO;
        rc = ReplaceItem(noField, msgNo);
        int r2 = ReplaceItem(noField + 1, msgNo[0] ? values : "");
        if (rc == ERR_OK) rc = r2;
      }
      break;
    }
    case ERR_FLD_RC:
    case ERR_FLD_COUNTER: {
      char num[16];
      DecimalOrEmpty(num, sizeof num, va_arg(args, int));
      rc = ReplaceItem(field, num);
      break;
    }
    case ERR_FLD_ERRNO: {
      int e = va_arg(args, int);
      char num[16], msg[kErrnoTextBuf];
      snprintfR(num, sizeof num, "%d", e);
      ErrIStrError(e, msg, sizeof msg);
      rc = ReplaceItem(field, num);
      if (rc == ERR_OK) rc = ReplaceItem(ERR_FLD_ERRNOTEXT, msg);
      break;
    }
    case ERR_FLD_LOCATION:
    case ERR_FLD_DESCR_MSGNO:
    case ERR_FLD_DETAIL_MSGNO: {
      const char* fmt = va_arg(args, const char*);
      char text[kPrintBufSys];
      text[0] = 0;
      if (fmt) vsnprintfR(text, sizeof text, fmt, args);
      rc = ReplaceItem(field, text);
      break;
    }
    default: {
      const char* text = va_arg(args, const char*);
      rc = ReplaceItem(field, text ? text : "");
      break;
    }
  }
  va_end(args);
  return rc;
}

int ErrClear(void) {
  if (g_err.len != 0 && g_err.rec) memset(g_err.rec, 0, ERR_MAX_INFO_LEN);
  g_err.len = 0;
  return ERR_OK;
}

// ---- errno texts ----

char* ErrIStrError(int sysErrno, char* buffer, unsigned int size) {
  if (!buffer || size < 1) return nullptr;
  buffer[0] = 0;
  if (sysErrno == 0 || sysErrno >= 10000) return buffer;
  // strerrordesc_np knows whether the system has a text for the number at
  // all; strerror gives it in the process's locale.
  if (!strerrordesc_np(sysErrno)) {
    snprintfR(buffer, size, "(%d) - illegal errno", sysErrno);
    return buffer;
  }
  const char* text = strerror(sysErrno);
  if (strlen(text) > size - 1)
    snprintfR(buffer, size, "(%d) - error text too long", sysErrno);
  else
    strcpy_sR(buffer, size, text);
  return buffer;
}

const char* ErrStrErrorPtr(int sysErrno) {
  if (sysErrno == 0 || sysErrno >= 10000) return "";
  return strerror(sysErrno);
}

// ---- reading ----

const char* ErrGetFld(int field) {
  if (field < 0 || field >= ERR_NO_FIELDS) {
    ERR_ERROR_LINE("ErrGetFld: bad field number (%d)", field);
    return "";
  }
  if (!g_err.rec || g_err.len == 0) {
    ErrITrace2("ErrGetFld: no error info available\n");
    return "";
  }
  int n = ErrICountFields(g_err.rec, g_err.len);
  if (n < ERR_NO_FIELDS) {
    ERR_ERROR_LINE("ErrIGet: error info incomplete (%d fields only)", n);
    return "";
  }
  const char* item = ErrIFindField(g_err.rec, g_err.len, field);
  return item ? item : "";
}

int ErrIGetBuffers(char** buffer, unsigned int* length) {
  int r = ErrIAllocBuffers();
  if (r != ERR_OK) return r;
  if (buffer) *buffer = g_err.rec;
  if (length) *length = g_err.len;
  return g_err.len == 0 ? ERR_ENO_INFO : ERR_OK;
}

int ErrSetLength(unsigned int length) {
  if (length > ERR_MAX_INFO_LEN) {
    ERR_ERROR_LINE("ErrSetLength: bad parameter len (%u)", length);
    return ERR_EPARAM;
  }
  int r = ErrIAllocBuffers();
  if (r != ERR_OK) return r;
  g_err.len = length;
  return ERR_OK;
}

int ErrCpFrom(void* area, unsigned int size) {
  int r = ErrIAllocBuffers();
  if (r != ERR_OK) return r;
  if (size < g_err.len || (!area && g_err.len > 0)) {
    ERR_ERROR_LINE("ErrCpFrom: user error area too small (%u bytes)", size);
    return ERR_ETOO_LARGE;
  }
  if (g_err.len > 0) memcpy(area, g_err.rec, g_err.len);
  return ERR_OK;
}

int ErrGetVersion(void) { return 2; }

void ErrGetRelease(char* buffer, int size) {
  if (!buffer || size < 1) return;
  strncpy_sR(buffer, static_cast<size_t>(size), ERR_RELEASE, static_cast<size_t>(size) - 1);
}

int ErrIsSet(void) { return g_err.len != 0 ? 1 : 0; }

const char* ErrGetExtraText(void) { return g_err.location ? g_err.location : ""; }

// ---- copying in and out ----

int ErrCpTo(const char* text, unsigned int size) {
  // Both eyecatcher items must lie inside the text, without overlapping.
  if (!text || size < 12 || memcmp(text, kEyeItem, 6) != 0 ||
      memcmp(text + size - 6, kEyeItem, 6) != 0) {
    ERR_ERROR_LINE("ErrCpTo: bad err info (eyecatcher destroyed)");
    if (text) ErrIHexDumpBad(text, size > ERR_MAX_INFO_LEN ? ERR_MAX_INFO_LEN : size);
    return ERR_EEYECATCHER;
  }
  int r = ErrIAllocBuffers();
  if (r != ERR_OK) return r;
  if (size > ERR_MAX_INFO_LEN) {
    ERR_ERROR_LINE("ErrCpTo: error info too large (%u bytes)", size);
    return ERR_ETOO_LARGE;
  }
  memcpy(g_err.rec, text, size);
  g_err.len = size;
  ++g_err.counter;
  StoreCounter();
  return ERR_OK;
}

int ErrCpNetToInt(const unsigned char* buffer, unsigned int size) {
  int r = ErrIAllocBuffers();
  if (r != ERR_OK) return r;
  if (size > ERR_MAX_INFO_LEN) {
    ERR_ERROR_LINE("ErrCpNetToInt2: internal area too small (%d<%u)", ERR_MAX_INFO_LEN, size);
    return ERR_ETOO_LARGE;
  }
  if (!buffer && size > 0) return ERR_EPARAM;
  const char* src = reinterpret_cast<const char*>(buffer);
  static const unsigned char kEbcdicEye[5] = {0x5C, 0xC5, 0xD9, 0xD9, 0x5C};
  if (size > 4 && memcmp(buffer, kEbcdicEye, 5) == 0) {
    ebcdicToAsciiBuf(g_err.rec, src, static_cast<int>(size));
    g_err.len = size;
  } else {
    int count = 0;
    if (a7ConvertBuf(g_err.rec, ERR_MAX_INFO_LEN, &count, src, static_cast<int>(size)) !=
        A7CONV_OK) {
      g_err.len = 0;
      return ERR_ECONVERT;
    }
    g_err.len = static_cast<unsigned int>(count);
  }
  if (g_err.len > 7 && ErrIEyecatchersOk(g_err.rec, g_err.len)) {
    int n = ErrICountFields(g_err.rec, g_err.len);
    if (n >= ERR_NO_FIELDS) return ERR_OK;
    ERR_ERROR_LINE("ErrCpNetToInt: error info incomplete (%d fields only)", n);
  } else {
    ERR_ERROR_LINE("ErrCpNetToInt: bad err info (eyecatcher destroyed)");
    if (buffer) ErrIHexDumpBad(buffer, size);
  }
  ErrClear();
  return ERR_EEYECATCHER;
}

int ErrCpIntToNet(unsigned char* area, unsigned int* length, int areaSize) {
  int r = ErrIAllocBuffers();
  if (r != ERR_OK) return r;
  if (length) *length = 0;
  if (g_err.len == 0) return ERR_OK;
  if (!area) return ERR_EPARAM;
  int count = 0;
  if (a7ConvertBufCounted(reinterpret_cast<char*>(area), areaSize, &count, g_err.rec,
                          static_cast<int>(g_err.len)) != A7CONV_OK)
    return ERR_ECONVERT;
  if (length) *length = static_cast<unsigned int>(count);
  return ERR_OK;
}

}  // extern "C"
