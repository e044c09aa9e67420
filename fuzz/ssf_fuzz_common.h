// Shared set-up of the crypto-library fuzz targets: the library loaded
// through the SSF layer, a fresh SECUDIR with a created PSE and one good
// signature made with it.
#ifndef SSF_FUZZ_COMMON_H
#define SSF_FUZZ_COMMON_H

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <vector>

#include "ssfsup.h"

namespace ssffuzz {

inline SSF_SUP_CTX g_ctx;
// The library allocates this signature once in setUp; the targets only read it, and it stays in
// place for the whole run.
inline SsfOctet* g_signature = nullptr;
inline unsigned int g_signatureLen = 0;
inline std::vector<SsfOctet> g_cert;  // DER certificate of the signer
inline const char kContent[] = "fuzz content\n";

// A writable array, because mkdtemp replaces the six X characters in place; tearDown then builds
// its paths from the result.
inline char g_dir[] = "/tmp/ssf-fuzz-XXXXXX";

// rmdir removes only an empty directory, so the PSE has to go first. A further file created in
// SECUDIR needs its own unlink here.
inline void tearDown() {
    std::string pse = std::string(g_dir) + "/fuzz.pse";
    unlink(pse.c_str());
    rmdir(g_dir);
}

inline void setUp() {
    if (mkdtemp(g_dir) == nullptr) abort();
    atexit(tearDown);
    const char* dir = g_dir;
    setenv("SECUDIR", dir, 1);
    g_ctx.hdl = DL_NO_HDL;
    if (SsfSupLoadLib(ZORCRYPTO_LIB, &g_ctx, nullptr, nullptr, SSF_API_VERSION_103) != SSF_SUP_OK) abort();
    // Lengths are passed beside the texts: "fuzz.pse" and "/CN=Fuzz" are 8 characters each, so
    // changing a name means changing its number too.
    if (SsfLibCreateProfile(&g_ctx, "fuzz.pse", 8, "", 0, "/CN=Fuzz", 8) != 0) abort();
    SsfSigRcpSsfInfo* info = nullptr;
    SsfSigRcpSsfInfoList* list = nullptr;
    SsfLibNEWSigRcpSsfInfo(&g_ctx, "<implicit>", 10, nullptr, 0, "fuzz.pse", 8, "", 0, 28, &info);
    SsfLibINSSigRcpSsfInfo(&g_ctx, info, &list);
    if (SsfLibSign(&g_ctx, "PKCS7", 5, "SHA256", 6, 1, 1, reinterpret_cast<const SsfOctet*>(kContent),
                   sizeof kContent - 1, list, &g_signature, &g_signatureLen) != 0)
        abort();
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    SsfOctet* content = nullptr;
    unsigned int contentLen = 0;
    // The signature is verified to get at the signer's certificate, which comes back in the list.
    // It is copied into g_cert before the list is released.
    SsfLibVerify(&g_ctx, "PKCS7", 5, 1, g_signature, g_signatureLen, reinterpret_cast<const SsfOctet*>(kContent),
                 sizeof kContent - 1, "fuzz.pse", 8, "", 0, &list, &content, &contentLen);
    if (list == nullptr || list->info->profileLen == 0) abort();
    g_cert.assign(list->info->profile, list->info->profile + list->info->profileLen);
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    SsfLibDELSsfOctetstring(&g_ctx, &content);
}

}  // namespace ssffuzz

#endif
