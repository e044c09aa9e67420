/* Library start-up, states, options and cache sizes; the table image build
 * and its loaders; reorganisation, reconnection and invalidation. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpf5.h"
#include "rscpint.h"
#include "rscplang.h"
#include "rstrio.h"
#include "u16converr.h"
#include "zora7.h"
#include "zorstr.h"

#include <initializer_list>

// Builds, rebuilds and shuts down one image of conversion tables: a single block whose header
// keeps version, sizes, area marks, options and statistics. Start-up takes the semaphore,
// allocates or attaches the block, lets the build lay out the header and run the read_* loaders,
// and sets rscpCCCState by the outcome. An invalidation marks the image stale and raises its
// version; rscpnr__need_reorg rebuilds it later in the same block, called here from start-up and
// reconnection. Beside the image the process keeps its own generation number and options, which
// outlive the block. Changes to a ready image need the semaphore first and the write permission
// second.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpmc.cpp#1 $ NOT thread safe";

extern "C" {
// Start-up, options, invalidation and reconnection choose their path by this state. INIT_STARTED
// catches a start-up entered from within itself; REINITIALIZE means that the block exists but its
// contents could not be loaded or renewed, so that a retry may reuse it.
int rscpCCCState = RSCP_STATE_FRESH;
}

namespace {

// Bytes for the whole image when rsts/ccc/cachesize is not set; a tenth of it, 600000, is then the
// default for the cache07 area.
const long kCacheDefault = 6000000;
// A smaller size is refused, while a size above kCacheMax is cut to it and start-up goes on.
const long kCacheMin = 170000;
// Itself a multiple of 16 (1048512 * 16), so that rounding a permitted size up can never pass it.
const long kCacheMax = 16776192;
const long kCache07Min = 200;
// A floor for the profile value, which is raised to it without a message. The test "> 2441" in
// rscpnr__need_reorg is the same bound and has to move with it; so is "> 1199999" for kUcharMin.
const long kZorcodeMin = 2442;
const long kUcharMin = 1200000;

// Highest image version this process has built or taken note of. It survives rscpf_finish, so that
// a later attach or reconnection can recognise an image that is older than what the process knew.
int g_procGen = 0;
// Handed to ReleaseCCCC at shutdown and cleared by the next complete start-up. While it is set, an
// image whose version merely equals g_procGen is treated as outdated too.
char g_reorgPending = 0;
int g_reorgDepth = 0;
// 1 after an explicit rscpi_init, 0 after an impromptu start-up.
char g_callerMarker = 0;
long g_blockSize = 0;       /* bytes really allocated for the image */
int g_noImageResult = 0;    /* result of the last start-up, when no image could be had */
// Set through AllocateCCCC. When it is set, start-up takes the image as it finds it and skips the
// build.
char g_attached = 0;

/* The block came from the default allocation (calloc), so it is zero
 * without being touched; the next build need not zero it. */
bool g_blockFromCalloc = false;
/* After a build on such a block: the stretch the build left unwritten,
 * with the marks of that moment. The start-up check counts it as zero
 * without reading it back while the marks are unchanged. */
struct Untouched {
  // Null while no stretch is on record. A build clears it before writing, and start-up clears it
  // at its end, so the record lives between the two.
  const unsigned char* block;
  long from, to;
  int32_t endT1, firstT2, endT2, firstT7;
} g_untouched = {nullptr, 0, 0, 0, 0, 0, 0};

// Count of CCC_DD_CHANGES at which this process last ran rscpgdi__general_db_init; a higher count
// in the image makes the next successful reorganisation run it again.
int g_ddChangesSeen = 0;

/* Options kept outside the image. */
unsigned char g_opt[28] = {0};
// Copied into the header by each build, so the profile value has to be read before the build
// starts.
int g_protect = 1;
unsigned char g_mbcInSbcs = 0;

// The defaults here hold until start-up finds a valid parameter. The UTF-8 bytes below are this
// same code: F8FD gives EF A3 BD, and whoever changes one must change the other.
unsigned g_puaIcon = 0xF8FD;
unsigned char g_puaIconUtf8[3] = {0xEF, 0xA3, 0xBD};
unsigned g_puaPrint = 0xF8FB;
unsigned g_puaDbc = 0xF8FA;
unsigned g_puaFrame = 0xF8FC;
// The code of g_puaFrame with the high byte first: F8FC is stored as F8, FC.
unsigned char g_puaFrameBytes[2] = {0xF8, 0xFC};

// Four characters without a terminator, so readers must take exactly four. They stay "0000" until
// a start-up has run to its end.
char g_processCp[4] = {'0', '0', '0', '0'};

// Static object whose constructor sets the option defaults before main: 7 to 14 on except 10, also
// 25 and 27, the rest off. Options set from main onwards therefore override these defaults.
struct OptInit {
  OptInit()
  {
    for (int i = 7; i <= 14; ++i)
      g_opt[i] = 1;
    g_opt[10] = 0;
    g_opt[25] = 1;
    g_opt[27] = 1;
  }
} g_optInit;

// Reports and hands back the result of rscpe__error, so that a caller can write "return err(...)".
// Callers pass -1 as the length of a parameter that ends with a null character.
int err(int code, int mask, int line, const char* text, const char* id, const char* p1 = nullptr, int l1 = 0,
        const char* p2 = nullptr, int l2 = 0)
{
  return rscpe__error(code, 'C', mask, kIdent, line, line, text, id, p1, l1, p2, l2);
}

const char* param(const char* name)
{
  return rscphHookTable.GetParameter(name);
}

/* A parameter value that is a whole decimal number (a sign, digits, nothing
 * else) within 32 bits; anything else, also a missing or empty value, gives
 * the default. */
int32_t decimalOr(const char* v, int32_t dflt)
{
  if (v == nullptr)
    return dflt;
  // Steps over one sign so that the next test sees the first digit. This also refuses leading
  // blanks, which strtoll would skip: "-12" is taken, " 12" gives the default.
  const char* d = v + (*v == '+' || *v == '-');
  if (*d < '0' || *d > '9')
    return dflt;
  // strtoll sets errno on failure but does not clear it on success, so an ERANGE left by an
  // earlier call would otherwise reject a good value.
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(v, &end, 10);
  // The test of *end refuses "12x"; the 32-bit limits refuse 2147483648, which a long long still
  // holds.
  if (errno == ERANGE || *end != '\0' || n < INT32_MIN || n > INT32_MAX)
    return dflt;
  return (int32_t)n;
}

bool traceOn() { return rscphTraceOn() != 0; }

// Writes the entry record when constructed and the exit record in leave(), which passes the result
// through. There is no destructor doing this, so each return of a traced function has to go
// through leave() to get its exit record.
struct ApiTrace {
  const char* name;
  char ctx[64];
  // Read once at entry, so that a trace switched on or off during the call cannot give an exit
  // record without its entry.
  bool on;
  explicit ApiTrace(const char* n) : name(n), on(traceOn())
  {
    ctx[0] = 0;
    if (on)
      rscphHookTable.TraceEnter(name, -1, nullptr, 0, ctx);
  }
  int leave(int rc)
  {
    if (on)
      rscphHookTable.TraceLeave(rc, nullptr, 0, ctx);
    return rc;
  }
};

unsigned char* ccc() { return rscpGetCCC(); }

char doneChar(const unsigned char* c) { return c != nullptr && c[CCC_REORG_DONE] ? 'T' : 'f'; }

// The record is 64 characters padded with blanks: 11 for the module and number, then 53 for the
// text, and longer text is cut.
void syslog105(const char* id, char kind, const char* text)
{
  char rec[65];
  memset(rec, ' ', 64);
  memcpy(rec, "rscpmc  105", 11);
  size_t n = strnlenR(text, 53);
  memcpy(rec + 11, text, n);
  rscphHookTable.Syslog(kind, id, rec);
}

void syslogSize(const char* id, char kind, long size, const char* reason, int reasonLen)
{
  char text[80];
  // Name in 8 characters, size in 9, then the reason. Of the 53 characters that syslog105 keeps,
  // 36 are left for the reason, which is the width of the reason field in the header.
  snprintf_sR(text, sizeof text, "%-8.8s%9ld%.*s", "RSCPCCC", size, reasonLen, reason != nullptr ? reason : "");
  syslog105(id, kind, text);
}

/* The syslog entry of a switch back from the reinitialize state: the
 * 53-character text, the module in 8 characters and the source line the
 * entry names (start-up and reconnection 132, reorganisation 135). */
void syslogInitialized(const char* line)
{
  char text[80];
  // The three widths fill the record exactly: 53 + 8 + 3 = 64. A line number of more than three
  // digits would be cut.
  snprintf_sR(text, sizeof text, "%-53.53s%-8.8s%s", "CCC in initialized state.", "rscpmc", line);
  char rec[65];
  memset(rec, ' ', 64);
  memcpy(rec, text, strnlenR(text, 64));
  rscphHookTable.Syslog(' ', "CQE", rec);
}

void stamp(unsigned char* c, int off) { rscphHookTable.TimeStamp(reinterpret_cast<char*>(c + off)); }

// Two 32-bit fields in a row, so each use needs 8 bytes at the offset; the reorganisation saves
// and restores such a pair as one copy.
void storePids(unsigned char* c, int off)
{
  cccSetI32(c, off, (int32_t)getpid());
  cccSetI32(c, off + 4, (int32_t)getppid());
}

// Meant for values that are not negative: 200 gives 215 / 16 * 16 = 208, and 208 stays 208.
long roundUp16(long v) { return (v + 15) / 16 * 16; }

// More lenient than decimalOr: strtol stops at the first character that is no digit, so "500000x"
// gives 500000 and a text without digits gives 0. The callers' minimum checks then refuse or raise
// such a 0.
long parseLong(const char* v, long dflt)
{
  if (v == nullptr || *v == '\0')
    return dflt;
  return strtol(v, nullptr, 10);
}

int setPuaFromParameter(const char* name, unsigned* value)
{
  return rscpmcGetPUAParameter(name, value);
}

