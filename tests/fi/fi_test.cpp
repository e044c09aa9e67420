// Keyed index: set-up rules, size formula, a randomised model run against
// std::map, exhaustion of key and inner nodes, close and reuse, handles of a
// closed index, areas and offsets beyond 32 bits; the sizes of the
// fixed-record tables at the limits of an int.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "fi.h"
#include "ft.h"

namespace {

struct Area {
  explicit Area(int maxKeys, int flags = 2, int maxIndexes = 1)
      : size(FiGetSize(maxIndexes, maxKeys, 4, flags)),
        mem(static_cast<char*>(aligned_alloc(8, (size + 7) & ~7L))) {
    memset(mem, 0, size);
  }
  ~Area() { free(mem); }
  long size;
  char* mem;
};

// Snapshot of the whole area: a failed call must not change one byte of it.
std::vector<char> Snap(const Area& a) { return std::vector<char>(a.mem, a.mem + a.size); }

TEST(FiSetUp, RefusesBadArgumentsAndRepeatedName) {
  Area a(100);
  FI_AREA* area = nullptr;
  EXPECT_EQ(FI_EINVAL, FiInit(a.mem, "T", 2, 1, 1, 4, '*', '-', &area));
  EXPECT_EQ(FI_EINVAL, FiInit(a.mem, "T", 4, 1, 100, 4, '*', '-', &area));
  EXPECT_EQ(FI_EINVAL, FiInit(a.mem + 4, "T", 2, 1, 100, 4, '*', '-', &area));
  ASSERT_EQ(FI_OK, FiInit(a.mem, "T", 2, 1, 100, 4, '*', '-', &area));
  EXPECT_EQ(0, memcmp(area->name, "T               ", 16));
  EXPECT_EQ(FI_EALREADY, FiInit(a.mem, "T", 2, 1, 100, 4, '*', '-', &area));
  EXPECT_EQ(FI_OK, FiExit(area));
  EXPECT_EQ(FI_OK, FiInit(a.mem, "T", 2, 1, 100, 4, '*', '-', &area));
}

TEST(FiSetUp, SizeFormulaCountsInnerNodes) {
  auto block = [](long n, long s) { return ((((4 * n + 4) + 7) & ~7L) + s * n + 7) & ~7L; };
  long base = 8400 + block(1, 32) + block(2000, 48) + 16L * 2000;
  EXPECT_EQ(base + block(1200, 100), FiGetSize(1, 2000, 4, 0));
  EXPECT_EQ(base + block(2000, 100), FiGetSize(1, 2000, 4, 2));
  // Below 1,000 keys every key gets an inner node also with flags 0.
  Area a(999, 0);
  FI_AREA* area = nullptr;
  ASSERT_EQ(FI_OK, FiInit(a.mem, "S", 0, 1, 999, 4, '*', '-', &area));
  EXPECT_EQ(999, area->innerNodes);
}

// 100,000 random inserts, searches and removes over a small key space, so
// that keys collide, share slots (equal low nibbles) and trees reshape.
TEST(FiModel, AgreesWithStdMap) {
  const int kKeys = 4096;
  Area a(kKeys);
  FI_AREA* area = nullptr;
  ASSERT_EQ(FI_OK, FiInit(a.mem, "MODEL", 2, 1, kKeys, 4, '*', '-', &area));
  std::vector<uint32_t> keys(kKeys + 1);  // key storage, one slot per key value, one spare
  FI_HANDLE* h = nullptr;
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 1, 0, keys.data(), 4, &h));
  for (int i = 0; i < kKeys; ++i) {
    // Bytes drawn so that many keys agree in several bytes and low nibbles.
    uint32_t v = (uint32_t)i;
    keys[i] = (v & 0x0F) | ((v & 0x30) << 8) | ((v >> 6) << 16) | 0x01000000u;
  }
  std::map<uint32_t, int> model;  // key value -> slot
  std::map<int, int> posOf;       // slot -> key node
  std::mt19937 rng(20261212);
  for (int op = 0; op < 100000; ++op) {
    int slot = (int)(rng() % kKeys);
    uint32_t key = keys[slot];
    int pos = 0;
    switch (rng() % 3) {
      case 0: {
        int rc = FiInsert(h, &keys[slot], &keys[slot], &pos);
        if (model.count(key)) {
          ASSERT_EQ(FI_EEXISTS, rc) << op;
          ASSERT_EQ(posOf[slot], pos) << op;
        } else {
          ASSERT_EQ(FI_OK, rc) << op;
          model[key] = slot;
          posOf[slot] = pos;
        }
        break;
      }
      case 1: {
        uint32_t probe = key;  // search by a copy: only the bytes count
        int rc = FiSearch(h, &probe, &pos);
        if (model.count(key)) {
          ASSERT_EQ(FI_OK, rc) << op;
          ASSERT_EQ(&keys[slot], FiDataOf(h, pos)) << op;
        } else {
          ASSERT_EQ(FI_ENOT_FOUND, rc) << op;
        }
        break;
      }
      default:
        if (model.count(key)) {
          ASSERT_EQ(FI_OK, FiRemove(h, posOf[slot])) << op;
          model.erase(key);
          posOf.erase(slot);
        }
    }
    ASSERT_EQ((int)model.size(), FiKeyCount(h));
    if (op % 1000 == 0) {
      FI_STAT st;
      ASSERT_EQ(FI_OK, FiCheckIndex(h, &st)) << op;
      ASSERT_EQ((int)model.size(), st.indexKeyNodes);
      ASSERT_EQ(st.innerInUse, st.indexInnerNodes);
    }
  }
  // Every key of the model is found, every other one is not.
  for (int i = 0; i < kKeys; ++i) {
    int pos = 0;
    EXPECT_EQ(model.count(keys[i]) ? FI_OK : FI_ENOT_FOUND, FiSearch(h, &keys[i], &pos)) << i;
  }
  // Closing gives every node back: the full capacity fits again.
  ASSERT_EQ(FI_OK, FiCloseIndex(h));
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 1, 0, keys.data(), 4, &h));
  EXPECT_EQ(0, FiKeyCount(h));
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(FI_OK, FiInsert(h, &keys[i], &keys[i], nullptr)) << i;
  int pos = 0;
  uint32_t& extra = keys[kKeys];  // within reach of the data base
  extra = 0xFFFFFFFFu;
  EXPECT_EQ(FI_ENO_SPACE, FiInsert(h, &extra, &extra, &pos));
}

