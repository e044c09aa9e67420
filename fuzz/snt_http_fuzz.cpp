// The time-stamp client's reply reader over a network-interface handle
// whose connection carries untrusted bytes (then end of data), and the URL
// splitter over untrusted text. The first byte chooses: reply with body, reply without body (the
// proxy's tunnel answer), or a URL.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ni_fuzz_common.h"
#include "zormftutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || size > 150000)
    return 0;
  int mode = data[0] % 3;
  ++data;
  --size;
  SMFUTIL_TRCCTX trace = {nullptr, 0};
  if (mode == 2) {
    std::string url(reinterpret_cast<const char*>(data), size);
    SMFUTIL_URL* parts = nullptr;
    char* shown = nullptr;
    if (SmfUtilSplitURL(&trace, url.c_str(), &parts, &shown) == 0) {
      SmfUtilFreeURL(parts);
      SMFUTIL_FREE(shown);
    }
  } else {
    static bool ready = (NiInit() == 0);
    if (!ready)
      return 0;
    int sv[2];
    NITAB* h = FuzzNiHandleOverPair(sv);
    if (h == nullptr)
      return 0;
    int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    size_t off = 0;
    while (off < size) {
      ssize_t w = write(sv[1], data + off, size - off);
      if (w <= 0)
        break;
      off += (size_t)w;
    }
    shutdown(sv[1], SHUT_WR);
    char* type = nullptr;
    int len = 0;
    unsigned char* body = nullptr;
    SmfUtilReadHttpResponse(&trace, 0, h->mHdl, nullptr, &type, mode == 0 ? &len : nullptr,
                            mode == 0 ? &body : nullptr);
    if (type != nullptr)
      SMFUTIL_FREE(type);
    if (body != nullptr)
      SMFUTIL_FREE(body);
    NiCloseHandle(h->mHdl);
    close(sv[1]);
  }
  if (trace.text != nullptr)
    SMFUTIL_FREE(trace.text);
  return 0;
}
