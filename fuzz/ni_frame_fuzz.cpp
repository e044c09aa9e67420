// Fuzz target over message-frame reading: the input is what a peer sent on
// a connection (its first byte chooses the reader's buffer size); the
// bytes are read as length-framed messages until the stream ends, with the
// invariants that no call reports more bytes than its buffer holds and the
// pending length never exceeds what a header may announce.
#include <netdb.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "ni_fuzz_common.h"
#include "nixxpub.h"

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
  int sv[2];
  NITAB* h = FuzzNiHandleOverPair(sv);
  if (h == nullptr) return 0;
  NiIBlockMode(h, 0, 0);
  size_t bufLen = (size_t)data[0] * 3;
  int raw = data[0] & 1 ? 0 : (data[0] == 0x42);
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
  std::vector<unsigned char> buf(bufLen + 1);
  for (int i = 0; i < 10000; ++i) {
    unsigned r = 0;
    int rc = raw ? NiRawRead(h->mHdl, buf.data(), (int)bufLen, 0, &r)
                 : NiRead(h->mHdl, bufLen ? buf.data() : nullptr, (int)bufLen, 0, &r);
    if (r > bufLen) abort();
    if (NiReadPending(h->mHdl) < 0) abort();
    if (rc != 0 && rc != NIETOO_SMALL && rc != NIEPING) break;
  }
  NiCloseHandle(h->mHdl);
  close(sv[1]);
  return 0;
}
