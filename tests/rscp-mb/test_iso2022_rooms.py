"""ISO-2022-JP (8200) and ISO-2022-KR (8599) through converter objects against
Python's iso2022_jp and iso2022_kr codecs, with every output room from 1 to 16
bytes and the input handed over in pieces from 1 byte: valid text, text with
bytes 0x80-0xFF and control codes inside double-byte runs, and stops under
every miss and broken-input policy. The output of every stop reads back whole
(the double-byte set closed), a text gives the same bytes with every room that
makes progress, and rscpCConvertOneChar writes one closed character or
nothing. Shift-JIS (8000), EUC-JP (8100) and GBK (8400) into ISO-2022-JP
give the bytes of ample room with every room that makes progress."""
import os
import codecs
import random
import re
import subprocess
import unittest

BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
TOOL = os.path.join(BUILD, "tests", "rscp-mb", "rscp2022rooms")

STOP, SUBST, COPY = 0, 1, 3
FINALLY, LIKE_MISS, RESTARTABLE = 0, 1, 2

PAGES = {
    "8200": ("iso2022_jp", "あいうアイウ亜字漢語―", "é€가"),
    "8599": ("iso2022_kr", "가나다한글漢―€", "éｱ"),
}
ASCII = "abcXYZ019 .,~"


def _copy_error(e):
    """The bytes of each bad unit kept as they are: read as U+DCxx, written
    back as the bytes."""
    if isinstance(e, UnicodeEncodeError):
        return bytes(ord(c) - 0xDC00 for c in e.object[e.start : e.end]), e.end
    return "".join(chr(0xDC00 + b) for b in e.object[e.start : e.end]), e.end


codecs.register_error("zor-copy", _copy_error)


def copied(text):
    return b"".join(bytes([ord(c) - 0xDC00]) if 0xDC00 <= ord(c) < 0xDD00 else c.encode() for c in text)


def run_driver(tool, lines):
    """Feeds a line-per-case driver and returns its answer to each line."""
    p = subprocess.run([tool], input="\n".join(lines).encode() + b"\n", capture_output=True, timeout=600)
    got = p.stdout.decode().split("\n")
    assert p.returncode == 0 and len(got) > len(lines), (p.returncode, p.stderr[-500:])
    return got[: len(lines)]


def run(lines):
    return run_driver(TOOL, lines)


def parse(answer):
    m = re.match(r"(stall )?rc=(\d+) in=(\d+) out=(\w*)$", answer)
    assert m, answer
    return bool(m.group(1)), int(m.group(2)), int(m.group(3)), bytes.fromhex(m.group(4))


def closed(page, data):
    """The output ends in the initial single-byte set."""
    if page == "8200":
        sets = re.findall(rb"\x1b(\$B|\(B|\(J)", data)
        return not sets or sets[-1] != b"$B"
    return data.rfind(b"\x0e") <= data.rfind(b"\x0f")


def db_positions(page, data):
    """Offsets inside double-byte runs: between pairs and inside a pair."""
    out, i, db = [], 0, False
    while i < len(data):
        if page == "8200" and data[i] == 0x1B:
            db = data[i + 1 : i + 3] == b"$B"
            i += 3
            continue
        if page == "8599" and data[i] == 0x1B:
            i += 4
            continue
        if page == "8599" and data[i] in (0x0E, 0x0F):
            db = data[i] == 0x0E
            i += 1
            continue
        if db:
            out += [i, i + 1]
            i += 2
        else:
            i += 1
    return out


