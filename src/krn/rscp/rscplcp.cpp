/* zorlcp: the process-level code page and language state of the library,
 * the host's language block, task and user areas, and the switch of the
 * text environment (language key, code page, process locale). */
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fixstr.h"
#include "rscperr.h"
#include "rscpf5.h"
#include "rscphook.h"
#include "rscpint.h"
#include "rscplang.h"
#include "zora7.h"
#include "zorparam.h"
#include "zorstr.h"

// Keeps the process-wide system code page and answers which language and code page apply, falling
// back from the text environment to the user context to the system values. State lives in
// file-level variables and in three areas reached through exported pointers, none of it locked.
// zorlcpInitFromProfile has to run before the defaults mean anything: it settles the system page
// from environment and profile, then fills the language block. zorlcpSetTextEnv does the actual
// switch: it checks the page, changes the process locale, then records the result in the task
// area, from which the getters, the comparison functions and the notify callback read.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/zorlcp.cpp#1 $ NOT thread safe";

namespace {

ZorlcpLangBlock g_block;
ZorlcpTaskArea g_task;
ZorlcpUserArea g_user;

// Four characters without a terminator, so code here copies and compares it by length, never as a
// string.
char g_sysCP[4] = {'1', '1', '0', '0'};
bool g_fromEnv = false;
bool g_fromProfile = false;
char g_profileDBCP[4] = {' ', ' ', ' ', ' '};
// 1 when g_profileDBCP holds a usable page, 0 when the profile's text was refused. g_profileGiven
// is set in both cases, so a reader has to test the two together.
int g_profileDBCPState = 0;
bool g_profileGiven = false;
ZorlcpDBCPProvider g_provider = nullptr;
// Kept apart from g_provider because a hook may be installed with a null provider, which still
// blocks later profile pages.
bool g_providerInstalled = false;
ZorlcpNotify g_notify = nullptr;
int g_errorCount = 0;
int g_countdown = 0;
// First 11 characters of the time stamp of the last "list empty" entry; there is no terminator,
// and the contents count only while g_lastEmptyStampSet is true.
char g_lastEmptyStamp[11];
bool g_lastEmptyStampSet = false;

// A parameter's yes/no answer, cached at its first reading; a later change of the parameter is not
// seen until zorlcpResetForTest clears it.
struct Switch {
  bool read;
  bool value;
};
Switch g_ignoreErrors, g_front, g_mnls, g_skipStep, g_skipAll;

void msg2(const char* tag, const char* a, const char* b)
{
  fprintf(stderr, "%s: %s\n       :%s\n", tag, a, b);
}

// Blanks, four '0' characters and four zero bytes all mean "no code page"; the last is what a
// freshly cleared area holds.
bool cpNotSet(const char* cp)
{
  return memcmp(cp, "    ", 4) == 0 || memcmp(cp, "0000", 4) == 0 || memcmp(cp, "\0\0\0\0", 4) == 0;
}

/* The built-in default of a parameter, read from the table itself, so
 * that the store is not built for it. */
const char* builtinDefault(const char* name)
{
  // The table ends at its count or at the first entry without a name, whichever comes first; an
  // unknown parameter gives null, which callers have to handle.
  for (int i = 0; i < zorparamDefaultCount && zorparamDefaults[i].name != nullptr; ++i)
    if (strcmp(zorparamDefaults[i].name, name) == 0)
      return zorparamDefaults[i].def;
  return nullptr;
}

bool keyNotSet(char k) { return k == ' ' || k == '\0'; }

/* A parameter from the store in a program that set the store up (zorargv,
 * as the archive tool does); any other hears nothing from the store (it
 * would build itself and complain) and gets the built-in default. */
const char* param(const char* name) { return zorparamArgvCalled() ? zorparamGetValue(name) : builtinDefault(name); }

bool readSwitch(Switch& s, const char* name, bool (*rule)(const char*))
{
  if (!s.read) {
    const char* v = param(name);
    // A parameter without a value gives false whatever the rule; an empty value does reach the
    // rule, and firstNotZero then answers true.
    s.value = v != nullptr && rule(v);
    s.read = true;
  }
  return s.value;
}

bool firstNotZero(const char* v) { return v[0] != '0'; }
bool firstIsZero(const char* v) { return v[0] == '0'; }

// Option 27 decides whether a text environment switch also changes the process locale. If the
// option can't be read, 1 is assumed, so the locale is switched.
int option27()
{
  int v = 1;
  if (rscpgo_get_option(27, &v) != 0)
    v = 1;
  return v;
}

/* A syslog entry of this module: kind, id, line and text in the 64-byte
 * parameter record. */
void syslogEntry(char kind, const char* id, const char* line, const char* text)
{
  char tmp[65], rec[64];
  // The 8-character prefix, 3 for the line and 53 for the text make exactly 64, which is why tmp
  // needs 65 bytes; longer text is cut. Widening one field means shrinking another.
  snprintf_sR(tmp, sizeof tmp, "zorlcp  %-3.3s%-53.53s", line, text);
  strToFixedPad(rec, tmp, 64);
  rscphHookTable.Syslog(kind, id, rec);
}

void copyCPOut(char* out4, const char* cp) { memcpy(out4, cp, 4); }

/* A code page as a string without trailing blanks (at most 4 chars). */
void cpString(char* out, const char* cp)
{
  int n = 4;
  while (n > 0 && (cp[n - 1] == ' ' || cp[n - 1] == '\0'))
    --n;
  // The caller's buffer needs 5 bytes. "11  " becomes "11", and a page of blanks or zero bytes
  // becomes the empty string.
  memcpy(out, cp, (size_t)n);
  out[n] = '\0';
}

}  // namespace

