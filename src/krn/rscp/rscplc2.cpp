/* The language/code-page list of the table image: which code page and
 * locale every installed language uses here, built once per image and
 * handed out in a compact byte form; the partner-side choice of a code page
 * for a language; the multibyte language map over the list. */
#include <stdio.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscplang.h"
#include "zora7.h"
#include "zorstr.h"

// Builds and reads the table of language keys, code pages and locales held in the image.
// rscpLCListBuild fills it under the write semaphore: it switches to each installed language and
// records the page and locale that result, adds other known languages by look-up, then packs a
// byte list. checkState, langMBCPMap and rscpmiLanguageCount can start that build, and answer from
// the table only in state 2. The partner functions rscpLCgetCdst, rscpLCgetCtry and rscpLCgetC
// choose a page from sources such as a partner list, legacy information, a customer language or
// the connection's page, and trace the outcome.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpmc2.cpp#1 $ NOT thread safe";

namespace {

int err(int code, int mask, int line, const char* text, const char* id, const char* p1 = nullptr, int l1 = 0,
        const char* p2 = nullptr, int l2 = 0)
{
  return rscpe__error(code, 'C', mask, kIdent, line, line, text, id, p1, l1, p2, l2);
}

/* Built-in language/code-page table: key, ASCII page, EBCDIC page. */
const char* const kLangCP[] = {
    "D11000120", "E11000120", "F11000120", "I11000120", "K11000120", "N11000120", "O11000120",
    "P11000120", "S11000120", "U11000120", "V11000120", "a11000120", "b11000120", "c11000120",
    "i11000120", "711000120", "J8000    ", "18400    ", "38500    ", "A8700    ", "M8300    ",
    "014010410", "414010410", "514010410", "614010410", "C14010410", "H14010410", "L14010410",
    "Q14010410", "d14010410", "286000860", "815000500", "B18000800", "G17000700", "R15000500",
    "T16100610", "W15000500", "919000120", "X19000120", "Y19000120"};

const char kCustomerKeys[] = "Z(),./:;&";

// Set while rscpLCListBuild works. A call that comes back into it meanwhile returns 0 at once,
// with the list unfinished.
bool building = false;

// Slots start at character 0x20, so E (0x45) has slot 37; control characters have none and give
// -1.
int slotOf(char key)
{
  unsigned char k = asciiCharTo7Bit((unsigned char)key);
  return k >= 0x20 ? k - 0x20 : -1;
}

// A slot holds the 1-based page number, or 0 for none, then a state (0 unused, 2 installed
// language, 1 found by look-up), and at byte 4 the offset of the locale text.
unsigned char* slot(unsigned char* c, int i) { return c + CCC_LC_SLOTS + 8 * i; }

/* Position (1-based) of a code page among the list's pages, appended when
 * new and fewer than 30 are known; 0 when it cannot be recorded. */
int cpNumber(unsigned char* c, const char* cp)
{
  int n = cccU16(c, CCC_LC_CP_COUNT);
  for (int i = 0; i < n; ++i)
    if (memcmp(c + CCC_LC_CPS + 4 * i, cp, 4) == 0)
      return i + 1;
  // The page area has room for 30 entries and the slots follow it. A language refused here keeps
  // number 0, which langMBCPMap reports as no page assigned.
  if (n >= 30)
    return 0;
  memcpy(c + CCC_LC_CPS + 4 * n, cp, 4);
  cccSetU16(c, CCC_LC_CP_COUNT, (uint16_t)(n + 1));
  return n + 1;
}

/* Stores bytes downward in the cache07 area, 4-byte aligned. */
long storeDown(unsigned char* c, const void* bytes, long length)
{
  // Rounding goes down, so the bytes still fit below the old top: a top of 1000 and 6 bytes give
  // 994, then 992.
  long top = (cccI32(c, CCC_FIRST_T7) - length) / 4 * 4;
  // The area grows down toward CCC_END_T2 and must not cross it. The answer 0 is stored as the
  // offset, and langMBCPMap turns that into an empty locale name.
  if (top < cccI32(c, CCC_END_T2)) {
    char p[64];
    snprintf_sR(p, sizeof p, "cache07&%ld&?&", (long)cccI32(c, CCC_CACHE07));
    err(RSCPETOOLONG, -1, __LINE__, "ZORPARAM(rsts/ccc/cache07) small", "F1A", p, -1);
    return 0;
  }
  memcpy(c + top, bytes, (size_t)length);
  cccSetI32(c, CCC_FIRST_T7, (int32_t)top);
  return top;
}

// Takes the locale from the current text environment, so it must run after the switch to the
// slot's language and before the next switch.
void storeLocale(unsigned char* c, int s)
{
  char locale[256];
  zorlcpGetTextEnv(nullptr, nullptr, locale, nullptr);
  long off = storeDown(c, locale, (long)strlen(locale) + 1);
  cccSetI32(slot(c, s), 4, (int32_t)off);
}

void storeLocaleText(unsigned char* c, int s, const char* locale)
{
  long off = storeDown(c, locale, (long)strlen(locale) + 1);
  cccSetI32(slot(c, s), 4, (int32_t)off);
}

/* Writes the byte form at the list offset and returns its size. */
int writeByteForm(unsigned char* c, unsigned char* out)
{
  // Example with D and E on 1100 and J on 8000: 2, 1100, 2, D, E, 8000, 1, J, 0, which is 15
  // bytes. The largest form is 1 + 30 * 5 + 96 + 1 = 248 bytes, within the 408 that
  // rscpLCListBuild sets aside.
  int n = cccU16(c, CCC_LC_CP_COUNT);
  int at = 0;
  out[at++] = (unsigned char)n;
  for (int i = 0; i < n; ++i) {
    memcpy(out + at, c + CCC_LC_CPS + 4 * i, 4);
    at += 4;
    int kAt = at++;
    int k = 0;
    for (int s = 0; s < 96; ++s) {
      unsigned char* sl = slot(c, s);
      if (sl[0] == i + 1 && (sl[1] == 1 || sl[1] == 2)) {
        out[at++] = (unsigned char)(s + 0x20);
        ++k;
      }
    }
    out[kAt] = (unsigned char)k;
  }
  out[at++] = 0;
  return at;
}

int checkState(const char* fn, unsigned char** image)
{
  unsigned char* c = rscpGetCCC();
  char line[160];
  if (c == nullptr) {
    snprintf_sR(line, sizeof line, "checkCCCstatus in %s without rscpi_init, rc=%s.\n", fn, "RSCPECALL");
    rscpLCTrace(line, __LINE__);
    return RSCPECALL;
  }
  if (cccI32(c, CCC_LC_STATE) == 0)
    rscpLCListBuild();
  c = rscpGetCCC();
  if (cccI32(c, CCC_LC_STATE) != 2) {
    snprintf_sR(line, sizeof line, "checkCCCstatus failed in %s, rc=%s.\n", fn, "RSCPEINTERN");
    rscpLCTrace(line, __LINE__);
    return RSCPEINTERN;
  }
  *image = c;
  return 0;
}

void currentCP(char* out4) { (void)zorlcpCurrentCP(out4); }

}  // namespace

