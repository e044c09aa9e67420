// Unit tests of the old-format library: path operations, pattern matcher,
// permission text, error texts, checksum, free-space report, option parser.
#include "iaxxomuvl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// OldNormalizePath edits its argument in place, so it gets a writable copy with a terminating NUL.
// The result is read from that buffer, not from the returned pointer.
std::string Normalized(const char *in) {
  std::string s = in;
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  OldNormalizePath(buf.data());
  return buf.data();
}

TEST(OldPath, Normalize) {
  // A ".." takes away the component before it only when another one stands in front: "x/a/../b"
  // becomes "x/b", but "a/../b" and "/a/../b" stay. After a ".." that has to stay, later ones stay
  // too, as in "a/../b/c/../d". The final slash goes from "ab/" but not from "a/".
  const struct {
    const char *in, *out;
  } cases[] = {
      {"D:\\dir\\\\sub\\", "D:/dir/sub"},
      {"x/a/../b", "x/b"},
      {"a/../b", "a/../b"},
      {"/a/../b", "/a/../b"},
      {"a/../b/c/../d", "a/../b/c/../d"},
      {"./a/./b/", "a/b"},
      {"a/.", "a"},
      {"/.x/..y", "/.x/..y"},
      {"ab/", "ab"},
      {"a/", "a/"},
      {"/", "/"},
      {"/../x", "/../x"},
      {"D:/../x", "D:/../x"},
      {"x/a/b/../../c", "x/c"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Normalized(c.in), c.out) << c.in;
  EXPECT_EQ(OldNormalizePath(nullptr), nullptr);
}

TEST(OldPath, Join) {
  char out[64];
  EXPECT_STREQ(OldJoinPath("/tmp/out/", "d/f", out, sizeof out), "/tmp/out/d/f");
  // An absolute name wins over the base; with a null or empty base the normalized name stands
  // alone.
  EXPECT_STREQ(OldJoinPath("/tmp/out", "/abs/f", out, sizeof out), "/abs/f");
  EXPECT_STREQ(OldJoinPath(nullptr, "a/./b", out, sizeof out), "a/b");
  EXPECT_STREQ(OldJoinPath("", "a", out, sizeof out), "a");
  // With equal drives the name is joined below the base, with different drives the name wins, and
  // a base without a drive takes over the drive of the name.
  EXPECT_STREQ(OldJoinPath("C:/base", "C:x", out, sizeof out), "C:/base/x");
  EXPECT_STREQ(OldJoinPath("D:/base", "C:x", out, sizeof out), "C:x");
  EXPECT_STREQ(OldJoinPath("/base", "C:x", out, sizeof out), "C:/base/x");
  // base + '/' + name must stay below the size.
  EXPECT_STREQ(OldJoinPath("abc", "de", out, 7), "abc/de");
  EXPECT_EQ(OldJoinPath("abc", "def", out, 7), nullptr);
  EXPECT_EQ(OldJoinPath("abcdefg", "d", out, 7), nullptr);
  EXPECT_EQ(OldJoinPath("a", nullptr, out, sizeof out), nullptr);
  EXPECT_EQ(OldJoinPath("a", "b", nullptr, 10), nullptr);
}

TEST(OldPath, SplitAndRelative) {
  // dir starts as a non-null dummy, so the check below proves that the call stores null. Null
  // means that the path has no directory part, while "" stands for the root in "/f".
  char *dir = reinterpret_cast<char *>(1), *file = nullptr;
  ASSERT_EQ(OldSplitPath("f", &dir, &file), 1);
  EXPECT_EQ(dir, nullptr);
  EXPECT_STREQ(file, "f");
  free(file);
  ASSERT_EQ(OldSplitPath("/f", &dir, &file), 1);
  EXPECT_STREQ(dir, "");
  EXPECT_STREQ(file, "f");
  // Both parts are separate heap strings that the caller has to free.
  free(dir);
  free(file);
  ASSERT_EQ(OldSplitPath("a\\b/c", &dir, &file), 1);
  EXPECT_STREQ(dir, "a\\b");
  EXPECT_STREQ(file, "c");
  free(dir);
  free(file);
  EXPECT_EQ(OldSplitPath(nullptr, &dir, &file), 0);

  EXPECT_STREQ(OldRelativePath("."), "");
  EXPECT_STREQ(OldRelativePath("/a/b"), "a/b");
  EXPECT_STREQ(OldRelativePath("/usr/a//b"), "usr/a/b");
  std::string longPath(400, 'x');
  // A result that is too long is cut to 255 characters, with no error.
  EXPECT_EQ(strlen(OldRelativePath(longPath.c_str())), 255u);

  std::string s = "a,b,,c,";
  OldRemoveCommas(s);
  EXPECT_EQ(s, "abc");
}

TEST(OldPattern, Match) {
  // A backslash makes the next character literal, and one at the end of the pattern never matches.
  // Range ends may come in either order, so "[z-a]" holds m, while a set without its closing
  // bracket fails. The long row of a's against many stars would keep a matcher busy for very long
  // if it tried every way to split the text.
  const struct {
    const char *text, *pattern;
    bool match;
  } cases[] = {
      {"m", "[z-a]", true},       {"m", "[a-l]", false},     {"*", "\\*", true},
      {"a", "\\*", false},        {"abc", "\\", false},      {"ab", "ab\\", false},
      {"abc", "a*", true},        {"abc", "*c", true},       {"abc", "*b", false},
      {"abc", "a?c", true},       {"ac", "a?c", false},      {"", "", true},
      {"", "*", true},            {"", "**", true},          {"a", "", false},
      {"x", "x**", true},         {"b", "[]b]", false},      {"b", "[ab", false},
      {"b", "[a-", false},        {"-", "[a-]", false},      {"c", "[ab-z]", true},
      {"arch1.x", "arch*.x", true}, {"arch1.y", "arch*.x", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*c", false},
      {"dir/old.x", "dir/*.x", true}, {"ABC", "abc", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(OldPatternMatch(c.text, c.pattern) != 0, c.match) << c.text << " / " << c.pattern;
}

TEST(OldListing, ModeString) {
  EXPECT_STREQ(OldModeString(0x4000 | 0755), "drwxr-xr-x");
  EXPECT_STREQ(OldModeString(04755), "-rwsr-xr-x");
  // The sticky bit shows as s in the last place, where ls would print t.
  EXPECT_STREQ(OldModeString(01777), "-rwxrwxrws");
  // The set-group bit shows as s even though the group has no execute right.
  EXPECT_STREQ(OldModeString(02600), "-rw---s---");
  EXPECT_STREQ(OldModeString(0), "----------");
}

std::string Message(int code, const char *arg, int err) {
  int c = -1;
  char *msg = nullptr;
  errno = err;
  OldSetError(&c, &msg, code, arg);
  EXPECT_EQ(c, code);
  std::string s = msg ? msg : "<none>";
  free(msg);
  return s;
}

TEST(OldErrors, Texts) {
  EXPECT_EQ(Message(13, "a.x", 0), "can't decompress a.x");
  // Code 1 puts the system's text on a second line after the name; code 4 puts it in front of the
  // name.
  EXPECT_EQ(Message(1, "d/e", ENOENT), "can't create directory d/e\n" + std::string(strerror(ENOENT)));
  EXPECT_EQ(Message(4, "a.x", ENOENT), std::string(strerror(ENOENT)) + " a.x");
  // errno 0 never reads as "Success".
  EXPECT_EQ(Message(4, "a.x", 0), "archive is damaged or truncated: a.x");
  EXPECT_EQ(Message(29, "f", 0), "can't open for writing: f");
  EXPECT_EQ(Message(34, "report\n", 0), "report\n");
  EXPECT_EQ(Message(0, nullptr, 0), "<none>");
  EXPECT_EQ(Message(32, nullptr, 0), "<none>");
  EXPECT_EQ(Message(40, "x", 0), "x");
  EXPECT_EQ(Message(12, nullptr, 0), "format error in header");
  EXPECT_EQ(Message(37, "a.x", 0),
            "Archive seems to be corrupt (more bytes requested for decompress than are left in "
            "the archive); archive is a.x");
  int code = 0;
  // The place for the message may be null; the code is still stored.
  OldSetError(&code, nullptr, 5, nullptr);
  EXPECT_EQ(code, 5);
}

TEST(OldChecksum, Crc) {
  uint64_t crc = 0;
  OldCrcUpdate(reinterpret_cast<const unsigned char *>("123456789"), 9, &crc);
  EXPECT_EQ(crc, 0x2dfd2d88u);
  crc = 0;
  OldCrcUpdate(reinterpret_cast<const unsigned char *>("1234"), 4, &crc);
  // The running value is passed by pointer and carried on, so 4 and then 5 bytes give the same
  // result as all 9 at once.
  OldCrcUpdate(reinterpret_cast<const unsigned char *>("56789"), 5, &crc);
  EXPECT_EQ(crc, 0x2dfd2d88u);

  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  std::string data(10000, 'q');
  fwrite(data.data(), 1, data.size(), f);
  // The position is at the end after writing. Going back flushes the data and lets the stream be
  // read from its start.
  rewind(f);
  uint64_t expect = 0;
  OldCrcUpdate(reinterpret_cast<const unsigned char *>(data.data()), data.size(), &expect);
  EXPECT_EQ(OldFileCrc(f), expect);
  fclose(f);
}

TEST(OldListing, SpaceTableAndReport) {
  OldSpaceTable t{};
  ASSERT_EQ(OldSpaceTableNew(&t), 1);
  EXPECT_EQ(t.count, 1u);
  EXPECT_STREQ(t.rows[0].name, ".");
  for (int i = 0; i < 45; ++i) {
    // Growing only makes room for one more row. The caller fills rows[count] and raises count
    // itself, so this call has to come before each new row.
    ASSERT_EQ(OldSpaceTableGrow(&t), 1);
    t.rows[t.count].name = strdup("dir");
    t.rows[t.count].kbytes = i;
    ++t.count;
  }
  EXPECT_GT(t.capacity, t.count);
  char *report = OldSpaceReport(&t, 1);
  ASSERT_NE(report, nullptr);
  std::string r = report;
  free(report);
  // rfind with position 0 can match only at the start, so this tests for a prefix without
  // searching the whole report.
  EXPECT_EQ(r.rfind("The extraction failed due to missing free space:\n    0 KBytes missing on .\n", 0),
            0u);
  EXPECT_NE(r.find("    44 KBytes missing on dir\n"), std::string::npos);
  // Reset drops the added rows and leaves the single "." row, with the table still usable. Clear,
  // further down, leaves nothing to report, so the report is then null, as for a null table.
  OldSpaceTableReset(&t);
  EXPECT_EQ(t.count, 1u);
  report = OldSpaceReport(&t, 0);
  EXPECT_STREQ(report, "The extraction requires the following free space:\n    0 KBytes on .\n");
  free(report);
  OldSpaceTableClear(&t);
  EXPECT_EQ(OldSpaceReport(&t, 0), nullptr);
  EXPECT_EQ(OldSpaceReport(nullptr, 0), nullptr);
}

// One command line without the program name, with the expected return value and error code; the
// code is 0 on success.
struct ParseCase {
  std::vector<const char *> words;
  int result;
  int code;
};

TEST(OldOptions, ParseChecks) {
  // In {"-R", "-x"} the -x is consumed as the value of -R, so no command is left and the code is
  // 23. Modes are octal, so "9" is refused and "755" is taken. The s letter is accepted with -t
  // but not with -d.
  const ParseCase cases[] = {
      {{"-tv"}, 1, 0},
      {{}, 0, 23},
      {{"-R", "-x"}, 0, 23},
      {{"-x", "-C", "d"}, 0, 25},
      {{"-c", "-C", "d", "-P"}, 0, 24},
      {{"-x", "-T", "f"}, 0, 26},
      {{"-x", "-X", "f"}, 0, 27},
      {{"-t", "-R", "d"}, 0, 33},
      {{"-d", "-R", "d"}, 0, 33},
      {{"-ds"}, 0, 35},
      {{"-ts"}, 1, 0},
      {{"-c"}, 0, 30},
      {{"-c", "name"}, 1, 0},
      {{"-x", "-p", "9"}, 0, 28},
      {{"-x", "-p", "755"}, 1, 0},
      {{"-xf", "a", "-f", "b"}, 0, 20},
      {{"-xf"}, 0, 21},
      {{"-xnopvalid"}, 0, 23},   // a whole word: no command letters in it
      {{"-t", "-crl", "-x"}, 1, 0},
  };
  for (const auto &c : cases) {
    std::vector<const char *> words = {"zormuv"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    OldArchiveContext *ctx = OldContextNew();
    ASSERT_NE(ctx, nullptr);
    // Starts at -1, so a case that expects 0 also proves that a successful parse stores the code.
    int code = -1;
    char *msg = nullptr;
    int r = OldParseOptions(static_cast<int>(words.size()), words.data(), ctx, &code, &msg);
    std::string all;
    for (const char *w : c.words) all += std::string(w) + " ";
    EXPECT_EQ(r, c.result) << all;
    EXPECT_EQ(code, c.code) << all;
    free(msg);
    OldContextFree(ctx);
  }
}

TEST(OldOptions, ParseValues) {
  const char *words[] = {"zormuv", "-t", "-f", "a,b/./c", "-manifest", "m.smf", "-pwd",
                         "secret", "-xnopvalid", "n1", "-", "-K", "k", "-vg"};
  OldArchiveContext *ctx = OldContextNew();
  int code = -1;
  char *msg = nullptr;
  ASSERT_EQ(OldParseOptions(14, words, ctx, &code, &msg), 1);
  // The x in -xnopvalid does not count as a command letter, so -t stays in force.
  EXPECT_EQ(ctx->command, 't');
  // The comma is removed and the rest normalized: "a,b/./c" becomes "ab/./c" and then "ab/c".
  EXPECT_STREQ(ctx->archiveName, "ab/c");
  EXPECT_EQ(ctx->noPathValidation, 'n');
  EXPECT_NE(ctx->protection, nullptr);
  EXPECT_EQ(ctx->verbose, 'v');
  EXPECT_EQ(ctx->ignoreCase, 'g');
  EXPECT_EQ(ctx->verify, 'V');
  // Only n1 is a name; the values of -manifest and -pwd are not.
  ASSERT_NE(ctx->includeList, nullptr);
  EXPECT_STREQ(ctx->includeList->name, "n1");
  EXPECT_EQ(ctx->includeList->next, nullptr);
  // A relative name is resolved against the working directory kept in the context.
  std::string resolved = std::string(ctx->workDir) + "/n1";
  EXPECT_EQ(ctx->includeList->resolvedPath, resolved);
  OldContextFree(ctx);

  const char *plain[] = {"zormuv", "-x"};
  ctx = OldContextNew();
  ASSERT_EQ(OldParseOptions(2, plain, ctx, &code, &msg), 1);
  EXPECT_STREQ(ctx->archiveName, OLD_DEFAULT_ARCHIVE);
  OldContextFree(ctx);

  // A value that begins with '-' leaves the place empty and is consumed.
  char *place = nullptr;
  // index points at the option word itself, and its value is looked for in the next word. From 1
  // the call consumes "-x" and moves to 2; from 2, the last of three words, nothing follows and it
  // fails.
  int index = 1;
  const char *v[] = {"zormuv", "-R", "-x"};
  EXPECT_EQ(OldTakeOptionValue(&place, "R-option", &index, 3, v, &code, &msg), 1);
  EXPECT_EQ(place, nullptr);
  EXPECT_EQ(index, 2);
  index = 2;
  EXPECT_EQ(OldTakeOptionValue(&place, "R-option", &index, 3, v, &code, &msg), 0);
  EXPECT_EQ(code, 21);
  EXPECT_STREQ(msg, "option without filename specified R-option");
  free(msg);
}

TEST(OldEntries, IncludeMatchAndJoinFailure) {
  OldArchiveContext *ctx = OldContextNew();
  OldEntry *e = OldEntryNew("dir/sub", "/base");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->resolvedPath, "/base/dir/sub");
  // The context takes the entry over and releases it in OldContextFree, so the test does not free
  // it.
  OldAddInclude(ctx, e);
  // An entry matches itself and whatever lies below it. The character after the common part has to
  // be a slash, so "subx" does not match, and neither does the parent directory.
  EXPECT_TRUE(OldIncludeMatch(ctx->includeList, "/base/dir/sub"));
  EXPECT_TRUE(OldIncludeMatch(ctx->includeList, "/base/dir/sub/f"));
  EXPECT_FALSE(OldIncludeMatch(ctx->includeList, "/base/dir/subx"));
  EXPECT_FALSE(OldIncludeMatch(ctx->includeList, "/base/dir"));
  OldContextFree(ctx);

  std::string longName(5000, 'n');
  errno = 0;
  EXPECT_EQ(OldEntryNew(longName.c_str(), "/base"), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);

  // Failed names do not end the parsing; a later failure replaces their
  // message (the earlier one is released, as the leak check sees).
  const char *words[] = {"zormuv", longName.c_str(), longName.c_str(), "-f"};
  // The same words are parsed twice. With 3 only the two overlong names are seen and the missing
  // command is reported; with 4 the final -f lacks its value, which is reported instead.
  for (int n : {3, 4}) {
    ctx = OldContextNew();
    int code = -1;
    char *msg = nullptr;
    EXPECT_EQ(OldParseOptions(n, words, ctx, &code, &msg), 0);
    EXPECT_EQ(code, n == 3 ? 23 : 21);
    EXPECT_STREQ(msg, n == 3 ? "first specify the command"
                             : "option without filename specified f-option");
    free(msg);
    OldContextFree(ctx);
  }
}

}  // namespace

namespace {

// Runs in a fresh temporary working directory, restored afterwards.
class OldRunTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Saved before the change of directory, since TearDown needs it to get back.
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    char tmpl[] = "/tmp/oldrunXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    FILE *f = fopen("a.x", "wb");
    ASSERT_NE(f, nullptr);
    // The tests rely on the third field as the octal mode and the sixth as the modification time:
    // d/e gets 0640 and 2000.
    fputs("# test\nD d 755 0 0 1000\nF d/e 640 0 0 2000\nF d/f 644 0 0 3000 0\n#\n", f);
    fclose(f);
  }
  void TearDown() override {
    // Leaves the directory before deleting it, so that the process does not stand in a removed one
    // and later tests start from the old place.
    ASSERT_EQ(chdir(saved_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  static bool Exists(const char *p) { return access(p, F_OK) == 0; }

  char saved_[4096];
  std::string dir_;
};

// Progress callback; user is the vector given to the driver, and the path is copied into it.
void Collect(void *user, const OldProgressInfo *info) {
  static_cast<std::vector<std::string> *>(user)->push_back(info->path);
}

TEST_F(OldRunTest, ExtractSimpleAndIgnoreCase) {
  int code = -1;
  char *msg = nullptr;
  // The counter is global and may already hold files from earlier runs, so only the difference is
  // checked. It is 2 because the directory d is not counted.
  unsigned long before = OldExtractedCount;
  ASSERT_EQ(OldArchiveExtractSimple("a.x", 0, &code, &msg), 1) << (msg ? msg : "");
  EXPECT_EQ(OldExtractedCount - before, 2u);
  struct stat st;
  ASSERT_EQ(stat("d/e", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtime, 2000);
  ASSERT_EQ(stat("d", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Creating files in a directory changes its date, so this holds only if the date of d is set
  // after its contents are written.
  EXPECT_EQ(st.st_mtime, 1000);

  ASSERT_EQ(OldArchiveExtractSimple("A.X", 1, &code, &msg), 1) << (msg ? msg : "");
  EXPECT_EQ(OldArchiveExtractSimple("A.X", 0, &code, &msg), 0);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(std::string(msg), std::string(strerror(ENOENT)) + " A.X");
  free(msg);
  // No name: the default archive, missing here.
  EXPECT_EQ(OldArchiveExtractSimple(nullptr, 0, &code, &msg), 0);
  EXPECT_EQ(std::string(msg), std::string(strerror(ENOENT)) + " DEFAULT.MUV");
  free(msg);
}

TEST_F(OldRunTest, ProgressAndSpaceRun) {
  std::vector<std::string> seen;
  const char *words[] = {"zormuv", "-d", "-f", "a.x"};
  int code = -1;
  char *msg = nullptr;
  ASSERT_EQ(OldArchiveMain(4, words, Collect, &seen, &code, &msg), 1);
  ASSERT_EQ(seen.size(), 2u);
  // Progress reports the full path, built from the working directory, and only for the two files,
  // not for d.
  EXPECT_EQ(seen[0], dir_ + "/d/e");
  EXPECT_FALSE(Exists("d"));

  OldSpaceTable missing{};
  ASSERT_EQ(OldSpaceTableNew(&missing), 1);
  const char *space[] = {"zormuv", "-xs"};
  ASSERT_EQ(OldArchiveExtractSpace(2, space, nullptr, nullptr, "a.x", &missing, &code, &msg), 1);
  // The table came in with its "." row; a run with enough space leaves it empty.
  EXPECT_EQ(missing.count, 0u);
  EXPECT_TRUE(Exists("d/f"));
  // Only extraction acts.
  const char *list[] = {"zormuv", "-ts"};
  // The archive named here does not exist, yet the call succeeds, so with -t it is not even
  // opened.
  ASSERT_EQ(OldArchiveExtractSpace(2, list, nullptr, nullptr, "missing.x", &missing, &code, &msg),
            1);
  OldSpaceTableClear(&missing);
}

}  // namespace
