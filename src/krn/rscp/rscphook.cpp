/* The hook table of the code-page library with its stand-alone defaults,
 * setters and getters. */
#include "rscphook.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "contloct.h"
#include "rscpapi.h"
#include "zorparam.h"
#include "rscperr.h"
#include "zorstr.h"

// Holds the single process-wide table through which the library reaches its host, and the
// functions that fill it when no host has registered its own. The table is initialised statically,
// so calls through it work before any setter has run. Setters replace one cell at a time and
// getters hand out the current cell, both without a lock, so a host should register its functions
// before other threads use the table. Some defaults call back through the table or write to the
// outputs given by rscpe__get_output, so replacing one cell can change what another default does.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscphook.cpp#1 $ NOT thread safe";

namespace {

// Default target of the TraceFlags cell. It starts all zero, so API trace stays off until somebody
// sets byte 1 or registers another array.
unsigned char g_traceFlags[16];
// Only ever counted up, with a plain increment and no lock.
unsigned long g_noMemory;

// The fill value 222 means the caller wants the block left as malloc gave it; with another value
// each byte is set to it, so fill 0 gives a zeroed block. The remaining arguments are ignored
// here, and NULL is returned when malloc fails.
void* defAlloc(int, int, const char*, size_t size, int fill, int)
{
  void* p = malloc(size);
  if (p != nullptr && fill != 222)
    memset(p, fill, size);
  return p;
}

// The marker must be 254. With another value nothing is released, -1 comes back and the block
// still belongs to the caller.
int defFree(int, void* mem, int marker, int)
{
  if (marker != 254)
    return -1;
  free(mem);
  return 0;
}

// Builds a fixed record of 80 bytes without a terminating zero: 8 for the prefix, 1 for the kind,
// 1 blank, 3 for the message id, 3 for the separator and 64 for the text. The record64 argument is
// no C string: when it is not NULL, 64 bytes are read from it whatever they contain.
void defSyslog(char kind, const char* msgId, const char* record64)
{
  char line[80];
  memcpy(line, "Syslog: ", 8);
  line[8] = kind;
  line[9] = ' ';
  memset(line + 10, ' ', 3);
  // The field was blanked first, so an id shorter than three characters stays padded and the
  // columns after it do not move.
  if (msgId != nullptr)
    memcpy(line + 10, msgId, strnlenR(msgId, 3));
  memcpy(line + 13, " : ", 3);
  memset(line + 16, ' ', 64);
  if (record64 != nullptr)
    memcpy(line + 16, record64, 64);
  // Messages whose id starts with one of these four prefixes go to output 2, the others and those
  // without an id to output 1.
  bool quiet = msgId != nullptr && (strncmp(msgId, "CPS", 3) == 0 || strncmp(msgId, "CPT", 3) == 0 ||
                                    strncmp(msgId, "E10", 3) == 0 || strncmp(msgId, "E12", 3) == 0);
  rscpe__get_output(quiet ? 2 : 1)(line, 80);
}

void defSyslogRaw(const char* text, int len)
{
  char line[8 + 192];
  // The length is limited before the copy because the buffer has room for 8 prefix bytes and 192
  // text bytes: a length of 500 becomes 192, a negative one 0.
  if (len > 191)
    len = 192;
  if (len < 0)
    len = 0;
  memcpy(line, "Syslog: ", 8);
  memcpy(line + 8, text, (size_t)len);
  rscpe__get_output(1)(line, 8 + len);
}

void defSyslogParts(int count, const RscphSyslogPart* parts)
{
  // Each part becomes a line of its own with a 12-byte prefix that carries the part number counted
  // from 1, so parts[0] is written as "Syslog: p1: " and its text. The text is cut at 188 bytes to
  // fit the 200-byte line.
  for (int i = 0; i < count; ++i) {
    char line[12 + 188];
    int len = parts[i].len;
    if (len > 187)
      len = 188;
    if (len < 0)
      len = 0;
    memcpy(line, "Syslog: p", 9);
    line[9] = (char)('1' + i);
    memcpy(line + 10, ": ", 2);
    memcpy(line + 12, parts[i].text, (size_t)len);
    rscpe__get_output(1)(line, 12 + len);
  }
}

// Writes exactly 16 characters without a terminating zero, so callers can append text directly at
// offset 16.
void defTimeStamp(char* out16)
{
  time_t now = time(nullptr);
  struct tm tmv;
  memset(&tmv, 0, sizeof tmv);
  /* Continuous local time reads its switch mode from the profile store;
   * before the host has handed the store its arguments that query would
   * make the store print its start-up complaints, so plain local time
   * stands in until then. */
  int argc = 0;
  zorparamGetArgs(&argc, nullptr);
  // Plain local time is also the fallback when the continuous conversion itself returns NULL.
  if (argc <= 0 || localtime_cont_r(&now, &tmv) == nullptr)
    localtime_r(&now, &tmv);
  int y = tmv.tm_year + 1900 - 2000;
  if (y < 0)
    y = 0;
  char buf[32];
  // The leading 2 is fixed and the next digit comes from the hundreds of y. For 2024 y is 24,
  // giving "2", "0", "24"; for 2137 y is 137, giving "2", "1", "37". Years before 2000 were raised
  // to 2000 above. Month to second add ten digits and the closing "00" makes it 16.
  snprintf_sR(buf, sizeof buf, "2%c%02d%02d%02d%02d%02d%02d00", (char)('0' + (y / 100) % 10), y % 100,
              tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  memcpy(out16, buf, 16);
}

unsigned defSleep(unsigned seconds) { return sleep(seconds); }
int defDevTraceActive(void) { return 0; }
void defDevTraceRaise(void) {}
void defTraceText(int, const char*, int, const char*, int) {}
void defTraceEnter(const char*, int, const char*, int, char*) {}
void defTraceLeave(int, const char*, int, char*) {}
void defReorgTraceEnter(const char*, char*, long, long) {}
void defReorgTraceLeave(char*) {}
const char* defSetLocale(int category, const char* name) { return setlocale(category, name); }
void defAbort(int, const char*, int, int, int, const char*, int, const char*, int) { abort(); }
const char* defGetParameter(const char*) { return nullptr; }

// Clears each result the caller asked for; a NULL pointer means that the value is not wanted.
void defGetParameterAttributes(const char*, long long* v1, long long* v2, long long* v3, long long* v4,
                               long long* v5, char* c6, long long* v7, long long* v8, long long* v9,
                               long long* v10, char* c11, long long* v12)
{
  for (long long* p : {v1, v2, v3, v4, v5, v7, v8, v9, v10, v12})
    if (p != nullptr)
      *p = 0;
  if (c6 != nullptr)
    *c6 = 0;
  if (c11 != nullptr)
    *c11 = 0;
}

// The four characters are written without a terminating zero, so out4 needs room for four bytes
// only.
int defHostCodePage(char* out4)
{
  memcpy(out4, "1100", 4);
  return 128;
}

int defHostLanguage(char* out1)
{
  *out1 = 'E';
  return 128;
}

int defBlendedCodePage(char* out4)
{
  memcpy(out4, "0000", 4);
  return 128;
}

// Serves six lock cells of the table. It takes no lock and reports success, so the stand-alone
// library has no mutual exclusion between threads or processes.
int defSema(int, int) { return 0; }

// The text is printed only from level 3 upwards, and the writer is merely passed on to the
// printer. The state is set to 0 at each level.
int defSemaInfo(const char*, int, RscphPrinter printer, RscphWriter writer, int level, int* state)
{
  if (level > 2 && printer != nullptr)
    printer("Neither semaphores nor mutexes are used.", 40, writer);
  if (state != nullptr)
    *state = 0;
  return 0;
}

unsigned defWaitBeforeClearing(unsigned seconds)
{
  char line[48];
  // Time stamp and sleep are fetched from the table, not called as defaults, so functions
  // registered by the host apply here too. The 16 stamp bytes plus 22 text bytes give the length
  // 38 passed to the output.
  rscphHookTable.TimeStamp(line);
  memcpy(line + 16, " WaitBeforeClearing...", 22);
  rscpe__get_output(1)(line, 38);
  unsigned rc = rscphHookTable.Sleep(seconds);
  rscphHookTable.TimeStamp(line);
  memcpy(line + 16, " ...Clearing CCCC now.", 22);
  rscpe__get_output(1)(line, 38);
  return rc;
}

void defNotifyChange(int) {}

}  // namespace

extern "C" {

// The initialiser is positional: its order must be that of the fields of RscphHookTable. Several
// neighbouring cells share one function type, so the compiler would not notice if two of them were
// swapped.
RscphHookTable rscphHookTable = {
    defAlloc,         defFree,           defSyslog,          defSyslogRaw,       defSyslogParts,
    defTimeStamp,     g_traceFlags,      defSleep,           defDevTraceActive,  defDevTraceRaise,
    defTraceText,     defTraceEnter,     defTraceLeave,      defReorgTraceEnter, defReorgTraceLeave,
    defSetLocale,     defAbort,          defGetParameter,    defGetParameterAttributes,
    defHostCodePage,  defHostLanguage,   defBlendedCodePage, defSema,            defSema,
    defSema,          defSema,           defSemaInfo,        defSema,            defSema,
    rscph_AllocateCCCC, rscph_ReleaseCCCC, defWaitBeforeClearing, defNotifyChange,
};

void rscphNoteNoMemory(void) { ++g_noMemory; }
unsigned long rscpNoMemoryCount(void) { return g_noMemory; }

int rscphTraceOn(void)
{
  // The setter never stores NULL, but the table itself is public and can be written directly,
  // hence the test before byte 1 is read.
  return rscphHookTable.TraceFlags != nullptr && rscphHookTable.TraceFlags[1] != 0;
}

int rscph_AllocateCCCC(void** mem, char* unused, char* attached, const char** kind, long size, int site)
{
  char ctx[64];
  ctx[0] = 0;
  // Read once and kept, so that enter and leave are traced as a pair even if the flag changes in
  // between.
  bool trace = rscphTraceOn();
  if (trace)
    rscphHookTable.TraceEnter("rscph_AllocateCCCC", -1, nullptr, 0, ctx);
  // All results get their values before the allocation is tried, so after a failure the caller
  // finds a NULL block and not an old pointer. Each result pointer may be NULL.
  if (mem != nullptr)
    *mem = nullptr;
  if (unused != nullptr)
    *unused = 0;
  if (attached != nullptr)
    *attached = 0;
  if (kind != nullptr)
    *kind = "malloc";
  /* calloc: a block fresh from the system comes zeroed without being
   * touched, and the image build then leaves its pages unwritten. */
  void* p = size > 0 ? calloc(1, (size_t)size) : nullptr;
  if (p != nullptr) {
    if (mem != nullptr)
      *mem = p;
    if (trace)
      rscphHookTable.TraceLeave(0, nullptr, 0, ctx);
    return 0;
  }
  // A size of zero or less takes the same error path but is no shortage of memory, so it is not
  // counted.
  if (size > 0)
    rscphNoteNoMemory();
  int rc = rscpe__error(RSCPEINTERN, 'C', -1, kIdent, site, __LINE__, "cannot malloc for char code convert cache",
                        "F33", nullptr, 0, nullptr, 0);
  if (trace)
    rscphHookTable.TraceLeave(rc, nullptr, 0, ctx);
  return rc;
}

// The lock id is ignored. A NULL block is accepted, since free does nothing with it, and released
// is set to 1 in that case as well.
int rscph_ReleaseCCCC(void* mem, int, char* released)
{
  char ctx[64];
  ctx[0] = 0;
  bool trace = rscphTraceOn();
  if (trace)
    rscphHookTable.TraceEnter("rscph_ReleaseCCCC", -1, nullptr, 0, ctx);
  free(mem);
  if (released != nullptr)
    *released = 1;
  if (trace)
    rscphHookTable.TraceLeave(0, nullptr, 0, ctx);
  return 0;
}

// Role is both the end of the function name and the name of the table field, so a renamed field
// changes the public setter too. NULL restores the default, which means that a cell can never be
// emptied through a setter.
#define RSCPH_SETTER(Role, Type, Def)            \
  Type rscph_Set##Role(Type f)                   \
  {                                              \
    rscphHookTable.Role = f != nullptr ? f : Def; \
    return rscphHookTable.Role;                  \
  }

RSCPH_SETTER(Alloc, RscphAlloc, defAlloc)
RSCPH_SETTER(Free, RscphFree, defFree)
RSCPH_SETTER(Syslog, RscphSyslog, defSyslog)
RSCPH_SETTER(SyslogRaw, RscphSyslogRaw, defSyslogRaw)
RSCPH_SETTER(SyslogParts, RscphSyslogParts, defSyslogParts)
RSCPH_SETTER(TimeStamp, RscphTimeStamp, defTimeStamp)
RSCPH_SETTER(TraceFlags, unsigned char*, g_traceFlags)
RSCPH_SETTER(Sleep, RscphSleep, defSleep)
RSCPH_SETTER(DevTraceActive, RscphDevTraceActive, defDevTraceActive)
RSCPH_SETTER(DevTraceRaise, RscphDevTraceRaise, defDevTraceRaise)
RSCPH_SETTER(TraceText, RscphTraceText, defTraceText)
RSCPH_SETTER(TraceEnter, RscphTraceEnter, defTraceEnter)
RSCPH_SETTER(ReorgTraceEnter, RscphReorgTraceEnter, defReorgTraceEnter)
RSCPH_SETTER(ReorgTraceLeave, RscphReorgTraceLeave, defReorgTraceLeave)
RSCPH_SETTER(SetLocale, RscphSetLocale, defSetLocale)
RSCPH_SETTER(Abort, RscphAbort, defAbort)
RSCPH_SETTER(GetParameter, RscphGetParameter, defGetParameter)
RSCPH_SETTER(GetParameterAttributes, RscphGetParameterAttributes, defGetParameterAttributes)
RSCPH_SETTER(HostCodePage, RscphHostCodePage, defHostCodePage)
RSCPH_SETTER(HostLanguage, RscphHostLanguage, defHostLanguage)
RSCPH_SETTER(BlendedCodePage, RscphBlendedCodePage, defBlendedCodePage)
RSCPH_SETTER(SemaInitStep1, RscphSema, defSema)
RSCPH_SETTER(SemaInitStep2, RscphSema, defSema)
RSCPH_SETTER(GetSema, RscphSema, defSema)
RSCPH_SETTER(ReleaseSema, RscphSema, defSema)
RSCPH_SETTER(SemaInfo, RscphSemaInfo, defSemaInfo)
RSCPH_SETTER(GetWritePermission, RscphSema, defSema)
RSCPH_SETTER(ReleaseWritePermission, RscphSema, defSema)
RSCPH_SETTER(AllocateCCCC, RscphAllocateCCCC, rscph_AllocateCCCC)
RSCPH_SETTER(ReleaseCCCC, RscphReleaseCCCC, rscph_ReleaseCCCC)
RSCPH_SETTER(WaitBeforeClearing, RscphWaitBeforeClearing, defWaitBeforeClearing)
RSCPH_SETTER(NotifyChange, RscphNotifyChange, defNotifyChange)

RscphSyslog rscph_GetSyslog(void) { return rscphHookTable.Syslog; }
// The getters return the cell as it is at that moment. A caller that keeps the pointer does not
// notice a later setter call.
RscphSyslogRaw rscph_GetSyslogRaw(void) { return rscphHookTable.SyslogRaw; }
RscphTimeStamp rscph_GetTimeStamp(void) { return rscphHookTable.TimeStamp; }
RscphTraceText rscph_GetTraceText(void) { return rscphHookTable.TraceText; }
RscphTraceEnter rscph_GetTraceEnter(void) { return rscphHookTable.TraceEnter; }
RscphTraceLeave rscph_GetTraceLeave(void) { return rscphHookTable.TraceLeave; }
RscphSetLocale rscph_GetSetLocale(void) { return rscphHookTable.SetLocale; }

// Read in groups of four, the 20 characters are 4103, 4102, 4103, 4110 and 1100, with no
// separators. The result is a string literal, which callers must neither change nor free.
const char* rscph_CodePageList(void)
{
  return "41034102410341101100";
}

}  /* extern "C" */
