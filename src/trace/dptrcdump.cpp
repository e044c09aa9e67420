// Hex dumps with hiding of session identifiers, protocol dumps with
// password masking, and the three character maps of the dumps.
#include "dptrc.h"
#include "dptrcint.h"

#include <string.h>

#include "zora7.h"

namespace {

// Writes memory as hex dump lines on a trace handle and, for protocol buffers, masks password
// areas while the dump is being written. The protocol calls pick the areas by header kind and
// leading data bytes, save and overwrite them in the caller's buffer, run the hex dump and put the
// saved bytes back. The hex dump passes its bytes first through the session identifier filter and
// then through one of three character maps chosen by number. Two of the maps read a shared pair of
// tables that is built on first use.
const char kDashLine[] =
    "------------------------------------------------------------------------\n";

struct CharMaps {
    unsigned char toAscii[256];
    unsigned char toEbcdic[256];
    CharMaps() {
        for (int c = 0; c < 256; c++) {
            unsigned char b = static_cast<unsigned char>(c);
            toAscii[c] = ebcdicByteIsMapped(b) ? ebcdicToAsciiByte(b) : ' ';
            // The code page 500 table, whose bytes not carried over are
            // the EBCDIC blank 0x40 already; the blank itself is 0x40 too
            // (several EBCDIC bytes are shown as a blank, only 0x40 is
            // one). Like 0x00 on the EBCDIC side, 0x00 counts as unmapped.
            toEbcdic[c] = c == 0 ? 0x40 : asciiToEbcdicByte(b);
        }
    }
};

// A function-local static is built on first use, once even if two threads arrive together, and
// does not depend on the initialisation order of other source files.
const CharMaps& maps() {
    static const CharMaps m;
    return m;
}

// Hiding of session identifiers across the bytes of one dump.
struct Hider {
    bool hiding = false;
    bool endSet = false;
    // Offset just behind the end mark; it has a meaning only while endSet is true.
    size_t end = 0;

    // The length test comes first so that memcmp stays inside the buffer. p must not exceed len,
    // or the unsigned subtraction would wrap.
    static bool startsAt(const unsigned char* d, size_t len, size_t p, const char* s) {
        size_t n = strlen(s);
        return len - p >= n && memcmp(d + p, s, n) == 0;
    }

    // Expects the offsets of one dump in ascending order, since the state carries over from byte
    // to byte. With SID:ANON: at offset 10 and -ATT at 40, end becomes 44: offsets 10 to 43 are
    // hidden and 44 is shown. Without an end mark, hiding runs to the end of the dump.
    bool hidden(const unsigned char* d, size_t len, size_t p) {
        if (!dpTrcHidingActive) return false;
        if (hiding && endSet && p >= end) hiding = endSet = false;
        if (!hiding && (startsAt(d, len, p, "SID:ANON:") || startsAt(d, len, p, "SID%3aANON%3a"))) {
            hiding = true;
            endSet = false;
        }
        if (hiding && !endSet && (startsAt(d, len, p, "-ATT") || startsAt(d, len, p, "-NEW"))) {
            end = p + 4;
            endSet = true;
        }
        return hiding && (!endSet || p < end);
    }
};

using MapFunc = unsigned char (*)(unsigned char);

MapFunc mapOf(int mapType) {
    switch (mapType) {
    case 0: return PrEcho;
    case 1: return PrToAscii;
    case 2: return PrToEbcdic;
    default: return nullptr;
    }
}

// Bytes saved before masking and put back after the dump.
struct Saved {
    size_t off = 0;
    size_t len = 0;
    // Sized for the largest saved area, 340 bytes with header kind 202. maskArea does not compare
    // against this size, so a larger area needs a larger array.
    unsigned char bytes[340];
};

// Saves [from, to) and overwrites [mfrom, mto) with c, all clamped to the
// buffer of length len.
void maskArea(unsigned char* buf, size_t len, Saved* s, size_t from, size_t to, size_t mfrom, size_t mto,
              unsigned char c) {
    // Cleared first, so that the early return leaves a record restore ignores.
    s->len = 0;
    if (from >= len) return;
    if (to > len) to = len;
    s->off = from;
    s->len = to - from;
    memcpy(s->bytes, buf + from, s->len);
    if (mto > len) mto = len;
    for (size_t i = mfrom; i < mto; i++) buf[i] = c;
}

void restore(unsigned char* buf, const Saved& s) {
    if (s.len > 0) memcpy(buf + s.off, s.bytes, s.len);
}

}  // namespace

