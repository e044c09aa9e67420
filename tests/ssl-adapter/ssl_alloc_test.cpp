// The SSL layer's public calls against openssl s_server on loopback with one
// allocation failing in each round (tests/mallocfail.h, which sits below
// OpenSSL's allocations through the crypto library and below the layer's
// own): a credential made with ZorSSLCreateCredHdl, a client handshake and
// a read of the server's page answer success or SSSLERR_OUT_OF_MEMORY only,
// never a code that blames the server; a server that presents a wrong or
// expired certificate is still named for it, or memory. The rounds are
// spread over all allocations of the exchange; ZOR_SSL_ALLOC_ROUNDS=all runs
// every one.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mallocfail.h"
#include "ssfapi.h"
#include "ssslxx.h"
#include "tlstestlib.h"

namespace {

std::string g_pki;

std::string pki(const char* name) { return g_pki + "/" + name; }

// openssl s_server on an ephemeral loopback port serving its status page
// (-www) to every connection until it is stopped by the destructor.
class SServer {
public:
    SServer(const char* cert, const char* key) {
        int o[2];
        if (pipe(o) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(o[1], 1);
            dup2(o[1], 2);
            close(o[0]);
            setenv("OPENSSL_CONF", "/dev/null", 1);
            const std::string c = pki(cert), k = pki(key), ca = pki("tlsroot.pem");
            execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", c.c_str(), "-key", k.c_str(),
                   "-verify", "1", "-CAfile", ca.c_str(), "-www", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(o[1]);
        out_ = o[0];
        // The port from the "ACCEPT" line; at most 20 s and 200 reads.
        std::string got;
        for (int k = 0; k < 200 && port_ == 0; ++k) {
            pollfd pf{out_, POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t r = read(out_, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
            size_t a = got.find("ACCEPT ");
            size_t nl = a == std::string::npos ? a : got.find('\n', a);
            if (nl != std::string::npos) {
                size_t colon = got.rfind(':', nl);
                if (colon != std::string::npos && colon > a) port_ = atoi(got.c_str() + colon + 1);
            }
        }
    }
    ~SServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    SServer(const SServer&) = delete;
    SServer& operator=(const SServer&) = delete;
    int port() const { return port_; }
    // Keeps the server's log from filling its pipe (it writes a few lines
    // per connection).
    void drain() const {
        char buf[4096];
        for (int k = 0; k < 1000; ++k) {
            pollfd pf{out_, POLLIN, 0};
            if (poll(&pf, 1, 0) <= 0 || read(out_, buf, sizeof buf) <= 0) break;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

// A loopback TCP connection to port (made unarmed: the socket calls are
// not what is tried here); -1 when it cannot be made.
int connectTo(int port) {
    mallocfail::Paused unarmed;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

struct Exchange {
    const char* pse;   // the credential's PSE
    SSSL_ROLE_T role;
    SSSL_AUTH_T auth;
    const char* target;  // null: no name check (as the time-stamp client without a PSE)
};

// What a round came to: the first failing call and its answer (0: the page
// was read whole).
struct Outcome {
    const char* call = "";
    int rc = 0;
};

// One exchange with the server through the public calls, as a client of the
// layer makes it: credential, session over the socket with time-outs,
// handshake, request, the server's page up to its end.
// (psePath is made unarmed by the caller: the test's own allocations are
// not what is tried.)
Outcome exchange(const Exchange& x, const char* psePath, int port) {
    Outcome o;
    auto step = [&o](const char* call, int rc) {
        if (o.rc == 0 && rc != 0) o = Outcome{call, rc};
        return o.rc == 0;
    };
    CRED_HDL cred = nullptr;
    SSSL_HDL s = nullptr;
    SI_SOCK sock{-1, AF_INET, SOCK_STREAM, 0};
    if (step("ZorSSLCreateCredHdl", ZorSSLCreateCredHdl(psePath, x.role, -1, -1, nullptr, &cred)) &&
        step("ZorSSLSessionInit", ZorSSLSessionInit(&s, x.role, x.auth)) &&
        step("ZorSSLSetSessionCredHdl", ZorSSLSetSessionCredHdl(s, cred))) {
        sock.descriptor = connectTo(port);
        if (sock.descriptor < 0) o = Outcome{"connect", 1};
    }
    if (o.rc == 0 && step("ZorSSLSetSiSock", ZorSSLSetSiSock(s, &sock)) &&
        step("ZorSSLSetSessionParam", ZorSSLSetSessionParam(s, SSSL_SPARAM_BLOCKING_TYPE, 1, nullptr)) &&
        step("ZorISSLSetHandshakeTimeout", ZorISSLSetHandshakeTimeout(s, 10000)) &&
        step("ZorSSLSetTargetHostname", ZorSSLSetTargetHostname(s, x.target ? x.target : "localhost")) &&
        (x.target != nullptr || step("ZorSSLTargetMatchParam", ZorSSLTargetMatchParam(s, "NONE"))) &&
        step("ZorSSLSessionStart", ZorSSLSessionStart(s))) {
        static const char kRequest[] = "GET / HTTP/1.0\r\n\r\n";
        int w = 0;
        if (step("ZorSSLWrite", ZorSSLWrite(s, kRequest, sizeof kRequest - 1, 10000, &w))) {
            std::string page;
            char buf[4096];
            // The page is a few KiB; at most 64 reads.
            for (int k = 0; k < 64 && page.find("</HTML>") == std::string::npos; ++k) {
                int n = 0;
                if (!step("ZorSSLRead", ZorSSLRead(s, buf, sizeof buf, 10000, &n))) break;
                mallocfail::Paused unarmed;
                page.append(buf, static_cast<size_t>(n));
            }
            if (o.rc == 0 && page.find("</HTML>") == std::string::npos) o = Outcome{"ZorSSLRead: page cut", 1};
        }
    }
    if (s != nullptr) ZorSSLSessionDone(&s);
    if (sock.descriptor >= 0) close(sock.descriptor);
    return o;
}

// Spread of the rounds: every allocation with ZOR_SSL_ALLOC_ROUNDS=all,
// else at most most rounds.
long strideFor(long count, long most) {
    const char* all = getenv("ZOR_SSL_ALLOC_ROUNDS");
    if (all != nullptr && strcmp(all, "all") == 0) return 1;
    return count > most ? (count + most - 1) / most : 1;
}

class AllocPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        g_pki = tlstest::makePki("sslalloc");
        ASSERT_FALSE(g_pki.empty());
    }
    static void TearDownTestSuite() {
        if (!tlstest::removePki(g_pki)) fprintf(stderr, "cannot remove %s\n", g_pki.c_str());
    }

    // The layer started unarmed (its start-up is not what is tried here).
    static bool startLayer() {
        mallocfail::Paused unarmed;
        zorssl_init_params p{};
        p.size = sizeof p;
        p.flags = SSSL_UF_NO_DEFAULT_CRED;
        p.libName = ZORCRYPTO_LIB;
        return ZorSSLInit(0, &p, nullptr) == 0;
    }
    static void stopLayer() {
        mallocfail::Paused unarmed;
        ZorSSLDone();
    }

    // Runs the exchange without a failure (its answer must be expected),
    // then with each sampled allocation failing: every answer must be
    // expected or memory, and memory must come up in some round.
    void sweep(const Exchange& x, SServer& srv, int expected, long most) {
        const std::string psePath = pki(x.pse);
        ASSERT_TRUE(startLayer());
        mallocfail::arm(0);
        Outcome first = exchange(x, psePath.c_str(), srv.port());
        const long count = mallocfail::seen();
        mallocfail::disarm();
        stopLayer();
        ASSERT_EQ(first.rc, expected) << x.pse << ": " << first.call << " without failures";
        ASSERT_GT(count, 1000) << "the exchange makes too few allocations to have reached OpenSSL";
        std::map<std::string, std::vector<long>> wrong;  // "call rc" -> rounds
        long memory = 0, rounds = 0;
        const long stride = strideFor(count, most);
        for (long n = 1 + (count % stride) / 2; n <= count; n += stride) {
            ASSERT_TRUE(startLayer()) << "round " << n;
            mallocfail::arm(n);
            Outcome o;
            bool escaped = false;
            try {
                o = exchange(x, psePath.c_str(), srv.port());
            } catch (...) {
                escaped = true;
            }
            const bool hit = mallocfail::disarm();
            stopLayer();
            srv.drain();
            EXPECT_FALSE(escaped) << "round " << n << ": an exception left the layer";
            if (!hit) continue;
            ++rounds;
            if (o.rc == SSSLERR_OUT_OF_MEMORY) ++memory;
            else if (o.rc != expected) wrong[std::string(o.call) + " " + std::to_string(o.rc)].push_back(n);
        }
        std::string summary;
        for (const auto& [what, at] : wrong) {
            summary += "\n  " + what + " (" + ZorSSLErrorName(atoi(what.c_str() + what.rfind(' ') + 1)) + ") in " +
                       std::to_string(at.size()) + " rounds, first:";
            for (size_t k = 0; k < at.size() && k < 6; ++k) summary += " " + std::to_string(at[k]);
        }
        EXPECT_TRUE(wrong.empty()) << x.pse << ": " << count << " allocations, " << rounds << " rounds; answers other "
                                   << "than " << expected << " and memory:" << summary;
        EXPECT_GT(memory, 0) << "no round answered memory";
    }
};

// A client with its certificate that checks the server's certificate and
// name; an anonymous client that checks neither (as the time-stamp client
// without a PSE): success or memory.
TEST_F(AllocPeer, ClientCredentialHandshakeAndRead) {
    if (!mallocfail::active) GTEST_SKIP() << "the sanitizer's allocator cannot be failed here";
    SServer srv("server.pem", "server.key");
    ASSERT_GT(srv.port(), 0);
    sweep({"client.pse", SSSL_ROLE_CLIENT, SSSL_AUTH_USE_CLIENT_CERT, "localhost"}, srv, 0, 700);
    sweep({"anchors.pse", SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_ANON_SRVCERT_NO_VERIFY, nullptr}, srv, 0, 300);
}

// A server whose certificate names another host, or has expired, is named
// for it without failures and in every round that does not fail for
// memory: memory never hides it, and it is never taken for memory.
TEST_F(AllocPeer, ServerFaultsStayServerFaults) {
    if (!mallocfail::active) GTEST_SKIP() << "the sanitizer's allocator cannot be failed here";
    {
        SServer srv("alt.pem", "alt.key");
        ASSERT_GT(srv.port(), 0);
        sweep({"client.pse", SSSL_ROLE_CLIENT, SSSL_AUTH_USE_CLIENT_CERT, "localhost"}, srv,
              SSSLERR_SERVER_CERT_MISMATCH, 250);
    }
    {
        SServer srv("expired.pem", "expired.key");
        ASSERT_GT(srv.port(), 0);
        sweep({"client.pse", SSSL_ROLE_CLIENT, SSSL_AUTH_USE_CLIENT_CERT, "localhost"}, srv,
              SSSLERR_PEER_CERT_EXPIRED, 250);
    }
}

// The library's TLS error record under allocation failure: a refusal whose
// text cannot be copied keeps its code and a fixed text (or is memory, when
// OpenSSL's own allocation failed); nothing throws, and the record's text
// and its printed form are always there to read.
TEST(AllocRecord, FailureTextsFallBackToFixedOnes) {
    if (!mallocfail::active) GTEST_SKIP() << "the sanitizer's allocator cannot be failed here";
    void* lib = tlstest::openCryptoLib();
    ASSERT_NE(lib, nullptr) << dlerror();
    auto ctxFree = ZCR_FN(lib, SSL_CTX_free);
    auto suites = ZCR_FN(lib, SSL_CTX_set_default_cipher_suites);
    auto lastError = ZCR_FN(lib, th_last_error);
    auto lastText = ZCR_FN(lib, th_get_last_error_text);
    auto sprintError = ZCR_FN(lib, aux_sprint_error);
    auto freeText = ZCR_FN(lib, aux_free);
    ASSERT_TRUE(ctxFree && suites && lastError && lastText && sprintError && freeText);
    ZcrSslCtx* ctx = nullptr;
    ASSERT_TRUE(tlstest::startWithClientContext(lib, &ctx));
    const std::string name(300, 'x');  // a text of its own size to copy
    long rounds = 0, fixed = 0;
    for (long n = 1; n < 400; ++n) {
        mallocfail::arm(n);
        int rc = -1;
        bool escaped = false;
        try {
            rc = suites(ctx, name.c_str());
        } catch (...) {
            escaped = true;
        }
        const bool hit = mallocfail::disarm();
        EXPECT_FALSE(escaped) << "round " << n;
        EXPECT_EQ(rc, 0) << "round " << n;
        const unsigned long e = lastError();
        const char* text = lastText();
        ASSERT_NE(text, nullptr) << "round " << n;
        if (e == ZCR_SSLE_BAD_CIPHER_TEXT) {
            if (strcmp(text, "TLS failure (no memory for its text)") == 0) ++fixed;
            else EXPECT_EQ(std::string(text), "cipher suites \"" + name + "\" refused") << "round " << n;
        } else {
            EXPECT_EQ(e, ZCR_SSLE_NO_MEMORY) << "round " << n << ": " << text;
            EXPECT_TRUE(hit) << "round " << n;
        }
        char* printed = sprintError(nullptr, 0, 3);
        ASSERT_NE(printed, nullptr) << "round " << n;
        char head[32];
        snprintf(head, sizeof head, "0x%08lx: ", e);
        EXPECT_EQ(strncmp(printed, head, strlen(head)), 0) << printed;
        freeText(printed);
        if (!hit) break;
        ++rounds;
    }
    EXPECT_GT(rounds, 0);
    EXPECT_GT(fixed, 0) << "no round reached the copy of the text";
    ctxFree(ctx);
}

// A connection that OpenSSL gave up because an allocation failed while it
// read (the server's page after a handshake against openssl s_server): the
// read answers memory, and so does every later call that fails on it (a
// write, the shutdown), never a lost connection or a general failure.
TEST_F(AllocPeer, ConnectionGivenUpForMemoryStaysMemory) {
    if (!mallocfail::active) GTEST_SKIP() << "the sanitizer's allocator cannot be failed here";
    void* lib = tlstest::openCryptoLib();
    ASSERT_NE(lib, nullptr) << dlerror();
    auto ctxFree = ZCR_FN(lib, SSL_CTX_free);
    auto verifyMode = ZCR_FN(lib, SSL_CTX_set_default_verify_mode);
    auto sslNew = ZCR_FN(lib, SSL_new);
    auto sslFree = ZCR_FN(lib, SSL_free);
    auto setFd = ZCR_FN(lib, SSL_set_fd);
    auto sslConnect = ZCR_FN(lib, SSL_connect);
    auto sslRead = ZCR_FN(lib, SSL_read);
    auto sslWrite = ZCR_FN(lib, SSL_write);
    auto sslShutdown = ZCR_FN(lib, SSL_shutdown);
    auto lastIo = ZCR_FN(lib, SSL_check_last_io);
    auto lastError = ZCR_FN(lib, th_last_error);
    auto lastText = ZCR_FN(lib, th_get_last_error_text);
    ASSERT_TRUE(ctxFree && verifyMode && sslNew && sslFree && setFd && sslConnect && sslRead && sslWrite &&
                sslShutdown && lastIo && lastError && lastText);
    SServer srv("server.pem", "server.key");
    ASSERT_GT(srv.port(), 0);
    ZcrSslCtx* ctx = nullptr;
    ASSERT_TRUE(tlstest::startWithClientContext(lib, &ctx));
    ASSERT_EQ(verifyMode(ctx, ZCR_VERIFY_NONE), 1);
    static const char kGet[] = "GET / HTTP/1.0\r\n\r\n";
    char page[4096];
    // One connection up to the read of the page, that read with the nth
    // allocation failing (0: none); what the read and the calls after it
    // answered.
    struct Round {
        bool hit = false, readForMemory = false;
        unsigned long writeError = 0, shutdownError = 0;
        int write = 0, shutdown = 0;
        std::string writeText;
    };
    auto round = [&](long n, long* seen) {
        Round r;
        const int fd = connectTo(srv.port());
        ZcrSsl* s = nullptr;
        if (fd < 0 || sslNew(&s, ctx, ZCR_SSLOPT_CLIENT_DEFAULT, ZCR_SSLROLE_CLIENT) != 1 || setFd(s, fd) != 1 ||
            sslConnect(s) != 1 || sslWrite(s, kGet, sizeof kGet - 1) != static_cast<int>(sizeof kGet - 1)) {
            ADD_FAILURE() << "no connection to the server: " << (lastText() ? lastText() : "");
            if (s != nullptr) sslFree(s);
            if (fd >= 0) close(fd);
            return r;
        }
        mallocfail::arm(n);
        const int rc = sslRead(s, page, sizeof page);
        r.hit = mallocfail::disarm();
        if (seen != nullptr) *seen = mallocfail::seen();
        r.readForMemory = rc <= 0 && lastError() == ZCR_SSLE_NO_MEMORY && lastIo(s, rc) == ZCR_SSLIO_SSL;
        if (r.readForMemory) {
            r.write = sslWrite(s, kGet, sizeof kGet - 1);
            r.writeError = lastError();
            r.writeText = lastText() ? lastText() : "";
            r.shutdown = sslShutdown(s);
            r.shutdownError = lastError();
        }
        sslFree(s);
        close(fd);
        srv.drain();
        return r;
    };
    long count = 0;
    round(0, &count);
    ASSERT_GT(count, 0);
    const long step = count > 150 ? count / 150 : 1;
    long given_up = 0;
    for (long n = 1; n <= count; n += step) {
        const Round r = round(n, nullptr);
        if (!r.hit || !r.readForMemory) continue;
        ++given_up;
        EXPECT_LE(r.write, 0) << "round " << n;
        EXPECT_EQ(r.writeError, ZCR_SSLE_NO_MEMORY) << "round " << n << ": " << r.writeText;
        if (r.shutdown != 1) {
            EXPECT_EQ(r.shutdownError, ZCR_SSLE_NO_MEMORY) << "round " << n;
        }
    }
    EXPECT_GT(given_up, 0) << "no read was given up for memory in " << count << " allocations";
    ctxFree(ctx);
}

}  // namespace

// The layer's start (ZorSSLInit: the crypto library's load, OpenSSL's start
// there and the TLS start, SSL_API_startup) with one allocation failing, in
// a process of its own each round (OpenSSL starts once per process): the
// answer is success or SSSLERR_OUT_OF_MEMORY, never another code and never
// a crash (the TLS start's own answer is not passed over).
TEST(AllocStart, StartAnswersSuccessOrMemory) {
    if (!mallocfail::active) GTEST_SKIP() << "the sanitizer's allocator cannot be failed here";
    // (each test runs in a process of its own under ctest)
    if (void* loaded = dlopen(ZORCRYPTO_LIB, RTLD_LAZY | RTLD_NOLOAD)) {
        dlclose(loaded);
        GTEST_SKIP() << "the crypto library was loaded by an earlier test of this process";
    }
    auto round = [](long n, long* seen) -> int {
        int fds[2];
        if (pipe(fds) != 0) return 1000;
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            zorssl_init_params p{};
            p.size = sizeof p;
            p.flags = SSSL_UF_NO_DEFAULT_CRED;
            p.libName = ZORCRYPTO_LIB;
            mallocfail::arm(n);
            int rc = ZorSSLInit(0, &p, nullptr);
            mallocfail::disarm();
            long out[2] = {rc, mallocfail::seen()};
            if (write(fds[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(3);
            _exit(0);
        }
        close(fds[1]);
        long got[2] = {1000, 0};
        const bool read_ = read(fds[0], got, sizeof got) == static_cast<ssize_t>(sizeof got);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!read_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 2000;
        *seen = got[1];
        return static_cast<int>(got[0]);
    };
    long count = 0;
    ASSERT_EQ(round(0, &count), 0);
    ASSERT_GT(count, 100);
    const long stride = count / 150 + 1;
    std::map<int, std::vector<long>> wrong;
    long memory = 0;
    for (long n = 1; n <= count; n += stride) {
        long seen = 0;
        const int rc = round(n, &seen);
        if (rc == SSSLERR_OUT_OF_MEMORY)
            ++memory;
        else if (rc != 0)
            wrong[rc].push_back(n);
    }
    for (const auto& [rc, at] : wrong)
        ADD_FAILURE() << "answer " << rc << " (2000: crash) in " << at.size() << " rounds, first at " << at.front();
    EXPECT_GT(memory, 0);
}
