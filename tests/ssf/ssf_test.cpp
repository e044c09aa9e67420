// SSF support layer: loading with API versions, missing functions, version
// texts, code names, signer list texts, last-error details, signer-id copy,
// hex dump and the settings reader.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ssfsup.h"
#include "tracecapture.h"

namespace {

// Checks the support layer by loading real shared libraries into a context and calling its
// wrappers, text builders and readers. Tests that need a library wrap the context in Ctx, which
// unloads it on every way out, so an ASSERT that ends a test early leaks no library. Loader
// messages reach the tests through the two global vectors, which pile up across tests: a test that
// reads one clears it first. Texts handed out by the layer belong to the caller and are released
// with free. Outputs are often seeded with values such as 1 or 7, so that a null or 0 afterwards
// proves the call wrote them.
std::vector<std::string> g_info, g_errors;
// The loader takes plain function pointers with no user argument, so the callbacks can reach a
// test's expectations only through globals. The text is copied into the vector and outlives the
// call.
void infoCb(const char* t) { g_info.emplace_back(t); }
void errorCb(const char* t) { g_errors.emplace_back(t); }

// The constructor sets hdl to DL_NO_HDL by name after zeroing the rest, so the unload in the
// destructor finds no handle when no load took place. Tests that unload by hand get a second
// unload from the destructor, so SsfSupUnloadLib has to accept a context that is already unloaded.
struct Ctx {
    SSF_SUP_CTX c{};
    Ctx() { c.hdl = DL_NO_HDL; }
    ~Ctx() { SsfSupUnloadLib(&c); }
};

// Compares whole entries, not parts: the expected text must carry the same leading and trailing
// newlines as the message the loader sent.
bool contains(const std::vector<std::string>& v, const std::string& s) {
    for (const auto& x : v)
        if (x == s) return true;
    return false;
}

// The trace at level 2 without the time-stamp line it writes whenever the
// second changes: that line is not part of what the tests compare.
class StampFreeTrace : public TraceCapture {
public:
    // Level 2 is passed to TraceCapture, which collects what the code under test writes to the
    // trace.
    StampFreeTrace() : TraceCapture(2) {}
    std::string text() {
        // Group 1 holds the newline before the stamp, or nothing at the start of the text, and the
        // replacement puts it back so the previous line keeps its end: "a\nThu Jan  1 00:00:00
        // 1970\nb" becomes "a\nb". The day may be padded with a space, hence [ 0-9] for its first
        // place.
        static const std::regex stamp("(^|\n)[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
        return std::regex_replace(Text(), stamp, "$1");
    }
};

TEST(SsfLoad, LoadTwiceUnloadAndReload) {
    g_info.clear();
    Ctx ctx;
    ASSERT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx.c, errorCb, infoCb, SSF_API_VERSION_103), SSF_SUP_OK);
    EXPECT_TRUE(contains(g_info, "\n===...SSF library libzorcrypto.so loaded successfully.\n"));
    EXPECT_TRUE(contains(g_info, "===...SsfSign loaded successfully.\n"));
    // A second load into a loaded context is refused with its own code, so a caller can tell it
    // from a failure. The context has to be unloaded before it can be loaded again.
    EXPECT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_ALREADYLOADED);
    SsfSupUnloadLib(&ctx.c);
    // Unloading must clear the function slots along with the handle: a pointer left behind would
    // lead into a library that is no longer mapped.
    EXPECT_EQ(ctx.c.loaded, 0);
    EXPECT_EQ(ctx.c.hdl, DL_NO_HDL);
    EXPECT_EQ(ctx.c.funcs[SSF_SUP_SLOT_SsfSign], nullptr);
    ASSERT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
    EXPECT_NE(ctx.c.funcs[SSF_SUP_SLOT_SsfSign], nullptr);
}

// A table row is taken when both bytes of the requested version reach the row's bytes. For the 0x2
// rows, 0x102 passes (1 >= 0 and 2 >= 2) but 0x101 fails (1 < 2), although 0x101 is the larger
// number. One plain comparison of the two integers would get that case wrong.
TEST(SsfLoad, RowsFollowTheRequestedVersionBytewise) {
    struct Case {
        unsigned int version;
        bool v2, v102, v103;
    } cases[] = {
        {0x1, false, false, false},
        {0x2, true, false, false},
        {0x101, false, false, false},  // low byte 1 is below the 0x2 rows' 2
        {0x102, true, true, false},
        {0x103, true, true, true},
    };
    for (const auto& c : cases) {
        Ctx ctx;
        // The return code is not looked at here; the flags and function slots are what the cases
        // compare.
        SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx.c, nullptr, nullptr, c.version);
        SCOPED_TRACE(c.version);
        // Rows 0, 2, 3 and 14 are taken at each version in the table, down to 0x1. The index is
        // the row's place in the function table, so inserting a row above one of these shifts the
        // numbers used here.
        EXPECT_TRUE(ctx.c.flags[0] && ctx.c.flags[2] && ctx.c.flags[3] && ctx.c.flags[14]);
        EXPECT_EQ(ctx.c.flags[27] != 0, c.v2);         // SsfCertfromASN1
        // The flag says the row was taken, the slot that the function was found. Both are checked,
        // since a wrapper depends on the pointer.
        EXPECT_EQ(ctx.c.funcs[SSF_SUP_SLOT_SsfCertfromASN1] != nullptr, c.v2);
        EXPECT_EQ(ctx.c.flags[51] != 0, c.v103);       // SsfGetTimeStampReq
        EXPECT_EQ(ctx.c.flags[56] != 0, c.v103);       // zorcr_init
        EXPECT_EQ(ctx.c.funcs[SSF_SUP_SLOT_SsfCheckCertWithCrlArray] != nullptr, c.v103);
        (void)c.v102;
    }
    // A version-1 context has no CRL functions: their wrappers say so.
    Ctx v1;
    ASSERT_EQ(SsfSupLoadLibV1(SSF_DEFAULT_LIB, &v1.c, nullptr, nullptr), SSF_SUP_OK);
    SsfCrlArray arr = nullptr;
    unsigned int n = 0;
    // Two different answers: a loaded context without the function gives
    // SSF_API_SECTK_FUNCTION_NOT_AVAIL, while the null context below gives SSF_API_NOSECTK.
    EXPECT_EQ(SsfLibDecodeCrlArray(&v1.c, reinterpret_cast<const SsfOctet*>("x"), 1, &arr, &n),
              SSF_API_SECTK_FUNCTION_NOT_AVAIL);
    EXPECT_EQ(SsfLibDecodeCrlArray(nullptr, reinterpret_cast<const SsfOctet*>("x"), 1, &arr, &n), SSF_API_NOSECTK);
}

