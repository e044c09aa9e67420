// Target host-name matching of the SSL layer: target names, certificate
// name patterns (exact, tail, wildcard), the server-certificate check over
// alternative and common names, the old common-name matcher, host lists,
// case-insensitive comparisons and bounded text appending.
#include <arpa/inet.h>
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ssslint.h"

namespace {

// The cast matters because tolower() is undefined for negative values, which a plain char holds
// for bytes above 127 where char is signed.
int lower(int c) { return tolower(static_cast<unsigned char>(c)); }

// The test for c < 128 comes first so that a locale in which isalnum() accepts higher bytes can't
// widen the set. The dot is left to the caller, and an underscore doesn't pass.
bool nameChar(unsigned char c) { return c < 128 && (isalnum(c) || c == '-'); }

const unsigned char kDns[] = {0x55, 0x1D, 0x11, 0x02};
const unsigned char kIp[] = {0x55, 0x1D, 0x11, 0x07};
const unsigned char kCn[] = {0x55, 0x04, 0x03};

// The lengths are compared first, so memcmp() reads no further than both sides reach and a type
// that merely begins with the wanted bytes is not taken for it.
bool typeIs(const ZcrCertEntry& e, const unsigned char* t, unsigned n) {
    return e.typeLen == n && memcmp(e.type, t, n) == 0;
}

}  // namespace

CTrcHandle sssltf = nullptr;

// Returns the difference of the first two bytes that differ after lower-casing, so "Abc" against
// "abd" gives -1. A zero byte ends the loop only once d is 0, which means both strings end there.
// Neither pointer may be null.
extern "C" int ZorISSLStrCaseCmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int d = lower(*a) - lower(*b);
        if (d != 0 || *a == 0) return d;
    }
}

// Looks at no more than n bytes and stops earlier at a zero byte that both sides share. With n = 0
// the result is 0, so an empty prefix or suffix counts as equal.
extern "C" int ZorISSLStrNCaseCmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int d = lower(a[i]) - lower(b[i]);
        if (d != 0 || a[i] == 0) return d;
    }
    return 0;
}

// Takes over the stop at a shared zero byte, so bytes behind one are not compared. The certificate
// matching relies on matchName() having turned away names that hold a zero byte.
extern "C" int ZorISSLMemCaseCmp(const void* pa, const void* pb, size_t n) {
    auto* a = static_cast<const char*>(pa);
    auto* b = static_cast<const char*>(pb);
    return ZorISSLStrNCaseCmp(a, b, n);
}

extern "C" int ZorISSLParseTargetName(SSSL_TARGET_NAME* t) {
    if (t == nullptr || t->name == nullptr) return SSSLERR_BAD_TARGET_NAME;
    free(t->copy);
    // Cleared before the first check of the text, so a failed parse leaves no copy behind and
    // matchName() then reports a mismatch rather than using an old name.
    t->copy = nullptr;
    t->length = t->labelCount = 0;
    // A limit of 256 is one more than the longest name accepted: the result 256 means "too long"
    // without reading on. The port still counts here.
    size_t full = strnlen(t->name, 256);
    if (full == 0 || full > 255) return SSSLERR_BAD_TARGET_NAME;
    size_t n = strcspn(t->name, ":");
    while (n > 0 && t->name[n - 1] == '.') --n;
    if (n == 0) return SSSLERR_BAD_TARGET_NAME;
    unsigned start = 0, count = 0;
    unsigned starts[SSSL_MAX_LABELS], lens[SSSL_MAX_LABELS];
    for (size_t i = 0; i <= n; ++i) {
        // The position behind the last byte is treated as a dot, so the last label is closed by
        // the same code as the others.
        unsigned char c = i < n ? static_cast<unsigned char>(t->name[i]) : '.';
        if (c >= 128) return SSSLERR_BAD_TARGET_NAME;
        if (c != '.') continue;
        // i == start is an empty label, as in "a..b" or a leading dot. The test on count stands
        // before the writes below and keeps an eleventh label out of the ten-element arrays.
        if (i == start || count == SSSL_MAX_LABELS) return SSSLERR_BAD_TARGET_NAME;
        starts[count] = start;
        lens[count] = static_cast<unsigned>(i - start);
        ++count;
        start = static_cast<unsigned>(i + 1);
    }
    // The labels were collected in local arrays so that the record is filled only after this
    // allocation, the last step that can fail.
    t->copy = static_cast<char*>(malloc(n + 1));
    if (t->copy == nullptr) return SSSLERR_OUT_OF_MEMORY;
    memcpy(t->copy, t->name, n);
    t->copy[n] = 0;
    t->length = static_cast<unsigned>(n);
    t->labelCount = count;
    memcpy(t->labelStart, starts, sizeof(unsigned) * count);
    memcpy(t->labelLen, lens, sizeof(unsigned) * count);
    return 0;
}

