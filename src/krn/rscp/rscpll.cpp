/* Row entry of the table image: code page entries, the Unicode map, the
 * default country, the list of code pages in use, the text-environment
 * settings, and character lengths by NLS kind. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpf5.h"
#include "rscpint.h"
#include "rscpjp.h"
#include "rscplang.h"
#include "fixstr.h"
#include "zora7.h"
#include "zorstr.h"

#include <initializer_list>

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpll.cpp#1 $ NOT thread safe";

namespace {

int g_tcp0dRows = 0;

unsigned char* ccc() { return rscpGetCCC(); }

int digits2(const char* p)
{
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
    return 0;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

void syslogMajor(const char* cp, int kind)
{
  char text[64];
  snprintf_sR(text, sizeof text, "code page %*.*s&set major to %d&", 4, 4, cp, kind);
  char rec[65];
  memset(rec, ' ', 64);
  memcpy(rec, "rscpll  081", 11);
  memcpy(rec + 11, text, strnlenR(text, 53));
  rscphHookTable.Syslog(' ', "E16", rec);
}

void setBlank(unsigned char* e, const unsigned char* bytes, int len)
{
  memset(e + CPE_BLANK, 0, 4);
  memcpy(e + CPE_BLANK, bytes, (size_t)len);
  cccSetI32(e, CPE_BLANK_LEN, len);
}

/* One-character switch: the index of the first char (either case) in the
 * allowed letters, or -1. */
int switchValue(const char* value, int len, const char* letters)
{
  if (len < 1)
    return -1;
  char ch = value[0];
  if (ch >= 'a' && ch <= 'z')
    ch = (char)(ch - 'a' + 'A');
  const char* p = strchr(letters, ch);
  return (p != nullptr && ch != '\0') ? (int)(p - letters) : -1;
}

/* Rows entered before the library has its image (before start-up). */
int noImage()
{
  return rscpe__error(RSCPEINTERN, 'C', -1, kIdent, __LINE__, __LINE__, "Still no shm for CCC", "F44", nullptr, 0,
                      nullptr, 0);
}

void badSwitch(const char* key, const char* value, int len, const char* allowed, const char* text)
{
  char p[64];
  int shown = len > 40 ? 40 : len;
  snprintf_sR(p, sizeof p, "TCP0I&%s&'%*.*s'&not&%s&&", key, shown, shown, value, allowed);
  rscpe__error(RSCPEINTERN, 'C', -1, kIdent, __LINE__, __LINE__, text, "CP9", p, -1, nullptr, 0);
}

/* The highest number a map row may still take once the image is laid out:
 * the layout gave the map the bytes from its offset up to the table area
 * (room for TCP01mapMax + 1 numbers and the rounding after them), and the
 * tables lie behind it. While the image is built the map may still grow
 * (the layout follows its highest number): no limit here. */
long mapRoomLast(const unsigned char* c)
{
  const long tables = cccI32(c, CCC_FIRST_T1);
  if (tables <= 0)
    return 0xFFFF;
  const long room = tables - cccI32(c, CCC_MAP_OFFSET);
  return room < 3 ? -1 : room / 3 - 1;
}

/* One Unicode map row: internal number n, and its value when it has one.
 * row is the row's text when it came as text (only its "_last_" marker is
 * read from it), else NULL. A number outside the laid-out map is refused
 * and changes nothing: its bytes, and any reader up to a raised highest
 * number, would reach the tables behind the map. */
int enterTCP01(unsigned char* c, long n, const char* row, bool hasValue, uint32_t value)
{
  if (n > mapRoomLast(c))
    return RSCPETOOLONG;
  long entered = cccI32(c, CCC_MAP_ENTERED);
  if (n > entered) {
    bool last = false;
    if (row != nullptr)
      for (int i = 5; i + 6 <= 35; ++i)
        if (memcmp(row + i, "_last_", 6) == 0)
          last = true;
    if (n > 5000 && last) {
      if (n > cccU16(c, CCC_MAP_MAX))
        cccSetU16(c, CCC_MAP_MAX, (uint16_t)n);
      return 0;
    }
    cccSetI32(c, CCC_MAP_ENTERED, (int32_t)n);
  }
  if (hasValue) {
    /* The map bytes must stay below the cache07 area. */
    long at = cccI32(c, CCC_MAP_OFFSET) + 3 * n;
    if (at + 3 > cccI32(c, CCC_END_T2))
      return RSCPETOOLONG;
    c[at] = (unsigned char)(value >> 16);
    c[at + 1] = (unsigned char)(value >> 8);
    c[at + 2] = (unsigned char)value;
  }
  if (n > cccU16(c, CCC_MAP_MAX))
    cccSetU16(c, CCC_MAP_MAX, (uint16_t)n);
  return 0;
}

}  // namespace

