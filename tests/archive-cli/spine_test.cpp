// Tables for the name matcher, file-argument normalisation, archive lists,
// list and rename files, messages, log managers, exceptions and RunApi.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of bytes in use (its allocator replaces malloc's).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include "application.h"
#include "archive.h"
#include "except.h"
#include "filelist.h"
#include "logman.h"
#include "options.h"
#include "userinfo.h"

namespace {

// The matcher as described in words: recursive, trying every split after "*".
bool ReferenceMatch(const char* n, const char* p)
{
    // The name and the pattern move forward together, one character a round; a "*" leaves this
    // lockstep for the inner loop below, which does not come back here.
    for (;; ++n, ++p) {
        // A pattern that has run out matches only a name that has run out too: "a" against "" is
        // no match, "" against "" is one. The test stands before the others because they read a
        // pattern character.
        if (*p == '\0')
            return *n == '\0';
        if (*p == '*') {
            ++p;
            // A "*" at the end takes whatever is left of the name, the empty rest included, so no
            // split needs to be tried.
            if (*p == '\0')
                return true;
            // Tries the rest of the pattern at each later position of the name. For "xaxb" and
            // "*a*b" the rest "a*b" fails at "x" and matches at "axb".
            for (;; ++n) {
                // The attempt comes before the check for the end of the name, so the empty rest is
                // tried as well. With the name "" and the pattern "**" the rest "*" matches the
                // empty name; the other order would answer false.
                if (ReferenceMatch(n, p))
                    return true;
                if (*n == '\0')
                    return false;
            }
        }
        // Pattern is left but no name: neither a letter nor "?" can be satisfied, since "?" stands
        // for exactly one character. That is why "" against "?" is false.
        if (*n == '\0')
            return false;
        if (*p != '?' && *p != *n)
            return false;
    }
}

// Gives a test its own empty working folder: the constructor makes it and changes into it, the
// destructor goes back and removes it with its content. The tests can then use short relative
// names. The working folder belongs to the whole process, so two such objects must end in the
// reverse order of their start.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/zorcli.XXXXXX";
        path_ = mkdtemp(tmpl);
        char cwd[4352];
        old_ = getcwd(cwd, sizeof cwd);
        EXPECT_EQ(0, chdir(path_.c_str()));
    }
    ~TempDir()
    {
        // Leaves the folder before it is removed; otherwise the process would stay in a working
        // folder that no longer exists, and the relative names of later tests would fail.
        EXPECT_EQ(0, chdir(old_.c_str()));
        std::string cmd = "rm -rf '" + path_ + "'";
        EXPECT_EQ(0, std::system(cmd.c_str()));
    }
    // The name is taken relative to the current working folder, which is the test's own one after
    // a TempDir was built. The stream closes at the end of the function, so the content is in the
    // file when the call returns.
    static void Write(const std::string& name, const std::string& content)
    {
        // Binary mode keeps the bytes as given; the list and rename tests depend on their "\r\n"
        // line ends reaching the reader.
        std::ofstream out(name, std::ios::binary);
        out << content;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string old_;
};

// Puts the singletons back into their start state between tests.
class Spine : public ::testing::Test {
protected:
    // Runs before each test of this fixture and of those derived from it. It covers just the
    // fields named here: a test that changes another global, such as g_stopWriting or
    // m_ignoreInaccessible, has to save and restore it itself.
    void SetUp() override
    {
        COptions* o = COptions::Instance();
        o->m_fileArguments->clear();
        o->m_exclusionList->clear();
        o->m_renameMap->clear();
        o->m_archiveList->clear();
        o->m_archiveListBuilt = 0;
        // The option texts are plain pointers that own nothing. After an ArchiveList test
        // m_archive still points into that fixture's string, which is gone by now, so the pointer
        // must be dropped before anything reads it.
        o->m_archive = nullptr;
        o->m_ignoreCase = 0;
        o->m_includeListFile = nullptr;
        o->m_excludeListFile = nullptr;
        o->m_renameFile = nullptr;
        o->m_targetDirectory = nullptr;
        o->m_commandCode = 0;
        // Building an exception already stores its code in the application, so a code left by an
        // earlier test would otherwise be seen here.
        CApplication::Instance()->SetExitCode(0);
    }
    // Hands out the singleton's own list by reference, so a test fills the list that the methods
    // under test work on. FilesVec gives a copy in list order for comparing.
    static std::list<std::string>& Files() { return *COptions::Instance()->m_fileArguments; }
    static std::vector<std::string> FilesVec()
    {
        return std::vector<std::string>(Files().begin(), Files().end());
    }
};

TEST(MatchNamePattern, Table)
{
    struct Row { const char* name; const char* pattern; bool match; };
    // The rows also pin what is not special: "/" is matched by "*" and "?" like any other
    // character, and brackets and backslashes stand for themselves. "aab" fails against "*a*a*a*b"
    // because three letters a are needed and two are there.
    const Row rows[] = {
        {"a", "a*", true},        {"", "?", false},        {".c", "*.c", true},
        {"abbc", "a?c", false},   {"abc", "a?c", true},    {"xaxb", "*a*b", true},
        {"", "", true},           {"", "*", true},         {"a", "", false},
        {"abc", "abc", true},     {"abc", "ABC", false},   {"a/b", "a*", true},
        {"a/b", "*/?", true},     {"abc", "a**c", true},   {"ab", "a*b*", true},
        {"aaab", "*a*a*a*b", true}, {"aab", "*a*a*a*b", false}, {"ab", "?", false},
        {"x.tar.gz", "*.gz", true}, {"x.tar.gz", "*.tar", false}, {"[a]", "[a]", true},
        {"a\\b", "a\\b", true},   {"mississippi", "m*iss*ppi", true}, {"mississippi", "m*iss*x", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.match, MatchNamePattern(r.name, r.pattern)) << r.name << " ~ " << r.pattern;
        // The reference is held to the same expected column, so that the exhaustive comparison in
        // the next test rests on a matcher that has itself been checked.
        EXPECT_EQ(r.match, ReferenceMatch(r.name, r.pattern)) << "reference " << r.name;
    }
}

TEST(MatchNamePattern, AgreesWithRecursiveReference)
{
    // Every name and pattern up to length 5 over small alphabets.
    const char names[] = "ab";
    const char pats[] = "ab?*";
    std::vector<std::string> ns{""}, ps{""};
    // Each round builds the strings of length len from those of length len - 1. That gives
    // 1+2+4+8+16+32 = 63 names and 1+4+16+64+256+1024 = 1365 patterns, together 85995 pairs.
    for (int len = 1; len <= 5; ++len) {
        std::vector<std::string> nn, pp;
        // The length filter keeps shorter strings from being extended a second time, which would
        // add duplicates. Walking over std::string(names) instead of the array leaves out the
        // terminating zero, which would otherwise count as a letter.
        for (const auto& s : ns) if ((int)s.size() == len - 1) for (char c : std::string(names)) nn.push_back(s + c);
        for (const auto& s : ps) if ((int)s.size() == len - 1) for (char c : std::string(pats)) pp.push_back(s + c);
        // The new strings are added after both loops, since growing ns or ps while a loop walks
        // over it would invalidate the loop's iterators.
        ns.insert(ns.end(), nn.begin(), nn.end());
        ps.insert(ps.end(), pp.begin(), pp.end());
    }
    // ASSERT ends the test at the first pair that differs, so one disagreement does not print
    // thousands of lines.
    for (const auto& n : ns)
        for (const auto& p : ps)
            ASSERT_EQ(ReferenceMatch(n.c_str(), p.c_str()), MatchNamePattern(n.c_str(), p.c_str()))
                << "'" << n << "' ~ '" << p << "'";
}

