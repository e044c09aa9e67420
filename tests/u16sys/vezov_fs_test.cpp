// File-system and process wrappers against the real system: names beyond
// the BMP on disk, directory listings against Python, arguments that do not
// fit, getcwd, strftime and dlerror.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "u16sys_common.h"
#include "vezov.h"

using namespace u16sys;

namespace {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/u16sysXXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { RunCommand("rm -rf '" + path_ + "'"); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A UTF-16 path of exactly n UTF-8 bytes below dir ("dir/aaaa...").
std::u16string PathOfBytes(const std::string& dir, size_t n) {
  std::string p = dir + "/";
  p += std::string(n - p.size(), 'a');
  return U16(p);
}

}  // namespace

// An unnamed file (O_TMPFILE) takes the mode argument as O_CREAT does: with
// no umask in the way the file has exactly the bits asked for, whatever a
// register held; linked into the directory it keeps them.
TEST(VezovFs, TmpfileTakesItsMode) {
  TempDir dir;
  const mode_t saved = umask(0);
  const mode_t modes[] = {0640, 0600, 0604, 0751, 0};
  for (mode_t m : modes) {
    int fd = openU16(U16(dir.path()).c_str(), O_TMPFILE | O_RDWR, m);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
      umask(saved);
      GTEST_SKIP() << "no unnamed files in " << dir.path();
    }
    ASSERT_GE(fd, 0) << std::oct << m << ": " << strerror(errno);
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(st.st_mode & 07777, m) << std::oct << m;
    if (m == 0751) {
      const std::string name = dir.path() + "/linked";
      ASSERT_EQ(0, linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH)) << strerror(errno);
      ASSERT_EQ(0, stat(name.c_str(), &st));
      EXPECT_EQ(st.st_mode & 07777, m);
    }
    close(fd);
  }
  // The named forms as before: O_CREAT with its mode, a plain open without.
  int fd = openU16(U16(dir.path() + "/named").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0604);
  ASSERT_GE(fd, 0);
  close(fd);
  fd = openU16(U16(dir.path() + "/named").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(0, fstat(fd, &st));
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  close(fd);
  umask(saved);
}

