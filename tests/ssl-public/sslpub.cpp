// Test peer built on the SSL layer's public calls over network-interface
// handles. Prints key=value lines for the test scripts.
//
//   sslpub client <lib> <host> <port> [--pse F] [--target N] [--nomatch]
//          [--sni N] [--send TEXT] [--sessions K] [--nb BYTES] [--reinit]
//          [--trace FILE]   (the layer's trace at level 2 into FILE)
//   sslpub server <lib> <server pse> <connections> [--ask | --require]
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dptrc.h"
#include "nixx.h"
#include "nixxpub.h"
#include "ssslxx.h"

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void lastError(SSSL_HDL s) {
    int rc = 0;
    const char *name = nullptr, *desc = nullptr, *detail = nullptr;
    size_t len = 0;
    if (ZorSSLSessionLastError(s, &rc, &name, &desc, &detail, &len) != 0) return;
    printf("last=%d\nlast.name=%s\nlast.text=%s\n", rc, name, desc);
    std::string d(detail, len);
    for (char& c : d)
        if (c == '\n') c = '|';
    printf("last.detail=%s\n", d.c_str());
}

void peerInfo(SSSL_HDL s, const char* prefix) {
    const unsigned char* cert = nullptr;
    size_t certLen = 0;
    const char *subj = nullptr, *iss = nullptr, *cs = nullptr;
    int rc = ZorSSLGetPeerInfo(s, &cert, &certLen, &subj, &iss, &cs);
    printf("%speerinfo=%d\n", prefix, rc);
    if (rc != 0) return;
    printf("%speer.subject=%s\n%speer.issuer=%s\n%scipher=%s\n%speer.certlen=%zu\n", prefix, subj ? subj : "",
           prefix, iss ? iss : "", prefix, cs ? cs : "", prefix, certLen);
    const char *pv = nullptr, *cs3 = nullptr, *subj3 = nullptr, *alpn = nullptr, *sni = nullptr;
    const unsigned char* id = nullptr;
    rc = ZorSSLGetPeerInfo3(s, &pv, &cs3, &id, &subj3, &alpn, &sni);
    if (rc == 0) printf("%sprotocol=%s\n%ssni=%s\n", prefix, pv ? pv : "", prefix, sni ? sni : "");
    const void* chain = nullptr;
    int count = 0;
    const unsigned char* cid = nullptr;
    int cidLen = 0, keyBits = 0;
    rc = ZorSSLGetPeerInfo2(s, 0, &chain, &count, &cid, &cidLen, &keyBits);
    if (rc == 0) printf("%schain=%d\n%skeybits=%d\n", prefix, count, prefix, keyBits);
}

int initLayer(const char* lib, int flags, const char* srv, const char* cli, const char* anon) {
    zorssl_init_params p;
    memset(&p, 0, sizeof p);
    p.size = static_cast<int>(sizeof p);
    p.flags = flags;
    p.libName = lib;
    p.srvPse = srv;
    p.cliPse = cli;
    p.anonPse = anon;
    int rc = ZorSSLInit(0, &p, nullptr);
    printf("init=%d\n", rc);
    return rc;
}

// Waits on the handle's socket for what the I/O state asks; bounded.
void waitIo(NI_HDL h, int io, int ms) {
    int fd = -1;
    if (NiHdlToSock(h, &fd) != 0 || fd < 0) return;
    pollfd p{fd, 0, 0};
    if (io & 1) p.events |= POLLIN;
    if (io & 2) p.events |= POLLOUT;
    if (p.events == 0) p.events = POLLIN;
    poll(&p, 1, ms);
}

// Bytes waiting in the socket's send queue when the connection is at rest
// (nothing in flight and the peer's window shut, so that no acknowledgement
// can come that makes room), else 0.
long atRest(int fd) {
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0 || ti.tcpi_unacked != 0) return 0;
    // Kernels that do not report the peer's window: nothing in flight must do.
    if (len >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof ti.tcpi_snd_wnd && ti.tcpi_snd_wnd != 0) return 0;
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0) return 0;
    return queued;
}

