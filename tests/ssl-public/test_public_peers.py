"""TLS sessions through the SSL layer's public calls (the test peer sslpub,
over network-interface handles) against real peers on loopback: openssl
s_server / s_client and Python ssl servers and clients."""
import concurrent.futures
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PKI_SCRIPT = os.path.join(HERE, "..", "ssl-lib", "mktlspki.sh")
TOOL = os.environ.get("ZOR_SSLPUB")
LIB = os.environ.get("ZOR_CRYPTO_LIB")
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
import tlspeers  # noqa: E402
from tlspeers import OPENSSL_ENV  # noqa: E402


kv = tlspeers.kv


def answer_line(tls):
    """Reads one line from the client, answers "ok" and returns the line."""
    line = b""
    while not line.endswith(b"\n"):
        data = tls.recv(100)
        if not data:
            break
        line += data
    tls.sendall(b"ok\n")
    return line


class PyServer:
    """Python ssl server on 127.0.0.1:0 running handler(tls_socket) for at
    most `limit` connections, each bounded in time."""

    def __init__(self, ctx, handler, limit=4, rcvbuf=0):
        self.ctx = ctx
        self.handler = handler
        self.limit = limit
        self.sock = socket.socket()
        if rcvbuf:
            # A fixed small receive buffer (no autotuning), inherited by accepted sockets.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.log = []
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        served = 0
        while not self.stop and served < self.limit:
            try:
                raw, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            served += 1
            raw.settimeout(30)
            try:
                with self.ctx.wrap_socket(raw, server_side=True) as tls:
                    self.log.append(self.handler(tls))
            except (OSError, ssl.SSLError) as e:
                self.log.append(e)

    def close(self):
        self.stop = True
        self.thread.join(10)
        self.sock.close()


