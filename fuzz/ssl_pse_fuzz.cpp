// Fuzz target over the crypto library's PSE reading for TLS credentials:
// the bytes are loaded as a memory PSE, set on a server and a client
// SSL_CTX, and the names of the PSE's certificate are listed.
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "ssfapi.h"

namespace {

// Set once in LLVMFuzzerInitialize and read by each fn lookup, so no L(...) call may come before
// the dlopen.
void* g_lib = nullptr;
template <typename T>
T fn(const char* n) {
    // Asks for this exact symbol version; a name exported only under another version gives null
    // and ends the run.
    void* p = dlvsym(g_lib, n, "ZORCRYPTO_8");
    if (p == nullptr) abort();
    return reinterpret_cast<T>(p);
}
// L(SSL_CTX_new) becomes fn<SSL_CTX_new_t>("SSL_CTX_new"), so a function type named with _t must
// exist for each name used.
#define L(n) fn<n##_t>(#n)

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_lib = dlopen(ZORCRYPTO_LIB, RTLD_NOW | RTLD_LOCAL);
    if (g_lib == nullptr || L(SSL_API_startup)() != 1) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 16)) return 0;
    ZorMemoryPse* m = nullptr;
    // Success is 0 for the zor_ and zorsecu_ calls tested here, but 1 for the SSL_ ones.
    if (L(zor_create_memory_PSE)(&m) != 0) abort();
    if (L(zor_load_memory_PSE)(m, data, static_cast<unsigned int>(size)) == 0) {
        // Pass 0 builds the client context, pass 1 the server one, both from the same loaded PSE.
        for (int server = 0; server < 2; ++server) {
            ZcrSslCtx* ctx = nullptr;
            if (L(SSL_CTX_new)(&ctx, server ? ZCR_SSLV_SERVER : ZCR_SSLV_CLIENT,
                               server ? ZCR_SSLT_SERVER : ZCR_SSLT_CLIENT,
                               server ? ZCR_SSLOPT_SERVER_DEFAULT : ZCR_SSLOPT_CLIENT_DEFAULT, nullptr, nullptr) != 1)
                abort();
            // The PSE is found through m->name, so m is deleted only after both passes. Refused
            // bytes are a normal outcome, not an abort.
            if (L(SSL_CTX_set_default_pse_by_name)(ctx, m->name) == 1) {
                ZcrCert* cert = nullptr;
                if (L(SSL_CTX_get_default_pse_cert)(ctx, &cert) == 1) {
                    for (int kind : {ZCR_CEL_SUBJECT, ZCR_CEL_ALTNAMES}) {
                        ZcrCertEntryList* l = nullptr;
                        if (L(zorsecu_create_CertEntryList)(cert, kind, &l) == 0) {
                            char* text = nullptr;
                            if (L(zorsecu_sprint_CertEntryList)(l, &text) == 0) L(aux_free_String)(&text);
                            L(zorsecu_free_CertEntryList)(&l);
                        }
                    }
                    char* s = L(aux_sprint_DName)(L(aux_get_subject_of_Certificate)(cert));
                    L(aux_free_String)(&s);
                    ZcrOctetString* o = L(aux_get_serialnumber_of_Certificate)(cert);
                    L(aux_free_OctetString)(&o);
                }
            }
            // Reached whether or not the PSE was accepted.
            L(aux_free_error)();
            L(SSL_CTX_free)(ctx);
        }
    }
    // Also runs after a failed load, because m was already created.
    L(zor_delete_memory_PSE)(&m);
    return 0;
}
