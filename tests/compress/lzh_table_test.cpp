// LZH decoding tables: LzhBuildTable against a plain reference builder (the
// classic two-level fill, one symbol at a time over every entry it covers)
// on random code-length sets, complete, incomplete, over-subscribed and with
// lengths out of range, for the three alphabets, every asked root width and a
// pool near its end. Result, width, pool use and every pool entry must agree.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>
#include "cslzh.h"
#include "cslib.h"

namespace {

// Reference: symbols sorted by length; every root or sub-table entry that a
// code covers is written separately. Same pool rules as the decoder's
// (2^w entries plus one link entry per table, incomplete codes pre-marked).
LzhEntry* RefAlloc(LzhDecoder* d, unsigned width, bool incomplete) {
  unsigned size = 1u << width;
  if (d->pool_used + size + 1 > LZH_POOL) return nullptr;
  LzhEntry* t = d->pool + d->pool_used;
  d->pool_used += size + 1;
  if (incomplete) {
    LzhEntry invalid = {99, static_cast<uint8_t>(width), 0};
    for (unsigned i = 0; i < size; i++) t[i] = invalid;
  }
  return t;
}

int RefBuild(LzhDecoder* d, const uint8_t* lens, unsigned n, unsigned simple,
             const uint16_t* base, const uint8_t* extra, unsigned limit, const LzhEntry** table,
             unsigned* width) {
  unsigned count[32] = {};
  *table = nullptr;
  if (n > simple + limit || n > LZH_L_CODES + 4) return CS_E_BAD_HUF_TREE;
  for (unsigned i = 0; i < n; i++) {
    if (lens[i] > 16) return CS_E_BAD_HUF_TREE;
    count[lens[i]]++;
  }
  if (count[0] == n) return CS_E_BAD_HUF_TREE;
  unsigned max = 16;
  while (count[max] == 0) max--;
  unsigned min = 1;
  while (count[min] == 0) min++;
  unsigned root = *width;
  if (root > max) root = max;
  if (root < min) root = min;
  *width = root;
  int left = 1;
  for (unsigned len = 1; len <= 16; len++) {
    left <<= 1;
    left -= static_cast<int>(count[len]);
    if (left < 0) return CS_E_BAD_HUF_TREE;
  }
  std::vector<uint16_t> work;
  for (unsigned len = 1; len <= 16; len++)
    for (unsigned s = 0; s < n; s++)
      if (lens[s] == len) work.push_back(static_cast<uint16_t>(s));
  LzhEntry* tab = RefAlloc(d, root, left > 0);
  if (!tab) return CS_E_NO_STACKMEM;
  LzhEntry* next = tab;
  unsigned curr = root, drop = 0, low = ~0u, mask = (1u << root) - 1, huff = 0, sym = 0;
  unsigned len = min;
  for (;;) {
    LzhEntry here;
    here.bits = static_cast<uint8_t>(len - drop);
    unsigned v = work[sym];
    if (v < simple) {
      here.op = v == 256 ? 15 : 16;
      here.val = static_cast<uint16_t>(v);
    } else {
      here.op = extra[v - simple];
      here.val = base[v - simple];
    }
    unsigned incr = 1u << (len - drop);
    unsigned fill = 1u << curr;
    do {
      fill -= incr;
      next[(huff >> drop) + fill] = here;
    } while (fill != 0);
    incr = 1u << (len - 1);
    while (huff & incr) incr >>= 1;
    huff = incr != 0 ? (huff & (incr - 1)) + incr : 0;
    sym++;
    if (--count[len] == 0) {
      if (len == max) break;
      len = lens[work[sym]];
    }
    if (len > root && (huff & mask) != low) {
      if (drop == 0) drop = root;
      curr = len - drop;
      int room = 1 << curr;
      while (curr + drop < max) {
        room -= static_cast<int>(count[curr + drop]);
        if (room <= 0) break;
        curr++;
        room <<= 1;
      }
      next = RefAlloc(d, curr, left > 0);
      if (!next) return CS_E_NO_STACKMEM;
      low = huff & mask;
      tab[low].op = static_cast<uint8_t>(16 + curr);
      tab[low].bits = static_cast<uint8_t>(root);
      tab[low].val = static_cast<uint16_t>(next - d->pool);
    }
  }
  *table = tab;
  return (left > 0 && max != 1) ? 1 : 0;
}

// Code lengths of a random full binary tree with `leaves` leaves no deeper
// than maxlen, placed on random symbols of n (the rest 0).
std::vector<uint8_t> CompleteCode(std::mt19937& rnd, unsigned n, unsigned leaves, unsigned maxlen) {
  std::vector<unsigned> depth{0};
  while (depth.size() < leaves) {
    std::vector<size_t> open;
    for (size_t i = 0; i < depth.size(); i++)
      if (depth[i] < maxlen) open.push_back(i);
    if (open.empty()) break;
    // favour splitting deep leaves now and then, for long codes
    size_t pick = open[rnd() % open.size()];
    if (rnd() % 3 == 0) {
      for (size_t i : open)
        if (depth[i] > depth[pick]) pick = i;
    }
    depth[pick]++;
    depth.push_back(depth[pick]);
  }
  if (depth.size() == 1) depth[0] = 1;  // a single code has one bit
  std::vector<uint8_t> lens(n, 0);
  std::vector<unsigned> slots(n);
  for (unsigned i = 0; i < n; i++) slots[i] = i;
  std::shuffle(slots.begin(), slots.end(), rnd);
  for (size_t i = 0; i < depth.size() && i < n; i++) lens[slots[i]] = static_cast<uint8_t>(depth[i]);
  return lens;
}

struct Alphabet {
  unsigned n, simple, limit;
  const uint16_t* base;
  const uint8_t* extra;
};

class LzhTables : public ::testing::Test {
 protected:
  void SetUp() override {
    for (unsigned i = 0; i < 31; i++) {
      base_[i] = static_cast<uint16_t>(3 + 7 * i);
      extra_[i] = static_cast<uint8_t>(i % 14);
    }
  }

