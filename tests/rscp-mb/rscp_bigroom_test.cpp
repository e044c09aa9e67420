// Output rooms of 2 GiB and more (a reserved mapping of which only the
// pages written are ever backed): every conversion gives the bytes, result
// and cursors it gives with a room that just holds it, the family routines
// between the Asian pages (Shift-JIS, EUC-JP and the JIS runs of
// ISO-2022-JP) included. Texts and rooms beyond what an int counts (one
// small piece of memory mapped over and over): the calls that answer int
// lengths refuse or stop short rather than report a wrapped length.
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscphook.h"
#include "rscpjp.h"

namespace {

struct Reserved {
  size_t size;
  char* base;
  explicit Reserved(size_t n) : size(n)
  {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base = p == MAP_FAILED ? nullptr : (char*)p;
  }
  ~Reserved()
  {
    if (base != nullptr)
      munmap(base, size);
  }
};

// size bytes that are one piece of kPiece bytes over and over (a memfd
// mapped shared at every kPiece): writing the first piece writes them all,
// and only the piece and the pages given their own content are backed.
struct Repeated {
  static constexpr size_t kPiece = (size_t)1 << 22;
  size_t size;
  char* base = nullptr;
  explicit Repeated(size_t n) : size((n + 4095) / 4096 * 4096)
  {
    int fd = memfd_create("rscp-repeated", 0);
    if (fd < 0)
      return;
    void* p = ftruncate(fd, (off_t)kPiece) == 0
                  ? mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                  : MAP_FAILED;
    bool ok = p != MAP_FAILED;
    for (size_t at = 0; ok && at < size; at += kPiece)
      ok = mmap((char*)p + at, size - at < kPiece ? size - at : kPiece, PROT_READ | PROT_WRITE,
                MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    close(fd);
    if (ok)
      base = (char*)p;
    else if (p != MAP_FAILED)
      munmap(p, size);
  }
  ~Repeated()
  {
    if (base != nullptr)
      munmap(base, size);
  }
  // Every byte pattern[k % 2]; the piece size is even, so the pattern runs
  // on over the pieces.
  void fill(unsigned char even, unsigned char odd)
  {
    for (size_t k = 0; k < kPiece && k < size; ++k)
      base[k] = (char)(k % 2 == 0 ? even : odd);
  }
  // The last page (first page) as memory of its own, holding the pattern.
  char* ownPage(bool last)
  {
    char* at = last ? base + size - 4096 : base;
    char keep[4096];
    memcpy(keep, at, sizeof keep);
    if (mmap(at, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
      return nullptr;
    memcpy(at, keep, sizeof keep);
    return at;
  }
};

struct Result {
  int rc;
  std::string out;
  size_t consumed;
};

Result convertInto(const char* from, const char* to, const std::string& in, char* out, size_t room)
{
  rscpCObj_t c;
  EXPECT_EQ(rscpCInit(&c, from, to, rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never), 0);
  EXPECT_EQ(rscpCActivate(&c), 0) << from << "->" << to;
  std::string src(in);
  char* i = src.data();
  char* o = out;
  int rc = rscpCConvert(&c, &o, out + room, &i, src.data() + src.size());
  return {rc, std::string(out, (size_t)(o - out)), (size_t)(i - src.data())};
}

std::string unhex(const char* h)
{
  std::string s;
  for (size_t k = 0; h[k] != 0 && h[k + 1] != 0; k += 2)
    s += (char)std::stoi(std::string(h + k, 2), nullptr, 16);
  return s;
}

TEST(RscpBigRoom, RoomsOfTwoGibibytesAndMoreConvertAsSmallOnes)
{
  ASSERT_EQ(rscpi_init(-1), 0);
  const size_t kBig = ((size_t)1 << 32) + 2;
  Reserved area(kBig);
  ASSERT_NE(area.base, nullptr) << "no reserved mapping of " << kBig << " bytes";
  struct {
    const char *from, *to, *hex, *want;
  } cases[] = {
      // the family routines, pair by pair and as a run
      {"8000", "8100", "889f", "b0a1"},
      {"8100", "8000", "b0a1", "889f"},
      {"8200", "8000", "1b2442302130211b2842", "889f889f"},
      {"8200", "8100", "1b2442302130211b2842", "b0a1b0a1"},
      {"8000", "8200", "889f889f41", "1b244230213021" "1b284a" "1b284241"},
      {"8100", "8200", "b0a1b0a1", "1b244230213021" "1b284a"},
      // the tables and the Unicode forms
      {"4110", "8200", "e4ba9c41", "1b244230211b284241"},
      {"8100", "8599", "a4a2a4a4", "1b2429430e2a222a240f"},
      {"8300", "8100", "a4a4a4e5", "c3e6cab8"},
      {"8400", "8500", "d6d0", "f1e9"},
      {"4110", "4102", "e4ba9c", "4e9c"},
      {"4102", "4110", "4e9c", "e4ba9c"},
      {"1100", "4110", "41e9", "41c3a9"},
  };
  const size_t rooms[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, (size_t)1 << 32, ((size_t)1 << 32) + 1};
  for (const auto& c : cases) {
    const std::string in = unhex(c.hex), want = unhex(c.want);
    char small[64];
    Result ref = convertInto(c.from, c.to, in, small, sizeof small);
    ASSERT_EQ(ref.rc, 0) << c.from << "->" << c.to;
    EXPECT_EQ(ref.out, want) << c.from << "->" << c.to;
    for (size_t room : rooms) {
      Result big = convertInto(c.from, c.to, in, area.base, room);
      EXPECT_EQ(big.rc, 0) << c.from << "->" << c.to << " room " << room;
      EXPECT_EQ(big.out, want) << c.from << "->" << c.to << " room " << room;
      EXPECT_EQ(big.consumed, in.size()) << c.from << "->" << c.to << " room " << room;
    }
  }
  // A room that is really too small still gives 32 with nothing moved.
  char tiny[1];
  Result full = convertInto("8000", "8100", unhex("889f"), tiny, 1);
  EXPECT_EQ(full.rc, RSCPETOOLONG);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.consumed, 0u);
}

// A text that gives more than INT_MAX bytes of UTF-8 (720 MB of the euro
// sign of 1160, three bytes each): the string call stops at INT_MAX bytes
// with 32 and a length that says what it wrote, whatever the size given.
TEST(RscpBigRoom, StringCallLengthStaysWithinInt)
{
  ASSERT_EQ(rscpi_init(-1), 0);
  rscph_SetHostCodePage([](char* cp) {
    memcpy(cp, "1160", 4);
    return 0;
  });
  const size_t kText = 720003072 - 1;
  Repeated in(kText + 1);
  ASSERT_NE(in.base, nullptr);
  in.fill(0x80, 0x80);
  char* tail = in.ownPage(true);
  ASSERT_NE(tail, nullptr);
  tail[4095] = 0;
  Repeated out(3 * kText + 1);
  ASSERT_NE(out.base, nullptr);
  int len = -1;
  const int rc = UcStrToUtf8Str(out.base, (long)(3 * kText + 1), &len, in.base);
  EXPECT_EQ(rc, RSCPETOOLONG);
  ASSERT_EQ(len, INT_MAX - 1);  // whole characters of three bytes
  EXPECT_EQ(memcmp(out.base + len - 3, "\xe2\x82\xac", 4), 0);
}

// Counts of rscpCConvertAndLocate: an input longer than INT_MAX bytes is
// refused with nothing moved; a larger room than that is only used up to
// INT_MAX bytes.
TEST(RscpBigRoom, ConvertAndLocateCountsStayWithinInt)
{
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCObj_t c;
  ASSERT_EQ(rscpCInit(&c, "1100", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never), 0);
  ASSERT_EQ(rscpCActivate(&c), 0);
  const size_t kIn = ((size_t)1 << 31) + 4096;
  Repeated in(kIn), out(kIn);
  ASSERT_NE(in.base, nullptr);
  ASSERT_NE(out.base, nullptr);
  in.fill('A', 'B');
  char* i = in.base;
  char* o = out.base;
  int added = 0, inDone = -1, outDone = -1;
  char fail[8];
  unsigned failSize = sizeof fail;
  EXPECT_EQ(rscpCConvertAndLocate(&c, &o, out.base + kIn, &i, in.base + kIn, &added, &inDone, &outDone, fail,
                                  &failSize),
            RSCPEINVAL);
  EXPECT_EQ(i, in.base);
  EXPECT_EQ(o, out.base);
  EXPECT_EQ(inDone, 0);
  EXPECT_EQ(outDone, 0);
  EXPECT_EQ(failSize, 0u);
  // A room of 2 GiB and more for a small text converts as a small room.
  char text[] = "A\xe9";
  i = text;
  o = out.base;
  failSize = sizeof fail;
  EXPECT_EQ(rscpCConvertAndLocate(&c, &o, out.base + kIn, &i, text + 2, &added, &inDone, &outDone, fail, &failSize),
            0);
  EXPECT_EQ(inDone, 2);
  EXPECT_EQ(outDone, 3);
  EXPECT_EQ(std::string(out.base, 3), "A\xc3\xa9");
}

// ISO-2022-JP units as long as INT_MAX: an ESC $ B stretch that is not
// closed within the length. With pairs to the end it is one unit of the
// whole length; with a control byte after ESC $ B the last pair is cut by
// the end and the unit wants a byte more than an int counts: 0 from the
// length test, "input character broken" and length 0 from rscpCCharLength.
TEST(RscpBigRoom, Iso2022JpUnitOfIntMaxBytes)
{
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCObj_t jp;
  ASSERT_EQ(rscpCInit(&jp, "8200", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never), 0);
  Repeated text((size_t)INT_MAX + 1);
  ASSERT_NE(text.base, nullptr);
  struct {
    const char* head;
    int unit, rc, length;
  } cases[] = {
      {"\x1b$B!", INT_MAX, 0, INT_MAX},
      {"\x1b$B\n", 0, RSCPEUNIQ, 0},
  };
  for (const auto& k : cases) {
    // pairs "0!" at even offsets; the head's four bytes in front
    text.fill('0', '!');
    char* head = text.ownPage(false);
    ASSERT_NE(head, nullptr);
    memcpy(head, k.head, 4);
    const unsigned char* b = (const unsigned char*)text.base;
    EXPECT_EQ(rscpJisCharLen(b, INT_MAX), k.unit) << k.head + 3;
    int length = -1;
    EXPECT_EQ(rscpCCharLength(text.base, INT_MAX, &jp, &length, -1), k.rc) << k.head + 3;
    EXPECT_EQ(length, k.length) << k.head + 3;
  }
}

}  // namespace
