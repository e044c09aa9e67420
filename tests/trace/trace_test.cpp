// Developer trace: golden lines, components, trace files, dumps.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "dptrc.h"

namespace {

// A temporary stream whose text can be read back.
struct Sink {
    // tmpfile opens for writing and reading, which text() relies on, and the file disappears when
    // the stream is closed.
    FILE* f = tmpfile();
    ~Sink() { fclose(f); }
    std::string text() {
        fflush(f);
        // Writing leaves the position at the end of the file, so it doubles as the length to read
        // back.
        long end = ftell(f);
        std::string s(static_cast<size_t>(end), '\0');
        rewind(f);
        size_t n = fread(s.data(), 1, s.size(), f);
        s.resize(n);
        // Back to the end, both because a stream needs a reposition between reading and writing
        // and so that later writes append. A test may therefore call text() several times and keep
        // writing.
        fseek(f, 0, SEEK_END);
        return s;
    }
};

// A file that cannot be opened gives an empty string, the same as an empty file; the tests notice
// it because they expect some content.
std::string readFile(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// A folder of this test process's own below TMPDIR, removed with
// everything in it when the process ends (also after a failed test).
struct TempDir {
    std::string path;
    TempDir() {
        // A TMPDIR that is set but empty counts as unset, otherwise the folder would land in the
        // root directory.
        const char* t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/zortrcXXXXXX";
        // mkdtemp replaces the six X in place. On failure path stays empty, which is the sign that
        // the destructor and tempPath look for.
        if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    }
    ~TempDir() {
        if (path.empty()) return;
        std::error_code ec;
        // A test may have taken the write permission from the folder, and without it the entries
        // inside could not be removed. The error_code forms keep a failed cleanup from throwing
        // out of the destructor.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
};

// The test process's own folder; a process that cannot make it stops at
// once rather than write its files anywhere else.
std::string tempPath(const char* name) {
    // Made at the first call and destroyed at normal process exit. A forked child must leave
    // through _exit, or its copy of this object would delete the parent's folder.
    static TempDir dir;
    if (dir.path.empty()) {
        const char* t = getenv("TMPDIR");
        fprintf(stderr, "cannot make a private folder below %s (%s): stopping\n", t && *t ? t : "/tmp",
                strerror(errno));
        fflush(stderr);
        _exit(2);
    }
    return dir.path + "/" + name;
}

// Hex dump lines without the address column.
std::vector<std::string> dumpLines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        // Without a final newline substr takes the rest of the text, and setting pos to the size
        // ends the loop; npos + 1 would wrap to 0 and start over.
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // Data lines start with the address, which differs from run to run. Cutting after the
        // first double blank turns "0x7ffe10  000000  4142" into "000000  4142"; the title and
        // dash lines pass unchanged.
        if (line.rfind("0x", 0) == 0) line = line.substr(line.find("  ") + 2);
        out.push_back(line);
    }
    return out;
}

// Puts the trace's global settings back before each test, since they are shared by the whole
// process and a test that stops at a failed assertion does not restore them. Stamps are switched
// off, because most tests compare the written text byte for byte. Settings not listed in SetUp,
// such as dpTrcHidingActive, must be restored by the test that changes them.
class Trace : public ::testing::Test {
protected:
    void SetUp() override {
        ct_level = 2;
        EntLev = 2;
        ct_time_res = 0;
        DpTrcSetOutputFunc(nullptr, nullptr);
        DpTrcDelPatterns();
        DpTrcResetMaxSize();
        Sink reset;   // line-start state: at a line start, no letter
        DpTrcWrite(reset.f, "\n");
    }
};

TEST_F(Trace, ErrorWarningAndSystemErrorLines) {
    Sink s;
    DpTrcSaveLoc("/src/deep/averyveryverylongname.cpp", 1234567);
    // savloc keeps 12 characters of the base name followed directly by the number, here all seven
    // digits. The printed stamp puts a blank between them and shows at most five digits, so
    // 1234567 appears as 12345.
    EXPECT_EQ(std::string(savloc), "averyveryver1234567");
    DpTrcError(s.f, "failed\n");
    DpTrcSaveLoc("dp.c", 42);
    DpTrcWarning(s.f, "value %d%%", 5);
    DpTrcWarningR(s.f, "seven bit %s\n", "text");
    errno = ENOENT;
    DpTrcSysError(s.f, "open %s", "a");
    // The call reads errno for its text and must leave it as it was, so that callers can still
    // test it after tracing.
    EXPECT_EQ(errno, ENOENT);
    errno = EACCES;
    // Writes only the bracketed errno text, with no prefix, location or newline, so it can be
    // added to a line the caller has begun.
    DpTrcErrnoText(s.f);
    const std::string enoent = strerror(ENOENT), eacces = strerror(EACCES);
    EXPECT_EQ(s.text(),
              "*** ERROR => failed [averyveryver 12345]\n"
              "*** WARNING => value 5% [dp.c         42]\n"
              "*** WARNING => seven bit text [dp.c         42]\n"
              "*** ERROR => open a (2: " + enoent + ") [dp.c         42]\n"
              " (13: " + eacces + ")");

    // A number the system has no text for.
    Sink u;
    errno = 4000;
    DpTrcSysError(u.f, "x");
    DpTrcErrnoText(u.f);
    // The two calls word an unknown number differently: one keeps number and text inside the
    // brackets, the other closes the bracket after the number.
    EXPECT_EQ(u.text(), "*** ERROR => x (4000: illegal errno) [dp.c         42]\n (4000) - illegal errno");
}

TEST_F(Trace, PlainLinesAndFormats) {
    Sink s;
    // The backslash and the n are two ordinary characters here and must reach the file as such;
    // only the real newline after them ends the line.
    DpTrcWrite(s.f, "no conversion: written as it stands\\n\n");
    DpTrcWrite(s.f, "50%% done, %d left\n", 7);
    DpTrcWriteR(s.f, "%s", "r form\n");
    DpTrcWritePlain(s.f, "plain");
    EXPECT_EQ(s.text(), "no conversion: written as it stands\\n\n50% done, 7 left\nr form\nplain");
}

TEST_F(Trace, LineOf8191BytesFitsOneMoreIsTruncated) {
    Sink s;
    std::string text(8191, 'a');
    DpTrcWrite(s.f, "%s", text.c_str());
    EXPECT_EQ(s.text(), text);
    Sink t;
    // The format adds one byte to the 8191, so the b is lost. The warning starts with a newline
    // because the cut text no longer has a line end of its own.
    DpTrcWrite(t.f, "%sb", text.c_str());
    EXPECT_EQ(t.text(), text + "\n*** WARNING => data was truncated\n");
    // an error line whose text fills the buffer has no location part
    Sink u;
    // The prefix counts towards the limit as well: 13 bytes of "*** ERROR => " leave room for 8178
    // of the 9000 letters, and nothing for the location.
    DpTrcError(u.f, "%s", std::string(9000, 'e').c_str());
    std::string got = u.text();
    EXPECT_EQ(got.size(), 8191u + strlen("\n*** WARNING => data was truncated\n"));
    EXPECT_EQ(got.find('['), std::string::npos);
}

TEST_F(Trace, LongErrorFormatIsNeverCutInsideAConversion) {
    Sink s;
    DpTrcSaveLoc("f.c", 1);
    // Up to 1023 bytes of an error format are kept. The conversion starts at offset 1022, so a
    // plain cut would leave a lone percent sign, which has no defined meaning to printf; the whole
    // %lld has to go. In the second format %% starts at offset 1023, so all 1023 letters stay and
    // the pair is dropped.
    std::string fmt = std::string(1022, 'a') + "%lld and more";
    DpTrcError(s.f, fmt.c_str(), 5LL);
    std::string fmt2 = std::string(1023, 'b') + "%%tail";
    DpTrcError(s.f, fmt2.c_str(), 0);
    EXPECT_EQ(s.text(), "*** ERROR => Dptrc fmt string truncated\n"
                        "*** ERROR => " + std::string(1022, 'a') + " [f.c          1]\n"
                        "*** ERROR => Dptrc fmt string truncated\n"
                        "*** ERROR => " + std::string(1023, 'b') + " [f.c          1]\n");
}

TEST_F(Trace, ComponentsPrefixesContinuationAndClose) {
    const std::string path = tempPath("comp.trc");
    tf = DpTrcOpen(path.c_str(), 1, 2);
    ASSERT_NE(tf, nullptr);
    ASSERT_NE(tf, static_cast<CTrcHandle>(stderr));
    CTrcHandle hn = nullptr, hm = nullptr, hx = nullptr;
    ASSERT_EQ(CTrcNewComp('n', &hn, nullptr), 0);
    ASSERT_EQ(CTrcNewComp('m', &hm, nullptr), 0);
    ASSERT_EQ(CTrcNewComp('x', &hx, nullptr), 0);
    // The same open leaves n at level 1 but m and the file at 3. With EntLev 2 a write to n is
    // therefore dropped while one to m gets through.
    EXPECT_EQ(DpTrcGetLevel(hn), 1);
    EXPECT_EQ(DpTrcGetLevel(hm), 3);
    EXPECT_EQ(DpTrcGetLevel(tf), 3);

    // Each indent step adds two blanks after the letter prefix: "N  " becomes N and six blanks,
    // whereas m keeps the plain "M  ".
    CTrcSetIndent(hn, 2);
    DpTrcWrite(hn, "not written: level 1 < EntLev 2\n");
    DpTrcSaveLoc("c.c", 7);
    // An error line ignores the level check that just suppressed the ordinary write at the same
    // EntLev.
    DpTrcError(hn, "written");
    EntLev = 1;
    DpTrcWrite(hn, "a\nb\n");
    DpTrcWrite(hn, "again\n");
    // No newline follows, so the next write to the same component carries on in this line and gets
    // no second prefix.
    DpTrcWrite(hn, "open");
    DpTrcWrite(hn, " continued");
    EntLev = 2;
    // The line of n is still open here. Changing to another component has to close it first, which
    // is why the expected text has a newline after "open continued" that no caller wrote.
    DpTrcWrite(hm, "m line\n");
    DpTrcWrite(hm, "m line2\n");

    CTrcHandle dflt = tf;
    EXPECT_EQ(CTrcClose(dflt), 0);
    EXPECT_EQ(tf, nullptr);   // the default handle is reset with its file
    std::string got = readFile(path);
    // Skips the file banner: the first "---\n" after "trc file:" ends its closing rule, and the 4
    // added below steps over that marker.
    size_t start = got.find("---\n", got.find("trc file:"));
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(got.substr(start + 4),
              "N      *** ERROR => written [c.c          7]\n"
              "N      a\n"
              "N      b\n"
              "N      again\n"
              "N      open continued\n"
              "M  m line\n"
              "M  m line2\n");
    // after closing, the components are forgotten and writing is harmless
    EXPECT_EQ(DpTrcWrite(tf, "%s", ""), 0);
    // A letter component has no file of its own, so none can be made while there is no default
    // trace file.
    EXPECT_EQ(CTrcNewComp('q', &hx, nullptr), -1);

    // A default handle that is one of the forgotten components is reset too.
    FILE* f2 = DpTrcOpen(tempPath("comp2.trc").c_str(), 1, 2);
    ASSERT_EQ(CTrcNewComp('n', &hn, nullptr), 0);
    tf = hn;
    EXPECT_EQ(CTrcClose(f2), 0);
    EXPECT_EQ(tf, nullptr);
}

TEST_F(Trace, ComponentTextAndSetComps) {
    const std::string path = tempPath("comps.trc");
    tf = DpTrcOpen(path.c_str(), 1, 1);
    CTrcHandle a, b, n;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    ASSERT_EQ(CTrcNewComp('b', &b, nullptr), 0);
    ASSERT_EQ(CTrcNewComp('n', &n, nullptr), 0);
    char buf[2010];
    // The call insists on a large enough buffer: 2000 bytes are refused with a text instead of a
    // list, the 2010 of buf are accepted.
    EXPECT_STREQ(DpTrcCompText(buf, 2000), "illegal parameter");
    EXPECT_STREQ(DpTrcCompText(buf, sizeof buf), "all");
    EXPECT_EQ(CTrcSetComps("N", 1, -1, nullptr, nullptr), 0);
    EXPECT_STREQ(DpTrcCompText(buf, sizeof buf), "all, N");
    // Level 1 is refused for the word "all", although the call before it accepted the same level
    // for the single letter N.
    EXPECT_EQ(CTrcSetComps("all", 1, -1, nullptr, nullptr), -1);
    const char* before = nullptr;
    int lvl = -1;
    EXPECT_EQ(CTrcSetComps("all", 3, -1, &before, &lvl), 0);
    EXPECT_STREQ(before, "all");   // the text buffer, rewritten by the banner
    EXPECT_EQ(lvl, 1);
    EXPECT_STREQ(DpTrcCompText(buf, sizeof buf), "all");
    // With 0x80 added the named letters replace the list, leaving A and B; the plain call for N
    // above extended it to "all, N". The third argument sets ct_level.
    EXPECT_EQ(CTrcSetComps("AB", 3 | 0x80, 2, nullptr, nullptr), 0);
    EXPECT_STREQ(DpTrcCompText(buf, sizeof buf), "AB");   // N is off
    EXPECT_EQ(ct_level, 2);
    EXPECT_EQ(CTrcSetComps("All", 3, -1, nullptr, nullptr), 0);
    EXPECT_STREQ(DpTrcCompText(buf, sizeof buf), "All");
    int level = 0;
    EXPECT_EQ(CTrcGetParam(a, CTP_LEVEL, &level), 0);
    EXPECT_EQ(level, 2);   // smaller of ct_level 2 and the component's 3
    int one = 1;
    EXPECT_EQ(CTrcSetParam(a, CTP_LEVEL, &one), 0);
    EXPECT_EQ(DpTrcGetLevel(a), 1);
    FILE* fp = nullptr;
    // The file pointer can be read but not set. For a letter component it is the default trace
    // file.
    EXPECT_EQ(CTrcSetParam(a, CTP_FILEPTR, &fp), -1);
    EXPECT_EQ(CTrcGetParam(a, CTP_FILEPTR, &fp), 0);
    EXPECT_EQ(fp, tf);
    CTrcClose(tf);
    std::string got = readFile(path);
    // The banner of CTrcSetComps has no letter, while the level switch made through component a
    // carries its "A  " prefix on each line.
    EXPECT_NE(got.find("*\n*  ACTIVE TRACE LEVEL           2\n*  ACTIVE TRACE COMPONENTS      AB\n*\n"),
              std::string::npos);
    EXPECT_NE(got.find("A  *\nA  * SWITCH TRC-LEVEL to 1\nA  *\n"), std::string::npos);
    EXPECT_NE(got.find("CTrcSetParam: cannot set the filepointer.\n"), std::string::npos);
}

// The parameter calls refuse a hook for the default trace file with an
// error line; the stamp closes that line, on the default file directly and
// through an output hook.
std::string g_hooked;
// Goes by the length and appends, so it does not matter whether a line arrives in one call or in
// several.
void collect(const char* buf, size_t len, void*) { g_hooked.append(buf, len); }
// Gives the refused calls a valid function pointer, so that the handle is the only reason left to
// refuse them.
void noHook(int) {}

TEST_F(Trace, WrongHandleLinesEndWithTheirStamp) {
    const std::string path = tempPath("wrong.trc");
    tf = DpTrcOpen(path.c_str(), 1, 1);
    ASSERT_NE(tf, nullptr);
    CTrcHookFunc hook = noHook;
    EXPECT_EQ(CTrcSetParam(tf, CTP_HOOKFUNC, &hook), -1);
    EXPECT_EQ(CTrcGetParam(tf, CTP_HOOKFUNC, &hook), -1);
    // The same two refusals are repeated with the hook installed. The file and g_hooked then each
    // hold one line per call, and the loop below puts both through the same checks.
    g_hooked.clear();
    DpTrcSetOutputFunc(collect, nullptr);
    EXPECT_EQ(CTrcSetParam(tf, CTP_HOOKFUNC, &hook), -1);
    EXPECT_EQ(CTrcGetParam(tf, CTP_HOOKFUNC, &hook), -1);
    DpTrcSetOutputFunc(nullptr, nullptr);
    CTrcClose(tf);
    // The file column has 12 characters, which cuts the source name after "cp". The line number is
    // left open because it moves whenever that source is edited.
    const std::regex set(R"(\*\*\* ERROR => CTrcSetParam: Wrong handle \[dptrcfile.cp \d{1,5}\]\n)");
    const std::regex get(
        R"(\*\*\* ERROR => CTrcGetParam: Wrong handle for CTP_HOOKFUNC \[dptrcfile.cp \d{1,5}\]\n)");
    for (const std::string& text : {readFile(path), g_hooked}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(std::regex_search(text, set));
        EXPECT_TRUE(std::regex_search(text, get));
        // Every line that names a refusal ends with its stamp.
        size_t start = 0, lines = 0;
        // Looks only at lines that have a newline. A refusal without its line end would be missed
        // or run into the next line, and the count or the stamp check would fail.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            if (line.find("Wrong handle") == std::string::npos) continue;
            ++lines;
            EXPECT_TRUE(std::regex_search(line, std::regex(R"( \[dptrcfile.cp \d{1,5}\]$)"))) << line;
        }
        EXPECT_EQ(lines, 2u);
    }
}

