// Load: 10,000 loopback connections held in one NI select set and served
// by one thread. A child process (plain sockets, its own framing code)
// opens them, sends one length-framed message on each and checks the
// echo; the server accepts, reads and echoes through the set. Every
// message must arrive, and the descriptor count returns to its start.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fdcount.h"
#include "nisel.h"

namespace {

const int kConns = 10000;
const int kSeconds = 240;  // bound of every loop below

// The monotonic clock keeps the deadlines right when the system time is changed during the run.
double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Both processes build the text from the connection's number, so the server can read the number
// out of a message and check the rest against it.
std::string message(int i) { return "message " + std::to_string(i) + " of the load run"; }

// The client side; returns the process exit code (0: every echo checked).
int client(uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds(kConns, -1);
  std::vector<std::string> in(kConns);
  std::vector<size_t> outDone(kConns, 0);
  std::vector<std::string> out(kConns);
  // The frame is a 4-byte length in network order, counting the text only, then the text. For i =
  // 7 the text has 25 characters and the frame 29 bytes.
  for (int i = 0; i < kConns; ++i) {
    std::string m = message(i);
    uint32_t n = htonl((uint32_t)m.size());
    out[i] = std::string((const char*)&n, 4) + m;
  }
  double end = now() + kSeconds;
  int opened = 0, echoed = 0;
  std::vector<pollfd> pfds;
  std::vector<int> idx;
  while (echoed < kConns) {
    // Every failure returns its own code, so the exit status tells the parent which check ended
    // the client.
    if (now() > end) return 2;
    // Keep at most 500 connections in progress.
    int inFlight = 0;
    // Counts connections whose message is not completely sent, including those still connecting.
    // One that only waits for its echo no longer counts, so new ones can open while echoes are
    // outstanding.
    for (int i = 0; i < opened; ++i)
      if (fds[i] >= 0 && outDone[i] < out[i].size()) ++inFlight;
    while (opened < kConns && inFlight < 500) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (fd < 0) return 3;
      // A non-blocking connect normally reports EINPROGRESS; the socket becomes writable once it
      // is done, and a failed attempt shows up as POLLERR below.
      if (connect(fd, (sockaddr*)&to, sizeof to) != 0 && errno != EINPROGRESS) return 4;
      fds[opened++] = fd;
      ++inFlight;
    }
    pfds.clear();
    idx.clear();
    for (int i = 0; i < opened; ++i) {
      if (fds[i] < 0) continue;
      short ev = outDone[i] < out[i].size() ? POLLOUT : POLLIN;
      pfds.push_back({fds[i], ev, 0});
      // Finished connections are left out of pfds, so positions there differ from connection
      // numbers and idx translates them back.
      idx.push_back(i);
    }
    if (poll(pfds.data(), pfds.size(), 1000) < 0) return 5;
    for (size_t k = 0; k < pfds.size(); ++k) {
      int i = idx[k];
      if (pfds[k].revents == 0) continue;
      if (pfds[k].revents & (POLLERR | POLLNVAL)) return 6;
      if (outDone[i] < out[i].size()) {
        // May take only part of the frame; outDone remembers where the next round goes on.
        // MSG_NOSIGNAL turns a broken connection into an error code where a signal would kill the
        // process.
        ssize_t w = send(fds[i], out[i].data() + outDone[i], out[i].size() - outDone[i], MSG_NOSIGNAL);
        if (w < 0 && errno != EAGAIN) return 7;
        if (w > 0) outDone[i] += (size_t)w;
        continue;
      }
      char buf[256];
      ssize_t r = recv(fds[i], buf, sizeof buf, 0);
      if (r <= 0) return r == 0 ? 8 : 9;
      in[i].append(buf, (size_t)r);
      // The echo is compared with its length prefix, so the framing written by the server is
      // checked too.
      if (in[i].size() == out[i].size()) {
        if (in[i] != out[i]) return 10;
        // Reset: no time-wait state left on either side.
        linger lg = {1, 0};
        setsockopt(fds[i], SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close(fds[i]);
        fds[i] = -1;
        ++echoed;
      } else if (in[i].size() > out[i].size()) {
        return 11;
      }
    }
  }
  return 0;
}

TEST(SelLoad, TenThousandConnectionsInOneSetOneThread) {
  rlimit rl;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
  // The 200 extra descriptors leave room for everything besides the connections. The limit is
  // raised before the fork, so the child inherits it.
  if (rl.rlim_max < (rlim_t)kConns + 200) GTEST_SKIP() << "descriptor hard limit " << rl.rlim_max;
  rl.rlim_cur = rl.rlim_max;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &rl));
  while (niIsInitialized > 0) NiExit();
  niIsInitialized = 0;
  // Counted after the library is shut down, to match the state in which the final count is taken.
  int startFds = openFds();

  ASSERT_EQ(0, NiInit2(kConns + 100));
  NI_PARAM_DATA q{};
  q.param = NIP_QUEUE_LEN;
  q.datatype = NI_DT_UINT;
  q.value.uint_val = 1024;
  // Set before the listen handle is created, so that its queue can be opened with this length.
  ASSERT_EQ(0, NiSetParamEx(&q));
  NI_NODEADDR lo;
  ASSERT_EQ(0, NiStrToAddr(&lo, "127.0.0.1"));
  uint16_t port = 0;
  NI_HDL lis = -1;
  ASSERT_EQ(0, NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv4, 0, &lis));
  NISEL* set = nullptr;
  ASSERT_EQ(0, NiSelNewSet2(&set, kConns + 16));
  ASSERT_EQ(0, NiSelSet(set, lis, NI_CONNECT, nullptr));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit keeps the child from running the test framework's remaining code or flushing output
  // buffers copied from the parent.
  if (child == 0) _exit(client(port));

  std::vector<NI_HDL> conns;
  std::vector<char> seen(kConns, 0);
  int received = 0, bad = 0, waits = 0;
  double end = now() + kSeconds;
  int status = -1;
  bool childDone = false;
  while ((received < kConns || !childDone) && now() < end && bad == 0) {
    if (!childDone && waitpid(child, &status, WNOHANG) == child) childDone = true;
    if (childDone && received < kConns) break;  // the client gave up
    ++waits;
    // The short wait lets the loop notice the child's exit and the deadline even when no handle is
    // ready.
    NIERR rc = NiSelSelect(set, 200);
    if (rc == NIETIMEOUT) continue;
    ASSERT_EQ(0, rc);
    SI_UINT8 r = 0, c = 0;
    NI_HDL h;
    while ((h = NiSelNext(set, &r, nullptr, &c, nullptr)) != -1) {
      if (c) {
        NI_HDL a;
        // One report may stand for many waiting connections, so accept is repeated without waiting
        // until it fails.
        while (NiAcceptEx(lis, 0, &a, nullptr, nullptr) == 0) {
          ASSERT_EQ(0, NiSelSet(set, a, NI_READ, nullptr));
          conns.push_back(a);
        }
        continue;
      }
      if (!r) continue;
      unsigned char buf[256];
      unsigned int len = 0;
      rc = NiRead(h, buf, sizeof buf, 0, &len);
      if (rc == NIETIMEOUT) continue;  // the message is not complete yet
      if (rc == NIECONN_BROKEN) {     // the client reset it after its echo
        // Taken out of the set so that a broken connection is not reported again in each wait; the
        // handle stays in conns and is closed at the end.
        ASSERT_EQ(0, NiSelClear(set, h, NI_READ));
        continue;
      }
      ASSERT_EQ(0, rc);
      std::string m((const char*)buf, len);
      int i = -1;
      // The range check must come before seen[i] is read. A number that was already seen counts as
      // bad, so a duplicate cannot stand in for a lost message.
      if (sscanf(m.c_str(), "message %d", &i) != 1 || i < 0 || i >= kConns || m != message(i) || seen[i]) {
        ++bad;
        break;
      }
      seen[i] = 1;
      ++received;
      unsigned int w = 0;
      ASSERT_EQ(0, NiWrite(h, (const char*)buf, (int)len, 5000, &w));
      ASSERT_EQ(len, w);
    }
  }
  if (!childDone) {
    // Gives the client up to 100 times 100 ms, about ten seconds, to finish by itself.
    for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) != child; ++i) usleep(100000);
    // Zero means the child is still running. If the loop above already collected it, waitpid
    // returns -1 here and nothing is killed.
    if (waitpid(child, &status, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
  }
  EXPECT_EQ(0, bad);
  EXPECT_EQ(kConns, received);
  EXPECT_EQ(kConns, (int)conns.size());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status)) << "client failed";
  EXPECT_EQ(0, NiSelGetError(set));
  printf("%d connections, %d messages, %d waits\n", (int)conns.size(), received, waits);

  EXPECT_EQ(0, NiSelClearSet(set));
  for (NI_HDL h : conns) {
    // Clearing the whole set must have removed each connection while its handle was still open.
    EXPECT_EQ(0, NiSelIsMember(set, h));
    NiCloseHandle(h);
  }
  EXPECT_EQ(0, NiSelDestroySet(&set));
  EXPECT_EQ(0, NiCloseHandle(lis));
  NiExit();
  EXPECT_EQ(startFds, openFds());
}

}  // namespace
