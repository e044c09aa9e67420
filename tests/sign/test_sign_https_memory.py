"""A signed create whose time stamp comes over https, with one allocation of
its TLS exchange failing (the preloaded fail_alloc_at, counted over the
whole process): the allocations of the SSL layer, of libssl and libcrypto
from the connection to the authority to the first bytes of its answer.
Every run ends as a whole signed archive (exit 0) or with "ZORMUV: can not
allocate new memory" and exit 2, never blaming the server (an SSL failure,
60), and leaves no archive or other new file behind.

The exchange is found in the manifest trace (level 3): by a bounded search
over the point from which memory stays exhausted, the least one at which
the connection still stands and the least one at which the answer's first
bytes are still read. SAMPLES points spread evenly between them are failed,
for an anonymous client and for one with its own certificate that checks
the server's name (ZORMANIFEST_SSL_PSE); ZOR_HTTPS_MEMORY_SAMPLES=all fails
every one. The preload cannot stand in for a sanitizer's allocator: under
ASan the test is skipped."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import signenv  # noqa: E402
import test_sign_https as https  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
from sanitizer import sanitized  # noqa: E402

ZORMUV = signenv.ZORMUV
FAIL_ALLOC_LIB = os.environ.get("ZOR_FAIL_ALLOC_LIB", "")
_SAMPLES = os.environ.get("ZOR_HTTPS_MEMORY_SAMPLES", "10")
SAMPLES = 1000000 if _SAMPLES == "all" else int(_SAMPLES)
NO_MEMORY = "ZORMUV: can not allocate new memory"
# What the trace writes (its file and, at level 3, dumps of the request):
# asked for, not left behind.
TRACE_PREFIX = "dev_"
TRACE = "dev_zormanifest.trc"
CONNECTED = "Connected to host/proxy"
ANSWER_READ = re.compile(r"Data read from ZorSSLRead \(rc = 0, bytesRead = [1-9]")


def spread(first, last, n):
    """n numbers spread evenly from first to last (all when there are no
    more)."""
    if last - first + 1 <= n:
        return list(range(first, last + 1))
    n = max(n, 2)
    return sorted({first + (last - first) * i // (n - 1) for i in range(n)})


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
@unittest.skipUnless(FAIL_ALLOC_LIB and os.path.exists(FAIL_ALLOC_LIB), "fail_alloc_at not built")
class HttpsExchangeMemory(signenv.SignedTestCase):
    PREFIX = "zorhttpsmem-"
    LIMIT = 100000

    @classmethod
    def setUpClass(cls):
        if sanitized(ZORMUV):
            raise unittest.SkipTest("the sanitizer's allocator cannot be replaced by the preload")
        super().setUpClass()
        cls.tls = os.path.join(cls.dir, "tls")
        cls.https, cls.url = https.https_authority(cls.tls, cls.authority.reply, limit=100000)
        cls.work = os.path.join(cls.dir, "work")

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "https"):
            cls.https.close()
        super().tearDownClass()

    def fresh(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        with open(os.path.join(self.work, "f.txt"), "wb") as f:
            f.write(b"signed over https\n" * 20)
        return self.work

    def run_at(self, env, at=None, exhausted=False):
        """One signed create in a fresh folder with allocation at failing
        (from at on with exhausted; none counted when at is None): exit
        code, what it said, its trace, and the names it left."""
        cwd = self.fresh()
        before = set(os.listdir(cwd))
        env = dict(env, LD_PRELOAD=FAIL_ALLOC_LIB, ZORMANIFEST_TRACELEVEL="3")
        if at is None:
            env["ZOR_FAIL_ALLOC_COUNT"] = "1"
        else:
            env["ZOR_FAIL_ALLOC_FROM" if exhausted else "ZOR_FAIL_ALLOC_AT"] = str(at)
        p = subprocess.run([ZORMUV, "-cf", "s.lum", "-S"] + self.sign_args(self.url) + ["f.txt"], cwd=cwd, env=env,
                           capture_output=True, timeout=120)
        path = os.path.join(cwd, TRACE)
        trace = ""
        if os.path.exists(path):
            with open(path, "rb") as f:
                trace = f.read().decode("latin-1")
        left = {n for n in set(os.listdir(cwd)) - before if not n.startswith(TRACE_PREFIX)}
        return p.returncode, (p.stdout + p.stderr).decode("latin-1").strip(), trace, left

    def whole(self, archive):
        """Whether the archive tests good with its signature."""
        p = subprocess.run([ZORMUV, "-tVf", archive], cwd=self.dir, env=self.env, capture_output=True, timeout=120)
        return p.returncode == 0

    def least_point(self, env, lo, hi, reached):
        """The least point from which memory may stay exhausted with
        reached(trace) still true, in (lo, hi]; bounded search."""
        for _ in range(40):
            if hi - lo <= 1:
                break
            mid = (lo + hi) // 2
            if reached(self.run_at(env, mid, exhausted=True)[2]):
                hi = mid
            else:
                lo = mid
        return hi

    def sweep(self, env):
        rc, said, trace, left = self.run_at(env)
        self.assertEqual(0, rc, said)
        self.assertTrue(ANSWER_READ.search(trace), trace[-2000:])
        count = int(said.rsplit("allocations=", 1)[1].split()[0])
        connected = self.least_point(env, 0, count + 1, lambda t: CONNECTED in t)
        answered = self.least_point(env, connected, count + 1, lambda t: ANSWER_READ.search(t) is not None)
        self.assertGreater(answered - connected, 100, "the TLS exchange holds too few allocations")
        failures = []
        memory = 0
        for at in spread(connected, answered, SAMPLES):
            rc, said, trace, left = self.run_at(env, at)
            why = None
            if rc == 2 and said.endswith(NO_MEMORY):
                memory += 1
            elif rc != 0:
                why = "exit %d" % rc
            elif "s.lum" not in left or not self.whole(os.path.join(self.work, "s.lum")):
                why = "ended 0 without a whole archive"
            if rc != 0 and left:
                why = "left %s" % sorted(left)
            if why is not None:
                blamed = re.findall(r"Zor\w+\(\) == -\d+ \(\w+\)", trace)
                failures.append("allocation %d of %d (exchange %d..%d): %s: %s %s" % (
                    at, count, connected, answered, why, said[-160:], blamed[-1:]))
        self.assertEqual([], failures, "\n".join(failures))
        self.assertGreater(memory, 0, "no run ended for memory")

    def test_anonymous_client(self):
        self.sweep(self.env)

    def test_client_with_its_certificate_checking_the_name(self):
        self.sweep(dict(self.env, ZORMANIFEST_SSL_PSE=os.path.join(self.tls, "client.pse")))


if __name__ == "__main__":
    unittest.main()
