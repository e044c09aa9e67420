/* Network interface: route strings ("/H/host/S/service/P/password" hop by
 * hop) and the route record sent to the first hop, the public route
 * calls, and the connect of the client constructors: one hop directly,
 * further hops by sending the record to the first router and awaiting its
 * answer. */
#include <stdlib.h>
#include <string.h>

#include <optional>

#include "errrec.h"
#include "nibuf.h"
#include "nitab.h"
#include "zorstr.h"

namespace {
const char* const kFile = "niroute";

void put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}
uint32_t get32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void copy7(unsigned char* dst, const char* src) {
    for (; *src; ++src, ++dst) *dst = ((unsigned char)*src & 0x80) ? '#' : (unsigned char)*src;
    *dst = 0;
}
/* Which texts of a hop hopFits checks. */
const unsigned kHopHost = 1, kHopServ = 2, kHopPass = 4;

/* Whether the texts of the hop at offset at (one that NiBufIRouteGetNext
 * has read, so its terminators lie in the used area) fit the hop buffers
 * whole: host 63, service 31 and password 112 characters, each when it is
 * in the set asked for. A hop that does not fit is recorded as NIEINVAL. */
/* stamps: own checks */
bool hopFits(const NI_ROUTE* r, uint32_t at, int hop, const char* fn, unsigned which) {
    static const size_t limit[3] = {NI_MAX_HOSTNAME_LEN - 1, NI_MAX_SERVNAME_LEN - 1, 112};
    static const char* const what[3] = {"host name", "service name", "password"};
    const char* p = (const char*)r->area + at;
    for (int k = 0; k < 3; ++k) {
        size_t len = strlen(p);
        if ((which & (1u << k)) != 0 && len > limit[k]) {
            NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: %s of route hop %d too long (%d>%d)", fn, what[k],
                      hop, (int)len, (int)limit[k]);
            NiITrc(tf, 1, "%s: %s of route hop %d too long (%d>%d)\n", fn, what[k], hop, (int)len, (int)limit[k]);
            return false;
        }
        p += len + 1;
    }
    return true;
}
/* A hop text refused for its length, as error texts and trace lines name
 * it: passwords masked, cut to keep characters and then marked by "..."
 * as cut. */
void NiIShownHopText(const unsigned char* src, size_t n, size_t keep, char* out, size_t outSize) {
    out[0] = 0;
    char* whole = (char*)malloc(n + 1);
    if (whole == nullptr) {
        strcpy_sR(out, outSize, "...");
        return;
    }
    memcpy(whole, src, n);
    whole[n] = 0;
    NiIMasked m(whole);
    free(whole);
    const char* text = m.text();
    size_t len = strlen(text);
    if (keep + 4 > outSize) keep = outSize - 4;
    if (len <= keep) {
        strcpy_sR(out, outSize, text);
        return;
    }
    memcpy(out, text, keep);
    memcpy(out + keep, "...", 4);
}

/* The three texts (host, service, password) of the hop at offset at of a
 * record that NiBufIRouteGetNext has read there, whole: their terminators
 * lie in the used area. */
void hopTextsAt(const NI_ROUTE* r, uint32_t at, const char* t[3]) {
    const char* p = (const char*)r->area + at;
    for (int k = 0; k < 3; ++k) {
        t[k] = p;
        p += strlen(p) + 1;
    }
}

/* NiBufIHostToRoute. With showText false the route text is not traced:
 * the texts that NiModifyRoute builds for itself to read back carry the
 * caller's passwords, and where such a text reads otherwise than it was
 * meant, part of a password stands where NiSecStr2 looks for a host or a
 * service and would show it. The caller's own route is traced (masked)
 * when it is parsed first. */
