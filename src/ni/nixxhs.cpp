/* Host and service name buffers, front end: creation and release of the
 * two process-wide buffers, the four lookups (name to address, address to
 * name, service to port, port to service), their settings, and the two
 * dumps. */
#include "nixxhs.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "errrec.h"
#include "zorstr.h"

// Both pointers are null until a buffer pair exists, and the front end reads null as "not
// initialized". They own their objects: deleteBoth releases whatever they point to.
NIHIMPL* niHostBuf = nullptr;
NISIMPL* niServBuf = nullptr;

namespace {

const char* const kFile = "nixxhs";

// Indexed directly by the state value. The used values 0, 1, 2, 4 and 8 leave gaps, which hold
// empty strings so that an index from 0 to 8 yields a printable pointer.
const char* const kStateNames[9] = {"STAT_SLOT_FREE", "STAT_UNKNOWN_ADDR", "STAT_UNKNOWN_NAME", "",
                                    "STAT_VALID_ADDR", "", "", "", "STAT_VALID_NAME"};

// Always returns NIECALL, so a caller can return the result as its own. Getters whose return type
// cannot carry an error pass record as false: the trace line is written but the error record stays
// as it was.
NIERR notInitAt(int line, const char* fn, bool record) {
    NiITrc(tf, 1, "%s: not initialized\n", fn);
    if (record) NiISetErr(kFile, line, NIECALL, nullptr, "%s: not initialized", fn);
    return NIECALL;
}
/* Stamped with the caller's line. */
#define notInit(...) notInitAt(__LINE__, __VA_ARGS__)

// Deleting a null pointer does nothing, so this also serves when only the host buffer was made.
// Setting both to null is what allows a later NiIHSBufInit, or a lookup through ensure, to build a
// new pair.
void deleteBoth() {
    delete niHostBuf;
    delete niServBuf;
    niHostBuf = nullptr;
    niServBuf = nullptr;
}

/* Creates the buffers with the defaults when a lookup finds none. */
NIERR ensure(const char* fn, bool host) {
    // Only the buffer that the calling lookup needs is tested, but a miss creates the whole pair.
    if (host ? niHostBuf != nullptr : niServBuf != nullptr) return 0;
    // The two zeros are the lifetimes of valid host and service entries. NiIHSBufInit turns a
    // timeout below 1 into NI_HS_MAX_TIMEOUT, so valid entries get the longest lifetime and
    // unknown ones 600.
    NIERR rc = NiIHSBufInit(100, 0, 600, 600, 0, 600, 600);
    if (rc != 0) {
        NiITrc(tf, 1, "%s: NiIHSBufInit failed (rc=%d)\n", fn, rc);
        return NIEINTERN;
    }
    return 0;
}

// On false *v is left unset, so callers may read it only after true. "0080" gives 80; "70000"
// gives false, and NiIGetServNo then looks it up as a service name.
bool isDecimalPort(const char* s, unsigned long* v) {
    unsigned long x = 0;
    if (!NiHSDigitsOnly(s, &x) || x > 65535) return false;
    *v = x;
    return true;
}

// Expects exactly one bit, as the timeout functions pass it (1u << i). A combination such as 3
// gives "?".
const char* whichName(unsigned which) {
    switch (which) {
    case 1: return "valid entry";
    case 2: return "unknown name";
    case 4: return "unknown address";
    default: return "?";
    }
}

}  // namespace

namespace {
// Null selects the system time in NiHSNow; NiHSSetClock(nullptr) therefore goes back to it.
NiHSClockFunc g_clock = nullptr;
}

void NiHSSetClock(NiHSClockFunc f) { g_clock = f; }

int64_t NiHSNow(void) { return g_clock != nullptr ? g_clock() : (int64_t)time(nullptr); }

// The file and line come from the caller, so the error record names the place of the refused call
// and not this helper. The result is the code the caller should return.
int NiHSInitTwice(const char* file, int line, const char* fn) {
    NiISetErr(file, line, NIECALL, nullptr, "%s: already initialized", fn);
    NiITrc(tf, 1, "%s: already initialized)\n", fn);
    return NIECALL;
}

// The table comes from calloc, so every entry starts with all bytes zero, and it has to be
// released with free. On failure the error record is already filled when null comes back.
void* NiHSAllocTable(unsigned n, size_t entrySize, const char* what, const char* file, int line,
                     const char* fn) {
    void* table = calloc(n, entrySize);
    if (table == nullptr) {
        // Used only for the messages; calloc gets the two factors separately and does its own
        // check of the product.
        unsigned long bytes = (unsigned long)n * entrySize;
        NiISetErr(file, line, NIEINTERN, nullptr, "%s: malloc failed for %lu bytes", fn, bytes);
        NiITrc(tf, 1, "%s: malloc failed for %lu bytes (%u)\n", fn, bytes, n);
        return nullptr;
    }
    NiITrc(tf, 2, "%s: alloc %s (%u entries)\n", fn, what, n);
    return table;
}

