// A table image too small for all pages a process uses: the activation that
// finds it full drops the loaded tables and loads its page again, and the
// converters activated before re-activate at their next use and still
// convert right. With many converters switched on, ASCII-like pages and
// UCS-2/UTF-16 pair without tables, byte for unit.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscphook.h"

namespace {

const char* parameter(const char* name)
{
  if (strcmp(name, "rsts/ccc/cachesize") == 0)
    return "700000";
  return strcmp(name, "rscp/shortcut_many_converters") == 0 ? "1" : nullptr;
}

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

TEST(RscpOverflow, ManyConvertersPairByteForUnit)
{
  rscph_SetGetParameter(parameter);
  ASSERT_EQ(rscpi_init(-1), 0);
  struct {
    const char *from, *to;
    int method;
    std::string in, out;
    size_t room, consumed;
    int rc;
  } cases[] = {
      {"1100", "4103", RSCP_METH_BRUTE_A_U2L, "a\xe9", std::string("a\0\xe9\0", 4), 8, 2, 0},
      {"4110", "4102", RSCP_METH_BRUTE_A_U2B, "a\xe9", std::string("\0a\0\xe9", 4), 8, 2, 0},
      {"4102", "1100", RSCP_METH_BRUTE_U2B_A, std::string("\x01\x41\0b", 4), "Ab", 8, 4, 0},
      {"4101", "1160", RSCP_METH_BRUTE_U2L_A, std::string("\x41\x01\x62\0", 4), "Ab", 8, 4, 0},
      {"4100", "4101", RSCP_METH_U2_SWAP, std::string("\0a", 2), std::string("a\0", 2), 8, 2, 0},
      {"1100", "4110", RSCP_METH_DIRECT, "a\xe9", "a\xe9", 8, 2, 0},
      // An output too short is a full output: what fits is converted and
      // the input cursor stands after it, so the caller can go on.
      {"1100", "4103", RSCP_METH_BRUTE_A_U2L, "abc", std::string("a\0", 2), 3, 1, RSCPETOOLONG},
      {"4110", "4102", RSCP_METH_BRUTE_A_U2B, "ab", std::string("\0a", 2), 2, 1, RSCPETOOLONG},
      {"4102", "1100", RSCP_METH_BRUTE_U2B_A, std::string("\0a\0b", 4), "a", 1, 2, RSCPETOOLONG},
      {"4101", "1160", RSCP_METH_BRUTE_U2L_A, std::string("a\0b\0", 4), "", 0, 0, RSCPETOOLONG},
      // An odd last byte of unit input is left over without an error.
      {"4101", "1160", RSCP_METH_BRUTE_U2L_A, std::string("a\0b", 3), "a", 8, 2, 0},
  };
  for (const auto& c : cases) {
    rscpCObj_t o;
    rscpCInit(&o, c.from, c.to, rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
    ASSERT_EQ(rscpCActivate(&o), 0);
    EXPECT_EQ(o.method, c.method) << c.from << "->" << c.to;
    std::string in = c.in, out(c.room, '\0');
    char* ip = in.data();
    char* op = out.data();
    EXPECT_EQ(rscpCConvert(&o, &op, out.data() + c.room, &ip, in.data() + in.size()), c.rc) << c.from << "->" << c.to;
    EXPECT_EQ(std::string(out.data(), (size_t)(op - out.data())), c.out) << c.from << "->" << c.to;
    EXPECT_EQ((size_t)(ip - in.data()), c.consumed);
  }
}

}  // namespace
