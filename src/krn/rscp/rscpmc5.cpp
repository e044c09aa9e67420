/* Services around the table image: state names, the range bar, time-stamp
 * validity, the consistency check of the image, the memory and lock report,
 * the shift-sequence table and the generation check of information calls. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpint.h"
#include "zorstr.h"

// Reports on, checks and searches one shared table image, which the functions that need it fetch
// anew through rscpGetCCC on each call and read at fixed offsets. The reports send finished lines
// to a caller's writer and hand back counts of what they found, so a null writer still yields the
// counts. The shift functions return row numbers or pointers into the image itself. The generation
// check compares the caller's number with the one in the image and, if they differ, goes through
// the traced reorganisation before fetching the image again.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpmc5.cpp#1 $, NOT thread safe: empty";

namespace {

// Counts and formats one message line. The count goes up before the writer is looked at, so
// findings are counted even when nobody prints them. A line is cut to fit the 100-byte buffer. The
// counter belongs to the caller and must outlive the object.
struct Out {
  RscpLineWriter writer;
  void* arg;
  int* count;
  void operator()(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    ++*count;
    if (writer == nullptr)
      return;
    char buf[100];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf_sR(buf, sizeof buf, fmt, ap);
    va_end(ap);
    writer(buf, (int)strnlenR(buf, sizeof buf), arg);
  }
};

}  // namespace

extern "C" {

const char* rscpmc5Ident(int mode)
{
  switch (mode) {
    case 1: return rscpe__ident_path(kIdent);
    case 2: return rscpe__ident_revision(kIdent);
    case 3: return "0";
    default: return kIdent;
  }
}

// Draws the range as exactly width characters and writes no terminating zero, so the caller must
// supply one. It works in half cells: for width 10 and the range 25 to 75 of 100, s is 5 and t is
// 15, which gives two '_', a '/', four 'X', a '\' and two '_'. A width outside 1 to 10000 writes a
// single '?', while a range that makes no sense fills the whole width with '?'.
void rscpDrawRangeBar(char* buf, int width, long from, long to, long total)
{
  if (width < 1 || width > 10000) {
    buf[0] = '?';
    return;
  }
  if (total <= 0 || from < 0 || from > to || to > total) {
    memset(buf, '?', (size_t)width);
    return;
  }
  // The product is formed in double, so large offsets cannot overflow a long before the division.
  int s = (int)((double)from * 2 * width / (double)total);
  int t = (int)((double)to * 2 * width / (double)total);
  int lead = s / 2;
  bool slash = s % 2 != 0;
  int xs = t / 2 - (s + 1) / 2;
  bool backslash = t % 2 != 0;
  int trail = width - (t + 1) / 2;
  // An empty range on a cell boundary would leave no mark at all. One neighbouring cell is given
  // up for it: the next one as '\', or, at the right end where no trailing cell is left, the last
  // leading one as '/'.
  if (s == t && s % 2 == 0) {
    if (trail > 0) {
      --trail;
      backslash = true;
    } else {
      --lead;
      slash = true;
    }
  }
  // Happens when both ends fall in the middle of the same cell, for example s = t = 5, where xs is
  // 2 - 3 = -1. One cell cannot show both slashes, so only '/' stays; the k < width test in the
  // trailing loop keeps the bar at its width.
  if (xs < 0) {
    if (backslash) {
      backslash = false;
      ++trail;
    }
    xs = 0;
  }
  int k = 0;
  for (int i = 0; i < lead; ++i)
    buf[k++] = '_';
  if (slash)
    buf[k++] = '/';
  for (int i = 0; i < xs; ++i)
    buf[k++] = 'X';
  if (backslash)
    buf[k++] = '\\';
  for (int i = 0; i < trail && k < width; ++i)
    buf[k++] = '_';
  while (k < width)
    buf[k++] = '_';
}

// State 3 has no text of its own and is reported like an unknown value.
const char* rscpCCCStateName(int state)
{
  switch (state) {
    case 0: return "fresh";
    case 1: return "init_started";
    case 2: return "initialized";
    case 4: return "wrong_version";
    case 5: return "reinitialize";
    default: return "not good";
  }
}

const char* rscpNoUnicodeCodePage(void) { return "4000"; }

// Returns 1 and fills the outputs that are not null, or returns 0 and leaves them untouched. The
// sequences are not copied: the pointers lead into the image and are good only as long as it is. A
// row has 24 bytes: the two lengths at 0 and 2, the first sequence at 4 and the second at 14.
int rscpgss_get_shift_sequence(int index, int* soLen, const unsigned char** so, int* siLen,
                               const unsigned char** si)
{
  unsigned char* c = rscpGetCCC();
  if (c == nullptr || index < 0 || index > 9 || index >= cccU16(c, CCC_SHIFT_COUNT))
    return 0;
  const unsigned char* row = c + CCC_SHIFT_PAIRS + 24 * index;
  if (soLen) *soLen = cccU16(row, 0);
  if (siLen) *siLen = cccU16(row, 2);
  if (so) *so = row + 4;
  if (si) *si = row + 14;
  return 1;
}

// Returns the first row in which both sequences match, or -1; the number can be passed to
// rscpgss_get_shift_sequence. Lengths are compared before bytes, and a sequence of length zero is
// never read, so its pointer may be null.
int rscpfss_find_shift_sequence(int soLen, const unsigned char* so, int siLen, const unsigned char* si)
{
  unsigned char* c = rscpGetCCC();
  if (c == nullptr)
    return -1;
  int n = cccU16(c, CCC_SHIFT_COUNT);
  for (int i = 0; i < n && i < 10; ++i) {
    const unsigned char* row = c + CCC_SHIFT_PAIRS + 24 * i;
    if (cccU16(row, 0) == soLen && cccU16(row, 2) == siLen && (soLen <= 0 || memcmp(row + 4, so, (size_t)soLen) == 0) &&
        (siLen <= 0 || memcmp(row + 14, si, (size_t)siLen) == 0))
      return i;
  }
  return -1;
}

// Looks at the second sequence alone, so several rows may fit; the lowest row number wins.
int rscpfbs_find_back_sequence(int siLen, const unsigned char* si)
{
  unsigned char* c = rscpGetCCC();
  if (c == nullptr)
    return -1;
  int n = cccU16(c, CCC_SHIFT_COUNT);
  for (int i = 0; i < n && i < 10; ++i) {
    const unsigned char* row = c + CCC_SHIFT_PAIRS + 24 * i;
    if (cccU16(row, 2) == siLen && (siLen <= 0 || memcmp(row + 14, si, (size_t)siLen) == 0))
      return i;
  }
  return -1;
}

// Tests sixteen characters one by one, without calendar rules: a month field of 19 passes because
// only the range of its first digit is limited. The last two characters must be "00". The && chain
// stops at the first mismatch, so a shorter zero-terminated string is not read beyond its end.
int rscpTimeStampValid(const char* s)
{
  auto d = [](char ch) { return ch >= '0' && ch <= '9'; };
  auto in = [](char ch, char lo, char hi) { return ch >= lo && ch <= hi; };
  return in(s[0], '0', '2') && d(s[1]) && d(s[2]) && d(s[3]) && in(s[4], '0', '1') && d(s[5]) &&
         in(s[6], '0', '3') && d(s[7]) && in(s[8], '0', '2') && d(s[9]) && in(s[10], '0', '5') && d(s[11]) &&
         in(s[12], '0', '5') && d(s[13]) && s[14] == '0' && s[15] == '0';
}

// Bit i selects word i, and a clear bit gives four blanks so that the columns stay aligned. Flags
// 5 shows LOGI and ALOW. The full text needs 30 bytes with its terminator.
void rscpCPFlagsText(char* buf, int size, int flags)
{
  const char* w[6] = {"LOGI", "LOAD", "ALOW", "POSS", "ULCP", "UNOP"};
  const char* v[6];
  for (int i = 0; i < 6; ++i)
    v[i] = (flags & (1 << i)) ? w[i] : "    ";
  snprintf_sR(buf, (size_t)size, "%s %s %s %s %s %s", v[0], v[1], v[2], v[3], v[4], v[5]);
}

// The return value is 0 in every case; what was found is told only through problems, which may be
// null. A missing image counts as one problem, and the lock part still runs.
int rscpmli_memory_and_lock_info(RscpLineWriter writer, void* arg, int level, int* problems)
{
  int count = 0;
  unsigned char* c = rscpGetCCC();
  auto line = [&](const char* fmt, auto... args) {
    char buf[200];
    snprintf_sR(buf, sizeof buf, fmt, args...);
    if (writer != nullptr)
      writer(buf, (int)strnlenR(buf, sizeof buf), arg);
  };
  if (c != nullptr) {
    line("Size of CCCC is %ld bytes.", (long)cccI32(c, CCC_LENGTH));
    // The precision of 12 bounds the read, so the field needs no terminating zero.
    line("Kind of memory is %-*.*s.", 12, 12, reinterpret_cast<const char*>(c + CCC_MEMKIND));
    int p = cccI32(c, CCC_PROTECT);
    line("ProtectStatus is %s.", p == 0 ? "read-write" : p == 1 ? "read-only" : "undefined");
  } else {
    line("%s", "CCC cache is not allocated.");
    ++count;
  }
  /* The hook prints through a (text, length, writer) printer; the caller's
   * writer with its argument is reached through a small bridge. */
  static RscpLineWriter s_writer;
  static void* s_arg;
  // The printer lambda captures nothing and has no argument for the caller's data, so both values
  // must be set before the hook is called.
  s_writer = writer;
  s_arg = arg;
  RscphPrinter printer = [](const char* text, int len, RscphWriter) {
    if (s_writer != nullptr)
      s_writer(text, len, s_arg);
  };
  int n = 0;
  // A failing hook counts as one problem and its own count is ignored; n is added only after
  // success.
  if (rscphHookTable.SemaInfo("rscpmli_memory_and_lock_info", 0, printer, nullptr, level, &n) != 0)
    ++count;
  else if (n > 0)
    count += n;
  if (problems != nullptr)
    *problems = count;
  if (rscphTraceOn()) {
    char ctx[64];
    ctx[0] = 0;
    rscphHookTable.TraceLeave(0, nullptr, 0, ctx);
  }
  return 0;
}

