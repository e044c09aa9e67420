"""Exact texts of the UTF-16 layer's trace hooks, captured through a trace
function installed by the driver program (one fresh process per scenario,
so the first message of each carries the command line)."""
import itertools
import os
import re
import subprocess
import unittest

DRV = os.path.join(os.environ.get("ZOR_BUILD_DIR", "build"), "tests", "u16tracedrv")
END = "--- Unicode interface ------ End of message ------"
HEAD = re.compile(r"^--- Unicode interface \[(.*) line (-?\d+)\] pid = (\d+) time = (\d+):$")


def run(scenario, *args, env=None, stdin=None):
    e = dict(os.environ)
    for k in ("VEZOV_FILE_TRACE", "VEZOV_INIT_TRACE_LEVEL"):
        e.pop(k, None)
    e.update(env or {})
    p = subprocess.run([DRV, scenario] + list(args), capture_output=True, env=e, check=True,
                       input=stdin.encode() if stdin is not None else None)
    return p.stdout.decode("latin-1"), p.stderr.decode("latin-1"), p.returncode


def frames(out):
    """The captured texts in order, and the "=" lines."""
    texts, info = [], []
    lines = out.split("\n")
    i = 0
    while i < len(lines):
        if lines[i] == "<<<":
            j = lines.index(">>>", i + 1)
            texts.append("\n".join(lines[i + 1:j]))
            i = j + 1
        else:
            if lines[i].startswith("="):
                info.append(lines[i][1:])
            i += 1
    return texts, info


def split_head(test, text, pid=None):
    """Checks the first line of a framed message; returns (file, line, rest)."""
    first, _, rest = text.partition("\n")
    m = HEAD.match(first)
    test.assertIsNotNone(m, first)
    return m.group(1), int(m.group(2)), rest


CMD0 = "Cmdline : \n\n"


def split_reports(test, out):
    """The captured texts grouped into reports: each starts with a framed line."""
    texts, _ = frames(out)
    reports = []
    for t in texts:
        if HEAD.match(t.split("\n")[0]):
            reports.append([split_head(test, t)[2]])
        else:
            reports[-1].append(t)
    return reports


def hexb(data):
    cells = "".join(" %02x" % b for b in data).ljust(48)
    chars = "".join(chr(b) if 33 <= b <= 126 else "." for b in data).ljust(16)
    return cells + " |" + chars + "|"


def hexu(units):
    cells = "".join(" %04x" % u for u in units).ljust(40)
    chars = "".join(chr(u) if 32 <= u <= 127 else "." for u in units).ljust(8)
    return cells + "  |" + chars + "|"


def report(msg, bad, prev, src, first=False):
    """The lines of a conversion-error report of getcwdU16."""
    lines = [(CMD0 if first else "") + "getcwdU16 encountered invalid UTF-8" + msg]
    if bad:
        lines.append(hexb(bad))
    lines.append("Characters previously read:")
    lines += [hexu(prev[i:i + 8]) for i in range(0, len(prev), 8)]
    lines.append("All bytes to process")
    lines += [hexb(src[i:i + 16]) for i in range(0, min(len(src), 80), 16)]
    lines.append(END)
    return lines


def utf16_units(text):
    data = text.encode("utf-16-le")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def python_report(src, first=False):
    """The report Python's UTF-8 decoder implies: the bytes it names as
    invalid and the units decoded before them, or a text without fault."""
    try:
        return report(" (but where?)", b"", utf16_units(src.decode("utf-8")), src, first)
    except UnicodeDecodeError as e:
        return report("", src[e.start:e.end], utf16_units(src[:e.start].decode("utf-8")), src, first)


