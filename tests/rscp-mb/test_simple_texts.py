"""The simple conversion calls (each keeps one cached converter that no
caller can reset) on ISO-2022-JP (8200) and ISO-2022-KR (8599), against
Python's iso2022_jp and iso2022_kr codecs, in both directions:
- a text goes on through several calls, each into a small output and
  repeated on 32, in the shift state the previous call left: the bytes of
  one call with ample room;
- a text started after one the caller gave up on (the input inside a
  double-byte stretch, the output set still open) starts from the initial
  state on both sides, through the code-page, prepared and string calls;
  only the shift-back that a call of a caller that moves its rest owed when
  it had converted all its input (its output full in the open set) is
  written first, since that caller's text may go on in the next call, and
  only when the next text starts in the initial set (a double-byte first
  character writes its own escape, as in a fresh conversion);
- the string, counted, in-place and fixed-field calls hand their output
  back as final with any output size: it reads back whole and ends in the
  initial set, and holds the longest prefix of the text whose closed form
  fits (the fixed-field calls pad behind it); the prepared call without
  padding ends closed on every result but 32;
- the in-place call out of the process page reads its source within the
  size it is given: a character that size cuts (an escape, a pair, a
  multibyte sequence) is left out, not substituted, as Python's incremental
  decoder leaves it for more input; only the true end of the text makes a
  cut character broken input (one substitute)."""
import codecs
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_iso2022_rooms import closed  # noqa: E402

BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
TOOL = os.path.join(BUILD, "tests", "rscp-mb", "rscpsimpletool")

# Texts with ASCII before, between and after double-byte runs; "~" reads as
# a pair byte when a run is wrongly taken as still in force.
PAGES = {
    "8200": ("iso2022_jp", ["亜", "~亜A亜", "日本語のテキスト abc", "~表示/ソ十能予 (東京)x", "カナ~"]),
    "8599": ("iso2022_kr", ["한", "~한국a한", "한국어 텍스트 abc", "~가나다라 123 서울", "서울~"]),
}
# Calls into the page: (name, input codec); calls out of it: (name, output codec).
INTO = [("Utf8nToUcnCP", "utf-8"), ("Utf8nToUcnCPIgnOwn", "utf-8"), ("Utf8nToUcnCPStrict", "utf-8"),
        ("U16nToUcnCP", "utf-16-le"), ("U16nToUcnCP2", "utf-16-le")]
OUTOF = [("UcnToUtf8nCP", "utf-8"), ("UcnToUtf8nCPIgnOwn", "utf-8"), ("UcnToUtf8nCPStrict", "utf-8"),
         ("UcnToU16nCP", "utf-16-le"), ("UcnToU16nCP2", "utf-16-le")]
ROOMS = range(1, 17)


def tool(lines):
    r = subprocess.run([TOOL], input="".join(l + "\n" for l in lines).encode(), capture_output=True,
                       check=True, timeout=300)
    out = r.stdout.decode().splitlines()
    assert len(out) == len(lines), (len(out), len(lines), r.stderr[-500:])
    return out


def parse(answer):
    f = dict(x.split("=", 1) for x in answer.split() if "=" in x)
    assert "rc" in f, answer
    return int(f["rc"]), int(f.get("in", -1)), bytes.fromhex(f["out"]), answer.endswith(" stuck")


def owed(page, answer, length, text):
    """The shift-back that a call into the page (a code-page call or the
    prepared call without padding) still owed when it converted all its
    input (length bytes) and its full output ended in the open double-byte
    set: the next call with other input (text) writes it first when text
    starts in the initial set; a first character with an escape (or shift)
    of its own leaves the open set by itself and needs none."""
    rc, used, out, _ = parse(answer)
    if rc != 32 or used != length or closed(page, out) or not text or ord(text[0]) >= 0x80:
        return b""
    return b"\x1b(B" if page == "8200" else b"\x0f"


