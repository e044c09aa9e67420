// The crypto library's TLS interface in one process that also uses OpenSSL
// itself: every looked-up name exported under the library's version, and
// the numbers of the binary interface (states, last I/O, errors, options,
// control commands) shown by real handshakes over memory-window BIOs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ssfapi.h"

namespace {

// Drives both ends of a TLS connection inside one process, with no sockets: each end writes into a
// memory window and carry() moves the bytes to its peer. The suite setup creates g_dir with test
// key files and loads g_lib, and the tests reach both through p() and L(). A connection test calls
// pair() for the contexts, adds context settings, then attach() for the connection objects, then
// handshake() or a loop of its own. The checks compare return codes, last-I/O values and last
// errors with the constants from the interface header.
std::string g_dir;
void* g_lib = nullptr;

// The lookup names the version as well, so a symbol exported without it or under another one gives
// null. Calls made through fn() don't check for that and would jump to address zero; the name
// table test reports a missing name readably.
void* raw(const char* n) { return dlvsym(g_lib, n, "ZORCRYPTO_8"); }
template <typename T>
T fn(const char* n) {
    return reinterpret_cast<T>(raw(n));
}
// L(SSL_new) becomes fn<SSL_new_t>("SSL_new"), so each function used this way needs a matching _t
// function type. The plain name SSL_new still means OpenSSL's function, which makes the L()
// wrapper the sole difference between the two libraries in a call.
#define L(n) fn<n##_t>(#n)

class TlsLib : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/ssllib-XXXXXX";
        // mkdtemp() replaces the X characters inside tmpl itself, hence the writable array and the
        // copy into g_dir afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        // ZOR_TEST_SOURCE_DIR must be a string literal, since it is joined to the path at compile
        // time. Only standard output is dropped, so error text from the script still shows up in
        // the test log.
        std::string cmd = std::string("bash ") + ZOR_TEST_SOURCE_DIR "/tests/ssl-lib/mktlspki.sh " + g_dir + " >/dev/null";
        ASSERT_EQ(system(cmd.c_str()), 0);
        // RTLD_LOCAL keeps the library's symbols out of the global scope, where names such as
        // SSL_new would share a space with OpenSSL's. RTLD_NOW makes an unresolved function fail
        // here instead of in the middle of a test.
        g_lib = dlopen(ZORCRYPTO_LIB, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(g_lib, nullptr) << dlerror();
        ASSERT_EQ(L(SSL_API_startup)(), 1);
    }
    static void TearDownTestSuite() {
        // Teardown also runs after a failed setup, so the library may not be loaded. Cleanup has
        // to come before dlclose(), because L() looks its function up in g_lib.
        if (g_lib) {
            L(SSL_API_cleanup)();
            dlclose(g_lib);
        }
        std::string cmd = "rm -rf " + g_dir;
        if (system(cmd.c_str()) != 0) ADD_FAILURE();
    }
    // Gives a full path, so the tests that use it don't depend on the library's own search
    // directory.
    static std::string p(const char* name) { return g_dir + "/" + name; }
};

// One side of an in-process connection over two memory windows.
struct Side {
    ZcrSslCtx* ctx = nullptr;
    ZcrSsl* ssl = nullptr;
    ZcrMemWindow* in = nullptr;
    ZcrMemWindow* out = nullptr;
    // inflight backs the read window, whose data pointer points straight into it, so it must not
    // change while unread bytes remain. staged collects later bytes until that window is empty.
    std::vector<unsigned char> inflight, staged;
    int rc = 0;
    bool done = false;
    // The connection goes before its context. The vectors are destroyed after this body, so
    // inflight outlives the connection that reads from it.
    ~Side() {
        if (ssl) L(SSL_free)(ssl);
        if (ctx) L(SSL_CTX_free)(ctx);
    }
};

// A failed ASSERT leaves only this helper: the failure is recorded, but the calling test carries
// on with its next statement.
void makeCtx(Side& s, bool server, const std::string& pse, int verify) {
    ASSERT_EQ(L(SSL_CTX_new)(&s.ctx, server ? ZCR_SSLV_SERVER : ZCR_SSLV_CLIENT,
                             server ? ZCR_SSLT_SERVER : ZCR_SSLT_CLIENT,
                             server ? ZCR_SSLOPT_SERVER_DEFAULT : ZCR_SSLOPT_CLIENT_DEFAULT, nullptr, nullptr),
              1);
    // An empty name skips the load and leaves the context without a PSE.
    if (!pse.empty()) {
        ASSERT_EQ(L(SSL_CTX_set_default_pse_by_name)(s.ctx, pse.c_str()), 1) << pse;
    }
    ASSERT_EQ(L(SSL_CTX_set_default_verify_mode)(s.ctx, verify), 1);
}

