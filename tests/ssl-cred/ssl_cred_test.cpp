// Credentials of the SSL layer over the real crypto library: the table and
// its handle checks, cache limits, reload while a session still holds the
// old context (that session keeps working; the old context goes with its
// last reference), credential bundles, and the client session cache
// resuming sessions with openssl s_server on loopback.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tuple>

#include <string>
#include <vector>

#include "ssl-adapter/tlstestlib.h"
#include "ssslcred.h"

// free as the C library (or a sanitizer) has it, telling whether the one
// block g_watchedFree names was freed.
extern "C" {
// The C library's own free, declared by hand so that the replacement below can pass blocks on
// without calling itself.
void __libc_free(void*);
// Weak, so that the program also links where no sanitizer runtime defines it. Its address is then
// null, which free below tests before taking this route.
void __interceptor_free(void*) __attribute__((weak));
}
// Compared by address and not read through, so it may name a block that is already gone. A
// compiler may assume that free leaves the program's variables alone; volatile makes it really
// load and store these two.
static const void* volatile g_watchedFree = nullptr;
static volatile bool g_watchedFreed = false;
// Replaces free for the whole program, so blocks released inside the layer pass here too. It must
// not allocate or print, as that could lead back into it. Null is excluded first: an idle watch is
// null as well, and free(nullptr) would otherwise count as a hit.
extern "C" void free(void* p) noexcept {
    if (p != nullptr && p == g_watchedFree) g_watchedFreed = true;
    if (__interceptor_free != nullptr)
        __interceptor_free(p);
    else
        __libc_free(p);
}
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test that watches an evicted entry skips itself when this is false, since it could not rely
// on g_watchedFreed.
constexpr bool kFreeWatched = false;  // (its runtime's free cannot be replaced)
#endif
#endif
#ifndef __clang__
// One definition of the constant survives the preprocessor. Under another compiler than clang this
// branch is taken and the #elif with __has_feature is not evaluated, so that compiler need not
// know it.
constexpr bool kFreeWatched = true;
#elif !__has_feature(address_sanitizer)
constexpr bool kFreeWatched = true;
#endif

