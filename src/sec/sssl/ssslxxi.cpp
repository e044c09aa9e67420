// Internals of the SSL layer shared by every module: display names of the
// enumerations, result-code names, copy-and-allocate helpers, network
// address texts and connection descriptions, the exit trace of the public
// calls with the session's error text, hex and certificate dumps, Base64.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <set>
#include <string>

#include "ssslint.h"

// Keeps the set of live sessions and turns codes, addresses and raw bytes into text for the trace.
// When a public call ends, ZorSSLISessionStartFin checks the session against that set, stores the
// result and error text in it, and then prints the call with its arguments. Trace output ends in
// ssslTrcV or ssslErrAtV, which format the text first and take the trace lock only to write it.
// The helper line() passes no level gate, so its callers compare ct_level themselves before using
// it. A session must be registered before its errors can be recorded, and unregistered before its
// memory is released.
unsigned char sssl_is_initialized = 0;
unsigned char sssl_use_profile = 1;
// Ten zero bytes and FF FF introduce an IPv4-mapped IPv6 address; the IPv4 address itself sits in
// bytes 12 to 15. ZorISSLFormatAddr compares the first 12 bytes of an address with this.
const unsigned char sssl_ipv4_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
const unsigned char sssl_ipv4_compat[12] = {0};

namespace {

// Addresses of the registered sessions. The set is created by the first registration, so it stays
// null until then and readers have to test for that.
std::set<const SSSL_SESSION*>* g_live = nullptr;

void line(int level, const char* fmt, ...) DPTRC_PRINTF(2, 3);
// Writes without a level check: gate is false, and level only labels the entry. Callers must have
// compared ct_level already.
void line(int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ssslTrcV(level, false, "", fmt, ap);
    va_end(ap);
}

// Maps v to names[v - lo] when it lies in lo to lo + n - 1, and otherwise returns other. With lo =
// 1 and n = 3, the value 3 gives names[2] and 0 gives other.
const char* pick(int v, int lo, const char* const* names, int n, const char* other) {
    return v >= lo && v < lo + n ? names[v - lo] : other;
}

}  // namespace

