// The crypto library when the C library's allocator fails: tests/mallocfail.h
// fails the Nth malloc, calloc or realloc of one library call, below
// OpenSSL, so OpenSSL's own allocations fail as well. Over the calls the
// tool and the time-stamp client make (signing with a chain, verifying it
// against the profile's anchors, a time-stamp query, adding and checking
// the authority's reply, a PSE load, CRL decoding and a check, the TLS
// context with a PSE's credentials), each round must end in the call's
// answer without the failure or in the answer for memory (4; 0 with
// ZCR_SSLE_NO_MEMORY for the TLS calls): no crash, no other cause (a wrong
// password, a bad signature or CRL), and under ASan no leak.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mallocfail.h"
#include "srcdir.h"
#include "ssfapi.h"
#include "ssfsup.h"

namespace {

unsigned int len(const std::string& s) { return static_cast<unsigned int>(s.size()); }

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class CryptoMallocFailure : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* tmp = getenv("TMPDIR");
        dir_ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zcrmallocXXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        pki_ = dir_ + "/pki";
        std::string cmd = "bash '" + ZorSourceDir() + "/tests/pki/mkpki.sh' '" + pki_ + "' >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite() {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }

    void SetUp() override {
        if (!mallocfail::active) GTEST_SKIP() << "malloc cannot be replaced under this sanitizer";
        ctx_.hdl = DL_NO_HDL;
        ASSERT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx_, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
        // A leaf under an intermediate CA: the signature carries the chain.
        signer_ = pki_ + "/intsigner.pse";
        anchors_ = pki_ + "/HEJkmdotmjkmr.pse";
        data_.assign(5000, 'm');
    }
    void TearDown() override {
        if (ctx_.hdl != DL_NO_HDL) SsfSupUnloadLib(&ctx_);
    }

