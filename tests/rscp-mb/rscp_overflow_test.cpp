// A table image too small for all pages a process uses: the activation that
// finds it full drops the loaded tables and loads its page again, and the
// converters activated before re-activate at their next use and still
// convert right.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscphook.h"

namespace {

const char* parameter(const char* name) { return strcmp(name, "rsts/ccc/cachesize") == 0 ? "700000" : nullptr; }

TEST(RscpOverflow, FullImageIsEmptiedAndLoadedAgain)
{
  rscph_SetGetParameter(parameter);
  ASSERT_EQ(rscpi_init(-1), 0);
  struct {
    const char* page;
    std::string text, utf8;
  } pages[] = {
      {"8000", "a\x82\xa0", "a\xe3\x81\x82"}, {"8100", "a\xa4\xa2", "a\xe3\x81\x82"},
      {"8300", "a\xa4\x40", "a\xe4\xb8\x80"}, {"8340", "a\xa4\x40", "a\xe4\xb8\x80"},
      {"8400", "a\xa4\xa2", "a\xe3\x81\x82"}, {"8500", "a\xb0\xa1", "a\xea\xb0\x80"},
  };
  rscpCObj_t objs[6];
  uint32_t first = 0, last = 0;
  for (int k = 0; k < 6; ++k) {
    rscpCInit(&objs[k], pages[k].page, "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
    ASSERT_EQ(rscpCActivate(&objs[k]), 0) << pages[k].page;
    if (k == 0)
      first = objs[k].timestamp;
    last = objs[k].timestamp;
  }
  EXPECT_GT(last, first) << "the image never filled up: the test needs a smaller cache size";
  for (int k = 0; k < 6; ++k) {
    std::string in = pages[k].text;
    char out[16];
    char* ip = in.data();
    char* op = out;
    ASSERT_EQ(rscpCConvert(&objs[k], &op, out + sizeof out, &ip, in.data() + in.size()), 0) << pages[k].page;
    EXPECT_EQ(std::string(out, (size_t)(op - out)), pages[k].utf8) << pages[k].page;
  }
}

}  // namespace
