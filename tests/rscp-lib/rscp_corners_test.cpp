// Code-page library corners, one table of cases per family: the activation
// cache against the copy/substitute refusal and the caller's language, the
// TCP0C dump on a caller's path, look-ups after a start-up without memory,
// the flat code-page file that is no regular file or has no proper page
// name, converter objects without a page, the simple calls after the
// library's finish, the partner look-ups' trace lines, the table builders'
// range checks and their refusals without an image, a table or bytes, the
// TCP0I and mbc_copy numbers, row entries before start-up, and a TCPDB.DAT
// with a byte-order mark. Each case runs in a child process (the library keeps process-wide
// state, and a fault must fail the case, not the whole binary).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscpcact.h"
#include "rscpccc.h"
#include "rscpdl.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"
#include "rscplang.h"
#include "rscptab.h"

namespace {

/* Runs body in a child with a bound on its time; the child's exit code is
 * the number of the first check that failed (0: all held). A child that is
 * killed (a crash, or the alarm of a call that blocks) fails the case. */
struct Child {
  // Exit code of the child, or 1000 plus the signal number if it was killed. Exit codes end at
  // 255, so the two ranges cannot meet.
  int status = 0;
  bool exited = false;
  std::string err;
};

// Forks, runs body in the child and hands its result back as an exit code. What the child writes
// to standard error goes to a temporary file, which the parent reads into err once the child has
// ended, so a failing case can show the check's text. The parent's own library state is not
// touched by the body.
Child runChild(const std::function<int()>& body, unsigned seconds = 20)
{
  Child r;
  char tmpl[] = "/tmp/rscpcornerXXXXXX";
  int fd = mkstemp(tmpl);
  // Text still buffered at the fork would exist in both processes, and the child could write it a
  // second time, into the file whose lines a test may count.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    // The default action of SIGALRM ends the process, so a blocked call shows up as status 1014
    // (1000 + 14) and not as a test run that hangs.
    alarm(seconds);
    // Redirects the descriptor itself, so output of the library that goes to descriptor 2 is
    // caught along with the messages of CHECK.
    dup2(fd, 2);
    // _exit skips the exit handlers and destructors copied from the parent. With a normal exit the
    // child could run the parent's clean-up too, such as that of a TempDir that is still in use.
    _exit(body());
  }
  int ws = 0;
  // Waiting comes before reading: the file is complete after the child's end.
  waitpid(pid, &ws, 0);
  r.exited = WIFEXITED(ws);
  r.status = r.exited ? WEXITSTATUS(ws) : 1000 + WTERMSIG(ws);
  // A fresh open by name starts at the beginning. The descriptor fd shares its file offset with
  // the child and stands wherever the child stopped writing.
  std::ifstream in(tmpl);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  close(fd);
  unlink(tmpl);
  return r;
}

// Leaves the enclosing function or lambda with n, so it fits in bodies that return int. n must lie
// between 1 and 255: 0 means success, and an exit code keeps just its low eight bits. The do/while
// form makes it one statement, usable after an if without braces.
#define CHECK(n, cond)                                                                   \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      fprintf(stderr, "check %d failed: %s (line %d)\n", n, #cond, __LINE__);          \
      return n;                                                                          \
    }                                                                                    \
  } while (0)

/* A temporary folder the child works in. */
struct TempDir {
  std::string path;
  TempDir()
  {
    // mkdtemp replaces the X characters in place, hence a writable array and not a literal.
    char tmpl[] = "/tmp/rscpcornerdXXXXXX";
    path = mkdtemp(tmpl);
  }
  // Runs in the parent when the case's scope ends. The children leave through _exit and so do not
  // remove the folder.
  ~TempDir() { (void)system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& name, const std::string& content) const
  {
    // Binary mode keeps line ends and byte-order marks as given. The unnamed stream closes at the
    // end of this statement, so the content is on file before the path is returned.
    std::ofstream(path + "/" + name, std::ios::binary) << content;
    return path + "/" + name;
  }
};

// Compares just the start of an entry: text has to be the beginning of the report, and whatever
// follows it is ignored. Callers clear the stack before the call under test, so that an older
// report cannot satisfy the search.
bool stackHas(const char* text)
{
  const rscpErrorStack* st = rscpe__get_stack();
  // Looks at five entries at most, even if count is higher.
  for (int i = 0; i < st->count && i < 5; ++i)
    if (strncmp(st->entries[i].text, text, strlen(text)) == 0)
      return true;
  return false;
}

int countLines(const std::string& s)
{
  // Counts line ends, so a last line without one is not counted.
  int n = 0;
  for (char c : s)
    n += c == '\n';
  return n;
}

/* ---- activation cache -------------------------------------------------- */

void defaults(rscpCObj_t* o, int miss)
{
  // Both objects of a case get the same page pair here, so they differ just in the miss setting
  // and in what the case sets afterwards.
  rscpCInit(o, "1100", "4110", miss, rscpbroken_like_miss, rscpfill_never);
}

// One case: two objects are prepared and activated in turn within the same process, and the second
// must come out as its own settings ask, whatever the first left in the cache.
struct CacheCase {
  const char* name;
  std::function<void(rscpCObj_t*)> first;   // activated first, fills the cache
  std::function<void(rscpCObj_t*)> second;  // then this one
  int rc;                                   // the second activation's result
  // Looks at the second object after its activation, and may also look at the error stack.
  std::function<bool(const rscpCObj_t*)> after;
};