// Names with accents, CJK, a character beyond U+FFFF (a surrogate pair in
// UTF-16) are created through the wrappers and listed by Python: the bytes
// on disk are plain UTF-8, and readdirU16/readdir_rU16 give the same set.
TEST(VezovFs, NonAsciiNamesRoundTripThroughDisk) {
  TempDir dir;
  const std::vector<std::string> names = {"plain", "\xc3\xa4rger", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                                          "smile\xf0\x9f\x98\x80x", "\xf0\x90\x8d\x88-gothic"};
  for (size_t i = 0; i < names.size(); ++i) {
    std::u16string p = U16(dir.path() + "/" + names[i]);
    if (i % 2 == 0) {
      ASSERT_EQ(0, mkdirU16(p.c_str(), 0755)) << names[i];
    } else {
      int fd = openU16(p.c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0) << names[i];
      close(fd);
    }
    EXPECT_EQ(0, accessU16(p.c_str(), F_OK)) << names[i];
  }
  // Python's view of the directory, one name per line as escaped UTF-8.
  std::string listed = Python("import os\nfor n in sorted(os.listdir(\"" + dir.path() +
                              "\")): print(n.encode(\"utf-8\",\"surrogateescape\").hex())");
  std::set<std::string> fromPython;
  size_t start = 0;
  while (start < listed.size()) {
    size_t nl = listed.find('\n', start);
    std::string hex = listed.substr(start, nl - start);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    fromPython.insert(bytes);
    start = nl + 1;
  }
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), fromPython);

  std::u16string d16 = U16(dir.path());
  for (int reentrant = 0; reentrant < 2; ++reentrant) {
    DIR* d = opendirU16(d16.c_str());
    ASSERT_NE(nullptr, d);
    std::set<std::string> fromWrapper;
    for (;;) {
      dirent_U16* e;
      dirent_U16 entry;
      if (reentrant) {
        ASSERT_EQ(0, readdir_rU16(d, &entry, &e));
      } else {
        e = readdirU16(d);
      }
      if (e == nullptr) break;
      std::string n = Utf8(e->d_name);
      struct stat st;
      ASSERT_EQ(0, stat((dir.path() + "/" + n).c_str(), &st)) << n;
      EXPECT_EQ(st.st_ino, e->d_ino);
      if (n != "." && n != "..") fromWrapper.insert(n);
    }
    closedir(d);
    EXPECT_EQ(fromPython, fromWrapper) << "reentrant=" << reentrant;
  }

  // rename, chmod and remove reach the same names.
  std::u16string from = U16(dir.path() + "/smile\xf0\x9f\x98\x80x");
  std::u16string to = U16(dir.path() + "/\xf0\x9f\x98\x81");
  ASSERT_EQ(0, renameU16(from.c_str(), to.c_str()));
  ASSERT_EQ(0, chmodU16(to.c_str(), 0600));
  struct stat st;
  ASSERT_EQ(0, stat((dir.path() + "/\xf0\x9f\x98\x81").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(0, removeU16(to.c_str()));
  EXPECT_NE(0, access((dir.path() + "/\xf0\x9f\x98\x81").c_str(), F_OK));

  FILE* f = fopenU16(U16(dir.path() + "/\xc3\xa4rger").c_str(), u"w");
  ASSERT_NE(nullptr, f);
  fclose(f);
}

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Names on disk that are not UTF-8 are reported one by one. readdirU16
// passes over them with errno EILSEQ, so the usual loop that ends at the
// first null lists every good name, before and after the bad ones;
// readdir_rU16 returns EILSEQ for each and goes on at the next call.
TEST(VezovFs, InvalidNameOnDiskIsReportedAndPassedOver) {
  TempDir dir;
  const std::vector<std::string> bad = {"bad\xff", "\xfe", "x\xC0\xAFy"};
  std::set<std::u16string> good = {u".", u"..", u"a", u"b\u00e4", u"z\U0001F600"};
  for (const std::string& n : bad) {
    int fd = open((dir.path() + "/" + n).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  for (const std::u16string& n : good) {
    if (n == u"." || n == u"..") continue;
    int fd = openU16(U16(dir.path() + "/" + Utf8(n.c_str())).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  {
    DIR* d = opendirU16(U16(dir.path()).c_str());
    ASSERT_NE(nullptr, d);
    ReportCapture capture;
    std::set<std::u16string> listed;
    errno = 0;
    int calls = 0;
    while (dirent_U16* e = readdirU16(d)) {
      listed.insert(e->d_name);
      ASSERT_LT(++calls, 20);
    }
    int err = errno;
    closedir(d);
    EXPECT_EQ(good, listed);
    EXPECT_EQ(EILSEQ, err) << "errno tells that a name was passed over";
    EXPECT_EQ(bad.size(), Count(g_reports, "readdirU16 encountered invalid UTF-8")) << g_reports;
  }
  {
    DIR* d = opendirU16(U16(dir.path()).c_str());
    ASSERT_NE(nullptr, d);
    ReportCapture capture;
    std::set<std::u16string> listed;
    size_t failures = 0;
    for (int i = 0; i < 20; ++i) {
      dirent_U16 entry;
      dirent_U16* e = &entry;
      int rc = readdir_rU16(d, &entry, &e);
      if (rc == EILSEQ) {
        EXPECT_EQ(nullptr, e);
        ++failures;
        continue;
      }
      ASSERT_EQ(0, rc);
      if (e == nullptr) break;
      listed.insert(e->d_name);
    }
    closedir(d);
    EXPECT_EQ(bad.size(), failures);
    EXPECT_EQ(good, listed);
    EXPECT_EQ(bad.size(), Count(g_reports, "readdir_rU16 encountered invalid UTF-8")) << g_reports;
  }
}

// The report of an invalid text decodes what comes before the bad bytes,
// four-byte forms included, and names the bad bytes themselves.
TEST(VezovFs, ConversionReportNamesTheBadBytesAfterFourByteForms) {
  const struct {
    const char* value;
    const char* bytes;     // the dump line of the offending bytes
    const char* context;   // the units read before them
  } cases[] = {
      {"ok\xF0\x9F\x98\x80x\xC0\xAFy", " c0 af", " 006f 006b d83d de00 0078"},
      {"\xF0\x90\x8D\x88\xF0\x9F\x41", " f0 9f", " d800 df48"},  // the bytes before the bad one
      {"a\xF4\x90\x80\x80", " f4", " 0061"},  // above U+10FFFF: the lead alone
      {"ab\xF0\x80\x80\xAF", " f0", " 0061 0062"},  // overlong: the lead alone
      {"\xF0\x9F\x98\x80\xF8", " f8", " d83d de00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("ZOR_FOURBYTE_TEST", c.value, 1);
    ReportCapture capture;
    errno = 0;
    EXPECT_EQ(nullptr, getenvU16(u"ZOR_FOURBYTE_TEST"));
    EXPECT_EQ(EILSEQ, errno);
    EXPECT_EQ(std::string::npos, g_reports.find("(but where?)")) << g_reports;
    size_t prev = g_reports.find("Characters previously read:");
    ASSERT_NE(std::string::npos, prev) << g_reports;
    // The offending bytes are the dump line before that text, the context
    // the one after it.
    size_t lineStart = g_reports.rfind('\n', prev - 2);
    std::string bytesLine = g_reports.substr(lineStart + 1, prev - lineStart - 2);
    size_t ctxStart = g_reports.find('\n', prev) + 1;
    std::string ctxLine = g_reports.substr(ctxStart, g_reports.find('\n', ctxStart) - ctxStart);
    EXPECT_EQ(0u, bytesLine.find(std::string(c.bytes) + " ")) << bytesLine;
    EXPECT_EQ(0u, ctxLine.find(std::string(c.context) + " ")) << ctxLine;
  }
  unsetenv("ZOR_FOURBYTE_TEST");
}

// Overlong forms on disk and in the environment ('/' as C0 AF or E0 80 AF,
// U+007F as C1 BF) are invalid: the wrappers report them and never hand
// back a name or value with a '/' (or any other character) that is not
// there.
TEST(VezovFs, OverlongFormsAreReportedNeverDecoded) {
  TempDir dir;
  const char* names[] = {"a\xC0\xAF" "b", "..\xC0\xAF..\xE0\x80\xAF" "etc", "\xC1\xBF", "ok\xC2\x80"};
  for (const char* n : names) {
    int fd = open((dir.path() + "/" + n).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << n;
    close(fd);
  }
  for (int reentrant = 0; reentrant < 2; ++reentrant) {
    SCOPED_TRACE(reentrant ? "readdir_rU16" : "readdirU16");
    DIR* d = opendirU16(U16(dir.path()).c_str());
    ASSERT_NE(nullptr, d);
    ReportCapture capture;
    int failures = 0;
    std::set<std::u16string> listed;
    for (int i = 0; i < 10; ++i) {   // six entries with . and ..
      dirent_U16 entry;
      dirent_U16* e = nullptr;
      errno = 0;
      if (reentrant) {
        int rc = readdir_rU16(d, &entry, &e);
        if (rc == EILSEQ) ++failures;
      } else {
        // Bad names are passed over: each leaves a report instead.
        e = readdirU16(d);
      }
      if (e != nullptr) listed.insert(e->d_name);
    }
    closedir(d);
    if (!reentrant) failures = static_cast<int>(Count(g_reports, "readdirU16 encountered invalid UTF-8"));
    EXPECT_EQ(3, failures);
    EXPECT_EQ((std::set<std::u16string>{u".", u"..", u"ok\u0080"}), listed);
    EXPECT_NE(std::string::npos, g_reports.find("encountered invalid UTF-8")) << g_reports;
    EXPECT_EQ(std::string::npos, g_reports.find("(but where?)")) << "the report names the offending bytes";
  }

  const struct {
    const char* value;
    const char16_t* want;   // null: refused
  } env[] = {
      {"..\xC0\xAF..\xE0\x80\xAF" "etc", nullptr},
      {"a\xC1\xBF", nullptr},
      {"\xE0\x9F\xBF", nullptr},
      {"..\xC2\x80\xE0\xA0\x80", u"..\u0080\u0800"},
  };
  for (const auto& c : env) {
    SCOPED_TRACE(c.value);
    setenv("ZOR_OVERLONG_TEST", c.value, 1);
    ReportCapture capture;
    errno = 0;
    ZOR_UTF16* v = getenvU16(u"ZOR_OVERLONG_TEST");
    if (c.want == nullptr) {
      EXPECT_EQ(nullptr, v);
      EXPECT_EQ(EILSEQ, errno);
      EXPECT_NE(std::string::npos, g_reports.find("getenvU16 encountered invalid UTF-8")) << g_reports;
    } else {
      ASSERT_NE(nullptr, v);
      EXPECT_EQ(std::u16string(c.want), std::u16string(v));
    }
  }
  unsetenv("ZOR_OVERLONG_TEST");
}

// A lone surrogate has no UTF-8 form; it is written as its three-byte
// pattern and an isolated pair order (low before high) is not joined.
TEST(VezovFs, UnpairedSurrogatesKeepThreeByteForm) {
  struct Case {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"a\xD83D", "61eda0bd"},
      {u"\xDE00z", "edb8807a"},
      {u"\xDE00\xD83D", "edb880eda0bd"},
      {u"\xD83D\xDE00", "f09f9880"},
  };
  for (const Case& c : cases) {
    char buf[16];
    ASSERT_EQ(0, vezovToUtf8(buf, c.text.c_str(), sizeof buf, "t", "b", "l"));
    EXPECT_EQ(c.bytes, Hex(buf, strlen(buf)));
  }
}

// Every path wrapper refuses an argument that leaves no room for the zero:
// it reports, sets ENAMETOOLONG and makes no call. One byte less passes
// without a report.
TEST(VezovFs, ArgumentsThatDoNotFitAreRefused) {
  TempDir dir;
  std::u16string tooLong = PathOfBytes(dir.path(), MAX_PATH_LN);
  std::u16string fits = PathOfBytes(dir.path(), MAX_PATH_LN - 1);
  std::u16string ok = U16(dir.path() + "/x");
  struct Case {
    const char* name;
    int (*call)(const std::u16string&, const std::u16string&);
  } cases[] = {
      {"mkdirU16", [](const std::u16string& p, const std::u16string&) { return mkdirU16(p.c_str(), 0700); }},
      {"chmodU16", [](const std::u16string& p, const std::u16string&) { return chmodU16(p.c_str(), 0700); }},
      {"chdirU16", [](const std::u16string& p, const std::u16string&) { return chdirU16(p.c_str()); }},
      {"accessU16", [](const std::u16string& p, const std::u16string&) { return accessU16(p.c_str(), F_OK); }},
      {"removeU16", [](const std::u16string& p, const std::u16string&) { return removeU16(p.c_str()); }},
      {"opendirU16",
       [](const std::u16string& p, const std::u16string&) { return opendirU16(p.c_str()) ? 0 : -1; }},
      {"dlopenU16",
       [](const std::u16string& p, const std::u16string&) { return dlopenU16(p.c_str(), RTLD_LAZY) ? 0 : -1; }},
      {"fopenU16",
       [](const std::u16string& p, const std::u16string&) { return fopenU16(p.c_str(), u"r") ? 0 : -1; }},
      {"openU16", [](const std::u16string& p, const std::u16string&) { return openU16(p.c_str(), O_RDONLY); }},
      {"renameU16", [](const std::u16string& p, const std::u16string& o) { return renameU16(p.c_str(), o.c_str()); }},
      {"renameU16", [](const std::u16string& p, const std::u16string& o) { return renameU16(o.c_str(), p.c_str()); }},
  };
  for (const Case& c : cases) {
    {
      ReportCapture capture;
      errno = 0;
      EXPECT_EQ(-1, c.call(tooLong, ok)) << c.name;
      EXPECT_EQ(ENAMETOOLONG, errno) << c.name;
      EXPECT_NE(std::string::npos, g_reports.find(std::string("Function ") + c.name + " :\nArray c"))
          << c.name << ": " << g_reports;
      EXPECT_NE(std::string::npos, g_reports.find("length MAX_PATH_LN is too small.")) << g_reports;
    }
    {
      ReportCapture capture;
      c.call(fits, ok);  // the kernel may refuse it; the wrapper does not
      EXPECT_EQ(std::string::npos, g_reports.find("is too small")) << c.name << ": " << g_reports;
    }
  }
}

// A command cut at its buffer's end would still run: the wrapper must not
// run it. The cut text would create the marker file.
TEST(VezovFs, CommandThatDoesNotFitIsNotRun) {
  TempDir dir;
  std::string marker = dir.path() + "/ran";
  std::string cmd = "touch " + marker + " #";
  std::string full = cmd + std::string(MAX_COMMAND_LN - cmd.size(), 'x');
  ReportCapture capture;
  errno = 0;
  EXPECT_EQ(-1, systemU16(U16(full).c_str()));
  EXPECT_EQ(ENAMETOOLONG, errno);
  EXPECT_NE(std::string::npos, g_reports.find("Array cstring length MAX_COMMAND_LN is too small.")) << g_reports;
  EXPECT_NE(0, access(marker.c_str(), F_OK));
  // One byte shorter runs.
  full.pop_back();
  EXPECT_EQ(0, systemU16(U16(full).c_str()));
  EXPECT_EQ(0, access(marker.c_str(), F_OK));
}

// A variable whose name is the cut text is never looked up.
TEST(VezovFs, EnvironmentNameThatDoesNotFitIsNotLookedUp) {
  std::string cut(MAX_ENV_LN - 1, 'V');
  setenv(cut.c_str(), "found", 1);
  ReportCapture capture;
  errno = 0;
  EXPECT_EQ(nullptr, getenvU16(U16(cut + "W").c_str()));
  EXPECT_EQ(ENAMETOOLONG, errno);
  EXPECT_NE(std::string::npos, g_reports.find("length MAX_ENV_LN is too small.")) << g_reports;
  ZOR_UTF16* v = getenvU16(U16(cut).c_str());
  EXPECT_EQ("found", Utf8(v));
  unsetenv(cut.c_str());
}

TEST(VezovFs, GetcwdGivesTheDirectoryOrRefusesSmallBuffers) {
  TempDir dir;
  std::string sub = dir.path() + "/\xe6\x97\xa5\xf0\x9f\x98\x80";
  ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdirU16(U16(sub).c_str()));
  std::u16string expect = U16(sub);

  ZOR_UTF16* own = getcwdU16(nullptr, MAX_PATH_LN);
  ASSERT_NE(nullptr, own);
  EXPECT_EQ(expect, std::u16string(own));
  free(own);

  ZOR_UTF16 buf[MAX_PATH_LN];
  EXPECT_EQ(buf, getcwdU16(buf, MAX_PATH_LN));
  EXPECT_EQ(expect, std::u16string(buf));
  // Exactly the units of the text leave no room for the zero.
  errno = 0;
  EXPECT_EQ(nullptr, getcwdU16(buf, expect.size()));
  EXPECT_EQ(ERANGE, errno);
  errno = 0;
  EXPECT_EQ(nullptr, getcwdU16(nullptr, expect.size()));
  EXPECT_EQ(ERANGE, errno);
  EXPECT_NE(nullptr, getcwdU16(buf, expect.size() + 1));
  // Counts whose byte or unit size does not fit in a size_t take any
  // directory: never a wrapped size that makes the directory "too long"
  // or a block smaller than what is decoded into it.
  for (size_t count : {SIZE_MAX / 3 + 2, SIZE_MAX / 2 + 2, SIZE_MAX}) {
    errno = 0;
    ZOR_UTF16* got = getcwdU16(nullptr, count);
    ASSERT_NE(nullptr, got) << count << " " << strerror(errno);
    EXPECT_EQ(expect, std::u16string(got));
    free(got);
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(buf, getcwdU16(buf, count)) << count << " " << strerror(errno);
    EXPECT_EQ(expect, std::u16string(buf));
  }
  ASSERT_EQ(0, chdir(old));
}

// strftimeU16 against Python's strftime on the same broken-down time.
TEST(VezovFs, StrftimeMatchesPython) {
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 12;
  t.tm_hour = 15;
  t.tm_min = 4;
  t.tm_sec = 5;
  t.tm_wday = 6;
  t.tm_yday = 345;
  const char* formats[] = {"%Y-%m-%d %H:%M:%S", "%A %B %j", "\xc3\xa4 %d \xf0\x9f\x98\x80 %y", "%%|%e|%I %p"};
  for (const char* fmt : formats) {
    std::string expect = Python(std::string("import time\nprint(time.strftime(\"") + fmt +
                                "\", (2026,12,12,15,4,5,5,346,0)), end=\"\")");
    ZOR_UTF16 out[MAX_TIMESTR_LN];
    size_t n = strftimeU16(out, MAX_TIMESTR_LN, U16(fmt).c_str(), &t);
    EXPECT_EQ(U16(expect).size(), n) << fmt;
    EXPECT_EQ(expect, Utf8(out)) << fmt;
    // A destination of exactly the text's units is too small.
    EXPECT_EQ(0u, strftimeU16(out, n, U16(fmt).c_str(), &t)) << fmt;
  }
  ZOR_UTF16 out[8];
  EXPECT_EQ(0u, strftimeU16(nullptr, 8, u"%Y", &t));
  ReportCapture capture;
  EXPECT_EQ(0u, strftimeU16(out, 8, U16(std::string(MAX_FORMATSTR_LN, 'x')).c_str(), &t));
  EXPECT_NE(std::string::npos, g_reports.find("Function strfctimeU16 :\nArray cformat length MAX_FORMATSTR_LN"))
      << g_reports;
}

TEST(VezovFs, DlerrorAndDlsymConvertText) {
  std::u16string missing = u"/nonexistent/\x00e4lib.so";
  EXPECT_EQ(nullptr, dlopenU16(missing.c_str(), RTLD_LAZY));
  ZOR_UTF16* err = dlerrorU16();
  ASSERT_NE(nullptr, err);
  EXPECT_NE(std::string::npos, Utf8(err).find("/nonexistent/\xc3\xa4lib.so")) << Utf8(err);
  EXPECT_EQ(nullptr, dlerrorU16());

  void* self = dlopenU16(nullptr, RTLD_LAZY);
  ASSERT_NE(nullptr, self);
  void* direct = dlsym(self, "getpid");
  ASSERT_NE(nullptr, direct);
  EXPECT_EQ(direct, dlsymU16(self, u"getpid"));
  EXPECT_EQ(nullptr, dlsymU16(self, nullptr));
  ReportCapture capture;
  EXPECT_EQ(nullptr, dlsymU16(self, U16(std::string(MAX_SYM_LN, 's')).c_str()));
  EXPECT_NE(std::string::npos, g_reports.find("Array cname length MAX_SYM_LN is too small.")) << g_reports;
  dlclose(self);
}

// Null arguments that the system function would dereference fail cleanly;
// where null has a meaning it is passed on.
TEST(VezovFs, NullArgumentsFailWithoutCrash) {
  struct Case {
    const char* name;
    int (*call)();
  } paths[] = {
      {"mkdirU16", []() { return mkdirU16(nullptr, 0700); }},
      {"chmodU16", []() { return chmodU16(nullptr, 0700); }},
      {"chdirU16", []() { return chdirU16(nullptr); }},
      {"accessU16", []() { return accessU16(nullptr, F_OK); }},
      {"removeU16", []() { return removeU16(nullptr); }},
      {"renameU16", []() { return renameU16(nullptr, u"x"); }},
      {"renameU16", []() { return renameU16(u"x", nullptr); }},
      {"openU16", []() { return openU16(nullptr, O_RDONLY); }},
      {"opendirU16", []() { return opendirU16(nullptr) ? 0 : -1; }},
      {"fopenU16", []() { return fopenU16(nullptr, u"r") ? 0 : -1; }},
  };
  for (const Case& c : paths) {
    errno = 0;
    EXPECT_EQ(-1, c.call()) << c.name;
    EXPECT_EQ(EFAULT, errno) << c.name;
  }
  void* self = dlopenU16(nullptr, RTLD_LAZY);
  EXPECT_NE(nullptr, self);
  if (self) dlclose(self);
  EXPECT_NE(0, systemU16(nullptr));  // a shell is there
  errno = 0;
  EXPECT_EQ(nullptr, fopenU16(u"/dev/null", nullptr));
  EXPECT_EQ(EINVAL, errno);
  errno = 0;
  EXPECT_EQ(-1, putenvU16(nullptr));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(nullptr, getenvU16(nullptr));
}

// The shorter limits of the other wrappers: a text of exactly the limit's
// bytes is refused with the report naming the limit; one byte less is not
// (not tried for host names: the lookup would go out to DNS).
TEST(VezovFs, ShortLimitsAreReported) {
  struct Case {
    const char* limit;
    size_t bytes;
    bool (*refused)(const std::u16string&);
    bool tryShorter = true;
  } cases[] = {
      {"MAX_MODE_LN", MAX_MODE_LN,
       [](const std::u16string& t) { return fopenU16(u"/dev/null", t.c_str()) == nullptr; }},
      {"MAX_SERVNAME_LN", MAX_SERVNAME_LN,
       [](const std::u16string& t) { return getservbynameU16(t.c_str(), u"tcp") == nullptr; }},
      {"MAX_HOSTNAME_LN", MAX_HOSTNAME_LN,
       [](const std::u16string& t) { return gethostbynameU16(t.c_str()) == nullptr; }, false},
      {"MAX_SYM_LN", MAX_SYM_LN, [](const std::u16string& t) { return dlsymU16(RTLD_DEFAULT, t.c_str()) == nullptr; }},
  };
  for (const Case& c : cases) {
    // Two-byte characters, so the cut would fall on a character boundary.
    std::u16string text(c.bytes / 2, u'\x00e9');
    if (c.bytes % 2) text += u'r';
    ReportCapture capture;
    errno = 0;
    EXPECT_TRUE(c.refused(text)) << c.limit;
    EXPECT_EQ(ENAMETOOLONG, errno) << c.limit;
    EXPECT_NE(std::string::npos, g_reports.find(std::string("length ") + c.limit + " is too small.")) << g_reports;
    if (!c.tryShorter) continue;
    g_reports.clear();
    text.pop_back();
    c.refused(text);
    EXPECT_EQ(std::string::npos, g_reports.find("is too small")) << c.limit << ": " << g_reports;
  }
}

// Above level 15 a successful open writes the file-operation line.
TEST(VezovFs, OpenWritesFileOperationLine) {
  ReportCapture capture(U16_TRACE_HIGH);
  FILE* f = fopenU16(u"/dev/null", u"r");
  ASSERT_NE(nullptr, f);
  int fd = openU16(u"/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_NE(std::string::npos, g_reports.find("fopenU16 \"/dev/null\" (fileno 0x")) << g_reports;
  char line[64];
  snprintf(line, sizeof line, "openU16 \"/dev/null\" (fileno 0x%x)", static_cast<unsigned>(fd));
  EXPECT_NE(std::string::npos, g_reports.find(line)) << g_reports;
  fclose(f);
  close(fd);
  g_reports.clear();
  u16_trace_level = U16_TRACE_MEDIUM;
  fd = openU16(u"/dev/null", O_RDONLY);
  close(fd);
  EXPECT_EQ(std::string::npos, g_reports.find("openU16")) << g_reports;
}

// As an unprivileged user the wrappers report the system's refusals.
TEST(VezovFs, UnprivilegedUserGetsSystemRefusals) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  std::string file = dir.path() + "/\xc3\xa4";
  int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(10);
    std::u16string f16 = U16(file);
    if (accessU16(f16.c_str(), R_OK) != 0) _exit(11);
    if (accessU16(f16.c_str(), W_OK) != -1 || errno != EACCES) _exit(12);
    if (openU16(f16.c_str(), O_WRONLY) != -1 || errno != EACCES) _exit(13);
    if (mkdirU16(U16(dir.path() + "/\xe6\x97\xa5").c_str(), 0700) != -1 || errno != EACCES) _exit(14);
    if (removeU16(f16.c_str()) != -1 || errno != EACCES) _exit(15);
    if (chmodU16(f16.c_str(), 0777) != -1 || errno != EPERM) _exit(16);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}
