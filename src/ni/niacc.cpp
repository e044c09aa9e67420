/* Network interface: the accept list (connection counts and classes of
 * peers, checked at accept and released at close) and the per-peer trace
 * list (address ranges whose accepted connections are traced). */
#include "niacc.h"

#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "zorstr.h"

namespace {

const char* const kFile = "niacc";

/* Accept list; absent (NULL) until NiAlInit. */
NI_AL_ENTRY* g_al = nullptr;
int g_alSize = 0;
uint16_t g_maxUnknown = 0, g_maxFriendly = 0, g_maxSuspicious = 0;
// Index of the idle friendly slot reused last; the next search for a reusable slot starts one
// behind it.
int g_alRoundRobin = 0;

// Entries are packed at the front: the first g_peerTraceCount are in use, and removal closes the
// gaps.
NI_PEER_TRACE_ENTRY g_peerTrace[NI_PEER_TRACE_MAX];
int g_peerTraceCount = 0;

NIERR inval(int line, const char* fn, const char* what) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}

NIERR notInit(int line, const char* fn) {
    return NiIErrWarn(kFile, line, NIECALL, "%s: accept list not initialized", fn);
}

// Unknown cannot be set by a caller; only NiIAlCheckAccept gives it, to a peer seen for the first
// time.
bool typeSettable(uint16_t t) {
    return t == NI_AL_TYPE_FRIENDLY || t == NI_AL_TYPE_SUSPICIOUS || t == NI_AL_TYPE_INVADER;
}

const char* typeName(uint16_t t) {
    switch (t) {
    case NI_AL_TYPE_UNKNOWN: return "unknown";
    case NI_AL_TYPE_FRIENDLY: return "friendly";
    case NI_AL_TYPE_SUSPICIOUS: return "suspicious";
    default: return "invader";
    }
}

NI_NODEADDR fullMask() {
    NI_NODEADDR m;
    memset(m.addr, 0xFF, sizeof m.addr);
    return m;
}

/* Takes one count of a peer's entry away (not below 0). */
void releaseCount(const NI_NODEADDR* peer) {
    // Looks up with create 0, so a peer that has lost its entry is ignored and no slot is taken
    // for it.
    int isNew = 0;
    int i = NiIAlFindEntry(peer, 0, &isNew);
    if (i >= 0 && g_al[i].count > 0) g_al[i].count -= 1;
}

}  // namespace

// The limits must satisfy 1 <= suspicious <= unknown <= friendly, for example 5, 10 and 20. A
// second call is refused until the list has been released, so the size and limits stay fixed for
// the life of a list.
NIERR NiAlInit(int addrListSize, uint16_t maxUnknownConns, uint16_t maxFriendlyConns,
               uint16_t maxSuspiciousConns) {
    static const char* const fn = "NiAlInit";
    if (g_al != nullptr) return NiIErrWarn(kFile, __LINE__, NIECALL, "%s: accept list already initialized", fn);
    if (addrListSize < 10) return inval(__LINE__, fn, "addrListSize < 10");
    if (maxUnknownConns < 1) return inval(__LINE__, fn, "maxUnknownConns < 1");
    if (maxFriendlyConns < 1) return inval(__LINE__, fn, "maxFriendlyConns < 1");
    if (maxSuspiciousConns < 1) return inval(__LINE__, fn, "maxSuspiciousConns < 1");
    if (maxSuspiciousConns > maxUnknownConns) return inval(__LINE__, fn, "maxSuspiciousConns > maxUnknownConns");
    if (maxUnknownConns > maxFriendlyConns) return inval(__LINE__, fn, "maxUnknownConns > maxFriendlyConns");
    size_t bytes = (size_t)addrListSize * sizeof(NI_AL_ENTRY);
    // The zero fill is needed: it makes each slot NI_AL_TYPE_FREE, which the searches rely on to
    // find the end of the used part.
    NI_AL_ENTRY* list = static_cast<NI_AL_ENTRY*>(calloc((size_t)addrListSize, sizeof(NI_AL_ENTRY)));
    if (list == nullptr) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for %lu bytes", fn, (unsigned long)bytes);
        NiITrcErr(tf, kFile, __LINE__, "%s: malloc failed for %lu bytes (%d)\n", fn, (unsigned long)bytes,
                  addrListSize);
        return NIEINTERN;
    }
    // The globals change only after the allocation succeeded, so a failed call leaves the list
    // uninitialized and may be repeated.
    g_al = list;
    g_alSize = addrListSize;
    g_maxUnknown = maxUnknownConns;
    g_maxFriendly = maxFriendlyConns;
    g_maxSuspicious = maxSuspiciousConns;
    g_alRoundRobin = 0;
    NiITrc(tf, 1, "%s: accept list initialized (size=%d; max conns: %d/%d/%d)\n", fn, addrListSize,
           (int)maxUnknownConns, (int)maxFriendlyConns, (int)maxSuspiciousConns);
    return 0;
}