TEST(FiEdges, EqualKeyAndSharedSlot) {
  Area a(16);
  FI_AREA* area = nullptr;
  ASSERT_EQ(FI_OK, FiInit(a.mem, "E", 2, 1, 16, 4, '*', '-', &area));
  unsigned char keys[3][4] = {{9, 9, 9, 0x01}, {9, 9, 9, 0x11}, {9, 9, 9, 0x01}};
  FI_HANDLE* h = nullptr;
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 1, 0, keys, 4, &h));
  int p0 = 0, p1 = 0, p2 = 0;
  ASSERT_EQ(FI_OK, FiInsert(h, keys[0], keys[0], &p0));
  ASSERT_EQ(FI_OK, FiInsert(h, keys[1], keys[1], &p1));
  EXPECT_EQ(FI_EEXISTS, FiInsert(h, keys[2], keys[2], &p2));
  EXPECT_EQ(p0, p2);
  EXPECT_EQ(2, FiKeyCount(h));
  int f = 0;
  ASSERT_EQ(FI_OK, FiSearch(h, keys[0], &f));
  EXPECT_EQ(p0, f);
  ASSERT_EQ(FI_OK, FiSearch(h, keys[1], &f));
  EXPECT_EQ(p1, f);
  // Removing one leaves the other as the root, the inner node goes back.
  int freeInner = area->freeInnerTop;
  ASSERT_EQ(FI_OK, FiRemove(h, p0));
  EXPECT_EQ(freeInner + 4, area->freeInnerTop);
  FI_INDEX* x = reinterpret_cast<FI_INDEX*>(a.mem + h->indexRecord);
  EXPECT_EQ(p1, x->root);
  EXPECT_EQ(FI_ENOT_FOUND, FiSearch(h, keys[0], &f));
}

