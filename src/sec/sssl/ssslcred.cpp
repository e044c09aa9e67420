// Credentials of the SSL layer: the credential table (client roles from the
// front, servers from the back), context entries shared by reference count,
// reload with retirement of the old context, server cache changes, and
// credential bundles choosing a credential by server name.
#include "ssslcred.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Client credentials fill this table from index 0 upwards and servers from the last index
// downwards, and a CRED_HDL is the address of a slot. The slot owns its context without being
// counted in refCount, which covers outside holders such as sessions and cached entries. A reload
// or cleanup moves a context that is still held to sssl_ctx_free_list, where its last
// ZorISSLReleaseCTX() deletes it.
SSSL_CRED* sssl_cred_list = nullptr;
int sssl_cred_list_len = 0;
int sssl_client_cache_size = 500;
int sssl_client_cache_lifetime = 3600;
int sssl_server_cache_size = 8000;
int sssl_server_cache_lifetime = 1440;
int sssl_cred_bundle_max_entries = 64;
// When set, ZorSSL_Reload() calls this hook instead of ZorISSLReloadCredHdlMode().
int (*sssl_reload_cred_hdl)(CRED_HDL, int, const char*, int, int, char*) = nullptr;

namespace {

// End marker of the list of retired contexts. Because the last retired context points here and not
// to null, a null next reliably means that a context is not retired.
SSSL_CTX_ENTRY end_of_ctx_free_list;
int client_cred_count = 0;
int server_cred_count = 0;

// Roles 1 and 3 share the front of the table and one counter, so a search for one of them must
// also compare the role.
bool clientRole(int role) { return role == 1 || role == 3; }

}  // namespace

SSSL_CTX_ENTRY* sssl_ctx_free_list = &end_of_ctx_free_list;

// Drops the old credentials and the table before allocating the new one, so handles from before
// are no longer valid. The length is cut to 3 to 2048. If the allocation fails the table stays
// null, and ZorISSLAddCredential() answers SSSLERR_INIT_FIRST.
extern "C" int ZorISSLCredInit(int length) {
    ZorISSLCredCleanup();
    free(sssl_cred_list);
    sssl_cred_list = nullptr;
    sssl_cred_list_len = 0;
    if (length < 3) length = 3;
    if (length > 2048) length = 2048;
    sssl_cred_list = static_cast<SSSL_CRED*>(calloc(static_cast<size_t>(length), sizeof(SSSL_CRED)));
    if (sssl_cred_list == nullptr) return SSSLERR_OUT_OF_MEMORY;
    sssl_cred_list_len = length;
    return 0;
}

namespace {

// The decimal number a whole value spells: an optional '+' and a run of
// digits however long, cut to max (a count of cache entries or seconds
// beyond any limit is the limit). False for anything else: letters, a minus
// sign, a number with a tail.
bool wholeNumber(const char* v, long max, long* out) {
    if (v == nullptr) return false;
    if (*v == '+') ++v;
    if (*v < '0' || *v > '9') return false;
    long n = 0;
    for (; *v >= '0' && *v <= '9'; ++v) {
        // With max 5000, "70000" runs 7, 70, 700, 7000, is cut to 5000 and stays there, while the
        // remaining digits are still checked.
        if (n < max) n = n * 10 + (*v - '0');  // max <= INT_MAX: no overflow
        if (n > max) n = max;
    }
    if (*v != 0) return false;
    *out = n;
    return true;
}

}  // namespace

