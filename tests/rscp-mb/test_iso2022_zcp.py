"""zcp on ISO-2022-JP (8200) and the input's end against Python's codecs and
glibc iconv: the reader takes ESC ( J as well as ESC ( B and reads its own
output (8000 -> 8200 -> 8000); a text larger than two of zcp's pieces is
written byte for byte as Python writes it; the stop message names the bytes
at fault; an own-character lead at the end of the whole input is an
ordinary character in every UTF-16 form."""
import os
import random
import subprocess
import unittest

ZCP = os.path.join(os.environ["ZOR_TOOLS_DIR"], "zcp")


def zcp(frm, to, data):
    return subprocess.run([ZCP, frm, to], input=data, capture_output=True, timeout=300)


def jis_pool():
    """JIS X 0208 characters that Python and glibc write alike in ISO-2022-JP."""
    pool = []
    for a in range(0x21, 0x75):
        for b in range(0x21, 0x7F):
            code = b"\x1b$B" + bytes([a, b]) + b"\x1b(B"
            try:
                c = code.decode("iso2022_jp")
            except UnicodeDecodeError:
                continue
            if len(c) == 1 and c.encode("iso2022_jp") == code:
                pool.append(c)
    sep = "a".join(pool)
    glibc = subprocess.run(["iconv", "-f", "UTF-8", "-t", "ISO-2022-JP"], input=sep.encode(), capture_output=True)
    assert glibc.returncode == 0 and glibc.stdout == sep.encode("iso2022_jp")
    return pool


class Iso2022Zcp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.jp = jis_pool()
        cls.ascii = [chr(u) for u in range(0x20, 0x7F)] + ["\n"]

    def text(self, rng, n):
        return "".join(rng.choice(self.jp if rng.random() < 0.6 else self.ascii) for _ in range(n))

    def test_reader_takes_esc_paren_j(self):
        cases = [
            (b"a\x1b(Jb\x1b(B", "ab"),
            # after ESC ( J the bytes 5C and 7E are read as the page's single
            # bytes: backslash and tilde
            (b"\x1b$B0!\x1b(J\\~", "\u4e9c\\~"),
            (b"\x1b$B0!\x1b(B\\~", "\u4e9c\\~"),
        ]
        for data, want in cases:
            r = zcp("8200", "4110", data)
            self.assertEqual((r.returncode, r.stdout.decode()), (0, want), (data, r.stderr))
        # The ESC never reaches the output as a character of its own.
        self.assertNotIn(b"\x1b", zcp("8200", "4110", b"a\x1b(Jb\x1b(B").stdout)

    def test_own_output_reads_back(self):
        rng = random.Random(8200)
        r = zcp("8000", "8200", b"a\x88\x9fb")
        self.assertEqual(r.returncode, 0)
        back = zcp("8200", "8000", r.stdout)
        self.assertEqual((back.returncode, back.stdout), (0, b"a\x88\x9fb"), back.stderr)
        for _ in range(10):
            text = self.text(rng, rng.randint(1, 400))
            sjis = text.encode("cp932")
            jis = zcp("8000", "8200", sjis)
            self.assertEqual(jis.returncode, 0, jis.stderr)
            # Python and glibc read our bytes as the text (ESC ( J as ASCII here)
            self.assertEqual(jis.stdout.decode("iso2022_jp").replace("\u00a5", "\\").replace("\u203e", "~"), text)
            back = zcp("8200", "8000", jis.stdout)
            self.assertEqual((back.returncode, back.stdout), (0, sjis), back.stderr)
            utf = zcp("8200", "4110", jis.stdout)
            self.assertEqual((utf.returncode, utf.stdout.decode()), (0, text), utf.stderr)

    def test_bad_pair_is_one_unit(self):
        data = b"\x1b$B-!0!0!\x1b(BA"
        self.assertEqual(data.decode("iso2022_jp", "replace"), "\ufffd\u4e9c\u4e9cA")
        r = zcp("8200", "4110", data)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"at byte offset 3: invalid input: bytes 2d 21 have no character in code page 8200", r.stderr)
        self.assertEqual(r.stdout, b"")

    def test_larger_than_two_pieces_as_python(self):
        rng = random.Random(50)
        text = self.text(rng, 120000)
        data = text.encode()
        self.assertGreater(len(data), 3 * 65536)
        want = text.encode("iso2022_jp")
        r = zcp("4110", "8200", data)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout), len(want))
        self.assertTrue(r.stdout == want, "output differs from Python's")
        back = zcp("8200", "4110", r.stdout)
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertTrue(back.stdout == data)
        # 8000 -> 8200 -> 8000 of the same text through the pieces as well
        sjis = text.encode("cp932")
        jis = zcp("8000", "8200", sjis)
        self.assertEqual(jis.returncode, 0, jis.stderr)
        again = zcp("8200", "8000", jis.stdout)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertTrue(again.stdout == sjis)

    def test_stop_names_the_bytes_at_fault(self):
        # Python judges the lead byte alone ill-formed; the blank after it is
        # a character.
        with self.assertRaises(UnicodeDecodeError) as e:
            b"\x81\x20".decode("cp932")
        self.assertEqual((e.exception.start, e.exception.end), (0, 1))
        r = zcp("8000", "4110", b"\x81\x20")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"at byte offset 0: invalid input: bytes 81 have no character in code page 8000", r.stderr)

    def test_own_character_lead_at_the_end_of_the_input(self):
        for page, codec in (("4100", "utf-16-be"), ("4101", "utf-16-le"), ("4102", "utf-16-be"),
                            ("4103", "utf-16-le")):
            for text in ("\uf8fdA", "\uf8fd", "x\uf8fd"):
                with self.subTest(page=page, text=text):
                    data = text.encode(codec)
                    r = zcp(page, "1100", data)
                    self.assertEqual(r.returncode, 1)
                    at = text.index("\uf8fd") * 2
                    self.assertIn(b"at byte offset %d: character U+F8FD has no target in code page 1100" % at,
                                  r.stderr)
                    self.assertEqual(r.stdout, text[:text.index("\uf8fd")].encode("latin-1"))
                    # To UTF-8 the lead and the units after it are converted.
                    u = zcp(page, "4110", data)
                    self.assertEqual((u.returncode, u.stdout), (0, text.encode()), u.stderr)


if __name__ == "__main__":
    unittest.main()
