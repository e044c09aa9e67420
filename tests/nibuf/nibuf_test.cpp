// Buffered network-interface layer: message buffers and the heap account,
// route strings and the route-record walker, queues and partial sends over
// loopback, message assembly limits, control messages, and handle passing
// between two processes and within one.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "errrec.h"
#include "nibuf.h"
#include "tracecapture.h"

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

// A wrapped buffer is released by the caller's free function exactly once,
// at its last reference, whichever of the buffer and its duplicates goes
// last; while duplicates read the caller's memory it is neither unwrapped
// nor written over.
int g_countedFrees = 0;
unsigned char* g_countedSpace = nullptr;
void countedFree(NIBUF** pp) {
  ++g_countedFrees;
  g_countedSpace = NiBufUnWrap(pp);
}

TEST(NiBufMem, WrappedBufferFreedOnceAtItsLastReference) {
  unsigned char mem[16] = "0123456789";
  for (bool dupFirst : {true, false}) {
    SCOPED_TRACE(dupFirst ? "duplicate freed first" : "wrapped buffer freed first");
    g_countedFrees = 0;
    g_countedSpace = nullptr;
    NIBUF *w = nullptr, *wd = nullptr;
    ASSERT_EQ(NiBufWrap(&w, mem, 10, 16, countedFree, 7), 0);
    ASSERT_EQ(NiBufDup(&wd, w), 0);
    EXPECT_EQ(w->refCount, 2);
    NIBUF*& first = dupFirst ? wd : w;
    NIBUF*& second = dupFirst ? w : wd;
    EXPECT_EQ(NiBufFree(&first), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(g_countedFrees, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->data, mem);
    EXPECT_EQ(second->len, 10);
    EXPECT_EQ(NiBufGetPtr(second), 7u);
    EXPECT_EQ(NiBufFree(&second), 0);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(g_countedFrees, 1);
    EXPECT_EQ(g_countedSpace, mem);
  }

  // Unwrapping while a duplicate is alive is refused; after its end it works.
  g_countedFrees = 0;
  NIBUF *w = nullptr, *wd = nullptr;
  ASSERT_EQ(NiBufWrap(&w, mem, 10, 16, countedFree, 7), 0);
  ASSERT_EQ(NiBufDup(&wd, w), 0);
  EXPECT_EQ(NiBufUnWrap(&w), nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->type, NIBUF_TYPE_WRAP);
  EXPECT_EQ(w->refCount, 2);

  // Data put into the shared wrapped buffer goes into a buffer of its own;
  // the caller's memory, which the duplicate reads, stays as it was.
  NIBUF_HDL x{};
  NIBUF* q = w;
  static const unsigned char other[] = "abcdef";
  ASSERT_EQ(NiBufICopyTo(nullptr, &x, &q, other, 6), 0);
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, w);
  EXPECT_EQ(q->type, NIBUF_TYPE_OWN);
  EXPECT_EQ(std::string((const char*)q->data, (size_t)q->len), "abcdef");
  EXPECT_EQ(std::string((const char*)mem, 10), "0123456789");
  EXPECT_EQ(std::string((const char*)wd->data, (size_t)wd->len), "0123456789");
  EXPECT_EQ(g_countedFrees, 0);
  NiBufFree(&q);
  NiBufFree(&wd);  // the last reference
  EXPECT_EQ(g_countedFrees, 1);
  EXPECT_EQ(g_countedSpace, mem);

  // Not shared: the caller's memory is used again.
  g_countedFrees = 0;
  ASSERT_EQ(NiBufWrap(&w, mem, 10, 16, countedFree, 7), 0);
  q = w;
  ASSERT_EQ(NiBufICopyTo(nullptr, &x, &q, other, 6), 0);
  EXPECT_EQ(q, w);
  EXPECT_EQ(std::string((const char*)mem, 6), "abcdef");
  EXPECT_EQ(NiBufUnWrap(&q), mem);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(g_countedFrees, 0);
}

TEST(NiBufMem, ReferenceCountNeverWraps) {
  // 65,535 references fill the 16-bit count: one duplicate more is refused
  // with nothing allocated, and the buffer is released at its last free.
  uint64_t h0 = NiBufIHeapUsed();
  NIBUF* b = nullptr;
  ASSERT_EQ(NiBufAlloc(&b, 100, "x"), 0);
  memcpy(b->data, "shared", 6);
  b->len = 6;
  std::vector<NIBUF*> d(65535, nullptr);
  for (size_t i = 0; i + 1 < d.size(); ++i) ASSERT_EQ(NiBufDup(&d[i], b), 0) << i;
  EXPECT_EQ(b->refCount, 65535);
  std::string text;
  {
    TraceCapture cap(1);
    EXPECT_EQ(NiBufDup(&d.back(), d[0]), NIEINTERN);
    text = cap.Text();
  }
  EXPECT_EQ(d.back(), nullptr);
  EXPECT_NE(text.find("NiBufDup: too many references (65535)"), std::string::npos) << text;
  EXPECT_EQ(b->refCount, 65535);
  d.pop_back();
  NiBufFree(&d[0]);
  EXPECT_EQ(NiBufIHeapUsed(), h0 + 100);
  EXPECT_EQ(b->refCount, 65534);
  EXPECT_EQ(std::string((const char*)d[1]->data, 6), "shared");
  ASSERT_EQ(NiBufDup(&d[0], d[1]), 0);  // room for one again
  // A shared buffer is never written over by new data.
  NIBUF_HDL x{};
  NIBUF* q = d[5];
  ASSERT_EQ(NiBufICopyTo(nullptr, &x, &q, (const unsigned char*)"other!", 6), 0);
  d[5] = q;
  EXPECT_EQ(std::string((const char*)b->data, 6), "shared");
  EXPECT_EQ(NiBufIHeapUsed(), h0 + 100 + 6);
  for (auto& p : d) NiBufFree(&p);
  EXPECT_EQ(NiBufIHeapUsed(), h0 + 100);
  EXPECT_EQ(b->refCount, 1);
  NiBufFree(&b);
  EXPECT_EQ(NiBufIHeapUsed(), h0);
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

TEST(NiRoute, HopCountFitsItsByte) {
  auto route = [](int hops) {
    std::string t;
    for (int i = 0; i < hops; ++i) t += "/H/h";
    return t;
  };
  int count = -1;
  EXPECT_EQ(NiRouteToTable(&count, route(255).c_str(), nullptr, 0), 0);
  EXPECT_EQ(count, 255);
  for (int hops : {256, 257}) {
    count = -1;
    EXPECT_EQ(NiRouteToTable(&count, route(hops).c_str(), nullptr, 0), NIETOO_SMALL) << hops;
    EXPECT_EQ(count, -1) << hops;
    NI_ROUTE r;
    EXPECT_EQ(NiBufIHostToRoute(route(hops).c_str(), "1", 0, nullptr, &r), NIETOO_SMALL) << hops;
    EXPECT_EQ(r.hops, 255) << hops;
    EXPECT_EQ(r.toGo, 255) << hops;
  }
}

TEST(NiRoute, ModifyRoute) {
  char buf[256];
  strcpy(buf, "/H/r1/S/3299/H/old/S/1/P/pw");
  EXPECT_EQ(NiModifyRoute(buf, sizeof buf, "new", "2"), 0);
  EXPECT_STREQ(buf, "/H/r1/S/3299/H/new/S/2/P/pw");
  strcpy(buf, "plainhost");
  EXPECT_EQ(NiModifyRoute(buf, sizeof buf, "new", "2"), 0);
  EXPECT_STREQ(buf, "/H/new/S/2/P/");
  // A route that does not fit the buffer leaves the caller's text as it was.
  strcpy(buf, "/H/router/S/3299/H/old");
  EXPECT_EQ(NiModifyRoute(buf, 32, "a-rather-long-new-host", "2"), NIETOO_SMALL);
  EXPECT_STREQ(buf, "/H/router/S/3299/H/old");
  EXPECT_EQ(NiModifyRoute(buf, 31, "h", "s"), NIEINVAL);
}

TEST(NiRoute, HopTextsThatDoNotFitAreRefusedWhole) {
  const std::string h63(63, 'h'), s31(31, '7'), p112(112, 'p');
  struct {
    std::string route;
    std::string host;
    std::string serv;
    NIERR rc;       // of NiModifyRoute
    NIERR tableRc;  // of NiRouteToTable on the route (which holds no passwords)
  } cases[] = {
      // The texts at their limits are rebuilt whole.
      {"/H/" + h63 + "/S/" + s31 + "/P/" + p112 + "/H/old/S/1", "new", "2", 0, 0},
      // Host 70, password 120: neither cut to 63 nor to 112.
      {"/H/" + std::string(70, 'h') + "/S/3299/P/" + std::string(120, 'p') + "/H/old/S/1", "new", "2", NIEINVAL,
       NIEINVAL},
      {"/H/" + h63 + "h/S/3299/H/old/S/1", "new", "2", NIEINVAL, NIEINVAL},
      {"/H/r/S/" + std::string(40, '7') + "/H/old/S/1", "new", "2", NIEINVAL, NIEINVAL},
      {"/H/r/S/" + s31 + "7/H/old/S/1", "new", "2", NIEINVAL, NIEINVAL},
      {"/H/r/S/1/P/" + p112 + "p/H/old/S/1", "new", "2", NIEINVAL, 0},
      // The last hop's host and service are replaced: they need not fit.
      {"/H/r1/S/3299/H/" + std::string(70, 'o') + "/S/1", "new", "2", 0, NIEINVAL},
      {"/H/r1/S/3299/H/old/S/" + std::string(40, '1'), "new", "2", 0, NIEINVAL},
      {"/H/r1/S/3299/H/" + std::string(64, 'o') + "/S/" + std::string(32, '1') + "/P/pw", "new", "2", 0,
       NIEINVAL},
      // The old last hop's password is kept: it must fit too.
      {"/H/r/S/1/H/old/S/1/P/" + p112 + "p", "new", "2", NIEINVAL, 0},
      // The new hop must be readable whole from the rebuilt route.
      {"/H/r/S/1/H/old/S/1", h63, "2", 0, 0},
      {"/H/r/S/1/H/old/S/1", std::string(64, 'n'), "2", NIEINVAL, 0},
      {"/H/r/S/1/H/old/S/1", "new", std::string(32, '2'), NIEINVAL, 0},
  };
  for (auto& c : cases) {
    std::vector<char> buf(1024);
    memcpy(buf.data(), c.route.c_str(), c.route.size() + 1);
    EXPECT_EQ(NiModifyRoute(buf.data(), (int)buf.size(), c.host.c_str(), c.serv.c_str()), c.rc) << c.route;
    int count = -1;
    NI_ROUTE_ENTRY table[4];
    EXPECT_EQ(NiRouteToTable(&count, c.route.c_str(), table, 4), c.tableRc) << c.route;
    if (c.rc != 0) {
      EXPECT_EQ(c.route, buf.data());
      continue;
    }
    // Read back whole: the new hop as it was given.
    ASSERT_EQ(NiRouteToTable(&count, buf.data(), table, 4), 0) << buf.data();
    EXPECT_EQ(c.host, table[count - 1].hostName);
    EXPECT_EQ(c.serv, table[count - 1].servName);
  }
  // The replaced hop as the caller gets it back.
  char buf[128];
  strcpy(buf, ("/H/r1/S/3299/H/" + std::string(70, 'o') + "/S/1").c_str());
  ASSERT_EQ(NiModifyRoute(buf, sizeof buf, "new", "2"), 0);
  EXPECT_STREQ(buf, "/H/r1/S/3299/H/new/S/2/P/");
  // Hops kept out of a small table are not read into it.
  int count = -1;
  NI_ROUTE_ENTRY one[1];
  EXPECT_EQ(NiRouteToTable(&count, ("/H/" + std::string(70, 'h') + "/H/b").c_str(), one, 1), 0);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(one[0].hostName, "b");
}

// A new host or service that holds a route marker, or forms one with the
// text beside it, is refused with the caller's text as it was: the new
// hop must read back whole. Names that merely look like a marker pass.
TEST(NiRoute, ModifyRouteRefusesRouteMarkersInTheNewHop) {
  struct {
    const char* host;
    const char* serv;
    const char* detail;  // nullptr: accepted and read back whole
  } cases[] = {
      {"x/H/evil", "2", "NiModifyRoute: parameter invalid (route marker /H/ in pHostName)"},
      {"a/S/9", "2", "NiModifyRoute: parameter invalid (route marker /S/ in pHostName)"},
      {"a/P/x", "2", "NiModifyRoute: parameter invalid (route marker /P/ in pHostName)"},
      {"a/W/x", "2", "NiModifyRoute: parameter invalid (route marker /W/ in pHostName)"},
      {"new", "2/H/evil", "NiModifyRoute: parameter invalid (route marker /H/ in pServName)"},
      {"new", "2/S/9", "NiModifyRoute: parameter invalid (route marker /S/ in pServName)"},
      {"new", "2/P/pw", "NiModifyRoute: parameter invalid (route marker /P/ in pServName)"},
      {"new", "2/W/pw", "NiModifyRoute: parameter invalid (route marker /W/ in pServName)"},
      // Markers formed where the new texts meet "/S/" and "/P/".
      {"x/H", "2", "NiModifyRoute: parameter invalid (pHostName forms a route marker in the route)"},
      {"x/S", "2", "NiModifyRoute: parameter invalid (pHostName forms a route marker in the route)"},
      {"new", "H/evil", "NiModifyRoute: parameter invalid (pServName forms a route marker in the route)"},
      {"new", "2/P", "NiModifyRoute: parameter invalid (pServName forms a route marker in the route)"},
      {"new", "2/H", "NiModifyRoute: parameter invalid (pServName forms a route marker in the route)"},
      // Single letters and slashes that form no marker.
      {"P", "W", nullptr},
      {"W", "P", nullptr},
      {"H", "S", nullptr},
      {"H/x", "2", nullptr},
      {"a/", "/2", nullptr},
      {"/x", "P/2", nullptr},
  };
  for (const char* route : {"/H/r1/S/3299/H/old/S/1/P/pw", "plainhost"}) {
    for (auto& c : cases) {
      char buf[128];
      strcpy(buf, route);
      ErrClear();
      NIERR rc = NiModifyRoute(buf, sizeof buf, c.host, c.serv);
      if (c.detail != nullptr) {
        EXPECT_EQ(rc, NIEINVAL) << route << " " << c.host << " " << c.serv;
        EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), c.detail) << c.host << " " << c.serv;
        EXPECT_STREQ(buf, route);
        continue;
      }
      ASSERT_EQ(rc, 0) << route << " " << c.host << " " << c.serv;
      auto hops = hopsOf(buf, "");
      ASSERT_EQ(hops.size(), strcmp(route, "plainhost") == 0 ? 1u : 2u) << buf;
      EXPECT_EQ(hops.back().host, c.host) << buf;
      EXPECT_EQ(hops.back().serv, c.serv) << buf;
      EXPECT_EQ(hops.back().pw, strcmp(route, "plainhost") == 0 ? "" : "pw") << buf;
    }
  }
}

