// The error record: setting and reading back field by field, the 500-byte
// limit, replacing, copying in and out (internal and network form), message
// texts with placeholders, the labelled field lines, the text form and the
// trace block. Inputs are exact-size heap blocks so the sanitizer sees any
// read or write outside them.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dptrc.h"
#include "errrec.h"
#include "hugetext.h"
#include "teststream.h"

namespace {

// Items of the current record, through ErrGetFld.
std::vector<std::string> Fields() {
  std::vector<std::string> f;
  for (int i = 0; i < ERR_NO_FIELDS; ++i) f.push_back(ErrGetFld(i));
  return f;
}

// The record's bytes, through ErrIGetBuffers.
std::string RecordBytes() {
  char* buf = nullptr;
  unsigned len = 0;
  ErrIGetBuffers(&buf, &len);
  return std::string(buf, len);
}

// A record in internal form from its 21 items.
std::string MakeRecord(const std::vector<std::string>& items) {
  std::string r;
  for (const auto& s : items) {
    r += s;
    r.push_back('\0');
  }
  return r;
}

std::vector<std::string> SampleItems() {
  return {"*ERR*", "1", "peer failed", "-8", "NI (network interface)", "721", "40",
          "nixx", "123", "detail text", "Sat Dec 12 10:00:00 2026", "connect", "111",
          "Connection refused", "7", "host1", "", "", "", "", "*ERR*"};
}

class ErrRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrClear();
    ErrSetMsgNoLen(0);
    ErrSetLocation(nullptr);
    ErrSetGetTxtPtr(ErrGetTxt);
    ct_level = 0;
  }
  void TearDown() override { ct_level = 0; }
};

TEST_F(ErrRecord, SetReadBackFieldByField) {
  EXPECT_EQ(ErrSet("NI (network interface)", 40, "nixx", 812, "NIEINVAL: %s", -8,
                   "%s: invalid hdl %d", "bad", "NiRead", 17),
            0);
  auto f = Fields();
  EXPECT_EQ(f[0], "*ERR*");
  EXPECT_EQ(f[1], "1");
  EXPECT_EQ(f[2], "NIEINVAL: bad");
  EXPECT_EQ(f[3], "-8");
  EXPECT_EQ(f[4], "NI (network interface)");
  EXPECT_EQ(f[5], "721");
  EXPECT_EQ(f[6], "40");
  EXPECT_EQ(f[7], "nixx");
  EXPECT_EQ(f[8], "812");
  EXPECT_EQ(f[9], "NiRead: invalid hdl 17");
  EXPECT_EQ(f[10].size(), 24u) << f[10];  // asctime text without its newline
  EXPECT_EQ(f[11], "");
  EXPECT_EQ(f[12], "");
  EXPECT_EQ(f[13], "");
  EXPECT_FALSE(f[14].empty());
  for (int i = 15; i <= 19; ++i) EXPECT_EQ(f[i], "") << i;
  EXPECT_EQ(f[20], "*ERR*");
  // Length = items + terminators.
  size_t sum = 0;
  for (const auto& s : f) sum += s.size() + 1;
  EXPECT_EQ(RecordBytes().size(), sum);
  EXPECT_EQ(ErrIsSet(), 1);

  // Zero values give empty items; counters rise by one per set.
  unsigned first = static_cast<unsigned>(atoi(ErrGetFld(14)));
  EXPECT_EQ(ErrSet("X", 0, nullptr, 0, nullptr, 0, nullptr), 0);
  f = Fields();
  EXPECT_EQ(f[2], "");
  EXPECT_EQ(f[3], "");
  EXPECT_EQ(f[6], "");
  EXPECT_EQ(f[7], "");
  EXPECT_EQ(f[8], "");
  EXPECT_EQ(f[9], "");
  EXPECT_EQ(static_cast<unsigned>(atoi(f[14].c_str())), first + 1);
}

