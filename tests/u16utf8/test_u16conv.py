"""The UTF-16/UTF-8 converters on random valid text against Python's codecs
and ICU's uconv (CESU-8 for the per-unit encoder, which writes a surrogate
pair as two three-byte sequences), and on the invalid inputs of the decoder."""
import os
import random
import shutil
import subprocess
import unittest

DRV = os.path.join(os.environ.get("ZOR_BUILD_DIR", "build"), "tests", "u16conv")
UCONV = shutil.which("uconv")


def conv(mode, data):
    return subprocess.run([DRV, mode], input=data, capture_output=True)


def uconv(src, dst, data):
    return subprocess.run([UCONV, "-f", src, "-t", dst], input=data, capture_output=True, check=True).stdout


def random_text(rng, n, astral):
    ranges = [(0x01, 0x7F), (0x80, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF)]
    if astral:
        ranges.append((0x10000, 0x10FFFF))
    out = []
    for _ in range(n):
        lo, hi = rng.choice(ranges)
        out.append(chr(rng.randint(lo, hi)))
    return "".join(out)


class Converters(unittest.TestCase):
    def setUp(self):
        self.rng = random.Random(1234)

    def test_bmp_text_matches_python_and_uconv(self):
        for i in range(60):
            text = random_text(self.rng, self.rng.randint(0, 300), astral=False)
            u16 = text.encode("utf-16-le", "surrogatepass")
            u8 = text.encode("utf-8")
            enc = conv("enc", u16)
            self.assertEqual(enc.returncode, 0)
            self.assertEqual(enc.stdout, u8)
            dec = conv("dec", u8)
            self.assertEqual(dec.returncode, 0)
            self.assertEqual(dec.stdout, u16)
            if UCONV and i % 6 == 0:
                self.assertEqual(uconv("utf-16le", "utf-8", u16), u8)
                self.assertEqual(uconv("utf-8", "utf-16le", u8), u16)

    def test_supplementary_text(self):
        for i in range(40):
            text = random_text(self.rng, self.rng.randint(1, 200), astral=True)
            u16 = text.encode("utf-16-le")
            # Decoding four-byte sequences joins them into surrogate pairs.
            dec = conv("dec", text.encode("utf-8"))
            self.assertEqual(dec.returncode, 0)
            self.assertEqual(dec.stdout, u16)
            # Encoding writes every unit on its own: CESU-8.
            enc = conv("enc", u16)
            self.assertEqual(enc.returncode, 0)
            pairs = "".join(chr(u) for u in memoryview(u16).cast("H"))
            self.assertEqual(enc.stdout, pairs.encode("utf-8", "surrogatepass"))
            if UCONV and i % 5 == 0:
                self.assertEqual(enc.stdout, uconv("utf-16le", "cesu-8", u16))
            # And the decoder reads the CESU-8 form back unit by unit.
            back = conv("dec", enc.stdout)
            self.assertEqual(back.stdout, u16)

    def test_invalid_input(self):
        cases = [b"\xff", b"\xfe", b"a\x80", b"\xc3(", b"\xc3", b"\xe2\x82", b"\xe2(\xac", b"\xe2\x82(",
                 b"\xf4\x90\x80\x80", b"\xf7\xbf\xbf\xbf", b"\xf8\x88\x80\x80\x80", b"\xf0\x9f\x98",
                 b"\xf0\x9f\x98(", b"\xf0\x80\x80\x80",
                 # overlong forms, each in the shortest length it can take
                 b"\xc0\xaf", b"\xc1\xbf", b"\xc0\x80", b"\xe0\x80\xaf", b"\xe0\x9f\xbf",
                 b"\xe4\xb8\x80\xe0\x80\xaf", b"\xf0\x8f\xbf\xbf"]
        for data in cases:
            r = conv("dec", b"ok" + data + b"tail")
            self.assertEqual((r.returncode, r.stderr), (3, b"EILSEQ\n"), data)
            if UCONV:
                # uconv calls every one of them invalid as well.
                p = subprocess.run([UCONV, "--from-callback", "stop", "-f", "utf-8", "-t", "utf-16le"],
                                   input=data, capture_output=True)
                self.assertIn(b"Conversion to Unicode from codepage failed", p.stderr, data)


if __name__ == "__main__":
    unittest.main()
