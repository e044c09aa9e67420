// A connected network-interface handle over one end of a socket pair, for
// fuzz targets that feed untrusted bytes through the other end.
#ifndef NI_FUZZ_COMMON_H
#define NI_FUZZ_COMMON_H

#include <sys/socket.h>
#include <unistd.h>

#include "nitab.h"
#include "nixxpub.h"

// Makes sv a socket pair and returns a handle connected over sv[0] (the
// handle owns it); null when either cannot be had (nothing left open).
inline NITAB* FuzzNiHandleOverPair(int sv[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return nullptr;
  NITAB* h = nullptr;
  if (NiICreateHandle(&h, NI_INITIAL_CON, nullptr) != 0) {
    close(sv[0]);
    close(sv[1]);
    return nullptr;
  }
  h->con.mSocket.descriptor = sv[0];
  h->con.mSocket.family = 1;
  h->con.mSocket.type = 1;
  NiISetState(h, NI_CONNECTED, "fuzz");
  return h;
}

#endif