// Stores the four cache settings directly but only returns the table length, which is meant for a
// call such as ZorISSLCredInit() and does not resize an existing table.
extern "C" int ZorISSLReadCacheSettings(void) {
    // Each value is traced with its source by the parameter reader; a value
    // that is no number from 0 up is named in a warning and leaves the
    // setting as it is (strtol would have made 0 of it: no cache at all).
    struct {
        const char* name;
        int* setting;
        long max;  // larger numbers are cut to this
    } const sizes[] = {{"client_cache_size", &sssl_client_cache_size, 5000},
                       {"client_cache_lifetime", &sssl_client_cache_lifetime, 0x7fffffff},
                       {"server_cache_size", &sssl_server_cache_size, 0x7fffffff},
                       {"server_cache_lifetime", &sssl_server_cache_lifetime, 0x7fffffff}};
    long n = -1;
    for (const auto& l : sizes) {
        const char* v = nullptr;
        if (ZorISSLGetParam("ssl", l.name, 0, 0, &v, nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
            v == nullptr)
            continue;
        if (wholeNumber(v, l.max, &n))
            *l.setting = static_cast<int>(n);
        else
            ssslTrc(1, "*** WARNING => ssl/%s=\"%.32s\" is not a number from 0 to %d -- ignored, using %d\n", l.name,
                    v, 0x7fffffff, *l.setting);
    }
    int length = SSSL_CRED_LIST_DEFAULT_LEN;
    n = -1;
    const char* v = nullptr;
    int given = 0;
    // The length is not cut to its limits as the cache settings are: a number outside 3 to 2048 is
    // refused and the default used.
    if (ZorISSLGetParam("ssl", "cred_cache_size", 0, 0, &v, nullptr, nullptr, &n, nullptr, &given) == 0 && n >= 3 &&
        n <= 2048)
        length = static_cast<int>(n);
    else if (given)
        ssslTrc(1, "*** WARNING => ssl/cred_cache_size=\"%.32s\" is not a number from 3 to 2048 -- ignored, using %d\n",
                v ? v : "", length);
    return length;
}

// Turns requested cache values into usable ones, in place. A 0 in either value switches the cache
// off and sets both to 0. A negative value takes the configured default as it stands, without the
// limits below. For role 2, size 200000 and lifetime 5 become 100000 and 10.
extern "C" int ZorISSLCacheLimits(int role, int* size, int* lifetime) {
    if (size == nullptr || lifetime == nullptr) return 0;
    if (*size == 0 || *lifetime == 0) {
        *size = *lifetime = 0;
        return 0;
    }
    bool server = role == 2;
    if (*lifetime < 0)
        *lifetime = server ? sssl_server_cache_lifetime : sssl_client_cache_lifetime;
    else if (*lifetime < 10)
        *lifetime = 10;
    else if (*lifetime > 14400)
        *lifetime = 14400;
    if (*size < 0)
        *size = server ? sssl_server_cache_size : sssl_client_cache_size;
    else if (*size > (server ? 100000 : 5000))
        *size = server ? 100000 : 5000;
    return 0;
}

// Gives a half-open index range, first included and end excluded. An unknown role gets the empty
// range 0 to 0, so a loop over it does nothing.
extern "C" void ZorISSLCredRange(int role, int* first, int* end) {
    int f = 0, e = 0;
    if (clientRole(role)) {
        f = 0;
        e = client_cred_count;
    } else if (role == 2) {
        f = sssl_cred_list_len - server_cred_count;
        e = sssl_cred_list_len;
    }
    if (first) *first = f;
    if (end) *end = e;
}

extern "C" int ZorISSLCredCount(int role) { return clientRole(role) ? client_cred_count : role == 2 ? server_cred_count : 0; }

extern "C" int ZorISSLStrCmp(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : ""); }

// Treats a name with and without the ending ".pse" as equal: "client.pse" and "client" both have a
// stem of 6 characters that match. Otherwise the full names decide the order. Two null pointers
// are equal, and null sorts before a name.
extern "C" int ZorISSLCmpPseName(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a ? 1 : -1);
    size_t la = strlen(a), lb = strlen(b);
    auto stem = [](const char* s, size_t l) { return l >= 4 && strcmp(s + l - 4, ".pse") == 0 ? l - 4 : l; };
    size_t sa = stem(a, la), sb = stem(b, lb);
    if (sa == sb && memcmp(a, b, sa) == 0) return 0;
    return strcmp(a, b);
}

// A handle is valid only when it names a live entry of the table: it is
// compared as a number, never read through, before that is known.
extern "C" int ZorISSLValidCredHdl(CRED_HDL cred) {
    if (cred == nullptr || sssl_cred_list == nullptr) return 0;
    uintptr_t p = reinterpret_cast<uintptr_t>(cred), base = reinterpret_cast<uintptr_t>(sssl_cred_list);
    uintptr_t size = static_cast<uintptr_t>(sssl_cred_list_len) * sizeof(SSSL_CRED);
    // The remainder test refuses an address that lies inside the table but not at the start of a
    // slot.
    if (p < base || p >= base + size || (p - base) % sizeof(SSSL_CRED) != 0) return 0;
    return sssl_cred_list[(p - base) / sizeof(SSSL_CRED)].ctx != nullptr;
}

extern "C" void ZorISSLAddRefCTX(SSSL_CTX_ENTRY* ctx) {
    if (ctx) ctx->refCount++;
}

// Adds a reference for the caller, who must give it back with ZorISSLReleaseCTX().
extern "C" int ZorISSLGetCTXOfCred(CRED_HDL cred, SSSL_CTX_ENTRY** ctx) {
    if (ctx) *ctx = nullptr;
    if (!ZorISSLValidCredHdl(cred)) return SSSLERR_BAD_CRED_HDL;
    cred->ctx->refCount++;
    if (ctx) *ctx = cred->ctx;
    return 0;
}

