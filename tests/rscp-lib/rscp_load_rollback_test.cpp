// A code page whose load fails is not in the table image at all: the table
// area, its counters and its overflow flag are as before the load, whichever
// allocation failed (a table of the image, or the C library's malloc under
// the load), and every later conversion of the process works as before.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "krn-support/childrun.h"
#include "mallocfail.h"
#include "rscpapi.h"
#include "rscpc.h"
#include "rscpccc.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"
#include "rscptab.h"

namespace {

const char* g_cacheSize = nullptr;

const char* parameter(const char* name) { return strcmp(name, "rsts/ccc/cachesize") == 0 ? g_cacheSize : nullptr; }

struct Marks {
  int32_t low, high, overflow;
  uint16_t n1, n2, n3;
  bool operator==(const Marks& o) const
  {
    return low == o.low && high == o.high && overflow == o.overflow && n1 == o.n1 && n2 == o.n2 && n3 == o.n3;
  }
};

Marks marks()
{
  const unsigned char* c = rscpGetCCC();
  return {cccI32(c, CCC_END_T1), cccI32(c, CCC_FIRST_T2), cccI32(c, CCC_OVERFLOW),
          cccU16(c, CCC_NOOF_T1), cccU16(c, CCC_NOOF_T2), cccU16(c, CCC_NOOF_T3)};
}

std::string show(const Marks& m)
{
  return "low " + std::to_string(m.low) + " high " + std::to_string(m.high) + " overflow " +
         std::to_string(m.overflow) + " tables " + std::to_string(m.n1) + "/" + std::to_string(m.n2) + "/" +
         std::to_string(m.n3);
}

/* The tables of a page in the image: 0 when none of its eight slots holds one. */
int slotsTaken(const char* cp)
{
  const unsigned char* entry = rscpdlFindEntry(cp);
  int n = 0;
  for (int s = 0; entry != nullptr && s < 8; ++s)
    n += rscpdlSlot(entry, s).table != 0;
  return n;
}

struct Result {
  int rc;
  std::string out;
};

Result convert(const char* from, const char* to, const std::string& text)
{
  rscpCObj_t o;
  rscpCInit(&o, from, to, rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
  rscpCSetCtrlCodeCv(&o, 1);
  int rc = rscpCActivate(&o);
  if (rc != 0)
    return {rc, ""};
  std::string in = text;
  char out[64];
  char* ip = in.data();
  char* op = out;
  rc = rscpCConvert(&o, &op, out + sizeof out, &ip, in.data() + in.size());
  return {rc, std::string(out, (size_t)(op - out))};
}

/* Pages loaded whole (with their control-code variants) on the input and on
 * the output side, with a text that shows them working. */
const struct {
  const char *from, *to, *page;
  std::string in, out;
} kLoads[] = {
    {"8000", "4110", "8000", "a\x82\xa0\x88\x9f", "a\xe3\x81\x82\xe4\xba\x9c"},
    {"4110", "8500", "8500", "a\xea\xb0\x80", "a\xb0\xa1"},
};

unsigned noWait(unsigned) { return 0; }

void start()
{
  rscph_SetGetParameter(parameter);
  rscph_SetWaitBeforeClearing(noWait);
}

/* What Utf8StrToUcStr answers for a short name. */
int utf8Name()
{
  ZOR_UC name[8];
  int len = 0;
  return Utf8StrToUcStr(name, 8, &len, "a\xc3\xa9");
}

TEST(RscpLoadRollback, RefusedLoadLeavesLaterConversionsWorking)
{
  /* An image the page does not fit into, though start-up accepts its size
   * (the process code page's output table does not fit either). */
  g_cacheSize = "250000";
  ChildResult fresh = runChild([] {
    start();
    return rscpi_init(-1) != 0 ? 90 : utf8Name();
  });
  ChildResult r = runChild([] {
    start();
    if (rscpi_init(-1) != 0)
      return 90;
    const Marks before = marks();
    for (int round = 0; round < 2; ++round) {
      Result big = convert("4110", "8000", "a");
      if (big.rc != RSCPETOOLONG || !(marks() == before) || slotsTaken("8000") != 0) {
        printf("after the refusal: rc %d, %s, before: %s\n", big.rc, show(marks()).c_str(), show(before).c_str());
        return 91;
      }
      Result latin = convert("1100", "4110", "a\xe9");
      if (latin.rc != 0 || latin.out != "a\xc3\xa9") {
        printf("1100->4110 rc %d\n", latin.rc);
        return 92;
      }
    }
    return utf8Name();
  });
  g_cacheSize = nullptr;
  EXPECT_EQ(fresh.status, RSCPETOOLONG) << fresh.out << fresh.err;
  EXPECT_EQ(r.status, fresh.status) << r.out << r.err;
}

/* Each allocation of the image a load makes fails in turn: the room between
 * the table marks is cut to hold one table fewer each round (tables are
 * 1032 bytes at the low mark; a T2 at the high mark is larger), until the
 * page fits. The loader is called as activation calls it, for the page with
 * all its control-code variants; each page in a process of its own. */
TEST(RscpLoadRollback, EveryTableOfTheLoadFailingInTurn)
{
  for (const auto& l : kLoads) {
    SCOPED_TRACE(std::string(l.from) + "->" + l.to);
    ChildResult r = runChild([&l] {
      start();
      if (rscpi_init(-1) != 0)
        return 90;
      unsigned char* entry = rscpdlFindEntry(l.page);
      const int kind = strcmp(l.page, l.from) == 0 ? 10 : 26;
      const Marks before = marks();
      long failures = 0;
      for (long room = 1031; room < before.high - before.low; room += 1032) {
        cccSetI32(rscpGetCCC(), CCC_END_T1, before.high - (int32_t)room);
        const Marks cut = marks();
        int rc = rscpdlLoadControlCodes(kind, entry);
        if (rc == 0) {
          Result got = convert(l.from, l.to, l.in);
          if (got.rc != 0 || got.out != l.out) {
            printf("room %ld: rc %d\n", room, got.rc);
            return 91;
          }
          printf("%ld refusals\n", failures);
          return failures >= 3 ? 0 : 94;
        }
        ++failures;
        if (rc != RSCPETOOLONG || !(marks() == cut) || slotsTaken(l.page) != 0) {
          printf("room %ld: rc %d, %s, expected %s, %d slots\n", room, rc, show(marks()).c_str(),
                 show(cut).c_str(), slotsTaken(l.page));
          return 92;
        }
        cccSetI32(rscpGetCCC(), CCC_END_T1, before.low);
      }
      return 93;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

/* Each malloc a load makes fails in turn (the mark array of the tables the
 * load builds, and what its reports allocate): the load answers 0 or a
 * failure code, and when it failed the image is as before and the page
 * loads and converts in full afterwards. */
TEST(RscpLoadRollback, EveryMallocOfTheLoadFailingInTurn)
{
  if (!mallocfail::active)
    GTEST_SKIP() << "malloc cannot be replaced under this sanitizer";
  for (const auto& l : kLoads) {
    SCOPED_TRACE(std::string(l.from) + "->" + l.to);
    long count = -1;
    for (long n = 0; n <= count || count < 0; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      ChildResult r = runChild([&l, n] {
        start();
        if (rscpi_init(-1) != 0)
          return 90;
        rscpe__clear_stack();
        unsigned char* entry = rscpdlFindEntry(l.page);
        const int kind = strcmp(l.page, l.from) == 0 ? 10 : 26;
        const Marks before = marks();
        mallocfail::arm(n);
        int rc = rscpdlLoadControlCodes(kind, entry);
        const bool hit = mallocfail::disarm();
        printf("%ld\n", mallocfail::seen());
        if (rc != 0 && (!(marks() == before) || slotsTaken(l.page) != 0)) {
          printf("rc %d, %s, expected %s, %d slots\n", rc, show(marks()).c_str(), show(before).c_str(),
                 slotsTaken(l.page));
          return 91;
        }
        if (rc != 0 && (rc = rscpdlLoadControlCodes(kind, entry)) != 0)
          return 92;
        Result got = convert(l.from, l.to, l.in);
        if (got.rc != 0 || got.out != l.out) {
          printf("rc %d after the load\n", got.rc);
          return 93;
        }
        return n > 0 && !hit ? 94 : 0;
      });
      if (count < 0)
        count = atol(r.out.c_str());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_GE(count, 1);
  }
}

}  // namespace

/* A page whose byte map is kept packed until first use: when a malloc of the
 * unpacking fails, the load names memory, never a segment that is missing
 * from the built-in data. */
TEST(RscpLoadRollback, UnpackingThatRunsOutOfMemoryIsNamedAsSuch)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer build's load makes no allocation whose failure ends it";
#endif
  if (!mallocfail::active)
    GTEST_SKIP() << "malloc cannot be replaced under this sanitizer";
  long count = -1;
  int memoryNamed = 0;
  for (long n = 0; n <= count || count < 0; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    ChildResult r = runChild([n] {
      start();
      if (rscpi_init(-1) != 0)
        return 90;
      rscpe__clear_stack();
      unsigned char* entry = rscpdlFindEntry("1160");
      mallocfail::arm(n);
      int rc = rscpdlLoadControlCodes(10, entry);
      mallocfail::disarm();
      printf("%ld\n", mallocfail::seen());
      if (rc == 0)
        return 0;
      char text[200] = "";
      rscpe__last_text(text, sizeof text);
      printf("rc %d: %s\n", rc, text);
      if (strstr(text, "not in F5 memory") != nullptr)
        return 91;
      return strstr(text, "memory") != nullptr ? 10 : 0;
    });
    if (count < 0)
      count = atol(r.out.c_str());
    ASSERT_TRUE(r.status == 0 || r.status == 10) << r.out << r.err;
    memoryNamed += r.status == 10;
  }
  EXPECT_GE(memoryNamed, 1);
}
