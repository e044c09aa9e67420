// Matching work per input byte that the LZH compressor's decisions demand,
// beside the decisions of zlib level 2 (raw deflate, 14-bit window), on the
// corpora of the compression benchmark in 64 KiB pieces.
//
// Two models walk the same pieces and count, per input byte: searches
// started, chain candidates visited, candidates passing the quick byte test,
// bytes compared in the match-length loop, and positions inserted into the
// hash chains. Each model's tokens (literals, and matches with their length
// and distance) are checked against the tokens of the real compressor's
// output, read back by the raw deflate token reader below, so that the
// counts belong to the very decisions that make the bytes. Per kind of
// input the table gives each count per input byte for both, their ratio, and
// "unit@1.5x": the share of zlib's cost per unit of that work (a candidate,
// an insert, ...) that LZH may spend per unit if it is to run at 1.5x zlib's
// throughput, that is zlib's count / LZH's / 1.5. The exit status is 1 when
// a model's tokens differ from the real stream's.
//
// LZH (level as -l, 2 by default): 14-bit hash over 3 bytes, every position
// inserted, lazy evaluation, the level's good length, lazy limit and chain,
// search ends only at 258 or the chain's end, reach 16 122, length-3 matches
// farther than 4 096 dropped. zlib level 2 (deflate_fast): 15-bit hash
// (memory level 8), good 4, insert limit 5, nice 16, chain 8, reach 16 122;
// after a match its positions enter the chains only when it is at most 5
// long and 3 bytes or more follow, else the hash restarts behind it;
// length-3 matches are kept at any distance. zlib stores incompressible
// data, hiding its tokens, so random 7-bit bytes (which zlib codes) check
// its model on noise.
//
//   bench_lzwork [-t textdir] [-b bindir] [-m MiB] [-l level] [-p KiB]
#include <zlib.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "cscorpus.h"
#include "cslib.h"

namespace {

using cscorpus::Bytes;

size_t kPiece = 65536;

// A literal (len 0, value in dist) or a match, at its input position.
struct Token {
  uint32_t pos;
  uint16_t len;
  uint16_t dist;
  bool operator==(const Token& o) const { return pos == o.pos && len == o.len && dist == o.dist; }
};

struct Work {
  uint64_t searches = 0, candidates = 0, passed = 0, compared = 0, inserts = 0;
  uint64_t cut = 0;     // searches stopped by the chain count with candidates left in reach
  uint64_t enough = 0;  // searches stopped by a long enough match (258; zlib: nice)
  uint64_t literals = 0, matches = 0, matched = 0;
};

struct TokenSink {
  Work& w;
  std::vector<Token>& t;
  void Literal(uint64_t pos, unsigned byte) {
    w.literals++;
    t.push_back({static_cast<uint32_t>(pos), 0, static_cast<uint16_t>(byte)});
  }
  void Match(uint64_t pos, unsigned len, unsigned dist) {
    w.matches++;
    w.matched += len;
    t.push_back({static_cast<uint32_t>(pos), static_cast<uint16_t>(len), static_cast<uint16_t>(dist)});
  }
};

constexpr unsigned kWSize = 16384;       // half window, and the reach's base
constexpr unsigned kWindow = 2 * kWSize; // window bytes
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMinLookahead = 262;  // fill while fewer bytes are ahead
constexpr unsigned kMaxDist = kWSize - kMinLookahead;

// Hash heads and chain links (by position within half a window) of 16-bit
// positions, 0 = empty; the hash rolls over 3 bytes, 5 bits a byte.
struct Chains {
  Chains(unsigned hash_mask, uint64_t* insert_count)
      : mask(hash_mask), head(hash_mask + 1, 0), prev(kWSize, 0), inserts(insert_count) {}
  unsigned mask;  // of the hash
  std::vector<uint16_t> head, prev;
  unsigned ins_h = 0;
  uint64_t* inserts;