namespace {
// Declared separately because GCC does not take the attribute on a definition. It lets the
// compiler check the arguments from the fourth on against the format in the third.
std::string formatEntry(size_t size, int stamped, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
std::string formatEntry(size_t size, int stamped, const char* fmt, ...) {
    // Filled with a visible character rather than zeros, so that a missing terminator shows up:
    // strlen would then run on past the returned length.
    std::string buf(size, '#');
    va_list ap;
    va_start(ap, fmt);
    size_t n = DpTrcFormatEntry(buf.data(), size, stamped, fmt, ap);
    va_end(ap);
    EXPECT_EQ(n, strlen(buf.c_str())) << fmt;
    return buf.substr(0, n);
}
}  // namespace

// The text of a library's own entry: a cut text still ends its line, an
// error text loses its final line end (the stamp closes the line), only
// one, and a text without one is left as it is.
TEST_F(Trace, OwnWritersEntryTextEndsItsLine) {
    const std::string a600(600, 'a');
    struct Case {
        // Counts the terminator. With 64 and a long text ending in a newline, 62 letters, the
        // newline and the terminator remain; without the newline there is room for 63 letters.
        // With 2 only the newline is left, with 1 nothing.
        size_t size;
        int stamped;
        const char* fmt;
        const char* arg;
        std::string want;
    } cases[] = {
        {64, 0, "%s: plain\n", "T", "T: plain\n"},
        {64, 1, "%s: error\n", "T", "T: error"},
        {64, 1, "%s: two\n\n", "T", "T: two"},
        {64, 1, "%s: crlf\r\n", "T", "T: crlf"},
        {64, 1, "%s\r\n\r\n", "T", "T"},
        {64, 1, "%s: no line end", "T", "T: no line end"},
        {64, 0, "%s\n", a600.c_str(), std::string(62, 'a') + "\n"},
        {64, 1, "%s\n", a600.c_str(), std::string(62, 'a')},
        {64, 0, "%s", a600.c_str(), std::string(63, 'a')},
        {2, 0, "%s\n", "xyz", "\n"},
        {2, 1, "%s\n", "xyz", ""},
        {1, 0, "%s\n", "xyz", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fmt) + " size " + std::to_string(c.size));
        EXPECT_EQ(formatEntry(c.size, c.stamped, c.fmt, c.arg), c.want);
    }
}