extern "C" void ZorISSLFreeTargetName(SSSL_TARGET_NAME* t) {
    if (t == nullptr) return;
    free(t->copy);
    t->copy = nullptr;
}

namespace {

// The match itself; kind names the match for the trace.
bool matchPattern(const SSSL_TARGET_NAME* t, const char* p, size_t plen, const char** kind) {
    *kind = "";
    // An empty pattern is refused here, which also makes reading p[0] below valid.
    if (plen == 0 || plen > 255) return false;
    if (p[0] == '.') {
        *kind = "TAIL match";
        return plen < t->length && ZorISSLMemCaseCmp(t->copy + (t->length - plen), p, plen) == 0;
    }
    const char* star = static_cast<const char*>(memchr(p, '*', plen));
    if (star == nullptr) {
        *kind = "EXACT match";
        return plen == t->length && ZorISSLMemCaseCmp(t->copy, p, plen) == 0;
    }
    // Wildcard pattern: check its characters first.
    bool rogue = static_cast<unsigned char>(p[0]) >= 128;
    for (size_t i = 0; i < plen && !rogue; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        // star is the first '*' in the pattern, so a '*' at another position is a second one and
        // disqualifies the pattern.
        if (c == '*') rogue = p + i != star;
        else if (c != '.' && !nameChar(c)) rogue = true;
    }
    if (rogue) {
        ssslTrc(1, "Ignoring rogue Hostname pattern in server cert: \"%.256s\"\n", p);
        *kind = "rogue";
        return false;
    }
    unsigned starts[SSSL_MAX_LABELS], lens[SSSL_MAX_LABELS], count = 0, starLabel = 0;
    size_t s = 0;
    for (size_t i = 0; i <= plen; ++i) {
        if (i < plen && p[i] != '.') continue;
        if (i == s || count == SSSL_MAX_LABELS) return false;  // empty label or too many
        // Notes which label holds the '*'; the check below accepts only label 0.
        if (star >= p + s && star < p + i) starLabel = count;
        starts[count] = static_cast<unsigned>(s);
        lens[count] = static_cast<unsigned>(i - s);
        ++count;
        s = i + 1;
    }
    // At least three labels, as many as the target's, and the wildcard in
    // the left-most label only: a '*' further right would let one
    // certificate speak for whole trees of unrelated hosts.
    if (count < 3 || starLabel != 0 || count != t->labelCount) return false;
    for (unsigned l = 0; l < count; ++l) {
        const char* pl = p + starts[l];
        const char* tl = t->copy + t->labelStart[l];
        unsigned tlen = t->labelLen[l];
        // Labels without the '*' must agree in length as well as in text, since the comparison
        // covers only tlen bytes.
        if (l != starLabel) {
            if (lens[l] != tlen || ZorISSLMemCaseCmp(pl, tl, tlen) != 0) return false;
            continue;
        }
        // The label is split around the '*'. For "w*" against "www", before is 1 and after is 0,
        // and the '*' stands for "ww". It may stand for nothing, so "w*" also fits "w", but it
        // can't reach past its label.
        unsigned before = static_cast<unsigned>(star - pl), after = lens[l] - before - 1;
        // Keeps the two fixed parts from overlapping in the target: "ab*ba" needs four bytes and
        // must not fit "aba". It also keeps tlen - after below from wrapping.
        if (before + after > tlen) return false;
        if (ZorISSLMemCaseCmp(pl, tl, before) != 0) return false;
        if (ZorISSLMemCaseCmp(star + 1, tl + (tlen - after), after) != 0) return false;
    }
    *kind = "WILDCARD match";
    return true;
}

}  // namespace

