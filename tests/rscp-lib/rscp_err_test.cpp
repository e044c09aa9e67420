// Hook table defaults and the error entry of the code-page library: the
// stack rules, the boxed report and the fatal path in a forked child. This
// program never starts the library, so every report names "compile_time".
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "krn-support/childrun.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"

namespace {

// The library cuts the module name out of this string: the part between the last slash and the
// dot, here "rscptest", appears in the expected boxes and syslog records. Another path here breaks
// those comparisons.
const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscptest.cpp#3 $ NOT thread safe";

// Indexed by writer number, 1 or 2. It is global because the output hooks are plain function
// pointers and cannot carry a capture.
std::vector<std::string> g_lines[3];
void w1(const char* t, int n) { g_lines[1].emplace_back(t, (size_t)n); }
void w2(const char* t, int n) { g_lines[2].emplace_back(t, (size_t)n); }

// Puts the capturing writers in place for one scope. The destructor gives the old ones back even
// when a failed ASSERT leaves the test early.
struct Writers {
  RscphWriter old1, old2;
  Writers()
  {
    g_lines[1].clear();
    g_lines[2].clear();
    old1 = rscpe__set_output(w1, 1);
    old2 = rscpe__set_output(w2, 2);
  }
  ~Writers()
  {
    rscpe__set_output(old1, 1);
    rscpe__set_output(old2, 2);
  }
};

// Hands w1 to the report directly, so it works without a Writers object. It also wipes whatever w1
// had collected before.
std::vector<std::string> report()
{
  g_lines[1].clear();
  rscpe__print_report(rscpe__get_stack(), w1);
  return g_lines[1];
}

TEST(RscpHooks, MemoryCellsHonourMarkerAndFillByte)
{
  void* p = rscphHookTable.Alloc(2, 0, "RSCPML  ", 64, 0x5A, -1);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(static_cast<unsigned char*>(p)[i], 0x5A);
  EXPECT_EQ(rscphHookTable.Free(2, p, 253, -1), -1);  // not freed: ASan would see a double free below otherwise
  EXPECT_EQ(rscphHookTable.Free(2, p, 254, -1), 0);
}

TEST(RscpHooks, HostAnswersAndSemaInfo)
{
  char cp[4];
  // The default host hooks return 128 and still fill the output. The buffer has no terminating
  // zero, so the text is compared by its length of 4.
  EXPECT_EQ(rscphHookTable.HostCodePage(cp), 128);
  EXPECT_EQ(std::string(cp, 4), "1100");
  char lang = 0;
  EXPECT_EQ(rscphHookTable.HostLanguage(&lang), 128);
  EXPECT_EQ(lang, 'E');
  EXPECT_EQ(rscphHookTable.BlendedCodePage(cp), 128);
  EXPECT_EQ(std::string(cp, 4), "0000");
  Writers w;
  // Starts at 7 so that the 0 checked below proves that the hook wrote it.
  int state = 7;
  RscphPrinter pass = [](const char* t, int n, RscphWriter wr) { wr(t, n); };
  EXPECT_EQ(rscphHookTable.SemaInfo("x", 0, pass, w1, 2, &state), 0);
  EXPECT_TRUE(g_lines[1].empty());
  EXPECT_EQ(state, 0);
  // The same call with 3 in place of 2 prints its line, and a null state pointer is accepted.
  rscphHookTable.SemaInfo("x", 0, pass, w1, 3, nullptr);
  ASSERT_EQ(g_lines[1].size(), 1u);
  EXPECT_EQ(g_lines[1][0], "Neither semaphores nor mutexes are used.");
}

TEST(RscpHooks, SyslogLinesGoToTheirWriters)
{
  Writers w;
  char rec[64];
  // No terminating zero is stored: the hook has to take exactly 64 characters.
  memset(rec, 'r', sizeof rec);
  rscphHookTable.Syslog('i', "E10", rec);
  rscphHookTable.Syslog(' ', "CQE", rec);
  ASSERT_EQ(g_lines[2].size(), 1u);
  ASSERT_EQ(g_lines[1].size(), 1u);
  EXPECT_EQ(g_lines[2][0], "Syslog: i E10 : " + std::string(64, 'r'));
  EXPECT_EQ(g_lines[1][0], "Syslog:   CQE : " + std::string(64, 'r'));

  std::string text(300, 't');
  rscphHookTable.SyslogRaw(text.data(), 300);
  ASSERT_EQ(g_lines[1].size(), 2u);
  // The whole line is limited to 200 characters: the prefix "Syslog: " takes 8, which leaves 192
  // of the 300.
  EXPECT_EQ(g_lines[1][1], "Syslog: " + std::string(192, 't'));

  RscphSyslogPart parts[2] = {{3, "abc"}, {300, text.data()}};
  rscphHookTable.SyslogParts(2, parts);
  ASSERT_EQ(g_lines[1].size(), 4u);
  EXPECT_EQ(g_lines[1][2], "Syslog: p1: abc");
  // The same limit of 200 applies to each part: "Syslog: p2: " takes 12, which leaves 188.
  EXPECT_EQ(g_lines[1][3], "Syslog: p2: " + std::string(188, 't'));
}

TEST(RscpHooks, TimeStampAndSettersRestoreDefaults)
{
  // Sixteen characters for the stamp and one zero, so that it can be printed as a string on
  // failure.
  char ts[17] = {0};
  rscphHookTable.TimeStamp(ts);
  EXPECT_TRUE(rscpTimeStampValid(ts)) << ts;
  EXPECT_EQ(ts[0], '2');

  RscphHostCodePage def = rscphHookTable.HostCodePage;
  RscphHostCodePage mine = [](char* out) {
    memcpy(out, "4110", 4);
    return 0;
  };
  // The setter returns the hook now in force, not the one it replaced. Passing null therefore
  // returns the default.
  EXPECT_EQ(rscph_SetHostCodePage(mine), mine);
  char cp[4];
  EXPECT_EQ(rscphHookTable.HostCodePage(cp), 0);
  EXPECT_EQ(rscph_SetHostCodePage(nullptr), def);
  EXPECT_EQ(rscphHookTable.HostCodePage(cp), 128);
  EXPECT_EQ(rscph_GetSyslog(), rscphHookTable.Syslog);
  EXPECT_STREQ(rscph_CodePageList(), "41034102410341101100");
}

TEST(RscpErrors, MaskedCodesReturnAndStackRules)
{
  // The third argument is a mask of the codes the caller accepts. Here -1 has every bit set, and
  // the 64 below covers just code 64, so both calls return their code. An uncovered code takes the
  // fatal path tested further down.
  EXPECT_EQ(rscpe__error(32, 'C', -1, kIdent, 1, 10, "first", "F1A", nullptr, 0, nullptr, 0), 32);
  EXPECT_EQ(rscpe__get_stack()->count, 1);
  // A second error without propagation starts a new stack.
  EXPECT_EQ(rscpe__error(64, 'C', 64, kIdent, 2, 20, "second", "CP6", nullptr, 0, nullptr, 0), 64);
  EXPECT_EQ(rscpe__get_stack()->count, 1);
  EXPECT_EQ(rscpe__get_stack()->entries[0].code, 64);
  EXPECT_EQ(rscpe__last_code(), 64);

  // A file error is the cause of the coded error that follows it.
  rscpe__file_error(ENOENT, "TCPDB.DAT", -1);
  rscpe__error(8, 'C', -1, kIdent, 3, 30, "Could not load data into CCC", "F34", nullptr, 0, nullptr, 0);
  EXPECT_EQ(rscpe__get_stack()->count, 2);
  std::vector<std::string> box = report();
  // Gives the index of the first line containing the text, or -1. Both headings must be asserted
  // as found before their order is compared, since -1 would also count as earlier.
  auto at = [&](const std::string& s) {
    for (size_t i = 0; i < box.size(); ++i)
      if (box[i].find(s) != std::string::npos)
        return (int)i;
    return -1;
  };
  ASSERT_GE(at("| Error from:"), 0);
  ASSERT_GE(at("| Error propagation from: Filesystem (FS or NFS) usage"), 0);
  // The newest entry is printed first: the coded error stands under "Error from:", and its cause,
  // the file error, follows as the propagation.
  EXPECT_LT(at("| Error from:"), at("| Error propagation from:"));
  EXPECT_GE(at("| TCPDB.DAT"), 0);
  EXPECT_GE(at("| errno     2  No such file or directory"), 0);
  for (const auto& l : box)
    EXPECT_EQ(l.size(), 72u) << l;

  // More than five chained errors keep the first four and the latest.
  rscpe__clear_stack();
  for (int i = 0; i < 7; ++i) {
    // Needed before each error; without it the next error would start a new stack and the count
    // would stay at 1.
    rscpe__propagate_next();
    rscpe__error(1, 'C', -1, kIdent, i, i, "chain", "CP6", nullptr, 0, nullptr, 0);
  }
  rscpErrorStack* s = rscpe__get_stack();
  // The count goes on past the five slots. Numbers 0 to 3 keep slots 0 to 3, while 4, 5 and 6 take
  // the fifth slot in turn, so 6 remains there.
  EXPECT_EQ(s->count, 7);
  EXPECT_EQ(s->entries[3].number, 3);
  EXPECT_EQ(s->entries[4].number, 6);
}

// A process that misses its data access for a long time chains an error
// each time: the count stops at its largest value, the first four entries
// and the latest stay, and nothing is written outside the stack.
TEST(RscpErrors, LongChainsKeepFirstFourAndLatest)
{
  struct Pusher {
    const char* name;
    void (*push)(int i);
  };
  // Both ways to lengthen a chain: a coded error needs the propagation call first, while
  // rscpe__ntab_error chains by itself.
  const Pusher pushers[] = {
      {"coded", [](int i) {
         rscpe__propagate_next();
         rscpe__error(8, 'C', -1, nullptr, i, 2, "Could not load data into CCC", "F34", nullptr, 0, nullptr, 0);
       }},
      {"ntab", [](int i) { rscpe__ntab_error(i); }},
  };
  for (const Pusher& p : pushers) {
    SCOPED_TRACE(p.name);
    rscpe__clear_stack();
    // 40000 is above INT16_MAX, 32767, so the last 7233 pushes meet a count that can no longer
    // grow.
    for (int i = 0; i < 40000; ++i)
      p.push(i);
    const rscpErrorStack* s = rscpe__get_stack();
    EXPECT_EQ(s->count, INT16_MAX);
    const int64_t first = s->entries[0].seq;
    for (int i = 1; i < 4; ++i)
      EXPECT_EQ(s->entries[i].seq, first + i);
    // Sequence numbers keep rising after the count has stopped, so the last of 40000 pushes has
    // the first number plus 39999.
    EXPECT_EQ(s->entries[4].seq, first + 39999);
    // The stack still reports: the newest entry is the fifth.
    std::vector<std::string> box = report();
    ASSERT_GE(box.size(), 3u);
    for (const auto& l : box)
      EXPECT_EQ(l.size(), 72u) << l;
  }
  // A restored copy with a count below 0 holds no entry; the next push
  // starts from the first slot.
  rscpErrorStack saved = *rscpe__get_stack();
  // This is the value that 32767 + 1 takes when it wraps in 16 bits.
  saved.count = -32768;
  rscpe__restore_stack(&saved);
  EXPECT_EQ(rscpe__last_code(), 16);
  rscpe__ntab_error(7);
  EXPECT_EQ(rscpe__get_stack()->count, 1);
  EXPECT_EQ(rscpe__get_stack()->entries[0].originClass, 'N');
  rscpe__clear_stack();
}

TEST(RscpErrors, LongParametersClassNamesAndModuleNames)
{
  std::string p70(70, 'p');
  // A length of -1 lets the library measure the text itself. Of the 70 characters the entry keeps
  // 64.
  rscpe__error(1, 'C', -1, kIdent, 1, 1, "long", "CP6", p70.c_str(), -1, "q", 1);
  const rscpErrorEntry& e = rscpe__get_stack()->entries[0];
  EXPECT_EQ(e.len1, 64);
  std::vector<std::string> box = report();
  bool cut = false;
  // The box cuts once more: 18 characters of label, 53 of the parameter and the closing bar make
  // the line width of 72.
  for (const auto& l : box)
    if (l == "| TSL01: CP6  p3: " + std::string(53, 'p') + "|")
      cut = true;
  EXPECT_TRUE(cut);
  rscpe__error(1, 'X', -1, kIdent, 1, 1, "odd", "CP6", nullptr, 0, nullptr, 0);
  EXPECT_STREQ(rscpe__class_name('X'), "stranger");
  EXPECT_EQ(std::string(rscpe__module_name("@(#) $Id: //a/b/rscphook.cpp#4 $ x"), 8), "rscphook");
  // A short module name is filled with blanks to 8 characters.
  EXPECT_EQ(std::string(rscpe__module_name("@(#) $Id: //a/b/rs.c#4 $"), 8), "rs      ");
  EXPECT_STREQ(rscpe__ident_revision("@(#) $Id: //a/b/rs.c#47 $"), "47");
  // Without a "#" and number in the string the revision is "0".
  EXPECT_STREQ(rscpe__ident_revision("@(#) $Id: //a/b/rs.c $"), "0");
}

std::string g_record;
// Copies by count, because the record is a field of 64 characters and its end is not marked by a
// zero.
void keepRecord(char, const char*, const char* record) { g_record.assign(record, 64); }

/* The syslog record holds the whole report number (a source line of four
 * digits in some modules); the parameters follow it. */
TEST(RscpErrors, SyslogRecordKeepsTheWholeNumber)
{
  rscph_SetSyslog(keepRecord);
  const struct {
    int number;
    std::string head;
  } kCases[] = {{7, "rscptest  7"}, {123, "rscptest123"}, {1034, "rscptest1034"}, {123456, "rscptest123456"}};
  for (const auto& c : kCases) {
    rscpe__clear_stack();
    g_record.clear();
    rscpe__error(1, 'C', -1, kIdent, c.number, c.number, "text", "CP6", "a&b&", -1, "c", 1);
    rscpe__to_syslog(nullptr);
    // The two parameters are joined without a separator and blanks fill the rest. For number 7
    // that is 11 + 5 + 48 = 64 characters.
    EXPECT_EQ(g_record, c.head + "a&b&c" + std::string(64 - c.head.size() - 5, ' ')) << c.number;
  }
  rscph_SetSyslog(nullptr); /* the default again */
  rscpe__clear_stack();
}

/* Lengths are taken only as far as the fields hold them. */
TEST(RscpErrors, FileTextAndParametersAreMeasuredWithinTheirFields)
{
  std::string p100(100, 'p');
  rscpe__clear_stack();
  rscpe__error(1, 'C', -1, kIdent, 1, 1, "long", "CP6", p100.c_str(), -1, nullptr, 0);
  EXPECT_EQ(rscpe__get_stack()->entries[0].len1, 64);
  rscpe__file_error(2, p100.c_str(), 0);
  // The file text has a field of its own, 72 characters wide, so more of the 100 survive than in a
  // parameter.
  EXPECT_EQ(std::string(rscpe__get_stack()->fileText, 72), std::string(72, 'p'));
  rscpe__clear_stack();
}

TEST(RscpErrors, CountersUseTheTwoLineFormForLargeSequenceNumbers)
{
  rscpe__error(1, 'C', -1, kIdent, 1, 1, "big", "CP6", nullptr, 0, nullptr, 0);
  rscpErrorStack saved = *rscpe__get_stack();
  // The large number is set in a copy and restored, which spares the test from raising that many
  // errors.
  saved.entries[0].seq = 123456789;
  rscpe__restore_stack(&saved);
  rscpe__set_counters(1);
  std::vector<std::string> box = report();
  // The counters are a global setting, so they are switched off before an ASSERT can leave the
  // test.
  rscpe__set_counters(0);
  ASSERT_GE(box.size(), 4u);
  EXPECT_EQ(box[2], "| Error from:             Codepage handling (RSCP)                     |");
  // The nine digits get a line of their own, right-aligned, below the heading.
  EXPECT_EQ(box[3], "|                                                            123456789 |");
}

TEST(RscpErrors, UnmaskedErrorPrintsTheExactBoxAndAborts)
{
  ChildResult r = runChild([] {
    // The forked child inherits the parent's errno and error stack. Both are cleared so that the
    // exact text below cannot depend on earlier tests.
    errno = 0;
    rscpe__clear_stack();
    // A mask of 0 covers no code, so this call does not return and the child ends by SIGABRT, seen
    // as 128 plus the signal number.
    rscpe__error(RSCPEINTERN, 'C', 0, kIdent, 7, 123, "char code converter damaged", "F36", "cachesize&170000&?&",
                 -1, nullptr, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 128 + SIGABRT);
  std::string syslog = "Syslog: k F36 : rscptest  7cachesize&170000&?&";
  // The prefix "Syslog: k F36 : " takes 16 characters and the record 64, hence 80.
  syslog += std::string(80 - syslog.size(), ' ');
  const char* box[] = {
      ".------------------------------============----------------------------.",
      "|                              RSCP - Error                            |",
      "| Error from:             Codepage handling (RSCP)                     |",
      "| code:    1  RSCPEINTERN  Some other internal error                   |",
      "| char code converter damaged                                          |",
      "| module: rscptest no:    7 line:   123                    T100: TS001 |",
      "| TSL01: F36  p3: cachesize&170000&?&                                  |",
      "|----------------------------------------------------------------------|",
      "| Impromptu CCC initialization by compile_time                         |",
      "`----------------------------------------------------------------------'",
  };
  // The syslog line reaches standard error before the box.
  std::string want = syslog + "\n";
  for (const char* l : box)
    want += std::string(l) + "\n";
  EXPECT_EQ(r.err, want);
}

TEST(RscpErrors, AbortHookGetsKindClassAndNumber)
{
  ChildResult r = runChild([] {
    rscph_SetAbort([](int kind, const char* cls, int no, int z, int two, const char* p1, int l1, const char*, int) {
      fprintf(stdout, "%d %s %d %d %d %.*s\n", kind, cls, no, z, two, l1, p1);
      // _exit does not flush stdio buffers, so without this the parent would receive no output.
      fflush(stdout);
      _exit(3);
    });
    // The mask holds only RSCPEINTERN, so RSCPEBUSY is not covered and the abort hook is called.
    // Status 3 shows that the child ended inside the hook.
    rscpe__error(RSCPEBUSY, 'C', RSCPEINTERN, kIdent, 1, 1, "busy", "F44", "x&", -1, nullptr, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "8 TS 9 0 2 x&\n");
}

TEST(RscpErrors, CompactStyle)
{
  rscpe__error(128, 'C', -1, kIdent, 5, 55, "No database, no TCP09", "F12", "TCP09", -1, nullptr, 0);
  rscpe__set_style(2);
  std::vector<std::string> lines = report();
  // Back to the boxed style before any ASSERT can return, since the style is global and other
  // tests compare boxed lines.
  rscpe__set_style(1);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines.back(), "---------------------------------------.");
  bool code = false, from = false;
  for (const auto& l : lines) {
    // Whole lines are compared, so the trailing blanks count too.
    code = code || l == "code:  128  RSCPENOOBJ   ";
    from = from || l == "from: Codepage handling (RSCP)           ";
  }
  EXPECT_TRUE(code);
  EXPECT_TRUE(from);
}

}  // namespace
