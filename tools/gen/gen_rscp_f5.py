#!/usr/bin/env python3
"""Generates the built-in data of the code-page library (src/krn/rscp/rscpf5data.inc):
the code-page catalogue rows, the Unicode map of internal character numbers and
the segment library (directory, build lists, byte maps and encoding rules).

References, all read on this machine: glibc iconv (called through ctypes),
Python's codecs and ICU through `uconv`. The rule for a row:
- a byte sequence that glibc and Python decode to the same single character
  enters the page's main map, also where ICU decodes it otherwise (ICU's own
  vendor variants, its exchange of the controls 1A/1C/7F on IBM PC pages);
  those are counted as "kept" in a comment of the output;
- a character with several such codes is written with the code both
  references write; its other codes are read only (input side);
- a character no code decodes to but that both references write as a code
  of the page is written only (output side); the read-only and write-only
  rows form a second map ("<page>E") loaded after the main one, so that
  each fills only the side the main map left empty.
What stays out, counted per page in comments of the output: sequences glibc
and Python decode differently or that only one of them decodes; sequences
both decode to the same several characters (a row holds one character; the
four Big5-HKSCS codes 8862 8864 88A3 88A5 of a letter with a combining mark
are read as invalid input); characters
both write as a code the page does not decode; where the two write a
character with several codes differently, the lowest code is written and the
page is noted. The Unicode pages are rules (generated ranges), so they need
no table.

Multibyte maps (double-byte rows and the short rows of 3 and 4 bytes) are
stored packed: rows sorted by their code bytes, grouped in runs where code
and character both grow by one; each run is three unsigned LEB128 numbers:
code distance from the end of the previous run, character distance from the
end of the previous run (zigzag signed) and run length - 1. The library
unpacks a map into the documented row arrays when its segment is first
looked up (rscpf5mb.cpp).

Our own designs (no reference exists for the layout, only for the bytes):
- ISO-2022-JP (8200): build list of a shift rule over the ASCII segment
  (designation ESC ( B, back with ESC ( J) and a shift rule over segment
  SJ1, the JIS X 0208 rows of 8000 in Shift-JIS code, un-shifted to JIS
  (designation ESC $ B, back with ESC ( J). A reader goes back to single
  bytes on either ESC ( J or ESC ( B; the writer goes back with the
  designation of the single-byte set, ESC ( B, as the references write. SJ1 holds the rows of 8000 that Python's and glibc's
  ISO-2022-JP encoders write as the same JIS pair the Shift-JIS arithmetic
  gives, and the JIS X 0208 pairs both read as the same character and write
  back alike where Shift-JIS has another character (2141, 2142, 215D, 2171,
  2172, 224C).
- ISO-2022-KR (8599): shift rule over segment KSC1, the KS X 1001 rows of
  8500 in EUC code, un-shifted (SO 0x0E, back with SI 0x0F), beside the
  ASCII segment; the ESC $ ) C announcer belongs to the writer.
- GB18030 (8402): one- and two-byte rows as in the references; the four-byte
  codes of the BMP as short rows (exactly as the references give them);
  the supplementary planes as range rules from 90308130 on: planes 1-15 in
  the comma-separated form, plane 16 (from DE309930) in the compact form of
  two 6-digit values and the start bytes, since its values need 6 digits.
Code pages of the catalogue names without any reference on this machine
(4310, the blended pages 6100, 6200, 6300) have no rows here.

Internal character numbers (our own numbering): numbers 1 to 255 stand for the
scalar values U+0001 to U+00FF; the other characters of the built-in byte maps
get the numbers from 256 on, in ascending order of their scalar values.
Number 0 is U+0000 and ends the map rows. The rows after 255 are stored as
packed distances of the scalar values (LEB128) and unpacked on first use.

Run:  python3 tools/gen/gen_rscp_f5.py > src/krn/rscp/rscpf5data.inc
"""
import codecs
import ctypes
import ctypes.util
import subprocess
import sys

# ---------------------------------------------------------------- references

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
_libc.iconv_close.argtypes = [ctypes.c_void_p]