// Registering the same session twice changes nothing and still returns 0, because the set holds
// each address once.
extern "C" int ZorISSLSessionRegister(SSSL_SESSION* s) {
    if (s == nullptr) return SSSLERR_FUNC_ARGS;
    if (g_live == nullptr && (g_live = new (std::nothrow) std::set<const SSSL_SESSION*>) == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    // Inserting allocates a node and may throw; the exception is turned into a result code here
    // because the function has C linkage and its callers expect codes.
    try {
        g_live->insert(s);
    } catch (...) {
        return SSSLERR_OUT_OF_MEMORY;
    }
    return 0;
}

// Must run before the session's memory is released, since ZorISSLSessionValid reads the magic of
// any address still in the set. An address that is not in the set is ignored.
extern "C" void ZorISSLSessionUnregister(SSSL_SESSION* s) {
    if (g_live) g_live->erase(s);
}

extern "C" int ZorISSLSessionValid(const SSSL_SESSION* s) {
    // The order matters: the set is searched by address alone, and the session is read for its
    // magic only once it is known to be registered. A stale pointer is thus rejected without being
    // dereferenced.
    return s != nullptr && g_live != nullptr && g_live->count(s) != 0 && s->magic == SSSL_SESSION_MAGIC;
}

extern "C" const char* ZorISSLRoleName(int r) {
    static const char* const n[] = {"CLIENT", "SERVER", "ANONYMOUS-CLIENT"};
    return pick(r, 1, n, 3, "???");
}
extern "C" const char* ZorISSLRoleShortName(int r) {
    static const char* const n[] = {"cli", "srv", "acli"};
    return pick(r, 1, n, 3, "???");
}
extern "C" const char* ZorISSLAuthTypeName(int t) {
    static const char* const n[] = {"NO_CLIENT_CERT",    "ASK_CLIENT_CERT",        "REQUIRE_CLIENT_CERT",
                                    "USE_CLIENT_CERT",   "ANON_SRVCERT_NO_VERIFY", "SRVCERT_NO_VERIFY"};
    return pick(t, 0, n, 6, "???");
}
extern "C" const char* ZorISSLReloadModeName(int m) {
    static const char* const n[] = {"IFCHANGED", "UNCONDITIONAL"};
    return pick(m, 0, n, 2, "???");
}
extern "C" const char* ZorISSLSessionParamName(int p) {
    static const char* const n[] = {"TLSEXT_SNI_HOSTNAME", "CHBIND_TLS_UNIQUE", "BLOCKING_TYPE", "TLSEXT_ALPN_LIST",
                                    "TLSEXT_ALPN_RESULT"};
    return pick(p, 1, n, 5, "<Unknown_SParam>");
}
extern "C" const char* ZorISSLCredParamName(int p) { return p == 4 ? "TLSEXT_ALPN_LIST" : "<Unknown_CParam>"; }
// The low two bits give the direction, 1 for R and 2 for W, and the base 256 or 512 selects the
// (HS) or (RE) form. For example, 257 gives "(HS)R" and 514 gives "(RE)W".
extern "C" const char* ZorISSLIoStateName(int s) {
    static const char* const plain[] = {"idle", "R", "W", "R+W"};
    static const char* const hs[] = {"(HS)??", "(HS)R", "(HS)W", "(HS)R+W"};
    static const char* const re[] = {"(RE)??", "(RE)R", "(RE)W", "(RE)R+W"};
    if (s >= 0 && s <= 3) return plain[s];
    if (s >= 256 && s <= 259) return hs[s - 256];
    if (s >= 512 && s <= 515) return re[s - 512];
    return "??";
}
extern "C" const char* ZorISSLRecordTypeName(int t) {
    static const char* const n[] = {"ChangeCipherSpec", "Alert", "Handshake", "Application Data"};
    // Only the low byte counts, so 0x116 is taken as 22 and gives index 2, "Handshake".
    return pick(t & 0xff, 20, n, 4, "??");
}
extern "C" const char* ZorISSLProtocolVersionName(int v) {
    static const char* const n[] = {"SSLv3", "TLSv1.0", "TLSv1.1", "TLSv1.2", "TLSv1.3"};
    // Only the low 16 bits count. 0x0303 minus 0x0300 is index 3, "TLSv1.2".
    return pick(v & 0xffff, 0x0300, n, 5, "v?.?");
}

extern "C" const char* ZorISSLErrorName(int code) {
    // The table ends with a row whose name is null, so a new row must go before that one and carry
    // a name.
    for (const SSSL_ERROR_ROW* r = sssl_error_table; r->name; ++r)
        if (r->code == code) return r->name;
    // The returned text lives in a static buffer: the next unknown code overwrites it, so a caller
    // that needs it longer must copy it. A negative code shows its unsigned bit pattern, for
    // example -1 as 0xffffffff where int has 32 bits.
    static char unknown[48];
    snprintf(unknown, sizeof unknown, "SSSLERR-Unknown-0x%04x", static_cast<unsigned>(code));
    return unknown;
}

// Works like ZorISSLErrorName but also hands out the row's text, and has a static buffer of its
// own. For an unknown code *text becomes an empty string; text itself may be null.
extern "C" const char* ZorISSLErrorNameText(int code, const char** text) {
    for (const SSSL_ERROR_ROW* r = sssl_error_table; r->name; ++r) {
        if (r->code == code) {
            if (text) *text = r->text;
            return r->name;
        }
    }
    static char unknown[48];
    snprintf(unknown, sizeof unknown, "SSSLERR-Unknown-0x%04x", static_cast<unsigned>(code));
    if (text) *text = "";
    return unknown;
}

namespace {

// Common body of mallocR and mallocU. The flag textFirst decides which source wins when both are
// given: text for mallocR, bytes for mallocU. The caller owns the copy and releases it with
// free(). A len of 0 means the source is zero-terminated and is measured, even when it came in as
// bytes.
int allocCopy(const char* form, const char* caller, const char* text, const void* bytes, bool textFirst, size_t len,
              char** out, size_t* outLen) {
    // The outputs are cleared first, so after a failure the caller holds a null pointer and length
    // 0.
    if (out) *out = nullptr;
    if (outLen) *outLen = 0;
    const bool useText = textFirst ? text != nullptr : (bytes == nullptr && text != nullptr);
    const char* src = useText ? text : static_cast<const char*>(bytes);
    const bool placeholder = src == nullptr;
    if (placeholder) {
        // With both sources null the copy reads "(Null)", which is 6 characters. A len given by
        // the caller still applies: 3 yields "(Nu", and 10 yields the word followed by zero bytes.
        src = "(Null)";
        if (len == 0) len = 6;
    } else if (len == 0) {
        len = strlen(src);
    }
    // No object can be as long as the address space: such a length would
    // wrap the size of the copy to nothing.
    char* p = len < SIZE_MAX ? static_cast<char*>(malloc(len + 1)) : nullptr;
    if (p == nullptr) {
        if (ct_level >= 1)
            ssslErrAt(__FILE__, __LINE__, 1, "%s(%lu) failed during %.64s()\n", form,
                      static_cast<unsigned long>(len < SIZE_MAX ? len + 1 : len), caller ? caller : "?");
        return SSSLERR_OUT_OF_MEMORY;
    }
    if (useText || placeholder) {
        // A text may be shorter than len. strncpy stops reading at its terminator and fills the
        // rest with zeros, whereas memcpy would read past the end of the text.
        strncpy(p, src, len);  // bounded text copy, zero-filled
    } else {
        memcpy(p, src, len);
    }
    // The extra byte allocated above holds this terminator, so a copy of raw bytes can be used as
    // a string too; the reported length does not include it.
    p[len] = 0;
    if (out) *out = p;
    else free(p);
    if (outLen) *outLen = len;
    return 0;
}

}  // namespace

extern "C" int mallocR(const char* caller, const char* text, const void* bytes, size_t len, char** out,
                       size_t* outLen) {
    return allocCopy("mallocR", caller, text, bytes, true, len, out, outLen);
}

extern "C" int mallocU(const char* caller, const void* bytes, const char* text, size_t len, char** out,
                       size_t* outLen) {
    return allocCopy("mallocU", caller, text, bytes, false, len, out, outLen);
}

// The caller releases the result with free(). Unlike allocCopy, a null text gives null rather than
// a placeholder, and a nonzero len must not exceed the readable bytes of text, because memcpy
// takes them all.
extern "C" char* ZorISSLStrDup(const char* text, size_t len) {
    if (text == nullptr) return nullptr;
    if (len == 0) len = strlen(text);
    if (len == SIZE_MAX) return nullptr;  // the size of the copy would wrap to nothing
    char* p = static_cast<char*>(malloc(len + 1));
    if (p == nullptr) return nullptr;
    memcpy(p, text, len);
    p[len] = 0;
    return p;
}

// The caller must provide len + 1 bytes in dst, or strlen(text) + 1 when len is 0, since no room
// is passed in to check against. Returns the length without the terminator.
extern "C" size_t ZorISSLCopyText(char* dst, const char* text, size_t len) {
    if (dst == nullptr) return 0;
    if (text == nullptr) {
        dst[0] = 0;
        return 0;
    }
    if (len == 0) len = strlen(text);
    memcpy(dst, text, len);
    dst[len] = 0;
    return len;
}

// Printable ASCII passes unchanged; other bytes, as well as the backslash and the double quote,
// become \x and two hex digits. A result that does not fit ends before the first character or
// escape that would be cut. The bytes 'A' and 0x0a need a size of 6 for "A\x0a"; with size 5 only
// "A" comes out.
extern "C" char* ZorISSLEscapeText(const void* bytes, size_t len, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return buf;
    auto* b = static_cast<const unsigned char*>(bytes);
    size_t n = 0;
    for (size_t i = 0; b != nullptr && i < len; ++i) {
        unsigned char c = b[i];
        if (c >= 0x20 && c <= 0x7e && c != '\\' && c != '"') {
            if (n + 1 >= size) break;
            buf[n++] = static_cast<char>(c);
        } else {
            if (n + 4 >= size) break;
            // snprintf gets 5 bytes for the four characters and its terminator; the check above
            // has made sure that they fit.
            snprintf(buf + n, 5, "\\x%02x", c);
            n += 4;
        }
    }
    buf[n] = 0;
    return buf;
}

extern "C" int ZorISSLComposeDsSpec(const char* dir, const char* name, char* buf, size_t size) {
    if (dir == nullptr || name == nullptr || buf == nullptr || size == 0) return -1;
    size_t dl = strlen(dir), nl = strlen(name);
    // The 2 stands for the slash and the terminator: a dir of 4 characters and a name of 3 need a
    // size of at least 9.
    if (dl + nl + 2 > size) return -1;  // never cut: a cut path names another file
    memcpy(buf, dir, dl);
    buf[dl] = '/';
    // Copying nl + 1 bytes brings the terminator of name along.
    memcpy(buf + dl + 1, name, nl + 1);
    return 0;
}

// The address is 16 bytes in network order. An IPv4-mapped one prints as a.b.c.d, one with 12
// leading zero bytes as ::a.b.c.d, and the rest as IPv6 in brackets. A null address gives an empty
// string, and a long result is cut to the buffer.
extern "C" char* ZorISSLFormatAddr(const unsigned char* a, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return buf;
    char t[160];
    if (a == nullptr) {
        t[0] = 0;
    } else if (memcmp(a, sssl_ipv4_prefix, 12) == 0) {
        snprintf(t, sizeof t, "%d.%d.%d.%d", a[12], a[13], a[14], a[15]);
    } else if (memcmp(a, sssl_ipv4_compat, 12) == 0 && !(a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 1)) {
        // (the loopback address ::1 is no IPv4 address and keeps its IPv6 form)
        snprintf(t, sizeof t, "::%d.%d.%d.%d", a[12], a[13], a[14], a[15]);
    } else {
        size_t n = 0;
        t[n++] = '[';
        // Only leading zero groups are left out, and at most seven, so the last group is always
        // printed. ::1 skips seven groups and becomes "[::1]", while fe80::1 skips none and
        // becomes "[fe80:0:0:0:0:0:0:1]".
        int g = 0;
        while (g < 7 && a[2 * g] == 0 && a[2 * g + 1] == 0) ++g;
        if (g > 0) t[n++] = ':';
        for (int i = g; i < 8; ++i)
            n += static_cast<size_t>(snprintf(t + n, sizeof t - n, ":%x", (a[2 * i] << 8) | a[2 * i + 1]));
        // The first printed group has no separator of its own unless zero groups were left out.
        if (g == 0) {
            // The text starts with "[:" here. Moving everything after the colon one place to the
            // left drops it, and n shrinks to match.
            memmove(t + 1, t + 2, n - 2);
            --n;
        }
        t[n++] = ']';
        t[n] = 0;
    }
    size_t max = size - 1 < 127 ? size - 1 : 127;
    size_t n = strnlen(t, max);
    memcpy(buf, t, n);
    buf[n] = 0;
    return buf;
}

// Returns buf, or null when there is nothing to describe: no session, or neither an NI handle
// (negative means none) nor a socket. A caller must therefore test the result before printing it.
extern "C" char* ZorISSLDescribeConn(const SSSL_SESSION* s, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return nullptr;
    buf[0] = 0;
    if (s == nullptr || (s->niHandle < 0 && s->sockPtr == nullptr)) return nullptr;
    char label[32];
    if (s->niHandle >= 0)
        snprintf(label, sizeof label, "NI-hdl %ld", static_cast<long>(s->niHandle));
    else
        snprintf(label, sizeof label, "SI-sock");
    if (size > 7) snprintf(buf, size, "<?bug?>");
    if (s->localSocketPath) {
        snprintf(buf, size, "  SSL %.20s: unix domain socket=\"%.128s\"", label, s->localSocketPath);
    } else {
        // Role 2 is the server. The session stores its addresses by client and server, so which of
        // them is local depends on the role.
        bool server = s->role == 2;
        char local[130], peer[130];
        ZorISSLFormatAddr(server ? s->serverAddr : s->clientAddr, local, sizeof local);
        ZorISSLFormatAddr(server ? s->clientAddr : s->serverAddr, peer, sizeof peer);
        int n = snprintf(buf, size, "  SSL %.20s: local=%.64s:%u", label, local,
                         static_cast<unsigned>(server ? s->serverPort : s->clientPort));
        // snprintf returns the length it wanted to write. The peer is appended only if the first
        // part fitted whole; otherwise buf + n would lie outside the buffer.
        if (n > 0 && static_cast<size_t>(n) < size)
            snprintf(buf + n, size - static_cast<size_t>(n), "  peer=%.64s:%u", peer,
                     static_cast<unsigned>(server ? s->clientPort : s->serverPort));
    }
    buf[size - 1] = 0;
    return buf[0] ? buf : nullptr;
}

extern "C" void ZorISSLTraceConn(int level, const SSSL_SESSION* s) {
    if (ct_level < level) return;
    char buf[300];
    if (ZorISSLDescribeConn(s, buf, sizeof buf)) line(level, "%.256s\n", buf);
}

// ---- exit trace ----

namespace {

// Results that are traced with the bare "<<-" prefix, with no WARNING or ERROR, and that are not
// traced at level 1.
bool plainCode(int c) { return c == 0 || c == -10 || c == -43 || c == -71 || c == -78 || c == -95; }
bool warnCode(int c) { return c == -20 || c == -25 || c == -26 || c == -27; }

// Puts a line such as "func()==name" in front of the session's error text if errTextRoom allows
// it, and otherwise replaces the text. When memory runs out, the old text stays as it was.
void recordError(SSSL_SESSION* s, const char* func, int code) {
    char l[128];
    int n = snprintf(l, sizeof l, "%.40s()==%.64s\n", func, ZorISSLErrorName(code));
    // snprintf reports the untruncated length, so it is limited to what the buffer really holds.
    size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof l ? static_cast<size_t>(n) : sizeof l - 1);
    if (s->errText != nullptr && s->errText[0] && s->errTextRoom > len) {
        size_t old = strlen(s->errText);
        char* t = static_cast<char*>(malloc(old + len + 1));
        if (t == nullptr) return;
        memcpy(t, l, len);
        // old + 1 bytes include the terminator of the earlier text, which now ends the joined one.
        memcpy(t + len, s->errText, old + 1);
        free(s->errText);
        s->errText = t;
        s->errTextLen = static_cast<unsigned>(old + len);
    } else {
        char* t = ZorISSLStrDup(l, len);
        if (t == nullptr) return;
        free(s->errText);
        s->errText = t;
        s->errTextLen = static_cast<unsigned>(len);
    }
    // Zero room makes the next error replace the text instead of being put in front, unless
    // errTextRoom has been set again by then.
    s->errTextRoom = 0;
}

}  // namespace

