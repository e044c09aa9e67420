// Small TLS client and server over plain sockets that use nothing but the
// crypto library's TLS calls, looked up by name as the SSL adapter does.
//
//   zortls connect <host> <port> [options]   one connection (two with --resume)
//   zortls serve [options]                    listens on 127.0.0.1 (or ::1 with
//                                             --ipv6), ephemeral port, prints
//                                             "port=N", serves --count connections
// Options: --lib <path> --pse <name> --verify <0|1|2> --sni <name>
//          --alpn <a,b> --pv <flags> --ciphers <text> --send <text>
//          --reply (read a reply line after --send) --resume --lifetime <seconds> --sleep <seconds> --bundle <name>=<pse>
//          --count <n> --ipv6 --role <1|3>
// Output: key=value lines; failures print "error=0x%08lx lastio=%d" and exit 1
// (a server prints "sN.error=..." for a failed handshake, "sN.read.error=..."
// for a failed read after it).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ssfapi.h"

namespace {

// Handle that each lookup goes through. main opens it before the first F() runs and closes it
// last, so no function pointer may be used before or after that. From there a run is makeCtx, one
// connection object per socket, a handshake, report, then an optional line of data, in runClient
// or runServer.
void* g_lib = nullptr;

template <typename T>
T fn(const char* name) {
    // The lookup asks for this exact symbol version, so a library that exports the name under
    // another version counts as missing it and the run ends with code 3.
    void* p = dlvsym(g_lib, name, "ZORCRYPTO_8");
    if (p == nullptr) {
        fprintf(stderr, "missing %s\n", name);
        exit(3);
    }
    return reinterpret_cast<T>(p);
}

// F(SSL_new) declares a static SSL_new_ of type SSL_new_t. Being static, the lookup runs once per
// enclosing function, when control first reaches it, so a missing symbol shows up only on the path
// that needs it.
#define F(n) static auto n##_ = fn<n##_t>(#n)

// Negative verify and lifetime, and a zero pv, mean "not given": the matching library call is
// skipped or a default for the role is taken. pv is parsed with base 0, so 0x values work.
struct Opts {
    std::string lib, pse, sni, alpn, ciphers, send, host, port;
    int verify = -1, count = 1, role = ZCR_SSLROLE_CLIENT;
    unsigned long pv = 0;
    bool resume = false, ipv6 = false, reply = false;
    long lifetime = -1;
    int sleepSec = 0;
    std::vector<std::pair<std::string, std::string>> bundle;
};

// Ends the process with code 1 and skips all freeing. Without a connection there is no I/O state
// to ask for, so lastio is printed as -1; rc must be the result of the call that failed.
[[noreturn]] void die(const char* what, ZcrSsl* ssl = nullptr, int rc = 0) {
    F(SSL_API_get_last_error);
    F(SSL_check_last_io);
    F(th_get_last_error_text);
    const char* t = th_get_last_error_text_();
    printf("failed=%s\nerror=0x%08lx lastio=%d\ntext=%s\n", what, SSL_API_get_last_error_(),
           ssl ? SSL_check_last_io_(ssl, rc) : -1, t ? t : "");
    fflush(stdout);
    exit(1);
}

// Builds a context that the caller frees with SSL_CTX_free. Each failing step ends the process
// through die, so callers use the result unchecked.
ZcrSslCtx* makeCtx(bool server, const std::string& pse, const Opts& o) {
    F(SSL_CTX_new);
    F(SSL_CTX_set_default_pse_by_name);
    F(SSL_CTX_set_default_verify_mode);
    F(SSL_CTX_set_protocol_version_flags);
    F(SSL_CTX_set_default_cipher_suites);
    F(SSL_CTX_set_alpn_protocols);
    F(SSL_CTX_set_session_cache_mode);
    ZcrSslCtx* ctx = nullptr;
    if (!SSL_CTX_new_(&ctx, server ? ZCR_SSLV_SERVER : ZCR_SSLV_CLIENT, server ? ZCR_SSLT_SERVER : ZCR_SSLT_CLIENT,
                      server ? ZCR_SSLOPT_SERVER_DEFAULT : ZCR_SSLOPT_CLIENT_DEFAULT, pse.c_str(), nullptr))
        die("SSL_CTX_new");
    if (!pse.empty() && !SSL_CTX_set_default_pse_by_name_(ctx, pse.c_str())) die("SSL_CTX_set_default_pse_by_name");
    // Testing for >= 0 lets an explicit --verify 0 switch checking off on a client, which
    // otherwise requires a valid peer; a server asks for nothing unless told to.
    int verify = o.verify >= 0 ? o.verify : (server ? ZCR_VERIFY_NONE : ZCR_VERIFY_REQUIRE);
    if (!SSL_CTX_set_default_verify_mode_(ctx, verify)) die("SSL_CTX_set_default_verify_mode");
    if (o.pv && !SSL_CTX_set_protocol_version_flags_(ctx, o.pv)) die("SSL_CTX_set_protocol_version_flags");
    if (!o.ciphers.empty() && !SSL_CTX_set_default_cipher_suites_(ctx, o.ciphers.c_str()))
        die("SSL_CTX_set_default_cipher_suites");
    // The server's connections share their context, so a cache here lets a later connection resume
    // an earlier one. The client needs none, as runClient hands the session over itself.
    if (server && !SSL_CTX_set_session_cache_mode_(ctx, ZCR_SESS_CACHE_SERVER | ZCR_SESS_CACHE_NO_AUTO_CLEAR))
        die("SSL_CTX_set_session_cache_mode");
    if (!o.alpn.empty()) {
        std::vector<std::string> names;
        size_t p = 0;
        // "h2,http/1.1" is cut at 2 and then at 11, the end, which sets p to 12 and stops. Because
        // of the <=, a trailing comma still yields a last, empty name.
        while (p <= o.alpn.size()) {
            size_t e = o.alpn.find(',', p);
            if (e == std::string::npos) e = o.alpn.size();
            names.push_back(o.alpn.substr(p, e - p));
            p = e + 1;
        }
        // Pointers are taken only once names is complete, since a growing vector moves its strings
        // and would leave earlier pointers dangling.
        std::vector<const char*> ptrs;
        for (auto& n : names) ptrs.push_back(n.c_str());
        if (!SSL_CTX_set_alpn_protocols_(ctx, ptrs.data(), static_cast<int>(ptrs.size())))
            die("SSL_CTX_set_alpn_protocols");
    }
    return ctx;
}

// Prints what the handshake settled, so it is called only after a successful connect or accept.
// The prefix keeps the keys of several connections apart in one output.
void report(ZcrSsl* ssl, const char* prefix) {
    F(SSL_get_protocol_version_numbers);
    F(SSL_get_cipher_suite_used);
    F(SSL_CIPHER_SUITE_get_name_info);
    F(SSL_is_session_resumed);
    F(SSL_get_alpn_protocol);
    F(SSL_get_peer_certificates);
    F(aux_get_Certificate_n_from_Certificates);
    F(aux_get_subject_of_Certificate);
    F(aux_sprint_DName);
    F(aux_free_String);
    F(aux_free_error);
    F(SSL_get_state);
    int v = 0, pv = 0, resumed = 0;
    ZcrCipherSuite cs = 0;
    const char* name = nullptr;
    char alpn[256];
    unsigned long state = 0;
    if (!SSL_get_state_(ssl, &state)) die("SSL_get_state", ssl);
    if (!SSL_get_protocol_version_numbers_(ssl, &v, &pv)) die("SSL_get_protocol_version_numbers", ssl);
    if (!SSL_get_cipher_suite_used_(ssl, &cs) || !SSL_CIPHER_SUITE_get_name_info_(cs, &name, nullptr))
        die("cipher suite", ssl);
    if (!SSL_is_session_resumed_(ssl, &resumed)) die("SSL_is_session_resumed", ssl);
    if (!SSL_get_alpn_protocol_(ssl, alpn, sizeof alpn)) die("SSL_get_alpn_protocol", ssl);
    // Printed after all the queries have succeeded, so a failure among them leaves only die's
    // lines and no half-filled block.
    printf("%sstate=%lu\n%sversion=0x%04x\n%scipher=%s\n%sresumed=%d\n%salpn=%s\n", prefix, state, prefix, v, prefix,
           name, prefix, resumed, prefix, alpn);
    ZcrCerts* certs = nullptr;
    if (SSL_get_peer_certificates_(ssl, &certs)) {
        // Certificates are numbered from 1 and have no count call here, so the index is raised
        // until the lookup gives null. A chain of two stops at index 3 with n = 2; the subject
        // printed is that of number 1.
        int n = 0;
        while (aux_get_Certificate_n_from_Certificates_(certs, n + 1)) ++n;
        char* subj = aux_sprint_DName_(aux_get_subject_of_Certificate_(aux_get_Certificate_n_from_Certificates_(certs, 1)));
        printf("%speer=%s\n%speerchain=%d\n", prefix, subj ? subj : "?", prefix, n);
        aux_free_String_(&subj);
    } else {
        printf("%speer=none\n", prefix);
        // Having no peer certificate is a normal result, so the error left by the failed call is
        // released and the run goes on.
        aux_free_error_();
    }
    fflush(stdout);
}

// Returns a connected socket that the caller closes; a failure ends the process with code 2, apart
// from the TLS failures' 1.
int dial(const Opts& o) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    // Only numeric addresses and ports are taken, so "localhost" is refused and no name service is
    // asked. The address itself decides between IPv4 and IPv6.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &res) != 0 || res == nullptr) {
        printf("failed=address\n");
        exit(2);
    }
    int fd = socket(res->ai_family, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        perror("connect");
        exit(2);
    }
    freeaddrinfo(res);
    return fd;
}

