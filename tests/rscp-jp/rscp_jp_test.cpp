// Japanese helpers: pair steps, buffer converters and length tests on their
// edge cases; inputs live in exactly sized heap buffers so that a read
// beyond the input length is caught under the address sanitizer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpjp.h"

namespace {

typedef std::vector<unsigned char> Bytes;
typedef int (*Conv)(unsigned char*, int*, const unsigned char*, int*);

Bytes B(std::initializer_list<int> v)
{
  Bytes b;
  for (int x : v)
    b.push_back((unsigned char)x);
  return b;
}

struct Result {
  int rc;
  Bytes out;
  int outLen;
  int inLen;
};

Result run(Conv fn, const Bytes& in, int cap = 256)
{
  Bytes out((size_t)(cap > 0 ? cap : 1), 0xEE);
  Result r{};
  r.outLen = cap;
  r.inLen = (int)in.size();
  // A heap block of exactly the input's size.
  unsigned char* heap = new unsigned char[in.empty() ? 1 : in.size()];
  std::copy(in.begin(), in.end(), heap);
  r.rc = fn(out.data(), &r.outLen, heap, &r.inLen);
  delete[] heap;
  if (r.outLen >= 0 && r.outLen <= cap)
    r.out.assign(out.begin(), out.begin() + r.outLen);
  return r;
}

TEST(RscpJp, PairSteps)
{
  struct {
    int l, t, row, cell;
  } cases[] = {{0x88, 0x9F, 0x30, 0x21}, {0x81, 0x40, 0x21, 0x21}, {0x9F, 0xFC, 0x5E, 0x7E}, {0xE0, 0x40, 0x5F, 0x21},
               {0xEA, 0xA4, 0x74, 0x26}, {0xEF, 0xFC, 0x7E, 0x7E}};
  for (auto c : cases) {
    unsigned char a = (unsigned char)c.l, b = (unsigned char)c.t;
    rscpSjisToJis(&a, &b);
    EXPECT_EQ(a, c.row);
    EXPECT_EQ(b, c.cell);
    rscpJisToSjis(&a, &b);
    EXPECT_EQ(a, c.l);
    EXPECT_EQ(b, c.t);
    rscpSjisToEuc(&a, &b);
    EXPECT_EQ(a, c.row | 0x80);
    rscpEucToSjis(&a, &b);
    EXPECT_EQ(a, c.l);
    EXPECT_EQ(b, c.t);
  }
  // L1 and the full form differ only for leads 0xA0 and above.
  for (int lead = 0x81; lead <= 0xEF; ++lead)
    for (int trail : {0x40, 0x7E, 0x80, 0x9E, 0x9F, 0xFC}) {
      unsigned char a = (unsigned char)lead, b = (unsigned char)trail, a1 = a, b1 = b;
      rscpSjisToJis(&a, &b);
      rscpSjisToJisL1(&a1, &b1);
      EXPECT_EQ(a == a1 && b == b1, lead < 0xA0) << lead;
    }
  unsigned char r = 0x30, c = 0x21;
  rscpJisToEuc(&r, &c);
  EXPECT_EQ(r, 0xB0);
  rscpEucToJis(&r, &c);
  EXPECT_EQ(r, 0x30);
  EXPECT_EQ(c, 0x21);
}

TEST(RscpJp, BufferConvertersOnTheirEdgeCases)
{
  struct {
    const char* what;
    Conv fn;
    Bytes in;
    int rc;
    Bytes out;
  } cases[] = {
      {"euc2jis ascii", rscpEucToJisBuf, B({0x41}), 0, B({0x1B, 0x28, 0x4A, 0x41})},
      {"euc2jis pair", rscpEucToJisBuf, B({0xB0, 0xA1}), 0, B({0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x4A})},
      {"euc2jis kana", rscpEucToJisBuf, B({0x8E, 0xB1}), 0, B({0x1B, 0x28, 0x4A, 0xB1})},
      {"fs shift", rscpSjisToFsShiftBuf, B({0x41, 0x88, 0x9F, 0x41}), 0,
       B({0x41, 0x1C, 0x26, 0x30, 0x21, 0x1C, 0x2E, 0x41})},
      {"gs shift", rscpSjisToGsShiftBuf, B({0x88, 0x9F}), 0,
       B({0x1D, 0x31, 0x3B, 0x31, 0x73, 0x6D, 0x4D, 0x30, 0x21, 0x1D, 0x30, 0x3B, 0x31, 0x73, 0x6D, 0x4D})},
      {"esc printer", rscpSjisToJisBuf, B({0xB1, 0x88, 0x9F}), 0,
       B({0x1B, 0x28, 0x4A, 0xB1, 0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x4A})},
      {"jis2sjis", rscpJisToSjisBuf, B({0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x42, 0x41}), 0,
       B({0x88, 0x9F, 0x41})},
      {"jis2sjis unknown esc", rscpJisToSjisBuf, B({0x1B, 0x24, 0x40, 0x41}), 0, B({0x1B, 0x24, 0x40, 0x41})},
      {"jis2euc kana", rscpJisToEucBuf, B({0xB1, 0x1B, 0x24, 0x42, 0x30, 0x21}), 0, B({0x8E, 0xB1, 0xB0, 0xA1})},
      {"euc2sjis kana", rscpEucToSjisBuf, B({0x8E, 0xB1}), 0, B({0xB1})},
      {"euc2sjisL1 kana", rscpEucToSjisBufL1, B({0x8E, 0xB1}), 0, B({'#'})},
      {"dbcs16 ascii", rscpSjisToDbcs16Buf, B({0x41}), 0, B({0x00, 0x41})},
      {"dbcs16 pair and kana", rscpSjisToDbcs16Buf, B({0x88, 0x9F, 0xB1}), 0, B({0x30, 0x21, 0x00, 0xB1})},
      {"dbcs16L1 no trail", rscpSjisToDbcs16BufL1, B({0x88, 0x20}), 0, B({0x00, 0x88, 0x00, 0x20})},
      {"run", rscpSjisDbcsRunToEuc, B({0x88, 0x9F, 0x81, 0x40}), 0, B({0xB0, 0xA1, 0xA1, 0xA1})},
      {"run stops at single", rscpSjisDbcsRunToEuc, B({0x88, 0x9F, 0x41}), RSCPENOCONV, B({0xB0, 0xA1})},
      {"run not a pair", rscpSjisDbcsRunToEuc, B({0x41}), RSCPENOCONV, B({})},
      {"run E0 lead", rscpSjisDbcsRunToEuc, B({0xE0, 0x40}), RSCPENOCONV, B({})},
      {"empty", rscpEucToSjisBuf, B({}), 0, B({})},
      // A lead byte that ends the input is never completed from beyond it.
      {"euc2sjis cut", rscpEucToSjisBuf, B({0x41, 0xB0}), 0, B({0x41, 0xB0})},
      {"jis2sjis cut", rscpJisToSjisBuf, B({0x1B, 0x24, 0x42, 0x30}), 0, B({0x30})},
      {"sjis2jis cut", rscpSjisToJisBuf, B({0x88}), 0, B({0x1B, 0x28, 0x4A, 0x88})},
      {"dbcs16 cut", rscpSjisToDbcs16Buf, B({0x88}), 0, B({0x00, 0x88})},
      {"run cut", rscpSjisDbcsRunToEuc, B({0x88, 0x9F, 0x88}), RSCPENOCONV, B({0xB0, 0xA1})},
  };
  for (const auto& c : cases) {
    Result r = run(c.fn, c.in);
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

TEST(RscpJp, OutputTooSmall)
{
  // Zero capacity: every writer answers RSCPETOOLONG.
  for (Conv fn : {rscpEucToJisBuf, rscpSjisToJisBuf, rscpSjisToFsShiftBuf, rscpSjisDbcsRunToEuc, rscpSjisToEucBuf})
    EXPECT_EQ(run(fn, B({0x88, 0x9F}), 0).rc, RSCPETOOLONG);
  // Reader with input left: length 0, RSCPETOOLONG.
  Result r = run(rscpJisToSjisBuf, B({0x41}), 0);
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.outLen, 0);
  // The closing sequence does not fit.
  EXPECT_EQ(run(rscpEucToJisBuf, B({0xB0, 0xA1}), 5).rc, RSCPETOOLONG);
  EXPECT_EQ(run(rscpEucToJisBuf, B({0xB0, 0xA1}), 8).rc, 0);
  // A pair does not fit behind a single byte.
  r = run(rscpJisToSjisBuf, B({0x41, 0x1B, 0x24, 0x42, 0x30, 0x21}), 2);
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.outLen, 2) << "length unchanged";
  // EUC to Shift-JIS stops quietly when the output is full of single bytes.
  r = run(rscpEucToSjisBuf, B({0x41, 0x42, 0x43}), 2);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, B({0x41, 0x42}));
  // Two-byte form: the characters written are counted.
  r = run(rscpSjisToDbcs16Buf, B({0x41, 0x42}), 3);
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.outLen, 2);
}

