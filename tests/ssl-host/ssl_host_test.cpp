// Target host-name matching of the SSL layer on real certificates read by
// the crypto library, side by side with "openssl x509 -checkhost/-checkip"
// on the same certificates; target parsing, patterns, host lists.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ssslint.h"

namespace {

std::string g_dir;
void* g_lib = nullptr;
SSSL_CERT_FUNCS g_funcs{};

std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
    return out;
}

template <typename T>
T sym(const char* n) {
    return reinterpret_cast<T>(dlvsym(g_lib, n, "ZORCRYPTO_8"));
}

// Certificates: name -> subject CN and subjectAltName (empty: none).
struct CertSpec {
    const char* name;
    const char* cn;
    const char* san;
};
const CertSpec kCerts[] = {
    {"wild", "wild.example.com", "DNS:*.example.com,DNS:www.Example.ORG"},
    {"two", "two", "DNS:*.com"},
    {"infix", "infix", "DNS:f*o.example.net,DNS:*.sub.example.net"},
    {"deep", "deep", "DNS:a.*.example.com"},
    {"ip", "ip", "IP:127.0.0.1,IP:10.1.2.3"},
    {"cnonly", "Host.Example.Test", ""},
    // DNS names that look like addresses, and no address name at all.
    {"ipdns", "127.0.0.1", "DNS:*.0.0.1,DNS:127.0.0.1"},
    // A DNS name with a zero byte after "localhost" (30 len [2] len name).
    {"nul", "nul", "DER:3015821" "36c6f63616c686f7374002e6576696c2e636f6d"},
};

class HostMatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/sslhost-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        std::string pre = "cd " + g_dir + " && export OPENSSL_CONF=/dev/null && ";
        ASSERT_EQ(system((pre + "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem 2>/dev/null")
                             .c_str()),
                  0);
        for (const auto& c : kCerts) {
            std::string cmd = pre + "openssl req -x509 -new -key k.pem -days 30 -subj '/CN=" + c.cn + "' " +
                              (c.san[0] ? std::string("-addext 'subjectAltName=") + c.san + "' " : "") + "-out " +
                              c.name + ".pem && openssl pkcs12 -export -inkey k.pem -in " + c.name +
                              ".pem -passout pass: -out " + c.name + ".pse";
            ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        }
        g_lib = dlopen(ZORCRYPTO_LIB, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(g_lib, nullptr) << dlerror();
        g_funcs.createEntries = sym<zorsecu_create_CertEntryList_t>("zorsecu_create_CertEntryList");
        g_funcs.freeEntries = sym<zorsecu_free_CertEntryList_t>("zorsecu_free_CertEntryList");
        g_funcs.sprintEntries = sym<zorsecu_sprint_CertEntryList_t>("zorsecu_sprint_CertEntryList");
        g_funcs.subjectOf = sym<aux_get_subject_of_Certificate_t>("aux_get_subject_of_Certificate");
        g_funcs.sprintDName = sym<aux_sprint_DName_t>("aux_sprint_DName");
        g_funcs.freeString = sym<aux_free_String_t>("aux_free_String");
        ASSERT_EQ(sym<SSL_API_startup_t>("SSL_API_startup")(), 1);
    }
    static void TearDownTestSuite() {
        if (g_lib) {
            sym<SSL_API_cleanup_t>("SSL_API_cleanup")();
            dlclose(g_lib);
        }
        if (!g_dir.empty()) run("rm -rf " + g_dir);
    }

    // A certificate of the library, held by a server SSL_CTX made from its PSE.
    struct Held {
        ZcrSslCtx* ctx = nullptr;
        ZcrCert* cert = nullptr;
        ~Held() {
            if (ctx) sym<SSL_CTX_free_t>("SSL_CTX_free")(ctx);
        }
    };
    static void load(const std::string& name, Held& h) {
        ASSERT_EQ(sym<SSL_CTX_new_t>("SSL_CTX_new")(&h.ctx, ZCR_SSLV_SERVER, ZCR_SSLT_SERVER, ZCR_SSLOPT_SERVER_DEFAULT,
                                                    nullptr, nullptr),
                  1);
        std::string pse = g_dir + "/" + name + ".pse";
        ASSERT_EQ(sym<SSL_CTX_set_default_pse_by_name_t>("SSL_CTX_set_default_pse_by_name")(h.ctx, pse.c_str()), 1);
        ASSERT_EQ(sym<SSL_CTX_get_default_pse_cert_t>("SSL_CTX_get_default_pse_cert")(h.ctx, &h.cert), 1);
    }
};

