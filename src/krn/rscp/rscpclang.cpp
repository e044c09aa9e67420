/* Code-page kinds and language-dependent code pages: resolving the blended
 * 61xx, 62xx and 65xx families to a concrete page by language key, the
 * Asian Unicode kind by language, kind numbers and letters of pages, the
 * existence check, the many-converters switch and the default country. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rscpc.h"
#include "rscpccc.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscplang.h"
#include "rscpint.h"
#include "rscptab.h"

// Maps code pages to concrete pages, kind numbers and kind letters, and looks up process-wide
// settings. The blended families are resolved from the language key, and for some keys the host is
// asked for the language's own page. Kinds come from a page's catalogue entry, mainly its blank
// character and its NLS kind. The default country is read from the shared image, which is
// reorganised first if its version differs from the one last seen.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpclang.cpp#1 $ NOT thread safe";

namespace {

// The NUL test is needed because strchr also finds the terminator and would accept an empty key.
bool in(char key, const char* set) { return key != '\0' && strchr(set, key) != nullptr; }
const char* kindLetter(const char* cp);
// Compares only as many characters as p has, so cp may be four characters without a NUL.
bool pre(const char* cp, const char* p) { return memcmp(cp, p, strlen(p)) == 0; }

/* The language's code page through the host; true on success. */
bool languagePage(char out[4], unsigned char* flag, int* langCP)
{
  // The flag is raised before the host is asked, so it reads 1 even if the lookup fails; langCP is
  // written only on success.
  if (flag)
    *flag = 1;
  char cp[4] = {'0', '0', '0', '0'};
  if (rscphHookTable.BlendedCodePage == nullptr || rscphHookTable.BlendedCodePage(cp) != 0)
    return false;
  memcpy(out, cp, 4);
  if (langCP) {
    char t[5] = {cp[0], cp[1], cp[2], cp[3], 0};
    *langCP = atoi(t);
  }
  return true;
}

// Both directions use this mapping for 62xx pages. Keys 7, E and i depend on the host's page, for
// example one starting with 80 gives 6280, and fall back to 6101. A null result tells the caller
// to keep the page as it is.
const char* family62(char key, unsigned char* flag, int* langCP)
{
  switch (key) {
  case '1': return "6240";
  case '3': return "6250";
  case 'J': return "6280";
  case 'M': return "6230";
  default: break;
  }
  if (!in(key, "7Ei"))
    return nullptr;
  char cp[4];
  if (!languagePage(cp, flag, langCP))
    return "6101";
  if (pre(cp, "80"))
    return "6280";
  if (pre(cp, "83"))
    return "6230";
  if (pre(cp, "84"))
    return "6240";
  if (pre(cp, "85"))
    return "6250";
  return "6101";
}

int report(int code, int mask, int number, int line, const char* text, const char* id, const char* p, int plen)
{
  return rscpe__error(code, 'C', mask, kIdent, number, line, text, id, p, plen, nullptr, 0);
}

/* The image generation the default-country lookup saw last. */
int g_countryGeneration = 0;

int lookupDefaultCountry(char* out3, int mask)
{
  if (out3 == nullptr)
    return report(RSCPENOCONV, mask, 83, __LINE__, "missing parameter", "F38", nullptr, 0);
  if (mask != -1)
    fprintf(stderr, "rscpc.c(%d): p_errmask = %lx ?\n", __LINE__, (unsigned long)(unsigned)mask);
  // The image is read only in these three states; any other state is reported as not initialised.
  if (rscpCCCState != RSCP_STATE_INITIALIZED && rscpCCCState != RSCP_STATE_WRONG_VERSION &&
      rscpCCCState != RSCP_STATE_REINITIALIZE)
    return report(RSCPENOCONV, mask, 88, __LINE__, "CCC not proper initialized", "F34", nullptr, 0);
  const unsigned char* c = rscpGetCCC();
  if (c == nullptr)
    return report(RSCPENOCONV, mask, 88, __LINE__, "CCC not proper initialized", "F34", nullptr, 0);
  /* An image changed since the last look is reorganised first. */
  if (cccI32(c, CCC_REORG_VERSION) != g_countryGeneration) {
    char ctx[64];
    ctx[0] = '\0';
    const bool trace = rscphTraceOn() != 0;
    if (trace)
      rscphHookTable.ReorgTraceEnter("rscpmreorg", ctx, 0, 0);
    // The depth counter is raised just for the duration of the reorganisation and must be lowered
    // again before any return.
    ++*rscpmcReorgDepth();
    int rc = rscpnr__need_reorg(0, mask);
    --*rscpmcReorgDepth();
    if (trace)
      rscphHookTable.ReorgTraceLeave(ctx);
    if (rc != 0)
      return rc;
    // The image pointer is fetched again after the reorganisation, and the version is remembered
    // only on success, so a failed attempt is repeated at the next call.
    c = rscpGetCCC();
    if (c == nullptr)
      return report(RSCPENOCONV, mask, 88, __LINE__, "CCC not proper initialized", "F34", nullptr, 0);
    g_countryGeneration = cccI32(c, CCC_REORG_VERSION);
  }
  // Exactly three bytes are written, with no terminator.
  memcpy(out3, c + CCC_DEFAULT_COUNTRY, 3);
  return 0;
}

}  // namespace

