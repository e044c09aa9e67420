/* Hash module: SHA-1 and SHA-256 block functions on the SHA extensions and
 * CRC-32 folding with carry-less multiplication, for x86-64 processors that
 * have them. Callers check haICpuHasShaNi / haICpuHasClmul first. */
#include "snthaint.h"

#include <cpuid.h>
#include <immintrin.h>

// Hashes whole blocks with CPU instructions and reports whether the processor has them, so a
// caller can pick these paths or the portable ones. The target attributes enable the instruction
// sets per function, so the rest of the program needs no special compiler flags, but each path may
// run only after its probe returned nonzero. The SHA functions load the chaining state from the
// caller's array, run the blocks and store the state back, so a long message can be fed in several
// calls. SHA-512 also prepares the next block's schedule during the current block's rounds. The
// CRC function folds its input into one 128-bit remainder and reduces that to 32 bits.
#define HA_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))
#define HA_TARGET_CLMUL __attribute__((target("pclmul,sse4.1")))
#define HA_TARGET_AVX512 __attribute__((target("avx512f,avx512vl,avx2,bmi2")))

namespace {

// Returns bit 0 (value 1) when the SHA path can run and bit 1 (value 2) when the CRC folding can.
// Each bit also demands the SSE levels named in the matching target attribute, since the compiler
// may use them anywhere in those functions.
int cpuFlags()
{
  unsigned a, b, c, d;
  int flags = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0)
    return 0;
  // The leaf 1 answers are kept in variables because the leaf 7 query below overwrites a, b, c and
  // d.
  bool ssse3 = (c & (1u << 9)) != 0;
  bool sse41 = (c & (1u << 19)) != 0;
  bool clmul = (c & (1u << 1)) != 0;
  if (sse41 && clmul)
    flags |= 2;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 29)) != 0 && ssse3 && sse41)
    flags |= 1;
  return flags;
}

int cachedFlags()
{
  // A local static is initialised once, even when several threads make the first call together;
  // later calls only read it.
  static const int flags = cpuFlags();
  return flags;
}

}  // namespace

extern "C" {

int haICpuHasShaNi(void)
{
  return (cachedFlags() & 1) != 0;
}

int haICpuHasClmul(void)
{
  return (cachedFlags() & 2) != 0;
}

HA_TARGET_SHA void haISha256BlocksShaNi(uint32_t* h, const uint8_t* data, size_t count)
{
  // Reverses the bytes inside each 32-bit word, because the message words are big-endian: bytes 00
  // 01 02 03 become the value 0x00010203.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);          /* CDAB */
  state1 = _mm_shuffle_epi32(state1, 0x1B);    /* EFGH */
  // The round instruction wants the state split as ABEF and CDGH rather than ABCD and EFGH, so
  // both halves are regrouped once here and put back after the last block.
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);    /* ABEF */
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);          /* CDGH */

  for (; count > 0; --count, data += 64) {
    const __m128i save0 = state0;
    const __m128i save1 = state1;
    // A ring of the last sixteen message words, four per vector; quad i replaces quad i - 4 in the
    // same slot.
    __m128i w[4];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      __m128i& cur = w[i & 3];
      if (i < 4) {
        cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), mask);
      } else {
        // At this point w[i & 3] still holds the oldest quad, and cur refers to that same slot, so
        // the sum is built in x and stored last. For i = 4, words 16 to 19 come from words 0 to 15
        // and overwrite words 0 to 3.
        __m128i x = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
        cur = _mm_sha256msg2_epu32(x, w[(i + 3) & 3]);
      }
      // This is an aligned load: it faults if haIK256 loses its 16-byte alignment.
      __m128i msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&haIK256[4 * i])));
      // Each instruction does two rounds using the low two words of msg and returns the new ABEF,
      // while the old ABEF serves as the new CDGH. The two variables thus swap roles, and the
      // second call, fed with the upper two words, swaps them back.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, save0);
    state1 = _mm_add_epi32(state1, save1);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);        /* FEBA */
  state1 = _mm_shuffle_epi32(state1, 0xB1);     /* DCHG */
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  /* DCBA */
  state1 = _mm_alignr_epi8(state1, tmp, 8);     /* HGFE */
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), state1);
}