// Parses the words (program name first) into a fresh options object.
struct Parsed {
    // A separate object instead of the singleton, so one row's options do not count as repeated in
    // the next. The application's exit code is still shared: a failing Parse changes it.
    std::unique_ptr<COptions> o{new COptions()};
    // Owns the characters that argv, and after Parse the option fields of o, point to. The vector
    // must not be changed after construction, and results read from o are good only as long as
    // this object lives.
    std::vector<std::string> words;
    std::vector<char*> argv;
    int error = 0;
    std::string message;
    explicit Parsed(std::vector<std::string> w) : words(std::move(w))
    {
        // The program name goes in before the pointers are collected below. Inserting moves the
        // strings, and short ones keep their characters inside the string object, so pointers
        // taken earlier would be wrong.
        words.insert(words.begin(), "zormuv");
        for (auto& x : words) argv.push_back(x.data());
        // The closing null is what main gets in argv[argc]; it is not part of the count, which is
        // taken from words.
        argv.push_back(nullptr);
        try {
            o->Parse(static_cast<int>(words.size()), argv.data());
        } catch (CExcept& e) {
            // An error of 0 therefore means that Parse threw no CExcept. An exception of another
            // type is not caught here and fails the test.
            error = e.GetExitCode();
            message = e.GetMessage();
        }
    }
    std::vector<std::string> files() const { return {o->m_fileArguments->begin(), o->m_fileArguments->end()}; }
};

TEST(Parse, CommandLetters)
{
    struct Row { std::vector<std::string> words; uint32_t cmd; int signRequested, handling; };
    // The order of the letters counts: "-cS" gives handling 1, while "-Sc" gives 0 with the same
    // command 1. A later command letter replaces an earlier one, so "-c" followed by "-vx" ends as
    // 3. A lone "-" sets nothing.
    const Row rows[] = {
        {{"-cS", "x"}, 1, 1, 1},   {{"-Sc", "x"}, 1, 1, 0},   {{"-S", "x"}, 8, 1, 0},
        {{"-tS", "x"}, 4, 1, 0},   {{"-xS", "x"}, 3, 1, 1},   {{"-aS", "x"}, 5, 1, 1},
        {{"-dS", "x"}, 2, 1, 0},   {{"-M", "x"}, 9, 0, 1},    {{"-cM", "x"}, 1, 0, 1},
        {{"-c", "-vx"}, 3, 0, 0},  {{"-V", "-t"}, 4, 0, 1},   {{"-tV", "x"}, 4, 0, 1},
        {{"-MS", "x"}, 9, 1, 1},   {{"-SM", "x"}, 8, 1, 1},   {{"-", "x"}, 0, 0, 0},
        {{"-m", "-l"}, 7, 0, 0},
    };
    for (const Row& r : rows) {
        Parsed p(r.words);
        EXPECT_EQ(0, p.error) << p.message;
        EXPECT_EQ(r.cmd, p.o->m_commandCode) << r.words[0];
        EXPECT_EQ(r.signRequested, p.o->m_signRequested) << r.words[0];
        EXPECT_EQ(r.handling, p.o->m_signatureHandling) << r.words[0];
    }
}

TEST(Parse, ValuesFlagsAndFiles)
{
    Parsed a({"-cvf", "arch", "one", "two"});
    EXPECT_EQ(1u, a.o->m_commandCode);
    EXPECT_EQ(1, a.o->m_verbose);
    EXPECT_STREQ("arch", a.o->m_archive);
    EXPECT_EQ(a.argv[2], a.o->m_archive);   // a pointer into the vector, not a copy
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), a.files());

    // A word that begins with f is taken as the f-option as a whole: it uses up "name" as its
    // value, and the c and v behind the f set neither a command nor the verbose flag.
    Parsed b({"-fcv", "name", "x"});
    EXPECT_EQ(0u, b.o->m_commandCode);
    EXPECT_EQ(0, b.o->m_verbose);
    EXPECT_STREQ("name", b.o->m_archive);
    EXPECT_EQ((std::vector<std::string>{"x"}), b.files());

    Parsed c({"f0", "-p", "644", "-e", "f1", "-R", "-lower-is-a-value-here"});
    EXPECT_EQ(19, c.error);   // the value of -R begins with "-"
    Parsed d({"f0", "-p", "644abc", "-e", "f1", "-j", "-lower", "-flat", "-xnopvalid", "-g", "-n", "-P"});
    EXPECT_EQ(0, d.error) << d.message;
    // The digits are read as octal up to the first other character: 644 is 6*64 + 4*8 + 4 = 420.
    // The text field keeps the whole word, "abc" included.
    EXPECT_EQ(420u, d.o->m_permissionMode);
    EXPECT_STREQ("644abc", d.o->m_permissionText);
    EXPECT_EQ(1, d.o->m_redirectOutput);
    EXPECT_EQ(1, d.o->m_forceExtraction);
    EXPECT_EQ(0, d.o->m_changeDirPermissions);
    EXPECT_EQ(1, d.o->m_lowerCase);
    EXPECT_EQ(1, d.o->m_flat);
    EXPECT_EQ(1, d.o->m_noPathValidation);
    EXPECT_EQ(1, d.o->m_ignoreCase);
    EXPECT_EQ(1, d.o->m_statistics);
    EXPECT_EQ(1, d.o->m_absolutePaths);
    // "f1" stays a file name, which shows that -e takes no value, while "644abc" was used up by
    // -p.
    EXPECT_EQ((std::vector<std::string>{"f0", "f1"}), d.files());

    // A -p as the last word is accepted without a value and leaves text and mode empty, unlike f
    // or tsaurl, which end with error 19 when their value is not there.
    Parsed e({"-xsirnghj", "-p"});
    EXPECT_EQ(0, e.error);
    EXPECT_EQ(nullptr, e.o->m_permissionText);
    EXPECT_EQ(0u, e.o->m_permissionMode);
    EXPECT_EQ(1, e.o->m_freeSpaceCheck);
    EXPECT_EQ(1, e.o->m_ignoreInaccessible);
    EXPECT_EQ(0, e.o->m_resolveLinks);
    EXPECT_EQ(0, e.o->m_redirectOutput);

    Parsed f({"-X", "x", "-T", "t", "-C", "c", "-A", "a", "-H", "h", "-key", "k", "-L", "l", "-pwd", "p",
              "-y", "y", "-manifest", "m", "-crl", "r", "-F", "F", "-tsaurl", "u", "-proxy", "q", "-R", "R"});
    EXPECT_EQ(0, f.error) << f.message;
    const COptions& o = *f.o;
    EXPECT_STREQ("x", o.m_excludeListFile);  EXPECT_STREQ("t", o.m_renameFile);
    EXPECT_STREQ("c", o.m_changeDirectory);  EXPECT_STREQ("a", o.m_includeListFile);
    EXPECT_STREQ("h", o.m_fileHashAlgorithm); EXPECT_STREQ("k", o.m_keyFile);
    EXPECT_STREQ("l", o.m_securityLibrary);  EXPECT_STREQ("p", o.m_keyPassword);
    EXPECT_STREQ("y", o.m_signatureHashAlgorithm); EXPECT_STREQ("m", o.m_externalManifest);
    EXPECT_STREQ("r", o.m_revocationList);   EXPECT_STREQ("F", o.m_signatureFormat);
    EXPECT_STREQ("u", o.m_tsaUrl);           EXPECT_STREQ("q", o.m_proxy);
    EXPECT_STREQ("R", o.m_targetDirectory);
    // No file is left over, so each option took exactly the word behind it. An option that ignored
    // its value would leave that word in the list.
    EXPECT_TRUE(f.files().empty());
}

