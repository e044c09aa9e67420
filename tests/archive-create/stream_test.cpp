// Memory streams: contents and read position across growth.
#include <gtest/gtest.h>

#include <string>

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