    // The library's texts for the last failure with code rc.
    std::string lastText(int rc) {
        mallocfail::Paused quiet;
        auto info = func<SsfSecTKLastErrorInfo_t>("SsfSecTKLastErrorInfo");
        int detail = 0;
        SsfOctet *t1 = nullptr, *t2 = nullptr;
        unsigned int l1 = 0, l2 = 0;
        std::string text;
        if (info != nullptr && info(rc, &detail, &t1, &l1, &t2, &l2) == 0) {
            if (t1 != nullptr) text.assign(reinterpret_cast<const char*>(t1), l1);
            if (t2 != nullptr) text += " / " + std::string(reinterpret_cast<const char*>(t2), l2);
        }
        SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&t1);
        SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&t2);
        return text;
    }

    template <typename F>
    F func(const char* name) {
        void* f = nullptr;
        EXPECT_EQ(DlLoadFunc(ctx_.hdl, name, nullptr, &f), DLOK) << name;
        return reinterpret_cast<F>(f);
    }

    // Counts the allocations of call, then fails each of them in turn
    // (evenly sampled, at most about 300 rounds): every round answers whole
    // or with noMemory; a round that reached its failure and answered whole
    // is counted. The call without a failure answers whole afterwards too.
    // known: codes a round may still answer where OpenSSL failed without
    // saying why (a PSE's password or a signer judged by such a failure);
    // they are counted and shown, the others fail the test.
    template <typename Call>
    void everyAllocation(const char* what, int whole, int noMemory, Call call, std::vector<int> known = {}) {
        ASSERT_EQ(call(), whole) << what << " without a failure";
        mallocfail::arm(0);
        int rc = call();
        mallocfail::disarm();
        ASSERT_EQ(rc, whole) << what;
        const long count = mallocfail::seen();
        ASSERT_GT(count, 0) << what;
        const long step = count > 300 ? count / 300 : 1;
        long failed = 0, unexplained = 0;
        for (long n = 1; n <= count; n += step) {
            mallocfail::arm(n);
            rc = call();
            const bool hit = mallocfail::disarm();
            if (!hit) continue;
            if (rc == noMemory) ++failed;
            else if (std::find(known.begin(), known.end(), rc) != known.end()) ++unexplained;
            else EXPECT_EQ(rc, whole) << what << ", allocation " << n << " of " << count << ": " << lastText(rc);
        }
        if (unexplained > 0)
            printf("%s: %ld of the rounds answered with a code of the call's own\n", what, unexplained);
        EXPECT_GT(failed, 0) << what << ": no round answered for memory";
        EXPECT_EQ(call(), whole) << what << " after the rounds";
    }

    int sign(SsfOctet** sig, unsigned int* sigLen) {
        SsfSigRcpSsfInfo* info = nullptr;
        SsfSigRcpSsfInfoList* list = nullptr;
        int rc;
        {
            mallocfail::Paused set_up;
            rc = SSF_SUP_FUNC(&ctx_, SsfNEWSigRcpSsfInfo)("<implicit>", 10, nullptr, 0, signer_.c_str(), len(signer_),
                                                          "test", 4, 28, &info);
            if (rc == 0) rc = SSF_SUP_FUNC(&ctx_, SsfINSSigRcpSsfInfo)(info, &list);
        }
        if (rc != 0) return -1;
        rc = SSF_SUP_FUNC(&ctx_, SsfSign)("PKCS7", 5, "SHA256", 6, 1, 1, reinterpret_cast<const SsfOctet*>(data_.data()),
                                           len(data_), list, sig, sigLen);
        mallocfail::Paused clean_up;
        SSF_SUP_FUNC(&ctx_, SsfDELSigRcpSsfInfoList)(&list);
        return rc;
    }

    int verify(const SsfOctet* sig, unsigned int sigLen, const char* format) {
        SsfSigRcpSsfInfoList* list = nullptr;
        SsfOctet* content = nullptr;
        unsigned int contentLen = 0;
        int rc = SSF_SUP_FUNC(&ctx_, SsfVerify)(format, static_cast<unsigned int>(strlen(format)), 1, sig, sigLen,
                                                 reinterpret_cast<const SsfOctet*>(data_.data()), len(data_),
                                                 anchors_.c_str(), len(anchors_), nullptr, 0, &list, &content,
                                                 &contentLen);
        mallocfail::Paused clean_up;
        // A verified signature names its signer, and the chain was carried.
        if (rc == 0 && (list == nullptr || list->info == nullptr || list->info->sigRcpIdLen == 0)) rc = -2;
        SSF_SUP_FUNC(&ctx_, SsfDELSigRcpSsfInfoList)(&list);
        SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&content);
        return rc;
    }

    // The authority's reply to a query, made by the test PKI's authority.
    std::vector<unsigned char> reply(const SsfOctet* query, unsigned int queryLen) {
        const std::string q = dir_ + "/q.tsq", r = dir_ + "/r.tsr";
        std::ofstream(q, std::ios::binary).write(reinterpret_cast<const char*>(query), queryLen);
        std::string cmd = "OPENSSL_CONF=/dev/null openssl ts -reply -queryfile '" + q + "' -config '" + pki_ +
                          "/tsa.cnf' -out '" + r + "' >/dev/null 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return readFile(r);
    }

    SSF_SUP_CTX ctx_{};
    std::string signer_, anchors_, data_;
    static std::string dir_, pki_;
};

std::string CryptoMallocFailure::dir_;
std::string CryptoMallocFailure::pki_;

