// Traffic control: refused handles and parameters, thresholds reached
// before the check, due handles and what their callback does, and the
// list staying sound when listed handles are closed and their records
// reused.
#include <gtest/gtest.h>

#include <vector>

#include "nidg.h"
#include "nitc.h"

namespace {

NI_NODEADDR addr(const char* text) {
  NI_NODEADDR a;
  EXPECT_EQ(0, NiStrToAddr(&a, text));
  return a;
}

enum class Act { Nothing, Rearm, Close, DelOther };
struct Probe {
  int calls = 0;
  Act act = Act::Nothing;
  NI_HDL other = -1;
};

void onDue(NI_HDL hdl, void* user) {
  Probe* p = static_cast<Probe*>(user);
  ++p->calls;
  switch (p->act) {
    case Act::Nothing:
      break;
    case Act::Rearm: {
      NI_TC_PARAM q;
      NiTcInitParam(&q);
      q.checktime = 60;
      q.inOctets = 1000;
      q.callback = onDue;
      q.pUserData = user;
      EXPECT_EQ(0, NiTcAddHdl(hdl, &q));
      break;
    }
    case Act::Close:
      EXPECT_EQ(0, NiCloseHandle(hdl));
      break;
    case Act::DelOther:
      EXPECT_EQ(0, NiTcDelHdl(p->other));
      EXPECT_EQ(0, NiTcDelHdl(hdl));
      break;
  }
}

class Tc : public ::testing::Test {
 protected:
  void SetUp() override {
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    ASSERT_EQ(0, NiInit());
    niGlobParams.connLocal = 0;
    NI_NODEADDR lo = addr("127.0.0.1");
    port = 0;
    ASSERT_EQ(0, NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv4, 0, &lis));
  }
  void TearDown() override {
    niGlobParams.connLocal = 1;
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
  }
  // A connected client and its accepted counterpart.
  void pair(NI_HDL* client, NI_HDL* accepted) {
    NI_NODEADDR lo = addr("127.0.0.1");
    ASSERT_EQ(0, NiHandleForAddr(&lo, port, 5000, client));
    ASSERT_EQ(0, NiAcceptEx(lis, 5000, accepted, nullptr, nullptr));
  }
  NI_TC_PARAM param(Probe* p, uint64_t inOctets, uint32_t inMsgs = 0) {
    NI_TC_PARAM q;
    NiTcInitParam(&q);
    q.checktime = 60;
    q.inOctets = inOctets;
    q.inMsgs = inMsgs;
    q.callback = onDue;
    q.pUserData = p;
    return q;
  }
  // Makes the handle's check time lie in the past.
  static void makeDue(NI_HDL h) { NiIGetHdl(h)->mTcCheckTime = 0; }
  uint16_t port = 0;
  NI_HDL lis = -1;
};

TEST_F(Tc, RefusedParametersAndHandles) {
  NI_HDL cli = -1, acc = -1;
  pair(&cli, &acc);
  NI_HDL dg = -1;
  ASSERT_EQ(0, NiDgHdlCreate(&dg));
  Probe p;
  NI_TC_PARAM good = param(&p, 10);
  NI_TC_PARAM zeroTime = good;
  zeroTime.checktime = 0;
  NI_TC_PARAM noThreshold = good;
  noThreshold.inOctets = 0;
  NI_TC_PARAM noCallback = good;
  noCallback.callback = nullptr;
  struct Case {
    const char* what;
    NI_HDL hdl;
    NI_TC_PARAM* prm;
  } cases[] = {
      {"no parameter record", acc, nullptr},
      {"check time 0", acc, &zeroTime},
      {"no threshold", acc, &noThreshold},
      {"no callback", acc, &noCallback},
      {"connected client handle", cli, &good},
      {"listen handle", lis, &good},
      {"datagram handle", dg, &good},
      {"invalid handle", -1, &good},
  };
  for (const Case& k : cases) EXPECT_EQ(NIEINVAL, NiTcAddHdl(k.hdl, k.prm)) << k.what;
  EXPECT_EQ(NIEINVAL, NiTcDelHdl(acc));  // never added
  EXPECT_EQ(NIEINVAL, NiTcInitParam(nullptr));
  NI_TC_PARAM z;
  memset(&z, 0x5A, sizeof z);
  EXPECT_EQ(0, NiTcInitParam(&z));
  EXPECT_EQ(0, z.checktime);
  EXPECT_EQ(0u, z.inOctets + z.outOctets + z.inMsgs + z.outMsgs);
  EXPECT_EQ(nullptr, z.callback);
  EXPECT_EQ(nullptr, z.pUserData);
  EXPECT_EQ(0, NiTcAddHdl(acc, &good));
  EXPECT_EQ(0, NiTcAddHdl(acc, &good));  // update in place
  EXPECT_EQ(0, NiTcDelHdl(acc));
  EXPECT_EQ(NIEINVAL, NiTcDelHdl(acc));
}

TEST_F(Tc, ReachedThresholdsDropTheHandleWithoutCallback) {
  NI_HDL cli = -1, acc = -1;
  pair(&cli, &acc);
  Probe p;
  NI_TC_PARAM q = param(&p, 0, 2);  // two messages to be read
  ASSERT_EQ(0, NiTcAddHdl(acc, &q));
  unsigned char buf[16];
  unsigned n = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0, NiWrite(cli, "ping", 4, 5000, &n));
    ASSERT_EQ(0, NiRead(acc, buf, sizeof buf, 5000, &n));
  }
  // One message short: still pending, not yet due.
  NI_TC_PARAM more = param(&p, 0, 1);
  ASSERT_EQ(0, NiTcAddHdl(acc, &more));
  EXPECT_EQ(0, NiTcCheck());
  EXPECT_EQ(0, p.calls);
  ASSERT_EQ(0, NiWrite(cli, "ping", 4, 5000, &n));
  ASSERT_EQ(0, NiRead(acc, buf, sizeof buf, 5000, &n));
  makeDue(acc);
  EXPECT_EQ(0, NiTcCheck());
  EXPECT_EQ(0, p.calls);
  EXPECT_EQ(NIEINVAL, NiTcDelHdl(acc));  // the check took it out
}