extern "C" {

/* Concrete input page of a language-dependent page (as four characters in
 * out4; other pages unchanged). */
void rscpLangDepInCode(char* out4, const char* cp, char key, unsigned char* flag, int* langCP)
{
  memcpy(out4, cp, 4);
  const char* r = nullptr;
  if (pre(cp, "61")) {
    // The flag is cleared first and languagePage may raise it again, so it ends as 1 only if the
    // host was asked. Pages outside the three families leave it untouched.
    if (flag)
      *flag = 0;
    if (in(key, "456CHLQd"))
      r = "6120";
    else if (in(key, "FIKNOPSUVabc"))
      r = "6110";
    else if (key == 'G')
      r = "6170";
    else if (key == 'J')
      r = "6101";
    else if (key == 'T')
      r = "6190";
    else if (in(key, "7DEi")) {
      // The host's page picks the member of the family: one starting with 14 gives 6120, one
      // starting with 19 gives 6140. An unlisted page or a failed lookup gives 6110.
      char l[4];
      if (!languagePage(l, flag, langCP))
        r = "6110";
      else if (pre(l, "611") || pre(l, "11"))
        r = "6110";
      else if (pre(l, "612") || pre(l, "14"))
        r = "6120";
      else if (pre(l, "613"))
        r = "6130";
      else if (pre(l, "614") || pre(l, "19"))
        r = "6140";
      else if (pre(l, "617") || pre(l, "17"))
        r = "6170";
      else if (pre(l, "80"))
        r = "6180";
      else if (pre(l, "619") || pre(l, "161"))
        r = "6190";
      else
        r = "6110";
    }
  } else if (pre(cp, "62")) {
    if (flag)
      *flag = 0;
    r = family62(key, flag, langCP);
  } else if (pre(cp, "65")) {
    if (flag)
      *flag = 0;
    if (in(key, "FIKNOPSUVabc"))
      r = "6510";
    else if (key == 'G')
      r = "6570";
    else if (key == 'J')
      r = "6101";
    else if (in(key, "7DEi")) {
      char l[4];
      bool ok = languagePage(l, flag, langCP);
      // Only a host page starting with 657 or 17 leads to 6570; everything else, a failed lookup
      // included, ends at 6510.
      r = ok && (pre(l, "657") || pre(l, "17")) && !pre(l, "651") && !pre(l, "11") ? "6570" : "6510";
    }
  }
  if (r)
    memcpy(out4, r, 4);
}

// Unlike the input side, 61xx and 65xx are settled here without the host, so langCP stays
// unwritten for them. Key G turns 6100 into 6102, where the input side gives 6170; 65xx becomes
// 6502 whatever the key.
void rscpLangDepOutCode(char* out4, const char* cp, char key, unsigned char* flag, int* langCP)
{
  memcpy(out4, cp, 4);
  const char* r = nullptr;
  if (pre(cp, "61")) {
    if (flag)
      *flag = 0;
    if (in(key, "4567CDEFGHIJKLNOPQSUVabcdi"))
      r = "6102";
    else if (key == 'T')
      r = "6103";
  } else if (pre(cp, "62")) {
    if (flag)
      *flag = 0;
    r = family62(key, flag, langCP);
  } else if (pre(cp, "65")) {
    if (flag)
      *flag = 0;
    r = "6502";
  }
  if (r)
    memcpy(out4, r, 4);
}

// Only kind 39 depends on the language: J gives 3, M 34, 1 35 and 3 36. Other keys leave it at 39.
int rscpAsianUniKindByLang(int major, char key)
{
  if (major != 39)
    return major;
  switch (key) {
  case 'J': return 3;
  case 'M': return 34;
  case '1': return 35;
  case '3': return 36;
  default: return 39;
  }
}

// The position of the 0x20 byte shows the byte order: a two-byte blank 20 00 is little endian and
// gives 6, 00 20 is big endian and gives 7. Four-byte blanks give 8 and 9 in the same way, and 0
// means no known blank.
int rscpBlankKind(const unsigned char* blank, int length)
{
  switch (length) {
  case 1: return blank[0] == 0x20 ? 3 : blank[0] == 0x40 ? 4 : 0;
  case 2: return blank[0] == 0x20 ? 6 : blank[1] == 0x20 ? 7 : 0;
  case 4: return blank[0] == 0x20 ? 8 : blank[3] == 0x20 ? 9 : 0;
  default: return 0;
  }
}

int rscpCPInfoKind(const rscpCPInfo* info)
{
  const unsigned char* e = info->bytes;
  int32_t len;
  memcpy(&len, e + CPE_BLANK_LEN, 4);
  int k = rscpBlankKind(e + CPE_BLANK, len);
  uint16_t major;
  memcpy(&major, e + CPE_NLS_KIND, 2);
  // The blank alone cannot separate these cases, so the NLS kind refines it: a one-byte 0x20 blank
  // gives 3, but 2 with NLS kind 39 and 5 with NLS kind 12.
  if (k == 7 && major == 19)
    return 1;
  if (k == 3 && (major == 1 || major == 2 || major == 3 || major == 30 || (major >= 34 && major <= 36) || major == 39))
    return 2;
  if (k == 3 && major == 12)
    return 5;
  return k;
}

// The result is a constant string or null, so the caller must not free it. A null page returns
// before tracing starts, which keeps enter and leave paired.
const char* rscpKindLetterOfCP(const char* given)
{
  if (given == nullptr)
    return nullptr;
  char ctx[64];
  ctx[0] = '\0';
  const bool trace = rscphTraceOn() != 0;
  if (trace)
    rscphHookTable.TraceEnter("rscpKindiOfCP", -1, nullptr, 0, ctx);
  /* The page in any digit form (ASCII, EBCDIC, UTF-16) as four ASCII digits. */
  const uint32_t v = zorlcpCPToAscii(reinterpret_cast<const unsigned char*>(given));
  char cp[4];
  memcpy(cp, &v, 4);
  const char* letter = kindLetter(cp);
  if (trace)
    rscphHookTable.TraceLeave(letter != nullptr ? letter[0] : 0, letter, letter != nullptr ? 1 : 0, ctx);
  return letter;
}

int rscpCheckCodePage(const char* cp)
{
  if (cp != nullptr && rscpdlFindEntry(cp) != nullptr)
    return 0;
  char p[8] = {0};
  // Four bytes are copied into a zeroed buffer, so cp needs four readable characters but no
  // terminator. A null page counts as unknown.
  if (cp)
    memcpy(p, cp, 4);
  char text[40];
  snprintf(text, sizeof text, "character code \"%*.*s\" unknown", 4, 4, cp != nullptr ? cp : "    ");
  return report(RSCPENOCONV, -1, 114, __LINE__, text, "F43", p, 4);
}

}  // extern "C"