// Needs s.ctx from makeCtx(). The role picks the matching default options and is also passed on
// itself, so both arguments agree.
void attach(Side& s, int role) {
    ASSERT_EQ(L(SSL_new)(&s.ssl, s.ctx, role == ZCR_SSLROLE_SERVER ? ZCR_SSLOPT_SERVER_DEFAULT
                                                                    : ZCR_SSLOPT_CLIENT_DEFAULT, role),
              1);
    ZcrBio* r = L(BIO_new)(ZCR_BIO_MEMWINDOW);
    ZcrBio* w = L(BIO_new)(ZCR_BIO_MEMWINDOW);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(L(SSL_set_bio)(s.ssl, r, w), 1);
    // The window pointers are fetched while r and w are still held here; they stay usable after
    // the two frees below because ssl keeps the BIOs alive.
    ASSERT_EQ(L(BIO_mem_get_mem)(r, &s.in), 1);
    ASSERT_EQ(L(BIO_mem_get_mem)(w, &s.out), 1);
    // The SSL holds the BIOs from now on.
    L(BIO_free)(r);
    L(BIO_free)(w);
}

// Moves what one side wrote into the other's read window.
void carry(Side& from, Side& to) {
    if (from.out->length > 0) {
        // The bytes are copied before the length is reset to 0, which hands the whole write window
        // back to the sender for new output.
        to.staged.insert(to.staged.end(), from.out->data, from.out->data + from.out->length);
        from.out->length = 0;
    }
    // Refilling waits until the reader has used up its window, as a swap earlier would pull the
    // buffer from under unread bytes. With 50 bytes unread and 300 new ones, the 300 stay in
    // staged and go over in a later call, so order is kept and nothing is lost.
    if (to.in->length == 0 && !to.staged.empty()) {
        // After the swap staged holds the used-up old buffer, which clear() empties. The data
        // pointer must be set again, since inflight now has different storage.
        to.inflight.swap(to.staged);
        to.staged.clear();
        to.in->data = to.inflight.data();
        to.in->length = static_cast<int>(to.inflight.size());
    }
}

// Drives both handshakes; false when one side failed.
bool handshake(Side& c, Side& s) {
    // The limit of 50 rounds turns a stall, where both sides wait for input, into a false result
    // instead of an endless loop.
    for (int i = 0; i < 50 && !(c.done && s.done); ++i) {
        if (!c.done) {
            c.rc = L(SSL_do_handshake)(c.ssl);
            if (c.rc == 1) c.done = true;
            else if (L(SSL_check_last_io)(c.ssl, c.rc) != ZCR_SSLIO_SHOULD_READ) return false;
        }
        // Bytes are carried even when the sender is done, since its last call may have written the
        // message the peer still needs.
        carry(c, s);
        if (!s.done) {
            s.rc = L(SSL_do_handshake)(s.ssl);
            if (s.rc == 1) s.done = true;
            else if (L(SSL_check_last_io)(s.ssl, s.rc) != ZCR_SSLIO_SHOULD_READ) return false;
        }
        carry(s, c);
    }
    return c.done && s.done;
}

// Builds the contexts only, which leaves room for context settings such as ALPN or protocol flags
// before attach() creates the connections.
void pair(Side& c, Side& s, const std::string& cpse, int cverify, const std::string& spse, int sverify) {
    makeCtx(c, false, cpse, cverify);
    makeCtx(s, true, spse, sverify);
}

