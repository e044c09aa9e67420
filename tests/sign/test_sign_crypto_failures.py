"""OpenSSL calls of the crypto library that fail as they do when memory
runs out (tests/sign/fail_crypto_call.c, preloaded, makes the named
constructor answer NULL), end to end with the real zormuv, the test PKI and
a local time-stamp authority: verifying a manifest (-M), extracting with
verification (-xV) and signing (create, sign, append) end with
"ZORMUV: can not allocate new memory" and exit code 2, never with a signal
or another cause; a create leaves no archive, a sign or an append leaves the
archive as it was."""
import hashlib
import os
import resource
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signenv import ZORMUV, SignedTestCase  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from sanitizer import sanitized  # noqa: E402

SHIM = os.environ.get("ZOR_FAIL_CRYPTO_LIB", "")
MEMORY = b"ZORMUV: can not allocate new memory"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
@unittest.skipUnless(SHIM and os.path.exists(SHIM), "fail_crypto_call not built")
class CryptoCallFailures(SignedTestCase):
    PREFIX = "zorsigncf-"

    def failing(self, call, *args, cwd):
        """The tool's exit code and output with call failing."""
        env = self.env
        # A sanitizer's runtime need not come first: the shim only answers.
        self.env = dict(env, LD_PRELOAD=SHIM, ZOR_FAIL_CRYPTO_CALL=call,
                        ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        try:
            return self.run_tool(*args, cwd=cwd)
        finally:
            self.env = env

    def signed_work(self):
        """A folder with a.txt, its signed archive s.lum and, in x/, the
        extraction with its manifest m.smf."""
        work = tempfile.mkdtemp(dir=self.dir)
        with open(os.path.join(work, "a.txt"), "wb") as f:
            f.write(b"signed content\n")
        rc, out = self.run_tool("-cf", "s.lum", "-S", *self.sign_args(), "a.txt", cwd=work)
        self.assertEqual(rc, 0, out)
        x = os.path.join(work, "x")
        os.mkdir(x)
        rc, out = self.run_tool("-xVf", "../s.lum", "-manifest", "m.smf", cwd=x)
        self.assertEqual(rc, 0, out)
        rc, out = self.run_tool("-M", "-f", "m.smf", cwd=x)
        self.assertEqual(rc, 0, out)
        return work, x

    def test_verification_ends_with_the_memory_message(self):
        work, x = self.signed_work()
        for call in ("X509_STORE_new", "X509_STORE_CTX_new", "TS_VERIFY_CTX_new"):
            for args in (("-M", "-f", "m.smf"), ("-xVf", "../s.lum", "-R", "again")):
                with self.subTest(call=call, args=args):
                    rc, out = self.failing(call, *args, cwd=x)
                    self.assertEqual(rc, 2, out)
                    self.assertIn(MEMORY, out)
                    self.assertNotIn(b"verification failed", out)

    def test_signing_ends_with_the_memory_message_and_keeps_no_archive(self):
        work, _ = self.signed_work()
        with open(os.path.join(work, "b.txt"), "wb") as f:
            f.write(b"appended\n")
        rc, out = self.run_tool("-cf", "u.lum", "a.txt", cwd=work)
        self.assertEqual(rc, 0, out)
        for call in ("TS_REQ_new", "TS_MSG_IMPRINT_new"):
            with self.subTest(call=call, command="create"):
                rc, out = self.failing(call, "-cf", "n.lum", "-S", *self.sign_args(), "a.txt", cwd=work)
                self.assertEqual(rc, 2, out)
                self.assertIn(MEMORY, out)
                self.assertFalse(os.path.exists(os.path.join(work, "n.lum")))
            for command, archive, extra in (("sign", "u.lum", ()), ("append", "s.lum", ("b.txt",))):
                with self.subTest(call=call, command=command):
                    path = os.path.join(work, archive)
                    before = digest(path)
                    flags = "-Sf" if command == "sign" else "-af"
                    more = () if command == "sign" else ("-S",)
                    rc, out = self.failing(call, flags, archive, *more, *self.sign_args(), *extra, cwd=work)
                    self.assertEqual(rc, 2, out)
                    self.assertIn(MEMORY, out)
                    self.assertEqual(digest(path), before)


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
class AddressSpaceLimits(SignedTestCase):
    """A signed create under address-space limits just below the least one
    it needs: where the crypto library cannot be mapped and where the
    network interface cannot set itself up, the run ends with the memory
    message and exit code 2, makes no archive and leaves one of the same
    name as it was (always so when the crypto library could not be
    loaded, which happens before the archive is opened) or, once emptied
    by the create, removed. The limits that reach each of the two are
    found by a bounded search (they move with the build and the system); the
    manifest trace (level 1) tells which step a run failed in."""
    PREFIX = "zorsignas-"
    TRACE = "dev_zormanifest.trc"
    LIBRARY = b"Couldn't load Crypto Library"
    NETWORK = b"NiInit() =="

    @classmethod
    def setUpClass(cls):
        # A sanitizer's runtime reserves terabytes of address space.
        if ZORMUV and os.path.exists(ZORMUV) and sanitized(ZORMUV):
            raise unittest.SkipTest("address-space limits do not apply under a sanitizer")
        super().setUpClass()

    def limited(self, kib, archive, cwd):
        """Exit code, output and manifest trace of a signed create of a.txt
        into archive with the address space limited to kib KiB."""
        trace = os.path.join(cwd, self.TRACE)
        if os.path.exists(trace):
            os.unlink(trace)

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
        p = subprocess.run([ZORMUV, "-cf", archive, "-S", *self.sign_args(), "a.txt"], cwd=cwd,
                           env=dict(self.env, ZORMANIFEST_TRACELEVEL="1"), capture_output=True,
                           preexec_fn=limit, timeout=120)
        text = b""
        if os.path.exists(trace):
            with open(trace, "rb") as f:
                text = f.read()
        return p.returncode, p.stdout + p.stderr, text

    def test_a_create_that_cannot_map_or_set_up_the_network_reports_memory(self):
        work = tempfile.mkdtemp(dir=self.dir)
        with open(os.path.join(work, "a.txt"), "wb") as f:
            f.write(b"signed content\n" * 100)
        old = os.path.join(work, "old.lum")
        with open(old, "wb") as f:
            f.write(b"an archive of the same name\n")
        before = digest(old)
        new = os.path.join(work, "new.lum")

        # The least limit (in steps of 64 KiB) under which the create
        # succeeds: at most 14 runs.
        lo, hi = 1024, 512 * 1024
        rc, out, _ = self.limited(hi, "new.lum", work)
        self.assertEqual(rc, 0, out)
        os.unlink(new)
        while hi - lo > 64:
            mid = (lo + hi) // 2
            rc, _, _ = self.limited(mid, "new.lum", work)
            if os.path.exists(new):
                os.unlink(new)
            if rc == 0:
                hi = mid
            else:
                lo = mid
        # Below it: every 96 KiB for 3 MiB, then every MiB (the crypto
        # library and its OpenSSL take some megabytes), down to the first
        # limit under which the run ends before the manifest library starts
        # (its trace is not written): the steps of interest lie above it.
        limits = [hi - 96 * k for k in range(1, 33)] + [hi - 3072 - 1024 * k for k in range(1, 21)]
        seen = set()
        reached_start = False
        for kib in limits:
            if kib < 1024 or reached_start:
                break
            for archive in ("new.lum", "old.lum"):
                rc, out, trace = self.limited(kib, archive, work)
                reached_start = reached_start or not trace
                with self.subTest(limit=kib, archive=archive):
                    self.assertGreaterEqual(rc, 0, out)
                    if rc == 0:
                        # (a limit that lets the run through after all)
                        if archive == "new.lum":
                            os.unlink(new)
                        else:
                            with open(old, "wb") as f:
                                f.write(b"an archive of the same name\n")
                            before = digest(old)
                        continue
                    self.assertEqual(rc, 2, out)
                    self.assertIn(MEMORY, out)
                    if archive == "new.lum":
                        self.assertFalse(os.path.exists(new), out)
                    elif self.LIBRARY in trace:
                        # The crypto library is loaded before the archive
                        # is opened: a failed load leaves it as it was.
                        self.assertTrue(os.path.exists(old), out)
                        self.assertEqual(digest(old), before, out)
                    elif os.path.exists(old):
                        self.assertEqual(digest(old), before, out)
                    else:
                        # A create empties an archive of its name as it
                        # starts (README): a failed one then removes it,
                        # never leaves it cut or partly written.
                        with open(old, "wb") as f:
                            f.write(b"an archive of the same name\n")
                        before = digest(old)
                    for cause in (self.LIBRARY, self.NETWORK):
                        if cause in trace:
                            seen.add(cause)
        # The search reached both steps; each ended as memory (above).
        self.assertIn(self.LIBRARY, seen, "no limit left the crypto library unmapped")
        self.assertIn(self.NETWORK, seen, "no limit failed the network interface's set-up")


if __name__ == "__main__":
    unittest.main()
