// The SSL adapter's own functions over the real crypto library: start-up
// results, SECUDIR, cipher-suite and protocol-version texts, SSL_CTX
// fall-backs, credentials with their fallback PSE, session parameters, TLS
// record headers and the ClientHello's server name (also from a ClientHello
// written by Python), and the socket layer's poll and block-mode failures.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "mallocfail.h"
#include "ssfsup.h"
#include "ssslsecu_int.h"
#include "ssslxx.h"
#include "tlstestlib.h"

namespace {

std::string g_trace;
void capture(const char* buf, size_t len, void*) { g_trace.append(buf, len); }

std::string g_pki;

std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

class Adapter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_pki = tlstest::makePki("secuut");
        ASSERT_FALSE(g_pki.empty());
    }
    static void TearDownTestSuite() { tlstest::removePki(g_pki); }
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        g_trace.clear();
        DpTrcSetOutputFunc(capture, nullptr);
        ct_level = 3;
        sssl_use_profile = 0;
        ASSERT_EQ(ZorISSLCredInit(16), 0);
    }
    void TearDown() override {
        SecuSSL_Done();
        DpTrcSetOutputFunc(nullptr, nullptr);
        ct_level = 0;
    }
    static std::string pki(const char* name) { return g_pki + "/" + name; }
    int init(int flags, const char* srv = nullptr, const char* cli = nullptr, const char* anon = nullptr,
             const char* lib = ZORCRYPTO_LIB) {
        zorssl_init_params p{};
        p.size = sizeof p;
        p.flags = flags;
        p.libName = lib;
        p.srvPse = srv;
        p.cliPse = cli;
        p.anonPse = anon;
        const SECUSSL_FUNCS* f = nullptr;
        int rc = SecuSSL_Init(0, &p, &f);
        EXPECT_EQ(f, rc == 0 ? &SecuSSL_funcs : nullptr);
        return rc;
    }
    bool traced(const char* text) const { return g_trace.find(text) != std::string::npos; }
};

TEST_F(Adapter, StartUpResults) {
    // no such library; a library without the TLS names; no default
    // credential without permission; permission without credentials
    EXPECT_EQ(init(1, nullptr, nullptr, nullptr, "/nonexistent/libnothing.so"), SSSLERR_LIB_NOT_FOUND);
    // an error line of the trace layer: the location stamp ends it
    static const std::regex unable("\\*\\*\\* ERROR => secussl_LoadLibrary\\(\\): Unable to load "
                                   "\"/nonexistent/libnothing\\.so\" \\[ssslsecu\\.cpp [0-9]{1,5}\\]\n");
    EXPECT_TRUE(std::regex_search(g_trace, unable)) << g_trace;
    EXPECT_EQ(init(1, nullptr, nullptr, nullptr, "libc.so.6"), SSSLERR_INCOMPATIBLE_LIB);
    EXPECT_TRUE(traced("Missing function \"SSL_API_startup\"")) << g_trace;
    EXPECT_EQ(secussl_state.lib, DL_NO_HDL);
    EXPECT_EQ(init(0), SSSLERR_ROLE_NOT_AVAIL);
    EXPECT_TRUE(traced("You MUST request SSSL_UF_NO_DEFAULT_CRED")) << g_trace;
    EXPECT_EQ(secussl_state.loaded, 0);
    ASSERT_EQ(init(SSSL_UF_NO_DEFAULT_CRED), 0);
    EXPECT_TRUE(traced("Initialization with _no_ default credentials"));
    EXPECT_EQ(secussl_state.loaded, 1);
    EXPECT_EQ(secussl_state.nonBlocking, 1);
    EXPECT_NE(secussl_state.func[SL_SSL_CTX_new], nullptr);
    EXPECT_EQ(secussl_state.func[68], nullptr);  // slots no row names
    SecuSSL_Done();
    EXPECT_EQ(secussl_state.func[SL_SSL_CTX_new], nullptr);
    EXPECT_EQ(secussl_state.lib, DL_NO_HDL);
}

TEST_F(Adapter, LongSecudirIsCut) {
    std::string dir = "/tmp/" + std::string(295, 'd');
    setenv("SECUDIR", dir.c_str(), 1);
    ASSERT_EQ(init(SSSL_UF_NO_DEFAULT_CRED), 0);
    unsetenv("SECUDIR");
    EXPECT_TRUE(traced("\n*** ERROR: length of SECUDIR (300) exteeds 240 chars, truncating it!\n")) << g_trace;
    EXPECT_FALSE(traced("*** ERROR => *** ERROR")) << g_trace;
    ASSERT_NE(secussl_state.secudir, nullptr);
    EXPECT_EQ(std::string(secussl_state.secudir), dir.substr(0, 240));
    EXPECT_TRUE(traced("=   using SECUDIR="));
    // the PSE directory follows an absolute SECUDIR
    EXPECT_EQ(std::string(secussl_state.pseDir), dir.substr(0, 240));
}

// The GOST plug-in is the start-up check's last step: a check that ends
// early for want of a SECUDIR (a library without version interface and no
// variable) does not look for it.
TEST_F(Adapter, GostPluginOnlyAfterACompleteStartUpCheck) {
    const struct {
        const char* lib;
        bool secudir;
        bool looked;
    } cases[] = {{ZORCRYPTO_REQUIRED_LIB, false, false}, {ZORCRYPTO_REQUIRED_LIB, true, true},
                 {ZORCRYPTO_LIB, true, true}};
    for (const auto& c : cases) {
        if (c.secudir)
            setenv("SECUDIR", "/nonexistent/secudir", 1);
        else
            unsetenv("SECUDIR");
        g_trace.clear();
        zorssl_init_params p{};
        p.size = sizeof p;
        p.flags = SSSL_UF_NO_DEFAULT_CRED;
        p.libName = c.lib;
        p.debugFlags = SSSL_DBGPARM_GOST_PLUGIN;
        p.gostPlugin = "libgost-none.so";
        const SECUSSL_FUNCS* f = nullptr;
        EXPECT_EQ(SecuSSL_Init(0, &p, &f), 0) << g_trace;
        EXPECT_EQ(traced("= ...NO GOST plugin support in this security toolkit!\n"), c.looked)
            << c.lib << " " << c.secudir << g_trace;
        EXPECT_EQ(traced("=   using SECUDIR="), c.looked) << g_trace;
        SecuSSL_Done();
    }
    unsetenv("SECUDIR");
}

TEST_F(Adapter, ProtocolVersionFlagsInCipherTexts) {
    struct {
        const char* text;
        unsigned flags;
        const char* suites;
    } const cases[] = {{"3:HIGH", 3, "HIGH"},      {"HIGH", 0, "HIGH"},         {"  \t1536", 1536, nullptr},
                       {"0:HIGH", 0, "HIGH"},      {"", 0, nullptr},            {"12abc:HIGH", 0, "12abc:HIGH"},
                       {"512:", 512, nullptr},     {"  MEDIUM", 0, "MEDIUM"},
                       // numbers past 32 bits and unknown bits are refused
                       {"99999999999999999999:HIGH", 0, "HIGH"}, {"4294967296:HIGH", 0, "HIGH"},
                       {"4294967295:HIGH", 0, "HIGH"},           {"4:HIGH", 0, "HIGH"},
                       {"2047:HIGH", 0, "HIGH"},                 {"2035:HIGH", 2035, "HIGH"}};
    for (const auto& c : cases) {
        unsigned f = 99;
        g_trace.clear();
        const char* cs = secussl_ParsePvFlags(c.text, &f);
        EXPECT_EQ(f, c.flags) << c.text;
        EXPECT_STREQ(cs, c.suites) << c.text;
        // refused: a leading number that is not zero, yet no flags
        bool refused = c.flags == 0 && c.text[0] >= '1' && c.text[0] <= '9' && strstr(c.text, "abc") == nullptr;
        EXPECT_EQ(traced("*** ERROR => secussl_ParsePvFlags(): protocol-version flags"), refused) << c.text << g_trace;
    }
    // caller's text, then the environment variable (no profile), then the default
    char buf[575];
    char* chosen = nullptr;
    unsigned f = 0;
    ASSERT_EQ(secussl_determine_pvflags_and_cs(nullptr, "X_CS", "512:ECDHE+AESGCM", "ciphersuites", "HIGH", buf,
                                               &chosen, &f), 0);
    EXPECT_STREQ(chosen, "512:ECDHE+AESGCM");
    EXPECT_EQ(f, 512u);
    free(chosen);
    f = 0;
    ASSERT_EQ(secussl_determine_pvflags_and_cs("1024:TLS_AES_128_GCM_SHA256", "X_CS", "512:X", "ciphersuites", "HIGH",
                                               buf, &chosen, &f), 0);
    EXPECT_STREQ(chosen, "1024:TLS_AES_128_GCM_SHA256");
    EXPECT_EQ(f, 1024u);
    free(chosen);
    std::string tooLong(600, 'A');
    f = 0;
    ASSERT_EQ(secussl_determine_pvflags_and_cs(nullptr, "X_CS", tooLong.c_str(), "ciphersuites", "HIGH:MEDIUM", buf,
                                               &chosen, &f), 0);
    EXPECT_STREQ(chosen, "HIGH:MEDIUM");
    free(chosen);
}

