"""PSEs in the shapes the openssl command line makes them, end to end with
the real zormuv and a local time-stamp authority: the older encryption
(-legacy: RC2-40 and 3DES), a MAC over Whirlpool, no MAC at all; as the
signing key (-key) and as the trust store of -tVf and -M (SECUDIR). Without
OpenSSL's legacy module such a PSE is one that cannot be read, with
OpenSSL's reason, never "out of memory". And a crypto library that cannot be
loaded leaves no archive made and none cut."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signenv import ZORMUV, SignedTestCase  # noqa: E402

FAIL_ALLOC = os.environ.get("ZOR_FAIL_ALLOC_LIB", "")
MEMORY = b"ZORMUV: can not allocate new memory"
TRUST_STORES = ("WAWmgcrmw", "HEJkmdotmjkmr", "external")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class PseFormats(SignedTestCase):
    PREFIX = "zorsignpse-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.pki
        key = ["-inkey", p + "/signer.key", "-in", p + "/signer.pem", "-certfile", p + "/anchors-val.pem",
               "-passout", "pass:test"]
        cls.keys = {}
        for name, extra in [("legacy", ["-legacy"]), ("whirlpool", ["-legacy", "-macalg", "whirlpool"]),
                            ("nomac", ["-nomac"]), ("rc2-40", ["-legacy", "-keypbe", "PBE-SHA1-RC2-40"]),
                            ("rc2-128", ["-legacy", "-keypbe", "PBE-SHA1-RC2-128"])]:
            out = os.path.join(p, "signer-%s.pse" % name)
            r = subprocess.run(["openssl", "pkcs12", "-export", *key, *extra, "-out", out], env=cls.env,
                               capture_output=True, timeout=60)
            if r.returncode == 0:
                cls.keys[name] = out
        # A SECUDIR whose trust stores are all in the older encryption.
        cls.legacy_secudir = os.path.join(cls.dir, "legacy-secudir")
        shutil.copytree(p, cls.legacy_secudir)
        for store, anchors in zip(TRUST_STORES, ("anchors-prod.pem", "anchors-val.pem", "anchors-ext.pem")):
            subprocess.run(["openssl", "pkcs12", "-export", "-legacy", "-nokeys", "-in", os.path.join(p, anchors),
                            "-passout", "pass:", "-out", os.path.join(cls.legacy_secudir, store + ".pse")],
                           env=cls.env, check=True, capture_output=True, timeout=60)
        cls.no_modules = tempfile.mkdtemp(dir=cls.dir)

    def work(self):
        w = tempfile.mkdtemp(dir=self.dir)
        with open(os.path.join(w, "f1"), "wb") as f:
            f.write(b"signed with a PSE of another shape\n")
        return w

    def with_env(self, **extra):
        """Runs the next calls of run_tool with extra environment."""
        saved = self.env
        self.env = dict(saved, **extra)
        self.addCleanup(setattr, self, "env", saved)

    def key_args(self, key):
        return ["-tsaurl", self.tsa.url, "-key", key, "-pwd", "test"]

    def test_key_pses_sign_and_verify(self):
        self.assertIn("legacy", self.keys)
        self.assertIn("nomac", self.keys)
        # A key bag in RC2 (openssl pkcs12 -legacy reads it) is read too.
        self.assertIn("rc2-40", self.keys)
        self.assertIn("rc2-128", self.keys)
        for name, key in sorted(self.keys.items()):
            with self.subTest(pse=name):
                w = self.work()
                rc, out = self.run_tool("-cf", "s.lum", "-S", *self.key_args(key), "f1", cwd=w)
                self.assertEqual(rc, 0, out)
                rc, out = self.run_tool("-tVf", "s.lum", cwd=w)
                self.assertEqual(rc, 0, out)
                # A wrong password stays one.
                rc, out = self.run_tool("-cf", "w.lum", "-S", "-tsaurl", self.tsa.url, "-key", key, "-pwd", "nope",
                                        "f1", cwd=w)
                self.assertEqual(rc, 54, out)
                self.assertNotIn(MEMORY, out)
                self.assertFalse(os.path.exists(os.path.join(w, "w.lum")))

    def test_external_key_that_cannot_be_used_is_named_with_its_reason(self):
        """-tVf with -key of a PSE the crypto library refuses says which
        file and why after the warning about the external key; a PSE whose
        reading fails (EIO, EAGAIN) is an error reading it, with the file
        and the system's reason, never a locked profile."""
        w = self.work()
        rc, out = self.run_tool("-cf", "s.lum", "-S", *self.sign_args(), "f1", cwd=w)
        self.assertEqual(rc, 0, out)
        bad = os.path.join(w, "not.pse")
        with open(bad, "wb") as f:
            f.write(b"no PKCS#12 here\n")
        rc, out = self.run_tool("-tVf", "s.lum", "-key", bad, "-pwd", "test", cwd=w)
        self.assertEqual(rc, 54, out)
        self.assertIn(("\"%s\" is not a PKCS#12 PSE" % bad).encode(), out)
        shim = os.environ.get("ZOR_FAIL_CALL_LIB", "")
        if not shim or not os.path.exists(shim):
            self.skipTest("fail_call_at not built")
        key = os.path.join(self.pki, "signer.pse")
        for errno_value, reason in ((5, b"Input/output error"), (11, b"Resource temporarily unavailable")):
            with self.subTest(errno=errno_value):
                self.with_env(LD_PRELOAD=shim, ZOR_FAIL_READ_SUFFIX="/signer.pse",
                              ZOR_FAIL_READ_ERRNO=str(errno_value),
                              ASAN_OPTIONS=self.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
                rc, out = self.run_tool("-tVf", "s.lum", "-key", key, "-pwd", "test", cwd=w)
                self.assertEqual(rc, 54, out)
                self.assertIn(b"SSF_API_ERROR_READING_INPUT", out)
                self.assertNotIn(b"PROFILE_LOCKED", out)
                self.assertIn(('PSE "%s" cannot be read: ' % key).encode() + reason, out)

    def test_trust_stores_in_the_older_encryption(self):
        w = self.work()
        rc, out = self.run_tool("-cf", "s.lum", "-S", *self.sign_args(), "f1", cwd=w)
        self.assertEqual(rc, 0, out)
        x = os.path.join(w, "x")
        os.mkdir(x)
        self.with_env(SECUDIR=self.legacy_secudir)
        rc, out = self.run_tool("-tVf", "s.lum", cwd=w)
        self.assertEqual(rc, 0, out)
        rc, out = self.run_tool("-xVf", "../s.lum", "-manifest", "m.smf", cwd=x)
        self.assertEqual(rc, 0, out)
        rc, out = self.run_tool("-M", "-f", "m.smf", cwd=x)
        self.assertEqual(rc, 0, out)

    def test_without_the_legacy_module(self):
        # As the signing key: exit 54 with the file's name and OpenSSL's
        # reason; no archive is left.
        self.with_env(OPENSSL_MODULES=self.no_modules)
        w = self.work()
        key = self.keys["legacy"]
        rc, out = self.run_tool("-cf", "s.lum", "-S", *self.key_args(key), "f1", cwd=w)
        self.assertEqual(rc, 54, out)
        self.assertNotIn(MEMORY, out)
        self.assertIn(('PSE "%s" cannot be opened with this password (error:0308010C:digital envelope '
                       'routines::unsupported' % key).encode(), out)
        self.assertFalse(os.path.exists(os.path.join(w, "s.lum")))
        # A PSE of the current encryption without a MAC needs no module.
        rc, out = self.run_tool("-cf", "n.lum", "-S", *self.key_args(self.keys["nomac"]), "f1", cwd=w)
        self.assertEqual(rc, 0, out)
        # As the trust store: -tV and -M say so, never memory.
        x = os.path.join(w, "x")
        os.mkdir(x)
        rc, out = self.run_tool("-xVf", "../n.lum", "-manifest", "m.smf", cwd=x)
        self.assertEqual(rc, 0, out)
        self.with_env(SECUDIR=self.legacy_secudir)
        rc, out = self.run_tool("-tVf", "n.lum", cwd=w)
        self.assertIn(rc, (54, 55), out)
        self.assertNotIn(MEMORY, out)
        self.assertIn(b"cannot be opened with this password (error:0308010C:digital envelope routines::unsupported",
                      out)
        rc, out = self.run_tool("-M", "-f", "m.smf", cwd=x)
        self.assertEqual(rc, 55, out)
        self.assertNotIn(MEMORY, out)
        self.assertIn(b"unsupported", out)


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
class CryptoLibraryFirst(SignedTestCase):
    """The crypto library is loaded before the archive is made or cut."""
    PREFIX = "zorsignload-"

    def setUp(self):
        self.w = tempfile.mkdtemp(dir=self.dir)
        with open(os.path.join(self.w, "f1"), "wb") as f:
            f.write(b"content\n")
        rc, out = self.run_tool("-cf", "old.lum", "f1", cwd=self.w)
        self.assertEqual(rc, 0, out)
        self.old = digest(os.path.join(self.w, "old.lum"))

    def test_unloadable_library(self):
        bad = os.path.join(self.w, "notalibrary.so")
        with open(bad, "w") as f:
            f.write("not a shared object\n")
        for archive, cmd in [("new.lum", ["-cf"]), ("old.lum", ["-cf"]), ("new.lum", ["-af"]), ("old.lum", ["-af"]),
                             ("old.lum", ["-Sf"])]:
            with self.subTest(archive=archive, cmd=cmd):
                files = [] if cmd == ["-Sf"] else ["-S", "f1"]
                rc, out = self.run_tool(*cmd, archive, "-L", bad, *self.sign_args(), *files, cwd=self.w)
                self.assertEqual(rc, 56, out)
                self.assertIn(b"ZOR Crypto Library could not be loaded", out)
                self.assertFalse(os.path.exists(os.path.join(self.w, "new.lum")))
                self.assertEqual(digest(os.path.join(self.w, "old.lum")), self.old)

    @unittest.skipUnless(FAIL_ALLOC and os.path.exists(FAIL_ALLOC), "fail_alloc_at not built")
    def test_allocation_failures_while_loading(self):
        # The allocations a signed create makes until the library is loaded
        # (counted with a library that cannot be loaded: the run ends there),
        # each failed in turn: a run that fails leaves the old archive as it
        # was, and no run ends by a signal or the loader's abort.
        ldd = subprocess.run(["ldd", ZORMUV], capture_output=True, text=True, timeout=60).stdout
        if "libasan" in ldd or "libtsan" in ldd:
            self.skipTest("the sanitizer's allocator cannot be replaced by the preload")
        bad = os.path.join(self.w, "notalibrary.so")
        with open(bad, "w") as f:
            f.write("not a shared object\n")
        env = dict(self.env, LD_PRELOAD=FAIL_ALLOC, ZOR_FAIL_ALLOC_COUNT="1",
                   ASAN_OPTIONS=self.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        p = subprocess.run([ZORMUV, "-cf", "old.lum", "-S", "-L", bad, *self.sign_args(), "f1"], env=env,
                           cwd=self.w, capture_output=True, timeout=60)
        counts = [int(l.split(b"=")[1]) for l in p.stderr.splitlines() if l.startswith(b"allocations=")]
        self.assertTrue(counts, p.stderr)
        total = counts[-1]
        self.assertGreater(total, 0)
        env.pop("ZOR_FAIL_ALLOC_COUNT")
        for n in range(1, total + 1):
            env["ZOR_FAIL_ALLOC_AT"] = str(n)
            p = subprocess.run([ZORMUV, "-cf", "old.lum", "-S", *self.sign_args(), "f1"], env=env, cwd=self.w,
                               capture_output=True, timeout=60)
            out = p.stdout + p.stderr
            self.assertGreaterEqual(p.returncode, 0, (n, out))
            self.assertNotIn(p.returncode, (127, 134), (n, out))
            if p.returncode != 0:
                self.assertEqual(digest(os.path.join(self.w, "old.lum")), self.old, (n, out))
            else:
                # Signed anew: the next round starts from this archive.
                self.old = digest(os.path.join(self.w, "old.lum"))


if __name__ == "__main__":
    unittest.main()
