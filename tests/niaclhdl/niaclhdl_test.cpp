// Access-control lists on listen handles: the calls by handle number and
// their refusals, rules from a file and from a text deciding real accepts
// on loopback, a faulty reload that keeps the good list, flush and dump.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "aclfixture.h"
#include "fdcount.h"
#include "niacl.h"
#include "nixxacl.h"

namespace {

using acltest::addr;

class AclHdl : public acltest::ListenHandle {
 protected:
  // Connects a plain socket from the given loopback source address and
  // accepts it; returns the accept result, the socket in *fd.
  NIERR connectFrom(const char* src, int* fd, NI_HDL* acc) {
    *fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, src, &me.sin_addr);
    EXPECT_EQ(0, bind(*fd, (sockaddr*)&me, sizeof me));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, connect(*fd, (sockaddr*)&to, sizeof to));
    *acc = -1;
    return NiAcceptEx(lis, 5000, acc, nullptr, nullptr);
  }
};

TEST_F(AclHdl, RefusedCalls) {
  NI_NODEADDR lo = addr("127.0.0.1");
  char buf[64];
  CTrcHandle none = nullptr;
  struct Case {
    const char* what;
    NIERR got;
  } noList[] = {
      {"create with both", NiAclCreate(lis, "permit 0.0.0.0/0", "/nonexistent")},
      {"create with neither", NiAclCreate(lis, nullptr, nullptr)},
      {"create on invalid handle", NiAclCreate(-1, "permit 0.0.0.0/0", nullptr)},
      {"delete without list", NiAclDelete(lis)},
      {"flush without list", NiAclFlush(lis)},
      {"status without list", NiAclGetStatus(lis)},
      {"check without list", NiAclCheckAddr(lis, &lo)},
      {"dump without list", NiAclDump(lis, nullptr, buf, sizeof buf)},
      {"internal create without record", NiIAclCreate(nullptr, "permit 0.0.0.0/0", nullptr, 1)},
  };
  for (const Case& k : noList) EXPECT_EQ(NIEINVAL, k.got) << k.what;
  ASSERT_EQ(0, NiAclCreate(lis, "permit 0.0.0.0/0\n", nullptr));
  int fd = -1;
  NI_HDL acc = -1;
  ASSERT_EQ(0, connectFrom("127.0.0.1", &fd, &acc));
  Case withList[] = {
      {"check without address", NiAclCheckAddr(lis, nullptr)},
      {"dump with nowhere to go", NiAclDump(lis, &none, nullptr, 0)},
      {"create on accepted handle", NiAclCreate(acc, "permit 0.0.0.0/0", nullptr)},
      {"check on accepted handle", NiAclCheckAddr(acc, &lo)},
  };
  for (const Case& k : withList) EXPECT_EQ(NIEINVAL, k.got) << k.what;
  close(fd);
  NiCloseHandle(acc);
}

TEST_F(AclHdl, FileRulesDecideAcceptsAndFaultyReloadKeepsThem) {
  char path[] = "/tmp/niaclhdl-XXXXXX";
  int tfd = mkstemp(path);
  ASSERT_GE(tfd, 0);
  const char rules[] =
      "# loopback peers\r\n"
      "permit 127.0.0.2/32 3\r\n"
      "DENY 127.0.0.0/8 # the rest of loopback\n";
  ASSERT_EQ((ssize_t)sizeof rules - 1, write(tfd, rules, sizeof rules - 1));
  close(tfd);
  ASSERT_EQ(0, NiAclCreate(lis, nullptr, path));
  unlink(path);
  EXPECT_EQ(0, NiAclGetStatus(lis));

  struct Case {
    const char* addr;
    NIERR want;
  } cases[] = {{"127.0.0.2", 0},
               {"127.0.0.1", NI_ACL_DENIED},
               {"127.255.0.9", NI_ACL_DENIED},
               {"10.1.2.3", NI_ACL_DENIED}};  // no rule: default deny
  for (const Case& k : cases) {
    NI_NODEADDR a = addr(k.addr);
    EXPECT_EQ(k.want, NiAclCheckAddr(lis, &a)) << k.addr;
  }

  int base = openFds();
  int fd = -1;
  NI_HDL acc = -1;
  EXPECT_EQ(0, connectFrom("127.0.0.2", &fd, &acc));
  EXPECT_GE(acc, 0);
  close(fd);
  NiCloseHandle(acc);
  EXPECT_EQ(NI_ACL_DENIED, connectFrom("127.0.0.1", &fd, &acc));
  // The refused peer finds its connection closed.
  char c;
  EXPECT_LE(recv(fd, &c, 1, 0), 0);
  close(fd);
  EXPECT_EQ(base, openFds());

  // A reload with a bad line keeps the good list in force.
  EXPECT_EQ(NI_ACL_KEPT_LAST_GOOD, NiAclCreate(lis, "permit 0.0.0.0/0\npermit nonsense\n", nullptr));
  EXPECT_EQ(0, NiAclGetStatus(lis));
  NI_NODEADDR other = addr("127.0.0.1");
  EXPECT_EQ(NI_ACL_DENIED, NiAclCheckAddr(lis, &other));

  char dump[512];
  ASSERT_EQ(0, NiAclDump(lis, nullptr, dump, sizeof dump));
  std::string d(dump);
  EXPECT_NE(std::string::npos, d.find("1: permit 127.0.0.2")) << d;
  EXPECT_NE(std::string::npos, d.find("count=2,line 2")) << d;  // one check, one accept
  ASSERT_EQ(0, NiAclFlush(lis));
  ASSERT_EQ(0, NiAclDump(lis, nullptr, dump, sizeof dump));
  EXPECT_EQ(std::string::npos, std::string(dump).find("count=1")) << dump;
  EXPECT_EQ(std::string::npos, std::string(dump).find("count=2")) << dump;

  // Without a good list the faulty text stays as the partial list.
  ASSERT_EQ(0, NiAclDelete(lis));
  EXPECT_EQ(NIEINVAL, NiAclDelete(lis));
  NIERR rc = NiAclCreate(lis, "permit 127.0.0.1/32\npermit nonsense\n", nullptr);
  EXPECT_NE(0, rc);
  EXPECT_NE(NI_ACL_KEPT_LAST_GOOD, rc);
  EXPECT_EQ(rc, NiAclGetStatus(lis));
  EXPECT_EQ(0, NiAclCheckAddr(lis, &other));
  // Text form over it, then a list of comments only denies everything.
  EXPECT_EQ(0, NiAclCreate(lis, "deny 127.0.0.1/32\npermit 0.0.0.0/0\n", nullptr));
  EXPECT_EQ(NI_ACL_DENIED, NiAclCheckAddr(lis, &other));
  ASSERT_EQ(0, NiAclDelete(lis));
  EXPECT_EQ(NIEINVAL, NiAclCreate(lis, "# nothing\n", nullptr));
  NI_NODEADDR any2 = addr("127.0.0.2");
  EXPECT_EQ(NI_ACL_DENIED, NiAclCheckAddr(lis, &any2));
  EXPECT_EQ(0, NiCloseHandle(lis));  // releases the list
}

}  // namespace
