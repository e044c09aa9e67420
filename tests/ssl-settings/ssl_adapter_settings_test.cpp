// Settings the SSL adapter reads at start-up from the parameter store and
// the environment: cipher-suite texts (profile against environment, the
// variable written for children), the SNI switch and exclusion list, the
// default block mode. The store is filled once per process, so every case
// runs in a child of its own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "settings_child.h"
#include "ssslsecu_int.h"

namespace {

using Result = std::map<std::string, std::string>;

// Fills the store with the pairs and the environment with env (name,
// value) in a child, reads the adapter's settings and reports key=value
// lines and the trace back.
Result readInChild(const std::vector<ZorParamPair>& given, const std::vector<std::pair<const char*, const char*>>& env) {
    std::string got = settings_child::run(given, [&env] {
        for (const char* n : {"ZORSSL_CIPHERSUITES", "ZORSSL_CLIENT_CIPHERSUITES", "ZORSSL_CLIENT_SNI_ENABLED",
                              "ZORSSL_CLIENT_SNI_BLACKLIST"})
            unsetenv(n);
        for (const auto& e : env) {
            if (e.second) setenv(e.first, e.second, 1);
        }
        sssl_use_profile = 1;
        int rc = secussl_ReadZorProfile("ssl", 0, nullptr);
        const SecuSSL_State& S = secussl_state;
        std::string r = "rc=" + std::to_string(rc) + "\n";
        r += "srv.cs=" + std::string(S.srvCipherSuites ? S.srvCipherSuites : "(null)") + "\n";
        r += "cli.cs=" + std::string(S.cliCipherSuites ? S.cliCipherSuites : "(null)") + "\n";
        r += "srv.pv=" + std::to_string(S.srvPvFlags) + "\ncli.pv=" + std::to_string(S.cliPvFlags) + "\n";
        const char* e = getenv("ZORSSL_CIPHERSUITES");
        r += "env.cs=" + std::string(e ? e : "(unset)") + "\n";
        e = getenv("ZORSSL_CLIENT_CIPHERSUITES");
        r += "env.clics=" + std::string(e ? e : "(unset)") + "\n";
        r += "sni=" + std::to_string(S.sniAuto) + "\n";
        std::string list;
        for (size_t i = 0; S.sniExclude && i < S.sniExclude->count; ++i)
            list += std::string(i ? "," : "") + S.sniExclude->entry[i];
        r += "exclude=" + list + "\n";
        r += "blockmode=" + std::to_string(sssl_default_blockmode) + "\n";
        r += "trace=";
        for (char c : settings_child::traced()) r += c == '\n' ? '|' : c;
        return r + "\n";
    });
    Result res;
    size_t at = 0;
    while (at < got.size()) {
        size_t nl = got.find('\n', at);
        if (nl == std::string::npos) nl = got.size();
        std::string line = got.substr(at, nl - at);
        size_t eq = line.find('=');
        if (eq != std::string::npos) res[line.substr(0, eq)] = line.substr(eq + 1);
        at = nl + 1;
    }
    return res;
}

bool traced(const Result& r, const std::string& text) { return r.at("trace").find(text) != std::string::npos; }

TEST(AdapterSettings, CipherSuitesFromProfileAndEnvironment) {
    // Neither: the defaults, no variable made.
    Result r = readInChild({}, {});
    EXPECT_EQ(r["srv.cs"], "HIGH:PFS:MEDIUM:+e3DES");
    EXPECT_EQ(r["cli.cs"], "HIGH:MEDIUM:+e3DES");
    EXPECT_EQ(r["env.cs"], "(unset)");
    // The variable alone wins over the built-in default.
    r = readInChild({}, {{"ZORSSL_CIPHERSUITES", "512:ECDHE+AESGCM"}, {"ZORSSL_CLIENT_CIPHERSUITES", "3:HIGH"}});
    EXPECT_EQ(r["srv.cs"], "512:ECDHE+AESGCM");
    EXPECT_EQ(r["srv.pv"], "512");
    EXPECT_EQ(r["cli.cs"], "3:HIGH");
    EXPECT_EQ(r["cli.pv"], "3");
    EXPECT_TRUE(traced(r, "=   Envvar ZORSSL_CIPHERSUITES=512:ECDHE+AESGCM|")) << r["trace"];
    // Both set: the profile wins and the variable stays as it was.
    r = readInChild({{"ssl/ciphersuites", "1024:TLS_AES_256_GCM_SHA384"}}, {{"ZORSSL_CIPHERSUITES", "512:HIGH"}});
    EXPECT_EQ(r["srv.cs"], "1024:TLS_AES_256_GCM_SHA384");
    EXPECT_EQ(r["env.cs"], "512:HIGH");
    EXPECT_FALSE(traced(r, "creating Envvar")) << r["trace"];
    // Profile alone: the variable is made for children, with the whole value.
    std::string longList;
    while (longList.size() < 301) longList += (longList.empty() ? "" : ":") + std::string("ECDHE-ECDSA-AES256-GCM-SHA384");
    r = readInChild({{"ssl/ciphersuites", longList.c_str()}}, {});
    EXPECT_EQ(r["srv.cs"], longList);
    EXPECT_EQ(r["env.cs"], longList);
    EXPECT_TRUE(traced(r, "=   creating Envvar ZORSSL_CIPHERSUITES=" + longList + "|")) << r["trace"];
    // A value longer than 511 characters: no variable at all.
    std::string tooLong = longList;
    while (tooLong.size() <= 511) tooLong += ":" + longList;
    r = readInChild({{"ssl/ciphersuites", tooLong.c_str()}}, {});
    EXPECT_EQ(r["env.cs"], "(unset)");
    // Refused protocol-version numbers: no flags, a line saying so.
    r = readInChild({}, {{"ZORSSL_CIPHERSUITES", "99999999999999999999:HIGH"}});
    EXPECT_EQ(r["srv.pv"], "0");
    EXPECT_TRUE(traced(r, "protocol-version flags \"99999999999999999999\" too large -- ignored")) << r["trace"];
}

TEST(AdapterSettings, SniSwitchAndExclusionList) {
    // Off unless asked for.
    Result r = readInChild({}, {});
    EXPECT_EQ(r["sni"], "0");
    // The variable switches it on and brings its exclusion list; what is
    // no host name pattern is named and left out.
    r = readInChild({}, {{"ZORSSL_CLIENT_SNI_ENABLED", "yes"},
                         {"ZORSSL_CLIENT_SNI_BLACKLIST", " old.example , *.legacy.test,bad host,a**b, x;y ,ok"}});
    EXPECT_EQ(r["sni"], "1");
    EXPECT_EQ(r["exclude"], "old.example,*.legacy.test,ok");
    for (const char* bad : {"bad host", "a**b", "x;y"})
        EXPECT_TRUE(traced(r, std::string("*** WARNING => Envvar ZORSSL_CLIENT_SNI_BLACKLIST: malformed host entry \"") +
                                  bad + "\" ignored"))
            << bad << r["trace"];
    // A list longer than 1,024 characters keeps only whole entries.
    std::string many;
    for (int i = 0; many.size() < 1100; ++i) many += (i ? "," : "") + std::string("host") + std::to_string(i) + ".example";
    r = readInChild({}, {{"ZORSSL_CLIENT_SNI_ENABLED", "1"}, {"ZORSSL_CLIENT_SNI_BLACKLIST", many.c_str()}});
    std::string kept = r["exclude"];
    EXPECT_LE(kept.size(), 1024u);
    EXPECT_EQ(many.compare(0, kept.size() + 1, kept + ","), 0) << kept;
    EXPECT_TRUE(traced(r, "*** WARNING => Envvar ZORSSL_CLIENT_SNI_BLACKLIST longer than 1024 characters -- ignored "
                          "from \"host")) << r["trace"];
    // Switched off by the variable.
    r = readInChild({}, {{"ZORSSL_CLIENT_SNI_ENABLED", "no"}, {"ZORSSL_CLIENT_SNI_BLACKLIST", "a.example"}});
    EXPECT_EQ(r["sni"], "0");
    EXPECT_EQ(r["exclude"], "a.example");
    // The profile wins; the variable's list is then not read.
    r = readInChild({{"ssl/client_sni_enabled", "FALSE"}, {"ssl/client_sni_blacklist", "p.example"}},
                    {{"ZORSSL_CLIENT_SNI_ENABLED", "1"}, {"ZORSSL_CLIENT_SNI_BLACKLIST", "e.example"}});
    EXPECT_EQ(r["sni"], "0");
    EXPECT_EQ(r["exclude"], "p.example");
    EXPECT_TRUE(traced(r, "=   (profile overrides Envvar ZORSSL_CLIENT_SNI_ENABLED=1)")) << r["trace"];
    EXPECT_TRUE(traced(r, "=   *NO* Automagic sending of TLSextSNI as client")) << r["trace"];
    r = readInChild({{"ssl/client_sni_enabled", "TRUE"}}, {});
    EXPECT_EQ(r["sni"], "1");
}

TEST(AdapterSettings, NewBlockMode) {
    const struct {
        const char* value;
        const char* mode;
    } cases[] = {{nullptr, "2"}, {"1", "1"}, {"2", "2"}, {"0", "2"}, {"3", "2"}};
    for (const auto& c : cases) {
        std::vector<ZorParamPair> pairs;
        if (c.value) pairs.push_back({"ssl/new_blockmode", c.value});
        Result r = readInChild(pairs, {});
        EXPECT_EQ(r["rc"], "0");
        EXPECT_EQ(r["blockmode"], c.mode) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
