"""Kernel support seen from outside: the release block and version requests
in real processes, the profiling-prefix rule, and the 1100 <-> UTF-8
conversions checked against Python's own codecs."""
import os
import re
import random
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(os.environ.get("ZOR_BUILD_DIR", ""), "tests", "krn-support",
                      "krnsupport_driver")
GOLDEN_FULL = os.path.join(HERE, "golden", "release-zormuv-full.txt")
GOLDEN_SHORT = os.path.join(HERE, "golden", "release-zormuv-short.txt")
TOOLONG = 32


def run(*args, env_extra=None, env_drop=()):
    env = dict(os.environ)
    for k in env_drop:
        env.pop(k, None)
    env.update(env_extra or {})
    return subprocess.run([DRIVER, *args], capture_output=True, env=env, timeout=60)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ReleaseBlock(unittest.TestCase):
    def test_version_requests(self):
        full, short = read(GOLDEN_FULL), read(GOLDEN_SHORT)
        # index 5 is a free row: generic heading, only the rows for every program
        short5 = short.replace(b"\nZORMUV information\n", b"\nexecutable information\n")
        # Only the kernel's own correction (row 4) applies to other executables.
        short5 = re.sub(rb"\npatch number +\d+\n", b"\npatch number                  4\n", short5)
        cases = [
            # (exe, command line after the program name, expected output)
            ("16", [], full),
            ("16", ["-V"], full),
            ("16", ["-v"], full),
            ("16", ["-version"], short),
            ("16", ["-VeRsIoN"], short),
            ("5", [], short5),          # index 5 always prints the short form
            ("5", ["-V"], short5),
        ]
        for exe, words, expected in cases:
            with self.subTest(exe=exe, words=words):
                r = run("checkargs", exe, "/opt/bin/zormuv", *words,
                        env_drop=("dbms_type",))
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, expected)
                self.assertEqual(r.stderr, b"")

    def test_not_a_version_request_returns(self):
        for words in (["-x"], ["foo"], ["-V", "-x"], ["-vv"], ["-versionx"]):
            with self.subTest(words=words):
                r = run("checkargs", "16", "zormuv", *words)
                self.assertEqual((r.returncode, r.stdout), (3, b"RETURNED\n"))

    def test_print_exit(self):
        for full, golden in (("1", GOLDEN_FULL), ("0", GOLDEN_SHORT)):
            with self.subTest(full=full):
                r = run("printexit", full, "16", env_drop=("dbms_type",))
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, read(golden))

    def test_output_reaches_a_pipe_before_exit(self):
        # stdout is a pipe here: the block must be flushed before the process ends
        r = subprocess.run(f"{DRIVER} printexit 1 16 | head -c 100000 | wc -c",
                           shell=True, capture_output=True, timeout=60)
        self.assertEqual(int(r.stdout), len(read(GOLDEN_FULL)))

    def test_other_program_patch_rows(self):
        # Only the rows for every program apply to index 55; the level and
        # number shown are those of its last applying row.
        r = run("printexit", "1", "55", env_drop=("dbms_type",))
        out = r.stdout.decode()
        self.assertIn("\nunknown information\n", out)
        rows = out.split("unknown patch information\n---------------------------\n")[1]
        self.assertEqual(rows, "( 0.004) Affinity: CPU numbers from 64 on and negative "
                               "numbers handled (note 2)\n")
        self.assertIn("\npatch number                  4\n", out)
        r = run("printexit", "1", "77")
        self.assertIn(b"\nexecutable information\n", r.stdout)


class GmonPrefix(unittest.TestCase):
    def test_program_name_is_appended_once(self):
        with tempfile.TemporaryDirectory() as d:
            tool = os.path.join(d, "tool")
            os.symlink(DRIVER, tool)
            r = subprocess.run([tool, "gmon"], capture_output=True, timeout=60,
                               env={**os.environ, "GMON_OUT_PREFIX": "gmon"})
            self.assertEqual(r.stdout, b"0 1 gmon_tool\n")

    def test_long_prefix_and_long_program_path_are_kept_whole(self):
        prefix = "p" * 300
        with tempfile.TemporaryDirectory() as d:
            folder = d
            for i in range(4):
                folder = os.path.join(folder, chr(ord("a") + i) * 150)
            os.makedirs(folder)
            tool = os.path.join(folder, "tool")
            os.symlink(DRIVER, tool)
            self.assertGreater(len(tool), 512)
            r = subprocess.run([tool, "gmon"], capture_output=True, timeout=60,
                               env={**os.environ, "GMON_OUT_PREFIX": prefix})
            self.assertEqual(r.stdout, ("0 1 %s_tool\n" % prefix).encode())

    def test_unset_variable_stays_unset(self):
        r = run("gmon", env_drop=("GMON_OUT_PREFIX",))
        self.assertEqual(r.stdout, b"0 1 (unset)\n")


def expected_from_utf8(data):
    """1100 text for UTF-8 bytes: Python's replacement decoding, then every
    character without a Latin-1 byte (U+FFFD included) becomes '#'."""
    text = data.decode("utf-8", "replace")
    return "".join(c if ord(c) < 256 else "#" for c in text).encode("latin-1")


