"""zcp against Python codecs: code page 1100 as latin-1, the UTF family on
random text, and invalid input rejected at the byte offset Python names."""
import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from sample import sampled  # noqa: E402

ZCP = os.path.join(os.environ["ZOR_TOOLS_DIR"], "zcp")
CODECS = {"1100": "latin-1", "1101": "ascii", "1160": "cp1252", "4110": "utf-8", "4102": "utf-16-be",
          "4103": "utf-16-le", "4104": "utf-32-be", "4105": "utf-32-le"}


def zcp(frm, to, data):
    return subprocess.run([ZCP, frm, to], input=data, capture_output=True, timeout=60)


def random_text(rng, n):
    ranges = [(0x20, 0x7E), (0xA0, 0x17F), (0x370, 0x3FF), (0x4E00, 0x9FFF),
              (0xE000, 0xF8FF), (0xFF00, 0xFFFD), (0x10000, 0x1FAFF), (0x100000, 0x10FFFD)]
    out = []
    for _ in range(n):
        lo, hi = rng.choice(ranges)
        out.append(chr(rng.randint(lo, hi)))
    return "".join(out)


class ZcpTest(unittest.TestCase):
    def test_1100_all_bytes_round_trip_as_latin1(self):
        every = bytes(range(256))
        up = zcp("1100", "4110", every)
        self.assertEqual(up.returncode, 0, up.stderr)
        self.assertEqual(up.stdout, every.decode("latin-1").encode("utf-8"))
        self.assertEqual(up.stderr, b"")
        down = zcp("4110", "1100", up.stdout)
        self.assertEqual(down.stdout, every)
        # A character beyond U+00FF has no target in 1100.
        miss = zcp("4110", "1100", "ab\u20ac".encode())
        self.assertNotEqual(miss.returncode, 0)
        self.assertIn(b"byte offset 2", miss.stderr)
        self.assertEqual(miss.stdout, b"ab")  # what was converted before the stop

    def test_single_byte_pages_against_python(self):
        every = bytes(range(256))
        for page in ("1101", "1160"):
            codec = CODECS[page]
            ok = bytes(b for b in every if self._decodes(b, codec))
            with self.subTest(page=page):
                for to in ("4110", "4103", "4104"):
                    r = zcp(page, to, ok)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, ok.decode(codec).encode(CODECS[to]))
                    back = zcp(to, page, r.stdout)
                    self.assertEqual(back.stdout, ok)
                for b in sorted(set(every) - set(ok)):
                    r = zcp(page, "4110", b"ab" + bytes([b]))
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"byte offset 2", r.stderr)
        # 1160 <-> 1100 through the engine: bytes both pages share survive.
        shared = bytes(b for b in every if self._decodes(b, "cp1252")
                       and bytes([b]).decode("cp1252") == bytes([b]).decode("latin-1"))
        r = zcp("1160", "1100", shared)
        self.assertEqual(r.stdout, shared)
        r = zcp("1100", "1160", b"x\x80")   # U+0080 has no place in 1160
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"byte offset 1", r.stderr)

    @staticmethod
    def _decodes(b, codec):
        try:
            bytes([b]).decode(codec)
            return True
        except UnicodeDecodeError:
            return False

    def test_utf_family_against_python(self):
        rng = random.Random(4110)
        texts = [random_text(rng, rng.randint(0, 400)) for _ in range(20)]
        utf = ("4110", "4102", "4103", "4104", "4105")
        # A sampled run converts some of the texts, each pair of forms at
        # least once.
        for round_, frm, to in sampled([(n, f, t) for n in range(20) for f in utf for t in utf],
                                       lambda r: r[1:]):
            with self.subTest(round=round_, frm=frm, to=to):
                r = zcp(frm, to, texts[round_].encode(CODECS[frm]))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, texts[round_].encode(CODECS[to]))

    def test_engine_rejects_what_python_rejects(self):
        # UTF-8 into a single-byte page goes through the converter object.
        for data in (b"ab\xc0\xaf", b"a\xc0\x80", b"xy\xed\xa0\x80", b"\xf4\x90\x80\x80",
                     b"a\xe2\x28\xa1", b"\x80", b"ok\xff", b"abc\xe2\x82"):
            with self.subTest(data=data):
                with self.assertRaises(UnicodeDecodeError) as ctx:
                    data.decode("utf-8")
                r = zcp("4110", "1100", data)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, data[:ctx.exception.start])
                self.assertIn(b"byte offset %d" % ctx.exception.start, r.stderr)
        for frm, data in (("4103", b"A\x00\x00\xdc"), ("4105", b"\x00\xd8\x00\x00"),
                          ("4104", b"\x00\x11\x00\x00")):
            with self.subTest(frm=frm, data=data):
                with self.assertRaises(UnicodeDecodeError) as ctx:
                    data.decode(CODECS[frm])
                r = zcp(frm, "1100", data)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"byte offset %d" % ctx.exception.start, r.stderr)

    def test_invalid_input_named_at_python_offset(self):
        cases = [
            ("4110", b"ab\xc0\xaf"),            # overlong "/"
            ("4110", b"a\xc0\x80b"),            # overlong NUL
            ("4110", b"\xe0\x80\xaf"),          # overlong three-byte
            ("4110", b"xy\xed\xa0\x80"),        # encoded surrogate
            ("4110", b"\xf4\x90\x80\x80"),      # above U+10FFFF
            ("4110", b"\xf8\x88\x80\x80\x80"),  # five-byte form
            ("4110", b"abc\xe2\x82"),           # cut at the end
            ("4110", b"a\xe2\x28\xa1"),         # bad follow-up byte
            ("4110", b"\x80"),                  # continuation as lead
            ("4110", b"ok\xff"),
            ("4103", "ab".encode("utf-16-le") + b"\x00\xd8A\x00"),  # high then letter
            ("4103", b"\x00\xdc"),              # lone low
            ("4102", b"\x00A\xd8\x00"),         # trailing high
            ("4103", b"A\x00B"),                # odd length
            ("4105", b"\x00\x00\x11\x00"),      # above U+10FFFF
            ("4104", b"\x00\x00\x00A\x00\x00\xd8\x00"),  # surrogate
            ("1101", b"abc\x80"),
        ]
        for frm, data in cases:
            with self.subTest(frm=frm, data=data):
                with self.assertRaises(UnicodeDecodeError) as ctx:
                    data.decode(CODECS[frm])
                r = zcp(frm, "4110", data)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, data[:ctx.exception.start].decode(CODECS[frm]).encode())
                self.assertIn(b"byte offset %d" % ctx.exception.start, r.stderr)

    def test_output_grows_with_the_text(self):
        # Shift-JIS to ISO-2022-JP needs three times the input and more.
        text = "\u4e9cA" * 2000
        src = text.encode("cp932")
        for to, codec in (("8200", "iso2022_jp"), ("4110", "utf-8"), ("4104", "utf-32-be")):
            with self.subTest(to=to):
                r = zcp("8000", to, src)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.decode(codec), text)
                self.assertEqual(r.stderr, b"")

    def test_messages_tell_invalid_input_from_a_missing_target(self):
        invalid = [("4110", "1100", b"ab\xc0\xaf", 2), ("4110", "1100", b"a\xf4\x90\x80\x80", 1),
                   ("8000", "4110", b"x\xff\xff", 1), ("4103", "1100", b"A\x00\x00\xdc", 2)]
        for frm, to, data, at in invalid:
            with self.subTest(frm=frm, data=data):
                r = zcp(frm, to, data)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"at byte offset %d: invalid input" % at, r.stderr)
                self.assertNotIn(b"target", r.stderr)
        missing = [("4110", "1100", "ab\u20ac".encode(), 2, b"U+20AC"),
                   ("4110", "8000", "a\U0001F600".encode(), 1, b"U+1F600"),
                   ("1100", "1160", b"x\x80", 1, b"U+0080")]
        for frm, to, data, at, cp in missing:
            with self.subTest(frm=frm, to=to, data=data):
                r = zcp(frm, to, data)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"at byte offset %d: character %s has no target in code page %s"
                              % (at, cp, to.encode()), r.stderr)
                self.assertNotIn(b"invalid", r.stderr)

    def test_text_before_the_stop_is_written(self):
        # As iconv: the converted text up to the bad byte, then the message.
        cases = [("8000", "4110", "ab\u4e9c".encode("cp932") + b"\x81\x20", 4, "cp932", "utf-8"),
                 ("4110", "8000", "x\u4e9cy\U0001F600".encode(), 5, "utf-8", "cp932"),
                 ("4110", "4102", "ab\u4e9c".encode() + b"\xc0\xaf", 5, "utf-8", "utf-16-be"),
                 ("4103", "4110", "ab".encode("utf-16-le") + b"\x00\xdc", 4, "utf-16-le", "utf-8"),
                 ("8200", "4110", b"a\x1b$B0!\x22\x2f\x1b(B", 6, "iso2022_jp", "utf-8")]
        for frm, to, data, at, fc, tc in cases:
            with self.subTest(frm=frm, to=to):
                r = zcp(frm, to, data)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"at byte offset %d:" % at, r.stderr)
                self.assertEqual(r.stdout.decode(tc), data[:at].decode(fc, "ignore"))

    def test_code_without_a_character_is_the_inputs_fault(self):
        # A JIS X 0208 cell without a character (glibc and Python refuse it
        # too) is named by its bytes, the pair as Python names it; it is no
        # missing target in 4110.
        for data, named in ((b"\x1b$B\x22\x2f\x1b(B", b"bytes 22 2f"), (b"\x1b$B\x29\x21\x1b(B", b"bytes 29 21")):
            with self.assertRaises(UnicodeDecodeError):
                data.decode("iso2022_jp")
            r = zcp("8200", "4110", data)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"at byte offset 3: invalid input: %s have no character in code page 8200" % named,
                          r.stderr)
            self.assertNotIn(b"target", r.stderr)
        # Both references read 2171 as the cent sign.
        r = zcp("8200", "4110", b"\x1b$B!q\x1b(B")
        self.assertEqual((r.returncode, r.stdout), (0, "\u00a2".encode()))

    def test_large_input_in_bounded_memory(self):
        # 48 MB of text converted under a 40 MB address-space limit (the
        # table image takes 16 MB of it): zcp works in pieces.
        import tempfile
        rng = random.Random(8000)
        line = "".join(rng.choice("ab \u4e9c\u3042\u30a2") for _ in range(3000)) + "\n"
        text = line * 8000
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "in")
            with open(src, "wb") as f:
                f.write(text.encode("utf-8"))
            for to, codec in (("8000", "cp932"), ("4103", "utf-16-le")):
                with self.subTest(to=to):
                    dst = os.path.join(d, "out")
                    r = subprocess.run(["sh", "-c", 'ulimit -v 40000; exec "$0" 4110 "$1" < "$2" > "$3"',
                                        ZCP, to, src, dst], capture_output=True, timeout=300)
                    if b"Sanitizer" in r.stderr:
                        self.skipTest("a sanitizer build cannot run under an address-space limit")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    with open(dst, "rb") as f:
                        self.assertTrue(f.read() == text.encode(codec))

    def test_own_characters_round_trip_through_utf8(self):
        # 1100's escape form ESC "," c1 c2 is UTF-8's lead U+F8FD and the code.
        page = b"a\x1b,Zz b\x1b,-x"
        r = zcp("1100", "4110", page)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode("utf-8"), "a\uf8fdZz b\x1b,-x")
        back = zcp("4110", "1100", r.stdout)
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertEqual(back.stdout, page)
        r = zcp("1100", "4103", page)
        self.assertEqual(r.stdout.decode("utf-16-le"), "a\uf8fdZz b\x1b,-x")

    @unittest.skipUnless(os.environ.get("ZOR_FAIL_ALLOC_LIB"), "no failing allocator")
    def test_out_of_memory_is_one_text(self):
        ldd = subprocess.run(["ldd", ZCP], capture_output=True, text=True, timeout=60).stdout
        if "libasan" in ldd or "libtsan" in ldd:
            self.skipTest("the sanitizer's allocator cannot be replaced by the preload")
        env = {**os.environ, "LD_PRELOAD": os.environ["ZOR_FAIL_ALLOC_LIB"]}
        texts = set()
        for n in range(1, 80):
            r = subprocess.run([ZCP, "1160", "4110"], input=b"abc\xe9", capture_output=True, timeout=60,
                               env={**env, "ZOR_FAIL_ALLOC_AT": str(n)})
            if r.returncode == 0:
                self.assertEqual(r.stdout, b"abc\xc3\xa9")
                continue
            for line in r.stderr.decode("latin-1").splitlines():
                if line.startswith("zcp:"):
                    texts.add(line)
        self.assertIn("zcp: out of memory", texts)
        self.assertEqual({t for t in texts if "memory" in t}, {"zcp: out of memory"})

    def test_usage(self):
        r = zcp("9999", "4110", b"")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"usage", r.stderr)


if __name__ == "__main__":
    unittest.main()
