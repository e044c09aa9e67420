"""The crypto library's TLS calls alone (the small client and server zortls)
against real peers on loopback: openssl s_server / s_client, and gnutls-serv
inside a network namespace of its own (it cannot bind to loopback alone)."""
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.environ.get("ZOR_TLSTOOL")
LIB = os.environ.get("ZOR_CRYPTO_LIB")
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
import tlspeers  # noqa: E402
from tlspeers import OPENSSL_ENV  # noqa: E402


kv = tlspeers.kv


class Peers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOOL or not LIB:
            raise unittest.SkipTest("zortls or the crypto library not built")
        cls.tmp = tempfile.mkdtemp(prefix="zortls-")
        subprocess.run(["bash", os.path.join(HERE, "mktlspki.sh"), cls.tmp], check=True,
                       stdout=subprocess.DEVNULL, env=OPENSSL_ENV, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def p(self, name):
        return os.path.join(self.tmp, name)

    def client(self, port, *args, host="127.0.0.1"):
        r = subprocess.run([TOOL, "connect", host, str(port), "--lib", LIB, *args],
                           capture_output=True, text=True, timeout=60)
        return r.returncode, kv(r.stdout), r.stdout + r.stderr

    # -- openssl s_server ----------------------------------------------------

    def s_server(self, *args, naccept=1):
        return tlspeers.s_server(self, self.p("server.pem"), self.p("server.key"), *args, naccept=naccept)

    stop = staticmethod(tlspeers.stop)

    def server_log(self, srv):
        try:
            out, _ = srv.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            srv.kill()
            out, _ = srv.communicate()
        return out

    def test_handshakes_with_s_server(self):
        cases = [
            # name, server args, client args, expected
            ("anonymous client, TLS 1.3", [], ["--verify", "0"],
             {"version": "0x0304", "peer": "CN=localhost, O=ZORMUV Test"}),
            ("server checked against the root, TLS 1.3", ["-tls1_3"], ["--pse", self.p("anchors.pse"), "--pv", "1024"],
             {"version": "0x0304"}),
            ("server checked against the root, TLS 1.2", [], ["--pse", self.p("anchors.pse"), "--pv", "512"],
             {"version": "0x0303"}),
            ("client certificate, TLS 1.2", ["-Verify", "1", "-CAfile", self.p("tlsroot.pem"), "-tls1_2"],
             ["--pse", self.p("client.pse")], {"version": "0x0303"}),
            ("client certificate, TLS 1.3", ["-Verify", "1", "-CAfile", self.p("tlsroot.pem")],
             ["--pse", self.p("client.pse")], {"version": "0x0304"}),
            ("ALPN chosen by the server", ["-alpn", "h2,http/1.1"],
             ["--pse", self.p("anchors.pse"), "--alpn", "spdy,http/1.1"], {"alpn": "http/1.1"}),
        ]
        for name, sargs, cargs, want in cases:
            with self.subTest(name):
                srv, port = self.s_server(*sargs)
                rc, out, raw = self.client(port, *cargs, "--send", "ping-%d" % port, "--reply")
                log = self.server_log(srv)
                self.assertEqual(rc, 0, raw + log)
                self.assertEqual(out["reply"], ("ping-%d" % port)[::-1])
                self.assertEqual(out["state"], "768")
                for k, v in want.items():
                    self.assertEqual(out[k], v, raw)
                if "-Verify" in sargs:
                    self.assertRegex(log, r"CN ?= ?zorclient")

    def test_failed_checks_map_to_error_numbers(self):
        cases = [
            ("server of another root", [], ["--pse", self.p("other.pse")], "0x2000051d"),
            ("expired server certificate", ["-cert", self.p("expired.pem"), "-key", self.p("expired.key")],
             ["--pse", self.p("anchors.pse")], "0x2000051c"),
            ("protocol version the server refuses", ["-tls1_3"], ["--verify", "0", "--pv", "512"], "0x20000307"),
            ("no cipher suite in common", ["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"],
             ["--verify", "0", "--pv", "512", "--ciphers", "ECDHE-ECDSA-AES256-GCM-SHA384"], "0x20000503"),
        ]
        for name, sargs, cargs, err in cases:
            with self.subTest(name):
                srv, port = self.s_server(*sargs)
                rc, out, raw = self.client(port, *cargs)
                self.server_log(srv)
                self.assertEqual(rc, 1, raw)
                self.assertEqual(out.get("failed"), "SSL_connect", raw)
                self.assertTrue(out["error"].startswith(err), raw)

    def test_session_resumption_and_ageing(self):
        for version in ("512", "1024"):
            with self.subTest("resumed", pv=version):
                srv, port = self.s_server(naccept=2)
                rc, out, raw = self.client(port, "--pse", self.p("anchors.pse"), "--pv", version, "--resume",
                                           "--send", "x", "--reply")
                self.server_log(srv)
                self.assertEqual(rc, 0, raw)
                self.assertEqual(out["c1.resumed"], "0")
                self.assertEqual(out["c2.resumed"], "1", raw)
            with self.subTest("aged out", pv=version):
                srv, port = self.s_server(naccept=2)
                rc, out, raw = self.client(port, "--pse", self.p("anchors.pse"), "--pv", version, "--resume",
                                           "--lifetime", "1", "--sleep", "3", "--send", "x", "--reply")
                self.server_log(srv)
                self.assertEqual(rc, 0, raw)
                self.assertEqual(out["c2.resumed"], "0", raw)

    # -- gnutls-serv -----------------------------------------------------------

    def test_handshakes_with_gnutls_serv(self):
        if shutil.which("gnutls-serv") is None or shutil.which("unshare") is None:
            self.skipTest("gnutls-serv or unshare missing")
        probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no network namespace available")
        cases = [
            ("anonymous client", [], ["--verify", "0"], 0, {"version": "0x0304", "reply": "hello"}),
            ("server checked, TLS 1.2", [], ["--pse", self.p("anchors.pse"), "--pv", "512"], 0,
             {"version": "0x0303", "reply": "hello"}),
            ("client certificate required", ["-r", "--x509cafile", self.p("tlsroot.pem")],
             ["--pse", self.p("client.pse")], 0, {"reply": "hello"}),
            ("server refuses our ALPN names", ["--alpn", "zz", "--alpn-fatal"],
             ["--pse", self.p("anchors.pse"), "--alpn", "aa"], 1, {"error": "0x20001116 lastio=6"}),
        ]
        for name, sargs, cargs, rc_want, want in cases:
            with self.subTest(name):
                # Inside its own namespace the fixed port meets nobody else.
                script = ("ip link set lo up && "
                          "{ gnutls-serv -p 4433 --echo --x509certfile '%s' --x509keyfile '%s' %s "
                          ">/dev/null 2>&1 & } && srv=$! && "
                          "for i in $(seq 50); do '%s' connect 127.0.0.1 4433 --lib '%s' --verify 0 "
                          ">/dev/null 2>&1 && break; sleep 0.1; done; "
                          "'%s' connect 127.0.0.1 4433 --lib '%s' %s --send hello --reply; rc=$?; kill $srv; wait $srv; exit $rc") % (
                    self.p("server.pem"), self.p("server.key"), " ".join("'%s'" % a for a in sargs),
                    TOOL, LIB, TOOL, LIB, " ".join("'%s'" % a for a in cargs))
                r = subprocess.run(["unshare", "-rn", "sh", "-c", script], capture_output=True, text=True,
                                   timeout=90)
                out = kv(r.stdout)
                self.assertEqual(r.returncode, rc_want, r.stdout + r.stderr)
                for k, v in want.items():
                    self.assertEqual(out.get(k), v, r.stdout + r.stderr)

    # -- our server, openssl s_client ----------------------------------------

    def serve(self, *args, count=1, ipv6=False):
        srv = subprocess.Popen([TOOL, "serve", "--lib", LIB, "--count", str(count), *args] +
                               (["--ipv6"] if ipv6 else []),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = srv.stdout.readline()
        m = re.match(r"port=(\d+)", line)
        if not m:
            srv.kill()
            srv.communicate()
            self.fail("zortls serve did not start: " + line)
        return srv, int(m.group(1))

    def s_client(self, port, *args, host="127.0.0.1"):
        r = subprocess.run(["openssl", "s_client", "-connect", "%s:%d" % (host, port), "-CAfile",
                            self.p("tlsroot.pem"), "-verify_return_error", *args],
                           input="hello-from-s_client\n", capture_output=True, text=True, env=OPENSSL_ENV,
                           timeout=60)
        return r.returncode, r.stdout + r.stderr

    def test_server_from_pse_accepts_s_client(self):
        bundle = ["--pse", self.p("server.pse"), "--bundle", "alt.example=" + self.p("alt.pse")]
        cases = [
            # name, s_client args, expected member, expected subject CN, server's SNI
            ("without -servername", [], "default", "localhost", ""),
            ("servername of the default", ["-servername", "localhost"], "default", "localhost", "localhost"),
            ("servername of a bundle member", ["-servername", "alt.example"], "alt.example", "alt.example",
             "alt.example"),
            ("unknown servername", ["-servername", "other.example"], "default", "localhost", "other.example"),
        ]
        for name, cargs, member, cn, sni in cases:
            with self.subTest(name):
                srv, port = self.serve(*bundle)
                rc, cout = self.s_client(port, *cargs)
                sout, _ = srv.communicate(timeout=30)
                out = kv(sout)
                self.assertEqual(rc, 0, cout + sout)
                self.assertRegex(cout, r"subject=.*CN ?= ?%s" % re.escape(cn))
                self.assertEqual(out["s1.member"], member)
                self.assertEqual(out["s1.sni"], sni)
                self.assertEqual(out["s1.state"], "768")

    def test_server_client_certificates(self):
        cases = [
            ("required and sent", ["--verify", "2"], ["-cert", self.p("client.pem"), "-key", self.p("client.key")],
             {"s1.peer": "CN=zorclient, O=ZORMUV Test", "s1.certreq": "2", "s1.certsent": "1"}),
            ("asked, not sent", ["--verify", "1"], [], {"s1.peer": "none", "s1.certreq": "1", "s1.certsent": "0"}),
            ("required, not sent", ["--verify", "2"], ["-tls1_2"], {"s1.error": "0x20000314 lastio=6"}),
            ("not trusted", ["--verify", "2"], ["-cert", self.p("expired.pem"), "-key", self.p("expired.key")],
             {"s1.error": "0x2000051c lastio=6"}),
        ]
        for name, sargs, cargs, want in cases:
            with self.subTest(name):
                srv, port = self.serve("--pse", self.p("server.pse"), *sargs)
                self.s_client(port, *cargs)
                sout, _ = srv.communicate(timeout=30)
                out = kv(sout)
                for k, v in want.items():
                    self.assertEqual(out.get(k), v, sout)

    def test_server_reads_bytes_that_are_not_tls(self):
        # Bytes outside any TLS record, from a client that completed (or
        # began) a handshake, are a peer that does not talk TLS (0x20000301),
        # also under TLS 1.3, whose ClientHello always names TLS 1.2, and
        # also when the version chosen is lower than the client's highest:
        # the version mismatch (0x20000307) is the alert of a client that
        # refuses the version chosen, at its own version.
        garbage = b"hello there, no TLS\n"
        odd_version = b"\x17\x03\x09\x00\x10" + bytes(16)
        version_31 = b"\x17\x03\x01\x00\x10" + bytes(16)
        alert_12 = b"\x15\x03\x03\x00\x02\x02\x46"  # fatal protocol_version
        tls10 = ["--pv", "128", "--ciphers", "DEFAULT:@SECLEVEL=0"]
        up_to_12 = {"minimum": ssl.TLSVersion.TLSv1, "maximum": ssl.TLSVersion.TLSv1_2, "ciphers": "DEFAULT:@SECLEVEL=0"}
        cases = [
            # name, server args, client settings, bytes, during the handshake, key, expected
            ("TLS 1.3, text", [], {}, garbage, False, "s1.read.error", "0x20000301 lastio=6"),
            ("TLS 1.3, record of version 3.9", [], {}, odd_version, False, "s1.read.error", "0x20000301 lastio=6"),
            ("TLS 1.3, text for the Finished", [], {}, garbage, True, "s1.error", "0x20000301 lastio=6"),
            ("TLS 1.2, text", [], {"maximum": ssl.TLSVersion.TLSv1_2}, garbage, False, "s1.read.error",
             "0x20000301 lastio=6"),
            ("TLS 1.2 chosen for a TLS 1.3 client, text", ["--pv", "512"], {}, garbage, False, "s1.read.error",
             "0x20000301 lastio=6"),
            ("TLS 1.0 chosen for a TLS 1.2 client, text", tls10, up_to_12, garbage, False, "s1.read.error",
             "0x20000301 lastio=6"),
            ("TLS 1.0 chosen for a TLS 1.2 client, text for the Finished", tls10, up_to_12, garbage, True, "s1.error",
             "0x20000301 lastio=6"),
            ("TLS 1.2 chosen, record of version 3.1 for the Finished", ["--pv", "896"], {}, version_31, True,
             "s1.error", "0x20000301 lastio=6"),
            # The one version mismatch: the client's alert at the version it
            # asked for, above the one chosen.
            ("TLS 1.0 chosen for a TLS 1.2 client, its alert at TLS 1.2", tls10, up_to_12, alert_12, True, "s1.error",
             "0x20000307 lastio=6"),
        ]
        for name, sargs, cargs, data, early, key, want in cases:
            with self.subTest(name):
                srv, port = self.serve("--pse", self.p("server.pse"), *sargs)
                tlspeers.tls_then_bytes(port, data, during_handshake=early, **cargs)
                sout, _ = srv.communicate(timeout=30)
                self.assertEqual(kv(sout).get(key), want, sout)

    def test_ipv6_loopback(self):
        srv, port = self.serve("--pse", self.p("server.pse"), ipv6=True)
        rc, cout = self.s_client(port, host="[::1]")
        sout, _ = srv.communicate(timeout=30)
        self.assertEqual(rc, 0, cout + sout)
        self.assertEqual(kv(sout)["s1.state"], "768")


if __name__ == "__main__":
    unittest.main()
