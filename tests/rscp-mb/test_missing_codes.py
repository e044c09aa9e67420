"""A multibyte code that Python's codec knows and the library's page lacks is
one character for the miss policy when the page has a row for its lead byte
and its trail bytes are trail bytes of the page's shape (0x40-0x7E as well
as 0x80 and above): under stop the call stops at it, under substitute and
try it becomes one '#' per byte, under copy its bytes go out as they stand,
and the two characters after it come out whole under every policy (read
afresh, its trail byte would begin a character of its own and swallow
them). A lead byte the page has no row for is one byte: the bytes after it
are read afresh, as Python's codecs read them after a byte they reject,
whole input or one byte at a time. Every such code of Big5 (cp950, 8300),
Big5-HKSCS (8340), GBK (8400), Korean (cp949, 8500), Shift-JIS (cp932, 8000)
and EUC-JP (8100), every such lead byte of those pages and of GB 2312
(8450), into UTF-8 and into a page of another family."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_iso2022_rooms import BUILD, parse, run_driver  # noqa: E402

TOOL = os.path.join(BUILD, "tests", "rscp-mb", "rscp2022rooms")
ZCP = os.path.join(os.environ.get("ZOR_TOOLS_DIR", os.path.join(BUILD, "tools")), "zcp")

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
# The same with GB 2312 (8450), whose pairs have both bytes above 0xA0.
LEAD_PAGES = PAGES + [("8450", "gb2312", "中文", "8300", "cp950")]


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


def rowless_leads(page):
    """Bytes of 0x80 and above that are no character of the page alone and
    that no trail byte completes to a character (or leads on to a third
    byte): the lead bytes the page has no row for."""
    highs = range(0x80, 0x100)
    alone = run_driver(TOOL, ["conv %s 4110 0 0 64 0 %02x" % (page, b) for b in highs])
    cands = [b for b, a in zip(highs, alone) if parse(a)[1] != 0]
    pairs = run_driver(TOOL, ["conv %s 4110 0 0 64 0 %02x%02x" % (page, b, t) for b in cands for t in range(0x40, 0x100)])
    paired = {
        b for i, b in enumerate(cands) for a in pairs[i * 192 : (i + 1) * 192] if parse(a)[1:3] in ((0, 2), (512, 0))
    }
    return [b for b in cands if b not in paired]


class MissingCodes(unittest.TestCase):
    def test_every_missing_code_is_one_character(self):
        for page, codec, after, other, other_codec in PAGES:
            known = codes(codec)
            probe = run_driver(TOOL, ["conv %s 4110 0 0 64 0 %s" % (page, x.hex()) for x in known])
            missing = [x for x, a in zip(known, probe) if parse(a)[1] == 2048 and parse(a)[2] == 0]
            rowless = set(rowless_leads(page))
            tail = after.encode(codec)
            lines, want = [], []
            for x in missing:
                for dst, dcodec in (("4110", "utf-8"), (other, other_codec)):
                    good = after.encode(dcodec)
                    for miss in (STOP, SUBST, TRY, COPY):
                        for broken in (FINALLY, LIKE_MISS):
                            lines.append("conv %s %s %d %d 4096 0 %s" % (page, dst, miss, broken, (x + tail).hex()))
                            want.append((x, dst, dcodec, miss, good))
                            if x[0] in rowless:
                                # the lead byte alone, then the rest afresh
                                lines.append("conv %s %s %d %d 4096 0 %s" % (page, dst, miss, broken, (x[1:] + tail).hex()))
                                want.append(None)
            answers = run_driver(TOOL, lines) + [""]
            lost = 0
            for i, (l, answer, w) in enumerate(zip(lines, answers, want)):
                if w is None:
                    continue
                x, dst, dcodec, miss, good = w
                _, rc, used, out = parse(answer)
                subst = ("#" * len(x)).encode(dcodec) + good
                if x[0] in rowless:
                    # A lead byte the page has no row for is one byte; the
                    # bytes after it are read as a text of their own.
                    _, rc2, used2, out2 = parse(answers[i + 1])
                    if miss == STOP:
                        ok = rc == 2048 and used == 0 and out == b""
                    else:
                        lead = [x[:1]] if miss == COPY else ["#".encode(dcodec)]
                        if miss == TRY and dst not in ("4110", "4102"):
                            lead.append(x[:1])
                        ok = (rc, used) == (rc2, used2 + 1) and any(out == a + out2 for a in lead)
                elif miss == STOP:
                    ok = rc == 2048 and used == 0 and out == b""
                elif not out.endswith(good) or rc != 0 or used != len(x) + len(tail):
                    ok = False
                elif miss == COPY or (miss == TRY and dst not in ("4110", "4102")):
                    # copied whole (try copies into the pages of the family
                    # rules and substitutes where the tables alone convert)
                    ok = out == x + good or (miss == TRY and out == subst)
                else:
                    ok = out == subst
                if not ok:
                    lost += 1
                    if lost <= 10:
                        print(page, l, answer)
            with self.subTest(page=page):
                if page in ("8300", "8340", "8100"):  # pages that lack codes of the codec
                    self.assertGreater(len(missing), 0)
                self.assertEqual(lost, 0, "%d of %d calls of %d codes" % (lost, len(lines), len(missing)))

    def test_substitutes_do_not_depend_on_the_room(self):
        """One substitute per byte of a missing code goes out one by one: with
        room for fewer than all of them, those that fit go out for their
        bytes and the rest at the next call, so that every room that holds
        one substitute gives the bytes of ample room (UTF-16 and UTF-32)."""
        for page, codec, after, _other, _oc in PAGES:
            known = codes(codec)
            probe = run_driver(TOOL, ["conv %s 4110 0 0 64 0 %s" % (page, x.hex()) for x in known])
            missing = [x for x, a in zip(known, probe) if parse(a)[1] == 2048 and parse(a)[2] == 0]
            missing = missing[:: max(1, len(missing) // 40)]
            tail = after.encode(codec)
            lines = []
            for x in missing:
                for dst, unit in (("4102", 2), ("4104", 4)):
                    for room in [4096] + list(range(unit, 17)):
                        lines.append("conv %s %s %d %d %d 0 %s" % (page, dst, SUBST, LIKE_MISS, room, (x + tail).hex()))
            answers = run_driver(TOOL, lines)
            lost, at = 0, 0
            for x in missing:
                for dst, unit in (("4102", 2), ("4104", 4)):
                    n = 1 + 17 - unit
                    ample = answers[at]
                    for l, a in zip(lines[at + 1 : at + n], answers[at + 1 : at + n]):
                        if a != ample:
                            lost += 1
                            if lost <= 10:
                                print(page, l, a, "ample:", ample)
                    at += n
            with self.subTest(page=page):
                self.assertEqual(lost, 0, "%d calls of %d codes" % (lost, len(missing)))

    def test_lead_byte_without_row_is_one_byte(self):
        """Every lead byte the page has no row for, followed by two
        characters: the byte is the character without a target, the two
        characters come out whole under every miss policy, fed whole or one
        byte at a time. Where Python's codec rejects the byte too, the
        substitute stands where its errors="replace" puts U+FFFD (one per
        such byte)."""
        for page, codec, after, other, other_codec in LEAD_PAGES:
            leads = rowless_leads(page)
            tail = after.encode(codec)
            lines, want = [], []
            for b in leads:
                x = bytes([b])
                py = (x + tail).decode(codec, "replace")
                rejected = py == "\ufffd" + after
                for dst, dcodec in (("4110", "utf-8"), (other, other_codec)):
                    good = after.encode(dcodec)
                    subst = (py.replace("\ufffd", "#") if rejected else "#" + after).encode(dcodec)
                    runs = [(broken, 0) for broken in (FINALLY, LIKE_MISS)]
                    runs += [(broken, 1) for broken in (FINALLY, RESTARTABLE)]
                    for miss in (STOP, SUBST, TRY, COPY):
                        for broken, piece in runs:
                            lines.append("conv %s %s %d %d 4096 %d %s" % (page, dst, miss, broken, piece, (x + tail).hex()))
                            if miss == STOP:
                                w = ["rc=2048 in=0 out="]
                            elif miss == COPY:
                                w = [x + good]
                            elif miss == TRY and dst not in ("4110", "4102"):
                                w = [x + good, subst]
                            else:
                                w = [subst]
                            want.append([a if isinstance(a, str) else "rc=0 in=%d out=%s" % (len(x + tail), a.hex()) for a in w])
            answers = run_driver(TOOL, lines)
            wrong = [(l, a) for l, a, w in zip(lines, answers, want) if a not in w]
            with self.subTest(page=page):
                self.assertGreater(len(leads), 0)
                self.assertEqual(wrong[:5], [], "%d of %d calls over %s" % (len(wrong), len(lines), [hex(b) for b in leads]))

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
            # a lead byte without a row is one byte: 亜亜 and 説あ after it
            # in Shift-JIS, as Python's cp932 reads them
            ("conv 8000 4110 1 1 4096 0 85889f889f", "rc=0 in=5 out=23e4ba9ce4ba9c"),
            ("conv 8000 4110 1 1 4096 0 8690e082a0", "rc=0 in=5 out=23e8aaace38182"),
            ("conv 8000 4110 3 0 4096 1 8690e082a0", "rc=0 in=5 out=86e8aaace38182"),
            # a trail byte of 0x40-0x7E is part of the code the page lacks
            ("conv 8340 4110 1 1 4096 0 a240a4a4a4e5", "rc=0 in=6 out=2323e4b8ade69687"),
            ("conv 8340 4110 3 1 4096 0 a240a4a4a4e5", "rc=0 in=6 out=a240e4b8ade69687"),
            ("conv 8340 4110 0 1 4096 0 a240a4a4a4e5", "rc=2048 in=0 out="),
            ("conv 8340 8100 1 1 4096 0 a15aa4a4a4e5", "rc=0 in=6 out=2323c3e6cab8"),
            # a byte that is no trail byte of the page is read afresh
            ("conv 8100 4110 1 1 4096 0 a441a4a4", "rc=0 in=4 out=2341e38184"),
            ("conv 8450 4110 1 1 4096 0 b040d6d0", "rc=0 in=4 out=2340e4b8ad"),
        ]
        for (l, w), answer in zip(cases, run_driver(TOOL, [c[0] for c in cases])):
            with self.subTest(case=l):
                if w is None:
                    self.assertTrue(answer.endswith("c3e6cab8") and answer.startswith("rc=0 in=6"), answer)
                else:
                    self.assertEqual(answer, w)


    def test_stop_names_the_whole_code(self):
        # zcp under stop names every byte of the code the page lacks, and
        # only the lead byte where the byte after it is no trail byte
        cases = [
            ("8340", "a240a4a4", b"bytes a2 40 have no character in code page 8340"),
            ("8300", "c6a8a4a4", b"bytes c6 a8 have no character in code page 8300"),
            ("8000", "85889f", b"bytes 85 have no character in code page 8000"),
            ("8100", "a441a4a4", b"bytes a4 have no character in code page 8100"),
        ]
        for page, text, says in cases:
            with self.subTest(page=page, text=text):
                r = subprocess.run([ZCP, page, "4110"], input=bytes.fromhex(text), capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(says, r.stderr)


if __name__ == "__main__":
    unittest.main()