TEST(Parse, Errors)
{
    struct Row { std::vector<std::string> words; int code; const char* prefix; };
    // A value that begins with "-" counts as no value, hence error 19 for "-f" followed by "-".
    // The p-option differs: "-7" is taken as its value and then refused as out of range, and "8"
    // fails because it holds no octal digit.
    const Row rows[] = {
        {{"-xvf", "-"}, 19, "ZORMUV: f-option specified without filename (error 19). "},
        {{"-x", "-xvf"}, 19, "ZORMUV: f-option specified without filename (error 19). "},
        {{"-f", "a", "-cf", "b"}, 18, "ZORMUV: f: use option only once (error 18). "},
        {{"-cf", "a", "-f", "b"}, 18, "ZORMUV: f: use option only once (error 18). "},
        {{"-c", "-tsaurl"}, 19, "ZORMUV: tsaurl-option specified without filename (error 19). "},
        {{"-ce", "x"}, 20, "ZORMUV: unknown command option e (error 20). "},
        {{"-c1x", "x"}, 20, "ZORMUV: unknown command option 1x (error 20). "},
        {{"-p", "8", "x"}, 27, "ZORMUV: no octal value specified for p-option (error 27). "},
        {{"-p", "7777", "-p", "1"}, 18, "ZORMUV: use p-option only once (error 18). "},
        {{"-p", "-7"}, 27, "ZORMUV: octal value for p-option out of range: -7 (error 27). "},
    };
    for (const Row& r : rows) {
        Parsed p(r.words);
        EXPECT_EQ(r.code, p.error) << r.words[0] << " " << p.message;
        // rfind with position 0 can match at the very start only, so the result 0 means that the
        // message begins with the prefix. What follows the prefix is left open.
        EXPECT_EQ(0u, p.message.rfind(r.prefix, 0)) << p.message;
        EXPECT_EQ(r.code, CApplication::Instance()->GetExitCode());
    }
    Parsed ok({"-p", "7777", "x"});
    EXPECT_EQ(07777u, ok.o->m_permissionMode);
    // Any octal value of 32 bits is taken; only its permission bits are used.
    Parsed typed({"-p", "100644", "x"});
    EXPECT_EQ(0, typed.error);
    EXPECT_EQ(0100644u, typed.o->m_permissionMode);
}

TEST_F(Spine, ExpandFileNamesTable)
{
    struct Row { std::vector<std::string> in, out; };
    // One trailing slash is removed, so "x//" becomes "x/" and "/" becomes the empty name. Names
    // come out in byte order without neighbouring duplicates, but a "." turns into a "*" behind
    // the sorted names: "dir/", "dir", ".", "b" gives b, dir, *.
    const Row rows[] = {
        {{"dir/", "dir", ".", "b"}, {"b", "dir", "*"}},
        {{"a\\b\\", "a/b"}, {"a/b"}},
        {{"x//"}, {"x/"}},
        {{"/"}, {""}},
        {{"", "b", ""}, {"", "b"}},
        {{"B", "a", "\xc3\xa4", "A"}, {"A", "B", "a", "\xc3\xa4"}},
        {{".", "."}, {"*"}},
        {{"*", ".", "*"}, {"*"}},
        {{"a", ".", "*"}, {"*", "a", "*"}},  // only neighbours are merged
    };
    for (const Row& r : rows) {
        Files().assign(r.in.begin(), r.in.end());
        COptions::Instance()->ExpandFileNames();
        EXPECT_EQ(r.out, FilesVec());
    }
}

TEST_F(Spine, IncludeAndExcludeLists)
{
    TempDir dir;
    // The lines cover a comment, an empty line, blanks around a name, a line of blanks, a
    // backslash, a "\r\n" end and a last line without a newline.
    TempDir::Write("inc", "b\n# comment\n\na\n  c  \n \t\n  #x\nd\\e\r\nlast");
    TempDir::Write("exc", "last\nd\n");
    COptions* o = COptions::Instance();
    // Names already given stay and are joined with those of the file: "d/e" is there once from
    // here and once from the line "d\e", which makes the pair expected below. "last" is read and
    // then taken out again by the exclusion list.
    Files() = {"z", "d/e"};
    o->m_includeListFile = "inc";
    o->m_excludeListFile = "exc";
    o->ReadNameListFile();
    // Whitespace-only line becomes an empty name; "#" after blanks stays;
    // duplicates stay until the names are normalised.
    EXPECT_EQ((std::vector<std::string>{"", "#x", "a", "b", "c", "d/e", "d/e", "z"}), FilesVec());
    EXPECT_EQ((std::vector<std::string>{"d", "last"}),
              std::vector<std::string>(o->m_exclusionList->begin(), o->m_exclusionList->end()));
    // The exclusion list is compared by whole names: "d" is listed, but neither "d/e" below it nor
    // the shortened "las". That is also why "d/e" stayed among the files although "d" is excluded.
    EXPECT_TRUE(CApplication::Instance()->IsNameListed("d"));
    EXPECT_FALSE(CApplication::Instance()->IsNameListed("d/e"));
    EXPECT_FALSE(CApplication::Instance()->IsNameListed("las"));
}

TEST_F(Spine, MissingListFileIsOpenError)
{
    TempDir dir;
    COptions::Instance()->m_includeListFile = "nothere";
    try {
        COptions::Instance()->ReadNameListFile();
        FAIL() << "no exception";
    } catch (CExcept& e) {
        EXPECT_EQ(6, e.GetExitCode());
        EXPECT_EQ(std::string("ZORMUV: error opening nothere (error 6). ") + std::strerror(ENOENT),
                  e.GetMessage());
        EXPECT_EQ(6, CApplication::Instance()->GetExitCode());
    }
}

TEST_F(Spine, RenameFile)
{
    TempDir dir;
    // An indented "#" starts a comment here, while in the name lists it belongs to the name. With
    // a "|" the blanks inside both names are kept, so "your  file" has its two blanks and loses
    // just the one at the end; without a bar, blanks or a tab separate the names.
    TempDir::Write("map", "  old new\n# skipped\n \t\n   #also skipped\nmy file|your  file \r\n"
                          "a\\b c\\d\nold newer\n|empty-old\nx\ty\n");
    COptions* o = COptions::Instance();
    o->m_renameFile = "map";
    o->ReadNameMapFile();
    std::vector<std::pair<std::string, std::string>> got(o->m_renameMap->begin(), o->m_renameMap->end());
    // The later line for "old" replaces the earlier one, so it maps to "newer". A line beginning
    // with "|" is accepted and gives an entry for the empty name.
    std::vector<std::pair<std::string, std::string>> want{
        {"", "empty-old"}, {"a/b", "c/d"}, {"my file", "your  file"}, {"old", "newer"}, {"x", "y"}};
    EXPECT_EQ(want, got);
    // For a name without an entry GetMappedName leaves the output as it was, so the caller can
    // preset it with the name to use in that case.
    std::string out = "unchanged";
    o->GetMappedName("nothing", out);
    EXPECT_EQ("unchanged", out);
    o->GetMappedName("my file", out);
    EXPECT_EQ("your  file", out);
    // The old names, which are the keys of the map, become file arguments; the new names do not.
    o->AddMapNamesToFiles();
    EXPECT_EQ((std::vector<std::string>{"", "a/b", "my file", "old", "x"}), FilesVec());
}