class Iso2022Rooms(unittest.TestCase):
    def texts(self, page, rng, count):
        codec, chars, _ = PAGES[page]
        for _ in range(count):
            s = "".join(rng.choice(chars if rng.random() < 0.7 else ASCII) for _ in range(rng.randint(1, 8)))
            yield s.encode(codec)

    def damaged(self, page, rng):
        """Valid text with one byte put inside a double-byte run."""
        # LF ends a run of ISO-2022-KR in Python's reader: not a case here.
        ctrls = [0x00, 0x01, 0x09, 0x0D, 0x7F] + ([0x0A, 0x0E, 0x0F] if page == "8200" else [])
        out = []
        for t in self.texts(page, rng, 60):
            pos = db_positions(page, t)
            if not pos:
                continue
            at = rng.choice(pos)
            b = rng.choice([0x80, 0x8E, 0xA1, 0xC1, 0xFE, 0xFF] if rng.random() < 0.6 else ctrls)
            out.append(t[:at] + bytes([b]) + t[at:])
        return out

    def test_reader_every_room_and_piece(self):
        rng = random.Random(7)
        lines, want = [], []
        for page, (codec, _, _) in PAGES.items():
            cases = list(self.texts(page, rng, 12)) + self.damaged(page, rng)
            # 0x80-0xFF right after a double-byte escape, and the cases of the report
            if page == "8200":
                cases += [bytes.fromhex(h) for h in ("1b24423b7a803b7a1b28425a41", "1b24423021ff1b28425a41",
                                                     "1b2442201b2842", "1b24423b803b7a1b284241")]
            else:
                cases += [bytes.fromhex(h) for h in ("1b2429430e7f7f0f", "1b2429430e3021803021 0f41".replace(" ", ""))]
            for t in cases:
                sub = t.decode(codec, "replace").replace("\ufffd", "#").encode()
                cpy = copied(t.decode(codec, "zor-copy"))
                # Restartable: a unit cut by the end waits for more input (512).
                waits = []
                for errors, form in (("replace", lambda x: x.replace("\ufffd", "#").encode()), ("zor-copy", copied)):
                    dec = codecs.getincrementaldecoder(codec)(errors)
                    head = form(dec.decode(t, final=False))
                    left = len(dec.getstate()[0])
                    waits.append((512, len(t) - left, head) if left else (0, len(t), head))
                try:
                    t.decode(codec)
                    stop = (0, len(t), t.decode(codec).encode())
                except UnicodeDecodeError as e:
                    stop = (512 if "incomplete" in e.reason else 2048, e.start, t[: e.start].decode(codec).encode())
                for room in range(1, 17):
                    for miss, broken, pieces, expect in (
                        (SUBST, LIKE_MISS, (0,), (0, len(t), sub)),
                        (SUBST, RESTARTABLE, (0, 1, 2, 3, 5), waits[0]),
                        # a unit cut by the end is broken input: substituted under like_miss
                        (COPY, LIKE_MISS, (0,), (0, len(t), waits[1][2] + b"#" if waits[1][0] else cpy)),
                        (COPY, RESTARTABLE, (0, 1, 3), waits[1]),
                        (STOP, FINALLY, (0,), stop),
                        (STOP, RESTARTABLE, (0, 1, 2), stop),
                    ):
                        for piece in pieces:
                            lines.append("conv %s 4110 %d %d %d %d %s" % (page, miss, broken, room, piece, t.hex()))
                            want.append(expect)
        for line, answer, expect in zip(lines, run(lines), want):
            stall, rc, used, out = parse(answer)
            room = int(line.split()[5])
            if stall:
                # Only a room smaller than one character's output may stall.
                self.assertLess(room, 3, line)
                continue
            self.assertEqual((rc, used, out), expect, line)

    def test_jis_to_shift_jis_every_room(self):
        """8200 -> 8000 by the Japanese arithmetic: the same units as Python."""
        rng = random.Random(5)
        cases = list(self.texts("8200", rng, 8))
        # an 8-bit byte or a control between two pairs (inside a pair it
        # would pair the rest anew, into codes the arithmetic takes as they are)
        for t in list(cases):
            pos = db_positions("8200", t)[::2]
            if pos:
                at = rng.choice(pos)
                cases.append(t[:at] + bytes([rng.choice([0x80, 0xA1, 0xFF, 0x09, 0x0A])]) + t[at:])
        cases += [bytes.fromhex(h) for h in ("1b24423b7a803b7a1b28425a41", "1b24423021ff1b28425a41",
                                             "1b24423b7a3b7a1b284a5a41", "1b24423b7a0a3b7a1b28425a41")]
        lines, want = [], []
        for t in cases:
            if t[-1:] != b"A":
                t += b"A"  # no unit cut by the end
            sub = t.decode("iso2022_jp", "replace").replace("\ufffd", "#").encode("cp932")
            cpy = t.decode("iso2022_jp", "zor-copy").encode("cp932", "zor-copy")
            for room in range(2, 17):
                for miss, expect in ((SUBST, sub), (COPY, cpy)):
                    lines.append("conv 8200 8000 %d %d %d 0 %s" % (miss, LIKE_MISS, room, t.hex()))
                    want.append((0, len(t), expect))
        for line, answer, expect in zip(lines, run(lines), want):
            self.assertEqual(parse(answer)[1:], expect, line)

    def test_writer_every_room(self):
        rng = random.Random(11)
        lines, meta = [], []
        for page, (codec, chars, missing) in PAGES.items():
            for n in range(40):
                pool = chars + ASCII + (missing if n % 2 else "")
                s = "".join(rng.choice(pool) for _ in range(rng.randint(1, 9)))
                for miss, broken in ((SUBST, LIKE_MISS), (STOP, FINALLY), (STOP, RESTARTABLE), (COPY, LIKE_MISS)):
                    for room in list(range(1, 17)) + [4096]:
                        lines.append("conv 4110 %s %d %d %d 0 %s" % (page, miss, broken, room, s.encode().hex()))
                        meta.append((page, codec, missing, s, miss, room))
        answers = run(lines)
        whole = {}
        for line, answer, (page, codec, missing, s, miss, room) in zip(lines, answers, meta):
            if room == 4096:
                whole[line.rsplit(" ", 3)[0] + s] = parse(answer)
        # escape and one pair; a copy: the closing and the bytes of a character
        shortest = {"8200": 5, "8599": 7}
        for line, answer, (page, codec, missing, s, miss, room) in zip(lines, answers, meta):
            stall, rc, used, out = parse(answer)
            if stall:
                self.assertLess(room, 3 + 4 if miss == COPY else shortest[page], line)
                continue
            # The same bytes and result with every room that makes progress.
            self.assertEqual((rc, used, out), whole[line.rsplit(" ", 3)[0] + s][1:], line)
            if miss == COPY:
                continue
            first = min([s.index(c) for c in missing if c in s], default=len(s))
            if miss == SUBST:
                text = "".join("#" if c in missing else c for c in s)
                self.assertEqual((rc, used), (0, len(s.encode())), line)
            else:
                text = s[:first]
                self.assertEqual((rc, used), (2048 if first < len(s) else 0, len(s[:first].encode())), line)
            # Read back whole: Python reads the text and the set is closed.
            self.assertEqual(out.decode(codec), text, line)
            self.assertTrue(closed(page, out), line)
            if page == "8200":
                # ISO-2022-JP: byte for byte as Python writes it.
                self.assertEqual(out, text.encode(codec), line)

    def test_pages_into_jis_every_room(self):
        """Double-byte runs of the arithmetic rules (Shift-JIS, EUC-JP) and of
        the tables (GBK) cut by a full output go on in the next call: the
        bytes do not depend on the room, and they read back whole."""
        rng = random.Random(13)
        chars = "亜字漢語あいうアイウ" + "abc~\\ 019"
        lines, meta = [], []
        for page, codec in (("8000", "cp932"), ("8100", "euc_jp"), ("8400", "gbk")):
            texts = ["\\亜\\", "亜亜", "亜~字A", "漢語漢語漢語漢語漢語"]
            texts += ["".join(rng.choice(chars) for _ in range(rng.randint(1, 12))) for _ in range(10)]
            if page != "8400":
                # half-width katakana: no character of ISO-2022-JP, substituted
                texts += ["亜ｱ", "亜字ｱ字", "ｱ亜ｱA"] + ["".join(rng.choice(chars + "ｱ") for _ in range(9)) for _ in range(6)]
            for t in texts:
                for room in list(range(1, 17)) + [4096]:
                    lines.append("conv %s 8200 %d %d %d 0 %s" % (page, SUBST, LIKE_MISS, room, t.encode(codec).hex()))
                    meta.append((t, room))
        answers = run(lines)
        key = lambda line: (line.split()[1], line.split()[-1])
        whole = {key(line): parse(answer) for line, answer, (t, room) in zip(lines, answers, meta) if room == 4096}
        for line, answer, (t, room) in zip(lines, answers, meta):
            stall, rc, used, out = parse(answer)
            if stall:
                # an escape and a pair
                self.assertLess(room, 5, line)
                continue
            want = whole[key(line)]
            self.assertEqual((rc, used, out), want[1:], line)
            self.assertEqual(out.decode("iso2022_jp"), t, line) if "ｱ" not in t else None
            self.assertTrue(closed("8200", out), line)

    def test_one_char_every_room(self):
        rng = random.Random(3)
        lines, meta = [], []
        for page, (codec, chars, missing) in PAGES.items():
            for _ in range(12):
                s = "".join(rng.choice(chars + ASCII + missing) for _ in range(rng.randint(1, 6)))
                for miss in (SUBST, STOP):
                    for room in range(1, 9):
                        lines.append("one 4110 %s %d %d %d %s" % (page, miss, FINALLY, room, s.encode().hex()))
                        meta.append((page, codec, missing, s, miss, room))
                        t = "".join(c for c in s if c not in missing).encode(codec)
                        if t and miss == STOP:
                            # (the input set lasts from call to call under stop_restartable)
                            lines.append("one %s 4110 %d %d %d %s" % (page, miss, RESTARTABLE, room, t.hex()))
                            meta.append((page, codec, missing, t, miss, room))
        for line, answer, (page, codec, missing, s, miss, room) in zip(lines, run(lines), meta):
            calls = [c.split(",") for c in answer.split()]
            self.assertTrue(calls and "overrun" not in answer, line)
            if isinstance(s, bytes):
                # Reading: one character a call, the text in order.
                text = "".join(bytes.fromhex(c[2]).decode() for c in calls if c[0] == "0")
                self.assertTrue(s.decode(codec).startswith(text), line)
                for rc, used, out in calls:
                    self.assertTrue(rc == "0" or (rc == "32" and used == "0" and out == ""), line)
                continue
            k = 0
            for rc, used, out in calls:
                out = bytes.fromhex(out)
                want = "#" if s[k] in missing else s[k]
                if rc == "32":
                    # Nothing written; only where the closed character does not fit.
                    self.assertEqual((used, out), ("0", b""), line)
                    self.assertLess(room, len(want.encode(codec)), line)
                    break
                if rc == "2048":
                    self.assertIn(s[k], missing, line)
                    self.assertEqual((used, out), ("0", b""), line)
                    break
                self.assertEqual(rc, "0", line)
                self.assertEqual(int(used), len(s[k].encode()), line)
                self.assertEqual(out.decode(codec), want, line)
                self.assertTrue(closed(page, out), line)
                k += 1


if __name__ == "__main__":
    unittest.main()