// The variable arguments come in triples: a name (const char*), a value (pointer) and a number
// (unsigned long). desc describes them in groups of six bits, lowest group first, up to five.
// Types and count must match exactly, as va_arg cannot check them, so a plain int in place of the
// number is not allowed.
extern "C" void ZorSSLISessionStartFin(SSSL_SESSION* s, const char* func, int code, unsigned desc,
                                       const char* inlineName, ...) {
    // Looked up once and used as a guard below: fields of s are read or written only when this is
    // true, while the bare pointer may still be printed.
    bool valid = ZorISSLSessionValid(s);
    if (valid && func != nullptr) {
        s->lastResult = code;
        // 0 and -71 update lastResult but leave the error text alone, so an earlier error stays
        // readable.
        if (code != 0 && code != -71) recordError(s, func, code);
    }
    // Recording comes before these returns, so the session has its result and error text even when
    // tracing is off.
    if (ct_level == 0) return;
    if (ct_level == 1 && (plainCode(code) || warnCode(code))) return;
    const char* prefix = plainCode(code) ? "<<-" : warnCode(code) ? "<<- WARNING:" : "<<- ERROR:";
    if (func == nullptr) {
        prefix = " ";
        func = "ZorSSLISessionStartFin";
    }
    bool lowCode = code == 0 || code == -10 || code == -71 || code == -78;
    // At level 1 only errors get this far, and they are written as level 1. With a higher trace
    // level everything is written as level 2.
    int lvl = lowCode ? 2 : (ct_level == 1 ? 1 : 2);
    if (!lowCode && valid && sssl_is_initialized) {
        if (s->targetHost) line(lvl, "  Target Hostname=\"%.192s\"\n", s->targetHost);
        ZorISSLTraceConn(lvl, s);
    }
    va_list ap;
    va_start(ap, inlineName);
    char inl[128] = "";
    // A single unsigned input is printed inside the parentheses of the call rather than on a line
    // of its own. Its triple is consumed here, and desc is cleared so that the loop below does not
    // fetch it again.
    if (desc == (SSSL_ARG_UNSIGNED | SSSL_ARG_IN)) {
        // name, value (as the format argument), number
        const char* name = va_arg(ap, const char*);
        (void)va_arg(ap, const char*);
        unsigned long v = va_arg(ap, unsigned long);
        (void)name;
        snprintf(inl, sizeof inl, "%.8s%.34s=%lu", s ? ", " : "", inlineName ? inlineName : "", v);
        desc = 0;
    }
    if (s)
        line(lvl, "%.64s %.64s(sssl_hdl=%p%.64s)==%.64s\n", prefix, func, static_cast<void*>(s), inl,
             ZorISSLErrorName(code));
    else
        line(lvl, "%.64s %.64s(%.64s)==%.64s\n", prefix, func, inl, ZorISSLErrorName(code));
    // Shifting by six bits moves to the next group. An empty group has no triple, so it is skipped
    // without fetching arguments.
    for (int g = 0; g < 5 && desc != 0; ++g, desc >>= 6) {
        unsigned bits = desc & 0x3f;
        if (bits == 0) continue;
        const char* name = va_arg(ap, const char*);
        const void* value = va_arg(ap, const void*);
        unsigned long num = va_arg(ap, unsigned long);
        // After a failure, pure outputs are not printed. The test has to follow the three va_arg
        // calls, or the next group would read this group's arguments.
        if (code != 0 && !(bits & SSSL_ARG_IN)) continue;
        const char* dir = (bits & (SSSL_ARG_IN | SSSL_ARG_OUT)) == (SSSL_ARG_IN | SSSL_ARG_OUT) ? "in/out:"
                          : (bits & SSSL_ARG_OUT)                                         ? "   out:"
                                                                                          : "    in:";
        if (bits & SSSL_ARG_PTR) {
            line(lvl, " %.16s %.64s = %p\n", dir, name, value);
        } else if (bits & (SSSL_ARG_UNSIGNED | SSSL_ARG_SIGNED)) {
            char v[160];
            // For a number the value argument is its printf format, which must consume exactly one
            // unsigned long, such as "0x%lx". A null value selects plain decimal, unsigned or
            // signed according to the bits.
            const char* fmt = value ? static_cast<const char*>(value) : (bits & SSSL_ARG_UNSIGNED) ? "%lu" : "%ld";
            snprintf(v, sizeof v, fmt, num);
            line(lvl, " %.16s %.64s = %.128s\n", dir, name, v);
        } else if (bits & SSSL_ARG_TEXT) {
            if (value == nullptr) continue;
            const char* t = static_cast<const char*>(value);
            // A number of 0 means that the text is zero-terminated; otherwise it gives the length.
            // At most 384 characters are printed.
            size_t n = num ? static_cast<size_t>(num) : strlen(t);  // (cut before it becomes an int)
            line(lvl, " %.16s %.64s = \"%.*s\"\n", dir, name, n > 384 ? 384 : static_cast<int>(n), t);
        } else {
            ZorISSLHexDump(lvl, name, value, num);
        }
    }
    va_end(ap);
}

