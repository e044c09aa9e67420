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
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signenv import ZORMUV, SignedTestCase  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