// The limit counts the terminator: with a limit of 64, a name of 63 characters passes and one of
// 64 is refused. The length scan stops at 4096, so the answer holds only for limits up to that
// value.
bool NiHSNameFits(const char* name, int limit, const char* what, CTrcHandle trc, const char* file, int line,
                  const char* fn) {
    int len = (int)strnlenR(name, 4096);
    if (len < limit) return true;
    NiITrcWarn(trc, file, line, "%s: %s '%s' too long for buffer (%d>=%d)\n", fn, what, name, len, limit);
    return false;
}

// Accepts decimal digits only, so a sign, a blank or an empty text gives false and leaves *value
// untouched. Numbers above 65535 still give true but are all reported as 65536, which lets the
// caller tell "too large" from "not a number".
bool NiHSDigitsOnly(const char* text, unsigned long* value) {
    if (text[0] == 0) return false;
    unsigned long x = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Once x passes 65535 it stops growing, while the remaining characters are still checked.
        // For "99999999" x stays at 99999 after five digits. The largest value reachable is 65535
        // * 10 + 9 = 655359, so a digit string of any length cannot overflow.
        if (x <= 65535) x = x * 10 + (unsigned long)(*p - '0');
    }
    *value = x > 65535 ? 65536 : x;
    return true;
}

// Here len is the text length without the terminator, hence the strict comparison. The cursor
// moves only after the line was copied, so a call that failed for size can be repeated with a
// larger buffer and gets the same line. *pDone = 0 tells the caller that a line was delivered.
int NiHSDumpLine(const char* text, int len, char* buf, unsigned size, unsigned* cursor, char* pDone,
                 const char* file, int line, const char* fn) {
    if (len < (int)size) {
        strcpy_sR(buf, size, text);
        ++*cursor;
        *pDone = 0;
        return 0;
    }
    NiISetErr(file, line, NIETOO_SMALL, nullptr, "%s: buffer too small", fn);
    NiITrc(tf, 1, "%s: buffer too small (%d<%d;%d)\n", fn, (int)size, len, (int)*cursor);
    return NIETOO_SMALL;
}

// Values outside the table give an empty string, the same as its gaps, so the result can go
// straight into a format.
const char* NiHSStateName(int state) {
    return state >= 0 && state < 9 ? kStateNames[state] : "";
}

// The pointer must have been made from a NIHSIMPL*, because the cast back from void* adjusts
// nothing. An installed time function is divided by 1000 to get the milliseconds that
// NiHSTraceTimed prints. Without one, whole seconds are used, reduced modulo 65536 so that the
// product, at most 65535000, fits an unsigned int.
unsigned int NiHSGetTime(void* buffer) {
    NIHSIMPL* b = (NIHSIMPL*)buffer;
    if (b != nullptr && b->timeFunc != nullptr) return b->timeFunc(buffer) / 1000u;
    return (unsigned)((time(nullptr) % 65536) * 1000);
}

// Allows for one wrap of the fallback clock in NiHSGetTime, which restarts after 65536000 ms. With
// start 65535000 and now 1000 the result is 1000 - 65535000 + 65536000 = 2000; the intermediate
// unsigned wrap cancels out.
unsigned int NiHSTimeDiff(unsigned int start, unsigned int now) {
    return now >= start ? now - start : now - start + 65536000u;
}

void NiHSTraceTimed(const char* fn, const char* what, bool nameForm, bool ok, unsigned start,
                    unsigned limit, void* buffer) {
    // A limit of 0 switches the timing trace off, and the clock is not even read. Otherwise only a
    // duration strictly above the limit is traced; nameForm merely decides whether the subject is
    // put in quotes.
    if (limit == 0) return;
    unsigned d = NiHSTimeDiff(start, NiHSGetTime(buffer));
    if (d <= limit) return;
    if (nameForm)
        NiITrc(tf, 1, "%s: to get '%s' %s in %dms (tl=%dms%s%s)\n", fn, what, ok ? "succeeded" : "failed",
               (int)d, (int)limit, "; MT", "");
    else
        NiITrc(tf, 1, "%s: to get %s %s in %dms (tl=%dms%s%s)\n", fn, what, ok ? "succeeded" : "failed",
               (int)d, (int)limit, "; MT", "");
}