namespace {

// Made once for the suite and also the library's SECUDIR. A test that swaps a PSE file in it has
// to put the original back for the tests that run later.
std::string g_dir;
// Set in SetUpTestSuite. Before that, L yields a null function pointer, so nothing that goes
// through L may run earlier.
void* g_lib = nullptr;
// Contexts released through opFree since SetUp. Those freed directly with SSL_CTX_free, as in
// opCreate's failure path or handshakeWith, are not counted.
int g_freed = 0;
std::string g_out;
// Appends by length, so the trace text needs no terminating zero. Tests search g_out for messages
// and clear it before a step whose output they want to see alone.
void capture(const char* buf, size_t len, void*) { g_out.append(buf, len); }

// A function type named n_t must exist for the name given, as it supplies the signature of the
// pointer.
#define L(n) ZCR_FN(g_lib, n)

// Bundles the library's certificate functions for the layer's name check. The table is returned by
// value, so opCheckName can keep it on its stack for the length of the call.
SSSL_CERT_FUNCS certFuncs() {
    SSSL_CERT_FUNCS f{};
    f.createEntries = L(zorsecu_create_CertEntryList);
    f.freeEntries = L(zorsecu_free_CertEntryList);
    f.sprintEntries = L(zorsecu_sprint_CertEntryList);
    f.subjectOf = L(aux_get_subject_of_Certificate);
    f.sprintDName = L(aux_sprint_DName);
    f.freeString = L(aux_free_String);
    return f;
}

// Makes the library context behind a credential. Role 2 gets the server's version, type and
// options, other roles the client's. The PSE is looked for under name, then under alt, and
// *altUsed is set only in the second case. *libCtx is written on success alone; after a failure
// the caller has nothing to free.
int opCreate(int role, const char* name, const char* alt, const char*, int, int, const SSSL_ALPN_LIST*, char* altUsed,
             void** libCtx, void** extra) {
    ZcrSslCtx* ctx = nullptr;
    bool server = role == 2;
    *extra = nullptr;
    if (L(SSL_CTX_new)(&ctx, server ? ZCR_SSLV_SERVER : ZCR_SSLV_CLIENT, server ? ZCR_SSLT_SERVER : ZCR_SSLT_CLIENT,
                       server ? ZCR_SSLOPT_SERVER_DEFAULT : ZCR_SSLOPT_CLIENT_DEFAULT, name, alt) != 1)
        return SSSLERR_SSLCTX_NEW;
    // Bare names are PSEs in the library's SECUDIR, tried with ".pse" too.
    if (L(SSL_CTX_set_default_pse_by_name)(ctx, name) != 1) {
        if (alt == nullptr || L(SSL_CTX_set_default_pse_by_name)(ctx, alt) != 1) {
            // Freed directly and not through opFree, so a credential whose PSE cannot be opened
            // leaves g_freed unchanged.
            L(SSL_CTX_free)(ctx);
            return SSSLERR_PSE_ERROR;
        }
        *altUsed = 1;
    }
    *libCtx = ctx;
    return 0;
}
// Tests read the counter to see at which moment the layer gives up a context: at the last release,
// not already at the reload.
void opFree(void* c) {
    ++g_freed;
    L(SSL_CTX_free)(static_cast<ZcrSslCtx*>(c));
}
// Changes the session cache of a server context and reports its entries before and after. Other
// roles return 0 with both counts unwritten. A negative size leaves mode and limit alone, 0
// switches caching off, and a positive one, say 6000, switches it on with that many entries at
// most.
int opModify(void* c, int role, int size, int flush, int* before, int* after) {
    if (role != 2) return 0;
    auto* ctx = static_cast<ZcrSslCtx*>(c);
    long n = 0;
    L(SSL_CTX_get_session_cache_number)(ctx, &n);
    *before = static_cast<int>(n);
    if (size >= 0) L(SSL_CTX_set_session_cache_mode)(ctx, size ? ZCR_SESS_CACHE_SERVER | ZCR_SESS_CACHE_NO_AUTO_CLEAR : 0);
    // Size 0 flushes even when flush is not set. The second count is read after this step and the
    // new limit, so *after shows the effect of both.
    if (size == 0 || flush) L(SSL_CTX_flush_session_cache)(ctx, 0);
    if (size > 0) L(SSL_CTX_set_session_cache_max_items)(ctx, size);
    L(SSL_CTX_get_session_cache_number)(ctx, &n);
    *after = static_cast<int>(n);
    return 0;
}
// The result only says whether the context has a certificate; whether the name fits goes into
// *match. A name that does not fit is therefore no error, which lets a bundle take it with match
// 0.
int opCheckName(void* c, int, const char*, const char* name, int* match, long* seconds) {
    ZcrCert* cert = nullptr;
    if (L(SSL_CTX_get_default_pse_cert)(static_cast<ZcrSslCtx*>(c), &cert) != 1) return SSSLERR_PSE_ERROR;
    SSSL_CERT_FUNCS f = certFuncs();
    *match = secussl_MatchServerCert(nullptr, &f, cert, name) == 0;
    *seconds = 1;
    return 0;
}
// Succeeds as soon as the context has a certificate of its own. *seconds is a constant here, set
// on failure too, and not worked out from the certificate's dates.
int opCheckOwn(void* c, int, const char*, long* seconds) {
    ZcrCert* cert = nullptr;
    *seconds = 1;
    return L(SSL_CTX_get_default_pse_cert)(static_cast<ZcrSslCtx*>(c), &cert) == 1 ? 0 : SSSLERR_PSE_ERROR;
}
// Unlike opModify, which flushes with time 0, this hands the caller's time to the library, and it
// leaves mode and limit as they are.
int opCleanup(void* c, long now, int* before, int* after) {
    auto* ctx = static_cast<ZcrSslCtx*>(c);
    long n = 0;
    L(SSL_CTX_get_session_cache_number)(ctx, &n);
    *before = static_cast<int>(n);
    L(SSL_CTX_flush_session_cache)(ctx, now);
    L(SSL_CTX_get_session_cache_number)(ctx, &n);
    *after = static_cast<int>(n);
    return 0;
}
// Encodes the context's own certificate. The length is given to the string, so zero bytes inside
// the encoding are kept. The octet string belongs to this function and is freed after the copy.
std::string derOf(void* c) {
    ZcrCert* cert = nullptr;
    if (L(SSL_CTX_get_default_pse_cert)(static_cast<ZcrSslCtx*>(c), &cert) != 1) return "";
    ZcrOctetString* o = L(e_Certificate)(cert);
    std::string d(reinterpret_cast<char*>(o->data), o->length);
    L(aux_free_OctetString)(&o);
    return d;
}
// Compares the whole encoded certificates and not just their subjects, so a new certificate for
// the same name counts as a change.
int opSame(void* a, void* b) { return derOf(a) == derOf(b) ? 1 : 0; }
// The initialiser goes by position, so the order must follow the members of SSSL_CTX_OPS. Later
// reload calls do not pass the table again, so it has to live as long as the credentials made with
// it.
const SSSL_CTX_OPS kOps = {opCreate, opFree, opModify, opCheckName, opCheckOwn, opCleanup, opSame};

// Shares one PKI directory and one loaded library among its tests, while the credential table,
// g_freed and the trace are set up anew for each. The client session cache is not touched here;
// tests that use it set its size themselves.
class Cred : public ::testing::Test {
protected:
    // The order matters: the directory must exist before the library can be pointed at it, and L
    // works only once the library is loaded. The secudir is what lets bare names such as "client"
    // find their PSE in g_dir.
    static void SetUpTestSuite() {
        g_dir = tlstest::makePki("sslcred");
        ASSERT_FALSE(g_dir.empty());
        g_lib = tlstest::openCryptoLib();
        ASSERT_NE(g_lib, nullptr) << dlerror();
        ASSERT_EQ(L(SSL_API_startup)(), 1);
        ASSERT_EQ(L(zorcr_set_secudir)(g_dir.c_str()), 0);
    }
    // Credentials go first, because freeing their contexts calls into the library. The table array
    // is freed separately after that, and the library is closed only when nothing needs its
    // functions any more.
    static void TearDownTestSuite() {
        ZorISSLCredCleanup();
        free(sssl_cred_list);
        sssl_cred_list = nullptr;
        L(SSL_API_cleanup)();
        dlclose(g_lib);
        if (!tlstest::removePki(g_dir)) ADD_FAILURE();
    }
    void SetUp() override {
        ASSERT_EQ(ZorISSLCredInit(16), 0);
        g_freed = 0;
        g_out.clear();
        DpTrcSetOutputFunc(capture, nullptr);
        // Raised only once capture is installed, so the messages land in g_out. Tests that want
        // more detail set 2 or 3 themselves, and TearDown goes back to 0.
        ct_level = 1;
    }
    // The credentials are cleaned up while capture is still in place, so trace written on the way
    // still goes to g_out.
    void TearDown() override {
        ZorISSLCredCleanup();
        DpTrcSetOutputFunc(nullptr, nullptr);
        ct_level = 0;
    }
};

// Handshake of a client against a server SSL made from the given context.
bool handshakeWith(ZcrSslCtx* serverCtx, std::string* peer) {
    // Joins both sides without sockets: what one side leaves in its write window is copied to the
    // other's read window, in turns, until both report 1. The server context is borrowed, while
    // everything made here is freed here. *peer is written only if both sides finish and the
    // client gets certificates.
    ZcrSslCtx* cctx = nullptr;
    L(SSL_CTX_new)(&cctx, ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, ZCR_SSLOPT_CLIENT_DEFAULT, nullptr, nullptr);
    L(SSL_CTX_set_default_pse_by_name)(cctx, (g_dir + "/anchors.pse").c_str());
    L(SSL_CTX_set_default_verify_mode)(cctx, ZCR_VERIFY_REQUIRE);
    ZcrSsl *c = nullptr, *s = nullptr;
    L(SSL_new)(&c, cctx, ZCR_SSLOPT_CLIENT_DEFAULT, ZCR_SSLROLE_CLIENT);
    L(SSL_new)(&s, serverCtx, ZCR_SSLOPT_SERVER_DEFAULT, ZCR_SSLROLE_SERVER);
    ZcrMemWindow *cin, *cout, *sin, *sout;
    // Runs once for each side. in and out are the addresses of the window variables, so the
    // pointers fetched below land in cin and cout for the client, sin and sout for the server.
    for (auto [ssl, in, out] : {std::tuple{c, &cin, &cout}, std::tuple{s, &sin, &sout}}) {
        ZcrBio* r = L(BIO_new)(ZCR_BIO_MEMWINDOW);
        ZcrBio* w = L(BIO_new)(ZCR_BIO_MEMWINDOW);
        L(SSL_set_bio)(ssl, r, w);
        L(BIO_mem_get_mem)(r, in);
        L(BIO_mem_get_mem)(w, out);
        // Only the local references are given up. The SSL keeps the BIOs in use, and with them the
        // windows that the loop below works on.
        L(BIO_free)(r);
        L(BIO_free)(w);
    }
    // These own the bytes that the read windows point to, so they must outlive the handshake
    // calls. One buffer for each direction keeps one side's input intact while the other's is
    // refilled.
    std::vector<unsigned char> toS, toC;
    bool cd = false, sd = false, failed = false;
    // The limit of 50 rounds ends a handshake in which both sides just wait for input from each
    // other.
    for (int i = 0; i < 50 && !(cd && sd) && !failed; ++i) {
        int rc;
        // A result other than 1 is normal while bytes are still to come; it is a failure only if
        // the SSL does not ask for more input. A finished client is not called again, but its last
        // output is still moved below, as the server may need it to finish.
        if (!cd && (rc = L(SSL_do_handshake)(c)) == 1) cd = true;
        else if (!cd && L(SSL_check_last_io)(c, rc) != ZCR_SSLIO_SHOULD_READ) failed = true;
        // Copied before the length is set to 0, which empties the window for the next write.
        toS.assign(cout->data, cout->data + cout->length);
        cout->length = 0;
        sin->data = toS.data();
        sin->length = static_cast<int>(toS.size());
        if (!sd && (rc = L(SSL_do_handshake)(s)) == 1) sd = true;
        else if (!sd && L(SSL_check_last_io)(s, rc) != ZCR_SSLIO_SHOULD_READ) failed = true;
        toC.assign(sout->data, sout->data + sout->length);
        sout->length = 0;
        cin->data = toC.data();
        cin->length = static_cast<int>(toC.size());
    }
    ZcrCerts* certs = nullptr;
    if (cd && sd && L(SSL_get_peer_certificates)(c, &certs) == 1) {
        // Entry 1 is the server's own certificate, as the subjects expected by the reload test
        // show. The text is copied to *peer before the library's string is given back.
        char* t = L(aux_sprint_DName)(L(aux_get_subject_of_Certificate)(L(aux_get_Certificate_n_from_Certificates)(certs, 1)));
        *peer = t ? t : "";
        L(aux_free_String)(&t);
    }
    L(SSL_free)(c);
    L(SSL_free)(s);
    L(SSL_CTX_free)(cctx);
    return cd && sd;
}

// Needs neither PKI nor library, hence no fixture. Sizes are capped at 5000 for role 1 and 100000
// for role 2, and a life of 20000 comes down to 14400 while 5 goes up to 10. A -1 picks the role's
// default, such as 8000 and 1440 for role 2. A zero in either value makes both zero.
TEST(CredLimits, ClampingTable) {
    const struct {
        int role, size, life, wantSize, wantLife;
    } cases[] = {
        {1, 6000, 100, 5000, 100}, {2, 6000, 100, 6000, 100}, {2, 200000, 100, 100000, 100},
        {2, 10, 5, 10, 10},        {1, 10, 20000, 10, 14400}, {2, 0, 100, 0, 0},
        {1, 10, 0, 0, 0},          {2, -1, -1, 8000, 1440},   {3, -1, -1, 500, 3600},
    };
    for (const auto& c : cases) {
        int s = c.size, l = c.life;
        ZorISSLCacheLimits(c.role, &s, &l);
        EXPECT_EQ(s, c.wantSize) << c.role << "/" << c.size << "/" << c.life;
        EXPECT_EQ(l, c.wantLife) << c.role << "/" << c.size << "/" << c.life;
    }
    EXPECT_EQ(ZorISSLCmpPseName("ZORSSLC", "ZORSSLC.pse"), 0);
    EXPECT_EQ(ZorISSLCmpPseName("ZORSSLC.pse", "ZORSSLC"), 0);
    EXPECT_NE(ZorISSLCmpPseName("ZORSSLC", "ZORSSLS.pse"), 0);
    long d;
    int h, m, s;
    // The sum is 183845 seconds. The four parts differ, so outputs stored in the wrong place would
    // show.
    secussl_SplitSeconds(2 * 86400 + 3 * 3600 + 4 * 60 + 5, &d, &h, &m, &s);
    EXPECT_EQ(d, 2);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(m, 4);
    EXPECT_EQ(s, 5);
}

TEST_F(Cred, TableFillsFromBothEndsAndChecksHandles) {
    ASSERT_EQ(ZorISSLCredInit(3), 0);
    CRED_HDL srv = nullptr, cli = nullptr, third = nullptr;
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "server.pse", nullptr, 2, nullptr, -1, -1, nullptr, &srv), 0);
    EXPECT_EQ(srv, &sssl_cred_list[2]);
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "client", nullptr, 1, nullptr, -1, -1, nullptr, &cli), 0);
    EXPECT_EQ(cli, &sssl_cred_list[0]);
    // Place 1 is still empty, yet the refusal is expected: a table of 3 takes two credentials. The
    // context is made before a place is looked for, which is why one has to be freed again.
    EXPECT_EQ(ZorISSLAddCredential(&kOps, "alt.pse", nullptr, 2, nullptr, -1, -1, nullptr, &third), SSSLERR_OUT_OF_MEMORY);
    EXPECT_NE(g_out.find("max. number of creds in use (ssl/cred_cache_size=3)"), std::string::npos) << g_out;
    EXPECT_EQ(g_freed, 1);  // the refused credential's context is gone again
    // Found by name without the suffix, with one more reference.
    SSSL_SESSION s{};
    SSSL_CTX_ENTRY* ctx = nullptr;
    // The count goes from 0 to 1 here, so it covers sessions and cache entries but not the
    // credential's own hold on its context.
    ASSERT_EQ(ZorISSLGetRoleCred(&s, &kOps, "client.pse", 1, &ctx), 0);
    EXPECT_EQ(s.sessionCred, cli);
    EXPECT_EQ(ctx->refCount, 1u);
    ZorISSLReleaseCTX(&ctx);
    // Handles that do not name a live entry are refused without being read.
    SSSL_CRED outside{};
    // In turn: null, an empty place of the table, a real object outside it, an address 8 bytes
    // into the first entry and so not on an entry's start, and a low address that would crash if
    // it were read.
    const CRED_HDL bad[] = {nullptr, &sssl_cred_list[1], &outside,
                            reinterpret_cast<CRED_HDL>(reinterpret_cast<char*>(&sssl_cred_list[0]) + 8),
                            reinterpret_cast<CRED_HDL>(static_cast<uintptr_t>(0x10))};
    for (CRED_HDL h : bad) {
        EXPECT_EQ(ZorISSLGetCTXOfCred(h, &ctx), SSSLERR_BAD_CRED_HDL);
        EXPECT_EQ(ctx, nullptr);
    }
    // The table is still full, yet the error names the PSE, because the context is made before the
    // search for a place.
    EXPECT_EQ(ZorISSLAddCredential(&kOps, "missing.pse", nullptr, 1, nullptr, -1, -1, nullptr, &third), SSSLERR_PSE_ERROR);
    EXPECT_EQ(ZorISSLGetRoleCred(&s, &kOps, "x", 4, &ctx), SSSLERR_BAD_ROLE);
}

