"""The Japanese helpers against Python's shift_jis, euc_jp and iso2022_jp
codecs: every cell of the 94 x 94 JIS table that the codecs know, in every
direction the helpers offer, plus whole texts with half-width katakana."""
import os
import subprocess
import unittest

BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
TOOL = os.path.join(BUILD, "tests", "rscp-jp", "rscpjptool")
ESC_IN, ESC_OUT, ESC_ASCII = b"\x1b$B", b"\x1b(J", b"\x1b(B"


def run(op, inputs):
    """One tool run over many inputs: [(result, output bytes, input length)]."""
    text = "".join(f"{op} {b.hex().upper()}\n" for b in inputs)
    r = subprocess.run([TOOL], input=text.encode(), capture_output=True, check=True, timeout=120)
    rows = []
    for line in r.stdout.decode().splitlines():
        rc, hexout, used = line.split()
        rows.append((int(rc), b"" if hexout == "-" else bytes.fromhex(hexout), int(used)))
    assert len(rows) == len(inputs), (op, len(rows), len(inputs))
    return rows


def cells():
    """(JIS pair, character) for every cell of rows 0x21-0x7E the codecs map."""
    out = []
    for row in range(0x21, 0x7F):
        for cell in range(0x21, 0x7F):
            euc = bytes([row | 0x80, cell | 0x80])
            try:
                ch = euc.decode("euc_jp")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1:
                out.append((bytes([row, cell]), ch))
    return out


class JisArithmetic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cells = cells()
        # JIS X 0208 has 6879 characters; the codec knows them all.
        assert len(cls.cells) >= 6879, len(cls.cells)

    def test_euc_to_sjis_and_back(self):
        eucs = [bytes(b | 0x80 for b in j) for j, _ in self.cells]
        got = run("euc2sjis", eucs)
        for (j, ch), (rc, out, _) in zip(self.cells, got):
            self.assertEqual((rc, out), (0, ch.encode("shift_jis")), j.hex())
        back = run("sjis2euc", [out for _, out, _ in got])
        for euc, (rc, out, used) in zip(eucs, back):
            self.assertEqual((rc, out, used), (0, euc, 2))

    def test_iso2022_readers(self):
        texts = [ESC_IN + j + ESC_ASCII for j, _ in self.cells]
        for op, codec in (("jis2sjis", "shift_jis"), ("jis2euc", "euc_jp")):
            for (j, ch), (rc, out, _) in zip(self.cells, run(op, texts)):
                self.assertEqual((rc, out), (0, ch.encode(codec)), (op, j.hex()))
        # The L1 form knows only the rows 0x21-0x5E.
        low = [(j, ch) for j, ch in self.cells if j[0] <= 0x5E]
        got = run("jis2sjisL1", [ESC_IN + j + ESC_ASCII for j, _ in low])
        for (j, ch), (rc, out, _) in zip(low, got):
            self.assertEqual(out, ch.encode("shift_jis"), j.hex())

    def test_writers_of_iso2022(self):
        for op, codec in (("euc2jis", "euc_jp"), ("sjis2jis", "shift_jis")):
            got = run(op, [ch.encode(codec) for _, ch in self.cells])
            for (j, ch), (rc, out, _) in zip(self.cells, got):
                want = ch.encode("iso2022_jp")
                self.assertEqual(want, ESC_IN + j + ESC_ASCII)
                self.assertEqual((rc, out), (0, ESC_IN + j + ESC_OUT), (op, j.hex()))

    def test_every_cell_round_trips(self):
        """Cells the codecs leave unassigned still round-trip by arithmetic."""
        eucs = [bytes([r | 0x80, c | 0x80]) for r in range(0x21, 0x7F) for c in range(0x21, 0x7F)]
        sj = run("euc2sjis", eucs)
        for (rc, out, _) in sj:
            self.assertEqual(len(out), 2)
        back = run("sjis2euc", [o for _, o, _ in sj])
        self.assertEqual([o for _, o, _ in back], eucs)
        jis = run("sjis2jis", [o for _, o, _ in sj])
        self.assertEqual([o for _, o, _ in jis], [ESC_IN + bytes(b & 0x7F for b in e) + ESC_OUT for e in eucs])


class Texts(unittest.TestCase):
    TEXTS = ["日本語のファイル名.txt", "ｶﾀｶﾅ半角とＡＳＣＩＩ混在 2026年", "表示/ソ十能予", "abc"]

    def test_texts_all_ways(self):
        for t in self.TEXTS:
            sj, euc = t.encode("shift_jis"), t.encode("euc_jp")
            self.assertEqual(run("sjis2euc", [sj])[0], (0, euc, len(sj)), t)
            self.assertEqual(run("euc2sjis", [euc])[0][:2], (0, sj), t)
            iso = t.encode("iso2022_jp") if "ｶ" not in t else None
            if iso is not None:
                self.assertEqual(run("jis2sjis", [iso])[0][:2], (0, sj), t)
                self.assertEqual(run("jis2euc", [iso])[0][:2], (0, euc), t)
                # Our writer leaves double-byte mode with ESC ( J.
                mine = run("sjis2jis", [sj])[0][1]
                mine = mine.replace(ESC_OUT, ESC_ASCII)
                if mine.startswith(ESC_ASCII):  # the writer always opens with a sequence
                    mine = mine[len(ESC_ASCII):]
                self.assertEqual(mine, iso, t)

    def test_cut_lead_byte_is_not_consumed(self):
        sj = "日本".encode("shift_jis")
        rc, out, used = run("sjis2euc", [sj[:3]])[0]
        self.assertEqual((rc, out, used), (0, "日".encode("euc_jp"), 2))


if __name__ == "__main__":
    unittest.main()