NIERR parseRoute(const char* host, const char* serv, unsigned char talkMode, CTrcHandle* traceFile, NI_ROUTE* r,
                 bool showText) {
    static const char* const fn = "NiBufIHostToRoute";
    memset(r, 0, sizeof *r);
    memcpy(r->magic, "NI_ROUTE", 8);
    r->version = 2;
    r->niVersion = NI_VERSION;
    r->talkMode = talkMode;
    if (serv == nullptr) serv = "";
    if (strncmp(host, "/H/", 3) != 0) return NiBufIAddRouteEntry(host, serv, "", traceFile, r);
    size_t len = strlen(host);
    char* scratch = (char*)malloc(len + 1);
    if (scratch == nullptr)
        return NiINoMemory(NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: malloc failed for %d bytes", fn, (int)(len + 1)));
    memcpy(scratch, host, len + 1);
    if (showText && ct_level >= 2) NiITrc(tf, 2, "RouteString <%s>\n", NiIMasked(host).text());
    char* hop = scratch + 3;
    char* carried = nullptr;
    char empty[1] = "";
    for (;;) {
        char* next = strstr(hop, "/H/");
        if (next != nullptr) {
            *next = 0;
            next += 3;
        }
        char* h = hop;
        char* s;
        char* sMark = strstr(hop, "/S/");
        char defServ[8] = "3299";
        if (sMark != nullptr) {
            *sMark = 0;
            s = sMark + 3;
        } else {
            s = next != nullptr ? defServ : (char*)serv;
        }
        char* where = sMark != nullptr ? s : h;
        char* pw = empty;
        bool cutP = false;
        if (carried != nullptr) {
            pw = carried;
        } else {
            char* p = strstr(where, "/P/");
            if (p != nullptr) {
                *p = 0;
                pw = p + 3;
                cutP = true;
            }
        }
        char* nextCarried = nullptr;
        if (!cutP) {
            char* w = strstr(where, "/W/");
            if (w != nullptr) {
                *w = 0;
                nextCarried = w + 3;
            }
        }
        carried = nextCarried;
        if (showText && next == nullptr && strncmp(s, serv, strlen(serv)) != 0 && ct_level >= 2)
            NiITrc(tf, 2, "service in route <%s> != servname param <%s>\n", NiIMasked(s).text(), serv);
        NIERR rc = NiBufIAddRouteEntry(h, s, pw, traceFile, r);
        if (rc != 0) {
            free(scratch);
            NiITrc(tf, 1, "%s: NiBufIAddRouteEntry failed (rc=%d)\n", fn, rc);
            return rc;
        }
        if (next == nullptr) break;
        hop = next;
    }
    free(scratch);
    return 0;
}

/* A route text read back into a record of its own. */
struct ReadBack {
    NIERR rc;  /* of the parse: 0, NIETOO_SMALL (the record holds the hops
                * read before the one that did not fit) or NIEINTERN */
    int read;  /* hops in the record */
    int same;  /* hops from the first that read back as wanted */
};

/* Parses route and compares its first hops, their texts whole, with the
 * ones wanted: want(i, texts) tells whether hop i reads back as it should.
 * The route reads back when rc is 0 and read and same are both the hop
 * count wanted. */
template <class Want>
ReadBack readBack(const char* route, int hops, Want want) {
    ReadBack res{0, 0, 0};
    NI_ROUTE* r = (NI_ROUTE*)malloc(sizeof(NI_ROUTE));
    if (r == nullptr) {
        res.rc = NiINoMemory(NiIErrWarn("nixx", __LINE__, NIEINTERN, "malloc failed for %d bytes", (int)sizeof(NI_ROUTE)));
        return res;
    }
    res.rc = parseRoute(route, "", 0, nullptr, r, false);
    res.read = r->hops;
    uint32_t off = 0;
    for (int i = 0; i < r->hops && i < hops; ++i) {
        uint32_t at = off;
        if (NiBufIRouteGetNext(r, &off, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) break;
        const char* t[3];
        hopTextsAt(r, at, t);
        if (!want(i, t)) break;
        res.same = i + 1;
    }
    free(r);
    return res;
}

bool hopIs(const char* const t[3], const char* host, const char* serv, const char* pw) {
    return strcmp(t[0], host) == 0 && strcmp(t[1], serv) == 0 && strcmp(t[2], pw) == 0;
}

/* Whether the new last hop, written on its own as the rebuild writes it,
 * reads back as one hop with the texts given (host and service in their
 * 7-bit form): 0 and *alone set, or NIEINTERN. When it does not, *name is
 * the parameter to blame: pServName when the host reads back on its own
 * with a plain service, else pHostName. */
NIERR newHopAlone(const char* host, const char* serv, const char* pw, const char* host7, const char* serv7,
                  bool* alone, const char** name) {
    char text[3 * 3 + NI_MAX_HOSTNAME_LEN + NI_MAX_SERVNAME_LEN + 113];
    snprintfR(text, sizeof text, "/H/%s/S/%s/P/%s", host, serv, pw);
    ReadBack rb = readBack(text, 1, [&](int, const char* const t[3]) { return hopIs(t, host7, serv7, pw); });
    if (rb.rc == NIEINTERN) return rb.rc;
    *alone = rb.rc == 0 && rb.read == 1 && rb.same == 1;
    snprintfR(text, sizeof text, "/H/%s/S/0", host);
    rb = readBack(text, 1, [&](int, const char* const t[3]) { return hopIs(t, host7, "0", ""); });
    if (rb.rc == NIEINTERN) return rb.rc;
    *name = rb.rc == 0 && rb.read == 1 && rb.same == 1 ? "pServName" : "pHostName";
    return 0;
}
}  // namespace

extern "C" {

uint32_t NiIRouteUsedLen(const NI_ROUTE* r) { return get32(r->usedLen); }

NIERR NiBufIAddRouteEntry(const char* host, const char* serv, const char* pw, CTrcHandle* traceFile,
                          NI_ROUTE* r) {
    (void)traceFile;
    uint32_t used = get32(r->usedLen);
    /* The hop count and the hops still to go are one byte each. */
    if (r->hops >= NI_ROUTE_MAX_HOPS || r->toGo >= NI_ROUTE_MAX_HOPS) {
        NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: too many hops (max %d)", "NiBufIAddRouteEntry",
                  NI_ROUTE_MAX_HOPS);
        return NIETOO_SMALL;
    }
    size_t need = strlen(host) + strlen(serv) + strlen(pw) + 3;
    if (used > NI_ROUTE_AREA || need > (size_t)(NI_ROUTE_AREA - used)) {
        NiISetErr(kFile, __LINE__, NIETOO_SMALL, nullptr, "%s: not enough space (%d>%d-%d)", "NiBufIAddRouteEntry",
                  (int)need, NI_ROUTE_AREA, (int)used);
        return NIETOO_SMALL;
    }
    unsigned char* p = r->area + used;
    copy7(p, host);
    p += strlen(host) + 1;
    copy7(p, serv);
    p += strlen(serv) + 1;
    copy7(p, pw);
    r->hops++;
    r->toGo++;
    put32(r->usedLen, used + (uint32_t)need);
    return 0;
}

NIERR NiBufIHostToRoute(const char* host, const char* serv, unsigned char talkMode, CTrcHandle* traceFile,
                        NI_ROUTE* r) {
    return parseRoute(host, serv, talkMode, traceFile, r, true);
}

NIERR NiBufIRouteGetNext(const NI_ROUTE* r, uint32_t* offset, unsigned protocol, CTrcHandle* traceFile,
                         char* host, char* serv, char* pw, NI_NODEADDR* addr, uint16_t* port, unsigned char* pos) {
    static const char* const fn = "NiBufIRouteGetNext";
    uint32_t L = get32(r->usedLen);
    if (L > NI_ROUTE_AREA) L = NI_ROUTE_AREA;
    uint32_t off = *offset;
    /* The trace names the offset, the used length and the end of each
     * text read so far (host, service, password). */
    auto bad = [&](int n, uint32_t a, uint32_t b, uint32_t c) {
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid route received", fn);
        if (n == 2)
            NiITrc(tf, 1, "%s: invalid route received (%d;%d)\n", fn, (int)off, (int)L);
        else if (n == 3)
            NiITrc(tf, 1, "%s: invalid route received (%d;%d;%d)\n", fn, (int)off, (int)L, (int)a);
        else if (n == 4)
            NiITrc(tf, 1, "%s: invalid route received (%d;%d;%d;%d)\n", fn, (int)off, (int)L, (int)a, (int)b);
        else
            NiITrc(tf, 1, "%s: invalid route received (%d;%d;%d;%d;%d)\n", fn, (int)off, (int)L, (int)a, (int)b,
                   (int)c);
        return NIEINVAL;
    };
    if (off >= L) return bad(2, 0, 0, 0);
    const unsigned char* a = r->area;
    uint32_t hEnd = off;
    while (hEnd < L && a[hEnd]) ++hEnd;
    if (hEnd + 1 >= L) return bad(3, hEnd, 0, 0);
    uint32_t sEnd = hEnd + 1;
    while (sEnd < L && a[sEnd]) ++sEnd;
    if (sEnd + 1 >= L) return bad(4, hEnd, sEnd, 0);
    uint32_t pEnd = sEnd + 1;
    while (pEnd < L && a[pEnd]) ++pEnd;
    if (pEnd + 1 > L) return bad(5, hEnd, sEnd, pEnd);
    *offset = pEnd + 1;
    auto cp = [](char* dst, size_t cap, const unsigned char* src, size_t n) {
        if (dst == nullptr) return;
        if (n > cap - 1) n = cap - 1;
        memcpy(dst, src, n);
        dst[n] = 0;
    };
    cp(host, 64, a + off, hEnd - off);
    cp(serv, 32, a + hEnd + 1, sEnd - hEnd - 1);
    cp(pw, 113, a + sEnd + 1, pEnd - sEnd - 1);
    char hbuf[64], sbuf[32];
    cp(hbuf, sizeof hbuf, a + off, hEnd - off);
    cp(sbuf, sizeof sbuf, a + hEnd + 1, sEnd - hEnd - 1);
    CTrcHandle t = traceFile != nullptr ? *traceFile : tf;
    /* A hop text that still holds a password marker names no host or
     * service; it is not handed to the resolver, whose traces and error
     * texts would show the password. */
    auto unknown = [&](NIERR rc, const char* text) {
        NiIMasked m(text);
        NiISetErr(kFile, __LINE__, rc, m.text(), "%s: '%s' not resolved (password marker in route hop)", fn,
                  m.text());
        NiITrc(t, 2, "%s: '%s' not resolved (password marker in route hop)\n", fn, m.text());
        return rc;
    };
    /* A hop text longer than its buffer is not looked up cut: the cut text
     * may name another host or service, and the connect would go there. */
    auto tooLong = [&](NIERR rc, const char* what, uint32_t from, uint32_t len, int limit) {
        char shown[NI_MAX_HOSTNAME_LEN + 4];
        NiIShownHopText(a + from, len, (size_t)limit - 1, shown, sizeof shown);
        NiISetErr(kFile, __LINE__, rc, shown, "%s: %s '%s' of route hop too long (%d>=%d)", fn, what, shown,
                  (int)len, limit);
        NiITrc(t, 1, "%s: %s '%s' of route hop too long (%d>=%d)\n", fn, what, shown, (int)len, limit);
        return rc;
    };
    if (addr != nullptr) {
        *addr = NI_ADDR_ANY_INIT;
        if (hEnd - off >= NI_MAX_HOSTNAME_LEN)
            return tooLong(NIEHOST_UNKNOWN, "host name", off, hEnd - off, NI_MAX_HOSTNAME_LEN);
        if (NiIHasPasswordMarker(hbuf)) return unknown(NIEHOST_UNKNOWN, hbuf);
        NIERR rc = NiIGetNodeAddr(hbuf, protocol, addr, 0, t);
        if (rc != 0) return rc;
    }
    if (port != nullptr) {
        *port = 0;
        if (sEnd - hEnd - 1 >= NI_MAX_SERVNAME_LEN)
            return tooLong(NIESERV_UNKNOWN, "service name", hEnd + 1, sEnd - hEnd - 1, NI_MAX_SERVNAME_LEN);
        if (NiIHasPasswordMarker(sbuf)) return unknown(NIESERV_UNKNOWN, sbuf);
        NIERR rc = NiIGetServNo(sbuf, port, 0, t);
        if (rc != 0) return rc;
    }
    if (pos != nullptr) {
        if (r->toGo > r->hops) {
            NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid route received", fn);
            NiITrc(tf, 1, "(%d;%d)\n", r->toGo, r->hops);
            return NIEINVAL;
        }
        *pos = (unsigned char)(r->hops - r->toGo - 1);
    }
    return 0;
}

NIERR NiBufIRouteToTable(int* count, const NI_ROUTE* r, NI_ROUTE_ENTRY* table, int size, CTrcHandle* traceFile) {
    static const char* const fn = "NiBufIRouteToTable";
    int hops = r->hops;
    *count = hops;
    uint32_t off = 0;
    int first = hops > size ? hops - size : 0;
    uint32_t nextOff = get32(r->nextOff);
    int nextIdx = -1;
    for (int i = 0; i < hops; ++i) {
        char h[64], s[32];
        uint32_t at = off;
        NIERR rc = NiBufIRouteGetNext(r, &off, 0, traceFile, h, s, nullptr, nullptr, nullptr, nullptr);
        if (rc != 0) {
            NiITrc(tf, 1, "%s: NiBufIRouteGetNext failed (rc=%d)\n", fn, rc);
            return rc;
        }
        if (at == nextOff) nextIdx = i;
        if (i >= first && table != nullptr && !hopFits(r, at, i, fn, kHopHost | kHopServ)) return NIEINVAL;
        if (i >= first && table != nullptr) {
            strcpy_sR(table[i - first].hostName, sizeof table[0].hostName, h);
            strcpy_sR(table[i - first].servName, sizeof table[0].servName, s);
        }
    }
    if (ct_level >= 2 && table != nullptr) {
        NiITrc(tf, 2, "%s result from total %d entries:\n", fn, hops);
        NiITrc(tf, 2, "%-20s/%-*s\n", "hostname", 32, "service");
        for (int i = first; i < hops; ++i)
            NiITrc(tf, 2, "%-20s/%-*s%s", NiIMasked(table[i - first].hostName).text(), 32,
                   NiIMasked(table[i - first].servName).text(), i == nextIdx ? "< next\n" : "\n");
    }
    return 0;
}

NIERR NiRouteToTable(int* pCount, const char* pRouteString, NI_ROUTE_ENTRY* pRouteTable, int tableSize) {
    static const char* const fn = "NiRouteToTable";
    if (pCount == nullptr) return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (pCount == NULL)", fn);
    if (pRouteString == nullptr)
        return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (pRouteString == NULL)", fn);
    if (pRouteTable == nullptr && tableSize != 0)
        return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (pRouteTable == NULL && tableSize != 0)", fn);
    if (tableSize < 0) return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (tableSize < 0)", fn);
    if (ct_level >= 2) NiITrc(tf, 2, "%s: got '%s'\n", fn, NiIMasked(pRouteString).text());
    NI_ROUTE* r = (NI_ROUTE*)malloc(sizeof(NI_ROUTE));
    if (r == nullptr) return NiINoMemory(NiIErrWarn("nixx", __LINE__, NIEINTERN, "malloc failed for %d bytes", (int)sizeof(NI_ROUTE)));
    NIERR rc = NiBufIHostToRoute(pRouteString, "", 0, nullptr, r);
    if (rc == 0) rc = NiBufIRouteToTable(pCount, r, pRouteTable, tableSize, nullptr);
    free(r);
    return rc;
}

NIERR NiModifyRoute(char* pRouteString, int bufferLen, const char* pHostName, const char* pServName) {
    static const char* const fn = "NiModifyRoute";
    if (pRouteString == nullptr)
        return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (pRouteString == NULL)", fn);
    if (pHostName == nullptr) return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (pHostName == NULL)", fn);
    if (pServName == nullptr) return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (pServName == NULL)", fn);
    if (bufferLen < 32) return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (bufferLen < 32)", fn);
    /* The new last hop must be readable whole from the rebuilt route. */
    if (strlen(pHostName) >= NI_MAX_HOSTNAME_LEN)
        return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (strlen(pHostName) >= %d)", fn,
                          NI_MAX_HOSTNAME_LEN);
    if (strlen(pServName) >= NI_MAX_SERVNAME_LEN)
        return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (strlen(pServName) >= %d)", fn,
                          NI_MAX_SERVNAME_LEN);
    /* A route marker in the new host or service would make the rebuilt
     * route read as other hops. */
    for (const char* marker : {"/H/", "/S/", "/P/", "/W/"}) {
        if (strstr(pHostName, marker) != nullptr)
            return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (route marker %s in pHostName)", fn,
                              marker);
        if (strstr(pServName, marker) != nullptr)
            return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (route marker %s in pServName)", fn,
                              marker);
    }
    NI_ROUTE* r = (NI_ROUTE*)malloc(sizeof(NI_ROUTE));
    if (r == nullptr) return NiINoMemory(NiIErrWarn("nixx", __LINE__, NIEINTERN, "malloc failed for %d bytes", (int)sizeof(NI_ROUTE)));
    NIERR rc = NiBufIHostToRoute(pRouteString, "", 0, nullptr, r);
    if (rc != 0) {
        free(r);
        return rc;
    }
    /* Rebuilt aside: the caller's text changes only when the whole route
     * fits. The scratch buffer is sized by the route it builds (each kept
     * hop adds at most its three texts and three markers), never by the
     * caller's buffer length. */
    uint32_t off = 0;
    int hops = r->hops;
    size_t bound = (size_t)NiIRouteUsedLen(r) + 9 * (size_t)hops + 9 + strlen(pHostName) + strlen(pServName) + 1;
    size_t room = bound < (size_t)bufferLen ? bound : (size_t)bufferLen;
    char* out = (char*)malloc(room);
    if (out == nullptr) {
        free(r);
        return NiINoMemory(NiIErrWarn("nixx", __LINE__, NIEINTERN, "malloc failed for %d bytes", (int)room));
    }
    out[0] = 0;
    size_t used = 0;
    auto append = [&](const char* marker, const char* piece) -> bool {
        size_t need = used + 1 + 3 + strlen(piece);
        if (need > (size_t)bufferLen || need > room) return false;
        memcpy(out + used, marker, 3);
        used += 3;
        memcpy(out + used, piece, strlen(piece) + 1);
        used += strlen(piece);
        return true;
    };
    bool ok = true;
    char h[64], s[32], pw[113] = "";
    for (int i = 0; i < hops && ok; ++i) {
        uint32_t at = off;
        rc = NiBufIRouteGetNext(r, &off, 0, nullptr, h, s, pw, nullptr, nullptr, nullptr);
        /* Only what stays must fit whole: the last hop's host and service
         * are replaced, its password is kept. */
        if (rc == 0 && !hopFits(r, at, i, fn, i == hops - 1 ? kHopPass : kHopHost | kHopServ | kHopPass))
            rc = NIEINVAL;
        if (rc != 0) {
            free(out);
            free(r);
            return rc;
        }
        if (i == hops - 1) break;
        ok = append("/H/", h) && (s[0] == 0 || append("/S/", s)) && (pw[0] == 0 || append("/P/", pw));
    }
    if (ok) ok = append("/H/", pHostName) && append("/S/", pServName) && append("/P/", pw);
    if (!ok) {
        free(r);
        free(out);
        NiISetErr("nixx", __LINE__, NIETOO_SMALL, nullptr, "%s: buffer length %d too small for route", fn, bufferLen);
        NiITrc(tf, 1, "%s: buffer length %d too small for route\n", fn, bufferLen);
        return NIETOO_SMALL;
    }
    /* The rebuilt route must read back hop by hop, texts whole: the kept
     * hops as they were (an empty service, which the rebuild leaves out,
     * comes back as the default "3299"), the new last hop as given. An
     * earlier hop may read back otherwise ("a/W/" as host ends in a "/W/"
     * marker once the "/S/" behind it is left out, and passes a password on
     * to the next hop), and a marker may be formed where a new text meets
     * the one beside it (a service beginning with "H/", a host ending in
     * "/S"). */
    char host7[NI_MAX_HOSTNAME_LEN], serv7[NI_MAX_SERVNAME_LEN];
    copy7((unsigned char*)host7, pHostName);
    copy7((unsigned char*)serv7, pServName);
    uint32_t kept = 0;
    ReadBack rb = readBack(out, hops, [&](int i, const char* const t[3]) {
        if (i == hops - 1) return hopIs(t, host7, serv7, pw);
        uint32_t at = kept;
        if (NiBufIRouteGetNext(r, &kept, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
            return false;
        const char* o[3];
        hopTextsAt(r, at, o);
        return strcmp(t[0], o[0]) == 0 && strcmp(t[2], o[2]) == 0 &&
               (strcmp(t[1], o[1]) == 0 || (o[1][0] == 0 && strcmp(t[1], "3299") == 0));
    });
    free(r);
    if (rb.rc == 0 && rb.read == hops && rb.same == hops) {
        memcpy(pRouteString, out, used + 1);
        free(out);
        return 0;
    }
    free(out);
    if (rb.rc == NIEINTERN) return rb.rc;
    /* What does not read back is named: first the new host or service
     * when the new hop does not read back even on its own, then the first
     * kept hop that does not, then the route record when it filled up
     * before the new hop. */
    bool alone = false;
    const char* name = nullptr;
    rc = newHopAlone(pHostName, pServName, pw, host7, serv7, &alone, &name);
    if (rc != 0) return rc;
    if (alone && rb.same < rb.read && rb.same < hops - 1)
        return NiIErrWarn("nixx", __LINE__, NIEINVAL,
                          "%s: parameter invalid (hop %d of pRouteString does not read back when rebuilt)", fn,
                          rb.same + 1);
    if (alone && rb.rc == NIETOO_SMALL && rb.same == rb.read && rb.read < hops) {
        NiISetErr("nixx", __LINE__, NIETOO_SMALL, nullptr, "%s: route record length %d too small for route", fn,
                  NI_ROUTE_AREA);
        NiITrc(tf, 1, "%s: route record length %d too small for route\n", fn, NI_ROUTE_AREA);
        return NIETOO_SMALL;
    }
    return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (%s forms a route marker in the route)", fn,
                      name);
}

