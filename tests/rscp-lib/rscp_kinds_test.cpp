// Language-dependent code pages, kind numbers and letters of pages, the
// existence check, the many-converters switch and the default country.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "krn-support/childrun.h"
#include "rscpc.h"
#include "rscpccc.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"

namespace {

const char* g_blended = nullptr;
int blended(char* out4)
{
  if (g_blended == nullptr) {
    memcpy(out4, "0000", 4);
    return 128;
  }
  memcpy(out4, g_blended, 4);
  return 0;
}

class RscpKinds : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    ASSERT_EQ(rscpi_init(-1), 0);
    rscph_SetBlendedCodePage(blended);
  }
};

TEST_F(RscpKinds, LanguageDependentPages)
{
  struct {
    bool input;
    const char* cp;
    char key;
    const char* host;  // the host's page for the language, or none
    const char* want;
    int flag;          // -1: flag untouched
  } cases[] = {
      {true, "6100", 'J', nullptr, "6101", 0},   {false, "6100", 'J', nullptr, "6102", 0},
      {true, "6100", 'C', nullptr, "6120", 0},   {true, "6100", 'T', nullptr, "6190", 0},
      {false, "6100", 'T', nullptr, "6103", 0},  {false, "6100", 'X', nullptr, "6100", 0},
      {true, "6100", 'E', "1401", "6120", 1},    {true, "6100", 'E', "8000", "6180", 1},
      {true, "6100", 'E', nullptr, "6110", 1},   {true, "6100", 'D', "1610", "6190", 1},
      {true, "6200", 'M', nullptr, "6230", 0},   {false, "6200", 'E', "8500", "6250", 1},
      {true, "6200", 'E', "1100", "6101", 1},    {true, "6500", 'E', "1700", "6570", 1},
      {true, "6500", 'E', "6510", "6510", 1},    {true, "6500", 'J', nullptr, "6101", 0},
      {false, "6500", 'X', nullptr, "6502", 0},  {true, "1100", 'J', nullptr, "1100", -1},
      {false, "4110", 'E', "8000", "4110", -1},
  };
  for (const auto& c : cases) {
    g_blended = c.host;
    char out[5] = {0};
    unsigned char flag = 77;
    int lang = -5;
    if (c.input)
      rscpLangDepInCode(out, c.cp, c.key, &flag, &lang);
    else
      rscpLangDepOutCode(out, c.cp, c.key, &flag, &lang);
    EXPECT_STREQ(out, c.want) << c.cp << " " << c.key;
    EXPECT_EQ(flag, c.flag < 0 ? 77 : c.flag) << c.cp << " " << c.key;
    if (c.host && c.flag == 1) {
      EXPECT_EQ(lang, atoi(c.host)) << c.cp << " " << c.key;
    }
  }
  g_blended = nullptr;
}

TEST_F(RscpKinds, KindsAndLetters)
{
  EXPECT_EQ(rscpAsianUniKindByLang(39, 'X'), 39);
  EXPECT_EQ(rscpAsianUniKindByLang(12, 'J'), 12);
  EXPECT_EQ(rscpAsianUniKindByLang(39, 'J'), 3);
  EXPECT_EQ(rscpAsianUniKindByLang(39, '3'), 36);
  struct {
    const char* blank;
    int length, kind;
  } blanks[] = {{" ", 1, 3}, {"\x40", 1, 4}, {" \0", 2, 6}, {"\0 ", 2, 7}, {" \0\0\0", 4, 8},
                {"\0\0\0 ", 4, 9}, {"x", 1, 0}, {" ", 3, 0}};
  for (const auto& b : blanks)
    EXPECT_EQ(rscpBlankKind((const unsigned char*)b.blank, b.length), b.kind) << b.length;
  struct {
    const char* cp;
    int infoKind;
    const char* letter;
  } pages[] = {{"1100", 3, "A"}, {"4110", 5, "U"}, {"4103", 6, "U"}, {"4102", 7, "U"}, {"4105", 8, "U"}};
  for (const auto& p : pages) {
    rscpCPInfo info;
    ASSERT_EQ(GetCPInfo(p.cp, &info), 0) << p.cp;
    EXPECT_EQ(rscpCPInfoKind(&info), p.infoKind) << p.cp;
    EXPECT_STREQ(rscpKindLetterOfCP(p.cp), p.letter) << p.cp;
  }
  // Unknown pages by their first digits.
  EXPECT_STREQ(rscpKindLetterOfCP("0999"), "E");
  EXPECT_STREQ(rscpKindLetterOfCP("8999"), "A");
  EXPECT_STREQ(rscpKindLetterOfCP("4199"), "U");
  EXPECT_EQ(rscpKindLetterOfCP("4999"), nullptr);
  EXPECT_EQ(rscpKindLetterOfCP("4000"), nullptr);
  EXPECT_EQ(rscpCheckCodePage("1100"), 0);
  EXPECT_EQ(rscpCheckCodePage("9999"), RSCPENOCONV);
  char country[3];
  EXPECT_EQ(rscpldc_lookup_default_country(country, -1), 0);
  EXPECT_EQ(rscpldc_lookup_default_country(nullptr, -1), RSCPENOCONV);
}

