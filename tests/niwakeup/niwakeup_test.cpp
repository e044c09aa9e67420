// Wakeup sockets: signal counting, foreign datagrams, the closed-server
// hand-over, argument checks, port search, signals sent from many threads
// and from child processes to one waiting server, and the server's address
// when the loopback lookup fails.
#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fdcount.h"
#include "niwakeup.h"
#include "errrec.h"
#include "nixxhs.h"
#include "tracecapture.h"

namespace {

class Wakeup : public ::testing::Test {
 protected:
  void SetUp() override {
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    ASSERT_EQ(0, NiInit());
  }
  void TearDown() override {
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
  }
  // A new server with two clients attached.
  void serverWithTwoClients(NI_WAKEUP_SERVER** s, NI_WAKEUP_CLIENT** a, NI_WAKEUP_CLIENT** b) {
    *s = nullptr;
    *a = *b = nullptr;
    ASSERT_EQ(0, NiWakeupOpen(s));
    ASSERT_EQ(0, NiWakeupAttach(*s, a));
    ASSERT_EQ(0, NiWakeupAttach(*s, b));
  }
};

// Waits up to 2 s for the server's handle to become readable.
bool waitReadable(NI_WAKEUP_SERVER* s, int ms = 2000) {
  int fd = -1;
  if (NiHdlToSock(NiWakeupGetNiHdl(s), &fd) != 0) return false;
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

TEST_F(Wakeup, SignalsAreCountedAndForeignDataRefused) {
  NI_WAKEUP_SERVER* s = nullptr;
  NI_WAKEUP_CLIENT* c = nullptr;
  ASSERT_EQ(0, NiWakeupOpen(&s));
  ASSERT_EQ(0, NiWakeupAttach(s, &c));
  EXPECT_EQ(1, NiWakeupGetCntNo(s));
  EXPECT_GE(NiWakeupGetNiHdl(s), 0);

  int count = -1;
  EXPECT_EQ(NIETIMEOUT, NiWakeupCollect(s, &count));
  EXPECT_EQ(0, count);

  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, NiWakeupExec(c));
  // Loopback queues each datagram inside the send call: one collection
  // takes all three.
  ASSERT_TRUE(waitReadable(s));
  EXPECT_EQ(0, NiWakeupCollect(s, &count));
  EXPECT_EQ(3, count);
  EXPECT_EQ(NIETIMEOUT, NiWakeupCollect(s, &count));
  EXPECT_EQ(0, count);

  // Data that is not a signal: a collection refuses it, the single-datagram
  // form hands it over whole.
  ASSERT_EQ(0, NiWakeupExec2(c, "hello", 5));
  ASSERT_TRUE(waitReadable(s));
  EXPECT_EQ(NIETOO_BIG, NiWakeupCollect(s, &count));
  ASSERT_EQ(0, NiWakeupExec2(c, "world", 5));
  ASSERT_TRUE(waitReadable(s));
  char buf[64] = {0};
  int len = 0;
  EXPECT_EQ(0, NiWakeupCollect2(s, buf, sizeof buf, &len));
  EXPECT_EQ(5, len);
  EXPECT_EQ(std::string("world"), std::string(buf, 5));
  EXPECT_EQ(NIETIMEOUT, NiWakeupCollect2(s, buf, sizeof buf, &len));

  EXPECT_EQ(0, NiWakeupDetach(&c));
  EXPECT_EQ(nullptr, c);
  EXPECT_EQ(0, NiWakeupGetCntNo(s));
  EXPECT_EQ(0, NiWakeupClose(&s));
  EXPECT_EQ(nullptr, s);
}

// A datagram longer than the buffer is refused whole, not handed over cut;
// one that fills the buffer exactly is taken.
TEST_F(Wakeup, DatagramLongerThanTheBufferIsRefused) {
  NI_WAKEUP_SERVER* s = nullptr;
  NI_WAKEUP_CLIENT* c = nullptr;
  ASSERT_EQ(0, NiWakeupOpen(&s));
  ASSERT_EQ(0, NiWakeupAttach(s, &c));
  struct {
    std::string data;
    int size;
    NIERR rc;
    int len;
  } cases[] = {
      {"0123456789", 5, NIETOO_SMALL, 0},
      {"01234", 5, 0, 5},
      {"0123456", 6, NIETOO_SMALL, 0},
      {"x", 1, 0, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.data);
    ASSERT_EQ(0, NiWakeupExec2(c, k.data.data(), (int)k.data.size()));
    ASSERT_TRUE(waitReadable(s));
    char buf[16] = {0};
    int len = -1;
    EXPECT_EQ(k.rc, NiWakeupCollect2(s, buf, k.size, &len));
    EXPECT_EQ(k.len, len);
    if (k.rc == 0) {
      EXPECT_EQ(k.data, std::string(buf, (size_t)len));
    }
    // Nothing of the datagram is left behind.
    EXPECT_EQ(NIETIMEOUT, NiWakeupCollect2(s, buf, sizeof buf, &len));
  }
  EXPECT_EQ(0, NiWakeupDetach(&c));
  EXPECT_EQ(0, NiWakeupClose(&s));
}

TEST_F(Wakeup, ClosedServerStaysForItsClientsAndFreesWithTheLast) {
  int fds = openFds();
  NI_WAKEUP_SERVER* s;
  NI_WAKEUP_CLIENT *a, *b;
  ASSERT_NO_FATAL_FAILURE(serverWithTwoClients(&s, &a, &b));
  EXPECT_EQ(2, NiWakeupGetCntNo(s));
  NI_WAKEUP_SERVER* keep = s;
  EXPECT_EQ(0, NiWakeupClose(&s));
  EXPECT_EQ(nullptr, s);
  // The record lives on for the clients, without a handle.
  EXPECT_EQ(-1, NiWakeupGetNiHdl(keep));
  EXPECT_EQ(2, NiWakeupGetCntNo(keep));
  EXPECT_EQ(NIECONN_BROKEN, NiWakeupExec(a));
  EXPECT_EQ(NIECONN_BROKEN, NiWakeupExec2(b, "x", 1));
  NI_WAKEUP_CLIENT* late = nullptr;
  EXPECT_NE(0, NiWakeupAttach(keep, &late));
  EXPECT_EQ(nullptr, late);
  EXPECT_EQ(0, NiWakeupDetach(&a));
  EXPECT_EQ(1, NiWakeupGetCntNo(keep));
  EXPECT_EQ(0, NiWakeupDetach(&b));  // frees the server record (ASan checks)
  EXPECT_EQ(fds, openFds());
}

// Records kept across NiExit find their handles gone: nothing reads the
// released table, a new table's handles with the same numbers are not
// taken for theirs, and each call frees only its own record.
TEST_F(Wakeup, RecordsOutlivingExitFindTheirHandlesGone) {
  NI_WAKEUP_SERVER* s;
  NI_WAKEUP_CLIENT *c, *d;
  ASSERT_NO_FATAL_FAILURE(serverWithTwoClients(&s, &c, &d));
  const NI_HDL oldServer = NiWakeupGetNiHdl(s);
  ASSERT_EQ(0, NiExit());
  // A new table whose first handles carry the old numbers.
  ASSERT_EQ(0, NiInit());
  NI_WAKEUP_SERVER* fresh = nullptr;
  ASSERT_EQ(0, NiWakeupOpen(&fresh));
  NI_WAKEUP_CLIENT* freshClient = nullptr;
  ASSERT_EQ(0, NiWakeupAttach(fresh, &freshClient));
  ASSERT_EQ(oldServer, NiWakeupGetNiHdl(fresh));
  EXPECT_EQ(-1, NiWakeupGetNiHdl(s));
  EXPECT_EQ(NIECONN_BROKEN, NiWakeupExec(c));
  EXPECT_EQ(NIECONN_BROKEN, NiWakeupExec2(d, "x", 1));
  int count = -1;
  EXPECT_EQ(NIEINVAL, NiWakeupCollect(s, &count));
  NI_WAKEUP_CLIENT* late = nullptr;
  EXPECT_EQ(NIECONN_REFUSED, NiWakeupAttach(s, &late));
  EXPECT_EQ(nullptr, late);
  // Nothing of the above reached the new server.
  EXPECT_EQ(NIETIMEOUT, NiWakeupCollect(fresh, &count));
  EXPECT_EQ(NIEINVAL, NiWakeupClose(&s));  // kept for its two clients
  EXPECT_EQ(nullptr, s);
  EXPECT_EQ(NIEINVAL, NiWakeupDetach(&c));
  EXPECT_EQ(nullptr, c);
  EXPECT_EQ(NIEINVAL, NiWakeupDetach(&d));  // the last one frees the old server
  // The new records work and close normally.
  EXPECT_EQ(0, NiWakeupExec(freshClient));
  ASSERT_TRUE(waitReadable(fresh));
  EXPECT_EQ(0, NiWakeupCollect(fresh, &count));
  EXPECT_EQ(1, count);
  EXPECT_EQ(0, NiWakeupDetach(&freshClient));
  EXPECT_EQ(0, NiWakeupClose(&fresh));
  // The sequence of the report: exec and close after the last exit.
  ASSERT_EQ(0, NiWakeupOpen(&s));
  ASSERT_EQ(0, NiWakeupAttach(s, &c));
  ASSERT_EQ(0, NiExit());
  EXPECT_EQ(NIECONN_BROKEN, NiWakeupExec(c));
  EXPECT_EQ(NIEINVAL, NiWakeupClose(&s));
  EXPECT_EQ(NIEINVAL, NiWakeupDetach(&c));
}

TEST_F(Wakeup, ArgumentErrors) {
  NI_WAKEUP_SERVER* s = nullptr;
  NI_WAKEUP_CLIENT* c = nullptr;
  ASSERT_EQ(0, NiWakeupOpen(&s));
  NI_WAKEUP_SERVER* first = s;
  ASSERT_EQ(0, NiWakeupAttach(s, &c));
  NI_WAKEUP_CLIENT* firstC = c;
  int n = 0;
  char buf[8];
  struct Case {
    const char* what;
    NIERR got;
  } cases[] = {
      {"open into missing variable", NiWakeupOpen(nullptr)},
      {"open into a used variable", NiWakeupOpen(&s)},
      {"attach to no server", NiWakeupAttach(nullptr, &c)},
      {"attach into missing variable", NiWakeupAttach(s, nullptr)},
      {"attach into used variable", NiWakeupAttach(s, &c)},
      {"exec of no client", NiWakeupExec(nullptr)},
      {"exec2 of no client", NiWakeupExec2(nullptr, "v", 1)},
      {"collect of no server", NiWakeupCollect(nullptr, &n)},
      {"collect2 of no server", NiWakeupCollect2(nullptr, buf, sizeof buf, &n)},
      {"close of missing variable", NiWakeupClose(nullptr)},
      {"detach of missing variable", NiWakeupDetach(nullptr)},
  };
  for (const Case& k : cases) EXPECT_EQ(NIEINVAL, k.got) << k.what;
  NI_WAKEUP_SERVER* none = nullptr;
  NI_WAKEUP_CLIENT* noc = nullptr;
  EXPECT_EQ(NIEINVAL, NiWakeupClose(&none));
  EXPECT_EQ(NIEINVAL, NiWakeupDetach(&noc));
  EXPECT_EQ(-1, NiWakeupGetNiHdl(nullptr));
  EXPECT_EQ(-1, NiWakeupGetCntNo(nullptr));
  // Nothing was replaced by the refused calls.
  EXPECT_EQ(first, s);
  EXPECT_EQ(firstC, c);
  EXPECT_EQ(1, NiWakeupGetCntNo(s));
  EXPECT_EQ(0, NiWakeupDetach(&c));
  EXPECT_EQ(0, NiWakeupClose(&s));
}

TEST_F(Wakeup, ServersGetDistinctPortsSearchedDownwards) {
  NI_WAKEUP_SERVER* a = nullptr;
  NI_WAKEUP_SERVER* b = nullptr;
  ASSERT_EQ(0, NiWakeupOpen(&a));
  ASSERT_EQ(0, NiWakeupOpen(&b));
  unsigned pa = NiNtohs(a->port), pb = NiNtohs(b->port);
  EXPECT_NE(pa, pb);
  EXPECT_LT(pb, pa);
  EXPECT_GE(pb, 10000u);
  EXPECT_LE(pa, 65000u);
  // Each server hears only its own clients.
  NI_WAKEUP_CLIENT* cb = nullptr;
  ASSERT_EQ(0, NiWakeupAttach(b, &cb));
  ASSERT_EQ(0, NiWakeupExec(cb));
  ASSERT_TRUE(waitReadable(b));
  int n = 0;
  EXPECT_EQ(0, NiWakeupCollect(b, &n));
  EXPECT_EQ(1, n);
  EXPECT_EQ(NIETIMEOUT, NiWakeupCollect(a, &n));
  EXPECT_EQ(0, NiWakeupDetach(&cb));
  EXPECT_EQ(0, NiWakeupClose(&a));
  EXPECT_EQ(0, NiWakeupClose(&b));
}

// Counter shared with senders; a sender keeps at most kWindow signals
// unconsumed so that the loopback receive queue never drops one.
struct Shared {
  std::atomic<int> sent;
  std::atomic<int> taken;
  std::atomic<int> stop;  // set by the collector when it gives up or is done
};
constexpr int kWindow = 16;

void sendSignals(NI_WAKEUP_CLIENT* c, Shared* sh, int count, std::atomic<int>* failures) {
  for (int i = 0; i < count; ++i) {
    // Wait for room in the window; the collector's stop ends every wait.
    for (int w = 0; w < 30000 && !sh->stop.load() && sh->sent.load() - sh->taken.load() >= kWindow; ++w)
      usleep(1000);
    if (sh->stop.load()) return;
    sh->sent.fetch_add(1);
    if (NiWakeupExec(c) != 0) failures->fetch_add(1);
  }
}

// Collects until `expected` signals arrived.
int collectAll(NI_WAKEUP_SERVER* s, Shared* sh, int expected) {
  int total = 0;
  // At most 300 idle waits of 100 ms, and a cap on all rounds.
  int idle = 0;
  for (int round = 0; round < 1000000 && idle < 300 && total < expected; ++round) {
    if (!waitReadable(s, 100)) {
      ++idle;
      continue;
    }
    int n = 0;
    NIERR rc = NiWakeupCollect(s, &n);
    if (rc == 0) {
      total += n;
      sh->taken.fetch_add(n);
    } else if (rc != NIETIMEOUT) {
      ADD_FAILURE() << "collect failed with " << rc << " after " << total;
      break;
    }
  }
  sh->stop = 1;
  return total;
}

TEST_F(Wakeup, SignalsFromManyThreadsAreAllCounted) {
  constexpr int kThreads = 6, kEach = 300;
  NI_WAKEUP_SERVER* s = nullptr;
  ASSERT_EQ(0, NiWakeupOpen(&s));
  std::vector<NI_WAKEUP_CLIENT*> clients(kThreads, nullptr);
  for (auto& c : clients) ASSERT_EQ(0, NiWakeupAttach(s, &c));
  EXPECT_EQ(kThreads, NiWakeupGetCntNo(s));
  Shared sh;
  sh.sent = 0;
  sh.taken = 0;
  sh.stop = 0;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (auto* c : clients) threads.emplace_back(sendSignals, c, &sh, kEach, &failures);
  int total = collectAll(s, &sh, kThreads * kEach);
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(kThreads * kEach, total);
  int extra = 0;
  EXPECT_EQ(NIETIMEOUT, NiWakeupCollect(s, &extra));
  for (auto& c : clients) EXPECT_EQ(0, NiWakeupDetach(&c));
  EXPECT_EQ(0, NiWakeupClose(&s));
}

TEST_F(Wakeup, SignalsFromChildProcessesAreAllCounted) {
  constexpr int kChildren = 4, kEach = 200;
  NI_WAKEUP_SERVER* s = nullptr;
  ASSERT_EQ(0, NiWakeupOpen(&s));
  void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, mem);
  Shared* sh = new (mem) Shared;
  sh->sent = 0;
  sh->taken = 0;
  sh->stop = 0;
  std::vector<pid_t> kids;
  for (int k = 0; k < kChildren; ++k) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child attaches its own client to the inherited server.
      NI_WAKEUP_CLIENT* c = nullptr;
      if (NiWakeupAttach(s, &c) != 0) _exit(2);
      std::atomic<int> failures{0};
      sendSignals(c, sh, kEach, &failures);
      NiWakeupDetach(&c);
      _exit(failures.load() == 0 ? 0 : 3);
    }
    kids.push_back(pid);
  }
  int total = collectAll(s, sh, kChildren * kEach);
  for (pid_t pid : kids) {
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child status " << st;
  }
  EXPECT_EQ(kChildren * kEach, total);
  munmap(mem, sizeof(Shared));
  EXPECT_EQ(0, NiWakeupGetCntNo(s));  // children attached in their own copies
  EXPECT_EQ(0, NiWakeupClose(&s));
}

