/* Word-at-a-time helpers of the UTF-16 string functions: aligned 8-byte
 * loads, the zero-unit test on four units at once and a scan of aligned
 * 16-byte blocks. Internal header. */
#ifndef U16WORD_H
#define U16WORD_H

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "zortypes.h"

namespace u16word {

constexpr uint64_t kLows = 0x0001000100010001ULL;
constexpr uint64_t kHighs = 0x8000800080008000ULL;

/* Non-zero when one of the four 16-bit lanes of w is zero. */
inline bool HasZeroUnit(uint64_t w) { return ((w - kLows) & ~w & kHighs) != 0; }

// An aligned 8-byte load may read units past a string's terminator within the
// same aligned word (and so the same page). That is harmless, but the address
// sanitizer would flag it, so under the sanitizer the load stays out of line
// and uninstrumented.
#if defined(__SANITIZE_ADDRESS__)
#define U16_WORD_LOAD __attribute__((noinline, no_sanitize_address))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define U16_WORD_LOAD __attribute__((noinline, no_sanitize("address")))
#endif
#endif
#ifndef U16_WORD_LOAD
#define U16_WORD_LOAD
#endif

typedef uint64_t __attribute__((may_alias)) AliasWord;

U16_WORD_LOAD inline uint64_t Load(const void* p) { return *static_cast<const AliasWord*>(p); }

inline bool Aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

/* From a 16-byte aligned p: the number of units in the whole 16-byte blocks
 * before the block that holds a zero unit. */
U16_WORD_LOAD inline size_t ZeroUnitInBlocks(const ZOR_UTF16* p) {
  const __m128i zero = _mm_setzero_si128();
  const ZOR_UTF16* q = p;
  while (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(q)), zero)) == 0) q += 8;
  return static_cast<size_t>(q - p);
}

}  // namespace u16word

#endif