// One entry is written in several pieces, so the trace lock is held from the first piece to the
// last to keep other output from getting between them. An early return added in between would have
// to release the lock and restore EntLev.
int NISIMPL::traceServEntry(const NI_SERV_ENTRY* e, int level) {
    if (ct_level < level) return 0;
    DpTrcLockAcquire();
    EntLev = level;
    DpTrcWriteR(tf, "SN='%s'", e->name ? e->name : "(null)");
    if (e->aliases == nullptr) {
        DpTrcWriteStampR(tf, "; Ali=(null)");
    } else {
        // The alias list ends with a null pointer; the bound of 1000 limits the output should the
        // list be very long.
        for (unsigned i = 0; e->aliases[i] != nullptr && i < 1000; ++i)
            DpTrcWriteStampR(tf, "; Ali[%u]='%s'", i, e->aliases[i]);
    }
    // Five digits and the terminator are the most a 16-bit port needs, so 8 bytes suffice. The
    // entry holds the port in network byte order.
    char port[8];
    snprintfR(port, sizeof port, "%u", (unsigned)NiNtohs(e->port));
    DpTrcWriteStampR(tf, "; Port=%s", port);
    DpTrcWriteStampR(tf, "; PC=%s\n", e->proto ? e->proto : "(null)");
    // EntLev goes back to the fixed value 2, not to what it was before, and this happens while the
    // lock is still held.
    EntLev = 2;
    DpTrcLockRelease();
    return 0;
}

extern "C" {

// Leaves either a complete pair or none: each failure after the first allocation goes through
// deleteBoth. A second call without NiIHSBufExit in between is refused and changes nothing, even
// if only one of the two pointers is set.
NIERR NiIHSBufInit(unsigned entries, unsigned hostValid, unsigned hostUnknownName,
                   unsigned hostUnknownAddr, unsigned servValid, unsigned servUnknownName,
                   unsigned servUnknownPort) {
    static const char* const fn = "NiIHSBufInit";
    if (niHostBuf != nullptr || niServBuf != nullptr) {
        NiISetErr(kFile, __LINE__, NIECALL, nullptr, "%s: already initialized", fn);
        return NIECALL;
    }
    // Has to come before the read of NI_USE_IP_PROTO, since bit 4 of that value picks the host
    // implementation for the whole life of the buffer.
    NiISetIPProtoUsage();
    bool v6 = (NI_USE_IP_PROTO & 4) != 0;
    NiITrc(tf, 2, v6 ? "%s: initialize hostname buffer (IPv4/IPv6)\n" : "%s: initialize hostname buffer (IPv4)\n", fn);
    if (v6)
        niHostBuf = new (std::nothrow) NIHIMPL_LINEAR6();
    else
        niHostBuf = new (std::nothrow) NIHIMPL_LINEAR();
    if (niHostBuf == nullptr) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for %s buffer implementation", fn,
                  v6 ? "IPv6" : "IPv4");
        return NIEINTERN;
    }
    niServBuf = new (std::nothrow) NISIMPL_LINEAR();
    if (niServBuf == nullptr) {
        // The host buffer exists by now. Left in place, it would make the next initialization fail
        // as "already initialized".
        deleteBoth();
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for service buffer implementation", fn);
        return NIEINTERN;
    }
    // Pointers to the parameters themselves, so the loop corrects them in place before they reach
    // Init. A 0 or a value above the maximum becomes NI_HS_MAX_TIMEOUT and is not rejected.
    unsigned* t[6] = {&hostValid, &hostUnknownName, &hostUnknownAddr, &servValid, &servUnknownName,
                      &servUnknownPort};
    for (unsigned* v : t)
        if (*v < 1 || *v > NI_HS_MAX_TIMEOUT) *v = NI_HS_MAX_TIMEOUT;
    const char* dis = getenv("ZOR_NI_CACHE_DISABLED");
    // Only a value that strtol reads as 1 counts: "1" or " 1" does, "10" or "yes" does not. Both
    // buffers are still created, but Init is given 0 entries.
    if (dis != nullptr && strtol(dis, nullptr, 10) == 1) {
        NiITrc(tf, 1, "%s: ZOR_NI_CACHE_DISABLED=1\n", fn);
        entries = 0;
    }
    // Each step runs only if the one before succeeded, so rc holds the first failure. The objects
    // are already published in the globals here, which is why an error has to take them back
    // below.
    NIERR rc = niHostBuf->Init(entries, hostValid, hostUnknownName, hostUnknownAddr);
    if (rc == 0) rc = niServBuf->Init(entries, servValid, servUnknownName, servUnknownPort);
    if (rc == 0) {
        int err = 0;
        int sirc = SiInit(&err);
        if (sirc != SI_OK)
            rc = NiISiErrorToNiRc(sirc, SI_FN_INIT, nullptr, nullptr, err, nullptr, nullptr, nullptr, fn,
                                  kFile, __LINE__, 1);
    }
    if (rc != 0) deleteBoth();
    return rc;
}