TEST_F(TlsLib, EveryLookedUpNameIsExportedUnderTheLibraryVersion) {
    // name, required: the names the SSL adapter looks up.
    const struct {
        const char* name;
        bool required;
    } names[] = {
        {"SSL_API_startup", 1}, {"SSL_API_cleanup", 1}, {"SSL_API_get_last_error", 1}, {"SSL_check_last_io", 1},
        {"SSL_new", 1}, {"SSL_duplicate", 1}, {"SSL_set_session_by_ssl", 1}, {"SSL_clear", 1}, {"SSL_set_fd", 1},
        {"SSL_accept", 1}, {"SSL_connect", 1}, {"SSL_set_verify_mode", 1}, {"SSL_get_state", 1}, {"SSL_read", 1},
        {"SSL_write", 1}, {"SSL_pending", 1}, {"SSL_set_shutdown_mode", 1}, {"SSL_shutdown", 1}, {"SSL_free", 1},
        {"SSL_renegotiate", 1}, {"SSL_ctrl", 0}, {"SSL_do_handshake", 1}, {"SSL_is_session_resumed", 1},
        {"SSL_get_session", 1}, {"SSL_get_state_description_long", 1}, {"SSL_get_certificate_request_ca_dnames", 0},
        {"SSL_CTX_new", 1}, {"SSL_CTX_set_default_pse_by_name", 1}, {"SSL_CTX_get_default_pse_cert", 0},
        {"SSL_CTX_set_default_verify_mode", 1}, {"SSL_CTX_set_options", 1}, {"SSL_CTX_set_session_cache_mode", 1},
        {"SSL_CTX_set_session_cache_max_items", 1}, {"SSL_CTX_get_session_cache_number", 1},
        {"SSL_CTX_get_default_cipher_suites", 1}, {"SSL_CTX_set_default_cipher_suites", 1},
        {"SSL_CTX_flush_session_cache", 1}, {"SSL_CTX_free", 1}, {"SSL_CTX_set_protocol_version_flags", 0},
        {"SSL_CTX_get_protocol_version_flags", 0}, {"SSL_get_protocol_version_numbers", 0},
        {"SSL_CTX_set_alpn_protocols", 0}, {"SSL_set_alpn_protocols", 0}, {"SSL_get_alpn_protocol", 0},
        {"SSL_get_peer_certificates", 1}, {"SSL_CIPHER_SUITE_get_name_info", 1}, {"SSL_CIPHER_SUITE_get_info", 1},
        {"SSL_CIPHER_SUITE_get_sym_key_size", 1}, {"SSL_get_cipher_suite_used", 1}, {"SSL_get_cipher_suite_used_id", 0},
        {"SSL_get_cipher_suites", 1}, {"SSL_get_cipher_suites_peer", 1}, {"SSL_SESSION_set_timeout", 1},
        {"SSL_SESSION_get_session_id", 1}, {"SSL_set_type", 1}, {"SSL_set_read_ahead_mode", 1}, {"SSL_set_bio", 1},
        {"BIO_new", 1}, {"BIO_free", 1}, {"BIO_free_all", 1}, {"BIO_read", 1}, {"BIO_write", 1},
        {"BIO_mem_get_mem", 1}, {"aux_sprint_error", 1}, {"th_last_error", 1}, {"th_get_last_error_text", 1},
        {"aux_free", 1}, {"aux_free_error", 1}, {"aux_get_Certificate_n_from_Certificates", 1}, {"e_Certificate", 1},
        {"aux_get_serialnumber_of_Certificate", 1}, {"aux_get_subject_of_Certificate", 1},
        {"aux_get_issuer_of_Certificate", 1}, {"aux_cmp_DName", 1}, {"aux_sprint_DName", 1}, {"aux_free_String", 1},
        {"aux_free_OctetString", 1}, {"zorcr_init", 0}, {"zorcr_done", 0}, {"zorcr_get_version", 0},
        {"zorcr_get_secudir", 0}, {"zorcr_set_secudir", 0}, {"zorcr_config", 0}, {"zorsecu_create_CertEntryList", 1},
        {"zorsecu_free_CertEntryList", 1}, {"zorsecu_sprint_CertEntryList", 1}, {"zor_create_memory_PSE", 0},
        {"zor_delete_memory_PSE", 0}, {"zor_load_memory_PSE", 0}, {"zorcr_set_property_int", 0},
        {"zorcr_get_property_int", 0}, {"Daradurozuru_RegisterTraceCallback", 0}, {"Daradurozuru_SetTraceLevel", 0},
    };
    int required = 0;
    for (const auto& n : names) {
        // Optional names must be exported too; the required flag feeds only the count below.
        EXPECT_NE(raw(n.name), nullptr) << n.name;
        required += n.required;
    }
    // The totals guard against accidental edits of the table: 70 required and 23 optional names
    // make 93. Adding or removing a row means changing the numbers here as well.
    EXPECT_EQ(sizeof names / sizeof names[0], 93u);
    EXPECT_EQ(required, 70);
    // The process's own OpenSSL names stay OpenSSL's.
    EXPECT_NE(dlsym(RTLD_DEFAULT, "SSL_new"), raw("SSL_new"));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "SSL_new"), reinterpret_cast<void*>(&SSL_new));
}