NIERR NiAlRelease(void) {
    if (g_al == nullptr) return notInit(__LINE__, "NiAlRelease");
    NiIAlExit();
    return 0;
}

// Does nothing harmful without a list, whereas NiAlRelease reports that case as a call error.
void NiIAlExit(void) {
    /* Counts die with the list: a later list must not be lowered by the
     * close of a handle counted in this one. */
    if (g_al != nullptr && nitab != nullptr)
        NiIWalkNitab([](NITAB* h, void*) { h->mAlCounted = 0; }, nullptr);
    free(g_al);
    g_al = nullptr;
    g_alSize = 0;
    g_alRoundRobin = 0;
}

// Hands out a snapshot in parallel arrays that the caller owns and frees. ppCountList may be NULL
// when the counts are not wanted. The output parameters are written only on success.
NIERR NiAlGetList(NI_NODEADDR** ppPeerAddrList, uint8_t** ppEntryTypeList, uint16_t** ppCountList,
                  int* pListSize) {
    static const char* const fn = "NiAlGetList";
    if (ppPeerAddrList == nullptr) return inval(__LINE__, fn, "ppPeerAddrList == NULL");
    if (ppEntryTypeList == nullptr) return inval(__LINE__, fn, "ppEntryTypeList == NULL");
    if (pListSize == nullptr) return inval(__LINE__, fn, "pListSize == NULL");
    if (g_al == nullptr) return notInit(__LINE__, fn);
    // Slots are filled from the front and never become free again, so the first free one ends the
    // used part.
    int used = 0;
    while (used < g_alSize && g_al[used].type != NI_AL_TYPE_FREE) ++used;
    /* One element at least, so that an empty list still gives arrays the
     * caller can free. */
    size_t n = used > 0 ? (size_t)used : 1;
    NI_NODEADDR* addrs = static_cast<NI_NODEADDR*>(malloc(n * sizeof(NI_NODEADDR)));
    uint8_t* types = static_cast<uint8_t*>(malloc(n));
    uint16_t* counts = ppCountList != nullptr ? static_cast<uint16_t*>(malloc(n * sizeof(uint16_t))) : nullptr;
    // A null counts array is a failure only if the caller asked for counts. The cleanup frees all
    // three, as free accepts NULL.
    if (addrs == nullptr || types == nullptr || (ppCountList != nullptr && counts == nullptr)) {
        free(addrs);
        free(types);
        free(counts);
        // The 3 stands for one type byte and two count bytes per element; it is reported even if
        // no counts were requested.
        unsigned long bytes = (unsigned long)(n * (sizeof(NI_NODEADDR) + 3));
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for %lu bytes", fn, bytes);
        NiITrcErr(tf, kFile, __LINE__, "%s: malloc failed for %lu bytes\n", fn, bytes);
        return NIEINTERN;
    }
    for (int i = 0; i < used; ++i) {
        addrs[i] = g_al[i].peerAddr;
        types[i] = (uint8_t)g_al[i].type;
        if (counts != nullptr) counts[i] = g_al[i].count;
    }
    *ppPeerAddrList = addrs;
    *ppEntryTypeList = types;
    if (ppCountList != nullptr) *ppCountList = counts;
    *pListSize = used;
    return 0;
}

