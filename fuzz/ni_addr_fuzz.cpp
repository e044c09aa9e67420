// Fuzz target over address-text parsing: address/mask texts, plain
// addresses, host-and-service texts and route-text masking, with the
// invariants that an accepted text prints back to a text that parses to the
// same address and mask; after each call the recorded error information
// (which quotes the input) is read back through every field. Name lookups
// are answered "unknown" without asking any resolver.
#include <netdb.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "errrec.h"
#include "nixxi.h"

extern "C" int __real_getnameinfo(const struct sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);

extern "C" int __wrap_getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo**) {
  return EAI_NONAME;
}

extern "C" int __wrap_getnameinfo(const struct sockaddr* sa, socklen_t l, char* h, socklen_t hl, char* s,
                                  socklen_t sl, int flags) {
  if ((flags & NI_NUMERICHOST) && s == nullptr) return __real_getnameinfo(sa, l, h, hl, s, sl, flags);
  return EAI_NONAME;
}

namespace {

void ReadErrorInfo() {
  for (int i = 0; i < ERR_NO_FIELDS; ++i) (void)ErrGetFld(i);
  (void)ErrAsText();
  unsigned char out[ERR_MAX_INFO_LEN];
  unsigned len = 0;
  ErrCpIntToNet(out, &len, sizeof out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first zero byte
  NI_NODEADDR a, m;
  char flag = 0;
  if (NiStrToAddrMask(text.c_str(), &a, &m, &flag) == 0) {
    char t[NI_ADDRMASK_STR_LEN];
    if (NiAddrMaskToStr(&a, &m, t, sizeof t) != 0) abort();
    // A contiguous mask prints as a prefix, which parses back alike (except
    // for an IPv4 address under a prefix below 96 bits, whose text reads as
    // an IPv4 prefix); the address text alone always parses back to the
    // same address.
    char at[NI_NODEADDR_STR_LEN];
    if (NiAddrToStr(&a, at, sizeof at) != 0) abort();
    NI_NODEADDR b;
    if (NiStrToAddr(&b, at) != 0 || memcmp(&a, &b, sizeof a) != 0) abort();
    NI_NODEADDR a2, m2;
    bool mappedShort = NiIsIPv4Mapped(&a) && m.addr[11] != 0xFF;
    if (!mappedShort && strchr(t, '/') != nullptr && strchr(strchr(t, '/'), ':') == nullptr &&
        strchr(strchr(t, '/'), '.') == nullptr) {
      if (NiStrToAddrMask(t, &a2, &m2, nullptr) != 0) abort();
      if (memcmp(&m, &m2, sizeof m) != 0) abort();
    }
  }
  ReadErrorInfo();
  (void)NiStrToAddr(&a, text.c_str());
  ReadErrorInfo();
  uint16_t port = 0;
  (void)NiStrToAddrAndPort(text.c_str(), &a, &m, &port);
  (void)NiStrToAddrAndPort(text.c_str(), &a, nullptr, &port);
  ReadErrorInfo();
  (void)NiAddrStrMatch(text.c_str(), "::1");
  std::string out(text.size() + 8, '\0');
  (void)NiSecStr2(text.c_str(), &out[0], (int)out.size());
  (void)NiSecStr2(text.c_str(), &out[0], (int)text.size() + 1);
  ReadErrorInfo();
  ErrClear();
  return 0;
}
