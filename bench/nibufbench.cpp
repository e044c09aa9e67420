// Buffered network-interface handles beside a plain-socket writer using the
// same 4-byte length framing: N messages of 64 B and 1 KiB streamed to one
// sink thread on loopback, with NiBufSend (queue on) and NiBufReceive for
// the sink's final acknowledgement, against send() of the framed bytes.
// Target: buffered throughput >= 0.6x the plain-socket figure (each message
// is its own buffer, allocated, queued and freed).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "nibuf.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sink: reads framed messages until a zero-length one, then answers "k".
void sink(int lfd) {
  for (int c = 0; c < 2 * 2; ++c) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    for (;;) {
      unsigned char h[4];
      if (recv(fd, h, 4, MSG_WAITALL) != 4) break;
      uint32_t n = (uint32_t)h[0] << 24 | (uint32_t)h[1] << 16 | (uint32_t)h[2] << 8 | h[3];
      if (n == 0) {
        unsigned char ack[5] = {0, 0, 0, 1, 'k'};
        send(fd, ack, 5, MSG_NOSIGNAL);
        break;
      }
      std::string body(n, 0);
      if (recv(fd, &body[0], n, MSG_WAITALL) != (ssize_t)n) break;
    }
    close(fd);
  }
}

double plain(uint16_t port, size_t size, int count) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return -1;
  std::string m(4 + size, 'p');
  m[0] = (char)(size >> 24), m[1] = (char)(size >> 16), m[2] = (char)(size >> 8), m[3] = (char)size;
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) send(fd, m.data(), m.size(), MSG_NOSIGNAL);
  unsigned char end[4] = {0, 0, 0, 0}, ack[5];
  send(fd, end, 4, MSG_NOSIGNAL);
  recv(fd, ack, 5, MSG_WAITALL);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  close(fd);
  return s;
}

double buffered(uint16_t port, size_t size, int count) {
  NI_HDL h = -1;
  if (NiBufHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &h) != 0) return -1;
  int q = count + 1;
  NiSetHdlParam(h, NIHP_MAX_QUEUE, &q);
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    NIBUF* b = nullptr;
    NiBufAlloc(&b, (int)size, "bench");
    memset(b->data, 'b', size);
    b->len = (int)size;
    NiBufSend(h, &b, 0);
    if (b != nullptr) NiBufFree(&b);
  }
  NIBUF* e = nullptr;
  NiBufAlloc(&e, 0, "end");
  NiBufSend(h, &e, -1);
  NIBUF* ack = nullptr;
  NiBufReceive(h, &ack, 10000);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  NiBufFree(&ack);
  NiCloseHandle(h);
  return s;
}

}  // namespace

int main() {
  NiInit();
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(lfd, (struct sockaddr*)&a, sizeof a);
  socklen_t l = sizeof a;
  getsockname(lfd, (struct sockaddr*)&a, &l);
  listen(lfd, 8);
  std::thread t(sink, lfd);
  uint16_t port = ntohs(a.sin_port);
  const int count = 100000;
  for (size_t size : {(size_t)64, (size_t)1024}) {
    double p = plain(port, size, count);
    double b = buffered(port, size, count);
    printf("%5zu B x %d: plain %.1f MB/s, buffered %.1f MB/s, ratio %.2f\n", size, count,
           size * count / p / 1e6, size * count / b / 1e6, p / b);
  }
  t.join();
  close(lfd);
  return 0;
}
