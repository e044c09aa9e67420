/* IPv4 host cache: host-name/address answers of the operating system for
 * IPv4 addresses, negative answers included, in a fixed array searched from
 * the front; a full array is emptied. */
#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "nixxhs.h"
#include "zorstr.h"

namespace {
const char* const kFile = "nixxhl";
int64_t now() { return NiHSNow(); }
// Bounds the address array on the stack in GetNodeAddr. Only its first element is used, so a host
// with more addresses than this still resolves.
const int kMaxAddrs = 48;
}  // namespace

// The table may be null when the cache is disabled, and free accepts that.
NIHIMPL_LINEAR::~NIHIMPL_LINEAR() { free(entries); }

// Works only while no table exists; a second call with a live table is reported through
// NiHSInitTwice. With n = 0 no table is created, entries stays null and the cache is disabled,
// which still counts as success.
int NIHIMPL_LINEAR::Init(unsigned n, unsigned valid, unsigned unknownName, unsigned unknownAddr) {
    static const char* const fn = "NiHLInit";
    if (entries != nullptr) {
        return NiHSInitTwice(kFile, __LINE__, fn);
    }
    indexSize = n;
    count = 0;
    tValid = valid;
    tUnknownName = unknownName;
    tUnknownAddr = unknownAddr;
    if (n > 0) {
        entries = (Entry*)NiHSAllocTable(n, sizeof(Entry), "host buf", kFile, __LINE__, fn);
        if (entries == nullptr) {
            // Keeps indexSize in step with the missing table, because setHostEntry and
            // dumpHostLine test indexSize before they touch entries.
            indexSize = 0;
            return NIEINTERN;
        }
    } else {
        NiITrc(tf, 2, "%s: disable host buf\n", fn);
    }
    return 0;
}

// Resizing drops all cached answers; nothing is copied to the new table. The three time limits
// were stored by the earlier Init and are handed back unchanged.
int NIHIMPL_LINEAR::SetIndexSize(unsigned n) {
    free(entries);
    // Init refuses to run while entries is non-null, so the pointer must be cleared after the free
    // and before the call.
    entries = nullptr;
    indexSize = 0;
    count = 0;
    int rc = Init(n, tValid, tUnknownName, tUnknownAddr);
    if (rc != 0) NiITrc(tf, 1, "%s: init failed (rc=%d)\n", "NiHLSetIndexSize", rc);
    return rc;
}

int NIHIMPL_LINEAR::Flush() {
    // Zeroed bytes read as STAT_SLOT_FREE, so clearing the memory also frees every slot. The null
    // test covers a disabled cache.
    if (entries != nullptr) memset(entries, 0, indexSize * sizeof(Entry));
    count = 0;
    NiITrc(tf, 2, "%s: cache flushed\n", "NiHLFlush");
    stamp = now();
    return 0;
}

// A non-negative index names an expired entry that is overwritten in place, leaving count alone
// and avoiding a second entry for the same key. With -1 the next slot at the end is taken and
// count grows. The caller must zero and fill the slot.
NIHIMPL_LINEAR::Entry* NIHIMPL_LINEAR::slotFor(int expiredIdx) {
    if (expiredIdx >= 0) return &entries[expiredIdx];
    return &entries[count++];
}

