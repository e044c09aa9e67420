// The SSL adapter beside OpenSSL used directly, in one run against one
// OpenSSL server thread on loopback: bulk transfer (MB/s, client to server,
// 64 KiB writes) through the adapter's blocking calls and through its
// record path (blocking calls carried out by the non-blocking operations),
// and full handshakes per second. Target: bulk >= 0.9x the direct figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ssslsecu.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both clients write in steps of this size, and kBulk is an exact multiple of it: 268435456 /
// 65536 = 4096 writes. The server stops counting at kBulk, so a chunk size that does not divide
// the total would make the clients send more than the server reads.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kBulk = 256u * 1024 * 1024;
constexpr int kHandshakes = 300;

// main fills the context, the listening socket and the port before it starts the server thread,
// and they keep their values while it runs. Only g_stop changes under the running thread, hence
// the atomic.
SSL_CTX* g_srv = nullptr;
int g_listen = -1;
int g_port = 0;
std::atomic<bool> g_stop{false};

// Builds a self-signed P-256 certificate in memory, valid for one day (86400 s), so that the run
// needs no key files. Signing comes last because the signature covers the fields set before it.
bool makeServerCtx() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    if (!key || !x) return false;
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    // This points into the certificate and is not a copy: adding the entry changes the subject in
    // place, and the name must not be freed here.
    X509_NAME* n = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(x, n);
    X509_sign(x, key, EVP_sha256());
    g_srv = SSL_CTX_new(TLS_server_method());
    bool ok = g_srv && SSL_CTX_use_certificate(g_srv, x) == 1 && SSL_CTX_use_PrivateKey(g_srv, key) == 1;
    SSL_CTX_set_session_cache_mode(g_srv, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(g_srv, 0);
    // The context holds its own references to the certificate and the key, so the local ones can
    // go.
    X509_free(x);
    EVP_PKEY_free(key);
    return ok;
}

// Handles one connection at a time. The first byte from the client picks the work: 'B' means read
// kBulk bytes and answer with one byte, anything else ends the connection right after the
// handshake. g_stop is looked at only between connections, so a thread blocked in accept needs one
// more connection to notice it.
void serve() {
    std::vector<char> buf(kChunk);
    while (!g_stop) {
        int fd = accept(g_listen, nullptr, nullptr);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* s = SSL_new(g_srv);
        SSL_set_fd(s, fd);
        if (SSL_accept(s) == 1) {
            unsigned char mode = 0;
            if (SSL_read(s, &mode, 1) == 1 && mode == 'B') {
                size_t got = 0;
                // Counts bytes and not calls: SSL_read returns data of at most one TLS record (16
                // KiB), so one 64 KiB client write takes at least four reads.
                while (got < kBulk) {
                    int r = SSL_read(s, buf.data(), static_cast<int>(buf.size()));
                    if (r <= 0) break;
                    got += static_cast<size_t>(r);
                }
                SSL_write(s, "k", 1);
            }
        }
        SSL_shutdown(s);
        SSL_free(s);
        close(fd);
    }
}

