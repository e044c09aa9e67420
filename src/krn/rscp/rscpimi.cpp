/* Information interface of the code-page library: settings, database code
 * pages, legacy and Unicode code pages of the current table image, and the
 * status dump of the whole image. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "fixstr.h"
#include "rscpapi.h"
#include "rscpccc.h"
#include "rscpcdiag.h"
#include "rscpdl.h"
#include "rscpf5.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscplang.h"
#include "rscptab.h"
#include "zorstr.h"

// Answers questions about the current table image: single settings, the legacy, UTF-16 and
// database code pages, and a readable dump of the whole image. The query functions fetch the image
// with rscpGetCCC, run rscpcr_check_reorg on it and only then read cells at fixed offsets,
// returning a default or an error when a step fails. The dump is driven by rscpcs_cache_status,
// whose flag bits choose the sections; each section formats its lines through line(), which sends
// them to the writer held in g_w. Most sections need an initialised image, because they follow
// offsets stored inside it.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpmi.cpp#1 $ NOT thread safe";

namespace {

// Adds the fixed class and the module identification to an error. The number and line are
// constants given by the callers, not the current source line, so they stay the same when the code
// moves.
int err(int code, int mask, int number, int line, const char* text, const char* id, const char* p1 = nullptr,
        int l1 = 0, const char* p2 = nullptr, int l2 = 0)
{
  return rscpe__error(code, 'C', mask, kIdent, number, line, text, id, p1, l1, p2, l2);
}

// There is no destructor, so every path out of a traced function has to go through leave,
// otherwise the enter call stays without its partner. The flag is read once in the constructor to
// keep both calls paired when trace is switched meanwhile.
struct Trace {
  char ctx[64];
  bool on;
  explicit Trace(const char* name, const char* arg = nullptr, int len = 0) : on(rscphTraceOn() != 0)
  {
    ctx[0] = 0;
    if (on)
      rscphHookTable.TraceEnter(name, -1, arg, len, ctx);
  }
  // Hands rc back unchanged, which allows the form "return t.leave(rc)".
  int leave(int rc, const char* text = nullptr)
  {
    if (on)
      rscphHookTable.TraceLeave(rc, text, text != nullptr ? (int)strlen(text) : 0, ctx);
    return rc;
  }
};

// Each query passes its own cell to the reorganisation check, so the queries do not share the
// generation they last worked with. The cells belong to the process and have no lock.
int g_genRtl = 0, g_genUtf8 = 0, g_genU16 = 0, g_genLegacy = 0, g_genSeveral = 0, g_genDB = 0, g_genAllowed = 0;

// The list is read as at most 50 entries of four characters. The stored count may be larger, and
// limiting it here keeps loops and copies inside the list: a count of 53 gives 50.
int dbCount(const unsigned char* c)
{
  int n = cccU16(c, CCC_TCPDB_COUNT);
  return n > 50 ? 50 : n;
}

// Common body of the setting queries. The result is set to 0 first, so the caller has a defined
// value even when an error is returned.
int settingGetter(int offset, int* generation, int* out, int number, int line)
{
  *out = 0;
  unsigned char* c = rscpGetCCC();
  if (c == nullptr)
    return err(RSCPETOOLONG, -1, number, line, "Still no shm for CCC", "F44");
  // The check gets the address of c and may change it, so the setting has to be read through c
  // after the call and not before.
  int rc = rscpcr_check_reorg(&c, generation);
  if (rc != 0)
    return rc;
  *out = cccI32(c, offset);
  return 0;
}

/* ---- status dump ------------------------------------------------------- */

RscphWriter g_w = nullptr;

