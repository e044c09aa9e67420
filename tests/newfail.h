/* A replacement operator new for tests of what a library answers when an
 * allocation fails: armed with N, the Nth allocation made on the arming
 * thread after that throws std::bad_alloc; other threads and the rounds
 * that are not armed allocate as usual. Include it in exactly one source of
 * a test program (it defines the program's operator new and delete). */
#ifndef ZOR_TESTS_NEWFAIL_H
#define ZOR_TESTS_NEWFAIL_H

#include <stdlib.h>

#include <new>

namespace newfail {

/* The allocation to fail (0: none), how many were counted, and whether the
 * failure was reached; only the arming thread counts. */
inline thread_local long t_failAt = 0;
inline thread_local long t_seen = 0;
inline thread_local bool t_hit = false;

/* Fails the nth allocation of this thread from now on (n <= 0: none). */
inline void arm(long n)
{
  t_seen = 0;
  t_hit = false;
  t_failAt = n > 0 ? n : 0;
}

/* Allocations made while one of these lives are neither counted nor
 * failed (set-up inside an armed round). */
class Paused {
 public:
  Paused() : failAt_(t_failAt) { t_failAt = 0; }
  ~Paused() { t_failAt = failAt_; }
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;

 private:
  long failAt_;
};

/* Ends the round; true when the armed allocation was reached. */
inline bool disarm()
{
  t_failAt = 0;
  return t_hit;
}

}  // namespace newfail

/* Under AddressSanitizer, blocks of the sanitizer's own operator new (made
 * before this one is reached, or by code bound to it) meet this delete:
 * malloc and free pair up either way. */
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

void* operator new(size_t n)
{
  if (newfail::t_failAt > 0 && ++newfail::t_seen == newfail::t_failAt) {
    newfail::t_hit = true;
    throw std::bad_alloc();
  }
  void* p = malloc(n != 0 ? n : 1);
  if (p == nullptr)
    throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }

namespace newfail {
/* The blocks come from malloc above. */
__attribute__((noinline)) inline void release(void* p) noexcept { free(p); }
}  // namespace newfail

void operator delete(void* p) noexcept { newfail::release(p); }
void operator delete[](void* p) noexcept { newfail::release(p); }
void operator delete(void* p, size_t) noexcept { newfail::release(p); }
void operator delete[](void* p, size_t) noexcept { newfail::release(p); }

#endif