TEST_F(Spine, RenameFileFormatErrors)
{
    // In each content some line lacks its new name: blanks, a tab, a bar or "\r" after the first
    // word do not count as one. In the third, a correct line before the wrong one does not rescue
    // the file.
    const char* bad[] = {"oneword\n", "ends in bar|\n", "ok new\nsingle\n", "word \n", "word\t\n",
                         "noline-end", "x\r\n"};
    for (const char* content : bad) {
        TempDir dir;
        TempDir::Write("map", content);
        COptions* o = COptions::Instance();
        // The third content may leave its good first line in the map, so the map is emptied for
        // each round. The exit code is reset for a like reason: the 43 has to come from this
        // round.
        o->m_renameMap->clear();
        o->m_renameFile = "map";
        CApplication::Instance()->SetExitCode(0);
        try {
            o->ReadNameMapFile();
            ADD_FAILURE() << "accepted: " << content;
        } catch (CExcept& e) {
            EXPECT_EQ(43, e.GetExitCode()) << content;
            EXPECT_EQ(43, CApplication::Instance()->GetExitCode());
            EXPECT_EQ(0u, e.GetMessage().rfind("ZORMUV: wrong format in file map (error 43). ", 0))
                << e.GetMessage();
        }
    }
}

class ArchiveList : public Spine {
protected:
    std::vector<std::string> Build(const char* value, bool ignoreCase = false)
    {
        COptions* o = COptions::Instance();
        // The value is copied into the fixture because m_archive keeps a bare pointer that is
        // still set after Build returns. A null value stands for a run without an archive name and
        // is passed on as null, not as "".
        value_ = value ? value : "";
        o->m_archive = value ? value_.c_str() : nullptr;
        o->m_ignoreCase = ignoreCase;
        // The flag and the list are reset together, so that several calls in one test each split
        // their own value instead of meeting the list of the call before.
        o->m_archiveListBuilt = 0;
        o->m_archiveList->clear();
        return o->GetArchiveList();
    }
    std::string value_;
};