// Declared separately to carry the format attribute, with which the compiler checks the arguments
// of each call against the format text.
void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats one line into 101 bytes, which leaves 100 characters for text, and passes it on without
// a line end. The length is measured in the buffer, so a line that was cut is reported with its
// real length. The writer in g_w is called without a test, hence line() may run only while
// rscpcs_cache_status has set it.
void line(const char* fmt, ...)
{
  char buf[101];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf_sR(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_w(buf, (int)strnlenR(buf, sizeof buf));
}

const char kDashes[] = "-----------------";

const char* tf(bool v) { return v ? "TRUE" : "FALSE"; }

const char* utf8guiText(int v)
{
  // The position in this array is the stored setting value 0 to 4; a value outside gets the text
  // with question marks.
  static const char* const k[] = {"yes", "user_choice", "never", "enforce", "automatic"};
  return v >= 0 && v <= 4 ? k[v] : " ? ?";
}

const char* enableText(int v) { return v == 0 ? "disable" : v == 1 ? "enable" : " ? ?"; }

const char* versionText(int v)
{
  switch (v) {
    case CCC_VERSION_FINISHED: return "initialized";
    case CCC_VERSION_STARTED: return "half-cooked";
    case CCC_VERSION_READ: return "three-quarter cooked";
    default: return "not good";
  }
}

// Describes memory and process state, and for an initialised image also its layout. With flag 32
// the earlier process states follow.
void sectionHeader(const unsigned char* c, int flags)
{
  line("-----------------%-*.*s---", 12, 12, reinterpret_cast<const char*>(c + CCC_EYECATCHER));
  line("| Char code cache");
  line("| kind of memory             %-*.*s", 12, 12, reinterpret_cast<const char*>(c + CCC_MEMKIND));
  int st = rscpCCCState;
  // The version cell is shown only in these process states; in the others the line is left out.
  if (st == 1 || st == 2 || st == 4 || st == 5)
    line("| state of memory    %15.15s", versionText(cccI32(c, CCC_VERSION)));
  const rscpStateRecord* h = rscpStateHistory();
  line("| state of process   %15.15s  (since %14.14s)", rscpCCCStateName(st), h[0].stamp);
  // Entry 0 is the present state and was written above; entries 1 to 6 are the ones before it.
  if (flags & 32)
    for (int i = 1; i < 7; ++i)
      line("|            after   %15.15s  (since %14.14s)", rscpCCCStateName(h[i].state), h[i].stamp);
  if (st == RSCP_STATE_INITIALIZED) {
    long len = cccI32(c, CCC_LENGTH);
    long f1 = cccI32(c, CCC_FIRST_T1), e1 = cccI32(c, CCC_END_T1), f2 = cccI32(c, CCC_FIRST_T2);
    long e2 = cccI32(c, CCC_END_T2), f7 = cccI32(c, CCC_FIRST_T7), e7 = cccI32(c, CCC_END_T7);
    char bars[6][26];
    // Seven boundaries enclose six neighbouring ranges, and bar i covers r[i] to r[i + 1]. Bar 0
    // is the part before the T1 tables, bar 1 the T1 tables, bar 2 the gap, bar 3 the T2 tables,
    // bar 4 the second gap and bar 5 the long characters. Changing the order of the boundaries
    // would put the bars beside the wrong lines.
    const long r[7] = {0, f1, e1, f2, e2, f7, e7};
    for (int i = 0; i < 6; ++i) {
      rscpDrawRangeBar(bars[i], 25, r[i], r[i + 1], len);
      // Each row has 26 bytes: the 25 characters of the bar and the zero set here.
      bars[i][25] = '\0';
    }
    void* self = nullptr;
    memcpy(&self, c + CCC_ATTACH, sizeof self);
    line("| address             0x%08lx  %s", (unsigned long)(uintptr_t)c,
         cccI32(c, CCC_PROTECT) == 1 ? "(read-only)"
                                     : cccI32(c, CCC_PROTECT) == 0 ? "(read-write)" : "(permission undefined)");
    // Five addresses are stored one after the other, 8 bytes each. Unused cells are NULL, and the
    // address this process works with was already printed, so both are skipped.
    for (int i = 0; i < 5; ++i) {
      void* a = nullptr;
      memcpy(&a, c + CCC_ATTACH + 8 * i, sizeof a);
      if (a != nullptr && a != c)
        line("|   also seen at      0x%08lx", (unsigned long)(uintptr_t)a);
    }
    line("| noof char codes            %7d", cccU16(c, CCC_CP_COUNT));
    line("| max zor code               %7d", cccI32(c, CCC_ZORCODE_MAX));
    line("| max enhanced uchar         %7d", cccI32(c, CCC_UCHAR_MAX));
    line("| TCP01 mappings             %7d", cccU16(c, CCC_MAP_MAX));
    line("| start of CCCT1  %8ld |---            %*.*s", f1, 25, 25, bars[0]);
    line("| noof char CCCT1s      |--| %7d", cccU16(c, CCC_NOOF_T1));
    line("| noof char CCCT3s      |--| %7d       %*.*s", cccU16(c, CCC_NOOF_T3), 25, 25, bars[1]);
    line("| end   of CCCT1  %8ld |---", e1);
    // The free space is the distance between two boundaries: with T1 ending at 1000 and T2
    // starting at 5000 the line shows 4000 bytes.
    line("| free                  ---|%8ld bytes %*.*s", f2 - e1, 25, 25, bars[2]);
    line("| start of CCCT2  %8ld |---", f2);
    line("| noof char CCCT2s      ---| %7d       %*.*s", cccU16(c, CCC_NOOF_T2), 25, 25, bars[3]);
    line("| end   of CCCT2  %8ld |---", e2);
    line("| free                  ---|%8ld bytes %*.*s", f7 - e2, 25, 25, bars[4]);
    line("| start of long c.%8ld |---", f7);
    line("| for long chars        ---|%8ld bytes %*.*s", e7 - f7, 25, 25, bars[5]);
    line("| end   of long c.%8ld |---", e7);
    line("| length          %8ld", len);
    // The stored size of this area is printed only if it differs from the distance between the end
    // of T2 and the end of the long characters; the normal case needs no extra line.
    if (cccI32(c, CCC_CACHE07) != e7 - e2) {
      line("---");
      line("| TCP07 area size %9ld", (long)cccI32(c, CCC_CACHE07));
    }
  }
  line("%s", kDashes);
}

// Collects the numbers for one kind of table in both directions. Slots 0 to 3 are the inbound
// tables and slots 4 to 7 the outbound ones of the same kinds, so kind 2 reads slots 2 and 6. The
// result tells whether a table exists or was allocated; character counts alone do not make it
// nonzero.
int entryTables(const unsigned char* e, int kind, int* t1s, int* t2s, long* charsIn, long* charsOut)
{
  rscpTableSlot in = rscpdlSlot(e, kind), out = rscpdlSlot(e, 4 + kind);
  *t1s = in.allocated;
  *t2s = out.allocated;
  *charsIn = in.chars;
  *charsOut = out.chars;
  return in.table != 0 || out.table != 0 || in.allocated != 0 || out.allocated != 0;
}

// Writes one line per code page with totals over the four table kinds, then one line for each kind
// that has tables. Flag 32 also lists code pages without tables.
void sectionCodePages(const unsigned char* c, int flags)
{
  line("| %-*.*s%-*.*s=control codes and ZOR's characters", 5, 5, "S", 10, 10, "");
  line("| %-*.*s%-*.*s=control codes", 5, 5, "c", 10, 10, "");
  line("| %-*.*s%-*.*s=ZOR's characters", 5, 5, "s", 10, 10, "");
  line("| %-*.*s%-*.*s%s", 5, 5, "", 10, 10, "piled", "ambiguous|");
  line("| __anchor__ _no.of_chars major/ enc len:");
  line("| in  out    T1s T2s T3s in  out   /minor bit bytes");
  int n = cccU16(c, CCC_CP_COUNT);
  // Indexed by the kind: blank, c, s and S as explained in the legend above. The output takes a
  // single character from kKinds + k, so the order must match the slot order.
  static const char kKinds[] = " csS";
  for (int i = 0; i < n; ++i) {
    const unsigned char* e = c + CCC_CP_TABLE + (long)i * CCC_CP_ENTRY_SIZE;
    int t1 = 0, t2 = 0, a1, a2;
    long ci = 0, co = 0, x, y;
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      if (entryTables(e, k, &a1, &a2, &x, &y))
        any = true;
      t1 += a1, t2 += a2, ci += x, co += y;
    }
    if (!any && !(flags & 32))
      continue;
    // The main line names the tables of kind 0 but shows sums over all kinds for the table and
    // character counts.
    rscpTableSlot in0 = rscpdlSlot(e, 0), out0 = rscpdlSlot(e, 4);
    char hex[12] = "";
    int blen = cccI32(e, CPE_BLANK_LEN);
    // At most four bytes are turned into hex, two digits each, which fits the 12-byte text with
    // its zero. A one-byte blank 20 ends the line as "1:20".
    for (int b = 0; b < blen && b < 4; ++b)
      snprintf_sR(hex + 2 * b, sizeof hex - (size_t)(2 * b), "%02x", e[CPE_BLANK + b]);
    line("| %-*.*s%-*.*s%4d%8ld %3d %2d %3d %7d%7d  %4d,%-4d %2d%2d%c%c %1d:%s", 4, 4,
         reinterpret_cast<const char*>(e + CPE_CODEPAGE), 1, 1, " ", in0.table, (long)out0.table, t1, t2, 0, (int)ci,
         (int)co, cccI16(e, CPE_NLS_KIND), cccI16(e, CPE_MINOR_KIND), e[CPE_CHAR_CLASS], e[CPE_STACKING],
         e[CPE_BLENDED] ? 'X' : '_', ' ', blen, hex);
    for (int k = 0; k < 4; ++k) {
      if (!entryTables(e, k, &a1, &a2, &x, &y))
        continue;
      rscpTableSlot in = rscpdlSlot(e, k), out = rscpdlSlot(e, 4 + k);
      line("| %-*.*s%-*.*s%4d%8ld %3d %2d %3d %7d%7d      ,             :", 4, 4, "", 1, 1, kKinds + k, in.table,
           (long)out.table, a1, a2, 0, (int)x, (int)y);
    }
  }
  line("%s", kDashes);
}

