// SSL layer settings: profile values with their trace, file names from a
// given name, a parameter or a default, and ALPN protocol lists.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ssslint.h"
#include "zorparam.h"

namespace {

// Trace text of the running case. capture only appends, so a search sees everything since the last
// clear(); a check that depends on which call wrote a line has to clear first.
std::string g_out;
void capture(const char* buf, size_t len, void*) { g_out.append(buf, len); }

const std::string kLong(2000, 'v');

// The store is filled once for the whole suite, while the trace hook and level are set anew for
// each case, so cases share the parameters but not the trace.
class Settings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static storage keeps this text and the pairs below alive after the function returns, so
        // the addresses handed to the store stay good for the cases that follow.
        static const std::string padded = " \t value with blanks \t ";
        static ZorParamPair pairs[] = {{"ssl/zt_padded", padded.c_str()},
                                       {"ssl/zt_long", kLong.c_str()},
                                       {"ssl/zt_empty", ""},
                                       {"ssl/zt_pse", "fromparam.pse"},
                                       {"ssl/zt_bool", "on"},
                                       {nullptr, nullptr}};
        zorparamQuiet();
        ASSERT_EQ(zorparamSetPairs(pairs, 0), 0);
    }
    void SetUp() override {
        g_out.clear();
        DpTrcSetOutputFunc(capture, nullptr);
        ct_level = 3;
    }
    void TearDown() override {
        DpTrcSetOutputFunc(nullptr, nullptr);
        ct_level = 0;
    }
};