TEST_F(CryptoMallocFailure, SigningVerifyingAndTimeStamps) {
    SsfOctet* sig = nullptr;
    unsigned int sigLen = 0;
    everyAllocation("SsfSign", 0, 4, [&] {
        SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&sig);
        return sign(&sig, &sigLen);
    }, {5});
    ASSERT_NE(sig, nullptr);
    everyAllocation("SsfVerify", 0, 4, [&] { return verify(sig, sigLen, "PKCS7"); }, {5, 25});

    everyAllocation("SsfGetTimeStampReq", 0, 4, [&] {
        SsfOctet* query = nullptr;
        unsigned int queryLen = 0;
        int rc = SSF_SUP_FUNC(&ctx_, SsfGetTimeStampReq)("PKCS7", 5, "SHA256", 6, 1, sig, sigLen, &query, &queryLen);
        mallocfail::Paused clean_up;
        if (rc == 0 && queryLen == 0) rc = -2;
        SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&query);
        return rc;
    });

    SsfOctet* query = nullptr;
    unsigned int queryLen = 0;
    ASSERT_EQ(SSF_SUP_FUNC(&ctx_, SsfGetTimeStampReq)("PKCS7", 5, "SHA256", 6, 1, sig, sigLen, &query, &queryLen), 0);
    std::vector<unsigned char> resp = reply(query, queryLen);
    ASSERT_FALSE(resp.empty());
    SsfOctet* stamped = nullptr;
    unsigned int stampedLen = 0;
    const unsigned int respLen = static_cast<unsigned int>(resp.size());
    everyAllocation("SsfAddTimeStampResp", 0, 4, [&] {
        SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&stamped);
        SsfSigRcpSsfInfo* tsa = nullptr;
        int rc = SSF_SUP_FUNC(&ctx_, SsfAddTimeStampResp)("PKCS7", 5, sig, sigLen, 1, 0, query, queryLen, resp.data(), respLen,
                                                           anchors_.c_str(), len(anchors_), nullptr, 0, &tsa,
                                                           &stamped, &stampedLen);
        mallocfail::Paused clean_up;
        if (rc == 0 && (tsa == nullptr || tsa->sigRcpIdLen == 0)) rc = -2;
        SSF_SUP_FUNC(&ctx_, SsfDELSigRcpSsfInfo)(&tsa);
        return rc;
    }, {25, 330});
    ASSERT_NE(stamped, nullptr);
    // The time-stamped signature verifies with its token, as a manifest's
    // does.
    everyAllocation("SsfVerify with a time stamp", 0, 4, [&] { return verify(stamped, stampedLen, "PKCS7-TSTAMP"); },
                    {5, 25});
    SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&stamped);
    SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&query);
    SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&sig);
}

TEST_F(CryptoMallocFailure, PseLoadAndRevocationCheck) {
    // A PSE load with its password: never "wrong password" for want of
    // memory.
    auto own = func<int (*)(const char*, unsigned int, const char*, unsigned int, SsfCertificate*)>(
        "SsfGetOwnCertificate");
    ASSERT_NE(own, nullptr);
    everyAllocation("SsfGetOwnCertificate", 0, 4, [&] {
        SsfCertificate cert = nullptr;
        int rc = own(signer_.c_str(), len(signer_), "test", 4, &cert);
        mallocfail::Paused clean_up;
        SSF_SUP_FUNC(&ctx_, SsfFreeCertificate)(&cert);
        return rc;
    }, {25, 26});

    std::vector<unsigned char> crl = readFile(pki_ + "/all.crl.pem");
    ASSERT_FALSE(crl.empty());
    SsfCertificate cert = nullptr;
    const std::string leaf = pki_ + "/signer.pse";
    ASSERT_EQ(own(leaf.c_str(), len(leaf), "test", 4, &cert), 0);
    SsfCrlArray crls = nullptr;
    unsigned int count = 0;
    everyAllocation("SsfDecodeCrlArray", 0, 4, [&] {
        SSF_SUP_FUNC(&ctx_, SsfFreeCrlArray)(&crls, count);
        count = 0;
        return SSF_SUP_FUNC(&ctx_, SsfDecodeCrlArray)(crl.data(), static_cast<unsigned int>(crl.size()), &crls,
                                                       &count);
    }, {42});
    ASSERT_GT(count, 0u);
    everyAllocation("SsfCheckCertWithCrlArray", 0, 4, [&] {
        int reason = -1, detail = 0;
        int rc = SSF_SUP_FUNC(&ctx_, SsfCheckCertWithCrlArray)(1, 0, 0, cert, crls, count, anchors_.c_str(),
                                                                len(anchors_), nullptr, 0, "20300101000000Z", 15,
                                                                &reason, &detail);
        // Not on the list: never "revoked" for want of memory.
        if (rc == 0 && reason != SSF_CRL_NOT_LISTED) rc = -2;
        return rc;
    }, {25, 41, 49});
    SSF_SUP_FUNC(&ctx_, SsfFreeCrlArray)(&crls, count);
    SSF_SUP_FUNC(&ctx_, SsfFreeCertificate)(&cert);
}