// Prints 16 bytes per row: the offset, the hex values in two blocks of eight, then the characters,
// with a dot for an unprintable byte. It is also the fallback of ZorSSLISessionStartFin for
// arguments of no other kind.
extern "C" void ZorISSLHexDump(int level, const char* label, const void* bytes, size_t len) {
    if (ct_level < level) return;
    if (bytes == nullptr || len == 0) {
        line(level, "  %.128s contains no data { &buf= %p, buf_len= %lu }\n", label ? label : "", bytes,
             static_cast<unsigned long>(len));
        return;
    }
    line(level, "  HexDump of %.128s { &buf= %p, buf_len= %lu }\n", label ? label : "", bytes,
         static_cast<unsigned long>(len));
    auto* b = static_cast<const unsigned char*>(bytes);
    for (size_t off = 0; off < len; off += 16) {
        char l[128];
        int n = snprintf(l, sizeof l, "   %05lx: ", static_cast<unsigned long>(off));
        for (size_t i = 0; i < 16; ++i) {
            if (off + i < len) n += snprintf(l + n, sizeof l - static_cast<size_t>(n), "%02x ", b[off + i]);
            else n += snprintf(l + n, sizeof l - static_cast<size_t>(n), "   ");
            if (i == 7 || i == 15) l[n++] = ' ';
        }
        for (size_t i = 0; i < 16; ++i) {
            if (i % 8 == 0) l[n++] = ' ';
            unsigned char c = off + i < len ? b[off + i] : ' ';
            l[n++] = off + i < len ? (c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '.') : ' ';
        }
        while (n > 0 && l[n - 1] == ' ') --n;
        l[n] = 0;
        line(level, "%.100s\n", l);
    }
}