TEST_F(ErrRecord, MessageNumbersAndValues) {
  ASSERT_EQ(ErrSetMsgNoLen(3), 0);
  EXPECT_EQ(ErrSetMsgNoLen(11), -4);
  EXPECT_EQ(ErrSetMsgNoLen(0x1000B), -4);  // taken as 16 bits: 11
  EXPECT_EQ(ErrSetMsgNoLen(0x10005), 0);   // 5
  ASSERT_EQ(ErrSetMsgNoLen(3), 0);
  // Description first, then the detail's arguments.
  EXPECT_EQ(ErrSet("C", 1, "m", 1, "(123)cannot open %s", 5, "(456)%s at %d", "file.x", "host", 99),
            0);
  auto f = Fields();
  EXPECT_EQ(f[2], "cannot open file.x");
  EXPECT_EQ(f[9], "host at 99");
  EXPECT_EQ(f[16], "123");
  EXPECT_EQ(f[17], "file.x");
  EXPECT_EQ(f[18], "456");
  EXPECT_EQ(f[19], "host;;;;99");

  // Without a number: no number, no values (ErrSet); "%%" is text.
  EXPECT_EQ(ErrSet("C", 1, "m", 1, "100%% of %s", 5, "(45)%s", "x", "y"), 0);
  f = Fields();
  EXPECT_EQ(f[2], "100% of x");
  EXPECT_EQ(f[9], "(45)y");
  EXPECT_EQ(f[16], "");
  EXPECT_EQ(f[17], "");
  EXPECT_EQ(f[19], "");

  // ErrSetSys keeps the values even without a number.
  EXPECT_EQ(ErrSetSys("C", 1, "m", 1, 0, "open %s", 5, "%d bytes", "open", ENOENT, "f", 3), 0);
  f = Fields();
  EXPECT_EQ(f[2], "open f");
  EXPECT_EQ(f[9], "3 bytes");
  EXPECT_EQ(f[11], "open");
  EXPECT_EQ(f[12], std::to_string(ENOENT));
  EXPECT_EQ(f[13], strerror(ENOENT));
  EXPECT_EQ(f[17], "f");
  EXPECT_EQ(f[19], "3");

  // A description ending in a conversion that no listed letter ends ("%c")
  // still takes its argument, so the detail's conversions get theirs.
  ASSERT_EQ(ErrSetMsgNoLen(3), 0);
  EXPECT_EQ(ErrSet("C", 1, "m", 1, "(123)code %c", 5, "(456)name %s", 'x', "abc"), 0);
  f = Fields();
  EXPECT_EQ(f[2], "code x");
  EXPECT_EQ(f[9], "name abc");
  EXPECT_EQ(f[17], "x");
  EXPECT_EQ(f[19], "abc");
  EXPECT_EQ(ErrSetSys("C", 1, "m", 1, 0, "at %p", 5, "%s:%d", "read", EIO,
                      static_cast<void*>(nullptr), "f", 3),
            0);
  f = Fields();
  EXPECT_EQ(f[9], "f:3");
  EXPECT_EQ(f[19], "f;;;;3");
  // A lone '%' at the end takes nothing.
  EXPECT_EQ(ErrSetSys("C", 1, "m", 1, 0, "100%", 5, "%s", "read", EIO, "g"), 0);
  EXPECT_STREQ(ErrGetFld(19), "g");

  // With length 0 a leading "()" is removed.
  ErrSetMsgNoLen(0);
  EXPECT_EQ(ErrSet("C", 1, "m", 1, "()plain", 5, nullptr), 0);
  EXPECT_STREQ(ErrGetFld(2), "plain");
}

TEST_F(ErrRecord, ExactlyFiveHundredBytes) {
  // Items of a set with empty texts, then pad the error text to the limit.
  ErrSetLocation("loc");
  ASSERT_EQ(ErrSet("C", 0, nullptr, 0, nullptr, 0, nullptr), 0);
  size_t base = RecordBytes().size();
  // The counter grows by one digit at most between the two sets below.
  std::string counterNow = ErrGetFld(14);
  std::string counterNext = std::to_string(atoi(counterNow.c_str()) + 1);
  base += counterNext.size() - counterNow.size();
  std::string text(500 - base, 'e');
  ASSERT_EQ(ErrSet("C", 0, nullptr, 0, "%s", 0, nullptr, text.c_str()), 0);
  EXPECT_EQ(RecordBytes().size(), 500u);
  EXPECT_EQ(ErrGetFld(2), text);
  EXPECT_STREQ(ErrGetFld(15), "loc");

  std::string more = text + "e";
  // Keep the counter's width the same for the refused set.
  EXPECT_EQ(ErrSet("C", 0, nullptr, 0, "%s", 0, nullptr, more.c_str()), -1);
  EXPECT_EQ(ErrIsSet(), 0);
  EXPECT_STREQ(ErrGetFld(3), "");
  char* buf = nullptr;
  unsigned len = 99;
  EXPECT_EQ(ErrIGetBuffers(&buf, &len), -2);
  EXPECT_EQ(len, 0u);
  EXPECT_NE(buf, nullptr);
}

