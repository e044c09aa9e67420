// Public calls of the SSL layer: start and stop the layer, create and
// configure sessions, bind them to network-interface handles or sockets,
// choose credentials, run the handshake with its post-handshake check, move
// data and answer peer queries. Each call checks its arguments, the layer
// and the handle, then hands the work to the adapter (fp_SSLwrap) or to the
// layer's internals, and ends through the exit trace.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <time.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <new>

#include "nixxpub.h"
#include "ssslsecu.h"
#include "ssslxx.h"

// Drives a session from creation to release by means of its state field. A session is registered,
// bound to a connection, given a credential and, in a client role, a target host, and then
// started. ZorISSLGetPeerInfo settles the handshake's outcome and sets the state that data calls
// and peer queries test. Blocking type 1 is built here from the adapter's non-blocking calls with
// poll between them. Peer data is cached in a map beside the session, so its entry must go before
// the session's memory does. ZorSSLInit has to come first, because it sets fp_SSLwrap.
unsigned char sssl_cred_in_file = 0;
const char sssl_PLATFORM_DIR[] = ".linuxx86_64_gcc41";
const char sssl_PLATFORM[] = ".linuxx86_64";
const char sssl_platform_label[] = "AMD/Intel x86_64 with Linux";
// Stays null until ZorSSLInit picks one of the constant strings above. It points into that string,
// so it must not be freed.
const char* sssl_platform_tag = nullptr;

namespace {

const char kVersion[] = "721_REL";

// Peer information of one session, fetched from the adapter on demand and
// kept until the session ends; index 0 is the server role's half (the peer
// is the client), 1 the client roles' half.
struct PeerHalf {
    // Set only after the adapter answered without error, so a failed fetch is tried again by the
    // next query.
    bool fetched = false;
    // Separate from fetched, because a successful fetch may bring no certificate, for example when
    // a client sent none.
    bool haveCert = false;
    SecuSSL_Cert cert{};
    char* subject = nullptr;
    char* issuer = nullptr;
    // fetchPeerInfo2 fills at most five of these six entries, and chainCount tells how many are in
    // use.
    SecuSSL_Cert chain[6]{};
    int chainCount = 0;
    // ZorSSLGetPeerInfo2 uses this to leave the root off the reported count when its caller asks
    // for that.
    unsigned char lastIsRoot = 0;
};

// Data kept beside SSSL_SESSION and found by the session's address. The entry has to be dropped
// when the session ends, since a later allocation may get the same address and would inherit old
// peer data.
struct SessionExtra {
    PeerHalf half[2];
    // Owned by this entry and handed out by the peer queries without a copy, so callers may use it
    // no longer than the session lives.
    char* csName = nullptr;
    uint16_t csId = 0;
    unsigned char csIdBytes[2]{};
    int protoVersion = 0;
    unsigned char cipherId[4]{};
    int cipherIdLen = 0;
    int keyBits = 0;
    // Marks that the value was asked for, even if the adapter had none; the empty text is then the
    // cached answer.
    bool sniRead = false;
    bool alpnRead = false;
    char sni[259]{};
    char alpn[259]{};
    int handshakeTimeout = -1;
};

// Created on first use by extraOf. It holds pointers to the entries rather than the entries
// themselves, so an entry keeps its address while others are added or removed.
std::map<const SSSL_SESSION*, SessionExtra*>* g_extra = nullptr;

// Finds the session's entry or creates an empty one; null means that memory ran out. Code that
// must not create an entry, such as dropExtra and ZorSSLSessionStart, searches the map itself.
SessionExtra* extraOf(const SSSL_SESSION* s) {
    if (g_extra == nullptr) g_extra = new (std::nothrow) std::map<const SSSL_SESSION*, SessionExtra*>;
    if (g_extra == nullptr) return nullptr;
    auto it = g_extra->find(s);
    if (it != g_extra->end()) return it->second;
    SessionExtra* e = new (std::nothrow) SessionExtra;
    if (e == nullptr) return nullptr;
    // Inserting into the map can throw. The exception is caught here because the callers include
    // extern "C" functions, and the new entry is deleted since nothing else refers to it yet.
    try {
        (*g_extra)[s] = e;
    } catch (...) {
        delete e;
        return nullptr;
    }
    return e;
}

// Releases what one half owns and resets it to its initial state, with fetched false. It can
// therefore clean up a partly filled half after a failed fetch, and running it twice frees nothing
// twice.
void freeHalf(PeerHalf& h) {
    secussl_FreeCert(&h.cert);
    for (auto& c : h.chain) secussl_FreeCert(&c);
    free(h.subject);
    free(h.issuer);
    h = PeerHalf{};
}

// Does nothing for a session without an entry, which lets the error path of ZorSSLSessionInit call
// it without knowing whether one was made.
void dropExtra(const SSSL_SESSION* s) {
    if (g_extra == nullptr) return;
    auto it = g_extra->find(s);
    if (it == g_extra->end()) return;
    SessionExtra* e = it->second;
    g_extra->erase(it);
    freeHalf(e->half[0]);
    freeHalf(e->half[1]);
    free(e->csName);
    delete e;
}

// Both client roles share half 1 of the peer data, so this test also picks the index wherever a
// PeerHalf is chosen.
bool clientRole(int role) { return role == SSSL_ROLE_CLIENT || role == SSSL_ROLE_ANON_CLIENT; }
// Tests for 8-byte alignment by the low three bits of the address: one ending in hex 4 gives 4 and
// is refused, one ending in 8 gives 0 and passes.
bool misaligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7u) != 0; }
// The pointer value is tested for null and alignment before ZorISSLSessionValid is asked, so these
// two cases are refused without looking at the memory.
bool validHdl(const SSSL_SESSION* s) { return s != nullptr && !misaligned(s) && ZorISSLSessionValid(s); }
// Looks at the pointer value alone; whether the credential still exists has to be settled
// elsewhere, as ZorSSLAddCredHdlToCredBundle does with ZorISSLValidCredHdl.
bool badCred(const void* c) { return c == nullptr || misaligned(c); }
const char* orEmpty(const char* t) { return t != nullptr ? t : ""; }

// Entry line of a public call: "->> name(args)" above trace level 2.
void entry(const char* fmt, ...) DPTRC_PRINTF(1, 2);
void entry(const char* fmt, ...) {
    if (ct_level < 3) return;
    va_list ap;
    va_start(ap, fmt);
    ssslTrcV(3, true, "->> ", fmt, ap);
    va_end(ap);
}

// Exit of a call without described arguments.
int fin(SSSL_SESSION* s, const char* func, int rc) {
    // The handle is checked again because callers also end here after finding it invalid; the exit
    // trace then gets null instead. Returning rc unchanged allows "return fin(...)" on each path.
    ZorSSLISessionStartFin(validHdl(s) ? s : nullptr, func, rc, 0, nullptr);
    return rc;
}

// The layer is tested before the handle, so a call made before ZorSSLInit reports the missing
// start and not a bad handle. Callers may use both s and fp_SSLwrap once this returns 0.
int commonChecks(SSSL_SESSION* s) {
    if (!sssl_is_initialized || fp_SSLwrap == nullptr) return SSSLERR_INIT_FIRST;
    if (!validHdl(s)) return SSSLERR_BAD_SSSL_HDL;
    return 0;
}

// The monotonic clock is used because differences are taken from it: setting the system time
// during a wait must not stretch or shorten the time-out.
long long nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits until the session's connection is ready for what its I/O state
// asks (read when nothing is asked), at most *timeout ms (-1: no limit),
// and reduces *timeout by the time spent. 0 when ready, -71 when the time
// ran out, -37/-36 when poll itself failed.
int waitIo(SSSL_SESSION* s, int* timeout) {
    // A socket set with ZorSSLSetSiSock comes first, then the network-interface handle. When
    // neither yields a descriptor there is nothing to wait on, and the connection is reported as
    // closed.
    int fd = -1;
    if (s->sockPtr != nullptr) fd = static_cast<SI_SOCK*>(s->sockPtr)->descriptor;
    if (fd < 0 && s->niHandle != -1 && NiHdlToSock(s->niHandle, &fd) != 0) fd = -1;
    if (fd < 0) return SSSLERR_CONN_CLOSED;
    pollfd p{fd, 0, 0};
    if (s->ioState & SSSL_IOS_READ) p.events |= POLLIN;
    if (s->ioState & SSSL_IOS_WRITE) p.events |= POLLOUT;
    if (p.events == 0) p.events = POLLIN;
    for (int round = 0; round < 1000; ++round) {
        // A budget of 0 returns before poll is called, so a caller that has used up its time gets
        // the would-block result at once.
        if (*timeout == 0) return SSSLERR_EWOULDBLOCK;
        long long start = nowMs();
        int r = poll(&p, 1, *timeout);
        // Elapsed time is taken off a positive budget after each poll, interrupted ones included:
        // 500 ms with 120 ms spent leaves 380. A budget of -1 stays as it is, so an unlimited wait
        // remains unlimited.
        if (*timeout > 0) {
            long long spent = nowMs() - start;
            *timeout = spent >= *timeout ? 0 : *timeout - static_cast<int>(spent);
        }
        // poll also returns a positive count for an error or hang-up on the descriptor. That
        // counts as ready here, and the adapter's next read or write has to find out what
        // happened.
        if (r > 0) return 0;
        if (r == 0) {
            *timeout = 0;
            return SSSLERR_EWOULDBLOCK;
        }
        // A signal ends poll early without an event, so the wait resumes with the time that is
        // left, for up to 1000 rounds.
        if (errno == EINTR) continue;
        int e = errno;
        ssslTrcErr(1, true, "%.64s(): poll(fd=%d) failed with errno=%d (%.128s)\n", "ZorSSL", fd, e, strerror(e));
        // If writing was among the awaited events the failure is reported as a send error, even
        // when reading was awaited too.
        return (p.events & POLLOUT) ? SSSLERR_SISEND : SSSLERR_SIRECV;
    }
    return SSSLERR_EWOULDBLOCK;
}

// Blocking type 1: the adapter's non-blocking operation is repeated while
// it would block, waiting on the connection in between, until the session's
// time-out is used up (then -71).
int timedHandshake(SSSL_SESSION* s) {
    // The first step runs without waiting. Each later round waits for the connection and then
    // calls WriteNB with no data, which moves the handshake on without sending any application
    // bytes.
    int rc = fp_SSLwrap->SessionStartNB(s);
    for (int i = 0; i < 100000 && rc == SSSLERR_EWOULDBLOCK; ++i) {
        int t = s->timeout;
        int w = waitIo(s, &t);
        // The remaining time goes back into the session, so all rounds share one budget instead of
        // each starting with the full time-out.
        s->timeout = t;
        if (w != 0) return w;
        int n = 0;
        rc = fp_SSLwrap->WriteNB(s, nullptr, 0, &n);
        // A result of 0 with the handshake bit still set means progress but not completion, so it
        // is turned back into would-block to keep the loop running.
        if (rc == 0 && (s->ioState & SSSL_IOS_HANDSHAKE)) rc = SSSLERR_EWOULDBLOCK;
    }
    return rc;
}