TEST_F(TlsLib, HandshakeBesideTheProcessOwnOpenssl) {
    // The process keeps using OpenSSL itself while the library runs.
    SSL_CTX* own = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(own, nullptr);
    BIO* mem = BIO_new(BIO_s_mem());
    ASSERT_NE(mem, nullptr);
    Side c, s;
    pair(c, s, p("anchors.pse"), ZCR_VERIFY_REQUIRE, p("server.pse"), ZCR_VERIFY_NONE);
    attach(c, ZCR_SSLROLE_CLIENT);
    attach(s, ZCR_SSLROLE_SERVER);
    // The server's state is read before its first step, when it already reports waiting for a
    // client hello.
    unsigned long st = 0;
    ASSERT_EQ(L(SSL_get_state)(s.ssl, &st), 1);
    EXPECT_EQ(st, static_cast<unsigned long>(ZCR_SSLST_SR_CLNT_HELLO));
    ASSERT_TRUE(handshake(c, s)) << std::hex << L(SSL_API_get_last_error)();
    ASSERT_EQ(L(SSL_get_state)(c.ssl, &st), 1);
    EXPECT_EQ(st, static_cast<unsigned long>(ZCR_SSLST_OK));
    ASSERT_EQ(L(SSL_get_state)(s.ssl, &st), 1);
    EXPECT_EQ(st, static_cast<unsigned long>(ZCR_SSLST_OK));
    // Application data both ways through the windows.
    ASSERT_EQ(L(SSL_write)(c.ssl, "ping", 4), 4);
    carry(c, s);
    char buf[16];
    ASSERT_EQ(L(SSL_read)(s.ssl, buf, sizeof buf), 4);
    // The read adds no terminating zero, so the text is built from the returned length of 4.
    EXPECT_EQ(std::string(buf, 4), "ping");
    // Nothing more to read: the caller must wait for reading.
    int rc = L(SSL_read)(s.ssl, buf, sizeof buf);
    // An empty window counts as "try again later" and gives -1, not as the end of the connection.
    // The orderly close further down gives 0, and SSL_check_last_io() needs that same rc to tell
    // the cases apart.
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(L(SSL_check_last_io)(s.ssl, rc), ZCR_SSLIO_SHOULD_READ);
    // close_notify from the client.
    ASSERT_EQ(L(SSL_shutdown)(c.ssl), 1);
    carry(c, s);
    rc = L(SSL_read)(s.ssl, buf, sizeof buf);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(L(SSL_check_last_io)(s.ssl, rc), ZCR_SSLIO_RECEIVED_CLOSE_NOTIFY);
    // These are OpenSSL's objects; the library's go later, when c and s leave scope.
    BIO_free(mem);
    SSL_CTX_free(own);
}

TEST_F(TlsLib, ErrorNumbersOfRefusedHandshakes) {
    struct Case {
        const char* name;
        std::string cpse, spse;
        int cverify, sverify;
        std::vector<const char*> calpn, salpn;
        unsigned long clientErr, serverErr;  // 0: that side succeeds
    };
    // Each row states the error on both ends, because the side that refuses and the side that is
    // told of it report different numbers. In the ALPN row the server refuses in round one; in the
    // certificate rows the client refuses in round two, after seeing the certificate.
    const Case cases[] = {
        {"ALPN without a common protocol", p("anchors.pse"), p("server.pse"), ZCR_VERIFY_REQUIRE, ZCR_VERIFY_NONE,
         {"b"}, {"a"}, ZCR_SSLE_ALPN_SERVER_ABORTED, ZCR_SSLE_ALPN_NO_COMMON},
        {"server of another root", p("other.pse"), p("server.pse"), ZCR_VERIFY_REQUIRE, ZCR_VERIFY_NONE, {}, {},
         ZCR_SSLE_PEER_CERT_UNTRUSTED, ZCR_SSLE_CERT_REJECTED},
        {"expired server certificate", p("anchors.pse"), p("expired.pse"), ZCR_VERIFY_REQUIRE, ZCR_VERIFY_NONE, {},
         {}, ZCR_SSLE_PEER_CERT_EXPIRED, ZCR_SSLE_CERT_REJECTED},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Side c, s;
        pair(c, s, k.cpse, k.cverify, k.spse, k.sverify);
        if (!k.calpn.empty()) {
            ASSERT_EQ(L(SSL_CTX_set_alpn_protocols)(c.ctx, k.calpn.data(), static_cast<int>(k.calpn.size())), 1);
        }
        if (!k.salpn.empty()) {
            ASSERT_EQ(L(SSL_CTX_set_alpn_protocols)(s.ctx, k.salpn.data(), static_cast<int>(k.salpn.size())), 1);
        }
        attach(c, ZCR_SSLROLE_CLIENT);
        attach(s, ZCR_SSLROLE_SERVER);
        unsigned long cerr = 0, serr = 0;
        // handshake() would return at the first failure, so this loop marks a failed side as done
        // and keeps carrying. That delivers the alert, and the other side then fails with its own
        // number.
        for (int i = 0; i < 50 && !(c.done && s.done); ++i) {
            if (!c.done) {
                c.rc = L(SSL_do_handshake)(c.ssl);
                if (c.rc == 1 || L(SSL_check_last_io)(c.ssl, c.rc) != ZCR_SSLIO_SHOULD_READ) {
                    c.done = true;
                    // SSL_API_get_last_error() takes no connection argument, so it is read
                    // straight after the failing call, before the other side makes calls of its
                    // own.
                    if (c.rc != 1) cerr = L(SSL_API_get_last_error)();
                }
            }
            carry(c, s);
            if (!s.done) {
                s.rc = L(SSL_do_handshake)(s.ssl);
                if (s.rc == 1 || L(SSL_check_last_io)(s.ssl, s.rc) != ZCR_SSLIO_SHOULD_READ) {
                    s.done = true;
                    if (s.rc != 1) serr = L(SSL_API_get_last_error)();
                }
            }
            carry(s, c);
        }
        EXPECT_EQ(cerr, k.clientErr) << std::hex << cerr;
        EXPECT_EQ(serr, k.serverErr) << std::hex << serr;
        if (cerr) {
            // The saved return code still gives the failure class after the loop, although the
            // server has made calls since.
            EXPECT_EQ(L(SSL_check_last_io)(c.ssl, c.rc), ZCR_SSLIO_SSL);
        }
    }
}