int NIHIMPL_LINEAR::GetNodeAddr(const char* name, NI_NODEADDR* out, int mode, unsigned protocol,
                                CTrcHandle trc) {
    static const char* const fn = "NiHLGetNodeAddr";
    (void)protocol;
    if (name[0] == 0) {
        NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "hostname empty");
        return NIEHOST_UNKNOWN;
    }
    bool cache = inUse(mode);
    int len = (int)strnlenR(name, 4096);
    // A name too long for an entry matters only if the cache takes part. With NI_HS_MODE_NOBUF
    // nothing is stored, so the length check is skipped and the name goes straight to the
    // operating system.
    if (mode != NI_HS_MODE_NOBUF &&
        !NiHSNameFits(name, NI_HOSTNAME_ROOM, "hostname", trc, kFile, __LINE__, fn)) {
        if (mode == NI_HS_MODE_CACHE) {
            NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: hostname too long for buffer", name);
            return NIEHOST_UNKNOWN;
        }
        // The long name can still be resolved, but it is neither searched for nor stored, since it
        // would not fit into Entry::name.
        cache = false;
    }
    int expiredIdx = -1;
    if (cache) {
        int64_t t = now();
        // The search ends at the first free slot as well as at count, so live entries must stay
        // contiguous from the front.
        for (unsigned i = 0; i < count && entries[i].state != STAT_SLOT_FREE; ++i) {
            Entry& e = entries[i];
            // Entries that only record an unknown address carry no usable name, so the state bits
            // are tested before the names are compared.
            if (!(e.state & (STAT_UNKNOWN_NAME | STAT_VALID_NAME)) || strcmp(e.name, name) != 0) continue;
            NiITrc(trc, 2, "%s: found hostname '%s' in cache\n", fn, name);
            if (expired(e, t)) {
                NiITrc(trc, 2, "%s: retrying to get address for '%s'\n", fn, name);
                // Remembers the stale slot so that the fresh answer, positive or negative,
                // replaces it. In cache-only mode the stale entry is not used either, and the call
                // ends as "not cached".
                expiredIdx = (int)i;
                break;
            }
            if (e.state == STAT_UNKNOWN_NAME) {
                NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: hostname cached as unknown", name);
                return NIEHOST_UNKNOWN;
            }
            *out = NI_ADDR_ANY_I4_INIT;
            // The IPv4 address sits in bytes 12 to 15 of the node address; the initializer
            // supplies the bytes before it.
            memcpy(out->addr + 12, e.ipv4, 4);
            return 0;
        }
    }
    if (mode == NI_HS_MODE_CACHE) {
        NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: hostname not cached", name);
        return NIEHOST_UNKNOWN;
    }
    NI_NODEADDR list[kMaxAddrs];
    int n = kMaxAddrs;
    char canon[NI_HOSTNAME_ROOM] = "";
    unsigned start = timerStart();
    NIERR rc = NiPGetHostByName(name, 1, 0, list, &n, canon, sizeof canon, trc);
    bool found = false;
    // NIETOO_SMALL means more addresses than the list can hold. That still counts as found,
    // because only list[0] is used. Other failures besides NIEHOST_UNKNOWN are traced and then
    // handled as an unknown host, including the negative cache entry.
    if (rc == 0 && n > 0) {
        found = true;
    } else if (rc == NIETOO_SMALL) {
        NiITrc(trc, 2, "%s: more than %d interfaces found (%d)\n", fn, kMaxAddrs, n);
        found = true;
    } else if (rc != NIEHOST_UNKNOWN) {
        NiITrc(trc, 1, "%s: NiPGetHostByName failed (rc=%d)\n", fn, rc);
    }
    NiHSTraceTimed(fn, name, true, found, start, traceLimit, this);
    if (found)
        NiITrc(trc, 2, "%s: got hostname '%s' from operating system\n", fn, name);
    else
        NiITrc(trc, 2, "%s: hostname '%s' not found by operating system\n", fn, name);
    if (cache && len < NI_HOSTNAME_ROOM) {
        Entry* e = slotFor(expiredIdx);
        memset(e, 0, sizeof *e);
        strcpy_sR(e->name, sizeof e->name, name);
        if (found) {
            // The entry may answer address lookups only if the name asked for is the canonical
            // one. If "www" resolves with canonical name "host1", the entry serves later lookups
            // of "www", but GetHostName will not return "www" for that address.
            e->state = STAT_VALID_NAME | (strcmp(canon, name) == 0 ? STAT_VALID_ADDR : 0);
            memcpy(e->ipv4, list[0].addr + 12, 4);
        } else {
            e->state = STAT_UNKNOWN_NAME;
        }
        e->stamp = now();
        // The check follows the store, so filling the last slot empties the whole table, new entry
        // included. With indexSize 4, the fourth append raises count to 4 and count drops to 0.
        // The caller still gets its answer, as it is taken from list and not from the entry.
        if (count >= indexSize) {
            memset(entries, 0, indexSize * sizeof(Entry));
            count = 0;
            NiITrc(trc, 2, "%s: hostbuf overflow\n", fn);
        }
    }
    if (!found) {
        // An error already set by the lookup below is kept, since it can say more than this
        // general one.
        if (!ErrIsSet()) NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: hostname unknown", name);
        return NIEHOST_UNKNOWN;
    }
    *out = NI_ADDR_ANY_I4_INIT;
    memcpy(out->addr + 12, list[0].addr + 12, 4);
    return 0;
}