int timedRead(SSSL_SESSION* s, void* buf, int len, int* got) {
    // Reading is tried before any waiting, so data that is already there is delivered even with a
    // time-out of 0. The call ends with the first bytes received and does not wait until buf is
    // full.
    int rc = fp_SSLwrap->ReadNB(s, buf, len, got);
    // Success with no bytes is treated like would-block, for instance when the adapter took in
    // something that carried no application data. A caller of the blocking read thus does not see
    // an empty success in the normal course.
    for (int i = 0; i < 100000 && (rc == SSSLERR_EWOULDBLOCK || (rc == 0 && *got == 0)); ++i) {
        if (!s->moreData) {  // records already received are taken without waiting
            int t = s->timeout;
            int w = waitIo(s, &t);
            s->timeout = t;
            if (w != 0) return w;
        }
        rc = fp_SSLwrap->ReadNB(s, buf, len, got);
    }
    return rc;
}

int timedWrite(SSSL_SESSION* s, const void* buf, int len, int* written) {
    const char* p = static_cast<const char*>(buf);
    int done = 0;
    int rc = 0;
    for (int i = 0; i < 100000; ++i) {
        int w = 0;
        // Each round does one of three things: send the next part, push out bytes the adapter
        // still holds, or stop. With len 10000 and 4096 accepted, the next call starts at offset
        // 4096 with 5904 bytes to go.
        if (done < len) {
            rc = fp_SSLwrap->WriteNB(s, p + done, len - done, &w);
            // The count is added only if it lies within what was offered, so done cannot exceed
            // len and the next pointer stays inside the buffer.
            if (w > 0 && w <= len - done) done += w;
        } else if (s->ioState & SSSL_IOS_WRITE) {
            rc = fp_SSLwrap->WriteNB(s, nullptr, 0, &w);  // bytes still to be sent
        } else {
            break;
        }
        if (rc != 0 && rc != SSSLERR_EWOULDBLOCK) break;
        // Having all bytes accepted is not enough: success also requires that the adapter no
        // longer wants to write, since accepted bytes may still wait to be sent.
        if (done == len && !(s->ioState & SSSL_IOS_WRITE)) {
            rc = 0;
            break;
        }
        // Waiting is needed if the adapter would block, made no progress or still has output
        // pending. After a partial write with none of these, the loop goes on at once with the
        // rest.
        if (rc == SSSLERR_EWOULDBLOCK || w == 0 || (s->ioState & SSSL_IOS_WRITE)) {
            int t = s->timeout;
            int r = waitIo(s, &t);
            s->timeout = t;
            if (r != 0) {
                rc = r;
                break;
            }
        }
    }
    *written = done;
    return rc;
}

// Clearing the pointers after freeing lets both ZorSSLInit and ZorSSLDone call this, in any order
// and more than once.
void freeDirs() {
    free(sssl_DIR_INSTANCE);
    sssl_DIR_INSTANCE = nullptr;
    free(sssl_DIR_LIBRARY);
    sssl_DIR_LIBRARY = nullptr;
}

void freeCredList() {
    // The cleanup runs while the table still exists, and the table is freed after it. Null pointer
    // and zero length then describe an empty list for the next start.
    ZorISSLCredCleanup();
    free(sssl_cred_list);
    sssl_cred_list = nullptr;
    sssl_cred_list_len = 0;
}

// Peer information of the session's role half, fetched once.
int fetchPeerInfo(SSSL_SESSION* s, int silent) {
    SessionExtra* e = extraOf(s);
    if (e == nullptr) return SSSLERR_OUT_OF_MEMORY;
    // The session's role picks the half, and a half already fetched is returned without asking the
    // adapter again. The pointers given out earlier therefore stay valid across repeated queries.
    PeerHalf& h = e->half[clientRole(s->role) ? 1 : 0];
    if (h.fetched) return 0;
    char* csName = nullptr;
    uint16_t csId = 0;
    int pv = 0;
    // The adapter writes straight into the cached half, so on an error anything it had already
    // stored is released by freeHalf, and the half looks untouched to the next attempt.
    int rc = fp_SSLwrap->GetPeerInfo(s, &h.cert, &h.subject, &h.issuer, &csName, &csId, &pv, silent);
    if (rc != 0) {
        free(csName);
        freeHalf(h);
        return rc;
    }
    h.fetched = true;
    h.haveCert = h.cert.data != nullptr && h.cert.length > 0;
    // The cipher suite name is shared by both halves, so a name left by an earlier fetch is freed
    // before the new one takes its place.
    free(e->csName);
    e->csName = csName;
    e->csId = csId;
    // The number is stored high byte first, independent of the machine's byte order: 0xC02F gives
    // the bytes 0xC0 and 0x2F.
    e->csIdBytes[0] = static_cast<unsigned char>(csId >> 8);
    e->csIdBytes[1] = static_cast<unsigned char>(csId & 0xff);
    e->protoVersion = pv;
    return 0;
}

int fetchPeerInfo2(SSSL_SESSION* s) {
    SessionExtra* e = extraOf(s);
    if (e == nullptr) return SSSLERR_OUT_OF_MEMORY;
    PeerHalf& h = e->half[clientRole(s->role) ? 1 : 0];
    // A non-empty cipher id serves as the mark that this data has been fetched, so later calls
    // return the cached values.
    if (e->cipherIdLen != 0) return 0;
    int count = 0;
    // Five entries is the limit for the chain, and new certificates go behind those already held:
    // with 2 present, room is 3 and the adapter writes from index 2.
    int room = 5 - h.chainCount;
    if (room <= 0) return 0;
    int rc = fp_SSLwrap->GetPeerInfo2(s, room, h.chain + h.chainCount, &count, &h.lastIsRoot, e->cipherId,
                                      &e->cipherIdLen, &e->keyBits, 0);
    if (rc != 0) return rc;
    // The count is taken over only if it fits the room that was offered, which keeps chainCount
    // within the array.
    if (count > 0 && count <= room) h.chainCount += count;
    return 0;
}

}  // namespace

// ---- post-handshake check ----

extern "C" int ZorISSLGetPeerInfo(const char* caller, SSSL_SESSION* s, int rc) {
    // Without the required client certificate the session gets a state of its own, and no peer
    // data is fetched. dataState and peerState turn that state into the matching certificate
    // error.
    if (rc == SSSLERR_NO_CLIENT_CERT || (s->authType == SSSL_AUTH_REQUIRE_CLIENT_CERT && !s->clientCertReceived)) {
        s->state = SSSL_STATE_NO_PEER_CERT;
        return rc;
    }
    // A server fetches the peer data but matches no host name. A fetch error replaces rc only if
    // the handshake itself succeeded, so the first cause of a failure is kept.
    if (s->role == SSSL_ROLE_SERVER) {
        int prc = fetchPeerInfo(s, 0);
        if (prc != 0 && rc == 0) {
            ssslTrcErr(1, true, "ZorISSLGetPeerInfo() failed -- Failing Client Authentication!\n");
            rc = prc;
        }
    } else {
        int prc = fetchPeerInfo(s, 0);
        SessionExtra* e = extraOf(s);
        if (prc != 0 || e == nullptr) {
            if (rc == 0) {
                ssslTrcErr(1, true, "ZorISSLGetPeerInfo() failed -- Failing Server Verification!\n");
                // The certificate that could not be read for want of
                // memory was sent all the same.
                rc = prc == SSSLERR_OUT_OF_MEMORY || e == nullptr ? SSSLERR_OUT_OF_MEMORY : SSSLERR_NO_SERVER_CERT;
            }
        } else if (e->half[1].subject == nullptr || e->half[1].subject[0] == '\0') {
            // The subject is passed to the name comparison below, so an empty one fails the
            // session here. This test stands before noHostCheck and therefore holds for callers
            // that asked for no name matching too.
            if (rc == 0) {
                ssslTrcErr(1, true, "ZorISSLGetPeerInfo() returned empty subject DN -- Failing Server verification!\n");
                rc = SSSLERR_BAD_X500DN_IN_CERT;
            }
        } else if (s->noHostCheck) {
            ssslTrc(3, "  caller requested NO target matching for this session\n");
        } else if (rc == 0) {
            // The name is compared only after a handshake without error; otherwise the earlier rc
            // is passed on.
            rc = fp_SSLwrap->MatchTargetName(s, e->half[1].subject, s->targetHost);
        }
    }
    if (rc == 0 || rc == SSSLERR_SERVER_CERT_MISMATCH) {
        s->state = SSSL_STATE_DONE;
        // Everything in this block serves the trace, so it is skipped at low levels. A missing
        // entry is tolerated here because it must not change the result already decided.
        if (ct_level > 1) {
            SessionExtra* e = extraOf(s);
            PeerHalf* h = e ? &e->half[clientRole(s->role) ? 1 : 0] : nullptr;
            const char* suffix = "";
            if (s->role == SSSL_ROLE_SERVER)
                suffix = h && h->haveCert ? ", received client cert"
                         : s->authType != 0 ? ", NO client cert"
                                            : ", client cert NOT requested";
            ssslTrc(2, "%.16s SSL session,%.10s,%.64s%.64s\n", s->resumed ? "resumed" : "new",
                    ZorISSLProtocolVersionName(e ? e->protoVersion : 0),
                    e && e->csName ? e->csName : "?cipher?", suffix);
            if (h && h->haveCert) {
                ssslTrc(2, "  Subject DN = \"%.256s\"\n", orEmpty(h->subject));
                ssslTrc(2, "  Issuer  DN = \"%.256s\"\n", orEmpty(h->issuer));
            }
        }
    } else {
        // Any other result ends the session for good: startChecks refuses to start it again, and
        // the data calls and peer queries answer SSSLERR_NO_CONTEXT_YET.
        s->state = SSSL_STATE_FAILED;
    }
    (void)caller;
    return rc;
}

// ---- start and stop ----