// Goes through 32 counters of four bytes. Tables with a count of 0 are left out unless flag 32 is
// set, and the two columns of changes since the last time stay empty.
void sectionReadStatistic(const unsigned char* c, int flags)
{
  const char* d16 = "----------------";
  line("--%-16.16s|%10.10s|%10.10s|%10.10s|%10.10s|", d16, d16, d16, d16, d16);
  line("| %-16.16s %10.10s %10.10s %10.10s %10.10s", "read statistic", "total", "in thread", "total", "in process");
  line("| %-16.16s %10.10s %10.10s %10.10s %10.10s", " ", "for", "since last", "for", "since last");
  line("| %-16.16s %10.10s %10.10s %10.10s %10.10s", "table name", "cache", "shm update", "process", "statistic");
  /* Rows read from the built-in data count for their table; this build
   * reads no database table. */
  for (unsigned i = 0; i < 32; ++i) {
    long n = cccI32(c, CCC_READ_STATS + 4 * (int)i);
    if (n != 0 || (flags & 32))
      line("| %-16.16s %10ld %10s %10ld %10s", rscpTableName(i), n, "", 0L, "");
  }
  line("--%-16.16s|%10.10s|%10.10s|%10.10s|%10.10s|", d16, d16, d16, d16, d16);
}

void sectionImageHeader(const unsigned char* c)
{
  line("%s", kDashes);
  line("| layout version  %9ld", (long)cccI32(c, CCC_VERSION));
  line("| creation date    %-*.*s", 16, 16, reinterpret_cast<const char*>(c + CCC_CREATEDATE));
  line("| last reorg date  %-*.*s", 16, 16, reinterpret_cast<const char*>(c + CCC_LASTREORGDATE));
  line("| reorg_version   %9ld", (long)cccI32(c, CCC_REORG_VERSION));
  line("| noof_reorgs     %9ld", (long)cccI32(c, CCC_REORG_COUNTER));
  line("| reorg_done      %9s", tf(c[CCC_REORG_DONE] != 0));
  line("| reorg_reason    %-*.*s", 36, 36, reinterpret_cast<const char*>(c + CCC_REORG_REASON));
  line("| created by      %9ld (parent PId %ld)", (long)cccI32(c, CCC_PID), (long)cccI32(c, CCC_PPID));
  // A process id of 0 means that no such event was recorded, so the line appears only after an
  // invalidation; the next test does the same for a reorganisation.
  if (cccI32(c, CCC_INVAL_PID) != 0)
    line("| invalidated by  %9ld (parent PId %ld)", (long)cccI32(c, CCC_INVAL_PID), (long)cccI32(c, CCC_INVAL_PPID));
  if (cccI32(c, CCC_REORG_PID) != 0)
    line("| reorganized by  %9ld (parent PId %ld)", (long)cccI32(c, CCC_REORG_PID), (long)cccI32(c, CCC_REORG_PPID));
  line("| dd_reorg_version%9ld", (long)cccI32(c, CCC_REORG_VERSION));
  line("| noof_dd_reorgs  %9ld", (long)cccI32(c, CCC_DD_CHANGES));
  line("| dd_reorg_done   %9s", tf(c[CCC_GDI_DONE] != 0));
  line("| overflow        %9ld", (long)cccI32(c, CCC_OVERFLOW));
  line("| attaches        %9ld", (long)cccI32(c, CCC_ATTACH_COUNT));
}

void sectionConverters(const unsigned char* c)
{
  line("| lookups         %9ld +%20ld", (long)cccI32(c, CCC_LOOKUPS), (long)rscpLookupCount());
  line("| create object   %9ld +%20ld", 0L, 0L);
  static const char* const kNames[] = {"clone CActivate", "clone toLegacy", "clone legacyTo", "clone for RFC"};
  // Of these four names only the RFC one has a counter of its own; the others are written with
  // zeros.
  for (const char* n : kNames)
    line("| %-16.16s%9ld +%20ld", n, 0L, strcmp(n, "clone for RFC") == 0 ? rscpCRfcClones() : 0L);
  /* The clone counters of the simple calls, one line per call in the order
   * of the statistics block: image total, then the process's count. */
  static const char* const kClones[RSCP_CLONE_COUNTERS] = {
      "clone UTF-8 to", "clone UTF-8 to", "clone UTF-8 to", "clone UTF-8 to", "clone UTF-8 to",
      "clone to UTF-8", "clone to UTF-8", "clone to UTF-8", "clone to UTF-8", "clone to UTF-8",
      "clone UTF-16 to", "clone UTF-16 to", "clone to UTF-16", "clone to UTF-16"};
  // The names are matched to the counters by position alone, so a new counter needs its name at
  // the same index in kClones.
  for (int i = 0; i < RSCP_CLONE_COUNTERS; ++i)
    line("| %-16.16s%9ld +%20ld", kClones[i], (long)rscpCloneTotal(i), (long)rscpllowCloneCount(i));
}

