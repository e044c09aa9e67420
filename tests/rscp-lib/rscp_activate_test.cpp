// Activation cache: the key of a converter object, hits within one table
// image generation, misses after it moves on, the capacity parameter and
// replacement. Cases that change process-wide state run in forked children.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>
#include <string>

#include "krn-support/childrun.h"
#include "rscpc.h"
#include "rscpcact.h"
#include "rscpccc.h"
#include "rscperr.h"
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

/* Objects whose keys coincide (the key keeps a nibble of each page digit and
 * the low bits of the options) but that differ are never served from the
 * cache: each keeps its own values, and an unknown page keeps its error. */
TEST(RscpActivateCache, OnlyEqualObjectsHit)
{
  auto r = fresh({}, [] {
    rscpCActivateCacheReset();
    rscpCObj_t known = object("1100", "4110");
    CHECK(1, rscpCActivate(&known) == 0 && count() == 1);
    for (const char* page : {"110P", "11 0"}) {
      rscpCObj_t o = object(page, "4110");
      rscpe__clear_stack();
      CHECK(2, rscpCActivate(&o) == RSCPENOCONV && memcmp(o.incode, page, 4) == 0);
      char text[120] = "";
      rscpe__last_text(text, sizeof text);
      CHECK(3, strstr(text, "unknown") != nullptr);
    }
    const struct {
      void (*set)(rscpCObj_t*, bool high);
    } kOptions[] = {
        {[](rscpCObj_t* o, bool high) { rscpCSetDrop(o, high ? 7 : 3); }},
        {[](rscpCObj_t* o, bool high) { o->broken = high ? 4 : 0; }},
        {[](rscpCObj_t* o, bool high) { rscpCSetSubstU4(o, high ? 0x200023 : 0x23); }},
        {[](rscpCObj_t* o, bool high) { o->ctrlcodes = high ? 2 : 0; }},
    };
    int n = 10;
    for (const auto& opt : kOptions) {
      rscpCObj_t low = object("1100", "4110"), high = object("1100", "4110");
      opt.set(&low, false);
      opt.set(&high, true);
      rscpCObj_t want = high;
      CHECK(n, rscpCActivate(&low) == 0 && rscpCActivate(&high) == 0);
      CHECK(n + 1, high.on_drop == want.on_drop && high.broken == want.broken &&
                       high.subst_code_U4 == want.subst_code_U4 && high.ctrlcodes == want.ctrlcodes);
      n += 2;
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

/* Copy and substitute exclude each other: the copy flag beside the single
 * substitute flag is refused and leaves the copy alone; miss "try" (the
 * substitute with the copy as its fallback) activates as before. */
TEST(RscpActivate, EitherSubstituteOrCopy)
{
  auto r = fresh({}, [] {
    rscpCActivateCacheReset();
    rscpCObj_t o = object("1100", "4110", rscpmiss_copy);
    o.use_1_subst = 1;
    rscpe__clear_stack();
    CHECK(1, rscpCActivate(&o) == RSCPENOCONV);
    char text[120] = "";
    rscpe__last_text(text, sizeof text);
    CHECK(2, strstr(text, "Either subst or 1_copy") != nullptr);
    CHECK(3, o.use_1_copy == 1 && o.use_1_subst == 0 && o.use_c_subst == 0 && count() == 0);
    rscpCObj_t both = object("1100", "4110", rscpmiss_substitute);
    both.use_1_copy = 1;
    both.use_1_subst = 1;
    CHECK(4, rscpCActivate(&both) == RSCPENOCONV && both.use_c_subst == 0 && both.use_1_subst == 0);
    rscpCObj_t t = object("1100", "4110", rscpmiss_try);
    CHECK(5, rscpCActivate(&t) == 0 && t.use_c_subst == 1 && t.use_1_copy == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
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

// The activation trace: with byte 1 of the trace flags set, every
// activation enters hook 11 with "lookup_convert_tables" and the picture of
// the object and leaves through hook 12 with its result; a stale object is
// reorganised and re-activated inside the "rscpmreorg" bracket.
std::vector<std::string> g_trace;
void traceEnter(const char* name, int, const char* arg, int len, char* ctx)
{
  ctx[0] = 'x';
  g_trace.push_back(std::string("enter ") + name + " " + (arg != nullptr ? std::string(arg, (size_t)len) : "-"));
}
void traceLeave(int rc, const char*, int, char* ctx)
{
  g_trace.push_back("leave " + std::to_string(rc) + (ctx[0] == 'x' ? "" : " (no context)"));
}
void reorgEnter(const char* label, char*, long, long) { g_trace.push_back(std::string("reorg ") + label); }
void reorgLeave(char*) { g_trace.push_back("reorg end"); }

// The trace is one reorganisation bracket (the reorganisation's own traced
// calls inside it) that closes after the object's activation: the
// activation is its last step before the bracket ends.
bool activationInsideBracket(const std::string& picture)
{
  /* The code-page look-ups (GetCPInfo) have brackets of their own; the
   * activation's is looked for around them. */
  for (size_t i = 0; i + 1 < g_trace.size();)
    if (g_trace[i] == "enter GetCPInfo -" && g_trace[i + 1].rfind("leave ", 0) == 0)
      g_trace.erase(g_trace.begin() + (long)i, g_trace.begin() + (long)i + 2);
    else
      ++i;
  const size_t n = g_trace.size();
  if (n < 4 || g_trace[0] != "reorg rscpmreorg" || g_trace[n - 1] != "reorg end")
    return false;
  for (size_t i = 1; i + 1 < n; ++i)
    if (g_trace[i] == "reorg end")
      return false;
  return g_trace[n - 3] == "enter lookup_convert_tables " + picture && g_trace[n - 2] == "leave 0";
}

TEST(RscpActivateTrace, HooksBracketEveryActivationAndReorganisation)
{
  auto r = fresh({}, [] {
    rscph_SetSleep([](unsigned) { return 0u; });
    static unsigned char flags[8] = {0, 1};
    rscph_SetTraceFlags(flags);
    rscph_SetTraceEnter(traceEnter);
    rscphHookTable.TraceLeave = traceLeave;
    rscph_SetReorgTraceEnter(reorgEnter);
    rscph_SetReorgTraceLeave(reorgLeave);
    struct {
      const char *in, *out;
      int miss, broken, useF1, fill, rc;
      const char* picture;
    } cases[] = {
        {"1100", "4110", rscpmiss_substitute, rscpbroken_like_miss, 0, rscpfill_never, 0, "1100->4110/s(000023)mm?it."},
        {"8000", "4103", rscpmiss_stop, rscpbroken_stop_finally, 1, rscpfill_spaces, 0, "8000->4103/..mnits"},
        {"1100", "1100", rscpmiss_stop, rscpbroken_stop_restartable, 4, rscpfill_nulls, 0, "1100->1100/.rmtit0"},
        {"9999", "4110", rscpmiss_stop, rscpbroken_stop_finally, 0, rscpfill_never, RSCPENOCONV, "9999->4110/..m?it."},
    };
    int i = 0;
    for (const auto& c : cases) {
      ++i;
      rscpCObj_t o;
      rscpCInit(&o, c.in, c.out, c.miss, c.broken, c.fill);
      rscpCSetUseF1(&o, c.useF1);
      g_trace.clear();
      CHECK(10 * i + 1, rscpCActivate(&o) == c.rc);
      CHECK(10 * i + 2, g_trace.size() == 2);
      CHECK(10 * i + 3, g_trace[0] == std::string("enter lookup_convert_tables ") + c.picture);
      CHECK(10 * i + 4, g_trace[1] == "leave " + std::to_string(c.rc));
      CHECK(10 * i + 5, strlen(c.picture) == (c.miss == rscpmiss_substitute ? 26u : 18u));
    }
    g_trace.clear();
    CHECK(60, rscpCActivate(nullptr) == RSCPEINVAL);
    CHECK(61, g_trace.size() == 2 && g_trace[0] == "enter lookup_convert_tables <NULL pointer>" &&
                  g_trace[1] == "leave 16");
    // A stale object: the conversion reorganises and activates the object
    // again, both inside the bracket.
    rscpCObj_t o;
    rscpCInit(&o, "8000", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
    CHECK(70, rscpCActivate(&o) == 0);
    CHECK(71, rscpict3_invalidate_convert_tables(nullptr, nullptr, "test", -1, -1) == 0);
    g_trace.clear();
    char in[] = "a\x82\xa0", out[16];
    char* ip = in;
    char* op = out;
    CHECK(72, rscpCConvert(&o, &op, out + sizeof out, &ip, in + 3) == 0);
    CHECK(73, std::string(out, (size_t)(op - out)) == "a\xe3\x81\x82");
    CHECK(74, activationInsideBracket("8000->4110/..mnit."));
    // The same for the output encoder and the shortcut builders.
    CHECK(80, rscpict3_invalidate_convert_tables(nullptr, nullptr, "test", -1, -1) == 0);
    g_trace.clear();
    op = out;
    CHECK(81, rscpCPutU4(&o, &op, out + sizeof out, 0x3042) == 0 && std::string(out, 3) == "\xe3\x81\x82");
    CHECK(82, activationInsideBracket("8000->4110/..mnit."));
    rscpCObj_t sc;
    rscpCInit(&sc, "1100", "4102", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
    rscpCSetCtrlCodeCv(&sc, 1);
    rscpCSetZorOwnChCv(&sc, 0);
    CHECK(90, rscpCActivate(&sc) == 0);
    CHECK(91, rscpict3_invalidate_convert_tables(nullptr, nullptr, "test", -1, -1) == 0);
    g_trace.clear();
    unsigned char t16[512];
    CHECK(92, rscpShortcutSbcsToU16(&sc, t16) == 0 && t16[2 * 0xE9] == 0 && t16[2 * 0xE9 + 1] == 0xE9);
    CHECK(93, activationInsideBracket("1100->4102/s(000023)mmnti."));
    CHECK(94, sc.timestamp == (uint32_t)cccI32(rscpGetCCC(), CCC_REORG_VERSION));
    // And for the character length of a stale object, both sides loaded
    // and the input side alone.
    CHECK(100, rscpict3_invalidate_convert_tables(nullptr, nullptr, "test", -1, -1) == 0);
    g_trace.clear();
    int len = 0;
    CHECK(101, rscpCCharLength("\x82\xa0", 2, &o, &len, -1) == 0 && len == 2);
    CHECK(102, activationInsideBracket("8000->4110/..mnit."));
    rscpCObj_t inOnly;
    rscpCInit(&inOnly, "8000", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
    len = 0;
    CHECK(103, rscpCCharLength("\x82\xa0", 2, &inOnly, &len, -1) == 0 && len == 2 && inOnly.out_no == 0);
    CHECK(104, rscpict3_invalidate_convert_tables(nullptr, nullptr, "test", -1, -1) == 0);
    g_trace.clear();
    CHECK(105, rscpCCharLength("\x82\xa0", 2, &inOnly, &len, -1) == 0 && len == 2 && inOnly.out_no == 0);
    CHECK(106, activationInsideBracket("8000->4110/..mnit."));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A table image found damaged while a page is loaded (a rule whose T1 cell
// is already taken: overflow flag 2) is reorganised with the reason "CCCC
// seems damaged." and the page loaded again.
bool g_damage = false;
std::vector<std::string> g_reasons;
void* damagingAlloc(int, int, const char* tag, size_t size, int, int)
{
  if (g_damage && strncmp(tag, "RSCPML  ", 8) == 0) {
    g_damage = false;
    cccSetI32(rscpGetCCC(), CCC_OVERFLOW, 2);
  }
  return malloc(size);
}

TEST(RscpActivateTrace, DamagedImageIsNamedAndReorganised)
{
  auto r = fresh({}, [] {
    rscph_SetAlloc(damagingAlloc);
    rscph_SetSleep([](unsigned) { return 0u; });
    // The invalidation tells its reason in a syslog record ("E14").
    rscph_SetSyslog([](char, const char* id, const char* record) {
      if (strncmp(id, "E14", 3) == 0)
        g_reasons.emplace_back(record, 64);
    });
    rscpCObj_t o;
    rscpCInit(&o, "8000", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
    const int32_t before = cccI32(rscpGetCCC(), CCC_REORG_VERSION);
    g_damage = true;
    CHECK(1, rscpCActivate(&o) == 0);
    CHECK(2, !g_damage);
    const unsigned char* c = rscpGetCCC();
    CHECK(3, g_reasons.size() == 1 && g_reasons[0].find("CCCC seems damaged.   ") != std::string::npos);
    CHECK(4, cccI32(c, CCC_REORG_VERSION) > before && cccI32(c, CCC_OVERFLOW) == 0);
    char in[] = "\x82\xa0", out[8];
    char* ip = in;
    char* op = out;
    CHECK(5, rscpCConvert(&o, &op, out + sizeof out, &ip, in + 2) == 0 && std::string(out, 3) == "\xe3\x81\x82");
    // The repaired image loads the next page without another reorganisation.
    rscpCObj_t k;
    rscpCInit(&k, "8500", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
    CHECK(6, rscpCActivate(&k) == 0 && g_reasons.size() == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// rscpCEncodeU4 is traced like every API call; its encoding count grows
// only for calls that passed the state checks.
TEST(RscpActivateTrace, EncodeU4IsTracedAndCountsAfterTheStateChecks)
{
  auto r = fresh({}, [] {
    static unsigned char flags[8] = {0, 1};
    rscph_SetTraceFlags(flags);
    rscph_SetTraceEnter(traceEnter);
    rscphHookTable.TraceLeave = traceLeave;
    char out[8];
    char* op = out;
    g_trace.clear();
    CHECK(1, rscpCEncodeU4(nullptr, &op, out + sizeof out, 0xE9) == RSCPEINVAL);
    CHECK(2, g_trace.size() == 2 && g_trace[0] == "enter rscpCEncodeU4 <NULL pointer>" && g_trace[1] == "leave 16");
    rscpCObj_t o;
    rscpCInit(&o, "1100", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
    CHECK(3, rscpCActivate(&o) == 0);
    uint64_t n0, b0, n1, b1;
    rscpCEncodeStatistics(&n0, &b0);
    g_trace.clear();
    CHECK(4, rscpCEncodeU4(&o, &op, out + sizeof out, 0xE9) == 0 && op == out + 2);
    CHECK(5, g_trace.size() == 2 && g_trace[0] == "enter rscpCEncodeU4 -" && g_trace[1] == "leave 0");
    // A failed write is counted, with the bytes it moved (none).
    g_trace.clear();
    CHECK(6, rscpCEncodeU4(&o, &op, out + 3, 0x3042) == RSCPETOOLONG && op == out + 2);
    CHECK(7, g_trace.front() == "enter rscpCEncodeU4 -" && g_trace.back() == "leave 32");
    rscpCEncodeStatistics(&n1, &b1);
    CHECK(8, n1 == n0 + 2 && b1 == b0 + 2);
    // An image marked for reorganisation is reorganised first, in a
    // bracket of its own; the output side is then re-activated in a second.
    rscph_SetSleep([](unsigned) { return 0u; });
    rscph_SetReorgTraceEnter(reorgEnter);
    rscph_SetReorgTraceLeave(reorgLeave);
    CHECK(9, rscpict3_invalidate_convert_tables(nullptr, nullptr, "test", -1, -1) == 0);
    CHECK(10, rscpGetCCC()[CCC_REORG_DONE] == 0);
    g_trace.clear();
    op = out;
    CHECK(11, rscpCEncodeU4(&o, &op, out + sizeof out, 0xE9) == 0 && std::string(out, (size_t)(op - out)) == "\xc3\xa9");
    CHECK(12, rscpGetCCC()[CCC_REORG_DONE] != 0);
    size_t end = 1;
    while (end < g_trace.size() && g_trace[end] != "reorg end")
      ++end;
    bool alone = end < g_trace.size();
    for (size_t i = 1; alone && i < end; ++i)
      alone = g_trace[i].compare(0, 27, "enter lookup_convert_tables") != 0;
    CHECK(13, g_trace.size() > 3 && g_trace[0] == "enter rscpCEncodeU4 -" && g_trace[1] == "reorg rscpmreorg" && alone);
    CHECK(14, end + 1 < g_trace.size() && g_trace[end + 1] == "reorg rscpmreorg" && g_trace.back() == "leave 0");
    // An image of the wrong version is not written from: 318, nothing
    // counted, nothing written.
    rscpCEncodeStatistics(&n0, &b0);
    rscpSetState(RSCP_STATE_WRONG_VERSION);
    rscpe__clear_stack();
    op = out;
    CHECK(15, rscpCEncodeU4(&o, &op, out + sizeof out, 0xE9) == RSCPENOCONV && op == out);
    const rscpErrorStack* st = rscpe__get_stack();
    CHECK(16, st->count == 1 && st->entries[0].number == 318 && memcmp(st->entries[0].tsl01, "F34", 3) == 0 &&
                  memcmp(st->entries[0].text, "CCC not proper initialized ", 27) == 0);
    rscpCEncodeStatistics(&n1, &b1);
    CHECK(17, n1 == n0 && b1 == b0);
    rscpSetState(RSCP_STATE_INITIALIZED);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The library cannot start (no memory for its image): refused before
  // anything is counted.
  r = runChild([] {
    rscpf_finish();  // whatever the parent started
    rscph_SetAllocateCCCC([](void**, char*, char*, const char**, long, int) { return (int)RSCPEINTERN; });
    rscpCObj_t o;
    memset(&o, 0, sizeof o);
    char out[8];
    char* op = out;
    uint64_t n0, b0, n1, b1;
    rscpCEncodeStatistics(&n0, &b0);
    CHECK(1, rscpCEncodeU4(&o, &op, out + sizeof out, 'a') != 0 && op == out);
    rscpCEncodeStatistics(&n1, &b1);
    CHECK(2, n1 == n0 && b1 == b0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
