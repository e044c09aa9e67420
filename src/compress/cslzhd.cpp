/* LZH decompressor: a resumable decoder of the random prefix and of DEFLATE
 * blocks (RFC 1951) with fixed and dynamic Huffman codes. Output is staged
 * in a 16 KiB window and delivered in whole windows. */
#include <string.h>
#include <atomic>
#include "csstate.h"

namespace {

/* Base values and extra bits of the length codes 257..287 (286 and 287 are
 * invalid) and of the distance codes 0..29. */
const uint16_t lzh_cplens[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t lzh_cplext[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t lzh_cpdist[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                 33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t lzh_cpdext[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t lzh_border[LZH_BL_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

const uint8_t OP_LITERAL = 16;
const uint8_t OP_END = 15;
const uint8_t OP_LINK = 17;   /* 17..31: link to a sub-table of op - 16 bits */
const uint8_t OP_INVALID = 99;
const uint8_t OP_MAX_EXTRA = 13;

enum LzhDecState {
  S_HEADER = 0,
  S_FLUSH_LIT = 1,
  S_FLUSH_COPY = 2,
  S_LAST = 3,
  S_TYPE = 4,
  S_NL = 5,
  S_ND = 6,
  S_NB = 7,
  S_CLEN = 8,
  S_CODE = 9,
  S_REP16 = 10,
  S_REP17 = 11,
  S_REP18 = 12,
  S_LEN = 20,
  S_LENSUB = 21,
  S_LENEXT = 22,
  S_DIST = 23,
  S_DISTSUB = 24,
  S_DISTEXT = 25,
  S_DONE = 30,   /* the block marked last is delivered */
  S_ENDING = 31, /* final flush pending after the block marked last */
  S_FAILED = 40, /* an error ended the stream */
};

/* Result of the fast loop when it stopped for want of input bytes. */
const int LZH_GO_ON = 1000;

const unsigned LZH_ROOT_LEN = 9;
const unsigned LZH_ROOT_DIST = 6;
const unsigned LZH_ROOT_CLEN = 7;

/* Where tables are taken from: a decoder's pool, or the store of the
 * fixed-code tables. */
struct LzhPool {
  LzhEntry* base;
  unsigned* used;
  unsigned cap;
};

/* Takes a table of 2^width entries (and its link entry) from the pool and
 * marks its first `invalid` entries invalid. Only an incomplete code needs
 * them marked: a complete code overwrites every entry of its tables. */
LzhEntry* LzhAllocTable(const LzhPool& p, unsigned width, unsigned invalid) {
  unsigned size = 1u << width;
  if (*p.used + size + 1 > p.cap) return nullptr;
  LzhEntry* t = p.base + *p.used;
  *p.used += size + 1;
  const LzhEntry bad = {OP_INVALID, static_cast<uint8_t>(width), 0};
  for (unsigned i = 0; i < invalid; i++) t[i] = bad;
  return t;
}

/* Entry of value v without its width: values below `simple` are literals
 * (256: end of block), the others take base and extra bits from the tables. */
inline LzhEntry LzhSymbolEntry(unsigned v, unsigned simple, const uint16_t* base,
                               const uint8_t* extra) {
  LzhEntry e;
  e.bits = 0;
  if (v < simple) {
    e.op = v == 256 ? OP_END : OP_LITERAL;
    e.val = static_cast<uint16_t>(v);
  } else {
    e.op = extra[v - simple];
    e.val = base[v - simple];
  }
  return e;
}

/* The next canonical code after huff in a table of codes of len bits
 * (ones = 2^len - 1), held bit-reversed (the first bit of the code in bit
 * 0): the highest clear bit below len is set and the bits above it cleared.
 * After the code of all ones, the last code of a complete code, the result
 * is of no use and not used. */
inline unsigned LzhNextCode(unsigned huff, unsigned ones) {
  unsigned top = 1u << (31 - __builtin_clz((huff ^ ones) | 1));
  return (huff & (top - 1)) | top;
}

/* Builds a table from lengths already counted and symbols already sorted:
 * count[len] symbols of length len (count[0] the unused ones, lengths at
 * most 16, all n of the alphabet counted), listed in ascending order at
 * syms[len]; tmpl gives the entry of every value. count is used up. */
int LzhBuildSorted(const LzhPool& p, unsigned n, unsigned* count, const uint16_t* const* syms,
                   const LzhEntry* tmpl, const LzhEntry** table, unsigned* width) {
  *table = nullptr;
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
    if (left < 0) return CS_E_BAD_HUF_TREE; /* over-subscribed */
  }
  const bool incomplete = left > 0;

  /* The root table is filled the short way: the codes no longer than the
   * root width are written in order of length into a table only as wide as
   * the current length, at their bit-reversed code; going one bit longer
   * copies the table onto its upper half, which repeats every entry for the
   * new bit. */
  LzhEntry* tab = LzhAllocTable(p, root, incomplete ? 1u << min : 0);
  if (!tab) return CS_E_NO_STACKMEM;
  unsigned huff = 0;
  unsigned len = min;
  unsigned size = 1u << min;
  for (;;) {
    const uint16_t* s = syms[len];
    const unsigned c = count[len];
    const unsigned ones = (1u << len) - 1;
    for (unsigned j = 0; j < c; j++) {
      LzhEntry e = tmpl[s[j]];
      e.bits = static_cast<uint8_t>(len);
      tab[huff] = e;
      huff = LzhNextCode(huff, ones);
    }
    count[len] = 0;
    if (len == root) break;
    memcpy(tab + size, tab, size * sizeof(LzhEntry));
    size <<= 1;
    len++;
  }

  /* Longer codes go into sub-tables behind link entries of the root table,
   * each sub-table as wide as the rest of the code space under its prefix
   * needs. */
  if (max > root) {
    const unsigned mask = size - 1;
    unsigned low = ~0u;
    unsigned curr = 0;
    LzhEntry* next = nullptr;
    while (count[len] == 0) len++;
    unsigned j = 0;
    for (;;) {
      if ((huff & mask) != low) {
        curr = len - root;
        int room = 1 << curr;
        while (curr + root < max) {
          room -= static_cast<int>(count[curr + root]);
          if (room <= 0) break;
          curr++;
          room <<= 1;
        }
        next = LzhAllocTable(p, curr, incomplete ? 1u << curr : 0);
        if (!next) return CS_E_NO_STACKMEM;
        low = huff & mask;
        tab[low].op = static_cast<uint8_t>(16 + curr);
        tab[low].bits = static_cast<uint8_t>(root);
        tab[low].val = static_cast<uint16_t>(next - p.base);
      }
      LzhEntry here = tmpl[syms[len][j]];
      here.bits = static_cast<uint8_t>(len - root);
      const unsigned incr = 1u << (len - root);
      unsigned fill = 1u << curr;
      do {
        fill -= incr;
        next[(huff >> root) + fill] = here;
      } while (fill != 0);
      huff = LzhNextCode(huff, (1u << len) - 1);
      j++;
      if (--count[len] == 0) {
        if (len == max) break;
        while (count[len] == 0) len++;
        j = 0;
      }
    }
  }
  *table = tab;
  return (incomplete && max != 1) ? 1 : 0;
}

/* The same into any pool from the lengths alone; link entries hold
 * sub-table offsets from the pool's base. */
int LzhBuildInto(const LzhPool& p, const uint8_t* lens, unsigned n, unsigned simple,
                 const uint16_t* base, const uint8_t* extra, unsigned limit,
                 const LzhEntry** table, unsigned* width) {
  /* Lengths are counted in 32 slots; any length above 16 (one above 31
   * shows in the OR of them all) makes the code invalid. */
  unsigned count[32] = {};
  *table = nullptr;
  if (n > simple + limit || n > LZH_L_CODES + 4) return CS_E_BAD_HUF_TREE;
  unsigned seen = 0;
  for (unsigned i = 0; i < n; i++) {
    seen |= lens[i];
    count[lens[i] & 31]++;
  }
  if (seen > 31) return CS_E_BAD_HUF_TREE;
  for (unsigned len = 17; len < 32; len++)
    if (count[len] != 0) return CS_E_BAD_HUF_TREE;
  if (count[0] == n) return CS_E_BAD_HUF_TREE;
  /* symbols sorted by length, then by value */
  unsigned offs[17];
  const uint16_t* syms[17];
  uint16_t work[LZH_L_CODES + 4];
  LzhEntry tmpl[LZH_L_CODES + 4];
  offs[1] = 0;
  for (unsigned len = 1; len < 16; len++) offs[len + 1] = offs[len] + count[len];
  for (unsigned len = 1; len <= 16; len++) syms[len] = work + offs[len];
  syms[0] = work;
  for (unsigned sym = 0; sym < n; sym++) {
    unsigned len = lens[sym];
    if (len) work[offs[len]++] = static_cast<uint16_t>(sym);
    tmpl[sym] = LzhSymbolEntry(sym, simple, base, extra);
  }
  return LzhBuildSorted(p, n, count, syms, tmpl, table, width);
}

/* Entries of the literal/length and the distance alphabet, made once. */
struct LzhTemplates {
  LzhEntry lit[LZH_L_CODES + 2];
  LzhEntry dist[LZH_D_CODES];
  LzhTemplates() {
    for (unsigned v = 0; v < LZH_L_CODES + 2; v++)
      lit[v] = LzhSymbolEntry(v, 257, lzh_cplens, lzh_cplext);
    for (unsigned v = 0; v < LZH_D_CODES; v++) dist[v] = LzhSymbolEntry(v, 0, lzh_cpdist, lzh_cpdext);
  }
};

}  // namespace

/* Two-level decoding table for a canonical code given by its lengths.
 * Values below `simple` are literals (256: end of block); the others take
 * base and extra bits from the tables, which have `limit` entries. */
int LzhBuildTable(LzhDecoder* d, const uint8_t* lens, unsigned n, unsigned simple,
                  const uint16_t* base, const uint8_t* extra, unsigned limit,
                  const LzhEntry** table, unsigned* width) {
  return LzhBuildInto(LzhPool{d->pool, &d->pool_used, LZH_POOL}, lens, n, simple, base, extra,
                      limit, table, width);
}

namespace {

/* Delivers count window bytes from flush_off: 0 when all fitted, 2 when the
 * rest stays pending. */
int LzhFlushWindowImpl(LzhDecoder* d, unsigned count) {
  unsigned room = d->outsize - d->outpos;
  unsigned n = count < room ? count : room;
  if (n) memcpy(d->out + d->outpos, d->window + d->flush_off, n);
  d->outpos += n;
  d->produced += n;
  if (n < count) {
    d->flush_off += n;
    d->flush_count = count - n;
    return CS_END_OUTBUFFER;
  }
  d->flush_count = 0;
  return 0;
}

/* The window is full: deliver it and start over at position 0. */
inline int LzhWindowFull(LzhDecoder* d) {
  d->wp = 0;
  d->flush_off = 0;
  return LzhFlushWindowImpl(d, LZH_WSIZE);
}

inline bool LzhPull(LzhDecoder* d) {
  if (d->inpos >= d->inlen) return false;
  d->bb |= static_cast<uint64_t>(d->in[d->inpos++]) << d->bk;
  d->bk += 8;
  return true;
}

inline bool LzhNeed(LzhDecoder* d, unsigned n) {
  while (d->bk < n)
    if (!LzhPull(d)) return false;
  return true;
}

inline unsigned LzhBits(const LzhDecoder* d, unsigned n) {
  return static_cast<unsigned>(d->bb & ((1u << n) - 1));
}

inline void LzhDrop(LzhDecoder* d, unsigned n) {
  d->bb >>= n;
  d->bk -= n;
}

/* Looks up the next code in table t of width w, pulling bytes only as far
 * as the code needs them. False when the input ran out. */
inline bool LzhLookup(LzhDecoder* d, const LzhEntry* t, unsigned w, LzhEntry* e) {
  for (;;) {
    *e = t[d->bb & ((1u << w) - 1)];
    if (e->bits <= d->bk) return true;
    if (!LzhPull(d)) return false;
  }
}

inline uint64_t LzhLoad64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

inline void LzhStore64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

inline uint32_t LzhLoad32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline void LzhStore32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

/* Copies a match of len bytes that lies before dst at distance dist within
 * the window, writing exactly len bytes (the bytes behind the match are
 * older window content that later matches may still reach). */
inline void LzhCopyMatch(uint8_t* dst, const uint8_t* src, unsigned len, unsigned dist) {
  if (dist >= len) {
    if (len >= 8 && len <= 16) {
      uint64_t a = LzhLoad64(src);
      uint64_t b = LzhLoad64(src + len - 8);
      LzhStore64(dst, a);
      LzhStore64(dst + len - 8, b);
    } else if (len >= 4 && len < 8) {
      uint32_t a = LzhLoad32(src);
      uint32_t b = LzhLoad32(src + len - 4);
      LzhStore32(dst, a);
      LzhStore32(dst + len - 4, b);
    } else if (len > 16) {
      memcpy(dst, src, len);
    } else {
      for (unsigned i = 0; i < len; i++) dst[i] = src[i];
    }
    return;
  }
  if (dist == 1) {
    memset(dst, src[0], len);
    return;
  }
  unsigned i = 0;
  if (dist >= 8) {
    /* each 8-byte step reads only bytes written before it */
    for (; i + 8 <= len; i += 8) LzhStore64(dst + i, LzhLoad64(src + i));
  }
  for (; i < len; i++) dst[i] = src[i];
}

/* Copies d->len bytes from d->src to the window position; delivers full
 * windows on the way. 2 when the output filled (the copy stays pending). */
int LzhCopy(LzhDecoder* d) {
  while (d->len > 0) {
    unsigned n = d->len;
    if (n > LZH_WSIZE - d->wp) n = LZH_WSIZE - d->wp;
    if (n > LZH_WSIZE - d->src) n = LZH_WSIZE - d->src;
    uint8_t* dst = d->window + d->wp;
    const uint8_t* src = d->window + d->src;
    if (d->src < d->wp && d->wp - d->src < n) {
      for (unsigned i = 0; i < n; i++) dst[i] = src[i];
    } else {
      memmove(dst, src, n);
    }
    d->wp += n;
    d->src = (d->src + n) & LZH_WMASK;
    d->len -= n;
    d->decoded += n;
    if (d->wp == LZH_WSIZE && LzhWindowFull(d) == CS_END_OUTBUFFER) {
      d->state = S_FLUSH_COPY;
      return CS_END_OUTBUFFER;
    }
  }
  return 0;
}

/* Checks a decoded match: the distance reaches only bytes of this stream
 * within the window, and the stream never grows beyond its length. */
inline bool LzhMatchOk(const LzhDecoder* d, unsigned len, unsigned dist) {
  return dist <= LZH_WSIZE && dist <= d->decoded &&
         len <= static_cast<uint32_t>(d->orglen) - d->decoded;
}

/* Masks of the low n bits, for the extra bits of lengths and distances. */
const uint32_t lzh_low_bits[16] = {0x0,   0x1,   0x3,   0x7,    0xF,    0x1F,   0x3F,   0x7F,
                                   0xFF,  0x1FF, 0x3FF, 0x7FF,  0xFFF,  0x1FFF, 0x3FFF, 0x7FFF};

/* The low n bits of the bit buffer (n below 16): from the table, or with a
 * shift where BMI2 makes it one instruction. */
template <bool kBmi2>
__attribute__((always_inline)) inline uint64_t LzhLowBits(uint64_t bb, unsigned n) {
  return kBmi2 ? bb & ((uint64_t{1} << n) - 1) : bb & lzh_low_bits[n];
}

/* Fast loop of LzhDecodeCodes while at least 8 input bytes remain: one
 * refill gives enough bits for a whole literal or match. Kept out of line,
 * with the input as a pointer and the rarely needed values (the pool, the
 * stream's length, the decoded count) read only on the slow ways, so that
 * its working values stay in registers. The window position goes back to
 * the state around every call. The decoded count is kept as its distance
 * from the window position (dbase), which changes only when the window is
 * delivered or a copy goes through LzhCopy; a literal below `quick` can
 * neither fill the window nor grow the stream beyond its length, so it needs
 * one comparison only. The result of the block decoding when it stopped, or
 * LZH_GO_ON when fewer than 8 input bytes are left. */
template <bool kBmi2>
__attribute__((always_inline)) inline int LzhFastCodesT(LzhDecoder* d, const LzhEntry* tl,
                                                        const LzhEntry* td, unsigned wl,
                                                        unsigned wd) {
  uint64_t bb = d->bb;
  unsigned bk = d->bk;
  const uint8_t* ip = d->in + d->inpos;
  const uint8_t* const ilast = d->in + d->inlen - 8;
  const uint64_t lmask = (1u << wl) - 1;
  const uint64_t dmask = (1u << wd) - 1;
  uint8_t* const window = d->window;
  unsigned wp = d->wp;
  uint32_t dbase = d->decoded - wp;
  /* window positions below which a literal takes the short way */
  auto quickEnd = [d, &dbase]() {
    uint32_t bound = static_cast<uint32_t>(d->orglen) - dbase; /* the stream's end */
    return bound < LZH_WSIZE - 1 ? bound : LZH_WSIZE - 1;
  };
  unsigned quick = quickEnd();
  /* While the window holds the start of the stream (dbase 0), the bytes
   * past the position are not yet part of the stream: a match ending at or
   * below `spill` may write up to 7 bytes beyond its end. Once the window
   * has been delivered they are older content that matches still reach. */
  auto spillEnd = [&dbase, &quick]() { return dbase == 0 && quick > 8 ? quick - 8 : 0u; };
  unsigned spill = spillEnd();
  int rc = LZH_GO_ON;
  while (ip <= ilast) {
    bb |= LzhLoad64(ip) << bk;
    ip += (63 - bk) >> 3;
    bk |= 56;
    LzhEntry e = tl[bb & lmask];
    if (e.op > OP_LITERAL && e.op < OP_INVALID) {
      bb >>= e.bits;
      bk -= e.bits;
      e = d->pool[e.val + LzhLowBits<kBmi2>(bb, e.op - 16u)];
    }
    bb >>= e.bits;
    bk -= e.bits;
    if (e.op == OP_LITERAL) {
      if (wp < quick) {
        window[wp++] = static_cast<uint8_t>(e.val);
        /* A literal takes at most 15 bits and a root entry at most
         * wl <= 15, so after the refill's 56 bits two more literals
         * straight from the root table still fit. */
        e = tl[bb & lmask];
        if (e.op != OP_LITERAL || wp >= quick) continue;
        bb >>= e.bits;
        bk -= e.bits;
        window[wp++] = static_cast<uint8_t>(e.val);
        e = tl[bb & lmask];
        if (e.op != OP_LITERAL || wp >= quick) continue;
        bb >>= e.bits;
        bk -= e.bits;
        window[wp++] = static_cast<uint8_t>(e.val);
        continue;
      }
      if (dbase + wp >= static_cast<uint32_t>(d->orglen)) {
        rc = CS_E_INVALIDCODE;
        break;
      }
      window[wp++] = static_cast<uint8_t>(e.val);
      if (wp == LZH_WSIZE) {
        d->decoded = dbase + wp;
        int full = LzhWindowFull(d);
        wp = d->wp;
        dbase = d->decoded - wp;
        quick = quickEnd();
        spill = spillEnd();
        if (full == CS_END_OUTBUFFER) {
          d->state = S_FLUSH_LIT;
          rc = CS_END_OUTBUFFER;
          break;
        }
      }
      continue;
    }
    if (e.op > OP_MAX_EXTRA) {
      if (e.op == OP_END) {
        d->state = S_HEADER;
        rc = 0;
      } else {
        rc = CS_E_INVALIDCODE;
      }
      break;
    }
    unsigned len = e.val + static_cast<unsigned>(LzhLowBits<kBmi2>(bb, e.op));
    bb >>= e.op;
    bk -= e.op;
    e = td[bb & dmask];
    if (e.op > OP_MAX_EXTRA) {
      if (e.op < OP_LINK || e.op >= OP_INVALID) {
        rc = CS_E_INVALIDCODE;
        break;
      }
      bb >>= e.bits;
      bk -= e.bits;
      e = d->pool[e.val + LzhLowBits<kBmi2>(bb, e.op - 16u)];
      if (e.op > OP_MAX_EXTRA) {
        rc = CS_E_INVALIDCODE;
        break;
      }
    }
    bb >>= e.bits;
    bk -= e.bits;
    unsigned dist = e.val + static_cast<unsigned>(LzhLowBits<kBmi2>(bb, e.op));
    bb >>= e.op;
    bk -= e.op;
    /* Short way: the match lies behind the position in this window
     * (so within the stream and the window's reach) and ends below
     * `quick` (so within the stream's length and before the end of
     * the window). */
    if (dist <= wp && wp + len <= quick) {
      uint8_t* to = window + wp;
      wp += len;
      if (dist >= 8 && wp <= spill) {
        /* 8-byte steps, each reading only bytes written before it; the
         * last one may run up to 7 bytes past the match, over bytes no
         * match can reach yet. */
        const uint8_t* from = to - dist;
        LzhStore64(to, LzhLoad64(from));
        if (len > 8) {
          LzhStore64(to + 8, LzhLoad64(from + 8));
          for (unsigned i = 16; i < len; i += 8) LzhStore64(to + i, LzhLoad64(from + i));
        }
        continue;
      }
      LzhCopyMatch(to, to - dist, len, dist);
      continue;
    }
    const uint32_t decoded = dbase + wp;
    if (dist > LZH_WSIZE || dist > decoded ||
        len > static_cast<uint32_t>(d->orglen) - decoded) {
      rc = CS_E_INVALIDCODE;
      break;
    }
    unsigned src = (wp - dist) & LZH_WMASK;
    if (src < wp && wp + len < LZH_WSIZE) {
      LzhCopyMatch(window + wp, window + src, len, dist);
      wp += len;
      continue;
    }
    d->wp = wp;
    d->decoded = decoded;
    d->len = len;
    d->src = src;
    int copied = LzhCopy(d);
    wp = d->wp;
    dbase = d->decoded - wp;
    quick = quickEnd();
    spill = spillEnd();
    if (copied == CS_END_OUTBUFFER) {
      rc = CS_END_OUTBUFFER;
      break;
    }
  }
  d->bb = bb;
  d->bk = bk;
  d->inpos = static_cast<unsigned>(ip - d->in);
  d->wp = wp;
  d->decoded = dbase + wp;
  return rc;
}

/* The loop for every x86-64, and with the BMI2 shifts and masks where the
 * processor has them (chosen once). */
__attribute__((noinline)) int LzhFastCodesPlain(LzhDecoder* d, const LzhEntry* tl,
                                                const LzhEntry* td, unsigned wl, unsigned wd) {
  return LzhFastCodesT<false>(d, tl, td, wl, wd);
}

__attribute__((noinline, target("bmi2"))) int LzhFastCodesBmi2(LzhDecoder* d, const LzhEntry* tl,
                                                               const LzhEntry* td, unsigned wl,
                                                               unsigned wd) {
  return LzhFastCodesT<true>(d, tl, td, wl, wd);
}

/* The loop in use: 0 not chosen yet, LZH_LOOP_PLAIN or LZH_LOOP_BMI2. */
std::atomic<int> lzh_loop{0};

int LzhFastCodes(LzhDecoder* d, const LzhEntry* tl, const LzhEntry* td, unsigned wl, unsigned wd) {
  int loop = lzh_loop.load(std::memory_order_relaxed);
  if (loop == 0) loop = LzhSelectLoop(0);
  return loop == LZH_LOOP_BMI2 ? LzhFastCodesBmi2(d, tl, td, wl, wd)
                               : LzhFastCodesPlain(d, tl, td, wl, wd);
}

/* Decodes the codes of the current block until its end; 0 at the end of the
 * block, 2 output full, 3 input used up, -54 invalid code. */
int LzhDecodeCodes(LzhDecoder* d, const LzhEntry* tl, const LzhEntry* td, unsigned wl,
                   unsigned wd) {
  LzhEntry e;
  for (;;) {
    switch (d->state) {
      case S_LEN: {
        if (d->inlen - d->inpos >= 8) {
          int rc = LzhFastCodes(d, tl, td, wl, wd);
          if (rc != LZH_GO_ON) return rc;
          continue;
        }
        if (!LzhLookup(d, tl, wl, &e)) return CS_END_INBUFFER;
        if (e.op >= OP_LINK && e.op < OP_INVALID) {
          LzhDrop(d, e.bits);
          d->cur = d->pool + e.val;
          d->curw = e.op - 16u;
          d->state = S_LENSUB;
          break;
        }
        goto len_entry;
      }
      case S_LENSUB:
        if (!LzhLookup(d, d->cur, d->curw, &e)) return CS_END_INBUFFER;
      len_entry:
        LzhDrop(d, e.bits);
        if (e.op == OP_LITERAL) {
          if (d->decoded >= static_cast<uint32_t>(d->orglen)) return CS_E_INVALIDCODE;
          d->window[d->wp++] = static_cast<uint8_t>(e.val);
          d->decoded++;
          d->state = S_LEN;
          if (d->wp == LZH_WSIZE && LzhWindowFull(d) == CS_END_OUTBUFFER) {
            d->state = S_FLUSH_LIT;
            return CS_END_OUTBUFFER;
          }
          break;
        }
        if (e.op == OP_END) {
          d->state = S_HEADER;
          return 0;
        }
        if (e.op > OP_MAX_EXTRA) return CS_E_INVALIDCODE;
        d->len = e.val;
        d->need = e.op;
        d->state = S_LENEXT;
        [[fallthrough]];
      case S_LENEXT:
        if (!LzhNeed(d, d->need)) return CS_END_INBUFFER;
        d->len += LzhBits(d, d->need);
        LzhDrop(d, d->need);
        d->state = S_DIST;
        [[fallthrough]];
      case S_DIST:
        if (!LzhLookup(d, td, wd, &e)) return CS_END_INBUFFER;
        if (e.op >= OP_LINK && e.op < OP_INVALID) {
          LzhDrop(d, e.bits);
          d->cur = d->pool + e.val;
          d->curw = e.op - 16u;
          d->state = S_DISTSUB;
          break;
        }
        goto dist_entry;
      case S_DISTSUB:
        if (!LzhLookup(d, d->cur, d->curw, &e)) return CS_END_INBUFFER;
      dist_entry:
        LzhDrop(d, e.bits);
        if (e.op > OP_MAX_EXTRA) return CS_E_INVALIDCODE;
        d->dist = e.val;
        d->need = e.op;
        d->state = S_DISTEXT;
        [[fallthrough]];
      case S_DISTEXT:
        if (!LzhNeed(d, d->need)) return CS_END_INBUFFER;
        d->dist += LzhBits(d, d->need);
        LzhDrop(d, d->need);
        if (!LzhMatchOk(d, d->len, d->dist)) return CS_E_INVALIDCODE;
        d->src = (d->wp - d->dist) & LZH_WMASK;
        d->state = S_LEN;
        if (LzhCopy(d) == CS_END_OUTBUFFER) return CS_END_OUTBUFFER;
        break;
      default:
        return CS_E_INVALIDCODE;
    }
  }
}

/* Tables of the fixed codes, built once for every decoder: the literal and
 * length code is one table as wide as its longest code (no sub-tables), the
 * distance code likewise. Decoders point at them instead of building them
 * into their pool for every block. */
struct LzhFixedStore {
  LzhEntry pool[(1u << 9) + 1 + (1u << 5) + 1];
  unsigned used = 0;
  const LzhEntry* tl = nullptr;
  const LzhEntry* td = nullptr;
  unsigned wl = 9;
  unsigned wd = 5;
  int rc = 0;

  LzhFixedStore() {
    uint8_t lens[288];
    unsigned n = 0;
    while (n <= 143) lens[n++] = 8;
    while (n <= 255) lens[n++] = 9;
    while (n <= 279) lens[n++] = 7;
    while (n <= 287) lens[n++] = 8;
    LzhPool p{pool, &used, sizeof pool / sizeof pool[0]};
    rc = LzhBuildInto(p, lens, 288, 257, lzh_cplens, lzh_cplext, 31, &tl, &wl);
    if (rc != 0) {
      rc = rc < 0 ? rc : CS_E_BAD_HUF_TREE;
      return;
    }
    for (n = 0; n < LZH_D_CODES; n++) lens[n] = 5;
    /* the fixed distance code leaves codes 30 and 31 unused: accepted */
    rc = LzhBuildInto(p, lens, LZH_D_CODES, 0, lzh_cpdist, lzh_cpdext, 30, &td, &wd);
    if (rc > 0) rc = 0;
  }
};

int LzhFixedTables(LzhDecoder* d) {
  static const LzhFixedStore fixed;
  if (fixed.rc != 0) return fixed.rc;
  d->tl = fixed.tl;
  d->wl = fixed.wl;
  d->td = fixed.td;
  d->wd = fixed.wd;
  return 0;
}

/* Tables of a dynamic block, from the lengths as counted and listed by
 * length while they were read. */
int LzhDynamicTables(LzhDecoder* d) {
  static const LzhTemplates tmpl;
  const LzhPool p{d->pool, &d->pool_used, LZH_POOL};
  unsigned count[17];
  const uint16_t* syms[17];
  count[16] = 0;
  syms[0] = syms[16] = nullptr;
  for (unsigned t = 0; t < 2; t++) {
    for (unsigned k = 0; k < 16; k++) {
      count[k] = d->lcount[t][k];
      syms[k] = d->lsyms[t][k];
    }
    int rc;
    if (t == 0) {
      d->wl = LZH_ROOT_LEN;
      rc = LzhBuildSorted(p, d->nl, count, syms, tmpl.lit, &d->tl, &d->wl);
    } else {
      d->wd = LZH_ROOT_DIST;
      rc = LzhBuildSorted(p, d->nd, count, syms, tmpl.dist, &d->td, &d->wd);
    }
    if (rc != 0) return rc < 0 ? rc : CS_E_BAD_HUF_TREE;
  }
  return 0;
}

/* Counts length v of the code at index idx and lists the symbol under its
 * length. */
inline void LzhLengthOne(LzhDecoder* d, unsigned idx, unsigned v) {
  const unsigned t = idx >= d->nl;
  const unsigned k = d->lcount[t][v]++;
  d->lsyms[t][v][k] = static_cast<uint16_t>(t ? idx - d->nl : idx);
}

/* Stores a run of rep lengths `value` at the next index and counts them for
 * the code they fall into. */
inline void LzhLengthRun(LzhDecoder* d, unsigned idx, unsigned rep, unsigned value) {
  memset(d->lens + idx, static_cast<int>(value), rep);
  if (value != 0) {
    for (unsigned k = 0; k < rep; k++) LzhLengthOne(d, idx + k, value);
    return;
  }
  unsigned lit = idx < d->nl ? d->nl - idx : 0;
  if (lit > rep) lit = rep;
  d->lcount[0][0] += static_cast<uint16_t>(lit);
  d->lcount[1][0] += static_cast<uint16_t>(rep - lit);
}

/* Reads code lengths while at least 8 input bytes remain: a code-length
 * code and its repeat bits take at most 14 bits, so one refill serves one
 * length or run. The code-length table is never wider than its longest code
 * (7 bits), so it has no sub-tables. The result of the reading when it
 * stopped at an error, or LZH_GO_ON. */
int LzhFastLengths(LzhDecoder* d, unsigned total) {
  uint64_t bb = d->bb;
  unsigned bk = d->bk;
  const uint8_t* ip = d->in + d->inpos;
  const uint8_t* const ilast = d->in + d->inlen - 8;
  const LzhEntry* const tb = d->tb;
  const uint64_t mask = (1u << d->wb) - 1;
  const unsigned nl = d->nl;
  unsigned idx = d->idx;
  unsigned prev = d->prev_len;
  int rc = LZH_GO_ON;
  while (idx < total && ip <= ilast) {
    bb |= LzhLoad64(ip) << bk;
    ip += (63 - bk) >> 3;
    bk |= 56;
    const LzhEntry e = tb[bb & mask];
    if (e.op != OP_LITERAL) {
      rc = CS_E_INVALIDCODE;
      break;
    }
    bb >>= e.bits;
    bk -= e.bits;
    const unsigned v = e.val;
    if (v < 16) {
      d->lens[idx] = static_cast<uint8_t>(v);
      if (v) {
        LzhLengthOne(d, idx, v);
      } else {
        d->lcount[idx >= nl][0]++;
      }
      idx++;
      prev = v;
      continue;
    }
    unsigned rep, value = 0;
    if (v == 16) {
      rep = 3 + static_cast<unsigned>(bb & 3);
      bb >>= 2;
      bk -= 2;
      value = prev;
    } else if (v == 17) {
      rep = 3 + static_cast<unsigned>(bb & 7);
      bb >>= 3;
      bk -= 3;
      prev = 0;
    } else {
      rep = 11 + static_cast<unsigned>(bb & 127);
      bb >>= 7;
      bk -= 7;
      prev = 0;
    }
    if (idx + rep > total) {
      rc = CS_E_INVALIDCODE;
      break;
    }
    LzhLengthRun(d, idx, rep, value);
    idx += rep;
  }
  d->bb = bb;
  d->bk = bk;
  d->inpos = static_cast<unsigned>(ip - d->in);
  d->idx = idx;
  d->prev_len = prev;
  return rc;
}

/* Runs the decoder over this call's input; the result of the call. */
int LzhRun(LzhDecoder* d) {
  if (!d->filler_done) {
    if (!LzhNeed(d, 2)) return CS_END_INBUFFER;
    unsigned n = LzhBits(d, 2);
    if (!LzhNeed(d, 2 + n)) return CS_END_INBUFFER;
    LzhDrop(d, 2 + n);
    d->filler_done = 1;
  }
  if (d->state == S_FLUSH_LIT || d->state == S_FLUSH_COPY || d->state == S_ENDING) {
    if (LzhFlushWindowImpl(d, d->flush_count) == CS_END_OUTBUFFER) return CS_END_OUTBUFFER;
    if (d->state == S_ENDING || d->produced >= static_cast<uint32_t>(d->orglen)) {
      d->state = S_DONE;
      return CS_END_OF_STREAM;
    }
    if (d->state == S_FLUSH_LIT) {
      d->state = S_LEN;
    } else {
      d->state = S_LEN;
      if (LzhCopy(d) == CS_END_OUTBUFFER) return CS_END_OUTBUFFER;
    }
  }
  for (;;) {
    switch (d->state) {
      case S_DONE:
        return CS_END_OF_STREAM;
      case S_HEADER:
      case S_LAST:
        if (!LzhNeed(d, 1)) {
          d->state = S_LAST;
          return CS_END_INBUFFER;
        }
        d->last = static_cast<int>(LzhBits(d, 1));
        LzhDrop(d, 1);
        d->state = S_TYPE;
        [[fallthrough]];
      case S_TYPE: {
        if (!LzhNeed(d, 2)) return CS_END_INBUFFER;
        unsigned type = LzhBits(d, 2);
        LzhDrop(d, 2);
        if (type == 1) {
          int rc = LzhFixedTables(d);
          if (rc < 0) return rc;
          d->state = S_LEN;
          break;
        }
        if (type != 2) return CS_E_UNKNOWN_TYPE;
        d->state = S_NL;
      }
        [[fallthrough]];
      case S_NL:
        if (!LzhNeed(d, 5)) return CS_END_INBUFFER;
        d->nl = 257 + LzhBits(d, 5);
        LzhDrop(d, 5);
        d->state = S_ND;
        [[fallthrough]];
      case S_ND:
        if (!LzhNeed(d, 5)) return CS_END_INBUFFER;
        d->nd = 1 + LzhBits(d, 5);
        LzhDrop(d, 5);
        d->state = S_NB;
        [[fallthrough]];
      case S_NB:
        if (!LzhNeed(d, 4)) return CS_END_INBUFFER;
        d->nb = 4 + LzhBits(d, 4);
        LzhDrop(d, 4);
        if (d->nl > LZH_L_CODES || d->nd > LZH_D_CODES) return CS_E_BADLENGTH;
        d->idx = 0;
        d->state = S_CLEN;
        [[fallthrough]];
      case S_CLEN: {
        while (d->idx < d->nb) {
          if (!LzhNeed(d, 3)) return CS_END_INBUFFER;
          d->lens[lzh_border[d->idx++]] = static_cast<uint8_t>(LzhBits(d, 3));
          LzhDrop(d, 3);
        }
        while (d->idx < LZH_BL_CODES) d->lens[lzh_border[d->idx++]] = 0;
        d->wb = LZH_ROOT_CLEN;
        int rc = LzhBuildTable(d, d->lens, LZH_BL_CODES, LZH_BL_CODES, nullptr, nullptr, 0, &d->tb,
                               &d->wb);
        if (rc != 0) return rc < 0 ? rc : CS_E_BAD_HUF_TREE;
        d->idx = 0;
        d->prev_len = 0;
        memset(d->lcount, 0, sizeof d->lcount);
        d->state = S_CODE;
      }
        [[fallthrough]];
      case S_CODE:
      case S_REP16:
      case S_REP17:
      case S_REP18: {
        const unsigned total = d->nl + d->nd;
        while (d->idx < total) {
          if (d->state == S_CODE && d->inlen - d->inpos >= 8) {
            int rc = LzhFastLengths(d, total);
            if (rc != LZH_GO_ON) return rc;
            continue;
          }
          unsigned rep = 0, value = 0;
          if (d->state == S_CODE) {
            LzhEntry e;
            if (!LzhLookup(d, d->tb, d->wb, &e)) return CS_END_INBUFFER;
            if (e.op != OP_LITERAL) return CS_E_INVALIDCODE;
            LzhDrop(d, e.bits);
            if (e.val < 16) {
              LzhLengthRun(d, d->idx, 1, e.val);
              d->idx++;
              d->prev_len = e.val;
              continue;
            }
            d->state = e.val == 16 ? S_REP16 : e.val == 17 ? S_REP17 : S_REP18;
          }
          if (d->state == S_REP16) {
            if (!LzhNeed(d, 2)) return CS_END_INBUFFER;
            rep = 3 + LzhBits(d, 2);
            LzhDrop(d, 2);
            value = d->prev_len;
          } else if (d->state == S_REP17) {
            if (!LzhNeed(d, 3)) return CS_END_INBUFFER;
            rep = 3 + LzhBits(d, 3);
            LzhDrop(d, 3);
            d->prev_len = 0;
          } else {
            if (!LzhNeed(d, 7)) return CS_END_INBUFFER;
            rep = 11 + LzhBits(d, 7);
            LzhDrop(d, 7);
            d->prev_len = 0;
          }
          if (d->idx + rep > total) return CS_E_INVALIDCODE;
          LzhLengthRun(d, d->idx, rep, value);
          d->idx += rep;
          d->state = S_CODE;
        }
        int rc = LzhDynamicTables(d);
        if (rc < 0) return rc;
        d->state = S_LEN;
        break;
      }
      case S_LEN:
      case S_LENSUB:
      case S_LENEXT:
      case S_DIST:
      case S_DISTSUB:
      case S_DISTEXT: {
        int rc = LzhDecodeCodes(d, d->tl, d->td, d->wl, d->wd);
        if (rc != 0) return rc;
        /* end of block */
        d->pool_used = 0;
        if (!d->last) {
          d->state = S_HEADER;
          break;
        }
        /* The stream ends with the block marked last, and it must have
         * produced exactly the length its header gives: a shorter stream
         * (a cut or altered one) would otherwise be reported as complete to
         * every caller that trusts the header, and a longer one is refused
         * while decoding already. */
        if (d->decoded != static_cast<uint32_t>(d->orglen)) return CS_E_INVALIDCODE;
        d->flush_off = 0;
        if (LzhFlushWindowImpl(d, d->wp) == CS_END_OUTBUFFER) {
          d->state = S_ENDING;
          return CS_END_OUTBUFFER;
        }
        d->state = S_DONE;
        return CS_END_OF_STREAM;
      }
      default:
        return CS_E_INVALIDCODE;
    }
  }
}

}  // namespace

int LzhFlushWindow(LzhDecoder* d, unsigned count) { return LzhFlushWindowImpl(d, count); }

int LzhSelectLoop(int loop) {
  const bool bmi2 = __builtin_cpu_supports("bmi2");
  if (loop != LZH_LOOP_PLAIN) loop = bmi2 ? LZH_LOOP_BMI2 : LZH_LOOP_PLAIN;
  lzh_loop.store(loop, std::memory_order_relaxed);
  return loop;
}

int LzhDecompress(CsState* cs, const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outsize,
                  CsOption option, int* bytes_read, int* bytes_written) {
  LzhDecoder* d = &cs->m.dec;
  *bytes_read = 0;
  *bytes_written = 0;
  if (inlen == 0 && outsize == 0) return CS_E_BOTH_ZERO;
  if (inlen < 0) return CS_E_IN_BUFFER_LEN;
  if (outsize < 0) return CS_E_OUTBUFFER_SMALL;
  if ((inlen > 0 && !in) || (outsize > 0 && !out)) return CS_E_NULL_POINTER;
  d->inpos = 0;
  if (option & CS_O_NEW_STREAM) {
    if (inlen < CS_HEAD_SIZE) return CS_E_IN_BUFFER_LEN;
    int orglen = CsGetOrigLen(in);
    if (orglen < 0) return CS_E_FILENOTCOMPRESSED;
    d->bb = 0;
    d->bk = 0;
    d->produced = 0;
    d->decoded = 0;
    d->orglen = orglen;
    d->wp = 0;
    d->flush_count = 0;
    d->flush_off = 0;
    d->state = S_HEADER;
    d->last = 0;
    d->filler_done = 0;
    d->pool_used = 0;
    d->len = 0;
    d->inpos = CS_HEAD_SIZE;
    if (inlen == CS_HEAD_SIZE) {
      *bytes_read = CS_HEAD_SIZE;
      return CS_END_INBUFFER;
    }
  } else if (d->state == S_FAILED) {
    return d->failed_rc;
  }
  d->in = in;
  d->inlen = static_cast<unsigned>(inlen);
  d->out = out;
  d->outsize = static_cast<unsigned>(outsize);
  d->outpos = 0;
  int rc = LzhRun(d);
  *bytes_read = rc == CS_END_OF_STREAM ? inlen : static_cast<int>(d->inpos);
  *bytes_written = static_cast<int>(d->outpos);
  d->in = nullptr;
  d->out = nullptr;
  if (rc < 0) {
    d->pool_used = 0;
    d->state = S_FAILED;
    d->failed_rc = rc;
  }
  return rc;
}