TEST_F(Trace, TraceFilesAre0644UnderAnyUmask) {
    int i = 0;
    // A umask can only take bits away: 0777 would leave a new file with no permissions and 0000
    // would let through more than 0644. The same result under each mask means the mode has to be
    // set explicitly.
    for (mode_t mask : {0000, 0022, 0077, 0277, 0777}) {
        std::string path = tempPath(("mode" + std::to_string(i++) + ".trc").c_str());
        mode_t old = umask(mask);
        FILE* f = CTrcOpen(path.c_str(), "w", 1);
        // Restored before the first assertion, which could leave the test early and let the odd
        // mask affect files created afterwards.
        umask(old);
        ASSERT_NE(f, stderr);
        fclose(f);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Drops the file type but keeps the set-id and sticky bits, so that one of those set by
        // mistake would also be noticed.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "umask " << mask;
        // The banner shows only the base name of the path, and the level comes from ct_level,
        // which SetUp sets to 2.
        EXPECT_EQ(readFile(path), "\n---------------------------------------------------\n"
                                  "trc file: \"" + path.substr(path.rfind('/') + 1) +
                                  "\", trc level: 2, release: \"721\"\n"
                                  "---------------------------------------------------\n");
    }
    testing::internal::CaptureStderr();
    FILE* f = CTrcOpen("/nonexistent-dir/x.trc", "w", 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f, stderr);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the message; more may follow it.
    EXPECT_EQ(err.rfind("*** ERROR => CTrcOpen: fopen /nonexistent-dir/x.trc\n", 0), 0u);
}

// Writes text into a file, for the trace-file safety checks.
void writeFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    // Inside a helper a fatal assertion returns from the helper only. The calling test goes on,
    // with the failure recorded.
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
}

TEST_F(Trace, TraceFileIsNeverOpenedThroughALinkOrAForeignFile) {
    // A link planted under the trace file's name: the trace goes to
    // standard error, the file it points to stays as it was.
    std::string victim = tempPath("victim"), link = tempPath("dev_trc");
    writeFile(victim, "precious\n");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // Covers both ways in: DpTrcOpen with flag 1 and CTrcOpen in append mode. Appending matters
    // too, because it would add to the victim without emptying it.
    for (int flag : {1, 0}) {
        testing::internal::CaptureStderr();
        FILE* f = flag == 1 ? DpTrcOpen(link.c_str(), flag, 1) : CTrcOpen(link.c_str(), "a", 1);
        DpTrcWrite(f, "trace line\n");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(f, stderr) << "flag " << flag;
        EXPECT_EQ(err.rfind("*** ERROR => CTrcOpen: fopen " + link + "\n", 0), 0u) << err;
        EXPECT_EQ(readFile(victim), "precious\n");
    }
    CTrcClose(stderr);
    // A link to a file that does not exist yet creates nothing.
    std::string dangling = tempPath("dangling_trc"), target = tempPath("created-through-link");
    ASSERT_EQ(symlink(target.c_str(), dangling.c_str()), 0);
    // The error message is expected, so it is captured and thrown away to keep it out of the test
    // output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(CTrcOpen(dangling.c_str(), "w", 1), stderr);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(access(target.c_str(), F_OK), 0);

    // Another user's file and a directory are refused as well.
    std::string foreign = tempPath("foreign.trc");
    writeFile(foreign, "theirs\n");
    // Only root can give a file away, so other users skip this part. Root could write to the file
    // all the same, which shows that the refusal comes from checking the owner and not from the
    // permission bits.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(CTrcOpen(foreign.c_str(), "w", 1), stderr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("CTrcOpen: fopen " + foreign), std::string::npos);
        EXPECT_EQ(readFile(foreign), "theirs\n");
    }
    std::string dir = tempPath("subdir.trc");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CTrcOpen(dir.c_str(), "a", 1), stderr);
    testing::internal::GetCapturedStderr();

    // This user's own file: "a" appends, "w" starts it again.
    std::string own = tempPath("own.trc");
    writeFile(own, "old\n");
    FILE* f = CTrcOpen(own.c_str(), "a", 1);
    ASSERT_NE(f, stderr);
    fclose(f);
    // The old text ends with its own newline; the second one is the empty first line of the
    // banner.
    EXPECT_EQ(readFile(own).rfind("old\n\n---", 0), 0u);
    f = CTrcOpen(own.c_str(), "w", 1);
    ASSERT_NE(f, stderr);
    fclose(f);
    EXPECT_EQ(readFile(own).rfind("\n---", 0), 0u);
}