TEST_F(ArchiveList, SplittingTable)
{
    TempDir dir;
    struct Row { const char* value; std::vector<std::string> out; };
    // A comma anywhere makes commas the separators, and blanks then belong to the names: "a.lum ,
    // b.lum" gives "a.lum " with its blank, though blanks after a comma are dropped. A leading
    // separator gives an empty first name; at the end a blank does so too, but commas do not.
    const Row rows[] = {
        {nullptr, {"DEFAULT.LUM"}},
        {"a.lum", {"a.lum"}},
        {"a.lum b.lum", {"a.lum", "b.lum"}},
        {"a.lum \t b.lum", {"a.lum", "b.lum"}},
        {" a.lum", {"", "a.lum"}},
        {"a.lum ", {"a.lum", ""}},
        {"my a.lum,b.lum", {"my a.lum", "b.lum"}},
        {"a.lum , b.lum", {"a.lum ", "b.lum"}},
        {"a.lum,,,b.lum", {"a.lum", "b.lum"}},
        {"my archive.lum,", {"my archive.lum"}},
        {"a.lum,b.lum,,", {"a.lum", "b.lum"}},
        {",a.lum", {"", "a.lum"}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.out, Build(r.value)) << (r.value ? r.value : "(none)");
}

TEST_F(ArchiveList, WildcardsAndIgnoreCase)
{
    TempDir dir;
    mkdir("d", 0755);
    mkdir("x", 0755);
    for (const char* f : {"A1.LUM", "a2.lum", "b.lum", "d/C.LUM", "d/c2.lum", "x/Q.lum"})
        TempDir::Write(f, "");
    // The order in which a folder lists its entries is not fixed, so results of patterns are
    // sorted before they are compared.
    auto sorted = [](std::vector<std::string> v) { std::sort(v.begin(), v.end()); return v; };

    // Without the ignore-case option "A1.LUM" does not match, and the files in "d" and "x" are not
    // found, because a pattern is looked up in its own folder only.
    EXPECT_EQ((std::vector<std::string>{"a2.lum", "b.lum"}), sorted(Build("*.lum")));
    EXPECT_EQ((std::vector<std::string>{"A1.LUM", "a2.lum"}), sorted(Build("?1.LUM,a?.lum")));
    EXPECT_EQ((std::vector<std::string>{"d/C.LUM", "d/c2.lum"}), sorted(Build("d/c*", true)));
    EXPECT_EQ((std::vector<std::string>{"d/c2.lum"}), sorted(Build("d/c*")));
    EXPECT_EQ((std::vector<std::string>{"x/Q.lum"}), sorted(Build("x/?.lum")));
    EXPECT_EQ((std::vector<std::string>{"./b.lum"}), sorted(Build("./b*")));
    // With g a plain name is looked up without regard to case.
    EXPECT_EQ((std::vector<std::string>{"A1.LUM"}), sorted(Build("a1.lum", true)));
    // The result carries the spelling found on disk, "C.LUM", behind the folder part as it was
    // typed.
    EXPECT_EQ((std::vector<std::string>{"d/C.LUM"}), sorted(Build("d/c.lum", true)));
    // Only the last component is looked up without regard to case.
    EXPECT_TRUE(Build("D/c.lum", true).empty());
    // Nothing matches: nothing added; the default name is never expanded.
    EXPECT_TRUE(Build("*.zip").empty());
    EXPECT_TRUE(Build("nodir/*.lum").empty());
    EXPECT_EQ((std::vector<std::string>{"DEFAULT.LUM"}), Build(nullptr, true));
    // Blank-separated mix of a pattern and a plain name.
    EXPECT_EQ((std::vector<std::string>{"a2.lum", "b.lum", "plain"}), sorted(Build("*.lum plain")));
}

TEST_F(Spine, InaccessibleFilesAndStopWriting)
{
    CApplication* app = CApplication::Instance();
    COptions* o = COptions::Instance();
    CAPILogMan* log = new CAPILogMan();
    // SetLogMan returns the manager that was set before. It is kept in order to be put back at the
    // end, where the same call hands back this test's own manager for deletion.
    CLogMan* before = app->SetLogMan(log);
    // These two values are not part of SetUp, so they are saved here and written back at the end;
    // a g_stopWriting left at 1 would reach later tests.
    const unsigned char savedStop = g_stopWriting;
    const unsigned char savedIgnore = o->m_ignoreInaccessible;

    // Without i: the first report answers 0 and stops further writing.
    g_stopWriting = 0;
    o->m_ignoreInaccessible = 0;
    EXPECT_EQ(0, app->LogInaccessibleFile("a"));
    EXPECT_EQ(1, app->LogInaccessibleFile("b", "broken link"));
    EXPECT_EQ(1, g_stopWriting);
    EXPECT_TRUE(app->InaccessibleSeen());
    // With i the flag keeps its value.
    g_stopWriting = 0;
    o->m_ignoreInaccessible = 1;
    EXPECT_EQ(0, app->LogInaccessibleFile("c"));
    EXPECT_EQ(0, g_stopWriting);
    EXPECT_EQ("ZORMUV: file 'a' is inaccessible\n"
              "ZORMUV: file 'b' is inaccessible (broken link)\n"
              "ZORMUV: file 'c' is inaccessible\n",
              log->GetOutput());

    std::string path = "a/b/c";
    // The conversion works in place and returns the same object, which the comparison of addresses
    // checks; a caller must not expect its own string to stay unchanged.
    EXPECT_EQ(&path, &ToBackslashPath(path));
    EXPECT_EQ("a\\b\\c", path);
    std::string plain = "abc";
    EXPECT_EQ("abc", ToBackslashPath(plain));

    g_stopWriting = savedStop;
    o->m_ignoreInaccessible = savedIgnore;
    app->m_inaccessibleSeen = 0;
    delete app->SetLogMan(before);
}

TEST_F(Spine, FreeSpaceExistingParent)
{
    TempDir dir;
    ASSERT_EQ(0, mkdir("sub", 0755));
    // (target path, nearest existing folder): the last prefix of a relative
    // path is the working folder, of an absolute one "/".
    const struct {
        const char* path;
        const char* parent;
    } rows[] = {
        {"newdir/a", "."},
        {"newdir/deeper/a", "."},
        {"./newdir/a", "."},
        {"new\\deeper\\a", "."},
        {"a", "."},
        {"sub/new/a", "sub"},
        {"sub/a", "sub"},
        {"/zor-not-there-at-all/a", "/"},
        {"\\zor-not-there-at-all\\a", "/"},
    };
    // Each path names a file to be written, so its last part is not looked at: "sub/a" gives "sub"
    // whether or not "a" exists. Backslashes separate folders like slashes do.
    for (const auto& r : rows)
        EXPECT_EQ(r.parent, CSpaceInfo::FindExistingParent(r.path)) << r.path;
    std::string here = dir.Path() + "/sub/new/a";
    EXPECT_EQ(dir.Path() + "/sub", CSpaceInfo::FindExistingParent(here));
}

static std::string WithoutNumbers(const std::string& text)
{
    // Each run of digits becomes one N, so "5 KB" and "1234 KB" both read "N KB" and the texts
    // agree even when an amount gains a digit.
    return std::regex_replace(text, std::regex("[0-9]+"), "N");
}

TEST_F(Spine, FreeSpaceTextCanBeAskedTwice)
{
    TempDir dir;
    CApplication* app = CApplication::Instance();
    COptions* o = COptions::Instance();
    o->m_targetDirectory = "newdir";
    // More than any disk holds: the row is short, every time it is asked.
    CSpaceInfo space;
    // "newdir" does not exist, so the row is booked on the nearest existing folder, which is the
    // "." checked below.
    ASSERT_TRUE(space.AddFile("a", 1e18));
    ASSERT_EQ(1u, space.m_rows.size());
    EXPECT_EQ(".", space.m_rows.front().directory);
    std::list<CSpaceInfo::Row> shortRows;
    EXPECT_FALSE(space.CheckFreeSpace(&shortRows));
    ASSERT_EQ(1u, shortRows.size());
    // The row handed out is a copy whose amount has become negative, which marks the shortage. The
    // stored row must keep 1e18, or the second question would start from an amount already
    // reduced.
    EXPECT_LT(shortRows.front().needed, 0);
    EXPECT_EQ(1e18, space.m_rows.front().needed);   // the row itself is unchanged
    EXPECT_FALSE(space.CheckFreeSpace());
    // GetText returns a new string that the caller has to delete, and it also stores exit code 30
    // when space is short. The code is reset between the two calls to show that the second sets it
    // again.
    std::unique_ptr<std::string> first(space.GetText());
    EXPECT_EQ(30, app->GetExitCode());
    app->SetExitCode(0);
    std::unique_ptr<std::string> second(space.GetText());
    // The amounts follow the disk, which others may write to meanwhile:
    // the texts agree but for their numbers.
    EXPECT_EQ(WithoutNumbers(*first), WithoutNumbers(*second));
    EXPECT_EQ(30, app->GetExitCode());
    EXPECT_EQ(0u, first->find("\nThere is free space missing... \n\t"));
    // The text names the folder by its full path, although the row itself holds ".".
    EXPECT_NE(std::string::npos, first->find(" KB in " + dir.Path()));

    // A row that fits says so every time as well.
    CSpaceInfo fits;
    ASSERT_TRUE(fits.AddFile("b", 1000));
    std::unique_ptr<std::string> once(fits.GetText());
    std::unique_ptr<std::string> again(fits.GetText());
    EXPECT_EQ(WithoutNumbers(*once), WithoutNumbers(*again));
    EXPECT_EQ(0u, once->find("\nThe extraction requires approximately...\n\t"));
    EXPECT_TRUE(fits.CheckFreeSpace());
    o->m_targetDirectory = nullptr;
    app->SetExitCode(0);
}

TEST_F(Spine, DeleteArchiveFromStartDirectory)
{
    TempDir dir;
    mkdir("start", 0755);
    mkdir("start/sub", 0755);
    mkdir("elsewhere", 0755);
    TempDir::Write("start/sub/a.lum", "x");
    const std::string start = dir.Path() + "/start";
    CApplication* app = CApplication::Instance();
    char* saved = app->m_archiveName;
    // The application's name field is a bare pointer, so the test lends it a buffer of its own and
    // puts the saved pointer back at the end.
    app->m_archiveName = new char[ZORMUV_PATH_BUFSIZE]();

    // Relative name, run now elsewhere (as after -C): removed via the start directory.
    std::strcpy(app->m_archiveName, "sub\\a.lum");
    // From here the relative name leads nowhere in the working folder, so the file can be removed
    // only through the start directory.
    ASSERT_EQ(0, chdir("elsewhere"));
    app->DeleteArchive(start);
    EXPECT_NE(0, access((start + "/sub/a.lum").c_str(), F_OK));

    // Absolute name that is gone: start directory + name is another file.
    const std::string abs = dir.Path() + "/nodir/a.lum";
    // The absolute name begins with "/", so simply joining the two gives a valid path inside
    // "start". A file is placed exactly there, and it must survive: an absolute name may not be
    // tried again below the start directory.
    const std::string joined = start + abs;
    std::string mk = "mkdir -p '" + joined.substr(0, joined.rfind('/')) + "'";
    ASSERT_EQ(0, std::system(mk.c_str()));
    TempDir::Write(joined, "keep");
    std::strcpy(app->m_archiveName, abs.c_str());
    app->DeleteArchive(start);
    EXPECT_EQ(0, access(joined.c_str(), F_OK));
    ASSERT_EQ(0, chdir(dir.Path().c_str()));

    delete[] app->m_archiveName;
    app->m_archiveName = saved;
}

TEST(Messages, EntryInfoPermissionColumn)
{
    struct Row { uint32_t mode; bool sig; const char* perm; };
    // The first letter is the type, with "s" for a signed regular file, while a signed folder
    // keeps its "d". The bits 04000, 02000 and 01000 put an "s" in the execute place of owner,
    // group and others: 0102000 with 0070 gives "----rws---".
    const Row rows[] = {
        {0100755 | 04000, false, "-rwsr-xr-x"}, {0104644, false, "-rwSr--r--"},
        {040755, true, "drwxr-xr-x"},           {0120777, false, "lrwxrwxrwx"},
        {0100644, true, "srw-r--r--"},          {0102000 | 0070, false, "----rws---"},
        {0101001, false, "---------s"},         {0, false, "----------"},
    };
    for (const Row& r : rows) {
        CEntryInfo info("RG", r.mode, 1234, 0, 0, 0, 0, 5, "name", r.sig);
        std::unique_ptr<std::string> text(info.GetText());
        std::string perm = r.perm;
        // The special bits always show a lower-case 's'.
        for (char& c : perm) if (c == 'S') c = 's';
        EXPECT_EQ(perm, text->substr(0, 10)) << std::oct << r.mode;
    }
}

TEST(Messages, EntryInfoLine)
{
    // The date is shown in local time, so the zone is fixed first, and tzset makes the library
    // take it over. 1796825100 is then 9 December 2026, 14:05.
    setenv("TZ", "UTC", 1);
    tzset();
    CEntryInfo info("RG", 0100644, 1234, 0, 1796825100, 0, 0, 2, "f", false);
    std::unique_ptr<std::string> text(info.GetText());
    EXPECT_EQ("-rw-r--r--        1234    09 Dec 2026 14:05 f", *text);
    EXPECT_EQ("09 Dec 2026 14:05", info.GetDateText());

    // The size comes as two 32-bit halves, low before high: 0 and 1 make 2^32 = 4294967296. Its
    // ten digits are set to the right in a field of 12 columns behind the 10 permission columns.
    CEntryInfo big("RG", 0100600, 0, 1, 0, 0, 0, 2, "g", false);
    std::unique_ptr<std::string> t2(big.GetText());
    EXPECT_EQ("  4294967296", t2->substr(10, 12));
    CEntryInfo zero("DR", 040700, 0, 0, 0, 0, 0, 2, "z", false);
    std::unique_ptr<std::string> t3(zero.GetText());
    EXPECT_EQ("           0", t3->substr(10, 12));
    // A time localtime cannot convert leaves 20 blanks.
    CEntryInfo bad("RG", 0100600, 1, 0, 0x7fffffffffffffffULL, 0, 0, 2, "b", false);
    std::unique_ptr<std::string> t4(bad.GetText());
    // Column 23 follows 10 columns of permissions, 12 of size and one blank. The 20 blanks take
    // the place of three blanks and the 17 characters of a date, so the name still starts at its
    // usual column.
    EXPECT_EQ(std::string(20, ' '), t4->substr(23, 20)) << *t4;
    EXPECT_EQ(" b", t4->substr(43));
}

TEST(Messages, Statistics)
{
    CStatistics s;
    // 3725 seconds are 3600 + 2*60 + 5, shown as 01:02:05. Hours are not carried into days and may
    // need three digits, as 360000 seconds = 100 hours shows below.
    s.SetElapsed(3725);
    s.AddFile();
    s.AddFile();
    std::unique_ptr<std::string> t(s.GetText());
    EXPECT_EQ("Printing program statistics for ZORMUV...\ntime elapsed: 01:02:05 (hh:mm:ss)\n"
              "Files processed: 2", *t);
    s.SetElapsed(360000);
    t.reset(s.GetText());
    EXPECT_NE(std::string::npos, t->find("time elapsed: 100:00:00 (hh:mm:ss)"));
}

TEST(Messages, UsageStructure)
{
    std::string u = CUsage::Text();
    EXPECT_EQ(0u, u.find("usage:\n\ncreate a new archive:\n"));
    size_t pos = 0;
    for (const char* s : {"list the contents of an archive:", "extract files from an archive:",
                          "verify an archive:", "append files to an archive:", "merge two archives:",
                          "check availability of files to be processed:", "sign archive:",
                          "verify the content of signed manifest:", "\noptions:\n", "\nexamples:\n"}) {
        // Each search starts where the last heading was found, so the headings must be there and
        // also stand in this order.
        size_t p = u.find(s, pos);
        ASSERT_NE(std::string::npos, p) << s;
        pos = p;
    }
    // Option column: 14 characters, ": ", continuation lines indented by 16.
    std::istringstream in(u.substr(u.find("\noptions:\n") + 10, u.find("\nexamples:") - u.find("\noptions:\n") - 10));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        ++n;
        if (line[0] == '-')
            EXPECT_EQ(": ", line.substr(14, 2)) << line;
        else
            EXPECT_EQ(std::string(16, ' '), line.substr(0, 16)) << line;
    }
    // Guards the loop itself: with an empty or wrongly cut option section it would check no line
    // and still pass.
    EXPECT_GT(n, 40);
}