namespace {

// kind is printed only for a match. matchPattern() sets it before comparing, so after a failed
// comparison it still names the kind that was tried.
void traceMatch(const SSSL_TARGET_NAME* t, const char* label, const char* pattern, bool ok, const char* kind) {
    ssslTrc(2, "  MatchTargetName(\"%.*s\", %.32s%.256s\") %.3s%.36s\n", static_cast<int>(t->length), t->copy,
        label ? label : "", pattern, ok ? "== " : "", ok ? kind : "MISmatch");
}

// One certificate name of the given length against the target. The
// length is the one the certificate carries: a name holding a zero byte
// never matches, whatever stands before that byte.
int matchName(const SSSL_TARGET_NAME* t, const char* label, const char* pattern, size_t len) {
    // copy is null when the target was not parsed or its parse failed.
    if (t == nullptr || t->copy == nullptr || pattern == nullptr) return SSSLERR_SERVER_CERT_MISMATCH;
    if (memchr(pattern, 0, len) != nullptr) {
        ssslTrc(1, "Ignoring Hostname with embedded NUL in server cert: \"%.256s\\0...\"\n", pattern);
        traceMatch(t, label, pattern, false, "");
        return SSSLERR_SERVER_CERT_MISMATCH;
    }
    const char* kind = "";
    bool ok = matchPattern(t, pattern, len, &kind);
    traceMatch(t, label, pattern, ok, kind);
    return ok ? 0 : SSSLERR_SERVER_CERT_MISMATCH;
}

// An IP-address name (the library's text form) against an IPv4 target:
// the addresses are compared, never the texts as host names.
int matchAddress(const SSSL_TARGET_NAME* t, const unsigned char* addr, const char* value, size_t len) {
    unsigned char a[4];
    // The order of the tests counts: a is filled only when inet_pton() returns 1, so memcmp() must
    // come last. Both addresses are in network byte order and can be compared as bytes.
    bool ok = memchr(value, 0, len) == nullptr && inet_pton(AF_INET, value, a) == 1 && memcmp(a, addr, 4) == 0;
    traceMatch(t, "iPAddress=\"", value, ok, "EXACT match");
    return ok ? 0 : SSSLERR_SERVER_CERT_MISMATCH;
}

}  // namespace

// Form for a zero-terminated pattern. A pattern longer than 255 bytes is measured as 256, which
// matchPattern() refuses.
extern "C" int MatchTargetName(const SSSL_TARGET_NAME* t, const char* label, const char* pattern) {
    if (pattern == nullptr) return SSSLERR_SERVER_CERT_MISMATCH;
    return matchName(t, label, pattern, strnlen(pattern, 256));
}

// Appends text, and a newline if asked, at *pos and keeps the buffer terminated. It is all or
// nothing: when the piece doesn't fit, the result is 0 and neither buf nor *pos changes. A null
// argument, or nothing to append, gives 1 and also changes nothing.
extern "C" int secussl_AppendLine(char* buf, int newline, size_t size, const char* text, size_t len, size_t* pos) {
    if (buf == nullptr || pos == nullptr || text == nullptr || (len == 0 && !newline)) return 1;
    // Measured against the room left, so that no length can wrap the sum.
    if (*pos >= size) return 0;
    const size_t room = size - *pos - 1;  // bytes before the terminator
    // With size 10 and *pos 4 the room is 5: five bytes fit without a newline, but only four with
    // one.
    if (len > room || (newline && len == room)) return 0;
    memcpy(buf + *pos, text, len);
    *pos += len;
    if (newline) buf[(*pos)++] = '\n';
    buf[*pos] = 0;
    return 1;
}