// Succeeds even when nothing was initialized. It does not shut the lookups off: the next one that
// needs a buffer creates the pair again with the defaults from ensure.
NIERR NiIHSBufExit(void) {
    deleteBoth();
    return 0;
}

// The service side is flushed even if the host side failed. If both fail, the service error is
// returned, the reverse of the order in the setters below.
NIERR NiIHSBufFlush(void) {
    if (niHostBuf == nullptr || niServBuf == nullptr) return notInit("NiIHSBufFlush", true);
    NIERR h = niHostBuf->Flush();
    NIERR s = niServBuf->Flush();
    return s != 0 ? s : h;
}

// The port is in network byte order. On a failed lookup the buffer may still hold usable text,
// namely the port number, so callers must judge by the return code and not by whether the buffer
// is empty.
NIERR NiIGetServName(uint16_t port, char* buf, int size, int mode, CTrcHandle traceFile) {
    static const char* const fn = "NiIGetServName";
    if (size > 0) buf[0] = 0;
    NIERR rc = ensure(fn, false);
    if (rc != 0) return rc;
    rc = niServBuf->GetServName(port, buf, size, mode, traceFile);
    char portText[8];
    snprintfR(portText, sizeof portText, "%u", (unsigned)NiNtohs(port));
    if (rc != 0) {
        // The number is written only if the buffer can hold any port text; a smaller one keeps
        // what the lookup left in it.
        if (size >= NI_SERVNO_STR_LEN) strcpy_sR(buf, (size_t)size, portText);
        return rc;
    }
    NiITrc(traceFile, 2, "%s: port %s = servicename '%s'\n", fn, portText, buf);
    return 0;
}

// Numeric names are converted without touching the service buffer, so they work even when it
// cannot be created. The result is in network byte order: "80" gives NiHtons(80). On failure of
// ensure the port stays 0.
NIERR NiIGetServNo(const char* name, uint16_t* port, int mode, CTrcHandle traceFile) {
    static const char* const fn = "NiIGetServNo";
    *port = 0;
    unsigned long v;
    if (name[0] == 0) {
        /* The C library reads an empty name as port 0, the port the system
         * chooses: answered here like the number, in every mode, so that it
         * never enters the cache as a service of that name. */
    } else if (isDecimalPort(name, &v)) {
        *port = NiHtons((uint16_t)v);
    } else {
        NIERR rc = ensure(fn, false);
        if (rc != 0) return rc;
        rc = niServBuf->GetServNo(name, port, mode, traceFile);
        if (rc != 0) return rc;
    }
    NiITrc(traceFile, 2, "%s: servicename '%s' = port %u\n", fn, name, (unsigned)NiNtohs(*port));
    return 0;
}

// A null address and the two "any" addresses are answered directly and never reach the host
// buffer. For other addresses a failed lookup still returns its error code, but leaves the address
// text in the buffer.
NIERR NiIGetHostName(const NI_NODEADDR* addr, char* buf, int size, char fq, int mode,
                     CTrcHandle traceFile) {
    static const char* const fn = "NiIGetHostName";
    if (size > 0) buf[0] = 0;
    const char* sfx = fq == 1 ? " (fq)" : "";
    // The text has to fit with its terminator: 9 characters need a size of 10, and a size of 9 is
    // refused with "(9<10)". Nothing is shortened on this path.
    auto copyOut = [&](const char* text, const char* addrText) -> NIERR {
        int len = (int)strlen(text);
        if (len >= size) {
            NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: buffer too small (%d<%d)", fn, size, len + 1);
            NiITrc(traceFile, 1, "%s: buffer too small for '%s' (%d<%d)\n", fn, text, size, len + 1);
            return NIETOO_SMALL;
        }
        strcpy_sR(buf, (size_t)size, text);
        if (addrText == nullptr)
            NiITrc(traceFile, 2, "%s: addr NULL = hostname '%s'%s\n", fn, buf, sfx);
        else
            NiITrc(traceFile, 2, "%s: addr %s = hostname '%s'%s\n", fn, addrText, buf, sfx);
        return 0;
    };
    if (addr == nullptr) return copyOut(NI_LOCALHOST_STR, nullptr);
    char at[NI_NODEADDR_STR_LEN];
    NiAddrToStr(addr, at, sizeof at);
    // Both forms of "any" are tested, all 16 bytes zero and the IPv4 constant, because they differ
    // in their bytes. Their text form is returned as the name.
    static const unsigned char zero[16] = {0};
    if (memcmp(addr->addr, zero, 16) == 0 || memcmp(addr, &NI_ADDR_ANY_I4_INIT, 16) == 0)
        return copyOut(at, at);
    NIERR rc = ensure(fn, true);
    if (rc != 0) return rc;
    rc = niHostBuf->GetHostName(addr, buf, size, fq, mode, traceFile);
    if (rc != 0) {
        // Unlike copyOut, this fallback shortens the address text to size - 1 characters, since
        // the call is reporting an error anyway.
        if (size > 0) strncpy_sR(buf, (size_t)size, at, (size_t)size - 1);
        return rc;
    }
    NiITrc(traceFile, 2, "%s: addr %s = hostname '%s'%s\n", fn, at, buf, sfx);
    return 0;
}

