/* Database code pages and the migration language map: the code pages the
 * database uses, every known language's position among them and a
 * fallback code page, built once per table image and mode and cached in
 * the image. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscplang.h"
#include "zorstr.h"

// Works out which code pages the database uses, which languages are known and which code page
// serves each one, then hands all of it to the caller together with a fallback code page. One
// function does the work and the exported variants forward to it with fixed arguments. It first
// tries a cache slot chosen by mode; on a miss it asks the provider, merges the language lists,
// resolves code pages, picks the fallback, fills the caller's buffers and finally stores the
// result under a lock. Resolving a language may switch the current text environment for a while,
// so the saved one has to be put back before the fallback is chosen.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscploc.cpp#2 $ NOT thread safe";

namespace {

// The value from the error call is handed back so that a caller can report and return in one
// statement. The line is passed in because __LINE__ expanded here would name this helper.
int report(int code, int line, const char* text, const char* id)
{
  return rscpe__error(code, 'C', -1, kIdent, line, line, text, id, nullptr, 0, nullptr, 0);
}

struct Out {
  RscphWriter w;
  bool progress;
  // A null writer silences everything; otherwise a message goes out when it is marked always or
  // when progress is on. The format attribute counts the implicit object as argument 1, hence 3
  // and 4.
  void operator()(bool always, const char* fmt, ...) __attribute__((format(printf, 3, 4)))
  {
    if (w == nullptr || (!always && !progress))
      return;
    char buf[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf_sR(buf, sizeof buf, fmt, ap);
    va_end(ap);
    w(buf, (int)strnlenR(buf, sizeof buf));
  }
};

// Mode 2 has the second slot and every other mode shares the first, so the two kinds of answer do
// not overwrite each other.
unsigned char* slotOf(unsigned char* c, int mode) { return c + CCC_DBM_SLOTS + CCC_DBM_SLOT_SIZE * (mode == 2 ? 1 : 0); }

// Kept between calls and passed by address to the reorganisation check.
int g_generation = 0;

}  // namespace

extern "C" {

// fallback4, cpCount and langCount may be null; cps and map must be valid when their capacity is
// positive and there is data to copy. The counts are zeroed early, so most failures leave them at
// 0, but a failure from the mode 2 tables or the final lock comes after the outputs are filled.
int GetDBMigrateCodePagesLangs9(char* fallback4, char* cps, int cpCapacity, int* cpCount, RscpLangMapEntry* map,
                                int mapCapacity, void*, void*, int* langCount, RscphWriter writer, int mode)
{
  int rc = rscpi_init_just_in_case("GetDBMigrateCodePagesLangs9");
  if (rc != 0)
    return rc;
  if (cpCount)
    *cpCount = 0;
  if (langCount)
    *langCount = 0;
  // The limit equals the size of the local work table and is checked before the cache, so 257 is
  // refused even if a cached answer exists.
  if (mapCapacity > 256)
    return rscpe__error(RSCPEINVAL, 'C', -1, kIdent, __LINE__, __LINE__, "Too large language map", "CPG", nullptr, 0,
                        nullptr, 0);
  int opt19 = 0;
  // Progress output is also switched on when the option cannot be read.
  Out out{writer, rscpgo_get_option(19, &opt19) != 0 || opt19 != 0};
  if (mode == 0) {
    int sw = 0;
    (void)rscpumgGetM5transSw(&sw);
    mode = 1;
  }
  unsigned char* c = nullptr;
  rc = rscpcr_check_reorg(&c, &g_generation);
  if (rc != 0)
    return rc;
  unsigned char* slot = slotOf(c, mode);
  /* A cached answer serves only a caller with room for all its code pages;
   * any other asks the provider again and learns why it cannot have them. */
  if (cccI32(slot, 0) != 0 && cpCapacity >= cccI32(slot, 8)) {
    // Slot layout, in bytes: 0 valid flag, 4 offset of the code pages, 8 their number, 12
    // fallback, 16 offset of the map, 20 number of languages. Both offsets count from the start of
    // the cache, not from the slot.
    int n = cccI32(slot, 8), m = cccI32(slot, 20);
    if (fallback4)
      memcpy(fallback4, slot + 12, 4);
    int nc = n < cpCapacity ? n : cpCapacity;
    if (nc > 0)
      memcpy(cps, c + cccI32(slot, 4), (size_t)(4 * nc));
    if (cpCount)
      *cpCount = n;
    int nm = m < mapCapacity ? m : mapCapacity;
    if (nm > 0)
      memcpy(map, c + cccI32(slot, 16), (size_t)(8 * nm));
    // The full number is reported even if the map was cut: with 40 languages and room for 30, 30
    // entries are copied and 40 is returned, without an error.
    if (langCount)
      *langCount = m;
    return 0;
  }

  /* Database code pages, at most as many as the caller has room for: a
   * provider that cannot give them all fails the call. */
  char dbcps[50 * 4];
  int ncp = 0;
  // The capacity is clamped to 0..50 to fit dbcps: -5 asks for 0, 30 for 30 and 80 for 50.
  int n = zorlcpGetDBCodePages(dbcps, cpCapacity < 0 ? 0 : cpCapacity < 50 ? cpCapacity : 50, &ncp);
  if (n != 0) {
    char t[60];
    snprintf_sR(t, sizeof t, "GetDBCodePages returned %d", n);
    return report(RSCPEINVAL, __LINE__, t, "CPG");
  }
  if (ncp > 50)
    ncp = 50;

  /* Languages from four lists. */
  RscpLangMapEntry entries[256];
  int count = 0;
  int (*const lists[4])(char*, int) = {rscplocLangListNoDB, zorlcpLangList1, zorlcpLangList2, rscpmiLanguageList};
  const unsigned char flags[4] = {1, 2, 4, 8};
  int results[4];
  char list[256];
  for (int i = 0; i < 4; ++i) {
    // Blanks mark unused positions, which the scan below skips along with NUL bytes.
    memset(list, ' ', sizeof list);
    results[i] = lists[i](list, sizeof list);
    if (results[i] != 0)
      continue;
    for (char k : list) {
      if (k == ' ' || k == '\0')
        continue;
      int j = 0;
      while (j < count && entries[j].lang != k)
        ++j;
      if (j == count) {
        if (count >= 256)
          continue;
        // Index -1 means that no database code page has been matched yet.
        entries[count] = RscpLangMapEntry{k, 0, {0, 0}, -1};
        ++count;
      }
      // A language found in several lists keeps one entry with the bits combined: first and third
      // list give 1 | 4 = 5.
      entries[j].flags |= flags[i];
    }
  }
  // A single failing list only loses its flag bit; the call fails only when all four do.
  if (results[0] != 0 && results[1] != 0 && results[2] != 0 && results[3] != 0) {
    char t[80];
    snprintf_sR(t, sizeof t, "rscpGet*LangList returned %d/%d/%d/%d", results[0], results[1], results[2], results[3]);
    return report(RSCPEINVAL, __LINE__, t, "CPG");
  }

  /* A code page per language. */
  bool saved = false, switched = false, savedOk = true;
  char savedLang = 0, savedCP[8] = "", savedLocale[256] = "";
  for (int i = 0; i < count; ++i) {
    char key = entries[i].lang;
    char cp[4];
    if (langMBCPMap(key, cp, nullptr, 0) == 0) {
      out(false, "GetDBMigrateCodePagesLangs->rscpGetCodePageForLanguage('%c') -> '%*.*s'.", key, 4, 4, cp);
    } else {
      // The environment is saved once, before the first switch. If saving fails nothing is
      // switched, since it could not be restored; such languages keep -1, while those the direct
      // map knows are still resolved.
      if (!saved) {
        saved = true;
        savedOk = zorlcpGetTextEnv(&savedLang, savedCP, savedLocale, nullptr) == 0;
      }
      if (!savedOk) {
        out(true, "GetDBMigrateCodePagesLangs->zorclcl_cur_lang_cp_loc failed. Don't look further.");
        continue;
      }
      if (rscpclsSetForLang(key, 1, -1) != 0) {
        out(false, "GetDBMigrateCodePagesLangs->rscpcls_codepage_and_locale_set('%c') failed.", key);
        continue;
      }
      switched = true;
      out(false, "GetDBMigrateCodePagesLangs->rscpcls_codepage_and_locale_set('%c').", key);
      if (zorlcpCurrentCP(cp) != 0)
        continue;
    }
    for (int j = 0; j < ncp; ++j)
      if (memcmp(dbcps + 4 * j, cp, 4) == 0) {
        entries[i].cpIndex = j;
        break;
      }
  }
  if (switched && savedLang != 0 && savedLang != ' ') {
    char cp4[4] = {' ', ' ', ' ', ' '};
    // Blank padding keeps the code page at four bytes without a NUL when the saved text is
    // shorter.
    memcpy(cp4, savedCP, strnlen(savedCP, 4));
    zorlcpSetTextEnv(savedLang, cp4, cp4, savedLocale);
  } else {
    out(false, "GetDBMigrateCodePagesLangs setting any locale.");
  }

  char fallback[4];
  int result = 0;
  if (mode == 2) {
    out(false, "GetDBMigrateCodePagesLangs: reading UMGLANGCP, UMGLNOCP:");
    result = rscplocReadUMGLANGCP();
    if (result == 0)
      result = rscplocApplyUMGLANGCP();
    static const char* const kCounters[] = {"  matches           :%3d", "  language re-mapped:%3d",
                                            "  languages added   :%3d", "  code pages added  :%3d",
                                            "  language ambiguous:%3d", "  languages removed :%3d"};
    for (const char* f : kCounters)
      out(false, f, 0);
    if (result == 0) {
      int u = rscpumgCheckUMGCCTL(nullptr);
      if (u == 0) {
        out(false, "GetDBMigrateCodePagesLangs: reading UMGCCTL:");
        rscplocReadUMGCCTLCPs();
        out(false, "  code pages added  :%3d", 0);
      } else if (u != RSCPEODATA) {
        // RSCPEODATA counts as nothing to read; other errors become the return code and prevent
        // caching, yet the outputs are still filled.
        result = u;
      }
    }
    int fb = rscpumgGetFallBackCP(fallback);
    if (fb != 0) {
      out(false, "  rscpumgGetFallBackCP -> %d", fb);
      (void)zorlcpCurrentCP(fallback);
    }
  } else {
    out(false, "GetDBMigrateCodePagesLangs uses TCP0D, TCPDB, TCP0C.");
    // 'E' stands if the call leaves the variable untouched.
    char def = 'E';
    (void)rscpmiDefaultLanguage(&def);
    int j = 0;
    while (j < count && entries[j].lang != def)
      ++j;
    // With index 2, for example, bytes 8 to 11 of dbcps become the fallback. A default language
    // that is missing or unmatched falls back to the current code page.
    if (j < count && entries[j].cpIndex >= 0 && entries[j].cpIndex < ncp) {
      memcpy(fallback, dbcps + 4 * entries[j].cpIndex, 4);
    } else {
      if (j == count)
        out(false, "Cannot find default language in list of %d languages", count);
      (void)zorlcpCurrentCP(fallback);
    }
  }
  if (fallback4)
    memcpy(fallback4, fallback, 4);
  int nc = ncp < cpCapacity ? ncp : cpCapacity;
  if (nc > 0)
    memcpy(cps, dbcps, (size_t)(4 * nc));
  if (cpCount)
    *cpCount = ncp;
  if (langCount)
    *langCount = count;
  int nm = count < mapCapacity ? count : mapCapacity;
  if (nm > 0)
    memcpy(map, entries, sizeof(RscpLangMapEntry) * (size_t)nm);

  int lock = rscpGetSemaAndWritePermission(14, nullptr, 0);
  if (lock != 0) {
    // The lock error replaces the earlier result, so a pending rollback is reported here before it
    // is lost.
    if (result == RSCPEROLLBACK)
      report(RSCPEROLLBACK, __LINE__, "Tryed to ignore a rollback", "F26");
    return lock;
  }
  c = rscpGetCCC();
  slot = slotOf(c, mode);
  // Between 31 and 50 code pages are still returned to the caller but never cached.
  bool cacheable = cccI32(c, CCC_VERSION) == CCC_VERSION_FINISHED && result == 0 && ncp <= 30 && count <= 256;
  // The flag is cleared first and set last, so a failed store leaves the slot invalid and the next
  // call computes afresh.
  cccSetI32(slot, 0, 0);
  if (cacheable) {
    long cpsOff = 0, mapOff = 0;
    // At least one element is stored even for an empty list. The 8 must stay equal to the size of
    // RscpLangMapEntry, as the cached path copies with the same number.
    if (rscpsc7__store_in_cache07(dbcps, 4L * (ncp > 0 ? ncp : 1), &cpsOff, nullptr) == 0 &&
        rscpsc7__store_in_cache07(entries, 8L * (count > 0 ? count : 1), &mapOff, nullptr) == 0) {
      cccSetI32(slot, 4, (int32_t)cpsOff);
      cccSetI32(slot, 8, ncp);
      memcpy(slot + 12, fallback, 4);
      cccSetI32(slot, 16, (int32_t)mapOff);
      cccSetI32(slot, 20, count);
      cccSetI32(slot, 0, 1);
    }
  }
  // Every path after the lock is obtained must reach this release.
  rscpReleaseWritePermissionAndSema(15);
  return result;
}

