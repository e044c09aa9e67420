/* LZH compressor: hash-chain LZ77 with lazy evaluation over a 16 KiB reach,
 * blocks with fixed or dynamic Huffman codes in the DEFLATE format of
 * RFC 1951, behind the 8-byte stream header and a short random prefix. */
#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>
#include "csstate.h"
#include "zorstr.h"

namespace {

const LzhLevel LzhLevelTable[10] = {
    {0, 0, 0, 0},    {4, 4, 16, 0},     {6, 8, 16, 0},     {8, 16, 32, 0},
    {8, 32, 64, 0},  {8, 64, 128, 0},   {8, 128, 256, 0},  {8, 128, 512, 0},
    {32, 258, 1024, 0}, {32, 258, 4096, 0},
};

const int LZH_END_BLOCK = 256;
const int LZH_LITERALS = 256;
const int LZH_LENGTH_CODES = 29;
const int LZH_REP_3_6 = 16;
const int LZH_REPZ_3_10 = 17;
const int LZH_REPZ_11_138 = 18;

constexpr uint8_t lzh_extra_lbits[LZH_LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t lzh_extra_dbits[LZH_D_CODES] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t lzh_extra_blbits[LZH_BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr uint8_t lzh_bl_order[LZH_BL_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

/* Code tables shared by every encoder: built once, read only afterwards. */
struct LzhStatic {
  LzhNode ltree[LZH_L_CODES + 2];
  LzhNode dtree[LZH_D_CODES];
  uint8_t dist_code[512];
  uint8_t length_code[LZH_MAX_MATCH - LZH_MIN_MATCH + 1];
  int base_length[LZH_LENGTH_CODES];
  int base_dist[LZH_D_CODES];
};

constexpr unsigned LzhReverseBits(unsigned code, int len) {
  unsigned res = 0;
  do {
    res |= code & 1;
    code >>= 1;
    res <<= 1;
  } while (--len > 0);
  return res >> 1;
}

/* Canonical codes (RFC 1951 3.2.2), stored bit-reversed over their length. */
constexpr void LzhGenCodes(LzhNode* tree, int max_code, const uint16_t* bl_count) {
  uint16_t next_code[LZH_MAX_BITS + 1] = {};
  unsigned code = 0;
  for (int bits = 1; bits <= LZH_MAX_BITS; bits++) {
    code = (code + bl_count[bits - 1]) << 1;
    next_code[bits] = static_cast<uint16_t>(code);
  }
  for (int n = 0; n <= max_code; n++) {
    int len = tree[n].dad;
    if (len == 0) continue;
    tree[n].freq = static_cast<uint16_t>(LzhReverseBits(next_code[len]++, len));
  }
}

constexpr LzhStatic BuildStatic() {
  LzhStatic t{};
  int length = 0;
  int code;
  for (code = 0; code < LZH_LENGTH_CODES - 1; code++) {
    t.base_length[code] = length;
    for (int n = 0; n < (1 << lzh_extra_lbits[code]); n++) t.length_code[length++] = static_cast<uint8_t>(code);
  }
  /* length 258 (index 255) has its own code, with no extra bits: its base
   * is itself so that the extra value is 0 */
  t.length_code[length - 1] = static_cast<uint8_t>(code);
  t.base_length[LZH_LENGTH_CODES - 1] = LZH_MAX_MATCH - LZH_MIN_MATCH;
  int dist = 0;
  for (code = 0; code < 16; code++) {
    t.base_dist[code] = dist;
    for (int n = 0; n < (1 << lzh_extra_dbits[code]); n++) t.dist_code[dist++] = static_cast<uint8_t>(code);
  }
  dist >>= 7;
  for (; code < LZH_D_CODES; code++) {
    t.base_dist[code] = dist << 7;
    for (int n = 0; n < (1 << (lzh_extra_dbits[code] - 7)); n++)
      t.dist_code[256 + dist++] = static_cast<uint8_t>(code);
  }
  uint16_t bl_count[LZH_MAX_BITS + 1] = {};
  int n = 0;
  while (n <= 143) t.ltree[n++].dad = 8, bl_count[8]++;
  while (n <= 255) t.ltree[n++].dad = 9, bl_count[9]++;
  while (n <= 279) t.ltree[n++].dad = 7, bl_count[7]++;
  while (n <= 287) t.ltree[n++].dad = 8, bl_count[8]++;
  LzhGenCodes(t.ltree, LZH_L_CODES + 1, bl_count);
  for (n = 0; n < LZH_D_CODES; n++) {
    t.dtree[n].dad = 5;
    t.dtree[n].freq = static_cast<uint16_t>(LzhReverseBits(static_cast<unsigned>(n), 5));
  }
  return t;
}

constexpr LzhStatic lzh_static = BuildStatic();

inline const LzhStatic& Static() { return lzh_static; }

inline unsigned LzhDistCode(const LzhStatic& t, unsigned dist) {
  /* one load from a chosen index, no branch on the distance */
  const unsigned far = 256 + (dist >> 7);
  return t.dist_code[dist < 256 ? dist : far];
}

/* ------------------------------------------------------------------ */
/* Output                                                              */

/* One byte to the caller's area while space is left, else to the overflow area. */
inline void LzhPutByte(LzhEncoder* s, unsigned b) {
  if (s->outpos < s->outsize)
    s->out[s->outpos++] = static_cast<uint8_t>(b);
  else
    s->ovf[s->ovf_len++] = static_cast<uint8_t>(b);
}

inline void LzhPut32(LzhEncoder* s, uint32_t v) {
  if (s->outpos + 4 <= s->outsize) {
    memcpy(s->out + s->outpos, &v, 4);
    s->outpos += 4;
  } else if (s->outpos >= s->outsize) {
    memcpy(s->ovf + s->ovf_len, &v, 4);
    s->ovf_len += 4;
  } else {
    for (int i = 0; i < 4; i++) LzhPutByte(s, (v >> (8 * i)) & 0xFF);
  }
}

/* Bits enter the buffer from the least significant end; whole bytes leave in
 * stream order. The buffer is wider than 16 bits for speed; at the end of
 * every emission it is brought back to the state a 16-bit writer would hold. */
inline void LzhSendBits(LzhEncoder* s, unsigned value, int length) {
  s->bi_buf |= static_cast<uint64_t>(value) << s->bi_valid;
  s->bi_valid += length;
  if (s->bi_valid >= 48) {
    LzhPut32(s, static_cast<uint32_t>(s->bi_buf));
    s->bi_buf >>= 32;
    s->bi_valid -= 32;
  }
}

/* Writes whole 16-bit units while more than 16 bits are held. */
void LzhSettleBits(LzhEncoder* s) {
  while (s->bi_valid > 16) {
    LzhPutByte(s, s->bi_buf & 0xFF);
    LzhPutByte(s, (s->bi_buf >> 8) & 0xFF);
    s->bi_buf >>= 16;
    s->bi_valid -= 16;
  }
}

void LzhWindup(LzhEncoder* s) {
  LzhSettleBits(s);
  if (s->bi_valid > 8) {
    LzhPutByte(s, s->bi_buf & 0xFF);
    LzhPutByte(s, (s->bi_buf >> 8) & 0xFF);
  } else if (s->bi_valid > 0) {
    LzhPutByte(s, s->bi_buf & 0xFF);
  }
  s->bi_buf = 0;
  s->bi_valid = 0;
}

/* ------------------------------------------------------------------ */
/* Trees                                                               */

void LzhInitBlock(LzhEncoder* s) {
  for (int n = 0; n < LZH_L_CODES; n++) s->dyn_ltree[n].freq = 0;
  for (int n = 0; n < LZH_D_CODES; n++) s->dyn_dtree[n].freq = 0;
  for (int n = 0; n < LZH_BL_CODES; n++) s->bl_tree[n].freq = 0;
  s->dyn_ltree[LZH_END_BLOCK].freq = 1;
  s->opt_len = 0;
  s->static_len = 0;
  s->last_lit = 0;
  s->last_dist = 0;
  memset(s->flag_buf, 0, sizeof s->flag_buf);
  s->tally_test = s->level > 2 ? 0x1000 : LZH_LIT_BUFSIZE - 1;
}

/* Heap order: node a comes before b when its frequency is lower, or equal
 * with a depth not above b's. A heap entry holds (frequency << 8 | depth)
 * << 10 | node, so that a comes before b when a <= (b | LZH_NODE_MASK):
 * the node numbers take no part. Behind the last entry of the heap sits an
 * entry that comes after every other, so that a node with one child needs
 * no test of the count. */
const uint64_t LZH_NODE_MASK = 0x3FF;
const uint64_t LZH_HEAP_END = ~static_cast<uint64_t>(0);

inline uint64_t LzhHeapEntry(unsigned freq, unsigned depth, unsigned node) {
  return (static_cast<uint64_t>(freq) << 8 | depth) << 10 | node;
}

/* Sifts the entry at k down: the right child is taken when it comes before
 * the left one (so a full tie takes the right child), and the entry stops
 * as soon as it comes before the child taken. */
void LzhDownHeap(uint64_t* heap, size_t len, size_t k) {
  const uint64_t v = heap[k];
  size_t j = k << 1;
  while (j <= len) {
    /* the child taken, chosen without a branch: the choice is a coin toss
     * too often for a prediction */
    const uint64_t l = heap[j];
    const uint64_t r = heap[j + 1];
    const uint64_t right = r <= (l | LZH_NODE_MASK);
    const uint64_t mask = 0 - right;
    const uint64_t x = (r & mask) | (l & ~mask);
    j += right;
    if (v <= (x | LZH_NODE_MASK)) break;
    heap[k] = x;
    k = j;
    j <<= 1;
  }
  heap[k] = v;
}

/* Code lengths from the tree walk, limited to the tree's maximum. */
void LzhGenBitlen(LzhEncoder* s, LzhTree* desc) {
  LzhNode* tree = desc->dyn;
  int max_code = desc->max_code;
  const LzhNode* stree = desc->fixed;
  const uint8_t* extra = desc->extra_bits;
  int base = desc->extra_base;
  int max_length = desc->max_length;
  int overflow = 0;
  int h;
  for (int bits = 0; bits <= LZH_MAX_BITS; bits++) s->bl_count[bits] = 0;
  tree[s->heap[s->heap_max]].dad = 0;
  for (h = s->heap_max + 1; h < LZH_HEAP_SIZE; h++) {
    int n = s->heap[h];
    int bits = tree[tree[n].dad].dad + 1;
    if (bits > max_length) bits = max_length, overflow++;
    tree[n].dad = static_cast<uint16_t>(bits);
    if (n > max_code) continue;
    s->bl_count[bits]++;
    int xbits = 0;
    if (extra && n >= base) xbits = extra[n - base];
    uint32_t f = tree[n].freq;
    s->opt_len += f * static_cast<uint32_t>(bits + xbits);
    if (stree) s->static_len += f * static_cast<uint32_t>(stree[n].dad + xbits);
  }
  if (overflow == 0) return;
  do {
    int bits = max_length - 1;
    while (s->bl_count[bits] == 0) bits--;
    s->bl_count[bits]--;
    s->bl_count[bits + 1] += 2;
    s->bl_count[max_length]--;
    overflow -= 2;
  } while (overflow > 0);
  h = LZH_HEAP_SIZE;
  for (int bits = max_length; bits != 0; bits--) {
    int n = s->bl_count[bits];
    while (n != 0) {
      int m = s->heap[--h];
      if (m > max_code) continue;
      if (tree[m].dad != static_cast<unsigned>(bits)) {
        s->opt_len += static_cast<uint32_t>((bits - static_cast<int>(tree[m].dad)) *
                                            static_cast<int>(tree[m].freq));
        tree[m].dad = static_cast<uint16_t>(bits);
      }
      n--;
    }
  }
}

void LzhBuildTree(LzhEncoder* s, LzhTree* desc) {
  LzhNode* tree = desc->dyn;
  const LzhNode* stree = desc->fixed;
  const int elems = desc->elems;
  uint64_t* heap = s->heap_keys;
  int max_code = -1;
  size_t len = 0;
  for (int n = 0; n < elems; n++) {
    if (tree[n].freq != 0) {
      heap[++len] = LzhHeapEntry(tree[n].freq, 0, static_cast<unsigned>(n));
      max_code = n;
    } else {
      tree[n].dad = 0;
    }
  }
  while (len < 2) {
    int node = max_code < 2 ? ++max_code : 0;
    heap[++len] = LzhHeapEntry(1, 0, static_cast<unsigned>(node));
    tree[node].freq = 1;
    s->opt_len--;
    if (stree) s->static_len -= stree[node].dad;
  }
  desc->max_code = max_code;
  heap[len + 1] = LZH_HEAP_END;
  for (size_t n = len / 2; n >= 1; n--) LzhDownHeap(heap, len, n);
  /* the list of nodes fills from the end of s->heap, least frequent last */
  int* list = s->heap;
  int h = LZH_HEAP_SIZE;
  unsigned node = static_cast<unsigned>(elems);
  do {
    const uint64_t n = heap[1];
    heap[1] = heap[len];
    heap[len--] = LZH_HEAP_END;
    LzhDownHeap(heap, len, 1);
    const uint64_t m = heap[1];
    const unsigned nn = static_cast<unsigned>(n & LZH_NODE_MASK);
    const unsigned mm = static_cast<unsigned>(m & LZH_NODE_MASK);
    list[--h] = static_cast<int>(nn);
    list[--h] = static_cast<int>(mm);
    const unsigned nd = (n >> 10) & 0xFF, md = (m >> 10) & 0xFF;
    const unsigned freq = static_cast<unsigned>((n >> 18) + (m >> 18)) & 0xFFFF;
    tree[nn].dad = tree[mm].dad = static_cast<uint16_t>(node);
    heap[1] = LzhHeapEntry(freq, ((nd >= md ? nd : md) + 1) & 0xFF, node);
    node++;
    LzhDownHeap(heap, len, 1);
  } while (len >= 2);
  list[--h] = static_cast<int>(heap[1] & LZH_NODE_MASK);
  s->heap_max = h;
  LzhGenBitlen(s, desc);
  LzhGenCodes(tree, max_code, s->bl_count);
}

/* Counts the run-length codes of a code-length sequence. */
void LzhScanTree(LzhEncoder* s, LzhNode* tree, int max_code) {
  int prevlen = -1;
  int nextlen = tree[0].dad;
  int count = 0;
  int max_count = 7;
  int min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  tree[max_code + 1].dad = 0xFFFF; /* guard */
  for (int n = 0; n <= max_code; n++) {
    int curlen = nextlen;
    nextlen = tree[n + 1].dad;
    if (++count < max_count && curlen == nextlen) continue;
    if (count < min_count) {
      s->bl_tree[curlen].freq = static_cast<uint16_t>(s->bl_tree[curlen].freq + count);
    } else if (curlen != 0) {
      if (curlen != prevlen) s->bl_tree[curlen].freq++;
      s->bl_tree[LZH_REP_3_6].freq++;
    } else if (count <= 10) {
      s->bl_tree[LZH_REPZ_3_10].freq++;
    } else {
      s->bl_tree[LZH_REPZ_11_138].freq++;
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0)
      max_count = 138, min_count = 3;
    else if (curlen == nextlen)
      max_count = 6, min_count = 3;
    else
      max_count = 7, min_count = 4;
  }
}

inline void LzhSendCode(LzhEncoder* s, int c, const LzhNode* tree) {
  LzhSendBits(s, tree[c].freq, tree[c].dad);
}

/* Sends a code-length sequence with the code-length code (guard set by the scan). */
void LzhSendTree(LzhEncoder* s, const LzhNode* tree, int max_code) {
  int prevlen = -1;
  int nextlen = tree[0].dad;
  int count = 0;
  int max_count = 7;
  int min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  for (int n = 0; n <= max_code; n++) {
    int curlen = nextlen;
    nextlen = tree[n + 1].dad;
    if (++count < max_count && curlen == nextlen) continue;
    if (count < min_count) {
      do LzhSendCode(s, curlen, s->bl_tree);
      while (--count != 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        LzhSendCode(s, curlen, s->bl_tree);
        count--;
      }
      LzhSendCode(s, LZH_REP_3_6, s->bl_tree);
      LzhSendBits(s, static_cast<unsigned>(count - 3), 2);
    } else if (count <= 10) {
      LzhSendCode(s, LZH_REPZ_3_10, s->bl_tree);
      LzhSendBits(s, static_cast<unsigned>(count - 3), 3);
    } else {
      LzhSendCode(s, LZH_REPZ_11_138, s->bl_tree);
      LzhSendBits(s, static_cast<unsigned>(count - 11), 7);
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0)
      max_count = 138, min_count = 3;
    else if (curlen == nextlen)
      max_count = 6, min_count = 3;
    else
      max_count = 7, min_count = 4;
  }
}

/* The symbols of a block through the state's writer, for areas that may
 * fill: every code of up to 48 bits goes in, then the buffer is brought back
 * to at most 16 bits, its bytes to the caller's area or the overflow area. */
struct LzhStateWriter {
  LzhEncoder* s;
  uint64_t buf;
  unsigned valid;
  void Settle() {
    if (valid >= 32) {
      LzhPut32(s, static_cast<uint32_t>(buf));
      buf >>= 32;
      valid -= 32;
    }
    if (valid > 16) {
      LzhPutByte(s, buf & 0xFF);
      LzhPutByte(s, (buf >> 8) & 0xFF);
      buf >>= 16;
      valid -= 16;
    }
  }
  void Put(uint64_t value, unsigned length) {
    buf |= value << valid;
    valid += length;
    Settle();
  }
  void Begin() {
    buf = s->bi_buf;
    valid = static_cast<unsigned>(s->bi_valid);
    while (valid > 16) Settle();
  }
  void End() {
    s->bi_buf = buf;
    s->bi_valid = static_cast<int>(valid);
  }
};

/* The symbols of a block straight into an area known to hold them all plus
 * 8 bytes: every code of up to 48 bits is followed by an 8-byte store, and
 * the whole 16-bit units beyond the last 1 to 16 bits leave, with no test of
 * the count. The buffer keeps at most 16 bits between codes, as the state's
 * writer does after settling, so that the block ends in the same state. */
struct LzhDirectWriter {
  LzhEncoder* s;
  uint8_t* dst;
  uint8_t* start;
  uint64_t buf;
  unsigned valid;
  void Put(uint64_t value, unsigned length) {
    buf |= value << valid;
    valid += length;
    memcpy(dst, &buf, 8);
    const unsigned units = (valid - 1) >> 4;
    dst += 2 * units;
    buf >>= 16 * units;
    valid -= 16 * units;
  }
  void Begin() {
    buf = s->bi_buf;
    valid = static_cast<unsigned>(s->bi_valid);
    while (valid > 16) {
      memcpy(dst, &buf, 2);
      dst += 2;
      buf >>= 16;
      valid -= 16;
    }
  }
  void End() {
    s->bi_buf = buf;
    s->bi_valid = static_cast<int>(valid);
  }
};

/* Codes of the block's matches with their extra bits: for every length
 * 3..258 the length code followed by the length's extra bits (value << 5 |
 * bit count); for every distance code the code less its base shifted over
 * the code's length, so that adding distance << length gives code and extra
 * bits in one. */
void LzhMatchCodes(LzhEncoder* s, const LzhNode* ltree, const LzhNode* dtree) {
  const LzhStatic& t = Static();
  /* codes the block does not use may hold anything (the guard of the
   * length scan among them): their entries are made with length 0 */
  auto length = [](const LzhNode& node) { return node.dad <= LZH_MAX_BITS ? static_cast<unsigned>(node.dad) : 0u; };
  for (unsigned code = 0; code < LZH_LENGTH_CODES; code++) {
    const LzhNode& node = ltree[code + LZH_LITERALS + 1];
    const unsigned len = length(node);
    const unsigned first = static_cast<unsigned>(t.base_length[code]);
    const unsigned bits = len + lzh_extra_lbits[code];
    const unsigned last = code == LZH_LENGTH_CODES - 1 ? first : first + (1u << lzh_extra_lbits[code]) - 1;
    for (unsigned lc = first; lc <= last; lc++) s->len_codes[lc] = (node.freq | (lc - first) << len) << 5 | bits;
  }
  for (unsigned code = 0; code < LZH_D_CODES; code++) {
    const LzhNode& node = dtree[code];
    const unsigned len = length(node);
    s->dist_codes[code].code = node.freq - (static_cast<unsigned>(t.base_dist[code]) << len);
    s->dist_codes[code].shift = static_cast<uint8_t>(len);
    s->dist_codes[code].bits = static_cast<uint8_t>(len + lzh_extra_dbits[code]);
  }
}

template <class W>
void LzhSendSymbols(LzhEncoder* s, W& writer, const LzhNode* ltree, const LzhNode* dtree) {
  LzhMatchCodes(s, ltree, dtree);
  /* the writer and the tables in locals: stores into the area cannot
   * reach them */
  W w = writer;
  const unsigned last_lit = s->last_lit;
  const uint8_t* l_buf = s->l_buf;
  const uint16_t* d_buf = s->d_buf;
  const uint8_t* dc_buf = s->dc_buf;
  s->d_buf[s->last_dist] = 0;
  s->dc_buf[s->last_dist] = 0;
  const uint8_t* flag_buf = s->flag_buf;
  const uint32_t* len_codes = s->len_codes;
  const LzhDistCodes* dist_codes = s->dist_codes;
  const uint8_t* lp = l_buf;
  const uint8_t* const lend = l_buf + last_lit;
  const uint8_t* fp = flag_buf;
  while (lp < lend) {
    unsigned flag = *fp++;
    if (flag == 0 && lend - lp >= 8) {
      /* A group of eight literals: three codes of at most 15 bits go in
       * at a time. */
      const LzhNode& a = ltree[lp[0]];
      const LzhNode& b = ltree[lp[1]];
      const LzhNode& c = ltree[lp[2]];
      w.Put(a.freq | static_cast<uint64_t>(b.freq) << a.dad | static_cast<uint64_t>(c.freq) << (a.dad + b.dad),
            static_cast<unsigned>(a.dad + b.dad + c.dad));
      const LzhNode& d = ltree[lp[3]];
      const LzhNode& e = ltree[lp[4]];
      const LzhNode& f = ltree[lp[5]];
      w.Put(d.freq | static_cast<uint64_t>(e.freq) << d.dad | static_cast<uint64_t>(f.freq) << (d.dad + e.dad),
            static_cast<unsigned>(d.dad + e.dad + f.dad));
      const LzhNode& g = ltree[lp[6]];
      const LzhNode& h = ltree[lp[7]];
      w.Put(g.freq | static_cast<uint64_t>(h.freq) << g.dad, static_cast<unsigned>(g.dad + h.dad));
      lp += 8;
      continue;
    }
    /* Literals and matches mixed: both codes are made and one is taken,
     * with no branch on which (its outcome follows the data). The distance
     * read at a literal is the next match's, or the 0 behind the last. */
    const uint8_t* const gend = lend - lp > 8 ? lp + 8 : lend;
    for (; lp < gend; lp++, flag >>= 1) {
      const unsigned lc = *lp;
      const uint32_t le = len_codes[lc];
      const unsigned dist = *d_buf;
      const LzhDistCodes& de = dist_codes[*dc_buf];
      const uint64_t dv = static_cast<uint32_t>(de.code + (dist << de.shift));
      const uint64_t mv = le >> 5 | dv << (le & 31);
      const unsigned mn = (le & 31) + de.bits;
      const uint64_t is_match = flag & 1;
      const uint64_t mask = 0 - is_match;
      w.Put((mv & mask) | (ltree[lc].freq & ~mask), static_cast<unsigned>((mn & mask) | (ltree[lc].dad & ~mask)));
      d_buf += is_match;
      dc_buf += is_match;
    }
  }
  w.Put(ltree[LZH_END_BLOCK].freq, ltree[LZH_END_BLOCK].dad);
  writer = w;
}

/* bits: the block's estimate for the chosen codes, never below what its
 * symbols take (it counts every symbol's code and extra bits, and for
 * dynamic codes the header besides). */
void LzhCompressBlock(LzhEncoder* s, const LzhNode* ltree, const LzhNode* dtree, uint32_t bits) {
  /* the held bits, the symbols, a byte for the rounding and the store's slack */
  const size_t need = (static_cast<size_t>(s->bi_valid) + bits) / 8 + 1 + 8;
  const size_t room = s->outpos < s->outsize ? static_cast<size_t>(s->outsize - s->outpos) : 0;
  if (room >= need) {
    LzhDirectWriter w{s, s->out + s->outpos, s->out + s->outpos, 0, 0};
    w.Begin();
    LzhSendSymbols(s, w, ltree, dtree);
    w.End();
    s->outpos += static_cast<int>(w.dst - w.start);
  } else if (static_cast<size_t>(LZH_OVERFLOW - s->ovf_len) >= need && (room == 0 || s->ovf_len == 0)) {
    /* The block goes behind the bytes waiting in the overflow area; when
     * the caller's area still has room (nothing waits then), the block's
     * first bytes move there. */
    uint8_t* const start = s->ovf + s->ovf_len;
    LzhDirectWriter w{s, start, start, 0, 0};
    w.Begin();
    LzhSendSymbols(s, w, ltree, dtree);
    w.End();
    size_t made = static_cast<size_t>(w.dst - start);
    if (room != 0) {
      const size_t head = made < room ? made : room;
      memcpy(s->out + s->outpos, start, head);
      s->outpos += static_cast<int>(head);
      made -= head;
      memmove(start, start + head, made);
    }
    s->ovf_len += static_cast<int>(made);
  } else {
    LzhStateWriter w{s, 0, 0};
    w.Begin();
    LzhSendSymbols(s, w, ltree, dtree);
    w.End();
  }
}

void LzhFlushBlock(LzhEncoder* s, int last) {
  const LzhStatic& t = Static();
  LzhBuildTree(s, &s->l_desc);
  LzhBuildTree(s, &s->d_desc);
  LzhScanTree(s, s->dyn_ltree, s->l_desc.max_code);
  LzhScanTree(s, s->dyn_dtree, s->d_desc.max_code);
  LzhBuildTree(s, &s->bl_desc);
  int max_blindex;
  for (max_blindex = LZH_BL_CODES - 1; max_blindex >= 3; max_blindex--)
    if (s->bl_tree[lzh_bl_order[max_blindex]].dad != 0) break;
  s->opt_len += 3 * static_cast<uint32_t>(max_blindex + 1) + 5 + 5 + 4;
  uint32_t opt_lenb = (s->opt_len + 3 + 7) >> 3;
  uint32_t static_lenb = (s->static_len + 3 + 7) >> 3;
  if (opt_lenb < static_lenb) {
    int lcodes = s->l_desc.max_code + 1;
    int dcodes = s->d_desc.max_code + 1;
    LzhSendBits(s, static_cast<unsigned>(4 + last), 3);
    LzhSendBits(s, static_cast<unsigned>(lcodes - 257), 5);
    LzhSendBits(s, static_cast<unsigned>(dcodes - 1), 5);
    LzhSendBits(s, static_cast<unsigned>(max_blindex + 1 - 4), 4);
    for (int rank = 0; rank <= max_blindex; rank++)
      LzhSendBits(s, s->bl_tree[lzh_bl_order[rank]].dad, 3);
    LzhSendTree(s, s->dyn_ltree, lcodes - 1);
    LzhSendTree(s, s->dyn_dtree, dcodes - 1);
    LzhCompressBlock(s, s->dyn_ltree, s->dyn_dtree, s->opt_len);
  } else {
    LzhSendBits(s, static_cast<unsigned>(2 + last), 3);
    LzhCompressBlock(s, t.ltree, t.dtree, s->static_len);
  }
  LzhInitBlock(s);
  if (last) {
    LzhWindup(s);
    LzhPutByte(s, 0x00);
    s->final_sent = 1;
  } else {
    LzhSettleBits(s);
  }
}

/* The entry count reached the block's next test: true when the block should
 * end. The block is full at 16 383 entries (the matches, never more than the
 * entries, cannot reach 16 384); above level 2 every 4 096 entries also test
 * whether the matches are few and the symbols take less than half the input
 * that they cover. */
bool LzhTallyTest(LzhEncoder* s, unsigned pos) {
  const unsigned n = s->last_lit;
  if (n >= LZH_LIT_BUFSIZE - 1) return true;
  s->tally_test = n + 0x1000 < LZH_LIT_BUFSIZE - 1 ? n + 0x1000 : LZH_LIT_BUFSIZE - 1;
  uint64_t out_length = static_cast<uint64_t>(n) * 8;
  uint64_t in_length = static_cast<uint64_t>(static_cast<long>(pos) - s->block_start);
  for (int dcode = 0; dcode < LZH_D_CODES; dcode++)
    out_length += static_cast<uint64_t>(s->dyn_dtree[dcode].freq) * (5u + lzh_extra_dbits[dcode]);
  out_length >>= 3;
  return s->last_dist < n / 2 && out_length < in_length / 2;
}

/* Records a literal (dist 0) or a match; true when the block should end.
 * Only matches set their flag bit: the block starts with the flags clear. */
inline bool LzhTally(LzhEncoder* s, unsigned pos, unsigned dist, unsigned lc) {
  const LzhStatic& t = Static();
  const unsigned n = s->last_lit;
  s->l_buf[n] = static_cast<uint8_t>(lc);
  if (dist == 0) {
    s->dyn_ltree[lc].freq++;
  } else {
    dist--;
    s->dyn_ltree[t.length_code[lc] + LZH_LITERALS + 1].freq++;
    const unsigned dcode = LzhDistCode(t, dist);
    s->dyn_dtree[dcode].freq++;
    s->dc_buf[s->last_dist] = static_cast<uint8_t>(dcode);
    s->d_buf[s->last_dist++] = static_cast<uint16_t>(dist);
    s->flag_buf[n >> 3] = static_cast<uint8_t>(s->flag_buf[n >> 3] | 1u << (n & 7));
  }
  s->last_lit = n + 1;
  if (n + 1 < s->tally_test) return false;
  return LzhTallyTest(s, pos);
}

/* ------------------------------------------------------------------ */
/* Window and matcher                                                  */

static_assert(sizeof(LzhHead) == 4, "a hash head is read as one 32-bit lane, position low");

void LzhFillWindow(LzhEncoder* s) {
  s->need_input = 0;
  unsigned more = LZH_WINDOW - s->lookahead - s->strstart;
  if (more == 0) {
    memcpy_sR(s->window, LZH_WSIZE, s->window + LZH_WSIZE, LZH_WSIZE);
    s->match_start -= LZH_WSIZE;
    s->strstart -= LZH_WSIZE;
    s->block_start -= LZH_WSIZE;
    /* Positions below the half become 0 (a head then loses its digests
     * too), the others lose the half, and the links of the upper half move
     * down with their bytes: 4 heads or 8 links a step. */
    const __m128i half_pos = _mm_set1_epi32(LZH_WSIZE);
    const __m128i pos_high = _mm_set1_epi32(0xFFFF & ~(LZH_WSIZE - 1));
    for (unsigned n = 0; n < LZH_HASH_SIZE; n += 4) {
      __m128i* e = reinterpret_cast<__m128i*>(s->head + n);
      const __m128i v = _mm_loadu_si128(e);
      const __m128i gone = _mm_cmpeq_epi32(_mm_and_si128(v, pos_high), _mm_setzero_si128());
      _mm_storeu_si128(e, _mm_andnot_si128(gone, _mm_sub_epi32(v, half_pos)));
    }
    const __m128i half = _mm_set1_epi16(LZH_WSIZE);
    for (unsigned n = 0; n < LZH_WSIZE; n += 8) {
      const __m128i* from = reinterpret_cast<const __m128i*>(s->prev + LZH_WSIZE + n);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(s->prev + n), _mm_subs_epu16(_mm_loadu_si128(from), half));
    }
    more = LZH_WSIZE;
  }
  if (s->consumed + s->in_used >= s->total) {
    /* The matcher may look past the end of the data: bytes this stream
     * never filled read as zeros. */
    s->eofile = 1;
    unsigned end = s->strstart + s->lookahead;
    if (end < s->high) end = s->high;
    memset(s->window + end, 0, sizeof s->window - end < LZH_MAX_MATCH + 8 ? sizeof s->window - end
                                                                           : LZH_MAX_MATCH + 8);
    return;
  }
  if (s->in_used >= s->in_avail) {
    s->need_input = 1;
    return;
  }
  unsigned n = static_cast<unsigned>(s->in_avail - s->in_used);
  if (n > more) n = more;
  memcpy(s->window + s->strstart + s->lookahead, s->in + s->in_used, n);
  s->in_used += static_cast<int>(n);
  s->lookahead += n;
  if (s->strstart + s->lookahead > s->high) s->high = s->strstart + s->lookahead;
}

inline uint32_t LzhLoad32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline uint16_t LzhLoad16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

/* Length of the common prefix of a and b, at most 258, compared 16 bytes
 * a step (SSE2, which every x86-64 processor has). */
inline unsigned LzhMatchLen(const uint8_t* a, const uint8_t* b) {
  for (unsigned len = 0; len < 256; len += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + len));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + len));
    const unsigned differ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
    if (differ) return len + static_cast<unsigned>(__builtin_ctz(differ));
  }
  if (a[256] != b[256]) return 256;
  if (a[257] != b[257]) return 257;
  return LZH_MAX_MATCH;
}

