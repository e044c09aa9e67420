// Network interface when the allocator fails: a loopback driver (listen,
// connect, accept, write, read, a select set over the accepted handle, the
// host-name cache) and the library's initialisation, run once for every
// allocation they make with that allocation failing; the sizes the
// allocation-failure texts name, computed beyond 32 bits. Loopback only.
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "errrec.h"
#include "fdcount.h"
#include "mallocfail.h"
#include "niacc.h"
#include "nixxhs.h"
#include "nisel.h"
#include "nixxi.h"
#include "nixxpub.h"
#include "tracecapture.h"

namespace {

class NiAllocFail : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mallocfail::active) GTEST_SKIP() << "the allocator cannot be replaced under this sanitizer";
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    ErrClear();
  }
  void TearDown() override {
    mallocfail::disarm();
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    niGlobParams.connLocal = 1;
    ErrClear();
  }
};

int usedHandles() {
  if (nitab == nullptr) return 0;
  int n = 0;
  NiIWalkNitab([](NITAB*, void* arg) { ++*static_cast<int*>(arg); }, &n);
  return n;
}

bool noMemoryOrSuccess(NIERR rc) { return rc == 0 || rc == NIEINTERN; }

// One round of the driver; the first failure ends it with that code, after
// everything the round made is closed again.
NIERR drive() {
  NI_NODEADDR lo;
  NIERR rc;
  {
    mallocfail::Paused p;
    if (NiStrToAddr(&lo, "127.0.0.1") != 0) return -100;
  }
  NI_HDL lis = -1, cli = -1, acc = -1;
  NISEL* set = nullptr;
  uint16_t port = 0;
  auto done = [&](NIERR r) {
    if (set != nullptr) NiSelDestroySet(&set);
    if (acc != -1) NiCloseHandle(acc);
    if (cli != -1) NiCloseHandle(cli);
    if (lis != -1) NiCloseHandle(lis);
    return r;
  };
  if ((rc = NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv4, 0, &lis)) != 0) return done(rc);
  if ((rc = NiHandleForAddr(&lo, port, 5000, &cli)) != 0) return done(rc);
  NI_NODEADDR peer;
  uint16_t peerPort = 0;
  if ((rc = NiAcceptEx(lis, 5000, &acc, &peer, &peerPort)) != 0) return done(rc);
  unsigned n = 0;
  if ((rc = NiWrite(cli, "hello", 5, 5000, &n)) != 0) return done(rc);
  if ((rc = NiSelNewSet2(&set, 16)) != 0) return done(rc);
  if ((rc = NiSelSet(set, acc, NI_READ, nullptr)) != 0) return done(rc);
  if ((rc = NiSelSelect(set, 5000)) != 0) return done(rc);
  SI_UINT8 r = 0, w = 0, c = 0;
  if (NiSelNext(set, &r, &w, &c, nullptr) != acc || r != 1) return done(-101);
  unsigned char buf[16];
  if ((rc = NiRead(acc, buf, sizeof buf, 5000, &n)) != 0) return done(rc);
  if (n != 5 || memcmp(buf, "hello", 5) != 0) return done(-102);
  // The C library's resolver answers some failures of its own allocator
  // with "name not known" (EAI_NONAME, errno 0): the lookup passes that on.
  rc = NiHostToAddr("localhost", &peer);
  if (rc == NIEHOST_UNKNOWN && mallocfail::t_hit) rc = NIEINTERN;
  if (rc != 0) return done(rc);
  char name[NI_MAX_HOSTNAME_LEN];
  if ((rc = NiAddrToHost2(&lo, name, sizeof name)) != 0) return done(rc);
  char dump[8192];
  int len = (int)sizeof dump;
  char complete = 0;
  if ((rc = NiHBufPrintBuf(dump, &len, &complete)) != 0) return done(rc);
  return done(0);
}

// A round is the library's initialisation, the driver on a cold host
// buffer and the release.
NIERR initDriveExit() {
  NIERR rc = NiInit();
  if (rc != 0) return rc;
  niGlobParams.connLocal = 0;  // the IP path, not the Unix-domain socket
  rc = drive();
  NiExit();
  niGlobParams.connLocal = 1;
  return rc;
}