// Holds for codes of three UTF-8 bytes, 0800 to FFFF, which covers the range the parameters may
// have: E000 gives EE 80 80.
void utf8Of(unsigned cp, unsigned char* out3)
{
  out3[0] = (unsigned char)(0xE0 | (cp >> 12));
  out3[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
  out3[2] = (unsigned char)(0x80 | (cp & 0x3F));
}

// The profile comes before the environment here, the reverse of setTraceOption. Start-up calls it
// twice: early, so that errors during the build are handled at the wanted level, and again at the
// end, because the build starts from an empty header and the level has to be stored there.
void setOnErrorOption()
{
  const char* v = param("rscp/on_error");
  if (v == nullptr)
    v = getenv("RSCP_ON_ERROR");
  if (v != nullptr) {
    int level = atoi(v);
    if (ccc() != nullptr)
      cccSetI32(ccc(), CCC_OPT6, (int16_t)level);
    rscpe__set_on_error(level);
  }
}

// The copy in the header matters beyond this process: rscpnr__need_reorg takes its verbosity from
// CCC_OPT5 when it is not zero.
void setTraceOption()
{
  const char* v = getenv("RSCPTRACE");
  if (v == nullptr)
    v = param("rdisp/TRACE");
  if (v != nullptr) {
    int level = atoi(v);
    if (ccc() != nullptr)
      cccSetI32(ccc(), CCC_OPT5, (int16_t)level);
    rscpe__set_verbose(level);
  }
}

// Reports without stopping start-up. The highest code is taken from another parameter, in
// find_zorcode_max, so a value set here that differs from the default has no effect and gets a
// message.
void checkMaxZorcode()
{
  const char* v = param("rsts/ccc/max_zorcode");
  long long dflt = 0;
  rscphHookTable.GetParameterAttributes("rsts/ccc/max_zorcode", nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &dflt);
  if (v != nullptr && strtoll(v, nullptr, 10) != dflt)
    err(RSCPEINTERN, -1, __LINE__, "ZORPARAM(rsts/ccc/max_zorcode) ignored", "CP6", "rsts/ccc/max_zorcode not used",
        -1);
}

void notifyImageChange()
{
  if (ccc() != nullptr)
    rscpNotifyChange(cccI32(ccc(), CCC_CHANGE_NOTICE));
}

/* Result of releasing what start-up holds at its end. */
int releaseBoth(int permLock, int semaLock)
{
  // Releases in the reverse of the order taken, and releases the semaphore even if giving back the
  // permission failed. If both fail, the semaphore's error is the one returned.
  int rp = rscphHookTable.ReleaseWritePermission(permLock, 0);
  int rs = rscprs__release_sema(semaLock);
  return rs != 0 ? rs : rp;
}

/* Registers the image's address in the attach slots; what the registration
 * takes to store it (write permission 122 in mode 1, semaphore and write
 * permission 123 in the modes that lock both) is given back here. */
void registerAttachAddress(int mode)
{
  // An out of 2 means that the registration still holds something. In mode 2 nothing is given back
  // here; start-up passes that mode to the reorganisation and ends with its own releases.
  int out = 0;
  rscpRegisterAttachAddress(mode, 1, &out);
  if (out != 2 || mode == 2)
    return;
  if (mode == 1)
    rscphHookTable.ReleaseWritePermission(122, 0);
  else
    rscpReleaseWritePermissionAndSema(123);
}

/* TCPDB.DAT lists the code pages in use, one of 4 characters a line after
 * an optional first line "TCPDB", and the list keeps 50 of them: a full
 * list with CR LF line ends is 306 bytes. A file of more than 4096 bytes,
 * or one that grows past that while it is read, is no such list: it is not
 * read (or not further) and that is told in one line, so that a device, a
 * fifo or a huge file left in the working directory neither stops the
 * program nor floods its output. Of a line only its first 20 characters
 * are kept: a longer line is a format error whatever follows, quoted with
 * those 20, and the rest of it is skipped. */
const long kTcpdbMaxSize = 4096;
const size_t kTcpdbLineKept = 20;

/* A TCPDB.DAT that is there but not read: told on standard error, where
 * the format errors go, and in the library's trace. */
void tcpdbNotRead(const char* name, int line, int error)
{
  char text[200];
  rstrNotReadText(text, sizeof text, name, line, error, kTcpdbMaxSize);
  fprintf(stderr, "%s\n", text);
  rscphHookTable.TraceText(1, kIdent, __LINE__, text, -1);
}

}  // namespace

extern "C" {

unsigned rscpmcPUAIcon(void) { return g_puaIcon; }
const unsigned char* rscpmcPUAIconUtf8(void) { return g_puaIconUtf8; }
unsigned rscpmcPUAFrame(void) { return g_puaFrame; }
unsigned rscpmcPUAPrintControl(void) { return g_puaPrint; }
unsigned rscpmcPUADBCReplacement(void) { return g_puaDbc; }
int rscpmcProcessGeneration(void) { return g_procGen; }
void rscpmcSetProcessGeneration(int generation) { g_procGen = generation; }
// Hands out the address, so that a caller can raise and lower the depth itself, as start-up and
// reconnection do around a reorganisation.
int* rscpmcReorgDepth(void) { return &g_reorgDepth; }
const char* rscpProcessCodePage(void) { return g_processCp; }

// A missing parameter returns 0 and leaves *value alone, so the default stands. A malformed one
// returns 1 after a syslog entry, also without touching *value: "E05C" is taken, "E5C" fails on
// its length and "0041" on its range.
int rscpmcGetPUAParameter(const char* name, unsigned* value)
{
  const char* v = param(name);
  if (v == nullptr)
    return 0;
  char p[80];
  size_t len = strlen(v);
  bool hex = len == 4;
  for (size_t i = 0; hex && i < 4; ++i)
    hex = (v[i] >= '0' && v[i] <= '9') || (v[i] >= 'A' && v[i] <= 'F') || (v[i] >= 'a' && v[i] <= 'f');
  if (!hex) {
    snprintf_sR(p, sizeof p, "%s&%s&", name, "length != 4");
    syslog105("E16", 'i', p);
    return 1;
  }
  unsigned u = (unsigned)strtoul(v, nullptr, 16);
  // The private use area of the Unicode basic plane. utf8Of and the two frame bytes rely on a code
  // in this range.
  if (u < 0xE000 || u > 0xF8FF) {
    snprintf_sR(p, sizeof p, "%s&%s&", name, "range:E000..F8FF");
    syslog105("E16", 'i', p);
    return 1;
  }
  *value = u;
  return 0;
}

// Both results are written together at the end, so on an error the caller's values are unchanged.
// A cachesize that is too small is an error, one that is too large is cut with a message.
int find_cachesizes(long* cacheSize, long* cache07Size)
{
  ApiTrace t("find_cachesizes");
  char p[64];
  long size = parseLong(param("rsts/ccc/cachesize"), kCacheDefault);
  if (size < kCacheMin) {
    snprintf_sR(p, sizeof p, "cachesize&%ld&%ld&", size, kCacheMin);
    return t.leave(err(RSCPEINTERN, -1, __LINE__, "ZORPARAM(rsts/ccc/cachesize) too small", "F24", p, -1));
  }
  if (size > kCacheMax) {
    snprintf_sR(p, sizeof p, "cachesize&%ld&%ld&", size, kCacheMax);
    err(RSCPEINTERN, -1, __LINE__, "ZORPARAM(rsts/ccc/cachesize) too large", "CQH", p, -1);
    size = kCacheMax;
  } else {
    size = roundUp16(size);
  }
  // The default is a tenth of the size after cutting and rounding: 170000 gives 17000, which is
  // stored rounded up as 17008.
  long c07 = parseLong(param("rsts/ccc/cache07"), size / 10);
  if (c07 < kCache07Min) {
    snprintf_sR(p, sizeof p, "cache07&%ld&%ld&", c07, kCache07Min);
    return t.leave(err(RSCPEINTERN, -1, __LINE__, "ZORPARAM(rsts/ccc/cache07) too small", "F24", p, -1));
  }
  /* The area lies inside the image: a size that leaves no room for the
   * tables (or that no 32-bit field could hold) is refused, not cut. */
  if (c07 >= size || roundUp16(c07) >= size) {
    snprintf_sR(p, sizeof p, "cache07&%ld&%ld&", c07, size);
    return t.leave(err(RSCPEINTERN, -1, __LINE__, "ZORPARAM(rsts/ccc/cache07) too large", "F24", p, -1));
  }
  *cacheSize = size;
  *cache07Size = roundUp16(c07);
  return t.leave(0);
}

int find_zorcode_max(long* highest)
{
  ApiTrace t("find_zorcode_max");
  long v = parseLong(param("rscp/ccc/max_intern_code"), kZorcodeMin);
  *highest = v < kZorcodeMin ? kZorcodeMin : v;
  return t.leave(0);
}

int find_uchar_max(long* highest)
{
  ApiTrace t("find_uchar_max");
  long v = parseLong(param("rscp/ccc/max_intern_uchar"), kUcharMin);
  *highest = v < kUcharMin ? kUcharMin : v;
  return t.leave(0);
}

// Checks that only report: there is no result, and neither start-up nor reorganisation fails
// because of them. A process that merely attached to an image skips them in its start-up.
void rscpmcReinitCheck(void)
{
  const char* a = param("tolv/set_text_env_at_new_mode");
  const char* b = param("install/collate/active");
  // Takes "1" alone or followed by a blank, so "10" is refused. It reads v[0] at once, hence the
  // null tests before each call.
  auto isOne = [](const char* v) { return v[0] == '1' && (v[1] == '\0' || v[1] == ' '); };
  if (a != nullptr && !isOne(a))
    err(RSCPEINTERN, -1, __LINE__, "ZORPARAM(tolv/set_text_env_at_new_mode) != '1'", "CP6");
  if (b != nullptr && !isOne(b))
    err(RSCPEINTERN, -1, __LINE__, "ZORPARAM(install/collate/active) != '1'", "CP6");
  if (a != nullptr && b != nullptr && strcmp(a, b) != 0)
    err(RSCPEINTERN, -1, __LINE__, "ZORPARAM: tolv/set_text_env_at_new_mode vs. install/collate/active", "CP6");
  int errors = 0, warnings = 0;
  rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &errors, &warnings);
  if (errors != 0)
    rscpe__out(1, "rscpmc:reinit: %9ld errors and %9ld warnings", (long)errors, (long)warnings);
  else
    rscpe__out(2, "rscpmc:reinit: %9ld warnings", (long)warnings);
}

// The explicit entry. A blank caller field and the marker 1 tell it from an impromptu start-up,
// which puts the caller's name there; if start-up fails, both are put back as they were.
int rscpi_init(int32_t mask)
{
  if (rscpCCCState == RSCP_STATE_INITIALIZED)
    return 0;
  ApiTrace t("rscpi_init");
  char saved[30];
  char* field = rscpe__caller_field();
  memcpy(saved, field, 30);
  char savedMarker = g_callerMarker;
  memset(field, ' ', 30);
  g_callerMarker = 1;
  int rc = rscpi__init(mask);
  if (rc != 0) {
    memcpy(field, saved, 30);
    g_callerMarker = savedMarker;
  }
  return t.leave(rc);
}