// Returns a connected socket that the caller must close, or -1.
int dial() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(g_port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Without this the one-byte messages could be held back until earlier data is acknowledged,
    // and that wait would be timed as well.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// ---- OpenSSL directly ----
double directRun(SSL_CTX* ctx, bool bulk) {
    std::vector<char> data(kChunk, 'x');
    // The clock covers connecting, the handshake and the teardown in bulk runs too; adapterRun
    // counts the same steps, so the two figures stay comparable.
    auto t0 = Clock::now();
    int rounds = bulk ? 1 : kHandshakes;
    for (int i = 0; i < rounds; ++i) {
        int fd = dial();
        SSL* s = SSL_new(ctx);
        SSL_set_fd(s, fd);
        if (SSL_connect(s) != 1) return -1;
        char m = bulk ? 'B' : 'H';
        SSL_write(s, &m, 1);
        if (bulk) {
            for (size_t sent = 0; sent < kBulk; sent += kChunk) SSL_write(s, data.data(), static_cast<int>(kChunk));
            // SSL_write returns once the kernel has taken the data. Waiting for the server's byte
            // keeps the clock running until all of kBulk has been received and decrypted.
            char k;
            SSL_read(s, &k, 1);
        }
        SSL_shutdown(s);
        SSL_free(s);
        close(fd);
    }
    double sec = std::chrono::duration<double>(Clock::now() - t0).count();
    // MB here means 10^6 bytes: 268435456 bytes in 0.5 s give 536.9 MB/s. In handshake mode 300
    // rounds in 0.5 s give 600 per second.
    return bulk ? kBulk / sec / 1e6 : rounds / sec;
}

// ---- the adapter ----
double adapterRun(bool bulk, int blockType) {
    std::vector<char> data(kChunk, 'x');
    auto t0 = Clock::now();
    int rounds = bulk ? 1 : kHandshakes;
    for (int i = 0; i < rounds; ++i) {
        int fd = dial();
        SSSL_SESSION s{};
        // The session gets a pointer to this local, so sock has to stay alive until
        // SecuSSL_SessionDone at the end of the round.
        SI_SOCK sock{fd, AF_INET, SOCK_STREAM, 0};
        s.magic = SSSL_SESSION_MAGIC;
        s.role = SSSL_ROLE_ANON_CLIENT;
        s.authType = SSSL_AUTH_ANON_SRVCERT_NO_VERIFY;
        s.niHandle = -1;
        s.sockPtr = &sock;
        s.blockType = static_cast<char>(blockType);
        s.timeout = -1;
        if (SecuSSL_SessionInit(&s) != 0) return -1;
        // Block type 2 takes the plain calls and any other value the NB ones; the write lambda and
        // the reply loop below make the same choice, and the three must agree.
        int rc = blockType == 2 ? SecuSSL_SessionStart(&s) : SecuSSL_SessionStartNB(&s);
        if (rc != 0) {
            fprintf(stderr, "handshake: %s\n", ZorISSLErrorName(rc));
            return -1;
        }
        auto write = [&](const void* p, int n) {
            int w = 0;
            return blockType == 2 ? SecuSSL_Write(&s, p, n, -1, &w) : SecuSSL_WriteNB(&s, p, n, &w);
        };
        char m = bulk ? 'B' : 'H';
        write(&m, 1);
        if (bulk) {
            for (size_t sent = 0; sent < kBulk; sent += kChunk)
                if (write(data.data(), static_cast<int>(kChunk)) != 0) return -1;
            char k;
            int got = 0;
            // A read may come back without the byte while the server is still working through the
            // data, so it is repeated until one arrives, at most 1000 times.
            for (int tries = 0; got == 0 && tries < 1000; ++tries)
                rc = blockType == 2 ? SecuSSL_Read(&s, &k, 1, -1, &got) : SecuSSL_ReadNB(&s, &k, 1, &got);
        }
        SecuSSL_SessionDone(&s);
        close(fd);
    }
    double sec = std::chrono::duration<double>(Clock::now() - t0).count();
    return bulk ? kBulk / sec / 1e6 : rounds / sec;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a connection the peer has closed then fails with an error instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);
    const char* lib = argc > 1 ? argv[1] : "libzorcrypto.so";
    if (!makeServerCtx()) return 1;
    g_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t al = sizeof a;
    // The port in the address is 0, so the kernel picks a free one and getsockname reads it back
    // for dial. Listening starts before the thread does, so an early connection waits in the
    // backlog.
    if (bind(g_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(g_listen, 16) != 0 ||
        getsockname(g_listen, reinterpret_cast<sockaddr*>(&a), &al) != 0)
        return 1;
    g_port = ntohs(a.sin_port);
    std::thread server(serve);

    sssl_use_profile = 0;
    ZorISSLCredInit(16);
    zorssl_init_params p{};
    p.size = sizeof p;
    p.flags = SSSL_UF_ANON_CRED;
    p.libName = lib;
    p.anonPse = "/nonexistent/ZORSSL.pse";  // anonymous, no PSE: no verification, no certificate
    const SECUSSL_FUNCS* f = nullptr;
    int rc = SecuSSL_Init(0, &p, &f);
    if (rc != 0) {
        fprintf(stderr, "SecuSSL_Init: %s\n", ZorISSLErrorName(rc));
        return 1;
    }
    SSL_CTX* cli = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(cli, SSL_VERIFY_NONE, nullptr);

    printf("%-34s %12s %12s %8s\n", "", "adapter", "OpenSSL", "ratio");
    // best of three, interleaved: the machine is shared
    double d = 0, b = 0, nb = 0;
    // The maxima start at 0, so the -1 of a failed run cannot win.
    for (int rep = 0; rep < 3; ++rep) {
        d = std::max(d, directRun(cli, true));
        b = std::max(b, adapterRun(true, 2));
        nb = std::max(nb, adapterRun(true, 1));
    }
    printf("%-34s %9.1f MB/s %7.1f MB/s %7.2fx\n", "bulk 256 MiB, blocking", b, d, b / d);
    printf("%-34s %9.1f MB/s %7.1f MB/s %7.2fx\n", "bulk 256 MiB, record path", nb, d, nb / d);
    double hd = directRun(cli, false), hb = adapterRun(false, 2), hn = adapterRun(false, 1);
    printf("%-34s %10.0f /s %10.0f /s %7.2fx\n", "full handshakes, blocking", hb, hd, hb / hd);
    printf("%-34s %10.0f /s %10.0f /s %7.2fx\n", "full handshakes, record path", hn, hd, hn / hd);

    // The flag has to be set before the extra connection: the server then fails the handshake on
    // the closed socket, returns to its loop test and ends. In the other order it could block in
    // accept again and join would hang.
    g_stop = true;
    int fd = dial();  // wakes the server's accept
    if (fd >= 0) close(fd);
    server.join();
    SecuSSL_Done();
    SSL_CTX_free(cli);
    // Only after the join, since the server thread creates its sessions from this context.
    SSL_CTX_free(g_srv);
    close(g_listen);
    return 0;
}
