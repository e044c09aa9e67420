// Test helper: loopback IPv4 listeners of the network interface and plain
// sockets connected to them, for the network-interface test programs.
#ifndef ZOR_TESTS_NICORE_NILOOPBACK_H
#define ZOR_TESTS_NICORE_NILOOPBACK_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "nixxpub.h"

// The address of a dotted text.
inline NI_NODEADDR v4(const char* text) {
  NI_NODEADDR a;
  EXPECT_EQ(0, NiStrToAddr(&a, text));
  return a;
}

// A loopback IPv4 listener (no Unix-domain socket) on a free port.
inline NI_HDL listen4(uint16_t* port) {
  NI_NODEADDR lo = v4("127.0.0.1");
  NI_HDL h = -1;
  *port = 0;
  EXPECT_EQ(0, NiServerHandleEx(&lo, port, NI_PROTO_FAM_IPv4, 0, &h));
  return h;
}

// A plain socket connected to an NI listener, and the accepted handle.
inline int plainPeer(NI_HDL* accepted) {
  uint16_t port;
  NI_HDL lis = listen4(&port);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, connect(fd, (sockaddr*)&sa, sizeof sa));
  EXPECT_EQ(0, NiAcceptEx(lis, 5000, accepted, nullptr, nullptr));
  NiCloseHandle(lis);
  return fd;
}

// A plain loopback listener (backlog 0) whose queue is full: count
// connects that do not wait are queued on it, so that a further connect
// stays in progress. Its address goes to *sa, the queued sockets to
// *queued; the caller closes them and the listener.
inline int fullListener(sockaddr_in* sa, int count, std::vector<int>* queued) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  *sa = sockaddr_in{};
  sa->sin_family = AF_INET;
  sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, bind(fd, (sockaddr*)sa, sizeof *sa));
  EXPECT_EQ(0, listen(fd, 0));
  socklen_t sl = sizeof *sa;
  EXPECT_EQ(0, getsockname(fd, (sockaddr*)sa, &sl));
  for (int i = 0; i < count; ++i) {
    int q = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(q, (sockaddr*)sa, sizeof *sa);
    queued->push_back(q);
  }
  usleep(100000);
  return fd;
}

#endif