// Makes one connection, or two over the same context with --resume, where the first leaves its
// session in kept for the second.
int runClient(const Opts& o) {
    F(SSL_new);
    F(SSL_set_fd);
    F(SSL_connect);
    F(SSL_ctrl);
    F(SSL_write);
    F(SSL_read);
    F(SSL_shutdown);
    F(SSL_free);
    F(SSL_duplicate);
    F(SSL_set_session_by_ssl);
    F(SSL_get_session);
    F(SSL_SESSION_set_timeout);
    F(SSL_CTX_free);
    ZcrSslCtx* ctx = makeCtx(false, o.pse, o);
    ZcrSsl* kept = nullptr;
    int rounds = o.resume ? 2 : 1;
    for (int r = 0; r < rounds; ++r) {
        // Waits only between the two connections, so the session can age: with --lifetime 1
        // --sleep 3 the second connection offers one that is past its time-out.
        if (r == 1 && o.sleepSec > 0) sleep(static_cast<unsigned>(o.sleepSec));
        int fd = dial(o);
        ZcrSsl* ssl = nullptr;
        if (!SSL_new_(&ssl, ctx, ZCR_SSLOPT_CLIENT_DEFAULT, o.role)) die("SSL_new");
        if (!SSL_set_fd_(ssl, fd)) die("SSL_set_fd", ssl);
        // The name travels in the ClientHello, so it has to be set before SSL_connect; the same
        // holds for the session below.
        if (!o.sni.empty() && SSL_ctrl_(ssl, ZCR_CTRL_SET_TLSEXT_SNI_HOSTNAME, 0, const_cast<char*>(o.sni.c_str())) != 1)
            die("SSL_ctrl(SNI)", ssl);
        // kept is null in the first round, so only the second one offers a session.
        if (kept && !SSL_set_session_by_ssl_(ssl, kept)) die("SSL_set_session_by_ssl", ssl);
        int rc = SSL_connect_(ssl);
        if (rc != 1) die("SSL_connect", ssl, rc);
        std::string prefix = o.resume ? "c" + std::to_string(r + 1) + "." : "";
        report(ssl, prefix.c_str());
        if (!o.send.empty()) {
            // The newline marks the end for the reply loop: the server echoes it back. A write
            // that takes only part of the line counts as a failure.
            std::string line = o.send + "\n";
            rc = SSL_write_(ssl, line.data(), static_cast<int>(line.size()));
            if (rc != static_cast<int>(line.size())) die("SSL_write", ssl, rc);
            if (o.reply) {
            std::string got;
            char buf[512];
            // Reads until a newline came, at most 64 times, so a peer that never ends its line
            // cannot keep the loop going. An error or end of stream just stops it, and what
            // arrived is printed, even if empty.
            for (int i = 0; i < 64 && got.find('\n') == std::string::npos; ++i) {
                rc = SSL_read_(ssl, buf, sizeof buf);
                if (rc <= 0) break;
                got.append(buf, static_cast<size_t>(rc));
            }
            while (!got.empty() && (got.back() == '\n' || got.back() == '\r')) got.pop_back();
            printf("%sreply=%s\n", prefix.c_str(), got.c_str());
            }
        }
        if (r == 0 && o.resume) {
            // TLS 1.3 tickets arrive after the handshake: read once more
            // (the reply above usually brought them).
            ZcrSslSession* sess = nullptr;
            if (!SSL_get_session_(ssl, &sess)) die("SSL_get_session", ssl);
            if (o.lifetime >= 0 && !SSL_SESSION_set_timeout_(sess, o.lifetime)) die("SSL_SESSION_set_timeout", ssl);
            // ssl is freed at the end of this round, so the second round needs an object of its
            // own to take the session from. It lives until after the loop.
            if (!SSL_duplicate_(ssl, &kept)) die("SSL_duplicate", ssl);
        }
        SSL_shutdown_(ssl);
        SSL_free_(ssl);
        close(fd);
    }
    SSL_free_(kept);
    SSL_CTX_free_(ctx);
    fflush(stdout);
    return 0;
}