// Running out of key nodes or of inner nodes leaves the area untouched.
TEST(FiEdges, ExhaustionLeavesIndexUnchanged) {
  struct Case {
    int maxKeys, flags;
    const char* what;
  } cases[] = {{8, 2, "key nodes"}, {1000, 0, "inner nodes (0.6 per key)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a(c.maxKeys, c.flags);
    FI_AREA* area = nullptr;
    ASSERT_EQ(FI_OK, FiInit(a.mem, "X", c.flags, 1, c.maxKeys, 16, '*', '-', &area));
    // One key byte per bit of the key number: every inner node splits in
    // two, so n keys need n - 1 inner nodes.
    std::vector<std::array<unsigned char, 16>> keys(c.maxKeys + 1);
    for (size_t i = 0; i < keys.size(); ++i)
      for (int b = 0; b < 16; ++b) keys[i][b] = (unsigned char)((i >> b) & 1);
    FI_HANDLE* h = nullptr;
    ASSERT_EQ(FI_OK, FiOpenIndex(area, 1, 0, keys.data(), 16, &h));
    int inserted = 0;
    int rc = FI_OK;
    for (int i = 0; i <= c.maxKeys && rc == FI_OK; ++i) {
      std::vector<char> before = Snap(a);
      rc = FiInsert(h, &keys[i], &keys[i], nullptr);
      if (rc == FI_OK) {
        ++inserted;
      } else {  // NOLINT
        EXPECT_EQ(FI_ENO_SPACE, rc);
        EXPECT_TRUE(before == Snap(a)) << "area changed by a failed insert";
      }
    }
    EXPECT_EQ(FI_ENO_SPACE, rc);
    EXPECT_EQ(inserted, FiKeyCount(h));
    for (int i = 0; i < inserted; ++i) {
      EXPECT_EQ(FI_OK, FiSearch(h, &keys[i], nullptr)) << i;
    }
    if (c.flags == 0) {
      EXPECT_LT(inserted, c.maxKeys);  // inner nodes ran out first
    }
  }
}

TEST(FiIndexes, OpenExistingCloseAndHandles) {
  Area a(32, 2, 2);
  FI_AREA* area = nullptr;
  ASSERT_EQ(FI_OK, FiInit(a.mem, "H", 2, 2, 32, 4, '*', '-', &area));
  uint32_t keys[4] = {1, 2, 3, 4};
  FI_HANDLE *h1 = nullptr, *h2 = nullptr, *h3 = nullptr;
  EXPECT_EQ(FI_ENOT_FOUND, FiOpenExisting(area, 7, keys, &h3));
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 7, FI_MODE_AREA_HANDLE, keys, 4, &h1));
  EXPECT_EQ(&area->handles[0], h1);
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 8, 0, keys, 4, &h2));
  EXPECT_EQ(FI_ENO_SPACE, FiOpenIndex(area, 9, 0, keys, 4, &h3));  // two records only
  EXPECT_EQ(2, area->indexCount);
  for (uint32_t& k : keys) ASSERT_EQ(FI_OK, FiInsert(h1, &k, &k, nullptr));
  ASSERT_EQ(FI_OK, FiOpenExisting(area, 7, keys, &h3));
  EXPECT_EQ(FI_OK, FiSearch(h3, &keys[2], nullptr));
  EXPECT_EQ(FI_EALREADY, FiOpenIndex(area, 7, 0, keys, 4, &h3));
  EXPECT_EQ(FI_OK, FiReleaseHandle(h3));
  EXPECT_EQ(FI_EINVAL, FiReleaseHandle(h3));
  long freeKeys = area->freeKeyTop, freeInner = area->freeInnerTop;
  ASSERT_EQ(FI_OK, FiCloseIndex(h1));
  EXPECT_EQ(freeKeys + 16, area->freeKeyTop);
  EXPECT_EQ(freeInner + 4, area->freeInnerTop);  // one inner node at byte 0
  EXPECT_EQ(1, area->indexCount);
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 7, 0, keys, 4, &h1));
  EXPECT_EQ(0, FiKeyCount(h1));
  EXPECT_EQ(FI_ENOT_FOUND, FiSearch(h1, &keys[0], nullptr));
  FiCloseIndex(h1);
  FiCloseIndex(h2);
}

