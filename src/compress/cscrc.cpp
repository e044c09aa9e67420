/* CRC-32 of the library: the kernels of cscrc.h and the accumulator of the
 * segment-CRC streams, the reflected CRC-32 of ISO 3309 / ITU-T V.42
 * (polynomial 0xEDB88320). Streams store and compare the raw register; only
 * CsCrcFree hands out the inverted, standard value. */
#include <stdlib.h>

#include "cslib.h"
#include "cscrc.h"

namespace {

/* t[0] is the byte table; t[k][n] advances t[k-1][n] by one zero byte, so
 * that sixteen input bytes are looked up independently. */
struct CrcTables {
  // Sixteen tables of 256 words take 16 KiB, filled at compile time through the constexpr
  // constructor.
  uint32_t t[16][256];
  constexpr CrcTables() : t() {
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    // Needs t[0] complete first, and k must rise because each t[k][n] is derived from t[k - 1][n].
    for (uint32_t n = 0; n < 256; n++)
      for (int k = 1; k < 16; k++) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
};

constexpr CrcTables kCrc;
// Stops the build if the polynomial or the shift direction of the table loop is changed by
// mistake.
static_assert(kCrc.t[0][1] == 0x77073096u && kCrc.t[0][255] == 0x2D02EF8Du, "CRC table");

// Assembles the bytes in little-endian order whatever the host's byte order, and puts no alignment
// demand on p.
inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Takes and returns the raw register without inverting it, so a message may be fed in pieces by
// passing each result to the next call. A count of 0 returns reg unchanged.
extern "C" uint32_t CsCrc32Bytewise(uint32_t reg, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; i++) reg = (reg >> 8) ^ kCrc.t[0][(reg ^ data[i]) & 0xFF];
  return reg;
}

extern "C" uint32_t CsCrc32Slice16(uint32_t reg, const uint8_t* data, size_t count) {
  const auto& T = kCrc.t;
  while (count >= 16) {
    // The old register affects only the first four bytes of the block, so it is mixed in here and
    // b, c and d stay plain data.
    uint32_t a = reg ^ Load32(data);
    uint32_t b = Load32(data + 4);
    uint32_t c = Load32(data + 8);
    uint32_t d = Load32(data + 12);
    // The table index is the number of bytes that still follow in the block: the first byte uses
    // T[15], the last T[0].
    reg = T[15][a & 0xFF] ^ T[14][(a >> 8) & 0xFF] ^ T[13][(a >> 16) & 0xFF] ^ T[12][a >> 24] ^
          T[11][b & 0xFF] ^ T[10][(b >> 8) & 0xFF] ^ T[9][(b >> 16) & 0xFF] ^ T[8][b >> 24] ^
          T[7][c & 0xFF] ^ T[6][(c >> 8) & 0xFF] ^ T[5][(c >> 16) & 0xFF] ^ T[4][c >> 24] ^
          T[3][d & 0xFF] ^ T[2][(d >> 8) & 0xFF] ^ T[1][(d >> 16) & 0xFF] ^ T[0][d >> 24];
    data += 16;
    count -= 16;
  }
  // The last 0 to 15 bytes go one at a time; 35 bytes make two rounds and leave 3.
  return CsCrc32Bytewise(reg, data, count);
}

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

/* Folding over GF(2)[x] (carry-less products of 64-bit halves) keeps four
 * 128-bit lanes of the message; the constants are x^(k) mod P for the
 * fold distances 512+64, 512, 128+64, 128 and 64 bits, then a Barrett
 * reduction brings the 64-bit rest down to the 32-bit register. */
extern "C" __attribute__((target("pclmul,sse4.1"))) uint32_t CsCrc32Clmul(uint32_t reg,
                                                                         const uint8_t* data,
                                                                         size_t count) {
  // Four full lanes are needed to start folding, so shorter input takes the table kernel, which
  // gives the same register.
  if (count < 64) return CsCrc32Slice16(reg, data, count);
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48));
  // The register enters through the lowest 32 bits of the first lane, the counterpart of the XOR
  // with the first word in CsCrc32Slice16.
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(reg)));
  data += 64;
  count -= 64;
  while (count >= 64) {
    // Selector 0x00 multiplies the low halves and 0x11 the high halves. The low products must be
    // taken first, because the next four lines overwrite the lanes. XORing both products with the
    // new data moves each lane 64 bytes forward.
    __m128i x5 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
    __m128i x6 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
    __m128i x7 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
    __m128i x8 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)));
    data += 64;
    count -= 64;
  }
  /* four lanes into one */
  __m128i x5 = _mm_clmulepi64_si128(x1, k3k4, 0x00);
  x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
  // The first lane is folded onto x2, then that result onto x3 and x4, following message order.
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
  x5 = _mm_clmulepi64_si128(x1, k3k4, 0x00);
  x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
  x5 = _mm_clmulepi64_si128(x1, k3k4, 0x00);
  x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);
  /* further whole 16-byte units */
  while (count >= 16) {
    // With 100 bytes of input, 64 fill the lanes, the 64-byte loop does not run, this one folds
    // two blocks, and 4 bytes are left for the tail.
    x5 = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    data += 16;
    count -= 16;
  }
  /* 128 bits to 64 */
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  // The low half, multiplied by the upper constant of k3k4, is added to the high half shifted
  // down.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  // The upper part is saved before the mask cuts x1 to its low 32 bits for the multiplication by
  // k5k0.
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask32);
  x1 = _mm_clmulepi64_si128(x1, k5k0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  /* Barrett reduction to 32 bits */
  x2 = _mm_and_si128(x1, mask32);
  // Selector 0x10 takes the upper constant of poly, the quotient factor; the second product uses
  // the lower one, the polynomial itself.
  x2 = _mm_clmulepi64_si128(x2, poly, 0x10);
  x2 = _mm_and_si128(x2, mask32);
  x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // After the reduction the remainder sits in the second 32-bit word, not the lowest.
  reg = static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
  // Fewer than 16 bytes remain, and the table kernel carries on from the folded register.
  return CsCrc32Slice16(reg, data, count);
}