// Frees the context whatever its reference count; a count above zero only raises the trace level.
// It copes with a half-built context, which is why ZorISSLCreateCTX() uses it on its error paths.
// It does not unlink, so a retired context must be taken off the list first.
extern "C" void ZorISSLDeleteCTX(SSSL_CTX_ENTRY** pctx) {
    if (pctx == nullptr || *pctx == nullptr) return;
    SSSL_CTX_ENTRY* c = *pctx;
    const char* n = c->pseName ? c->pseName : "<NULL>";
    if (c->refCount > 0)
        ssslTrcErr(1, true, "%.64s(): deleting SSL_CTX (cred \"%.250s\",refcount=%ld)\n", "ZorISSLDeleteCTX", n,
             static_cast<long>(c->refCount));
    else
        ssslTrcErr(3, false, "%.64s(): deleting SSL_CTX (cred \"%.250s\",refcount=%ld)\n", "ZorISSLDeleteCTX", n, 0L);
    if (c->ops && c->ops->free && c->libCtx) c->ops->free(c->libCtx);
    free(c->pseName);
    free(c->options);
    ZorISSLFreeAlpnList(&c->alpn);
    free(c);
    *pctx = nullptr;
}

extern "C" int ZorISSLReleaseCTX(SSSL_CTX_ENTRY** pctx) {
    if (pctx == nullptr || *pctx == nullptr) return 0;
    SSSL_CTX_ENTRY* c = *pctx;
    *pctx = nullptr;
    if (c->refCount == 0) {
        // Never below zero: a surplus release is a caller's fault, not a reason
        // to free an entry someone else may hold.
        ssslTrcErr(1, true, "%.64s(): ref_count==0! for cred \"%.250s\"!\n", "ZorISSLReleaseCTX",
             c->pseName ? c->pseName : "<NULL>");
        return 0;
    }
    // A null next means the table still owns the context, so it survives with no references at all
    // and waits for the next session.
    if (--c->refCount > 0 || c->next == nullptr) return 0;
    // A retired entry goes with its last reference.
    SSSL_CTX_ENTRY** pp = &sssl_ctx_free_list;
    while (*pp != &end_of_ctx_free_list && *pp != c) pp = &(*pp)->next;
    if (*pp == c)
        *pp = c->next;
    else
        ssslTrcErr(1, true, "%.64s(): didn't find free_list entry for cred \"%.250s\"!\n", "ZorISSLReleaseCTX",
             c->pseName ? c->pseName : "<NULL>");
    ZorISSLDeleteCTX(&c);
    return 0;
}

// Builds a context that is not yet in the table and has a reference count of 0, so it belongs to
// the caller. The ALPN list and the options are copied, because the context frees its own copies
// later. On failure everything built so far is deleted and *out stays null.
extern "C" int ZorISSLCreateCTX(const SSSL_CTX_OPS* ops, const char* name, const char* alt, int role,
                                const char* options, int size, int lifetime, const SSSL_ALPN_LIST* alpn,
                                char* altUsed, SSSL_CTX_ENTRY** out) {
    if (out) *out = nullptr;
    if (altUsed) *altUsed = 0;
    if (ops == nullptr || ops->create == nullptr || out == nullptr) return SSSLERR_FUNC_ARGS;
    auto* c = static_cast<SSSL_CTX_ENTRY*>(calloc(1, sizeof(SSSL_CTX_ENTRY)));
    if (c == nullptr) return SSSLERR_OUT_OF_MEMORY;
    c->ops = ops;
    c->role = static_cast<unsigned>(role);
    c->cacheSize = static_cast<unsigned>(size < 0 ? 0 : size);
    c->cacheLifetime = lifetime;
    if (alpn && alpn->count > 0 && alpn->buffer) {
        c->alpn.buffer = static_cast<char*>(malloc(static_cast<size_t>(alpn->length)));
        if (c->alpn.buffer == nullptr) {
            ZorISSLDeleteCTX(&c);
            return SSSLERR_OUT_OF_MEMORY;
        }
        memcpy(c->alpn.buffer, alpn->buffer, static_cast<size_t>(alpn->length));
        c->alpn.length = alpn->length;
        c->alpn.count = alpn->count;
    }
    if (options && (c->options = ZorISSLStrDup(options, 0)) == nullptr) {
        ZorISSLDeleteCTX(&c);
        return SSSLERR_OUT_OF_MEMORY;
    }
    char used = 0;
    int rc = ops->create(role, name, alt, options, size, lifetime, &c->alpn, &used, &c->libCtx, &c->extra);
    if (rc == 0) {
        // Records the name that was really loaded, the alternative one if create() reported using
        // it, so that the certificate check and the traces refer to that one.
        c->pseName = ZorISSLStrDup(used && alt ? alt : name, 0);
        if (c->pseName == nullptr) rc = SSSLERR_OUT_OF_MEMORY;
    }
    // Role 3 is exempt from the check of its own certificate.
    if (rc == 0 && role != 3 && ops->checkOwnCert) {
        long secs = 0;
        rc = ops->checkOwnCert(c->libCtx, role, c->pseName, &secs);
    }
    if (rc != 0) {
        ZorISSLDeleteCTX(&c);
        return rc;
    }
    if (altUsed) *altUsed = used;
    *out = c;
    return 0;
}

