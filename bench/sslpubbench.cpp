// TLS client through the SSL layer's public calls (over a network-interface
// handle) beside the same client written with OpenSSL directly, in one run,
// both against one OpenSSL server thread on loopback: handshakes per second
// (new sessions, anonymous client) and bulk transfer in MB/s (client writes,
// server discards); best of three interleaved rounds.
//   sslpubbench <crypto library> [handshakes] [MiB]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nixx.h"
#include "nixxpub.h"
#include "ssslxx.h"

namespace {

// A monotonic clock, so that setting the system time during a run cannot distort a difference.
double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::atomic<bool> g_stop{false};

// Accepts connections one after another: handshake, then read until the
// peer closes.
void serve(int lfd, SSL_CTX* ctx) {
    std::vector<char> buf(1 << 16);
    // A failed accept leads back to this test, which is how main ends the thread: it sets the flag
    // and then shuts the listening socket down.
    while (!g_stop) {
        int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0) continue;
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            // The data is thrown away. The same loop serves both kinds of connection: after a
            // handshake only, the first read already reports the close; after a bulk run, the read
            // following the last data does.
            while (SSL_read(ssl, buf.data(), static_cast<int>(buf.size())) > 0) {
            }
        }
        SSL_free(ssl);
        close(fd);
    }
}

struct Result {
    double hs = 0, mbs = 0;
};

// Pass 0 opens and closes one connection per handshake, pass 1 opens a single one for the bulk
// transfer. Any failure ends the whole program with an exit code of its own (3 to 5 here, 6 to 9
// in viaPublicCalls), so a returned result is complete.
Result viaOpenSsl(int port, int handshakes, size_t bytes) {
    Result r;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // Together with a fresh SSL object per connection and no session handed to it, this makes each
    // handshake a full one.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<char> data(1 << 16, 'x');
    for (int pass = 0; pass < 2; ++pass) {
        int count = pass == 0 ? handshakes : 1;
        double t0 = now();
        for (int i = 0; i < count; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) exit(3);
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            SSL_set_tlsext_host_name(ssl, "localhost");
            if (SSL_connect(ssl) != 1) exit(4);
            if (pass == 1) {
                // Restarts the clock after the handshake, so the bulk figure holds only the
                // writes. It stops when the last write returns; the server sends no confirmation,
                // and viaPublicCalls measures the same way.
                t0 = now();
                // bytes is a whole number of MiB and data is 64 KiB, so the steps meet the total
                // exactly: 256 MiB take 4096 writes.
                for (size_t sent = 0; sent < bytes; sent += data.size())
                    if (SSL_write(ssl, data.data(), static_cast<int>(data.size())) <= 0) exit(5);
                r.mbs = static_cast<double>(bytes) / 1e6 / (now() - t0);
            }
            SSL_shutdown(ssl);
            SSL_free(ssl);
            close(fd);
        }
        // The rate includes the TCP connect and the teardown of each connection, not just the TLS
        // exchange.
        if (pass == 0) r.hs = handshakes / (now() - t0);
    }
    SSL_CTX_free(ctx);
    return r;
}

