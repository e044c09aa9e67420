/* Hash and encoding module: the digest algorithms over the caller's
 * context, HMAC, PBKDF2, algorithm names, Base64 and hexadecimal text.
 * SHA-1, SHA-256 and CRC-32 use the processor's extensions when it has
 * them and the portable code otherwise. */
#include "zorha.h"
#include "snthaint.h"

#include <string.h>

// Turns data into digests, keyed digests, derived keys and printable text. A digest runs through
// haInit, haUpdate calls and haFinal on one HA_CTX: updates collect partial blocks in its buffer
// and pass full ones to a block function, and haFinal pads, runs the last blocks and writes the
// digest. HMAC is built on those calls, and PBKDF2 on prepared HMAC states. The dispatchers choose
// a processor-specific or a portable block function by processor and by the switch g_accel. The
// text decoders share tables that are built on first use.
static_assert(sizeof(HA_CTX) == 664, "hash context layout");

namespace {

/* ------------------------------------------------------------------ */
/* Algorithm table                                                     */
/* ------------------------------------------------------------------ */

struct AlgInfo {
  HA_ALGID id;
  const char* name;
  const char* letters;   /* letter part of the name */
  const char* digits;    /* digit part of the name */
  uint32_t block;
  uint32_t digest;
};

const AlgInfo kAlgs[] = {
  {HA_ALG_MD5, "MD5", "MD", "5", 64, 16},
  {HA_ALG_SHA1, "SHA1", "SHA", "1", 64, 20},
  {HA_ALG_SHA256, "SHA256", "SHA", "256", 64, 32},
  {HA_ALG_SHA512, "SHA512", "SHA", "512", 128, 64},
  {HA_ALG_SHA384, "SHA384", "SHA", "384", 128, 48},
  {HA_ALG_CRC32, "CRC32", "CRC", "32", 4, 4},
};

// Null for an unknown id; callers turn that into HA_EALG or a null name.
const AlgInfo* findAlg(HA_ALGID id)
{
  for (const AlgInfo& a : kAlgs)
    if (a.id == id)
      return &a;
  return nullptr;
}

// Nonzero allows the processor-specific block functions. The dispatchers read it on every call, so
// a change by haISetAccel also takes effect in the middle of a digest.
int g_accel = 1;

// n has to be 1 to 31, because a shift by the full width of 32 is undefined in C++. The same
// applies to rotr32, and to rotr64 with 1 to 63.
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
inline uint32_t be32(const uint8_t* p)
{
  // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit. Reading single bytes also means p needs no alignment.
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline uint64_t be64(const uint8_t* p) { return (uint64_t)be32(p) << 32 | be32(p + 4); }
inline uint32_t le32(const uint8_t* p)
{
  return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}
inline void putBe32(uint8_t* p, uint32_t v)
{
  p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
}
inline void putBe64(uint8_t* p, uint64_t v) { putBe32(p, (uint32_t)(v >> 32)); putBe32(p + 4, (uint32_t)v); }
inline void putLe32(uint8_t* p, uint32_t v)
{
  p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}

/* ------------------------------------------------------------------ */
/* MD5                                                                 */
/* ------------------------------------------------------------------ */

void md5Blocks(uint32_t* h, const uint8_t* p, size_t count)
{
  static const uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
  };
  // h carries the chaining value from block to block, so several blocks in one call give the same
  // result as one call per block.
  for (; count > 0; --count, p += 64) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = le32(p + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
// Uses m and K of the enclosing function. k selects the message word, s the rotation and i the
// constant, and only the variable passed as a changes.
#define MD5_STEP(f, a, b, c, d, k, s, i) a = b + rotl32(a + (f) + m[k] + K[i], s)
#define MD5_F (d ^ (b & (c ^ d)))
    // The four variables change roles from step to step instead of being moved, so after four
    // steps they are back in place and the loop can repeat.
    for (int i = 0; i < 16; i += 4) {
      MD5_STEP(d ^ (b & (c ^ d)), a, b, c, d, i, 7, i);
      MD5_STEP(c ^ (a & (b ^ c)), d, a, b, c, i + 1, 12, i + 1);
      MD5_STEP(b ^ (d & (a ^ b)), c, d, a, b, i + 2, 17, i + 2);
      MD5_STEP(a ^ (c & (d ^ a)), b, c, d, a, i + 3, 22, i + 3);
    }
    // The word order is computed from the step number: for i = 16 the indices are 81, 86, 91 and
    // 96, which modulo 16 select the words 1, 6, 11 and 0.
    for (int i = 16; i < 32; i += 4) {
      MD5_STEP(c ^ (d & (b ^ c)), a, b, c, d, (5 * i + 1) & 15, 5, i);
      MD5_STEP(b ^ (c & (a ^ b)), d, a, b, c, (5 * i + 6) & 15, 9, i + 1);
      MD5_STEP(a ^ (b & (d ^ a)), c, d, a, b, (5 * i + 11) & 15, 14, i + 2);
      MD5_STEP(d ^ (a & (c ^ d)), b, c, d, a, (5 * i + 16) & 15, 20, i + 3);
    }
    // Here the index advances by 3 per step: for i = 32 the four steps take the words 5, 8, 11 and
    // 14.
    for (int i = 32; i < 48; i += 4) {
      MD5_STEP(b ^ c ^ d, a, b, c, d, (3 * i + 5) & 15, 4, i);
      MD5_STEP(a ^ b ^ c, d, a, b, c, (3 * i + 8) & 15, 11, i + 1);
      MD5_STEP(d ^ a ^ b, c, d, a, b, (3 * i + 11) & 15, 16, i + 2);
      MD5_STEP(c ^ d ^ a, b, c, d, a, (3 * i + 14) & 15, 23, i + 3);
    }
    // The index advances by 7 per step: for i = 48 the words are 0, 7, 14 and 5.
    for (int i = 48; i < 64; i += 4) {
      MD5_STEP(c ^ (b | ~d), a, b, c, d, (7 * i) & 15, 6, i);
      MD5_STEP(b ^ (a | ~c), d, a, b, c, (7 * i + 7) & 15, 10, i + 1);
      MD5_STEP(a ^ (d | ~b), c, d, a, b, (7 * i + 14) & 15, 15, i + 2);
      MD5_STEP(d ^ (c | ~a), b, c, d, a, (7 * i + 21) & 15, 21, i + 3);
    }
#undef MD5_STEP
#undef MD5_F
    h[0] += a; h[1] += b; h[2] += c; h[3] += d;
  }
}

/* ------------------------------------------------------------------ */
/* SHA-1, SHA-256 (portable)                                           */
/* ------------------------------------------------------------------ */

const uint64_t kK512[80] = {
  0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
  0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
  0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
  0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
  0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
  0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
  0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
  0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
  0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
  0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
  0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
  0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
  0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
  0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
  0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
  0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
  0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
  0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
  0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
  0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

/* Eight rounds per step with the variables renamed instead of moved; the
 * message schedule is computed in place in a 16-word ring. */
#define SHA512_S0(x) (rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39))
#define SHA512_S1(x) (rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41))
#define SHA512_G0(x) (rotr64(x, 1) ^ rotr64(x, 8) ^ ((x) >> 7))
#define SHA512_G1(x) (rotr64(x, 19) ^ rotr64(x, 61) ^ ((x) >> 6))
// Only d and h are written; the caller renames the variables for the next round. wi must appear
// just once in the body, because SHA512_W changes the ring each time it is evaluated.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i, wi)                          \
  do {                                                                        \
    uint64_t t1 = h + SHA512_S1(e) + (g ^ (e & (f ^ g))) + kK512[i] + (wi);   \
    uint64_t t2 = SHA512_S0(a) + ((a & b) | (c & (a | b)));                   \
    d += t1;                                                                  \
    h = t1 + t2;                                                              \
  } while (0)
// Slot j & 15 still holds word j - 16, so adding the three other terms in place gives word j. For
// j = 16, slot 0 grows by the terms from slots 14, 9 and 1. Words have to be produced in ascending
// order, as each step overwrites the oldest one.
#define SHA512_W(j) (w[(j) & 15] += SHA512_G1(w[((j) - 2) & 15]) + w[((j) - 7) & 15] + SHA512_G0(w[((j) - 15) & 15]))

// Forced inline so that the body is compiled within each caller and takes on that caller's target,
// which is how the BMI2 variant gets its own code from the same source.
__attribute__((always_inline)) inline void sha512Block(uint64_t* st, const uint8_t* p)
{
  uint64_t w[16];
  for (int i = 0; i < 16; ++i)
    w[i] = be64(p + 8 * i);
  uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
  // After eight rounds each variable has passed through every role and is back under its own name,
  // so a step of eight needs no moves.
  for (int i = 0; i < 16; i += 8) {
    SHA512_ROUND(a, b, c, d, e, f, g, h, i + 0, w[i + 0]);
    SHA512_ROUND(h, a, b, c, d, e, f, g, i + 1, w[i + 1]);
    SHA512_ROUND(g, h, a, b, c, d, e, f, i + 2, w[i + 2]);
    SHA512_ROUND(f, g, h, a, b, c, d, e, i + 3, w[i + 3]);
    SHA512_ROUND(e, f, g, h, a, b, c, d, i + 4, w[i + 4]);
    SHA512_ROUND(d, e, f, g, h, a, b, c, i + 5, w[i + 5]);
    SHA512_ROUND(c, d, e, f, g, h, a, b, i + 6, w[i + 6]);
    SHA512_ROUND(b, c, d, e, f, g, h, a, i + 7, w[i + 7]);
  }
  // From here on each round first derives its message word from the ring; the first 16 rounds used
  // the words as read.
  for (int i = 16; i < 80; i += 8) {
    SHA512_ROUND(a, b, c, d, e, f, g, h, i + 0, SHA512_W(i + 0));
    SHA512_ROUND(h, a, b, c, d, e, f, g, i + 1, SHA512_W(i + 1));
    SHA512_ROUND(g, h, a, b, c, d, e, f, i + 2, SHA512_W(i + 2));
    SHA512_ROUND(f, g, h, a, b, c, d, e, i + 3, SHA512_W(i + 3));
    SHA512_ROUND(e, f, g, h, a, b, c, d, i + 4, SHA512_W(i + 4));
    SHA512_ROUND(d, e, f, g, h, a, b, c, i + 5, SHA512_W(i + 5));
    SHA512_ROUND(c, d, e, f, g, h, a, b, i + 6, SHA512_W(i + 6));
    SHA512_ROUND(b, c, d, e, f, g, h, a, i + 7, SHA512_W(i + 7));
  }
  // The block's result is added to the previous chaining value, not stored over it.
  st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e; st[5] += f; st[6] += g; st[7] += h;
}

void sha512BlocksGeneric(uint64_t* h, const uint8_t* p, size_t count)
{
  for (; count > 0; --count, p += 128)
    sha512Block(h, p);
}

/* The same code compiled for processors with the BMI2 rotate instruction. */
__attribute__((target("bmi2"))) void sha512BlocksBmi2(uint64_t* h, const uint8_t* p, size_t count)
{
  for (; count > 0; --count, p += 128)
    sha512Block(h, p);
}

void sha512Blocks(uint64_t* h, const uint8_t* p, size_t count)
{
  // The processor is asked once, at the first call, while g_accel is tested every time. The order
  // of preference is AVX-512, then BMI2, then the generic code.
  static const bool bmi2 = __builtin_cpu_supports("bmi2");
  if (g_accel != 0 && haICpuHasAvx512() != 0)
    haISha512BlocksAvx512(h, p, count, kK512);
  else if (g_accel != 0 && bmi2)
    sha512BlocksBmi2(h, p, count);
  else
    sha512BlocksGeneric(h, p, count);
}

/* ------------------------------------------------------------------ */
/* CRC-32                                                              */
/* ------------------------------------------------------------------ */

struct CrcTables {
  // t[0] advances the checksum by one byte; t[k] gives the effect of a byte followed by k zero
  // bytes. haICrc32Portable needs all eight tables to take 8 bytes per step.
  uint32_t t[8][256];
  CrcTables()
  {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // Bits leave at the low end, so this is the reflected form of the CRC. For n = 128 the set
      // bit reaches the low end after seven shifts, and the eighth step gives 0xEDB88320.
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    // Runs after the first loop because each entry looks up t[0] at an arbitrary index, and k
    // ascends because t[k] is built from t[k - 1].
    for (uint32_t n = 0; n < 256; ++n)
      for (int k = 1; k < 8; ++k)
        t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
};

const CrcTables& crcTables()
{
  // Built at the first use; C++ guarantees that initialisation of a local static happens only
  // once, also with several threads.
  static const CrcTables tables;
  return tables;
}

/* ------------------------------------------------------------------ */
/* Block dispatch                                                      */
/* ------------------------------------------------------------------ */

void sha32Blocks(HA_ALGID alg, uint32_t* h, const uint8_t* p, size_t count)
{
  // Evaluated for each call, and without effect on MD5, which takes the last branch below.
  bool ni = g_accel != 0 && haICpuHasShaNi() != 0;
  if (alg == HA_ALG_SHA256)
    (ni ? haISha256BlocksShaNi : haISha256BlocksPortable)(h, p, count);
  else if (alg == HA_ALG_SHA1)
    (ni ? haISha1BlocksShaNi : haISha1BlocksPortable)(h, p, count);
  else
    md5Blocks(h, p, count);
}

// Works on the raw checksum register; haUpdate does the inversion before and after. The folding
// code gets a multiple of 16 bytes and the table code the rest: of 100 bytes, 96 are folded and 4
// go through the tables.
uint32_t crcRaw(uint32_t crc, const uint8_t* p, size_t n)
{
  if (g_accel != 0 && n >= 64 && haICpuHasClmul() != 0) {
    size_t bulk = n & ~(size_t)15;
    crc = haICrc32Fold(crc, p, bulk);
    p += bulk;
    n -= bulk;
  }
  return haICrc32Portable(crc, p, n);
}

/* Adds n bytes to a 64-bit message length in bits kept as two 32-bit halves
 * (hi, lo); false on overflow. */
bool addBits(uint32_t& hi, uint32_t& lo, size_t n)
{
  uint64_t total = (uint64_t)hi << 32 | lo;
  uint64_t add = (uint64_t)n << 3;
  // The shift by 3 would lose the top three bits of n, hence the test on n >> 61; a sum smaller
  // than before shows that 64 bits were passed. On failure both halves stay unchanged.
  if ((n >> 61) != 0 || total + add < total)
    return false;
  total += add;
  hi = (uint32_t)(total >> 32);
  lo = (uint32_t)total;
  return true;
}

bool addBits(uint64_t& hi, uint64_t& lo, size_t n)
{
  uint64_t add = (uint64_t)n << 3;
  // The three bits that n << 3 pushes out belong to the high half. For n = 2^61 the low part added
  // is 0 and the carry is 1.
  uint64_t carry = (uint64_t)n >> 61;
  uint64_t newLo = lo + add;
  if (newLo < lo)
    ++carry;
  // The high half is tested before anything is stored, so a refused length leaves the counter as
  // it was.
  if (hi + carry < hi)
    return false;
  hi += carry;
  lo = newLo;
  return true;
}

/* The checks before a SHA update, counting n more bytes when it may go on:
 * a computed digest takes no more input, an earlier fault stays, and a
 * length the bit counter cannot hold marks the context. false with *rc the
 * result of the update otherwise. */
template <class State>
bool shaUpdateAllowed(State& s, size_t n, int* rc)
{
  int before = (int)s.corrupted;
  *rc = before;
  // Tested before the earlier fault, so the answer after haFinal is HA_ECOMPUTED whatever was
  // recorded before. Storing it in corrupted also makes later haFinal calls fail.
  if (s.computed != 0) {
    s.corrupted = HA_ECOMPUTED;
    *rc = HA_ECOMPUTED;
    return false;
  }
  if (before != 0)
    return false;
  if (!addBits(s.bits[0], s.bits[1], n)) {
    s.corrupted = HA_ENULL;
    return false;
  }
  return true;
}

/* Buffered feeding of a block hash over 32-bit words (MD5, SHA-1, SHA-256). */
void feed32(HA_ALGID alg, uint32_t* h, uint8_t* buffer, uint32_t& count, const uint8_t* p, size_t n)
{
  // Tops up a partly filled buffer first. With 10 bytes held and 150 arriving, 54 complete the
  // buffer, one block is hashed straight from the input and the last 32 are kept.
  if (count != 0) {
    size_t take = 64 - count;
    if (take > n)
      take = n;
    memcpy(buffer + count, p, take);
    count += (uint32_t)take;
    p += take;
    n -= take;
    if (count < 64)
      return;
    // A full buffer is hashed at once, so count is below 64 on return; finish32 relies on that
    // room for its 0x80 byte.
    sha32Blocks(alg, h, buffer, 1);
    count = 0;
  }
  // Whole blocks are read directly from the caller's memory without passing through the buffer.
  if (n >= 64) {
    sha32Blocks(alg, h, p, n / 64);
    p += n & ~(size_t)63;
    n &= 63;
  }
  if (n != 0) {
    memcpy(buffer, p, n);
    count = (uint32_t)n;
  }
}

int shaUpdate32(HA_CTX* ctx, const uint8_t* p, size_t n)
{
  HA_SHA32_STATE& s = ctx->state.sha32;
  int rc;
  if (!shaUpdateAllowed(s, n, &rc))
    return rc;
  feed32(ctx->alg, s.h, s.buffer, s.count, p, n);
  return 0;
}

int md5Update(HA_CTX* ctx, const uint8_t* p, size_t n)
{
  HA_MD5_STATE& s = ctx->state.md5;
  if (s.computed != 0) {
    s.corrupted = HA_ECOMPUTED;
    return HA_ECOMPUTED;
  }
  // MD5 keeps no separate fill count: it follows from the bit length and has to be taken before n
  // is added. 800 bits are 100 bytes, so 36 are waiting in the buffer.
  uint32_t count = (s.bits[0] >> 3) & 63;
  // The length wraps at 64 bits instead of reporting an error as the SHA updates do. bits[0] is
  // the low half here, while the SHA states keep the high half first.
  uint64_t bits = ((uint64_t)s.bits[1] << 32 | s.bits[0]) + ((uint64_t)n << 3);
  s.bits[0] = (uint32_t)bits;
  s.bits[1] = (uint32_t)(bits >> 32);
  feed32(HA_ALG_MD5, s.h, s.buffer, count, p, n);
  return 0;
}

int shaUpdate64(HA_CTX* ctx, const uint8_t* p, size_t n)
{
  HA_SHA64_STATE& s = ctx->state.sha64;
  int rc;
  if (!shaUpdateAllowed(s, n, &rc))
    return rc;
  // Same scheme as feed32 with 128-byte blocks: complete the buffer, hash whole blocks from the
  // input, keep the rest. count is again below the block size on return.
  if (s.count != 0) {
    size_t take = 128 - s.count;
    if (take > n)
      take = n;
    memcpy(s.buffer + s.count, p, take);
    s.count += (uint32_t)take;
    p += take;
    n -= take;
    if (s.count < 128)
      return 0;
    sha512Blocks(s.h, s.buffer, 1);
    s.count = 0;
  }
  if (n >= 128) {
    sha512Blocks(s.h, p, n / 128);
    p += n & ~(size_t)127;
    n &= 127;
  }
  if (n != 0) {
    memcpy(s.buffer, p, n);
    s.count = (uint32_t)n;
  }
  return 0;
}

/* Pads and processes the last block of a 64-byte-block hash; the length
 * field is 8 bytes, big-endian (SHA) or little-endian (MD5). */
void finish32(HA_ALGID alg, uint32_t* h, uint8_t* buffer, uint32_t count, uint64_t bits, bool bigEndian)
{
  buffer[count++] = 0x80;
  // The length field needs the last 8 bytes. A rest of 55 bytes becomes 56 with the 0x80 and still
  // fits; a rest of 56 becomes 57, so this block is filled with zeros and the length goes into one
  // more.
  if (count > 56) {
    memset(buffer + count, 0, 64 - count);
    sha32Blocks(alg, h, buffer, 1);
    count = 0;
  }
  memset(buffer + count, 0, 56 - count);
  if (bigEndian) {
    putBe64(buffer + 56, bits);
  } else {
    putLe32(buffer + 56, (uint32_t)bits);
    putLe32(buffer + 60, (uint32_t)(bits >> 32));
  }
  sha32Blocks(alg, h, buffer, 1);
  // No message bytes are left behind in the context.
  memset(buffer, 0, 64);
}

void setSizes(HA_CTX* ctx, const AlgInfo* a)
{
  ctx->block_size = a->block;
  ctx->digest_size = a->digest;
}

/* ------------------------------------------------------------------ */
/* Text tables                                                         */
/* ------------------------------------------------------------------ */

const char kB64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const char kHexLower[] = "0123456789abcdef";

// Indexed by type minus 1: the first six tables are for Base64, the last three for hexadecimal.
// Each maps a character to its value or to one of the markers below.
uint8_t g_decode[9][256];
bool g_decodeBuilt = false;

// The markers lie above 63, so the decoders can recognise a digit by v < 64 or v < 16 alone and
// look at the markers afterwards.
const uint8_t kWhite = 0xFE;
const uint8_t kPad = 0xFD;
const uint8_t kForeign = 0xFF;

void buildTable(uint8_t* t, const char* alphabet, bool base64)
{
  // Everything starts as foreign and is then overwritten. In a hexadecimal table "=" keeps that
  // marker, and alphabet is not read, so it may be null there.
  memset(t, kForeign, 256);
  t[(uint8_t)' '] = t[(uint8_t)'\t'] = t[(uint8_t)'\r'] = t[(uint8_t)'\n'] = kWhite;
  if (base64) {
    t[(uint8_t)'='] = kPad;
    for (int i = 0; i < 64; ++i)
      t[(uint8_t)alphabet[i]] = (uint8_t)i;
  } else {
    for (int i = 0; i < 10; ++i)
      t['0' + i] = (uint8_t)i;
    for (int i = 0; i < 6; ++i)
      t['A' + i] = t['a' + i] = (uint8_t)(10 + i);
  }
}

int encodeBase64(const uint8_t* data, size_t n, const char* alphabet, size_t lineLength,
                 const char* separator, char* out, size_t outSize, size_t* outLength)
{
  if (outLength != nullptr)
    *outLength = 0;
  /* The size is counted without wrapping: a count that does not fit in a
   * size_t needs more output than any buffer holds. */
  size_t groups = n / 3 + (n % 3 != 0);
  // Each started group of 3 bytes gives 4 characters: 5 bytes make 2 groups and 8 characters.
  size_t need = 0;
  if (__builtin_mul_overflow(groups, (size_t)4, &need))
    return HA_TXT_ESPACE;
  // The separator is only looked at when lines are wanted, so it may be null with a lineLength of
  // 0.
  size_t sepLen = lineLength > 0 ? strlen(separator) : 0;
  if (lineLength > 0) {
    // An upper bound, exact when lineLength is a multiple of 4. Breaks fall only between groups:
    // with lineLength 10 and 12 characters two separators are counted, but one line of 12 is
    // written. A buffer has to hold the counted size even if less is used.
    size_t lines = need / lineLength + (need % lineLength != 0);
    size_t sepBytes = 0;
    if (__builtin_mul_overflow(lines, sepLen, &sepBytes) || __builtin_add_overflow(need, sepBytes, &need))
      return HA_TXT_ESPACE;
  }
  // Checked before the first character is written, so a refusal leaves out untouched and the loop
  // below needs no bounds checks.
  if (need > outSize || (need > 0 && out == nullptr))
    return HA_TXT_ESPACE;
  size_t o = 0;
  size_t col = 0;
  for (size_t i = 0; i < n; i += 3) {
    // Packs up to three bytes into 24 bits and cuts them into four 6-bit indices. Missing bytes
    // count as zero and their characters become "=": the single byte 0x41 gives QQ==.
    uint32_t v = (uint32_t)data[i] << 16;
    size_t left = n - i;
    if (left > 1)
      v |= (uint32_t)data[i + 1] << 8;
    if (left > 2)
      v |= data[i + 2];
    out[o++] = alphabet[(v >> 18) & 63];
    out[o++] = alphabet[(v >> 12) & 63];
    out[o++] = left > 1 ? alphabet[(v >> 6) & 63] : '=';
    out[o++] = left > 2 ? alphabet[v & 63] : '=';
    if (lineLength > 0) {
      col += 4;
      if (col >= lineLength) {
        memcpy(out + o, separator, sepLen);
        o += sepLen;
        col = 0;
      }
    }
  }
  // An incomplete last line gets a separator too, so with lines wanted, non-empty output ends with
  // one. No terminator is written; the caller relies on *outLength.
  if (lineLength > 0 && col != 0) {
    memcpy(out + o, separator, sepLen);
    o += sepLen;
  }
  if (outLength != nullptr)
    *outLength = o;
  return HA_TXT_OK;
}

int decodeBase64(const char* text, size_t n, const uint8_t* table, unsigned flags, uint8_t* out,
                 size_t outSize, size_t* outLength, const char** stop)
{
  // Bit 1 permits white space. Bits 2 and 4 count only together with it: 3 also skips foreign
  // characters, 5 accepts missing padding at the end. A 2 or 4 alone has no effect.
  bool white = (flags & 1u) != 0;
  bool foreign = (flags & 3u) == 3u;
  bool lenient = (flags & 5u) == 5u;
  size_t o = 0;
  uint32_t quad[4] = {0, 0, 0, 0};
  int q = 0;
  size_t groupStart = 0;
  size_t i = 0;
  // On an error the length is reported as 0 although earlier groups may already be in out. *stop
  // then shows where the trouble starts.
  auto failAt = [&](int rc, size_t at) {
    if (outLength != nullptr)
      *outLength = 0;
    if (stop != nullptr)
      *stop = text + at;
    return rc;
  };
  bool pad = false;
  for (; i < n; ++i) {
    uint8_t v = table[(uint8_t)text[i]];
    if (v < 64) {
      // Remembers where the group began, because an error inside a group is reported at its first
      // character: everything before that point was decoded in full.
      if (q == 0)
        groupStart = i;
      quad[q++] = v;
      if (q == 4) {
        // o does not pass outSize, so the subtraction cannot wrap. With no room at all even the
        // first group is refused.
        if (outSize - o < 3)
          return failAt(HA_TXT_ESPACE, groupStart);
        uint32_t bits = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
        out[o++] = (uint8_t)(bits >> 16);
        out[o++] = (uint8_t)(bits >> 8);
        out[o++] = (uint8_t)bits;
        q = 0;
      }
    } else if (v == kWhite) {
      // White space that is not permitted is reported at its own position between groups, but at
      // the group's start when it interrupts one.
      if (!white)
        return failAt(HA_TXT_ECHAR, q == 0 ? i : groupStart);
    } else if (v == kPad) {
      pad = true;
      break;
    } else if (!foreign) {
      return failAt(HA_TXT_ECHAR, q == 0 ? i : groupStart);
    }
  }
  // Without padding and without a permitted short end, the text has to stop at a group boundary; a
  // started group is then an error.
  if (!pad && !(lenient && q != 0)) {
    if (q != 0)
      return failAt(HA_TXT_EEND, groupStart);
  } else {
    /* Partial group after "=" or at a lenient end. */
    uint32_t bits = quad[0] << 18 | quad[1] << 12 | quad[2] << 6;
    // Three characters carry 18 bits, of which the upper 16 are two bytes: QUI= gives 0x41 0x42.
    if (q == 3) {
      if (outSize - o < 2)
        return failAt(HA_TXT_ESPACE, groupStart);
      out[o++] = (uint8_t)(bits >> 16);
      out[o++] = (uint8_t)(bits >> 8);
    } else if (q == 2) {
      // Two characters carry one byte. quad[2] may hold a value from an earlier group, but it lies
      // below bit 12 and the shift by 16 removes it.
      if (outSize - o < 1)
        return failAt(HA_TXT_ESPACE, groupStart);
      out[o++] = (uint8_t)(bits >> 16);
    }
    if (pad) {
      ++i;   /* the first "=" */
      // A group of two characters needs a second "=" directly after the first; only the lenient
      // mode does without it.
      if (q == 2) {
        if (i < n && text[i] == '=')
          ++i;
        else if (!lenient)
          return failAt(HA_TXT_EEND, groupStart);
      }
      // Decoding ends with the padding. With white space permitted, whatever follows is not
      // examined, and *stop points to it; otherwise anything after the padding is an error.
      if (i < n && !white)
        return failAt(HA_TXT_ECHAR, i);
    }
  }
  if (outLength != nullptr)
    *outLength = o;
  if (stop != nullptr)
    *stop = text + i;
  return HA_TXT_OK;
}

int decodeHex(const char* text, size_t n, const uint8_t* table, unsigned flags, uint8_t* out,
              size_t outSize, size_t* outLength, const char** stop)
{
  bool white = (flags & 1u) != 0;
  bool foreign = (flags & 3u) == 3u;
  size_t o = 0;
  // Holds the first digit of a pair until the second arrives; -1 means that no pair is open.
  int half = -1;
  size_t pairStart = 0;
  auto failAt = [&](int rc, size_t at) {
    if (outLength != nullptr)
      *outLength = 0;
    if (stop != nullptr)
      *stop = text + at;
    return rc;
  };
  for (size_t i = 0; i < n; ++i) {
    uint8_t v = table[(uint8_t)text[i]];
    if (v < 16) {
      if (half < 0) {
        half = v;
        pairStart = i;
      } else {
        if (o >= outSize)
          return failAt(HA_TXT_ESPACE, pairStart);
        // Skipped characters do not close a pair: with flags 3 the text 4-a gives the byte 0x4a.
        out[o++] = (uint8_t)(half << 4 | v);
        half = -1;
      }
    } else if (v == kWhite) {
      if (!white)
        return failAt(HA_TXT_ECHAR, half < 0 ? i : pairStart);
    } else if (!foreign) {
      return failAt(HA_TXT_ECHAR, half < 0 ? i : pairStart);
    }
  }
  // An odd number of digits is an error at the single digit left over: 4a4 stops at index 2.
  if (half >= 0)
    return failAt(HA_TXT_EEND, pairStart);
  if (outLength != nullptr)
    *outLength = o;
  if (stop != nullptr)
    *stop = text + n;
  return HA_TXT_OK;
}

}  // namespace

alignas(16) const uint32_t haIK256[64] = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

extern "C" {

/* ------------------------------------------------------------------ */
/* Portable block functions                                            */
/* ------------------------------------------------------------------ */

void haISha1BlocksPortable(uint32_t* h, const uint8_t* p, size_t count)
{
  for (; count > 0; --count, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
      w[i] = be32(p + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // w is a ring of the last 16 words. In round 16 the new word comes from slots 13, 8, 2 and 0
    // and replaces slot 0, which held the oldest one.
    for (int i = 0; i < 80; ++i) {
      uint32_t wi;
      if (i < 16) {
        wi = w[i];
      } else {
        wi = rotl32(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15], 1);
        w[i & 15] = wi;
      }
      uint32_t f, k;
      if (i < 20) {
        // Picks the bits of c where b is set and those of d elsewhere, with one operation less
        // than the usual form. The expression for rounds 40 to 59 is a majority vote of the three
        // words.
        f = d ^ (b & (c ^ d));
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (d & (b | c));
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      uint32_t t = rotl32(a, 5) + f + e + k + wi;
      // The order matters: each variable is read before it is overwritten, and t was computed from
      // all the old values.
      e = d; d = c; c = rotl32(b, 30); b = a; a = t;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
  }
}

void haISha256BlocksPortable(uint32_t* h, const uint8_t* p, size_t count)
{
  for (; count > 0; --count, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
      w[i] = be32(p + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t wi;
      if (i < 16) {
        wi = w[i];
      } else {
        uint32_t w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
        uint32_t s0 = rotr32(w15, 7) ^ rotr32(w15, 18) ^ (w15 >> 3);
        uint32_t s1 = rotr32(w2, 17) ^ rotr32(w2, 19) ^ (w2 >> 10);
        // In round 16 the word is the sum of slot 0, a mix of slot 1, slot 9 and a mix of slot 14,
        // stored back into slot 0. Rounds must therefore run in order.
        wi = w[i & 15] = w[i & 15] + s0 + w[(i - 7) & 15] + s1;
      }
      uint32_t t1 = hh + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) + haIK256[i] + wi;
      uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // Moves the variables from the far end so that none is lost. e takes the old d plus t1
      // before d itself receives c.
      hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
}

uint32_t haICrc32Portable(uint32_t crc, const uint8_t* p, size_t n)
{
  const CrcTables& T = crcTables();
  while (n >= 8) {
    // The register is merged into the first four bytes only. The first byte uses t[7], as seven
    // more bytes follow it in this step, and the eighth uses t[0].
    uint32_t lo = crc ^ le32(p);
    uint32_t hi = le32(p + 4);
    crc = T.t[7][lo & 0xFF] ^ T.t[6][(lo >> 8) & 0xFF] ^ T.t[5][(lo >> 16) & 0xFF] ^ T.t[4][lo >> 24] ^
          T.t[3][hi & 0xFF] ^ T.t[2][(hi >> 8) & 0xFF] ^ T.t[1][(hi >> 16) & 0xFF] ^ T.t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  // The remaining 0 to 7 bytes go one at a time, as does any input shorter than 8.
  while (n-- > 0)
    crc = (crc >> 8) ^ T.t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

// Returns the previous setting so that the caller can put it back. Any nonzero argument counts as
// 1.
int haISetAccel(int on)
{
  int before = g_accel;
  g_accel = on != 0;
  return before;
}

/* ------------------------------------------------------------------ */
/* Digests                                                             */
/* ------------------------------------------------------------------ */

int haInit(HA_CTX* ctx, HA_ALGID alg)
{
  if (ctx == nullptr)
    return HA_ENULL;
  // Clears digest, key block and flags along with the state, so a used context can be started
  // again. Anything still needed from it has to be copied out first, as haHmacFinal does.
  memset(ctx, 0, sizeof *ctx);
  const AlgInfo* a = findAlg(alg);
  if (a == nullptr)
    return HA_EALG;
  // A failed haInit has already cleared the context but set neither sizes nor algorithm, so it
  // cannot be used to go on with an earlier digest.
  setSizes(ctx, a);
  switch (alg) {
  case HA_ALG_MD5: {
    static const uint32_t iv[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    memcpy(ctx->state.md5.h, iv, sizeof iv);
    break;
  }
  case HA_ALG_SHA1: {
    static const uint32_t iv[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    memcpy(ctx->state.sha32.h, iv, sizeof iv);
    break;
  }
  case HA_ALG_SHA256: {
    static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(ctx->state.sha32.h, iv, sizeof iv);
    break;
  }
  case HA_ALG_SHA512: {
    static const uint64_t iv[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                   0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                   0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
    memcpy(ctx->state.sha64.h, iv, sizeof iv);
    break;
  }
  // SHA-384 runs on the SHA-512 state and block function with other starting values; haFinal later
  // writes only six of its eight words.
  case HA_ALG_SHA384: {
    static const uint64_t iv[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                   0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                   0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
    memcpy(ctx->state.sha64.h, iv, sizeof iv);
    break;
  }
  default:   /* CRC-32 starts from 0 */
    break;
  }
  ctx->alg = alg;
  return HA_OK;
}

int haUpdate(HA_CTX* ctx, const void* data, size_t length)
{
  // Tested before the pointers, so an empty piece is accepted even with null data and leaves the
  // context untouched.
  if (length == 0)
    return HA_OK;
  if (ctx == nullptr || data == nullptr)
    return HA_ENULL;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  switch (ctx->alg) {
  case HA_ALG_MD5:
    return md5Update(ctx, p, length);
  case HA_ALG_SHA1:
  case HA_ALG_SHA256:
    return shaUpdate32(ctx, p, length);
  case HA_ALG_SHA512:
  case HA_ALG_SHA384:
    return shaUpdate64(ctx, p, length);
  case HA_ALG_CRC32:
    // The context keeps the checksum in its finished, inverted form. Inverting it back before and
    // again after each piece makes split input give the same result as one piece; the starting
    // value 0 becomes a register of all ones.
    ctx->state.crc.crc = ~crcRaw(~ctx->state.crc.crc, p, length);
    return HA_OK;
  default:
    return HA_EALG;
  }
}

// May be called again: padding is applied only while computed is 0, and the digest is written anew
// from the state. An update in between marks the context, and this function then returns that
// error.
int haFinal(HA_CTX* ctx)
{
  if (ctx == nullptr)
    return HA_ENULL;
  const AlgInfo* a = findAlg(ctx->alg);
  if (a == nullptr)
    return HA_EALG;
  setSizes(ctx, a);
  switch (ctx->alg) {
  case HA_ALG_MD5: {
    HA_MD5_STATE& s = ctx->state.md5;
    if (s.corrupted != 0)
      return (int)s.corrupted;
    if (s.computed == 0) {
      // MD5 stores the low half of the bit length first, unlike the SHA states below.
      uint64_t bits = (uint64_t)s.bits[1] << 32 | s.bits[0];
      finish32(HA_ALG_MD5, s.h, s.buffer, (uint32_t)((bits >> 3) & 63), bits, false);
      s.computed = 1;
    }
    for (int i = 0; i < 4; ++i)
      putLe32(ctx->digest + 4 * i, s.h[i]);
    return HA_OK;
  }
  case HA_ALG_SHA1:
  case HA_ALG_SHA256: {
    HA_SHA32_STATE& s = ctx->state.sha32;
    if (s.corrupted != 0)
      return (int)s.corrupted;
    if (s.computed == 0) {
      uint64_t bits = (uint64_t)s.bits[0] << 32 | s.bits[1];
      finish32(ctx->alg, s.h, s.buffer, s.count, bits, true);
      s.count = 0;
      s.computed = 1;
    }
    // Five words for SHA-1 and eight for SHA-256, following the digest size in the table.
    for (uint32_t i = 0; i < a->digest / 4; ++i)
      putBe32(ctx->digest + 4 * i, s.h[i]);
    return HA_OK;
  }
  case HA_ALG_SHA512:
  case HA_ALG_SHA384: {
    HA_SHA64_STATE& s = ctx->state.sha64;
    if (s.corrupted != 0)
      return (int)s.corrupted;
    if (s.computed == 0) {
      uint32_t count = s.count;
      s.buffer[count++] = 0x80;
      // The length takes 16 bytes here. A rest of 111 bytes becomes 112 with the 0x80 and fits; a
      // rest of 112 needs an additional block.
      if (count > 112) {
        memset(s.buffer + count, 0, 128 - count);
        sha512Blocks(s.h, s.buffer, 1);
        count = 0;
      }
      memset(s.buffer + count, 0, 112 - count);
      putBe64(s.buffer + 112, s.bits[0]);
      putBe64(s.buffer + 120, s.bits[1]);
      sha512Blocks(s.h, s.buffer, 1);
      memset(s.buffer, 0, sizeof s.buffer);
      s.count = 0;
      s.computed = 1;
    }
    // digest / 8 is 8 words for SHA-512 and 6 for SHA-384, whose last two state words are not part
    // of the result.
    for (uint32_t i = 0; i < a->digest / 8; ++i)
      putBe64(ctx->digest + 8 * i, s.h[i]);
    return HA_OK;
  }
  default:
    // Written most significant byte first, like the SHA digests, so the hexadecimal text reads as
    // the usual CRC number.
    putBe32(ctx->digest, ctx->state.crc.crc);
    ctx->state.crc.finished = 1;
    return HA_OK;
  }
}

int haDigestToHex(HA_CTX* ctx)
{
  if (ctx == nullptr)
    return HA_ENULL;
  const AlgInfo* a = findAlg(ctx->alg);
  if (a == nullptr)
    return HA_EALG;
  // Shows ctx->digest as it stands, so haFinal has to come first. haHexEncode writes no
  // terminator, hence the one added below; SHA-512 needs 129 characters in total.
  size_t n = haHexEncode(ctx->digest, a->digest, ctx->hex, 0);
  ctx->hex[n] = '\0';
  ctx->hex_len = (uint32_t)n;
  return HA_OK;
}

int haDigestToBase64(HA_CTX* ctx)
{
  if (ctx == nullptr)
    return HA_ENULL;
  memset(ctx->base64, 0, sizeof ctx->base64);
  ctx->base64_len = 0;
  size_t len = 0;
  // The last byte of the buffer is held back from the encoder. As the buffer was zeroed, the text
  // ends in a zero byte even at full length. Type 5 selects the standard alphabet.
  if (haEncBase64UC(ctx->digest, ctx->digest_size, 5, 0, nullptr, ctx->base64, sizeof ctx->base64 - 1, &len) != 0)
    return HA_EBASE64;
  ctx->base64_len = (uint32_t)len;
  return HA_OK;
}

// Stops at the first error and returns it. The two texts are made only when their switch is
// exactly 1. A length of 0 is valid and gives the digest of the empty message.
int haDigest(HA_CTX* ctx, const void* data, size_t length, HA_ALGID alg, int withHex, int withBase64)
{
  int rc = haInit(ctx, alg);
  if (rc == 0)
    rc = haUpdate(ctx, data, length);
  if (rc == 0)
    rc = haFinal(ctx);
  if (rc == 0 && withHex == 1)
    rc = haDigestToHex(ctx);
  if (rc == 0 && withBase64 == 1)
    rc = haDigestToBase64(ctx);
  return rc;
}

const char* haAlgIdToName(HA_ALGID alg)
{
  const AlgInfo* a = findAlg(alg);
  return a != nullptr ? a->name : nullptr;
}

// Accepts upper or lower case letters and one optional hyphen between letters and digits: sha256,
// SHA-256 and Md5 are all found. 0 means not found.
HA_ALGID haAlgNameToId(const char* text, size_t length)
{
  if (text == nullptr || length < 3)
    return 0;
  for (const AlgInfo& a : kAlgs) {
    size_t nl = strlen(a.letters);
    size_t nd = strlen(a.digits);
    // The exact length is checked first, so the reads at text[i] and the comparison of the digits
    // stay inside the given text, which needs no terminator.
    if (length != nl + nd && length != nl + nd + 1)
      continue;
    bool ok = true;
    for (size_t i = 0; i < nl && ok; ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z')
        c = (char)(c - 'a' + 'A');
      ok = c == a.letters[i];
    }
    size_t pos = nl;
    if (ok && length == nl + nd + 1)
      ok = text[pos++] == '-';
    if (ok && memcmp(text + pos, a.digits, nd) == 0)
      return a.id;
  }
  return 0;
}

size_t haHexEncode(const void* bytes, size_t count, char* out, size_t group)
{
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t o = 0;
  for (size_t i = 0; i < count; ++i) {
    out[o++] = kHexLower[p[i] >> 4];
    out[o++] = kHexLower[p[i] & 15];
    // The space follows each complete group, the last one included: 4 bytes with group 2 give 8
    // digits and 2 spaces. out needs 2 * count + count / group characters; nothing ends the
    // string.
    if (group != 0 && (i + 1) % group == 0)
      out[o++] = ' ';
  }
  return o;
}

/* ------------------------------------------------------------------ */
/* HMAC and PBKDF2                                                     */
/* ------------------------------------------------------------------ */

int haHmacKey(HA_ALGID alg, const void* key, size_t keyLength, uint8_t* block)
{
  HA_CTX scratch;
  // Rejects an unknown algorithm and supplies the block and digest sizes. block must have room for
  // one whole block of the algorithm.
  int rc = haInit(&scratch, alg);
  if (rc != 0)
    return rc;
  if (key == nullptr || block == nullptr || keyLength == 0)
    return HA_ENULL;
  size_t bs = scratch.block_size;
  // A longer key is replaced by its digest. With SHA-256 a key of 100 bytes becomes 32 digest
  // bytes and 32 zeros, while one of 64 bytes or less is used as it is and filled with zeros.
  if (keyLength > bs) {
    // Otherwise bs - digest_size below would wrap around to a huge size.
    if (bs < scratch.digest_size)
      return HA_EKEYBLOCK;
    rc = haUpdate(&scratch, key, keyLength);
    if (rc == 0)
      rc = haFinal(&scratch);
    if (rc != 0)
      return rc;
    memcpy(block, scratch.digest, scratch.digest_size);
    memset(block + scratch.digest_size, 0, bs - scratch.digest_size);
  } else {
    memcpy(block, key, keyLength);
    memset(block + keyLength, 0, bs - keyLength);
  }
  memset(&scratch, 0, sizeof scratch);
  return HA_OK;
}

int haHmacInit(HA_ALGID alg, const void* key, size_t keyLength, HA_CTX* ctx)
{
  if (ctx == nullptr || key == nullptr || keyLength == 0)
    return HA_ENULL;
  // Has to precede haHmacKey, because haInit clears the context and would wipe the key block.
  int rc = haInit(ctx, alg);
  if (rc != 0)
    return rc;
  rc = haHmacKey(alg, key, keyLength, ctx->key_block);
  if (rc != 0)
    return rc;
  uint8_t pad[HA_MAX_BLOCK];
  // The inner digest starts with the key block XOR 0x36. The plain block stays in ctx->key_block,
  // as haHmacFinal needs it for the outer digest.
  for (uint32_t i = 0; i < ctx->block_size; ++i)
    pad[i] = ctx->key_block[i] ^ 0x36;
  rc = haUpdate(ctx, pad, ctx->block_size);
  memset(pad, 0, sizeof pad);
  return rc;
}

// An empty piece is an error here, unlike in haUpdate.
int haHmacUpdate(const void* data, size_t length, HA_CTX* ctx)
{
  if (ctx == nullptr || data == nullptr || length == 0)
    return HA_ENULL;
  return haUpdate(ctx, data, length);
}

int haHmacFinal(int withHex, int withBase64, HA_CTX* ctx)
{
  if (ctx == nullptr)
    return HA_ENULL;
  // Ends the inner digest over pad and message. Its result is the message of the outer digest
  // computed below.
  int rc = haFinal(ctx);
  if (rc != 0)
    return rc;
  HA_ALGID alg = ctx->alg;
  uint32_t bs = ctx->block_size;
  uint32_t ds = ctx->digest_size;
  uint8_t inner[HA_MAX_DIGEST];
  uint8_t pad[HA_MAX_BLOCK];
  // The digest, the outer pad and the sizes are saved before haInit is called on the same context,
  // which would erase the first two sources.
  memcpy(inner, ctx->digest, ds);
  for (uint32_t i = 0; i < bs; ++i)
    pad[i] = ctx->key_block[i] ^ 0x5C;
  // The context now runs the outer digest: key block XOR 0x5C, then the inner result. Afterwards
  // it holds the final value but no key, so the next message needs haHmacInit again.
  rc = haInit(ctx, alg);
  if (rc == 0)
    rc = haUpdate(ctx, pad, bs);
  if (rc == 0)
    rc = haUpdate(ctx, inner, ds);
  if (rc == 0)
    rc = haFinal(ctx);
  if (rc == 0 && withHex == 1)
    rc = haDigestToHex(ctx);
  if (rc == 0 && withBase64 == 1)
    rc = haDigestToBase64(ctx);
  memset(pad, 0, sizeof pad);
  memset(inner, 0, sizeof inner);
  memset(ctx->key_block, 0, sizeof ctx->key_block);
  return rc;
}

// One call for a complete message. Neither message nor key may be empty; a message in pieces goes
// through haHmacInit, haHmacUpdate and haHmacFinal.
int haHmac(HA_ALGID alg, const void* data, size_t length, const void* key, size_t keyLength, int withHex,
           int withBase64, HA_CTX* ctx)
{
  if (ctx == nullptr || data == nullptr || key == nullptr || length == 0 || keyLength == 0)
    return HA_ENULL;
  int rc = haHmacInit(alg, key, keyLength, ctx);
  if (rc == 0)
    rc = haHmacUpdate(data, length, ctx);
  if (rc == 0)
    rc = haHmacFinal(withHex, withBase64, ctx);
  return rc;
}

// Runs on a context of its own and writes out only on success. out needs the full digest size of
// the algorithm, from 16 bytes for MD5 to 64 for SHA-512.
static int hmacInto(HA_ALGID alg, const void* data, size_t length, const void* key, size_t keyLength,
                    uint8_t* out)
{
  if (out == nullptr)
    return HA_ENULL;
  HA_CTX ctx;
  int rc = haHmac(alg, data, length, key, keyLength, 0, 0, &ctx);
  if (rc == 0)
    memcpy(out, ctx.digest, ctx.digest_size);
  memset(&ctx, 0, sizeof ctx);
  return rc;
}

int haHmacSHA512(const void* d, size_t n, const void* k, size_t kn, uint8_t* out)
{
  return hmacInto(HA_ALG_SHA512, d, n, k, kn, out);
}
int haHmacSHA384(const void* d, size_t n, const void* k, size_t kn, uint8_t* out)
{
  return hmacInto(HA_ALG_SHA384, d, n, k, kn, out);
}
int haHmacSHA256(const void* d, size_t n, const void* k, size_t kn, uint8_t* out)
{
  return hmacInto(HA_ALG_SHA256, d, n, k, kn, out);
}
int haHmacSHA1(const void* d, size_t n, const void* k, size_t kn, uint8_t* out)
{
  return hmacInto(HA_ALG_SHA1, d, n, k, kn, out);
}
int haHmacMD5(const void* d, size_t n, const void* k, size_t kn, uint8_t* out)
{
  return hmacInto(HA_ALG_MD5, d, n, k, kn, out);
}

int haPbkdf2(HA_ALGID alg, const void* password, size_t passwordLength, const void* salt, size_t saltLength,
             uint32_t iterations, size_t keyLength, uint8_t* out)
{
  HA_CTX setup;
  int rc = haInit(&setup, alg);
  if (rc != 0)
    return rc;
  size_t h = setup.digest_size;
  // Number of digest-sized blocks, rounded up. A keyLength of 0 makes the subtraction wrap, but
  // the test right below rejects it before l is used.
  size_t l = (keyLength - 1) / h + 1;
  if (keyLength == 0 || l > 65535)
    return HA_EBLOCKS;
  if (password == nullptr || salt == nullptr || out == nullptr || passwordLength == 0 || saltLength == 0)
    return HA_ENULL;
  // Bytes taken from the last block. With SHA-256 and 50 bytes wanted, l is 2 and r is 18; for 64
  // bytes r is a full 32.
  size_t r = keyLength - (l - 1) * h;
  /* The keyed states after the inner and the outer pad are the same for
   * every step; they are prepared once and copied. */
  HA_CTX inner;
  rc = haHmacInit(alg, password, passwordLength, &inner);
  if (rc != 0)
    return rc;
  HA_CTX outer;
  uint8_t pad[HA_MAX_BLOCK];
  rc = haInit(&outer, alg);
  // Takes the key block from inner, where haHmacInit left it, so a long password is hashed down
  // only once.
  for (uint32_t i = 0; i < inner.block_size; ++i)
    pad[i] = inner.key_block[i] ^ 0x5C;
  if (rc == 0)
    rc = haUpdate(&outer, pad, inner.block_size);
  memset(pad, 0, sizeof pad);
  uint8_t u[HA_MAX_DIGEST];
  uint8_t t[HA_MAX_DIGEST];
  HA_CTX work;
  // One HMAC over a followed by b, with the result in u. It works on copies, so inner and outer
  // stay as prepared. a may be u itself: haUpdate has taken it in before u is overwritten.
  auto prf = [&](const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
    work = inner;
    int e = haUpdate(&work, a, an);
    if (e == 0 && bn != 0)
      e = haUpdate(&work, b, bn);
    if (e == 0)
      e = haFinal(&work);
    if (e != 0)
      return e;
    memcpy(u, work.digest, h);
    work = outer;
    e = haUpdate(&work, u, h);
    if (e == 0)
      e = haFinal(&work);
    if (e == 0)
      memcpy(u, work.digest, h);
    return e;
  };
  for (size_t i = 1; i <= l && rc == 0; ++i) {
    uint8_t index[4];
    // The block number, counted from 1 and stored with its high byte first, follows the salt in
    // the first step; it makes the blocks differ from each other.
    putBe32(index, (uint32_t)i);
    rc = prf(static_cast<const uint8_t*>(salt), saltLength, index, 4);
    if (rc != 0)
      break;
    memcpy(t, u, h);
    // Starts at 2 because the step above was the first. Each step hashes the previous result, and
    // t collects the XOR of them all. An iteration count of 0 gives the same result as 1.
    for (uint32_t j = 2; j <= iterations && rc == 0; ++j) {
      rc = prf(u, h, nullptr, 0);
      for (size_t k = 0; k < h; ++k)
        t[k] ^= u[k];
    }
    // Blocks are written as they are finished, so after an error in a later block out may already
    // hold the earlier ones.
    if (rc == 0)
      memcpy(out + (i - 1) * h, t, i == l ? r : h);
  }
  memset(&inner, 0, sizeof inner);
  memset(&outer, 0, sizeof outer);
  memset(&work, 0, sizeof work);
  memset(u, 0, sizeof u);
  memset(t, 0, sizeof t);
  return rc;
}

/* ------------------------------------------------------------------ */
/* Base64 and hexadecimal text                                         */
/* ------------------------------------------------------------------ */

void haInitDecodeTables(void)
{
  if (g_decodeBuilt)
    return;
  // Even table numbers get the standard alphabet. As a type is the table number plus 1, odd types
  // are standard and even ones URL style, just as in encCommon.
  for (int t = 0; t < 6; ++t)
    buildTable(g_decode[t], (t % 2 == 0) ? kB64Std : kB64Url, true);
  for (int t = 6; t < 9; ++t)
    buildTable(g_decode[t], nullptr, false);
  // Set after all tables are filled; later calls return at once.
  g_decodeBuilt = true;
}

// Common part of the two encoders; lo and hi limit the types each of them accepts. A null data
// pointer is allowed with a length of 0, and a separator is required only when lines are wanted.
static int encCommon(const void* data, size_t n, int type, size_t lineLength, const char* sep, char* out,
                     size_t outSize, size_t* outLength, int lo, int hi)
{
  if (outLength != nullptr)
    *outLength = 0;
  if ((data == nullptr && n != 0) || (lineLength != 0 && sep == nullptr))
    return HA_TXT_EARG;
  if (type < lo || type > hi)
    return HA_TXT_ETYPE;
  return encodeBase64(static_cast<const uint8_t*>(data), n, (type % 2 == 1) ? kB64Std : kB64Url, lineLength,
                      sep, out, outSize, outLength);
}

// Types 1 to 4, of which the odd ones use the standard and the even ones the URL alphabet.
// haEncBase64UC does the same for 5 and 6.
int haEncBase64(const void* data, size_t n, int type, size_t lineLength, const char* sep, char* out,
                size_t outSize, size_t* outLength)
{
  return encCommon(data, n, type, lineLength, sep, out, outSize, outLength, 1, 4);
}

int haEncBase64UC(const void* data, size_t n, int type, size_t lineLength, const char* sep, char* out,
                  size_t outSize, size_t* outLength)
{
  return encCommon(data, n, type, lineLength, sep, out, outSize, outLength, 5, 6);
}

static int decCommon(const char* text, size_t n, int type, unsigned flags, void* out, size_t outSize,
                     size_t* outLength, const char** stop, int lo, int hi)
{
  if (outLength != nullptr)
    *outLength = 0;
  /* Refused before the first character: decoding stopped at the start. */
  if (stop != nullptr)
    *stop = text;
  // The type is checked before the pointers, and this range check is what keeps the index type - 1
  // inside g_decode.
  if (type < lo || type > hi)
    return HA_TXT_ETYPE;
  if (text == nullptr && n != 0)
    return HA_TXT_EARG;
  // Without an output buffer the first byte to be written gives HA_TXT_ESPACE, while text that
  // yields no bytes can still succeed.
  if (out == nullptr)
    outSize = 0;
  haInitDecodeTables();
  const uint8_t* table = g_decode[type - 1];
  uint8_t* o = static_cast<uint8_t*>(out);
  // Types 7 to 9 are hexadecimal. Their tables are built alike and accept both letter cases, so
  // the type only decides which of the two public functions takes it.
  if (type >= 7)
    return decodeHex(text, n, table, flags, o, outSize, outLength, stop);
  return decodeBase64(text, n, table, flags, o, outSize, outLength, stop);
}

int haDecBase64(const char* text, size_t n, int type, unsigned flags, void* out, size_t outSize,
                size_t* outLength, const char** stop)
{
  return decCommon(text, n, type, flags, out, outSize, outLength, stop, 1, 4);
}

int haDecBase64UC(const char* text, size_t n, int type, unsigned flags, void* out, size_t outSize,
                  size_t* outLength, const char** stop)
{
  return decCommon(text, n, type, flags, out, outSize, outLength, stop, 5, 6);
}

int haDecHex(const char* text, size_t n, int type, unsigned flags, void* out, size_t outSize,
             size_t* outLength, const char** stop)
{
  return decCommon(text, n, type, flags, out, outSize, outLength, stop, 7, 8);
}

int haDecHexUC(const char* text, size_t n, int type, unsigned flags, void* out, size_t outSize,
               size_t* outLength, const char** stop)
{
  return decCommon(text, n, type, flags, out, outSize, outLength, stop, 9, 9);
}

}  /* extern "C" */
