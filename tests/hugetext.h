/* Texts and arrays of gigabytes for tests of lengths above what an int
 * holds, at the cost of a few MiB: a reserved address range (MAP_NORESERVE)
 * over which one 1 MiB memory file of the repeated element is mapped again
 * and again, read-only; the last piece holds the terminating zero element.
 * Include it in any test source. */
#ifndef ZOR_TESTS_HUGETEXT_H
#define ZOR_TESTS_HUGETEXT_H

#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

/* count elements equal to fill, then one zero element; Elem is char or a
 * 16-bit unit. data() is null when the mapping could not be made. */
template <typename Elem>
class HugeArray {
 public:
  HugeArray(size_t count, Elem fill) {
    const size_t chunk = size_t{1} << 20;   // bytes; a multiple of any element size
    const size_t per = chunk / sizeof(Elem);
    const size_t chunks = (count + 1 + per - 1) / per;
    size_ = chunks * chunk;
    void* m = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<char*>(m);
    int full = memfd_create("huge", MFD_CLOEXEC), last = memfd_create("huge-end", MFD_CLOEXEC);
    std::vector<Elem> elems(per, fill);
    bool ok = full >= 0 && last >= 0 && write(full, elems.data(), chunk) == static_cast<ssize_t>(chunk);
    elems[count - (chunks - 1) * per] = Elem{0};
    ok = ok && write(last, elems.data(), chunk) == static_cast<ssize_t>(chunk);
    for (size_t i = 0; ok && i < chunks; ++i)
      ok = mmap(base_ + i * chunk, chunk, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, i + 1 < chunks ? full : last, 0) !=
           MAP_FAILED;
    if (full >= 0) close(full);
    if (last >= 0) close(last);
    ok_ = ok;
  }
  ~HugeArray() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  HugeArray(const HugeArray&) = delete;
  HugeArray& operator=(const HugeArray&) = delete;
  const Elem* data() const { return ok_ ? reinterpret_cast<const Elem*>(base_) : nullptr; }

 private:
  char* base_ = nullptr;
  size_t size_ = 0;
  bool ok_ = false;
};

using HugeText = HugeArray<char>;

#endif