HA_TARGET_SHA void haISha1BlocksShaNi(uint32_t* h, const uint8_t* data, size_t count)
{
  // Reverses all sixteen bytes, which both converts the words from big-endian and puts the first
  // word in the top lane, where the SHA-1 instructions expect it. The state is reversed below for
  // the same reason, with E alone in the top lane.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  abcd = _mm_shuffle_epi32(abcd, 0x1B);

  for (; count > 0; --count, data += 64) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    __m128i w[4];
    __m128i e = e0;
    // prev holds the state from before the latest four rounds. Its A, rotated left by 30, is the E
    // of the next group, so E needs no tracking of its own; only quad 0 adds the stored E
    // directly.
    __m128i prev = abcd;
    /* One group of four rounds on message quad i; f selects the round
     * function and must be a constant. */
#define HA_SHA1_QUAD(i, f)                                                                      \
    do {                                                                                         \
      __m128i& cur = w[(i) & 3];                                                                 \
      if ((i) < 4) {                                                                             \
        cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * (i))), mask); \
      } else {                                                                                   \
        __m128i x = _mm_sha1msg1_epu32(w[(i) & 3], w[((i) + 1) & 3]);                            \
        x = _mm_xor_si128(x, w[((i) + 2) & 3]);                                                  \
        cur = _mm_sha1msg2_epu32(x, w[((i) + 3) & 3]);                                           \
      }                                                                                          \
      if ((i) == 0)                                                                              \
        e = _mm_add_epi32(e0, cur);                                                              \
      else                                                                                       \
        e = _mm_sha1nexte_epu32(prev, cur);                                                      \
      prev = abcd;                                                                               \
      abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                                    \
    } while (0)
#pragma GCC unroll 5
    // The round function selector is an immediate operand of the instruction, hence four loops
    // with a literal each. Five quads of four rounds make the twenty rounds of each function: this
    // loop covers 0 to 19, the last one 60 to 79.
    for (int i = 0; i < 5; ++i)
      HA_SHA1_QUAD(i, 0);
#pragma GCC unroll 5
    for (int i = 5; i < 10; ++i)
      HA_SHA1_QUAD(i, 1);
#pragma GCC unroll 5
    for (int i = 10; i < 15; ++i)
      HA_SHA1_QUAD(i, 2);
#pragma GCC unroll 5
    for (int i = 15; i < 20; ++i)
      HA_SHA1_QUAD(i, 3);
#undef HA_SHA1_QUAD
    // Derives the final E from prev and adds the block's starting E in one instruction, so e0
    // needs no separate addition like that of abcd.
    e0 = _mm_sha1nexte_epu32(prev, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }

  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), abcd);
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

namespace {

// Carries a 128-bit remainder forward over the data: each 64-bit half is multiplied by its own
// constant, and the products are combined with the data at the new position. The distance moved
// depends on k alone.
HA_TARGET_CLMUL inline __m128i foldLane(__m128i x, __m128i next, __m128i k)
{
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

}  // namespace

/* Folding of the reflected CRC-32 (polynomial 0xEDB88320) four 128-bit
 * lanes at a time, then one lane, then the reduction to 32 bits. */
HA_TARGET_CLMUL uint32_t haICrc32Fold(uint32_t crc, const uint8_t* data, size_t length)
{
  // k1k2 moves a lane 64 bytes ahead, k3k4 moves it 16 bytes; the pairs cannot be exchanged.
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };

  // In the reflected form the running CRC combines with the first four data bytes, which lie in
  // the low 32 bits of the first lane.
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(data + 16);
  __m128i x2 = load(data + 32);
  __m128i x3 = load(data + 48);
  data += 64;
  // The length is unsigned, so the minimum of 64 keeps this from wrapping. With 176 bytes, 112
  // remain here; one pass of the wide loop leaves 48, which the single-lane loop takes in three
  // steps.
  length -= 64;
  while (length >= 64) {
    __m128i t0 = _mm_clmulepi64_si128(x0, k1k2, 0x00);
    __m128i t1 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
    __m128i t2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
    __m128i t3 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
    x0 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x0, k1k2, 0x11), t0), load(data));
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k1k2, 0x11), t1), load(data + 16));
    x2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x2, k1k2, 0x11), t2), load(data + 32));
    x3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x3, k1k2, 0x11), t3), load(data + 48));
    data += 64;
    length -= 64;
  }
  // Merges the lanes in data order, each fold moving the remainder 16 bytes on to the next lane.
  __m128i x = foldLane(x0, x1, k3k4);
  x = foldLane(x, x2, k3k4);
  x = foldLane(x, x3, k3k4);
  while (length >= 16) {
    x = foldLane(x, load(data), k3k4);
    data += 16;
    length -= 16;
  }
  /* 128 to 64 bits. */
  __m128i t = _mm_clmulepi64_si128(x, k3k4, 0x10);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
  /* 64 to 32 bits. */
  t = _mm_srli_si128(x, 4);
  x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k5, 0x00);
  x = _mm_xor_si128(x, t);
  /* Barrett reduction. */
  t = x;
  x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
  x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x00);
  x = _mm_xor_si128(x, t);
  // The remainder ends up in bits 32 to 63, hence element 1. No inversion is applied, so the value
  // can be passed back in as crc for following data.
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

/* SHA-512 with the message schedule computed four words at a time in
 * 256-bit registers (AVX-512VL rotates and cross-lane shifts) and the
 * rounds in scalar code over the precomputed words plus constants. */
namespace {

HA_TARGET_AVX512 inline __m256i sigma0(__m256i x)
{
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8)), _mm256_srli_epi64(x, 7));
}

HA_TARGET_AVX512 inline __m256i sigma1(__m256i x)
{
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61)),
                          _mm256_srli_epi64(x, 6));
}

// n must lie between 1 and 63, as a shift by 64 would be undefined.
inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

}  // namespace

namespace {

/* Message schedule of one block, held as four vectors of four words. */
struct Sched512 {
  // Oldest words in x[0], newest in x[3]; schedStep relies on this order and keeps it by moving
  // the vectors down.
  __m256i x[4];
};

// Byte-swaps the sixteen words of a block into s and writes them with their constants added to wk.
// wk must be 32-byte aligned for the aligned store, while p and k may have any alignment.
HA_TARGET_AVX512 inline void schedLoad(Sched512& s, const uint8_t* p, const uint64_t* k, uint64_t* wk)
{
  const __m256i swap = _mm256_set_epi64x(0x08090a0b0c0d0e0fLL, 0x0001020304050607LL, 0x08090a0b0c0d0e0fLL,
                                         0x0001020304050607LL);
  for (int i = 0; i < 4; ++i) {
    s.x[i] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i)), swap);
    _mm256_store_si256(reinterpret_cast<__m256i*>(&wk[4 * i]),
                       _mm256_add_epi64(s.x[i], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&k[4 * i]))));
  }
}