extern "C" int ZorSSLInit(int read_profile, void* init_params, void* return_reserved) {
    static const char fn[] = "ZorSSLInit";
    entry("%s(read_profile=%d, init_params=%p, return_reserved=%p)\n", fn, read_profile, init_params,
          return_reserved);
    // A second start returns success at once and ignores its arguments, so the settings of the
    // first call stay in force until ZorSSLDone.
    if (sssl_is_initialized) return fin(nullptr, fn, 0);
    // The tag skips the leading dot, so ".linuxx86_64_gcc41" becomes "linuxx86_64_gcc41". The
    // length test passes over a string that holds nothing but the dot.
    sssl_platform_tag = strlen(sssl_PLATFORM_DIR) > 1 ? sssl_PLATFORM_DIR + 1
                        : strlen(sssl_PLATFORM) > 1   ? sssl_PLATFORM + 1
                                                      : sssl_platform_label;
    ssslTrc(1, "=================================================\n");
    ssslTrc(1, "= SSL Initialization    platform tag=(%s)\n", sssl_platform_tag);
    ssslTrc(1, "=   (%s,Feb 24 2018,st,ascii,ZOR_UC/size_t/void* = %u/%u/%u)\n", kVersion, 8u, 64u, 64u);
    // Besides being passed to SecuSSL_Init, this flag decides whether composeFilename looks at
    // profile parameters at all.
    sssl_use_profile = read_profile ? 1 : 0;
    int listLen = SSSL_CRED_LIST_DEFAULT_LEN;
    int rc = 0;
    if (read_profile) {
        // ZorISSLGetParam sets its output to null before anything else, so directory strings from
        // an earlier attempt have to be freed first or they would leak.
        freeDirs();
        rc = ZorISSLGetParam(nullptr, "DIR_INSTANCE", 0, 0, nullptr, &sssl_DIR_INSTANCE, nullptr, nullptr, nullptr,
                             nullptr);
        if (rc == 0)
            rc = ZorISSLGetParam(nullptr, "DIR_LIBRARY", 0, 0, nullptr, &sssl_DIR_LIBRARY, nullptr, nullptr,
                                 nullptr, nullptr);
        if (rc == 0) listLen = ZorISSLReadCacheSettings();
    }
    if (rc == 0) {
        rc = ZorISSLCredInit(listLen);
        if (rc != 0) {
            ssslTrcErr(1, true, "calloc(%ld,%ld) failed!\n", static_cast<long>(listLen), 32L);
            rc = SSSLERR_OUT_OF_MEMORY;
        }
    }
    const zorssl_init_params* p = static_cast<const zorssl_init_params*>(init_params);
    if (rc == 0 && p != nullptr) {
        int sz = p->size;
        // The caller states how much of the structure it filled. A field counts only if it ends
        // within that size: with size 16, one ending at byte 20 is ignored. A size of 0 or less
        // means the whole structure.
        auto has = [&](size_t end) { return sz <= 0 || static_cast<size_t>(sz) >= end; };
        int dbg = has(offsetof(zorssl_init_params, debugFlags) + sizeof(int)) ? p->debugFlags : 0;
        // An override needs both its flag bit and a field inside the stated size; otherwise the
        // value already in force stays. These overrides come after the profile was read and
        // therefore win over it.
        if ((dbg & SSSL_DBGPARM_SRV_CACHE_SIZE) && has(offsetof(zorssl_init_params, srvCacheSize) + sizeof(int)))
            sssl_server_cache_size = p->srvCacheSize;
        if ((dbg & SSSL_DBGPARM_SRV_CACHE_LIFETIME) &&
            has(offsetof(zorssl_init_params, srvCacheLifetime) + sizeof(int)))
            sssl_server_cache_lifetime = p->srvCacheLifetime;
        if ((dbg & SSSL_DBGPARM_CLI_CACHE_SIZE) && has(offsetof(zorssl_init_params, cliCacheSize) + sizeof(int)))
            sssl_client_cache_size = p->cliCacheSize;
        if ((dbg & SSSL_DBGPARM_CLI_CACHE_LIFETIME) &&
            has(offsetof(zorssl_init_params, cliCacheLifetime) + sizeof(int)))
            sssl_client_cache_lifetime = p->cliCacheLifetime;
    }
    if (rc == 0) {
        // The client cache needs both a size and a lifetime, so a zero in either switches it off
        // by clearing both.
        if (sssl_client_cache_size != 0 && sssl_client_cache_lifetime != 0) {
            // Negative values select the defaults 500 and 3600, after which size is capped at 5000
            // and lifetime kept between 10 and 14400. A request of 20000 and 5 thus ends as 5000
            // and 10.
            if (sssl_client_cache_size < 0) sssl_client_cache_size = 500;
            if (sssl_client_cache_size > 5000) sssl_client_cache_size = 5000;
            if (sssl_client_cache_lifetime < 0) sssl_client_cache_lifetime = 3600;
            if (sssl_client_cache_lifetime < 10) sssl_client_cache_lifetime = 10;
            if (sssl_client_cache_lifetime > 14400) sssl_client_cache_lifetime = 14400;
        } else {
            sssl_client_cache_size = 0;
            sssl_client_cache_lifetime = 0;
        }
        const SECUSSL_FUNCS* table = nullptr;
        rc = SecuSSL_Init(sssl_use_profile, p, &table);
        if (rc != 0) {
            fp_SSLwrap = nullptr;
            ssslTrcErr(1, true, "%.64s of SSL library failed -- NO SSL available!\n",
                       rc == SSSLERR_LIB_NOT_FOUND || rc == SSSLERR_INCOMPATIBLE_LIB ? "Loading" : "Initialization");
        } else {
            fp_SSLwrap = table;
            ssslTrc(1, "=   SSL layer started on the crypto library \"%.256s\"\n",
                    secussl_state.libPath ? secussl_state.libPath : "?");
            // The layer counts as started before the client cache is set up, so that if this last
            // step fails, ZorSSLDone below also shuts the adapter down.
            sssl_is_initialized = 1;
            sssl_cred_in_file = 1;
            rc = ZorISSLClientCacheInit(sssl_client_cache_size);
        }
    }
    ssslTrc(1, "=================================================\n\n");
    // A failed start is undone here. ZorSSLDone skips the adapter if it was not reached, but still
    // frees the directories and the credential list, so ZorSSLInit can be called again.
    if (rc != 0) ZorSSLDone();
    return fin(nullptr, fn, rc);
}

extern "C" int ZorSSLDone(void) {
    static const char fn[] = "ZorSSLDone";
    entry("%s()\n", fn);
    int rc = 0;
    if (sssl_is_initialized) {
        // The client cache is reset while the adapter's function table is still in place, and only
        // then is the adapter shut down.
        ZorISSLClientCacheReset();
        rc = fp_SSLwrap != nullptr ? fp_SSLwrap->Done() : SecuSSL_Done();
        fp_SSLwrap = nullptr;
        sssl_is_initialized = 0;
    }
    // These two stand outside the test because a start that failed early has already allocated
    // them without setting sssl_is_initialized.
    freeDirs();
    freeCredList();
    return fin(nullptr, fn, rc);
}

// Needs no started layer, so the trace can be set before ZorSSLInit and then covers the start as
// well.
extern "C" int ZorSSLSetTraceFile(CTrcHandle trace) {
    sssltf = trace;
    if (ct_level > 1) ssslTrc(2, "<<- ZorSSLSetTraceFile()==ZOR_O_K\n");
    return 0;
}

// Works without a session or a started layer, and writes its own trace lines instead of using fin.
extern "C" const char* ZorSSLErrorName(int rc) {
    const char* name = ZorISSLErrorName(rc);
    if (ct_level > 1) {
        ssslTrc(2, "->> %.64s(rc=%d)\n", "ZorSSLErrorName", rc);
        ssslTrc(2, "<<- %.64s()==%.128s\n", "ZorSSLErrorName", name);
    }
    return name;
}

// ---- sessions ----

extern "C" int ZorSSLSessionInit(SSSL_HDL* sssl_hdl, SSSL_ROLE_T role, SSSL_AUTH_T auth_type) {
    static const char fn[] = "ZorSSLSessionInit";
    entry("%s(&sssl_hdl=%p, role=%d, auth_type=%d)\n", fn, static_cast<void*>(sssl_hdl), role, auth_type);
    if (sssl_hdl == nullptr) return fin(nullptr, fn, SSSLERR_FUNC_ARGS);
    *sssl_hdl = nullptr;
    if (!sssl_is_initialized || fp_SSLwrap == nullptr) return fin(nullptr, fn, SSSLERR_INIT_FIRST);
    int rc = 0;
    switch (role) {
        // The accepted pairs differ by role: a server takes auth types 0 to 2, a client 0 and 3 to
        // 5, and an anonymous client 0 and 4. Known but unsuitable pairs also write a trace line,
        // while values out of range just return the error.
        case SSSL_ROLE_SERVER:
            if (auth_type == SSSL_AUTH_USE_CLIENT_CERT) {
                ssslTrcErr(1, true, "%.64s(ROLE_SERVER, AUTH_DEFAULT_CLIENT_CERT) invalid combination\n", fn);
                rc = SSSLERR_BAD_AUTH_TYPE;
            } else if (auth_type < 0 || auth_type > 2) {
                rc = SSSLERR_BAD_AUTH_TYPE;
            }
            break;
        case SSSL_ROLE_CLIENT:
            if (auth_type == 1 || auth_type == 2) {
                ssslTrcErr(1, true, "%.64s(ROLE_CLIENT,AUTH_%.64s) invalid combination\n", fn,
                           ZorISSLAuthTypeName(auth_type));
                rc = SSSLERR_BAD_AUTH_TYPE;
            } else if (auth_type < 0 || auth_type > 5) {
                rc = SSSLERR_BAD_AUTH_TYPE;
            }
            break;
        case SSSL_ROLE_ANON_CLIENT:
            if (auth_type >= 1 && auth_type <= 3) {
                ssslTrcErr(1, true, "%.64s(ROLE_ANON_CLIENT,AUTH_%.64s) invalid combination\n", fn,
                           ZorISSLAuthTypeName(auth_type));
                rc = SSSLERR_BAD_AUTH_TYPE;
            } else if (auth_type < 0 || auth_type > 4) {
                rc = SSSLERR_BAD_AUTH_TYPE;
            }
            break;
        default:
            rc = SSSLERR_BAD_ROLE;
    }
    if (rc != 0) return fin(nullptr, fn, rc);
    // Zeroed memory matters here: the pointers start as null, so the error path below and
    // sessionDone can free them whether or not they were ever set.
    SSSL_SESSION* s = static_cast<SSSL_SESSION*>(calloc(1, sizeof(SSSL_SESSION)));
    if (s == nullptr) return fin(nullptr, fn, SSSLERR_OUT_OF_MEMORY);
    s->magic = SSSL_SESSION_MAGIC;
    s->role = role;
    s->authType = auth_type;
    s->state = SSSL_STATE_CREATED;
    s->blockType = static_cast<char>(sssl_default_blockmode);
    // -1 marks "no handle" for both the network interface and the socket, because 0 is a usable
    // descriptor and the zeroed memory would look like one.
    s->niHandle = -1;
    SI_SOCK none{};
    none.descriptor = -1;
    memcpy(s->siSocket, &none, sizeof none);
    s->timeout = -1;
    rc = ZorISSLSessionRegister(s);
    if (rc == 0) rc = fp_SSLwrap->SessionInit(s);
    if (rc != 0) {
        // The steps are undone in a fixed order: the handle leaves the registry before its memory
        // is freed, so no lookup finds a session that is gone. The caller's handle is still null
        // from the start of the call.
        ZorISSLSessionUnregister(s);
        dropExtra(s);
        free(s->errText);
        free(s);
        return fin(nullptr, fn, rc);
    }
    if (auth_type == SSSL_AUTH_ANON_SRVCERT_NO_VERIFY || auth_type == SSSL_AUTH_SRVCERT_NO_VERIFY)
        ssslTrc(2, "  Warning: SSSL_AUTH_SERVER_CERT_NO_VERIFY requested for sssl_hdl=%p\n", static_cast<void*>(s));
    *sssl_hdl = s;
    // The exit line is written first, so that the line with role and auth type follows it as its
    // detail.
    fin(s, fn, 0);
    ssslTrc(2, "    role=%d (%.40s), auth_type=%d (%.40s)\n", role, ZorISSLRoleName(role), auth_type,
            role == SSSL_ROLE_CLIENT && auth_type == 0 ? "ANONYMOUS_CLIENT" : ZorISSLAuthTypeName(auth_type));
    return 0;
}

