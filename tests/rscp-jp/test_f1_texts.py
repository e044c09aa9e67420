"""The F1 classifier on real texts: for every pair of the classifier's
single-byte pages that Python has a codec for, a text that both pages can
hold must come out, after the pair's decision, as Python writes it in the
destination page: unchanged for "no translation needed" (and its similar
variants), through the handed-out table for a table translation."""
import os
import subprocess
import unittest

BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
TOOL = os.path.join(BUILD, "tests", "rscp-jp", "rscpf1tool")

CODECS = {"1100": "latin-1", "0120": "cp500", "1127": "mac_roman", "1103": "cp850", "1160": "cp1252",
          "1180": "latin-1", "1401": "iso8859_2", "1404": "cp1250", "1500": "iso8859_5", "1504": "cp1251",
          "1610": "iso8859_9", "1614": "cp1254", "1700": "iso8859_7", "1704": "cp1253", "1800": "iso8859_8",
          "1804": "cp1255", "1900": "iso8859_4", "1904": "cp1257", "8600": "tis_620", "8604": "cp874",
          "8700": "iso8859_6", "8704": "cp1256"}

TEXTS = ["Grüße aus Köln, déjà vu à Paris; Ñandú señor", "Příliš žluťoučký kůň úpěl ďábelské ódy",
         "Съешь же ещё этих мягких французских булок", "Pijamalı hasta yağız şoföre çabucak güvendi",
         "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία", "דג סקרן שט בים מאוכזב", "Įlinkdama fechtuotojo špaga",
         "เป็นมนุษย์สุดประเสริฐเลิศคุณค่า", "نص حكيم له سر قاطع", "plain ASCII text 0123456789 (){}[]"]


def run(lines):
    text = "".join(f"{s} {d} {f} {h or '00'}\n" for s, d, f, h in lines)
    r = subprocess.run([TOOL], input=text.encode(), capture_output=True, check=True, timeout=60)
    out = []
    for line in r.stdout.decode().splitlines():
        res, name, hexout = line.split()
        out.append((int(res), name, b"" if hexout == "-" else bytes.fromhex(hexout)))
    assert len(out) == len(lines)
    return out


class F1OnRealTexts(unittest.TestCase):
    def test_decisions_keep_the_text(self):
        cases = []
        for s, sc in CODECS.items():
            for d, dc in CODECS.items():
                for t in TEXTS:
                    try:
                        a, b = t.encode(sc), t.encode(dc)
                    except UnicodeEncodeError:
                        continue
                    cases.append((s, d, t, a, b))
        results = run([(s, d, 1, a.hex()) for s, d, _, a, _ in cases])
        seen = {0: 0, 17: 0}
        for (s, d, t, a, b), (res, name, out) in zip(cases, results):
            # Decisions with a similarity bit (32, 64, 49, 81) are only
            # approximations between different character sets.
            if res == 0:
                self.assertEqual(a, b, (s, d, t, res))
                seen[0] += 1
            elif res == 17:
                self.assertTrue(name.startswith("t_"), name)
                self.assertEqual(out, b, (s, d, t, name))
                seen[17] += 1
            else:
                self.assertIn(res & ~96, (0, 11, 16, 17, 19), (s, d, res))
        # Both kinds of decision were met on real texts.
        self.assertGreater(seen[0], 20)
        self.assertGreater(seen[17], 20)

    def test_tables_agree_with_python_for_every_byte(self):
        """Each table handed out for a pair maps every byte whose character
        both pages of the pair hold."""
        pairs = [(s, sc, d, dc) for s, sc in CODECS.items() for d, dc in CODECS.items()]
        # One run of the tool decides every pair, a line each.
        results = run([(s, d, 1, bytes(range(256)).hex()) for s, _, d, _ in pairs])
        tables = 0
        for (s, sc, d, dc), (res, name, out) in zip(pairs, results):
            if res != 17:
                continue
            tables += 1
            with self.subTest(source=s, destination=d):
                for byte in range(1, 256):
                    try:
                        want = bytes([byte]).decode(sc).encode(dc)
                    except (UnicodeDecodeError, UnicodeEncodeError):
                        continue
                    self.assertEqual(out[byte:byte + 1], want, (name, hex(byte)))
        self.assertGreater(tables, 20)


if __name__ == "__main__":
    unittest.main()