// Same answer as openssl on the same certificate.
TEST_F(HostMatch, AgreesWithOpensslCheckhost) {
    struct Case {
        const char* cert;
        const char* host;
    };
    const Case cases[] = {
        {"wild", "www.example.com"},      // wildcard in the left-most label
        {"wild", "WWW.EXAMPLE.COM"},      // case
        {"wild", "example.com"},          // the wildcard needs a label
        {"wild", "a.b.example.com"},      // one label only
        {"wild", "www.example.org"},      // exact, other case in the certificate
        {"wild", "ww.example.org"},
        {"two", "example.com"},           // no wildcard over two labels
        {"two", "com"},
        {"infix", "a.sub.example.net"},
        {"infix", "sub.example.net"},
        {"deep", "a.b.example.com"},      // wildcard not in the left-most label
        {"ip", "127.0.0.1"},
        {"ip", "10.1.2.3"},
        {"ip", "10.1.2.4"},
        {"cnonly", "host.example.test"},  // no alternative names: the common name
        {"cnonly", "other.example.test"},
        {"nul", "localhost"},             // the name goes on after a zero byte
        {"ipdns", "127.0.0.1"},           // an address matches address names only
        {"ipdns", "x.0.0.1"},
        {"wild", "127.0.0.1"},
        {"ip", "ip"},                     // no DNS names: the common name
        {"ip", "localhost"},
    };
    for (const auto& c : cases) {
        Held h;
        load(c.cert, h);
        bool ip = strspn(c.host, "0123456789.") == strlen(c.host);
        std::string out = run("OPENSSL_CONF=/dev/null openssl x509 -noout -in " + g_dir + "/" + c.cert + ".pem " +
                              (ip ? "-checkip " : "-checkhost ") + c.host + " 2>&1");
        bool theirs = out.find(" does match") != std::string::npos;
        ASSERT_TRUE(theirs || out.find("NOT match") != std::string::npos) << out;
        int ours = secussl_MatchServerCert(nullptr, &g_funcs, h.cert, c.host);
        EXPECT_EQ(ours == 0, theirs) << c.cert << " " << c.host << ": openssl says " << out;
        if (!theirs) {
            EXPECT_EQ(ours, SSSLERR_SERVER_CERT_MISMATCH);
        }
    }
}

// Where the layer's own rules go beyond openssl's check.
TEST_F(HostMatch, TargetsWithPortsDotsAndTheCommonNameFallback) {
    const struct {
        const char* cert;
        const char* host;
        int want;
    } cases[] = {
        {"wild", "www.example.com:443", 0},
        {"wild", "www.example.com.", 0},
        {"wild", "wild.example.com", 0},   // through the common name although alternative names exist
        {"ip", "127.0.0.1:8443", 0},
        {"wild", "www..example.com", SSSLERR_BAD_TARGET_NAME},
        {"wild", ".example.com", SSSLERR_BAD_TARGET_NAME},
        {"wild", "a.b.c.d.e.f.g.h.i.j.k", SSSLERR_BAD_TARGET_NAME},
        {"wild", "", SSSLERR_BAD_TARGET_NAME},
        {"wild", "caf\xc3\xa9.example.com", SSSLERR_BAD_TARGET_NAME},
    };
    for (const auto& c : cases) {
        Held h;
        load(c.cert, h);
        EXPECT_EQ(secussl_MatchServerCert(nullptr, &g_funcs, h.cert, c.host), c.want) << c.cert << " " << c.host;
    }
    std::string longName(256, 'a');
    Held h;
    load("wild", h);
    EXPECT_EQ(secussl_MatchServerCert(nullptr, &g_funcs, h.cert, longName.c_str()), SSSLERR_BAD_TARGET_NAME);
}

