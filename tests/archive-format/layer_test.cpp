// Streams, file-system layer, path validation and the archive checksum.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "blocks.h"
#include "except.h"
#include "exttarget.h"
#include "filestream.h"
#include "filesys.h"

namespace {

// Gives each test a fresh directory of its own, whose path is kept in dir, and removes it with all
// contents afterwards. Tests build their file names from dir, so they never depend on the working
// directory.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zorlayerXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // The stream is a temporary that dies at the end of its statement, so the data is flushed and
    // the file closed before the path is returned. An existing file is replaced.
    std::string Write(const std::string& name, const std::string& data)
    {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    std::string dir;
};

// A file that cannot be opened reads as an empty string, the same as an empty one.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ArchiveCrc, CheckValueAndPieces)
{
    EXPECT_EQ(ArchiveCrc32(0, "abc", 3), 0xCA6598D0u);
    EXPECT_EQ(ArchiveCrc32(0, "", 0), 0u);
    // Running over pieces gives the value of the whole.
    std::string data;
    // The product is cut to one byte (i = 37 gives 259, stored as 3). Since 7 is odd, any 256
    // steps in a row cover every byte value.
    for (int i = 0; i < 1000; ++i)
        data += static_cast<char>(i * 7);
    uint32_t whole = ArchiveCrc32(0, data.data(), data.size());
    uint32_t part = ArchiveCrc32(0, data.data(), 333);
    part = ArchiveCrc32(part, data.data() + 333, data.size() - 333);
    EXPECT_EQ(whole, part);
}

TEST(PathValidation, Cases)
{
    // Pairs of input and expected result. A ".." removes the component before it and is dropped
    // when none is left: in "x/../.." the first takes away x, the second finds nothing, and the
    // result is empty. Only a single letter before the colon counts as a drive, so "no:drive" and
    // "1:x" stay.
    const char* cases[][2] = {
        {"/abs/dir/", "abs/dir"}, {"D:/x", "x"},     {"a/./b", "a/b"},   {"../../a", "a"},
        {"a//b", "a/b"},          {"a/b/../c", "a/c"}, {"a/..", ""},     {"x/../..", ""},
        {"dir./f", "dir./f"},     {"a:b/c", "b/c"},   {"no:drive", "no:drive"},
        {"..x/y", "..x/y"},       {"./.", ""},        {"", ""},
        {"a/b.c/d", "a/b.c/d"},   {"a/.", "a"},       {".", ""},          {"..", ""},
        {"a/b/", "a/b"},          {"a/...", "a/..."}, {".a/b.", ".a/b."}, {"1:x", "1:x"},
        {"x:", ""},               {"a/..b/c", "a/..b/c"}, {"/", ""},
    };
    for (auto& c : cases) {
        std::string p = c[0];
        NormalizePath(p);
        EXPECT_EQ(p, c[1]) << c[0];
    }
    std::string p = "/etc/x";
    // The prefix's backslash becomes a slash, and the path's leading slash does not make it
    // override the prefix.
    PrefixPath(p, "out\\sub");
    EXPECT_EQ(p, "out/sub/etc/x");
    p = "x";
    PrefixPath(p, "");
    EXPECT_EQ(p, "x");
}

TEST_F(TempDir, OpenFlagPrecedence)
{
    std::string f = Write("f", "abc");
    {
        CFileStream s(f, FS_WRITE | FS_APPEND);   // append wins: no truncation
        uint64_t n = 0;
        ASSERT_TRUE(s.Write("de", 2, n));
    }
    EXPECT_EQ(ReadAll(f), "abcde");
    {
        CFileStream s(f, FS_READ | FS_WRITE);     // write wins over read
        ASSERT_TRUE(s.IsOpen());
    }
    EXPECT_EQ(ReadAll(f), "");
    // The value 0x01 alone opens nothing, although the file exists.
    CFileStream none(f, 0x01);
    EXPECT_FALSE(none.IsOpen());
    CFileStream missing(dir + "/nope", FS_READ);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.GetLastError(), ENOENT);
}

TEST_F(TempDir, ReadAtEndAndClose)
{
    std::string f = Write("f", "12345");
    CFileStream s(f, FS_READ);
    char buf[10];
    uint64_t n = 0;
    // Asking for more than the file holds still succeeds; only the count shows the short read.
    EXPECT_TRUE(s.Read(buf, 10, n));
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(s.Close());
    // Nothing open any more: the answer comes from errno.
    errno = 0;
    EXPECT_TRUE(s.Close());
    errno = EIO;
    EXPECT_FALSE(s.Close());
    EXPECT_EQ(s.GetLastError(), EIO);
}

