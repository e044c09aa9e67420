"""A caller that goes on with more input gets the bytes of the whole text in
ISO-2022-JP (8200) and ISO-2022-KR (8599) however the input arrives: zcp
reading a real pipe written one byte at a time or in random pieces of 1 to 7
bytes, and converter objects (rscpCConvert, then rscpCKeepOutputOpen while
more input follows) fed one byte at a time, in random pieces, and in pieces
that end right after a character, under every miss and broken-input policy.
A call that converts nothing (a piece shorter than a character) leaves the
set in force open as one that converts something does. Every source page:
UTF-8, Shift-JIS, EUC-JP, Big5, Big5-HKSCS, GBK, Korean and UTF-16 in both
orders; the whole text's bytes read back with Python's codecs."""
import os
import random
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_iso2022_rooms import BUILD, parse, run_driver  # noqa: E402

TOOL = os.path.join(BUILD, "tests", "rscp-mb", "rscp2022rooms")
ZCP = os.path.join(os.environ.get("ZOR_TOOLS_DIR", os.path.join(BUILD, "tools")), "zcp")

SOURCES = [("4110", "utf-8"), ("8000", "cp932"), ("8100", "euc_jp"), ("8300", "cp950"), ("8340", "big5hkscs"),
           ("8400", "gbk"), ("8500", "cp949"), ("4102", "utf-16-be"), ("4103", "utf-16-le")]
TARGETS = {"8200": "iso2022_jp", "8599": "iso2022_kr"}
# Han characters, kana, Hangul, half-width katakana, simplified and
# traditional forms: each page holds some, each target some.
POOL = "中文字亜漢語日本十山川あいうアイウ가나한글ｱｲ们说體說"
# No backslash or tilde: after the ESC ( J of a Japanese run they read as
# other characters in Python's iso2022_jp.
ASCII = "ab9 \n"
STOP, SUBST, TRY, COPY = 0, 1, 2, 3
FINALLY, LIKE_MISS, RESTARTABLE = 0, 1, 2
ROOM = 4096
# EUC-JP into ISO-2022-KR tunnels a double-byte character without a target
# under substitute: its bytes go out unchanged.
TUNNEL = {("8100", "8599")}


def line(src, dst, miss, broken, cuts, data):
    return "feed %s %s %d %d %d %s %s" % (src, dst, miss, broken, ROOM, ",".join(map(str, cuts)) or "0", data.hex())


