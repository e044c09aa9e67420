// Code-page library, information side: fixed names and formatters, the
// converter object dump compared field by field, hex and buffer dumps, the
// UTF-16 converter pair, the explaining conversion wrapper, charset names,
// the process code page and languages, the information interface, the
// partner-side list walks and the database language map. Each test runs in
// a process of its own (the library keeps process-wide state), so the tests
// pass in any order and whole as well as one by one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscpcdiag.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscpcf1.h"
#include "rscpf1.h"
#include "rscplang.h"
#include "rscptab.h"
#include "zorparam.h"

namespace {

std::vector<std::string> g_lines;
void collect(const char* text, int len) { g_lines.emplace_back(text, (size_t)len); }
void quiet(const char*, int) {}

std::vector<std::string> take()
{
  std::vector<std::string> v;
  v.swap(g_lines);
  return v;
}

std::string cp4(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

/* A temporary working directory with one file; the library reads
 * TCPDB.DAT and TCP0C.DAT from the working directory. */
struct WorkDir {
  std::string dir, old;
  WorkDir(const char* name, const char* content)
  {
    char tmpl[] = "/tmp/rscpinfoXXXXXX";
    dir = mkdtemp(tmpl);
    char cwd[4096];
    old = getcwd(cwd, sizeof cwd) ? cwd : "/";
    std::ofstream(dir + "/" + name) << content;
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~WorkDir()
  {
    EXPECT_EQ(chdir(old.c_str()), 0);
    (void)system(("rm -rf " + dir).c_str());
  }
};

/* Runs a test body in a child process: the library keeps process-wide
 * state (start-up, image, process code page, error settings), so every
 * test starts from an unstarted library whatever ran before it, and the
 * binary passes run whole, alone or shuffled. Failures are printed by the
 * child and make its exit code non-zero. */
template <class Body> void isolated(Body body)
{
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test body failed in its own process (above)";
}

void start()
{
  rscpe__set_output(quiet, 1);
  ASSERT_EQ(rscpi_init(-1), 0);
}

}  // namespace

TEST(Names, FixedTexts)
{
  isolated([] {
    const struct {
      const char* (*fn)(int);
      int value;
      const char* text;
    } cases[] = {
        {rscpCMissName, 1, "s=substitute"},       {rscpCMissName, 9, "?illigal_rscpmiss"},
        {rscpCFillName, 3, "t=and_trunc_spaces"}, {rscpCBrokenName, 2, "r=stop_restartable"},
        {rscpCCtrlCodeCvName, 5, "?illegal_rscpCtrlCodeCv"}, {rscpCZorOwnChCvName, 0, "i=ignore"},
        {rscpCUseF1Name, 0, "?illegal_useF1"},    {rscpCUseF1Name, 5, "c=customizable"},
        {rscpCDropName, 3, "s=space"},            {rscpTabKindName, 4, "?tab_kind"},
        {rscpDBCPStatusName, 2, "Migrate"},       {rscpCharsizeFactorName, 5, "2_to_1"},
        {rscpContainerKindName, 6, "L(ind.long CD key)"}, {rscpCctlErrName, 7, "unknown_cctlErrCode(7)"},
        {rscpLangByName, 8, "lang_by_lateLangFld"}, {rscpOutRuleName, 72, "out_rule_ZRange"},
        {rscpOutRuleName, 17, "unknown_out_rule(17)"}, {rscpInRuleName, 12, "in_rule_U8_1"},
        {rscpInRuleName, 71, "in_rule_2022_SW"},  {rscpInRuleName, 70, "unknown_in_rule(70)"},
        {rscpNLSKindName, 39, "NLS_AsianUni"},    {rscpNLSKindName, 9, "unknown(9)"},
        {rscpCMethodName, 49, "A7_to_U6sw"},      {rscpCMethodName, 50, "unknown(50)"},
        {rscpCMethodName, 13, "U2_to_U8"},
    };
    for (const auto& c : cases)
      EXPECT_STREQ(c.fn(c.value), c.text) << c.value;
    EXPECT_STREQ(rscpTableName(9), "TCP0F");
    EXPECT_STREQ(rscpTableName(31), "UMGNTCD6");
    EXPECT_STREQ(rscpTableName(32), "unknown table");
    EXPECT_EQ(rscpDropOfLetter('.'), 0);
    EXPECT_EQ(rscpDropOfLetter('R'), 2);
    EXPECT_EQ(rscpDropOfLetter('s'), 3);
    EXPECT_EQ(rscpDropOfLetter('x'), 1);
  });
}

TEST(Names, Formatters)
{
  isolated([] {
    EXPECT_STREQ(rscpBlockRangeText(1), "[000080..0000ff]");
    const unsigned char thai[] = {0xA1, 0xE8, 0xE9, 0xA1, 0};
    EXPECT_EQ(rscpThaiCellLength(thai), 3);
    EXPECT_EQ(rscpThaiCellLength(reinterpret_cast<const unsigned char*>("A")), 1);
    EXPECT_EQ(rscpThaiIsBase(0xD1), 0);
    EXPECT_EQ(rscpThaiIsBase(0xDB), 1);
    unsigned char b[16];
    for (int i = 0; i < 16; ++i)
      b[i] = (unsigned char)(0xA0 + i);
    std::string line;
    rscpHexLine16(b, [](const char* t, int l, void* s) { static_cast<std::string*>(s)->assign(t, (size_t)l); }, &line);
    EXPECT_EQ(line, "A0 A1 A2 A3,A4 A5 A6 A7;A8 A9 AA AB,AC AD AE AF");
    EXPECT_EQ(line.size(), 47u);
    char prev[64];
    rscpHexPreview(prev, b, 12);
    EXPECT_STREQ(prev, "len=12,data=a0a1a2a3a4a5a6a7a8a9");
  });
}

// Level 1 names the ISO-2022 designation in force of each side whose page
// writes or reads designations, and only of such a side: into ISO-2022-JP
// the output line, out of it the input line.
TEST(ObjectDump, Iso2022LinesOfTheSidesThatUseDesignations)
{
  isolated([] {
    start();
    const struct {
      const char *from, *to;
      bool in, out;
    } cases[] = {{"4110", "8200", false, true}, {"8200", "4110", true, false}, {"1100", "4110", false, false}};
    for (const auto& c : cases) {
      rscpCObj_t obj;
      ASSERT_EQ(rscpCInit(&obj, c.from, c.to, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never), 0);
      ASSERT_EQ(rscpCActivate(&obj), 0);
      rscpCDump(&obj, collect, 1);
      bool in = false, out = false;
      for (const auto& l : take()) {
        in = in || l == "|in_last_2022_used   0";
        out = out || l == "|out_last_2022_used  0";
      }
      EXPECT_EQ(in, c.in) << c.from << "->" << c.to;
      EXPECT_EQ(out, c.out) << c.from << "->" << c.to;
    }
  });
}

TEST(ObjectDump, LevelsAndFieldsOfAnActiveObject)
{
  isolated([] {
    start();
    rscpCObj_t obj;
    ASSERT_EQ(rscpCInit(&obj, "1100", "4110", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never), 0);
    ASSERT_EQ(rscpCSetCtrlCodeCv(&obj, 1), 0);
    ASSERT_EQ(rscpCActivate(&obj), 0);
    rscpCDump(&obj, collect, 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"---------------------", "| The contents of a rscpCObj_t is privat.",
                                                "---------------------"}));
    rscpCDump(&obj, collect, 21);
    auto l21 = take();
    ASSERT_EQ(l21.size(), 3u);
    EXPECT_EQ(l21[1], std::string("|method         ") + (obj.method < 10 ? "0" : "") + std::to_string(obj.method) +
                          "   " + rscpCMethodName(obj.method));
    rscpCDump(&obj, collect, 3);
    auto lines = take();
    std::map<std::string, std::string> f;
    for (const auto& l : lines) {
      ASSERT_TRUE(l[0] == '|' || l == "---------------------") << l;
      if (l[0] == '|' && l.size() > 21 && l[1] != ' ')
        f[l.substr(1, 19).substr(0, l.substr(1, 19).find_last_not_of(' ') + 1)] = l.substr(21);
    }
    EXPECT_EQ(f["timestamp"], std::to_string(obj.timestamp));
    EXPECT_EQ(f["method"], rscpCMethodName(obj.method));
    EXPECT_EQ(f["incode"], "1100");
    EXPECT_EQ(f["outcode"], "4110");
    EXPECT_EQ(f["in_no"], std::to_string(obj.in_no));
    EXPECT_EQ(f["out_major"], std::to_string(obj.out_major));
    EXPECT_EQ(f["used_outcode"], std::string(obj.used_outcode, 4));
    EXPECT_EQ(f["subst_code_U4"], std::to_string((uint32_t)obj.subst_code_U4));
    EXPECT_EQ(f["noof_subst"], "0");
    EXPECT_EQ(f["broken"], "m=like_miss");
    EXPECT_EQ(f["fill_rest"], ".=never");
    EXPECT_EQ(f["ctrlcodes"], "t=try");
    EXPECT_EQ(f["ownCh"], rscpCZorOwnChCvName(obj.ownCh));
    EXPECT_EQ(f["ccci_explicit_langu"], obj.ccci_explicit_langu ? "TRUE" : "false");
    EXPECT_EQ(f.count("use_1_subst"), 1u);           // level 3
    EXPECT_EQ(f.count("in_space"), 0u);              // level 4 only
    // Level 1: no timestamp, no per-side details.
    rscpCDump(&obj, collect, 1);
    auto l1 = take();
    for (const auto& l : l1)
      EXPECT_EQ(l.find("|timestamp"), std::string::npos) << l;
    EXPECT_LT(l1.size(), lines.size());
  });
}