/* Words 4t .. 4t+3 (t from 4 to 19) from the previous sixteen. */
HA_TARGET_AVX512 inline void schedStep(Sched512& s, int t, const uint64_t* k, uint64_t* wk)
{
  __m256i w1 = _mm256_alignr_epi64(s.x[1], s.x[0], 1);   /* W[t-15] */
  __m256i w9 = _mm256_alignr_epi64(s.x[3], s.x[2], 1);   /* W[t-7]  */
  __m256i base = _mm256_add_epi64(_mm256_add_epi64(s.x[0], sigma0(w1)), w9);
  // Each word needs the one two places before it, so a vector cannot be finished in one go. For t
  // = 4, words 16 and 17 use 14 and 15 from x[3]; words 18 and 19 then use the fresh 16 and 17
  // from lo. The blend joins the two valid halves.
  __m256i lo = _mm256_add_epi64(base, sigma1(_mm256_permute4x64_epi64(s.x[3], 0xEE)));
  __m256i hi = _mm256_add_epi64(base, sigma1(_mm256_permute4x64_epi64(lo, 0x44)));
  __m256i w = _mm256_blend_epi32(lo, hi, 0xF0);
  s.x[0] = s.x[1];
  s.x[1] = s.x[2];
  s.x[2] = s.x[3];
  s.x[3] = w;
  _mm256_store_si256(reinterpret_cast<__m256i*>(&wk[4 * t]),
                     _mm256_add_epi64(w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&k[4 * t]))));
}

}  // namespace

/* The schedule of the next block is computed between the rounds of the
 * current one, so that vector and scalar units work side by side. */
HA_TARGET_AVX512 void haISha512BlocksAvx512(uint64_t* st, const uint8_t* p, size_t count, const uint64_t* k)
{
  // Without this, the schedule set-up below would read a block that does not exist.
  if (count == 0)
    return;
  // Two sums of words and constants: one feeds the current rounds while the other is filled for
  // the next block. A row is 640 bytes, so both rows keep the 32-byte alignment.
  alignas(32) uint64_t wkBuf[2][80];
  uint64_t* cur = wkBuf[0];
  uint64_t* next = wkBuf[1];
  Sched512 sched;
  schedLoad(sched, p, k, cur);
  for (int t = 4; t < 20; ++t)
    schedStep(sched, t, k, cur);
  for (; count > 0; --count, p += 128) {
    // Keeps the look-ahead from reading past the end of the data on the last block.
    bool more = count > 1;
    if (more)
      schedLoad(sched, p + 128, k, next);
    uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
// Instead of shifting eight variables after each round, the calls rotate the argument names; after
// eight rounds every name is back in its place.
#define HA_R512(a, b, c, d, e, f, g, h, i)                                                                 \
    do {                                                                                                    \
      uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + (g ^ (e & (f ^ g))) + cur[i];           \
      uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) | (c & (a | b)));                  \
      d += t1;                                                                                              \
      h = t1 + t2;                                                                                          \
    } while (0)
    for (int i = 0; i < 80; i += 8) {
      HA_R512(a, b, c, d, e, f, g, h, i + 0);
      HA_R512(h, a, b, c, d, e, f, g, i + 1);
      HA_R512(g, h, a, b, c, d, e, f, i + 2);
      HA_R512(f, g, h, a, b, c, d, e, i + 3);
      // Two steps per pass for i = 0 to 56 give t = 4, 5 up to 18, 19, so the next schedule is
      // complete before the rounds end. Sched can be reused because the current rounds read only
      // cur.
      if (more && i < 64)
        schedStep(sched, 4 + i / 4, k, next);
      HA_R512(e, f, g, h, a, b, c, d, i + 4);
      HA_R512(d, e, f, g, h, a, b, c, i + 5);
      HA_R512(c, d, e, f, g, h, a, b, i + 6);
      HA_R512(b, c, d, e, f, g, h, a, i + 7);
      if (more && i < 64)
        schedStep(sched, 5 + i / 4, k, next);
    }
#undef HA_R512
    st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e; st[5] += f; st[6] += g; st[7] += h;
    uint64_t* tmp = cur;
    cur = next;
    next = tmp;
  }
}

// Tests the same four features that the AVX-512 target attribute enables, so the two lists must
// change together.
int haICpuHasAvx512(void)
{
  static const int has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                         __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  return has;
}

}  /* extern "C" */