int echoNonBlocking(SSSL_HDL s, NI_HDL h, size_t total) {
    std::vector<unsigned char> out(total), in;
    for (size_t i = 0; i < total; ++i) out[i] = static_cast<unsigned char>((i * 131 + (i >> 11)) & 0xff);
    in.reserve(total);
    int io = 0;
    double end = now() + 60;
    int rc = ZorSSLSessionStartNB(s, 0, 0, &io);
    long rounds = 0;
    while (rc == SSSLERR_EWOULDBLOCK && now() < end && ++rounds < 1000000) {
        waitIo(h, io, 200);
        int w = 0;
        rc = ZorSSLWriteNB(s, nullptr, 0, 0, 0, &io, &w);
    }
    printf("nb.start=%d\n", rc);
    if (rc != 0) return rc;
    size_t sent = 0;
    std::vector<unsigned char> buf(65536);
    while (in.size() < total && now() < end && ++rounds < 10000000) {
        bool blocked = true;
        int wio = 0, rio = 0;
        if (sent < total) {
            int w = 0;
            int chunk = static_cast<int>(total - sent > 16384 ? 16384 : total - sent);
            rc = ZorSSLWriteNB(s, out.data() + sent, chunk, 0, 0, &wio, &w);
            if (rc != 0 && rc != SSSLERR_EWOULDBLOCK) {
                printf("nb.write=%d\n", rc);
                return rc;
            }
            if (w > 0) {
                sent += static_cast<size_t>(w);
                blocked = false;
            }
        }
        char more = 0;
        int r = 0;
        rc = ZorSSLReadNB(s, buf.data(), static_cast<int>(buf.size()), 0, 0, &more, &rio, &r);
        if (rc != 0 && rc != SSSLERR_EWOULDBLOCK) {
            printf("nb.read=%d\n", rc);
            return rc;
        }
        if (r > 0) {
            in.insert(in.end(), buf.data(), buf.data() + r);
            blocked = false;
        }
        if (blocked) waitIo(h, (sent < total ? (wio | 2) : 0) | 1, 100);
    }
    printf("nb.sent=%zu\nnb.received=%zu\nnb.equal=%d\n", sent, in.size(), in == out ? 1 : 0);
    return in == out ? 0 : 1;
}

