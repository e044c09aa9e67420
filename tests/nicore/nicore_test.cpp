// Network-interface handle layer: handle table and reuse counters, use
// counting of initialisation, global parameters, framing against a plain
// socket peer, Unix-domain shortcut rules, connect time-out, route
// strings and a routed connection over a Unix-domain router hop.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fdcount.h"
#include "errrec.h"
#include "nibuf.h"
#include "nidg.h"
#include "nixxpub.h"
#include "niloopback.h"
#include "tracecapture.h"

namespace {

// Each test starts from a released library with default parameters.
class Ni : public ::testing::Test {
 protected:
  void SetUp() override {
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    ASSERT_EQ(0, NiInit());
  }
  void TearDown() override {
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    niGlobParams.connLocal = 1;
  }
};

TEST_F(Ni, TableExhaustionStaleHandlesAndReuseCounter) {
  NiExit();
  ASSERT_EQ(0, NiInit3(4, 0));
  uint16_t port;
  std::vector<NI_HDL> h;
  for (int i = 0; i < 4; ++i) h.push_back(listen4(&port));
  for (NI_HDL x : h) EXPECT_GE(x, 0);
  NI_HDL extra = -1;
  NI_NODEADDR lo = v4("127.0.0.1");
  port = 0;
  EXPECT_EQ(NIEINVAL, NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv4, 0, &extra));
  EXPECT_NE(nullptr, strstr(ErrAsText(), "no more free handles (4)"));
  EXPECT_EQ(-1, extra);

  // A closed handle stays refused while its record is reused, until the
  // counter has gone round all eight values.
  NI_HDL old = h[0];
  ASSERT_EQ(0, NiCloseHandle(old));
  EXPECT_EQ(NIEINVAL, NiCloseHandle(old));
  std::vector<NI_HDL> seen;
  for (int i = 0; i < 8; ++i) {
    NI_HDL n = listen4(&port);
    EXPECT_EQ(old >> 3, n >> 3);
    if (i < 7) {
      EXPECT_NE(old, n);
      int sock = -1;
      EXPECT_EQ(NIEINVAL, NiHdlToSock(old, &sock));
    }
    seen.push_back(n);
    ASSERT_EQ(0, NiCloseHandle(n));
  }
  EXPECT_EQ(old, seen.back());
  // Index out of the table.
  EXPECT_EQ(NIEINVAL, NiCloseHandle(4 << 3));
  EXPECT_EQ(NIEINVAL, NiCloseHandle(-1));
  for (size_t i = 1; i < h.size(); ++i) EXPECT_EQ(0, NiCloseHandle(h[i]));
}

TEST_F(Ni, CreateWithInvalidTypeKeepsRecordFree) {
  NiExit();
  ASSERT_EQ(0, NiInit3(2, 0));
  for (int i = 0; i < 5; ++i) {
    NITAB* p = nullptr;
    EXPECT_EQ(NIEINVAL, NiICreateHandle(&p, 0x55, nullptr));
    EXPECT_EQ(nullptr, p);
  }
  uint16_t port;
  NI_HDL a = listen4(&port), b = listen4(&port);
  EXPECT_GE(a, 0);
  EXPECT_GE(b, 0);
  NiCloseHandle(a);
  NiCloseHandle(b);
}

TEST_F(Ni, LastExitClosesEveryOpenHandle) {
  NiExit();
  int before = openFds();
  ASSERT_EQ(0, NiInit());
  NI_HDL acc = -1;
  int fd = plainPeer(&acc);
  uint16_t port;
  listen4(&port);
  EXPECT_GT(openFds(), before + 1);
  EXPECT_EQ(0, NiExit());
  close(fd);
  EXPECT_EQ(before, openFds());
  EXPECT_EQ(nullptr, nitab);
}

TEST_F(Ni, UseCountingAndOnDemandInitialisation) {
  EXPECT_EQ(0, NiInit());
  EXPECT_EQ(2, niIsInitialized);
  EXPECT_EQ(0, NiExit());
  EXPECT_NE(nullptr, nitab);
  EXPECT_EQ(0, NiExit());
  EXPECT_EQ(nullptr, nitab);
  EXPECT_EQ(0, NiExit());
  EXPECT_EQ(-1, niIsInitialized);
  NI_NODEADDR lo = v4("127.0.0.1");
  EXPECT_EQ(1, NiLocalCheck(&lo));
  EXPECT_EQ(1, niIsInitialized);
  EXPECT_NE(nullptr, nitab);
  EXPECT_EQ(NIEINVAL, NiInit3(32769, 0));
  EXPECT_EQ(NIEINVAL, NiInit2(0));
}

// The use count is 16 bits: it stops at both ends instead of wrapping, so
// that neither surplus NiInit calls nor surplus NiExit calls release or
// rebuild a table whose handles are in use.
TEST_F(Ni, UseCountStopsAtItsLimits) {
  NI_HDL acc = -1;
  int fd = plainPeer(&acc);
  int refused = 0;
  for (int i = 0; i < 32800; ++i) {
    NIERR rc = NiInit();
    if (rc == NIECALL) ++refused;
    else ASSERT_EQ(0, rc) << i;
  }
  EXPECT_EQ(INT16_MAX, niIsInitialized);
  EXPECT_EQ(32800 - (INT16_MAX - 1), refused);
  EXPECT_EQ(NI_ACCEPTED, NiHdlGetConStat(acc)) << "the table was rebuilt under a live handle";
  for (int i = 1; i < INT16_MAX; ++i) ASSERT_EQ(0, NiExit());
  EXPECT_EQ(1, niIsInitialized);
  EXPECT_EQ(NI_ACCEPTED, NiHdlGetConStat(acc));
  EXPECT_EQ(0, NiExit());
  close(fd);
  EXPECT_EQ(nullptr, nitab);

  for (int i = 0; i < 32800; ++i) ASSERT_EQ(0, NiExit());
  EXPECT_EQ(INT16_MIN, niIsInitialized);
  EXPECT_EQ(nullptr, nitab);
  ASSERT_EQ(0, NiInit());
  EXPECT_EQ(1, niIsInitialized);
  uint16_t port = 0;
  EXPECT_GE(listen4(&port), 0);
}

// A table still present at initialisation (the count was reset from
// outside) stays while handles of it are open.
TEST_F(Ni, InitialisationKeepsATableWithLiveHandles) {
  NI_HDL acc = -1;
  int fd = plainPeer(&acc);
  NITAB* table = nitab;
  niIsInitialized = 0;
  ASSERT_EQ(0, NiInit());
  EXPECT_EQ(table, nitab);
  EXPECT_EQ(NI_ACCEPTED, NiHdlGetConStat(acc));
  EXPECT_EQ(0, NiCloseHandle(acc));
  close(fd);
}