// Creates the context first and takes a slot only afterwards, so a failed create leaves the table
// untouched. The returned handle points into the table and stays usable until cleanup, as entries
// are not moved.
extern "C" int ZorISSLAddCredential(const SSSL_CTX_OPS* ops, const char* name, const char* alt, int role,
                                    const char* options, int size, int lifetime, char* altUsed, CRED_HDL* out) {
    if (out) *out = nullptr;
    if (role < 1 || role > 3) return SSSLERR_BAD_ROLE;
    if (sssl_cred_list == nullptr) return SSSLERR_INIT_FIRST;
    ZorISSLCacheLimits(role, &size, &lifetime);
    SSSL_CTX_ENTRY* c = nullptr;
    char used = 0;
    int rc = ZorISSLCreateCTX(ops, name, alt, role, options, size, lifetime, nullptr, &used, &c);
    if (rc != 0) {
        ssslTrcErr(1, true, "%s(): Error %.64s trying to create %.32s Credential\n        for \"%s\"\n",
             "ZorISSLAddCredential", ZorISSLErrorName(rc), ZorISSLRoleName(role), name ? name : "");
        return rc;
    }
    // One slot stays free between clients and servers: a table of length 10 accepts the ninth
    // credential and refuses the tenth.
    if (client_cred_count + server_cred_count + 1 >= sssl_cred_list_len) {
        ssslTrcErr(1, true, "%.64s(): max. number of creds in use (ssl/cred_cache_size=%d)\n", "ZorISSLAddCredential",
             sssl_cred_list_len);
        ZorISSLDeleteCTX(&c);
        return SSSLERR_OUT_OF_MEMORY;
    }
    // With a length of 100 and two servers in slots 98 and 99, the next server goes to 97, while
    // the next client takes the slot numbered by the client count.
    int idx = role == 2 ? sssl_cred_list_len - server_cred_count - 1 : client_cred_count;
    SSSL_CRED* e = &sssl_cred_list[idx];
    e->name = ZorISSLStrDup(name ? name : "", 0);
    e->altName = alt ? ZorISSLStrDup(alt, 0) : nullptr;
    if (e->name == nullptr || (alt && e->altName == nullptr)) {
        free(e->name);
        free(e->altName);
        memset(e, 0, sizeof *e);
        ZorISSLDeleteCTX(&c);
        return SSSLERR_OUT_OF_MEMORY;
    }
    e->ctx = c;
    e->role = role;
    e->altGiven = alt != nullptr;
    e->altUsed = used;
    // The counters move last, because ZorISSLCredRange() would otherwise include a slot that is
    // not filled yet.
    if (role == 2) server_cred_count++;
    else client_cred_count++;
    if (altUsed) *altUsed = used;
    if (out) *out = e;
    return 0;
}

// Returns the context of an existing credential with this role and name, or adds one with the
// default cache values. The caller gets a reference to the context, and the session, if given,
// remembers the handle.
extern "C" int ZorISSLGetRoleCred(SSSL_SESSION* session, const SSSL_CTX_OPS* ops, const char* name, int role,
                                  SSSL_CTX_ENTRY** out) {
    if (out) *out = nullptr;
    if (role < 1 || role > 3) return SSSLERR_BAD_ROLE;
    int first = 0, end = 0;
    ZorISSLCredRange(role, &first, &end);
    CRED_HDL found = nullptr;
    for (int i = first; i < end && !found; ++i)
        if (sssl_cred_list[i].ctx && sssl_cred_list[i].role == role && ZorISSLCmpPseName(sssl_cred_list[i].name, name) == 0)
            found = &sssl_cred_list[i];
    if (found == nullptr) {
        int rc = ZorISSLAddCredential(ops, name, nullptr, role, nullptr, -1, -1, nullptr, &found);
        if (rc != 0) return rc;
    }
    SSSL_CTX_ENTRY* c = nullptr;
    int rc = ZorISSLGetCTXOfCred(found, &c);
    if (rc != 0) return rc;
    if (session) session->sessionCred = found;
    if (out) *out = c;
    return 0;
}

