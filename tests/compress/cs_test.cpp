// Cs library: stream header, handles, call rules and the LZH method, checked
// against zlib's inflate where compressed bytes are involved.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include "cslib.h"
#include "cspieces.h"
#include "cstracecap.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Runs f in a child process (fresh copy of the library's globals and of the
// rand() state of this process, which never calls rand()); the child's bytes
// come back through a pipe.
Bytes InChild(const std::function<Bytes()>& f) {
  // Failures that f records through the test macros stay in the child and are lost. The parent
  // sees just the bytes and the exit status, so a test has to compare what comes back.
  int fd[2];
  EXPECT_EQ(pipe(fd), 0);
  // Output still buffered would be copied into the child by fork. Flushing it here, and leaving
  // the child through _exit, keeps it from being written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    Bytes b = f();
    size_t off = 0;
    // write may take fewer bytes than asked for, so the rest is offered again. A failed write
    // exits with 2, which the status check in the parent turns into a test failure.
    while (off < b.size()) {
      ssize_t k = write(fd[1], b.data() + off, b.size() - off);
      if (k <= 0) _exit(2);
      off += static_cast<size_t>(k);
    }
    _exit(0);
  }
  // The parent's own copy of the write end has to be closed, otherwise read would wait forever
  // instead of reporting the end of the pipe.
  close(fd[1]);
  Bytes out;
  unsigned char buf[4096];
  ssize_t k;
  while ((k = read(fd[0], buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + k);
  close(fd[0]);
  int st = 0;
  // The child is collected only after the pipe is drained. Waiting first could deadlock, because a
  // child with more bytes than the pipe holds blocks in write until someone reads.
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  return out;
}

// Packs one rand() value into four bytes so that it can travel through the pipe of InChild; the
// test reads it back with CsGetLe32.
Bytes Le32(int v) {
  Bytes b(4);
  CsPutLe32(b.data(), static_cast<uint32_t>(v));
  return b;
}

// The seed is fixed, so equal lengths give equal bytes and a shorter text is the beginning of a
// longer one. The modulus 10 has to match the number of entries in words.
Bytes Text(size_t n) {
  static const char* words[] = {"archive ", "stream ", "block ", "the ", "of ", "data, ",
                                "compressed ", "window ", "code ", "length\n"};
  std::mt19937 rng(7);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 10];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// Decompresses a whole stream with input and output pieces of the given sizes.
int Decompress(const Bytes& s, Bytes* out, size_t isize = 1 << 20, size_t osize = 1 << 20) {
  CsHandle h;
  EXPECT_EQ(CsGetHandle(&h), 0);
  Bytes area(osize);
  size_t pos = 0;
  int opt = CS_O_NEW_STREAM;
  int rc = 0;
  out->clear();
  // The bound turns a decoder that makes no progress into a returned code instead of a hanging
  // test.
  for (int guard = 0; guard < 10000000; guard++) {
    // The starting call needs the whole 8-byte header, so its piece is raised to at least 8. With
    // isize 1 the calls get 8, 1, 1 and so on, cut to what is left of the stream.
    size_t n = std::min(opt ? std::max<size_t>(isize, 8) : isize, s.size() - pos);
    int rd = -1, wr = -1;
    rc = CsRDecompress(h, s.data() + pos, static_cast<int>(n), area.data(),
                       static_cast<int>(osize), opt, &rd, &wr);
    opt = 0;
    // On an error the counts are not used and out keeps what earlier calls delivered.
    if (rc < 0) break;
    out->insert(out->end(), area.begin(), area.begin() + wr);
    pos += static_cast<size_t>(rd);
    if (rc == CS_END_OF_STREAM) break;
    // Input is used up but the stream has not ended: a truncated stream returns CS_END_INBUFFER
    // here rather than being called again with nothing to read.
    if (rc == CS_END_INBUFFER && pos == s.size()) break;
  }
  CsFreeHandle(h);
  return rc;
}

// The raw deflate data of an LZH stream: header and prefix bits shifted out.
Bytes Raw(const Bytes& s) {
  // One byte more than the payload, left at zero. The stream has to be longer than its header,
  // since s[8] is read next.
  Bytes raw(s.size() - 8 + 1, 0);
  // The low two bits of the first payload byte say how many filler bits follow them, so deflate
  // data starts at bit 2 to 5. With the value 3 the shift is 5: each raw byte takes the upper
  // three bits of one stream byte and the lower five of the next.
  unsigned shift = 2 + (s[8] & 3);
  for (size_t i = 8; i < s.size(); i++) {
    raw[i - 8] = static_cast<unsigned char>(s[i] >> shift);
    if (i + 1 < s.size()) raw[i - 8] |= static_cast<unsigned char>(s[i + 1] << (8 - shift));
  }
  return raw;
}

// Raw data for comparing streams made in one process: the prefix's length
// moves the end, so the zero bytes there are left out.
Bytes Payload(const Bytes& s) {
  Bytes raw = Raw(s);
  while (!raw.empty() && raw.back() == 0) raw.pop_back();
  return raw;
}

// The original bytes of an LZH stream as zlib's inflate reads them.
Bytes ZlibInflate(const Bytes& s) {
  Bytes raw = Raw(s);
  z_stream z{};
  // Negative window bits select raw deflate without zlib's own header and checksum; 15 allows
  // distances up to 32 KiB.
  inflateInit2(&z, -15);
  Bytes out(1 << 20);
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // One call with Z_FINISH must reach the end, so the original data may not exceed the 1 MiB of
  // out. Inflate stops behind the block marked last and ignores the padding there.
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// Trace lines go to memory, never to a trace file in the working directory.
const bool g_trace_installed = [] {
  // Runs during static initialization, before the tests; the bool exists only to give this
  // assignment a place to run.
  CsTraceFunction = CaptureTrace;
  return true;
}();

// The length is stored low byte first, and every byte of it differs so that a wrong order shows.
// The method byte 0x12 splits into algorithm 2 in the low half and version 1 in the high half.
TEST(CsHeader, FunctionsReadAndWriteTheEightBytes) {
  ZOR_RAW h[8];
  EXPECT_EQ(CsSetHeader(h, 0x01020304, 0x12, 9), 0);
  EXPECT_EQ(Bytes(h, h + 8), (Bytes{4, 3, 2, 1, 0x12, 0x1F, 0x9D, 9}));
  EXPECT_EQ(CsGetOrigLen(h), 0x01020304);
  EXPECT_EQ(CsGetAlgorithm(h), 2);
  EXPECT_EQ(CsGetVersion(h), 1);
  EXPECT_EQ(CsGetLe32(h), 0x01020304u);
  EXPECT_EQ(CsGetOrigLenFwd(h), 0x01020304);
  EXPECT_EQ(CsSetHeader(h, -1, 0x12, 2), CS_E_MEM_ORGLEN);
  EXPECT_EQ(h[4], 0x12);  // nothing written
  h[6] = 0x8B;
  EXPECT_EQ(CsGetOrigLen(h), CS_E_FILENOTCOMPRESSED);
  // The two magic bytes are right here, but the length bytes read as -1, and a negative length is
  // refused with the same code as wrong magic bytes.
  ZOR_RAW neg[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x1F, 0x9D, 2};
  EXPECT_EQ(CsGetOrigLen(neg), CS_E_FILENOTCOMPRESSED);
}

// Dynamic handles run from 302 to 799, which makes 799 - 302 + 1 = 498, and are given out in
// ascending order.
TEST(CsHandles, TableOf498DynamicHandles) {
  std::vector<CsHandle> got;
  CsHandle h = 0;
  for (int i = 0; i < 498; i++) {
    ASSERT_EQ(CsGetHandle(&h), 0);
    got.push_back(h);
  }
  EXPECT_EQ(got.front(), 302);
  EXPECT_EQ(got.back(), 799);
  EXPECT_EQ(CsGetHandle(&h), CS_E_NO_HANDLE);
  // A failed request also stores the error code in the handle variable, so the old value in h is
  // gone.
  EXPECT_EQ(h, CS_E_NO_HANDLE);
  // With the table full, the one slot freed in the middle has to be the next one handed out.
  CsFreeHandle(500);
  ASSERT_EQ(CsGetHandle(&h), 0);
  EXPECT_EQ(h, 500);
  CsFreeHandle(42);  // ignored
  CsFreeAllHandles();
  int rd, wr;
  ZOR_RAW buf[16];
  // Option 0x23 has the start bit, so these calls fail for the handle alone: 500 is in range but
  // no longer taken, while 299 and 800 lie outside the valid range.
  EXPECT_EQ(CsRCompress(500, 1, buf, 1, buf + 8, 8, 0x23, &rd, &wr), CS_E_INVALID_HANDLE);
  EXPECT_EQ(CsRCompress(299, 1, buf, 1, buf + 8, 8, 0x23, &rd, &wr), CS_E_INVALID_HANDLE);
  EXPECT_EQ(CsRDecompress(800, buf, 8, buf + 8, 8, 1, &rd, &wr), CS_E_INVALID_HANDLE);
  ASSERT_EQ(CsGetHandle(&h), 0);
  EXPECT_EQ(h, 302);
  CsFreeHandle(h);
}

// CsCompr and CsDecompr take no handle from the caller, so their streams are shared by the whole
// process. Only a fresh child is sure to have no stream started by an earlier test.
TEST(CsHandles, FixedHandlesNeedAStartingCall) {
  Bytes r = InChild([] {
    // The child inherits the text the parent had captured so far, which would spoil the exact
    // comparison.
    g_trace.clear();
    ZOR_RAW in[4] = {1, 2, 3, 4}, out[64];
    int rd, wr;
    Bytes res;
    // Error codes are negated to fit in a byte, so 81 stands for -81. The third call succeeds and
    // is stored unchanged.
    res.push_back(static_cast<unsigned char>(-CsCompr(4, in, 4, out, 64, 0, &rd, &wr, "t", 1)));
    res.push_back(static_cast<unsigned char>(-CsDecompr(in, 4, out, 64, 0, &rd, &wr, "t", 2)));
    res.push_back(static_cast<unsigned char>(CsCompr(4, in, 4, out, 64, 0x23, &rd, &wr, "t", 3)));
    res.push_back(static_cast<unsigned char>(-CsDecompr(in, 4, out, 64, 1, &rd, &wr, "t", 4)));
    res.insert(res.end(), g_trace.begin(), g_trace.end());
    return res;
  });
  Bytes expect = {81, 81, CS_END_OF_STREAM, 11};
  std::string text =
      "\nERROR: CsRCompress: invalid handle\nERROR: CsRDecompress: invalid handle"
      "\nERROR: CsRDecompress(init): inlen = 4\n";
  expect.insert(expect.end(), text.begin(), text.end());
  EXPECT_EQ(r, expect);
}

TEST(CsCalls, StartOfStreamChecksAndLevels) {
  Bytes data = Text(1000);
  ZOR_RAW out[4096];
  int rd, wr;
  EXPECT_EQ(CsCompr(1000, data.data(), 1000, out, 7, 0x23, &rd, &wr, "t", 1), CS_E_OUTBUFFER_SMALL);
  EXPECT_EQ(CsCompr(-1, data.data(), 0, out, 64, 0x23, &rd, &wr, "t", 1), CS_E_MEM_ORGLEN);
  EXPECT_EQ(CsCompr(1000, data.data(), 1000, out, 64, 0x05, &rd, &wr, "t", 1), CS_E_UNKNOWN_ALG);
  EXPECT_EQ(CsCompr(1000, data.data(), 1000, out, 64, 0x07, &rd, &wr, "t", 1), CS_E_UNKNOWN_ALG);
  // The high half of the option byte is the level, which the header repeats in its last byte.
  // Levels 1 to 9 are kept; 0 and 10, from 0x03 and 0xA3, become 2.
  const struct { int option, level; } levels[] = {{0x23, 2}, {0x93, 9}, {0x03, 2}, {0xA3, 2}, {0x13, 1}};
  for (auto c : levels) {
    ASSERT_EQ(CsCompr(1000, data.data(), 1000, out, sizeof out, c.option, &rd, &wr, "t", 1),
              CS_END_OF_STREAM);
    EXPECT_EQ(out[7], c.level) << c.option;
    EXPECT_EQ(out[4], 0x12);
    EXPECT_EQ(rd, 1000);
  }
  // exactly 8 bytes of output at the start: the header only
  ASSERT_EQ(CsCompr(1000, data.data(), 1000, out, 8, 0x23, &rd, &wr, "t", 1), CS_END_OUTBUFFER);
  EXPECT_EQ(rd, 0);
  EXPECT_EQ(wr, 8);
  Bytes s(out, out + 8);
  // The header-only call read nothing, so the same input is passed again from its first byte.
  // Option 0 continues the stream instead of starting another.
  ASSERT_EQ(CsCompr(1000, data.data(), 1000, out, sizeof out, 0, &rd, &wr, "t", 1), CS_END_OF_STREAM);
  s.insert(s.end(), out, out + wr);
  EXPECT_EQ(ZlibInflate(s), data);
  // the init call writes the header and the stream goes on without bit 0x01
  ZOR_RAW head[8];
  ASSERT_EQ(CsInitCompr(head, 1000, 0x33, "t", 2), 0);
  // 1000 is 0x03E8, hence E8 03 at the front, and option 0x33 gives level 3 in the last byte.
  EXPECT_EQ(Bytes(head, head + 8), (Bytes{0xE8, 0x03, 0, 0, 0x12, 0x1F, 0x9D, 3}));
  ASSERT_EQ(CsCompr(1000, data.data(), 1000, out, sizeof out, 0, &rd, &wr, "t", 1), CS_END_OF_STREAM);
  s.assign(head, head + 8);
  s.insert(s.end(), out, out + wr);
  Bytes back;
  EXPECT_EQ(Decompress(s, &back), CS_END_OF_STREAM);
  EXPECT_EQ(back, data);
}

TEST(CsCalls, DecompressStartAndCallRules) {
  Bytes data = Text(40000);
  Bytes s = Compress(data, 0x23);
  ZOR_RAW out[65536];
  int rd, wr;
  EXPECT_EQ(CsDecompr(s.data(), 7, out, 100, 1, &rd, &wr, "t", 1), CS_E_IN_BUFFER_LEN);
  // At a start the header length is checked first; the same two zero sizes in a continuation give
  // CS_E_BOTH_ZERO further down.
  EXPECT_EQ(CsDecompr(s.data(), 0, out, 0, 1, &rd, &wr, "t", 1), CS_E_IN_BUFFER_LEN);
  Bytes bad = s;
  bad[4] = 0x13;
  EXPECT_EQ(CsDecompr(bad.data(), static_cast<int>(bad.size()), out, 100, 1, &rd, &wr, "t", 1),
            CS_E_UNKNOWN_ALG);
  bad = s;
  bad[5] = 0;
  EXPECT_EQ(CsDecompr(bad.data(), static_cast<int>(bad.size()), out, 100, 1, &rd, &wr, "t", 1),
            CS_E_FILENOTCOMPRESSED);
  // 8 bytes: waits for input; again without input: -3
  EXPECT_EQ(CsDecompr(s.data(), 8, out, 100, 1, &rd, &wr, "t", 1), CS_END_INBUFFER);
  EXPECT_EQ(rd, 8);
  EXPECT_EQ(CsDecompr(s.data() + 8, 0, out, 100, 0, &rd, &wr, "t", 1), CS_E_NO_INBUFFER);
  EXPECT_EQ(CsDecompr(s.data() + 8, 0, out, 0, 0, &rd, &wr, "t", 1), CS_E_BOTH_ZERO);
  // Starts the stream afresh from its header, which is why the following calls begin at byte 8.
  EXPECT_EQ(CsInitDecompr(s.data(), "t", 3), 0);
  // input and output in pieces; output size 0 after a 2 gives -2
  Bytes back;
  size_t pos = 8;
  // Output of this call is not collected. The decoder delivers whole windows until the stream
  // ends, and 100 bytes of this input are too few to fill one; the final comparison would show any
  // loss.
  int rc = CsDecompr(s.data() + pos, 100, out, 16384, 0, &rd, &wr, "t", 1);
  ASSERT_EQ(rc, CS_END_INBUFFER);
  pos += static_cast<size_t>(rd);
  rc = CsDecompr(s.data() + pos, static_cast<int>(s.size() - pos), out, 16384, 0, &rd, &wr, "t", 1);
  ASSERT_EQ(rc, CS_END_OUTBUFFER);
  EXPECT_EQ(wr, 16384);
  back.insert(back.end(), out, out + wr);
  pos += static_cast<size_t>(rd);
  // A refused call does not end the stream: pos stays where it was and the loop below goes on from
  // there.
  EXPECT_EQ(CsDecompr(s.data() + pos, static_cast<int>(s.size() - pos), out, 0, 0, &rd, &wr, "t", 1),
            CS_E_NO_OUTBUFFER);
  for (int i = 0; i < 10 && rc != CS_END_OF_STREAM; i++) {
    rc = CsDecompr(s.data() + pos, static_cast<int>(s.size() - pos), out, sizeof out, 0, &rd, &wr,
                   "t", 1);
    back.insert(back.end(), out, out + wr);
    pos += static_cast<size_t>(rd);
  }
  EXPECT_EQ(rc, CS_END_OF_STREAM);
  EXPECT_EQ(back, data);
  // the call that ends the stream counts trailing bytes as read
  Bytes tail = s;
  tail.insert(tail.end(), {1, 2, 3, 4, 5});
  ASSERT_EQ(CsDecompr(tail.data(), static_cast<int>(tail.size()), out, sizeof out, 1, &rd, &wr,
                      "t", 1), CS_END_OF_STREAM);
  // So rd cannot be used to find where the stream ended inside a larger buffer.
  EXPECT_EQ(rd, static_cast<int>(tail.size()));
  EXPECT_EQ(wr, 40000);
}

// The start announced 5000 bytes and got 100, so 4900 are still owed when the second call brings
// none.
TEST(CsCalls, CompressWithoutInputAfterAThreeIsAnError) {
  Bytes data = Text(5000);
  CsHandle h;
  ASSERT_EQ(CsGetHandle(&h), 0);
  ZOR_RAW out[8192];
  int rd, wr;
  ASSERT_EQ(CsRCompress(h, 5000, data.data(), 100, out, sizeof out, 0x23, &rd, &wr), CS_END_INBUFFER);
  EXPECT_EQ(rd, 100);
  EXPECT_EQ(CsRCompress(h, 5000, data.data(), 0, out, sizeof out, 0, &rd, &wr), CS_E_NO_INBUFFER);
  CsFreeHandle(h);
}

// A handle remembers the direction of its last start. Calls without the start bit are accepted
// only in that direction, while a new start may switch it, as the successful decompression on the
// same handle shows.
TEST(CsCalls, ContinuationNeedsAStartOfItsOwnDirection) {
  Bytes data = Text(5000);
  Bytes s = Compress(data, 0x23);
  CsHandle h;
  ASSERT_EQ(CsGetHandle(&h), 0);
  Bytes out(70000);
  int rd, wr;
  // the slot holds a compress stream: decompress calls without a start refused
  ASSERT_EQ(CsRCompress(h, 5000, data.data(), 5000, out.data(), 70000, 0x23, &rd, &wr), CS_END_OF_STREAM);
  EXPECT_EQ(CsRDecompress(h, s.data() + 8, static_cast<int>(s.size()) - 8, out.data(), 70000, 0, &rd, &wr),
            CS_E_INVALID_HANDLE);
  // a failed start leaves nothing to continue
  EXPECT_EQ(CsRCompress(h, 5000, data.data(), 5000, out.data(), 7, 0x23, &rd, &wr), CS_E_OUTBUFFER_SMALL);
  EXPECT_EQ(CsRCompress(h, 5000, data.data(), 5000, out.data(), 70000, 0, &rd, &wr), CS_E_INVALID_HANDLE);
  ASSERT_EQ(CsRDecompress(h, s.data(), static_cast<int>(s.size()), out.data(), 70000, 1, &rd, &wr),
            CS_END_OF_STREAM);
  EXPECT_EQ(CsRCompress(h, 5000, data.data(), 5000, out.data(), 70000, 0, &rd, &wr), CS_E_INVALID_HANDLE);
  // a stream ended by an error stays ended
  Bytes bad = s;
  // Byte 8 stays intact because it holds the prefix, at most five bits, and the three header bits
  // of the first block. The damage therefore falls on the block's contents.
  bad[9] ^= 0xFF;
  bad[10] ^= 0xFF;
  ASSERT_EQ(CsRDecompress(h, bad.data(), 8, out.data(), 70000, 1, &rd, &wr), CS_END_INBUFFER);
  int rc = CsRDecompress(h, bad.data() + 8, static_cast<int>(bad.size()) - 8, out.data(), 70000, 0, &rd, &wr);
  // The prefix length varies with rand(), and with it the meaning of the flipped bits, so the test
  // asks for some negative code and then for the same one again.
  ASSERT_LT(rc, 0);
  EXPECT_EQ(CsRDecompress(h, bad.data() + 8, static_cast<int>(bad.size()) - 8, out.data(), 70000, 0, &rd, &wr),
            rc);
  CsFreeHandle(h);
}

// Both children start from the same untouched rand() state, so the values listed by the first are
// those the second consumes. An empty stream takes one value for the filler length n and a second
// one if n is not zero, so 12 values cover six streams.
TEST(CsLzh, PrefixFollowsTheRandSequenceOfAFreshProcess) {
  Bytes rnd = InChild([] {
    Bytes b;
    for (int i = 0; i < 12; i++) {
      Bytes v = Le32(rand());
      b.insert(b.end(), v.begin(), v.end());
    }
    return b;
  });
  Bytes streams = InChild([] {
    Bytes b;
    ZOR_RAW out[64] = {};
    for (int i = 0; i < 6; i++) {
      int rd, wr;
      CsCompr(0, out, 0, out, sizeof out, 0x23, &rd, &wr, "t", 1);
      b.insert(b.end(), out, out + wr);
    }
    return b;
  });
  ASSERT_EQ(rnd.size(), 48u);
  // Six streams of 11 bytes: 8 of header, two with prefix and block, and the closing zero byte.
  ASSERT_EQ(streams.size(), 66u);
  size_t k = 0;
  for (int i = 0; i < 6; i++) {
    const unsigned char* s = streams.data() + 11 * i;
    EXPECT_EQ(Bytes(s, s + 8), (Bytes{0, 0, 0, 0, 0x12, 0x1F, 0x9D, 2}));
    unsigned n = CsGetLe32(rnd.data() + 4 * k++) & 3;
    unsigned bits = s[8] | s[9] << 8;
    EXPECT_EQ(bits & 3, n);
    if (n) {
      unsigned r = CsGetLe32(rnd.data() + 4 * k++) & ((1u << n) - 1);
      EXPECT_EQ((bits >> 2) & ((1u << n) - 1), r);
    }
    // last fixed block with only the end code, then one byte 0x00
    EXPECT_EQ((bits >> (2 + n)) & 0x3FF, 3u);
    EXPECT_EQ(s[10], 0);
  }
}

TEST(CsLzh, DebugFlagsGiveAZeroPrefixAndTraceTheFixedCalls) {
  Bytes r = InChild([] {
    CsTraceFunction = CaptureTrace;
    CsDebugFlags = CS_DEBUG_CALLS;
    ZOR_RAW out[64] = {};
    int rd, wr;
    int rc = CsCompr(0, out, 0, out, sizeof out, 0x23, &rd, &wr, "t", 1);
    Bytes b(out, out + (rc == CS_END_OF_STREAM ? wr : 0));
    g_trace.clear();
    // The trace text is appended behind the stream, so the first 8 bytes of b remain a valid
    // header for the later calls.
    rc = CsDecompr(b.data(), 8, out, 0, 1, &rd, &wr, "src.c", 12);
    b.insert(b.end(), g_trace.begin(), g_trace.end());
    // the init calls trace the code of the call behind them, then return 0
    ZOR_RAW head[8];
    g_trace.clear();
    rc = CsInitCompr(head, 5, 0x23, "i.c", 7);
    rc += CsInitDecompr(head, "i.c", 8);
    // Both init calls return 0, which puts the character 0 in front of the traced lines in the
    // expected text.
    b.push_back(static_cast<unsigned char>('0' + rc));
    b.insert(b.end(), g_trace.begin(), g_trace.end());
    CsDebugFlags = 17;
    g_trace.clear();
    CsDecompr(b.data(), 8, out, 0, 1, &rd, &wr, "src.c", 13);
    CsDebugFlags = 0;
    CsDecompr(b.data(), 8, out, 0, 1, &rd, &wr, "src.c", 14);
    // Neither the call with flags 17 nor the one with flags 0 may trace a line, hence the n at the
    // end.
    b.push_back(g_trace.find("CS: ") == std::string::npos ? 'n' : 'y');
    return b;
  });
  // With a zero prefix the block value 3 sits at bit 2, and 3 << 2 is 0x0C.
  Bytes expect = {0, 0, 0, 0, 0x12, 0x1F, 0x9D, 2, 0x0C, 0x00, 0x00};
  std::string line = "CS: src.c(12): CsDecompr:  option = 1  rc = 3\n";
  expect.insert(expect.end(), line.begin(), line.end());
  line = "0CS: i.c(7): CsInitCompr:  rc = 2\nCS: i.c(8): CsInitDecompr:  rc = 3\n";
  expect.insert(expect.end(), line.begin(), line.end());
  expect.push_back('n');
  EXPECT_EQ(r, expect);
}

// The input joins 20000 bytes of text, 30000 of noise, the other 80000 of text and 20000 zeros, so
// each level meets data that compresses well, hardly at all and as one long run. Reading it with
// zlib too catches an error that encoder and decoder might share.
TEST(CsLzh, EveryLevelRoundTripsThroughZlibAndUs) {
  Bytes text = Text(100000);
  std::mt19937 rng(3);
  Bytes noise(30000);
  for (auto& b : noise) b = static_cast<unsigned char>(rng());
  Bytes mixed = text;
  mixed.insert(mixed.begin() + 20000, noise.begin(), noise.end());
  mixed.insert(mixed.end(), 20000, 0);
  for (int level = 1; level <= 9; level++) {
    Bytes s = Compress(mixed, 0x03 | level << 4);
    EXPECT_EQ(ZlibInflate(s), mixed) << level;
    Bytes back;
    EXPECT_EQ(Decompress(s, &back), CS_END_OF_STREAM);
    EXPECT_EQ(back, mixed) << level;
    // small output areas and pieces of input give the same bytes (but for
    // the prefix, which comes from the next rand() values)
    EXPECT_EQ(Payload(Compress(mixed, 0x03 | level << 4, 777, 5)), Payload(s)) << level;
    EXPECT_EQ(Decompress(s, &back, 1, 1), CS_END_OF_STREAM);
    EXPECT_EQ(back, mixed) << level;
  }
}

// A stream started without input used to seed its hash from window bytes not
// yet filled; with bytes laid out so that such a hash makes a string at
// position 1 look like a later one that differs only in its second byte, the
// encoder must still write the true data.
TEST(CsLzh, HashIsSeededFromTheStreamsOwnBytes) {
  // The string at position 1 is 01 42 43 klmnopqr and the one at position 20 is 01 62 43 klmnopqr.
  // Treating them as equal would code a match of distance 19 and turn the 62 into 42.
  Bytes data = {0x41, 0x01, 0x42, 0x43};
  const char* tail = "klmnopqr#\x01\x62@@@@#\x01\x62\x43klmnopqr";
  data.insert(data.end(), "klmnopqr", "klmnopqr" + 8);
  data.insert(data.end(), tail + 8, tail + std::strlen(tail));
  Bytes pad = Text(400);
  data.insert(data.end(), pad.begin(), pad.end());
  for (int level = 1; level <= 9; level++) {
    CsHandle h;
    ASSERT_EQ(CsGetHandle(&h), 0);
    ZOR_RAW out[4096];
    int rd, wr;
    const int total = static_cast<int>(data.size());
    // No input comes with the start, so the encoder is set up before it has seen any byte of the
    // data.
    ASSERT_EQ(CsRCompress(h, total, data.data(), 0, out, 64, 0x03 | level << 4, &rd, &wr),
              CS_END_INBUFFER);
    Bytes s(out, out + wr);
    ASSERT_EQ(CsRCompress(h, total, data.data(), total, out, sizeof out, 0, &rd, &wr),
              CS_END_OF_STREAM);
    s.insert(s.end(), out, out + wr);
    CsFreeHandle(h);
    EXPECT_EQ(ZlibInflate(s), data) << level;
  }
}

// Output areas of three bytes make finished bytes wait inside the encoder across many calls,
// including those of the last block. Once all are out, the stream must equal the one made by the
// helper, apart from the prefix.
TEST(CsLzh, NothingFollowsTheLastBlockWhenItsBytesWait) {
  Bytes data = Text(3000);
  Bytes ref = Payload(Compress(data, 0x23));
  CsHandle h;
  ASSERT_EQ(CsGetHandle(&h), 0);
  ZOR_RAW out[64];
  int rd, wr;
  Bytes s;
  int rc = CsRCompress(h, 3000, data.data(), 3000, out, 8, 0x23, &rd, &wr);
  s.insert(s.end(), out, out + wr);
  int pos = rd;
  for (int i = 0; i < 100000 && rc == CS_END_OUTBUFFER; i++) {
    rc = CsRCompress(h, 3000, data.data() + pos, 3000 - pos, out, 3, 0, &rd, &wr);
    s.insert(s.end(), out, out + wr);
    pos += rd;
  }
  EXPECT_EQ(pos, 3000);
  EXPECT_EQ(rc, CS_END_OF_STREAM);
  // a further call finds nothing more to write
  rc = CsRCompress(h, 3000, data.data(), 0, out, 64, 0, &rd, &wr);
  EXPECT_EQ(rc, CS_END_OF_STREAM);
  EXPECT_EQ(wr, 0);
  CsFreeHandle(h);
  EXPECT_EQ(Payload(s), ref);
}

// 50000 is 3 * 16384 + 848, so the last 848 bytes can only come with the end of the stream. All
// input of the first call counts as read even though decoded bytes may still be held back.
TEST(CsLzh, DecoderOutputComesInWholeWindows) {
  Bytes data = Text(50000);
  Bytes s = Compress(data, 0x23);
  CsHandle h;
  ASSERT_EQ(CsGetHandle(&h), 0);
  Bytes out(100000);
  int rd, wr;
  // input cut in two: the first call delivers whole 16 KiB windows only
  int half = static_cast<int>(s.size() / 2);
  ASSERT_EQ(CsRDecompress(h, s.data(), half, out.data(), 100000, 1, &rd, &wr), CS_END_INBUFFER);
  EXPECT_EQ(rd, half);
  EXPECT_EQ(wr % 16384, 0);
  int first = wr;
  ASSERT_EQ(CsRDecompress(h, s.data() + half, static_cast<int>(s.size()) - half, out.data() + first,
                          100000 - first, 0, &rd, &wr), CS_END_OF_STREAM);
  EXPECT_EQ(first + wr, 50000);
  out.resize(50000);
  EXPECT_EQ(out, data);
  CsFreeHandle(h);
}

}  // namespace