int NIHIMPL_LINEAR::GetHostName(const NI_NODEADDR* addr, char* buf, int size, char fq, int mode,
                                CTrcHandle trc) {
    static const char* const fn = "NiHLGetHostName";
    if (!NiIsIPv4Mapped(addr)) {
        NiITrcWarn(trc, kFile, __LINE__, "%s: implementation doesn't support IPv6\n", fn);
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: implementation doesn't support IPv6", fn);
        return NIEINVAL;
    }
    char at[NI_NODEADDR_STR_LEN];
    NiAddrToStr(addr, at, sizeof at);
    // Needs room for the terminating zero: a name of 4 characters with size 4 gives NIETOO_SMALL,
    // while size 5 succeeds. Shared by the cache hit and the operating system answer.
    auto copyName = [&](const char* name) -> int {
        int l = (int)strlen(name);
        if (l >= size) {
            NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: buffer too small (%d<=%d)", fn, size, l);
            return NIETOO_SMALL;
        }
        strcpy_sR(buf, (size_t)size, name);
        return 0;
    };
    bool cache = inUse(mode);
    int expiredIdx = -1;
    if (cache) {
        int64_t t = now();
        for (unsigned i = 0; i < count && entries[i].state != STAT_SLOT_FREE; ++i) {
            Entry& e = entries[i];
            if (!(e.state & (STAT_UNKNOWN_ADDR | STAT_VALID_ADDR)) || memcmp(e.ipv4, addr->addr + 12, 4) != 0)
                continue;
            NiITrc(trc, 2, "%s: found address %s in cache\n", fn, at);
            if (e.state & STAT_UNKNOWN_ADDR) {
                if (!expired(e, t)) {
                    NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, at, "%s: address cached as unknown", at);
                    return NIEHOST_UNKNOWN;
                }
                expiredIdx = (int)i;
                break;
            }
            // A short name cannot satisfy a request for a fully qualified one, but a later entry
            // for the same address might, so the search goes on. The skipped entry stays, and
            // expiredIdx is not set for it.
            if (fq == 1 && strchr(e.name, '.') == nullptr) {
                NiITrc(trc, 2, "%s: FQDN requested, skip short hostname %s from cache for '%s'\n", fn, e.name, at);
                continue;
            }
            if (expired(e, t)) {
                NiITrc(trc, 2, "%s: retrying to get hostname for '%s'\n", fn, at);
                expiredIdx = (int)i;
                break;
            }
            return copyName(e.name);
        }
    }
    if (mode == NI_HS_MODE_CACHE) {
        NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, at, "%s: address not cached", at);
        return NIEHOST_UNKNOWN;
    }
    char name[NI_HOSTNAME_ROOM];
    unsigned start = timerStart();
    NIERR rc = NiPGetHostByAddr(addr, 0, name, sizeof name, trc);
    NiHSTraceTimed(fn, at, false, rc == 0, start, traceLimit, this);
    if (rc != 0 && rc != NIEHOST_UNKNOWN) NiITrc(trc, 1, "%s: NiPGetHostByAddr failed (rc=%d)\n", fn, rc);
    if (rc == 0)
        NiITrc(trc, 2, "%s: got address %s from operating system\n", fn, at);
    else
        NiITrc(trc, 2, "%s: address %s not found by operating system\n", fn, at);
    if (cache) {
        Entry* e = slotFor(expiredIdx);
        memset(e, 0, sizeof *e);
        memcpy(e->ipv4, addr->addr + 12, 4);
        e->stamp = now();
        if (rc == 0) {
            strcpy_sR(e->name, sizeof e->name, name);
            // Unlike a forward lookup, an answer found by address is marked valid both ways, so
            // GetNodeAddr can serve the returned name from this entry.
            e->state = STAT_VALID_ADDR | STAT_VALID_NAME;
        } else {
            e->state = STAT_UNKNOWN_ADDR;
        }
        if (count >= indexSize) {
            memset(entries, 0, indexSize * sizeof(Entry));
            count = 0;
            NiITrc(trc, 2, "%s: hostbuf overflow\n", fn);
        }
    }
    if (rc != 0) return NIEHOST_UNKNOWN;
    // The name was cached before this copy, so a caller that gets NIETOO_SMALL may find the answer
    // in the cache when it retries with a larger buffer.
    return copyName(name);
}

