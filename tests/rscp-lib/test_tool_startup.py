"""The archive tool's start-up of the code-page library on real files: the
code-page list TCPDB.DAT in the working directory (also when something else
than a small regular file has that name), the catch-init file that start-up
must never delete, and a run as an unprivileged user. Archives are read back
with the independent reader of tests/archive-format."""
import os
import resource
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


OUTPUT_LIMIT = 1 << 20  # bytes the tool may write to its output files


def limit_output():
    resource.setrlimit(resource.RLIMIT_FSIZE, (OUTPUT_LIMIT, OUTPUT_LIMIT))


def run(args, cwd, nobody=False, timeout=120):
    """Runs the tool; its output goes to files of at most OUTPUT_LIMIT
    bytes, so a run that floods it is ended by SIGXFSZ."""
    cmd = [a.encode() for a in (NOBODY if nobody else []) + [ZORMUV]] + args
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run(cmd, cwd=cwd, stdout=out, stderr=err, timeout=timeout, preexec_fn=limit_output)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read().decode("latin-1"), err.read().decode("latin-1")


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

    def test_tcpdb_that_is_no_small_regular_file_is_refused_in_one_line(self):
        # Whatever has the name, the run ends promptly with the archive made
        # and one line that tells why the list was not (or not wholly) read.
        # A list still takes effect: a blended code page in it is reported.
        path = os.path.join(self.dir, "TCPDB.DAT")
        not_regular = 'TCPDB.DAT: not a regular file; not read.\n'
        too_large = 'TCPDB.DAT: larger than 4096 bytes; not read.\n'

        def write(data):
            with open(path, "wb") as f:
                f.write(data)

        def sparse():
            with open(path, "wb") as f:
                f.truncate(1 << 40)

        blended = "Syslog: k CP6 : rscpmc"
        cases = [
            ("fifo", lambda: os.mkfifo(path), not_regular),
            ("link to /dev/zero", lambda: os.symlink("/dev/zero", path), not_regular),
            ("link to /dev/urandom", lambda: os.symlink("/dev/urandom", path), not_regular),
            ("directory", lambda: os.mkdir(path), not_regular),
            ("huge sparse file", sparse, too_large),
            ("one line past the size", lambda: write(b"6100\n" + b"x" * 100000), too_large),
            # Reading the tool's own memory at address 0 fails with EIO.
            ("read error", lambda: os.symlink("/proc/self/mem", path),
             "TCPDB.DAT line 1: Input/output error; the rest is not read.\n"),
            ("long line inside the size", lambda: write(b"y" * 4000 + b"\n6100\n"),
             'TCPDB.DAT line 1: format error: "' + "y" * 20 + '".\n' + blended),
            ("link to a list", lambda: (write(b"TCPDB\r\n6100\r\n"),
                                        os.rename(path, path + ".real"),
                                        os.symlink("TCPDB.DAT.real", path)), blended),
        ]
        for name, make, want in cases:
            with self.subTest(name):
                for p in (path, path + ".real", os.path.join(self.dir, "t.lum")):
                    if os.path.isdir(p) and not os.path.islink(p):
                        os.rmdir(p)
                    elif os.path.lexists(p):
                        os.remove(p)
                make()
                rc, _, err = run([b"-cf", b"t.lum", NAME], self.dir, timeout=30)
                self.assertEqual(rc, 0, err[:400])
                self.assertEqual(err[:len(want)], want)
                lines = want.count("\n") + (0 if want.endswith("\n") else 1)
                self.assertEqual(err.count("\n"), lines, err[:400])
                self.assertEqual(self.names("t.lum"), [NAME])

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to switch users")
    def test_unreadable_tcpdb_as_unprivileged_user_is_told(self):
        path = os.path.join(self.dir, "TCPDB.DAT")
        with open(path, "w") as f:
            f.write("6100\n")
        os.chmod(path, 0o600)
        rc, _, err = run([b"-cf", b"c.lum", NAME], self.dir, nobody=True)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "TCPDB.DAT: Permission denied; not read.\n")
        self.assertEqual(self.names("c.lum"), [NAME])


if __name__ == "__main__":
    unittest.main()
