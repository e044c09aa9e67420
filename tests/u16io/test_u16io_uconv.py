"""The UTF-16 stream writers and readers on random text against ICU's uconv:
output byte-equal to uconv's UTF-8 for text of the Basic Multilingual Plane
and to its CESU-8 for text with surrogate pairs (each unit is encoded on its
own); input decoded to the same UTF-16 as uconv reads from UTF-8."""
import os
import random
import shutil
import subprocess
import unittest

DRV = os.path.join(os.environ.get("ZOR_BUILD_DIR", "build"), "tests", "u16io_drv")
UCONV = shutil.which("uconv")


def uconv(src, dst, data):
    return subprocess.run([UCONV, "-f", src, "-t", dst], input=data, capture_output=True, check=True).stdout


def drv(direction, mode, data):
    r = subprocess.run([DRV, direction, mode], input=data, capture_output=True, check=True)
    return r.stdout


def random_text(rng, n, astral):
    ranges = [(0x01, 0x7F), (0x0A, 0x0A), (0x80, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF)]
    if astral:
        ranges.append((0x10000, 0x10FFFF))
    return "".join(chr(rng.randint(*rng.choice(ranges))) for _ in range(n))


@unittest.skipIf(UCONV is None, "uconv is not installed")
class StreamsAgainstUconv(unittest.TestCase):
    def setUp(self):
        self.rng = random.Random(99)

    def test_writers_match_uconv(self):
        for i in range(40):
            astral = i % 2 == 1
            text = random_text(self.rng, self.rng.randint(0, 400), astral)
            u16 = text.encode("utf-16-le", "surrogatepass")
            want = uconv("utf-16le", "cesu-8" if astral else "utf-8", u16)
            for mode in ("fputs", "fwrite", "fputc", "printf"):
                self.assertEqual(want, drv("put", mode, u16), f"{mode} text {i}")

    def test_readers_match_uconv(self):
        for i in range(40):
            text = random_text(self.rng, self.rng.randint(0, 400), astral=True)
            utf8 = text.encode("utf-8")
            want = uconv("utf-8", "utf-16le", utf8)
            for mode in ("fgets", "fread"):
                self.assertEqual(want, drv("get", mode, utf8), f"{mode} text {i}")
            # fgetcU16 gives U+FFFD for a character beyond the plane.
            bmp = "".join(c if ord(c) < 0x10000 else "\ufffd" for c in text)
            self.assertEqual(bmp.encode("utf-16-le"), drv("get", "fgetc", utf8))


if __name__ == "__main__":
    unittest.main()