// ---- the server's address when the loopback lookup fails ----
// The loopback address is looked up once per process, so each case runs
// this binary again, alone, in a new user, mount and network namespace:
// a private hosts file, name lookup from files only, and the loopback
// interface carrying an outside address besides 127.0.0.1.
const char* const kOutside = "192.0.2.1";

// The address the server's socket is bound to, as text.
std::string boundAddr(NI_WAKEUP_SERVER* s) {
  int fd = -1;
  if (NiHdlToSock(NiWakeupGetNiHdl(s), &fd) != 0) return "<no socket>";
  sockaddr_storage ss{};
  socklen_t l = sizeof ss;
  if (getsockname(fd, (sockaddr*)&ss, &l) != 0) return "<getsockname failed>";
  char t[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET)
    inet_ntop(AF_INET, &((sockaddr_in*)&ss)->sin_addr, t, sizeof t);
  else
    inet_ntop(AF_INET6, &((sockaddr_in6*)&ss)->sin6_addr, t, sizeof t);
  return t;
}

// Whether a datagram sent from a plain socket to the server's port at `to`
// reaches the server (local delivery is done within the send).
bool reaches(NI_WAKEUP_SERVER* s, const char* to) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = s->port;
  inet_pton(AF_INET, to, &a.sin_addr);
  ssize_t n = sendto(fd, "v", 1, 0, (sockaddr*)&a, sizeof a);
  close(fd);
  if (n != 1 || !waitReadable(s, 300)) return false;
  char buf[8];
  int len = 0;
  return NiWakeupCollect2(s, buf, sizeof buf, &len) == 0 && len == 1;
}

