// The SSL layer's public calls: the checks of arguments, layer, handle and
// session state, run against the real adapter and crypto library with the
// TLS test PKI, and the result-code table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "nixx.h"
#include "nixxpub.h"
#include "ssslcred.h"
#include "ssslxx.h"
#include "tracecapture.h"

namespace {

// Set once by SetUpTestSuite() and read through pki(). It holds the directory without a trailing
// slash, because pki() puts the slash in.
std::string g_pki;

std::string pki(const char* name) { return g_pki + "/" + name; }

// Making the PKI and starting the network interface happen once per suite, while the layer is
// started and ended around each test. A test therefore finds a fresh layer with no session, and
// whatever it leaves in s, cli and lis is cleaned up by TearDown().
class Layer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp() writes the chosen name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/sslpub-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_pki = tmpl;
        // The empty OpenSSL configuration keeps the machine's own settings out of the generated
        // certificates. The script's output is dropped, so its exit status is the only sign of a
        // failure.
        std::string cmd = "OPENSSL_CONF=/dev/null bash " + std::string(ZOR_TEST_SOURCE_DIR) +
                          "/tests/ssl-lib/mktlspki.sh " + g_pki + " >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0);
        ASSERT_EQ(NiInit(), 0);
    }
    static void TearDownTestSuite() {
        NiExit();
        std::string cmd = "rm -rf " + g_pki;
        (void)system(cmd.c_str());
    }
    void SetUp() override {
        // The path is kept in a member because initLayer() passes its c_str() on. It stays valid
        // for the whole test, also when a test ends the layer and calls initLayer() again.
        srvPse = pki("server.pse");
        ASSERT_EQ(initLayer(), 0);
    }
    // The layer with the test server's credential and an anonymous one.
    int initLayer() {
        zorssl_init_params p;
        // Zeroing comes first so that the fields not set below, such as cliPse, reach the layer as
        // null or 0.
        memset(&p, 0, sizeof p);
        p.size = static_cast<int>(sizeof p);
        p.flags = SSSL_UF_SERVER_CRED | SSSL_UF_ANON_CRED;
        p.libName = ZORCRYPTO_LIB;
        p.srvPse = srvPse.c_str();
        p.anonPse = "./ZORSSL.pse";
        return ZorSSLInit(0, &p, nullptr);
    }
    // The order matters: the session ends while its connection is still open, then the handles
    // close, and the layer goes last. Ending the session must give 0 here, so a test whose session
    // may end with another result has to end it itself and leave s null.
    void TearDown() override {
        if (s != nullptr) {
            EXPECT_EQ(ZorSSLSessionDone(&s), 0);
        }
        if (cli != -1) NiCloseHandle(cli);
        if (lis != -1) NiCloseHandle(lis);
        ZorSSLDone();
    }
    // A TCP connection to a local listen handle that never answers.
    void connectSilent() {
        // Port 0 leaves the choice of a free port to the system; the call writes the chosen one
        // back, and the connect below uses it. Nothing ever accepts, yet the connect succeeds
        // because the kernel completes TCP connections from the listen queue.
        uint16_t port = 0;
        ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
        ASSERT_EQ(NiRawHandle("127.0.0.1", std::to_string(port).c_str(), 5000, &cli), 0);
    }
    std::string srvPse;
    SSSL_HDL s = nullptr;
    // -1 means not opened; TearDown() closes just the handles that differ from it.
    NI_HDL lis = -1, cli = -1;
};

