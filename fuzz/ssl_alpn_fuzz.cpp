// Fuzz target over the SSL layer's readers of configured and received
// texts: ALPN protocol lists, target host names with certificate name
// patterns, and host lists. The input splits at its first zero byte.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "ssslint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t z = all.find('\0');
    std::string a = all.substr(0, z), b = z == std::string::npos ? std::string() : all.substr(z + 1);
    b = b.substr(0, b.find('\0'));

    SSSL_ALPN_LIST list{};
    if (ZorISSLParseAlpnList(a.c_str(), &list) == 0 && list.count > 0) {
        // The list is a run of zero-ended names that fills its length.
        int seen = 0, off = 0;
        while (off < list.length) {
            size_t n = strnlen(list.buffer + off, static_cast<size_t>(list.length - off));
            if (n == 0 || n > SSSL_MAX_ALPN_NAME || off + static_cast<int>(n) >= list.length) __builtin_trap();
            off += static_cast<int>(n) + 1;
            ++seen;
        }
        if (seen != list.count) __builtin_trap();
    }
    ZorISSLFreeAlpnList(&list);

    SSSL_TARGET_NAME t{};
    t.name = a.c_str();
    if (ZorISSLParseTargetName(&t) == 0) {
        MatchTargetName(&t, "fuzz=\"", b.c_str());
        MatchTargetName(&t, "fuzz=\"", a.c_str());
    }
    ZorISSLFreeTargetName(&t);

    SSSL_HOSTLIST* hl = nullptr;
    if (ZorISSLHostListAdd(b.c_str(), &hl) == 0) {
        ZorISSLHostListMatch(a.c_str(), 0, hl);
        ZorISSLHostListAdd(a.c_str(), &hl);
        ZorISSLHostListMatch(b.c_str(), 0, hl);
    }
    ZorISSLFreeHostList(&hl);
    return 0;
}