// Every link of an area is a 32-bit offset: an area that would pass INT_MAX
// is refused before a byte is written, and so is a key or data pointer more
// than 2 GiB away from the data base.
TEST(FiLimits, AreasAndOffsetsBeyond32Bits) {
  EXPECT_EQ(2408008456L, FiGetSize(1, 14000000, 4, 2));
  Area a(4);
  const std::vector<char> before = Snap(a);
  FI_AREA* area = nullptr;
  EXPECT_EQ(FI_EINVAL, FiInit(a.mem, "BIG", 2, 1, 14000000, 4, '*', '-', &area));
  EXPECT_EQ(FI_EINVAL, FiInit(a.mem, "BIG", 0, 1, 20000000, 4, '*', '-', &area));
  EXPECT_TRUE(before == Snap(a));
  EXPECT_GT(FiLinGetSize(33000000), (long)INT_MAX);
  FI_LIN_AREA* lin = nullptr;
  EXPECT_EQ(FI_EINVAL, FiLinInit(a.mem, 33000000, 4, '*', '-', a.mem, &lin));
  EXPECT_TRUE(before == Snap(a));

  ASSERT_EQ(FI_OK, FiInit(a.mem, "OFF", 2, 1, 4, 4, '*', '-', &area));
  uint32_t key = 7;
  FI_HANDLE* h = nullptr;
  EXPECT_EQ(FI_EINVAL, FiOpenIndex(area, 1, 0, &key, 0, &h));
  EXPECT_EQ(FI_EINVAL, FiOpenIndex(area, 1, 0, &key, -1, &h));
  EXPECT_EQ(0, area->indexCount);
  // The base lies 3 GiB below the key (the pointers are never read).
  char* base = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(&key) - (3UL << 30));
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 1, 0, base, 4, &h));
  const std::vector<char> opened = Snap(a);
  EXPECT_EQ(FI_EINVAL, FiInsert(h, &key, &key, nullptr));
  EXPECT_TRUE(opened == Snap(a));
  // A key within reach but its data 2^31 bytes above the base.
  char* near = reinterpret_cast<char*>(&key);
  FI_HANDLE* h2 = nullptr;
  ASSERT_EQ(FI_EALREADY, FiOpenIndex(area, 1, 0, near, 4, &h2));
  char* far = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(near) + (1UL << 31));
  EXPECT_EQ(FI_EINVAL, FiInsert(h2, &key, far, nullptr));
  EXPECT_EQ(0, FiKeyCount(h2));
  EXPECT_EQ(FI_OK, FiInsert(h2, &key, reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(near) + INT_MAX), nullptr));
  EXPECT_EQ(1, FiKeyCount(h2));

  alignas(8) static char linMem[4096];
  ASSERT_LE(FiLinGetSize(4), (long)sizeof linMem);
  ASSERT_EQ(FI_OK, FiLinInit(linMem, 4, 4, '*', '-', base, &lin));
  int pos = 0;
  EXPECT_EQ(FI_EINVAL, FiLinInsert(lin, &key, &key, &pos));
  EXPECT_EQ(FI_ENOT_FOUND, FiLinSearch(lin, &key, &pos));
}

// A handle of an index that another handle closed touches nothing: not the
// free record, and not the record once another index took it.
TEST(FiIndexes, HandlesOfAClosedIndexAreRefused) {
  Area a(32, 2, 2);
  FI_AREA* area = nullptr;
  ASSERT_EQ(FI_OK, FiInit(a.mem, "STALE", 2, 2, 32, 4, '*', '-', &area));
  uint32_t keys[4] = {1, 2, 3, 4};
  FI_HANDLE *h1 = nullptr, *stale = nullptr, *h3 = nullptr;
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 1, 0, keys, 4, &h1));
  ASSERT_EQ(FI_OK, FiOpenExisting(area, 1, keys, &stale));
  ASSERT_EQ(FI_OK, FiInsert(h1, &keys[0], &keys[0], nullptr));
  ASSERT_EQ(FI_OK, FiCloseIndex(h1));
  int pos = 0;
  FI_STAT st;
  EXPECT_EQ(FI_EINVAL, FiSearch(stale, &keys[0], &pos));
  EXPECT_EQ(FI_EINVAL, FiInsert(stale, &keys[1], &keys[1], &pos));
  EXPECT_EQ(FI_EINVAL, FiCheckIndex(stale, &st));
  // Index 2 takes the freed record.
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 2, 0, keys, 4, &h3));
  ASSERT_EQ(FI_OK, FiInsert(h3, &keys[2], &keys[2], nullptr));
  const std::vector<char> before = Snap(a);
  EXPECT_EQ(FI_EINVAL, FiSearch(stale, &keys[2], &pos));
  EXPECT_EQ(FI_EINVAL, FiInsert(stale, &keys[3], &keys[3], &pos));
  EXPECT_EQ(FI_EINVAL, FiRemove(stale, pos));
  EXPECT_EQ(FI_EINVAL, FiDumpTree(stale, stderr));
  EXPECT_EQ(FI_ENOT_FOUND, FiCloseIndex(stale));
  EXPECT_EQ(0, FiKeyCount(stale));
  EXPECT_TRUE(before == Snap(a));
  EXPECT_EQ(1, FiKeyCount(h3));
  EXPECT_EQ(FI_OK, FiCheckIndex(h3, &st));
  EXPECT_EQ(FI_OK, FiReleaseHandle(stale));
  EXPECT_EQ(FI_OK, FiCloseIndex(h3));
}