/* Longest match at position pos along the hash chain starting at cur_match;
 * a candidate counts only when it is longer than the best so far, so that
 * equal lengths keep the nearer one. Bytes 0 and 1 of a candidate are
 * compared too. Kept out of line: inlined, it and the main loop compete
 * for registers and both keep their values on the stack. */
__attribute__((noinline))
unsigned LzhLongestMatch(const LzhEncoder* s, unsigned pos, unsigned cur_match, unsigned best_len,
                         unsigned* match_start) {
  unsigned chain_length = s->cfg.max_chain;
  const uint8_t* window = s->window;
  const uint8_t* scan = window + pos;
  unsigned limit = pos > LZH_MAX_DIST ? pos - LZH_MAX_DIST : 0;
  if (best_len >= s->cfg.good_length) chain_length >>= 2;
  const uint16_t* prev = s->prev;
  /* A candidate can only be longer than best_len when its bytes 0 to
   * best_len all equal ours: test the ends of that range first. */
  if (best_len < 3) {
    const uint16_t scan_end = LzhLoad16(scan + best_len - 1);
    const uint16_t scan_start = LzhLoad16(scan);
    do {
      const uint8_t* match = window + cur_match;
      if (LzhLoad16(match + best_len - 1) != scan_end || LzhLoad16(match) != scan_start) continue;
      unsigned len = LzhMatchLen(scan, match);
      if (len > best_len) {
        *match_start = cur_match;
        best_len = len;
        break;
      }
    } while ((cur_match = prev[cur_match]) > limit && --chain_length != 0);
    if (best_len < 3 || best_len >= LZH_MAX_MATCH) return best_len;
    if ((cur_match = prev[cur_match]) <= limit || --chain_length == 0) return best_len;
  }
  uint32_t scan_end = LzhLoad32(scan + best_len - 3);
  const uint32_t scan_start = LzhLoad32(scan);
  do {
    const uint8_t* match = window + cur_match;
    if (LzhLoad32(match + best_len - 3) != scan_end || LzhLoad32(match) != scan_start) continue;
    unsigned len = LzhMatchLen(scan, match);
    if (len > best_len) {
      *match_start = cur_match;
      best_len = len;
      if (len >= LZH_MAX_MATCH) break;
      scan_end = LzhLoad32(scan + best_len - 3);
    }
  } while ((cur_match = prev[cur_match]) > limit && --chain_length != 0);
  return best_len;
}