// Appends text cut to max bytes, with the marks chosen by flags around it. Ten bytes starting
// "abcd", with max 4 and all three flags, become <"abcd..."> and a newline, 12 bytes in all. If
// the whole piece doesn't fit, the result is 0 and *pos stays, but the buffer is still terminated.
extern "C" int secussl_AppendQuoted(char* buf, int flags, size_t size, const char* text, size_t len, size_t max,
                                    size_t* pos) {
    if (buf == nullptr || pos == nullptr || size == 0) return 0;
    if (*pos >= size) {
        // *pos already lies outside the buffer, so the terminator goes into the last byte instead.
        buf[size - 1] = 0;
        return 0;
    }
    if (text == nullptr) {
        // No value: nothing to append, as for secussl_AppendLine.
        buf[*pos] = 0;
        return 1;
    }
    bool cut = len > max;
    size_t n = cut ? max : len;
    // The dots, quotes, angles and newline come on top of max, so they must be counted before
    // anything is written; the writes below have no checks of their own.
    const size_t decoration = (cut ? 3 : 0) + ((flags & SSSL_AQ_QUOTES) ? 2 : 0) +
                              ((flags & SSSL_AQ_ANGLES) ? 2 : 0) + ((flags & SSSL_AQ_NEWLINE) ? 1 : 0);
    const size_t room = size - *pos - 1;  // bytes before the terminator
    // Tested in two steps because n + decoration could wrap for a huge n; room - n can't once n <=
    // room is known.
    if (n > room || decoration > room - n) {
        buf[*pos] = 0;
        return 0;
    }
    char* o = buf + *pos;
    if (flags & SSSL_AQ_ANGLES) *o++ = '<';
    if (flags & SSSL_AQ_QUOTES) *o++ = '"';
    if (n) memcpy(o, text, n);
    o += n;
    if (cut) {
        memcpy(o, "...", 3);
        o += 3;
    }
    // The closing marks come in reverse order of the opening ones, so the quotes stay inside the
    // angles.
    if (flags & SSSL_AQ_QUOTES) *o++ = '"';
    if (flags & SSSL_AQ_ANGLES) *o++ = '>';
    if (flags & SSSL_AQ_NEWLINE) *o++ = '\n';
    *o = 0;
    *pos = static_cast<size_t>(o - buf);
    return 1;
}