TEST_F(Adapter, SslCtxFallbacks) {
    ASSERT_EQ(init(SSSL_UF_NO_DEFAULT_CRED), 0);
    ZcrSslCtx* ctx = nullptr;
    const char* eff = nullptr;
    char fb = 0;
    // all nine named bits: listed in table order without ",..."
    ASSERT_EQ(secussl_Create_SSL_CTX(ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 1, ZCR_SSLOPT_CLIENT_DEFAULT, nullptr, nullptr,
                                     "2035:HIGH", nullptr, &fb, &ctx, &eff), 0);
    char text[400];
    ASSERT_GT(secussl_DescribePvFlags(ctx, "test", "= ", 1, text, sizeof text), 0);
    EXPECT_NE(strstr(text, "pvflags=2035 (TLSv1.3,TLSv1.2,TLSv1.1,TLSv1.0,SSLv3,STRICT,CCec,BEST,BC)"), nullptr)
        << text;
    EXPECT_EQ(strncmp(text, "= Client SSL_CTX", 16), 0) << text;
    FN(SSL_CTX_free)(ctx);
    // refused cipher text: emergency "HIGH"; refused versions: TLS 1.0
    g_trace.clear();
    ASSERT_EQ(secussl_Create_SSL_CTX(ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 1, ZCR_SSLOPT_CLIENT_DEFAULT, nullptr, nullptr,
                                     "64:NOSUCHCIPHER", nullptr, &fb, &ctx, &eff), 0);
    EXPECT_STREQ(eff, "HIGH");
    EXPECT_TRUE(traced("*** ERROR => Warning: Emergency ciphersuites=\"HIGH\"")) << g_trace;
    EXPECT_TRUE(traced("*** ERROR => Warning: Emergency PV-Flags -- Protocol version limited to TLSv1.0!")) << g_trace;
    unsigned long mask = 0;
    ASSERT_EQ(FN(SSL_CTX_get_protocol_version_flags)(ctx, &mask), 1);
    EXPECT_EQ(mask, 128u);
    FN(SSL_CTX_free)(ctx);
    // flags without version bits ask for the best available: taken as they
    // are, no emergency value
    g_trace.clear();
    ASSERT_EQ(secussl_Create_SSL_CTX(ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 1, ZCR_SSLOPT_CLIENT_DEFAULT, nullptr, nullptr,
                                     "3:HIGH", nullptr, &fb, &ctx, &eff), 0);
    ASSERT_EQ(FN(SSL_CTX_get_protocol_version_flags)(ctx, &mask), 1);
    EXPECT_EQ(mask, 3u);
    EXPECT_FALSE(traced("Emergency")) << g_trace;
    FN(SSL_CTX_free)(ctx);
    // a client PSE that is missing falls back to the server's
    std::string missing = pki("nothere.pse");
    ASSERT_EQ(secussl_Create_SSL_CTX(ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 1, ZCR_SSLOPT_CLIENT_DEFAULT, missing.c_str(),
                                     pki("server.pse").c_str(), nullptr, nullptr, &fb, &ctx, &eff), 0);
    EXPECT_EQ(fb, 1);
    EXPECT_TRUE(traced("using PSE \"")) << g_trace;
    FN(SSL_CTX_free)(ctx);
    // without fallback it fails; only the anonymous client runs without PSE
    EXPECT_EQ(secussl_Create_SSL_CTX(ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 1, ZCR_SSLOPT_CLIENT_DEFAULT, missing.c_str(),
                                     nullptr, nullptr, nullptr, &fb, &ctx, &eff), SSSLERR_PSE_ERROR);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_TRUE(traced("File not found")) << g_trace;
    ASSERT_EQ(secussl_Create_SSL_CTX(ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 3, ZCR_SSLOPT_CLIENT_DEFAULT, missing.c_str(),
                                     nullptr, nullptr, nullptr, &fb, &ctx, &eff), 0);
    FN(SSL_CTX_free)(ctx);
    // a corrupt PSE is no missing file: no fallback, no anonymous context
    std::string bad = pki("bad.pse");
    FILE* f = fopen(bad.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not a PKCS#12 file", f);
    fclose(f);
    EXPECT_EQ(secussl_Create_SSL_CTX(ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 3, ZCR_SSLOPT_CLIENT_DEFAULT, bad.c_str(),
                                     pki("client.pse").c_str(), nullptr, nullptr, &fb, &ctx, &eff), SSSLERR_PSE_ERROR);
    EXPECT_TRUE(traced("unable to use")) << g_trace;
}

// Flags the library refuses ("64", SSLv3 alone) leave every default
// SSL_CTX at the emergency value; the refusal is reported once per
// start-up, not once per SSL_CTX.
TEST_F(Adapter, RefusedProtocolFlagsReportedOncePerStartUp) {
    setenv("ZORSSL_CIPHERSUITES", "64:HIGH", 1);
    setenv("ZORSSL_CLIENT_CIPHERSUITES", "64:HIGH", 1);
    auto count = [](const char* text) {
        size_t n = 0;
        for (size_t at = g_trace.find(text); at != std::string::npos; at = g_trace.find(text, at + 1)) ++n;
        return n;
    };
    for (int round = 0; round < 2; ++round) {
        g_trace.clear();
        ASSERT_EQ(init(7, pki("server.pse").c_str(), pki("client.pse").c_str(), pki("anchors.pse").c_str()), 0)
            << g_trace;
        EXPECT_EQ(count("*** ERROR => SSL_CTX_set_protocol_version_flags(64) failed! [ssslsecu.cpp "), 1u) << round << g_trace;
        EXPECT_EQ(count("0x20000507: protocol-version flags refused"), 1u) << round << g_trace;
        EXPECT_EQ(count("Warning: Emergency PV-Flags -- Protocol version limited to TLSv1.0!"), 1u) << round;
        for (CRED_HDL cred : {secussl_state.srvCred, secussl_state.cliCred, secussl_state.anonCred}) {
            ASSERT_NE(cred, nullptr);
            unsigned long mask = 0;
            ASSERT_EQ(FN(SSL_CTX_get_protocol_version_flags)(static_cast<ZcrSslCtx*>(cred->ctx->libCtx), &mask), 1);
            EXPECT_EQ(mask, 128u);
        }
        SecuSSL_Done();
    }
    unsetenv("ZORSSL_CIPHERSUITES");
    unsetenv("ZORSSL_CLIENT_CIPHERSUITES");
}

TEST_F(Adapter, ClientCredentialFallsBackAndReloads) {
    std::string cli = pki("ZORSSLC.pse");
    unlink(cli.c_str());
    ASSERT_EQ(init(3, pki("server.pse").c_str(), cli.c_str()), 0);
    EXPECT_EQ(secussl_state.cliFallback, 1);
    EXPECT_TRUE(traced("*** No SSL-client PSE \"ZORSSLC.pse\" available")) << g_trace;
    const char *active = nullptr, *configured = nullptr, *fallback = nullptr, *dir = nullptr;
    ASSERT_EQ(SecuSSL_GetDefaultCredName(1, &active, &configured, &fallback, &dir), 0);
    EXPECT_EQ(std::string(active), pki("server.pse"));
    EXPECT_EQ(std::string(configured), cli);
    EXPECT_EQ(SecuSSL_GetDefaultCredName(4, &active, nullptr, nullptr, nullptr), SSSLERR_BAD_ROLE);
    // the client PSE appears: a reload by name reports the change
    ASSERT_EQ(system(("cp " + pki("client.pse") + " " + cli).c_str()), 0);
    g_trace.clear();
    int count = 0;
    ASSERT_EQ(SecuSSL_ReloadCred("ZORSSLC", SSSL_RELOAD_UNCONDITIONAL, &count), 0);  // relative: PSE directory
    EXPECT_EQ(count, 0);
    ASSERT_EQ(SecuSSL_ReloadCred(cli.c_str(), SSSL_RELOAD_UNCONDITIONAL, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(traced("Reload NEW for SSL cred")) << g_trace;
    char reloaded = 0;
    ASSERT_EQ(SecuSSL_ReloadCredHdl(secussl_state.cliCred, SSSL_RELOAD_UNCONDITIONAL, nullptr, -1, -1, &reloaded), 0);
    EXPECT_EQ(reloaded, 1);
    EXPECT_TRUE(traced("Reload OK for SSL cred")) << g_trace;
    ASSERT_EQ(SecuSSL_ReloadCred("**ALL**", SSSL_RELOAD_UNCONDITIONAL, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(secussl_state.cliFallback, 0);
    ASSERT_EQ(SecuSSL_GetDefaultCredName(1, &active, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(active), cli);
    // "**DEFAULT**": the default itself, or a separate credential with a cipher text
    CRED_HDL h = nullptr;
    ASSERT_EQ(SecuSSL_CreateCredHdl("**DEFAULT**", 2, nullptr, -1, -1, &h), 0);
    EXPECT_EQ(h, secussl_state.srvCred);
    ASSERT_EQ(SecuSSL_CreateCredHdl("**DEFAULT**", 2, "HIGH", -1, -1, &h), 0);
    EXPECT_NE(h, secussl_state.srvCred);
    EXPECT_EQ(SecuSSL_CreateCredHdl("**DEFAULT**", 3, nullptr, -1, -1, &h), SSSLERR_CRED_NOT_FOUND);
    EXPECT_EQ(SecuSSL_GetCredParam(h, 4, nullptr, nullptr), SSSLERR_UNKNOWN_CRED_PARAM);
    EXPECT_EQ(SecuSSL_SetCredParam(secussl_state.srvCred, 3, 0, "x"), SSSLERR_UNKNOWN_CRED_PARAM);
    ASSERT_EQ(SecuSSL_SetCredParam(secussl_state.srvCred, 4, 0, "h2:x-zor"), 0);
    EXPECT_EQ(secussl_state.srvCred->ctx->alpn.count, 2);
    EXPECT_EQ(SecuSSL_SetCredParam(secussl_state.srvCred, 4, 0, "a\\"), SSSLERR_BAD_ALPN_LIST);
    int before = 0, after = 0;
    EXPECT_EQ(SecuSSL_ServerCacheCleanup(nullptr, 0, &before, &after), 0);
    EXPECT_TRUE(traced("Huh? SecuSSL_ServerCacheCleanup() called with NULL ctx!"));
    EXPECT_EQ(before, -1);
}

TEST_F(Adapter, SessionParameters) {
    ASSERT_EQ(init(4, nullptr, nullptr, pki("anchors.pse").c_str()), 0);
    SSSL_SESSION s{};
    s.magic = SSSL_SESSION_MAGIC;
    s.role = 3;
    s.authType = SSSL_AUTH_ANON_SRVCERT_NO_VERIFY;
    s.niHandle = -1;
    ASSERT_EQ(SecuSSL_SessionInit(&s), 0);
    auto* c = static_cast<SecuSSL_Conn*>(s.adapter);
    struct {
        const char* name;
        int rc;
        const char* stored;
    } const cases[] = {{"MiXed.Example:443", 0, "mixed.example"}, {"1.2.3.4", SSSLERR_BAD_SRVNAME, nullptr},
                       {"a:b:c", SSSLERR_BAD_SRVNAME, nullptr},      {"bad name", SSSLERR_BAD_SRVNAME, nullptr},
                       {"under_score-ok", 0, "under_score-ok"}};
    for (const auto& k : cases) {
        free(c->serverName);
        c->serverName = nullptr;
        EXPECT_EQ(SecuSSL_SetSessionParam(&s, SSSL_SPARAM_TLSEXT_SNI_HOSTNAME, 0, k.name), k.rc) << k.name;
        EXPECT_STREQ(c->serverName, k.stored) << k.name;
    }
    std::string longName(256, 'a');
    EXPECT_EQ(SecuSSL_SetSessionParam(&s, SSSL_SPARAM_TLSEXT_SNI_HOSTNAME, 0, longName.c_str()), SSSLERR_BAD_SRVNAME);
    EXPECT_EQ(SecuSSL_SetSessionParam(&s, 9, 0, "x"), SSSLERR_UNKNOWN_SESSION_PARAM);
    int len = 64;
    char buf[64];
    EXPECT_EQ(SecuSSL_GetSessionParam(&s, SSSL_SPARAM_CHBIND_TLS_UNIQUE, &len, buf), SSSLERR_SESSION_NOT_STARTED);
    len = 64;
    ASSERT_EQ(SecuSSL_GetSessionParam(&s, SSSL_SPARAM_TLSEXT_SNI_HOSTNAME, &len, buf), 0);
    EXPECT_STREQ(buf, "under_score-ok");
    EXPECT_EQ(len, 15);
    len = 15;  // room for the name and its end, but not two more bytes
    EXPECT_EQ(SecuSSL_GetSessionParam(&s, SSSL_SPARAM_TLSEXT_SNI_HOSTNAME, &len, buf), SSSLERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(SecuSSL_SetSessionParam(&s, SSSL_SPARAM_TLSEXT_ALPN_LIST, 0, "h2::x\\x41:"), 0);
    EXPECT_EQ(s.alpn.count, 2);
    EXPECT_STREQ(s.alpn.buffer + 3, "xA");
    // a role-3 session takes only the two anonymous authentication types
    SSSL_SESSION bad{};
    bad.role = 3;
    bad.authType = SSSL_AUTH_USE_CLIENT_CERT;
    EXPECT_EQ(SecuSSL_SessionInit(&bad), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(bad.adapter, nullptr);
    bad.role = 7;
    EXPECT_EQ(SecuSSL_SessionInit(&bad), SSSLERR_BAD_ROLE);
    // a server session without the server's default credential
    bad.role = 2;
    bad.authType = 0;
    EXPECT_EQ(SecuSSL_SessionInit(&bad), SSSLERR_ROLE_NOT_AVAIL);
    EXPECT_EQ(SecuSSL_SessionDone(&s), 0);
    EXPECT_EQ(s.adapter, nullptr);
    ZorISSLFreeAlpnList(&s.alpn);
}

TEST_F(Adapter, RecordHeaders) {
    struct {
        std::vector<unsigned char> h;
        int role;
        int rc;
        int len;
    } const cases[] = {
        {{22, 3, 3, 0x02, 0x00}, 2, 0, 517},
        {{23, 3, 1, 0x4e, 0x20}, 1, 0, 20005},  // oversized, still taken
        {{23, 3, 3, 0x7d, 0x00}, 1, SSSLERR_TLS_RECORD_TOO_LARGE, 0},
        {{24, 3, 3, 0, 5}, 2, SSSLERR_NO_SSL3_REQUEST, 0},
        {{22, 4, 0, 0, 5}, 2, SSSLERR_NO_SSL3_REQUEST, 0},
        {{24, 3, 3, 0, 5}, 1, SSSLERR_NO_SSL_RESPONSE, 0},
        {{'G', 'E', 'T', ' ', '/'}, 2, SSSLERR_HTTP_REQUEST, 0},
        {{'P', 'O', 'S', 'T', ' '}, 2, SSSLERR_HTTP_REQUEST, 0},
        {{'C', 'O', 'N', 'N', 'E'}, 2, SSSLERR_HTTPS_PROXY_REQUEST, 0},
        {{'G', 'E', 'T', ' ', '/'}, 1, SSSLERR_NO_SSL_RESPONSE, 0},
    };
    for (const auto& c : cases) {
        SSSL_SESSION s{};
        s.role = c.role;
        int len = -1;
        unsigned char type = 0;
        EXPECT_EQ(secussl_CheckRecordHeader(&s, c.h.data(), &len, &type), c.rc) << int(c.h[0]) << " " << c.role;
        EXPECT_EQ(len, c.len);
    }
    EXPECT_TRUE(traced("oversized TLS record (len=20005)")) << g_trace;
    EXPECT_TRUE(traced("Peer is no SSL/TLS Client [\"GET /\" 47 45 54 20 2f]")) << g_trace;
}

// A ClientHello record with one server_name entry of the given bytes.
std::vector<unsigned char> clientHello(const std::string& name) {
    std::vector<unsigned char> body = {3, 3};
    body.insert(body.end(), 32, 0x11);  // random
    body.push_back(0);                  // session id
    body.insert(body.end(), {0, 2, 0x13, 0x01, 1, 0});
    std::vector<unsigned char> ext;
    if (!name.empty()) {
        size_t n = name.size();
        std::vector<unsigned char> sn = {static_cast<unsigned char>((n + 3) >> 8), static_cast<unsigned char>(n + 3), 0,
                                         static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        for (char ch : name) sn.push_back(static_cast<unsigned char>(ch));
        ext = {0, 0, static_cast<unsigned char>(sn.size() >> 8), static_cast<unsigned char>(sn.size())};
        ext.insert(ext.end(), sn.begin(), sn.end());
    }
    ext.insert(ext.end(), {0, 0x2b, 0, 3, 2, 3, 4});  // supported_versions after it
    body.push_back(static_cast<unsigned char>(ext.size() >> 8));
    body.push_back(static_cast<unsigned char>(ext.size()));
    body.insert(body.end(), ext.begin(), ext.end());
    std::vector<unsigned char> hs = {1, 0, static_cast<unsigned char>(body.size() >> 8),
                                     static_cast<unsigned char>(body.size())};
    hs.insert(hs.end(), body.begin(), body.end());
    std::vector<unsigned char> rec = {22, 3, 1, static_cast<unsigned char>(hs.size() >> 8),
                                      static_cast<unsigned char>(hs.size())};
    rec.insert(rec.end(), hs.begin(), hs.end());
    return rec;
}

std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> v;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return v;
}

TEST_F(Adapter, ServerNameOfClientHello) {
    ASSERT_EQ(init(SSSL_UF_NO_DEFAULT_CRED), 0);
    SSSL_SESSION s{};
    s.role = 2;
    SecuSSL_Conn c{};
    s.adapter = &c;
    struct {
        std::string name;
        const char* stored;
        const char* trace;
    } const cases[] = {{"Alt.EXAMPLE.com", "alt.example.com", "TLSextSNI=\"alt.example.com\""},
                       // bytes that would cut the line or start a forged one are shown escaped
                       {std::string("good.example\0x\n*** ERROR => forged\"", 35), "good.example",
                        "TLSextSNI=\"good.example\\x00x\\x0a*** error => forged\\x22\"\n"},
                       {std::string(300, 'x'), nullptr, "parsing TLS extensions failed"},
                       {"", nullptr, "TLSexts but no SNI"}};
    for (const auto& k : cases) {
        g_trace.clear();
        c.sniChecked = 0;
        auto rec = clientHello(k.name);
        EXPECT_EQ(secussl_check_TLSextSNI(&s, 22, rec.data(), static_cast<int>(rec.size())), 0);
        EXPECT_EQ(c.sniChecked, 1);
        EXPECT_STREQ(c.serverName, k.stored) << k.name.size();
        EXPECT_TRUE(traced(k.trace)) << g_trace;
        free(c.serverName);
        c.serverName = nullptr;
    }
    // ClientHellos of 41 to 43 bytes end inside the client random or just
    // behind it: no byte past the end is read (ASan builds see it)
    for (int n = 41; n <= 44; ++n) {
        std::vector<unsigned char> shortRec(static_cast<size_t>(n), 0);
        const unsigned char head[] = {22, 3, 1, 0, static_cast<unsigned char>(n - 5), 1, 0, 0,
                                      static_cast<unsigned char>(n - 9), 3, 3};
        memcpy(shortRec.data(), head, sizeof head);
        g_trace.clear();
        EXPECT_EQ(secussl_check_TLSextSNI(&s, 22, shortRec.data(), n), 0);
        EXPECT_EQ(c.serverName, nullptr);
        EXPECT_TRUE(traced("parsing ClientHello failed")) << n << g_trace;
    }
    // a ClientHello written by Python's ssl module
    std::string hex = run("python3 -c \"import ssl\nc=ssl.create_default_context()\ni=ssl.MemoryBIO();o=ssl.MemoryBIO()\n"
                          "s=c.wrap_bio(i,o,server_hostname='time.example.org')\ntry: s.do_handshake()\n"
                          "except ssl.SSLWantReadError: pass\nprint(o.read().hex())\"");
    auto rec = fromHex(hex);
    ASSERT_GT(rec.size(), 100u);
    int len = 0;
    unsigned char type = 0;
    ASSERT_EQ(secussl_CheckRecordHeader(&s, rec.data(), &len, &type), 0);
    ASSERT_EQ(static_cast<size_t>(len), rec.size());
    EXPECT_EQ(secussl_check_TLSextSNI(&s, type, rec.data(), len), 0);
    EXPECT_STREQ(c.serverName, "time.example.org");
    free(c.serverName);
    c.serverName = nullptr;
    // cut short: no name, no failure
    EXPECT_EQ(secussl_check_TLSextSNI(&s, type, rec.data(), len - 1), 0);
    EXPECT_EQ(c.serverName, nullptr);
    EXPECT_TRUE(traced("parsing ClientHello failed"));
}

TEST_F(Adapter, BlockModeSwitchFailureIsReported) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SI_SOCK sock{fds[0], AF_UNIX, SOCK_STREAM, 0};
    SSSL_SESSION s{};
    s.niHandle = -1;
    s.sockPtr = &sock;
    s.blockType = 2;
    secussl_state.nonBlocking = 1;
    EXPECT_EQ(secussl_SetBlockmode(&s), 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(secussl_SetBlockmode(&s), SSSLERR_BAD_SI_SOCK);
    EXPECT_TRUE(traced("switching the connection to blocking mode failed")) << g_trace;
    s.sockPtr = nullptr;
    EXPECT_EQ(secussl_SetBlockmode(&s), SSSLERR_NEED_NI_HDL);
}

TEST_F(Adapter, PollFailureIsNoTimeout) {
    // poll() refuses more descriptors than RLIMIT_NOFILE allows: a real
    // failure, which must not be taken for a time-out.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SI_SOCK sock{fds[0], AF_UNIX, SOCK_STREAM, 0};
        ZorISSLSiSetBlockMode(&sock, 0);
        struct rlimit rl = {0, 0};
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = 0;
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(10);
        int t = 300;
        int code = 0;
        int prc = ZorISSLSiPoll(&sock, SI_POLLIN, nullptr, &t);
        if (prc == SI_ETIMEOUT || prc == SI_OK) code |= 1;
        SSSL_SESSION s{};
        s.sockPtr = &sock;
        s.niHandle = -1;
        char buf[16];
        int got = 0;
        t = 300;
        if (ZorISSLNetRead(&s, buf, sizeof buf, 1, &t, &got) != SSSLERR_SIRECV) code |= 2;
        t = 300;
        if (ZorISSLWaitReadable(&s, &t) != SSSLERR_SIPEEK) code |= 4;
        if (g_trace.find("poll failed") == std::string::npos) code |= 8;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[0]);
    close(fds[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

struct NbSide {
    SSSL_SESSION s{};
    SI_SOCK sock{};
    void setUp(int fd, int role, int auth) {
        s.magic = SSSL_SESSION_MAGIC;
        s.role = role;
        s.authType = auth;
        s.niHandle = -1;
        sock = SI_SOCK{fd, AF_UNIX, SOCK_STREAM, 0};
        s.sockPtr = &sock;
        s.blockType = 0;
        s.timeout = 0;
    }
    bool handshaking() const { return (s.ioState & SSSL_IOS_HANDSHAKE) != 0; }
    int step() {
        int n = 0;
        return (s.ioState & SSSL_IOS_WRITE) ? SecuSSL_WriteNB(&s, nullptr, 0, &n) : SecuSSL_ReadNB(&s, nullptr, 0, &n);
    }
};

// An anonymous client for "localhost" and a server, both non-blocking over
// one socket pair, stepped through their handshake (at most 100 steps).
void handshakePair(NbSide& cli, NbSide& srv, int sv[2]) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    cli.setUp(sv[0], SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_NO_CLIENT_CERT);
    srv.setUp(sv[1], SSSL_ROLE_SERVER, SSSL_AUTH_NO_CLIENT_CERT);
    static char host[] = "localhost";
    cli.s.targetHost = host;
    ASSERT_EQ(SecuSSL_SessionInit(&cli.s), 0);
    ASSERT_EQ(SecuSSL_SessionInit(&srv.s), 0);
    int rc = SecuSSL_SessionStartNB(&cli.s);
    ASSERT_TRUE(rc == 0 || rc == SSSLERR_EWOULDBLOCK) << rc;
    EXPECT_TRUE(cli.handshaking());
    rc = SecuSSL_SessionStartNB(&srv.s);
    ASSERT_TRUE(rc == 0 || rc == SSSLERR_EWOULDBLOCK) << rc;
    for (int steps = 0; steps < 100 && (cli.handshaking() || srv.handshaking()); ++steps) {
        if (cli.handshaking()) {
            rc = cli.step();
            ASSERT_TRUE(rc == 0 || rc == SSSLERR_EWOULDBLOCK) << "client " << rc << " " << g_trace;
        }
        if (srv.handshaking()) {
            rc = srv.step();
            ASSERT_TRUE(rc == 0 || rc == SSSLERR_EWOULDBLOCK) << "server " << rc << " " << g_trace;
        }
    }
    ASSERT_FALSE(cli.handshaking() || srv.handshaking());
}

}  // namespace

// Client and server of the adapter, both non-blocking, over one socket
// pair: the handshake in steps, partial records, a peer that stops reading
// and the session end with unsent bytes.
TEST_F(Adapter, NonBlockingSessionsTalkToEachOther) {
    ASSERT_EQ(init(SSSL_UF_SERVER_CRED | SSSL_UF_ANON_CRED, pki("server.pse").c_str(), nullptr,
                   pki("anchors.pse").c_str()), 0);
    ct_level = 1;
    int sv[2];
    NbSide cli, srv;
    ASSERT_NO_FATAL_FAILURE(handshakePair(cli, srv, sv));
    int rc = 0;
    EXPECT_EQ(SecuSSL_MatchTargetName(&cli.s, nullptr, "localhost"), 0);
    // data in both directions; the server takes it in 5-byte pieces
    const std::string msg = "a message over several reads";
    int n = 0;
    ASSERT_EQ(SecuSSL_WriteNB(&cli.s, msg.data(), static_cast<int>(msg.size()), &n), 0);
    EXPECT_EQ(n, static_cast<int>(msg.size()));
    std::string got;
    srv.s.callFlags = SSSL_NBFL_EXACT_RECORD;
    for (int i = 0; i < 50 && got.size() < msg.size(); ++i) {
        char buf[5];
        int g = 0;
        rc = SecuSSL_ReadNB(&srv.s, buf, sizeof buf, &g);
        ASSERT_TRUE(rc == 0 || rc == SSSLERR_EWOULDBLOCK) << rc;
        got.append(buf, static_cast<size_t>(g));
        if (got.size() < msg.size()) {
            EXPECT_TRUE(srv.s.moreData || srv.s.pendingBytes > 0) << i;
        }
    }
    EXPECT_EQ(got, msg);
    char buf[64];
    EXPECT_EQ(SecuSSL_ReadNB(&srv.s, buf, sizeof buf, &n), SSSLERR_EWOULDBLOCK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(srv.s.ioState, SSSL_IOS_READ);
    EXPECT_EQ(SecuSSL_Read(&srv.s, buf, sizeof buf, 0, &n), SSSLERR_BLOCKMODE_MISMATCH);
    // the server stops reading: the client's writes block, and its end
    // reports the unsent bytes (or waits when the caller accepts that)
    std::string big(4 << 20, 'z');
    rc = SecuSSL_WriteNB(&cli.s, big.data(), static_cast<int>(big.size()), &n);
    EXPECT_EQ(rc, 0);
    EXPECT_LT(n, static_cast<int>(big.size()));
    EXPECT_TRUE(cli.s.ioState & SSSL_IOS_WRITE);
    cli.s.callFlags = SSSL_NBFL_ACCEPT_WOULDBLOCK;
    EXPECT_EQ(SecuSSL_SessionDone(&cli.s), SSSLERR_EWOULDBLOCK);
    EXPECT_NE(cli.s.adapter, nullptr);  // kept for the next call
    cli.s.callFlags = 0;
    EXPECT_EQ(SecuSSL_SessionDone(&cli.s), SSSLERR_UNSENT_DATA);
    EXPECT_EQ(cli.s.adapter, nullptr);
    EXPECT_EQ(SecuSSL_SessionDone(&srv.s), 0);
    close(sv[0]);
    close(sv[1]);
}

namespace {

SSL_get_peer_certificates_t g_realPeerCerts = nullptr;
// The library's own call, made so that it fails with an argument error.
int peerCertsFailing(ZcrSsl* ssl, ZcrCerts**) { return g_realPeerCerts(ssl, nullptr); }

}  // namespace

// A complete handshake whose peer certificates cannot be fetched (an error
// other than "no peer certificate") is an unknown behaviour (-9), not a
// missing server certificate (-21).
TEST_F(Adapter, FailedPeerCertificateFetchAfterCompleteHandshake) {
    ASSERT_EQ(init(SSSL_UF_SERVER_CRED | SSSL_UF_ANON_CRED, pki("server.pse").c_str(), nullptr,
                   pki("anchors.pse").c_str()), 0);
    ct_level = 1;
    int sv[2];
    NbSide cli, srv;
    ASSERT_NO_FATAL_FAILURE(handshakePair(cli, srv, sv));
    g_realPeerCerts = reinterpret_cast<SSL_get_peer_certificates_t>(secussl_state.func[SL_SSL_get_peer_certificates]);
    secussl_state.func[SL_SSL_get_peer_certificates] = reinterpret_cast<void*>(peerCertsFailing);
    g_trace.clear();
    EXPECT_EQ(SSLSessionStart("test", "SSL_connect", SSSLERR_SSL_CONNECT, &cli.s, 1), SSSLERR_UNKNOWN_BEHAVIOUR);
    EXPECT_TRUE(traced("SSL_get_peer_certificates")) << g_trace;
    EXPECT_FALSE(traced("Required server certificate not present")) << g_trace;
    secussl_state.func[SL_SSL_get_peer_certificates] = reinterpret_cast<void*>(g_realPeerCerts);
    EXPECT_EQ(SSLSessionStart("test", "SSL_connect", SSSLERR_SSL_CONNECT, &cli.s, 1), 0) << g_trace;
    EXPECT_EQ(SecuSSL_SessionDone(&cli.s), 0);
    EXPECT_EQ(SecuSSL_SessionDone(&srv.s), 0);
    close(sv[0]);
    close(sv[1]);
}

namespace {

e_Certificate_t g_realEncode = nullptr;
int g_encodeCalls = 0, g_encodeFailAt = 0;
// The library's encoding, failing at the g_encodeFailAt-th call.
ZcrOctetString* encodeFailing(ZcrCert* cert) {
    return ++g_encodeCalls == g_encodeFailAt ? nullptr : g_realEncode(cert);
}
int cipherSuiteFailing(ZcrSsl*, ZcrCipherSuite*) { return 0; }

}  // namespace

// The peer's chain copied for the caller: a failure on the way (the last
// chain certificate cannot be encoded, or the cipher suite cannot be read
// after the whole chain was copied) leaves nothing to the caller and no
// copy behind (LeakSanitizer under ASan); the next call gets the chain.
TEST_F(Adapter, PeerChainCopiesNotLostOnFailurePartWay) {
    ASSERT_EQ(init(SSSL_UF_SERVER_CRED | SSSL_UF_ANON_CRED, pki("midchain.pse").c_str(), nullptr,
                   pki("anchors.pse").c_str()), 0);
    ct_level = 1;
    int sv[2];
    NbSide cli, srv;
    ASSERT_NO_FATAL_FAILURE(handshakePair(cli, srv, sv));
    SecuSSL_Cert chain[5];
    int count = -1, idLen = 0, bits = 0;
    unsigned char root = 0, id[4];
    auto freeChain = [&]() {
        for (SecuSSL_Cert& c : chain) free(c.data);
    };
    ASSERT_EQ(SecuSSL_GetPeerInfo2(&cli.s, 5, chain, &count, &root, id, &idLen, &bits, 0), 0);
    ASSERT_GE(count, 1) << "the server sends its intermediate";
    const int whole = count;
    freeChain();

    g_realEncode = reinterpret_cast<e_Certificate_t>(secussl_state.func[SL_e_Certificate]);
    void* realSuite = secussl_state.func[SL_SSL_get_cipher_suite_used];
    for (int failure = 0; failure < 2; ++failure) {
        SCOPED_TRACE(failure == 0 ? "last certificate not encoded" : "cipher suite not read");
        if (failure == 0) {
            g_encodeCalls = 0;
            g_encodeFailAt = whole;  // the last one, after the others were copied
            secussl_state.func[SL_e_Certificate] = reinterpret_cast<void*>(encodeFailing);
        } else {
            secussl_state.func[SL_SSL_get_cipher_suite_used] = reinterpret_cast<void*>(cipherSuiteFailing);
        }
        count = -1;
        EXPECT_EQ(SecuSSL_GetPeerInfo2(&cli.s, 5, chain, &count, &root, id, &idLen, &bits, 0),
                  SSSLERR_PEER_INFO_FAILED);
        secussl_state.func[SL_e_Certificate] = reinterpret_cast<void*>(g_realEncode);
        secussl_state.func[SL_SSL_get_cipher_suite_used] = realSuite;
        if (failure == 0) {
            EXPECT_EQ(g_encodeCalls, whole);
        }
        EXPECT_EQ(count, 0);
        EXPECT_EQ(root, 0);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(chain[i].data, nullptr) << i;
            EXPECT_EQ(chain[i].length, 0u) << i;
        }
        freeChain();
    }
    ASSERT_EQ(SecuSSL_GetPeerInfo2(&cli.s, 5, chain, &count, &root, id, &idLen, &bits, 0), 0);
    EXPECT_EQ(count, whole);
    EXPECT_NE(chain[whole - 1].data, nullptr);
    freeChain();
    EXPECT_EQ(SecuSSL_SessionDone(&cli.s), 0);
    EXPECT_EQ(SecuSSL_SessionDone(&srv.s), 0);
    close(sv[0]);
    close(sv[1]);
}

// A server session with a credential bundle picks the credential by the
// server name of the ClientHello; an unknown name gets the
// unrecognized_name alert and -76.
TEST_F(Adapter, ServerChoosesCredentialByServerName) {
    ASSERT_EQ(init(SSSL_UF_ANON_CRED | SSSL_UF_NO_DEFAULT_CRED, nullptr, nullptr, pki("anchors.pse").c_str()), 0);
    CRED_HDL alt = nullptr;
    ASSERT_EQ(SecuSSL_CreateCredHdl(pki("alt.pse").c_str(), 2, nullptr, -1, -1, &alt), 0);
    CRED_BUNDLE* bundle = nullptr;
    int match = -1;
    long secs = 0;
    ASSERT_EQ(ZorISSLAddCredHdlToCredBundle(alt, "alt.example", &bundle, &match, &secs), 0);
    EXPECT_EQ(match, 1);
    struct {
        const char* sni;
        int serverRc;
    } const cases[] = {{"ALT.example", 0}, {"nothere.example", SSSLERR_SRVNAME_NOTSERVICED}};
    for (const auto& k : cases) {
        g_trace.clear();
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        NbSide cli, srv;
        cli.setUp(sv[0], SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_ANON_SRVCERT_NO_VERIFY);
        srv.setUp(sv[1], SSSL_ROLE_SERVER, SSSL_AUTH_NO_CLIENT_CERT);
        ASSERT_EQ(SecuSSL_SessionInit(&cli.s), 0);
        ASSERT_EQ(SecuSSL_SessionInit(&srv.s), 0);  // no default server credential: state 1
        EXPECT_EQ(srv.s.state, 1);
        srv.s.credBundle = bundle;
        ASSERT_EQ(SecuSSL_SetSessionParam(&cli.s, SSSL_SPARAM_TLSEXT_SNI_HOSTNAME, 0, k.sni), 0);
        int crc = SecuSSL_SessionStartNB(&cli.s);
        int src = SecuSSL_SessionStartNB(&srv.s);
        for (int i = 0; i < 100 && (crc == 0 || crc == SSSLERR_EWOULDBLOCK) && (src == 0 || src == SSSLERR_EWOULDBLOCK) &&
                        (cli.handshaking() || srv.handshaking());
             ++i) {
            if (cli.handshaking()) crc = cli.step();
            if (srv.handshaking()) src = srv.step();
        }
        EXPECT_EQ(src, k.serverRc) << k.sni << g_trace;
        if (k.serverRc == 0) {
            EXPECT_EQ(crc, 0);
            char* subject = nullptr;
            ASSERT_EQ(SecuSSL_GetPeerInfo(&cli.s, nullptr, &subject, nullptr, nullptr, nullptr, nullptr, 0), 0);
            EXPECT_STREQ(subject, "CN=alt.example, O=ZORMUV Test");
            free(subject);
            EXPECT_TRUE(traced("Matching cred_hdl=")) << g_trace;
        } else {
            // the client reads the alert
            for (int i = 0; i < 10 && (crc == 0 || crc == SSSLERR_EWOULDBLOCK); ++i) crc = cli.step();
            EXPECT_NE(crc, 0);
            EXPECT_TRUE(traced("no ?! cred_hdl configured for TLSextSNI=\"nothere.example\"")) << g_trace;
        }
        srv.s.credBundle = nullptr;
        SecuSSL_SessionDone(&cli.s);
        SecuSSL_SessionDone(&srv.s);
        free(cli.s.errText);
        free(srv.s.errText);
        close(sv[0]);
        close(sv[1]);
    }
    ZorISSLReleaseCredBundle(&bundle, 1);
}

// The anonymous client's PSE handed over in memory: its trust anchors check
// the server's certificate.
TEST_F(Adapter, AnonymousClientWithMemoryPse) {
    std::string image = run("cat " + pki("anchors.pse"));
    ASSERT_GT(image.size(), 100u);
    zorssl_init_params p{};
    p.size = sizeof p;
    p.flags = SSSL_UF_SERVER_CRED | SSSL_UF_ANON_CRED;
    p.libName = ZORCRYPTO_LIB;
    std::string srvPse = pki("server.pse");
    p.srvPse = srvPse.c_str();
    p.memPseData = reinterpret_cast<const unsigned char*>(image.data());
    p.memPseLen = static_cast<unsigned>(image.size());
    const SECUSSL_FUNCS* f = nullptr;
    ASSERT_EQ(SecuSSL_Init(0, &p, &f), 0) << g_trace;
    ASSERT_NE(secussl_state.anonPseName, nullptr);
    EXPECT_EQ(strncmp(secussl_state.anonPseName, ZOR_MEMPSE_PREFIX, strlen(ZOR_MEMPSE_PREFIX)), 0);
    EXPECT_EQ(secussl_state.anonFallback, 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    NbSide cli, srv;
    cli.setUp(sv[0], SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_NO_CLIENT_CERT);  // verifies the server
    srv.setUp(sv[1], SSSL_ROLE_SERVER, SSSL_AUTH_NO_CLIENT_CERT);
    ASSERT_EQ(SecuSSL_SessionInit(&cli.s), 0);
    ASSERT_EQ(SecuSSL_SessionInit(&srv.s), 0);
    int crc = SecuSSL_SessionStartNB(&cli.s);
    int src = SecuSSL_SessionStartNB(&srv.s);
    for (int i = 0; i < 100 && (crc == 0 || crc == SSSLERR_EWOULDBLOCK) && (src == 0 || src == SSSLERR_EWOULDBLOCK) &&
                    (cli.handshaking() || srv.handshaking());
         ++i) {
        if (cli.handshaking()) crc = cli.step();
        if (srv.handshaking()) src = srv.step();
    }
    EXPECT_EQ(crc, 0) << g_trace;
    EXPECT_EQ(src, 0);
    EXPECT_EQ(cli.s.ioState & SSSL_IOS_HANDSHAKE, 0);
    SecuSSL_SessionDone(&cli.s);
    SecuSSL_SessionDone(&srv.s);
    close(sv[0]);
    close(sv[1]);
    SecuSSL_Done();
    EXPECT_EQ(secussl_state.memPse, nullptr);
}

// The start-up the https time-stamp client makes: profile use, a 120-byte
// record with the anonymous-client flag and "./ZORSSL.pse", which does not
// exist in the working directory.
TEST_F(Adapter, TimeStampClientStartUp) {
    char tmpl[] = "/tmp/secucwd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    unsetenv("SECUDIR");
    sssl_use_profile = 1;
    zorssl_init_params p{};
    static_assert(sizeof p == 120, "the record the time-stamp client fills");
    p.size = 120;
    p.flags = SSSL_UF_ANON_CRED;
    p.anonPse = "./ZORSSL.pse";
    p.libName = ZORCRYPTO_LIB;
    const SECUSSL_FUNCS* f = nullptr;
    int rc = SecuSSL_Init(1, &p, &f);
    sssl_use_profile = 0;
    EXPECT_EQ(chdir(old), 0);
    rmdir(tmpl);
    ASSERT_EQ(rc, 0) << g_trace;
    EXPECT_EQ(f, &SecuSSL_funcs);
    EXPECT_NE(secussl_state.anonCred, nullptr);
    EXPECT_EQ(secussl_state.srvCred, nullptr);
    EXPECT_STREQ(secussl_state.anonPseName, "./ZORSSL.pse");
    EXPECT_TRUE(traced("anonymous client context without PSE")) << g_trace;
    EXPECT_STREQ(secussl_state.srvCipherSuites, "HIGH:PFS:MEDIUM:+e3DES");
    EXPECT_STREQ(secussl_state.cliCipherSuites, "HIGH:MEDIUM:+e3DES");
}

// Credentials chosen for a session by PSE name.
TEST_F(Adapter, SessionCredentialByName) {
    std::string srvPse = pki("server.pse"), cliPse = pki("client.pse"), anonPse = pki("anchors.pse");
    ASSERT_EQ(init(7, srvPse.c_str(), cliPse.c_str(), anonPse.c_str()), 0);
    SSSL_SESSION c{};
    c.magic = SSSL_SESSION_MAGIC;
    c.role = 1;
    c.authType = SSSL_AUTH_USE_CLIENT_CERT;
    c.niHandle = -1;
    ASSERT_EQ(SecuSSL_SessionInit(&c), 0);
    auto* conn = static_cast<SecuSSL_Conn*>(c.adapter);
    int auth = -1;
    ASSERT_EQ(SecuSSL_SetSessionCred(&c, cliPse.c_str(), &auth), 0);
    EXPECT_EQ(auth, SSSL_AUTH_USE_CLIENT_CERT);
    EXPECT_EQ(c.sessionCred, secussl_state.cliCred);
    EXPECT_EQ(conn->ctx, secussl_state.cliCred->ctx);
    // the anonymous PSE turns the authentication anonymous
    ASSERT_EQ(SecuSSL_SetSessionCred(&c, anonPse.c_str(), &auth), 0);
    EXPECT_EQ(auth, SSSL_AUTH_NO_CLIENT_CERT);
    EXPECT_EQ(conn->ctx, secussl_state.anonCred->ctx);
    EXPECT_TRUE(traced("request for anonymous credentials")) << g_trace;
    // any other PSE: a credential of its own from the cache
    ASSERT_EQ(SecuSSL_SetSessionCred(&c, pki("alt.pse").c_str(), &auth), 0);
    EXPECT_EQ(std::string(conn->pseName), pki("alt.pse"));
    EXPECT_EQ(ZorISSLCredCount(1), 3);
    unsigned long refs = conn->ctx->refCount;
    EXPECT_GE(refs, 1u);
    // a server session takes only the default server PSE
    SSSL_SESSION s{};
    s.magic = SSSL_SESSION_MAGIC;
    s.role = 2;
    s.niHandle = -1;
    ASSERT_EQ(SecuSSL_SessionInit(&s), 0);
    EXPECT_EQ(SecuSSL_SetSessionCred(&s, pki("alt.pse").c_str(), &auth), SSSLERR_NOT_IMPLEMENTED_SERVER);
    EXPECT_EQ(SecuSSL_SetSessionCred(&s, srvPse.c_str(), &auth), 0);
    EXPECT_EQ(SecuSSL_SetSessionCredHdl(&s, reinterpret_cast<CRED_HDL>(&s)), SSSLERR_BAD_CRED_HDL);
    EXPECT_EQ(SecuSSL_SessionDone(&s), 0);
    // once the library's SSL object exists the credential is fixed
    SSSL_SESSION started = c;
    conn->ssl = reinterpret_cast<ZcrSsl*>(&started);
    EXPECT_EQ(SecuSSL_SetSessionCred(&c, cliPse.c_str(), &auth), SSSLERR_SESSION_ALREADY_STARTED);
    EXPECT_EQ(SecuSSL_SetSessionCredHdl(&c, secussl_state.cliCred), SSSLERR_SESSION_ALREADY_STARTED);
    conn->ssl = nullptr;
    EXPECT_EQ(SecuSSL_SessionDone(&c), 0);
}

namespace {

// A reload that happens only on change sees new trust anchors (a client
// PSE without own certificate) and a new CA list (a server PSE with the
// same key and certificate).
TEST_F(Adapter, ReloadIfChangedSeesAnchorsAndCaList) {
    std::string trust = pki("trust.pse"), srv = pki("srvca.pse");
    std::string cmd = "cd " + g_pki + " && export OPENSSL_CONF=/dev/null && cp anchors.pse trust.pse && " +
                      "openssl pkcs12 -export -inkey server.key -in server.pem -certfile tlsroot.pem -passout pass: " +
                      "-out srvca.pse && openssl pkcs12 -export -inkey server.key -in server.pem -certfile " +
                      "otherroot.pem -passout pass: -out srvca2.pse";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_EQ(init(3, srv.c_str(), trust.c_str()), 0);
    int count = -1;
    ASSERT_EQ(SecuSSL_ReloadCred(trust.c_str(), SSSL_RELOAD_IFCHANGED, &count), 0);
    EXPECT_EQ(count, 0);
    SSSL_CTX_ENTRY* before = secussl_state.cliCred->ctx;
    ASSERT_EQ(system(("cp " + pki("other.pse") + " " + trust).c_str()), 0);
    ASSERT_EQ(SecuSSL_ReloadCred(trust.c_str(), SSSL_RELOAD_IFCHANGED, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_NE(secussl_state.cliCred->ctx, before);
    ASSERT_EQ(SecuSSL_ReloadCred(trust.c_str(), SSSL_RELOAD_IFCHANGED, &count), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(SecuSSL_ReloadCred(srv.c_str(), SSSL_RELOAD_IFCHANGED, &count), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(system(("cp " + pki("srvca2.pse") + " " + srv).c_str()), 0);
    ASSERT_EQ(SecuSSL_ReloadCred(srv.c_str(), SSSL_RELOAD_IFCHANGED, &count), 0);
    EXPECT_EQ(count, 1);
}

}  // namespace

namespace {

// A crypto library without any of the optional names: the start-up takes
// it and the optional slots stay empty, also where a library beneath it
// has a function of the same name.
TEST_F(Adapter, StartUpWithoutOptionalNames) {
    ASSERT_EQ(init(SSSL_UF_SERVER_CRED | SSSL_UF_ANON_CRED, pki("server.pse").c_str(), nullptr,
                   pki("anchors.pse").c_str(), ZORCRYPTO_REQUIRED_LIB),
              0)
        << g_trace;
    EXPECT_EQ(secussl_state.loaded, 1);
    EXPECT_NE(secussl_state.func[SL_SSL_CTX_new], nullptr);
    for (int slot : {SL_SSL_ctrl, SL_SSL_CTX_get_default_pse_cert, SL_SSL_CTX_set_protocol_version_flags,
                     SL_SSL_get_cipher_suite_used_id, SL_zorcr_init, SL_zorcr_get_version, SL_zor_create_memory_PSE,
                     SL_Daradurozuru_SetTraceLevel})
        EXPECT_EQ(secussl_state.func[slot], nullptr) << slot;
    EXPECT_EQ(secussl_state.version, nullptr);
    EXPECT_TRUE(traced("\"SSL_ctrl\" found only in \"")) << g_trace;
    // without the version record the library does not say it can work
    // non-blocking: such sessions are refused, blocking ones run (peer test)
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    NbSide cli;
    cli.setUp(sv[0], SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_NO_CLIENT_CERT);
    ASSERT_EQ(SecuSSL_SessionInit(&cli.s), 0);
    EXPECT_EQ(SecuSSL_SessionStartNB(&cli.s), SSSLERR_LIB_WITHOUT_NONBLOCK);
    EXPECT_EQ(SecuSSL_SessionDone(&cli.s), 0);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocation failures: each allocation of a representative call fails in
// turn (tests/mallocfail.h, below OpenSSL and operator new). The call
// answers the no-memory code or succeeds, throws nothing, leaves what the
// caller held as it was, and leaks nothing (the sanitizer builds check).

namespace {

// Counts the allocations of call, then runs it again with each of them
// failing in turn (at most `most` rounds, spread evenly) and hands the
// answer to check with the round's number. The call runs armed and must not
// use gtest; check runs unarmed.
template <typename Call, typename Check>
void failEachAllocation(long most, Call call, Check check) {
    mallocfail::arm(0);
    int rc = call();
    long n = mallocfail::seen();
    mallocfail::disarm();
    check(rc, 0L);
    ASSERT_GT(n, 0) << "the call allocates nothing";
    long step = n > most ? (n + most - 1) / most : 1;
    for (long i = 1; i <= n; i += step) {
        mallocfail::arm(i);
        rc = call();
        mallocfail::disarm();
        check(rc, i);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

std::string alpnBytes(const SSSL_ALPN_LIST& l) {
    return l.buffer ? std::string(l.buffer, static_cast<size_t>(l.length)) : std::string();
}

}  // namespace

// The ALPN list of a session: replaced only when the new one is complete.
TEST(AllocFailure, SessionAlpnListKeptOnFailure) {
    if (!mallocfail::active) GTEST_SKIP() << "no allocation failures under this sanitizer";
    zorssl_init_params p{};
    p.size = sizeof p;
    p.flags = SSSL_UF_NO_DEFAULT_CRED;
    p.libName = ZORCRYPTO_LIB;
    sssl_use_profile = 0;
    ASSERT_EQ(ZorSSLInit(0, &p, nullptr), 0);
    SSSL_HDL h = nullptr;
    ASSERT_EQ(ZorSSLSessionInit(&h, SSSL_ROLE_CLIENT, SSSL_AUTH_NO_CLIENT_CERT), 0);
    const std::string two("h2\0http/1.1\0", 12);
    auto reset = [&] {
        ASSERT_EQ(ZorSSLSetSessionParam(h, SSSL_SPARAM_TLSEXT_ALPN_LIST, 0, "h2:http/1.1"), 0);
        ASSERT_EQ(alpnBytes(h->alpn), two);
    };
    reset();
    failEachAllocation(
        400, [&] { return ZorSSLSetSessionParam(h, SSSL_SPARAM_TLSEXT_ALPN_LIST, 0, "spdy/3"); },
        [&](int rc, long i) {
            ASSERT_TRUE(rc == 0 || rc == SSSLERR_OUT_OF_MEMORY) << rc << " round " << i;
            if (rc == 0) {
                EXPECT_EQ(alpnBytes(h->alpn), std::string("spdy/3\0", 7)) << i;
                EXPECT_EQ(h->alpn.count, 1);
                reset();
            } else {
                EXPECT_EQ(alpnBytes(h->alpn), two) << "round " << i;
                EXPECT_EQ(h->alpn.count, 2);
            }
        });
    EXPECT_EQ(ZorSSLSessionDone(&h), 0);
    ZorSSLDone();
}

// Settings, file names, host lists and the client cache.
TEST(AllocFailure, SettingsHostListAndCache) {
    if (!mallocfail::active) GTEST_SKIP() << "no allocation failures under this sanitizer";
    sssl_use_profile = 0;
    SSSL_ALPN_LIST list{};
    ASSERT_EQ(ZorISSLParseAlpnList("a:b", &list), 0);
    failEachAllocation(
        50, [&] { return ZorISSLParseAlpnList("x\\x41:yy", &list); },
        [&](int rc, long i) {
            ASSERT_TRUE(rc == 0 || rc == SSSLERR_OUT_OF_MEMORY) << rc;
            EXPECT_EQ(alpnBytes(list), rc == 0 ? std::string("xA\0yy\0", 6) : std::string("a\0b\0", 4)) << i;
            if (rc == 0) {
                ASSERT_EQ(ZorISSLParseAlpnList("a:b", &list), 0);
            }
        });
    ZorISSLFreeAlpnList(&list);

    char *copy = nullptr, *copy2 = nullptr;
    failEachAllocation(
        100, [&] { return ZorISSLComposeFilename("name.pse", nullptr, "def.pse", "/some/dir", &copy, &copy2); },
        [&](int rc, long i) {
            ASSERT_TRUE(rc == 0 || rc == SSSLERR_OUT_OF_MEMORY) << rc << " round " << i;
            if (rc == 0) {
                EXPECT_STREQ(copy, "/some/dir/name.pse");
                EXPECT_STREQ(copy2, "/some/dir/name.pse");
            } else {
                EXPECT_EQ(copy, nullptr);
                EXPECT_EQ(copy2, nullptr);
            }
            free(copy);
            free(copy2);
            copy = copy2 = nullptr;
        });

    // A host list grows by all of a text or not at all; a list made by the
    // call goes again when it fails.
    SSSL_HOSTLIST* hosts = nullptr;
    ASSERT_EQ(ZorISSLHostListAdd("one.example,*.two.example", &hosts), 0);
    std::string many;
    for (int i = 0; i < 20; ++i) many += "h" + std::to_string(i) + ".example, ";
    failEachAllocation(
        100, [&] { return ZorISSLHostListAdd(many.c_str(), &hosts); },
        [&](int rc, long i) {
            ASSERT_TRUE(rc == 0 || rc == SSSLERR_OUT_OF_MEMORY) << rc;
            ASSERT_NE(hosts, nullptr);
            EXPECT_EQ(hosts->count, rc == 0 ? 22u : 2u) << i;
            EXPECT_EQ(ZorISSLHostListMatch("x.two.example", 0, hosts), 0) << i;
            EXPECT_EQ(ZorISSLHostListMatch("h19.example", 0, hosts), rc == 0 ? 0 : 1) << i;
            if (rc == 0) {
                ZorISSLFreeHostList(&hosts);
                ASSERT_EQ(ZorISSLHostListAdd("one.example,*.two.example", &hosts), 0);
            }
        });
    ZorISSLFreeHostList(&hosts);
    failEachAllocation(
        50, [&] { return ZorISSLHostListAdd("a.example", &hosts); },
        [&](int rc, long) {
            ASSERT_TRUE(rc == 0 || rc == SSSLERR_OUT_OF_MEMORY) << rc;
            EXPECT_EQ(hosts != nullptr, rc == 0);
            ZorISSLFreeHostList(&hosts);
        });

    // The client cache: an insertion that fails stores nothing.
    ZorISSLClientCacheInit(4);
    SSSL_CACHE_ENTRY* e = nullptr;
    failEachAllocation(
        50, [&] { return ZorISSLAddToCache("Host.Example", 12, "host.example", nullptr, 3, nullptr, nullptr, &e); },
        [&](int rc, long i) {
            ASSERT_TRUE(rc == 0 || rc == SSSLERR_OUT_OF_MEMORY) << rc;
            EXPECT_EQ(ZorISSLClientCacheCount(), rc == 0 ? 1 : 0) << i;
            EXPECT_EQ(e != nullptr, rc == 0);
            ZorISSLReleaseCacheEntry(&e);
            ZorISSLClientCacheReset();
        });
    ZorISSLClientCacheInit(0);
}

// The signer/recipient texts.
TEST(AllocFailure, SignerTexts) {
    if (!mallocfail::active) GTEST_SKIP() << "no allocation failures under this sanitizer";
    SsfSigRcpSsfInfo a{}, b{};
    std::string id(300, 'i');
    a.sigRcpId = reinterpret_cast<SsfOctet*>(id.data());
    a.sigRcpIdLen = static_cast<unsigned int>(id.size());
    a.result = 28;
    b.profile = reinterpret_cast<SsfOctet*>(const_cast<char*>("signer.pse"));
    b.profileLen = 10;
    SsfSigRcpSsfInfoList second{nullptr, &b}, first{&second, &a};
    char* const untouched = reinterpret_cast<char*>(&a);
    char* t = untouched;
    unsigned int n = 0;
    auto check = [&](int rc, long i) {
        ASSERT_TRUE(rc == 0 || rc == SSF_AUX_NOMEMORY) << rc << " round " << i;
        if (rc == 0) {
            EXPECT_EQ(strlen(t), n);
            free(t);
        } else {
            EXPECT_EQ(t, untouched) << i;
        }
        t = untouched;
    };
    failEachAllocation(100, [&] { return SsfSupSigRcpListText(&first, &t, &n); }, check);
    failEachAllocation(100, [&] { return SsfSupSigRcpInfoText(&a, &t, &n); }, check);
}

// The detailed error text of a session: replaced whole or kept.
TEST_F(Adapter, AllocFailureDetailedErrorText) {
    if (!mallocfail::active) GTEST_SKIP() << "no allocation failures under this sanitizer";
    ASSERT_EQ(init(SSSL_UF_NO_DEFAULT_CRED), 0);
    ct_level = 1;
    SSSL_SESSION s{};
    s.niHandle = -1;
    static char host[] = "target.example";
    s.targetHost = host;
    auto fill = [&] {
        free(s.errText);
        s.errText = strdup("old text");
        s.errTextLen = 8;
    };
    fill();
    failEachAllocation(
        200,
        [&] {
            {
                // a library failure with its error stack (made with memory)
                mallocfail::Paused failure;
                FN(aux_free_error)();
                ZcrSslCtx* ctx = nullptr;
                FN(SSL_CTX_new)(&ctx, ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 0, "/nonexistent/none.pse", nullptr);
                if (ctx) {
                    FN(SSL_CTX_set_default_pse_by_name)(ctx, "/nonexistent/none.pse");
                    FN(SSL_CTX_free)(ctx);
                }
            }
            secussl_ErrTrace_detail(&s, "SSL_connect");
            return 0;
        },
        [&](int, long i) {
            ASSERT_NE(s.errText, nullptr);
            std::string t = s.errText;
            EXPECT_TRUE(t == "old text" || t.find("Target Hostname=\"target.example\"") != std::string::npos)
                << i << ": " << t;
            EXPECT_EQ(s.errTextLen, t.size());
            fill();
        });
    free(s.errText);
}

// A TLS handshake of an adapter client and server over a socket pair.
TEST_F(Adapter, AllocFailureHandshake) {
    if (!mallocfail::active) GTEST_SKIP() << "no allocation failures under this sanitizer";
    // The server's session cache is OpenSSL's own, and its insertion does
    // not survive a failed allocation (SSL_CTX_add_session then drops the
    // reference of the session it keeps listed): off for these rounds.
    const int cacheSize = sssl_server_cache_size;
    sssl_server_cache_size = 0;
    struct Restore {
        int size;
        ~Restore() { sssl_server_cache_size = size; }
    } restore{cacheSize};
    ASSERT_EQ(init(SSSL_UF_SERVER_CRED | SSSL_UF_ANON_CRED, pki("server.pse").c_str(), nullptr,
                   pki("anchors.pse").c_str()), 0);
    ct_level = 1;
    struct Result {
        int rc[8];
        int steps;
        bool done;
    } r{};
    NbSide cli, srv;
    int sv[2] = {-1, -1};
    auto handshake = [&] {
        r = Result{};
        cli = NbSide{};
        srv = NbSide{};
        {
            mallocfail::Paused setup;
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
        }
        cli.setUp(sv[0], SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_NO_CLIENT_CERT);
        srv.setUp(sv[1], SSSL_ROLE_SERVER, SSSL_AUTH_NO_CLIENT_CERT);
        static char host[] = "localhost";
        cli.s.targetHost = host;
        r.rc[0] = SecuSSL_SessionInit(&cli.s);
        r.rc[1] = SecuSSL_SessionInit(&srv.s);
        if (r.rc[0] == 0) r.rc[2] = SecuSSL_SessionStartNB(&cli.s);
        if (r.rc[1] == 0) r.rc[3] = SecuSSL_SessionStartNB(&srv.s);
        auto going = [](int rc) { return rc == 0 || rc == SSSLERR_EWOULDBLOCK; };
        bool ok = going(r.rc[0]) && going(r.rc[1]) && going(r.rc[2]) && going(r.rc[3]);
        for (; ok && r.steps < 100 && (cli.handshaking() || srv.handshaking()); ++r.steps) {
            if (cli.handshaking()) ok = going(r.rc[4] = cli.step());
            if (ok && srv.handshaking()) ok = going(r.rc[5] = srv.step());
        }
        r.done = ok && !cli.handshaking() && !srv.handshaking();
        {
            // (the end runs with memory: everything the round made goes)
            mallocfail::Paused end;
            r.rc[6] = SecuSSL_SessionDone(&cli.s);
            r.rc[7] = SecuSSL_SessionDone(&srv.s);
            // (the error texts belong to the session records, freed by their owner)
            free(cli.s.errText);
            free(srv.s.errText);
            close(sv[0]);
            close(sv[1]);
        }
        return r.done ? 0 : 1;
    };
    long failed = 0;
    failEachAllocation(250, handshake, [&](int rc, long i) {
        ASSERT_NE(rc, -1);
        if (i == 0) {
            ASSERT_TRUE(r.done) << "the handshake without failures";
            ASSERT_EQ(r.rc[6], 0);
        }
        // No hang: a handshake that did not finish was ended by an answer.
        EXPECT_LT(r.steps, 100) << "round " << i;
        for (int k = 0; k < 6; ++k)
            EXPECT_TRUE(r.rc[k] <= 0 && r.rc[k] != SSSLERR_INTERNAL_BUG && r.rc[k] != SSSLERR_UNKNOWN_BEHAVIOUR)
                << "round " << i << " answer #" << k << " " << r.rc[k];
        EXPECT_EQ(cli.s.adapter, nullptr) << i;
        EXPECT_EQ(srv.s.adapter, nullptr) << i;
        failed += rc != 0;
    });
    EXPECT_GT(failed, 0);
}

// A credential made through the public call with each allocation failing in
// turn: the only answers are success (with a handle) and no memory (without
// one). A PSE that is read with too little memory is neither a wrong
// password nor a PSE error, and a library context that could not be made
// for want of memory is memory, not a refused context.
TEST_F(Adapter, AllocFailureCreateCredHdl) {
    if (!mallocfail::active) GTEST_SKIP() << "no allocation failures under this sanitizer";
    struct Case {
        const char* pse;
        SSSL_ROLE_T role;
    } const cases[] = {
        {"client.pse", SSSL_ROLE_CLIENT},
        {"server.pse", SSSL_ROLE_SERVER},
        {"anchors.pse", SSSL_ROLE_ANON_CLIENT},
    };
    ct_level = 1;
    for (const Case& c : cases) {
        const std::string pse = pki(c.pse);
        CRED_HDL h = nullptr;
        bool up = false;
        // Each round starts from a layer with an empty table, so that a
        // credential made in one round does not fill it for the next.
        auto start = [&] {
            mallocfail::Paused setup;
            zorssl_init_params p{};
            p.size = sizeof p;
            p.flags = SSSL_UF_NO_DEFAULT_CRED;
            p.libName = ZORCRYPTO_LIB;
            up = ZorSSLInit(0, &p, nullptr) == 0;
        };
        std::map<int, std::vector<long>> wrong;  // answer -> rounds
        // (every allocation with more rounds: each one starts the layer)
        failEachAllocation(
            800,
            [&] {
                start();
                if (!up) return SSSLERR_INIT_FIRST;
                return ZorSSLCreateCredHdl(pse.c_str(), c.role, -1, -1, nullptr, &h);
            },
            [&](int rc, long i) {
                ASSERT_TRUE(up) << c.pse << " round " << i << ": the layer could not be started";
                if (i == 0) {
                    EXPECT_EQ(rc, 0) << c.pse << ": without failures";
                }
                EXPECT_EQ(h != nullptr, rc == 0) << c.pse << " round " << i;
                if (rc != 0 && rc != SSSLERR_OUT_OF_MEMORY) wrong[rc].push_back(i);
                g_trace.clear();
                h = nullptr;
                ZorSSLDone();
                up = false;
            });
        std::string summary;
        for (const auto& [rc, rounds] : wrong) {
            summary += "\n  " + std::to_string(rc) + " (" + ZorSSLErrorName(rc) + ") at " +
                       std::to_string(rounds.size()) + " rounds, first:";
            for (size_t k = 0; k < rounds.size() && k < 8; ++k) summary += " " + std::to_string(rounds[k]);
        }
        EXPECT_TRUE(wrong.empty()) << c.pse << ": answers other than success and no memory:" << summary;
    }
}

namespace {

// A client context without a PSE, freed again: 0, or the layer's answer.
int makeContext() {
    ZcrSslCtx* ctx = nullptr;
    const int rc = secussl_Create_SSL_CTX(ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 1, ZCR_SSLOPT_CLIENT_DEFAULT, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, &ctx, nullptr);
    if (rc == 0 && ctx == nullptr) return SSSLERR_INTERNAL_BUG;
    if (ctx != nullptr) FN(SSL_CTX_free)(ctx);
    return rc;
}

// Each allocation of a context failing in turn, until a round that did not
// reach its failure (no round without a failure first: the first context
// of a process is tried too): memory or success only (rounds, answer ->
// rounds otherwise), and how many were memory.
long contextRounds(std::map<int, std::vector<long>>& wrong) {
    long memory = 0;
    for (long i = 1; i <= 100000; ++i) {
        mallocfail::arm(i);
        const int rc = makeContext();
        const bool hit = mallocfail::disarm();
        if (rc == SSSLERR_OUT_OF_MEMORY) ++memory;
        else if (rc != 0) wrong[rc].push_back(i);
        g_trace.clear();
        if (!hit) break;
    }
    return memory;
}

std::string roundsText(const std::map<int, std::vector<long>>& wrong) {
    std::string summary;
    for (const auto& [rc, rounds] : wrong) {
        summary += "\n  " + std::to_string(rc) + " (" + ZorSSLErrorName(rc) + ") at " + std::to_string(rounds.size()) +
                   " rounds, first:";
        for (size_t k = 0; k < rounds.size() && k < 8; ++k) summary += " " + std::to_string(rounds[k]);
    }
    return summary;
}

}  // namespace

// A second build of the crypto library loaded after the first one (here the
// build without the optional names) sets OpenSSL's allocation functions
// again: a failed allocation under the first one's calls must still be
// known as memory there, not as OpenSSL's own error (SSL_CTX_new answered
// SSSLERR_SSLCTX_NEW with "malloc failure" in its queue).
TEST_F(Adapter, AllocFailureAfterASecondCryptoLibrary) {
    if (!mallocfail::active) GTEST_SKIP() << "no allocation failures under this sanitizer";
    // In this order; a library once loaded stays (each is linked so).
    for (const char* lib : {ZORCRYPTO_LIB, ZORCRYPTO_REQUIRED_LIB}) {
        zorssl_init_params p{};
        p.size = sizeof p;
        p.flags = SSSL_UF_NO_DEFAULT_CRED;
        p.libName = lib;
        ASSERT_EQ(ZorSSLInit(0, &p, nullptr), 0) << lib << g_trace;
        ZorSSLDone();
    }
    ASSERT_EQ(init(SSSL_UF_NO_DEFAULT_CRED), 0) << g_trace;
    // The process's first context is made whole (what OpenSSL starts once
    // on first use is tested in a process of its own, below).
    ASSERT_EQ(makeContext(), 0) << g_trace;
    ct_level = 1;
    std::map<int, std::vector<long>> wrong;
    const long memory = contextRounds(wrong);
    EXPECT_TRUE(wrong.empty()) << "answers other than success and no memory:" << roundsText(wrong);
    EXPECT_GT(memory, 0) << "no round failed for memory: the rounds test nothing";
}

// ---------------------------------------------------------------------------
// What OpenSSL starts once a process, on first use, is tried in a process
// of its own: FreshProcess.OnceOnlyStarts runs this program again for each
// case, with the case's name in ZOR_FRESH_PROCESS (and the parent's PKI in
// ZOR_FRESH_PKI), and there runs only that case.

namespace {

class FreshProcess : public Adapter {
protected:
    static void SetUpTestSuite() {
        const char* dir = getenv("ZOR_FRESH_PKI");
        if (getenv("ZOR_FRESH_PROCESS") != nullptr && dir != nullptr)
            g_pki = dir;  // the parent's, which removes it
        else
            Adapter::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        if (getenv("ZOR_FRESH_PROCESS") == nullptr) Adapter::TearDownTestSuite();
    }
    static int start() {
        mallocfail::Paused setup;
        return startArmed();
    }
    static int startArmed() {
        zorssl_init_params p{};
        p.size = sizeof p;
        p.flags = SSSL_UF_NO_DEFAULT_CRED;
        p.libName = ZORCRYPTO_LIB;
        return ZorSSLInit(0, &p, nullptr);
    }
    // The cases, each run in a process of its own.
    static void FirstContextUnderFailingAllocations();
    static void TlsStartUnderExhaustedMemory();
    static void ContextOfALibraryNotStarted();
};

// The first context of the process, each of its allocations failing in
// turn: memory or success, and every later context is made. OpenSSL makes
// the index every context's verification needs with the first context and
// keeps it when it could not be allocated: every later context failed with
// -54 ("x509 verification setup problems").
void FreshProcess::FirstContextUnderFailingAllocations() {
    ASSERT_EQ(start(), 0) << g_trace;
    ct_level = 1;
    std::map<int, std::vector<long>> wrong;
    EXPECT_GT(contextRounds(wrong), 0);
    EXPECT_TRUE(wrong.empty()) << "answers other than success and no memory:" << roundsText(wrong);
    EXPECT_EQ(makeContext(), 0) << g_trace;
}

// The crypto library's TLS start, the first of the process, with memory
// exhausted from its first allocation on: it answers memory. OpenSSL does
// not make again what it starts once and could not: a later start of the
// layer answers memory too (it was -3, the library's start failed, with
// nothing to say why), or succeeds and then makes contexts (they failed
// with -54, "x509 verification setup problems").
void FreshProcess::TlsStartUnderExhaustedMemory() {
    void* lib = tlstest::openCryptoLib();
    ASSERT_NE(lib, nullptr) << dlerror();
    auto startup = ZCR_FN(lib, SSL_API_startup);
    auto lastError = ZCR_FN(lib, th_last_error);
    ASSERT_NE(startup, nullptr);
    ASSERT_NE(lastError, nullptr);
    mallocfail::armFrom(1);
    const int rc = startup();
    const unsigned long why = lastError();
    ASSERT_TRUE(mallocfail::disarm());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(why, ZCR_SSLE_NO_MEMORY);
    ct_level = 1;
    for (int k = 0; k < 2; ++k) {
        const int again = start();
        if (again == 0) {
            EXPECT_EQ(makeContext(), 0) << g_trace;
        } else {
            EXPECT_EQ(again, SSSLERR_OUT_OF_MEMORY) << g_trace;
            EXPECT_NE(g_trace.find("SSL_API_startup() failed"), std::string::npos) << g_trace;
        }
        ZorSSLDone();
        g_trace.clear();
    }
    dlclose(lib);
}

// The crypto library's TLS calls before its TLS part was started answer
// "not started": the layer says it was not initialised (-6), not that the
// context could not be made. Here the context comes from a second copy of
// the library, never started in this process.
void FreshProcess::ContextOfALibraryNotStarted() {
    void* other = dlopen(ZORCRYPTO_REQUIRED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(other, nullptr) << dlerror();
    ASSERT_EQ(start(), 0) << g_trace;
    const int slots[] = {SL_SSL_CTX_new, SL_SSL_CTX_free, SL_SSL_API_get_last_error, SL_aux_sprint_error,
                         SL_th_last_error, SL_th_get_last_error_text, SL_aux_free, SL_aux_free_error};
    const char* names[] = {"SSL_CTX_new", "SSL_CTX_free", "SSL_API_get_last_error", "aux_sprint_error",
                           "th_last_error", "th_get_last_error_text", "aux_free", "aux_free_error"};
    void* kept[std::size(slots)];
    for (size_t k = 0; k < std::size(slots); ++k) {
        kept[k] = secussl_state.func[slots[k]];
        secussl_state.func[slots[k]] = tlstest::cryptoFn<void*>(other, names[k]);
        ASSERT_NE(secussl_state.func[slots[k]], nullptr) << names[k];
    }
    ct_level = 1;
    CRED_HDL h = nullptr;
    const int rc = ZorSSLCreateCredHdl(pki("client.pse").c_str(), SSSL_ROLE_CLIENT, -1, -1, nullptr, &h);
    for (size_t k = 0; k < std::size(slots); ++k) secussl_state.func[slots[k]] = kept[k];
    EXPECT_EQ(rc, SSSLERR_INIT_FIRST) << g_trace;
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(g_trace.find("SSL_API_startup first"), std::string::npos) << g_trace;
    // the layer's own library goes on
    EXPECT_EQ(makeContext(), 0) << g_trace;
}

}  // namespace

// Runs each case in a new process of this program (or, in such a process,
// the case it was started for).
TEST_F(FreshProcess, OnceOnlyStarts) {
    if (!mallocfail::active) GTEST_SKIP() << "no allocation failures under this sanitizer";
    const struct {
        const char* name;
        void (*run)();
    } cases[] = {{"FirstContextUnderFailingAllocations", FirstContextUnderFailingAllocations},
                 {"TlsStartUnderExhaustedMemory", TlsStartUnderExhaustedMemory},
                 {"ContextOfALibraryNotStarted", ContextOfALibraryNotStarted}};
    if (const char* which = getenv("ZOR_FRESH_PROCESS")) {
        for (const auto& c : cases)
            if (strcmp(c.name, which) == 0) {
                c.run();
                return;
            }
        FAIL() << "no case " << which;
    }
    char self[PATH_MAX];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    self[len] = 0;
    for (const auto& c : cases) {
        const std::string cmd = std::string("ZOR_FRESH_PROCESS=") + c.name + " ZOR_FRESH_PKI='" + g_pki + "' '" +
                                self + "' --gtest_filter=FreshProcess.OnceOnlyStarts 2>&1";
        std::string out;
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        const int st = pclose(f);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.name << "\n" << out;
        EXPECT_NE(out.find("[       OK ] FreshProcess.OnceOnlyStarts"), std::string::npos) << c.name << "\n" << out;
    }
}