// Tries three sources in turn: the loopback address for a null name, then an address literal, then
// the host buffer. The first two need no buffer. A literal of the wrong family gives NIEINVAL, a
// looked-up name with only the wrong family gives NIEHOST_UNKNOWN.
NIERR NiIGetNodeAddr(const char* name, unsigned protocol, NI_NODEADDR* addr, int mode,
                     CTrcHandle traceFile) {
    static const char* const fn = "NiIGetNodeAddr";
    *addr = NI_ADDR_ANY_INIT;
    char at[NI_NODEADDR_STR_LEN];
    auto invalid = [&](const char* fmt, const char* text) -> NIERR {
        char msg[300];
        snprintfR(msg, sizeof msg, fmt, fn, text);
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s", msg);
        NiITrc(traceFile, 1, "%s\n", msg);
        return NIEINVAL;
    };
    if (name == nullptr) {
        NiGetLoopbackAddr(addr);
        NiAddrToStr(addr, at, sizeof at);
        if (protocol == NI_PROTO_FAM_IPv4 && !NiIsIPv4Mapped(addr)) {
            NiITrcWarn(traceFile, kFile, __LINE__, "%s: default loopback address is IPv6 (%s)\n", fn, at);
            *addr = NI_ADDR_LOCAL_INIT;
            addr->addr[12] = 127;
            addr->addr[13] = 0;
            addr->addr[14] = 0;
            addr->addr[15] = 1;
        } else if (protocol == NI_PROTO_FAM_IPv6 && NiIsIPv4Mapped(addr)) {
            NiITrcWarn(traceFile, kFile, __LINE__, "%s: default loopback address is IPv4 (%s)\n", fn, at);
            memset(addr->addr, 0, 16);
            addr->addr[15] = 1;
        }
        NiAddrToStr(addr, at, sizeof at);
        NiITrc(traceFile, 2, "%s: hostname 'NULL' = addr %s\n", fn, at);
        return 0;
    }
    // A cheap test for what could be a literal: a leading digit covers IPv4, a colon covers IPv6
    // texts such as "fe80::1" that start with a letter. A host name such as "4you" passes the
    // test, fails to parse and goes on to the lookup.
    if ((name[0] >= '0' && name[0] <= '9') || strchr(name, ':') != nullptr) {
        NI_NODEADDR parsed;
        NIERR prc;
        {
            /* A name that only looks numeric: the caller's record stays. */
            NiIKeepErr keep;
            prc = NiStrToAddr(&parsed, name);
        }
        if (prc == 0) {
            bool mapped = NiIsIPv4Mapped(&parsed);
            if (protocol == NI_PROTO_FAM_IPv4 && !mapped) return invalid("%s: invalid IPv4 address passed (%s)", name);
            if (protocol == NI_PROTO_FAM_IPv6 && mapped) return invalid("%s: invalid IPv6 address passed (%s)", name);
            if (!mapped && !NiIIPv6Active())
                return invalid("%s: invalid address passed (%s) IPv6 not active", name);
            *addr = parsed;
            return 0;
        }
    }
    NIERR rc = ensure(fn, true);
    if (rc != 0) return rc;
    rc = niHostBuf->GetNodeAddr(name, addr, mode, protocol, traceFile);
    if (rc != 0) return rc;
    // The family of the result is checked again here. On a mismatch addr still holds the address
    // that was found, so only the return code tells whether it may be used.
    bool mapped = NiIsIPv4Mapped(addr);
    if (protocol == NI_PROTO_FAM_IPv6 && mapped) {
        NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: only IPv4 addresses available", name);
        return NIEHOST_UNKNOWN;
    }
    if (protocol == NI_PROTO_FAM_IPv4 && !mapped) {
        NiISetErr(kFile, __LINE__, NIEHOST_UNKNOWN, name, "%s: only IPv6 addresses available", name);
        return NIEHOST_UNKNOWN;
    }
    NiAddrToStr(addr, at, sizeof at);
    NiITrc(traceFile, 2, "%s: hostname '%s' = addr %s\n", fn, name, at);
    return 0;
}

NIERR NiISetHostInvalid(const char* name, CTrcHandle traceFile) {
    if (niHostBuf == nullptr) return notInit("NiISetHostInvalid", true);
    return niHostBuf->setHostInvalid(name, traceFile);
}