// The rebuilt route is read back hop by hop with every text whole: a route
// that does not read back is refused with the caller's text as it was, and
// the refusal names what does not read back (an earlier hop, or the new
// host or service), or the route record that it outgrows.
std::string longRoute(int hops, const std::string& last) {
  // hops hops of 63/31 characters, the first with a 20-character password
  std::string t;
  for (int i = 0; i < hops; ++i)
    t += "/H/" + std::string(62, 'h') + (char)('a' + i % 26) + "/S/" + std::string(31, '1') +
         (i == 0 ? "/P/" + std::string(20, 'p') : "");
  return t + "/H/" + last;
}

TEST(NiRoute, ModifyRouteReadsBackEveryHopWhole) {
  const std::string y31(31, 'y'), h63(63, 'n');
  // 150 hops with an empty service: the rebuild writes none, and the
  // default "3299" read back in its place outgrows the record.
  std::string emptyServices;
  for (int i = 0; i < 150; ++i) emptyServices += "/H/" + std::string(63, 'e') + "/S/";
  emptyServices += "/H/old";
  const char* const hop1 = "NiModifyRoute: parameter invalid (hop 1 of pRouteString does not read back when rebuilt)";
  const char* const record = "NiModifyRoute: route record length 10000 too small for route";
  struct {
    std::string route, host, serv;
    NIERR rc;
    const char* detail;   // of a refusal
    std::string written;  // of a rewrite, when given
  } cases[] = {
      // Hop 1's host "a/W/", without the "/S/" behind it, ends in "/W/" and
      // passes a password on to the new hop: hop 1 is named, not the service.
      {"/H/a/W//S//H/b", "new", y31, NIEINVAL, hop1, ""},
      {"/H/a/W/z/S//H/b/S/1/P/z", "new", y31, NIEINVAL, hop1, ""},
      {"/H/a/W//S//H/b", "new", "2", NIEINVAL, hop1, ""},
      // A password would become part of hop 1's host.
      {"/H/h/S//P/x/S/y/H/old", "new", "2", NIEINVAL, hop1, ""},
      {"/H/h/P/x/S//H/old", "new", "2", NIEINVAL, hop1, ""},
      // Hop 2's service holds "/P/" behind a password passed on by "/W/".
      {"/H/a/W/pw/H/b/S/x/P/y/H/c", "new", "2", NIEINVAL,
       "NiModifyRoute: parameter invalid (hop 2 of pRouteString does not read back when rebuilt)", ""},
      // What reads back as it was is written: an empty service as "3299",
      // a password passed on by "/W/" as the next hop's "/P/".
      {"/H/a/S//H/b", "new", "2", 0, nullptr, "/H/a/H/new/S/2/P/"},
      {"/H/a/W/pw/H/b/S/1", "new", "2", 0, nullptr, "/H/a/S/3299/H/new/S/2/P/pw"},
      {"/H/a/W/z/S/1/H/b", "new", y31, 0, nullptr, "/H/a/W/z/S/1/H/new/S/" + y31 + "/P/"},
      // The new hop outgrows the route record: 10,011 bytes.
      {longRoute(102, "a/S/1"), h63, y31, NIETOO_SMALL, record, ""},
      {longRoute(102, "a/S/1"), "new", "2", 0, nullptr, ""},
      // ... but a service that forms a marker is named first.
      {longRoute(102, "a/S/1"), h63, std::string(29, 'y') + "/P", NIEINVAL,
       "NiModifyRoute: parameter invalid (pServName forms a route marker in the route)", ""},
      // The kept hops outgrow it before the new one.
      {emptyServices, "new", "2", NIETOO_SMALL, record, ""},
  };
  for (auto& c : cases) {
    std::vector<char> buf(12000);
    memcpy(buf.data(), c.route.c_str(), c.route.size() + 1);
    ErrClear();
    NIERR rc = NiModifyRoute(buf.data(), (int)buf.size(), c.host.c_str(), c.serv.c_str());
    EXPECT_EQ(rc, c.rc) << c.route.substr(0, 40) << " " << ErrGetFld(ERR_FLD_DETAIL);
    if (rc != c.rc) continue;
    if (rc != 0) {
      EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), c.detail) << c.route.substr(0, 40);
      EXPECT_EQ(c.route, buf.data());
      continue;
    }
    if (!c.written.empty()) {
      EXPECT_EQ(buf.data(), c.written);
    }
    // The new last hop reads back exactly, with as many hops as before.
    int before = -1, count = -1;
    ASSERT_EQ(NiRouteToTable(&before, c.route.c_str(), nullptr, 0), 0) << c.route;
    NI_ROUTE_ENTRY last[1];
    ASSERT_EQ(NiRouteToTable(&count, buf.data(), last, 1), 0) << buf.data();
    EXPECT_EQ(count, before) << buf.data();
    EXPECT_EQ(c.host, last[0].hostName) << buf.data();
    EXPECT_EQ(c.serv, last[0].servName) << buf.data();
  }
}

// NiModifyRoute over generated routes whose markers are split between the
// names and the route: hosts and services made of '/', H, S, P, W and
// letters, empty services, names at their 63/31 limits, routes near the
// record's 10,000 bytes. Every rewrite reads back with the new last hop
// whole; every refusal leaves the text as it was and names a cause that a
// rebuild made here, as the rewrite is described, confirms.
struct WholeHops {
  NIERR rc = 0;
  std::vector<Hop> hops;  // texts whole, as the record holds them
};

WholeHops wholeHopsOf(const std::string& text) {
  static NI_ROUTE r;
  WholeHops w;
  w.rc = NiBufIHostToRoute(text.c_str(), "", 0, nullptr, &r);
  const char* p = (const char*)r.area;
  for (int i = 0; i < r.hops; ++i) {
    Hop h;
    h.host = p;
    p += h.host.size() + 1;
    h.serv = p;
    p += h.serv.size() + 1;
    h.pw = p;
    p += h.pw.size() + 1;
    w.hops.push_back(h);
  }
  return w;
}

// The rewrite as described: each kept hop with "/S/" only for a service and
// "/P/" only for a password, then the new hop with the old last password.
std::string rebuilt(const std::vector<Hop>& hops, const std::string& host, const std::string& serv) {
  std::string t;
  for (size_t i = 0; i + 1 < hops.size(); ++i) {
    t += "/H/" + hops[i].host;
    if (!hops[i].serv.empty()) t += "/S/" + hops[i].serv;
    if (!hops[i].pw.empty()) t += "/P/" + hops[i].pw;
  }
  return t + "/H/" + host + "/S/" + serv + "/P/" + hops.back().pw;
}

// Whether kept hop i reads back as it was (an empty service left out comes
// back as the default "3299").
bool keptHopSame(const Hop& was, const Hop& got) {
  return was.host == got.host && was.pw == got.pw && (was.serv == got.serv || (was.serv.empty() && got.serv == "3299"));
}

// Whether a single new hop written as the rewrite writes it reads back whole.
bool aloneReadsBack(const std::string& host, const std::string& serv, const std::string& pw) {
  auto w = wholeHopsOf("/H/" + host + "/S/" + serv + "/P/" + pw);
  return w.rc == 0 && w.hops.size() == 1 && w.hops[0].host == host && w.hops[0].serv == serv && w.hops[0].pw == pw;
}

TEST(NiRoute, ModifyRouteOverGeneratedRoutes) {
  std::mt19937 rng(61);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  static const char* const bits[] = {"/", "H", "S", "P", "W", "a", "b", "/H", "/S", "/P", "/W", "H/", "S/", "P/", "W/"};
  auto name = [&](size_t limit) {
    std::string t;
    int k = pick(4);
    if (k == 0) return t;  // empty
    if (k == 1) {          // at the limit, marker letters at its ends
      t = bits[pick(15)] + std::string(limit, 'x');
      t = t.substr(0, limit - 2) + bits[pick(15)];
      return t.substr(0, limit);
    }
    for (int n = pick(5) + 1; n > 0; --n) t += bits[pick(15)];
    return t.substr(0, limit);
  };
  auto filler = [&](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "/H/" + std::string(63, 'f') + "/S/" + std::string(31, '9');
    return t;
  };
  int rewritten = 0, refused = 0, tooSmall = 0, hopNamed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string route;
    int kind = pick(10);
    if (kind == 0) route = filler(99 + pick(4)) + (pick(2) ? "/P/" + std::string(pick(25), 'p') : "");
    for (int hops = pick(3) + 1; hops > 0; --hops) {
      route += "/H/" + name(63);
      int tail = pick(4);
      if (tail >= 1) route += "/S/" + name(31);
      if (tail >= 2) route += (pick(2) ? "/P/" : "/W/") + name(20);
    }
    if (kind == 1) route = name(63);  // a plain host
    std::string host = pick(8) == 0 ? std::string(63, 'n') : name(63);
    std::string serv = pick(8) == 0 ? std::string(31, 'v') : name(31);
    WholeHops was = wholeHopsOf(route);
    std::vector<char> buf(route.size() + 400);
    memcpy(buf.data(), route.c_str(), route.size() + 1);
    ErrClear();
    NIERR rc = NiModifyRoute(buf.data(), (int)buf.size(), host.c_str(), serv.c_str());
    std::string detail = ErrGetFld(ERR_FLD_DETAIL);
    SCOPED_TRACE((route.size() > 200 ? "..." + route.substr(route.size() - 200) : route) + " | " + host + " | " +
                 serv + " | " + detail);
    if (rc == 0) {
      ++rewritten;
      ASSERT_EQ(was.rc, 0);
      EXPECT_EQ(buf.data(), rebuilt(was.hops, host, serv));
      // Read back through the public table call and whole.
      int count = -1;
      NI_ROUTE_ENTRY last[1];
      ASSERT_EQ(NiRouteToTable(&count, buf.data(), last, 1), 0);
      ASSERT_EQ(count, (int)was.hops.size());
      EXPECT_EQ(host, last[0].hostName);
      EXPECT_EQ(serv, last[0].servName);
      auto got = wholeHopsOf(buf.data());
      ASSERT_EQ(got.rc, 0);
      ASSERT_EQ(got.hops.size(), was.hops.size());
      for (size_t i = 0; i + 1 < got.hops.size(); ++i) EXPECT_TRUE(keptHopSame(was.hops[i], got.hops[i])) << i;
      EXPECT_EQ(got.hops.back().host, host);
      EXPECT_EQ(got.hops.back().serv, serv);
      EXPECT_EQ(got.hops.back().pw, was.hops.back().pw);
      continue;
    }
    ++refused;
    EXPECT_EQ(route, buf.data());
    const std::string fn = "NiModifyRoute: ";
    if (detail.rfind(fn + "parameter invalid (route marker /", 0) == 0) {  // checked first
      EXPECT_EQ(rc, NIEINVAL);
      continue;
    }
    if (was.rc != 0) {  // the route itself does not parse
      EXPECT_EQ(rc, was.rc);
      continue;
    }
    if (detail.find(" too long (") != std::string::npos) continue;  // a kept text past its buffer
    ASSERT_EQ(was.rc, 0);
    auto model = wholeHopsOf(rebuilt(was.hops, host, serv));
    size_t same = 0;
    while (same < model.hops.size() && same + 1 < was.hops.size() && keptHopSame(was.hops[same], model.hops[same]))
      ++same;
    int k = 0;
    if (sscanf(detail.c_str(), "NiModifyRoute: parameter invalid (hop %d of pRouteString", &k) == 1) {
      ++hopNamed;
      EXPECT_EQ(rc, NIEINVAL);
      EXPECT_EQ(detail, fn + "parameter invalid (hop " + std::to_string(k) +
                            " of pRouteString does not read back when rebuilt)");
      // Hop k is the first that does not come back.
      EXPECT_EQ((size_t)k, same + 1);
      EXPECT_TRUE(aloneReadsBack(host, serv, was.hops.back().pw));
      EXPECT_LT((size_t)k, was.hops.size());
      EXPECT_LT((size_t)k, model.hops.size() + 1);
    } else if (detail == fn + "route record length 10000 too small for route") {
      ++tooSmall;
      EXPECT_EQ(rc, NIETOO_SMALL);
      EXPECT_EQ(model.rc, NIETOO_SMALL);
      EXPECT_EQ(same, model.hops.size());  // what the record took reads back
      EXPECT_TRUE(aloneReadsBack(host, serv, was.hops.back().pw));
    } else if (detail == fn + "parameter invalid (pServName forms a route marker in the route)") {
      EXPECT_EQ(rc, NIEINVAL);
      EXPECT_FALSE(aloneReadsBack(host, serv, was.hops.back().pw));
      EXPECT_TRUE(aloneReadsBack(host, "0", ""));
    } else if (detail == fn + "parameter invalid (pHostName forms a route marker in the route)") {
      EXPECT_EQ(rc, NIEINVAL);
      EXPECT_FALSE(aloneReadsBack(host, "0", ""));
    } else if (detail.rfind(fn + "buffer length ", 0) == 0) {
      EXPECT_EQ(rc, NIETOO_SMALL);
    } else {
      ADD_FAILURE() << "refusal names no cause: rc " << rc;
    }
  }
  // Each outcome came up.
  EXPECT_GT(rewritten, 300);
  EXPECT_GT(refused, 300);
  EXPECT_GT(tooSmall, 5);
  EXPECT_GT(hopNamed, 20);
}

