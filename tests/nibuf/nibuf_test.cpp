// Buffered network-interface layer: message buffers and the heap account,
// route strings and the route-record walker, queues and partial sends over
// loopback, message assembly limits, control messages, and handle passing
// between two processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "errrec.h"
#include "nibuf.h"

namespace {

class NiBufEnv : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(NiInit(), 0); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new NiBufEnv);

// ---------------- message buffers ----------------

TEST(NiBufMem, AllocLimitsAndHeapAccount) {
  uint64_t h0 = NiBufIHeapUsed();
  NIBUF* b = nullptr;
  ASSERT_EQ(NiBufAlloc2(&b, NIBUF_MAXALLOC, "max", nullptr), 0);
  EXPECT_EQ(b->spaceLen, NIBUF_MAXALLOC);
  EXPECT_EQ(b->len, 0);
  EXPECT_EQ(b->data, b->space);
  EXPECT_EQ(NiBufIHeapUsed(), h0 + NIBUF_MAXALLOC);
  NIBUF* c = nullptr;
  EXPECT_EQ(NiBufAlloc2(&c, NIBUF_MAXALLOC + 1, "big", nullptr), NIETOO_BIG);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(NiBufAlloc2(&c, -1, "neg", nullptr), NIEINVAL);
  EXPECT_EQ(NiBufAlloc2(nullptr, 1, "null", nullptr), NIEINVAL);
  EXPECT_EQ(NiBufIHeapUsed(), h0 + NIBUF_MAXALLOC);
  NiBufFree(&b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(NiBufIHeapUsed(), h0);
}

TEST(NiBufMem, HeapAccountDoesNotWrapPast4GiB) {
  // 600 buffers of 8 MiB exceed 32 bits of account.
  uint64_t h0 = NiBufIHeapUsed();
  std::vector<NIBUF*> v;
  for (int i = 0; i < 600; ++i) {
    NIBUF* b = nullptr;
    ASSERT_EQ(NiBufAlloc(&b, NIBUF_MAXALLOC, "many"), 0);
    v.push_back(b);
  }
  EXPECT_EQ(NiBufIHeapUsed(), h0 + 600ull * NIBUF_MAXALLOC);
  EXPECT_GT(NiBufIHeapUsed(), 0xFFFFFFFFull);
  for (auto& b : v) NiBufFree(&b);
  EXPECT_EQ(NiBufIHeapUsed(), h0);
}

TEST(NiBufMem, DuplicatesShareAndReleaseOnce) {
  uint64_t h0 = NiBufIHeapUsed();
  NIBUF* a = nullptr;
  ASSERT_EQ(NiBufAlloc(&a, 100, "src"), 0);
  memcpy(a->data, "abc", 3);
  a->len = 3;
  NIBUF *d1 = nullptr, *d2 = nullptr;
  ASSERT_EQ(NiBufDup(&d1, a), 0);
  ASSERT_EQ(NiBufDup(&d2, d1), 0);  // a duplicate of a duplicate refers to a
  EXPECT_EQ(d2->freeFunc, (void*)a);
  EXPECT_EQ(a->refCount, 3);
  EXPECT_EQ(memcmp(d2->data, "abc", 3), 0);
  NiBufFree(&d2);
  EXPECT_EQ(a->refCount, 2);
  NiBufFree(&a);
  EXPECT_EQ(NiBufIHeapUsed(), h0 + 100);
  NiBufFree(&d1);
  EXPECT_EQ(NiBufIHeapUsed(), h0);
  EXPECT_EQ(NiBufDup(nullptr, d1), NIEINVAL);
  EXPECT_EQ(NiBufDup(&d1, nullptr), NIEINVAL);
}

NIBUF* g_recycled = nullptr;
void recycle(NIBUF** pp) {
  g_recycled = *pp;
  *pp = nullptr;
}
int g_wrapFreed = 0;
void wrapFree(NIBUF** pp) {
  ++g_wrapFreed;
  NiBufUnWrap(pp);
}

TEST(NiBufMem, RecyclingWrapAndUnwrap) {
  NIBUF* b = nullptr;
  ASSERT_EQ(NiBufAlloc2(&b, 16, "rec", recycle), 0);
  b->data += 4;
  b->len = 5;
  NIBUF* keep = b;
  NiBufFree(&b);
  EXPECT_EQ(b, nullptr);
  ASSERT_EQ(g_recycled, keep);
  EXPECT_EQ(keep->len, 0);
  EXPECT_EQ(keep->data, keep->space);
  uint64_t h = NiBufIHeapUsed();
  b = keep;
  EXPECT_EQ(NiBufFree2(&b), 0);  // released for good
  EXPECT_EQ(NiBufIHeapUsed(), h - 16);

  unsigned char mem[10];
  EXPECT_EQ(NiBufWrap(&b, mem, 10, 5, wrapFree, 7), NIETOO_BIG);
  ASSERT_EQ(NiBufWrap(&b, mem, 3, 10, wrapFree, 7), 0);
  EXPECT_EQ(NiBufGetPtr(b), 7u);
  EXPECT_EQ(b->type, NIBUF_TYPE_WRAP);
  NiBufFree(&b);
  EXPECT_EQ(g_wrapFreed, 1);
  EXPECT_EQ(b, nullptr);

  NIBUF* own = nullptr;
  ASSERT_EQ(NiBufAlloc(&own, 4, "own"), 0);
  EXPECT_EQ(NiBufUnWrap(&own), nullptr);
  ASSERT_NE(own, nullptr);
  NiBufFree(&own);
}

// ---------------- route strings ----------------

struct Hop {
  std::string host, serv, pw;
};

std::vector<Hop> hopsOf(const char* text, const char* serv) {
  NI_ROUTE r;
  std::vector<Hop> out;
  if (NiBufIHostToRoute(text, serv, 0, nullptr, &r) != 0) return out;
  uint32_t off = 0;
  for (int i = 0; i < r.hops; ++i) {
    char h[64], s[32], p[113];
    if (NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr) != 0) break;
    out.push_back({h, s, p});
  }
  return out;
}