// Replaces the context of a credential while the handle stays the same. Null names or options and
// negative cache values are taken from the credential and its current context. If the new context
// cannot be built, the current one remains in place.
extern "C" int ZorISSLReloadCredHdl(CRED_HDL cred, const char* name, const char* alt, const char* options, int size,
                                    int lifetime, char* altUsed, char* reloaded) {
    if (reloaded) *reloaded = 0;
    if (altUsed) *altUsed = 0;
    SSSL_CTX_ENTRY* cur = nullptr;
    // This reference keeps the old context alive to the end of the function, even when the flush
    // below drops the references of cached sessions.
    int rc = ZorISSLGetCTXOfCred(cred, &cur);
    if (rc != 0) return rc;
    if (size < 0) size = static_cast<int>(cur->cacheSize);
    if (lifetime < 0) lifetime = cur->cacheLifetime;
    if (options == nullptr) options = cur->options;
    ZorISSLCacheLimits(cred->role, &size, &lifetime);
    SSSL_CTX_ENTRY* fresh = nullptr;
    char used = 0;
    rc = ZorISSLCreateCTX(cur->ops, name ? name : cred->name, alt ? alt : cred->altName, cred->role, options, size,
                          lifetime, &cur->alpn, &used, &fresh);
    if (rc != 0) {
        ZorISSLReleaseCTX(&cur);
        return rc;
    }
    // The new context becomes current; the old one is retired and lives on
    // while sessions hold it.
    cred->ctx = fresh;
    cred->altUsed = used;
    SSSL_CTX_ENTRY* old = cur;
    // Retiring has to come before the final release: with next still null, ZorISSLReleaseCTX()
    // would take the old context for one owned by the table and not delete it.
    old->next = sssl_ctx_free_list;
    sssl_ctx_free_list = old;
    if (reloaded) *reloaded = 1;
    if (altUsed) *altUsed = used;
    if (cred->role == 2 && old->ops && old->ops->modifyCache) {
        ssslTrcErr(3, false, "%s(): flushing srv cache for cred \"%.250s\"\n", "ZorISSLReloadCredHdl",
             old->pseName ? old->pseName : "");
        int before = -1, after = -1;
        // Size 0 with the flush flag set asks the library to empty the old server cache, so that
        // its sessions are not resumed under the replaced credential.
        old->ops->modifyCache(old->libCtx, 2, 0, 1, &before, &after);
        ssslTrcErr(3, false, "  %.64s(%.10s,%p,\"%.256s\"): Cache max/before/now = %d/%d/%d\n", "ZorISSLReloadCredHdl",
             ZorISSLRoleShortName(2), static_cast<void*>(cred), old->pseName ? old->pseName : "", 0, before, after);
    }
    if (cred->role != 2) {
        int n = 0;
        // Client sessions live in this layer's own cache and hold references to the old context,
        // so flushing them may let it go at the release below.
        ZorISSLFlushCacheByCTX(old, &n);
        ssslTrcErr(3, false, "%s(): flushed cli cache for cred \"%.250s\" (%d entries)\n", "ZorISSLReloadCredHdl",
             old->pseName ? old->pseName : "", n);
    }
    ZorISSLReleaseCTX(&cur);
    return 0;
}

// With SSSL_RELOAD_IFCHANGED a trial context is built and compared with the current one. If they
// are the same nothing happens and *reloaded stays 0. Otherwise the trial is thrown away and the
// real reload builds its own context. Without a sameCredential function, or with another mode, the
// reload always goes ahead.
extern "C" int ZorISSLReloadCredHdlMode(CRED_HDL cred, int mode, char* reloaded) {
    if (reloaded) *reloaded = 0;
    if (!ZorISSLValidCredHdl(cred)) return SSSLERR_BAD_CRED_HDL;
    if (mode == SSSL_RELOAD_IFCHANGED) {
        SSSL_CTX_ENTRY* cur = cred->ctx;
        if (cur->ops && cur->ops->sameCredential) {
            SSSL_CTX_ENTRY* probe = nullptr;
            char used = 0;
            int size = static_cast<int>(cur->cacheSize), life = cur->cacheLifetime;
            int rc = ZorISSLCreateCTX(cur->ops, cred->name, cred->altName, cred->role, cur->options, size, life,
                                      &cur->alpn, &used, &probe);
            // A credential that cannot be loaded now is reported here, and the current context
            // stays in use.
            if (rc != 0) return rc;
            bool same = cur->ops->sameCredential(cur->libCtx, probe->libCtx) == 1;
            ZorISSLDeleteCTX(&probe);
            if (same) return 0;
        }
    }
    return ZorISSLReloadCredHdl(cred, nullptr, nullptr, nullptr, -1, -1, nullptr, reloaded);
}