// Only chooses a slot and leaves its contents alone. When *pNew is 1 the caller must fill in
// address, type and count, because a reused slot still holds the data of the friendly peer that
// had it.
int NiIAlFindEntry(const NI_NODEADDR* peer, int create, int* pNew) {
    static const char* const fn = "NiIAlFindEntry";
    int dummy;
    if (pNew == nullptr) pNew = &dummy;
    *pNew = 0;
    if (g_al == nullptr || peer == nullptr) return -1;
    for (int i = 0; i < g_alSize; ++i) {
        // No used slot follows a free one, so reaching it proves that the peer has no entry.
        if (g_al[i].type == NI_AL_TYPE_FREE) {
            if (!create) return -1;
            if (i == g_alSize - 1) NiITrcWarn(tf, kFile, __LINE__, "%s: last free accept list entry in use (%d)\n", fn, i);
            *pNew = 1;
            return i;
        }
        if (memcmp(g_al[i].peerAddr.addr, peer->addr, sizeof peer->addr) == 0) return i;
    }
    if (!create) return -1;
    /* Full: a friendly peer's slot may go, an idle one first. */
    int withConns = -1;
    // Visits each slot once, starting behind the last reused one and wrapping round: with size 10
    // and g_alRoundRobin 8 the order is 9, 0, 1 and so on up to 8. This spreads the reuse over the
    // friendly slots instead of hitting the same one each time.
    for (int k = 1; k <= g_alSize; ++k) {
        int i = (g_alRoundRobin + k) % g_alSize;
        // Unknown, suspicious and invader entries are never displaced; losing one would reset the
        // peer's count or lift its rejection.
        if (g_al[i].type != NI_AL_TYPE_FRIENDLY) continue;
        if (g_al[i].count == 0) {
            g_alRoundRobin = i;
            *pNew = 1;
            return i;
        }
        // Remembers the first friendly slot with connections, but keeps looking, since an idle one
        // further on is preferred.
        if (withConns < 0) withConns = i;
    }
    if (withConns >= 0) {
        NiITrc(tf, 2, "%s: return used friendly slot %d\n", fn, withConns);
        /* The handles of the peer that loses its slot hold no count any
         * more: should the peer come back, their close must not lower its
         * new entry. */
        if (nitab != nullptr)
            NiIWalkNitab(
                [](NITAB* h, void* arg) {
                    const NI_NODEADDR* gone = static_cast<const NI_NODEADDR*>(arg);
                    if (h->mAlCounted && h->mType != NI_LISTEN && h->mType != NI_RI_LISTEN &&
                        memcmp(h->con.mPeerAddr.addr, gone->addr, sizeof gone->addr) == 0)
                        h->mAlCounted = 0;
                },
                &g_al[withConns].peerAddr);
        *pNew = 1;
        return withConns;
    }
    NiITrc(tf, 2, "%s: no free slot found (max=%d)\n", fn, g_alSize);
    return -1;
}

// Returns 0 without counting the handle if there is no list, the peer is local or no slot can be
// had. Otherwise an accepted handle gets mAlCounted, which is what entitles its close to lower the
// count.
NIERR NiIAlCheckAccept(NITAB* h) {
    static const char* const fn = "NiIAlCheckAccept";
    if (g_al == nullptr || h == nullptr) return 0;
    const NI_NODEADDR* peer = &h->con.mPeerAddr;
    if (NiILocalCheck(peer, NiIHdlTrc(h))) return 0;
    int isNew = 0;
    int i = NiIAlFindEntry(peer, 1, &isNew);
    if (i < 0) return 0; /* list full: accepted, not counted */
    NI_AL_ENTRY& e = g_al[i];
    // No limit is tested for a new entry, because NiAlInit guarantees that each limit is at least
    // 1. All fields are overwritten, so nothing of a displaced friendly peer survives.
    if (isNew) {
        e.peerAddr = *peer;
        e.type = NI_AL_TYPE_UNKNOWN;
        e.count = 1;
        h->mAlCounted = 1;
        return 0;
    }
    char at[NI_NODEADDR_STR_LEN];
    uint16_t max = 0;
    switch (e.type) {
    case NI_AL_TYPE_UNKNOWN: max = g_maxUnknown; break;
    case NI_AL_TYPE_FRIENDLY: max = g_maxFriendly; break;
    case NI_AL_TYPE_SUSPICIOUS: max = g_maxSuspicious; break;
    case NI_AL_TYPE_INVADER:
        NiAddrToStr(peer, at, sizeof at);
        NiITrc(NiIHdlTrc(h), 2, "%s: connection rejected (invader peer %s)\n", fn, at);
        // The handle is closed here, so after NIETIMEOUT the caller must not go on using it. This
        // call has not set mAlCounted, so the rejected handle holds no count to give back.
        NiICloseHandle(h, 1);
        return NIETIMEOUT;
    default:
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: unknown type of slot %d (type=%d)\n", fn, i, (int)e.type);
        return 0;
    }
    // The count is that of the connections already open: with a limit of 10 the tenth is accepted
    // at count 9 and the eleventh is rejected at count 10. A limit breach leaves the count
    // unchanged.
    if (e.count >= max) {
        NiAddrToStr(peer, at, sizeof at);
        NiITrc(NiIHdlTrc(h), 2, "%s: connection rejected (%s peer %s; max=%d)\n", fn, typeName(e.type), at, (int)max);
        NiICloseHandle(h, 1);
        return NIETIMEOUT;
    }
    e.count += 1;
    h->mAlCounted = 1;
    return 0;
}