/* The digest bit of the 3-byte value at p: 4 bits of a product of the
 * value, so that values sharing a hash mostly differ in it. From a table,
 * which is cheaper than a variable shift. */
constexpr uint16_t lzh_digest_bit[16] = {0x1,   0x2,   0x4,   0x8,   0x10,   0x20,   0x40,   0x80,
                                         0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000};

inline unsigned LzhDigestBit(const uint8_t* p) {
  return lzh_digest_bit[((LzhLoad32(p) << 8) * 0x9E3779B1u) >> 28];
}

/* Fills while the lookahead is short; seeds the hash once two bytes are in.
 * False when the call must stop for more input. */
bool LzhFillLookahead(LzhEncoder* s) {
  while (s->lookahead < LZH_MIN_LOOKAHEAD && !s->eofile) {
    LzhFillWindow(s);
    if (s->first_fill && (s->lookahead >= 2 || s->eofile)) {
      s->ins_h = ((static_cast<unsigned>(s->window[0]) << LZH_HASH_SHIFT) ^ s->window[1]) & LZH_HASH_MASK;
      s->first_fill = 0;
    }
    if (s->need_input) return false;
  }
  return true;
}

/* The main loop of lazy evaluation; returns when the call must stop. The
 * hot fields live in locals and go back to the state around every call that
 * reads them there. */