// The order is fixed: parameters before the image, semaphore before the block, block before build
// or reorganisation, and the version test before the image is declared usable. Levels and checks
// that need a header come last.
int rscpi__init(int mask)
{
  ApiTrace t("rscpi__init");
  rscpe__clear_stack();
  g_noImageResult = 0;
  int before = rscpCCCState;
  if (before == RSCP_STATE_INITIALIZED)
    return t.leave(0);
  if (before == RSCP_STATE_DAMAGED)
    return t.leave(err(RSCPEINTERN, mask, __LINE__, "char code converter damaged", "F36"));
  // This state is left when start-up returns, so meeting it here means that something called
  // during start-up has started the library again.
  if (before == RSCP_STATE_INIT_STARTED)
    return t.leave(err(RSCPEINTERN, mask, __LINE__, "char code converter init loop", "F6P"));
  // A retry on a block that is already there: the semaphore steps, the allocation and the direct
  // build are skipped. The state stays REINITIALIZE throughout, because build and reorganisation
  // look at it.
  bool reinit = before == RSCP_STATE_REINITIALIZE;
  if (reinit)
    rscpe__out(1, "Try CCC initialization in state: %d . (CCC not in reach.)", before);
  else
    rscpSetState(RSCP_STATE_INIT_STARTED);
  /* A failure before the image exists leaves the state as it was. */
  auto giveUp = [&](int rc) {
    if (!reinit)
      rscpSetState(before);
    return t.leave(rc);
  };

  /* The process's system code page and languages from the environment
   * and the profile, before the image's code-page list may guess from it. */
  zorlcpInitFromProfile();
  // A bad parameter has been logged and has left the earlier value standing, so the results need
  // no test. The UTF-8 and frame bytes are worked out afterwards and so always fit the codes in
  // force.
  setPuaFromParameter("rscp/pua/icon2intro", &g_puaIcon);
  utf8Of(g_puaIcon, g_puaIconUtf8);
  setPuaFromParameter("rscp/pua/printcontrol5intro", &g_puaPrint);
  setPuaFromParameter("rscp/pua/DBC_replacement", &g_puaDbc);
  setPuaFromParameter("rscp/pua/frame1intro", &g_puaFrame);
  g_puaFrameBytes[0] = (unsigned char)(g_puaFrame >> 8);
  g_puaFrameBytes[1] = (unsigned char)(g_puaFrame & 0xFF);
  setOnErrorOption();

  int rc;
  if (!reinit) {
    rc = rscphHookTable.SemaInitStep1(25, 0);
    if (rc != 0) {
      rscpe__out(1, "Semaphore initialization step 1 failed with %d", rc);
      return giveUp(rc);
    }
    rscpe__out(2, "Semaphore initialization step 1 done.");
  }
  rscpli__load_init();
  if (!reinit) {
    rc = rscphHookTable.SemaInitStep2(46, 0);
    if (rc != 0) {
      rscpe__out(1, "Semaphore initialization step 2 failed with %d", rc);
      return giveUp(rc);
    }
    rscpe__out(2, "Semaphore initialization step 2 done.");
  }
  // Held until start-up ends. From here on a plain giveUp would leave the semaphore taken, so each
  // early return releases it first.
  rc = rscpgs__get_sema(26);
  if (rc != 0)
    return giveUp(rc);
  const char* prot = param("rscp/ccc/protect");
  if (prot != nullptr)
    g_protect = atoi(prot);

  long cacheSize = 0, cache07 = 0;
  const char* memKind = "malloc";
  g_attached = 0;
  // cacheSize and cache07 stay 0 on this path. They are not needed, since the reorganisation takes
  // its sizes from the header or the profile.
  if (reinit) {
    rscphHookTable.GetWritePermission(138, 0);
    rscpe__out(1, "In reinitialize state reuse shared memory at %p. CCC.reorg_done=%c.", (void*)ccc(),
               doneChar(ccc()));
  } else {
    rc = find_cachesizes(&cacheSize, &cache07);
    if (rc != 0) {
      rscprs__release_sema(54);
      return giveUp(rc);
    }
    /* An image left from an earlier start (wrong version) goes first. */
    if (ccc() != nullptr) {
      // The pointer is cleared along with the release; if the allocation below fails, no address
      // of a block already given back remains.
      rscphHookTable.ReleaseCCCC(ccc(), 23, nullptr);
      rscpSetCCC(nullptr);
    }
    void* mem = nullptr;
    char unused = 0;
    rc = rscphHookTable.AllocateCCCC(&mem, &unused, &g_attached, &memKind, cacheSize, 64);
    if (rc != 0 || mem == nullptr) {
      rscprs__release_sema(57);
      // Remembered for rscpmcNoImageResult, because giveUp puts the old state back and that state
      // does not show that a start-up failed. A null block with rc 0 is turned into an error, so
      // that it cannot pass as success.
      g_noImageResult = rc != 0 ? rc : RSCPEINTERN;
      return giveUp(g_noImageResult);
    }
    rscpSetCCC(static_cast<unsigned char*>(mem));
    g_blockSize = cacheSize;
    // The zero fill may be skipped only for a new block from the default hook. An attached block
    // holds tables, and a replaced allocation hook makes no promise about the contents.
    g_blockFromCalloc = !g_attached && rscphHookTable.AllocateCCCC == rscph_AllocateCCCC;
    registerAttachAddress(1);
  }

  bool reorgFailed = false;
  if (g_attached) {
    // Versions must not run backwards for this process. With g_procGen 5, an image at 4 is raised
    // to 6; an image at 5 is raised to 6 only if a reorganisation was pending at shutdown.
    int gen = cccI32(ccc(), CCC_REORG_VERSION);
    if (gen < g_procGen || (gen == g_procGen && g_reorgPending))
      cccSetI32(ccc(), CCC_REORG_VERSION, g_procGen + 1);
  } else if (!reinit) {
    rscphHookTable.GetWritePermission(94, 0);
    long highest = 0, uchars = 0;
    find_zorcode_max(&highest);
    find_uchar_max(&uchars);
    rc = rscpbc__build_ccc(cacheSize, cache07, highest, memKind, mask);
    // These two results count as temporary. The block is kept and the state set to REINITIALIZE so
    // that a later call can retry, yet this call still returns the error.
    if (rc == RSCPEIO || rc == RSCPEROLLBACK) {
      if (rscpCCCState == RSCP_STATE_REINITIALIZE) {
        rscpe__out(2, "I/O error again. Code page converter stays in reinitialize state. CCC.reorg_done=%c.",
                   doneChar(ccc()));
      } else {
        rscpSetState(RSCP_STATE_REINITIALIZE);
        err(RSCPEIO, -1, __LINE__, "Code page converter switched to reinitialize state.", "CQD");
        rscpe__out(1, "I/O error. Code page converter switched to reinitialize state. CCC.reorg_done=%c.",
                   doneChar(ccc()));
      }
      rscphHookTable.ReleaseWritePermission(139, 0);
      rscprs__release_sema(131);
      if (rc == RSCPEROLLBACK)
        err(RSCPEROLLBACK, -1, __LINE__, "Tryed to ignore a rollback", "F26");
      return t.leave(rc);
    }
    if (rc != 0) {
      // A different failure is final: later start-ups stop at the DAMAGED test above until
      // rscpf_finish sets the state back to FRESH.
      rscpSetState(RSCP_STATE_DAMAGED);
      rscphHookTable.ReleaseWritePermission(139, 0);
      rscprs__release_sema(58);
      rscpe__out(1, "CCC-cache init failed.");
      return t.leave(rc);
    }
    char size[16];
    snprintf_sR(size, sizeof size, "%ld", cacheSize);
    syslogSize("E10", 'i', cacheSize, nullptr, 0);
    rscpe__out(2, "CCC cache initialized with %s bytes.", size);
  }

  unsigned char* c = ccc();
  if (!reinit)
    cccSetI32(c, CCC_ATTACH_COUNT, cccI32(c, CCC_ATTACH_COUNT) + 1);
  // A build made just above has set the flag already. This branch is for an attached image that
  // was invalidated and for a retry; mode 2 tells the reorganisation to take neither the semaphore
  // nor the write permission.
  if (!c[CCC_REORG_DONE]) {
    char ctx[64];
    ctx[0] = 0;
    if (traceOn())
      rscphHookTable.ReorgTraceEnter("rscpmreorg", ctx, 0, 0);
    ++g_reorgDepth;
    reorgFailed = rscpnr__need_reorg(2, mask) != 0;
    --g_reorgDepth;
    if (traceOn())
      rscphHookTable.ReorgTraceLeave(ctx);
    c = ccc();
  }

  int result;
  // The build takes the version from STARTED over READ to FINISHED, so another value means an
  // image that was not completed or that has a different layout version.
  if (cccI32(c, CCC_VERSION) == CCC_VERSION_FINISHED) {
    if (rscpCCCState == RSCP_STATE_REINITIALIZE && !reorgFailed) {
      rscpe__out(1, "Code page converter switched back to initialized state. CCC.reorg_done=%c.", doneChar(c));
      syslogInitialized("132");
    }
    // A reorganisation can fail before it touches the image, for instance without data access. The
    // version is then still FINISHED, and REINITIALIZE lets rscpr__reconnect try again.
    rscpSetState(reorgFailed ? RSCP_STATE_REINITIALIZE : RSCP_STATE_INITIALIZED);
    result = releaseBoth(120, 59);
    /* From now on the database code pages come from the image. */
    zorlcpSetCPHook(rscpGetDBCodePages);
  } else {
    char p1[16], p2[16];
    snprintf_sR(p1, sizeof p1, "%9ld", (long)CCC_VERSION_FINISHED);
    snprintf_sR(p2, sizeof p2, "%9ld", (long)cccI32(c, CCC_VERSION));
    rscpSetState(RSCP_STATE_WRONG_VERSION);
    result = err(RSCPEINTERN, mask, __LINE__, "CCC buffer version should be %9ld but is %9ld", "F37", p1, -1, p2, -1);
    rscprs__release_sema(63);
    return t.leave(result);
  }

  u16SetConvErrorFunc(rscpe__error);
  checkMaxZorcode();
  setOnErrorOption();
  setTraceOption();
  if (!g_attached)
    rscpmcReinitCheck();
  // The record of unwritten bytes has served the check above; once start-up is over tables may be
  // added, so it is dropped.
  g_untouched.block = nullptr;
  notifyImageChange();
  g_reorgPending = 0;
  char cp[4];
  rscphHookTable.HostCodePage(cp);
  memcpy(g_processCp, cp, 4);
  return t.leave(result);
}

// Covers programs that use the library without starting it. RSCP_CATCH_INIT beginning with '0'
// keeps it silent, with 'a' or 'A' makes it abort; any other value, or none, prints a notice and
// starts up, unless the file asks for the abort.
int rscpi_init_just_in_case(const char* caller)
{
  if (rscpCCCState == RSCP_STATE_INITIALIZED)
    return 0;
  // The block is still there in this state, so a reconnection is enough and no notice is printed.
  if (rscpCCCState == RSCP_STATE_REINITIALIZE)
    return rscpr__reconnect(-1);
  const char* env = getenv("RSCP_CATCH_INIT");
  const char* name = caller != nullptr ? caller : "";
  if (env == nullptr || env[0] != '0') {
    rscpe__out(1, "Impromptu CCC initialization by '%.100s'.", name);
    rscpe__out(1, "Call rscpi_init first thing in the program; see the library's start-up notes.");
    bool abortNow = env != nullptr && (env[0] == 'a' || env[0] == 'A');
    /* A file of that name in the working directory asks for one abort:
     * it is removed first, so that the next run starts normally. */
    if (!abortNow && access("RSCP_CATCH_INIT", F_OK) == 0) {
      (void)unlink("RSCP_CATCH_INIT");
      abortNow = true;
    }
    if (abortNow) {
      fputs("Call rscpi_init first thing in the program; see the library's start-up notes.\n", stderr);
      fputs("Abort in rscpi_init_just_in_case.\n", stderr);
      fflush(stderr);
      abort();
    }
  }
  // Fixed field of 30 characters. Unlike rscpi_init, this path leaves the name in place when
  // start-up fails.
  strToFixedPad(rscpe__caller_field(), name, 30);
  g_callerMarker = 0;
  return rscpi__init(-1);
}