// The flag makes a second call harmless. The entry is found again by peer address rather than by a
// stored index, because a slot may have passed to another peer meanwhile.
void NiIAlReleaseHdl(NITAB* h) {
    if (h == nullptr || !h->mAlCounted) return;
    if (g_al != nullptr) releaseCount(&h->con.mPeerAddr);
    h->mAlCounted = 0;
}

// Classifies the peer behind a connection and takes that connection out of the count. A handle
// that holds no count, such as one from a local peer, returns 0 and changes nothing.
NIERR NiAlChangeType(NI_HDL hdl, uint16_t newEntryType) {
    static const char* const fn = "NiAlChangeType";
    NITAB* h = NiICheckHdl(hdl, fn, kFile, __LINE__, true);
    if (h == nullptr) return NIEINVAL;
    if (h->mType == NI_LISTEN) return inval(__LINE__, fn, "pHdl->mType == NI_LISTEN");
    if (h->mType == NI_RI_LISTEN) return inval(__LINE__, fn, "pHdl->mType == NI_RI_LISTEN");
    if (!typeSettable(newEntryType))
        return inval(__LINE__, fn,
                     "newEntryType != NI_AL_TYPE_FRIENDLY && newEntryType != NI_AL_TYPE_SUSPICIOUS && "
                     "newEntryType != NI_AL_TYPE_INVADER");
    if (!h->mAlCounted) return 0;
    if (g_al == nullptr) return notInit(__LINE__, fn);
    int isNew = 0;
    int i = NiIAlFindEntry(&h->con.mPeerAddr, 0, &isNew);
    if (i >= 0) {
        g_al[i].type = newEntryType;
        // The count is given back now, and clearing mAlCounted keeps the later close from lowering
        // the entry a second time.
        if (g_al[i].count > 0) g_al[i].count -= 1;
        h->mAlCounted = 0;
    }
    return 0;
}

// Classifies a peer by address, with or without open connections. If no entry exists and create is
// 0, or no slot can be had, the result is still 0 although nothing was stored.
NIERR NiAlChangeType(const NI_NODEADDR* pPeerAddr, uint16_t newEntryType, int create) {
    static const char* const fn = "NiAlChangeType";
    if (pPeerAddr == nullptr) return inval(__LINE__, fn, "pPeerAddr == NULL");
    // Local peers are refused because NiIAlCheckAccept lets them pass before it looks at the list,
    // so an entry would have no effect.
    if (NiILocalCheck(pPeerAddr, tf)) return inval(__LINE__, fn, "NiILocalCheck(pPeerAddr, &tf) == TRUE");
    if (!typeSettable(newEntryType))
        return inval(__LINE__, fn,
                     "newEntryType != NI_AL_TYPE_FRIENDLY && newEntryType != NI_AL_TYPE_SUSPICIOUS && "
                     "newEntryType != NI_AL_TYPE_INVADER");
    if (g_al == nullptr) return notInit(__LINE__, fn);
    int isNew = 0;
    int i = NiIAlFindEntry(pPeerAddr, create, &isNew);
    if (i < 0) return 0;
    // A reused slot may still carry another peer's count, so it starts again at 0. A known peer
    // keeps its count under the new type: a friendly one with 15 connections that turns suspicious
    // with a limit of 5 is rejected until its count drops below 5.
    if (isNew) {
        g_al[i].peerAddr = *pPeerAddr;
        g_al[i].count = 0;
    }
    g_al[i].type = newEntryType;
    return 0;
}

/* ---------------- per-peer trace ---------------- */

NIERR NiSetTraceForPeer(const NI_NODEADDR* pPeerAddr, const NI_NODEADDR* pMask) {
    // Without a mask the entry covers exactly one address. Duplicates are not detected, so setting
    // the same range twice uses two of the slots.
    static const char* const fn = "NiSetTraceForPeer";
    if (pPeerAddr == nullptr) return inval(__LINE__, fn, "pPeerAddr == NULL");
    if (g_peerTraceCount >= NI_PEER_TRACE_MAX)
        return NiIErrWarn(kFile, __LINE__, NIETOO_SMALL, "%s: no more free slots (%d)", fn, NI_PEER_TRACE_MAX);
    NI_NODEADDR mask = pMask != nullptr ? *pMask : fullMask();
    NI_PEER_TRACE_ENTRY& e = g_peerTrace[g_peerTraceCount];
    // Masking at this point lets NiICheckPeerAddr compare a masked peer byte directly with the
    // stored one: address byte 0x2F under mask byte 0xF0 is kept as 0x20.
    for (int i = 0; i < 16; ++i) e.addr.addr[i] = (unsigned char)(pPeerAddr->addr[i] & mask.addr[i]);
    e.mask = mask;
    g_peerTraceCount += 1;
    if (ct_level >= 2) {
        char text[NI_ADDRMASK_STR_LEN];
        NiAddrMaskToStr(&e.addr, &e.mask, text, sizeof text);
        NiITrc(tf, 2, "%s: new address %s\n", fn, text);
    }
    return 0;
}

