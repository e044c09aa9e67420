"""The built-in byte maps of the code-page library against glibc iconv and
Python's codecs, the shape of the catalogue and the Unicode map, and the
committed data against a fresh run of its generator."""
import codecs
import os
import shutil
import subprocess
import sys
import unittest

BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
SOURCE = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DUMP = os.path.join(BUILD, "tests", "rscp-lib", "rscpf5dump")

# code page -> (Python codec, glibc iconv name) of every page with a byte map
SB = {"0120": ("cp500", "IBM500"), "1100": ("latin-1", "ISO-8859-1"), "1101": ("ascii", "ANSI_X3.4-1968"),
      "1103": ("cp850", "IBM850"), "1127": ("mac_roman", "MACINTOSH"), "1140": ("latin-1", "ISO-8859-1"),
      "1160": ("cp1252", "CP1252"), "1164": ("iso8859_15", "ISO-8859-15"), "1180": ("latin-1", "ISO-8859-1"),
      "1401": ("iso8859_2", "ISO-8859-2"), "1403": ("cp852", "IBM852"), "1404": ("cp1250", "CP1250"),
      "1500": ("iso8859_5", "ISO-8859-5"), "1503": ("cp866", "IBM866"), "1504": ("cp1251", "CP1251"),
      "1509": ("koi8_u", "KOI8-U"), "1510": ("koi8_r", "KOI8-R"), "1610": ("iso8859_9", "ISO-8859-9"),
      "1614": ("cp1254", "CP1254"), "1700": ("iso8859_7", "ISO-8859-7"), "1704": ("cp1253", "CP1253"),
      "1800": ("iso8859_8", "ISO-8859-8"), "1804": ("cp1255", "CP1255"), "1810": ("iso8859_8", "ISO-8859-8"),
      "1900": ("iso8859_4", "ISO-8859-4"), "1904": ("cp1257", "CP1257"), "8600": ("tis_620", "TIS-620"),
      "8604": ("cp874", "WINDOWS-874"), "8700": ("iso8859_6", "ISO-8859-6"), "8704": ("cp1256", "CP1256"),
      "8805": ("cp1258", "CP1258")}
MB = {"8000": ("cp932", "CP932"), "8004": ("cp932", "CP932"), "8100": ("euc_jp", "EUC-JP"),
      "8300": ("cp950", "BIG5"), "8304": ("cp950", "BIG5"), "8340": ("big5hkscs", "BIG5-HKSCS"),
      "8341": ("big5hkscs", "BIG5-HKSCS"), "8344": ("big5hkscs", "BIG5-HKSCS"),
      "8345": ("big5hkscs", "BIG5-HKSCS"), "8400": ("gbk", "GBK"), "8402": ("gb18030", "GB18030"),
      "8404": ("gbk", "GBK"), "8450": ("gb2312", "EUC-CN"), "8500": ("cp949", "CP949"),
      "8504": ("cp949", "CP949")}
RULES = {"4100": 10, "4101": 14, "4102": 13, "4103": 16, "4104": 11, "4105": 15, "4110": 12}
NO_SEGMENT = {"4000"}

# Every sequence that Python and glibc decode alike is in the maps, also
# where ICU decodes it otherwise (its vendor rows and its exchange of the
# controls 1A/1C/7F on IBM PC pages do not count).


def iconv_decode(name, data):
    r = subprocess.run(["iconv", "-f", name, "-t", "UTF-32LE"], input=data, capture_output=True)
    if r.returncode != 0:
        return None
    return [int.from_bytes(r.stdout[i:i + 4], "little") for i in range(0, len(r.stdout), 4)]


def py_one(codec, b):
    try:
        s = codecs.decode(b, codec)
    except UnicodeDecodeError:
        return None
    return ord(s) if len(s) == 1 else None


def candidates(codec):
    """Every 1- and 2-byte sequence (2 bytes after a byte that is no character
    of its own), EUC-JP's 3-byte rows and GB18030's 4-byte BMP codes."""
    single = [bytes([b]) for b in range(256) if py_one(codec, bytes([b])) is not None]
    leads = [b for b in range(0x80, 0x100) if py_one(codec, bytes([b])) is None]
    out = single + [bytes([a, b]) for a in leads for b in range(256)]
    if codec == "euc_jp":
        out += [bytes([0x8F, a, b]) for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)]
    if codec == "gb18030":
        out += [c for c in (chr(u).encode("gb18030") for u in range(0x80, 0x10000) if not 0xD800 <= u <= 0xDFFF)
                if len(c) == 4]
    return out