// Leaves the library ready for another start-up. The state becomes FRESH even if releasing the
// block fails; that error is still returned. Calling it on a FRESH library does nothing.
int rscpf_finish(void)
{
  rscpe__clear_stack();
  g_noImageResult = 0;
  if (rscpCCCState == RSCP_STATE_FRESH)
    return 0;
  unsigned char* c = ccc();
  // The version lies in the block and would go with it, so it is saved first. In the other states
  // the header may not come from a finished build, and its number is not trusted.
  if (c != nullptr && (rscpCCCState == RSCP_STATE_INITIALIZED || rscpCCCState == RSCP_STATE_REINITIALIZE)) {
    int gen = cccI32(c, CCC_REORG_VERSION);
    if (gen > g_procGen)
      g_procGen = gen;
  }
  rscpli__finish();
  rscpllow__finish();
  int rc = 0;
  if (c != nullptr)
    rc = rscphHookTable.ReleaseCCCC(c, 23, &g_reorgPending);
  rscpSetCCC(nullptr);
  g_blockSize = 0;
  rscpSetState(RSCP_STATE_FRESH);
  return rc;
}

/* ---- options ---------------------------------------------------------- */

namespace {

// Indexed by option - 7, as is kDisconnect: both lists need eight entries in the order of the
// options 7 to 14.
const char* kTryAgain[] = {"Trying again without database",
                           "Trying again without TCP00,.. from database",
                           "Trying again without TCP01,.. from database",
                           "Trying again without TCP02,.. from database",
                           "Trying again without TCP0C from database",
                           "Trying again without TCPSEG,.. from database",
                           "Trying again without UMG* from database",
                           "Trying again without some tables from database"};
const char* kDisconnect[] = {"(Warning) rscpso: disconnecting from database",
                             "(Warning) disconnecting TCP00,.. from database",
                             "(Warning) disconnecting TCP01,.. from database",
                             "(Warning) disconnecting TCP02,.. from database",
                             "(Warning) disconnecting TCP0C from database",
                             "(Warning) disconnecting TCPSEG,.. from database",
                             "(Warning) disconnecting UMG* from database",
                             "(Warning) disconnecting some tables from database"};

// True means that there is a header whose options may be changed. The tables behind it may still
// be stale.
bool imageReady() { return rscpCCCState == RSCP_STATE_INITIALIZED || rscpCCCState == RSCP_STATE_REINITIALIZE; }

int setDbOption(int option, int value)
{
  int state = rscpCCCState;
  // Option 7 stands for the whole group and has no value of its own; option 8 is read in its
  // place, here and in rscpgo_get_option.
  bool on = option == 7 ? g_opt[8] != 0 : g_opt[option] != 0;
  const char* text = nullptr;
  // A text is chosen only when an option goes from on to off. In state 0 there is none, since
  // nothing has been loaded under the old setting.
  if (on && value == 0)
    text = (state == 2 || state == 5) ? kDisconnect[option - 7] : (state == 0 ? nullptr : kTryAgain[option - 7]);
  if (text != nullptr)
    err(RSCPECALL, -1, __LINE__, text, "CP6");
  // Stores any nonzero value as 1. Turning option 10 on gives a warning and leaves it 0, except in
  // the states 1, 3 and 4, where it is stored.
  auto store = [&](int o, int v) {
    if (o == 10 && v != 0 && state != 1 && state != 3 && state != 4) {
      err(RSCPECALL, -1, __LINE__, "(Warning) this release never reads TCP02/03/07", "CP6");
      g_opt[10] = 0;
      return;
    }
    g_opt[o] = (unsigned char)(v != 0);
  };
  // Option 10 is left out of the loop and cleared whatever the value, so switching the group on
  // does not switch it on.
  if (option == 7) {
    for (int o : {8, 9, 11, 12, 13, 14})
      store(o, value);
    g_opt[10] = 0;
  } else {
    store(option, value);
  }
  // An image present in these states is told of the change by an invalidation, with the message as
  // its reason. That call takes the semaphore and write permission itself.
  if (state == 1 || state == 3 || state == 4) {
    const char* reason = text != nullptr ? text : "database option changed";
    if (ccc() != nullptr)
      return rscpictw__invalidate_with_permission(nullptr, nullptr, reason, -1, -1);
  }
  return 0;
}

}  // namespace

// Options 1, 2, 3, 16, 17 and 24 live in the header and give RSCPECALL without a ready image.
// Options 5, 6 and 20 act on the process and are copied to the header if there is one; 25 to 27
// can be set only before start-up.
int rscpso_set_option(int option, int value, void*)
{
  int state = rscpCCCState;
  unsigned char* c = ccc();
  if (state == RSCP_STATE_REINITIALIZE)
    rscpe__out(2, "rscpso_set_option(%d,%d,.) while I am in reinitialize state. CCC.reorg_done=%c.", option, value,
               c != nullptr ? doneChar(c) : '?');
  /* With a ready image every change is made under the image's semaphore
   * and write permission; refused, nothing changes. */
  bool locked = false;
  if (imageReady()) {
    int lrc = rscpGetSemaAndWritePermission(99, nullptr, 0);
    if (lrc != 0)
      return lrc;
    locked = true;
  }
  int rc = 0;
  char p[64];
  bool image = imageReady() && c != nullptr;
  // Each case must leave by break, not by return: the locks taken above are given back in one
  // place after the switch.
  switch (option) {
    case 1:
      if (image)
        c[CCC_MBC_IN_SBCS] = (unsigned char)(value != 0);
      else
        rc = RSCPECALL;
      break;
    case 2:
      if (image)
        cccSetI32(c, CCC_MBC_COPY, (int16_t)value);
      else
        rc = RSCPECALL;
      break;
    case 3:
      if (image) {
        // Only the wanted size is stored; the areas in the present image keep their border until
        // the next reorganisation reads this field. The invalidation variant without locks is used
        // because they are already held.
        cccSetI32(c, CCC_CACHE07, value);
        rc = rscpict3_invalidate_convert_tables(nullptr, nullptr, "Size 'cache07' changed", -1, -1);
      } else {
        rc = RSCPECALL;
      }
      break;
    case 4:
      snprintf_sR(p, sizeof p, "intu&=&%ld&(cannot switch intu any longer)&&&", (long)value);
      rc = err(RSCPEINTERN, -1, __LINE__, "Only intu == 2 compiled into converter", "CP9", p, -1);
      break;
    case 5:
    case 6:
      if (image)
        cccSetI32(c, option == 5 ? CCC_OPT5 : CCC_OPT6, (int16_t)value);
      if (option == 5)
        rscpe__set_verbose(value);
      else
        rscpe__set_on_error(value);
      break;
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
      rc = setDbOption(option, value);
      break;
    case 16:
    case 17:
      if (image)
        cccSetI32(c, option == 16 ? CCC_OPT16 : CCC_OPT17, value);
      else
        rc = RSCPECALL;
      break;
    case 18:
      g_opt[18] = (unsigned char)(value != 0);
      // Options 18 and 19 share one verbosity level. With 19 on, switching 18 on gives 2,
      // otherwise 1; switching 19 off falls back to 1 if 18 is still on.
      rscpe__set_verbose(value == 0 ? 0 : (g_opt[19] ? 2 : 1));
      break;
    case 19:
      g_opt[19] = (unsigned char)(value != 0);
      rscpe__set_verbose(value != 0 ? 2 : (g_opt[18] ? 1 : 0));
      break;
    case 20:
      // Exactly 1 switches it on; any other value counts as off.
      g_protect = value == 1;
      if (image)
        cccSetI32(c, CCC_PROTECT, g_protect);
      break;
    case 21:
      rscpe__set_style(value);
      break;
    case 22:
      rscpe__set_counters(value);
      break;
    case 23:
      rscpe__set_class_c(value);
      break;
    case 24:
      if (image) {
        char cp[16];
        // Padded with zeros to four characters and stored without a terminator: 100 becomes
        // "0100".
        snprintf_sR(cp, sizeof cp, "%0*ld", 4, (long)value);
        memcpy(c + CCC_OPT24_CP, cp, 4);
      } else {
        rc = RSCPECALL;
      }
      break;
    case 25:
    case 26:
    case 27:
      // These options steer the loading, as 25 does for read_RFCDES in the build, so they are
      // refused once start-up has been tried and the state is no longer FRESH.
      if (state != RSCP_STATE_FRESH) {
        snprintf_sR(p, sizeof p, "option[%d] = %ld", option, (long)value);
        rc = err(RSCPECALL, -1, __LINE__,
                 (state == 2 || state == 5) ? "rscpso: set option ignored after startup, CCC: initialized"
                                            : "rscpso: set option ignored after startup, CCC: wrong version",
                 "CP6", p, -1);
      } else {
        g_opt[option] = (unsigned char)(value != 0);
      }
      break;
    default:
      snprintf_sR(p, sizeof p, "option[%d] = %ld", option, (long)value);
      rc = err(RSCPECALL, -1, __LINE__, "rscpso: illegal option", "F44", p, -1);
      break;
  }
  if (locked)
    rscpReleaseWritePermissionAndSema(100);
  return rc;
}

