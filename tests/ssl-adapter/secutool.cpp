// Drives the SSL adapter directly over a loopback TCP connection, as a
// client or as a server, blocking or non-blocking, and prints what happened
// as key=value lines (trace lines go to the file named by --trace).
//   secutool client --lib L --port P [--host 127.0.0.1] [--role 1|3] [--auth N]
//            [--cli-pse F] [--anon-pse F] [--srv-pse F] [--nb] [--target NAME]
//            [--sni NAME] [--send TEXT] [--read N] [--chunked] [--alpn LIST]
//   secutool server --lib L --srv-pse F [--auth N] [--nb] [--echo]
//   common: --trace FILE --level N --flags N --ciphers TEXT --reconnect
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include "ssslsecu.h"

namespace {

// Keys are stored without their leading "--". An option given without a value maps to an empty
// text, so flag() tests presence and opt() tells "absent" from "given but empty".
std::map<std::string, std::string> g_opt;
FILE* g_trace = nullptr;

// Lines are dropped while g_trace is null, which covers a run without --trace as well as a trace
// file that could not be opened.
void toTrace(const char* buf, size_t len, void*) {
    if (g_trace) fwrite(buf, 1, len, g_trace);
}

// The default d applies only when the option is absent. A bare "--role" yields "", which atoi
// turns into 0, not the default 1.
std::string opt(const char* k, const char* d = "") {
    auto it = g_opt.find(k);
    return it == g_opt.end() ? d : it->second;
}
bool flag(const char* k) { return g_opt.count(k) != 0; }

// Flushed line by line, so that a reader on a pipe gets "port=" while the server is still waiting
// for its client.
void out(const char* k, const std::string& v) { printf("%s=%s\n", k, v.c_str()); fflush(stdout); }
void outi(const char* k, long v) { printf("%s=%ld\n", k, v); fflush(stdout); }

// s.sockPtr is set to this object's own sock, so a Session must stay where it is after
// initSession; a copy would still point into the original.
struct Session {
    SSSL_SESSION s{};
    SI_SOCK sock{};
};

void initSession(Session& x, int fd, int role, int auth) {
    x.s.magic = SSSL_SESSION_MAGIC;
    x.s.role = role;
    x.s.authType = auth;
    x.s.niHandle = -1;
    // --nb gives 0, --nb1 gives 1, neither gives 2. With 1 the non-blocking calls are used, but
    // handshake() and writeAll() make a single call instead of looping.
    x.s.blockType = static_cast<char>(flag("nb") ? 0 : (flag("nb1") ? 1 : 2));
    x.s.timeout = flag("nb") ? 0 : -1;
    x.s.callFlags = atoi(opt("callflags", "0").c_str());
    x.sock = SI_SOCK{fd, AF_INET, SOCK_STREAM, 0};
    x.s.sockPtr = &x.sock;
    std::string t = opt("target");
    if (!t.empty()) {
        // A heap copy, because runClient releases it with free() at the end of its round.
        x.s.targetHost = strdup(t.c_str());
        x.s.targetHostLen = t.size();
    }
}

// Waits (bounded) for what the session's I/O state asks for.
bool waitIo(Session& x) {
    short ev = 0;
    if (x.s.ioState & SSSL_IOS_READ) ev |= POLLIN;
    if (x.s.ioState & SSSL_IOS_WRITE) ev |= POLLOUT;
    // With neither bit set it waits for input, since polling for no event would only notice errors
    // and hang-ups.
    if (ev == 0) ev = POLLIN;
    struct pollfd p = {x.sock.descriptor, ev, 0};
    // False covers both the 10-second time-out and a poll error. A hang-up counts as ready, which
    // leaves it to the next adapter call to report it.
    return poll(&p, 1, 10000) > 0;
}

// Without --nb one call does the whole start. With --nb the start call only begins it, and the
// loop goes on while the session keeps its handshake bit and the answers are 0 or would-block.
// -999 is this tool's own code for a wait that failed; it returns before "rounds" is printed.
int handshake(Session& x) {
    if (!flag("nb")) return x.s.blockType == 2 ? SecuSSL_SessionStart(&x.s) : SecuSSL_SessionStartNB(&x.s);
    int rc = SecuSSL_SessionStartNB(&x.s);
    int rounds = 0;
    while ((rc == 0 || rc == SSSLERR_EWOULDBLOCK) && (x.s.ioState & SSSL_IOS_HANDSHAKE) && rounds < 500) {
        ++rounds;
        if (!waitIo(x)) return -999;
        int n = 0;
        // A null buffer of length 0 carries no application data; the call only moves the handshake
        // on, in the direction the I/O state asks for.
        rc = (x.s.ioState & SSSL_IOS_WRITE) ? SecuSSL_WriteNB(&x.s, nullptr, 0, &n) : SecuSSL_ReadNB(&x.s, nullptr, 0, &n);
    }
    outi("rounds", rounds);
    return rc;
}

int writeAll(Session& x, const std::string& data) {
    if (!flag("nb")) {
        int w = 0;
        return x.s.blockType == 2 ? SecuSSL_Write(&x.s, data.data(), static_cast<int>(data.size()), -1, &w)
                                  : SecuSSL_WriteNB(&x.s, data.data(), static_cast<int>(data.size()), &w);
    }
    size_t done = 0;
    int rc = 0;
    // Goes on after the last byte was accepted as long as the write bit is set, because the
    // session still has output to send; those calls pass length 0.
    for (int i = 0; i < 100000 && (done < data.size() || (x.s.ioState & SSSL_IOS_WRITE)); ++i) {
        int w = 0;
        rc = SecuSSL_WriteNB(&x.s, data.data() + done, static_cast<int>(data.size() - done), &w);
        // Counted before rc is judged, so bytes taken along with a would-block answer are not sent
        // twice. Of 10 bytes with w=4, the next call starts at offset 4 with 6 left.
        done += static_cast<size_t>(w);
        if (rc != 0 && rc != SSSLERR_EWOULDBLOCK) return rc;
        if (done < data.size() || (x.s.ioState & SSSL_IOS_WRITE)) {
            if (!waitIo(x)) return -999;
        }
    }
    return 0;
}

// Reads until want bytes, a line end (want 0) or the end of the stream.
int readSome(Session& x, std::string& got, size_t want) {
    char buf[70000];
    // --chunked forces many small reads: a 20-byte answer then takes at least three calls (7, 7
    // and 6 bytes).
    int chunk = flag("chunked") ? 7 : static_cast<int>(sizeof buf);
    for (int i = 0; i < 200000; ++i) {
        int n = 0, rc;
        if (!flag("nb") && x.s.blockType == 2)
            rc = SecuSSL_Read(&x.s, buf, chunk, -1, &n);
        else
            rc = SecuSSL_ReadNB(&x.s, buf, chunk, &n);
        got.append(buf, static_cast<size_t>(n));
        // Each read asks for a full chunk, not for the rest, so got may end up longer than want:
        // for want 10 with 7-byte chunks it can hold 14.
        if (want ? got.size() >= want : got.find('\n') != std::string::npos) return 0;
        if (rc == SSSLERR_EWOULDBLOCK || (rc == 0 && n == 0 && flag("nb"))) {
            // Bytes the session already holds need not make the socket readable again; polling
            // here could wait for data that has long arrived, so it reads again at once.
            if (x.s.moreData || x.s.pendingBytes > 0) continue;
            if (!waitIo(x)) return -999;
            continue;
        }
        // The end of the stream also arrives as a non-zero answer and is handed to the caller;
        // what was read before it stays in got.
        if (rc != 0) return rc;
    }
    return -998;
}

void peerInfo(Session& x) {
    SecuSSL_Cert cert{};
    char *sub = nullptr, *iss = nullptr, *cs = nullptr;
    uint16_t id = 0;
    int pv = 0;
    int rc = SecuSSL_GetPeerInfo(&x.s, &cert, &sub, &iss, &cs, &id, &pv, 0);
    outi("peerinfo", rc);
    outi("certlen", cert.length);
    out("subject", sub ? sub : "");
    out("issuer", iss ? iss : "");
    out("cipher", cs ? cs : "");
    char idt[16];
    snprintf(idt, sizeof idt, "%04x", id);
    out("cipherid", idt);
    char pvt[16];
    snprintf(pvt, sizeof pvt, "%04x", pv);
    out("proto", pvt);
    // The certificate and the three texts belong to the caller: the first goes back through the
    // adapter's own release function, the texts through free().
    secussl_FreeCert(&cert);
    free(sub);
    free(iss);
    free(cs);
    SecuSSL_Cert chain[5];
    int count = 0, idLen = 0, bits = 0;
    unsigned char root = 0, cid[4];
    // The 5 is the size of chain. count starts at 0, so the release loop below touches only
    // entries the call has reported.
    rc = SecuSSL_GetPeerInfo2(&x.s, 5, chain, &count, &root, cid, &idLen, &bits, 0);
    outi("peerinfo2", rc);
    outi("chain", count);
    outi("lastisroot", root);
    outi("keybits", bits);
    for (int i = 0; i < count; ++i) secussl_FreeCert(&chain[i]);
    if (x.s.role != SSSL_ROLE_SERVER && x.s.targetHost)
        outi("match", SecuSSL_MatchTargetName(&x.s, nullptr, x.s.targetHost));
    char alpn[260];
    int al = sizeof alpn;
    x.s.state = 4;
    if (SecuSSL_GetSessionParam(&x.s, SSSL_SPARAM_TLSEXT_ALPN_RESULT, &al, alpn) == 0) out("alpn", al ? alpn : "");
    // The length is the buffer size going in and the result's size coming out, so it has to be set
    // again before the second query.
    al = sizeof alpn;
    if (SecuSSL_GetSessionParam(&x.s, SSSL_SPARAM_TLSEXT_SNI_HOSTNAME, &al, alpn) == 0) out("sni", al ? alpn : "");
}

// Prints two lines for each step, for example "start=0" and "startname=...", and the session's
// error text only when rc is not 0.
void report(const char* key, int rc, Session& x) {
    outi(key, rc);
    out(std::string(key).append("name").c_str(), ZorISSLErrorName(rc));
    if (rc != 0 && x.s.errText) {
        std::string t(x.s.errText, x.s.errTextLen);
        // Line ends become '|' so that a text of several lines stays one key=value line; the
        // length does not change.
        for (char& ch : t)
            if (ch == '\n') ch = '|';
        out("errtext", t);
        outi("errtextlen", static_cast<long>(x.s.errTextLen));
    }
}

// Takes a dotted IPv4 address only, as inet_pton looks up no names. Returns -1 when the connection
// fails, with the socket already closed.
int connectTo(const std::string& host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int runClient() {
    int role = atoi(opt("role", "1").c_str());
    int auth = atoi(opt("auth", "0").c_str());
    // The second round connects anew within the same process, so its "resumed" line shows whether
    // the first round's TLS session was used again.
    int loops = flag("reconnect") ? 2 : 1;
    int rc = 0;
    for (int l = 0; l < loops; ++l) {
        int fd = connectTo(opt("host", "127.0.0.1"), atoi(opt("port").c_str()));
        if (fd < 0) {
            out("connect", "failed");
            return 2;
        }
        Session x;
        initSession(x, fd, role, auth);
        rc = SecuSSL_SessionInit(&x.s);
        report("sessinit", rc, x);
        if (rc != 0) return 1;
        outi("role", x.s.role);
        // Server name and ALPN list travel in the ClientHello, so both are set after SessionInit
        // has created the connection and before the handshake starts.
        if (!opt("sni").empty()) outi("setsni", SecuSSL_SetSessionParam(&x.s, SSSL_SPARAM_TLSEXT_SNI_HOSTNAME, 0, opt("sni").c_str()));
        if (!opt("alpn").empty()) outi("setalpn", SecuSSL_SetSessionParam(&x.s, SSSL_SPARAM_TLSEXT_ALPN_LIST, 0, opt("alpn").c_str()));
        rc = handshake(x);
        report("start", rc, x);
        outi("resumed", x.s.resumed);
        if (rc == 0) {
            peerInfo(x);
            if (flag("send")) report("write", writeAll(x, opt("send")), x);
            if (flag("read")) {
                std::string got;
                // A bare --read, like --read 0, reads up to the first line end.
                int r = readSome(x, got, static_cast<size_t>(atol(opt("read").c_str())));
                report("read", r, x);
                outi("gotlen", static_cast<long>(got.size()));
                unsigned long long h = 1469598103934665603ULL;  // FNV-1a over what arrived
                for (unsigned char ch : got) h = (h ^ ch) * 1099511628211ULL;
                char ht[32];
                snprintf(ht, sizeof ht, "%016llx", h);
                out("gotsum", ht);
                // Longer answers are described by gotlen and gotsum alone: 4095 bytes are still
                // printed, 4096 are not.
                if (got.size() < 4096) {
                    for (char& ch : got)
                        if (ch == '\n') ch = '|';
                    out("got", got);
                }
            }
        }
        // Runs after a failed handshake too. report() still reads errText, so the texts are freed
        // only after it.
        report("done", SecuSSL_SessionDone(&x.s), x);
        free(x.s.targetHost);
        free(x.s.errText);
        ZorISSLFreeAlpnList(&x.s.alpn);
        close(fd);
    }
    // rc is the last round's handshake answer. Failures of write, read or done appear only in the
    // printed lines and leave the exit code alone.
    return rc == 0 ? 0 : 1;
}

// Binds to port 0 of the loopback address, so the system picks a free port and getsockname reads
// it back. The port is printed once the socket listens, so a client may connect as soon as it sees
// the line.
int runServer() {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t al = sizeof a;
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 4) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al) != 0)
        return 2;
    outi("port", ntohs(a.sin_port));
    int loops = atoi(opt("accept", "1").c_str());
    int rc = 0;
    for (int l = 0; l < loops; ++l) {
        struct pollfd p = {lfd, POLLIN, 0};
        // Each awaited client has 30 seconds to connect; exit code 3 tells this time-out from a
        // failed handshake (1).
        if (poll(&p, 1, 30000) <= 0) return 3;
        int fd = accept(lfd, nullptr, nullptr);
        Session x;
        initSession(x, fd, SSSL_ROLE_SERVER, atoi(opt("auth", "0").c_str()));
        rc = SecuSSL_SessionInit(&x.s);
        report("sessinit", rc, x);
        if (rc == 0) {
            rc = handshake(x);
            report("start", rc, x);
            outi("resumed", x.s.resumed);
            outi("clientcert", x.s.clientCertReceived);
            if (rc == 0) {
                peerInfo(x);
                if (flag("echo")) {
                    std::string got;
                    int r = readSome(x, got, static_cast<size_t>(atol(opt("read", "0").c_str())));
                    report("read", r, x);
                    outi("gotlen", static_cast<long>(got.size()));
                    // Answers only a complete read, with ASCII letters raised to upper case: 'a'
                    // (97) becomes 'A' (65), so "abc1" goes back as "ABC1".
                    if (r == 0) {
                        std::string back = got;
                        for (char& ch : back)
                            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
                        report("write", writeAll(x, back), x);
                    }
                }
            }
        }
        report("done", SecuSSL_SessionDone(&x.s), x);
        free(x.s.errText);
        close(fd);
    }
    close(lfd);
    return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Writing to a peer that has closed must come back as an error answer to print, not end the
    // process by signal.
    signal(SIGPIPE, SIG_IGN);
    std::string mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string k = argv[i];
        if (k.rfind("--", 0) != 0) return 2;
        k = k.substr(2);
        // The next argument is taken as the value unless it starts with "--", so "-1" works as a
        // value. A repeated option keeps its last value.
        if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
            g_opt[k] = argv[++i];
        else
            g_opt[k] = "";
    }
    if (flag("trace")) {
        g_trace = fopen(opt("trace").c_str(), "w");
        // Installed before SecuSSL_Init so that the start-up itself is traced.
        DpTrcSetOutputFunc(toTrace, nullptr);
        ct_level = atoi(opt("level", "3").c_str());
    }
    sssl_use_profile = 0;
    ZorISSLCredInit(64);
    ZorISSLClientCacheInit(sssl_client_cache_size);
    zorssl_init_params p{};
    p.size = sizeof p;
    p.flags = atoi(opt("flags", mode == "server" ? "1" : "6").c_str());
    // These strings own the texts p points to, so they have to outlive the SecuSSL_Init call. An
    // option that is absent or empty is passed on as a null pointer, except for the library name.
    std::string lib = opt("lib"), srv = opt("srv-pse"), cli = opt("cli-pse"), anon = opt("anon-pse"),
                cs = opt("ciphers");
    p.libName = lib.c_str();
    p.srvPse = srv.empty() ? nullptr : srv.c_str();
    p.cliPse = cli.empty() ? nullptr : cli.c_str();
    p.anonPse = anon.empty() ? nullptr : anon.c_str();
    p.srvCipherSuites = cs.empty() ? nullptr : cs.c_str();
    const SECUSSL_FUNCS* f = nullptr;
    int rc = SecuSSL_Init(0, &p, &f);
    outi("init", rc);
    if (rc != 0) return 1;
    rc = mode == "server" ? runServer() : runClient();
    SecuSSL_Done();
    ZorISSLClientCacheReset();
    // Closed last, because SecuSSL_Done and the cache reset may still write trace lines through
    // toTrace.
    if (g_trace) fclose(g_trace);
    return rc;
}