namespace {

int sessionDone(const char* fn, SSSL_HDL* sssl_hdl, unsigned flags, int timeout, int* io) {
    if (sssl_hdl == nullptr) return fin(nullptr, fn, SSSLERR_FUNC_ARGS);
    if (!sssl_is_initialized || fp_SSLwrap == nullptr) return fin(nullptr, fn, SSSLERR_INIT_FIRST);
    SSSL_SESSION* s = *sssl_hdl;
    if (!validHdl(s)) return fin(nullptr, fn, SSSLERR_BAD_SSSL_HDL);
    s->callFlags = static_cast<int>(flags);
    s->timeout = timeout;
    // Flags and time-out are stored in the session beforehand, because SessionDone receives
    // nothing but the session.
    int rc = fp_SSLwrap->SessionDone(s);
    if (io != nullptr) *io = s->ioState;
    // If the shutdown would block, nothing is released and the caller's handle stays valid for
    // another call. Any other result, errors included, goes on to free the session.
    if (rc == SSSLERR_EWOULDBLOCK) return fin(s, fn, rc);
    // The connection's numbers are copied out now because the exit trace is written after the
    // session has been freed.
    int ni = s->niHandle;
    bool sock = s->niHandle == -1 && s->sockPtr != nullptr;
    int sd = reinterpret_cast<SI_SOCK*>(s->siSocket)->descriptor;
    // From here on the handle is no longer registered, so it is withdrawn before the pieces behind
    // it are released one by one.
    ZorISSLSessionUnregister(s);
    dropExtra(s);
    free(s->errText);
    if (s->credBundle != nullptr) {
        // The session keeps the bundle as an untyped pointer, while the release function takes the
        // address of a typed one, hence the local variable.
        CRED_BUNDLE* b = static_cast<CRED_BUNDLE*>(s->credBundle);
        ZorISSLReleaseCredBundle(&b, 0);
    }
    free(s->targetHost);
    free(s->localSocketPath);
    ZorISSLFreeAlpnList(&s->alpn);
    free(s->alpnResult);
    memset(s, 0, sizeof *s);
    free(s);
    *sssl_hdl = nullptr;
    ZorSSLISessionStartFin(nullptr, fn, rc, SSSL_ARG_UNSIGNED | SSSL_ARG_IN, sock ? "    sock" : " ni_hdl",
                           "", nullptr, static_cast<unsigned long>(static_cast<unsigned>(sock ? sd : ni)));
    return rc;
}

}  // namespace

extern "C" int ZorSSLSessionDone(SSSL_HDL* sssl_hdl) {
    entry("%s(&sssl_hdl=%p)\n", "ZorSSLSessionDone", static_cast<void*>(sssl_hdl));
    // The plain form allows 10000 ms and returns no I/O state. A would-block result leaves the
    // handle in place, so the caller must call again to free the session.
    return sessionDone("ZorSSLSessionDone", sssl_hdl, 0, 10000, nullptr);
}

extern "C" int ZorSSLSessionDoneNB(SSSL_HDL* sssl_hdl, unsigned flags, int timeout, int* io_state) {
    entry("%s(&sssl_hdl=%p, flags=0x%x, timeout=%d, &IOstate=%p)\n", "ZorSSLSessionDoneNB",
          static_cast<void*>(sssl_hdl), flags, timeout, static_cast<void*>(io_state));
    if (io_state != nullptr) *io_state = 0;
    return sessionDone("ZorSSLSessionDoneNB", sssl_hdl, flags, timeout, io_state);
}

extern "C" int ZorSSLSetNiHdl(SSSL_HDL s, NI_HDL ni_hdl) {
    static const char fn[] = "ZorSSLSetNiHdl";
    entry("%s(sssl_hdl=%p, ni_hdl=%d)\n", fn, static_cast<void*>(s), ni_hdl);
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    if (ni_hdl == -1) return fin(s, fn, SSSLERR_BAD_NI_HDL);
    // A connection can be set or replaced only before the handshake; a state above 1 counts as
    // started.
    if (s->state > 1) return fin(s, fn, SSSLERR_SESSION_ALREADY_STARTED);
    // Ports and path of an earlier binding are cleared first, so that binding twice does not mix
    // the data of two connections.
    s->clientPort = s->serverPort = 0;
    free(s->localSocketPath);
    s->localSocketPath = nullptr;
    NI_NODEADDR local{};
    uint16_t localPort = 0;
    char path[112] = "";
    NIERR nrc = NiHdlGetName(ni_hdl, &local, &localPort, path, static_cast<int>(sizeof path));
    const char* failed = "NiHdlGetName";
    NI_NODEADDR peer{};
    uint16_t peerPort = 0;
    // An empty path means a connection with network addresses, and only then is the peer's address
    // needed. For a local socket the path alone describes the connection.
    if (nrc == 0 && path[0] == '\0') {
        nrc = NiHdlGetPeer(ni_hdl, &peer, &peerPort, nullptr, 0);
        failed = "NiHdlGetPeer";
    }
    if (nrc != 0) {
        // A broken connection gets its own result, so the caller can tell it from a handle that is
        // not valid.
        if (nrc == NIECONN_BROKEN) return fin(s, fn, SSSLERR_CONN_CLOSED);
        const char* n = NiErrName(nrc);
        ssslTrc(3, "%.64s(): %s(ni_hdl=%lu)==%d (%.128s)!\n", fn, failed,
                static_cast<unsigned long>(static_cast<unsigned>(ni_hdl)), nrc, n ? n : "??");
        return fin(s, fn, SSSLERR_BAD_NI_HDL);
    }
    if (path[0] != '\0') {
        s->localSocketPath = ZorISSLStrDup(path, 0);
        // The handle is stored only at the end of the function, so an error here leaves the
        // session without the new connection.
        if (s->localSocketPath == nullptr) return fin(s, fn, SSSLERR_OUT_OF_MEMORY);
    } else if (s->role == SSSL_ROLE_SERVER) {
        // Addresses are kept by role and not by local and remote: for a server the local end is
        // the server side, and in the other branch it is the client side.
        memcpy(s->serverAddr, local.addr, 16);
        s->serverPort = localPort;
        memcpy(s->clientAddr, peer.addr, 16);
        s->clientPort = peerPort;
    } else {
        memcpy(s->clientAddr, local.addr, 16);
        s->clientPort = localPort;
        memcpy(s->serverAddr, peer.addr, 16);
        s->serverPort = peerPort;
    }
    s->niHandle = ni_hdl;
    // waitIo looks at sockPtr before niHandle, so a socket set earlier must be cleared or the
    // session would keep waiting on it.
    s->sockPtr = nullptr;
    ZorISSLTraceConn(2, s);
    return fin(s, fn, 0);
}

namespace {

// One side of a socket into a 16-byte address (IPv4 behind the mapped
// prefix) or the local path; 0 or the SI result.
int sockSide(SI_SOCK* sock, bool peer, unsigned char addr[16], uint16_t* port, char* path, size_t pathSize) {
    memset(addr, 0, 16);
    *port = 0;
    if (sock->family == SI_AF_UNIX) {
        // The buffer holds 112 zero bytes but the socket layer is offered 111, so the text keeps
        // its ending zero when it is cut to length.
        char buf[112] = "";
        int r = peer ? SiGetPeerName(sock, buf, 111, port) : SiGetSockName(sock, buf, 111, port);
        if (r == 0 && path != nullptr) snprintf(path, pathSize, "%s", buf);
        return r;
    }
    // A family that is neither IPv4 nor IPv6 leaves this value in place, so the caller sees an
    // error instead of a zero address.
    int r = -1;
    if (sock->family == SI_AF_INET6) {
        r = peer ? SiGetPeerName(sock, addr, 16, port) : SiGetSockName(sock, addr, 16, port);
    } else if (sock->family == SI_AF_INET) {
        // The 12-byte prefix and the 4 address bytes behind it fill the 16 bytes, so later code
        // handles both IP families in one format.
        memcpy(addr, sssl_ipv4_prefix, 12);
        r = peer ? SiGetPeerName(sock, addr + 12, 4, port) : SiGetSockName(sock, addr + 12, 4, port);
    }
    // The socket layer hands the port out in network byte order.
    if (r == 0) *port = ntohs(*port);
    return r;
}

}  // namespace

extern "C" int ZorSSLSetSiSock(SSSL_HDL s, SI_SOCK* si_sock) {
    static const char fn[] = "ZorSSLSetSiSock";
    entry("%s(sssl_hdl=%p, &si_sock=%p)\n", fn, static_cast<void*>(s), static_cast<void*>(si_sock));
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    if (si_sock == nullptr || si_sock->descriptor == -1) return fin(s, fn, SSSLERR_BAD_SI_SOCK);
    if (s->state > 1) return fin(s, fn, SSSLERR_SESSION_ALREADY_STARTED);
    s->clientPort = s->serverPort = 0;
    free(s->localSocketPath);
    s->localSocketPath = nullptr;
    // The session works on its own copy, so the caller's structure need not outlive this call. The
    // descriptor in it is still the same socket.
    memcpy(s->siSocket, si_sock, sizeof(SI_SOCK));
    SI_SOCK* own = reinterpret_cast<SI_SOCK*>(s->siSocket);
    if (own->family != SI_AF_UNIX && own->family != SI_AF_INET && own->family != SI_AF_INET6)
        return fin(s, fn, SSSLERR_BAD_SI_SOCK);
    unsigned char local[16], peer[16];
    uint16_t lp = 0, pp = 0;
    char path[112] = "";
    // The local side is asked first for each family, since for a Unix socket it is all that is
    // needed and the peer lookup is left out.
    int r = sockSide(own, false, local, &lp, path, sizeof path);
    if (r != 0) {
        ssslTrc(2, "%s(): SiGetSockName() failed with %s\n", fn, SiErrName(static_cast<unsigned>(r)));
        return fin(s, fn, SSSLERR_BAD_SI_SOCK);
    }
    if (own->family == SI_AF_UNIX) {
        // An unnamed local socket gets a placeholder, so that localSocketPath being set still
        // shows that this is a local connection.
        s->localSocketPath = ZorISSLStrDup(path[0] ? path : "(unnamed)", 0);
        if (s->localSocketPath == nullptr) return fin(s, fn, SSSLERR_OUT_OF_MEMORY);
    } else {
        r = sockSide(own, true, peer, &pp, nullptr, 0);
        if (r != 0) {
            ssslTrc(2, "%s(): SiGetPeerName() failed with %s\n", fn, SiErrName(static_cast<unsigned>(r)));
            return fin(s, fn, SSSLERR_BAD_SI_SOCK);
        }
        bool server = s->role == SSSL_ROLE_SERVER;
        memcpy(server ? s->serverAddr : s->clientAddr, local, 16);
        memcpy(server ? s->clientAddr : s->serverAddr, peer, 16);
        (server ? s->serverPort : s->clientPort) = lp;
        (server ? s->clientPort : s->serverPort) = pp;
    }
    // sockPtr points into the session itself. Together with niHandle -1 it marks a socket binding,
    // and sessionDone uses that pair to choose what it traces.
    s->sockPtr = s->siSocket;
    s->niHandle = -1;
    ZorISSLTraceConn(2, s);
    return fin(s, fn, 0);
}