void LzhDeflate(LzhEncoder* s) {
  if (s->final_sent) return;
  if (!LzhFillLookahead(s)) return;
  const unsigned max_lazy = s->cfg.max_lazy;
  uint8_t* const window = s->window;
  LzhHead* const head = s->head;
  uint16_t* const prev = s->prev;
  unsigned strstart = s->strstart;
  unsigned lookahead = s->lookahead;
  unsigned match_length = s->match_length;
  unsigned prev_length = s->prev_length;
  unsigned match_start = s->match_start;
  unsigned ins_h = s->ins_h;
  int match_available = s->match_available;
  auto save = [&] {
    s->strstart = strstart;
    s->lookahead = lookahead;
    s->match_length = match_length;
    s->prev_length = prev_length;
    s->match_start = match_start;
    s->ins_h = ins_h;
    s->match_available = match_available;
  };
  auto load = [&] {
    strstart = s->strstart;
    lookahead = s->lookahead;
    match_start = s->match_start;
    ins_h = s->ins_h;
  };
  /* Inserts pos, adding its digest to the head's set; returns the head's
   * position before and sets `digests` to the set before. */
  auto insert = [&](unsigned pos, unsigned& digests) {
    ins_h = ((ins_h << LZH_HASH_SHIFT) ^ window[pos + 2]) & LZH_HASH_MASK;
    LzhHead& e = head[ins_h];
    const unsigned h = e.pos;
    prev[pos] = static_cast<uint16_t>(h);
    e.pos = static_cast<uint16_t>(pos);
    digests = e.digests;
    e.digests = static_cast<uint16_t>(digests | LzhDigestBit(window + pos));
    return h;
  };
  while (lookahead != 0) {
    const unsigned p = strstart;
    unsigned digests;
    const unsigned hash_head = insert(p, digests);
    prev_length = match_length;
    unsigned prev_match = match_start;
    match_length = LZH_MIN_MATCH - 1;
    /* A candidate can only be longer than the previous length (2 or more,
     * as the lookahead ends the loop before it could cut that below 2)
     * when its first 3 bytes equal ours: without our digest in the head's
     * set no position of the chain within reach has them, and the search
     * would find nothing. */
    if ((digests & LzhDigestBit(window + p)) != 0 && hash_head != 0 && prev_length < max_lazy &&
        p - hash_head <= LZH_MAX_DIST) {
      match_length = LzhLongestMatch(s, p, hash_head, prev_length, &match_start);
      if (match_length > lookahead) match_length = lookahead;
      if (match_length == LZH_MIN_MATCH && p - match_start > LZH_TOO_FAR)
        match_length = LZH_MIN_MATCH - 1;
    }
    bool emitted = false;
    if (prev_length >= LZH_MIN_MATCH && match_length <= prev_length) {
      bool flush = LzhTally(s, p, p - 1 - prev_match, prev_length - LZH_MIN_MATCH);
      lookahead -= prev_length - 1;
      const unsigned end = p + prev_length - 2;
      unsigned unused;
      for (unsigned q = p + 1; q <= end; q++) insert(q, unused);
      strstart = end;
      match_available = 0;
      match_length = LZH_MIN_MATCH - 1;
      if (flush) {
        save();
        LzhFlushBlock(s, 0);
        s->block_start = static_cast<long>(strstart);
        emitted = true;
      }
      strstart++;
    } else if (match_available) {
      bool flush = LzhTally(s, p, 0, window[p - 1]);
      lookahead--;
      if (flush) {
        save();
        LzhFlushBlock(s, 0);
        s->block_start = static_cast<long>(p);
        emitted = true;
      }
      strstart++;
    } else {
      match_available = 1;
      lookahead--;
      strstart++;
    }
    if (emitted && s->ovf_len > 0) {
      save();
      return;
    }
    if (lookahead < LZH_MIN_LOOKAHEAD && !s->eofile) {
      save();
      if (!LzhFillLookahead(s)) return;
      load();
    }
  }
  save();
  if (s->match_available) {
    LzhTally(s, s->strstart, 0, s->window[s->strstart - 1]);
    s->match_available = 0;
  }
  LzhFlushBlock(s, s->eofile && s->ovf_len == 0);
}