// Returns 1 only if the image is missing or not aligned to 8 bytes, because then nothing can be
// examined. Otherwise it returns 0 even for a damaged image, and the caller must look at the two
// counts. Checks do not stop at the first finding.
int rscpqc_quality_check(RscpLineWriter errWriter, void* errArg, RscpLineWriter warnWriter, void* warnArg,
                         int, int* errors, int* warnings)
{
  char ctx[64];
  ctx[0] = 0;
  // Read once, so that the leave call matches the enter call even if tracing is switched in
  // between.
  bool trace = rscphTraceOn() != 0;
  if (trace)
    rscphHookTable.TraceEnter("rscpqc_quality_check", -1, nullptr, 0, ctx);
  int ne = 0, nw = 0;
  Out E{errWriter, errArg, &ne};
  Out W{warnWriter, warnArg, &nw};
  unsigned char* c = rscpGetCCC();
  if (c == nullptr || ((uintptr_t)c % 8) != 0) {
    if (c == nullptr)
      E("CCC cache is not allocated!  %p", (void*)c);
    else
      E("rscpmp is not alligned!  %p", (void*)c);
    // Two lines are written here, but the caller is told of one error.
    ne = 0;
    E("rscpqc_quality_check aborted.");
    if (errors) *errors = 1;
    if (warnings) *warnings = 0;
    if (trace)
      rscphHookTable.TraceLeave(1, nullptr, 0, ctx);
    return 1;
  }
  long version = cccI32(c, CCC_VERSION);
  // The two intermediate versions are only warnings; any other value that is not the finished one
  // is an error.
  if (version == CCC_VERSION_STARTED)
    W("CCC version is in half cooked state: %ld", version);
  else if (version == CCC_VERSION_READ)
    W("CCC version is in three-quarter cooked state: %ld", version);
  else if (version != CCC_VERSION_FINISHED)
    E("CCC version is bad: %ld = 0x%lX", version, (unsigned long)version);
  const char* cd = reinterpret_cast<const char*>(c + CCC_CREATEDATE);
  // Both stamps are fixed fields of 16 characters, hence the precision in the messages, which
  // stops a damaged field from being printed past its end.
  const char* ld = reinterpret_cast<const char*>(c + CCC_LASTREORGDATE);
  if (!rscpTimeStampValid(cd))
    E("CCC createdate damaged: %*.*s", 16, 16, cd);
  if (!rscpTimeStampValid(ld))
    E("CCC lastreorgdate damaged: %*.*s", 16, 16, ld);
  if (cccI32(c, CCC_REORG_VERSION) == 0)
    W("CCC reorg_version too small: %ld", (long)cccI32(c, CCC_REORG_VERSION));
  if (c[CCC_REORG_DONE] == 0)
    W("CCC reorg_done: FALSE: Still waiting for re-org.");
  const unsigned char* rr = c + CCC_REORG_REASON;
  // A control character at the start marks the text as damaged, so its first four bytes are also
  // shown in hex. A leading zero byte passes without a message.
  if (rr[0] >= 1 && rr[0] <= 31)
    E("CCC reorg_reason damaged: \"%-*.*s\" (0x%02X%02X%02X%02X...)", 36, 36, reinterpret_cast<const char*>(rr), rr[0],
      rr[1], rr[2], rr[3]);
  else if (rr[0] == ' ')
    W("CCC reorg_reason empty? \"%-*.*s\"", 36, 36, reinterpret_cast<const char*>(rr));
  if (cccI32(c, CCC_OVERFLOW) != 0)
    W("CCC overflow not 'no': Still waiting for re-org.");
  long length = cccI32(c, CCC_LENGTH);
  // A length below 170000 gives an error and a warning as well; from 170000 up to 399999 it gives
  // only the warning.
  if (length < 170000) {
    E("CCC length too small: %ld", length);
    W("CCC length small: %ld", length);
  } else if (length < 400000) {
    W("CCC length small: %ld", length);
  } else if (length > 16777216) {
    E("CCC length too large: %ld", length);
  }
  long cache07 = cccI32(c, CCC_CACHE07);
  if (cache07 > length / 2)
    W("CCC cache07 too large: %ld", cache07);
  long f1 = cccI32(c, CCC_FIRST_T1), e1 = cccI32(c, CCC_END_T1);
  long f2 = cccI32(c, CCC_FIRST_T2), e2 = cccI32(c, CCC_END_T2);
  long f7 = cccI32(c, CCC_FIRST_T7), e7 = cccI32(c, CCC_END_T7);
  auto hx = [](long v) { return (unsigned long)v; };
  // Each bounds failure below clears the flag of its table. The scans of the free areas use these
  // offsets as addresses and run only while the flags they need are still set.
  bool t1ok = true, t2ok = true, t7ok = true;
  /* A damaged header may point anywhere: no byte is read outside the
   * memory the image really has. */
  const long block = rscpmcBlockSize();
  // The smaller of the header's length and the real block size; without a positive block size the
  // header's length has to serve.
  const long readable = block > 0 && block < length ? block : length;
  struct {
    const char* fmt;
    long value;
    bool* ok;
  } bounds[] = {{"CCC: first_t1 < 0: %9ld (0x%lX)", f1, &t1ok}, {"CCC: end_t1 < 0: %9ld (0x%lX)", e1, &t1ok},
                {"CCC: first_t2 < 0: %9ld (0x%lX)", f2, &t2ok}, {"CCC: end_t2 < 0: %9ld (0x%lX)", e2, &t2ok},
                {"CCC: first_t7 < 0: %9ld (0x%lX)", f7, &t7ok}, {"CCC: end_t7 < 0: %9ld (0x%lX)", e7, &t7ok}};
  for (const auto& b : bounds)
    if (b.value < 0) {
      char buf[100];
      // The text is formatted here and passed as a "%s" argument because the format comes from a
      // table, and the printf attribute on Out can check only literal formats.
      snprintf_sR(buf, sizeof buf, b.fmt, b.value, hx(b.value));
      E("%s", buf);
      *b.ok = false;
    }
  if (block > 0 && length > block) {
    E("CCC length larger than its memory: %ld > %ld", length, block);
  }
  if (f1 > length) { E("CCC: first_t1 > length: %9ld (0x%lX)", f1, hx(f1)); t1ok = false; }
  // T1 offsets count from the start of the image in steps of 1032 bytes, so both ends must be
  // multiples of it. Equal ends are accepted as an empty area.
  if (f1 % 1032 != 0) { E("CCC: first_t1 not alligned for T1: %9ld (0x%lX)", f1, hx(f1)); t1ok = false; }
  if (e1 < f1) { E("CCC: first_t1 > end_t1: %9ld (0x%lX) <=! %9ld (0x%lX)", f1, hx(f1), e1, hx(e1)); t1ok = false; }
  if (e1 > length) { E("CCC: end_t1 > length: %9ld (0x%lX)", e1, hx(e1)); t1ok = false; }
  if (e1 % 1032 != 0) { E("CCC: end_t1 not alligned for T1: %9ld (0x%lX)", e1, hx(e1)); t1ok = false; }
  if (f2 > length) { E("CCC: first_t2 > length: %9ld (0x%lX)", f2, hx(f2)); t2ok = false; }
  if (e2 < f2) { E("CCC: first_t2 > end_t2: %9ld (0x%lX) <=! %9ld (0x%lX)", f2, hx(f2), e2, hx(e2)); t2ok = false; }
  if (e2 > length) { E("CCC: end_t2 > length: %9ld (0x%lX)", e2, hx(e2)); t2ok = false; }
  if (f7 > length) { E("CCC: first_t7 > length: %9ld (0x%lX)", f7, hx(f7)); t7ok = false; }
  if (f7 < e2) { E("CCC: end_t2 > first_t7: %9ld (0x%lX) <=! %9ld (0x%lX)", e2, hx(e2), f7, hx(f7)); t7ok = false; }
  if (e7 < f7) { E("CCC: first_t7 > end_t7: %9ld (0x%lX) <=! %9ld (0x%lX)", f7, hx(f7), e7, hx(e7)); t7ok = false; }
  if (e7 > length) { E("CCC: end_t7 > length: %9ld (0x%lX)", e7, hx(e7)); t7ok = false; }
  // Each T1 block of 1032 bytes holds two T3 numbers of 516 bytes. With f1 = 2064 and e1 = 5160
  // the valid numbers run from 4 to 9. Zero is exempt from the two checks that follow.
  long lo = 2 * (f1 / 1032), hi = 2 * (e1 / 1032) - 1;
  long frag = cccI32(c, CCC_FRAG_T3), fr = cccI32(c, CCC_FREE_T3);
  if (frag != 0 && (frag < lo || frag > hi))
    W("CCC: frag_t3 not in T1 area: %9ld <=! %9ld <=! %9ld", lo, frag, hi);
  if (fr != 0 && (fr < lo || fr > hi))
    W("CCC: free_t3 not in T1 area: %9ld <=! %9ld <=! %9ld", lo, fr, hi);
  if (cccU16(c, CCC_NOOF_T1) > length / 1032)
    E("CCC: noof_t1 too large: %ld", (long)cccU16(c, CCC_NOOF_T1));
  if (cccU16(c, CCC_NOOF_T2) > length / 1024)
    E("CCC: noof_t2 too large: %ld", (long)cccU16(c, CCC_NOOF_T2));
  if (cccU16(c, CCC_NOOF_T3) > length / 516)
    E("CCC: noof_t3 too large: %ld", (long)cccU16(c, CCC_NOOF_T3));
  /* The free areas are megabytes of zeros: look at them a page at a time
   * and count bytes only in pages that are not all zero. A stretch that is
   * zero since its allocation and unwritten since the build is counted
   * without being read (reading would map in every page of it). */
  long zeroFrom = 0, zeroTo = 0;
  // Without a known untouched stretch the range is made empty, so that every byte is really looked
  // at.
  if (!rscpmcUntouched(c, &zeroFrom, &zeroTo))
    zeroFrom = zeroTo = 0;
  // Counts the zero bytes in [from, to). The caller must have checked both offsets, since nothing
  // is tested here.
  auto nulls = [&](long from, long to) {
    long n = 0;
    for (long i = from; i < to;) {
      if (i >= zeroFrom && i < zeroTo) {
        long skip = (to < zeroTo ? to : zeroTo) - i;
        n += skip;
        i += skip;
        continue;
      }
      long len = to - i < 4096 ? to - i : 4096;
      // If the first byte is zero and each byte equals its successor, the whole piece is zero. For
      // a piece of one byte memcmp gets length 0 and reports equality, so the first test alone
      // decides.
      if (c[i] == 0 && memcmp(c + i, c + i + 1, (size_t)len - 1) == 0) {
        n += len;
      } else {
        for (long k = 0; k < len; ++k)
          n += c[i + k] == 0;
      }
      i += len;
    }
    return n;
  };
  // The area is read only if both neighbouring tables passed their checks, the offsets are in
  // order and the end lies within readable memory.
  if (t1ok && t2ok && e1 <= f2 && f2 <= readable) {
    long n = nulls(e1, f2);
    if (n != f2 - e1)
      E("CCC: free area 1 only %ld nulls in %ld bytes", n, f2 - e1);
  }
  if (t2ok && t7ok && e2 <= f7 && f7 <= readable) {
    long n = nulls(e2, f7);
    if (n != f7 - e2)
      E("CCC: free area 2 only %ld nulls in %ld bytes", n, f7 - e2);
  }
  struct {
    const char* fmt;
    long value;
    long limit;
  } settings[] = {
      {"CCC: mbc_copy strange value: %9ld (0x%lX)", cccI32(c, CCC_MBC_COPY), 3},
      {"CCC: verbose strange value: %9ld (0x%lX)", cccI32(c, CCC_OPT5), 2},
      {"CCC: err_trace strange value: %9ld (0x%lX)", cccI32(c, CCC_OPT6), 2},
      {"CCC: TCPDB_count strange value: %9ld (0x%lX)", cccU16(c, CCC_TCPDB_ROWS), 30},
      {"CCC: db_cp_count strange value: %9ld (0x%lX)", cccU16(c, CCC_TCPDB_COUNT), 30},
      {"CCC: mb_cp_count strange value: %9ld (0x%lX)", cccU16(c, CCC_MB_CP_COUNT), 30},
      {"CCC: loaded_f1_count strange value: %9ld (0x%lX)", cccU16(c, CCC_LOADED_F1_COUNT), 70},
  };
  for (const auto& s : settings) {
    // The limit itself is still accepted; only larger values give a warning.
    if (s.value > s.limit) {
      char buf[100];
      snprintf_sR(buf, sizeof buf, s.fmt, s.value, (unsigned long)s.value);
      W("%s", buf);
    }
  }
  if (errors) *errors = ne;
  if (warnings) *warnings = nw;
  if (trace)
    rscphHookTable.TraceLeave(0, nullptr, 0, ctx);
  return 0;
}