  void Seed(const uint8_t* win, unsigned pos) {
    ins_h = ((static_cast<unsigned>(win[pos]) << 5) ^ win[pos + 1]) & mask;
  }
  // Enters pos into its chain; returns the chain's former head.
  unsigned Insert(const uint8_t* win, unsigned pos) {
    ++*inserts;
    ins_h = ((ins_h << 5) ^ win[pos + 2]) & mask;
    unsigned h = head[ins_h];
    prev[pos & (kWSize - 1)] = static_cast<uint16_t>(h);
    head[ins_h] = static_cast<uint16_t>(pos);
    return h;
  }
  unsigned Next(unsigned cur) const { return prev[cur & (kWSize - 1)]; }
  // Positions move down by half a window; those in the lower half (and the
  // half's first position itself) become empty.
  void Slide() {
    for (auto* t : {&head, &prev})
      for (auto& m : *t) m = static_cast<uint16_t>(m >= kWSize ? m - kWSize : 0);
  }
};

// ---------------------------------------------------------------------------
// LZH matcher

struct LzhLevel {
  unsigned good, lazy, chain;
};
const LzhLevel kLzhLevels[10] = {{0, 0, 0},    {4, 4, 16},    {6, 8, 16},    {8, 16, 32},
                                 {8, 32, 64},  {8, 64, 128},  {8, 128, 256}, {8, 128, 512},
                                 {32, 258, 1024}, {32, 258, 4096}};

void LzhModel(const unsigned char* in, size_t total, const LzhLevel& cfg, Work& w,
              std::vector<Token>& toks) {
  constexpr unsigned kMask = 0x3FFF, kTooFar = 4096;
  TokenSink sink{w, toks};
  std::vector<uint8_t> win(kWindow + kMaxMatch + 8, 0);
  Chains ch(kMask, &w.inserts);
  unsigned strstart = 0, lookahead = 0, match_start = 0, prev_length = 0, match_length = 2;
  bool match_available = false, eof = false, first_fill = true;
  size_t used = 0;
  uint64_t base = 0;  // input position of window byte 0

  auto fill = [&] {
    unsigned more = kWindow - lookahead - strstart;
    if (more == 0) {
      std::memcpy(win.data(), win.data() + kWSize, kWSize);
      match_start -= kWSize;
      strstart -= kWSize;
      base += kWSize;
      ch.Slide();
      more = kWSize;
    }
    if (used >= total) {
      eof = true;
      return;
    }
    size_t n = std::min<size_t>(total - used, more);
    std::memcpy(win.data() + strstart + lookahead, in + used, n);
    used += n;
    lookahead += static_cast<unsigned>(n);
  };
  auto fill_lookahead = [&] {
    while (lookahead < kMinLookahead && !eof) {
      fill();
      if (first_fill) {
        ch.Seed(win.data(), 0);
        first_fill = false;
      }
    }
  };
  // Longest match at p along the chain from cur, longer than prev_length.
  auto search = [&](unsigned p, unsigned cur) {
    w.searches++;
    const unsigned limit = p > kMaxDist ? p - kMaxDist : 0;
    unsigned best = prev_length;
    unsigned chain = cfg.chain;
    if (prev_length >= cfg.good) chain >>= 2;
    const uint8_t* s = win.data() + p;
    for (;;) {
      w.candidates++;
      const uint8_t* m = win.data() + cur;
      if (m[best] == s[best] && m[best - 1] == s[best - 1] && m[0] == s[0]) {
        w.passed++;
        unsigned len = 2;
        while (len < kMaxMatch) {
          w.compared++;
          if (m[len] != s[len]) break;
          len++;
        }
        if (len > best) {
          match_start = cur;
          best = len;
          if (len >= kMaxMatch) {
            w.enough++;
            break;
          }
        }
      }
      if (--chain == 0) {
        if (ch.Next(cur) > limit) w.cut++;
        break;
      }
      cur = ch.Next(cur);
      if (cur <= limit) break;
    }
    return best;
  };

  fill_lookahead();
  while (lookahead > 0) {
    const unsigned p = strstart;
    const unsigned hash_head = ch.Insert(win.data(), p);
    prev_length = match_length;
    const unsigned prev_match = match_start;
    match_length = 2;
    if (hash_head != 0 && prev_length < cfg.lazy && p - hash_head <= kMaxDist) {
      match_length = std::min(search(p, hash_head), lookahead);
      if (match_length == 3 && p - match_start > kTooFar) match_length = 2;
    }
    if (prev_length >= 3 && match_length <= prev_length) {
      sink.Match(base + p - 1, prev_length, p - 1 - prev_match);
      lookahead -= prev_length - 1;
      const unsigned end = p + prev_length - 2;
      for (unsigned q = p + 1; q <= end; q++) ch.Insert(win.data(), q);
      strstart = end + 1;
      match_available = false;
      match_length = 2;
    } else if (match_available) {
      sink.Literal(base + p - 1, win[p - 1]);
      lookahead--;
      strstart++;
    } else {
      match_available = true;
      lookahead--;
      strstart++;
    }
    if (lookahead < kMinLookahead && !eof) fill_lookahead();
  }
  if (match_available) sink.Literal(base + strstart - 1, win[strstart - 1]);
}

// ---------------------------------------------------------------------------
// zlib level 2 matcher (deflate_fast) with a 14-bit window and memory level 8

void ZlibFastModel(const unsigned char* in, size_t total, Work& w, std::vector<Token>& toks) {
  constexpr unsigned kHashMask = 0x7FFF;
  constexpr unsigned kMaxInsert = 5, kNice = 16, kChain = 8;
  TokenSink sink{w, toks};
  std::vector<uint8_t> win(kWindow + kMaxMatch + 8, 0);
  Chains ch(kHashMask, &w.inserts);
  unsigned strstart = 0, lookahead = 0, match_start = 0, match_length = 2;
  size_t used = 0;
  uint64_t base = 0;

  auto fill = [&] {
    do {
      unsigned more = kWindow - lookahead - strstart;
      if (strstart >= kWSize + kMaxDist) {
        std::memcpy(win.data(), win.data() + kWSize, kWSize - more);
        match_start -= kWSize;
        strstart -= kWSize;
        base += kWSize;
        ch.Slide();
        more += kWSize;
      }
      if (used >= total) break;
      size_t n = std::min<size_t>(total - used, more);
      std::memcpy(win.data() + strstart + lookahead, in + used, n);
      used += n;
      lookahead += static_cast<unsigned>(n);
      if (lookahead >= 3) ch.Seed(win.data(), strstart);
    } while (lookahead < kMinLookahead && used < total);
  };
  // Bytes 0 and 1 are in the quick test, byte 2 follows from the hash, the
  // loop compares from byte 3 through byte 258.
  auto search = [&](unsigned cur) {
    w.searches++;
    const unsigned limit = strstart > kMaxDist ? strstart - kMaxDist : 0;
    const unsigned nice = std::min(kNice, lookahead);
    unsigned best = 2;
    unsigned chain = kChain;
    const uint8_t* s = win.data() + strstart;
    for (;;) {
      w.candidates++;
      const uint8_t* m = win.data() + cur;
      if (m[best] == s[best] && m[best - 1] == s[best - 1] && m[0] == s[0] && m[1] == s[1]) {
        w.passed++;
        unsigned len = 3;
        for (;;) {
          w.compared++;
          if (m[len] != s[len] || len == kMaxMatch) break;
          len++;
        }
        if (len > best) {
          match_start = cur;
          best = len;
          if (len >= nice) {
            w.enough++;
            break;
          }
        }
      }
      cur = ch.Next(cur);
      if (cur <= limit) break;
      if (--chain == 0) {
        w.cut++;
        break;
      }
    }
    return std::min(best, lookahead);
  };

  for (;;) {
    if (lookahead < kMinLookahead) {
      fill();
      if (lookahead == 0) break;
    }
    unsigned hash_head = 0;
    if (lookahead >= 3) hash_head = ch.Insert(win.data(), strstart);
    if (hash_head != 0 && strstart - hash_head <= kMaxDist) match_length = search(hash_head);
    if (match_length >= 3) {
      sink.Match(base + strstart, match_length, strstart - match_start);
      lookahead -= match_length;
      if (match_length <= kMaxInsert && lookahead >= 3) {
        for (unsigned k = 1; k < match_length; k++) ch.Insert(win.data(), strstart + k);
        strstart += match_length;
      } else {
        strstart += match_length;
        ch.Seed(win.data(), strstart);
      }
      match_length = 0;
    } else {
      sink.Literal(base + strstart, win[strstart]);
      lookahead--;
      strstart++;
    }
  }
}

// ---------------------------------------------------------------------------
// Raw deflate token reader (RFC 1951): the tokens of coded blocks, the
// ranges of stored blocks, and the bytes they make.

class BitReader {
 public:
  BitReader(const Bytes& b) : p_(b.data()), n_(b.size()) {}
  unsigned Bits(int need) {
    while (cnt_ < need) {
      if (i_ >= n_) {
        bad_ = true;
        return 0;
      }
      buf_ |= static_cast<uint64_t>(p_[i_++]) << cnt_;
      cnt_ += 8;
    }
    unsigned v = static_cast<unsigned>(buf_ & ((1ull << need) - 1));
    buf_ >>= need;
    cnt_ -= need;
    return v;
  }
  void ToByte() {
    buf_ >>= cnt_ & 7;
    cnt_ -= cnt_ & 7;
  }
  bool bad() const { return bad_; }

