// LZC method, CRC accumulator, segment-CRC streams, debug path and hex dump
// through the library's public calls.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "cslib.h"
#include "cstracecap.h"

namespace {

using Bytes = std::vector<ZOR_RAW>;

// ---------------------------------------------------------------- data

Bytes Text(size_t n, unsigned seed) {
  static const char* words[] = {"archive", "block",  "stream", "header", "the",   "of",
                                "compress", "window", "code",   "table",  "entry", "data",
                                "length",  "and",    "a",      "group",  "width", "clear"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % (sizeof words / sizeof *words)];
    b.insert(b.end(), w, w + strlen(w));
    b.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
  b.resize(n);
  return b;
}

Bytes Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = (ZOR_RAW)rng();
  return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------- streaming

struct Handle {
  CsHandle h = -1;
  Handle() { EXPECT_EQ(CsGetHandle(&h), 0); }
  ~Handle() { CsFreeHandle(h); }
};

// Compresses with fixed input/output area sizes; returns the last code.
int Compress(const Bytes& data, int option, size_t inarea, size_t outarea, Bytes* out) {
  Handle h;
  out->clear();
  Bytes area(outarea < 8 ? 8 : outarea);
  size_t pos = 0;
  int rd = 0, wr = 0;
  // The starting call gets the header and its first input piece.
  size_t n = std::min(inarea, data.size());
  int rc = CsRCompress(h.h, (int)data.size(), data.data(), (int)n, area.data(), (int)area.size(),
                       option | CS_O_NEW_STREAM, &rd, &wr);
  for (int guard = 0; guard < 50000000; guard++) {
    if (rc < 0) return rc;
    out->insert(out->end(), area.begin(), area.begin() + wr);
    pos += rd;
    if (rc == CS_END_OF_STREAM) return rc;
    n = std::min(inarea, data.size() - pos);
    rc = CsRCompress(h.h, (int)data.size(), data.data() + pos, (int)n, area.data(), (int)outarea,
                     0, &rd, &wr);
  }
  return -1000;
}

// Decompresses with fixed area sizes (the header always comes whole).
int Decompress(const Bytes& stream, size_t inarea, size_t outarea, Bytes* out) {
  Handle h;
  out->clear();
  Bytes area(outarea);
  size_t pos = 0;
  int rd = 0, wr = 0;
  size_t n = std::min(std::max(inarea, (size_t)8), stream.size());
  int rc = CsRDecompress(h.h, stream.data(), (int)n, area.data(), (int)outarea, CS_O_NEW_STREAM,
                         &rd, &wr);
  for (int guard = 0; guard < 50000000; guard++) {
    if (rc < 0) return rc;
    out->insert(out->end(), area.begin(), area.begin() + wr);
    pos += rd;
    if (rc == CS_END_OF_STREAM) return rc;
    if (rc == CS_END_INBUFFER && pos == stream.size() && rd == 0 && wr == 0) return rc;
    n = std::min(inarea, stream.size() - pos);
    rc = CsRDecompress(h.h, stream.data() + pos, (int)n, area.data(), (int)outarea, 0, &rd, &wr);
  }
  return -1000;
}

// A hand-packed LZC stream: 9-bit codes only, block mode, width 13.
Bytes Packed9(const std::vector<int>& codes, int orglen, int byte7 = 0x8D) {
  Bytes s(8);
  CsSetHeader(s.data(), orglen, 0x11, byte7);
  uint64_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc |= (uint64_t)c << bits;
    bits += 9;
    while (bits >= 8) {
      s.push_back((ZOR_RAW)acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) s.push_back((ZOR_RAW)acc);
  return s;
}

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> Samples() {
  return {
      {"one", Bytes{'x'}},
      {"two", Bytes{'a', 'b'}},
      {"three", Bytes{'a', 'a', 'a'}},
      {"zeros", Bytes(70000, 0)},
      {"text", Text(120000, 1)},
      {"random", Random(30000, 2)},
      // A full table, then data that does not compress: the ratio watch
      // clears the dictionary and the codes return to 9 bits.
      {"text-then-random", Concat(Text(150000, 3), Random(150000, 4))},
  };
}

TEST(LzcStream, RoundTripOverAnySplit) {
  for (const auto& s : Samples()) {
    SCOPED_TRACE(s.name);
    Bytes ref, z, back;
    ASSERT_EQ(Compress(s.data, 0, s.data.size(), s.data.size() * 2 + 64, &ref), 1);
    EXPECT_EQ(ref[4], 0x11);
    EXPECT_EQ(ref[5], 0x1F);
    EXPECT_EQ(ref[6], 0x9D);
    EXPECT_EQ(ref[7], 0x8D);
    EXPECT_EQ(CsGetOrigLen(ref.data()), (int)s.data.size());
    // Small and one-byte areas give the same bytes as one call.
    const size_t splits[][2] = {{1, 8}, {7, 3}, {4096, 13}, {100, 1}};
    for (const auto& sp : splits) {
      if (s.data.size() > 40000 && sp[1] < 8) continue;  // keep the run short
      SCOPED_TRACE(testing::Message() << "in " << sp[0] << " out " << sp[1]);
      ASSERT_EQ(Compress(s.data, 0, sp[0], sp[1], &z), 1);
      EXPECT_EQ(z, ref);
    }
    ASSERT_EQ(Decompress(ref, ref.size(), s.data.size() + 1, &back), 1);
    EXPECT_EQ(back, s.data);
    const size_t dsplits[][2] = {{1, 1}, {3, 5}, {13, 64}, {1, 65536}};
    for (const auto& sp : dsplits) {
      if (s.data.size() > 40000 && sp[0] * sp[1] < 20) continue;
      SCOPED_TRACE(testing::Message() << "decompress in " << sp[0] << " out " << sp[1]);
      ASSERT_EQ(Decompress(ref, sp[0], sp[1], &back), 1);
      EXPECT_EQ(back, s.data);
    }
  }
}

TEST(LzcStream, LayoutOfSmallStreams) {
  Handle h;
  ZOR_RAW out[32];
  int rd, wr;
  // One byte: header, one 9-bit code in a two-byte last group.
  const ZOR_RAW one[] = {'A'};
  ASSERT_EQ(CsRCompress(h.h, 1, one, 1, out, sizeof out, 0x01, &rd, &wr), 1);
  EXPECT_EQ(rd, 1);
  ASSERT_EQ(wr, 10);
  const ZOR_RAW want[] = {1, 0, 0, 0, 0x11, 0x1F, 0x9D, 0x8D, 'A', 0};
  EXPECT_EQ(memcmp(out, want, 10), 0);
  // Segment-CRC mode only changes the method byte of the header.
  EXPECT_EQ(CsRInitCompress(h.h, out, 5, 0x09), 0);
  EXPECT_EQ(out[4], 0x19);
  // A header-only start returns 3 with the 8 bytes.
  ASSERT_EQ(CsRCompress(h.h, 3, one, 0, out, 8, 0x01, &rd, &wr), 3);
  EXPECT_EQ(wr, 8);
  // Past the 9-bit codes (the exact bytes are compared with compress -b13
  // in the peer tests), decoded one byte at a time.
  Bytes pairs;
  for (int i = 0; i < 300; i++) {
    pairs.push_back((ZOR_RAW)(i & 0xFF));
    pairs.push_back((ZOR_RAW)((i * 7) >> 3));
  }
  Bytes z, back;
  ASSERT_EQ(Compress(pairs, 0, pairs.size(), 4096, &z), 1);
  ASSERT_EQ(Decompress(z, 1, 1, &back), 1);
  EXPECT_EQ(back, pairs);
}

TEST(LzcStream, ArgumentErrors) {
  Handle h;
  ZOR_RAW in[16] = {1, 2, 3}, out[64];
  int rd, wr;
  struct Case {
    const char* what;
    int total;
    const ZOR_RAW* in;
    int inlen;
    ZOR_RAW* out;
    int outsize;
    int want;
  } cases[] = {
      {"total 0", 0, in, 3, out, 64, CS_E_MEM_ORGLEN},
      {"negative total", -5, in, 3, out, 64, CS_E_MEM_ORGLEN},
      {"output below 8", 3, in, 3, out, 7, CS_E_OUTBUFFER_SMALL},
      {"negative output", 3, in, 3, out, -1, CS_E_OUTBUFFER_SMALL},
      {"negative input", 3, in, -1, out, 64, CS_E_IN_BUFFER_LEN},
      {"null input", 3, nullptr, 3, out, 64, CS_E_NULL_POINTER},
      {"null output", 3, in, 3, nullptr, 64, CS_E_NULL_POINTER},
      {"same buffer", 3, in, 3, in, 16, CS_E_IN_EQU_OUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CsRCompress(h.h, c.total, c.in, c.inlen, c.out, c.outsize, 0x01, &rd, &wr), c.want);
  }
  EXPECT_EQ(CsRCompress(h.h, 3, in, 3, out, 64, 0x05, &rd, &wr), CS_E_UNKNOWN_ALG);
}

TEST(LzcStream, DecoderRejectsCorruptStreams) {
  const int orglen = 100;
  struct Case {
    const char* what;
    Bytes stream;
    int want;
  } cases[] = {
      {"width 15", Packed9({'a', 'b'}, orglen, 0x8F), CS_E_MAXBITS_TOO_BIG},
      {"width 16", Packed9({'a', 'b'}, orglen, 0x90), CS_E_MAXBITS_TOO_BIG},
      {"first code is the clear code", Packed9({256, 'a'}, orglen), CS_E_STACK_OVERFLOW},
      {"first code above the literals", Packed9({300, 'a'}, orglen), CS_E_STACK_OVERFLOW},
      // After 'a' the next free code is 257: 258 names nothing.
      {"code above the next free code", Packed9({'a', 258, 'b'}, orglen), CS_E_STACK_OVERFLOW},
      {"code far above", Packed9({'a', 'b', 'c', 511}, orglen), CS_E_STACK_OVERFLOW},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_EQ(Decompress(c.stream, c.stream.size(), 4096, &out), c.want);
    EXPECT_EQ(Decompress(c.stream, 1, 1, &out), c.want);
  }
  // The code just defined by itself (KwKwK) is legal.
  Bytes out;
  Bytes kwk = Packed9({'a', 257, 'b'}, 4);
  ASSERT_EQ(Decompress(kwk, kwk.size(), 64, &out), 1);
  EXPECT_EQ(std::string(out.begin(), out.end()), "aaab");

  Bytes bad = Packed9({'a'}, 1);
  bad[5] = 0x1E;
  EXPECT_EQ(Decompress(bad, bad.size(), 64, &out), CS_E_FILENOTCOMPRESSED);
  Bytes neg = Packed9({'a'}, 1);
  neg[3] = 0x80;
  EXPECT_EQ(Decompress(neg, neg.size(), 64, &out), CS_E_FILENOTCOMPRESSED);
}

TEST(LzcStream, DecoderStartAndEnd) {
  Bytes z;
  Bytes data = Text(5000, 9);
  ASSERT_EQ(Compress(data, 0, data.size(), 8192, &z), 1);
  Handle h;
  ZOR_RAW out[8192];
  int rd, wr;
  // Header only: 2 without output space, 3 with it.
  EXPECT_EQ(CsRDecompress(h.h, z.data(), 7, out, sizeof out, 0x01, &rd, &wr), CS_E_IN_BUFFER_LEN);
  EXPECT_EQ(CsRDecompress(h.h, z.data(), 8, out, 0, 0x01, &rd, &wr), 2);
  EXPECT_EQ(CsRDecompress(h.h, z.data(), 8, out, sizeof out, 0x01, &rd, &wr), 3);
  EXPECT_EQ(rd, 8);
  EXPECT_EQ(CsRInitDecompress(h.h, z.data()), 0);
  // The stream cut inside its last group: 3, then the rest completes it.
  int cut = (int)z.size() - 1;
  ASSERT_EQ(CsRDecompress(h.h, z.data() + 8, cut - 8, out, sizeof out, 0, &rd, &wr), 3);
  EXPECT_EQ(rd, cut - 8);
  int got = wr;
  ASSERT_EQ(CsRDecompress(h.h, z.data() + cut, 1, out + got, (int)sizeof out - got, 0, &rd, &wr), 1);
  EXPECT_EQ(got + wr, (int)data.size());
  EXPECT_EQ(memcmp(out, data.data(), data.size()), 0);
  // Bytes behind the stream's end are not taken.
  Bytes longer = z;
  longer.insert(longer.end(), 40, 0xEE);
  Bytes back;
  ASSERT_EQ(Decompress(longer, longer.size(), 8192, &back), 1);
  EXPECT_EQ(back, data);
}

// ---------------------------------------------------------------- CRC

TEST(CsCrc, AccumulatorAndSegments) {
  CsCrcAccumulator* acc = CsCrcNew(0);
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->seglen, 65536);
  EXPECT_EQ(acc->reg, 0xFFFFFFFFu);
  EXPECT_EQ(CsCrcAdd(acc, (const ZOR_RAW*)"abc", 3, 0), 3);
  EXPECT_EQ(acc->reg, 0xCADBBE3Du);
  EXPECT_EQ(acc->total, 3);
  EXPECT_EQ(CsCrcFree(acc), 0x352441C2u);

  acc = CsCrcNew(1024);
  Bytes big = Random(3000, 5);
  EXPECT_EQ(CsCrcAdd(acc, big.data(), 1000, 1), 1000);
  EXPECT_EQ(CsCrcAdd(acc, big.data() + 1000, 2000, 1), 24);
  EXPECT_EQ(acc->pos, 0);
  EXPECT_EQ(CsCrcAdd(acc, big.data() + 1024, 1976, 0), 1976);
  EXPECT_EQ(acc->pos, 3000 % 1024);
  EXPECT_EQ(acc->total, 3000);
  EXPECT_EQ(acc->reg, CsCrcUpdate(0xFFFFFFFFu, big.data(), 3000));
  CsCrcFree(acc);

  EXPECT_EQ(CsCrcAdd(nullptr, big.data(), 10, 0), 0);
  EXPECT_EQ(CsCrcFree(nullptr), 0u);
  // The check value of CRC-32 over "123456789".
  EXPECT_EQ(~CsCrcUpdate(0xFFFFFFFFu, (const ZOR_RAW*)"123456789", 9), 0xCBF43926u);
}

// ---------------------------------------------------------------- trace

struct TraceTo {
  int flags;
  TraceTo(int f) : flags(CsDebugFlags) {
    g_trace.clear();
    CsTraceFunction = CaptureTrace;
    CsDebugFlags = f;
  }
  ~TraceTo() {
    CsDebugFlags = flags;
    CsTraceFunction = nullptr;
  }
};

TEST(CsHexDump, LinesAndColumns) {
  TraceTo t(0);
  const char seven[] = "Hello!\x01";
  CsHexDump((const ZOR_RAW*)seven, 7, 52);
  // Offset 45 is column 5 of the line at 40: ten blanks stand for the
  // five columns before it; 17 blanks fill the hex part to 43 characters.
  EXPECT_EQ(g_trace, "        40 | " + std::string(10, ' ') + " 48656c6c6f 2101" +
                         std::string(17, ' ') + " |      Hello!.\n");
  g_trace.clear();
  Bytes d;
  for (int i = 0; i < 25; i++) d.push_back((ZOR_RAW)(0x30 + i));
  d[3] = 0x7F;
  d[4] = 0x80;
  CsHexDump(d.data(), 25, 25);
  EXPECT_EQ(g_trace,
            std::string("         0 | 3031327f80 3536373839 3a3b3c3d3e 3f40414243 | 012\x7f"
                        ".56789:;<=>?@ABC\n"
                        "        20 | 4445464748") +
                std::string(33, ' ') + " | DEFGH\n");
  g_trace.clear();
  CsHexDump(d.data(), 0, 10);
  CsTraceFunction = nullptr;
  CsHexDump(d.data(), 5, 10);
  EXPECT_EQ(g_trace, "");
}

// ---------------------------------------------------------------- segment mode

// Reads a segment-CRC stream on its own terms: header, records with their
// running CRC, the end record in the last 8 bytes; returns the plain stream.
bool ParseSegments(const Bytes& s, size_t maxrec, Bytes* plain, std::string* why) {
  if (s.size() < 16 || (s[4] & 0x08) == 0) return *why = "no segment header", false;
  uint32_t reg = CsCrcUpdate(0xFFFFFFFFu, s.data(), 8);
  *plain = Bytes(s.begin(), s.begin() + 8);
  (*plain)[4] &= 0xF7;
  const size_t end = s.size() - 8;
  size_t p = 8;
  while (p < end) {
    if (p + 8 > end) return *why = "truncated record header", false;
    uint32_t n = CsGetLe32(&s[p]), crc = CsGetLe32(&s[p + 4]);
    if (n == 0 || n > maxrec) return *why = "record size " + std::to_string(n), false;
    if (p + 8 + n > end) return *why = "record overruns", false;
    reg = CsCrcUpdate(reg, &s[p + 8], (int)n);
    if (reg != crc) return *why = "record crc", false;
    plain->insert(plain->end(), s.begin() + p + 8, s.begin() + p + 8 + n);
    p += 8 + n;
  }
  return true;
}

TEST(CsSegment, RecordsEndRecordAndChecks) {
  Bytes data = Text(20000, 11);
  const uint32_t dreg = CsCrcUpdate(0xFFFFFFFFu, data.data(), (int)data.size());
  // LZC, and LZH whose method ends before the padding of its last record
  for (int option : {0x08, 0x0A})
  for (size_t outarea : {512, 4096}) {
    SCOPED_TRACE(option * 10000 + (int)outarea);
    Bytes z, plain, back;
    std::string why;
    ASSERT_EQ(Compress(data, option, 3000, outarea, &z), 1);
    EXPECT_EQ(z[4], 0x18 | (option & 0x02 ? 2 : 1));
    ASSERT_TRUE(ParseSegments(z, outarea < 1024 ? 1016 : outarea - 8, &plain, &why)) << why;
    EXPECT_EQ(CsGetLe32(&z[z.size() - 8]), data.size());
    EXPECT_EQ(CsGetLe32(&z[z.size() - 4]), dreg);
    ASSERT_EQ(Decompress(plain, plain.size(), data.size(), &back), 1);
    EXPECT_EQ(back, data);
    for (size_t in : {z.size(), (size_t)1, (size_t)5})
      for (size_t o : {997, 65536}) {
        ASSERT_EQ(Decompress(z, in, o, &back), 1) << in << " " << o;
        EXPECT_EQ(back, data);
      }
    // A changed byte inside a record: -56 before the method sees it.
    Bytes bad = z;
    bad[8 + 8 + 10] ^= 0x40;
    EXPECT_EQ(Decompress(bad, bad.size(), 65536, &back), CS_E_CRC);
    EXPECT_TRUE(back.empty());
    // A changed last byte of the last record, in any split.
    bad = z;
    bad[bad.size() - 9] ^= 0x10;
    for (size_t in : {bad.size(), (size_t)1})
      EXPECT_EQ(Decompress(bad, in, 65536, &back), CS_E_CRC) << in;
    // A changed end record.
    bad = z;
    bad[bad.size() - 1] ^= 1;
    EXPECT_EQ(Decompress(bad, bad.size(), 65536, &back), CS_E_CRC);
    // A stream that stops before its end record never reports its end.
    bad.assign(z.begin(), z.end() - 3);
    EXPECT_EQ(Decompress(bad, 4096, 65536, &back), CS_END_INBUFFER);
  }
}

TEST(CsSegment, RecordsBehindTheMethodsEnd) {
  // The last byte of an LZH stream (the 0x00 behind the block marked last)
  // can come in a record of its own after the one the decoder ends in. The
  // debug flag keeps the prefix bits at zero, so the bytes are fixed.
  CsDebugFlags = CS_DEBUG_CALLS;
  Bytes z, data, back;
  for (size_t n = 900; n < 2200 && z.empty(); n++) {
    Bytes d = Random(n, 31), s;
    ASSERT_EQ(Compress(d, 0x1A, d.size(), 39, &s), 1);
    size_t p = 8, last = 8;
    while (p < s.size() - 8) {
      last = p;
      p += 8 + CsGetLe32(&s[p]);
    }
    if (last > 8 && CsGetLe32(&s[last]) == 1) z = s, data = d;
  }
  CsDebugFlags = 0;
  ASSERT_FALSE(z.empty());
  EXPECT_EQ(z[z.size() - 9], 0);
  for (size_t in : {z.size(), (size_t)1, (size_t)4}) {
    ASSERT_EQ(Decompress(z, in, 65536, &back), 1) << in;
    EXPECT_EQ(back, data);
  }
  Bytes bad = z;
  bad[bad.size() - 9] ^= 0x01;
  for (size_t in : {bad.size(), (size_t)1}) EXPECT_EQ(Decompress(bad, in, 65536, &back), CS_E_CRC);
}

TEST(CsSegment, ContinuationWithoutBuffer) {
  Handle h;
  ZOR_RAW out[64];
  int rd, wr;
  const ZOR_RAW one[] = {'A'};
  ASSERT_EQ(CsRCompress(h.h, 1, one, 1, out, sizeof out, 0x09, &rd, &wr), 0);
  EXPECT_EQ(rd, 0);  // the starting call writes the header only
  EXPECT_EQ(wr, 8);
  ASSERT_EQ(CsRCompress(h.h, 1, one, 1, out, sizeof out, 0, &rd, &wr), 1);
  EXPECT_EQ(wr, 8 + 2 + 8);
  // After the end the buffer is gone.
  EXPECT_EQ(CsRCompress(h.h, 1, one, 1, out, sizeof out, 0, &rd, &wr), CS_E_NO_SEGBUFFER);

  // An empty LZH stream started with room to spare: still the header alone
  // first, its one block then comes in a record.
  Bytes none, z0, plain0, back0;
  std::string why;
  ASSERT_EQ(Compress(none, 0x0A, 1, 4096, &z0), 1);
  ASSERT_TRUE(ParseSegments(z0, 4088, &plain0, &why)) << why;
  EXPECT_EQ(CsGetLe32(&z0[z0.size() - 8]), 0u);
  EXPECT_EQ(Decompress(z0, z0.size(), 64, &back0), 1);
  EXPECT_TRUE(back0.empty());

  // No output space after a 2 is refused in both directions.
  Bytes data = Text(3000, 21), z;
  ASSERT_EQ(CsRCompress(h.h, 3000, data.data(), 0, out, 8, 0x09, &rd, &wr), 3);
  ASSERT_EQ(CsRCompress(h.h, 3000, data.data(), 3000, out, 4, 0, &rd, &wr), 2);
  EXPECT_EQ(CsRCompress(h.h, 3000, data.data() + rd, 3000 - rd, out, 0, 0, &rd, &wr),
            CS_E_NO_OUTBUFFER);
  ASSERT_EQ(Compress(data, 0x08, 3000, 4096, &z), 1);
  Handle d;
  ASSERT_EQ(CsRDecompress(d.h, z.data(), (int)z.size(), out, 4, 0x01, &rd, &wr), 0);
  ASSERT_EQ(CsRDecompress(d.h, z.data() + 8, (int)z.size() - 8, out, 4, 0, &rd, &wr), 2);
  EXPECT_EQ(CsRDecompress(d.h, z.data() + 8 + rd, (int)z.size() - 8 - rd, out, 0, 0, &rd, &wr),
            CS_E_NO_OUTBUFFER);
}

TEST(CsDebug, TraceLinesAndEarlyDecompress) {
  Bytes data = Text(3000, 12);
  Bytes z, back;
  {
    TraceTo t(CS_DEBUG_TRACE | CS_DEBUG_EARLYDEC);
    ASSERT_EQ(Compress(data, 0, 1000, 600, &z), 1);
    EXPECT_NE(g_trace.find("\n>>CsRCompress: handle = "), std::string::npos);
    EXPECT_NE(g_trace.find("    stream length = 3000\n"), std::string::npos);
    EXPECT_NE(g_trace.find("    early decompress: rc = 1\n"), std::string::npos);
    EXPECT_EQ(g_trace.find("early decompress: rc = -"), std::string::npos);
    EXPECT_NE(g_trace.find("<<CsRCompress: end of stream: original CRC = "), std::string::npos);
  }
  Bytes plain;
  ASSERT_EQ(Compress(data, 0, 1000, 600, &plain), 1);
  EXPECT_EQ(z, plain);
  {
    TraceTo t(CS_DEBUG_DUMP);
    ASSERT_EQ(Decompress(z, z.size(), 8192, &back), 1);
    EXPECT_EQ(back, data);
    EXPECT_NE(g_trace.find("\n    decompr: original data: len = 3000\n         0 | "),
              std::string::npos);
  }
  // The check also reads segment-CRC streams of both methods.
  for (int option : {0x08, 0x0A}) {
    TraceTo t(CS_DEBUG_TRACE | CS_DEBUG_EARLYDEC);
    ASSERT_EQ(Compress(data, option, 700, 300, &z), 1) << option;
    EXPECT_NE(g_trace.find("    early decompress: rc = 1\n"), std::string::npos);
    EXPECT_EQ(g_trace.find("early decompress: rc = -"), std::string::npos);
    EXPECT_NE(g_trace.find("    new block:  length = "), std::string::npos);
  }
  // LZH in small output rooms: the check's decoder ends with the last
  // block, before the 0x00 byte that follows it arrives in a later call;
  // what comes after the end of the check's stream is not checked.
  for (size_t room : {1u, 2u, 3u, 5u, 8u, 13u, 64u}) {
    TraceTo t(CS_DEBUG_TRACE | CS_DEBUG_EARLYDEC);
    ASSERT_EQ(Compress(data, 0x02, 1000, room, &z), 1) << room;
    EXPECT_EQ(g_trace.find("early decompress: rc = -"), std::string::npos) << room;
    ASSERT_EQ(Decompress(z, z.size(), 8192, &back), 1) << room;
    EXPECT_EQ(back, data) << room;
    // the next stream is checked from its start again
    ASSERT_EQ(Compress(data, 0x02, 1000, 4096, &z), 1) << room;
    EXPECT_NE(g_trace.find("    early decompress: rc = 1\n"), std::string::npos) << room;
  }
  // Flags switched on in the middle of a stream.
  {
    Handle h;
    ZOR_RAW buf[8192];
    int rd, wr;
    ASSERT_EQ(CsRCompress(h.h, 3000, data.data(), 1000, buf, sizeof buf, 0x01, &rd, &wr), 3);
    TraceTo t(CS_DEBUG_TRACE | CS_DEBUG_DUMP);
    EXPECT_EQ(CsRCompress(h.h, 3000, data.data() + 1000, 2000, buf, sizeof buf, 0, &rd, &wr), 1);
  }
  // Every handle the check took has been given back.
  std::vector<CsHandle> all;
  CsHandle x;
  while (CsGetHandle(&x) == 0) all.push_back(x);
  EXPECT_EQ(all.size(), 498u);
  for (CsHandle y : all) CsFreeHandle(y);
}

}  // namespace
