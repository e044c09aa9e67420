/* Conveniences for callers of the conversion engine: a converter pair
 * between the process code page and UTF-16 little endian readied in one
 * call, its dump, hexadecimal and buffer-use dumps, conversion wrappers
 * that explain a failure with the input data, and a string compare that
 * ignores trailing blanks. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "rscpcdiag.h"
#include "rscperr.h"
#include "rscpint.h"
#include "zorstr.h"

// Wraps the conversion engine for callers that want a ready converter pair, readable dumps or an
// explained failure. A pair is initialised once, used through its two objects and then
// deactivated; private1 records whether it is ready. The explaining wrappers share one helper,
// which runs the conversion and, on failure, hands the input to the buffer-use dump, which in turn
// prints through the hex dump. Output leaves through a caller's RscphWriter, and a null writer
// silences it.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcusr.cpp#1 $ NOT thread safe";

namespace {

// The engine's dump takes a plain writer with no context argument, so prefixed() finds the real
// writer here. It is set only while rscpCPairDump runs; two dumps must not run at the same time in
// different threads.
RscphWriter g_pairWriter = nullptr;

void prefixed(const char* text, int len)
{
  char buf[512];
  // The precision bounds the read by len, so text need not end with a NUL.
  snprintf_sR(buf, sizeof buf, "| %.*s", len > 510 ? 510 : len, text);
  g_pairWriter(buf, (int)strnlenR(buf, sizeof buf));
}

void out(RscphWriter w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void out(RscphWriter w, const char* fmt, ...)
{
  char buf[208];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf_sR(buf, sizeof buf, fmt, ap);
  va_end(ap);
  w(buf, (int)strnlenR(buf, sizeof buf));
}

int readyObject(rscpCObj_t* obj, const char* in, const char* outCP)
{
  // The options are set between init and activation, and the first non-zero code skips the
  // remaining steps and goes back to the caller.
  int rc = rscpCInit(obj, in, outCP, rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
  if (rc == 0)
    rc = rscpCSetCtrlCodeCv(obj, 1);
  if (rc == 0)
    rc = rscpCSetZorOwnChCv(obj, 0);
  if (rc == 0)
    rc = rscpCActivate(obj);
  return rc;
}

typedef int (*ConvertFn)(rscpCObj_t*, char**, char*, char**, char*);

int explain(ConvertFn fn, rscpCObj_t* obj, char** outp, char* outEnd, char** in, char* inEnd, const char* title,
            RscphWriter w)
{
  // The conversion advances both pointers, so the starts are kept here to work out sizes and
  // consumed bytes afterwards.
  char* outStart = *outp;
  char* inStart = *in;
  int rc = fn(obj, outp, outEnd, in, inEnd);
  // Without a writer the wrapper behaves just like the bare conversion: the code comes back and
  // nothing is printed.
  if (rc == 0 || w == nullptr)
    return rc;
  if (title != nullptr)
    w(title, (int)strlen(title));
  static const char kInput[] = "Input data:";
  switch (rc) {
    case RSCPEUNIQ:
    case RSCPENOCONV: {
      static const char a[] = "RSCPEUNIQ: Input ends within a multi-byte character";
      static const char b[] = "RSCPENOCONV: Conversion error";
      if (rc == RSCPEUNIQ)
        w(a, (int)sizeof a - 1);
      else
        w(b, (int)sizeof b - 1);
      rscpe__print_trail(rscpe__get_stack(), w);
      w(kInput, (int)sizeof kInput - 1);
      // After the call *in marks where conversion stopped, so the dump shows up to 32 bytes before
      // that point and up to 32 after it.
      rscpDumpBufferUse(inStart, *in, inEnd, 32, 32, w);
      break;
    }
    case RSCPETOOLONG:
      out(w, "RSCPETOOLONG: The output buffer was too short.");
      out(w, "  Size of output buffer was%9ld bytes", (long)(outEnd - outStart));
      out(w, "  Size of input buffer was %9ld bytes", (long)(inEnd - inStart));
      out(w, "  But only %ld bytes could be consumed", (long)(*in - inStart));
      rscpDumpBufferUse(inStart, *in, inEnd, 64, 16, w);
      break;
    default:
      rscpe__print_report(rscpe__get_stack(), w);
      w(kInput, (int)sizeof kInput - 1);
      rscpDumpBufferUse(inStart, *in, inEnd, 32, 32, w);
      break;
  }
  return rc;
}

}  // namespace

extern "C" {

// private1 must be zero before the first call, because 1 to 3 is taken as ready and returns 0
// without looking at mode, while another non-zero value makes both objects be deactivated first.
// For a pair that is not ready, mode 1 is the only one accepted.
int rscpCPairInitActivate(rscpCPair_t* pair, int mode)
{
  if (pair->private1 >= 1 && pair->private1 <= 3)
    return 0;
  char cp[4];
  rscphHookTable.HostCodePage(cp);
  if (mode != 1)
    return rscpe__error(RSCPEINVAL, 'C', -1, kIdent, 1, 864, "rscpCPairInitActivate: unknown par.val.", "CP9",
                        "rscpCPairInitActivate", -1, nullptr, 0);
  if (pair->private1 != 0) {
    rscpCDeactivate(&pair->toUc);
    rscpCDeactivate(&pair->fromUc);
  }
  // toUc reads UTF-16 little endian and writes the host page; fromUc below goes the other way.
  int rc = readyObject(&pair->toUc, RSCP_CP_UTF16LE, cp);
  if (rc != 0) {
    pair->private1 = 0;
    return rc;
  }
  rc = readyObject(&pair->fromUc, cp, RSCP_CP_UTF16LE);
  if (rc != 0) {
    // The first converter is already active at this point, so it is released before the pair is
    // marked as not ready.
    rscpCDeactivate(&pair->toUc);
    pair->private1 = 0;
    return rc;
  }
  pair->private1 = 1;
  return 0;
}

int rscpCPairDeactivate(rscpCPair_t* pair)
{
  pair->private1 = 0;
  // Both objects are deactivated even if the first one fails; when both fail, the code of fromUc
  // is the one returned.
  int a = rscpCDeactivate(&pair->toUc);
  int b = rscpCDeactivate(&pair->fromUc);
  return b != 0 ? b : a;
}

void rscpCPairDump(rscpCPair_t* pair, RscphWriter writer, int level)
{
  if (writer == nullptr)
    return;
  // The previous writer is saved and put back at the end, so a dump started from within another
  // dump does not lose the outer writer.
  RscphWriter saved = g_pairWriter;
  g_pairWriter = writer;
  out(writer, "--------- pair of converters between ZOR_UC and UTF-16 ---");
  out(writer, "private1    %d", pair->private1);
  out(writer, "private2    %d", pair->private2);
  prefixed("from UC to UTF-16", 17);
  rscpCDump(&pair->fromUc, prefixed, level);
  prefixed("to UC from UTF-16", 17);
  rscpCDump(&pair->toUc, prefixed, level);
  out(writer, "--------- end of pair of conver. bw. ZOR_UC and UTF-16 ---");
  g_pairWriter = saved;
}

void rscpHexDump(const void* addr, int len, const char* prefix1, const char* prefix2, unsigned long offset,
                 int width, RscphWriter writer)
{
  if (writer == nullptr)
    return;
  // The longest row fits: 124 prefix characters, 16 offset digits, 48 for the hex cells, 19 for
  // the text column and the NUL make 208.
  char line[209];
  char chars[17];
  const char* p1 = prefix1 != nullptr ? prefix1 : "";
  const char* p2 = prefix2 != nullptr ? prefix2 : "";
  int at = snprintf_sR(line, sizeof line, "%.124s", p1);
  if (at < 0)
    at = (int)strnlenR(line, sizeof line);
  if (addr == nullptr || len < 1) {
    snprintf_sR(line + at, sizeof line - (size_t)at, " ? ?  addr=%p , len=%ld", addr, (long)len);
    writer(line, (int)strnlenR(line, sizeof line));
    return;
  }
  // Width 8 prints the low 32 bits of the offset and width 16 prints it in full; another width
  // leaves the offset out.
  auto putOffset = [&](unsigned long off) {
    if (width == 8)
      at += snprintf_sR(line + at, sizeof line - (size_t)at, "%02x%02x%02x%02x", (unsigned)((off >> 24) & 0xFF),
                        (unsigned)((off >> 16) & 0xFF), (unsigned)((off >> 8) & 0xFF), (unsigned)(off & 0xFF));
    else if (width == 16)
      at += snprintf_sR(line + at, sizeof line - (size_t)at, "%016lx", off);
  };
  // Rows start at multiples of 16. Offset 37 with width 8 prints 00000020, then five blank cells,
  // and the first byte lands in column 5.
  putOffset(offset - offset % 16);
  int col = (int)(offset % 16);
  for (int i = 0; i < col; ++i) {
    memcpy(line + at, "   ", 3);
    at += 3;
    chars[i] = ' ';
  }
  const unsigned char* b = static_cast<const unsigned char*>(addr);
  unsigned long next = offset - offset % 16;
  for (int i = 0; i < len; ++i) {
    at += snprintf_sR(line + at, sizeof line - (size_t)at, " %02x", b[i]);
    chars[col] = isprint(b[i]) ? (char)b[i] : '.';
    if (++col == 16) {
      snprintf_sR(line + at, sizeof line - (size_t)at, " |%.16s|", chars);
      writer(line, (int)strnlenR(line, sizeof line));
      col = 0;
      next += 16;
      // The next row is begun at once with the second prefix. If no bytes remain, col stays 0 and
      // this started row is never written.
      at = snprintf_sR(line, sizeof line, "%.124s", p2);
      if (at < 0)
        at = (int)strnlenR(line, sizeof line);
      putOffset(next);
    }
  }
  if (col > 0) {
    for (int i = col; i < 16; ++i) {
      memcpy(line + at, "   ", 3);
      at += 3;
      chars[i] = ' ';
    }
    snprintf_sR(line + at, sizeof line - (size_t)at, " |%.16s|", chars);
    writer(line, (int)strnlenR(line, sizeof line));
  }
}

void rscpDumpBufferUse(const char* start, const char* cur, const char* end, int maxUsed, int maxUnused,
                       RscphWriter writer)
{
  if (writer == nullptr)
    return;
  // An empty buffer, with end equal to start, is reported here as well.
  if (start == nullptr || cur < start || end < cur || end <= start) {
    out(writer, "? stange buffer");
    out(writer, "start %p", (const void*)start);
    out(writer, "cur t %p", (const void*)cur);
    out(writer, "end   %p", (const void*)end);
    /* Bounds that do not describe a buffer are never read. */
    return;
  }
  long used = cur - start;
  char num[24], prefix[8];
  snprintf_sR(num, sizeof num, "(%ld)", used);
  snprintf_sR(prefix, sizeof prefix, "%-6.6s", num);
  if (maxUsed < 1) {
    out(writer, "  nothing used.");
  } else {
    long shown = used;
    // Whole rows of 16 are dropped from the front, so the dump still starts on a row boundary.
    // With 100 bytes used and a limit of 32, shown falls to 20 and the dump starts at offset 80.
    while (shown > maxUsed)
      shown -= 16;
    if (shown < 0)
      shown = 0;
    long skipped = used - shown;
    if (used <= maxUsed)
      rscpHexDump(start, (int)used, "used  ", prefix, 0, 8, writer);
    else
      rscpHexDump(start + skipped, (int)shown, "used  ", prefix, (unsigned long)skipped, 8, writer);
  }
  long unused = end - cur;
  snprintf_sR(num, sizeof num, "(%ld)", unused);
  snprintf_sR(prefix, sizeof prefix, "%-6.6s", num);
  if (maxUnused < 1)
    return;
  long n = unused;
  // A shortened tail is first cut back to end on a row boundary, then loses whole rows. With 20
  // used, 50 unused and a limit of 32, n goes from 50 to 44 and then to 28, so the dump covers
  // offsets 20 to 47.
  if (unused > maxUnused && unused > 1 && (used + unused) % 16 != 0)
    while (n > 1 && (used + n) % 16 != 0)
      --n;
  while (n > maxUnused)
    n -= 16;
  if (n < 1)
    return;
  rscpHexDump(cur, (int)n, "unused", prefix, (unsigned long)used, 8, writer);
}