 private:
  const uint8_t* p_;
  size_t n_, i_ = 0;
  uint64_t buf_ = 0;
  int cnt_ = 0;
  bool bad_ = false;
};

struct Huffman {
  int count[16] = {};
  int symbol[320] = {};
  // False when the lengths over-subscribe the code.
  bool Build(const uint8_t* len, int n) {
    for (int i = 0; i < n; i++) count[len[i]]++;
    count[0] = 0;
    int left = 1;
    for (int l = 1; l < 16; l++) {
      left = (left << 1) - count[l];
      if (left < 0) return false;
    }
    int offs[16] = {};
    for (int l = 1; l < 15; l++) offs[l + 1] = offs[l] + count[l];
    for (int i = 0; i < n; i++)
      if (len[i]) symbol[offs[len[i]]++] = i;
    return true;
  }
  int Decode(BitReader& r) const {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l < 16; l++) {
      code |= static_cast<int>(r.Bits(1));
      if (code - count[l] < first) return symbol[index + code - first];
      index += count[l];
      first = (first + count[l]) << 1;
      code <<= 1;
    }
    return -1;
  }
};

struct Stream {
  std::vector<Token> tokens;
  std::vector<std::pair<uint32_t, uint32_t>> stored;  // start, length
  Bytes out;
};