TEST(RscpJp, SjisToEucReportsWhatItConsumed)
{
  // Half-width katakana with an input length of 2: both bytes are consumed
  // and reported.
  Result r = run(rscpSjisToEucBuf, B({0xB1, 0x41}));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, B({0x8E, 0xB1, 0x41}));
  EXPECT_EQ(r.inLen, 2);
  // A lead byte at the end stays for the next call.
  r = run(rscpSjisToEucBuf, B({0x41, 0x88}));
  EXPECT_EQ(r.out, B({0x41}));
  EXPECT_EQ(r.inLen, 1);
  // Output full: what was converted and consumed so far is reported, so
  // the caller goes on where it stopped.
  r = run(rscpSjisToEucBuf, B({0x88, 0x9F, 0x88, 0x9F}), 3);
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.outLen, 2);
  EXPECT_EQ(r.inLen, 2);
  // In place: at most 256 bytes are converted and reported.
  std::vector<unsigned char> buf(600, 0);
  for (int i = 0; i < 300; ++i)
    buf[(size_t)i] = 0x41;
  int outLen = 600, inLen = 300;
  EXPECT_EQ(rscpSjisToEucBuf(buf.data(), &outLen, buf.data(), &inLen), 0);
  EXPECT_EQ(inLen, 256);
  EXPECT_EQ(outLen, 256);
  // In place with katakana growing the text.
  unsigned char same[8] = {0xB1, 0x88, 0x9F, 0xB2};
  outLen = 8;
  inLen = 4;
  EXPECT_EQ(rscpSjisToEucBuf(same, &outLen, same, &inLen), 0);
  EXPECT_EQ(Bytes(same, same + outLen), B({0x8E, 0xB1, 0xB0, 0xA1, 0x8E, 0xB2}));
  EXPECT_EQ(inLen, 4);
}

