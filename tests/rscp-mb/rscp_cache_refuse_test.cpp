// One code page too large for the table image is refused on its own: the
// converters activated before it keep converting, later activations of other
// pages still load, and the simple conversion calls keep working.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscphook.h"
#include "rscpccc.h"
#include "rscpint.h"

namespace {

// Answers one parameter name and gives nullptr for the rest; the value is a string literal, so the
// pointer stays valid after the return.
const char* parameter(const char* name)
{
  return strcmp(name, "rsts/ccc/cachesize") == 0 ? "2000000" : nullptr;
}

// Works on a copy because rscpCConvert takes non-const cursors, and returns just the bytes
// written, judged by how far op moved. The longest input here is 251 bytes, at most 753 in UTF-8,
// so 1024 bytes hold it.
std::string convert(rscpCObj_t* obj, const std::string& text, int* rc)
{
  std::string in = text;
  char out[1024];
  char* ip = in.data();
  char* op = out;
  *rc = rscpCConvert(obj, &op, out + sizeof out, &ip, in.data() + in.size());
  return std::string(out, (size_t)(op - out));
}

TEST(RscpCacheRefuse, PageTooLargeLeavesOtherConvertersWorking)
{
  // Set before rscpi_init and the first activation, so the limit is in place for both.
  rscph_SetGetParameter(parameter);
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCObj_t w1252;
  rscpCInit(&w1252, "1160", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
  rscpCSetCtrlCodeCv(&w1252, 1);
  ASSERT_EQ(rscpCActivate(&w1252), 0);
  std::string all;
  // Windows-1252 assigns no character to these five bytes, and rscpmiss_stop would end the call at
  // an unmapped one.
  for (int b = 0; b < 256; ++b)
    if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D)
      all += (char)b;
  int rc = 0;
  const std::string before = convert(&w1252, all, &rc);
  // Without this check, two equally failed conversions could compare equal below.
  ASSERT_EQ(rc, 0);

  rscpCObj_t gb;
  rscpCInit(&gb, "8402", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
  EXPECT_EQ(rscpCActivate(&gb), RSCPETOOLONG) << "GB18030 must not fit into 2,000,000 bytes";
  EXPECT_EQ(cccI32(rscpGetCCC(), CCC_OVERFLOW), 0) << "the refused load left the overflow flag set";

  EXPECT_EQ(convert(&w1252, all, &rc), before);
  EXPECT_EQ(rc, 0);

  rscpCObj_t again;
  rscpCInit(&again, "1160", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
  rscpCSetCtrlCodeCv(&again, 1);
  ASSERT_EQ(rscpCActivate(&again), 0);
  EXPECT_EQ(convert(&again, all, &rc), before);
  EXPECT_EQ(rc, 0);

  // This page was not activated earlier in the test, so its activation comes wholly after the
  // refusal.
  rscpCObj_t latin1;
  rscpCInit(&latin1, "1100", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
  ASSERT_EQ(rscpCActivate(&latin1), 0);
  EXPECT_EQ(convert(&latin1, "a\xe9", &rc), "a\xc3\xa9");
  EXPECT_EQ(rc, 0);

  const ZOR_UC name[] = {'a', (ZOR_UC)0xE9, 0};
  char utf8[16];
  int len = 0;
  EXPECT_EQ(UcStrToUtf8Str(utf8, sizeof utf8, &len, name), 0);
  // The length leaves out the terminating zero: 61 C3 A9 counts as 3.
  EXPECT_EQ(std::string(utf8, (size_t)len), "a\xc3\xa9");
}

}  // namespace
