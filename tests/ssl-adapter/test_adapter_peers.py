"""The SSL adapter driven directly (secutool) against real peers on
loopback: openssl s_server / s_client and Python's ssl module, as client
and as server, blocking and non-blocking, with the test PKI of mktlspki.sh."""
import errno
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
TOOL = os.environ.get("ZOR_SECUTOOL")
LIB = os.environ.get("ZOR_CRYPTO_LIB")
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
import tlspeers  # noqa: E402
from tlspeers import OPENSSL_ENV  # noqa: E402
NOBODY = 65534
MODES = (("blocking", []), ("non-blocking", ["--nb"]), ("blocking-over-nb", ["--nb1"]),
         ("non-blocking read-ahead", ["--nb", "--callflags", "4"]))


def kv(text):
    out = {}
    for k, v in re.findall(r"^([\w.]+)=(.*)$", text, re.M):
        out.setdefault(k, v)  # first value of a key
    return out


class PythonServer(threading.Thread):
    """One TLS connection served by Python's ssl module; handler(conn) runs
    on the wrapped socket. Errors are kept for the test to see."""

    def __init__(self, ctx, handler):
        super().__init__(daemon=True)
        self.ctx, self.handler = ctx, handler
        self.lsock = socket.socket()
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(1)
        self.lsock.settimeout(30)
        self.port = self.lsock.getsockname()[1]
        self.error = None
        self.result = None
        self.start()

    def run(self):
        try:
            raw, _ = self.lsock.accept()
            raw.settimeout(30)
            with self.ctx.wrap_socket(raw, server_side=True) as conn:
                self.result = self.handler(conn)
        except Exception as e:  # reported by the test
            self.error = e
        finally:
            self.lsock.close()