// The processor is asked once and the answer kept. CsCrc32Clmul must not run on input of 64 bytes
// or more where this returns 0, since its instructions would be missing.
extern "C" int CsCrc32ClmulUsable(void) {
  static const int usable = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return usable;
}
#else
// Keeps the same entry point on other processors, with the result coming from the tables.
extern "C" uint32_t CsCrc32Clmul(uint32_t reg, const uint8_t* data, size_t count) {
  return CsCrc32Slice16(reg, data, count);
}

extern "C" int CsCrc32ClmulUsable(void) { return 0; }
#endif

extern "C" uint32_t CsCrc32(uint32_t reg, const uint8_t* data, size_t count) {
  using Kernel = uint32_t (*)(uint32_t, const uint8_t*, size_t);
  // The kernel is chosen on the first call and kept for the process; both choices return the same
  // register for the same input.
  static const Kernel kernel = CsCrc32ClmulUsable() ? CsCrc32Clmul : CsCrc32Slice16;
  return kernel(reg, data, count);
}

extern "C" uint32_t CsCrcUpdate(uint32_t reg, const ZOR_RAW* data, int count) {
  // Catches a negative count before the cast to size_t would turn it into a huge length.
  if (count <= 0) return reg;
  return CsCrc32(reg, data, static_cast<size_t>(count));
}

// The caller releases the result with CsCrcFree. Returns null when memory runs out; a seglen of
// zero or less selects the default length.
extern "C" CsCrcAccumulator* CsCrcNew(int seglen) {
  CsCrcAccumulator* acc = static_cast<CsCrcAccumulator*>(malloc(sizeof(CsCrcAccumulator)));
  if (acc == nullptr) return nullptr;
  acc->reg = 0xFFFFFFFFu;
  acc->pos = 0;
  acc->seglen = seglen > 0 ? seglen : CS_CRC_SEGLEN_ORIG;
  acc->total = 0;
  return acc;
}

// Returns how many bytes were taken, which with limit set may be fewer than count, so the caller
// must offer the rest again. With seglen 100, pos 90 and count 30, limit takes 10 and pos becomes
// 0; without limit all 30 are taken and pos becomes 20. The register is not reset at a segment
// end.
extern "C" int CsCrcAdd(CsCrcAccumulator* acc, const ZOR_RAW* data, int count, int limit) {
  if (acc == nullptr || data == nullptr || count <= 0) return 0;
  // A zero length would make the modulo below divide by zero.
  if (acc->seglen <= 0) acc->seglen = CS_CRC_SEGLEN_ORIG;
  int n = count;
  if (limit && n > acc->seglen - acc->pos) n = acc->seglen - acc->pos;
  acc->reg = CsCrcUpdate(acc->reg, data, n);
  // The sum is formed in 64 bits because pos plus a large n can exceed the int range.
  acc->pos = (int)(((int64_t)acc->pos + n) % acc->seglen);
  acc->total = (int)((unsigned)acc->total + (unsigned)n);  /* wraps past 2 GiB */
  return n;
}

// Ends the accumulator's life, so acc must not be used afterwards. Null gives 0, the same value as
// an accumulator that received no data: ~0xFFFFFFFF.
extern "C" uint32_t CsCrcFree(CsCrcAccumulator* acc) {
  if (acc == nullptr) return 0;
  uint32_t crc = ~acc->reg;
  free(acc);
  return crc;
}