// The steps build on each other: held plays the part of a session and keeps the replaced context
// alive. The original server.pse is kept as server.keep and moved back near the end, because other
// tests use the same directory.
TEST_F(Cred, ReloadKeepsTheOldContextForItsSession) {
    CRED_HDL srv = nullptr;
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "server.pse", nullptr, 2, nullptr, -1, -1, nullptr, &srv), 0);
    SSSL_CTX_ENTRY* held = nullptr;  // a session's reference
    ASSERT_EQ(ZorISSLGetCTXOfCred(srv, &held), 0);
    std::string peer;
    // The PSE file changes under the same name; the reload takes it.
    std::string cmd = "cp " + g_dir + "/server.pse " + g_dir + "/server.keep && cp " + g_dir + "/alt.pse " + g_dir +
                      "/server.pse";
    ASSERT_EQ(system(cmd.c_str()), 0);
    char reloaded = 0;
    ASSERT_EQ(ZorISSLReloadCredHdl(srv, nullptr, nullptr, nullptr, -1, -1, nullptr, &reloaded), 0);
    EXPECT_EQ(reloaded, 1);
    EXPECT_NE(srv->ctx, held);
    // The replaced context waits on the free list instead of being freed, because held still
    // counts as a reference.
    EXPECT_EQ(g_freed, 0);
    EXPECT_EQ(sssl_ctx_free_list, held);
    // The session on the old context still works, and shows the old certificate.
    ASSERT_TRUE(handshakeWith(static_cast<ZcrSslCtx*>(held->libCtx), &peer));
    EXPECT_EQ(peer, "CN=localhost, O=ZORMUV Test");
    ASSERT_TRUE(handshakeWith(static_cast<ZcrSslCtx*>(srv->ctx->libCtx), &peer));
    EXPECT_EQ(peer, "CN=alt.example, O=ZORMUV Test");
    // The last reference takes the old context with it.
    ZorISSLReleaseCTX(&held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(g_freed, 1);
    // A surplus release never drives a count below zero.
    SSSL_CTX_ENTRY* cur = srv->ctx;
    // A count of 0 does not free this one, as the credential still points to it.
    EXPECT_EQ(cur->refCount, 0u);
    // A copy is released, because a release can set the caller's pointer to null and cur is read
    // again below.
    SSSL_CTX_ENTRY* again = cur;
    ZorISSLReleaseCTX(&again);
    EXPECT_EQ(cur->refCount, 0u);
    EXPECT_NE(g_out.find("ref_count==0! for cred"), std::string::npos);
    EXPECT_EQ(g_freed, 1);
    // A reload that fails leaves the credential as it was.
    cmd = "rm " + g_dir + "/server.pse";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(ZorISSLReloadCredHdl(srv, nullptr, nullptr, nullptr, -1, -1, nullptr, &reloaded), SSSLERR_PSE_ERROR);
    EXPECT_EQ(srv->ctx, cur);
    cmd = "mv " + g_dir + "/server.keep " + g_dir + "/server.pse";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // Server cache changes reach the library context.
    EXPECT_EQ(ZorISSLModifyCacheByCredHdl(srv, 1, 6000, 5), 0);
    EXPECT_EQ(srv->ctx->cacheSize, 6000u);
    EXPECT_EQ(srv->ctx->cacheLifetime, 10);
}