std::string hex(const NI_NODEADDR& a) {
  char b[33];
  for (int i = 0; i < 16; ++i) snprintf(b + 2 * i, 3, "%02x", a.addr[i]);
  return b;
}

class InNs : public Wakeup {
 protected:
  void SetUp() override {
    if (getenv("NIWAKEUP_IN_NS") == nullptr) GTEST_SKIP() << "runs inside its own namespace only";
    Wakeup::SetUp();
  }
  // The server listens on loopback only, also when the lookup failed.
  void expectLoopbackServer() {
    NI_WAKEUP_SERVER* s = nullptr;
    ASSERT_EQ(0, NiWakeupOpen(&s));
    std::string bound = boundAddr(s);
    EXPECT_TRUE(bound == "127.0.0.1" || bound == "::ffff:127.0.0.1") << bound;
    EXPECT_FALSE(reaches(s, kOutside));
    EXPECT_TRUE(reaches(s, "127.0.0.1"));
    EXPECT_EQ(0, NiWakeupClose(&s));
    NI_NODEADDR a{};
    EXPECT_EQ(0, NiGetLoopbackAddr(&a));
    EXPECT_EQ(hex(NI_ADDR_LOCAL_INIT), hex(a));
    // The name lookup's default host is that address too.
    NI_NODEADDR d{};
    EXPECT_EQ(0, NiHostToAddr(nullptr, &d));
    EXPECT_EQ(hex(NI_ADDR_LOCAL_INIT), hex(d));
  }
};