TEST(ObjectDump, DifferenceWritesTheChangedLinesOnly)
{
  isolated([] {
    start();
    rscpCObj_t a, b;
    ASSERT_EQ(rscpCInit(&a, "1100", "4110", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never), 0);
    b = a;
    rscpCDumpDiff(&a, collect, 2, &a);
    auto same = take();
    rscpCDump(&a, collect, 2);
    EXPECT_EQ(same, take());
    ASSERT_EQ(rscpCSetFill(&b, rscpfill_spaces), 0);
    rscpCDumpDiff(&a, collect, 2, &b);
    EXPECT_EQ(take(), (std::vector<std::string>{"---------------------", "|fill_rest           .=never",
                                                "---------------------"}));
  });
}

TEST(HexDump, ColumnsFollowTheOffset)
{
  isolated([] {
    const char bytes[] = "AB\x01";
    rscpHexDump(bytes, 3, "p1 ", nullptr, 5, 8, collect);
    auto l = take();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0], std::string("p1 00000000") + std::string(15, ' ') + " 41 42 01" + std::string(24, ' ') + " |" +
                        "     AB." + std::string(8, ' ') + "|");
    rscpHexDump(bytes, 0, "x", nullptr, 0, 8, collect);
    l = take();
    ASSERT_EQ(l.size(), 1u);
    char want[80];
    snprintf(want, sizeof want, "x ? ?  addr=%p , len=0", (const void*)bytes);
    EXPECT_EQ(l[0], want);
    std::string data(40, 'z');
    rscpHexDump(data.data(), 40, "a", "b", 0x20, 16, collect);
    l = take();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[1].substr(0, 17), "b0000000000000030");
  });
}

TEST(HexDump, BufferUse)
{
  isolated([] {
    std::string buf = "0123456789abcdefghijklmnopqrstuvwxyz";
    rscpDumpBufferUse(buf.data(), buf.data() + 4, buf.data() + buf.size(), 0, 64, collect);
    auto l = take();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "  nothing used.");
    EXPECT_EQ(l[1].substr(0, 14 + 12), "unused00000000" + std::string(12, ' '));   // bytes stand at offset 4
    rscpDumpBufferUse(buf.data(), buf.data() + 20, buf.data() + buf.size(), 8, 0, collect);
    l = take();
    ASSERT_EQ(l.size(), 1u);                          // the last 4 used bytes, at offset 16
    EXPECT_EQ(l[0].substr(0, 14), "used  00000010");
    // Bounds that are no buffer are described, not read.
    rscpDumpBufferUse(buf.data() + 10, buf.data(), buf.data() + 5, 32, 32, collect);
    l = take();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "? stange buffer");
  });
}

TEST(StrCmpTrailBlanks, Cases)
{
  isolated([] {
    EXPECT_EQ(rscpStrCmpTrailBlanks("AIX", "AIX  "), 0);
    EXPECT_EQ(rscpStrCmpTrailBlanks("AIX   ", "AIX"), 0);
    EXPECT_EQ(rscpStrCmpTrailBlanks("abc", "abd "), -1);
    EXPECT_EQ(rscpStrCmpTrailBlanks("abd", "abc "), 1);
    EXPECT_LT(rscpStrCmpTrailBlanks("abc", "abcx"), 0);
    std::string b27 = "abc" + std::string(27, ' ');
    EXPECT_EQ(rscpStrCmpTrailBlanks("abc", b27.c_str()) < 0, strcmp("abc", b27.c_str()) < 0);
    EXPECT_NE(rscpStrCmpTrailBlanks("abc", b27.c_str()), 0);
  });
}

TEST(Pair, ReadiedOnceAndDumped)
{
  isolated([] {
    start();
    rscpCPair_t pair;
    memset(&pair, 0, sizeof pair);
    EXPECT_EQ(rscpCPairInitActivate(&pair, 2), RSCPEINVAL);
    EXPECT_EQ(pair.private1, 0);
    ASSERT_EQ(rscpCPairInitActivate(&pair, 1), 0);
    EXPECT_EQ(pair.private1, 1);
    EXPECT_EQ(rscpCPairInitActivate(&pair, 7), 0);     // ready: any mode
    EXPECT_EQ(std::string(pair.fromUc.incode, 4), "1100");
    EXPECT_EQ(std::string(pair.toUc.incode, 4), "4103");
    rscpCPairDump(&pair, collect, 2);
    auto l = take();
    ASSERT_GT(l.size(), 10u);
    EXPECT_EQ(l.front(), "--------- pair of converters between ZOR_UC and UTF-16 ---");
    EXPECT_EQ(l[1], "private1    1");
    EXPECT_EQ(l[3], "| from UC to UTF-16");
    EXPECT_EQ(l[4], "| ---------------------");
    EXPECT_EQ(l.back(), "--------- end of pair of conver. bw. ZOR_UC and UTF-16 ---");
    EXPECT_EQ(rscpCPairDeactivate(&pair), 0);
    EXPECT_EQ(pair.private1, 0);
  });
}

TEST(Explain, OutputTooShort)
{
  isolated([] {
    start();
    rscpCObj_t obj;
    ASSERT_EQ(rscpCInit(&obj, "1100", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never), 0);
    ASSERT_EQ(rscpCActivate(&obj), 0);
    char in[] = "abcdef", out[3];
    char *i = in, *o = out;
    EXPECT_EQ(rscpCConvertExplain(&obj, &o, out + 3, &i, in + 6, "title", collect), RSCPETOOLONG);
    auto l = take();
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(l[0], "title");
    EXPECT_EQ(l[1], "RSCPETOOLONG: The output buffer was too short.");
    EXPECT_EQ(l[2], "  Size of output buffer was        3 bytes");
    EXPECT_EQ(l[3], "  Size of input buffer was         6 bytes");
    EXPECT_EQ(l[4], "  But only 3 bytes could be consumed");
    EXPECT_EQ(l[5].substr(0, 14), "used  00000000");
    EXPECT_EQ(i, in + 3);
  });
}

