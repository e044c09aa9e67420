/* IPv4/IPv6 host cache with address policy: name/address answers for full
 * node addresses, the oldest entry replaced when full, and the choice among
 * several addresses of a name by the rules of NI_ADDR_POLICY. */
#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "nixxhs.h"
#include "zorstr.h"

namespace {
const char* const kFile = "nixxhl6";
// Entry stamps and expiry checks share this clock, except that setHostEntry takes its stamp from
// the caller.
int64_t now() { return NiHSNow(); }
// Size of the address list on the stack of OSLookupNameToAddr; addresses beyond it take no part in
// the choice.
const int kMaxAddrs = 48;
// The policy text must be shorter than this: 1023 characters pass, 1024 are refused.
const size_t kPolicyMax = 1024;
// Longest rule text without its terminator: 55 characters pass, 56 are refused.
const size_t kRuleMax = 55;

// Gives a word for a single state bit. A combined state such as 12 (valid name and valid address)
// falls to the default and is traced as "-".
const char* stateWord(int s) {
    switch (s) {
    case 8: return "valid-name";
    case 4: return "valid-address";
    case 2: return "unknown-name";
    case 1: return "unknown-address";
    default: return "-";
    }
}
}  // namespace

NIHIMPL_LINEAR6::~NIHIMPL_LINEAR6() {
    free(entries);
    free(policy);
}

// Sets up the table for n entries and reads the address policy. A size of 0 is a valid setting
// that switches the cache off: it returns 0 with both tables null, and since the policy is not
// read either, NI_ADDR_POLICY has no effect then.
int NIHIMPL_LINEAR6::Init(unsigned n, unsigned valid, unsigned unknownName, unsigned unknownAddr) {
    static const char* const fn = "NiHL6Init";
    // Either table being present means the object is in use, and allocating again would lose the
    // old memory. After a size of 0 or a failed allocation both are null, so Init may run again.
    if (entries != nullptr || policy != nullptr) {
        return NiHSInitTwice(kFile, __LINE__, fn);
    }
    // The limits are stored before the test for 0, so that a later SetIndexSize can switch the
    // cache on again with the same times. ruleCount must restart at 0 because addPolicyRule adds
    // to what is there.
    indexSize = n;
    bound = 0;
    ruleCount = 0;
    tValid = valid;
    tUnknownName = unknownName;
    tUnknownAddr = unknownAddr;
    if (n == 0) {
        NiITrc(tf, 2, "%s: disable host buf\n", fn);
        return 0;
    }
    // The zero fill matters: throughout this class an entry set to zero bytes counts as a free
    // slot.
    entries = (Entry*)calloc(n, sizeof(Entry));
    policy = (Rule*)calloc(kMaxRules, sizeof(Rule));
    if (entries == nullptr || policy == nullptr) {
        // One of the two allocations may have succeeded, so both are released and set to null.
        // indexSize goes back to 0 as well, because setHostEntry tests just the size before it
        // touches the table.
        free(entries);
        free(policy);
        entries = nullptr;
        policy = nullptr;
        unsigned long bytes = (unsigned long)n * sizeof(Entry);
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for %lu bytes", fn, bytes);
        indexSize = 0;
        return NiINoMemory(NIEINTERN);
    }
    // A prefix of -1 marks an unused rule, as real prefixes run from 0 to 128. The searches
    // themselves stop at ruleCount.
    for (int i = 0; i < kMaxRules; ++i) policy[i].prefix = -1;
    NiITrc(tf, 2, "%s: alloc host buf (%u entries)\n", fn, n);
    // The result is not looked at: a policy that is refused does not stop the cache from working.
    InitPolicy();
    return 0;
}

