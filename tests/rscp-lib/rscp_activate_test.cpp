// Activation cache: the key of a converter object, hits within one table
// image generation, misses after it moves on, the capacity parameter and
// replacement. Cases that change process-wide state run in forked children.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>

#include "krn-support/childrun.h"
#include "rscpc.h"
#include "rscpcact.h"
#include "rscpccc.h"
#include "rscphook.h"
#include "rscpint.h"

namespace {

std::map<std::string, std::string> g_params;
const char* lookup(const char* name)
{
  auto it = g_params.find(name);
  return it == g_params.end() ? nullptr : it->second.c_str();
}

template <class F>
ChildResult fresh(std::map<std::string, std::string> params, F fn)
{
  return runChild([&] {
    g_params = params;
    rscph_SetGetParameter(lookup);
    if (rscpi_init(-1) != 0)
      return 99;
    return fn();
  });
}

#define CHECK(n, cond) \
  do {                 \
    if (!(cond))       \
      return n;        \
  } while (0)

rscpCObj_t object(const char* in, const char* out, int miss = rscpmiss_substitute)
{
  rscpCObj_t o;
  rscpCInit(&o, in, out, miss, rscpbroken_like_miss, rscpfill_never);
  return o;
}

int count()
{
  int n;
  rscpCActivateCacheInfo(&n, nullptr);
  return n;
}

std::string listing()
{
  std::string text;
  rscpCActivateCacheList([](const char* t, int n, void* a) { ((std::string*)a)->append(t, (size_t)n).append("\n"); },
                         &text);
  return text;
}

TEST(RscpActivateCache, KeysCoverTheActivationOptionsOnly)
{
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCObj_t a = object("1100", "4110");
  rscpCActivateKey ka, kb;
  uint32_t gen = 7;
  rscpCMakeCacheKey(&ka, &a, &gen);
  EXPECT_EQ(ka.bytes[0], 0x11);
  EXPECT_EQ(ka.bytes[1], 0x00);
  EXPECT_EQ(ka.bytes[2], 0x14);
  EXPECT_EQ(ka.bytes[3], 0x01);
  uint32_t w;
  memcpy(&w, ka.bytes + 12, 4);
  EXPECT_EQ(w, 7u);
  memcpy(&w, ka.bytes + 8, 4);
  EXPECT_EQ(w, (uint32_t)'#' << 11);

  struct {
    const char* what;
    void (*change)(rscpCObj_t*);
    bool equal;
  } cases[] = {
      {"use_n_subst", [](rscpCObj_t* o) { o->use_n_subst = 1; }, true},
      {"allow_columns", [](rscpCObj_t* o) { o->allow_columns = 1; }, true},
      {"use_1_subst", [](rscpCObj_t* o) { o->use_1_subst = 1; }, true},
      {"allow_bytes", [](rscpCObj_t* o) { o->allow_bytes = 1; }, false},
      {"broken", [](rscpCObj_t* o) { o->broken = rscpbroken_stop_finally; }, false},
      {"ownCh", [](rscpCObj_t* o) { o->ownCh = 0; }, false},
      {"ctrlcodes", [](rscpCObj_t* o) { o->ctrlcodes = 1; }, false},
      {"substitute", [](rscpCObj_t* o) { o->subst_code_U4 = 0xFFFD; }, false},
      {"outcode", [](rscpCObj_t* o) { memcpy(o->outcode, "4103", 4); }, false},
  };
  for (const auto& c : cases) {
    rscpCObj_t b = a;
    c.change(&b);
    rscpCMakeCacheKey(&kb, &b, &gen);
    EXPECT_EQ(rscpCCompareCacheKey(&ka, &kb) == 0, c.equal) << c.what;
  }
  rscpCMakeCacheKey(&kb, &a, nullptr);
  EXPECT_NE(rscpCCompareCacheKey(&ka, &kb), 0);
  EXPECT_EQ(rscpCCompareCacheKey(&ka, &kb), -rscpCCompareCacheKey(&kb, &ka));
}

TEST(RscpActivateCache, HitsWithinAGenerationKeepTheCallersCounter)
{
  auto r = fresh({}, [] {
    rscpCActivateCacheReset();
    CHECK(1, listing() == "| rscpCActivate's cache is empty.\n");
    rscpCObj_t a = object("1100", "4110");
    CHECK(2, rscpCActivate(&a) == 0 && count() == 1);
    rscpCObj_t b = object("1100", "4110");
    b.noof_subst = 7;
    CHECK(3, rscpCActivate(&b) == 0 && count() == 1);
    CHECK(4, b.noof_subst == 7 && b.method == a.method && b.timestamp == a.timestamp);
    {
      // One hex line per key: "|  1 cnt=         2 key=" and 16 bytes in 47 characters.
      const std::string l = listing();
      const size_t at = l.find("|  1 cnt=         2 key=11 00 14 01,");
      const std::string line = at == std::string::npos ? "" : l.substr(at, l.find('\n', at) - at);
      const std::string hex = line.size() > 24 ? line.substr(24) : "";
      bool shape = hex.size() == 47;
      for (size_t i = 2; shape && i < hex.size(); i += 3)
        shape = hex[i] == (i == 23 ? ';' : i == 11 || i == 35 ? ',' : ' ');
      CHECK(5, shape);
    }
    // The copy converts like the original.
    char in[] = "caf\xE9", outA[16], outB[16];
    char *ia = in, *ib = in, *oa = outA, *ob = outB;
    CHECK(6, rscpCConvert(&a, &oa, outA + 16, &ia, in + 4) == 0);
    CHECK(7, rscpCConvert(&b, &ob, outB + 16, &ib, in + 4) == 0);
    CHECK(8, oa - outA == 5 && ob - outB == 5 && memcmp(outA, outB, 5) == 0);
    // A new generation of the image misses and stores a second entry.
    unsigned char* c = rscpGetCCC();
    cccSetI32(c, CCC_REORG_VERSION, cccI32(c, CCC_REORG_VERSION) + 1);
    rscpCObj_t d = object("1100", "4110");
    CHECK(9, rscpCActivate(&d) == 0 && count() == 2 && d.timestamp == a.timestamp + 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpActivateCache, CapacityParameterAndReplacement)
{
  struct {
    const char* value;
    int capacity;
    const char* message;
  } cases[] = {{"0", 0, "profile \"rscp/CActivate/cache/size\": cache switched off."},
               {"20", 15, "profile \"rscp/CActivate/cache/size\": 20 replaced with 15"},
               {"abc", 10, "profile \"rscp/CActivate/cache/size\": illegal value \"abc\""},
               {"-4", 10, "profile \"rscp/CActivate/cache/size\": illegal value: -4"},
               {"2", 2, nullptr}};
  for (const auto& k : cases) {
    auto r = fresh({{"rscp/CActivate/cache/size", k.value}}, [&] {
      rscpCActivateCacheReset();
      const char* pairs[][2] = {{"1100", "4110"}, {"1160", "4110"}, {"4110", "1100"}, {"4103", "4110"}};
      for (int i = 0; i < 4; ++i) {
        rscpCObj_t o = object(pairs[i][0], pairs[i][1]);
        CHECK(1, rscpCActivate(&o) == 0);
        for (int hit = 0; i == 0 && hit < 2; ++hit) {
          rscpCObj_t again = object(pairs[i][0], pairs[i][1]);
          CHECK(2, rscpCActivate(&again) == 0);  // hits raise the first entry's count
        }
      }
      int n, cap;
      rscpCActivateCacheInfo(&n, &cap);
      CHECK(3, cap == k.capacity);
      CHECK(4, n == (k.capacity < 4 ? k.capacity : 4));
      if (k.capacity == 2) {
        // The entry with the fewest hits went; the hit one stayed.
        std::string l = listing();
        CHECK(5, l.find("key=11 00 14 01,") != std::string::npos);
        CHECK(6, l.find("key=14 30 14 01,") != std::string::npos);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << k.value << r.err;
    if (k.message) {
      EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    }
  }
}

}  // namespace