TEST_F(Cred, BundlesChooseByServerName) {
    CRED_HDL def = nullptr, alt = nullptr;
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "server.pse", nullptr, 2, nullptr, -1, -1, nullptr, &def), 0);
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "alt.pse", nullptr, 2, nullptr, -1, -1, nullptr, &alt), 0);
    CRED_BUNDLE* b = nullptr;
    int match = -2;
    long secs = 0;
    ASSERT_EQ(ZorISSLAddCredHdlToCredBundle(def, "", &b, &match, &secs), 0);
    ASSERT_NE(b, nullptr);
    // The port is cut off and the rest put in lower case, so this is stored as "alt.example". The
    // 1 in match says that alt's certificate fits the name.
    ASSERT_EQ(ZorISSLAddCredHdlToCredBundle(alt, "Alt.Example:443", &b, &match, &secs), 0);
    EXPECT_EQ(match, 1);
    // Two additions but one entry: def, added first, is kept apart from the named entries.
    ASSERT_EQ(b->count, 1);
    EXPECT_STREQ(b->entries[0].name, "alt.example");
    ASSERT_EQ(ZorISSLAddCredHdlToCredBundle(alt, "other.example", &b, &match, &secs), 0);
    EXPECT_EQ(match, 0);  // added although the certificate does not fit
    // An IP address, a second colon, a blank and 256 characters are each refused. The count of 1
    // after the later removal confirms that none of them was stored.
    EXPECT_EQ(ZorISSLAddCredHdlToCredBundle(alt, "10.1.2.3", &b, &match, &secs), SSSLERR_NO_IPADDR_NAME);
    EXPECT_EQ(ZorISSLAddCredHdlToCredBundle(alt, "a:1:2", &b, &match, &secs), SSSLERR_BAD_SRVNAME);
    EXPECT_EQ(ZorISSLAddCredHdlToCredBundle(alt, "a b", &b, &match, &secs), SSSLERR_BAD_SRVNAME);
    EXPECT_EQ(ZorISSLAddCredHdlToCredBundle(alt, std::string(256, 'a').c_str(), &b, &match, &secs),
              SSSLERR_NAME_TOO_LONG);
    SSSL_CRED fake{};
    EXPECT_EQ(ZorISSLAddCredHdlToCredBundle(&fake, "x.example", &b, &match, &secs), SSSLERR_BAD_CRED_HDL);
    // how tells the kind of hit: 1 for a named entry, 2 for the default when the client gave no
    // name, 0 for none, and 3, further down, for the any-server entry. got and how start with
    // values that no row expects, so a miss has to write both as well.
    const struct {
        const char* name;
        CRED_HDL want;
        int how;
    } finds[] = {{"ALT.example", alt, 1}, {"", def, 2}, {nullptr, def, 2}, {"nobody.example", nullptr, 0}};
    for (const auto& f : finds) {
        CRED_HDL got = reinterpret_cast<CRED_HDL>(1);
        int how = -1;
        ZorISSLFindBundleCred(b, f.name, &got, &how);
        EXPECT_EQ(got, f.want) << (f.name ? f.name : "(null)");
        EXPECT_EQ(how, f.how);
    }
    // The lookup of nobody.example, which found nothing before, now ends at this credential. Like
    // the default, it does not add to the count of named entries.
    ASSERT_EQ(ZorISSLAddCredHdlToCredBundle(def, SSSL_ANY_SRVNAME, &b, &match, &secs), 0);
    CRED_HDL got = nullptr;
    int how = 0;
    ZorISSLFindBundleCred(b, "nobody.example", &got, &how);
    EXPECT_EQ(got, def);
    EXPECT_EQ(how, 3);
    ASSERT_EQ(ZorISSLAddCredHdlToCredBundle(nullptr, "alt.example", &b, &match, &secs), 0);  // removes
    EXPECT_EQ(b->count, 1);
    EXPECT_STREQ(b->entries[0].name, "other.example");
    // A session keeps the bundle alive after its owner released it.
    CRED_BUNDLE* field = nullptr;
    ASSERT_EQ(ZorISSLSetSessionCredBundle(b, &field), 0);
    CRED_BUNDLE* owner = b;
    // After the owner's release the bundle takes no new users: field can still read it, but
    // setting it for another session is refused.
    ZorISSLReleaseCredBundle(&owner, 1);
    EXPECT_EQ(field->count, 1);
    CRED_BUNDLE* other = nullptr;
    EXPECT_EQ(ZorISSLSetSessionCredBundle(field, &other), SSSLERR_BAD_CRED_BUNDLE);
    ZorISSLSetSessionCredBundle(nullptr, &field);  // last reference: freed (ASan checks)
    EXPECT_EQ(field, nullptr);
}

}  // namespace