// Splits NI_ADDR_POLICY at semicolons and hands each piece to addPolicyRule. An unset variable is
// no error and leaves the rule table empty, so addresses are then chosen without preferences.
int NIHIMPL_LINEAR6::InitPolicy() {
    static const char* const fn = "NiHL6InitPolicy";
    const char* env = getenv("NI_ADDR_POLICY");
    if (env == nullptr) return 0;
    size_t len = strnlenR(env, kPolicyMax);
    if (len >= kPolicyMax) {
        NiITrcWarn(tf, kFile, __LINE__, "%s: NI_ADDR_POLICY '%s' to large (%d>=%d)\n", fn, env, (int)strlen(env),
                   (int)kPolicyMax);
        return NIEINVAL;
    }
    // Splitting writes into the text, and the string from getenv belongs to the environment, so
    // the work is done on a copy. The length check above ensures that the copy is complete.
    char copy[kPolicyMax];
    strncpy_sR(copy, sizeof copy, env, kPolicyMax - 1);
    char* cursor = nullptr;
    for (char* ruleText = strtok_rR(copy, ";", &cursor); ruleText != nullptr; ruleText = strtok_rR(nullptr, ";", &cursor)) {
        // This test keeps addPolicyRule from writing past the table. ruleCount grows just for
        // accepted rules, so skipped ones take no room; on overflow the rules stored so far stay
        // in force.
        if (ruleCount >= kMaxRules) {
            NiITrcWarn(tf, kFile, __LINE__, "%s: NI_ADDR_POLICY table overflow (%d>=%d)\n", fn, ruleCount, kMaxRules);
            return NIEINVAL;
        }
        addPolicyRule(ruleText);
    }
    return 0;
}

// Parses one rule of the form address/prefix,preference and inserts it in order of falling prefix
// length. For example "addr/64,10" gives prefix 64 and preference 10. The table is touched only
// after every check has passed, so a refused rule leaves it unchanged. The caller must make sure
// that a slot is free.
int NIHIMPL_LINEAR6::addPolicyRule(const char* text) {
    static const char* const fn = "NiHL6addPolicyRule";
    size_t len = strnlenR(text, 4096);
    if (len > kRuleMax) {
        NiITrcWarn(tf, kFile, __LINE__, "%s: policy rule '%s' too long for buffer (%d>%d)\n", fn, text, (int)len,
                   (int)kRuleMax);
        return NIEINVAL;
    }
    char buf[kRuleMax + 1];
    memcpy(buf, text, len + 1);
    char* comma = strchr(buf, ',');
    // A comma in first place would leave no address. Cutting the text at the comma keeps the
    // preference out of the address and prefix parsing below.
    if (comma == nullptr || comma == buf) return NIEINVAL;
    *comma = 0;
    const char* prefText = comma + 1;
    /* The address part is parsed quietly: a bad rule is skipped. */
    Rule r;
    if (NiIStrToAddrMaskQuiet(buf, &r.addr, &r.mask) != 0) return NIEINVAL;
    char* slash = strchr(buf, '/');
    if (slash == nullptr) return NIEINVAL;
    char* end;
    unsigned long pfx = strtoul(slash + 1, &end, 10);
    // strtoul would accept a minus sign and wrap the value, so the sign is refused here along with
    // an empty number, trailing text and anything above 128.
    if (*end != 0 || slash[1] == 0 || slash[1] == '-' || pfx > 128) return NIEINVAL;
    // An empty preference, as in "addr/64,", counts as 0. Such a rule can still win, because the
    // search in OSLookupNameToAddr starts below 0.
    long pref = 0;
    if (*prefText != 0) {
        // Asking for a digit first rules out the signs and blanks that strtol would skip or
        // accept.
        if (!(*prefText >= '0' && *prefText <= '9')) return NIEINVAL;
        pref = strtol(prefText, &end, 10);
        if (*end != 0 || pref < 0 || pref > 1000) return NIEINVAL;
    }
    r.prefix = (int)pfx;
    r.preference = (int)pref;
    // Finds the place behind all rules with an equal or longer prefix, so equal prefixes keep the
    // order of the text. With prefixes 64, 48, 0 and a new 48, pos becomes 2 and the 0 rule moves
    // to index 3.
    int pos = 0;
    while (pos < ruleCount && policy[pos].prefix >= r.prefix) ++pos;
    // Moves from the end backwards, so that no rule is overwritten before it has been copied.
    for (int i = ruleCount; i > pos; --i) policy[i] = policy[i - 1];
    policy[pos] = r;
    ++ruleCount;
    return 0;
}