class PiecesInto2022(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Per source page: the characters the library reads as Python does;
        # per target: those of them it writes (alone, miss stop).
        cls.held, cls.target = {}, {}
        probe = []
        for src, codec in SOURCES:
            chars = []
            for c in POOL:
                try:
                    chars.append((c, c.encode(codec)))
                except UnicodeEncodeError:
                    pass
            for c, b in chars:
                probe.append((src, "4110", c, b))
                for dst in TARGETS:
                    probe.append((src, dst, c, b))
        answers = run_driver(TOOL, ["conv %s %s 0 0 64 0 %s" % (s, d, b.hex()) for s, d, c, b in probe])
        reads = {}
        for (src, dst, c, b), answer in zip(probe, answers):
            _, rc, used, out = parse(answer)
            if dst == "4110":
                if rc == 0 and used == len(b) and out == c.encode():
                    cls.held.setdefault(src, []).append(c)
                continue
            reads[(src, dst, c)] = rc == 0 and used == len(b) and out.decode(TARGETS[dst], "replace") == c
        for src, _ in SOURCES:
            for dst in TARGETS:
                cls.target[(src, dst)] = [c for c in cls.held[src] if reads[(src, dst, c)]]

    def texts(self, src, dst, rng):
        """A text of characters with a target (runs of one set, switches,
        ASCII between) and one with characters without a target among
        them."""
        ok = self.target[(src, dst)]
        lack = [c for c in self.held[src] if c not in ok]
        self.assertGreater(len(ok), 6, (src, dst))
        full = "".join(rng.choice(ok) * rng.choice([1, 1, 2, 3]) + rng.choice(["", "", rng.choice(ASCII)])
                       for _ in range(14))
        out = {"full": full, "starts with ASCII": "a" + full[:10] + "9"}
        if lack:
            with_miss = list(full[:16])
            for k in (3, 8, 13):
                with_miss.insert(k, rng.choice(lack))
            out["misses"] = "".join(with_miss)
        return out

    def cut_lists(self, text, codec, broken, rng):
        """Piece lengths: single bytes and random pieces of 1-7 bytes (inside
        characters), and pieces that end right after a character; under
        like_miss a cut character is substituted, so only the latter."""
        after_chars = [len(c.encode(codec)) for c in text]
        groups, k = [], 0
        while k < len(text):
            n = rng.randint(1, 3)
            groups.append(sum(after_chars[k:k + n]))
            k += n
        lists = [after_chars, groups]
        if broken != LIKE_MISS:
            lists += [[1], [rng.randint(1, 7) for _ in range(60)], [rng.randint(1, 7) for _ in range(60)]]
        return lists

    def check_whole(self, src, dst, miss, text, answer):
        """The whole text's bytes read back with Python's codec."""
        _, rc, used, out = parse(answer)
        codec = TARGETS[dst]
        lack = [c for c in text if c not in self.target[(src, dst)] and c not in ASCII]
        if not lack:
            self.assertEqual(rc, 0, answer)
            self.assertEqual(out.decode(codec), text)
        elif miss == STOP:
            self.assertEqual(rc, 2048, answer)
            self.assertEqual(out.decode(codec), text[:text.index(lack[0])])
        elif miss == SUBST and (src, dst) not in TUNNEL:
            self.assertEqual(rc, 0, answer)
            want = "".join("#+" if c in lack else re.escape(c) for c in text)
            self.assertRegex(out.decode(codec), "^" + want + "$")

    def test_converter_objects_in_pieces(self):
        rng = random.Random(71)
        cases, lines = [], []
        for src, codec in SOURCES:
            for dst in TARGETS:
                for name, text in self.texts(src, dst, rng).items():
                    data = text.encode(codec)
                    for miss in (STOP, SUBST, TRY, COPY):
                        for broken in (FINALLY, LIKE_MISS, RESTARTABLE):
                            lines.append(line(src, dst, miss, broken, [], data))
                            cases.append((src, dst, name, miss, broken, None, text))
                            for cuts in self.cut_lists(text, codec, broken, rng):
                                lines.append(line(src, dst, miss, broken, cuts, data))
                                cases.append((src, dst, name, miss, broken, cuts, text))
        answers = run_driver(TOOL, lines)
        whole = None
        for (src, dst, name, miss, broken, cuts, text), answer in zip(cases, answers):
            if cuts is None:
                whole = answer
                with self.subTest(src=src, dst=dst, text=name, miss=miss, broken=broken, cuts="whole"):
                    self.check_whole(src, dst, miss, text, answer)
                continue
            with self.subTest(src=src, dst=dst, text=name, miss=miss, broken=broken, cuts=cuts[:8]):
                self.assertEqual(answer, whole)

    def test_reported_cases(self):
        """One byte per call: the set goes on over the calls that convert
        nothing."""
        a = "e4ba9c"  # U+4E9C in UTF-8
        cases = [
            ("4110", "8200", a * 3, "1b2442302130213021" "1b2842"),
            ("8300", "8200", "a4a4a4e5a672", "1b24424366" "4a383b7a" "1b2842"),
            ("8400", "8200", "d6d0cec4d7d6", "1b24424366" "4a383b7a" "1b2842"),
            ("4110", "8599", "eab080eb8298", "1b2429430e" "3021332a" "0f"),
            ("8500", "8599", "b0a1b3aa", "1b2429430e" "3021332a" "0f"),
        ]
        lines, want = [], []
        for src, dst, h, out in cases:
            for miss in (STOP, SUBST, TRY, COPY):
                for broken in (FINALLY, RESTARTABLE):
                    lines.append("feed %s %s %d %d %d 1 %s" % (src, dst, miss, broken, ROOM, h))
                    want.append("rc=0 in=%d out=%s" % (len(h) // 2, out))
        for l, answer, w in zip(lines, run_driver(TOOL, lines), want):
            with self.subTest(case=l):
                self.assertEqual(answer, w)

    def test_tunnel_goes_on_in_the_set(self):
        """EUC-JP into ISO-2022-KR tunnels what has no target, and a full
        output leaves the set open for the next call as every other pair
        does: every room gives the bytes of an ample one."""
        kana = "あいう"
        texts = [kana.encode("euc_jp"), ("あ" * 9 + "a" + "いう" * 5).encode("euc_jp"),
                 "あｱい".encode("euc_jp"), "あ亜い".encode("euc_jp")]
        lines, keys = [], []
        for data in texts:
            for miss in (STOP, SUBST, TRY, COPY):
                for broken in (FINALLY, LIKE_MISS, RESTARTABLE):
                    for room in list(range(1, 33)) + [ROOM]:
                        lines.append("conv 8100 8599 %d %d %d 0 %s" % (miss, broken, room, data.hex()))
                        keys.append((data, miss, broken, room))
        answers = dict(zip(keys, run_driver(TOOL, lines)))
        for (data, miss, broken, room), answer in answers.items():
            ample = answers[(data, miss, broken, ROOM)]
            if answer.startswith("stall"):
                self.assertLess(room, 9, answer)
                continue
            with self.subTest(text=data.hex(), miss=miss, broken=broken, room=room):
                self.assertEqual(answer, ample)
        self.assertEqual(answers[(texts[0], SUBST, LIKE_MISS, 9)], "rc=0 in=6 out=1b2429430e2a222a242a260f")
        # zcp over many pieces: the bytes of the same text through UTF-8
        text = "".join(random.Random(10).choice("あいうえおかきくけこ") for _ in range(200000))
        a = subprocess.run([ZCP, "8100", "8599"], input=text.encode("euc_jp"), capture_output=True, timeout=300)
        b = subprocess.run([ZCP, "4110", "8599"], input=text.encode(), capture_output=True, timeout=300)
        self.assertEqual((a.returncode, b.returncode), (0, 0), (a.stderr, b.stderr))
        self.assertEqual(len(a.stdout), 400006)
        self.assertTrue(a.stdout == b.stdout)
        self.assertEqual(a.stdout.decode("iso2022_kr"), text)

    def zcp_through_pipe(self, src, dst, pieces):
        """zcp reading a pipe that is written piece by piece with a pause, so
        that each read takes one piece."""
        with subprocess.Popen([ZCP, src, dst], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as p:
            try:
                for piece in pieces:
                    os.write(p.stdin.fileno(), piece)
                    time.sleep(0.002)
                p.stdin.close()
                out = p.stdout.read()
                err = p.stderr.read()
                p.wait(timeout=120)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        return p.returncode, out, err

    def test_zcp_through_a_pipe(self):
        rng = random.Random(8599)
        with tempfile.TemporaryDirectory() as tmp:
            for src, codec in SOURCES:
                for dst in TARGETS:
                    text = self.texts(src, dst, rng)["full"]
                    data = text.encode(codec)
                    path = os.path.join(tmp, "in")
                    with open(path, "wb") as f:
                        f.write(data)
                    with open(path, "rb") as f:
                        whole = subprocess.run([ZCP, src, dst], stdin=f, capture_output=True, timeout=120)
                    self.assertEqual(whole.returncode, 0, (src, dst, whole.stderr))
                    self.assertEqual(whole.stdout.decode(TARGETS[dst]), text, (src, dst))
                    ones = [data[k:k + 1] for k in range(len(data))]
                    rand, k = [], 0
                    while k < len(data):
                        n = rng.randint(1, 7)
                        rand.append(data[k:k + n])
                        k += n
                    for how, pieces in (("one byte", ones), ("1-7 bytes", rand)):
                        with self.subTest(src=src, dst=dst, pieces=how):
                            rc, out, err = self.zcp_through_pipe(src, dst, pieces)
                            self.assertEqual(rc, 0, err)
                            self.assertEqual(out.hex(), whole.stdout.hex())


if __name__ == "__main__":
    unittest.main()