class Iconv:
    """One glibc iconv descriptor; convert() answers None on any error."""

    def __init__(self, frm, to):
        self.cd = _libc.iconv_open(to.encode(), frm.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            sys.exit(f"iconv cannot open {frm} -> {to}")
        self.out = ctypes.create_string_buffer(256)

    def convert(self, data):
        _libc.iconv(self.cd, None, None, None, None)
        inb = ctypes.create_string_buffer(data, len(data))
        ip = ctypes.c_char_p(ctypes.addressof(inb))
        il = ctypes.c_size_t(len(data))
        op = ctypes.c_char_p(ctypes.addressof(self.out))
        ol = ctypes.c_size_t(256)
        r = _libc.iconv(self.cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol))
        if r == ctypes.c_size_t(-1).value or il.value != 0:
            return None
        r = _libc.iconv(self.cd, None, None, ctypes.byref(op), ctypes.byref(ol))
        if r == ctypes.c_size_t(-1).value:
            return None
        return self.out.raw[:256 - ol.value]


def glibc_decoder(name):
    cv = Iconv(name, "UTF-32LE")

    def dec(b):
        out = cv.convert(b)
        if out is None or len(out) != 4:
            return None
        return int.from_bytes(out, "little")
    return dec


def glibc_text_decoder(name):
    cv = Iconv(name, "UTF-32LE")

    def dec(b):
        out = cv.convert(b)
        return None if out is None else out.decode("utf-32-le")
    return dec


def glibc_encoder(name):
    cv = Iconv("UTF-32LE", name)
    return lambda u: cv.convert(u.to_bytes(4, "little"))


def python_decoder(codec):
    def dec(b):
        try:
            s = codecs.decode(b, codec)
        except UnicodeDecodeError:
            return None
        return ord(s) if len(s) == 1 else None
    return dec


def icu_decode_rows(conv, rows):
    """Decodes the codes of rows (code bytes, char) in one uconv run; answers
    the set of codes ICU decodes to another character."""
    data = b"".join(c for c, _ in rows)
    r = subprocess.run(["uconv", "-f", conv, "-t", "UTF-32BE", "--callback", "substitute"],
                       input=data, capture_output=True)
    got = [int.from_bytes(r.stdout[i:i + 4], "big") for i in range(0, len(r.stdout), 4)]
    if len(got) != len(rows):  # out of step: fall back to one call per row
        bad = set()
        for c, u in rows:
            r = subprocess.run(["uconv", "-f", conv, "-t", "UTF-32BE", "--callback", "stop"],
                               input=c, capture_output=True)
            if r.returncode != 0 or r.stdout != u.to_bytes(4, "big"):
                bad.add(c)
        return bad
    return {c for (c, u), g in zip(rows, got) if g != u}


# ---------------------------------------------------------------- pages