// Ports are 16 bits: a number outside 0..65535 is refused, never taken
// modulo 65536.
TEST_F(Ni, PortNumbersOutsideSixteenBitsAreRefused) {
  uint16_t port = 0;
  NI_HDL lis = listen4(&port);
  NI_NODEADDR lo = v4("127.0.0.1");
  for (int servNo : {(int)port + 65536, -1, -65536 + (int)port, INT_MAX}) {
    NI_HDL h = 12345;
    EXPECT_EQ(NIEINVAL, NiHandleForAddr(&lo, servNo, 2000, &h)) << servNo;
    EXPECT_EQ(12345, h) << servNo;
    EXPECT_EQ(NIEINVAL, NiRawHandleForAddr(&lo, servNo, 2000, &h)) << servNo;
    EXPECT_EQ(NIEINVAL, NiHandleForAddrEx(&lo, servNo, 0, NI_MESG_IO, 0, 2000, nullptr, &h)) << servNo;
    EXPECT_EQ(12345, h) << servNo;
    char name[64];
    EXPECT_EQ(NIEINVAL, NiNoToServ2(servNo, name, sizeof name)) << servNo;
  }
  NI_HDL h = -1;
  EXPECT_EQ(0, NiHandleForAddr(&lo, port, 2000, &h));
  NiCloseHandle(h);
  NiCloseHandle(lis);
  char name[64];
  EXPECT_NE(NIEINVAL, NiNoToServ2(22, name, sizeof name));
  EXPECT_NE(NIEINVAL, NiNoToServ2(65535, name, sizeof name));
}

// A socket buffer size beyond INT_MAX asks the system for its maximum,
// as INT_MAX does; it is not dropped as a negative int.
TEST_F(Ni, SocketBufferSizeBeyondIntMax) {
  auto rcvBufFor = [](uint32_t size) {
    NI_PARAM_DATA p{};
    p.param = NIP_SOCK_BUFFER_SIZE;
    p.datatype = NI_DT_UINT;
    p.value.uint_val = size;
    EXPECT_EQ(0, NiSetParamEx(&p));
    NI_HDL dg = -1;
    EXPECT_EQ(0, NiDgHdlCreate(&dg));
    int v = -1;
    EXPECT_EQ(0, NiGetSO_RcvBuf(dg, &v));
    NiDgHdlClose(dg);
    return v;
  };
  int atMax = rcvBufFor(INT_MAX);
  EXPECT_EQ(atMax, rcvBufFor(0x80000000u));
  EXPECT_EQ(atMax, rcvBufFor(UINT32_MAX));
  rcvBufFor(32768);
}

TEST_F(Ni, GlobalParameters) {
  NI_PARAM_DATA p{};
  p.param = NIP_MINPORT;
  p.datatype = NI_DT_USHORT;
  p.value.ushort_val = 0;
  EXPECT_EQ(0, NiSetParamEx(&p));
  EXPECT_EQ(0, NiGetParamEx(&p));
  EXPECT_EQ(1, p.value.ushort_val);
  p = {};
  p.param = NIP_QUEUE_LEN;
  p.datatype = NI_DT_BOOL;  // the tag is not looked at
  p.value.uint_val = 3;
  EXPECT_EQ(0, NiSetParamEx(&p));
  EXPECT_EQ(0, NiGetParamEx(&p));
  EXPECT_EQ(5u, p.value.uint_val);
  p = {};
  p.param = 6;
  EXPECT_EQ(0, NiGetParamEx(&p));
  EXPECT_EQ(40u, p.value.uint_val);
  EXPECT_EQ(NIEINVAL, NiSetParamEx(&p));

  struct {
    std::string path;
    NIERR rc;
  } cases[] = {
      {"/tmp/x%d", 0},
      {"/tmp/x%%%d", 0},
      {"/tmp/" + std::string(97, 'a') + "%d", 0},   // 104 characters
      {"/tmp/" + std::string(98, 'a') + "%d", NIEINVAL},
      {"/tmp/x%s", NIEINVAL},
      {"/tmp/x%d%d", NIEINVAL},
      {"/tmp/x", NIEINVAL},
      {"/tmp/x%n%d", NIEINVAL},
  };
  for (auto& c : cases) {
    p = {};
    p.param = NIP_UDS_PATH;
    p.datatype = NI_DT_UCPTR;
    p.value.ucptr_val = (unsigned char*)c.path.data();
    EXPECT_EQ(c.rc, NiSetParamEx(&p)) << c.path;
    char back[105] = "";
    p.value.ucptr_val = (unsigned char*)back;
    EXPECT_EQ(0, NiGetParamEx(&p));
    if (c.rc == 0) EXPECT_EQ(c.path, back);
    else EXPECT_NE(c.path, back);
  }
}

TEST_F(Ni, MessageReadInPiecesAndRefusedHeader) {
  NI_HDL h = -1;
  int fd = plainPeer(&h);
  unsigned char msg[104];
  uint32_t len = htonl(100);
  memcpy(msg, &len, 4);
  for (int i = 0; i < 100; ++i) msg[4 + i] = (unsigned char)i;
  ASSERT_EQ(104, write(fd, msg, sizeof msg));
  unsigned char buf[40];
  unsigned r = 0;
  std::vector<unsigned char> got;
  EXPECT_EQ(NIETOO_SMALL, NiRead(h, buf, 40, 2000, &r));
  EXPECT_EQ(40u, r);
  got.insert(got.end(), buf, buf + r);
  EXPECT_EQ(60, NiReadPending(h));
  EXPECT_EQ(NIETOO_SMALL, NiRead(h, buf, 40, 2000, &r));
  EXPECT_EQ(40u, r);
  got.insert(got.end(), buf, buf + r);
  EXPECT_EQ(0, NiRead(h, buf, 40, 2000, &r));
  EXPECT_EQ(20u, r);
  got.insert(got.end(), buf, buf + r);
  EXPECT_EQ(std::vector<unsigned char>(msg + 4, msg + 104), got);

  // A length with the top bit set: the handle stays failed and the pending
  // length never goes negative.
  const unsigned char bad[] = {0x80, 0, 0, 0, 0, 0, 0, 2, 'o', 'k'};
  ASSERT_EQ(10, write(fd, bad, sizeof bad));
  EXPECT_EQ(NIEINTERN, NiRead(h, buf, 40, 2000, &r));
  EXPECT_NE(nullptr, strstr(ErrAsText(), "80000000"));
  EXPECT_EQ(0, NiReadPending(h));
  EXPECT_EQ(NIEINTERN, NiRead(h, buf, 40, 2000, &r));
  EXPECT_EQ(0u, r);
  EXPECT_EQ(0, NiReadPending(h));
  close(fd);
  NiCloseHandle(h);
}