TEST(Corners, ActivationCacheKeepsRefusalAndCallersLanguage)
{
  const std::vector<CacheCase> cases = {
      {"copy beside the single substitute is refused, also with a cached copy object",
       [](rscpCObj_t* o) { defaults(o, rscpmiss_copy); },
       [](rscpCObj_t* o) {
         // Copy on a miss and the single substitute exclude each other. The second object asks for
         // both while a plain copy object is already cached; it must still get the refusal with
         // its report, and use_1_subst comes back as 0.
         defaults(o, rscpmiss_copy);
         o->use_1_subst = 1;
       },
       RSCPENOCONV, [](const rscpCObj_t* o) { return stackHas("Either subst or 1_copy") && o->use_1_subst == 0; }},
      {"a caller that set no language does not take the cached object's explicit one",
       [](rscpCObj_t* o) {
         // The language set here is the same 'E' the second object is expected to show, so the
         // value alone proves nothing: ccci_explicit_langu being 0 tells that the setting was not
         // taken over.
         defaults(o, rscpmiss_substitute);
         rscpCSetLangu(o, "E");
       },
       [](rscpCObj_t* o) { defaults(o, rscpmiss_substitute); }, 0,
       [](const rscpCObj_t* o) { return o->ccci_explicit_langu == 0 && o->ccci_langu == 'E'; }},
      {"the caller's explicit language stays",
       [](rscpCObj_t* o) { defaults(o, rscpmiss_substitute); },
       [](rscpCObj_t* o) {
         // The reverse direction: the cached object has no explicit language, and 'J' with its
         // flag must survive the second activation.
         defaults(o, rscpmiss_substitute);
         rscpCSetLangu(o, "J");
       },
       0, [](const rscpCObj_t* o) { return o->ccci_explicit_langu == 1 && o->ccci_langu == 'J'; }},
      {"the caller's explicit third code page stays",
       [](rscpCObj_t* o) { defaults(o, rscpmiss_substitute); },
       [](rscpCObj_t* o) {
         defaults(o, rscpmiss_substitute);
         rscpCSet3rdCP(o, "1401");
       },
       0,
       [](const rscpCObj_t* o) { return o->ccci_explicit_3rdCP == 1 && memcmp(o->ccci_3rdCP, "1401", 4) == 0; }},
      {"a cached third code page is not handed to a caller without one",
       [](rscpCObj_t* o) {
         // The second caller set no third page, so it must show "0000" and a cleared flag, not the
         // "1401" of the cached object.
         defaults(o, rscpmiss_substitute);
         rscpCSet3rdCP(o, "1401");
       },
       [](rscpCObj_t* o) { defaults(o, rscpmiss_substitute); }, 0,
       [](const rscpCObj_t* o) { return o->ccci_explicit_3rdCP == 0 && memcmp(o->ccci_3rdCP, "0000", 4) == 0; }},
  };
  for (const auto& c : cases) {
    Child r = runChild([&] {
      CHECK(1, rscpi_init(-1) == 0);
      rscpCObj_t a, b;
      c.first(&a);
      CHECK(2, rscpCActivate(&a) == 0);
      int before = 0;
      rscpCActivateCacheInfo(&before, nullptr);
      // Without an entry in the cache the second activation would not meet the situation under
      // test, and the case would pass without proving anything.
      CHECK(3, before >= 1);
      c.second(&b);
      // Drops reports of the first object, so that the case's check sees those of the second
      // activation.
      rscpe__clear_stack();
      CHECK(4, rscpCActivate(&b) == c.rc);
      CHECK(5, c.after(&b));
      if (c.rc == 0) {
        // Converts as an object activated afresh would.
        char in[] = "a\xe9", out[16];
        // Two input bytes, the closing zero left out: "a" stays one byte and 0xE9 becomes 0xC3
        // 0xA9, so op must end three bytes after out.
        char *ip = in, *op = out;
        CHECK(6, rscpCConvert(&b, &op, out + sizeof out, &ip, in + 2) == 0);
        CHECK(7, std::string(out, (size_t)(op - out)) == "a\xc3\xa9");
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
  }
}

/* ---- TCP0C dump on a caller's path --------------------------------------- */

TEST(Corners, CallersDumpPathReportsEveryFailingOpen)
{
  // The parent prepares the files and the children just open them. A path that is missing or is a
  // folder gives 1, a readable file without the dump's first line gives 2, and a proper dump gives
  // 0.
  TempDir d;
  mkdir((d.path + "/dir").c_str(), 0700);
  d.file("notdump", "hello\n");
  d.file("dump", ";TCP0C\nLinux;E;   ;        ;1100;x;C\n");
  struct Case {
    std::string path;
    int rc;
    int lines;  // lines on standard error for the two opens
  } cases[] = {
      {d.path + "/missing", 1, 2}, {d.path + "/dir", 1, 2}, {d.path + "/notdump", 2, 2}, {d.path + "/dump", 0, 0}};
  for (const auto& c : cases) {
    Child r = runChild([&] {
      // Opens the same path twice: a second failure must be reported again, so two opens give two
      // lines. The close after a failed open belongs to the sequence and must not disturb the next
      // one.
      for (int i = 0; i < 2; ++i) {
        int rc = rscpTCP0CDumpOpen(c.path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        rscpTCP0CDumpClose();
        // The number tells which of the two opens gave the wrong result: 1 for the first, 2 for
        // the second.
        CHECK(1 + i, rc == c.rc);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.path << "\n" << r.err;
    // Counts the child's whole standard error, so an additional message of the library fails the
    // case as well as a missing one.
    EXPECT_EQ(countLines(r.err), c.lines) << c.path << "\n" << r.err;
    if (c.lines > 0) {
      EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
    }
  }
}

/* ---- look-ups after a start-up without memory ---------------------------- */

/* The image's memory cannot be had: the hook answers as the default one
 * does when calloc fails (a huge request would end a sanitizer's run). */
int noMemory(void** m, char*, char*, const char**, long, int)
{
  *m = nullptr;
  // The same code is expected back from rscpi_init and then from the look-ups that return a code.
  return RSCPEINTERN;
}

// Start-up fails through the hook, then each look-up is called repeatedly and must give its
// expected answer without output. At the end the default hook is put back and an explicit start-up
// has to make the look-ups work in the same process.
TEST(Corners, LookUpsAfterStartUpWithoutMemoryAnswerItsCode)
{
  struct Case {
    const char* name;
    std::function<int()> call;
    // The expected code, or 0 for rscpCharNoToU4Unchecked, which returns the character itself and
    // so has no room for a code.
    int want;
  } cases[] = {
      {"rscpCharNoToU4",
       [] {
         // 7 is a marker: a failing look-up must leave the caller's variable alone. If it was
         // changed, the case answers -1, which differs from the wanted code.
         int32_t s = 7;
         int rc = rscpCharNoToU4(&s, 65);
         return s == 7 ? rc : -1;
       },
       RSCPEINTERN},
      {"rscpU4ToCharNo",
       [] {
         uint16_t n = 7;
         int rc = rscpU4ToCharNo(&n, 'A');
         return n == 7 ? rc : -1;
       },
       RSCPEINTERN},
      {"rscpCharNoToU4Unchecked", [] { return (int)rscpCharNoToU4Unchecked(65); }, 0},
      {"rscpCEncodeU4",
       [] {
         // The object is zeroed and not initialised by rscpCInit. The call has to answer the code
         // of the failed start-up and leave the output pointer where it was.
         rscpCObj_t o{};
         char out[8] = {0};
         char* op = out;
         int rc = rscpCEncodeU4(&o, &op, out + sizeof out, 'A');
         return op == out ? rc : -1;
       },
       RSCPEINTERN},
      {"rscpCEncodeCharNo",
       [] {
         rscpCObj_t o{};
         char out[8] = {0};
         char* op = out;
         int rc = rscpCEncodeCharNo(&o, &op, out + sizeof out, 65);
         return op == out ? rc : -1;
       },
       RSCPEINTERN},
  };
  for (const auto& c : cases) {
    Child r = runChild([&] {
      // The hook has to be in place before rscpi_init, which asks it for the image's memory.
      rscph_SetAllocateCCCC(noMemory);
      CHECK(1, rscpi_init(-1) == RSCPEINTERN);
      // What the calls write from here on goes to a file of its own.
      char tmpl[] = "/tmp/rscpcornermXXXXXX";
      // The file is unlinked at once and lives on through its descriptor, so nothing remains
      // whichever way the child ends.
      int fd = mkstemp(tmpl);
      unlink(tmpl);
      // Keeps the way back to the file the parent reads, since a failed check must be reported
      // there.
      int saved = dup(2);
      dup2(fd, 2);
      // With a thousand rounds, a look-up that reports on repeated calls leaves text in the file,
      // and an answer that changes after the first call is caught.
      for (int i = 0; i < 1000; ++i)
        if (c.call() != c.want) {
          // Standard error is put back first; otherwise the message of CHECK would end up in the
          // unlinked file and be lost.
          dup2(saved, 2);
          CHECK(2, false);
        }
      dup2(saved, 2);
      CHECK(3, lseek(fd, 0, SEEK_END) == 0);  // nothing written by the look-ups
      // With memory again, an explicit start-up serves the look-ups.
      rscph_SetAllocateCCCC(nullptr);
      CHECK(4, rscpi_init(-1) == 0);
      int32_t s = 0;
      uint16_t n = 0;
      // A round trip: U+00E9 to its character number and back must give 0xE9 again, which needs a
      // working image.
      CHECK(5, rscpU4ToCharNo(&n, 0xE9) == 0 && rscpCharNoToU4(&s, n) == 0 && s == 0xE9);
      CHECK(6, rscpCharNoToU4Unchecked(n) == 0xE9);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
  }
}

/* ---- the flat code-page file --------------------------------------------- */

TEST(Corners, FlatFileThatIsNoRegularFileIsRefusedWithoutWaiting)
{
  // A page name that is no four characters (or none) names no file: the
  // regular files that a cut or a path in the name would reach are there.
  struct Case {
    const char* kind;
    int rc;
    const char* page = "1100";
  } cases[] = {{"fifo", RSCPEIO},          {"directory", RSCPEIO},          {"missing", RSCPEIO},
               {"regular", 0},             {"short name", RSCPEIO, "1"},    {"no name", RSCPEIO, nullptr},
               {"empty name", RSCPEIO, ""}, {"path in the name", RSCPEIO, "x/11"}};
  for (const auto& c : cases) {
    TempDir d;
    // The name the library has to look for in the current folder when asked for page "1100".
    const std::string name = d.path + "/S1100.CPA";
    // The remaining kinds create nothing under this name, so for them S1100.CPA does not exist.
    if (strcmp(c.kind, "fifo") == 0)
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    else if (strcmp(c.kind, "directory") == 0)
      ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    else if (strcmp(c.kind, "regular") == 0)
      d.file("S1100.CPA", "x");
    // Files that a badly formed page name could hit by mistake. For example "x/11" between "S" and
    // ".CPA" gives Sx/11.CPA, which exists here; the call must answer RSCPEIO all the same.
    if (c.rc != 0) {
      d.file("S1", "x");
      d.file("S", "x");
      ASSERT_EQ(mkdir((d.path + "/Sx").c_str(), 0700), 0);
      d.file("Sx/11.CPA", "x");
    }
    // Five seconds bound this child: opening a fifo for reading normally waits for a writer, and
    // there is none, so a call that waits is ended by the alarm and fails the case.
    Child r = runChild(
        [&] {
          // The flat file is looked up relative to the current folder. The change stays within the
          // child.
          CHECK(1, chdir(d.path.c_str()) == 0);
          CHECK(2, rscpi_init(-1) == 0);
          rscpe__clear_stack();
          CHECK(3, rscpdlReadFlatFile(c.page) == c.rc);
          CHECK(4, c.rc == 0 || stackHas("Cannot read flat file with database table"));
          return 0;
        },
        5);
    EXPECT_EQ(r.status, 0) << c.kind << "\n" << r.err;
  }
}

/* ---- converter objects without a page ------------------------------------ */

TEST(Corners, InitWithoutPageOrObjectAnswersAnError)
{
  struct Case {
    const char* name;
    const char* in;
    const char* out;
    bool object;
    // A missing page is refused by the init at once. A short one such as "41" is accepted by the
    // init (0) and refused by the activation, so the report is expected at different steps.
    int initRc;
    const char* report;  // the report of the init (or of the activation)
    int activateRc;
  } cases[] = {
      {"no input page", nullptr, "4110", true, RSCPENOCONV, "in character code \"    \" unknown", RSCPENOCONV},
      {"no output page", "4110", nullptr, true, RSCPENOCONV, "out character code \"    \" unknown", RSCPENOCONV},
      {"no pages", nullptr, nullptr, true, RSCPENOCONV, "in character code \"    \" unknown", -1},
      {"no object", "1100", "4110", false, RSCPEINVAL, "missing converter object address", 0},
      {"short input page", "41", "4110", true, 0, "in character code \"41\" unknown", RSCPENOCONV},
      {"short output page", "1100", "8", true, 0, "out character code \"8\" unknown", RSCPENOCONV},
      {"both pages", "1100", "4110", true, 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    Child r = runChild([&] {
      CHECK(1, rscpi_init(-1) == 0);
      rscpe__clear_stack();
      rscpCObj_t o;
      // Fills the object with a pattern, so a field the init leaves unset keeps 0x5a bytes and
      // fails the checks below instead of passing on a chance zero.
      memset(&o, 0x5a, sizeof o);
      CHECK(2, rscpCInit(c.object ? &o : nullptr, c.in, c.out, rscpmiss_substitute, rscpbroken_like_miss,
                         rscpfill_never) == c.initRc);
      CHECK(3, c.initRc == 0 || stackHas(c.report));
      if (!c.object)
        return 0;
      // The object is complete whatever the init answered: the page fields
      // hold what was given, padded with zero bytes.
      CHECK(4, o.method == 0 && o.on_drop == 1 && o.enforce_f1 == 1 && o.ctrlcodes == 0);
      // strncmp stops at a zero byte: for "41" the third byte must be zero, and for a missing page
      // the first one. Four full characters are compared without needing an end mark.
      CHECK(5, strncmp(o.incode, c.in != nullptr ? c.in : "", 4) == 0);
      CHECK(6, strncmp(o.outcode, c.out != nullptr ? c.out : "", 4) == 0);
      // From here on the stack shows what the activation reports, not what the init did.
      rscpe__clear_stack();
      const int act = rscpCActivate(&o);
      CHECK(7, c.activateRc < 0 || act == c.activateRc);  // -1: a pair of one page is a copy
      // Applies to the rows whose init succeeded although the activation must fail; there the
      // report has to come from the activation.
      CHECK(8, c.initRc != 0 || c.report == nullptr || stackHas(c.report));
      // Just the row with two proper pages has no report, and its object must really convert.
      if (c.report == nullptr) {
        char in[] = "a\xe9", out[8];
        char *ip = in, *op = out;
        CHECK(9, rscpCConvert(&o, &op, out + sizeof out, &ip, in + 2) == 0);
        CHECK(10, std::string(out, (size_t)(op - out)) == "a\xc3\xa9");
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
  }
}

/* ---- the simple calls after the library's finish ------------------------- */

TEST(Corners, SimpleCallsStartAfreshAfterFinish)
{
  // A row wraps one simple call so that it returns the code and stores the output. With the same
  // text in and the same expected bytes out, the sequence below serves for the whole table.
  struct Case {
    const char* name;
    std::function<int(std::string*)> call;  // converts "a" U+00E9 "b"; the output in *out
  } cases[] = {
      {"Utf8nToUcnCP 1100",
       [](std::string* got) {
         // The literal is split because a hex escape takes as many hex digits as follow: "\xa9b"
         // would be read as one escape and the letter b would be lost.
         const char* in = "a\xc3\xa9" "b";
         char buf[16], *o = buf;
         int rc = Utf8nToUcnCP("1100", &o, buf + sizeof buf, &in, in + 4);
         got->assign(buf, (size_t)(o - buf));
         return rc;
       }},
      {"Utf8nToUcnCP process page",
       [](std::string* got) {
         const char* in = "a\xc3\xa9" "b";
         char buf[16], *o = buf;
         // No page name means the process page. The row expects the same bytes as for "1100".
         int rc = Utf8nToUcnCP(nullptr, &o, buf + sizeof buf, &in, in + 4);
         got->assign(buf, (size_t)(o - buf));
         return rc;
       }},
      {"UcnToUtf8nCP 1100",
       [](std::string* got) {
         const char* in = "a\xe9" "b";
         char buf[16], *o = buf;
         int rc = UcnToUtf8nCP("1100", &o, buf + sizeof buf, &in, in + 3);
         got->assign(buf, (size_t)(o - buf));
         // This call goes the other way and yields UTF-8. A right result is replaced by the common
         // expectation; a wrong one is left as it is and fails the comparison.
         if (rc == 0 && *got == "a\xc3\xa9" "b")
           *got = "a\xe9" "b";  // the same text: one expectation for all rows
         return rc;
       }},
      {"U16nToUcnCP 1100",
       [](std::string* got) {
         // UTF-16 with the low byte first, two bytes a character, hence six bytes. The zero bytes
         // inside rule out a length taken from a string end.
         const char in16[] = {'a', 0, '\xe9', 0, 'b', 0};
         const char* in = in16;
         char buf[16], *o = buf;
         int rc = U16nToUcnCP("1100", &o, buf + sizeof buf, &in, in16 + 6);
         got->assign(buf, (size_t)(o - buf));
         return rc;
       }},
      {"Utf8nToUcn",
       [](std::string* got) {
         char buf[16];
         int len = 0;
         // Takes sizes and gives the output length through len, where the other calls move
         // pointers.
         int rc = Utf8nToUcn(buf, (int)sizeof buf, &len, "a\xc3\xa9" "b", 4);
         got->assign(buf, (size_t)len);
         return rc;
       }},
      {"Utf8nToUcnPrepared",
       [](std::string* got) {
         // The preparation is part of the call, so after a finish it is done again before the
         // conversion.
         int rc = Utf8ToUcPrepare();
         if (rc != 0)
           return rc;
         const char* in = "a\xc3\xa9" "b";
         char buf[16], *o = buf;
         rc = Utf8nToUcnPrepared(&o, buf + sizeof buf, &in, in + 4);
         got->assign(buf, (size_t)(o - buf));
         return rc;
       }},
  };
  for (const auto& c : cases) {
    // Started by rscpi_init or by the first call itself; after the finish,
    // the same page again (the converter the call had readied is gone with
    // the image), then another page, then the same page once more.
    for (int explicitStart = 0; explicitStart < 2; ++explicitStart) {
      Child r = runChild([&] {
        if (explicitStart)
          CHECK(1, rscpi_init(-1) == 0);
        std::string got;
        CHECK(2, c.call(&got) == 0 && got == "a\xe9" "b");
        // Ends the library while the converter from the first call is still ready. A converter
        // kept beyond this point would refer to an image that is gone.
        CHECK(3, rscpf_finish() == 0);
        // The first round has to start the library again by itself, the second runs on what the
        // first one set up.
        for (int k = 0; k < 2; ++k) {
          // Emptied so that the output of an earlier round cannot pass for a new one.
          got.clear();
          rscpe__clear_stack();
          CHECK(4, c.call(&got) == 0);
          CHECK(5, got == "a\xe9" "b");
        }
        const char* in = "x";
        char buf[8], *o = buf;
        // Another page in between replaces the converter readied for the row's page, so the call
        // after the second finish cannot simply go on with the old one.
        CHECK(6, Utf8nToUcnCP("1160", &o, buf + sizeof buf, &in, in + 1) == 0);
        CHECK(7, rscpf_finish() == 0);
        CHECK(8, c.call(&got) == 0 && got == "a\xe9" "b");
        return 0;
      });
      EXPECT_EQ(r.status, 0) << c.name << (explicitStart ? " (rscpi_init)" : " (impromptu)") << "\n" << r.err;
    }
  }
}

/* ---- trace lines of the partner look-ups --------------------------------- */

std::string g_trace;
// Adds a line end after each piece it is given, so the borders between pieces stay visible in
// g_trace until the test joins them.
void traceWriter(const char* text, int len) { g_trace.append(text, (size_t)len).append("\n"); }

TEST(Corners, PartnerLookUpsTraceEveryOutcome)
{
  static const unsigned char list[] = {2, '1', '1', '0', '0', 2, 'D', 'E', '1', '7', '0', '0', 1, 'G', 0};
  static const unsigned char noKeys[] = {1, '8', '0', '0', '0', 0, 0};
  static const unsigned char tooMany[] = {51, 0};
  struct Case {
    const char* fn;
    std::function<int(char*)> call;
    int rc;
    const char* cp;  // the code page the line shows
  } cases[] = {
      {"rscpLCgetCtry", [](char* cp) { return rscpLCgetCtry(cp, 'J', "0100", nullptr); }, RSCPENOCONV, "????"},
      {"rscpLCgetCtry", [](char* cp) { return rscpLCgetCtry(cp, 'D', "0100", nullptr); }, 0, "0120"},
      {"rscpLCgetCtry", [](char* cp) { return rscpLCgetCtry(cp, 'D', "4110", nullptr); }, 0, "4110"},
      {"rscpLCgetCtry", [](char* cp) { return rscpLCgetCtry(cp, ' ', "8000", nullptr); }, 0, "8000"},
      {"rscpLCgetCtry", [](char* cp) { return rscpLCgetCtry(cp, 'e', "1100", nullptr); }, 0, "1100"},
      {"rscpLCgetC", [](char* cp) { return rscpLCgetC(cp, list, 'G', "1100", nullptr, sizeof list); }, 0, "1700"},
      {"rscpLCgetC", [](char* cp) { return rscpLCgetC(cp, noKeys, 'J', "1100", nullptr, sizeof noKeys); },
       RSCPENOOBJ, "8000"},
      {"rscpLCgetC", [](char* cp) { return rscpLCgetC(cp, tooMany, 'D', "1100", nullptr, sizeof tooMany); },
       RSCPEINVAL, "????"},
      {"rscpLCgetC", [](char* cp) { return rscpLCgetC(cp, list, 'X', "4103", nullptr, sizeof list); }, 0, "4103"},
      {"rscpLCgetC", [](char* cp) { return rscpLCgetC(cp, list, ' ', "4103", nullptr, sizeof list); }, 0, "4103"},
      {"rscpLCgetCdst", [](char* cp) { return rscpLCgetCdst(cp, "A1100D$$", ' ', "4110", "t"); }, 0, "4110"},
      {"rscpLCgetCdst", [](char* cp) { return rscpLCgetCdst(cp, "B1100D$$", 'D', "4110", "t"); }, RSCPEINVAL,
       "????"},
      {"rscpLCgetCdst", [](char* cp) { return rscpLCgetCdst(cp, "A1100D$$", 'X', "4110", "t"); }, RSCPENOCONV,
       "????"},
  };
  int k = 0;
  for (const auto& c : cases) {
    // Several rows share a function name, so the running number identifies the failing one.
    ++k;
    Child r = runChild([&] {
      CHECK(1, rscpi_init(-1) == 0);
      // Four characters without an end mark. The dots would show in a check if a function traced
      // them in place of a page.
      char cp[4] = {'.', '.', '.', '.'};
      CHECK(2, rscpLCListBuild() == 0);
      // The trace switch lies in the image, so it can be set only after start-up.
      cccSetI32(rscpGetCCC(), CCC_LC_TRACE, 1);
      rscpe__set_output(traceWriter, 1);
      // Drops anything written before the call, since the joined text must begin with the
      // function's name.
      g_trace.clear();
      CHECK(3, c.call(cp) == c.rc);
      // The line's pieces (62 characters each) joined again.
      std::string joined;
      for (char ch : g_trace)
        if (ch != '\n')
          joined += ch;
      fprintf(stderr, "trace: %s\n", joined.c_str());
      // rfind with position 0 tests for a beginning: the name and its semicolon must open the
      // trace.
      CHECK(4, joined.rfind(std::string(c.fn) + ";", 0) == 0);
      // The blank before and the text after pin the page's place in the line, for example " 0120.
      // list=", so the same digits elsewhere do not count.
      CHECK(5, joined.find(std::string(" ") + c.cp + ". list=") != std::string::npos);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << "case " << k << " " << c.fn << "\n" << r.err;
  }
}

/* ---- range checks of the table builders ---------------------------------- */

TEST(Corners, TableBuildersRefuseValuesBeyondTheRangeAndBadAttributes)
{
  // The range ends at 1200000, which is accepted; 1200001 is not. 0xFFFFFFFF would be -1 as a
  // signed number and pass a test of the upper bound alone, and 0x1000042 cut to 24 bits would
  // look like the valid 0x42. Rule attributes run from 0 to 63, with -1 and 64 as the neighbours
  // refused.
  static const unsigned char b[4] = {0x41, 0x42, 0x43, 0x44};
  static const unsigned char rule[2] = {0x8E, 0x41};
  struct Case {
    const char* name;
    // Gets both tables and uses the one its builder writes to: t1 for maps and rules, t2 for
    // output codes and input values.
    std::function<int(int t1, int t2)> call;
    int rc;
  } cases[] = {
      {"4code at the range's end", [](int, int t2) { return rscpeo4__enter_out_4code(t2, "T", 1200000, 2, b, 0, 0); }, 0},
      {"4code 0xFFFFFF", [](int, int t2) { return rscpeo4__enter_out_4code(t2, "T", 0xFFFFFF, 2, b, 0, 0); },
       RSCPEINVAL},
      {"4code 0xFFFFFFFF", [](int, int t2) { return rscpeo4__enter_out_4code(t2, "T", 0xFFFFFFFF, 4, b, 0, 0); },
       RSCPEINVAL},
      {"1code 0xFFFFFFFF", [](int, int t2) { return rscpeo1__enter_out_1code(t2, "T", 0xFFFFFFFF, 0x41, 1, 0); },
       RSCPEINVAL},
      {"long 0xFFFFFFFF",
       [](int, int t2) {
         static const unsigned char l[6] = {1, 2, 3, 4, 5, 6};
         return rscpeol__enter_out_long(t2, "T", 0xFFFFFFFF, 6, l, 0, 0);
       },
       RSCPEINVAL},
      {"in value 0xFFFFFFFF", [](int, int t2) { return rscpeiu__enter_in_value(t2, "T", 0xFFFFFFFF, 1, 0, 0, 0); },
       RSCPEINVAL},
      {"in map at the range's end", [](int t1, int) { return rscpeim__enter_in_map(t1, "T", 1200000, 0, 2, b, 0, -1); },
       0},
      {"in map 1200001", [](int t1, int) { return rscpeim__enter_in_map(t1, "T", 1200001, 0, 2, b, 0, -1); },
       RSCPEINVAL},
      {"in map 0x1000042", [](int t1, int) { return rscpeim__enter_in_map(t1, "T", 0x1000042, 0, 1, b, 0, -1); },
       RSCPEINVAL},
      {"in map 0xFFFFFFFF in a group",
       [](int t1, int) { return rscpeim__enter_in_map(t1, "T", 0xFFFFFFFF, 0, 1, b, 0, 3); }, RSCPEINVAL},
      {"rule attribute 63", [](int t1, int) { return rscpeir__enter_in_rule(t1, "T", 0, 5, 63, 2, rule, 0, 0, -1); },
       0},
      {"rule attribute -1", [](int t1, int) { return rscpeir__enter_in_rule(t1, "T", 0, 5, -1, 2, rule, 0, 0, -1); },
       RSCPEINTERN},
      {"rule attribute 64", [](int t1, int) { return rscpeir__enter_in_rule(t1, "T", 0, 5, 64, 2, rule, 0, 0, -1); },
       RSCPEINTERN},
  };
  for (const auto& c : cases) {
    Child r = runChild([&] {
      CHECK(1, rscpi_init(-1) == 0);
      uint32_t* t1p = nullptr;
      uint16_t* t2p = nullptr;
      int t1 = 0, t2 = 0;
      // A T1 is addressed by number and a T2 by offset in the builders; the pointers give direct
      // access to the same tables for the comparison.
      CHECK(2, rscpa1__alloc_t1(&t1p, &t1) == 0 && rscpa2__alloc_t2(&t2p, &t2) == 0);
      const long t2Bytes = rscpmlT2Size();
      // Copies taken before the call, so that a refusal can be shown to have left the tables
      // unchanged.
      std::vector<unsigned char> t1Before((unsigned char*)t1p, (unsigned char*)t1p + RSCP_T1_SIZE);
      std::vector<unsigned char> t2Before((unsigned char*)t2p, (unsigned char*)t2p + t2Bytes);
      // The low mark moves when a T1 is handed out. A refused entry in a group must not have taken
      // a further table.
      const int32_t low = cccI32(rscpGetCCC(), CCC_END_T1);
      rscpe__clear_stack();
      CHECK(3, c.call(t1, t2) == c.rc);
      // Demanded for values beyond the range; the attribute rows answer RSCPEINTERN and their text
      // is not compared.
      CHECK(6, c.rc != RSCPEINVAL || stackHas("character value beyond the character range"));
      if (c.rc != 0) {
        // Nothing written: neither table changed, no table handed out.
        CHECK(4, memcmp(t1Before.data(), t1p, RSCP_T1_SIZE) == 0 && memcmp(t2Before.data(), t2p, t2Bytes) == 0);
        CHECK(5, cccI32(rscpGetCCC(), CCC_END_T1) == low);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
  }
}

/* Without an image (before start-up, after the library finished), with a
 * table number or offset outside the table area, or without the bytes of
 * the code, the builders answer RSCPEINTERN and write nothing. */
TEST(Corners, TableBuildersRefuseMissingImageTablesAndBytes)
{
  static const unsigned char b[4] = {0x41, 0x42, 0x43, 0x44};
  static const unsigned char rule[2] = {0x8E, 0x41};
  // The state of the library at the call: not yet started, started and finished again, or running.
  enum When { kBefore, kFinished, kStarted };
  struct Case {
    const char* name;
    When when;
    /* t1, t2: a T1 number and a T2 offset of this start-up (0 without
     * one); t1End, t2Low: the first T1 number past the low mark and an
     * offset below the high mark. */
    std::function<int(int t1, int t2, int t1End, int t2Low)> call;
    int rc;
    const char* reason;  // the report's text
  } cases[] = {
      {"4code before start-up", kBefore, [](int, int, int, int) { return rscpeo4__enter_out_4code(1, "T", 65, 2, b, 0, 0); },
       RSCPEINTERN, "Still no shm for CCC"},
      {"4code after finish", kFinished, [](int, int, int, int) { return rscpeo4__enter_out_4code(1, "T", 65, 2, b, 0, 0); },
       RSCPEINTERN, "Still no shm for CCC"},
      {"rule before start-up", kBefore,
       [](int, int, int, int) { return rscpeir__enter_in_rule(1, "T", 0, 5, 1, 2, rule, 0, 0, -1); }, RSCPEINTERN,
       "Still no shm for CCC"},
      {"rule after finish", kFinished,
       [](int, int, int, int) { return rscpeir__enter_in_rule(1, "T", 0, 5, 1, 2, rule, 0, 0, -1); }, RSCPEINTERN,
       "Still no shm for CCC"},
      {"map after finish", kFinished, [](int, int, int, int) { return rscpeim__enter_in_map(1, "T", 65, 0, 1, b, 0, -1); },
       RSCPEINTERN, "Still no shm for CCC"},
      {"in value before start-up", kBefore,
       [](int, int, int, int) { return rscpeiu__enter_in_value(1, "T", 65, 1, 0, 0, 0); }, RSCPEINTERN,
       "Still no shm for CCC"},
      {"1code after finish", kFinished, [](int, int, int, int) { return rscpeo1__enter_out_1code(1, "T", 65, 0x41, 1, 0); },
       RSCPEINTERN, "Still no shm for CCC"},
      {"long before start-up", kBefore,
       [](int, int, int, int) { return rscpeol__enter_out_long(1, "T", 65, 5, b, 0, 0); }, RSCPEINTERN,
       "Still no shm for CCC"},
      {"T1 before start-up", kBefore, [](int, int, int, int) { return rscpa1__alloc_t1(nullptr, nullptr); }, RSCPEINTERN,
       "Still no shm for CCC"},
      {"T2 after finish", kFinished, [](int, int, int, int) { return rscpa2__alloc_t2(nullptr, nullptr); }, RSCPEINTERN,
       "Still no shm for CCC"},
      {"4code into a T2 past the area", kStarted,
       [](int, int, int, int) { return rscpeo4__enter_out_4code(0x7FFFFF00, "T", 65, 2, b, 0, 0); }, RSCPEINTERN,
       "table outside the table area"},
      {"4code into a T2 below the high mark", kStarted,
       [](int, int, int, int t2Low) { return rscpeo4__enter_out_4code(t2Low, "T", 65, 2, b, 0, 0); }, RSCPEINTERN,
       "table outside the table area"},
      {"4code into the image's head", kStarted,
       [](int, int, int, int) { return rscpeo4__enter_out_4code(0, "T", 65, 2, b, 0, 0); }, RSCPEINTERN,
       "table outside the table area"},
      {"4code into a T2 off its grain", kStarted,
       [](int, int t2, int, int) { return rscpeo4__enter_out_4code(t2 + 8, "T", 65, 2, b, 0, 0); }, RSCPEINTERN,
       "table outside the table area"},
      {"in value into a negative T2", kStarted,
       [](int, int, int, int) { return rscpeiu__enter_in_value(-4, "T", 65, 1, 0, 0, 0); }, RSCPEINTERN,
       "table outside the table area"},
      {"rule into a T1 past the low mark", kStarted,
       [](int, int, int t1End, int) { return rscpeir__enter_in_rule(t1End, "T", 0, 5, 1, 2, rule, 0, 0, -1); },
       RSCPEINTERN, "table outside the table area"},
      {"rule into T1 0x7FFF", kStarted,
       [](int, int, int, int) { return rscpeir__enter_in_rule(0x7FFF, "T", 0, 5, 1, 2, rule, 0, 0, -1); }, RSCPEINTERN,
       "table outside the table area"},
      {"map into T1 -1", kStarted, [](int, int, int, int) { return rscpeim__enter_in_map(-1, "T", 65, 0, 1, b, 0, -1); },
       RSCPEINTERN, "table outside the table area"},
      {"4code without bytes", kStarted,
       [](int, int t2, int, int) { return rscpeo4__enter_out_4code(t2, "T", 65, 2, nullptr, 0, 0); }, RSCPEINTERN,
       "code without its bytes"},
      {"long without bytes", kStarted,
       [](int, int t2, int, int) { return rscpeol__enter_out_long(t2, "T", 65, 6, nullptr, 0, 0); }, RSCPEINTERN,
       "code without its bytes"},
      {"rule without bytes", kStarted,
       [](int t1, int, int, int) { return rscpeir__enter_in_rule(t1, "T", 0, 5, 1, 2, nullptr, 0, 0, -1); },
       RSCPEINTERN, "code without its bytes"},
      {"map without bytes", kStarted,
       [](int t1, int, int, int) { return rscpeim__enter_in_map(t1, "T", 65, 0, 2, nullptr, 0, -1); }, RSCPEINTERN,
       "code without its bytes"},
      {"4code into this start-up's T2", kStarted,
       [](int, int t2, int, int) { return rscpeo4__enter_out_4code(t2, "T", 65, 2, b, 0, 0); }, 0, nullptr},
      {"rule into this start-up's T1", kStarted,
       [](int t1, int, int, int) { return rscpeir__enter_in_rule(t1, "T", 0, 5, 1, 2, rule, 0, 0, -1); }, 0, nullptr},
  };
  for (const auto& c : cases) {
    Child r = runChild([&] {
      // Before start-up there are no tables, so the four values stay 0 and those rows use numbers
      // of their own.
      int t1 = 0, t2 = 0, t1End = 0, t2Low = 0;
      uint32_t* t1p = nullptr;
      uint16_t* t2p = nullptr;
      std::vector<unsigned char> before;
      if (c.when != kBefore) {
        CHECK(1, rscpi_init(-1) == 0);
        CHECK(2, rscpa1__alloc_t1(&t1p, &t1) == 0 && rscpa2__alloc_t2(&t2p, &t2) == 0);
        const unsigned char* img = rscpGetCCC();
        // The low mark is a byte position and T1 tables have a fixed size, so the quotient is the
        // number of the first T1 not handed out: a mark at three table sizes gives 3, with 0 to 2
        // below it.
        t1End = cccI32(img, CCC_END_T1) / RSCP_T1_SIZE;
        // T2 tables are taken from the high end downwards. One table size below the latest one is
        // an offset on the right grain that has not been handed out.
        t2Low = t2 - (int)rscpmlT2Size();
        // The whole image is copied, not just the two tables, because a wrong number or offset
        // could lead a write to any place in it.
        if (c.when == kStarted && c.rc != 0)
          before.assign(img, img + cccI32(img, CCC_LENGTH));
      }
      if (c.when == kFinished) {
        CHECK(3, rscpf_finish() == 0);
        CHECK(4, rscpGetCCC() == nullptr);
      }
      rscpe__clear_stack();
      CHECK(5, c.call(t1, t2, t1End, t2Low) == c.rc);
      CHECK(6, c.reason == nullptr || stackHas(c.reason));
      if (c.when == kStarted && c.rc != 0) {
        // The image as it was, byte for byte.
        const unsigned char* img = rscpGetCCC();
        CHECK(7, memcmp(before.data(), img, before.size()) == 0);
      }
      if (c.when != kStarted) {
        // The refused call must not have started the library on its own.
        CHECK(8, rscpGetCCC() == nullptr);
        CHECK(9, rscpi_init(-1) == 0);  // the library starts afterwards
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
  }
}

/* ---- TCP0I cfont_cache_version and rscp/mbc_copy ------------------------- */

std::string g_mbcCopy;
const char* mbcCopyParameter(const char* name)
{
  // Answers for this one parameter and gives null for others. The pointer belongs to g_mbcCopy and
  // holds until that string is changed.
  return strcmp(name, "rscp/mbc_copy") == 0 ? g_mbcCopy.c_str() : nullptr;
}

TEST(Corners, NumbersOfTheImageSettingsAreReadWhole)
{
  struct Cfont {
    const char* value;
    // The field has 32 bits. 4294967295 fits as a bit pattern and reads back as -1, 4294967296 is
    // one too many and leaves the 7. "-5" is stored and reported as well, so a report does not
    // mean that the old value stayed.
    int32_t stored;  // from 7 before
    bool reported;
  } cfont[] = {{"123", 123, false},          {"4294967295", -1, false}, {"4294967296", 7, true},
               {"99999999999999999999", 7, true}, {"-5", -5, true},     {"abc", 7, true},
               {"12x", 7, true},                  {"", 7, true},         {"-", 7, true}};
  for (const auto& c : cfont) {
    Child r = runChild([&] {
      CHECK(1, rscpi_init(-1) == 0);
      // A known value beforehand makes "left unchanged" distinguishable from "set to 0".
      cccSetI32(rscpGetCCC(), CCC_CFONT_CACHE_VERSION, 7);
      // The row has its key in the first 35 characters, padded with blanks, and its value in the
      // 241 after them.
      char row[276];
      memset(row, ' ', 35);
      memset(row + 35, 0, sizeof row - 35);
      memcpy(row, "cfont_cache_version", 19);
      row[20] = 'X';
      // Copied without its end mark; the zero bytes set before end the value. For the empty value
      // nothing is copied.
      memcpy(row + 35, c.value, strlen(c.value));
      rscpe__clear_stack();
      rscpllEnterTCP0I(row);
      CHECK(2, cccI32(rscpGetCCC(), CCC_CFONT_CACHE_VERSION) == c.stored);
      // Compares both ways: a missing report fails the case, and so does one for a value that is
      // fine.
      CHECK(3, stackHas("TCP0I(cfont_cache_version) not valid") == c.reported);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.value << "\n" << r.err;
  }
  struct Copy {
    const char* value;
    // Text that is not a whole number in range gives 2. A leading blank (" 1") or a trailing
    // letter ("1x") is enough for that; the digits are not used in part.
    int32_t mode;
  } copy[] = {{"3", 3}, {"1", 1}, {"abc", 2}, {"1x", 2}, {"", 2}, {" 1", 2}, {"99999999999", 2}, {"-", 2}};
  for (const auto& c : copy) {
    Child r = runChild([&] {
      // Value and hook are set before rscpi_init, because the setting is read during start-up.
      g_mbcCopy = c.value;
      rscph_SetGetParameter(mbcCopyParameter);
      CHECK(1, rscpi_init(-1) == 0);
      CHECK(2, cccI32(rscpGetCCC(), CCC_MBC_COPY) == c.mode);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << "\"" << c.value << "\"\n" << r.err;
  }
}

/* ---- row entries before start-up ----------------------------------------- */

template <class F> int resultOf(F f)
{
  // The branch not taken is dropped at compile time, so the helper accepts a function without a
  // result as well as one that returns a code.
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    return -1;  // no result to look at: the call only must not crash
  } else {
    return f();
  }
}

TEST(Corners, RowEntriesBeforeStartUpAnswerAnError)
{
  static const unsigned char so[1] = {0x0E}, si[1] = {0x0F};
  struct Case {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"rscpess__enter_shift_sequence", [] { return rscpess__enter_shift_sequence(1, so, 1, si); }},
      {"rscpess__enter_shift_sequence_locked", [] { return rscpess__enter_shift_sequence_locked(1, so, 1, si); }},
      {"rscpllEnterTCP01",
       [] {
         char row[41];
         // 41 characters: the key at the front, blanks up to position 35, then six characters of
         // value. There is no end mark, so the entry has to rely on the fixed positions.
         memset(row, ' ', sizeof row);
         memcpy(row, "00065", 5);
         memcpy(row + 35, "000041", 6);
         return rscpllEnterTCP01(row);
       }},
      {"rscpllAddTCPDB", [] { return resultOf([] { return rscpllAddTCPDB("1100"); }); }},
  };
  for (const auto& c : cases) {
    Child r = runChild([&] {
      // Holds because the library is started just in children: the parent that is forked here has
      // no image to pass on.
      CHECK(1, rscpGetCCC() == nullptr);
      rscpe__clear_stack();
      int rc = c.call();
      CHECK(2, rc == RSCPEINTERN || rc == -1);
      CHECK(3, rc == -1 || stackHas("Still no shm for CCC"));
      // An entry that is refused must not bring up an image by the way.
      CHECK(4, rscpGetCCC() == nullptr);
      // The library starts normally afterwards.
      CHECK(5, rscpi_init(-1) == 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
  }
}

/* ---- TCPDB.DAT with a byte-order mark ------------------------------------ */

TEST(Corners, TcpdbWithByteOrderMarkIsRead)
{
  struct Case {
    // In the third row the mark is a literal of its own, since the digits of "4110" would
    // otherwise be read as part of the hex escape. The rows cover the mark with and without the
    // heading line, line ends with a carriage return, and a file without a mark.
    const char* content;
    std::vector<std::string> pages;
  } cases[] = {
      {"\xEF\xBB\xBFTCPDB\n4110\n8000\n", {"4110", "8000"}},
      {"\xEF\xBB\xBFTCPDB\r\n4110\r\n", {"4110"}},
      {"\xEF\xBB\xBF" "4110\n8000\n", {"4110", "8000"}},
      {"TCPDB\n4110\n", {"4110"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.file("TCPDB.DAT", c.content);
    Child r = runChild([&] {
      CHECK(1, chdir(d.path.c_str()) == 0);
      // The file is read from the current folder during start-up, so the change of folder has to
      // come first.
      CHECK(2, rscpi_init(-1) == 0);
      const unsigned char* img = rscpGetCCC();
      CHECK(3, cccU16(img, CCC_TCPDB_COUNT) == c.pages.size());
      // The pages lie in the image as four characters each without separators: with 4110 and 8000,
      // the second begins four bytes after the first.
      for (size_t i = 0; i < c.pages.size(); ++i)
        CHECK(4, std::string((const char*)img + CCC_TCPDB_LIST + 4 * i, 4) == c.pages[i]);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.content << "\n" << r.err;
    // Right pages are not enough: a mark or heading that was skipped with a complaint would still
    // give them, so the complaint itself is ruled out.
    EXPECT_EQ(r.err.find("format error"), std::string::npos) << r.err;
  }
}

}  // namespace