# code page, manufacturer, kind field, foreign number, description, NLS major,
# glibc name, Python codec, ICU converter, family (see build_map)
PAGES = [
    ("0120", "IBM", "0100", "    500", "EBCDIC international (IBM 500)", "00", "IBM500", "cp500", "ibm-500", "sb"),
    ("1100", "ISO", "0400", "   8859", "ISO 8859-1 (Latin-1), 8-bit ASCII family", "00",
     "ISO-8859-1", "latin-1", "ISO-8859-1", "sb"),
    ("1101", "ANS", "0500", "     20", "US-ASCII, 7-bit", "00", "ANSI_X3.4-1968", "ascii", "US-ASCII", "sb"),
    ("1103", "IBM", "0400", "    850", "PC code page 850 (Multilingual Latin-1)", "00", "IBM850", "cp850", "ibm-850", "sb"),
    ("1127", "APL", "0400", "  10000", "Macintosh Roman", "00", "MACINTOSH", "mac_roman", "macos-0_2-10.2", "sb"),
    ("1140", "ISO", "0400", "   8859", "ISO 8859-1, second variant", "00", "ISO-8859-1", "latin-1", "ISO-8859-1", "sb"),
    ("1160", "MS ", "0400", "   1252", "Windows code page 1252 (Western European)", "00",
     "CP1252", "cp1252", "windows-1252", "sb"),
    ("1164", "ISO", "0400", "  28605", "ISO 8859-15 (Latin-9)", "00", "ISO-8859-15", "iso8859_15", "ISO-8859-15", "sb"),
    ("1180", "ISO", "0400", "   8859", "ISO 8859-1, third variant", "00", "ISO-8859-1", "latin-1", "ISO-8859-1", "sb"),
    ("1401", "ISO", "0400", "  28592", "ISO 8859-2 (Latin-2)", "00", "ISO-8859-2", "iso8859_2", "ISO-8859-2", "sb"),
    ("1403", "IBM", "0400", "    852", "PC code page 852 (Latin-2)", "00", "IBM852", "cp852", "ibm-852", "sb"),
    ("1404", "MS ", "0400", "   1250", "Windows code page 1250 (Central European)", "00", "CP1250", "cp1250", "windows-1250", "sb"),
    ("1500", "ISO", "0400", "  28595", "ISO 8859-5 (Cyrillic)", "00", "ISO-8859-5", "iso8859_5", "ISO-8859-5", "sb"),
    ("1503", "IBM", "0400", "    866", "PC code page 866 (Cyrillic)", "00", "IBM866", "cp866", "ibm-866", "sb"),
    ("1504", "MS ", "0400", "   1251", "Windows code page 1251 (Cyrillic)", "00", "CP1251", "cp1251", "windows-1251", "sb"),
    ("1509", "RFC", "0400", "  21866", "KOI8-U (Ukrainian)", "00", "KOI8-U", "koi8_u", "KOI8-U", "sb"),
    ("1510", "RFC", "0400", "  20866", "KOI8-R (Russian)", "00", "KOI8-R", "koi8_r", "KOI8-R", "sb"),
    ("1610", "ISO", "0400", "  28599", "ISO 8859-9 (Latin-5, Turkish)", "00", "ISO-8859-9", "iso8859_9", "ISO-8859-9", "sb"),
    ("1614", "MS ", "0400", "   1254", "Windows code page 1254 (Turkish)", "00", "CP1254", "cp1254", "windows-1254", "sb"),
    ("1700", "ISO", "0400", "  28597", "ISO 8859-7 (Greek)", "00", "ISO-8859-7", "iso8859_7", "ISO-8859-7", "sb"),
    ("1704", "MS ", "0400", "   1253", "Windows code page 1253 (Greek)", "00", "CP1253", "cp1253", "windows-1253", "sb"),
    ("1800", "ISO", "0400", "  28598", "ISO 8859-8 (Hebrew)", "00", "ISO-8859-8", "iso8859_8", "ISO-8859-8", "sb"),
    ("1804", "MS ", "0400", "   1255", "Windows code page 1255 (Hebrew)", "00", "CP1255", "cp1255", "windows-1255", "sb"),
    ("1810", "ISO", "0400", "  38598", "ISO 8859-8, logical order", "00", "ISO-8859-8", "iso8859_8", "ISO-8859-8", "sb"),
    ("1900", "ISO", "0400", "  28594", "ISO 8859-4 (Latin-4, Baltic)", "00", "ISO-8859-4", "iso8859_4", "ISO-8859-4", "sb"),
    ("1904", "MS ", "0400", "   1257", "Windows code page 1257 (Baltic)", "00", "CP1257", "cp1257", "windows-1257", "sb"),
    ("4000", "UNI", "0002", "       ", "Unicode, language-dependent (blended)", "19", None, None, None, None),
    ("4100", "UNI", "0002", "   1200", "UCS-2 big endian", "10", None, None, None, (10, "UCS2B")),
    ("4101", "UNI", "0002", "   1200", "UCS-2 little endian", "14", None, None, None, (14, "UCS2L")),
    ("4102", "UNI", "0002", "   1201", "UTF-16 big endian", "13", None, None, None, (13, "UC16B")),
    ("4103", "UNI", "0002", "   1200", "UTF-16 little endian", "16", None, None, None, (16, "UC16L")),
    ("4104", "UNI", "0005", "  12001", "UCS-4 big endian", "11", None, None, None, (11, "UC32B")),
    ("4105", "UNI", "0005", "  12000", "UCS-4 little endian", "15", None, None, None, (15, "UC32L")),
    ("4110", "UNI", "0000", "  65001", "UTF-8", "12", None, None, None, (12, "UC8")),
    ("8000", "MS ", "0400", "    932", "Shift-JIS, Windows code page 932", "03", "CP932", "cp932", "windows-31j", "mb"),
    ("8004", "MS ", "0400", "    932", "Shift-JIS, Windows code page 932, second entry", "03",
     "CP932", "cp932", "windows-31j", "mb"),
    ("8100", "JIS", "0400", "  20932", "EUC-JP (JIS X 0208 and 0212)", "01", "EUC-JP", "euc_jp", "EUC-JP", "mb"),
    ("8200", "JIS", "0500", "  50220", "ISO-2022-JP (7-bit JIS)", "02", None, None, None, "2022jp"),
    ("8300", "MS ", "0400", "    950", "Big5, Windows code page 950", "04", "BIG5", "cp950", "windows-950", "mb"),
    ("8304", "MS ", "0400", "    950", "Big5, Windows code page 950, second entry", "04", "BIG5", "cp950", "windows-950", "mb"),
    ("8340", "HK ", "0400", "    951", "Big5-HKSCS", "07", "BIG5-HKSCS", "big5hkscs", "ibm-1375", "mb"),
    ("8341", "HK ", "0400", "    951", "Big5-HKSCS, second entry", "07", "BIG5-HKSCS", "big5hkscs", "ibm-1375", "mb"),
    ("8344", "HK ", "0400", "    951", "Big5-HKSCS, third entry", "07", "BIG5-HKSCS", "big5hkscs", "ibm-1375", "mb"),
    ("8345", "HK ", "0400", "    951", "Big5-HKSCS, fourth entry", "07", "BIG5-HKSCS", "big5hkscs", "ibm-1375", "mb"),
    ("8400", "MS ", "0400", "    936", "GBK, Windows code page 936", "05", "GBK", "gbk", "GBK", "mb"),
    ("8402", "GB ", "0400", "  54936", "GB18030", "29", "GB18030", "gb18030", "gb18030", "gb18030"),
    ("8404", "MS ", "0400", "    936", "GBK, Windows code page 936, second entry", "05", "GBK", "gbk", "GBK", "mb"),
    ("8450", "GB ", "0400", "  20936", "GB 2312-80 (EUC-CN)", "25", "EUC-CN", "gb2312", "GB2312", "mb"),
    ("8500", "MS ", "0400", "    949", "Korean, Windows code page 949 (Unified Hangul)", "06",
     "CP949", "cp949", "windows-949", "mb"),
    ("8504", "MS ", "0400", "    949", "Korean, Windows code page 949, second entry", "06",
     "CP949", "cp949", "windows-949", "mb"),
    ("8599", "KS ", "0500", "  50225", "ISO-2022-KR (7-bit KS X 1001)", "00", None, None, None, "2022kr"),
    ("8600", "TIS", "0400", "    874", "TIS-620 (Thai)", "00", "TIS-620", "tis_620", "TIS-620", "sb"),
    ("8604", "MS ", "0400", "    874", "Windows code page 874 (Thai)", "00", "WINDOWS-874", "cp874", "windows-874", "sb"),
    ("8700", "ISO", "0400", "  28596", "ISO 8859-6 (Arabic)", "00", "ISO-8859-6", "iso8859_6", "ISO-8859-6", "sb"),
    ("8704", "MS ", "0400", "   1256", "Windows code page 1256 (Arabic)", "00", "CP1256", "cp1256", "windows-1256", "sb"),
    ("8805", "MS ", "0400", "   1258", "Windows code page 1258 (Vietnamese)", "00", "CP1258", "cp1258", "windows-1258", "sb"),
]

