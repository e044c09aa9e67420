"""Entry names through the archive tool: local (code page 1100) names are
stored as UTF-8, as Python's latin-1 codec gives them, and come back byte
for byte on extraction with nothing on stderr."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "archive-format"))
import muvfmt  # noqa: E402

BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
ZORMUV = os.environ.get("ZORMUV") or os.path.join(BUILD, "src", "zormuv")


def run(args, cwd):
    p = subprocess.run([ZORMUV.encode()] + args, cwd=cwd, capture_output=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


class Names(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp().encode()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_every_local_byte_round_trips(self):
        src = os.path.join(self.dir, b"src")
        os.mkdir(src)
        names = [bytes([b]) + b"-%02x" % b for b in range(0x20, 0x100) if b not in b"/\\.-"]
        names += [b"Gr\xfc\xdfe \xe9t\xe9.txt", b"\xff" * 200]
        for n in names:
            with open(os.path.join(src, n), "wb") as f:
                f.write(n)
        rc, _, err = run([b"-cf", b"../a.muv"] + names, src)
        self.assertEqual((rc, err), (0, b""))
        with open(os.path.join(self.dir, b"a.muv"), "rb") as f:
            stored = [e.name_bytes for e in muvfmt.read_archive(f.read())[1]]
        # The independent reader decodes the stored UTF-8 with Python's
        # strict codec and gives the latin-1 bytes of the result.
        self.assertEqual(sorted(stored), sorted(names))
        out = os.path.join(self.dir, b"out")
        os.mkdir(out)
        rc, _, err = run([b"-xf", b"../a.muv"], out)
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(sorted(os.listdir(out)), sorted(names))
        for n in names:
            with open(os.path.join(out, n), "rb") as f:
                self.assertEqual(f.read(), n)


if __name__ == "__main__":
    unittest.main()