TEST(BufferedStream, PiecesAndGrowth)
{
    CBufferedStream b;
    char buf[4];
    // Starts at a value other than 0, so the check below proves that a failed read resets the
    // count.
    uint64_t n = 99;
    EXPECT_FALSE(b.Read(buf, 4, n));   // reading not set up
    EXPECT_EQ(n, 0u);
    b.SetData("0123456789", 10);
    // Ten bytes read in fours give 4, 4, 2 and then 0; reaching the end is not a failure.
    uint64_t got[4];
    for (auto& g : got)
        EXPECT_TRUE(b.Read(buf, 4, g));
    EXPECT_EQ(got[0], 4u);
    EXPECT_EQ(got[1], 4u);
    EXPECT_EQ(got[2], 2u);
    EXPECT_EQ(got[3], 0u);
    EXPECT_TRUE(b.Write("AB", 2, n));
    EXPECT_TRUE(b.Read(buf, 4, n));
    EXPECT_EQ(std::string(buf, n), "AB");
    CNullStream z;
    EXPECT_TRUE(z.IsOpen());
    EXPECT_TRUE(z.Read(buf, 4, n));
    EXPECT_EQ(n, 4u);
}

TEST_F(TempDir, FileSystemLayer)
{
    std::string f = Write("file.txt", "x");
    // The target is relative, so it is resolved from the link's own directory.
    ASSERT_EQ(symlink("file.txt", (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir + "/dangling").c_str()), 0);
    EXPECT_EQ(GetFileType(f), 1);
    EXPECT_EQ(GetFileType(dir), 0);
    EXPECT_EQ(GetFileType(dir + "/link"), 1);
    // A link without its target has a type of its own, while a name that does not exist at all
    // throws.
    EXPECT_EQ(GetFileType(dir + "/dangling"), 4);
    EXPECT_THROW(GetFileType(dir + "/absent"), CAccessExcept);
    EXPECT_TRUE(IsSymLink(dir + "/dangling"));
    EXPECT_FALSE(IsSymLink(""));
    EXPECT_TRUE(MakeDirectory(dir + "/sub"));
    EXPECT_TRUE(MakeDirectory(dir + "/sub"));
    EXPECT_EQ(GetFreeDiskSpace(dir + "/absent"), -1.0);
    EXPECT_TRUE(IsSameFileSystem(dir, dir + "/sub"));
    // Dates and modes of a link are left alone.
    SetFileDate(dir + "/link", 0120777, 1000);
    SetFileMode(dir + "/link", 0120000);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // stat follows links, so this would show a date that had been set through the link on its
    // target.
    EXPECT_NE(st.st_mtime, 1000);
    SetFileDate(f, 0100644, 1000);
    SetFileMode(f, 0100604);
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    uint32_t mode, z1, z2;
    uint64_t size, mtime;
    // The last argument chooses between the link itself (false, type bits 0xA000) and the file it
    // leads to (true, 0x8000).
    ASSERT_TRUE(GetFileStat(dir + "/link", mode, size, mtime, z1, z2, false));
    EXPECT_EQ(mode & 0xF000, 0xA000u);
    ASSERT_TRUE(GetFileStat(dir + "/link", mode, size, mtime, z1, z2, true));
    EXPECT_EQ(mode & 0xF000, 0x8000u);
}

TEST_F(TempDir, DirectorySearch)
{
    Write("a.c", "");
    Write("b.c", "");
    Write("c.h", "");
    CFindData fd;
    EXPECT_EQ(OpenDirSearch(dir + "/*.txt", &fd), nullptr);
    CDirectorySearch* h = OpenDirSearch(dir + "/?.c", &fd);
    ASSERT_NE(h, nullptr);
    // Opening the search already delivers the first match in fd, so it must be stored before the
    // loop overwrites it. A set is used because directory order is not fixed.
    std::set<std::string> found{fd.name};
    while (ReadDirSearch(h, &fd))
        found.insert(fd.name);
    EXPECT_EQ(GetSysErrorCode(), 18);
    EXPECT_TRUE(CloseDirSearch(h));
    EXPECT_EQ(found, (std::set<std::string>{"a.c", "b.c"}));
    EXPECT_EQ(fd.directory, dir + "/");
    EXPECT_EQ(fd.GetType(), 1);

    h = OpenDirSearch(dir + "/c.h", &fd);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(fd.name, "c.h");
    CloseDirSearch(h);
}

} // namespace