NIERR NiBufIConnect(const char* host, const char* serv, const NI_NODEADDR* addr, uint16_t port, unsigned protocol,
                    int timeout, int raw, int buffered, CTrcHandle* traceFile, NITAB** ppHdl) {
    static const char* const fn = "NiBufIConnect";
    if (protocol & ~7u)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL,
                          "%s: parameter invalid ((protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0)",
                          fn);
    NI_NODEADDR target;
    uint16_t tport = port;
    bool moreHops = false;
    /* The host text as traces and error texts show it, masked only when
     * one of them is written. */
    std::optional<NiIMasked> shown;
    auto maskedHost = [&]() -> const char* {
        if (!shown) shown.emplace(host);
        return shown->text();
    };
    auto shownAt = [&](int level) -> const char* { return ct_level >= level ? maskedHost() : ""; };
    /* The first hop's name: what a failed connect marks in the host buffer
     * (the route text itself may carry passwords). */
    char firstHost[64] = "";
    NI_ROUTE* r = nullptr;
    if (host != nullptr) {
        r = (NI_ROUTE*)malloc(sizeof(NI_ROUTE));
        if (r == nullptr) return NiINoMemory(NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: malloc failed for %d bytes", fn, (int)sizeof(NI_ROUTE)));
        NIERR rc = NiBufIHostToRoute(host, serv, raw ? NI_RAW_IO : NI_MESG_IO, traceFile, r);
        if (rc != 0) {
            NiITrc(tf, 1, "%s: NiBufIHostToRoute failed (rc=%d)\n", fn, rc);
            free(r);
            return rc;
        }
        if (ct_level >= 2 && r->hops > 1) {
            NiITrc(tf, 2, "%s: connect to route:\n", fn);
            uint32_t o = 0;
            for (int i = 0; i < r->hops; ++i) {
                char hh[64], ss[32], pp[113];
                if (NiBufIRouteGetNext(r, &o, 0, traceFile, hh, ss, pp, nullptr, nullptr, nullptr) != 0) break;
                NiITrc(tf, 2, "\t<%s>\t<%s>\t%s\n", NiIMasked(hh).text(), NiIMasked(ss).text(),
                       pp[0] ? "<pass>" : "");
            }
        }
        uint32_t off = 0;
        uint16_t p = 0;
        rc = NiBufIRouteGetNext(r, &off, protocol & 6, traceFile, firstHost, nullptr, nullptr, &target, &p, nullptr);
        if (rc != 0) {
            free(r);
            return rc;
        }
        r->toGo--;
        put32(r->nextOff, off);
        moreHops = r->hops > 1;
        tport = p; /* already in network order */
        if (!moreHops) {
            free(r);
            r = nullptr;
        }
    } else {
        if (addr == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pNodeAddr == NULL)", fn);
        target = *addr;
    }
    unsigned flags = (moreHops && protocol == 0) ? 6u : protocol;
    NITAB* h = nullptr;
    int to = (!buffered && timeout == 0) ? -1 : timeout;
    NIERR rc = NiIConnect(&target, tport, flags, to, traceFile, &h);
    bool pending = false;
    if (rc == NIECONN_PENDING && !buffered) {
        char at[NI_NODEADDR_STR_LEN];
        NiAddrToStr(&target, at, sizeof at);
        NiISetErr(kFile, __LINE__, NIECONN_REFUSED, nullptr, "%s: connection pending after %dms", fn, timeout);
        if ((niTraceMask & 1) || ct_level >= 2)
            NiITrc(tf, 1, "%s: non-buffered connect pending after %dms (hdl %d;%s)\n", fn, timeout, h->mHdl,
                   host != nullptr ? shownAt(1) : at);
        NiICloseHandle(h, 1);
        free(r);
        return NIECONN_REFUSED;
    }
    if (rc == NIECONN_PENDING) {
        pending = true;
        timeout = 0;
    } else if (rc != 0) {
        free(r);
        return rc;
    }
    if (!buffered && !moreHops) {
        *ppHdl = h;
        return 0;
    }
    rc = NiBufIHdlInit(h);
    NIBUF_HDL* b = nullptr;
    if (rc == 0) rc = NiBufIGetBufHdl(h, &b);
    if (rc != 0) {
        NiICloseHandle(h, 1);
        free(r);
        return rc;
    }
    if (raw) b->talkMode = NI_RAW_IO;
    if (!moreHops) {
        *ppHdl = h;
        return pending ? NIECONN_PENDING : 0;
    }
    /* Route handshake: the record goes to the first hop, whose "NI_PONG"
     * answers it. */
    NiITrc(tf, 2, "%s: forward route to router (hdl %d)\n", fn, h->mHdl);
    NiBufISetStatus(h, b, NI_BUFSTAT_CONN_WAIT);
    h->mCheckStatus = 1;
    NiBufISetHS(h, b, 1);
    h->mRouted = 1;
    b->uds = 0;
    uint32_t recLen = 24 + get32(r->usedLen);
    rc = NiBufIPrivWrite(h, b, nullptr, (const unsigned char*)r, recLen, timeout);
    free(r);
    r = nullptr;
    if (rc != 0 && rc != NIETIMEOUT) {
        NiISetHostInvalid(firstHost, tf);
        NiICloseHandle(h, 1);
        return rc;
    }
    if (rc == NIETIMEOUT && !buffered) {
        NiISetErr(kFile, __LINE__, NIECONN_REFUSED, nullptr, "%s: route could not be sent in %dms", fn, timeout);
        NiITrc(tf, 1, "%s: non-buffered hdl %d could not be sent in %dms (%s)\n", fn, h->mHdl, timeout,
               shownAt(1));
        NiISetHostInvalid(firstHost, tf);
        NiICloseHandle(h, 1);
        return NIECONN_REFUSED;
    }
    if (!buffered) {
        rc = NiBufIAwaitHandshake(h, b, timeout);
        if (rc == 0 && b->status == NI_BUFSTAT_OK && b->hsCount == 0) {
            NiBufIClose(h, b);
            *ppHdl = h;
            return 0;
        }
        if (rc == 0) {
            /* Anything but the hop's answer is out of order here. */
            NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: invalid data received", fn);
            rc = NIEINTERN;
        }
        if (rc == NIETIMEOUT) {
            NiITrc(tf, 1, "%s: route connect of non-buffered hdl %d to '%s' timeout\n", fn, h->mHdl, shownAt(1));
            NiISetErr(kFile, __LINE__, NIETIMEOUT, nullptr, "%s: route connect '%s' timeout", fn, maskedHost());
        } else {
            NiITrc(tf, 1, "%s: route connect for non-buffered hdl %d failed (rc=%d;%s); pong not received\n", fn,
                   h->mHdl, rc, shownAt(1));
        }
        NiICloseHandle(h, 1);
        return rc;
    }
    if (pending) {
        *ppHdl = h;
        return NIECONN_PENDING;
    }
    if (timeout != -1) {
        *ppHdl = h;
        return 0;
    }
    rc = NiBufIAwaitHandshake(h, b, -1);
    if (rc == 0 && b->status == NI_BUFSTAT_OK) {
        *ppHdl = h;
        return 0;
    }
    if (rc == 0) rc = NIEINTERN;
    NiITrc(tf, 1, "%s: route connect for buffered hdl %d failed (rc=%d;%s); pong not received\n", fn, h->mHdl, rc,
           shownAt(1));
    NiICloseHandle(h, 1);
    return rc;
}

}  // extern "C"