TEST(CharsetNames, Lookups)
{
  isolated([] {
    start();
    char cp[4], name[80];
    for (const char* n : {"UTF-8", "utf_8", "utf8", "utf-8"}) {
      EXPECT_EQ(rscpCharsetToCP(cp, n, -1), 0) << n;
      EXPECT_EQ(std::string(cp, 4), "4110") << n;
    }
    const struct {
      const char* name;
      const char* cp;
    } names[] = {{"ISO-8859-1", "1100"}, {"windows-1252", "1160"}, {"Shift_JIS", "8000"}, {"iso88592", "1401"},
                 {"big5-hkscs", "8340"}};
    for (const auto& c : names) {
      EXPECT_EQ(rscpMIMENameToCP(cp, c.name, -1), 0) << c.name;
      EXPECT_EQ(std::string(cp, 4), c.cp) << c.name;
    }
    EXPECT_EQ(rscpWinCPToCP(cp, 1252), 0);
    EXPECT_EQ(std::string(cp, 4), "1160");
    EXPECT_EQ(rscpWinCPToCP(cp, 437), RSCPEODATA);
    EXPECT_EQ(std::string(cp, 4), "0000");
    EXPECT_EQ(rscpCPToHTTPName(cp, name, sizeof name, "6100"), 0);
    EXPECT_STREQ(name, "utf-8");
    EXPECT_EQ(std::string(cp, 4), "4110");
    EXPECT_EQ(rscpCPToHTTPName(cp, name, sizeof name, "4103"), 0);
    EXPECT_STREQ(name, "utf-8");
    EXPECT_EQ(rscpCPToHTTPName(cp, name, sizeof name, "1404"), 0);
    EXPECT_STREQ(name, "windows-1250");
    char text[80];
    auto lastText = [&] { return std::string(text, (size_t)rscpe__last_text(text, sizeof text)); };
    EXPECT_EQ(rscpCPToHTTPName(cp, name, 5, "4110"), RSCPETOOLONG);
    EXPECT_EQ(lastText(), "param too short for HTTP name");
    EXPECT_EQ(rscpCPToHTTPName(cp, name, 5, "4103"), RSCPETOOLONG);
    EXPECT_EQ(lastText(), "param too short for \"utf-8\"");
    EXPECT_EQ(rscpCPToHTTPName(cp, name, 8, "1160"), RSCPETOOLONG);
    std::string longName(73, 'a');
    EXPECT_EQ(rscpMIMENameToCP(cp, longName.c_str(), -1), RSCPENOOBJ);
    EXPECT_EQ(lastText(), "Name of code page not in static mem.");
    EXPECT_EQ(rscpCPToMIMEName(name, "1127"), 0);
    EXPECT_STREQ(name, "macintosh");
    EXPECT_EQ(rscpCPToJavaName(name, "8450"), 0);
    EXPECT_STREQ(name, "EUC_CN");
    EXPECT_EQ(rscpCPToJavaName(name, "9999"), 0);
    EXPECT_STREQ(name, "");
    // A name answers with the table's code page, whether or not that page
    // converts; the second look (from the cache) answers the same.
    for (int pass = 0; pass < 2; ++pass)
      for (const char* n : {"x-zor-6100", "X-ZOR-6200", "x_zor_6300"}) {
        EXPECT_EQ(rscpMIMENameToCP(cp, n, -1), 0) << n;
        EXPECT_EQ(std::string(cp, 4), std::string(n + 6, 4)) << n;
        EXPECT_EQ(rscpNameToCP(cp, n, -1, 72, nullptr, 1), 0) << n;
        EXPECT_EQ(std::string(cp, 4), std::string(n + 6, 4)) << n;
      }
    EXPECT_EQ(rscpCharsetToCP(cp, "utf-8", -1), 0);
    EXPECT_EQ(std::string(cp, 4), "4110");
    // A miss is reported whether or not the cache is consulted; the
    // no-cache flag skips only the cache look-up.
    for (int noCache : {1, 0, 1}) {
      rscpe__clear_stack();
      memcpy(cp, "abcd", 4);
      EXPECT_EQ(rscpNameToCP(cp, "no-such-charset", -1, 72, nullptr, noCache), RSCPENOOBJ) << noCache;
      EXPECT_EQ(std::string(cp, 4), "0000");
      const rscpErrorStack* st = rscpe__get_stack();
      ASSERT_EQ(st->count, 1) << noCache;
      const rscpErrorEntry& e = st->entries[0];
      EXPECT_EQ(e.code, RSCPEODATA);
      EXPECT_EQ(std::string(e.tsl01, 3), "CP3");
      EXPECT_EQ(std::string(e.param1, e.len1), "no-such-charset");
      EXPECT_EQ(std::string(e.param2, e.len2), "&F5-mem&");
      EXPECT_EQ(lastText(), "Name of code page not in static mem.");
    }
  });
}

TEST(ProcessCodePage, DefaultsAndForms)
{
  isolated([] {
    char cp[4], k;
    EXPECT_EQ(zorlcpCurrentCP(cp), 128);
    EXPECT_EQ(std::string(cp, 4), "1100");
    EXPECT_EQ(zorlcpSystemLang(&k), 128);
    EXPECT_EQ(k, 'E');
    EXPECT_EQ(zorlcpSecondLang(&k), 128);
    EXPECT_EQ(k, 'E');
    zorlcpLangBlockPtr->sysLang = 'E';
    EXPECT_EQ(zorlcpSecondLang(&k), 0);
    EXPECT_EQ(k, 'D');
    memcpy(zorlcpTaskAreaPtr->textEnvCP, "0000", 4);
    EXPECT_EQ(zorlcpCurrentCP(cp), 128);
    memcpy(zorlcpTaskAreaPtr->textEnvCP, "0001", 4);
    EXPECT_EQ(zorlcpCurrentCP(cp), 0);
    EXPECT_EQ(std::string(cp, 4), "0001");
    const unsigned char ebcdic[8] = {0xF1, 0xF1, 0xF0, 0xF0};
    const unsigned char u16be[8] = {0, '4', 0, '1', 0, '0', 0, '3'};
    const unsigned char u16le[8] = {'4', 0, '1', 0, '1', 0, '0', 0};
    EXPECT_EQ(cp4(zorlcpCPToAscii(ebcdic)), "1100");
    EXPECT_EQ(cp4(zorlcpCPToAscii(u16be)), "4103");
    EXPECT_EQ(cp4(zorlcpCPToAscii(u16le)), "4110");
    EXPECT_EQ(zorlcpSetCPFromEnv("1160"), 0);
    EXPECT_EQ(zorlcpSetCPFromEnv("1160"), 1);
    EXPECT_EQ(std::string(zorlcpSysCPPtr(), 4), "1160");
    EXPECT_EQ(zorlcpSetProfileDBCP("abc"), 0);
    int n = -1;
    EXPECT_EQ(zorlcpGetDBCodePages(cp, 1, &n), RSCPENOOBJ);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(zorlcpSetProfileDBCP("8000"), 0);
    EXPECT_EQ(zorlcpGetDBCodePages(cp, 0, &n), RSCPETOOLONG);
    EXPECT_EQ(zorlcpGetDBCodePages(cp, 1, &n), 0);
    EXPECT_EQ(std::string(cp, 4), "8000");
  });
}

TEST(Information, WithoutImage)
{
  isolated([] {
    EXPECT_EQ(cp4(rscpGetLegacyCodePage()), "1100");
    EXPECT_EQ(cp4(rscpGetUtf16CodePage()), "4000");
    EXPECT_EQ(rscpHasSeveralDBCodePages(), 0);
    char buf[8];
    int n = 5;
    EXPECT_EQ(rscpGetDBCodePages(buf, 2, &n), RSCPEBUSY);
    EXPECT_EQ(n, 0);
    int v = 7;
    EXPECT_EQ(rscpGetUtf8GuiAllow(&v), RSCPETOOLONG);
    EXPECT_EQ(v, 0);
    unsigned char list[8];
    EXPECT_EQ(rscpLCListGet(list, sizeof list), RSCPECALL);
    rscpcs_cache_status(1, collect);
    EXPECT_EQ(take(), (std::vector<std::string>{"-----------------RSCPCCCC---", "| Char code cache", "| ",
                                                "| <not allocated>", "-----------------"}));
  });
}

// The header names the image's protection: option 20 at 1 (the default)
// read-only, at 0 read-write, anything else undefined.
TEST(Information, ImageProtectionInTheHeader)
{
  isolated([] {
    start();
    for (int value : {1, 0, 7}) {
      cccSetI32(rscpGetCCC(), CCC_PROTECT, value);
      rscpcs_cache_status(1, collect);
      std::string address;
      for (const auto& l : take())
        if (l.rfind("| address ", 0) == 0)
          address = l;
      const char* want = value == 1 ? "(read-only)" : value == 0 ? "(read-write)" : "(permission undefined)";
      EXPECT_NE(address.find(want), std::string::npos) << value << ": " << address;
    }
    EXPECT_EQ(rscpso_set_option(20, 0, nullptr), 0);
    rscpcs_cache_status(1, collect);
    bool readWrite = false;
    for (const auto& l : take())
      readWrite = readWrite || (l.rfind("| address ", 0) == 0 && l.find("(read-write)") != std::string::npos);
    EXPECT_TRUE(readWrite);
  });
}

