// Fuzz target over the crypto library's other readers of received bytes:
// CRL files (DER, PEM, PKCS#7 bags), DER certificates, time-stamp replies
// and enveloped messages. The first byte picks the reader.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <initializer_list>

#include "ssf_fuzz_common.h"

using namespace ssffuzz;

// libFuzzer calls this once before the first input, so all inputs share one loaded library, PSE
// and signature; a failed set-up aborts before any input runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The limit of 1 MiB keeps the narrowing of the length to unsigned int lossless. A single byte
    // passes and gives its reader an empty input, n being 0.
    if (size < 1 || size > (1u << 20)) return 0;
    const SsfOctet* p = data + 1;
    unsigned int n = static_cast<unsigned int>(size - 1);
    // The remainder picks the reader: a first byte of 6 gives 2, the time-stamp reply, and 7 gives
    // 3, which lands in the default branch with the enveloped message.
    switch (data[0] % 4) {
        case 0: {
            SsfCrlArray crls = nullptr;
            unsigned int count = 0;
            if (SsfLibDecodeCrlArray(&g_ctx, p, n, &crls, &count) == 0) {
                SsfCertificate cert = nullptr;
                // The certificate is the signer's own from setUp, so in this check only the CRLs
                // come from the input. The return code is not looked at; cert staying null is what
                // skips the check.
                SSF_SUP_FUNC(&g_ctx, SsfCertfromASN1)(g_cert.data(), static_cast<unsigned int>(g_cert.size()), &cert);
                int reason = -1, detail = 0;
                if (cert)
                    SsfLibCheckCertWithCrlArray(&g_ctx, cert, crls, count, 1, "fuzz.pse", 8, "", 0, nullptr, 0, &reason,
                                                &detail);
                // Every decoded CRL is verified on its own, whatever the certificate check
                // reported; the array is released with its count only after this loop.
                for (unsigned int i = 0; i < count; ++i) SsfLibVerifyCRL(&g_ctx, crls[i], "fuzz.pse", 8, "", 0);
                SSF_SUP_FUNC(&g_ctx, SsfFreeCertificate)(&cert);
                SsfLibFreeCrlArray(&g_ctx, &crls, count);
            }
            break;
        }
        case 1: {
            SsfCertificate cert = nullptr;
            if (SSF_SUP_FUNC(&g_ctx, SsfCertfromASN1)(p, n, &cert) == 0) {
                for (const char* field : {"SUBJECT", "ISSUER", "SERIALNUMBER", "NOTBEFORE", "NOTAFTER"}) {
                    // Declared inside the loop so that each field starts from null and a buffer
                    // released in one round is not carried into the next.
                    SsfOctet* t = nullptr;
                    unsigned int tl = 0;
                    SSF_SUP_FUNC(&g_ctx, SsfParseCertificate)(cert, field, static_cast<unsigned int>(strlen(field)), &t,
                                                              &tl);
                    SsfLibDELSsfOctetstring(&g_ctx, &t);
                }
                SsfCrlDpArray dps = nullptr;
                unsigned int count = 0;
                if (SSF_SUP_FUNC(&g_ctx, SsfGetCrlDpArrayFromCert)(cert, &dps, &count) == 0)
                    SSF_SUP_FUNC(&g_ctx, SsfFreeCrlDpArray)(&dps, count);
                int reason = -1, detail = 0;
                // Here the certificate is the untrusted part: it is checked with no CRLs at all,
                // the reverse of the first case.
                SsfLibCheckCertWithCrlArray(&g_ctx, cert, nullptr, 0, 0, "fuzz.pse", 8, "", 0, nullptr, 0, &reason,
                                            &detail);
                SSF_SUP_FUNC(&g_ctx, SsfFreeCertificate)(&cert);
            }
            break;
        }
        case 2: {
            SsfOctet* query = nullptr;
            unsigned int queryLen = 0;
            // The request is built afresh over the signature from setUp, so the input bytes play
            // only the part of the server's reply to it.
            SsfLibGetTimeStampReq(&g_ctx, "PKCS7-TSTAMP", 12, "SHA256", 6, 1, g_signature, g_signatureLen, &query,
                                  &queryLen);
            SsfSigRcpSsfInfo* tsa = nullptr;
            SsfOctet* out = nullptr;
            unsigned int outLen = 0;
            SsfLibAddTimeStampResp(&g_ctx, "PKCS7-TSTAMP", 12, g_signature, g_signatureLen, query, queryLen, p, n,
                                   "fuzz.pse", 8, "", 0, &tsa, &out, &outLen);
            SsfLibDELSigRcpSsfInfo(&g_ctx, &tsa);
            SsfLibDELSsfOctetstring(&g_ctx, &out);
            SsfLibDELSsfOctetstring(&g_ctx, &query);
            break;
        }
        default: {
            SsfSigRcpSsfInfo* info = nullptr;
            // The recipient is the PSE created in setUp, the same one that signed; the input is
            // the message to be opened with it.
            SsfLibNEWSigRcpSsfInfo(&g_ctx, "<implicit>", 10, nullptr, 0, "fuzz.pse", 8, "", 0, 28, &info);
            SsfOctet* out = nullptr;
            unsigned int outLen = 0;
            SsfLibDevelope(&g_ctx, "PKCS7", 5, p, n, info, &out, &outLen);
            SsfLibDELSsfOctetstring(&g_ctx, &out);
            SsfLibDELSigRcpSsfInfo(&g_ctx, &info);
            break;
        }
    }
    return 0;
}