extern "C" {

int rscpLCTrace(const char* text, int line)
{
  unsigned char* c = rscpGetCCC();
  if (c == nullptr || cccI32(c, CCC_LC_TRACE) == 0)
    return 0;
  RscphWriter w = rscpe__get_output(1);
  if (w == nullptr)
    return 0;
  int len = (int)strlen(text);
  if (len > 256) {
    char buf[100];
    snprintf_sR(buf, sizeof buf, "INTERNAL ERROR: trc buf overflow %s;%d", "rscpmc2", line);
    w(buf, (int)strlen(buf));
    return 0;
  }
  while (len > 0 && (text[len - 1] == '\n'))
    --len;
  // The writer gets pieces of at most 62 characters: 150 become 62, 62 and 26.
  for (int at = 0; at < len; at += 62)
    w(text + at, len - at > 62 ? 62 : len - at);
  return 0;
}

// A result of 0 may also mean that nothing was built, because another build is running or the
// image is not in its finished version, so callers test the state afterwards.
int rscpLCListBuild(void)
{
  unsigned char* c = rscpGetCCC();
  if (c == nullptr || cccI32(c, CCC_LC_STATE) != 0 || building)
    return 0;
  if (cccI32(c, CCC_PLANG_STATE) != 2)
    rscpLCAttach();
  int rc = rscpGetSemaAndWritePermission(65, nullptr, 0);
  if (rc != 0)
    return rc;
  if (cccI32(c, CCC_VERSION) != CCC_VERSION_FINISHED) {
    rscpReleaseWritePermissionAndSema(67);
    return 0;
  }
  building = true;
  // Marks the image as being changed. The last steps set the list state first, then the finished
  // version, and release the semaphore after both.
  cccSetI32(c, CCC_VERSION, CCC_VERSION_READ);
  memset(c + CCC_LC_SLOTS, 0, 96 * 8);
  cccSetU16(c, CCC_LC_CP_COUNT, 0);

  char keys[257];
  int nkeys = 0;
  // Key sources in order: the list held in the image, the language block, then the built-in keys.
  if (cccI32(c, CCC_PLANG_OFFSET) > 0 && cccU16(c, CCC_PLANG_LENGTH) > 0) {
    nkeys = cccU16(c, CCC_PLANG_LENGTH);
    if (nkeys > 256)
      nkeys = 256;
    memcpy(keys, c + cccI32(c, CCC_PLANG_OFFSET), (size_t)nkeys);
  } else {
    /* The installed languages as the start-up took them into the language
     * block (from the profile, or the built-in default in a program that
     * never set the parameter store up). */
    const ZorlcpLangBlock* b = zorlcpLangBlockPtr;
    if (b != nullptr)
      for (size_t i = 0; i < sizeof b->installed && nkeys < 256; ++i)
        if (b->installed[i] != ' ' && b->installed[i] != '\0')
          keys[nkeys++] = b->installed[i];
    if (nkeys == 0) {
      nkeys = (int)strlen(rscpLangKeyList());
      memcpy(keys, rscpLangKeyList(), (size_t)nkeys);
    }
  }
  keys[nkeys] = '\0';

  long listOffset = 0;
  // Room for the keys and, behind them, 408 bytes for the byte list. Locale texts stored later go
  // below this block, since CCC_FIRST_T7 moves to its start.
  long top = (cccI32(c, CCC_FIRST_T7) - nkeys - 408) / 4 * 4;
  if (top < cccI32(c, CCC_END_T2)) {
    char p[64];
    snprintf_sR(p, sizeof p, "cache07&%ld&?&", (long)cccI32(c, CCC_CACHE07));
    err(RSCPETOOLONG, -1, __LINE__, "ZORPARAM(rsts/ccc/cache07) small", "F1A", p, -1);
    // With no room the list is empty, yet the state still becomes 2: readers get size 0 and the
    // build is not repeated.
    cccSetI32(c, CCC_LANGLIST_OFFSET, 0);
    cccSetU16(c, CCC_LANGLIST_SIZE, 0);
  } else {
    memcpy(c + top, keys, (size_t)nkeys);
    cccSetI32(c, CCC_FIRST_T7, (int32_t)top);
    cccSetI32(c, CCC_ILANG_OFFSET, (int32_t)top);
    cccSetI32(c, CCC_ILANG_LENGTH, nkeys);
    cccSetI32(c, CCC_ILANG_STATE, 2);
    listOffset = top + nkeys;
    cccSetI32(c, CCC_LANGLIST_OFFSET, (int32_t)listOffset);

    // The loop below changes the current language and locale again and again; the language in use
    // is kept here and set again afterwards, or E when it is blank.
    char saved = ' ';
    if (zorlcpGetTextEnv(&saved, nullptr, nullptr, nullptr) != 0)
      rscpe__to_syslog(rscpe__get_stack());
    if (saved == ' ' || saved == '\0')
      saved = 'E';
    for (int i = 0; i < nkeys; ++i) {
      char key = keys[i];
      if (rscpcls__codepage_and_locale_set(key, 1, -1, 2) != 0) {
        rscpe__to_syslog(rscpe__get_stack());
        // A language that cannot be set is blanked here and squeezed out after the loop, so it
        // does not count as installed.
        keys[i] = ' ';
        continue;
      }
      char cp[4];
      int s = slotOf(key);
      if (s < 0 || zorlcpCurrentCP(cp) != 0)
        continue;
      slot(c, s)[0] = (unsigned char)cpNumber(c, cp);
      slot(c, s)[1] = 2;
      storeLocale(c, s);
    }
    if (rscpcls__codepage_and_locale_set(saved, 1, -1, 2) != 0)
      rscpe__to_syslog(rscpe__get_stack());
    // Closes the gaps in the image's copy: D, blank, E becomes D, E, blank with length 2. The
    // padding keeps the block's size, so listOffset stays right.
    int kept = 0;
    for (int i = 0; i < nkeys; ++i)
      if (keys[i] != ' ')
        c[top + kept++] = (unsigned char)keys[i];
    memset(c + top + kept, ' ', (size_t)(nkeys - kept));
    cccSetI32(c, CCC_ILANG_LENGTH, kept);

    // Second pass, by look-up instead of a switch: keys not recorded above get the page and locale
    // that rscplocFindLocale names, where 0000 means none. State 1 keeps them apart from the
    // installed ones.
    for (const char* k = rscpLangKeyList(); *k != '\0'; ++k) {
      int s = slotOf(*k);
      if (s < 0 || slot(c, s)[1] != 0)
        continue;
      char cp[5], locale[256];
      rscplocFindLocale(*k, 1, cp, locale, -1, 2);
      if (memcmp(cp, "0000", 4) == 0)
        continue;
      int no = cpNumber(c, cp);
      slot(c, s)[0] = (unsigned char)no;
      slot(c, s)[1] = 1;
      storeLocaleText(c, s, locale);
    }
    int size = writeByteForm(c, c + listOffset);
    cccSetU16(c, CCC_LANGLIST_SIZE, (uint16_t)size);
  }
  cccSetI32(c, CCC_LC_STATE, 2);
  cccSetI32(c, CCC_VERSION, CCC_VERSION_FINISHED);
  building = false;
  rscpReleaseWritePermissionAndSema(66);
  return 0;
}

int rscpLCListGet(unsigned char* buffer, int size)
{
  unsigned char* c = nullptr;
  int rc = checkState("rscpLCListGet", &c);
  if (rc != 0)
    return rc;
  int have = cccU16(c, CCC_LANGLIST_SIZE);
  char line[300];
  if (buffer == nullptr || size < have) {
    snprintf_sR(line, sizeof line, "%s: listP=%p size=%d; haveSize=%d list=%s", "rscpLCListGet", (void*)buffer, size,
                have, "TOOLONG");
    rscpLCTrace(line, __LINE__);
    return RSCPETOOLONG;
  }
  if (have > 0)
    memcpy(buffer, c + cccI32(c, CCC_LANGLIST_OFFSET), (size_t)have);
  char printable[200];
  lcListPrintable(buffer, have, printable, sizeof printable);
  snprintf_sR(line, sizeof line, "%s: listP=%p size=%d; haveSize=%d list=%s", "rscpLCListGet", (void*)buffer, size,
              have, printable);
  rscpLCTrace(line, __LINE__);
  return 0;
}

int rscpLCListGetSize(int* size)
{
  unsigned char* c = nullptr;
  int rc = checkState("rscpLCListGetSize", &c);
  if (rc != 0)
    return rc;
  *size = cccU16(c, CCC_LANGLIST_SIZE);
  char line[100];
  snprintf_sR(line, sizeof line, "%s: size=%d=%#X\n", "rscpLCListGetSize", *size, *size);
  rscpLCTrace(line, __LINE__);
  return 0;
}

// Searches pairs of name and text for the partner, whose name ends at its first blank or
// terminator. The answer points into the image, so the caller does not own it.
const char* legacyInfoGet(const char* partner)
{
  unsigned char* c = nullptr;
  if (checkState("legacyInfoGet", &c) != 0 || partner == nullptr)
    return nullptr;
  size_t plen = strcspn(partner, " ");
  long off = cccI32(c, CCC_LEGACY_OFFSET);
  long len = cccI32(c, CCC_LEGACY_LENGTH);
  if (off <= 0 || len <= 0)
    return nullptr;
  const char* p = reinterpret_cast<const char*>(c + off);
  const char* end = p + len;
  /* Pairs of terminated strings, walked only within the list's length. */
  while (p < end) {
    const char* name = p;
    const char* z = static_cast<const char*>(memchr(p, '\0', (size_t)(end - p)));
    if (z == nullptr)
      break;
    const char* text = z + 1;
    if (text >= end)
      break;
    const char* z2 = static_cast<const char*>(memchr(text, '\0', (size_t)(end - text)));
    if (z2 == nullptr)
      break;
    // The lengths must agree as well, or partner AB would match the name ABC.
    if (strlen(name) == plen && strncmp(name, partner, plen) == 0)
      return text;
    p = z2 + 1;
  }
  return nullptr;
}

// Reads lists such as A1100DE$8000J$$: one leading character, then groups of a four-character page
// and its keys, closed by $. J gives 8000; F reaches the final $ and gives RSCPENOCONV.
int readLClistA(char* out4, const char* list, char lang)
{
  if (list == nullptr || strstr(list, "$$") == nullptr)
    return RSCPEINVAL;
  const char* p = list + 1;
  for (;;) {
    if (*p == '$' || *p == '\0')
      return RSCPENOCONV;
    for (int i = 0; i < 4; ++i)
      if (p[i] == '$' || p[i] == '\0')
        return RSCPEINVAL;
    const char* cp = p;
    p += 4;
    for (; *p != '$' && *p != '\0'; ++p) {
      // The list writes the language key comma as a minus.
      char k = *p == '-' ? ',' : *p;
      if (k == lang) {
        memcpy(out4, cp, 4);
        return 0;
      }
    }
    if (*p == '\0')
      return RSCPENOCONV;
    ++p;
  }
}

int getLocalZnCP(char* out4, char lang)
{
  // strchr finds the terminator when asked for a zero character, so a zero key is ruled out first.
  if (lang == '\0' || strchr(kCustomerKeys, lang) == nullptr)
    return RSCPENOCONV;
  // langMBCPMap fills in the current page even when it fails; the local copy keeps out4 unchanged
  // in that case.
  char cp[4];
  int rc = langMBCPMap(lang, cp, nullptr, 0);
  if (rc == 0)
    memcpy(out4, cp, 4);
  return rc;
}

/* Every outcome of the partner-side look-ups is traced (when the image's
 * trace switch is on) with the function, the source line, a short tag, the
 * code page answered ("????" for none), the list read and the language. */
static int outcome(const char* fn, int line, const char* tag, int rc, const char* out4, const char* list, char lang)
{
  char text[240];
  snprintf_sR(text, sizeof text, "%s;%d: %s %.4s. list=%.100s lang=`%c'.", fn, line, tag,
              rc == 0 || rc == RSCPENOOBJ ? out4 : "????", list != nullptr ? list : "", lang);
  rscpLCTrace(text, line);
  return rc;
}

// Order of choice: the connection's page for a blank language, the list, a customer language's own
// page, then the connection's page for keys langKeyValid does not accept. An accepted key found
// nowhere gives RSCPENOCONV, and a malformed list ends the search.
int rscpLCgetCdst(char* out4, const char* list, char lang, const char* connCP, const char* traceText)
{
  static const char kFn[] = "rscpLCgetCdst";
  const char* tag = traceText != nullptr ? traceText : "";
  if (lang == ' ') {
    memcpy(out4, connCP, 4);
    return outcome(kFn, __LINE__, tag, 0, out4, list, lang);
  }
  char copy[251];
  // The caller's text is const, so the first minus becomes a comma in a copy; further ones are
  // left to readLClistA.
  if (list != nullptr && strchr(list, '-') != nullptr) {
    size_t n = strlen(list);
    if (n > 250)
      return outcome(kFn, __LINE__, tag,
                     err(RSCPEINTERN, -1, __LINE__, "assertion failed", "F6S", "CPdst. Overflow listL", -1), out4,
                     list, lang);
    memcpy(copy, list, n + 1);
    *strchr(copy, '-') = ',';
    list = copy;
  }
  if (list == nullptr || list[0] != 'A')
    return outcome(kFn, __LINE__, tag, RSCPEINVAL, out4, list, lang);
  int rc = readLClistA(out4, list, lang);
  outcome(kFn, __LINE__, tag, rc, out4, list, lang);
  if (rc == 0 || rc == RSCPEINVAL)
    return rc;
  if (rc != RSCPENOCONV)
    return outcome(kFn, __LINE__, tag, RSCPEINVAL, out4, list, lang);
  if (getLocalZnCP(out4, lang) == 0)
    return outcome(kFn, __LINE__, tag, 0, out4, list, lang);
  if (langKeyValid(lang))
    return outcome(kFn, __LINE__, tag, RSCPENOCONV, out4, list, lang);
  memcpy(out4, connCP, 4);
  return outcome(kFn, __LINE__, tag, 0, out4, list, lang);
}

int rscpLCgetCtry(char* out4, char lang, const char* connCP, const char* partner)
{
  static const char kFn[] = "rscpLCgetCtry";
  const char* legacy = legacyInfoGet(partner);
  if (legacy != nullptr) {
    int rc = readLClistA(out4, legacy, lang);
    // Only RSCPENOCONV goes on to the rules below; a hit or a malformed legacy list is final.
    if (rc != RSCPENOCONV)
      return outcome(kFn, __LINE__, "legacy", rc, out4, legacy, lang);
  } else {
    // On these connections the connection's page serves whatever the language, and the built-in
    // table is not consulted.
    static const char* const kDirect[] = {"6100", "6200", "6500", "1180", "4110"};
    for (const char* d : kDirect)
      if (memcmp(connCP, d, 4) == 0) {
        memcpy(out4, connCP, 4);
        return outcome(kFn, __LINE__, "connection", 0, out4, nullptr, lang);
      }
    for (const char* row : kLangCP) {
      if (row[0] != lang)
        continue;
      // A connection page that starts with 0 selects the EBCDIC column: D gives 0120 for
      // connection 0120 and 1100 for connection 1100. J has blanks in that column, hence no code
      // page.
      const char* cp = connCP[0] == '0' ? row + 5 : row + 1;
      if (cp[0] == ' ')
        return outcome(kFn, __LINE__, "no code page", RSCPENOCONV, out4, nullptr, lang);
      memcpy(out4, cp, 4);
      return outcome(kFn, __LINE__, "table", 0, out4, nullptr, lang);
    }
  }
  /* A customer language with a code page of its own (Z1 to Z9, Z among
   * them) keeps it; Z without one talks in the connection's page. */
  if (lang == ' ') {
    memcpy(out4, connCP, 4);
    return outcome(kFn, __LINE__, "blank", 0, out4, legacy, lang);
  }
  if (getLocalZnCP(out4, lang) == 0)
    return outcome(kFn, __LINE__, "customer", 0, out4, legacy, lang);
  if (lang == 'Z') {
    memcpy(out4, connCP, 4);
    return outcome(kFn, __LINE__, "Z", 0, out4, legacy, lang);
  }
  if (langKeyValid(lang))
    return outcome(kFn, __LINE__, "language unknown", RSCPEINVAL, out4, legacy, lang);
  memcpy(out4, connCP, 4);
  return outcome(kFn, __LINE__, "no language", 0, out4, legacy, lang);
}

/* A language in no group of a partner list: the legacy list, a customer
 * language, else the connection's code page. */
static int langFallback(char* out4, char lang, const char* connCP, const char* partner, const char* shown)
{
  // Unlike in rscpLCgetCtry, a malformed legacy list is passed over like one without the language.
  // The connection's page closes the chain, so the result is 0 whichever source answers.
  static const char kFn[] = "rscpLCgetC";
  const char* legacy = legacyInfoGet(partner);
  if (legacy != nullptr && readLClistA(out4, legacy, lang) == 0)
    return outcome(kFn, __LINE__, "legacy", 0, out4, legacy, lang);
  if (getLocalZnCP(out4, lang) == 0)
    return outcome(kFn, __LINE__, "customer", 0, out4, shown, lang);
  memcpy(out4, connCP, 4);
  return outcome(kFn, __LINE__, "connection", 0, out4, shown, lang);
}

// Reads the byte form that writeByteForm produces. For 1, 1100, 2, D, E, 0 and language E, the
// group's second key matches and 1100 is answered.
int rscpLCgetC(char* out4, const unsigned char* list, char lang, const char* connCP, const char* partner,
               int listSize)
{
  static const char kFn[] = "rscpLCgetC";
  char shown[101];
  shown[0] = '\0';
  if (list != nullptr && listSize > 0)
    lcListPrintable(list, listSize, shown, sizeof shown);
  if (lang == ' ') {
    memcpy(out4, connCP, 4);
    return outcome(kFn, __LINE__, "blank", 0, out4, shown, lang);
  }
  /* The list comes from the partner: nothing beyond its size is read, and a
   * list cut short inside a group is a bad list. */
  if (list == nullptr || listSize < 1 || list[0] > 50)
    return outcome(kFn, __LINE__, "bad list", RSCPEINVAL, out4, shown, lang);
  const unsigned char* const end = list + listSize;
  int n = list[0];
  const unsigned char* p = list + 1;
  /* The walk stops at the list's end byte: no code page, count or key of
   * a group is 0, so a 0 byte ends the list even when its count or a key
   * count promises more. */
  bool ended = false;
  for (int g = 0; g < n && !ended; ++g) {
    // Looks at no more than the bytes left. It comes before the size test, so a short tail holding
    // a 0 counts as the end and not as a bad list.
    if (memchr(p, 0, (size_t)(end - p < 4 ? end - p : 4)) != nullptr)
      break;
    if (end - p < 5)
      return outcome(kFn, __LINE__, "bad list", RSCPEINVAL, out4, shown, lang);
    int k = p[4];
    // For a page without keys the caller gets that page together with RSCPENOOBJ, and later groups
    // are not read.
    if (k == 0) {
      memcpy(out4, p, 4);
      return outcome(kFn, __LINE__, "no languages", RSCPENOOBJ, out4, shown, lang);
    }
    for (int i = 0; i < k; ++i) {
      // Tested key by key, so a match ahead of a cut in the group is still answered.
      if (p + 5 + i >= end)
        return outcome(kFn, __LINE__, "bad list", RSCPEINVAL, out4, shown, lang);
      unsigned char key = p[5 + i];
      if (key == 0) {
        ended = true;
        break;
      }
      if (key == (unsigned char)lang) {
        memcpy(out4, p, 4);
        return outcome(kFn, __LINE__, "list", 0, out4, shown, lang);
      }
    }
    p += 5 + k;
  }
  return langFallback(out4, lang, connCP, partner, shown);
}

/* ---- language map over the list --------------------------------------- */

static int mbFallback(char* out4, char* outName, int code, int line, const char* text, const char* p1, int l1,
                      const char* p2, int l2)
{
  // Failures hand the caller the current page and an empty name besides the error. Code 0 fills
  // these in without raising one, for callers that return a code of their own.
  if (out4 != nullptr)
    currentCP(out4);
  if (outName != nullptr)
    outName[0] = '\0';
  if (code == 0)
    return 0;
  return err(code, -1, line, text, "F44", p1, l1, p2, l2);
}

int langMBCPMap(char key, char* out4, char* outName, int mode)
{
  static int generation = 0;
  unsigned char* c = rscpGetCCC();
  if (c == nullptr)
    return mbFallback(out4, outName, RSCPETOOLONG, __LINE__, "Still no shm for CCC", nullptr, 0, nullptr, 0);
  // Modes 1 and 2 skip the reorganisation check and, further down, answer RSCPEBUSY instead of
  // starting a build when the list is not ready.
  if (mode != 1 && mode != 2) {
    int rc = rscpcr_check_reorg(&c, &generation);
    if (rc != 0) {
      mbFallback(out4, outName, 0, 0, nullptr, nullptr, 0, nullptr, 0);
      return rc;
    }
  }
  unsigned char k = asciiCharTo7Bit((unsigned char)key);
  if (cccI32(c, CCC_LC_STATE) != 2) {
    if (mode == 1 || mode == 2) {
      if (out4 != nullptr)
        currentCP(out4);
      if (outName != nullptr)
        outName[0] = '\0';
      return err(RSCPEBUSY, -1, __LINE__, "rscpiGetMBCodePageForLanguage recursive", "F44");
    }
    rscpLCListBuild();
    c = rscpGetCCC();
    if (c == nullptr || cccI32(c, CCC_LC_STATE) != 2) {
      mbFallback(out4, outName, 0, 0, nullptr, nullptr, 0, nullptr, 0);
      return RSCPEINTERN;
    }
  }
  if (k < ' ')
    return mbFallback(out4, outName, RSCPETOOLONG, __LINE__, "langMBCPMap: illegal language", nullptr, 0, nullptr,
                      0);
  const unsigned char* sl = c + CCC_LC_SLOTS + 8 * (k - 0x20);
  int index = sl[0];
  if (index == 0) {
    char kk = (char)k;
    return mbFallback(out4, outName, RSCPETOOLONG, __LINE__, "langMBCPMap: no c.p. assigned", &kk, 1, "&", 1);
  }
  if (index - 1 >= cccU16(c, CCC_LC_CP_COUNT))
    return mbFallback(out4, outName, RSCPETOOLONG, __LINE__, "langMBCPMap invalid", nullptr, 0, nullptr, 0);
  if (out4 != nullptr)
    memcpy(out4, c + CCC_LC_CPS + 4 * (index - 1), 4);
  if (outName != nullptr) {
    long off = cccI32(sl, 4);
    // Offset 0 means that no locale text was stored, and an offset outside the image is ignored.
    // outName must have room for 256 bytes.
    if (off > 0 && off < cccI32(c, CCC_LENGTH))
      snprintf_sR(outName, 256, "%.255s", reinterpret_cast<const char*>(c + off));
    else
      outName[0] = '\0';
  }
  return 0;
}

// Counts the installed languages left after the build has dropped those it could not set; 0 also
// stands for no image or no finished list.
int rscpmiLanguageCount(void)
{
  unsigned char* c = rscpGetCCC();
  if (c == nullptr)
    return 0;
  int state = cccI32(c, CCC_LC_STATE);
  if (state == 0) {
    rscpLCListBuild();
    state = cccI32(c, CCC_LC_STATE);
  }
  if (state != 2)
    return 0;
  int n = cccI32(c, CCC_ILANG_LENGTH);
  if (n > 0 && cccI32(c, CCC_ILANG_OFFSET) > 0)
    return n;
  return 0;
}

}  /* extern "C" */
