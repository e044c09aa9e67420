"""One double-byte page into another (Shift-JIS 8000, EUC-JP 8100, Big5 8300,
Big5-HKSCS 8340, GBK 8400, into ISO-2022-JP 8200 and into each other) under
every miss policy (stop, substitute, try, copy) and every broken-input
policy, with every output room from 1 to 16 bytes and an ample one, read
back with Python's codecs. A character with a target is converted whatever
the miss policy; one without a target stops the call, becomes one '#' per
byte, or is copied whole, its bytes as they stand in the source (copy, and
try into the pages of the family rules);
in ISO-2022-JP a copied character and ASCII after a Japanese run stand behind
ESC ( B, never in the JIS-Roman of the run's ESC ( J. A text cut inside its
last character is broken input: '#' under like_miss, else 512 at the cut."""
import codecs
import os
import random
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_iso2022_rooms import BUILD, copied, parse, run_driver  # noqa: E402

TOOL = os.path.join(BUILD, "tests", "rscp-mb", "rscp2022rooms")

STOP, SUBST, TRY, COPY = 0, 1, 2, 3
FINALLY, LIKE_MISS, RESTARTABLE = 0, 1, 2

FAMILIES = {"8000": "cp932", "8100": "euc_jp", "8300": "cp950", "8340": "big5hkscs", "8400": "gbk"}
TARGETS = dict(FAMILIES, **{"8200": "iso2022_jp"})
# Characters of the pages; some have no target in some of them (half-width
# katakana outside the Japanese pages, simplified hanzi outside GBK,
# traditional ones outside the Chinese pages, JIS X 0212 letters of EUC-JP).
# Left out: the NEC and IBM rows of Shift-JIS and the Big5 circled numbers,
# which the pages map where Python's codecs do not.
CHARS = "亜字漢語日本中文あいうアイウ十" + "ｱｲﾝ" + "们说" + "體說們" + "éü" + "abcXYZ019 ~\\{}@"
# Into EUC-JP and ISO-2022-JP the family rules convert; there miss try
# copies a character without a target as miss copy does. Into the other
# pages the tables alone convert, and try substitutes.
FAMILY_TARGETS = ("8100", "8200")
ASCII = "abc~\\{}@ 9"
CASES = ["Aｱ本語日", "日", "日本", "ｱウ", "ｱZｲYう", "\\亜\\~", "亜\\~", "亜字~ｱ\\", "中们中\\", "體~說\\ü"]


# Python's cp950 has the kana of the ETEN rows (0xC6A1-0xC7FC); the page
# 8300 is Big5 without them.
NOT_IN = {"8300": "あいうアイウ"}


def has(c, page):
    try:
        TARGETS[page] and c.encode(TARGETS[page])
    except UnicodeEncodeError:
        return False
    return c not in NOT_IN.get(page, "")


