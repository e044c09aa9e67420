// Client session cache of the SSL layer: finished client sessions kept by
// target host, library context, authentication type and SNI name, most
// recently used first, aged out after the lifetime, and entries that leave
// the cache while a session still uses them kept as zombies until released.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ssslcred.h"

namespace {

// Both lists are rings closed by a sentinel, so linking and unlinking need no null checks. An
// entry enters g_cache at the head, moves back there on a hit, and leaves through takeOut(), which
// frees it at once or moves it to g_zombies while its useCount is above zero. A caller that was
// handed an entry holds one use of it and gives that back through ZorISSLReleaseCacheEntry(), or
// through ZorISSLRemoveCacheEntry() with mode 1.
SSSL_CACHE_ENTRY g_cache;   // sentinel: next = head (newest), prev = tail
SSSL_CACHE_ENTRY g_zombies; // sentinel
int g_count = 0;
// Compared with the current time less the lifetime, so it is a threshold on creation times and not
// the clock time of the next sweep.
time_t g_nextCleanup = 0;
bool g_ready = false;

// The static sentinels start with null links that a list walk would follow, so this has to run
// before the first walk or insert.
void ready() {
    if (g_ready) return;
    g_cache.next = g_cache.prev = &g_cache;
    g_zombies.next = g_zombies.prev = &g_zombies;
    g_ready = true;
}

void unlink(SSSL_CACHE_ENTRY* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = nullptr;
}

void pushFront(SSSL_CACHE_ENTRY* list, SSSL_CACHE_ENTRY* e) {
    e->next = list->next;
    e->prev = list;
    list->next->prev = e;
    list->next = e;
}

bool inList(SSSL_CACHE_ENTRY* list, SSSL_CACHE_ENTRY* e) {
    for (SSSL_CACHE_ENTRY* p = list->next; p != list; p = p->next)
        if (p == e) return true;
    return false;
}

void freeEntry(SSSL_CACHE_ENTRY* e) {
    memset(e, 0, sizeof *e);
    free(e);
}

// Takes a cached entry out: frees what it holds and the entry itself, or
// keeps it as a zombie while sessions still use it.
void takeOut(SSSL_CACHE_ENTRY* e) {
    unlink(e);
    g_count--;
    // The session goes before the context reference, because dropping that reference below can
    // delete a retired context.
    if (e->release && e->libSession) e->release(e->libSession);
    e->libSession = nullptr;
    free(e->host);
    free(e->sni);
    e->host = e->sni = nullptr;
    ZorISSLReleaseCTX(&e->ctx);
    if (e->useCount < 1) {
        freeEntry(e);
    } else {
        // A zombie keeps little more than its memory and use count: names, session and context are
        // gone, so its holder can only give the use back.
        e->zombie = 1;
        pushFront(&g_zombies, e);
    }
}

}  // namespace

extern "C" int ZorISSLClientCacheCount(void) { return g_count; }

extern "C" int ZorISSLClientCacheInit(int size) {
    ready();
    ZorISSLClientCacheReset();
    // A negative size leaves the setting as it was, and 0 makes ZorISSLAddToCache() keep nothing.
    if (size >= 0) sssl_client_cache_size = size;
    return 0;
}

extern "C" void ZorISSLClientCacheReset(void) {
    ready();
    while (g_cache.next != &g_cache) takeOut(g_cache.next);
    g_count = 0;
    g_nextCleanup = time(nullptr) + 10;
    // Zombies that sessions still use stay until their last release; the
    // release frees them.
    for (SSSL_CACHE_ENTRY* z = g_zombies.next; z != &g_zombies;) {
        SSSL_CACHE_ENTRY* n = z->next;
        if (z->useCount < 1) {
            unlink(z);
            freeEntry(z);
        }
        z = n;
    }
}

// Takes over libSession only when an entry is really created. With a cache size of 0 it returns 0
// and a null *out, and on an out-of-memory error it does not release the session either, so in
// both cases the session stays with the caller. A new entry starts with one use, which belongs to
// the caller.
extern "C" int ZorISSLAddToCache(const char* host, size_t hostLen, const char* sni, SSSL_CTX_ENTRY* ctx, int authType,
                                 void* libSession, SSSL_RELEASE_FN release, SSSL_CACHE_ENTRY** out) {
    ready();
    if (out) *out = nullptr;
    if (sssl_client_cache_size == 0) return 0;
    auto* e = static_cast<SSSL_CACHE_ENTRY*>(calloc(1, sizeof(SSSL_CACHE_ENTRY)));
    if (e == nullptr) return SSSLERR_OUT_OF_MEMORY;
    e->host = ZorISSLStrDup(host ? host : "", host ? hostLen : 0);
    e->sni = sni ? ZorISSLStrDup(sni, 0) : nullptr;
    if (e->host == nullptr || (sni && e->sni == nullptr)) {
        free(e->host);
        free(e->sni);
        free(e);
        return SSSLERR_OUT_OF_MEMORY;
    }
    e->hostLen = strlen(e->host);
    e->sniLen = e->sni ? strlen(e->sni) : 0;
    e->libSession = libSession;
    e->release = release;
    e->ctx = ctx;
    ZorISSLAddRefCTX(ctx);
    e->authType = authType;
    e->useCount = 1;
    time_t now = time(nullptr);
    e->created = e->lastUsed = now;
    long life = sssl_client_cache_lifetime;
    // With a lifetime of 3600 and the oldest entry created at 1000, the last sweep left 1010 here,
    // so the next one runs once the time is past 4610. Adds in between skip the walk through the
    // list.
    if (now - life > g_nextCleanup) {
        int removed = 0;
        time_t earliest = now + 10;
        for (SSSL_CACHE_ENTRY* p = g_cache.next; p != &g_cache;) {
            // The successor is read first because takeOut() may free p or link it into the zombie
            // list.
            SSSL_CACHE_ENTRY* n = p->next;
            if (p->created <= now - life) {
                takeOut(p);
                ++removed;
            } else if (p->created < earliest) {
                earliest = p->created;
            }
            p = n;
        }
        g_nextCleanup = earliest + 10;
        ssslTrc(2, "  Client SSL cache cleanup: %d removed, %d still in cache (max %d)\n", removed, g_count,
             sssl_client_cache_size);
    }
    pushFront(&g_cache, e);
    g_count++;
    // With a size of 500 the 501st entry pushes out the tail, the one unused for longest. The test
    // for more than one entry keeps the entry just added from being its own victim.
    if (g_count > 1 && g_count > sssl_client_cache_size) takeOut(g_cache.prev);
    if (out) *out = e;
    return 0;
}

