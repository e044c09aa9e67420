// Decimal number readers on byte and UTF-8 streams. The digits go into a
// buffer that grows as needed; a number is never cut short.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>

#include "u16cty.h"
#include "u16ioint.h"
#include "u16stdio.h"

namespace {

// Growable digit buffer: 32 bytes in the frame first, then the heap.
class DigitBuffer {
 public:
  DigitBuffer() : p_(local_), size_(sizeof local_) {}
  ~DigitBuffer() {
    if (p_ != local_) free(p_);
  }
  DigitBuffer(const DigitBuffer&) = delete;
  DigitBuffer& operator=(const DigitBuffer&) = delete;
  // false when the buffer could not grow.
  bool Add(char c) {
    if (len_ + 1 >= size_) {
      size_t nsize = size_ * 2;
      char* np;
      if (p_ == local_) {
        np = static_cast<char*>(malloc(nsize));
        if (np) memcpy(np, p_, len_);
      } else {
        np = static_cast<char*>(realloc(p_, nsize));
      }
      if (!np) return false;
      p_ = np;
      size_ = nsize;
    }
    p_[len_++] = c;
    p_[len_] = 0;
    return true;
  }
  const char* Text() const { return p_; }

 private:
  char local_[32] = {0};
  char* p_;
  size_t size_;
  size_t len_ = 0;
};

// A character source: bytes (getc) or UTF-8 characters, without locking.
struct ByteSrc {
  FILE* f;
  int last = EOF;
  int Get() { return last = getc_unlocked(f); }
  bool Space(int c) const { return c != EOF && isspace(c); }
  void Unget() {
    if (last != EOF) ungetc(last, f);
  }
};

struct Utf8Src {
  FILE* f;
  U16RawChar last{};
  int Get() {
    last = u16ReadRaw(f);
    return last.c;
  }
  bool Space(int c) const { return c >= 0 && !last.err && isspaceU16(c); }
  void Unget() { u16Unread(f, last); }
};

// Reads a decimal number; *value the converted text, *range true when
// strtol saturated. Returns 0, -1 or -2 as the public readers.
template <typename Src>
int ReadNumber(Src& src, long* value, bool* range, int* bad) {
  errno = 0;
  int c;
  do {
    c = src.Get();
  } while (src.Space(c));
  if (c == EOF || c < 0) return -1;
  DigitBuffer digits;
  if (c == '+' || c == '-') {
    if (c == '-' && !digits.Add('-')) return -1;
    c = src.Get();
    if (c < 0) return -1;
  }
  if (c < '0' || c > '9') {
    *bad = c;
    src.Unget();
    return -2;
  }
  while (c >= '0' && c <= '9') {
    if (!digits.Add(static_cast<char>(c))) {
      errno = ENOMEM;
      return -1;
    }
    c = src.Get();
  }
  if (c >= 0) src.Unget();
  else if (ferror(src.f)) return -1;
  errno = 0;
  *value = strtol(digits.Text(), nullptr, 10);
  *range = errno == ERANGE;
  return 0;
}

// One number into *out: a value outside T (or outside long) is stored as
// the nearest limit with ERANGE and result 1.
template <typename Src, typename T>
int ReadValue(T* out, FILE* f) {
  Src src{f};
  long v = 0;
  bool range = false;
  int bad = 0;
  flockfile(f);
  int r = ReadNumber(src, &v, &range, &bad);
  funlockfile(f);
  if (r == -2) *out = bad;
  if (r != 0) return r;
  if (range || v > std::numeric_limits<T>::max() || v < std::numeric_limits<T>::min()) {
    *out = v < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    errno = ERANGE;
    return 1;
  }
  *out = static_cast<T>(v);
  return 0;
}

}  // namespace

extern "C" {

int fgetIntR(int* out, FILE* f) { return ReadValue<ByteSrc>(out, f); }
int fgetLongR(long* out, FILE* f) { return ReadValue<ByteSrc>(out, f); }
int fgetIntU16(int* out, FILE* f) { return ReadValue<Utf8Src>(out, f); }
int fgetLongU16(long* out, FILE* f) { return ReadValue<Utf8Src>(out, f); }

}  // extern "C"