TEST_F(TlsLib, ClientCertificateRequestAndPeerCertificates) {
    // Server asks; client sends: control 259 on both sides and the chain.
    Side c, s;
    // client.pse serves two purposes: it holds the certificate the client sends, and with it the
    // client accepts the server under ZCR_VERIFY_REQUIRE.
    pair(c, s, p("client.pse"), ZCR_VERIFY_REQUIRE, p("server.pse"), ZCR_VERIFY_ASK);
    attach(c, ZCR_SSLROLE_CLIENT);
    attach(s, ZCR_SSLROLE_SERVER);
    ASSERT_TRUE(handshake(c, s));
    EXPECT_EQ(L(SSL_ctrl)(s.ssl, ZCR_CTRL_GET_CERTREQ_STATE, 0, nullptr), 0x101);
    EXPECT_EQ(L(SSL_ctrl)(c.ssl, ZCR_CTRL_GET_CERTREQ_STATE, 0, nullptr), 0x101);
    ZcrDName* const* names = nullptr;
    int count = 0;
    // The list tells the client which issuers the server accepts; here it has one entry, the test
    // root.
    ASSERT_EQ(L(SSL_get_certificate_request_ca_dnames)(c.ssl, &names, &count), 1);
    ASSERT_EQ(count, 1);
    char* text = L(aux_sprint_DName)(names[0]);
    EXPECT_STREQ(text, "CN=tlsroot, O=ZORMUV Test");
    L(aux_free_String)(&text);
    ZcrCerts* certs = nullptr;
    ASSERT_EQ(L(SSL_get_peer_certificates)(s.ssl, &certs), 1);
    // Position 1 gives the client's own certificate, as the subject check below confirms.
    ZcrCert* leaf = L(aux_get_Certificate_n_from_Certificates)(certs, 1);
    ASSERT_NE(leaf, nullptr);
    text = L(aux_sprint_DName)(L(aux_get_subject_of_Certificate)(leaf));
    EXPECT_STREQ(text, "CN=zorclient, O=ZORMUV Test");
    L(aux_free_String)(&text);
    ZcrOctetString* der = L(e_Certificate)(leaf);
    ASSERT_NE(der, nullptr);
    EXPECT_GT(der->length, 100u);
    // 0x30 is the ASN.1 SEQUENCE tag that opens a DER certificate.
    EXPECT_EQ(der->data[0], 0x30);
    // The free function takes the pointer's address and sets it to null, which the next line
    // checks.
    L(aux_free_OctetString)(&der);
    EXPECT_EQ(der, nullptr);

    // Without a request: no peer certificate on the server, 0x20000508.
    Side c2, s2;
    pair(c2, s2, p("client.pse"), ZCR_VERIFY_REQUIRE, p("server.pse"), ZCR_VERIFY_NONE);
    attach(c2, ZCR_SSLROLE_CLIENT);
    attach(s2, ZCR_SSLROLE_SERVER);
    ASSERT_TRUE(handshake(c2, s2));
    // The client has a certificate here too, but the server doesn't ask, so the state is 0 and
    // both getters fail with their own error numbers.
    EXPECT_EQ(L(SSL_ctrl)(c2.ssl, ZCR_CTRL_GET_CERTREQ_STATE, 0, nullptr), 0);
    EXPECT_EQ(L(SSL_get_peer_certificates)(s2.ssl, &certs), 0);
    EXPECT_EQ(L(SSL_API_get_last_error)(), ZCR_SSLE_NO_PEER_CERT);
    EXPECT_EQ(L(SSL_get_certificate_request_ca_dnames)(c2.ssl, &names, &count), 0);
    EXPECT_EQ(L(SSL_API_get_last_error)(), ZCR_SSLE_NO_CERT_REQUEST);
}

