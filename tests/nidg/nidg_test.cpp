// Datagram handles: argument and state refusals, send / send-to /
// receive-from on loopback, the free-port search, and a multicast group
// joined and left on loopback inside a private network namespace.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "errrec.h"
#include "nidg.h"
#include "tracecapture.h"

namespace {

// EXPECT is used because ASSERT needs a void function. A text that does not parse marks the test
// as failed, but the caller still goes on with whatever is in the returned address.
NI_NODEADDR addr(const char* text) {
  NI_NODEADDR a;
  EXPECT_EQ(0, NiStrToAddr(&a, text)) << text;
  return a;
}

// Gives each test a freshly initialised library and puts the protocol setting back afterwards, so
// a test may change NI_USE_IP_PROTO without affecting the next one.
class Dg : public ::testing::Test {
 protected:
  void SetUp() override {
    while (niIsInitialized > 0) NiExit();
    // The loop above stops at any value that is not positive, so the assignment also brings a
    // negative count back to zero.
    niIsInitialized = 0;
    ASSERT_EQ(0, NiInit());
    // Read after NiInit, so the saved value is the one in force when the test body starts.
    savedProto = NI_USE_IP_PROTO;
  }
  void TearDown() override {
    // Restored before NiExit, so that the library shuts down under the same protocol setting it
    // was started with.
    NI_USE_IP_PROTO = savedProto;
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
  }
  // A datagram handle bound to 127.0.0.1 on an ephemeral port.
  NI_HDL bound(uint16_t* port) {
    NI_HDL h = -1;
    EXPECT_EQ(0, NiDgHdlCreate(&h));
    NI_NODEADDR lo = addr("127.0.0.1");
    *port = 0;
    // The port goes in and comes out: 0 asks for a free one, and the number chosen is written back
    // for the caller to send to.
    EXPECT_EQ(0, NiDgHdlBind3(h, &lo, port));
    EXPECT_NE(0, *port);
    return h;
  }
  unsigned savedProto = 0;
};

// Waits up to ms milliseconds for something to receive, so that a receive on a blocking handle
// after it cannot hang the test. A time-out, a failed poll and a handle without a socket all give
// false.
bool readable(NI_HDL h, int ms = 2000) {
  int fd = -1;
  if (NiHdlToSock(h, &fd) != 0) return false;
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Handle a receives throughout and b sends, first with an explicit address, then over a fixed
// peer. Each payload has its own text, so a lost or reordered datagram shows up in the comparison.
TEST_F(Dg, SendToAndConnectedSendCarrySenderAddress) {
  uint16_t pa = 0, pb = 0;
  NI_HDL a = bound(&pa), b = bound(&pb);
  NI_NODEADDR lo = addr("127.0.0.1");

  int sent = 0;
  ASSERT_EQ(0, NiDgHdlSendTo(b, &lo, pa, "first", 5, &sent));
  EXPECT_EQ(5, sent);
  ASSERT_TRUE(readable(a));
  char buf[64];
  NI_NODEADDR from;
  uint16_t fromPort = 0;
  int got = 0;
  ASSERT_EQ(0, NiDgHdlRecvFrom(a, &from, &fromPort, buf, sizeof buf, &got));
  EXPECT_EQ(5, got);
  EXPECT_EQ("first", std::string(buf, 5));
  EXPECT_EQ(0, memcmp(lo.addr, from.addr, 16));
  // The sender's port must be the one b was bound to, which shows that sending did not move b to
  // another port.
  EXPECT_EQ(pb, fromPort);

  // Plain send needs a fixed peer; a connected handle still sends to others.
  EXPECT_EQ(NIEINVAL, NiDgHdlSend(b, "x", 1, nullptr));
  ASSERT_EQ(0, NiDgHdlConnect(b, &lo, pa));
  ASSERT_EQ(0, NiDgHdlSend(b, "second", 6, &sent));
  EXPECT_EQ(6, sent);
  ASSERT_TRUE(readable(a));
  // Address and port may both be null when the caller does not care who sent the datagram.
  ASSERT_EQ(0, NiDgHdlRecvFrom(a, nullptr, nullptr, buf, sizeof buf, &got));
  EXPECT_EQ("second", std::string(buf, (size_t)got));
  // Datagram boundaries are kept: two sends, two receives, no framing.
  ASSERT_EQ(0, NiDgHdlSend(b, "ab", 2, nullptr));
  ASSERT_EQ(0, NiDgHdlSend(b, "cde", 3, nullptr));
  ASSERT_TRUE(readable(a));
  ASSERT_EQ(0, NiDgHdlRecvFrom(a, nullptr, nullptr, buf, sizeof buf, &got));
  EXPECT_EQ("ab", std::string(buf, (size_t)got));
  // No second readable() is needed: both datagrams were sent before the first one was taken.
  ASSERT_EQ(0, NiDgHdlRecvFrom(a, nullptr, nullptr, buf, sizeof buf, &got));
  EXPECT_EQ("cde", std::string(buf, (size_t)got));

  // Nothing waiting on a non-blocking handle is a time-out, not a hang.
  ASSERT_EQ(0, NiHdlSetBlockmode(a, 0));
  // The four datagrams sent so far have all been received, so the queue of a is empty here.
  EXPECT_EQ(NIETIMEOUT, NiDgHdlRecvFrom(a, nullptr, nullptr, buf, sizeof buf, &got));

  EXPECT_EQ(0, NiDgHdlClose(a));
  EXPECT_EQ(0, NiDgHdlClose(b));
  // The first close gave the handle up, so the same number is now refused like any invalid handle.
  EXPECT_EQ(NIEINVAL, NiDgHdlClose(a));
}

TEST_F(Dg, RefusalsLeaveTheHandleUnchanged) {
  uint16_t pa = 0;
  NI_HDL h = bound(&pa);
  NI_NODEADDR lo = addr("127.0.0.1");
  NI_NODEADDR grp = addr("239.1.2.3");
  NI_NODEADDR unicast = addr("10.0.0.1");
  NI_NODEADDR v6grp = addr("ff02::1");
  char buf[8];
  uint16_t port = 0;
  // Both names have exactly as many characters as the constant says, terminator not counted, so
  // they test the first length that must be refused.
  std::string longName(NI_MAX_SERVNAME_LEN, '1');
  std::string longHost(NI_MAX_HOSTNAME_LEN, 'h');
  struct Case {
    const char* what;
    NIERR got;
  } cases[] = {
      {"create into NULL", NiDgHdlCreate(nullptr)},
      {"bind without port", NiDgHdlBind3(h, &lo, nullptr)},
      {"bind name without service", NiDgHdlBindName(h, nullptr, nullptr)},
      {"bind name with long service", NiDgHdlBindName(h, nullptr, longName.c_str())},
      {"bind name with long host", NiDgHdlBindName(h, longHost.c_str(), "0")},
      {"connect without address", NiDgHdlConnect(h, nullptr, 1)},
      {"send without data", NiDgHdlSend(h, nullptr, 1, nullptr)},
      {"send unconnected", NiDgHdlSend(h, "x", 1, nullptr)},
      {"send-to without address", NiDgHdlSendTo(h, nullptr, 1, "x", 1, nullptr)},
      {"send-to without data", NiDgHdlSendTo(h, &lo, 1, nullptr, 1, nullptr)},
      {"receive without buffer", NiDgHdlRecvFrom(h, nullptr, nullptr, nullptr, 1, nullptr)},
      {"join without group", NiDgHdlJoinGroup(h, nullptr)},
      {"join unicast", NiDgHdlJoinGroup(h, &unicast)},
      {"leave unicast", NiDgHdlLeaveGroup(h, &unicast)},
      {"join IPv6 group on IPv4 socket", NiDgHdlJoinGroup(h, &v6grp)},
      {"invalid handle", NiDgHdlSendTo(-1, &lo, 1, "x", 1, nullptr)},
  };
  // The calls already ran, in the order listed, while the array was being filled. This loop only
  // compares the stored results, so one wrong result does not hide the others.
  for (const Case& k : cases) EXPECT_EQ(NIEINVAL, k.got) << k.what;
  (void)port;
  (void)buf;
  (void)grp;

  // A stream handle is no datagram handle.
  NI_HDL lis = -1;
  uint16_t lport = 0;
  ASSERT_EQ(0, NiServerHandleEx(&lo, &lport, NI_PROTO_FAM_IPv4, 0, &lis));
  EXPECT_EQ(NIEINVAL, NiDgHdlClose(lis));
  EXPECT_EQ(NIEINVAL, NiDgHdlJoinGroup(lis, &grp));
  EXPECT_EQ(NIEINVAL, NiDgHdlSendTo(lis, &lo, pa, "x", 1, nullptr));
  // The stream handle must have survived the datagram close above, otherwise this regular close
  // would fail.
  EXPECT_EQ(0, NiCloseHandle(lis));

  // Switching to IPv6 afterwards makes the IPv4 handle foreign to every call.
  NI_USE_IP_PROTO |= 4;
  EXPECT_EQ(NIEINVAL, NiDgHdlSendTo(h, &lo, pa, "x", 1, nullptr));
  EXPECT_EQ(NIEINVAL, NiDgHdlRecvFrom(h, nullptr, nullptr, buf, sizeof buf, nullptr));
  EXPECT_EQ(NIEINVAL, NiDgHdlJoinGroup(h, &grp));
  EXPECT_EQ(NIEINVAL, NiDgHdlClose(h));
  // Must come before h is used again: with the IPv6 bit still set, the send and the final close
  // would be refused as well.
  NI_USE_IP_PROTO = savedProto;

  // Still working after all refusals.
  ASSERT_EQ(0, NiDgHdlSendTo(h, &lo, pa, "ok", 2, nullptr));
  // The handle sent to its own port pa, so one datagram shows that sending, receiving and the
  // original binding all outlived the refused calls.
  ASSERT_TRUE(readable(h));
  int got = 0;
  char b2[8];
  ASSERT_EQ(0, NiDgHdlRecvFrom(h, nullptr, nullptr, b2, sizeof b2, &got));
  EXPECT_EQ("ok", std::string(b2, (size_t)got));
  EXPECT_EQ(0, NiDgHdlClose(h));
}

TEST_F(Dg, BindNameWithEmptyHostTakesTheAnyAddress) {
  NI_HDL h = -1;
  ASSERT_EQ(0, NiDgHdlCreate(&h));
  ASSERT_EQ(0, NiDgHdlBindName(h, "", "0"));
  NI_NODEADDR a;
  uint16_t port = 0;
  // Reads the bound address back from the handle; the host name is not wanted, hence the null
  // buffer of size 0.
  ASSERT_EQ(0, NiHdlGetName(h, &a, &port, nullptr, 0));
  EXPECT_EQ(0, memcmp(NI_ADDR_ANY_I4_INIT.addr, a.addr, 16));
  EXPECT_NE(0, port);
  EXPECT_EQ(0, NiDgHdlClose(h));
}

// An empty service is port 0: the system chooses the port, with any host
// form; nothing is refused and no record is left.
TEST_F(Dg, BindNameWithEmptyServiceTakesAPortOfTheSystem) {
  struct {
    const char* host;
    const char* addr;
  } const cases[] = {{nullptr, "0.0.0.0"}, {"", "0.0.0.0"}, {"127.0.0.1", "127.0.0.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host == nullptr ? "NULL" : c.host);
    NI_HDL h = -1;
    ASSERT_EQ(0, NiDgHdlCreate(&h));
    // The error record is cleared and the trace capture started after the create call, so both
    // checks below speak of the bind alone.
    ErrClear();
    TraceCapture trace(1);
    ASSERT_EQ(0, NiDgHdlBindName(h, c.host, ""));
    EXPECT_FALSE(ErrIsSet()) << ErrGetFld(ERR_FLD_DETAIL);
    EXPECT_EQ("", trace.Text());
    NI_NODEADDR a;
    uint16_t port = 0;
    ASSERT_EQ(0, NiHdlGetName(h, &a, &port, nullptr, 0));
    NI_NODEADDR want = addr(c.addr);
    EXPECT_EQ(0, memcmp(want.addr, a.addr, 16));
    EXPECT_NE(0, port);
    EXPECT_EQ(0, NiDgHdlClose(h));
  }
}

// The multicast time to live is one byte, -1 the system's default: values
// outside are refused and leave the socket's value as it was.
TEST_F(Dg, MulticastTtlInItsRange) {
  uint16_t port = 0;
  NI_HDL h = bound(&port);
  int fd = -1;
  ASSERT_EQ(0, NiHdlToSock(h, &fd));
  // Asks the system directly, not the library. The start value -5 matches no expected result, so a
  // failed getsockopt cannot pass for a correct one.
  auto sysTtl = [&] {
    int v = -5;
    socklen_t l = sizeof v;
    EXPECT_EQ(0, getsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &v, &l));
    return v;
  };
  // The rows share one socket and depend on their order: 9 is set just before the refused values,
  // so each of those must leave 9 behind. Cut down to one byte, 256 would become 0, 257 would
  // become 1 and -2 would become 254, so a missing range check would be noticed. The row with -1
  // expects 1, the system's default.
  struct {
    int hops;
    NIERR rc;
    int ttl;  // the socket's value afterwards
  } const cases[] = {{7, 0, 7},        {0, 0, 0},           {255, 0, 255},       {-1, 0, 1},
                     {9, 0, 9},        {256, NIEINVAL, 9},  {257, NIEINVAL, 9},  {-2, NIEINVAL, 9},
                     {INT_MAX, NIEINVAL, 9}, {INT_MIN, NIEINVAL, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hops);
    ErrClear();
    EXPECT_EQ(c.rc, NiSetIP_MulticastTTL(h, c.hops));
    EXPECT_EQ(c.ttl, sysTtl());
    if (c.rc != 0) {
      EXPECT_STREQ("NiSetIP_MulticastTTL: parameter invalid (hops < -1 || hops > 255)", ErrGetFld(ERR_FLD_DETAIL));
    }
  }
  // Here the hop count is valid and only the handle is wrong.
  EXPECT_EQ(NIEINVAL, NiSetIP_MulticastTTL(-2, 5));
  EXPECT_EQ(0, NiDgHdlClose(h));
}

// Runs the InNs tests of this binary inside a new user and network
// namespace whose loopback carries the multicast route.
TEST(DgNamespace, MulticastAndPortSearchOnPrivateLoopback) {
  if (getenv("NIDG_IN_NS") != nullptr) GTEST_SKIP() << "already inside";
  char self[PATH_MAX];
  // readlink does not terminate its result; the byte held back here takes the zero written below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // Tries the namespace with a command that does nothing, so a system that forbids it leads to a
  // skip, not a failure.
  if (system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user namespaces";
  // The -r option maps the user to root inside the namespace, which the two ip commands need, and
  // a new network namespace starts with its loopback down. Because of exec and the && chain, the
  // exit status is that of the test run or of the first step that failed. The time limit ends a
  // run that hangs.
  std::string cmd = std::string("timeout 60 unshare -rn sh -c 'ip link set lo up && "
                                "ip route add 224.0.0.0/4 dev lo && NIDG_IN_NS=1 exec \"") +
                    self + "\" --gtest_filter=InNs.*'";
  int st = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(0, WEXITSTATUS(st));
}

// Repeats the Dg setup, but only when the variable set by the command above is present; in an
// ordinary run of the binary these tests are skipped.
class InNs : public Dg {
 protected:
  void SetUp() override {
    if (getenv("NIDG_IN_NS") == nullptr) GTEST_SKIP() << "runs inside its own namespace only";
    Dg::SetUp();
  }
};

TEST_F(InNs, FreePortSearchStaysInRange) {
  NI_NODEADDR lo = addr("127.0.0.1");
  NI_HDL a = -1, b = -1;
  ASSERT_EQ(0, NiDgHdlCreate(&a));
  ASSERT_EQ(0, NiDgHdlCreate(&b));
  // 0xFFFF requests the library's own port search, unlike 0, which leaves the choice to the
  // system.
  uint16_t pa = 0xFFFF, pb = 0xFFFF;
  ASSERT_EQ(0, NiDgHdlBind3(a, &lo, &pa));
  ASSERT_EQ(0, NiDgHdlBind3(b, &lo, &pb));
  EXPECT_GE(pa, 10000);
  EXPECT_LE(pa, 65000);
  // The second search must end below the first port, so the two handles cannot share one. This
  // order can be relied on because no other program binds ports in the private namespace.
  EXPECT_LT(pb, pa);
  EXPECT_GE(pb, 10000);
  ASSERT_EQ(0, NiDgHdlSendTo(a, &lo, pb, "p", 1, nullptr));
  ASSERT_TRUE(readable(b));
  uint16_t from = 0;
  char c;
  int got = 0;
  ASSERT_EQ(0, NiDgHdlRecvFrom(b, nullptr, &from, &c, 1, &got));
  EXPECT_EQ(pa, from);
  EXPECT_EQ(0, NiDgHdlClose(a));
  EXPECT_EQ(0, NiDgHdlClose(b));
}

TEST_F(InNs, MulticastGroupIsHeardOnlyWhileJoined) {
  NI_NODEADDR any = addr("0.0.0.0");
  NI_NODEADDR lo = addr("127.0.0.1");
  NI_NODEADDR grp = addr("239.1.2.3");
  NI_HDL r = -1, s = -1;
  ASSERT_EQ(0, NiDgHdlCreate(&r));
  ASSERT_EQ(0, NiDgHdlCreate(&s));
  uint16_t port = 0;
  ASSERT_EQ(0, NiDgHdlBind3(r, &any, &port));
  ASSERT_EQ(0, NiDgHdlJoinGroup(r, &grp));
  char buf[32];
  int got = 0;
  // The sender was never bound; the system assigns it a port with this first send.
  ASSERT_EQ(0, NiDgHdlSendTo(s, &grp, port, "group", 5, nullptr));
  ASSERT_TRUE(readable(r));
  ASSERT_EQ(0, NiDgHdlRecvFrom(r, nullptr, nullptr, buf, sizeof buf, &got));
  EXPECT_EQ("group", std::string(buf, (size_t)got));

  // After leaving, a group datagram followed by a direct one: the direct one
  // is the first to arrive.
  ASSERT_EQ(0, NiDgHdlLeaveGroup(r, &grp));
  ASSERT_EQ(0, NiDgHdlSendTo(s, &grp, port, "late", 4, nullptr));
  ASSERT_EQ(0, NiDgHdlSendTo(s, &lo, port, "direct", 6, nullptr));
  ASSERT_TRUE(readable(r));
  ASSERT_EQ(0, NiDgHdlRecvFrom(r, nullptr, nullptr, buf, sizeof buf, &got));
  // Had the group datagram been delivered, it would stand first in the queue and be read here, so
  // its absence is shown without waiting for a time-out.
  EXPECT_EQ("direct", std::string(buf, (size_t)got));
  // Leaving twice is refused by the system.
  EXPECT_NE(0, NiDgHdlLeaveGroup(r, &grp));
  EXPECT_EQ(0, NiDgHdlClose(r));
  EXPECT_EQ(0, NiDgHdlClose(s));
}

}  // namespace

namespace {

// The stream close refuses datagram handles in both states; they stay open
// and working until NiDgHdlClose.
TEST_F(Dg, StreamCloseRefusesDatagramHandles) {
  // Only b gets connected, so the two handles cover the unconnected and the connected state.
  uint16_t pa = 0, pb = 0;
  NI_HDL a = bound(&pa), b = bound(&pb);
  NI_NODEADDR lo = addr("127.0.0.1");
  ASSERT_EQ(0, NiDgHdlConnect(b, &lo, pa));
  TraceCapture trc(1);
  for (NI_HDL h : {a, b}) {
    EXPECT_EQ(NIEINVAL, NiCloseHandle(h));
    EXPECT_EQ(NIEINVAL, NiCloseHandleKP(h));
  }
  std::string text = trc.Text();
  // The reason in the trace names the state of the handle: this text can only come from a, the
  // next one only from b.
  EXPECT_NE(std::string::npos, text.find("NiCloseHandle: parameter invalid (pHdl->mType == NI_DG_UNCONNECTED)"))
      << text;
  EXPECT_NE(std::string::npos, text.find("NiCloseHandleKP: parameter invalid (pHdl->mType == NI_DG_CONNECTED)"))
      << text;
  // Sending without an address also shows that b kept its peer through the refused closes.
  ASSERT_EQ(0, NiDgHdlSend(b, "alive", 5, nullptr));
  ASSERT_TRUE(readable(a));
  char buf[8];
  int got = 0;
  ASSERT_EQ(0, NiDgHdlRecvFrom(a, nullptr, nullptr, buf, sizeof buf, &got));
  EXPECT_EQ("alive", std::string(buf, (size_t)got));
  EXPECT_EQ(0, NiDgHdlClose(a));
  EXPECT_EQ(0, NiDgHdlClose(b));
}

}  // namespace
