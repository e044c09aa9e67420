// F1 code-page classifier: pair decisions, the switches read from the
// environment, stopping a pair, the walk over the code pages and the name
// texts. The classifier's state is process-wide, so each case runs in a
// forked child.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "krn-support/childrun.h"
#include "rscpapi.h"
#include "rscpc.h"
#include "rscpcf1.h"
#include "rscpf1.h"

namespace {

#define CHECK(n, cond) \
  do {                 \
    if (!(cond))       \
      return n;        \
  } while (0)

int check(const char* s, const char* d, int similar, unsigned char** table = nullptr, const char** text = nullptr)
{
  return rscpf1CheckPair(s, d, table, text, similar);
}

TEST(RscpF1, PairDecisions)
{
  auto r = runChild([] {
    struct {
      const char* s;
      const char* d;
      int similar;
      int result;
    } cases[] = {
        {"1100", "1100", 0, 0},   {"9999", "1100", 0, 1},   {"1100", "9999", 0, 4},  {"9999", "9998", 0, 5},
        {"1100", "1160", 0, 0},   {"1100", "1103", 0, 17},  {"1127", "0100", 0, 11}, {"1100", "4110", 0, 16},
        {"1100", "0100", 0, 17},  {"0100", "1160", 0, 17},  {"0120", "0100", 0, 0},
        {"4110", "1100", 0, 0},
        {"1100", "1500", 0, 16},  {"1100", "1500", 1, 32},  {"6100", "1100", 1, 64}, {"0120", "1704", 1, 49},
        {"1401", "1180", 0, 17},  {"0410", "1180", 0, 17},  {"8000", "8004", 0, 0},  {"1500", "1504", 0, 17},
        {"\xF1\xF1\xF0\xF0", "1103", 0, 17},  // EBCDIC digits
    };
    int i = 0;
    for (const auto& c : cases) {
      ++i;
      CHECK(i, check(c.s, c.d, c.similar) == c.result);
    }
    unsigned char* table = nullptr;
    const char* text = nullptr;
    CHECK(50, check("1401", "1180", 0, &table, &text) == 17 && table != nullptr);
    CHECK(51, std::string(text) == "t_1401_to_1180" && table[0xE9] == 0xE9 && table[0xA9] == 0x1A);
    // 0410 is IBM 870 (EBCDIC Latin-2): its record to 1180 has a table too.
    CHECK(56, check("0410", "1180", 0, &table, &text) == 17 && table != nullptr);
    CHECK(57, std::string(text) == "t_0410_to_1180" && table[0xC1] == 'A' && table[0x40] == ' ' &&
                  table[0xF0] == '0' && table[0x51] == 0xE9);
    CHECK(52, rscpf1CheckPairPlain("0120", "1704", &table, &text) == 17);
    CHECK(53, rscpf1CheckPairPlain("6100", "1100", nullptr, nullptr) == 0);
    // A table hands out its name and the bytes of the same characters.
    CHECK(54, check("1100", "0160", 0, &table, &text) == 17 && std::string(text) == "t_1100_to_0120");
    CHECK(55, table['A'] == 0xC1 && table[' '] == 0x40 && table[0] == 0);
    // A stopped pair is no longer sure; a pair without a matrix cell stays.
    CHECK(56, rscpfsp_stop_codepage_pair("1100", "0160") == 0 && check("1100", "0160", 0) == 11);
    CHECK(57, rscpfsp_stop_codepage_pair("9999", "0120") == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpF1, EnvironmentSwitches)
{
  auto r = runChild([] {
    setenv("NLS_F1_STOP_UTF8", "1", 1);
    setenv("NLS_F1_FILTER_OFF", "1", 1);
    CHECK(1, check("4110", "1100", 0) == 2 && check("1100", "4110", 0) == 8 && check("4110", "4110", 0) == 10);
    rscpf1CpInfo* row = nullptr;
    CHECK(2, rscpf1LookupCodePage("1810", &row) == 0 && row->manufacturer == 2);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  r = runChild([] {
    setenv("NLS_F1_STOP_UTF8", "0", 1);
    setenv("NLS_F1_FILTER_OFF", "0", 1);
    CHECK(1, check("4110", "1100", 0) == 0);
    rscpf1CpInfo* row = nullptr;
    CHECK(2, rscpf1LookupCodePage("1810", &row) == 0 && row->manufacturer == 13);
    rscpf1CpInfo copy;
    CHECK(3, rscpf1GetCpInfo("1810", &copy) == 0 && copy.manufacturer == 2 && copy.charset == 3);
    CHECK(4, rscpf1GetCpInfo("9999", &copy) == 1 && memcmp(copy.cp, "9999", 4) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The look-up and the disabling are entry points too: as the first call
// of a process they run the one-time preparation (which reads
// NLS_F1_STOP_UTF8) before they answer.
TEST(RscpF1, EveryEntryPointPreparesFirst)
{
  auto r = runChild([] {
    setenv("NLS_F1_STOP_UTF8", "1", 1);
    rscpf1CpInfo* row = nullptr;
    CHECK(1, rscpf1LookupCodePage("4110", &row) == 2 && row != nullptr && memcmp(row->cp, "4110", 4) == 0);
    CHECK(2, rscpf1LookupCodePage("1100", &row) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  r = runChild([] {
    setenv("NLS_F1_STOP_UTF8", "", 1);
    rscpf1DisableCodePage("1100");
    rscpf1CpInfo* row = nullptr;
    CHECK(1, rscpf1LookupCodePage("4110", &row) == 2);
    CHECK(2, rscpf1LookupCodePage("1100", &row) == 2);
    CHECK(3, check("1100", "4110", 0) == 10);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  r = runChild([] {
    unsetenv("NLS_F1_STOP_UTF8");
    rscpf1CpInfo* row = nullptr;
    CHECK(1, rscpf1LookupCodePage("4110", &row) == 0);
    // The pair records are resolved: 0410's record reaches 1180.
    CHECK(2, check("0410", "1180", 0) == 17);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpF1, WalkDisableAndNames)
{
  auto r = runChild([] {
    int n = 0;
    for (const rscpf1CpInfo* p = rscpf1FirstCodePage(); p != nullptr; p = rscpf1NextCodePage())
      ++n;
    CHECK(1, n == 85);
    rscpf1DisableCodePage("1100");
    CHECK(2, check("1100", "1103", 0) == 2 && check("1103", "1100", 0) == 8);
    n = 0;
    for (const rscpf1CpInfo* p = rscpf1FirstCodePage(); p != nullptr; p = rscpf1NextCodePage())
      n += memcmp(p->cp, "1100", 4) == 0 ? 100 : 1;
    CHECK(3, n == 84);
    CHECK(4, std::string(rscpf1CharsetName(24)) == "rscpf1: character set 24");
    CHECK(5, std::string(rscpf1CharsetName(6)) == "Japnese");
    CHECK(6, std::string(rscpf1ManufacturerName(99)) == "rscpf1: manufacturer 99");
    CHECK(7, std::string(rscpf1ManufacturerName(14)) == "slightly modified Microsoft");
    CHECK(8, std::string(rscpf1ResultText(49)) == "table translation will be half-hearted");
    CHECK(9, std::string(rscpf1ResultText(3)) == "rscpf1: error code 3");
    char buf[12];
    CHECK(10, rscpf1NoInfo(nullptr, nullptr, buf, 10) == 2 && std::string(buf, 10) == "no info   ");
    CHECK(11, rscpf1NoInfo(nullptr, nullptr, buf, 5) == 2 && std::string(buf, 5) == "nnnnn");
    char cp[4] = {'\xF4', '\xF1', '\xF1', '\xF0'};
    rscpf1CpToAscii(cp);
    CHECK(12, memcmp(cp, "4110", 4) == 0);
    memcpy(cp, "ABCD", 4);
    rscpf1CpToAscii(cp);
    CHECK(13, memcmp(cp, "ABCD", 4) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpF1, ActivationDecision)
{
  auto r = runChild([] {
    CHECK(1, rscpi_init(-1) == 0);
    auto decide = [](const char* in, const char* out, int option, int* decided, rscpCObj_t* obj) {
      rscpCInit(obj, in, out, rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
      rscpCSetUseF1(obj, option);
      return rscpCF1Decide(obj, -1, decided);
    };
    rscpCObj_t obj;
    int decided = -1;
    // A table pair converts byte by byte through the table in the image.
    CHECK(2, decide("1100", "1103", 2, &decided, &obj) == 0 && decided == 1 && obj.method == RSCP_METH_1B_TO_1B);
    const int32_t offset = obj.ccci_f1_in_7;
    char text[] = "Gr\xFC\xDF""e \xE9t\xE9";  // Latin-1
    char out[16];
    char* i = text;
    char* o = out;
    CHECK(3, rscpCConvert1Bto1B(&obj, &o, out + 9, &i, text + 9, -1) == 0 && o == out + 9);
    CHECK(4, memcmp(out, "Gr\x81\xE1""e \x82t\x82", 9) == 0);  // code page 850
    // The same table is found again, not stored twice.
    rscpCObj_t again;
    CHECK(5, decide("1100", "1103", 3, &decided, &again) == 0 && decided == 1 && again.ccci_f1_in_7 == offset);
    CHECK(6, rscpCF1Key("t_1100_to_1103") == rscpCF1Key("t_1100_to_1103 B20 20020214"));
    // Unequal lengths convert the shorter one.
    i = text;
    o = out;
    CHECK(7, rscpCConvert1Bto1B(&obj, &o, out + 4, &i, text + 9, -1) == RSCPEINVAL && i == text + 4);
    // No translation needed: a direct copy.
    CHECK(8, decide("1100", "1160", 2, &decided, &obj) == 0 && decided == 1 && obj.method == RSCP_METH_DIRECT);
    // UTF-8 and pairs the classifier cannot take over: an error when F1 is
    // the only way, else the ordinary activation.
    CHECK(9, decide("1100", "4110", 2, &decided, &obj) == RSCPEINVAL && decided == 0);
    CHECK(10, decide("1100", "4110", 4, &decided, &obj) == 0 && decided == 0);
    CHECK(11, decide("1127", "0100", 2, &decided, &obj) == RSCPEINVAL && decided == 0);
    // Not compatible (the lenient check of "try"): a byte copy would change
    // the text, so the ordinary activation takes the pair.
    CHECK(12, decide("1100", "1500", 4, &decided, &obj) == 0 && decided == 0);
    // The strict check calls the pair somewhat similar: left as it is.
    CHECK(14, decide("1100", "1500", 2, &decided, &obj) == 0 && decided == 1 && obj.method == RSCP_METH_DIRECT);
    CHECK(13, decide("1100", "1103", 1, &decided, &obj) == 0 && decided == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Through activation and the conversion routine: a pair with an F1 table
// converts every byte as the ordinary tables do, and "only" refuses a pair
// F1 cannot take.
TEST(RscpF1, ConversionRoutineUsesTheDecision)
{
  auto r = runChild([] {
    CHECK(1, rscpi_init(-1) == 0);
    auto convert = [](int option, rscpCObj_t* obj, char* out) {
      rscpCInit(obj, "1100", "1103", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
      rscpCSetUseF1(obj, option);
      char in[256];
      for (int b = 0; b < 256; ++b)
        in[b] = (char)b;
      char* i = in;
      char* o = out;
      int rc = rscpCActivate(obj);
      return rc != 0 ? rc : rscpCConvert(obj, &o, out + 256, &i, in + 256);
    };
    rscpCObj_t f1, plain;
    char viaF1[256], viaTables[256];
    CHECK(2, convert(3, &f1, viaF1) == 0 && f1.method == RSCP_METH_1B_TO_1B);
    CHECK(3, convert(0, &plain, viaTables) == 0 && plain.method != RSCP_METH_1B_TO_1B);
    // Bytes the ordinary tables substitute have no F1 counterpart to compare.
    for (int b = 0x20; b < 256; ++b)
      if (viaTables[b] != '#')
        CHECK(4, viaF1[b] == viaTables[b]);
    CHECK(5, (unsigned char)viaF1[0xFC] == 0x81);
    rscpCObj_t utf;
    rscpCInit(&utf, "1100", "4110", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
    rscpCSetUseF1(&utf, 2);
    CHECK(6, rscpCActivate(&utf) == RSCPEINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
