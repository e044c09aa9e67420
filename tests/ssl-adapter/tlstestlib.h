/* Set-up shared by the tests of the SSL layer over the real crypto library
 * (ssl_adapter_test, ssl_alloc_test, ssl_cred_test): a temporary PKI of PSE
 * files and PEM certificates made by tests/ssl-lib/mktlspki.sh, and the
 * crypto library loaded by its path with its exports looked up by name.
 * The including program defines ZOR_TEST_SOURCE_DIR and ZORCRYPTO_LIB. */
#ifndef ZOR_TESTS_SSL_TLSTESTLIB_H
#define ZOR_TESTS_SSL_TLSTESTLIB_H

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "ssfapi.h"

namespace tlstest {

// Removes a directory made by makePki; true when it is gone.
inline bool removePki(const std::string& dir) {
    return dir.empty() || system(("rm -rf '" + dir + "'").c_str()) == 0;
}

// A new directory /tmp/PREFIX-XXXXXX holding the test PKI (client.pse,
// server.pse, anchors.pse, their PEM files, ...); "" when it could not be
// made.
inline std::string makePki(const char* prefix) {
    std::string dir = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return "";
    const std::string cmd =
        "OPENSSL_CONF=/dev/null bash '" ZOR_TEST_SOURCE_DIR "/tests/ssl-lib/mktlspki.sh' '" + dir + "' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {
        removePki(dir);
        return "";
    }
    return dir;
}

// The crypto library under test, loaded by its path (it stays loaded for
// the process); null when it cannot be (dlerror says why).
inline void* openCryptoLib() { return dlopen(ZORCRYPTO_LIB, RTLD_NOW | RTLD_LOCAL); }

// An export of the library: its own function, also where OpenSSL has one
// of the same name. Null when it has none.
template <typename T>
T cryptoFn(void* lib, const char* name) {
    return lib != nullptr ? reinterpret_cast<T>(dlvsym(lib, name, "ZORCRYPTO_8")) : nullptr;
}
#define ZCR_FN(lib, name) tlstest::cryptoFn<name##_t>(lib, #name)

// Starts the library's TLS part and makes a client context without a PSE
// (options 0): false when either failed.
inline bool startWithClientContext(void* lib, ZcrSslCtx** ctx) {
    *ctx = nullptr;
    auto startup = ZCR_FN(lib, SSL_API_startup);
    auto ctxNew = ZCR_FN(lib, SSL_CTX_new);
    return startup != nullptr && ctxNew != nullptr && startup() == 1 &&
           ctxNew(ctx, ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 0, nullptr, nullptr) == 1 && *ctx != nullptr;
}

}  // namespace tlstest

#endif
