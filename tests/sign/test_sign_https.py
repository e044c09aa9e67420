"""Signed archives with a time-stamp authority reached over https: the same
"openssl ts -reply" authority as test_sign_e2e.py behind a Python ssl
server on loopback, directly, through a local CONNECT proxy, and with a
client certificate (ZORMANIFEST_SSL_PSE). openssl checks the token."""
import ipaddress
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_sign_e2e as base  # noqa: E402
from signenv import NOBODY  # noqa: E402

ZORMUV = base.ZORMUV
TLSPKI = os.path.join(base.SRC, "tests", "ssl-lib", "mktlspki.sh")


class TlsServer(base.Server):
    """base.Server whose connections are wrapped in TLS before the handler
    runs; the peer's certificate subject is kept per connection."""

    def __init__(self, ctx, handler, limit=50):
        self.ctx = ctx
        self.peers = []
        super().__init__(self.tls_handler, limit)
        self.inner = handler

    def tls_handler(self, server, conn):
        try:
            tls = self.ctx.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.peers.append(("handshake failed", str(e)))
            return
        cert = tls.getpeercert()
        self.peers.append(dict(x[0] for x in cert["subject"]) if cert else None)
        try:
            self.inner(server, tls)
        finally:
            tls.close()


def relay(a, b, limit=60):
    """Copies bytes both ways until one side closes; bounded in time."""
    a.settimeout(limit)
    b.settimeout(limit)

    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(limit)


def request_head(conn):
    """The head of a request read byte by byte up to its empty line (at most
    8 KiB), or None when the peer closed before it ended."""
    head = b""
    while b"\r\n\r\n" not in head and len(head) < 8192:
        data = conn.recv(1)
        if not data:
            return None
        head += data
    return head


def connect_tunnel(conn, heads):
    """A CONNECT proxy's side of one connection: the request head goes to
    heads (as text), then the connection is relayed to the target named
    (its host behind the last "@", when it holds one, as a proxy takes a
    user part); a host that is not an address is answered 502: no name is
    looked up."""
    head = request_head(conn)
    if head is None:
        return
    heads.append(head.decode("latin-1"))
    host, port = head.split()[1].decode().rsplit(":", 1)
    host = host.rpartition("@")[2]
    try:
        ipaddress.ip_address(host)
    except ValueError:
        conn.sendall(b"HTTP/1.0 502 Bad Gateway\r\n\r\n")
        return
    with socket.create_connection((host, int(port)), timeout=30) as up:
        conn.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")
        relay(conn, up)


def answer_tsa(server, conn, reply):
    """Answers one time-stamp request on an accepted TLS connection with reply(request body)."""
    head, body = base.recv_request(conn)
    if not head:  # the client ended the session without a request
        return
    server.requests.append((head, body))
    token = reply(body)
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: %d\r\n\r\n"
                 % len(token) + token)


