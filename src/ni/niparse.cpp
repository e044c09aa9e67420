/* Address-text parsing: IPv4 and IPv6 texts with subnet prefixes and
 * wildcards into node address and mask, plain addresses, host-and-service
 * texts, and the comparison of two address texts. */
#include <stdarg.h>
#include <string.h>

#include "errrec.h"
#include "nixxi.h"
#include "zorstr.h"

// For wrong parameters: sets the error record, writes a warning and yields rc. tQuiet does not
// silence it, unlike syntax.
#define ERRW(rc, ...) NiIErrWarn("niparse", __LINE__, rc, __VA_ARGS__)

namespace {

// Also used by parseIPv4, so its messages name the public function.
const char* const kFn = "NiStrToAddrMask";

/* Set while this thread parses quietly (NiIStrToAddrMaskQuiet). */
thread_local bool tQuiet = false;

/* Syntax error: error information and a plain trace line at level 2,
 * neither while parsing quietly. */
NIERR syntax(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Returns NIEINVAL on both paths, so a parser can leave with "return syntax(...)" whether or not
// it is quiet.
NIERR syntax(const char* fmt, ...) {
    if (tQuiet) return NIEINVAL;
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintfR(msg, sizeof msg, fmt, ap);
    va_end(ap);
    NiISetErr("niparse", __LINE__, NIEINVAL, nullptr, "%s", msg);
    NiITrc(tf, 2, "%s\n", msg);
    return NIEINVAL;
}

// Returns -1 for a character that is no hex digit, the terminator included, which is what ends the
// loop in readNum.
int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Digits read in a base; the value stops growing past a cap so that long
 * texts cannot overflow. */
unsigned long readNum(const char* p, int base, const char** end) {
    // Sets *end to the first character that is no digit; if that is p itself, nothing was read and
    // the value 0 means nothing, so callers check for it. Growth stops once v reaches 0x100000.
    // That keeps v below 0x1000000, which fits an int, yet above each limit tested here (0xFFFF,
    // 255, 128), so an overlong number still fails its range check.
    unsigned long v = 0;
    const char* q = p;
    for (;; ++q) {
        int d = base == 16 ? hexVal(*q) : (*q >= '0' && *q <= '9' ? *q - '0' : -1);
        if (d < 0) break;
        if (v < 0x100000UL) v = v * (unsigned long)base + (unsigned long)d;
    }
    *end = q;
    return v;
}

// Sets the first prefix bits and clears the rest. For prefix 20, bytes 0 and 1 become 0xFF, byte 2
// has 4 bits left and gets 0xFE << 3, cut to 0xF0, and the others stay 0.
void setPrefixMask(NI_NODEADDR* mask, int prefix) {
    memset(mask->addr, 0, 16);
    for (int i = 0; i < 16; ++i) {
        int bits = prefix - i * 8;
        if (bits >= 8)
            mask->addr[i] = 0xFF;
        else if (bits > 0)
            mask->addr[i] = (unsigned char)((0xFE << (7 - bits)) & 0xFF);
    }
}

/* The IPv4 part from byte 12 on; prefix in the 128-bit space (-1 none). */
NIERR parseIPv4(const char* orig, const char* p, int prefix, int shown, NI_NODEADDR* addr,
                NI_NODEADDR* mask, bool* wildcard) {
    // b is the byte index in the node address, so b * 8 can be compared directly with the 128-bit
    // prefix.
    for (int b = 12; b < 16; ++b) {
        const char* dot = strchr(p, '.');
        size_t len = dot != nullptr ? (size_t)(dot - p) : strlen(p);
        // An empty part means the address was cut short, which only a prefix allows, and the
        // prefix must not reach into the missing bytes. "10.0./16" arrives with prefix 112 and
        // stops at b = 14, where 14 * 8 = 112 is enough; with /24 the prefix is 120 and the text
        // is refused.
        if (len == 0) {
            if (prefix < 0) return syntax("%s: invalid length of '%s' (%d)", kFn, orig, b);
            if (b * 8 < prefix) return syntax("%s: invalid prefix in '%s' (%d)", kFn, orig, shown);
            for (int r = b; r < 16; ++r) addr->addr[r] = 0;
            if (*wildcard) return syntax("%s: invalid wildcards in '%s'", kFn, orig);
            /* A trailing '.' ends the text here as well. */
            if (dot != nullptr && dot[1] != 0)
                return syntax("%s: invalid character in '%s' (%d)", kFn, orig, b);
            return 0;
        }
        // A star frees the whole byte: value and mask are both 0.
        if (len == 1 && p[0] == '*') {
            addr->addr[b] = 0;
            mask->addr[b] = 0;
            *wildcard = true;
        } else if (len == 8) {
            // Eight characters are one byte written bit by bit, highest first, with x for a free
            // bit. "0000101x" gives value 0x0A and mask 0xFE.
            unsigned char v = 0, m = 0;
            for (size_t i = 0; i < 8; ++i) {
                v = (unsigned char)(v << 1);
                m = (unsigned char)(m << 1);
                if (p[i] == '1') {
                    v |= 1;
                    m |= 1;
                } else if (p[i] == '0') {
                    m |= 1;
                } else if (p[i] == 'x') {
                    *wildcard = true;
                } else {
                    return syntax("%s: invalid character in '%s' (%d)", kFn, orig, b);
                }
            }
            addr->addr[b] = v;
            // Combined with AND so that mask bits cleared by a prefix stay cleared; eight plain
            // digits give m = 0xFF and change nothing.
            mask->addr[b] &= m;
        } else if (len <= 3) {
            const char* end;
            unsigned long v = readNum(p, 10, &end);
            // readNum stops at the first non-digit, so a shorter distance means a foreign
            // character inside the part.
            if ((size_t)(end - p) != len) return syntax("%s: invalid character in '%s' (%d)", kFn, orig, b);
            if (v > 255) return syntax("%s: invalid value in '%s' (%d;%d)", kFn, orig, b, (int)v);
            addr->addr[b] = (unsigned char)v;
        } else {
            return syntax("%s: invalid character in '%s' (%d;%d)", kFn, orig, b, (int)len);
        }
        if (dot == nullptr) {
            // The text ends before the fourth byte, which again needs a prefix that the given
            // bytes cover: "10/8" has prefix 104 and 13 * 8 = 104, while "10/9" fails.
            if (b < 15) {
                if (prefix < 0) return syntax("%s: invalid length of '%s' (%d)", kFn, orig, b + 1);
                if ((b + 1) * 8 < prefix)
                    return syntax("%s: invalid prefix in '%s' (%d)", kFn, orig, shown);
                for (int r = b + 1; r < 16; ++r) addr->addr[r] = 0;
            }
            p += len;
            break;
        }
        p = dot + 1;
        if (b == 15) return syntax("%s: invalid character in '%s' (%d)", kFn, orig, 16);
    }
    // A prefix and wildcards would both define the mask, so only one of them may appear.
    if (*wildcard && prefix >= 0) return syntax("%s: invalid wildcards in '%s'", kFn, orig);
    return 0;
}

}  // namespace

extern "C" {

// Parses in two stages: the loop fills eight 16-bit groups, and if it meets an IPv4 part, it stops
// there and parseIPv4 fills the last four bytes. flag, which may be null, is set to 1 if the text
// had a prefix or a wildcard. After a failure addr and mask may hold filler or partial values and
// must not be used.
NIERR NiStrToAddrMask(const char* str, NI_NODEADDR* addr, NI_NODEADDR* mask, char* flag) {
    if (addr == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddr == NULL)", kFn);
    if (str == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddrStr == NULL)", kFn);
    if (mask == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddrMask == NULL)", kFn);
    memset(addr->addr, 0xAB, 16);
    // A full mask is the result for a plain address; prefix and wildcards only take bits away.
    memset(mask->addr, 0xFF, 16);
    size_t len = strnlenR(str, 64);
    // The upper limit makes the text and its terminator fit into text[50].
    if (len < 2 || len > 49) return syntax("%s: invalid string length of '%s' (%d)", kFn, str, (int)len);
    char text[50];
    memcpy(text, str, len + 1);
    int prefix = -1;
    char* slash = strchr(text, '/');
    if (slash != nullptr) {
        const char* p = slash + 1;
        const char* end;
        if (!(*p >= '0' && *p <= '9')) return syntax("%s: invalid prefix in '%s'", kFn, str);
        unsigned long v = readNum(p, 10, &end);
        if (*end != 0) return syntax("%s: invalid prefix in '%s'", kFn, str);
        if (v > 128) return syntax("%s: invalid prefix in '%s' (%d)", kFn, str, (int)v);
        prefix = (int)v;
        // Counts in the 128-bit space, which is right for IPv6 texts; a pure IPv4 text gets its
        // mask set again further down, with 96 added.
        setPrefixMask(mask, prefix);
        *slash = 0;
    }
    uint16_t groups[8] = {0};
    int idx = 0;
    bool gap = false;
    bool wildcard = false;
    const char* p = text;
    // A leading colon stands for an empty first group. In "::1" the second colon is then seen by
    // the loop as the gap.
    if (*p == ':') {
        groups[0] = 0;
        idx = 1;
        ++p;
    }
    bool ipv4 = false;
    for (;;) {
        if (*p == ':') {
            if (gap) return syntax("%s: invalid multiple group in '%s'", kFn, str);
            gap = true;
            // Counts the colons still to come, plus one if an IPv4 part follows, since that fills
            // two groups. The gap then fills groups up to 7 - cnt. In "1::2:3" cnt is 1, groups 1
            // to 5 become 0, and 2 and 3 land in groups 6 and 7.
            int cnt = 0;
            for (const char* q = p + 1; *q; ++q)
                if (*q == ':') ++cnt;
            if (strchr(p + 1, '.') != nullptr) ++cnt;
            // Makes the gap stand for at least one group and keeps idx within the array.
            if (cnt + idx > 6) return syntax("%s: invalid length of '%s' (%d)", kFn, str, idx);
            while (idx < 7 - cnt) groups[idx++] = 0;
            ++p;
            if (*p == 0) {
                if (idx != 7) return syntax("%s: invalid length of '%s' (%d)", kFn, str, idx);
                groups[7] = 0;
                break;
            }
            continue;
        }
        const char* end;
        unsigned long v = readNum(p, 16, &end);
        // The character behind the digits reveals an IPv4 part. It may be the whole text (idx 0)
        // or follow six groups (idx 6). p stays at its start, because parseIPv4 reads the part
        // again as decimal.
        if (*end == '.' || *end == 'x' || *end == '*') {
            if (idx != 0 && idx != 6) return syntax("%s: invalid length of '%s' (%d)", kFn, str, idx);
            ipv4 = true;
            break;
        }
        if (idx == 0 && *end == 0 && end != p && v <= 0x255) {
            const char* dend;
            readNum(p, 10, &dend);
            if (*dend == 0 && (prefix < 0 || prefix <= 8)) {
                ipv4 = true;
                break;
            }
        }
        if (end == p) return syntax("%s: invalid character in '%s' (%d)", kFn, str, idx);
        if (v > 0xFFFF) return syntax("%s: invalid value in '%s' (%d;%d)", kFn, str, idx, (int)v);
        if (*end == ':') {
            // A colon after the eighth group is refused, which also keeps the index below in
            // range.
            if (idx > 6) return syntax("%s: invalid length of '%s' (%d)", kFn, str, idx);
            groups[idx++] = (uint16_t)v;
            p = end + 1;
            if (*p == 0) {
                if (idx != 7) return syntax("%s: invalid length of '%s' (%d)", kFn, str, idx);
                groups[7] = 0;
                break;
            }
            continue;
        }
        if (*end != 0) return syntax("%s: invalid character in '%s' (%d)", kFn, str, idx);
        // Fewer than eight groups are accepted only with a prefix that they cover and without a
        // gap: "2001:db8/32" passes, "2001:db8/48" does not.
        if (idx != 7) {
            if (gap || prefix < 0) return syntax("%s: invalid length of '%s' (%d)", kFn, str, idx);
            if ((idx + 1) * 16 < prefix) return syntax("%s: invalid prefix in '%s' (%d)", kFn, str, prefix);
            groups[idx] = (uint16_t)v;
            for (int r = idx + 1; r < 8; ++r) groups[r] = 0;
            break;
        }
        groups[7] = (uint16_t)v;
        break;
    }
    for (int i = 0; i < 8; ++i) {
        addr->addr[2 * i] = (unsigned char)(groups[i] >> 8);
        addr->addr[2 * i + 1] = (unsigned char)groups[i];
    }
    if (ipv4) {
        int pfx128 = prefix;
        // Pure IPv4 gets the ::ffff: prefix, and its prefix moves behind those 96 bits, so /24
        // becomes 120. After six groups the prefix already counts in 128 bits.
        if (idx == 0) {
            memset(addr->addr, 0, 10);
            addr->addr[10] = addr->addr[11] = 0xFF;
            if (prefix > 32) return syntax("%s: invalid prefix in '%s' (%d)", kFn, str, prefix);
            if (prefix >= 0) {
                pfx128 = 96 + prefix;
                setPrefixMask(mask, pfx128);
            }
        }
        NIERR rc = parseIPv4(str, p, pfx128, prefix, addr, mask, &wildcard);
        if (rc != 0) return rc;
    }
    if (flag != nullptr) *flag = (prefix >= 0 || wildcard) ? 1 : 0;
    if (ct_level >= 3) {
        char t[NI_ADDRMASK_STR_LEN];
        if (NiAddrMaskToStr(addr, mask, t, sizeof t) != 0) strcpy_sR(t, sizeof t, "?");
        NiITrc(tf, 3, "%s: '%s' -> %s (%d/%d)\n", kFn, str, t, prefix >= 0, wildcard);
    }
    return 0;
}

NIERR NiIStrToAddrMaskQuiet(const char* str, NI_NODEADDR* addr, NI_NODEADDR* mask) {
    // Checked here because the parameter errors of NiStrToAddrMask are reported even while tQuiet
    // is set.
    if (str == nullptr || addr == nullptr || mask == nullptr) return NIEINVAL;
    tQuiet = true;
    NIERR rc = NiStrToAddrMask(str, addr, mask, nullptr);
    tQuiet = false;
    return rc;
}

NIERR NiStrToAddr(NI_NODEADDR* addr, const char* str) {
    NI_NODEADDR mask;
    char flag = 0;
    NIERR rc = NiStrToAddrMask(str, addr, &mask, &flag);
    if (rc != 0) return rc;
    // Refuses wildcards as well, since flag covers both. addr has already been written by then.
    if (flag) return syntax("%s: address '%s' with subnet prefix", "NiStrToAddr", str);
    return 0;
}

// Splits the text into host and service, resolves the service first and then the host. A null mask
// means that only a single address is wanted: "*" is refused and no subnet form is tried.
NIERR NiStrToAddrAndPort(const char* str, NI_NODEADDR* addr, NI_NODEADDR* mask, uint16_t* port) {
    static const char* const fn = "NiStrToAddrAndPort";
    if (str == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pStr == NULL)", fn);
    if (addr == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddr == NULL)", fn);
    size_t len = strnlenR(str, 128);
    if (len < 1 || len > 97) return syntax("%s: invalid string length of '%s' (%d)", fn, str, (int)len);
    char text[98];
    memcpy(text, str, len + 1);
    char* host = text;
    char* serv = nullptr;
    // "[::1]:80" gives host "::1" and service "80"; the brackets mark where an IPv6 address ends.
    char* rb = strchr(text, ']');
    if (rb != nullptr) {
        if (text[0] != '[') return syntax("%s: invalid square brackets in '%s'", fn, str);
        host = text + 1;
        *rb = 0;
        if (rb[1] == ':')
            serv = rb + 2;
        else if (rb[1] != 0)
            return syntax("%s: invalid service in '%s'", fn, str);
    } else {
        char* c = strchr(text, ':');
        // Without brackets, only a single colon separates a service. With two or more, the whole
        // text is taken as an IPv6 address without a port.
        if (c != nullptr && strchr(c + 1, ':') == nullptr) {
            *c = 0;
            serv = c + 1;
        }
    }
    uint16_t portNet = 0;
    if (serv != nullptr) {
        NIERR rc = NiIGetServNo(serv, &portNet, 0, tf);
        if (rc != 0) {
            NiITrc(tf, 2, "%s: service invalid or unknown '%s' (%s; rc=%d)\n", fn, serv, str, rc);
            return rc;
        }
        NiITrc(tf, 3, "%s: '%s' -> host='%s'; serv='%s'\n", fn, str, host, serv);
    } else {
        NiITrc(tf, 3, "%s: '%s' -> host='%s'; serv=NULL\n", fn, str, host);
    }
    if (strcmp(host, "*") == 0) {
        if (mask == nullptr) return syntax("%s: wildcard host '%s'", fn, str);
        *addr = NI_ADDR_ANY_INIT;
        // An all-zero mask matches every address. Without IPv6, the first 12 bytes must match,
        // which limits it to IPv4-mapped addresses.
        memset(mask->addr, 0, 16);
        if (!NiIIPv6Active()) memset(mask->addr, 0xFF, 12);
    } else {
        // Starts as a failure so that a null mask leads straight to the lookup below.
        NIERR rc = -1;
        if (mask != nullptr) {
            /* A host name is no address text: that first attempt's failure
             * is not the call's, the caller's record stays. */
            NiIKeepErr keep;
            rc = NiStrToAddrMask(host, addr, mask, nullptr);
        }
        if (rc != 0) {
            rc = NiIGetNodeAddr(host, 0, addr, 0, tf);
            if (rc != 0) {
                NiITrc(tf, 2, "%s: host invalid or unknown '%s' (%s; rc=%d; %p)\n", fn, host, str, rc,
                       (void*)mask);
                return rc;
            }
            // A looked-up host is one address, so all its bits count; this also replaces what the
            // failed parse left in the mask.
            if (mask != nullptr) memset(mask->addr, 0xFF, 16);
        }
    }
    // Without a service the port is 0. It is written only on success, in host order.
    if (port != nullptr) *port = NiNtohs(portNet);
    return 0;
}

int NiAddrStrMatch(const char* a, const char* b) {
    static const char* const fn = "NiAddrStrMatch";
    // The comma operator drops the error code, which would otherwise be nonzero and read as a
    // match.
    if (a == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddrStrA == NULL)", fn), 0;
    if (b == nullptr) return ERRW(NIEINVAL, "%s: parameter invalid (pNodeAddrStrB == NULL)", fn), 0;
    NI_NODEADDR x, y;
    if (NiStrToAddr(&x, a) != 0 || NiStrToAddr(&y, b) != 0) return 0;
    return memcmp(x.addr, y.addr, 16) == 0 ? 1 : 0;
}

}  // extern "C"
