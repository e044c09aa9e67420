/* Manifest utilities when memory runs out: the allocations the utilities
 * make go through a malloc that this program can make fail one call at a
 * time (the link wraps malloc), so every allocation of the time-stamp
 * request record can be the one that fails, with tracking on. */
#include "zormftutil.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {
/* Calls of malloc until the one that fails (0: that call fails), or -1. */
long g_failIn = -1;
}  // namespace

extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size)
{
  if (g_failIn >= 0 && g_failIn-- == 0)
    return nullptr;
  return __real_malloc(size);
}

namespace {

std::string contents(FILE* f)
{
  fflush(f);
  rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  return s;
}

/* Each allocation of the request record failing in turn: the failure makes
 * no memory-fault line, leaves the error flag clear and nothing recorded or
 * leaked; the first count that no longer reaches a failing call gives the
 * whole record. */
TEST(UtilitiesLowMemory, RequestRecordWhenAnAllocationFails)
{
  int saved = ct_level;
  ct_level = 3;
  bool whole = false;
  for (long k = 0; k < 32 && !whole; ++k) {
    SCOPED_TRACE("failing call " + std::to_string(k));
    FILE* trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    SmfUtilSetTraceFile(trace);
    SmfUtilMemInit(1);
    g_failIn = k;
    SMFUTIL_TSREQ* req = SmfUtilCreateTimestampRequest();
    bool failed = g_failIn < 0;
    g_failIn = -1;
    if (req != nullptr) {
      EXPECT_FALSE(failed) << "a record despite a failed allocation";
      ASSERT_NE(req->error, nullptr);
      ASSERT_NE(req->error->trace, nullptr);
      SmfUtilFreeTimestampRequest(req);
      whole = true;
    } else {
      EXPECT_TRUE(failed);
      EXPECT_NE(SmfUtilLowMemory(), 0);
    }
    std::string lines = contents(trace);
    EXPECT_EQ(lines.find("Attempt to free NULL pointer"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Free for unallocated memory"), std::string::npos) << lines;
    EXPECT_EQ(SmfUtilCheckpoint(), 0) << "error flag or blocks left over\n" << contents(trace);
    SmfUtilSetTraceFile(nullptr);
    SmfUtilMemInit(0);
    fclose(trace);
  }
  EXPECT_TRUE(whole) << "no count gave the whole record";
  ct_level = saved;
}

}  // namespace