TEST(Information, DatabaseCodePages)
{
  isolated([] {
    WorkDir wd("TCPDB.DAT", "1100\n1700\n1401\n");
    start();
    char buf[16];
    int n = 0;
    EXPECT_EQ(rscpGetDBCodePages(buf, 1, &n), RSCPETOOLONG);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(std::string(buf, 4), "1100");
    EXPECT_EQ(rscpGetDBCodePages(buf, 4, &n), 0);
    EXPECT_EQ(std::string(buf, 12), "110017001401");
    EXPECT_EQ(rscpHasSeveralDBCodePages(), 1);
    char list[406];
    EXPECT_EQ(rscpcpa_codepage_allowed("1700", list, -1), 0);
    EXPECT_STREQ(list, "1100.");
    EXPECT_EQ(rscpcpa_codepage_allowed("8000", list, -1), RSCPENOOBJ);
    EXPECT_STREQ(list, "110017001401.");
    // The database provider is installed at start-up: profile values are refused.
    EXPECT_EQ(zorlcpSetProfileDBCP("4110"), 1);
    EXPECT_EQ(zorlcpGetDBCodePages(buf, 4, &n), 0);
    EXPECT_EQ(n, 3);
    unsigned char* image = nullptr;
    char kind[12];
    long length = 0;
    EXPECT_EQ(rscpGetCCCInfo(&image, kind, sizeof kind, &length), RSCP_STATE_INITIALIZED);
    EXPECT_EQ(image, rscpGetCCC());
    EXPECT_EQ(std::string(kind, 12), "malloc      ");
    EXPECT_EQ(length, 6000000);
    EXPECT_EQ(cp4(rscpGetUtf16CodePage()), "4102");
    EXPECT_EQ(cp4(rscpGetLegacyCodePage()), "1100");
  });
}

TEST(Lists, PartnerSide)
{
  isolated([] {
    char cp[4];
    EXPECT_EQ(readLClistA(cp, "A1100DE$1700G$", 'D'), RSCPEINVAL);        // no "$$"
    EXPECT_EQ(readLClistA(cp, "A1100DE$1700G$$", 'G'), 0);
    EXPECT_EQ(std::string(cp, 4), "1700");
    EXPECT_EQ(readLClistA(cp, "A1100DE$1700G$$", 'X'), RSCPENOCONV);
    EXPECT_EQ(readLClistA(cp, "A11$0DE$$", 'D'), RSCPEINVAL);
    EXPECT_EQ(rscpLCgetCtry(cp, 'J', "0100", nullptr), RSCPENOCONV);
    EXPECT_EQ(rscpLCgetCtry(cp, 'D', "0100", nullptr), 0);
    EXPECT_EQ(std::string(cp, 4), "0120");
    EXPECT_EQ(rscpLCgetCtry(cp, 'R', "1100", nullptr), 0);
    EXPECT_EQ(std::string(cp, 4), "1500");
    EXPECT_EQ(rscpLCgetCtry(cp, 'D', "4110", nullptr), 0);
    EXPECT_EQ(std::string(cp, 4), "4110");
    EXPECT_EQ(rscpLCgetCdst(cp, "A1100D-$$", ',', "1100", "t"), 0);       // '-' reads as ','
    const unsigned char list[] = {2, '1', '1', '0', '0', 2, 'D', 'E', '1', '7', '0', '0', 1, 'G', 0};
    EXPECT_EQ(rscpLCgetC(cp, list, 'G', "1100", nullptr, sizeof list), 0);
    EXPECT_EQ(std::string(cp, 4), "1700");
    const unsigned char empty[] = {1, '8', '0', '0', '0', 0, 0};
    EXPECT_EQ(rscpLCgetC(cp, empty, 'J', "1100", nullptr, sizeof empty), RSCPENOOBJ);
    EXPECT_EQ(std::string(cp, 4), "8000");
    const unsigned char many[] = {51, 0};
    EXPECT_EQ(rscpLCgetC(cp, many, 'D', "1100", nullptr, sizeof many), RSCPEINVAL);
    // A count that promises more groups than the list holds: the walk ends
    // at the list's end byte and the connection's code page answers.
    const unsigned char shortList[] = {9, '1', '1', '0', '0', 5, 'D', 0};
    EXPECT_EQ(rscpLCgetC(cp, shortList, 'X', "4103", nullptr, sizeof shortList), 0);
    EXPECT_EQ(std::string(cp, 4), "4103");
    // A list cut short inside a group is refused; nothing behind its last
    // byte is read (each case sits alone in a heap block of its exact size).
    const std::vector<std::vector<unsigned char>> cut = {
        {1, '1', '1', '0', '0', 5, 'D'}, {1, '1', '1', '0', '0'}, {2, '1', '1', '0', '0', 1, 'D', '1', '7'}, {3}};
    for (const auto& c : cut) {
      std::unique_ptr<unsigned char[]> heap(new unsigned char[c.size()]);
      memcpy(heap.get(), c.data(), c.size());
      memcpy(cp, "....", 4);
      EXPECT_EQ(rscpLCgetC(cp, heap.get(), 'X', "4103", nullptr, (int)c.size()), RSCPEINVAL) << c.size();
      EXPECT_EQ(std::string(cp, 4), "....");
    }
    std::unique_ptr<unsigned char[]> hit(new unsigned char[7]{1, '1', '1', '0', '0', 5, 'D'});
    EXPECT_EQ(rscpLCgetC(cp, hit.get(), 'D', "4103", nullptr, 7), 0);   // found before the cut
    EXPECT_EQ(std::string(cp, 4), "1100");
    EXPECT_EQ(rscpLCgetC(cp, hit.get(), 'D', "4103", nullptr, 0), RSCPEINVAL);
  });
}

TEST(Lists, CustomerLanguageKeepsItsCodePageForAPartner)
{
  // Z (customer language Z1) has its own code page through the locale
  // dump: a partner without a list of its own is answered with it, not with
  // the connection's page.
  isolated([] {
    WorkDir wd("TCP0C.DAT", ";TCP0C\nLinux;Z;   ;        ;1401;x;C\n");
    memcpy(zorlcpLangBlockPtr->platform, "Linux           ", 16);
    start();
    char cp[4];
    EXPECT_EQ(rscpLCgetCtry(cp, 'Z', "1100", nullptr), 0);
    EXPECT_EQ(std::string(cp, 4), "1401");
    EXPECT_EQ(rscpLCgetCtry(cp, '(', "1100", nullptr), RSCPEINVAL);   // a known key without a page
    const unsigned char list[] = {1, '1', '1', '0', '0', 1, 'D', 0};
    EXPECT_EQ(rscpLCgetC(cp, list, 'Z', "1100", nullptr, sizeof list), 0);
    EXPECT_EQ(std::string(cp, 4), "1401");
  });
}

TEST(StatusDump, OneCloneCounterPerSimpleCallAndItsImageTotal)
{
  // Three calls each of UcnToUtf8nCP and UcnToUtf8nCPStrict: two reuses on
  // two lines of their own; a statistics flush (an option change) moves the
  // counts into the image totals and clears them.
  isolated([] {
    start();
    for (int i = 0; i < 3; ++i) {
      char buf[8];
      char* out = buf;
      const char* in = "a";
      ASSERT_EQ(UcnToUtf8nCP(nullptr, &out, buf + sizeof buf, &in, in + 1), 0);
      out = buf;
      in = "b";
      ASSERT_EQ(UcnToUtf8nCPStrict(nullptr, &out, buf + sizeof buf, &in, in + 1), 0);
    }
    auto clones = [] {
      take();
      rscpcs_cache_status(512, collect);
      std::vector<std::string> l;
      for (const auto& x : take())
        if (x.compare(0, 8, "| clone ") == 0 && x.find("CActivate") == std::string::npos &&
            x.find("Legacy") == std::string::npos && x.find("legacy") == std::string::npos &&
            x.find("RFC") == std::string::npos)
          l.push_back(x);
      return l;
    };
    auto row = [](const char* label, long total, long count) {
      char b[80];
      snprintf(b, sizeof b, "| %-16.16s%9ld +%20ld", label, total, count);
      return std::string(b);
    };
    std::vector<std::string> want;
    for (int i = 0; i < 5; ++i)
      want.push_back(row("clone UTF-8 to", 0, 0));
    for (int i = 0; i < 5; ++i)
      want.push_back(row("clone to UTF-8", 0, i == 0 || i == 2 ? 2 : 0));
    for (const char* l : {"clone UTF-16 to", "clone UTF-16 to", "clone to UTF-16", "clone to UTF-16"})
      want.push_back(row(l, 0, 0));
    EXPECT_EQ(clones(), want);
    ASSERT_EQ(rscpso_set_option(19, 0, nullptr), 0);
    want[5] = want[7] = row("clone to UTF-8", 2, 0);
    EXPECT_EQ(clones(), want);
  });
}