class AdapterPeers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOOL or not LIB:
            raise unittest.SkipTest("secutool or the crypto library not built")
        cls.tmp = tempfile.mkdtemp(prefix="secu-")
        subprocess.run(["bash", os.path.join(HERE, "..", "ssl-lib", "mktlspki.sh"), cls.tmp], check=True,
                       stdout=subprocess.DEVNULL, env=OPENSSL_ENV, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def p(self, name):
        return os.path.join(self.tmp, name)

    def tool(self, *args, cwd=None):
        trace = os.path.join(self.tmp, "trace-%d.trc" % time.monotonic_ns())
        r = subprocess.run([TOOL, *args, "--lib", LIB, "--trace", trace, "--level", "3"], capture_output=True,
                           text=True, timeout=60, cwd=cwd or self.tmp)
        with open(trace, errors="replace") as f:
            return r.returncode, kv(r.stdout), r.stdout, f.read()

    def client(self, port, *args, cwd=None):
        return self.tool("client", "--port", str(port), "--target", "localhost", *args, cwd=cwd)

    def start_server_tool(self, *args):
        trace = os.path.join(self.tmp, "strace-%d.trc" % time.monotonic_ns())
        proc = subprocess.Popen([TOOL, "server", "--lib", LIB, "--srv-pse", self.p("server.pse"), "--trace", trace,
                                 "--level", "3", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.stop, proc)
        line = proc.stdout.readline()  # init=
        self.assertEqual(line.strip(), "init=0")
        port = int(proc.stdout.readline().strip().split("=")[1])
        return proc, port, trace

    def finish(self, proc):
        out, _ = proc.communicate(timeout=30)
        return kv(out), out

    stop = staticmethod(tlspeers.stop)

    def s_server(self, *args, naccept=1):
        return tlspeers.s_server(self, self.p("server.pem"), self.p("server.key"), *args, naccept=naccept)

    def server_ctx(self, require_cert=False):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.p("server.pem"), self.p("server.key"))
        if require_cert:
            ctx.verify_mode = ssl.CERT_REQUIRED
            ctx.load_verify_locations(self.p("tlsroot.pem"))
        return ctx

    # -- the adapter as client -------------------------------------------------

    def test_client_against_s_server(self):
        # anonymous (verifying the server with the PSE's anchors) and with a
        # client certificate that s_server requires, in every mode
        cases = [("anonymous", ["--role", "3", "--auth", "0", "--flags", "4", "--anon-pse", self.p("anchors.pse")],
                  [], None),
                 ("certificate", ["--role", "1", "--auth", "3", "--flags", "2", "--cli-pse", self.p("client.pse")],
                  ["-Verify", "1", "-CAfile", self.p("tlsroot.pem")], "zorclient")]
        for name, cargs, sargs, peer in cases:
            for mode, margs in MODES:
                with self.subTest(name=name, mode=mode):
                    srv, port = self.s_server(*sargs)
                    rc, out, raw, trace = self.client(port, *cargs, *margs, "--send", "hello adapter\n", "--read", "0")
                    self.assertEqual(out.get("start"), "0", raw + trace[-3000:])
                    self.assertEqual(out["got"], "retpada olleh|")
                    self.assertEqual(out["subject"], "CN=localhost, O=ZORMUV Test")
                    self.assertEqual(out["issuer"], "CN=tlsroot, O=ZORMUV Test")
                    self.assertEqual(out["match"], "0")
                    self.assertEqual(out["done"], "0")
                    self.assertEqual(rc, 0)
                    log = srv.communicate(timeout=20)[0]
                    if peer:
                        self.assertIn(peer, log)

    def test_blocking_client_on_a_library_without_optional_names(self):
        lib = os.environ.get("ZOR_CRYPTO_REQUIRED_LIB")
        if not lib:
            self.skipTest("library without optional names not built")
        srv, port = self.s_server()
        trace = os.path.join(self.tmp, "required-%d.trc" % time.monotonic_ns())
        r = subprocess.run([TOOL, "client", "--port", str(port), "--target", "localhost", "--role", "3", "--auth", "0",
                            "--flags", "4", "--anon-pse", self.p("anchors.pse"), "--send", "plain names\n", "--read",
                            "0", "--lib", lib, "--trace", trace, "--level", "3"],
                           capture_output=True, text=True, timeout=60, cwd=self.tmp)
        out = kv(r.stdout)
        with open(trace, errors="replace") as f:
            log = f.read()
        self.assertEqual(out.get("start"), "0", r.stdout + log[-3000:])
        self.assertEqual(out["got"], "seman nialp|")
        self.assertEqual(out["subject"], "CN=localhost, O=ZORMUV Test")
        self.assertEqual(out["match"], "0")
        self.assertEqual(out["done"], "0")
        self.assertEqual(r.returncode, 0)
        srv.communicate(timeout=20)

    def test_client_reads_partial_records_from_python(self):
        # 200 kB in writes of odd sizes, read back 7 bytes at a time: records
        # split over reads, several records per network read
        blob = bytes((i * 7919) % 251 for i in range(200_000))
        h = 1469598103934665603
        for b in blob + b"\n":
            h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
        digest = "%016x" % h

        def handler(conn):
            for i in range(0, len(blob), 9001):
                conn.sendall(blob[i:i + 9001])
            conn.sendall(b"\n")
            return conn.recv(100)

        for mode, margs in MODES:
            with self.subTest(mode=mode):
                srv = PythonServer(self.server_ctx(), handler)
                rc, out, raw, trace = self.client(srv.port, "--role", "3", "--flags", "4", "--anon-pse",
                                                  self.p("anchors.pse"), "--chunked", "--read", str(len(blob) + 1),
                                                  "--send", "thanks", *margs)
                srv.join(30)
                self.assertIsNone(srv.error)
                self.assertEqual(out.get("read"), "0", raw + trace[-2000:])
                self.assertEqual(out["gotlen"], str(len(blob) + 1))
                self.assertEqual(srv.result, b"thanks")
                self.assertEqual(out["gotsum"], digest)  # the content arrived unchanged

    def test_client_alpn_sni_and_close_notify(self):
        seen = {}

        def sni_cb(sock, name, ctx):
            seen["sni"] = name

        def handler(conn):
            seen["alpn"] = conn.selected_alpn_protocol()
            data = conn.recv(100)
            conn.sendall(data.upper())
            try:
                conn.unwrap()  # needs the adapter's close_notify
                seen["unwrapped"] = True
            except (ssl.SSLError, OSError) as e:
                seen["unwrapped"] = repr(e)
            return data

        for mode, margs in MODES:
            with self.subTest(mode=mode):
                seen.clear()
                ctx = self.server_ctx()
                ctx.set_alpn_protocols(["h2", "x-zor"])
                ctx.sni_callback = sni_cb
                srv = PythonServer(ctx, handler)
                rc, out, raw, trace = self.client(srv.port, "--role", "3", "--flags", "4", "--anon-pse",
                                                  self.p("anchors.pse"), "--sni", "Alt.Example", "--alpn",
                                                  "x-zor:other", "--send", "abc\n", "--read", "0", *margs)
                srv.join(30)
                self.assertIsNone(srv.error, raw)
                self.assertEqual(out.get("start"), "0", raw + trace[-2000:])
                self.assertEqual(seen.get("sni"), "alt.example")
                self.assertEqual(seen.get("alpn"), "x-zor")
                self.assertEqual(out["alpn"], "x-zor")
                self.assertEqual(out["sni"], "alt.example")
                self.assertEqual(out["got"], "ABC|")
                self.assertIs(seen.get("unwrapped"), True)

    def test_client_sees_the_server_chain(self):
        # the chain after the peer's certificate, with the root CA last or
        # (misconfigured) in the middle
        cases = [(["server.pem", "tlsroot.pem"], "1", "1", False),
                 (["server.pem", "tlsroot.pem", "alt.pem"], "2", "0", True)]
        for files, count, last, misconfigured in cases:
            with self.subTest(chain=files):
                chain = os.path.join(self.tmp, "chain-%s.pem" % count)
                with open(chain, "w") as out:
                    for f in files:
                        with open(self.p(f)) as part:
                            out.write(part.read())
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(chain, self.p("server.key"))
                srv = PythonServer(ctx, lambda conn: conn.recv(10))
                rc, out, raw, trace = self.client(srv.port, "--role", "3", "--flags", "4", "--anon-pse",
                                                  self.p("anchors.pse"), "--send", "x")
                srv.join(30)
                self.assertEqual(out.get("start"), "0", raw)
                self.assertEqual(out["chain"], count)
                self.assertEqual(out["lastisroot"], last)
                self.assertEqual("Misconfigured Peer localhost? Cert 2 of 3 is RootCA certificate" in trace,
                                 misconfigured, trace[-2000:])
                self.assertIn("peer chain certificate #1 =rootCA", trace)

    def test_client_failures_map_to_codes(self):
        cases = [
            # server certificate from another root
            ("untrusted", "server", ["--anon-pse", self.p("other.pse")], "-102", "certificate verify failed"),
            # expired server certificate
            ("expired", "expired", ["--anon-pse", self.p("anchors.pse")], "-101", "SSL_connect"),
        ]
        for name, cert, cargs, code, text in cases:
            with self.subTest(name=name):
                srv, port = self.s_server("-cert", self.p(cert + ".pem"), "-key", self.p(cert + ".key"))
                rc, out, raw, trace = self.client(port, "--role", "3", "--auth", "0", "--flags", "4", *cargs)
                self.assertEqual(out.get("start"), code, raw)
                self.assertIn(text, out.get("errtext", ""))
                self.assertIn("Target Hostname=\"localhost\"", out.get("errtext", ""))
                # the library's error stack goes to the trace
                self.assertIn("Begin of Zedu-DUV Errorstack", trace)
                self.assertNotEqual(rc, 0)

    def test_anonymous_client_without_pse_file_runs_from_any_directory(self):
        empty = tempfile.mkdtemp(dir=self.tmp)
        # no verification: works without any PSE; with verification there are
        # no anchors and the server is not trusted
        for auth, code in (("4", "0"), ("0", "-102")):
            with self.subTest(auth=auth):
                srv, port = self.s_server()
                rc, out, raw, trace = self.client(port, "--role", "3", "--auth", auth, "--flags", "4", "--anon-pse",
                                                  "./ZORSSL.pse", "--send", "x\n", "--read", "0", cwd=empty)
                self.assertEqual(out.get("init"), "0", raw)
                self.assertEqual(out.get("start"), code, raw + trace[-2000:])
                self.assertIn("anonymous client context without PSE", trace)
                if code == "0":
                    self.assertEqual(out["got"], "x|")

    def test_client_resumes_cached_session(self):
        srv, port = self.s_server("-no_tls1_3", naccept=2)
        rc, out, raw, trace = self.client(port, "--flags", "2", "--auth", "3", "--cli-pse", self.p("client.pse"),
                                          "--reconnect", "--send", "one\n", "--read", "0")
        self.assertEqual(re.findall(r"^resumed=(\d)", raw, re.M), ["0", "1"], raw)
        self.assertEqual(re.findall(r"^got=(.*)", raw, re.M), ["eno|", "eno|"])
        self.assertIn("SSLSessionStart: resumed SSL session", trace)

    # -- the adapter as server -------------------------------------------------

    def test_server_against_s_client(self):
        for mode, margs in MODES:
            with self.subTest(mode=mode):
                proc, port, trace = self.start_server_tool("--echo", *margs)
                r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-CAfile",
                                    self.p("tlsroot.pem"), "-servername", "LocalHost", "-verify_return_error",
                                    "-quiet"], input="ping pong\n", capture_output=True, text=True, timeout=30,
                                   env=OPENSSL_ENV)
                out, raw = self.finish(proc)
                self.assertEqual(out.get("start"), "0", raw)
                self.assertIn("PING PONG", r.stdout)
                self.assertEqual(out["clientcert"], "0")
                self.assertEqual(out["certlen"], "0")
                self.assertNotEqual(out["cipher"], "")
                if mode.startswith("non-blocking"):
                    self.assertEqual(out["sni"], "localhost")  # taken from the ClientHello, lower case

    def test_server_with_required_client_certificate(self):
        for present in (True, False):
            with self.subTest(client_cert=present):
                proc, port, trace = self.start_server_tool("--echo", "--auth", "2", "--nb")
                ctx = ssl.create_default_context(cafile=self.p("tlsroot.pem"))
                if present:
                    ctx.load_cert_chain(self.p("client.pem"), self.p("client.key"))
                got = b""
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
                        with ctx.wrap_socket(raw, server_hostname="localhost") as s:
                            s.sendall(b"data\n")
                            got = s.recv(100)
                            s.unwrap()
                except (ssl.SSLError, OSError):
                    pass
                out, raw = self.finish(proc)
                if present:
                    self.assertEqual(out.get("start"), "0", raw)
                    self.assertEqual(got, b"DATA\n")
                    self.assertEqual(out["clientcert"], "1")
                    self.assertEqual(out["subject"], "CN=zorclient, O=ZORMUV Test")
                    self.assertEqual(out["done"], "0")
                else:
                    self.assertIn(out.get("start"), ("-106", "-20"), raw)

    def test_server_pse_with_a_refused_chain_certificate(self):
        # A chain certificate signed with SHA-1 is refused by the library at
        # its default security level: the PSE is not taken (-40) and the
        # trace names the certificate and the reason, where it used to be
        # dropped and every handshake failed. The same chain under a SHA-256
        # intermediate is taken and sent to the client.
        trace = os.path.join(self.tmp, "chain-%d.trc" % time.monotonic_ns())
        r = subprocess.run([TOOL, "server", "--lib", LIB, "--srv-pse", self.p("sha1chain.pse"), "--trace", trace,
                            "--level", "1"], capture_output=True, text=True, timeout=60, cwd=self.tmp)
        self.assertEqual(kv(r.stdout).get("init"), "-40", r.stdout)
        with open(trace, errors="replace") as f:
            text = f.read()
        self.assertIn('PSE "%s": chain certificate "CN=sha1ca, O=ZORMUV Test" refused: ca md too weak'
                      % self.p("sha1chain.pse"), text)
        proc, port, trace = self.start_server_tool("--srv-pse", self.p("midchain.pse"), "--echo")
        r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-CAfile",
                            self.p("tlsroot.pem"), "-verify_return_error", "-showcerts", "-quiet"],
                           input="chain\n", capture_output=True, text=True, timeout=30, env=OPENSSL_ENV)
        out, raw = self.finish(proc)
        self.assertEqual(out.get("start"), "0", raw)
        self.assertIn("CHAIN", r.stdout)
        self.assertIn("CN = midca", r.stderr)

    def test_client_pse_with_a_refused_chain_certificate(self):
        # As for a server: a client's PSE (also an anonymous client's, which
        # shows no certificate) whose chain certificate the library refuses
        # is refused at load (-40), naming it, and no other PSE is taken.
        for name, args in (("client", ["--cli-pse", self.p("sha1chain.pse")]),
                           ("anonymous client", ["--role", "3", "--flags", "4", "--anon-pse",
                                                 self.p("sha1chain.pse")])):
            with self.subTest(name):
                trace = os.path.join(self.tmp, "clichain-%d.trc" % time.monotonic_ns())
                r = subprocess.run([TOOL, "client", "--lib", LIB, "--port", "1", "--srv-pse", self.p("server.pse"),
                                    "--target", "localhost", "--trace", trace, "--level", "1", *args],
                                   capture_output=True, text=True, timeout=60, cwd=self.tmp)
                self.assertEqual(kv(r.stdout).get("init"), "-40", r.stdout)
                with open(trace, errors="replace") as f:
                    text = f.read()
                self.assertIn('0x20000506: PSE "%s": chain certificate "CN=sha1ca, O=ZORMUV Test" refused: '
                              'ca md too weak' % self.p("sha1chain.pse"), text)
                self.assertNotIn("as fallback", text)  # the server's PSE stands in for a missing one only

    def test_only_a_pse_that_is_not_there_is_missing(self):
        # The server's PSE stands in for a client's PSE that does not exist,
        # and an anonymous client runs without one, only when nothing is
        # there (ENOENT). One the user may not reach (a folder it may not
        # enter, its own mode), a path through a file, a folder and a FIFO
        # are refused at load (-40) with the reason, and no other PSE is
        # taken; the FIFO is never opened.
        d = tempfile.mkdtemp(dir=self.tmp)
        os.chmod(self.tmp, 0o755)
        os.chmod(d, 0o777)
        srv = os.path.join(d, "server.pse")
        shutil.copy(self.p("server.pse"), srv)
        os.chmod(srv, 0o644)
        os.mkdir(os.path.join(d, "locked"), 0o700)
        shutil.copy(self.p("client.pse"), os.path.join(d, "locked", "client.pse"))
        shutil.copy(self.p("client.pse"), os.path.join(d, "private.pse"))
        os.chmod(os.path.join(d, "private.pse"), 0o600)
        os.mkdir(os.path.join(d, "folder"))
        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo, 0o666)
        opened = threading.Event()

        def writer():  # waits in open() until some reader opens the FIFO
            os.close(os.open(fifo, os.O_WRONLY))
            opened.set()

        threading.Thread(target=writer, daemon=True).start()
        missing = os.path.join(d, "missing.pse")
        cases = [(None, missing, None), (None, os.path.join(d, "folder"), "is a directory, not a PSE"),
                 (None, fifo, "is a FIFO, not a PSE"),
                 (None, os.path.join(srv, "client.pse"), "cannot be read: " + os.strerror(errno.ENOTDIR))]
        if os.geteuid() == 0 and shutil.which("setpriv"):
            denied = "cannot be read: " + os.strerror(errno.EACCES)
            cases += [(NOBODY, missing, None), (NOBODY, os.path.join(d, "locked", "client.pse"), denied),
                      (NOBODY, os.path.join(d, "private.pse"), denied)]
        for user, pse, reason in cases:
            for role, args in (("client", ["--cli-pse", pse]),
                               ("anonymous client", ["--role", "3", "--flags", "4", "--anon-pse", pse])):
                with self.subTest(pse=os.path.relpath(pse, d), role=role, user=user):
                    trace = os.path.join(d, "pse-%d.trc" % time.monotonic_ns())
                    wrap = [] if user is None else ["setpriv", "--reuid=%d" % user, "--regid=%d" % user,
                                                    "--clear-groups"]
                    r = subprocess.run(wrap + [TOOL, "client", "--lib", LIB, "--port", "1", "--srv-pse", srv,
                                               "--target", "localhost", "--trace", trace, "--level", "1", *args],
                                       capture_output=True, text=True, timeout=60, cwd=d)
                    with open(trace, errors="replace") as f:
                        text = f.read()
                    if reason is None:
                        self.assertEqual(kv(r.stdout).get("init"), "0", r.stdout + text)
                        self.assertIn('PSE "%s" not found,' % pse, text)
                        self.assertIn('using PSE "%s" as fallback' % srv, text)
                    else:
                        self.assertEqual(kv(r.stdout).get("init"), "-40", r.stdout + text)
                        self.assertIn('PSE "%s" %s' % (pse, reason), text)
                        self.assertIn('PSE "%s": unable to use!' % pse, text)
                        self.assertNotIn("not found", text)
                        self.assertNotIn("as fallback", text)
                        self.assertNotIn("context without PSE", text)
        self.assertFalse(opened.is_set(), "the FIFO was opened")
        os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))  # lets the writer go

    def test_default_pses_are_never_taken_from_the_working_folder(self):
        # With SECUDIR unset or empty the default PSEs of the roles (names
        # without '/') are looked up nowhere, even with PSEs of those names
        # in the working folder: the client has neither its own nor the
        # server's as fallback (-40, naming the PSE and the reason), the
        # anonymous client runs without a PSE.
        d = tempfile.mkdtemp(dir=self.tmp)
        os.chmod(self.tmp, 0o755)
        os.chmod(d, 0o777)
        for name, src in (("ZORSSLC.pse", "client.pse"), ("ZORSSLS.pse", "server.pse"),
                          ("ZORSSLA.pse", "client.pse")):
            shutil.copy(self.p(src), os.path.join(d, name))
            os.chmod(os.path.join(d, name), 0o644)
        users = [None]
        if os.geteuid() == 0 and shutil.which("setpriv"):
            users.append(NOBODY)
        refused = 'PSE "ZORSSLC.pse" not looked up: SECUDIR is not set'
        for user in users:
            for secudir in (None, ""):
                env = {k: v for k, v in os.environ.items() if k != "SECUDIR"}
                if secudir is not None:
                    env["SECUDIR"] = secudir
                for role, args in (("client", []), ("anonymous client", ["--role", "3", "--flags", "4"])):
                    with self.subTest(role=role, secudir=secudir, user=user):
                        trace = os.path.join(d, "dflt-%d.trc" % time.monotonic_ns())
                        wrap = [] if user is None else ["setpriv", "--reuid=%d" % user, "--regid=%d" % user,
                                                        "--clear-groups"]
                        r = subprocess.run(wrap + [TOOL, "client", "--lib", LIB, "--port", "1", "--target",
                                                   "localhost", "--trace", trace, "--level", "1", *args],
                                           capture_output=True, text=True, timeout=60, cwd=d, env=env)
                        with open(trace, errors="replace") as f:
                            text = f.read()
                        self.assertNotIn("as fallback", text)
                        if role == "client":
                            self.assertEqual(kv(r.stdout).get("init"), "-40", r.stdout + text)
                            self.assertIn('PSE "ZORSSLC.pse": File not found!', text)
                            self.assertIn(refused, text)
                        else:
                            self.assertEqual(kv(r.stdout).get("init"), "0", r.stdout + text)
                            self.assertIn("anonymous client context without PSE", text)

    def test_server_refuses_peers_that_do_not_talk_tls(self):
        cases = [(b"GET / HTTP/1.0\r\n\r\n", "-26"), (b"CONNECT host:443 HTTP/1.0\r\n\r\n", "-27"),
                 (b"\x80\x2e\x01\x00\x02" + bytes(48), "-25"), (b"hello there, no TLS\n", "-25")]
        for data, code in cases:
            with self.subTest(data=data[:8]):
                proc, port, trace = self.start_server_tool("--nb")
                with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
                    try:  # the server may answer and close at once
                        s.sendall(data)
                        s.shutdown(socket.SHUT_WR)
                        s.recv(100)
                    except OSError:
                        pass
                out, raw = self.finish(proc)
                self.assertEqual(out.get("start"), code, raw)


    def test_server_reads_bytes_that_are_not_tls_after_a_tls_1_3_hello(self):
        # Under TLS 1.3 the client's hello names TLS 1.2 while the session
        # runs TLS 1.3: bytes that are no TLS record, in place of the
        # client's Finished or after the handshake, are a peer that does not
        # talk TLS (0x20000301), never a version mismatch (-108, 0x20000307).
        cases = [("in place of the Finished", True, {"start": "-56"}),
                 ("after the handshake", False, {"start": "0", "read": "-58"})]
        for name, early, want in cases:
            with self.subTest(name):
                proc, port, trace = self.start_server_tool("--echo")
                version = tlspeers.tls_then_bytes(port, b"hello there, no TLS\n", during_handshake=early)
                out, raw = self.finish(proc)
                with open(trace, errors="replace") as f:
                    errors = [line.strip() for line in f if re.match(r"0x2000\w{4}: ", line)]
                if not early:
                    self.assertEqual(version, "TLSv1.3")
                for k, v in want.items():
                    self.assertEqual(out.get(k), v, raw)
                self.assertEqual(errors[:1], ["0x20000301: SSL_%s failed" % ("accept" if early else "read")], errors)


if __name__ == "__main__":
    unittest.main()