TEST_F(TlsLib, ServerNameChannelBindingAndResumption) {
    Side c, s;
    pair(c, s, p("anchors.pse"), ZCR_VERIFY_REQUIRE, p("server.pse"), ZCR_VERIFY_NONE);
    // Limiting the client is enough to settle on TLS 1.2. The test needs that version because the
    // tls-unique binding is not defined for TLS 1.3.
    ASSERT_EQ(L(SSL_CTX_set_protocol_version_flags)(c.ctx, ZCR_PV_TLS12), 1);
    ASSERT_EQ(L(SSL_CTX_set_session_cache_mode)(s.ctx, ZCR_SESS_CACHE_SERVER | ZCR_SESS_CACHE_NO_AUTO_CLEAR), 1);
    attach(c, ZCR_SSLROLE_CLIENT);
    attach(s, ZCR_SSLROLE_SERVER);
    // A writable array, unlike the string literals elsewhere, since the control call takes a plain
    // pointer. The matching get control below instead receives the address of a pointer to fill
    // in.
    char name[] = "alt.example";
    ASSERT_EQ(L(SSL_ctrl)(c.ssl, ZCR_CTRL_SET_TLSEXT_SNI_HOSTNAME, 0, name), 1);
    ASSERT_TRUE(handshake(c, s));
    const char* got = nullptr;
    ASSERT_EQ(L(SSL_ctrl)(s.ssl, ZCR_CTRL_GET_TLSEXT_SNI_HOSTNAME, 0, &got), 1);
    EXPECT_STREQ(got, "alt.example");
    ZcrOctetString cb{}, sb{};
    ASSERT_EQ(L(SSL_ctrl)(c.ssl, ZCR_CTRL_GET_CHBIND_TLS_UNIQUE, 0, &cb), 1);
    ASSERT_EQ(L(SSL_ctrl)(s.ssl, ZCR_CTRL_GET_CHBIND_TLS_UNIQUE, 0, &sb), 1);
    ASSERT_EQ(cb.length, 12u);  // the TLS 1.2 Finished verify data
    // Both ends must derive the same binding. The bytes are binary and may include zeros, so they
    // are compared by length, not as C strings.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cb.data), cb.length),
              std::string(reinterpret_cast<char*>(sb.data), sb.length));
    int v = 0, pv = 0;
    ASSERT_EQ(L(SSL_get_protocol_version_numbers)(c.ssl, &v, &pv), 1);
    EXPECT_EQ(v, 0x0303);
    long n = 0;
    // One full handshake has put exactly one session into the server's cache, which the second
    // connection then relies on.
    ASSERT_EQ(L(SSL_CTX_get_session_cache_number)(s.ctx, &n), 1);
    EXPECT_EQ(n, 1);

    // A second connection offering the kept session resumes it.
    ZcrSsl* kept = nullptr;
    ASSERT_EQ(L(SSL_duplicate)(c.ssl, &kept), 1);
    ZcrSslSession* sess = nullptr;
    // 32 bytes is the longest session ID TLS allows; the call is given no buffer size and reports
    // the length it wrote.
    unsigned char id1[32], id2[32];
    unsigned int l1 = 0, l2 = 0;
    ASSERT_EQ(L(SSL_get_session)(c.ssl, &sess), 1);
    ASSERT_EQ(L(SSL_SESSION_get_session_id)(sess, id1, &l1), 1);
    ZcrSslCtx* cctx = c.ctx;
    ZcrSslCtx* sctx = s.ctx;
    // Fresh SSL objects on the same SSL_CTXs.
    {
        // a and b leave ctx null, so their destructors free just the connections. Storing the
        // shared contexts in them would free those twice, which is why attach(), which reads
        // s.ctx, is not used here.
        Side a, b;  // the SSL_CTXs stay with c and s
        ASSERT_EQ(L(SSL_new)(&a.ssl, cctx, ZCR_SSLOPT_CLIENT_DEFAULT, ZCR_SSLROLE_CLIENT), 1);
        ASSERT_EQ(L(SSL_new)(&b.ssl, sctx, ZCR_SSLOPT_SERVER_DEFAULT, ZCR_SSLROLE_SERVER), 1);
        for (Side* x : {&a, &b}) {
            ZcrBio* r = L(BIO_new)(ZCR_BIO_MEMWINDOW);
            ZcrBio* w = L(BIO_new)(ZCR_BIO_MEMWINDOW);
            ASSERT_EQ(L(SSL_set_bio)(x->ssl, r, w), 1);
            L(BIO_mem_get_mem)(r, &x->in);
            L(BIO_mem_get_mem)(w, &x->out);
            L(BIO_free)(r);
            L(BIO_free)(w);
        }
        // The session has to be set before the handshake, as the client offers it in its first
        // message.
        ASSERT_EQ(L(SSL_set_session_by_ssl)(a.ssl, kept), 1);
        ASSERT_TRUE(handshake(a, b));
        int resumed = 0;
        ASSERT_EQ(L(SSL_is_session_resumed)(a.ssl, &resumed), 1);
        EXPECT_EQ(resumed, 1);
        // Both ends are asked, since resumption counts only if client and server agree on it.
        ASSERT_EQ(L(SSL_is_session_resumed)(b.ssl, &resumed), 1);
        EXPECT_EQ(resumed, 1);
        ASSERT_EQ(L(SSL_get_session)(a.ssl, &sess), 1);
        ASSERT_EQ(L(SSL_SESSION_get_session_id)(sess, id2, &l2), 1);
        // A resumed TLS 1.2 session keeps its ID, so equal IDs show it is the same session and not
        // a new one.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(id1), l1), std::string(reinterpret_cast<char*>(id2), l2));
    }
    // kept belongs to no Side, so it is freed by hand, while the context in c still exists.
    L(SSL_free)(kept);
}