// Prints one list of languages, whose position and length are stored in the image. The state must
// be 2 before offset and length mean anything. The length cell is 16 bits wide for one list and 32
// bits for the other, which u16len selects.
void langListLines(const char* label, const unsigned char* c, int stateOff, int offOff, int lenOff, bool u16len)
{
  int state = cccI32(c, stateOff);
  long off = cccI32(c, offOff);
  int len = u16len ? cccU16(c, lenOff) : cccI32(c, lenOff);
  char head[40];
  snprintf_sR(head, sizeof head, "|    %-18s", label);
  if (state != 2) {
    line("%s<not initialized>", head);
    return;
  }
  // Offset 0 would point at the start of the image itself, so it counts as an absent list.
  if (off <= 0 || len <= 0) {
    line("%s<empty>", head);
    return;
  }
  const char* list = reinterpret_cast<const char*>(c + off);
  // Up to 23 characters fit behind the label. A longer list moves to lines of its own with 32
  // characters each, so 70 characters become pieces of 32, 32 and 6.
  if (len <= 23) {
    line("%s\"%.*s\"", head, len, list);
    return;
  }
  line("|    %-8s", label);
  for (int at = 0; at < len; at += 32)
    line("|       \"%.*s\"", len - at > 32 ? 32 : len - at, list + at);
}

void sectionSettings(const unsigned char* c)
{
  const char* names[3] = {"| conv.bytes (in) %20s +%20s", "| conv.bytes(out) %20s +%20s", nullptr};
  int64_t v;
  for (int i = 0; i < 2; ++i) {
    // The two byte totals are 64-bit values and are copied out, which works at whatever alignment
    // the offset has. The second number is always written as 0.
    memcpy(&v, c + CCC_STATS + 8 * i, 8);
    char a[24];
    snprintf_sR(a, sizeof a, "%lu", (unsigned long)v);
    line(names[i], a, "0");
  }
  const char* tails[3] = {"| fill.space(out) %9ld%s", "| fill.bytes(out) %9ld%s", "| trunc.bytes(in) %9ld%s"};
  const int cells[3] = {CCC_FILL_SPACE, CCC_FILL_BYTES, CCC_TRUNC_BYTES};
  for (int i = 0; i < 3; ++i) {
    long n = cccI32(c, cells[i]);
    // A zero cannot tell an unused counter from one that never had anything to count, and the
    // added words say so.
    line(tails[i], n, n == 0 ? "   or unused" : "");
  }
  line("---");
  line("| mbc_in_sbcs     %9s", tf(c[CCC_MBC_IN_SBCS] != 0));
  line("| mbc_copy        %9d", cccI32(c, CCC_MBC_COPY));
  line("| utf8gui_allow %11s", utf8guiText(cccI32(c, CCC_UTF8GUI)));
  line("| rtlinltr_allow %10s", enableText(cccI32(c, CCC_RTLINLTR)));
  line("| bidi_ctrl_filter %8s", enableText(cccI32(c, CCC_BIDI_CTRL_FILTER)));
  line("| indic_digits %12s", enableText(cccI32(c, CCC_PRINT_INDIC_DIGITS)));
  line("| normalize_input %9s", enableText(cccI32(c, CCC_NORMALIZE_INPUT)));
  line("| cfont_cache_version%6d", cccI32(c, CCC_CFONT_CACHE_VERSION));
  uint64_t id;
  memcpy(&id, c + CCC_OBJECT_ID, 8);
  line("| ICUObjID        %9lu", (unsigned long)id);
  line("| Legacy code page     %-*.*s", 4, 4, reinterpret_cast<const char*>(c + CCC_LEGACY_CP));
  line("---");
  line("| def_country          \"%.3s\"", reinterpret_cast<const char*>(c + CCC_DEFAULT_COUNTRY));
  line("---");
  line("| def_language         \"%.1s\"", reinterpret_cast<const char*>(c + CCC_DEFAULT_LANGU));
  line("---");
  line("| processed_languages");
  // The system list stores its length in 16 bits, the instance list in 32; exchanging the last
  // argument would read a wrong length.
  langListLines("system", c, CCC_PLANG_STATE, CCC_PLANG_OFFSET, CCC_PLANG_LENGTH, true);
  langListLines("instance", c, CCC_ILANG_STATE, CCC_ILANG_OFFSET, CCC_ILANG_LENGTH, false);
  line("%s", kDashes);
}

