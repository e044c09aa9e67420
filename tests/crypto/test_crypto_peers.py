"""The crypto library through the SSF layer against the openssl command line:
signatures both ways, profiles, RFC 3161 time stamps, CRL checks, exports."""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from sample import sampled  # noqa: E402
from testpki import make_pki  # noqa: E402

SRC = os.environ["ZOR_SOURCE_DIR"]
SSFTOOL = os.environ["ZOR_SSFTOOL"]
LIB = os.environ["ZOR_CRYPTO_LIB"]
GIB = 1 << 30
TSTOKEN_OID = bytes.fromhex("060b2a864886f70d010910020e")  # 1.2.840.113549.1.9.16.2.14


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tlvs(data, start=0, end=None):
    """Yields (tag, header_start, value_start, value_end) of DER items."""
    end = len(data) if end is None else end
    i = start
    while i < end:
        tag = data[i]
        n = data[i + 1]
        j = i + 2
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(data[j:j + k], "big")
            j += k
        yield tag, i, j, j + n
        i = j + n


def walk(data, start=0, end=None):
    for item in tlvs(data, start, end):
        yield item
        tag, _, vs, ve = item
        if tag & 0x20:  # constructed
            yield from walk(data, vs, ve)


def signer_info_parts(der):
    """(signature value, time-stamp token DER or None) of the only SignerInfo,
    read with this independent DER walker."""
    for tag, _, vs, ve in walk(der):
        if tag != 0x30:
            continue
        kids = list(tlvs(der, vs, ve))
        if len(kids) >= 5 and kids[0][0] == 0x02 and any(k[0] == 0xA0 for k in kids):
            octets = [k for k in kids if k[0] == 0x04]
            if not octets:
                continue
            sig = der[octets[0][2]:octets[0][3]]
            token = None
            for k in kids:
                if k[0] == 0xA1:  # unsignedAttrs
                    for attr in tlvs(der, k[2], k[3]):
                        a = list(tlvs(der, attr[2], attr[3]))
                        if der[a[0][1]:a[0][3]] == TSTOKEN_OID:
                            first = next(tlvs(der, a[1][2], a[1][3]))
                            token = der[first[1]:first[3]]
            return sig, token
    raise AssertionError("no SignerInfo found")