// Rebuilds the cache with a new size. All cached entries are lost and NI_ADDR_POLICY is read
// again, while the time limits stay. The pointers must be null before Init is called, or it would
// report a second initialization.
int NIHIMPL_LINEAR6::SetIndexSize(unsigned n) {
    free(entries);
    free(policy);
    entries = nullptr;
    policy = nullptr;
    indexSize = 0;
    int rc = Init(n, tValid, tUnknownName, tUnknownAddr);
    if (rc != 0) NiITrc(tf, 1, "%s: init failed (rc=%d)\n", "NiHL6SetIndexSize", rc);
    return rc;
}

// Empties the cache but keeps its size, time limits and policy rules. It also works with the cache
// switched off, where just the bound and the flush time are set.
int NIHIMPL_LINEAR6::Flush() {
    if (entries != nullptr) memset(entries, 0, indexSize * sizeof(Entry));
    bound = 0;
    stamp = now();
    NiITrc(tf, 2, "%s: cache flushed\n", "NiHL6Flush");
    return 0;
}

// Asks the system for the addresses of a name and picks one. With policy rules, the matching
// address of highest preference wins; if no rule matches, or there are none, it is the first
// address of the wanted family. Protocol 0 accepts both families. Failures are reported as
// NIEHOST_UNKNOWN.
int NIHIMPL_LINEAR6::OSLookupNameToAddr(const char* name, NI_NODEADDR* out, unsigned protocol,
                                        CTrcHandle trc) {
    static const char* const fn = "NiHL6OSLookupNameToAddr";
    // A name that is not found leaves an all-zero address, which GetNodeAddr then stores with its
    // unknown-name entry.
    memset(out->addr, 0, 16);
    NI_NODEADDR list[kMaxAddrs];
    int n = kMaxAddrs;
    char canon[NI_HOSTNAME_ROOM];
    unsigned start = timerStart();
    NIERR rc = NiPGetHostByName(name, 0, 0, list, &n, canon, sizeof canon, trc);
    NiHSTraceTimed(fn, name, true, rc == 0 || rc == NIETOO_SMALL, start, traceLimit, this);
    // Here n is the number found, not the number stored. It must be cut to the list size, or the
    // loops below would read past the list.
    if (rc == NIETOO_SMALL) {
        NiITrc(trc, 2, "%s: more than %d addresses found (%d)\n", fn, kMaxAddrs, n);
        n = kMaxAddrs;
    } else if (rc != 0 || n == 0) {
        NiITrc(trc, 2, "%s: hostname '%s' not found by operating system\n", fn, name);
        // An error already recorded further down is kept, as it tells more than this general one.
        if (!ErrIsSet()) NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: hostname unknown", name);
        return NIEHOST_UNKNOWN;
    }
    *out = list[0];
    // Tells whether an address belongs to the requested family; IPv4 addresses are recognised by
    // their mapped form.
    auto fits = [&](const NI_NODEADDR& a) {
        return protocol == 0 || (protocol == NI_PROTO_FAM_IPv4 && NiIsIPv4Mapped(&a)) ||
               (protocol == NI_PROTO_FAM_IPv6 && !NiIsIPv4Mapped(&a));
    };
    if (ruleCount > 0) {
        NiITrc(trc, 2, "%s: applying 'preference policy'\n", fn);
        // Starting at -1 lets a preference of 0 count. The comparison is strict, so on a tie the
        // earlier address stays: with preferences 10, 20, 20 the second address is returned.
        int best = -1;
        for (int i = 0; i < n; ++i) {
            if (!fits(list[i])) continue;
            for (int k = 0; k < ruleCount; ++k) {
                const Rule& r = policy[k];
                if (NiAddrMatch(&list[i], &r.addr, &r.mask) && r.preference > best) {
                    *out = list[i];
                    best = r.preference;
                    break;
                }
            }
        }
        if (best >= 0) return 0;
        NiITrcWarn(trc, kFile, __LINE__, "%s: 'policy table' does not match\n", fn);
    }
    // Without a family wish the first address of the list, already copied to out, is the answer.
    if (protocol == 0) return 0;
    for (int i = 0; i < n; ++i)
        if (fits(list[i])) {
            *out = list[i];
            return 0;
        }
    // The name exists, but not in the wanted family. out still holds the first address found, so
    // callers must go by the return code.
    NiITrc(trc, 2, "%s: hostname '%s' (for protocol '%s') not found by operating system\n", fn, name,
           protocol == NI_PROTO_FAM_IPv4 ? "IPv4" : "IPv6");
    NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: hostname unknown for protocol %s", name,
              protocol == NI_PROTO_FAM_IPv4 ? "IPv4" : "IPv6");
    return NIEHOST_UNKNOWN;
}