extern "C" {

void rscpllResetTCP0D(void) { g_tcp0dRows = 0; }
int rscpllTCP0DRowCount(void) { return g_tcp0dRows; }

void rscpllResetTCPDB(void)
{
  unsigned char* c = ccc();
  cccSetU16(c, CCC_TCPDB_ROWS, 0);
  cccSetU16(c, CCC_TCPDB_COUNT, 0);
}

void rscpllResetTCP0I(void)
{
  unsigned char* c = ccc();
  for (int off : {CCC_PLANG_STATE, CCC_PLANG_OFFSET, CCC_ILANG_STATE, CCC_ILANG_OFFSET, CCC_ILANG_LENGTH,
                  CCC_UTF8GUI, CCC_RTLINLTR, CCC_BIDI_CTRL_FILTER, CCC_PRINT_INDIC_DIGITS, CCC_NORMALIZE_INPUT,
                  CCC_CFONT_CACHE_VERSION})
    cccSetI32(c, off, 0);
  cccSetU16(c, CCC_PLANG_LENGTH, 0);
}

void rscpllEndTCP0I(void) {}
void rscpllBeginRFCDES(void) {}
void rscpllEndRFCDES(void) {}
void rscpllSpareStep(void) {}

void rscpllResetLegacyList(void)
{
  unsigned char* c = ccc();
  cccSetI32(c, CCC_LEGACY_OFFSET, 0);
  cccSetI32(c, CCC_LEGACY_LENGTH, 0);
}

void rscpllEnterTCP0I(const char* row)
{
  int opt25 = 0;
  rscpgo_get_option(25, &opt25);
  unsigned char* c = ccc();
  if (c == nullptr || row[20] != 'X')
    return;
  const char* value = row + 35;
  int len = (int)strnlenR(value, 240);
  char key[21];
  int klen = fixTrimmedLen(row, 20);
  memcpy(key, row, (size_t)klen);
  key[klen] = '\0';
  if (strcmp(key, "processed_languages") == 0) {
    if (len < 1)
      return;
    long top = (cccI32(c, CCC_FIRST_T7) - len) / 4 * 4;
    if (top < cccI32(c, CCC_END_T2)) {
      char p[64];
      snprintf_sR(p, sizeof p, "cache07&%ld&?&", (long)cccI32(c, CCC_CACHE07));
      rscpe__error(RSCPETOOLONG, 'C', -1, kIdent, __LINE__, __LINE__, "ZORPARAM(rsts/ccc/cache07) small", "F1A", p,
                   -1, nullptr, 0);
      return;
    }
    cccSetI32(c, CCC_FIRST_T7, (int32_t)top);
    memcpy(c + top, value, (size_t)len);
    cccSetI32(c, CCC_PLANG_OFFSET, (int32_t)top);
    cccSetU16(c, CCC_PLANG_LENGTH, (uint16_t)len);
    cccSetI32(c, CCC_PLANG_STATE, 2);
    return;
  }
  if (strcmp(key, "utf8gui") == 0) {
    int v = switchValue(value, len, "YUNEA");
    if (v < 0)
      badSwitch(key, value, len, "y,u,n,e,a", "TCP0I(utf8gui) not valid");
    else
      cccSetI32(c, CCC_UTF8GUI, v);
    return;
  }
  struct {
    const char* key;
    int off;
    const char* text;
  } switches[] = {
      {"rtlinltr", CCC_RTLINLTR, "TCP0I(rtlinltr) not valid"},
      {"bidi_ctrl_filter", CCC_BIDI_CTRL_FILTER, "TCP0I(bidi_ctrl_filter) not valid"},
      {"print_indic_digits", CCC_PRINT_INDIC_DIGITS, "TCP0I(print_indic_digits) not valid"},
      {"normalize_input", CCC_NORMALIZE_INPUT, "TCP0I(normalize_input) not valid"},
  };
  for (const auto& s : switches) {
    if (strcmp(key, s.key) == 0) {
      int v = switchValue(value, len, "DE");
      if (v < 0)
        badSwitch(key, value, len, "d,e", s.text);
      else
        cccSetI32(c, s.off, v);
      return;
    }
  }
  if (strcmp(key, "cfont_cache_version") == 0) {
    char num[241];
    memcpy(num, value, (size_t)len);
    num[len] = '\0';
    /* The field holds 32 bits: a number beyond them is reported and not
     * stored (cut, it would be another version), and so is a value that
     * is not a whole number, such as "abc" or "12x" (read as far as it
     * goes, "abc" would be version 0). */
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(num, &end, 10);
    const bool fits = end != num && *end == '\0' && errno != ERANGE && v >= INT32_MIN && v <= (long long)UINT32_MAX;
    if (fits)
      cccSetI32(c, CCC_CFONT_CACHE_VERSION, (int32_t)(uint32_t)v);
    if (len < 1 || v < 0 || !fits)
      badSwitch(key, value, len, "d,e", "TCP0I(cfont_cache_version) not valid");
    return;
  }
  if (strcmp(key, "legacy_cp") == 0) {
    memToFixedPad(reinterpret_cast<char*>(c + CCC_LEGACY_CP), 4, value, len < 4 ? len : 4);
    return;
  }
  if (strncmp(key, "rfcVUVPinc_", 11) == 0) {
    if (opt25)
      rscpe__out(1, "%s. ignore RFC entry `%.*s' in non-Unicode system.", "TCP0I legacy caller",
                 klen > 200 ? 200 : klen, key);
    return;
  }
}

int rscpllAddTCPDB(const char* cp4)
{
  unsigned char* c = ccc();
  if (c == nullptr)
    return noImage();
  int rows = cccU16(c, CCC_TCPDB_ROWS);
  if (rows < 50) {
    memcpy(c + CCC_TCPDB_LIST + 4 * rows, cp4, 4);
    cccSetU16(c, CCC_TCPDB_COUNT, (uint16_t)(cccU16(c, CCC_TCPDB_COUNT) + 1));
  }
  /* The field holds 16 bits: the count stops at 65,535 rather than wrap
   * round to an empty list. */
  if (rows < 0xFFFF)
    cccSetU16(c, CCC_TCPDB_ROWS, (uint16_t)(rows + 1));
  return 0;
}

int rscpllCheckTCPDB(int messages)
{
  unsigned char* c = ccc();
  int rows = cccU16(c, CCC_TCPDB_ROWS);
  if (rows >= 1 && rows <= 50)
    return rows;
  if (rows > 50) {
    char p[64];
    snprintf_sR(p, sizeof p, "%ld: too many entries in TCPDB", (long)rows);
    rscpe__error(RSCPEINTERN, 'C', -1, kIdent, __LINE__, __LINE__, "TCPDB too many entries", "CP6", p, -1, nullptr,
                 0);
    return 0;
  }
  char cp[4];
  (void)zorlcpSysCP(cp);
  cccSetU16(c, CCC_TCPDB_COUNT, 1);
  memcpy(c + CCC_TCPDB_LIST, cp, 4);
  if (messages) {
    fputs("Database table TCPDB empty. Guessing! See the library's notes on the code page list.\n", stderr);
    rscpe__error(RSCPEINTERN, 'C', -1, kIdent, __LINE__, __LINE__, "TCPDB: cannot find any codepage usage", "CP2",
                 "TCPDB&", -1, "0&", -1);
  }
  return 0;
}

void rscpllAddTCP0D(const char* row, int withLanguage)
{
  unsigned char* c = ccc();
  ++g_tcp0dRows;
  memcpy(c + CCC_DEFAULT_COUNTRY, row, 3);
  c[CCC_DEFAULT_LANGU] = (unsigned char)(withLanguage ? row[3] : ' ');
}

void rscpllCheckTCP0D(void)
{
  unsigned char* c = ccc();
  if (g_tcp0dRows > 1) {
    char p[32];
    snprintf_sR(p, sizeof p, "%ld&", (long)g_tcp0dRows);
    rscpe__error(RSCPEINTERN, 'C', -1, kIdent, __LINE__, __LINE__, "TCP0D: multiple default countries", "CP2",
                 "TCP0D&", -1, p, -1);
  }
  const char* over = rscphHookTable.GetParameter("rscp/override/TCP0D");
  if (over != nullptr && over[0] != '\0') {
    size_t n = strlen(over);
    memToFixedPad(reinterpret_cast<char*>(c + CCC_DEFAULT_COUNTRY), 3, over, (int)(n < 3 ? n : 3));
    char text[101];
    snprintf_sR(text, sizeof text, "%s <<< rscp/override/TCP0D", over);
    rscpe__error(RSCPEINTERN, 'C', -1, kIdent, __LINE__, __LINE__, text, "CP6", text, -1, nullptr, 0);
  }
  if (memcmp(c + CCC_DEFAULT_COUNTRY, "3CN", 3) == 0) {
    memcpy(c + CCC_DEFAULT_COUNTRY, "CN ", 3);
    const char* text = "TCP0D contains '3CN': use KVARTON to change to 'CN '.";
    rscpe__error(RSCPEINTERN, 'C', -1, kIdent, __LINE__, __LINE__, text, "CP6", text, -1, nullptr, 0);
  }
}

int rscpllEnterTCP01(const char* row)
{
  if (ccc() == nullptr)
    return noImage();
  long n = 0;
  int digits = 0;
  while (digits < 5 && row[digits] >= '0' && row[digits] <= '9')
    n = n * 10 + (row[digits++] - '0');
  if (digits < 5) { /* blanks or a sign: the general reading */
    char num[6];
    memcpy(num, row, 5);
    num[5] = '\0';
    n = strtol(num, nullptr, 10);
  }
  if (n < 0 || n > 0xFFFF)
    return RSCPEINVAL;
  bool hasValue = row[40] != ' ';
  uint32_t value = 0;
  if (hasValue)
    for (int k = 0; k < 3; ++k)
      value = value << 8 | (uint32_t)rscpmiHexByte(row + 35 + 2 * k);
  return enterTCP01(ccc(), n, row, hasValue, value);
}

int rscpllEnterTCP01Rows(const unsigned char* rows)
{
  unsigned char* c = ccc();
  for (const unsigned char* r = rows;; r += 5) {
    unsigned n = (unsigned)(r[0] << 8 | r[1]);
    if (n == 0)
      return 0;
    uint32_t u = (uint32_t)(r[2] << 16 | r[3] << 8 | r[4]);
    int rc = enterTCP01(c, n, nullptr, u != RSCP_TCP01_NO_VALUE, u);
    if (rc != 0)
      return rc;
  }
}

}  /* extern "C" */