// Returns 0 for success and 1 for no value. Before start-up the header options 1, 2, 3, 5 and 6
// return 0 without writing *out, so a caller should preset it; 16 and 17 write 0 in that case.
int rscpgo_get_option(int option, int* out)
{
  if (out == nullptr)
    return 1;
  unsigned char* c = ccc();
  int state = rscpCCCState;
  bool image = imageReady() && c != nullptr;
  auto fromImage = [&](int value) {
    if (image) {
      *out = value;
      return 0;
    }
    return state == RSCP_STATE_FRESH ? 0 : 1;
  };
  switch (option) {
    case 1:
      // The argument is evaluated before fromImage tests for an image, hence the separate null
      // test in these calls.
      return fromImage(c != nullptr ? c[CCC_MBC_IN_SBCS] : 0);
    case 2:
      return fromImage(c != nullptr ? cccI32(c, CCC_MBC_COPY) : 0);
    case 3:
      return fromImage(c != nullptr ? cccI32(c, CCC_CACHE07) : 0);
    case 4:
      *out = 2;
      return 0;
    case 5:
      return fromImage(c != nullptr ? cccI32(c, CCC_OPT5) : 0);
    case 6:
      return fromImage(c != nullptr ? cccI32(c, CCC_OPT6) : 0);
    case 7:
      *out = g_opt[8];
      return 0;
    case 8: case 9: case 10: case 11: case 12: case 13: case 14:
    case 18: case 19: case 25: case 26: case 27:
      *out = g_opt[option];
      return 0;
    case 16:
    case 17:
      if (state == RSCP_STATE_FRESH) {
        *out = 0;
        return 0;
      }
      return fromImage(c != nullptr ? cccI32(c, option == 16 ? CCC_OPT16 : CCC_OPT17) : 0);
    case 20:
      *out = g_protect;
      return 0;
    case 21:
      *out = rscpe__get_style();
      return 0;
    case 22:
      *out = rscpe__get_counters();
      return 0;
    case 23:
      *out = rscpe__get_class_c();
      return 0;
    default:
      return 1;
  }
}

/* ---- image build ------------------------------------------------------ */

namespace {

/* Zeroes the block page by page, writing only pages that are not zero
 * already: the megabytes of a fresh block stay unallocated until tables
 * are put there. */
void zeroBlock(unsigned char* c, size_t size)
{
  const size_t kPage = 4096;
  size_t i = 0;
  // If the first byte is zero and the page equals itself shifted by one byte, each byte equals the
  // one before it, so the whole page is zero. Reading suffices to find that out.
  for (; i + kPage <= size; i += kPage)
    if (c[i] != 0 || memcmp(c + i, c + i + 1, kPage - 1) != 0)
      memset(c + i, 0, kPage);
  // The rest, shorter than a page, is cleared without a test: for 10000 bytes two pages are tested
  // and the last 1808 written.
  memset(c + i, 0, size - i);
}

}  // namespace

// Fills the block from both ends: header, code-page entries and map from the front, the T2 tables
// and the cache07 area downwards from their upper borders. The caller holds the locks and has
// checked the sizes. An error leaves the version short of FINISHED.
int rscpbc__build_ccc(long cacheSize, long cache07Size, long highestCode, const char* memKind, int mask)
{
  ApiTrace t("rscpbc__build_ccc");
  unsigned char* c = ccc();
  if (c == nullptr)
    return t.leave(err(RSCPEINTERN, mask, __LINE__, "Still no shm for CCC", "F44"));
  g_untouched.block = nullptr;
  // Good for one build: after that the block holds tables, and the next build has to zero it.
  bool fresh = g_blockFromCalloc;
  g_blockFromCalloc = false;
  if (!fresh)
    zeroBlock(c, (size_t)cacheSize);
  cccSetI32(c, CCC_HEADER_WORD, 77);
  cccSetI32(c, CCC_PROTECT, g_protect);
  memcpy(c + CCC_EYECATCHER, ">>RSCPCCC<< ", 12);
  strToFixedPad(reinterpret_cast<char*>(c + CCC_MEMKIND), memKind != nullptr ? memKind : "", 12);
  cccSetI32(c, CCC_VERSION, CCC_VERSION_STARTED);
  stamp(c, CCC_CREATEDATE);
  stamp(c, CCC_LASTREORGDATE);
  storePids(c, CCC_PID);
  cccSetI32(c, CCC_REORG_COUNTER, 0);
  // A rebuild in the reinitialize state stays marked as not done until rscpnr__need_reorg has
  // finished and sets the flag itself; a first build counts as done.
  c[CCC_REORG_DONE] = rscpCCCState == RSCP_STATE_REINITIALIZE ? 0 : 1;
  void* self = c;
  memcpy(c + CCC_ATTACH, &self, sizeof self);
  cccSetI32(c, CCC_UCHAR_MAX, 1200000);
  cccSetI32(c, CCC_ZORCODE_MAX, (int32_t)highestCode);
  const char* mbc = param("rscp/mbc_in_sbcs");
  g_mbcInSbcs = (unsigned char)(mbc != nullptr && mbc[0] == '1');
  c[CCC_MBC_IN_SBCS] = g_mbcInSbcs;
  // A malformed value gives 2, the same as a missing one.
  cccSetI32(c, CCC_MBC_COPY, decimalOr(param("rscp/mbc_copy"), 2));
  memset(c + CCC_DEFAULT_COUNTRY, ' ', 3);
  memset(c + CCC_TCPDB_LIST, ' ', 200);
  memset(c + CCC_OPT24_CP, ' ', 4);
  cccSetI32(c, CCC_LENGTH, (int32_t)cacheSize);
  cccSetI32(c, CCC_CACHE07, (int32_t)cache07Size);
  // Both areas start empty, with first and end equal. With 6000000 bytes and 600000 for cache07
  // the T2 marks stand at 5400000 and the T7 marks at 6000000; T7 may grow down as far as END_T2.
  cccSetI32(c, CCC_FIRST_T2, (int32_t)(cacheSize - cache07Size));
  cccSetI32(c, CCC_END_T2, (int32_t)(cacheSize - cache07Size));
  cccSetI32(c, CCC_FIRST_T7, (int32_t)cacheSize);
  cccSetI32(c, CCC_END_T7, (int32_t)cacheSize);

  int rc = read_TCP00(mask);
  if (rc != 0)
    return t.leave(rc);
  int count = cccU16(c, CCC_CP_COUNT);
  // Rows arrive in catalogue order; sorting puts them in the order of their four-character code
  // page. It needs the final count, which also fixes where the map begins.
  qsort(c + CCC_CP_TABLE, (size_t)count, CCC_CP_ENTRY_SIZE, rscpmcCompareCodePage);
  cccSetI32(c, CCC_MAP_OFFSET, CCC_CP_TABLE + count * CCC_CP_ENTRY_SIZE);
  cccSetU16(c, CCC_MAP_MAX, 0);
  rscpli__reset();
  // The first loader that fails ends the chain, and rc holds its result.
  if ((rc = read_TCP01(mask)) != 0 || (rc = read_TCP0D(mask)) != 0 || (rc = read_TCPDB(mask)) != 0 ||
      (rc = read_TCP0I(mask)) != 0)
    return t.leave(rc);
  if (g_opt[25]) {
    if ((rc = read_RFCDES(mask)) != 0)
      return t.leave(rc);
    rscpllResetLegacyList();
  }
  cccSetI32(c, CCC_VERSION, CCC_VERSION_READ);
  // First byte behind the map, which has three bytes for each code from 0 to CCC_MAP_MAX, hence
  // the + 1.
  long n = cccI32(c, CCC_MAP_OFFSET) + (long)(cccU16(c, CCC_MAP_MAX) + 1) * 3;
  // Next multiple of 1032 for the start of the T1 area: n = 5000 gives 6031 / 1032 * 1032 = 5160.
  long start = n == 0 ? 0 : (n + 1031) / 1032 * 1032;
  cccSetI32(c, CCC_FIRST_T1, (int32_t)start);
  cccSetI32(c, CCC_END_T1, (int32_t)start);
  // The front part must not have grown into the area reserved for cache07. This can be tested only
  // now, since the loaders determine the size of the map.
  if (cccI32(c, CCC_END_T2) < n) {
    char p[64];
    snprintf_sR(p, sizeof p, "cachesize&%ld&?&", cacheSize);
    return t.leave(err(RSCPEINTERN, mask, __LINE__, "ZORPARAM(rsts/ccc/cachesize) too small", "F24", p, -1));
  }
  // The generation rises with every completed build, also when a reorganisation then puts another
  // version into the header.
  cccSetI32(c, CCC_REORG_VERSION, ++g_procGen);
  cccSetI32(c, CCC_VERSION, CCC_VERSION_FINISHED);
  if (fresh)
    g_untouched = {c, start, cccI32(c, CCC_FIRST_T7), cccI32(c, CCC_END_T1), cccI32(c, CCC_FIRST_T2),
                   cccI32(c, CCC_END_T2), cccI32(c, CCC_FIRST_T7)};
  return t.leave(0);
}

// Returns 0 and leaves the results alone unless block and marks are as recorded. Storing a table
// moves a mark, as rscpsc7__store_in_cache07 does with FIRST_T7, and so ends the record's
// validity.
int rscpmcUntouched(const unsigned char* c, long* from, long* to)
{
  const Untouched& u = g_untouched;
  if (c == nullptr || c != u.block || cccI32(c, CCC_END_T1) != u.endT1 || cccI32(c, CCC_FIRST_T2) != u.firstT2 ||
      cccI32(c, CCC_END_T2) != u.endT2 || cccI32(c, CCC_FIRST_T7) != u.firstT7)
    return 0;
  *from = u.from;
  *to = u.to;
  return 1;
}

// Enters the rows of the catalogue compiled into the program until one is blank or empty. A
// catalogue without any row is an error, since the image would have no code page.
int read_TCP00(int mask)
{
  unsigned char* c = ccc();
  int entered = 0;
  for (int i = 0;; ++i) {
    const char* row = rscpF5CatalogueRow(i);
    if (row[0] == ' ' || row[0] == '\0')
      break;
    // Tested before each row, so that an entry is not written past the front area: with 100 rows
    // entered, 6540 + 17200 = 23740 must not exceed END_T2.
    if (6540L + 172L * entered > cccI32(c, CCC_END_T2)) {
      char p[64];
      snprintf_sR(p, sizeof p, "cachesize&%ld&?&", (long)cccI32(c, CCC_LENGTH));
      return err(RSCPEINTERN, mask, __LINE__, "ZORPARAM(rsts/ccc/cachesize) too small", "F24", p, -1);
    }
    cccSetI32(c, CCC_READ_STATS, cccI32(c, CCC_READ_STATS) + 1); /* read statistic of TCP00 */
    char wide[113];
    rscpTCP00RowImage(wide, row);
    if (wide[85] == ' ' || wide[85] == '3' || wide[85] == '4')
      wide[85] = '2';
    rscpllEnterTCP00(wide, 24, 50);
    ++entered;
  }
  if (entered == 0) {
    char p[32];
    snprintf_sR(p, sizeof p, "%04ld/%02ld/%02ld&", (long)RSCP_F5_YEAR, (long)RSCP_F5_MONTH, (long)RSCP_F5_DAY);
    return err(RSCPEINTERN, mask, __LINE__, "F5 TCP00: cannot find any char code", "CPB", p, -1);
  }
  return 0;
}

// Enters one row with the highest code, five digits with leading zeros, and then the runs. Both
// can fail for lack of room, so either failure is reported as a cachesize that is too small.
int read_TCP01(int mask)
{
  char row[41];
  memset(row, ' ', sizeof row);
  char buf[16];
  snprintf_sR(buf, sizeof buf, "%0*lu", 5, (unsigned long)rscpF5LastZorcodeMax());
  memcpy(row, buf, 5);
  memcpy(row + 5, "from TCP01_last_zorcode_max", 27);
  int rc = rscpllEnterTCP01(row);
  if (rc == 0)
    rc = rscpllEnterTCP01Runs();
  if (rc != 0) {
    char p[64];
    snprintf_sR(p, sizeof p, "cachesize&%ld&?&", (long)cccI32(ccc(), CCC_LENGTH));
    return err(RSCPEINTERN, mask, __LINE__, "ZORPARAM(rsts/ccc/cachesize) too small", "F24", p, -1);
  }
  return 0;
}

