"""End-to-end tests of an extraction whose data fail: an archive cut inside
a file's data (from a file and from a pipe whose writer stops), a checksum
that does not match, compressed data that can not be unpacked. The file
being written is removed, as after a write error, and the message names
the cause; the files before it are whole. The archives come from the
independent writer (tests/archive-format/muvfmt.py). Test and list (-d, -t)
read the same archives and report the same, writing nothing. As root and
as user 65534, and through the programmatic entry."""
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "archive-format"))
import muvfmt  # noqa: E402

ZORMUV = os.environ.get("ZORMUV") or os.path.join(
    os.environ.get("ZOR_BUILD_DIR", "build"), "src", "zormuv")
RUNAPI_DRV = os.environ.get("RUNAPI_DRV") or os.path.join(
    os.environ.get("ZOR_BUILD_DIR", "build"), "tests", "runapi_drv")
NOBODY = 65534
IS_ROOT = os.geteuid() == 0
MTIME = 1_400_000_000
END = "unexpected end of file"


def run(args, cwd, user=None, pipe_from=None, program=ZORMUV):
    """Runs program (as user); with pipe_from its standard input is a pipe
    that cat fills with that file and then closes (the pipe is the user's
    own, so that /dev/stdin opens it again)."""
    cmd = [program] + args
    if pipe_from is not None:
        cmd = ["bash", "-c", 'cat "$0" | "$@"', pipe_from] + cmd
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
    p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=120)
    out = p.stdout.decode("latin-1")
    if "Sanitizer" in out or "runtime error" in out:
        raise AssertionError("sanitizer report:\n" + out)
    return p.returncode, out


class DataFailure(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zordata")
        os.chmod(self.dir, 0o777)
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        rng = random.Random(4)
        self.files = {
            "big/f1": rng.randbytes(200_000),                          # stored blocks
            "big/f2": b"".join(b"line %06d of text\n" % i for i in range(12_000)),  # compressed
            "big/f3": rng.randbytes(50_000),
        }
        items = [("DR", 0o40755, MTIME, b"big", b"")]
        items += [("RGZ" if n == "big/f2" else "RG", 0o100644, MTIME, n.encode(), d)
                  for n, d in self.files.items()]
        self.data = muvfmt.write_archive("2.01", items)
        # Where each file's blocks begin and end (the next record, or the end).
        self.span = {}
        names = list(self.files)
        for i, n in enumerate(names):
            begin = self.data.index(n.encode() + b"\0") + len(n) + 1
            end = (self.data.index(names[i + 1].encode() + b"\0") - muvfmt.RECORD.size
                   if i + 1 < len(names) else len(self.data))
            self.span[n] = (begin, end)
        self.assertEqual(self.files["big/f2"], muvfmt.read_archive(self.data)[1][2].data)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def users(self):
        return [None, NOBODY] if IS_ROOT else [None]

    def target(self, user):
        out = self.path("out")
        subprocess.run(["rm", "-rf", out], check=True)
        os.mkdir(out)
        if user is not None:
            os.chown(out, user, user)
        return out

    def archive(self, data):
        p = self.path("a.lum")
        with open(p, "wb") as f:
            f.write(data)
        os.chmod(p, 0o644)
        return p

    def assert_left(self, out, broken):
        """The file being written is gone; the ones before it are whole."""
        for name, content in self.files.items():
            if name == broken:
                self.assertFalse(os.path.lexists(os.path.join(out, name)), name)
                return
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(content, f.read(), name)

    def cuts(self):
        """(file, offset) pairs: in the first block, behind a whole block, in
        the checksum, in a compressed block, one byte short of the end."""
        b1, e1 = self.span["big/f1"]
        b2, e2 = self.span["big/f2"]
        b3, e3 = self.span["big/f3"]
        return [("big/f1", b1 + 3), ("big/f1", b1 + 6 + 65536), ("big/f1", b1 + 1000 + 65536),
                ("big/f1", e1 - 2), ("big/f2", b2 + 20), ("big/f2", e2 - 5), ("big/f3", e3 - 1)]

    def test_cut_archive(self):
        for broken, at in self.cuts():
            for source in ("file", "pipe"):
                for user in self.users():
                    with self.subTest(broken=broken, at=at, source=source, user=user):
                        out = self.target(user)
                        name = self.archive(self.data[:at])
                        if source == "file":
                            rc, text = run(["-xf", name, "-R", out], self.dir, user)
                        else:
                            rc, text = run(["-xf", "/dev/stdin", "-R", out], self.dir, user, pipe_from=name)
                            name = "/dev/stdin"
                        self.assertEqual(5, rc, text)
                        self.assert_left(out, broken)
                        self.assertEqual("ZORMUV: error reading from %s (error 5). %s" % (name, END),
                                         text.splitlines()[-1])

    def test_test_and_list_of_a_cut_archive(self):
        # Readers only: the same code and text, nothing written.
        for broken, at in self.cuts()[::3]:
            name = self.archive(self.data[:at])
            for args in (["-df", name], ["-dvf", name], ["-tf", name]):
                with self.subTest(args=args, at=at):
                    before = sorted(os.listdir(self.dir))
                    rc, text = run(args, self.dir)
                    self.assertEqual(5, rc, text)
                    self.assertEqual("ZORMUV: error reading from %s (error 5). %s" % (name, END),
                                     text.splitlines()[-1])
                    self.assertEqual(before, sorted(os.listdir(self.dir)))

    def test_damaged_data(self):
        b1, _ = self.span["big/f1"]
        b2, _ = self.span["big/f2"]
        bad_sum = bytearray(self.data)
        bad_sum[b1 + 6 + 65536 + 6 + 1000] ^= 0x55          # a byte of the second block
        bad_stream = bytearray(self.data)
        length = struct.unpack_from("<I", bad_stream, b2 + 2)[0]
        for i in range(b2 + 6 + 8, b2 + 6 + length, 7):          # the deflate data, not the header
            bad_stream[i] ^= 0xA5
        rows = [("checksum", bytes(bad_sum), "big/f1", (12,), "ZORMUV: checksum error in %s/big/f1 (error 12). "),
                ("stream", bytes(bad_stream), "big/f2", (11, 12), "ZORMUV: ")]
        for what, data, broken, codes, line in rows:
            for user in self.users():
                with self.subTest(what, user=user):
                    out = self.target(user)
                    rc, text = run(["-xf", self.archive(data), "-R", out], self.dir, user)
                    self.assertIn(rc, codes, text)
                    self.assertTrue(text.splitlines()[-1].startswith(line.replace("%s", out)
                                                                     if "%s" in line else line), text)
                    self.assert_left(out, broken)
                    rc, text = run(["-df", self.path("a.lum")], self.dir, user)
                    self.assertIn(rc, codes, text)

    def test_programmatic_entry(self):
        # The entry that embeds the tool removes the file as well.
        _, e1 = self.span["big/f1"]
        out = self.target(None)
        rc, text = run([self.archive(self.data[:e1 - 2]), out], self.dir, program=RUNAPI_DRV)
        self.assertEqual(0, rc, text)
        self.assertIn("ZORMUV: error reading from %s (error 5). %s\nCODE 5\n" % (self.path("a.lum"), END), text)
        self.assert_left(out, "big/f1")

    def test_whole_archive(self):
        for user in self.users():
            with self.subTest(user=user):
                out = self.target(user)
                rc, text = run(["-xf", self.archive(self.data), "-R", out], self.dir, user)
                self.assertEqual(0, rc, text)
                self.assert_left(out, None)


if __name__ == "__main__":
    unittest.main()
