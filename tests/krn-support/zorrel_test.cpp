// Release module: lookups, release codes, patch rows and their filters, and
// the environment-driven settings (each in a fresh child process where the
// module fixes a value on first use).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "childrun.h"
#include "zorrel.h"
#include "zorrelint.h"

namespace {

TEST(ZorRel, ReleaseNumbers)
{
  // The number is not simply the code times ten: 721 gives 7210, but 310 gives 3040 and 465 gives
  // 4605. Letters count in either case, and two codes can share a number, as 46R and 46S do with
  // 4770. Null, short codes, a letter or sign among the first two characters and unknown endings
  // such as 72A give -1.
  struct Case {
    const char* code;
    int want;
  } cases[] = {
    {"721", 7210}, {"72L", 7250}, {"72l", 7250}, {"31I", 3180}, {"46C", 4630},
    {"46c", 4630}, {"310", 3040}, {"700", 7000}, {"731", 7310}, {"31A", 3100},
    {"31J", 3190}, {"30Z", 3090}, {"465", 4605}, {"46A", 4610}, {"46J", 4690},
    {"46R", 4770}, {"46S", 4770}, {"46Z", 4840}, {"40B", 4020},
    {"72A", -1}, {"315", -1}, {"7A0", -1}, {"A21", -1}, {"4-C", -1},
    {"72", -1}, {"", -1}, {nullptr, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zorrelReleaseNumber(c.code), c.want) << (c.code ? c.code : "null");
}

TEST(ZorRel, ExecutableNamesAndAliases)
{
  EXPECT_STREQ(zorrelExeName(16), "ZORMUV");
  EXPECT_STREQ(zorrelExeVersionCmd(16), "ZORMUV -version");
  // Row 55 carries "unknown" as its own name; "executable" is the fallback for an index outside
  // the table or a row without a name.
  EXPECT_STREQ(zorrelExeName(55), "unknown");
  EXPECT_STREQ(zorrelExeVersionCmd(55), "");
  EXPECT_STREQ(zorrelExeName(56), "executable");
  EXPECT_STREQ(zorrelExeName(-1), "executable");
  EXPECT_STREQ(zorrelExeName(0), "executable");   // a free row
  EXPECT_STREQ(zorrelExeVersionCmd(56), "");
  // The row after the last one has a null name, so a loop can stop there without knowing the
  // count.
  EXPECT_EQ(zorrelExeTable[ZORREL_EXE_COUNT].name, nullptr);

  EXPECT_STREQ(zorrelShortExeName("ZORMUV"), "zormuv");
  // The alias lookups leave their result position in this shared variable: 0 after ZORMUV was
  // found, -1 after a name without an alias. It has to be read before the next lookup.
  EXPECT_EQ(zorrelAliasPos, 0);
  EXPECT_STREQ(zorrelLongExeName("zormuv"), "ZORMUV");
  const char* other = "tar";
  // This compares pointers, not text: a name without an alias comes back as the very pointer
  // passed in.
  EXPECT_EQ(zorrelLongExeName(other), other);
  EXPECT_EQ(zorrelShortExeName(other), other);
  EXPECT_EQ(zorrelAliasPos, -1);
}

TEST(ZorRel, VersionRequestAndMode)
{
  // No argument at all counts as a version request, and so does one of -V or -version in any case,
  // but not a longer word that starts the same or a second argument. The mode is decided
  // separately: program 16 gives 1 even for "-x" and 0 only for the long -version, while program 5
  // gives 0 in both of its rows.
  struct Case {
    int argc;
    const char* arg;
    int exe;
    int requested;
    int full;
  } cases[] = {
    {1, nullptr, 16, 1, 1}, {0, nullptr, 16, 1, 1}, {1, nullptr, 5, 1, 0},
    {2, "-V", 16, 1, 1}, {2, "-v", 16, 1, 1}, {2, "-version", 16, 1, 0},
    {2, "-Version", 16, 1, 0}, {2, "-V", 5, 1, 0}, {2, "-x", 16, 0, 1},
    {2, "-VERSION-EXTRA-LONG", 16, 0, 1}, {2, "", 16, 0, 1}, {3, "-V", 16, 0, 1},
  };
  for (const Case& c : cases) {
    char prog[] = "zormuv";
    char arg[32] = "";
    // The longest argument here has 19 characters; a new case must stay below the 32 of the array.
    if (c.arg != nullptr)
      strcpy(arg, c.arg);
    // The argument stands in twice so that argc 3 has a real third entry; below argc 2 the list
    // ends after the program name, as main would see it.
    char* argv[] = {prog, arg, arg, nullptr};
    if (c.argc < 2)
      argv[1] = nullptr;
    EXPECT_EQ(zorrelVersionRequested(c.argc, argv), c.requested) << c.argc << " " << arg;
    EXPECT_EQ(zorrelVersionMode(c.argc, argv, c.exe), c.full) << c.argc << " " << arg;
  }
}

TEST(ZorRel, PatchRowsAndLines)
{
  ASSERT_GT(zorrelPatchRowCount, 0);
  const ZORREL_PATCH& closing = zorrelPatchTable[zorrelPatchRowCount];
  EXPECT_EQ(closing.patch_no, 0);
  EXPECT_EQ(closing.text, nullptr);
  // The strict order also makes the number of the last row the highest one, which the patch level
  // checks below rely on.
  for (int i = 1; i < zorrelPatchRowCount; ++i)
    EXPECT_GT(zorrelPatchTable[i].patch_no, zorrelPatchTable[i - 1].patch_no) << "ascending";

  ChildResult r = runChild([] {
    // Without a database type no row is filtered out by database, so program 16 must get the whole
    // table.
    unsetenv("dbms_type");
    int count = -1;
    char** lines = zorrelPatchLinesEx(16, &count);
    if (count != zorrelPatchRowCount || lines[count] != nullptr)
      return 1;
    int level = -1, no = -1;
    zorrelPatchLevel(16, &level, &no);
    if (level != 0 || no != zorrelPatchTable[zorrelPatchRowCount - 1].patch_no)
      return 2;
    // Index 6 takes every row; an unknown index only the rows for every program.
    for (int row = 0; row < zorrelPatchRowCount; ++row) {
      if (!zorrelPatchRowMatches(6, row))
        return 3;
      if (zorrelPatchRowMatches(40, row) != (zorrelPatchTable[row].exe == ZORREL_EXE_ANY))
        return 4;
    }
    // Row numbers just outside the table on either side answer no match.
    if (zorrelPatchRowMatches(16, -1) || zorrelPatchRowMatches(16, zorrelPatchRowCount))
      return 5;
    int release = 0, ikvers = 0;
    zorrelGetPatchInfo(16, &release, &level, &no, &ikvers);
    // 7210 is the number of release code 721.
    if (release != 7210 || no != zorrelPatchTable[zorrelPatchRowCount - 1].patch_no)
      return 6;
    return 0;
  });
  EXPECT_EQ(r.status, 0);

  char buf[ZORREL_PATCH_LINE_SIZE];
  std::string longtext(90, 'x');
  ZORREL_PATCH row = {3, 42, 16, 0, "ALL", 2718, 0, longtext.c_str()};
  zorrelFormatPatchLine(&row, buf);
  // The level is padded with a blank to two places and the patch number with zeros to three, so 3
  // and 42 give "( 3.042)", while 1014 keeps its four digits. The text is cut at 70 characters, so
  // the note number always follows.
  EXPECT_EQ(std::string(buf), "( 3.042) " + std::string(70, 'x') + " (note 2718)");
  ZORREL_PATCH row2 = {12, 1014, 16, 0, "ALL", 7, 0, "short"};
  zorrelFormatPatchLine(&row2, buf);
  EXPECT_STREQ(buf, "(12.1014) short (note 7)");
}

TEST(ZorRel, DatabaseFilterFromDbmsType)
{
  struct Probe {
    const char* dbfilter;
    int exe;
  };
  // Program 6 in a row applies to every program, so the rows are asked for program 17 and only the
  // last one, for program 16, is refused whatever the database.
  const ZORREL_PATCH rows[] = {
    {0, 1, 6, 0, "ALL", 1, 0, "all"},      {0, 2, 6, 0, "DB4", 1, 0, "db4"},
    {0, 3, 6, 0, "DB400", 1, 0, "db400"},  {0, 4, 6, 0, "DB", 1, 0, "db"},
    {0, 5, 6, 0, "DB6", 1, 0, "db6"},      {0, 6, 6, 0, "ORACLE", 1, 0, "ora"},
    {0, 7, 6, 0, "DB4000", 1, 0, "db4000"}, {0, 8, 16, 0, "DB400", 1, 0, "other exe"},
  };
  // DB4 in the environment becomes the filter DB400. A row passes if it says ALL or if its text is
  // the beginning of the filter: DB, DB4 and DB400 pass for DB400, DB4000 does not. An empty
  // filter lets every database pass.
  struct Case {
    const char* dbms_type;  // null: unset
    const char* filter;
    const char* matches;    // one character per row
  } cases[] = {
    {"DB4", "DB400", "11110000"},
    {"db4", "DB400", "11110000"},
    {"ORACLE", "ORACLE", "10000100"},
    {"DB6", "DB6", "10011000"},
    {nullptr, "", "11111110"},
    {"", "", "11111110"},
  };
  for (const Case& c : cases) {
    ChildResult r = runChild([&] {
      if (c.dbms_type != nullptr)
        setenv("dbms_type", c.dbms_type, 1);
      else
        unsetenv("dbms_type");
      printf("%s|", zorrelDbFilterText());
      for (const ZORREL_PATCH& row : rows)
        printf("%d", zorrelRowMatches(&row, 17));
      // The filter is fixed on first use.
      setenv("dbms_type", "ORACLE", 1);
      // A child for DB4 prints "DB400|11110000|DB400": the last part must still be the first
      // filter.
      printf("|%s", zorrelDbFilterText());
      return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(c.filter) + "|" + c.matches + "|" + c.filter)
        << (c.dbms_type ? c.dbms_type : "unset");
  }
}

TEST(ZorRel, EnvironmentRecord)
{
  // Each step returns its own number, so the status of the child tells which one failed.
  ChildResult r = runChild([] {
    setenv("dbms_type", "DB6", 1);
    ZORREL_ENV* env = zorrelEnvRecord();
    // The field is 32 characters, padded with blanks and without a terminator, so the string is
    // built with an explicit length.
    if (std::string(env->dbms_type, 32) != "DB6" + std::string(29, ' '))
      return 1;
    char buf[33];
    // The 33rd byte must still be '#' afterwards, which shows that exactly 32 bytes are written
    // and no terminator.
    memset(buf, '#', sizeof buf);
    if (zorrelDbmsType(nullptr, buf) != 1 || std::string(buf, 33) != "DB6" + std::string(29, ' ') + "#")
      return 2;
    setenv("dbms_type", "A-VERY-LONG-DATABASE-TYPE-NAME-THAT-DOES-NOT-FIT", 1);
    // Unlike the database filter, the record follows a change of the environment at the next call.
    // A longer value is cut at 32 characters.
    env = zorrelEnvRecord();
    if (std::string(env->dbms_type, 32) != "A-VERY-LONG-DATABASE-TYPE-NAME-T")
      return 3;
    unsetenv("dbms_type");
    memset(buf, '#', sizeof buf);
    // With the variable unset the answer is still 1 but the buffer is left as it was, so a caller
    // has to fill it beforehand.
    if (zorrelDbmsType(nullptr, buf) != 1 || buf[0] != '#')
      return 4;
    // Nothing fills the database release: the check says so, the number is -1.
    if (zorrelCheckDbRelease(nullptr) != 2 || zorrelCheckDbRelease("720") != 2)
      return 5;
    if (zorrelDbReleaseNumber() != -1)
      return 6;
    if (zorrelRecordPatchHistory(16) != 0 || zorrelDbExec("x") != -1 || zorrelDummy() != 0)
      return 7;
    return 0;
  });
  EXPECT_EQ(r.status, 0);
}

TEST(ZorRel, InterfaceVersionFromEnvironment)
{
  // The value counts only if the whole text is a number, negative ones included; "12x" and the
  // empty text give the default without a message.
  struct Case {
    const char* value;  // null: unset
    int want;
    const char* err;
  } cases[] = {
    {nullptr, 20020600, ""},
    {"20210101", 20210101, "Got ZOR_IKVERS=20210101 from environment\n"},
    {"-5", -5, "Got ZOR_IKVERS=-5 from environment\n"},
    {"12x", 20020600, ""},
    {"", 20020600, ""},
  };
  for (const Case& c : cases) {
    ChildResult r = runChild([&] {
      if (c.value != nullptr)
        setenv("ZOR_IKVERS", c.value, 1);
      else
        unsetenv("ZOR_IKVERS");
      int first = 0, second = 0;
      // Null out-parameters are skipped. The first call reads the variable and prints the message,
      // the second must give the same number silently.
      zorrelGetPatchInfo(16, nullptr, nullptr, nullptr, &first);
      zorrelGetPatchInfo(16, nullptr, nullptr, nullptr, &second);
      printf("%d %d", first, second);
      return 0;
    });
    EXPECT_EQ(r.out, std::to_string(c.want) + " " + std::to_string(c.want));
    EXPECT_EQ(r.err, c.err) << "message only once";
  }
}

TEST(ZorRel, SupportedEnvironment)
{
  // This test runs in the test process itself, so a YES inherited from the caller would turn every
  // expected 0 into 1.
  unsetenv("ZOR_SKIP_VERSIONCHECK");
  // Kind 1 is checked against the database releases and kind 3 against the system names; other
  // kinds and a null text give 0. "7201" passes because only its first three characters are
  // compared with "720".
  struct Case {
    int kind;
    const char* text;
    int len;
    int want;
  } cases[] = {
    {1, "720", 3, 1}, {1, "732", 3, 1}, {1, "712", 3, 0}, {1, "7201", 4, 1},
    {1, "72", 2, 1},  // compared over the shorter length
    {3, "Linux 2.6", 9, 1}, {3, "Linux 5.15", 10, 1}, {3, "Linu", 4, 1},
    {3, "Windows", 7, 0}, {2, "720", 3, 0}, {4, "Linux", 5, 0}, {1, nullptr, 3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zorrelCheckSupported(c.kind, c.text, c.len), c.want)
        << c.kind << " " << (c.text ? c.text : "null");

  // Only the exact text YES switches the check off, and it is read anew at each call: lower case
  // or a trailing blank leaves the check on.
  setenv("ZOR_SKIP_VERSIONCHECK", "YES", 1);
  EXPECT_EQ(zorrelCheckSupported(1, "999", 3), 1);
  EXPECT_EQ(zorrelCheckSupported(3, "Windows", 7), 1);
  setenv("ZOR_SKIP_VERSIONCHECK", "yes", 1);
  EXPECT_EQ(zorrelCheckSupported(1, "999", 3), 0);
  setenv("ZOR_SKIP_VERSIONCHECK", "YES ", 1);
  EXPECT_EQ(zorrelCheckSupported(1, "999", 3), 0);
  unsetenv("ZOR_SKIP_VERSIONCHECK");
}

TEST(ZorRel, InfoOutParameters)
{
  const char *release = nullptr, *variant = nullptr, *client = nullptr, *system = nullptr,
             *time = nullptr, *servers = nullptr, *dblib = nullptr;
  const char* const* dbs = nullptr;
  const char* const* oss = nullptr;
  char** lines = nullptr;
  int patch_no = -1, count = -1;
  EXPECT_EQ(zorrelGetInfoEx(16, &release, &variant, &client, &system, &time, &patch_no, &dbs,
                            &servers, &oss, &lines, &count, &dblib), 0);
  EXPECT_STREQ(release, "721");
  EXPECT_STREQ(variant, "721_REL");
  EXPECT_STREQ(client, "");
  EXPECT_STREQ(system, "Linux GNU SLES-9 x86_64 cc4.1.2 ");
  EXPECT_STREQ(time, "Feb 26 2018 21:07:32");
  EXPECT_STREQ(dbs[0], "700");
  EXPECT_STREQ(dbs[9], "732");
  // Both lists end with a null pointer, here after ten releases and three systems, and so do the
  // patch lines at index count.
  EXPECT_EQ(dbs[10], nullptr);
  EXPECT_STREQ(oss[2], "Linux");
  EXPECT_EQ(oss[3], nullptr);
  EXPECT_EQ(lines[count], nullptr);
  // Every out-parameter that is not wanted may be null.
  EXPECT_EQ(zorrelGetInfo(&release, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