// Prints the code page for each language character and then the two cached mappings between
// languages and database code pages.
void sectionLanguageMap(const unsigned char* c)
{
  line("| language to MB code page mapping");
  if (cccI32(c, CCC_LC_STATE) != 2) {
    line("|    lang -> MB c.p.   <not initialized>");
  } else {
    int n = cccU16(c, CCC_LC_CP_COUNT);
    // Slot s stands for the character s + 0x20, so the 96 slots cover 0x20 to 0x7F and slot 37
    // belongs to E. In the 8 bytes of a slot, byte 0 is the number of the code page, byte 1 the
    // state and bytes 4 to 7 the offset of the locale name.
    for (int s = 0; s < 96; ++s) {
      const unsigned char* sl = c + CCC_LC_SLOTS + 8 * s;
      if (sl[0] == 0 && sl[1] == 0)
        continue;
      long off = cccI32(sl, 4);
      // The offset is followed only if it lies inside the image; 0 stands for a language without a
      // locale name.
      const char* loc = off > 0 && off < cccI32(c, CCC_LENGTH) ? reinterpret_cast<const char*>(c + off)
                                                                 : "<no_locale>";
      const char* how = sl[1] == 2 ? "working" : sl[1] == 1 ? "known" : "unknown";
      // Code page numbers start at 1, therefore entry 1 is found at index 0 of the list. Numbers
      // outside 1 to n are printed as they are and not used as an index.
      if (sl[0] >= 1 && sl[0] <= n)
        line("|    %c      ->       %-*.*s %-8.8s   %s", s + 0x20, 4, 4,
             reinterpret_cast<const char*>(c + CCC_LC_CPS + 4 * (sl[0] - 1)), how, loc);
      else
        line("|    %c ->%2d ->%2d ->  <out_of_bounds>  %s", s + 0x20, sl[0], sl[1], loc);
    }
  }
  static const char* const kTags[2] = {"n", "m"};
  for (int k = 0; k < 2; ++k) {
    // The two cached mappings lie in reverse order: tag n is slot 1 and tag m is slot 0.
    const unsigned char* slot = c + CCC_DBM_SLOTS + CCC_DBM_SLOT_SIZE * (k == 0 ? 1 : 0);
    bool valid = cccI32(slot, 0) != 0;
    line("| DBMCPL_%s_cached %9s", kTags[k], tf(valid));
    if (!valid)
      continue;
    // Offsets and counts are read only after the valid flag was seen; in an unused slot they have
    // no meaning.
    long cpsOff = cccI32(slot, 4), mapOff = cccI32(slot, 16);
    int cps = cccI32(slot, 8), langs = cccI32(slot, 20);
    line("|   %s_defCP       %-*.*s", kTags[k], 4, 4, reinterpret_cast<const char*>(slot + 12));
    line("|   %s_no_of_pages %d", kTags[k], cps);
    line("|   %s_cps_offset  %12ld", kTags[k], cpsOff);
    line("|   %s_no_of_langs %d", kTags[k], langs);
    line("|   %s_LangCPMap_o %12ld", kTags[k], mapOff);
    line("|   Code pages:");
    for (int i = 0; i < cps; ++i)
      line("|   %2d : %-*.*s", i, 4, 4, reinterpret_cast<const char*>(c + cpsOff + 4 * i));
    line("|   Language mappings:");
    for (int i = 0; i < langs; ++i) {
      RscpLangMapEntry e;
      // Entries are 8 bytes long and are copied into the struct, so the size of RscpLangMapEntry
      // must stay 8 for the step and the copy to agree.
      memcpy(&e, c + mapOff + 8 * i, 8);
      char flags[12];
      snprintf_sR(flags, sizeof flags, "0x%02x", e.flags);
      // Here the index counts from 0, unlike the slot numbers above. The value -1 means that no
      // page is set and -2 that the language is ambiguous; other values outside the list are shown
      // without looking up a page.
      if (e.cpIndex >= 0 && e.cpIndex < cps)
        line("|   %2d : %c -> %3d  (\"%-*.*s\")    %s", i, e.lang, (int)e.cpIndex, 4, 4,
             reinterpret_cast<const char*>(c + cpsOff + 4 * e.cpIndex), flags);
      else if (e.cpIndex == -1)
        line("|   %2d : %c -> %3d  (not set)   %s", i, e.lang, (int)e.cpIndex, flags);
      else if (e.cpIndex == -2)
        line("|   %2d : %c -> %3d  (ambiguous) %s", i, e.lang, (int)e.cpIndex, flags);
      else
        line("|   %2d : %c -> %3d  (strange)   %s", i, e.lang, (int)e.cpIndex, flags);
    }
  }
}

void sectionRfcList(const unsigned char* c)
{
  line("| RFC condensed list [CodePage-Languages]");
  int size = cccU16(c, CCC_LANGLIST_SIZE);
  long off = cccI32(c, CCC_LANGLIST_OFFSET);
  // The list depends on the same state cell as the language map, where 2 means filled.
  if (cccI32(c, CCC_LC_STATE) != 2) {
    line("|    <not initialized>");
  } else if (off <= 0 || size <= 0 || off + size > cccI32(c, CCC_LENGTH)) {
    line("|    <not available> length=%d", size);
  } else {
    line("|    length [Byte]     %d", size);
    const unsigned char* p = c + off;
    // Sixteen bytes make a row, in hex and as characters. A list of 20 bytes gives one row of 16
    // and one of 4, and the fixed width of 32 keeps the right column in place for the short row.
    for (int at = 0; at < size; at += 16) {
      char hex[40] = "", chars[20] = "";
      int n = size - at > 16 ? 16 : size - at;
      for (int i = 0; i < n; ++i)
        snprintf_sR(hex + 2 * i, sizeof hex - (size_t)(2 * i), "%02X", p[at + i]);
      lcListPrintable(p + at, n, chars, sizeof chars);
      line("|    %-*s |%-*s|", 32, hex, 16, chars);
    }
  }
  line("| RFC legacy caller Language-Code Page list");
  line("|    not used in non-Unicode system.");
  line("---");
  line("| RFC Trace Switches: MDMP CodePages=%d. Conversions=%d.", cccI32(c, CCC_RFC_TRACE_CP),
       cccI32(c, CCC_RFC_TRACE_CONV));
}

/* A range rule entry: its parameters, the characters it covers, the byte
 * count, the character of the all-minimum sequence and per byte the start,
 * minimum and maximum byte, the span and the place value. */
void ruleLines(int index, const unsigned char* e)
{
  // Both parameter lengths come from the image and are limited to 0 to 20 before they serve as
  // width and precision of the text.
  int l1 = cccI32(e, RI_L1), l2 = cccI32(e, RI_L2);
  l1 = l1 < 0 ? 0 : l1 > 20 ? 20 : l1;
  l2 = l2 < 0 ? 0 : l2 > 20 ? 20 : l2;
  line("|    %3d: rule     %*.*s(%*.*s,%*.*s)", index, 5, 5, "range", l1, l1,
       reinterpret_cast<const char*>(e + RI_P1), l2, l2, reinterpret_cast<const char*>(e + RI_P2));
  line("|       : Unicode  %06lX..%06lX", (unsigned long)(uint32_t)cccI32(e, RI_FIRST),
       (unsigned long)(uint32_t)cccI32(e, RI_LAST));
  int n = cccI32(e, RI_COUNT);
  line("|       : seqLg    %ld", (long)n);
  const long base = cccI32(e, RI_BASE);
  line("|       : uidFirst %06lX (%ld)", (unsigned long)(uint32_t)base, base);
  // The count was printed as stored, but it serves as a loop limit only if it is 0 to 4; otherwise
  // the lines per byte stay without values.
  if (n < 0 || n > 4)
    n = 0;
  static const char* const kLabels[3] = {"|       : byteOf1  ", "|       : minV     ", "|       : maxV     "};
  static const int kOffsets[3] = {RI_START, RI_MIN, RI_MAX};
  char buf[80];
  for (int r = 0; r < 3; ++r) {
    // The position at moves on by the result of each call, so the next byte is appended where the
    // last one ended.
    int at = snprintf_sR(buf, sizeof buf, "%s", kLabels[r]);
    for (int b = 0; b < n; ++b)
      at += snprintf_sR(buf + at, sizeof buf - (size_t)at, " %02X", e[kOffsets[r] + b]);
    line("%s", buf);
  }
  int at = snprintf_sR(buf, sizeof buf, "%s", "|       : byteWidth");
  // The span counts both ends: a byte running from 81 to FE has 254 - 129 + 1 = 126 values.
  for (int b = 0; b < n; ++b)
    at += snprintf_sR(buf + at, sizeof buf - (size_t)at, " %7d", e[RI_MAX + b] - e[RI_MIN + b] + 1);
  line("%s", buf);
  at = snprintf_sR(buf, sizeof buf, "%s", "|       : weight   ");
  for (int b = 0; b < n; ++b)
    at += snprintf_sR(buf + at, sizeof buf - (size_t)at, " %7d", cccI32(e, RI_PLACE + 4 * b));
  line("%s", buf);
}

