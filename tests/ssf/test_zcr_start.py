"""The crypto library's start and its first answers, each run in a process
of its own with the test PKI:
- OpenSSL's start at the library's load failing for memory (a preloaded
  allocator failing allocations made by libcrypto and libssl from an early
  point on, or one of them): zormuv -tVf and -xVf of a signed archive end
  with "ZORMUV: can not allocate new memory" and exit 2, never an abort;
  every TLS call on the half-started library answers memory
  (tests/ssf/zcr_start_probe.cpp), never a general failure or a bad
  argument, and makes nothing;
- one allocation of libcrypto's failing anywhere in the load (sampled):
  the start failed for memory even where OpenSSL went on, so the library
  driver (ssftool sign) is refused the library for memory and writes
  nothing, and a signed create ends with the memory message and 2 and
  leaves no archive;
- a TLS PSE whose read ran out of memory is named once in the error text;
- TLS calls that make contexts, SSLs and BIOs before SSL_API_startup answer
  "not started" (ZCR_SSLE_NOT_STARTED), not memory, and work after it;
- a PSE whose path stat() rejects (a symbolic link loop, a path through a
  file, a name too long) is an error reading it, with the file and the
  reason, not a locked profile;
- a signature refused before the signer is reached (SHA1) is explained by
  the library's own text."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sign"))
from signenv import ZORMUV, SignedTestCase  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
from sanitizer import sanitized  # noqa: E402

PROBE = os.environ.get("ZOR_START_PROBE", "")
SSFTOOL = os.environ.get("ZOR_SSFTOOL", "")
FAIL_ALLOC_LIB = os.environ.get("ZOR_FAIL_ALLOC_LIB", "")
MEMORY = b"ZORMUV: can not allocate new memory"
# Points of the load failed per program.
SAMPLES = 8
NO_MEMORY = "0x20000504"
NOT_STARTED = "0x20000510"

# A sanitizer's runtime starts before the preloaded allocator can serve it:
# the failing-allocation rounds run in the normal build only.
PRELOAD_OK = bool(ZORMUV) and os.path.exists(ZORMUV) and not sanitized(ZORMUV)


def spread(first, last, n):
    """n numbers spread evenly from first to last."""
    if last - first + 1 <= n:
        return list(range(first, last + 1))
    return sorted({first + (last - first) * i // (n - 1) for i in range(n)})


def probe_lines(out):
    """{call: (rc, err)} of the probe's output."""
    calls = {}
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 2 and words[1].startswith("rc="):
            err = words[2][4:] if len(words) > 2 and words[2].startswith("err=") else ""
            calls[words[0]] = (int(words[1][3:]), err)
    return calls


def probe_texts(out):
    """{call: text} of the probe's output."""
    return {l.split()[0]: l.split(" text=", 1)[1] for l in out.splitlines() if " text=" in l}


