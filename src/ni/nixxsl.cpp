/* Service-name cache: a fixed array of port/name answers of the operating
 * system, negative answers included, searched from the front; an expired
 * entry is refreshed in place, a full array is emptied. */
#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "nixxhs.h"
#include "zorstr.h"

namespace {
const char* const kFile = "nixxsl";
// Expiry times are both written and compared with this one clock, so entries stay comparable with
// each other.
int64_t now() { return NiHSNow(); }
}  // namespace

NISIMPL_LINEAR::~NISIMPL_LINEAR() { free(entries); }

// A size of 0 is a valid setting: no table is allocated and lookups go straight to the operating
// system. A failed allocation also leaves indexSize at 0, so the object stays usable without a
// cache. A second call is refused while a table exists, hence SetIndexSize frees the old one
// first.
int NISIMPL_LINEAR::Init(unsigned n, unsigned valid, unsigned unknownName, unsigned unknownPort) {
    static const char* const fn = "NiSrvLInit";
    if (entries != nullptr) {
        return NiHSInitTwice(kFile, __LINE__, fn);
    }
    indexSize = n;
    count = 0;
    tValid = valid;
    tUnknownName = unknownName;
    tUnknownPort = unknownPort;
    if (n > 0) {
        entries = (Entry*)NiHSAllocTable(n, sizeof(Entry), "serv bufs", kFile, __LINE__, fn);
        if (entries == nullptr) {
            indexSize = 0;
            return NIEINTERN;
        }
    } else {
        NiITrc(tf, 2, "%s: disable serv bufs\n", fn);
    }
    return 0;
}

// Resizing drops the cached answers but keeps the three timeouts. The pointer must be cleared
// before Init, which otherwise reports a double initialisation; if Init fails, the cache is left
// switched off.
int NISIMPL_LINEAR::SetIndexSize(unsigned n) {
    static const char* const fn = "NiSrvLSetIndexSize";
    free(entries);
    entries = nullptr;
    indexSize = 0;
    count = 0;
    int rc = Init(n, tValid, tUnknownName, tUnknownPort);
    if (rc != 0) NiITrc(tf, 1, "%s: init failed (rc=%d)\n", fn, rc);
    return rc;
}

// Zeroing the array relies on an all-zero entry reading as STAT_SLOT_FREE, the state at which the
// lookups stop scanning. The array itself stays allocated.
int NISIMPL_LINEAR::Flush() {
    if (entries != nullptr) memset(entries, 0, indexSize * sizeof(Entry));
    count = 0;
    NiITrc(tf, 2, "%s: service cache flushed\n", "NiSrvLFlush");
    stamp = now();
    return 0;
}

// Writes one answer, either over the expired entry the lookup found or at the end of the array. On
// entry count is below indexSize, because reaching the limit empties the array at once. With
// indexSize 100 the hundredth append wipes everything, the new answer included, so at most 99
// entries stay.
void NISIMPL_LINEAR::store(int expiredIdx, const char* name, uint16_t port, unsigned char state) {
    Entry* e;
    if (expiredIdx >= 0) {
        e = &entries[expiredIdx];
    } else {
        e = &entries[count++];
    }
    memset(e, 0, sizeof *e);
    e->state = state;
    e->port = port;
    if (name != nullptr) strcpy_sR(e->name, sizeof e->name, name);
    int64_t t = now();
    // The lifetime depends on the kind of answer. A valid entry stored at 1000 with tValid 600
    // gets expiry 1600; the lookups test expiry < t, so it is still served at 1600 and refreshed
    // from 1601 on.
    e->expiry = t + (state == STAT_VALID_ADDR ? tValid : state == STAT_UNKNOWN_NAME ? tUnknownName : tUnknownPort);
    if (count >= indexSize) {
        memset(entries, 0, indexSize * sizeof(Entry));
        count = 0;
        NiITrc(tf, 2, "%s: servbuf overflow\n", "NiSrvLStore");
    }
}