// Thresholds near the top of the counters: the 32-bit message counters
// wrap between adding and checking, and a byte threshold beyond 2^64 stays
// at the top; a handle short of its traffic is due with its callback, one
// that had its traffic is dropped without it.
TEST_F(Tc, ThresholdsNearTheCounterTop) {
  struct Case {
    const char* what;
    uint32_t inMsgsAtAdd, inMsgs, inMsgsAtCheck;
    uint64_t inOctetsAtAdd, inOctets;
    bool due;
  } cases[] = {
      {"messages wrap, none read", 0xFFFFFFF0u, 100, 0xFFFFFFF0u, 0, 0, true},
      {"messages wrap, 99 read", 0xFFFFFFF0u, 100, 0x53, 0, 0, true},
      {"messages wrap, 100 read", 0xFFFFFFF0u, 100, 0x54, 0, 0, false},
      {"threshold wraps to 0", 0xFFFFFF9Cu, 100, 0xFFFFFF9Cu, 0, 0, true},
      {"all but one message", 5, UINT32_MAX, 3, 0, 0, true},
      {"bytes beyond the top", 0, 0, 0, UINT64_MAX - 10, 100, true},
  };
  for (const Case& k : cases) {
    NI_HDL cli = -1, acc = -1;
    pair(&cli, &acc);
    NITAB* h = NiIGetHdl(acc);
    h->mInMsgs = k.inMsgsAtAdd;
    h->mInOctets = k.inOctetsAtAdd;
    Probe p;
    NI_TC_PARAM q = param(&p, k.inOctets, k.inMsgs);
    ASSERT_EQ(0, NiTcAddHdl(acc, &q)) << k.what;
    EXPECT_EQ(0, NiTcCheck());
    EXPECT_EQ(0, p.calls) << k.what;
    EXPECT_EQ(1, h->mInTcList) << k.what << ": dropped before its time";
    h->mInMsgs = k.inMsgsAtCheck;
    makeDue(acc);
    EXPECT_EQ(0, NiTcCheck());
    EXPECT_EQ(k.due ? 1 : 0, p.calls) << k.what;
    EXPECT_EQ(0, h->mInTcList) << k.what;
    NiCloseHandle(acc);
    NiCloseHandle(cli);
  }
}

TEST_F(Tc, DueHandleAndWhatItsCallbackDoes) {
  struct Case {
    Act act;
    bool staysListed;
  } cases[] = {{Act::Nothing, false}, {Act::Rearm, true}, {Act::Close, false}};
  for (const Case& k : cases) {
    NI_HDL cli = -1, acc = -1;
    pair(&cli, &acc);
    Probe p;
    p.act = k.act;
    NI_TC_PARAM q = param(&p, 100);
    ASSERT_EQ(0, NiTcAddHdl(acc, &q));
    EXPECT_EQ(0, NiTcCheck());
    EXPECT_EQ(0, p.calls) << "not due yet";
    makeDue(acc);
    EXPECT_EQ(0, NiTcCheck());
    EXPECT_EQ(1, p.calls);
    EXPECT_EQ(0, NiTcCheck());  // re-armed ones are not due again
    EXPECT_EQ(1, p.calls);
    if (k.act == Act::Close) {
      EXPECT_EQ(nullptr, NiIGetHdl(acc));
    } else {
      EXPECT_EQ(k.staysListed ? 0 : NIEINVAL, NiTcDelHdl(acc)) << (int)k.act;
      NiCloseHandle(acc);
    }
    NiCloseHandle(cli);
  }
}

TEST_F(Tc, ClosedAndReusedRecordsKeepTheListSound) {
  constexpr int kPairs = 6;
  std::vector<NI_HDL> cli(kPairs), acc(kPairs);
  std::vector<Probe> probes(kPairs);
  for (int i = 0; i < kPairs; ++i) {
    pair(&cli[i], &acc[i]);
    NI_TC_PARAM q = param(&probes[i], 100);
    ASSERT_EQ(0, NiTcAddHdl(acc[i], &q));
  }
  // Close every other listed handle; new connections take their records.
  for (int i = 0; i < kPairs; i += 2) {
    EXPECT_EQ(0, NiCloseHandle(acc[i]));
    EXPECT_EQ(0, NiCloseHandle(cli[i]));
    pair(&cli[i], &acc[i]);
    probes[i] = Probe();
    NI_TC_PARAM q = param(&probes[i], 100);
    ASSERT_EQ(0, NiTcAddHdl(acc[i], &q));
  }
  // A callback that removes another listed handle as well as its own.
  probes[0].act = Act::DelOther;
  probes[0].other = acc[1];
  for (NI_HDL h : acc) makeDue(h);
  EXPECT_EQ(0, NiTcCheck());
  int called = 0;
  for (int i = 0; i < kPairs; ++i) called += probes[i].calls;
  // Every listed handle is called once, except the one removed by another
  // callback if that ran first.
  EXPECT_GE(called, kPairs - 1);
  EXPECT_LE(called, kPairs);
  for (int i = 0; i < kPairs; ++i) EXPECT_LE(probes[i].calls, 1) << i;
  // None of them stays listed (nothing re-armed).
  for (NI_HDL h : acc) EXPECT_EQ(NIEINVAL, NiTcDelHdl(h));
  EXPECT_EQ(0, NiTcCheck());
}

}  // namespace