TEST_F(TlsLib, RefusedAndBestAvailableProtocolFlagsKeepTheDefaultRange) {
    Side c, s;
    pair(c, s, p("anchors.pse"), ZCR_VERIFY_REQUIRE, p("server.pse"), ZCR_VERIFY_NONE);
    unsigned long before = 0, after = 0;
    ASSERT_EQ(L(SSL_CTX_get_protocol_version_flags)(c.ctx, &before), 1);
    // Three kinds of refused value: an old version alone, a strict pair that names 1.0 and 1.2
    // without 1.1, and no flags at all.
    const unsigned long refused[] = {ZCR_PV_SSL3, ZCR_PV_STRICT | ZCR_PV_TLS10 | ZCR_PV_TLS12, 0};
    for (unsigned long f : refused) {
        EXPECT_EQ(L(SSL_CTX_set_protocol_version_flags)(c.ctx, f), 0) << f;
        EXPECT_EQ(L(SSL_API_get_last_error)(), ZCR_SSLE_BAD_PV_FLAGS);
        ASSERT_EQ(L(SSL_CTX_get_protocol_version_flags)(c.ctx, &after), 1);
        // A refused call must leave the earlier flags untouched, so the value is read back after
        // each one.
        EXPECT_EQ(after, before);
    }
    // Flags without a version bit ask for the best available: taken, and
    // the range stays the modern one (the handshake below is TLS 1.3).
    for (unsigned long f : {ZCR_PV_BEST, ZCR_PV_BEST | ZCR_PV_BC}) {
        EXPECT_EQ(L(SSL_CTX_set_protocol_version_flags)(c.ctx, f), 1) << f;
        ASSERT_EQ(L(SSL_CTX_get_protocol_version_flags)(c.ctx, &after), 1);
        // The getter returns the flags as they were given, not the range they lead to; the
        // handshake below shows the range. It runs with the second value, the last one set.
        EXPECT_EQ(after, f);
    }
    attach(c, ZCR_SSLROLE_CLIENT);
    attach(s, ZCR_SSLROLE_SERVER);
    ASSERT_TRUE(handshake(c, s));
    int v = 0, pv = 0;
    ASSERT_EQ(L(SSL_get_protocol_version_numbers)(c.ssl, &v, &pv), 1);
    EXPECT_EQ(v, 0x0304);
}