  // Builds with both builders from the same pool state; all must agree.
  void Compare(const std::vector<uint8_t>& lens, const Alphabet& a, unsigned asked,
               unsigned pool_used, const char* what) {
    auto ours = std::make_unique<LzhDecoder>();
    auto ref = std::make_unique<LzhDecoder>();
    std::memset(ours->pool, 0x5A, sizeof ours->pool);
    std::memset(ref->pool, 0x5A, sizeof ref->pool);
    ours->pool_used = ref->pool_used = pool_used;
    const LzhEntry *t1 = nullptr, *t2 = nullptr;
    unsigned w1 = asked, w2 = asked;
    int rc1 = LzhBuildTable(ours.get(), lens.data(), static_cast<unsigned>(lens.size()), a.simple,
                            a.base, a.extra, a.limit, &t1, &w1);
    int rc2 = RefBuild(ref.get(), lens.data(), static_cast<unsigned>(lens.size()), a.simple, a.base,
                       a.extra, a.limit, &t2, &w2);
    std::string ctx = std::string(what) + " n=" + std::to_string(lens.size()) +
                      " asked=" + std::to_string(asked) + " pool=" + std::to_string(pool_used);
    ASSERT_EQ(rc1, rc2) << ctx;
    ASSERT_EQ(ours->pool_used, ref->pool_used) << ctx;
    if (rc1 < 0) {
      EXPECT_EQ(t1, nullptr) << ctx;
      return;
    }
    ASSERT_EQ(w1, w2) << ctx;
    ASSERT_EQ(t1 - ours->pool, t2 - ref->pool) << ctx;
    ASSERT_EQ(0, std::memcmp(ours->pool, ref->pool, sizeof ours->pool)) << ctx;
    results_[rc1]++;
  }

  uint16_t base_[31];
  uint8_t extra_[31];
  int results_[2] = {0, 0};
};

TEST_F(LzhTables, AgreeWithTheReferenceOnRandomLengthSets) {
  std::mt19937 rnd(20261212);
  const Alphabet alphabets[] = {
      {286, 257, 31, base_, extra_},  // literal/length, dynamic block
      {288, 257, 31, base_, extra_},  // literal/length, fixed sizes
      {30, 0, 30, base_, extra_},     // distance
      {19, 19, 0, nullptr, nullptr},  // code-length code
      {1, 0, 30, base_, extra_},      // a one-symbol alphabet
  };
  for (int round = 0; round < 6000; round++) {
    const Alphabet& a = alphabets[round % 5];
    unsigned maxlen = 1 + rnd() % 16;
    unsigned leaves = 1 + rnd() % a.n;
    std::vector<uint8_t> lens = CompleteCode(rnd, a.n, leaves, maxlen);
    const char* what = "complete";
    switch (rnd() % 8) {
      case 0: {  // incomplete: a code dropped
        std::vector<unsigned> used;
        for (unsigned i = 0; i < a.n; i++)
          if (lens[i]) used.push_back(i);
        lens[used[rnd() % used.size()]] = 0;
        what = "incomplete";
        break;
      }
      case 1: {  // over-subscribed or incomplete: a length changed
        unsigned i = rnd() % a.n;
        lens[i] = static_cast<uint8_t>(1 + rnd() % 16);
        what = "changed";
        break;
      }
      case 2:  // out of range
        lens[rnd() % a.n] = static_cast<uint8_t>(17 + rnd() % 239);
        what = "out of range";
        break;
      case 3:  // noise
        for (auto& l : lens) l = static_cast<uint8_t>(rnd() % 4 == 0 ? rnd() % 17 : 0);
        what = "noise";
        break;
      case 4:  // all zero
        if (rnd() % 4 == 0) {
          std::fill(lens.begin(), lens.end(), 0);
          what = "zero";
        }
        break;
      default:
        break;
    }
    unsigned asked = rnd() % 18;
    unsigned pool = rnd() % 4 == 0 ? LZH_POOL - 1 - rnd() % 1200 : rnd() % 2000;
    Compare(lens, a, asked, pool, what);
    if (HasFatalFailure()) return;
  }
  // the random sets reached both kinds of success
  EXPECT_GT(results_[0], 500);
  EXPECT_GT(results_[1], 100);
}

TEST_F(LzhTables, AgreeOnCodesThatFillThePool) {
  // Sixteen-bit codes under many prefixes: deep sub-tables, and a pool too
  // small for them (-53) at every point of the build.
  const Alphabet lit = {286, 257, 31, base_, extra_};
  std::vector<uint8_t> lens(286, 0);
  // 1 + 2 + ... : a code of lengths 1..15 then 16 for the rest
  unsigned s = 0;
  for (unsigned len = 1; len < 16 && s < 286; len++) lens[s++] = static_cast<uint8_t>(len);
  lens[s++] = 16;
  for (unsigned pool = 0; pool < LZH_POOL; pool += 37) {
    Compare(lens, lit, 9, pool, "staircase");
    if (HasFatalFailure()) return;
  }
  std::mt19937 rnd(7);
  for (int round = 0; round < 300; round++) {
    std::vector<uint8_t> l = CompleteCode(rnd, 286, 200 + rnd() % 86, 16);
    for (unsigned pool = LZH_POOL - 700; pool < LZH_POOL; pool += 1 + rnd() % 90) {
      Compare(l, lit, 1 + rnd() % 10, pool, "deep");
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