// No route edit shows a password in the trace: at every trace level the
// caller's route is traced once, masked, and the texts the edit builds to
// read its result back are not traced. Passwords are made of route markers
// and of letters that nothing else in these calls uses (no host or service,
// no trace text, date or location stamp), so any of those letters outside
// "***" is a password shown. NiRouteToTable parses the same routes beside it.
const char kPasswordOnly[] = "qjzxQZXK";

// The letters of kPasswordOnly that stand in a password of route as the
// parser reads it and in none of its hosts and services.
std::string passwordLetters(const std::string& route, const std::string& host, const std::string& serv) {
  auto w = wholeHopsOf(route);
  std::string open = host + serv, secret;
  for (auto& h : w.hops) open += h.host + h.serv;
  for (auto& h : w.hops)
    for (char c : h.pw)
      if (strchr(kPasswordOnly, c) != nullptr && open.find(c) == std::string::npos &&
          secret.find(c) == std::string::npos)
        secret += c;
  return secret;
}

// The first trace line that shows one of the letters outside "***" (the
// location stamps " [file line]" of warnings and the table's "< next" mark
// aside), or "".
std::string lineShowing(const std::string& trace, const std::string& letters) {
  size_t at = 0;
  while (at < trace.size()) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(at, end - at), open;
    at = end + 1;
    // The location part that ends error and warning lines names a source
    // file, not the route.
    static const std::regex stamp(R"( \[[^\]]{12} [0-9]{1,5}\]$)");
    line = std::regex_replace(line, stamp, "");
    for (size_t i = 0; i < line.size(); ++i) {
      if (line.compare(i, 3, "***") == 0) {
        i += 2;
        continue;
      }
      if (line.compare(i, 6, "< next") == 0 && i + 6 == line.size()) break;
      open += line[i];
    }
    if (open.find_first_of(letters) != std::string::npos) return line;
  }
  return "";
}

std::string maskedRoute(const std::string& route) {
  std::vector<char> out(2 * route.size() + 4);
  if (NiSecStr2(route.c_str(), out.data(), (int)out.size()) != 0) return "(NiSecStr2 failed)";
  return out.data();
}

// Whether the trace holds one "RouteString" line and it is the one given (a
// trace line is cut at 1,023 characters).
bool oneRouteStringLine(const std::string& trace, const std::string& line) {
  size_t at = trace.find("RouteString <");
  if (at == std::string::npos || trace.find("RouteString <", at + 1) != std::string::npos) return false;
  // A line longer than a trace text is cut and still ends its line.
  if (line.size() + 1 <= 1023) return trace.compare(at, line.size() + 1, line + "\n") == 0;
  return trace.compare(at, 1023, line.substr(0, 1022) + "\n") == 0;
}

TEST(NiRoute, ModifyRouteTracesNoPassword) {
  struct Edit {
    std::string route, host, serv;
  };
  std::vector<Edit> edits = {
      // A read-back text in which hop 1's password "qq/S/zz" is cut, its tail
      // "zz" where a service stands.
      {"/H/gw/S//P/qq/S/zz/H/target/S/3200", "new", "1"},
      // The last hop's password "lastpw/S/xx", whose "xx" stands behind the
      // new host's "/H" when the new hop is read on its own.
      {"/H/gw/S/3299/P/topsecret/H/target/S/3200/P/lastpw/S/xx", "new/H", "1"},
      {"/H/a/W/qj/S//H/b/S/1/P/zx", "new", "2"},
      {"/H/h/S//P/qj/S/zx/H/old", "new", "2"},
      {"/H/a/W/qjz/H/b/S/x/P/QZ/H/c", "new", "2"},
      {"/H/r1/S/3299/P/qjzx/H/old/S/1/P/QZXK", "new", "2"},
      {"/H/r1/S/3299/P/qjzx/H/old/S/1/P/QZXK", "a/S", "2"},
      {"/H/r1/S/3299/P/qjzx/H/old/S/1/P/QZXK", "new", "2/P"},
      {"plainhost", "new", "2"},
  };
  std::mt19937 rng(65);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  static const char* const nameBits[] = {"/",  "H",  "S",  "P",  "W",  "a",  "b",  "/H",
                                         "/S", "/P", "/W", "H/", "S/", "P/", "W/"};
  static const char* const pwBits[] = {"/",  "H",  "S",  "P",  "W",  "q",  "j",  "z",  "x",  "Q",
                                       "/H", "/S", "/P", "/W", "H/", "S/", "P/", "W/", "QZ", "XK"};
  auto name = [&](size_t limit) {
    std::string t;
    int k = pick(5);
    if (k == 0) return t;  // empty
    if (k == 1) return std::string(limit, 'n');
    if (k == 2) {  // at the limit, marker letters at its ends
      t = nameBits[pick(15)] + std::string(limit, 'n');
      t = t.substr(0, limit - 2) + nameBits[pick(15)];
      return t.substr(0, limit);
    }
    for (int n = pick(5) + 1; n > 0; --n) t += nameBits[pick(15)];
    return t.substr(0, limit);
  };
  auto password = [&]() {
    std::string t;
    if (pick(6) == 0) return std::string(pick(2) ? 112 : 1 + pick(40), kPasswordOnly[pick(8)]);
    for (int n = pick(6) + 1; n > 0; --n) t += pwBits[pick(20)];
    return t;
  };
  for (int round = 0; round < 4000; ++round) {
    Edit e;
    int kind = pick(10);
    if (kind == 0) {  // near the record's 10,000 bytes, some hops with passwords
      for (int i = 98 + pick(4); i > 0; --i)
        e.route += "/H/" + std::string(63, 'f') + "/S/" + std::string(31, '9') + (pick(20) ? "" : "/P/" + password());
    } else if (kind == 1) {  // empty services, which come back as "3299"
      for (int i = 140 + pick(12); i > 0; --i) e.route += "/H/" + std::string(63, 'e') + "/S/";
    }
    for (int hops = pick(3) + 1; hops > 0; --hops) {
      e.route += "/H/" + name(63);
      int tail = pick(4);
      if (tail >= 1) e.route += "/S/" + name(31);
      if (tail >= 2) e.route += (pick(2) ? "/P/" : "/W/") + password();
    }
    if (kind == 2) e.route = name(63);  // a plain host
    e.host = pick(8) == 0 ? std::string(63, 'n') : name(63);
    e.serv = pick(8) == 0 ? std::string(31, 'v') : name(31);
    edits.push_back(e);
  }
  int shown = 0, checked = 0;
  for (const auto& e : edits) {
    SCOPED_TRACE((e.route.size() > 200 ? "..." + e.route.substr(e.route.size() - 200) : e.route) + " | " + e.host +
                 " | " + e.serv);
    const std::string secret = passwordLetters(e.route, e.host, e.serv);
    const bool isRoute = e.route.rfind("/H/", 0) == 0;
    // The new texts are checked before the route is parsed.
    bool parsed = e.host.size() < 64 && e.serv.size() < 32;
    for (const char* marker : {"/H/", "/S/", "/P/", "/W/"})
      if (e.host.find(marker) != std::string::npos || e.serv.find(marker) != std::string::npos) parsed = false;
    const std::string routeLine = "RouteString <" + maskedRoute(e.route) + ">";
    if (!secret.empty()) ++checked;
    NIERR rc1 = 0;
    std::string out1;
    for (int level = 1; level <= 3; ++level) {
      std::vector<char> buf(e.route.size() + 400);
      memcpy(buf.data(), e.route.c_str(), e.route.size() + 1);
      std::string trace;
      NIERR rc;
      {
        TraceCapture cap(level);
        rc = NiModifyRoute(buf.data(), (int)buf.size(), e.host.c_str(), e.serv.c_str());
        trace = cap.Text();
      }
      std::string line = secret.empty() ? "" : lineShowing(trace, secret);
      if (!line.empty() && ++shown <= 10) ADD_FAILURE() << "level " << level << " shows [" << secret << "]: " << line;
      // The caller's route, masked, once; the results the same at every level.
      if (level >= 2 && isRoute && parsed) {
        EXPECT_TRUE(oneRouteStringLine(trace, routeLine)) << "level " << level << "\n" << trace;
      } else {
        EXPECT_EQ(trace.find("RouteString <"), std::string::npos) << "level " << level;
      }
      if (level == 1) {
        rc1 = rc;
        out1 = buf.data();
      } else {
        EXPECT_EQ(rc, rc1) << "level " << level;
        EXPECT_EQ(out1, buf.data()) << "level " << level;
      }
      // The table call parses the same route.
      int count = -1;
      NI_ROUTE_ENTRY table[4];
      {
        TraceCapture cap(level);
        (void)NiRouteToTable(&count, e.route.c_str(), table, 4);
        trace = cap.Text();
      }
      line = secret.empty() ? "" : lineShowing(trace, secret);
      if (!line.empty() && ++shown <= 10)
        ADD_FAILURE() << "NiRouteToTable, level " << level << " shows [" << secret << "]: " << line;
    }
  }
  EXPECT_EQ(shown, 0);
  // Most edits hold a password to look for.
  EXPECT_GT(checked, 1200);
}

// The scratch buffer of NiModifyRoute is sized by the route it builds, not
// by the length the caller gives: with INT_MAX it still works in a process
// that cannot have 2 GB (run in a child under an address-space limit;
// the sanitizers reserve more than that for themselves).
TEST(NiRoute, ModifyRouteScratchSizedByTheRoute) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address-space limit not usable under the sanitizers";
#else
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit rl = {(rlim_t)1 << 30, (rlim_t)1 << 30};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(5);
    // The limit holds: 2 GB cannot be had.
    void* big = malloc((size_t)INT_MAX);
    if (big != nullptr) _exit(6);
    char buf[64] = "/H/r1/S/3299/H/old/S/1/P/pw";
    if (NiModifyRoute(buf, INT_MAX, "new", "2") != 0) _exit(2);
    if (strcmp(buf, "/H/r1/S/3299/H/new/S/2/P/pw") != 0) _exit(3);
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
#endif
}

