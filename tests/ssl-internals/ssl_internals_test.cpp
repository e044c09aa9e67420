// SSL layer internals: display names, result-code names, copy helpers,
// address texts and connection descriptions, the exit trace with the
// session's error text, hex dumps and the certificate dump (read back by
// openssl).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>

#include "ssslint.h"

namespace {

// Everything traced while capture is installed collects here in order. A test clears it before a
// step whose output it wants to check alone; a search without that also sees the lines of earlier
// steps.
std::string g_out;
void capture(const char* buf, size_t len, void*) { g_out.append(buf, len); }

// Sends the trace to g_out for the length of one test. The level is only saved here, not set, so a
// test that expects lines must set ct_level itself.
class Traced : public ::testing::Test {
protected:
    void SetUp() override {
        g_out.clear();
        DpTrcSetOutputFunc(capture, nullptr);
        saved_ = ct_level;
    }
    // Runs after a failed ASSERT too, so the next test doesn't inherit the capture function, a
    // raised level or a set sssl_is_initialized.
    void TearDown() override {
        DpTrcSetOutputFunc(nullptr, nullptr);
        ct_level = saved_;
        sssl_is_initialized = 0;
    }
    int saved_ = 0;
};

TEST(Names, EnumerationsAndResultCodes) {
    const struct {
        const char* got;
        const char* want;
    } cases[] = {
        {ZorISSLRoleName(3), "ANONYMOUS-CLIENT"},     {ZorISSLRoleShortName(2), "srv"},
        {ZorISSLRoleName(0), "???"},                  {ZorISSLAuthTypeName(5), "SRVCERT_NO_VERIFY"},
        {ZorISSLAuthTypeName(6), "???"},              {ZorISSLReloadModeName(1), "UNCONDITIONAL"},
        {ZorISSLSessionParamName(5), "TLSEXT_ALPN_RESULT"}, {ZorISSLSessionParamName(6), "<Unknown_SParam>"},
        {ZorISSLCredParamName(4), "TLSEXT_ALPN_LIST"}, {ZorISSLCredParamName(1), "<Unknown_CParam>"},
        {ZorISSLIoStateName(3), "R+W"},               {ZorISSLIoStateName(257), "(HS)R"},
        {ZorISSLIoStateName(256), "(HS)??"},          {ZorISSLIoStateName(514), "(RE)W"},
        {ZorISSLIoStateName(4), "??"},                {ZorISSLRecordTypeName(0x117), "Application Data"},
        {ZorISSLRecordTypeName(24), "??"},            {ZorISSLProtocolVersionName(0x0304), "TLSv1.3"},
        {ZorISSLProtocolVersionName(0x0305), "v?.?"}, {ZorISSLErrorName(-30), "SSSLERR_SERVER_CERT_MISMATCH"},
        {ZorISSLErrorName(0), "ZOR_O_K"},             {ZorISSLErrorName(-108), "SSSLERR_UNSUPP_PROTOCOL_VERSION"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.got, c.want);
    // An unknown code is shown as its 32-bit two's complement: -200 is 2^32 - 200, or 0xffffff38.
    EXPECT_STREQ(ZorISSLErrorName(-200), "SSSLERR-Unknown-0xffffff38");
    const char* text = "x";
    EXPECT_STREQ(ZorISSLErrorNameText(-14, &text), "SSSLERR_BAD_SSSL_HDL");
    EXPECT_STREQ(text, "Invalid SSSL_HDL provided (caller programming error or memory corruption)");
    // The text still holds the message of -14 here, so the empty result shows that an unknown code
    // overwrites it.
    EXPECT_STREQ(ZorISSLErrorNameText(-35, &text), "SSSLERR-Unknown-0xffffffdd");
    EXPECT_STREQ(text, "");
    // The table ends at a row with a null name, which isn't counted. A code added to or removed
    // from the table changes the number expected here.
    int rows = 0;
    for (const SSSL_ERROR_ROW* r = sssl_error_table; r->name; ++r) ++rows;
    EXPECT_EQ(rows, 98);
}

TEST(Copies, AllocateAndCompose) {
    char* out = nullptr;
    size_t len = 99;
    // With neither text nor bytes the copy is the placeholder "(Null)", and the length 6 leaves
    // out the terminator. The caller owns the copy and releases it with free.
    ASSERT_EQ(mallocR("t", nullptr, nullptr, 0, &out, &len), 0);
    EXPECT_STREQ(out, "(Null)");
    EXPECT_EQ(len, 6u);
    free(out);
    // Text wins in mallocR, bytes in mallocU; bytes may hold zeros.
    ASSERT_EQ(mallocR("t", "text", "by\0tes", 0, &out, &len), 0);
    // The length passed was 0, yet all of "text" is copied: for a text, 0 means up to its
    // terminator.
    EXPECT_STREQ(out, "text");
    free(out);
    ASSERT_EQ(mallocU("t", "by\0tes", "text", 6, &out, &len), 0);
    EXPECT_EQ(std::string(out, 6), std::string("by\0tes", 6));
    // A terminator follows the six bytes and is not part of the length, so the copy can also be
    // read as a C string.
    EXPECT_EQ(out[6], 0);
    free(out);
    // Bytes beginning with '(' are bytes too, copied whole.
    const char paren[] = {'(', 0, 'A', 'B', 'C'};
    // The array has no terminator, so its size is the only bound on the copy.
    ASSERT_EQ(mallocU("t", paren, nullptr, sizeof paren, &out, &len), 0);
    EXPECT_EQ(std::string(out, 5), std::string(paren, 5));
    EXPECT_EQ(len, 5u);
    free(out);
    char buf[16];
    // The result needs directory, slash, name and terminator: 4 + 1 + 8 + 1 = 14 of the 16 bytes.
    // Below, a ten-letter name takes exactly 16 and an eleven-letter one 17, which is refused.
    EXPECT_EQ(ZorISSLComposeDsSpec("/dir", "name.pse", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/dir/name.pse");
    EXPECT_EQ(ZorISSLComposeDsSpec("/directory", "name.pse", buf, sizeof buf), -1);  // never cut
    EXPECT_EQ(ZorISSLComposeDsSpec("/dir", "abcdefghij", buf, 16), 0);              // exactly fits
    EXPECT_EQ(ZorISSLComposeDsSpec("/dir", "abcdefghijk", buf, 16), -1);
    EXPECT_EQ(ZorISSLCopyText(buf, nullptr, 0), 0u);
    EXPECT_STREQ(buf, "");
    char* d = ZorISSLStrDup("abcdef", 3);
    EXPECT_STREQ(d, "abc");
    free(d);
}

// A length as large as the address space is refused: its copy would need
// one byte more than exists (the size wraps to nothing). The failure is an
// error line with the location of the call.
TEST_F(Traced, LengthOfTheWholeAddressSpaceIsRefused) {
    ct_level = 1;
    const char text[] = "abc";
    // A non-null start value that is never dereferenced: only a call that sets the pointer itself
    // can make the null check below pass. The 99 in len does the same for the length.
    char* out = reinterpret_cast<char*>(1);
    size_t len = 99;
    // The text has just four bytes, so the length must be refused before anything is read from it.
    EXPECT_EQ(mallocR("caller", text, nullptr, SIZE_MAX, &out, &len), SSSLERR_OUT_OF_MEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
    out = reinterpret_cast<char*>(1);
    EXPECT_EQ(mallocU("caller", text, nullptr, SIZE_MAX, &out, &len), SSSLERR_OUT_OF_MEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ZorISSLStrDup(text, SIZE_MAX), nullptr);
    // The digits are left open, so neither the printed number nor a shift of lines in the source
    // file breaks the match; the function, caller and file names are fixed.
    static const std::regex line("\\*\\*\\* ERROR => mallocR\\([0-9]+\\) failed during caller\\(\\) "
                                 "\\[ssslxxi\\.cpp  [0-9]{1,5}\\]\n");
    EXPECT_TRUE(std::regex_search(g_out, line)) << g_out;
}

// A text a peer sent, as a trace shows it: nothing can end or fake a line.
TEST(Copies, EscapedPeerText) {
    char buf[64];
    const char raw[] = "a.b\0evil\n*** ERROR => x\\\"\x7f\xc3";
    // sizeof raw - 1 drops the literal's own terminator but keeps the zero byte inside, which
    // strlen would stop at.
    EXPECT_STREQ(ZorISSLEscapeText(raw, sizeof raw - 1, buf, sizeof buf),
                 "a.b\\x00evil\\x0a*** ERROR => x\\x5c\\x22\\x7f\\xc3");
    // "a.b" takes 3 bytes, the escape 4 and the terminator 1, 8 in all. With only 6 the text ends
    // before the escape.
    EXPECT_STREQ(ZorISSLEscapeText(raw, sizeof raw - 1, buf, 6), "a.b");  // a whole \xNN or nothing
    EXPECT_STREQ(ZorISSLEscapeText(nullptr, 5, buf, sizeof buf), "");
}

TEST(Addresses, TextsAndConnectionDescription) {
    // Ten zero bytes and ff ff mark a mapped IPv4 address, shown without brackets. Leading zero
    // groups shrink to "::", but zeros further in are written out, as in 2001:db8:0:0:0:0:0:1.
    const struct {
        unsigned char a[16];
        const char* want;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}, "10.1.2.3"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "[::1]"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 1}, "::192.0.2.1"},
        {{0}, "::0.0.0.0"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "[2001:db8:0:0:0:0:0:1]"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}, "[::1:0:1]"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd}, "[fe80:0:0:0:0:0:0:abcd]"},
    };
    char buf[130];
    for (const auto& c : cases) EXPECT_STREQ(ZorISSLFormatAddr(c.a, buf, sizeof buf), c.want);
    char small[6];
    // Unlike the composed path, an address is cut to fit: five characters and the terminator. A
    // size of 1 leaves room for the terminator alone.
    EXPECT_STREQ(ZorISSLFormatAddr(cases[0].a, small, sizeof small), "10.1.");
    EXPECT_STREQ(ZorISSLFormatAddr(cases[0].a, small, 1), "");