// The caches' clock, moved by the tests: a failed lookup of the loopback
// address is made again once per the time an unknown name is kept.
int64_t g_now = 0;
int64_t testClock() { return g_now; }

// Three calls: each answers 0 with the loopback address and leaves the
// caller's record as it was. Counted in their trace: the failure's error
// lines, the lines of a retry and the lookups the system answered or
// refused.
void expectLoopbackCalls(size_t errors, size_t retries, size_t asks) {
  NI_NODEADDR bogus;
  ASSERT_EQ(NIEINVAL, NiStrToAddr(&bogus, "no address"));
  std::string record = ErrGetFld(ERR_FLD_DETAIL);
  std::string counter = ErrGetFld(ERR_FLD_COUNTER);
  TraceCapture trace(2);
  for (int i = 0; i < 3; ++i) {
    NI_NODEADDR a{};
    EXPECT_EQ(0, NiGetLoopbackAddr(&a));
    EXPECT_EQ(hex(NI_ADDR_LOCAL_INIT), hex(a));
    EXPECT_EQ(record, ErrGetFld(ERR_FLD_DETAIL));
    // Not numbered as a new record either.
    EXPECT_EQ(counter, ErrGetFld(ERR_FLD_COUNTER));
  }
  std::string t = trace.Text();
  size_t e = 0, r = 0, s = 0;
  std::istringstream lines(t);
  for (std::string l; std::getline(lines, l);) {
    if (l.find("NiGetLoopbackAddr: NiIGetNodeAddr failed") != std::string::npos) ++e;
    if (l.find("NiGetLoopbackAddr: asking the system again for 'localhost'") != std::string::npos) ++r;
    if (l.find("'localhost'") != std::string::npos && l.find("operating system") != std::string::npos) ++s;
  }
  EXPECT_EQ(errors, e) << t;
  EXPECT_EQ(retries, r) << t;
  EXPECT_EQ(asks, s) << t;
  EXPECT_EQ(std::string::npos, t.find("'localhost' in cache")) << t;
}