// Finds a session for the same host, library context, authentication type and SNI, where a missing
// SNI matches only a missing SNI. A hit gains a use for the caller and moves to the front. Finding
// nothing is no error: the result is still 0 and *out is null.
extern "C" int ZorISSLUseSessionCache(const char* host, size_t hostLen, const char* sni, const void* libCtx,
                                      int authType, void* newSession, SSSL_COPY_FN copy, SSSL_CACHE_ENTRY** out) {
    ready();
    if (out) *out = nullptr;
    char* h = host ? ZorISSLStrDup(host, hostLen) : nullptr;
    SSSL_CACHE_ENTRY* hit = nullptr;
    if (h != nullptr) {
        size_t hl = strlen(h), sl = sni ? strlen(sni) : 0;
        time_t now = time(nullptr);
        for (SSSL_CACHE_ENTRY* p = g_cache.next; p != &g_cache && hit == nullptr;) {
            SSSL_CACHE_ENTRY* n = p->next;
            bool candidate = p->hostLen == hl && ZorISSLStrNCaseCmp(p->host, h, hl) == 0 && p->ctx &&
                             p->ctx->libCtx == libCtx && p->authType == authType;
            // Age counts from creation, not from lastUsed, so frequent hits do not prolong a
            // session's life.
            if (candidate && p->created + sssl_client_cache_lifetime < now) {
                takeOut(p);
            } else if (candidate && ((sni && p->sni && p->sniLen == sl && memcmp(p->sni, sni, sl) == 0) ||
                                     (!sni && !p->sni))) {
                // A session that cannot be copied is dropped from the cache, and the search goes
                // on with older entries.
                if (copy && copy(p->libSession, newSession) != 0) {
                    ssslTrc(3, "  %.64s(): CopySessionBySSL() failed\n", "ZorISSLUseSessionCache");
                    takeOut(p);
                } else {
                    hit = p;
                    p->useCount++;
                    p->lastUsed = now;
                    unlink(p);
                    pushFront(&g_cache, p);
                }
            }
            p = n;
        }
        free(h);
    }
    ssslTrc(3, "  %.64s(): %.128s (%lu cached)\n", "ZorISSLUseSessionCache",
         hit ? "Trying session resume" : "Creating NEW session", static_cast<unsigned long>(g_count));
    if (out) *out = hit;
    return 0;
}

extern "C" void ZorISSLReleaseCacheEntry(SSSL_CACHE_ENTRY** pe) {
    if (pe == nullptr || *pe == nullptr) return;
    SSSL_CACHE_ENTRY* e = *pe;
    *pe = nullptr;
    // An entry that is still cached stays there with a use count of 0, ready for the next hit;
    // only a zombie is freed here.
    if (e->useCount > 0) e->useCount--;
    if (e->zombie && e->useCount < 1) {
        if (!inList(&g_zombies, e)) {
            ssslTrc(1, "%.64s(): Plausi: ce==NULL ???\n", "ZorISSLReleaseCacheEntry");
            return;
        }
        unlink(e);
        freeEntry(e);
    }
}

// Takes an entry out before its time. Mode 1 also gives up the caller's use, so an entry with
// useCount 1 is freed, while one with useCount 2 becomes a zombie with 1 left.
extern "C" int ZorISSLRemoveCacheEntry(SSSL_CACHE_ENTRY** pe, int trusted, int mode) {
    ready();
    if (pe == nullptr || *pe == nullptr) return 0;
    SSSL_CACHE_ENTRY* e = *pe;
    // The use given up with mode 1 is the caller's: an entry that already
    // left the cache goes with its last use, as on a release.
    if (mode == 1 && e->zombie) {
        ZorISSLReleaseCacheEntry(pe);
        return 0;
    }
    *pe = nullptr;
    // Only a trusted call with mode 0 skips this search, so such a caller must itself guarantee
    // that the entry still exists.
    if ((mode != 0 || !trusted) && !inList(&g_cache, e)) return 0;
    if (mode == 1 && e->useCount > 0) e->useCount--;
    if (e->zombie) return 0;
    takeOut(e);
    return 0;
}

extern "C" int ZorISSLFlushCacheByCTX(SSSL_CTX_ENTRY* ctx, int* count) {
    ready();
    int n = 0;
    for (SSSL_CACHE_ENTRY* p = g_cache.next; p != &g_cache;) {
        SSSL_CACHE_ENTRY* next = p->next;
        // The context is compared by address and not read, since takeOut() may drop its last
        // reference.
        if (p->ctx == ctx) {
            takeOut(p);
            ++n;
        }
        p = next;
    }
    if (count) *count = n;
    return n;
}