TEST_F(ErrRecord, LongArgumentsAreCutNotOverrun) {
  std::string huge(5000, 'h');
  EXPECT_EQ(ErrSet("C", 1, "m", 1, "%s", 1, "%s", huge.c_str(), huge.c_str()), -1);
  EXPECT_EQ(ErrIsSet(), 0);

  // A description cut inside a conversion is printed without the broken
  // conversion; the refused set shows the text in its trace dump.
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  CTrcHandle saveTf = tf;
  int savedRes = ct_time_res;
  ct_time_res = 0;
  tf = f;
  ct_level = 1;
  std::string fmt(498, 'a');
  fmt += "%d";
  EXPECT_EQ(ErrSet("C", 1, "m", 1, fmt.c_str(), 1, nullptr, 5), -1);
  std::string out = ReadAll(f);
  EXPECT_NE(out.find("ErrISetSys: error info too large"), std::string::npos);
  EXPECT_NE(out.find("\nERROR       " + std::string(498, 'a') + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nCOMPONENT   C\n"), std::string::npos);

  // The conversion cut off the description took an argument the detail
  // cannot skip: the detail is shown as it stands, never printed with the
  // description's argument.
  EXPECT_EQ(ErrSet("C", 1, "m", 1, fmt.c_str(), 1, "%s at %d", 5, "abc", 7), -1);
  out = ReadAll(f);
  EXPECT_NE(out.find("\nDETAIL      %s at %d\n"), std::string::npos) << out;
  EXPECT_EQ(ErrSetSys("C", 1, "m", 1, 0, (std::string(1995, 's') + "%d").c_str(), 1, "(%s)", "open",
                      EIO, 5, "abc"),
            -1);  // its 500-byte print holds no detail, but takes no wrong argument
  tf = saveTf;
  ct_time_res = savedRes;
  fclose(f);
}

TEST_F(ErrRecord, GetFldRefusesBadNumbers) {
  EXPECT_STREQ(ErrGetFld(3), "");  // no record: empty, not NULL
  ErrSet("C", 1, "m", 1, "e", 2, nullptr);
  for (int field : {-1, 21, 1000, -1000}) EXPECT_STREQ(ErrGetFld(field), "") << field;
  EXPECT_STREQ(ErrGetFld(20), "*ERR*");
}

TEST_F(ErrRecord, Replace) {
  EXPECT_EQ(ErrReplace(3, 5), -2);
  ErrSetMsgNoLen(2);
  ASSERT_EQ(ErrSet("C", 1, "m", 1, "e", 2, "d"), 0);
  std::string before = RecordBytes();
  for (int field : {0, 1, 10, 20, 21, -1}) EXPECT_EQ(ErrReplace(field, "x"), -3) << field;
  EXPECT_EQ(RecordBytes(), before);

  EXPECT_EQ(ErrReplace(3, 0), 0);
  EXPECT_STREQ(ErrGetFld(3), "");
  EXPECT_EQ(ErrReplace(3, -77), 0);
  EXPECT_STREQ(ErrGetFld(3), "-77");
  EXPECT_EQ(ErrReplace(4, "NEWCOMP"), 0);
  EXPECT_STREQ(ErrGetFld(4), "NEWCOMP");
  EXPECT_EQ(ErrReplace(12, 0), 0);
  EXPECT_STREQ(ErrGetFld(12), "0");
  EXPECT_STREQ(ErrGetFld(13), "");
  EXPECT_EQ(ErrReplace(12, EACCES), 0);
  EXPECT_STREQ(ErrGetFld(13), strerror(EACCES));
  EXPECT_EQ(ErrReplace(9, "(77)%s/%d", "v", 4), 0);
  EXPECT_STREQ(ErrGetFld(9), "v/4");
  EXPECT_STREQ(ErrGetFld(18), "77");
  EXPECT_STREQ(ErrGetFld(19), "v;;;;4");
  EXPECT_EQ(ErrReplace(2, "no number %s", "z"), 0);
  EXPECT_STREQ(ErrGetFld(2), "no number z");
  EXPECT_STREQ(ErrGetFld(16), "");
  EXPECT_STREQ(ErrGetFld(17), "");
  EXPECT_EQ(ErrReplace(15, "at %s:%d", "here", 3), 0);
  EXPECT_STREQ(ErrGetFld(15), "at here:3");

  before = RecordBytes();
  std::string big(500, 'b');
  EXPECT_EQ(ErrReplace(7, big.c_str()), -1);
  EXPECT_EQ(RecordBytes(), before);
  EXPECT_STREQ(ErrGetFld(20), "*ERR*");
}

TEST_F(ErrRecord, CpToChecksFrameAndSize) {
  // Sizes too small for both eyecatchers are refused without reading
  // outside the given bytes.
  for (unsigned size = 0; size < 12; ++size) {
    std::vector<char> in(size ? size : 1);
    memcpy(in.data(), "*ERR*\0*ERR*\0", size);
    EXPECT_EQ(ErrCpTo(in.data(), size), -6) << size;
  }
  EXPECT_EQ(ErrCpTo(nullptr, 40), -6);

  std::string rec = MakeRecord(SampleItems());
  std::vector<char> exact(rec.begin(), rec.end());
  ErrSet("C", 1, "m", 1, "e", 2, nullptr);
  unsigned counter = static_cast<unsigned>(atoi(ErrGetFld(14)));
  EXPECT_EQ(ErrCpTo(exact.data(), static_cast<unsigned>(exact.size())), 0);
  auto f = Fields();
  EXPECT_EQ(f[2], "peer failed");
  EXPECT_EQ(f[15], "host1");
  EXPECT_EQ(static_cast<unsigned>(atoi(f[14].c_str())), counter + 1);

  std::vector<char> broken(exact);
  broken.back() = 'x';
  EXPECT_EQ(ErrCpTo(broken.data(), static_cast<unsigned>(broken.size())), -6);

  std::string padded = rec;
  padded.insert(padded.size() - 6, 600, 'p');
  EXPECT_EQ(ErrCpTo(padded.data(), static_cast<unsigned>(padded.size())), -1);
}

TEST_F(ErrRecord, CpFromCopiesWholeRecord) {
  ErrSet("C", 1, "m", 1, "e", 2, nullptr);
  std::string rec = RecordBytes();
  std::vector<char> small(rec.size() - 1);
  EXPECT_EQ(ErrCpFrom(small.data(), static_cast<unsigned>(small.size())), -1);
  std::vector<char> area(rec.size());
  EXPECT_EQ(ErrCpFrom(area.data(), static_cast<unsigned>(area.size())), 0);
  EXPECT_EQ(std::string(area.begin(), area.end()), rec);
}

TEST_F(ErrRecord, NetworkRoundTrip) {
  unsigned len = 99;
  unsigned char area[600];
  EXPECT_EQ(ErrCpIntToNet(area, &len, sizeof area), 0);  // nothing set
  EXPECT_EQ(len, 0u);

  ErrSetLocation("r\xE4ume");
  ASSERT_EQ(ErrSet("C\xFC", 7, "mod", 9, "text %s", 3, "det", "\xC3\xA9t\xE9"), 0);
  std::string rec = RecordBytes();
  std::vector<unsigned char> small(rec.size() - 1);
  EXPECT_EQ(ErrCpIntToNet(small.data(), &len, static_cast<int>(small.size())), -8);
  std::vector<unsigned char> net(rec.size());
  EXPECT_EQ(ErrCpIntToNet(net.data(), &len, static_cast<int>(net.size())), 0);
  ASSERT_EQ(len, rec.size());
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(rec[i]);
    EXPECT_EQ(net[i], c & 0x80 ? '#' : c) << i;
  }
  ErrClear();
  EXPECT_EQ(ErrCpNetToInt(net.data(), len), 0);
  auto f = Fields();
  EXPECT_EQ(f[2], "text ##t#");
  EXPECT_EQ(f[4], "C#");
  EXPECT_EQ(f[15], "r#ume");
  EXPECT_EQ(f[9], "det");

  // 20 items: refused, and the current record is gone.
  auto items = SampleItems();
  items.erase(items.begin() + 5);
  std::string short20 = MakeRecord(items);
  std::vector<unsigned char> in(short20.begin(), short20.end());
  EXPECT_EQ(ErrCpNetToInt(in.data(), static_cast<unsigned>(in.size())), -6);
  EXPECT_EQ(ErrIsSet(), 0);
  // Damaged eyecatchers and sizes too small or too big.
  std::string rec21 = MakeRecord(SampleItems());
  std::vector<unsigned char> bad(rec21.begin(), rec21.end());
  bad[1] = 'X';
  EXPECT_EQ(ErrCpNetToInt(bad.data(), static_cast<unsigned>(bad.size())), -6);
  for (unsigned size = 0; size <= 12; ++size) {
    std::vector<unsigned char> tiny(rec21.begin(), rec21.begin() + size);
    EXPECT_EQ(ErrCpNetToInt(tiny.data(), size), -6) << size;
  }
  std::vector<unsigned char> huge(501, 'a');
  EXPECT_EQ(ErrCpNetToInt(huge.data(), 501), -1);
}

TEST_F(ErrRecord, MergeFillsPlaceholders) {
  struct Case {
    const char* text;
    const char* values;
    const char* want;
  };
  const Case cases[] = {
      {"&2 before &1", "first;;;;second", "second before first"},
      {"& then &.", "first;;;;second", "first then second."},
      {"&0=&1", "v;;;;w", "v=v"},
      {"&3!", "a;;;;b", "!"},          // beyond the values: empty insertion
      {"x & y & z", "only", "x only y  z"},
      {"&", "", ""},
      {"&&", "a;;;;b", "ab"},
      {"no placeholders", "a", "no placeholders"},
  };
  for (const auto& c : cases) {
    char out[64];
    EXPECT_EQ(ErrMergeTxt(out, sizeof out, c.text, c.values), 0);
    EXPECT_STREQ(out, c.want) << c.text;
  }
  // The output is bounded by its size.
  std::vector<char> tight(5);
  ErrMergeTxt(tight.data(), tight.size(), "&1&1&1", "abc");
  EXPECT_STREQ(tight.data(), "abca");
}

// Message lookup hook used by the merge tests: "&1" repeated, so the merged
// text is much longer than text + values.
int RepeatHook(const char* msgNo, char lang, char* buf, int size) {
  if (lang != 'E') return 0;
  snprintf(buf, static_cast<size_t>(size), "[%s] &1 &1 &1 &1 &1 &1 &1 &1 &2", msgNo);
  return 1;
}

TEST_F(ErrRecord, MergedTextIsSizedForRepeatedValues) {
  ErrSetMsgNoLen(3);
  std::string v(60, 'v');
  ASSERT_EQ(ErrSet("C", 1, "m", 1, "(001)%s %s", 1, "(002)%s", v.c_str(), "w", "dv"), 0);
  ErrSetGetTxtPtr(RepeatHook);
  const char* err = nullptr;
  const char* det = nullptr;
  ASSERT_EQ(ErrGetLang('E', nullptr, nullptr, nullptr, nullptr, &err, nullptr, &det, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  std::string want = "[001]";
  for (int i = 0; i < 8; ++i) want += " " + v;
  want += " w";
  EXPECT_EQ(std::string(err), want);
  EXPECT_EQ(std::string(det), "[002] dv dv dv dv dv dv dv dv ");
  EXPECT_EQ(std::string(ErrGetFldText(2, 'E')), want);
  EXPECT_STREQ(ErrGetFldText(2, ' '), (v + " w").c_str());
  EXPECT_STREQ(ErrGetFldText(2, 'D'), (v + " w").c_str());  // not found: unmerged
  EXPECT_STREQ(ErrGetFldText(1, 'E'), "");
  EXPECT_STREQ(ErrGetFldText(16, 'E'), "");
}

TEST_F(ErrRecord, BlankLanguageNeverLooksUp) {
  ErrSetMsgNoLen(1);
  ErrSet("C", 1, "m", 1, "(1)x", 1, "(2)y");
  ErrSetGetTxtPtr([](const char*, char, char*, int) -> int {
    ADD_FAILURE() << "hook called";
    return 0;
  });
  EXPECT_STREQ(ErrGetFldText(2, ' '), "x");
  EXPECT_STREQ(ErrAsText() + 0, ErrAsTextLang(' '));
}

TEST_F(ErrRecord, FieldLines) {
  struct Case {
    const char* name;
    const char* prefix;
    std::string text;
    std::string want;
  };
  std::string a62(62, 'a'), b62(62, 'b');
  const Case cases[] = {
      {"short", "*  ", "hello", "*  LABEL       hello\n"},
      {"130 without blanks", "*  ", a62 + b62 + "cccccc",
       "*  LABEL       " + a62 + "\n*              " + b62 + "\n*              cccccc\n"},
      {"break at a blank", "", std::string(60, 'x') + " yyyy zz" ,
       "LABEL       " + std::string(60, 'x') + "\n            yyyy zz\n"},
      {"blank at 62", "", a62 + " rest", "LABEL       " + a62 + "\n            rest\n"},
      {"lines", "\n", "one\n\ntwo\n", "\nLABEL       one\n            \n            two\n"},
  };
  for (const auto& c : cases) {
    char out[1024];
    int n = ErrFmtField(c.prefix, "LABEL", c.text.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.want) << c.name;
    EXPECT_EQ(n, static_cast<int>(c.want.size())) << c.name;
  }
  std::vector<char> small(10);
  ErrFmtField("*  ", "LABEL", "text", small.data(), small.size());
  EXPECT_STREQ(small.data(), "*  LABEL ");
}

// A line of more characters than an int counts is wrapped like any long
// line until the output is full.
TEST_F(ErrRecord, FieldLineLongerThanAnInt) {
  std::string shorter(1000, 'x');
  char want[256];
  int wantLen = ErrFmtField("*  ", "LABEL", shorter.c_str(), want, sizeof want);
  ASSERT_EQ(wantLen, 255);
  for (size_t len : {(size_t{1} << 31) + 16, (size_t{1} << 32) + 4}) {
    HugeText line(len, 'x');
    ASSERT_NE(line.data(), nullptr);
    char out[256];
    EXPECT_EQ(ErrFmtField("*  ", "LABEL", line.data(), out, sizeof out), wantLen) << len;
    EXPECT_STREQ(out, want) << len;
  }
}

// Sizes above the largest int are named as they are in the error lines.
TEST_F(ErrRecord, SizesAboveAnIntInErrorLines) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  CTrcHandle saveTf = tf;
  tf = f;
  ct_level = 1;
  unsigned char small[16] = {};
  EXPECT_EQ(ErrCpNetToInt(small, 2147483648u), -1);
  // A text with both eyecatchers 3,000,000,000 bytes apart: only its two
  // ends are ever touched.
  const size_t big = 3000000000u;
  void* m = mmap(nullptr, big, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  char* text = static_cast<char*>(m);
  memcpy(text, "*ERR*", 6);
  memcpy(text + big - 6, "*ERR*", 6);
  EXPECT_EQ(ErrCpTo(text, static_cast<unsigned>(big)), -1);
  munmap(m, big);
  ErrSet("C", 1, "m", 1, "e", 2, nullptr);
  EXPECT_EQ(ErrCpFrom(nullptr, 4000000000u), -1);
  std::string out = ReadAll(f);
  tf = saveTf;
  fclose(f);
  EXPECT_NE(out.find("ErrCpNetToInt2: internal area too small (500<2147483648)"), std::string::npos) << out;
  EXPECT_NE(out.find("ErrCpTo: error info too large (3000000000 bytes)"), std::string::npos) << out;
  EXPECT_NE(out.find("ErrCpFrom: user error area too small (4000000000 bytes)"), std::string::npos) << out;
}

TEST_F(ErrRecord, TextForm) {
  EXPECT_STREQ(ErrAsText(), "");
  ASSERT_EQ(ErrSetSys("COMP", 3, "mod", 12, 0, "broken", 4, "detail", "read", EIO), 0);
  std::string time = ErrGetFld(10), counter = ErrGetFld(14);
  std::string want = "\nERROR       broken\nTIME        " + time +
                     "\nRELEASE     721\nCOMPONENT   COMP\nVERSION     3\nRC          4"
                     "\nMODULE      mod\nLINE        12\nDETAIL      detail"
                     "\nSYSTEM CALL read\nERRNO       " + std::to_string(EIO) +
                     "\nERRNO TEXT  " + strerror(EIO) + "\nCOUNTER     " + counter + "\n";
  EXPECT_EQ(std::string(ErrAsText()), want);

  // A record of many short lines is cut at the text buffer's end.
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "L\n";
  ErrSetLocation("%s", lines.c_str());
  ASSERT_EQ(ErrSet("COMP", 3, "mod", 12, "broken", 4, nullptr), 0);
  EXPECT_EQ(strlen(ErrAsText()), static_cast<size_t>(ERR_TEXT_LEN - 1));
}

TEST_F(ErrRecord, TraceBlock) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  int savedRes = ct_time_res;
  ct_time_res = 0;  // no time-stamp lines in the block
  CTrcHandle saveTf = tf;

  // tf at level 0: nothing, 0; another handle at level 0: nothing either.
  tf = f;
  EXPECT_EQ(ErrTrace(tf), 0);
  EXPECT_EQ(ReadAll(f), "");
  ct_level = 1;
  EXPECT_EQ(ErrTrace(f), -2);

  FILE* g = tmpfile();
  ErrSetLocation("host9");
  std::string longDetail = std::string(70, 'd') + " tail";
  ASSERT_EQ(ErrSetSys("COMP", 3, "mod", 12, 0, "broken", 4, "%s", "read", EIO,
                      longDetail.c_str()),
            0);
  EXPECT_EQ(ErrTrace(g), 0);
  std::string stars(77, '*');
  std::string want = "\n" + stars + "\n*\n" +
                     "*  LOCATION    host9\n"
                     "*  ERROR       broken\n"
                     "*\n*  TIME        " + std::string(ErrGetFld(10)) + "\n"
                     "*  RELEASE     721\n"
                     "*  COMPONENT   COMP\n"
                     "*  VERSION     3\n"
                     "*  RC          4\n"
                     "*  MODULE      mod\n"
                     "*  LINE        12\n"
                     "*  DETAIL      " + std::string(62, 'd') + "\n"
                     "*              " + std::string(8, 'd') + " tail\n"
                     "*  SYSTEM CALL read\n"
                     "*  ERRNO       " + std::to_string(EIO) + "\n"
                     "*  ERRNO TEXT  " + strerror(EIO) + "\n"
                     "*  COUNTER     " + std::string(ErrGetFld(14)) + "\n"
                     "*\n" + stars + "\n\n";
  EXPECT_EQ(ReadAll(g), want);

  tf = saveTf;
  ct_time_res = savedRes;
  fclose(g);
  fclose(f);
}

TEST_F(ErrRecord, LogFlagWritesOneLine) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  int savedRes = ct_time_res;
  ct_time_res = 0;
  CTrcHandle saveTf = tf;
  tf = f;
  ct_level = 1;
  ASSERT_EQ(ErrSetSys("COMP", 3, "mod", 12, 1, "broken", 4, "detail %d", "read", EIO, 7), 0);
  ASSERT_EQ(ErrSetSys("COMP", 3, "mod", 13, 0, "broken", 4, "quiet", "read", EIO), 0);
  ASSERT_EQ(ErrSetSys("COMP", 3, "mod", 14, 1, "broken", 4, "no errno", "stat", 0), 0);
  EXPECT_EQ(ReadAll(f), std::string("***LOG Q0I=> detail 7: read (") + std::to_string(EIO) + ": " +
                            strerror(EIO) + ") [mod 12]\n***LOG Q0I=> no errno: stat [mod 14]\n");
  tf = saveTf;
  ct_time_res = savedRes;
  fclose(f);
}

TEST_F(ErrRecord, ErrnoTexts) {
  char buf[128];
  EXPECT_EQ(ErrIStrError(EIO, buf, 0), nullptr);
  EXPECT_STREQ(ErrIStrError(0, buf, sizeof buf), "");
  EXPECT_STREQ(ErrIStrError(10000, buf, sizeof buf), "");
  EXPECT_STREQ(ErrIStrError(9999, buf, sizeof buf), "(9999) - illegal errno");
  EXPECT_STREQ(ErrIStrError(-3, buf, sizeof buf), "(-3) - illegal errno");
  EXPECT_STREQ(ErrIStrError(EIO, buf, sizeof buf), strerror(EIO));
  char small[8];
  EXPECT_STREQ(ErrIStrError(EIO, small, sizeof small), "(5) - e");
  std::string exact = strerror(EIO);
  std::vector<char> fit(exact.size() + 1);
  EXPECT_EQ(std::string(ErrIStrError(EIO, fit.data(), static_cast<unsigned>(fit.size()))), exact);
  EXPECT_STREQ(ErrStrErrorPtr(0), "");
  EXPECT_STREQ(ErrStrErrorPtr(20000), "");
  EXPECT_STREQ(ErrStrErrorPtr(ENOENT), strerror(ENOENT));
}

TEST_F(ErrRecord, SmallAccessors) {
  EXPECT_EQ(ErrGetVersion(), 2);
  char rel[8] = "xxxxxxx";
  ErrGetRelease(rel, 3);
  EXPECT_STREQ(rel, "72");
  ErrGetRelease(rel, sizeof rel);
  EXPECT_STREQ(rel, "721");
  ErrGetRelease(nullptr, 5);
  EXPECT_STREQ(ErrGetExtraText(), "");
  ErrSetLocation("%s-%d", "a", 1);
  EXPECT_STREQ(ErrGetExtraText(), "a-1");
  std::string big(700, 'q');
  ErrSetLocation("%s", big.c_str());
  EXPECT_EQ(strlen(ErrGetExtraText()), 499u);
  EXPECT_EQ(ErrSetLength(501), -4);
  char* buf = nullptr;
  unsigned len = 0;
  ErrSet("C", 1, "m", 1, "e", 2, nullptr);
  ErrIGetBuffers(&buf, &len);
  std::string rec = MakeRecord(SampleItems());
  memcpy(buf, rec.data(), rec.size());
  EXPECT_EQ(ErrSetLength(static_cast<unsigned>(rec.size())), 0);
  EXPECT_STREQ(ErrGetFld(9), "detail text");
  EXPECT_EQ(ErrClear(), 0);
  EXPECT_EQ(ErrIsSet(), 0);
}

// The message file: language and number, rewinding between lookups, lines
// longer than 255 characters dropped whole.
TEST(ErrMsgFile, Lookup) {
  char path[] = "/tmp/errmsgXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // A 256-character line whose remainder looks like a line of its own.
  std::string longLine = "D777" + std::string(252, 'x') + "E099 bogus";
  std::string content = "D042Deutscher Text &1\n" + longLine + "\nE0420 other\n" +
                        "E042English &1 and &2\nE043second\nE044" + std::string(251, 'y') + "\n";
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  setenv("ERR_MSG_FILE", path, 1);

  char buf[256];
  EXPECT_EQ(ErrGetTxt("043", 'E', buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "second");
  EXPECT_EQ(ErrGetTxt("042", 'E', buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "0 other");  // first matching line, compared over the number's length
  EXPECT_EQ(ErrGetTxt("042", 'D', buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Deutscher Text &1");
  EXPECT_EQ(ErrGetTxt("044", 'E', buf, sizeof buf), 1);  // exactly 255 characters
  EXPECT_EQ(strlen(buf), 251u);
  EXPECT_EQ(ErrGetTxt("099", 'E', buf, sizeof buf), 0);
  EXPECT_EQ(ErrGetTxt("777", 'D', buf, sizeof buf), 0);
  char tiny[4];
  EXPECT_EQ(ErrGetTxt("043", 'E', tiny, sizeof tiny), 1);
  EXPECT_STREQ(tiny, "sec");
  // The path is fixed by the first lookup.
  EXPECT_EQ(ErrSetMsgFile("/nonexistent"), 0);
  EXPECT_EQ(ErrGetTxt("043", 'E', buf, sizeof buf), 1);
  unlink(path);
}

// A message file set by ErrSetMsgFile and reached through symbolic links
// (relative, absolute, from another folder, a chain of two) is read; a link
// to a device or a fifo is not. The path is fixed by the first lookup of a
// process, so each case runs in a child of its own.
TEST(ErrMsgFile, SymbolicLinksToTheFile) {
  char tmpl[] = "/tmp/errmsgdirXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string real = dir + "/messages";
  FILE* f = fopen(real.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("E123linked text &1\n", f);
  fclose(f);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("messages", (dir + "/rel").c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), (dir + "/abs").c_str()), 0);
  ASSERT_EQ(symlink("../messages", (dir + "/sub/up").c_str()), 0);
  ASSERT_EQ(symlink("rel", (dir + "/chain").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/dev").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("fifo", (dir + "/tofifo").c_str()), 0);
  struct Case {
    const char* name;
    int found;
  };
  const Case cases[] = {{"rel", 1}, {"abs", 1}, {"sub/up", 1}, {"chain", 1}, {"messages", 1},
                        {"dev", 0}, {"tofifo", 0}};
  for (const Case& k : cases) {
    const std::string path = dir + "/" + k.name;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      unsetenv("ERR_MSG_FILE");
      char buf[64] = "";
      int rc = ErrSetMsgFile(path.c_str());
      int got = ErrGetTxt("123", 'E', buf, sizeof buf);
      bool ok = rc == 0 && got == k.found && (got == 0 || strcmp(buf, "linked text &1") == 0);
      _exit(ok ? 0 : 10 + got);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << k.name << " status " << status;
  }
  std::string rm = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
