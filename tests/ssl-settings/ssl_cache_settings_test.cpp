// Cache settings of the SSL layer taken from the parameter store: the
// credential table length and the session cache values with their limits,
// each value traced with its source. The store is filled once per process,
// so every case runs in a child of its own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "settings_child.h"
#include "ssslcred.h"

namespace {

struct Outcome {
    int tableLen = -1;
    int clientSize = -1, clientLife = -1, serverSize = -1, serverLife = -1;
    std::string trace;
};

// Fills the store with the pairs in a child, reads the settings, sizes the
// credential table and reports back through a pipe.
Outcome readInChild(const std::vector<ZorParamPair>& given) {
    std::string got = settings_child::run(given, [] {
        int len = ZorISSLReadCacheSettings();
        if (ZorISSLCredInit(len) != 0) _exit(3);
        char head[128];
        int n = snprintf(head, sizeof head, "%d %d %d %d %d\n", sssl_cred_list_len, sssl_client_cache_size,
                         sssl_client_cache_lifetime, sssl_server_cache_size, sssl_server_cache_lifetime);
        return std::string(head, static_cast<size_t>(n)) + settings_child::traced();
    });
    Outcome o;
    if (sscanf(got.c_str(), "%d %d %d %d %d", &o.tableLen, &o.clientSize, &o.clientLife, &o.serverSize,
               &o.serverLife) != 5)
        ADD_FAILURE() << got;
    size_t nl = got.find('\n');
    o.trace = nl == std::string::npos ? "" : got.substr(nl + 1);
    return o;
}

TEST(CacheSettings, CredentialTableLengthFromStore) {
    const struct {
        const char* value;
        int len;
    } cases[] = {
        {nullptr, 256}, {"3", 3}, {"2048", 2048}, {"40", 40}, {"2", 256}, {"2049", 256}, {"-5", 256}, {"many", 256},
    };
    for (const auto& c : cases) {
        std::vector<ZorParamPair> pairs;
        if (c.value) pairs.push_back({"ssl/cred_cache_size", c.value});
        Outcome o = readInChild(pairs);
        EXPECT_EQ(o.tableLen, c.len) << (c.value ? c.value : "(unset)");
        if (c.value) {  // the value is reported with its source, taken or not
            EXPECT_NE(o.trace.find(std::string(" ssl/cred_cache_size=") + c.value + "\n"), std::string::npos)
                << o.trace;
        }
        // a value that is not taken is named in a warning line
        bool ignored = c.value && c.len == 256;
        EXPECT_EQ(o.trace.find(std::string("*** WARNING => ssl/cred_cache_size=\"") + (c.value ? c.value : "") +
                               "\" is not a number from 3 to 2048 -- ignored, using 256\n") != std::string::npos,
                  ignored)
            << o.trace;
    }
}

TEST(CacheSettings, SessionCacheValuesAndLimits) {
    Outcome o = readInChild({{"ssl/client_cache_size", "9000"},
                             {"ssl/client_cache_lifetime", "-1"},
                             {"ssl/server_cache_size", "0"},
                             {"ssl/server_cache_lifetime", "77"}});
    EXPECT_EQ(o.clientSize, 5000);  // cut to the maximum
    EXPECT_EQ(o.clientLife, 3600);  // a negative value is not taken
    EXPECT_EQ(o.serverSize, 0);     // 0 is a value: no server cache
    EXPECT_EQ(o.serverLife, 77);
    EXPECT_NE(o.trace.find(" ssl/client_cache_size=9000\n"), std::string::npos) << o.trace;
    o = readInChild({{"ssl/client_cache_size", "12"}});
    EXPECT_EQ(o.clientSize, 12);
    EXPECT_EQ(o.serverSize, 8000);
    EXPECT_EQ(o.serverLife, 1440);
    EXPECT_EQ(o.trace.find("*** WARNING"), std::string::npos) << o.trace;
}

// A value that is no number does not turn into 0 (which would switch the
// cache off): it is ignored with a warning, like a negative one.
TEST(CacheSettings, NonNumericSessionCacheValuesWarn) {
    Outcome o = readInChild({{"ssl/client_cache_size", "many"},
                             {"ssl/client_cache_lifetime", "1h"},
                             {"ssl/server_cache_size", "-3"},
                             {"ssl/server_cache_lifetime", "12x"}});
    EXPECT_EQ(o.clientSize, 500);
    EXPECT_EQ(o.clientLife, 3600);
    EXPECT_EQ(o.serverSize, 8000);
    EXPECT_EQ(o.serverLife, 1440);
    for (const char* line : {"ssl/client_cache_size=\"many\" is not a number from 0 to 2147483647 -- ignored, using 500\n",
                             "ssl/client_cache_lifetime=\"1h\" is not a number from 0 to 2147483647 -- ignored, using 3600\n",
                             "ssl/server_cache_size=\"-3\" is not a number from 0 to 2147483647 -- ignored, using 8000\n",
                             "ssl/server_cache_lifetime=\"12x\" is not a number from 0 to 2147483647 -- ignored, "
                             "using 1440\n"})
        EXPECT_NE(o.trace.find(std::string("*** WARNING => ") + line), std::string::npos) << line << o.trace;
}

// A run of digits is a number however long it is, with or without a '+':
// it is cut to the setting's maximum (5000 for the client cache size, the
// largest int for the others), never ignored. Signs and tails still warn.
TEST(CacheSettings, LongNumbersAreCutToTheMaximum) {
    const struct {
        const char* value;
        int client, others;  // client_cache_size; the three other values
        bool warn;
    } cases[] = {
        {"2147483647", 5000, 2147483647, false},
        {"2147483648", 5000, 2147483647, false},
        {"10000000000", 5000, 2147483647, false},
        {"99999999999", 5000, 2147483647, false},
        {"99999999999999999999999999999999999999", 5000, 2147483647, false},
        {"+7", 7, 7, false},
        {"+5001", 5000, 5001, false},
        {"000000000000000000000000000000000042", 42, 42, false},
        {"0", 0, 0, false},
        {"+", 500, -1, true},
        {"++7", 500, -1, true},
        {"-7", 500, -1, true},
        {"- 7", 500, -1, true},
        {"7e3", 500, -1, true},
        {"0x10", 500, -1, true},
        {"12345678901234567890x", 500, -1, true},
    };
    for (const auto& c : cases) {
        Outcome o = readInChild({{"ssl/client_cache_size", c.value},
                                 {"ssl/client_cache_lifetime", c.value},
                                 {"ssl/server_cache_size", c.value},
                                 {"ssl/server_cache_lifetime", c.value}});
        EXPECT_EQ(o.clientSize, c.client) << c.value;
        EXPECT_EQ(o.clientLife, c.warn ? 3600 : c.others) << c.value;
        EXPECT_EQ(o.serverSize, c.warn ? 8000 : c.others) << c.value;
        EXPECT_EQ(o.serverLife, c.warn ? 1440 : c.others) << c.value;
        EXPECT_EQ(o.trace.find("*** WARNING => ssl/client_cache_size=\"" + std::string(c.value).substr(0, 32) +
                               "\" is not a number from 0 to 2147483647 -- ignored, using 500\n") != std::string::npos,
                  c.warn)
            << c.value << "\n" << o.trace;
    }
}

}  // namespace