// Returns 0 at the first certificate name that fits the target. Alternative names are tried first,
// then the subject's common names. On a mismatch a session, if given, receives a text with the
// target, the certificate's names and the connection. A bad target name or a lack of memory in the
// library calls returns its own code and leaves the session's text alone.
extern "C" int secussl_MatchServerCert(SSSL_SESSION* session, const SSSL_CERT_FUNCS* lib, ZcrCert* cert,
                                       const char* target) {
    // The zeroed record matters: ZorISSLParseTargetName() frees t.copy before setting it.
    SSSL_TARGET_NAME t{};
    t.name = target;
    int rc = ZorISSLParseTargetName(&t);
    if (rc != 0) return rc;
    if (lib == nullptr || cert == nullptr) {
        ZorISSLFreeTargetName(&t);
        return SSSLERR_SERVER_CERT_MISMATCH;
    }
    int result = SSSLERR_SERVER_CERT_MISMATCH;
    unsigned char addr[4];
    const bool ipTarget = inet_pton(AF_INET, t.copy, addr) == 1;
    ZcrCertEntryList* sans = nullptr;
    char* sanText = nullptr;
    bool sanTextFailed = false;
    // The crypto library's code for memory that ran out (SSF_API_NOMEMORY):
    // names that could not be listed are not names that do not match.
    constexpr int kLibNoMemory = 4;
    int lrc = lib->createEntries(cert, ZCR_CEL_ALTNAMES, &sans);
    if (lrc == kLibNoMemory) {
        ZorISSLFreeTargetName(&t);
        return SSSLERR_OUT_OF_MEMORY;
    }
    // Any other failure is treated as a certificate without alternative names. The null pointer
    // keeps the later code from reading or freeing the list.
    if (lrc != 0) sans = nullptr;
    if (sans != nullptr && sans->count > 0) {
        // The text serves only the trace and the diagnostics. If it can't be made, the entries are
        // still matched.
        if (lib->sprintEntries(sans, &sanText) != 0) {
            sanText = nullptr;
            sanTextFailed = true;
        }
        if (sanText) ssslTrc(2, "  Subject Alt Names: %.512s%.5s\n", sanText, strlen(sanText) > 512 ? "[...]" : "");
        // An IP-address target is matched against IP-address names only,
        // a host name against DNS names only.
        for (unsigned i = 0; i < sans->count && result != 0; ++i) {
            const ZcrCertEntry& e = sans->entries[i];
            if (typeIs(e, kDns, sizeof kDns) && !ipTarget)
                result = matchName(&t, "dNSName=\"", e.value, e.valueLen);
            else if (typeIs(e, kIp, sizeof kIp) && ipTarget)
                result = matchAddress(&t, addr, e.value, e.valueLen);
        }
    }
    // Reached both when there are no alternative names and when none of them fitted. An address
    // target skips this step, so it can be met only by an IP-address entry.
    if (result != 0 && !ipTarget) {
        ZcrCertEntryList* subj = nullptr;
        lrc = lib->createEntries(cert, ZCR_CEL_SUBJECT, &subj);
        if (lrc == kLibNoMemory) {
            // This early return must release the same things as the end of the function: the text,
            // the list and the parsed target.
            if (sanText) lib->freeString(&sanText);
            if (sans) lib->freeEntries(&sans);
            ZorISSLFreeTargetName(&t);
            return SSSLERR_OUT_OF_MEMORY;
        }
        if (lrc == 0 && subj != nullptr) {
            for (unsigned i = 0; i < subj->count && result != 0; ++i)
                if (typeIs(subj->entries[i], kCn, sizeof kCn))
                    result = matchName(&t, "\"CN=", subj->entries[i].value, subj->entries[i].valueLen);
            lib->freeEntries(&subj);
        }
    }
    if (result != 0 && session != nullptr) {
        // Diagnostic text in place of the session's error text.
        const size_t kMax = 1536;
        char* d = static_cast<char*>(malloc(kMax));
        // Without memory for the text the session keeps its previous one, and the mismatch is
        // still returned.
        if (d != nullptr) {
            size_t pos = 0;
            d[0] = 0;
            const char* l1 = "  TargetHostname     = ";
            secussl_AppendLine(d, 0, kMax, l1, strlen(l1), &pos);
            // The cuts make the whole text fit. The three labels take 23 bytes each, the values
            // with their marks at most 260, 262 and 516, and the connection line at most 300,
            // together 1407 of the 1535 usable bytes. Recheck this sum when a limit or a line
            // changes.
            secussl_AppendQuoted(d, SSSL_AQ_NEWLINE | SSSL_AQ_QUOTES | SSSL_AQ_ANGLES, kMax, target,
                                 strlen(target), 256, &pos);
            char* subjText = nullptr;
            // Both subject functions are optional in the table; without them the subject line is
            // left out.
            ZcrDName* dn = lib->subjectOf ? lib->subjectOf(cert) : nullptr;
            if (dn && lib->sprintDName) subjText = lib->sprintDName(dn);
            if (subjText) {
                const char* l2 = "  ServerCert.subject = ";
                secussl_AppendLine(d, 0, kMax, l2, strlen(l2), &pos);
                secussl_AppendQuoted(d, SSSL_AQ_NEWLINE | SSSL_AQ_ANGLES, kMax, subjText, strlen(subjText), 256, &pos);
                lib->freeString(&subjText);
            }
            if (sans != nullptr && sans->count > 0) {
                const char* l3 = "  ServerCert.SANs    = ";
                secussl_AppendLine(d, 0, kMax, l3, strlen(l3), &pos);
                const char* v = sanTextFailed || sanText == nullptr ? "<SAN conversion error>" : sanText;
                secussl_AppendQuoted(d, SSSL_AQ_NEWLINE, kMax, v, strlen(v), 512, &pos);
            } else {
                const char* l3 = "  ServerCert.SANs    = <none>";
                secussl_AppendLine(d, 1, kMax, l3, strlen(l3), &pos);
            }
            char conn[300];
            if (ZorISSLDescribeConn(session, conn, sizeof conn) != nullptr)
                secussl_AppendLine(d, 1, kMax, conn, strlen(conn), &pos);
            // The session takes over d, so the old text is freed first and d must not be freed
            // here.
            free(session->errText);
            session->errText = d;
            session->errTextLen = static_cast<unsigned>(pos);
            // The room includes the byte of the terminator: after 1000 bytes of text it is 536. It
            // is set to 0 when only the terminator would fit.
            session->errTextRoom = pos >= kMax - 1 ? 0 : static_cast<unsigned>(kMax - pos);
        }
    }
    if (sanText) lib->freeString(&sanText);
    if (sans) lib->freeEntries(&sans);
    ZorISSLFreeTargetName(&t);
    return result;
}