TEST_F(Settings, ValuesAreTrimmedCutAndReported) {
    const char* v = nullptr;
    char* c = nullptr;
    int b = -1, e = -1;
    long n = 0;
    // The third argument says whether the parameter is required: with 1 a missing one is an error,
    // with 0 it is accepted. v is not owned by the caller, c is a copy the caller must free.
    ASSERT_EQ(ZorISSLGetParam("ssl", "zt_padded", 1, 0, &v, &c, nullptr, &n, &b, &e), 0);
    EXPECT_STREQ(v, "value with blanks");
    EXPECT_STREQ(c, "value with blanks");
    free(c);
    EXPECT_NE(g_out.find(" ssl/zt_padded=value with blanks\n"), std::string::npos) << g_out;
    ASSERT_EQ(ZorISSLGetParam("ssl", "zt_long", 1, 0, &v, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // 2000 characters are stored; the call still succeeds and hands out the first 1023, with the
    // warning to tell of the cut.
    EXPECT_EQ(strlen(v), 1023u);
    EXPECT_NE(g_out.find("*** WARNING => Parameter \"ssl/zt_long\" exceeds 1023 chars, truncating it\n"),
              std::string::npos);
    ASSERT_EQ(ZorISSLGetParam("ssl", "zt_bool", 0, 0, nullptr, nullptr, nullptr, nullptr, &b, nullptr), 0);
    EXPECT_EQ(b, 1);
    g_out.clear();
    EXPECT_EQ(ZorISSLGetParam("ssl", "zt_missing", 1, 0, &v, nullptr, nullptr, &n, nullptr, nullptr),
              SSSLERR_ZORPARAM_MISSING);
    // v still pointed at the cut zt_long text, so this shows that a failed call overwrites it
    // instead of leaving the old pointer.
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(n, -1);
    EXPECT_NE(g_out.find("*** ERROR =>  REQUIRED Parameter ssl/zt_missing MISSING! [ssslset.cpp  "), std::string::npos) << g_out;
    // A required value that is stored but empty counts as missing.
    EXPECT_EQ(ZorISSLGetParam("ssl", "zt_empty", 1, 0, &v, nullptr, nullptr, nullptr, nullptr, nullptr),
              SSSLERR_ZORPARAM_MISSING);
    EXPECT_EQ(ZorISSLGetParam("ssl", "zt_missing", 0, 0, &v, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(g_out.find("Optional Parameter ssl/zt_missing undefined\n"), std::string::npos) << g_out;
}

// Value pointers point into the store: a caller may hold several at once,
// the plain stored text as well as a trimmed or cut one.
TEST_F(Settings, ValuePointersStayValid) {
    const char *pse = nullptr, *padded = nullptr, *lng = nullptr, *pse2 = nullptr, *padded2 = nullptr;
    ASSERT_EQ(ZorISSLGetParam("ssl", "zt_pse", 1, 0, &pse, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(ZorISSLGetParam("ssl", "zt_padded", 1, 0, &padded, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(ZorISSLGetParam("ssl", "zt_long", 1, 0, &lng, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // No output is asked for; the call only puts another lookup between the pointers taken above
    // and their checks, where a buffer shared between calls would show.
    ASSERT_EQ(ZorISSLGetParam("ssl", "zt_bool", 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(pse, "fromparam.pse");
    EXPECT_EQ(pse, zorparamGetValue("ssl/zt_pse"));  // the stored text itself
    EXPECT_STREQ(padded, "value with blanks");
    EXPECT_EQ(std::string(lng), kLong.substr(0, 1023));
    // asked again: the same pointers, the earlier ones untouched
    ASSERT_EQ(ZorISSLGetParam("ssl", "zt_pse", 1, 0, &pse2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(ZorISSLGetParam("ssl", "zt_padded", 1, 0, &padded2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pse2, pse);
    EXPECT_EQ(padded2, padded);
    EXPECT_STREQ(pse, "fromparam.pse");
    EXPECT_STREQ(padded, "value with blanks");
}

// The name is the first of given, param and def that is not empty: "" falls through to zt_pse,
// zt_empty to def.pse. dir then goes in front unless the name is absolute, a #_MemPSE_# one or has
// a late ':'. In pkcs11:x the ':' is at index 6 and the name stays; in C:x.pse it is at index 1
// and /sec/ is added.
TEST_F(Settings, FileNames) {
    const struct {
        const char* given;
        const char* param;
        const char* def;
        const char* dir;
        const char* want;
    } cases[] = {
        {"/abs/my.pse", "zt_pse", "def.pse", "/sec", "/abs/my.pse"},
        {"my.pse", "zt_pse", "def.pse", "/sec", "/sec/my.pse"},
        {"", "zt_pse", "def.pse", "/sec", "/sec/fromparam.pse"},
        {nullptr, "zt_empty", "def.pse", "/sec", "/sec/def.pse"},
        {nullptr, nullptr, "def.pse", "/sec", "/sec/def.pse"},
        {"#_MemPSE_#3", nullptr, "def.pse", "/sec", "#_MemPSE_#3"},
        {"pkcs11:x", nullptr, nullptr, "/sec", "pkcs11:x"},  // a ':' past the second character
        {"C:x.pse", nullptr, nullptr, "/sec", "/sec/C:x.pse"},
        {"bare.pse", nullptr, nullptr, nullptr, "bare.pse"},
    };
    for (const auto& c : cases) {
        char *a = nullptr, *b = nullptr;
        ASSERT_EQ(ZorISSLComposeFilename(c.given, c.param, c.def, c.dir, &a, &b), 0) << c.want;
        EXPECT_STREQ(a, c.want);
        EXPECT_STREQ(b, c.want);
        // Both results must be separate allocations, since each is freed on its own.
        EXPECT_NE(a, b);
        free(a);
        free(b);
    }
    char* a = nullptr;
    EXPECT_EQ(ZorISSLComposeFilename(nullptr, "zt_missing", nullptr, "/sec", &a, nullptr), SSSLERR_ZORPARAM_MISSING);
    // An over-long path is an error, never a cut name.
    std::string dir(4000, 'd'), name(90, 'n');
    // 4001 + 90 is just the 4091 named as max; the '/' joining the two makes one more, so the name
    // is refused.
    EXPECT_EQ(ZorISSLComposeFilename(name.c_str(), nullptr, nullptr, ("/" + dir).c_str(), &a, nullptr),
              SSSLERR_FILENAME_TRUNCATED);
    EXPECT_EQ(a, nullptr);
    EXPECT_NE(g_out.find("ZorISSLComposeFilename(): len(path)=4001 + len(filename)=90  max=4091"), std::string::npos);
    std::string path = "/" + std::string(4100, 'p');
    EXPECT_EQ(ZorISSLComposeFilename(path.c_str(), nullptr, nullptr, nullptr, &a, nullptr), SSSLERR_FILENAME_TRUNCATED);
}

// Names are split at ':', empty ones are dropped and each kept name is stored with a zero byte
// after it: h2::http/1.1: gives 2 + 1 + 8 + 1 = 12 bytes. A backslash escapes a ':', and \x takes
// exactly two hex digits, so \x41b is "Ab". \x00 is refused, as a zero byte would end the name
// early.
TEST(Alpn, ListTexts) {
    const struct {
        const char* text;
        int rc;
        int count;
        std::string bytes;
    } cases[] = {
        {"h2::http/1.1:", 0, 2, std::string("h2\0http/1.1\0", 12)},
        {":\\x41b:c\\:d", 0, 2, std::string("Ab\0c:d\0", 7)},
        {"a\\", SSSLERR_BAD_ALPN_LIST, 0, ""},
        {"a\\x4", SSSLERR_BAD_ALPN_LIST, 0, ""},
        {"a\\xg1", SSSLERR_BAD_ALPN_LIST, 0, ""},
        {"a\\x00b", SSSLERR_BAD_ALPN_LIST, 0, ""},
        {":::", 0, 0, ""},
        {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SSSL_ALPN_LIST l{};
        // The list starts out filled, so success has to replace the old entry and failure has to
        // leave it.
        ASSERT_EQ(ZorISSLParseAlpnList("old", &l), 0);
        EXPECT_EQ(ZorISSLParseAlpnList(c.text, &l), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(l.count, c.count) << c.text;
            EXPECT_EQ(std::string(l.buffer ? l.buffer : "", static_cast<size_t>(l.length)), c.bytes) << c.text;
            if (c.count == 0) {
                EXPECT_EQ(l.buffer, nullptr);
            }
        } else {
            EXPECT_EQ(std::string(l.buffer, static_cast<size_t>(l.length)), std::string("old\0", 4));  // unchanged
        }
        ZorISSLFreeAlpnList(&l);
    }
    SSSL_ALPN_LIST l{};
    EXPECT_EQ(ZorISSLParseAlpnList(std::string(255, 'n').c_str(), &l), 0);
    // ALPN carries a name's length in one byte, so 255 is the longest possible.
    EXPECT_EQ(ZorISSLParseAlpnList(std::string(256, 'n').c_str(), &l), SSSLERR_NAME_TOO_LONG);
    ZorISSLFreeAlpnList(&l);
    EXPECT_EQ(ZorISSLParseAlpnList("a", nullptr), SSSLERR_INTERNAL_BUG);
    EXPECT_EQ(ZorISSLHexDigit('F'), 15);
    EXPECT_EQ(ZorISSLHexDigit('g'), -1);
}

}  // namespace