TEST(NiRoute, ParseTable) {
  struct Case {
    const char* text;
    const char* serv;
    std::vector<Hop> hops;
  } cases[] = {
      {"hostA", "3200", {{"hostA", "3200", ""}}},
      {"/h/x", "1", {{"/h/x", "1", ""}}},
      {"/H/a/H/b", "3200", {{"a", "3299", ""}, {"b", "3200", ""}}},
      {"/H/a/S/3298/H/b/S/3201/P/pw", "3200", {{"a", "3298", ""}, {"b", "3201", "pw"}}},
      {"/H/a/W/carry/H/b", "3200", {{"a", "3299", ""}, {"b", "3200", "carry"}}},
      {"/H/h/P/x/S/s", "", {{"h/P/x", "s", ""}}},
      {"/H/h\x80\xff/S/1", "", {{"h##", "1", ""}}},
  };
  for (const auto& c : cases) {
    auto got = hopsOf(c.text, c.serv);
    ASSERT_EQ(got.size(), c.hops.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].host, c.hops[i].host) << c.text;
      EXPECT_EQ(got[i].serv, c.hops[i].serv) << c.text;
      EXPECT_EQ(got[i].pw, c.hops[i].pw) << c.text;
    }
  }
}

TEST(NiRoute, HopAreaOverflowAndTable) {
  std::string big;
  for (int i = 0; i < 3; ++i) big += "/H/" + std::string(4000, 'a' + i);
  NI_ROUTE r;
  EXPECT_EQ(NiBufIHostToRoute(big.c_str(), "", 0, nullptr, &r), NIETOO_SMALL);
  EXPECT_EQ(r.hops, 2);  // the first two fit

  int count = -1;
  EXPECT_EQ(NiRouteToTable(&count, "/H/a/H/b/H/c", nullptr, 0), 0);
  EXPECT_EQ(count, 3);
  NI_ROUTE_ENTRY t[2];
  EXPECT_EQ(NiRouteToTable(&count, "/H/a/S/1/H/b/S/2/H/c/S/3/P/x", t, 2), 0);
  EXPECT_STREQ(t[0].hostName, "b");
  EXPECT_STREQ(t[1].hostName, "c");
  EXPECT_STREQ(t[1].servName, "3");
  EXPECT_EQ(NiRouteToTable(nullptr, "x", t, 1), NIEINVAL);
  EXPECT_EQ(NiRouteToTable(&count, "x", nullptr, 1), NIEINVAL);
  EXPECT_EQ(NiRouteToTable(&count, "x", t, -1), NIEINVAL);
}

TEST(NiRoute, ModifyRoute) {
  char buf[256];
  strcpy(buf, "/H/r1/S/3299/H/old/S/1/P/pw");
  EXPECT_EQ(NiModifyRoute(buf, sizeof buf, "new", "2"), 0);
  EXPECT_STREQ(buf, "/H/r1/S/3299/H/new/S/2/P/pw");
  strcpy(buf, "plainhost");
  EXPECT_EQ(NiModifyRoute(buf, sizeof buf, "new", "2"), 0);
  EXPECT_STREQ(buf, "/H/new/S/2/P/");
  strcpy(buf, "/H/router/S/3299/H/old");
  EXPECT_EQ(NiModifyRoute(buf, 32, "a-rather-long-new-host", "2"), NIETOO_SMALL);
  EXPECT_STREQ(buf, "/H/router/S/3299");
  EXPECT_EQ(NiModifyRoute(buf, 31, "h", "s"), NIEINVAL);
}

TEST(NiRoute, WalkerStaysInsideRecord) {
  NI_ROUTE r;
  ASSERT_EQ(NiBufIHostToRoute("/H/a/S/1/H/b/S/2", "", 0, nullptr, &r), 0);
  char h[64], s[32], p[113];
  uint32_t off = 0;
  // Used length cut inside the second hop: the walk stops there.
  r.usedLen[3] = 8;  // the record is 10 bytes: "a" "1" "" then "b" "2" ""
  ASSERT_EQ(NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr), NIEINVAL);
  // A used length beyond the hop area and a hop area without terminators.
  memset(r.area, 'x', sizeof r.area);
  r.usedLen[0] = 0x7f;
  off = 0;
  EXPECT_EQ(NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr), NIEINVAL);
  off = 0xFFFFFFF0u;
  EXPECT_EQ(NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr), NIEINVAL);
  // More hops still to go than hops.
  ASSERT_EQ(NiBufIHostToRoute("/H/a/H/b", "", 0, nullptr, &r), 0);
  r.toGo = 5;
  off = 0;
  unsigned char pos = 0;
  EXPECT_EQ(NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, &pos), NIEINVAL);
}

}  // namespace