class InNsClock : public InNs {
 protected:
  void SetUp() override {
    InNs::SetUp();
    g_now = (int64_t)time(nullptr);
    NiHSSetClock(testClock);
  }
  void TearDown() override {
    NiHSSetClock(nullptr);
    InNs::TearDown();
  }
  // Past the time an unknown name is kept.
  void pastTheUnknownNameTimeout() {
    unsigned t = 0;
    ASSERT_EQ(0, NiGetHBufInvalidTimeout(&t));
    g_now += (int64_t)t + 1;
  }
};

TEST_F(InNsClock, EmptyHostsFile) {
  // The first call asks and fails (one error line); the next ones within
  // the time-out do not ask.
  expectLoopbackCalls(1, 0, 1);
  // After it, one call asks again, traced as a retry, without an error
  // line; then the time-out runs anew.
  pastTheUnknownNameTimeout();
  expectLoopbackCalls(0, 1, 1);
  expectLoopbackCalls(0, 0, 0);
  expectLoopbackServer();
}

TEST_F(InNsClock, DescriptorsExhaustedAtTheFirstLookup) {
  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
  rlimit low = old;
  low.rlim_cur = (rlim_t)openFds() + 16;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    held.push_back(fd);
  }
  NI_WAKEUP_SERVER* s = nullptr;
  NIERR rc = NiWakeupOpen(&s);
  for (int fd : held) close(fd);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
  EXPECT_NE(0, rc);
  EXPECT_EQ(nullptr, s);
  // The first lookup failed for want of descriptors: within the time-out
  // the loopback address is answered without asking; after it the retry
  // finds the name, and it is never asked for again.
  expectLoopbackCalls(0, 0, 0);
  pastTheUnknownNameTimeout();
  expectLoopbackCalls(0, 1, 1);
  pastTheUnknownNameTimeout();
  expectLoopbackCalls(0, 0, 0);
  expectLoopbackServer();
}

