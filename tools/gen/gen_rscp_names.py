#!/usr/bin/env python3
"""Generates the charset-name tables of the code-page library
(src/krn/rscp/rscpnames.inc): code page -> MIME/HTTP name, code page -> Java
name, Windows code page number -> code page.

The rows are the library's fixed name tables (below). Each name is looked up
in the references on this machine: Python's codec registry
(codecs.lookup), glibc iconv's list of charsets (iconv -l) and, when
installed, ICU's list of converters with their aliases (uconv -l). A row is
marked with the references that know its name (with Python's canonical
charset name); the header counts the names known to all, to some and to none.
Names no reference knows (the system's own "x-zor-" names, Java-only names)
stay in the table: callers label text with them. Nothing is added that the
fixed tables do not hold.

Usage: gen_rscp_names.py [output file]   (default: stdout)
Reruns on the same machine are byte-identical.
"""
import codecs
import shutil
import subprocess
import sys

MIME = [
    ("0120", "ibm500"), ("1100", "iso-8859-1"), ("1101", "US-ASCII"), ("1103", "ibm850"),
    ("1127", "macintosh"), ("1140", "iso-8859-1"), ("1160", "windows-1252"), ("1164", "iso-8859-15"),
    ("1180", "iso-8859-1"), ("1401", "iso-8859-2"), ("1403", "ibm852"), ("1404", "windows-1250"),
    ("1500", "iso-8859-5"), ("1503", "ibm866"), ("1504", "windows-1251"), ("1509", "koi8-u"),
    ("1510", "koi8-r"), ("1610", "iso-8859-9"), ("1614", "windows-1254"), ("1700", "iso-8859-7"),
    ("1704", "windows-1253"), ("1800", "iso-8859-8-i"), ("1804", "windows-1255"), ("1810", "iso-8859-8-i"),
    ("1900", "iso-8859-4"), ("1904", "windows-1257"), ("4102", "utf-16be"), ("4103", "utf-16le"),
    ("4110", "utf-8"), ("4310", "utf-8"), ("6100", "x-zor-6100"), ("6200", "x-zor-6200"),
    ("6300", "x-zor-6300"), ("8000", "shift_jis"), ("8004", "shift_jis"), ("8100", "euc-jp"),
    ("8200", "iso-2022-jp"), ("8300", "big5"), ("8304", "big5"), ("8340", "Big5-HKSCS"),
    ("8341", "Big5-HKSCS"), ("8344", "Big5-HKSCS"), ("8345", "Big5-HKSCS"), ("8400", "GBK"),
    ("8402", "GB18030"), ("8404", "GBK"), ("8450", "gb2312"), ("8500", "EUC-KR"), ("8504", "EUC-KR"),
    ("8599", "ISO-2022-KR"), ("8600", "tis-620"), ("8604", "windows-874"), ("8700", "iso-8859-6"),
    ("8704", "windows-1256"), ("8805", "windows-1258"),
]

JAVA = [
    ("0120", "Cp500"), ("1100", "ISO8859_1"), ("1101", "ASCII"), ("1103", "Cp850"), ("1140", "ISO8859_1"),
    ("1160", "Cp1252"), ("1164", "ISO8859_15"), ("1180", "ISO8859_1"), ("1401", "ISO8859_2"),
    ("1403", "Cp852"), ("1404", "Cp1250"), ("1500", "ISO8859_5"), ("1503", "Cp866"), ("1504", "Cp1251"),
    ("1509", "KOI8-U"), ("1510", "KOI8-R"), ("1610", "ISO8859_9"), ("1614", "Cp1254"), ("1700", "ISO8859_7"),
    ("1704", "Cp1253"), ("1800", "ISO8859_8"), ("1804", "Cp1255"), ("1810", "ISO8859_8"), ("1900", "ISO8859_4"),
    ("1904", "Cp1257"), ("4102", "UnicodeBigUnmarked"), ("4103", "UnicodeLittleUnmarked"), ("4110", "UTF8"),
    ("4310", "UTF-8"), ("8000", "MS932"), ("8004", "MS932"), ("8100", "EUC_JP"), ("8200", "ISO2022JP"),
    ("8300", "MS950"), ("8304", "MS950"), ("8400", "GBK"), ("8404", "GBK"), ("8450", "EUC_CN"),
    ("8500", "MS949"), ("8504", "MS949"), ("8600", "TIS620"), ("8604", "MS874"), ("8700", "ISO8859_6"),
    ("8704", "Cp1256"), ("8805", "Cp1258"),
]

WINDOWS = [
    (874, "8604"), (932, "8000"), (936, "8400"), (949, "8500"), (950, "8300"), (1250, "1404"), (1251, "1504"),
    (1252, "1160"), (1253, "1704"), (1254, "1614"), (1255, "1804"), (1256, "8704"), (1257, "1904"),
    (65001, "4110"),
]


def norm(name):
    return "".join(ch for ch in name.lower() if ch not in "-_ ")


def python_name(name):
    try:
        return codecs.lookup(name).name
    except LookupError:
        return None


def iconv_names():
    exe = shutil.which("iconv")
    if not exe:
        return set()
    out = subprocess.run([exe, "-l"], capture_output=True, text=True, check=True).stdout
    names = set()
    for token in out.replace(",", " ").split():
        names.add(norm(token.rstrip("/")))
    return names


def icu_names():
    exe = shutil.which("uconv")
    if not exe:
        return set()
    out = subprocess.run([exe, "-l", "--canon"], capture_output=True, text=True).stdout
    names = set()
    for token in out.replace("{", " ").replace("}", " ").split():
        names.add(norm(token))
    return names


def main():
    iconv = iconv_names()
    icu = icu_names()
    lines = []
    counts = {}

    def mark(name):
        refs = []
        py = python_name(name)
        if py:
            refs.append("python:" + py)
        if norm(name) in iconv:
            refs.append("iconv")
        if norm(name) in icu:
            refs.append("icu")
        known = len(refs)
        key = "all" if known == 3 else "some" if known else "none"
        counts[key] = counts.get(key, 0) + 1
        return " ".join(refs) if refs else "no reference"

    def table(title, cname, rows):
        lines.append("static const RscpNameRow %s[] = {" % cname)
        for cp, name in rows:
            lines.append('    {"%s", "%s"}, /* %s */' % (cp, name, mark(name)))
        lines.append('    {"    ", nullptr}};')
        lines.append("")

    table("MIME", "kMimeNames", MIME)
    table("Java", "kJavaNames", JAVA)
    lines.append("static const RscpWinRow kWindowsNumbers[] = {")
    for number, cp in WINDOWS:
        py = python_name("cp%d" % number)
        lines.append('    {%u, "%s"}, /* %s */' % (number, cp, "python:" + py if py else "no reference"))
    lines.append("};")
    head = [
        "/* Generated by tools/gen/gen_rscp_names.py; do not edit.",
        " * Charset names of the code pages. References consulted: Python codecs,",
        " * iconv -l (%s), uconv -l (%s)." % ("found" if iconv else "absent", "found" if icu else "absent"),
        " * Names known to all references: %d; to some: %d; to none: %d. */"
        % (counts.get("all", 0), counts.get("some", 0), counts.get("none", 0)),
        "",
    ]
    text = "\n".join(head + lines) + "\n"
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