// Server name of a ClientHello (empty when none or not parsable).
std::string peekSni(int fd) {
    unsigned char b[4096];
    ssize_t n = 0;
    for (int i = 0; i < 50; ++i) {  // bounded: the whole hello arrives at once on loopback
        // Peeking leaves the bytes in the socket, because SSL_accept must still read the same
        // hello from its start.
        n = recv(fd, b, sizeof b, MSG_PEEK);
        // Five bytes of record header plus the length in bytes 3 and 4: with 0x02 0x00 there, 517
        // bytes are awaited. The pauses add up to one second at most, after which whatever has
        // come is parsed.
        if (n >= 5 && n >= 5 + ((b[3] << 8) | b[4])) break;
        if (n <= 0) return "";
        usleep(20000);
    }
    // 22 is the TLS record type for handshake messages.
    if (n < 5 || b[0] != 22) return "";
    // The length field is the peer's claim, so parsing stops at the bytes really received when
    // those are fewer.
    size_t end = std::min<size_t>(static_cast<size_t>(n), 5u + ((b[3] << 8) | b[4]));
    // Gives 43, the index of the session id's length byte.
    size_t p = 5 + 4 + 2 + 32;  // record, handshake header, version, random
    if (p >= end) return "";
    // Each variable field is skipped by its length prefix: a 32-byte session id moves p from 43 to
    // 76. The result may pass the end, so p is checked again before the next read.
    p += 1 + b[p];  // session id
    if (p + 2 > end) return "";
    p += 2 + ((b[p] << 8) | b[p + 1]);  // cipher suites
    if (p >= end) return "";
    p += 1 + b[p];  // compression
    if (p + 2 > end) return "";
    size_t extEnd = std::min(end, p + 2 + ((b[p] << 8) | b[p + 1]));
    p += 2;
    while (p + 4 <= extEnd) {
        unsigned type = (b[p] << 8) | b[p + 1], len = (b[p + 2] << 8) | b[p + 3];
        p += 4;
        if (p + len > extEnd) return "";
        // Type 0 is server_name. Its smallest form is 5 bytes: list length (2), name type (1) and
        // name length (2), so the reads below stay inside the extension.
        if (type == 0 && len >= 5) {
            size_t q = p + 2;
            if (b[q] == 0) {
                unsigned nl = (b[q + 1] << 8) | b[q + 2];
                // For a 9-byte name, len is 14 and q is p + 2, so q + 3 + 9 just reaches p + 14. A
                // longer claimed name is not taken.
                if (q + 3 + nl <= p + len) return std::string(reinterpret_cast<char*>(b + q + 3), nl);
            }
        }
        p += len;
    }
    return "";
}