namespace {

// Client sessions of the real library in the layer's cache: a finished
// handshake's SSL is kept (SSL_duplicate) and offered to the next one.
int copySession(void* cached, void* fresh) {
    // The library takes the fresh SSL first and the cached one second, the reverse of this
    // callback's order. Its 1 for success is turned into the callback's 0.
    return L(SSL_set_session_by_ssl)(static_cast<ZcrSsl*>(fresh), static_cast<ZcrSsl*>(cached)) == 1 ? 0 : -1;
}
// SetUp does not reset this, so the test that checks it sets it to zero itself.
int g_released = 0;
// Passed to ZorISSLAddToCache together with a session, which gives the session to the cache: the
// caller must not free it afterwards.
void releaseSession(void* s) {
    ++g_released;
    L(SSL_free)(static_cast<ZcrSsl*>(s));
}

// A kept session made by a real handshake against a server context.
ZcrSsl* finishedClient(ZcrSslCtx* cctx, ZcrSslCtx* sctx, ZcrSsl* offer, int* resumed) {
    // Handshakes over memory windows as handshakeWith does, but borrows both contexts and can
    // offer an earlier session. The caller owns the returned duplicate, which is null when the
    // handshake did not finish. A result other than 1 is simply tried again, within the 50 rounds.
    ZcrSsl *c = nullptr, *s = nullptr;
    L(SSL_new)(&c, cctx, ZCR_SSLOPT_CLIENT_DEFAULT, ZCR_SSLROLE_CLIENT);
    L(SSL_new)(&s, sctx, ZCR_SSLOPT_SERVER_DEFAULT, ZCR_SSLROLE_SERVER);
    // Has to come before the first handshake call, because the client's opening message already
    // names the session to resume.
    if (offer) copySession(offer, c);
    ZcrMemWindow *cin, *cout, *sin, *sout;
    for (auto [ssl, in, out] : {std::tuple{c, &cin, &cout}, std::tuple{s, &sin, &sout}}) {
        ZcrBio* r = L(BIO_new)(ZCR_BIO_MEMWINDOW);
        ZcrBio* w = L(BIO_new)(ZCR_BIO_MEMWINDOW);
        L(SSL_set_bio)(ssl, r, w);
        L(BIO_mem_get_mem)(r, in);
        L(BIO_mem_get_mem)(w, out);
        L(BIO_free)(r);
        L(BIO_free)(w);
    }
    std::vector<unsigned char> toS, toC;
    bool cd = false, sd = false;
    for (int i = 0; i < 50 && !(cd && sd); ++i) {
        if (!cd) cd = L(SSL_do_handshake)(c) == 1;
        toS.assign(cout->data, cout->data + cout->length);
        cout->length = 0;
        sin->data = toS.data();
        sin->length = static_cast<int>(toS.size());
        if (!sd) sd = L(SSL_do_handshake)(s) == 1;
        toC.assign(sout->data, sout->data + sout->length);
        sout->length = 0;
        cin->data = toC.data();
        cin->length = static_cast<int>(toC.size());
    }
    L(SSL_is_session_resumed)(c, resumed);
    ZcrSsl* kept = nullptr;
    if (cd && sd) L(SSL_duplicate)(c, &kept);
    // Ended properly: a session dropped without close_notify is not resumable.
    L(SSL_shutdown)(c);
    L(SSL_shutdown)(s);
    L(SSL_free)(c);
    L(SSL_free)(s);
    return kept;
}

TEST_F(Cred, ClientCacheResumesAgesAndEvicts) {
    CRED_HDL cli = nullptr, srv = nullptr;
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "anchors", nullptr, 3, nullptr, -1, -1, nullptr, &cli), 0);
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "server", nullptr, 2, nullptr, -1, -1, nullptr, &srv), 0);
    auto* cctx = static_cast<ZcrSslCtx*>(cli->ctx->libCtx);
    auto* sctx = static_cast<ZcrSslCtx*>(srv->ctx->libCtx);
    L(SSL_CTX_set_default_verify_mode)(cctx, ZCR_VERIFY_REQUIRE);
    // TLS 1.3 sends its session tickets after the handshake, and finishedClient exchanges no data
    // that would bring them in. With TLS 1.2 the session is settled within the handshake.
    L(SSL_CTX_set_protocol_version_flags)(cctx, ZCR_PV_TLS12);
    L(SSL_CTX_set_session_cache_mode)(sctx, ZCR_SESS_CACHE_SERVER | ZCR_SESS_CACHE_NO_AUTO_CLEAR);
    ASSERT_EQ(ZorISSLClientCacheInit(4), 0);
    sssl_client_cache_lifetime = 3600;
    g_released = 0;
    int resumed = -1;
    ZcrSsl* first = finishedClient(cctx, sctx, nullptr, &resumed);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(resumed, 0);
    SSSL_CACHE_ENTRY* mine = nullptr;
    // The host goes with its length, 9 for LocalHost. The 3 is the type that a lookup has to
    // repeat. The cache takes over first here.
    ASSERT_EQ(ZorISSLAddToCache("LocalHost", 9, nullptr, cli->ctx, 3, first, releaseSession, &mine), 0);
    ASSERT_NE(mine, nullptr);
    ZorISSLReleaseCacheEntry(&mine);  // the inserting session ended

    // Lookups: case of the host ignored, SNI must agree, context and type too.
    const struct {
        const char* host;
        const char* sni;
        int auth;
        bool hit;
    } looks[] = {{"localhost", nullptr, 3, true}, {"localhost", "localhost", 3, false},
                 {"localhost2", nullptr, 3, false}, {"localhost", nullptr, 2, false}};
    for (const auto& l : looks) {
        ZcrSsl* fresh = nullptr;
        L(SSL_new)(&fresh, cctx, ZCR_SSLOPT_CLIENT_DEFAULT, ZCR_SSLROLE_CLIENT);
        SSSL_CACHE_ENTRY* e = nullptr;
        ZorISSLUseSessionCache(l.host, strlen(l.host), l.sni, cctx, l.auth, fresh, copySession, &e);
        EXPECT_EQ(e != nullptr, l.hit) << l.host;
        ZorISSLReleaseCacheEntry(&e);
        L(SSL_free)(fresh);
    }
    // A hit resumes the TLS session for real.
    SSSL_CACHE_ENTRY* e = nullptr;
    // Without an SSL and a copy function the lookup just hands out the entry. The use it counts is
    // kept on purpose until after the flush below.
    ZorISSLUseSessionCache("localhost", 9, nullptr, cctx, 3, nullptr, nullptr, &e);
    ASSERT_NE(e, nullptr);
    long cached = 0;
    L(SSL_CTX_get_session_cache_number)(sctx, &cached);
    EXPECT_EQ(cached, 1);
    ZcrSsl* second = finishedClient(cctx, sctx, static_cast<ZcrSsl*>(e->libSession), &resumed);
    EXPECT_EQ(resumed, 1) << std::hex << L(SSL_API_get_last_error)();
    L(SSL_free)(second);
    // Entry taken out while this session still uses it: valid until released.
    int flushed = 0;
    // The flush releases the session at once, so g_released is 1, while the entry itself stays as
    // a zombie for as long as e uses it. e->libSession must not be used from here on.
    EXPECT_EQ(ZorISSLFlushCacheByCTX(cli->ctx, &flushed), 1);
    EXPECT_EQ(ZorISSLClientCacheCount(), 0);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(e->zombie, 1);
    EXPECT_EQ(e->useCount, 1);
    ZorISSLReleaseCacheEntry(&e);  // freed now (ASan checks)

    // Size 1: a second insertion evicts the first; size 0 stores nothing.
    ZorISSLClientCacheInit(1);
    SSSL_CACHE_ENTRY *a = nullptr, *b = nullptr;
    // The use in a is kept, so that the eviction leaves a zombie that can still be looked at.
    // Entries without a session and release function are enough for this.
    ZorISSLAddToCache("a.example", 9, nullptr, cli->ctx, 3, nullptr, nullptr, &a);
    ZorISSLAddToCache("b.example", 9, nullptr, cli->ctx, 3, nullptr, nullptr, &b);
    EXPECT_EQ(ZorISSLClientCacheCount(), 1);
    EXPECT_EQ(a->zombie, 1);
    ZorISSLReleaseCacheEntry(&a);
    ZorISSLReleaseCacheEntry(&b);
    ZorISSLClientCacheInit(0);
    ZorISSLAddToCache("c.example", 9, nullptr, cli->ctx, 3, nullptr, nullptr, &a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(ZorISSLClientCacheCount(), 0);

    // Ageing: an entry older than the lifetime is dropped by the lookup.
    ZorISSLClientCacheInit(4);
    sssl_client_cache_lifetime = 1;
    ZcrSsl* third = finishedClient(cctx, sctx, nullptr, &resumed);
    ZorISSLAddToCache("localhost", 9, nullptr, cli->ctx, 3, third, releaseSession, &a);
    ZorISSLReleaseCacheEntry(&a);
    // Three seconds against a lifetime of one leave room for a clock that counts in whole seconds.
    sleep(3);
    ZorISSLUseSessionCache("localhost", 9, nullptr, cctx, 3, nullptr, nullptr, &e);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(ZorISSLClientCacheCount(), 0);
    // A global that the fixture does not reset, so it is put back for the tests that follow.
    sssl_client_cache_lifetime = 3600;
}

