"""The README's signing example, run as written from the top of a built tree:
the block is taken from README.md and run with bash in a directory that
shows the sources' tools/ and tests/ and the build tree as build/, with
TMPDIR inside the test's own directory. The example works in a fresh
temporary folder of its own and leaves nothing at the top of the tree."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

SRC = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("ZOR_BUILD_DIR", os.path.join(SRC, "build"))
LEAD = "From the top of a built tree"


def authority_runs(pid):
    """Whether the process is the authority the example started."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"tsa_server.py" in f.read()
    except OSError:
        return False


def example():
    with open(os.path.join(SRC, "README.md")) as f:
        text = f.read()
    at = text.index(LEAD)
    rest = text[text.index("\n\n", at) + 2:]
    lines = []
    for line in rest.splitlines():
        if not line.startswith("    "):
            break
        lines.append(line[4:])
    return "\n".join(lines) + "\n"


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "src", "zormuv")), "zormuv not built")
class ReadmeSigningExample(unittest.TestCase):
    def test_runs_as_written(self):
        script = example()
        self.assertIn("tools/tsa_server.py", script)
        work = tempfile.mkdtemp(prefix="zorreadme-")
        try:
            top = os.path.join(work, "top")
            os.makedirs(top)
            for name, target in (("tools", os.path.join(SRC, "tools")), ("tests", os.path.join(SRC, "tests")),
                                 ("build", BUILD)):
                os.symlink(os.path.abspath(target), os.path.join(top, name))
            tmp = os.path.join(work, "tmp")
            os.makedirs(tmp)
            self.assertNotIn("/tmp/", script)
            p = subprocess.run(["bash", "-e", "-c", script], cwd=top, capture_output=True, text=True, timeout=300,
                               env=dict(os.environ, OPENSSL_CONF="/dev/null", TMPDIR=tmp))
            out = p.stdout + p.stderr
            self.assertEqual(p.returncode, 0, out)
            self.assertEqual(sorted(os.listdir(top)), ["build", "tests", "tools"])
            made = os.listdir(tmp)
            self.assertEqual(len(made), 1, made)
            folder = os.path.join(tmp, made[0])
            pki = os.path.join(folder, "pki")
            self.assertIn("ZORMUV: Signature of archive a.lum was successfully created", out)
            self.assertIn("ZORMUV: Signature Type    >ZOR validation<", out)
            with open(os.path.join(folder, "out", "dir", "a.txt")) as f:
                self.assertEqual(f.read(), "hello\n")
            # The manifest extracted with -manifest checks out with -M.
            self.assertTrue(os.path.isfile(os.path.join(folder, "out", "a.smf")), out)
            self.assertIn("ZORMUV:  Signature of manifest a.smf was successfully validated", out)
            # The example's last line stopped the authority it started.
            pid = int(open(os.path.join(pki, "tsa.pid")).read())
            stopped = False
            for _ in range(50):
                stopped = not authority_runs(pid)
                if stopped:
                    break
                time.sleep(0.1)
            self.assertTrue(stopped, "the authority still runs")
        finally:
            pidfiles = [os.path.join(work, "tmp", d, "pki", "tsa.pid")
                        for d in (os.listdir(os.path.join(work, "tmp")) if os.path.isdir(os.path.join(work, "tmp"))
                                  else [])]
            for pidfile in filter(os.path.exists, pidfiles):
                pid = int(open(pidfile).read())
                if authority_runs(pid):
                    os.kill(pid, 15)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