// Searches the cache for a name and has three outcomes: 0 with the address, NIEHOST_UNKNOWN for a
// name stored as unknown, and NI_HS_NOT_CACHED when the system has to be asked. A valid time of 0
// turns off the search for unknown names too.
int NIHIMPL_LINEAR6::CacheLookupNameToAddr(const char* name, NI_NODEADDR* out, CTrcHandle trc) {
    static const char* const fn = "NiHL6CacheLookupNameToAddr";
    if (tValid == 0 || entries == nullptr) return NI_HS_NOT_CACHED;
    int64_t t = now();
    // bound is an index, not a count, so it is included in the loop; the second test protects a
    // table of size 0.
    for (unsigned i = 0; i <= bound && i < indexSize; ++i) {
        Entry& e = entries[i];
        // Expired entries are cleared in passing. This can leave holes among the used slots, which
        // Compact closes later.
        if (e.state != STAT_SLOT_FREE && expired(e, t)) {
            memset(&e, 0, sizeof e);
            continue;
        }
        // Entries made by address lookups also carry a name, but without a name state bit they
        // must not answer here.
        if (!(e.state & (STAT_UNKNOWN_NAME | STAT_VALID_NAME)) || strcmp(e.name, name) != 0) continue;
        NiITrc(trc, 2, "%s: found hostname '%s' in cache (%s, %s)\n", fn, name,
               NiIsIPv4Mapped(&e.addr) ? "IPv4" : "IPv6", stateWord(e.state));
        if (e.state == STAT_UNKNOWN_NAME) {
            NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: hostname cached as unknown", name);
            return NIEHOST_UNKNOWN;
        }
        *out = e.addr;
        return 0;
    }
    NiITrc(trc, 2, "%s: hostname '%s' not found in cache\n", fn, name);
    return NI_HS_NOT_CACHED;
}

// Resolves a name through the cache if the mode allows it, and otherwise through the system. A
// system answer is stored after a cache miss, whether the name was found or not, so repeated
// requests for a missing name are also answered from the cache. The name must not be null.
int NIHIMPL_LINEAR6::GetNodeAddr(const char* name, NI_NODEADDR* out, int mode, unsigned protocol,
                                 CTrcHandle trc) {
    static const char* const fn = "NiHL6GetNodeAddr";
    if (name[0] == 0) {
        NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "hostname empty");
        return NIEHOST_UNKNOWN;
    }
    bool cache = inUse(mode);
    if (mode != NI_HS_MODE_NOBUF &&
        !NiHSNameFits(name, NI_HOSTNAME_ROOM, "hostname", trc, kFile, __LINE__, fn)) {
        // This mode gives up on a name that does not fit. Other modes still ask the system, but
        // with the cache off, so the name is neither searched nor stored.
        if (mode == NI_HS_MODE_CACHE) {
            NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: hostname too long for buffer", name);
            return NIEHOST_UNKNOWN;
        }
        cache = false;
    }
    // An entry holds one address and no note of the family asked for. Using the cache here could
    // return the wrong family, or hand a family-bound choice to later callers who asked for
    // either.
    if (protocol == NI_PROTO_FAM_IPv4 || protocol == NI_PROTO_FAM_IPv6) {
        if (mode != NI_HS_MODE_NOBUF)
            NiITrcWarn(trc, kFile, __LINE__, "%s: protocol %s selected, setting lookup mode to NOBUF\n", fn,
                       protocol == NI_PROTO_FAM_IPv4 ? "IPv4" : "IPv6");
        cache = false;
    }
    bool store = false;
    if (cache) {
        int rc = CacheLookupNameToAddr(name, out, trc);
        if (rc == 0) return 0;
        if (rc == NIEHOST_UNKNOWN) return NIEHOST_UNKNOWN;
        store = true;
    }
    // The value 6 is treated like 0, which means no filter by family.
    unsigned proto = (protocol == 0 || protocol == 6) ? 0 : protocol;
    int rc = OSLookupNameToAddr(name, out, proto, trc);
    if (rc == 0) {
        char at[NI_NODEADDR_STR_LEN];
        NiAddrToStr(out, at, sizeof at);
        NiITrc(trc, 2, "%s: hostname '%s' resolved to address '%s' from operating system\n", fn, name, at);
    }
    if (store) CacheAddName(name, out, rc == 0 ? STAT_VALID_NAME : STAT_UNKNOWN_NAME);
    return rc;
}