extern "C" {

unsigned char PrEcho(unsigned char c) { return c; }
unsigned char PrToAscii(unsigned char c) { return maps().toAscii[c]; }
unsigned char PrToEbcdic(unsigned char c) { return maps().toEbcdic[c]; }

// Bytes before firstMapped appear unmapped in the text column, which keeps a protocol header
// readable while the data behind it is converted.
void DpTrcHexDumpEx(CTrcHandle hdl, const char* title, const void* data, size_t len, int mapType, int output,
                    size_t firstMapped) {
    MapFunc map = mapOf(mapType);
    if (len == 0 || data == nullptr || map == nullptr) return;
    const unsigned char* d = static_cast<const unsigned char*>(data);
    DpTrcLockAcquire();
    // EntLev is shared, so it is changed and put back inside the trace lock.
    const int savedEntLev = EntLev;
    EntLev = 2;
    if (output) {
        DpTrcWriteNoStamp(hdl, "Adresse   Offset  %s\n", title ? title : "");
        DpTrcWriteNoStamp(hdl, "%s", kDashLine);
    }
    Hider hider;
    for (size_t lineStart = 0; lineStart < len; lineStart += 16) {
        char line[160];
        int n = snprintf(line, sizeof line, "%p  %6.6d  ", static_cast<const void*>(d + lineStart),
                         static_cast<int>(lineStart));
        size_t pos = n > 0 ? static_cast<size_t>(n) : 0;
        char text[17];
        for (size_t k = 0; k < 16; k++) {
            size_t p = lineStart + k;
            bool sep = (k % 4) == 3;
            // A short last line is filled with blanks as wide as the hex digits, which keeps the
            // text column aligned.
            if (p >= len) {
                memcpy(line + pos, sep ? "   " : "  ", sep ? 3 : 2);
                pos += sep ? 3 : 2;
                text[k] = ' ';
                continue;
            }
            if (hider.hidden(d, len, p)) {
                memcpy(line + pos, sep ? "xx " : "xx", sep ? 3 : 2);
                pos += sep ? 3 : 2;
                text[k] = '.';
                continue;
            }
            static const char kHex[] = "0123456789abcdef";
            line[pos++] = kHex[d[p] >> 4];
            line[pos++] = kHex[d[p] & 15];
            if (sep) line[pos++] = ' ';
            // The printable test looks at the mapped byte, so letters converted to EBCDIC lie
            // above 126 and appear as dots.
            unsigned char shown = p < firstMapped ? d[p] : map(d[p]);
            text[k] = (shown >= 32 && shown <= 126) ? static_cast<char>(shown) : '.';
        }
        text[16] = '\0';
        line[pos] = '\0';
        if (output) DpTrcWriteNoStamp(hdl, "%s|%s|\n", line, text);
    }
    if (output) DpTrcWriteNoStamp(hdl, "%s", kDashLine);
    EntLev = savedEntLev;
    DpTrcLockRelease();
}

void DpTrcHexDump(CTrcHandle hdl, const char* title, const void* data, size_t len, int mapType) {
    DpTrcHexDumpEx(hdl, title, data, len, mapType, 1, 0);
}

void DpTrcProtDump(CTrcHandle hdl, const char* title, unsigned char* buf, size_t len, int mapType, int withHeader) {
    if (buf == nullptr || len == 0 || mapOf(mapType) == nullptr) return;
    Saved hdrMask, area202, conn;
    const size_t hdrLen = withHeader ? 80 : 0;
    if (withHeader) {
        const unsigned char kind = len >= 2 ? buf[1] : 0;
        if (kind == 201 && len > 80)
            maskArea(buf, len, &hdrMask, 80, 112, 80, 88, 'X');
        else if (kind == 17)
            maskArea(buf, len, &hdrMask, 48, 80, 48, 56, 'X');
        // No data follows the header here, so only hdrMask can hold saved bytes and the dump runs
        // unmapped.
        if (len <= 80) {
            DpTrcHexDumpEx(hdl, title, buf, len, 0, 1, hdrLen);
            restore(buf, hdrMask);
            return;
        }
        // 420 is the 80 byte header plus the 340 byte area. With length 500 and the flag in
        // buf[30] set, the area starts at 160 and bytes 388 to 395 are masked.
        if (kind == 202 && len >= 420) {
            // The area holding the password; it must lie inside the buffer.
            size_t start = len;
            if (buf[0] <= 4)
                start = 78;
            else if (buf[30] & 0x04)
                start = len - 340;
            // If neither case above applied, start still equals len and the test fails, so nothing
            // is masked.
            if (start + 340 <= len) maskArea(buf, len, &area202, start, start + 340, start + 228, start + 236, 'X');
        }
    }
    if (len > hdrLen) {
        unsigned char* dp = buf + hdrLen;
        size_t dlen = len - hdrLen;
        static const unsigned char kConn[4] = {0xC3, 0xD6, 0xD5, 0xD5};
        if (dlen >= 4 && memcmp(dp, kConn, 4) == 0) {
            // The fill byte passes through the character map before it is shown, so it has to be
            // chosen per map type.
            unsigned char x = mapType == 1 ? 0xE7 : mapType == 2 ? 0xEC : 'X';
            maskArea(dp, dlen, &conn, 12, 37, 27, 35, x);
        }
        DpTrcHexDumpEx(hdl, title, buf, len, mapType, 1, hdrLen);
        if (conn.len > 0) memcpy(dp + conn.off, conn.bytes, conn.len);
    } else {
        DpTrcHexDumpEx(hdl, title, buf, len, mapType, 1, hdrLen);
    }
    // Areas come back in reverse order of saving. They can overlap: a kind 202 area from 78 to 417
    // encloses the range 92 to 116 saved through conn.
    restore(buf, area202);
    restore(buf, hdrMask);
}

void DpTrcProtDumpHdr(CTrcHandle hdl, const char* title, unsigned char* buf, size_t len, int mapType) {
    DpTrcProtDump(hdl, title, buf, len, mapType, 1);
}

// Without a header no kind is read, so only the data test at the start of the buffer can lead to
// masking.
void DpTrcProtDumpRaw(CTrcHandle hdl, const char* title, unsigned char* buf, size_t len, int mapType) {
    DpTrcProtDump(hdl, title, buf, len, mapType, 0);
}

}  // extern "C"