std::vector<std::string> g_traced;

TEST(RscpKindsTrace, LettersOfAnyDigitFormCheckTextAndDefaultCountry)
{
  auto r = runChild([] {
    if (rscpi_init(-1) != 0)
      return 1;
    static unsigned char flags[8] = {0, 1};
    rscph_SetTraceFlags(flags);
    rscph_SetTraceEnter([](const char* name, int, const char*, int, char*) { g_traced.emplace_back(name); });
    rscph_SetReorgTraceEnter([](const char* label, char*, long, long) { g_traced.emplace_back(label); });
    // EBCDIC and UTF-16 digits name the same pages as ASCII digits.
    struct {
      const char* cp;
      const char* letter;
    } forms[] = {{"\xF4\xF1\xF0\xF3", "U"}, {"\xF1\xF1\xF0\xF0", "A"}, {"4\0" "1\0" "0\0" "3\0", "U"},
                 {"\0" "1\0" "1\0" "6\0" "0", "A"}};
    for (const auto& f : forms) {
      const char* got = rscpKindLetterOfCP(f.cp);
      if (got == nullptr || strcmp(got, f.letter) != 0)
        return 2;
    }
    std::vector<std::string> kinds;
    for (int i = 0; i < 4; ++i) {
      kinds.emplace_back("rscpKindiOfCP");
      kinds.emplace_back("GetCPInfo");
    }
    if (g_traced != kinds)
      return 3;
    // The unknown page is named in the report's text.
    if (rscpCheckCodePage("9999") != RSCPENOCONV)
      return 4;
    char text[80] = {0};
    rscpe__last_text(text, 79);
    if (strstr(text, "character code \"9999\" unknown") == nullptr)
      return 5;
    // The default country is looked up in its trace bracket; a changed image
    // is reorganised first (inside the reorganisation bracket).
    char country[3];
    if (rscpldc_lookup_default_country(country, -1) != 0 || memcmp(country, "   ", 3) != 0)
      return 6;
    rscph_SetSleep([](unsigned) { return 0u; });
    if (rscpict3_invalidate_convert_tables(nullptr, nullptr, "test", -1, -1) != 0)
      return 9;
    g_traced.clear();
    if (rscpldc_lookup_default_country(country, -1) != 0 ||
        g_traced.size() < 2 || g_traced[0] != "rscpldc_lookup_default_country" || g_traced[1] != "rscpmreorg")
      return 7;
    if (rscpGetCCC()[CCC_REORG_DONE] == 0)
      return 10;
    g_traced.clear();
    if (rscpldc_lookup_default_country(country, -1) != 0 ||
        g_traced != std::vector<std::string>{"rscpldc_lookup_default_country"})
      return 8;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// GetCPInfo in its trace bracket; a page not in its cache is looked up
// under the image's semaphore (taken with 28, given back with 60, or 61
// for an unknown page) and counted; a refused semaphore is the answer.
TEST(RscpKindsTrace, CodePageInformationTracedLockedAndCounted)
{
  auto r = runChild([] {
    if (rscpi_init(-1) != 0)
      return 1;
    static unsigned char flags[8] = {0, 1};
    static std::vector<std::string> sema;
    static int refuse = 0;
    rscph_SetTraceFlags(flags);
    rscph_SetTraceEnter([](const char* name, int, const char*, int, char*) { g_traced.emplace_back(name); });
    rscph_SetGetSema([](int site, int) {
      sema.push_back("get " + std::to_string(site));
      return refuse;
    });
    rscph_SetReleaseSema([](int site, int) {
      sema.push_back("release " + std::to_string(site));
      return 0;
    });
    g_traced.clear();
    rscpCPInfo info;
    const int32_t before = rscpLookupCount();
    if (GetCPInfo("8000", &info) != 0 || memcmp(info.bytes, "8000", 4) != 0)
      return 2;
    if (GetCPInfo("8000", &info) != 0)   // from the cache
      return 3;
    if (GetCPInfo("9997", &info) != RSCPENOCONV)
      return 4;
    if (g_traced != std::vector<std::string>(3, "GetCPInfo"))
      return 5;
    if (sema != std::vector<std::string>{"get 28", "release 60", "get 28", "release 61"})
      return 6;
    if (rscpLookupCount() != before + 2)
      return 7;
    refuse = 88;
    if (GetCPInfo("8100", &info) != 88)
      return 8;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// GetCPInfo first brings the image back into use: one marked for
// reorganisation is rebuilt (inside the reorganisation bracket), a usable
// one in the reinitialize state is reconnected; when the library then does
// not stand initialized the answer is "CCC not proper initialized".
TEST(RscpKindsTrace, CodePageInformationReorganisesOrReconnectsFirst)
{
  auto r = runChild([] {
    if (rscpi_init(-1) != 0)
      return 1;
    static unsigned char flags[8] = {0, 1};
    rscph_SetTraceFlags(flags);
    rscph_SetTraceEnter([](const char* name, int, const char*, int, char*) { g_traced.emplace_back(name); });
    rscph_SetReorgTraceEnter([](const char* label, char*, long, long) { g_traced.emplace_back(label); });
    rscph_SetSleep([](unsigned) { return 0u; });
    rscpCPInfo info;
    if (rscpict3_invalidate_convert_tables(nullptr, nullptr, "test", -1, -1) != 0)
      return 2;
    g_traced.clear();
    if (GetCPInfo("8000", &info) != 0 || memcmp(info.bytes, "8000", 4) != 0)
      return 3;
    if (g_traced.size() < 2 || g_traced[0] != "GetCPInfo" || g_traced[1] != "rscpmreorg" ||
        rscpGetCCC()[CCC_REORG_DONE] == 0)
      return 4;
    // Reinitialize state, image usable: reconnected, then answered.
    rscpSetState(RSCP_STATE_REINITIALIZE);
    if (GetCPInfo("8100", &info) != 0 || rscpCCCState != RSCP_STATE_INITIALIZED)
      return 5;
    // A reconnection that fails (the image's last reorganisation not later
    // than the reconnection's mark) leaves the state: no answer.
    memcpy(rscpGetCCC() + CCC_LASTREORGDATE, "1999010100000000", 16);
    rscpSetState(RSCP_STATE_REINITIALIZE);
    if (GetCPInfo("8000", &info) != RSCPENOCONV || rscpCCCState != RSCP_STATE_REINITIALIZE)
      return 6;
    char text[80] = {0};
    rscpe__last_text(text, 79);
    return strcmp(text, "CCC not proper initialized") == 0 ? 0 : 7;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The status dump counts the code-page look-ups in cells of their own: the
// process's count beside the image's total, which the statistics flush
// takes over; the output's fill and truncation counts stay apart.
TEST(RscpKindsTrace, StatusDumpCountsLookups)
{
  auto r = runChild([] {
    if (rscpi_init(-1) != 0)
      return 1;
    static std::string dump;
    auto status = [](int flags) {
      dump.clear();
      rscpcs_cache_status(flags, [](const char* text, int len) {
        dump.append(text, (size_t)len);
        dump += '\n';
      });
      return dump;
    };
    auto lookups = [&](long image, long process) {
      char want[80];
      snprintf(want, sizeof want, "| lookups         %9ld +%20ld\n", image, process);
      return status(512).find(want) != std::string::npos;
    };
    rscpFlushStatistics();
    const long before = (long)cccI32(rscpGetCCC(), CCC_LOOKUPS);
    rscpCPInfo info;
    for (const char* cp : {"8000", "8100", "8300", "8100", "8300"})
      if (GetCPInfo(cp, &info) != 0)
        return 2;
    if (!lookups(before, 3))  // the last two from the cache
      return 3;
    rscpFlushStatistics();
    if (!lookups(before + 3, 0))
      return 4;
    const std::string settings = status(64);
    for (const char* label : {"| fill.space(out) ", "| fill.bytes(out) ", "| trunc.bytes(in) "})
      if (settings.find(std::string(label) + "        0   or unused\n") == std::string::npos)
        return 5;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpKindsSwitch, ManyConvertersKeepsItsFirstAnswer)
{
  struct {
    const char* value;
    int answer;
  } cases[] = {{"1", 1}, {"0", 0}, {"abc", 0}, {"12", 1}, {nullptr, 0}};
  for (const auto& c : cases) {
    auto r = runChild([&] {
      static const char* value;
      value = c.value;
      rscph_SetGetParameter([](const char* name) {
        return strcmp(name, "rscp/shortcut_many_converters") == 0 ? value : (const char*)nullptr;
      });
      int first = rscpShortcutManyConverters();
      value = c.answer ? "0" : "1";
      return first == c.answer && rscpShortcutManyConverters() == c.answer ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << (c.value ? c.value : "(none)");
  }
}

}  // namespace