// Works on the printed subject instead of the certificate's entries. Each value behind "CN=" runs
// to the next comma and is compared with the target up to its port. A leading "*." stands for
// exactly one label.
extern "C" int ZorISSLOldMatchTargetName(const char* subject, const char* target) {
    if (subject == nullptr || target == nullptr) {
        ssslErr(1, "%s(): Missing Subject DName\n", "ZorISSLOldMatchTargetName");
        return SSSLERR_SERVER_CERT_MISMATCH;
    }
    size_t tlen = 0, dots = 0;
    while (tlen < 256 && target[tlen] && target[tlen] != ':') dots += target[tlen++] == '.';
    // The search goes on behind each "CN=" that didn't fit, so a subject with several common names
    // matches if one of them does.
    for (const char* p = strstr(subject, "CN="); p != nullptr; p = strstr(p + 1, "CN=")) {
        const char* v = p + 3;
        bool wild = v[0] == '*' && v[1] == '.';
        // For a wildcard the comparison starts at the dot behind the '*', so n and vdots describe
        // ".example.com" and not "*.example.com".
        const char* s = wild ? v + 1 : v;
        size_t n = 0, vdots = 0;
        bool ok = true;
        while (s[n] && s[n] != ',') {
            unsigned char c = static_cast<unsigned char>(s[n]);
            // A '*' anywhere but in a leading "*." fails this test, as does a blank, and the value
            // is then passed over.
            if (!(c < 128 && (isalnum(c) || c == '.' || c == '-' || c == '_'))) ok = false;
            vdots += c == '.';
            ++n;
        }
        if (!ok) continue;
        if (!wild && n == tlen && ZorISSLMemCaseCmp(s, target, n) == 0) {
            ssslTrc(2, "  OldMatchTarget(\"%.*s\", \"%.*s\") == EXACT\n", static_cast<int>(tlen), target,
                static_cast<int>(n), s);
            return 0;
        }
        if (wild && n < tlen && vdots == dots && ZorISSLMemCaseCmp(s, target + (tlen - n), n) == 0) {
            ssslTrc(2, "  OldMatchTarget(\"%.*s\", \"%.*s\") == WILDCARD\n", static_cast<int>(tlen), target,
                static_cast<int>(n + 1), v);
            return 0;
        }
    }
    ssslTrc(2, "  OldMatchTargetName(\"%.*s\", \"%.320s\") FAILS\n", static_cast<int>(tlen), target, subject);
    return SSSLERR_SERVER_CERT_MISMATCH;
}

