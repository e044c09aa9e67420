// Network-interface handles beside a plain-socket client using the same
// 4-byte length framing, in one run against one plain-socket server on
// loopback: 64 B and 1 KiB ping-pong (round trip latency) and 64 KiB to
// 1 MiB streaming (throughput). Targets: streaming >= 0.9x and ping-pong
// latency <= 1.2x the plain-socket figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nixxpub.h"

namespace {

using Clock = std::chrono::steady_clock;

// recv on a stream may return part of what was asked, so this loops until n bytes are in. An error
// and a peer's close (0) both give false. With n == 0 it returns true without calling recv, which
// is how the server gets past the body of an empty message.
bool readAll(int fd, void* p, size_t n) {
  char* c = (char*)p;
  while (n > 0) {
    ssize_t r = recv(fd, c, n, 0);
    if (r <= 0) return false;
    c += r;
    n -= (size_t)r;
  }
  return true;
}

// MSG_NOSIGNAL makes a send to a closed peer fail with an error; SIGPIPE would end the whole
// process, and server and clients share it.
bool writeAll(int fd, const void* p, size_t n) {
  const char* c = (const char*)p;
  while (n > 0) {
    ssize_t w = send(fd, c, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    c += w;
    n -= (size_t)w;
  }
  return true;
}

// Server: first byte of a connection selects echo (E) or sink (S); a sink
// answers one byte after a zero-length message.
void serve(int lfd) {
  for (;;) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    int one = 1;
    // The echo goes out in two sends, prefix then body. With Nagle's algorithm on, the body could
    // wait for the prefix to be acknowledged and distort the latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // One thread per connection keeps accept free for the next client; fd is captured by value
    // because the loop variable ends with each pass.
    std::thread([fd] {
      std::vector<char> buf(1 << 20);
      for (;;) {
        uint32_t len;
        if (!readAll(fd, &len, 4)) break;
        // len stays in network byte order so that the echo can send it back unchanged; only n is
        // converted.
        uint32_t n = ntohl(len);
        if (n > buf.size()) buf.resize(n);
        if (!readAll(fd, buf.data(), n)) break;
        // The choice is made per message, from its first payload byte. The n > 0 test matters
        // because buf still holds the previous message when n is 0. A non-empty 'S' message
        // matches neither branch and gets no answer.
        if (n > 0 && buf[0] == 'E') {
          if (!writeAll(fd, &len, 4) || !writeAll(fd, buf.data(), n)) break;
        } else if (n == 0) {
          // This reply is one bare byte without a length prefix, so clients must read it unframed.
          if (!writeAll(fd, "k", 1)) break;
        }
      }
      close(fd);
    }).detach();
  }
}

int plainConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (sockaddr*)&sa, sizeof sa) != 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

double plainPingPong(uint16_t port, size_t size, int rounds) {
  int fd = plainConnect(port);
  std::vector<char> msg(size, 'E'), back(size);
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    uint32_t len = htonl((uint32_t)size);
    // Gathers prefix and payload into one call, so the prefix does not travel as a small write of
    // its own.
    struct iovec iov[2] = {{&len, 4}, {msg.data(), size}};
    if (writev(fd, iov, 2) != (ssize_t)(size + 4)) return -1;
    uint32_t l2;
    if (!readAll(fd, &l2, 4) || !readAll(fd, back.data(), size)) return -1;
  }
  double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;
  close(fd);
  return us;
}

double niPingPong(uint16_t port, size_t size, int rounds) {
  NI_HDL h;
  if (NiHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &h) != 0) return -1;
  std::vector<char> msg(size, 'E');
  std::vector<unsigned char> back(size);
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    unsigned w, r;
    // The handle adds and strips the length prefix itself, so only the payload is passed here.
    if (NiWrite(h, msg.data(), (int)size, -1, &w) != 0) return -1;
    if (NiRead(h, back.data(), (int)size, -1, &r) != 0) return -1;
  }
  double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;
  NiCloseHandle(h);
  return us;
}

double plainStream(uint16_t port, size_t size, size_t total) {
  int fd = plainConnect(port);
  std::vector<char> msg(size, 'S');
  auto t0 = Clock::now();
  for (size_t sent = 0; sent < total; sent += size) {
    uint32_t len = htonl((uint32_t)size);
    if (!writeAll(fd, &len, 4) || !writeAll(fd, msg.data(), size)) return -1;
  }
  // The server answers the empty message only after reading everything before it, so the clock
  // covers delivery and not just filling socket buffers. Zero needs no htonl.
  uint32_t z = 0;
  char k;
  writeAll(fd, &z, 4);
  readAll(fd, &k, 1);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  close(fd);
  return (double)total / s / 1e6;
}

double niStream(uint16_t port, size_t size, size_t total) {
  NI_HDL h;
  if (NiHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &h) != 0) return -1;
  std::vector<char> msg(size, 'S');
  auto t0 = Clock::now();
  unsigned w;
  for (size_t sent = 0; sent < total; sent += size)
    if (NiWrite(h, msg.data(), (int)size, -1, &w) != 0) return -1;
  NiWrite(h, "", 0, -1, &w);
  unsigned char k;
  unsigned r;
  // A raw read, since a framed one would take the lone 'k' for the start of a length prefix.
  NiRawRead(h, &k, 1, -1, &r);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  NiCloseHandle(h);
  return (double)total / s / 1e6;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the kernel picks a free port, which getsockname reads back below.
  bind(lfd, (sockaddr*)&sa, sizeof sa);
  listen(lfd, 16);
  socklen_t sl = sizeof sa;
  getsockname(lfd, (sockaddr*)&sa, &sl);
  uint16_t port = ntohs(sa.sin_port);
  std::thread(serve, lfd).detach();
  NiInit();
  bool ok = true;
  printf("%-22s %12s %12s %8s\n", "case", "plain", "ni", "ratio");
  for (size_t size : {(size_t)64, (size_t)1024}) {
    double best[2] = {1e18, 1e18};
    for (int run = 0; run < 5; ++run) {
      // Plain and handle runs alternate, so drift in machine load touches both; the lowest of five
      // is kept.
      best[0] = std::min(best[0], plainPingPong(port, size, 20000));
      best[1] = std::min(best[1], niPingPong(port, size, 20000));
    }
    double ratio = best[1] / best[0];
    ok = ok && ratio <= 1.2;
    printf("ping-pong %5zu B (us) %12.2f %12.2f %8.3f %s\n", size, best[0], best[1], ratio,
           ratio <= 1.2 ? "ok" : "SLOW");
  }
  for (size_t size : {(size_t)64 << 10, (size_t)256 << 10, (size_t)1 << 20}) {
    double best[2] = {0, 0};
    for (int run = 0; run < 5; ++run) {
      best[0] = std::max(best[0], plainStream(port, size, (size_t)128 << 20));
      best[1] = std::max(best[1], niStream(port, size, (size_t)128 << 20));
    }
    // Higher is better here, so the bound flips: 2000 MB/s plain and 1700 through the handle give
    // 0.85, which prints SLOW.
    double ratio = best[1] / best[0];
    ok = ok && ratio >= 0.9;
    printf("stream %7zu KiB (MB/s) %10.0f %12.0f %8.3f %s\n", size >> 10, best[0], best[1], ratio,
           ratio >= 0.9 ? "ok" : "SLOW");
  }
  NiExit();
  // One SLOW row is enough for exit code 1, though the remaining rows are still measured.
  return ok ? 0 : 1;
}