extern "C" int ZorISSLModifyCacheByCredHdl(CRED_HDL cred, int flush, int size, int lifetime) {
    if (!ZorISSLValidCredHdl(cred)) return SSSLERR_BAD_CRED_HDL;
    SSSL_CTX_ENTRY* c = cred->ctx;
    ZorISSLCacheLimits(static_cast<int>(c->role), &size, &lifetime);
    // A lifetime of 0 only signals a cache that is switched off, so the last real lifetime is kept
    // and just the size becomes 0.
    if (lifetime > 0) c->cacheLifetime = lifetime;
    c->cacheSize = static_cast<unsigned>(size);
    int before = -1, after = -1;
    int rc = 0;
    if (c->ops && c->ops->modifyCache) rc = c->ops->modifyCache(c->libCtx, static_cast<int>(c->role), size, flush, &before, &after);
    ssslTrcErr(3, false, "  %.64s(%.10s,%p,\"%.256s\"): Cache max/before/now = %d/%d/%d\n", "ZorISSLModifyCacheByCredHdl",
         ZorISSLRoleShortName(static_cast<int>(c->role)), static_cast<void*>(cred), c->pseName ? c->pseName : "",
         static_cast<int>(c->cacheSize), before, after);
    return rc;
}

// Runs the library's server cache cleanup at intervals, driven by its callers and not by a timer.
// Unless forced, the first call only sets the time of the next run, and later calls return at once
// until that time is reached.
extern "C" int ZorISSLServerCacheExpiration(SSSL_CTX_ENTRY* c, int force) {
    if (c == nullptr || c->cacheSize == 0) return 0;
    time_t now = time(nullptr);
    if (!force && now < c->nextExpiration) return 0;
    bool first = c->nextExpiration == 0;
    // The interval is a tenth of the lifetime, held between 20 and 120 seconds: 1440 gives 144 and
    // so 120, 300 gives 30, and 100 gives 10 and so 20.
    long step = c->cacheLifetime / 10;
    if (step < 20) step = 20;
    if (step > 120) step = 120;
    c->nextExpiration = now + step;
    if (first && !force) return 0;
    ssslTrcErr(3, false, "  %.64s(): Calling ServerCacheCleanup() (lifetime=%lu)\n", "ZorISSLServerCacheExpiration",
         static_cast<unsigned long>(c->cacheLifetime));
    int before = -1, after = -1;
    if (c->ops && c->ops->cleanupCache) c->ops->cleanupCache(c->libCtx, static_cast<long>(now), &before, &after);
    ssslTrcErr(3, false, "  %.64s(%.10s,%p,\"%.256s\"): Cache max/before/now = %d/%d/%d\n", "ZorISSLServerCacheExpiration",
         ZorISSLRoleShortName(static_cast<int>(c->role)), static_cast<void*>(c), c->pseName ? c->pseName : "",
         static_cast<int>(c->cacheSize), before, after);
    return 0;
}

// Reloads the credentials that match the name, or the whole table with all set. One failure does
// not stop the others; the first error is returned at the end. *count covers credentials that were
// really replaced, not those found unchanged. No match is only traced and returns 0.
extern "C" int ZorSSL_Reload(const char* name, int mode, int all, int* count) {
    if (count) *count = 0;
    if (sssl_cred_list == nullptr) return SSSLERR_INIT_FIRST;
    int result = 0, first = 0, matched = 0;
    bool failed = false;
    // Servers first, then the client roles.
    for (int pass = 0; pass < 2; ++pass) {
        int from = 0, end = 0;
        // Role 1 stands for both client roles here, since its range covers role 3 as well.
        ZorISSLCredRange(pass == 0 ? 2 : 1, &from, &end);
        for (int i = from; i < end; ++i) {
            SSSL_CRED* e = &sssl_cred_list[i];
            if (e->ctx == nullptr) continue;
            bool match = all || (name && ZorISSLCmpPseName(e->name, name) == 0) ||
                         (name && e->altUsed && e->altName && ZorISSLCmpPseName(e->altName, name) == 0);
            if (!match) continue;
            ++matched;
            char reloaded = 0;
            result = sssl_reload_cred_hdl ? sssl_reload_cred_hdl(e, mode, nullptr, -1, -1, &reloaded)
                                          : ZorISSLReloadCredHdlMode(e, mode, &reloaded);
            if (result != 0 && !failed) {
                failed = true;
                first = result;
            }
            if (result == 0 && reloaded && count) ++*count;
        }
    }
    if (matched == 0)
        ssslTrcErr(2, false, "  ZorSSL_Reload(): No active SSSL credential matches name \"%.256s\"\n", name ? name : "");
    return failed ? first : result;
}

// ---- bundles ----

extern "C" int ZorISSLNewCredBundle(CRED_BUNDLE** out, CRED_HDL defaultCred) {
    if (out == nullptr) return SSSLERR_FUNC_ARGS;
    *out = nullptr;
    auto* b = static_cast<CRED_BUNDLE*>(calloc(1, sizeof(CRED_BUNDLE)));
    if (b == nullptr) return SSSLERR_OUT_OF_MEMORY;
    // The capacity is fixed when the bundle is created, so a later change of the setting affects
    // new bundles only.
    b->capacity = sssl_cred_bundle_max_entries > 0 ? sssl_cred_bundle_max_entries : 1;
    b->entries = static_cast<CRED_BUNDLE_ENTRY*>(calloc(static_cast<size_t>(b->capacity), sizeof(CRED_BUNDLE_ENTRY)));
    if (b->entries == nullptr) {
        free(b);
        return SSSLERR_OUT_OF_MEMORY;
    }
    b->defaultCred = defaultCred;
    // This reference belongs to the creator, who gives it up with ZorISSLReleaseCredBundle() and
    // final set.
    b->refCount = 1;
    *out = b;
    return 0;
}

