"""Multibyte code pages through zcp against Python's codecs and glibc iconv:
mixed ISO-2022-JP and ISO-2022-KR text both ways; GB18030 over every scalar
value of planes 0-16 both ways;
every 1- and 2-byte sequence that both references decode to the same single
character is decoded (to UTF-8) the same way, and every BMP character that
both encode alike is encoded to bytes the references read back as it; none
of them may be without a target (ICU's own vendor rows do not count). The
rows the review found missing are converted both ways as the references do."""
import ctypes
import ctypes.util
import os
import random
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from sample import sampled  # noqa: E402

ZCP = os.path.join(os.environ["ZOR_TOOLS_DIR"], "zcp")
DATA = os.path.join(os.environ["ZOR_SOURCE_DIR"], "src", "krn", "rscp", "rscpf5data.inc")

# page, Python codec, glibc iconv name
PAGES = [("8000", "cp932", "CP932"), ("8100", "euc_jp", "EUC-JP"), ("8300", "cp950", "CP950"),
         ("8340", "big5hkscs", "BIG5-HKSCS"), ("8400", "gbk", "GBK"), ("8450", "gb2312", "EUC-CN"),
         ("8500", "cp949", "CP949")]

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]


def iconv_fn(frm, to):
    cd = _libc.iconv_open(to.encode(), frm.encode())
    assert cd != ctypes.c_void_p(-1).value, (frm, to)

    def run(data):
        _libc.iconv(cd, None, None, None, None)
        inbuf = ctypes.create_string_buffer(data, len(data))
        out = ctypes.create_string_buffer(64)
        ip, op = ctypes.c_char_p(ctypes.addressof(inbuf)), ctypes.c_char_p(ctypes.addressof(out))
        il, ol = ctypes.c_size_t(len(data)), ctypes.c_size_t(64)
        if _libc.iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol)) == ctypes.c_size_t(-1).value:
            return None
        if _libc.iconv(cd, None, None, ctypes.byref(op), ctypes.byref(ol)) == ctypes.c_size_t(-1).value:
            return None
        return out.raw[:64 - ol.value]
    return run


def zcp_items(frm, to, items):
    """Converts the items, each followed by a newline, in one input; an item
    zcp refuses is noted and the conversion goes on after it. Returns the
    converted lines (None for refused items)."""
    data = b"".join(i + b"\n" for i in items)
    starts, pos = {}, 0
    for k, i in enumerate(items):
        starts[pos] = k
        pos += len(i) + 1
    result, k0, base = [], 0, 0
    while k0 < len(items):
        r = subprocess.run([ZCP, frm, to], input=data[base:], capture_output=True, timeout=120)
        nl = "\n".encode("utf-16-le" if to == "4103" else "ascii")
        lines = r.stdout.split(nl)
        if r.returncode == 0:
            result += lines[:len(items) - k0]
            break
        m = re.search(rb"byte offset (\d+)", r.stderr)
        assert m, r.stderr
        bad = starts.get(base + int(m.group(1)))
        assert bad is not None, "refused inside item: %r" % r.stderr
        # zcp writes nothing when it refuses: the part before is converted again.
        head = subprocess.run([ZCP, frm, to], input=data[base:base + int(m.group(1))], capture_output=True,
                              timeout=120)
        assert head.returncode == 0, head.stderr
        result += head.stdout.split(nl)[:bad - k0]
        result.append(None)
        k0 = bad + 1
        base += int(m.group(1)) + len(items[bad]) + 1
    return result