void LzhStartStream(LzhEncoder* s, int total, int level) {
  s->total = total;
  s->consumed = 0;
  s->level = level;
  s->cfg = LzhLevelTable[level];
  s->l_desc = LzhTree{s->dyn_ltree, Static().ltree, lzh_extra_lbits, LZH_LITERALS + 1,
                      LZH_L_CODES, LZH_MAX_BITS, 0};
  s->d_desc = LzhTree{s->dyn_dtree, Static().dtree, lzh_extra_dbits, 0, LZH_D_CODES,
                      LZH_MAX_BITS, 0};
  s->bl_desc = LzhTree{s->bl_tree, nullptr, lzh_extra_blbits, 0, LZH_BL_CODES,
                       LZH_MAX_BL_BITS, 0};
  LzhInitBlock(s);
  memset(s->head, 0, sizeof s->head);
  memset(s->window + LZH_WINDOW, 0, sizeof s->window - LZH_WINDOW);
  s->high = 0;
  s->strstart = 0;
  s->block_start = 0;
  s->lookahead = 0;
  s->match_start = 0;
  s->prev_length = 0;
  s->match_length = LZH_MIN_MATCH - 1;
  s->match_available = 0;
  s->eofile = 0;
  s->need_input = 0;
  s->first_fill = 1;
  s->final_sent = 0;
  s->ins_h = 0;
  s->bi_buf = 0;
  s->bi_valid = 0;
  s->ovf_len = 0;
  s->ovf_pos = 0;
}

}  // namespace

