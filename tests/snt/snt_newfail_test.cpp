/* The manifest module when operator new fails: the replacement operator new
 * of tests/newfail.h fails at the Nth allocation of a parse and a comparison, for
 * every N they reach. No exception leaves the module: the call answers
 * SMF_ENOMEM with the low-memory text (or works on, where the module has a
 * way without that allocation), and the round that reaches no failing
 * allocation answers as without the test. */
#include "zormft.h"
#include "sntmftint.h"
#include "zormftutil.h"
#include "newfail.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

struct CtxDeleter {
  void operator()(SMF_CTX* c) const
  {
    ManifestFreeContext(c);
    free(c);
  }
};
using Ctx = std::unique_ptr<SMF_CTX, CtxDeleter>;

const char kHeader[] =
    "ZOR-MANIFEST\nVersion: 1.0\nHash: SHA256\nSignature: PKCS7-TSTAMP\nBody: Digest | Name-Length | Name\n\n";
const char kHelloLf[] = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

std::string line(const std::string& name)
{
  char len[8];
  snprintf(len, sizeof len, "%04x", (unsigned)name.size());
  return std::string(kHelloLf) + " " + len + " " + name + "\n";
}

Ctx readContext(const std::string& text, char* storage)
{
  Ctx c((SMF_CTX*)calloc(1, sizeof(SMF_CTX)));
  memcpy(storage, text.data(), text.size());
  storage[text.size()] = '\0';
  c->content = storage;
  c->used_len = text.size();
  return c;
}

/* Parses two manifests and compares them with the Nth allocation failing
 * (bodies with the same lines in another order are compared entry by entry
 * through the name index). */
SMF parseAndCompare(const std::string& text, const std::string& other, long failAt, std::string* error)
{
  std::vector<char> a(text.size() + 1), b(other.size() + 1);
  Ctx one = readContext(text, a.data()), two = readContext(other, b.data());
  int32_t st = 0;
  newfail::arm(failAt);
  SMF rc = ManifestParse(one.get(), &st, 0);
  if (rc == SMF_OK) {
    st = 0;
    rc = ManifestParse(two.get(), &st, 0);
  }
  SMF_CTX* failed = rc == SMF_OK ? one.get() : nullptr;
  if (rc == SMF_OK)
    rc = ManifestCompare(one.get(), two.get());
  newfail::disarm();
  if (rc != SMF_OK) {
    SMF_CTX* c = failed != nullptr ? failed : (ManifestGetSmfRc(one.get()) != SMF_OK ? one.get() : two.get());
    const char* t = ManifestGetErrorText(c);
    *error = t != nullptr ? t : "";
  }
  return rc;
}

TEST(ManifestNewFailure, ParseAndCompareAnswerAtEveryAllocation)
{
  std::string text = kHeader, other = kHeader;
  for (int i = 0; i < 40; ++i) {
    text += line("folder/with/a/name/longer/than/a/short/string/file" + std::to_string(i) + ".dat");
    other += line("folder/with/a/name/longer/than/a/short/string/file" + std::to_string(39 - i) + ".dat");
  }
  text += "\n";
  other += "\n";
  std::string error;
  ASSERT_EQ(parseAndCompare(text, other, 0, &error), SMF_OK) << error;
  long failed = 0;
  long n = 1;
  for (; n < 100000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    SMF rc = SMF_OK;
    error.clear();
    try {
      rc = parseAndCompare(text, other, n, &error);
    } catch (...) {
      newfail::disarm();
      FAIL() << "an exception left the manifest module";
    }
    if (!newfail::t_hit) {
      EXPECT_EQ(rc, SMF_OK) << error;
      break;
    }
    /* A failed allocation of the shared index falls back to a local one. */
    if (rc == SMF_OK)
      continue;
    ++failed;
    EXPECT_EQ(rc, SMF_ENOMEM) << error;
    EXPECT_NE(error.find(SMFUTIL_LOWMEM_TEXT), std::string::npos) << error;
  }
  EXPECT_LT(n, 100000);
  EXPECT_GE(failed, 2);
}

}  // namespace