class CryptoStart(SignedTestCase):
    PREFIX = "zorzcrstart-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.work = tempfile.mkdtemp(dir=cls.dir)
        with open(os.path.join(cls.work, "a.txt"), "wb") as f:
            f.write(b"signed content\n")
        p = subprocess.run([ZORMUV, "-cf", "s.lum", "-S", *cls.sign_args(), "a.txt"], cwd=cls.work,
                           env=cls.env, capture_output=True, timeout=120)
        assert p.returncode == 0, p.stdout + p.stderr

    def failing(self, program, *args, cwd, how, at, libs="libcrypto,libssl"):
        env = dict(self.env, LD_PRELOAD=FAIL_ALLOC_LIB, ZOR_FAIL_ALLOC_LIBS=libs)
        env["ZOR_FAIL_ALLOC_" + how] = str(at)
        # The shim only fails: a sanitizer's runtime need not come first.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        p = subprocess.run([program, *args], cwd=cwd, env=env, capture_output=True, timeout=120)
        return p.returncode, p.stdout + p.stderr

    def allocations(self, program, *args, cwd, libs="libcrypto"):
        """How many allocations a run makes, counted for callers in libs."""
        env = dict(self.env, LD_PRELOAD=FAIL_ALLOC_LIB, ZOR_FAIL_ALLOC_LIBS=libs, ZOR_FAIL_ALLOC_COUNT="1")
        p = subprocess.run([program, *args], cwd=cwd, env=env, capture_output=True, timeout=120)
        return int(p.stderr.decode().strip().rsplit("allocations=", 1)[1])

    @unittest.skipUnless(PROBE and os.path.exists(PROBE), "zcr_start_probe not built")
    @unittest.skipUnless(SSFTOOL and os.path.exists(SSFTOOL), "ssftool not built")
    @unittest.skipUnless(FAIL_ALLOC_LIB and os.path.exists(FAIL_ALLOC_LIB), "fail_alloc_at not built")
    @unittest.skipUnless(PRELOAD_OK, "the sanitizer's allocator cannot be replaced by the preload")
    def test_allocation_failed_anywhere_in_the_start_is_memory(self):
        """OpenSSL goes on past many allocations it does not get during its
        start: a cipher whose lock could not be made is left out of its
        method store, which is never built again, and the first signature
        fails much later for want of it ("unsupported"). One allocation of
        libcrypto's failing at any point of the load fails the load for
        memory. The load's allocations are counted in a run that only loads
        the library (the last few are left out: the exit's); the tool
        links no libcrypto of its own, so its load counts the same."""
        def round_in_fresh_folder(program, *args, at):
            x = tempfile.mkdtemp(dir=self.work)
            try:
                rc, out = self.failing(program, *args, cwd=x, how="AT", at=at, libs="libcrypto")
                return rc, out, os.listdir(x)
            finally:
                shutil.rmtree(x, ignore_errors=True)
        failures = []
        # The library driver: SsfSupLoadLib, then a signature.
        load = self.allocations(SSFTOOL, "load-only", cwd=self.work)
        for at in spread(1, load - 8, SAMPLES):
            rc, out, left = round_in_fresh_folder(SSFTOOL, "sign", os.path.join(self.pki, "signer.pse"), "test",
                                                  os.path.join(self.work, "a.txt"), "o.p7s", at=at)
            if rc != 3 or b"load=SSF_SUP_NOMEMORY" not in out or left:
                failures.append("ssftool sign, allocation %d of %d: exit %d, left %s: %s" % (at, load, rc, left, out))
        # The tool: a signed create.
        load = self.allocations(PROBE, "load", cwd=self.work)
        for at in spread(1, load - 8, SAMPLES):
            rc, out, left = round_in_fresh_folder(ZORMUV, "-cSvf", "n.lum", *self.sign_args(),
                                                  "../a.txt", at=at)
            if rc != 2 or not out.rstrip().endswith(MEMORY) or left:
                failures.append("signed create, allocation %d of %d: exit %d, left %s: %s" % (at, load, rc, left, out))
        self.assertEqual([], failures, "\n".join(failures))

    @unittest.skipUnless(PROBE and os.path.exists(PROBE), "zcr_start_probe not built")
    @unittest.skipUnless(FAIL_ALLOC_LIB and os.path.exists(FAIL_ALLOC_LIB), "fail_alloc_at not built")
    @unittest.skipUnless(PRELOAD_OK, "the sanitizer's allocator cannot be replaced by the preload")
    def test_tls_pse_read_out_of_memory_names_the_pse_once(self):
        """A TLS PSE (no password) whose read fails for memory: the answer
        is memory and its text names the PSE once. The read is most of the
        allocations a run with the PSE makes beyond one without it."""
        pse = os.path.join(self.work, "nopw.pse")
        if not os.path.exists(pse):
            subprocess.run(["openssl", "pkcs12", "-export", "-inkey", os.path.join(self.pki, "signer.key"),
                            "-in", os.path.join(self.pki, "signer.pem"), "-passout", "pass:", "-out", pse],
                           env=self.env, check=True, capture_output=True, timeout=60)
        without = self.allocations(PROBE, "started", cwd=self.work)
        whole = self.allocations(PROBE, "started", pse, cwd=self.work)
        self.assertGreater(whole, without)
        ran_out = 0
        for at in spread(without, whole - (whole - without) // 8, 6):
            with self.subTest(at=at):
                rc, out = self.failing(PROBE, "started", pse, cwd=self.work, how="AT", at=at, libs="libcrypto")
                text = out.decode(errors="replace")
                self.assertEqual(rc, 0, text)
                if probe_lines(text).get("SSL_CTX_set_default_pse_by_name", (1, ""))[1] != NO_MEMORY:
                    continue
                ran_out += 1
                said = probe_texts(text)["SSL_CTX_set_default_pse_by_name"]
                self.assertEqual(said.count('"%s"' % pse), 1, said)
                self.assertIn("out of memory", said)
        self.assertGreater(ran_out, 0)

    @unittest.skipUnless(FAIL_ALLOC_LIB and os.path.exists(FAIL_ALLOC_LIB), "fail_alloc_at not built")
    @unittest.skipUnless(PRELOAD_OK, "the sanitizer's allocator cannot be replaced by the preload")
    def test_tool_ends_with_memory_when_openssl_cannot_start(self):
        x = tempfile.mkdtemp(dir=self.work)
        for args in (("-tVf", "../s.lum"), ("-xVf", "../s.lum")):
            for at in range(1, 8):
                with self.subTest(args=args, exhausted_from=at):
                    rc, out = self.failing(ZORMUV, *args, cwd=x, how="FROM", at=at)
                    self.assertEqual(rc, 2, out)
                    self.assertIn(MEMORY, out)
                    self.assertFalse(os.path.exists(os.path.join(x, "a.txt")), out)

    @unittest.skipUnless(PROBE and os.path.exists(PROBE), "zcr_start_probe not built")
    @unittest.skipUnless(FAIL_ALLOC_LIB and os.path.exists(FAIL_ALLOC_LIB), "fail_alloc_at not built")
    @unittest.skipUnless(PRELOAD_OK, "the sanitizer's allocator cannot be replaced by the preload")
    def test_tls_calls_answer_memory_on_a_library_that_did_not_start(self):
        pse = os.path.join(self.pki, "signer.pse")
        half_started = 0
        for how, at in [("AT", n) for n in range(1, 9)] + [("FROM", n) for n in range(1, 8)]:
            with self.subTest(how=how, at=at):
                rc, out = self.failing(PROBE, "started", pse, cwd=self.work, how=how, at=at)
                text = out.decode(errors="replace")
                self.assertEqual(rc, 0, text)
                calls = probe_lines(text)
                self.assertIn("SSL_CIPHER_SUITE_get_name_info", calls, text)
                if calls.get("zorcr_init", (0, ""))[0] != 4:
                    continue
                half_started += 1
                # Nothing runs on the half-started library: each call fails
                # for memory, and no context is made for the others.
                for name in ("SSL_API_startup", "SSL_CTX_new", "SSL_new", "BIO_new", "SSL_CIPHER_SUITE_get_name_info"):
                    self.assertEqual(calls[name], (0, NO_MEMORY), "%s: %s" % (name, text))
                self.assertNotIn("SSL_CTX_set_default_pse_by_name", calls, text)
        # The library's start fails for memory at the first few points.
        self.assertGreater(half_started, 0)

    @unittest.skipUnless(PROBE and os.path.exists(PROBE), "zcr_start_probe not built")
    def test_tls_calls_before_startup_answer_not_started(self):
        p = subprocess.run([PROBE, "early"], env=self.env,
                           capture_output=True, timeout=60, text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        lines = p.stdout.splitlines()
        cut = next(i for i, l in enumerate(lines) if l.startswith("SSL_API_startup "))
        before, after = probe_lines("\n".join(lines[:cut])), probe_lines("\n".join(lines[cut:]))
        for name in ("SSL_CTX_new", "SSL_new", "BIO_new"):
            self.assertEqual(before[name], (0, NOT_STARTED), p.stdout)
        self.assertEqual(after["SSL_API_startup"][0], 1, p.stdout)
        for name in ("SSL_CTX_new", "SSL_new", "BIO_new", "SSL_CIPHER_SUITE_get_name_info"):
            self.assertEqual(after[name][0], 1, p.stdout)

    def test_pse_path_that_stat_rejects_is_a_read_error(self):
        d = tempfile.mkdtemp(dir=self.work)
        os.symlink("loop2.pse", os.path.join(d, "loop1.pse"))
        os.symlink("loop1.pse", os.path.join(d, "loop2.pse"))
        cases = [
            (os.path.join(d, "loop1.pse"), b"Too many levels of symbolic links"),
            (os.path.join(self.work, "a.txt", "x.pse"), b"Not a directory"),
            (os.path.join(d, "n" * 300 + ".pse"), b"File name too long"),
        ]
        for key, reason in cases:
            with self.subTest(key=key[-40:], run="sign"):
                rc, out = self.run_tool("-cf", "n.lum", "-S", "-tsaurl", self.tsa.url, "-key", key, "-pwd", "test",
                                        "a.txt", cwd=self.work)
                self.assertEqual(rc, 54, out)
                self.assertIn(b"signer 272: PSE \"" + key.encode() + b"\" cannot be read: " + reason, out)
                self.assertFalse(os.path.exists(os.path.join(self.work, "n.lum")), out)
            with self.subTest(key=key[-40:], run="verify"):
                rc, out = self.run_tool("-tVf", "s.lum", "-key", key, "-pwd", "test", cwd=self.work)
                self.assertEqual(rc, 54, out)
                self.assertIn(b"SSF-RC: SSF_API_ERROR_READING_INPUT", out)
                self.assertIn(b"PSE \"" + key.encode() + b"\" cannot be read: " + reason, out)

    def test_refused_hash_is_explained_by_the_library(self):
        rc, out = self.run_tool("-cVf", "o.lum", "-y", "SHA1", *self.sign_args(), "a.txt", cwd=self.work)
        self.assertNotEqual(rc, 0, out)
        self.assertIn(b"hash algorithm SHA1 is insecure", out)
        self.assertNotIn(b"SsfSupLastErrorInfo failed", out)
        self.assertFalse(os.path.exists(os.path.join(self.work, "o.lum")), out)


if __name__ == "__main__":
    unittest.main()
