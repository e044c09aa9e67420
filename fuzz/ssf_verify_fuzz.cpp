// Fuzz target over SsfVerify's input: a signed message of any bytes, checked
// against a detached content, with the signer list and its text forms.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ssf_fuzz_common.h"

using namespace ssffuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    SsfSigRcpSsfInfoList* list = nullptr;
    SsfOctet* content = nullptr;
    unsigned int contentLen = 0;
    SsfLibVerify(&g_ctx, "PKCS7-TSTAMP", 12, 1, data, static_cast<unsigned int>(size),
                 reinterpret_cast<const SsfOctet*>(kContent), sizeof kContent - 1, "fuzz.pse", 8, "", 0, &list,
                 &content, &contentLen);
    if (list) {
        char* text = nullptr;
        unsigned int len = 0;
        if (SsfSupSigRcpListText(list, &text, &len) == 0) free(text);
    }
    SsfLibDELSigRcpSsfInfoList(&g_ctx, &list);
    SsfLibDELSsfOctetstring(&g_ctx, &content);
    // The same bytes as a signature to be time-stamped.
    SsfOctet* query = nullptr;
    unsigned int queryLen = 0;
    SsfLibGetTimeStampReq(&g_ctx, "PKCS7-TSTAMP", 12, "SHA256", 6, 1, data, static_cast<unsigned int>(size), &query,
                          &queryLen);
    SsfLibDELSsfOctetstring(&g_ctx, &query);
    return 0;
}