int GetDBMigrateCodePagesLangsMode(char* cps, int cpCapacity, int* cpCount, RscpLangMapEntry* map, int mapCapacity,
                                   void* u1, void* u2, int* langCount, RscphWriter out, int mode)
{
  return GetDBMigrateCodePagesLangs9(nullptr, cps, cpCapacity, cpCount, map, mapCapacity, u1, u2, langCount, out,
                                     mode);
}

int GetDBMigrateCodePagesLangsOut(char* cps, int cpCapacity, int* cpCount, RscpLangMapEntry* map, int mapCapacity,
                                  void* u1, void* u2, int* langCount, RscphWriter out)
{
  return GetDBMigrateCodePagesLangs9(nullptr, cps, cpCapacity, cpCount, map, mapCapacity, u1, u2, langCount, out, 0);
}

// Messages go to the writer that rscpe__get_output(2) supplies, and mode 0 is treated as 1.
int GetDBMigrateCodePagesLangs(char* cps, int cpCapacity, int* cpCount, RscpLangMapEntry* map, int mapCapacity,
                               void* u1, void* u2, int* langCount)
{
  return GetDBMigrateCodePagesLangs9(nullptr, cps, cpCapacity, cpCount, map, mapCapacity, u1, u2, langCount,
                                     rscpe__get_output(2), 0);
}

}  /* extern "C" */
