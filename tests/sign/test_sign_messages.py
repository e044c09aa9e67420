"""What the tool tells the user about signed archives, end to end with the
real zormuv, the test PKI and a local time-stamp authority on loopback
(tools/tsa_server.py): an entry behind the signed manifest under -S and
under -V, a signing whose time stamp could not be fetched, a revocation
list that cannot be opened (also as an unprivileged user)."""
import errno
import os
import resource
import shutil
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signenv import NOBODY, ZORMUV, SignedTestCase  # noqa: E402
from tsa_server import Server, recv_request  # noqa: E402
BEHIND = b"Entry >d/b< is not in the manifest: it follows the signed manifest entry"


def close_without_answer(server, conn):
    """A time-stamp authority that reads the request and closes."""
    server.requests.append(recv_request(conn))


def closed_port():
    """A loopback port nobody listens on: bound, never listened to, and
    held while the test runs, so that no other program takes it."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
class SignedArchiveMessages(SignedTestCase):
    PREFIX = "zorsignmsg-"

    def work(self):
        d = tempfile.mkdtemp(dir=self.dir)
        os.chmod(d, 0o755)
        os.mkdir(os.path.join(d, "d"))
        for n in ("a", "b"):
            with open(os.path.join(d, "d", n), "w") as f:
                f.write(n * 10 + "\n")
        return d

    def verify_three_ways(self, archive, cwd, code, text=None, user=None, extra=()):
        """-tVf, -dVf and -xVf (into a fresh directory) end with code and
        show text; returns what the extraction wrote."""
        target = tempfile.mkdtemp(dir=self.dir)
        os.chmod(target, 0o777)
        for check in (["-tVf", archive], ["-dVf", archive], ["-xVf", archive, "-R", target]):
            with self.subTest(check=check[0], archive=os.path.basename(archive), user=user):
                rc, out = self.run_tool(*check, *extra, cwd=cwd, user=user)
                self.assertEqual(rc, code, out)
                if text is not None:
                    self.assertIn(text, out)
        return os.listdir(target)

    def test_entry_behind_the_manifest_lists_under_S_and_fails_under_V(self):
        """A signed [d/a, SIGNATURE.SMF] with a plain append of d/b: a
        listing under -S alone lists all three entries with a warning and
        exits 0; -V refuses with a text that names the entry and no
        crypto-library code, for nothing failed there."""
        work = self.work()
        rc, out = self.run_tool("-cf", "s.lum", "-S", *self.sign_args(), "d/a", cwd=work)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.verify_three_ways("s.lum", work, 0), ["d"])
        rc, out = self.run_tool("-af", "s.lum", "d/b", cwd=work)
        self.assertEqual(rc, 0, out)
        for args in (["-tf", "s.lum", "-S"], ["-tvf", "s.lum", "-S"], ["-S", "-tf", "s.lum"]):
            with self.subTest(args=args):
                rc, out = self.run_tool(*args, cwd=work)
                self.assertEqual(rc, 0, out)
                self.assertIn(b"ZORMUV: warning: " + BEHIND + b"\n", out)
                names = [line.split()[-1] for line in out.decode("latin-1").splitlines()
                         if line.startswith("-rw")]
                self.assertEqual(names, ["d/a", "SIGNATURE.SMF", "d/b"], out)
        written = self.verify_three_ways(
            "s.lum", work, 60, b"ZORMUV: error in signature verification (error 60). \nDetail: " + BEHIND + b"\n")
        self.assertEqual(written, [])
        rc, out = self.run_tool("-tVf", "s.lum", cwd=work)
        self.assertNotIn(b"SSF-RC", out)

    def test_signing_without_a_time_stamp_says_which_step_failed(self):
        """An authority that closes without an answer and an address nobody
        listens on: the signing fails with 60, the detail says that no time
        stamp came and why, no crypto-library code is named, and no archive
        is left; kept with -i, the archive is not taken as signed."""
        silent = Server(close_without_answer, limit=10)
        self.addCleanup(silent.close)
        port = closed_port()
        self.addCleanup(port.close)
        refused = "http://127.0.0.1:%d/ts" % port.getsockname()[1]
        head = b"ZORMUV: error in signature verification (error 60). \nDetail: Signing failed: no time stamp from " \
               b"the time-stamp authority: "
        cases = [("closed without an answer", silent.url, b"The partner closed the connection without an answer"),
                 ("connection refused", refused, b"Connection to host/proxy failed")]
        for what, url, reason in cases:
            with self.subTest(what):
                work = self.work()
                rc, out = self.run_tool("-cf", "t.lum", "-S", *self.sign_args(url), "d", cwd=work)
                self.assertEqual(rc, 60, out)
                self.assertIn(head + reason, out)
                self.assertNotIn(b"SSF-RC", out)
                self.assertFalse(os.path.exists(os.path.join(work, "t.lum")))
                rc, out = self.run_tool("-cif", "t.lum", "-S", *self.sign_args(url), "d", cwd=work)
                self.assertEqual(rc, 60, out)
                self.verify_three_ways("t.lum", work, 59, b"ZORMUV: t.lum is not digitally signed")
        self.assertTrue(silent.requests, "the silent authority was asked")

    def test_a_key_that_cannot_be_read_ends_like_a_missing_one(self):
        """-key naming a file whose read fails (/proc/self/mem passes the
        "is a file" check, its read gives EIO), one user 65534 may not open
        or reach (in a folder it may not enter), a path through a file, a
        folder and a FIFO (never opened): the signing ends as with a missing
        key, 54 with a ZORMUV message and the archive removed, but with its
        own reason, not as "not found"; -i keeps it, unsigned."""
        work = self.work()
        os.chmod(work, 0o777)   # user 65534 writes the archive
        private = os.path.join(work, "private.pse")
        shutil.copy(os.path.join(self.pki, "signer.pse"), private)
        os.chmod(private, 0o600)
        os.mkdir(os.path.join(work, "locked"), 0o700)
        locked = os.path.join(work, "locked", "signer.pse")
        shutil.copy(os.path.join(self.pki, "signer.pse"), locked)
        fifo = os.path.join(work, "fifo.pse")
        os.mkfifo(fifo)
        missing = os.path.join(work, "missing.pse")
        cases = [(None, missing, b"not found"), (None, "/proc/self/mem", b"Input/output error"),
                 (None, os.path.join(work, "d"), b"is a directory, not a PSE"),
                 (None, fifo, b"is a FIFO, not a PSE"), (None, os.path.join(private, "x"), b"Not a directory")]
        if os.geteuid() == 0:
            cases += [(NOBODY, "/proc/self/mem", b"Input/output error"), (NOBODY, private, b"Permission denied"),
                      (NOBODY, locked, b"Permission denied")]
        for user, key, reason in cases:
            with self.subTest(key=os.path.relpath(key, work), user=user):
                sign = ["-tsaurl", self.tsa.url, "-key", key, "-pwd", "test"]
                rc, out = self.run_tool("-cvf", "c.lum", "-S", *sign, "d", cwd=work, user=user)
                self.assertEqual(rc, 54, out)
                self.assertIn(b"ZORMUV: ", out)
                self.assertIn(reason, out)
                if reason != b"not found":
                    self.assertNotIn(b"not found", out)
                self.assertFalse(os.path.exists(os.path.join(work, "c.lum")), out)
                rc, out = self.run_tool("-cvif", "c.lum", "-S", *sign, "d", cwd=work, user=user)
                self.assertEqual(rc, 54, out)
                self.verify_three_ways("c.lum", work, 59, b"ZORMUV: c.lum is not digitally signed", user=user)
                os.unlink(os.path.join(work, "c.lum"))

    def test_a_trust_store_that_cannot_be_reached_is_not_missing(self):
        """The PSEs a verification trusts, there but not usable: a -key that
        is a folder, a FIFO, a path through a file, one in a folder user
        65534 may not enter, and a SECUDIR (with the built-in profiles) it
        may not enter: -tV, -dV and -xV end with 54 and the library's code
        for the reason, -M with 55 and the reason, never "not found"."""
        work = self.work()
        os.chmod(work, 0o777)
        rc, out = self.run_tool("-cf", "s.lum", "-S", *self.sign_args(), "d", cwd=work)
        self.assertEqual(rc, 0, out)
        rc, out = self.run_tool("-xVf", "s.lum", "-manifest", "m.smf", cwd=work)
        self.assertEqual(rc, 0, out)
        for name in ("s.lum", "m.smf"):
            os.chmod(os.path.join(work, name), 0o644)
        os.mkdir(os.path.join(work, "locked"), 0o700)
        shutil.copy(os.path.join(self.pki, "signer.pse"), os.path.join(work, "locked", "signer.pse"))
        os.mkfifo(os.path.join(work, "fifo.pse"))
        locked = os.path.join(self.dir, "lockedsecu")
        if not os.path.exists(locked):
            shutil.copytree(self.pki, locked)
            os.chmod(locked, 0o700)
        cases = [(None, "./d", b"SSF-RC: SSF_API_INVALID_PROFILE"),
                 (None, "./fifo.pse", b"SSF-RC: SSF_API_INVALID_PROFILE"),
                 # A path through a file is an error reading the PSE, not a lock.
                 (None, "./s.lum/x", b"SSF-RC: SSF_API_ERROR_READING_INPUT")]
        if os.geteuid() == 0 and shutil.which("setpriv"):
            cases.append((NOBODY, "locked/signer.pse", b"SSF-RC: SSF_API_PROFILE_LOCKED"))
        for user, key, text in cases:
            self.verify_three_ways("s.lum", work, 54, text, user=user, extra=("-key", key))
            with self.subTest(check="-M", key=key, user=user):
                rc, out = self.run_tool("-Mf", "m.smf", "-key", key, cwd=work, user=user)
                self.assertEqual(rc, 55, out)
                self.assertNotIn(b"not found", out)
        if os.geteuid() == 0 and shutil.which("setpriv"):
            self.env = dict(type(self).env, SECUDIR=locked)
            reason = ('PSE "%s/WAWmgcrmw" cannot be read: %s' % (locked, os.strerror(errno.EACCES))).encode()
            self.verify_three_ways("s.lum", work, 54, b"SSF-RC: SSF_API_PROFILE_LOCKED \nDetail: " + reason,
                                   user=NOBODY)
            rc, out = self.run_tool("-Mf", "m.smf", cwd=work, user=NOBODY)
            self.assertEqual(rc, 55, out)
            self.assertIn(b"ERROR:  " + reason + b"\n", out)

    def test_pses_without_secudir_are_never_taken_from_the_working_folder(self):
        """With SECUDIR unset or empty, PSEs planted in the working folder
        under the names the tool looks up (the trust store WAWmgcrmw.pse and
        HEJkmdotmjkmr.pse, the latter with a key as the default signing key)
        are never read: -xvVf and -tVf end 54 and -M 55 naming the PSE and
        the reason instead of accepting the signature; signing without -key
        ends 54 and leaves no archive. As root and as user 65534."""
        work = self.work()
        os.chmod(work, 0o777)
        prod = ["-tsaurl", self.tsa.url, "-key", os.path.join(self.pki, "prodsigner.pse"), "-pwd", "test"]
        rc, out = self.run_tool("-cf", "s.lum", "-S", *prod, "d", cwd=work)
        self.assertEqual(rc, 0, out)
        out_dir = os.path.join(work, "out")
        rc, out = self.run_tool("-xVf", "s.lum", "-R", out_dir, "-manifest", "m.smf", cwd=work)
        self.assertEqual(rc, 0, out)
        os.chmod(out_dir, 0o777)
        for folder in (work, out_dir):
            shutil.copy(os.path.join(self.pki, "WAWmgcrmw.pse"), folder)
            shutil.copy(os.path.join(self.pki, "signer.pse"), os.path.join(folder, "HEJkmdotmjkmr.pse"))
        for root, dirs, files in os.walk(work):
            for n in dirs:
                os.chmod(os.path.join(root, n), 0o777)
            for n in files:
                os.chmod(os.path.join(root, n), 0o644)
        refused = b'PSE "WAWmgcrmw" not looked up: SECUDIR is not set'
        users = [None] + ([NOBODY] if os.geteuid() == 0 and shutil.which("setpriv") else [])
        base_env = {k: v for k, v in type(self).env.items() if k != "SECUDIR"}
        self.addCleanup(setattr, self, "env", type(self).env)
        for secudir in (None, ""):
            self.env = dict(base_env) if secudir is None else dict(base_env, SECUDIR=secudir)
            for user in users:
                for check in (["-xvVf", "s.lum", "-R", "x%s%s" % (secudir, user)], ["-tVf", "s.lum"]):
                    with self.subTest(check=check[0], secudir=secudir, user=user):
                        rc, out = self.run_tool(*check, cwd=work, user=user)
                        self.assertEqual(rc, 54, out)
                        self.assertIn(refused, out)
                        self.assertNotIn(b"ZOR software", out)
                with self.subTest(check="-M", secudir=secudir, user=user):
                    rc, out = self.run_tool("-M", "-f", "m.smf", cwd=out_dir, user=user)
                    self.assertEqual(rc, 55, out)
                    self.assertIn(b"ERROR:  " + refused, out)
                with self.subTest(check="default key", secudir=secudir, user=user):
                    rc, out = self.run_tool("-cf", "k.lum", "-S", "-tsaurl", self.tsa.url, "-pwd", "test", "d",
                                            cwd=work, user=user)
                    self.assertEqual(rc, 54, out)
                    self.assertIn(b'PSE "HEJkmdotmjkmr" not looked up: SECUDIR is not set', out)
                    self.assertFalse(os.path.exists(os.path.join(work, "k.lum")), out)

    def test_a_huge_pse_is_refused_without_being_read(self):
        """A 3 GB sparse file as the signing key (-key) and as the trust
        store (-key of a verification, WAWmgcrmw.pse in SECUDIR) is refused
        at once as no PSE, naming it: bounded time, no big memory."""
        work = self.work()
        os.chmod(work, 0o777)
        rc, out = self.run_tool("-cf", "s.lum", "-S", *self.sign_args(), "d", cwd=work)
        self.assertEqual(rc, 0, out)
        os.chmod(os.path.join(work, "s.lum"), 0o644)
        secu = tempfile.mkdtemp(dir=self.dir)
        os.chmod(secu, 0o755)
        big = os.path.join(secu, "WAWmgcrmw.pse")
        with open(big, "wb") as f:
            f.truncate(3 << 30)
        os.chmod(big, 0o644)
        too_large = ('PSE "%s" is larger than 4 MiB, not a PSE' % big).encode()
        users = [None] + ([NOBODY] if os.geteuid() == 0 and shutil.which("setpriv") else [])
        self.addCleanup(setattr, self, "env", type(self).env)
        for user in users:
            # (a verification with -key keeps its first detail, "verified
            # with an external key", and names the code)
            cases = [("sign", ["-cf", "b.lum", "-S", "-tsaurl", self.tsa.url, "-key", big, "-pwd", "test", "d"], 54,
                      type(self).env, too_large),
                     ("verify -key", ["-tVf", "s.lum", "-key", big], 54, type(self).env,
                      b"SSF-RC: SSF_API_INVALID_PROFILE"),
                     ("trust store", ["-tVf", "s.lum"], 54, dict(type(self).env, SECUDIR=secu), too_large)]
            for what, args, code, env, text in cases:
                with self.subTest(what, user=user):
                    self.env = env
                    start = time.monotonic()
                    rc, out = self.run_tool(*args, cwd=work, user=user)
                    self.assertLess(time.monotonic() - start, 5, "the PSE was read")
                    self.assertEqual(rc, code, out)
                    self.assertIn(text, out)
                    self.assertFalse(os.path.exists(os.path.join(work, "b.lum")))
        self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, 512 * 1024, "a run took big memory")

    def test_revocation_list_that_cannot_be_opened_says_why(self):
        """-crl naming a missing file, and a file the user may not read: the
        message carries the system's reason, before anything is verified or
        extracted."""
        work = self.work()
        rc, out = self.run_tool("-cf", "s.lum", "-S", *self.sign_args(), "d", cwd=work)
        self.assertEqual(rc, 0, out)
        os.chmod(os.path.join(work, "s.lum"), 0o644)
        self.verify_three_ways("s.lum", work, 0)
        private = os.path.join(work, "private.crl")
        with open(private, "w") as f:
            f.write("")
        os.chmod(private, 0o600)
        missing = os.path.join(work, "missing.crl")
        cases = [(None, missing, errno.ENOENT)]
        if os.getuid() == 0 and shutil.which("setpriv"):
            cases += [(NOBODY, missing, errno.ENOENT), (NOBODY, private, errno.EACCES)]
        for user, crl, err in cases:
            text = ("Detail: Cannot open CRL file >%s< (%s)\n" % (crl, os.strerror(err))).encode()
            written = self.verify_three_ways("s.lum", work, 54, text, user=user, extra=("-crl", crl))
            self.assertEqual(written, [])

    def test_codes_the_crypto_library_did_not_give_are_not_named(self):
        """A signer found on the revocation list (61) and a hash algorithm
        the library does not know (54): the texts name no crypto-library
        code, for the crypto library reported none; the failed signing
        leaves no archive."""
        work = self.work()
        sign = ["-tsaurl", self.tsa.url, "-key", os.path.join(self.pki, "revoked.pse"), "-pwd", "test"]
        rc, out = self.run_tool("-cf", "r.lum", "-S", *sign, "d", cwd=work)
        self.assertEqual(rc, 0, out)
        crl = os.path.join(self.pki, "valroot.crl.pem")
        self.verify_three_ways("r.lum", work, 61, b"ZORMUV: error during certificate revocation check (error 61). "
                               b"\nDetail: Signer Certificate revoked\n", extra=("-crl", crl))
        rc, out = self.run_tool("-cf", "h.lum", "-S", "-H", "BOGUS", *self.sign_args(), "d", cwd=work)
        self.assertEqual(rc, 54, out)
        self.assertIn(b"ZORMUV: error in processing the signed manifest file (error 54). SMF-RC: SMF_EDIGESTLIB "
                      b"\nDetail: Invalid file hash algorithm supplied", out)
        self.assertNotIn(b"SSF-RC", out)
        self.assertFalse(os.path.exists(os.path.join(work, "h.lum")))

    def test_a_warning_the_verification_passed_with_does_not_head_a_later_failure(self):
        """A signed [d/a, SIGNATURE.SMF] with a plain append of d/b, signed
        with the validation key (a warning of its own) and with a productive
        key without a revocation list (a warning too): the test command
        under -S fails for d/b, which the manifest does not cover, headed by
        that failure and with its own code, whatever warning came before;
        the listing warns and ends 0; the signature report of the archive as
        signed still gives the warning as the reason."""
        reasons = {"signer.pse": b"The signature was verified successfully, but it was used the ZOR validation "
                                 b"(not productive) key",
                   "prodsigner.pse": b"CRL missing. Download and use CRL from "}
        for key, reason in reasons.items():
            with self.subTest(key=key):
                work = self.work()
                sign = ["-tsaurl", self.tsa.url, "-key", os.path.join(self.pki, key), "-pwd", "test"]
                rc, out = self.run_tool("-cf", "s.lum", "-S", *sign, "d/a", cwd=work)
                self.assertEqual(rc, 0, out)
                rc, out = self.run_tool("-dSvf", "s.lum", cwd=work)
                self.assertEqual(rc, 0, out)
                self.assertIn(b"ZORMUV: Validation reason >" + reason, out)
                rc, out = self.run_tool("-af", "s.lum", "d/b", cwd=work)
                self.assertEqual(rc, 0, out)
                rc, out = self.run_tool("-dSf", "s.lum", cwd=work)
                self.assertEqual(rc, 58, out)
                self.assertIn(b"ZORMUV: warning: " + BEHIND + b"\n"
                              b"ZORMUV: at least one file was not signed (error 58). \n"
                              b"Detail: File >d/b< was not found in manifest\n", out)
                self.assertNotIn(reason, out)
                self.assertNotIn(b"SSF-RC", out)
                rc, out = self.run_tool("-tSf", "s.lum", cwd=work)
                self.assertEqual(rc, 0, out)
                self.assertIn(b"ZORMUV: warning: " + BEHIND + b"\n", out)

    def test_signing_nothing_fails_as_the_unsigned_command(self):
        """Every name given inaccessible (missing; a file user 65534 may not
        read): create with -S ends as create without it, 44 with the same
        report and no archive left; with -i both keep the empty archive,
        which is not signed."""
        work = self.work()
        with open(os.path.join(work, "d", "private"), "w") as f:
            f.write("p\n")
        os.chmod(os.path.join(work, "d", "private"), 0o600)
        os.chmod(os.path.join(work, "d"), 0o777)
        os.chmod(work, 0o777)
        cases = [(None, ["missing"]), (None, ["missing", "gone"])]
        if os.getuid() == 0 and shutil.which("setpriv"):
            cases += [(NOBODY, ["missing"]), (NOBODY, ["d/private"])]
        for user, names in cases:
            with self.subTest(user=user, names=names):
                results = []
                for signing in ([], ["-S", *self.sign_args()]):
                    rc, out = self.run_tool("-cf", "t.lum", *signing, *names, cwd=work, user=user)
                    results.append((rc, out, os.path.exists(os.path.join(work, "t.lum"))))
                    rc, out = self.run_tool("-cif", "k.lum", *signing, *names, cwd=work, user=user)
                    with open(os.path.join(work, "k.lum"), "rb") as f:
                        results.append((rc, out, f.read()))
                    os.unlink(os.path.join(work, "k.lum"))
                unsigned, unsigned_kept, signed, signed_kept = results
                self.assertEqual(unsigned[0], 44, unsigned)
                self.assertIn(b"ZORMUV: file '%s' is inaccessible (" % names[0].encode(), unsigned[1])
                self.assertFalse(unsigned[2])
                self.assertEqual(signed, unsigned)
                self.assertEqual(signed_kept, unsigned_kept)
                self.assertEqual(signed_kept[2], b"MUV 2.01")
        rc, out = self.run_tool("-cif", "k.lum", "-S", *self.sign_args(), "missing", cwd=work)
        self.assertEqual(rc, 44, out)
        self.verify_three_ways("k.lum", work, 59, b"ZORMUV: k.lum is not digitally signed")
        # Beside a file that is taken, an inaccessible one is reported, not
        # counted as a file whose digest failed: 44, and with -i the archive
        # of what was taken is signed.
        os.unlink(os.path.join(work, "k.lum"))
        if os.getuid() == 0 and shutil.which("setpriv"):
            key = os.path.join(work, "signer.pse")
            shutil.copy(os.path.join(self.pki, "signer.pse"), key)
            os.chmod(key, 0o644)
            sign = ["-S", "-tsaurl", self.tsa.url, "-key", key, "-pwd", "test"]
            for names in (["d/a", "d/private"], ["d/private", "d/a"], ["d"]):
                with self.subTest(user=NOBODY, names=names):
                    rc, out = self.run_tool("-cf", "t.lum", *sign, *names, cwd=work, user=NOBODY)
                    self.assertEqual(rc, 44, out)
                    self.assertEqual(out, b"ZORMUV: file 'd/private' is inaccessible (Permission denied)\n")
                    self.assertFalse(os.path.exists(os.path.join(work, "t.lum")))
                    rc, out = self.run_tool("-cif", "k.lum", *sign, *names, cwd=work, user=NOBODY)
                    self.assertEqual(rc, 44, out)
                    self.verify_three_ways("k.lum", work, 0)
                    os.unlink(os.path.join(work, "k.lum"))

    def test_verify_manifest_names_the_file_and_the_reason(self):
        """-M with a manifest file that is not there names the file it
        looked for (DEFAULT.LUM without -f); one that is there but cannot be
        opened is not called missing: its reason is given."""
        work = self.work()
        with open(os.path.join(work, "private.smf"), "w") as f:
            f.write("x\n")
        os.chmod(os.path.join(work, "private.smf"), 0o600)
        cases = [(None, ["-M", "-v"], b"ZORMUV: Manifest file was not found DEFAULT.LUM\n"),
                 (None, ["-Mf", "no/a.smf"], b"ZORMUV: Manifest file was not found no/a.smf\n"),
                 (None, ["-Mf", "d/a/a.smf"], b"ZORMUV: Manifest file was not found d/a/a.smf\n")]
        if os.getuid() == 0 and shutil.which("setpriv"):
            cases += [(NOBODY, ["-Mf", "private.smf"], ("ZORMUV: Manifest file private.smf could not be read (%s)\n"
                                                         % os.strerror(errno.EACCES)).encode())]
        for user, args, text in cases:
            with self.subTest(args=args, user=user):
                rc, out = self.run_tool(*args, cwd=work, user=user)
                self.assertEqual(rc, 55, out)
                self.assertEqual(out, text)


if __name__ == "__main__":
    unittest.main()