extern "C" {

// These start out at the module's own areas but can be pointed elsewhere, so most functions read
// the pointer afresh at each call and test it for null.
ZorlcpLangBlock* zorlcpLangBlockPtr = &g_block;
ZorlcpTaskArea* zorlcpTaskAreaPtr = &g_task;
ZorlcpUserArea* zorlcpUserAreaPtr = &g_user;

void zorlcpResetForTest(void)
{
  memcpy(g_sysCP, "1100", 4);
  g_fromEnv = g_fromProfile = g_profileGiven = g_providerInstalled = false;
  g_profileDBCPState = 0;
  g_provider = nullptr;
  g_notify = nullptr;
  g_errorCount = g_countdown = 0;
  g_lastEmptyStampSet = false;
  g_ignoreErrors = g_front = g_mnls = g_skipStep = g_skipAll = Switch{false, false};
  // Zeroed areas count as "not set" for keys and code pages alike, so after a reset the getters
  // fall through to their defaults, 'E' and page 1100.
  memset(&g_block, 0, sizeof g_block);
  memset(&g_task, 0, sizeof g_task);
  memset(&g_user, 0, sizeof g_user);
  zorlcpLangBlockPtr = &g_block;
  zorlcpTaskAreaPtr = &g_task;
  zorlcpUserAreaPtr = &g_user;
}

/* ---- code pages ---------------------------------------------------------- */

uint32_t zorlcpSysCP(char* out4)
{
  if (out4 != nullptr)
    memcpy(out4, g_sysCP, 4);
  uint32_t v;
  memcpy(&v, g_sysCP, 4);
  return v;
}

void zorlcpSysCPCopy(char* out4) { memcpy(out4, g_sysCP, 4); }

const char* zorlcpSysCPPtr(void) { return g_sysCP; }

// The first value wins: once one is taken, later calls return 1, with a message if the value
// differs. The four characters are not checked here; zorlcpInitFromProfile does that before
// calling.
int zorlcpSetCPFromEnv(const char* cp4)
{
  if (cp4 == nullptr)
    return 1;
  if (g_fromEnv) {
    if (memcmp(cp4, g_sysCP, 4) != 0)
      msg2("zorlcp2", "Mismatching value of environment ZOR_CODEPAGE", "ignored because of ZOR profile.");
    return 1;
  }
  memcpy(g_sysCP, cp4, 4);
  g_fromEnv = true;
  return 0;
}

// Unlike the environment setter, this one replaces whatever is there and only reports a mismatch.
// cp4 must not be null.
int zorlcpSetCPFromProfile(const char* cp4)
{
  if (g_fromEnv && memcmp(cp4, g_sysCP, 4) != 0)
    msg2("zorlcp2", "Mismatching value of environment ZOR_CODEPAGE", "overwriten with value from ZOR profile.");
  memcpy(g_sysCP, cp4, 4);
  g_fromProfile = true;
  return 0;
}

int zorlcpSetProfileDBCP(const char* text)
{
  if (g_providerInstalled) {
    msg2("zorlcp3", "Profile ignored.", "I will wait for RSCP.");
    return 1;
  }
  // The length test comes before the copy so that four characters can be read; anything after the
  // fourth is dropped.
  if (text != nullptr && strlen(text) >= 4 && text[0] >= '0' && text[0] <= '9') {
    memcpy(g_profileDBCP, text, 4);
    g_profileDBCPState = 1;
  } else {
    msg2("zorlcp3", "Profile non-numeric. Ignored.", "I will wait for RSCP.");
    g_profileDBCPState = 0;
  }
  g_profileGiven = true;
  return 0;
}

// An installed provider answers alone; the page from the profile is used only without one. The
// result is four characters with no terminator.
int zorlcpGetDBCodePages(char* buffer, int length, int* count)
{
  if (g_providerInstalled && g_provider != nullptr)
    return g_provider(buffer, length, count);
  if (g_profileGiven && g_profileDBCPState == 1) {
    // The count is set before the length is tested, so a caller with too small a buffer still
    // learns how many pages there are.
    if (count != nullptr)
      *count = 1;
    if (length < 1)
      return RSCPETOOLONG;
    memcpy(buffer, g_profileDBCP, 4);
    return 0;
  }
  if (count != nullptr)
    *count = 0;
  return RSCPENOOBJ;
}

int zorlcpSetCPHook(ZorlcpDBCPProvider provider)
{
  g_provider = provider;
  g_providerInstalled = true;
  return 0;
}

// Returns 0 when the user context supplied the page and 128 when the system page stands in; out4
// is filled either way.
int zorlcpUserCP(char* out4)
{
  const ZorlcpTaskArea* t = zorlcpTaskAreaPtr;
  if (t != nullptr && t->userContext != nullptr && !cpNotSet(t->userContext->cp)) {
    copyCPOut(out4, t->userContext->cp);
    return 0;
  }
  copyCPOut(out4, g_sysCP);
  return 128;
}

// Tries the text environment, then the user context, then the system page. The result of
// zorlcpUserCP is dropped, so 128 means only that the text environment had no page, not which
// fallback answered.
int zorlcpCurrentCP(char* out4)
{
  const ZorlcpTaskArea* t = zorlcpTaskAreaPtr;
  if (t != nullptr && !cpNotSet(t->textEnvCP)) {
    copyCPOut(out4, t->textEnvCP);
    return 0;
  }
  (void)zorlcpUserCP(out4);
  return 128;
}

// Has no fallback: when no logon page is set it returns 128 and leaves out4 untouched. A null out4
// just asks whether there is one.
int zorlcpLogonCP(char* out4)
{
  const ZorlcpUserArea* u = zorlcpUserAreaPtr;
  if (u == nullptr || cpNotSet(u->logonCP))
    return 128;
  if (out4 != nullptr)
    copyCPOut(out4, u->logonCP);
  return 0;
}

void zorlcpStoreTextEnvCP(void)
{
  if (zorlcpTaskAreaPtr == nullptr || zorlcpUserAreaPtr == nullptr)
    return;
  memcpy(zorlcpUserAreaPtr->userCP, zorlcpTaskAreaPtr->textEnvCP, 4);
  memcpy(zorlcpUserAreaPtr->userCP2, zorlcpTaskAreaPtr->textEnvCP, 4);
}

// Recognises four digits in ASCII, EBCDIC, or two-byte characters of either byte order, and
// returns them as packed ASCII. F1 F1 F0 F0 and 00 31 00 31 00 30 00 30 both become "1100". Other
// input is passed on as its first four bytes.
uint32_t zorlcpCPToAscii(const unsigned char* in)
{
  char out[4];
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  if (digit(in[0]) && digit(in[1]) && digit(in[2]) && digit(in[3])) {
    memcpy(out, in, 4);
  } else if (in[0] >= 0xF0 && in[0] <= 0xF9 && in[1] >= 0xF0 && in[1] <= 0xF9 && in[2] >= 0xF0 && in[2] <= 0xF9 &&
             in[3] >= 0xF0 && in[3] <= 0xF9) {
    for (int i = 0; i < 4; ++i)
      out[i] = (char)ebcdicToAsciiByte(in[i]);
  } else if (in[0] == 0 && digit(in[1]) && in[2] == 0 && digit(in[3]) && in[4] == 0 && digit(in[5]) && in[6] == 0 &&
             digit(in[7])) {
    out[0] = (char)in[1], out[1] = (char)in[3], out[2] = (char)in[5], out[3] = (char)in[7];
  } else if (digit(in[0]) && in[1] == 0 && digit(in[2]) && in[3] == 0 && digit(in[4]) && in[5] == 0 && digit(in[6]) &&
             in[7] == 0) {
    out[0] = (char)in[0], out[1] = (char)in[2], out[2] = (char)in[4], out[3] = (char)in[6];
  } else {
    memcpy(out, in, 4);
  }
  uint32_t v;
  memcpy(&v, out, 4);
  return v;
}

/* ---- languages ----------------------------------------------------------- */

int zorlcpSystemLang(char* out)
{
  const ZorlcpLangBlock* b = zorlcpLangBlockPtr;
  if (b != nullptr && !keyNotSet(b->sysLang)) {
    *out = b->sysLang;
    return 0;
  }
  *out = 'E';
  return 128;
}

// Without a second language of its own the block gets one derived: 'D' when the system language is
// set to 'E', otherwise 'E'. The return code is then that of zorlcpSystemLang, so 0 doesn't prove
// that a second language was configured.
int zorlcpSecondLang(char* out)
{
  const ZorlcpLangBlock* b = zorlcpLangBlockPtr;
  if (b != nullptr && !keyNotSet(b->secondLang)) {
    *out = b->secondLang;
    return 0;
  }
  char sys;
  int rc = zorlcpSystemLang(&sys);
  *out = (rc == 0 && sys == 'E') ? 'D' : 'E';
  return rc;
}

int zorlcpUserLang(char* out)
{
  const ZorlcpTaskArea* t = zorlcpTaskAreaPtr;
  if (t != nullptr && t->userContext != nullptr && !keyNotSet(t->userContext->lang)) {
    *out = t->userContext->lang;
    return 0;
  }
  (void)zorlcpSystemLang(out);
  return 128;
}

// Same chain as zorlcpCurrentCP, ending at 'E'; 128 says that the key came from a fallback.
int zorlcpTextEnvLang(char* out)
{
  const ZorlcpTaskArea* t = zorlcpTaskAreaPtr;
  if (t != nullptr && !keyNotSet(t->textEnvLang)) {
    *out = t->textEnvLang;
    return 0;
  }
  (void)zorlcpUserLang(out);
  return 128;
}

int zorlcpSetTextEnvLang(char key)
{
  if (zorlcpTaskAreaPtr != nullptr)
    zorlcpTaskAreaPtr->textEnvLang = key;
  return 0;
}

int zorlcpLangList1(char*, int) { return 1; }
int zorlcpLangList2(char*, int) { return 1; }

int zorlcpLangInList1(char key) { return rscpKeyInLangList(zorlcpLangList1, key); }
int zorlcpLangInList2(char key) { return rscpKeyInLangList(zorlcpLangList2, key); }
int zorlcpLangInstalled(char key) { return rscpKeyInLangList(rscplocLangListNoDB, key); }

/* ---- text environment -------------------------------------------------- */

int zorlcpSetTextEnv(char lang, const char* cp, const char* cp2, const char* locale)
{
  int opt27 = option27();
  /* A code page is four characters: a shorter one (a terminator among
   * them) is refused as an empty one, and nothing past it is read. */
  if (cp == nullptr || strnlen(cp, 4) < 4 || cp2 == nullptr || strnlen(cp2, 4) < 4)
    return 2;
  if (opt27 && (locale == nullptr || locale[0] == '\0'))
    return 2;
  char list[406];
  list[0] = '\0';
  int rc = rscpcpa_codepage_allowed(cp, list, -1);
  // RSCPEBUSY is treated like permission: a check that could not be made does not block the
  // switch.
  if (rc != 0 && rc != RSCPEBUSY) {
    int firstLen = (int)strlen(list);
    if (rc == RSCPEBADO && firstLen < 5) {
      char stamp[16];
      rscphHookTable.TimeStamp(stamp);
      // Logs the empty list once for as long as the first 11 characters of the time stamp stay the
      // same, which keeps a repeated failure from flooding the syslog.
      if (!g_lastEmptyStampSet || memcmp(stamp, g_lastEmptyStamp, 11) != 0) {
        memcpy(g_lastEmptyStamp, stamp, 11);
        g_lastEmptyStampSet = true;
        char text[80];
        snprintf_sR(text, sizeof text, "%c&%.4s&code page list empty&", lang, cp);
        syslogEntry((char)107, "CPL", " 2", text);
      }
    }
    int tries = 0;
    // Asks up to five more times before refusing. If one of the answers allows the page, the
    // switch goes on as if the first had done so.
    while (rc != 0 && rc != RSCPEBUSY && tries < 5) {
      ++tries;
      /* Each answer lists at most 50 code pages; the text keeps what fits. */
      char again[210];
      rc = rscpcpa_codepage_allowed(cp, again, -1);
      size_t used = strlen(list);
      snprintf_sR(list + used, sizeof list - used, " / %s", again);
      int total = (int)strlen(list);
      int second = (int)strlen(again);
      // The 3 is the " / " separator, so this compares the two list lengths. With lengths 24 and
      // 24 both sides are 51 and nothing is logged; with 24 and 19 it is 46 against 51 and the
      // list is reported as unstable. A first list under 5 characters is reported at each try.
      if (firstLen < 5 || firstLen + 3 + second != 2 * firstLen + 3) {
        char text[100];
        snprintf_sR(text, sizeof text, "%c&%.4s&%d&%d&code page list not stable&", lang, cp, firstLen, second);
        syslogEntry(' ', "CPK", " 1", text);
        rscphHookTable.SyslogRaw(list, total);
      }
    }
    if (rc != 0 && rc != RSCPEBUSY)
      return 4;
  }
  RscphSetLocale setloc = rscph_GetSetLocale();
  ZorlcpTaskArea* t = zorlcpTaskAreaPtr;
  if (opt27) {
    if (zorlcpSkipAllStep() && setloc(LC_COLLATE, locale) == nullptr)
      return 1;
    if (setloc(LC_CTYPE, locale) == nullptr)
      return 1;
    if (t != nullptr) {
      t->textEnvLang = lang;
      memcpy(t->textEnvCP, cp, 4);
      memcpy(t->textEnvCP2, cp2, 4);
      snprintf_sR(t->locale, sizeof t->locale, "%.255s", locale);
      t->reset = 0;
      if (g_notify != nullptr)
        g_notify(t->locale, 0, 0, 0, 0, 0);
    }
  } else if (t != nullptr) {
    // With option 27 off, only language and pages are recorded: the locale argument may be null,
    // the stored locale name stays, and nobody is notified.
    t->textEnvLang = lang;
    memcpy(t->textEnvCP, cp, 4);
    memcpy(t->textEnvCP2, cp2, 4);
  }
  // Number formatting stays in the "C" locale whatever the language, so printf and strtod keep
  // using a period as decimal point.
  setloc(LC_NUMERIC, "C");
  return 0;
}

int zorlcpSetTextEnvRec(const ZorlcpTextEnvReq* req)
{
  return zorlcpSetTextEnv(req->lang, req->cp, req->cp, req->locale);
}

// Needs a filled language block: with an empty defaultLocale and option 27 on, zorlcpSetTextEnv
// answers 2.
int zorlcpSetTextEnvDefault(void)
{
  const ZorlcpLangBlock* b = zorlcpLangBlockPtr;
  return zorlcpSetTextEnv(b->sysLang, g_sysCP, g_sysCP, b->defaultLocale);
}

int zorlcpResetTextEnv(void)
{
  ZorlcpTaskArea* t = zorlcpTaskAreaPtr;
  const ZorlcpLangBlock* b = zorlcpLangBlockPtr;
  // The defaults are recorded before the switch is tried, so the task area names them even if the
  // switch below fails. A successful switch with option 27 on notifies a second time.
  if (t != nullptr && b != nullptr) {
    t->textEnvLang = b->sysLang;
    memcpy(t->textEnvCP, g_sysCP, 4);
    memcpy(t->textEnvCP2, g_sysCP, 4);
    snprintf_sR(t->locale, sizeof t->locale, "%.255s", b->defaultLocale);
    if (g_notify != nullptr)
      g_notify(t->locale, 0, 0, 0, 0, 0);
  }
  return zorlcpSetTextEnvDefault();
}

// Compares the request with the task area and also with the locale really in force, since other
// code in the process may have called setlocale meanwhile. Passing a null locale queries without
// changing anything.
int zorlcpTextEnvIsSet(const ZorlcpTextEnvReq* req)
{
  const ZorlcpTaskArea* t = zorlcpTaskAreaPtr;
  if (t == nullptr || req->lang != t->textEnvLang || memcmp(req->cp, t->textEnvCP, 4) != 0 ||
      strncmp(req->locale, t->locale, 255) != 0)
    return 0;
  RscphSetLocale setloc = rscph_GetSetLocale();
  const char* now = setloc(LC_CTYPE, nullptr);
  if (now == nullptr || strncmp(now, req->locale, 255) != 0)
    return 0;
  if (zorlcpSkipAllStep()) {
    now = setloc(LC_COLLATE, nullptr);
    if (now == nullptr || strncmp(now, req->locale, 255) != 0)
      return 0;
  }
  return 1;
}

// Skips the switch when the environment is already as requested. The ignore-errors switch governs
// only the counting and reporting; the failure code goes back to the caller in either case.
int zorlcpSetTextEnvStmt(const ZorlcpTextEnvReq* req)
{
  if (zorlcpTextEnvIsSet(req))
    return 0;
  int r = zorlcpSetTextEnvRec(req);
  if (r == 0 || !zorlcpIgnoreErrors())
    return r;
  ++g_errorCount;
  // While the countdown runs, failures are counted but not reported.
  if (g_countdown > 0) {
    --g_countdown;
    return r;
  }
  RscphWriter out = rscpe__get_output(1);
  rscpe__print_report(rscpe__get_stack(), out);
  rscpe__to_syslog(rscpe__get_stack());
  char text[200];
  snprintf_sR(text, sizeof text, "%c&%.4s&%.80s&%ld&", req->lang, req->cp, req->locale, (long)g_errorCount);
  syslogEntry(' ', "CPM", "  ", text);
  char line[240];
  snprintf_sR(line, sizeof line, "%sTEXTENV TOLV error ignored", text);
  if (out != nullptr)
    out(line, (int)strnlenR(line, sizeof line));
  // Reports thin out as errors mount. The first seven are all reported; the seventh sets the
  // countdown to 20, so errors 8 to 27 are silent and the 28th is reported next. Past 50 errors
  // the gap is 50, past 1000 it is 1000.
  int n = g_errorCount;
  if (n > 1000)
    g_countdown = 1000;
  else if (n > 50)
    g_countdown = 50;
  else if (n >= 7)
    g_countdown = 20;
  return r;
}

// Each output may be null if not wanted. The buffers need 1 byte for lang, 5 for each code page
// and 256 for the locale. Language and page come through the fallback chains, while the locale is
// the recorded name alone.
int zorlcpGetTextEnv(char* lang, char* cp, char* locale, char* logonCP)
{
  const ZorlcpTaskArea* t = zorlcpTaskAreaPtr;
  char cur[4];
  if (lang != nullptr)
    (void)zorlcpTextEnvLang(lang);
  if (cp != nullptr) {
    (void)zorlcpCurrentCP(cur);
    cpString(cp, cur);
  }
  if (locale != nullptr) {
    const char* l = t != nullptr ? t->locale : "";
    snprintf_sR(locale, 256, "%.255s", l);
  }
  if (logonCP != nullptr) {
    if (zorlcpLogonCP(cur) == 0)
      cpString(logonCP, cur);
    else
      logonCP[0] = '\0';
  }
  return 0;
}

// Returns a bit mask of what differs from the system defaults: 1 language, 2 code page, 4 locale;
// 5 means language and locale. Both area pointers must be non-null.
int zorlcpTextEnvDiff(void)
{
  const ZorlcpTaskArea* t = zorlcpTaskAreaPtr;
  const ZorlcpLangBlock* b = zorlcpLangBlockPtr;
  int bits = 0;
  if (t->textEnvLang != b->sysLang)
    bits |= 1;
  if (memcmp(t->textEnvCP, g_sysCP, 4) != 0)
    bits |= 2;
  if (strncmp(t->locale, b->defaultLocale, 255) != 0)
    bits |= 4;
  return bits;
}

// A null f keeps the registered callback and merely calls it, so there is no way to unregister
// here. A newly registered function is called at once with the current locale name.
int zorlcpTextEnvNotify(ZorlcpNotify f, long v1, long v2, long v3, long v4, long v5)
{
  if (f != nullptr)
    g_notify = f;
  if (g_notify == nullptr)
    return 0;
  return g_notify(zorlcpTaskAreaPtr != nullptr ? zorlcpTaskAreaPtr->locale : "", v1, v2, v3, v4, v5);
}

int zorlcpNop(void) { return 0; }

/* ---- switches ------------------------------------------------------------ */

int zorlcpIgnoreErrors(void) { return readSwitch(g_ignoreErrors, "tolv/set_textenv/ignore_errors", firstNotZero); }
int zorlcpFrontConversion(void) { return readSwitch(g_front, "install/codepage/FRONT_CONVERSION", firstNotZero); }
int zorlcpMnlsConversion(void) { return readSwitch(g_mnls, "install/codepage/MNLS_CONVERSION", firstNotZero); }
// True for a value starting with '0', and true means that LC_COLLATE is set and checked along with
// LC_CTYPE. A missing parameter gives false.
int zorlcpSkipAllStep(void) { return readSwitch(g_skipStep, "tolv/set_textenv/skip_all", firstIsZero); }

// Reads the same parameter as zorlcpSkipAllStep by another rule: the number as a whole decides,
// and a missing value gives 1. For "01" this returns 0 while the other returns true, so the two
// can't be swapped.
int zorlcpSkipAll(void)
{
  if (!g_skipAll.read) {
    const char* v = param("tolv/set_textenv/skip_all");
    g_skipAll.value = !(v != nullptr && strtol(v, nullptr, 10) != 0);
    g_skipAll.read = true;
  }
  return g_skipAll.value ? 1 : 0;
}

/* ---- start-up from the profile ----------------------------------------- */

static void checkObsolete(const char* name, const char* text, const char* p)
{
  char *l11 = nullptr, *l13 = nullptr, *l21 = nullptr, *l23 = nullptr, *l24 = nullptr, *l31 = nullptr;
  char *l32 = nullptr, *l33 = nullptr, *l34 = nullptr, *value = nullptr;
  char e24[512], e34[512];
  e24[0] = e34[0] = '\0';
  zorparamGetLevels(name, &l11, &l13, &l21, &l23, &l24, e24, &l31, &l32, &l33, &l34, e34, &value);
  // Complains only when the effective value differs in text from the built-in level; the null
  // tests cover a parameter for which no levels were delivered.
  if (l11 != nullptr && value != nullptr && strcmp(l11, value) != 0)
    (void)rscpe__error(RSCPEINTERN, 'C', -1, kIdent, __LINE__, __LINE__, text, "CP6", p, -1, nullptr, 0);
}

/* Whether a profile, the program's pair list or the command line gives the
 * parameter's value, even one equal to the built-in default. The store
 * keeps one text per level, shared with the level below until a level is
 * set on its own: a raw level that is not the text of the level below it
 * was given there. */
static bool setBeyondDefault(const char* name)
{
  char *l11 = nullptr, *l21 = nullptr, *l31 = nullptr, *l32 = nullptr;
  zorparamGetLevels(name, &l11, nullptr, &l21, nullptr, nullptr, nullptr, &l31, &l32, nullptr, nullptr, nullptr,
                    nullptr);
  // Compares pointers on purpose: a profile that repeats the default's text still has its own
  // copy, which strcmp would miss.
  return l21 != l11 || l31 != l21 || l32 != l31;
}

/* A system code page value: at least 4 characters, the first 4 digits of
 * a page the catalogue knows. */
static bool codePageValue(const char* v)
{
  // The bounded length test keeps the digit loop from reading past the end of a short value.
  bool ok = v != nullptr && strnlen(v, 4) == 4;
  for (int i = 0; ok && i < 4; ++i)
    ok = v[i] >= '0' && v[i] <= '9';
  return ok && rscpTCP00Find(v) != nullptr;
}

int zorlcpInitFromProfile(void)
{
  /* Read once per process, at the library's start-up (or earlier by a
   * host); later calls change nothing. */
  static bool done = false;
  // The flag is local to this function, so zorlcpResetForTest does not reopen it; a later call
  // returns 0 without refilling the cleared block.
  if (done)
    return 0;
  done = true;
  /* The environment names the system code page first; the profile may
   * overrule it. A value that names no page is refused and the page stays
   * as it was. */
  const char* env = getenv("ZOR_CODEPAGE");
  if (env != nullptr && env[0] != '\0') {
    if (codePageValue(env))
      zorlcpSetCPFromEnv(env);
    else
      fprintf(stderr, "Environment variable '%s' value '%s' format error.\n", "ZOR_CODEPAGE", env);
  }
  /* The profile is read only in a program that set the parameter store up
   * (zorargv, as the archive tool does); any other hears nothing from the
   * store, and its language block takes what the host's parameter hook
   * answers, else the built-in defaults. */
  const bool store = zorparamArgvCalled() != 0;
  auto value = [store](const char* n) -> const char* {
    if (store)
      return param(n);
    const char* h = rscphHookTable.GetParameter != nullptr ? rscphHookTable.GetParameter(n) : nullptr;
    return h != nullptr ? h : param(n);
  };
  const char* v = nullptr;
  if (store) {
    /* Only a value that a profile or the command line gives overrules the
     * environment, also one equal to the built-in default; the default
     * alone does not. */
    const char* name = "install/codepage/appl_server";
    v = param(name);
    // With ZOR_CODEPAGE=4110 and no profile entry, the built-in default is dropped here and 4110
    // stays; a profile line naming the default page explicitly would win over 4110.
    if (v != nullptr && g_fromEnv && !setBeyondDefault(name))
      v = nullptr;
    if (v != nullptr) {
      if (codePageValue(v))
        zorlcpSetCPFromProfile(v);
      else if (strncmp(v, "zorparam.c", 10) != 0)
        fprintf(stderr, "Profile parameter '%s' value '%s' format error.\n", name, v);
    }
    checkObsolete("install/codepage/db/transp", "ZORPARAM(install/codepage/db/transp) ignored",
                  "install/codepage/db/transp not used");
    checkObsolete("install/codepage/db/non_transp", "ZORPARAM(install/codepage/db/non_transp) ignored",
                  "install/codepage/db/non_transp not used");
  }
  ZorlcpLangBlock* b = zorlcpLangBlockPtr;
  // Has to follow both the environment and the profile step, since the block gets a copy that
  // later changes of g_sysCP do not reach.
  memcpy(b->sysCP, g_sysCP, 4);
  // A blank stays when no value is found, and zorlcpSystemLang then answers 'E' with 128. Only the
  // first character of the value counts.
  b->sysLang = ' ';
  if ((v = value("zcsa/system_language")) != nullptr && v[0] != '\0')
    b->sysLang = v[0];
  b->secondLang = ' ';
  if ((v = value("zcsa/second_language")) != nullptr && v[0] != '\0')
    b->secondLang = v[0];
  memset(b->installed, ' ', sizeof b->installed);
  if ((v = value("zcsa/installed_languages")) != nullptr) {
    int n = 0;
    // Blanks are dropped and the keys moved together, so "D E" is stored as "DE" with blanks after
    // it; keys beyond the 256th are ignored.
    for (const char* p = v; *p != '\0' && n < 256; ++p)
      if (*p != ' ')
        b->installed[n++] = *p;
  }
  v = value("tolv/locale_ctype");
  snprintf_sR(b->defaultLocale, sizeof b->defaultLocale, "%.255s", v != nullptr ? v : "C");
  return 0;
}

}  /* extern "C" */