// The caller must provide enough room in out: 4 characters for every 3 input bytes begun, plus,
// with lines set, a newline for every 64 characters begun. No terminator is written, so the length
// in *outLen is what marks the end.
extern "C" int ZorISSLBase64Encode(const void* bytes, size_t len, int lines, char* out, size_t* outLen) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (out == nullptr || (bytes == nullptr && len > 0)) return -1;
    auto* b = static_cast<const unsigned char*>(bytes);
    size_t n = 0, col = 0;
    for (size_t i = 0; i < len; i += 3) {
        unsigned v = static_cast<unsigned>(b[i]) << 16;
        if (i + 1 < len) v |= static_cast<unsigned>(b[i + 1]) << 8;
        if (i + 2 < len) v |= b[i + 2];
        // Input missing from the last group becomes '='. The single byte 0x4D gives v = 0x4D0000,
        // whose first two 6-bit values are 19 and 16, hence "TQ==".
        char q[4] = {a[(v >> 18) & 63], a[(v >> 12) & 63], i + 1 < len ? a[(v >> 6) & 63] : '=',
                     i + 2 < len ? a[v & 63] : '='};
        for (char c : q) {
            out[n++] = c;
            if (lines && ++col == 64) {
                out[n++] = '\n';
                col = 0;
            }
        }
    }
    // Ends a partial last line only. 48 bytes fill exactly 64 characters, col is back at 0, and no
    // second newline follows.
    if (lines && col > 0) out[n++] = '\n';
    if (outLen) *outLen = n;
    return 0;
}