// Runs the reorganisation and, only if that returns 0, the follow-up step, whose result then
// becomes the return value. Both run with the depth counter raised and inside the same trace
// bracket. There must be no early return between the increment and the decrement, or the depth
// would stay raised.
int rscpmReorgTraced(int mask, int (*then)(void* arg), void* arg)
{
  char ctx[64];
  ctx[0] = 0;
  bool trace = rscphTraceOn() != 0;
  if (trace)
    rscphHookTable.ReorgTraceEnter("rscpmreorg", ctx, 0, 0);
  ++*rscpmcReorgDepth();
  int rc = rscpnr__need_reorg(0, mask);
  if (rc == 0 && then != nullptr)
    rc = then(arg);
  --*rscpmcReorgDepth();
  if (trace)
    rscphHookTable.ReorgTraceLeave(ctx);
  return rc;
}

// If the caller's generation equals the one in the image, the image is handed out at once.
// Otherwise, or with a null generation pointer, the reorganisation check runs first. If it fails,
// its code is returned and both outputs keep their values.
int rscpcr_check_reorg(unsigned char** image, int* generation)
{
  unsigned char* c = rscpGetCCC();
  if (c != nullptr && generation != nullptr && *generation == cccI32(c, CCC_REORG_VERSION)) {
    if (image)
      *image = c;
    return 0;
  }
  int rc = rscpmReorgTraced(-1, nullptr, nullptr);
  if (rc == 0) {
    // The image is fetched again because the earlier pointer may no longer be the current one, and
    // the new generation is stored so that the next call can take the short way.
    c = rscpGetCCC();
    if (image)
      *image = c;
    if (generation && c != nullptr)
      *generation = cccI32(c, CCC_REORG_VERSION);
  }
  return rc;
}

}  /* extern "C" */