NIERR NiISetHBufEntry(unsigned protocol, const char* name, const char* addrText, int type,
                      unsigned stamp) {
    if (niHostBuf == nullptr) return notInit("NiISetHBufEntry", true);
    // Only IPv4 entries can be set by hand; any other protocol is refused before the buffer is
    // touched.
    if (protocol != NI_PROTO_FAM_IPv4)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (protocol != NI_PROTO_FAM_IPv4)",
                          "NiISetHBufEntry");
    return niHostBuf->setHostEntry(name, addrText, type, stamp, protocol);
}

NIERR NiIGetHBufTimeout(unsigned* value, unsigned which) {
    // This name, not the function's own, appears in the parameter errors and traces, which matters
    // when searching a trace.
    static const char* const fn = "NiHgetHostBufTimeout";
    if (niHostBuf == nullptr) return notInit("NiIGetHBufTimeout", true);
    if (value == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pValue == NULL)", fn);
    if (which > 7) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (which > 7)", fn);
    unsigned* t[3] = {&niHostBuf->tValid, &niHostBuf->tUnknownName, &niHostBuf->tUnknownAddr};
    // Bit i of which selects t[i]. There is a single output, so with several bits the highest one
    // wins: 5 returns tUnknownAddr. With 0 the call succeeds and leaves *value unchanged.
    for (int i = 0; i < 3; ++i)
        if (which & (1u << i)) {
            *value = *t[i];
            NiITrc(tf, 3, "%s: get timeout (%s) = '%d'\n", fn, whichName(1u << i), (int)*value);
        }
    return 0;
}

// Applies to the host buffer only. Every selected timeout gets the value, so 3 sets tValid and
// tUnknownName. A value of 0 is stored as 0 here, whereas NiIHSBufInit would turn it into the
// maximum.
NIERR NiISetHBufTimeout(unsigned value, unsigned which) {
    static const char* const fn = "NiHsetHostBufTimeout";
    if (niHostBuf == nullptr) return notInit("NiISetHBufTimeout", true);
    if (which > 7) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (which > 7)", fn);
    if (value > NI_HS_MAX_TIMEOUT)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (timeout > %u)", fn, NI_HS_MAX_TIMEOUT);
    unsigned* t[3] = {&niHostBuf->tValid, &niHostBuf->tUnknownName, &niHostBuf->tUnknownAddr};
    for (int i = 0; i < 3; ++i)
        if (which & (1u << i)) {
            NiITrc(tf, 3, "%s: set timeout (%s) = '%d' (prev = '%d')\n", fn, whichName(1u << i), (int)value,
                   (int)*t[i]);
            *t[i] = value;
        }
    return 0;
}

// Null has two meanings for the caller: no buffers, or buffers without an installed time function.
// Only the trace tells them apart.
NiHSTimeFunc NiIGetHSBufTimeFunc(void) {
    if (niHostBuf == nullptr || niServBuf == nullptr) {
        notInit("NiIGetHSBufTimeFunc", false);
        return nullptr;
    }
    return niHostBuf->timeFunc;
}

NIERR NiISetHSBufTimeFunc(NiHSTimeFunc func) {
    if (niHostBuf == nullptr || niServBuf == nullptr) return notInit("NiISetHSBufTimeFunc", true);
    /* A failure of either side is reported, the host side's first. */
    NIERR h = niHostBuf->SetTimeFunc(func);
    NIERR s = niServBuf->SetTimeFunc(func);
    return h != 0 ? h : s;
}

// A result of 0 can be the stored limit or a missing buffer; the error record is not touched in
// either case.
unsigned NiIGetHSBufTraceLimit(void) {
    if (niHostBuf == nullptr) {
        notInit("NiIGetHSBufTraceLimit", false);
        return 0;
    }
    return niHostBuf->traceLimit;
}

NIERR NiISetHSBufTraceLimit(unsigned ms) {
    if (niHostBuf == nullptr) return notInit("NiISetHSBufTraceLimit", true);
    niHostBuf->traceLimit = ms;
    return 0;
}

// Reports the host side only. The two sides can differ if NiISetHSBufIndexSize succeeded for just
// one of them.
unsigned NiIGetHSBufIndexSize(void) {
    if (niHostBuf == nullptr || niServBuf == nullptr) {
        notInit("NiIGetHSBufIndexSize", false);
        return 0;
    }
    return niHostBuf->indexSize;
}

// Both sides are always attempted and nothing is rolled back, so after an error one side may
// already have the new size.
NIERR NiISetHSBufIndexSize(unsigned entries) {
    if (niHostBuf == nullptr || niServBuf == nullptr) return notInit("NiISetHSBufIndexSize", true);
    NIERR h = niHostBuf->SetIndexSize(entries);
    NIERR s = niServBuf->SetIndexSize(entries);
    return h != 0 ? h : s;
}