// Pattern search against a plain filter: stored keys and patterns both
// hold wildcards; a small capacity makes the search resume several times.
TEST(FiPattern, AgreesWithFilterAcrossContinuations) {
  const int kKeys = 500;
  Area a(kKeys);
  FI_AREA* area = nullptr;
  ASSERT_EQ(FI_OK, FiInit(a.mem, "P", 2, 1, kKeys, 4, '*', '-', &area));
  std::mt19937 rng(99);
  const char alpha[] = "ab*c";
  std::vector<std::array<char, 4>> keys;
  std::set<std::string> seenKeys;
  while ((int)keys.size() < kKeys) {
    std::array<char, 4> k;
    for (char& c : k) c = alpha[rng() % 4];
    if (seenKeys.insert(std::string(k.data(), 4)).second) keys.push_back(k);
    if (seenKeys.size() == 256) break;  // all keys of the alphabet
  }
  FI_HANDLE* h = nullptr;
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 1, 0, keys.data(), 4, &h));
  for (auto& k : keys) ASSERT_EQ(FI_OK, FiInsert(h, k.data(), k.data(), nullptr));
  for (int t = 0; t < 200; ++t) {
    char pat[4];
    for (char& c : pat) c = alpha[rng() % 4];
    std::multiset<std::string> want, got;
    for (auto& k : keys) {
      bool m = true;
      for (int i = 0; i < 4; ++i) m = m && (k[i] == pat[i] || k[i] == '*' || pat[i] == '*');
      if (m) want.insert(std::string(k.data(), 4));
    }
    int cont = -1, positions[7];
    for (int round = 0; round < 1000; ++round) {
      int n = 0;
      int rc = FiSearchPattern(h, pat, 7, positions, &n, &cont);
      ASSERT_TRUE(rc == FI_OK || (rc == FI_ENOT_FOUND && n == 0));
      for (int i = 0; i < n; ++i) got.insert(std::string((char*)FiKeyOf(h, positions[i]), 4));
      if (cont == 0) break;
    }
    EXPECT_EQ(want, got) << std::string(pat, 4);
  }
}

// Prefix searches against a plain scan: stored keys are a prefix padded
// with wildcard2 ('-'); patterns end in one of the end bytes.
TEST(FiPrefix, AgreesWithScan) {
  const int kLen = 5;
  Area a(64);
  FI_AREA* area = nullptr;
  ASSERT_EQ(FI_OK, FiInit(a.mem, "PF", 2, 1, 64, kLen, '*', '-', &area));
  std::mt19937 rng(5);
  std::vector<std::array<unsigned char, kLen>> keys;
  std::set<std::string> have;
  for (int t = 0; t < 200 && keys.size() < 40; ++t) {
    std::array<unsigned char, kLen> k;
    int plen = (int)(rng() % (kLen + 1));
    for (int i = 0; i < kLen; ++i) k[i] = i < plen ? "xy"[rng() % 2] : '-';
    if (have.insert(std::string(k.begin(), k.end())).second) keys.push_back(k);
  }
  FI_HANDLE* h = nullptr;
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 1, 0, keys.data(), kLen, &h));
  for (auto& k : keys) ASSERT_EQ(FI_OK, FiInsert(h, k.data(), k.data(), nullptr));
  auto rule = [&](const unsigned char* k, const unsigned char* p, int n) {
    int end = n >= 0 && n < kLen ? n : kLen;
    int i = 0;
    while (i < end && k[i] == p[i]) ++i;
    if (i == end) return n < 0 || n >= kLen || k[n] == '-';
    return k[i] == '-' && (p[i] == ' ' || p[i] == '.');
  };
  for (int t = 0; t < 400; ++t) {
    unsigned char pat[kLen];
    int plen = (int)(rng() % (kLen + 1));
    for (int i = 0; i < kLen; ++i)
      pat[i] = i < plen ? "xy"[rng() % 2] : i == plen ? " ."[rng() % 2] : "xy. "[rng() % 4];
    for (int n : {-1, plen}) {
      bool want = false;
      for (auto& k : keys) want = want || rule(k.data(), pat, n);
      int pos = 0;
      int rc = n < 0 ? FiSearchPrefix(h, pat, ' ', '.', &pos) : FiSearchPrefixN(h, pat, n, ' ', '.', &pos);
      ASSERT_EQ(want ? FI_OK : FI_ENOT_FOUND, rc) << std::string((char*)pat, kLen) << " n=" << n;
      if (rc == FI_OK) {
        EXPECT_TRUE(rule((const unsigned char*)FiKeyOf(h, pos), pat, n));
      }
    }
  }
}