TEST(RscpJp, PrinterDispatch)
{
  const Bytes in = B({0x41, 0x88, 0x9F});
  struct {
    const char* cp;
    Bytes out;
  } cases[] = {{"8210", B({0x41, 0x1C, 0x26, 0x30, 0x21, 0x1C, 0x2E})},
               {"8211", B({0x41, 0x1D, 0x31, 0x3B, 0x31, 0x73, 0x6D, 0x4D, 0x30, 0x21, 0x1D, 0x30, 0x3B, 0x31, 0x73,
                           0x6D, 0x4D})},
               {"8200", B({0x1B, 0x28, 0x4A, 0x41, 0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x4A})},
               {"8000", B({0x00, 0x41, 0x30, 0x21})}};
  for (const auto& c : cases) {
    unsigned char out[64];
    int outLen = 64, inLen = (int)in.size();
    EXPECT_EQ(rscpSjisToPrinterBuf(c.cp, out, &outLen, in.data(), &inLen), 0) << c.cp;
    EXPECT_EQ(Bytes(out, out + outLen), c.out) << c.cp;
  }
  // L1: a lead byte 0xE0 is a single byte.
  const Bytes e0 = B({0xE0, 0x40});
  unsigned char out[64];
  int outLen = 64, inLen = 2;
  EXPECT_EQ(rscpSjisToPrinterBufL1("8210", out, &outLen, e0.data(), &inLen), 0);
  EXPECT_EQ(Bytes(out, out + outLen), B({0xE0, 0x40}));
}

TEST(RscpJp, LengthTests)
{
  struct {
    Bytes b;
    int euc;
  } eucCases[] = {{B({0xB0}), 0}, {B({0x41}), 1}, {B({0xB0, 0xA1}), 2}, {B({0x8E, 0xB1}), 2},
                  {B({0x8E, 0x41}), 1}, {B({}), 0}};
  for (const auto& c : eucCases) {
    Bytes exact = c.b;
    EXPECT_EQ(rscpEucCharLen(exact.empty() ? nullptr : exact.data(), (int)exact.size()), c.euc);
  }
  struct {
    Bytes b;
    int len;
  } jisCases[] = {
      {B({0x41}), 1},
      {B({0x1B, 0x28, 0x4A, 0x41}), 3},
      // ESC ( B is a unit of three as ESC ( J is, and ends a stretch too.
      {B({0x1B, 0x28, 0x42}), 3},
      {B({0x1B, 0x24, 0x42}), 3},
      {B({0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x4A, 0x41}), 8},
      {B({0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x42, 0x41}), 8},
      {B({0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x24, 0x42, 0x30, 0x22, 0x1B, 0x28, 0x4A}), 13},
      // A control byte is one character of one byte, also inside a stretch;
      // an ESC that starts no sequence of the page is a plain byte.
      {B({0x0A, 0x41}), 1},
      {B({0x0D, 0x0A}), 1},
      {B({0x0E}), 1},
      {B({0x1B, 0x58, 0x41}), 1},
      {B({0x1B, 0x24, 0x40, 0x30, 0x21}), 1},
      {B({0x1B, 0x24, 0x42, 0x30, 0x21, 0x0A, 0x30, 0x21, 0x1B, 0x28, 0x42}), 11},
      // The input ends inside a pair or an escape: the length wanted runs
      // one or two bytes beyond the input, so a walker sees the cut.
      {B({0x1B, 0x24, 0x42, 0x30, 0x21, 0x30}), 7},
      {B({0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28}), 8},
      {B({0x1B}), 3},
      {B({0x1B, 0x28}), 3},
      // A stretch not closed before the end runs to the end.
      {B({0x1B, 0x24, 0x42, 0x30, 0x21}), 5},
  };
  for (const auto& c : jisCases) {
    std::unique_ptr<unsigned char[]> heap(new unsigned char[c.b.size()]);
    std::copy(c.b.begin(), c.b.end(), heap.get());
    EXPECT_EQ(rscpJisCharLen(heap.get(), (int)c.b.size()), c.len);
  }
}

}  // namespace
