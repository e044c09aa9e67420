// LZH encoder's Huffman trees: LzhTreeBuild against a plain reference (the
// binary heap of node numbers with a key table, one sift at a time, as the
// encoder first had it) on random frequency tables for the three alphabets:
// many ties, zeros, one or two used symbols, all equal, and skewed tables
// whose lengths overflow 15 and 7. Lengths, codes, the highest used code
// and both bit estimates must agree; they decide every byte of a block.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>
#include "cslzh.h"

namespace {

const uint8_t kLBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint8_t kDBits[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kBlBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// Reference builder with its own state.
struct Ref {
  int heap[LZH_HEAP_SIZE];
  int heap_len = 0, heap_max = 0;
  uint8_t depth[LZH_HEAP_SIZE];
  uint32_t key[LZH_HEAP_SIZE];
  uint16_t bl_count[LZH_MAX_BITS + 1];
  uint32_t opt_len = 0, static_len = 0;
  int overflows = 0;  // trees whose lengths went beyond the limit

  void Down(int k) {
    int v = heap[k];
    int j = k << 1;
    while (j <= heap_len) {
      if (j < heap_len && key[heap[j + 1]] <= key[heap[j]]) j++;
      if (key[v] <= key[heap[j]]) break;
      heap[k] = heap[j];
      k = j;
      j <<= 1;
    }
    heap[k] = v;
  }

  void Lengths(LzhTree* desc) {
    LzhNode* tree = desc->dyn;
    int max_code = desc->max_code, overflow = 0, h;
    for (auto& c : bl_count) c = 0;
    tree[heap[heap_max]].dad = 0;
    for (h = heap_max + 1; h < LZH_HEAP_SIZE; h++) {
      int n = heap[h];
      int bits = tree[tree[n].dad].dad + 1;
      if (bits > desc->max_length) bits = desc->max_length, overflow++;
      tree[n].dad = static_cast<uint16_t>(bits);
      if (n > max_code) continue;
      bl_count[bits]++;
      int xbits = desc->extra_bits && n >= desc->extra_base ? desc->extra_bits[n - desc->extra_base] : 0;
      opt_len += tree[n].freq * static_cast<uint32_t>(bits + xbits);
      if (desc->fixed) static_len += tree[n].freq * static_cast<uint32_t>(desc->fixed[n].dad + xbits);
    }
    if (overflow == 0) return;
    overflows++;
    do {
      int bits = desc->max_length - 1;
      while (bl_count[bits] == 0) bits--;
      bl_count[bits]--;
      bl_count[bits + 1] += 2;
      bl_count[desc->max_length]--;
      overflow -= 2;
    } while (overflow > 0);
    h = LZH_HEAP_SIZE;
    for (int bits = desc->max_length; bits != 0; bits--) {
      for (int n = bl_count[bits]; n != 0;) {
        int m = heap[--h];
        if (m > max_code) continue;
        if (tree[m].dad != bits) {
          opt_len += static_cast<uint32_t>((bits - tree[m].dad) * tree[m].freq);
          tree[m].dad = static_cast<uint16_t>(bits);
        }
        n--;
      }
    }
  }

  void Codes(LzhNode* tree, int max_code) {
    uint16_t next[LZH_MAX_BITS + 1] = {};
    unsigned code = 0;
    for (int bits = 1; bits <= LZH_MAX_BITS; bits++) next[bits] = static_cast<uint16_t>(code = (code + bl_count[bits - 1]) << 1);
    for (int n = 0; n <= max_code; n++) {
      int len = tree[n].dad;
      if (len == 0) continue;
      unsigned c = next[len]++, r = 0;
      for (int i = 0; i < len; i++) r = r << 1 | ((c >> i) & 1);
      tree[n].freq = static_cast<uint16_t>(r);
    }
  }

  void Build(LzhTree* desc) {
    LzhNode* tree = desc->dyn;
    int max_code = -1;
    heap_len = 0;
    heap_max = LZH_HEAP_SIZE;
    for (int n = 0; n < desc->elems; n++) {
      if (tree[n].freq != 0) {
        heap[++heap_len] = max_code = n;
        depth[n] = 0;
      } else {
        tree[n].dad = 0;
      }
    }
    while (heap_len < 2) {
      int node = heap[++heap_len] = (max_code < 2 ? ++max_code : 0);
      tree[node].freq = 1;
      depth[node] = 0;
      opt_len--;
      if (desc->fixed) static_len -= desc->fixed[node].dad;
    }
    desc->max_code = max_code;
    auto keyof = [&](int n) { return static_cast<uint32_t>(tree[n].freq) << 8 | depth[n]; };
    for (int h = 1; h <= heap_len; h++) key[heap[h]] = keyof(heap[h]);
    for (int n = heap_len / 2; n >= 1; n--) Down(n);
    int node = desc->elems;
    do {
      int n = heap[1];
      heap[1] = heap[heap_len--];
      Down(1);
      int m = heap[1];
      heap[--heap_max] = n;
      heap[--heap_max] = m;
      tree[node].freq = static_cast<uint16_t>(tree[n].freq + tree[m].freq);
      depth[node] = static_cast<uint8_t>(std::max(depth[n], depth[m]) + 1);
      key[node] = keyof(node);
      tree[n].dad = tree[m].dad = static_cast<uint16_t>(node);
      heap[1] = node++;
      Down(1);
    } while (heap_len >= 2);
    heap[--heap_max] = heap[1];
    Lengths(desc);
    Codes(tree, max_code);
  }
};

// A frequency table of kind k for n symbols.
std::vector<uint16_t> Table(std::mt19937& rng, int kind, int n) {
  std::vector<uint16_t> f(n, 0);
  auto pick = [&] { return static_cast<int>(rng() % n); };
  switch (kind) {
    case 0:  // small counts: many ties, many zeros
      for (auto& x : f) x = static_cast<uint16_t>(rng() % 3 == 0 ? 0 : rng() % 4);
      break;
    case 1:  // wide counts, some large enough that sums wrap
      for (auto& x : f) x = static_cast<uint16_t>(rng() % 2 ? 0 : rng() % (rng() % 2 ? 50 : 9000));
      break;
    case 2: {  // Fibonacci counts in random places: lengths beyond the limit
      uint32_t a = 1, b = 1;
      int used = 2 + static_cast<int>(rng() % std::min(n - 1, 26));
      for (int i = 0; i < used; i++) {
        f[pick()] = static_cast<uint16_t>(a);
        uint32_t c = a + b;
        a = b;
        b = c;
      }
      break;
    }
    case 3:  // one used symbol, often among the first three
      f[rng() % 2 ? rng() % 3 : pick()] = static_cast<uint16_t>(1 + rng() % 100);
      break;
    case 4:  // two used symbols
      f[pick()] = static_cast<uint16_t>(1 + rng() % 5);
      f[pick()] = static_cast<uint16_t>(1 + rng() % 5);
      break;
    case 5: {  // all used and equal
      uint16_t v = static_cast<uint16_t>(1 + rng() % 7);
      for (auto& x : f) x = v;
      break;
    }
    case 6:  // halving counts: a deep chain
      for (int i = 0, v = 1 << (10 + rng() % 6); v > 0; i++, v >>= 1) f[pick()] = static_cast<uint16_t>(v);
      break;
    default:  // nothing used
      break;
  }
  return f;
}

struct Alphabet {
  int elems, max_length, extra_base;
  const uint8_t* extra;
  bool fixed;
};

TEST(LzhTrees, AgreeWithTheReferenceOnRandomTables) {
  LzhNode lfixed[LZH_L_CODES + 2], dfixed[LZH_D_CODES];
  for (int n = 0; n < LZH_L_CODES + 2; n++) lfixed[n].dad = n <= 143 ? 8 : n <= 255 ? 9 : n <= 279 ? 7 : 8;
  for (auto& d : dfixed) d.dad = 5;
  const Alphabet alphabets[3] = {{LZH_L_CODES, LZH_MAX_BITS, 257, kLBits, true},
                                 {LZH_D_CODES, LZH_MAX_BITS, 0, kDBits, true},
                                 {LZH_BL_CODES, LZH_MAX_BL_BITS, 0, kBlBits, false}};
  auto enc = std::make_unique<LzhEncoder>();
  auto ref = std::make_unique<Ref>();
  std::mt19937 rng(37);
  int overflows[3] = {};
  for (int round = 0; round < 48000; round++) {
    const Alphabet& a = alphabets[round % 3];
    const int kind = (round / 3) % 8;
    std::vector<uint16_t> f = Table(rng, kind, a.elems);
    LzhNode mine[LZH_HEAP_SIZE] = {}, theirs[LZH_HEAP_SIZE] = {};
    for (int n = 0; n < a.elems; n++) mine[n].freq = theirs[n].freq = f[n];
    const LzhNode* fixed = a.fixed ? (a.elems == LZH_L_CODES ? lfixed : dfixed) : nullptr;
    LzhTree dm{mine, fixed, a.extra, a.extra_base, a.elems, a.max_length, 0};
    LzhTree dt{theirs, fixed, a.extra, a.extra_base, a.elems, a.max_length, 0};
    const uint32_t opt = rng(), stat = rng();
    enc->opt_len = ref->opt_len = opt;
    enc->static_len = ref->static_len = stat;
    LzhTreeBuild(enc.get(), &dm);
    const int before = ref->overflows;
    ref->Build(&dt);
    overflows[round % 3] += ref->overflows - before;
    ASSERT_EQ(dm.max_code, dt.max_code) << "round " << round;
    for (int n = 0; n < a.elems; n++) {
      ASSERT_EQ(mine[n].dad, theirs[n].dad) << "length of " << n << ", round " << round;
      ASSERT_EQ(mine[n].freq, theirs[n].freq) << "code of " << n << ", round " << round;
    }
    ASSERT_EQ(enc->opt_len, ref->opt_len) << "round " << round;
    ASSERT_EQ(enc->static_len, ref->static_len) << "round " << round;
  }
  // the skewed tables did go beyond the length limits of all three
  for (int k : overflows) EXPECT_GT(k, 200) << overflows[0] << " " << overflows[1] << " " << overflows[2];
}

}  // namespace