// Searches the cache for the name of an address. An address stored as unknown returns
// NIEHOST_UNKNOWN without an error record, unlike the search by name; GetHostName sets that
// record.
int NIHIMPL_LINEAR6::CacheLookupAddrToName(const NI_NODEADDR* addr, char* buf, int size, char fq,
                                           CTrcHandle trc) {
    static const char* const fn = "NiHL6CacheLookupAddrToName";
    char at[NI_NODEADDR_STR_LEN];
    NiAddrToStr(addr, at, sizeof at);
    int64_t t = now();
    for (unsigned i = 0; i <= bound && i < indexSize; ++i) {
        Entry& e = entries[i];
        if (e.state != STAT_SLOT_FREE && expired(e, t)) {
            memset(&e, 0, sizeof e);
            continue;
        }
        if (!(e.state & (STAT_UNKNOWN_ADDR | STAT_VALID_ADDR)) || memcmp(e.addr.addr, addr->addr, 16) != 0)
            continue;
        NiITrc(trc, 2, "%s: found address %s in cache\n", fn, at);
        if (e.state & STAT_UNKNOWN_ADDR) return NIEHOST_UNKNOWN;
        // A short name does not satisfy a request for a full one. The search goes on, because a
        // later entry may hold the same address with a full name.
        if (fq == 1 && strchr(e.name, '.') == nullptr) {
            NiITrc(trc, 2, "%s: FQDN requested, skip short hostname %s from cache for '%s'\n", fn, e.name, at);
            continue;
        }
        strcpy_sR(buf, (size_t)size, e.name);
        return 0;
    }
    NiITrc(trc, 2, "%s: address %s not found in cache\n", fn, at);
    return NI_HS_NOT_CACHED;
}

