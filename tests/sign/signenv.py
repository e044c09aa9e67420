"""What the end-to-end signing tests share: a folder of the test class's
own with the test PKI in it, a local time-stamp authority on loopback
(tools/tsa_server.py), and a run of the real zormuv, as root or as another
user through setpriv."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ZORMUV = os.environ.get("ZORMUV", "")
SRC = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SRC, "tools"))
sys.path.insert(0, os.path.join(SRC, "tests", "pylib"))
from tsa_server import Authority, Server  # noqa: E402
from testpki import make_pki  # noqa: E402

NOBODY = 65534


class SignedTestCase(unittest.TestCase):
    """Sets up cls.dir (mode 0755, so that user 65534 walks through it),
    cls.pki, cls.env and cls.tsa once for the class; PREFIX names the
    folder, LIMIT is how many requests the authority answers, WRAP runs
    the tool (as the first words of its command). Without a built zormuv
    the class is skipped."""
    PREFIX = "zorsign-"
    LIMIT = 200
    WRAP = ()   # a command every run of the tool goes through

    @classmethod
    def setUpClass(cls):
        if not (ZORMUV and os.path.exists(ZORMUV)):
            raise unittest.SkipTest("zormuv not built")
        cls.dir = tempfile.mkdtemp(prefix=cls.PREFIX)
        os.chmod(cls.dir, 0o755)
        cls.pki = os.path.join(cls.dir, "pki")
        make_pki(cls.pki)
        cls.env = dict(os.environ, SECUDIR=cls.pki, OPENSSL_CONF="/dev/null")
        cls.authority = Authority(cls.pki)
        cls.tsa = Server(cls.authority.handler, limit=cls.LIMIT)

    @classmethod
    def tearDownClass(cls):
        cls.tsa.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_tool(self, *args, cwd, user=None):
        """The tool's exit code and everything it printed."""
        prefix = list(self.WRAP)
        if user is not None:
            prefix += ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"]
        p = subprocess.run(prefix + [ZORMUV, *args], capture_output=True, env=self.env, cwd=cwd, timeout=120)
        return p.returncode, p.stdout + p.stderr

    @classmethod
    def sign_args(cls, url=None):
        """The options that sign with the test signer's key at the authority
        (or at url)."""
        return ["-tsaurl", url or cls.tsa.url, "-key", os.path.join(cls.pki, "signer.pse"), "-pwd", "test"]
