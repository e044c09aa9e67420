// The converters' error reporter cell: the quiet default, an installed
// reporter receiving every argument, and null restoring the default.
#include <gtest/gtest.h>

#include <string>

#include "u16converr.h"

namespace {

// Lives at namespace scope because the reporter is a plain function with no context argument, so
// the test can read what arrived only from here.
struct Seen {
  int code = 0, mask = 0, number = 0, line = 0, len1 = 0, len2 = 0;
  char origin = 0;
  std::string ident, text, msgId, p1, p2;
} g_seen;

int Recorder(int code, char origin, int mask, const char* ident, int number, int line, const char* text,
             const char* msgId, const char* p1, int len1, const char* p2, int len2) {
  g_seen.code = code, g_seen.origin = origin, g_seen.mask = mask, g_seen.number = number, g_seen.line = line;
  // Null strings are stored as empty, since a std::string must not be assigned from a null
  // pointer.
  g_seen.ident = ident ? ident : "", g_seen.text = text ? text : "", g_seen.msgId = msgId ? msgId : "";
  // A negative len1 means p1 ends at its terminator, so "ab&cd" with -1 is kept as all five
  // characters; otherwise exactly len1 bytes are copied.
  g_seen.p1 = p1 ? std::string(p1, len1 < 0 ? std::string(p1).size() : len1) : "";
  g_seen.p2 = p2 ? p2 : "", g_seen.len1 = len1, g_seen.len2 = len2;
  // The offset tells this reporter's result from the default's, which returns the code unchanged:
  // 4 gives 1004 here.
  return code + 1000;
}

TEST(U16ConvError, ReporterCell) {
  EXPECT_EQ(u16ConvErrorFunc, &u16ConvErrorDefault);
  EXPECT_EQ(u16ConvErrorFunc(16, 'O', -1, nullptr, 3, 120, "bad byte", "", nullptr, 0, nullptr, 0), 16);
  EXPECT_EQ(u16ConvErrorDefault(-7, 'C', 0, "id", 1, 2, nullptr, nullptr, nullptr, 0, nullptr, 0), -7);

  u16SetConvErrorFunc(Recorder);
  EXPECT_EQ(u16ConvErrorFunc, &Recorder);
  EXPECT_EQ(u16ConvErrorFunc(4, 'O', -1, "@(#) $Id: //x/rscpu86r.c#3 $", 2, 311, "invalid UTF-8", "", "ab&cd", -1,
                             nullptr, 0),
            1004);
  EXPECT_EQ(g_seen.code, 4);
  EXPECT_EQ(g_seen.origin, 'O');
  EXPECT_EQ(g_seen.mask, -1);
  EXPECT_EQ(g_seen.ident, "@(#) $Id: //x/rscpu86r.c#3 $");
  EXPECT_EQ(g_seen.number, 2);
  EXPECT_EQ(g_seen.line, 311);
  EXPECT_EQ(g_seen.text, "invalid UTF-8");
  EXPECT_EQ(g_seen.p1, "ab&cd");
  EXPECT_EQ(g_seen.len1, -1);

  // EXPECT failures above don't end the test, so this still runs and later tests don't inherit
  // Recorder.
  u16SetConvErrorFunc(nullptr);
  EXPECT_EQ(u16ConvErrorFunc, &u16ConvErrorDefault);
  EXPECT_EQ(u16ConvErrorFunc(9, 'O', -1, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0), 9);
}

}  // namespace