TEST_F(HostMatch, MismatchLeavesADiagnosticInTheSession) {
    Held h;
    load("wild", h);
    SSSL_SESSION s{};
    s.magic = SSSL_SESSION_MAGIC;
    s.errText = strdup("old text");
    // A client over a socket from 127.0.0.1:40000 to 127.0.0.2:443.
    int sock = 0;
    s.niHandle = -1;
    s.sockPtr = &sock;
    s.role = 1;
    const unsigned char client[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    memcpy(s.clientAddr, client, 16);
    memcpy(s.serverAddr, client, 16);
    s.serverAddr[15] = 2;
    s.clientPort = 40000;
    s.serverPort = 443;
    ASSERT_EQ(secussl_MatchServerCert(&s, &g_funcs, h.cert, "nowhere.example.net"), SSSLERR_SERVER_CERT_MISMATCH);
    ASSERT_NE(s.errText, nullptr);
    std::string t = s.errText;
    EXPECT_NE(t.find("  TargetHostname     = <\"nowhere.example.net\">\n"), std::string::npos) << t;
    EXPECT_NE(t.find("  ServerCert.subject = <CN=wild.example.com>\n"), std::string::npos) << t;
    EXPECT_NE(t.find("  ServerCert.SANs    = DNS=*.example.com, DNS=www.Example.ORG\n"
                     "  SSL SI-sock: local=127.0.0.1:40000  peer=127.0.0.2:443\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(s.errTextLen, t.size());
    EXPECT_EQ(s.errTextRoom, 1536u - t.size());
    free(s.errText);
    // A name with a zero byte is shown whole, the byte escaped.
    Held nul;
    load("nul", nul);
    s.errText = nullptr;
    ASSERT_EQ(secussl_MatchServerCert(&s, &g_funcs, nul.cert, "evil.com"), SSSLERR_SERVER_CERT_MISMATCH);
    ASSERT_NE(s.errText, nullptr);
    t = s.errText;
    EXPECT_NE(t.find("  ServerCert.SANs    = DNS=localhost\\x00.evil.com\n"), std::string::npos) << t;
    free(s.errText);
}

TEST(MatchPattern, Table) {
    const struct {
        const char* target;
        const char* pattern;
        int want;
    } cases[] = {
        {"x.b.c", "*.b.c", 0},
        {"b.c", "*.b.c", -30},
        {"w.x.b.c", "*.b.c", -30},
        {"b.c", "*.c", -30},          // two labels with a wildcard
        {"a.b.c", "a.*.c", -30},      // wildcard in one of the last two labels
        {"a.b.c", "a.b.*", -30},
        {"a.b.c.d", "a.*.c.d", -30},  // only the left-most label may hold the wildcard
        {"foo.b.c", "f*o.b.c", 0},
        {"fo.b.c", "f*o.b.c", 0},     // the wildcard may stand for nothing inside a label
        {"f.b.c", "f*o.b.c", -30},
        {"x_y.b.c", "*_y.b.c", -30},  // underscore with a wildcard: rogue
        {"x_y.b.c", "x_y.b.c", 0},    // underscore without: plain exact comparison
        {"a.b.c", "**.b.c", -30},
        {"a.b.c", "*.b..c", -30},
        {"a.b.c", ".b.c", 0},         // tail match
        {"b.c", ".b.c", -30},
        {"A.B.C", "a.b.c", 0},
        {"a.b.c", "", -30},
    };
    for (const auto& c : cases) {
        SSSL_TARGET_NAME t{};
        t.name = c.target;
        ASSERT_EQ(ZorISSLParseTargetName(&t), 0) << c.target;
        EXPECT_EQ(MatchTargetName(&t, "x=", c.pattern), c.want) << c.target << " ~ " << c.pattern;
        ZorISSLFreeTargetName(&t);
    }
}

TEST(HostList, EntriesWildcardsAndDuplicates) {
    SSSL_HOSTLIST* l = nullptr;
    EXPECT_EQ(ZorISSLHostListMatch("x.b.c", 0, l), 1);
    ASSERT_EQ(ZorISSLHostListAdd(" *.b.c ,\tHost.One, host.one,a**b, ,", &l), 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->count, 2u);
    EXPECT_STREQ(l->entry[1], "host.one");
    EXPECT_EQ(ZorISSLHostListMatch("x.b.c", 0, l), 0);
    EXPECT_EQ(ZorISSLHostListMatch("X.B.C", 0, l), 0);
    EXPECT_EQ(ZorISSLHostListMatch("b.c", 0, l), 1);
    EXPECT_EQ(ZorISSLHostListMatch(".b.c", 0, l), 1);  // the '*' stands for one character or more
    EXPECT_EQ(ZorISSLHostListMatch("HOST.ONE", 0, l), 0);
    EXPECT_EQ(ZorISSLHostListMatch("host.one.x", 8, l), 0);
    EXPECT_EQ(ZorISSLHostListMatch("aXb", 0, l), 1);
    // Growing past 16 entries keeps the earlier ones readable.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "h" + std::to_string(i) + ".example,";
    ASSERT_EQ(ZorISSLHostListAdd(many.c_str(), &l), 0);
    EXPECT_EQ(l->count, 42u);
    EXPECT_EQ(l->capacity % 16, 0u);
    EXPECT_EQ(ZorISSLHostListMatch("x.b.c", 0, l), 0);
    EXPECT_EQ(ZorISSLHostListMatch("h39.example", 0, l), 0);
    ZorISSLFreeHostList(&l);
    EXPECT_EQ(l, nullptr);
}

std::string g_hostTrace;
void hostTrace(const char* buf, size_t len, void*) { g_hostTrace.append(buf, len); }

// The host-list lines are detail lines of level 4: none at level 3.
TEST(HostList, EntryLinesAtLevelFour) {
    DpTrcSetOutputFunc(hostTrace, nullptr);
    const int saved = ct_level;
    for (int level : {3, 4}) {
        g_hostTrace.clear();
        ct_level = level;
        SSSL_HOSTLIST* l = nullptr;
        ASSERT_EQ(ZorISSLHostListAdd("a.example,A.Example,x**y", &l), 0);
        ZorISSLFreeHostList(&l);
        const bool shown = level >= 4;
        EXPECT_EQ(g_hostTrace.find("  new hostlist entry #0 'a.example'\n") != std::string::npos, shown) << g_hostTrace;
        EXPECT_EQ(g_hostTrace.find("  duplicate to hostlist entry #0 'A.Example'\n") != std::string::npos, shown)
            << g_hostTrace;
        EXPECT_EQ(g_hostTrace.find("  BAD entry 'x**y'\n") != std::string::npos, shown) << g_hostTrace;
    }
    ct_level = saved;
    DpTrcSetOutputFunc(nullptr, nullptr);
}

TEST(AppendQuoted, CutsAndRefuses) {
    char buf[32];
    size_t pos = 0;
    buf[0] = 0;
    EXPECT_EQ(secussl_AppendQuoted(buf, SSSL_AQ_QUOTES | SSSL_AQ_ANGLES, sizeof buf, "abcdef", 6, 3, &pos), 1);
    EXPECT_STREQ(buf, "<\"abc...\">");
    EXPECT_EQ(secussl_AppendQuoted(buf, 0, sizeof buf, "0123456789012345678901234", 25, 100, &pos), 0);
    EXPECT_STREQ(buf, "<\"abc...\">");
    EXPECT_EQ(secussl_AppendLine(buf, 1, sizeof buf, "xy", 2, &pos), 1);
    EXPECT_STREQ(buf, "<\"abc...\">xy\n");
}

// No value (a null text) is nothing to append, with any length, maximum
// and decoration: the text so far stays, terminated.
TEST(AppendQuoted, NullTextAppendsNothing) {
    char buf[16];
    size_t pos = 0;
    buf[0] = 0;
    ASSERT_EQ(secussl_AppendLine(buf, 0, sizeof buf, "ab", 2, &pos), 1);
    const int all = SSSL_AQ_NEWLINE | SSSL_AQ_QUOTES | SSSL_AQ_ANGLES;
    for (int flags : {0, all})
        for (size_t len : {(size_t)0, (size_t)5, SIZE_MAX})
            for (size_t max : {(size_t)0, (size_t)3, SIZE_MAX}) {
                EXPECT_EQ(secussl_AppendQuoted(buf, flags, sizeof buf, nullptr, len, max, &pos), 1)
                    << flags << " " << len << " " << max;
                EXPECT_EQ(pos, 2u);
                EXPECT_STREQ(buf, "ab");
            }
    EXPECT_EQ(secussl_AppendLine(buf, 1, sizeof buf, nullptr, 5, &pos), 1);
    EXPECT_STREQ(buf, "ab");
}

// Lengths, maxima and positions at the top of size_t: "did not fit", with
// nothing written past the buffer and the text so far kept.
TEST(AppendQuoted, LengthsAtTheTopOfSizeT) {
    char buf[16];
    size_t pos = 0;
    buf[0] = 0;
    EXPECT_EQ(secussl_AppendLine(buf, 1, 8, "x", SIZE_MAX, &pos), 0);
    EXPECT_EQ(secussl_AppendLine(buf, 0, 8, "x", SIZE_MAX, &pos), 0);
    EXPECT_EQ(secussl_AppendLine(buf, 1, 8, "x", SIZE_MAX - 1, &pos), 0);
    EXPECT_EQ(secussl_AppendLine(buf, 1, SIZE_MAX, "x", SIZE_MAX, &pos), 0);
    EXPECT_EQ(pos, 0u);
    EXPECT_STREQ(buf, "");
    const int all = SSSL_AQ_NEWLINE | SSSL_AQ_QUOTES | SSSL_AQ_ANGLES;
    for (int flags : {0, all}) {
        EXPECT_EQ(secussl_AppendQuoted(buf, flags, 8, "x", SIZE_MAX, SIZE_MAX, &pos), 0) << flags;
        EXPECT_EQ(secussl_AppendQuoted(buf, flags, 8, "x", SIZE_MAX - 2, SIZE_MAX - 4, &pos), 0) << flags;
        EXPECT_EQ(secussl_AppendQuoted(buf, flags, SIZE_MAX, "x", SIZE_MAX, SIZE_MAX, &pos), 0) << flags;
    }
    EXPECT_EQ(pos, 0u);
    EXPECT_STREQ(buf, "");
    // Exactly full, and one byte over, at the end of the buffer.
    EXPECT_EQ(secussl_AppendLine(buf, 1, 8, "abcdef", 6, &pos), 1);
    EXPECT_STREQ(buf, "abcdef\n");
    EXPECT_EQ(secussl_AppendLine(buf, 0, 8, "z", 1, &pos), 0);
    EXPECT_EQ(secussl_AppendLine(buf, 0, 8, "z", SIZE_MAX, &pos), 0);
    EXPECT_EQ(secussl_AppendQuoted(buf, 0, 8, "z", SIZE_MAX, SIZE_MAX, &pos), 0);
    EXPECT_EQ(pos, 7u);
    EXPECT_STREQ(buf, "abcdef\n");
    pos = 0;
    EXPECT_EQ(secussl_AppendQuoted(buf, all, 12, "abcdef", 6, 3, &pos), 1);
    EXPECT_STREQ(buf, "<\"abc...\">\n");
    EXPECT_EQ(pos, 11u);
    pos = 0;
    EXPECT_EQ(secussl_AppendQuoted(buf, all, 11, "abcdef", 6, 3, &pos), 0);
    EXPECT_EQ(pos, 0u);
    EXPECT_STREQ(buf, "");
}

}  // namespace
