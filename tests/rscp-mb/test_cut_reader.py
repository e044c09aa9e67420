"""The partial-character cut (rscpCutPartialMBChar) against the reader: for
generated ISO-2022-JP (8200) and ISO-2022-KR (8599) texts with bytes
0x80-0xFF, control codes and shift sequences, and for UCS-4 texts of both
byte orders (4104, 4105), every cut in the last six bytes must leave exactly
the bytes that Python's incremental decoder keeps back as an unfinished
character, and the library's own reader (rscpCConvert, broken
stop_restartable) must leave the same bytes unread."""
import codecs
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_iso2022_rooms import run_driver  # noqa: E402

BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
TOOL = os.path.join(BUILD, "tests", "rscp-mb", "rscpcutreader")

CODECS = {"8200": "iso2022_jp", "8599": "iso2022_kr", "4104": "utf_32_be", "4105": "utf_32_le"}


def pending(codec, data):
    """Bytes at the end that the decoder keeps for a character not finished."""
    dec = codecs.getincrementaldecoder(codec)("replace")
    dec.decode(data, final=False)
    return len(dec.getstate()[0])


def run(lines):
    return run_driver(TOOL, lines)


def jis_text(rng):
    """Shift sequences, ASCII, LF and 8-bit bytes in single-byte mode; JIS
    pairs, bytes 0x80-0xFF, LF and shift sequences in double-byte mode (with
    the 8-bit bytes where a pair would start)."""
    out, double = bytearray(), False
    for _ in range(rng.randint(2, 9)):
        r = rng.random()
        if r < 0.2:
            double = rng.random() < 0.6
            out += b"\x1b$B" if double else rng.choice([b"\x1b(B", b"\x1b(J"])
        elif r < 0.45:
            out.append(rng.choice([0x80, 0x8E, 0xA1, 0xB0, 0xC1, 0xFE, 0xFF]))
        elif r < 0.5:
            out.append(0x0A)
        elif double:
            out += bytes([rng.randint(0x21, 0x7E), rng.randint(0x21, 0x7E)])
        else:
            out.append(rng.choice(b"AZaz09 #$(B"))
    return bytes(out)


def kr_text(rng):
    """The designation ESC $ ) C first (Python's reader shifts only after
    it), again now and then; ASCII, LF, an ESC that designates nothing and
    8-bit bytes behind SI; pairs of
    any bytes 0x21-0x7E and bytes 0x80-0xFF behind SO."""
    out, double = bytearray(b"\x1b$)C"), False
    for _ in range(rng.randint(2, 9)):
        r = rng.random()
        if r < 0.25:
            double = rng.random() < 0.6
            out.append(0x0E if double else 0x0F)
        elif r < 0.3:
            out += b"\x1b$)C"
        elif r < 0.45:
            out.append(rng.choice([0x80, 0x8E, 0xA1, 0xB0, 0xC1, 0xFE, 0xFF]))
        elif r < 0.5 and not double:
            out.append(0x0A)
        elif double:
            out += bytes([rng.randint(0x21, 0x7E), rng.randint(0x21, 0x7E)])
        else:
            out += rng.choice([b"A", b"Z", b"a", b"0", b" ", b"#", b"$", b")", b"C", b"\x1bA"])
    return bytes(out)


def ucs4_text(rng, order):
    chars = [rng.choice([0x41, 0xE9, 0x4E9C, 0x1F600, 0x20, 0x10FFFF]) for _ in range(rng.randint(1, 4))]
    return b"".join(c.to_bytes(4, order) for c in chars)


class CutAgainstReader(unittest.TestCase):
    def check(self, cases):
        lines, want = [], []
        for page, text in cases:
            for n in range(max(1, len(text) - 5), len(text) + 1):
                head = text[:n]
                lines.append("%s %s" % (page, head.hex()))
                want.append(pending(CODECS[page], head))
        self.assertGreater(sum(1 for w in want if w), 0)
        for line, answer, left in zip(lines, run(lines), want):
            self.assertEqual(answer, "cut=%d read=%d" % (left, left), line)

    def test_iso2022_jp_with_8bit_bytes(self):
        rng = random.Random(59)
        cases = [("8200", jis_text(rng)) for _ in range(400)]
        # a byte 0x80-0xFF between whole pairs and at the end of a run
        cases += [("8200", bytes.fromhex(h)) for h in ("1b2442302180302130", "1b24423021803021", "1b2442302180",
                                                        "1b2442ff30211b28", "1b244230211b2442b0a13021")]
        self.check(cases)

    def test_iso2022_kr(self):
        rng = random.Random(8599)
        cases = [("8599", kr_text(rng)) for _ in range(400)]
        # a pair cut after its first byte, a designation cut after each of
        # its first three bytes, an 8-bit byte behind SO, an ESC that
        # designates nothing
        cases += [("8599", bytes.fromhex(h)) for h in ("1b2429430e302130", "411b2429", "1b2429430e30210f411b2429",
                                                        "1b2429430ea130", "1b242943411b41", "1b2429430e3021")]
        self.check(cases)

    def test_ucs4_both_orders(self):
        rng = random.Random(4104)
        cases = [("4104", ucs4_text(rng, "big")) for _ in range(30)]
        cases += [("4105", ucs4_text(rng, "little")) for _ in range(30)]
        self.check(cases)


if __name__ == "__main__":
    unittest.main()