// The list has a single row, three blanks and the first letter of the system language, or a blank
// if none is set. The reset comes first so that a rebuild does not add to the old list.
int read_TCP0D(int)
{
  rscpllResetTCP0D();
  char row[4] = {' ', ' ', ' ', ' '};
  const char* lang = param("zcsa/system_language");
  if (lang != nullptr && lang[0] != '\0')
    row[3] = lang[0];
  rscpllAddTCP0D(row, 1);
  rscpllCheckTCP0D();
  return 0;
}

// Reads exactly four characters and needs no terminator, so the caller can pass a place inside a
// longer string. A code page beginning with '6' is entered all the same; the message is only a
// warning.
int rscpdlAddTCPDBRow(const char* cp4)
{
  unsigned char* c = ccc();
  if (c == nullptr)
    return err(RSCPEINTERN, -1, __LINE__, "Still no shm for CCC", "F44");
  cccSetI32(c, CCC_STATS + 28, cccI32(c, CCC_STATS + 28) + 1);
  rscpllAddTCPDB(cp4);
  if (cp4[0] == '6') {
    // True for 6100, 6200 and 6500; other code pages beginning with '6' get the second text.
    bool ambiguous = (cp4[1] == '1' || cp4[1] == '2' || cp4[1] == '5') && cp4[2] == '0' && cp4[3] == '0';
    err(RSCPEINTERN, -1, __LINE__,
        ambiguous ? "Still using ambiguous blended code page?" : "Still using unambiguous blended code page?", "CP6",
        "TCPDB&", -1, "see the notes on blended code pages", -1);
  }
  return 0;
}

void rscpmcReadTCPDBFile(void* file, const char* name)
{
  FILE* f = static_cast<FILE*>(file);
  // One allowance for the whole file, passed to each read, so that many short lines are bounded as
  // well as one long line.
  long budget = kTcpdbMaxSize;
  for (int lineNo = 1;; ++lineNo) {
    char head[kTcpdbLineKept + 1];
    size_t len = 0;
    int rc = rstrReadLine(f, head, sizeof head, &len, &budget);
    if (rc == RSTR_LINE_END)
      break;
    // A read error ends the file, but the rows entered before it stay in the list.
    if (rc == RSTR_LINE_ERROR) {
      tcpdbNotRead(name, lineNo, errno);
      break;
    }
    // Takes off the CR of a CR LF line end, since "1100\r" would have five characters and fail the
    // length test. A line that was cut is left as it is.
    if (rc == RSTR_LINE_OK && len > 0 && head[len - 1] == '\r')
      head[--len] = '\0';
    /* A file saved with a UTF-8 byte-order mark: the mark is no part of
     * its first line. */
    if (lineNo == 1 && len >= 3 && memcmp(head, "\xEF\xBB\xBF", 3) == 0) {
      len -= 3;
      // len has been reduced already; the extra byte moves the terminator along.
      memmove(head, head + 3, len + 1);
    }
    // The heading is accepted on the first line only; further down "TCPDB" is a format error.
    if (rc == RSTR_LINE_OK && lineNo == 1 && len == 5 && memcmp(head, "TCPDB", 5) == 0)
      continue;
    // An empty line fails this test too. A bad line is reported and skipped, and reading goes on
    // with the next.
    if (rc == RSTR_LINE_OK && len == 4)
      rscpdlAddTCPDBRow(head);
    else
      fprintf(stderr, "%s line %d: format error: \"%.20s\".\n", name, lineNo, head);
  }
}

// The parameter replaces the file altogether, even when it is empty. It is cut into groups of
// four, so "11004103" enters 1100 and 4103, and a shorter rest is ignored. No problem here fails
// the build: the result is 0 in each case.
int read_TCPDB(int)
{
  rscpllResetTCPDB();
  const char* over = param("rscp/operride/TCPDB");
  if (over != nullptr) {
    size_t n = strlen(over);
    for (size_t i = 0; i + 4 <= n; i += 4)
      rscpdlAddTCPDBRow(over + i);
  } else {
    /* Only a regular file is read (see rscpmcReadTCPDBFile); a missing one
     * is told only in verbose mode, one that cannot be read always. */
    FILE* f = rstrOpenRegular("TCPDB.DAT", kTcpdbMaxSize);
    if (f == nullptr) {
      if (errno != ENOENT)
        tcpdbNotRead("TCPDB.DAT", 0, errno);
      else if (g_opt[18])
        perror("TCPDB.DAT");
    } else {
      rscpmcReadTCPDBFile(f, "TCPDB.DAT");
      fclose(f);
    }
  }
  rscpllCheckTCPDB(0);
  return 0;
}

// At most one row is entered, taken from the environment variable; without it the table stays
// empty and the build goes on.
int read_TCP0I(int)
{
  rscpllResetTCP0I();
  const char* legacy = getenv("VTL_LEGACY_ZOR_CP");
  if (legacy != nullptr) {
    char row[276];
    memset(row, ' ', 35);
    memset(row + 35, 0, sizeof row - 35);
    memcpy(row, "legacy_cp", 9);
    row[20] = 'X';
    row[21] = '?';
    memcpy(row + 22, "getenvU     ", 12);
    size_t n = strlen(legacy);
    // The first 35 bytes are fields padded with blanks and the rest is zeroed. Of the 241 bytes
    // left, at most 240 are copied, which keeps a terminating zero.
    memcpy(row + 35, legacy, n < 240 ? n : 240);
    rscpllEnterTCP0I(row);
  } else if (g_opt[18]) {
    fputs("read_TCP0I was called and returned OK without doing anything.\n", stderr);
  }
  rscpllEndTCP0I();
  return 0;
}

int read_RFCDES(int)
{
  rscpllBeginRFCDES();
  if (g_opt[18])
    fputs("read_RFCDES was called and returned OK without doing anything.\n", stderr);
  rscpllEndRFCDES();
  return 0;
}

// Takes room from the top of the cache07 area downwards. Offset and address may be null; where
// given they are cleared first, so after a failure the caller finds 0 and null. There is no lock
// here: the caller must hold the write permission.
int rscpsc7__store_in_cache07(const void* bytes, long length, long* offset, void** address)
{
  unsigned char* c = ccc();
  if (offset)
    *offset = 0;
  if (address)
    *address = nullptr;
  if (c == nullptr)
    return RSCPEINTERN;
  /* The length is checked against the free room before it is subtracted,
   * so that no length wraps the mark round. */
  const long top = cccI32(c, CCC_FIRST_T7), bottom = cccI32(c, CCC_END_T2);
  // Rounds the start down to a multiple of 8: from top 6000000 a length of 100 gives 5999896. A
  // negative or too large length gives bottom - 1, which the next test refuses; rounding below the
  // border is caught there as well.
  long low = length >= 0 && length <= top - bottom ? (top - length) / 8 * 8 : bottom - 1;
  if (low < bottom) {
    char p[64];
    snprintf_sR(p, sizeof p, "cache07&%ld&?&", (long)cccI32(c, CCC_CACHE07));
    return err(RSCPETOOLONG, -1, __LINE__, "ZORPARAM(rsts/ccc/cache07) small", "F1A", p, -1);
  }
  memcpy(c + low, bytes, (size_t)length);
  cccSetI32(c, CCC_FIRST_T7, (int32_t)low);
  if (offset)
    *offset = low;
  if (address)
    *address = c + low;
  return 0;
}

// Appends one pair of sequences without looking for an equal one already stored. The limit of 10
// bytes comes from the row: two 16-bit lengths, then 10 bytes from offset 4 and 10 from offset 14,
// which makes 24.
int rscpess__enter_shift_sequence(int soLen, const unsigned char* so, int siLen, const unsigned char* si)
{
  unsigned char* c = ccc();
  if (c == nullptr)
    return err(RSCPEINTERN, -1, __LINE__, "Still no shm for CCC", "F44");
  char p[80];
  if (soLen > 10 || siLen > 10 || soLen < 0 || siLen < 0) {
    snprintf_sR(p, sizeof p, "TCPSRULE&CPATTR*&?&%d/%d", soLen, siLen);
    return err(RSCPEINTERN, -1, __LINE__, "Shift-Out or Shift-In too long", "CPU", p, -1);
  }
  int count = cccU16(c, CCC_SHIFT_COUNT);
  if (count >= 10) {
    snprintf_sR(p, sizeof p, "More than %d distinct STRT/BACK sequences", 10);
    return err(RSCPETOOLONG, -1, __LINE__, "Too many distinct Shift-Out or Shift-In sequences", "CP6", p, -1);
  }
  unsigned char* row = c + CCC_SHIFT_PAIRS + 24 * count;
  memset(row, 0, 24);
  cccSetU16(row, 0, (uint16_t)soLen);
  cccSetU16(row, 2, (uint16_t)siLen);
  // An empty sequence may come with a null pointer, which memcpy must not be given even for length
  // 0.
  if (soLen > 0)
    memcpy(row + 4, so, (size_t)soLen);
  if (siLen > 0)
    memcpy(row + 14, si, (size_t)siLen);
  // Raised after the row is complete, so that the count does not cover a half-written row.
  cccSetU16(c, CCC_SHIFT_COUNT, (uint16_t)(count + 1));
  return 0;
}

// For callers that do not hold the locks. If both the entry and the release fail, the error of the
// entry is returned.
int rscpess__enter_shift_sequence_locked(int soLen, const unsigned char* so, int siLen, const unsigned char* si)
{
  if (ccc() == nullptr)
    return err(RSCPEINTERN, -1, __LINE__, "Still no shm for CCC", "F44");
  int rc = rscpGetSemaAndWritePermission(86, nullptr, 0);
  if (rc != 0)
    return rc;
  rc = rscpess__enter_shift_sequence(soLen, so, siLen, si);
  int rr = rscpReleaseWritePermissionAndSema(87);
  return rc != 0 ? rc : rr;
}

// Compares the first four bytes as they stand, because the code page in an entry is not a
// terminated string.
int rscpmcCompareCodePage(const void* a, const void* b)
{
  return memcmp(a, b, 4);
}

long rscpmcBlockSize(void) { return g_blockSize; }

// Once the state has left FRESH the remembered result no longer describes it, so 0 is given.
int rscpmcNoImageResult(void) { return rscpCCCState == RSCP_STATE_FRESH ? g_noImageResult : 0; }

