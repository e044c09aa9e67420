/* Error entry, error stack and reports of the code-page library. */
#include "rscperr.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "rscpapi.h"
#include "zora7.h"
#include "zorstr.h"

// Keeps one process-wide stack of up to five error entries and turns it into reports, trace lines
// and syslog records. Lower layers record a file, table or SQL error first, which sets the
// propagate flag, so that the following rscpe__error is pushed behind it instead of starting a new
// stack. rscpe__error returns its code when the caller's mask covers it; otherwise it reports,
// logs and ends the process. Reports are formatted line by line and handed to a writer, so one
// stack can go to stderr, a file or a callback. The stack, the settings and several result buffers
// are static and unlocked, so callers must not run in parallel.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscperr.cpp#1 $ NOT thread safe";

namespace {

struct CodeRow {
  // Fixed width, so that the code line of the box report keeps its right border in place.
  const char* text;  /* 51 characters */
  int code;
  const char* msgNo;
  int syslog;
};

// The row with code 0 ends the search and must stay last. It also serves as the answer for unknown
// codes: blank text, blank message number, no syslog.
const CodeRow kCodeRows[] = {
    {"RSCPEINTERN  Some other internal error             ", RSCPEINTERN, "001", 1},
    {"RSCPEIO      Some I/O error.                       ", RSCPEIO, "004", 1},
    {"RSCPEINVAL   Invalid arguments                     ", RSCPEINVAL, "005", 1},
    {"RSCPETOOLONG The data was longer than the buffer.  ", RSCPETOOLONG, "006", 0},
    {"RSCPECALL    Illegal mixture of procedure calls.   ", RSCPECALL, "007", 1},
    {"RSCPENOOBJ   No such object                        ", RSCPENOOBJ, "008", 0},
    {"RSCPEBUSY    Object is busy or locked              ", RSCPEBUSY, "009", 0},
    {"RSCPEUNIQ    Selects more than one object          ", RSCPEUNIQ, "010", 0},
    {"RSCPENOCONV  Wanted conversion not available.      ", RSCPENOCONV, "012", 0},
    {"RSCPEBADO    A handle is invalid or corrupted.     ", RSCPEBADO, "013", 1},
    {"RSCPEODATA   There is no more data.                ", RSCPEODATA, "014", 0},
    {"RSCPEROLLBACK  There happened a data base roll back", RSCPEROLLBACK, "015", 1},
    {"                                                   ", 0, "   ", 0},
};

// Code 1 is treated as an alias of the internal error. The result is never null, so callers use
// the row without a check.
const CodeRow* codeRow(int code)
{
  if (code == 1)
    return &kCodeRows[0];
  const CodeRow* r = kCodeRows;
  for (; r->code != 0; ++r)
    if (r->code == code)
      return r;
  return r;
}

struct ClassRow {
  char cls;
  const char* name;
};

const ClassRow kClasses[] = {
    {'C', "Codepage handling (RSCP)           "}, {'I', "Internationalization (I18n, NLS)   "},
    {'E', "TemSe management (RSTS)            "}, {'P', "Spooler (RSPO)                     "},
    {'T', "Primary key table access (RTAB)    "}, {'N', "DD name-table access (NTAB)        "},
    {'S', "General table access (RSQL)        "}, {'Q', "Database management (SQL)          "},
    {'F', "Filesystem (FS or NFS) usage       "}, {'O', "low level libraries (PORT)         "},
};

void discard(const char*, int) {}

rscpErrorStack g_stack;
bool g_stackReady = false;
// Exactly 30 characters, padded with blanks and without a terminating NUL. Each rscpe__error
// copies it into the stack, and a blank first character suppresses the "Impromptu CCC" part of the
// reports.
char g_caller[30] = {'c', 'o', 'm', 'p', 'i', 'l', 'e', '_', 't', 'i', 'm', 'e', ' ', ' ', ' ',
                     ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// 2 selects the compact report, 1 the box.
int g_style = 1;
int g_counters = 0;
// When 0, the "Error from" line is left out for entries of class 'C'; their code, text and
// parameters are still printed.
int g_classC = 1;
int g_verbose = 0, g_extra = 0;
// Each pair of switches is set together from one level through setPair.
int g_printEach = 0, g_callBack = 0;
int g_tracing = 0;
RscpeReportCallback g_callback = nullptr;
FILE* g_reportFile = nullptr;
// Writers for output 1, output 2 and any other number, in this order. Until set otherwise only
// output 1 is visible.
RscphWriter g_out[3] = {rscpe__write_stderr, discard, discard};
// Counts every recorded error of any class; the value is stored in the entry and shown when
// counters are switched on.
int64_t g_seq = 0;
int64_t g_fatal = 0;

void clearEntry(rscpErrorEntry* e)
{
  memset(e, 0, sizeof *e);
  memset(e->module, ' ', sizeof e->module);
  memset(e->msgClass, ' ', sizeof e->msgClass);
  memset(e->msgNo, ' ', sizeof e->msgNo);
  memset(e->tsl01, ' ', sizeof e->tsl01);
  memset(e->param1, ' ', sizeof e->param1);
  memset(e->param2, ' ', sizeof e->param2);
  memset(e->text, ' ', sizeof e->text);
  e->originClass = ' ';
}

// Text fields are filled with blanks, not zeros, because the reports and the trimming loops treat
// a blank as "not set". The propagate flag is not touched here; callers decide about it.
void clearStack(rscpErrorStack* s)
{
  for (auto& e : s->entries)
    clearEntry(&e);
  s->count = 0;
  s->osErrno = 0;
  memset(s->reserved, ' ', sizeof s->reserved);
  s->rtabError = s->rsqlError = s->ntabError = s->sqlCode = 0;
  memset(s->sqlText, ' ', sizeof s->sqlText);
  s->valueA = s->valueB = 0;
  memset(s->tableName, ' ', sizeof s->tableName);
  memset(s->tableKey, ' ', sizeof s->tableKey);
  memset(s->fileText, ' ', sizeof s->fileText);
  memset(s->callerName, ' ', sizeof s->callerName);
}

// Clears the stack on first use, since static storage starts as zero bytes rather than blanks.
// Code that writes to the stack must come through here.
rscpErrorStack* stack()
{
  if (!g_stackReady) {
    clearStack(&g_stack);
    g_stack.propagate = 0;
    g_stackReady = true;
  }
  return &g_stack;
}

/* Index of the entry to fill: a new stack, or pushed when propagating. */
rscpErrorEntry* nextEntry(rscpErrorStack* s, bool setPropagate)
{
  int idx;
  // Without propagation only entry 0 is cleared. The stack-wide fields, such as osErrno and the
  // file text, keep their values from earlier errors until they are overwritten or the stack is
  // cleared.
  if (!s->propagate) {
    idx = 0;
    s->count = 1;
    clearEntry(&s->entries[0]);
    if (setPropagate)
      s->propagate = 1;
  } else {
    // rscpe__error passes false and so closes the chain: the error after it starts a new stack
    // unless rscpe__propagate_next is called in between.
    if (!setPropagate)
      s->propagate = 0;
    /* The first four stay; every later error overwrites the fifth. The
     * 16-bit count stops at its largest value rather than wrap, however
     * long a chain grows; a count below 0 (a restored copy) holds no
     * entry. */
    if (s->count < 0)
      s->count = 0;
    // Example: with count 2 the entry goes to index 2; with count 4, 5 or 9 it goes to index 4.
    idx = s->count < 4 ? s->count : 4;
    if (s->count < INT16_MAX)
      s->count++;
    clearEntry(&s->entries[idx]);
  }
  return &s->entries[idx];
}

// The count runs on past the array size, so loops over entries must use this value: a count of 7
// still means 5 stored entries.
int storedCount(const rscpErrorStack* s)
{
  return s->count < 0 ? 0 : s->count < 5 ? s->count : 5;
}

// A length of -1 means NUL-terminated text; other negative lengths and a null pointer store an
// empty parameter. The field is not terminated, so readers must use the stored length.
void copyParam(char* field, uint8_t* stored, const char* p, int len)
{
  memset(field, ' ', 64);
  if (p == nullptr)
    len = 0;
  else if (len == -1)
    len = (int)strnlen(p, 65); /* only the first 64 bytes are kept */
  if (len < 0)
    len = 0;
  if (len > 64)
    len = 64;
  *stored = (uint8_t)len;
  if (len > 0)
    memcpy(field, p, (size_t)len);
}

void linePrinter(const char* text, int len, RscphWriter writer)
{
  writer(text, len);
}

/* Prints one formatted report line through the printer. */
struct Lines {
  // The printer sits between formatting and writer, so that a caller of rscpe__format_report can
  // treat each finished line in its own way.
  RscphPrinter printer;
  RscphWriter writer;
  void operator()(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    char buf[100];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf_sR(buf, sizeof buf, fmt, ap);
    va_end(ap);
    printer(buf, (int)strnlenR(buf, sizeof buf), writer);
  }
};

const char kSep[] = "|----------------------------------------------------------------------|";

void boxParams(Lines& out, const rscpErrorEntry* e)
{
  const char* l1 = e->len1 ? "p3:" : "   ";
  const char* l2 = e->len2 ? "p4:" : "   ";
  int w1 = e->len1 ? e->len1 : 1;
  int w2 = e->len2 ? e->len2 : 1;
  const char* p1 = e->len1 ? e->param1 : " ";
  const char* p2 = e->len2 ? e->param2 : " ";
  // Both parameters share a line while at least one blank remains before the border. Widths 10 and
  // 20 give a fill of 17; widths 40 and 6 give a fill of 1; 40 and 7 already take two lines.
  if (w1 + w2 <= 46) {
    int fill = 47 - w1 - w2;
    out("| TSL01: %-3.3s  %-3s %-*.*s  %-3s %-*.*s%-*.*s|", e->tsl01, l1, w1, w1, p1, l2, w2, w2, p2, fill,
        fill, "");
    return;
  }
  // On its own line a parameter has 53 columns; anything longer is cut there, although up to 64
  // bytes are stored.
  if (w1 < 53)
    out("| TSL01: %-3.3s  %-3s %-*.*s%-*.*s|", e->tsl01, l1, w1, w1, p1, 53 - w1, 53 - w1, "");
  else
    out("| TSL01: %-3.3s  %-3s %.53s|", e->tsl01, l1, p1);
  if (w2 < 53)
    out("|             %-3s %-*.*s%-*.*s|", l2, w2, w2, p2, 53 - w2, 53 - w2, "");
  else
    out("|             %-3s %.53s|", l2, p2);
}

// Prints the newest entry first and the older ones below it as propagation. Entries hold only
// class, code, text and position; file, SQL and table details exist once per stack, so two entries
// of the same such class show the same, latest details.
void boxReport(const rscpErrorStack* s, Lines& out)
{
  out(".------------------------------============----------------------------.");
  out("|                              RSCP - Error                            |");
  bool printedF = false, printedQ = false;
  for (int i = storedCount(s) - 1; i >= 0; --i) {
    const rscpErrorEntry* e = &s->entries[i];
    bool newest = i == storedCount(s) - 1;
    if (!newest)
      out("%s", kSep);
    const char* name = rscpe__class_name(e->originClass);
    long long seq = (long long)e->seq;
    if (!g_classC && e->originClass == 'C') {
      if (g_counters)
        out("|                                                 %20lld |", seq);
    } else if (g_counters) {
      // The counter column beside the class name has 8 digits. A larger number would push the
      // border out, so it moves to a line of its own with 20 columns.
      if (seq > 99999999) {
        if (newest)
          out("| Error from: %47.47s          |", name);
        else
          out("| Error propagation from: %35.35s          |", name);
        out("|                                                 %20lld |", seq);
      } else if (newest) {
        out("| Error from: %47.47s %8lld |", name, seq);
      } else {
        out("| Error propagation from: %35.35s %8lld |", name, seq);
      }
    } else if (newest) {
      out("| Error from: %47.47s          |", name);
    } else {
      out("| Error propagation from: %35.35s          |", name);
    }
    switch (e->originClass) {
      case 'C':
      case 'E':
      case 'P':
      case 'I':
      case 'O': {
        // Codes of classes 'I' and 'O' do not come from kCodeRows, so their description stays
        // blank and only the number is shown.
        bool coded = e->originClass == 'C' || e->originClass == 'E' || e->originClass == 'P';
        out("| code:%5d  %-51.51s      |", e->code, coded ? codeRow(e->code)->text : "");
        out("| %-68.68s |", e->text);
        out("| module: %-8.8s no:%5d line:%6d                    T100: %-2.2s%-3.3s |", e->module, e->number,
            e->line, e->msgClass, e->msgNo);
        boxParams(out, e);
        break;
      }
      case 'F':
        printedF = true;
        out("| %-68.68s |", s->fileText);
        out("| errno%6d  %-55.55s |", s->osErrno, rscpe__errno_text(s->osErrno));
        break;
      case 'N':
        out("| NTAB error  %6d                                                   |", s->ntabError);
        break;
      case 'Q':
        printedQ = true;
        out("| SQL error  %6d                                                    |", s->sqlCode);
        out("| %-68.68s |", s->sqlText);
        break;
      case 'S':
        out("| RSQL error  %6d                                                   |", s->rsqlError);
        break;
      case 'T':
        out("| RTAB error  %6d                                                   |", s->rtabError);
        out("| table       %-*.*s %-*.*s|", 30, 30, s->tableName, 26, 26, " ");
        out("| db key      %-30.30s                           |", s->tableKey);
        break;
      default:
        break;
    }
  }
  // Shown only if no 'Q' entry has printed the same values above. The stored SQL code may stem
  // from another event, which the heading tells the reader.
  if (s->sqlCode != 0 && !printedQ) {
    out("%s", kSep);
    out("| Some SQL information, which may or may not belong to this error:     |");
    out("| SQL error code  %6d                                               |", s->sqlCode);
    out("| %-68.68s |", s->sqlText);
  }
  // Same rule for the OS error: rscpe__error stores whatever errno held at the time, related or
  // not.
  if (!printedF && s->osErrno != 0) {
    out("%s", kSep);
    out("| Some OS information, which may or may not belong to this error:      |");
    out("| errno%6d  %-55.55s |", s->osErrno, rscpe__errno_text(s->osErrno));
  }
  if (s->callerName[0] != ' ') {
    out("%s", kSep);
    out("| Impromptu CCC initialization by %-30.30s       |", s->callerName);
  }
  out("`----------------------------------------------------------------------'");
}

void compactParams(Lines& out, const rscpErrorEntry* e)
{
  const char* l1 = e->len1 ? "p3:" : "   ";
  const char* l2 = e->len2 ? "p4:" : "   ";
  int w1 = e->len1 ? e->len1 : 1;
  int w2 = e->len2 ? e->len2 : 1;
  out("TSL01: %-3.3s  %-3s %-*.*s  %-3s %-*.*s", e->tsl01, l1, w1, w1, e->len1 ? e->param1 : " ", l2, w2, w2,
      e->len2 ? e->param2 : " ");
}

// Unlike the box, this prints the oldest entry first and the newest last, and the possibly
// unrelated OS and SQL details come before the entries. They are left out when an 'F' or 'Q' entry
// will show them anyway.
void compactReport(const rscpErrorStack* s, Lines& out)
{
  const char kDash[] = "----------------------------------------";
  bool hasF = false, hasQ = false;
  for (int i = 0; i < storedCount(s); ++i) {
    hasF = hasF || s->entries[i].originClass == 'F';
    hasQ = hasQ || s->entries[i].originClass == 'Q';
  }
  if (s->callerName[0] != ' ') {
    out("%s", kDash);
    char name[31];
    memcpy(name, s->callerName, 30);
    name[30] = '\0';
    out("Impromptu CCC initialization by %-.30s", name);
  }
  if (s->osErrno != 0 && !hasF) {
    out("%s", kDash);
    out("from: OS: (maybe not related) errno: %d  %s", s->osErrno, rscpe__errno_text(s->osErrno));
  }
  if (s->sqlCode != 0 && !hasQ) {
    out("%s", kDash);
    out("from DB: (maybe not related) SQL error code  %6d  %-68.68s", s->sqlCode, s->sqlText);
  }
  int n = storedCount(s);
  for (int i = 0; i < n; ++i) {
    const rscpErrorEntry* e = &s->entries[i];
    if (g_counters) {
      char buf[100];
      snprintf_sR(buf, sizeof buf, "------------------ %20lld-", (long long)e->seq);
      // The number is right-aligned in 20 columns; turning its leading blanks into dashes makes
      // one unbroken separator line.
      for (char* p = buf; *p; ++p)
        if (*p == ' ')
          *p = '-';
      out("%s", buf);
    } else {
      out("%s", kDash);
    }
    if (!(!g_classC && e->originClass == 'C'))
      out(i == n - 1 ? "from: %s" : "propagated from: %s", rscpe__class_name(e->originClass));
    switch (e->originClass) {
      case 'C':
      case 'E':
      case 'P':
        out("code:%5d  %-13.13s", e->code, codeRow(e->code)->text);
        out("%-.*s", 68, e->text);
        out("module: %-8.8s location:%5d line:%6d", e->module, e->number, e->line);
        compactParams(out, e);
        break;
      case 'I':
      case 'O':
        out("code: %d", e->code);
        out("%-80.68s", e->text);
        out("module: %-8.8s location:%5d line:%6d", e->module, e->number, e->line);
        compactParams(out, e);
        break;
      case 'F': {
        // The stored text fills its 72 bytes without a terminator, and the format below allows up
        // to 100 characters, so a terminated copy is needed.
        char ft[73];
        memcpy(ft, s->fileText, 72);
        ft[72] = '\0';
        out("%-.100s", ft);
        out("errno: %d  %s", s->osErrno, rscpe__errno_text(s->osErrno));
        break;
      }
      case 'N':
        out("NTAB error  %6d", s->ntabError);
        break;
      case 'Q':
        out("SQL error  %6d", s->sqlCode);
        out("%-68.68s", s->sqlText);
        break;
      case 'S':
        out("RSQL error  %6d", s->rsqlError);
        break;
      case 'T':
        out("RTAB error  %6d", s->rtabError);
        out("table %-*.*s", 30, 30, s->tableName);
        out("db key %-30.30s", s->tableKey);
        break;
      default:
        break;
    }
  }
  out("---------------------------------------.");
}

// Takes the file from g_reportFile because the writer signature has no room for one; unset means
// stderr.
void reportFileWriter(const char* text, int len)
{
  FILE* f = g_reportFile != nullptr ? g_reportFile : stderr;
  fprintf(f, "%*.*s\n", len, len, text);
}

// Spreads a level over two switches: 0 clears both, 1 sets the first, 2 or more sets both. The
// result is the previous level as their sum, so it can be passed back to restore the old state.
int setPair(int level, int* a, int* b)
{
  int prev = *a + *b;
  *a = level >= 1;
  *b = level > 1;
  return prev;
}

}  // namespace

extern "C" {

// An unknown class yields a text rather than null, so the result can go straight into a format.
const char* rscpe__class_name(char originClass)
{
  for (const auto& c : kClasses)
    if (c.cls == originClass)
      return c.name;
  return "stranger";
}

char* rscpe__caller_field(void)
{
  return g_caller;
}

// Width and precision are both the length, so the text need not be NUL-terminated.
void rscpe__write_stderr(const char* text, int len)
{
  fprintf(stderr, "%*.*s\n", len, len, text);
}

void rscpe__out(int which, const char* fmt, ...)
{
  char buf[350];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf_sR(buf, sizeof buf, fmt, ap);
  va_end(ap);
  RscphWriter w = rscpe__get_output(which);
  w(buf, (int)strnlenR(buf, sizeof buf));
}

// The mask names the codes the caller is ready to handle. If code and mask share a bit, the code
// is returned; otherwise the function does not return. A code of 0 can match no mask and therefore
// always ends the process.
int rscpe__error(int code, char originClass, int mask, const char* ident, int number, int line,
                 const char* text, const char* tsl01, const char* param1, int len1, const char* param2,
                 int len2)
{
  // Saved before anything else, because the library calls below may change errno.
  int savedErrno = errno;
  rscpErrorStack* s = stack();
  ++g_seq;
  rscpErrorEntry* e = nextEntry(s, false);
  e->originClass = originClass;
  // A value set earlier, for example by rscpe__file_error, wins over the current errno, which may
  // have changed since the failure.
  if (s->osErrno == 0)
    s->osErrno = savedErrno;
  memcpy(s->callerName, g_caller, sizeof s->callerName);
  memcpy(e->module, ident != nullptr ? rscpe__module_name(ident) : "?modul? ", 8);
  e->number = number;
  e->code = code;
  e->line = line;
  e->seq = g_seq;
  int syslogFlag = 0;
  // Entries of class 'I' keep a blank message class and number, which become an empty string and 0
  // if the error is fatal.
  if (originClass != 'I') {
    const CodeRow* row = codeRow(code);
    memToFixedPad(e->msgClass, 20, "TS", 2);
    memcpy(e->msgNo, row->msgNo, 3);
    syslogFlag = row->syslog;
  }
  memToFixedPad(e->tsl01, 3, tsl01, tsl01 != nullptr ? (int)strnlenR(tsl01, 3) : 0);
  copyParam(e->param1, &e->len1, param1, len1);
  copyParam(e->param2, &e->len2, param2, len2);
  const char* t = text != nullptr ? text : "?text?";
  memToFixedPad(e->text, 68, t, (int)strnlenR(t, 68));
  // SQL details are kept only while a 'Q' entry is on the stack; otherwise they belong to an older
  // error and would mislead in the report.
  bool anyQ = false;
  for (int i = 0; i < storedCount(s); ++i)
    anyQ = anyQ || s->entries[i].originClass == 'Q';
  if (!anyQ) {
    s->sqlCode = 0;
    memset(s->sqlText, ' ', sizeof s->sqlText);
  }
  e->logged = 0;
  if (g_tracing) {
    fputs("rscpe__error tracing:\n", stderr);
    rscpe__print_report(s, rscpe__write_stderr);
  }
  if (rscphHookTable.DevTraceActive()) {
    char buf[400];
    char mod[33];
    if (ident != nullptr) {
      const char* p = rscpe__ident_path(ident);
      size_t n = 0;
      // Cuts the path at the revision mark or after 32 characters, leaving room for the NUL. The
      // ident of this module gives "//src/krn/rscp/rscperr.cpp".
      while (p[n] != '\0' && p[n] != '#' && p[n] != '\t' && n < 32)
        ++n;
      memcpy(mod, p, n);
      mod[n] = '\0';
    } else {
      strcpy(mod, "?module?");
    }
    snprintf_sR(buf, sizeof buf, "rscpe__error %ld at %.*s(%d;%d) \"%.100s\" (%.*s,%.*s)", (long)code,
                (int)strlen(mod), mod, number, line, t, e->len1, e->param1, e->len2, e->param2);
    if ((code & mask) == 0)
      rscphHookTable.DevTraceRaise();
    rscphHookTable.TraceText(0, kIdent, __LINE__, buf, -1);
  }
  if (syslogFlag)
    rscpe__to_syslog(s);
  // This goes to output 1, which may have been redirected, while the tracing and fatal reports go
  // directly to stderr.
  if (g_printEach)
    rscpe__print_report(s, g_out[0]);
  if (g_callBack && g_callback != nullptr) {
    if (g_reportFile == nullptr)
      g_reportFile = stderr;
    g_callback(g_reportFile);
  }
  // Everything below is the fatal path, reached only for codes the mask does not cover.
  if ((code & mask) != 0)
    return code;
  ++g_fatal;
  fflush(stdout);
  // The first 19 fatal errors print a report. The counter can exceed 1 only if the Abort hook
  // leaves without returning here or raises errors itself.
  if (g_fatal < 20)
    rscpe__print_report(s, rscpe__write_stderr);
  // Repeats nothing if the stack was already logged above, because each entry carries a logged
  // flag.
  rscpe__to_syslog(s);
  char msgNo[4];
  memcpy(msgNo, e->msgNo, 3);
  msgNo[3] = '\0';
  char msgClass[21];
  memcpy(msgClass, e->msgClass, 20);
  int n = 20;
  while (n > 0 && msgClass[n - 1] == ' ')
    --n;
  msgClass[n] = '\0';
  rscphHookTable.Abort(code == RSCPEBUSY ? 8 : 10, msgClass, atoi(msgNo), 0, 2, e->param1, e->len1, e->param2,
                       e->len2);
  // Reached when the hook returns; callers rely on not getting control back after an unmasked
  // error.
  abort();
}

// To be called between two rscpe__error calls when the second is a consequence of the first;
// without it the second would replace the first.
void rscpe__propagate_next(void)
{
  rscpErrorStack* s = stack();
  if (!s->propagate)
    s->propagate = 1;
}

// Records the failure and leaves the chain open, so the caller's rscpe__error lands behind it:
// after both calls, entry 0 is the file error and entry 1 the library error. A length of 0 or less
// means NUL-terminated text.
void rscpe__file_error(int err, const char* text, int len)
{
  rscpErrorStack* s = stack();
  ++g_seq;
  rscpErrorEntry* e = nextEntry(s, true);
  e->originClass = 'F';
  e->seq = g_seq;
  s->osErrno = err;
  if (text == nullptr)
    len = 0;
  else if (len <= 0)
    len = (int)strnlen(text, 73); /* only the first 72 bytes are kept */
  memToFixedPad(s->fileText, 72, text, len > 72 ? 72 : len);
}

void rscpe__ntab_error(int number)
{
  rscpErrorStack* s = stack();
  ++g_seq;
  rscpErrorEntry* e = nextEntry(s, true);
  e->originClass = 'N';
  e->seq = g_seq;
  s->ntabError = number;
}

void rscpe__rsql_error(int number)
{
  rscpErrorStack* s = stack();
  ++g_seq;
  rscpErrorEntry* e = nextEntry(s, true);
  e->originClass = 'S';
  e->seq = g_seq;
  s->rsqlError = number;
}

void rscpe__sql_error(int number, const char* text, int len)
{
  rscpErrorStack* s = stack();
  ++g_seq;
  rscpErrorEntry* e = nextEntry(s, true);
  e->originClass = 'Q';
  e->seq = g_seq;
  s->sqlCode = number;
  memset(s->sqlText, ' ', sizeof s->sqlText);
  // A negative length means NUL-terminated text, whereas 0 leaves the SQL text blank.
  if (text != nullptr && len != 0) {
    if (len < 0)
      len = (int)strlen(text);
    memToFixedPad(s->sqlText, 68, text, len > 68 ? 68 : len);
    // Control characters become blanks so that the statement stays on one report line.
    for (char& c : s->sqlText)
      if (c == '\t' || c == '\n' || c == '\r')
        c = ' ';
  }
}

void rscpe__rtab_error(int number, int valueA, int valueB, const char* tableName, const char* key)
{
  rscpErrorStack* s = stack();
  ++g_seq;
  rscpErrorEntry* e = nextEntry(s, true);
  e->originClass = 'T';
  e->seq = g_seq;
  s->rtabError = number;
  // Both values are stored in 8 bits, so 256 becomes 0. The second one reappears in
  // rscpe__rtab_param.
  s->valueA = (uint8_t)valueA;
  s->valueB = (uint8_t)valueB;
  strToFixedPad(s->tableName, tableName, 30);
  strToFixedPad(s->tableKey, key, 30);
}

rscpErrorStack* rscpe__get_stack(void)
{
  return stack();
}

// Empties the stack but keeps the propagate flag, so an open chain stays open.
void rscpe__clear_stack(void)
{
  rscpErrorStack* s = stack();
  uint8_t prop = s->propagate;
  clearStack(s);
  s->propagate = prop;
}

void rscpe__restore_stack(const rscpErrorStack* saved)
{
  // Copies only the members declared before propagate, so the present flag survives. Moving
  // members across it in the structure changes what is restored.
  if (saved != nullptr)
    memcpy(stack(), saved, offsetof(rscpErrorStack, propagate));
}

void rscpe__format_report(const rscpErrorStack* s, RscphPrinter printer, RscphWriter writer)
{
  if (s == nullptr)
    s = stack();
  Lines out{printer, writer};
  if (g_style == 2)
    compactReport(s, out);
  else
    boxReport(s, out);
}

void rscpe__print_report(const rscpErrorStack* s, RscphWriter writer)
{
  rscpe__format_report(s, linePrinter, writer);
}

void rscpe__print_report_to(const rscpErrorStack* s, FILE* file)
{
  // The report writer reads the global file, so it is swapped for this one report and put back
  // afterwards. A null file means stderr.
  FILE* saved = g_reportFile;
  g_reportFile = file;
  reportFileWriter(" ", 1);
  rscpe__print_report(s, reportFileWriter);
  fflush(file != nullptr ? file : stderr);
  g_reportFile = saved;
}

void rscpe__print_trail(const rscpErrorStack* s, RscphWriter writer)
{
  if (s == nullptr)
    s = stack();
  Lines out{linePrinter, writer};
  int n = storedCount(s);
  for (int k = 0; k < n; ++k) {
    // Runs opposite to the full report of the same style: newest first for the compact style,
    // oldest first for the box style.
    int i = g_style == 2 ? n - 1 - k : k;
    const rscpErrorEntry* e = &s->entries[i];
    out("%.68s", e->text);
    if (e->len1)
      out("%.*s", e->len1, e->param1);
    if (e->len2)
      out("%.*s", e->len2, e->param2);
    if (g_style == 2)
      out("  at %-*.*s location=%d line=%d", 8, 8, e->module, e->number, e->line);
    else
      out("  at %-*.*s locat=%d line=%d", 8, 8, e->module, e->number, e->line);
  }
}

// Writes each entry at most once by means of its logged flag. Entries of classes 'N', 'Q' and 'S'
// produce no record but are marked as well.
void rscpe__to_syslog(rscpErrorStack* s)
{
  if (s == nullptr)
    s = stack();
  for (int i = 0; i < storedCount(s); ++i) {
    rscpErrorEntry* e = &s->entries[i];
    if (e->logged)
      continue;
    switch (e->originClass) {
      case 'C':
      case 'E':
      case 'I':
      case 'O':
      case 'P': {
        char rec[65];
        memset(rec, ' ', sizeof rec);
        memcpy(rec, e->module, 8);
        char num[16];
        snprintf_sR(num, sizeof num, "%*d", 3, e->number);
        /* A number of more than three digits is kept whole; the parameters
         * behind it give up the room it takes. */
        const int width = (int)strlen(num);
        memcpy(rec + 8, num, (size_t)width);
        // Module, number and parameters fill at most 64 bytes. Number 12 takes 3 characters and
        // leaves 53; a first parameter of 40 bytes then leaves 13 for the second, and the rest is
        // cut.
        const int room = 56 - width;
        int n1 = e->len1 < room ? e->len1 : room;
        memcpy(rec + 8 + width, e->param1, (size_t)n1);
        int n2 = e->len2 < room - n1 ? e->len2 : room - n1;
        memcpy(rec + 8 + width + n1, e->param2, (size_t)n2);
        char id[4];
        memcpy(id, e->tsl01, 3);
        id[3] = '\0';
        rscphHookTable.Syslog('k', id, rec);
        break;
      }
      case 'F':
        if (s->fileText[0] != ' ') {
          int n = 72;
          while (n > 0 && s->fileText[n - 1] == ' ')
            --n;
          rscphHookTable.SyslogRaw(s->fileText, n);
        }
        break;
      case 'T':
        // Three leading blanks count as "no key"; such an entry writes nothing.
        if (memcmp(s->tableKey, "   ", 3) != 0) {
          int n = 30;
          while (n > 0 && s->tableKey[n - 1] == ' ')
            --n;
          RscphSyslogPart part = {n, s->tableKey};
          rscphHookTable.SyslogParts(1, &part);
        }
        break;
      default:
        break;
    }
    e->logged = 1;
  }
}

// Code of the oldest entry, or 16 if no error is recorded.
int rscpe__first_code(void)
{
  return g_stack.count > 0 ? g_stack.entries[0].code : 16;
}

// Code of the newest entry. Past five errors this is still the latest, because it overwrites the
// fifth entry.
int rscpe__last_code(void)
{
  return g_stack.count > 0 ? g_stack.entries[storedCount(&g_stack) - 1].code : 16;
}

int rscpe__sql_code(void)
{
  return g_stack.count > 0 ? g_stack.sqlCode : 0;
}

// Copies the newest text without its trailing blanks and returns the length. No NUL is added, so
// the caller must use the result; 0 means no error or no room.
int rscpe__last_text(char* buf, int len)
{
  if (g_stack.count <= 0 || buf == nullptr || len <= 0)
    return 0;
  const rscpErrorEntry* e = &g_stack.entries[storedCount(&g_stack) - 1];
  int n = 68;
  while (n > 0 && e->text[n - 1] == ' ')
    --n;
  if (n > len)
    n = len;
  memcpy(buf, e->text, (size_t)n);
  return n;
}

int rscpe__last_text_a7(char* buf, int len)
{
  int n = rscpe__last_text(buf, len);
  // Works byte by byte, so a character of several bytes above 127 turns into as many '#'.
  for (int i = 0; i < n; ++i)
    if ((unsigned char)buf[i] > 127)
      buf[i] = '#';
  return n;
}

// Hands out pointers into the live stack: the texts are not terminated and change with later
// errors. With no error recorded the outputs are left unset, so check for a stack before reading
// them.
int rscpe__last_params(const char** p1, int* len1, const char** p2, int* len2)
{
  if (g_stack.count <= 0)
    return 0;
  const rscpErrorEntry* e = &g_stack.entries[storedCount(&g_stack) - 1];
  if (p1)
    *p1 = e->param1;
  if (len1)
    *len1 = e->len1;
  if (p2)
    *p2 = e->param2;
  if (len2)
    *len2 = e->len2;
  return e->len1 + e->len2;
}

int rscpe__sql_text(char* buf, int len)
{
  if (g_stack.count <= 0 || buf == nullptr || len <= 0)
    return 0;
  int n = 68;
  while (n > 0 && g_stack.sqlText[n - 1] == ' ')
    --n;
  if (n > len)
    n = len;
  memcpy(buf, g_stack.sqlText, (size_t)n);
  return n;
}

// Joins name, second table value, number and the table name with '&' behind each part. Name "X",
// value 3 and number 5 give "X&3&5&", then the 30-column table name and a final '&'. The static
// buffer is overwritten by the next call.
void rscpe__rtab_param(int number, const char* name, const char** out, int* outLen)
{
  static char buf[340];
  snprintf_sR(buf, sizeof buf, "%s&%d&%ld&%.*s&", name != nullptr ? name : "", g_stack.valueB, (long)number, 30,
              g_stack.tableName);
  if (out)
    *out = buf;
  if (outLen)
    *outLen = (int)strnlenR(buf, sizeof buf);
}

// Right-aligned to at least five columns: 42 becomes "   42". Two calls within one argument list
// return the same buffer, so both would show one number.
const char* rscpe__number_param(long number)
{
  static char buf[20];
  snprintf_sR(buf, sizeof buf, "%5ld", number);
  return buf;
}

// Returns a blank rather than an empty text for values of 0 or less; other results share one
// static buffer.
const char* rscpe__errno_text(int err)
{
  static char buf[100];
  if (err <= 0)
    return " ";
  snprintf_sR(buf, sizeof buf, "%-.90s", strerror(err));
  return buf;
}

// Both markers are optional, and at most one blank is skipped after each.
static const char* skipIdentHead(const char* p)
{
  if (strncmp(p, "@(#)", 4) == 0) {
    p += 4;
    if (*p == ' ')
      ++p;
  }
  if (strncmp(p, "$Id:", 4) == 0) {
    p += 4;
    if (*p == ' ')
      ++p;
  }
  return p;
}

// Takes the part after the last '/' up to the first '.', at most 8 characters, padded with blanks:
// the ident of this module yields "rscperr ". The static result must be copied before the next
// call.
const char* rscpe__module_name(const char* ident)
{
  static char buf[9];
  if (ident == nullptr) {
    memcpy(buf, "?modul? ", 9);
    return buf;
  }
  const char* p = skipIdentHead(ident);
  const char* end = p;
  while (*end != '\0' && *end != '\t' && *end != ' ' && *end != '#')
    ++end;
  const char* name = p;
  for (const char* q = p; q < end; ++q)
    if (*q == '/')
      name = q + 1;
  size_t n = 0;
  while (name + n < end && name[n] != '.' && n < 8)
    ++n;
  memset(buf, ' ', 8);
  memcpy(buf, name, n);
  buf[8] = '\0';
  return buf;
}

const char* rscpe__ident_revision(const char* ident)
{
  static char buf[11];
  const char* p = ident != nullptr ? strchr(ident, '#') : nullptr;
  // The first '#' belongs to the "@(#)" marker, so the revision follows the second: "#1 $" gives
  // "1". An ident with a single '#', or a revision longer than 10 characters, gives "0".
  p = p != nullptr ? strchr(p + 1, '#') : nullptr;
  if (p != nullptr) {
    ++p;
    size_t n = 0;
    while (p[n] != '\0' && p[n] != ' ' && p[n] != '$')
      ++n;
    if (n >= 1 && n <= 10) {
      memcpy(buf, p, n);
      buf[n] = '\0';
      return buf;
    }
  }
  return "0";
}

// Points into the ident itself, so the revision and the rest still follow the path; the caller has
// to cut it.
const char* rscpe__ident_path(const char* ident)
{
  return ident != nullptr ? skipIdentHead(ident) : "";
}

int rscpe__set_style(int style)
{
  int prev = g_style;
  g_style = style == 2 ? 2 : 1;
  return prev;
}
int rscpe__get_style(void) { return g_style; }
int rscpe__set_counters(int on)
{
  int prev = g_counters;
  // Only the value 1 switches counters on, whereas rscpe__set_class_c accepts any nonzero value.
  g_counters = on == 1;
  return prev;
}
int rscpe__get_counters(void) { return g_counters; }
int rscpe__set_class_c(int on)
{
  int prev = g_classC;
  g_classC = on != 0;
  return prev;
}
int rscpe__get_class_c(void) { return g_classC; }
int rscpe__set_verbose(int level) { return setPair(level, &g_verbose, &g_extra); }
int rscpe__get_verbose(void) { return g_verbose + g_extra; }
int rscpe__set_on_error(int level) { return setPair(level, &g_printEach, &g_callBack); }

RscphWriter rscpe__set_output(RscphWriter writer, int which)
{
  int i = which == 1 ? 0 : which == 2 ? 1 : 2;
  RscphWriter prev = g_out[i];
  // Null restores the default of that slot: stderr for output 1, silence for the others.
  g_out[i] = writer != nullptr ? writer : (i == 0 ? rscpe__write_stderr : discard);
  return prev;
}

RscphWriter rscpe__get_output(int which)
{
  return g_out[which == 1 ? 0 : which == 2 ? 1 : 2];
}

RscpeReportCallback rscpe__set_report_callback(RscpeReportCallback f)
{
  RscpeReportCallback prev = g_callback;
  g_callback = f;
  return prev;
}

FILE* rscpe__set_report_file(FILE* file)
{
  // Reports stderr when no file was set, while rscpe__get_report_file returns null in that case.
  FILE* prev = g_reportFile != nullptr ? g_reportFile : stderr;
  g_reportFile = file;
  return prev;
}

FILE* rscpe__get_report_file(void) { return g_reportFile; }
void rscpe__set_tracing(int flag) { g_tracing = flag; }
int rscpe__get_tracing(void) { return g_tracing; }

}  /* extern "C" */