extern "C" int ZorSSLSetTargetHostname(SSSL_HDL s, const char* hostname) {
    static const char fn[] = "ZorSSLSetTargetHostname";
    entry("%s(sssl_hdl=%p, hostname=\"%.256s\")\n", fn, static_cast<void*>(s), orEmpty(hostname));
    // A name made of dots alone is refused like an empty one: for "..." strspn gives 3 and the
    // character there is the ending zero.
    if (hostname == nullptr || hostname[strspn(hostname, ".")] == '\0') return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    if (s->state > 1) return fin(s, fn, SSSLERR_SESSION_ALREADY_STARTED);
    if (s->role == SSSL_ROLE_SERVER) return fin(s, fn, SSSLERR_CLIENT_ONLY);
    // The copy is made before the old name is freed. If memory runs out the old name stays, and a
    // caller may even pass the name the session already holds.
    char* copy = ZorISSLStrDup(hostname, 0);
    if (copy == nullptr) return fin(s, fn, SSSLERR_OUT_OF_MEMORY);
    free(s->targetHost);
    s->targetHost = copy;
    s->targetHostLen = strlen(copy);
    return fin(s, fn, 0);
}

extern "C" int ZorSSLTargetMatchParam(SSSL_HDL s, const char* matchparam) {
    static const char fn[] = "ZorSSLTargetMatchParam";
    if (matchparam == nullptr || *matchparam == '\0') return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    if (s->state > 1) return fin(s, fn, SSSLERR_SESSION_ALREADY_STARTED);
    if (s->role == SSSL_ROLE_SERVER) return fin(s, fn, SSSLERR_CLIENT_ONLY);
    // "NONE", in either case, is the one value accepted, and anything else is an error instead of
    // being ignored. The resulting flag is read by ZorISSLGetPeerInfo after the handshake.
    if (strcasecmp(matchparam, "NONE") != 0) return fin(s, fn, SSSLERR_BAD_MATCH_TYPE);
    s->noHostCheck = 1;
    return fin(s, fn, 0);
}

extern "C" int ZorSSLSessionLastError(SSSL_HDL s, int* rc, const char** rc_name, const char** rc_desc,
                                      const char** rc_detail, size_t* detail_len) {
    static const char fn[] = "ZorSSLSessionLastError";
    entry("%s(sssl_hdl=%p)\n", fn, static_cast<void*>(s));
    // The outputs get printable placeholders before the checks, so a caller may print name and
    // description even when the call itself fails.
    if (rc) *rc = 0;
    if (rc_name) *rc_name = "<?>";
    if (rc_desc) *rc_desc = "<?>";
    if (rc_detail) *rc_detail = "";
    if (detail_len) *detail_len = 0;
    int r = commonChecks(s);
    // The exit trace of this call must not replace the session's last result.
    if (r != 0) return fin(nullptr, fn, r);
    const char* text = nullptr;
    const char* name = ZorISSLErrorNameText(s->lastResult, &text);
    if (rc) *rc = s->lastResult;
    if (rc_name) *rc_name = name;
    if (rc_desc) *rc_desc = text ? text : "";
    // The detail text is the session's own and is freed in sessionDone, so the caller must copy it
    // to keep it longer.
    if (rc_detail) *rc_detail = s->errText ? s->errText : "";
    if (detail_len) *detail_len = s->errText ? s->errTextLen : 0;
    return fin(nullptr, fn, 0);
}

// ---- credentials ----

extern "C" int ZorSSLGetDefaultCredName(SSSL_ROLE_T role, const char** acred, const char** ocred,
                                        const char** fbcred, const char** psedir) {
    static const char fn[] = "ZorSSLGetDefaultCredName";
    entry("%s(role=%d)\n", fn, role);
    if (acred) *acred = nullptr;
    if (ocred) *ocred = nullptr;
    if (fbcred) *fbcred = nullptr;
    if (psedir) *psedir = nullptr;
    if (!sssl_is_initialized || fp_SSLwrap == nullptr) return fin(nullptr, fn, SSSLERR_INIT_FIRST);
    // Role 0 asks for the PSE directory alone: psedir is then mandatory and the three credential
    // outputs must be null.
    if (role == 0) {
        if (acred || ocred || fbcred || psedir == nullptr) return fin(nullptr, fn, SSSLERR_FUNC_ARGS);
        return fin(nullptr, fn, fp_SSLwrap->GetDefaultCredName(0, nullptr, nullptr, nullptr, psedir));
    }
    if (role < 1 || role > 3) {
        ssslTrcErr(1, true, "%.64s(role=%d) -- invalid role specified!\n", fn, role);
        return fin(nullptr, fn, SSSLERR_BAD_ROLE);
    }
    return fin(nullptr, fn, fp_SSLwrap->GetDefaultCredName(role, acred, ocred, fbcred, psedir));
}

extern "C" int ZorSSLCreateCredHdl(const char* cred_name, SSSL_ROLE_T role, int csize, int cltime,
                                   const char* csuites, CRED_HDL* cred_hdl) {
    static const char fn[] = "ZorSSLCreateCredHdl";
    entry("%s(cred_name=\"%.256s\", role=%d, csize=%d, cltime=%d, csuites=\"%.128s\")\n", fn, orEmpty(cred_name),
          role, csize, cltime, orEmpty(csuites));
    // The output is cleared before the arguments are checked, so after any refusal the caller
    // holds null and not an old handle.
    if (cred_hdl) *cred_hdl = nullptr;
    if (cred_name == nullptr || *cred_name == '\0' || cred_hdl == nullptr) return fin(nullptr, fn, SSSLERR_FUNC_ARGS);
    if (!sssl_is_initialized || fp_SSLwrap == nullptr) return fin(nullptr, fn, SSSLERR_INIT_FIRST);
    if (role < 1 || role > 3) return fin(nullptr, fn, SSSLERR_BAD_ROLE);
    return fin(nullptr, fn, fp_SSLwrap->CreateCredHdl(cred_name, role, csuites, csize, cltime, cred_hdl));
}

namespace {

// Ties the outcome of choosing a credential to the state. A failure moves a new session to
// SSSL_STATE_NO_CRED, where startChecks refuses it, and a later success brings it back. Other
// states are left alone.
int credRule(SSSL_SESSION* s, int rc) {
    if (rc == 0 && s->state == SSSL_STATE_NO_CRED) s->state = SSSL_STATE_CREATED;
    if (rc != 0 && s->state == SSSL_STATE_CREATED) s->state = SSSL_STATE_NO_CRED;
    return rc;
}

}  // namespace

extern "C" int ZorSSLSetSessionCredential(SSSL_HDL s, const char* cred_name) {
    static const char fn[] = "ZorSSLSetSessionCredential";
    entry("%s(sssl_hdl=%p, cred_name=\"%.256s\")\n", fn, static_cast<void*>(s), orEmpty(cred_name));
    if (cred_name == nullptr || *cred_name == '\0') return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    if (s->state > 1) return fin(s, fn, SSSLERR_SESSION_ALREADY_STARTED);
    // The adapter receives the address of the session's auth type as well, so setting a credential
    // by name can change it, unlike setting one by handle.
    return fin(s, fn, credRule(s, fp_SSLwrap->SetSessionCred(s, cred_name, &s->authType)));
}

extern "C" int ZorSSLSetSessionCredHdl(SSSL_HDL s, CRED_HDL cred_hdl) {
    static const char fn[] = "ZorSSLSetSessionCredHdl";
    entry("%s(sssl_hdl=%p, cred_hdl=%p)\n", fn, static_cast<void*>(s), static_cast<void*>(cred_hdl));
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    if (badCred(cred_hdl)) return fin(s, fn, SSSLERR_BAD_CRED_HDL);
    if (s->state > 1) return fin(s, fn, SSSLERR_SESSION_ALREADY_STARTED);
    return fin(s, fn, credRule(s, fp_SSLwrap->SetSessionCredHdl(s, cred_hdl)));
}

extern "C" int ZorSSLGetSessionCred(SSSL_HDL s, CRED_HDL* cred_hdl) {
    static const char fn[] = "ZorSSLGetSessionCred";
    entry("%s(sssl_hdl=%p)\n", fn, static_cast<void*>(s));
    if (cred_hdl) *cred_hdl = nullptr;
    if (cred_hdl == nullptr) return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    // A state below 3 is answered as not started, and a session past that point may still have no
    // credential, which has its own error.
    if (s->state < 3) return fin(s, fn, SSSLERR_SESSION_NOT_STARTED);
    if (s->sessionCred == nullptr) return fin(s, fn, SSSLERR_CRED_NOT_FOUND);
    *cred_hdl = static_cast<CRED_HDL>(s->sessionCred);
    return fin(s, fn, 0);
}

extern "C" int ZorSSLModifyCacheByCredHdl(CRED_HDL cred_hdl, int flush, int csize, int cltime) {
    static const char fn[] = "ZorSSLModifyCacheByCredHdl";
    entry("%s(cred_hdl=%p, flush=%d, csize=%d, cltime=%d)\n", fn, static_cast<void*>(cred_hdl), flush, csize,
          cltime);
    if (!sssl_is_initialized || fp_SSLwrap == nullptr) return fin(nullptr, fn, SSSLERR_INIT_FIRST);
    if (badCred(cred_hdl)) return fin(nullptr, fn, SSSLERR_BAD_CRED_HDL);
    // There is no session in this call, so fin gets null and no session's last result is touched.
    return fin(nullptr, fn, fp_SSLwrap->ModifyCacheByCredHdl(cred_hdl, flush, csize, cltime));
}

extern "C" int ZorSSLReloadCredHdl(CRED_HDL cred_hdl, int when, int csize, int cltime, const char* csuites,
                                   int* reloaded) {
    static const char fn[] = "ZorSSLReloadCredHdl";
    entry("%s(cred_hdl=%p, when=%d, csize=%d, cltime=%d)\n", fn, static_cast<void*>(cred_hdl), when, csize, cltime);
    if (reloaded) *reloaded = 0;
    if (!sssl_is_initialized || fp_SSLwrap == nullptr) return fin(nullptr, fn, SSSLERR_INIT_FIRST);
    if (badCred(cred_hdl)) return fin(nullptr, fn, SSSLERR_BAD_CRED_HDL);
    if (when > 1 || when < 0) return fin(nullptr, fn, SSSLERR_FUNC_ARGS);
    // The adapter reports through a char while the caller's output is an int, so the value passes
    // through a local variable. It is copied whether or not the reload succeeded.
    char r = 0;
    int rc = fp_SSLwrap->ReloadCredHdl(cred_hdl, when, csuites, csize, cltime, &r);
    if (reloaded) *reloaded = r;
    return fin(nullptr, fn, rc);
}