extern "C" void ZorISSLDumpCert(int level, const char* label, const void* bytes, size_t len) {
    if (ct_level < level) return;
    if (bytes == nullptr || len == 0) {
        line(level, " %.128s contains no data { &cert= %p, cert_len= %lu }\n", label ? label : "", bytes,
             static_cast<unsigned long>(len));
        return;
    }
    line(level, "Base64-Dump of %.128s (len=%lu bytes)\n", label ? label : "", static_cast<unsigned long>(len));
    // The estimate may fall a few characters short of the Base64 text, and the 512 covers that and
    // the BEGIN and END lines. For 1000 bytes it gives 1354 + 512 = 1866, while 1336 characters,
    // 21 newlines and 55 bytes of frame need 1412.
    size_t size = (len * 4 + 4) / 3 * 65 / 64 + 512;
    char* buf = static_cast<char*>(malloc(size));
    if (buf == nullptr) {
        line(level, "%.64s(): mallocU(%lu) failed!\n", "ZorISSLDumpCert", static_cast<unsigned long>(size));
        return;
    }
    const char* head = "\n-----BEGIN CERTIFICATE-----\n";
    size_t n = strlen(head), b64 = 0;
    memcpy(buf, head, n);
    ZorISSLBase64Encode(bytes, len, 1, buf + n, &b64);
    n += b64;
    const char* tail = "-----END CERTIFICATE-----\n";
    memcpy(buf + n, tail, strlen(tail));
    n += strlen(tail);
    size_t pos = 0;
    // ssslTrcV formats into 8192 bytes and would cut a longer text, so the dump goes out in
    // pieces. Each piece ends at the first newline found from offset 6000 on; as lines are at most
    // 65 bytes long, it stays well below that limit.
    while (n - pos > 6143) {
        const char* nl = static_cast<const char*>(memchr(buf + pos + 6000, '\n', n - pos - 6000));
        size_t piece = nl ? static_cast<size_t>(nl - (buf + pos)) + 1 : n - pos;
        line(level, "%.*s", static_cast<int>(piece), buf + pos);
        pos += piece;
    }
    if (pos < n) line(level, "%.*s", static_cast<int>(n - pos), buf + pos);
    free(buf);
}