bool ReadRaw(const Bytes& raw, Stream& st) {
  static const int kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const int kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
  static const int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  BitReader r(raw);
  int last = 0;
  while (!last) {
    last = static_cast<int>(r.Bits(1));
    const unsigned type = r.Bits(2);
    if (type == 0) {
      r.ToByte();
      unsigned len = r.Bits(16);
      unsigned nlen = r.Bits(16);
      if (len != (~nlen & 0xFFFF)) return false;
      st.stored.push_back({static_cast<uint32_t>(st.out.size()), len});
      for (unsigned i = 0; i < len; i++) st.out.push_back(static_cast<unsigned char>(r.Bits(8)));
      if (r.bad()) return false;
      continue;
    }
    Huffman lit, dist;
    uint8_t lengths[320] = {};
    if (type == 1) {
      int n = 0;
      for (; n < 144; n++) lengths[n] = 8;
      for (; n < 256; n++) lengths[n] = 9;
      for (; n < 280; n++) lengths[n] = 7;
      for (; n < 288; n++) lengths[n] = 8;
      lit.Build(lengths, 288);
      uint8_t dl[30];
      std::fill(dl, dl + 30, 5);
      dist.Build(dl, 30);
    } else if (type == 2) {
      const int nlen = static_cast<int>(r.Bits(5)) + 257;
      const int ndist = static_cast<int>(r.Bits(5)) + 1;
      const int ncode = static_cast<int>(r.Bits(4)) + 4;
      if (nlen > 286 || ndist > 30) return false;
      uint8_t cl[19] = {};
      for (int i = 0; i < ncode; i++) cl[kOrder[i]] = static_cast<uint8_t>(r.Bits(3));
      Huffman clh;
      if (!clh.Build(cl, 19)) return false;
      int i = 0;
      while (i < nlen + ndist) {
        int sym = clh.Decode(r);
        if (sym < 0 || r.bad()) return false;
        if (sym < 16) {
          lengths[i++] = static_cast<uint8_t>(sym);
          continue;
        }
        int rep = 0;
        uint8_t val = 0;
        if (sym == 16) {
          if (i == 0) return false;
          val = lengths[i - 1];
          rep = 3 + static_cast<int>(r.Bits(2));
        } else if (sym == 17) {
          rep = 3 + static_cast<int>(r.Bits(3));
        } else {
          rep = 11 + static_cast<int>(r.Bits(7));
        }
        if (i + rep > nlen + ndist) return false;
        while (rep--) lengths[i++] = val;
      }
      if (!lit.Build(lengths, nlen) || !dist.Build(lengths + nlen, ndist)) return false;
    } else {
      return false;
    }
    for (;;) {
      int sym = lit.Decode(r);
      if (sym < 0 || r.bad()) return false;
      if (sym < 256) {
        st.tokens.push_back({static_cast<uint32_t>(st.out.size()), 0, static_cast<uint16_t>(sym)});
        st.out.push_back(static_cast<unsigned char>(sym));
        continue;
      }
      if (sym == 256) break;
      sym -= 257;
      if (sym >= 29) return false;
      int len = kLenBase[sym] + static_cast<int>(r.Bits(kLenExtra[sym]));
      int dsym = dist.Decode(r);
      if (dsym < 0 || dsym >= 30) return false;
      int d = kDistBase[dsym] + static_cast<int>(r.Bits(kDistExtra[dsym]));
      if (r.bad() || static_cast<size_t>(d) > st.out.size()) return false;
      st.tokens.push_back({static_cast<uint32_t>(st.out.size()), static_cast<uint16_t>(len),
                           static_cast<uint16_t>(d)});
      for (int k = 0; k < len; k++) st.out.push_back(st.out[st.out.size() - static_cast<size_t>(d)]);
    }
  }
  return !r.bad();
}

