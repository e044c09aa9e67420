// The crypto library when memory runs out: the replacement operator new of
// tests/newfail.h fails at the Nth allocation inside one library call, for every
// N the call reaches. No exception comes out of the library: each call
// answers with a code (out of memory: 4, with its last-error text), and the
// call that reaches no failing allocation works as without the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "newfail.h"
#include "ssfsup.h"


namespace {

unsigned int len(const char* s) { return static_cast<unsigned int>(strlen(s)); }

class CryptoAllocFailure : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_.hdl = DL_NO_HDL;
        ASSERT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx_, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
        const char* tmp = getenv("TMPDIR");
        dir_ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zcrallocXXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        pse_ = dir_ + "/own.pse";
        ASSERT_EQ(SSF_SUP_FUNC(&ctx_, SsfCreateProfile)(pse_.c_str(), len(pse_.c_str()), "pw", 2, "/CN=Alloc Test", 14), 0);
        data_.assign(3000, 'x');
    }
    void TearDown() override {
        unlink(pse_.c_str());
        rmdir(dir_.c_str());
        SsfSupUnloadLib(&ctx_);
    }

    // Signs data_ with the PSE; the allocations of the signing call alone
    // may fail.
    int sign(SsfOctet** sig, unsigned int* sigLen) {
        SsfSigRcpSsfInfo* info = nullptr;
        SsfSigRcpSsfInfoList* list = nullptr;
        int rc = SSF_SUP_FUNC(&ctx_, SsfNEWSigRcpSsfInfo)("<implicit>", 10, nullptr, 0, pse_.c_str(),
                                                          len(pse_.c_str()), "pw", 2, 28, &info);
        if (rc == 0) rc = SSF_SUP_FUNC(&ctx_, SsfINSSigRcpSsfInfo)(info, &list);
        if (rc != 0) return -1;
        arm();
        rc = SSF_SUP_FUNC(&ctx_, SsfSign)("PKCS7", 5, "SHA256", 6, 1, 1,
                                           reinterpret_cast<const SsfOctet*>(data_.data()),
                                           static_cast<unsigned int>(data_.size()), list, sig, sigLen);
        disarm();
        SSF_SUP_FUNC(&ctx_, SsfDELSigRcpSsfInfoList)(&list);
        return rc;
    }

    int verify(const SsfOctet* sig, unsigned int sigLen) {
        SsfSigRcpSsfInfoList* list = nullptr;
        SsfOctet* content = nullptr;
        unsigned int contentLen = 0;
        arm();
        int rc = SSF_SUP_FUNC(&ctx_, SsfVerify)("PKCS7", 5, 1, sig, sigLen,
                                                 reinterpret_cast<const SsfOctet*>(data_.data()),
                                                 static_cast<unsigned int>(data_.size()), pse_.c_str(),
                                                 len(pse_.c_str()), "pw", 2, &list, &content, &contentLen);
        disarm();
        SSF_SUP_FUNC(&ctx_, SsfDELSigRcpSsfInfoList)(&list);
        SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&content);
        return rc;
    }

    void arm() { newfail::arm(failAt_); }
    void disarm() { newfail::disarm(); }

    // The last-error text the library gives for a code.
    std::string lastText(int rc) {
        void* f = nullptr;
        if (DlLoadFunc(ctx_.hdl, "SsfSecTKLastErrorInfo", nullptr, &f) != DLOK || f == nullptr) return "?";
        int detail = 0;
        SsfOctet *t1 = nullptr, *t2 = nullptr;
        unsigned int l1 = 0, l2 = 0;
        std::string text;
        if (reinterpret_cast<SsfSecTKLastErrorInfo_t>(f)(rc, &detail, &t1, &l1, &t2, &l2) == 0 && t1 != nullptr)
            text.assign(reinterpret_cast<const char*>(t1), l1);
        SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&t1);
        SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&t2);
        return text;
    }

    // Runs call with the Nth allocation failing, N = 1, 2, ... until the
    // call reaches no failing allocation, which must then answer as the
    // call does without the test; returns how many rounds failed.
    template <typename Call>
    long everyAllocation(const char* what, Call call) {
        failAt_ = 0;
        const int whole = call();
        long failed = 0;
        for (failAt_ = 1; failAt_ < 100000; failAt_++) {
            SCOPED_TRACE(std::string(what) + ", allocation " + std::to_string(failAt_));
            int rc = -1;
            try {
                rc = call();
            } catch (...) {
                disarm();
                ADD_FAILURE() << "an exception left the library";
                return failed;
            }
            if (!newfail::t_hit) {
                EXPECT_EQ(rc, whole);
                break;
            }
            failed++;
            EXPECT_NE(rc, 0);
            if (rc == SSF_API_NOMEMORY) {
                EXPECT_NE(lastText(rc).find("memory"), std::string::npos) << lastText(rc);
            }
        }
        failAt_ = 0;
        return failed;
    }

    SSF_SUP_CTX ctx_{};
    std::string dir_, pse_, data_;
    long failAt_ = 0;
};

TEST_F(CryptoAllocFailure, SigningAndVerifyingAnswerAtEveryAllocation) {
    SsfOctet* sig = nullptr;
    unsigned int sigLen = 0;
    long failed = everyAllocation("SsfSign", [&] {
        SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&sig);
        return sign(&sig, &sigLen);
    });
    EXPECT_GT(failed, 3);
    ASSERT_NE(sig, nullptr);
    // The PSE does not trust its own certificate: the signature is checked
    // whole and its signer reported unknown (5), with or without the test.
    failed = everyAllocation("SsfVerify", [&] { return verify(sig, sigLen); });
    EXPECT_GT(failed, 3);

    // The same signature with a second signer: each signer is checked and
    // listed, and every allocation of that may fail.
    const std::string other = dir_ + "/other.pse";
    ASSERT_EQ(SSF_SUP_FUNC(&ctx_, SsfCreateProfile)(other.c_str(), len(other.c_str()), "pw", 2, "/CN=Alloc Co-Signer", 18),
              0);
    SsfSigRcpSsfInfo* info = nullptr;
    SsfSigRcpSsfInfoList* list = nullptr;
    ASSERT_EQ(SSF_SUP_FUNC(&ctx_, SsfNEWSigRcpSsfInfo)("<implicit>", 10, nullptr, 0, other.c_str(),
                                                       len(other.c_str()), "pw", 2, 28, &info), 0);
    ASSERT_EQ(SSF_SUP_FUNC(&ctx_, SsfINSSigRcpSsfInfo)(info, &list), 0);
    SsfOctet* both = nullptr;
    unsigned int bothLen = 0;
    int rc = SSF_SUP_FUNC(&ctx_, SsfAddSign)("PKCS7", 5, "SHA256", 6, 1, 1,
                                              reinterpret_cast<const SsfOctet*>(data_.data()),
                                              static_cast<unsigned int>(data_.size()), list, sig, sigLen, &both,
                                              &bothLen);
    SSF_SUP_FUNC(&ctx_, SsfDELSigRcpSsfInfoList)(&list);
    unlink(other.c_str());
    ASSERT_EQ(rc, 0);
    failed = everyAllocation("SsfVerify, two signers", [&] { return verify(both, bothLen); });
    EXPECT_GT(failed, 3);
    SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&both);
    SSF_SUP_FUNC(&ctx_, SsfDELSsfOctetstring)(&sig);
}

}  // namespace