class CryptoPeers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zorcrypto-")
        cls.pki = os.path.join(cls.dir, "pki")
        make_pki(cls.pki)
        cls.env = dict(os.environ, SECUDIR=cls.pki, OPENSSL_CONF="/dev/null")
        cls.data = cls.path("data.bin")
        with open(cls.data, "wb") as f:
            f.write(b"manifest body\n" + bytes(range(256)) * 40)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def pki_file(self, name):
        return os.path.join(self.pki, name)

    def tool(self, *args):
        p = subprocess.run([SSFTOOL, *args], capture_output=True, text=True, env=self.env, cwd=self.dir, timeout=60)
        out = {}
        for line in p.stdout.splitlines():
            k, _, v = line.partition("=")
            out[k] = v
        out["_exit"] = p.returncode
        return out

    def openssl(self, *args, **kw):
        return subprocess.run(["openssl", *args], capture_output=True, env=self.env, cwd=self.dir, timeout=60, **kw)

    def sign(self, pse, name, data=None):
        out = self.path(name)
        r = self.tool("sign", self.pki_file(pse), "test", data or self.data, out)
        self.assertEqual(r["rc"], "SSF_API_OK", r)
        return out

    def cms_verify(self, sig, content, root):
        return self.openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", sig, "-content", content,
                            "-CAfile", self.pki_file(root), "-purpose", "any", "-out", os.devnull)

    def flipped(self, src, name, offset):
        b = bytearray(read(src))
        b[offset] ^= 0x01
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(b)
        return p

    def test_signature_verifies_with_openssl_and_a_flipped_byte_fails(self):
        sig = self.sign("signer.pse", "ours.p7s")
        r = self.cms_verify(sig, self.data, "valroot.pem")
        self.assertEqual(r.returncode, 0, r.stderr)
        # Signer certificate is carried: openssl was given only the root.
        certs = self.openssl("pkcs7", "-inform", "DER", "-in", sig, "-print_certs", "-noout").stdout.decode()
        self.assertIn("ZOR Validation Signer", certs)
        # Detached: the content is not in the signature.
        self.assertNotIn(b"manifest body", read(sig))
        der = read(sig)
        value, token = signer_info_parts(der)
        self.assertIsNone(token)
        cases = [
            ("content", self.flipped(self.data, "data-flip.bin", 100), sig),
            ("signature value", self.data, self.flipped(sig, "sig-flip.p7s", der.rindex(value) + 5)),
        ]
        for what, content, signature in cases:
            with self.subTest(flipped=what):
                self.assertNotEqual(self.cms_verify(signature, content, "valroot.pem").returncode, 0)
                v = self.tool("verify", "HEJkmdotmjkmr", "", signature, content)
                self.assertEqual(v["rc"], "SSF_API_SIGNER_ERRORS", v)
                self.assertEqual(v["entry0.result"], "SSF_API_SIGNER_NOT_OK", v)

    def test_profiles_trust_their_own_roots_only(self):
        ours = {pse: self.sign(pse + ".pse", pse + ".p7s") for pse in ("signer", "prodsigner", "extsigner", "intsigner")}
        # The sub CA travels in the signature: openssl needs only the root.
        self.assertEqual(self.cms_verify(ours["intsigner"], self.data, "valroot.pem").returncode, 0)
        foreign = self.path("foreign.p7s")
        r = self.openssl("cms", "-sign", "-binary", "-in", self.data, "-signer", self.pki_file("signer.pem"),
                         "-inkey", self.pki_file("signer.key"), "-outform", "DER", "-out", foreign, "-md", "sha256")
        self.assertEqual(r.returncode, 0, r.stderr)
        cases = [
            (ours["signer"], "HEJkmdotmjkmr", "SSF_API_OK", "ZOR Validation Signer"),
            (ours["signer"], "WAWmgcrmw", "SSF_API_UNKNOWN_SIGNER", "ZOR Validation Signer"),
            (ours["prodsigner"], "WAWmgcrmw", "SSF_API_OK", "ZOR Software Signer"),
            (ours["prodsigner"], "HEJkmdotmjkmr.pse", "SSF_API_UNKNOWN_SIGNER", "ZOR Software Signer"),
            (ours["extsigner"], self.pki_file("external.pse"), "SSF_API_OK", "External Signer"),
            (ours["intsigner"], "HEJkmdotmjkmr", "SSF_API_OK", "ZOR Sub CA Signer"),
            (ours["intsigner"], "intca-only", "SSF_API_OK", "ZOR Sub CA Signer"),
            (ours["signer"], "intca-only", "SSF_API_UNKNOWN_SIGNER", "ZOR Validation Signer"),
            (foreign, "HEJkmdotmjkmr", "SSF_API_OK", "ZOR Validation Signer"),
            (foreign, "WAWmgcrmw", "SSF_API_UNKNOWN_SIGNER", "ZOR Validation Signer"),
        ]
        for sig, profile, want, who in cases:
            with self.subTest(sig=os.path.basename(sig), profile=profile):
                v = self.tool("verify", profile, "", sig, self.data)
                self.assertEqual(v["entry0.result"], want, v)
                self.assertEqual(v["rc"], "SSF_API_OK" if want == "SSF_API_OK" else "SSF_API_SIGNER_ERRORS", v)
                self.assertIn(who, v["entry0.id"])
                self.assertRegex(v["entry0.time"], r"^\d{14}Z$")
                if want == "SSF_API_OK":
                    self.assertEqual(v["content.same"], "1")
        # Without certificates in the signature the signer is looked up in
        # the profile; a profile of roots only does not know it.
        bare = self.path("nocerts.p7s")
        self.openssl("cms", "-sign", "-binary", "-nocerts", "-in", self.data, "-signer", self.pki_file("signer.pem"),
                     "-inkey", self.pki_file("signer.key"), "-outform", "DER", "-out", bare, "-md", "sha256")
        v = self.tool("verify", self.pki_file("signer.pse"), "test", bare, self.data)
        self.assertEqual((v["rc"], v["entry0.result"]), ("SSF_API_OK", "SSF_API_OK"), v)
        v = self.tool("verify", "HEJkmdotmjkmr", "", bare, self.data)
        self.assertEqual((v["rc"], v["entry0.result"]), ("SSF_API_SIGNER_ERRORS", "SSF_API_NOCERTIFICATE"), v)
        for profile, want in [("nosuch", "SSF_API_UNKNOWN_PROFILE"), (self.pki_file("data.bin"), "SSF_API_UNKNOWN_PROFILE"),
                              (self.pki_file("signer.pem"), "SSF_API_INVALID_PROFILE")]:
            with self.subTest(profile=profile):
                self.assertEqual(self.tool("verify", profile, "", ours["signer"], self.data)["rc"], want)

    def test_signer_missing_from_profile_gives_openssl_reason(self):
        # A signature without certificates whose signer the profile does not
        # hold: the last error carries OpenSSL's reason and its code.
        bare = self.path("nocerts-detail.p7s")
        self.openssl("cms", "-sign", "-binary", "-nocerts", "-in", self.data, "-signer", self.pki_file("signer.pem"),
                     "-inkey", self.pki_file("signer.key"), "-outform", "DER", "-out", bare, "-md", "sha256")
        v = self.tool("verify", "HEJkmdotmjkmr", "", bare, self.data)
        self.assertEqual(v["entry0.result"], "SSF_API_NOCERTIFICATE", v)
        self.assertEqual(v["error.detail"], "138", v)   # CMS_R_SIGNER_CERTIFICATE_NOT_FOUND
        self.assertIn("signer certificate not found (error:", v["error.reason"])
        self.assertIn("CMS routines::signer certificate not found", v["error.reason"])

    def pse_variants(self):
        """PSEs the openssl command line makes in the older encryption, with a
        Whirlpool MAC (openssl makes that only with its legacy provider) and
        without a MAC; key PSEs with the password "test", trust stores with
        an empty one. Name -> path."""
        made = {}
        key = ["-inkey", self.pki_file("signer.key"), "-in", self.pki_file("signer.pem"),
               "-certfile", self.pki_file("anchors-val.pem"), "-passout", "pass:test"]
        trust = ["-nokeys", "-in", self.pki_file("anchors-val.pem"), "-passout", "pass:"]
        for name, args in [("legacy", key + ["-legacy"]), ("whirlpool", key + ["-legacy", "-macalg", "whirlpool"]),
                           ("nomac", key + ["-nomac"]), ("legacy-trust", trust + ["-legacy"]),
                           ("nomac-legacy", key + ["-legacy", "-nomac"])]:
            out = self.path("variant-%s.pse" % name)
            r = self.openssl("pkcs12", "-export", *args, "-out", out)
            if r.returncode == 0:
                made[name] = out
        self.assertIn("legacy", made)
        self.assertIn("nomac", made)
        # openssl itself reads every one of them.
        for name, out in made.items():
            pwd = "pass:" if name.endswith("trust") else "pass:test"
            extra = ["-legacy"] if "legacy" in name or name == "whirlpool" else []
            r = self.openssl("pkcs12", "-in", out, "-passin", pwd, "-noout", *extra)
            self.assertEqual(r.returncode, 0, (name, r.stderr))
        return made

    def test_pses_of_older_encryption_and_without_mac_are_read(self):
        made = self.pse_variants()
        for name in ("legacy", "whirlpool", "nomac", "nomac-legacy"):
            if name not in made:
                continue
            with self.subTest(pse=name):
                sig = self.path("variant-%s.p7s" % name)
                r = self.tool("sign", made[name], "test", self.data, sig)
                self.assertEqual((r["rc"], r["signer.result"]), ("SSF_API_OK", "SSF_API_OK"), r)
                self.assertEqual(self.cms_verify(sig, self.data, "valroot.pem").returncode, 0)
                # The same PSE as the profile of a verification.
                v = self.tool("verify", made[name], "test", sig, self.data)
                self.assertEqual(v["rc"], "SSF_API_OK", v)
                # A wrong password is still one.
                r = self.tool("sign", made[name], "wrong", self.data, self.path("variant-wrong.p7s"))
                self.assertEqual((r["rc"], r["signer.result"]), ("SSF_API_SIGNER_ERRORS", "SSF_API_INVALID_PASSWORD"),
                                 r)
        sig = self.sign("signer.pse", "variant-ours.p7s")
        v = self.tool("verify", made["legacy-trust"], "", sig, self.data)
        self.assertEqual(v["rc"], "SSF_API_OK", v)

    def test_pses_of_older_encryption_without_the_legacy_module(self):
        # Without OpenSSL's legacy module such a PSE cannot be read: not a
        # wrong password, never memory, with OpenSSL's reason. PSEs of the
        # current encryption do not need it, also without a MAC.
        made = self.pse_variants()
        empty = tempfile.mkdtemp(dir=self.dir)
        env = self.env
        self.env = dict(env, OPENSSL_MODULES=empty)
        try:
            for name in ("legacy", "whirlpool"):
                if name not in made:
                    continue
                with self.subTest(pse=name):
                    r = self.tool("sign", made[name], "test", self.data, self.path("variant-nomod.p7s"))
                    self.assertEqual((r["rc"], r["signer.result"]),
                                     ("SSF_API_SIGNER_ERRORS", "SSF_API_INVALID_PROFILE"), r)
                    self.assertIn(made[name] + '" cannot be opened with this password (error:', r["error"])
                    self.assertIn("unsupported", r["error"])
            v = self.tool("verify", made["legacy-trust"], "", self.sign("signer.pse", "variant-nomod-ours.p7s"),
                          self.data)
            self.assertEqual(v["rc"], "SSF_API_INVALID_PROFILE", v)
            self.assertIn(os.path.basename(made["legacy-trust"]), v["error"])
            r = self.tool("sign", made["nomac"], "test", self.data, self.path("variant-nomod-nomac.p7s"))
            self.assertEqual(r["rc"], "SSF_API_OK", r)
        finally:
            self.env = env

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to switch users")
    def test_unreadable_pse_as_unprivileged_user(self):
        # Only a name with nothing behind it (ENOENT) is unknown and lets a
        # bare name be looked for with ".pse"; a PSE the user cannot reach
        # (its mode, a SECUDIR or folder it may not enter, a path through a
        # file) is locked, and a folder or a FIFO is no PSE, also where a
        # "<name>.pse" beside it would do.
        shared = tempfile.mkdtemp(prefix="zorcrypto-user-")
        try:
            os.chmod(shared, 0o755)
            os.mkdir(os.path.join(shared, "locked"), 0o700)
            os.mkdir(os.path.join(shared, "dir"))
            os.mkfifo(os.path.join(shared, "fifo"), 0o666)
            for name, mode in [("open.pse", 0o644), ("closed.pse", 0o600), ("dir.pse", 0o644), ("fifo.pse", 0o644),
                               ("locked/open.pse", 0o644)]:
                shutil.copy(self.pki_file("HEJkmdotmjkmr.pse"), os.path.join(shared, name))
                os.chmod(os.path.join(shared, name), mode)
            sig = self.sign("signer.pse", "user.p7s")
            for f in (sig, self.data):
                shutil.copy(f, shared)
                os.chmod(os.path.join(shared, os.path.basename(f)), 0o644)
            locked = os.path.join(shared, "locked")
            for secudir, pse, want in [(shared, "open.pse", "SSF_API_OK"), (shared, "open", "SSF_API_OK"),
                                       (shared, "missing", "SSF_API_UNKNOWN_PROFILE"),
                                       (shared, "closed.pse", "SSF_API_PROFILE_LOCKED"),
                                       (locked, "open.pse", "SSF_API_PROFILE_LOCKED"),
                                       (locked, "open", "SSF_API_PROFILE_LOCKED"),
                                       (shared, "locked/open.pse", "SSF_API_PROFILE_LOCKED"),
                                       # A path through a file: stat() fails, an error
                                       # reading the PSE (its reason named), not a lock.
                                       (shared, "./open.pse/x", "SSF_API_ERROR_READING_INPUT"),
                                       (shared, "dir", "SSF_API_INVALID_PROFILE"),
                                       (shared, "fifo", "SSF_API_INVALID_PROFILE"),
                                       (shared, "./fifo", "SSF_API_INVALID_PROFILE")]:
                with self.subTest(secudir=os.path.relpath(secudir, shared), pse=pse):
                    p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", SSFTOOL, "verify",
                                        pse, "", "user.p7s", "data.bin"], capture_output=True, text=True,
                                       env=dict(self.env, SECUDIR=secudir), cwd=shared, timeout=60)
                    self.assertIn("rc=" + want, p.stdout, p.stdout + p.stderr)
        finally:
            shutil.rmtree(shared, ignore_errors=True)

    def test_signing_failures_name_the_signer_problem(self):
        cases = [
            ("signer.pse", "wrong", "SSF_API_INVALID_PASSWORD"),
            ("nosuch.pse", "test", "SSF_API_UNKNOWN_PROFILE"),
            ("HEJkmdotmjkmr.pse", "", "SSF_API_NOCERTIFICATE"),
        ]
        for pse, pwd, want in cases:
            with self.subTest(pse=pse):
                out = self.path("fail.p7s")
                if os.path.exists(out):
                    os.unlink(out)
                r = self.tool("sign", self.pki_file(pse), pwd, self.data, out)
                self.assertEqual(r["rc"], "SSF_API_SIGNER_ERRORS", r)
                self.assertEqual(r["signer.result"], want, r)
                self.assertFalse(os.path.exists(out))
        r = self.tool("sign", self.pki_file("signer.pse"), "test", self.data, self.path("md5.p7s"), "MD5")
        self.assertEqual(r["rc"], "SSF_API_INSECURE_MDALG")

    def test_time_stamp_query_reply_and_embedded_token(self):
        sig = self.sign("signer.pse", "ts.p7s")
        query = self.path("ts.tsq")
        self.assertEqual(self.tool("tsq", sig, query)["rc"], "SSF_API_OK")
        text = self.openssl("ts", "-query", "-in", query, "-text").stdout.decode()
        self.assertIn("Hash Algorithm: sha256", text)
        self.assertIn("Certificate required: yes", text)
        self.assertRegex(text, r"Nonce: 0x[0-9A-F]+")
        value, _ = signer_info_parts(read(sig))
        imprint = "".join(l.split(" - ")[1][:47] for l in text.splitlines() if " - " in l)
        self.assertEqual(imprint.replace("-", " ").replace(" ", ""), hashlib.sha256(value).hexdigest())

        reply = self.path("ts.tsr")
        r = self.openssl("ts", "-reply", "-queryfile", query, "-config", self.pki_file("tsa.cnf"), "-out", reply)
        self.assertEqual(r.returncode, 0, r.stderr)
        stamped = self.path("ts-stamped.p7s")
        a = self.tool("tsadd", sig, query, reply, self.pki_file("signer.pse"), "test", stamped)
        self.assertEqual(a["rc"], "SSF_API_OK", a)
        self.assertIn("ZOR Time-Stamp Authority", a["tsa.id"])

        value2, token = signer_info_parts(read(stamped))
        self.assertEqual(value2, value)
        self.assertIsNotNone(token)
        token_path = self.path("token.der")
        with open(token_path, "wb") as f:
            f.write(token)
        r = self.openssl("ts", "-verify", "-token_in", "-in", token_path, "-queryfile", query,
                         "-CAfile", self.pki_file("tsaroot.pem"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = self.cms_verify(stamped, self.data, "valroot.pem")
        self.assertEqual(r.returncode, 0, r.stderr)
        v = self.tool("verifyts", "HEJkmdotmjkmr", "", stamped, self.data)
        self.assertEqual(v["rc"], "SSF_API_OK", v)
        self.assertEqual(v["entries"], "2")
        self.assertIn("ZOR Time-Stamp Authority", v["entry1.id"])
        self.assertEqual(v["entry1.result"], "SSF_API_OK")
        self.assertRegex(v["entry1.time"], r"^\d{14}Z$")
        # The time-stamped format without a token: the same signature before
        # the reply went in is refused, the authority's entry says why.
        v = self.tool("verifyts", "HEJkmdotmjkmr", "", sig, self.data)
        self.assertEqual((v["rc"], v["entry0.result"], v["entry1.result"]),
                         ("SSF_API_SIGNER_ERRORS", "SSF_API_PKCS7_WITHOUT_TSTAMP", "SSF_API_MISSING_TSTOKEN"), v)
        self.assertEqual(self.tool("verify", "HEJkmdotmjkmr", "", sig, self.data)["rc"], "SSF_API_OK")

        # A damaged token, or an authority the profile does not trust, fails
        # the verification while the signer itself is fine.
        der = read(stamped)
        at = der.index(token) + len(token) - 10
        broken = self.flipped(stamped, "ts-broken-token.p7s", at)
        no_tsa = self.path("val-only.pse")
        self.openssl("pkcs12", "-export", "-nokeys", "-in", self.pki_file("valroot.pem"), "-passout", "pass:",
                     "-out", no_tsa)
        for what, signature, profile, want in [("damaged token", broken, "HEJkmdotmjkmr", "SSF_API_BAD_TSTOKEN"),
                                               ("untrusted authority", stamped, no_tsa, "SSF_API_BAD_TSA_CERT")]:
            with self.subTest(case=what):
                v = self.tool("verifyts", profile, "", signature, self.data)
                self.assertEqual(v["rc"], "SSF_API_SIGNER_ERRORS", v)
                self.assertEqual(v["entry0.result"], "SSF_API_OK", v)
                self.assertEqual(v["entry1.result"], want, v)

        # Replies that do not belong to this query or this signature.
        other_sig = self.sign("signer.pse", "other.p7s", self.flipped(self.data, "other.bin", 3))
        other_q = self.path("other.tsq")
        self.assertEqual(self.tool("tsq", other_sig, other_q)["rc"], "SSF_API_OK")
        other_r = self.path("other.tsr")
        self.openssl("ts", "-reply", "-queryfile", other_q, "-config", self.pki_file("tsa.cnf"), "-out", other_r)
        again_q = self.path("again.tsq")
        self.assertEqual(self.tool("tsq", sig, again_q)["rc"], "SSF_API_OK")
        cases = [
            ("reply for another signature", query, other_r, "signer.pse", "SSF_API_WRONG_TSTAMP_RESP"),
            ("query for another signature", other_q, other_r, "signer.pse", "SSF_API_WRONG_TSTAMP_RESP"),
            ("another nonce", again_q, reply, "signer.pse", "SSF_API_WRONG_TSTAMP_RESP"),
            ("authority not trusted", query, reply, "WAWmgcrmw.pse", "SSF_API_BAD_TSA_CERT"),
            ("not a reply", query, query, "signer.pse", "SSF_API_ERROR_DECODING_TSTAMP_RESP"),
        ]
        untrusted = self.path("anchors-noTSA.pse")
        self.openssl("pkcs12", "-export", "-nokeys", "-in", self.pki_file("valroot.pem"), "-passout", "pass:",
                     "-out", untrusted)
        for what, q, rep, pse, want in cases:
            with self.subTest(case=what):
                pse_path = untrusted if what == "authority not trusted" else self.pki_file(pse)
                pwd = "" if what == "authority not trusted" else "test"
                a = self.tool("tsadd", sig, q, rep, pse_path, pwd, self.path("bad-stamped.p7s"))
                self.assertEqual(a["rc"], want, a)

    def test_crl_checks_agree_with_openssl_verify(self):
        # (certificate, CRL file, SSF result, reason, text in openssl's answer)
        cases = [
            ("signer.pem", "valroot.crl.pem", "SSF_API_OK", 65535, "OK"),
            ("signer.pem", "valroot.crl.der", "SSF_API_OK", 65535, "OK"),
            ("signer.pem", "bag.p7b", "SSF_API_OK", 65535, None),
            ("signer.pem", "bag.p7b.pem", "SSF_API_OK", 65535, None),
            ("signer.pem", "all.crl.pem", "SSF_API_OK", 65535, None),
            ("revoked.pem", "valroot.crl.pem", "SSF_API_OK", 1, "certificate revoked"),
            ("revoked.pem", "bag.p7b", "SSF_API_OK", 1, None),
            ("revoked.pem", "all.crl.pem", "SSF_API_OK", 1, None),
            ("signer.pem", "valroot-old.crl.pem", "SSF_API_CRL_OUTDATED", -1, "CRL has expired"),
            ("revoked.pem", "valroot-old.crl.pem", "SSF_API_CRL_OUTDATED", -1, "CRL has expired"),
            ("signer.pem", "extroot.crl.pem", "SSF_API_NO_CRL_FOR_CERT", -1, "unable to get certificate CRL"),
        ]
        for cert, crl, want, reason, ossl in cases:
            with self.subTest(cert=cert, crl=crl):
                r = self.tool("crlcheck", self.pki_file(cert), self.pki_file(crl), "HEJkmdotmjkmr")
                self.assertEqual(r["decode"], "SSF_API_OK", r)
                self.assertEqual(r["rc"], want, r)
                self.assertEqual(int(r["reason"]), reason, r)
                self.assertEqual(r["dp0"], "http://crl.example.test/valroot.crl")
                self.assertNotIn("dp1", r)
                if ossl is None:
                    continue
                inform = ["-CRLfile", self.pki_file(crl)]
                o = self.openssl("verify", "-crl_check", "-CAfile", self.pki_file("valroot.pem"), *inform,
                                 self.pki_file(cert))
                self.assertIn(ossl, (o.stdout + o.stderr).decode())
                self.assertEqual(o.returncode == 0, want == "SSF_API_OK" and reason == 65535)
        # CRL of the right issuer name but signed by another key.
        forged = self.path("forged-valroot.crl.pem")
        self.openssl("req", "-new", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", self.path("forged.key"), "-out", self.path("forged.pem"), "-days", "30",
                     "-subj", "/C=DE/O=Zormuv Test/CN=ZOR Validation Root")
        cnf = self.path("forged.cnf")
        os.makedirs(self.path("forged-ca"), exist_ok=True)
        open(self.path("forged-ca/index.txt"), "w").close()
        with open(cnf, "w") as f:
            f.write("[ca]\ndefault_ca=x\n[x]\ndatabase=%s\ncertificate=%s\nprivate_key=%s\ndefault_md=sha256\n"
                    "default_crl_days=30\n" % (self.path("forged-ca/index.txt"), self.path("forged.pem"),
                                                self.path("forged.key")))
        r = self.openssl("ca", "-config", cnf, "-gencrl", "-out", forged)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.tool("crlcheck", self.pki_file("revoked.pem"), forged, "HEJkmdotmjkmr")
        self.assertEqual(r["rc"], "SSF_API_CRL_SIGNATURE_NOT_VERIFIED", r)
        r = self.tool("crlcheck", self.pki_file("signer.pem"), self.pki_file("signer.pem"), "HEJkmdotmjkmr")
        self.assertEqual(r["decode"], "SSF_API_BAD_CRL", r)

    def crl_with_time(self, which, text):
        """valroot.crl.der with its thisUpdate (0) or nextUpdate (1) replaced
        by text of the same length, signed again with the root's key."""
        der = read(self.pki_file("valroot.crl.der"))
        outer = list(tlvs(der))[0]
        tbs, alg, _ = list(tlvs(der, outer[2], outer[3]))
        times = [t for t in tlvs(der, tbs[2], tbs[3]) if t[0] in (0x17, 0x18)]
        _, _, vs, ve = times[which]
        self.assertEqual(ve - vs, len(text))
        body = der[tbs[1]:vs] + text + der[ve:tbs[3]]
        tbs_file = self.path("crl-tbs.der")
        with open(tbs_file, "wb") as f:
            f.write(body)
        o = self.openssl("dgst", "-sha256", "-sign", self.pki_file("valroot.key"), tbs_file)
        self.assertEqual(o.returncode, 0, o.stderr)

        def item(tag, value):
            n = len(value)
            head = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes(
                (n.bit_length() + 7) // 8, "big")
            return bytes([tag]) + head + value

        crl = item(0x30, body + der[alg[1]:alg[3]] + item(0x03, b"\0" + o.stdout))
        out = self.path("crl-time-%d.der" % which)
        with open(out, "wb") as f:
            f.write(crl)
        return out

    def test_crl_whose_update_time_cannot_be_read_is_not_current(self):
        """A CRL of the right issuer, signed by it, whose nextUpdate or
        thisUpdate is no time (month 13) is not current: no certificate is
        taken as checked against it. openssl refuses it as well."""
        for which, want, ossl in ((1, "SSF_API_CRL_OUTDATED", "nextUpdate"), (0, "SSF_API_BAD_CRL", "lastUpdate")):
            crl = self.crl_with_time(which, b"991301000000Z")
            for cert in ("signer.pem", "revoked.pem"):
                with self.subTest(field=ossl, cert=cert):
                    r = self.tool("crlcheck", self.pki_file(cert), crl, "HEJkmdotmjkmr")
                    self.assertEqual(r["decode"], "SSF_API_OK", r)
                    self.assertEqual(r["rc"], want, r)
                    self.assertEqual(int(r["reason"]), -1, r)
                    o = self.openssl("verify", "-crl_check", "-CAfile", self.pki_file("valroot.pem"), "-CRLfile", crl,
                                     self.pki_file(cert))
                    self.assertNotEqual(o.returncode, 0, o.stdout)
        # The same CRL with a readable time is taken (the crafting is sound).
        crl = self.crl_with_time(1, b"491231235959Z")
        r = self.tool("crlcheck", self.pki_file("revoked.pem"), crl, "HEJkmdotmjkmr")
        self.assertEqual((r["rc"], int(r["reason"])), ("SSF_API_OK", 1), r)

    def test_envelopes_and_co_signatures_with_openssl(self):
        recipient_cert = self.path("recipient-cert.pse")
        self.openssl("pkcs12", "-export", "-nokeys", "-in", self.pki_file("signer.pem"), "-passout", "pass:",
                     "-out", recipient_cert)
        env = self.path("ours.env")
        r = self.tool("envelope", recipient_cert, self.data, env)
        self.assertEqual(r["rc"], "SSF_API_OK", r)
        o = self.openssl("cms", "-decrypt", "-binary", "-inform", "DER", "-in", env, "-recip",
                         self.pki_file("signer.pem"), "-inkey", self.pki_file("signer.key"))
        self.assertEqual(o.returncode, 0, o.stderr)
        self.assertEqual(o.stdout, read(self.data))
        # Content longer than one octet string can hold (from a reserved
        # mapping) is refused at once, never cut or half-encrypted.
        for size in (2 ** 31, 2 ** 31 + 4096, 2 ** 32 - 1):
            with self.subTest(size=size):
                r = self.big("bigenvelope", recipient_cert, str(size), "B")
                self.assertEqual((r["rc"], r["out"]), ("SSF_API_INVALID_FUNCARGS", "0"), r)
        theirs = self.path("theirs.env")
        o = self.openssl("cms", "-encrypt", "-binary", "-aes256", "-in", self.data, "-outform", "DER", "-out", theirs,
                         self.pki_file("signer.pem"))
        self.assertEqual(o.returncode, 0, o.stderr)
        for pse, want in [("signer.pse", "SSF_API_OK"), ("extsigner.pse", "SSF_API_RECIPIENT_ERRORS")]:
            with self.subTest(recipient=pse):
                out = self.path("developed.bin")
                r = self.tool("develope", self.pki_file(pse), "test", theirs, out)
                self.assertEqual(r["rc"], want, r)
                if want == "SSF_API_OK":
                    self.assertEqual(read(out), read(self.data))
                else:
                    self.assertEqual(r["recipient.result"], "SSF_API_SIGNER_NOT_OK")

        sig = self.sign("signer.pse", "first.p7s")
        both = self.path("both.p7s")
        r = self.tool("addsign", self.pki_file("extsigner.pse"), "test", sig, self.data, both)
        self.assertEqual(r["rc"], "SSF_API_OK", r)
        for root in ("valroot.pem", "extroot.pem"):
            with self.subTest(root=root):
                bundle = self.path("roots.pem")
                with open(bundle, "wb") as f:
                    f.write(read(self.pki_file("valroot.pem")) + read(self.pki_file("extroot.pem")))
                self.assertEqual(self.cms_verify(both, self.data, bundle).returncode, 0)
                self.assertNotEqual(self.cms_verify(both, self.data, root).returncode, 0, "both signers count")
        other = self.flipped(self.data, "cosign-other.bin", 7)
        r = self.tool("addsign", self.pki_file("extsigner.pse"), "test", sig, other, self.path("x.p7s"))
        self.assertEqual(r["rc"], "SSF_API_SIGNER_NOT_OK", "a signature over other data is not co-signed")

    def new_signer(self, name, cn, serial, issuer="valroot", rsa=False):
        """A signer with a new key (RSA 2048 or ECDSA P-256) whose
        certificate the named issuer (files <issuer>.pem and .key in the
        PKI, or in the test's folder) signs: its PSE, password "test"."""
        pse = self.path(name + ".pse")
        if os.path.exists(pse):
            return pse
        key, cert, csr, ext = (self.path(name + s) for s in (".key", ".pem", ".csr", ".ext"))
        ca = self.path(issuer) if os.path.exists(self.path(issuer + ".pem")) else self.pki_file(issuer)
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n")
        keygen = ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"] if rsa else \
            ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"]
        for args in (["genpkey", *keygen, "-out", key],
                     ["req", "-new", "-key", key, "-subj", "/C=DE/O=Zormuv Test/CN=" + cn, "-out", csr],
                     ["x509", "-req", "-in", csr, "-CA", ca + ".pem", "-CAkey", ca + ".key", "-set_serial", serial,
                      "-days", "825", "-sha256", "-extfile", ext, "-out", cert],
                     ["pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", ca + ".pem", "-passout",
                      "pass:test", "-out", pse]):
            r = self.openssl(*args)
            self.assertEqual(r.returncode, 0, r.stderr)
        return pse

    def look_alike_root(self):
        """A root of its own key under the validation root's very name."""
        key, cert = self.path("lookalike.key"), self.path("lookalike.pem")
        if not os.path.exists(cert):
            for args in (["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key],
                         ["req", "-new", "-x509", "-key", key, "-out", cert, "-days", "3650", "-subj",
                          "/C=DE/O=Zormuv Test/CN=ZOR Validation Root", "-addext", "basicConstraints=critical,CA:TRUE",
                          "-addext", "keyUsage=critical,keyCertSign,cRLSign"]):
                r = self.openssl(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
        return "lookalike"

    @staticmethod
    def listed(v):
        """The verification's list as (common name or "", result) pairs."""
        out = []
        for i in range(int(v["entries"])):
            cn = re.search(r"CN=([^,]+)", v["entry%d.id" % i])
            out.append((cn.group(1) if cn else "", v["entry%d.result" % i]))
        return out

    def test_every_co_signer_is_judged_and_all_must_verify(self):
        """Signatures of two signers (ECDSA and RSA keys, of trusted and
        untrusted roots): the list has a result for each signer, and the
        signature verifies when both do, as openssl cms -verify with the
        profile's roots says, whichever signer the signature's set puts
        first (for two ECDSA signers of issuer names as long that order
        follows their random signature values)."""
        rsa_val = self.new_signer("rsaval", "RSA Validation Signer", "0x5001", rsa=True)
        rsa_ext = self.new_signer("rsaext", "RSA External Signer", "0x5002", "extroot", rsa=True)
        # Issuer name and serial as long as the validation signer's: which
        # of the two comes first in the set follows the signature values.
        fake = self.new_signer("fake", "ZOR Look-alike Signer", "0x2003", self.look_alike_root())
        bundle = self.path("val+ext.pem")
        with open(bundle, "wb") as f:
            f.write(b"".join(read(self.pki_file(r + ".pem")) for r in ("valroot", "extroot", "tsaroot")))
        both = self.path("val+ext.pse")
        r = self.openssl("pkcs12", "-export", "-nokeys", "-in", bundle, "-passout", "pass:", "-out", both)
        self.assertEqual(r.returncode, 0, r.stderr)
        # signer: (PSE, common name, root)
        signers = {"signer": (self.pki_file("signer.pse"), "ZOR Validation Signer", "valroot"),
                   "extsigner": (self.pki_file("extsigner.pse"), "External Signer", "extroot"),
                   "rsaval": (rsa_val, "RSA Validation Signer", "valroot"),
                   "rsaext": (rsa_ext, "RSA External Signer", "extroot"),
                   "fake": (fake, "ZOR Look-alike Signer", "lookalike")}
        # profile: (roots it trusts, the same roots for openssl)
        profiles = {"HEJkmdotmjkmr": ({"valroot"}, self.pki_file("valroot.pem")),
                    self.pki_file("external.pse"): ({"extroot"}, self.pki_file("extroot.pem")),
                    both: ({"valroot", "extroot"}, bundle)}

        def cosigned(first, second, name):
            sig = self.sign(signers[first][0], name + "-1.p7s")
            out = self.path(name + ".p7s")
            r = self.tool("addsign", signers[second][0], "test", sig, self.data, out)
            self.assertEqual(r["rc"], "SSF_API_OK", r)
            return out

        # (first signer, co-signer, signatures made): an RSA signature
        # value is the longer one, so its signer comes second in the set.
        pairs = [("signer", "rsaext", 1), ("rsaval", "extsigner", 1), ("rsaval", "signer", 1),
                 ("signer", "extsigner", 1), ("signer", "fake", 8)]
        seen = {}
        for first, second, rounds in pairs:
            for n in range(rounds):
                sig = cosigned(first, second, "co-%s-%s-%d" % (first, second, n))
                for profile, (roots, cafile) in profiles.items():
                    with self.subTest(signers=(first, second), round=n, profile=os.path.basename(profile)):
                        want = {signers[s][1]: "SSF_API_OK" if signers[s][2] in roots else "SSF_API_UNKNOWN_SIGNER"
                                for s in (first, second)}
                        ok = set(want.values()) == {"SSF_API_OK"}
                        self.assertEqual(self.cms_verify(sig, self.data, cafile).returncode == 0, ok)
                        v = self.tool("verify", profile, "", sig, self.data)
                        self.assertEqual(v["rc"], "SSF_API_OK" if ok else "SSF_API_SIGNER_ERRORS", v)
                        self.assertEqual(v["entries"], "2", v)
                        self.assertEqual(dict(self.listed(v)), want, v)
                        seen.setdefault((first, second), set()).add(self.listed(v)[0][0])
        self.assertEqual(seen[("signer", "rsaext")], {"ZOR Validation Signer"})
        self.assertEqual(seen[("rsaval", "extsigner")], {"External Signer"})

        # A co-signer's damaged signature value fails that signer alone.
        sig = self.path("co-signer-rsaext-0.p7s")
        der = read(sig)
        rsa_value = next(der[vs:ve] for tag, _, vs, ve in walk(der) if tag == 0x04 and ve - vs == 256)
        damaged = self.flipped(sig, "co-damaged.p7s", der.index(rsa_value) + 100)
        v = self.tool("verify", both, "", damaged, self.data)
        self.assertEqual((v["rc"], dict(self.listed(v))),
                         ("SSF_API_SIGNER_ERRORS", {"ZOR Validation Signer": "SSF_API_OK",
                                                    "RSA External Signer": "SSF_API_SIGNER_NOT_OK"}), v)
        self.assertNotEqual(self.cms_verify(damaged, self.data, bundle).returncode, 0)

        # A time-stamped signature co-signed afterwards: each signer is
        # followed by its authority's entry; the co-signer has no token, so
        # the time-stamped format refuses the signature, the plain one not.
        sig = self.sign("signer.pse", "co-ts.p7s")
        query, reply, stamped = self.path("co-ts.tsq"), self.path("co-ts.tsr"), self.path("co-ts-stamped.p7s")
        self.assertEqual(self.tool("tsq", sig, query)["rc"], "SSF_API_OK")
        r = self.openssl("ts", "-reply", "-queryfile", query, "-config", self.pki_file("tsa.cnf"), "-out", reply)
        self.assertEqual(r.returncode, 0, r.stderr)
        a = self.tool("tsadd", sig, query, reply, self.pki_file("signer.pse"), "test", stamped)
        self.assertEqual(a["rc"], "SSF_API_OK", a)
        cosig = self.path("co-ts-both.p7s")
        r = self.tool("addsign", rsa_val, "test", stamped, self.data, cosig)
        self.assertEqual(r["rc"], "SSF_API_OK", r)
        self.assertEqual(self.cms_verify(cosig, self.data, "valroot.pem").returncode, 0)
        v = self.tool("verifyts", "HEJkmdotmjkmr", "", cosig, self.data)
        self.assertEqual(v["rc"], "SSF_API_SIGNER_ERRORS", v)
        listed = self.listed(v)
        self.assertEqual(sorted(zip(listed[0::2], listed[1::2])), [
            (("RSA Validation Signer", "SSF_API_PKCS7_WITHOUT_TSTAMP"), ("", "SSF_API_MISSING_TSTOKEN")),
            (("ZOR Validation Signer", "SSF_API_OK"), ("ZOR Time-Stamp Authority", "SSF_API_OK"))], v)
        v = self.tool("verify", "HEJkmdotmjkmr", "", cosig, self.data)
        self.assertEqual(v["rc"], "SSF_API_OK", v)
        listed = self.listed(v)
        at = listed.index(("ZOR Validation Signer", "SSF_API_OK"))
        self.assertEqual(listed[at + 1], ("ZOR Time-Stamp Authority", "SSF_API_OK"), v)
        self.assertIn(("RSA Validation Signer", "SSF_API_OK"), listed, v)
        self.assertEqual(len(listed), 3, v)

    def test_created_pse_is_a_pkcs12_file_openssl_reads(self):
        pse = self.path("created.pse")
        r = self.tool("create", pse, "secret", "/C=DE/O=Zormuv Test/CN=Created")
        self.assertEqual(r["rc"], "SSF_API_OK", r)
        self.assertEqual(r["open"], "SSF_API_OK", r)
        self.assertEqual(os.stat(pse).st_mode & 0o777, 0o600)
        o = self.openssl("pkcs12", "-in", pse, "-passin", "pass:secret", "-nokeys", "-clcerts")
        self.assertEqual(o.returncode, 0, o.stderr)
        self.assertIn(b"CN = Created", o.stdout)
        self.assertEqual(self.tool("create", pse, "secret", "/CN=Again")["rc"], "SSF_API_PROFILE_LOCKED")
        self.assertEqual(self.tool("create", self.path("bad.pse"), "x", "CN=NoSlash")["rc"], "SSF_API_BAD_NAME")
        # Signing with it works; its self-signed certificate is no anchor of itself.
        r = self.tool("sign", pse, "secret", self.data, self.path("created.p7s"))
        self.assertEqual(r["rc"], "SSF_API_OK", r)

    def test_pse_life_cycle_with_an_openssl_ca(self):
        pse = self.path("life.pse")
        self.assertEqual(self.tool("create", pse, "pw", "/C=DE/O=Zormuv Test/CN=Life Cycle")["rc"], "SSF_API_OK")
        req = self.path("life.req")
        self.assertEqual(self.tool("certreq", pse, "pw", req)["rc"], "SSF_API_OK")
        o = self.openssl("req", "-in", req, "-inform", "DER", "-verify", "-noout", "-subject")
        self.assertEqual(o.returncode, 0, o.stderr)
        self.assertIn(b"CN = Life Cycle", o.stdout)
        issued = self.path("life-issued.pem")
        o = self.openssl("x509", "-req", "-in", req, "-inform", "DER", "-CA", self.pki_file("valroot.pem"),
                         "-CAkey", self.pki_file("valroot.key"), "-set_serial", "77", "-days", "30", "-out", issued)
        self.assertEqual(o.returncode, 0, o.stderr)
        # A response for another key is refused and leaves the PSE as it was.
        self.assertEqual(self.tool("certresp", pse, "pw", self.pki_file("signer.pem"))["rc"], "SSF_API_BAD_CERT")
        chain = self.path("life-chain.pem")
        with open(chain, "wb") as f:
            f.write(read(issued) + read(self.pki_file("valroot.pem")))
        self.assertEqual(self.tool("certresp", pse, "pw", chain)["rc"], "SSF_API_OK")
        certs = self.tool("certs", pse, "pw")
        self.assertIn("CN=Life Cycle", certs["own"])
        self.assertEqual(certs["bysubject"], "SSF_API_OK")
        self.assertEqual([certs.get("cert0", ""), certs.get("cert1", "")],
                         [certs["own"], "CN=ZOR Validation Root, O=Zormuv Test, C=DE"])
        self.assertEqual(self.tool("sign", pse, "pw", self.data, self.path("life.p7s"))["rc"], "SSF_API_OK")
        self.assertEqual(self.cms_verify(self.path("life.p7s"), self.data, "valroot.pem").returncode, 0)
        self.assertEqual(self.tool("verify", "HEJkmdotmjkmr", "", self.path("life.p7s"), self.data)["rc"], "SSF_API_OK")
        # Other certificates: removed, added again; openssl reads the result.
        root = "CN=ZOR Validation Root, O=Zormuv Test, C=DE"
        self.assertEqual(self.tool("rmcert", pse, "pw", root)["rc"], "SSF_API_OK")
        self.assertNotIn("cert1", self.tool("certs", pse, "pw"))
        self.assertEqual(self.tool("rmcert", pse, "pw", root)["rc"], "SSF_API_NOCERTIFICATE")
        self.assertEqual(self.tool("putcert", pse, "pw", self.pki_file("tsaroot.pem"))["rc"], "SSF_API_OK")
        o = self.openssl("pkcs12", "-in", pse, "-passin", "pass:pw", "-nokeys", "-cacerts")
        self.assertIn(b"ZOR Time-Stamp Root", o.stdout)
        self.assertEqual(self.tool("rmpse", pse, "wrong")["rc"], "SSF_API_INVALID_PASSWORD")
        self.assertTrue(os.path.exists(pse))
        self.assertEqual(self.tool("rmpse", pse, "pw")["rc"], "SSF_API_OK")
        self.assertFalse(os.path.exists(pse))

    def test_memory_pse_signs_like_its_file(self):
        r = self.tool("mempse", self.pki_file("signer.pse"), "test", self.data, self.path("mem.p7s"))
        self.assertEqual(r["rc"], "SSF_API_OK", r)
        self.assertTrue(r["name"].startswith("#_MemPSE_#"))
        self.assertEqual(r["saved.same"], "1")
        self.assertEqual(r["afterdelete"], "SSF_API_UNKNOWN_PROFILE")
        self.assertEqual(self.cms_verify(self.path("mem.p7s"), self.data, "valroot.pem").returncode, 0)
        bad = self.path("not-a-pse.bin")
        with open(bad, "wb") as f:
            f.write(b"\x30\x03\x02\x01\x03")
        self.assertEqual(self.tool("mempse", bad, "", self.data, self.path("x.p7s"))["rc"], "SSF_API_INVALID_PROFILE")

    def openssl_big(self, args, size, mark):
        """openssl with the big content of ssftool's big commands on its
        standard input, written in pieces (it is never held whole)."""
        err = tempfile.TemporaryFile(dir=self.dir)
        p = subprocess.Popen(["openssl", *args], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err,
                             env=self.env, cwd=self.dir)
        try:
            p.stdin.write(b"A" * 4096)
            zeros = bytes(1 << 20)
            pos = 4096
            while pos < size:
                n = min(len(zeros), size - pos)
                if pos <= GIB < pos + n:
                    cut = GIB - pos
                    p.stdin.write(zeros[:cut] + mark + zeros[:n - cut - 1])
                else:
                    p.stdin.write(zeros[:n])
                pos += n
            p.stdin.close()
            rc = p.wait(timeout=600)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        err.seek(0)
        text = err.read().decode(errors="replace")
        err.close()
        return rc, text

    def big(self, *args):
        p = subprocess.run([SSFTOOL, *args], capture_output=True, text=True, env=self.env, cwd=self.dir, timeout=600)
        out = dict(line.partition("=")[::2] for line in p.stdout.splitlines())
        out["_exit"] = p.returncode
        return out

    def test_two_gib_and_more_are_signed_and_verified_whole(self):
        """Content of 2 GiB + 4096 bytes and of 3 GiB (4096 'A', zeros, 'B' at
        1 GiB, from a reserved mapping): our detached signature
        covers all of it for openssl, a changed byte at 1 GiB fails, and a
        signature over the first 4096 bytes alone does not verify the whole."""
        short = self.path("short.bin")
        with open(short, "wb") as f:
            f.write(b"A" * 4096)
        short_sig = self.path("short.p7s")
        o = self.openssl("cms", "-sign", "-binary", "-in", short, "-signer", self.pki_file("signer.pem"), "-inkey",
                         self.pki_file("signer.key"), "-md", "sha256", "-outform", "DER", "-out", short_sig)
        self.assertEqual(o.returncode, 0, o.stderr)
        verify_args = ["cms", "-verify", "-binary", "-inform", "DER", "-content", "/dev/stdin", "-CAfile",
                       self.pki_file("valroot.pem"), "-purpose", "any", "-out", os.devnull, "-in"]
        # Both lengths are beyond what an int holds: a sampled run signs one
        # of them (each pass over gigabytes costs a minute there).
        for size in sampled((2 ** 31 + 4096, 3 * GIB), lambda s: "beyond 2 GiB"):
            with self.subTest(size=size):
                ours = self.path("big-ours.p7s")
                r = self.big("bigsign", self.pki_file("signer.pse"), "test", str(size), "B", ours)
                self.assertEqual(r["rc"], "SSF_API_OK", r)
                rc, err = self.openssl_big(verify_args + [ours], size, b"B")
                self.assertEqual(rc, 0, err)
                checks = [(ours, "B", "SSF_API_OK"), (short_sig, "B", "SSF_API_SIGNER_ERRORS")]
                if size < 3 * GIB:
                    checks.append((ours, "C", "SSF_API_SIGNER_ERRORS"))
                for sig, mark, want in checks:
                    v = self.big("bigverify", "HEJkmdotmjkmr", "", sig, str(size), mark)
                    self.assertEqual(v["rc"], want, (os.path.basename(sig), mark, v))
                    if want != "SSF_API_OK":
                        self.assertEqual(v["entry0.result"], "SSF_API_SIGNER_NOT_OK", v)
        # openssl's signature over 2 GiB + 4096 bytes: verified and co-signed
        # whole; the short one is not co-signed.
        size = 2 ** 31 + 4096
        theirs = self.path("big-theirs.p7s")
        rc, err = self.openssl_big(["cms", "-sign", "-binary", "-signer", self.pki_file("signer.pem"), "-inkey",
                                    self.pki_file("signer.key"), "-md", "sha256", "-outform", "DER", "-out", theirs],
                                   size, b"B")
        self.assertEqual(rc, 0, err)
        v = self.big("bigverify", "HEJkmdotmjkmr", "", theirs, str(size), "B")
        self.assertEqual(v["rc"], "SSF_API_OK", v)
        both = self.path("big-both.p7s")
        r = self.big("bigaddsign", self.pki_file("extsigner.pse"), "test", theirs, str(size), "B", both)
        self.assertEqual(r["rc"], "SSF_API_OK", r)
        bundle = self.path("big-roots.pem")
        with open(bundle, "wb") as f:
            f.write(read(self.pki_file("valroot.pem")) + read(self.pki_file("extroot.pem")))
        rc, err = self.openssl_big(["cms", "-verify", "-binary", "-inform", "DER", "-content", "/dev/stdin",
                                    "-CAfile", bundle, "-purpose", "any", "-out", os.devnull, "-in", both], size, b"B")
        self.assertEqual(rc, 0, err)
        r = self.big("bigaddsign", self.pki_file("extsigner.pse"), "test", short_sig, str(size), "B", both)
        self.assertEqual(r["rc"], "SSF_API_SIGNER_NOT_OK", r)

    def test_crl_contents_and_der_dump_match_openssl(self):
        r = self.tool("parsecrl", self.pki_file("all.crl.pem"))
        self.assertEqual(r["rc"], "SSF_API_OK", r)
        self.assertEqual(r["crl0.issuer"], "CN=ZOR Validation Root, O=Zormuv Test, C=DE")
        self.assertRegex(r["crl0.next"], r"^\d{14}Z$")
        serial, reason, when = r["crl0.revoked"].split()
        self.assertEqual((serial, reason), ("2002", "1"))
        text = self.openssl("crl", "-in", self.pki_file("valroot.crl.pem"), "-noout", "-text").stdout.decode()
        self.assertIn("Serial Number: 2002", text)
        self.assertIn("Key Compromise", text)
        self.assertIn("crl1.issuer", r)
        self.assertNotIn("crl1.revoked", r)
        der = self.path("signer.der")
        self.openssl("x509", "-in", self.pki_file("signer.pem"), "-outform", "DER", "-out", der)
        o = self.openssl("asn1parse", "-inform", "DER", "-in", der).stdout.decode()
        for source in (der, self.pki_file("signer.pem")):
            with self.subTest(source=source):
                p = subprocess.run([SSFTOOL, "dump", source], capture_output=True, text=True, env=self.env)
                self.assertIn("rc=SSF_API_OK", p.stdout)
                self.assertEqual(p.stdout.count("\n") - 1, o.count("\n"), "one line per element, as asn1parse")
                self.assertIn(":ZOR Validation Signer", p.stdout)
        p = subprocess.run([SSFTOOL, "dump", self.path("no-such-file")], capture_output=True, text=True, env=self.env)
        self.assertIn("rc=SSF_API_NODATA", p.stdout)

    def test_every_export_is_versioned_and_openssl_is_never_cleaned_up(self):
        nm = subprocess.run(["nm", "-D", "--with-symbol-versions", "--defined-only", LIB], capture_output=True,
                            text=True, check=True).stdout
        names = {}
        for line in nm.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "TDBRVW":
                names[parts[2].split("@")[0]] = parts[2]
        self.assertTrue(names)
        for name, full in names.items():
            self.assertRegex(full, r"@@ZORCRYPTO_\d+$", name)
        for required in ("zorcr_get_version", "zorcr_init", "zorcr_done", "SsfVersion", "SsfSign", "SsfVerify",
                         "SsfEncode", "SsfGetTimeStampReq", "SsfAddTimeStampResp", "SsfDecodeCrlArray",
                         "SsfCheckCertWithCrlArray", "SsfSecTKLastErrorInfo", "SsfDELSsfOctetstring"):
            self.assertIn(required, names)
        self.assertFalse([n for n in names if n.startswith(("EVP_", "OPENSSL_", "X509_"))],
                         "OpenSSL's own names must not be exported again")
        # SSL_ and BIO_ names are the library's own TLS interface (its call
        # shapes in ssfapi.h), kept apart from OpenSSL's by the version above.
        header = open(os.path.join(os.environ["ZOR_SOURCE_DIR"], "src/sec/sssl/ssfapi.h")).read()
        shapes = set(re.findall(r"\(\*(\w+)_t\)", header))
        self.assertFalse([n for n in names if n.startswith(("SSL_", "BIO_")) and n not in shapes],
                         "only the TLS interface's own names may carry OpenSSL prefixes")
        undefined = subprocess.run(["nm", "-D", "--undefined-only", LIB], capture_output=True, text=True).stdout
        self.assertNotIn("OPENSSL_cleanup", undefined)

    def test_tool_finds_the_library_beside_it(self):
        tool = os.environ.get("ZORMUV")
        if not tool:
            self.skipTest("no tool in this build")
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(tool), "libzorcrypto.so")))
        dyn = subprocess.run(["readelf", "-d", tool], capture_output=True, text=True, check=True).stdout
        self.assertRegex(dyn, r"\(RPATH\).*\$ORIGIN")

    def test_library_in_a_process_that_uses_libssl(self):
        r = self.tool("libssl", self.pki_file("signer.pse"), "test")
        self.assertEqual(r["_exit"], 0, r)
        self.assertEqual(r["libssl"], "ok")
        r = self.cms_verify(self.path("libssl-data.p7s"), self.path("libssl-data.bin"), "valroot.pem")
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main()