TEST(SsfLoad, MissingFunctionsWithAndWithoutInit) {
    {
        g_info.clear();
        Ctx ctx;
        // SSF_SUP_NOTALLFUNCTIONS is a partial success: loaded is 1 afterwards and the functions
        // that were found can be called, as the SsfLibVersion call below does. Callers must not
        // treat it like SSF_SUP_NOLIB.
        EXPECT_EQ(SsfSupLoadLib(SSFMINI_PLAIN, &ctx.c, errorCb, infoCb, SSF_API_VERSION_103), SSF_SUP_NOTALLFUNCTIONS);
        EXPECT_TRUE(contains(g_info, "===... could not load function SsfSign from SSF library.\n"));
        EXPECT_EQ(ctx.c.loaded, 1);
        char* text = nullptr;
        unsigned int len = 0;
        ASSERT_EQ(SsfLibVersion(&ctx.c, &text, &len), 0);
        EXPECT_STREQ(text, "ZORSECUDE (c) Zormuv Security, Version 1.4.27 (older toolkit)");
        free(text);
        SsfOctet* sig = reinterpret_cast<SsfOctet*>(1);
        unsigned int sigLen = 7;
        EXPECT_EQ(SsfLibSign(&ctx.c, "PKCS7", 5, "SHA256", 6, 1, 1, nullptr, 0, nullptr, &sig, &sigLen),
                  SSF_API_SECTK_FUNCTION_NOT_AVAIL);
        // The pointer starts as a non-null dummy that must not be freed; the wrapper has to set it
        // to null and the length to 0 even though it has no function to call. A caller that frees
        // the result after an error relies on this.
        char* ex = reinterpret_cast<char*>(1);
        EXPECT_EQ(SsfLibSignEx(&ctx.c, "PKCS7", 5, "SHA256", 6, 1, 1, nullptr, 0, nullptr, &ex, &sigLen),
                  SSF_API_SECTK_FUNCTION_NOT_AVAIL);
        EXPECT_EQ(ex, nullptr);
        EXPECT_EQ(sigLen, 0u);
        // Without a kernel version record the version comes from the text.
        EXPECT_FALSE(SsfSupHasKernelVersion(&ctx.c));
        int version = -1, patch = -1;
        // From the text "1.4.27" the middle number becomes the version, 4, and the last one the
        // patch level, 27. The leading 1 is not reported.
        EXPECT_EQ(SsfSupGetLibVersion(&ctx.c, &version, &patch), 0);
        EXPECT_EQ(version, 4);
        EXPECT_EQ(patch, 27);
        ASSERT_EQ(SsfSupGetVersionText(&ctx.c, &text, &len), 0);
        EXPECT_STREQ(text, "ZORSECUDE Version 1.4.27");
        free(text);
        // All output pointers may be null. The answer 1 means that there are no details, which is
        // also what a library without that function gives.
        EXPECT_EQ(SsfSupLastErrorInfo(&ctx.c, 27, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    }
    Ctx withInit;
    // The same request that left the first library at SSF_SUP_NOTALLFUNCTIONS is answered with
    // SSF_SUP_OK by this one. It gets a context of its own, as the first one was unloaded at the
    // end of its block.
    EXPECT_EQ(SsfSupLoadLib(SSFMINI_INIT, &withInit.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
}

TEST(SsfLoad, FailuresAndCallerHandles) {
    g_errors.clear();
    Ctx ctx;
    EXPECT_EQ(SsfSupLoadLib("/nonexistent/libnothing.so", &ctx.c, errorCb, nullptr, SSF_API_VERSION_103), SSF_SUP_NOLIB);
    EXPECT_TRUE(contains(g_errors, "\n===...could not load SSF library /nonexistent/libnothing.so .\n\n"));
    EXPECT_EQ(ctx.c.loaded, 0);
    // An empty name and a null one are both refused as no library; neither falls back to the
    // default library.
    for (const char* none : {"", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(SsfSupLoadLib(none, &ctx.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_NOLIB);
        EXPECT_EQ(ctx.c.loaded, 0);
    }
    EXPECT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, nullptr, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_NOLIB);
    char* text = nullptr;
    unsigned int len = 0;
    EXPECT_EQ(SsfSupGetVersionText(&ctx.c, &text, &len), SSF_API_NOSECTK);
    // The context is not loaded here either, yet the answer is SSF_API_INVALID_FUNCARGS: the
    // output pointers are checked before the library is.
    EXPECT_EQ(SsfSupGetVersionText(&ctx.c, nullptr, &len), SSF_API_INVALID_FUNCARGS);
    int v = 0;
    // The patch pointer may be null, so this call gets as far as the missing library. The version
    // pointer below is required and is refused as an argument.
    EXPECT_EQ(SsfSupGetLibVersion(&ctx.c, &v, nullptr), SSF_API_NOSECTK);
    EXPECT_EQ(SsfSupGetLibVersion(&ctx.c, nullptr, nullptr), SSF_API_INVALID_FUNCARGS);

    // A caller's handle stays the caller's: unloading the context keeps it open.
    DL_HDL h = DL_NO_HDL;
    // The test opens the library itself and must close it itself. The borrowing context has to be
    // unloaded before that, because its function slots point into this library.
    ASSERT_EQ(DlLoadLib(SSF_DEFAULT_LIB, &h), DLOK);
    Ctx borrowed;
    ASSERT_EQ(SsfSupLoadLibEx(h, SSF_DEFAULT_LIB, &borrowed.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
    // The context keeps DL_NO_HDL instead of a copy of h, so its unload has no handle to close.
    EXPECT_EQ(borrowed.c.hdl, DL_NO_HDL);
    SsfSupUnloadLib(&borrowed.c);
    void* f = nullptr;
    // Looking up a function through h after the context was unloaded shows that the handle is
    // still usable.
    EXPECT_EQ(DlLoadFunc(h, "SsfVersion", nullptr, &f), DLOK);
    EXPECT_EQ(DlUnloadLib(&h), DLOK);
}

// With a library the caller loaded, the functions outside the table are
// looked up in that library all the same: version record and error details.
TEST(SsfLoad, CallerHandleGivesVersionAndErrorDetails) {
    DL_HDL h = DL_NO_HDL;
    ASSERT_EQ(DlLoadLib(SSF_DEFAULT_LIB, &h), DLOK);
    {
        // The inner block ends this context, and with it the use of the library's functions,
        // before h is closed below.
        Ctx borrowed;
        ASSERT_EQ(SsfSupLoadLibEx(h, SSF_DEFAULT_LIB, &borrowed.c, nullptr, nullptr, SSF_API_VERSION_103),
                  SSF_SUP_OK);
        EXPECT_EQ(borrowed.c.hdl, DL_NO_HDL);
        EXPECT_TRUE(SsfSupHasKernelVersion(&borrowed.c));
        int version = 0, patch = 0;
        ASSERT_EQ(SsfSupGetLibVersion(&borrowed.c, &version, &patch), 0);
        // The number packs 8.5.3 with two digits for each lower part: 8 * 10000 + 5 * 100 + 3 =
        // 80503.
        EXPECT_EQ(version, 80503);
        EXPECT_GE(patch, 35);
        char* text = nullptr;
        unsigned int len = 0;
        ASSERT_EQ(SsfSupGetVersionText(&borrowed.c, &text, &len), 0);
        // rfind with start position 0 can match only at the beginning, so == 0 means "starts
        // with". What follows the version number is left open.
        EXPECT_EQ(std::string(text).rfind("DARADUROZURU 8.5.3", 0), 0u) << text;
        free(text);
        SsfCertificate cert = nullptr;
        // Four bytes that are no certificate make the library fail on purpose, so that it records
        // an error. The details must then be asked for with this same return code.
        int rc = SSF_SUP_FUNC(&borrowed.c, SsfCertfromASN1)(reinterpret_cast<const SsfOctet*>("junk"), 4, &cert);
        ASSERT_EQ(rc, SSF_API_ERROR_DECODING_X509);
        int detail = 0;
        char *t1 = nullptr, *t2 = nullptr;
        unsigned int l1 = 0, l2 = 0;
        ASSERT_EQ(SsfSupLastErrorInfo(&borrowed.c, rc, &detail, &t1, &l1, &t2, &l2), 0);
        EXPECT_NE(detail, 0);
        ASSERT_NE(t1, nullptr);
        EXPECT_NE(std::string(t1).find("certificate"), std::string::npos) << t1;
        free(t1);
        free(t2);
    }
    void* f = nullptr;
    EXPECT_EQ(DlLoadFunc(h, "SsfVersion", nullptr, &f), DLOK);  // still the caller's
    EXPECT_EQ(DlUnloadLib(&h), DLOK);
}

TEST(SsfVersionInfo, KernelRecordTexts) {
    Ctx ctx;
    ASSERT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
    EXPECT_TRUE(SsfSupHasKernelVersion(&ctx.c));
    int version = 0, patch = 0;
    ASSERT_EQ(SsfSupGetLibVersion(&ctx.c, &version, &patch), 0);
    EXPECT_EQ(version, 80503);
    EXPECT_GE(patch, 35) << "the manifest layer needs patch level 35 or higher";
    char buf[128];
    // Size goes in as the room in the buffer and comes back as the length of the text without its
    // terminator. It has to be set again before the next call, since it holds 19 by then.
    size_t size = sizeof buf;
    ASSERT_EQ(SsfSupGetKernelVersionText(&ctx.c, buf, &size), 0);
    EXPECT_STREQ(buf, "8.5.3 DARADUROZURU ");
    EXPECT_EQ(size, strlen(buf));
    size = 20;  // name length + 12 does not stay below the size
    // The name shown has 12 letters, so 12 + 12 = 24 is not below 20 and the call is refused,
    // although the 19 characters and their terminator would just fit. The check is an estimate on
    // the high side, so callers should leave spare room.
    EXPECT_EQ(SsfSupGetKernelVersionText(&ctx.c, buf, &size), SSF_API_NOSECTK);
    char* text = nullptr;
    unsigned int len = 0;
    ASSERT_EQ(SsfSupGetVersionText(&ctx.c, &text, &len), 0);
    EXPECT_EQ(std::string(text).rfind("DARADUROZURU 8.5.3", 0), 0u) << text;
    free(text);
    // The third argument is the length of the property name, 10 characters. The value comes back
    // as text, here "0", and agrees with the fips field of the context.
    ASSERT_EQ(SsfLibQueryProperties(&ctx.c, "FIPS_140_2", 10, &text, &len), 0);
    EXPECT_STREQ(text, "0");
    free(text);
    EXPECT_EQ(ctx.c.fips, 0);
}

TEST(SsfTexts, CodeNamesAndDescriptions) {
    // The table ends at the row whose name is null, and the loop depends on that row. The fixed
    // count makes an added or lost row show up here.
    int rows = 0;
    for (const SsfErrorDesc* d = ssf_error_desc; d->name; ++d) ++rows;
    EXPECT_EQ(rows, 89);
    struct Case {
        int code;
        const char* name;
        const char* text;
    } cases[] = {
        {0, "SSF_API_OK", "Success"},
        {16, "SSF_API_SECTK_FUNCTION_NOT_AVAIL", "Security toolkit does not contain or provide requested API-function"},
        {28, "SSF_API_UNDEFINED_RESULT", "This signer or recipient entry was not processed"},
        {204, "SSF_KRN_NOSSFLIB", "SSF Toolkit not available"},
        {333, "SSF_API_TSTAMP_FROM_THE_FUTURE", "RFC3161 TimeStamp genTime is from the future -- clock skew?"},
        {337, "SSF_API_TSTAMP_OUTSIDE_TSA_CERT_VALIDITY", nullptr},
        {15, "Unknown SSF-RC 0x0000000f", "Unknown SSF-RC 0x0000000f"},
        {-1, "Unknown SSF-RC 0xffffffff", "Unknown SSF-RC 0xffffffff"},
        {338, "Unknown SSF-RC 0x00000152", "Unknown SSF-RC 0x00000152"},
    };
    for (const auto& c : cases) {
        // A code without a row gets a text built from its value as eight hex digits, taken as
        // unsigned: -1 gives 0xffffffff and 338 gives 0x00000152. Name and description are then
        // the same text. For 337 the table holds a null text, so only its name is compared.
        EXPECT_STREQ(SsfErrorName(c.code), c.name) << c.code;
        if (c.text) {
            EXPECT_STREQ(SsfErrorDescription(c.code), c.text) << c.code;
        }
    }
    // The loader's codes have names of their own and gaps between them: 2 is not in use and gets
    // the fixed unknown text, without the number.
    EXPECT_STREQ(SsfSupRcName(0), "SSF_SUP_OK");
    EXPECT_STREQ(SsfSupRcName(1), "SSF_SUP_ALREADYLOADED");
    EXPECT_STREQ(SsfSupRcName(5), "SSF_SUP_NOTALLFUNCTIONS");
    EXPECT_STREQ(SsfSupRcName(10), "SSF_SUP_NOLIB");
    EXPECT_STREQ(SsfSupRcName(2), "<unknown SUP RC>");
}

TEST(SsfTexts, SignerRecordAndListTexts) {
    // Both records start zeroed and are filled in part. A field left null gets no line in the
    // text: the second record shows neither Id nor Profile.
    SsfSigRcpSsfInfo a{}, b{};
    a.sigRcpId = reinterpret_cast<SsfOctet*>(const_cast<char*>("CN=Signer"));
    a.sigRcpIdLen = 9;
    a.profile = reinterpret_cast<SsfOctet*>(const_cast<char*>("signer.pse"));
    a.profileLen = 10;
    // 28 is SSF_API_UNDEFINED_RESULT; the record text prints the name without its SSF_API_ prefix.
    a.result = 28;
    b.reserved = reinterpret_cast<SsfOctet*>(const_cast<char*>("20260101000000Z"));
    b.reservedLen = 15;
    b.result = 0;
    char* t = nullptr;
    unsigned int n = 0;
    ASSERT_EQ(SsfSupSigRcpInfoText(&a, &t, &n), 0);
    EXPECT_STREQ(t,
                 "Signer/Recipient Security Information :\nId     : CN=Signer (9)\nProfile: signer.pse (10)\n"
                 "Result : UNDEFINED_RESULT\n");
    EXPECT_EQ(n, strlen(t));
    free(t);
    // A node takes the next node first and its record second, so the last node is declared first.
    // Nodes and records live on the stack and must not be given to the library's delete function.
    SsfSigRcpSsfInfoList second{nullptr, &b}, first{&second, &a};
    ASSERT_EQ(SsfSupSigRcpListText(&first, &t, &n), 0);
    EXPECT_STREQ(t,
                 "SIGNER/RECIPIENT SECURITY INFORMATION LIST :\n\n1. Signer/Recipient Security Information :\n"
                 "Id     : CN=Signer (9)\nProfile: signer.pse (10)\nResult : UNDEFINED_RESULT\n\n2. "
                 "Signer/Recipient Security Information :\nReserved: 20260101000000Z (15)\nResult : OK\n");
    free(t);
    // A missing record and a missing list have separate codes, so a caller can tell which of the
    // two was null.
    EXPECT_EQ(SsfSupSigRcpInfoText(nullptr, &t, &n), SSF_AUX_NOSIGRCPINFO);
    EXPECT_EQ(SsfSupSigRcpListText(nullptr, &t, &n), SSF_AUX_NOSIGRCPINFOLIST);
    StampFreeTrace trc;
    SsfSupTraceSigRcpInfo(nullptr, &b, tf);
    // "Result : OK\n" has 12 characters; finding it at size - 13 means exactly one more character
    // follows it in the trace. Nothing else may come after the record.
    EXPECT_EQ(trc.text().find("Result : OK\n"), trc.text().size() - 13) << trc.text();
}

TEST(SsfErrors, LastErrorInfo) {
    Ctx ctx;
    ASSERT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
    int detail = -1;
    char *t1 = reinterpret_cast<char*>(1), *t2 = nullptr;
    unsigned int l1 = 9, l2 = 9;
    // Code 4 is answered with 0 but has no details to give: the seeded pointer, lengths and detail
    // number must all be reset, or a caller would free or print leftovers.
    EXPECT_EQ(SsfSupLastErrorInfo(&ctx.c, 4, &detail, &t1, &l1, &t2, &l2), 0);
    EXPECT_EQ(t1, nullptr);
    EXPECT_EQ(l1, 0u);
    EXPECT_EQ(detail, 0);
    // A real failure of the library: its details come back.
    SsfCertificate cert = nullptr;
    int rc = SSF_SUP_FUNC(&ctx.c, SsfCertfromASN1)(reinterpret_cast<const SsfOctet*>("junk"), 4, &cert);
    ASSERT_EQ(rc, SSF_API_ERROR_DECODING_X509);
    ASSERT_EQ(SsfSupLastErrorInfo(&ctx.c, rc, &detail, &t1, &l1, &t2, &l2), 0);
    ASSERT_NE(t1, nullptr);
    EXPECT_NE(std::string(t1).find("certificate"), std::string::npos) << t1;
    EXPECT_EQ(l1, strlen(t1));
    EXPECT_NE(detail, 0);
    free(t1);
    free(t2);
    // No details for another code than the last failure's.
    EXPECT_EQ(SsfSupLastErrorInfo(&ctx.c, 27, &detail, &t1, &l1, &t2, &l2), 1);
    // A zeroed context with no library behaves like a library without details: the answer is 1,
    // not a crash.
    SSF_SUP_CTX none{};
    EXPECT_EQ(SsfSupLastErrorInfo(&none, 27, &detail, &t1, &l1, &t2, &l2), 1);
}

TEST(SsfErrors, EachThreadKeepsItsOwnLastError) {
    // Threads that record failures and end: each reads its own details back,
    // the loading thread's stay, and the texts of an ended thread are freed
    // with it (the sanitizer build checks for leaks).
    Ctx ctx;
    ASSERT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
    SsfCertificate cert = nullptr;
    ASSERT_EQ(SSF_SUP_FUNC(&ctx.c, SsfCertfromASN1)(reinterpret_cast<const SsfOctet*>("junk"), 4, &cert),
              SSF_API_ERROR_DECODING_X509);
    for (int round = 0; round < 4; ++round) {
        // The thread sets this only when its return code, its details and the file name in the
        // text are all as expected; any other outcome leaves -1. The check itself is made after
        // the join, on the test's own thread.
        int seen = -1;
        std::thread t([&] {
            SsfProfile h = nullptr;
            // The path is passed with its length, 18 characters. The failure differs from the
            // certificate error of the main thread, so mixed-up records would show in the text.
            int rc = SSF_SUP_FUNC(&ctx.c, SsfOpenProfile)("/nonexistent/x.pse", 18, "", 0, &h);
            int detail = 0;
            char *t1 = nullptr, *t2 = nullptr;
            unsigned int l1 = 0, l2 = 0;
            if (rc == SSF_API_UNKNOWN_PROFILE && SsfSupLastErrorInfo(&ctx.c, rc, &detail, &t1, &l1, &t2, &l2) == 0 &&
                t1 != nullptr && strstr(t1, "x.pse") != nullptr)
                seen = rc;
            free(t1);
            free(t2);
        });
        t.join();
        EXPECT_EQ(seen, SSF_API_UNKNOWN_PROFILE);
    }
    int detail = 0;
    char *t1 = nullptr, *t2 = nullptr;
    unsigned int l1 = 0, l2 = 0;
    // Four other threads have failed since, yet this thread still finds its certificate error
    // under its own code.
    ASSERT_EQ(SsfSupLastErrorInfo(&ctx.c, SSF_API_ERROR_DECODING_X509, &detail, &t1, &l1, &t2, &l2), 0);
    ASSERT_NE(t1, nullptr);
    EXPECT_NE(std::string(t1).find("certificate"), std::string::npos) << t1;
    free(t1);
    free(t2);
}

TEST(SsfRecords, SignerIdCopyIsBounded) {
    Ctx ctx;
    ASSERT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
    for (int convert : {0, 1}) {
        // With convertId set, ids above 513 bytes are refused; with it clear, the same lengths are
        // copied in full. Of the eight combinations only 514 and 4000 with conversion on must
        // fail.
        ctx.c.convertId = convert;
        for (size_t len : {size_t{10}, size_t{513}, size_t{514}, size_t{4000}}) {
            SCOPED_TRACE(testing::Message() << "convert " << convert << " length " << len);
            std::string id(len, 'i');
            SsfSigRcpSsfInfo* info = nullptr;
            int rc = SsfLibNEWSigRcpSsfInfo(&ctx.c, id.data(), static_cast<unsigned int>(len), nullptr, 0, "p", 1, "",
                                            0, 28, &info);
            if (convert && len > 513) {
                // Refused means no record at all: a cut id could name a different signer.
                EXPECT_EQ(rc, SSF_API_INVALID_FUNCARGS);
                EXPECT_EQ(info, nullptr);
                continue;
            }
            ASSERT_EQ(rc, 0);
            // The id is compared by its length field, not as a terminated string, so a lost or
            // added byte is noticed.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(info->sigRcpId), info->sigRcpIdLen), id);
            EXPECT_EQ(info->result, 28);
            SsfSigRcpSsfInfoList* list = nullptr;
            ASSERT_EQ(SsfLibINSSigRcpSsfInfo(&ctx.c, info, &list), 0);
            // The list holds the record itself, not a copy. From here on the record goes with the
            // list, and freeing it separately as well would release it twice.
            EXPECT_EQ(list->info, info);
            EXPECT_EQ(SsfLibDELSigRcpSsfInfoList(&ctx.c, &list), 0);
            EXPECT_EQ(list, nullptr);
        }
    }
}

TEST(SsfCerts, ReencodeGivesTheSameDer) {
    Ctx ctx;
    ASSERT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // X.509 counts versions from 0, so 2 stands for version 3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 42);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Re-encode"), -1, -1, 0);
    // Issuer and subject are the same name, and the certificate is signed with its own key, so no
    // second certificate is needed.
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_set_pubkey(x, key);
    // Signing comes after all other fields are set, because the signature covers them; a later
    // change would make it invalid.
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer, which is why der goes back
    // through OPENSSL_free while the layer's own output goes through free.
    int derLen = i2d_X509(x, &der);
    char* out = nullptr;
    unsigned int outLen = 0;
    ASSERT_EQ(SsfSupCertReencode(&ctx.c, der, static_cast<unsigned int>(derLen), &out, &outLen), 0);
    EXPECT_EQ(outLen, static_cast<unsigned int>(derLen));
    // Byte equality matters because the signature is over the encoding: decoding and encoding
    // again must not change a single byte.
    EXPECT_EQ(memcmp(out, der, outLen), 0);
    free(out);
    // The first 10 bytes alone are a cut-off certificate and must be refused as undecodable, not
    // read past their end.
    EXPECT_EQ(SsfSupCertReencode(&ctx.c, der, 10, &out, &outLen), SSF_API_ERROR_DECODING_X509);
    SSF_SUP_CTX none{};
    EXPECT_EQ(SsfSupCertReencode(&none, der, static_cast<unsigned int>(derLen), &out, &outLen), SSF_API_NOSECTK);
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
}

TEST(SsfDump, HexDumpLines) {
    StampFreeTrace trc;
    const unsigned char data[20] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                                    'A', 'B', 'C', 'D', 'E', 'F', 0x00, 0x7f, 0xff, ' '};
    // Five elements of 4 bytes make 20 bytes: one full line of 16 and a second line of 4 at offset
    // 00000010.
    SsfSupHexDump(data, 4, 5, tf);
    // Pads the hex part to 51 columns so that the text column lines up. A full line is 16 * 2
    // digits, 12 single and 3 double gaps, 50 in all, and gets one space; the short line has 13
    // and gets 38. The argument must not be longer than 51, or the subtraction wraps.
    auto field = [](std::string hex) { return hex + std::string(51 - hex.size(), ' '); };
    EXPECT_EQ(trc.text(), "00000000  " + field("30 31 32 33  34 35 36 37  38 39 41 42  43 44 45 46") +
                              "  0123456789ABCDEF\n"
                              "00000010  " + field("00 7F FF 20  ") + "  ... \n");
}

TEST(SsfDump, OverflowingSizeIsRefused) {
    // 2 x (2^63 + 8) wraps to 16: nothing of the buffer is dumped as if it
    // were the object; the error line names both numbers.
    StampFreeTrace trc;
    // The buffer holds more than the 16 bytes the wrapped product would ask for, so a dump made by
    // mistake would show up as text and not as a bad read.
    const unsigned char data[20] = {'x'};
    const size_t elem = (static_cast<size_t>(1) << 63) + 8;
    SsfSupHexDump(data, elem, 2, tf);
    std::string t = trc.text();
    EXPECT_NE(t.find("*** ERROR => SsfSupHexDump: 2 elements of " + std::to_string(elem) +
                     " bytes exceed the address space -- not dumped"),
              std::string::npos)
        << t;
    // 78 is the hex code of the first byte, 'x', so this is how the first dump line would begin.
    EXPECT_EQ(t.find("00000000  78"), std::string::npos) << t;
}

class SsfCfg : public testing::Test {
protected:
    // One file per test process: the suites run side by side.
    std::string path_ = testing::TempDir() + "ssfcfg-" + std::to_string(getpid()) + ".txt";
    // A run leaves nothing in the temporary folder.
    void TearDown() override { unlink(path_.c_str()); }
    // Mode "w" empties the file first, so a test can write a new set of settings over the old one.
    void write(const std::string& s) {
        FILE* f = fopen(path_.c_str(), "w");
        fputs(s.c_str(), f);
        fclose(f);
    }
    std::vector<std::pair<std::string, std::string>> readAll() {
        std::vector<std::pair<std::string, std::string>> v;
        FILE* f = SsfSupCfgOpen(path_.c_str());
        EXPECT_NE(f, nullptr);
        // The reader hands back pointers, and the loop copies both strings into the vector before
        // it asks for the next line. The limit of 100 entries ends the loop even if the reader
        // never reports the end of the file.
        char *n, *val;
        while (v.size() < 100 && SsfSupCfgReadLine(f, &n, &val) == 0) v.emplace_back(n, val);
        SsfSupCfgClose(f);
        return v;
    }
};

TEST_F(SsfCfg, NamesValuesCommentsAndBlanks) {
    // Lines starting with * and lines without = are skipped. The first = splits the line, so a=b
    // stays whole as a value. Names are put in upper case and lose blanks before the =, but keep
    // leading ones ("  LEAD"). Values lose blanks on both sides and a trailing carriage return,
    // and may be empty.
    write("* a comment = not a setting\n\nno equals sign\nlibrary  =  /opt/lib/libzorcrypto.so  \n"
          "Mixed_Case=a=b \r\n  lead = x\nempty=\n");
    auto v = readAll();
    std::vector<std::pair<std::string, std::string>> want = {
        {"LIBRARY", "/opt/lib/libzorcrypto.so"}, {"MIXED_CASE", "a=b"}, {"  LEAD", "x"}, {"EMPTY", ""}};
    EXPECT_EQ(v, want);
    EXPECT_EQ(SsfSupCfgOpen("/nonexistent/cfg"), nullptr);
    // Closing a null file is accepted, so a caller need not check a failed open before its
    // cleanup.
    SsfSupCfgClose(nullptr);
}

TEST_F(SsfCfg, OverlongLineKeepsItsStartAndDropsTheRest) {
    // The tail of a long line must not come back as a setting of its own.
    std::string tail = "INJECTED=yes";
    // The line is 5 + 249 + 60 + 12 = 326 characters long. The first 254 are kept, name and =
    // included; the 60 w and the tail are dropped.
    std::string longLine = "LONG=" + std::string(249, 'v') + std::string(60, 'w') + tail;
    write(longLine + "\nNEXT=1\n");
    auto v = readAll();
    // Two entries, not three: the rest of the long line was read and thrown away, and reading went
    // on at the next real line.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].first, "LONG");
    EXPECT_EQ(v[0].second, std::string(249, 'v'));
    EXPECT_EQ(v[1], std::make_pair(std::string("NEXT"), std::string("1")));
}

// The fixture's settings file is gone once a test has ended, whatever the
// test did with it.
TEST(SsfCfgFixture, RemovesItsFileWhenATestEnds) {
    // Deriving from the fixture gives access to its protected members, so its steps can be run by
    // hand and the result looked at after TearDown. TestBody is pure virtual in the base class and
    // needs a body, though it is not called.
    struct Probe : SsfCfg {
        void TestBody() override {}
        std::string Run() {
            SetUp();
            write("A=1\n");
            EXPECT_EQ(readAll().size(), 1u);
            TearDown();
            return path_;
        }
    };
    std::string path = Probe().Run();
    // The file is looked for before the unlink, and the unlink comes before the check, so a
    // failing run leaves nothing behind either.
    bool left = access(path.c_str(), F_OK) == 0;
    unlink(path.c_str());
    EXPECT_FALSE(left) << path;
}

// The library's function name, looked up in the loaded library.
template <typename F>
F libFunc(Ctx& ctx, const char* name) {
    // Stays null when the lookup fails. The function returns a value, so it can use only EXPECT;
    // callers must check the pointer before they call it. It also needs a context that owns its
    // handle, as one loaded through SsfSupLoadLibEx has DL_NO_HDL here.
    void* f = nullptr;
    EXPECT_EQ(DlLoadFunc(ctx.c.hdl, name, nullptr, &f), DLOK) << name;
    return reinterpret_cast<F>(f);
}

// The last error's first text for code rc.
std::string lastText(Ctx& ctx, int rc) {
    // Gives an empty string when there are no details for rc. It has to be called on the thread
    // that failed and before another library call fails there, since a newer error replaces the
    // record.
    int detail = 0;
    char *t1 = nullptr, *t2 = nullptr;
    unsigned int l1 = 0, l2 = 0;
    std::string text;
    if (SsfSupLastErrorInfo(&ctx.c, rc, &detail, &t1, &l1, &t2, &l2) == 0 && t1 != nullptr) text.assign(t1, l1);
    free(t1);
    free(t2);
    return text;
}

// zor_secin reads a file whole or not at all: a read that fails names the
// file and its reason (a folder, EIO from /proc/self/mem), a file above the
// bound is refused, never handed out cut.
TEST(SsfSecin, ReadFailuresAndOversizedFilesAreNamed) {
    Ctx ctx;
    ASSERT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
    auto secin = libFunc<zor_secin_t>(ctx, "zor_secin");
    ASSERT_NE(secin, nullptr);
    char dir[] = "/tmp/zorsecinXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string big = std::string(dir) + "/big.der";
    {
        FILE* f = fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // 64 MiB is 67108864 bytes; the file is one byte longer, the smallest size that must be
        // refused. Setting the length without writing data takes almost no disk space.
        ASSERT_EQ(ftruncate(fileno(f), (off_t{64} << 20) + 1), 0);  // sparse
        fclose(f);
    }
    const std::string exact = std::string(dir) + "/exact.der";
    {
        FILE* f = fopen(exact.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x05};
        ASSERT_EQ(fwrite(der, 1, sizeof der, f), sizeof der);
        fclose(f);
    }
    struct Case {
        std::string path;
        int code;
        const char* reason;
    } cases[] = {
        {dir, 272 /* SSF_API_ERROR_READING_INPUT */, "Is a directory"},
        {"/proc/self/mem", 272 /* SSF_API_ERROR_READING_INPUT */, "Input/output error"},
        {big, 272 /* SSF_API_ERROR_READING_INPUT */, "is larger than 64 MiB"},
        // Not there: no data, as before (its details are not asked for).
        {std::string(dir) + "/none.der", SSF_API_NODATA, nullptr},
    };
    for (const Case& c : cases) {
        // Seeded with a dummy pointer and length: each failure must reset both, so that no caller
        // takes a leftover for file contents.
        SsfOctet* der = reinterpret_cast<SsfOctet*>(1);
        unsigned int len = 7;
        const int rc = secin(c.path.c_str(), static_cast<unsigned int>(c.path.size()), &der, &len);
        EXPECT_EQ(rc, c.code) << c.path;
        EXPECT_EQ(der, nullptr) << c.path;
        EXPECT_EQ(len, 0u) << c.path;
        if (c.reason == nullptr) continue;
        const std::string text = lastText(ctx, rc);
        // The text must name both the path and the reason, as the return code 272 is the same for
        // all three read failures.
        EXPECT_NE(text.find(c.path), std::string::npos) << c.path << ": " << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
    // A file within the bound is still handed out whole.
    SsfOctet* der = nullptr;
    unsigned int len = 0;
    EXPECT_EQ(secin(exact.c_str(), static_cast<unsigned int>(exact.size()), &der, &len), 0);
    EXPECT_EQ(len, 5u);
    free(der);
    std::string cmd = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// A name that is no memory PSE of the process is answered alike by loading
// into it and by saving it; a known one that holds nothing yet is empty.
TEST(SsfMemoryPse, UnknownNameIsAnsweredAlike) {
    Ctx ctx;
    ASSERT_EQ(SsfSupLoadLib(SSF_DEFAULT_LIB, &ctx.c, nullptr, nullptr, SSF_API_VERSION_103), SSF_SUP_OK);
    auto create = libFunc<zor_create_memory_PSE_t>(ctx, "zor_create_memory_PSE");
    auto drop = libFunc<zor_delete_memory_PSE_t>(ctx, "zor_delete_memory_PSE");
    auto load = libFunc<zor_load_memory_PSE_t>(ctx, "zor_load_memory_PSE");
    auto save = libFunc<zor_save_memory_PSE_t>(ctx, "zor_save_memory_PSE");
    ASSERT_TRUE(create && drop && load && save);
    ZorMemoryPse unknown{};
    // The name has the right prefix but a number this test did not create, so it is well formed
    // and still unknown.
    snprintf(unknown.name, sizeof unknown.name, "%s%s", ZOR_MEMPSE_PREFIX, "999999");
    const unsigned char bytes[] = {0x30, 0x00};
    SsfOctet* out = nullptr;
    unsigned int outLen = 0;
    const int loaded = load(&unknown, bytes, sizeof bytes);
    EXPECT_EQ(loaded, SSF_API_UNKNOWN_PROFILE);
    // The text is fetched before save is called, because the failure of save overwrites the
    // thread's last error.
    const std::string loadText = lastText(ctx, loaded);
    const int saved = save(&unknown, &out, &outLen);
    EXPECT_EQ(saved, loaded);
    EXPECT_EQ(lastText(ctx, saved), loadText);
    EXPECT_EQ(out, nullptr);
    ZorMemoryPse* known = nullptr;
    ASSERT_EQ(create(&known), 0);
    // A memory PSE that exists but is empty gives SSF_API_NODATA, so callers can tell it from a
    // wrong name.
    EXPECT_EQ(save(known, &out, &outLen), SSF_API_NODATA);
    EXPECT_EQ(drop(&known), 0);
}

}  // namespace