class MultibytePages(unittest.TestCase):
    def test_decode_every_short_sequence(self):
        for page, codec, iname in PAGES:
            with self.subTest(page=page):
                dec = iconv_fn(iname, "UTF-8")
                seqs, want = [], []
                cands = [bytes([b]) for b in range(256)] + [bytes([a, b]) for a in range(0x80, 0x100)
                                                          for b in range(0x40, 0x100)]
                for s in cands:
                    try:
                        t = s.decode(codec)
                    except UnicodeDecodeError:
                        continue
                    if len(t) != 1 or t == "\n" or dec(s) != t.encode():
                        continue
                    seqs.append(s)
                    want.append(t.encode())
                self.assertGreater(len(seqs), 7000)
                # A sampled run converts some of them: every single byte and
                # some pairs of every lead byte.
                seqs, want = zip(*sampled(zip(seqs, want), lambda p: p[0][:1] if len(p[0]) == 2 else p[0]))
                got = zcp_items(page, "4110", seqs)
                refused = [s for s, g in zip(seqs, got) if g is None]
                wrong = [(s, w, g) for s, w, g in zip(seqs, want, got) if g is not None and g != w]
                self.assertEqual(wrong[:5], [])
                self.assertEqual(refused[:10], [])

    def test_encode_every_bmp_character(self):
        chars = [chr(u) for u in range(0x20, 0x10000) if not 0xD800 <= u <= 0xDFFF]
        for page, codec, iname in PAGES:
            with self.subTest(page=page):
                enc = iconv_fn("UTF-8", iname)
                items, want = [], []
                for c in chars:
                    try:
                        b = c.encode(codec)
                    except UnicodeEncodeError:
                        continue
                    if enc(c.encode()) != b or b.decode(codec) != c:
                        continue
                    items.append(c.encode())
                    want.append(b)
                # A sampled run converts some characters of every 256.
                items, want = zip(*sampled(zip(items, want), lambda p: ord(p[0].decode()) >> 8))
                got = zcp_items("4110", page, items)
                refused = [i for i, g in zip(items, got) if g is None]
                # Another byte sequence of the same character (duplicates in
                # the vendor tables) is right too when the references read
                # it back as the character.
                wrong = [(i, w, g) for i, w, g in zip(items, want, got)
                         if g is not None and g != w and not self._reads_as(g, i.decode(), codec, iname)]
                self.assertEqual(wrong[:5], [])
                self.assertEqual(refused[:10], [])
                # Characters without a target in the references have none here.
                lone = [c for c in "\u20ac\u0100\U0001F600" if self._no_target(c, codec)]
                for c in lone:
                    r = subprocess.run([ZCP, "4110", page], input=c.encode(), capture_output=True, timeout=60)
                    self.assertEqual(r.returncode, 1, (page, c))

    def test_rows_both_references_convert_alike(self):
        refs = {"8100": ("euc_jp", "EUC-JP"), "1403": ("cp852", "IBM852"), "8450": ("gb2312", "EUC-CN"),
                "8340": ("big5hkscs", "BIG5-HKSCS"), "8000": ("cp932", "CP932"), "8004": ("cp932", "CP932"),
                "8300": ("cp950", "BIG5")}
        # page, bytes, character, read (bytes to character), written (character to bytes)
        cases = [("8100", "a1c1", "\u301c", 1, 1), ("8100", "a1c2", "\u2016", 1, 1), ("8100", "a1dd", "\u2212", 1, 1),
                 ("8100", "a1f1", "\u00a2", 1, 1), ("8100", "a1f2", "\u00a3", 1, 1), ("8100", "a2cc", "\u00ac", 1, 1),
                 ("1403", "aa", "\u00ac", 1, 1), ("8450", "a3a7", "\uff07", 1, 1), ("8340", "8840", "\u31c0", 1, 1),
                 ("8000", "8191", "\u00a2", 0, 1), ("8004", "8192", "\u00a3", 0, 1),
                 ("8300", "a451", "\u5341", 1, 1), ("8300", "a4ca", "\u5345", 1, 1),
                 ("8300", "a2cc", "\u5341", 1, 0), ("8300", "a2ce", "\u5345", 1, 0)]
        cases = [(page, *refs[page], bytes.fromhex(code), ch, read, written) for page, code, ch, read, written in cases]
        for page, codec, iname, code, ch, read, written in cases:
            with self.subTest(page=page, code=code.hex()):
                if read:
                    self.assertEqual(code.decode(codec), ch)
                    self.assertEqual(iconv_fn(iname, "UTF-8")(code), ch.encode())
                    r = subprocess.run([ZCP, page, "4110"], input=code, capture_output=True, timeout=60)
                    self.assertEqual((r.returncode, r.stdout), (0, ch.encode()), r.stderr)
                if written:
                    self.assertEqual(ch.encode(codec), code)
                    self.assertEqual(iconv_fn("UTF-8", iname)(ch.encode()), code)
                    r = subprocess.run([ZCP, "4110", page], input=ch.encode(), capture_output=True, timeout=60)
                    self.assertEqual((r.returncode, r.stdout), (0, code), r.stderr)
        # Every code of Big5-HKSCS both references read as one character (the
        # 43 ICU alone reads otherwise among them) is read as they read it,
        # and the character is written as both write it.
        dec = iconv_fn("BIG5-HKSCS", "UTF-8")
        hk = []
        for a in range(0x87, 0xFF):
            for b in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)):
                code = bytes([a, b])
                try:
                    t = code.decode("big5hkscs")
                except UnicodeDecodeError:
                    continue
                if len(t) == 1 and dec(code) == t.encode():
                    hk.append((code, t.encode()))
        got = zcp_items("8340", "4110", [c for c, _ in hk])
        self.assertEqual([(c.hex(), g) for (c, w), g in zip(hk, got) if g != w][:10], [])
        enc = iconv_fn("UTF-8", "BIG5-HKSCS")
        chars = sorted({t for _, t in hk})
        want = [enc(t) if enc(t) == t.decode().encode("big5hkscs") else None for t in chars]
        got = zcp_items("4110", "8340", chars)
        self.assertEqual([(t.decode(), w, g) for t, w, g in zip(chars, want, got) if w is not None and g != w][:10], [])
        # The four codes of a letter with a combining mark, which both read as
        # two characters, have no row of one character: they are refused.
        for code in ("8862", "8864", "88a3", "88a5"):
            self.assertEqual(len(bytes.fromhex(code).decode("big5hkscs")), 2)
            r = subprocess.run([ZCP, "8340", "4110"], input=bytes.fromhex(code), capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 1, code)

    def test_iso2022_mixed_text_both_ways(self):
        rng = random.Random(2022)
        jp = [c for c in (chr(u) for u in range(0x3041, 0x30F7)) if self._jis_pair(c)]
        jp += [c for c in (chr(u) for u in range(0x4E00, 0x9FA0, 7)) if self._jis_pair(c)]
        kr = [chr(u) for u in range(0xAC00, 0xD7A4, 3)]
        kr = [c for c in kr if self._kr_pair(c)]
        ascii_ = [chr(u) for u in range(0x20, 0x7F)] + ["\n"]
        self.assertGreater(len(jp), 500)
        self.assertGreater(len(kr), 500)
        for page, codec, pool in (("8200", "iso2022_jp", jp), ("8599", "iso2022_kr", kr)):
            with self.subTest(page=page):
                texts = ["".join(rng.choice(pool if rng.random() < 0.5 else ascii_)
                                 for _ in range(rng.randint(1, 200))) for _ in range(20)]
                for text in sampled(texts):
                    # Python's bytes read by zcp
                    r = subprocess.run([ZCP, page, "4110"], input=text.encode(codec), capture_output=True,
                                       timeout=60)
                    self.assertEqual((r.returncode, r.stdout.decode()), (0, text), r.stderr)
                    # zcp's bytes read by Python, and by zcp again
                    w = subprocess.run([ZCP, "4110", page], input=text.encode(), capture_output=True, timeout=60)
                    self.assertEqual(w.returncode, 0, w.stderr)
                    self.assertEqual(w.stdout.decode(codec), text)
                    self.assertTrue(all(b < 0x80 for b in w.stdout))
                    back = subprocess.run([ZCP, page, "4110"], input=w.stdout, capture_output=True, timeout=60)
                    self.assertEqual(back.stdout.decode(), text)
                # A run of one set shares one escape; the text ends in the
                # initial set.
                w = subprocess.run([ZCP, "4110", page], input=(pool[0] * 3).encode(), capture_output=True,
                                   timeout=60)
                esc = b"\x1b$B" if page == "8200" else b"\x0e"
                self.assertEqual(w.stdout.count(esc), 1, w.stdout)
                self.assertTrue(w.stdout.endswith(b"\x1b(B" if page == "8200" else b"\x0f"), w.stdout)
                # A character outside the sets has no target.
                r = subprocess.run([ZCP, "4110", page], input="a\u0e01b".encode(), capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"byte offset 1", r.stderr)

    def test_gb18030_every_scalar_value_both_ways(self):
        # Every plane, the private-use plane 16 included: its range shares the
        # first two bytes DE 30 with the end of plane 15.
        chars = [chr(u) for u in range(0x20, 0x110000) if not 0xD800 <= u <= 0xDFFF and u != 0x0A]
        allowed = 0
        with open(DATA, encoding="ascii") as f:
            for line in f:
                m = re.match(r"/\* 8402: (?:left out|four-byte BMP codes left out:) (\d+)", line)
                if m:
                    allowed += int(m.group(1))
        self.assertGreater(allowed, 0)
        # A sampled run converts some characters of every 4096.
        chars = sampled(chars, lambda c: ord(c) >> 12)
        enc = [c.encode("gb18030") for c in chars]
        got = zcp_items("4110", "8402", [c.encode() for c in chars])
        refused = [c for c, g in zip(chars, got) if g is None]
        wrong = [(c, w, g) for c, w, g in zip(chars, enc, got) if g is not None and g != w]
        self.assertEqual(wrong[:5], [])
        self.assertLessEqual(len(refused), allowed, [hex(ord(c)) for c in refused[:10]])
        back = zcp_items("8402", "4110", enc)
        refused = [c for c, g in zip(chars, back) if g is None]
        wrong = [(c, g) for c, g in zip(chars, back) if g is not None and g != c.encode()]
        self.assertEqual(wrong[:5], [])
        self.assertLessEqual(len(refused), allowed, [hex(ord(c)) for c in refused[:10]])
        # Four-byte codes outside the ranges (past U+10FFFF) have no character.
        r = subprocess.run([ZCP, "8402", "4110"], input=b"a\xe3\x32\x9a\x36", capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"byte offset 1", r.stderr)

    @staticmethod
    def _jis_pair(c):
        try:
            return c.encode("iso2022_jp").startswith(b"\x1b$B") and c.encode("cp932").decode("cp932") == c
        except UnicodeError:
            return False

    @staticmethod
    def _kr_pair(c):
        try:
            c.encode("iso2022_kr")
            return True
        except UnicodeError:
            return False

    @staticmethod
    def _reads_as(b, c, codec, iname):
        try:
            return b.decode(codec) == c and iconv_fn(iname, "UTF-8")(b) == c.encode()
        except UnicodeDecodeError:
            return False

    @staticmethod
    def _no_target(c, codec):
        try:
            c.encode(codec)
            return False
        except UnicodeEncodeError:
            return True


if __name__ == "__main__":
    unittest.main()