TEST(Exceptions, TextsAndCodes)
{
    CApplication* app = CApplication::Instance();
    errno = ENOENT;
    const std::string noent = std::strerror(ENOENT);
    // The rows store CExcept by value, so each derived exception is cut down to its base. Text and
    // code must therefore be complete once the constructor is done, and must not rely on a virtual
    // function of the derived class.
    std::vector<std::pair<CExcept, std::pair<std::string, int>>> rows;
    // errno is set in a statement of its own right before each row, because the constructor reads
    // it, and building the strings of the row before may have changed it.
    errno = ENOENT; rows.push_back({COpenExcept("a.txt"), {"ZORMUV: error opening a.txt (error 6). " + noent, 6}});
    // Without a second argument a read error leaves errno out of its text, even though it is
    // ENOENT here; the two rows below name the reason explicitly.
    errno = ENOENT; rows.push_back({CReadExcept("a"), {"ZORMUV: error reading from a (error 5). ", 5}});
    errno = ENOENT; rows.push_back({CReadExcept("a", CReadExcept::kEndOfFile), {"ZORMUV: error reading from a (error 5). unexpected end of file", 5}});
    errno = ENOENT; rows.push_back({CReadExcept("a", EIO), {"ZORMUV: error reading from a (error 5). " + std::string(std::strerror(EIO)), 5}});
    errno = ENOENT; rows.push_back({CWriteExcept(std::string("w")), {"ZORMUV: error writing to w (error 4). " + noent, 4}});
    errno = ENOENT; rows.push_back({CChgDirExcept("d"), {"ZORMUV: can not change to dir d (error 102). " + noent, 102}});
    errno = EACCES; rows.push_back({CAccessExcept("p"), {"ZORMUV: access() failed for p (error 113). " + std::string(std::strerror(EACCES)), 113}});
    errno = ENOTDIR; rows.push_back({CStatExcept("s"), {"ZORMUV: stat() failed for s (error 120). " + std::string(std::strerror(ENOTDIR)), 120}});
    errno = 0; rows.push_back({COpenExcept("z"), {"ZORMUV: error opening z (error 6). ", 6}});
    errno = 0; rows.push_back({CGetCwdExcept(), {"ZORMUV: can not get working directory  (error 17). ", 17}});
    rows.push_back({CConversionExcept(""), {"ZORMUV: could not convert from UTF8 string", 47}});
    rows.push_back({CConversionExcept("n"), {"ZORMUV: could not convert n to UTF8.", 47}});
    rows.push_back({CUnsupportedArchiveException("x"), {"ZORMUV: unsupported archive: x", 1}});
    rows.push_back({CDecompExcept("f (cslib error -3)"), {"ZORMUV: error decompressing f (cslib error -3)", 11}});
    rows.push_back({CCompExcept("c"), {"ZORMUV: error compressing c", 9}});
    rows.push_back({CDiskSpaceExcept("/"), {"ZORMUV: error determining disk space for /", 30}});
    rows.push_back({CAddPrivilegeExcept("X"), {"ZORMUV: adding privileges failed.X", 49}});
    rows.push_back({CInvalidHandle(), {"ZORMUV: invalid file handle specified", 50}});
    errno = 0; rows.push_back({CSetFileAttrExcept("f"), {"ZORMUV: setting file attributes failed forf (error 48). ", 48}});
    errno = 0; rows.push_back({CGetFilePosExcept(), {"ZORMUV: could not get position of file pointer. (error 51). ", 51}});
    errno = 0; rows.push_back({CSetFilePointerExcept(), {"ZORMUV: could not set position of file pointer. (error 52). ", 52}});
    errno = 0; rows.push_back({CCreateDirExcept("d"), {"ZORMUV: can not create directory d (error 3). ", 3}});
    errno = 0; rows.push_back({CChgModExcept("m"), {"ZORMUV: can not set permissions for m (error 13). ", 13}});
    errno = 0; rows.push_back({CChgDateExcept("m"), {"ZORMUV: can not change date for m (error 14). ", 14}});
    errno = 0; rows.push_back({CReadLinkExcept("l"), {"ZORMUV: can not read link l (error 35). ", 35}});
    errno = 0; rows.push_back({CCreateLnkExcept("l"), {"ZORMUV: can not create softlink l (error 36). ", 36}});
    errno = 0; rows.push_back({CExcept("ZORMUV: x"), {"ZORMUV: x (error 100). ", 100}});
    // With false as the third argument the text of errno is left out, although errno is set.
    errno = ENOENT; rows.push_back({CExcept("ZORMUV: y", 12, false), {"ZORMUV: y (error 12). ", 12}});
    rows.push_back({CInvalManifestExcept("d", 0, 0), {"ZORMUV: error in processing the signed manifest file. \nDetail: d", 54}});
    rows.push_back({CInvalManifestExcept("d", 10, 0), {"ZORMUV: invalid digest of archive file(s) (error 57). \nDetail: d", 57}});
    rows.push_back({CInvalManifestExcept("d", 12, 0), {"ZORMUV: error in loading the cryptographic library (error 56). \nDetail: d", 56}});
    rows.push_back({CInvalManifestExcept("d", 17, 0), {"ZORMUV: at least one file was not signed (error 58). \nDetail: d", 58}});
    rows.push_back({CInvalManifestExcept("d", 18, 0), {"ZORMUV: external manifest differs to internal content (error 55). \nDetail: d", 55}});
    rows.push_back({CInvalManifestExcept("d", 24, 0), {"ZORMUV: warning in signature verification (error 60). \nDetail: d", 60}});
    for (auto& [e, want] : rows) {
        EXPECT_EQ(want.first, e.GetMessage());
        EXPECT_EQ(want.second, e.GetExitCode());
        std::unique_ptr<std::string> t(e.GetText());
        EXPECT_EQ(want.first, *t);
    }
    // Texts with code names come from the manifest library's name functions.
    CInvalManifestExcept m19("d", 19, 5);
    EXPECT_EQ(54, m19.GetExitCode());
    EXPECT_EQ(0u, m19.GetMessage().find("ZORMUV: error in processing the signed manifest file (error 54). SMF-RC: SMF_ETSA SSF-RC: "));
    CInvalManifestExcept crl("d", 21, 5);
    EXPECT_EQ(61, crl.GetExitCode());
    EXPECT_EQ(0u, crl.GetMessage().find("ZORMUV: error during certificate revocation check (error 61). SSF-RC: "));
    // A failure the crypto library did not report names no crypto code, in
    // every row that would name one.
    const std::pair<CInvalManifestExcept, std::pair<std::string, int>> quiet[] = {
        {CInvalManifestExcept("d", 19, 0),
         {"ZORMUV: error in processing the signed manifest file (error 54). SMF-RC: SMF_ETSA \nDetail: d", 54}},
        {CInvalManifestExcept("d", 5, 0),
         {"ZORMUV: error in processing the signed manifest file (error 54). SMF-RC: SMF_EINTERNAL \nDetail: d", 54}},
        {CInvalManifestExcept("d", 21, 0),
         {"ZORMUV: error during certificate revocation check (error 61). \nDetail: d", 61}},
        {CInvalManifestExcept("d", 22, 0),
         {"ZORMUV: error during certificate revocation check (error 61). \nDetail: d", 61}},
    };
    for (const auto& [e, want] : quiet) {
        EXPECT_EQ(want.first, e.GetMessage());
        EXPECT_EQ(want.second, e.GetExitCode());
    }
    CInvalSignatureExcept sig("why", 3);
    EXPECT_EQ(60, app->GetExitCode());
    EXPECT_EQ(0u, sig.GetMessage().find("ZORMUV: error in signature verification (error 60). SSF-RC: "));
    // The detail ends the message; "\nDetail: why" is 12 characters long, which is the length cut
    // from the end.
    EXPECT_EQ("\nDetail: why", sig.GetMessage().substr(sig.GetMessage().size() - 12));
    // A failure the crypto library did not report names no crypto code.
    CInvalSignatureExcept behind("Entry >d/b< is not in the manifest", 0);
    EXPECT_EQ("ZORMUV: error in signature verification (error 60). \nDetail: Entry >d/b< is not in the manifest",
              behind.GetMessage());
    EXPECT_EQ(60, behind.GetExitCode());
    CInvalManifestExcept unknown("d", SMF_ESIGNATURE_UNKNOWN, 0);
    EXPECT_EQ("ZORMUV: error in signature verification (error 60). \nDetail: d", unknown.GetMessage());

    // The last exception built decides the exit code; CInvalExcept leaves it.
    app->SetExitCode(0);
    { CReadExcept r("x"); }
    // The exception was built and dropped without being thrown, so building alone stores the code.
    // Creating an exception object for its text has the same side effect.
    EXPECT_EQ(5, app->GetExitCode());
    CInvalExcept inval("arc");
    EXPECT_EQ(5, app->GetExitCode());
    EXPECT_EQ(0, inval.GetExitCode());
    EXPECT_EQ("ZORMUV: invalid archive arc", inval.GetMessage());
}

