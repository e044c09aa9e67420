// Socket layer when the allocator fails: select sets of every kind made,
// filled with loopback sockets, waited on and walked, once for every
// allocation with that allocation failing; the size the fall-back of
// SiGetMaxSockets names when it cannot allocate.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fdcount.h"
#include "mallocfail.h"
#include "sixxsel.h"
#include "tracecapture.h"

/* sysconf as the test wants it: without a limit for open files the socket
 * layer counts sockets itself. */
static bool g_noOpenMax = false;
extern "C" long __real_sysconf(int name);
extern "C" long __wrap_sysconf(int name) {
  if (g_noOpenMax && name == _SC_OPEN_MAX) return -1;
  return __real_sysconf(name);
}

namespace {

enum Kind { kPoll, kSelect, kSelNt };
const char* KindName(Kind k) { return k == kPoll ? "poll" : k == kSelect ? "select" : "select-nt"; }

SISEL_SPEC* Make(Kind k) {
  if (k == kPoll) return new (std::nothrow) SISEL_POLL();
  if (k == kSelect) return new (std::nothrow) SISEL_SELECT();
  return new (std::nothrow) SISEL_SEL_NT();
}

// One round: a set of 8 with a readable and a quiet socket. The first
// failure ends it with its code after the set is gone again.
int round(Kind kind, int readable, int quiet) {
  std::unique_ptr<SISEL_SPEC> set(Make(kind));
  if (!set) return SI_EMEMORY;
  int rc = set->Init(8);
  if (rc != SI_OK) return rc;
  int a = readable, b = quiet;
  if ((rc = set->Set(&a, SISEL::READ, nullptr, 0)) != SI_OK) return rc;
  if ((rc = set->Set(&b, SISEL::READ, nullptr, 0)) != SI_OK) return rc;
  int selected = 0;
  if ((rc = set->Select(1000, &selected)) != SI_OK) return rc;
  if (selected != 1) return -100;
  SI_UINT8 r = 0, p = 0, w = 0;
  int* sock = nullptr;
  if ((rc = set->Next(&r, &p, &w, &sock, nullptr)) != SI_OK) return rc;
  if (sock != &a || r != 1) return -101;
  if ((rc = set->Remove(&a, 1)) != SI_OK) return rc;
  return set->RemoveAll();
}

TEST(SiAllocFail, SelectSetsFailingEachAllocation) {
  if (!mallocfail::active) GTEST_SKIP() << "the allocator cannot be replaced under this sanitizer";
  int sv[2], quiet[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, quiet));
  ASSERT_EQ(1, write(sv[1], "x", 1));
  for (Kind kind : {kPoll, kSelect, kSelNt}) {
    SCOPED_TRACE(KindName(kind));
    ASSERT_EQ(SI_OK, round(kind, sv[0], quiet[0]));
    int fds = openFds();
    mallocfail::arm(0);
    ASSERT_EQ(SI_OK, round(kind, sv[0], quiet[0]));
    long total = mallocfail::seen();
    mallocfail::disarm();
    ASSERT_GT(total, 0);
    for (long at = 1; at <= total + 1; ++at) {
      mallocfail::arm(at);
      int rc = round(kind, sv[0], quiet[0]);
      mallocfail::disarm();
      EXPECT_TRUE(rc == SI_OK || rc == SI_EMEMORY) << "allocation " << at << " of " << total << ": " << rc;
      EXPECT_EQ(fds, openFds()) << "allocation " << at;
    }
  }
  for (int fd : {sv[0], sv[1], quiet[0], quiet[1]}) close(fd);
}

// The procedural front-end hands out a set or nothing.
TEST(SiAllocFail, NewSetFailingEachAllocation) {
  if (!mallocfail::active) GTEST_SKIP() << "the allocator cannot be replaced under this sanitizer";
  SISEL_IMPL* set = nullptr;
  mallocfail::arm(0);
  ASSERT_EQ(SI_OK, SiSelNewSet(&set, 16));
  long total = mallocfail::seen();
  mallocfail::disarm();
  ASSERT_EQ(SI_OK, SiSelDestroySet(&set));
  for (long at = 1; at <= total + 1; ++at) {
    set = reinterpret_cast<SISEL_IMPL*>(1);
    mallocfail::arm(at);
    int rc = SiSelNewSet(&set, 16);
    mallocfail::disarm();
    if (rc == SI_OK) {
      EXPECT_NE(nullptr, set);
      EXPECT_EQ(16u, SiSelGetMaxEntries(set));
      SiSelDestroySet(&set);
    } else {
      EXPECT_EQ(SI_EMEMORY, rc) << "allocation " << at;
      EXPECT_EQ(nullptr, set) << "allocation " << at;
    }
  }
}

// Without a limit from the system the socket layer counts sockets in an
// array; a count it cannot allocate is named in bytes beyond 32 bits.
TEST(SiAllocFail, MaxSocketsTextBeyondThirtyTwoBits) {
  if (!mallocfail::active) GTEST_SKIP() << "the allocator cannot be replaced under this sanitizer";
  g_noOpenMax = true;
  TraceCapture trace(1);
  // The same call with a small count first: what the trace allocates once
  // is there, and the array is the first allocation of the call (failed,
  // its size is never asked of the allocator).
  EXPECT_EQ(1, SiGetMaxSockets(1));
  mallocfail::arm(1);
  int n = SiGetMaxSockets(INT_MAX);
  bool hit = mallocfail::disarm();
  g_noOpenMax = false;
  EXPECT_TRUE(hit);
  EXPECT_EQ(-1, n);
  std::string t = trace.Text();
  EXPECT_NE(std::string::npos, t.find("SiGetMaxSockets: malloc failed for " +
                                      std::to_string((unsigned long)INT_MAX * sizeof(SI_SOCK)) + " bytes (" +
                                      std::to_string(INT_MAX) + ")"))
      << t;
  g_noOpenMax = true;
  EXPECT_EQ(3, SiGetMaxSockets(3));
  g_noOpenMax = false;
}

}  // namespace