class SimpleTexts(unittest.TestCase):
    def check_into(self, page, text, out, what, first=b""):
        """first: the shift-back the previous call owed."""
        codec = PAGES[page][0]
        self.assertEqual(out.decode(codec), text, what)
        self.assertTrue(out.startswith(first), what)
        if page == "8200":
            self.assertEqual(out, first + text.encode(codec), what)

    def test_text_goes_on_through_several_calls(self):
        cases = []
        for page, (codec, texts) in PAGES.items():
            for t in texts:
                for call, incodec in INTO:
                    cases += [("into", page, t, call, room, "run %s %s %d %s" % (call, page, room, t.encode(incodec).hex()))
                              for room in ROOMS]
                for call, outcodec in OUTOF:
                    cases += [("outof", page, t, call, room, "run %s %s %d %s" % (call, page, room, t.encode(codec).hex()))
                              for room in ROOMS]
        for (way, page, t, call, room, line), answer in zip(cases, tool([c[-1] for c in cases])):
            rc, used, out, stuck = parse(answer)
            what = "%s room %d: %r -> %s" % (call, room, t, answer)
            if stuck:
                # Only an output smaller than one unit with its shifts may
                # stop a text: an escape, a pair and the shift back.
                self.assertLess(room, 8 if way == "into" else 4, what)
                continue
            self.assertEqual(rc, 0, what)
            if way == "into":
                self.check_into(page, t, out, what)
            else:
                codec = dict(OUTOF)[call]
                self.assertEqual(out, t.encode(codec), what)
                self.assertEqual(used, len(t.encode(PAGES[page][0])), what)

    def test_new_text_after_an_abandoned_one(self):
        cases = []
        for page, (codec, texts) in PAGES.items():
            for k, t in enumerate(texts):
                nxt = texts[(k + 1) % len(texts)]
                for call, incodec in INTO:
                    for room in ROOMS:
                        for again in (t, nxt):
                            cases.append(("into", page, again, call, room, [
                                "once %s %s %d %s" % (call, page, room, t.encode(incodec).hex()),
                                "run %s %s 4096 %s" % (call, page, again.encode(incodec).hex())]))
                for call, outcodec in OUTOF:
                    for room in ROOMS:
                        for again in (t, nxt):
                            cases.append(("outof", page, again, call, room, [
                                "once %s %s %d %s" % (call, page, room, t.encode(codec).hex()),
                                "run %s %s 4096 %s" % (call, page, again.encode(codec).hex())]))
        answers = tool([l for c in cases for l in c[-1]])
        for n, (way, page, again, call, room, lines) in enumerate(cases):
            rc, used, out, stuck = parse(answers[2 * n + 1])
            what = "%s after %s: %s -> %s" % (lines[1], lines[0], answers[2 * n], answers[2 * n + 1])
            self.assertEqual(rc, 0, what)
            if way == "into":
                first = owed(page, answers[2 * n], len(bytes.fromhex(lines[0].split()[-1])), again)
                self.check_into(page, again, out, what, first)
            else:
                self.assertEqual(out, again.encode(dict(OUTOF)[call]), what)

    def test_prepared_and_string_calls_of_the_process_page(self):
        # The process code page comes from the hook; a text that does not
        # fit is given up, the next one converted into ample room.
        for page, (codec, texts) in PAGES.items():
            lines, want = ["host %s" % page], []
            for k, t in enumerate(texts):
                nxt = texts[(k + 1) % len(texts)]
                for room in (1, 3, 5, 6, 7, 8, 9):
                    u8, enc = t.encode("utf-8"), t.encode(codec)
                    lines += ["prep1 Utf8nToUcnPrepared %d %s" % (room, u8.hex()),
                              "prep Utf8nToUcnPrepared 4096 %s" % nxt.encode("utf-8").hex(),
                              "prep1 UcnToUtf8nPrepared %d %s" % (room, enc.hex()),
                              "prep UcnToUtf8nPrepared 4096 %s" % nxt.encode(codec).hex(),
                              "str Utf8StrToUcStr %d %s" % (room, u8.hex()),
                              "str Utf8StrToUcStr 4096 %s" % nxt.encode("utf-8").hex(),
                              "str UcStrToUtf8Str %d %s" % (room, enc.hex()),
                              "str UcStrToUtf8Str 4096 %s" % nxt.encode(codec).hex(),
                              "str Utf8StrToUcStrInPlace %d %s" % (room, u8.hex()),
                              "str Utf8StrToUcStrInPlace 4096 %s" % nxt.encode("utf-8").hex(),
                              "str UcStrToUtf8StrInPlace %d %s" % (room, enc.hex()),
                              "str UcStrToUtf8StrInPlace 4096 %s" % nxt.encode(codec).hex()]
                    want += [("into", nxt), ("outof", nxt)] * 3
            answers = tool(lines)
            self.assertEqual(answers[0], "ok")
            for n, (way, text) in enumerate(want):
                line, answer = lines[2 + 2 * n], answers[2 + 2 * n]
                rc, _, out, _ = parse(answer)
                before = lines[1 + 2 * n]
                what = "%s after %s: %s -> %s" % (line, before, answers[1 + 2 * n], answer)
                self.assertEqual(rc, 0, what)
                first = b""
                if before.startswith("prep1 Utf8nToUcnPrepared "):
                    first = owed(page, answers[1 + 2 * n], len(bytes.fromhex(before.split()[-1])), text)
                if way == "into":
                    self.check_into(page, text, out, what, first)
                else:
                    self.assertEqual(out, text.encode("utf-8"), what)

    def test_final_output_ends_closed_in_any_size(self):
        # (command, call, bytes the call may write but the terminator, pads)
        calls = [("str", "Utf8StrToUcStr", -1, False), ("str", "Utf8StrToUcStrInPlace", -1, False),
                 ("cnt", "Utf8nToUcn", 0, False), ("prep1", "Utf8nToUcnPreparedFixed", 0, True),
                 ("prep1", "Utf8nToUcnPrepared", 0, False)]
        for page, (codec, texts) in PAGES.items():
            lines, meta = ["host %s" % page], []
            for t in texts:
                for cmd, call, less, pads in calls:
                    for size in range(1, 17):
                        lines.append("%s %s %d %s" % (cmd, call, size, t.encode("utf-8").hex()))
                        meta.append((t, call, size + less, pads))
            answers = tool(lines)
            self.assertEqual(answers[0], "ok")
            last = {}  # call -> its previous answer and input length
            for line, answer, (t, call, room, pads) in zip(lines[1:], answers[1:], meta):
                rc, _, out, _ = parse(answer)
                # The prepared call without padding writes first the
                # shift-back its previous call owed (in its room).
                first = owed(page, *last[call], t) if call == "Utf8nToUcnPrepared" and call in last else b""
                last[call] = (answer, len(t.encode("utf-8")))
                what = "%s %s: %s" % (page, line, answer)
                if call == "Utf8nToUcnPrepared" and rc == 32:
                    continue  # its caller goes on with fresh output
                self.assertTrue(out.startswith(first), what)
                out, room = out[len(first):], room - len(first)
                if pads:
                    self.assertEqual(len(out), room, what)
                    body = out.rstrip(b" ")
                else:
                    body = out
                # the longest prefix whose closed form fits
                k = max(j for j in range(len(t) + 1) if len(t[:j].encode(codec)) <= room or j == 0)
                if page == "8599":
                    # a designation per run here, one per text in Python: the
                    # prefix is the longest that reads back from what fits
                    k = max(j for j in range(len(t) + 1) if body.decode(codec).startswith(t[:j]))
                self.assertEqual(body.decode(codec), t[:k].rstrip(" ") if pads else t[:k], what)
                self.assertTrue(closed(page, body), what)
                self.assertEqual(rc, 0 if k == len(t) else 32, what)
                if page == "8200" and not pads:
                    self.assertEqual(out, t[:k].encode(codec), what)

    # Process page, its codec, texts of it.
    CUT_PAGES = [("8200", "iso2022_jp", PAGES["8200"][1] + ["~\u4e9c\t\u4e9c\u4e9c~"]),
                 ("8599", "iso2022_kr", PAGES["8599"][1]),
                 ("8000", "cp932", ["~\u4e9cA\u65e5\u672c", "\u30ab\u30ca abc \u6f22\u5b57"]),
                 ("8100", "euc_jp", ["~\u4e9cA\u65e5\u672c", "\u30ab\u30ca abc \u6f22\u5b57"]),
                 ("8400", "gbk", ["~\u4e2d\u6587A\u7e41", "abc \u4e2d\u6587 x"]),
                 ("8500", "cp949", ["~\ud55c\uad6dA\uc5b4", "abc \ud55c x"]),
                 ("4110", "utf-8", ["~\u4e9cA\u00e9\U0001f600", "abc \u20ac x"])]

    def test_in_place_call_leaves_out_what_its_size_cuts(self):
        for page, codec, texts in self.CUT_PAGES:
            lines, meta = ["host %s" % page], []
            for t in texts:
                src = t.encode(codec)
                for size in range(1, len(src) + 3):
                    lines.append("str UcStrToUtf8StrInPlace %d %s" % (size, src.hex()))
                    cut = len(src) >= size
                    # what a reader takes from the bytes within size: whole
                    # characters only while the text goes on behind them
                    read = codecs.getincrementaldecoder(codec)().decode(src[:size], final=not cut)
                    k = max(j for j in range(len(read) + 1) if len(read[:j].encode()) <= size - 1)
                    meta.append((read[:k].encode(), 32 if cut or k < len(read) else 0))
            answers = tool(lines)
            self.assertEqual(answers[0], "ok")
            for line, answer, (want, want_rc) in zip(lines[1:], answers[1:], meta):
                rc, _, out, _ = parse(answer)
                self.assertEqual((rc, out), (want_rc, want), "%s %s: %s" % (page, line, answer))

    def test_in_place_call_cut_inside_an_escape(self):
        # (page, source, size, result, output): cut by the size the call
        # stopped inside the escape or pair; at the true end the text is
        # broken there.
        cases = [("8200", "7e1b244224261b2842", 3, 32, "7e"),
                 ("8200", "1b2442386c1b2842091b2442386c1b2842", 10, 32, "e8aa9e09"),
                 ("8200", "1b2442386c386c1b2842", 6, 32, "e8aa9e"),
                 ("8200", "7e1b24", 16, 0, "7e23"),
                 ("8200", "1b2442386c38", 16, 0, "e8aa9e23"),
                 ("8000", "7e889f", 16, 0, "7ee4ba9c"),
                 ("8000", "7e88", 16, 0, "7e23")]
        for page, src, size, want_rc, want in cases:
            answers = tool(["host %s" % page, "str UcStrToUtf8StrInPlace %d %s" % (size, src)])
            rc, _, out, _ = parse(answers[1])
            self.assertEqual((rc, out.hex()), (want_rc, want), (page, src, size, answers[1]))


def closed(page, data):
    """The output ends in the initial single-byte set."""
    if page == "8200":
        sets = re.findall(rb"\x1b(\$B|\(B|\(J)", data)
        return not sets or sets[-1] != b"$B"
    return data.rfind(b"\x0e") <= data.rfind(b"\x0f")


if __name__ == "__main__":
    unittest.main()