// Serves connections strictly one after another. Failed handshakes are counted and turn the exit
// code into 1; a failed read is only printed. Socket trouble returns 2.
int runServer(const Opts& o) {
    F(SSL_new);
    F(SSL_set_fd);
    F(SSL_accept);
    F(SSL_ctrl);
    F(SSL_write);
    F(SSL_read);
    F(SSL_shutdown);
    F(SSL_free);
    F(SSL_CTX_free);
    // All contexts are built before the port is announced, so a bad PSE or option ends the run
    // before a client is told to connect.
    ZcrSslCtx* def = makeCtx(true, o.pse, o);
    std::map<std::string, ZcrSslCtx*> members;
    for (auto& m : o.bundle) members[m.first] = makeCtx(true, m.second, o);
    int ls = socket(o.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind lets the system choose a free one; the type is large
    // enough for both address families.
    sockaddr_storage ss{};
    socklen_t sl;
    if (o.ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        sl = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sl = sizeof *a;
    }
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&ss), sl) != 0 || listen(ls, 8) != 0) {
        perror("listen");
        return 2;
    }
    // Overwrites ss with the bound address, which now holds the chosen port.
    getsockname(ls, reinterpret_cast<sockaddr*>(&ss), &sl);
    printf("port=%u\n", ntohs(o.ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                      : reinterpret_cast<sockaddr_in*>(&ss)->sin_port));
    // Output to a pipe is buffered, so without the flush a parent waiting for the port line would
    // not see it while this process blocks in accept.
    fflush(stdout);
    int failures = 0;
    for (int i = 0; i < o.count; ++i) {
        int fd = accept(ls, nullptr, nullptr);
        if (fd < 0) return 2;
        // Must come before SSL_new, which ties the connection to one context: the name picks which
        // PSE answers.
        std::string sni = peekSni(fd);
        ZcrSslCtx* ctx = def;
        std::string member = "default";
        // Exact, case-sensitive match; a client that names no bundle member gets the default
        // context.
        auto it = members.find(sni);
        if (it != members.end()) {
            ctx = it->second;
            member = it->first;
        }
        ZcrSsl* ssl = nullptr;
        if (!SSL_new_(&ssl, ctx, ZCR_SSLOPT_SERVER_DEFAULT, ZCR_SSLROLE_SERVER)) die("SSL_new");
        if (!SSL_set_fd_(ssl, fd)) die("SSL_set_fd", ssl);
        int rc = SSL_accept_(ssl);
        std::string prefix = "s" + std::to_string(i + 1) + ".";
        // A failed handshake uses up one of the --count connections but does not end the server,
        // so a test can mix failing and working clients.
        if (rc != 1) {
            F(SSL_API_get_last_error);
            F(SSL_check_last_io);
            printf("%serror=0x%08lx lastio=%d\n", prefix.c_str(), SSL_API_get_last_error_(), SSL_check_last_io_(ssl, rc));
            fflush(stdout);
            ++failures;
            SSL_free_(ssl);
            close(fd);
            continue;
        }
        // Stays null if the library reports no name. It is printed beside member, which came from
        // the peeked hello, so the two can be compared.
        const char* got = nullptr;
        SSL_ctrl_(ssl, ZCR_CTRL_GET_TLSEXT_SNI_HOSTNAME, 0, &got);
        // Two values packed in one: the low byte is printed as certreq, the next as certsent.
        // 0x0100 gives certreq=0 and certsent=1.
        long cr = SSL_ctrl_(ssl, ZCR_CTRL_GET_CERTREQ_STATE, 0, nullptr);
        printf("%ssni=%s\n%smember=%s\n%scertreq=%ld\n%scertsent=%ld\n", prefix.c_str(), got ? got : "",
               prefix.c_str(), member.c_str(), prefix.c_str(), cr & 0xff, prefix.c_str(), (cr >> 8) & 0xff);
        report(ssl, prefix.c_str());
        char buf[512];
        // One read is the whole request. "hi" and its newline come back as "echo:hi" with the
        // newline, which ends the client's reply loop.
        rc = SSL_read_(ssl, buf, sizeof buf);
        if (rc > 0) {
            std::string reply = "echo:" + std::string(buf, static_cast<size_t>(rc));
            SSL_write_(ssl, reply.data(), static_cast<int>(reply.size()));
        } else {
            F(SSL_API_get_last_error);
            F(SSL_check_last_io);
            F(th_get_last_error_text);
            printf("%sread.error=0x%08lx lastio=%d\n", prefix.c_str(), SSL_API_get_last_error_(),
                   SSL_check_last_io_(ssl, rc));
            const char* t = th_get_last_error_text_();
            printf("%sread.text=%s\n", prefix.c_str(), t ? t : "");
            fflush(stdout);
        }
        SSL_shutdown_(ssl);
        SSL_free_(ssl);
        close(fd);
    }
    // Contexts go after the last connection made from them has been freed.
    for (auto& m : members) SSL_CTX_free_(m.second);
    SSL_CTX_free_(def);
    close(ls);
    return failures ? 1 : 0;
}

}  // namespace