// This uses TEST and not TEST_F, since the fixture would start the layer. The first assertion
// guards that precondition, which also holds after fixture tests because their TearDown() ends the
// layer.
TEST(LayerOff, EveryCallNeedsTheLayerFirst) {
    ASSERT_EQ(sssl_is_initialized, 0);
    // A non-null address that points at no session. A call that read through it before checking
    // the layer's state would most likely crash instead of returning a code.
    SSSL_HDL h = reinterpret_cast<SSSL_HDL>(0x1000);
    int n = 0, io = 0;
    char more = 0;
    char buf[8];
    CRED_HDL c = reinterpret_cast<CRED_HDL>(0x1000);
    EXPECT_EQ(ZorSSLSessionInit(&h, SSSL_ROLE_CLIENT, 0), SSSLERR_INIT_FIRST);
    EXPECT_EQ(h, nullptr) << "the out-parameter is cleared before any check";
    // A null out-parameter is reported even with the layer off, so this argument check comes
    // before the layer check.
    EXPECT_EQ(ZorSSLSessionInit(nullptr, SSSL_ROLE_CLIENT, 0), SSSLERR_FUNC_ARGS);
    // The first ZorSSLSessionInit() set h to null, so the dummy value is put back for the calls
    // below.
    h = reinterpret_cast<SSSL_HDL>(0x1000);
    // A braced list is evaluated from left to right, so the index in a failure message is the
    // position in this list: call #0 is ZorSSLSetNiHdl and call #14 is ZorSSLGetDefaultCredName.
    const int results[] = {
        ZorSSLSetNiHdl(h, 3),
        ZorSSLSetTargetHostname(h, "x"),
        ZorSSLTargetMatchParam(h, "NONE"),
        ZorSSLSessionStart(h),
        ZorSSLSessionStartNB(h, 0, 0, &io),
        ZorSSLRead(h, buf, 8, -1, &n),
        ZorSSLWrite(h, buf, 8, -1, &n),
        ZorSSLReadNB(h, buf, 8, 0, 0, &more, &io, &n),
        ZorSSLWriteNB(h, buf, 8, 0, 0, &io, &n),
        ZorSSLReadPending(h, &n),
        ZorSSLSessionDone(&h),
        ZorSSLSetSessionParam(h, SSSL_SPARAM_BLOCKING_TYPE, 1, nullptr),
        ZorSSLCreateCredHdl("x.pse", SSSL_ROLE_SERVER, 0, 0, nullptr, &c),
        ZorSSLModifyCacheByCredHdl(c, 0, 0, 0),
        ZorSSLGetDefaultCredName(1, nullptr, nullptr, nullptr, nullptr),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
        EXPECT_EQ(results[i], SSSLERR_INIT_FIRST) << "call #" << i;
    // Ending a layer that was never started counts as success.
    EXPECT_EQ(ZorSSLDone(), 0);
}

TEST_F(Layer, SecondInitChangesNothing) {
    // The pointer into the loaded crypto library serves as a marker: if it is the same after the
    // second call, the function table was not replaced. That call also passes 1 and null
    // parameters, yet returns 0 and leaves sssl_use_profile at 0.
    const void* table = fp_SSLwrap;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(ZorSSLInit(1, nullptr, nullptr), 0);
    EXPECT_EQ(fp_SSLwrap, table);
    EXPECT_EQ(sssl_use_profile, 0);
}

TEST_F(Layer, InvalidHandlesAndRoleCombinations) {
    ASSERT_EQ(ZorSSLSessionInit(&s, SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_ANON_SRVCERT_NO_VERIFY), 0);
    ASSERT_NE(s, nullptr);
    // Four bytes into a live record: the memory is readable, but the address is not the start of a
    // session.
    EXPECT_EQ(ZorSSLSetTargetHostname(reinterpret_cast<SSSL_HDL>(reinterpret_cast<char*>(s) + 4), "a"),
              SSSLERR_BAD_SSSL_HDL);
    // A record with the right magic that the layer never handed out.
    alignas(8) SSSL_SESSION fake;
    memset(&fake, 0, sizeof fake);
    // With the magic set and the record aligned, neither of these can be the reason for the
    // refusal; the layer has to know which records are its own.
    fake.magic = SSSL_SESSION_MAGIC;
    EXPECT_EQ(ZorSSLSetTargetHostname(&fake, "a"), SSSLERR_BAD_SSSL_HDL);
    EXPECT_EQ(ZorSSLSetTargetHostname(nullptr, "a"), SSSLERR_BAD_SSSL_HDL);

    // Which auth values are valid depends on the role. For example, 4 is accepted for the
    // anonymous client above but refused for a server. The anonymous client is role 3, so role 4
    // is the first number past it.
    struct {
        int role, auth, rc;
    } const cases[] = {
        {SSSL_ROLE_SERVER, SSSL_AUTH_USE_CLIENT_CERT, SSSLERR_BAD_AUTH_TYPE},
        {SSSL_ROLE_SERVER, 4, SSSLERR_BAD_AUTH_TYPE},
        {SSSL_ROLE_CLIENT, SSSL_AUTH_ASK_CLIENT_CERT, SSSLERR_BAD_AUTH_TYPE},
        {SSSL_ROLE_CLIENT, 6, SSSLERR_BAD_AUTH_TYPE},
        {SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_USE_CLIENT_CERT, SSSLERR_BAD_AUTH_TYPE},
        {SSSL_ROLE_ANON_CLIENT, 5, SSSLERR_BAD_AUTH_TYPE},
        {4, 0, SSSLERR_BAD_ROLE},
        {0, 0, SSSLERR_BAD_ROLE},
    };
    for (const auto& c : cases) {
        // Starts non-null so that the null check below proves that a refused call clears the
        // handle.
        SSSL_HDL h = reinterpret_cast<SSSL_HDL>(0x1000);
        EXPECT_EQ(ZorSSLSessionInit(&h, c.role, c.auth), c.rc) << c.role << "/" << c.auth;
        EXPECT_EQ(h, nullptr);
    }
}

TEST_F(Layer, TargetNameAndMatching) {
    ASSERT_EQ(ZorSSLSessionInit(&s, SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_ANON_SRVCERT_NO_VERIFY), 0);
    // A name of nothing but dots is refused in the same way as a null one.
    EXPECT_EQ(ZorSSLSetTargetHostname(s, "..."), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(ZorSSLSetTargetHostname(s, nullptr), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(ZorSSLSetTargetHostname(s, "host.example:443"), 0);
    // The port suffix is accepted and stored as given, not cut off.
    EXPECT_STREQ(s->targetHost, "host.example:443");
    // An empty word is an argument error, while an unknown one is a bad match type. "NONEX" shows
    // that the whole word is compared and not just its beginning.
    EXPECT_EQ(ZorSSLTargetMatchParam(s, ""), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(ZorSSLTargetMatchParam(s, "NONEX"), SSSLERR_BAD_MATCH_TYPE);
    EXPECT_EQ(ZorSSLTargetMatchParam(s, "ANY"), SSSLERR_BAD_MATCH_TYPE);
    // The refused words have left host checking on; only the accepted one below turns it off, and
    // its lower case shows that case does not matter.
    EXPECT_EQ(s->noHostCheck, 0);
    EXPECT_EQ(ZorSSLTargetMatchParam(s, "none"), 0);
    EXPECT_EQ(s->noHostCheck, 1);
    // TearDown() ends only s, so this second session has to be ended inside the test.
    SSSL_HDL srv = nullptr;
    ASSERT_EQ(ZorSSLSessionInit(&srv, SSSL_ROLE_SERVER, SSSL_AUTH_NO_CLIENT_CERT), 0);
    EXPECT_EQ(ZorSSLSetTargetHostname(srv, "a"), SSSLERR_CLIENT_ONLY);
    EXPECT_EQ(ZorSSLTargetMatchParam(srv, "NONE"), SSSLERR_CLIENT_ONLY);
    EXPECT_EQ(ZorSSLSetNiHdl(srv, -1), SSSLERR_BAD_NI_HDL);
    EXPECT_EQ(ZorSSLSessionDone(&srv), 0);
    EXPECT_EQ(srv, nullptr);
}

TEST_F(Layer, StartNeedsConnectionAndTarget) {
    ASSERT_EQ(ZorSSLSessionInit(&s, SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_ANON_SRVCERT_NO_VERIFY), 0);
    // The start checks its needs in order: first the connection, then the target name, which is
    // required even with the no-verify auth type. Neither failure moves the state on from created.
    EXPECT_EQ(ZorSSLSessionStart(s), SSSLERR_NEED_NI_HDL);
    connectSilent();
    ASSERT_EQ(ZorSSLSetNiHdl(s, cli), 0);
    EXPECT_EQ(ZorSSLSessionStart(s), SSSLERR_MISSING_TARGET_HOSTNAME);
    EXPECT_EQ(s->state, SSSL_STATE_CREATED);
    // Data calls before the handshake.
    char buf[16];
    // Preset to 7 so that the 0 below shows that even a refused write resets the count.
    int n = 7, io = 0;
    char more = 0;
    EXPECT_EQ(ZorSSLWrite(s, buf, 0, -1, &n), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(n, 0);
    // -1 is an accepted time-out, as the read below shows, but -2 is not.
    EXPECT_EQ(ZorSSLWrite(s, buf, 4, -2, &n), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(ZorSSLRead(s, buf, sizeof buf, -1, &n), SSSLERR_SESSION_NOT_STARTED);
    // Length 0 with no buffer passes the argument check of the NB form; the
    // session is a blocking one.
    EXPECT_EQ(ZorSSLWriteNB(s, nullptr, 0, 0, 0, &io, &n), SSSLERR_BLOCKMODE_MISMATCH);
    EXPECT_EQ(ZorSSLReadNB(s, buf, sizeof buf, 0, 0, &more, &io, &n), SSSLERR_BLOCKMODE_MISMATCH);
    // The same blocking session now gets an argument error, so the arguments are checked before
    // the blocking mode.
    EXPECT_EQ(ZorSSLWriteNB(s, nullptr, 4, 0, 0, &io, &n), SSSLERR_FUNC_ARGS);
    const unsigned char* cert = nullptr;
    // Asking for the certificate without its length is refused before the session state is looked
    // at; with nothing asked for, the state decides.
    EXPECT_EQ(ZorSSLGetPeerInfo(s, &cert, nullptr, nullptr, nullptr, nullptr), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(ZorSSLGetPeerInfo(s, nullptr, nullptr, nullptr, nullptr, nullptr), SSSLERR_SESSION_NOT_STARTED);
    EXPECT_EQ(ZorSSLReadPending(s, &n), SSSLERR_SESSION_NOT_STARTED);
}

TEST_F(Layer, NonBlockingHandshakeInProgress) {
    ASSERT_EQ(ZorSSLSessionInit(&s, SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_ANON_SRVCERT_NO_VERIFY), 0);
    connectSilent();
    ASSERT_EQ(ZorSSLSetNiHdl(s, cli), 0);
    ASSERT_EQ(ZorSSLSetTargetHostname(s, "localhost"), 0);
    int io = 0;
    // The peer never answers, so the handshake cannot finish and the result does not depend on
    // timing.
    EXPECT_EQ(ZorSSLSessionStartNB(s, 0, 0, &io), SSSLERR_EWOULDBLOCK);
    EXPECT_EQ(s->state, SSSL_STATE_STARTED);
    EXPECT_NE(io & SSSL_IO_HANDSHAKE, 0) << io;
    EXPECT_EQ(ZorSSLSessionStart(s), SSSLERR_SESSION_ALREADY_STARTED);
    EXPECT_EQ(ZorSSLSetTargetHostname(s, "other"), SSSLERR_SESSION_ALREADY_STARTED);
    // Before the start this query gave SSSLERR_SESSION_NOT_STARTED; during the handshake the code
    // is a different one.
    EXPECT_EQ(ZorSSLGetPeerInfo(s, nullptr, nullptr, nullptr, nullptr, nullptr), SSSLERR_NO_CONTEXT_YET);
    int n = 0;
    EXPECT_EQ(ZorSSLReadPending(s, &n), SSSLERR_NO_CONTEXT_YET);
    char buf[8];
    // Unlike the NB form below, the blocking read does not carry on an unfinished handshake,
    // although the state is already started.
    EXPECT_EQ(ZorSSLRead(s, buf, 8, 0, &n), SSSLERR_SESSION_NOT_STARTED);
    // The handshake goes on through the NB data calls: still waiting.
    char more = 0;
    EXPECT_EQ(ZorSSLReadNB(s, buf, 8, 0, 0, &more, &io, &n), SSSLERR_EWOULDBLOCK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(s->state, SSSL_STATE_STARTED);
    // The last result is kept, but a would-block never enters the error text.
    int last = 0;
    const char* name = nullptr;
    const char* detail = nullptr;
    size_t len = 99;
    ASSERT_EQ(ZorSSLSessionLastError(s, &last, &name, nullptr, &detail, &len), 0);
    EXPECT_EQ(last, SSSLERR_EWOULDBLOCK);
    EXPECT_STREQ(name, "SSSLERR_EWOULDBLOCK");
    EXPECT_EQ(std::string(detail).find("EWOULDBLOCK"), std::string::npos) << detail;
    // Ending the unfinished session frees the record whatever the shutdown says.
    ZorSSLSessionDone(&s);
    // With s null, TearDown() skips its own session end, which would insist on a result of 0.
    EXPECT_EQ(s, nullptr);
}

TEST_F(Layer, CredentialBundleForcesTimeoutBlocking) {
    CRED_HDL cred = nullptr;
    ASSERT_EQ(ZorSSLCreateCredHdl(srvPse.c_str(), SSSL_ROLE_SERVER, 0, 0, nullptr, &cred), 0);
    CRED_BUNDLE* bundle = nullptr;
    int match = 0;
    long life = 0;
    EXPECT_EQ(ZorSSLAddCredHdlToCredBundle(cred, "localhost", nullptr, &match, &life), SSSLERR_FUNC_ARGS);
    // match went in as 0, so -1 shows that the output is reset even when the arguments are
    // refused.
    EXPECT_EQ(match, -1);
    // A null bundle on entry makes the call create one; later calls could pass the same pointer.
    ASSERT_EQ(ZorSSLAddCredHdlToCredBundle(cred, "localhost", &bundle, &match, &life), 0);
    ASSERT_NE(bundle, nullptr);
    ASSERT_EQ(ZorSSLSessionInit(&s, SSSL_ROLE_SERVER, SSSL_AUTH_NO_CLIENT_CERT), 0);
    EXPECT_EQ(ZorSSLSetSessionCredBundle(s, reinterpret_cast<CRED_BUNDLE*>(reinterpret_cast<char*>(bundle) + 2)),
              SSSLERR_BAD_CRED_BUNDLE);
    EXPECT_EQ(ZorSSLSetSessionCredBundle(s, bundle), 0);
    EXPECT_EQ(s->blockType, SSSL_BLOCKTYPE_TIMEOUT);
    // With a bundle attached, both the blocking type and the unknown value 7 are refused as a mode
    // mismatch, and setting the time-out type again is allowed.
    EXPECT_EQ(ZorSSLSetSessionParam(s, SSSL_SPARAM_BLOCKING_TYPE, SSSL_BLOCKTYPE_BLOCKING, nullptr),
              SSSLERR_BLOCKMODE_MISMATCH);
    EXPECT_EQ(ZorSSLSetSessionParam(s, SSSL_SPARAM_BLOCKING_TYPE, 7, nullptr), SSSLERR_BLOCKMODE_MISMATCH);
    EXPECT_EQ(ZorSSLSetSessionParam(s, SSSL_SPARAM_BLOCKING_TYPE, SSSL_BLOCKTYPE_TIMEOUT, nullptr), 0);
    SSSL_HDL c = nullptr;
    ASSERT_EQ(ZorSSLSessionInit(&c, SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_ANON_SRVCERT_NO_VERIFY), 0);
    EXPECT_EQ(ZorSSLSetSessionCredBundle(c, bundle), SSSLERR_SERVER_ONLY);
    EXPECT_EQ(ZorSSLSessionDone(&c), 0);
    EXPECT_EQ(ZorSSLReleaseCredBundle(nullptr), SSSLERR_FUNC_ARGS);
    // The session still has the bundle at this point. The release succeeds all the same, and
    // TearDown() later expects that session to end with 0.
    EXPECT_EQ(ZorSSLReleaseCredBundle(&bundle), 0);
    EXPECT_EQ(bundle, nullptr);
    // The pointer is valid but now holds null, which is a bad bundle; a null pointer to the
    // bundle, as above, is an argument error.
    EXPECT_EQ(ZorSSLReleaseCredBundle(&bundle), SSSLERR_BAD_CRED_BUNDLE);
    int reloaded = 5;
    EXPECT_EQ(ZorSSLReloadCredHdl(cred, 2, 0, 0, nullptr, &reloaded), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(reloaded, 0);
    EXPECT_EQ(ZorSSLReloadCredHdl(reinterpret_cast<CRED_HDL>(reinterpret_cast<char*>(cred) + 1), 0, 0, 0, nullptr,
                                  &reloaded),
              SSSLERR_BAD_CRED_HDL);
    EXPECT_EQ(ZorSSLSetCredParam(nullptr, 4, 0, "h2"), SSSLERR_BAD_CRED_HDL);
}

// Credential handles that name no live credential: an address outside the
// table, one inside an entry, a free slot, and a handle kept across the
// layer's end and new start. Every credential call answers -46 without
// reading through the handle (checked under ASan).
TEST_F(Layer, BadAndStaleCredentialHandles) {
    CRED_HDL stale = nullptr;
    ASSERT_EQ(ZorSSLCreateCredHdl(srvPse.c_str(), SSSL_ROLE_SERVER, 0, 0, nullptr, &stale), 0);
    ASSERT_NE(stale, nullptr);
    ZorSSLDone();
    ASSERT_EQ(initLayer(), 0);
    // The default server credential; the stale handle's slot (where the
    // new table may lie at the old address) stays free.
    CRED_HDL live = nullptr;
    ASSERT_EQ(ZorSSLCreateCredHdl("**DEFAULT**", SSSL_ROLE_SERVER, -1, -1, nullptr, &live), 0);
    // If the new credential landed on the old address, the stale handle would be valid again and
    // the test would prove nothing. These two checks rule that out.
    ASSERT_NE(live, stale);
    ASSERT_FALSE(ZorISSLValidCredHdl(stale));
    CRED_HDL freeSlot = sssl_cred_list + 1;  // client entries fill from the front; none here
    ASSERT_EQ(freeSlot->ctx, nullptr);
    const struct {
        const char* what;
        CRED_HDL h;
    } handles[] = {
        {"address outside the table", reinterpret_cast<CRED_HDL>(0x1000)},
        {"inside a live entry", reinterpret_cast<CRED_HDL>(reinterpret_cast<char*>(live) + 8)},
        {"free slot", freeSlot},
        {"kept across ZorSSLDone/ZorSSLInit", stale},
    };
    ASSERT_EQ(ZorSSLSessionInit(&s, SSSL_ROLE_SERVER, SSSL_AUTH_NO_CLIENT_CERT), 0);
    for (const auto& c : handles) {
        SCOPED_TRACE(c.what);
        CRED_BUNDLE* bundle = nullptr;
        // The starting values differ from the expected -1 and 0, so the checks below show that
        // each refused call really wrote its outputs.
        int match = 0, reloaded = 5;
        long life = 0;
        EXPECT_EQ(ZorSSLAddCredHdlToCredBundle(c.h, "localhost", &bundle, &match, &life), SSSLERR_BAD_CRED_HDL);
        EXPECT_EQ(bundle, nullptr);
        EXPECT_EQ(match, -1);
        EXPECT_EQ(life, -1);
        EXPECT_EQ(ZorSSLAddCredHdlToCredBundle(c.h, "", &bundle, &match, &life), SSSLERR_BAD_CRED_HDL);
        EXPECT_EQ(bundle, nullptr);
        EXPECT_EQ(ZorSSLSetSessionCredHdl(s, c.h), SSSLERR_BAD_CRED_HDL);
        EXPECT_EQ(ZorSSLModifyCacheByCredHdl(c.h, 0, 10, 100), SSSLERR_BAD_CRED_HDL);
        EXPECT_EQ(ZorSSLReloadCredHdl(c.h, 0, 0, 0, nullptr, &reloaded), SSSLERR_BAD_CRED_HDL);
        EXPECT_EQ(reloaded, 0);
        EXPECT_EQ(ZorSSLSetCredParam(c.h, 4, 0, "h2"), SSSLERR_BAD_CRED_HDL);
    }
    // The live handle itself is taken.
    CRED_BUNDLE* bundle = nullptr;
    int match = 0;
    long life = 0;
    // The counterpart to the loop: the same call with the same host name succeeds, so the refusals
    // above come from the handle alone.
    EXPECT_EQ(ZorSSLAddCredHdlToCredBundle(live, "localhost", &bundle, &match, &life), 0);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(ZorSSLReleaseCredBundle(&bundle), 0);
}

TEST_F(Layer, DefaultCredentialQueries) {
    const char *a = nullptr, *o = nullptr, *f = nullptr, *d = nullptr;
    EXPECT_EQ(ZorSSLGetDefaultCredName(7, &a, &o, &f, &d), SSSLERR_BAD_ROLE);
    EXPECT_EQ(ZorSSLGetDefaultCredName(0, &a, nullptr, nullptr, &d), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(ZorSSLGetDefaultCredName(SSSL_ROLE_SERVER, &a, &o, &f, &d), 0);
    ASSERT_NE(a, nullptr);
    // Only the file name is compared, since the directory in front of it is random for each run.
    EXPECT_NE(std::string(a).find("server.pse"), std::string::npos) << a;
    CRED_HDL cred = nullptr;
    EXPECT_EQ(ZorSSLCreateCredHdl("", SSSL_ROLE_SERVER, 0, 0, nullptr, &cred), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(ZorSSLCreateCredHdl("x.pse", 9, 0, 0, nullptr, &cred), SSSLERR_BAD_ROLE);
    int count = 3;
    EXPECT_EQ(ZorSSLReloadCredential("", 0, &count), SSSLERR_FUNC_ARGS);
    EXPECT_EQ(count, 0);
}

TEST_F(Layer, EntryAndExitTrace) {
    std::string text;
    {
        TraceCapture cap(3);
        // tf is read after the capture is in place, so the layer writes into the captured file.
        ZorSSLSetTraceFile(tf);
        SSSL_HDL h = nullptr;
        EXPECT_EQ(ZorSSLSessionInit(&h, 4, 0), SSSLERR_BAD_ROLE);
        EXPECT_EQ(ZorSSLSessionInit(&s, SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_ANON_SRVCERT_NO_VERIFY), 0);
        EXPECT_EQ(ZorSSLTargetMatchParam(s, "NONEX"), SSSLERR_BAD_MATCH_TYPE);
        text = cap.Text();
        // Detached before the capture goes out of scope, so that the session and layer end in
        // TearDown() do not trace into it.
        ZorSSLSetTraceFile(nullptr);
    }
    EXPECT_NE(text.find("->> ZorSSLSessionInit(&sssl_hdl="), std::string::npos) << text;
    EXPECT_NE(text.find("<<- ERROR: ZorSSLSessionInit()==SSSLERR_BAD_ROLE"), std::string::npos) << text;
    EXPECT_NE(text.find("  Warning: SSSL_AUTH_SERVER_CERT_NO_VERIFY requested for sssl_hdl="), std::string::npos);
    EXPECT_NE(text.find("role=3 (ANONYMOUS-CLIENT), auth_type=4 (ANON_SRVCERT_NO_VERIFY)"), std::string::npos);
    EXPECT_EQ(text.find("->> ZorSSLTargetMatchParam"), std::string::npos) << "no entry line for this call";
    EXPECT_NE(text.find("ZorSSLTargetMatchParam(sssl_hdl="), std::string::npos);
    EXPECT_NE(text.find(")==SSSLERR_BAD_MATCH_TYPE"), std::string::npos);
}

TEST(ErrorTable, NamesAndTexts) {
    int rows = 0;
    // A row with a null name ends the table and is not counted. Adding or removing a row means
    // changing the 98 below.
    for (const SSSL_ERROR_ROW* r = sssl_error_table; r->name != nullptr; ++r) ++rows;
    EXPECT_EQ(rows, 98);
    EXPECT_STREQ(ZorSSLErrorName(-30), "SSSLERR_SERVER_CERT_MISMATCH");
    EXPECT_STREQ(ZorSSLErrorName(0), "ZOR_O_K");
    EXPECT_STREQ(ZorSSLErrorName(-108), "SSSLERR_UNSUPP_PROTOCOL_VERSION");
    // A code without a row is shown as its 32-bit two's complement: 2^32 - 200 = 4294967096, which
    // is 0xffffff38.
    EXPECT_STREQ(ZorSSLErrorName(-200), "SSSLERR-Unknown-0xffffff38");
    const char* text = nullptr;
    ZorISSLErrorNameText(-30, &text);
    EXPECT_STREQ(text, "Server certificate does not match supplied TargetHostname");
}

}  // namespace
