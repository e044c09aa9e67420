// Output rooms of 2 GiB and more (a reserved mapping of which only the
// pages written are ever backed): every conversion gives the bytes, result
// and cursors it gives with a room that just holds it, the family routines
// between the Asian pages (Shift-JIS, EUC-JP and the JIS runs of
// ISO-2022-JP) included.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>

#include <string>

#include "rscpapi.h"
#include "rscpc.h"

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

}  // namespace