void sectionLists(const unsigned char* c)
{
  line("| TCPDB_count     %9ld", (long)cccU16(c, CCC_TCPDB_ROWS));
  line("| db_cp_count     %9ld", (long)cccU16(c, CCC_TCPDB_COUNT));
  // The count above is printed as stored, while the loop uses the limited one, so at most 50 pages
  // are listed.
  for (int i = 0; i < dbCount(c); ++i)
    line("|    %3d:          %-*.*s", i, 4, 4, reinterpret_cast<const char*>(c + CCC_TCPDB_LIST + 4 * i));
  int pairs = cccU16(c, CCC_SHIFT_COUNT);
  if (pairs > 10)
    pairs = 10;
  line("| noof_iso2022_p. %d", pairs);
  // A row of 24 bytes holds two 16-bit lengths at 0 and 2, then two sequences of up to 10 bytes at
  // 4 and 14. Side 0 is the starting sequence and side 1 the one leading back.
  for (int i = 0; i < pairs; ++i) {
    const unsigned char* row = c + CCC_SHIFT_PAIRS + 24 * i;
    char bytes[40];
    for (int side = 0; side < 2; ++side) {
      int n = cccU16(row, 2 * side);
      if (n > 10)
        n = 10;
      bytes[0] = '\0';
      // Each byte takes three characters, a blank and two digits, so ten bytes need 31 with the
      // zero and fit into the text of 40.
      for (int b = 0; b < n; ++b)
        snprintf_sR(bytes + 3 * b, sizeof bytes - (size_t)(3 * b), " %02x", row[4 + 10 * side + b]);
      if (side == 0)
        line("|    %3d: STRT     (%d)%s", i, n, bytes);
      else
        line("|       : BACK     (%d)%s", n, bytes);
    }
  }
  int f1 = cccU16(c, CCC_LOADED_F1_COUNT);
  line("| loaded_f1_count %d", f1);
  // The limit applies after the count was written, so the dump can show a number greater than the
  // rows that follow.
  if (f1 > CCC_F1_LIST_MAX)
    f1 = CCC_F1_LIST_MAX;
  for (int i = 0; i < f1; ++i) {
    // A row starts with the 64-bit hash, followed at byte 8 by a 32-bit offset. The hash is
    // printed in decimal and again as two halves of eight hex digits.
    const unsigned char* row = c + CCC_F1_LIST + CCC_F1_ROW_SIZE * i;
    uint64_t key;
    memcpy(&key, row, 8);
    char dec[24];
    snprintf_sR(dec, sizeof dec, "%lu", (unsigned long)key);
    line("|    %3d: hash      %s (0x%08lx%08lx)", i, dec, (unsigned long)(key >> 32),
         (unsigned long)(key & 0xFFFFFFFFu));
    // Read as unsigned, so an offset with the top bit set is not printed as a negative number.
    const unsigned long off = (uint32_t)cccI32(row, 8);
    line("|         offset    %lu (0x%08lx)", off, off);
  }
  int rules = cccI32(c, CCC_RULE_COUNT);
  // A count outside the permitted range is treated as 0: no rule is printed, and the line below
  // shows 0 too.
  if (rules < 0 || rules > RSCPDL_MAX_RULE_INFO)
    rules = 0;
  line("| ruleInfo_count  %d", rules);
  for (int i = 0; i < rules; ++i)
    ruleLines(i, c + CCC_RULES + RI_SIZE * i);
}

/* Whether the built-in catalogue has a row for the entry's page. */
bool inCatalogue(const unsigned char* e)
{
  // The loop has no upper limit of its own and relies on the catalogue ending with a row that
  // starts with a blank or a zero byte.
  for (int i = 0;; ++i) {
    const char* row = rscpF5CatalogueRow(i);
    if (row[0] == ' ' || row[0] == '\0')
      return false;
    if (memcmp(row, e + CPE_CODEPAGE, 4) == 0)
      return true;
  }
}

const char* sourceText(char flag)
{
  switch (flag) {
    case '0': return "old db tables TCP02/03/07";
    case '2': return "F5-memory";
    case '3': return "both tables in db";
    case '4': return "TCPSEG db table";
    default: return "  elsewhere";
  }
}

