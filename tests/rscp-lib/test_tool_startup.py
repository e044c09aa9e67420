"""The archive tool's start-up of the code-page library on real files: the
code-page list TCPDB.DAT in the working directory, the catch-init file that
start-up must never delete, and a run as an unprivileged user. Archives are
read back with the independent reader of tests/archive-format."""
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
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


NAME = b"caf\xe9.txt"   # a code page 1100 name: stored as UTF-8


def run(args, cwd, nobody=False):
    cmd = [a.encode() for a in (NOBODY if nobody else []) + [ZORMUV]] + args
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


class ToolStartUp(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o777)
        with open(os.path.join(self.dir.encode(), NAME), "wb") as f:
            f.write(b"data\n")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def names(self, archive):
        with open(os.path.join(self.dir, archive), "rb") as f:
            return [e.name_bytes for e in muvfmt.read_archive(f.read())[1]]

    def test_bad_tcpdb_line_is_named_and_the_run_goes_on(self):
        with open(os.path.join(self.dir, "TCPDB.DAT"), "wb") as f:
            f.write(b"TCPDB\n1100\n11000\r\n4103\r\n")
        rc, _, err = run([b"-cf", b"a.lum", NAME], self.dir)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, 'TCPDB.DAT line 3: format error: "11000".\n')
        self.assertEqual(self.names("a.lum"), [NAME])

    def test_catch_init_file_is_left_alone(self):
        marker = os.path.join(self.dir, "RSCP_CATCH_INIT")
        with open(marker, "w") as f:
            f.write("mine\n")
        rc, _, err = run([b"-cf", b"b.lum", NAME], self.dir)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "")
        with open(marker) as f:
            self.assertEqual(f.read(), "mine\n")

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to switch users")
    def test_unreadable_tcpdb_as_unprivileged_user_is_silent(self):
        path = os.path.join(self.dir, "TCPDB.DAT")
        with open(path, "w") as f:
            f.write("x\n")
        os.chmod(path, 0o600)
        rc, _, err = run([b"-cf", b"c.lum", NAME], self.dir, nobody=True)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "")


if __name__ == "__main__":
    unittest.main()