extern "C" int ZorSSLReloadCredential(const char* cred_name, int when, int* count) {
    static const char fn[] = "ZorSSLReloadCredential";
    entry("%s(cred_name=\"%.256s\", when=%d)\n", fn, orEmpty(cred_name), when);
    if (count) *count = 0;
    if (cred_name == nullptr || *cred_name == '\0' || when > 1 || when < 0)
        return fin(nullptr, fn, SSSLERR_FUNC_ARGS);
    if (!sssl_is_initialized || fp_SSLwrap == nullptr) return fin(nullptr, fn, SSSLERR_INIT_FIRST);
    int n = 0;
    int rc = fp_SSLwrap->ReloadCred(cred_name, when, &n);
    // The count is handed over even with an error, so a caller can see how many reloads the
    // adapter reported before it failed.
    if (count) *count = n;
    return fin(nullptr, fn, rc);
}

extern "C" int ZorSSLSetSessionCredBundle(SSSL_HDL s, CRED_BUNDLE* cred_bundle) {
    static const char fn[] = "ZorSSLSetSessionCredBundle";
    entry("%s(sssl_hdl=%p, cred_bundle=%p)\n", fn, static_cast<void*>(s), static_cast<void*>(cred_bundle));
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    if (cred_bundle == nullptr || misaligned(cred_bundle)) return fin(s, fn, SSSLERR_BAD_CRED_BUNDLE);
    if (s->state > 1) return fin(s, fn, SSSLERR_SESSION_ALREADY_STARTED);
    if (s->role != SSSL_ROLE_SERVER) return fin(s, fn, SSSLERR_SERVER_ONLY);
    // The helper works on a typed pointer and may change it, so the result is written back into
    // the session even if rc is not 0.
    CRED_BUNDLE* field = static_cast<CRED_BUNDLE*>(s->credBundle);
    rc = ZorISSLSetSessionCredBundle(cred_bundle, &field);
    s->credBundle = field;
    if (rc == 0) {
        // A bundle replaces a single credential, so a session that had been marked as lacking one
        // can be started again.
        s->state = SSSL_STATE_CREATED;
        rc = fp_SSLwrap->SetSessionCredHdl(s, nullptr);
    }
    // A session with a bundle uses blocking type 1; ZorSSLSetSessionParam likewise refuses to
    // switch it back to the old blocking mode.
    s->blockType = SSSL_BLOCKTYPE_TIMEOUT;
    return fin(s, fn, rc);
}

extern "C" int ZorSSLAddCredHdlToCredBundle(CRED_HDL cred_hdl, const char* server_name, CRED_BUNDLE** cred_bundle,
                                            int* match, long* cred_lifetime) {
    static const char fn[] = "ZorSSLAddCredHdlToCredBundle";
    entry("%s(cred_hdl=%p, server_name=\"%.256s\")\n", fn, static_cast<void*>(cred_hdl), orEmpty(server_name));
    if (match) *match = -1;
    if (cred_lifetime) *cred_lifetime = -1;
    if (cred_bundle == nullptr) return fin(nullptr, fn, SSSLERR_FUNC_ARGS);
    if (!sssl_is_initialized || fp_SSLwrap == nullptr) return fin(nullptr, fn, SSSLERR_INIT_FIRST);
    // Null is allowed for the handle and also for the bundle pointer behind cred_bundle; both are
    // passed on, and only pointers that are set get checked.
    if (cred_hdl != nullptr && misaligned(cred_hdl)) return fin(nullptr, fn, SSSLERR_BAD_CRED_HDL);
    if (*cred_bundle != nullptr && misaligned(*cred_bundle)) return fin(nullptr, fn, SSSLERR_BAD_CRED_BUNDLE);
    // The role is read only from a live entry of the credential table.
    if (cred_hdl != nullptr && !ZorISSLValidCredHdl(cred_hdl)) return fin(nullptr, fn, SSSLERR_BAD_CRED_HDL);
    if (cred_hdl != nullptr && cred_hdl->role != SSSL_ROLE_SERVER) return fin(nullptr, fn, SSSLERR_SERVER_ONLY);
    return fin(nullptr, fn, ZorISSLAddCredHdlToCredBundle(cred_hdl, server_name, cred_bundle, match, cred_lifetime));
}

extern "C" int ZorSSLReleaseCredBundle(CRED_BUNDLE** cred_bundle) {
    static const char fn[] = "ZorSSLReleaseCredBundle";
    entry("%s(&cred_bundle=%p)\n", fn, static_cast<void*>(cred_bundle));
    if (cred_bundle == nullptr) return fin(nullptr, fn, SSSLERR_FUNC_ARGS);
    // The caller must hold a bundle: a null one is an error here, whereas sessionDone merely skips
    // a missing one.
    if (*cred_bundle == nullptr || misaligned(*cred_bundle)) return fin(nullptr, fn, SSSLERR_BAD_CRED_BUNDLE);
    return fin(nullptr, fn, ZorISSLReleaseCredBundle(cred_bundle, 1));
}

// ---- parameters ----

extern "C" int ZorSSLGetSessionParam(SSSL_HDL s, int sparam, int* iarg, void* parg) {
    static const char fn[] = "ZorSSLGetSessionParam";
    entry("%s(sssl_hdl=%p, sparam=%d (%s))\n", fn, static_cast<void*>(s), sparam, ZorISSLSessionParamName(sparam));
    if (iarg == nullptr) return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    return fin(s, fn, fp_SSLwrap->GetSessionParam(s, sparam, iarg, static_cast<char*>(parg)));
}

extern "C" int ZorSSLSetSessionParam(SSSL_HDL s, int sparam, int iarg, const void* parg) {
    static const char fn[] = "ZorSSLSetSessionParam";
    entry("%s(sssl_hdl=%p, sparam=%d (%s), iarg=%d)\n", fn, static_cast<void*>(s), sparam,
          ZorISSLSessionParamName(sparam), iarg);
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    // The blocking type is kept in the session and handled below; every other parameter goes to
    // the adapter, which also judges its value.
    if (sparam != SSSL_SPARAM_BLOCKING_TYPE)
        return fin(s, fn, fp_SSLwrap->SetSessionParam(s, sparam, iarg, static_cast<const char*>(parg)));
    if (s->state > 1) return fin(s, fn, SSSLERR_SESSION_ALREADY_STARTED);
    if (iarg == SSSL_BLOCKTYPE_TIMEOUT) {
        s->blockType = SSSL_BLOCKTYPE_TIMEOUT;
    } else if (iarg == SSSL_BLOCKTYPE_BLOCKING) {
        // Both orders are covered: a bundle set first blocks this switch, and a bundle set
        // afterwards changes the type to the one with time-outs.
        if (s->credBundle != nullptr) {
            ssslTrcErr(1, true, "  Session is using CredBundle -- OLD Blocking mode impossible!\n");
            return fin(s, fn, SSSLERR_BLOCKMODE_MISMATCH);
        }
        s->blockType = SSSL_BLOCKTYPE_BLOCKING;
    } else {
        // Non-blocking mode cannot be chosen here; ZorSSLSessionStartNB sets it when the handshake
        // begins.
        return fin(s, fn, SSSLERR_BLOCKMODE_MISMATCH);
    }
    return fin(s, fn, 0);
}

extern "C" int ZorSSLSetCredParam(CRED_HDL cred_hdl, int cparam, int iarg, const void* parg) {
    static const char fn[] = "ZorSSLSetCredParam";
    entry("%s(cred_hdl=%p, cparam=%d (%s), iarg=%d)\n", fn, static_cast<void*>(cred_hdl), cparam,
          ZorISSLCredParamName(cparam), iarg);
    if (!sssl_is_initialized || fp_SSLwrap == nullptr) return fin(nullptr, fn, SSSLERR_INIT_FIRST);
    if (badCred(cred_hdl)) return fin(nullptr, fn, SSSLERR_BAD_CRED_HDL);
    return fin(nullptr, fn, fp_SSLwrap->SetCredParam(cred_hdl, cparam, iarg, static_cast<const char*>(parg)));
}

// The time-out that a blocking handshake with time-outs (blocking type 1)
// may wait for progress; -1 waits without limit.
extern "C" int ZorISSLSetHandshakeTimeout(SSSL_HDL s, int timeout) {
    // Makes its own check instead of commonChecks, so a bad handle is reported as a wrong
    // argument. The value takes effect only if it is set before ZorSSLSessionStart, which reads it
    // once.
    if (!validHdl(s) || timeout < -1) return SSSLERR_FUNC_ARGS;
    SessionExtra* e = extraOf(s);
    if (e == nullptr) return SSSLERR_OUT_OF_MEMORY;
    e->handshakeTimeout = timeout;
    return 0;
}

// ---- handshake ----

namespace {

int startChecks(SSSL_SESSION* s) {
    // The order decides which error the caller sees first. The missing credential is tested before
    // the general state test, which would otherwise report it as a session already started.
    if (s->niHandle == -1 && s->sockPtr == nullptr) return SSSLERR_NEED_NI_HDL;
    if (s->state == SSSL_STATE_NO_CRED) return SSSLERR_MISSING_SESSION_CRED;
    if (s->state != SSSL_STATE_CREATED) return SSSLERR_SESSION_ALREADY_STARTED;
    // Client roles need a target host even if name matching was switched off, because this test
    // does not look at noHostCheck.
    if (clientRole(s->role) && (s->targetHost == nullptr || s->targetHost[0] == '\0'))
        return SSSLERR_MISSING_TARGET_HOSTNAME;
    return 0;
}

}  // namespace

extern "C" int ZorSSLSessionStart(SSSL_HDL s) {
    static const char fn[] = "ZorSSLSessionStart";
    entry("%s(sssl_hdl=%p)\n", fn, static_cast<void*>(s));
    int rc = commonChecks(s);
    if (rc == 0) rc = startChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    // The state changes before the handshake begins, so a session whose handshake fails cannot be
    // started a second time and a new one is needed.
    s->state = SSSL_STATE_STARTED;
    if (s->blockType != SSSL_BLOCKTYPE_TIMEOUT && s->blockType != SSSL_BLOCKTYPE_BLOCKING)
        s->blockType = static_cast<char>(sssl_default_blockmode);
    s->timeout = -1;
    // The map is searched directly, so a session without a stored time-out keeps -1 and gets no
    // entry just for being asked.
    if (s->blockType == SSSL_BLOCKTYPE_TIMEOUT && g_extra != nullptr) {
        auto it = g_extra->find(s);
        if (it != g_extra->end()) s->timeout = it->second->handshakeTimeout;
    }
    s->callFlags = 0;
    rc = s->blockType == SSSL_BLOCKTYPE_BLOCKING ? fp_SSLwrap->SessionStart(s) : timedHandshake(s);
    // Runs after failed handshakes as well, because it is what moves the session on to its final
    // state.
    rc = ZorISSLGetPeerInfo(fn, s, rc);
    return fin(s, fn, rc);
}

