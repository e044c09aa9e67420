"""The README's signing example, run as written from the top of a built tree:
the block is taken from README.md, its PKI directory moved into a temporary
directory, and run with bash in a directory that shows the sources' tools/
and tests/ and the build tree as build/."""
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
            pki = os.path.join(work, "pki")
            script = script.replace("/tmp/pki", pki)
            p = subprocess.run(["bash", "-e", "-c", script], cwd=top, capture_output=True, text=True, timeout=300,
                               env=dict(os.environ, OPENSSL_CONF="/dev/null"))
            out = p.stdout + p.stderr
            self.assertEqual(p.returncode, 0, out)
            self.assertIn("ZORMUV: Signature of archive a.lum was successfully created", out)
            self.assertIn("ZORMUV: Signature Type    >ZOR validation<", out)
            with open(os.path.join(top, "out", "dir", "a.txt")) as f:
                self.assertEqual(f.read(), "hello\n")
            # The manifest extracted with -manifest checks out with -M.
            self.assertTrue(os.path.isfile(os.path.join(top, "out", "a.smf")), out)
            self.assertIn("ZORMUV:  Signature of manifest a.smf was successfully validated", out)
            # The example's last line stopped the authority it started.
            pid = int(open(os.path.join(pki, "tsa.pid")).read())
            for _ in range(50):
                if not authority_runs(pid):
                    break
                time.sleep(0.1)
            self.assertFalse(authority_runs(pid), "the authority still runs")
        finally:
            pidfile = os.path.join(work, "pki", "tsa.pid")
            if os.path.exists(pidfile):
                pid = int(open(pidfile).read())
                if authority_runs(pid):
                    os.kill(pid, 15)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