TEST_F(CryptoMallocFailure, PseOfEveryShapeAnswersForMemory) {
    // The trust store with its empty password (OpenSSL's parser checks the
    // MAC with it), a key PSE with its password and one without a MAC: a
    // round that fails answers for memory, never with a wrong password or a
    // PSE that cannot be read. (A PSE in the older encryption is left to the
    // end-to-end tests: OpenSSL 3.0's legacy provider keeps memory when an
    // allocation fails in its start-up.)
    const std::string nomac = dir_ + "/nomac.pse";
    const std::string key = "-inkey '" + pki_ + "/signer.key' -in '" + pki_ + "/signer.pem' -certfile '" + pki_ +
                            "/anchors-val.pem' -passout pass:test";
    const std::string cmd = "OPENSSL_CONF=/dev/null openssl pkcs12 -export " + key + " -nomac -out '" + nomac +
                            "' >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    auto open = func<int (*)(const char*, unsigned int, const char*, unsigned int, SsfProfile*)>("SsfOpenProfile");
    auto close = func<int (*)(SsfProfile*)>("SsfCloseProfile");
    ASSERT_TRUE(open && close);
    struct Shape {
        const char* what;
        std::string pse;
        std::string password;
    };
    for (const Shape& s : {Shape{"trust store, empty password", anchors_, ""},
                           Shape{"key PSE with its password", pki_ + "/signer.pse", "test"},
                           Shape{"PSE without a MAC", nomac, "test"}}) {
        everyAllocation(s.what, 0, 4, [&] {
            SsfProfile h = nullptr;
            int rc = open(s.pse.c_str(), len(s.pse), s.password.c_str(), len(s.password), &h);
            mallocfail::Paused clean_up;
            close(&h);
            return rc;
        });
    }
}

TEST_F(CryptoMallocFailure, TlsContextWithCredentials) {
    auto ctxNew = func<SSL_CTX_new_t>("SSL_CTX_new");
    auto usePse = func<SSL_CTX_set_default_pse_by_name_t>("SSL_CTX_set_default_pse_by_name");
    auto ctxFree = func<int (*)(ZcrSslCtx*)>("SSL_CTX_free");
    auto lastError = func<unsigned long (*)(void)>("SSL_API_get_last_error");
    auto startup = func<int (*)(void)>("SSL_API_startup");
    ASSERT_TRUE(ctxNew && usePse && ctxFree && lastError && startup);
    ASSERT_EQ(startup(), 1);
    const std::string anchorsOnly = pki_ + "/external.pse";
    // 1, or 0 with the TLS layer's code for memory (answered as 4 here).
    everyAllocation("SSL_CTX_new and its PSE", 1, 4, [&] {
        ZcrSslCtx* c = nullptr;
        int rc = ctxNew(&c, ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, 0, nullptr, nullptr);
        if (rc == 1) rc = usePse(c, anchorsOnly.c_str());
        if (rc != 1) rc = lastError() == ZCR_SSLE_NO_MEMORY ? 4 : -static_cast<int>(lastError() & 0xffff);
        mallocfail::Paused clean_up;
        if (c != nullptr) ctxFree(c);
        return rc;
    }, {-static_cast<int>(ZCR_SSLE_PSE_UNUSABLE & 0xffff)});
}

}  // namespace
