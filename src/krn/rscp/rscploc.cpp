/* Locales of the code-page library: the reader of the TCP0C locale dump
 * (platform, language, country, modifier -> code page and locale name),
 * the locale and code page of a language, the switch of the process to
 * them, and the substitutes of the database tables this build does not
 * reach. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "rscpc.h"
#include "rscpccc.h"
#include "rscpcdiag.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscplang.h"
#include "rstrio.h"
#include "zorparam.h"
#include "zorstr.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscploc.cpp#1 $ NOT thread safe";

namespace {

int err(int code, int mask, int line, const char* text, const char* id, const char* p1 = nullptr, int l1 = 0,
        const char* p2 = nullptr, int l2 = 0)
{
  return rscpe__error(code, 'C', mask, kIdent, line, line, text, id, p1, l1, p2, l2);
}

/* ---- dump reader state -------------------------------------------------- */

struct Filter {
  bool on;
  char text[32];
};

struct Reader {
  FILE* file;
  char delim;
  int line;
  int hits;
  Filter platform, langs, country, modifier;
  bool picked;      /* the library chose the name (TCP0C.DAT), not a caller */
  long budget;      /* bytes of the dump still to be read (picked only) */
  int formatErrors; /* told of this dump */
  char path[256];   /* for messages */
  char buf[500];
  char copy[500];
  const char* tok[8]; /* tokens of the last row handed out, and their count */
  int ntok;
} g_rd;

/* The dump that could not be opened last (plain C memory, or null), and
 * why: told only once. */
char* g_missingPath = nullptr;
int g_missingErrno = 0;

bool isMissingPath(const char* path) { return g_missingPath != nullptr && strcmp(g_missingPath, path) == 0; }

/* Remembers the path; without memory it is simply told again next time. */
void setMissingPath(const char* path)
{
  free(g_missingPath);
  g_missingPath = path != nullptr ? strdup(path) : nullptr;
}

const size_t kLinePiece = 497;

/* A TCP0C dump maps platform, language, country and modifier to a code
 * page and a locale name, one row a line of at most 497 characters; a dump
 * of every row of the maker's table is some thousand rows of about 40. 1 MiB
 * holds more than 2,000 rows of the longest kind. The TCP0C.DAT that the
 * library picks from the working folder by itself is judged by that: a
 * larger file, or one that is not a regular file (a fifo would stop the
 * reader, a device would be read without end), is no such dump: it is not
 * read, or not read further when it grows past the bound, and that is told
 * in one line. A path a caller names is the caller's choice: it is read
 * whatever it is (a pipe, a long file of comments), a line piece at a time,
 * so it never needs more memory than one line. */
const long kDumpMaxSize = 1L << 20;

/* Format errors told of one dump; after them one line says that the
 * further ones are not shown, so that a file of junk does not flood the
 * output. */
const int kFormatErrorsTold = 20;

int setFilter(Filter& f, const char* text, size_t max)
{
  f.on = false;
  if (text == nullptr)
    return 0;
  size_t n = strlen(text);
  if (n > max)
    return 3;
  memcpy(f.text, text, n);
  f.text[n] = '\0';
  f.on = true;
  return 0;
}

/* Reads one line piece as fgets would: at most 497 characters, with the
 * line feed when it ends the piece. 1 read, 0 at the end, -1 on a read
 * error or when the picked dump goes on past its bound (errno tells
 * which). The bytes are taken from the stream's buffer under one lock. */
int readPiece(char* buf)
{
  size_t n = 0;
  int ch = 0;
  const int saved = errno;
  errno = 0;
  FILE* f = g_rd.file;
  bool over = false;
  flockfile(f);
  while (n < kLinePiece && (ch = getc_unlocked(f)) != EOF) {
    if (g_rd.picked && g_rd.budget <= 0) {
      over = true;
      break;
    }
    --g_rd.budget;
    buf[n++] = (char)ch;
    if (ch == '\n')
      break;
  }
  const bool failed = ch == EOF && ferror_unlocked(f);
  funlockfile(f);
  buf[n] = '\0';
  if (over) {
    errno = EFBIG;
    return -1;
  }
  if (failed) {
    if (errno == 0)
      errno = EIO;
    return -1;
  }
  errno = saved;
  return n > 0 ? 1 : 0;
}