// A hop text refused for its length is named in the error: masked, cut
// and marked as cut, never empty.
TEST(NiRoute, OverLongHopsNamedInTheError) {
  const std::string h70(70, 'h'), s40(40, '7');
  struct {
    std::string route;
    NIERR rc;
    std::string text;
  } cases[] = {
      {"/H/" + h70 + "/S/1/H/x", NIEHOST_UNKNOWN, "hostname '" + std::string(63, 'h') + "...' unknown"},
      {"/H/" + std::string(60, 'h') + "/P/topsecretpassword/S/1/H/x", NIEHOST_UNKNOWN,
       "hostname '" + std::string(60, 'h') + "/P/...' unknown"},
      {"/H/" + std::string(50, 'h') + "/P/topsecretpassword-topsecretpassword/S/1/H/x", NIEHOST_UNKNOWN,
       "hostname '" + std::string(50, 'h') + "/P/***' unknown"},
      {"/H/" + std::string(58, 'h') + "/P/x/S/1/H/y" , NIEHOST_UNKNOWN, ""},  // fits: looked up as it is
      {"/H/127.0.0.1/S/" + s40 + "/H/x", NIESERV_UNKNOWN, "service '" + std::string(31, '7') + "...' unknown"},
  };
  for (auto& c : cases) {
    NI_HDL h = 7;
    ErrClear();
    EXPECT_EQ(NiRawHandle(c.route.c_str(), "1", 1000, &h), c.rc) << c.route;
    EXPECT_EQ(h, -1);
    std::string all = ErrAsText();
    EXPECT_EQ(all.find("topsecret"), std::string::npos) << all;
    if (c.text.empty()) continue;
    EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_ERRTEXT)), c.text) << c.route;
    EXPECT_NE(std::string(ErrGetFld(ERR_FLD_DETAIL)).find("of route hop too long"), std::string::npos) << all;
  }
}

// A hop that ends outside the used length names where each of its texts
// ended: three numbers when the host runs out, four for the service, five
// for the password.
TEST(NiRoute, InvalidHopNamesWhereItsTextsEnd) {
  struct Case {
    uint8_t used;        // used length
    int pwByte;          // byte 4 (the password terminator) overwritten, or -1
    uint32_t offset;
    const char* line;
  } cases[] = {
      {10, -1, 10, "NiBufIRouteGetNext: invalid route received (10;10)"},
      {1, -1, 0, "NiBufIRouteGetNext: invalid route received (0;1;1)"},
      {3, -1, 0, "NiBufIRouteGetNext: invalid route received (0;3;1;3)"},
      {4, -1, 0, "NiBufIRouteGetNext: invalid route received (0;4;1;3)"},
      {5, 'x', 0, "NiBufIRouteGetNext: invalid route received (0;5;1;3;5)"},
  };
  for (const Case& c : cases) {
    NI_ROUTE r;
    // "a" "1" "" then "b" "2" "": ten bytes.
    ASSERT_EQ(NiBufIHostToRoute("/H/a/S/1/H/b/S/2", "", 0, nullptr, &r), 0);
    r.usedLen[3] = c.used;
    if (c.pwByte >= 0) r.area[4] = (unsigned char)c.pwByte;
    char h[64], s[32], p[113];
    uint32_t off = c.offset;
    TraceCapture trc(1);
    EXPECT_EQ(NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr), NIEINVAL) << c.line;
    // The one line of the walk (after the trace file's header when it is
    // the first line of the process).
    std::string t = trc.Text();
    EXPECT_NE(t.find(std::string(c.line) + "\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("invalid route"), t.rfind("invalid route")) << t;
    EXPECT_EQ(off, c.offset);
  }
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

// ---------------- host and address conversions ----------------

TEST(NiHostConv, HostToAddrChecks) {
  NI_NODEADDR a;
  EXPECT_EQ(NiHostToAddr("/H/router/H/x", &a), NIEHOST_UNKNOWN);
  EXPECT_EQ(NiHostToAddr(std::string(64, 'h').c_str(), &a), NIEINVAL);
  EXPECT_NE(NiHostToAddr(std::string(63, 'h').c_str(), &a), NIEINVAL);
  EXPECT_EQ(NiHostToAddr("localhost", nullptr), NIEINVAL);
  for (unsigned proto : {1u, 8u}) EXPECT_EQ(NiHostToAddr2("127.0.0.1", proto, &a), NIEINVAL) << proto;
  ASSERT_EQ(NiHostToAddr2("127.0.0.1", NI_PROTO_FAM_IPv4, &a), 0);
  EXPECT_EQ(NiNodeAddrToIPv4(&a), 0x0100007fu);

  NI_NODEADDR* list = nullptr;
  unsigned n = 99;
  ASSERT_EQ(NiHostToAddr3("127.0.0.1", 0, &list, &n), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_TRUE(NiIsIPv4Mapped(&list[0]));
  free(list);
  list = nullptr;
  EXPECT_EQ(NiHostToAddr3("127.0.0.1", NI_PROTO_FAM_IPv6, &list, &n), NIEHOST_UNKNOWN);
  EXPECT_EQ(n, 0u);
  EXPECT_NE(list, nullptr);
  free(list);
  NI_NODEADDR* set = &a;
  EXPECT_EQ(NiHostToAddr3("127.0.0.1", 0, &set, &n), NIEINVAL);
}

TEST(NiHostConv, RouteTextsMaskedInTraces) {
  NI_NODEADDR a;
  TraceCapture trace(2);
  EXPECT_EQ(NiHostToAddr("/H/gw/P/hunter2/H/target", &a), NIEHOST_UNKNOWN);
  EXPECT_EQ(NiHostToAddr("/H/gw/P/hun/ter6/H/target", &a), NIEHOST_UNKNOWN);
  NI_NODEADDR* list = nullptr;
  unsigned n = 0;
  EXPECT_EQ(NiHostToAddr3("/H/gw/W/hunter3/H/target", 0, &list, &n), NIEHOST_UNKNOWN);
  free(list);
  // A password carried to the next hop leaves that hop's "/P/" uncut.
  int count = 0;
  NI_ROUTE_ENTRY table[2];
  EXPECT_EQ(NiRouteToTable(&count, "/H/gw/W/hunter4/H/target/S/1/P/hunter5", table, 2), 0);
  EXPECT_STREQ(table[1].servName, "1/P/hunter5");
  std::string text = trace.Text();
  EXPECT_NE(text.find("1/P/***"), std::string::npos) << text;
  EXPECT_NE(text.find("'/H/gw/P/***/H/target' unknown"), std::string::npos) << text;
  EXPECT_EQ(text.find("ter6"), std::string::npos) << text;
  EXPECT_NE(text.find("'/H/gw/W/***/H/target' unknown"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
}

// A host or service named P or W right before a password marker: the
// password is masked in the route traces and in the error record of a
// route connect that its first hop never answers.
TEST(NiHostConv, PasswordBehindHostNamedLikeAMarkerMasked) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lfd, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, (struct sockaddr*)&sa, sizeof sa), 0);
  ASSERT_EQ(listen(lfd, 4), 0);
  socklen_t sl = sizeof sa;
  ASSERT_EQ(getsockname(lfd, (struct sockaddr*)&sa, &sl), 0);
  const std::string first = "/H/127.0.0.1/S/" + std::to_string(ntohs(sa.sin_port));
  TraceCapture trace(2);
  int count = 0;
  NI_ROUTE_ENTRY table[3];
  EXPECT_EQ(NiRouteToTable(&count, "/H/P/P/hunter7/H/target/S/3200", table, 3), 0);
  EXPECT_EQ(NiRouteToTable(&count, "/H/router/S/3299/H/target/S/P/P/hunter8", table, 3), 0);
  EXPECT_STREQ(table[1].servName, "P");
  // The router takes the connection and never answers.
  NI_HDL h = 7;
  ErrClear();
  EXPECT_EQ(NiRawHandle((first + "/H/target/S/P/P/hunter9").c_str(), "P", 200, &h), NIETIMEOUT);
  EXPECT_EQ(h, -1);
  std::string err = ErrAsText();
  EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)),
            "NiBufIConnect: route connect '" + first + "/H/target/S/P/P/***' timeout");
  EXPECT_EQ(err.find("hunter"), std::string::npos) << err;
  std::string text = trace.Text();
  EXPECT_NE(text.find("got '/H/P/P/***/H/target/S/3200'"), std::string::npos) << text;
  EXPECT_NE(text.find("got '/H/router/S/3299/H/target/S/P/P/***'"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
  close(lfd);
}

TEST(NiHostConv, DistanceParamsAndOwnHost) {
  EXPECT_EQ(NiGuessDistance("10.0.0.1", "10.0.0.2"), 126);
  EXPECT_EQ(NiGuessDistance("10.0.0.1", "10.0.0.1"), 128);
  EXPECT_EQ(NiGuessDistance("10.0.0.1", "/H/x"), -1);
  EXPECT_EQ(NiGetParam(7), -1);
  EXPECT_EQ(NiGetParam(6), 40);
  EXPECT_EQ(NiMyAddrVerify("localhost", 1000, nullptr), NIEMYHOST_VERIFY);
  NI_NODEADDR a;
  EXPECT_EQ(NiMyAddrCheck("localhost", &a), 0);
  char buf[NI_MAX_HOSTNAME_LEN];
  ASSERT_EQ(NiMyHostName(buf, sizeof buf), 0);
  EXPECT_GT(strlen(buf), 0u);

  char fq[64];
  char* dom = nullptr;
  NIERR rc = NiGetOwnFQDN(fq, sizeof fq, &dom);
  if (rc != 0) GTEST_SKIP() << "own host name not resolvable here: " << rc;
  size_t len = strlen(fq);
  std::string full = fq;
  std::vector<char> exact(len + 1, 'x');
  EXPECT_EQ(NiGetOwnFQDN(exact.data(), (unsigned)len, nullptr), NIETOO_SMALL);
  EXPECT_EQ(std::string(exact.data()), full.substr(0, len - 1));
  EXPECT_EQ(NiGetOwnFQDN(exact.data(), (unsigned)len + 1, nullptr), 0);
  EXPECT_EQ(std::string(exact.data()), full);
  char untouched = 'u';
  EXPECT_EQ(NiGetOwnFQDN(&untouched, 0, nullptr), NIETOO_SMALL);
  EXPECT_EQ(untouched, 'u');
}

TEST(NiHostConv, ProfileValues) {
  struct Case {
    const char* name;
    const char* value;
    NIERR rc;
  } cases[] = {
      {"is/socket_buffer_size", "16384", NIEINVAL},   {"is/socket_buffer_size", "0", 0},
      {"is/socket_buffer_size", "32768", 0},          {"is/socket_buffer_size", "x1", NIEINVAL},
      {"is/socket_buffer_size", "10000001", NIEINVAL}, {"is/hostbuffer_timeout_valid_entry", "x", NIEINVAL},
      {"is/hostbuffer_timeout_valid_entry", "86401", NIEINVAL}, {"is/hostbuffer_timeout_valid_entry", "120", 0},
      {"is/hostbuffer_timeout_invalid_entry", "30", 0}, {"IS/socket_buffer_size", "0", NIEINVAL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NiTestPfParam(c.name, c.value), c.rc) << c.name << "=" << c.value;
    EXPECT_EQ(NiSetPfParam(c.name, c.value), c.rc) << c.name << "=" << c.value;
  }
  unsigned v = 0;
  ASSERT_EQ(NiGetHBufValidTimeout(&v), 0);
  EXPECT_EQ(v, 120u);
  ASSERT_EQ(NiGetHBufInvalidTimeout(&v), 0);
  EXPECT_EQ(v, 30u);
  NI_PARAM_DATA p;
  memset(&p, 0, sizeof p);
  p.param = NIP_SOCK_BUFFER_SIZE;
  ASSERT_EQ(NiGetParamEx(&p), 0);
  EXPECT_EQ(p.value.uint_val, 32768u);
  // Testing a value does not set it.
  EXPECT_EQ(NiTestPfParam("is/hostbuffer_timeout_valid_entry", "7"), 0);
  ASSERT_EQ(NiGetHBufValidTimeout(&v), 0);
  EXPECT_EQ(v, 120u);
  EXPECT_EQ(NiSetPfParam(nullptr, "1"), NIEINVAL);
  // A value too long is an error line, not a warning.
  for (int len : {255, 256, 300}) {
    TraceCapture trc(1);
    NIERR rc = NiSetPfParam("is/socket_buffer_size", std::string((size_t)len, '1').c_str());
    if (len < 256) {
      EXPECT_EQ(rc, NIEINVAL);  // out of range, but not refused for its length
      EXPECT_EQ(trc.Text().find("bad value"), std::string::npos) << trc.Text();
      continue;
    }
    EXPECT_EQ(rc, NIEINVAL);
    std::string want = "*** ERROR => NiSetPfParam: bad value (length " + std::to_string(len) + " >= 256)";
    EXPECT_NE(trc.Text().find(want + " ["), std::string::npos) << trc.Text();
    EXPECT_EQ(trc.Text().find("WARNING"), std::string::npos) << trc.Text();
  }
}

// ---------------- buffered handles over loopback ----------------

// A buffered client over TCP and the accepted plain handle, whose socket the
// tests drive directly as an independent peer.
struct Pair {
  NI_HDL lis = -1, cli = -1, srv = -1;
  int fd = -1;
  ~Pair() {
    if (cli >= 0) NiCloseHandle(cli);
    if (srv >= 0) NiCloseHandle(srv);
    if (lis >= 0) NiCloseHandle(lis);
  }
};

void makePair(Pair& p, int sndBuf = 0) {
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &p.lis), 0);
  ASSERT_EQ(NiBufHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &p.cli), 0);
  ASSERT_EQ(NiAcceptEx(p.lis, 5000, &p.srv, nullptr, nullptr), 0);
  ASSERT_EQ(NiHdlToSock(p.srv, &p.fd), 0);
  if (sndBuf > 0) NiSetSO_SndBuf(p.cli, sndBuf);
}

