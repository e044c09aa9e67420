/* Allocation-failure rounds for GoogleTest programs over tests/mallocfail.h
 * (include this one in place of it, in exactly one source of the program). */
#ifndef ZOR_TESTS_MALLOCROUNDS_H
#define ZOR_TESTS_MALLOCROUNDS_H

#include <gtest/gtest.h>

#include "mallocfail.h"

namespace mallocfail {

/* Counts the allocations of call (an int answer) and then fails each of
 * them in turn: no exception may leave the call; check(answer, false) judges
 * the round without a failure, check(answer, true) every round whose armed
 * allocation was reached.  With mustAllocate, a call that makes no C-level
 * allocation fails the test (under GCC's sanitizers operator new does not
 * reach malloc: only calls that use malloc themselves may say so).  Skips
 * where the allocator cannot be failed. */
template <typename Call, typename Check>
void everyAllocationFails(const char* what, Call call, Check check, bool mustAllocate = false)
{
  if (!active)
    GTEST_SKIP() << "the sanitizer's allocator cannot be failed here";
  arm(0);
  int first = call();
  long count = seen();
  disarm();
  check(first, false);
  if (mustAllocate) {
    EXPECT_GT(count, 0) << what << ": the call allocates nothing, the round tests nothing";
  }
  for (long n = 1; n <= count; ++n) {
    arm(n);
    int r = 0;
    bool escaped = false;
    try {
      r = call();
    } catch (...) {
      escaped = true;
    }
    bool hit = disarm();
    EXPECT_FALSE(escaped) << what << ": allocation " << n;
    if (hit)
      check(r, true);
  }
}

}  // namespace mallocfail

#endif