LAST_ZORCODE_MAX = 65278

notes = []


def agreed_rows(cp, glibc, pycodec, icu, candidates):
    """Rows (code bytes, char) where glibc, Python and ICU agree."""
    g = glibc_decoder(glibc)
    p = python_decoder(pycodec)
    gt = glibc_text_decoder(glibc)
    rows, only, differ, several = [], [], [], []
    for c in candidates:
        gu, pu = g(c), p(c)
        if gu is not None and gu == pu:
            rows.append((c, gu))
        elif gu is not None and pu is not None:
            differ.append(c)
        elif gu is not None or pu is not None:
            only.append(c)
        else:
            try:
                pt = codecs.decode(c, pycodec)
            except UnicodeDecodeError:
                continue
            if len(pt) > 1 and gt(c) == pt:
                several.append(c)
    # Where glibc and Python agree, ICU's own vendor variants (and its
    # exchange of the controls 1A, 1C and 7F on IBM PC pages) do not count:
    # the row belongs. They are named here for the record.
    bad = icu_decode_rows(icu, rows) if rows else set()
    if bad:
        notes.append(f"{cp}: kept {len(bad)} sequences glibc and Python agree on and ICU maps otherwise{listed(bad)}")
    if differ or only:
        notes.append(f"{cp}: left out {len(differ)} sequences glibc and Python map differently{listed(differ)}, "
                     f"{len(only)} only one of them maps{listed(only)}")
    if several:
        notes.append(f"{cp}: left out {len(several)} sequences glibc and Python both read as several characters"
                     f"{listed(several)}")
    return rows