// Sets, replaces or removes one assignment in a bundle. An empty name addresses the default
// credential and SSSL_ANY_SRVNAME the catch-all, while other names get an entry of their own. A
// null cred clears the assignment. A null *bundle is created on the way.
extern "C" int ZorISSLAddCredHdlToCredBundle(CRED_HDL cred, const char* name, CRED_BUNDLE** bundle, int* match,
                                             long* seconds) {
    if (match) *match = -1;
    if (seconds) *seconds = -1;
    if (bundle == nullptr) return SSSLERR_FUNC_ARGS;
    const char* n = name ? name : "";
    // A port is cut off, so "host:443" is stored as "host". A second colon, as in an IPv6 address,
    // is refused.
    size_t len = strcspn(n, ":");
    if (n[len] == ':' && strchr(n + len + 1, ':') != nullptr) return SSSLERR_BAD_SRVNAME;
    // Leaves room for the terminating zero in the 256 bytes of lower.
    if (len > 255) return SSSLERR_NAME_TOO_LONG;
    char lower[256];
    bool any = len == strlen(SSSL_ANY_SRVNAME) && memcmp(n, SSSL_ANY_SRVNAME, len) == 0;
    if (!any && len > 0) {
        bool letter = false, other = false;
        for (size_t i = 0; i < len; ++i) {
            unsigned char c = static_cast<unsigned char>(n[i]);
            if (c < 128 && isalpha(c)) letter = true;
            else if (!(c < 128 && (isdigit(c) || c == '.' || c == '-' || c == '_'))) return SSSLERR_BAD_SRVNAME;
            else if (c != '.' && !isdigit(c)) other = true;
            lower[i] = static_cast<char>(tolower(c));
        }
        if (!letter && !other) return SSSLERR_NO_IPADDR_NAME;
    }
    lower[len] = 0;
    if (cred != nullptr && !ZorISSLValidCredHdl(cred)) return SSSLERR_BAD_CRED_HDL;
    if (cred != nullptr && len > 0 && !any) {
        SSSL_CTX_ENTRY* c = nullptr;
        int rc = ZorISSLGetCTXOfCred(cred, &c);
        if (rc != 0) return rc;
        if (c->ops && c->ops->checkServerName) {
            int m = -1;
            long s = -1;
            rc = c->ops->checkServerName(c->libCtx, static_cast<int>(c->role), c->pseName, lower, &m, &s);
            if (match) *match = m;
            if (seconds) *seconds = s;
        }
        ZorISSLReleaseCTX(&c);
        // Only SSSLERR_PSE_ERROR stops the add. Other outcomes of the name check reach the caller
        // through *match and *seconds, and the credential is still entered.
        if (rc == SSSLERR_PSE_ERROR) return rc;
    }
    if (*bundle == nullptr) {
        // The credential that creates the bundle also becomes its default, even when it was given
        // for one particular name.
        int rc = ZorISSLNewCredBundle(bundle, cred);
        if (rc != 0) return rc;
    }
    CRED_BUNDLE* b = *bundle;
    if (len == 0) {
        b->defaultCred = cred;
        return 0;
    }
    if (any) {
        b->anyNameCred = cred;
        return 0;
    }
    for (int i = 0; i < b->count; ++i) {
        // Names are stored in lower case and are unique in the bundle, so the first match is the
        // only one.
        if (b->entries[i].nameLen == len && memcmp(b->entries[i].name, lower, len) == 0) {
            if (cred != nullptr) {
                b->entries[i].cred = cred;
            } else {
                free(b->entries[i].name);
                // Closes the gap: with 5 entries and i = 1, three entries move down. The old last
                // slot still holds a copied pointer, but it lies beyond count and is overwritten
                // by the next add.
                memmove(&b->entries[i], &b->entries[i + 1], sizeof(CRED_BUNDLE_ENTRY) * static_cast<size_t>(b->count - i - 1));
                b->count--;
            }
            return 0;
        }
    }
    if (cred == nullptr) return 0;
    if (b->count >= b->capacity) return SSSLERR_CRED_BUNDLE_LIMIT;
    char* copy = ZorISSLStrDup(lower, len);
    if (copy == nullptr) return SSSLERR_OUT_OF_MEMORY;
    b->entries[b->count].cred = cred;
    b->entries[b->count].name = copy;
    b->entries[b->count].nameLen = len;
    b->count++;
    return 0;
}