class Conversions(unittest.TestCase):
    def convert(self, requests):
        """requests: list of (op, size, bytes) -> list of (rc, outlen, buffer)."""
        lines = "".join(f"{op} {size} {src.hex()}\n" for op, size, src in requests)
        r = subprocess.run([DRIVER, "convert"], input=lines.encode(), capture_output=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = []
        for line in r.stdout.decode().splitlines():
            rc, outlen, hexbuf = (line.split(" ") + [""])[:3]
            out.append((int(rc), int(outlen), bytes.fromhex(hexbuf)))
        self.assertEqual(len(out), len(requests))
        return out

    def test_every_byte_to_utf8_and_back(self):
        reqs = []
        for b in range(1, 256):
            reqs.append(("to-utf8", 8, bytes([b])))
            reqs.append(("from-utf8", 8, bytes([b]).decode("latin-1").encode("utf-8")))
        allbytes = bytes(range(1, 256))
        reqs.append(("to-utf8", 6 * 255 + 1, allbytes))
        reqs.append(("from-utf8", 4352, allbytes.decode("latin-1").encode("utf-8")))
        res = self.convert(reqs)
        for b in range(1, 256):
            utf8 = bytes([b]).decode("latin-1").encode("utf-8")
            rc, n, buf = res[2 * (b - 1)]
            self.assertEqual((rc, n, buf[:n + 1]), (0, len(utf8), utf8 + b"\0"), hex(b))
            rc, n, buf = res[2 * (b - 1) + 1]
            self.assertEqual((rc, n, buf[:n]), (0, 1, bytes([b])), hex(b))
        rc, n, buf = res[-2]
        want = allbytes.decode("latin-1").encode("utf-8")
        self.assertEqual((rc, n, buf[:n + 1]), (0, len(want), want + b"\0"))
        rc, n, buf = res[-1]
        self.assertEqual((rc, n, buf[:n]), (0, 255, allbytes))

    def test_substitution(self):
        cases = [
            "€".encode(), "日本語".encode(), "a\U0001F600b".encode(), "\ufffd".encode(),
            "é€ü".encode(),
            b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
            b"\xf5\x80", b"\xff", b"\x80", b"a\xe2\x82", b"\xe2\x82a", b"\xf0\x9f\x98",
            b"\xc3", b"\xc3\xc3\xa9", b"\xe2\x28\xa1", b"x\xf0\x28\x8c\xbc",
        ]
        rng = random.Random(4110)
        for _ in range(300):
            pool = [b"\x80", b"\xbf", b"\xc3", b"\xe2", b"\xf0", b"\xf4", b"\xff", b"a",
                    b"\xa9", b"\x82", b"\xac", b"\x9f"]
            cases.append(b"".join(rng.choice(pool) for _ in range(rng.randint(1, 12))))
        res = self.convert([("from-utf8", 4352, c) for c in cases])
        for src, (rc, n, buf) in zip(cases, res):
            want = expected_from_utf8(src)
            self.assertEqual((rc, buf[:n]), (0, want), src)

    def test_in_place_leaves_the_rest_of_the_buffer(self):
        src = "Grüße/€.txt".encode()
        (rc, n, buf), = self.convert([("from-utf8", 64, src)])
        want = b"Gr\xfc\xdfe/#.txt"
        self.assertEqual((rc, n), (0, len(want)))
        # the text and its terminator are copied back: no remains of the
        # UTF-8 text show behind the shorter local text
        self.assertEqual(buf[:len(want) + 1], want + b"\0")
        self.assertEqual(buf[len(want) + 1:len(src) + 1], src[len(want) + 1:] + b"\0")

    def test_in_place_name_of_the_buffer_size(self):
        # No terminator within size: only size bytes are read, the rest of
        # the larger buffer never shows in the result.
        name = "\u00e9".encode() * 4  # eight bytes, then more text behind the buffer
        (rc, n, buf), = self.convert([("from-utf8", 8, name + b"x")])
        self.assertEqual((rc, n), (TOOLONG, 4))
        self.assertEqual(buf[:5], b"\xe9" * 4 + b"\0")
        (rc, n, buf), = self.convert([("from-utf8", 4352, b"a" * 4351)])
        self.assertEqual((rc, n, buf[:4352]), (0, 4351, b"a" * 4351 + b"\0"))

    def test_output_limits(self):
        res = self.convert([
            ("to-utf8", 3, b"\xe9\xe9"),       # room for one 2-byte character
            ("to-utf8", 2, b"\xe9"),           # no room for it at all
            ("to-utf8", 1, b"abc"),            # only the terminator fits
            ("to-utf8", 4, b"abc"),            # exact fit
            # in place: the source holds size bytes; what lies behind them is
            # not read, and a character cut there is left out
            ("from-utf8", 3, "ééé".encode()),
            ("from-utf8", 1, b"a"),
        ])
        self.assertEqual(res[0][:2], (TOOLONG, 2))
        self.assertEqual(res[0][2][:3], b"\xc3\xa9\0")
        self.assertEqual(res[1][:2], (TOOLONG, 0))
        self.assertEqual(res[1][2][:1], b"\0")
        self.assertEqual(res[2][:3], (TOOLONG, 0, b"\0"))
        self.assertEqual(res[3][:3], (0, 3, b"abc\0"))
        self.assertEqual(res[4][:2], (TOOLONG, 1))
        self.assertEqual(res[4][2][:2], b"\xe9\0")
        self.assertEqual(res[5][:2], (TOOLONG, 0))


if __name__ == "__main__":
    unittest.main()