class Frames(unittest.TestCase):
    def test_set_trace_reports_and_silent_switch_off(self):
        out, _, _ = run("settrace")
        texts, info = frames(out)
        self.assertEqual(info, ["level 0", "level 7", "level -1"])
        bodies = [split_head(self, t)[2] for t in texts]
        names = ["high", "none", "", "low", "medium", ""]
        self.assertEqual(bodies[0], CMD0 + "U16 trace level set to high\n" + END)
        self.assertEqual(bodies[1:], ["U16 trace level set to %s\n%s" % (n, END) for n in names[1:]])

    def test_reports(self):
        out, err, _ = run("reports")
        texts, info = frames(out)
        self.assertEqual(info, ["errno 12"])
        self.assertEqual(err, "strdupU16 : malloc : Out of memory.\n")
        got = [split_head(self, t) for t in texts[:-1]]
        long_path = "/" + "p" * 90 + "/tail.txt"
        d60 = "d" * 52 + "/abc.cpp"
        want = [
            ("vezov1.cpp", 120, CMD0 + "Function openU16 :\nArray cpath length MAX_PATH_LN is too small.\n" + END),
            ("u16_str.cpp", 33, "strdupU16 : malloc : Out of memory.\n" + END),
            ("u16_prnt.cpp", 7, "Internal error\n" + END),
            ("u16_prnt.cpp", 9, "Error in format string at or near 'q':\nd %s and more\n" + END),
            # The text stops at 126 characters.
            ("u16_prnt.cpp", 10, "Error in format string at or near '%':\n" + "x" * (126 - 39) + "\n" + END),
            ("vezov2.cpp", 11, 'fopenXXXXX "/tmp/a.txt" (fileno 0x1f)\n' + END),
            ("vezov2.cpp", 12, 'open "...%s" (fileno 0x3)\n%s' % (long_path[-80:], END)),
            (d60, 1, "sixty"),
            ("..." + d60[-57:], 2, "sixty-one\n" + END),
        ]
        self.assertEqual(got[:len(want)], want)
        # Long texts are cut at byte 968 (with end line) or 1,020 of the message.
        t3, t4 = texts[len(want)], texts[len(want) + 1]
        self.assertTrue(t3.endswith("T\n" + END))
        self.assertEqual(len(t3) - len(END) - 1, 968)
        self.assertTrue(t4.endswith("T"))
        self.assertEqual(len(t4), 1020)
        self.assertEqual(texts[-1], END)

    def test_level_gates(self):
        out, err, _ = run("level0")
        texts, info = frames(out)
        self.assertEqual(info, ["errno 12"])
        self.assertEqual(err, "")
        bodies = [split_head(self, t)[2] for t in texts]
        # Level 3 is reported without a name; the format error needs above 3;
        # the file operation report has no gate.
        self.assertEqual(bodies, [CMD0 + "U16 trace level set to \n" + END, 'open "/p" (fileno 0x1)\n' + END])

    def test_alignment_report(self):
        out, _, _ = run("align")
        texts, info = frames(out)
        self.assertEqual(info, ["same 1", "same 1"])
        self.assertEqual(len(texts), 2)
        head = "dbgAlignCheckStringU16(): ERROR: The following string is unaligned:\n"
        f, line, body = split_head(self, texts[0])
        self.assertEqual((f, line, body), ("<unknown>", 0, CMD0 + head + "H\n" + END))
        raw = "".join(chr(ord("a") + i % 26) for i in range(1, 81))
        self.assertEqual(split_head(self, texts[1])[2], head + raw + "\n" + END)

    def test_conversion_error_reports(self):
        out, _, _ = run("converr")
        reports = split_reports(self, out)
        W = " (but where?)"
        want = [
            report(W, b"", [ord(c) for c in "ok "] + [0xE9] + [ord(c) for c in " text"], b"ok \xc3\xa9 text", True),
            report("", b"\xff", [0x61, 0x62], b"ab\xffcd"),
            report("", b"\xc3(", [0x61, 0x62], b"ab\xc3(x"),
            report("", b"\xe2\x82", [0x61, 0x62], b"ab\xe2\x82"),
            report("", b"\xe2\x00", [0x61, 0x62], b"ab\xe2"),
            report("", b"\xe2(\x80", [0x20AC], b"\xe2\x82\xac\xe2(\x80"),
            report(W, b"", [0x61, 0x62], b"abc\xff"),
            report(W, b"", [], b"abc\xff"),
            report(W, b"", [0x78, 0x79, 0xD83D, 0xDE00], b"xy\xf0\x9f\x98\x80"),
            report("", b"\xc0\xaf", [0x78, 0x79, 0xD83D, 0xDE00], b"xy\xf0\x9f\x98\x80\xc0\xaf"),
            report(W, b"", [0x78, 0x79], b"xy\xf0\x9f\x98\x80"),
            report("", b"\xf0\x9f", [0x61], b"a\xf0\x9f("),
            report("", b"\xf4", [0x61], b"a\xf4\x90\x80\x80"),
        ]
        self.assertEqual(reports[:len(want)], want)
        # Without a destination the whole valid prefix is decoded (the count
        # does not limit it) and the context shows its last 80 units.
        src = bytes(ord("A") + i % 26 for i in range(300)) + b"\x80"
        last = reports[len(want)]
        self.assertEqual(last[0], "a_function_name_longer_than_fifty_characters_is_cu encountered invalid UTF-8")
        prev = list(src[220:300])
        exp = report("", b"\x80", prev, src)
        self.assertEqual(last[1:], exp[1:])

    def test_four_byte_forms_name_the_bytes_python_names(self):
        # A lead byte from F0 up, then up to three bytes from a set around
        # the edges of the follow-byte ranges (the text ends where fewer are
        # given); Python's decoder is the reference for the bytes named and
        # for the units decoded before them.
        follow = [0x80, 0x8F, 0x90, 0xBF, 0xC0, 0x41]
        srcs = []
        for lead in list(range(0xF0, 0xF9)) + [0xFF]:
            for n in range(4):
                for tail in itertools.product(follow, repeat=n):
                    srcs.append(b"a" + bytes([lead]) + bytes(tail))
        srcs += [b"a\xf0\x90\x80\x80z", b"\xf4\x8f\xbf\xbf\xf4\x90\x80\x80", b"\xf3\xbf\xbf\xbf\xf0\x8f\xbf\xbf"]
        out, _, _ = run("converrin", stdin="".join(s.hex() + "\n" for s in srcs))
        reports = split_reports(self, out)
        self.assertEqual(len(reports), len(srcs))
        for i, (src, got) in enumerate(zip(srcs, reports)):
            self.assertEqual(got, python_report(src, i == 0), src.hex())

    def test_hex_dumps(self):
        out, _, _ = run("hex")
        texts, _ = frames(out)
        self.assertEqual(texts[0], " 0041 001f 0020 007f 0080 ffff 007e 0030  |A. \x7f..~0|")
        self.assertEqual(texts[1], " 0031 0032" + " " * 30 + "  |12      |")
        self.assertEqual(texts[2], " 21 7e 20 7f 80 41 42 43 44 45 46 47 48 49 4a 4b |!~...ABCDEFGHIJK|")
        self.assertEqual(texts[3], " 4c 4d 4e 4f 50 51" + " " * 30 + " |LMNOPQ          |")
        self.assertEqual(texts[4:9], [" 7a" * 16 + " |" + "z" * 16 + "|"] * 5)  # 80 bytes of 100
        self.assertEqual(texts[9:], [" c3 28" + " " * 42 + " |.(              |", "Characters previously read:",
                                     " 0061 0062 0063" + " " * 25 + "  |abc     |"])
        for t in texts:
            if t.startswith(" ") and "|" in t:
                self.assertIn(len(t), (52, 67))

    def test_file_tail_only_with_variable(self):
        for val, shown in (("1", True), ("yes", True), ("0", False), ("", False), (None, False)):
            env = {} if val is None else {"VEZOV_FILE_TRACE": val}
            out, _, _ = run("filetail", env=env)
            texts, info = frames(out)
            self.assertEqual(len(texts), 5 if shown else 0, val)
            self.assertEqual(info, ["pos %d" % (80 if shown else 0)], val)

    def test_command_line_in_first_message_only(self):
        out, _, _ = run("cmdline", "zormuv", "-c", b"\xe9t\xe9", "x" * 300)
        texts, info = frames(out)
        body1, body2 = [split_head(self, t)[2] for t in texts]
        line = "zormuv -c #t# " + "x" * (255 - len("zormuv -c #t# "))
        self.assertEqual(body1, "Cmdline : %s\n\nInternal error\n%s" % (line, END))
        self.assertEqual(body2, "Internal error\n" + END)
        self.assertEqual(info, ["saved 256"])

    def test_limits_and_widen(self):
        out, _, _ = run("limits")
        self.assertEqual(frames(out)[1], ["limits 100 3600 0", "limits 100 60", "limits 5 60"])
        out, _, _ = run("widen")
        self.assertEqual(frames(out)[1], ["0061", "0062", "00e9", "0000"] + ["7777"] * 4 +
                         ["0061", "0062", "0063"] + ["7777"] * 5)

    def test_default_writer_and_vezov_lines(self):
        out, err, _ = run("default")
        lines = err.split("\n")
        self.assertTrue(HEAD.match(lines[0]), lines[0])
        self.assertEqual(lines[1:], ["Cmdline : ", "", "Internal error", END, END, ""])
        for val, level, lines_out in (("high", 16, 2), ("medium", 4, 0), ("none", 0, 0), ("bogus", 1, 0), (None, 1, 0)):
            env = {} if val is None else {"VEZOV_INIT_TRACE_LEVEL": val}
            out, err, _ = run("vezov", env=env)
            self.assertEqual(frames(out)[1], ["level 1 7bit 0", "level %d 7bit 1" % level], val)
            if lines_out:
                pid = r"\d+"
                self.assertRegex(err, r"^\nVEZOV_INIT_TRACE_LEVEL set to 'high' {43} \[vezovtrc\.cpp \d+\] pid = %s\n"
                                 r"vezov_set7bitUnicode\(\) is called {47} \[vezovtrc\.cpp \d+\] pid = %s\n$" % (pid, pid))
            else:
                self.assertEqual(err, "", val)


if __name__ == "__main__":
    unittest.main()
