// The SSL adapter's TLS record reader over untrusted bytes. The first byte
// chooses the reader: 0 a non-blocking client session reading the bytes as
// the server's answer (records fed to the crypto library), 1 the record
// header check and the ClientHello's server name on their own, 2 a
// non-blocking server session reading them as a client's first flight
// (SSL 2.0 hello, plain HTTP, record merging, server name).
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ssslsecu.h"

namespace {

bool g_ready = false;

bool ready() {
    if (g_ready) return true;
    signal(SIGPIPE, SIG_IGN);
    sssl_use_profile = 0;
    ZorISSLCredInit(16);
    zorssl_init_params p{};
    p.size = sizeof p;
    p.flags = SSSL_UF_ANON_CRED | SSSL_UF_NO_DEFAULT_CRED;
    p.libName = ZORCRYPTO_LIB;
    p.anonPse = "/nonexistent/ZORSSL.pse";
    const SECUSSL_FUNCS* f = nullptr;
    g_ready = SecuSSL_Init(0, &p, &f) == 0;
    return g_ready;
}

void session(int role, const uint8_t* data, size_t size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (size > 0 && write(sv[1], data, size) < 0) size = 0;
    shutdown(sv[1], SHUT_WR);
    SI_SOCK sock{sv[0], AF_UNIX, SOCK_STREAM, 0};
    SSSL_SESSION s{};
    s.magic = SSSL_SESSION_MAGIC;
    s.role = role;
    s.authType = role == SSSL_ROLE_SERVER ? SSSL_AUTH_NO_CLIENT_CERT : SSSL_AUTH_ANON_SRVCERT_NO_VERIFY;
    s.niHandle = -1;
    s.sockPtr = &sock;
    s.blockType = 0;
    s.timeout = 0;
    if (role == SSSL_ROLE_SERVER) s.state = 0;
    // a server session without a default credential is still set up here
    void* conn = calloc(1, sizeof(SecuSSL_Conn));
    int rc = 0;
    if (role == SSSL_ROLE_SERVER) {
        auto* c = static_cast<SecuSSL_Conn*>(conn);
        c->hsPending = 1;
        c->session = &s;
        s.adapter = c;
    } else {
        free(conn);
        rc = SecuSSL_SessionInit(&s);
    }
    if (rc == 0) {
        rc = SecuSSL_SessionStartNB(&s);
        char buf[4096];
        for (int i = 0; i < 64 && (rc == 0 || rc == SSSLERR_EWOULDBLOCK); ++i) {
            int got = 0;
            s.callFlags = (i & 1) ? SSSL_NBFL_READ_AHEAD : SSSL_NBFL_EXACT_RECORD;
            rc = SecuSSL_ReadNB(&s, buf, (i % 3) ? static_cast<int>(sizeof buf) : 7, &got);
            if (rc == SSSLERR_EWOULDBLOCK && got == 0) break;
        }
        SecuSSL_SessionDone(&s);
    }
    free(s.errText);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 60000 || !ready()) return 0;
    int mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 1) {
        SSSL_SESSION s{};
        s.role = SSSL_ROLE_SERVER;
        SecuSSL_Conn c{};
        s.adapter = &c;
        if (size >= 5) {
            int len = 0;
            unsigned char type = 0;
            secussl_CheckRecordHeader(&s, data, &len, &type);
        }
        // a copy of exactly the input's length, so reads past it are caught
        auto* copy = static_cast<unsigned char*>(malloc(size ? size : 1));
        if (copy == nullptr) return 0;
        if (size) memcpy(copy, data, size);
        secussl_check_TLSextSNI(&s, size ? copy[0] : 0, copy, static_cast<int>(size));
        free(copy);
        free(c.serverName);
        return 0;
    }
    session(mode == 0 ? SSSL_ROLE_ANON_CLIENT : SSSL_ROLE_SERVER, data, size);
    return 0;
}