namespace {
// Cut to length by the precision in each format: 69, 45 or 39 characters.
const char kDashes[] = "---------------------------------------------------------------------";
}

// On entry *len is the buffer size, on success the number of characters written without the
// terminator. A buffer that is too small is no error: the call returns 0 with as many whole pieces
// as fit, and *pDone stays 0. If a dump call fails, *len is not updated.
NIERR NiHBufPrintBuf(char* buf, int* len, char* pDone) {
    static const char* const fn = "NiHBufPrintBuf";
    if (buf == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pBuffer == NULL)", fn);
    if (len == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pBufferLen == NULL)", fn);
    if (pDone == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pDone == NULL)", fn);
    if (*len < 0) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (*pBufferLen < 0)", fn);
    *pDone = 0;
    if (niHostBuf == nullptr || niServBuf == nullptr) return notInit(fn, true);
    int size = *len;
    int used = 0;
    if (size > 0) buf[0] = 0;
    auto append = [&](const char* text) -> bool {
        int l = (int)strlen(text);
        // Leaves room for the terminator: with size 10 and 4 used, a text of 5 fits and one of 6
        // is refused. A refused text writes nothing, so lines are never cut.
        if (l >= size - used) return false;
        memcpy(buf + used, text, (size_t)l + 1);
        used += l;
        return true;
    };
    /* The frames are built in place: the dump allocates nothing, so it
     * cannot fail for memory (and no exception leaves this C call). */
    char header[256];
    if (NiIIPv6Active())
        snprintfR(header, sizeof header, "%.69s\n#   status  t address IPv4/IPv6                       hostname\n%.69s\n",
                  kDashes, kDashes);
    else
        snprintfR(header, sizeof header, "%.45s\n#   status  t address IPv4    hostname\n%.45s\n", kDashes, kDashes);
    // From here on each way out passes through endDump, including the error return inside the
    // loop; a new return must do the same.
    niHostBuf->startDump();
    bool complete = false;
    if (append(header)) {
        char line[1024];
        char done = 0;
        bool fits = true;
        // The guard bounds the loop should the dump never report done.
        for (unsigned guard = 0; guard < 1000000; ++guard) {
            NIERR rc = niHostBuf->dumpHostLine(line, sizeof line, &done, 2);
            if (rc != 0) {
                NiITrc(tf, 1, "%s: dumpHostLine failed (rc=%d; %d)\n", fn, rc, (int)used);
                niHostBuf->endDump();
                return rc;
            }
            if (done) break;
            if (!append(line)) {
                fits = false;
                break;
            }
        }
        niHostBuf->endDump();
        if (fits) {
            niServBuf->startDump();
            char sh[120];
            snprintfR(sh, sizeof sh, "\n%.39s\n#   status  port        service\n%.39s\n", kDashes, kDashes);
            // The service frame is 113 characters long: three line breaks, two rules of 39 and 32
            // for the column line with its own break make 1 + 39 + 1 + 32 + 39 + 1. More than 113
            // must be free because of the terminator.
            if (size - used > 113 && append(sh)) {
                done = 0;
                fits = true;
                for (unsigned guard = 0; guard < 1000000; ++guard) {
                    NIERR rc = niServBuf->dumpServLine(line, sizeof line, &done, 2);
                    if (rc != 0) {
                        NiITrc(tf, 1, "%s: dumpServLine failed (rc=%d; %d)\n", fn, rc, (int)used);
                        niServBuf->endDump();
                        return rc;
                    }
                    if (done) break;
                    if (!append(line)) {
                        fits = false;
                        break;
                    }
                }
                complete = fits;
            }
            niServBuf->endDump();
        }
    } else {
        niHostBuf->endDump();
    }
    if (complete) *pDone = 1;
    *len = used;
    return 0;
}