extern "C" int ZorSSLSessionStartNB(SSSL_HDL s, unsigned flags, int timeout, int* io_state) {
    static const char fn[] = "ZorSSLSessionStartNB";
    entry("%s(sssl_hdl=%p, flags=0x%x, timeout=%d)\n", fn, static_cast<void*>(s), flags, timeout);
    if (io_state) *io_state = 0;
    if (io_state == nullptr) return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc == 0) rc = startChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    s->state = SSSL_STATE_STARTED;
    // Fixes the mode for the rest of the session: from now on blockingIo refuses it and
    // nonBlockingIo accepts it.
    s->blockType = SSSL_BLOCKTYPE_NONBLOCKING;
    s->timeout = timeout;
    s->callFlags = static_cast<int>(flags);
    s->ioState = 0;
    rc = fp_SSLwrap->SessionStartNB(s);
    *io_state = s->ioState;
    // The peer check waits while the handshake bit is set. In that case ZorSSLReadNB or
    // ZorSSLWriteNB carries the handshake on and runs the check when it is finished.
    if (s->state == SSSL_STATE_STARTED) {
        if (rc == 0 || rc == SSSLERR_EWOULDBLOCK) {
            if (!(s->ioState & SSSL_IO_HANDSHAKE)) rc = ZorISSLGetPeerInfo(fn, s, rc);
        } else {
            rc = ZorISSLGetPeerInfo(fn, s, rc);
        }
    }
    ZorSSLISessionStartFin(s, fn, rc, 0, nullptr);
    ssslTrc(3, "    fl=%08x, timeout=%d%.32s%.16s\n", flags, timeout, ", io=", ZorISSLIoStateName(*io_state));
    return rc;
}

// ---- data transfer ----

namespace {

int dataState(SSSL_SESSION* s) {
    switch (s->state) {
        case SSSL_STATE_CREATED:
        case SSSL_STATE_STARTED:
            return SSSLERR_SESSION_NOT_STARTED;
        case SSSL_STATE_NO_CRED:
            return SSSLERR_MISSING_SESSION_CRED;
        case SSSL_STATE_NO_PEER_CERT:
            return SSSLERR_NO_CLIENT_CERT;
        case SSSL_STATE_DONE:
            return 0;
        // Covers the failed state along with any value not listed, so data moves in
        // SSSL_STATE_DONE and in no other state.
        default:
            return SSSLERR_NO_CONTEXT_YET;
    }
}

int blockingIo(const char* fn, SSSL_SESSION* s, bool write, void* buf, int len, int timeout, int* out) {
    if (out) *out = 0;
    // Unlike the non-blocking calls, a length of 0 is refused here. A time-out of -1 means no
    // limit, and smaller values are errors.
    if (buf == nullptr || len <= 0 || timeout < -1 || out == nullptr) return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc == 0) rc = dataState(s);
    if (rc == 0 && s->blockType == SSSL_BLOCKTYPE_NONBLOCKING) rc = SSSLERR_BLOCKMODE_MISMATCH;
    if (rc != 0) return fin(s, fn, rc);
    s->callFlags = 0;
    // The old blocking mode does not use the caller's time-out: the session gets -1 there, and the
    // given value applies to blocking type 1 alone.
    s->timeout = s->blockType == SSSL_BLOCKTYPE_TIMEOUT ? timeout : -1;
    int n = 0;
    if (s->blockType == SSSL_BLOCKTYPE_BLOCKING)
        rc = write ? fp_SSLwrap->Write(s, buf, len, s->timeout, &n) : fp_SSLwrap->Read(s, buf, len, s->timeout, &n);
    else
        rc = write ? timedWrite(s, buf, len, &n) : timedRead(s, buf, len, &n);
    // The count is passed on only with success. After an error, a time-out included, the caller
    // reads the 0 stored at the start, even if part of the data had been accepted.
    if (rc == 0) *out = n;
    ZorSSLISessionStartFin(s, fn, rc, 0, nullptr);
    if (write)
        ssslTrc(2, "    buf= %p, written= %lu of %lu%.16s\n", buf, static_cast<unsigned long>(rc == 0 ? n : 0),
                static_cast<unsigned long>(len), rc == 0 && n == len ? " (all)" : "");
    else
        ssslTrc(2, "    buf= %p, max=%lu, received=%lu%.16s\n", buf, static_cast<unsigned long>(len),
                static_cast<unsigned long>(rc == 0 ? n : 0), rc == 0 && n == len ? " (max)" : "");
    return rc;
}

}  // namespace

extern "C" int ZorSSLWrite(SSSL_HDL s, const void* buf, int len, int timeout, int* writelen) {
    entry("%s(sssl_hdl=%p, buf=%p, len=%d, timeout=%d)\n", "ZorSSLWrite", static_cast<void*>(s), buf, len, timeout);
    // The const is cast away just to share one function with the read; timedWrite takes the buffer
    // as const again.
    return blockingIo("ZorSSLWrite", s, true, const_cast<void*>(buf), len, timeout, writelen);
}

extern "C" int ZorSSLRead(SSSL_HDL s, void* buf, int buf_max, int timeout, int* readlen) {
    entry("%s(sssl_hdl=%p, buf=%p, buf_max=%d, timeout=%d)\n", "ZorSSLRead", static_cast<void*>(s), buf, buf_max,
          timeout);
    return blockingIo("ZorSSLRead", s, false, buf, buf_max, timeout, readlen);
}

namespace {

int nonBlockingIo(const char* fn, SSSL_SESSION* s, bool write, void* buf, int len, unsigned flags, int timeout,
                  char* more, int* io, int* out) {
    if (out) *out = 0;
    if (io) *io = 0;
    if (more) *more = 0;
    // A null buffer is fine when there is no length, which lets a caller drive the handshake
    // without offering data. Reads also need the more output, while writes have none.
    bool argsOk = (buf != nullptr || len <= 0) && timeout >= -1 && io != nullptr && out != nullptr;
    if (!write) argsOk = argsOk && len >= 0 && more != nullptr;
    if (!argsOk) return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc == 0 && s->blockType != SSSL_BLOCKTYPE_NONBLOCKING) rc = SSSLERR_BLOCKMODE_MISMATCH;
    if (rc != 0) return fin(s, fn, rc);
    s->timeout = timeout;
    s->callFlags = static_cast<int>(flags);
    s->ioState = 0;
    // Counts application bytes of this call. It is reported for would-block as well as for
    // success, so a caller must look at it in both cases before repeating the call.
    int n = 0;
    if (s->state == SSSL_STATE_CREATED || s->state == SSSL_STATE_NO_CRED) {
        rc = SSSLERR_SESSION_NOT_STARTED;
    } else if (s->state == SSSL_STATE_NO_PEER_CERT) {
        rc = SSSLERR_NO_CLIENT_CERT;
    } else if (s->state == SSSL_STATE_STARTED) {
        // An unfinished handshake is moved on with an empty transfer, in the direction of the
        // call. Its count is cleared, so that no handshake bytes are reported as data.
        rc = write ? fp_SSLwrap->WriteNB(s, nullptr, 0, &n) : fp_SSLwrap->ReadNB(s, nullptr, 0, &n);
        n = 0;
        bool finished = rc == 0 && !(s->ioState & SSSL_IO_HANDSHAKE);
        // The peer check runs once, at completion or on a real error. Would-block leaves the state
        // as it is, and the next call continues from there.
        if (s->state == SSSL_STATE_STARTED && (finished || (rc != 0 && rc != SSSLERR_EWOULDBLOCK)))
            rc = ZorISSLGetPeerInfo(fn, s, rc);
        // The step may succeed without completing the handshake. Would-block then tells the caller
        // to come back, instead of a success without data.
        if (rc == 0 && s->state != SSSL_STATE_DONE) rc = SSSLERR_EWOULDBLOCK;
    } else if (s->state != SSSL_STATE_DONE) {
        rc = SSSLERR_NO_CONTEXT_YET;
    }
    // A handshake completed just above goes straight on to the data within the same call. The I/O
    // state is cleared again, so the caller sees what the data transfer needs.
    if (rc == 0 && s->state == SSSL_STATE_DONE) {
        s->ioState = 0;
        rc = write ? fp_SSLwrap->WriteNB(s, buf, len, &n) : fp_SSLwrap->ReadNB(s, buf, len, &n);
        if (more) *more = s->moreData ? 1 : 0;
    }
    *io = s->ioState;
    *out = rc == 0 || rc == SSSLERR_EWOULDBLOCK ? n : 0;
    ZorSSLISessionStartFin(s, fn, rc, 0, nullptr);
    if (write)
        ssslTrc(2, "    buf= %p, written= %d of %d%.16s io=%.16s\n", buf, *out, len, *out == len ? " (all)" : "",
                ZorISSLIoStateName(*io));
    else
        ssslTrc(2, "    fl=0x%02x, max=%d, got=%d%.16s, more=%c, io=%.16s\n", flags, len, *out,
                *out == len && len > 0 ? " (max)" : "", more && *more ? 'Y' : 'N', ZorISSLIoStateName(*io));
    return rc;
}

}  // namespace

extern "C" int ZorSSLReadNB(SSSL_HDL s, void* buf, int buf_max, unsigned flags, int timeout, char* more_data,
                            int* io_state, int* readlen) {
    entry("%s(sssl_hdl=%p, buf=%p, buf_max=%d, flags=0x%x, timeout=%d)\n", "ZorSSLReadNB", static_cast<void*>(s), buf,
          buf_max, flags, timeout);
    return nonBlockingIo("ZorSSLReadNB", s, false, buf, buf_max, flags, timeout, more_data, io_state, readlen);
}

extern "C" int ZorSSLWriteNB(SSSL_HDL s, const void* buf, int len, unsigned flags, int timeout, int* io_state,
                             int* written) {
    entry("%s(sssl_hdl=%p, buf=%p, len=%d, flags=0x%x, timeout=%d)\n", "ZorSSLWriteNB", static_cast<void*>(s), buf,
          len, flags, timeout);
    return nonBlockingIo("ZorSSLWriteNB", s, true, const_cast<void*>(buf), len, flags, timeout, nullptr, io_state,
                         written);
}

