// T1 shortcut: a single-byte pair's input table composed with the output
// tables gives every byte the same output as the two tables did, and a
// second activation of the pair finds the node instead of building again.
// Runs in a forked child on a freshly built image.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "krn-support/childrun.h"
#include "rscpapi.h"
#include "rscpc.h"
#include "rscpccc.h"
#include "rscpcsct1.h"
#include "rscpint.h"
#include "rscptab.h"

namespace {

#define CHECK(n, cond) \
  do {                 \
    if (!(cond))       \
      return n;        \
  } while (0)

// Output of one byte through the table step from table t1.
std::string step(rscpCObj_t* obj, int t1, unsigned char b)
{
  const char in[1] = {(char)b};
  const char* i = in;
  char out[8];
  char* o = out;
  int status = -1;
  rscpCTableStep(obj, &i, in + 1, out, &o, out + sizeof out, t1, 0, obj->out_no, &status);
  return status == 0 ? std::string(out, (size_t)(o - out)) : std::string("?");
}

TEST(RscpT1Shortcut, ComposedTableGivesTheSameBytes)
{
  struct {
    const char* in;
    const char* out;
  } pairs[] = {{"1160", "1101"}, {"1101", "1160"}};
  for (const auto& p : pairs) {
    auto r = runChild([&] {
      CHECK(1, rscpi_init(-1) == 0);
      rscpCObj_t obj;
      rscpCInit(&obj, p.in, p.out, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
      rscpCSetCtrlCodeCv(&obj, 1);
      rscpCSetZorOwnChCv(&obj, 0);
      // Activation itself takes the shortcut: in_no is no longer the page's
      // own input table.
      CHECK(2, rscpCActivate(&obj) == 0 && rscpCT1ShortcutApplies(&obj));
      const int base = rscpdlSlot(rscpdlFindEntry(p.in), 0).table;
      const int shortcut = obj.in_no;
      CHECK(3, base != 0 && shortcut != base);
      std::string before[256];
      for (int b = 0; b < 256; ++b)
        before[b] = step(&obj, base, (unsigned char)b);
      // The composed cells hold output bytes directly.
      CHECK(4, (rscpT1(shortcut)['A'] >> 29) == 4 && (rscpT1(shortcut)['A'] & 0xFF) == 'A');
      for (int b = 0; b < 256; ++b)
        CHECK(5, step(&obj, shortcut, (unsigned char)b) == before[b]);
      CHECK(6, rscpCT1ShortcutCount(p.in, 0) == 1 && rscpCT1ShortcutCount(p.out, 1) == 1);
      // A second object of the pair finds the node.
      rscpCObj_t again = obj;
      again.in_no = base;
      CHECK(7, rscpCT1Shortcut(&again, -1) == 0 && again.in_no == shortcut);
      CHECK(8, rscpCT1ShortcutCount(p.in, 0) == 1);
      rscpCObj_t third;
      rscpCInit(&third, p.in, p.out, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
      rscpCSetCtrlCodeCv(&third, 1);
      rscpCSetZorOwnChCv(&third, 0);
      CHECK(11, rscpCActivate(&third) == 0 && third.in_no == shortcut && rscpCT1ShortcutCount(p.in, 0) == 1);
      // Pairs outside the shortcut's conditions are left alone.
      rscpCObj_t other;
      rscpCInit(&other, "1100", "1101", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
      rscpCSetCtrlCodeCv(&other, 1);
      rscpCSetZorOwnChCv(&other, 0);
      CHECK(9, rscpCActivate(&other) == 0 && !rscpCT1ShortcutApplies(&other));
      const int otherIn = other.in_no;
      CHECK(10, rscpCT1Shortcut(&other, -1) == 0 && other.in_no == otherIn);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << p.in << "->" << p.out << r.err;
  }
}

// A shortcut that no longer fits into a full table area: activation empties
// the loaded tables, loads the pair again and still converts every byte as
// the page tables do.
TEST(RscpT1Shortcut, FullTableAreaLoadsThePairAgain)
{
  auto r = runChild([] {
    CHECK(1, rscpi_init(-1) == 0);
    auto make = [](rscpCObj_t* o, int ctrl) {
      rscpCInit(o, "1160", "1101", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
      rscpCSetCtrlCodeCv(o, ctrl);
      rscpCSetZorOwnChCv(o, 0);
      return rscpCActivate(o);
    };
    // Control codes not tried: the pages' own tables, no shortcut.
    rscpCObj_t plain;
    CHECK(2, make(&plain, 0) == 0 && rscpCT1ShortcutCount("1160", 0) == 0);
    std::string want[256];
    for (int b = 0; b < 256; ++b)
      want[b] = step(&plain, plain.in_no, (unsigned char)b);
    // Fill the table area; the image stays consistent, only full.
    uint32_t* t;
    int n;
    while (rscpa1__alloc_t1(&t, &n) == 0) {
    }
    unsigned char* c = rscpGetCCC();
    const int32_t zero = 0;
    memcpy(c + CCC_OVERFLOW, &zero, 4);
    const uint32_t before = (uint32_t)cccI32(c, CCC_REORG_VERSION);
    rscpCObj_t obj;
    CHECK(3, make(&obj, 1) == 0);
    CHECK(4, (uint32_t)cccI32(rscpGetCCC(), CCC_REORG_VERSION) != before);
    CHECK(5, rscpCT1ShortcutCount("1160", 0) == 1 && obj.in_no != rscpdlSlot(rscpdlFindEntry("1160"), 0).table);
    for (int b = 0; b < 256; ++b)
      CHECK(6, step(&obj, obj.in_no, (unsigned char)b) == want[b]);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