int rscpCConvertExplain(rscpCObj_t* obj, char** o, char* oe, char** i, char* ie, const char* title, RscphWriter w)
{
  return explain(rscpCConvert, obj, o, oe, i, ie, title, w);
}

int rscpCConvertNeutralExplain(rscpCObj_t* obj, char** o, char* oe, char** i, char* ie, const char* title,
                               RscphWriter w)
{
  return explain(rscpCConvertNeutral, obj, o, oe, i, ie, title, w);
}

int rscpCConvertNeutralAExplain(rscpCObj_t* obj, char** o, char* oe, char** i, char* ie, const char* title,
                                RscphWriter w)
{
  return explain(rscpCConvertNeutralA, obj, o, oe, i, ie, title, w);
}

// Returns the sign of the comparison as strcmp does. "AB" and "AB" followed by two blanks compare
// equal; a tail of more than 26 characters is not treated as blank and goes to strcmp.
int rscpStrCmpTrailBlanks(const char* a, const char* b)
{
  static const char kBlanks[] = "                          "; /* 26 */
  size_t la = strlen(a), lb = strlen(b);
  if (la == lb)
    return strcmp(a, b);
  const char* longer = la > lb ? a : b;
  size_t shortLen = la > lb ? lb : la;
  size_t tail = (la > lb ? la : lb) - shortLen;
  if (tail <= 26 && memcmp(longer + shortLen, kBlanks, tail) == 0) {
    int r = memcmp(a, b, shortLen);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  return strcmp(a, b);
}

}  /* extern "C" */
