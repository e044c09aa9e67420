// Loads the crypto library and makes its first calls, one line each on
// standard output: "<call> rc=<answer> err=0x<TLS error>". Run by
// tests/ssf/test_zcr_start.py in a process of its own, so that the
// library's load (and OpenSSL's start in it) is the process's first:
//   zcr_start_probe started   zorcr_init, then SSL_API_startup and the TLS
//                             calls after it (a context with a PSE, an SSL,
//                             a BIO, a cipher-suite name)
//   zcr_start_probe early     the TLS calls that make contexts, SSLs and
//                             BIOs before SSL_API_startup, then after it
//   zcr_start_probe load      the load alone (its allocations are counted
//                             by the preloaded fail_alloc_at)
// Exit 0 when every line was written, 3 when the library cannot be loaded.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "ssfapi.h"

namespace {

void* g_lib = nullptr;

template <typename T>
T fn(const char* n) {
    return reinterpret_cast<T>(dlsym(g_lib, n));
}
#define L(n) fn<n##_t>(#n)

void show(const char* what, long rc) {
    const char* text = L(th_get_last_error_text)();
    printf("%s rc=%ld err=0x%08lx text=%s\n", what, rc, L(th_last_error)(), text != nullptr ? text : "");
    fflush(stdout);
}

void tlsCalls(const char* pse) {
    ZcrSslCtx* ctx = nullptr;
    int rc = L(SSL_CTX_new)(&ctx, ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 0, nullptr, nullptr);
    show("SSL_CTX_new", rc);
    if (ctx != nullptr && pse != nullptr) show("SSL_CTX_set_default_pse_by_name", L(SSL_CTX_set_default_pse_by_name)(ctx, pse));
    ZcrSsl* ssl = nullptr;
    // Without a context too: the start is judged before the arguments.
    show("SSL_new", L(SSL_new)(&ssl, ctx, ZCR_SSLOPT_CLIENT_DEFAULT, ZCR_SSLROLE_CLIENT));
    ZcrBio* bio = L(BIO_new)(ZCR_BIO_MEMWINDOW);
    show("BIO_new", bio != nullptr);
    const char* name = nullptr;
    unsigned int len = 0;
    show("SSL_CIPHER_SUITE_get_name_info", L(SSL_CIPHER_SUITE_get_name_info)(0x1302, &name, &len));
    if (bio != nullptr) fn<int (*)(ZcrBio*)>("BIO_free")(bio);
    if (ssl != nullptr) fn<int (*)(ZcrSsl*)>("SSL_free")(ssl);
    if (ctx != nullptr) fn<int (*)(ZcrSslCtx*)>("SSL_CTX_free")(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "started";
    const char* pse = argc > 2 ? argv[2] : nullptr;
    g_lib = dlopen(ZORCRYPTO_LIB, RTLD_NOW | RTLD_LOCAL);
    if (g_lib == nullptr) {
        printf("dlopen failed: %s\n", dlerror());
        return 3;
    }
    if (strcmp(mode, "load") == 0) return 0;
    if (strcmp(mode, "early") == 0) {
        tlsCalls(nullptr);
        show("SSL_API_startup", L(SSL_API_startup)());
        tlsCalls(pse);
        return 0;
    }
    printf("zorcr_init rc=%d\n", L(zorcr_init)());
    show("SSL_API_startup", L(SSL_API_startup)());
    tlsCalls(pse);
    return 0;
}