// An entry evicted while its session still uses it, removed with that use
// (mode 1): it goes with the use, nothing of it is left behind.
TEST_F(Cred, RemovingAnEvictedEntryWithItsUseFreesIt) {
    if (!kFreeWatched) GTEST_SKIP() << "free cannot be watched under this sanitizer";
    CRED_HDL cli = nullptr;
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "anchors", nullptr, 3, nullptr, -1, -1, nullptr, &cli), 0);
    ZorISSLClientCacheInit(1);
    SSSL_CACHE_ENTRY *a = nullptr, *b = nullptr;
    ASSERT_EQ(ZorISSLAddToCache("a.example", 9, "a.example", cli->ctx, 3, nullptr, nullptr, &a), 0);
    ASSERT_EQ(ZorISSLAddToCache("b.example", 9, nullptr, cli->ctx, 3, nullptr, nullptr, &b), 0);
    ASSERT_EQ(a->zombie, 1);
    // The address is noted before the removal, because that call sets a to null.
    g_watchedFree = a;
    g_watchedFreed = false;
    // The insertion of b has already taken a out of the cache, so this use is the last thing that
    // holds the entry.
    EXPECT_EQ(ZorISSLRemoveCacheEntry(&a, 1, 1), 0);
    EXPECT_TRUE(g_watchedFreed) << "the evicted entry stays behind";
    EXPECT_EQ(a, nullptr);
    g_watchedFree = b;
    g_watchedFreed = false;
    EXPECT_EQ(ZorISSLRemoveCacheEntry(&b, 1, 1), 0);  // still cached: taken out and freed
    EXPECT_TRUE(g_watchedFreed);
    // The watch ends here, since the address may be handed out again for another block.
    g_watchedFree = nullptr;
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(ZorISSLClientCacheCount(), 0);
    // Cache entries hold a reference to their context, so 0 shows that both gave theirs back.
    EXPECT_EQ(cli->ctx->refCount, 0u);
}

