"""Signing with an https time-stamp authority whose certificate the client
must not trust: with a client PSE (ZORMANIFEST_SSL_PSE) the tool checks the
server, so a certificate for another name, one from a root the PSE does not
hold, one whose DNS name goes on after a zero byte, and one that names the
address 127.0.0.1 only as DNS names all end the signing with their SSL
codes, and no archive is signed. The same authority with a proper
certificate signs, also with the cipher-suite text "3:HIGH"."""
import os
import ssl
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_sign_e2e as base  # noqa: E402
import test_sign_https as https  # noqa: E402

ZORMUV = base.ZORMUV
OPENSSL_ENV = dict(os.environ, OPENSSL_CONF="/dev/null")

# name -> (issuer, subjectAltName)
LEAVES = {
    "wrongname": ("tlsroot", "DNS:alt.example"),
    "untrusted": ("otherroot", "DNS:localhost,IP:127.0.0.1"),
    # 30 len [2] len "localhost\0.evil.com"
    "nulname": ("tlsroot", "DER:301582136c6f63616c686f7374002e6576696c2e636f6d"),
    "ipasdns": ("tlsroot", "DNS:*.0.0.1,DNS:127.0.0.1"),
}


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
class HttpsTrust(base.SignedArchives):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tls = os.path.join(cls.dir, "tls")
        subprocess.run(["bash", https.TLSPKI, cls.tls], check=True, capture_output=True, env=OPENSSL_ENV, timeout=120)
        cls.servers = {}
        for name, (issuer, san) in list(LEAVES.items()) + [("server", (None, None))]:
            if issuer:
                cls.leaf(name, issuer, san)
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(cls.tls, name + ".pem"), os.path.join(cls.tls, name + ".key"))
            cls.servers[name] = https.TlsServer(ctx, cls.https_handler)
        cls.work = os.path.join(cls.dir, "work")
        os.makedirs(cls.work)

    @classmethod
    def leaf(cls, name, issuer, san):
        def run(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True, env=OPENSSL_ENV, cwd=cls.tls,
                           timeout=60)

        run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", name + ".key")
        run("req", "-new", "-key", name + ".key", "-subj", "/O=ZORMUV Test/CN=" + name, "-out", name + ".csr")
        with open(os.path.join(cls.tls, name + ".ext"), "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n" % san)
        run("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key", "-set_serial",
            str(0x5000 + len(name)), "-days", "30", "-sha256", "-extfile", name + ".ext", "-out", name + ".pem")

    @staticmethod
    def https_handler(server, conn):
        https.answer_tsa(server, conn, HttpsTrust.tsa_reply)

    @classmethod
    def tearDownClass(cls):
        for s in cls.servers.values():
            s.close()
        super().tearDownClass()

    def sign(self, server, host="127.0.0.1", extra_env=None):
        path = os.path.join(self.dir, server + ".lum")
        if os.path.exists(path):
            os.unlink(path)
        url = "https://%s:%d/ts" % (host, self.servers[server].port)
        env = dict(self.env, ZORMANIFEST_SSL_PSE=os.path.join(self.tls, "client.pse"), **(extra_env or {}))
        p = subprocess.run([ZORMUV, "-cvf", path, "-S", "-tsaurl", url, "-key", self.pse("signer.pse"), "-pwd", "test",
                            os.path.join(self.dir, "tree")], capture_output=True, text=True, env=env, cwd=self.work,
                           timeout=180)
        return path, p.returncode, p.stdout + p.stderr

    def test_trusted_server_signs(self):
        # also with cipher suites whose flags ask for the best protocol
        for extra in ({}, {"ZORSSL_CLIENT_CIPHERSUITES": "3:HIGH"}):
            with self.subTest(extra):
                path, rc, out = self.sign("server", extra_env=extra)
                self.assertEqual(rc, 0, out)
                _, sig = self.split(self.manifest_of(path))
                self.verify_token(sig)

    def test_servers_that_must_not_be_trusted(self):
        cases = (
            ("wrongname", "127.0.0.1", -30, "SSSLERR_SERVER_CERT_MISMATCH"),
            ("untrusted", "127.0.0.1", -102, "SSSLERR_PEER_CERT_UNTRUSTED"),
            ("nulname", "localhost", -30, "SSSLERR_SERVER_CERT_MISMATCH"),
            ("ipasdns", "127.0.0.1", -30, "SSSLERR_SERVER_CERT_MISMATCH"),
        )
        for server, host, code, name in cases:
            with self.subTest(server):
                before = len(self.servers[server].requests)
                path, rc, out = self.sign(server, host)
                self.assertEqual(rc, 60, out)
                self.assertIn("Error in SSL: ZorSSLSessionStart() == %d (%s)" % (code, name), out)
                self.assertEqual(len(self.servers[server].requests), before, "no time-stamp request was sent")
                self.assertFalse(os.path.exists(path) and b"SIGNATURE.SMF" in open(path, "rb").read(), out)

    # The plain-http tests of the base class run in test_sign_e2e.py.
    for _name in [n for n in dir(base.SignedArchives) if n.startswith("test_")]:
        locals()[_name] = None
    del _name


if __name__ == "__main__":
    unittest.main()
