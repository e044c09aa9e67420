// Accept list and per-peer trace: refusals, the per-peer trace ranges on
// real accepts over loopback, and (inside a private network namespace with
// a second namespace as the peer host) the connection limits per peer
// class, invaders, a full list and the reuse of friendly slots.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "niacc.h"
#include "tracecapture.h"

namespace {

NI_NODEADDR addr(const char* text) {
  NI_NODEADDR a;
  EXPECT_EQ(0, NiStrToAddr(&a, text)) << text;
  return a;
}

NI_NODEADDR mask(int bits) {
  NI_NODEADDR m{};
  for (int i = 0; i < 96 + bits; ++i) m.addr[i / 8] |= (unsigned char)(0x80 >> (i % 8));
  return m;
}

struct Entry {
  std::string addr;
  int type;
  int count;
  bool operator==(const Entry& o) const { return addr == o.addr && type == o.type && count == o.count; }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.addr << " t" << e.type << " n" << e.count << "}";
}

std::vector<Entry> alList() {
  NI_NODEADDR* addrs = nullptr;
  uint8_t* types = nullptr;
  uint16_t* counts = nullptr;
  int n = -1;
  EXPECT_EQ(0, NiAlGetList(&addrs, &types, &counts, &n));
  std::vector<Entry> out;
  for (int i = 0; i < n; ++i) {
    char t[NI_NODEADDR_STR_LEN];
    NiAddrToStr(&addrs[i], t, sizeof t);
    out.push_back({t, types[i], counts[i]});
  }
  free(addrs);
  free(types);
  free(counts);
  return out;
}

// Clears the whole per-peer trace list (a mask of zeros covers everything).
void clearPeerTrace() {
  NI_NODEADDR any{}, none{};
  NiClearTraceForPeer(&any, &none);
}

class Acc : public ::testing::Test {
 protected:
  void SetUp() override {
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    ASSERT_EQ(0, NiInit());
    clearPeerTrace();
  }
  void TearDown() override {
    clearPeerTrace();
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    for (int fd : clients)
      if (fd >= 0) close(fd);
  }
  // Listens on `where` (any port).
  void listenOn(const char* where) {
    NI_NODEADDR a = addr(where);
    port = 0;
    ASSERT_EQ(0, NiServerHandleEx(&a, &port, NI_PROTO_FAM_IPv4, 0, &lis));
  }
  // Connects a raw socket from src (created in the namespace netnsFd when
  // given) to dst:port and accepts it; the accept result, the handle in *h.
  NIERR connectFrom(const char* src, const char* dst, NI_HDL* h, int netnsFd = -1) {
    int self = -1;
    if (netnsFd >= 0) {
      self = open("/proc/self/ns/net", O_RDONLY);
      EXPECT_EQ(0, setns(netnsFd, CLONE_NEWNET));
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (netnsFd >= 0) {
      EXPECT_EQ(0, setns(self, CLONE_NEWNET));
      close(self);
    }
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, src, &me.sin_addr);
    EXPECT_EQ(0, bind(fd, (sockaddr*)&me, sizeof me)) << src;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, dst, &to.sin_addr);
    EXPECT_EQ(0, connect(fd, (sockaddr*)&to, sizeof to)) << src << " -> " << dst;
    clients.push_back(fd);
    *h = -1;
    return NiAcceptEx(lis, 5000, h, nullptr, nullptr);
  }
  // 1 when the last client's connection was closed by the server.
  bool lastClientClosed() {
    pollfd p = {clients.back(), POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return false;
    char c;
    return recv(clients.back(), &c, 1, MSG_DONTWAIT) <= 0;
  }
  uint16_t port = 0;
  NI_HDL lis = -1;
  std::vector<int> clients;
};

TEST_F(Acc, RefusalsInOrder) {
  NI_NODEADDR lo = addr("127.0.0.1");
  NI_NODEADDR far = addr("192.0.2.7");
  NI_NODEADDR* a = nullptr;
  uint8_t* t = nullptr;
  int n = 0;
  struct Case {
    const char* what;
    NIERR got;
    NIERR want;
  } before[] = {
      {"release without list", NiAlRelease(), NIECALL},
      {"list without list", NiAlGetList(&a, &t, nullptr, &n), NIECALL},
      {"change without list", NiAlChangeType(&far, NI_AL_TYPE_FRIENDLY, 1), NIECALL},
      {"size 9", NiAlInit(9, 1, 1, 1), NIEINVAL},
      {"unknown 0", NiAlInit(10, 0, 1, 1), NIEINVAL},
      {"friendly 0", NiAlInit(10, 1, 0, 1), NIEINVAL},
      {"suspicious 0", NiAlInit(10, 1, 1, 0), NIEINVAL},
      {"suspicious above unknown", NiAlInit(10, 1, 2, 2), NIEINVAL},
      {"unknown above friendly", NiAlInit(10, 3, 2, 1), NIEINVAL},
  };
  for (const Case& k : before) EXPECT_EQ(k.want, k.got) << k.what;
  TraceCapture trc(1);
  ASSERT_EQ(0, NiAlInit(10, 2, 3, 1));
  EXPECT_NE(std::string::npos, trc.Text().find("accept list initialized (size=10; max conns: 2/3/1)"));
  listenOn("127.0.0.1");
  Case after[] = {
      {"second init", NiAlInit(10, 2, 3, 1), NIECALL},
      {"list without addresses", NiAlGetList(nullptr, &t, nullptr, &n), NIEINVAL},
      {"list without types", NiAlGetList(&a, nullptr, nullptr, &n), NIEINVAL},
      {"list without size", NiAlGetList(&a, &t, nullptr, nullptr), NIEINVAL},
      {"change NULL address", NiAlChangeType(nullptr, NI_AL_TYPE_FRIENDLY, 1), NIEINVAL},
      {"change local address", NiAlChangeType(&lo, NI_AL_TYPE_FRIENDLY, 1), NIEINVAL},
      {"change to unknown", NiAlChangeType(&far, NI_AL_TYPE_UNKNOWN, 1), NIEINVAL},
      {"change to 5", NiAlChangeType(&far, 5, 1), NIEINVAL},
      {"change invalid handle", NiAlChangeType(4242, NI_AL_TYPE_FRIENDLY), NIEINVAL},
      {"change listen handle", NiAlChangeType(lis, NI_AL_TYPE_FRIENDLY), NIEINVAL},
  };
  for (const Case& k : after) EXPECT_EQ(k.want, k.got) << k.what;
  // Without create an unknown address makes no entry; with create it does.
  EXPECT_EQ(0, NiAlChangeType(&far, NI_AL_TYPE_SUSPICIOUS, 0));
  EXPECT_TRUE(alList().empty());
  EXPECT_EQ(0, NiAlChangeType(&far, NI_AL_TYPE_SUSPICIOUS, 1));
  EXPECT_EQ((std::vector<Entry>{{"192.0.2.7", NI_AL_TYPE_SUSPICIOUS, 0}}), alList());
  EXPECT_EQ(0, NiAlRelease());
  EXPECT_EQ(NIECALL, NiAlRelease());
  // Library exit frees the list as well.
  ASSERT_EQ(0, NiAlInit(10, 1, 1, 1));
  while (niIsInitialized > 0) NiExit();
  niIsInitialized = 0;
  EXPECT_EQ(NIECALL, NiAlRelease());
}

TEST_F(Acc, LocalPeersAreNeverCountedNorRejected) {
  ASSERT_EQ(0, NiAlInit(10, 1, 1, 1));
  listenOn("0.0.0.0");
  std::vector<NI_HDL> hs;
  for (const char* src : {"127.0.0.1", "127.0.0.2", "127.0.0.2", "127.0.0.3"}) {
    NI_HDL h = -1;
    ASSERT_EQ(0, connectFrom(src, "127.0.0.1", &h)) << src;
    EXPECT_EQ(0, NiIGetHdl(h)->mAlCounted);
    hs.push_back(h);
  }
  EXPECT_TRUE(alList().empty());
  // A handle that holds no count: changing its type does nothing.
  EXPECT_EQ(0, NiAlChangeType(hs[0], NI_AL_TYPE_INVADER));
  EXPECT_TRUE(alList().empty());
  NI_HDL h = -1;
  EXPECT_EQ(0, connectFrom("127.0.0.1", "127.0.0.1", &h));
}

TEST_F(Acc, PeerTraceRanges) {
  NI_NODEADDR l2 = addr("127.0.0.2");
  struct Case {
    const char* what;
    NIERR got;
    NIERR want;
  } refused[] = {
      {"set NULL", NiSetTraceForPeer(nullptr, nullptr), NIEINVAL},
      {"clear NULL", NiClearTraceForPeer(nullptr, nullptr), NIEINVAL},
      {"clear empty list", NiClearTraceForPeer(&l2, nullptr), NIEINVAL},
  };
  for (const Case& k : refused) EXPECT_EQ(k.want, k.got) << k.what;
  NI_NODEADDR list[8], masks[8];
  int found = -1;
  EXPECT_EQ(NIEINVAL, NiGetTraceForPeerList(nullptr, masks, 8, &found));
  EXPECT_EQ(NIEINVAL, NiGetTraceForPeerList(list, nullptr, 8, &found));
  EXPECT_EQ(NIEINVAL, NiGetTraceForPeerList(list, masks, 8, nullptr));

  // Five ranges; the address is stored masked. A sixth does not fit.
  NI_NODEADDR r1 = addr("10.1.2.3"), r2 = addr("10.1.9.9"), r3 = addr("10.0.0.0"), r4 = addr("127.0.0.2"),
              r5 = addr("192.0.2.1");
  ASSERT_EQ(0, NiSetTraceForPeer(&r1, nullptr));
  NI_NODEADDR m32 = mask(32), m4 = mask(4), m8 = mask(8);
  ASSERT_EQ(0, NiSetTraceForPeer(&r2, &m32));
  ASSERT_EQ(0, NiSetTraceForPeer(&r3, &m4));
  ASSERT_EQ(0, NiSetTraceForPeer(&r4, nullptr));
  ASSERT_EQ(0, NiSetTraceForPeer(&r5, &m8));
  EXPECT_EQ(NIETOO_SMALL, NiSetTraceForPeer(&r5, nullptr));
  ASSERT_EQ(0, NiGetTraceForPeerList(list, masks, 2, &found));
  EXPECT_EQ(5, found);
  ASSERT_EQ(0, NiGetTraceForPeerList(list, masks, 8, &found));
  char t[NI_ADDRMASK_STR_LEN];
  NiAddrMaskToStr(&list[4], &masks[4], t, sizeof t);
  EXPECT_STREQ("192.0.0.0/8", t);

  // A /8 range takes the /32 entries inside it, not the /4 that holds it.
  NI_NODEADDR ten = addr("10.0.0.0");
  ASSERT_EQ(0, NiClearTraceForPeer(&ten, &m8));
  ASSERT_EQ(0, NiGetTraceForPeerList(list, masks, 8, &found));
  ASSERT_EQ(3, found);
  std::vector<std::string> left;
  for (int i = 0; i < found; ++i) {
    NiAddrMaskToStr(&list[i], &masks[i], t, sizeof t);
    left.push_back(t);
  }
  EXPECT_EQ((std::vector<std::string>{"0.0.0.0/4", "127.0.0.2/32", "192.0.0.0/8"}), left);

  // Accepts: a peer inside a range is traced, others are not.
  listenOn("0.0.0.0");
  TraceCapture trc(1);
  NI_HDL h2 = -1, h1 = -1;
  ASSERT_EQ(0, connectFrom("127.0.0.2", "127.0.0.1", &h2));
  ASSERT_EQ(0, connectFrom("127.0.0.1", "127.0.0.1", &h1));
  EXPECT_EQ(1, NiHdlGetTrace(h2));
  EXPECT_EQ(0, NiHdlGetTrace(h1));
  EXPECT_NE(std::string::npos,
            trc.Text().find("peer of hdl " + std::to_string(h2) + " matches trace mask 127.0.0.2/32"))
      << trc.Text();
}

// ---------------------------------------------------------------------
// Peers on another host: a second network namespace joined by a veth
// pair, whose addresses are not local to the accepting side.

TEST(AccNamespace, PeerClassesOnAPrivateLink) {
  if (getenv("NIACC_IN_NS") != nullptr) GTEST_SKIP() << "already inside";
  if (system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user namespaces";
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string script =
      "ip link set lo up || exit 90\n"
      "unshare -n sleep 100 &\n"
      "P=$!\n"
      "i=0\n"
      "while [ \"$(readlink /proc/$P/ns/net)\" = \"$(readlink /proc/self/ns/net)\" ] && [ $i -lt 200 ]; do\n"
      "  sleep 0.05; i=$((i+1)); done\n"
      "ip link add zacc0 type veth peer name zacc1 netns $P || exit 91\n"
      "ip addr add 10.77.0.1/24 dev zacc0 && ip link set zacc0 up || exit 92\n"
      "nsenter -t $P -n sh -c 'ip link set lo up && for i in $(seq 2 13); do ip addr add 10.77.0.$i/24 dev "
      "zacc1 || exit 1; done && ip link set zacc1 up' || exit 93\n"
      "NIACC_IN_NS=1 NIACC_PEER_PID=$P \"$0\" --gtest_filter='InNs.*'\n"
      "rc=$?\n"
      "kill $P\n"
      "exit $rc\n";
  std::string cmd = "timeout 120 unshare -rn sh -c '";
  for (char c : script) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
  cmd += std::string("' \"") + self + "\"";
  int st = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(0, WEXITSTATUS(st));
}

class InNs : public Acc {
 protected:
  void SetUp() override {
    if (getenv("NIACC_IN_NS") == nullptr) GTEST_SKIP() << "runs inside its own namespace only";
    Acc::SetUp();
    std::string path = std::string("/proc/") + getenv("NIACC_PEER_PID") + "/ns/net";
    peerNs = open(path.c_str(), O_RDONLY);
    ASSERT_GE(peerNs, 0) << path;
    listenOn("10.77.0.1");
  }
  void TearDown() override {
    if (peerNs >= 0) close(peerNs);
    Acc::TearDown();
  }
  NIERR from(const char* src, NI_HDL* h) { return connectFrom(src, "10.77.0.1", h, peerNs); }
  int peerNs = -1;
};

TEST_F(InNs, LimitsPerPeerClass) {
  ASSERT_EQ(0, NiAlInit(10, 2, 3, 1));
  NI_HDL a1, a2, a3, a4;
  ASSERT_EQ(0, from("10.77.0.2", &a1));
  ASSERT_EQ(0, from("10.77.0.2", &a2));
  EXPECT_EQ(1, NiIGetHdl(a1)->mAlCounted);
  EXPECT_EQ((std::vector<Entry>{{"10.77.0.2", NI_AL_TYPE_UNKNOWN, 2}}), alList());
  // The third connection of an unknown peer is closed at once.
  TraceCapture trc(2);
  EXPECT_EQ(NIETIMEOUT, from("10.77.0.2", &a3));
  EXPECT_EQ(-1, a3);
  EXPECT_TRUE(lastClientClosed());
  EXPECT_NE(std::string::npos, trc.Text().find("connection rejected (unknown peer 10.77.0.2; max=2)"))
      << trc.Text();
  // Closing one of the others admits a new one.
  ASSERT_EQ(0, NiCloseHandle(a2));
  EXPECT_EQ(1, alList()[0].count);
  ASSERT_EQ(0, from("10.77.0.2", &a3));
  EXPECT_EQ(2, alList()[0].count);

  // Friendly peers get three, suspicious ones one.
  NI_NODEADDR f = addr("10.77.0.3"), s = addr("10.77.0.4");
  ASSERT_EQ(0, NiAlChangeType(&f, NI_AL_TYPE_FRIENDLY, 1));
  ASSERT_EQ(0, NiAlChangeType(&s, NI_AL_TYPE_SUSPICIOUS, 1));
  std::vector<NI_HDL> friends(3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, from("10.77.0.3", &friends[i])) << i;
  EXPECT_EQ(NIETIMEOUT, from("10.77.0.3", &a4));
  ASSERT_EQ(0, from("10.77.0.4", &a4));
  EXPECT_EQ(NIETIMEOUT, from("10.77.0.4", &a4));
  EXPECT_EQ((std::vector<Entry>{{"10.77.0.2", NI_AL_TYPE_UNKNOWN, 2},
                                {"10.77.0.3", NI_AL_TYPE_FRIENDLY, 3},
                                {"10.77.0.4", NI_AL_TYPE_SUSPICIOUS, 1}}),
            alList());

  // An invader by one of its handles: that handle gives its count back,
  // its open connections stay, new ones are turned away.
  ASSERT_EQ(0, NiAlChangeType(a1, NI_AL_TYPE_INVADER));
  EXPECT_EQ(0, NiIGetHdl(a1)->mAlCounted);
  EXPECT_EQ((Entry{"10.77.0.2", NI_AL_TYPE_INVADER, 1}), alList()[0]);
  EXPECT_EQ(NIETIMEOUT, from("10.77.0.2", &a4));
  EXPECT_TRUE(lastClientClosed());
  unsigned int w = 0;
  EXPECT_EQ(0, NiRawWrite(a1, "still", 5, 1000, &w));
  EXPECT_EQ(0, NiRawWrite(a3, "open", 4, 1000, &w));
  // Closing a handle whose count was given back leaves the entry alone.
  ASSERT_EQ(0, NiCloseHandle(a1));
  EXPECT_EQ(1, alList()[0].count);
  ASSERT_EQ(0, NiCloseHandle(a3));
  EXPECT_EQ(0, alList()[0].count);

  // A new list starts from zero: handles counted in the old one do not
  // lower the new counts when they close.
  ASSERT_EQ(0, NiAlRelease());
  ASSERT_EQ(0, NiAlInit(10, 2, 3, 1));
  ASSERT_EQ(0, from("10.77.0.3", &a4));
  ASSERT_EQ(0, NiCloseHandle(friends[0]));
  ASSERT_EQ(0, NiCloseHandle(friends[1]));
  EXPECT_EQ((std::vector<Entry>{{"10.77.0.3", NI_AL_TYPE_UNKNOWN, 1}}), alList());
}

TEST_F(InNs, FullListAcceptsWithoutCountingAndReusesFriendlySlots) {
  ASSERT_EQ(0, NiAlInit(10, 1, 1, 1));
  std::vector<NI_HDL> hs;
  TraceCapture trc(1);
  for (int i = 2; i <= 11; ++i) {
    NI_HDL h;
    std::string src = "10.77.0." + std::to_string(i);
    ASSERT_EQ(0, from(src.c_str(), &h)) << src;
    hs.push_back(h);
  }
  EXPECT_NE(std::string::npos, trc.Text().find("last free accept list entry in use (9)")) << trc.Text();
  EXPECT_EQ(10u, alList().size());
  // A new peer on a full list: accepted twice over a limit of 1, never counted.
  NI_HDL x1, x2;
  ASSERT_EQ(0, from("10.77.0.12", &x1));
  ASSERT_EQ(0, from("10.77.0.12", &x2));
  EXPECT_EQ(0, NiIGetHdl(x1)->mAlCounted);
  EXPECT_EQ(10u, alList().size());
  // A friendly peer's slot is given up for a newcomer, an idle one first.
  ASSERT_EQ(0, NiCloseHandle(hs[5]));  // 10.77.0.7 idle
  NI_NODEADDR busy = addr("10.77.0.4"), idle = addr("10.77.0.7");
  ASSERT_EQ(0, NiAlChangeType(&busy, NI_AL_TYPE_FRIENDLY, 0));
  ASSERT_EQ(0, NiAlChangeType(&idle, NI_AL_TYPE_FRIENDLY, 0));
  NI_HDL y;
  ASSERT_EQ(0, from("10.77.0.13", &y));
  EXPECT_EQ(1, NiIGetHdl(y)->mAlCounted);
  std::vector<Entry> l = alList();
  ASSERT_EQ(10u, l.size());
  EXPECT_EQ((Entry{"10.77.0.13", NI_AL_TYPE_UNKNOWN, 1}), l[5]);
  EXPECT_EQ((Entry{"10.77.0.4", NI_AL_TYPE_FRIENDLY, 1}), l[2]);
  // The next newcomer takes the busy friendly slot.
  NI_HDL z;
  ASSERT_EQ(0, from("10.77.0.12", &z));
  l = alList();
  EXPECT_EQ((Entry{"10.77.0.12", NI_AL_TYPE_UNKNOWN, 1}), l[2]);
  // The old friend comes back into another busy friendly slot; its handle
  // from the lost slot closes without lowering either count.
  NI_NODEADDR five = addr("10.77.0.5");
  ASSERT_EQ(0, NiAlChangeType(&five, NI_AL_TYPE_FRIENDLY, 0));
  NI_HDL back;
  ASSERT_EQ(0, from("10.77.0.4", &back));
  ASSERT_EQ(0, NiCloseHandle(hs[2]));
  l = alList();
  EXPECT_EQ((Entry{"10.77.0.12", NI_AL_TYPE_UNKNOWN, 1}), l[2]);
  EXPECT_EQ((Entry{"10.77.0.4", NI_AL_TYPE_UNKNOWN, 1}), l[3]);
}

}  // namespace