// Linear index: insert at the head, wildcard search, removal, exhaustion.
TEST(FiLinear, SearchRemoveAndExhaustion) {
  const int kKeys = 4;
  long size = FiLinGetSize(kKeys);
  std::vector<uint64_t> mem((size + 7) / 8);
  char keys[5][3] = {{'a', 'b', 'c'}, {'a', '*', 'd'}, {'x', 'y', 'z'}, {'q', 'q', 'q'}, {'e', 'e', 'e'}};
  FI_LIN_AREA* a = nullptr;
  EXPECT_EQ(FI_EINVAL, FiLinInit(reinterpret_cast<char*>(mem.data()) + 4, kKeys, 3, '*', '-', keys, &a));
  ASSERT_EQ(FI_OK, FiLinInit(mem.data(), kKeys, 3, '*', '-', keys, &a));
  int pos[5] = {};
  EXPECT_EQ(1, FiLinRemove(a, 0));  // empty list
  for (int i = 0; i < 4; ++i) ASSERT_EQ(FI_OK, FiLinInsert(a, keys[i], keys[i], &pos[i]));
  EXPECT_EQ(FI_ENO_SPACE, FiLinInsert(a, keys[4], keys[4], &pos[4]));
  struct Case {
    const char* probe;
    int found;  // index into keys, -1 none
  } cases[] = {{"abc", 0}, {"aXd", 1}, {"x*z", 2}, {"***", 3}, {"eee", -1}};
  for (const Case& c : cases) {
    int p = -1;
    int rc = FiLinSearch(a, c.probe, &p);
    if (c.found < 0) {
      EXPECT_EQ(FI_ENOT_FOUND, rc) << c.probe;
      EXPECT_EQ(0, p);
    } else {
      EXPECT_EQ(FI_OK, rc) << c.probe;
      EXPECT_EQ(pos[c.found], p) << c.probe;  // newest first for "***"
    }
  }
  ASSERT_EQ(FI_OK, FiLinRemove(a, pos[3]));
  int p = 0;
  EXPECT_EQ(FI_OK, FiLinSearch(a, "***", &p));
  EXPECT_EQ(pos[2], p);
  ASSERT_EQ(FI_OK, FiLinInsert(a, keys[4], keys[4], &pos[4]));
  EXPECT_EQ(FI_ENOT_OFFERED, FiLinSearchPattern(a, "abc", &p));
  EXPECT_EQ(-1, p);
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  FiDumpList(a, f);
  fclose(f);
  EXPECT_STREQ("#  0  eee\n#  1  xyz\n#  2  a*d\n#  3  abc\n", buf);
  free(buf);
  EXPECT_EQ(FI_OK, FiLinClose(a));
}

// An index of keys only: no data pointer, whatever the base, stores the
// data offset 0; tree and list alike, and the keys are found again.
TEST(FiKeysOnly, NoDataIsOffsetZero) {
  uint32_t keys[3] = {5, 9, 2};
  // A base near the keys and one 3 GiB below them (never read).
  char* bases[] = {reinterpret_cast<char*>(keys),
                   reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(keys) - (3UL << 30))};
  for (char* base : bases) {
    const bool near = base == reinterpret_cast<char*>(keys);
    Area a(8);
    FI_AREA* area = nullptr;
    ASSERT_EQ(FI_OK, FiInit(a.mem, "KEYS", 2, 1, 8, 4, '*', '-', &area));
    FI_HANDLE* h = nullptr;
    ASSERT_EQ(FI_OK, FiOpenIndex(area, 1, 0, base, 4, &h));
    alignas(8) static char linMem[4096];
    ASSERT_LE(FiLinGetSize(4), (long)sizeof linMem);
    FI_LIN_AREA* lin = nullptr;
    ASSERT_EQ(FI_OK, FiLinInit(linMem, 4, 4, '*', '-', base, &lin));
    for (uint32_t& k : keys) {
      int pos = 0, lpos = 0;
      EXPECT_EQ(near ? FI_OK : FI_EINVAL, FiInsert(h, &k, nullptr, &pos)) << k;
      EXPECT_EQ(near ? FI_OK : FI_EINVAL, FiLinInsert(lin, &k, nullptr, &lpos)) << k;
      if (!near) continue;
      int found = 0;
      EXPECT_EQ(FI_OK, FiSearch(h, &k, &found));
      EXPECT_EQ(pos, found);
      EXPECT_EQ(base, FiDataOf(h, pos));
      EXPECT_EQ(FI_OK, FiLinSearch(lin, &k, &found));
      EXPECT_EQ(lpos, found);
    }
    EXPECT_EQ(near ? 3 : 0, FiKeyCount(h));
    FI_STAT st;
    EXPECT_EQ(FI_OK, FiCheckIndex(h, &st));
    EXPECT_EQ(FI_OK, FiCloseIndex(h));
    EXPECT_EQ(FI_OK, FiLinClose(lin));
  }
}