// Removes each entry whose range lies wholly inside the given one, not just an exact match. A mask
// of all zero bits therefore clears the list, and finding nothing to remove also returns 0.
NIERR NiClearTraceForPeer(const NI_NODEADDR* pPeerAddr, const NI_NODEADDR* pMask) {
    static const char* const fn = "NiClearTraceForPeer";
    if (pPeerAddr == nullptr) return inval(__LINE__, fn, "pPeerAddr == NULL");
    if (g_peerTraceCount == 0) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: no occupied slots", fn);
    NI_NODEADDR mask = pMask != nullptr ? *pMask : fullMask();
    char text[NI_ADDRMASK_STR_LEN];
    if (ct_level >= 2) {
        NiAddrMaskToStr(pPeerAddr, &mask, text, sizeof text);
        NiITrc(tf, 2, "%s: remove address(es) %s\n", fn, text);
    }
    int kept = 0;
    for (int i = 0; i < g_peerTraceCount; ++i) {
        const NI_PEER_TRACE_ENTRY& e = g_peerTrace[i];
        bool inside = true;
        for (int b = 0; b < 16 && inside; ++b) {
            // An entry is inside if its mask has all bits of the given mask and both addresses
            // agree in those bits. For a given byte 0xF0, an entry mask 0xFF qualifies, but 0xC0
            // describes a wider range and the entry stays.
            unsigned char m = mask.addr[b];
            if ((e.mask.addr[b] & m) != m || ((e.addr.addr[b] ^ pPeerAddr->addr[b]) & m) != 0) inside = false;
        }
        if (inside) {
            if (ct_level >= 2) {
                NiAddrMaskToStr(&e.addr, &e.mask, text, sizeof text);
                NiITrc(tf, 2, "    %s removed\n", text);
            }
            continue;
        }
        // Packs the survivors in place and in order; kept never exceeds i, so no entry is
        // overwritten before it has been examined.
        g_peerTrace[kept++] = e;
    }
    g_peerTraceCount = kept;
    return 0;
}

// Copies at most listLen entries but reports the full number in *pFound: with 4 entries and
// listLen 2, two are copied and *pFound is 4. The caller must limit its own loop to the smaller
// value.
NIERR NiGetTraceForPeerList(NI_NODEADDR* pPeerAddrList, NI_NODEADDR* pPeerAddrMaskList, int listLen, int* pFound) {
    static const char* const fn = "NiGetTraceForPeerList";
    if (pPeerAddrList == nullptr) return inval(__LINE__, fn, "pPeerAddrList == NULL");
    if (pPeerAddrMaskList == nullptr) return inval(__LINE__, fn, "pPeerAddrMaskList == NULL");
    if (pFound == nullptr) return inval(__LINE__, fn, "pFound == NULL");
    for (int i = 0; i < g_peerTraceCount && i < listLen; ++i) {
        pPeerAddrList[i] = g_peerTrace[i].addr;
        pPeerAddrMaskList[i] = g_peerTrace[i].mask;
    }
    *pFound = g_peerTraceCount;
    return 0;
}

int NiIPeerTraceActive(void) { return g_peerTraceCount > 0; }

// The first matching range is enough, so the search ends there. A peer outside the ranges leaves
// mTrace as it was; nothing is switched off here.
void NiICheckPeerAddr(NITAB* h, const NI_NODEADDR* peer) {
    static const char* const fn = "NiICheckPeerAddr";
    if (h == nullptr || peer == nullptr) return;
    for (int i = 0; i < g_peerTraceCount; ++i) {
        const NI_PEER_TRACE_ENTRY& e = g_peerTrace[i];
        bool match = true;
        for (int b = 0; b < 16 && match; ++b)
            if ((peer->addr[b] & e.mask.addr[b]) != e.addr.addr[b]) match = false;
        if (!match) continue;
        char text[NI_ADDRMASK_STR_LEN];
        NiAddrMaskToStr(&e.addr, &e.mask, text, sizeof text);
        NiITrc(NiIHdlTrc(h), 1, "%s: peer of hdl %d matches trace mask %s\n", fn, h->mHdl, text);
        h->mTrace = 1;
        return;
    }
}