int client(int argc, char** argv) {
    const char* lib = argv[2];
    const char* host = argv[3];
    const char* port = argv[4];
    const char *pse = nullptr, *target = host, *sni = nullptr, *send = nullptr, *trace = nullptr;
    bool nomatch = false, sock = false, timed = false, stall = false, pollfail = false, reinit = false;
    int sessions = 1;
    long nb = -1;
    for (int i = 5; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--pse") pse = v, ++i;
        else if (a == "--target") target = v, ++i;
        else if (a == "--sni") sni = v, ++i;
        else if (a == "--send") send = v, ++i;
        else if (a == "--sessions") sessions = atoi(v), ++i;
        else if (a == "--nb") nb = atol(v), ++i;
        else if (a == "--nomatch") nomatch = true;
        else if (a == "--sock") sock = true;
        else if (a == "--timed") timed = true;
        else if (a == "--stall") stall = true;
        else if (a == "--pollfail") pollfail = true;
        else if (a == "--reinit") reinit = true;
        else if (a == "--trace") trace = v, ++i;
    }
    FILE* traceFile = nullptr;
    if (trace) {
        traceFile = fopen(trace, "w");
        if (traceFile == nullptr) return 2;
        setvbuf(traceFile, nullptr, _IOLBF, 0);
        tf = traceFile;
        ct_level = 2;
        ZorSSLSetTraceFile(traceFile);
    }
    if (NiInit() != 0) return 2;
    int rc = initLayer(lib, pse ? SSSL_UF_CLIENT_CRED : SSSL_UF_ANON_CRED, nullptr, pse, "./ZORSSL.pse");
    if (rc != 0) return 3;
    int result = 0;
    for (int k = 0; k < sessions; ++k) {
        std::string pre = sessions > 1 ? "s" + std::to_string(k) + "." : "";
        NI_HDL h = -1;
        if (NiRawHandle(host, port, 20000, &h) != 0) return 4;
        SSSL_HDL s = nullptr;
        rc = ZorSSLSessionInit(&s, pse ? SSSL_ROLE_CLIENT : SSSL_ROLE_ANON_CLIENT,
                               pse ? SSSL_AUTH_USE_CLIENT_CERT : SSSL_AUTH_ANON_SRVCERT_NO_VERIFY);
        SI_SOCK si{};
        if (rc == 0 && sock) {
            // The session over the socket record instead of the NI handle.
            if (NiGetSiSocket(h, &si) != 0) return 4;
            rc = ZorSSLSetSiSock(s, &si);
        } else if (rc == 0) {
            rc = ZorSSLSetNiHdl(s, h);
        }
        if (rc == 0) {
            char conn[300];
            if (ZorISSLDescribeConn(s, conn, sizeof conn)) printf("%sconn=%s\n", pre.c_str(), conn);
        }
        if (rc == 0 && timed) {
            // Blocking calls with time-outs, the handshake bounded as well.
            rc = ZorSSLSetSessionParam(s, SSSL_SPARAM_BLOCKING_TYPE, 1, nullptr);
            if (rc == 0) rc = ZorISSLSetHandshakeTimeout(s, 5000);
        }
        if (rc == 0) rc = ZorSSLSetTargetHostname(s, target);
        if (rc == 0 && nomatch) rc = ZorSSLTargetMatchParam(s, "NONE");
        if (rc == 0 && sni) rc = ZorSSLSetSessionParam(s, SSSL_SPARAM_TLSEXT_SNI_HOSTNAME, 0, sni);
        printf("%ssetup=%d\n", pre.c_str(), rc);
        if (rc == 0 && stall) {
            // Non-blocking writes to a peer that does not read, until bytes
            // stay unsent; then a session end that would block. A send
            // buffer of fixed size: the kernel grows one it sizes itself
            // when the peer acknowledges, which would make room again.
            int fd = -1;
            int size = 32768;
            if (NiHdlToSock(h, &fd) != 0 || fd < 0 || setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
                return 4;
            int io = 0;
            rc = ZorSSLSessionStartNB(s, 0, 0, &io);
            for (int i = 0; rc == SSSLERR_EWOULDBLOCK && i < 1000; ++i) {
                waitIo(h, io, 100);
                int w = 0;
                rc = ZorSSLWriteNB(s, nullptr, 0, 0, 0, &io, &w);
            }
            printf("stall.start=%d\n", rc);
            std::vector<char> chunk(1 << 16, 'z');
            long total = 0;
            for (int i = 0; rc == 0 && i < 10000 && !(io & 2); ++i) {
                int w = 0;
                rc = ZorSSLWriteNB(s, chunk.data(), static_cast<int>(chunk.size()), 0, 0, &io, &w);
                total += w;
                if (rc == SSSLERR_EWOULDBLOCK) rc = 0;
            }
            // A first would-block does not make the stall certain: the
            // peer's acknowledgements of bytes still in flight, or of a
            // window it opens again, make room later. Go on pushing until
            // the connection is at rest with bytes left over.
            int settled = 0;
            for (int i = 0; rc == 0 && i < 3000 && !settled; ++i) {
                long before = atRest(fd);
                int w = 0;
                rc = ZorSSLWriteNB(s, chunk.data(), static_cast<int>(chunk.size()), 0, 0, &io, &w);
                total += w;
                if (rc == SSSLERR_EWOULDBLOCK) rc = 0;
                settled = before > 0 && w == 0 && (io & 2) && atRest(fd) == before;
                if (!settled && (io & 2)) waitIo(h, 2, 10);
            }
            printf("stall.written=%ld\nstall.settled=%d\nstall.unsent=%d\n", total, settled, (io & 2) ? 1 : 0);
            rc = ZorSSLSessionDoneNB(&s, SSSL_NBFL_ACCEPT_WOULDBLOCK, 0, &io);
            printf("stall.donenb=%d\nstall.kept=%d\nstall.io=%d\n", rc, s != nullptr ? 1 : 0, io);
            if (s != nullptr) {
                printf("stall.valid=%d\n", ZorSSLSetTargetHostname(s, "x") == SSSLERR_SESSION_ALREADY_STARTED);
                rc = ZorSSLSessionDoneNB(&s, 0, 0, &io);
                printf("stall.done=%d\nstall.freed=%d\n", rc, s == nullptr ? 1 : 0);
            }
        } else if (rc == 0 && nb >= 0) {
            rc = echoNonBlocking(s, h, static_cast<size_t>(nb));
            if (rc != 0) result = 1;
        } else if (rc == 0) {
            rc = ZorSSLSessionStart(s);
            printf("%sstart=%d\n%sstart.name=%s\n%sresumed=%d\n", pre.c_str(), rc, pre.c_str(), ZorSSLErrorName(rc),
                   pre.c_str(), s->resumed ? 1 : 0);
            if (rc != 0) {
                lastError(s);
                result = 1;
            } else {
                peerInfo(s, pre.c_str());
                if (pollfail) {
                    // poll() refuses more descriptors than RLIMIT_NOFILE allows: a
                    // failure of the wait, which must not look like a time-out.
                    rlimit rl{};
                    getrlimit(RLIMIT_NOFILE, &rl);
                    rlimit none = rl;
                    none.rlim_cur = 0;
                    setrlimit(RLIMIT_NOFILE, &none);
                    char b[64];
                    int n = 0;
                    int prc = ZorSSLRead(s, b, sizeof b, 300, &n);
                    setrlimit(RLIMIT_NOFILE, &rl);
                    printf("%spollfail.read=%d\n", pre.c_str(), prc);
                }
                if (send) {
                    int w = 0;
                    rc = ZorSSLWrite(s, send, static_cast<int>(strlen(send)), 20000, &w);
                    printf("%swrite=%d\n", pre.c_str(), rc);
                    std::string got;
                    char buf[4096];
                    for (int r = 0; rc == 0 && r < 1000 && got.find('\n') == std::string::npos; ++r) {
                        int n = 0;
                        rc = ZorSSLRead(s, buf, sizeof buf, 20000, &n);
                        if (rc == 0) got.append(buf, static_cast<size_t>(n));
                    }
                    for (char& c : got)
                        if (c == '\n' || c == '\r') c = '|';
                    printf("%sread=%d\n%sreply=%s\n", pre.c_str(), rc, pre.c_str(), got.c_str());
                }
            }
        } else {
            result = 1;
        }
        if (s != nullptr && reinit) {
            // The layer ends and starts again while this session (and its
            // cache entry and SSL_CTX) is still open; its end comes last.
            printf("%sreinit.done=%d\n", pre.c_str(), ZorSSLDone());
            rc = initLayer(lib, pse ? SSSL_UF_CLIENT_CRED : SSSL_UF_ANON_CRED, nullptr, pse, "./ZORSSL.pse");
            printf("%sreinit.init=%d\n", pre.c_str(), rc);
        }
        if (s != nullptr) printf("%sdone=%d\n", pre.c_str(), ZorSSLSessionDone(&s));
        NiCloseHandle(h);
    }
    printf("layer.done=%d\n", ZorSSLDone());
    NiExit();
    fflush(stdout);
    if (traceFile) fflush(traceFile);
    return result;
}

// After a refused handshake the client may still be sending (its last
// handshake flight, or data it writes once its side is done).  Closing a
// socket with unread bytes makes the kernel answer with a reset, which can
// overtake the alert the client has yet to read; so end our side first and
// read the client's rest (for at most two seconds) before the close.
void drainRefused(NI_HDL h) {
    int sock = -1;
    if (NiHdlToSock(h, &sock) != 0 || sock < 0) return;
    shutdown(sock, SHUT_WR);
    char buf[4096];
    for (int r = 0; r < 200; ++r) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        if (read(sock, buf, sizeof buf) <= 0) return;
    }
}

