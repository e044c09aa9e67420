// Access-control lists when the allocator fails: creating a list on a
// listen handle without one, reloading over a good list and over a list
// whose load failed, from a text and from a file, each run once for every
// allocation it makes with that allocation failing. Whatever fails, the
// handle keeps a list that decides: the good one, the partial one, or one
// that denies every peer; never none (which would admit every peer).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "aclfixture.h"
#include "errrec.h"
#include "mallocrounds.h"
#include "niacl.h"
#include "nixxacl.h"

namespace {

using acltest::addr;

class AclAllocFail : public acltest::ListenHandle {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ListenHandle::SetUp());
    const char* base = getenv("TMPDIR");
    dir = std::string(base != nullptr && *base ? base : "/tmp") + "/niaclmemXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
  }
  void TearDown() override {
    mallocfail::disarm();
    unlink(file().c_str());
    rmdir(dir.c_str());
    ListenHandle::TearDown();
  }
  std::string file() const { return dir + "/acl"; }
  void writeFile(const char* text) {
    FILE* f = fopen(file().c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs(text, f);
    fclose(f);
  }
  NIERR check(const char* a) {
    NI_NODEADDR n = addr(a);
    return NiAclCheckAddr(lis, &n);
  }
  std::string dir;
};

// What the handle starts each round with.
enum Before { kNone, kGood, kFaulty };

struct Round {
  const char* what;
  Before before;
  bool fromFile;
};

TEST_F(AclAllocFail, EveryAllocationOfCreateReloadAndFileRead) {
  const char* newText = "permit 10.0.0.0/8\ndeny ::/0\n";
  ASSERT_NO_FATAL_FAILURE(writeFile(newText));
  const Round rounds[] = {
      {"create from a text", kNone, false},     {"create from a file", kNone, true},
      {"reload over a good list", kGood, false}, {"reload a file over a good list", kGood, true},
      {"reload over a failed load", kFaulty, false}, {"reload a file over a failed load", kFaulty, true},
  };
  const std::string path = file();
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.what);
    mallocfail::everyAllocationFails(
        r.what,
        [&] {
          {
            mallocfail::Paused p;
            NiAclDelete(lis);
            if (r.before == kGood) {
              EXPECT_EQ(0, NiAclCreate(lis, "permit 127.0.0.0/8\n", nullptr));
            }
            // A failed load: its first rule stays in force.
            if (r.before == kFaulty) {
              EXPECT_EQ(NIEINVAL, NiAclCreate(lis, "permit 192.0.2.0/24\nbogus 1.2.3.4\n", nullptr));
            }
            ErrClear();
          }
          NIERR rc = r.fromFile ? NiAclCreate(lis, nullptr, path.c_str()) : NiAclCreate(lis, newText, nullptr);
          mallocfail::Paused p;
          // A list is there and decides: never "no list".
          NIERR peer = check("198.51.100.1");
          EXPECT_EQ(NI_ACL_DENIED, peer) << "rc " << rc;
          if (rc == 0) {
            EXPECT_EQ(0, check("10.1.2.3"));
            EXPECT_EQ(NI_ACL_DENIED, check("127.0.0.1"));
          } else if (r.before == kGood) {
            EXPECT_EQ(NI_ACL_KEPT_LAST_GOOD, rc);
            EXPECT_EQ(0, check("127.0.0.1"));
            EXPECT_EQ(NI_ACL_DENIED, check("10.1.2.3"));
          } else {
            EXPECT_EQ(NIEINTERN, rc);
            EXPECT_NE(NIEINVAL, check("10.1.2.3"));
            EXPECT_NE(0, ErrIsSet());
            EXPECT_NE(std::string::npos, std::string(ErrGetFld(ERR_FLD_DETAIL)).find("memory"))
                << ErrGetFld(ERR_FLD_DETAIL);
          }
          return rc;
        },
        [&](int rc, bool failed) {
          if (!failed) {
            EXPECT_EQ(0, rc);
          }
        },
        true);
  }
  // A handle that got the deny-all list for want of memory takes a real
  // list at the next create, and its deletion frees nothing shared.
  NiAclDelete(lis);
  mallocfail::arm(1);
  NIERR rc = NiAclCreate(lis, newText, nullptr);
  mallocfail::disarm();
  EXPECT_EQ(NIEINTERN, rc);
  EXPECT_EQ(NIEINTERN, NiAclGetStatus(lis));
  EXPECT_EQ(NI_ACL_DENIED, check("10.1.2.3"));
  EXPECT_EQ(0, NiAclCreate(lis, newText, nullptr));
  EXPECT_EQ(0, check("10.1.2.3"));
  EXPECT_EQ(0, NiAclGetStatus(lis));
  EXPECT_EQ(0, NiAclDelete(lis));
  EXPECT_EQ(NIEINVAL, check("10.1.2.3"));
}

}  // namespace