def listed(codes):
    codes = sorted(codes)
    return "" if len(codes) > 8 or not codes else " (" + " ".join(c.hex().upper() for c in codes) + ")"


def python_encoder(codec):
    def enc(u):
        try:
            return chr(u).encode(codec)
        except UnicodeEncodeError:
            return None
    return enc


def second_rows(cp, glibc, pycodec, rows):
    """Splits the decoded rows of a page by the encoding direction. A
    character with several codes is written with the code both references
    write; its other codes stay input-only. A character no code decodes to
    but both references write as a code of the page is output-only. Answers
    (main rows, second rows): the second rows go into a segment loaded after
    the main one, so that they fill only the side the main one left empty."""
    genc, penc = glibc_encoder(glibc), python_encoder(pycodec)
    by_char = {}
    for c, u in rows:
        by_char.setdefault(u, []).append(c)
    main, second, unsure = [], [], []
    for u, codes in by_char.items():
        if len(codes) == 1:
            main.append((codes[0], u))
            continue
        g, p = genc(u), penc(u)
        best = g if g == p and g in codes else min(codes)
        if best != g or g != p:
            unsure.append(u)
        main.append((best, u))
        second += [(c, u) for c in codes if c != best]
    codes = {c for c, _ in rows}
    decoded = set(by_char)
    encode_only, unknown = [], 0
    for u in range(0x80, 0x10000):
        if 0xD800 <= u <= 0xDFFF or u in decoded:
            continue
        g = genc(u)
        if g is None or g != penc(u):
            continue
        if g in codes:
            encode_only.append((g, u))
        else:
            unknown += 1
    # One code per row of a segment: an output-only code that two characters
    # share keeps the first character.
    taken = {c for c, _ in second}
    for c, u in sorted(encode_only, key=lambda r: r[1]):
        if c not in taken:
            second.append((c, u))
            taken.add(c)
    if second:
        written = len([r for r in second if r[1] not in decoded])
        notes.append(f"{cp}: {len(second) - written} further codes of a character read only (input), "
                     f"{written} characters written only (output)")
    if unsure:
        notes.append(f"{cp}: {len(unsure)} characters with several codes the references write differently: "
                     f"the lowest code is written")
    if unknown:
        notes.append(f"{cp}: left out {unknown} characters both references write as a code the page does not decode")
    return main, second


def lead_bytes(glibc, pycodec):
    g = glibc_decoder(glibc)
    p = python_decoder(pycodec)
    return [b for b in range(0x80, 0x100) if g(bytes([b])) is None or p(bytes([b])) is None]


def build_map(cp, glibc, pycodec, icu, family):
    cands = [bytes([b]) for b in range(256)]
    if family in ("mb", "gb18030"):
        leads = lead_bytes(glibc, pycodec)
        cands = [c for c in cands if c[0] not in leads]
        cands += [bytes([a, b]) for a in leads for b in range(256)]
        if pycodec == "euc_jp":
            cands += [bytes([0x8F, a, b]) for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)]
    rows = agreed_rows(cp, glibc, pycodec, icu, cands)
    if family == "gb18030":
        enc = glibc_encoder(glibc)
        four, differ = [], 0
        for u in range(0x80, 0x10000):
            if 0xD800 <= u <= 0xDFFF:
                continue
            c = chr(u).encode("gb18030")
            if len(c) == 4:
                if enc(u) == c:
                    four.append((c, u))
                else:
                    differ += 1
        bad = icu_decode_rows(icu, four)
        rows += [r for r in four if r[0] not in bad]
        notes.append(f"{cp}: four-byte BMP codes left out: {differ} glibc encodes otherwise, "
                     f"{len(bad)} ICU decodes otherwise")
    return rows


def sjis_to_jis(s1, s2):
    j1 = (s1 - (0x70 if s1 < 0xA0 else 0xB0)) * 2
    if s2 < 0x9F:
        j1 -= 1
        j2 = s2 - (0x20 if s2 >= 0x80 else 0x1F)
    else:
        j2 = s2 - 0x7E
    return j1, j2


def jis_to_sjis(j1, j2):
    s1 = (j1 + 1) // 2 + (0x70 if j1 <= 0x5E else 0xB0)
    if j1 % 2:
        s2 = j2 + (0x1F if j2 <= 0x5F else 0x20)
    else:
        s2 = j2 + 0x7E
    return s1, s2