TEST(LocaleLookUp, DumpReadOncePerLookUpWithCrLfAndShortRows)
{
  // One look-up in mode 1 builds the language list (a look-up for every
  // language) from one reading of the dump: each format error is told
  // once. A row with fewer or more than seven fields is a format error and
  // is still judged with the fields it has, the missing ones empty (the
  // first row that fits wins); CR LF lines read like LF lines. A changed
  // file is read again.
  isolated([] {
    WorkDir wd("TCP0C.DAT", ";TCP0C\r\n"
                            "Linux;D;   ;        ;1100\r\n"
                            "Linux;D;   ;        ;1401;x;de_DE.not-made\r\n"
                            "Linux;E;   ;        ;1100;x;C;extra\r\n"
                            "Linux;F\r\n");
    memcpy(zorlcpLangBlockPtr->platform, "Linux           ", 16);
    start();
    char cp[5], locale[256];
    testing::internal::CaptureStderr();
    EXPECT_EQ(rscplocFindLocale('D', 1, cp, locale, -1, 2), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(cp, "1100");
    EXPECT_STREQ(locale, "");
    auto count = [](const std::string& text, const std::string& what) {
      size_t n = 0;
      for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
      return n;
    };
    EXPECT_EQ(count(err, "format error in line 2:\nLinux;D;   ;        ;1100\n"), 1u) << err;
    EXPECT_EQ(count(err, "format error in line 4:\n"), 1u) << err;
    EXPECT_EQ(count(err, "format error in line 5:\nLinux;F\n"), 1u) << err;
    EXPECT_EQ(count(err, "format error"), 3u) << err;
    // A later look-up of an unchanged file tells nothing again.
    testing::internal::CaptureStderr();
    EXPECT_EQ(rscplocFindLocale('E', 2, cp, locale, -1, 2), 0);
    EXPECT_STREQ(cp, "1100");
    EXPECT_STREQ(locale, "C");
    // A row without a country field fits no request: the filter needs it.
    EXPECT_EQ(rscplocFindLocale('F', 2, cp, locale, -1, 2), 0);
    EXPECT_STREQ(cp, "0000");
    EXPECT_STREQ(locale, "C");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "format error"), 0u) << err;
    // The file changes: the new rows count, the short row still fits.
    std::ofstream("TCP0C.DAT.new") << ";TCP0C\nLinux;E;   ;        ;1700;x;el\nLinux;D;   ;        ;1401\n";
    ASSERT_EQ(rename("TCP0C.DAT.new", "TCP0C.DAT"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rscplocFindLocale('E', 2, cp, locale, -1, 2), 0);
    EXPECT_STREQ(cp, "1700");
    EXPECT_EQ(rscplocFindLocale('D', 2, cp, locale, -1, 2), 0);
    EXPECT_STREQ(cp, "1401");
    EXPECT_STREQ(locale, "");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "format error"), 1u) << err;
  });
}

TEST(Migration, LanguageMap)
{
  isolated([] {
    WorkDir wd("TCPDB.DAT", "1700\n");
    start();
    char cps[40], fallback[4];
    int ncp = 0, nlang = 0;
    RscpLangMapEntry map[257];
    EXPECT_EQ(GetDBMigrateCodePagesLangs9(fallback, cps, 10, &ncp, map, 257, nullptr, nullptr, &nlang, collect, 1),
              RSCPEINVAL);
    char text[80];
    EXPECT_EQ(std::string(text, (size_t)rscpe__last_text(text, sizeof text)), "Too large language map");
    ASSERT_EQ(rscpso_set_option(19, 1, nullptr), 0);
    take();
    EXPECT_EQ(GetDBMigrateCodePagesLangs9(fallback, cps, 10, &ncp, map, 256, nullptr, nullptr, &nlang, collect, 1), 0);
    auto first = take();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(ncp, 1);
    EXPECT_EQ(std::string(cps, 4), "1700");
    ASSERT_GE(nlang, 1);
    EXPECT_EQ(map[0].lang, 'E');
    EXPECT_EQ(map[0].cpIndex, -1);                    // no locale for E, 1100 is not a database page
    EXPECT_NE(map[0].flags & 8, 0);
    int ncp2 = 0, nlang2 = 0;
    RscpLangMapEntry map2[256];
    char fallback2[4];
    EXPECT_EQ(GetDBMigrateCodePagesLangs9(fallback2, cps, 10, &ncp2, map2, 256, nullptr, nullptr, &nlang2, collect, 1),
              0);
    EXPECT_TRUE(take().empty());                      // cached: no progress lines
    EXPECT_EQ(ncp2, ncp);
    EXPECT_EQ(nlang2, nlang);
    EXPECT_EQ(std::string(fallback2, 4), std::string(fallback, 4));
    EXPECT_EQ(memcmp(map2, map, sizeof(RscpLangMapEntry) * (size_t)nlang), 0);
    // No room for the one database code page, before and after the answer
    // was cached: the call fails, the counts are 0, the array untouched.
    for (int capacity : {0, -3}) {
      memset(cps, 'x', sizeof cps);
      ncp2 = nlang2 = 7;
      EXPECT_EQ(GetDBMigrateCodePagesLangs9(fallback2, cps, capacity, &ncp2, map2, 256, nullptr, nullptr, &nlang2,
                                            collect, capacity == 0 ? 1 : 2),
                RSCPEINVAL)
          << capacity;
      EXPECT_EQ(std::string(text, (size_t)rscpe__last_text(text, sizeof text)), "GetDBCodePages returned 32");
      EXPECT_EQ(ncp2, 0);
      EXPECT_EQ(nlang2, 0);
      EXPECT_EQ(std::string(cps, 4), "xxxx");
    }
  });
}

// The installed-language list is built by whichever of its readers comes
// first: the list itself, the question for one language, and the language
// map of the migration call, which caches its answer for the image's life.
TEST(Migration, InstalledLanguagesBuiltByEveryReader)
{
  const char* dump = ";TCP0C\nLinux;D;   ;        ;1100;x;C\nLinux;E;   ;        ;1100;x;C\n";
  auto startTwo = [] {
    memcpy(zorlcpLangBlockPtr->installed, "DE", 2);
    memcpy(zorlcpLangBlockPtr->platform, "Linux           ", 16);
    rscph_SetSetLocale([](int, const char* name) { return name; });
    start();
  };
  isolated([&] {
    WorkDir wd("TCP0C.DAT", dump);
    startTwo();
    EXPECT_EQ(rscpmiLanguageInList('D'), 1);
    EXPECT_EQ(rscpmiLanguageInList('E'), 1);
    EXPECT_EQ(rscpmiLanguageInList('F'), 0);
  });
  isolated([&] {
    WorkDir wd("TCP0C.DAT", dump);
    startTwo();
    char keys[4];
    EXPECT_EQ(rscpmiLanguageList(keys, 4), 0);
    EXPECT_EQ(std::string(keys, 4), "DE  ");
  });
  isolated([&] {
    WorkDir wd("TCP0C.DAT", dump);
    startTwo();
    char cps[40], fallback[4];
    int ncp = 0, nlang = 0;
    RscpLangMapEntry map[16];
    for (int call = 0; call < 2; ++call) {
      ASSERT_EQ(GetDBMigrateCodePagesLangs9(fallback, cps, 10, &ncp, map, 16, nullptr, nullptr, &nlang, collect, 1), 0);
      std::string installed;
      for (int i = 0; i < nlang; ++i)
        if (map[i].flags & 8)
          installed += map[i].lang;
      EXPECT_EQ(installed, "DE") << "call " << call;
    }
    take();
  });
}

TEST(LookSingle, ModesOfTheInspector)
{
  isolated([] {
    start();
    EXPECT_EQ(rscpls__look_single(0, nullptr, collect), RSCPEINTERN);
    EXPECT_EQ(rscpls__look_single(10, nullptr, collect), RSCPEINTERN);
    take();
    EXPECT_EQ(rscpls__look_single(3, nullptr, collect), 0);
    auto l = take();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].substr(0, 16), "max.ZOR char.no=");
    EXPECT_EQ(l[1], "max.  U char.no=1200000");
    EXPECT_EQ(rscpls__look_single(9, nullptr, collect), 0);
    l = take();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0].substr(0, 22), "| rscpCActivate's cach");
  });
}