namespace {

/* Rows first .. first + length - 1 with the values value .. value +
 * length - 1, entered as enterTCP01 enters them one at a time: the first
 * row with a value whose bytes would reach the cache07 area ends the run
 * with RSCPETOOLONG (counted as entered, not as the highest number); the
 * first row outside the laid-out map ends it with RSCPETOOLONG too, and
 * changes nothing. */
int enterTCP01Run(void* arg, unsigned first, unsigned value, unsigned length)
{
  if (length == 0)
    return 0;
  unsigned char* c = static_cast<unsigned char*>(arg);
  if ((unsigned long)first + (length - 1) > 0xFFFF)
    return RSCPEINVAL;
  long mapAt = cccI32(c, CCC_MAP_OFFSET), endT2 = cccI32(c, CCC_END_T2);
  /* Rows that fit: number n needs mapAt + 3n + 3 <= endT2. */
  long room = endT2 - 3 - mapAt;
  long fit = room < 0 ? -1 : room / 3;
  /* At most one row of a run has no value (values are consecutive). */
  long none = RSCP_TCP01_NO_VALUE >= value && RSCP_TCP01_NO_VALUE - value < length
                  ? (long)(RSCP_TCP01_NO_VALUE - value)
                  : -1;
  long count = length;
  /* Rows the layout leaves room for. */
  const long roomLast = mapRoomLast(c);
  long allowed = roomLast - (long)first + 1;
  if (allowed < 0)
    allowed = 0;
  int rc = 0;
  bool cacheFull = false;
  if ((long)first + count - 1 > fit) {
    /* The first row beyond the room that has a value fails. */
    long k = fit - (long)first + 1;
    if (k < 0)
      k = 0;
    if (k == none)
      ++k;
    if (k < count && k < allowed) {
      count = k;
      rc = RSCPETOOLONG;
      cacheFull = true;
    }
  }
  if (!cacheFull && allowed < count) {
    count = allowed;
    rc = RSCPETOOLONG;
  }
  /* Each row but the last of a stretch is written as four bytes whose
   * fourth the next row overwrites. */
  auto put = [c, mapAt, first, value](long from, long to) {
    if (from >= to)
      return;
    unsigned char* p = c + mapAt + 3L * (first + from);
    uint32_t u = value + (uint32_t)from;
    for (long k = from; k + 1 < to; ++k, ++u, p += 3) {
      uint32_t be = __builtin_bswap32(u << 8);
      memcpy(p, &be, 4);
    }
    p[0] = (unsigned char)(u >> 16);
    p[1] = (unsigned char)(u >> 8);
    p[2] = (unsigned char)u;
  };
  if (none >= 0 && none < count) {
    put(0, none);
    put(none + 1, count);
  } else {
    put(0, count);
  }
  long last = (long)first + (cacheFull ? count : count - 1);
  if ((cacheFull || count > 0) && last > cccI32(c, CCC_MAP_ENTERED))
    cccSetI32(c, CCC_MAP_ENTERED, (int32_t)last);
  long top = (long)first + count - 1;
  if (count > 0 && top > cccU16(c, CCC_MAP_MAX))
    cccSetU16(c, CCC_MAP_MAX, (uint16_t)top);
  return rc;
}

}  // namespace