bool waitFd(int fd, short ev, int ms) {
  struct pollfd f = {fd, ev, 0};
  return poll(&f, 1, ms) > 0;
}

void sendAll(int fd, const std::string& d) {
  size_t o = 0;
  for (int i = 0; o < d.size() && i < 100000; ++i) {
    ssize_t n = send(fd, d.data() + o, d.size() - o, MSG_NOSIGNAL);
    if (n > 0) o += (size_t)n;
    else waitFd(fd, POLLOUT, 100);
  }
  ASSERT_EQ(o, d.size());
}

std::string recvExact(int fd, size_t n, int ms = 5000) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    if (!waitFd(fd, POLLIN, ms)) break;
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, (size_t)r);
  }
  return out;
}

std::string frame(const std::string& d) {
  std::string h(4, 0);
  uint32_t n = (uint32_t)d.size();
  h[0] = (char)(n >> 24), h[1] = (char)(n >> 16), h[2] = (char)(n >> 8), h[3] = (char)n;
  return h + d;
}

std::string readFrame(int fd, int ms = 5000) {
  std::string h = recvExact(fd, 4, ms);
  if (h.size() != 4) return "<none>";
  uint32_t n = (uint32_t)(unsigned char)h[0] << 24 | (uint32_t)(unsigned char)h[1] << 16 |
               (uint32_t)(unsigned char)h[2] << 8 | (unsigned char)h[3];
  return recvExact(fd, n, ms);
}

NIBUF* bufOf(const std::string& d) {
  NIBUF* b = nullptr;
  EXPECT_EQ(NiBufAlloc(&b, (int)d.size(), "test"), 0);
  memcpy(b->data, d.data(), d.size());
  b->len = (int)d.size();
  return b;
}

// Sends messages with time-out 0 until one is left waiting in the handle.
void fillSocket(NI_HDL h) {
  std::string chunk(256 * 1024, 'f');
  for (int i = 0; i < 200 && NiWritePending(h) == 0; ++i) {
    NIBUF* b = bufOf(chunk);
    ASSERT_EQ(NiBufSend(h, &b, 0), 0);
    ASSERT_EQ(b, nullptr);
  }
  ASSERT_GT(NiWritePending(h), 0);
}

// A buffered handle parameter read through the record form; -1 when refused.
int paramOf(NI_HDL h, int param) {
  NI_PARAM_DATA p;
  memset(&p, 0, sizeof p);
  p.param = (uint8_t)param;
  if (NiGetHdlParamEx(h, &p) != 0) return -1;
  return p.datatype == NI_DT_UINT ? (int)p.value.uint_val : p.value.raw_val;
}

TEST(NiBufParams, IntFormsAndBufferingOfAPlainHandle) {
  Pair p;
  makePair(p);
  // The int form reads 50, 64 and 65 only; the rest through the record.
  int v = -1, maxq = 7;
  ASSERT_EQ(NiSetHdlParam(p.cli, NIHP_MAX_QUEUE, &maxq), 0);
  EXPECT_EQ(NiGetHdlParam(p.cli, NIHP_MAX_QUEUE, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(NiGetHdlParam(p.cli, NIHP_WARN_QUEUE, &v), 0);
  for (int param : {NIHP_TALKMODE, NIHP_QUEUE_STATE, NIHP_MAX_MSGLEN}) {
    EXPECT_EQ(NiGetHdlParam(p.cli, param, &v), NIEINVAL) << param;
    EXPECT_NE(paramOf(p.cli, param), -1) << param;
  }
  // Parameter 61 on the plain accepted handle creates its extension.
  EXPECT_EQ(paramOf(p.srv, NIHP_TALKMODE), -1);
  int on = 2;
  EXPECT_EQ(NiSetHdlParam(p.srv, NIHP_BUFSTAT, &on), NIEINVAL);
  on = NI_BUFSTAT_ON;
  EXPECT_EQ(NiSetHdlParam(p.lis, NIHP_BUFSTAT, &on), NIEINVAL);
  {
    TraceCapture trace(2);
    ASSERT_EQ(NiSetHdlParam(p.srv, NIHP_BUFSTAT, &on), 0);
    std::string text = trace.Text();
    EXPECT_NE(text.find("NiSetHdlParam: call may cause problems with select sets (hdl " + std::to_string(p.srv) + ")"),
              std::string::npos) << text;
    EXPECT_NE(text.find("NiSetHdlParam: hdl " + std::to_string(p.srv) + ", bufstat 1"), std::string::npos) << text;
  }
  EXPECT_EQ(paramOf(p.srv, NIHP_TALKMODE), NI_MESG_IO);
  // Buffered both ways now.
  NIBUF* b = bufOf("switched-on");
  ASSERT_EQ(NiBufSend(p.srv, &b, 5000), 0);
  NIBUF* in = nullptr;
  ASSERT_EQ(NiBufReceive(p.cli, &in, 5000), 0);
  EXPECT_EQ(std::string((const char*)in->data, (size_t)in->len), "switched-on");
  NiBufFree(&in);
  // Switched off again through the extension.
  on = NI_BUFSTAT_OFF;
  EXPECT_EQ(NiSetHdlParam(p.srv, NIHP_BUFSTAT, &on), 0);
  EXPECT_EQ(paramOf(p.srv, NIHP_TALKMODE), -1);
}

TEST(NiBufQueue, LimitsAndDrainInOrder) {
  Pair p;
  makePair(p, 16384);
  fillSocket(p.cli);
  // No queue: the caller keeps the buffer.
  NIBUF* b = bufOf("kept");
  EXPECT_EQ(NiBufSend(p.cli, &b, 0), NIETIMEOUT);
  ASSERT_NE(b, nullptr);
  NiBufFree(&b);
  int maxq = 10, warn = 2;
  ASSERT_EQ(NiSetHdlParam(p.cli, NIHP_MAX_QUEUE, &maxq), 0);
  ASSERT_EQ(NiSetHdlParam(p.cli, NIHP_WARN_QUEUE, &warn), 0);
  std::vector<NIERR> rcs;
  for (int i = 1; i <= 11; ++i) {
    b = bufOf("msg-" + std::to_string(i));
    rcs.push_back(NiBufSend(p.cli, &b, 0));
    if (b != nullptr) NiBufFree(&b);
  }
  std::vector<NIERR> want = {0, 0, 0, 0, 0, 0, 0, NIEQUE_FULL, NIEQUE_FULL, NIEQUE_FULL, NIETIMEOUT};
  EXPECT_EQ(rcs, want);
  EXPECT_NE(paramOf(p.cli, NIHP_QUEUE_STATE), 0);
  // Drain: the peer reads everything while the handle pushes on.
  std::string bytes;
  std::thread reader([&] {
    char buf[65536];
    for (int i = 0; i < 20000; ++i) {
      if (!waitFd(p.fd, POLLIN, 500)) break;
      ssize_t r = recv(p.fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      bytes.append(buf, (size_t)r);
    }
  });
  for (int i = 0; i < 20000 && NiWritePending(p.cli) > 0; ++i) NiPeekEx(p.cli, NI_WRITE, 0, 50);
  reader.join();
  std::vector<std::string> got;
  for (size_t o = 0; o + 4 <= bytes.size();) {
    uint32_t n = (uint32_t)(unsigned char)bytes[o] << 24 | (uint32_t)(unsigned char)bytes[o + 1] << 16 |
                 (uint32_t)(unsigned char)bytes[o + 2] << 8 | (unsigned char)bytes[o + 3];
    if (o + 4 + n > bytes.size()) break;
    std::string m = bytes.substr(o + 4, n);
    if (m.size() < 100) got.push_back(m);
    o += 4 + n;
  }
  EXPECT_EQ(NiWritePending(p.cli), 0);
  ASSERT_EQ(got.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[(size_t)i], "msg-" + std::to_string(i + 1));
  EXPECT_EQ(paramOf(p.cli, NIHP_QUEUE_STATE), 0);
}

TEST(NiBufQueue, HeapLimitWarnsAndPendingConnect) {
  Pair p;
  makePair(p, 16384);
  fillSocket(p.cli);
  int maxq = 100;
  ASSERT_EQ(NiSetHdlParam(p.cli, NIHP_MAX_QUEUE, &maxq), 0);
  NI_PARAM_DATA par;
  memset(&par, 0, sizeof par);
  par.param = NIP_BUF_MAXHEAP;
  par.datatype = NI_DT_BOOL;
  EXPECT_EQ(NiSetParamEx(&par), NIEINVAL);
  par.datatype = NI_DT_UINT;
  par.value.uint_val = 1;
  ASSERT_EQ(NiSetParamEx(&par), 0);
  NIBUF* b = bufOf("over the limit");
  EXPECT_EQ(NiBufSend(p.cli, &b, 0), NIEQUE_FULL);  // queued all the same
  EXPECT_EQ(b, nullptr);
  par.value.uint_val = 0;
  ASSERT_EQ(NiSetParamEx(&par), 0);
  b = bufOf("no limit");
  EXPECT_EQ(NiBufSend(p.cli, &b, 0), 0);

  // A buffered connect that is still pending keeps its handle.
  uint16_t port = 0;
  NI_HDL lis = -1, c = -1;
  ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
  NIERR rc = NiBufHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 0, &c);
  ASSERT_TRUE(rc == 0 || rc == NIECONN_PENDING) << rc;
  ASSERT_GE(c, 0);
  EXPECT_EQ(NiBufCheckPendingConn(c, 2000), 0);
  NiCloseHandle(c);
  NiCloseHandle(lis);
}

TEST(NiBufQueue, PartialSendDrainedUnderSlowReader) {
  Pair p;
  makePair(p, 16384);
  std::string big(2 * 1024 * 1024 + 17, 0);
  for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 7 + (i >> 13));
  NIBUF* b = bufOf(big);
  ASSERT_EQ(NiBufSend(p.cli, &b, 0), 0);  // sent in part, the rest waits
  EXPECT_EQ(b, nullptr);
  EXPECT_GT(NiWritePending(p.cli), 0);
  EXPECT_LT(NiWritePending(p.cli), (int)big.size());
  std::string got;
  std::thread reader([&] {
    char buf[8192];
    for (int i = 0; i < 100000 && got.size() < big.size() + 4; ++i) {
      if (!waitFd(p.fd, POLLIN, 50)) continue;
      ssize_t r = recv(p.fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.append(buf, (size_t)r);
      if (i % 16 == 0) usleep(1000);
    }
  });
  for (int i = 0; i < 100000 && NiWritePending(p.cli) > 0; ++i) {
    NIERR rc = NiPeekEx(p.cli, NI_WRITE, 0, 50);
    ASSERT_TRUE(rc == 0 || rc == NIETIMEOUT) << rc;
  }
  reader.join();
  EXPECT_EQ(NiWritePending(p.cli), 0);
  EXPECT_EQ(got, frame(big));
}

TEST(NiBufRecv, ShortReadsTooBigAndRawBuffers) {
  Pair p;
  makePair(p);
  sendAll(p.fd, frame("0123456789abcdefghijKLMNO"));
  unsigned char buf[10];
  unsigned n = 0;
  EXPECT_EQ(NiRead(p.cli, buf, 10, 2000, &n), NIETOO_SMALL);
  EXPECT_EQ(std::string((char*)buf, n), "0123456789");
  EXPECT_EQ(NiRead(p.cli, buf, 10, 2000, &n), NIETOO_SMALL);
  EXPECT_EQ(std::string((char*)buf, n), "abcdefghij");
  EXPECT_EQ(NiRead(p.cli, buf, 10, 2000, &n), 0);
  EXPECT_EQ(std::string((char*)buf, n), "KLMNO");
  // A length above the maximum is refused before any data byte is read.
  std::string hdr("\x00\x80\x00\x01", 4);
  sendAll(p.fd, hdr + "data");
  NIBUF* m = nullptr;
  EXPECT_EQ(NiBufReceive(p.cli, &m, 2000), NIETOO_BIG);
  EXPECT_EQ(m, nullptr);
  EXPECT_NE(NiBufReceive(p.cli, &m, 200), 0);  // the framing is gone for good
  // A smaller maximum of the handle holds as well.
  Pair q;
  makePair(q);
  int maxLen = 100;
  ASSERT_EQ(NiSetHdlParam(q.cli, NIHP_MAX_MSGLEN, &maxLen), 0);
  sendAll(q.fd, frame(std::string(100, 'a')) + frame(std::string(101, 'b')));
  ASSERT_EQ(NiBufReceive(q.cli, &m, 2000), 0);
  EXPECT_EQ(m->len, 100);
  NiBufFree(&m);
  {
    // The refusal names the peer by address and port and the own port.
    TraceCapture cap(1);
    EXPECT_EQ(NiBufReceive(q.cli, &m, 2000), NIETOO_BIG);
    sockaddr_in peer{}, own{};
    socklen_t l1 = sizeof peer, l2 = sizeof own;
    ASSERT_EQ(getsockname(q.fd, (sockaddr*)&peer, &l1), 0);
    ASSERT_EQ(getpeername(q.fd, (sockaddr*)&own, &l2), 0);
    std::string want = "NiBufIIn: invalid data (len=101;0x65;max=100;hdl " + std::to_string(q.cli) +
                       ";peer=127.0.0.1:" + std::to_string(ntohs(peer.sin_port)) +
                       ";local=" + std::to_string(ntohs(own.sin_port)) + ")\n";
    EXPECT_NE(cap.Text().find("\n" + want), std::string::npos) << cap.Text();
  }
  // Within a larger maximum of the handle the length goes to the
  // allocation function: the default one refuses what it cannot make, a
  // caller's own is asked for the whole length.
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "own allocation function" : "default allocation function");
    Pair t;
    makePair(t);
    int big = 0x10000000;
    ASSERT_EQ(NiSetHdlParam(t.cli, NIHP_MAX_MSGLEN, &big), 0);
    static int asked;
    asked = -1;
    if (own) {
      NI_PARAM_DATA pd{};
      pd.param = NIHP_ALLOC_FUNC;
      pd.datatype = NI_DT_FUNCPTR;
      pd.value.voidptr_val = (void*)+[](NIBUF**, int len, const char*) {
        asked = len;
        return NIETOO_BIG;
      };
      ASSERT_EQ(NiSetHdlParamEx(t.cli, &pd), 0);
    }
    sendAll(t.fd, hdr + "data");
    ErrClear();
    EXPECT_EQ(NiBufReceive(t.cli, &m, 2000), NIETOO_BIG);
    EXPECT_EQ(m, nullptr);
    if (own) {
      EXPECT_EQ(asked, 0x800001);
    } else {
      EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiBufIAlloc: required size too big (8388609>8388608)");
    }
  }
  // A buffer the allocation function makes too small: the own port too.
  Pair s;
  makePair(s);
  {
    NITAB* h = NiIGetHdl(s.cli);
    ASSERT_NE(h, nullptr);
    NI_PARAM_DATA pd{};
    pd.param = NIHP_ALLOC_FUNC;
    pd.datatype = NI_DT_FUNCPTR;
    pd.value.voidptr_val = (void*)+[](NIBUF** pp, int, const char* name) { return NiBufAlloc(pp, 1, name); };
    ASSERT_EQ(NiBufISetHdlParam(h, (NIBUF_HDL*)h->mpBuf, &pd), 0);
    sendAll(s.fd, frame("ten bytes!"));
    TraceCapture cap(1);
    EXPECT_EQ(NiBufReceive(s.cli, &m, 2000), NIETOO_BIG);
    sockaddr_in own{};
    socklen_t l = sizeof own;
    ASSERT_EQ(getpeername(s.fd, (sockaddr*)&own, &l), 0);
    std::string want = "NiBufICallAlloc: allocfunc returned small buffer (1<10;hdl " + std::to_string(s.cli) +
                       ";peer=127.0.0.1;local=" + std::to_string(ntohs(own.sin_port)) + ")\n";
    EXPECT_NE(cap.Text().find(want), std::string::npos) << cap.Text();
  }
  // Raw talk mode hands over the bytes as they come, in 1,460-byte buffers.
  Pair r;
  makePair(r);
  int raw = NI_RAW_IO;
  ASSERT_EQ(NiSetHdlParam(r.cli, NIHP_TALKMODE, &raw), 0);
  sendAll(r.fd, "raw bytes");
  ASSERT_EQ(NiBufReceive(r.cli, &m, 2000), 0);
  EXPECT_EQ(std::string((char*)m->data, (size_t)m->len), "raw bytes");
  EXPECT_EQ(m->spaceLen, 1460);
  NiBufFree(&m);
}