class FamilyMissPolicies(unittest.TestCase):
    def texts(self, src, dst, rng):
        pool = [c for c in CHARS if has(c, src)]
        out = [t for t in CASES if all(has(c, src) for c in t)]
        for n in (2, 3, 5, 8, 12):
            out.append("".join(rng.choice(pool) for _ in range(n)))
        # a text with a target throughout, and ASCII right after its runs
        full = [c for c in pool if has(c, dst) and c not in ASCII]
        out.append("".join(rng.choice(full) + rng.choice(ASCII) for _ in range(4)))
        return out

    def expected(self, text, src, dst, miss):
        """(rc, bytes used, what the output reads back as) at ample room:
        the text read back (for ISO-2022-JP with each copied byte as itself)."""
        sc, dc = FAMILIES[src], TARGETS[dst]
        done, back = b"", b""
        for c in text:
            if has(c, dst):
                back += c.encode(dc) if dst != "8200" else c.encode()
            elif miss == STOP:
                return 2048, len(done), back
            elif miss == SUBST or (miss == TRY and dst not in FAMILY_TARGETS):
                back += b"#" * len(c.encode(sc))
            else:
                back += c.encode(sc)
            done += c.encode(sc)
        return 0, len(done), back

    def read_back(self, dst, out):
        if dst != "8200":
            return out
        return copied(out.decode("iso2022_jp", "zor-copy"))

    def test_reported_cases(self):
        """Texts whose characters were split or shifted: the bytes after a
        copied byte read as other characters, a character with a target copied
        byte by byte under try, a byte copied into the JIS-Roman of a run."""
        u = lambda s: s.encode()
        cases = [  # src, dst, miss, broken, source bytes, what the output reads back as
            ("8100", "8200", COPY, LIKE_MISS, "418eb1cbdcb8ecc6fc", b"A\x8e\xb1" + u("本語日")),
            ("8400", "8200", TRY, LIKE_MISS, "c8d5", u("日")),
            ("8400", "8200", TRY, RESTARTABLE, "c8d5c8d5", u("日日")),
            ("8300", "8200", TRY, LIKE_MISS, "a4e9", u("日")),
            ("8400", "8100", TRY, LIKE_MISS, "c8d5b1be", "日本".encode("euc_jp")),
            ("8000", "8100", TRY, LIKE_MISS, "b18345", "ｱウ".encode("euc_jp")),
            ("8000", "8100", COPY, LIKE_MISS, "b15ab25982a4", "ｱZｲYう".encode("euc_jp")),
            ("8000", "8200", COPY, LIKE_MISS, "5c889f5c7e", u("\\亜\\~")),
            ("8100", "8200", COPY, LIKE_MISS, "5cb0a15c", u("\\亜\\")),
            ("8000", "8200", COPY, LIKE_MISS, "889f0a5c7e", u("亜\n\\~")),
            ("8000", "8200", COPY, LIKE_MISS, "889f8e9a5c7e", u(bytes.fromhex("889f8e9a5c7e").decode("cp932"))),
            ("8000", "8200", TRY, FINALLY, "889fb15c7e", b"\x1b$B0!\x1b(B\xb1\\~"),
        ]
        lines, want = [], []
        for src, dst, miss, broken, h, back in cases:
            for room in list(range(5, 17)) + [4096]:
                lines.append("conv %s %s %d %d %d 0 %s" % (src, dst, miss, broken, room, h))
                want.append((dst, len(h) // 2, back))
        for line, answer, (dst, n, back) in zip(lines, run_driver(TOOL, lines), want):
            with self.subTest(case=line.split()[1:5] + line.split()[7:]):
                self.check_reported(line, answer, dst, n, back)

    def check_reported(self, line, answer, dst, n, back):
        stall, rc, used, out = parse(answer)
        if stall:
            self.assertLess(int(line.split()[5]), 6, line)
            return
        self.assertEqual((rc, used), (0, n), line)
        if dst == "8200" and back.startswith(b"\x1b"):
            # the copied byte in ASCII behind ESC ( B, as written
            self.assertEqual(re.sub(rb"\x1b\(J", b"", out), back, line)
            return
        self.assertEqual(self.read_back(dst, out), back, line)
        self.assertIsNone(re.search(rb"\x1b\(J[^\x1b]", out), line)

    def test_every_policy_and_room(self):
        rng = random.Random(66)
        lines, meta = [], []
        for src in FAMILIES:
            for dst in TARGETS:
                if dst == src:
                    continue
                for text in self.texts(src, dst, rng):
                    t = text.encode(FAMILIES[src])
                    lead = [c for c in text if len(c.encode(FAMILIES[src])) >= 2]
                    variants = [(t, text, None)]
                    if lead and all(has(c, dst) for c in text):
                        # the first byte of a double-byte character at the end
                        variants.append((t + lead[0].encode(FAMILIES[src])[:1], text, len(t)))
                    for data, txt, cut in variants:
                        for miss in (STOP, SUBST, TRY, COPY):
                            for broken in (FINALLY, LIKE_MISS, RESTARTABLE):
                                for room in list(range(1, 17)) + [4096]:
                                    lines.append("conv %s %s %d %d %d 0 %s" % (src, dst, miss, broken, room, data.hex()))
                                    meta.append((src, dst, txt, cut, miss, broken, room))
        answers = run_driver(TOOL, lines)
        key = lambda line: line.split()[1:5] + line.split()[7:]
        whole = {tuple(key(line)): parse(a) for line, a in zip(lines, answers) if line.split()[5] == "4096"}
        for line, answer, (src, dst, text, cut, miss, broken, room) in zip(lines, answers, meta):
            stall, rc, used, out = parse(answer)
            if stall:
                # Only a room smaller than one character's output may stall:
                # up to three bytes (a copied or substituted JIS X 0212
                # letter), behind ESC ( B in ISO-2022-JP.
                self.assertLess(room, 6 if dst == "8200" else 3, line)
                continue
            # The same bytes with every room that makes progress.
            self.assertEqual((rc, used, out), whole[tuple(key(line))][1:], line)
            if room != 4096:
                continue
            want_rc, want_used, want_back = self.expected(text, src, dst, miss)
            if cut is not None:
                if broken == LIKE_MISS:
                    want_used, want_back = cut + 1, want_back + b"#"
                else:
                    want_rc = 512
            self.assertEqual((rc, used), (want_rc, want_used), line)
            self.assertEqual(self.read_back(dst, out), want_back, line)
            if dst == "8200":
                # Closed, and nothing stands in the JIS-Roman of a run's ESC ( J.
                sets = re.findall(rb"\x1b(\$B|\(B|\(J)", out)
                self.assertTrue(not sets or sets[-1] != b"$B", line)
                self.assertIsNone(re.search(rb"\x1b\(J[^\x1b]", out), line)


if __name__ == "__main__":
    unittest.main()