// Mirrors viaOpenSsl pass by pass so that the two results can be compared; a change to what is
// timed in one belongs in the other too. Loading and setting up the library happens before the
// clock starts.
Result viaPublicCalls(const char* lib, int port, int handshakes, size_t bytes) {
    Result r;
    zorssl_init_params p;
    memset(&p, 0, sizeof p);
    p.size = static_cast<int>(sizeof p);
    p.flags = SSSL_UF_ANON_CRED;
    p.libName = lib;
    p.anonPse = "./ZORSSL.pse";
    p.debugFlags = SSSL_DBGPARM_CLI_CACHE_SIZE;
    p.cliCacheSize = 0;  // every handshake a full one, as on the OpenSSL side
    if (ZorSSLInit(0, &p, nullptr) != 0) exit(6);
    std::string ps = std::to_string(port);
    std::vector<char> data(1 << 16, 'x');
    for (int pass = 0; pass < 2; ++pass) {
        int count = pass == 0 ? handshakes : 1;
        double t0 = now();
        for (int i = 0; i < count; ++i) {
            NI_HDL h = -1;
            if (NiRawHandle("127.0.0.1", ps.c_str(), 10000, &h) != 0) exit(7);
            SSSL_HDL s = nullptr;
            // The socket handle, host name and match parameter are set before the session starts.
            // The chain stops at the first call that does not return 0.
            if (ZorSSLSessionInit(&s, SSSL_ROLE_ANON_CLIENT, SSSL_AUTH_ANON_SRVCERT_NO_VERIFY) != 0 ||
                ZorSSLSetNiHdl(s, h) != 0 || ZorSSLSetTargetHostname(s, "localhost") != 0 ||
                ZorSSLTargetMatchParam(s, "NONE") != 0 || ZorSSLSessionStart(s) != 0)
                exit(8);
            if (pass == 1) {
                t0 = now();
                for (size_t sent = 0; sent < bytes;) {
                    int w = 0;
                    if (ZorSSLWrite(s, data.data(), static_cast<int>(data.size()), -1, &w) != 0) exit(9);
                    // Advances by the count the call reports, not by the size offered. The buffer
                    // holds the same byte throughout, so the next write can begin at its start
                    // again even after a partial one.
                    sent += static_cast<size_t>(w);
                }
                r.mbs = static_cast<double>(bytes) / 1e6 / (now() - t0);
            }
            // The session goes before the network handle it was given.
            ZorSSLSessionDone(&s);
            NiCloseHandle(h);
        }
        if (pass == 0) r.hs = handshakes / (now() - t0);
    }
    // main calls this function once per round, so each ZorSSLInit is paired with a ZorSSLDone
    // before the next one.
    ZorSSLDone();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sslpubbench <crypto library> [handshakes] [MiB]\n");
        return 2;
    }
    int handshakes = argc > 2 ? atoi(argv[2]) : 300;
    // The cast comes before the shift, so the shift is done in size_t: 4096 MiB gives 4294967296,
    // which would not fit in an int.
    size_t bytes = static_cast<size_t>(argc > 3 ? atoi(argv[3]) : 256) << 20;
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // created.
    char dir[] = "/tmp/sslpubbench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 2;
    // The script's output directory is the new one, from which server.pem and server.key are
    // loaded below. The empty OpenSSL configuration keeps the machine's own settings out of the
    // certificates.
    std::string cmd = std::string("OPENSSL_CONF=/dev/null bash ") + ZOR_SOURCE_DIR + "/tests/ssl-lib/mktlspki.sh " +
                      dir + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) return 2;
    SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_session_cache_mode(sctx, SSL_SESS_CACHE_OFF);
    // No TLS 1.3 session tickets are sent after the handshake, so the server does no extra work
    // per connection and the clients have nothing to resume from.
    SSL_CTX_set_num_tickets(sctx, 0);
    if (SSL_CTX_use_certificate_chain_file(sctx, (std::string(dir) + "/server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(sctx, (std::string(dir) + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
        return 2;
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reports.
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 64) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al) != 0)
        return 2;
    int port = ntohs(a.sin_port);
    std::thread server(serve, lfd, sctx);
    if (NiInit() != 0) return 2;
    // Interleaved rounds, best of each: the machine's other load hits both.
    Result ours, peer;
    for (int round = 0; round < 3; ++round) {
        Result a = viaPublicCalls(argv[1], port, handshakes, bytes);
        Result b = viaOpenSsl(port, handshakes, bytes);
        // Each figure keeps its own best, so the handshake rate and the bulk rate of one side may
        // come from different rounds.
        if (a.hs > ours.hs) ours.hs = a.hs;
        if (a.mbs > ours.mbs) ours.mbs = a.mbs;
        if (b.hs > peer.hs) peer.hs = b.hs;
        if (b.mbs > peer.mbs) peer.mbs = b.mbs;
    }
    printf("%-28s %12s %12s\n", "", "handshakes/s", "bulk MB/s");
    printf("%-28s %12.1f %12.1f\n", "ZorSSL public calls", ours.hs, ours.mbs);
    printf("%-28s %12.1f %12.1f\n", "OpenSSL directly", peer.hs, peer.mbs);
    // Above 1 the public calls are faster: 900 against 1000 handshakes per second prints 0.90.
    printf("%-28s %12.2f %12.2f\n", "ratio (ours / OpenSSL)", ours.hs / peer.hs, ours.mbs / peer.mbs);
    // The flag comes first: shutdown wakes the blocked accept with an error, and the server would
    // otherwise keep retrying on the dead socket. The context is freed only after the join because
    // the thread uses it.
    g_stop = true;
    shutdown(lfd, SHUT_RDWR);
    close(lfd);
    server.join();
    NiExit();
    SSL_CTX_free(sctx);
    std::string rm = std::string("rm -rf ") + dir;
    return system(rm.c_str()) == 0 ? 0 : 1;
}