    SSSL_SESSION s{};
    s.magic = SSSL_SESSION_MAGIC;
    s.niHandle = -1;
    // With niHandle -1 and no sockPtr there is no connection to describe, and the result is null
    // instead of a text.
    EXPECT_EQ(ZorISSLDescribeConn(&s, buf, sizeof buf), nullptr);
    s.niHandle = 7;
    s.role = 1;
    memcpy(s.clientAddr, cases[0].a, 16);
    memcpy(s.serverAddr, cases[4].a, 16);
    s.clientPort = 40000;
    s.serverPort = 443;
    ASSERT_NE(ZorISSLDescribeConn(&s, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "  SSL NI-hdl 7: local=10.1.2.3:40000  peer=[2001:db8:0:0:0:0:0:1]:443");
    // The stored client and server addresses stay as they are; the role alone decides which is
    // local. Role 1 is the client side, role 2 the server side.
    s.role = 2;
    ZorISSLDescribeConn(&s, buf, sizeof buf);
    EXPECT_STREQ(buf, "  SSL NI-hdl 7: local=[2001:db8:0:0:0:0:0:1]:443  peer=10.1.2.3:40000");
    char path[] = "/run/x.sock";
    // A socket path takes the place of both addresses, although they are still set.
    s.localSocketPath = path;
    ZorISSLDescribeConn(&s, buf, sizeof buf);
    EXPECT_STREQ(buf, "  SSL NI-hdl 7: unix domain socket=\"/run/x.sock\"");
}

TEST_F(Traced, ExitTraceAndSessionErrorText) {
    SSSL_SESSION s{};
    s.magic = SSSL_SESSION_MAGIC;
    s.niHandle = -1;
    // A record that merely carries the magic is no live session: nothing is
    // recorded in it.
    ZorSSLISessionStartFin(&s, "ZorSSLRead", -58, 0, nullptr);
    EXPECT_EQ(s.lastResult, 0);
    EXPECT_EQ(s.errText, nullptr);
    ASSERT_EQ(ZorISSLSessionRegister(&s), 0);
    EXPECT_TRUE(ZorISSLSessionValid(&s));
    // A detailed text with room receives the failing call's line in front.
    s.errText = strdup("  TargetHostname     = <\"x\">\n");
    s.errTextLen = static_cast<unsigned>(strlen(s.errText));
    s.errTextRoom = 1000;
    ct_level = 1;
    ZorSSLISessionStartFin(&s, "ZorSSLSessionStart", -30, 0, nullptr);
    EXPECT_EQ(s.lastResult, -30);
    EXPECT_STREQ(s.errText, "ZorSSLSessionStart()==SSSLERR_SERVER_CERT_MISMATCH\n  TargetHostname     = <\"x\">\n");
    // Room 0 closes the text, so the next failure replaces it instead of adding to it.
    EXPECT_EQ(s.errTextRoom, 0u);
    // The handle's value differs from run to run, so the line is checked in two parts around it.
    EXPECT_NE(g_out.find("<<- ERROR: ZorSSLSessionStart(sssl_hdl="), std::string::npos) << g_out;
    EXPECT_NE(g_out.find(")==SSSLERR_SERVER_CERT_MISMATCH\n"), std::string::npos);
    // A second failure replaces the text by its own line.
    ZorSSLISessionStartFin(&s, "ZorSSLRead", -58, 0, nullptr);
    EXPECT_STREQ(s.errText, "ZorSSLRead()==SSSLERR_SSL_READ\n");
    // Would-block is never recorded; warnings are not traced at level 1.
    g_out.clear();
    ZorSSLISessionStartFin(&s, "ZorSSLReadNB", -71, 0, nullptr);
    ZorSSLISessionStartFin(&s, "ZorSSLSessionStart", -20, 0, nullptr);
    EXPECT_EQ(g_out, "");
    // The level governs the trace only: the warning printed nothing at level 1 but is still
    // recorded in the session.
    EXPECT_EQ(s.lastResult, -20);
    EXPECT_STREQ(s.errText, "ZorSSLSessionStart()==SSSLERR_NO_CLIENT_CERT\n");
    // Level 2: warnings, the inline argument and described arguments.
    ct_level = 2;
    g_out.clear();
    ZorSSLISessionStartFin(&s, "ZorSSLSessionStart", -20, 0, nullptr);
    EXPECT_NE(g_out.find("<<- WARNING: ZorSSLSessionStart(sssl_hdl="), std::string::npos) << g_out;
    g_out.clear();
    // Each described argument comes as three values: name, text and number. The name given before
    // them selects the one shown inside the parentheses. The cast and the UL suffix matter, as a
    // variable argument list doesn't convert values to the types read from it.
    ZorSSLISessionStartFin(&s, "ZorSSLSetBlockmode", 0, SSSL_ARG_UNSIGNED | SSSL_ARG_IN, "blockmode", "blockmode",
                           static_cast<const char*>(nullptr), 2UL);
    EXPECT_NE(g_out.find(", blockmode=2)==ZOR_O_K\n"), std::string::npos) << g_out;
    g_out.clear();
    // Each argument's descriptor takes 6 bits, the first in the lowest, in the same order as the
    // groups of three values that follow. The signed flag makes the unsigned long passed below
    // print as -5.
    const unsigned desc = (SSSL_ARG_TEXT | SSSL_ARG_IN) | ((SSSL_ARG_SIGNED | SSSL_ARG_OUT) << 6);
    ZorSSLISessionStartFin(nullptr, "ZorSSLGetParam", 0, desc, nullptr, "name", "ssl/x", 0UL, "value",
                           static_cast<const char*>(nullptr), static_cast<unsigned long>(-5L));
    EXPECT_NE(g_out.find("<<- ZorSSLGetParam()==ZOR_O_K\n"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("     in: name = \"ssl/x\"\n"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("    out: value = -5\n"), std::string::npos) << g_out;
    // On failure only the input arguments are shown.
    g_out.clear();
    ZorSSLISessionStartFin(nullptr, "ZorSSLGetParam", -22, desc, nullptr, "name", "ssl/x", 0UL, "value",
                           static_cast<const char*>(nullptr), 0UL);
    EXPECT_NE(g_out.find("name = \"ssl/x\""), std::string::npos);
    EXPECT_EQ(g_out.find("value ="), std::string::npos) << g_out;
    free(s.errText);
    // The registry knows the session by its address, so it must be taken out before this local
    // record goes away. From then on the exit trace leaves the record alone, even though its magic
    // is still set.
    ZorISSLSessionUnregister(&s);
    EXPECT_FALSE(ZorISSLSessionValid(&s));
    s.errText = nullptr;
    ZorSSLISessionStartFin(&s, "ZorSSLRead", -58, 0, nullptr);
    EXPECT_EQ(s.errText, nullptr);
}

TEST_F(Traced, HexDumpAndBase64) {
    ct_level = 2;
    const unsigned char bytes[20] = {'H', 'e', 'l', 'l', 'o', 0, 1, 2, 'w', 'o', 'r', 'l', 'd', '!', 0x7f, 0x80,
                                     'a', 'b', 'c', 'd'};
    ZorISSLHexDump(2, "buf", bytes, sizeof bytes);
    EXPECT_NE(g_out.find("   00000: 48 65 6c 6c 6f 00 01 02  77 6f 72 6c 64 21 7f 80   Hello... world!..\n"),
              std::string::npos)
        << g_out;
    // The last row is padded so that the text column lines up: 12 missing bytes of 3 columns, 1
    // for the middle gap and 3 before the text make 40 spaces.
    EXPECT_NE(g_out.find("   00010: 61 62 63 64" + std::string(40, ' ') + "abcd\n"), std::string::npos) << g_out;
    g_out.clear();
    ZorISSLHexDump(2, "empty", nullptr, 0);
    EXPECT_NE(g_out.find("  empty contains no data {"), std::string::npos);

    char out[16];
    size_t n = 0;
    ASSERT_EQ(ZorISSLBase64Encode("abc", 3, 0, out, &n), 0);
    // The text is taken by its returned length, not as a C string. With the third argument 1 that
    // length includes the newline: 4 characters + 1.
    EXPECT_EQ(std::string(out, n), "YWJj");
    ASSERT_EQ(ZorISSLBase64Encode("ab", 2, 1, out, &n), 0);
    EXPECT_EQ(std::string(out, n), "YWI=\n");
}

TEST_F(Traced, CertificateDumpReadsBackWithOpenssl) {
    char dir[] = "/tmp/ssldump-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    // Every run makes a new key and certificate, so the dump can't be compared with a fixed text.
    // -nodes leaves the key unencrypted, so openssl asks for no pass phrase.
    std::string cmd = "cd " + d + " && OPENSSL_CONF=/dev/null openssl req -x509 -newkey ec -pkeyopt "
                      "ec_paramgen_curve:P-256 -nodes -keyout k.pem -subj /CN=dump -days 2 -outform DER -out c.der "
                      "2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    FILE* f = fopen((d + "/c.der").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string der(4096, '\0');
    der.resize(fread(&der[0], 1, der.size(), f));
    fclose(f);
    ct_level = 2;
    ZorISSLDumpCert(2, "cert", der.data(), der.size());
    size_t b = g_out.find("-----BEGIN CERTIFICATE-----");
    // Must stop the test: the offset is added to a pointer below, and npos would point outside the
    // text.
    ASSERT_NE(b, std::string::npos) << g_out;
    f = fopen((d + "/dump.pem").c_str(), "w");
    fputs(g_out.c_str() + b, f);
    fclose(f);
    // The dump passes if it decodes to the same bytes: cmp runs only when openssl could read the
    // PEM block, and its exit status becomes the result.
    cmd = "cd " + d + " && OPENSSL_CONF=/dev/null openssl x509 -in dump.pem -outform DER -out back.der && cmp -s "
          "back.der c.der";
    EXPECT_EQ(system(cmd.c_str()), 0);
    cmd = "rm -rf " + d;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