class BuiltInData(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = subprocess.run([DUMP], capture_output=True, text=True, check=True).stdout
        with open(os.path.join(SOURCE, "src", "krn", "rscp", "rscpf5data.inc"), encoding="ascii") as f:
            cls.data_text = f.read()
        cls.rows = [line.split() for line in out.splitlines()]
        cls.seg, cls.order = {}, {}
        for r in cls.rows:
            if r[0] == "SEG":
                cls.seg.setdefault(r[1], {})[bytes.fromhex(r[2])] = int(r[3], 16)
                cls.order.setdefault((r[1], len(r[2])), []).append(bytes.fromhex(r[2]))

    def of(self, tag):
        return [r[1:] for r in self.rows if r[0] == tag]

    def page_map(self, cp):
        """The rows a page reads: its main map, then the codes its second
        map adds (a second map fills only what the main one left empty)."""
        m = {}
        for c, sid in self.of("USES"):
            if c == cp:
                for code, u in self.seg[sid].items():
                    m.setdefault(code, u)
        return m

    def second_map(self, cp):
        sids = [sid for c, sid in self.of("USES") if c == cp]
        return self.seg[sids[1]] if len(sids) > 1 else {}

    def check_rows(self, cp, codec, glibc, m):
        codes = sorted(m)
        data = b"".join(codes)
        want = [m[c] for c in codes]
        self.assertEqual([ord(ch) for ch in codecs.decode(data, codec)], want, cp)
        # A digit between the codes: glibc's CP1258 would otherwise compose
        # a letter with the combining mark of the next code; digits compose with none.
        sep, = [c for c in codes if m[c] == 0x30]
        got = iconv_decode(glibc, sep.join(codes))
        self.assertEqual(got[::2] if got else got, want, cp)
        self.assertEqual(set(got[1::2]), {0x30}, cp)

    def test_every_mapped_sequence_agrees_with_python_and_iconv(self):
        uses = {c for c, _ in self.of("USES")}
        self.assertEqual(uses, set(SB) | set(MB))
        for cp, (codec, glibc) in {**SB, **MB}.items():
            with self.subTest(cp=cp):
                m = self.page_map(cp)
                self.assertTrue(m)
                self.check_rows(cp, codec, glibc, m)

    def test_rows_sorted_by_code_and_unique(self):
        for key, codes in self.order.items():
            self.assertEqual(codes, sorted(set(codes)), key)

    def test_nothing_left_out_that_the_references_agree_on(self):
        for cp, (codec, glibc) in {**SB, **MB}.items():
            with self.subTest(cp=cp):
                m = self.page_map(cp)
                missing = [c for c in candidates(codec) if c not in m and py_one(codec, c) is not None]
                agreed = set()
                for c in missing:
                    g = iconv_decode(glibc, c)
                    if g is not None and len(g) == 1 and g[0] == py_one(codec, c):
                        agreed.add(c.hex().upper())
                self.assertEqual(agreed, set())
                # A code both read as several characters has no row of one
                # character: the generated data names it as left out.
                several = []
                for c in candidates(codec):
                    if c in m:
                        continue
                    try:
                        t = codecs.decode(c, codec)
                    except UnicodeDecodeError:
                        continue
                    if len(t) > 1 and iconv_decode(glibc, c) == [ord(x) for x in t]:
                        several.append(c.hex().upper())
                if several:
                    note = (f"/* {cp}: left out {len(several)} sequences glibc and Python both read as "
                            f"several characters ({' '.join(sorted(several))}) */")
                    self.assertTrue(note in self.data_text, note)

    def test_second_maps_hold_what_both_references_read_or_write(self):
        # A second map row is a further code of a character (both references
        # read it as the character and write the character otherwise) or a
        # character both write as a code that reads as another one.
        for cp, (codec, glibc) in MB.items():
            with self.subTest(cp=cp):
                main = {}
                for c, sid in self.of("USES"):
                    if c == cp and sid.endswith("M"):
                        main = self.seg[sid]
                codes_of = {}
                for code, u in sorted(main.items()):
                    codes_of.setdefault(u, code)
                for code, u in self.second_map(cp).items():
                    ch = chr(u)
                    written = ch.encode(codec, errors="replace")
                    glibc_written = subprocess.run(["iconv", "-f", "UTF-8", "-t", glibc], input=ch.encode(),
                                                   capture_output=True).stdout
                    if code in main:
                        self.assertEqual((written, glibc_written), (code, code), (cp, code.hex(), hex(u)))
                    else:
                        self.assertEqual(py_one(codec, code), u, (cp, code.hex()))
                        self.assertEqual(iconv_decode(glibc, code), [u], (cp, code.hex()))
                        # The main map writes the code both references write,
                        # or the lowest code where they write different ones.
                        first = codes_of[u]
                        self.assertTrue(first == written == glibc_written or
                                        (written != glibc_written and first < code), (cp, code.hex(), hex(u)))

    def test_single_byte_pages_of_the_first_set_are_complete(self):
        for cp in ("1100", "1101", "1160"):
            codec, _ = SB[cp]
            m = self.page_map(cp)
            self.assertEqual({c[0]: u for c, u in m.items()},
                             {b: py_one(codec, bytes([b])) for b in range(256) if py_one(codec, bytes([b])) is not None})

    def test_iso2022_segments_in_their_escapes(self):
        rules = {(cp, int(k)): (p1, p2) for cp, k, p1, p2 in self.of("RULE")}
        # Both sets of 8200 go back behind ESC ( J (the reader takes ESC ( B too).
        self.assertEqual(rules[("8200", 2)], ("SJ1,unsj,", "1B2442,1B284A"))
        self.assertEqual(rules[("8200", 73)], ("ASCII", "1B2842,1B284A"))
        self.assertEqual(rules[("8599", 2)], ("KSC1,uneuc,", "0E,0F"))
        for seg, codec, glibc, wrap in (
                ("SJ1", "iso2022_jp", "ISO-2022-JP", lambda c: b"\x1b$B" + sjis_to_jis(c) + b"\x1b(B"),
                ("KSC1", "iso2022_kr", "ISO-2022-KR", lambda c: b"\x1b$)C\x0e" + bytes(x & 0x7F for x in c) + b"\x0f")):
            rows = self.seg[seg]
            self.assertGreater(len(rows), 6000, seg)
            data = [wrap(c) for c in sorted(rows)]
            want = [rows[c] for c in sorted(rows)]
            self.assertEqual([ord(codecs.decode(d, codec)) for d in data], want, seg)
            # glibc keeps the shift state over the whole text: one run per segment.
            if seg == "SJ1":
                text = b"\x1b$B" + b"".join(sjis_to_jis(c) for c in sorted(rows)) + b"\x1b(B"
            else:
                text = b"\x1b$)C\x0e" + b"".join(bytes(x & 0x7F for x in c) for c in sorted(rows)) + b"\x0f"
            self.assertEqual(iconv_decode(glibc, text), want, seg)
        self.assertEqual(self.seg["ASCII"], {bytes([b]): b for b in range(128)})

    def test_gb18030_supplementary_range_rule(self):
        rules = [(a, b) for cp, k, a, b in self.of("RULE") if cp == "8402" and k == "68"]
        covered = []
        for p1, p2 in rules:
            if "," in p1:
                first, last, start = p1.split(",")
            else:  # compact form: two 6-digit values, then the start bytes
                first, last, start = p1[:6], p1[6:12], p1[12:]
            lo, hi = (bytes.fromhex(x) for x in p2.split(","))
            self.assertEqual(chr(int(first, 16)).encode("gb18030"), bytes.fromhex(start))
            # The range arithmetic: last byte fastest, each byte between lo and hi.
            seq = list(bytes.fromhex(start))
            for _ in range(int(last, 16) - int(first, 16)):
                i = 3
                while seq[i] == hi[i]:
                    seq[i] = lo[i]
                    i -= 1
                seq[i] += 1
            self.assertEqual(chr(int(last, 16)).encode("gb18030"), bytes(seq))
            self.assertEqual(iconv_decode("GB18030", bytes(seq)), [int(last, 16)])
            covered.append((int(first, 16), int(last, 16)))
        # Together the rules cover the supplementary planes 1 to 16.
        covered.sort()
        self.assertEqual(covered[0][0], 0x10000)
        self.assertEqual(covered[-1][1], 0x10FFFF)
        for (_, a), (b, _) in zip(covered, covered[1:]):
            self.assertEqual(b, a + 1)

    def test_unicode_pages_are_rules_and_nothing_is_missing(self):
        got = {cp: int(k) for cp, k, *_ in self.of("RULE") if cp.startswith("41")}
        self.assertEqual(got, RULES)
        self.assertEqual(self.of("MISSING"), [])
        self.assertEqual(self.of("LONGROWS"), [])
        cps = [r[0] for r in self.of("CP")]
        self.assertEqual(cps, sorted(cps))
        self.assertEqual(set(cps), set(SB) | set(MB) | set(RULES) | NO_SEGMENT | {"8200", "8599"})
        for cp, kind, nls, *seg in self.of("CP"):
            self.assertEqual(seg, [] if cp in NO_SEGMENT else [cp + "T"], cp)

    def test_internal_numbers(self):
        nums = [(int(n), int(u, 16)) for n, u in self.of("NUM")]
        low = [p for p in nums if p[0] < 256]
        self.assertEqual(low, [(n, n) for n in range(1, 256)])
        high = [u for n, u in nums if n >= 256]
        self.assertEqual(high, sorted(high))
        self.assertEqual([n for n, _ in nums], list(range(1, len(nums) + 1)))
        mapped = {u for m in self.seg.values() for u in m.values()}
        self.assertTrue(mapped - {0} <= {u for _, u in nums})
        self.assertLessEqual(len(nums), 65278)

    @unittest.skipUnless(shutil.which("uconv") and shutil.which("iconv"), "references not installed")
    def test_generator_reproduces_the_committed_data(self):
        gen = os.path.join(SOURCE, "tools", "gen", "gen_rscp_f5.py")
        out = subprocess.run([sys.executable, gen], capture_output=True, check=True).stdout
        with open(os.path.join(SOURCE, "src", "krn", "rscp", "rscpf5data.inc"), "rb") as f:
            self.assertEqual(out, f.read())


def sjis_to_jis(c):
    s1, s2 = c
    j1 = (s1 - (0x70 if s1 < 0xA0 else 0xB0)) * 2
    if s2 < 0x9F:
        j1 -= 1
        j2 = s2 - (0x20 if s2 >= 0x80 else 0x1F)
    else:
        j2 = s2 - 0x7E
    return bytes([j1, j2])


if __name__ == "__main__":
    unittest.main()