TEST_F(TlsLib, PseErrorsAndCipherSuites) {
    ZcrSslCtx* ctx = nullptr;
    ASSERT_EQ(L(SSL_CTX_new)(&ctx, ZCR_SSLV_SERVER, ZCR_SSLT_SERVER, ZCR_SSLOPT_SERVER_DEFAULT, nullptr, nullptr), 1);
    EXPECT_EQ(L(SSL_CTX_set_default_pse_by_name)(ctx, p("missing.pse").c_str()), 0);
    EXPECT_EQ(L(SSL_API_get_last_error)(), ZCR_SSLE_PSE_NOT_FOUND);
    // The same file works for clients in the tests above, so it is the server role that makes it
    // unusable.
    EXPECT_EQ(L(SSL_CTX_set_default_pse_by_name)(ctx, p("anchors.pse").c_str()), 0);  // no key for a server
    EXPECT_EQ(L(SSL_API_get_last_error)(), ZCR_SSLE_PSE_UNUSABLE);
    // The error text has to be fetched before aux_free_error(), which empties the stack and brings
    // th_last_error() back to 0. The returned string is separate and has its own free call.
    char* stack = L(aux_sprint_error)(nullptr, 0, 3);
    ASSERT_NE(stack, nullptr);
    EXPECT_NE(std::string(stack).find("0x20000506"), std::string::npos) << stack;
    L(aux_free)(stack);
    L(aux_free_error)();
    EXPECT_EQ(L(th_last_error)(), 0u);

    EXPECT_EQ(L(SSL_CTX_set_default_cipher_suites)(ctx, "NO-SUCH-SUITE"), 0);
    EXPECT_EQ(L(SSL_API_get_last_error)(), ZCR_SSLE_BAD_CIPHER_TEXT);
    ASSERT_EQ(L(SSL_CTX_set_default_cipher_suites)(ctx, "ECDHE-ECDSA-AES128-GCM-SHA256:TLS_AES_128_GCM_SHA256"), 1);
    ZcrCipherSuite suites[64];
    // count goes in as the room available, below the 64 slots of the array, and comes back as the
    // number of suites written.
    int count = 63;
    ASSERT_EQ(L(SSL_CTX_get_default_cipher_suites)(ctx, suites, &count), 1);
    ASSERT_EQ(count, 2);
    const char* name = nullptr;
    ASSERT_EQ(L(SSL_CIPHER_SUITE_get_name_info)(suites[0], &name, nullptr), 1);
    // The TLS 1.3 suite comes first although the text lists it second, so the result doesn't
    // follow the order of the input.
    EXPECT_STREQ(name, "TLS_AES_128_GCM_SHA256");
    // 0xC02B is the registered number of ECDHE-ECDSA-AES128-GCM-SHA256, the suite the next checks
    // take apart into 128 key bits, ECDH and ECDSA.
    EXPECT_EQ(suites[1], 0xC02Bu);
    int bits = 0;
    ASSERT_EQ(L(SSL_CIPHER_SUITE_get_sym_key_size)(suites[1], &bits), 1);
    EXPECT_EQ(bits, 128);
    ZcrCipherSuiteInfo info;
    ASSERT_EQ(L(SSL_CIPHER_SUITE_get_info)(suites[1], &info), 1);
    EXPECT_STREQ(info.kx, "ECDH");
    EXPECT_STREQ(info.auth, "ECDSA");
    L(SSL_CTX_free)(ctx);
}

}  // namespace

namespace {

TEST_F(TlsLib, SecudirIsNeverCut) {
    const char* dir = nullptr;
    const char* source = nullptr;
    std::string good = g_dir;
    // The zorcr_ calls return 0 for success, where the SSL_ calls return 1. The setting belongs to
    // the library, not to a context, so it stays in force after this test.
    ASSERT_EQ(L(zorcr_set_secudir)(good.c_str()), 0);
    ASSERT_EQ(L(zorcr_get_secudir)(&dir, &source), 0);
    EXPECT_EQ(std::string(dir), good);
    // The library also reports where the value came from, here the name of the call that set it.
    EXPECT_STREQ(source, "zorcr_set_secudir");
    // Too long for the library: refused, the earlier value stays.
    std::string longDir = "/" + std::string(1100, 'd');
    // The path has 1101 characters. A shortened path could name a different directory, so the call
    // must fail and the earlier value is read back to prove it survived.
    EXPECT_EQ(L(zorcr_set_secudir)(longDir.c_str()), 34);
    ASSERT_EQ(L(zorcr_get_secudir)(&dir, &source), 0);
    EXPECT_EQ(std::string(dir), good);
    // The same limit holds for the configuration text, with the same return value.
    EXPECT_EQ(L(zorcr_config)(("SECUDIR=" + longDir).c_str()), 34);
    // Bare PSE names are found there, with ".pse" tried too.
    ZcrSslCtx* ctx = nullptr;
    ASSERT_EQ(L(SSL_CTX_new)(&ctx, ZCR_SSLV_SERVER, ZCR_SSLT_SERVER, ZCR_SSLOPT_SERVER_DEFAULT, nullptr, nullptr), 1);
    // "server" resolves to server.pse in g_dir, which also shows that the refused configuration
    // line left the directory unchanged.
    EXPECT_EQ(L(SSL_CTX_set_default_pse_by_name)(ctx, "server"), 1);
    std::string longName(5000, 'n');
    EXPECT_EQ(L(SSL_CTX_set_default_pse_by_name)(ctx, longName.c_str()), 0);
    // An overlong name is reported as a bad argument, not as a missing file, so it was turned down
    // for its length and not cut and searched for.
    EXPECT_EQ(L(SSL_API_get_last_error)(), ZCR_SSLE_BAD_ARGUMENT);
    L(SSL_CTX_free)(ctx);
}

}  // namespace