// The check notices a broken link and counts the area's records.
TEST(FiCheck, StatisticsAndBrokenLink) {
  Area a(8);
  FI_AREA* area = nullptr;
  ASSERT_EQ(FI_OK, FiInit(a.mem, "C", 2, 1, 8, 4, '*', '-', &area));
  uint32_t keys[4] = {0x01010101, 0x02010101, 0x01020101, 0x01010201};
  FI_HANDLE* h = nullptr;
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 1, 0, keys, 4, &h));
  for (uint32_t& k : keys) ASSERT_EQ(FI_OK, FiInsert(h, &k, &k, nullptr));
  FI_STAT st;
  ASSERT_EQ(FI_OK, FiCheckIndex(h, &st));
  EXPECT_EQ(4, st.indexKeyNodes);
  EXPECT_EQ(3, st.indexInnerNodes);
  EXPECT_EQ(4, st.freeKeyNodes);
  EXPECT_EQ(5, st.freeInnerNodes);
  EXPECT_EQ(0, st.freeIndexRecords);
  EXPECT_EQ(3, st.maxDepth);
  int pos = 0;
  ASSERT_EQ(FI_OK, FiSearch(h, &keys[3], &pos));
  FiNodeAt(area, pos)->parent = 0;  // break one link
  EXPECT_EQ(FI_EINCONSISTENT, FiCheckIndex(h, &st));
}

TEST(FiDump, TreeLines) {
  Area a(8);
  FI_AREA* area = nullptr;
  ASSERT_EQ(FI_OK, FiInit(a.mem, "D", 2, 1, 8, 4, '*', '-', &area));
  char keys[2][4] = {{'a', 'b', 'c', 'd'}, {'a', 'b', 'x', 'd'}};
  FI_HANDLE* h = nullptr;
  ASSERT_EQ(FI_OK, FiOpenIndex(area, 1, 0, keys, 4, &h));
  FiInsert(h, keys[0], keys[0], nullptr);
  FiInsert(h, keys[1], keys[1], nullptr);
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  FiDumpTree(h, f);
  fclose(f);
  EXPECT_STREQ(" PT : 2 keys\n -> [2]\n     x> abxd\n     c> abcd\n", buf);
  free(buf);
}