TEST_F(Ni, ArgumentChecksAndKeepAliveStates) {
  NI_HDL h = -1;
  int fd = plainPeer(&h);
  unsigned char b[4];
  unsigned n = 0;
  EXPECT_EQ(NIEINVAL, NiRawWrite(h, nullptr, 0, 0, &n));
  EXPECT_EQ(NIEINVAL, NiRawWrite(h, "x", -1, 0, &n));
  EXPECT_EQ(NIEINVAL, NiRawWrite(h, "x", 1, 0, nullptr));
  EXPECT_EQ(NIETOO_SMALL, NiRawRead(h, b, 0, 0, &n));
  EXPECT_EQ(NIEINVAL, NiRead(h, nullptr, 4, 0, &n));
  EXPECT_EQ(NIEINVAL, NiShutdownHandle(h, 3));
  EXPECT_EQ(NIEINVAL, NiRead(-1, b, 4, 0, &n));
  EXPECT_EQ(NIETIMEOUT, NiReadPeek(h, 0));
  EXPECT_EQ(0, NiWritePeek(h, 0));
  EXPECT_EQ(NIETIMEOUT, NiHdlGetStatus(h));

  int pend = -1;
  EXPECT_EQ(0, NiCheck2(h, 1000, &pend));
  EXPECT_EQ(NIENO_ANSWER, NiCheck2(h, 1000, &pend));
  EXPECT_EQ(0, NiCheck2Cancel(h));
  EXPECT_EQ(0, NiCheck2Cancel(h));
  unsigned char ping[12];
  ASSERT_EQ(12, read(fd, ping, 12));
  EXPECT_EQ(0, memcmp(ping, "\0\0\0\x08NI_PING\0", 12));
  // Status looks without consuming.
  ASSERT_EQ(1, write(fd, "z", 1));
  for (int i = 0; i < 100 && NiHdlGetStatus(h) != 0; ++i) usleep(10000);
  EXPECT_EQ(0, NiHdlGetStatus(h));
  EXPECT_EQ(0, NiRawRead(h, b, 4, 1000, &n));
  EXPECT_EQ(1u, n);
  close(fd);
  for (int i = 0; i < 100 && NiHdlGetStatus(h) != NIECONN_BROKEN; ++i) usleep(10000);
  EXPECT_EQ(NIECONN_BROKEN, NiHdlGetStatus(h));
  EXPECT_EQ(0, NiShutdownHandle(h, NI_SHUT_RDWR));
  NiCloseHandle(h);
}

TEST_F(Ni, ResumedWriteMustKeepItsLength) {
  NI_HDL h = -1;
  int fd = plainPeer(&h);
  std::vector<char> big(4 << 20, 'q');
  unsigned w = 0;
  ASSERT_EQ(NIETIMEOUT, NiWrite(h, big.data(), (int)big.size(), 0, &w));
  int pending = NiWritePending(h);
  EXPECT_EQ((int)(big.size() - w), pending);
  EXPECT_EQ(NIEINVAL, NiWrite(h, big.data() + w, pending - 1, 0, &w));
  EXPECT_EQ(pending, NiWritePending(h));
  close(fd);
  NiCloseHandle(h);
}

class NiUds : public Ni {
 protected:
  std::string dir;
  void SetUp() override {
    Ni::SetUp();
    char tmpl[] = "/tmp/nicoreXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    chmod(dir.c_str(), 0755);
    std::string pat = dir + "/s%d";
    NI_PARAM_DATA p{};
    p.param = NIP_UDS_PATH;
    p.datatype = NI_DT_UCPTR;
    p.value.ucptr_val = (unsigned char*)pat.data();
    ASSERT_EQ(0, NiSetParamEx(&p));
  }
  void TearDown() override {
    Ni::TearDown();
    std::string cmd = "rm -rf " + dir;
    if (system(cmd.c_str()) != 0) ADD_FAILURE();
  }
  std::string path(uint16_t port) { return dir + "/s" + std::to_string(port); }
  int familyOfClient(uint16_t port) {
    NI_HDL c = -1;
    EXPECT_EQ(0, NiHandle("127.0.0.1", std::to_string(port).c_str(), 5000, &c));
    SI_SOCK s{};
    EXPECT_EQ(0, NiGetSiSocket(c, &s));
    NiCloseHandle(c);
    return s.family;
  }
};

