"""ISO-2022-JP (8200) and ISO-2022-KR (8599) loaded into the conversion
tables from their shift-sequence rules: texts that Python's iso2022_jp and
iso2022_kr codecs write are read back through the input directory of sets
(escape and shift sequences switch the set), and every character's output
rule carries the code Python writes for it."""
import os
import subprocess
import unittest

BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
TOOL = os.path.join(BUILD, "tests", "rscp-jp", "rscp2022tool")

JP = ["日本語のテキスト abc", "漢字かなカナ、。ＡＢＣ 123", "表示/ソ十能予 (東京)"]
KR = ["한국어 텍스트 abc", "가나다라 123 서울"]


def tool(lines):
    r = subprocess.run([TOOL], input="".join(l + "\n" for l in lines).encode(), capture_output=True,
                       check=True, timeout=120)
    out = r.stdout.decode().splitlines()
    assert len(out) == len(lines), out
    return out


class Iso2022Tables(unittest.TestCase):
    def check_page(self, page, codec, texts, strip=b""):
        enc = [t.encode(codec) for t in texts]
        if strip:
            enc = [e[len(strip):] if e.startswith(strip) else e for e in enc]
        got = tool([f"{page} dec {e.hex().upper()}" for e in enc])
        for t, g in zip(texts, got):
            self.assertEqual(g.split(), ["%X" % ord(c) for c in t], t)
        # Output side: double-byte characters by the double-byte designation
        # rules (58-67) with their two code bytes, single bytes by 73-82.
        for t, g in zip(texts, tool([f"{page} enc " + " ".join("%X" % ord(c) for c in t) for t in texts])):
            for c, cell in zip(t, g.split()):
                rule, code = cell.split(":")
                want = c.encode(codec)
                if strip and want.startswith(strip):
                    want = want[len(strip):]
                body = bytes(b for b in want if b not in b"\x0e\x0f") if codec == "iso2022_kr" else \
                    (want[3:-3] if want.startswith(b"\x1b$B") else want)
                if len(body) == 2:
                    self.assertTrue(58 <= int(rule) <= 67, (c, cell))
                else:
                    self.assertTrue(73 <= int(rule) <= 82, (c, cell))
                self.assertEqual(int(code, 16), int.from_bytes(body, "big"), (c, cell))

    def test_iso2022_jp(self):
        self.check_page("8200", "iso2022_jp", JP)

    def test_iso2022_kr(self):
        # The announcer ESC $ ) C belongs to the writer, not to the sets.
        self.check_page("8599", "iso2022_kr", KR, strip=b"\x1b$)C")


if __name__ == "__main__":
    unittest.main()