// Text beyond 8191 characters is cut. With gate false the level is not checked and serves only as
// the label of the entry.
void ssslTrcV(int level, bool gate, const char* prefix, const char* fmt, va_list ap) {
    if (gate && ct_level < level) return;
    char buf[8192];
    vsnprintf(buf, sizeof buf, fmt, ap);
    DpTrcLockAcquire();
    // EntLev is shared by all trace writers, so it is set and put back to 2 while the lock is
    // held. Outside the lock, another thread's entry could get the wrong level.
    EntLev = level;
    DpTrcWriteR(sssltf, "%s%s", prefix, buf);
    EntLev = 2;
    DpTrcLockRelease();
}

void ssslErrAtV(const char* file, unsigned line, int level, const char* fmt, va_list ap) {
    if (ct_level < level) return;
    char buf[8192];
    vsnprintf(buf, sizeof buf, fmt, ap);
    // An error line ends with the location of its call: the text's own
    // final newline goes, the trace layer ends the line after the stamp.
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = 0;
    DpTrcLockAcquire();
    // The location belongs to the error entry written next, so saving it and writing must happen
    // under the same lock.
    DpTrcSaveLoc(file, line);
    EntLev = level;
    DpTrcErrorR(sssltf, "%s", buf);
    EntLev = 2;
    DpTrcLockRelease();
}

void ssslErrAt(const char* file, unsigned line, int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ssslErrAtV(file, line, level, fmt, ap);
    va_end(ap);
}

void ssslTrc(int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ssslTrcV(level, true, "", fmt, ap);
    va_end(ap);
}

// The flag error chooses the channel at run time. Only the error path uses file and line; the
// plain path ignores them. Both check the level.
void ssslTrcErrAt(const char* file, unsigned line, int level, bool error, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (error)
        ssslErrAtV(file, line, level, fmt, ap);
    else
        ssslTrcV(level, true, "", fmt, ap);
    va_end(ap);
}