TEST_F(Cred, ClientReloadFlushesTheOldContextsEntries) {
    CRED_HDL cli = nullptr;
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "anchors", nullptr, 3, nullptr, -1, -1, nullptr, &cli), 0);
    ZorISSLClientCacheInit(4);
    SSSL_CACHE_ENTRY* e = nullptr;
    ZorISSLAddToCache("h.example", 9, nullptr, cli->ctx, 3, nullptr, nullptr, &e);
    ZorISSLReleaseCacheEntry(&e);
    EXPECT_EQ(cli->ctx->refCount, 1u);  // held by the cache entry
    char reloaded = 0;
    // Reloading drops the cached entries tied to the old context. That gives up its last
    // reference, so it is freed at once and does not have to wait for a session.
    ASSERT_EQ(ZorISSLReloadCredHdl(cli, nullptr, nullptr, nullptr, -1, -1, nullptr, &reloaded), 0);
    EXPECT_EQ(ZorISSLClientCacheCount(), 0);
    EXPECT_EQ(g_freed, 1);  // the old context went with the cache's reference
}

}  // namespace

namespace {

TEST_F(Cred, ReloadByNameIfChangedOrAlways) {
    CRED_HDL srv = nullptr, cli = nullptr;
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "server.pse", nullptr, 2, nullptr, -1, -1, nullptr, &srv), 0);
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "client", nullptr, 1, nullptr, -1, -1, nullptr, &cli), 0);
    int count = -1;
    SSSL_CTX_ENTRY* before = srv->ctx;
    // Unchanged PSE: nothing is reloaded when only changes count.
    ASSERT_EQ(ZorSSL_Reload("server", SSSL_RELOAD_IFCHANGED, 0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(srv->ctx, before);
    EXPECT_EQ(g_freed, 1);  // the probe context
    // The file is the same as before, but an unconditional reload makes a new context without
    // comparing certificates.
    ASSERT_EQ(ZorSSL_Reload("server", SSSL_RELOAD_UNCONDITIONAL, 0, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_NE(srv->ctx, before);
    // Changed PSE file: reloaded also when only changes count.
    std::string cmd = "cp " + g_dir + "/server.pse " + g_dir + "/server.keep && cp " + g_dir + "/alt.pse " + g_dir +
                      "/server.pse";
    ASSERT_EQ(system(cmd.c_str()), 0);
    before = srv->ctx;
    ASSERT_EQ(ZorSSL_Reload("server.pse", SSSL_RELOAD_IFCHANGED, 0, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_NE(srv->ctx, before);
    cmd = "mv " + g_dir + "/server.keep " + g_dir + "/server.pse";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // Without a name the reload covers both credentials of this test, the server's and the
    // client's, hence 2.
    ASSERT_EQ(ZorSSL_Reload(nullptr, SSSL_RELOAD_UNCONDITIONAL, 1, &count), 0);
    EXPECT_EQ(count, 2);
    ct_level = 2;
    g_out.clear();
    // A name that matches no credential is not an error: the result is 0, the count 0, and only
    // the trace tells of it.
    ASSERT_EQ(ZorSSL_Reload("nothing", SSSL_RELOAD_UNCONDITIONAL, 0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_NE(g_out.find("No active SSSL credential matches name \"nothing\""), std::string::npos);
    // Server cache clean-up: the first call only schedules, a forced one runs.
    SSSL_CTX_ENTRY* c = srv->ctx;
    EXPECT_EQ(ZorISSLServerCacheExpiration(c, 0), 0);
    EXPECT_GT(c->nextExpiration, 0);
    ct_level = 3;
    g_out.clear();
    // The 1440 in the message is the default lifetime of role 2, which the -1 in
    // ZorISSLAddCredential selected.
    EXPECT_EQ(ZorISSLServerCacheExpiration(c, 1), 0);
    EXPECT_NE(g_out.find("Calling ServerCacheCleanup() (lifetime=1440)"), std::string::npos) << g_out;
    // Cleared so that a second run of the clean-up would show in the trace, with the level still
    // at 3.
    g_out.clear();
    EXPECT_EQ(ZorISSLServerCacheExpiration(c, 0), 0);  // not due yet
    EXPECT_EQ(g_out, "");
}

}  // namespace

namespace {

// openssl s_server on an ephemeral loopback port, answering each line
// reversed; stopped by the destructor.
struct SServer {
    // The -1 values mark a process and pipe ends that do not exist, which the destructor leaves
    // alone. port stays 0 whenever the start fails, so it has to be checked before connecting.
    pid_t pid = -1;
    int in = -1, out = -1;
    int port = 0;
    explicit SServer(int naccept) {
        int i[2], o[2];
        if (pipe(i) != 0 || pipe(o) != 0) return;
        pid = fork();
        if (pid == 0) {
            // Output and errors share one pipe, so the parent finds the "ACCEPT" line on whichever
            // stream it comes.
            dup2(i[0], 0);
            dup2(o[1], 1);
            dup2(o[1], 2);
            // If the child kept this write end, its own standard input could never reach its end.
            close(i[1]);
            close(o[0]);
            setenv("OPENSSL_CONF", "/dev/null", 1);
            std::string n = std::to_string(naccept), cert = g_dir + "/server.pem", key = g_dir + "/server.key";
            // Port 0 lets the system choose a free one, which the parent then reads from the
            // output. -rev sends each line back reversed, the answer that connectOnce checks for.
            execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", n.c_str(), "-rev", "-cert",
                   cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
            // Reached only when openssl could not be started. _exit skips the exit handlers and
            // buffers copied from the test process.
            _exit(127);
        }
        close(i[0]);
        // With the parent's copy of the write end closed, the read below reports the end as soon
        // as the child is gone, instead of using up the whole wait.
        close(o[1]);
        in = i[1];
        out = o[0];
        // The port from the "ACCEPT" line; at most 20 s and 200 reads.
        std::string got;
        for (int k = 0; k < 200 && port == 0; ++k) {
            pollfd pf{out, POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t r = read(out, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
            size_t a = got.find("ACCEPT ");
            // The port is taken only once the line end has arrived, as a read may stop in the
            // middle of the number.
            size_t nl = a == std::string::npos ? a : got.find('\n', a);
            if (nl != std::string::npos) {
                size_t colon = got.rfind(':', nl);
                if (colon != std::string::npos && colon > a) port = atoi(got.c_str() + colon + 1);
            }
        }
    }
    ~SServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Collects the child after the signal, so that no dead process is left behind for the
            // rest of the run.
            waitpid(pid, nullptr, 0);
        }
        if (in >= 0) close(in);
        if (out >= 0) close(out);
    }
};

// One connection of the client context to the server: a session from the
// layer's cache is offered when one is found for the host; the exchange of
// one line brings TLS 1.3 tickets in. Returns the finished session (kept by
// SSL_duplicate) and whether the handshake resumed.
ZcrSsl* connectOnce(ZcrSslCtx* cctx, int port, SSSL_CACHE_ENTRY** hit, int* resumed) {
    *resumed = -1;
    // The caller has to release *hit when an entry was found, and owns the returned session. Null
    // means that the connection, the handshake or the exchange failed; *resumed stays -1 unless
    // the handshake succeeded.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    timeval tv{10, 0};  // no read waits for ever
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ZcrSsl* ssl = nullptr;
    L(SSL_new)(&ssl, cctx, ZCR_SSLOPT_CLIENT_DEFAULT, ZCR_SSLROLE_CLIENT);
    L(SSL_set_fd)(ssl, fd);
    // Must come before SSL_connect, so that the session is in place when the client's first
    // message is made. Host, length and type have to match those given to ZorISSLAddToCache.
    ZorISSLUseSessionCache("127.0.0.1", 9, nullptr, cctx, 3, ssl, copySession, hit);
    ZcrSsl* kept = nullptr;
    if (L(SSL_connect)(ssl) == 1) {
        L(SSL_is_session_resumed)(ssl, resumed);
        char buf[256];
        std::string got;
        if (L(SSL_write)(ssl, "abc\n", 4) == 4) {
            // The reply may come in pieces, so reading goes on until a line end, for at most 16
            // reads.
            for (int i = 0; i < 16 && got.find('\n') == std::string::npos; ++i) {
                int n = L(SSL_read)(ssl, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
        }
        // "abc" comes back as "cba", and searching from position 0 accepts it only at the start.
        // The duplicate is taken after the reading, when tickets sent ahead of the reply have been
        // processed.
        if (got.rfind("cba", 0) == 0) L(SSL_duplicate)(ssl, &kept);
        L(SSL_shutdown)(ssl);
    }
    L(SSL_free)(ssl);
    close(fd);
    return kept;
}

TEST_F(Cred, ClientCacheResumesWithOpensslServer) {
    // Writing to a connection that the server has closed would otherwise end the whole test
    // process. The setting stays in force after this test.
    signal(SIGPIPE, SIG_IGN);
    CRED_HDL cli = nullptr;
    ASSERT_EQ(ZorISSLAddCredential(&kOps, "anchors", nullptr, 3, nullptr, -1, -1, nullptr, &cli), 0);
    auto* cctx = static_cast<ZcrSslCtx*>(cli->ctx->libCtx);
    L(SSL_CTX_set_default_verify_mode)(cctx, ZCR_VERIFY_REQUIRE);
    // Both rounds use the same client context, but each gets a new server and sets the cache up
    // again before its first connection.
    for (int pv : {ZCR_PV_TLS12, ZCR_PV_TLS13}) {
        SCOPED_TRACE(pv);
        L(SSL_CTX_set_protocol_version_flags)(cctx, pv);
        ASSERT_EQ(ZorISSLClientCacheInit(4), 0);
        sssl_client_cache_lifetime = 3600;
        // Allows three connections, as many as each round makes.
        SServer srv(3);
        ASSERT_GT(srv.port, 0);
        // First connection: nothing cached, a full handshake, kept in the cache.
        SSSL_CACHE_ENTRY* hit = nullptr;
        int resumed = -1;
        ZcrSsl* first = connectOnce(cctx, srv.port, &hit, &resumed);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(hit, nullptr);
        EXPECT_EQ(resumed, 0);
        SSSL_CACHE_ENTRY* mine = nullptr;
        // The cache owns first from here on, unlike second and third, which the test frees itself.
        ASSERT_EQ(ZorISSLAddToCache("127.0.0.1", 9, nullptr, cli->ctx, 3, first, releaseSession, &mine), 0);
        ZorISSLReleaseCacheEntry(&mine);
        // Second: the cached session is offered and the server resumes it.
        ZcrSsl* second = connectOnce(cctx, srv.port, &hit, &resumed);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(resumed, 1) << std::hex << L(SSL_API_get_last_error)();
        ZorISSLReleaseCacheEntry(&hit);
        L(SSL_free)(second);
        // Third, after the lifetime: the entry has aged out, a full handshake.
        sssl_client_cache_lifetime = 1;
        // The entry was stored while the lifetime was 3600, but the lookup goes by the value now
        // in force, so an age of three seconds is too old.
        sleep(3);
        ZcrSsl* third = connectOnce(cctx, srv.port, &hit, &resumed);
        EXPECT_EQ(hit, nullptr);
        EXPECT_EQ(resumed, 0);
        EXPECT_EQ(ZorISSLClientCacheCount(), 0);
        L(SSL_free)(third);
    }
    // Both settings are global to the layer. The lifetime is put back, and a cache of size 0
    // stores nothing until a later test sets a size.
    sssl_client_cache_lifetime = 3600;
    ZorISSLClientCacheInit(0);
}

}  // namespace
