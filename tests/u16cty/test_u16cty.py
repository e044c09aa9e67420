"""The UTF-16 character classes and case mappings over every code unit
0-0xFFFF against expectations read here, independently of the generator,
from the Unicode 3.1.0 UnicodeData file; and the committed tables against a
fresh run of the generator.

unicode31.sha256 beside this file keeps the SHA-256 of the expected
65,536-line listing and of the committed tables. With the data file both
are checked against it as well; without the data file the listing and the
tables are checked against it alone, so the full check always runs."""
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

SRC = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# The checkout this script belongs to: the tables and the generator it checks.
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def data_file():
    cands = [os.environ.get("ZOR_UNICODE31_DIR", ""),
             os.path.join(SRC, "..", "shared", "data", "unicode-3.1"),
             os.path.join(SRC, "..", "..", "shared", "data", "unicode-3.1")]
    for d in cands:
        p = os.path.join(d, "UnicodeData-3.1.0.txt")
        if d and os.path.isfile(p):
            return p
    return None


def recorded():
    """The committed checksums by name."""
    sums = {}
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "unicode31.sha256"), encoding="ascii") as f:
        for line in f:
            digest, name = line.split()
            sums[name] = digest
    return sums


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def parse(path):
    """General category per BMP unit (None when unassigned) and the simple
    case mappings whose source and result lie in the BMP."""
    cat = {}
    up, low = {}, {}
    start = None
    for line in open(path, encoding="ascii"):
        f = line.split(";")
        code = int(f[0], 16)
        if f[1].endswith("First>"):
            start = code
            continue
        first = start if f[1].endswith("Last>") else code
        start = None
        for c in range(first, code + 1):
            if c <= 0xFFFF:
                cat[c] = f[2]
        if code <= 0xFFFF:
            if f[12] and int(f[12], 16) <= 0xFFFF:
                up[code] = int(f[12], 16)
            if f[13] and int(f[13], 16) <= 0xFFFF:
                low[code] = int(f[13], 16)
    return cat, up, low


def expected(c, cat, up, low):
    gc = cat.get(c, "Cn")
    letter = gc in ("Lu", "Ll", "Lt", "Lm", "Lo")
    alnum = letter or gc in ("Nd", "Nl", "No")
    printable = gc not in ("Cc", "Cf", "Cs", "Co", "Cn")
    space = gc in ("Zs", "Zl", "Zp") or 0x09 <= c <= 0x0D or 0x1C <= c <= 0x1F or c == 0x85
    cntrl = gc in ("Cc", "Cf", "Zl", "Zp")
    xdigit = chr(c) in "0123456789abcdefABCDEF"
    bits = [gc == "Lu", gc == "Ll", letter, alnum, printable, printable and c != 0x20,
            printable and not alnum and c != 0x20, cntrl, xdigit, space]
    return "".join("1" if b else "0" for b in bits), low.get(c, c), up.get(c, c)


class ClassesAndCase(unittest.TestCase):
    def test_every_unit_matches_unicode_31(self):
        exe = os.path.join(os.environ["ZOR_BUILD_DIR"], "tests", "u16ctydump")
        listing = subprocess.run([exe], check=True, capture_output=True).stdout
        out = listing.decode("ascii").splitlines()
        self.assertEqual(len(out), 0x10000)
        want = recorded()["classes-and-case"]
        path = data_file()
        if path is None:
            # The listing is exactly the text the expectations below make
            # from the data file, whose checksum is recorded.
            self.assertEqual(sha256(listing), want, "classes or case mappings differ from Unicode 3.1")
            return
        cat, up, low = parse(path)
        text = "".join("%04x %s %04x %04x\n" % ((c,) + expected(c, cat, up, low)) for c in range(0x10000))
        self.assertEqual(sha256(text.encode("ascii")), want, "the recorded checksum is not the data file's")
        bad = []
        for line in out:
            code, bits, lo, hi = line.split()
            c = int(code, 16)
            want = expected(c, cat, up, low)
            got = (bits, int(lo, 16), int(hi, 16))
            if got != want:
                bad.append("%04x got %s want %s" % (c, got, want))
        self.assertEqual(bad[:20], [])

    def test_generator_reproduces_committed_tables(self):
        gen = os.path.join(ROOT, "tools", "gen", "gen_u16cty.py")
        committed = os.path.join(ROOT, "src", "i18n", "zoru16", "u16_ctytab.inc")
        with open(committed, "rb") as f:
            self.assertEqual(sha256(f.read()), recorded()["u16_ctytab.inc"], "committed tables changed")
        if data_file() is None:
            return
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "tab.inc")
            subprocess.run([sys.executable, gen, data_file(), out], check=True)
            with open(out, "rb") as a, open(committed, "rb") as b:
                self.assertTrue(a.read() == b.read(), "committed tables differ from the generator's output")


if __name__ == "__main__":
    unittest.main()
