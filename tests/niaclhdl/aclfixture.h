// Test helper of the access-list suites: a released network interface,
// initialised anew, with one IPv4 listen handle on a port the system
// chooses; more handles like it on demand; all released again after the
// test. Also the address of a text.
#ifndef ZOR_TESTS_NIACLHDL_ACLFIXTURE_H
#define ZOR_TESTS_NIACLHDL_ACLFIXTURE_H

#include <gtest/gtest.h>

#include "niacl.h"
#include "nixxacl.h"

namespace acltest {

inline NI_NODEADDR addr(const char* text) {
  NI_NODEADDR a;
  EXPECT_EQ(0, NiStrToAddr(&a, text));
  return a;
}

class ListenHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    release();
    ASSERT_EQ(0, NiInit());
    ASSERT_NO_FATAL_FAILURE(listenAnother(&lis, &port));
  }
  void TearDown() override { release(); }
  // Another listen handle on every IPv4 address, its port in *p.
  static void listenAnother(NI_HDL* h, uint16_t* p) {
    NI_NODEADDR any = addr("0.0.0.0");
    *p = 0;
    ASSERT_EQ(0, NiServerHandleEx(&any, p, NI_PROTO_FAM_IPv4, 0, h));
  }
  static void release() {
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
  }
  uint16_t port = 0;
  NI_HDL lis = -1;
};

}  // namespace acltest

#endif