TEST_F(Trace, TraceFileInADirectoryThatIsNotWritable) {
    // A folder of its own beside the test's folder (which an unprivileged
    // user cannot enter), removed when the test ends however it ends.
    TempDir ro;
    ASSERT_FALSE(ro.path.empty());
    std::string dir = ro.path;
    // Readable and enterable for everyone but writable for nobody, so that the child below can
    // reach the folder and fails only at creating the file.
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    std::string errPath = tempPath("ro-stderr");
    // Giving up root cannot be undone in a process, so it happens in a child and the test process
    // keeps its rights.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The order counts: the error file is opened while the child may still enter the private
    // folder, and the group changes before the user, since an unprivileged user can no longer
    // change groups. Exit codes 3 and 4 tell a failed preparation from 1, a trace file that was
    // opened after all.
    if (pid == 0) {
        int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(4);
        // As an unprivileged user, so that the permission bits apply.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        FILE* f = CTrcOpen((dir + "/dev_trc").c_str(), "w", 1);
        fflush(stderr);
        // Leaves without running static destructors, so the parent's temporary folder survives. It
        // does not flush stdio either, hence the explicit fflush before it.
        _exit(f == stderr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    chmod(dir.c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(errPath).rfind("*** ERROR => CTrcOpen: fopen " + dir + "/dev_trc\n", 0), 0u);
    EXPECT_NE(access((dir + "/dev_trc").c_str(), F_OK), 0);
    rmdir(dir.c_str());
}

TEST_F(Trace, HexDumpLayout) {
    Sink s;
    const char data[] = "ABCDEFGHIJKLMNOPQ";
    // Seventeen bytes without the terminator: sixteen fill the first line and Q stands alone on
    // the second, which shows the padding. Two hex digits and 34 blanks make up the 36 columns in
    // front of the text part.
    DpTrcHexDump(s.f, "title", data, 17, 0);
    std::vector<std::string> lines = dumpLines(s.text());
    const std::string dashes(72, '-');
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Adresse   Offset  title");
    EXPECT_EQ(lines[1], dashes);
    EXPECT_EQ(lines[2], "000000  41424344 45464748 494a4b4c 4d4e4f50 |ABCDEFGHIJKLMNOP|");
    EXPECT_EQ(lines[3], "000016  51" + std::string(34, ' ') + "|Q" + std::string(15, ' ') + "|");
    EXPECT_EQ(lines[4], dashes);
    // address column is the data address
    std::string first = s.text().substr(s.text().find('\n', s.text().find('\n') + 1) + 1);
    char addr[32];
    snprintf(addr, sizeof addr, "%p  ", static_cast<const void*>(data));
    EXPECT_EQ(first.rfind(addr, 0), 0u);

    Sink e;   // EBCDIC data shown through the EBCDIC map, header unmapped
    const unsigned char ebc[] = {0xC1, 0xC2, 0xF1, 0x40, 0x4B, 0xC1};
    DpTrcHexDumpEx(e.f, "e", ebc, sizeof ebc, 1, 1, 0);
    // The last argument is the length of a header that is not mapped. The first four bytes are
    // read as ASCII, so 0x40 shows as @ and the three above 0x7F as dots; 0x4B and 0xC1 after them
    // still go through the EBCDIC map as . and A.
    DpTrcHexDumpEx(e.f, "e", ebc, sizeof ebc, 1, 1, 4);
    std::vector<std::string> el = dumpLines(e.text());
    EXPECT_EQ(el[2], "000000  c1c2f140 4bc1" + std::string(23, ' ') + "|AB1 .A" + std::string(10, ' ') + "|");
    // Each of the two dumps takes four lines, title, rule, data and rule, so the data of the
    // second is at index 6.
    EXPECT_EQ(el[6], "000000  c1c2f140 4bc1" + std::string(23, ' ') + "|...@.A" + std::string(10, ' ') + "|");
    EXPECT_EQ(PrToEbcdic('A'), 0xC1);
    EXPECT_EQ(PrToEbcdic('0'), 0xF0);
    // The blank is the EBCDIC blank, not one of the bytes shown as a blank;
    // bytes code page 500 does not carry over give the blank as well.
    EXPECT_EQ(PrToEbcdic(' '), 0x40);
    EXPECT_EQ(PrToEbcdic('#'), 0x7B);
    EXPECT_EQ(PrToEbcdic(0x85), 0x40);
    EXPECT_EQ(PrToEbcdic(0xE4), 0x43);
    EXPECT_EQ(PrToAscii(0x40), ' ');
    EXPECT_EQ(PrToAscii(0xFF), ' ');
    EXPECT_EQ(PrToAscii(0x81), 'a');
    EXPECT_EQ(PrEcho(0x81), 0x81);
    Sink none;
    // No bytes, no data, or a last argument above the level 2 from SetUp: in each case not even
    // the title is written.
    DpTrcHexDump(none.f, "x", data, 0, 0);
    DpTrcHexDump(none.f, "x", nullptr, 4, 0);
    DpTrcHexDump(none.f, "x", data, 4, 3);
    EXPECT_EQ(none.text(), "");
}

TEST_F(Trace, HexDumpHidesSessionIdentifiers) {
    Sink s;
    // The first identifier covers offsets 2 to 17 and the second, with its colons percent-encoded,
    // 20 to 37. Both run across a line of 16 bytes, so they have to be found in the whole buffer
    // and not line by line.
    const char data[] = "xxSID:ANON:abc-ATTyySID%3aANON%3aq-NEWz";
    DpTrcHexDump(s.f, "t", data, strlen(data), 0);
    std::vector<std::string> l = dumpLines(s.text());
    EXPECT_EQ(l[2], "000000  7878xxxx xxxxxxxx xxxxxxxx xxxxxxxx |xx..............|");
    EXPECT_EQ(l[3], "000016  xxxx7979 xxxxxxxx xxxxxxxx xxxxxxxx |..yy............|");
    EXPECT_EQ(l[4], "000032  xxxxxxxx xxxx7a" + std::string(21, ' ') + "|......z" + std::string(9, ' ') + "|");
    dpTrcHidingActive = 0;
    Sink t;
    DpTrcHexDump(t.f, "t", data, 8, 0);
    EXPECT_EQ(dumpLines(t.text())[2].substr(8, 17), "78785349 443a414e");
    // SetUp does not restore this flag, so it has to be switched on again here for the tests that
    // follow.
    dpTrcHidingActive = 1;
}

TEST_F(Trace, ProtocolDumpMasksStayInsideTheBuffer) {
    // header form, kind 201, shorter than the 8 masked bytes past the header
    std::vector<unsigned char> b201(84, 'p');
    // Byte 1 holds the kind. Four bytes lie beyond the first 80, so only four can be masked
    // although the field has eight.
    b201[1] = 201;
    std::vector<unsigned char> orig = b201;
    Sink s;
    DpTrcProtDumpHdr(s.f, "k201", b201.data(), b201.size(), 0);
    // The dump must leave the caller's buffer as it found it, whatever it masks in the output.
    // Each case below compares with a copy for this reason.
    EXPECT_EQ(b201, orig);
    // Offset 80 is the sixth data line, index 7 after title and rule. 58 is an ASCII X.
    EXPECT_EQ(dumpLines(s.text())[7].substr(0, 19), "000080  58585858   ");

    // header form of 80 bytes or less, even without a kind byte: unmapped
    for (size_t n : {1, 80}) {
        std::vector<unsigned char> shortHdr(n, 0x81);
        Sink w;
        DpTrcProtDumpHdr(w.f, "short", shortHdr.data(), shortHdr.size(), 1);
        // Column 44 is where the text part starts: 8 for the offset and 36 for the hex digits.
        // 0x81 would show as a if it were mapped from EBCDIC, so the dots prove that it was not.
        EXPECT_EQ(dumpLines(w.text())[2].substr(44), "|" + std::string(n < 16 ? n : 16, '.') +
                                                          std::string(n < 16 ? 16 - n : 0, ' ') + "|")
            << n;
    }

    // kind 202 whose password area would start past the end: nothing masked
    std::vector<unsigned char> b202(420, 'q');
    b202[0] = 9;
    b202[1] = 202;
    b202[30] = 0;
    orig = b202;
    Sink t;
    DpTrcProtDumpHdr(t.f, "k202", b202.data(), b202.size(), 0);
    EXPECT_EQ(b202, orig);
    EXPECT_EQ(t.text().find("58585858"), std::string::npos);
    // ... and with bit 2 of byte 30 the area is the last 340 bytes
    b202[30] = 4;
    orig = b202;
    Sink u;
    DpTrcProtDumpHdr(u.f, "k202", b202.data(), b202.size(), 0);
    EXPECT_EQ(b202, orig);
    std::vector<std::string> l = dumpLines(u.text());
    // The last 340 of 420 bytes start at offset 80. The eight masked bytes start at 308, which is
    // 228 into that area, on the data line for offset 304.
    EXPECT_EQ(l[2 + 19].substr(0, 44), "000304  71717171 58585858 58585858 71717171 ");

    // raw form, EBCDIC "CONN" data shorter than its password field
    std::vector<unsigned char> conn(30, 0x81);
    conn[0] = 0xC3;
    conn[1] = 0xD6;
    conn[2] = 0xD5;
    conn[3] = 0xD5;
    orig = conn;
    Sink v;
    DpTrcProtDumpRaw(v.f, "conn", conn.data(), conn.size(), 1);
    EXPECT_EQ(conn, orig);
    l = dumpLines(v.text());
    // The mask starts at offset 27 and stops at the end of the data after three bytes. It uses
    // 0xE7, the EBCDIC X, so that the mapped text column shows XXX as well.
    EXPECT_EQ(l[3], "000016  81818181 81818181 818181e7 e7e7" + std::string(5, ' ') + "|aaaaaaaaaaaXXX  |");
}

// Does nothing with the hit. The message in the trace is still expected for its pattern, so a
// callback comes in addition to the message and does not replace it.
void patternHit(CTrcHandle, const char* p) { static_cast<void>(p); }

TEST_F(Trace, OutputPatterns) {
    // The table holds 32 patterns and the next one is refused. The names are temporary strings, so
    // the trace has to keep its own copies.
    for (int i = 0; i < 32; i++) ASSERT_EQ(DpTrcAddPattern(("p" + std::to_string(i)).c_str(), nullptr), 0);
    EXPECT_EQ(DpTrcAddPattern("one too many", nullptr), -1);
    DpTrcDelPatterns();
    ASSERT_EQ(DpTrcAddPattern("first", nullptr), 0);
    ASSERT_EQ(DpTrcAddPattern("sec*nd", patternHit), 0);
    ASSERT_EQ(DpTrcAddPattern("?hird", nullptr), 0);
    EXPECT_EQ(DpTrcDelPattern("first"), 0);
    const char* got[4] = {};
    // Deleting the first entry leaves the other two at the front, in the order in which they were
    // added.
    ASSERT_EQ(DpTrcGetPatterns(got, 4), 2);
    EXPECT_STREQ(got[0], "sec*nd");
    EXPECT_STREQ(got[1], "?hird");
    Sink s;
    DpTrcWrite(s.f, "a second line\n");
    DpTrcWrite(s.f, "nothing\n");
    EXPECT_EQ(s.text(), "a second line\n\nDpTrc: found match for pattern >sec*nd< in output\nnothing\n");
    // The last argument switches case folding on. Below, an escaped star matches only a star, and
    // a pattern that ends in a single backslash matches nothing.
    EXPECT_TRUE(DpTrcWildMatch("ABC", "a?c", 0, 1));
    EXPECT_FALSE(DpTrcWildMatch("ABC", "a?c", 0, 0));
    EXPECT_TRUE(DpTrcWildMatch("a*b", "a\\*b", 0, 0));
    EXPECT_FALSE(DpTrcWildMatch("a*b", "a*b\\", 0, 0));
    EXPECT_TRUE(DpTrcFindPattern("third line", "?hird"));   // anchored at the start
    EXPECT_FALSE(DpTrcFindPattern("xx third", "?hird"));
    EXPECT_TRUE(DpTrcFindPattern("xx third", "thi"));       // anywhere in the line
    EXPECT_FALSE(DpTrcFindPattern("xxthird yy", "?hirdz"));
    DpTrcDelPatterns();
}

// -1 stands for "callback not called"; a real size is never negative.
long g_sizeSeen = -1;
void sizeHit(CTrcHandle, long size) { g_sizeSeen = size; }

TEST_F(Trace, MaximumSizeCheckAtMostEveryTenSeconds) {
    Sink s;
    EXPECT_EQ(DpTrcSetMaxSize(0, sizeHit), 0);
    DpTrcWrite(s.f, "%s\n", std::string(2000, 'z').c_str());
    EXPECT_EQ(g_sizeSeen, -1);   // limit 0 is off
    DpTrcSetMaxSize(1000, sizeHit);
    EXPECT_EQ(DpTrcGetMaxSize(), 1000);
    // 2001 bytes from the first line and 2 from this one make the 2003 reported. The size is taken
    // after the line is written.
    DpTrcWrite(s.f, "x\n");
    EXPECT_EQ(g_sizeSeen, 2003);
    // The file is still over the limit, but the last check was only a moment ago, so neither a
    // message nor a second call follows.
    DpTrcWrite(s.f, "y\n");
    std::string text = s.text();
    EXPECT_EQ(text.substr(2001), "x\n\nDpTrc: maximum file size reached: 2003\ny\n");
    DpTrcResetMaxSize();
    EXPECT_EQ(DpTrcGetMaxSize(), -1);
}

// A trace file of 3 GiB is named by its size, not by what is left of it in
// 32 bits.
TEST_F(Trace, MaximumSizeReachedAboveFourGigabytesShowsTheSize) {
    const std::string path = tempPath("big.trc");
    CTrcHandle oc = CTrcOpenComp(path.c_str(), 1, 1);   // its first size check is due at once
    ASSERT_NE(oc, nullptr);
    FILE* f = CTrcHdlToFile(oc);
    // 3 * 1073741824 + 31 is 3221225503, more than the 2147483647 a signed 32-bit number can hold,
    // so a narrowed size would show up as a different value.
    const off_t big = (off_t{3} << 30) + 31;
    ASSERT_EQ(ftruncate(fileno(f), big), 0);   // sparse: no disk space taken
    g_sizeSeen = -1;
    DpTrcSetMaxSize(1000, sizeHit);
    // The stream still stands just behind the banner, since enlarging the file does not move it.
    // The line lands near the start and leaves the size unchanged, so the callback must see
    // exactly the value of big.
    DpTrcWrite(oc, "x\n");
    DpTrcResetMaxSize();
    EXPECT_EQ(CTrcClose(oc), 0);
    // Only the first 4096 bytes are read. readFile would pull the whole 3 GiB of zeros into
    // memory.
    std::string head(4096, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ssize_t n = read(fd, head.data(), head.size());
    close(fd);
    ASSERT_GT(n, 0);
    head.resize(static_cast<size_t>(n));
    EXPECT_EQ(g_sizeSeen, static_cast<long>(big));
    EXPECT_NE(head.find("x\n\nDpTrc: maximum file size reached: 3221225503\n"), std::string::npos) << head;
    unlink(path.c_str());
}

TEST_F(Trace, ParseMaxSizeAndEscapePercent) {
    struct Case {
        const char* text;
        int rc;
        int on;
        // In bytes: "10m" is 10 * 1048576 = 10485760 and "4 k" is 4096. Case and a blank before
        // the unit do not matter, but G is not accepted.
        long size;
        int global;
    } cases[] = {
        {"OFF", 0, 0, 0, 0},           {"on, 10m", 0, 1, 10485760, 0}, {"ON 10M GLOBAL=ON", 0, 1, 10485760, 1},
        {"ON 4 k", 0, 1, 4096, 0},     {"ON", -1, 0, 0, 0},            {"ON x10M", -1, 0, 0, 0},
        {"ON 10G", -1, 0, 0, 0},       {"MAYBE 10M", -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The -1 values cannot come from an accepted text, so a field the parser forgot to fill is
        // noticed. After a refusal the fields are not looked at.
        DpTrcMaxSize m{-1, -1, -1};
        EXPECT_EQ(DpTrcParseMaxSize(c.text, &m), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(m.on, c.on) << c.text;
            EXPECT_EQ(m.size, c.size) << c.text;
            EXPECT_EQ(m.global, c.global) << c.text;
        }
    }
    char buf[16];
    // A percent sign becomes two characters and is never split. Four bytes hold just 100 and the
    // terminator; the full result needs six.
    EXPECT_STREQ(DpTrcEscapePercent("100%", buf, 4), "100");
    EXPECT_STREQ(DpTrcEscapePercent("100%", buf, 6), "100%%");
    EXPECT_STREQ(DpTrcEscapePercent("abc", buf, 1), "");
    EXPECT_EQ(DpTrcEscapePercent("abc", buf, 0), nullptr);
}

TEST_F(Trace, TimeStampLines) {
    const std::regex whole(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d \d{4}\n)");
    ct_time_res = 1;
    for (int attempt = 0; attempt < 5; attempt++) {
        Sink s;
        FILE* f = CTrcOpen(nullptr, "w", 1);   // resets the stamp memory
        EXPECT_EQ(f, stderr);
        DpTrcWrite(s.f, "a\n");
        DpTrcWrite(s.f, "b\n");
        std::string got = s.text();
        // One stamp of 24 characters, its newline and the four bytes of both lines. A longer text
        // means that the second changed between the writes and brought another stamp, which says
        // nothing about the format.
        if (got.size() != 24 + 1 + 4) continue;   // crossed a second: try again
        EXPECT_TRUE(std::regex_search(got, whole)) << got;
        EXPECT_EQ(got.substr(25), "a\nb\n");
        break;
    }
    ct_time_res = 10;
    CTrcOpen(nullptr, "w", 1);
    Sink t;
    DpTrcWrite(t.f, "c\n");
    // Long enough for a new stamp to be due at this resolution, so each of the two lines gets its
    // own; stamps now carry milliseconds.
    usleep(120000);
    DpTrcWrite(t.f, "d\n");
    const std::regex fine(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d:\d{3} \d{4}\n)");
    std::string got = t.text();
    auto n = std::distance(std::sregex_iterator(got.begin(), got.end(), fine), std::sregex_iterator());
    EXPECT_EQ(n, 2) << got;
    ct_level = 1;   // at level 1 a stamp starts with an empty line
    CTrcOpen(nullptr, "w", 1);
    Sink u;
    DpTrcTimeStampLine(u.f);
    EXPECT_EQ(u.text()[0], '\n');
    ct_time_res = 0;
}

// Long texts of a ***LOG line are cut at 8191 bytes; the cut line keeps its
// text field, location and newline, so that the next line starts on its own,
// and the truncation warning follows it as a line of its own. A line that
// fits exactly has none.
TEST_F(Trace, LongLogLinesAreCutAndStillEnd) {
    Sink s;
    // DpTrcLogMsg1 and DpTrcLogMsg3 take no handle and write to tf. It is set back to null before
    // the sink goes, so that it never refers to a closed stream.
    tf = s.f;
    DpTrcSaveLoc("log.c", 9);
    const std::string t600(600, 'a'), t10k(10000, 'b');
    DpTrcLogMsg3("Q03", t600.c_str(), "t2", "%s", "x");
    DpTrcLogMsg3("Q04", t10k.c_str(), "t2", "%s", "y");
    DpTrcLogMsg3("Q05", "t1", t10k.c_str(), "%s", "z");
    DpTrcLogMsg1("Q06", "%s", "next");
    tf = nullptr;
    const std::string tail = " [log.c        9]\n";
    const std::string warning = "*** WARNING => data was truncated\n";
    const std::string cut = "***LOG Q04=> " + t10k;
    const std::string cut2 = "***LOG Q05=> t1, " + t10k;
    // The limit covers the whole line. " (y)" takes 4 bytes and the location with its newline 18,
    // which leaves 8169 for prefix, id and texts. The cut falls in the long text, whichever of the
    // two it is.
    const std::string want = "***LOG Q03=> " + t600 + ", t2 (x)" + tail +
                             cut.substr(0, 8191 - 4 - tail.size()) + " (y)" + tail + warning +
                             cut2.substr(0, 8191 - 4 - tail.size()) + " (z)" + tail + warning +
                             "***LOG Q06=> next" + tail;
    std::string got = s.text();
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << got.substr(0, 200);

    // Text 1 that just fits: 8191 bytes, no warning; one byte more is cut.
    const size_t fits = 8191 - strlen("***LOG Q07=> , t2") - strlen(" (x)") - tail.size();
    Sink u;
    tf = u.f;
    DpTrcLogMsg3("Q07", std::string(fits, 'c').c_str(), "t2", "%s", "x");
    // One byte too many, and the cut takes it from the end of the joined texts: the line loses the
    // 2 of "t2", not a letter of text 1.
    DpTrcLogMsg3("Q08", std::string(fits + 1, 'c').c_str(), "t2", "%s", "x");
    tf = nullptr;
    const std::string line7 = "***LOG Q07=> " + std::string(fits, 'c') + ", t2 (x)" + tail;
    EXPECT_EQ(line7.size(), 8191u);
    const std::string head8 = "***LOG Q08=> " + std::string(fits + 1, 'c') + ", t2";
    EXPECT_TRUE(u.text() == line7 + head8.substr(0, head8.size() - 1) + " (x)" + tail + warning)
        << u.text().substr(u.text().size() - 120);

    // Through the output hook the text of DpTrcLogMsg is cut at 8191 bytes:
    // location, newline and the warning follow.
    static std::string hooked;
    // The hook is a lambda without captures, as a plain function pointer requires. It can reach
    // this string only because the string is static.
    hooked.clear();
    DpTrcSetOutputFunc([](const char* b, size_t n, void*) { hooked.append(b, n); }, nullptr);
    // Here the limit applies to the text alone: all 8191 letters stay, and prefix and location
    // come on top. In the lines above they shared the limit.
    DpTrcLogMsg(nullptr, "Q09", "%s", std::string(8191, 'd').c_str());
    const std::string fitted = hooked;
    hooked.clear();
    DpTrcLogMsg(nullptr, "Q10", "%s", t10k.c_str());
    DpTrcSetOutputFunc(nullptr, nullptr);
    EXPECT_TRUE(fitted == "***LOG Q09=> " + std::string(8191, 'd') + tail) << fitted.substr(fitted.size() - 80);
    EXPECT_TRUE(hooked == "***LOG Q10=> " + t10k.substr(0, 8191) + tail + warning)
        << hooked.substr(hooked.size() - 80);
}

// A pattern callback that writes a trace line of its own does not change
// the line the later patterns are checked against.
std::string g_otherLines;
void writesALine(CTrcHandle, const char*) {
    Sink other;
    DpTrcWrite(other.f, "beta gamma\n");
    g_otherLines += other.text();
}

TEST_F(Trace, PatternsAreCheckedAgainstTheLineAsWritten) {
    // The order matters: the alpha callback writes "beta gamma" before gamma is checked. If that
    // check looked at the text written last, the first line would wrongly report gamma as well.
    ASSERT_EQ(DpTrcAddPattern("alpha", writesALine), 0);
    ASSERT_EQ(DpTrcAddPattern("gamma", nullptr), 0);
    g_otherLines.clear();
    Sink s;
    DpTrcWrite(s.f, "alpha line\n");
    DpTrcWrite(s.f, "a gamma line\n");
    DpTrcDelPatterns();
    EXPECT_EQ(s.text(),
              "alpha line\n\nDpTrc: found match for pattern >alpha< in output\n"
              "a gamma line\n\nDpTrc: found match for pattern >gamma< in output\n");
    // The callback's own line is not checked while the callback runs.
    EXPECT_EQ(g_otherLines, "beta gamma\n");
}

// A callback that logs its hit writes a line holding its own pattern: the
// hit is reported once per line written outside a callback, and the check
// is back for the lines written after the callback returned.
int g_oraCalls = 0;
void logsItsHit(CTrcHandle hdl, const char* pattern) {
    g_oraCalls++;
    // Writes to the same handle that caused the hit, so without a guard each of these lines would
    // match again and call back without end.
    DpTrcWrite(hdl, "pattern %s seen\n", pattern);
    DpTrcError(hdl, "pattern %s seen again", pattern);
}

TEST_F(Trace, CallbackWritingItsOwnPatternDoesNotRecurse) {
    ASSERT_EQ(DpTrcAddPattern("ORA-", logsItsHit), 0);
    // The callback's lines contain "seen" too but give no hit for it; only the line written
    // afterwards does. The check is thus off for all patterns while a callback runs, not just for
    // the one that matched.
    ASSERT_EQ(DpTrcAddPattern("seen", nullptr), 0);
    g_oraCalls = 0;
    Sink s;
    DpTrcSaveLoc("db.c", 9);
    DpTrcWrite(s.f, "db said ORA-00001\n");
    DpTrcError(s.f, "db said ORA-%05d", 1017);
    DpTrcWrite(s.f, "seen\n");
    DpTrcDelPatterns();
    // One call each for the plain line and the error line. None is added by the two lines that
    // each callback writes itself.
    EXPECT_EQ(g_oraCalls, 2);
    const std::string hit = "\nDpTrc: found match for pattern >ORA-< in output\n";
    const std::string cb = "pattern ORA- seen\n*** ERROR => pattern ORA- seen again [db.c         9]\n";
    EXPECT_EQ(s.text(), "db said ORA-00001\n" + hit + cb + "*** ERROR => db said ORA-01017 [db.c         9]\n" + hit +
                            cb + "seen\n\nDpTrc: found match for pattern >seen< in output\n");
}

TEST_F(Trace, LogLinesHeaderAndHook) {
    Sink s;
    tf = s.f;
    DpTrcSaveLoc("log.c", 9);
    // Only three characters of the id are used, so ABCD appears as ABC.
    DpTrcLogMsg(s.f, "ABCD", "text %d", 1);
    // Runs of blanks shrink to one, in the format as here.
    DpTrcLogMsg1("Q01", "a    b   %s", "c");
    DpTrcLogMsg3("Q02", "t1", "t2", "%s", "x");
    DpTrcHeaderShort(s.f, 721, 0, 1014, 3);
    char pid[32];
    snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
    EXPECT_EQ(s.text(), "***LOG ABC=> text 1 [log.c        9]\n"
                        "***LOG Q01=> a b c [log.c        9]\n"
                        "***LOG Q02=> t1, t2 (x) [log.c        9]\n"
                        "systemid   390 (AMD/Intel x86_64 with Linux)\n"
                        "relno      721\npatchlevel 0\npatchno    1014\nintno      3\n"
                        "make       single threaded, ASCII, 64 bit, optimized\n"
                        "pid        " + std::string(pid) + "\n\n");
    tf = nullptr;

    static std::string hooked;
    hooked.clear();
    DpTrcSetOutputFunc([](const char* b, size_t n, void*) { hooked.append(b, n); }, nullptr);
    EXPECT_EQ(output_stream, stderr);
    DpTrcSaveLoc("h.c", 3);
    // With a hook installed a null handle is fine, since the text goes to the hook and to no file.
    DpTrcError(nullptr, "through hook");
    DpTrcWrite(nullptr, "line %d\n", 2);
    DpTrcSetOutputFunc(nullptr, nullptr);
    EXPECT_EQ(hooked, "*** ERROR => through hook [h.c          3]\nline 2\n");
}

TEST_F(Trace, ContextInfoHookAndLockHooks) {
    static int acquired = 0, released = 0;
    // The acquire hook is given the lock's name and the release hook null. Each adds 1 only for
    // the expected argument, so a wrong one shows up as a count of 0.
    DpTrcSetLockHooks([](const char* n) { acquired += strcmp(n, "DpTrcLock") == 0; },
                      [](const char* n) { released += n == nullptr; });
    DpTrcLockAcquire();
    EXPECT_EQ(DpTrcLockDepth(), 1);
    DpTrcLockRelease();
    EXPECT_EQ(DpTrcLockDepth(), 0);
    EXPECT_EQ(acquired, 1);
    EXPECT_EQ(released, 1);
    DpTrcSetLockHooks(nullptr, nullptr);

    // The size works both ways: the hook finds the room in it and leaves the length it wrote. An
    // answer of 0 has the text added as a line after the warning.
    EXPECT_EQ(CTrcSetInfoOutputFunc(
                  [](int opt, char* b, size_t* n) {
                      *n = static_cast<size_t>(snprintf(b, *n, "ctx option %d", opt));
                      return 0;
                  },
                  nullptr, 0),
              0);
    Sink s;
    DpTrcSaveLoc("i.c", 5);
    DpTrcWarning(s.f, "w");
    // Any text from a failing hook is left out. A warning with the hook's answer is written
    // instead, and it comes before the error line, not after it.
    CTrcSetInfoOutputFunc([](int, char*, size_t*) { return 7; }, nullptr, 0);
    DpTrcError(s.f, "e");
    CTrcSetInfoOutputFunc(nullptr, nullptr, 0);
    EXPECT_EQ(s.text(), "*** WARNING => w [i.c          5]\nctx option 1\n"
                        "\n*** WARNING =>  contextinfo_hook_func failed 7\n*** ERROR => e [i.c          5]\n");
}

// A component closes only the file it opened: closing it again, after its
// per-thread close, or closing a letter component leaves the default trace
// file open for everyone who holds it.
TEST_F(Trace, ClosingAComponentTwiceLeavesTheDefaultFileOpen) {
    const std::string dflt = tempPath("keep.trc");
    FILE* held = DpTrcOpen(dflt.c_str(), 1, 1);
    ASSERT_NE(held, nullptr);
    tf = held;
    CTrcHandle a = CTrcOpenComp(tempPath("a.trc").c_str(), 1, 1);
    CTrcHandle b = CTrcOpenComp(tempPath("b.trc").c_str(), 1, 1);
    CTrcHandle n = nullptr;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(CTrcNewComp('n', &n, nullptr), 0);
    EXPECT_EQ(CTrcClose(a), 0);
    // A closed component handle may be passed again and still answers 0. The danger is that it
    // falls back to the default file and closes that one.
    EXPECT_EQ(CTrcClose(a), 0);
    EXPECT_EQ(CTrcThrClose(b), 0);
    EXPECT_EQ(CTrcClose(b), 0);
    EXPECT_EQ(CTrcClose(n), 0);
    ASSERT_EQ(tf, static_cast<CTrcHandle>(held));
    CTrcHandle q = nullptr;
    EXPECT_EQ(CTrcNewComp('q', &q, nullptr), 0);   // the default file is still the default
    DpTrcWrite(held, "still open\n");
    // Only closing the default file through its own handle ends it, and this also resets tf.
    EXPECT_EQ(CTrcClose(held), 0);
    EXPECT_EQ(tf, nullptr);
    EXPECT_NE(readFile(dflt).find("---\nstill open\n"), std::string::npos) << readFile(dflt);
}

TEST_F(Trace, OwnComponentFilesPerThreadLevelsAndLastComp) {
    const std::string dflt = tempPath("dflt.trc"), own = tempPath("own.trc");
    tf = DpTrcOpen(dflt.c_str(), 1, 1);
    CTrcHandle oc = CTrcOpenComp(own.c_str(), 1, 1);
    ASSERT_NE(oc, nullptr);
    EntLev = 3;
    DpTrcWrite(oc, "own file, any EntLev\n");   // the entry has no letter
    EntLev = 2;
    CTrcHandle a = nullptr, z = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    int three = 3;
    // Raised to 3 so that the component's own level lets EntLev 2 through and only the thread
    // level can hide the line.
    CTrcSetParam(a, CTP_LEVEL, &three);
    EXPECT_EQ(CTrcThrGetLevel(a), INT32_MAX);   // check off
    // The thread level comes on top of the component's: 1 is below EntLev 2, so the next line is
    // dropped until the thread levels are switched off.
    EXPECT_EQ(CTrcThrSetLevel(a, 1), 0);
    DpTrcWrite(a, "hidden by the thread level\n");
    EXPECT_EQ(CTrcThrGetLevel(a), 1);
    CTrcThrLevelsOff();
    DpTrcWrite(a, "shown\n");
    EXPECT_EQ(CTrcThrSetLevel(tf, 1), -1);   // not a component
    // Creates b and ends the registration. A later CTrcNewComp fails, sets the caller's handle to
    // null and leaves an error line in the default file.
    ASSERT_EQ(CTrcLastComp('b', &z, nullptr), 0);
    DpTrcSaveLoc("l.c", 1);
    EXPECT_EQ(CTrcNewComp('c', &z, nullptr), -1);
    EXPECT_EQ(z, nullptr);
    EXPECT_EQ(CTrcClose(oc), 0);
    CTrcClose(tf);
    std::string o = readFile(own), d = readFile(dflt);
    EXPECT_NE(o.find("---\nown file, any EntLev\n"), std::string::npos) << o;
    EXPECT_EQ(d.find("hidden"), std::string::npos);
    EXPECT_NE(d.find("A  shown\n"), std::string::npos) << d;
    EXPECT_NE(d.find("CTrcThrClose: wrong handle\n"), std::string::npos) << d;
    EXPECT_NE(d.find("*** ERROR => CTrcNewComp called after CTrcLastComp ["), std::string::npos) << d;
}

std::vector<std::string> g_sysLog;

TEST_F(Trace, SystemLogEntriesThroughHooks) {
    Sink s;
    DpTrcSysLogText("A01", "short");   // no hooks: nothing happens
    // The three hooks in order pass a call through, receive the finished entry, and copy a text
    // into a field of fixed width.
    DpTrcSetSysLogHooks(
        [](void* a, void*, void*, void*, void*, void*) { return static_cast<int>(reinterpret_cast<intptr_t>(a)); },
        [](int kind, const char* id, const char* entry) {
            g_sysLog.push_back(std::to_string(kind) + "|" + id + "|" + entry);
        },
        [](char* dst, const char* src, int width) {
            // The field is filled up with blanks and gets no terminator. strnlen keeps the copy
            // within the width and does not read further than that in a longer source.
            size_t n = strnlen(src, static_cast<size_t>(width));
            memcpy(dst, src, n);
            memset(dst + n, ' ', static_cast<size_t>(width) - n);
        });
    EXPECT_EQ(DpTrcSysLogCall(reinterpret_cast<void*>(42), nullptr, nullptr, nullptr, nullptr, nullptr), 42);
    DpTrcSaveLoc("syslog.c", 77);
    errno = EIO;
    // An entry has 64 columns. "short 1" leaves room for the 12 of the location, 8 for the file
    // and 4 for the line, so the entry is filled up to column 52 and has kind 108.
    DpTrcSysLogText("A01", "short %d", 1);
    EXPECT_EQ(errno, EIO);
    // 60 letters and 12 columns of location exceed 64, so the location is left out, the text is
    // filled up with four blanks and the kind becomes 32.
    DpTrcSysLogText("A02", "%s", std::string(60, 'l').c_str());
    DpTrcSysLogErr("A03", "p1", "p2", "err %s", "text");
    DpTrcSysLogMsg(s.f, "A04", "msg");
    DpTrcSetSysLogHooks(nullptr, nullptr, nullptr);
    ASSERT_EQ(g_sysLog.size(), 4u);
    EXPECT_EQ(g_sysLog[0], "108|A01|short 1" + std::string(45, ' ') + "syslog.c77  ");
    EXPECT_EQ(g_sysLog[1], "32|A02|" + std::string(60, 'l') + "    ");
    // 38 columns of text, two parameters of 7 and the location of 12 again make 64.
    EXPECT_EQ(g_sysLog[2], "109|A03|err text" + std::string(30, ' ') + "p1     p2     syslog.c77  ");
    EXPECT_EQ(g_sysLog[3], "32|A04|msgsyslog.c    77");
}

// The location of a system-log entry ends where the stamp ends: the digits
// of an earlier, longer line number stay out.
TEST_F(Trace, SystemLogLocationStopsAtTheStamp) {
    g_sysLog.clear();
    DpTrcSetSysLogHooks(nullptr, [](int kind, const char* id, const char* entry) {
            g_sysLog.push_back(std::to_string(kind) + "|" + id + "|" + entry);
        },
        [](char* dst, const char* src, int width) {
            size_t n = strnlen(src, static_cast<size_t>(width));
            memcpy(dst, src, n);
            memset(dst + n, ' ', static_cast<size_t>(width) - n);
        });
    DpTrcSaveLoc("a.c", 123456);
    // Shorter than the stamp before it, so digits of 123456 may still lie in savloc behind the new
    // end. The entry must show 7 and blanks.
    DpTrcSaveLoc("b.c", 7);
    DpTrcSysLogText("B01", "short");
    DpTrcSysLogErr("B02", "p1", "p2", "err");
    DpTrcSaveLoc("averylongname.c", 98765);
    DpTrcSysLogText("B03", "short");
    // savloc is overwritten directly below, so its bytes are kept and put back for whatever runs
    // next.
    char saved[sizeof savloc];
    memcpy(saved, savloc, sizeof savloc);
    memset(savloc, 0, sizeof savloc);   // no location saved yet
    DpTrcSysLogErr("B04", "p1", "p2", "err");
    memcpy(savloc, "ab\0cdefghijk123", 16);   // a stamp cut inside its file column
    DpTrcSysLogText("B05", "short");
    memcpy(savloc, saved, sizeof savloc);
    DpTrcSetSysLogHooks(nullptr, nullptr, nullptr);
    ASSERT_EQ(g_sysLog.size(), 5u);
    EXPECT_EQ(g_sysLog[0], "108|B01|short" + std::string(47, ' ') + "b.c     7   ");
    EXPECT_EQ(g_sysLog[1], "109|B02|err" + std::string(35, ' ') + "p1     p2     b.c     7   ");
    // The name is cut to 8 characters and the number to its first 4 digits, so 98765 appears as
    // 9876.
    EXPECT_EQ(g_sysLog[2], "108|B03|short" + std::string(47, ' ') + "averylon9876");
    EXPECT_EQ(g_sysLog[3], "109|B04|err" + std::string(35, ' ') + "p1     p2     " + std::string(12, ' '));
    // The terminator after "ab" ends the stamp, so neither the letters nor the 123 behind it may
    // show; the rest of the 12 columns is blank.
    EXPECT_EQ(g_sysLog[4], "108|B05|short" + std::string(47, ' ') + "ab" + std::string(10, ' '));
    g_sysLog.clear();
}

TEST_F(Trace, TruncateEmptiesTheFile) {
    const std::string path = tempPath("trunc.trc");
    FILE* f = CTrcOpen(path.c_str(), "w", 1);
    DpTrcWrite(f, "some text\n");
    EXPECT_EQ(DpTrcTruncate(f), 0);
    // Must start at offset 0. If only the length were reset and not the position, a gap of zero
    // bytes would come before this line. The banner is gone as well and is not written again.
    DpTrcWrite(f, "after\n");
    fclose(f);
    EXPECT_EQ(readFile(path), "after\n");
    EXPECT_EQ(DpTrcTruncate(stderr), 0);
}

TEST_F(Trace, CallStackDumpIsFramed) {
    Sink s;
    DpTrcCStack(s.f);
    std::string got = s.text();
    EXPECT_EQ(got.rfind("------------------ C-STACK ----------------------\n", 0), 0u);
    EXPECT_NE(got.find("\n-------------------------------------------------\n"), std::string::npos);
    // Asks for at least one frame address and not for certain names, since those depend on how the
    // test was built and called.
    EXPECT_NE(got.find("[0x"), std::string::npos);
}

}  // namespace