TEST(Cpic, CopyAndConverterStep)
{
  isolated([] {
    start();
    char dst[8];
    size_t in = 0, out = 0;
    EXPECT_EQ(rscpCpicCopy(dst, 8, "0123456789", 10, &in, &out), RSCPETOOLONG);
    EXPECT_EQ(in, 8u);
    EXPECT_EQ(out, 8u);
    EXPECT_EQ(std::string(dst, 8), "01234567");
    const char *p1 = nullptr, *p2 = nullptr;
    int l1 = 0, l2 = 0;
    rscpe__last_params(&p1, &l1, &p2, &l2);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(std::string(p1, (size_t)l1), "i-len&10&o-len&8&&");
    EXPECT_EQ(rscpCpicCopy2(dst, 8, "abc", 3, &in, &out), 0);
    EXPECT_EQ(in, 3u);
    char text[] = "Gr\xfc\xdf";
    char u16[16];
    char *i = text, *o = u16;
    ASSERT_EQ(rscpCpicCCCConvert(&o, u16 + sizeof u16, &i, text + 4, "4103", "1100"), 0);
    EXPECT_EQ(std::string(u16, (size_t)(o - u16)), std::string("G\0r\0\xfc\0\xdf\0", 8));
    i = text, o = u16;
    EXPECT_EQ(rscpCpicCCCConvert(&o, u16 + 3, &i, text + 4, "4103", "1100"), RSCPETOOLONG);
    i = text, o = u16;
    EXPECT_EQ(rscpCpicCCCConvert(&o, u16 + 8, &i, text + 4, "4103", "9999"), RSCPEINTERN);
    // The converter object ends with the call: its ISO-2022 output is final
    // and ends closed in any room, without the characters whose closing
    // does not fit.
    const struct {
      int room, rc;
      const char* out;
    } rows[] = {{1, RSCPETOOLONG, "A"},
                {8, RSCPETOOLONG, "A"},
                {9, RSCPETOOLONG, "A\x1b$B0!\x1b(B"},
                {10, 0, "A\x1b$B0!\x1b(BB"}};
    for (const auto& row : rows) {
      char u8[] = "A\xe4\xba\x9c" "B";
      char jis[16];
      i = u8, o = jis;
      EXPECT_EQ(rscpCpicCCCConvert(&o, jis + row.room, &i, u8 + 5, "8200", "4110"), row.rc) << row.room;
      EXPECT_EQ(std::string(jis, (size_t)(o - jis)), row.out) << row.room;
    }
  });
}

TEST(TextEnvironment, IgnoredErrorsAreThrottled)
{
  isolated([] {
    WorkDir wd("TCPDB.DAT", "1100\n");
    std::ofstream(wd.dir + "/pf") << "tolv/set_textenv/ignore_errors = 1\n";
    std::string pf = "pf=" + wd.dir + "/pf";
    char* argv[] = {const_cast<char*>("rscp_info_test"), const_cast<char*>(pf.c_str()), nullptr};
    zorargv(2, argv);
    start();
    rscpe__set_output(collect, 1);
    ZorlcpTextEnvReq req;
    memset(&req, 0, sizeof req);
    req.lang = 'G';
    strcpy(req.locale, "C");
    memcpy(req.cp, "1700", 4);                        // not among the database code pages
    std::vector<int> reported;
    for (int call = 1; call <= 30; ++call) {
      EXPECT_EQ(zorlcpSetTextEnvStmt(&req), 4);
      for (const auto& l : take())
        if (l.find("TEXTENV TOLV error ignored") != std::string::npos)
          reported.push_back(call);
    }
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 28}));
    memcpy(req.cp, "1100", 4);
    EXPECT_EQ(zorlcpSetTextEnvStmt(&req), 0);
    char cp[4];
    EXPECT_EQ(zorlcpCurrentCP(cp), 0);
    EXPECT_EQ(std::string(cp, 4), "1100");
    EXPECT_EQ(zorlcpTextEnvIsSet(&req), 1);
  });
}

// A code page of fewer than four characters is refused as an empty one
// (2), the first or the second, and the text environment stays as it was;
// each code page ends the last byte before a page the test cannot read,
// so a read past its terminator ends the test. Four characters switch.
TEST(TextEnvironment, ShortCodePagesAreRefused)
{
  isolated([] {
    WorkDir wd("TCPDB.DAT", "1100\n8000\n");
    start();
    const long page = sysconf(_SC_PAGESIZE);
    char* two = static_cast<char*>(mmap(nullptr, (size_t)(4 * page), PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(two, MAP_FAILED);
    ASSERT_EQ(mprotect(two + page, (size_t)page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(two + 3 * page, (size_t)page, PROT_NONE), 0);
    // A text of n bytes ending at the edge of the readable page p (0 or 2).
    auto atEdge = [&](int p, const char* text, size_t n) {
      char* at = two + (p + 1) * page - (long)n;
      memcpy(at, text, n);
      return at;
    };
    ASSERT_EQ(zorlcpSetTextEnv('E', "1100", "1100", "C"), 0);
    const struct {
      const char *cp, *cp2;
      size_t n, n2;  // bytes of each, the terminator included when there is one
      int rc;
    } rows[] = {{"", "8000", 1, 4, 2},    {"8", "8000", 2, 4, 2},     {"80", "8000", 3, 4, 2},
                {"800", "8000", 4, 4, 2}, {"8000", "", 4, 1, 2},       {"8000", "80", 4, 3, 2},
                {"8000", "800", 4, 4, 2}, {"8000", "8000", 4, 4, 0}};
    for (const auto& row : rows) {
      const char* cp = atEdge(0, row.cp, row.n);
      const char* cp2 = atEdge(2, row.cp2, row.n2);
      EXPECT_EQ(zorlcpSetTextEnv('J', cp, cp2, "C"), row.rc) << row.cp << " " << row.cp2;
      char lang = 0, now[8] = {0};
      zorlcpGetTextEnv(&lang, now, nullptr, nullptr);
      EXPECT_EQ(std::string(now, 4), row.rc == 0 ? "8000" : "1100") << row.cp << " " << row.cp2;
      EXPECT_EQ(lang, row.rc == 0 ? 'J' : 'E') << row.cp << " " << row.cp2;
    }
    munmap(two, (size_t)(4 * page));
  });
}

TEST(StatusDump, HeaderFieldsMatchTheImage)
{
  isolated([] {
    WorkDir wd("TCPDB.DAT", "1100\n1401\n");
    start();
    rscpcs_cache_status(64, collect);
    std::map<std::string, std::string> f;
    for (const auto& l : take())
      if (l.size() > 18 && l[0] == '|') {
        std::string label = l.substr(2, 15);
        label.erase(label.find_last_not_of(' ') + 1);
        std::string value = l.substr(17);
        value.erase(0, value.find_first_not_of(' '));
        f[label] = value;
      }
    const unsigned char* c = rscpGetCCC();
    EXPECT_EQ(f["layout version"], "201311161");
    EXPECT_EQ(f["creation date"], std::string(reinterpret_cast<const char*>(c) + 20, 16));
    EXPECT_EQ(f["reorg_done"], "TRUE");
    EXPECT_EQ(f["db_cp_count"], "2");
    EXPECT_EQ(f["mbc_copy"], "2");
    EXPECT_EQ(f["utf8gui_allow"], "yes");
    long pid = 0;
    ASSERT_EQ(sscanf(f["created by"].c_str(), "%ld", &pid), 1);
    EXPECT_EQ(pid, (long)getpid());
  });
}

/* A failed activation tells the caller's text, the step that
 * failed and the error report, one line per writer call. */
TEST(Explain, FailedActivationWithItsReport)
{
  isolated([] {
    start();
    std::vector<std::string> lines;
    auto sink = [](const char* t, int l, void* ctx) {
      static_cast<std::vector<std::string>*>(ctx)->emplace_back(t, (size_t)l);
    };
    rscpCObj_t obj;
    ASSERT_EQ(rscpCInit(&obj, "9999", "4110", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never), 0);
    EXPECT_NE(rscpCActivateWithReport(&obj, "activation", sink, &lines), 0);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "activation");
    EXPECT_EQ(lines[1], "rscpCActivate.");
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].find('\n'), std::string::npos) << lines[i];
  });
}

