// The compression library when the C library's allocator fails at each
// allocation of a call: a stream answers its own code for no memory (or
// completes), the handle stays usable for the next stream, and nothing
// leaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cslib.h"
#include "mallocrounds.h"

namespace {

using Bytes = std::vector<ZOR_RAW>;

Bytes Text(size_t n)
{
  Bytes b;
  const std::string words = "the quick brown fox jumps over the lazy dog 0123456789 ";
  for (size_t i = 0; b.size() < n; ++i)
    b.push_back(static_cast<ZOR_RAW>(words[(i * 7) % words.size()] ^ (i % 97 == 0 ? 1 : 0)));
  return b;
}

// One whole stream through a handle of its own, in one call each way; the
// test's own buffers are not counted.
int RoundTrip(const Bytes& data, int option, Bytes* back)
{
  Bytes packed;
  {
    mallocfail::Paused own;
    packed.resize(data.size() + 4096);
    back->assign(data.size(), 0);
  }
  CsHandle h;
  int rc = CsGetHandle(&h);
  if (rc != 0)
    return rc;
  int rd = 0, wr = 0;
  rc = CsRCompress(h, static_cast<int>(data.size()), data.data(), static_cast<int>(data.size()),
                   packed.data(), static_cast<int>(packed.size()), option | CS_O_NEW_STREAM, &rd, &wr);
  if (rc == CS_END_OF_STREAM) {
    rc = CsRDecompress(h, packed.data(), wr, back->data(),
                       static_cast<int>(back->size()), CS_O_NEW_STREAM, &rd, &wr);
    if (rc == CS_END_OF_STREAM && static_cast<size_t>(wr) != data.size())
      rc = CS_E_TEST_DIFFER;
  }
  CsFreeHandle(h);
  return rc;
}

TEST(CsAllocFail, StreamsAnswerNoMemoryAndTheNextOneWorks)
{
  const Bytes data = Text(200000);
  for (int option : {CS_O_LZH | (5 << 4), 0}) {
    SCOPED_TRACE(option == 0 ? "LZC" : "LZH");
    Bytes back;
    mallocfail::everyAllocationFails(
        "round trip", [&] { return RoundTrip(data, option, &back); },
        [&](int rc, bool failed) {
          if (!failed) {
            EXPECT_EQ(CS_END_OF_STREAM, rc);
            EXPECT_EQ(data, back);
            return;
          }
          EXPECT_TRUE(rc == CS_E_NO_MEMORY || rc == CS_E_NO_HANDLE || rc == CS_END_OF_STREAM)
              << CsReturnCodeName(rc);
          // The library is not left broken: the next stream completes.
          Bytes again;
          EXPECT_EQ(CS_END_OF_STREAM, RoundTrip(data, option, &again));
          EXPECT_EQ(data, again);
        });
  }
}

}  // namespace