std::string rtErr(int op, int version, int rc, const std::string& info, const std::string& payload) {
  std::string m("NI_RTERR\0", 9);
  m += (char)version;
  m += (char)op;
  m += '\0';
  for (int s = 24; s >= 0; s -= 8) m += (char)((uint32_t)rc >> s);
  for (int s = 24; s >= 0; s -= 8) m += (char)((uint32_t)info.size() >> s);
  return m + info + payload + std::string(4, 0);
}

TEST(NiBufCtl, ControlMessagesFromPeer) {
  Pair p;
  makePair(p);
  NIBUF* m = nullptr;
  // Keep-alive: answered, nothing delivered.
  sendAll(p.fd, frame(std::string("NI_PING\0", 8)));
  EXPECT_EQ(NiBufReceive(p.cli, &m, 300), NIETIMEOUT);
  EXPECT_EQ(readFrame(p.fd), std::string("NI_PONG\0", 8));
  // Version request: answered with the version reply.
  sendAll(p.fd, frame(rtErr(1, 40, -13, "", "").substr(0, 24)));
  EXPECT_EQ(NiBufReceive(p.cli, &m, 300), NIETIMEOUT);
  std::string rep = readFrame(p.fd);
  ASSERT_EQ(rep.size(), 24u);
  EXPECT_EQ(rep.substr(0, 9), std::string("NI_RTERR\0", 9));
  EXPECT_EQ((int)(unsigned char)rep[9], 40);
  EXPECT_EQ((int)rep[10], 2);
  // Unknown operation 9: an error message with NIEVERSION goes back.
  sendAll(p.fd, frame(rtErr(9, 40, -13, "", "")));
  EXPECT_EQ(NiBufReceive(p.cli, &m, 300), NIETIMEOUT);
  std::string err = readFrame(p.fd);
  ASSERT_GE(err.size(), 24u);
  EXPECT_EQ((int)err[10], 0);
  EXPECT_EQ((int)(unsigned char)err[15], 0xF3);  // -13
  EXPECT_NE(err.find("unknown opcode 9 received"), std::string::npos);
  // Version byte 28: operation byte ignored, an error message.
  sendAll(p.fd, frame(rtErr(1, 28, -92, "", "")));
  EXPECT_EQ(NiBufReceive(p.cli, &m, 300), NIEROUT_CONN_REFUSED);
  // User data that only looks like control messages passes unchanged.
  std::string fake8 = "NI_PINX!";
  std::string short23 = std::string("NI_RTERR\0", 9) + std::string(14, 'z');
  std::string badLen = rtErr(0, 40, -1, std::string(16, 'i'), "").substr(0, 40);
  badLen[19] = 17;
  for (const std::string& u : {fake8, short23, badLen}) {
    sendAll(p.fd, frame(u));
    ASSERT_EQ(NiBufReceive(p.cli, &m, 2000), 0);
    EXPECT_EQ(std::string((char*)m->data, (size_t)m->len), u);
    NiBufFree(&m);
  }
  // An error message of the peer with its error information.
  ErrClear();
  NiISetErr("peer", 1, NIEROUT_PERM_DENIED, nullptr, "%s", "peer says no");
  unsigned char net[1024];
  unsigned netLen = 0;
  ASSERT_EQ(ErrCpIntToNet(net, &netLen, sizeof net), 0);
  ErrClear();
  sendAll(p.fd, frame(rtErr(0, 40, NIEROUT_PERM_DENIED, std::string((char*)net, netLen), "")));
  EXPECT_EQ(NiBufReceive(p.cli, &m, 2000), NIEROUT_PERM_DENIED);
  EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "peer says no");
  // Error information that cannot be decoded: the peer's code all the same,
  // and a record that says its description was lost.
  // An error message without a code (0) is an error all the same, of the
  // buffered handle and of a plain one (the accepted side, written to
  // through the buffered handle's socket): NIEINTERN, and the record says
  // so when it is the handle's own.
  int cliFd = -1;
  ASSERT_EQ(NiHdlToSock(p.cli, &cliFd), 0);
  struct {
    NI_HDL* reader;
    int* writer;
    int code;
    int expect;
  } const cases[] = {
      {&p.cli, &p.fd, NIEROUT_HOST_UNKNOWN, NIEROUT_HOST_UNKNOWN},
      {&p.cli, &p.fd, 0, NIEINTERN},
      {&p.srv, &cliFd, NIEROUT_HOST_UNKNOWN, NIEROUT_HOST_UNKNOWN},
      {&p.srv, &cliFd, 0, NIEINTERN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((*c.reader == p.cli ? "buffered, code " : "plain, code ") + std::to_string(c.code));
    for (const std::string& info : {std::string(16, 'g'), std::string((char*)net, netLen / 2)}) {
      ErrClear();
      sendAll(*c.writer, frame(rtErr(0, 40, c.code, info, "")));
      unsigned char in[1024];
      unsigned n = 0;
      EXPECT_EQ(NiRead(*c.reader, in, sizeof in, 2000, &n), c.expect);
      ASSERT_TRUE(ErrIsSet());
      EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_RC)), std::to_string(c.expect));
      EXPECT_NE(std::string(ErrGetFld(ERR_FLD_DETAIL)).find("error information could not be read"),
                std::string::npos)
          << ErrGetFld(ERR_FLD_DETAIL);
    }
    // Information that reads: the peer's record, the code as above.
    sendAll(*c.writer, frame(rtErr(0, 40, c.code, std::string((char*)net, netLen), "")));
    unsigned char in[1024];
    unsigned n = 0;
    EXPECT_EQ(NiRead(*c.reader, in, sizeof in, 2000, &n), c.expect);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "peer says no");
  }
}

// A message-mode read with buffer length 0 while a message is owed gets
// NIETOO_SMALL with a record, at the header and with the length pending;
// the message stays whole for the next read. A message of length 0 reads.
TEST(NiBufRecv, ZeroLengthReadOfAMessageSetsARecord) {
  Pair p;
  makePair(p);
  int cliFd = -1;
  ASSERT_EQ(NiHdlToSock(p.cli, &cliFd), 0);
  sendAll(cliFd, frame("abc") + frame(""));
  unsigned char in[16];
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "header still to read" : "length pending");
    ErrClear();
    unsigned n = 99;
    EXPECT_EQ(NiRead(p.srv, in, 0, 2000, &n), NIETOO_SMALL);
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(ErrIsSet());
    EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_RC)), std::to_string(NIETOO_SMALL));
    EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)),
              "NiIRead: hdl " + std::to_string(p.srv) + " buffer too small (0<3)");
  }
  unsigned n = 0;
  EXPECT_EQ(NiRead(p.srv, in, sizeof in, 2000, &n), 0);
  EXPECT_EQ(std::string((char*)in, n), "abc");
  EXPECT_EQ(NiRead(p.srv, in, 0, 2000, &n), 0);
  EXPECT_EQ(n, 0u);
}

int g_events = 0;
NIERR eventFunc(NITAB*, NIBUF_HDL*, int op, int, const unsigned char* payload, uint32_t n) {
  if (op != 10) return NIEINVAL;  // not ours
  if (n == 3 && memcmp(payload, "abc", 3) == 0) ++g_events;
  return NIEOPCODE;
}

TEST(NiBufCtl, ExternalEventFunction) {
  ASSERT_EQ(NiBufISetExtFunc(nullptr, eventFunc, nullptr), 0);
  // A second setting is refused, under the name of the setter called.
  EXPECT_EQ(NiBufISetExtFunc(nullptr, eventFunc, nullptr), NIECALL);
  EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiBufISetExtFunc: external functions already set");
  EXPECT_EQ(NiBufISetExtFunc2(nullptr, eventFunc, nullptr, 1), NIECALL);
  EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiBufISetExtFunc2: external functions already set");
  Pair p;
  makePair(p);
  NIBUF* m = nullptr;
  sendAll(p.fd, frame(rtErr(10, 40, -13, "", "abc")));
  EXPECT_EQ(NiBufReceive(p.cli, &m, 300), NIETIMEOUT);
  EXPECT_EQ(g_events, 1);
  EXPECT_FALSE(waitFd(p.fd, POLLIN, 100));  // taken by the function: no answer
  sendAll(p.fd, frame(rtErr(9, 40, -13, "", "")));
  EXPECT_EQ(NiBufReceive(p.cli, &m, 300), NIETIMEOUT);
  EXPECT_NE(readFrame(p.fd).find("unknown opcode 9 received"), std::string::npos);
}

