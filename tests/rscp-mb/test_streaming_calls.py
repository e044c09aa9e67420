"""The simple code-page calls and the prepared calls driven as a caller
streams a text through them: the input comes in pieces of 1 to 7 bytes
(whole characters), the call converts what the buffer holds into a room of
1 to 16 bytes, and the unconverted rest is moved to the front of the buffer
before the next call. Whatever the room and the pieces, the text comes out
as one call with ample room gives it: the input cursor a call hands back
never stands inside a character, so a character without a target (a '#'
per byte under the default mbc_copy 2) is not cut, and its trail bytes
are not read afresh as a character of their own. Multibyte pages with
codes they lack, into UTF-8 and UTF-16, and UTF-8 and UTF-16 text with
characters the pages lack, into the pages.

The ISO-2022 pages keep a shift state from call to call: into them the
streamed output reads back as the whole text with Python's codecs and ends
in the initial set whatever the room (the caller that moves its rest goes
on with the same text at the new address, in the set left open); out of
them the rest after a full output is read in the set it stood in."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_iso2022_rooms import BUILD, closed, parse, run_driver  # noqa: E402
from test_missing_codes import codes, rowless_leads  # noqa: E402

ROOMS_TOOL = os.path.join(BUILD, "tests", "rscp-mb", "rscp2022rooms")
TOOL = os.path.join(BUILD, "tests", "rscp-mb", "rscpsimpletool")

# Page, codec, characters of the page.
PAGES = [
    ("8100", "euc_jp", "箱あ文"),
    ("8000", "cp932", "箱あ文"),
    ("8300", "cp950", "中文字"),
    ("8400", "gbk", "中文字"),
    ("8500", "cp949", "가나다"),
]
# Calls out of the page (output codec), calls into it (input codec).
OUTOF = [("UcnToUtf8nCP", "utf-8"), ("UcnToUtf8nCPIgnOwn", "utf-8"), ("UcnToUtf8nCPStrict", "utf-8"),
         ("UcnToU16nCP", "utf-16-le"), ("UcnToU16nCP2", "utf-16-le"), ("UcnToUtf8nPrepared", "utf-8")]
INTO = [("Utf8nToUcnCP", "utf-8"), ("Utf8nToUcnCPIgnOwn", "utf-8"), ("Utf8nToUcnCPStrict", "utf-8"),
        ("U16nToUcnCP", "utf-16-le"), ("U16nToUcnCP2", "utf-16-le"), ("Utf8nToUcnPrepared", "utf-8")]
# The ISO-2022 pages: codec, texts (the first ones are those of issue 91).
ISO2022 = [
    ("8200", "iso2022_jp", ["あいAB漢C", "あ\U0001f600Aい", "漢字かなABCカナ亜x", "a\nあ\tい\u0e01Ｚz"]),
    ("8599", "iso2022_kr", ["가나AB한C", "가\U0001f600A나", "한글漢字ab가\u0e01c", "x\n가\t나Z"]),
]
# Texts with long double-byte runs, cut at every character.
LONG_RUNS = [["日本語の文章です。AB漢字", "x漢\n字かなカナ"], ["한국어문장입니다AB한글", "x한\n글나라"]]
# Double-byte characters alone between other characters: cut at every
# character, in the rooms that hold one double-byte character with its
# escape but not with its closing too (5-7 for 8200, 7 for 8599), a piece of
# that one character ends its call with the closing owed, and the next
# piece, at the front of the buffer, gets it first.
SINGLES = [["漢A字\n亜\U0001f600か字", "あ\u0e01い"], ["한A글\n가\U0001f600나글", "가\u0e01나"]]
# Characters no page here has.
FOREIGN = ["\U0001f600", "\u0e01", "\u05d0"]
ROOMS = range(1, 17)
PIECES = range(1, 8)


def tool(lines):
    r = subprocess.run([TOOL], input="".join(l + "\n" for l in lines).encode(), capture_output=True,
                       check=True, timeout=600)
    out = r.stdout.decode().splitlines()
    assert len(out) == len(lines), (len(out), len(lines), r.stderr[-500:])
    return out


def answer(a):
    f = dict(x.split("=", 1) for x in a.split() if "=" in x)
    assert "rc" in f and "out" in f, a
    return int(f["rc"]), bytes.fromhex(f["out"])


def missing_codes(page, codec, count):
    """A few codes that Python's codec and the page both read as one
    character and the page has no target for."""
    # A lead byte the page has no row for is a character of one byte: the
    # code is then two characters for the page.
    rowless = set(rowless_leads(page))
    known = [x for x in codes(codec) if x[0] not in rowless]
    probe = run_driver(ROOMS_TOOL, ["conv %s 4110 0 0 64 0 %s" % (page, x.hex()) for x in known])
    missing = [x for x, a in zip(known, probe) if parse(a)[1] == 2048 and parse(a)[2] == 0]
    return missing[:: max(1, len(missing) // count)][:count]


def cuts(units, piece):
    """Piece lengths of at least piece bytes that end at character ends."""
    out, n = [], 0
    for u in units:
        n += len(u)
        if n >= piece:
            out.append(n)
            n = 0
    if n:
        out.append(n)
    return ",".join(str(c) for c in out)


def ascii_ended(text, codec):
    """The characters of text encoded, those outside ASCII each joined to
    the next ASCII character."""
    units, run = [], b""
    for c in text:
        run += c.encode(codec)
        if c < "\x80":
            units.append(run)
            run = b""
    return units + ([run] if run else [])


def iso2022_units(page, data):
    """The characters and escape sequences of ISO-2022 text, one unit each."""
    units, i, db = [], 0, False
    while i < len(data):
        if data[i] == 0x1B:
            n = 4 if data[i + 1 : i + 3] in (b"$(", b"$)") else 3
            if page == "8200":
                db = data[i + 1 : i + 3] != b"(B" and data[i + 1 : i + 3] != b"(J"
            units.append(data[i : i + n])
            i += n
        elif page == "8599" and data[i] in (0x0E, 0x0F):
            db = data[i] == 0x0E
            units.append(data[i : i + 1])
            i += 1
        elif db and data[i] > 0x20:
            units.append(data[i : i + 2])
            i += 2
        else:
            units.append(data[i : i + 1])
            i += 1
    return units


def command(call, page, room, units, piece):
    cp = "-" if call.endswith("Prepared") else page
    return "stream %s %s %d %s %s" % (call, cp, room, cuts(units, piece), b"".join(units).hex())


class StreamingCalls(unittest.TestCase):
    def check(self, page, cases):
        """cases: (call, units); each streamed in every room and piece size
        against one call into 4096 bytes."""
        lines, meta = ["host %s" % page], []
        for call, units in cases:
            lines.append(command(call, page, 4096, units, 1 << 20))
            for room in ROOMS:
                for piece in PIECES:
                    lines.append(command(call, page, room, units, piece))
            meta.append(call)
        answers = tool(lines)
        self.assertEqual(answers[0], "ok")
        at, bad = 1, []
        for call in meta:
            whole = answer(answers[at])
            for k, a in enumerate(answers[at + 1 : at + 1 + len(ROOMS) * len(PIECES)]):
                if answer(a) != whole:
                    bad.append("%s: %s\n  streamed: %s\n  whole:    %s" % (page, lines[at + 1 + k], a, answers[at]))
            at += 1 + len(ROOMS) * len(PIECES)
        self.assertEqual(bad[:5], [], "%d of %d streams differ" % (len(bad), len(meta) * len(ROOMS) * len(PIECES)))

    def test_codes_a_page_lacks_come_out_whole(self):
        tested = []
        for page, codec, chars in PAGES:
            missing = missing_codes(page, codec, 3) + ([bytes.fromhex("a2c8")] if page == "8100" else [])
            if not missing:
                continue  # the page has every code the codec knows
            tested.append(page)
            missing = [missing[k % len(missing)] for k in range(3)]
            real = [c.encode(codec) for c in chars]
            texts = [
                [b"A", b"A", missing[0], missing[0], b"B"],
                [b"A", b"A", missing[0], real[1]],
                [missing[1], real[0], missing[2], b"x", real[2], missing[0], missing[1], b"yz", real[1]],
            ]
            self.check(page, [(call, t) for call, _ in OUTOF for t in texts])
        self.assertIn("8100", tested)

    def test_characters_a_page_lacks_come_out_whole(self):
        for page, codec, chars in PAGES:
            texts = ["AA" + FOREIGN[0] + chars[0] + "B", FOREIGN[1] + chars[1] + FOREIGN[2] + FOREIGN[0] + "x" + chars[2]]
            cases = []
            for call, incodec in INTO:
                for t in texts:
                    cases.append((call, [c.encode(incodec) for c in t]))
            self.check(page, cases)

    def stream_all(self, page, cases, pieces=PIECES):
        """cases: (call, units); answers to one call into 4096 bytes and to
        every room and piece size, in that order per case."""
        lines = ["host %s" % page]
        for call, units in cases:
            lines.append(command(call, page, 4096, units, 1 << 20))
            lines += [command(call, page, room, units, piece) for room in ROOMS for piece in pieces]
        answers = tool(lines)
        self.assertEqual(answers[0], "ok")
        n = 1 + len(ROOMS) * len(pieces)
        return lines[1:], [answers[1 + k * n : 1 + (k + 1) * n] for k in range(len(cases))]

    def test_iso2022_targets_read_back_whole(self):
        for (page, codec, texts), runs, singles in zip(ISO2022, LONG_RUNS, SINGLES):
            # Pieces end behind a single-byte character, and anywhere
            # between characters (inside double-byte runs too: a call that
            # would end there without room for the closing leaves its last
            # character to the next call, whose input begins with it).
            # A call whose whole input is one double-byte character, in a
            # room that holds it with its escape but not its closing,
            # answers 32 with nothing left and the closing owed: the next
            # call, with the next piece, writes it first.
            cases = [(call, ascii_ended(t, incodec)) for call, incodec in INTO for t in texts]
            cases += [(call, [c.encode(incodec) for c in t]) for call, incodec in INTO for t in texts + runs + singles]
            lines, answers = self.stream_all(page, cases)
            bad = []
            for k, ((call, units), got) in enumerate(zip(cases, answers)):
                text = b"".join(units).decode(dict(INTO)[call])
                # One '#' for each character the page lacks (the Strict calls stop there).
                want = "".join(c if c.encode(codec, "ignore") else "#" for c in text)
                for j, a in enumerate(got):
                    rc, out = answer(a)
                    if call.endswith("Strict") and "#" in want:
                        if rc != 2048 or not want.startswith(out.decode(codec, "replace")):
                            bad.append("%s: %s\n  %s" % (page, lines[k * len(got) + j], a))
                        continue
                    if rc != 0 or out.decode(codec, "replace") != want or not closed(page, out):
                        bad.append("%s: %s\n  %s\n  reads %r, not %r" % (page, lines[k * len(got) + j], a,
                                                                    out.decode(codec, "replace"), want))
            self.assertEqual(bad[:5], [], "%d streams do not read back whole" % len(bad))

    def test_iso2022_sources_keep_their_set(self):
        for page, codec, texts in ISO2022:
            cases = []
            for t in texts:
                data = t.replace("\U0001f600", "").replace("\u0e01", "").encode(codec)
                units = iso2022_units(page, data)
                self.assertEqual(b"".join(units), data)
                cases += [(call, units) for call, _ in OUTOF]
            # The text in one piece: a piece that ends cleanly (result 0)
            # ends the text, and the next one starts in the initial set.
            lines, answers = self.stream_all(page, cases, pieces=[1 << 20])
            bad = []
            for k, ((call, units), got) in enumerate(zip(cases, answers)):
                want = b"".join(units).decode(codec).encode(dict(OUTOF)[call])
                self.assertEqual(answer(got[0]), (0, want), lines[k * len(got)])
                bad += ["%s: %s\n  %s" % (page, lines[k * len(got) + j], a)
                        for j, a in enumerate(got) if answer(a) != (0, want)]
            self.assertEqual(bad[:5], [], "%d streams differ" % len(bad))

    def test_the_issue_texts(self):
        # 41 41 a2c8 a2c8 42 and 41 41 a2c8 a4a2 of EUC-JP in a room of 3.
        lines = ["host 8100",
                 "stream UcnToUtf8nCP 8100 3 0 4141a2c8a2c842",
                 "stream UcnToUtf8nCP 8100 3 0 4141a2c8a4a2"]
        answers = tool(lines)
        self.assertEqual(answer(answers[1]), (0, b"AA####B"))
        self.assertEqual(answer(answers[2]), (0, "AA##あ".encode()))


if __name__ == "__main__":
    unittest.main()