// ---------------------------------------------------------------------------
// Checking a model's tokens against a real stream's

struct Check {
  size_t pieces = 0, equal = 0;
  uint64_t tokens = 0;        // tokens compared
  uint64_t stored_bytes = 0;  // input bytes in stored blocks: no tokens to compare
  uint64_t far3 = 0;          // length-3 matches farther than 4 096 among the compared
  std::string first_diff;
};

std::string Describe(const Token& t) {
  char b[64];
  if (t.len == 0)
    std::snprintf(b, sizeof b, "@%u literal %u", t.pos, t.dist);
  else
    std::snprintf(b, sizeof b, "@%u match %u at distance %u", t.pos, t.len, t.dist);
  return b;
}

// Model tokens inside a stored block's range are skipped; the range must
// start and end on token boundaries of the model.
void Compare(const std::vector<Token>& model, const Stream& real, const unsigned char* data,
             size_t piece_no, Check& c) {
  c.pieces++;
  std::string diff;
  if (real.out.size() != kPiece || std::memcmp(real.out.data(), data, kPiece) != 0)
    diff = "the real stream does not decode to the input";
  size_t i = 0, j = 0, s = 0;
  while (diff.empty() && (i < model.size() || j < real.tokens.size())) {
    if (s < real.stored.size() && i < model.size() && model[i].pos == real.stored[s].first) {
      const uint32_t end = real.stored[s].first + real.stored[s].second;
      while (i < model.size() && model[i].pos < end) i++;
      if (i < model.size() && model[i].pos != end) diff = "a stored block ends inside a model token";
      c.stored_bytes += real.stored[s].second;
      s++;
      continue;
    }
    if (i >= model.size() || j >= real.tokens.size()) {
      diff = i >= model.size() ? "the model has fewer tokens" : "the model has more tokens";
      break;
    }
    if (!(model[i] == real.tokens[j])) {
      diff = "model " + Describe(model[i]) + ", real " + Describe(real.tokens[j]);
      break;
    }
    c.tokens++;
    if (model[i].len == 3 && model[i].dist > 4096) c.far3++;
    i++;
    j++;
  }
  if (diff.empty() && s != real.stored.size()) diff = "a stored block starts inside a model token";
  if (diff.empty()) {
    c.equal++;
  } else if (c.first_diff.empty()) {
    c.first_diff = "piece " + std::to_string(piece_no) + ": " + diff;
  }
}

