/* Small services on the table image: the anchor, the state history, the
 * change notice, the lock wrappers, statistics, object ids and attach slots,
 * the word-separator vocabulary and the substitutes for the database, IPC
 * and permission services that this build does not have. */
#include <stdio.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscplang.h"
#include "fixstr.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpml.cpp#1 $ NOT thread safe";

namespace {

unsigned char* g_ccc = nullptr;
rscpStateRecord g_history[7] = {{0, {'2', '0', '0', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', '0', '0'}}};
int g_lastNotice = 0;

/* Process-local conversion counters. */
struct ProcessBlock {
  int64_t totals[3];
  int32_t count;
  int32_t perKind[18];
  int64_t counters[32];
  uint32_t clones[CCC_CLONE_COUNT]; /* reuses of the simple calls' readied converters */
} g_block;

/* The image cells the block is added into: the totals, the look-up count,
 * the per-kind counters; the output's fill and truncation counts stand
 * behind them, before the highest codes. */
static_assert(CCC_LOOKUPS == CCC_STATS + (int)sizeof g_block.totals, "look-ups behind the totals");
static_assert(CCC_FILL_SPACE == CCC_LOOKUPS + 4 + (int)sizeof g_block.perKind, "fill counts behind the kinds");
static_assert(CCC_TRUNC_BYTES + 4 <= CCC_ZORCODE_MAX, "fill counts before the highest codes");

unsigned char g_separators[256];
int g_separatorCount = 0;
unsigned char g_isSeparator[256];
unsigned char g_common[256];
int g_commonCount = 0;
int g_vocState[2] = {0, 0};

void passThrough(const char* text, int len, RscphWriter writer)
{
  if (writer != nullptr)
    writer(text, len);
}

int option(int no)
{
  int v = 0;
  rscpgo_get_option(no, &v);
  return v;
}

}  // namespace

extern "C" {

unsigned char* rscpGetCCC(void) { return g_ccc; }
void rscpSetCCC(unsigned char* image) { g_ccc = image; }

void rscpSetState(int state)
{
  memmove(&g_history[1], &g_history[0], 6 * sizeof g_history[0]);
  g_history[0].state = state;
  rscphHookTable.TimeStamp(g_history[0].stamp);
  rscpCCCState = state;
}

const rscpStateRecord* rscpStateHistory(void) { return g_history; }

void rscpNotifyChange(int value)
{
  if (value != g_lastNotice) {
    rscphHookTable.NotifyChange(value != 0);
    g_lastNotice = value;
  }
}

int rscpgs__get_sema(int id) { return rscphHookTable.GetSema(id, 0); }

int rscprs__release_sema(int id)
{
  int rc = rscphHookTable.ReleaseSema(id, 0);
  if (rc != 0) {
    int state = 0;
    rscphHookTable.SemaInfo("after failing rscprs__release_sema", 0, passThrough, rscpe__get_output(1), 3, &state);
  }
  return rc;
}

int rscpGetSemaAndWritePermission(int id, void*, int value)
{
  int rc = rscphHookTable.GetSema(id, value);
  if (rc != 0)
    return rc;
  rc = rscphHookTable.GetWritePermission(id, 0);
  if (rc != 0) {
    int r = rscphHookTable.ReleaseSema(id, 0);
    return r != 0 ? r : rc;
  }
  rscpFlushStatistics();
  return 0;
}

int rscpReleaseWritePermissionAndSema(int id)
{
  int rp = rscphHookTable.ReleaseWritePermission(id, 0);
  int rs = rscphHookTable.ReleaseSema(id, 0);
  if (rs == 0)
    return rp;
  int state = 0;
  rscphHookTable.SemaInfo("after failing rscpReleaseWritePermissionAndSema", 0, passThrough, rscpe__get_output(1),
                          3, &state);
  return rs;
}

void rscpFlushStatistics(void)
{
  if (rscpCCCState != RSCP_STATE_INITIALIZED || g_ccc == nullptr)
    return;
  unsigned char* c = g_ccc;
  int off = CCC_STATS;
  auto add64 = [&](int64_t* v) {
    if (*v != 0) {
      int64_t t;
      memcpy(&t, c + off, 8);
      t += *v;
      memcpy(c + off, &t, 8);
      *v = 0;
    }
    off += 8;
  };
  for (auto& v : g_block.totals)
    add64(&v);
  if (g_block.count != 0)
    cccSetI32(c, off, cccI32(c, off) + g_block.count);
  g_block.count = 0;
  off += 4;
  /* Each process counter is added into its 32-bit image cell and cleared
     (the 32 wide counters are summed as 32-bit values too). */
  auto add32 = [&](auto& counters, int at) {
    for (auto& v : counters) {
      if (v != 0)
        cccSetI32(c, at, cccI32(c, at) + (int32_t)v);
      v = 0;
      at += 4;
    }
  };
  add32(g_block.perKind, off);
  add32(g_block.counters, CCC_READ_STATS);
  add32(g_block.clones, CCC_CLONE_TOTALS);
}

void rscpmlAddStatistics(unsigned char* dst, const unsigned char* src)
{
  for (int off = CCC_STATS; off < CCC_STATS + 24; off += 8) {
    int64_t a, b;
    memcpy(&a, dst + off, 8);
    memcpy(&b, src + off, 8);
    a += b;
    memcpy(dst + off, &a, 8);
  }
  for (int off = CCC_STATS + 24; off + 4 <= CCC_STATS_END; off += 4)
    if (off != CCC_ZORCODE_MAX && off != CCC_UCHAR_MAX)
      cccSetI32(dst, off, cccI32(dst, off) + cccI32(src, off));
  for (int i = 0; i < CCC_CLONE_COUNT; ++i) {
    const int off = CCC_CLONE_TOTALS + 4 * i;
    cccSetI32(dst, off, cccI32(dst, off) + cccI32(src, off));
  }
}

void rscpCountLookup(void) { ++g_block.count; }

int32_t rscpLookupCount(void) { return g_block.count; }

void rscpCountClone(int which)
{
  if (which >= 0 && which < CCC_CLONE_COUNT)
    ++g_block.clones[which];
}

uint32_t rscpCloneCount(int which) { return which >= 0 && which < CCC_CLONE_COUNT ? g_block.clones[which] : 0; }

int32_t rscpCloneTotal(int which)
{
  return which >= 0 && which < CCC_CLONE_COUNT && g_ccc != nullptr ? cccI32(g_ccc, CCC_CLONE_TOTALS + 4 * which) : 0;
}

void* rscpCountEvent(int index)
{
  if (index >= 0 && index < 18)
    g_block.perKind[index]++;
  if (index >= 0 && index < 32) {
    g_block.counters[index]++;
  }
  if (index >= 0 && index < 3)
    g_block.totals[index]++;
  return &g_block;
}

int rscpGetNewICUObjectID(int64_t* id)
{
  char ctx[64];
  ctx[0] = 0;
  bool trace = rscphTraceOn() != 0;
  if (trace)
    rscphHookTable.TraceEnter("rscpGetNewICUObjectID", -1, nullptr, 0, ctx);
  int rc = rscpGetSemaAndWritePermission(101, nullptr, 0);
  if (rc == 0) {
    if (g_ccc == nullptr) {
      rc = RSCPEINTERN;
    } else {
      int64_t v;
      memcpy(&v, g_ccc + CCC_OBJECT_ID, 8);
      ++v;
      memcpy(g_ccc + CCC_OBJECT_ID, &v, 8);
      if (id != nullptr)
        *id = v;
    }
    int rr = rscpReleaseWritePermissionAndSema(102);
    if (rc == 0)
      rc = rr;
  }
  if (trace)
    rscphHookTable.TraceLeave(rc, nullptr, 0, ctx);
  return rc;
}

void rscpRegisterAttachAddress(int mode, int lockFlag, int* out)
{
  if (g_ccc == nullptr)
    return;
  void* slots[5];
  memcpy(slots, g_ccc + CCC_ATTACH, sizeof slots);
  void* self = g_ccc;
  int freeSlot = -1;
  for (int i = 0; i < 5; ++i) {
    if (slots[i] == self)
      return;
    if (slots[i] == nullptr && freeSlot < 0)
      freeSlot = i;
  }
  if (freeSlot < 0)
    return;
  if (mode == 1) {
    if (!lockFlag || rscphHookTable.GetWritePermission(122, 0) != 0)
      return;
  } else if (mode != 2) {
    if (!lockFlag || rscpGetSemaAndWritePermission(123, nullptr, freeSlot) != 0)
      return;
  }
  memcpy(g_ccc + CCC_ATTACH + 8 * freeSlot, &self, sizeof self);
  if (mode == 1)
    rscpFlushStatistics();
  if (out != nullptr)
    *out = 2;
}

int rscpli__load_init(void)
{
  char ctx[64];
  ctx[0] = 0;
  if (rscphTraceOn()) {
    rscphHookTable.TraceEnter("rscpli__load_init", -1, nullptr, 0, ctx);
    rscphHookTable.TraceLeave(0, nullptr, 0, ctx);
  }
  return 0;
}

int rscpli__finish(void) { return 0; }

int rscpli__reset(void)
{
  g_vocState[0] = g_vocState[1] = 0;
  return 0;
}

/* The tables come from the built-in data, which can always be read again. */
int rscpHasDataAccess(void) { return 1; }

void rscpvSetSeparators(const char* text, int length, RscphPrinter printer)
{
  memset(g_separators, 0, sizeof g_separators);
  if (text == nullptr) {
    for (int i = 0; i < 32; ++i)
      g_separators[i] = (unsigned char)(0x20 + i);
    g_separatorCount = 32;
  } else {
    if (length < 0)
      length = (int)strlen(text);
    if (length > 255)
      length = 255;
    memcpy(g_separators, text, (size_t)length);
    g_separatorCount = length;
  }
  memset(g_isSeparator, 0, sizeof g_isSeparator);
  for (int i = 0; i < g_separatorCount; ++i)
    g_isSeparator[g_separators[i]] = 1;
  if (printer != nullptr) {
    char line[300];
    int n = snprintf(line, sizeof line, "The number of word separators is %d", g_separatorCount);
    printer(line, n, rscpe__get_output(1));
    if (g_separatorCount <= 99)
      printer(reinterpret_cast<const char*>(g_separators), g_separatorCount, rscpe__get_output(1));
  }
  char ascii[128];
  for (int i = 0; i < 128; ++i)
    ascii[i] = (char)i;
  fixCopyPadN(reinterpret_cast<char*>(g_common), 256, ascii, 128);
  g_commonCount = 128;
  g_vocState[0] = 1;
  g_vocState[1] = 2;
}

int rscpvSeparatorCount(void) { return g_separatorCount; }
int rscpvIsSeparator(unsigned char c) { return g_isSeparator[c]; }

int rscpmiHexByte(const char* two)
{
  auto nib = [](char ch) -> int {
    if (ch >= '1' && ch <= '9')
      return ch - '0';
    if (ch >= 'A' && ch <= 'F')
      return ch - 'A' + 10;
    return 0;
  };
  return nib(two[0]) * 16 + nib(two[1]);
}

static int dummyIpc(int mode, const char* name)
{
  if (mode == 0)
    return 0;
  if (mode == 1)
    return 128;
  return rscpe__error(RSCPENOOBJ, 'C', -1, kIdent, __LINE__, __LINE__, "Dummy module without real rscpmc[34]", "CPV",
                      "Dummy-IPC ", -1, name, -1);
}

int rscpmc3_init(int mode) { return dummyIpc(mode, "rscpmc3_init"); }
int rscpmc4_init(int mode) { return dummyIpc(mode, "rscpmc4_init"); }

int rscptuaNoDB(void)
{
  fputs("rscptua: There is no DB connection.\n", stderr);
  return 128;
}

int rscpctdd__check_tabin_DD(void)
{
  if (option(19))
    fputs("rscpctdd__check_tabin_DD returned 2 without doing anything \n", stderr);
  return 2;
}

int rscpgdi__general_db_init(void)
{
  if (option(19))
    fputs("rscpgdi__general_db_init ignored \n", stderr);
  return 0;
}

void rscpccf(void)
{
  if (option(18))
    fputs("rscpccf: Connected to no Database.\n", stderr);
}

int rstshxp__has_exec_permission(void*, char* out1, char* out2)
{
  char ctx[64];
  ctx[0] = 0;
  bool trace = rscphTraceOn() != 0;
  if (trace)
    rscph_GetTraceEnter()("rstshxp__has_exec_permission", -1, nullptr, 0, ctx);
  if (out1 != nullptr)
    *out1 = 1;
  if (out2 != nullptr)
    *out2 = 1;
  if (option(18))
    fputs("exec permissions granted without checking\n", stderr);
  if (trace)
    rscph_GetTraceLeave()(0, nullptr, 0, ctx);
  return 0;
}

int rscpf1t__flush_one_table(const char* table)
{
  if (option(18))
    fprintf(stderr, "rscpf1t__flush_one_table: I guess db_ntab would have answered \"unbuffered\" for table %s\n",
            table);
  return 0;
}

}  /* extern "C" */

/* ---- language helpers, build-list order and diagnostic formatters ----- */

namespace {

int g_genCfont = 0, g_genIndic = 0, g_genBidi = 0;

int settingOfImage(int offset, int* generation, int* out)
{
  *out = 0;
  unsigned char* c = g_ccc;
  if (c == nullptr)
    return rscpe__error(RSCPETOOLONG, 'C', -1, kIdent, __LINE__, __LINE__, "Still no shm for CCC", "F44", nullptr, 0,
                        nullptr, 0);
  int rc = rscpcr_check_reorg(&c, generation);
  if (rc != 0)
    return rc;
  *out = cccI32(c, offset);
  return 0;
}

rscpMBInfo g_cutInfo = {{'0', '0', '0', '0'}, 0};

/* The bytes at the end of a 7-bit shifting text that are an incomplete
 * unit, read as the reader reads. shift(p, left, dbcs) reads the page's
 * own sequences at p: the bytes one takes (and dbcs set as it leaves the
 * text), -1 for a sequence cut by the end of the text, 0 for a byte that is
 * none. In double-byte mode any other byte of 0x20-0x7F starts a pair and
 * takes the byte after it as its second; every other byte stands alone.
 * The cut parts are the first byte of a pair and a cut sequence; the whole
 * units before them stay. */
template <class Shift>
int shiftedPartialTail(const unsigned char* t, int length, Shift shift)
{
  bool dbcs = false;
  int i = 0;
  while (i < length) {
    const int left = length - i;
    const int n = shift(t + i, left, dbcs);
    if (n < 0)
      return left;
    if (n > 0) {
      i += n;
      continue;
    }
    if (dbcs && t[i] >= 0x20 && t[i] < 0x80) {
      if (left == 1)
        return 1;
      i += 2;
      continue;
    }
    ++i;
  }
  return 0;
}

/* ISO-2022-JP: ESC $ B enters double-byte mode, ESC ( J and ESC ( B leave
 * it (the page is 7-bit: a byte of 0x80 or above is one bad unit alone, as
 * in single-byte mode); an ESC followed by anything else is a plain byte.
 * An escape sequence is cut after ESC or after ESC $ / ESC (. */
int jisPartialTail(const unsigned char* t, int length)
{
  return shiftedPartialTail(t, length, [](const unsigned char* p, int left, bool& dbcs) {
    if (p[0] != 0x1B)
      return 0;
    if (left == 1 || (left == 2 && (p[1] == 0x24 || p[1] == 0x28)))
      return -1;
    if (left >= 3 && p[1] == 0x24 && p[2] == 0x42) {
      dbcs = true;
      return 3;
    }
    if (left >= 3 && p[1] == 0x28 && (p[2] == 0x4A || p[2] == 0x42)) {
      dbcs = false;
      return 3;
    }
    return 1;
  });
}

/* ISO-2022-KR: SO enters the double-byte set and SI leaves it (both also
 * before any ESC $ ) C); ESC $ ) C designates and changes no set. In the
 * double-byte set a pair takes the byte after its first, whatever it is;
 * controls, ESC and 0x80-0xFF stand alone there. An ESC that does not go
 * on to ESC $ ) C is a byte alone; a designation is cut after ESC, ESC $
 * or ESC $ ). */
int krPartialTail(const unsigned char* t, int length)
{
  return shiftedPartialTail(t, length, [](const unsigned char* p, int left, bool& dbcs) {
    static const unsigned char kDesignate[4] = {0x1B, 0x24, 0x29, 0x43};
    if (p[0] == 0x1B) {
      if (memcmp(p, kDesignate, (size_t)(left < 4 ? left : 4)) != 0)
        return 1;
      return left < 4 ? -1 : 4;
    }
    if (p[0] == 0x0E || p[0] == 0x0F) {
      dbcs = p[0] == 0x0E;
      return 1;
    }
    return 0;
  });
}

/* Pages of NLS kind 0 whose reader keeps a shift state: their text is
 * 7-bit, so a last byte below 0x80 can end it inside a unit. */
bool krPage(const char* cp) { return memcmp(cp, "8599", 4) == 0; }

/* Bytes at the end of a UCS-2, UTF-16 or UCS-4 text of units of width 2
 * or 4 bytes (little: units low byte first) that make no whole character:
 * the part of a last unit cut by a length that is no multiple of the
 * width, and in UTF-16 (surrogates) a high surrogate whose low one is not
 * there. Units start at offsets that are multiples of the width. */
int unitPartialTail(const unsigned char* t, int length, int width, bool little, bool surrogates)
{
  int rest = length % width;
  const int last = length - rest - 2;
  if (surrogates && last >= 0) {
    const unsigned high = little ? t[last + 1] : t[last];
    if (high >= 0xD8 && high <= 0xDB)
      rest += 2;
  }
  return rest;
}

}  // namespace

extern "C" {

int rscpmiGetCfontCacheVersion(int* out) { return settingOfImage(CCC_CFONT_CACHE_VERSION, &g_genCfont, out); }
int rscpmiGetPrintIndicDigits(int* out) { return settingOfImage(CCC_PRINT_INDIC_DIGITS, &g_genIndic, out); }
int rscpmiGetBidiCtrlFilter(int* out) { return settingOfImage(CCC_BIDI_CTRL_FILTER, &g_genBidi, out); }

int rscpmiLanguageList(char* buffer, int length)
{
  const char* list = "E";
  int n = 1;
  /* The installed languages are part of the language list, which is built
   * on first demand by whoever reads it first. */
  if (g_ccc != nullptr && cccI32(g_ccc, CCC_LC_STATE) == 0)
    rscpLCListBuild();
  if (g_ccc != nullptr && cccI32(g_ccc, CCC_ILANG_STATE) == 2 && cccI32(g_ccc, CCC_ILANG_LENGTH) > 0 &&
      cccI32(g_ccc, CCC_ILANG_OFFSET) > 0) {
    list = reinterpret_cast<const char*>(g_ccc + cccI32(g_ccc, CCC_ILANG_OFFSET));
    n = cccI32(g_ccc, CCC_ILANG_LENGTH);
  }
  if (length <= 0)
    return n > 0 && !fixIsBlank(list, n) ? 32 : 0;
  int k = n < length ? n : length;
  fixCopyPadN(buffer, length, list, k);
  if (n > length && !fixIsBlank(list + length, n - length))
    return 32;
  return 0;
}

int rscpKeyInLangList(int (*provider)(char*, int), char key)
{
  char list[256];
  memset(list, ' ', sizeof list);
  int rc = provider(list, sizeof list);
  if ((rc != 0 && rc != 128) || list[0] == ' ')
    return 0;
  for (int i = 0; i < 256 && list[i] != ' '; ++i)
    if (list[i] == key)
      return 1;
  return 0;
}

int rscpmiLanguageInList(char key) { return rscpKeyInLangList(rscpmiLanguageList, key); }

int rscpmiDefaultLanguage(char* out)
{
  if (g_ccc != nullptr) {
    char k = (char)g_ccc[CCC_DEFAULT_LANGU];
    if (k != 0 && k != ' ') {
      *out = k;
      return 0;
    }
  }
  /* The system language: from the language block once the profile was
   * read into it, else straight from the profile; 'E' without either. */
  if (zorlcpSystemLang(out) == 0)
    return 128;
  const char* v = rscphHookTable.GetParameter ? rscphHookTable.GetParameter("zcsa/system_language") : nullptr;
  *out = v != nullptr && v[0] != '\0' && v[0] != ' ' ? v[0] : 'E';
  return 128;
}

int rscpvNoCommonChars(const rscpCommonChars* record, int* out)
{
  if (out != nullptr)
    *out = 0;
  int len = record != nullptr ? 4 * record->count : 0;
  return rscpe__error(RSCPENOOBJ, 'C', -1, kIdent, __LINE__, __LINE__, "No common chars for code pages", "???",
                      record != nullptr ? record->text : nullptr, len, nullptr, 0);
}

int rscpvNoSeparatorTable(void)
{
  return rscpe__error(RSCPENOOBJ, 'C', -1, kIdent, __LINE__, __LINE__, "No access to database table UMGSEPCP", "???",
                      nullptr, 0, nullptr, 0);
}

int rscpCompareBuildEntries(const void* a, const void* b)
{
  int x = static_cast<const unsigned char*>(a)[5] & 0x7F;
  int y = static_cast<const unsigned char*>(b)[5] & 0x7F;
  return x < y ? -1 : x > y ? 1 : 0;
}

const char* rscpFmtLocaleKey(const char* key28)
{
  static char buf[64];
  int w = 16;
  while (w > 10 && key28[w - 1] == ' ')
    --w;
  snprintf(buf, sizeof buf, "(%*.*s,%*.*s,%*.*s,%*.*s)", w, w, key28, 1, 1, key28 + 16, 3, 3, key28 + 17, 8, 8,
           key28 + 20);
  return buf;
}

const char* rscpFmtLangCP(const char* key5)
{
  static char buf[16];
  snprintf(buf, sizeof buf, "(%*.*s,%*.*s)", 1, 1, key5, 4, 4, key5 + 1);
  return buf;
}

int rscpCutPartialMBChar(char* text, int length, int fill, int* out)
{
  if (out != nullptr)
    *out = 0;
  if (text == nullptr || length <= 0)
    return 0;
  /* The page of the current text environment (it may differ from the
   * page the library started with); without one, the process page. */
  char cp[4];
  if (zorlcpCurrentCP(cp) != 0)
    memcpy(cp, rscpProcessCodePage(), 4);
  const bool lastHigh = ((unsigned char)text[length - 1] & 0x80) != 0;
  if (memcmp(g_cutInfo.cp, cp, 4) != 0 && rscpMBInfoInit(&g_cutInfo, cp) != 0)
    return lastHigh ? 1 : 0;
  /* A last byte below 0x80 ends a character, except in ISO-2022-JP and
   * ISO-2022-KR (7-bit pages: a text cut inside a pair or an escape ends
   * with such a byte) and in the 2-byte and 4-byte Unicode pages (part of a
   * unit may be any byte). */
  const int kind = g_cutInfo.nlsKind;
  const bool wide = kind == 11 || kind == 15;
  const bool units = kind == 10 || kind == 14 || kind == 13 || kind == 16 || wide;
  const bool kr = kind == 0 && krPage(g_cutInfo.cp);
  if (!lastHigh && kind != 2 && !kr && !units)
    return 0;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  int rest = 0;
  if (kind == 2) {
    rest = jisPartialTail(t, length);
  } else if (kr) {
    rest = krPartialTail(t, length);
  } else if (units) {
    rest = unitPartialTail(t, length, wide ? 4 : 2, kind == 14 || kind == 16 || kind == 15, kind == 13 || kind == 16);
  } else {
    int i = 0;
    while (i < length) {
      int n = rscpNLSCharLen(t + i, length - i, g_cutInfo.nlsKind);
      if (n < 1) {
        /* EUC-JP answers 0 for a lead byte whose trail bytes are missing:
         * a partial character at the end of the text. */
        if (g_cutInfo.nlsKind == 1) {
          rest = length - i;
          break;
        }
        ++i;
        continue;
      }
      if (n > length - i) {
        rest = length - i;
        break;
      }
      i += n;
    }
  }
  if (rest > 0) {
    memset(text + length - rest, fill, (size_t)rest);
    if (out != nullptr)
      *out = rest;
  }
  return 0;
}

}  /* extern "C" */
