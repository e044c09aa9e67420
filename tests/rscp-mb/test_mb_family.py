"""Shift-JIS (8000), EUC-JP (8100) and ISO-2022-JP (8200) converted directly
into each other through zcp, for every JIS X 0208 cell, against Python's
codecs. The direct path maps by JIS row and cell; where Python's cp932
names another Unicode character for a cell than its euc_jp does (the
wave dash and its kin), converting through Unicode would fail, while the
direct path keeps the cell: those cells are counted and listed below. The
7-bit JIS written from Shift-JIS or EUC-JP closes a double-byte run with
ESC ( J where Python writes ESC ( B."""
import os
import subprocess
import unittest

ZCP = os.path.join(os.environ["ZOR_TOOLS_DIR"], "zcp")

ENTER, LEAVE_B, LEAVE_J = b"\x1b$B", b"\x1b(B", b"\x1b(J"

# Cells where cp932 and euc_jp disagree on the Unicode character.
CP932_OTHERWISE = {"\u2015", "\u2225", "\u301c", "\u00a2", "\u00a3", "\u00ac", "\u2016", "\u2212", "\u005c"}


def zcp(frm, to, data):
    p = subprocess.run([ZCP, frm, to], input=data, capture_output=True, timeout=60)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def jis_cells():
    """(JIS pair, EUC pair, Shift-JIS pair, character) of every JIS X 0208
    cell that Python's euc_jp, shift_jis and iso2022_jp all know."""
    cells = []
    for row in range(0x21, 0x7F):
        for cell in range(0x21, 0x7F):
            jis = bytes([row, cell])
            euc = bytes([row | 0x80, cell | 0x80])
            try:
                ch = euc.decode("euc_jp")
                sjis = ch.encode("shift_jis")
                iso = ch.encode("iso2022_jp")
            except UnicodeError:
                continue
            if len(ch) != 1 or len(sjis) != 2 or iso != ENTER + jis + LEAVE_B:
                continue
            cells.append((jis, euc, sjis, ch))
    return cells


class JapaneseFamily(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cells = jis_cells()
        assert len(cls.cells) > 6800, len(cls.cells)

    def check(self, frm, to, data, want):
        rc, out, err = zcp(frm, to, data)
        self.assertEqual(rc, 0, "%s->%s: %s" % (frm, to, err))
        if out != want:
            n = next((i for i in range(min(len(out), len(want))) if out[i] != want[i]), min(len(out), len(want)))
            self.fail("%s->%s differs at byte %d: %r vs %r" % (frm, to, n, out[n - 4:n + 8], want[n - 4:n + 8]))

    def test_every_cell_converts_like_python(self):
        sjis = b"".join(c[2] for c in self.cells)
        euc = b"".join(c[1] for c in self.cells)
        jis = ENTER + b"".join(c[0] for c in self.cells) + LEAVE_B
        text = "".join(c[3] for c in self.cells)
        # The references themselves: the Shift-JIS bytes read as cp932 and
        # written as EUC-JP / ISO-2022-JP give the same cells, except the
        # listed characters.
        other = set()
        for j, e, s, ch in self.cells:
            try:
                if s.decode("cp932").encode("euc_jp") != e:
                    other.add(ch)
            except UnicodeError:
                other.add(ch)
        self.assertLessEqual(other, CP932_OTHERWISE)
        self.assertEqual(euc.decode("euc_jp"), text)
        self.assertEqual(jis.decode("iso2022_jp"), text)
        self.check("8000", "8100", sjis, euc)
        self.check("8200", "8000", jis, sjis)
        self.check("8200", "8100", jis, euc)
        want = text.encode("iso2022_jp")
        self.assertTrue(want.endswith(LEAVE_B))
        want = want[:-3] + LEAVE_J
        self.check("8000", "8200", sjis, want)
        self.check("8100", "8200", euc, want)

    def test_mixed_text_round_trips(self):
        text = "漢字かな abc\nカナ、ＡＢＣ。"
        sjis, euc, iso = text.encode("shift_jis"), text.encode("euc_jp"), text.encode("iso2022_jp")
        for frm, data in (("8000", sjis), ("8100", euc)):
            rc, out, err = zcp(frm, "8200", data)
            self.assertEqual(rc, 0, err)
            self.assertEqual(out.decode("iso2022_jp"), text, frm)
        self.check("8200", "8000", iso, sjis)
        self.check("8200", "8100", iso, euc)
        self.check("8000", "8100", sjis, euc)

    def test_cut_double_byte_character(self):
        for frm, to, data, offset in (("8000", "8100", "漢字".encode("shift_jis")[:3], 2),
                                      ("8000", "8200", "a漢".encode("shift_jis")[:2], 1),
                                      ("8100", "8200", "漢字".encode("euc_jp")[:3], 2),
                                      ("8200", "8000", b"\x1b$B4A;", 5),
                                      ("8200", "8100", b"\x1b$B4A;", 5)):
            rc, out, err = zcp(frm, to, data)
            self.assertEqual(rc, 1, (frm, to))
            self.assertIn("at byte offset %d: input ends inside a character" % offset, err, (frm, to))


if __name__ == "__main__":
    unittest.main()