// A range that does not lie wholly inside the image is ignored without a message. Comparing length
// with what is left behind offset avoids a sum that could overflow.
void rscpmcFillImage(long offset, long length, int byte)
{
  unsigned char* c = ccc();
  if (c != nullptr && offset >= 0 && length > 0 && offset <= cccI32(c, CCC_LENGTH) &&
      length <= cccI32(c, CCC_LENGTH) - offset)
    memset(c + offset, byte, (size_t)length);
}

// The same width pads and cuts: with 5, "abc" gets two blanks in front and longer text loses its
// end.
void rscpmcWriteStderrLine(const char* text, int width)
{
  fprintf(stderr, "%*.*s\r\n", width, width, text);
}

// Bytes outside 20 to 7E become '.'. At most bufferLength - 1 characters are written, then the
// terminator; with a length of 0 nothing is written at all.
void lcListPrintable(const unsigned char* bytes, int length, char* buffer, int bufferLength)
{
  int i = 0;
  for (; i < length && i < bufferLength - 1; ++i)
    buffer[i] = (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? (char)bytes[i] : '.';
  if (bufferLength > 0)
    buffer[i] = '\0';
}

// strchr also finds the terminator of the list, so a null key has to be refused beforehand.
int langKeyValid(char key)
{
  return key != '\0' && strchr(rscpLangKeyList(), key) != nullptr;
}

int rscpLCAttach(void)
{
  (void)rscpGetCCC();
  return 0;
}

/* ---- reorganisation, reconnection, invalidation ----------------------- */

int rscpnr__need_reorg(int mode, int mask)
{
  // Rebuilds a stale image in its own block: save the header, build, put back what has to outlast
  // a rebuild, then set flag and state. In modes 1 and 2 the caller holds the semaphore; mode 2
  // also takes no write permission here, the other modes take whatever is missing.
  ApiTrace t("rscpnr__need_reorg");
  bool semaTaken = false;
  if (mode != 1 && mode != 2) {
    int rc = rscpgs__get_sema(130);
    if (rc != 0)
      return t.leave(rc);
    semaTaken = true;
  }
  // The semaphore is held by now in mode 0 as well, so it registers like mode 1.
  registerAttachAddress(mode == 0 ? 1 : mode);
  unsigned char* c = ccc();
  if (c == nullptr) {
    if (semaTaken)
      rscprs__release_sema(146);
    return t.leave(err(RSCPENOCONV, mask, __LINE__, "CCC not proper initialized", "F34"));
  }
  if (cccI32(c, CCC_OPT5) != 0)
    rscpe__set_verbose(cccI32(c, CCC_OPT5));
  // Tested with the semaphore held, so that a rebuild finished by another process while this one
  // waited is not done a second time.
  if (c[CCC_REORG_DONE]) {
    if (semaTaken)
      rscprs__release_sema(146);
    return t.leave(0);
  }
  long size = cccI32(c, CCC_LENGTH);
  // Nothing has been changed yet: the old tables stay, the flag stays unset and the state is left
  // to the caller, so a later attempt can start from here.
  if (!rscpHasDataAccess()) {
    rscpe__out(1, "CCC cache with %ld bytes needs reorganization because of %.*s, but data access seems to be missing.",
               size, 36, reinterpret_cast<const char*>(c + CCC_REORG_REASON));
    rscpe__propagate_next();
    int rc = err(RSCPEIO, mask, __LINE__, "Could not load data into CCC", "F34");
    if (semaTaken)
      rscprs__release_sema(146);
    return t.leave(rc);
  }
  bool perm = false;
  if (mode != 2) {
    if (rscphHookTable.GetWritePermission(121, 0) == 0)
      perm = true;
  }
  rscpFlushStatistics();
  // The build clears the block, header included. Whatever is restored below must therefore lie
  // within the first CCC_HEADER_COPY bytes; a field added behind them would read past the copy.
  static unsigned char copy[CCC_HEADER_COPY];
  memcpy(copy, c, CCC_HEADER_COPY);
  const char* dump = param("rscp/ccc/dump");
  if (dump != nullptr && dump[0] != '0') {
    rscpe__out(1, "rscpmc:rscpnr__need_reorg()");
    rscpe__out(1, "      : Last state before reorganizing:");
    int problems = 0;
    rscpmli_memory_and_lock_info(
        [](const char* text, int len, void*) { rscpe__get_output(1)(text, len); }, nullptr, 3, &problems);
  }
  int reasonLen = (int)strnlenR(reinterpret_cast<const char*>(copy + CCC_REORG_REASON), 36);
  syslogSize("E14", 'i', size, reinterpret_cast<const char*>(copy + CCC_REORG_REASON), reasonLen);
  rscpe__out(2, "CCC cache with %ld bytes reorganizing because of %.*s.", size, reasonLen,
             reinterpret_cast<const char*>(copy + CCC_REORG_REASON));
  rscphHookTable.WaitBeforeClearing(2);

  long cs = cccI32(copy, CCC_LENGTH);
  long c07 = cccI32(copy, CCC_CACHE07);
  // A stored size of 0, or of half the image or more, is not used; the size in force is worked out
  // from the border instead, for instance 6000000 - 5400000 = 600000.
  if (c07 == 0 || c07 >= cs / 2)
    c07 = cs - cccI32(copy, CCC_END_T2);
  /* Rounded as at start-up: the T2 tables grow down from the cache07
   * start and need its alignment (option 3 stores any size). */
  c07 = roundUp16(c07);
  // Sizes from the header are used only if the header is believable: eyecatcher present, values
  // within the start-up limits, image no larger than the block, and no build broken off halfway.
  // Failing one test, everything is read from the profile again.
  int version = cccI32(copy, CCC_VERSION);
  bool reuse = memcmp(copy + CCC_EYECATCHER, ">>RSCPCCC<< ", 12) == 0 && cs >= kCacheMin && cs <= kCacheMax &&
               cs % 16 == 0 &&
               cs <= g_blockSize && c07 >= kCache07Min && c07 <= cs / 2 && cccI32(copy, CCC_ZORCODE_MAX) > 2441 &&
               cccI32(copy, CCC_UCHAR_MAX) > 1199999 && version != CCC_VERSION_STARTED &&
               version != CCC_VERSION_READ;
  int rc;
  if (reuse) {
    rc = rscpbc__build_ccc(cs, c07, cccI32(copy, CCC_ZORCODE_MAX),
                           reinterpret_cast<const char*>(copy + CCC_MEMKIND), mask);
    if (rc == 0) {
      c = ccc();
      // The build wrote these fields as for a new image. Identity, creation data, statistics and
      // options set at run time belong to the image as a whole, so they come back from the copy.
      memcpy(c + CCC_HEADER_WORD, copy + CCC_HEADER_WORD, 4);
      memcpy(c + CCC_CREATEDATE, copy + CCC_CREATEDATE, 32);
      memcpy(c + CCC_PID, copy + CCC_PID, 8);
      // The invalidation has raised this version already; it replaces the number the build has
      // just given.
      memcpy(c + CCC_REORG_VERSION, copy + CCC_REORG_VERSION, 4);
      rscpmlAddStatistics(c, copy);
      memcpy(c + CCC_ZORCODE_MAX, copy + CCC_ZORCODE_MAX, 8);
      c[CCC_MBC_IN_SBCS] = copy[CCC_MBC_IN_SBCS];
      memcpy(c + CCC_MBC_COPY, copy + CCC_MBC_COPY, 4);
      memcpy(c + CCC_OPT16, copy + CCC_OPT16, 8);
      memcpy(c + CCC_OPT24_CP, copy + CCC_OPT24_CP, 4);
      memcpy(c + CCC_REORG_COUNTER, copy + CCC_REORG_COUNTER, 4);
      memcpy(c + CCC_DD_CHANGES, copy + CCC_DD_CHANGES, 4);
      memcpy(c + CCC_ATTACH, copy + CCC_ATTACH, 40);
      memcpy(c + CCC_OBJECT_ID, copy + CCC_OBJECT_ID, 12);
      if (cccI32(c, CCC_REORG_VERSION) > g_procGen)
        g_procGen = cccI32(c, CCC_REORG_VERSION);
    }
  } else {
    long fs = 0, f07 = 0, fc = 0, fu = 0;
    rc = find_cachesizes(&fs, &f07);
    if (rc == 0) {
      /* The block keeps the size it was allocated with. */
      if (fs > g_blockSize) {
        fs = g_blockSize;
        // A cache07 size chosen for a larger image could take over half of this one, so it then
        // falls back to a tenth.
        if (f07 > fs / 2)
          f07 = roundUp16(fs / 10);
      }
      find_zorcode_max(&fc);
      find_uchar_max(&fu);
      rc = rscpbc__build_ccc(fs, f07, fc, reinterpret_cast<const char*>(copy + CCC_MEMKIND), mask);
    }
    if (rc == 0) {
      c = ccc();
      long old = cccI32(copy, CCC_REORG_VERSION);
      // An old version outside 2 to 999999 is not believed and numbering starts at 1. The result
      // must exceed g_procGen, which the build has just raised: old 7, counter 3 and g_procGen 8
      // give 8 first, then 9.
      long gen = (old >= 2 && old <= 999999) ? old + 1 : 1;
      long counter = cccI32(copy, CCC_REORG_COUNTER);
      if (counter > gen && counter < 1000000)
        gen = counter;
      if (gen <= g_procGen)
        gen = g_procGen + 1;
      cccSetI32(c, CCC_REORG_VERSION, (int32_t)gen);
      g_procGen = (int)gen;
      rscpmlAddStatistics(c, copy);
      syslogSize("E10", 'i', fs, nullptr, 0);
      rscpe__out(2, "CCC cache with %ld bytes reorganized.", fs);
    }
  }
  if (rc == 0) {
    c = ccc();
    // Set after the build and the restoring, because a build in the reinitialize state leaves the
    // flag at 0.
    c[CCC_REORG_DONE] = 1;
    storePids(c, CCC_REORG_PID);
    cccSetI32(c, CCC_REORG_COUNTER, cccI32(c, CCC_REORG_COUNTER) + 1);
    if (rscpCCCState == RSCP_STATE_REINITIALIZE) {
      rscpe__out(1, "Code page converter switched back to initialized state. CCC.reorg_done=%c.", doneChar(c));
      syslogInitialized("135");
    }
    rscpSetState(RSCP_STATE_INITIALIZED);
  } else if (rc == RSCPEIO) {
    // On the first I/O error the flag is cleared, so that the retry really rebuilds; further ones
    // change nothing and are told at a lower trace level.
    if (rscpCCCState != RSCP_STATE_REINITIALIZE) {
      rscpSetState(RSCP_STATE_REINITIALIZE);
      ccc()[CCC_REORG_DONE] = 0;
      rscpe__out(1, "Code page converter switched to reinitialize state. CCC.reorg_done:%c->f.", 'T');
      err(RSCPEIO, -1, __LINE__, "converter switched to reinitialize state", "CQD");
    } else {
      rscpe__out(2, "I/O error again. Code page converter stays in reinitialize state. CCC.reorg_done=%c.",
                 doneChar(ccc()));
    }
  } else {
    // The old tables are gone and the new ones incomplete, and the cause is not one that a retry
    // is expected to cure.
    rscpSetState(RSCP_STATE_DAMAGED);
  }
  // Runs once for each rise of the counter that this process has not seen yet, and only after a
  // successful rebuild.
  if (rc == 0 && cccI32(ccc(), CCC_DD_CHANGES) > g_ddChangesSeen) {
    rscpgdi__general_db_init();
    g_ddChangesSeen = cccI32(ccc(), CCC_DD_CHANGES);
  }
  if (perm)
    rscphHookTable.ReleaseWritePermission(121, 0);
  if (semaTaken)
    rscprs__release_sema(146);
  // Checks and notice follow after the locks taken in this function are given back; in modes 1 and
  // 2 the caller still holds its own.
  if (rc == 0) {
    rscpmcReinitCheck();
    notifyImageChange();
  }
  return t.leave(rc);
}

// Tries to leave REINITIALIZE without a new start-up. INITIALIZED counts as success at once, and
// every other state is refused, because only here is a block known to be waiting for its data.
int rscpr__reconnect(int mask)
{
  ApiTrace t("rscpr__reconnect");
  if (rscpCCCState == RSCP_STATE_INITIALIZED)
    return t.leave(0);
  if (rscpCCCState != RSCP_STATE_REINITIALIZE)
    return t.leave(err(RSCPENOCONV, mask, __LINE__, "CCC not proper initialized", "F34"));
  unsigned char* c = ccc();
  if (!rscpHasDataAccess() || c == nullptr) {
    rscpe__out(1, "Data still not accessible. So I do not try to reconnect at %p in state: %d .", (void*)c,
               rscpCCCState);
    return t.leave(err(RSCPEIO, mask, __LINE__, "Could not load data into CCC", "F34"));
  }
  rscpe__out(1, "Try CCC reconnect at %p in state: %d . (CCC not in reach.)", (void*)c, rscpCCCState);
  int rc = rscpgs__get_sema(26);
  if (rc != 0)
    return t.leave(rc);
  bool raised = false;
  int gen = cccI32(c, CCC_REORG_VERSION);
  // The same rule as for an attached image in start-up. Raising the version needs the write
  // permission, which is then kept over the reorganisation; raised remembers to give it back on
  // each way out.
  if (gen < g_procGen || (gen == g_procGen && g_reorgPending)) {
    rscphHookTable.GetWritePermission(138, 0);
    cccSetI32(c, CCC_REORG_VERSION, g_procGen + 1);
    raised = true;
  }
  rscpe__out(1, "In reinitialize state reuse shared memory at %p. CCC.reorg_done=%c.", (void*)c, doneChar(c));
  // The flag is set although this process did not rebuild, so the image was brought up to date
  // elsewhere. It is accepted only if its last reorganisation is later than the start of the year
  // 2000.
  if (c[CCC_REORG_DONE]) {
    char h[17], l[17];
    memcpy(h, "2000010100000000", 16);
    memcpy(l, c + CCC_LASTREORGDATE, 16);
    h[16] = l[16] = '\0';
    // Compares 14 digits from year to second; with the most significant first, byte order is time
    // order. An empty or zeroed date sorts lower and is refused.
    int cmp = memcmp(h, l, 14);
    fprintf(stderr, "rscpr__reconnect: %14.14s <-> %14.14s\n", "h_ccc_state", "CCC.lastreorgdate");
    fprintf(stderr, "rscpr__reconnect: %14.14s <-> %14.14s => %d\n", h, l, cmp);
    if (cmp >= 0) {
      fputs("rscpr__reconnect: database seems to be still offline and/or CCC not good.\n", stderr);
      rscprs__release_sema(26);
      if (raised)
        rscphHookTable.ReleaseWritePermission(138, 0);
      return t.leave(err(RSCPENOCONV, mask, __LINE__, "DB offline and/or CCC not good", "F34"));
    }
    fputs("rscpr__reconnect: I may work again.\n", stderr);
  } else {
    ++g_reorgDepth;
    // Mode 2 if the write permission is held already, else mode 1, in which the reorganisation
    // takes it itself; the semaphore is held in both cases.
    rc = rscpnr__need_reorg(raised ? 2 : 1, mask);
    --g_reorgDepth;
  }
  if (raised)
    rscphHookTable.ReleaseWritePermission(138, 0);
  c = ccc();
  // Tested even after a failed reorganisation: with a finished version its error is returned and
  // the state it set stays, otherwise the wrong version takes precedence.
  if (cccI32(c, CCC_VERSION) == CCC_VERSION_FINISHED) {
    if (rc == 0) {
      if (rscpCCCState == RSCP_STATE_REINITIALIZE) {
        rscpe__out(1, "Code page converter switched back to initialized state. CCC.reorg_done=%c.", doneChar(c));
        syslogInitialized("132");
      }
      rscpSetState(RSCP_STATE_INITIALIZED);
    }
  } else {
    char p1[16], p2[16];
    snprintf_sR(p1, sizeof p1, "%9ld", (long)CCC_VERSION_FINISHED);
    snprintf_sR(p2, sizeof p2, "%9ld", (long)cccI32(c, CCC_VERSION));
    rscpSetState(RSCP_STATE_WRONG_VERSION);
    rc = err(RSCPEINTERN, mask, __LINE__, "CCC buffer version should be %9ld but is %9ld", "F37", p1, -1, p2, -1);
  }
  rscprs__release_sema(26);
  return t.leave(rc);
}

namespace {

const char* const kFlushTables[] = {"TCP00", "TCP00A", "TCP01", "TCP09", "TCP0C", "TCP0D", "TCPDB",
                                    "TCP0F", "TCP0I", "TCPSBUILD", "TCPSEG", "TCPSPTL", "TCPSPTS", "TCPSRULE"};

// Only marks the image; its tables stay in place until a reorganisation. The raised version is how
// other processes can notice the change, and g_procGen follows so that this process does not take
// its own image for an older one.
void recordInvalidation(unsigned char* c, const char* reason, int reasonLen, const char* self)
{
  cccSetI32(c, CCC_REORG_VERSION, cccI32(c, CCC_REORG_VERSION) + 1);
  if (cccI32(c, CCC_REORG_VERSION) > g_procGen)
    g_procGen = cccI32(c, CCC_REORG_VERSION);
  c[CCC_REORG_DONE] = 0;
  storePids(c, CCC_INVAL_PID);
  // Without a reason the name of the invalidating function is stored; with 34 characters it fits
  // the field of 36. A negative length means a terminated string, and longer reasons are cut.
  if (reason == nullptr || reasonLen == 0) {
    reason = self;
    reasonLen = -1;
  }
  if (reasonLen < 0)
    reasonLen = (int)strlen(reason);
  memToFixedPad(reinterpret_cast<char*>(c + CCC_REORG_REASON), 36, reason, reasonLen > 36 ? 36 : reasonLen);
}

// The caller must hold semaphore and write permission. A FRESH library has nothing to invalidate
// and returns 0; a start-up in progress or a damaged image is an error, since its header must not
// be changed.
int invalidate(const char* reason, int reasonLen, int mask, const char* self, bool flush)
{
  int state = rscpCCCState;
  if (state == RSCP_STATE_FRESH)
    return 0;
  unsigned char* c = ccc();
  if ((state != RSCP_STATE_INITIALIZED && state != RSCP_STATE_WRONG_VERSION &&
       state != RSCP_STATE_REINITIALIZE) ||
      c == nullptr) {
    char p[16];
    snprintf_sR(p, sizeof p, "%d&", state);
    return err(RSCPEINTERN, mask, __LINE__, "CCC in illegal state", "F44", p, -1);
  }
  int rc = 0;
  if (flush) {
    // All tables are flushed even if one fails, and the first error is the one returned.
    for (const char* table : kFlushTables) {
      int r = rscpf1t__flush_one_table(table);
      if (r != 0 && rc == 0)
        rc = r;
    }
    if (rc == RSCPEROLLBACK)
      err(RSCPEROLLBACK, -1, __LINE__, "Tryed to ignore a rollback", "F26");
  }
  // Done even when a flush failed, so that the image is not taken for current while its source may
  // have changed.
  recordInvalidation(c, reason, reasonLen, self);
  return rc;
}

}  // namespace

int rscpict3_invalidate_convert_tables(void*, void*, const char* reason, int reasonLen, int mask)
{
  return invalidate(reason, reasonLen, mask, "rscpict3_invalidate_convert_tables", true);
}

// Takes the locks, and if they are refused the image is not marked. Use the plain variant when
// they are held already, as option 3 does.
int rscpictw__invalidate_with_permission(void* a, void* b, const char* reason, int reasonLen, int mask)
{
  int rc = rscpGetSemaAndWritePermission(95, nullptr, 0);
  if (rc != 0)
    return rc;
  rc = rscpict3_invalidate_convert_tables(a, b, reason, reasonLen, mask);
  int rr = rscpReleaseWritePermissionAndSema(96);
  return rc != 0 ? rc : rr;
}

// For names beginning with "DD" the image is marked without flushing, and the counter raised here
// makes the next reorganisation run rscpgdi__general_db_init. Any other name flushes the whole
// list, not just the table named.
int rscpict4_invalidate_convert_tables(const char* table, int tableLen, void*, void*, const char* reason,
                                       int reasonLen, int mask)
{
  if (table != nullptr) {
    int n = tableLen < 0 ? (int)strlen(table) : tableLen;
    // A trailing '*' is not part of the name: "DD*" still counts as a DD name, while "D*" leaves
    // one letter and does not.
    if (n > 0 && table[n - 1] == '*')
      --n;
    if (n >= 2 && table[0] == 'D' && table[1] == 'D') {
      if (rscpCCCState == RSCP_STATE_FRESH)
        return 0;
      unsigned char* c = ccc();
      int rc = invalidate(reason, reasonLen, mask, "rscpict4_invalidate_convert_tables", false);
      if (rc == 0 && c != nullptr)
        cccSetI32(c, CCC_DD_CHANGES, cccI32(c, CCC_DD_CHANGES) + 1);
      return rc;
    }
  }
  return invalidate(reason, reasonLen, mask, "rscpict4_invalidate_convert_tables", true);
}

// Counterpart of rscpictw__invalidate_with_permission for a named table; an error of the
// invalidation comes before one of the release.
int rscpict4w__invalidate_with_permission(const char* table, int tableLen, void* a, void* b, const char* reason,
                                          int reasonLen, int mask)
{
  int rc = rscpGetSemaAndWritePermission(97, nullptr, 0);
  if (rc != 0)
    return rc;
  rc = rscpict4_invalidate_convert_tables(table, tableLen, a, b, reason, reasonLen, mask);
  int rr = rscpReleaseWritePermissionAndSema(98);
  return rc != 0 ? rc : rr;
}

}  /* extern "C" */
