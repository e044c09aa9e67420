// UTF-16 scanning and the directory wrapper when the C library's allocator
// fails at each allocation of a call: no exception leaves the call, a
// conversion whose text could not be kept is not stored, and nothing leaks.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <string>

#include "mallocrounds.h"
#include "u16aux.h"
#include "u16fmt.h"
#include "vezov.h"

namespace {

int Quiet(const char*, int) { return 0; }

using mallocfail::everyAllocationFails;

TEST(U16AllocFail, ScanOfLongNumbers) {
  U16_TRACE_FUNC old = u16_trace_func;
  u16_trace_func = Quiet;
  // Texts longer than the 64 bytes kept in place: their buffer is allocated.
  // Texts longer than the 64 bytes kept in place: their buffer is allocated.
  const std::u16string zeros = std::u16string(80, u'0') + u"1234567890123456789";
  const std::u16string big = u"1234567890123456789" + std::u16string(80, u'0') + u".5";
  long long v = 7;
  everyAllocationFails(
      "%lld",
      [&] {
        v = 7;
        return u16Sscanf(zeros.c_str(), u"%lld", &v);
      },
      [&](int r, bool failed) {
        if (r == 1) EXPECT_EQ(v, 1234567890123456789LL);
        else EXPECT_TRUE(failed && r == 0 && v == 7) << r;
      },
      true);
  long double d = 7;
  everyAllocationFails(
      "%Lf",
      [&] {
        d = 7;
        return u16Sscanf(big.c_str(), u"%Lf", &d);
      },
      [&](int r, bool failed) {
        if (r == 1) EXPECT_GT(d, 1e90L);
        else EXPECT_TRUE(failed && r == 0 && d == 7) << r;
      },
      true);
  u16_trace_func = old;
}

TEST(U16AllocFail, WorkingDirectory) {
  U16_TRACE_FUNC old = u16_trace_func;
  u16_trace_func = Quiet;
  everyAllocationFails(
      "getcwdU16",
      [&] {
        errno = 0;
        ZOR_UTF16* dir = getcwdU16(nullptr, 4096);
        int ok = dir != nullptr;
        free(dir);
        return ok;
      },
      [&](int ok, bool failed) { EXPECT_TRUE(ok || failed); }, true);
  u16_trace_func = old;
}

}  // namespace