// The top-level handlers of the entry point and RunApi: text and exit code
// per kind of failure.
TEST(Handlers, TextAndExitCodePerFailure)
{
    CApplication* app = CApplication::Instance();
    CAPILogMan* log = new CAPILogMan();
    CLogMan* before = app->SetLogMan(log);
    const std::string noMemory("ZORMUV: can not allocate new memory");
    struct Row {
        // A plain function pointer is enough for the rows because their lambdas capture nothing.
        // RunUnderHandlers also takes a lambda with a capture, as the last call shows.
        void (*step)();
        const char* text;
        int code;
    };
    const Row rows[] = {
        {[] { throw CReadExcept("r"); }, "ZORMUV: error reading from r (error 5). ", 5},
        {[] { throw CExcept("ZORMUV: mine", 27, false); }, "ZORMUV: mine (error 27). ", 27},
        {[] { (void)std::string("ab").at(5); }, "string: out_of_range-exception", 33},
        {[] { std::string s; s.resize(s.max_size() + 1); }, "string: length_error", 34},
        {[] { throw std::bad_alloc(); }, "ZORMUV: can not allocate new memory", 2},
        {[] { throw 7; }, "ZORMUV: unexpected exception thrown", 32},
        {[] { throw std::runtime_error("x"); }, "ZORMUV: unexpected exception thrown", 32},
        {[] {}, "", 0},
    };
    for (const Row& r : rows) {
        app->SetExitCode(0);
        // The log collects over all rows, so the current length is noted and just the part behind
        // it is compared.
        const std::size_t start = log->GetOutput().size();
        RunUnderHandlers(app, noMemory, r.step);
        EXPECT_EQ(r.code, app->GetExitCode()) << r.text;
        const std::string written = log->GetOutput().substr(start);
        // An empty text means that nothing at all may be written, not even a line end.
        EXPECT_EQ(*r.text ? std::string(r.text) + "\n" : std::string(), written);
    }
    // For a CExcept the handler leaves the exit code alone: whatever was
    // stored last (here after the exception was built) stays.
    app->SetExitCode(0);
    RunUnderHandlers(app, noMemory, [app] {
        CExcept e("ZORMUV: kept", 43, false);
        app->SetExitCode(9);
        // Throwing copies the exception. The copy must not store 43 again, or the 9 set just
        // before would be lost.
        throw e;
    });
    EXPECT_EQ(9, app->GetExitCode());
    delete app->SetLogMan(before);
}