TEST(NiBufCtl, PeerVersionBetweenBufferedHandles) {
  uint16_t port = 0;
  NI_HDL lis = -1, cli = -1, srv = -1;
  ASSERT_EQ(NiBufServerHandleForPort(&port, &lis), 0);
  ASSERT_EQ(NiBufHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &cli), 0);
  ASSERT_EQ(NiAcceptEx(lis, 5000, &srv, nullptr, nullptr), 0);
  EXPECT_EQ(paramOf(srv, NIHP_TALKMODE), NI_MESG_IO);  // accepted buffered
  // The server side answers while it waits for data.
  pid_t child = fork();
  if (child == 0) {
    NIBUF* m = nullptr;
    for (int i = 0; i < 100 && NiBufReceive(srv, &m, 100) == NIETIMEOUT; ++i) {
    }
    _exit(0);
  }
  int v = 0;
  EXPECT_EQ(NiGetPeerVersion(cli, 5000, &v), 0);
  EXPECT_EQ(v, 40);
  unsigned w = 0;
  EXPECT_EQ(NiWrite(cli, "bye", 3, 2000, &w), 0);  // ends the child's loop
  NiCloseHandle(cli);
  int st = 0;
  waitpid(child, &st, 0);
  NiCloseHandle(srv);
  NiCloseHandle(lis);
}

// ---------------- handle passing ----------------

TEST(NiBufPass, RefusedOverTcp) {
  Pair p;
  makePair(p);
  EXPECT_EQ(NiBufSendHandle(p.cli, p.lis, 100, 1), NIEINVAL);
  EXPECT_NE(std::string(ErrGetFld(ERR_FLD_DETAIL)).find("got nonlocal hdl"), std::string::npos);
}

TEST(NiBufPass, OfferOverTcpRefusedStreamUntouched) {
  Pair p;
  makePair(p);
  // A connected handle offered, then a user message behind it.
  const std::string offer("\0\x35\0\1\0\1", 6);
  const std::string after = "user-data-behind-the-offer-0123456789";
  sendAll(p.fd, frame(rtErr(8, 40, 0, "", offer)) + frame(after));
  NIBUF* m = nullptr;
  // The control message is handled on the way (a call may end with
  // NIETIMEOUT for it, or go on to the data behind it): the data arrives
  // within a few calls.
  NIERR rc = NIETIMEOUT;
  for (int i = 0; i < 10 && rc == NIETIMEOUT; ++i) rc = NiBufReceive(p.cli, &m, 2000);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string((char*)m->data, (size_t)m->len), after);
  NiBufFree(&m);
  // The answer is an error message (operation 0, NIEINVAL), not the
  // ready-for-handle operation 5.
  std::string rep = readFrame(p.fd);
  ASSERT_GE(rep.size(), 24u);
  EXPECT_EQ(rep.substr(0, 9), std::string("NI_RTERR\0", 9));
  EXPECT_EQ((int)rep[10], 0);
  EXPECT_EQ((int)(unsigned char)rep[15], 0xF8);  // -8
  EXPECT_NE(rep.find("handle offer refused on nonlocal hdl"), std::string::npos);
  // The handle goes on in both directions.
  sendAll(p.fd, frame("still-there"));
  ASSERT_EQ(NiBufReceive(p.cli, &m, 2000), 0);
  EXPECT_EQ(std::string((char*)m->data, (size_t)m->len), "still-there");
  NiBufFree(&m);
  unsigned w = 0;
  EXPECT_EQ(NiWrite(p.cli, "back", 4, 2000, &w), 0);
  EXPECT_EQ(readFrame(p.fd), "back");
}

// The child takes the passed handles, serves one client on the passed
// listen handle and writes on the passed raw connection.
int passChild(uint16_t port) {
  NI_HDL ch = -1;
  if (NiBufHandle("localhost", std::to_string(port).c_str(), 5000, &ch) != 0) return 10;
  NI_HDL got[2] = {-1, -1};
  for (int k = 0; k < 2; ++k) {
    NIERR rc = NIETIMEOUT;
    for (int i = 0; i < 100 && rc == NIETIMEOUT; ++i) rc = NiAcceptEx2(ch, 100, nullptr, &got[k], nullptr, nullptr);
    if (rc != 0) return 11 + k;
  }
  if (paramOf(got[1], NIHP_TALKMODE) != NI_RAW_IO) return 13;
  NIBUF* b = nullptr;
  NiBufAlloc(&b, 10, "child");
  memcpy(b->data, "from-child", 10);
  b->len = 10;
  if (NiBufSend(got[1], &b, 5000) != 0) return 14;
  NI_HDL c = -1;
  if (NiAcceptEx(got[0], 10000, &c, nullptr, nullptr) != 0) return 15;
  unsigned char in[64];
  unsigned n = 0, w = 0;
  if (NiRead(c, in, sizeof in, 10000, &n) != 0) return 16;
  std::string reply = "child:" + std::string((char*)in, n);
  if (NiWrite(c, reply.data(), (int)reply.size(), 5000, &w) != 0) return 17;
  NiRead(c, in, sizeof in, 5000, &n);  // until the client has gone
  return 0;
}

// The socket files of a test's listeners in a folder of its own, which a
// forked child inherits with the setting. The child is ended and reaped and
// the folder removed with whatever is left in it, however the test ends: a
// listen handle passed to the child ends with the child's exit, which
// removes no socket file.
class OwnSocketFiles {
 public:
  OwnSocketFiles() {
    const char* base = getenv("TMPDIR");
    if (base == nullptr || *base == 0 || strlen(base) > 64) base = "/tmp";
    std::string t = std::string(base) + "/nibufXXXXXX";
    std::vector<char> name(t.begin(), t.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) return;
    dir_ = name.data();
    NI_PARAM_DATA p{};
    p.param = NIP_UDS_PATH;
    p.datatype = NI_DT_UCPTR;
    p.value.ucptr_val = (unsigned char*)old_;
    // A setting that cannot be read back cannot be restored: leave it.
    if (NiGetParamEx(&p) != 0) return;
    std::string pattern = dir_ + "/s%d";
    p.value.ucptr_val = (unsigned char*)pattern.data();
    set_ = NiSetParamEx(&p) == 0;
  }
  ~OwnSocketFiles() {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (set_) {
      NI_PARAM_DATA p{};
      p.param = NIP_UDS_PATH;
      p.datatype = NI_DT_UCPTR;
      p.value.ucptr_val = (unsigned char*)old_;
      NiSetParamEx(&p);
    }
    if (!dir_.empty() && system(("rm -rf '" + dir_ + "'").c_str()) != 0) ADD_FAILURE() << "rm -rf " << dir_;
  }
  bool ok() const { return set_; }
  pid_t child = -1;  // reaped by the test; ended here when it was not

 private:
  std::string dir_;
  char old_[128] = "";
  bool set_ = false;
};

// The receiving child traces at level 2 and hands its trace back through a
// pipe once it holds the passed IP connection.
int traceChild(uint16_t port, int out) {
  FILE* f = tmpfile();
  if (f == nullptr) return 20;
  tf = f;
  ct_level = 2;
  NI_HDL ch = -1;
  if (NiBufHandle("localhost", std::to_string(port).c_str(), 5000, &ch) != 0) return 21;
  NI_HDL got = -1;
  NIERR rc = NIETIMEOUT;
  for (int i = 0; i < 100 && rc == NIETIMEOUT; ++i) rc = NiAcceptEx2(ch, 100, nullptr, &got, nullptr, nullptr);
  if (rc != 0) return 22;
  ct_level = 0;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    if (write(out, buf, n) != (ssize_t)n) return 23;
  return 0;
}

TEST(NiBufPass, PassedConnectionNamesItsLocalAddress) {
  OwnSocketFiles own;
  ASSERT_TRUE(own.ok());
  uint16_t port = 0;
  NI_HDL chanLis = -1;
  ASSERT_EQ(NiBufServerHandleForPort(&port, &chanLis), 0);
  int pfd[2];
  ASSERT_EQ(pipe(pfd), 0);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pfd[0]);
    _exit(traceChild(port, pfd[1]));
  }
  own.child = child;
  close(pfd[1]);
  NI_HDL chan = -1;
  ASSERT_EQ(NiAcceptEx(chanLis, 5000, &chan, nullptr, nullptr), 0);
  NI_HDL x = -1, y = -1;
  ASSERT_EQ(NiBufRawHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &x), 0);
  ASSERT_EQ(NiAcceptEx(chanLis, 5000, &y, nullptr, nullptr), 0);
  int xs = -1;
  ASSERT_EQ(NiHdlToSock(x, &xs), 0);
  sockaddr_in own4{};
  socklen_t l = sizeof own4;
  ASSERT_EQ(getsockname(xs, (sockaddr*)&own4, &l), 0);
  EXPECT_EQ(NiBufSendHandle(chan, x, 10000, 1), 0);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(pfd[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
  close(pfd[0]);
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  own.child = -1;
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  std::string want = " took local address 127.0.0.1:" + std::to_string(ntohs(own4.sin_port)) + "\n";
  size_t at = text.find(want);
  ASSERT_NE(at, std::string::npos) << text;
  size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  EXPECT_EQ(text.substr(start, 25), "NiBufIAcceptSentHdl: hdl ") << text;
  // The accepted connection names its peer by address and port.
  EXPECT_TRUE(std::regex_search(text, std::regex("(^|\n)NiBufIAcceptSentHdl: hdl [0-9]+ accepted hdl [0-9]+ from 127\\.0\\.0\\.1:" +
                                                 std::to_string(port) + "\n")))
      << text;
  NiCloseHandle(x);
  NiCloseHandle(y);
  NiCloseHandle(chan);
  NiCloseHandle(chanLis);
}

TEST(NiBufPass, ListenAndConnectionToChildProcess) {
  OwnSocketFiles own;
  ASSERT_TRUE(own.ok());
  uint16_t port = 0;
  NI_HDL chanLis = -1;
  ASSERT_EQ(NiBufServerHandleForPort(&port, &chanLis), 0);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(passChild(port));
  own.child = child;
  NI_HDL chan = -1;
  ASSERT_EQ(NiAcceptEx(chanLis, 5000, &chan, nullptr, nullptr), 0);
  // A listen handle with an IP and a Unix-domain socket.
  uint16_t pport = 0;
  NI_HDL P = -1;
  ASSERT_EQ(NiServerHandleForPort(&pport, &P), 0);
  EXPECT_EQ(NiBufSendHandle(chan, P, 10000, 1), 0);
  // A buffered raw connection; the partner end stays here.
  NI_HDL x = -1, y = -1;
  ASSERT_EQ(NiBufRawHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &x), 0);
  ASSERT_EQ(NiAcceptEx(chanLis, 5000, &y, nullptr, nullptr), 0);
  int raw = NI_RAW_IO;
  ASSERT_EQ(NiSetHdlParam(y, NIHP_TALKMODE, &raw), 0);
  EXPECT_EQ(NiBufSendHandle(chan, x, 10000, 1), 0);
  // The old handle reports that it went away.
  NIBUF* b = nullptr;
  NiBufAlloc(&b, 1, "late");
  b->len = 1;
  EXPECT_EQ(NiBufSend(x, &b, 0), NIEPASSED);
  if (b != nullptr) NiBufFree(&b);
  EXPECT_EQ(NiBufSend(x, &b, 0), NIEINVAL);
  // The child serves a client on the passed listen handle, both ways.
  NiCloseHandleKP(P);
  NI_HDL c = -1;
  ASSERT_EQ(NiHandle("127.0.0.1", std::to_string(pport).c_str(), 5000, &c), 0);
  unsigned w = 0, n = 0;
  ASSERT_EQ(NiWrite(c, "hello", 5, 5000, &w), 0);
  unsigned char in[64];
  ASSERT_EQ(NiRead(c, in, sizeof in, 10000, &n), 0);
  EXPECT_EQ(std::string((char*)in, n), "child:hello");
  NiCloseHandle(c);
  std::string fromChild;
  for (int i = 0; i < 50 && fromChild.size() < 10; ++i) {
    NIBUF* m = nullptr;
    if (NiBufReceive(y, &m, 200) == 0) {
      fromChild.append((char*)m->data, (size_t)m->len);
      NiBufFree(&m);
    }
  }
  EXPECT_EQ(fromChild, "from-child");
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  own.child = -1;
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  NiCloseHandle(x);
  NiCloseHandle(y);
  NiCloseHandle(chan);
  NiCloseHandle(chanLis);
}

// Both ends of a buffered Unix-domain channel in this process: `chan`, the
// accepted end that passes handles, and `recv`, which takes them; and a
// listener for the connections to pass.
struct PassChannel {
  NI_HDL lis = -1, chan = -1, recv = -1, tcp = -1;
  uint16_t tcpPort = 0;
  ~PassChannel() {
    for (NI_HDL h : {chan, recv, lis, tcp})
      if (h >= 0) NiCloseHandle(h);
  }
};