extern "C" int ZorSSLReadPending(SSSL_HDL s, int* pendlen) {
    static const char fn[] = "ZorSSLReadPending";
    entry("%s(sssl_hdl=%p)\n", fn, static_cast<void*>(s));
    if (pendlen) *pendlen = 0;
    if (pendlen == nullptr) return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    if (s->state == SSSL_STATE_CREATED) return fin(s, fn, SSSLERR_SESSION_NOT_STARTED);
    if (s->state == SSSL_STATE_STARTED) return fin(s, fn, SSSLERR_NO_CONTEXT_YET);
    // A session that failed or lacks the peer certificate has nothing to read, and this is
    // answered with 0 bytes and no error.
    if (s->state != SSSL_STATE_DONE) return fin(s, fn, 0);
    int n = s->pendingBytes;
    // Without adapter data the session's own count is used; otherwise the adapter's answer
    // replaces it.
    if (s->adapter != nullptr) {
        rc = fp_SSLwrap->ReadPending(static_cast<SecuSSL_Conn*>(s->adapter), &n);
        if (rc != 0) return fin(s, fn, rc);
    }
    *pendlen = n;
    return fin(s, fn, 0);
}

extern "C" int ZorSSLReadPendingNB(SSSL_HDL s, int* plen, char* more, int* ios) {
    static const char fn[] = "ZorSSLReadPendingNB";
    entry("%s(sssl_hdl=%p)\n", fn, static_cast<void*>(s));
    if (plen) *plen = 0;
    if (more) *more = 0;
    if (ios) *ios = 0;
    if (plen == nullptr) return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc != 0) return fin(s, fn, rc);
    if (s->state == SSSL_STATE_CREATED || s->state == SSSL_STATE_NO_CRED)
        return fin(s, fn, SSSLERR_SESSION_NOT_STARTED);
    if (s->state == SSSL_STATE_STARTED) return fin(s, fn, SSSLERR_NO_CONTEXT_YET);
    // In the remaining states the outputs keep their zeros and the call succeeds, as in
    // ZorSSLReadPending.
    if (s->state == SSSL_STATE_DONE) {
        int n = s->pendingBytes;
        if (s->adapter != nullptr) {
            rc = fp_SSLwrap->ReadPending(static_cast<SecuSSL_Conn*>(s->adapter), &n);
            if (rc != 0) return fin(s, fn, rc);
        }
        *plen = n;
        if (more) *more = s->moreData ? 1 : 0;
        if (ios) *ios = s->ioState;
    }
    return fin(s, fn, 0);
}

// ---- peer queries ----

namespace {

int peerState(SSSL_SESSION* s) {
    switch (s->state) {
        case SSSL_STATE_CREATED:
        case SSSL_STATE_NO_CRED:
            return SSSLERR_SESSION_NOT_STARTED;
        case SSSL_STATE_DONE:
            return 0;
        case SSSL_STATE_NO_PEER_CERT:
            // The one state stands for a missing certificate on either side, so the role decides
            // whether the client's or the server's is named.
            return s->role == SSSL_ROLE_SERVER ? SSSLERR_NO_CLIENT_CERT : SSSLERR_NO_SERVER_CERT;
        default:
            return SSSLERR_NO_CONTEXT_YET;
    }
}

}  // namespace

extern "C" int ZorSSLGetPeerInfo(SSSL_HDL s, const unsigned char** cert, size_t* cert_len, const char** subject_dn,
                                 const char** issuer_dn, const char** csuite_name) {
    static const char fn[] = "ZorSSLGetPeerInfo";
    entry("%s(sssl_hdl=%p)\n", fn, static_cast<void*>(s));
    if (cert) *cert = nullptr;
    if (cert_len) *cert_len = 0;
    if (subject_dn) *subject_dn = nullptr;
    if (issuer_dn) *issuer_dn = nullptr;
    if (csuite_name) *csuite_name = nullptr;
    // Certificate and length must be asked for together or not at all, since the bytes are of no
    // use without their length.
    if ((cert == nullptr) != (cert_len == nullptr)) return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc == 0) rc = peerState(s);
    if (rc == 0) rc = fetchPeerInfo(s, 1);
    if (rc != 0) return fin(s, fn, rc);
    // The entry exists at this point, because fetchPeerInfo has just returned 0 and it fails if it
    // cannot get one.
    SessionExtra* e = extraOf(s);
    PeerHalf& h = e->half[clientRole(s->role) ? 1 : 0];
    // A peer without a certificate is not an error here: the call succeeds and both certificate
    // outputs stay null and 0.
    if (cert && h.haveCert) {
        *cert = h.cert.data;
        *cert_len = h.cert.length;
    }
    // These pointers lead into the cached data and are freed with the session, so callers must not
    // free them or use them after the session ends.
    if (subject_dn) *subject_dn = h.subject;
    if (issuer_dn) *issuer_dn = h.issuer;
    if (csuite_name) *csuite_name = e->csName;
    fin(s, fn, 0);
    ssslTrc(2, "    peer cert= %.300s\n", h.haveCert ? orEmpty(h.subject) : "<no cert>");
    return 0;
}

extern "C" int ZorSSLGetPeerInfo2(SSSL_HDL s, int flag, const void** cert_array, int* cert_array_size,
                                  const unsigned char** cipher_id, int* cipher_id_len, int* cipher_key_size) {
    static const char fn[] = "ZorSSLGetPeerInfo2";
    entry("%s(sssl_hdl=%p, flag=%d)\n", fn, static_cast<void*>(s), flag);
    if (cert_array) *cert_array = nullptr;
    if (cert_array_size) *cert_array_size = 0;
    if (cipher_id) *cipher_id = nullptr;
    if (cipher_id_len) *cipher_id_len = 0;
    if (cipher_key_size) *cipher_key_size = 0;
    if ((cert_array == nullptr) != (cert_array_size == nullptr) || (cipher_id == nullptr) != (cipher_id_len == nullptr))
        return fin(s, fn, SSSLERR_FUNC_ARGS);
    int rc = commonChecks(s);
    if (rc == 0) rc = peerState(s);
    if (rc == 0) rc = fetchPeerInfo(s, 1);
    if (rc == 0) rc = fetchPeerInfo2(s);
    if (rc != 0) return fin(s, fn, rc);
    SessionExtra* e = extraOf(s);
    PeerHalf& h = e->half[clientRole(s->role) ? 1 : 0];
    int count = h.chainCount;
    // With flag set, a closing root certificate is left out: a chain of 3 ending in a root is
    // reported as 2. A chain of just the root keeps its one entry.
    if (flag && h.lastIsRoot && count > 1) --count;
    if (cert_array) {
        *cert_array = count > 0 ? h.chain : nullptr;
        *cert_array_size = count;
    }
    if (cipher_id) {
        *cipher_id = e->cipherId;
        *cipher_id_len = e->cipherIdLen;
    }
    if (cipher_key_size) *cipher_key_size = e->keyBits;
    fin(s, fn, 0);
    // The default text has 15 characters and fills the buffer with its ending zero; a cipher id
    // then overwrites it.
    char id[16] = "<Not available>";
    if (e->cipherIdLen >= 2) {
        // Two id bytes 0x13 and 0x01 are printed as "1301", and a third one is added behind them
        // if the id has it.
        int k = snprintf(id, sizeof id, "%02x%02x", e->cipherId[0], e->cipherId[1]);
        if (e->cipherIdLen > 2 && k > 0) snprintf(id + k, sizeof id - static_cast<size_t>(k), "%02x", e->cipherId[2]);
    }
    ssslTrc(2, "    #certs= %d, keysize= %d, cipher= %.128s\n", count, e->keyBits, id);
    return 0;
}

extern "C" int ZorSSLGetPeerInfo3(SSSL_HDL s, const char** proto_vers, const char** csuite_name,
                                  const unsigned char** csuite_id, const char** peer_subj_name,
                                  const char** alpn_result, const char** tlsext_sni) {
    static const char fn[] = "ZorSSLGetPeerInfo3";
    entry("%s(sssl_hdl=%p)\n", fn, static_cast<void*>(s));
    if (proto_vers) *proto_vers = nullptr;
    if (csuite_name) *csuite_name = nullptr;
    if (csuite_id) *csuite_id = nullptr;
    if (peer_subj_name) *peer_subj_name = nullptr;
    if (alpn_result) *alpn_result = nullptr;
    if (tlsext_sni) *tlsext_sni = nullptr;
    int rc = commonChecks(s);
    // Handshakes not yet begun and those begun but not complete get different errors, so a caller
    // can tell whether waiting makes sense.
    if (rc == 0 && s->state < SSSL_STATE_STARTED) rc = SSSLERR_SESSION_NOT_STARTED;
    if (rc == 0 && s->state != SSSL_STATE_DONE) rc = SSSLERR_NO_CONTEXT_YET;
    if (rc == 0) rc = fetchPeerInfo(s, 1);
    if (rc != 0) return fin(s, fn, rc);
    SessionExtra* e = extraOf(s);
    PeerHalf& h = e->half[clientRole(s->role) ? 1 : 0];
    // Asked once per session. If the adapter has no value the text becomes empty, so the caller
    // gets an empty string and not null.
    if (!e->alpnRead) {
        int len = static_cast<int>(sizeof e->alpn);
        if (fp_SSLwrap->GetSessionParam(s, SSSL_SPARAM_TLSEXT_ALPN_RESULT, &len, e->alpn) != 0) e->alpn[0] = '\0';
        // The last byte is forced to zero, so the text is ended even if the adapter filled the
        // whole buffer.
        e->alpn[sizeof e->alpn - 1] = '\0';
        e->alpnRead = true;
    }
    if (!e->sniRead) {
        int len = static_cast<int>(sizeof e->sni);
        if (fp_SSLwrap->GetSessionParam(s, SSSL_SPARAM_TLSEXT_SNI_HOSTNAME, &len, e->sni) != 0) e->sni[0] = '\0';
        e->sni[sizeof e->sni - 1] = '\0';
        e->sniRead = true;
    }
    const char* pv = ZorISSLProtocolVersionName(e->protoVersion);
    // "v?.?" is the name for an unknown version; the caller gets null in that case, while the
    // trace below still shows it.
    if (proto_vers && strcmp(pv, "v?.?") != 0) *proto_vers = pv;
    if (csuite_name) *csuite_name = e->csName;
    if (csuite_id) *csuite_id = e->csIdBytes;
    if (peer_subj_name) *peer_subj_name = h.subject;
    if (alpn_result) *alpn_result = e->alpn;
    if (tlsext_sni) *tlsext_sni = e->sni;
    fin(s, fn, 0);
    if (ct_level > 1) {
        char line[384];
        int k = snprintf(line, sizeof line, "pv=%.10s:cs=%.48s:cs_id={0x%02x,0x%02x}:alpn=%.20s:sni=%.20s:", pv,
                         e->csName ? e->csName : "?", e->csIdBytes[0], e->csIdBytes[1], e->alpn, e->sni);
        // snprintf returns the length the full text would have had, so the result is compared with
        // the buffer size before it is used as an offset for the peer name.
        if (k > 0 && static_cast<size_t>(k) < sizeof line) {
            if (h.subject && h.subject[0])
                snprintf(line + k, sizeof line - static_cast<size_t>(k), "peer=<%.255s>", h.subject);
            else
                snprintf(line + k, sizeof line - static_cast<size_t>(k), "<no_peer_cert>");
        }
        ssslTrc(2, "    %s\n", line);
    }
    return 0;
}
