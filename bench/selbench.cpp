/* Benchmark of the socket select sets and the NI select set against a
 * plain epoll loop.
 *
 *   bench_sel [ROUNDS]
 *
 * Opens 100, 1,000 and 10,000 NI datagram handles on 127.0.0.1 (ephemeral
 * ports), and per round makes a tenth of them readable by sending each one
 * datagram from one sender; then one wait and a walk that reads every
 * ready socket. Reports the cost per ready socket for the poll set, the
 * two select sets, the NI select set (over the handles) and epoll_wait
 * over the same sockets, in one run. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "nidg.h"
#include "nisel.h"
#include "sixxsel.h"

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Datagram sockets of NI handles bound to 127.0.0.1, so that the NI select
// set and the socket-level sets and epoll all wait on the same sockets.
struct Sockets {
  std::vector<int> fds;
  std::vector<NI_HDL> hdls;
  std::vector<sockaddr_in> addrs;
  int sender = -1;
  explicit Sockets(int n) {
    NI_NODEADDR lo;
    NiStrToAddr(&lo, "127.0.0.1");
    for (int i = 0; i < n; ++i) {
      NI_HDL h = -1;
      uint16_t port = 0;
      int fd = -1;
      if (NiDgHdlCreate(&h) != 0 || NiDgHdlBind3(h, &lo, &port) != 0 || NiHdlToSock(h, &fd) != 0) {
        fprintf(stderr, "datagram handle %d failed\n", i);
        exit(1);
      }
      NiHdlSetBlockmode(h, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      hdls.push_back(h);
      fds.push_back(fd);
      addrs.push_back(a);
    }
    sender = socket(AF_INET, SOCK_DGRAM, 0);
  }
  ~Sockets() {
    for (NI_HDL h : hdls) NiDgHdlClose(h);
    close(sender);
  }
  void MakeReady(const std::vector<int>& which) {
    for (int i : which) sendto(sender, "x", 1, 0, (sockaddr*)&addrs[i], sizeof addrs[i]);
  }
};

// Runs rounds; wait(ready) must read every ready socket and return the
// number it dispatched. Returns nanoseconds per dispatched socket.
double Measure(Sockets& s, int rounds, const std::function<int()>& waitAndDispatch) {
  std::mt19937 rng(7);
  size_t n = s.fds.size();
  double spent = 0;
  long dispatched = 0;
  for (int r = 0; r < rounds; ++r) {
    std::vector<int> which;
    for (size_t i = 0; i < n / 10; ++i) which.push_back((int)(rng() % n));
    s.MakeReady(which);
    usleep(2000);  // let loopback delivery finish outside the timed part
    double t0 = now();
    int got = 0;
    for (int guard = 0; guard < 100; ++guard) {
      int k = waitAndDispatch();
      got += k;
      if (k == 0) break;
    }
    spent += now() - t0;
    dispatched += got;
  }
  return dispatched == 0 ? 0 : spent * 1e9 / (double)dispatched;
}

int Drain(int fd) {
  char b[16];
  int k = 0;
  while (recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) ++k;
  return k > 0;
}

double RunSet(Sockets& s, int rounds, SISEL_SPEC* set) {
  set->Init((unsigned)s.fds.size());
  for (int& fd : s.fds) set->Set(&fd, SISEL::READ, nullptr, 1);
  double ns = Measure(s, rounds, [&]() {
    int ready = 0;
    set->Select(0, &ready);
    int k = 0;
    for (;;) {
      SI_UINT8 rd = 0;
      int* ps = nullptr;
      set->Next(&rd, nullptr, nullptr, &ps, nullptr);
      if (ps == nullptr) break;
      k += Drain(*ps);
    }
    return k;
  });
  return ns;
}

double RunNiSet(Sockets& s, int rounds) {
  NISEL* set = nullptr;
  if (NiSelNewSet2(&set, (int)s.fds.size() + 16) != 0) return 0;
  for (size_t i = 0; i < s.hdls.size(); ++i) NiSelSet(set, s.hdls[i], NI_READ, &s.fds[i]);
  double ns = Measure(s, rounds, [&]() {
    if (NiSelSelect(set, 0) != 0) return 0;
    int k = 0;
    void* data = nullptr;
    SI_UINT8 rd = 0;
    while (NiSelNext(set, &rd, nullptr, nullptr, &data) != -1) k += Drain(*static_cast<int*>(data));
    return k;
  });
  NiSelDestroySet(&set);
  return ns;
}

double RunEpoll(Sockets& s, int rounds) {
  int ep = epoll_create1(0);
  for (int fd : s.fds) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  std::vector<epoll_event> evs(s.fds.size());
  double ns = Measure(s, rounds, [&]() {
    int n = epoll_wait(ep, evs.data(), (int)evs.size(), 0);
    int k = 0;
    for (int i = 0; i < n; ++i) k += Drain(evs[i].data.fd);
    return k;
  });
  close(ep);
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 50;
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  if (NiInit2(10200) != 0) return 1;
  printf("%8s %12s %12s %12s %12s %12s   (ns per ready socket, %d rounds, 10%% ready)\n", "sockets",
         "SISEL_POLL", "SISEL_SELECT", "SISEL_SEL_NT", "NISEL", "epoll", rounds);
  for (int n : {100, 1000, 10000}) {
    if ((rlim_t)n + 64 > rl.rlim_cur) {
      printf("%8d skipped: descriptor limit %lu\n", n, (unsigned long)rl.rlim_cur);
      continue;
    }
    Sockets s(n);
    SISEL_POLL p;
    SISEL_SELECT sel;
    SISEL_SEL_NT nt;
    double a = RunSet(s, rounds, &p);
    double b = RunSet(s, rounds, &sel);
    double c = RunSet(s, rounds, &nt);
    double e = RunNiSet(s, rounds);
    double d = RunEpoll(s, rounds);
    printf("%8d %12.0f %12.0f %12.0f %12.0f %12.0f\n", n, a, b, c, e, d);
  }
  NiExit();
  return 0;
}
