// Fuzz target over the receiver of passed sockets: arbitrary bytes (with or
// without a descriptor attached) arrive on a Unix-domain stream channel and
// are read by SiRecvSocket; a delivered socket is closed again, and no
// descriptor may be left open by any path.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sixx.h"

namespace {

int OpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int before = OpenFds();
  // First byte: bit 0 attach a descriptor, bit 1 close the sender's side
  // after the data; the rest is sent in two sends (the first one carries
  // the descriptor).
  uint8_t mode = data[0];
  ++data;
  --size;
  size_t first = size < 15 ? size : 15;
  if (size > 4096) size = 4096;
  int passed = (mode & 1) ? socket(AF_UNIX, SOCK_DGRAM, 0) : -1;
  struct iovec iov = {const_cast<uint8_t*>(data), first};
  union {
    struct cmsghdr align;
    unsigned char buf[CMSG_SPACE(sizeof(int))];
  } ctrl;
  memset(&ctrl, 0, sizeof ctrl);
  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (passed >= 0) {
    msg.msg_control = ctrl.buf;
    msg.msg_controllen = sizeof ctrl.buf;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &passed, sizeof(int));
  }
  if (first > 0 || passed >= 0) sendmsg(sv[1], &msg, MSG_DONTWAIT);
  if (passed >= 0) close(passed);
  if (size > first) send(sv[1], data + first, size - first, MSG_DONTWAIT);
  // The receiver must not wait for bytes that never come.
  shutdown(sv[1], SHUT_WR);
  SI_SOCK chan{sv[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  SI_SOCK got{-1, -1, -1, -1};
  if (SiRecvSocket(&chan, &got) == SI_OK) {
    (void)SiFamilyName(&got);
    (void)SiSockTypeName(&got);
    close(got.descriptor);
  }
  if (before >= 0 && OpenFds() != before) abort();
  close(sv[0]);
  close(sv[1]);
  return 0;
}
