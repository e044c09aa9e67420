// The list that denies every peer, held by each listen handle whose first
// list found no memory, is one object for all of them: it keeps no counts,
// so one handle's flush changes nothing another handle sees, and checks
// from several threads write nothing they share.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "aclfixture.h"
#include "errrec.h"
#include "mallocfail.h"
#include "niacl.h"
#include "nitab.h"
#include "nixxacl.h"
#include "tracecapture.h"

// A list is made by new (std::nothrow). Under the sanitizers that form is
// the sanitizer's own and never reaches the replaced malloc: here it asks
// the same counter first, and takes its memory from the ordinary operator
// new (so that delete matches it).
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (mallocfail::fails()) return nullptr;
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using acltest::addr;

class AclShared : public acltest::ListenHandle {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ListenHandle::SetUp());
    a = lis;
    uint16_t other = 0;
    ASSERT_NO_FATAL_FAILURE(listenAnother(&b, &other));
  }
  void TearDown() override {
    mallocfail::disarm();
    ListenHandle::TearDown();
  }
  // The handle's first list finds no memory: it denies every peer.
  void denyAll(NI_HDL h) {
    mallocfail::arm(1);
    NIERR rc = NiAclCreate(h, "permit 10.0.0.0/8\n", nullptr);
    ASSERT_TRUE(mallocfail::disarm());
    ASSERT_EQ(NIEINTERN, rc);
  }
  NiAcl* list(NI_HDL h) { return static_cast<NiAcl*>(NiIGetHdl(h)->mAcl); }
  NI_HDL a = -1, b = -1;
};

TEST_F(AclShared, DenyAllListKeepsNoSharedCounts) {
  if (!mallocfail::active) GTEST_SKIP() << "the allocator cannot be replaced under this sanitizer";
  ASSERT_NO_FATAL_FAILURE(denyAll(a));
  ASSERT_NO_FATAL_FAILURE(denyAll(b));
  ASSERT_EQ(list(a), list(b));
  NI_NODEADDR peer = addr("10.1.2.3");
  {
    TraceCapture trace(1);
    EXPECT_EQ(NI_ACL_DENIED, NiAclCheckAddr(a, &peer));
    EXPECT_NE(std::string::npos,
              trace.Text().find("NiAcl::checkAddress: 10.1.2.3 -> deny (no list of its own: out of memory)"))
        << trace.Text();
  }
  // Checks of both handles from several threads while one of them is
  // flushed over and over: all denied, nothing counted in the shared list.
  int oldLevel = ct_level;
  ct_level = 0;
  std::vector<std::thread> threads;
  std::vector<int> denied(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      NI_HDL h = t % 2 == 0 ? a : b;
      for (int i = 0; i < 500; ++i) denied[t] += NiAclCheckAddr(h, &peer) == NI_ACL_DENIED ? 1 : 0;
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 500; ++i) NiAclFlush(a);
  });
  for (std::thread& t : threads) t.join();
  ct_level = oldLevel;
  for (int n : denied) EXPECT_EQ(500, n);
  EXPECT_EQ(0, list(a)->mNoMatch);
  EXPECT_EQ(0, list(a)->mRuleCount);
  EXPECT_EQ(NIEINTERN, NiAclGetStatus(a));
  EXPECT_EQ(NIEINTERN, NiAclGetStatus(b));
  EXPECT_EQ(0, NiAclFlush(b));
  // Each handle takes a list of its own at its next create; the other
  // keeps denying.
  EXPECT_EQ(0, NiAclCreate(a, "permit 10.0.0.0/8\n", nullptr));
  EXPECT_EQ(0, NiAclCheckAddr(a, &peer));
  EXPECT_EQ(NI_ACL_DENIED, NiAclCheckAddr(b, &peer));
}

}  // namespace