def jis0208_rows(have):
    """JIS X 0208 pairs (in Shift-JIS code) that glibc and Python read behind
    ESC $ B as the same single character and write back as that pair; rows
    beside those of the Shift-JIS page (`have`, codes already taken), such as
    2141 WAVE DASH and 2171 CENT SIGN, which Shift-JIS maps to other
    characters."""
    glibc_enc = glibc_encoder("ISO-2022-JP")
    glibc_dec = glibc_decoder("ISO-2022-JP")
    taken = {c for c, _ in have}
    out = []
    for j1 in range(0x21, 0x7F):
        for j2 in range(0x21, 0x7F):
            code = b"\x1b$B" + bytes([j1, j2]) + b"\x1b(B"
            try:
                s = code.decode("iso2022_jp")
            except UnicodeDecodeError:
                continue
            if len(s) != 1 or glibc_dec(code) != ord(s):
                continue
            u = ord(s)
            try:
                py = s.encode("iso2022_jp")
            except UnicodeEncodeError:
                continue
            c = bytes(jis_to_sjis(j1, j2))
            if py == code and glibc_enc(u) == code and c not in taken:
                out.append((c, u))
    return out


def iso2022_rows(base_rows, kind):
    """Rows of the double-byte part of ISO-2022-JP (in Shift-JIS code) or -KR
    (in EUC code) that Python and glibc encode as the pair our arithmetic gives."""
    glibc_enc = glibc_encoder("ISO-2022-JP" if kind == "jp" else "ISO-2022-KR")
    out = []
    for c, u in base_rows:
        if len(c) != 2:
            continue
        if kind == "jp":
            if not (0x81 <= c[0] <= 0xEF):
                continue
            j = bytes(sjis_to_jis(c[0], c[1]))
            want = b"\x1b$B" + j + b"\x1b(B"
            try:
                py = chr(u).encode("iso2022_jp")
            except UnicodeEncodeError:
                continue
            if py == want and glibc_enc(u) == want:
                out.append((c, u))
        else:
            if not (c[0] >= 0xA1 and c[1] >= 0xA1):
                continue
            j = bytes([c[0] & 0x7F, c[1] & 0x7F])
            try:
                py = chr(u).encode("iso2022_kr")
            except UnicodeEncodeError:
                continue
            if py == b"\x1b$)C\x0e" + j + b"\x0f" and glibc_enc(u) == b"\x1b$)C\x0e" + j + b"\x0f":
                out.append((c, u))
    return out


# ---------------------------------------------------------------- output

DIGITS = "".join(c for c in map(chr, range(0x23, 0x7F)) if c not in "\\?")[:64]


def num(n):
    """A number as printable digits: 5 value bits each, low bits first, the
    digit's bit of value 32 set while more digits follow."""
    out = ""
    while True:
        d = n & 31
        n >>= 5
        if n:
            out += DIGITS[d | 32]
        else:
            return out + DIGITS[d]


def pack(rows):
    """rows: sorted (code int, char). Runs of code+1/char+1."""
    out = ""
    pc, pu = -1, -1
    i = 0
    while i < len(rows):
        c, u = rows[i]
        n = 1
        while i + n < len(rows) and rows[i + n][0] == c + n and rows[i + n][1] == u + n:
            n += 1
        du = u - (pu + 1)
        out += num(c - (pc + 1)) + num(du * 2 if du >= 0 else -du * 2 - 1) + num(n - 1)
        pc, pu = c + n - 1, u + n - 1
        i += n
    return out


def c_string(text, indent="  "):
    lines = [text[i:i + 100] for i in range(0, len(text), 100)] or [""]
    return "\n".join(f'{indent}"{ln}"' for ln in lines)


def fix(text, width):
    text = text[:width]
    return text + " " * (width - len(text))


