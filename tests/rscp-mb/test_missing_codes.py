"""A multibyte code that Python's codec knows and the library's page lacks is
one character for the miss policy: under stop the call stops at it, under
substitute and try it becomes one '#' per byte, under copy its bytes go out
as they stand, and the two characters after it come out whole under every
policy (read afresh, its trail byte would begin a character of its own and
swallow them). Every such code of Big5 (cp950, 8300), Big5-HKSCS (8340), GBK
(8400), Korean (cp949, 8500), Shift-JIS (cp932, 8000) and EUC-JP (8100),
into UTF-8 and into a page of another family."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_iso2022_rooms import BUILD, parse, run_driver  # noqa: E402

TOOL = os.path.join(BUILD, "tests", "rscp-mb", "rscp2022rooms")

STOP, SUBST, TRY, COPY = 0, 1, 2, 3
FINALLY, LIKE_MISS, RESTARTABLE = 0, 1, 2

# Page, codec, two characters after the code, and a page of another family
# with the codec that writes them there.
PAGES = [
    ("8300", "cp950", "中文", "8100", "euc_jp"),
    ("8340", "big5hkscs", "中文", "8100", "euc_jp"),
    ("8400", "gbk", "中文", "8300", "cp950"),
    ("8500", "cp949", "가나", "4102", "utf-16-be"),
    ("8000", "cp932", "中文", "8400", "gbk"),
    ("8100", "euc_jp", "中文", "8300", "cp950"),
]


def codes(codec):
    """Every code of two bytes (and of three after 0x8F in EUC-JP) that the
    codec reads as one character."""
    out = []
    leads = range(0x81, 0x100)
    for a in leads:
        for b in range(0x40, 0x100):
            out.append(bytes([a, b]))
            if codec == "euc_jp" and a == 0x8F and b >= 0xA1:
                out.extend(bytes([a, b, c]) for c in range(0xA1, 0xFF))
    known = []
    for x in out:
        try:
            c = x.decode(codec)
        except UnicodeDecodeError:
            continue
        if len(c) == 1:
            known.append(x)
    return known


class MissingCodes(unittest.TestCase):
    def test_every_missing_code_is_one_character(self):
        for page, codec, after, other, other_codec in PAGES:
            known = codes(codec)
            probe = run_driver(TOOL, ["conv %s 4110 0 0 64 0 %s" % (page, x.hex()) for x in known])
            missing = [x for x, a in zip(known, probe) if parse(a)[1] == 2048 and parse(a)[2] == 0]
            tail = after.encode(codec)
            lines, want = [], []
            for x in missing:
                whole = x[-1] >= 0x80
                for dst, dcodec in (("4110", "utf-8"), (other, other_codec)):
                    good = after.encode(dcodec)
                    for miss in (STOP, SUBST, TRY, COPY):
                        for broken in (FINALLY, LIKE_MISS):
                            lines.append("conv %s %s %d %d 4096 0 %s" % (page, dst, miss, broken, (x + tail).hex()))
                            want.append((x, whole, dst, miss, good))
            answers = run_driver(TOOL, lines)
            lost = 0
            for l, answer, (x, whole, dst, miss, good) in zip(lines, answers, want):
                _, rc, used, out = parse(answer)
                if miss == STOP:
                    ok = rc == 2048 and used == 0 and out == b""
                elif not out.endswith(good) or rc != 0 or used != len(x) + len(tail):
                    ok = False
                elif not whole:
                    # a byte below 0x80 after the lead byte is not a trail
                    # byte of the code: the lead byte alone is at fault
                    ok = True
                elif miss == COPY or (miss == TRY and dst not in ("4110", "4102")):
                    # copied whole (try copies into the pages of the family
                    # rules and substitutes where the tables alone convert)
                    ok = out == x + good or (miss == TRY and out == b"#" * len(x) + good)
                else:
                    ok = out == b"#" * len(x) + good
                if not ok:
                    lost += 1
                    if lost <= 10:
                        print(page, l, answer)
            with self.subTest(page=page):
                if page in ("8300", "8340", "8100"):  # pages that lack codes of the codec
                    self.assertGreater(len(missing), 0)
                self.assertEqual(lost, 0, "%d of %d calls of %d codes" % (lost, len(lines), len(missing)))

    def test_reported_case(self):
        # い中文 in Big5 as Python's cp950 reads it; page 8300 has no c6a8
        self.assertEqual(bytes.fromhex("c6a8a4a4a4e5").decode("cp950"), "い中文")
        cases = [
            ("conv 8300 8100 1 1 4096 0 c6a8a4a4a4e5", "rc=0 in=6 out=2323c3e6cab8"),
            ("conv 8300 8100 2 1 4096 0 c6a8a4a4a4e5", None),
            ("conv 8300 8100 3 1 4096 0 c6a8a4a4a4e5", "rc=0 in=6 out=c6a8c3e6cab8"),
            ("conv 8300 8100 0 1 4096 0 c6a8a4a4a4e5", "rc=2048 in=0 out="),
            # a blank after a bad lead byte is kept, and so is a character
            # after a bad EUC lead byte that its SS2 byte begins
            ("conv 8000 4110 1 1 4096 0 8120", "rc=0 in=2 out=2320"),
            ("conv 8100 4110 1 1 4096 0 a58eb1c3e6", "rc=0 in=5 out=23efbdb1e4b8ad"),
            # JIS X 0212 in EUC-JP: three bytes
            ("conv 8100 4110 1 1 4096 0 8fa2b7c3e6cab8", "rc=0 in=7 out=232323e4b8ade69687"),
        ]
        for (l, w), answer in zip(cases, run_driver(TOOL, [c[0] for c in cases])):
            with self.subTest(case=l):
                if w is None:
                    self.assertTrue(answer.endswith("c3e6cab8") and answer.startswith("rc=0 in=6"), answer)
                else:
                    self.assertEqual(answer, w)


if __name__ == "__main__":
    unittest.main()