/* Why a dump is not read (further), in one line on standard error. */
void tellNotRead(const char* path, int line, int error)
{
  char text[PATH_MAX + 200];
  rstrNotReadText(text, sizeof text, path, line, error, kDumpMaxSize);
  fprintf(stderr, "%s\n", text);
}

/* The line without its end: LF, or CR LF as written on other systems. */
void cutLineEnd(char* line)
{
  char* nl = strchr(line, '\n');
  if (nl != nullptr)
    *nl = '\0';
  size_t n = strlen(line);
  if (n > 0 && line[n - 1] == '\r')
    line[n - 1] = '\0';
}

void closeDump()
{
  if (g_rd.file != nullptr)
    fclose(g_rd.file);
  g_rd.file = nullptr;
}

/* Trailing blanks are insignificant on either side. */
bool sameField(const char* token, const char* filter) { return rscpStrCmpTrailBlanks(token, filter) == 0; }

/* ---- the locale dump as read for look-ups -------------------------------- */

/* The rows of TCP0C.DAT, read once per change of the
 * file: a look-up for every language then reads it once, and each format
 * error is reported once. */
struct DumpRow {
  std::string platform, lang, country, modifier, cp, locale;
  int fields; /* how many the row has; the missing ones are empty */
};

struct DumpCache {
  bool known = false; /* the fields below describe a file seen */
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0}, ctime = {0, 0};
  int openResult = 1;  /* 0 read; else the reader's result */
  int openErrno = 0;
  std::vector<DumpRow> rows;
} g_dump;

bool sameStat(const struct stat& st)
{
  return g_dump.known && st.st_dev == g_dump.dev && st.st_ino == g_dump.ino && st.st_size == g_dump.size &&
         st.st_mtim.tv_sec == g_dump.mtime.tv_sec && st.st_mtim.tv_nsec == g_dump.mtime.tv_nsec &&
         st.st_ctim.tv_sec == g_dump.ctime.tv_sec && st.st_ctim.tv_nsec == g_dump.ctime.tv_nsec;
}

int openDump(const char* path, const char* platform, const char* langList, const char* country,
             const char* modifier, RscpPlatformProvider provider, bool picked);

/* Brings the cache up to the file; false when there is no usable dump
 * (errno then tells why the file could not be opened, or 0). */
bool refreshDump(const char* path)
{
  struct stat st;
  if (stat(path, &st) == 0 && sameStat(st)) {
    errno = g_dump.openErrno;
    return g_dump.openResult == 0;
  }
  g_dump.known = false;
  g_dump.rows.clear();
  g_dump.openResult = openDump(path, nullptr, nullptr, nullptr, nullptr, nullptr, true);
  g_dump.openErrno = g_dump.openResult == 1 ? errno : 0;
  if (g_dump.openResult == 1)
    return false;
  /* The opened file is the one remembered, whatever happened to the name
   * in between. */
  if (g_rd.file != nullptr ? fstat(fileno(g_rd.file), &st) != 0 : stat(path, &st) != 0) {
    closeDump();
    return false;
  }
  g_dump.known = true;
  g_dump.dev = st.st_dev;
  g_dump.ino = st.st_ino;
  g_dump.size = st.st_size;
  g_dump.mtime = st.st_mtim;
  g_dump.ctime = st.st_ctim;
  if (g_dump.openResult != 0)
    return false;
  try {
    while (rscpTCP0CDumpNext(nullptr, nullptr, nullptr, nullptr, nullptr) == 0) {
      /* A row with fewer or more than seven fields is a format error
       * (already told) and is still judged with the fields it has: the
       * missing ones are empty. */
      const char* const* t = g_rd.tok;
      auto field = [&](int k) { return std::string(k < g_rd.ntok && t[k] != nullptr ? t[k] : ""); };
      g_dump.rows.push_back(DumpRow{field(0), field(1), field(2), field(3), field(4), field(6), g_rd.ntok});
    }
  } catch (...) {
    /* Memory ran out: no usable dump, and the file is read again next time. */
    closeDump();
    g_dump.known = false;
    g_dump.rows.clear();
    errno = ENOMEM;
    return false;
  }
  errno = 0;
  return true;
}

/* ---- locale switch state ------------------------------------------------- */