def https_authority(tls, reply, limit=50, client_certificates=False):
    """The test TLS PKI (mktlspki.sh) made in the folder tls, and a
    TlsServer on loopback with its server certificate that answers each
    time-stamp request with reply(request body); with client_certificates
    it asks for a client certificate (optional) and checks it against the
    PKI's root. Returns the server and its URL."""
    subprocess.run(["bash", TLSPKI, tls], check=True, capture_output=True,
                   env=dict(os.environ, OPENSSL_CONF="/dev/null"), timeout=120)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"))
    if client_certificates:
        ctx.load_verify_locations(os.path.join(tls, "tlsroot.pem"))
        ctx.verify_mode = ssl.CERT_OPTIONAL
    server = TlsServer(ctx, lambda srv, conn: answer_tsa(srv, conn, reply), limit=limit)
    return server, "https://127.0.0.1:%d/ts" % server.port


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
class HttpsAuthority(base.SignedArchives):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tls = os.path.join(cls.dir, "tls")
        cls.https, cls.https_url = https_authority(cls.tls, cls.tsa_reply, client_certificates=True)
        # Every run starts from a directory without "./ZORSSL.pse".
        cls.work = tempfile.mkdtemp(dir=cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls.https.close()
        super().tearDownClass()

    def sign_https(self, name, url=None, extra=(), env=None):
        path = os.path.join(self.dir, name)
        if os.path.exists(path):
            os.unlink(path)
        p = subprocess.run([ZORMUV, "-cvf", path, "-S", "-tsaurl", url or self.https_url, "-key",
                            self.pse("signer.pse"), "-pwd", "test", *extra, os.path.join(self.dir, "tree")],
                           capture_output=True, text=True, env=env or self.env, cwd=self.work, timeout=180)
        return path, p.returncode, p.stdout + p.stderr

    def check_token(self, path):
        text = self.manifest_of(path)
        _, sig = self.split(text)
        self.verify_token(sig)

    # -- tests -----------------------------------------------------------
    def test_https_authority_anonymous(self):
        before = len(self.https.requests)
        path, rc, out = self.sign_https("h.lum")
        self.assertEqual(rc, 0, out)
        self.assertEqual(len(self.https.requests), before + 1)
        head, _ = self.https.requests[-1]
        self.assertTrue(head.startswith("POST /ts HTTP/1.0\r\n"), head)
        self.assertIsNone(self.https.peers[-1], "an anonymous client sends no certificate")
        self.check_token(path)
        self.assertFalse(os.path.exists(os.path.join(self.work, "ZORSSL.pse")))

    def test_https_through_a_connect_proxy(self):
        lines = []

        def proxy(server, conn):
            connect_tunnel(conn, lines)

        p = base.Server(proxy)
        try:
            path, rc, out = self.sign_https("hp.lum", extra=("-proxy", "http://127.0.0.1:%d" % p.port))
        finally:
            p.close()
        self.assertEqual(rc, 0, out)
        self.assertEqual(lines, ["CONNECT 127.0.0.1:%d HTTP/1.0\r\n\r\n" % self.https.port])
        head, _ = self.https.requests[-1]
        self.assertTrue(head.startswith("POST %s HTTP/1.0\r\n" % self.https_url), head)
        self.check_token(path)

    def test_proxy_refusing_or_answering_with_a_body(self):
        cases = (
            ("refused", b"HTTP/1.0 403 Forbidden\r\n\r\n", "response code 403"),
            ("body", b"HTTP/1.0 200 OK\r\n\r\nextra", "expected to have no body"),
        )
        for what, reply, text in cases:
            with self.subTest(what):
                def proxy(server, conn, reply=reply):
                    if request_head(conn) is not None:
                        conn.sendall(reply)

                p = base.Server(proxy)
                try:
                    _, rc, out = self.sign_https("hx.lum", extra=("-proxy", "http://127.0.0.1:%d" % p.port))
                finally:
                    p.close()
                self.assertNotEqual(rc, 0, out)
                self.assertIn(text, out)

    def test_client_certificate_from_the_environment(self):
        env = dict(self.env, ZORMANIFEST_SSL_PSE=os.path.join(self.tls, "client.pse"))
        path, rc, out = self.sign_https("hc.lum", env=env)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.https.peers[-1].get("commonName"), "zorclient", self.https.peers[-1])
        self.check_token(path)

    def test_client_pse_that_cannot_be_reached_gets_no_stand_in(self):
        """ZORMANIFEST_SSL_PSE naming a PSE that is not there lets the server
        PSE of SECUDIR (ZORSSLS.pse, here with a certificate the authority
        takes from a client) stand in for it; one that is there but cannot
        be used (a folder, a path through a file, one in a folder user 65534
        may not enter) stops the TLS start-up, and the authority never sees
        the stand-in."""
        os.chmod(self.dir, 0o755)
        secu = tempfile.mkdtemp(dir=self.dir)
        shutil.copytree(self.pki, secu, dirs_exist_ok=True)
        shutil.copy(os.path.join(self.tls, "client.pse"), os.path.join(secu, "ZORSSLS.pse"))
        for name in os.listdir(secu):
            if os.path.isfile(os.path.join(secu, name)):
                os.chmod(os.path.join(secu, name), 0o644)
        os.chmod(secu, 0o755)
        work = tempfile.mkdtemp(dir=self.dir)
        os.chmod(work, 0o777)
        with open(os.path.join(work, "f.txt"), "w") as f:
            f.write("f\n")
        os.mkdir(os.path.join(work, "locked"), 0o700)
        shutil.copy(os.path.join(self.tls, "client.pse"), os.path.join(work, "locked", "client.pse"))
        cases = [(None, os.path.join(work, "missing.pse"), True), (None, work, False),
                 (None, os.path.join(work, "f.txt", "client.pse"), False)]
        if os.geteuid() == 0 and shutil.which("setpriv"):
            cases += [(NOBODY, os.path.join(work, "missing.pse"), True),
                      (NOBODY, os.path.join(work, "locked", "client.pse"), False)]
        for user, pse, stand_in in cases:
            with self.subTest(pse=os.path.relpath(pse, work), user=user):
                wrap = [] if user is None else ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"]
                if os.path.exists(os.path.join(work, "s.lum")):
                    os.unlink(os.path.join(work, "s.lum"))
                before = len(self.https.peers)
                p = subprocess.run(wrap + [ZORMUV, "-cf", "s.lum", "-S", "-tsaurl", self.https_url, "-key",
                                           os.path.join(secu, "signer.pse"), "-pwd", "test", "f.txt"],
                                   capture_output=True, text=True, cwd=work, timeout=180,
                                   env=dict(self.env, SECUDIR=secu, ZORMANIFEST_SSL_PSE=pse))
                out = p.stdout + p.stderr
                if stand_in:
                    self.assertEqual(p.returncode, 0, out)
                    self.assertEqual(self.https.peers[-1].get("commonName"), "zorclient", self.https.peers[-1])
                else:
                    self.assertNotEqual(p.returncode, 0, out)
                    self.assertIn('ZorSSLInit() == -40 (SSSLERR_PSE_ERROR): PSE "%s"' % pse, out)
                    self.assertEqual(len(self.https.peers), before, self.https.peers[before:])
                    self.assertFalse(os.path.exists(os.path.join(work, "s.lum")))

    def test_bare_client_pse_without_secudir_is_not_taken_from_the_working_folder(self):
        """ZORMANIFEST_SSL_PSE without '/' while SECUDIR is unset or empty,
        with that PSE (and a ZORSSLS.pse) in the working folder: neither is
        read, the TLS start-up ends -40 naming the PSE and the reason, and
        the authority sees no client."""
        work = tempfile.mkdtemp(dir=self.dir)
        with open(os.path.join(work, "f.txt"), "w") as f:
            f.write("f\n")
        shutil.copy(os.path.join(self.tls, "client.pse"), os.path.join(work, "client.pse"))
        shutil.copy(os.path.join(self.tls, "client.pse"), os.path.join(work, "ZORSSLS.pse"))
        env = {k: v for k, v in self.env.items() if k != "SECUDIR"}
        for secudir in (None, ""):
            with self.subTest(secudir=secudir):
                before = len(self.https.peers)
                p = subprocess.run([ZORMUV, "-cf", "s.lum", "-S", "-tsaurl", self.https_url, "-key",
                                    os.path.join(self.pki, "signer.pse"), "-pwd", "test", "f.txt"],
                                   capture_output=True, text=True, cwd=work, timeout=180,
                                   env=dict(env, ZORMANIFEST_SSL_PSE="client.pse",
                                            **({} if secudir is None else {"SECUDIR": secudir})))
                out = p.stdout + p.stderr
                self.assertNotEqual(p.returncode, 0, out)
                # The PSE is named once.
                self.assertIn('ZorSSLInit() == -40 (SSSLERR_PSE_ERROR): PSE "client.pse" not '
                              'looked up: SECUDIR is not set', out)
                self.assertEqual(1, out.count('"client.pse"'), out)
                self.assertEqual(len(self.https.peers), before, self.https.peers[before:])
                self.assertFalse(os.path.exists(os.path.join(work, "s.lum")))

    def test_refused_client_pse_is_named_once_with_its_reason(self):
        """A client PSE that is cut, that is no PKCS#12 file at all, or whose
        encryption OpenSSL does not offer (the older one, without the legacy
        module): the TLS start-up ends -40 naming the PSE once, with the
        reader's reason (OpenSSL's "unsupported" for the last), never as
        memory; the authority sees no client and no archive is left."""
        work = tempfile.mkdtemp(dir=self.dir)
        with open(os.path.join(work, "f.txt"), "w") as f:
            f.write("f\n")
        with open(os.path.join(self.tls, "client.pse"), "rb") as f:
            whole = f.read()
        cut = os.path.join(work, "cut.pse")
        with open(cut, "wb") as f:
            f.write(whole[:len(whole) // 2])
        text = os.path.join(work, "text.pse")
        with open(text, "w") as f:
            f.write("not a PSE\n")
        legacy = os.path.join(work, "legacy.pse")
        subprocess.run(["openssl", "pkcs12", "-export", "-legacy", "-inkey", os.path.join(self.tls, "client.key"),
                        "-in", os.path.join(self.tls, "client.pem"), "-passout", "pass:", "-out", legacy],
                       check=True, capture_output=True, env=dict(os.environ, OPENSSL_CONF="/dev/null"), timeout=60)
        no_modules = tempfile.mkdtemp(dir=self.dir)
        cases = ((cut, '"%s" is not a PKCS#12 PSE' % cut, {}),
                 (text, '"%s" is not a PKCS#12 PSE' % text, {}),
                 (legacy, 'PSE "%s" cannot be opened with this password (error:' % legacy,
                  {"OPENSSL_MODULES": no_modules}))
        for pse, reason, extra in cases:
            with self.subTest(pse=os.path.basename(pse)):
                before = len(self.https.peers)
                p = subprocess.run([ZORMUV, "-cf", "s.lum", "-S", "-tsaurl", self.https_url, "-key",
                                    self.pse("signer.pse"), "-pwd", "test", "f.txt"],
                                   capture_output=True, text=True, cwd=work, timeout=180,
                                   env=dict(self.env, ZORMANIFEST_SSL_PSE=pse, **extra))
                out = p.stdout + p.stderr
                self.assertNotEqual(p.returncode, 0, out)
                self.assertNotEqual(p.returncode, 2, out)
                self.assertIn("ZorSSLInit() == -40 (SSSLERR_PSE_ERROR): " + reason, out)
                self.assertEqual(1, out.count('"%s"' % pse), out)
                if pse == legacy:
                    self.assertIn("unsupported", out)
                self.assertEqual(len(self.https.peers), before, self.https.peers[before:])
                self.assertFalse(os.path.exists(os.path.join(work, "s.lum")))

    def test_basic_credentials_over_an_unverified_server_warn(self):
        url = "https://user:secret@127.0.0.1:%d/ts" % self.https.port
        env = dict(self.env, ZORMANIFEST_TRACELEVEL="1")
        path, rc, out = self.sign_https("hw.lum", url=url, env=env)
        self.assertEqual(rc, 0, out)
        head, _ = self.https.requests[-1]
        self.assertIn("Authorization: Basic dXNlcjpzZWNyZXQ=\r\n", head)
        with open(os.path.join(self.work, "dev_zormanifest.trc"), errors="replace") as f:
            trace = f.read()
        self.assertIn("WARNING: user and password of \"https://127.0.0.1:%d/ts\"" % self.https.port, trace)
        self.assertNotIn("secret", trace)

    def test_tls_failures(self):
        def plain_http(server, conn):
            conn.recv(100)
            conn.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\n")

        plain = base.Server(plain_http)
        try:
            cases = (
                ("plain server", "https://127.0.0.1:%d/ts" % plain.port, "ZorSSLSessionStart()", {}),
                ("missing client PSE", self.https_url, "ZorSSLInit()",
                 {"ZORMANIFEST_SSL_PSE": os.path.join(self.tls, "missing.pse")}),
                ("refused", "https://127.0.0.1:1/ts", "Connection to host/proxy failed", {}),
            )
            for what, url, text, extra_env in cases:
                with self.subTest(what):
                    _, rc, out = self.sign_https("hf.lum", url=url, env=dict(self.env, **extra_env))
                    self.assertNotEqual(rc, 0, out)
                    self.assertIn(text, out)
        finally:
            plain.close()

    def test_library_of_L_starts_the_ssl_layer(self):
        alt = os.path.join(self.dir, "alt")
        os.makedirs(alt, exist_ok=True)
        lib = os.path.join(alt, "libzorcrypto-copy.so")
        shutil.copy(self.crypto_lib(), lib)
        env = dict(self.env, ZORMANIFEST_TRACELEVEL="2")
        path, rc, out = self.sign_https("hl.lum", extra=("-L", lib), env=env)
        self.assertEqual(rc, 0, out)
        with open(os.path.join(self.work, "dev_zormanifest.trc"), errors="replace") as f:
            trace = f.read()
        self.assertIn('Filename = "%s"' % lib, trace)

    def test_stalled_server_ends_the_exchange(self):
        """A server that accepts but never answers the TLS handshake: the
        exchange ends after the 60 s without progress, not never."""
        def stall(server, conn):
            conn.settimeout(120)
            try:
                conn.recv(65536)
                conn.recv(65536)
            except OSError:
                pass

        p = base.Server(stall)
        try:
            _, rc, out = self.sign_https("hs.lum", url="https://127.0.0.1:%d/ts" % p.port)
        finally:
            p.close()
        self.assertEqual(rc, 60, out)
        self.assertIn("Error in SSL: ZorSSLSessionStart() == -71 (SSSLERR_EWOULDBLOCK)", out)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_unprivileged_user_from_a_read_only_directory(self):
        """nobody signs with an https authority, started in "/" (not
        writable, no ZORSSL.pse): the anonymous client needs no PSE file."""
        out_dir = tempfile.mkdtemp(dir=self.dir)
        for d in (self.dir, self.pki, self.tree, os.path.join(self.tree, "sub")):
            os.chmod(d, 0o755)
        os.chmod(out_dir, 0o777)
        os.chmod(self.pse("signer.pse"), 0o644)
        for name in os.listdir(self.tree) + [os.path.join("sub", n) for n in os.listdir(os.path.join(self.tree, "sub"))]:
            os.chmod(os.path.join(self.tree, name), 0o755 if os.path.isdir(os.path.join(self.tree, name)) else 0o644)
        path = os.path.join(out_dir, "n.lum")
        p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ZORMUV, "-cf", path, "-S",
                            "-tsaurl", self.https_url, "-key", self.pse("signer.pse"), "-pwd", "test", self.tree],
                           capture_output=True, text=True, env=self.env, cwd="/", timeout=180)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(os.stat(path).st_uid, 65534)
        self.check_token(path)

    @staticmethod
    def crypto_lib():
        # Built beside the tool, which finds it through its run path.
        return os.path.join(os.path.dirname(ZORMUV), "libzorcrypto.so")

    # The plain-http tests of the base class run in test_sign_e2e.py.
    for _name in [n for n in dir(base.SignedArchives) if n.startswith("test_")]:
        locals()[_name] = None
    del _name


if __name__ == "__main__":
    unittest.main()