// Takes the port in network byte order and tries the cache before the operating system.
// NI_HS_MODE_NOBUF bypasses the cache for reading and storing, NI_HS_MODE_CACHE stops before the
// system call. The result is 0, NIESERV_UNKNOWN or NIETOO_SMALL.
int NISIMPL_LINEAR::GetServName(uint16_t port, char* buf, int size, int mode, CTrcHandle trc) {
    static const char* const fn = "NiSrvLGetServName";
    char portText[8];
    snprintfR(portText, sizeof portText, "%u", (unsigned)NiNtohs(port));
    int expiredIdx = -1;
    auto copyName = [&](const char* name) -> int {
        int l = (int)strlen(name);
        // The terminator needs a byte too: with size 8 a name of 7 characters fits and one of 8 is
        // refused.
        if (l >= size) {
            NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: buffer too small (%d<=%d)", fn, size, l);
            NiITrc(trc, 1, "%s: buffer too small (%d<=%d)\n", fn, size, l);
            return NIETOO_SMALL;
        }
        strcpy_sR(buf, (size_t)size, name);
        return 0;
    };
    if (mode != NI_HS_MODE_NOBUF && indexSize != 0) {
        int64_t t = now();
        for (unsigned i = 0; i < indexSize && entries[i].state != STAT_SLOT_FREE; ++i) {
            Entry& e = entries[i];
            // Entries for unknown names carry port 0 and say nothing about a port, so they must
            // not match a query for port 0.
            if (e.state == STAT_UNKNOWN_NAME || e.port != port) continue;
            NiITrc(trc, 2, "%s: found port number %s in cache\n", fn, portText);
            if (e.expiry < t) {
                // Remembering the index lets store overwrite this entry. Appending instead would
                // leave the expired one in front, where each later scan would meet it first.
                expiredIdx = (int)i;
                NiITrc(trc, 2, "%s: retrying to get service name for '%s'\n", fn, portText);
                break;
            }
            if (e.state == STAT_UNKNOWN_ADDR) {
                NiISetErr(kFile, __LINE__, NIESERV_UNKNOWN, portText, "%s: port cached as unknown", portText);
                return NIESERV_UNKNOWN;
            }
            return copyName(e.name);
        }
    }
    if (mode == NI_HS_MODE_CACHE) {
        NiISetErr(kFile, __LINE__, NIESERV_UNKNOWN, portText, "%s: port not cached", portText);
        return NIESERV_UNKNOWN;
    }
    /* The system may know names longer than an entry holds: they are
     * answered, just not kept. */
    char name[NI_SERVNAME_ROOM];
    unsigned start = timerStart();
    NIERR rc = NiPGetServByPort(port, name, sizeof name, trc);
    NiHSTraceTimed(fn, portText, false, rc == 0, start, traceLimit, this);
    if (rc != 0)
        NiITrc(trc, 2, "%s: port %s not found by operating system\n", fn, portText);
    else
        NiITrc(trc, 2, "%s: got port %s from operating system\n", fn, portText);
    if (mode != NI_HS_MODE_NOBUF && indexSize != 0) {
        int nameLen = rc == 0 ? (int)strlen(name) : 0;
        if (rc != 0)
            store(expiredIdx, nullptr, port, STAT_UNKNOWN_ADDR);
        else if (nameLen >= NI_MAX_SERVNAME_LEN)
            NiITrc(trc, 1, "%s: service name too long for buffer (%d>=%d)\n", fn, nameLen, NI_MAX_SERVNAME_LEN);
        else
            store(expiredIdx, name, port, STAT_VALID_ADDR);
    }
    if (rc != 0) return NIESERV_UNKNOWN;
    return copyName(name);
}