TEST_F(NiUds, LocalShortcutFallbackAndOwnerCheck) {
  uint16_t port = 0;
  NI_HDL lis = -1;
  ASSERT_EQ(0, NiServerHandleForPort(&port, &lis));
  struct stat st;
  ASSERT_EQ(0, lstat(path(port).c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(1, familyOfClient(port));
  if (geteuid() == 0) {
    // A socket file of another user is not trusted: TCP is used instead.
    ASSERT_EQ(0, lchown(path(port).c_str(), 65534, 65534));
    EXPECT_EQ(2, familyOfClient(port));
    ASSERT_EQ(0, lchown(path(port).c_str(), 0, 0));
    EXPECT_EQ(1, familyOfClient(port));
  }
  EXPECT_EQ(0, NiCloseHandle(lis));
  EXPECT_NE(0, lstat(path(port).c_str(), &st));  // removed at close

  uint16_t p4;
  NI_HDL l4 = listen4(&p4);
  EXPECT_EQ(2, familyOfClient(p4));
  // Unix-domain only, without a listener there: refused.
  NI_HDL c = 7;
  EXPECT_EQ(NIECONN_REFUSED, NiHandleForProto("127.0.0.1", std::to_string(p4).c_str(), 1, 1000, &c));
  EXPECT_EQ(-1, c);
  NiCloseHandle(l4);
}

// Address trace lines: the "%s" left after formatting takes the address
// text; the rest of the message is written as it is (a '%' in an argument
// included) and nothing is written below the level.
TEST_F(NiUds, AddressTraceLines) {
  uint16_t port = 0;
  NI_HDL lis = -1;
  ASSERT_EQ(0, NiServerHandleForPort(&port, &lis));
  NI_HDL c = -1, srv = -1;
  ASSERT_EQ(0, NiHandle("127.0.0.1", std::to_string(port).c_str(), 5000, &c));
  ASSERT_EQ(0, NiAcceptEx(lis, 5000, &srv, nullptr, nullptr));
  NITAB* hc = NiIGetHdl(c);
  ASSERT_NE(nullptr, hc);
  ASSERT_EQ(1, hc->con.mSocket.family);  // the local shortcut
  uint16_t p4 = 0;
  NI_HDL l4 = listen4(&p4);
  NI_HDL c4 = -1, s4 = -1;
  ASSERT_EQ(0, NiHandleForProto("127.0.0.1", std::to_string(p4).c_str(), NI_PROTO_FAM_IPv4, 5000, &c4));
  ASSERT_EQ(0, NiAcceptEx(l4, 5000, &s4, nullptr, nullptr));
  NITAB* h4 = NiIGetHdl(c4);
  ASSERT_NE(nullptr, h4);
  TraceCapture trace(2);
  NI_NODEADDR a = v4("10.1.2.3");
  NiITraceAddr(nullptr, &a, htons(3200), 0, 2, "%s: to %%s (%s)\n", "T1", "100%s");
  NiITraceAddr(nullptr, &a, htons(3200), 0, 3, "%s: not written %%s\n", "T0");
  NiITracePeerAddr(h4, 0, 0, 2, "%s: hdl %d peer %%s\n", "T2", c4);
  NiITracePeerAddr(hc, 0, 0, 2, "%s: uds peer %%s\n", "T3");
  const unsigned char raw[4] = {192, 0, 2, 7};
  NiITraceSockAddr(h4, &h4->con.mSocket, raw, htons(4711), 0, 2, "%s: from %%s\n", "T4");
  std::string t = trace.Text();
  EXPECT_NE(std::string::npos, t.find("T1: to 10.1.2.3:3200 (100%s)\n")) << t;
  // The line's own text, not just "T0": the socket folder's random name may hold it.
  EXPECT_EQ(std::string::npos, t.find("T0: not written")) << t;
  EXPECT_NE(std::string::npos, t.find("T2: hdl " + std::to_string(c4) + " peer 127.0.0.1:" + std::to_string(p4) + "\n"))
      << t;
  EXPECT_NE(std::string::npos, t.find("T3: uds peer " + path(port) + "\n")) << t;
  EXPECT_NE(std::string::npos, t.find("T4: from 192.0.2.7:4711\n")) << t;
  for (NI_HDL h : {c, srv, lis, c4, s4, l4}) EXPECT_EQ(0, NiCloseHandle(h));
}

// A listen handle whose port is refused keeps the bind failure as its
// answer and in the error record: the half-built handle's Unix-domain
// socket, never bound, is closed without asking for a peer it cannot have.
// The answer is 0 when all holds, else the number of the first check missed.
int refusedListenFault(uint16_t port, NIERR want, const std::string& udsPath) {
  ErrClear();
  TraceCapture trace(2);
  NI_HDL h = 7;
  uint16_t p = port;
  NIERR rc = NiServerHandleForPort(&p, &h);
  if (rc == 0) {
    NiCloseHandle(h);
    return 100;  // the port was free to this user after all
  }
  std::string t = trace.Text();
  struct stat st;
  if (rc != want) return 1;
  if (h != -1) return 2;
  if (std::string(ErrGetFld(ERR_FLD_RC)) != std::to_string(want)) return 3;
  if (std::string(ErrGetFld(ERR_FLD_SYSCALL)) != "bind") return 4;
  if (t.find("getpeername") != std::string::npos || t.find("NiISolveSockAddr") != std::string::npos) return 5;
  if (t.find("NiICloseHandle: closing initial hdl") == std::string::npos) return 6;
  if (lstat(udsPath.c_str(), &st) == 0) return 7;
  return 0;
}

TEST_F(NiUds, RefusedListenKeepsTheBindFailure) {
  // A port in use by a plain listener on every address.
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ASSERT_EQ(0, bind(busy, (sockaddr*)&sa, sizeof sa));
  ASSERT_EQ(0, listen(busy, 1));
  socklen_t sl = sizeof sa;
  ASSERT_EQ(0, getsockname(busy, (sockaddr*)&sa, &sl));
  uint16_t port = ntohs(sa.sin_port);
  EXPECT_EQ(0, refusedListenFault(port, NIESERV_USED, path(port)));
  close(busy);
  // Port 80 for an unprivileged user (the tests' own user when that is
  // not root): the system's refusal (EACCES) as the socket layer maps it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    _exit(refusedListenFault(80, NIEMYHOST_VERIFY, path(80)));
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "port 80 is open to an unprivileged user here";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(NiUds, BindNeverDeletesAFileThatIsNotASocket) {
  uint16_t port;
  NI_HDL l4 = listen4(&port);
  NiCloseHandle(l4);
  std::string f = path(port);
  int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(4, write(fd, "keep", 4));
  close(fd);
  NI_HDL lis = -1;
  uint16_t p = port;
  EXPECT_EQ(NIESERV_USED, NiServerHandleEx(nullptr, &p, NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4, 0, &lis));
  EXPECT_EQ(-1, lis);
  struct stat st;
  ASSERT_EQ(0, lstat(f.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(4, st.st_size);
  // A stale socket file is replaced.
  unlink(f.c_str());
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  strcpy(ua.sun_path, f.c_str());
  ASSERT_EQ(0, bind(s, (sockaddr*)&ua, sizeof ua));
  close(s);
  p = port;
  EXPECT_EQ(0, NiServerHandleEx(nullptr, &p, NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4, 0, &lis));
  NiCloseHandle(lis);
}

// A router hop on the Unix-domain socket of its port: it answers the
// route record with "NI_PONG" and keeps everything that arrives after it
// until the client closes.
class UdsRouter {
 public:
  explicit UdsRouter(const std::string& file) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un ua{};
    ua.sun_family = AF_UNIX;
    strcpy(ua.sun_path, file.c_str());
    EXPECT_EQ(0, bind(fd_, (sockaddr*)&ua, sizeof ua));
    EXPECT_EQ(0, listen(fd_, 4));
  }
  ~UdsRouter() { close(fd_); }
  // Serves one connection in a thread; join() gives what followed the
  // route record ("<no connect>" when none came within 10 s).
  void serveOne() {
    after_.clear();
    th_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) {
        after_ = "<no connect>";
        return;
      }
      int c = accept(fd_, nullptr, nullptr);
      std::string in;
      char buf[4096];
      bool ponged = false;
      for (int i = 0; i < 1000; ++i) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 10000) != 1) break;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, (size_t)n);
        if (!ponged && in.size() >= 4) {
          size_t len = (size_t)(unsigned char)in[0] << 24 | (size_t)(unsigned char)in[1] << 16 |
                       (size_t)(unsigned char)in[2] << 8 | (unsigned char)in[3];
          if (in.size() < 4 + len) continue;
          record_ = in.substr(4, len);
          in.erase(0, 4 + len);
          static const char pong[] = "\0\0\0\x08NI_PONG";
          if (write(c, pong, sizeof pong) != (ssize_t)sizeof pong) break;
          ponged = true;
        }
      }
      after_ = ponged ? in : "<no record>";
      close(c);
    });
  }
  std::string join() {
    th_.join();
    return after_;
  }
  const std::string& record() const { return record_; }

 private:
  int fd_ = -1;
  std::thread th_;
  std::string after_, record_;
};

