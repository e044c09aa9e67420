"""The UTF methods of the code-page library with control codes illegal, over
text full of them (a line feed every 62 characters, C0 and C1 codes and DEL
in between), against Python's codecs: each control code becomes one
substitute "#" (U+0080 read from UTF-8 passes) and everything else converts as the codec converts it, with
small output rooms (the input cursor kept from call to call) and with one
call of ample room. With control codes allowed the same text converts as
the codec converts it."""
import os
import random
import subprocess
import unittest

BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
TOOL = os.path.join(BUILD, "tests", "rscp-utf", "rscputfrooms")

# page: (codec, holds supplementary characters)
PAGES = {
    "4110": ("utf-8", True),
    "4100": ("utf-16-be", False),   # UCS-2: the BMP only
    "4101": ("utf-16-le", False),
    "4102": ("utf-16-be", True),
    "4103": ("utf-16-le", True),
    "4104": ("utf-32-be", True),
    "4105": ("utf-32-le", True),
}
PAIRS = [(p, "4110") for p in ("4100", "4101", "4102", "4103", "4104", "4105")] + \
        [("4110", p) for p in ("4100", "4101", "4102", "4103", "4104", "4105")]
CONTROLS = [chr(c) for c in list(range(0x20)) + list(range(0x7F, 0xA0))]
PLAIN = "abcxyz019 .,~\u00e9\u00ff\u0100\u20ac\u4e2d\u3042\ufffd"
SUPPLEMENTARY = "\U0001f600\U00010000\U0010fffd"


def is_control(ch, from_utf8):
    """Control codes as the library takes them: C0, DEL and C1; read from
    UTF-8, U+0080 (C2 80) passes."""
    c = ord(ch)
    return c < 0x20 or 0x7F <= c <= 0x9F and not (from_utf8 and c == 0x80)


def text(rng, lines, supplementary, density):
    """Lines of 61 characters and a line feed; density: share of control
    codes among the others."""
    pool = PLAIN + (SUPPLEMENTARY if supplementary else "")
    out = []
    for _ in range(lines):
        for _ in range(61):
            out.append(rng.choice(CONTROLS) if rng.random() < density else rng.choice(pool))
        out.append("\n")
    return "".join(out)


def run(frm, to, rooms, ctrl, data):
    """One run of the driver over data for each room: {room: (rc, in, out)}."""
    r = subprocess.run([TOOL, frm, to, ",".join(map(str, rooms)), str(ctrl)], input=data, capture_output=True,
                       timeout=120)
    if r.returncode != 0:
        raise AssertionError("driver failed: %r" % r.stderr)
    answers, pos = {}, 0
    for room in rooms:
        end = r.stdout.index(b"\n", pos)
        head = dict(f.split("=") for f in r.stdout[pos:end].decode().split())
        size = int(head["out"])
        answers[room] = (int(head["rc"]), int(head["in"]), r.stdout[end + 1 : end + 1 + size])
        pos = end + 1 + size
    return answers


class UtfControlsTest(unittest.TestCase):
    def check(self, frm, to, rooms, ctrl, txt):
        src_codec, _ = PAGES[frm]
        dst_codec, _ = PAGES[to]
        want_text = txt if ctrl else "".join("#" if is_control(ch, frm == "4110") else ch for ch in txt)
        data = txt.encode(src_codec)
        want = want_text.encode(dst_codec)
        for room, (rc, taken, out) in run(frm, to, rooms, ctrl, data).items():
            with self.subTest(pair=(frm, to), room=room, ctrl=ctrl):
                self.assertEqual((rc, taken), (0, len(data)))
                if out != want:
                    at = next((k for k in range(min(len(out), len(want))) if out[k] != want[k]),
                              min(len(out), len(want)))
                    self.fail("differs at byte %d of %d (got %d)" % (at, len(want), len(out)))

    def test_small_rooms(self):
        rng = random.Random(62)
        for frm, to in PAIRS:
            supp = PAGES[frm][1] and PAGES[to][1]
            txt = "".join(text(rng, 20, supp, density) for density in (0.02, 0.5, 1.0))
            self.check(frm, to, (4, 5, 7, 16, 61, 64, 4096), 0, txt)

    def test_one_call_of_ample_room(self):
        rng = random.Random(4110)
        for frm, to in PAIRS:
            supp = PAGES[frm][1] and PAGES[to][1]
            txt = text(rng, 2000, supp, 0.05)
            for ctrl in (0, 1):
                self.check(frm, to, (0, 4096), ctrl, txt)

    def test_text_of_control_codes_only(self):
        txt = "".join(CONTROLS) * 40
        for frm, to in PAIRS:
            unit = 1 if to == "4110" else 2 if to in ("4100", "4101", "4102", "4103") else 4
            self.check(frm, to, [r for r in (1, 2, 3, 4, 5, 0) if r == 0 or r >= unit], 0, txt)


if __name__ == "__main__":
    unittest.main()