TEST_F(NiAllocFail, LoopbackDriverFailingEachAllocation) {
  ASSERT_EQ(0, initDriveExit());  // warms the C library's own caches
  int fds = openFds();
  mallocfail::arm(0);
  ASSERT_EQ(0, initDriveExit());
  long total = mallocfail::seen();
  mallocfail::disarm();
  ASSERT_GT(total, 10);
  for (long at = 1; at <= total + 1; ++at) {
    mallocfail::arm(at);
    NIERR rc = initDriveExit();
    mallocfail::disarm();
    EXPECT_TRUE(noMemoryOrSuccess(rc)) << "allocation " << at << " of " << total << ": " << rc;
    EXPECT_EQ(0, niIsInitialized) << "allocation " << at;
    EXPECT_EQ(nullptr, nitab) << "allocation " << at;
    EXPECT_EQ(fds, openFds()) << "allocation " << at;
  }
  // With the library kept: the handle table holds nothing half-made.
  ASSERT_EQ(0, NiInit());
  niGlobParams.connLocal = 0;
  ASSERT_EQ(0, drive());
  mallocfail::arm(0);
  ASSERT_EQ(0, drive());
  total = mallocfail::seen();
  mallocfail::disarm();
  for (long at = 1; at <= total + 1; ++at) {
    mallocfail::arm(at);
    NIERR rc = drive();
    mallocfail::disarm();
    EXPECT_TRUE(noMemoryOrSuccess(rc)) << "allocation " << at << " of " << total << ": " << rc;
    EXPECT_EQ(0, usedHandles()) << "allocation " << at;
    EXPECT_EQ(fds, openFds()) << "allocation " << at;
  }
  EXPECT_EQ(0, drive());
}

TEST_F(NiAllocFail, InitialisationFailingEachAllocation) {
  int fds = openFds();
  mallocfail::arm(0);
  ASSERT_EQ(0, NiInit());
  long total = mallocfail::seen();
  mallocfail::disarm();
  ASSERT_GT(total, 3);
  ASSERT_EQ(0, NiExit());
  for (long at = 1; at <= total + 1; ++at) {
    mallocfail::arm(at);
    NIERR rc = NiInit();
    mallocfail::disarm();
    EXPECT_TRUE(noMemoryOrSuccess(rc)) << "allocation " << at << " of " << total << ": " << rc;
    if (rc == 0) {
      EXPECT_EQ(1, niIsInitialized);
      EXPECT_EQ(0, NiExit());
    } else {
      EXPECT_EQ(0, niIsInitialized) << "allocation " << at;
    }
    EXPECT_EQ(nullptr, nitab) << "allocation " << at;
    EXPECT_EQ(fds, openFds()) << "allocation " << at;
  }
  ASSERT_EQ(0, NiInit());
  uint16_t port = 0;
  NI_HDL h = -1;
  EXPECT_EQ(0, NiServerHandleForPort(&port, &h));
  NiCloseHandle(h);
}

// A raw client connection by host and service text with each allocation
// failing in turn: it is made, or the internal error comes with errno
// ENOMEM, so that a caller can tell memory from other internal failures.
TEST_F(NiAllocFail, RawConnectTellsMemory) {
  ASSERT_EQ(0, NiInit());
  niGlobParams.connLocal = 0;
  NI_NODEADDR lo;
  ASSERT_EQ(0, NiStrToAddr(&lo, "127.0.0.1"));
  uint16_t port = 0;
  NI_HDL lis = -1;
  ASSERT_EQ(0, NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv4, 0, &lis));
  const std::string service = std::to_string(port);
  int fds = openFds();
  auto connect = [&](long at, int* err) {
    NI_HDL h = -1;
    mallocfail::arm(at);
    errno = 0;
    NIERR rc = NiRawHandle("127.0.0.1", service.c_str(), 5000, &h);
    *err = errno;
    mallocfail::disarm();
    if (h != -1) {
      NI_HDL acc = -1;
      NI_NODEADDR peer;
      uint16_t peerPort = 0;
      EXPECT_EQ(0, NiAcceptEx(lis, 5000, &acc, &peer, &peerPort));
      NiCloseHandle(acc);
      NiCloseHandle(h);
    }
    return rc;
  };
  int err = 0;
  ASSERT_EQ(0, connect(0, &err));
  long total = mallocfail::seen();
  long memory = 0;
  for (long at = 1; at <= total + 1; ++at) {
    NIERR rc = connect(at, &err);
    EXPECT_TRUE(rc == 0 || (rc == NIEINTERN && err == ENOMEM))
        << "allocation " << at << " of " << total << ": " << rc << " errno " << err;
    memory += rc != 0;
    EXPECT_EQ(1, usedHandles()) << "allocation " << at;
    EXPECT_EQ(fds, openFds()) << "allocation " << at;
  }
  EXPECT_GT(memory, 0) << "no allocation of the connect failed it";
  NiCloseHandle(lis);
}