int server(int argc, char** argv) {
    const char* lib = argv[2];
    const char* pse = argv[3];
    int count = atoi(argv[4]);
    int auth = SSSL_AUTH_NO_CLIENT_CERT;
    for (int i = 5; i < argc; ++i) {
        if (strcmp(argv[i], "--ask") == 0) auth = SSSL_AUTH_ASK_CLIENT_CERT;
        if (strcmp(argv[i], "--require") == 0) auth = SSSL_AUTH_REQUIRE_CLIENT_CERT;
    }
    if (NiInit() != 0) return 2;
    if (initLayer(lib, SSSL_UF_SERVER_CRED, pse, nullptr, nullptr) != 0) return 3;
    uint16_t port = 0;
    NI_HDL lh = -1;
    if (NiServerHandleForPort(&port, &lh) != 0) return 4;
    printf("port=%u\n", port);
    fflush(stdout);
    int result = 0;
    for (int k = 0; k < count; ++k) {
        NI_HDL h = -1;
        NI_NODEADDR peer{};
        uint16_t pp = 0;
        if (NiAcceptEx(lh, 30000, &h, &peer, &pp) != 0) {
            printf("accept.failed\n");
            return 5;
        }
        SSSL_HDL s = nullptr;
        int rc = ZorSSLSessionInit(&s, SSSL_ROLE_SERVER, auth);
        if (rc == 0) rc = ZorSSLSetNiHdl(s, h);
        if (rc == 0) rc = ZorSSLSessionStart(s);
        printf("c%d.start=%d\n", k, rc);
        if (rc == 0) {
            const unsigned char* cert = nullptr;
            size_t certLen = 0;
            const char *subj = nullptr, *iss = nullptr, *cs = nullptr;
            ZorSSLGetPeerInfo(s, &cert, &certLen, &subj, &iss, &cs);
            std::string line;
            char buf[4096];
            for (int r = 0; r < 1000 && line.find('\n') == std::string::npos; ++r) {
                int n = 0;
                rc = ZorSSLRead(s, buf, sizeof buf, 20000, &n);
                if (rc != 0) break;
                line.append(buf, static_cast<size_t>(n));
            }
            std::string reply = "hello " + std::string(subj && *subj ? subj : "anonymous") + " you said " + line;
            int w = 0;
            rc = ZorSSLWrite(s, reply.data(), static_cast<int>(reply.size()), 20000, &w);
            printf("c%d.write=%d\n", k, rc);
        } else {
            result = 1;
        }
        fflush(stdout);
        if (s != nullptr) ZorSSLSessionDone(&s);
        if (rc != 0) drainRefused(h);
        NiCloseHandle(h);
    }
    NiCloseHandle(lh);
    ZorSSLDone();
    NiExit();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 5 && strcmp(argv[1], "client") == 0) return client(argc, argv);
    if (argc >= 5 && strcmp(argv[1], "server") == 0) return server(argc, argv);
    fprintf(stderr, "usage: sslpub client|server ...\n");
    return 2;
}