def main():
    maps = {}       # segment id -> rows [(bytes, char)]
    page_maps = {}  # code page -> list of segment ids (its build list)
    for (cp, _m, _k, _f, _d, _n, glibc, pycodec, icu, family) in PAGES:
        if family in ("sb", "mb", "gb18030"):
            rows = build_map(cp, glibc, pycodec, icu, family)
            if family == "gb18030":
                maps[cp + "M"] = rows
                page_maps[cp] = [cp + "M"]
                continue
            main, second = second_rows(cp, glibc, pycodec, rows)
            maps[cp + "M"] = main
            page_maps[cp] = [cp + "M"]
            if second:
                maps[cp + "E"] = second
                page_maps[cp].append(cp + "E")
    maps["ASCII"] = [r for r in maps["1101M"] if r[1] < 0x80]
    maps["SJ1"] = iso2022_rows(maps["8000M"], "jp")
    maps["SJ1"] = sorted(maps["SJ1"] + jis0208_rows(maps["SJ1"]))
    maps["KSC1"] = iso2022_rows(maps["8500M"], "kr")

    rules = {}  # segment id -> (kind, param1, param2)
    for (cp, *_r) in PAGES:
        if isinstance(_r[-1], tuple):
            kind, seg = _r[-1]
            rules[seg] = (kind, "", "")
    rules["JISAS"] = (73, "ASCII", "1B2842,1B284A")
    rules["NJ1"] = (2, "SJ1,unsj,", "1B2442,1B284A")
    rules["KSASC"] = (73, "ASCII", "0F,0F")
    rules["NK1"] = (2, "KSC1,uneuc,", "0E,0F")
    rules["GB18S"] = (68, "10000,FFFFF,90308130", "81308130,FE39FE39")
    # Plane 16: "first,last,start" would need 22 characters, so the compact
    # form of two 6-digit values followed by the start bytes is used.
    rules["GB18P"] = (68, "10000010FFFFDE309930", "81308130,FE39FE39")
    # Own characters of 1100 in their escape form ESC "," c1 c2 (form 40);
    # loaded only into the own-character table variants.
    rules["IA2C"] = (40, "1B2C", "")
    page_maps["1100"] = ["IA2C"] + page_maps["1100"]
    page_maps["8200"] = ["JISAS", "NJ1"]
    page_maps["8599"] = ["KSASC", "NK1"]
    page_maps["8402"] += ["GB18S", "GB18P"]
    for (cp, *_r) in PAGES:
        if isinstance(_r[-1], tuple):
            page_maps[cp] = [_r[-1][1]]

    # Internal character numbers.
    extra = sorted({u for m in maps.values() for _, u in m if u > 0xFF})
    numbers = {u: u for u in range(1, 256)}
    for n, u in enumerate(extra, start=256):
        numbers[u] = n
    if 255 + len(extra) > LAST_ZORCODE_MAX:
        sys.exit("too many characters for the internal numbers")

    w = sys.stdout.write
    w("/* Built-in data of the code-page library: catalogue, Unicode map and\n")
    w(" * segment library. Generated by tools/gen/gen_rscp_f5.py from glibc iconv,\n")
    w(" * checked against Python codecs and ICU; do not edit. */\n")
    for n in notes:
        w(f"/* {n} */\n")
    w("\n/* Catalogue rows, 97 characters each, ended by a blank row. */\n")
    w("static const char kF5Catalogue[][98] = {\n")
    for (cp, manu, kind, foreign, desc, major, *_r) in PAGES:
        seg = cp + "T" if cp in page_maps else ""
        attrs = "0" * 13 + major + "00" + "4"
        flags = "X-----"
        row = cp + manu + kind + foreign + fix(desc, 50) + attrs + flags + fix(seg, 5)
        assert len(row) == 97, (cp, len(row))
        w(f'  "{row}",\n')
    w('  " ",\n};\n\n')

    w("/* Unicode map: rows of internal numbers 1-255 are U+0001-U+00FF; the packed\n")
    w(" * scalar value distances of the numbers from 256 on follow. */\n")
    w(f"static const unsigned kF5UniExtraCount = {len(extra)};\n")
    w(f"static const char kF5UniExtraPacked[] =\n{c_string(pack([(u, u) for u in extra]))};\n")
    w(f"static const unsigned kF5LastZorcodeMax = {LAST_ZORCODE_MAX};\n\n")

    # Every map is packed; a map may take its double-byte rows partly from an
    # earlier map (its base) by runs of row indices, the rest packed itself.
    descs = {}  # canonical segment id -> descriptor name
    order = []
    for sid in sorted(maps):
        key = tuple(sorted(maps[sid]))
        for other in order:
            if tuple(sorted(maps[other])) == key:
                descs[sid] = descs[other]
                break
        else:
            descs[sid] = sid
            order.append(sid)
    doubles = {}
    for sid in order:
        rows = sorted(maps[sid])
        single = [(c[0], u) for c, u in rows if len(c) == 1]
        double = [(c[0] << 8 | c[1], u) for c, u in rows if len(c) == 2]
        short3 = [(int.from_bytes(c, "big"), u) for c, u in rows if len(c) == 3]
        short4 = [(int.from_bytes(c, "big"), u) for c, u in rows if len(c) == 4]
        doubles[sid] = double
        best = (None, "", pack(double), len(double))
        for base in doubles:
            if base == sid or not doubles[base] or not double:
                continue
            mine = set(double)
            take, runs, cur, n = [], [], True, 0
            for r in doubles[base]:
                if (r in mine) == cur:
                    n += 1
                else:
                    runs.append(n)
                    cur, n = not cur, 1
            runs.append(n)
            taken = {r for r in doubles[base] if r in mine}
            rest = pack([r for r in double if r not in taken])
            enc = "".join(num(x) for x in runs)
            if len(enc) + len(rest) < len(best[1]) + len(best[2]):
                best = (base, enc, rest, len(double) - len(taken))
        base, take, rest, nrest = best
        w(f"/* Segment {sid}: packed rows")
        w(f", double-byte rows partly those of {base}. */\n" if base else ". */\n")
        for tag, text in (("S1", pack(single)), ("D", rest), ("T", take), ("S3", pack(short3)), ("S4", pack(short4))):
            w(f"static const char kF5Pack{sid}{tag}[] =\n{c_string(text)};\n")
        basep = f"&kF5MapDesc{base}" if base else "nullptr"
        w(f"static RscpF5PackedMap kF5MapDesc{sid} = {{{{{{{len(single)}, {len(double)}, "
          f"{len(short3) + len(short4)}, 0}}, {{nullptr, nullptr, nullptr, nullptr}}}}, "
          f"{{kF5Pack{sid}S1, kF5Pack{sid}D, kF5Pack{sid}S3, kF5Pack{sid}S4}}, "
          f"{{{len(single)}, {nrest}, {len(short3)}, {len(short4)}}}, "
          f"{basep}, kF5Pack{sid}T, 0}};\n\n")
    w("/* Packed maps, unpacked when their segment is first looked up. */\n")
    w("static RscpF5PackedMap* const kF5PackedMaps[] = {\n")
    for sid in order:
        w(f"  &kF5MapDesc{sid},\n")
    w("  nullptr,\n};\n\n")

    w("/* Rule descriptors: kind, parameter lengths (bits 7-11 and 12-16), parameters. */\n")
    for sid, (kind, p1, p2) in sorted(rules.items()):
        assert len(p1) <= 20 and len(p2) <= 20, sid
        v = kind | len(p1) << 7 | len(p2) << 12
        head = [v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF]
        body = list(fix(p1, 20).encode()) + list(fix(p2, 20).encode()) if (p1 or p2) else []
        vals = ", ".join(f"0x{b:02X}" for b in (head + body if body else head[:1]))
        w(f"static const unsigned char kF5Rule{sid}[43] = {{{vals}}};\n")
    w("\n")

    dir_rows = []
    for sid in maps:
        dir_rows.append((sid, 1, f"&kF5MapDesc{descs[sid]}.desc"))
    for sid in rules:
        dir_rows.append((sid, 2, f"kF5Rule{sid}"))
    for (cp, *_r) in PAGES:
        if cp not in page_maps:
            continue
        w(f"static const unsigned char kF5Build{cp}[][8] = {{\n")
        for order, sub in enumerate(page_maps[cp], start=1):
            w(f'  {{{", ".join(repr(c) for c in fix(sub, 5))}, {order}, 0, 0}},\n')
        w("  {' ', ' ', ' ', ' ', ' ', 0, 0, 0},\n};\n")
        dir_rows.append((cp + "T", 3, f"kF5Build{cp}[0]"))
    w("\n/* Segment directory: id, kind (1 map, 2 rule, 3 build list), descriptor. */\n")
    w("static const RscpF5SegEntry kF5Segments[] = {\n")
    for sid, kind, ref in sorted(dir_rows):
        ident = ", ".join(repr(c) for c in fix(sid, 5))
        w(f"  {{{{{ident}}}, {kind}, {{0, 0}}, {ref}}},\n")
    w("  {{' ', ' ', ' ', ' ', ' '}, 0, {0, 0}, nullptr},\n};\n")


if __name__ == "__main__":
    main()