// Reports in *how what matched: 1 for an entry with this name, 3 for the catch-all, 2 for the
// default when no name was given, 0 for nothing. A null bundle leaves both outputs untouched, so
// the caller must preset them.
extern "C" int ZorISSLFindBundleCred(const CRED_BUNDLE* b, const char* name, CRED_HDL* out, int* how) {
    if (b == nullptr) return 0;
    size_t len = name ? strlen(name) : 0;
    if (len > 0) {
        for (int i = 0; i < b->count; ++i) {
            if (b->entries[i].nameLen == len && ZorISSLMemCaseCmp(b->entries[i].name, name, len) == 0) {
                if (out) *out = b->entries[i].cred;
                if (how) *how = 1;
                return 0;
            }
        }
        if (b->anyNameCred) {
            if (out) *out = b->anyNameCred;
            if (how) *how = 3;
            return 0;
        }
        // A name that matches nothing yields a null credential and does not fall back to the
        // default, which serves only connections without a name.
        if (out) *out = nullptr;
        if (how) *how = 0;
        return 0;
    }
    if (out) *out = b->defaultCred;
    if (how) *how = 2;
    return 0;
}

// The memory goes once the bundle has been released with final set and no reference is left. With
// the creator and one session holding it, the creator's final release leaves a count of 1, and the
// session's release then frees it. The credentials themselves are not touched.
extern "C" int ZorISSLReleaseCredBundle(CRED_BUNDLE** pb, int final) {
    if (pb == nullptr || *pb == nullptr) return 0;
    CRED_BUNDLE* b = *pb;
    *pb = nullptr;
    if (final) b->released = 1;
    if (b->refCount > 0) b->refCount--;
    if (b->released && b->refCount == 0) {
        for (int i = 0; i < b->count; ++i) free(b->entries[i].name);
        free(b->entries);
        free(b);
    }
    return 0;
}

extern "C" int ZorISSLSetSessionCredBundle(CRED_BUNDLE* b, CRED_BUNDLE** field) {
    if (field == nullptr) return SSSLERR_FUNC_ARGS;
    if (b != nullptr && b->released) return SSSLERR_BAD_CRED_BUNDLE;
    // Counted up before the old bundle is released, so that setting the bundle already in the
    // field cannot drop its count to 0 in between.
    if (b) b->refCount++;
    ZorISSLReleaseCredBundle(field, 0);
    *field = b;
    return 0;
}

extern "C" void ZorISSLCredCleanup(void) {
    // The client cache goes first because its entries hold references that would make idle
    // contexts look as if they were still in use.
    ZorISSLClientCacheReset();
    // A context that sessions or bundles still hold is retired instead of
    // deleted: their last release deletes it.
    for (int i = 0; sssl_cred_list && i < sssl_cred_list_len; ++i) {
        SSSL_CRED* e = &sssl_cred_list[i];
        if (e->ctx && e->ctx->refCount > 0) {
            e->ctx->next = sssl_ctx_free_list;
            sssl_ctx_free_list = e->ctx;
            e->ctx = nullptr;
        } else if (e->ctx) {
            ZorISSLDeleteCTX(&e->ctx);
        }
        free(e->name);
        free(e->altName);
        // Clearing the slot sets ctx to null, which makes ZorISSLValidCredHdl() refuse old handles
        // to it.
        memset(e, 0, sizeof *e);
    }
    client_cred_count = server_cred_count = 0;
    // Sweeps retired contexts that nobody holds. After a deletion pp stays where it is, because
    // *pp already names the next context.
    for (SSSL_CTX_ENTRY** pp = &sssl_ctx_free_list; *pp != &end_of_ctx_free_list;) {
        SSSL_CTX_ENTRY* c = *pp;
        if (c->refCount > 0) {
            pp = &c->next;
            continue;
        }
        *pp = c->next;
        ZorISSLDeleteCTX(&c);
    }
}

// Counts the retired contexts only. A current context in the table is not included, even while
// sessions hold it.
extern "C" int ZorISSLContextsInUse(void) {
    int n = 0;
    for (SSSL_CTX_ENTRY* c = sssl_ctx_free_list; c != nullptr && c != &end_of_ctx_free_list; c = c->next) ++n;
    return n;
}

// Splits a duration into parts: 93784 seconds give 1 day, 2 hours, 3 minutes and 4 seconds. A
// negative duration counts as 0, and null outputs are skipped.
extern "C" void secussl_SplitSeconds(long seconds, long* days, int* hours, int* minutes, int* secs) {
    if (seconds < 0) seconds = 0;
    if (days) *days = seconds / 86400;
    if (hours) *hours = static_cast<int>(seconds / 3600 % 24);
    if (minutes) *minutes = static_cast<int>(seconds / 60 % 60);
    if (secs) *secs = static_cast<int>(seconds % 60);
}
