/* Code-page names: four-digit code pages to and from MIME/HTTP and Java
 * charset names and Windows code page numbers, with a small cache of
 * normalised names per table image generation. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "rscpc.h"
#include "rscpccc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "zorstr.h"

// Translates between four-character code pages and charset names or Windows numbers by scanning
// static tables. Going from page to name is a plain scan of one table. Going from name to page
// runs through nameToCP, which tries a small cache, then the table, and on a miss reports an error
// and hands back "0000". The cache is one global shared without a lock, and it is rebuilt when the
// generation read from the CCC block differs from the stored one. The HTTP variant switches to
// utf-8 where the page's own name is not suitable.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcpn.cpp#1 $ NOT thread safe";

namespace {

// A row with a null name ends a table; the scans rely on it, since no row count is passed along.
// Code pages are compared and copied as exactly four bytes.
struct RscpNameRow {
  char cp[5];
  const char* name;
};
struct RscpWinRow {
  unsigned number;
  char cp[5];
};

#include "rscpnames.inc"

const int kNameMax = 72;

struct CacheEntry {
  char name[kNameMax + 1];
  char cp[4];
};
// Entry 0 is the changing slot for the last name, and entries 1 to 8 take the preferred names of
// rebuildCache. Nine entries are just enough, so one more preferred name needs a larger array.
struct NameCache {
  CacheEntry e[9];
  int count;
  int generation;
} g_cache;

int err(int code, int line, const char* text, const char* id, const char* p1, int l1, const char* p2, int l2)
{
  return rscpe__error(code, 'C', -1, kIdent, line, line, text, id, p1, l1, p2, l2);
}

/* Lower case, cut at the first blank or the length, without '-' and '_';
 * false for names longer than the maximum. */
bool normalise(char* out, const char* name, int length)
{
  int n = 0;
  for (int i = 0; i < length && name[i] != '\0' && name[i] != ' '; ++i) {
    char c = name[i];
    if (c == '-' || c == '_')
      continue;
    // The limit counts kept characters only, so hyphens and underscores use no room. With 72
    // characters stored the terminator goes to out[72], which is why out must have kNameMax + 1
    // bytes.
    if (n >= kNameMax)
      return false;
    out[n++] = (char)tolower((unsigned char)c);
  }
  out[n] = '\0';
  return true;
}

int nameLength(const char* name, int length)
{
  if (length >= 0)
    return length;
  return (int)strlen(name);
}

bool equalNoCase(const char* a, int la, const char* b)
{
  int lb = (int)strlen(b);
  if (la != lb)
    return false;
  for (int i = 0; i < la; ++i)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
      return false;
  return true;
}

/* Entry 0 holds the last name resolved. Before the cache is first built
 * (count 0) it is written too, and the build starts it afresh. */
void remember(const char* normalised, const char* cp)
{
  snprintf_sR(g_cache.e[0].name, sizeof g_cache.e[0].name, "%s", normalised);
  memcpy(g_cache.e[0].cp, cp, 4);
}

const char* lookupName(const RscpNameRow* table, const char* cp)
{
  for (const RscpNameRow* r = table; r->name != nullptr; ++r)
    if (memcmp(r->cp, cp, 4) == 0)
      return r->name;
  return "";
}

int nameToCP(char* out4, const char* name, int length, int maxLen, const RscpNameRow* table, int noCache);

void rebuildCache(const RscpNameRow* table, int generation)
{
  (void)rscpf1t__flush_one_table("TCP00A");
  memset(&g_cache, 0, sizeof g_cache);
  // Entry 0 starts with an empty name, which the cache scan skips, so this "0000" cannot come back
  // as a hit.
  memcpy(g_cache.e[0].cp, "0000", 4);
  g_cache.count = 1;
  static const char* const kPreferred[] = {"utf16le",  "utf16be",     "utf8",        "iso88591",
                                           "iso88592", "windows1252", "windows1250", "shiftjis"};
  for (const char* p : kPreferred) {
    char cp[4];
    // The final 1 keeps nameToCP out of the cache. Without it the call could re-enter this
    // function, because the new generation is stored only at the end. A name missing from the
    // table takes no entry.
    if (nameToCP(cp, p, -1, kNameMax, table, 1) == 0) {
      CacheEntry& e = g_cache.e[g_cache.count++];
      snprintf_sR(e.name, sizeof e.name, "%s", p);
      memcpy(e.cp, cp, 4);
    }
  }
  g_cache.generation = generation;
}

