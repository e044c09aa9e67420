/* A replacement malloc, calloc and realloc for tests of what a library
 * answers when the C library's allocator fails: armed with N, the Nth
 * allocation made on the arming thread after that answers NULL with errno
 * ENOMEM; other threads and the rounds that are not armed allocate as usual.
 * It sits below operator new, OpenSSL and the C library's own allocations,
 * so a round reaches every allocation a call makes.  Include it in exactly
 * one source of a test program (it defines the program's malloc, calloc and
 * realloc; free stays the C library's).  Under GCC's sanitizers the
 * sanitizer's allocator serves the blocks, and operator new is the
 * sanitizer's own and is not failed (tests/newfail.h covers it).  Clang links
 * its sanitizer runtime into the program, where malloc cannot be replaced:
 * there active is false and a test skips its rounds. */
#ifndef ZOR_TESTS_MALLOCFAIL_H
#define ZOR_TESTS_MALLOCFAIL_H

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
/* Present when a sanitizer runtime is loaded. */
void* __interceptor_malloc(size_t) __attribute__((weak));
void* __interceptor_calloc(size_t, size_t) __attribute__((weak));
void* __interceptor_realloc(void*, size_t) __attribute__((weak));
}

namespace mallocfail {

/* The allocation to fail (0: none), how many were counted, and whether the
 * failure was reached; only the arming thread counts. */
__thread long t_failAt = 0;
__thread long t_seen = 0;
__thread bool t_hit = false;
__thread bool t_counting = false;
/* Set by armFrom(): every allocation from the nth on fails (memory that
 * stays exhausted), not only the nth. */
__thread bool t_failRest = false;

/* Fails the nth allocation of this thread from now on (n <= 0: none, but
 * the allocations are still counted, see seen()). */
inline void arm(long n)
{
  t_seen = 0;
  t_hit = false;
  t_failAt = n > 0 ? n : 0;
  t_counting = true;
  t_failRest = false;
}

/* As arm(), but the nth allocation and every later one of this thread
 * fail until disarm(). */
inline void armFrom(long n)
{
  arm(n);
  t_failRest = true;
}

/* Ends the round; true when the armed allocation was reached. */
inline bool disarm()
{
  t_failAt = 0;
  t_counting = false;
  t_failRest = false;
  return t_hit;
}

/* The allocations counted since the last arm(). */
inline long seen() { return t_seen; }

/* Allocations made while one of these lives are neither counted nor
 * failed (set-up inside an armed round). */
class Paused {
 public:
  Paused() : failAt_(t_failAt), counting_(t_counting)
  {
    t_failAt = 0;
    t_counting = false;
  }
  ~Paused()
  {
    t_failAt = failAt_;
    t_counting = counting_;
  }
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;

 private:
  long failAt_;
  bool counting_;
};

/* True when this allocation is the one to fail.  The C library allocates
 * while a sanitizer's runtime is still starting, before its shadow memory
 * exists: the counting is not instrumented. */
#define ZOR_MALLOCFAIL_RAW __attribute__((no_sanitize("address", "undefined", "thread")))
ZOR_MALLOCFAIL_RAW inline bool fails()
{
  if (!t_counting)
    return false;
  ++t_seen;
  if (t_failAt > 0 && (t_seen == t_failAt || (t_failRest && t_seen > t_failAt))) {
    t_hit = true;
    errno = ENOMEM;
    return true;
  }
  return false;
}

}  // namespace mallocfail

#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZOR_MALLOCFAIL_OFF 1
#endif
#endif

namespace mallocfail {
#ifdef ZOR_MALLOCFAIL_OFF
constexpr bool active = false;
#else
constexpr bool active = true;
#endif
}  // namespace mallocfail

#ifndef ZOR_MALLOCFAIL_OFF
extern "C" ZOR_MALLOCFAIL_RAW void* malloc(size_t n) noexcept
{
  if (mallocfail::fails())
    return nullptr;
  return __interceptor_malloc != nullptr ? __interceptor_malloc(n) : __libc_malloc(n);
}

extern "C" ZOR_MALLOCFAIL_RAW void* calloc(size_t n, size_t size) noexcept
{
  if (mallocfail::fails())
    return nullptr;
  return __interceptor_calloc != nullptr ? __interceptor_calloc(n, size) : __libc_calloc(n, size);
}

extern "C" ZOR_MALLOCFAIL_RAW void* realloc(void* p, size_t n) noexcept
{
  if (mallocfail::fails())
    return nullptr;
  return __interceptor_realloc != nullptr ? __interceptor_realloc(p, n) : __libc_realloc(p, n);
}
#endif

#endif