TEST_F(NiUds, RoutedConnectionNeverOffersAHandleToItsRouter) {
  const uint16_t routerPort = 47061;
  UdsRouter router(path(routerPort));
  const char* route = "/H/localhost/S/47061/H/127.0.0.1/S/47030";
  uint16_t lport = 0;
  NI_HDL lis = -1;
  ASSERT_EQ(0, NiServerHandleForPort(&lport, &lis));
  // Unbuffered and made buffered later; buffered, switched off and on.
  for (int buffered = 0; buffered < 2; ++buffered) {
    SCOPED_TRACE(buffered);
    router.serveOne();
    NI_HDL h = -1;
    int on = NI_BUFSTAT_ON, off = NI_BUFSTAT_OFF;
    if (!buffered) {
      ASSERT_EQ(0, NiHandleForProto(route, "47030", NI_PROTO_FAM_LOCAL, 3000, &h));
    } else {
      ASSERT_EQ(0, NiBufHandleForProto(route, "47030", NI_PROTO_FAM_LOCAL, -1, &h));
      ASSERT_EQ(0, NiSetHdlParam(h, NIHP_BUFSTAT, &off));
    }
    ASSERT_EQ(0, NiSetHdlParam(h, NIHP_BUFSTAT, &on));
    SI_SOCK s{};
    ASSERT_EQ(0, NiGetSiSocket(h, &s));
    EXPECT_EQ(1, s.family);  // the first hop is reached over its Unix-domain socket
    EXPECT_EQ(NIEINVAL, NiBufSendHandle(h, lis, 1000, 1));
    EXPECT_NE(std::string::npos, std::string(ErrGetFld(ERR_FLD_DETAIL)).find("got nonlocal hdl"));
    NiCloseHandle(h);
    EXPECT_EQ("", router.join());  // no offer reached the router
    EXPECT_EQ(0, router.record().compare(0, 8, "NI_ROUTE"));
  }
  NiCloseHandle(lis);
}

// The child of the test below: takes whatever handle arrives over its
// channel and tries to pass a listen handle over it; 0 when none arrived
// before the parent's "done".
int routedPassChild(uint16_t port) {
  NI_HDL ch = -1;
  if (NiBufHandleForProto("localhost", std::to_string(port).c_str(), NI_PROTO_FAM_LOCAL, 5000, &ch) != 0) return 10;
  for (int i = 0; i < 200; ++i) {
    NI_HDL got = -1;
    if (NiAcceptEx2(ch, 100, nullptr, &got, nullptr, nullptr) == 0) {
      uint16_t lport = 0;
      NI_HDL lis = -1;
      if (NiServerHandleForPort(&lport, &lis) != 0) return 11;
      return NiBufSendHandle(got, lis, 1000, 1) == NIEINVAL ? 20 : 21;
    }
    NIBUF* m = nullptr;
    if (NiBufReceive(ch, &m, 0) == 0) {
      bool done = m->len == 4 && memcmp(m->data, "done", 4) == 0;
      NiBufFree(&m);
      if (done) return 0;
    }
  }
  return 12;
}

// A routed connection whose first hop is reached over a Unix-domain socket
// is not passed to another process: its routed mark would not travel with
// it, and there it could offer handles to its router.
TEST_F(NiUds, RoutedConnectionIsNotPassedToAnotherProcess) {
  uint16_t chanPort = 0;
  NI_HDL chanLis = -1;
  ASSERT_EQ(0, NiBufServerHandleForPort(&chanPort, &chanLis));
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(routedPassChild(chanPort));
  NI_HDL chan = -1;
  ASSERT_EQ(0, NiAcceptEx(chanLis, 5000, &chan, nullptr, nullptr));
  SI_SOCK cs{};
  ASSERT_EQ(0, NiGetSiSocket(chan, &cs));
  EXPECT_EQ(1, cs.family);  // the channel itself passes handles
  const uint16_t routerPort = 47062;
  UdsRouter router(path(routerPort));
  router.serveOne();
  NI_HDL h = -1;
  ASSERT_EQ(0, NiBufHandleForProto("/H/localhost/S/47062/H/127.0.0.1/S/47030", "47030", NI_PROTO_FAM_LOCAL, -1, &h));
  SI_SOCK s{};
  ASSERT_EQ(0, NiGetSiSocket(h, &s));
  EXPECT_EQ(1, s.family);
  ErrClear();
  EXPECT_EQ(NIEINVAL, NiBufSendHandle(chan, h, 5000, 1));
  EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), ("NiBufSendHandle: routed hdl " + std::to_string(h) + " cannot be passed").c_str());
  // The channel goes on: the child gets "done" and no handle.
  unsigned w = 0;
  EXPECT_EQ(0, NiWrite(chan, "done", 4, 5000, &w));
  int st = 0;
  ASSERT_EQ(child, waitpid(child, &st, 0));
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(0, WEXITSTATUS(st));
  // Nothing but the route reached the router.
  NiCloseHandle(h);
  EXPECT_EQ("", router.join());
  EXPECT_EQ(0, router.record().compare(0, 8, "NI_ROUTE"));
  NiCloseHandle(chan);
  NiCloseHandle(chanLis);
}

TEST_F(Ni, ConnectPendingAgainstFullBacklogGivesNoHandle) {
  sockaddr_in sa;
  std::vector<int> fill;
  int lfd = fullListener(&sa, 4, &fill);
  NiExit();
  int before = openFds();
  ASSERT_EQ(0, NiInit());
  NI_HDL h = 5;
  EXPECT_EQ(NIECONN_REFUSED,
            NiHandleForProto("127.0.0.1", std::to_string(ntohs(sa.sin_port)).c_str(), NI_PROTO_FAM_IPv4, 300, &h));
  EXPECT_EQ(-1, h);
  EXPECT_NE(nullptr, strstr(ErrAsText(), "connection pending after 300ms"));
  EXPECT_EQ(before, openFds());
  for (int c : fill) close(c);
  close(lfd);
}