// Sizes beyond INT_MAX are named as they are, never as a wrapped int.
TEST_F(NiAllocFail, TextsNameSizesBeyondThirtyTwoBits) {
  ASSERT_EQ(0, NiInit());
  struct Case {
    const char* what;
    std::function<void()> small;
    std::function<NIERR()> large;
    NIERR rc;
    std::string text;
  } cases[] = {
      {"NiGetMaxSockets", [] { NiGetMaxSockets(1); }, [] { return (NIERR)NiGetMaxSockets(INT_MAX); }, -1,
       "NiGetMaxSockets: malloc failed for 34359738352 bytes"},
      {"NiAlInit", [] { NiAlInit(10, 1, 1, 1); NiAlRelease(); }, [] { return NiAlInit(INT_MAX, 1, 1, 1); },
       NIEINTERN, "NiAlInit: malloc failed for 51539607528 bytes"},
      {"host table", [] { free(NiHSAllocTable(1, 48, "host buf", "nixxhl", 1, "NiHLInit")); },
       [] {
         void* t = NiHSAllocTable(0xFFFFFFFFu, 48, "host buf", "nixxhl", 1, "NiHLInit");
         free(t);
         return t == nullptr ? NIEINTERN : 0;
       },
       NIEINTERN, "NiHLInit: malloc failed for 206158430160 bytes"},
  };
  for (const Case& k : cases) {
    ErrClear();
    TraceCapture trace(1);
    // The same call with a small size first: what the trace and the error
    // record allocate once is there, and the large allocation is the first
    // one of the call (failed, it is never asked of the allocator).
    k.small();
    mallocfail::arm(1);
    NIERR rc = k.large();
    EXPECT_TRUE(mallocfail::disarm()) << k.what;
    EXPECT_EQ(k.rc, rc) << k.what;
    EXPECT_EQ(k.text, std::string(ErrGetFld(ERR_FLD_DETAIL)).substr(0, k.text.size())) << k.what;
    EXPECT_NE(std::string::npos, trace.Text().find(k.text)) << k.what << "\n" << trace.Text();
    EXPECT_EQ(std::string::npos, trace.Text().find("for -")) << k.what << "\n" << trace.Text();
  }
}

// The host buffer's dump allocates nothing: it answers for every
// allocation failing before it, and no exception leaves the call.
TEST_F(NiAllocFail, HostBufferDumpNeedsNoMemory) {
  ASSERT_EQ(0, NiInit());
  NI_NODEADDR a;
  ASSERT_EQ(0, NiHostToAddr("localhost", &a));
  char dump[8192];
  int len = (int)sizeof dump;
  char complete = 0;
  mallocfail::arm(0);
  ASSERT_EQ(0, NiHBufPrintBuf(dump, &len, &complete));
  long total = mallocfail::seen();
  mallocfail::disarm();
  EXPECT_EQ(1, complete);
  EXPECT_NE(nullptr, strstr(dump, "#   status  t address")) << dump;
  EXPECT_NE(nullptr, strstr(dump, "#   status  port        service")) << dump;
  for (long at = 1; at <= total + 1; ++at) {
    len = (int)sizeof dump;
    mallocfail::arm(at);
    NIERR rc = NiHBufPrintBuf(dump, &len, &complete);
    mallocfail::disarm();
    EXPECT_TRUE(noMemoryOrSuccess(rc)) << "allocation " << at;
  }
}

}  // namespace