bool Run(const char* name, const Bytes& data, int level) {
  const size_t pieces = data.size() / kPiece;
  if (pieces == 0) {
    std::printf("\n%s: no data\n", name);
    return true;
  }
  const size_t cap = kPiece + kPiece / 8 + 1024;
  Bytes out(cap);
  Work lw, zw;
  Check lc, zc;
  const int option = CS_O_NEW_STREAM | CS_O_LZH | CS_O_LEVEL(level);
  for (size_t i = 0; i < pieces; i++) {
    const unsigned char* piece = data.data() + i * kPiece;

    int rd = 0, wr = 0;
    int rc = CsCompr(static_cast<int>(kPiece), piece, static_cast<int>(kPiece), out.data(),
                     static_cast<int>(cap), option, &rd, &wr, "lzwork", __LINE__);
    if (rc != CS_END_OF_STREAM) {
      std::fprintf(stderr, "CsCompr failed: %d\n", rc);
      std::exit(1);
    }
    Stream lzh;
    if (!ReadRaw(cscorpus::ToRaw(Bytes(out.begin(), out.begin() + wr)), lzh)) {
      std::fprintf(stderr, "%s piece %zu: the LZH stream is not read as raw deflate\n", name, i);
      std::exit(1);
    }
    std::vector<Token> lt;
    LzhModel(piece, kPiece, kLzhLevels[level], lw, lt);
    Compare(lt, lzh, piece, i, lc);

    z_stream z{};
    if (deflateInit2(&z, 2, Z_DEFLATED, -14, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      std::fprintf(stderr, "deflateInit2 failed\n");
      std::exit(1);
    }
    z.next_in = const_cast<unsigned char*>(piece);
    z.avail_in = static_cast<uInt>(kPiece);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(cap);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
      std::fprintf(stderr, "zlib deflate failed\n");
      std::exit(1);
    }
    Bytes zraw(out.begin(), out.begin() + static_cast<long>(cap - z.avail_out));
    deflateEnd(&z);
    Stream zs;
    if (!ReadRaw(zraw, zs)) {
      std::fprintf(stderr, "%s piece %zu: zlib's stream is not read\n", name, i);
      std::exit(1);
    }
    std::vector<Token> zt;
    ZlibFastModel(piece, kPiece, zw, zt);
    Compare(zt, zs, piece, i, zc);
  }

  const double in = static_cast<double>(pieces * kPiece);
  std::printf("\n%s: %zu pieces of %zu KiB\n", name, pieces, kPiece / 1024);
  std::printf("  tokens: LZH model = real stream in %zu of %zu pieces (%llu tokens compared)\n", lc.equal,
              lc.pieces, static_cast<unsigned long long>(lc.tokens));
  if (!lc.first_diff.empty()) std::printf("    first difference: %s\n", lc.first_diff.c_str());
  std::printf("          zlib-2 model = real stream in %zu of %zu pieces (%llu tokens compared, "
              "%llu of them length 3 farther than 4096; %.1f%% of the input in stored blocks, "
              "whose tokens zlib does not show)\n",
              zc.equal, zc.pieces, static_cast<unsigned long long>(zc.tokens),
              static_cast<unsigned long long>(zc.far3), 100.0 * static_cast<double>(zc.stored_bytes) / in);
  if (!zc.first_diff.empty()) std::printf("    first difference: %s\n", zc.first_diff.c_str());
  // The last column: the share of zlib's cost per unit of this work that LZH
  // may spend per unit if it is to run 1.5x as fast with this work alone.
  std::printf("  %-36s %9s %9s %11s %11s\n", "per input byte", "LZH", "zlib-2", "LZH/zlib-2",
              "unit@1.5x");
  auto row = [&](const char* what, uint64_t a, uint64_t b, bool work = true) {
    const double x = static_cast<double>(a) / in, y = static_cast<double>(b) / in;
    if (a != 0 && b != 0 && work)
      std::printf("  %-36s %9.4f %9.4f %11.2f %11.2f\n", what, x, y, x / y, y / x / 1.5);
    else if (a != 0 && b != 0)
      std::printf("  %-36s %9.4f %9.4f %11.2f\n", what, x, y, x / y);
    else
      std::printf("  %-36s %9.4f %9.4f %11s\n", what, x, y, "-");
  };
  row("searches started", lw.searches, zw.searches);
  row("chain candidates visited", lw.candidates, zw.candidates);
  row("candidates passing the quick test", lw.passed, zw.passed);
  row("bytes compared in match loops", lw.compared, zw.compared);
  row("positions inserted", lw.inserts, zw.inserts);
  row("literals", lw.literals, zw.literals);
  row("matches", lw.matches, zw.matches);
  row("searches cut by the chain count", lw.cut, zw.cut, false);
  row("searches ended by length (258; nice)", lw.enough, zw.enough, false);
  auto per = [](uint64_t a, uint64_t b) { return b ? static_cast<double>(a) / static_cast<double>(b) : 0.0; };
  std::printf("  %-36s %9.2f %9.2f\n", "candidates per search", per(lw.candidates, lw.searches),
              per(zw.candidates, zw.searches));
  std::printf("  %-36s %9.2f %9.2f\n", "mean match length", per(lw.matched, lw.matches),
              per(zw.matched, zw.matches));
  return lc.equal == lc.pieces && zc.equal == zc.pieces;
}

}  // namespace

