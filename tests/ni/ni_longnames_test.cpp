// Host and service names at the resolver's limits through every connect
// path, without namespaces: getaddrinfo is wrapped at link time, answers
// the longest names that fit (host of 63 letters, service of 31) with a
// loopback listener, counts every name it is asked, and answers no other
// name but numeric ones. A name one letter (or more) too long must not be
// cut back to the name that fits: the resolver is never asked for it and
// nothing is connected.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>

#include <map>
#include <string>

#include "errrec.h"
#include "nibuf.h"
#include "nixxpub.h"

namespace {
const std::string kHost(63, 'a');
const std::string kRouter(63, 'r');
const std::string kServ(31, 's');
uint16_t g_port = 0;
std::map<std::string, int> g_asked;  // host or service text -> calls

bool numeric(const char* n) {
  unsigned char b[16];
  return inet_pton(AF_INET, n, b) == 1 || inet_pton(AF_INET6, n, b) == 1;
}
}  // namespace

extern "C" int __real_getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo**);
extern "C" int __wrap_getaddrinfo(const char* n, const char* s, const struct addrinfo* h, struct addrinfo** r) {
  if (n != nullptr) ++g_asked[n];
  if (s != nullptr) ++g_asked[s];
  if (n != nullptr && (kHost == n || kRouter == n)) n = "127.0.0.1";
  std::string port = std::to_string(g_port);
  if (s != nullptr && kServ == s) s = port.c_str();
  // Nothing leaves the machine: only numeric hosts reach the system.
  if (n != nullptr && !numeric(n)) return EAI_NONAME;
  if (s != nullptr && s[strspn(s, "0123456789")] != 0) return EAI_SERVICE;
  return __real_getaddrinfo(n, s, h, r);
}

namespace {

// Whether the listener has a connection waiting (taken and closed).
bool accepted(NI_HDL lis, int ms) {
  NI_HDL c = -1;
  if (NiAcceptEx(lis, ms, &c, nullptr, nullptr) != 0) return false;
  NiCloseHandle(c);
  return true;
}

TEST(NiLongNames, OnlyNamesThatFitConnectAndNoNameIsCut) {
  ASSERT_EQ(0, NiInit());
  NI_NODEADDR lo;
  ASSERT_EQ(0, NiStrToAddr(&lo, "127.0.0.1"));
  NI_HDL lis = -1;
  uint16_t port = 0;
  ASSERT_EQ(0, NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv4, 0, &lis));
  g_port = port;
  // The target behind the router is never reached: the router is this
  // listener, which takes the route record and does not answer it.
  const std::string target = "/H/127.0.0.1/S/" + std::to_string(port);
  int rows = 0;
  for (int hn : {63, 64, 70}) {
    for (int sn : {31, 32, 40}) {
      for (const char* path : {"raw", "msg", "buf", "route"}) {
        SCOPED_TRACE(std::string(path) + " host " + std::to_string(hn) + " service " + std::to_string(sn));
        std::string serv = kServ + std::string((size_t)(sn - 31), 't');
        std::string host = std::string(path) == "route" ? kRouter + std::string((size_t)(hn - 63), 'b') + "/S/" +
                                                              serv + target
                                                        : kHost + std::string((size_t)(hn - 63), 'b');
        g_asked.clear();
        NI_HDL h = 9;
        NIERR rc;
        if (std::string(path) == "raw")
          rc = NiRawHandle(host.c_str(), serv.c_str(), 5000, &h);
        else if (std::string(path) == "msg")
          rc = NiHandle(host.c_str(), serv.c_str(), 5000, &h);
        else if (std::string(path) == "buf")
          rc = NiBufHandle(host.c_str(), serv.c_str(), 5000, &h);
        else  // a buffered route handle comes back before the router answers
          rc = NiBufHandle(("/H/" + host).c_str(), "1", 5000, &h);
        bool fits = hn == 63 && sn == 31;
        if (fits) {
          EXPECT_EQ(0, rc) << ErrAsText();
          EXPECT_TRUE(accepted(lis, 5000));
          NiCloseHandle(h);
        } else {
          EXPECT_EQ(hn != 63 ? NIEHOST_UNKNOWN : NIESERV_UNKNOWN, rc);
          EXPECT_EQ(-1, h);
          EXPECT_FALSE(accepted(lis, 50));  // nothing was connected
          // The names cut back to the ones that fit were never asked.
          if (hn != 63) {
            EXPECT_EQ(0, g_asked.count(kHost));
            EXPECT_EQ(0, g_asked.count(kRouter));
          }
          if (sn != 31) {
            EXPECT_EQ(0, g_asked.count(kServ));
          }
        }
        // No text longer than the resolver's buffers reached it either.
        for (auto& a : g_asked) {
          EXPECT_LT(a.first.size(), 64u) << a.first;
          if (a.first.find_first_not_of('s') == std::string::npos) {
            EXPECT_LT(a.first.size(), 32u) << a.first;
          }
        }
        ++rows;
      }
    }
  }
  EXPECT_EQ(36, rows);
  NiCloseHandle(lis);
  NiExit();
}

}  // namespace