extern "C" {

int rscpllEnterTCP01Runs(void) { return rscpF5UnicodeRuns(enterTCP01Run, ccc()); }
int rscpllEnterTCP01Run(unsigned first, unsigned value, unsigned length)
{
  return enterTCP01Run(ccc(), first, value, length);
}

void rscpllEnterTCP00(const char* row, int level, int callerValue)
{
  unsigned char* c = ccc();
  int count = cccU16(c, CCC_CP_COUNT);
  cccSetU16(c, CCC_CP_COUNT, (uint16_t)(count + 1));
  unsigned char* e = c + CCC_CP_TABLE + count * CCC_CP_ENTRY_SIZE;
  memset(e, 0, CCC_CP_ENTRY_SIZE);
  memcpy(e + CPE_CODEPAGE, row, 4);
  int first = digits2(row + 7), second = digits2(row + 9);
  int width = 8, cls = 0;
  static const unsigned char kSp[1] = {0x20}, kEbcdicSp[1] = {0x40};
  if (first == 5) {
    width = 7;
    cls = 4;
    setBlank(e, kSp, 1);
  } else if (first == 4) {
    cls = 4;
    setBlank(e, kSp, 1);
  } else if (first == 1) {
    cls = 1;
    setBlank(e, kEbcdicSp, 1);
  } else {
    width = (second == 2 || second == 6) ? 16 : second == 5 ? 32 : 8;
  }
  cccSetU16(e, CPE_BITWIDTH, (uint16_t)width);
  e[CPE_CHAR_CLASS] = (unsigned char)cls;
  bool blended = memcmp(row, "4000", 4) == 0 || memcmp(row, "6100", 4) == 0 || memcmp(row, "6200", 4) == 0 ||
                 memcmp(row, "6500", 4) == 0;
  e[CPE_BLENDED] = blended ? 1 : 0;
  int kind = 0;
  if (level > 10) {
    kind = digits2(row + 81);
    if (kind == 0 && memcmp(row, "4000", 4) == 0) {
      kind = 19;
      syslogMajor(row, kind);
    } else if (kind == 34 && memcmp(row, "620", 3) == 0) {
      kind = 39;
      syslogMajor(row, kind);
    }
    static const unsigned char k0020[2] = {0x00, 0x20}, k2000[2] = {0x20, 0x00};
    static const unsigned char k00000020[4] = {0, 0, 0, 0x20}, k20000000[4] = {0x20, 0, 0, 0};
    switch (kind) {
      case 10: case 13: case 19: setBlank(e, k0020, 2); break;
      case 14: case 16: setBlank(e, k2000, 2); break;
      case 11: setBlank(e, k00000020, 4); break;
      case 15: setBlank(e, k20000000, 4); break;
      case 12: setBlank(e, kSp, 1); break;
      default: break;
    }
  }
  cccSetU16(e, CPE_NLS_KIND, (uint16_t)kind);
  cccSetU16(e, CPE_MINOR_KIND, (uint16_t)(level >= 12 ? digits2(row + 83) : 0));
  if (level > 22) {
    char s = row[107];
    e[CPE_STACKING] = (unsigned char)((s >= '0' && s <= '9') ? s - '0' : 0);
  } else {
    e[CPE_STACKING] = (first == 6 || memcmp(row, "86", 2) == 0 || memcmp(row, "086", 3) == 0 ||
                       memcmp(row, "4110", 4) == 0)
                          ? 1
                          : 0;
  }
  e[CPE_LAST_ATTR] = (unsigned char)row[85];
  e[CPE_CALLER_VALUE] = (unsigned char)callerValue;
  unsigned char flags = 0;
  memset(e + CPE_SEGID, ' ', 5);
  if (level > 17) {
    if (row[102] == 'X')
      flags |= 4;
    if (level >= 24)
      memcpy(e + CPE_SEGID, row + 108, 5);
  }
  if (memcmp(row, "1160", 4) == 0 || memcmp(row, "8341", 4) == 0)
    flags |= 8;
  if (memcmp(row, "1101", 4) == 0)
    flags |= 16;
  e[CPE_FLAGS] = flags;
}

void rscpMBInfoClear(rscpMBInfo* info)
{
  memcpy(info->cp, "0000", 4);
  info->nlsKind = 0;
}

uint32_t rscpMBInfoCP(const rscpMBInfo* info)
{
  uint32_t v;
  memcpy(&v, info->cp, 4);
  return v;
}

int rscpMBInfoInit(rscpMBInfo* info, const char* cp4)
{
  const char* row = rscpTCP00Find(cp4);
  if (row == nullptr)
    return RSCPENOCONV;
  memcpy(info->cp, cp4, 4);
  info->nlsKind = digits2(row + 81);
  return 0;
}

int rscpMBInfoMaxCharLen(const rscpMBInfo* info)
{
  int n = rscpNLSMaxCharLen(info->nlsKind);
  return n == 0 ? 1 : n;
}

int rscpMBInfoCharLen(const rscpMBInfo* info, const unsigned char* bytes, int length)
{
  int n = rscpNLSCharLen(bytes, length, info->nlsKind);
  return n == 0 ? 1 : n;
}

int rscpNLSMaxCharLen(int kind)
{
  switch (kind) {
    case 1: return 3;
    case 2: return 8;
    case 3: case 4: case 5: case 6: case 7: case 39: case 10: case 14: case 19: case 25: case 30: case 34:
    case 35: case 36:
      return 2;
    case 11: case 15: case 13: case 16: case 29: return 4;
    case 12: case 20: case 21: return 6;
    default: return 0;
  }
}

namespace {

int kind30(unsigned c, unsigned t, bool single)
{
  if (single)
    return (c >= 0x81 && c <= 0x9F) ? 2 : 1;
  return (c >= 0x81 && c <= 0x9F && ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) ? 2 : 1;
}

int utf16Len(const unsigned char* b, int length, bool little)
{
  auto unit = [&](int i) -> unsigned {
    return little ? (unsigned)(b[i + 1] << 8 | b[i]) : (unsigned)(b[i] << 8 | b[i + 1]);
  };
  auto hi = [&](int i) -> unsigned { return little ? b[i + 1] : b[i]; };
  if (length < 2)
    return 2;
  unsigned c = hi(0);
  if (c >= 0xD8 && c <= 0xDB)
    return 4;
  if (c >= 0xDC && c <= 0xDF)
    return 0;
  unsigned u = unit(0);
  if (u == rscpmcPUAIcon() && length >= 6 && hi(2) == 0 && hi(4) == 0)
    return 6;
  if (u == rscpmcPUAFrame() && length >= 4 && (hi(2) == 0x25 || hi(2) == 0x26))
    return 4;
  return 2;
}

}  // namespace

int rscpNLSCharLen(const unsigned char* b, int length, int kind)
{
  if (length <= 0 || b == nullptr)
    return 0;
  unsigned c = b[0];
  bool single = length == 1;
  unsigned t = single ? 0 : b[1];
  switch (kind) {
    case 1: /* EUC-JP: a lead byte counts as a pair only with a valid trail
             * byte; 8F leads the three bytes of JIS X 0212 the same way, so
             * no such character is ever cut apart. */
      if (c == 0x8F) {
        if (length < 3)
          return (length == 2 && (t < 0xA1 || t > 0xFE)) ? 1 : 0;
        return (t >= 0xA1 && t <= 0xFE && b[2] >= 0xA1 && b[2] <= 0xFE) ? 3 : 1;
      }
      return rscpEucCharLen(b, length);
    case 2: /* ISO-2022-JP unit: a character, ESC ( J, or an ESC $ B stretch */
      return rscpJisCharLen(b, length);
    case 3:
      if (single)
        return ((c >= 0x81 && c <= 0x9F) || c >= 0xE0) ? 2 : 1;
      return (((c >= 0x81 && c <= 0x9F) || c >= 0xE0) && ((t >= 0x40 && t <= 0x7E) || t >= 0x80)) ? 2 : 1;
    case 4: case 5: case 7: case 39:
      if (c > 0x80)
        return (single || t >= 0x40) ? 2 : 1;
      return 1;
    case 6:
      if (single)
        return c >= 0xA0 ? 2 : 1;
      return (c > 0x80 && t >= 0x40) ? 2 : 1;
    case 10: case 14: case 19: return 2;
    case 11: case 15: return 4;
    case 12:
      if (c <= 0x7F) return 1;
      if (c >= 0xC0 && c <= 0xDF) return 2;
      if (c >= 0xE0 && c <= 0xEF) return 3;
      if (c >= 0xF0 && c <= 0xF7) return 4;
      if (c >= 0xF8 && c <= 0xFB) return 5;
      if (c >= 0xFC && c <= 0xFD) return 6;
      return 0;
    case 13: return utf16Len(b, length, false);
    case 16: return utf16Len(b, length, true);
    case 20: return c == 0x23 ? 4 : c == 0x40 ? 5 : c == 0x5E ? 6 : 1;
    case 21: return c == 0x5F ? 6 : c == 0x7B ? 4 : c == 0xB5 ? 5 : 1;
    case 25:
      if (single)
        return c > 0xA0 ? 2 : 1;
      return (c > 0xA0 && t > 0xA0) ? 2 : 1;
    case 29: {
      if (single)
        return c > 0x80 ? 2 : 1;
      bool lead = c >= 0x81 && c <= 0xFE;
      bool digit = t >= '0' && t <= '9';
      if (length >= 4) {
        if (lead && digit && b[2] >= 0x81 && b[2] <= 0xFE && b[3] >= '0' && b[3] <= '9')
          return 4;
      } else if (lead && digit) {
        return 4;
      }
      return (c > 0x80 && t >= 0x40) ? 2 : 1;
    }
    case 30: return kind30(c, t, single);
    case 34: case 36:
      if (single)
        return c > 0x80 ? 2 : 1;
      if ((kind == 34 ? c >= 0xA0 : c > 0x80) && t >= 0x40)
        return 2;
      return kind30(c, t, false);
    case 35:
      if (single)
        return (c > 0x80 && c != 0xA0) ? 2 : 1;
      if (c > 0xA0 && t > 0xA0)
        return 2;
      return kind30(c, t, false);
    default:
      return 0;
  }
}

}  /* extern "C" */
