// The UTF methods read no further than a call converts: a call with a small
// output room over a long input touches only the input it can convert and a
// window behind it, not the rest (a streaming caller would pay for the rest
// on every call). The input here runs into pages that cannot be read; the
// calls that stay clear of them must give the bytes of one call over the
// readable text alone.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpc.h"

namespace {

// Text, as code points: ASCII, Latin, CJK and a supplementary character.
std::vector<uint32_t> points(size_t count, bool supplementary)
{
  static const uint32_t kSet[] = {'a', 'Z', ' ', 0xE9, 0x20AC, 0x4E2D, 0x3042, 0xFFFD, 0x1F600};
  std::vector<uint32_t> v;
  unsigned seed = 7;
  for (size_t k = 0; k < count; ++k) {
    seed = seed * 1103515245u + 12345u;
    v.push_back(kSet[(seed >> 16) % (supplementary ? 9 : 8)]);
  }
  return v;
}

void put(std::string& s, uint32_t v, int bytes, bool big)
{
  for (int k = 0; k < bytes; ++k)
    s += (char)(v >> (8 * (big ? bytes - 1 - k : k)));
}

// The text in one of the forms: "4110" UTF-8, "4100"/"4101" UCS-2, "4102"/"4103"
// UTF-16, "4104"/"4105" UCS-4 (big, little endian).
std::string encode(const std::vector<uint32_t>& text, const std::string& page)
{
  std::string s;
  const bool big = page == "4100" || page == "4102" || page == "4104";
  for (uint32_t v : text) {
    if (page == "4110") {
      if (v < 0x80) {
        s += (char)v;
      } else if (v < 0x800) {
        s += (char)(0xC0 | v >> 6);
        s += (char)(0x80 | (v & 0x3F));
      } else if (v < 0x10000) {
        s += (char)(0xE0 | v >> 12);
        s += (char)(0x80 | (v >> 6 & 0x3F));
        s += (char)(0x80 | (v & 0x3F));
      } else {
        s += (char)(0xF0 | v >> 18);
        s += (char)(0x80 | (v >> 12 & 0x3F));
        s += (char)(0x80 | (v >> 6 & 0x3F));
        s += (char)(0x80 | (v & 0x3F));
      }
    } else if (page == "4104" || page == "4105") {
      put(s, v, 4, big);
    } else if (v >= 0x10000) {
      put(s, 0xD800 + ((v - 0x10000) >> 10), 2, big);
      put(s, 0xDC00 + ((v - 0x10000) & 0x3FF), 2, big);
    } else {
      put(s, v, 2, big);
    }
  }
  return s;
}

// Readable pages for the text, followed by pages that cannot be read.
struct Fenced {
  size_t readable, fenced;
  char* base = nullptr;
  Fenced(size_t r, size_t f) : readable(r), fenced(f)
  {
    void* p = mmap(nullptr, r + f, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      return;
    base = (char*)p;
    if (mprotect(base + r, f, PROT_NONE) != 0) {
      munmap(base, r + f);
      base = nullptr;
    }
  }
  ~Fenced()
  {
    if (base != nullptr)
      munmap(base, readable + fenced);
  }
};

struct Pair {
  const char* from;
  const char* to;
  int method;
};

class UtfWindow : public ::testing::TestWithParam<Pair> {};

TEST_P(UtfWindow, CallsReadOnlyWhatTheyConvert)
{
  ASSERT_EQ(rscpi_init(-1), 0);
  const Pair p = GetParam();
  const long page = sysconf(_SC_PAGESIZE);
  const size_t readable = (size_t)page * 32, fenced = (size_t)page * 16;
  Fenced mem(readable, fenced);
  ASSERT_NE(mem.base, nullptr);
  const bool supplementary = strcmp(p.from, "4100") != 0 && strcmp(p.from, "4101") != 0 &&
                             strcmp(p.to, "4100") != 0 && strcmp(p.to, "4101") != 0;
  std::string text = encode(points(readable, supplementary), p.from);
  text.resize(readable);
  memcpy(mem.base, text.data(), readable);

  rscpCObj_t whole, c;
  for (rscpCObj_t* o : {&whole, &c}) {
    ASSERT_EQ(rscpCInit(o, p.from, p.to, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never), 0);
    ASSERT_EQ(rscpCSetCtrlCodeCv(o, 1), 0);
    ASSERT_EQ(rscpCActivate(o), 0);
  }
  ASSERT_EQ(c.method, p.method);
  // One call over the readable text alone (its cut last character aside).
  std::vector<char> all(readable * 4);
  char* o = all.data();
  char* i = mem.base;
  rscpCConvert(&whole, &o, all.data() + all.size(), &i, mem.base + readable);
  const std::string want(all.data(), (size_t)(o - all.data()));

  for (size_t room : {16, 4096}) {
    // The input reaches into the fenced pages; every call here converts a
    // room's worth far from them.
    std::string got;
    std::vector<char> out(room);
    char* in = mem.base;
    char* const end = mem.base + readable + fenced;
    int calls = 0;
    while (in < mem.base + readable / 2 && calls < 100000) {
      char* d = out.data();
      char* before = in;
      ASSERT_EQ(rscpCConvert(&c, &d, out.data() + room, &in, end), RSCPETOOLONG) << p.from << "->" << p.to;
      ASSERT_GT(in, before);
      got.append(out.data(), (size_t)(d - out.data()));
      ++calls;
    }
    ASSERT_LE(got.size(), want.size());
    EXPECT_EQ(got, want.substr(0, got.size())) << p.from << "->" << p.to << " room " << room;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, UtfWindow,
                         ::testing::Values(Pair{"4100", "4110", RSCP_METH_U2SW_TO_U8}, Pair{"4101", "4110", RSCP_METH_U2_TO_U8},
                                           Pair{"4110", "4100", RSCP_METH_U8_TO_U2SW}, Pair{"4110", "4101", RSCP_METH_U8_TO_U2},
                                           Pair{"4104", "4110", RSCP_METH_U4SW_TO_U8}, Pair{"4105", "4110", RSCP_METH_U4_TO_U8},
                                           Pair{"4110", "4104", RSCP_METH_U8_TO_U4SW}, Pair{"4110", "4105", RSCP_METH_U8_TO_U4},
                                           Pair{"4110", "4102", RSCP_METH_U8_TO_U6SW}, Pair{"4110", "4103", RSCP_METH_U8_TO_U6}),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                           return std::string("From") + info.param.from + "To" + info.param.to;
                         });

}  // namespace
