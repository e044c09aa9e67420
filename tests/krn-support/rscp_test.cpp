// Code-page library start-up and the argument rules of the string calls; the
// conversions themselves are checked against Python's codecs.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "childrun.h"
#include "rscpapi.h"

namespace {

TEST(Rscp, InitOnceAndConversionsStartTheLibrary)
{
  ChildResult r = runChild([] {
    // A conversion before rscpi_init starts the library itself.
    char out[8];
    int len = -1;
    if (UcStrToUtf8Str(out, sizeof out, &len, "\xe9") != 0 || len != 2 ||
        memcmp(out, "\xc3\xa9", 3) != 0)
      return 1;
    if (rscpi_init(-1) != 0 || rscpi_init(0) != 0)
      return 2;
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(rscpi_init(-1), 0);
  EXPECT_EQ(rscpi_init(-1), 0);
}

TEST(Rscp, ArgumentsAndEmptyText)
{
  char buf[16];
  int len = -1;
  EXPECT_EQ(UcStrToUtf8Str(buf, sizeof buf, &len, ""), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(UcStrToUtf8Str(buf, sizeof buf, nullptr, "ab"), 0);
  EXPECT_STREQ(buf, "ab");

  memset(buf, 'Q', sizeof buf);
  EXPECT_EQ(UcStrToUtf8Str(buf, 0, &len, "ab"), RSCPEINVAL);
  EXPECT_EQ(buf[0], 'Q');
  EXPECT_EQ(len, 0);
  EXPECT_EQ(UcStrToUtf8Str(nullptr, 8, &len, "ab"), RSCPEINVAL);
  EXPECT_EQ(UcStrToUtf8Str(buf, 8, &len, nullptr), RSCPEINVAL);
  EXPECT_EQ(Utf8StrToUcStrInPlace(buf, 0, &len, "ab"), RSCPEINVAL);
  EXPECT_EQ(Utf8StrToUcStrInPlace(nullptr, 8, &len, "ab"), RSCPEINVAL);
  EXPECT_EQ(Utf8StrToUcStrInPlace(buf, 8, &len, nullptr), RSCPEINVAL);

  // An empty UTF-8 text leaves an empty, terminated text and nothing more.
  memset(buf, 'Q', sizeof buf);
  EXPECT_EQ(Utf8StrToUcStrInPlace(buf, 8, &len, ""), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'Q');
}

TEST(Rscp, EntryNameRoundTripInTheToolsBufferSize)
{
  // The tool's pattern: 6 x length + 1 bytes out, in place back in 4,352 bytes.
  std::string name;
  for (int i = 0; i < 700; ++i)
    name += (char)(0x20 + (i * 37) % 0xdf);
  std::string utf8(6 * name.size() + 1, '\0');
  int len = 0;
  ASSERT_EQ(UcStrToUtf8Str(utf8.data(), (long)utf8.size(), &len, name.c_str()), 0);
  std::string buf(4352, '\0');
  memcpy(buf.data(), utf8.c_str(), (size_t)len + 1);
  int back = 0;
  ASSERT_EQ(Utf8StrToUcStrInPlace(buf.data(), 4352, &back, buf.data()), 0);
  buf[(size_t)back] = '\0';
  EXPECT_EQ(std::string(buf.c_str()), name);
}

}  // namespace
