"""The built-in byte maps of the code-page library against glibc iconv and
Python's codecs, and the shape of the catalogue and the Unicode map."""
import codecs
import os
import subprocess
import unittest

DUMP = os.path.join(os.environ.get("ZOR_BUILD_DIR", "build"), "tests", "rscp-lib", "rscpf5dump")

# code page -> (Python codec, iconv name)
BYTE_PAGES = {"1100": ("latin-1", "ISO-8859-1"), "1101": ("ascii", "ANSI_X3.4-1968"),
              "1160": ("cp1252", "CP1252")}
RULES = {"4100": 10, "4101": 14, "4102": 13, "4103": 16, "4104": 11, "4105": 15, "4110": 12}


def iconv_scalar(name, b):
    r = subprocess.run(["iconv", "-f", name, "-t", "UTF-32BE"], input=bytes([b]), capture_output=True)
    return int.from_bytes(r.stdout, "big") if r.returncode == 0 and len(r.stdout) == 4 else None


class BuiltInData(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = subprocess.run([DUMP], capture_output=True, text=True, check=True).stdout
        cls.rows = [line.split() for line in out.splitlines()]

    def of(self, tag):
        return [r[1:] for r in self.rows if r[0] == tag]

    def test_byte_maps_agree_with_iconv_and_python(self):
        maps = {}
        for cp, b, u in self.of("MAP"):
            maps.setdefault(cp, {})[int(b, 16)] = int(u, 16)
        self.assertEqual(set(maps), set(BYTE_PAGES))
        for cp, (codec, name) in BYTE_PAGES.items():
            for b in range(256):
                try:
                    want = ord(codecs.decode(bytes([b]), codec))
                except UnicodeDecodeError:
                    want = None
                with self.subTest(cp=cp, byte=b):
                    self.assertEqual(maps[cp].get(b), want)
                    self.assertEqual(iconv_scalar(name, b), want)

    def test_unicode_pages_are_rules_and_nothing_is_missing(self):
        self.assertEqual({cp: int(k) for cp, k in self.of("RULE")}, RULES)
        self.assertEqual(self.of("MISSING"), [])
        cps = [r[0] for r in self.of("CP")]
        self.assertEqual(cps, sorted(cps))
        self.assertEqual(set(cps), set(BYTE_PAGES) | set(RULES) | {"4000"})

    def test_internal_numbers(self):
        nums = [(int(n), int(u, 16)) for n, u in self.of("NUM")]
        low = [p for p in nums if p[0] < 256]
        self.assertEqual(low, [(n, n) for n in range(1, 256)])
        high = [u for n, u in nums if n >= 256]
        self.assertEqual(high, sorted(high))
        self.assertEqual([n for n, _ in nums], list(range(1, len(nums) + 1)))
        mapped = {int(u, 16) for _, _, u in self.of("MAP")}
        self.assertTrue(mapped - {0} <= {u for _, u in nums})


if __name__ == "__main__":
    unittest.main()