void LzhTreeBuild(LzhEncoder* s, LzhTree* desc) { LzhBuildTree(s, desc); }

int LzhCompress(CsState* cs, int total, const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outsize,
                CsOption option, int* bytes_read, int* bytes_written) {
  LzhEncoder* s = &cs->m.enc;
  *bytes_read = 0;
  *bytes_written = 0;
  if (outsize < 0 || (outsize > 0 && !out)) return CS_E_OUTBUFFER_SMALL;
  if (inlen < 0 || (inlen > 0 && !in)) return CS_E_IN_BUFFER_LEN;
  s->out = out;
  s->outsize = outsize;
  s->outpos = 0;
  if (option & CS_O_NEW_STREAM) {
    if (outsize < CS_HEAD_SIZE) return CS_E_OUTBUFFER_SMALL;
    if (total < 0) return CS_E_MEM_ORGLEN;
    int level = (option >= 16 && option <= 159) ? option >> 4 : 2;
    CsSetHeader(out, total,
                (CS_VERSION << 4) | CS_ALGORITHM_LZH | ((option & CS_O_SEGCRC) ? CS_ALGORITHM_SEGCRC : 0),
                level);
    LzhStartStream(s, total, level);
    s->outpos = CS_HEAD_SIZE;
    if (CsDebugFlags != 0) {
      LzhSendBits(s, 0, 2);
    } else {
      unsigned n = static_cast<unsigned>(rand()) & 3;
      LzhSendBits(s, n, 2);
      if (n != 0) LzhSendBits(s, static_cast<unsigned>(rand()) & ((1u << n) - 1), static_cast<int>(n));
    }
    if (outsize == CS_HEAD_SIZE) {
      *bytes_written = CS_HEAD_SIZE;
      return CS_END_OUTBUFFER;
    }
  } else if (s->ovf_len > 0) {
    int n = s->ovf_len;
    if (n >= outsize) {
      if (outsize > 0) memcpy(out, s->ovf + s->ovf_pos, static_cast<size_t>(outsize));
      s->ovf_pos += outsize;
      s->ovf_len -= outsize;
      *bytes_written = outsize;
      return CS_END_OUTBUFFER;
    }
    memcpy(out, s->ovf + s->ovf_pos, static_cast<size_t>(n));
    s->outpos = n;
  }
  s->ovf_len = 0;
  s->ovf_pos = 0;
  s->in = in;
  s->in_used = 0;
  s->in_avail = inlen < s->total - s->consumed ? inlen : s->total - s->consumed;

  LzhDeflate(s);

  *bytes_read = s->in_used;
  *bytes_written = s->outpos;
  s->consumed += s->in_used;
  s->in = nullptr;
  s->out = nullptr;
  if (s->ovf_len > 0) return CS_END_OUTBUFFER;
  return s->consumed < s->total ? CS_END_INBUFFER : CS_END_OF_STREAM;
}
