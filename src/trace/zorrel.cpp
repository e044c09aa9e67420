/* Release information and version output. */
#include "zorrel.h"
#include "zorrelint.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "fixstr.h"
#include "zorstr.h"

namespace {

// Answers a program's version request by printing a release block, and hands the same data to
// callers through out-parameters. zorrelCheckArgs decides from the command line whether to print,
// picks the long or the short form and ends the process through zorrelPrintExit. Patch numbers and
// patch lines both come from walking zorrelPatchTable through zorrelRowMatches, which filters by
// executable index and by a database filter fixed on first use. The environment record and the
// patch lines live in static storage, so a later call rewrites what an earlier one returned.
const int kExeDefault = 0;
const int kExeShortOnly = 5;   /* always the short form */
const int kExeRefined = 3;     /* refined by the program name */
const int kExeM5Check = 46;
const int kLabelWidth = 30;
/* Label of the database release line, 30 characters up to the values. */
const char kDbLabel[] = "database (ZOR, table ZORVERS) ";
// sizeof counts the terminator, hence the minus one. The width must equal the run of blanks that
// zorrelPrintInfo puts before each further release, or the column no longer lines up.
static_assert(sizeof kDbLabel - 1 == kLabelWidth, "label width");

// 33 bytes: the 32 of dbms_type plus a terminator.
char g_dbfilter[ZORREL_DBFILTER_SIZE];
bool g_dbfilter_set = false;
ZORREL_ENV g_env;
// -1 stands for "not worked out yet"; see zorrelDbReleaseNumber.
int g_db_release_no = -1;
bool g_ikvers_reported = false;

char g_patch_area[ZORREL_MAX_PATCH_LINES][ZORREL_PATCH_LINE_SIZE];
// One slot more than there are lines, so the closing null fits even when the area is full.
char* g_patch_lines[ZORREL_MAX_PATCH_LINES + 1];

/* Copies at most max characters of src upper-cased into dst (max + 1 bytes). */
void upperCopy(char* dst, const char* src, size_t max)
{
  size_t i = 0;
  // A null src ends the loop at once and leaves an empty string. The cast matters because toupper
  // is undefined for negative char values.
  for (; src != nullptr && i < max && src[i] != '\0'; ++i)
    dst[i] = (char)toupper((unsigned char)src[i]);
  dst[i] = '\0';
}

/* One piece of the release block: written as it is, and ended by a line
 * feed unless it already ends with one. */
void __attribute__((format(printf, 1, 2))) piece(const char* fmt, ...)
{
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintfR(buf, sizeof buf, fmt, ap);
  va_end(ap);
  size_t len = strlen(buf);
  // The finished text goes out through fputs, so a percent sign in a patch text is not taken as a
  // format.
  fputs(buf, stdout);
  // An empty text also gets its line feed, so piece("%s", "") prints one blank line.
  if (len == 0 || buf[len - 1] != '\n')
    fputc('\n', stdout);
}

void fixDbFilter()
{
  // The filter is worked out once per process; a later change of the environment variable has no
  // effect on it.
  if (g_dbfilter_set)
    return;
  g_dbfilter_set = true;
  ZORREL_ENV* env = zorrelEnvRecord();
  size_t len = (size_t)fixTrimmedLen(env->dbms_type, (int)sizeof env->dbms_type);
  memcpy(g_dbfilter, env->dbms_type, len);
  g_dbfilter[len] = '\0';
  const char* value = getenv("dbms_type");
  if (value != nullptr && value[0] != '\0')
    strncpy_sR(g_dbfilter, sizeof g_dbfilter, value, sizeof g_dbfilter - 1);
  // Rows are compared by prefix with case respected, so the short name is widened here: with "DB4"
  // a row marked "DB400" would be longer than the filter and could not match.
  if (strcasecmp(g_dbfilter, "DB4") == 0)
    strcpy_sR(g_dbfilter, sizeof g_dbfilter, "DB400");
}

int digitValue(char c)
{
  return c - '0';
}

/* Group position of a release among the known release groups, -1 if none. */
int releaseGroup(const char* release)
{
  // The position in this list is the rank, and it does not follow the numbers: "710" is at 1 and
  // "701" at 2. Only the first three characters of a release are compared.
  static const char* const groups[] = {
    "700", "710", "701", "702", "703", "711", "712", "720", "730", "731", "732",
  };
  for (size_t i = 0; i < sizeof groups / sizeof groups[0]; ++i)
    if (strncmp(release, groups[i], 3) == 0)
      return (int)i;
  return -1;
}

}  // namespace