namespace {

/* The kind letter of a page given as four ASCII digits. */
const char* kindLetter(const char* cp)
{
  // A page missing from the catalogue is judged by its digits: 4103 gives U, while 4500 gives null
  // because its second digit is not 1 to 4.
  if (rscpdlFindEntry(cp) == nullptr) {
    switch (cp[0]) {
    case '0': return "E";
    case '1':
    case '6':
    case '8': return "A";
    case '4': return cp[1] >= '1' && cp[1] <= '4' ? "U" : nullptr;
    default: return nullptr;
    }
  }
  rscpCPInfo info;
  if (GetCPInfo(cp, &info) != 0)
    return nullptr;
  uint16_t major;
  memcpy(&major, info.bytes + CPE_NLS_KIND, 2);
  // NLS kind 0 does not settle the letter, so the one-byte blank does: 0x20 means A and 0x40 means
  // E.
  if (major == 0) {
    int32_t len;
    memcpy(&len, info.bytes + CPE_BLANK_LEN, 4);
    if (len == 1 && info.bytes[CPE_BLANK] == 0x20)
      return "A";
    if (len == 1 && info.bytes[CPE_BLANK] == 0x40)
      return "E";
    return nullptr;
  }
  if ((major >= 1 && major <= 7) || major == 20 || major == 25 || major == 30 || (major >= 34 && major <= 36) ||
      major == 39)
    return "A";
  if (major >= 10 && major <= 16)
    return "U";
  if (major == 21)
    return "E";
  return nullptr;
}

}  // namespace

extern "C" {

int rscpShortcutManyConverters(void)
{
  static int read = 0, answer = 0;
  if (!read) {
    // The parameter is read once per process and later changes go unnoticed. Text that does not
    // start with a number, such as "yes", counts as 0.
    read = 1;
    const char* v = rscphHookTable.GetParameter ? rscphHookTable.GetParameter("rscp/shortcut_many_converters")
                                                 : nullptr;
    answer = v != nullptr && strtol(v, nullptr, 10) != 0;
  }
  return answer;
}

int rscpldc_lookup_default_country(char* out3, int mask)
{
  char ctx[64];
  ctx[0] = '\0';
  const bool trace = rscphTraceOn() != 0;
  if (trace)
    rscphHookTable.TraceEnter("rscpldc_lookup_default_country", -1, nullptr, 0, ctx);
  int rc = lookupDefaultCountry(out3, mask);
  if (trace)
    rscphHookTable.TraceLeave(rc, nullptr, 0, ctx);
  return rc;
}

}  // extern "C"
