"""zcp on ISO-2022-JP (8200) and the input's end against Python's codecs and
glibc iconv: the reader takes ESC ( J as well as ESC ( B and reads its own
output (8000 -> 8200 -> 8000); a text larger than two of zcp's pieces is
written byte for byte as Python writes it, from every page that holds its
characters, whatever the pieces the input comes in; the stop message names
the bytes at fault; an own-character lead at the end of the whole input is an
ordinary character in every UTF-16 form."""
import os
import random
import subprocess
import tempfile
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from sample import sampled  # noqa: E402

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

    # Source page, Python codec, and whether its kanji go through the
    # Japanese routines, whose run ends with ESC ( J (JIS-Roman; an ASCII
    # character after it gets its ESC ( B) where Python writes ESC ( B.
    PIECE_PAGES = [("8000", "cp932", True), ("8004", "cp932", True), ("8100", "euc_jp", True),
                   ("8300", "cp950", False), ("8340", "big5hkscs", False), ("8400", "gbk", False),
                   ("8450", "gb2312", False), ("8500", "cp949", False), ("8599", "iso2022_kr", False), ("8200", "iso2022_jp", False),
                   ("4110", "utf-8", False), ("4100", "utf-16-be", False), ("4101", "utf-16-le", False),
                   ("4102", "utf-16-be", False), ("4103", "utf-16-le", False), ("4104", "utf-32-be", False),
                   ("4105", "utf-32-le", False), ("1100", "latin-1", False)]

    def page_pool(self, page, codec):
        """The JIS X 0208 characters the page holds and the library reads as
        Python does (in a sampled run, of some of them)."""
        pool = []
        for c in sampled(self.jp):
            try:
                c.encode(codec)
            except UnicodeEncodeError:
                continue
            pool.append(c)
        # A character the library does not read stops zcp: it is left out,
        # and the characters after it are read by the next run.
        kept = []
        for _ in range(400):
            if not pool:
                return kept
            r = zcp(page, "4110", "\n".join(pool).encode(codec))
            lines = r.stdout.decode().split("\n")
            if r.returncode == 0:
                return kept + [c for c, back in zip(pool, lines) if c == back]
            stop = r.stdout.count(b"\n")
            kept += [c for c, back in zip(pool[:stop], lines) if c == back]
            pool = pool[stop + 1:]
        self.fail("%s: too many characters the library does not read" % page)

    def test_output_does_not_depend_on_the_pieces(self):
        """zcp reads its input in pieces of 64 KiB (from a pipe also shorter
        ones); a kanji run, a double-byte pair or an escape cut by a piece
        goes on in the next one as if nothing were cut: the bytes are those
        of the text converted whole."""
        rng = random.Random(66)
        plain = [chr(u) for u in range(0x30, 0x3A)] + [chr(u) for u in range(0x41, 0x5B)] + [" ", "\n"]
        # A sampled run converts every page, and every kind of text from a
        # page of the Japanese routines and from one of the others.
        kinds = ["ASCII", "kanji", "a and kanji", "kanji, then text", "mixed"]
        plan = sampled([(p, k) for p in self.PIECE_PAGES for k in kinds if p[0] != "1100" or k == "ASCII"],
                       lambda r: r[0][0], lambda r: (r[0][2], r[1]))
        with tempfile.TemporaryDirectory() as tmp:
            for page, codec, jis_run in self.PIECE_PAGES:
                picked = [k for p, k in plan if p[0] == page]
                pool = self.page_pool(page, codec)
                if page != "1100":
                    self.assertGreater(len(pool), 100, page)
                texts = {"ASCII": "".join(rng.choice(plain) for _ in range(200000))}
                if pool:
                    run = "".join(rng.choice(pool) for _ in range(150000))
                    mixed = []
                    while sum(map(len, mixed)) < 200000:
                        mixed.append("".join(rng.choice(pool) for _ in range(rng.choice([1, 2, 9, 500, 4000]))))
                        mixed.append("".join(rng.choice(plain) for _ in range(rng.choice([1, 2, 3, 30]))))
                    texts.update({"kanji": run, "a and kanji": "a" + run, "kanji, then text": run + "b\n",
                                  "mixed": "".join(mixed)})
                for name, text in texts.items():
                    if name not in picked:
                        continue
                    with self.subTest(page=page, text=name):
                        while len(text.encode(codec)) <= 3 * 65536:  # one-byte characters
                            text += text
                        data = text.encode(codec)
                        want = text.encode("iso2022_jp")
                        if jis_run:
                            want = want.replace(b"\x1b(B", b"\x1b(J\x1b(B")
                            if want.endswith(b"\x1b(J\x1b(B"):
                                want = want[:-3]
                        path = os.path.join(tmp, "in")
                        with open(path, "wb") as f:
                            f.write(data)
                        with open(path, "rb") as f:  # whole pieces of 64 KiB
                            whole = subprocess.run([ZCP, page, "8200"], stdin=f, capture_output=True, timeout=300)
                        piped = zcp(page, "8200", data)  # pieces as the pipe hands them over
                        for how, r in (("file", whole), ("pipe", piped)):
                            self.assertEqual(r.returncode, 0, (how, r.stderr))
                            self.assertEqual(len(r.stdout), len(want), how)
                            self.assertTrue(r.stdout == want, "%s: output differs" % how)
                        if not jis_run:
                            ref = zcp("4110", "8200", text.encode())
                            self.assertTrue(ref.stdout == whole.stdout, "differs from 4110 -> 8200")
                        back = zcp("8200", "4110", whole.stdout)
                        self.assertEqual(back.returncode, 0, back.stderr)
                        self.assertTrue(back.stdout.decode() == text)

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