// Indexes opened and closed at the same time in several threads (each its
// own area, handles from the process-wide records) never share a handle.
TEST(FiThreads, ConcurrentOpenAndClose) {
  const int kThreads = 8;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures]() {
      Area a(64);
      uint32_t keys[16];
      for (int i = 0; i < 16; ++i) keys[i] = (uint32_t)(t * 1000 + i);
      for (int round = 0; round < 300; ++round) {
        FI_AREA* area = nullptr;
        FI_HANDLE* h = nullptr;
        if (FiInit(a.mem, "T", 2, 1, 64, 4, '*', '-', &area) != FI_OK ||
            FiOpenIndex(area, 1, 0, keys, 4, &h) != FI_OK) {
          ++failures[t];
          continue;
        }
        for (uint32_t& k : keys) failures[t] += FiInsert(h, &k, &k, nullptr) != FI_OK;
        for (uint32_t& k : keys) failures[t] += FiSearch(h, &k, nullptr) != FI_OK;
        failures[t] += h->area != area || FiKeyCount(h) != 16;
        failures[t] += FiCloseIndex(h) != FI_OK;
        FiExit(area);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
}

// Record sizes near INT_MAX: the sizes follow the formulas in 64 bits, and a
// table whose stride or bucket count an int cannot hold is refused before
// anything is written into the caller's memory.
TEST(FtLimits, SizesAndRefusalsAtIntMax) {
  EXPECT_EQ(4294967352L, FtGetSize(nullptr, 2, INT_MAX - 3));
  EXPECT_EQ(2147483696L, FtGetSize(nullptr, 1, INT_MAX));
  EXPECT_EQ(4294967464L, FtHashGetSize(2, INT_MAX - 3));
  EXPECT_EQ(8L * ((long)INT_MAX + 1) + 56L * INT_MAX + 48, FtHashGetSize(INT_MAX, 1));

  alignas(8) char mem[64];
  const std::string zero(sizeof mem, '\0');
  struct Case {
    int count, recordSize, rc;
  } cases[] = {
      {2, INT_MAX - 3, FT_ETOO_LARGE},  // stride beyond an int
      {1, INT_MAX, FT_ETOO_LARGE},
      {1, INT_MAX - 7, FT_ETOO_LARGE},  // with its link bytes 2^31, beyond an int
      {1, -1, FT_EINVALID_COUNT},
      {3, -9, FT_EINVALID_COUNT},
      {INT_MAX, 4, FT_ETOO_LARGE},      // too many records; header written, no record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.recordSize));
    memset(mem, 0, sizeof mem);
    FT_TABLE* t = nullptr;
    EXPECT_EQ(c.rc, FtInit(mem, "X", 0, c.count, c.recordSize, &t));
    if (c.count == INT_MAX) {
      EXPECT_EQ(16, t->stride);
      EXPECT_EQ(zero.substr(FT_HEADER_LEN), std::string(mem + FT_HEADER_LEN, sizeof mem - FT_HEADER_LEN));
    } else {
      EXPECT_EQ(zero, std::string(mem, sizeof mem));
    }
  }
  // The largest stride an int holds, with a total beyond it: 2, header only.
  memset(mem, 0, sizeof mem);
  FT_TABLE* t = nullptr;
  EXPECT_EQ(FT_ETOO_LARGE, FtInit(mem, "X", 0, 1, INT_MAX - 15, &t));
  EXPECT_EQ(INT_MAX - 7, t->stride);
  EXPECT_EQ(zero.substr(FT_HEADER_LEN), std::string(mem + FT_HEADER_LEN, sizeof mem - FT_HEADER_LEN));

  struct HashCase {
    int count, keyLen, recordSize, rc;
  } hashCases[] = {
      {2, 4, INT_MAX - 3, FT_ETOO_LARGE},
      {2, 4, INT_MAX - 47, FT_ETOO_LARGE},  // with its 48 link bytes 2^31
      {INT_MAX, 4, 8, FT_ETOO_LARGE},       // count + 1 buckets
      {2, 4, -1, FT_EINVALID_COUNT},
      {2, -1, 8, FT_EINVALID_COUNT},
  };
  // A record removed twice: the second removal is refused and the table
  // goes on working.
  {
    alignas(8) static char hm[1024];
    ASSERT_LE(FtHashGetSize(3, 8), (long)sizeof hm);
    FT_HASH* h = nullptr;
    ASSERT_EQ(0, FtHashInit(hm, 3, 4, 8, &h));
    static const uint32_t k1 = 1, k2 = 2;
    void *d1 = nullptr, *d2 = nullptr;
    ASSERT_EQ(FT_HASH_INSERTED, FtHashInsert(h, &k1, &d1));
    ASSERT_EQ(FT_HASH_INSERTED, FtHashInsert(h, &k2, &d2));
    EXPECT_EQ(0, FtHashRemove(h, d1));
    EXPECT_EQ(FT_ENOT_PRESENT, FtHashRemove(h, d1));
    EXPECT_EQ(nullptr, FtHashFind(h, &k1));
    EXPECT_EQ(d2, FtHashFind(h, &k2));
    EXPECT_EQ(FT_HASH_INSERTED, FtHashInsert(h, &k1, &d1));
    EXPECT_EQ(d1, FtHashFind(h, &k1));
  }
  for (const HashCase& c : hashCases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.recordSize) + " key " +
                 std::to_string(c.keyLen));
    memset(mem, 0, sizeof mem);
    FT_HASH* h = nullptr;
    EXPECT_EQ(c.rc, FtHashInit(mem, c.count, c.keyLen, c.recordSize, &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(zero, std::string(mem, sizeof mem));
  }
}

}  // namespace