extern "C" {

int zorrelAliasPos = -1;

const char* zorrelDbFilterText(void)
{
  fixDbFilter();
  return g_dbfilter;
}

int zorrelRowMatches(const ZORREL_PATCH* row, int exe)
{
  fixDbFilter();
  // ZORREL_EXE_ANY works on both sides: as the argument it accepts rows of any program, in the row
  // it accepts any program. For exe 0 a row for program 16 fails here, while a row marked 6 goes
  // on to the database test.
  if (exe != ZORREL_EXE_ANY && row->exe != ZORREL_EXE_ANY && row->exe != exe)
    return 0;
  // An empty filter switches the database test off.
  if (g_dbfilter[0] == '\0' || row->dbfilter == nullptr || strcmp(row->dbfilter, "ALL") == 0)
    return 1;
  // The row's text has to be a prefix of the filter: a row with "ABC" would match the filter
  // "ABCD", but not the other way round.
  return strncmp(row->dbfilter, g_dbfilter, strlen(row->dbfilter)) == 0;
}

int zorrelVersionRequested(int argc, char** argv)
{
  // A call without arguments counts as a version request too.
  if (argc <= 1)
    return 1;
  if (argc != 2 || argv == nullptr || argv[1] == nullptr)
    return 0;
  char arg[16];
  // Cutting at 15 characters cannot produce a false match, since the longest accepted text,
  // "-VERSION", has 8.
  upperCopy(arg, argv[1], 15);
  return strcmp(arg, "-V") == 0 || strcmp(arg, "-VERSION") == 0;
}

// Returns 1 for the full block with the patch list and 0 for the short one. Of the two spellings,
// "-V" gives the full block and "-VERSION" the short one; no argument gives the full block.
int zorrelVersionMode(int argc, char** argv, int exe)
{
  if (exe == kExeShortOnly)
    return 0;
  if (argc <= 1 || argv == nullptr || argv[1] == nullptr)
    return 1;
  char arg[15];
  upperCopy(arg, argv[1], 14);
  return strcmp(arg, "-VERSION") != 0;
}

void zorrelCheckArgs(int argc, char** argv, int exe)
{
  if (!zorrelVersionRequested(argc, argv))
    return;
  int full = zorrelVersionMode(argc, argv, exe);
  // The mode was already chosen with the index passed in; the refinement below changes only the
  // index used for the name and the patch rows.
  if (exe == kExeRefined && argc >= 1 && argv != nullptr && argv[0] != nullptr) {
    const char* base = argv[0];
    // base ends up behind the last slash or backslash, so "/usr/bin/m5check" leaves "m5check", and
    // a directory name cannot trigger the match.
    for (const char* p = argv[0]; *p != '\0'; ++p)
      if (*p == '/' || *p == '\\')
        base = p + 1;
    // Longer names are left out altogether rather than cut, because name holds 15 characters and a
    // terminator.
    if (strlen(base) <= 15) {
      char name[16];
      upperCopy(name, base, 15);
      if (strstr(name, "M5CHECK") != nullptr)
        exe = kExeM5Check;
    }
  }
  zorrelPrintExit(full, exe);
}

void zorrelCheckArgsDefault(int argc, char** argv)
{
  zorrelCheckArgs(argc, argv, kExeDefault);
}

void zorrelPrintExit(int full, int exe)
{
  zorrelPrintInfo(full, exe);
  fflush(stdout);
  exit(0);
}

void zorrelPrintInfo(int full, int exe)
{
  // Free rows of the table give "executable", so the heading then reads "executable information".
  const char* name = zorrelExeName(exe);
  const char* client_lib = "";
  char** lines = nullptr;
  int count = 0;
  int level = 0, patch_no = 0;
  // lines points into the static patch area. zorrelPatchLevel below does not write there, so the
  // lines are still valid when they are printed at the end.
  zorrelGetInfoEx(exe, nullptr, nullptr, &client_lib, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, &lines, &count, nullptr);
  zorrelPatchLevel(exe, &level, &patch_no);

  piece("\n--------------------");
  piece("%s information\n", name);
  piece("--------------------");
  piece("\nkernel release                %s\n", ZORREL_KERNEL_RELEASE);
  piece("\nkernel make variant           %s\n", ZORREL_MAKE_VARIANT);
  // Just these two exact texts, each ending in a blank, suppress the line; an empty string does
  // not.
  if (full && strcmp(client_lib, "none ") != 0 && strcmp(client_lib, " ") != 0)
    piece("\nDBMS client library           %s\n", client_lib);
  piece("\ncompiled on                   %s for %s\n", ZORREL_COMPILE_SYSTEM, ZORREL_COMPILE_PLATFORM);
  piece("\ncompiled for                  64 BIT");
  piece("\ncompilation mode              Non-Unicode");
  piece("\ncompile time                  %s\n", ZORREL_COMPILE_TIME);
  piece("\nupdate level                  %d\n", level);
  piece("\npatch number                  %d\n", patch_no);
  piece("\nsource id                     %d.%03d\n", ZORREL_SOURCE_LEVEL, ZORREL_SOURCE_PATCH);
  piece("\n\n---------------------");
  piece("supported environment");
  piece("---------------------");

  // The label takes 30 characters and each release 34 (3 digits, a line feed, 30 blanks), so ten
  // releases need 370 of the 512 bytes. The text ends in blanks, not a line feed, so piece adds
  // one.
  char db[512];
  strcpy_sR(db, sizeof db, kDbLabel);
  for (const char* const* r = zorrelDbReleases; *r != nullptr; ++r) {
    strcat_sR(db, sizeof db, *r);
    strcat_sR(db, sizeof db, "\n");
    strcat_sR(db, sizeof db, "                              ");
  }
  piece("%s", db);
  piece("\noperating system");
  for (const char* const* o = zorrelOsReleases; *o != nullptr; ++o)
    piece("%s", *o);

  if (full && count > 0) {
    // Prints a single line feed as a gap before the patch section.
    piece("%s", "");
    piece("\n---------------------------");
    piece("%s patch information\n", name);
    piece("---------------------------");
    for (int i = 0; i < count; ++i)
      piece("%s", lines[i]);
  }
}

void zorrelShowInfo(int full, int exe)
{
  zorrelPrintInfo(full, exe);
}

const char* zorrelExeName(int exe)
{
  // The upper bound also keeps out the closing row, whose name is null and must not be read.
  if (exe < 0 || exe >= ZORREL_EXE_COUNT || zorrelExeTable[exe].name[0] == '\0')
    return "executable";
  return zorrelExeTable[exe].name;
}

const char* zorrelExeVersionCmd(int exe)
{
  if (exe < 0 || exe >= ZORREL_EXE_COUNT)
    return "";
  return zorrelExeTable[exe].version_cmd;
}

// Maps a display name to its short name, such as "ZORMUV" to "zormuv", with case respected. An
// unknown or null name comes back as the caller's own pointer, and zorrelAliasPos then is -1,
// which is how a caller can tell the two outcomes apart.
const char* zorrelShortExeName(const char* display_name)
{
  if (display_name != nullptr)
    for (int i = 0; zorrelAliasTable[i].short_name[0] != '\0'; ++i)
      if (strcmp(zorrelAliasTable[i].display_name, display_name) == 0) {
        zorrelAliasPos = i;
        return zorrelAliasTable[i].short_name;
      }
  zorrelAliasPos = -1;
  return display_name;
}

// The reverse of zorrelShortExeName, with the same treatment of unknown names and the same shared
// zorrelAliasPos.
const char* zorrelLongExeName(const char* short_name)
{
  if (short_name != nullptr)
    for (int i = 0; zorrelAliasTable[i].short_name[0] != '\0'; ++i)
      if (strcmp(zorrelAliasTable[i].short_name, short_name) == 0) {
        zorrelAliasPos = i;
        return zorrelAliasTable[i].display_name;
      }
  zorrelAliasPos = -1;
  return short_name;
}

// Fills just the outputs that are not null and returns 0. exe affects only the patch number and
// the patch lines. The client library, server and library version pointers refer to the static
// environment record, so its next rebuild rewrites what they point to.
int zorrelGetInfoEx(int exe, const char** release, const char** make_variant,
                    const char** client_lib, const char** compile_system,
                    const char** compile_time, int* patch_no,
                    const char* const** db_list, const char** db_servers,
                    const char* const** os_list, char*** patch_lines,
                    int* patch_count, const char** dblib_version)
{
  ZORREL_ENV* env = zorrelEnvRecord();
  if (release != nullptr)
    *release = ZORREL_KERNEL_RELEASE;
  if (make_variant != nullptr)
    *make_variant = ZORREL_MAKE_VARIANT;
  if (client_lib != nullptr)
    *client_lib = env->client_lib;
  if (compile_system != nullptr)
    *compile_system = ZORREL_COMPILE_SYSTEM;
  if (compile_time != nullptr)
    *compile_time = ZORREL_COMPILE_TIME;
  if (patch_no != nullptr) {
    int level = 0;
    zorrelPatchLevel(exe, &level, patch_no);
  }
  if (db_list != nullptr)
    *db_list = zorrelDbReleases;
  if (db_servers != nullptr)
    *db_servers = env->db_servers;
  if (os_list != nullptr)
    *os_list = zorrelOsReleases;
  // The lines are built once even when both outputs are wanted; asking for the count alone
  // rewrites the static area as well.
  if (patch_lines != nullptr || patch_count != nullptr) {
    int count = 0;
    char** lines = zorrelPatchLinesEx(exe, &count);
    if (patch_lines != nullptr)
      *patch_lines = lines;
    if (patch_count != nullptr)
      *patch_count = count;
  }
  if (dblib_version != nullptr)
    *dblib_version = env->dblib_version;
  return 0;
}

int zorrelGetInfo(const char** release, const char** make_variant,
                  const char** client_lib, const char** compile_system,
                  const char** compile_time, int* patch_no,
                  const char* const** db_list, const char** db_servers,
                  const char* const** os_list, char*** patch_lines,
                  int* patch_count, const char** dblib_version)
{
  return zorrelGetInfoEx(kExeDefault, release, make_variant, client_lib, compile_system,
                         compile_time, patch_no, db_list, db_servers, os_list,
                         patch_lines, patch_count, dblib_version);
}

int zorrelPatchRowMatches(int exe, int row)
{
  // The count leaves out the closing all-zero row, so that row can never match.
  if (row < 0 || row >= zorrelPatchRowCount)
    return 0;
  return zorrelRowMatches(&zorrelPatchTable[row], exe);
}

int zorrelFormatPatchLine(const ZORREL_PATCH* row, char* buf)
{
  // Row 23 of the table gives "( 0.023) ZORMUV: existing link with the same target is no error
  // (note 9)". The precision cuts the text at 70 characters, which leaves 30 of the 100 bytes for
  // the numbers, the fixed characters and the terminator.
  return snprintfR(buf, ZORREL_PATCH_LINE_SIZE, "(%2d.%03d) %-.*s (note %d)",
                   row->level, row->patch_no, 70, row->text != nullptr ? row->text : "",
                   row->note);
}

char** zorrelPatchLinesEx(int exe, int* count)
{
  int n = 0;
  for (int row = 0; row < zorrelPatchRowCount && n < ZORREL_MAX_PATCH_LINES; ++row)
    if (zorrelPatchRowMatches(exe, row)) {
      zorrelFormatPatchLine(&zorrelPatchTable[row], g_patch_area[n]);
      g_patch_lines[n] = g_patch_area[n];
      ++n;
    }
  const ZORREL_PATCH* extra = zorrelEnvRecord()->extra_patches;
  // Extra rows follow the built-in ones without the executable or database test. A null pointer
  // means there are none, and a patch number of 0 ends them.
  for (; extra != nullptr && extra->patch_no != 0 && n < ZORREL_MAX_PATCH_LINES; ++extra) {
    zorrelFormatPatchLine(extra, g_patch_area[n]);
    g_patch_lines[n] = g_patch_area[n];
    ++n;
  }
  g_patch_lines[n] = nullptr;
  if (count != nullptr)
    *count = n;
  return g_patch_lines;
}

char** zorrelPatchLines(int* count)
{
  return zorrelPatchLinesEx(kExeDefault, count);
}

// The last matching row wins, so the table has to stay in ascending order. With the built-in rows,
// program 16 gets level 0 and patch 23, while program 0 matches only row 4 and gets patch 4.
// Without a match both values are 0.
void zorrelPatchLevel(int exe, int* level, int* patch_no)
{
  int lv = 0, no = 0;
  for (int row = 0; row < zorrelPatchRowCount; ++row)
    if (zorrelPatchRowMatches(exe, row)) {
      lv = zorrelPatchTable[row].level;
      no = zorrelPatchTable[row].patch_no;
    }
  if (level != nullptr)
    *level = lv;
  if (patch_no != nullptr)
    *patch_no = no;
}

void zorrelGetPatchInfo(int exe, int* release, int* level, int* patch_no, int* ikvers)
{
  if (release != nullptr)
    *release = ZORREL_RELEASE_NUMBER;
  zorrelPatchLevel(exe, level, patch_no);
  if (ikvers == nullptr)
    return;
  *ikvers = ZORREL_DEFAULT_IKVERS;
  const char* value = getenv("ZOR_IKVERS");
  if (value == nullptr || value[0] == '\0')
    return;
  char* end = nullptr;
  // strtol sets errno only on failure, so an old value has to be cleared first.
  errno = 0;
  long v = strtol(value, &end, 10);
  // The whole text must be a number that fits an int; long is wider on 64-bit Linux, hence the
  // explicit range. Anything else, such as "20020700x", leaves the default in place.
  if (errno != 0 || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L)
    return;
  *ikvers = (int)v;
  // The message appears once per process, although the value is read anew on each call.
  if (!g_ikvers_reported) {
    g_ikvers_reported = true;
    fprintf(stderr, "Got ZOR_IKVERS=%d from environment\n", *ikvers);
  }
}

int zorrelCheckSupported(int kind, const char* text, int len)
{
  // This test comes before the check of kind, so "YES" gives 1 even for an unknown kind or a null
  // text.
  const char* skip = getenv("ZOR_SKIP_VERSIONCHECK");
  if (skip != nullptr && strcmp(skip, "YES") == 0)
    return 1;
  const char* const* list;
  if (kind == 1)
    list = zorrelDbReleases;
  else if (kind == 3)
    list = zorrelOsReleases;
  else
    return 0;
  if (text == nullptr || len < 0)
    return 0;
  for (; *list != nullptr; ++list) {
    size_t n = strlen(*list);
    // The shorter length decides: "Linux 3.0" matches the entry "Linux 3", and "72" with len 2
    // matches "720". With len 0 nothing is compared and the first entry matches.
    if ((size_t)len < n)
      n = (size_t)len;
    if (strncmp(*list, text, n) == 0)
      return 1;
  }
  return 0;
}

// Turns a three-character release code into a number that can be compared, or -1. The third
// character counts differently by range: "721" gives 7210, "46C" gives 4630, "640" gives 6400 and
// "30E" gives 3040.
int zorrelReleaseNumber(const char* code)
{
  if (code == nullptr || strnlenR(code, 3) < 3)
    return -1;
  char c1 = code[0], c2 = code[1], c3 = code[2];
  if (c1 == '7' && c2 == '2' && (c3 == 'L' || c3 == 'l'))
    return 7250;
  // "310" is treated as "30E" and so becomes 3040; as a digit code below 4000 it would be refused
  // further down.
  if (c1 == '3' && c2 == '1' && c3 == '0') {
    c2 = '0';
    c3 = 'E';
  }
  if (!isdigit((unsigned char)c1) || !isdigit((unsigned char)c2) || !isalnum((unsigned char)c3))
    return -1;
  int n = 1000 * digitValue(c1) + 100 * digitValue(c2);
  c3 = (char)toupper((unsigned char)c3);
  bool digit = isdigit((unsigned char)c3) != 0;
  // From 7000 on the third character must be a digit worth ten; the one letter form accepted is
  // "72L", handled above.
  if (n >= 7000)
    return digit ? n + 10 * digitValue(c3) : -1;
  if (n < 4000) {
    if (digit)
      return -1;
    return c3 <= 'I' ? n + 10 * (c3 - 'A') : n + 90;
  }
  if (digit)
    return n + digitValue(c3);
  // From 4000 to 6999 A counts 10 rather than 0, so that a letter release ranks above the plain
  // "460" of its group. J follows with the same 90 as I, and S with the same 170 as R.
  if (c3 <= 'I')
    return n + 10 * (c3 - 'A' + 1);
  if (c3 <= 'R')
    return n + 10 * (c3 - 'A');
  return n + 10 * (c3 - 'B');
}

int zorrelCheckDbRelease(const char* kernel_release)
{
  if (kernel_release == nullptr)
    kernel_release = ZORREL_KERNEL_RELEASE;
  const char* db = zorrelEnvRecord()->db_release;
  if (db[0] == '\0')
    return 2;
  char dbrel[4] = {0, 0, 0, 0};
  memcpy(dbrel, db, strnlenR(db, 3));
  int dbgroup = releaseGroup(dbrel);
  if (dbgroup < 0) {
    int no = zorrelReleaseNumber(dbrel);
    return (no >= 1 && no <= 7209) ? 4 : 16;
  }
  int krgroup = strnlenR(kernel_release, 3) < 3 ? -1 : releaseGroup(kernel_release);
  if (krgroup < 0)
    return 8;
  return dbgroup < krgroup ? 1 : 0;
}

int zorrelDbReleaseNumber(void)
{
  const char* db = zorrelEnvRecord()->db_release;
  if (db[0] == '\0')
    return -1;
  if (g_db_release_no < 0) {
    char rel[4] = {0, 0, 0, 0};
    memcpy(rel, db, strnlenR(db, 3));
    g_db_release_no = zorrelReleaseNumber(rel);
  }
  return g_db_release_no;
}

// Rebuilds the static record from the environment on each call, so anything a caller stored in it
// is lost at the next call. Apart from dbms_type the fields are zero: empty strings and a null
// extra_patches.
ZORREL_ENV* zorrelEnvRecord(void)
{
  memset(&g_env, 0, sizeof g_env);
  memset(g_env.dbms_type, ' ', sizeof g_env.dbms_type);
  const char* value = getenv("dbms_type");
  // Up to 32 bytes are copied without a terminator; a shorter value keeps the blanks behind it.
  if (value != nullptr)
    memcpy(g_env.dbms_type, value, strnlenR(value, sizeof g_env.dbms_type));
  return &g_env;
}

int zorrelDbmsType(void* unused, char* buf32)
{
  (void)unused;
  ZORREL_ENV* env = zorrelEnvRecord();
  // buf32 receives 32 blank-padded bytes without a terminator and stays untouched when the type is
  // blank.
  if (buf32 != nullptr && !fixIsBlank(env->dbms_type, (int)sizeof env->dbms_type))
    memcpy(buf32, env->dbms_type, sizeof env->dbms_type);
  return 1;
}

int zorrelRecordPatchHistory(int exe)
{
  (void)exe;
  if (zorrelDbExec(nullptr) < 0)
    return 0;
  zorrelDbFetch(nullptr);
  return 0;
}

int zorrelDbExec(const char* stmt)
{
  (void)stmt;
  return -1;
}

int zorrelDbFetch(void* row)
{
  (void)row;
  return -1;
}

int zorrelDummy(void)
{
  return 0;
}

}  /* extern "C" */