// Returns one malloc block that the caller must free; *data has to be null on entry so that no
// earlier block is lost. The sections for hosts, services, process id and time stamp are separated
// by lines holding "*". Unlike NiHBufPrintBuf, text that does not fit fails the whole call and no
// partial result is returned.
NIERR NiHSBufGetAll(char** data, int* len) {
    static const char* const fn = "NiHSBufGetAll";
    if (data == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (ppData == NULL)", fn);
    if (*data != nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (*ppData != NULL)", fn);
    if (len == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pDataLen == NULL)", fn);
    *len = 0;
    if (niHostBuf == nullptr || niServBuf == nullptr) return notInit(fn, true);
    // The block is sized once from the host index size and never grown: 100 entries give 100 * 187
    // + 238 = 18938 bytes. The add lambda guards the limit if the lines need more.
    size_t size = (size_t)niHostBuf->indexSize * 187 + 238;
    /* The length goes back as an int: a block it could not count is not
     * made at all. */
    if (size > (size_t)INT_MAX) {
        NiISetErr(kFile, __LINE__, NIETOO_BIG, nullptr, "%s: %zu bytes exceed the reportable length (%d)", fn, size,
                  INT_MAX);
        NiITrc(tf, 1, "%s: %zu bytes exceed the reportable length (%d; %u entries)\n", fn, size, INT_MAX,
               niHostBuf->indexSize);
        return NIETOO_BIG;
    }
    char* block = (char*)malloc(size);
    if (block == nullptr) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for %d bytes", fn, (int)size);
        NiITrc(tf, 1, "%s: malloc failed for %d bytes (%d)\n", fn, (int)size, (int)niHostBuf->indexSize);
        return NIEINTERN;
    }
    size_t used = 0;
    block[0] = 0;
    NIERR fail = 0;
    // A text that does not fit sets fail as well as returning false. The loops and the later
    // sections test fail, so one overflow stops all further output.
    auto add = [&](const char* text) -> bool {
        size_t l = strlen(text);
        if (l >= size - used) {
            NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: buffer too small", fn);
            NiITrc(tf, 1, "%s: sprintf failed (%d;%d)\n", fn, (int)(size - used), (int)l);
            fail = NIETOO_SMALL;
            return false;
        }
        memcpy(block + used, text, l + 1);
        used += l;
        return true;
    };
    char line[1024];
    char done = 0;
    niHostBuf->startDump();
    for (unsigned guard = 0; guard < 1000000 && fail == 0; ++guard) {
        NIERR rc = niHostBuf->dumpHostLine(line, sizeof line, &done, 1);
        if (rc != 0) {
            NiITrc(tf, 1, "%s: dumpHostLine failed (rc=%d; %d)\n", fn, rc, (int)used);
            fail = rc;
            break;
        }
        if (done || !add(line)) break;
    }
    niHostBuf->endDump();
    // The separator is added only after a complete host section, and the service dump starts only
    // if the separator fitted, so startDump and endDump stay paired.
    if (fail == 0 && add("*\n")) {
        niServBuf->startDump();
        done = 0;
        for (unsigned guard = 0; guard < 1000000 && fail == 0; ++guard) {
            NIERR rc = niServBuf->dumpServLine(line, sizeof line, &done, 1);
            if (rc != 0) {
                NiITrc(tf, 1, "%s: dumpServLine failed (rc=%d; %d)\n", fn, rc, (int)used);
                fail = rc;
                break;
            }
            if (done || !add(line)) break;
        }
        niServBuf->endDump();
    }
    if (fail == 0) {
        unsigned pid = 0;
        NIERR rc = NiPGetPid(&pid);
        if (rc != 0) {
            NiITrc(tf, 1, "%s: NiPGetPid failed (rc=%d)\n", fn, rc);
            fail = rc;
        } else {
            char t[64];
            snprintfR(t, sizeof t, "*\n%u\n", pid);
            if (add(t)) {
                // The host buffer's stamp is formatted as local time. The format has no line break
                // after %s because asctime_r already ends its text with one.
                time_t st = (time_t)niHostBuf->stamp;
                struct tm tmv;
                char at[64];
                localtime_r(&st, &tmv);
                asctime_r(&tmv, at);
                snprintfR(t, sizeof t, "*\n%s", at);
                // The return value can be dropped here because an overflow is remembered in fail,
                // which is tested next.
                add(t);
            }
        }
    }
    if (fail != 0) {
        // Ownership passes to the caller only on success, so the block is released here and *data
        // is still null.
        free(block);
        return fail;
    }
    *data = block;
    *len = (int)used + 1;
    return 0;
}

}  // extern "C"

// Installs ready-made buffers without calling Init or setting timeouts, so they must arrive
// prepared. On success the globals own them and deleteBoth will delete them, which requires
// objects made with new.
NIERR NiIHSBufInit2(NIHIMPL* host, NISIMPL* serv) {
    static const char* const fn = "NiIHSBufInit2";
    if (niHostBuf != nullptr || niServBuf != nullptr) {
        NiISetErr(kFile, __LINE__, NIECALL, nullptr, "%s: already initialized", fn);
        return NIECALL;
    }
    niHostBuf = host;
    niServBuf = serv;
    int err = 0;
    int sirc = SiInit(&err);
    if (sirc != SI_OK) {
        NIERR rc = NiISiErrorToNiRc(sirc, SI_FN_INIT, nullptr, nullptr, err, nullptr, nullptr, nullptr, fn,
                                    kFile, __LINE__, 1);
        // The pointers are cleared without deleting the objects: after any error return, including
        // the refusal above, they still belong to the caller.
        niHostBuf = nullptr;
        niServBuf = nullptr;
        return rc;
    }
    return 0;
}