// Finds the name of an address, first in the cache and then through the system, and stores the
// system's answer. System failures of every kind reach the caller as NIEHOST_UNKNOWN; a caller's
// buffer that is too small gives NIETOO_SMALL.
int NIHIMPL_LINEAR6::GetHostName(const NI_NODEADDR* addr, char* buf, int size, char fq, int mode,
                                 CTrcHandle trc) {
    static const char* const fn = "NiHL6GetHostName";
    char at[NI_NODEADDR_STR_LEN];
    NiAddrToStr(addr, at, sizeof at);
    auto copyName = [&](const char* name) -> int {
        int l = (int)strlen(name);
        // The terminator needs room too: with size 5 a name of 4 characters fits and one of 5 is
        // refused. A size of 0 or less is refused for every name.
        if (l >= size) {
            NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: buffer too small (%d<=%d)", fn, size, l);
            return NIETOO_SMALL;
        }
        strcpy_sR(buf, (size_t)size, name);
        return 0;
    };
    bool cache = inUse(mode);
    if (cache) {
        // The cached name goes into a local buffer first, so that copyName can compare its length
        // with the caller's buffer.
        char name[NI_HOSTNAME_ROOM];
        int rc = CacheLookupAddrToName(addr, name, sizeof name, fq, trc);
        if (rc == 0) return copyName(name);
        if (rc == NIEHOST_UNKNOWN) {
            NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, at, "%s: address cached as unknown", at);
            return NIEHOST_UNKNOWN;
        }
    }
    /* A miss in mode 1 is asked of the system as in mode 0, also with the
     * cache switched off (as the name-to-address lookup does). */
    char name[NI_HOSTNAME_ROOM];
    unsigned start = timerStart();
    NIERR rc = NiPGetHostByAddr(addr, 0, name, sizeof name, trc);
    NiHSTraceTimed(fn, at, false, rc == 0, start, traceLimit, this);
    if (rc != 0 && rc != NIEHOST_UNKNOWN) NiITrc(trc, 1, "%s: NiPGetHostByAddr failed (rc=%d)\n", fn, rc);
    if (rc != 0)
        NiITrc(trc, 2, "%s: address %s not found by operating system\n", fn, at);
    else
        NiITrc(trc, 2, "%s: address '%s' resolved to hostname '%s' from operating system\n", fn, at, name);
    // Storing comes before the copy to the caller, so the answer is kept even if the caller's
    // buffer turns out too small. A failure is stored with an empty name.
    if (cache && (rc != 0 || strlen(name) < NI_HOSTNAME_ROOM))
        AddAddress(addr, rc == 0 ? name : "", rc == 0 ? STAT_VALID_ADDR : STAT_UNKNOWN_ADDR);
    if (rc != 0) return NIEHOST_UNKNOWN;
    return copyName(name);
}

// Writes an entry into the first free slot, or over the one with the oldest stamp when the table
// is full. It does not look for an entry with the same key, so it is meant to follow a cache miss,
// as in GetNodeAddr and GetHostName.
void NIHIMPL_LINEAR6::storeEntry(const char* name, const NI_NODEADDR* addr, int state) {
    if (entries == nullptr || indexSize == 0) return;
    // Removing expired entries first avoids giving up a live one while dead ones still hold slots.
    Compact();
    unsigned idx = 0;
    unsigned oldest = 0;
    bool freeFound = false;
    for (; idx < indexSize; ++idx) {
        if (entries[idx].state == STAT_SLOT_FREE) {
            freeFound = true;
            break;
        }
        // With stamps 30, 10, 20 in a full table, oldest ends at 1 and that slot is reused. Equal
        // stamps leave the lower index chosen.
        if (entries[idx].stamp < entries[oldest].stamp) oldest = idx;
    }
    if (!freeFound) idx = oldest;
    Entry& e = entries[idx];
    memset(&e, 0, sizeof e);
    e.state = (unsigned char)state;
    e.addr = *addr;
    strcpy_sR(e.name, sizeof e.name, name);
    e.stamp = now();
    // bound must cover the new slot, or the searches would stop before it.
    if (idx > bound) bound = idx;
}

void NIHIMPL_LINEAR6::CacheAddName(const char* name, const NI_NODEADDR* addr, int state) {
    if (state != STAT_UNKNOWN_NAME && state != STAT_VALID_NAME)
        NiITrc(tf, 1, "%s: invalid type(%s, %d)\n", "NiHL6CacheAddName", name, state);
    storeEntry(name, addr, state);
}

void NIHIMPL_LINEAR6::AddAddress(const NI_NODEADDR* addr, const char* name, int state) {
    if (state != STAT_UNKNOWN_ADDR && state != STAT_VALID_ADDR)
        NiITrc(tf, 1, "%s: invalid type(%d)\n", "NiHL6AddAddress", state);
    storeEntry(name, addr, state);
}

// Removes every entry with this name, from name and address lookups alike. Finding none is
// reported as NIEHOST_UNKNOWN. bound is left alone, so freed slots stay inside the searched range
// until Compact runs.
int NIHIMPL_LINEAR6::setHostInvalid(const char* name, CTrcHandle trc) {
    static const char* const fn = "NiHL6SetHostInvalid";
    if (!NiHSNameFits(name, NI_HOSTNAME_ROOM, "hostname", trc, kFile, __LINE__, fn))
        return NIEHOST_UNKNOWN;
    int removed = 0;
    for (unsigned i = 0; entries != nullptr && i <= bound && i < indexSize; ++i) {
        if (entries[i].state == STAT_SLOT_FREE || strcmp(entries[i].name, name) != 0) continue;
        NiITrc(trc, 2, "%s: remove hostname '%s' (index=%d) from cache\n", fn, name, (int)i);
        memset(&entries[i], 0, sizeof(Entry));
        ++removed;
    }
    if (removed > 0) return 0;
    NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: hostname not cached", name);
    return NIEHOST_UNKNOWN;
}