// Adds the comma-separated names in text to *owner, creating the list on first use. Names are
// trimmed and stored in lower case; duplicates and names with two '*' are passed over without an
// error. "a.com, *.B.com ,A.com" adds two entries, "a.com" and "*.b.com". A null text adds nothing
// and creates no list.
extern "C" int ZorISSLHostListAdd(const char* text, SSSL_HOSTLIST** owner) {
    if (owner == nullptr) return SSSLERR_OUT_OF_MEMORY;
    if (text == nullptr) return 0;
    bool made = false;
    if (*owner == nullptr) {
        *owner = static_cast<SSSL_HOSTLIST*>(calloc(1, sizeof(SSSL_HOSTLIST)));
        if (*owner == nullptr) return SSSLERR_OUT_OF_MEMORY;
        made = true;
    }
    SSSL_HOSTLIST* l = *owner;
    auto noMemory = [&]() {
        // Only a list created by this call is freed; one that the caller already had stays with
        // its entries.
        if (made) ZorISSLFreeHostList(owner);
        return SSSLERR_OUT_OF_MEMORY;
    };
    // Room for everything the text can add is made first: a failure leaves
    // the list as it was. The text grows by the input's length plus one;
    // entries point into it. Every entry ends at a comma or the end.
    size_t inLen = strlen(text);
    // The extra byte is for the last terminator, as the other entries have a comma's place for
    // theirs: "a,b" is 3 bytes long and is stored as "a", zero, "b", zero, which takes 4.
    size_t newCap = l->textUsed + inLen + 1;
    if (newCap > l->textCap) {
        char* nt = static_cast<char*>(realloc(l->text, newCap));
        if (nt == nullptr) return noMemory();
        for (size_t i = 0; i < l->count; ++i) l->entry[i] = nt + (l->entry[i] - l->text);
        l->text = nt;
        l->textCap = newCap;
    }
    // One more than the number of commas is an upper bound for the new entries, so the loop below
    // needs no capacity check.
    size_t most = 1;
    for (const char* c = strchr(text, ','); c != nullptr; c = strchr(c + 1, ',')) ++most;
    if (l->count + most > l->capacity) {
        // Rounds up to a multiple of 16: 15 entries and up to 3 new ones give 33 / 16 * 16 = 32.
        size_t cap = (l->count + most + 15) / 16 * 16;
        // (a larger block that is not yet counted as capacity is harmless)
        auto** ne = static_cast<char**>(realloc(l->entry, cap * sizeof(char*)));
        if (ne == nullptr) return noMemory();
        // Each array is stored as soon as it has grown, because realloc() may have released the
        // old block and a later failure must not leave the list pointing to it. capacity is raised
        // only when all three arrays have the new size.
        l->entry = ne;
        auto* nl = static_cast<size_t*>(realloc(l->entryLen, cap * sizeof(size_t)));
        if (nl == nullptr) return noMemory();
        l->entryLen = nl;
        auto* nw = static_cast<int*>(realloc(l->wildcard, cap * sizeof(int)));
        if (nw == nullptr) return noMemory();
        l->wildcard = nw;
        l->capacity = cap;
    }
    const char* p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == ',') ++p;
        if (*p == 0) break;
        const char* e = strchr(p, ',');
        size_t n = e ? static_cast<size_t>(e - p) : strlen(p);
        // Taken before the trailing blanks are cut from n, so the scan goes on at the comma and
        // not inside the blanks.
        const char* next = p + n;
        while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
        const char* s1 = static_cast<const char*>(memchr(p, '*', n));
        bool dup = false;
        for (size_t i = 0; i < l->count && !dup; ++i) {
            if (l->entryLen[i] == n && ZorISSLMemCaseCmp(l->entry[i], p, n) == 0) {
                ssslTrc(4, "  duplicate to hostlist entry #%ld '%.*s'\n", static_cast<long>(i), static_cast<int>(n), p);
                dup = true;
            }
        }
        if (!dup && s1 != nullptr && memchr(s1 + 1, '*', n - static_cast<size_t>(s1 - p) - 1) != nullptr) {
            ssslTrc(4, "  ignoring hostlist entry with two wildcard characters--\n  BAD entry '%.*s'\n",
                static_cast<int>(n), p);
            // dup serves here as a general "do not store" mark.
            dup = true;
        }
        if (!dup) {
            char* dst = l->text + l->textUsed;
            for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(lower(p[i]));
            dst[n] = 0;
            l->entry[l->count] = dst;
            l->entryLen[l->count] = n;
            // Holds the offset of the '*' in the entry, 0 for "*.b.com", or -1 for a plain name.
            // ZorISSLHostListMatch() chooses its comparison by the sign.
            l->wildcard[l->count] = s1 ? static_cast<int>(s1 - p) : -1;
            ssslTrc(4, "  new hostlist entry #%ld '%.256s'\n", static_cast<long>(l->count), dst);
            l->count++;
            l->textUsed += n + 1;
        }
        p = next;
    }
    return 0;
}

// Returns 0 when an entry fits and 1 when none does, so a missing or empty list matches no host. A
// len of 0 means that host is zero-terminated and is measured here.
extern "C" int ZorISSLHostListMatch(const char* host, size_t len, const SSSL_HOSTLIST* l) {
    if (host == nullptr || l == nullptr || l->count == 0) return 1;
    if (len == 0) len = strlen(host);
    for (size_t i = 0; i < l->count; ++i) {
        const char* e = l->entry[i];
        size_t n = l->entryLen[i];
        int w = l->wildcard[i];
        if (w < 0) {
            if (n == len && ZorISSLMemCaseCmp(e, host, len) == 0) return 0;
            continue;
        }
        size_t before = static_cast<size_t>(w), after = n - before - 1;
        if (len < n) continue;  // the '*' stands for one character or more
        if (ZorISSLMemCaseCmp(e, host, before) == 0 && ZorISSLMemCaseCmp(e + w + 1, host + (len - after), after) == 0)
            return 0;
    }
    return 1;
}

// The entries point into text and need no free() of their own. The caller's pointer is cleared, so
// a second call does nothing and ZorISSLHostListAdd() can start a new list.
extern "C" void ZorISSLFreeHostList(SSSL_HOSTLIST** owner) {
    if (owner == nullptr || *owner == nullptr) return;
    free((*owner)->text);
    free((*owner)->entry);
    free((*owner)->entryLen);
    free((*owner)->wildcard);
    free(*owner);
    *owner = nullptr;
}
