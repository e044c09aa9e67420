// Wakeup sockets: signal counting, foreign datagrams, the closed-server
// hand-over, argument checks, port search, and signals sent from many
// threads and from child processes to one waiting server.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fdcount.h"
#include "niwakeup.h"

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

}  // namespace