// Writes one line per code page with the origin of its data, its shift sequences, the greatest
// character length per table kind and three flag letters. Pages without tables appear only with
// flag 32.
void sectionSegments(const unsigned char* c, int flags)
{
  line("| %-*.*s | %*.*s|   system c.p.", 20, 20, "about segments", 20, 20, "");
  line("| %-*.*s |%-6.6s|%-6.6s|%-*.*s|      ----.", 20, 20, "", "source", "source", 5, 5, "");
  line("| %-*.*s |%-6.6s|%-6.6s|%-*.*s|ISO-2022  |max char length", 20, 20, "name", "TCP00", "code_p", 5, 5,
       "segid");
  int n = cccU16(c, CCC_CP_COUNT);
  for (int i = 0; i < n; ++i) {
    const unsigned char* e = c + CCC_CP_TABLE + (long)i * CCC_CP_ENTRY_SIZE;
    int a1, a2;
    long x, y;
    bool any = false;
    for (int k = 0; k < 4; ++k)
      any = entryTables(e, k, &a1, &a2, &x, &y) || any;
    if (!any && !(flags & 32))
      continue;
    int lens[4] = {0, 0, 0, 0};
    bool have = false;
    for (int k = 0; k < 4; ++k) {
      lens[k] = rscpdlSlot(e, k).longest;
      have = have || lens[k] != 0;
    }
    // The outbound slots are asked only when all four inbound ones report a length of 0; lengths
    // of the two directions are never mixed in one line.
    if (!have)
      for (int k = 0; k < 4; ++k) {
        lens[k] = rscpdlSlot(e, 4 + k).longest;
        have = have || lens[k] != 0;
      }
    char maxText[48];
    // The four labels follow the kinds 0 to 3: neither group, control codes, ZOR's characters, and
    // both.
    if (have)
      snprintf_sR(maxText, sizeof maxText, "__=%.3d, C_=%.3d, _S=%.3d, CS=%.3d", lens[0], lens[1], lens[2], lens[3]);
    else
      snprintf_sR(maxText, sizeof maxText, "no information");
    int fl = e[CPE_FLAGS];
    /* The shift-sequence pairs the page uses, digit k for pair k. */
    char iso[11];
    // Bit k of the mask belongs to pair k of the list printed by sectionLists. A mask of 5 has
    // bits 0 and 2 set and gives "0.2.......".
    const unsigned shifts = cccU16(e, CPE_SHIFT_MASK);
    for (int k = 0; k < 10; ++k)
      iso[k] = (shifts >> k & 1) ? (char)('0' + k) : '.';
    iso[10] = '\0';
    /* The catalogue row comes from the built-in catalogue when it has the
     * page; the tables from where the entry's source flag says. */
    const char* rowSource = sourceText(inCatalogue(e) ? '2' : ' ');
    line("| %-*.*s |%-6.6s|%-6.6s|%-*.*s|%s|%s|%c%c%c", 20, 4, reinterpret_cast<const char*>(e + CPE_CODEPAGE),
         rowSource, sourceText((char)e[CPE_LAST_ATTR]), 5, 5, reinterpret_cast<const char*>(e + CPE_SEGID), iso,
         maxText, (fl & 4) ? 'S' : ' ', (fl & 8) ? 'I' : ' ', (fl & 16) ? '7' : ' ');
  }
  line("%s", kDashes);
}

}  // namespace