// Removes the first entry with this name, positive or negative. NIEHOST_UNKNOWN tells the caller
// that nothing was removed.
int NIHIMPL_LINEAR::setHostInvalid(const char* name, CTrcHandle trc) {
    static const char* const fn = "NiHLsetHostInvalid";
    if (!NiHSNameFits(name, NI_HOSTNAME_ROOM, "hostname", trc, kFile, __LINE__, fn))
        return NIEHOST_UNKNOWN;
    for (unsigned i = 0; i < count && entries != nullptr; ++i) {
        if (entries[i].state == STAT_SLOT_FREE || strcmp(entries[i].name, name) != 0) continue;
        NiITrc(trc, 2, "%s: found (resetting) hostname '%s' in cache\n", fn, name);
        // The last entry moves into the gap so that no free slot is left in the middle, where
        // searches would stop. The order of entries is therefore not kept.
        if (i != count - 1) entries[i] = entries[count - 1];
        memset(&entries[count - 1], 0, sizeof(Entry));
        --count;
        return 0;
    }
    NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: hostname not cached", name);
    return NIEHOST_UNKNOWN;
}

// Adds or changes an entry by hand. Name and address are each optional, and a null one leaves that
// field of an existing entry as it was.
int NIHIMPL_LINEAR::setHostEntry(const char* name, const char* addrText, int type, unsigned st,
                                 unsigned protocol) {
    static const char* const fn = "NiHLsetHostEntry";
    (void)protocol;
    if (name != nullptr && !NiHSNameFits(name, NI_HOSTNAME_ROOM, "hostname", tf, kFile, __LINE__, fn))
        return NIEINVAL;
    NI_NODEADDR a;
    if (addrText != nullptr) {
        if (strnlenR(addrText, 8) < 7 || NiStrToAddr(&a, addrText) != 0) {
            NiITrc(tf, 1, "%s: address invalid '%s'\n", fn, addrText);
            return NIEINVAL;
        }
        if (!NiIsIPv4Mapped(&a)) {
            NiITrc(tf, 1, "%s: implementation doesn't support IPv6\n", fn);
            return NIEINVAL;
        }
    }
    // Accepts 0, a single state bit, or 12, the one permitted combination, which marks name and
    // address both valid.
    if (!(type == 0 || type == 1 || type == 2 || type == 4 || type == 8 || type == 12)) {
        NiITrc(tf, 1, "%s: Entrytype invalid '%d'\n", fn, type);
        return NIEINVAL;
    }
    if (indexSize == 0) return 0;
    Entry* e = nullptr;
    unsigned i = 0;
    // Stops at the first entry matching the name or the address, whichever comes first in the
    // table. Without a match, i is left at the first free slot, or at indexSize if there is none.
    for (; i < indexSize && entries[i].state != STAT_SLOT_FREE; ++i) {
        if (name != nullptr && strcmp(entries[i].name, name) == 0) {
            NiITrc(tf, 2, "%s: found (replacing) hostname '%s' in cache\n", fn, name);
            e = &entries[i];
            break;
        }
        if (addrText != nullptr && memcmp(entries[i].ipv4, a.addr + 12, 4) == 0) {
            NiITrc(tf, 2, "%s: found (replacing) address '%s' in cache\n", fn, addrText);
            e = &entries[i];
            break;
        }
    }
    if (e == nullptr) {
        /* A new entry needs a state; type 0 would leave an entry that every
         * search stops at, so it is refused. */
        if (type == 0) {
            NiITrc(tf, 1, "%s: Entrytype invalid '%d'\n", fn, type);
            return NIEINVAL;
        }
        // With no free slot the new entry is dropped and 0 is returned; the table is not emptied
        // here as it is in the lookups.
        if (i >= indexSize) return 0;
        e = &entries[i];
        memset(e, 0, sizeof *e);
        if (i >= count) count = i + 1;
    }
    int64_t t = now();
    // A non-zero st replaces the current time, which lets the caller choose the age of the entry.
    e->stamp = st != 0 ? (int64_t)st : t;
    NiITrc(tf, 3, "%s: set timestamp to '%d' (time=%d)\n", fn, (int)e->stamp, (int)t);
    if (addrText != nullptr) {
        memcpy(e->ipv4, a.addr + 12, 4);
        NiITrc(tf, 3, "%s: set address to '%s'\n", fn, addrText);
    }
    if (name != nullptr) {
        strcpy_sR(e->name, sizeof e->name, name);
        NiITrc(tf, 3, "%s: set hostname to '%s'\n", fn, name);
    }
    // Type 0 on an existing entry keeps its state and changes only the stamp and the given fields.
    if (type != 0) {
        e->state = (unsigned char)type;
        NiITrc(tf, 3, "%s: set EntryType to '%d = %s'\n", fn, type,
               type == 12 ? "STAT_VALID_ADDR|STAT_VALID_NAME" : NiHSStateName(type));
    }
    return 0;
}

