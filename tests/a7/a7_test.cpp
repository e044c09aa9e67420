// 7-bit conversions: bounded results (0 / 32 when the output is full), counts,
// the replacement counter, the pool ring and the fixed-field fillers.
// Destinations are exact-size heap blocks so the sanitizer sees overruns.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aslimit.h"
#include "hugetext.h"
#include "zora7.h"

namespace {

struct StrCase {
  const char* name;
  int dstlen;
  std::string want;  // bytes before the zero
  int rc;
};

TEST(A7Convert, StrFormsCutAndTerminate) {
  const char src[] = "ab\xE4\xF6z";
  const StrCase cases[] = {
      {"roomy", 16, "ab##z", A7CONV_OK},
      {"exact", 6, "ab##z", A7CONV_OK},
      {"one short", 5, "ab##", A7CONV_OUTPUT_FULL},
      {"small", 4, "ab#", A7CONV_OUTPUT_FULL},
      {"terminator only", 1, "", A7CONV_OUTPUT_FULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int counted = 0; counted < 2; ++counted) {
      std::vector<char> dst(c.dstlen, 'X');
      int count = -1;
      int rc = counted ? a7ConvertStrCounted(dst.data(), c.dstlen, &count, src)
                       : a7ConvertStr(dst.data(), c.dstlen, &count, src);
      EXPECT_EQ(rc, c.rc);
      EXPECT_EQ(count, static_cast<int>(c.want.size()));
      EXPECT_EQ(std::string(dst.data(), count), c.want);
      EXPECT_EQ(dst[count], 0);
    }
  }
}

TEST(A7Convert, BufFormsWriteNoTerminator) {
  const char src[] = {'a', '\x80', 'b', '\xFF'};
  for (int dstlen = 0; dstlen <= 5; ++dstlen) {
    SCOPED_TRACE(dstlen);
    std::vector<char> dst(dstlen + 1, 'X');
    int count = -1;
    int rc = a7ConvertBuf(dst.data(), dstlen, &count, src, 4);
    EXPECT_EQ(rc, dstlen >= 4 ? A7CONV_OK : A7CONV_OUTPUT_FULL);
    EXPECT_EQ(count, dstlen < 4 ? dstlen : 4);
    EXPECT_EQ(std::string(dst.data(), count), std::string("a#b#").substr(0, count));
    EXPECT_EQ(dst[count], 'X');
  }
  EXPECT_EQ(a7ConvertBuf(nullptr, 0, nullptr, src, 0), A7CONV_OK);
}

TEST(A7Convert, CounterOnlyCountsCountedForms) {
  const char src[] = "\x80x\x81\x82";
  char dst[8];
  a7ResetReplaceCount();
  a7ConvertBuf(dst, 8, nullptr, src, 4);
  a7ConvertStr(dst, 8, nullptr, src);
  a7ConvertStrPooled(dst, 8, nullptr, src);
  memdupToA7Pooled(src, 4);
  EXPECT_EQ(a7GetReplaceCount(), 0u);
  a7ConvertBufCounted(dst, 8, nullptr, src, 4);
  EXPECT_EQ(a7GetReplaceCount(), 3u);
  a7ConvertStrCounted(dst, 8, nullptr, src);
  a7ConvertStrPooledCounted(dst, 8, nullptr, src);
  EXPECT_EQ(asciiCharTo7Bit(0xC0), '#');
  EXPECT_EQ(asciiCharTo7Bit('q'), 'q');
  EXPECT_EQ(a7GetReplaceCount(), 10u);
  // A replacement cut off by a full output is not counted.
  a7ConvertBufCounted(dst, 1, nullptr, src, 4);
  EXPECT_EQ(a7GetReplaceCount(), 11u);
  a7ResetReplaceCount();
  EXPECT_EQ(a7GetReplaceCount(), 0u);
}

TEST(A7Convert, PooledFormsConvertInPlace) {
  char text[] = "k\xE9y";
  int count = -1;
  EXPECT_EQ(a7ConvertStrPooled(text, 4, &count, text), A7CONV_OK);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(text, "k#y");  // the plain form leaves the old zero in place

  char cut[8] = "abcdef";
  EXPECT_EQ(a7ConvertStrPooled(cut, 4, &count, "XY\xFFZW"), A7CONV_OUTPUT_FULL);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(cut, "XY#def");  // no zero copied by the plain form

  char cut2[8] = "abcdef";
  EXPECT_EQ(a7ConvertStrPooledCounted(cut2, 4, &count, "XY\xFFZW"), A7CONV_OUTPUT_FULL);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(cut2, "XY#");  // the counted form copies the zero too
}

TEST(A7Pool, RingOfForty) {
  std::vector<char*> first;
  for (int i = 0; i < 40; ++i) first.push_back(a7PoolBuffer(16));
  for (int i = 0; i < 40; ++i) {
    for (int j = i + 1; j < 40; ++j) ASSERT_NE(first[i], first[j]);
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(a7PoolBuffer(8), first[i]) << i;
  // A larger request replaces the slot's buffer; it is then reused.
  char* big = a7PoolBuffer(4096);
  memset(big, 1, 4096);
  for (int i = 0; i < 39; ++i) a7PoolBuffer(1);
  EXPECT_EQ(a7PoolBuffer(4000), big);
}


TEST(A7Pool, TextsOf2GiBAreRefused) {
  // A pool slot counts its bytes in an int: a copy of 2^31 bytes or more
  // (text and zero) cannot be made and is refused without touching a slot.
  for (size_t len : {(size_t(1) << 31) - 1, (size_t(1) << 31) + 5}) {
    HugeText big(len, 'a');
    ASSERT_NE(big.data(), nullptr);
    char* before = strdupPooled("small");
    using Dup = char* (*)(const char*);
    for (Dup dup : {Dup(strdupPooled), Dup(strdupA7toRPooled)}) {
      errno = 0;
      EXPECT_EQ(dup(big.data()), nullptr) << len;
      EXPECT_EQ(errno, EOVERFLOW);
    }
    EXPECT_STREQ(before, "small");
  }
}

// A writable area of size bytes whose 1 MiB pieces all share one memory
// file: a copy of gigabytes lands in 1 MiB of memory, and each offset of the
// file holds what was written last at that offset of any piece.
class Ring {
 public:
  explicit Ring(size_t size, char fill) {
    size_ = (size + kChunk - 1) / kChunk * kChunk;
    base_ = static_cast<char*>(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (base_ == MAP_FAILED) return;
    int fd = memfd_create("ring", 0);
    std::vector<char> bytes(kChunk, fill);
    bool ok = fd >= 0 && write(fd, bytes.data(), kChunk) == static_cast<ssize_t>(kChunk);
    for (size_t off = 0; ok && off < size_; off += kChunk)
      ok = mmap(base_ + off, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) != MAP_FAILED;
    if (fd >= 0) close(fd);
    ok_ = ok;
  }
  ~Ring() {
    if (base_ != MAP_FAILED) munmap(base_, size_);
  }
  char* data() const { return ok_ ? base_ : nullptr; }
  static constexpr size_t kChunk = 1 << 20;

 private:
  char* base_ = static_cast<char*>(MAP_FAILED);
  size_t size_ = 0;
  bool ok_ = false;
};

// The unbounded EBCDIC copies take a text of any length: 2 GiB and 16 bytes
// are converted whole and the zero follows the last converted byte.
// The sanitizer builds copy 64 MiB and 16 bytes: their checks see nothing in
// mapped memory that they would not see there, and each pass over 2 GiB of
// fresh pages costs seconds on a virtual machine; the normal build copies the
// full length, which is what the test is about.
TEST(A7Ebcdic, StringCopiesOfMoreThan2GiB) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const size_t len = (size_t(64) << 20) + 16;
#else
  const size_t len = (size_t(1) << 31) + 16;
#endif
  HugeText big(len, 'a');
  ASSERT_NE(big.data(), nullptr);
  using Copy = void (*)(char*, const char*);
  const struct {
    Copy copy;
    unsigned char (*byte)(unsigned char);
    const char* name;
  } copies[] = {{strcpyEbcdicToAscii, ebcdicToAsciiByte, "strcpyEbcdicToAscii"},
                {strcpyAsciiToEbcdic, asciiToEbcdicByte, "strcpyAsciiToEbcdic"}};
  // One destination for both copies: on a virtual machine the first touch
  // of each of its half a million pages is what costs (it took a minute),
  // and the second copy finds them mapped. Its one shared piece is set back
  // to 'Z' before each copy, so each proves its own writes.
  Ring dst(len + 1, 'Z');
  ASSERT_NE(dst.data(), nullptr);
  for (const auto& c : copies) {
    SCOPED_TRACE(c.name);
    memset(dst.data(), 'Z', Ring::kChunk);
    c.copy(dst.data(), big.data());
    const char want = static_cast<char>(c.byte('a'));
    ASSERT_NE(want, 'Z');
    const size_t end = len % Ring::kChunk;  // where the zero lands in the shared piece
    EXPECT_EQ(dst.data()[end], 0);
    EXPECT_EQ(dst.data()[end - 1], want) << "the last byte before the zero is converted";
    EXPECT_EQ(dst.data()[end + 1], want) << "every piece was written";
    EXPECT_EQ(dst.data()[Ring::kChunk - 1], want);
    // The last piece ends at the zero: the bytes after it are the second to
    // last piece's, converted too.
    EXPECT_EQ(dst.data()[len - end + Ring::kChunk - 1], want);
  }
}

// A pool request that cannot be allocated is refused (null, ENOMEM) and
// leaves the slot as it was; the pooled calls pass the failure on instead
// of ending the process. Run in a child under an address-space limit.
TEST(A7Pool, AllocationFailureIsReportedNotFatal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator takes no address-space limit";
#endif
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // What the child has plus 256 MiB: room for small requests, not for 2 GiB.
    if (!limitAddressSpaceToCurrentPlus(256u << 20)) _exit(10);
    const int huge = 0x7ffffff0;
    int code = 0;
    // Once round the ring: slot 0 then holds 64 bytes.
    char* slot0 = nullptr;
    for (int i = 0; i < 40; ++i) {
      char* b = a7PoolBuffer(64);
      if (!b) _exit(11);
      if (i == 0) slot0 = b;
    }
    errno = 0;
    ++code;
    if (a7PoolBuffer(huge) != nullptr || errno != ENOMEM) _exit(20 + code);
    ++code;
    // The slot that refused still has its 64 bytes.
    for (int i = 0; i < 39; ++i) a7PoolBuffer(1);
    if (a7PoolBuffer(64) != slot0) _exit(20 + code);
    ++code;
    int count = -1;
    char dst[8] = "keep";
    errno = 0;
    if (a7ConvertStrPooled(dst, huge, &count, "abc") != A7CONV_OUTPUT_FULL || count != 0 || errno != ENOMEM ||
        strcmp(dst, "keep") != 0)
      _exit(20 + code);
    ++code;
    count = -1;
    if (a7ConvertStrPooledCounted(dst, huge, &count, "abc") != A7CONV_OUTPUT_FULL || count != 0 || dst[0] != 0)
      _exit(20 + code);
    ++code;
    {
      std::vector<char> src(1, 'x');
      errno = 0;
      // A source that is read only as far as it is converted: nothing is.
      if (memdupPooled(src.data(), huge) != nullptr || errno != ENOMEM) _exit(20 + code);
      ++code;
      if (memdupToA7Pooled(src.data(), huge) != nullptr) _exit(20 + code);
      ++code;
      if (memEbcdicToAsciiPooled(src.data(), huge) != nullptr) _exit(20 + code);
    }
    ++code;
    if (strcmp(strdupPooled("after"), "after") != 0) _exit(20 + code);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(0, WEXITSTATUS(status)) << "step that failed (10: no limit could be set)";
}

TEST(A7Pool, DuplicatesStayValidFor39Requests) {
  char* kept = strdupPooled("keep me");
  std::vector<std::string> later;
  for (int i = 0; i < 39; ++i) {
    std::string s(static_cast<size_t>(i), 'a' + i % 26);
    later.push_back(s);
    EXPECT_STREQ(strdupPooled(s.c_str()), s.c_str());
  }
  EXPECT_STREQ(kept, "keep me");
  char* empty = strdupToA7Pooled("");
  EXPECT_EQ(empty[0], 0);
  EXPECT_STREQ(strdupA7toRPooled("plain"), "plain");
  EXPECT_STREQ(strdupToA7Pooled("\xC3\xA4x"), "##x");
  const char raw[3] = {'a', 0, 'b'};
  EXPECT_EQ(memcmp(memdupPooled(raw, 3), raw, 3), 0);
}

TEST(A7Copy, ReplacementAndChecked) {
  char dst[8];
  strcpyUtoA7(dst, "a\xE4z", 0xE4);
  EXPECT_STREQ(dst, "a#z");
  strcpyUtoA7(dst, "a\xE4z", '?');
  EXPECT_STREQ(dst, "a?z");
  memset(dst, 'X', sizeof dst);
  memcpyUtoA7Repl(dst, "\x90\x01", 2, '_');
  EXPECT_EQ(std::string(dst, 3), std::string("_\x01X"));
  memcpyUtoA7Repl(dst, "zz", 0, '_');
  EXPECT_EQ(dst[0], '_');

  memset(dst, 'X', sizeof dst);
  EXPECT_EQ(strcpyUtoA7Checked(dst, "ab\x80" "c"), 1);
  EXPECT_STREQ(dst, "ab");
  EXPECT_EQ(strcpyUtoA7Checked(dst, "abc"), 0);
  EXPECT_STREQ(dst, "abc");
  memset(dst, 'X', sizeof dst);
  EXPECT_EQ(memcpyUtoA7Checked(dst, "ab\x80" "c", 4), 1);
  EXPECT_EQ(std::string(dst, 3), "abX");
  EXPECT_EQ(memcpyUtoA7Checked(dst, "ab", -1), 0);

  strcpyA7toU(dst, "hey");
  EXPECT_STREQ(dst, "hey");
  memcpyA7toR(dst, "Q", 1);
  strcpyA7toR(dst + 4, "r");
  memcpyA7toU(dst, "zzz", -3);
  EXPECT_EQ(std::string(dst, 6), std::string("Qey\0r\0", 6));
}

TEST(A7Fixed, PaddedFields) {
  char f[6];
  memset(f, 'X', 6);
  strToFixedPad(f, "ab", 5);
  EXPECT_EQ(std::string(f, 6), "ab   X");
  strToFixedPad(f, "abcdefgh", 5);
  EXPECT_EQ(std::string(f, 6), "abcdeX");
  strToFixedPad(f, nullptr, 3);
  EXPECT_EQ(std::string(f, 6), "   deX");

  memset(f, 'X', 6);
  memToFixedPad(f, 5, nullptr, 0);
  EXPECT_EQ(std::string(f, 6), "XXXXXX");
  memToFixedPad(f, 5, nullptr, 1);
  EXPECT_EQ(std::string(f, 6), "     X");
  memToFixedPad(f, 5, "a\0b", 3);
  EXPECT_EQ(std::string(f, 6), std::string("a\0b  X", 6));
  memToFixedPad(f, 5, "abcdefg", 7);
  EXPECT_EQ(std::string(f, 6), "abcdeX");
}

}  // namespace