// Exit codes: 0 for success, 1 for a TLS failure, 2 for bad arguments or socket trouble, 3 when
// the library or one of its functions cannot be found.
int main(int argc, char** argv) {
    // The limit covers the whole run, including --sleep and a server waiting for clients; SIGALRM
    // then kills the process.
    alarm(60);  // a test never hangs
    // Writing to a peer that has closed then fails with an error that can be printed, where the
    // signal would end the process silently.
    signal(SIGPIPE, SIG_IGN);
    if (argc < 2) return 2;
    Opts o;
    std::string mode = argv[1];
    int i = 2;
    if (mode == "connect") {
        if (argc < 4) return 2;
        o.host = argv[2];
        o.port = argv[3];
        i = 4;
    }
    for (; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and advances the loop's own i, so the value is not read as an
        // option. If none is left the process exits with 2.
        auto val = [&]() -> std::string {
            if (i + 1 >= argc) exit(2);
            return argv[++i];
        };
        if (a == "--lib") o.lib = val();
        else if (a == "--pse") o.pse = val();
        else if (a == "--verify") o.verify = atoi(val().c_str());
        else if (a == "--sni") o.sni = val();
        else if (a == "--alpn") o.alpn = val();
        else if (a == "--pv") o.pv = strtoul(val().c_str(), nullptr, 0);
        else if (a == "--ciphers") o.ciphers = val();
        else if (a == "--send") o.send = val();
        else if (a == "--resume") o.resume = true;
        else if (a == "--reply") o.reply = true;
        else if (a == "--lifetime") o.lifetime = atol(val().c_str());
        else if (a == "--sleep") o.sleepSec = atoi(val().c_str());
        else if (a == "--count") o.count = atoi(val().c_str());
        else if (a == "--ipv6") o.ipv6 = true;
        else if (a == "--role") o.role = atoi(val().c_str());
        else if (a == "--bundle") {
            std::string b = val();
            // Splits at the first equals sign, so "a.example=x=y" gives the name "a.example" and
            // the PSE "x=y".
            size_t eq = b.find('=');
            if (eq == std::string::npos) return 2;
            o.bundle.emplace_back(b.substr(0, eq), b.substr(eq + 1));
        } else return 2;
    }
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a handshake; RTLD_LOCAL
    // keeps the library's symbols out of the global scope, so they are reached through g_lib.
    g_lib = dlopen(o.lib.empty() ? "libzorcrypto.so" : o.lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (g_lib == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    F(SSL_API_startup);
    F(SSL_API_cleanup);
    if (!SSL_API_startup_()) die("SSL_API_startup");
    // An unknown mode is noticed only here, after the library was loaded and started, and still
    // passes through the cleanup below.
    int rc = mode == "connect" ? runClient(o) : mode == "serve" ? runServer(o) : 2;
    SSL_API_cleanup_();
    dlclose(g_lib);
    return rc;
}