void makePassChannel(PassChannel& c) {
  uint16_t port = 0;
  ASSERT_EQ(NiBufServerHandleForPort(&port, &c.lis), 0);
  ASSERT_EQ(NiBufHandle("localhost", std::to_string(port).c_str(), 5000, &c.recv), 0);
  ASSERT_EQ(NiAcceptEx(c.lis, 5000, &c.chan, nullptr, nullptr), 0);
  ASSERT_EQ(NiServerHandleForPort(&c.tcpPort, &c.tcp), 0);
}

// A buffered connection to the channel's listener (raw talk mode when
// asked) and its accepted plain end.
void connectPair(PassChannel& c, bool raw, NI_HDL* h, NI_HDL* peer) {
  std::string port = std::to_string(c.tcpPort);
  if (raw)
    ASSERT_EQ(NiBufRawHandleForProto("127.0.0.1", port.c_str(), NI_PROTO_FAM_IPv4, 5000, h), 0);
  else
    ASSERT_EQ(NiBufHandleForProto("127.0.0.1", port.c_str(), NI_PROTO_FAM_IPv4, 5000, h), 0);
  ASSERT_EQ(NiAcceptEx(c.tcp, 5000, peer, nullptr, nullptr), 0);
}

// A message from a buffered handle arrives whole at its plain peer.
void expectDelivered(NI_HDL from, NI_HDL to, const std::string& text) {
  NIBUF* b = bufOf(text);
  ASSERT_EQ(NiBufSend(from, &b, 2000), 0);
  unsigned char in[64];
  unsigned n = 0;
  ASSERT_EQ(NiRead(to, in, sizeof in, 2000, &n), 0);
  EXPECT_EQ(std::string((char*)in, n), text);
}

// A handle closed while a transfer is passing it: the handle that takes its
// table slot next is never passed nor marked passed, whether the close
// comes before the sockets went out (the transfer ends and the carrier
// reports it) or after (the transfer completes with the old connection).
TEST(NiBufPass, TransferOfAClosedHandleNeverPassesTheNextInItsSlot) {
  OwnSocketFiles own;
  ASSERT_TRUE(own.ok());
  {
    PassChannel c;
    ASSERT_NO_FATAL_FAILURE(makePassChannel(c));
    NI_HDL x = -1, xp = -1, y = -1, yp = -1;
    ASSERT_NO_FATAL_FAILURE(connectPair(c, true, &x, &xp));
    EXPECT_EQ(NiBufSendHandle(c.chan, x, 0, 1), NIETIMEOUT);
    // The close succeeds and leaves its caller no error of the carrier's.
    ErrClear();
    ASSERT_EQ(NiCloseHandle(x), 0);
    EXPECT_FALSE(ErrIsSet()) << ErrGetFld(ERR_FLD_DETAIL);
    ASSERT_NO_FATAL_FAILURE(connectPair(c, false, &y, &yp));
    ASSERT_EQ(y >> 3, x >> 3) << "the new handle takes the closed one's slot";
    // The offer cannot be kept any more: the carrier says so.
    NIBUF* m = nullptr;
    EXPECT_EQ(NiBufReceive(c.chan, &m, 0), NIEINTERN);
    EXPECT_NE(std::string(ErrGetFld(ERR_FLD_DETAIL)).find("hdl " + std::to_string(x) + " closed while passed over hdl " +
                                                          std::to_string(c.chan)),
              std::string::npos)
        << ErrGetFld(ERR_FLD_DETAIL);
    // Both ends go on as far as they can: no handle arrives.
    NI_HDL got = -1;
    for (int i = 0; i < 20; ++i) {
      NI_HDL h = -1;
      if (NiBufGetSentHdl(c.recv, 20, &h) == 0) got = h;
      NiBufReceive(c.chan, &m, 20);
      if (m != nullptr) NiBufFree(&m);
    }
    EXPECT_EQ(got, -1);
    // The new handle was never passed: it works.
    expectDelivered(y, yp, "fresh");
    NiCloseHandle(y);
    NiCloseHandle(yp);
    NiCloseHandle(xp);
  }
  {
    PassChannel c;
    ASSERT_NO_FATAL_FAILURE(makePassChannel(c));
    NI_HDL x = -1, xp = -1, y = -1, yp = -1;
    ASSERT_NO_FATAL_FAILURE(connectPair(c, true, &x, &xp));
    EXPECT_EQ(NiBufSendHandle(c.chan, x, 0, 1), NIETIMEOUT);
    NI_HDL got = -1;
    NIBUF* m = nullptr;
    EXPECT_EQ(NiBufGetSentHdl(c.recv, 200, &got), NIETIMEOUT);  // offer taken
    EXPECT_EQ(NiBufReceive(c.chan, &m, 200), NIETIMEOUT);      // the socket goes out
    ASSERT_EQ(NiCloseHandle(x), 0);
    ASSERT_NO_FATAL_FAILURE(connectPair(c, false, &y, &yp));
    ASSERT_EQ(y >> 3, x >> 3) << "the new handle takes the closed one's slot";
    NIERR rc = NIETIMEOUT;
    for (int i = 0; i < 20 && rc == NIETIMEOUT; ++i) rc = NiBufGetSentHdl(c.recv, 100, &got);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(NiBufReceive(c.chan, &m, 200), NIETIMEOUT);  // the confirmation ends the transfer
    // What arrived is the old connection.
    unsigned w = 0;
    ASSERT_EQ(NiRawWrite(xp, "old", 3, 2000, &w), 0);
    ASSERT_EQ(NiBufReceive(got, &m, 2000), 0);
    EXPECT_EQ(std::string((char*)m->data, (size_t)m->len), "old");
    NiBufFree(&m);
    // The new one was neither passed nor marked passed, and the channel
    // goes on.
    expectDelivered(y, yp, "fresh");
    NIBUF* b = bufOf("more");
    ASSERT_EQ(NiBufSend(c.chan, &b, 2000), 0);
    ASSERT_EQ(NiBufReceive(c.recv, &m, 2000), 0);
    EXPECT_EQ(std::string((char*)m->data, (size_t)m->len), "more");
    NiBufFree(&m);
    for (NI_HDL h : {got, y, yp, xp}) NiCloseHandle(h);
  }
}

// A buffered Unix-domain handle and the plain accepted end, whose socket
// the test drives as a peer of its own.
struct UdsPeer {
  NI_HDL lis = -1, cli = -1, srv = -1;
  int fd = -1;
  ~UdsPeer() {
    for (NI_HDL h : {cli, srv, lis})
      if (h >= 0) NiCloseHandle(h);
  }
};

void makeUdsPeer(UdsPeer& p) {
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &p.lis), 0);
  ASSERT_EQ(NiBufHandle("localhost", std::to_string(port).c_str(), 5000, &p.cli), 0);
  ASSERT_EQ(NiAcceptEx(p.lis, 5000, &p.srv, nullptr, nullptr), 0);
  ASSERT_EQ(NiHdlToSock(p.srv, &p.fd), 0);
}

// A transfer that fails closes its handshake the described way: traced,
// and what waited behind it goes out.
TEST(NiBufPass, FailedTransfersCloseTheirHandshake) {
  OwnSocketFiles own;
  ASSERT_TRUE(own.ok());
  auto closedLine = [](NI_HDL h) { return "handshake for hdl " + std::to_string(h) + " = 0\n"; };
  {
    // Receiving: an offer of a connection with three sockets fails when
    // something arrives. The error goes back first, then the message held
    // during the handshake.
    UdsPeer p;
    ASSERT_NO_FATAL_FAILURE(makeUdsPeer(p));
    sendAll(p.fd, frame(rtErr(8, 40, -13, "", std::string("\0\x35\0\1\0\3", 6))));
    NIBUF* m = nullptr;
    EXPECT_EQ(NiBufReceive(p.cli, &m, 300), NIETIMEOUT);
    std::string ready = readFrame(p.fd);
    ASSERT_GE(ready.size(), 24u);
    EXPECT_EQ((int)ready[10], NI_OPCODE_READY_FOR_HDL);
    int maxq = 4;
    ASSERT_EQ(NiSetHdlParam(p.cli, NIHP_MAX_QUEUE, &maxq), 0);
    NIBUF* held = bufOf("held");
    EXPECT_EQ(NiBufSend(p.cli, &held, 0), 0);
    EXPECT_FALSE(waitFd(p.fd, POLLIN, 100));
    sendAll(p.fd, frame("after"));
    TraceCapture trace(2);
    EXPECT_EQ(NiBufReceive(p.cli, &m, 2000), NIEINTERN);
    EXPECT_NE(trace.Text().find(closedLine(p.cli)), std::string::npos) << trace.Text();
    std::string err = readFrame(p.fd);
    ASSERT_GE(err.size(), 24u);
    EXPECT_EQ((int)err[10], 0);
    EXPECT_EQ(readFrame(p.fd, 1000), "held");
    ASSERT_EQ(NiBufReceive(p.cli, &m, 2000), 0);
    EXPECT_EQ(std::string((char*)m->data, (size_t)m->len), "after");
    NiBufFree(&m);
  }
  {
    // Sending: the peer asks for the socket but takes nothing more, so
    // passing it fails.
    UdsPeer p;
    ASSERT_NO_FATAL_FAILURE(makeUdsPeer(p));
    uint16_t port = 0;
    NI_HDL x = -1;
    ASSERT_EQ(NiServerHandleForPort(&port, &x), 0);
    EXPECT_EQ(NiBufSendHandle(p.cli, x, 0, 1), NIETIMEOUT);
    std::string offer = readFrame(p.fd);
    ASSERT_GE(offer.size(), 24u);
    EXPECT_EQ((int)offer[10], NI_OPCODE_HDL_OFFER);
    sendAll(p.fd, frame(rtErr(5, 40, -13, "", std::string(4, 0))));
    ASSERT_EQ(shutdown(p.fd, SHUT_RD), 0);
    TraceCapture trace(2);
    NIBUF* m = nullptr;
    EXPECT_EQ(NiBufReceive(p.cli, &m, 2000), NIEINTERN);
    std::string t = trace.Text();
    EXPECT_NE(t.find("SiSendSocket failed"), std::string::npos) << t;
    size_t sending = t.find("sending hdl " + std::to_string(x) + " over hdl " + std::to_string(p.cli));
    ASSERT_NE(sending, std::string::npos) << t;
    EXPECT_NE(t.find(closedLine(p.cli), sending), std::string::npos) << t;
    NiCloseHandle(x);
  }
  {
    // Sending: the offer itself cannot be written.
    UdsPeer p;
    ASSERT_NO_FATAL_FAILURE(makeUdsPeer(p));
    uint16_t port = 0;
    NI_HDL x = -1;
    ASSERT_EQ(NiServerHandleForPort(&port, &x), 0);
    NiCloseHandle(p.srv);
    p.srv = -1;
    TraceCapture trace(2);
    NIERR rc = NiBufSendHandle(p.cli, x, 1000, 1);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, NIETIMEOUT);
    std::string t = trace.Text();
    size_t opened = t.find("handshake for hdl " + std::to_string(p.cli) + " = 1\n");
    ASSERT_NE(opened, std::string::npos) << t;
    EXPECT_NE(t.find(closedLine(p.cli), opened), std::string::npos) << t;
    NiCloseHandle(x);
  }
}

}  // namespace

// A buffered connection that fails after it was pending drops its partner's
// name from the host cache, also a name of 64 letters (the longest a host
// may have).
TEST(NiBufPending, FailedConnectionForgetsTheLongestPartnerName) {
  ASSERT_EQ(NiInit(), 0);
  const std::string host(NI_HOSTNAME_ROOM - 1, 'q');
  ASSERT_EQ(0, NiISetHBufEntry(2, host.c_str(), "127.0.0.1", 12, (unsigned)time(nullptr)));
  // A port that is bound and never listened to: every connect is refused.
  int closed = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(closed, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(closed, (sockaddr*)&sa, sizeof sa));
  socklen_t sl = sizeof sa;
  ASSERT_EQ(0, getsockname(closed, (sockaddr*)&sa, &sl));
  NI_HDL c = -1;
  NIERR rc = NiBufHandleForProto("127.0.0.1", std::to_string(ntohs(sa.sin_port)).c_str(), NI_PROTO_FAM_IPv4, 0, &c);
  if (rc != NIECONN_PENDING) {
    close(closed);
    GTEST_SKIP() << "the connection was not left pending: " << rc;
  }
  TraceCapture trace(2);
  EXPECT_EQ(NiBufCheckPendingConn(c, 2000), NIECONN_REFUSED);
  EXPECT_NE(trace.Text().find("hostname '" + host + "'"), std::string::npos) << trace.Text();
  EXPECT_EQ(NIEHOST_UNKNOWN, NiISetHostInvalid(host.c_str(), tf));
  NiCloseHandle(c);
  close(closed);
}