int nameToCP(char* out4, const char* name, int length, int maxLen, const RscpNameRow* table, int noCache)
{
  int len = name != nullptr ? nameLength(name, length) : 0;
  char norm[kNameMax + 1];
  // A null name, one longer than maxLen or one that normalise refuses skips both cache and table
  // and ends in the reported miss. The buffer norm may be read only when normOk is true.
  bool normOk = name != nullptr && len <= maxLen && normalise(norm, name, len);
  if (!noCache && normOk) {
    const unsigned char* c = rscpGetCCC();
    int gen = c != nullptr ? cccI32(c, CCC_REORG_VERSION) : 0;
    // The count needs its own test: the global starts zeroed, so a generation of 0 would otherwise
    // pass for a cache already built.
    if (g_cache.count == 0 || gen != g_cache.generation)
      rebuildCache(table, gen);
    for (int i = 0; i < g_cache.count; ++i)
      if (g_cache.e[i].name[0] != '\0' && strcmp(g_cache.e[i].name, norm) == 0) {
        memcpy(out4, g_cache.e[i].cp, 4);
        remember(norm, out4);
        return 0;
      }
  }
  const char* candidate = nullptr;
  if (normOk) {
    for (const RscpNameRow* r = table; r->name != nullptr; ++r) {
      if (equalNoCase(name, len, r->name)) {
        memcpy(out4, r->cp, 4);
        remember(norm, out4);
        return 0;
      }
      char rn[kNameMax + 1];
      // The first row that agrees only after normalising is kept while the scan goes on, because a
      // later row equal except for case takes precedence. "UTF_8" fails equalNoCase against
      // "utf-8", but both normalise to "utf8".
      if (candidate == nullptr && normalise(rn, r->name, (int)strlen(r->name)) && strcmp(rn, norm) == 0)
        candidate = r->cp;
    }
  }
  if (candidate != nullptr) {
    memcpy(out4, candidate, 4);
    remember(norm, out4);
    return 0;
  }
  /* The no-cache flag skips only the cache look-up: every miss is
   * reported. */
  memcpy(out4, "0000", 4);
  err(RSCPEODATA, __LINE__, "Name of code page not in static mem.", "CP3", name, name != nullptr ? len : 0,
      "&F5-mem&", 8);
  return RSCPENOOBJ;
}

}  // namespace

extern "C" {

// The caller's buffer must hold the longest table name, as no size is passed. A page without a row
// gives an empty string and still returns 0.
int rscpCPToMIMEName(char* out, const char* cp)
{
  strcpy(out, lookupName(kMimeNames, cp));
  return 0;
}

int rscpCPToJavaName(char* out, const char* cp)
{
  strcpy(out, lookupName(kJavaNames, cp));
  return 0;
}

int rscpCPToMIMEName2(char* out, const char* cp) { return rscpCPToMIMEName(out, cp); }

int rscpCPToHTTPName(char* outCP, char* outName, int size, const char* cp)
{
  int kind = rscpKindiOfCP(cp);
  int result = 0;
  // Two-byte pages skip their own name and go straight to utf-8, as do names starting with "x-"
  // below. The caller must therefore send its text in outCP, which can differ from cp.
  if (kind != RSCP_CPKIND_2BYTE_BIG && kind != RSCP_CPKIND_2BYTE_LITTLE) {
    const char* name = lookupName(kMimeNames, cp);
    if (name[0] != '\0') {
      int len = (int)strlen(name);
      if (size < len + 1) {
        char p[40];
        snprintf_sR(p, sizeof p, "%d&<&%d&", len, size);
        return err(RSCPETOOLONG, __LINE__, "param too short for HTTP name", "F12", p, -1, nullptr, 0);
      }
      if (strncmp(name, "x-", 2) != 0) {
        memcpy(outName, name, (size_t)len + 1);
        memcpy(outCP, cp, 4);
        return 0;
      }
    }
  }
  // The text "utf-8" with its terminator takes six bytes, so a size of 5 is refused.
  if (size > 5) {
    strcpy(outName, "utf-8");
    memcpy(outCP, "4110", 4);
    return result;
  }
  char p[40];
  snprintf_sR(p, sizeof p, "5&<&%d&", size);
  return err(RSCPETOOLONG, __LINE__, "param too short for \"utf-8\"", "F12", p, -1, nullptr, 0);
}

int rscpNameToCP(char* out4, const char* name, int length, int maxLen, const void* table, int noCache)
{
  return nameToCP(out4, name, length, maxLen, table != nullptr ? static_cast<const RscpNameRow*>(table) : kMimeNames,
                  noCache);
}

int rscpMIMENameToCP(char* out4, const char* name, int length)
{
  return nameToCP(out4, name, length < 0 ? -1 : length, kNameMax, kMimeNames, 0);
}

int rscpCharsetToCP(char* out4, const char* name, int length)
{
  if (name != nullptr) {
    int len = length == -1 ? (int)strlen(name) : length;
    // Only the exact lower-case spelling is answered here; "UTF-8" takes the full lookup.
    if (len == 5 && strncmp(name, "utf-8", 5) == 0) {
      memcpy(out4, "4110", 4);
      return 0;
    }
  }
  return rscpMIMENameToCP(out4, name, length < -1 ? -1 : length);
}

int rscpWinCPToCP(char* out4, unsigned number)
{
  for (const RscpWinRow& r : kWindowsNumbers)
    if (r.number == number) {
      memcpy(out4, r.cp, 4);
      return 0;
    }
  memcpy(out4, "0000", 4);
  char p[16];
  snprintf_sR(p, sizeof p, "%u", number);
  return err(RSCPEODATA, __LINE__, "Windows code page number not in TCP00A or static mem.", "CP3", p, -1,
             "&rscpcpn&", 9);
}

/* Rows of the name tables for callers that list them: 0 MIME, 1 Java. */
int rscpNameTableRow(int table, int index, char* out4, const char** name)
{
  const RscpNameRow* t = table == 0 ? kMimeNames : kJavaNames;
  // Walking to the end mark makes a negative or too large index return 0 with the outputs
  // untouched, so a caller can count up from 0 until it gets 0.
  for (int i = 0; t[i].name != nullptr; ++i)
    if (i == index) {
      memcpy(out4, t[i].cp, 4);
      *name = t[i].name;
      return 1;
    }
  return 0;
}

}  /* extern "C" */