TEST_F(Ni, RouteStrings) {
  struct Case {
    const char* route;
    std::vector<std::pair<std::string, std::string>> hops;
  } cases[] = {
      {"hostA", {{"hostA", ""}}},
      {"/h/x", {{"/h/x", ""}}},
      {"/H/a/H/b", {{"a", "3299"}, {"b", ""}}},
      {"/H/a/S/3298/H/b/S/3201/P/secret", {{"a", "3298"}, {"b", "3201"}}},
      {"/H/a/W/pw/H/b", {{"a", "3299"}, {"b", ""}}},
      {"/H/h/P/x/S/s", {{"h/P/x", "s"}}},
      {"/H/ho\xe4st/S/1", {{"ho#st", "1"}}},
  };
  for (auto& c : cases) {
    NI_ROUTE_ENTRY t[4];
    int n = -1;
    ASSERT_EQ(0, NiRouteToTable(&n, c.route, t, 4)) << c.route;
    ASSERT_EQ((int)c.hops.size(), n) << c.route;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(c.hops[i].first, t[i].hostName) << c.route;
      EXPECT_EQ(c.hops[i].second, t[i].servName) << c.route;
    }
  }
  int n = 0;
  EXPECT_EQ(0, NiRouteToTable(&n, "/H/a/H/b/H/c", nullptr, 0));
  EXPECT_EQ(3, n);
  // Passwords: carried by /W/ to the next hop, kept by /P/.
  NI_ROUTE r;
  ASSERT_EQ(0, NiBufIHostToRoute("/H/a/W/pw/H/b", "3200", 0, nullptr, &r));
  uint32_t off = 0;
  char h[64], s[32], pw[113];
  ASSERT_EQ(0, NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, pw, nullptr, nullptr, nullptr));
  EXPECT_STREQ("", pw);
  ASSERT_EQ(0, NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, pw, nullptr, nullptr, nullptr));
  EXPECT_STREQ("b", h);
  EXPECT_STREQ("3200", s);
  EXPECT_STREQ("pw", pw);
  EXPECT_EQ(NIEINVAL, NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, pw, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, memcmp(&r, "NI_ROUTE\0\x02\x28\x02", 12));

  std::string huge = "/H/" + std::string(6000, 'a') + "/H/" + std::string(6000, 'b');
  EXPECT_EQ(NIETOO_SMALL, NiRouteToTable(&n, huge.c_str(), nullptr, 0));

  char buf[128] = "/H/r1/S/3299/H/old/S/1/P/pw";
  EXPECT_EQ(0, NiModifyRoute(buf, sizeof buf, "new", "2"));
  EXPECT_STREQ("/H/r1/S/3299/H/new/S/2/P/pw", buf);
  char plain[64] = "plainhost";
  EXPECT_EQ(0, NiModifyRoute(plain, sizeof plain, "new", "2"));
  EXPECT_STREQ("/H/new/S/2/P/", plain);
  char small[32] = "/H/r1/S/3299/H/old/S/1";
  EXPECT_EQ(NIETOO_SMALL, NiModifyRoute(small, 32, "a-rather-long-host", "2"));
}

TEST_F(Ni, ServerHandleByNameWritesNoHandleOnFailure) {
  // Once the arguments pass, the caller's handle is -1 until a listen
  // succeeds: also when the service is unknown.
  for (auto* fn : {NiServerHandle, NiBufServerHandle}) {
    NI_HDL h = 5;
    EXPECT_EQ(NIESERV_UNKNOWN, fn("no-such-service-zz", &h));
    EXPECT_EQ(-1, h);
    h = 5;
    EXPECT_EQ(NIEINVAL, fn(std::string(32, 's').c_str(), &h));
    EXPECT_EQ(5, h);  // an argument error leaves it unwritten
    EXPECT_EQ(0, fn("0", &h));
    EXPECT_NE(-1, h);
    NiCloseHandle(h);
    // An empty service is port 0 as well: a port the system chooses, no
    // record, no warning.
    ErrClear();
    TraceCapture trace(1);
    h = 5;
    EXPECT_EQ(0, fn("", &h));
    EXPECT_NE(-1, h);
    EXPECT_FALSE(ErrIsSet()) << ErrGetFld(ERR_FLD_DETAIL);
    EXPECT_EQ("", trace.Text());
    int fd = -1;
    ASSERT_EQ(0, NiHdlToSock(h, &fd));
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ASSERT_EQ(0, getsockname(fd, (sockaddr*)&ss, &len));
    EXPECT_NE(0, ntohs(((sockaddr_in*)&ss)->sin_port));
    NiCloseHandle(h);
  }
  // The same in an address text: port 0, as without a service.
  NI_NODEADDR a{}, m{};
  uint16_t port = 7;
  ErrClear();
  TraceCapture trace(1);
  EXPECT_EQ(0, NiStrToAddrAndPort("127.0.0.1:", &a, &m, &port));
  EXPECT_EQ(0, port);
  EXPECT_FALSE(ErrIsSet()) << ErrGetFld(ERR_FLD_DETAIL);
  EXPECT_EQ("", trace.Text());
}