// Changes or adds an entry by hand. The first entry that matches the name or the address is
// updated; otherwise a new one is made. A null name or address is not used for matching and leaves
// that field as it is, and type 0 keeps the state of an existing entry.
int NIHIMPL_LINEAR6::setHostEntry(const char* name, const char* addrText, int type, unsigned st,
                                  unsigned protocol) {
    static const char* const fn = "NiHL6SetHostEntry";
    (void)protocol;
    if (name != nullptr && !NiHSNameFits(name, NI_HOSTNAME_ROOM, "hostname", tf, kFile, __LINE__, fn))
        return NIEINVAL;
    NI_NODEADDR a;
    if (addrText != nullptr && (strnlenR(addrText, 8) < 2 || NiStrToAddr(&a, addrText) != 0)) {
        NiITrc(tf, 1, "%s: address invalid '%s'\n", fn, addrText);
        return NIEINVAL;
    }
    // Accepted are 0 for no change, the four single states, and 12 for an entry that answers in
    // both directions.
    if (!(type == 0 || type == 1 || type == 2 || type == 4 || type == 8 || type == 12)) {
        NiITrc(tf, 1, "%s: Entrytype invalid '%d'\n", fn, type);
        return NIEINVAL;
    }
    if (indexSize == 0) return 0;
    Entry* e = nullptr;
    unsigned i = 0;
    for (; i < indexSize && entries[i].state != STAT_SLOT_FREE; ++i) {
        if (name != nullptr && strcmp(entries[i].name, name) == 0) {
            NiITrc(tf, 2, "%s: updating hostname '%s' in cache\n", fn, name);
            e = &entries[i];
            break;
        }
        if (addrText != nullptr && memcmp(entries[i].addr.addr, a.addr, 16) == 0) {
            NiITrc(tf, 2, "%s: updating address '%s' in cache\n", fn, addrText);
            e = &entries[i];
            break;
        }
    }
    if (e == nullptr) {
        /* A new entry without a state would be invisible to every search. */
        if (type == 0) {
            NiITrc(tf, 1, "%s: Entrytype invalid '%d'\n", fn, type);
            return NIEINVAL;
        }
        // Without a match, i is the first free slot, or indexSize if there is none. A full table
        // is left unchanged and 0 is returned; unlike storeEntry, nothing is replaced.
        if (i >= indexSize) return 0;
        e = &entries[i];
        memset(e, 0, sizeof *e);
        if (i > bound) bound = i;
    }
    // The caller's time is used instead of the current one, so the caller decides how old the
    // entry looks.
    e->stamp = (int64_t)st;
    NiITrc(tf, 3, "%s: set timestamp to '%d' (time=%d)\n", fn, (int)st, (int)now());
    if (addrText != nullptr) {
        e->addr = a;
        NiITrc(tf, 3, "%s: set address to '%s'\n", fn, addrText);
    }
    if (name != nullptr) {
        strcpy_sR(e->name, sizeof e->name, name);
        NiITrc(tf, 3, "%s: set hostname to '%s'\n", fn, name);
    }
    if (type != 0) {
        e->state = (unsigned char)type;
        NiITrc(tf, 3, "%s: set EntryType to '%d = %s'\n", fn, type,
               type == 12 ? "STAT_VALID_ADDR|STAT_VALID_NAME" : NiHSStateName(type));
    }
    return 0;
}