int main(int argc, char** argv) {
  std::string textdir = "/usr/include", bindir = "/usr/bin";
  size_t mib = 8;
  int level = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "-t") textdir = argv[i + 1];
    else if (a == "-b") bindir = argv[i + 1];
    else if (a == "-m") mib = static_cast<size_t>(std::atol(argv[i + 1]));
    else if (a == "-l") level = std::atoi(argv[i + 1]);
    else if (a == "-p") kPiece = static_cast<size_t>(std::atol(argv[i + 1])) * 1024;
  }
  if (level < 1 || level > 9) level = 2;
  if (kPiece < 1024 || kPiece > (1u << 20)) kPiece = 65536;
  std::printf("matching work per input byte: LZH level %d beside zlib level 2 (raw, window 14, "
              "memory level 8); text: %s, binaries: %s\n",
              level, textdir.c_str(), bindir.c_str());
  bool same = true;
  same &= Run("text", cscorpus::Corpus(textdir, mib << 20, true, kPiece), level);
  same &= Run("binaries", cscorpus::Corpus(bindir, mib << 20, false, kPiece), level);
  same &= Run("incompressible", cscorpus::Noise(mib << 20), level);
  // zlib stores incompressible data, so its tokens stay hidden there; random
  // 7-bit bytes make the same kind of matches but zlib codes them.
  same &= Run("random 7-bit bytes (checks zlib's tokens on noise)", cscorpus::Noise(mib << 20, 7), level);
  if (!same) std::printf("\nA model differs from the real tokens: its counts are not the real work.\n");
  return same ? 0 : 1;
}