// A name too long for an entry is still looked up in the operating system, but neither searched
// nor stored in the cache. The port is written only on success and is in the same byte order the
// cache keeps.
int NISIMPL_LINEAR::GetServNo(const char* name, uint16_t* port, int mode, CTrcHandle trc) {
    static const char* const fn = "NiSrvLGetServNo";
    bool cache = mode != NI_HS_MODE_NOBUF && indexSize != 0;
    if (mode != NI_HS_MODE_NOBUF &&
        !NiHSNameFits(name, NI_MAX_SERVNAME_LEN, "service name", trc, kFile, __LINE__, fn)) {
        if (mode == NI_HS_MODE_CACHE) {
            NiISetErr(kFile, __LINE__, NIESERV_UNKNOWN, name, "%s: service name too long for buffer", name);
            return NIESERV_UNKNOWN;
        }
        cache = false;
    }
    int expiredIdx = -1;
    if (cache) {
        int64_t t = now();
        for (unsigned i = 0; i < indexSize && entries[i].state != STAT_SLOT_FREE; ++i) {
            Entry& e = entries[i];
            if ((e.state & STAT_UNKNOWN_ADDR) || strcmp(e.name, name) != 0) continue;
            NiITrc(trc, 2, "%s: found service name '%s' in cache\n", fn, name);
            if (e.expiry < t) {
                expiredIdx = (int)i;
                NiITrc(trc, 2, "%s: retrying to get port number for '%s'\n", fn, name);
                break;
            }
            if (e.state == STAT_UNKNOWN_NAME) {
                NiISetErr(kFile, __LINE__, NIESERV_UNKNOWN, name, "%s: service name cached as unknown", name);
                return NIESERV_UNKNOWN;
            }
            *port = e.port;
            return 0;
        }
        if (mode == NI_HS_MODE_CACHE) {
            NiISetErr(kFile, __LINE__, NIESERV_UNKNOWN, name, "%s: service name not cached", name);
            return NIESERV_UNKNOWN;
        }
    } else if (mode == NI_HS_MODE_CACHE) {
        NiISetErr(kFile, __LINE__, NIESERV_UNKNOWN, name, "%s: service name not cached", name);
        return NIESERV_UNKNOWN;
    }
    uint16_t p = 0;
    unsigned start = timerStart();
    NIERR rc = NiPGetServByName(name, &p, trc);
    NiHSTraceTimed(fn, name, true, rc == 0, start, traceLimit, this);
    if (rc != 0)
        NiITrc(trc, 2, "%s: service name '%s' not found by operating system\n", fn, name);
    else
        NiITrc(trc, 2, "%s: got service name '%s' from operating system\n", fn, name);
    if (cache) {
        if (rc != 0)
            store(expiredIdx, name, 0, STAT_UNKNOWN_NAME);
        else
            store(expiredIdx, name, p, STAT_VALID_ADDR);
    }
    if (rc != 0) return NIESERV_UNKNOWN;
    *port = p;
    return 0;
}

// Removes expired entries by moving the last live one into each hole, so the order changes: with
// A, B, C, D and B expired, the result is A, D, C and count is 3. The lookups need this gapless
// layout, because a free slot in the middle would hide the entries behind it.
void NISIMPL_LINEAR::compact() {
    int64_t t = now();
    for (unsigned j = 0; j < count; ++j) {
        Entry& e = entries[j];
        if (e.state != STAT_SLOT_FREE && e.expiry < t) memset(&e, 0, sizeof e);
        if (e.state != STAT_SLOT_FREE) continue;
        /* Fill the hole from the end. */
        while (count > j + 1) {
            Entry& k = entries[count - 1];
            if (k.state == STAT_SLOT_FREE || k.expiry < t) {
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

// Produces one line per call and keeps its place in cursor, which NiHSDumpLine receives by
// address. Compaction runs only at position 0, so that a dump under way does not see its entries
// moved by itself. Format 1 separates fields by tabs, format 2 pads them into columns.
int NISIMPL_LINEAR::dumpServLine(char* buf, unsigned size, char* pDone, int format) {
    static const char* const fn = "NiSrvLDumpBufLine";
    if (size > 0) buf[0] = 0;
    if (indexSize == 0) {
        *pDone = 1;
        return 0;
    }
    if (cursor == 0) compact();
    while (cursor < indexSize && entries[cursor].state == STAT_SLOT_FREE && cursor < count) ++cursor;
    if (cursor >= indexSize || cursor >= count || entries[cursor].state == STAT_SLOT_FREE) {
        *pDone = 1;
        return 0;
    }
    const Entry& e = entries[cursor];
    char portText[8];
    if (e.state == STAT_UNKNOWN_NAME)
        strcpy_sR(portText, sizeof portText, "-");
    else
        snprintfR(portText, sizeof portText, "%u", (unsigned)NiNtohs(e.port));
    const char* name = e.state == STAT_UNKNOWN_ADDR ? "-" : e.name;
    // This comparison depends on the numeric order of the states: the unknown ones must lie below
    // STAT_VALID_ADDR.
    const char* status = e.state >= STAT_VALID_ADDR ? "VALID" : "UNKNOWN";
    char line[256];
    int l;
    if (format == 2)
        l = snprintfR(line, sizeof line, "%-4d%-7s %-11s %s%c", (int)cursor, status, portText, name, '\n');
    else if (format == 1)
        l = snprintfR(line, sizeof line, "%d%c%s%c%s%c%s%c", (int)cursor, '\t', status, '\t', portText, '\t',
                      name, '\n');
    else
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (format %d)", fn, format);
    return NiHSDumpLine(line, l, buf, size, &cursor, pDone, kFile, __LINE__, fn);
}
