"""The EBCDIC and 7-bit byte mappings against Python's cp500 codec (and glibc
iconv's IBM500 where available), over all 256 byte values and through every
buffer, string and pooled form."""
import os
import shutil
import subprocess
import unittest

# ISO 8859-1 code points that the tables do not carry over: an EBCDIC byte
# decoding to one of them gives the ASCII blank, and they encode as the
# EBCDIC blank.
NOT_CARRIED = set([0x1D, 0x1E, 0x1F, 0xAD]) | set(range(0x80, 0xA0))


def reference():
    dec = [ord(c) for c in bytes(range(256)).decode("cp500")]
    e2a = [0x20 if v in NOT_CARRIED else v for v in dec]
    a2e = [0x40 if a in NOT_CARRIED else chr(a).encode("cp500")[0] for a in range(256)]
    return {
        "e2a": e2a,
        "a2e": a2e,
        "e2a7": [v if v < 0x80 else 0x23 for v in e2a],
        "a2e7": [0x7B if a >= 0x80 else a2e[a] for a in range(256)],
        "a7": [b if b < 0x80 else 0x23 for b in range(256)],
        "mapped": [1 if v else 0 for v in e2a],
    }


EXPECT = {
    "ebcdicToAsciiByte": "e2a", "ebcdicToAsciiBuf": "e2a", "memEbcdicToAsciiPooled": "e2a",
    "strcpyEbcdicToAscii": "e2a", "strEbcdicToAsciiPooled": "e2a",
    "asciiToEbcdicByte": "a2e", "asciiToEbcdicBuf": "a2e", "memAsciiToEbcdicPooled": "a2e",
    "strcpyAsciiToEbcdic": "a2e", "strAsciiToEbcdicPooled": "a2e",
    "ebcdicToAsciiByte7": "e2a7", "ebcdicToAscii7InPlace": "e2a7",
    "memEbcdicToAscii7Pooled": "e2a7", "strEbcdicToAscii7Pooled": "e2a7",
    "asciiToEbcdicByte7": "a2e7", "asciiToEbcdic7InPlace": "a2e7",
    "memAsciiToEbcdic7Pooled": "a2e7", "strAsciiToEbcdic7Pooled": "a2e7",
    "asciiCharTo7Bit": "a7", "memdupToA7Pooled": "a7", "a7ConvertBuf": "a7",
    "memcpyUtoA7": "a7", "strdupToA7Pooled": "a7", "a7ConvertStr": "a7",
    "ebcdicByteIsMapped": "mapped",
}


class Cp500Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        exe = os.path.join(os.environ["ZOR_BUILD_DIR"], "tests", "a7dump")
        out = subprocess.run([exe], capture_output=True, text=True, check=True).stdout
        cls.lines = {}
        for line in out.splitlines():
            name, _, rest = line.partition(" ")
            cls.lines[name] = rest
        cls.ref = reference()

    def test_every_function_matches_the_code_page(self):
        self.assertEqual(set(EXPECT), {n for n in self.lines if not n.endswith("-rc")})
        for name, key in EXPECT.items():
            with self.subTest(name=name):
                got = bytes.fromhex(self.lines[name])
                want = self.ref[key]
                if name.startswith("str") or name == "a7ConvertStr":
                    want = want[1:]  # string forms ran over 0x01..0xFF
                self.assertEqual(list(got), want)

    def test_listed_exceptions(self):
        e2a, a2e = self.ref["e2a"], self.ref["a2e"]
        blank = [b for b in range(256) if e2a[b] == 0x20 and b != 0x40]
        listed = ([0x04, 0x06, 0x08, 0x09, 0x0A, 0x14, 0x15, 0x17, 0x1A, 0x1B, 0x1D, 0x1E, 0x1F]
                  + list(range(0x20, 0x25)) + list(range(0x28, 0x2D)) + [0x30, 0x31]
                  + list(range(0x33, 0x37)) + list(range(0x38, 0x3C)) + [0x3E, 0xCA, 0xFF])
        self.assertEqual(blank, listed)
        got_e2a = bytes.fromhex(self.lines["ebcdicToAsciiByte"])
        got_a2e = bytes.fromhex(self.lines["asciiToEbcdicByte"])
        for b in listed:
            self.assertEqual(got_e2a[b], 0x20, hex(b))
        for a in sorted(NOT_CARRIED):
            self.assertEqual(got_a2e[a], 0x40, hex(a))
        # A few fixed points of the code page.
        self.assertEqual(got_a2e[0x23], 0x7B)
        self.assertEqual(got_e2a[0x7B], 0x23)
        self.assertEqual(got_a2e[0], 0)
        self.assertEqual(got_e2a[0], 0)
        self.assertEqual(got_a2e[0xE4], "\u00e4".encode("cp500")[0])
        self.assertEqual(got_a2e[0x85], 0x40)
        self.assertEqual(got_e2a[0x15], 0x20)
        # Away from the exceptions the two tables are inverse.
        for b in range(256):
            if b not in listed:
                self.assertEqual(got_a2e[got_e2a[b]], b, hex(b))

    def test_counts_and_results(self):
        self.assertEqual(self.lines["a7ConvertBuf-rc"], "0 256")
        self.assertEqual(self.lines["a7ConvertStr-rc"], "0 255")

    @unittest.skipUnless(shutil.which("iconv"), "no iconv")
    def test_iconv_agrees(self):
        out = subprocess.run(["iconv", "-f", "IBM500", "-t", "ISO-8859-1"],
                             input=bytes(range(256)), capture_output=True, check=True).stdout
        got = bytes.fromhex(self.lines["ebcdicToAsciiByte"])
        for b in range(256):
            want = 0x20 if out[b] in NOT_CARRIED else out[b]
            self.assertEqual(got[b], want, hex(b))

    def test_generator_output_is_committed(self):
        src = os.environ["ZOR_SOURCE_DIR"]
        gen = os.path.join(src, "tools", "gen", "gen_ebcdic500.py")
        out = subprocess.run(["python3", gen], capture_output=True, text=True, check=True).stdout
        with open(os.path.join(src, "src", "i18n", "zoru16", "zora7tab.inc")) as f:
            self.assertEqual(out, f.read())


if __name__ == "__main__":
    unittest.main()