TEST(Cpic, F1StepEdges)
{
  isolated([] {
    start();
    // Output shorter than the input: what fits is translated, the rest waits.
    unsigned char in[] = "AB[]";
    unsigned char out[8] = {0};
    unsigned char *i = in, *o = out;
    EXPECT_EQ(rscpCpicF1ToEbcdic(&o, out + 3, &i, in + 4, "1100"), RSCPETOOLONG);
    EXPECT_EQ(i - in, 3);
    EXPECT_EQ(o - out, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "\xC1\xC2\xAD");  // IBM 1047
    // A pair the classifier has no byte step for: reported, copied unchanged.
    i = in, o = out;
    EXPECT_EQ(rscpCpicF1Convert(&o, out + 8, &i, in + 4, "0100", "1127"), RSCPEINTERN);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "AB[]");
    EXPECT_EQ(i - in, 4);
    const char *p1 = nullptr, *p2 = nullptr;
    int l1 = 0, l2 = 0;
    rscpe__last_params(&p1, &l1, &p2, &l2);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(std::string(p1, (size_t)l1), "1127&0100&F1&F1&");
    // No translation needed: moved unchanged, also in place.
    unsigned char same[] = "\xE4x";
    i = same, o = same;
    EXPECT_EQ(rscpCpicF1Convert(&o, same + 2, &i, same + 2, "1160", "1100"), 0);
    EXPECT_EQ(o - same, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(same), 2), "\xE4x");
  });
}

TEST(F1Need, TableTranslationOfPairs)
{
  isolated([] {
    // With UTF-8 disallowed: a page compared with itself still needs nothing.
    setenv("NLS_F1_STOP_UTF8", "1", 1);
    start();
    const struct {
      const char *a, *b;
      int plain, db;
    } cases[] = {
        {"4110", "4110", 0, 0}, {"4110", "1100", 2, 2}, {"1100", "9999", 2, 2}, {"9999", "1100", 2, 2},
        {"1100", "1103", 0, 0},  // same character set: none, although the bytes differ
        {"1401", "1180", 1, 1},  // pair record with a table, ISO destination
        {"0120", "1704", 1, 1},  // half-hearted table translation
        {"0410", "1180", 1, 1},  // pair record with a table, EBCDIC source
        {"1100", "1500", 0, 0},  // only somewhat similar
        {"6100", "1100", 0, 0},  // similar by unification
    };
    for (const auto& c : cases) {
      EXPECT_EQ(rscpf1NeedsTableTranslation(c.a, c.b), c.plain) << c.a << " " << c.b;
      EXPECT_EQ(rscpNeedsTableTranslationDB(c.a, c.b), c.db) << c.a << " " << c.b;
    }
    unsetenv("NLS_F1_STOP_UTF8");
  });
}

TEST(StatusDump, LoadedF1TablesAndRangeRules)
{
  isolated([] {
    start();
    // Two F1 tables by the F1 decision, the range rules of GB18030 by loading it.
    const char* pairs[2][3] = {{"1100", "1103", "t_1100_to_1103"}, {"1100", "0100", "t_1100_to_0100"}};
    std::vector<long> offsets;
    for (const auto& p : pairs) {
      rscpCObj_t obj;
      ASSERT_EQ(rscpCInit(&obj, p[0], p[1], rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never), 0);
      ASSERT_EQ(rscpCSetUseF1(&obj, 2), 0);
      int decided = 0;
      ASSERT_EQ(rscpCF1Decide(&obj, -1, &decided), 0) << p[1];
      ASSERT_EQ(decided, 1);
      offsets.push_back(obj.ccci_f1_in_7);
    }
    unsigned char* e = rscpdlFindEntry("8402");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(rscpdlLoadControlCodes(5, e), 0);
    rscpcs_cache_status(64, collect);
    std::vector<std::string> l = take();
    size_t at = 0;
    while (at < l.size() && l[at].rfind("| loaded_f1_count ", 0) != 0)
      ++at;
    ASSERT_LT(at + 4, l.size());
    EXPECT_EQ(l[at], "| loaded_f1_count 2");
    const unsigned char* c = rscpGetCCC();
    for (int k = 0; k < 2; ++k) {
      unsigned long long dec = 0, hi = 0, lo = 0;
      unsigned long off = 0, offHex = 0;
      int idx = -1;
      const std::string& h = l[at + 1 + 2 * k];
      ASSERT_EQ(sscanf(h.c_str(), "|    %d: hash      %llu (0x%8llx%8llx)", &idx, &dec, &hi, &lo), 4) << h;
      EXPECT_EQ(idx, k);
      EXPECT_EQ(dec, (unsigned long long)rscpCF1Key(pairs[k][2]));
      EXPECT_EQ((hi << 32) | lo, dec);
      const std::string& r = l[at + 2 + 2 * k];
      ASSERT_EQ(sscanf(r.c_str(), "|         offset    %lu (0x%lx)", &off, &offHex), 2) << r;
      EXPECT_EQ((long)off, offsets[(size_t)k]);
      EXPECT_EQ(off, offHex);
      EXPECT_EQ(c[off + 'A'], k == 0 ? 'A' : 0xC1);  // the table itself: A in 850 and in EBCDIC 1047
    }
    at += 5;
    int rules = 0;
    ASSERT_EQ(sscanf(l[at].c_str(), "| ruleInfo_count  %d", &rules), 1) << l[at];
    ASSERT_GT(rules, 0);
    ASSERT_LE(at + 1 + 9 * (size_t)rules, l.size());
    for (int k = 0; k < rules; ++k) {
      const std::string* r = &l[at + 1 + 9 * (size_t)k];
      // Expected values follow from the two parameter texts alone: first,
      // last and start bytes in hex ("first,last,start" or 6 + 6 digits and
      // the bytes), then "minimum,maximum" bytes.
      char head[48];
      snprintf(head, sizeof head, "|    %3d: rule     range(", k);
      ASSERT_EQ(r[0].rfind(head, 0), 0u) << r[0];
      std::string params = r[0].substr(strlen(head));
      ASSERT_EQ(params.back(), ')');
      params.pop_back();
      const size_t cut = params.rfind(',', params.rfind(',') - 1);
      std::string p1 = params.substr(0, cut);
      unsigned long first = 0, last = 0, start = 0, mn = 0, mx = 0;
      ASSERT_EQ(sscanf(params.c_str() + cut + 1, "%lx,%lx", &mn, &mx), 2);
      if (p1.find(',') != std::string::npos)
        ASSERT_EQ(sscanf(p1.c_str(), "%lx,%lx,%lx", &first, &last, &start), 3);
      else {
        first = strtoul(p1.substr(0, 6).c_str(), nullptr, 16);
        last = strtoul(p1.substr(6, 6).c_str(), nullptr, 16);
        start = strtoul(p1.substr(12).c_str(), nullptr, 16);
      }
      auto byte = [](unsigned long v, int b) { return (unsigned)(v >> (8 * (3 - b))) & 0xFF; };
      char want[80];
      snprintf(want, sizeof want, "|       : Unicode  %06lX..%06lX", first, last);
      EXPECT_EQ(r[1], want);
      EXPECT_EQ(r[2], "|       : seqLg    4");
      long place[4];
      place[3] = 1;
      for (int b = 2; b >= 0; --b)
        place[b] = place[b + 1] * (long)(byte(mx, b + 1) - byte(mn, b + 1) + 1);
      long base = (long)first;
      std::string bytes[3], widths, weights;
      for (int b = 0; b < 4; ++b) {
        base -= (long)(byte(start, b) - byte(mn, b)) * place[b];
        char t[16];
        snprintf(t, sizeof t, " %02X", byte(start, b)), bytes[0] += t;
        snprintf(t, sizeof t, " %02X", byte(mn, b)), bytes[1] += t;
        snprintf(t, sizeof t, " %02X", byte(mx, b)), bytes[2] += t;
        snprintf(t, sizeof t, " %7u", byte(mx, b) - byte(mn, b) + 1), widths += t;
        snprintf(t, sizeof t, " %7ld", place[b]), weights += t;
      }
      snprintf(want, sizeof want, "|       : uidFirst %06lX (%ld)", (unsigned long)(uint32_t)base, base);
      EXPECT_EQ(r[3], want);
      EXPECT_EQ(r[4], "|       : byteOf1  " + bytes[0]);
      EXPECT_EQ(r[5], "|       : minV     " + bytes[1]);
      EXPECT_EQ(r[6], "|       : maxV     " + bytes[2]);
      EXPECT_EQ(r[7], "|       : byteWidth" + widths);
      EXPECT_EQ(r[8], "|       : weight   " + weights);
    }
  });
}