// Drops expired entries and closes the gaps by moving live ones from the end forward. With slots
// A, expired, C, expired, slot 1 is cleared, the expired tail is discarded, C moves into slot 1,
// and count goes from 4 to 2.
void NIHIMPL_LINEAR::compact() {
    int64_t t = now();
    for (unsigned j = 0; j < count; ++j) {
        Entry& e = entries[j];
        if (e.state != STAT_SLOT_FREE && expired(e, t)) memset(&e, 0, sizeof e);
        if (e.state != STAT_SLOT_FREE) continue;
        // Discards free or expired entries at the end until a live one is found to fill slot j. If
        // none is left, slot j stays free and the final loop trims it off count.
        while (count > j + 1) {
            Entry& k = entries[count - 1];
            if (k.state == STAT_SLOT_FREE || expired(k, t)) {
                memset(&k, 0, sizeof k);
                --count;
                continue;
            }
            e = k;
            memset(&k, 0, sizeof k);
            --count;
            break;
        }
    }
    while (count > 0 && entries[count - 1].state == STAT_SLOT_FREE) --count;
}

int NIHIMPL_LINEAR::dumpHostLine(char* buf, unsigned size, char* pDone, int format) {
    static const char* const fn = "NiHLDumpBufLine";
    if (size > 0) buf[0] = 0;
    if (indexSize == 0) {
        *pDone = 1;
        return 0;
    }
    // Compacting only at the start of a dump removes expired entries first and keeps this function
    // from moving rows while the cursor is partway through the table.
    if (cursor == 0) compact();
    if (cursor >= count || entries[cursor].state == STAT_SLOT_FREE) {
        *pDone = 1;
        return 0;
    }
    const Entry& e = entries[cursor];
    char at[NI_IPv4ADDR_STR_LEN];
    // A negative name entry has no address and a negative address entry has no name, so the
    // missing column shows "-".
    if (e.state == STAT_UNKNOWN_NAME) {
        strcpy_sR(at, sizeof at, "-");
    } else {
        NI_NODEADDR a = NI_ADDR_ANY_I4_INIT;
        memcpy(a.addr + 12, e.ipv4, 4);
        NiAddrToStr(&a, at, sizeof at);
    }
    const char* name = e.state == STAT_UNKNOWN_ADDR ? "-" : e.name;
    const char* status = (e.state & (STAT_VALID_ADDR | STAT_VALID_NAME)) ? "VALID" : "UNKNOWN";
    char type = (e.state & STAT_VALID_NAME) ? 'A' : ' ';
    char line[256];
    int l;
    if (format == 2)
        l = snprintfR(line, sizeof line, "%-4d%-7.7s %c %-15.15s %s%c", (int)cursor, status, type, at, name, '\n');
    else if (format == 1)
        l = snprintfR(line, sizeof line, "%d%c%s%c%c%c%s%c%s%c%s%c", (int)cursor, '\t', status, '\t', type, '\t',
                      at, '\t', "~", '\t', name, '\n');
    else
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (format %d)", fn, format);
    return NiHSDumpLine(line, l, buf, size, &cursor, pDone, kFile, __LINE__, fn);
}