// Calls that succeed leave the caller's error record as it was, also when
// a first attempt or a side lookup inside them failed.
TEST_F(NiUds, SuccessLeavesTheCallersRecord) {
  uint16_t stalePort = 0;
  NiCloseHandle(listen4(&stalePort));
  struct Case {
    const char* what;
    std::function<NIERR()> call;
  } const cases[] = {
      // First, while the local sockets' path is the test's own.
      {"listen over a file at the local socket's path that is not a socket",
       [&] {
         int fd = open(path(stalePort).c_str(), O_CREAT | O_WRONLY, 0600);
         if (fd < 0) return (NIERR)-1000;
         close(fd);
         uint16_t p = stalePort;
         NI_HDL lis = -1;
         NIERR rc = NiServerHandleForPort(&p, &lis);
         if (rc == 0) NiCloseHandle(lis);
         unlink(path(stalePort).c_str());
         return rc;
       }},
      {"host name with a port, with a mask",
       [] {
         NI_NODEADDR a{}, m{};
         uint16_t port = 0;
         NIERR rc = NiStrToAddrAndPort("localhost:3299", &a, &m, &port);
         return rc == 0 && port == 3299 ? 0 : rc != 0 ? rc : -1000;
       }},
      {"host name with a port, without a mask",
       [] {
         NI_NODEADDR a{};
         uint16_t port = 0;
         NIERR rc = NiStrToAddrAndPort("localhost:3299", &a, nullptr, &port);
         return rc == 0 && port == 3299 ? 0 : rc != 0 ? rc : -1000;
       }},
      {"initialisation after the last exit",
       [] {
         while (niIsInitialized > 0) NiExit();
         return NiInit2(128);
       }},
      {"initialisation after a lookup made the name buffers",
       [] {
         while (niIsInitialized > 0) NiExit();
         NI_NODEADDR a{};
         NIERR rc = NiHostToAddr("localhost", &a);
         return rc != 0 ? rc : NiInit();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NI_NODEADDR bogus;
    ASSERT_EQ(NIEINVAL, NiStrToAddr(&bogus, "no address"));
    std::string before = ErrGetFld(ERR_FLD_DETAIL);
    ASSERT_NE("", before);
    // The whole record, its counter included: a caller that watches the
    // counter must not take the call for a new failure.
    auto record = [] {
      char* rec = nullptr;
      unsigned len = 0;
      return ErrIGetBuffers(&rec, &len) == ERR_OK ? std::string(rec, len) : std::string();
    };
    const std::string counter = ErrGetFld(ERR_FLD_COUNTER), whole = record();
    TraceCapture trace(1);
    EXPECT_EQ(0, c.call());
    EXPECT_EQ(before, ErrGetFld(ERR_FLD_DETAIL));
    EXPECT_EQ(std::to_string(NIEINVAL), ErrGetFld(ERR_FLD_RC));
    EXPECT_EQ(counter, ErrGetFld(ERR_FLD_COUNTER));
    EXPECT_TRUE(whole == record()) << "the record changed";
    EXPECT_EQ(std::string::npos, trace.Text().find("already initialized")) << trace.Text();
  }
}

TEST_F(Ni, RoutePasswordsNeverReachTheErrorRecord) {
  NI_HDL h = 3;
  NIERR rc = NiRawHandle("/H/127.0.0.1/S/3299/P/topsecret/H/127.0.0.1/S/1", "1", 500, &h);
  EXPECT_NE(0, rc);
  EXPECT_EQ(-1, h);
  EXPECT_EQ(nullptr, strstr(ErrAsText(), "topsecret"));
  EXPECT_EQ(NIEINVAL, NiRawHandleForProto("x", "1", 8, 500, &h));
}

TEST_F(Ni, HandleDump) {
  uint16_t port;
  NI_HDL h = listen4(&port);
  char small[10];
  EXPECT_EQ(NIETOO_SMALL, NiHdlDump2(h, small, sizeof small));
  char text[600];
  ASSERT_EQ(0, NiHdlDump2(h, text, sizeof text));
  EXPECT_NE(nullptr, strstr(text, "STAT     = NI_LISTEN\n"));
  EXPECT_NE(nullptr, strstr(text, "TYPE     = STREAM IPv4\n"));
  char local[64];
  snprintf(local, sizeof local, "LOCAL    = 127.0.0.1:%u \n", port);
  EXPECT_NE(nullptr, strstr(text, local)) << text;
  int sock = -1;
  ASSERT_EQ(0, NiHdlToSock(h, &sock));
  NI_HDL back = -1;
  EXPECT_EQ(0, NiSockToHdl(sock, &back));
  EXPECT_EQ(h, back);
  uint16_t named = 0;
  NI_NODEADDR a;
  EXPECT_EQ(0, NiHdlGetName(h, &a, &named, nullptr, 0));
  EXPECT_EQ(port, named);
  EXPECT_EQ(NI_LISTEN, NiHdlGetConStat(h));
  NiCloseHandle(h);
  EXPECT_EQ(NIEINVAL, NiSockToHdl(sock, &back));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(Ni, LocalCheckAnswersNoWhenInitialisationFails) {
  NiExit();
  niIsInitialized = 0;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Room for almost nothing more: the handle table cannot be allocated.
    long pages = 0, page = sysconf(_SC_PAGESIZE);
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr || fscanf(f, "%ld", &pages) != 1) _exit(3);
    fclose(f);
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = (rlim_t)(pages * page + (64 << 10));
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(4);
    // Use up what the heap still holds from earlier tests.
    static void* volatile sink;
    for (long n = 0; n < 10000000; ++n) {
      sink = malloc(1024);
      if (sink == nullptr) break;
    }
    NI_NODEADDR lo{};
    lo.addr[10] = lo.addr[11] = 0xFF;
    lo.addr[12] = 127;
    lo.addr[15] = 1;
    int local = NiLocalCheck(&lo);
    _exit(local != 0 ? 1 : niIsInitialized != 0 ? 5 : nitab != nullptr ? 6 : 0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}
#endif

TEST_F(Ni, SocketOptions) {
  uint16_t port;
  NI_HDL lis = listen4(&port);
  EXPECT_EQ(NIEINVAL, NiSetTCP_NoDelay(lis, 1));
  EXPECT_EQ(0, NiSetSO_ReuseAddr(lis, 0));
  unsigned char b = 9;
  EXPECT_EQ(0, NiGetSO_ReuseAddr(lis, &b));
  EXPECT_EQ(0, b);
  NiCloseHandle(lis);

  NI_HDL h = -1;
  int fd = plainPeer(&h);
  EXPECT_EQ(0, NiGetTCP_NoDelay(h, &b));
  EXPECT_EQ(1, b);  // set on every new TCP socket
  EXPECT_EQ(0, NiGetSO_KeepAlive(h, &b));
  EXPECT_EQ(0, b);
  EXPECT_EQ(0, NiSetSO_KeepAlive(h, 1));
  EXPECT_EQ(0, NiGetSO_KeepAlive(h, &b));
  EXPECT_EQ(1, b);
  EXPECT_EQ(0, NiSetSO_RcvBuf(h, 65536));
  int v = 0;
  EXPECT_EQ(0, NiGetSO_RcvBuf(h, &v));
  EXPECT_EQ(65536, v);
  EXPECT_EQ(0, NiSetSO_Linger(h, 1, 7));
  unsigned char on = 0;
  int secs = 0;
  EXPECT_EQ(0, NiGetSO_Linger(h, &on, &secs));
  EXPECT_EQ(1, on);
  EXPECT_EQ(7, secs);
  EXPECT_EQ(NIEINVAL, NiGetSO_Linger(h, &on, nullptr));
  EXPECT_EQ(NIEINVAL, NiGetSO_RcvBuf(h, nullptr));
  EXPECT_EQ(NIEINVAL, NiGetSO_RcvBuf(-1, &v));
  close(fd);
  NiCloseHandle(h);
}

TEST_F(Ni, IntParameterFormsAndHandleParameters) {
  EXPECT_EQ(0, NiSetParam(NIP_MAXPORT, 70000));
  EXPECT_EQ(4464, NiGetParam(NIP_MAXPORT));
  EXPECT_EQ(40, NiGetParam(6));
  EXPECT_EQ(-1, NiGetParam(7));
  EXPECT_EQ(NIEINVAL, NiSetParam(7, 1));
  EXPECT_EQ(0, NiGetMaxSockets(0));
  EXPECT_EQ(3, NiGetMaxSockets(3));

  NI_HDL h = -1;
  int fd = plainPeer(&h);
  EXPECT_EQ((unsigned)NI_PROTO_FAM_IPv4, NiGetHdlProto(h));
  NI_PARAM_DATA p{};
  p.param = 50;
  p.datatype = NI_DT_BOOL;
  p.value.raw_val = 1;
  EXPECT_EQ(0, NiSetHdlParamEx(h, &p));
  EXPECT_EQ(1, NiGetSingleRead(h));
  int v = 0;
  EXPECT_EQ(0, NiGetHdlParam(h, 50, &v));
  EXPECT_EQ(1, v);
  EXPECT_EQ(NIEINVAL, NiGetHdlParam(h, 60, &v));
  p.datatype = NI_DT_UINT;
  EXPECT_EQ(NIEINVAL, NiSetHdlParamEx(h, &p));
  // Single-read mode: one receive per call, the rest stays pending.
  unsigned char msg[] = {0, 0, 0, 6, 'a', 'b', 'c'};
  ASSERT_EQ(7, write(fd, msg, sizeof msg));
  unsigned char buf[16];
  unsigned r = 0;
  NIERR rc = NIETIMEOUT;
  for (int i = 0; i < 50 && rc == NIETIMEOUT && NiReadPending(h) == 0; ++i) rc = NiRead(h, buf, 16, 100, &r);
  EXPECT_EQ(NIETIMEOUT, rc);
  EXPECT_EQ(6, NiReadPending(h));
  ASSERT_EQ(3, write(fd, "def", 3));
  std::string got;
  for (int i = 0; i < 50 && NiReadPending(h) != 0; ++i) {
    rc = NiRead(h, buf, 16, 200, &r);
    got.append((const char*)buf, r);
  }
  EXPECT_EQ(0, rc);
  EXPECT_EQ("abcdef", got);
  close(fd);
  NiCloseHandle(h);
}

TEST_F(NiUds, ListenPeeksAndUnixSocketFirst) {
  uint16_t port = 0;
  NI_HDL lis = -1;
  ASSERT_EQ(0, NiServerHandleForPort(&port, &lis));
  EXPECT_EQ(NIETIMEOUT, NiWritePeek(lis, 0));
  EXPECT_EQ(NIETIMEOUT, NiReadPeek(lis, 0));
  EXPECT_EQ((unsigned)(NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4), NiGetHdlProto(lis));
  // One connection on each socket: the Unix-domain one is taken first.
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, connect(tcp, (sockaddr*)&sa, sizeof sa));
  int uds = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  strcpy(ua.sun_path, path(port).c_str());
  ASSERT_EQ(0, connect(uds, (sockaddr*)&ua, sizeof ua));
  EXPECT_EQ(0, NiReadPeek(lis, 2000));
  NI_HDL a = -1, b = -1;
  ASSERT_EQ(0, NiAcceptEx(lis, 2000, &a, nullptr, nullptr));
  ASSERT_EQ(0, NiAcceptEx(lis, 2000, &b, nullptr, nullptr));
  EXPECT_EQ((unsigned)NI_PROTO_FAM_LOCAL, NiGetHdlProto(a));
  EXPECT_EQ((unsigned)NI_PROTO_FAM_IPv4, NiGetHdlProto(b));
  NI_HDL none = -1;
  EXPECT_EQ(NIETIMEOUT, NiAcceptEx(lis, 0, &none, nullptr, nullptr));
  EXPECT_EQ(-1, none);
  close(tcp);
  close(uds);
  NiCloseHandle(a);
  NiCloseHandle(b);
  NiCloseHandle(lis);
  NiWait(0);
  NiWait(-5);
  EXPECT_NE(nullptr, strstr(ErrAsText(), "milliSec < 0"));
}

}  // namespace

// Version exchange between two handles of this library in one thread: the
// request's read times out, the other side answers on its next read, and
// the reply arrives as the one-byte message 40.
TEST_F(Ni, PeerVersionBetweenOwnHandles) {
  uint16_t port;
  NI_HDL lis = listen4(&port);
  NI_HDL c = -1, a = -1;
  ASSERT_EQ(0, NiHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &c));
  ASSERT_EQ(0, NiAcceptEx(lis, 5000, &a, nullptr, nullptr));
  int version = -1;
  EXPECT_EQ(NIEINVAL, NiGetPeerVersion(c, 0, nullptr));
  EXPECT_EQ(NIEINVAL, NiGetPeerVersion(lis, 0, &version));
  EXPECT_EQ(NIEINVAL, NiGetPeerVersion(-1, 0, &version));
  EXPECT_EQ(NIETIMEOUT, NiGetPeerVersion(c, 0, &version));
  EXPECT_EQ(-1, version);
  unsigned char buf[64];
  unsigned n = 99;
  EXPECT_EQ(NIEPING, NiRead(a, buf, sizeof buf, 5000, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(0, NiRead(c, buf, sizeof buf, 5000, &n));
  ASSERT_EQ(1u, n);
  EXPECT_EQ(40, buf[0]);
  NiCloseHandle(a);
  NiCloseHandle(c);
  NiCloseHandle(lis);
}

// The fragmentation test takes any 32-bit bound: the largest ones (-1 given
// through the int form) cut the transfers but never stop them, in message
// and raw mode alike.
TEST_F(Ni, FragmentationTestTakesEveryBound) {
  uint16_t port;
  NI_HDL lis = listen4(&port);
  NI_HDL c = -1, s = -1;
  ASSERT_EQ(0, NiHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &c));
  ASSERT_EQ(0, NiAcceptEx(lis, 5000, &s, nullptr, nullptr));
  const uint32_t bounds[] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 0x7FFFFFFFu, 1u};
  const std::string msg(3000, 'f');
  for (uint32_t bound : bounds) {
    SCOPED_TRACE(bound);
    if (bound == 0xFFFFFFFFu) {
      ASSERT_EQ(0, NiSetParam(NIP_FRAGTEST, -1));
    } else {
      NI_PARAM_DATA p{};
      p.param = NIP_FRAGTEST;
      p.datatype = NI_DT_UINT;
      p.value.uint_val = bound;
      ASSERT_EQ(0, NiSetParamEx(&p));
    }
    EXPECT_EQ((int)bound, NiGetParam(NIP_FRAGTEST));
    for (int raw = 0; raw < 2; ++raw) {
      unsigned done = 0, w = 0;
      NIERR rc = NIETIMEOUT;
      for (int i = 0; i < 20000 && rc == NIETIMEOUT; ++i) {
        rc = raw ? NiRawWrite(c, msg.data() + done, (int)(msg.size() - done), 1000, &w)
                 : NiWrite(c, msg.data() + done, (int)(msg.size() - done), 1000, &w);
        done += w;
      }
      ASSERT_EQ(0, rc);
      std::string in(msg.size(), 0);
      unsigned got = 0, r = 0;
      rc = NIETIMEOUT;
      for (int i = 0; i < 20000 && (rc == NIETIMEOUT || (raw && rc == 0 && got < msg.size())); ++i) {
        rc = raw ? NiRawRead(s, (unsigned char*)&in[got], (int)(msg.size() - got), 1000, &r)
                 : NiRead(s, (unsigned char*)&in[got], (int)(msg.size() - got), 1000, &r);
        got += r;
      }
      ASSERT_EQ(0, rc) << raw;
      EXPECT_EQ(msg, in.substr(0, got)) << raw;
    }
  }
  EXPECT_EQ(0, NiSetParam(NIP_FRAGTEST, 0));
  NiCloseHandle(s);
  NiCloseHandle(c);
  NiCloseHandle(lis);
}