TEST(LogMan, LogFileRows)
{
    TempDir dir;
    CAPILogMan log;
    EXPECT_EQ(0, log.OpenLogFile("one.log"));
    // A file that can not be opened answers -1 and takes no row: the next one that succeeds gets
    // number 1, not 2.
    EXPECT_EQ(-1, log.OpenLogFile("nodir/two.log"));
    EXPECT_EQ(1, log.OpenLogFile("three.log"));
    EXPECT_TRUE(log.WriteToLogFile(0, "line"));
    EXPECT_FALSE(log.WriteToLogFile(2, "x"));
    EXPECT_FALSE(log.WriteToLogFile(-1, "x"));
    // The file is read while the log manager still has it open, so a written line has to reach the
    // file at once and not wait for the close.
    std::ifstream in("one.log");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ("line\n", ss.str());
    EXPECT_TRUE(log.RemoveLogFile(1));
    EXPECT_NE(0, access("three.log", F_OK));
    EXPECT_FALSE(log.RemoveLogFile(1));   // already gone from disk
    EXPECT_FALSE(log.RemoveLogFile(5));
    // Removing a log file deletes it from disk but keeps its row, so the numbers given out for
    // other files stay valid.
    EXPECT_EQ(2, log.GetRowCount());

    log.WriteText("a");
    log.WriteText("b");
    CStatistics st;
    log.WriteInfo(st);
    EXPECT_EQ(0u, log.GetOutput().find("a\nb\nPrinting program statistics"));
    EXPECT_EQ('\n', log.GetOutput().back());
}

class RunApiTest : public Spine {};

// An archive of a directory "d" and an empty file "d/e", written by hand.
std::string SmallArchive()
{
    // After these 8 characters come the records, each a fixed part of 34 bytes and then the name
    // with its zero byte. The whole archive is 8 + 36 + 38 = 82 bytes long.
    std::string a = "MUV 2.01";
    auto rec = [&](const char* type, uint32_t mode, const std::string& name) {
        std::string r(34, '\0');
        r[0] = type[0];
        r[1] = type[1];
        // The mode is stored low byte first: 040755 is 0x41ED and gives the bytes ED 41 00 00.
        for (int i = 0; i < 4; ++i) r[2 + i] = static_cast<char>(mode >> (8 * i));
        r[18] = 0x10; r[19] = 0x20; r[20] = 0x30; r[21] = 0x40;   // mtime
        // The length counts the closing zero, so "d" has 2 and "d/e" has 4. It must agree with the
        // bytes appended below, or a reader would look for the next record at the wrong place.
        uint16_t len = static_cast<uint16_t>(name.size() + 1);
        r[32] = static_cast<char>(len & 0xff);
        r[33] = static_cast<char>(len >> 8);
        a += r + name + std::string(1, '\0');
    };
    rec("DR", 040755, "d");
    rec("RG", 0100644, "d/e");
    return a;
}

TEST_F(RunApiTest, ExtractsAndRestoresLogManager)
{
    TempDir dir;
    TempDir::Write("small.lum", SmallArchive());
    mkdir("target", 0755);
    CApplication* app = CApplication::Instance();
    CConsoleLogMan* console = new CConsoleLogMan();
    CLogMan* before = app->SetLogMan(console);

    // Holds only as long as no earlier test in the same process has called RunApi; a new test that
    // calls it has to come after this one.
    EXPECT_EQ(nullptr, GetApiOutput());   // before the first call
    int32_t rc = RunApi("small.lum", "target");
    EXPECT_EQ(0, rc) << GetApiOutput();
    // RunApi collects its output in a log manager of its own and puts the caller's one back. The
    // same is checked after the failing call, where an exception ends the work early.
    EXPECT_EQ(console, app->GetLogMan());
    ASSERT_NE(nullptr, GetApiOutput());
    struct stat st;
    EXPECT_EQ(0, stat("target/d/e", &st));

    // A missing archive: the open error goes into the collected output.
    rc = RunApi("missing.lum", nullptr);
    EXPECT_EQ(6, rc);
    // The text is copied before the next RunApi call, since the pointer belongs to the program and
    // the next call replaces the output.
    std::string out = GetApiOutput();
    EXPECT_NE(std::string::npos, out.find("ZORMUV: error opening missing.lum (error 6). ")) << out;
    EXPECT_EQ(console, app->GetLogMan());

    // The option check runs too: -R needs extract or list, which RunApi sets.
    rc = RunApi("no*match", nullptr);
    EXPECT_EQ(29, rc);
    out = GetApiOutput();
    EXPECT_EQ(0u, out.find("ZORMUV: no archives specified for extracting (error 29). ")) << out;
    EXPECT_EQ('\n', out.back());

    delete app->SetLogMan(before);
}

// Bytes the heap hands out at the moment.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The manifest context of an archive object goes with it: a run over many
// archives, or a program that calls RunApi again and again, does not grow
// by what the contexts held (texts, results, one node per listed file).
TEST_F(RunApiTest, ManifestContextGoesWithTheArchive)
{
    TempDir dir;
    TempDir::Write("small.lum", SmallArchive());
    auto cycle = [] {
        // The archive lives inside the lambda, so it and its context are destroyed at the end of
        // each cycle. The pointer ctx must not be used beyond that.
        COpenArchive archive("small.lum", FS_READ);
        SMF_CTX* ctx = archive.GetManifestContext();
        // A failing comparison records its message in the context's heap.
        EXPECT_EQ(3, ManifestCompare(ctx, nullptr));
        EXPECT_STRNE("", ManifestGetErrorText(ctx));
    };
    // One cycle runs before the first measurement, so that memory set up once and then kept is not
    // counted as growth.
    cycle();
    size_t before = HeapInUse();
    for (int i = 0; i < 2000; ++i)
        cycle();
    // 4096 bytes over 2000 cycles leave about 2 bytes a cycle. Even one small block lost each time
    // would go far beyond that, while a little noise in the heap does not fail the test.
    EXPECT_LT(HeapInUse(), before + 4096) << "grew from " << before;
}

} // namespace