// Clears expired entries and closes the holes by moving entries from the end forward, so their
// order can change. Take slots A, expired, C, D: slot 1 is cleared, D moves into it, and the
// result is A, D, C with bound 2.
void NIHIMPL_LINEAR6::Compact() {
    if (entries == nullptr) return;
    int64_t t = now();
    unsigned last = bound;
    for (unsigned j = 0; j <= last && j < indexSize; ++j) {
        Entry& e = entries[j];
        if (e.state != STAT_SLOT_FREE && expired(e, t)) memset(&e, 0, sizeof e);
        if (e.state != STAT_SLOT_FREE) continue;
        while (last > j) {
            Entry& k = entries[last];
            // Free and expired slots at the end are dropped until a live entry is found to fill
            // the hole.
            if (k.state == STAT_SLOT_FREE || expired(k, t)) {
                memset(&k, 0, sizeof k);
                --last;
                continue;
            }
            e = k;
            memset(&k, 0, sizeof k);
            --last;
            break;
        }
    }
    bound = last;
    // This stops when the slot below is in use, so bound may rest on one free slot behind the last
    // entry. The searches therefore test the state of each slot.
    while (bound > 0 && entries[bound].state == STAT_SLOT_FREE && entries[bound - 1].state == STAT_SLOT_FREE)
        --bound;
}

// Writes one line of the cache listing per call, with the member cursor holding the position
// between calls. *pDone becomes 1 when the table is off or the end is reached. Format 2 gives
// fixed columns, format 1 fields separated by tabs; others are refused.
int NIHIMPL_LINEAR6::dumpHostLine(char* buf, unsigned size, char* pDone, int format) {
    static const char* const fn = "NiHL6DumpBufLine";
    if (size > 0) buf[0] = 0;
    if (indexSize == 0 || entries == nullptr) {
        *pDone = 1;
        return 0;
    }
    // Compacting happens at the start of a listing, not between its lines, so entries are not
    // moved under a running cursor. It also lets the first free slot mark the end.
    if (cursor == 0) Compact();
    if (cursor >= indexSize || entries[cursor].state == STAT_SLOT_FREE) {
        *pDone = 1;
        return 0;
    }
    const Entry& e = entries[cursor];
    char v4[NI_NODEADDR_STR_LEN], v6[NI_NODEADDR_STR_LEN], human[NI_NODEADDR_STR_LEN];
    // An unknown name has no address to show. For the others, "~" fills the column of the family
    // that does not apply.
    if (e.state == STAT_UNKNOWN_NAME) {
        strcpy_sR(v4, sizeof v4, "-");
        strcpy_sR(v6, sizeof v6, "-");
        strcpy_sR(human, sizeof human, "-");
    } else if (NiIsIPv4Mapped(&e.addr)) {
        NiAddrToStr(&e.addr, v4, sizeof v4);
        strcpy_sR(v6, sizeof v6, "~");
        strcpy_sR(human, sizeof human, v4);
    } else {
        strcpy_sR(v4, sizeof v4, "~");
        NiAddrToStr(&e.addr, v6, sizeof v6);
        strcpy_sR(human, sizeof human, v6);
    }
    const char* name = e.state == STAT_UNKNOWN_ADDR ? "-" : e.name;
    // R marks an entry valid for address lookups and A one for name lookups. State 12 shows R
    // because that bit is tested first; unknown entries show a blank.
    char type = e.state == STAT_UNKNOWN_ADDR ? ' ' : (e.state & STAT_VALID_ADDR) ? 'R' : (e.state & STAT_VALID_NAME) ? 'A' : ' ';
    const char* status = (e.state & (STAT_VALID_ADDR | STAT_VALID_NAME)) ? "VALID" : "UNKNOWN";
    char line[256];
    int l;
    if (format == 2)
        l = snprintfR(line, sizeof line, "%-4d%-7.7s %c %-39.39s %s%c", (int)cursor, status, type, human, name, '\n');
    else if (format == 1)
        l = snprintfR(line, sizeof line, "%d%c%s%c%c%c%s%c%s%c%s%c", (int)cursor, '\t', status, '\t', type, '\t', v4,
                      '\t', v6, '\t', name, '\n');
    else
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (format %d)", fn, format);
    return NiHSDumpLine(line, l, buf, size, &cursor, pDone, kFile, __LINE__, fn);
}