struct LocaleState {
  bool first;
  char lastLang;
  char lastCP[5];
  int lastResult;
  int oldcache; /* -1 not read */
} g_ls = {true, 0, "", 0, -1};

/* Copies a token into a blank-padded field. */
void padField(char* field, int width, const char* token)
{
  int n = token != nullptr ? (int)strlen(token) : 0;
  if (n > width)
    n = width;
  memset(field, ' ', (size_t)width);
  if (n > 0)
    memcpy(field, token, (size_t)n);
}

/* The field without trailing blanks into a terminated text. */
void trimmed(char* out, const char* field, int width)
{
  int n = width;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0'))
    --n;
  memcpy(out, field, (size_t)n);
  out[n] = '\0';
}

void cpString5(char* out, const char* cp) { trimmed(out, cp, 4); }

void noDBLine(const char* name)
{
  fprintf(stderr, "%s: If there is no database, then there is no table UMGCCTL.\n", name);
}

/* A caller's own dump path is opened as it is named (a pipe is read); a
 * directory cannot be opened as a dump (EISDIR). */
FILE* openCallersDump(const char* path)
{
  FILE* f = fopen(path, "r");
  struct stat st;
  if (f != nullptr && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

/* Opens a dump (see rscpTCP0CDumpOpen); picked: the name is the one the
 * library chose itself, which must be a regular file within the bound. */
int openDump(const char* path, const char* platform, const char* langList, const char* country,
             const char* modifier, RscpPlatformProvider provider, bool picked)
{
  closeDump();
  g_rd.platform.on = false;
  if (platform != nullptr) {
    if (strlen(platform) > 16)
      return 3;
    if (strcmp(platform, ".") == 0) {
      if (provider == nullptr)
        return 3;
      char p17[17], s1[20], s2[20];
      memset(p17, 0, sizeof p17);
      provider(p17, s1, s2);
      p17[16] = '\0';
      setFilter(g_rd.platform, p17, 16);
    } else {
      setFilter(g_rd.platform, platform, 16);
    }
  }
  if (setFilter(g_rd.langs, langList, 30) != 0 || setFilter(g_rd.country, country, 3) != 0 ||
      setFilter(g_rd.modifier, modifier, 16) != 0)
    return 3;
  g_rd.hits = 0;
  g_rd.picked = picked;
  g_rd.budget = kDumpMaxSize;
  g_rd.formatErrors = 0;
  snprintf_sR(g_rd.path, sizeof g_rd.path, "%s", path);
  g_rd.file = picked ? rstrOpenRegular(path, kDumpMaxSize) : openCallersDump(path);
  if (g_rd.file == nullptr) {
    /* The optional file the library picks, missing or no dump to read, is
     * told once, not at every look; a caller's own path at every open. */
    const int e = errno;
    if (!picked) {
      perror(path);
    } else if (e != g_missingErrno || !isMissingPath(path)) {
      if (e == EINVAL || e == EISDIR || e == EFBIG)
        tellNotRead(path, 0, e);
      else
        perror(path);
      setMissingPath(path);
      g_missingErrno = e;
    }
    errno = e;
    return 1;
  }
  if (isMissingPath(path))
    setMissingPath(nullptr);
  g_rd.line = 1;
  int got = readPiece(g_rd.buf);
  if (got <= 0) {
    if (got < 0)
      tellNotRead(path, 1, errno);
    else
      fprintf(stderr, "%s is empty\n", path);
    closeDump();
    return 2;
  }
  g_rd.delim = g_rd.buf[0];
  cutLineEnd(g_rd.buf);
  if (g_rd.delim != '\0' && strncmp(g_rd.buf + 1, "TCP0C", 5) == 0 && g_rd.buf[6] == '\0')
    return 0;
  fprintf(stderr, "%s is not a TCP0C dump\n", path);
  closeDump();
  return 2;
}

}  // namespace

extern "C" {

/* ---- TCP0C dump reader -------------------------------------------------- */


int rscpTCP0CDumpOpen(const char* path, const char* platform, const char* langList, const char* country,
                      const char* modifier, RscpPlatformProvider provider)
{
  return openDump(path, platform, langList, country, modifier, provider, false);
}

int rscpTCP0CDumpNext(const char** lang, const char** country, const char** modifier, const char** cp,
                      const char** locale)
{
  if (g_rd.file == nullptr)
    return -1;
  for (;;) {
    ++g_rd.line;
    int got = readPiece(g_rd.buf);
    if (got <= 0) {
      if (got < 0)
        tellNotRead(g_rd.path, g_rd.line, errno);
      closeDump();
      return g_rd.hits > 0 ? g_rd.hits : -1;
    }
    if (g_rd.buf[0] == '#')
      continue;
    cutLineEnd(g_rd.buf);
    memcpy(g_rd.copy, g_rd.buf, sizeof g_rd.copy);
    const char* tok[8] = {nullptr};
    int n = 0;
    char* p = g_rd.buf;
    for (;;) {
      while (*p == g_rd.delim && *p != '\0')
        ++p;
      if (*p == '\0')
        break;
      if (n < 8)
        tok[n] = p;
      ++n;
      while (*p != g_rd.delim && *p != '\0')
        ++p;
      if (*p == '\0')
        break;
      *p++ = '\0';
    }
    /* Of the picked dump only the first format errors are told; a caller's
     * dump gets every one. */
    if (n != 7 && (!g_rd.picked || ++g_rd.formatErrors <= kFormatErrorsTold))
      fprintf(stderr, "format error in line %d:\n%s\n", g_rd.line, g_rd.copy);
    else if (n != 7 && g_rd.formatErrors == kFormatErrorsTold + 1)
      fprintf(stderr, "%s: further format errors from line %d on are not shown\n", g_rd.path, g_rd.line);
    bool pass = true;
    if (g_rd.platform.on)
      pass = tok[0] != nullptr && sameField(tok[0], g_rd.platform.text);
    if (pass && g_rd.langs.on)
      pass = tok[1] != nullptr && tok[1][0] != '\0' && strchr(g_rd.langs.text, tok[1][0]) != nullptr;
    if (pass && g_rd.country.on)
      pass = tok[2] != nullptr && sameField(tok[2], g_rd.country.text);
    if (pass && g_rd.modifier.on)
      pass = tok[3] != nullptr && sameField(tok[3], g_rd.modifier.text);
    if (!pass)
      continue;
    ++g_rd.hits;
    memcpy(g_rd.tok, tok, sizeof g_rd.tok);
    g_rd.ntok = n;
    /* A field the row does not have is an empty text. */
    auto field = [&](int k) { return tok[k] != nullptr ? tok[k] : ""; };
    if (lang)
      *lang = field(1);
    if (country)
      *country = field(2);
    if (modifier)
      *modifier = field(3);
    if (cp)
      *cp = field(4);
    if (locale)
      *locale = field(6);
    return 0;
  }
}

void rscpTCP0CDumpClose(void) { closeDump(); }

/* ---- locales ------------------------------------------------------------ */

int read_TCP0C(RscpLocaleReq* req, int mask)
{
  char platform[17], country[4], modifier[9];
  trimmed(platform, req->platform, 16);
  trimmed(country, req->country, 3);
  trimmed(modifier, req->modifier, 8);
  /* Every field of the request is a filter: a blank field matches only a
   * blank field of a row. */
  int savedErrno = 0;
  if (refreshDump("TCP0C.DAT")) {
    for (const DumpRow& r : g_dump.rows) {
      /* A filter passes only a field the row has (platform, language,
       * country and modifier are its first four). */
      if (r.fields < 4 || !sameField(r.platform.c_str(), platform) || r.lang[0] != req->lang || req->lang == '\0' ||
          !sameField(r.country.c_str(), country) || !sameField(r.modifier.c_str(), modifier))
        continue;
      padField(req->country, 3, r.country.c_str());
      padField(req->modifier, 8, r.modifier.c_str());
      padField(req->cp, 4, r.cp.c_str());
      snprintf_sR(req->locale, sizeof req->locale, "%.255s", r.locale.c_str());
      return 0;
    }
  } else {
    savedErrno = errno;
  }
  rscphHookTable.SyslogRaw("TCP0C.DAT", 9);
  char p[40];
  snprintf_sR(p, sizeof p, "%d&TCP0C&", savedErrno);
  return err(RSCPENOOBJ, mask, __LINE__, "Cannot read TCP0C file", "CQA", p, -1);
}

int rscplocFindLocale(char key, int mode, char* cp5, char* locale256, int mask, int countrySource)
{
  if (mode <= 1) {
    char cp[4], name[256];
    name[0] = '\0';
    if (langMBCPMap(key, cp, name, countrySource) == 0) {
      if (cp5 != nullptr) {
        memcpy(cp5, cp, 4);
        cp5[4] = '\0';
      }
      if (locale256 != nullptr)
        snprintf_sR(locale256, 256, "%s", name);
      return 0;
    }
  }
  RscpLocaleReq req;
  memset(&req, 0, sizeof req);
  padField(req.platform, 16, nullptr);
  if (zorlcpLangBlockPtr != nullptr) {
    char plat[17];
    trimmed(plat, zorlcpLangBlockPtr->platform, 16);
    padField(req.platform, 16, plat);
  }
  req.lang = key;
  memset(req.country, ' ', 3);
  RscphTraceText trace = rscph_GetTraceText();
  if (mode <= 1) {
    if (countrySource == 1 || countrySource == 2) {
      const unsigned char* c = rscpGetCCC();
      if (c != nullptr)
        memcpy(req.country, c + CCC_DEFAULT_COUNTRY, 3);
    } else if (rscpldc_lookup_default_country(req.country, -1) != 0) {
      memset(req.country, ' ', 3);
      trace(2, kIdent, __LINE__, "Cannot read default country", -1);
    }
  } else {
    trace(2, kIdent, __LINE__, "ignore default country and try TCP0C with '   '", -1);
  }
  memset(req.modifier, ' ', 8);
  if (read_TCP0C(&req, mask) == 0) {
    if (cp5 != nullptr) {
      memcpy(cp5, req.cp, 4);
      cp5[4] = '\0';
    }
    if (locale256 != nullptr)
      snprintf_sR(locale256, 256, "%.255s", req.locale);
  } else {
    if (cp5 != nullptr)
      memcpy(cp5, "0000", 5);
    if (locale256 != nullptr)
      strcpy(locale256, "C");
  }
  return 0;
}

int rscplocFindLocaleWrap(char key, int mode, char* cp5, char* locale256, int mask)
{
  return rscplocFindLocale(key, mode, cp5, locale256, mask, 0);
}

void rscpclsResetForTest(void)
{
  g_ls.first = true;
  g_ls.lastLang = 0;
  g_ls.lastCP[0] = '\0';
  g_ls.lastResult = 0;
  g_ls.oldcache = -1;
}

int rscpcls__codepage_and_locale_set(char key, int skipTCP09, int mask, int countrySource)
{
  char ctx[64];
  ctx[0] = 0;
  bool trace = rscphTraceOn() != 0;
  if (trace)
    rscph_GetTraceEnter()("rscpcls__codepage_and_locale_set", -1, &key, 1, ctx);
  auto leave = [&](int rc) {
    if (trace)
      rscph_GetTraceLeave()(rc, nullptr, 0, ctx);
    return rc;
  };
  if (g_ls.oldcache < 0) {
    /* From the store only in a program that set it up (zorargv): any
     * other hears nothing from it. */
    const char* v = zorparamArgvCalled() ? zorparamGetValue("rscp/rscploc/oldcache") : nullptr;
    g_ls.oldcache = v != nullptr && (v[0] == '1' || v[0] == 'Y' || v[0] == 'y') ? 1 : 0;
  }
  char curLang = ' ', curCP[8] = "";
  if (g_ls.first) {
    g_ls.first = false;
    zorlcpGetTextEnv(&g_ls.lastLang, g_ls.lastCP, nullptr, nullptr);
    g_ls.lastResult = 0;
  }
  zorlcpGetTextEnv(&curLang, curCP, nullptr, nullptr);
  if (g_ls.oldcache == 1 && key == g_ls.lastLang && strcmp(curCP, g_ls.lastCP) == 0) {
    rscpe__clear_stack();
    return leave(g_ls.lastResult);
  }
  if (!skipTCP09) {
    char lc[5] = {key, curCP[0], curCP[1], curCP[2], curCP[3]};
    if (rscplocCheckTCP09(lc, -1) == 0) {
      g_ls.lastLang = key;
      return leave(0);
    }
  }
  char cp[5], locale[256];
  for (int attempt = 1; attempt <= 2; ++attempt) {
    rscplocFindLocale(key, attempt, cp, locale, mask, countrySource);
    int rc = zorlcpSetTextEnv(key, cp, cp, locale);
    if (rc == 0) {
      g_ls.lastLang = key;
      cpString5(g_ls.lastCP, cp);
      g_ls.lastResult = 0;
      return leave(0);
    }
    if (attempt == 2 && rc == 4)
      rscpe__propagate_next();
    char p[340];
    snprintf_sR(p, sizeof p, "%.*s&%.*s&%.50s&%.*s&", 1, &key, 4, cp, locale, 4, cp);
    int r = err(RSCPENOOBJ, mask, __LINE__, "setlocale() failed", "CPG", p, -1);
    if (attempt == 2) {
      g_ls.lastLang = '?';
      g_ls.lastResult = 1;
      return leave(r);
    }
  }
  return leave(1);
}

int rscpclsSetForLang(char key, int skipTCP09, int mask)
{
  return rscpcls__codepage_and_locale_set(key, skipTCP09, mask, 0);
}

int rscpclsSetAndStore(char key, int skipTCP09)
{
  int rc = rscpcls__codepage_and_locale_set(key, skipTCP09, -1, 0);
  if (rc == 0)
    zorlcpStoreTextEnvCP();
  return rc;
}

/* ---- database substitutes ---------------------------------------------- */

static int noUmgSetting(const char* name, int* out)
{
  if (out != nullptr)
    *out = 1;
  noDBLine(name);
  return err(RSCPEODATA, -1, __LINE__, "no DB => no UMGSETTING(S)", "CQB", "UMGSETTING(S)", -1);
}

int rscpumgGetExportToSw(int* out) { return noUmgSetting("rscpumgGetExportToSw", out); }
int rscpumgGetM5transSw(int* out) { return noUmgSetting("rscpumgGetM5transSw", out); }

int rscpumgGetFallBackCP(char* out4)
{
  int rc = noUmgSetting("rscpumgGetFallBackCP", nullptr);
  if (out4 != nullptr)
    (void)zorlcpCurrentCP(out4);
  return rc;
}

int rscpumgReadUMGCCTL(void*, void*, void*, void*, void*, void*, void*, int* out)
{
  if (out != nullptr)
    *out = 1;
  return err(RSCPENOOBJ, -1, __LINE__, "no DB => no UMGCCTL", "CQB", "UMGCCTL", -1);
}

int rscpumgCheckUMGCCTL(RscphWriter writer)
{
  int rc = err(RSCPEODATA, -1, __LINE__, "no DB => no UMGCCTL", "CQB", "UMGCCTL", -1);
  if (writer != nullptr)
    writer("no DB => no UMGCCTL", 19);
  return rc;
}

void rscpumgDumpUMGCCTL(RscphWriter writer)
{
  if (writer == nullptr)
    return;
  static const char a[] = "As there is no database connect included in this module,";
  static const char b[] = "  the cache for UMGCCTL is empty.";
  writer(a, (int)sizeof a - 1);
  writer(b, (int)sizeof b - 1);
}

int rscplocCheckTCP09(const char*, int mask)
{
  return err(RSCPENOOBJ, mask, __LINE__, "No database, no TCP09", "F12", "TCP09", -1);
}

int rscplocPairInfo(const void*, char* record, int* flag)
{
  if (flag != nullptr)
    *flag = 1;
  if (record != nullptr)
    record[0] = 0;
  return 0;
}

int rscplocLangListNoDB(char* buffer, int length)
{
  if (length <= 0)
    return RSCPETOOLONG;
  memset(buffer, ' ', (size_t)length);
  buffer[0] = 'E';
  return RSCPENOOBJ;
}

int rscplocFallbackCP(char* out4, int* flag)
{
  if (flag != nullptr)
    *flag = 1;
  return zorlcpCurrentCP(out4);
}

int rscplocReadUMGLANGCP(void) { return 0; }
int rscplocApplyUMGLANGCP(void) { return 0; }
int rscplocReadUMGCCTLCPs(void) { return 0; }
int rscplocNoDBStep1(void) { return 0; }
int rscplocNoDBStep2(void) { return 0; }

}  /* extern "C" */