extern "C" {

// The two last numbers only identify the caller in an error and have no influence on the value
// read.
int rscpGetRtlInLtrAllow(int* out) { return settingGetter(CCC_RTLINLTR, &g_genRtl, out, 13, 2224); }
int rscpGetUtf8GuiAllow(int* out) { return settingGetter(CCC_UTF8GUI, &g_genUtf8, out, 10, 2192); }

// Returns the four characters of the code page copied into an integer. It is not the number 4102:
// the numeric value depends on the byte order of the machine, so callers should copy it back to
// four characters or compare it with a value built in the same way.
uint32_t rscpGetUtf16CodePage(void)
{
  unsigned char* c = rscpGetCCC();
  // Without an image, or when the check fails, the answer comes from rscpNoUnicodeCodePage, so
  // this call never reports an error.
  const char* cp = (c != nullptr && rscpcr_check_reorg(&c, &g_genU16) == 0) ? "4102" : rscpNoUnicodeCodePage();
  uint32_t v;
  memcpy(&v, cp, 4);
  return v;
}

// Returns the code page as four characters in an integer, as the UTF-16 query does. 1100 is
// prepared first and stays the answer when the image is missing, the check fails or no page was
// set; the first two cases are also reported to output 2 if it exists.
uint32_t rscpGetLegacyCodePage(void)
{
  uint32_t v;
  memcpy(&v, "1100", 4);
  unsigned char* c = rscpGetCCC();
  RscphWriter info = rscpe__get_output(2);
  if (c == nullptr) {
    static const char t[] = "rscpGetLegacyCodePage: CP 1100 fallback due to uninitialized CCC cache.\n";
    if (info)
      info(t, (int)sizeof t - 1);
    return v;
  }
  if (rscpcr_check_reorg(&c, &g_genLegacy) != 0) {
    static const char t[] = "rscpGetLegacyCodePage: CP 1100 fallback due to failed reorg check.\n";
    if (info)
      info(t, (int)sizeof t - 1);
    return v;
  }
  /* A legacy code page that was never set holds blanks or zero bytes. */
  const unsigned char* legacy = c + CCC_LEGACY_CP;
  int n = 4;
  // Counts back over blanks and zero bytes. Only a cell made up entirely of them reaches 0 and
  // keeps 1100; a cell with at least one other character up front is returned with all four bytes.
  while (n > 0 && (legacy[n - 1] == ' ' || legacy[n - 1] == '\0'))
    --n;
  if (n == 0)
    return v;
  memcpy(&v, c + CCC_LEGACY_CP, 4);
  return v;
}

// A missing image and a failed check both answer 0, so callers cannot tell them from a system with
// a single code page.
int rscpHasSeveralDBCodePages(void)
{
  unsigned char* c = rscpGetCCC();
  if (c == nullptr || rscpcr_check_reorg(&c, &g_genSeveral) != 0)
    return 0;
  return cccU16(c, CCC_TCPDB_COUNT) > 1 ? 1 : 0;
}

// Copies the pages one after the other, four characters each, without separators or a terminating
// zero. The capacity counts code pages, so the buffer needs four times as many bytes. The count
// pointer may be NULL; it is set to 0 when there is no image but stays untouched when the
// reorganisation check fails.
int rscpGetDBCodePages(char* buf, int capacity, int* count)
{
  Trace t("rscpGetDBCodePages");
  unsigned char* c = rscpGetCCC();
  if (c == nullptr) {
    int rc = err(RSCPEBUSY, -1, 3, 2025, "Shared mem CCC not yet initialized", "CP6", "CCC not yet initialized", -1);
    if (count)
      *count = 0;
    return t.leave(rc, "CCC not init");
  }
  int rc = rscpcr_check_reorg(&c, &g_genDB);
  if (rc != 0)
    return t.leave(rc);
  int n = dbCount(c);
  int result = 0;
  // A buffer that is too small still gets what fits, together with the error. With 5 pages and
  // capacity 3, 12 bytes are copied and the count is 3, so the caller does not learn the full
  // number from it. A negative capacity copies nothing.
  if (capacity < n) {
    char p[40];
    snprintf_sR(p, sizeof p, "%ld code pages", (long)n);
    result = err(RSCPETOOLONG, -1, 4, 2049, "Too many code pages for output", "CP8", p, -1, "&", 1);
    n = capacity < 0 ? 0 : capacity;
  }
  if (n > 0)
    memcpy(buf, c + CCC_TCPDB_LIST, (size_t)(4 * n));
  if (count)
    *count = n;
  return t.leave(result);
}

// Returns 0 if the page is in the database list. If list is given, it collects the pages that were
// compared without a match, so it is complete only when the page was not found. With the limit of
// 50 pages it can need 202 bytes: 200 for the pages, one for the point and one for the zero.
int rscpcpa_codepage_allowed(const char* cp, char* list, int mask)
{
  Trace t("rscpcpa_codepage_allowed", cp, 4);
  if (list != nullptr)
    strcpy(list, ".");
  unsigned char* c = rscpGetCCC();
  if (c == nullptr)
    return t.leave(
        err(RSCPEBUSY, mask, 2, 1898, "Shared mem CCC not yet initialized", "CP6", "CCC not yet initialized", -1));
  // While the image is in the state CCC_VERSION_READ the reorganisation check is left out, so the
  // list can be queried while the image is still being built.
  if (cccI32(c, CCC_VERSION) != CCC_VERSION_READ) {
    int rc = rscpcr_check_reorg(&c, &g_genAllowed);
    if (rc != 0)
      return t.leave(rc);
  }
  int n = cccU16(c, CCC_TCPDB_COUNT);
  // An empty list gives its own return code and writes no error, unlike a page that is missing
  // from a filled list.
  if (n == 0)
    return t.leave(RSCPEBADO);
  if (n > 50)
    n = 50;
  for (int i = 0; i < n; ++i) {
    const unsigned char* e = c + CCC_TCPDB_LIST + 4 * i;
    if (memcmp(e, cp, 4) == 0)
      return t.leave(0);
    if (list != nullptr) {
      // The text always ends with a point, and the next page overwrites it before a new one is
      // added: "." becomes "1100." and then "11004110.".
      size_t at = strlen(list) - 1;
      memcpy(list + at, e, 4);
      strcpy(list + at + 4, ".");
    }
  }
  int rc = err(RSCPENOOBJ, mask, 12, 1971, "code page not allowed", "CP3", cp, 4, "&TCPDB&", -1);
  return t.leave(rc, "not allowed");
}

// Each result pointer may be NULL. The state of the process is returned whether or not an image
// exists, so a caller has to look at the pointer or the length to learn that.
int rscpGetCCCInfo(unsigned char** ccc, char* text, int len, long* length)
{
  unsigned char* c = rscpGetCCC();
  if (c != nullptr) {
    if (ccc)
      *ccc = c;
    if (length)
      *length = cccI32(c, CCC_LENGTH);
    // The memory kind has 12 characters; the smaller of 12 and len is passed on, so a short output
    // field is not overrun. The text for a missing image has 9 and is treated alike.
    if (text != nullptr && len > 0)
      fixCopyPadN(text, len, reinterpret_cast<const char*>(c + CCC_MEMKIND), len < 12 ? len : 12);
  } else {
    if (ccc)
      *ccc = nullptr;
    if (length)
      *length = 0;
    if (text != nullptr && len > 0)
      fixCopyPadN(text, len, "no memory", len < 9 ? len : 9);
  }
  return rscpCCCState;
}

// Sections are chosen by bits: 1 header, 2 code pages, 4 read statistic, 64 image header, settings
// and lists, 128 language map, 256 RFC list, 512 converters, 16 segments. Bit 32 only adds detail
// and bit 8 stands for 64, 128, 256 and 512 together. Without a writer nothing is done, and the
// result is 0 in each case.
int rscpcs_cache_status(int flags, RscphWriter writer)
{
  Trace t("rscpcs_cache_status");
  if (writer == nullptr)
    return t.leave(0);
  // The former writer is restored before each return that follows, so a dump started from inside a
  // writer does not take the output away from the outer one. The pointer is shared by the process,
  // so dumps in two threads would mix.
  RscphWriter saved = g_w;
  g_w = writer;
  if (flags & 8)
    flags |= 64 | 128 | 256 | 512;
  unsigned char* c = rscpGetCCC();
  if (c == nullptr) {
    line("-----------------%-8s---", "RSCPCCCC");
    line("| Char code cache");
    line("| ");
    line("| <not allocated>");
    line("%s", kDashes);
    g_w = saved;
    return t.leave(0);
  }
  // Only the header is written in other states; the remaining sections would follow offsets that
  // are not yet filled.
  bool init = rscpCCCState == RSCP_STATE_INITIALIZED;
  if (flags & 1)
    sectionHeader(c, flags);
  // The lines with a colon depend on the flags alone, not on whether a section was written, so
  // they also appear for an image that is not initialised.
  if ((flags & 1) && (flags & 2))
    line(":");
  if ((flags & 2) && init)
    sectionCodePages(c, flags);
  if ((flags & 4) && (flags & 3))
    line(":");
  if ((flags & 4) && init)
    sectionReadStatistic(c, flags);
  if ((flags & 64) && (flags & 7))
    line(":");
  if ((flags & 64) && init)
    sectionImageHeader(c);
  // The converter lines stand between the image header and the settings and have no colon of their
  // own, so that flags 64 and 512 together give one continuous block.
  if ((flags & 512) && init)
    sectionConverters(c);
  if ((flags & 64) && init)
    sectionSettings(c);
  if ((flags & 128) && (flags & (1 | 2 | 4 | 64)))
    line(":");
  if ((flags & 128) && init)
    sectionLanguageMap(c);
  if ((flags & 256) && (flags & (1 | 2 | 4 | 64 | 128)))
    line(":");
  if ((flags & 256) && init)
    sectionRfcList(c);
  /* Written whenever the lower flags differ from 64 alone. */
  if ((flags & (1 | 2 | 4 | 64 | 128 | 256)) != 64)
    line(":");
  if ((flags & 64) && init)
    sectionLists(c);
  // Bit 32 is masked out because it selects no section; only a real section before this one calls
  // for a separator.
  if ((flags & 16) && (flags & ~(16 | 32)))
    line(":");
  if ((flags & 16) && init)
    sectionSegments(c, flags);
  g_w = saved;
  return t.leave(0);
}

}  /* extern "C" */