namespace {

RscpLocaleReq request(const char* platform, char lang, const char* country, const char* modifier)
{
  RscpLocaleReq r;
  memset(&r, ' ', sizeof r);
  memcpy(r.platform, platform, strlen(platform));
  r.lang = lang;
  memcpy(r.country, country, strlen(country));
  memcpy(r.modifier, modifier, strlen(modifier));
  return r;
}

}  // namespace

TEST(Locales, BlankFieldMatchesOnlyABlankField)
{
  WorkDir wd("TCP0C.DAT", ";TCP0C\n"
                          "Linux;D;AT ;x;1100;u;en_US.ISO-8859-1\n"
                          "Linux;D;   ;x;1100;u;de_DE.ISO-8859-1\n");
  start();
  struct {
    const char *platform, *country, *modifier;
    int rc;
    const char* locale;
  } cases[] = {
      {"Linux", "", "x", 0, "de_DE.ISO-8859-1"},   // blank country: the blank row, not AT
      {"Linux", "AT", "x", 0, "en_US.ISO-8859-1"},
      {"Linux", "CH", "x", RSCPENOOBJ, ""},
      {"", "", "x", RSCPENOOBJ, ""},                // blank platform: no row has one
      {"Linux", "", "", RSCPENOOBJ, ""},            // blank modifier likewise
  };
  for (const auto& k : cases) {
    RscpLocaleReq r = request(k.platform, 'D', k.country, k.modifier);
    r.locale[0] = '\0';
    EXPECT_EQ(read_TCP0C(&r, -1), k.rc) << k.platform << "/" << k.country << "/" << k.modifier;
    if (k.rc == 0) {
      EXPECT_STREQ(r.locale, k.locale) << k.country;
    }
  }
}

TEST(Locales, MissingDumpIsToldOnce)
{
  WorkDir wd("other", "");
  start();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) {
    RscpLocaleReq r = request("Linux", 'D', "", "");
    EXPECT_EQ(read_TCP0C(&r, -1), RSCPENOOBJ);
  }
  std::string err = testing::internal::GetCapturedStderr();
  size_t first = err.find("TCP0C.DAT: No such file or directory");
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("TCP0C.DAT: No such file", first + 1), std::string::npos) << err;
}

// A row of six fields (five the same as a full row): found
// by read_TCP0C, by the locale look-up and by the language map, as before
// the look-up cache; told once as a format error. A program that never
// set the parameter store up hears nothing from it while the language
// list is built.
TEST(LocaleLookUp, RowOfSixFieldsIsStillALocale)
{
  isolated([] {
    WorkDir wd("TCP0C.DAT", ";TCP0C\nLinux;D;   ;        ;1100;x\n");
    memcpy(zorlcpLangBlockPtr->platform, "Linux           ", 16);
    start();
    testing::internal::CaptureStderr();
    RscpLocaleReq r = request("Linux", 'D', "", "");
    EXPECT_EQ(read_TCP0C(&r, -1), 0);
    EXPECT_EQ(std::string(r.cp, 4), "1100");
    EXPECT_STREQ(r.locale, "");
    char cp[5], locale[256];
    EXPECT_EQ(rscplocFindLocale('D', 2, cp, locale, -1, 0), 0);
    EXPECT_STREQ(cp, "1100");
    char map[4];
    EXPECT_EQ(langMBCPMap('D', map, nullptr, 0), 0);
    EXPECT_EQ(std::string(map, 4), "1100");
    EXPECT_EQ(rscplocFindLocale('D', 1, cp, locale, -1, 0), 0);
    EXPECT_STREQ(cp, "1100");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("zorparam"), std::string::npos) << err;
    EXPECT_EQ(err.find("Cannot read TCP0C file"), std::string::npos) << err;
    size_t first = err.find("format error in line 2:\nLinux;D;   ;        ;1100;x\n");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("format error", first + 1), std::string::npos) << err;
  });
}

// The dump reader hands out every field of a row that passes, a field the
// row does not have as an empty text (never a null pointer), whatever the
// number of fields.
TEST(LocaleDump, MissingFieldsOfShortRowsAreEmptyTexts)
{
  isolated([] {
    WorkDir wd("d.dat", ";TCP0C\n"
                        "Linux;D;DE;n;1100;x;de_DE\n"
                        "Linux;D;DE;n;1100;x\n"
                        "Linux;D;DE;n;1100\n"
                        "Linux;D;DE\n"
                        "Linux\n");
    struct {
      const char *lang, *country, *modifier, *cp, *locale;
    } want[] = {
        {"D", "DE", "n", "1100", "de_DE"}, {"D", "DE", "n", "1100", ""}, {"D", "DE", "n", "1100", ""},
        {"D", "DE", "", "", ""},           {"", "", "", "", ""},
    };
    testing::internal::CaptureStderr();
    ASSERT_EQ(rscpTCP0CDumpOpen("d.dat", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    for (const auto& w : want) {
      const char *lang = nullptr, *country = nullptr, *modifier = nullptr, *cp = nullptr, *locale = nullptr;
      ASSERT_EQ(rscpTCP0CDumpNext(&lang, &country, &modifier, &cp, &locale), 0);
      for (auto [got, expect] : {std::pair{lang, w.lang}, {country, w.country}, {modifier, w.modifier}, {cp, w.cp},
                                 {locale, w.locale}}) {
        ASSERT_NE(got, nullptr) << "field " << expect << " of the row of " << w.country;
        EXPECT_STREQ(got, expect);
      }
    }
    EXPECT_EQ(rscpTCP0CDumpNext(nullptr, nullptr, nullptr, nullptr, nullptr), 5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("format error in line 6:\nLinux\n"), std::string::npos) << err;
  });
}

// A path the caller names is read whatever it is: a pipe, and a dump of
// more than 1 MiB that is mostly comment lines; each gives its rows.
TEST(LocaleDump, CallersPathIsReadAsItIs)
{
  isolated([] {
    const std::string rows = ";TCP0C\nLinux;D;DE;n;1100;x;de_DE\nLinux;E;US;n;1100;x;en_US\n";
    std::string big = ";TCP0C\nLinux;D;DE;n;1100;x;de_DE\n";
    const std::string comment = "# " + std::string(77, '-') + "\n";
    while (big.size() < 1150000)
      big += comment;
    big += "Linux;E;US;n;1100;x;en_US\n";
    WorkDir wd("big.dat", big.c_str());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], rows.data(), rows.size()), (ssize_t)rows.size());
    close(fds[1]);
    const std::string piped = "/dev/fd/" + std::to_string(fds[0]);
    for (const std::string& path : {piped, std::string("big.dat")}) {
      testing::internal::CaptureStderr();
      ASSERT_EQ(rscpTCP0CDumpOpen(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr), 0) << path;
      std::vector<std::string> locales;
      const char* locale = nullptr;
      for (int i = 0; i < 4 && rscpTCP0CDumpNext(nullptr, nullptr, nullptr, nullptr, &locale) == 0; ++i)
        locales.push_back(locale);
      EXPECT_EQ(locales, (std::vector<std::string>{"de_DE", "en_US"})) << path;
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
    }
    close(fds[0]);
  });
}

// A program that never set the parameter store up: the language block
// takes the built-in defaults (system language E, second D, installed D
// and E, locale C), and nothing is heard from the store.
TEST(LanguageBlock, BuiltInDefaultsWithoutTheParameterStore)
{
  isolated([] {
    WorkDir wd("other", "");
    testing::internal::CaptureStderr();
    start();
    char key = 0;
    EXPECT_EQ(zorlcpSystemLang(&key), 0);
    EXPECT_EQ(key, 'E');
    EXPECT_EQ(zorlcpSecondLang(&key), 0);
    EXPECT_EQ(key, 'D');
    EXPECT_EQ(std::string(zorlcpLangBlockPtr->installed, 3), "DE ");
    EXPECT_STREQ(zorlcpLangBlockPtr->defaultLocale, "C");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("zorparam"), std::string::npos) << err;
  });
}
