// Fuzz target over the buffered message processor: the input is what a
// peer sent on a buffered connection (its first byte chooses the talk mode,
// the message limit and whether a route answer is awaited); every message
// is received until the stream ends, with the invariants that a delivered
// buffer keeps its data inside its space, and that closing the handle gives
// back every byte of the heap account.
#include <netdb.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nibuf.h"
#include "ni_fuzz_common.h"

// No name is looked up while the fuzzer runs.
extern "C" int __wrap_getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo**) {
  return EAI_NONAME;
}
extern "C" int __wrap_getnameinfo(const struct sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) {
  return EAI_NONAME;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (NiInit() == 0);
  if (!ready || size == 0) return 0;
  uint64_t heap0 = NiBufIHeapUsed();
  int sv[2];
  NITAB* h = FuzzNiHandleOverPair(sv);
  if (h == nullptr) return 0;
  NiIBlockMode(h, 0, 0);
  if (NiBufIHdlInit(h) != 0) abort();
  NIBUF_HDL* b = (NIBUF_HDL*)h->mpBuf;
  uint8_t mode = data[0];
  if (mode & 1) b->talkMode = NI_RAW_IO;
  if (mode & 2) b->maxMsgLen = 64;
  if (mode & 4) {
    // Awaiting a router's answer, as after a route record was sent.
    NiBufISetStatus(h, b, NI_BUFSTAT_CONN_WAIT);
    h->mCheckStatus = 1;
    NiBufISetHS(h, b, 1);
  }
  const uint8_t* body = data + 1;
  size_t left = size - 1;
  if (left > 100000) left = 100000;
  while (left > 0) {
    ssize_t n = write(sv[1], body, left);
    if (n <= 0) break;
    body += n;
    left -= (size_t)n;
  }
  shutdown(sv[1], SHUT_WR);
  for (int i = 0; i < 10000; ++i) {
    NIBUF* m = nullptr;
    NIERR rc = NiBufReceive(h->mHdl, &m, 0);
    if (m != nullptr) {
      if (rc != 0 || m->len < 0 || m->data < m->space || m->data + m->len > m->space + m->spaceLen) abort();
      NiBufFree(&m);
    }
    // Calls that consumed nothing end the walk.
    if (rc == NIETIMEOUT || rc == NIECONN_BROKEN || rc == NIEINTERN || rc == NIETOO_BIG || rc == NIEINVAL) break;
  }
  NiCloseHandle(h->mHdl);
  close(sv[1]);
  if (NiBufIHeapUsed() != heap0) abort();
  return 0;
}