// A thousand calls without the name: one lookup, one error line (the
// driver below counts the system calls they make under strace).
TEST_F(InNs, ThousandCallsAskTheSystemOnce) {
  TraceCapture trace(1);
  for (int i = 0; i < 1000; ++i) {
    NI_NODEADDR a{};
    ASSERT_EQ(0, NiGetLoopbackAddr(&a));
    NI_NODEADDR d{};
    ASSERT_EQ(0, NiHostToAddr(nullptr, &d));
  }
  std::string t = trace.Text();
  size_t e = 0;
  for (size_t at = t.find("NiGetLoopbackAddr: NiIGetNodeAddr failed"); at != std::string::npos;
       at = t.find("NiGetLoopbackAddr: NiIGetNodeAddr failed", at + 1))
    ++e;
  EXPECT_EQ(1u, e) << t.substr(0, 4000);
  EXPECT_LT(t.size(), 2000u) << t.substr(0, 4000);
}

// Runs the InNs cases, each in a process and namespace of its own.
TEST(WakeupNamespace, ServerOnLoopbackAfterAFailedLookup) {
  if (getenv("NIWAKEUP_IN_NS") != nullptr) GTEST_SKIP() << "already inside";
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  if (system("unshare -rmn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user namespaces";
  const char* base = getenv("TMPDIR");
  std::string dir = std::string(base != nullptr && *base ? base : "/tmp") + "/niwakeupXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(&dir[0]));
  struct {
    const char* file;
    const char* text;
  } files[] = {
      {"hosts-empty", ""},
      {"hosts-local", "127.0.0.1 localhost\n::1 localhost\n"},
      {"nsswitch.conf", "hosts: files\n"},
  };
  for (const auto& f : files) {
    FILE* fp = fopen((dir + "/" + f.file).c_str(), "w");
    ASSERT_NE(nullptr, fp);
    fputs(f.text, fp);
    fclose(fp);
  }
  struct {
    const char* test;
    const char* hosts;
    bool ipv6;
    bool strace;  // counted under strace: sockets and connects
  } cases[] = {
      {"InNsClock.EmptyHostsFile", "hosts-empty", false, false},
      {"InNsClock.EmptyHostsFile", "hosts-empty", true, false},
      {"InNsClock.DescriptorsExhaustedAtTheFirstLookup", "hosts-local", false, false},
      {"InNs.ThousandCallsAskTheSystemOnce", "hosts-empty", false, true},
  };
  bool haveStrace = system("strace -o /dev/null true >/dev/null 2>&1") == 0;
  const char* was6 = getenv("ZOR_IPv6_ACTIVE");
  std::string old6 = was6 != nullptr ? was6 : "";
  setenv("NIWAKEUP_NS_DIR", dir.c_str(), 1);
  setenv("NIWAKEUP_SELF", self, 1);
  const std::string counts = dir + "/strace-counts";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.test) + (c.ipv6 ? " (IPv6)" : ""));
    if (c.strace && !haveStrace) continue;
    setenv("NIWAKEUP_HOSTS", c.hosts, 1);
    setenv("NIWAKEUP_FILTER", c.test, 1);
    setenv("ZOR_IPv6_ACTIVE", c.ipv6 ? "1" : "0", 1);
    setenv("NIWAKEUP_RUN", c.strace ? ("strace -f -c -e trace=socket,connect,open,openat -o " + counts).c_str() : "",
           1);
    // The leak check of the address sanitizer cannot run under ptrace.
    const char* asan = getenv("ASAN_OPTIONS");
    std::string oldAsan = asan != nullptr ? asan : "";
    if (c.strace) setenv("ASAN_OPTIONS", (oldAsan.empty() ? "" : oldAsan + ":").append("detect_leaks=0").c_str(), 1);
    int st = system(
        "timeout 60 unshare -rmn sh -c '"
        "mount --bind \"$NIWAKEUP_NS_DIR/$NIWAKEUP_HOSTS\" /etc/hosts && "
        "mount --bind \"$NIWAKEUP_NS_DIR/nsswitch.conf\" /etc/nsswitch.conf && "
        "ip link set lo up && ip addr add 192.0.2.1/32 dev lo && "
        "NIWAKEUP_IN_NS=1 exec $NIWAKEUP_RUN \"$NIWAKEUP_SELF\" --gtest_filter=\"$NIWAKEUP_FILTER\"'");
    if (c.strace) {
      if (asan != nullptr)
        setenv("ASAN_OPTIONS", oldAsan.c_str(), 1);
      else
        unsetenv("ASAN_OPTIONS");
    }
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
    if (!c.strace) continue;
    // A thousand calls make the sockets, connects and opens of one lookup
    // (besides the program's start), not of one lookup each.
    FILE* f = fopen(counts.c_str(), "r");
    ASSERT_NE(nullptr, f);
    std::map<std::string, long> calls;
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
      std::istringstream in(line);
      std::vector<std::string> w;
      for (std::string x; in >> x;) w.push_back(x);
      if (w.size() >= 5 && isdigit((unsigned char)w[0][0]) && w.back() != "total")
        calls[w.back()] = atol(w[3].c_str());
    }
    fclose(f);
    std::string all;
    long sum = 0;
    for (const auto& [name, n] : calls) {
      all += name + "=" + std::to_string(n) + " ";
      sum += n;
    }
    EXPECT_GT(calls["openat"] + calls["open"], 0) << all;  // the counts were read
    EXPECT_LT(sum, 300) << all;
  }
  unsetenv("NIWAKEUP_RUN");
  for (const char* v : {"NIWAKEUP_NS_DIR", "NIWAKEUP_SELF", "NIWAKEUP_HOSTS", "NIWAKEUP_FILTER"}) unsetenv(v);
  if (was6 != nullptr)
    setenv("ZOR_IPv6_ACTIVE", old6.c_str(), 1);
  else
    unsetenv("ZOR_IPv6_ACTIVE");
  EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

}  // namespace
