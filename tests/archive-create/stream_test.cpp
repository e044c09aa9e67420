// Memory streams: contents and read position across growth; descriptors
// taken over for writing: contents, positions and write errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "filestream.h"

namespace {

std::string ReadAll(CBufferedStream& s)
{
    std::string out;
    char buf[7];
    uint64_t n = 0;
    while (s.Read(buf, sizeof buf, n) && n > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

} // namespace

// Many small writes, as the manifest is built: every byte kept in order,
// and a reader that had started keeps its place while the buffer grows.
TEST(BufferedStream, SmallWritesKeepContentsAndReadPosition)
{
    CBufferedStream s;
    s.SetData("head:", 5);
    char first[3];
    uint64_t n = 0;
    ASSERT_TRUE(s.Read(first, 3, n));
    ASSERT_EQ(3u, n);
    EXPECT_EQ("hea", std::string(first, 3));

    std::string expected = "head:";
    for (int i = 0; i < 20000; ++i) {
        std::string piece = std::to_string(i) + ",";
        uint64_t written = 0;
        ASSERT_TRUE(s.Write(piece.data(), piece.size(), written));
        ASSERT_EQ(piece.size(), written);
        expected += piece;
    }
    ASSERT_EQ(expected.size(), s.GetLength());
    EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(s.GetBuffer()),
                                    static_cast<size_t>(s.GetLength())));
    EXPECT_EQ(expected.substr(3), ReadAll(s));
}

// A write of nothing and a write into an empty stream.
TEST(BufferedStream, EmptyAndZeroLengthWrites)
{
    CBufferedStream s;
    uint64_t written = 1;
    ASSERT_TRUE(s.Write("", 0, written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(0u, s.GetLength());
    ASSERT_TRUE(s.Write("abc", 3, written));
    EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(s.GetBuffer()), 3));
    s.SetData("xy", 2);
    ASSERT_TRUE(s.Write("z", 1, written));
    EXPECT_EQ("xyz", ReadAll(s));
}

namespace {

std::string FileContents(const std::string& path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    char buf[65536];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    if (fd >= 0)
        close(fd);
    return out;
}

std::string Pattern(size_t length, unsigned seed)
{
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i)
        s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

} // namespace

// Writes of every size class through taken-over descriptors, two streams
// open at once and one closed in between: every byte in place, Tell
// counting what is still held, seeks and truncation after pending data.
TEST(FileStreamAttached, WritesPositionsAndTwoStreams)
{
    char dir[] = "/tmp/zorstreamXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string a = std::string(dir) + "/a", b = std::string(dir) + "/b";
    std::string wantA, wantB;
    {
        CFileStream sa, sb;
        ASSERT_TRUE(sa.Attach(open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), "w"));
        ASSERT_TRUE(sb.Attach(open(b.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), "w"));
        EXPECT_TRUE(sa.IsOpen());
        const size_t sizes[] = {0, 1, 4095, 65536, 262143, 1, 262144, 300000, 7, 1 << 20, 3};
        unsigned seed = 0;
        for (size_t n : sizes) {
            std::string pa = Pattern(n, ++seed), pb = Pattern(n / 3, ++seed);
            uint64_t w = 0;
            ASSERT_TRUE(sa.Write(pa.data(), pa.size(), w));
            ASSERT_EQ(pa.size(), w);
            ASSERT_TRUE(sb.Write(pb.data(), pb.size(), w));
            wantA += pa;
            wantB += pb;
            uint64_t pos = 0;
            ASSERT_TRUE(sa.Tell(pos));
            EXPECT_EQ(wantA.size(), pos);
        }
        ASSERT_TRUE(sb.Close());
        EXPECT_FALSE(sb.IsOpen());
        EXPECT_EQ(wantB, FileContents(b));
        // Overwrite inside, then cut the file short.
        ASSERT_TRUE(sa.SeekTo(10));
        uint64_t w = 0;
        ASSERT_TRUE(sa.Write("XYZ", 3, w));
        wantA.replace(10, 3, "XYZ");
        ASSERT_TRUE(sa.SeekEnd());
        ASSERT_TRUE(sa.Write("tail", 4, w));
        wantA += "tail";
        ASSERT_TRUE(sa.Flush());
        EXPECT_EQ(wantA, FileContents(a));
        ASSERT_TRUE(sa.TruncateAt(70000));
        wantA.resize(70000);
        ASSERT_TRUE(sa.Close());
        EXPECT_EQ(wantA, FileContents(a));
        // The next stream gets the buffer the closed ones left behind.
        CFileStream sc;
        ASSERT_TRUE(sc.Attach(open(b.c_str(), O_WRONLY | O_TRUNC), "w"));
        ASSERT_TRUE(sc.Write("again", 5, w));
    }
    EXPECT_EQ("again", FileContents(b));
    unlink(a.c_str());
    unlink(b.c_str());
    rmdir(dir);
}

// A write that fails while data wait in the buffer is reported by the
// flush and by the close, with the system's error.
TEST(FileStreamAttached, WriteErrorsAreReported)
{
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    CFileStream s;
    ASSERT_TRUE(s.Attach(fd, "w"));
    uint64_t w = 0;
    ASSERT_TRUE(s.Write("abc", 3, w));
    EXPECT_FALSE(s.Flush());
    EXPECT_EQ(ENOSPC, s.GetLastError());
    std::string big = Pattern(400000, 1);
    EXPECT_FALSE(s.Write(big.data(), big.size(), w));
    ASSERT_TRUE(s.Write("abc", 3, w));
    EXPECT_FALSE(s.Close());
    EXPECT_EQ(ENOSPC, s.GetLastError());
}