class PublicCalls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOOL or not LIB:
            raise unittest.SkipTest("sslpub or the crypto library not built")
        cls.tmp = tempfile.mkdtemp(prefix="sslpub-")
        subprocess.run(["bash", PKI_SCRIPT, cls.tmp, "--rsa"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=OPENSSL_ENV, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def p(self, name):
        return os.path.join(self.tmp, name)

    def client(self, port, *args, host="127.0.0.1", env=None):
        # Run from an empty directory: the anonymous PSE "./ZORSSL.pse" is absent.
        r = subprocess.run([TOOL, "client", LIB, host, str(port), *args], capture_output=True, text=True,
                           timeout=120, cwd=self.tmp, env=dict(OPENSSL_ENV, **(env or {})))
        return r.returncode, kv(r.stdout), r.stdout + r.stderr

    def s_server(self, *args):
        return tlspeers.s_server(self, self.p("server.pem"), self.p("server.key"), *args)

    stop = staticmethod(tlspeers.stop)

    def server_output(self, srv):
        try:
            out, _ = srv.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            srv.kill()
            out, _ = srv.communicate()
        return out

    # -- the layer as client -----------------------------------------------

    def test_anonymous_client_from_a_directory_without_pse(self):
        srv, port = self.s_server()
        rc, v, out = self.client(port, "--target", "localhost", "--nomatch", "--send", "hello\n")
        self.assertEqual(rc, 0, out)
        self.assertEqual(v["init"], "0", out)
        self.assertEqual(v["start"], "0", out)
        self.assertRegex(v["conn"], r"^  SSL NI-hdl \d+: local=127\.0\.0\.1:\d+  peer=127\.0\.0\.1:%d$" % port)
        self.assertIn("CN=localhost", v["peer.subject"])
        self.assertIn("CN=tlsroot", v["peer.issuer"])
        self.assertRegex(v["protocol"], r"TLSv1\.[23]")
        self.assertEqual(v["reply"], "olleh|", out)
        self.assertEqual(v["done"], "0")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "ZORSSL.pse")))
        self.server_output(srv)

    def test_session_over_a_socket(self):
        srv, port = self.s_server()
        rc, v, out = self.client(port, "--sock", "--target", "localhost", "--nomatch", "--send", "sock\n")
        self.assertEqual(rc, 0, out)
        self.assertRegex(v["conn"], r"^  SSL SI-sock: local=127\.0\.0\.1:\d+  peer=127\.0\.0\.1:%d$" % port)
        self.assertEqual(v["reply"], "kcos|", out)
        self.server_output(srv)

    def test_blocking_with_time_outs(self):
        # Blocking type 1: the same exchange, and a silent server ends the
        # handshake after the session's time-out (5 s) instead of never.
        srv, port = self.s_server()
        rc, v, out = self.client(port, "--timed", "--target", "localhost", "--nomatch", "--send", "timed\n")
        self.assertEqual(rc, 0, out)
        self.assertEqual(v["reply"], "demit|", out)
        self.server_output(srv)
        # A wait whose poll() fails ends the read with a failure, not a time-out.
        srv, port = self.s_server()
        rc, v, out = self.client(port, "--timed", "--target", "localhost", "--nomatch", "--pollfail")
        self.assertIn(v["pollfail.read"], ("-37", "-38"), out)
        self.server_output(srv)
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)
        self.addCleanup(silent.close)
        rc, v, out = self.client(silent.getsockname()[1], "--timed", "--target", "localhost", "--nomatch")
        self.assertNotEqual(rc, 0, out)
        self.assertEqual(v["start"], "-71", out)

    def test_client_certificate_seen_by_the_server(self):
        srv, port = self.s_server("-Verify", "1", "-CAfile", self.p("tlsroot.pem"))
        rc, v, out = self.client(port, "--pse", self.p("client.pse"), "--target", "localhost", "--send", "abc\n")
        self.assertEqual(rc, 0, out)
        self.assertEqual(v["start"], "0", out)
        self.assertEqual(v["reply"], "cba|", out)
        text = self.server_output(srv)
        self.assertRegex(text, r"Peer certificate: .*CN = zorclient")

    def test_target_name_mismatch(self):
        srv, port = self.s_server()
        rc, v, out = self.client(port, "--pse", self.p("client.pse"), "--target", "wrong.example")
        self.assertNotEqual(rc, 0, out)
        self.assertEqual(v["start"], "-30", out)
        self.assertEqual(v["start.name"], "SSSLERR_SERVER_CERT_MISMATCH")
        self.assertEqual(v["last"], "-30")
        self.assertEqual(v["last.text"], "Server certificate does not match supplied TargetHostname")
        self.assertTrue(v["last.detail"].startswith("ZorSSLSessionStart()==SSSLERR_SERVER_CERT_MISMATCH|"),
                        v["last.detail"])
        self.assertIn("wrong.example", v["last.detail"])
        self.assertRegex(v["last.detail"], r"\|  SSL NI-hdl \d+: local=127\.0\.0\.1:\d+  peer=127\.0\.0\.1:%d\|?$" % port)
        # The certificate was verified and the session is up: the caller decides.
        self.assertEqual(v["done"], "0")

    def alert_server(self):
        """A loopback server that answers the ClientHello with one fatal
        internal_error alert; returns its port."""
        lsock = socket.socket()
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(1)
        lsock.settimeout(30)
        self.addCleanup(lsock.close)

        def serve():
            try:
                conn, _ = lsock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(30)
                try:
                    conn.recv(4096)
                    conn.sendall(bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x50]))
                    conn.recv(4096)
                except OSError:
                    pass

        t = threading.Thread(target=serve, daemon=True)
        t.start()
        self.addCleanup(t.join, 30)
        return lsock.getsockname()[1]

    def test_failed_handshakes_keep_their_detailed_error_text(self):
        # An untrusted server (-102) and a refused handshake (-57): the
        # caller reads the failing call's line, then the details.
        srv, port = self.s_server()
        rc, v, out = self.client(port, "--pse", self.p("other.pse"), "--target", "localhost")
        self.assertEqual(v["start"], "-102", out)
        port57 = self.alert_server()
        rc, v57, out57 = self.client(port57, "--pse", self.p("client.pse"), "--target", "localhost")
        self.assertEqual(v57["start"], "-57", out57)
        for val, p, name, pse in ((v, port, "SSSLERR_PEER_CERT_UNTRUSTED", "other.pse"),
                                  (v57, port57, "SSSLERR_SSL_CONNECT", "client.pse")):
            d = val["last.detail"].split("|")
            self.assertEqual(d[0], "ZorSSLSessionStart()==" + name, val["last.detail"])
            self.assertRegex(d[1], r"^  SSL:SSL_connect\(\) failed  \(\d+/0x[0-9a-f]+\)$")
            self.assertTrue(any(re.fullmatch(r"  SSL NI-hdl \d+: local=127\.0\.0\.1:\d+  peer=127\.0\.0\.1:%d" % p, x)
                                for x in d), d)
            self.assertIn('  cli SSL session PSE "%s"' % self.p(pse), d)
            self.assertIn('  Target Hostname="localhost"', d)
            self.assertIn(">> ---- SecuSSL ErrStack: ----", d)
        self.assertIn("certificate verify failed", v["last.detail"])
        self.assertIn("internal error", v57["last.detail"])
        self.server_output(srv)

    def test_best_available_protocol_flags(self):
        # "3:HIGH": flags without version bits keep the modern range.
        env = {"ZORSSL_CLIENT_CIPHERSUITES": "3:HIGH"}
        srv, port = self.s_server()
        rc, v, out = self.client(port, "--pse", self.p("client.pse"), "--target", "localhost", "--send", "abc\n",
                                 env=env)
        self.assertEqual((rc, v["start"], v["reply"]), (0, "0", "cba|"), out)
        self.assertRegex(v["protocol"], r"^TLSv1\.[23]$")
        self.server_output(srv)
        srv, port = self.s_server("-tls1", "-cipher", "DEFAULT@SECLEVEL=0")
        rc, v, out = self.client(port, "--pse", self.p("client.pse"), "--target", "localhost", env=env)
        self.assertEqual(v["start"], "-108", out)
        self.assertIn("pvflags=3 (BEST,BC)", v["last.detail"])
        self.server_output(srv)

    # Server leaves: (name, certificate, key, chain, weak, all). The weak ones
    # are refused by the client's certificate checks at every version, each
    # for one reason alone where it can be, so that either check failing
    # shows. Cells without a common version are version tests, not leaf
    # tests: they run for the leaves marked "all" only.
    LEAVES = (("RSA-768/SHA-1", "weak.pem", "weak.key", None, True, True),
              ("RSA-1024/SHA-256 (key only)", "rsa1024.pem", "rsa1024.key", "rsaca.pem", True, False),
              ("RSA-2048/SHA-1 (digest only)", "rsasha1.pem", "rsasha1.key", "rsaca.pem", True, False),
              ("RSA-2048/MD5", "rsamd5.pem", "rsamd5.key", "rsaca.pem", True, False),
              ("RSA-2048/SHA-256", "rsa.pem", "rsa.key", "rsaca.pem", False, False),
              ("EC P-256/SHA-256", "server.pem", "server.key", None, False, True))
    # Server versions: (name, s_server options, lowest, highest) as minor numbers of TLS 1.x.
    SERVER_VERSIONS = (("1.3", ["-tls1_3"], 3, 3), ("1.2", ["-tls1_2"], 2, 2), ("1.1", ["-tls1_1"], 1, 1),
                       ("1.0+1.1", ["-no_tls1_2", "-no_tls1_3"], 0, 1))
    # Client ranges by cipher text: the default (TLS 1.2 and 1.3), 1664
    # (1.3, 1.2, 1.0: the range 1.0 to 1.3), 128 (1.0 only) and the refused
    # 64 (SSLv3), which falls back to the emergency 128.
    CLIENT_RANGES = ((None, 2, 3), ("1664:HIGH", 0, 3), ("128:HIGH", 0, 0), ("64:HIGH", 0, 0))

    def test_weak_server_certificates_refused_at_every_version(self):
        # Every leaf against every server version and client range: where a
        # version is in common a weak leaf gives -102 and a sound one the
        # highest common version (at TLS 1.0 and 1.1 with the SHA-1 based
        # handshake signature the library lets through for these versions
        # only); where none is, -108 whatever the leaf. One s_server per leaf
        # and version serves its cells in turn; four servers are worked on at
        # a time, and the results are judged afterwards.
        servers = []
        for leaf, cert, key, chain, weak, every in self.LEAVES:
            for sname, sargs, slo, shi in self.SERVER_VERSIONS:
                cells = [(text, max(slo, clo), min(shi, chi)) for text, clo, chi in self.CLIENT_RANGES
                         if every or max(slo, clo) <= min(shi, chi)]
                extra = ["-cert_chain", self.p(chain)] if chain else []
                srv, port = tlspeers.s_server(self, self.p(cert), self.p(key), *sargs, *extra, "-cipher",
                                              "DEFAULT:@SECLEVEL=0", naccept=len(cells))
                servers.append((leaf, weak, sname, srv, port, cells))

        def run(server):
            leaf, weak, sname, srv, port, cells = server
            results = []
            for text, lo, hi in cells:
                env = {"ZORSSL_CLIENT_CIPHERSUITES": text} if text else {}
                results.append((text, lo, hi, self.client(port, "--pse", self.p("client.pse"), "--target",
                                                          "localhost", "--send", "abc\n", env=env)))
            self.stop(srv)
            return results

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            outcomes = list(pool.map(run, servers))
        for (leaf, weak, sname, _, _, _), results in zip(servers, outcomes):
            for text, lo, hi, (rc, v, out) in results:
                with self.subTest(leaf=leaf, server=sname, text=text):
                    self.assertEqual(v.get("init"), "0", out)
                    if lo > hi:
                        self.assertEqual(v.get("start"), "-108", out)
                    elif weak:
                        self.assertEqual(v.get("start"), "-102", out)
                        self.assertIn("certificate verify failed", v.get("last.detail", ""), out)
                        self.assertNotIn("reply", v, out)
                    else:
                        self.assertEqual((rc, v.get("start"), v.get("protocol"), v.get("reply")),
                                         (0, "0", "TLSv1.%d" % hi, "cba|"), out)

    def test_weak_dhe_group_refused_at_legacy_versions(self):
        # A DHE-only server with a 1024-bit group is refused at TLS 1.0 and
        # 1.1; the same server with its built-in 2048-bit group connects.
        env = {"ZORSSL_CLIENT_CIPHERSUITES": "1664:HIGH"}
        for version, sargs, group in (("1.0", ["-tls1"], "1024"), ("1.1", ["-tls1_1"], "1024"),
                                      ("1.0", ["-tls1"], "2048")):
            with self.subTest(version=version, group=group):
                gargs = ["-dhparam", self.p("dh1024.pem")] if group == "1024" else []
                srv, port = tlspeers.s_server(self, self.p("rsa.pem"), self.p("rsa.key"), "-cert_chain",
                                              self.p("rsaca.pem"), *sargs, *gargs, "-cipher",
                                              "DHE-RSA-AES128-SHA:@SECLEVEL=0")
                rc, v, out = self.client(port, "--pse", self.p("client.pse"), "--target", "localhost", "--send",
                                         "abc\n", env=env)
                if group == "1024":
                    self.assertEqual(v.get("start"), "-57", out)
                    self.assertIn("dh key too small", v.get("last.detail", ""), out)
                    self.assertNotIn("reply", v, out)
                else:
                    self.assertEqual((rc, v.get("start"), v.get("protocol"), v.get("reply")),
                                     (0, "0", "TLSv" + version, "cba|"), out)
                self.stop(srv)

    def test_layer_restarts_while_a_session_is_open(self):
        # ZorSSLDone and ZorSSLInit while a session holds its cache entry and
        # SSL_CTX; the session's end afterwards frees them (checked under ASan).
        srv, port = self.s_server()
        rc, v, out = self.client(port, "--pse", self.p("client.pse"), "--target", "localhost", "--send", "re\n",
                                 "--reinit")
        self.assertEqual(rc, 0, out)
        self.assertEqual((v["reply"], v["reinit.done"], v["reinit.init"], v["done"], v["layer.done"]),
                         ("er|", "0", "0", "0", "0"), out)
        self.server_output(srv)

    def test_sni_chooses_the_server_certificate(self):
        for sni, cn in ((None, "localhost"), ("alt.example", "alt.example")):
            with self.subTest(sni=sni):
                srv, port = self.s_server("-servername", "alt.example", "-cert2", self.p("alt.pem"), "-key2",
                                          self.p("alt.key"))
                args = ["--target", "alt.example" if sni else "localhost", "--send", "x\n"]
                if sni:
                    args += ["--sni", sni]
                rc, v, out = self.client(port, "--pse", self.p("client.pse"), *args)
                self.assertEqual(rc, 0, out)
                self.assertIn("CN=" + cn, v["peer.subject"], out)
                self.server_output(srv)

    def test_sni_exclusion_list(self):
        # Automatic SNI on: a name on the exclusion list (exactly or through
        # a wildcard entry) is never sent, every other name is, whether the
        # layer takes it from the target or the caller supplied it. The
        # server records the name it receives.
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.p("server.pem"), self.p("server.key"))
        names = []
        ctx.sni_callback = lambda sslobj, name, context: names.append(name)

        reply = answer_line

        cases = [
            # (target, caller's SNI, exclusion list, name the server sees)
            ("localhost", None, None, "localhost"),
            ("localhost", None, "localhost", None),
            ("localhost", None, "*.example,localhost", None),
            ("localhost", None, "other.example", "localhost"),
            ("www.example", None, "*.example", None),
            ("www.example", None, "*.other", "www.example"),
            ("alt.example", "alt.example", None, "alt.example"),
            ("alt.example", "alt.example", "alt.example", None),
            ("alt.example", "alt.example", "*.example,localhost", None),
            ("alt.example", "alt.example", "other.example", "alt.example"),
        ]
        srv = PyServer(ctx, reply, limit=len(cases))
        self.addCleanup(srv.close)
        for i, (target, sni, exclude, want) in enumerate(cases):
            with self.subTest(target=target, sni=sni, exclude=exclude):
                env = {k: v for k, v in OPENSSL_ENV.items() if not k.startswith("ZORSSL_")}
                env["ZORSSL_CLIENT_SNI_ENABLED"] = "1"
                if exclude is not None:
                    env["ZORSSL_CLIENT_SNI_BLACKLIST"] = exclude
                trace = self.p("sni%d.trc" % i)
                args = [TOOL, "client", LIB, "127.0.0.1", str(srv.port), "--target", target, "--nomatch",
                        "--send", "sni\n", "--trace", trace]
                if sni:
                    args += ["--sni", sni]
                del names[:]
                r = subprocess.run(args, capture_output=True, text=True, timeout=120, cwd=self.tmp, env=env)
                v = kv(r.stdout)
                self.assertEqual((r.returncode, v.get("reply")), (0, "ok|"), r.stdout + r.stderr)
                self.assertEqual(names, [want])
                with open(trace, encoding="latin-1") as f:
                    text = f.read()
                excluded = re.findall(r"TLSextSNI blacklisted Host '([^']*)'", text)
                self.assertEqual(excluded, [] if want else [sni or target], text)
                if sni is None and want:
                    self.assertIn("Automagically adding TLSextSNI for '%s'" % target, text)

    def test_non_blocking_echo_of_one_mebibyte(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.p("server.pem"), self.p("server.key"))

        def echo(tls):
            n = 0
            while n < (1 << 20):
                data = tls.recv(65536)
                if not data:
                    break
                tls.sendall(data)
                n += len(data)
            return n

        srv = PyServer(ctx, echo, limit=1)
        self.addCleanup(srv.close)
        rc, v, out = self.client(srv.port, "--target", "localhost", "--nomatch", "--nb", str(1 << 20))
        self.assertEqual(rc, 0, out)
        self.assertEqual(v["nb.start"], "0", out)
        self.assertEqual(v["nb.received"], str(1 << 20), out)
        self.assertEqual(v["nb.equal"], "1", out)
        srv.close()
        self.assertEqual(srv.log, [1 << 20])

    def test_second_session_is_resumed(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.p("server.pem"), self.p("server.key"))

        def once(tls):
            answer_line(tls)
            return tls.session_reused

        srv = PyServer(ctx, once, limit=2)
        self.addCleanup(srv.close)
        rc, v, out = self.client(srv.port, "--pse", self.p("client.pse"), "--target", "localhost", "--sessions", "2",
                                 "--send", "hi\n")
        self.assertEqual(rc, 0, out)
        self.assertEqual((v["s0.start"], v["s1.start"]), ("0", "0"), out)
        srv.close()
        self.assertEqual(srv.log, [False, True], out)
        self.assertEqual((v["s0.resumed"], v["s1.resumed"]), ("0", "1"), out)

    def test_session_end_that_would_block_keeps_the_handle(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.p("server.pem"), self.p("server.key"))
        release = threading.Event()

        def stop_reading(tls):
            # Reads nothing until told (or the client's own bound is past).
            release.wait(150)
            return "released"

        srv = PyServer(ctx, stop_reading, limit=1, rcvbuf=8192)
        self.addCleanup(srv.close)
        self.addCleanup(release.set)
        rc, v, out = self.client(srv.port, "--target", "localhost", "--nomatch", "--stall")
        release.set()
        self.assertEqual(v["stall.start"], "0", out)
        # The client writes on until its connection is at rest with bytes
        # left in a send buffer of fixed size: nothing the peer could still
        # acknowledge makes room for the session end.
        self.assertEqual((v.get("stall.settled"), v.get("stall.unsent")), ("1", "1"), out)
        # Accepting a would-block: -71, the handle stays valid.
        self.assertEqual((v.get("stall.donenb"), v.get("stall.kept"), v.get("stall.valid")), ("-71", "1", "1"), out)
        # Without: the session ends with the bytes it could not send.
        self.assertEqual((v.get("stall.done"), v.get("stall.freed")), ("-77", "1"), out)

    # -- the layer as server on a network-interface listen handle ----------

    def test_server_requiring_a_client_certificate(self):
        srv = subprocess.Popen([TOOL, "server", LIB, self.p("server.pse"), "1", "--require"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, cwd=self.tmp, env=OPENSSL_ENV)
        self.addCleanup(self.stop, srv)
        self.assertEqual(srv.stdout.readline().strip(), "init=0")
        port = int(srv.stdout.readline().strip().split("=")[1])
        r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-quiet"], input="ping\n",
                           capture_output=True, text=True, timeout=60, env=OPENSSL_ENV)
        self.assertIn("certificate required", r.stderr)
        out, _ = srv.communicate(timeout=30)
        self.assertIn("c0.start=-106", out)

    def test_server_limited_to_tls_1_0_refuses_newer_clients_by_version(self):
        # Under "128:HIGH" the server speaks TLS 1.0 only: a client that
        # insists on TLS 1.2 or 1.3 is a version mismatch (-108), as it is
        # for the layer as client; a TLS 1.0 client is served.
        for version, code in (("-tls1_2", "-108"), ("-tls1_3", "-108"), ("-tls1", "0")):
            with self.subTest(client=version):
                srv = subprocess.Popen([TOOL, "server", LIB, self.p("server.pse"), "1"], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True, cwd=self.tmp,
                                       env=dict(OPENSSL_ENV, ZORSSL_CIPHERSUITES="128:HIGH"))
                self.addCleanup(self.stop, srv)
                self.assertEqual(srv.stdout.readline().strip(), "init=0")
                port = int(srv.stdout.readline().strip().split("=")[1])
                subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, version, "-cipher",
                                "DEFAULT:@SECLEVEL=0", "-quiet"], input="ping\n", capture_output=True, text=True,
                               timeout=60, env=OPENSSL_ENV)
                out, _ = srv.communicate(timeout=30)
                self.assertIn("c0.start=%s\n" % code, out)

    def test_server_answers_s_client_and_python(self):
        srv = subprocess.Popen([TOOL, "server", LIB, self.p("server.pse"), "2", "--ask"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, cwd=self.tmp, env=OPENSSL_ENV)
        self.addCleanup(self.stop, srv)
        self.assertEqual(srv.stdout.readline().strip(), "init=0")
        m = re.match(r"port=(\d+)", srv.stdout.readline())
        self.assertIsNotNone(m)
        port = int(m.group(1))
        r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-CAfile",
                            self.p("tlsroot.pem"), "-verify_return_error", "-verify_hostname", "localhost", "-quiet"],
                           input="ping\n", capture_output=True, text=True, timeout=60, env=OPENSSL_ENV)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("hello anonymous you said ping", r.stdout)
        ctx = ssl.create_default_context(cafile=self.p("tlsroot.pem"))
        ctx.load_cert_chain(self.p("client.pem"), self.p("client.key"))
        with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
            with ctx.wrap_socket(raw, server_hostname="localhost") as tls:
                tls.sendall(b"pong\n")
                reply = b""
                while b"\n" not in reply:
                    data = tls.recv(1000)
                    if not data:
                        break
                    reply += data
        self.assertRegex(reply.decode(), r"^hello .*CN=zorclient.* you said pong\n")
        out, _ = srv.communicate(timeout=30)
        self.assertEqual(srv.returncode, 0, out)
        self.assertIn("c0.start=0", out)
        self.assertIn("c1.write=0", out)


if __name__ == "__main__":
    unittest.main()
