"""Signed archives end to end with the real zormuv, the test PKI, and a
time-stamp authority made of "openssl ts -reply" behind a small HTTP/1.0
server on loopback (ephemeral port, tools/tsa_server.py). openssl checks
what the tool wrote."""
import base64
import errno
import hashlib
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

ZORMUV = os.environ.get("ZORMUV", "")
SRC = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SRC, "tools"))
sys.path.insert(0, os.path.join(SRC, "tests", "archive-format"))
from tsa_server import Authority, Server, recv_request  # noqa: E402,F401
import muvfmt  # noqa: E402
sys.path.insert(0, os.path.join(SRC, "tests", "pylib"))
from testpki import make_pki  # noqa: E402


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
class SignedArchives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zorsign-")
        cls.pki = os.path.join(cls.dir, "pki")
        make_pki(cls.pki)
        cls.env = dict(os.environ, SECUDIR=cls.pki, OPENSSL_CONF="/dev/null")
        cls.tree = os.path.join(cls.dir, "tree")
        os.makedirs(os.path.join(cls.tree, "sub"))
        files = {"a.txt": b"alpha\n", "sub/b.bin": bytes(range(256)) * 700, "sub/empty": b""}
        for name, data in files.items():
            with open(os.path.join(cls.tree, name), "wb") as f:
                f.write(data)
        cls.authority = Authority(cls.pki)
        # One authority serves every test of the class: its bound on connections
        # must cover all the signing runs of the suite, not only the first 50.
        cls.tsa = Server(cls.authority.handler, limit=2000)
        cls.tsa_url = "http://127.0.0.1:%d/ts" % cls.tsa.port

    @classmethod
    def tearDownClass(cls):
        cls.tsa.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def tsa_reply(cls, query):
        return cls.authority.reply(query)

    # -- helpers ---------------------------------------------------------
    def run_tool(self, *args, cwd=None):
        p = subprocess.run([ZORMUV, *args], capture_output=True, text=True, env=self.env, cwd=cwd or self.dir,
                           timeout=120)
        return p.returncode, p.stdout + p.stderr

    def pse(self, name):
        return os.path.join(self.pki, name)

    def signed(self, name, key="signer.pse", url=None, extra=()):
        path = os.path.join(self.dir, name)
        if os.path.exists(path):
            os.unlink(path)
        rc, out = self.run_tool("-cvf", path, "-S", "-tsaurl", url or self.tsa_url, "-key", self.pse(key), "-pwd",
                                "test", *extra, "tree")
        return path, rc, out

    def manifest_of(self, archive, extra=()):
        """The manifest entry's text, read with -x into a fresh directory."""
        d = tempfile.mkdtemp(dir=self.dir)
        rc, out = self.run_tool("-xVf", archive, *extra, "-manifest", "SIGNATURE.SMF", "SIGNATURE.SMF", cwd=d)
        self.assertEqual(rc, 0, out)
        with open(os.path.join(d, "SIGNATURE.SMF"), "rb") as f:
            return f.read()

    def split(self, text):
        head, sep, block = text.partition(b"\n\n")
        body_end = text.index(b"\n\n-----BEGIN SIGNATURE-----") + 2
        signed = text[:body_end]
        b64 = text[body_end:].split(b"\n", 1)[1].rsplit(b"\n", 1)[0]
        return signed, base64.b64decode(b64)

    # -- tests -----------------------------------------------------------
    def test_sign_then_openssl_checks_signature_and_token(self):
        path, rc, out = self.signed("a.lum")
        self.assertEqual(rc, 0, out)
        self.assertIn("ZORMUV: Signature of archive", out)
        head, _ = self.tsa.requests[-1]
        self.assertTrue(head.startswith("POST /ts HTTP/1.0\r\n"), head)
        self.assertIn("Content-Type: application/timestamp-query", head)
        text = self.manifest_of(path)
        self.assertTrue(text.endswith(b"\n-----END SIGNATURE-----"), text[-40:])
        signed, sig = self.split(text)
        for name, value in (("content", signed), ("sig.der", sig)):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(value)
        r = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", "sig.der", "-content",
                            "content", "-CAfile", self.pse("valroot.pem"), "-purpose", "any", "-out", os.devnull],
                           cwd=self.dir, capture_output=True, env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The token: the unsigned attribute of the signer info, checked with openssl ts.
        r = subprocess.run(["openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", "sig.der"],
                           cwd=self.dir, capture_output=True, env=self.env, text=True)
        self.assertIn("id-smime-aa-timeStampToken", r.stdout)
        self.verify_token(sig)

    def verify_token(self, sig):
        """openssl ts -verify accepts the time-stamp token of the signature."""
        token = self.extract_token(sig)
        with open(os.path.join(self.dir, "token.der"), "wb") as f:
            f.write(token)
        r = subprocess.run(["openssl", "ts", "-verify", "-token_in", "-in", "token.der", "-data", "sigvalue",
                            "-CAfile", self.pse("tsaroot.pem")], cwd=self.dir, capture_output=True, env=self.env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def extract_token(self, der):
        """Finds the time-stamp token attribute (OID 1.2.840.113549.1.9.16.2.14)
        and writes the signature value it stamps to sigvalue."""
        oid = bytes.fromhex("060b2a864886f70d010910020e")
        i = der.index(oid) + len(oid)
        assert der[i] == 0x31
        j, _ = self.tlv_len(der, i)
        assert der[j] == 0x30
        k, n = self.tlv_len(der, j)
        token = der[j:k + n]
        # the signature value is the OCTET STRING right before the unsigned attributes [1]
        a1 = der.rfind(b"\xa1", 0, der.index(oid))
        for start in range(a1 - 4, 0, -1):
            if der[start] == 0x04:
                s, ln = self.tlv_len(der, start)
                if s + ln == a1:
                    with open(os.path.join(self.dir, "sigvalue"), "wb") as f:
                        f.write(der[s:s + ln])
                    break
        return token

    @staticmethod
    def tlv_len(b, i):
        ln = b[i + 1]
        if ln < 0x80:
            return i + 2, ln
        k = ln & 0x7F
        return i + 2 + k, int.from_bytes(b[i + 2:i + 2 + k], "big")

    def test_verify_list_shows_signer_and_changed_block_fails(self):
        path, rc, out = self.signed("v.lum")
        self.assertEqual(rc, 0, out)
        rc, out = self.run_tool("-tVvf", path)
        self.assertEqual(rc, 0, out)
        self.assertIn("ZORMUV: Signature Subject >", out)
        self.assertIn("ZOR Validation Signer", out)
        self.assertIn("ZORMUV: Signature Type    >ZOR validation<", out)
        self.assertIn("ZORMUV: Error category    >", out)
        # Changed block: the same tree with one byte of a.txt changed, its
        # entries put in front of the first archive's manifest entry.
        trees = []
        for n, text in ((1, b"alpha\n"), (2, b"alphb\n")):
            d = os.path.join(self.dir, "changed%d" % n, "tree")
            os.makedirs(d)
            for name, data in (("a.txt", text), ("z", b"\0" * 5000)):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
                os.utime(os.path.join(d, name), (1577836800, 1577836800))
            os.utime(d, (1577836800, 1577836800))
            trees.append(os.path.dirname(d))
        signed = os.path.join(self.dir, "c-signed.lum")
        rc, out = self.run_tool("-cf", signed, "-S", "-tsaurl", self.tsa_url, "-key", self.pse("signer.pse"), "-pwd",
                                "test", "tree", cwd=trees[0])
        self.assertEqual(rc, 0, out)
        plain = []
        for n, t in enumerate(trees):
            p = os.path.join(self.dir, "c-plain%d.lum" % n)
            rc, out = self.run_tool("-cf", p, "tree", cwd=t)
            self.assertEqual(rc, 0, out)
            with open(p, "rb") as f:
                plain.append(f.read())
        with open(signed, "rb") as f:
            s = f.read()
        self.assertTrue(s.startswith(plain[0]))
        self.assertNotEqual(plain[0], plain[1])
        forged = os.path.join(self.dir, "c-forged.lum")
        with open(forged, "wb") as f:
            f.write(plain[1] + s[len(plain[0]):])
        rc, out = self.run_tool("-tVf", signed)
        self.assertEqual(rc, 0, out)
        rc, out = self.run_tool("-tVf", forged)
        self.assertEqual(rc, 57, out)
        self.assertIn("Digest of file >tree/a.txt< is not correct", out)

    def test_unsigned_archive_with_V(self):
        path = os.path.join(self.dir, "plain.lum")
        rc, out = self.run_tool("-cf", path, "tree")
        self.assertEqual(rc, 0, out)
        rc, out = self.run_tool("-tVf", path)
        self.assertEqual(rc, 59, out)
        self.assertIn("is not digitally signed", out)
        # -S without -V reports on an archive that nothing verified: every
        # name is "NULL", no error is invented.
        rc, out = self.run_tool("-tvSf", path)
        self.assertEqual(rc, 0, out)
        for line in ("Error category    >OK<", "Signature Subject >NULL<", "Signature Issuer  >NULL<",
                     "Signature Type    >NULL<"):
            self.assertIn("ZORMUV: " + line + "\n", out)
        self.assertNotIn("error occurred", out)
        self.assertNotIn("Validation reason", out)

    def test_M_checks_the_files_on_disk(self):
        path, rc, out = self.signed("m.lum")
        self.assertEqual(rc, 0, out)
        work = tempfile.mkdtemp(dir=self.dir)
        shutil.copytree(self.tree, os.path.join(work, "tree"))
        with open(os.path.join(work, "SIGNATURE.SMF"), "wb") as f:
            f.write(self.manifest_of(path))
        rc, out = self.run_tool("-Mvf", "SIGNATURE.SMF", cwd=work)
        self.assertEqual(rc, 0, out)
        self.assertIn("was successfully validated", out)
        with open(os.path.join(work, "tree", "a.txt"), "ab") as f:
            f.write(b"changed")
        rc, out = self.run_tool("-Mf", "SIGNATURE.SMF", cwd=work)
        self.assertEqual(rc, 55, out)
        self.assertIn("Manifest verification failed", out)
        rc, out = self.run_tool("-Mf", "missing.smf", cwd=work)
        self.assertEqual(rc, 55, out)
        self.assertIn("Manifest file was not found", out)
        # A directory is a clear error; a manifest from a pipe is read like
        # a file (the changed file above fails it as it fails the file).
        rc, out = self.run_tool("-Mf", "tree", cwd=work)
        self.assertEqual(rc, 55, out)
        self.assertIn("ZORMUV: Manifest file tree could not be read (Is a directory)", out)
        self.assertNotIn("allocate", out)
        with open(os.path.join(work, "tree", "a.txt"), "wb") as f:
            f.write(b"alpha\n")
        for name in ("/dev/stdin", "fifo"):
            with self.subTest(name):
                rc, out = self.run_piped(["-Mf", name], self.manifest_of(path), work, name)
                self.assertEqual(rc, 0, out)
                self.assertIn("ZORMUV:  Signature of manifest %s was successfully validated" % name, out)

    def run_piped(self, args, data, cwd, name):
        """Runs the tool with data coming through a pipe: standard input for
        /dev/stdin, otherwise a FIFO of that name in cwd written by a thread."""
        if name == "/dev/stdin":
            p = subprocess.run([ZORMUV, *args], input=data, capture_output=True, env=self.env, cwd=cwd,
                               timeout=120)
            return p.returncode, (p.stdout + p.stderr).decode("latin-1")
        fifo = os.path.join(cwd, name)
        if not os.path.exists(fifo):
            os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as f:
                f.write(data)
        t = threading.Thread(target=feed, daemon=True)
        t.start()
        try:
            p = subprocess.run([ZORMUV, *args], capture_output=True, env=self.env, cwd=cwd, timeout=120)
        finally:
            if t.is_alive():
                # The tool never opened it: open it once so the writer ends.
                fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                t.join(10)
                os.close(fd)
        return p.returncode, (p.stdout + p.stderr).decode("latin-1")

    def test_revocation_data_that_is_not_a_plain_file(self):
        """-crl through a pipe is read to its end and checked as the file
        itself is: a revoked signer fails with 61 either way. A directory is
        a clear error (54), input without end is bounded, and an empty CRL
        says in one line that no revocation check was made."""
        work = tempfile.mkdtemp(dir=self.dir)
        shutil.copytree(self.tree, os.path.join(work, "tree"))
        rc, out = self.run_tool("-cf", "r.lum", "-S", "-tsaurl", self.tsa_url, "-key", self.pse("revoked.pse"),
                                "-pwd", "test", "tree", cwd=work)
        self.assertEqual(rc, 0, out)
        with open(self.crls(), "rb") as f:
            crl = f.read()
        rc, out = self.run_tool("-tVf", "r.lum", "-crl", self.crls(), cwd=work)
        self.assertEqual(rc, 61, out)
        for name in ("/dev/stdin", "fifo"):
            with self.subTest(name):
                rc, out = self.run_piped(["-tVf", "r.lum", "-crl", name], crl, work, name)
                self.assertEqual(rc, 61, out)
                self.assertIn("Signer Certificate revoked", out)
        empty = os.path.join(work, "empty.crl")
        open(empty, "wb").close()
        for what, args, code, text in (
                ("directory", ["-crl", "tree"], 54, "Detail: Cannot open CRL file >tree< (Is a directory)"),
                ("endless", ["-crl", "/dev/zero"], 54, "CRL file could not be read >/dev/zero<"),
                ("empty file", ["-crl", empty], 0,
                 "ZORMUV: warning: CRL file %s is empty, no revocation check was made\n" % empty),
                ("empty device", ["-crl", "/dev/null"], 0,
                 "ZORMUV: warning: CRL file /dev/null is empty, no revocation check was made\n")):
            with self.subTest(what):
                rc, out = self.run_tool("-tVf", "r.lum", *args, cwd=work)
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)
                self.assertEqual(out.count("no revocation check"), 1 if code == 0 else 0, out)
                self.assertNotIn("allocate", out)

    def test_through_a_local_proxy(self):
        seen = []

        def proxy(server, conn):
            head, body = recv_request(conn)
            seen.append(head.split("\r\n")[0])
            target = head.split()[1]
            port = int(target.split(":")[2].split("/")[0])
            with socket.create_connection(("127.0.0.1", port), timeout=30) as up:
                path = "/" + target.split("/", 3)[3]
                rest = head.split("\r\n", 1)[1]
                up.sendall(("POST %s HTTP/1.0\r\n%s\r\n\r\n" % (path, rest)).encode() + body)
                data = b""
                while True:
                    c = up.recv(65536)
                    if not c:
                        break
                    data += c
            conn.sendall(data)

        p = Server(proxy)
        try:
            path, rc, out = self.signed("p.lum", extra=("-proxy", "http://127.0.0.1:%d" % p.port))
        finally:
            p.close()
        self.assertEqual(rc, 0, out)
        self.assertEqual(seen, ["POST %s HTTP/1.0" % self.tsa_url])
        rc, out = self.run_tool("-tVf", path)
        self.assertEqual(rc, 0, out)

    @unittest.skipUnless(os.environ.get("ZOR_TSA_FD_DRIVER"), "descriptor driver not built")
    def test_no_descriptor_left_after_the_exchange(self):
        """One process signs with a time stamp again and again, also while it
        keeps the network library up itself: after good replies, refused
        replies, dropped connections, a refused connect and a proxy, it holds
        exactly the descriptors it held before."""
        def refuse(server, conn):
            recv_request(conn)
            conn.sendall(b"HTTP/1.0 503 Busy\r\nContent-Length: 4\r\n\r\nbusy")

        def drop(server, conn):
            recv_request(conn)

        def forward(server, conn):
            head, body = recv_request(conn)
            path = "/" + head.split()[1].split("/", 3)[3]
            rest = head.split("\r\n", 1)[1]
            with socket.create_connection(("127.0.0.1", self.tsa.port), timeout=30) as up:
                up.sendall(("POST %s HTTP/1.0\r\n%s\r\n\r\n" % (path, rest)).encode() + body)
                data = b""
                for _ in range(10000):
                    c = up.recv(65536)
                    if not c:
                        break
                    data += c
            conn.sendall(data)

        servers = {name: Server(h) for name, h in (("refuse", refuse), ("drop", drop), ("proxy", forward))}
        url = lambda name: "http://127.0.0.1:%d/ts" % servers[name].port
        cases = [
            ("good reply", self.tsa_url, "-", True),
            ("status 503", url("refuse"), "-", False),
            ("dropped", url("drop"), "-", False),
            ("connect refused", "http://127.0.0.1:1/ts", "-", False),
            ("https refused", "https://127.0.0.1:1/ts", "-", False),
            ("through a proxy", self.tsa_url, "http://127.0.0.1:%d" % servers["proxy"].port, True),
        ]
        try:
            for what, tsa, proxy, good in cases:
                with self.subTest(what):
                    p = subprocess.run([os.environ["ZOR_TSA_FD_DRIVER"], self.pse("signer.pse"), "test", tsa, proxy,
                                        "3"], capture_output=True, text=True, env=self.env, timeout=300)
                    lines = p.stdout.splitlines()
                    rcs = [l.split()[1] for l in lines if l.startswith("rc ")]
                    self.assertEqual(len(rcs), 7, p.stdout + p.stderr)
                    self.assertTrue(all((r == "0") == good for r in rcs), p.stdout)
                    fds = [l for l in lines if l.startswith("fds ")]
                    self.assertEqual(len(fds), 2, p.stdout + p.stderr)
                    for line in fds:
                        _, before, after = line.split()
                        self.assertEqual(before, after, p.stdout)
                    self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        finally:
            for s in servers.values():
                s.close()

    def test_reply_reader_faults(self):
        def good_reply(body):
            return self.tsa_reply(body)

        cases = [
            ("status 500", lambda b: b"HTTP/1.0 500 Broken\r\nContent-Length: 5\r\n\r\noops!",
             "response code 500 (Broken)", 60),
            ("wrong type", lambda b: b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nhi",
             "content type in header as \"text/html\"", 60),
            ("type with parameter", lambda b: b"HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply; x=1"
             b"\r\nContent-Length: 2\r\n\r\nhi", "content type in header", 60),
            ("negative length", lambda b: b"HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
             b"Content-Length: -5\r\n\r\n", "Content length cannot be parsed", 60),
            ("oversized length", lambda b: b"HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
             b"Content-Length: 1000001\r\n\r\n", "1000001", 60),
            ("short body", lambda b: b"HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
             b"Content-Length: 50\r\n\r\nabc", "less bytes for body", 60),
            ("body without length beyond the cap", lambda b: b"HTTP/1.0 200 OK\r\nContent-Type: "
             b"application/timestamp-reply\r\n\r\n" + b"x" * 1000050, "exceeds 1000000", 60),
            ("CR without LF", lambda b: b"HTTP/1.0 200 OK\rX\n\r\n", "Expected 0x10 after 0x13", 60),
            ("no reason phrase", lambda b: b"HTTP/1.0 200\r\n\r\n", "second <space>", 60),
        ]
        for what, make, text, code in cases:
            with self.subTest(what):
                def handler(server, conn, make=make):
                    _, body = recv_request(conn)
                    conn.sendall(make(body))
                s = Server(handler)
                try:
                    _, rc, out = self.signed("f.lum", url="http://127.0.0.1:%d/ts" % s.port)
                finally:
                    s.close()
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)
                self.assertLess(len(out), 8000)

        # A good reply written one byte at a time, LF-only header lines, no
        # Content-Length: read until the peer closes.
        def trickle(server, conn):
            _, body = recv_request(conn)
            reply = good_reply(body)
            msg = b"HTTP/1.0 200 OK\nContent-Type: Application/Timestamp-Reply\n\n" + reply
            for i in range(len(msg)):
                conn.sendall(msg[i:i + 1])
        s = Server(trickle)
        try:
            path, rc, out = self.signed("t.lum", url="http://127.0.0.1:%d/ts" % s.port)
        finally:
            s.close()
        self.assertEqual(rc, 0, out)
        rc, out = self.run_tool("-tVf", path)
        self.assertEqual(rc, 0, out)

    def test_user_and_password_go_into_the_authorization_line_only(self):
        url = self.tsa_url.replace("http://", "http://zor:s3cr3t@")
        work = tempfile.mkdtemp(dir=self.dir)
        env = dict(self.env, ZORMANIFEST_TRACELEVEL="3")
        p = subprocess.run([ZORMUV, "-cf", "u.lum", "-S", "-tsaurl", url, "-key", self.pse("signer.pse"), "-pwd",
                            "test", self.tree], cwd=work, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        head, _ = self.tsa.requests[-1]
        self.assertIn("\r\nAuthorization: Basic %s\r\n" % base64.b64encode(b"zor:s3cr3t").decode(), head)
        with open(os.path.join(work, "dev_zormanifest.trc"), errors="replace") as f:
            trace = f.read()
        self.assertIn("[user/password hidden]", trace)
        self.assertNotIn("s3cr3t", trace)
        self.assertNotIn(base64.b64encode(b"zor:s3cr3t").decode(), trace)

    def test_address_errors(self):
        cases = [
            ("no tsa", None, (), "No Timestamp Authority set", 54),
            ("scheme", "ftp://127.0.0.1/ts", (), "unsupported scheme \"ftp\"", 60),
            ("at without colon", "http://user@127.0.0.1/ts", (), "does not have :-sign", 60),
            ("proxy with user", self.tsa_url, ("-proxy", "http://u:p@127.0.0.1:1"), "proxy authentication", 60),
            ("refused", "http://127.0.0.1:1/ts", (), "Connection to host/proxy failed", 60),
        ]
        for what, url, extra, text, code in cases:
            with self.subTest(what):
                path = os.path.join(self.dir, "e.lum")
                args = ["-cvf", path, "-S", "-key", self.pse("signer.pse"), "-pwd", "test", *extra]
                if url:
                    args += ["-tsaurl", url]
                rc, out = self.run_tool(*args, "tree")
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)
                # Nothing but the tool's own message: no notes of the
                # parameter store read on the way.
                self.assertNotIn("zorparam", out)

    def test_manifest_entry_name_hashing_and_target_paths(self):
        sign = ["-tsaurl", self.tsa_url, "-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        shutil.copytree(self.tree, os.path.join(work, "Tree"))
        with open(os.path.join(work, "exclude.txt"), "w") as f:
            f.write("SIGNATURE.SMF\n")
        # The manifest entry keeps its name whatever -P or -X say, and -S
        # before the command letter still digests every file.
        for what, args in (("absolute", ["-cf", "a.lum", "-P", "-S", *sign, os.path.join(work, "Tree")]),
                           ("exclude", ["-cf", "a.lum", "-X", "exclude.txt", "-S", *sign, "Tree"]),
                           ("S first", ["-Scf", "a.lum", *sign, "Tree"])):
            with self.subTest(what):
                rc, out = self.run_tool(*args, cwd=work)
                self.assertEqual(rc, 0, out)
                rc, out = self.run_tool("-tVvf", "a.lum", cwd=work)
                self.assertEqual(rc, 0, out)
                self.assertIn("SIGNATURE.SMF\n", out)
                self.assertIn("Signature Type    >ZOR validation<", out)
                os.unlink(os.path.join(work, "a.lum"))
        # -lower and -flat change where files go, not how the manifest and
        # the digests are found.
        rc, out = self.run_tool("-cf", "a.lum", "-S", *sign, "Tree", cwd=work)
        self.assertEqual(rc, 0, out)
        for opts, expect in ((["-flat"], "a.txt"), (["-lower"], "tree/sub/b.bin"),
                             (["-flat", "-lower"], "b.bin")):
            with self.subTest(opts=opts):
                target = tempfile.mkdtemp(dir=self.dir)
                rc, out = self.run_tool("-xVf", os.path.join(work, "a.lum"), *opts, cwd=target)
                self.assertEqual(rc, 0, out)
                self.assertTrue(os.path.isfile(os.path.join(target, expect)), out)

    def test_signing_again_behind_an_old_manifest_is_refused_in_every_spelling(self):
        """A signing run that exits 0 leaves an archive that verifies: one
        whose entries behind the manifest were added after signing is not
        signed again, whichever way the signing is asked for, and stays as
        it was."""
        sign = ["-tsaurl", self.tsa_url, "-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        shutil.copytree(self.tree, os.path.join(work, "tree"))
        for n in ("n1", "n2", "n3"):
            with open(os.path.join(work, n), "w") as f:
                f.write(n * 10)
        self.assertEqual(self.run_tool("-cf", "a.lum", "-S", *sign, "tree", cwd=work)[0], 0)
        # Appending with signing replaces the manifest that ends the archive.
        for spelling in (["-Saf", "a.lum", *sign, "n1"], ["-af", "a.lum", "-S", *sign, "n2"]):
            with self.subTest(spelling[0]):
                rc, out = self.run_tool(*spelling, cwd=work)
                self.assertEqual(rc, 0, out)
                rc, out = self.run_tool("-tf", "a.lum", cwd=work)
                self.assertEqual(out.count("SIGNATURE.SMF"), 1, out)
                self.assertTrue(out.rstrip().endswith("SIGNATURE.SMF"), out)
                for check in ("-tVf", "-dVf"):
                    rc, out = self.run_tool(check, "a.lum", cwd=work)
                    self.assertEqual(rc, 0, out)
        # A plain append puts n3 behind the manifest: signing again is
        # refused in every spelling, before anything is written.
        self.assertEqual(self.run_tool("-af", "a.lum", "n3", cwd=work)[0], 0)
        with open(os.path.join(work, "a.lum"), "rb") as f:
            before = f.read()
        new = os.path.join(work, "new.txt")
        with open(new, "w") as f:
            f.write("new\n")
        for spelling in (["-Saf", "a.lum", *sign, "new.txt"], ["-af", "a.lum", "-S", *sign, "new.txt"],
                         ["-aSf", "a.lum", *sign, "new.txt"], ["-SVaf", "a.lum", *sign, "new.txt"],
                         ["-Sf", "a.lum", *sign]):
            with self.subTest(" ".join(spelling[:1])):
                rc, out = self.run_tool(*spelling, cwd=work)
                self.assertEqual(rc, 54, out)
                self.assertIn("is already signed, but the content was modified.\n        This is not supported!",
                              out)
                with open(os.path.join(work, "a.lum"), "rb") as f:
                    self.assertEqual(f.read(), before)
        target = tempfile.mkdtemp(dir=self.dir)
        rc, out = self.run_tool("-xf", os.path.join(work, "a.lum"), "n3", cwd=target)
        self.assertEqual(rc, 0, out)
        with open(os.path.join(target, "n3")) as f:
            self.assertEqual(f.read(), "n3" * 10)

    # -- every signed run that exits 0 leaves an archive that verifies ----
    def run_bytes(self, *args, cwd=None, limit=None):
        """The tool with its output as bytes (names in any code page);
        limit bounds the address space of the run."""
        def bound():
            import resource
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        p = subprocess.run([ZORMUV, *args], capture_output=True, env=self.env, cwd=cwd or self.dir, timeout=120,
                           preexec_fn=bound if limit else None)
        return p.returncode, p.stdout + p.stderr

    def verify_three_ways(self, archive, cwd, code=0, text=None):
        """-tVf, -dVf and -xVf (into a fresh directory) end with code, and
        with text in their output when given; returns the directory the
        extraction wrote into."""
        target = tempfile.mkdtemp(dir=self.dir)
        for check in (["-tVf", archive], ["-dVf", archive], ["-xVf", archive, "-R", target]):
            with self.subTest(check=check[0], archive=os.path.basename(archive)):
                rc, out = self.run_bytes(*check, cwd=cwd)
                self.assertEqual(rc, code, out)
                if text is not None:
                    self.assertIn(text, out)
        return target

    def test_signed_append_of_a_name_already_in_the_archive_verifies(self):
        """A name may stand in a signed archive more than once (a later
        version of a file appended under its name): each entry is checked
        against its own manifest line, the nth entry of a name against the
        nth line of that name, so the archive verifies after every signed
        run that exits 0, and the extraction leaves the last version."""
        sign = ["-tsaurl", self.tsa_url, "-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        os.mkdir(os.path.join(work, "d"))
        x = os.path.join(work, "d", "x")
        versions = [b"v1\n", b"version2-longer\n", b"v3\n", b""]
        runs = [["-cf", "u.lum", "-S", *sign, "d/x"], ["-Saf", "u.lum", *sign, "d/x"],
                ["-avVf", "u.lum", *sign, "d/x"], ["-af", "u.lum", "-S", *sign, "d/x"]]
        for n, (data, args) in enumerate(zip(versions, runs)):
            with open(x, "wb") as f:
                f.write(data)
            rc, out = self.run_bytes(*args, cwd=work)
            self.assertEqual(rc, 0, out)
            target = self.verify_three_ways("u.lum", work)
            with open(os.path.join(target, "d", "x"), "rb") as f:
                self.assertEqual(f.read(), data)
            with open(os.path.join(work, "u.lum"), "rb") as f:
                _, entries = muvfmt.read_archive(f.read())
            self.assertEqual([e.name_bytes for e in entries], [b"d/x"] * (n + 1) + [b"SIGNATURE.SMF"])
            lines = [line for line in entries[-1].data.split(b"\n") if line.endswith(b" 0003 d/x")]
            self.assertEqual(len(lines), n + 1, entries[-1].data)
        # -M on the extraction: the name's one local copy is its last
        # version, checked against the last line of the name.
        out_dir = os.path.join(work, "out")
        rc, out = self.run_bytes("-xVf", "u.lum", "-R", out_dir, "-manifest", "u.smf", cwd=work)
        self.assertEqual(rc, 0, out)
        rc, out = self.run_bytes("-Mf", "u.smf", cwd=out_dir)
        self.assertEqual(rc, 0, out)
        with open(os.path.join(out_dir, "d", "x"), "wb") as f:
            f.write(versions[0])
        rc, out = self.run_bytes("-Mf", "u.smf", cwd=out_dir)
        self.assertEqual(rc, 55, out)
        self.assertIn(b"Local File >d/x< digest is different to manifest", out)
        # Two versions swapped behind the manifest's back: each is checked
        # against its own line, so the swap is found.
        item = lambda e: ("RG", e.mode, e.mtime, e.name_bytes, e.data)
        swapped = [entries[1], entries[0]] + entries[2:]
        with open(os.path.join(work, "swapped.lum"), "wb") as f:
            f.write(muvfmt.write_archive("2.01", [item(e) for e in swapped]))
        self.verify_three_ways("swapped.lum", work, 57, b"Digest of file >d/x< is not correct")
        # One entry more of the name than the manifest has lines for: a file
        # that was not signed (58), headed as such and not as the warning of
        # the validation key that the signature verified with.
        extra = entries[:-1] + [entries[0], entries[-1]]
        with open(os.path.join(work, "extra.lum"), "wb") as f:
            f.write(muvfmt.write_archive("2.01", [item(e) for e in extra]))
        self.verify_three_ways("extra.lum", work, 58, b"ZORMUV: at least one file was not signed (error 58). \n"
                                                      b"Detail: File >d/x< was not found in manifest\n")

    def test_a_file_that_grew_while_it_was_signed_verifies(self):
        """A writer that reads a file until it ends leaves, for a file that
        grew meanwhile, a chain longer than the size in its record, and its
        digest covers every byte it read. The last piece the recorded size
        counts is read whole, so the digest is taken over the same bytes and
        the archive verifies; a changed byte in that piece is found. Blocks
        behind that piece are passed over, so a file signed with them does
        not verify (the extraction would not be the signed file)."""
        sign = ["-tsaurl", self.tsa_url, "-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        rnd = random.Random(70)
        grown = {b"g": bytes(rnd.getrandbits(8) for _ in range(200)),            # one piece
                 b"g2": bytes(rnd.getrandbits(8) for _ in range(65636)),         # two pieces
                 b"g3": b"".join(b"line %d\n" % i for i in range(9000))}       # two, compressed
        recorded = {b"g": 100, b"g2": 65600, b"g3": 65540}
        for name, data in grown.items():
            with open(os.path.join(work, name.decode()), "wb") as f:
                f.write(data)
        with open(os.path.join(work, "h"), "wb") as f:
            f.write(b"hello\n")
        rc, out = self.run_bytes("-cf", "s.lum", "-S", *sign, "g", "g2", "g3", "h", cwd=work)
        self.assertEqual(rc, 0, out)
        with open(os.path.join(work, "s.lum"), "rb") as f:
            signed = f.read()
        _, entries = muvfmt.read_archive(signed)
        self.assertEqual([e.name_bytes for e in entries], [b"g", b"g2", b"g3", b"h", b"SIGNATURE.SMF"])
        manifest = entries[-1]

        def archive(name, chains):
            """The signed archive written again by the independent writer:
            each grown file's record with its recorded size and `chains`
            (name -> chain) behind it, the manifest entry as signed."""
            out = bytearray(b"MUV 2.01")
            for e in entries[:-1]:
                size = recorded.get(e.name_bytes, len(e.data))
                out += muvfmt.record("RG", e.mode, size, e.mtime, e.name_bytes)
                out += chains.get(e.name_bytes) or muvfmt.stored_blocks(e.data, 65536)
            out += muvfmt.record("RG", manifest.mode, len(manifest.data), manifest.mtime, b"SIGNATURE.SMF")
            out += muvfmt.stored_blocks(manifest.data, 65536)
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(out)
            return path, bytes(out)

        # The tool's own chains with the sizes the records had before the
        # files grew: compressed blocks, as it wrote them.
        own = bytearray(signed)
        pos = 8
        for e in entries[:-1]:
            if e.name_bytes in recorded:
                struct.pack_into("<Q", own, pos + 6, recorded[e.name_bytes])
            pos += muvfmt.RECORD.size + len(e.name_bytes) + 1
            pos += sum(6 + n for _, n in e.blocks) + (4 if e.blocks else 0)
        with open(os.path.join(work, "own.lum"), "wb") as f:
            f.write(own)
        stored, _ = archive("stored.lum", {})
        for path in (os.path.join(work, "own.lum"), stored):
            target = self.verify_three_ways(path, work)
            for name, data in list(grown.items()) + [(b"h", b"hello\n")]:
                with open(os.path.join(target, name.decode()), "rb") as f:
                    self.assertEqual(f.read(), data)
            rc, out = self.run_bytes("-xVf", path, "-R", target, cwd=work)
            self.assertIn(b"ZORMUV: warning: the archive holds more data for %s/g than its recorded size of 100 "
                          b"bytes; 200 bytes are read\n" % target.encode(), out)
        # A changed byte behind the recorded size: the checksum (or, with
        # the checksum 0, the digest) finds it, and nothing is left of g.
        changed = grown[b"g"][:150] + bytes([grown[b"g"][150] ^ 1]) + grown[b"g"][151:]
        for what, crc, code, text in (("checksum", muvfmt.crc(grown[b"g"]), 12, b"checksum error in "),
                                      ("digest", 0, 57, b"Digest of file >g< is not correct")):
            with self.subTest(changed=what):
                chain = b"UE" + struct.pack("<I", 200) + changed + struct.pack("<I", crc)
                path, _ = archive("changed-%s.lum" % what, {b"g": chain})
                self.verify_three_ways(path, work, code, text)
        # Signed with a block more than the recorded size counts: that block
        # is passed over, and the digest of the pieces read differs.
        recorded[b"g2"] = 65536
        path, _ = archive("block-more.lum", {})
        target = self.verify_three_ways(path, work, 57, b"Digest of file >g2< is not correct")
        self.assertFalse(os.path.exists(os.path.join(target, "g2")))
        with open(os.path.join(target, "h"), "rb") as f:
            self.assertEqual(f.read(), b"hello\n")
        recorded[b"g2"] = 65600
        # The sign command digests what the reader reads: the grown files
        # whole.
        unsigned = bytes(archive("unsigned.lum", {})[1])
        at = unsigned.rindex(b"SIGNATURE.SMF\0") - muvfmt.RECORD.size
        with open(os.path.join(work, "unsigned.lum"), "wb") as f:
            f.write(unsigned[:at])
        rc, out = self.run_bytes("-Svf", "unsigned.lum", *sign, cwd=work)
        self.assertEqual(rc, 0, out)
        target = self.verify_three_ways("unsigned.lum", work)
        for name, data in grown.items():
            with open(os.path.join(target, name.decode()), "rb") as f:
                self.assertEqual(f.read(), data)
        # A signed append reads every entry as -V does: it verifies and the
        # result verifies.
        shutil.copy(stored, os.path.join(work, "append.lum"))
        rc, out = self.run_bytes("-avVf", "append.lum", *sign, "h", cwd=work)
        self.assertEqual(rc, 0, out)
        self.verify_three_ways("append.lum", work)

    def test_an_empty_last_block_behind_the_recorded_size_is_read_to_its_checksum(self):
        """A signed file whose chain of exactly its size ends in an empty
        stored block (written again by the independent writer): -tV, -dV and
        -xV read up to that block, verify the file and compare the checksum
        behind it, without a warning; a wrong checksum is found."""
        sign = ["-tsaurl", self.tsa_url, "-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        data = bytes(random.Random(75).getrandbits(8) for _ in range(65536))
        with open(os.path.join(work, "g"), "wb") as f:
            f.write(data)
        rc, out = self.run_bytes("-cf", "s.lum", "-S", *sign, "g", cwd=work)
        self.assertEqual(rc, 0, out)
        with open(os.path.join(work, "s.lum"), "rb") as f:
            _, (g, manifest) = muvfmt.read_archive(f.read())
        for what, crc, code in (("right", muvfmt.crc(data), 0), ("wrong", muvfmt.crc(data) ^ 0x5A5A, 12)):
            raw = (b"MUV 2.01" + muvfmt.record("RG", g.mode, 65536, g.mtime, b"g") +
                   b"UD" + struct.pack("<I", 65536) + data + b"UE" + struct.pack("<I", 0) +
                   struct.pack("<I", crc) +
                   muvfmt.record("RG", manifest.mode, len(manifest.data), manifest.mtime, b"SIGNATURE.SMF") +
                   muvfmt.stored_blocks(manifest.data, 65536))
            path = os.path.join(work, what + ".lum")
            with open(path, "wb") as f:
                f.write(raw)
            target = self.verify_three_ways(path, work, code, b"checksum error in " if code else None)
            for check in ("-tVf", "-dVf"):
                rc, out = self.run_bytes(check, path, cwd=work)
                self.assertNotIn(b"warning", out)
            if not code:
                with open(os.path.join(target, "g"), "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_an_entry_behind_the_last_manifest_never_verifies(self):
        """Whatever follows the last manifest entry came after the signature:
        under -V a file, a link or a directory there fails as an entry that
        is not in the manifest (60) before anything is extracted, whether a
        writer of the format put it there or a plain append did."""
        sign = ["-tsaurl", self.tsa_url, "-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        for n in ("a", "b", "n"):
            with open(os.path.join(work, n), "w") as f:
                f.write(n * 10)
        os.mkdir(os.path.join(work, "dir"))
        rc, out = self.run_bytes("-cf", "s.lum", "-S", *sign, "a", "b", cwd=work)
        self.assertEqual(rc, 0, out)
        self.verify_three_ways("s.lum", work)
        with open(os.path.join(work, "s.lum"), "rb") as f:
            signed = f.read()
        self.assertEqual(muvfmt.read_archive(signed)[1][-1].name_bytes, b"SIGNATURE.SMF")
        written = {
            "link": muvfmt.write_archive("2.01", [("LK", 0o120777, 0, b"evil", b"/etc/passwd")])[8:],
            "directory": muvfmt.write_archive("2.01", [("DR", 0o40777, 0, b"newdir", b"")])[8:],
            "file": muvfmt.write_archive("2.01", [("RG", 0o100644, 0, b"late", b"late\n")])[8:],
            "not-a-manifest": muvfmt.write_archive("2.01", [("RG", 0o100600, 0, b"SIGNATURE.SMF", b"x")])[8:],
        }
        cases = [(what, tail, name) for (what, tail), name in
                 zip(written.items(), ("evil", "newdir", "late", "SIGNATURE.SMF"))]
        cases.append(("link-and-directory", written["link"] + written["directory"], "evil"))
        for what, tail, name in cases:
            path = os.path.join(work, what + ".lum")
            with open(path, "wb") as f:
                f.write(signed + tail)
            target = self.verify_three_ways(path, work, 60,
                                            b"Entry >%s< is not in the manifest" % name.encode())
            self.assertEqual(os.listdir(target), [], what)
        for what, args in (("plain append of a directory", ["dir"]), ("plain append of a file", ["n"])):
            path = os.path.join(work, "p-%d.lum" % len(args[0]))
            shutil.copy(os.path.join(work, "s.lum"), path)
            rc, out = self.run_bytes("-af", path, *args, cwd=work)
            self.assertEqual(rc, 0, out)
            target = self.verify_three_ways(path, work, 60,
                                            b"Entry >%s< is not in the manifest" % args[0].encode())
            self.assertEqual(os.listdir(target), [], what)

    def test_M_finds_the_files_an_extraction_wrote(self):
        """The manifest holds names in UTF-8; -M looks for each file under
        the local name the extraction gives it, for names in UTF-8 and in
        Latin-1 (the tool's process code page)."""
        sign = ["-tsaurl", self.tsa_url, "-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        names = ["übung.txt".encode("utf-8"), "über-latin1.txt".encode("latin-1"), b"plain.txt"]
        os.mkdir(os.path.join(work.encode(), b"d"))
        for n in names:
            with open(os.path.join(work.encode(), b"d", n), "wb") as f:
                f.write(b"content of " + n + b"\n")
        rc, out = self.run_bytes("-cf", "u.lum", "-S", *sign, "d", cwd=work)
        self.assertEqual(rc, 0, out)
        self.verify_three_ways("u.lum", work)
        out_dir = os.path.join(work, "out")
        rc, out = self.run_bytes("-xVf", "u.lum", "-R", out_dir, "-manifest", "u.smf", cwd=work)
        self.assertEqual(rc, 0, out)
        self.assertEqual(sorted(os.listdir(os.path.join(out_dir.encode(), b"d"))), sorted(names))
        with open(os.path.join(out_dir, "u.smf"), "rb") as f:
            manifest = f.read()
        # The manifest names are UTF-8 of the local names read as Latin-1.
        for n in names:
            self.assertIn(b" d/" + n.decode("latin-1").encode("utf-8") + b"\n", manifest)
        rc, out = self.run_bytes("-M", "-f", "u.smf", cwd=out_dir)
        self.assertEqual(rc, 0, out)
        self.assertIn(b"ZORMUV:  Signature of manifest u.smf was successfully validated", out)
        for n in names[:2]:
            with self.subTest(name=n):
                local = os.path.join(out_dir.encode(), b"d", n)
                with open(local, "ab") as f:
                    f.write(b"!")
                rc, out = self.run_bytes("-M", "-f", "u.smf", cwd=out_dir)
                self.assertEqual(rc, 55, out)
                self.assertIn(b"Local File >d/" + n + b"< digest is different to manifest", out)
                os.rename(local, local + b".gone")
                rc, out = self.run_bytes("-M", "-f", "u.smf", cwd=out_dir)
                self.assertEqual(rc, 55, out)
                self.assertIn(b"Local File >d/" + n + b"< was not found", out)
                os.rename(local + b".gone", local)
                with open(local, "rb+") as f:
                    f.truncate(len(f.read()) - 1)
        rc, out = self.run_bytes("-M", "-f", "u.smf", cwd=out_dir)
        self.assertEqual(rc, 0, out)

    def test_M_finds_a_name_with_a_backslash_and_a_file_for_each_of_two_names(self):
        """The manifest writes a backslash of an archive name as a slash,
        the extraction keeps it in the file name: -M finds "d/back\\slash"
        under the manifest name "d/back/slash". An archive that holds both
        names lists that name twice; each of the two files answers for one
        of its lines. With the first of the two gone, what is left is the
        extraction of an archive that added the second name twice when the
        second holds the name's last line (the order in which the archive
        took them), and passes then."""
        sign = ["-tsaurl", self.tsa_url, "-key", self.pse("signer.pse"), "-pwd", "test"]
        cases = (("backslash only", [b"d/back\\slash"], 0, None, 55),
                 ("backslash and slash", [b"d/back/slash", b"d/back\\slash"], 0, None, None),
                 ("two backslashes", [b"d/a\\b\\c"], 0, None, 55),
                 ("backslash in a directory name", [b"d/e\\f/g"], 0, None, 55))
        for what, names, code, text, gone in cases:
            with self.subTest(what):
                work = tempfile.mkdtemp(dir=self.dir).encode()
                for n, name in enumerate(names):
                    os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
                    with open(os.path.join(work, name), "wb") as f:
                        f.write(b"content %d of %s\n" % (n, name))
                rc, out = self.run_bytes("-cf", "s.lum", "-S", *sign, "d", cwd=work)
                self.assertEqual(rc, 0, out)
                self.verify_three_ways("s.lum", work)
                out_dir = os.path.join(work, b"out")
                rc, out = self.run_bytes("-xVf", "s.lum", "-R", out_dir, "-manifest", "m.smf", cwd=work)
                self.assertEqual(rc, 0, out)
                for name in names:
                    self.assertTrue(os.path.isfile(os.path.join(out_dir, name)), name)
                    self.assertIn(b" " + name.replace(b"\\", b"/") + b"\n", open(os.path.join(out_dir, b"m.smf"),
                                                                                "rb").read())
                rc, out = self.run_bytes("-M", "-f", "m.smf", cwd=out_dir)
                self.assertEqual(rc, code, out)
                if text is not None:
                    self.assertIn(text, out)
                    continue
                self.assertIn(b"ZORMUV:  Signature of manifest m.smf was successfully validated", out)
                # The file found is the one compared: a change to it fails.
                local = os.path.join(out_dir, names[0])
                with open(local, "ab") as f:
                    f.write(b"!")
                rc, out = self.run_bytes("-M", "-f", "m.smf", cwd=out_dir)
                self.assertEqual(rc, 55, out)
                self.assertIn(b"Local File >" + names[0] + b"< digest is different to manifest", out)
                if gone is None:
                    with open(os.path.join(out_dir, b"m.smf"), "rb") as f:
                        last = f.read().split(b"\n\n")[1].split(b"\n")[-1]
                    other = b"content 1 of " + names[1] + b"\n"
                    gone = 0 if last.startswith(hashlib.sha256(other).hexdigest().encode()) else 55
                os.unlink(local)
                rc, out = self.run_bytes("-M", "-f", "m.smf", cwd=out_dir)
                self.assertEqual(rc, gone, out)
                if gone:
                    self.assertIn(b"Local File >" + names[0].replace(b"\\", b"/") + b"< was not found", out)

    def signed_extraction(self, files):
        """A signed archive of files (name: data) under d and e, extracted
        with its manifest m.smf into a directory out; returns out."""
        sign = ["-tsaurl", self.tsa_url, "-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir).encode()
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        tops = sorted({name.split(b"/")[0] for name in files})
        rc, out = self.run_bytes("-cf", "s.lum", "-S", *sign, *tops, cwd=work)
        self.assertEqual(rc, 0, out)
        out_dir = os.path.join(work, b"out")
        rc, out = self.run_bytes("-xVf", "s.lum", "-R", out_dir, "-manifest", "m.smf", cwd=work)
        self.assertEqual(rc, 0, out)
        return out_dir

    def test_M_needs_a_file_for_every_line_and_looks_at_no_other(self):
        """Every line of the manifest needs a file of its own: a name listed
        once is taken as written, its spellings with a backslash only where
        that file is not there; a name listed twice (the archive names
        "d/back/slash" and "d/back\\slash") needs two files, each with the
        digest of one of its lines. Files the manifest does not need never
        change the result. One of the twins gone passes when what is left is
        the extraction of an archive that added the other name twice (its
        line is the name's last), and fails otherwise."""
        twin = {b"d/back/slash": b"slash\n", b"d/back\\slash": b"backslash\n"}
        one = {b"d/a": b"a\n", b"e/x/y": b"y\n"}
        LAST, EARLIER = b"<last>", b"<earlier>"
        only_backslash = {b"d/back\\slash": b"backslash\n"}

        def append(path):
            with open(path, "ab") as f:
                f.write(b"!")

        def stray(path, data=b"stray\n"):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

        def stray_of(data):
            return lambda path: stray(path, data)

        not_found = b"Local File >d/back/slash< was not found. System error code 2. No such file or directory"
        cases = (
            ("twin as extracted", twin, [], 0, b"Signature of manifest m.smf was successfully validated"),
            # Which twin the name's last line stands for depends on the order
            # in which the archive took them (LAST, EARLIER: found in m.smf).
            ("twin, the file of the name's last line kept", twin, [(os.unlink, EARLIER)], 0,
             b"successfully validated"),
            ("twin, the file of the name's last line deleted", twin, [(os.unlink, LAST)], 55,
             {b"d/back/slash": not_found,
              b"d/back\\slash": b"Local File >d/back/slash< digest is different to manifest"}),
            ("twin, folder deleted", twin, [(shutil.rmtree, b"d/back")],
             {b"d/back/slash": 55, b"d/back\\slash": 0},
             {b"d/back/slash": not_found, b"d/back\\slash": b"successfully validated"}),
            ("twin, folder deleted, backslash file changed", twin,
             [(shutil.rmtree, b"d/back"), (append, b"d/back\\slash")], 55,
             b"Local File >d/back\\slash< digest is different to manifest"),
            ("twin, slash file changed", twin, [(append, b"d/back/slash")], 55,
             b"Local File >d/back/slash< digest is different to manifest"),
            ("twin, backslash file changed", twin, [(append, b"d/back\\slash")], 55,
             b"Local File >d/back\\slash< digest is different to manifest"),
            ("twin, files swapped", twin,
             [(os.rename, b"d/back/slash", b"t"), (os.rename, b"d/back\\slash", b"d/back/slash"),
              (os.rename, b"t", b"d/back\\slash")], 0, b"successfully validated"),
            ("twin, both with one content", twin, [(stray_of(b"slash\n"), b"d/back\\slash")], 55,
             b"Local File >d/back\\slash< digest is different to manifest"),
            ("twin and a stray third spelling", twin, [(stray, b"d\\back\\slash")], 0, b"successfully validated"),
            ("stray backslash beside d/a", one, [(stray, b"d\\a")], 0, b"successfully validated"),
            ("stray backslash beside e/x/y", one, [(stray, b"e/x\\y"), (stray, b"e\\x/y")], 0,
             b"successfully validated"),
            ("stray backslash beside a changed d/a", one, [(stray_of(b"a\n"), b"d\\a"), (append, b"d/a")], 55,
             b"Local File >d/a< digest is different to manifest"),
            ("stray backslash beside a deleted d/a", one, [(stray, b"d\\x"), (os.unlink, b"d/a")], 55,
             b"Local File >d/a< was not found. System error code 2. No such file or directory"),
            ("listed once, the spelling as written added", only_backslash, [(stray, b"d/back/slash")], 55,
             b"Local File >d/back/slash< digest is different to manifest"),
            ("listed once, the spelling as written added with its data", only_backslash,
             [(stray_of(b"backslash\n"), b"d/back/slash"), (append, b"d/back\\slash")], 0, b"successfully validated"),
            ("listed once, two spellings, one of them right", only_backslash, [(stray, b"d\\back\\slash")], 0,
             b"successfully validated"),
            ("listed once, two spellings, neither right", only_backslash,
             [(stray, b"d\\back\\slash"), (append, b"d/back\\slash")], 55,
             b"Local File >d/back\\slash< digest is different to manifest"),
        )
        for what, files, changes, code, text in cases:
            with self.subTest(what):
                out_dir = self.signed_extraction(files)
                resolve = {}
                if files is twin:
                    with open(os.path.join(out_dir, b"m.smf"), "rb") as f:
                        last_digest = [line.split(b" ")[0] for line in f.read().split(b"\n\n")[1].split(b"\n")
                                       if line.endswith(b" d/back/slash")][-1]
                    last = [p for p in files if hashlib.sha256(files[p]).hexdigest().encode() == last_digest]
                    self.assertEqual(len(last), 1)
                    earlier = [p for p in files if p not in last]
                    resolve = {LAST: last[0], EARLIER: earlier[0]}
                    code, text = (k[last[0]] if isinstance(k, dict) else k for k in (code, text))
                for change, *paths in changes:
                    change(*[os.path.join(out_dir, resolve.get(p, p)) for p in paths])
                for verify in (["-M", "-f", "m.smf"], ["-Mvf", "m.smf"]):
                    rc, out = self.run_bytes(*verify, cwd=out_dir)
                    self.assertEqual(rc, code, (verify, out))
                    self.assertIn(text, out)

    def test_M_reports_an_unreadable_file_of_a_twin_name(self):
        """Run by an unprivileged user: one of the two files of a name listed
        twice cannot be read, which is reported with the system's reason."""
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run as another user")
        out_dir = self.signed_extraction({b"d/back/slash": b"slash\n", b"d/back\\slash": b"backslash\n"})
        path = out_dir
        while len(path) > 1:
            os.chmod(path, os.stat(path).st_mode | 0o011)
            path = os.path.dirname(path)
        for d, _, names in os.walk(out_dir):
            os.chmod(d, 0o755)
            for n in names:
                os.chmod(os.path.join(d, n), 0o644)
        # The user reads the validation keys from a copy of its own.
        pki = os.path.join(os.fsdecode(out_dir), "..", "pki")
        shutil.copytree(self.pki, pki)
        for d, _, names in os.walk(pki):
            os.chmod(d, 0o755)
            for n in names:
                os.chmod(os.path.join(d, n), 0o644)
        env = dict(self.env, SECUDIR=os.path.abspath(pki))
        os.chmod(os.path.join(out_dir, b"d/back\\slash"), 0o600)
        p = subprocess.run(["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", ZORMUV, "-M",
                            "-f", "m.smf"], capture_output=True, env=env, cwd=out_dir, timeout=120)
        out = p.stdout + p.stderr
        self.assertEqual(p.returncode, 55, out)
        self.assertIn(b"Local File >d/back\\slash< was not found. System error code 13. Permission denied", out)
        os.chmod(os.path.join(out_dir, b"d/back\\slash"), 0o644)
        p = subprocess.run(["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", ZORMUV, "-M",
                            "-f", "m.smf"], capture_output=True, env=env, cwd=out_dir, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_huge_regular_files_for_crl_and_M_are_refused_before_reading(self):
        """A regular file given to -crl or -M -f gets the bound a pipe gets:
        one byte beyond it is refused as too large before a byte is read,
        also with an address space far smaller than the file."""
        work = tempfile.mkdtemp(dir=self.dir)
        path, rc, out = self.signed("huge.lum")
        self.assertEqual(rc, 0, out)
        files = {}
        for name, size in (("crl-limit+1", (64 << 20) + 1), ("smf-limit+1", (256 << 20) + 1), ("sparse", 3 << 30)):
            files[name] = os.path.join(work, name)
            with open(files[name], "wb") as f:
                f.truncate(size)
        too_large = os.strerror(errno.EFBIG)
        # The address space is bounded far below the file's size; a build
        # with a sanitizer cannot start within such a bound and runs without.
        limit = 1500 << 20
        rc, out = self.run_bytes("-tf", path, cwd=work, limit=limit)
        if rc != 0 and b"Sanitizer" in out:
            limit = None
        for name in ("crl-limit+1", "sparse"):
            with self.subTest("-crl", file=name):
                rc, out = self.run_bytes("-tVf", path, "-crl", files[name], cwd=work, limit=limit)
                self.assertEqual(rc, 54, out)
                self.assertIn(("CRL file could not be read >%s< (%s)" % (files[name], too_large)).encode(), out)
                self.assertNotIn(b"allocate", out)
        for name in ("smf-limit+1", "sparse"):
            with self.subTest("-M", file=name):
                rc, out = self.run_bytes("-Mf", files[name], cwd=work, limit=limit)
                self.assertEqual(rc, 55, out)
                self.assertIn(("ZORMUV: Manifest file %s could not be read (%s)" % (files[name], too_large)).encode(),
                              out)

    def test_manifest_errors_say_why(self):
        """A manifest entry that is no manifest ends with the parser's reason
        behind "Detail:", and an unsigned archive under -V carries no system
        text left over from start-up."""
        work = tempfile.mkdtemp(dir=self.dir)
        a = ("RG", 0o100644, 0, b"a", b"a\n")
        header = (b"ZOR-MANIFEST\nVersion: 1.0\nHash: SHA256\nSignature: PKCS7-TSTAMP\n"
                  b"Body: Digest | Name-Length | Name\n\n")
        for text, reason in ((b"garbage without a line end", b"The manifest text has no header"),
                             (b"ZOR-MANIFEST\nHash: SHA256\n", b"The manifest text has no body (the header does not end)"),
                             (header, b"The manifest text has no body (the text ends behind the header)"),
                             (header + b"a" * 64 + b" 0001 a\n", b"The manifest text has no signature block"),
                             (b"hello\nworld\n", b"Error in manifest parser")):
            with self.subTest(text=text):
                path = os.path.join(work, "g.lum")
                with open(path, "wb") as f:
                    f.write(muvfmt.write_archive("2.01", [a, ("RG", 0o40600, 0, b"SIGNATURE.SMF", text)]))
                target = self.verify_three_ways(path, work, 54, b"SMF-RC: SMF_EPARSE \nDetail: " + reason)
                self.assertEqual(os.listdir(target), [])
        rc, out = self.run_bytes("-cf", "plain.lum", "tree", cwd=self.dir)
        self.assertEqual(rc, 0, out)
        self.verify_three_ways("plain.lum", self.dir, 59, b"ZORMUV: plain.lum is not digitally signed (error 59). \n")

    def test_of_two_manifest_entries_the_newest_is_verified(self):
        """Archives that an earlier release signed, appended to and signed
        again hold two manifest entries: the reader verifies with the last
        one, which covers every entry before it, never with the stale first
        one; a signed append to such an archive verifies as well."""
        sign = ["-tsaurl", self.tsa_url, "-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        for n in ("a", "b", "c"):
            with open(os.path.join(work, n), "w") as f:
                f.write(n * 100)
        manifests = {}
        for what, files in (("old", ["a"]), ("new", ["a", "b"])):
            rc, out = self.run_tool("-cf", what + ".lum", "-S", *sign, *files, cwd=work)
            self.assertEqual(rc, 0, out)
            with open(os.path.join(work, what + ".lum"), "rb") as f:
                es = muvfmt.read_archive(f.read())[1]
            self.assertEqual(es[-1].name_bytes, b"SIGNATURE.SMF")
            manifests[what] = es[-1]
            files_of = {e.name_bytes: e for e in es[:-1]}
        item = lambda e: ("RG", e.mode, e.mtime, e.name_bytes, e.data)
        a, b = files_of[b"a"], files_of[b"b"]
        old, new = manifests["old"], manifests["new"]
        for name, items, good in (("two.lum", [a, old, b, new], True), ("stale-last.lum", [a, new, b, old], False)):
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(muvfmt.write_archive("2.01", [item(e) for e in items]))
            for check in ("-tVf", "-dVf"):
                with self.subTest(name, check=check):
                    rc, out = self.run_tool(check, name, cwd=work)
                    self.assertEqual(rc == 0, good, out)
                    if not good:
                        self.assertIn("File >b< was not found in manifest", out)
        rc, out = self.run_tool("-Saf", "two.lum", *sign, "c", cwd=work)
        self.assertEqual(rc, 0, out)
        for check in ("-tVf", "-dVf"):
            rc, out = self.run_tool(check, "two.lum", cwd=work)
            self.assertEqual(rc, 0, out)
        rc, out = self.run_tool("-tf", "two.lum", cwd=work)
        self.assertTrue(out.rstrip().endswith("SIGNATURE.SMF"), out)
        self.assertIn(" c\n", out)

    def test_failed_signed_append_leaves_the_archive_as_it_was(self):
        """A signed append whose signing fails writes its entries over the old
        manifest entry first: the archive must come back byte for byte and
        still list, test and verify."""
        sign = ["-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        shutil.copytree(self.tree, os.path.join(work, "tree"))
        with open(os.path.join(work, "new.txt"), "wb") as f:
            f.write(b"appended\n" * 5000)
        rc, out = self.run_tool("-cf", "s.lum", "-S", "-tsaurl", self.tsa_url, *sign, "tree", cwd=work)
        self.assertEqual(rc, 0, out)
        with open(os.path.join(work, "s.lum"), "rb") as f:
            before = f.read()

        def status500(server, conn):
            recv_request(conn)
            conn.sendall(b"HTTP/1.0 500 Broken\r\nContent-Length: 5\r\n\r\noops!")

        def bad_reply(server, conn):
            recv_request(conn)
            body = b"\x30\x03\x02\x01\x00"  # a status of 0 without a token
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(body) + body)

        servers = {"500": Server(status500), "bad": Server(bad_reply)}
        cases = [("unreachable", "http://127.0.0.1:1/ts"), ("status 500", servers["500"].url),
                 ("bad reply", servers["bad"].url)]
        try:
            for what, url in cases:
                # -i keeps what a failed run wrote, but not at the price of
                # the old manifest it wrote over.
                for opts in (["-Saf"], ["-SVaf"], ["-Saif"]):
                    with self.subTest(what, opts=opts):
                        rc, out = self.run_tool(*opts, "s.lum", "-tsaurl", url, *sign, "new.txt", cwd=work)
                        self.assertEqual(rc, 60, out)
                        with open(os.path.join(work, "s.lum"), "rb") as f:
                            self.assertEqual(f.read(), before)
                        for check in ("-tf", "-dVf", "-tVf"):
                            rc, out = self.run_tool(check, "s.lum", cwd=work)
                            self.assertEqual(rc, 0, out)
                            self.assertNotIn("new.txt", out)
        finally:
            for srv in servers.values():
                srv.close()
        # The same append with a working authority still succeeds.
        rc, out = self.run_tool("-Saf", "s.lum", "-tsaurl", self.tsa_url, *sign, "new.txt", cwd=work)
        self.assertEqual(rc, 0, out)
        rc, out = self.run_tool("-tVf", "s.lum", cwd=work)
        self.assertEqual(rc, 0, out)
        self.assertIn(" new.txt\n", out)

    def test_signing_a_cut_archive_fails_and_leaves_it_as_it_was(self):
        """A sign or signed append reads every entry's data for its digest
        first: where the archive ends inside a file's data the run fails
        with the reading error, leaves the archive as it was and keeps no
        memory of the digest it had begun."""
        sign = ["-key", self.pse("signer.pse"), "-pwd", "test", "-tsaurl", self.tsa_url]
        work = tempfile.mkdtemp(dir=self.dir)
        os.mkdir(os.path.join(work, "tree"))
        with open(os.path.join(work, "tree", "big.bin"), "wb") as f:
            f.write(random.Random(5).randbytes(300000))
        with open(os.path.join(work, "new.txt"), "wb") as f:
            f.write(b"appended\n")
        rc, out = self.run_tool("-cf", "s.lum", "-S", *sign, "tree", cwd=work)
        self.assertEqual(rc, 0, out)
        with open(os.path.join(work, "s.lum"), "rb") as f:
            whole = f.read()
        cut = whole[:whole.index(b"tree/big.bin") + 100000]
        for args in (["-Svf", "s.lum"], ["-Saf", "s.lum", "new.txt"], ["-af", "s.lum", "-S", "new.txt"]):
            with self.subTest(args=args):
                with open(os.path.join(work, "s.lum"), "wb") as f:
                    f.write(cut)
                rc, out = self.run_tool(*args, *sign, cwd=work)
                self.assertEqual(rc, 5, out)
                self.assertIn("ZORMUV: error reading from s.lum (error 5). unexpected end of file", out)
                with open(os.path.join(work, "s.lum"), "rb") as f:
                    self.assertEqual(f.read(), cut)

    def test_interrupted_signed_append_leaves_the_archive_as_it_was(self):
        """The new entries go over the old manifest before the time-stamp
        authority is asked. An authority that takes the request and never
        answers holds the run there; SIGINT, SIGTERM or SIGHUP then put the
        archive back byte for byte, and it still lists and verifies."""
        sign = ["-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        shutil.copytree(self.tree, os.path.join(work, "tree"))
        with open(os.path.join(work, "big"), "wb") as f:
            f.write(os.urandom(1 << 20) * 5)
        rc, out = self.run_tool("-cf", "w.lum", "-S", "-tsaurl", self.tsa_url, *sign, "tree", cwd=work)
        self.assertEqual(rc, 0, out)
        with open(os.path.join(work, "w.lum"), "rb") as f:
            before = f.read()
        asked, release = threading.Event(), threading.Event()

        def silent(server, conn):
            recv_request(conn)
            asked.set()
            release.wait(120)

        srv = Server(silent)
        try:
            append = ["-Saf", "w.lum", "-tsaurl", srv.url, *sign, "big"]
            for sig, args in ((signal.SIGINT, append), (signal.SIGTERM, append), (signal.SIGHUP, append),
                              (signal.SIGTERM, ["-Sf", "w.lum", "-tsaurl", srv.url, *sign])):
                with self.subTest(sig.name, command=args[0]):
                    asked.clear()
                    release.clear()
                    p = subprocess.Popen([ZORMUV, *args], cwd=work, env=self.env, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT)
                    try:
                        self.assertTrue(asked.wait(120), "the authority was never asked")
                        self.assertIsNone(p.poll())
                        os.kill(p.pid, sig)
                        out, _ = p.communicate(timeout=120)
                    finally:
                        release.set()
                        if p.poll() is None:
                            p.kill()
                            p.wait(30)
                    out = out.decode("latin-1")
                    self.assertEqual(p.returncode, -sig, out)
                    self.assertIn("ZORMUV: run interrupted by %s, the archive w.lum was left as it was\n" % sig.name,
                                  out)
                    with open(os.path.join(work, "w.lum"), "rb") as f:
                        self.assertEqual(f.read(), before)
                    for check in ("-tf", "-tVf", "-dVf"):
                        rc, out = self.run_tool(check, "w.lum", cwd=work)
                        self.assertEqual(rc, 0, out)
                        self.assertNotIn("big", out)
        finally:
            release.set()
            srv.close()

    @unittest.skipUnless(os.environ.get("ZOR_INTERRUPT_AT_LIB"), "interrupt_at not built")
    def test_interrupt_while_verifying_and_after_the_cut(self):
        """A signal at two more moments of a signed run, sent by the tool's
        own process (tests/sign/interrupt_at.c, preloaded) exactly then:
        while the old entries are read and verified before anything is
        written (-Saf, -Sf), and after a signed append wrote its new
        manifest and cut the file behind it. Either way the archive is put
        back byte for byte, as the README says, and still lists, tests,
        verifies and extracts without the new file."""
        sign = ["-key", self.pse("signer.pse"), "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        shutil.copytree(self.tree, os.path.join(work, "tree"))
        with open(os.path.join(work, "big"), "wb") as f:
            f.write(os.urandom(1 << 20) * 3)
        with open(os.path.join(work, "new.txt"), "wb") as f:
            f.write(b"appended\n" * 100)
        archive = os.path.join(work, "w.lum")
        rc, out = self.run_tool("-cf", "w.lum", "-S", "-tsaurl", self.tsa_url, *sign, "tree", "big", cwd=work)
        self.assertEqual(rc, 0, out)
        with open(archive, "rb") as f:
            before = f.read()
        append = ["-Saf", "w.lum", "-tsaurl", self.tsa_url, *sign, "new.txt"]
        cases = [
            # Half way through the old entries: nothing written yet.
            (signal.SIGINT, append, "read:%d" % (len(before) // 2), False),
            (signal.SIGTERM, ["-Sf", "w.lum", "-tsaurl", self.tsa_url, *sign], "read:%d" % (len(before) // 2),
             False),
            # The new manifest signed and written, the file cut behind it.
            (signal.SIGINT, append, "truncate", True),
            (signal.SIGHUP, append, "truncate", True),
        ]
        for sig, args, moment, signs in cases:
            with self.subTest(sig.name, command=args[0], at=moment):
                asked = len(self.tsa.requests)
                env = dict(self.env, LD_PRELOAD=os.environ["ZOR_INTERRUPT_AT_LIB"], ZOR_INTERRUPT_AT=moment,
                           ZOR_INTERRUPT_SIGNAL=str(int(sig)), ZOR_INTERRUPT_INODE=str(os.stat(archive).st_ino),
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
                p = subprocess.run([ZORMUV, *args], cwd=work, env=env, capture_output=True, timeout=120)
                out = (p.stdout + p.stderr).decode("latin-1")
                self.assertEqual(p.returncode, -sig, out)
                self.assertIn("interrupt_at: signal %d after" % sig, out)
                self.assertIn("ZORMUV: run interrupted by %s, the archive w.lum was left as it was\n" % sig.name,
                              out)
                # Verifying comes before the authority is asked; the cut after.
                self.assertEqual(len(self.tsa.requests) > asked, signs, out)
                with open(archive, "rb") as f:
                    self.assertEqual(f.read(), before)
                for check in ("-tf", "-tVf", "-dVf"):
                    rc, out = self.run_tool(check, "w.lum", cwd=work)
                    self.assertEqual(rc, 0, out)
                    self.assertNotIn("new.txt", out)
                dest = tempfile.mkdtemp(dir=work)
                rc, out = self.run_tool("-xVf", archive, cwd=dest)
                self.assertEqual(rc, 0, out)
                with open(os.path.join(dest, "big"), "rb") as f, open(os.path.join(work, "big"), "rb") as g:
                    self.assertEqual(f.read(), g.read())
                self.assertFalse(os.path.exists(os.path.join(dest, "new.txt")))
        # Without the signal the same append succeeds and verifies.
        rc, out = self.run_tool(*append, cwd=work)
        self.assertEqual(rc, 0, out)
        for check in ("-tVf", "-dvVf"):
            rc, out = self.run_tool(check, "w.lum", cwd=work)
            self.assertEqual(rc, 0, out)
            self.assertIn("new.txt", out)

    # -- signatures put into an archive ---------------------------------
    def expired_pse(self):
        """A signer of the validation root whose certificate ran out in 2020."""
        path = self.pse("expired.pse")
        if os.path.exists(path):
            return path
        d = os.path.join(self.pki, "ca-expired")
        os.makedirs(d, exist_ok=True)
        open(os.path.join(d, "index.txt"), "w").close()
        with open(os.path.join(d, "ca.cnf"), "w") as f:
            f.write("[ ca ]\ndefault_ca = this\n[ this ]\ndatabase = %s/index.txt\nnew_certs_dir = %s\n"
                    "certificate = %s\nprivate_key = %s\ndefault_md = sha256\npolicy = any\n"
                    "serial = %s/serial\nunique_subject = no\n[ any ]\ncommonName = supplied\n"
                    % (d, d, self.pse("valroot.pem"), self.pse("valroot.key"), d))
        with open(os.path.join(d, "serial"), "w") as f:
            f.write("2A01\n")
        run = lambda *a: subprocess.run(a, check=True, capture_output=True, env=self.env, cwd=self.pki)
        run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "expired.key")
        run("openssl", "req", "-new", "-key", "expired.key", "-subj", "/C=DE/O=Zormuv Test/CN=ZOR Expired Signer",
            "-out", "expired.csr")
        run("openssl", "ca", "-batch", "-config", os.path.join(d, "ca.cnf"), "-in", "expired.csr", "-startdate",
            "20200101000000Z", "-enddate", "20200601000000Z", "-extfile", "signer.ext", "-notext", "-out",
            "expired.pem")
        run("openssl", "pkcs12", "-export", "-inkey", "expired.key", "-in", "expired.pem", "-certfile",
            "anchors-val.pem", "-passout", "pass:test", "-out", "expired.pse")
        return path

    def crls(self):
        path = self.pse("val+tsa.crl.pem")
        if not os.path.exists(path):
            subprocess.run(["openssl", "ca", "-config", self.pse("ca-tsaroot/ca.cnf"), "-gencrl", "-out",
                            self.pse("tsaroot.crl.pem")], check=True, capture_output=True, env=self.env)
            with open(path, "wb") as out:
                for name in ("valroot.crl.pem", "prodroot.crl.pem", "tsaroot.crl.pem"):
                    with open(self.pse(name), "rb") as f:
                        out.write(f.read())
        return path

    @staticmethod
    def with_manifest(archive, text, out):
        """The archive with its manifest entry (the last one) replaced by
        `text`, written with the independent writer of tests/archive-format."""
        with open(archive, "rb") as f:
            data = f.read()
        _, entries = muvfmt.read_archive(data)
        assert entries[-1].name_bytes == b"SIGNATURE.SMF", entries[-1]
        at = data.rindex(b"SIGNATURE.SMF\0") - muvfmt.RECORD.size
        data = data[:at] + muvfmt.record("RG", 0o40600, len(text), entries[-1].mtime, b"SIGNATURE.SMF") + \
            muvfmt.stored_blocks(text, 65536)
        with open(out, "wb") as f:
            f.write(data)
        return out

    def cms_sign(self, signed, *signers):
        """A signature block over `signed` made by openssl with the named
        signers of the test PKI: a detached PKCS#7 without time-stamp token."""
        content = os.path.join(self.dir, "content-" + "+".join(signers))
        with open(content, "wb") as f:
            f.write(signed)
        keys = [a for s in signers for a in ("-signer", self.pse(s + ".pem"), "-inkey", self.pse(s + ".key"))]
        r = subprocess.run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-outform", "DER", "-in", content,
                            *keys], capture_output=True, env=self.env, check=True)
        b64 = base64.b64encode(r.stdout)
        lines = b"\n".join(b64[i:i + 64] for i in range(0, len(b64), 64))
        return signed + b"-----BEGIN SIGNATURE-----\n" + lines + b"\n-----END SIGNATURE-----"

    def test_replaced_signatures_are_refused_with_the_library_reason(self):
        """Signatures put into a signed archive in place of its own: without
        a time-stamp token, by a key the profiles do not trust, over a changed
        line, and an archive signed by an expired signer. Each is refused with
        -crl and without, and the detail is the crypto library's reason."""
        sign = ["-tsaurl", self.tsa_url, "-pwd", "test"]
        work = tempfile.mkdtemp(dir=self.dir)
        shutil.copytree(self.tree, os.path.join(work, "tree"))
        for t in ("tree", "tree/sub", "tree/a.txt", "tree/sub/b.bin", "tree/sub/empty"):
            os.utime(os.path.join(work, t), (1577836800, 1577836800))
        archives = {}
        for key in ("prodsigner", "extsigner"):
            rc, out = self.run_tool("-cf", key + ".lum", "-S", *sign, "-key", self.pse(key + ".pse"), "tree",
                                    cwd=work)
            self.assertEqual(rc, 0, out)
            archives[key] = os.path.join(work, key + ".lum")
        prod = self.manifest_of(archives["prodsigner"])
        ext = self.manifest_of(archives["extsigner"], ("-key", self.pse("external.pse")))
        signed, _ = self.split(prod)
        self.assertEqual(signed, self.split(ext)[0], "both keys signed the same text")
        at = signed.index(b"\n\n") + 2
        changed = signed[:at] + (b"0" if signed[at:at + 1] != b"0" else b"1") + signed[at + 1:]
        block = prod[len(signed):]
        out = lambda name: os.path.join(work, name)
        cases = {
            "no token": self.with_manifest(archives["prodsigner"], self.cms_sign(signed, "prodsigner"),
                                           out("nostamp.lum")),
            "untrusted key": self.with_manifest(archives["prodsigner"], signed + ext[len(signed):],
                                                out("untrusted.lum")),
            "changed line": self.with_manifest(archives["prodsigner"], changed + block, out("changed.lum")),
        }
        rc, msg = self.run_tool("-cf", "expired.lum", "-S", *sign, "-key", self.expired_pse(), "tree", cwd=work)
        self.assertEqual(rc, 0, msg)
        cases["expired signer"] = out("expired.lum")
        # (code, a word of the library's reason)
        expect = {"no token": (335, "no time-stamp token"), "untrusted key": (22, "signer certificate"),
                  "changed line": (27, "does not match"), "expired signer": (20, "expired")}
        # The archive as signed still verifies: the checks below fail for
        # the replaced part only.
        rc, msg = self.run_tool("-tVf", archives["prodsigner"])
        self.assertEqual(rc, 0, msg)
        for what, path in cases.items():
            code, reason = expect[what]
            for extra in ([], ["-crl", self.crls()]):
                with self.subTest(what, crl=bool(extra)):
                    rc, msg = self.run_tool("-tVf", path, *extra)
                    self.assertEqual(rc, 60, msg)
                    self.assertIn("SSF-RC: %s" % self.ssf_name(code), msg)
                    self.assertIn(reason, msg)
                    self.assertNotIn("SsfSupLastErrorInfo failed", msg)
                    self.assertNotIn("zorparam", msg)

    def rsa_signer(self, root, serial):
        """Certificate and key files "rsa-<root>" of an RSA signer that the
        named root of the test PKI issued."""
        name = "rsa-" + root
        if not os.path.exists(self.pse(name + ".pem")):
            run = lambda *a: subprocess.run(a, check=True, capture_output=True, env=self.env, cwd=self.pki)
            run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", name + ".key")
            run("openssl", "req", "-new", "-key", name + ".key", "-subj", "/C=DE/O=Zormuv Test/CN=RSA Signer " + root,
                "-out", name + ".csr")
            run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", root + ".pem", "-CAkey", root + ".key",
                "-set_serial", serial, "-days", "825", "-sha256", "-extfile", "signer.ext", "-out", name + ".pem")
        return name

    def test_co_signed_manifests_verify_only_when_every_signer_does(self):
        """A manifest signed by the productive signer together with an RSA
        signer (whose longer SignerInfo comes second in the set): accepted
        by -tV, -dV, -xV and -M when the co-signer's root is trusted too,
        refused when it is not."""
        work = tempfile.mkdtemp(dir=self.dir)
        shutil.copytree(self.tree, os.path.join(work, "tree"))
        rc, out = self.run_tool("-cf", "prod.lum", "-S", "-tsaurl", self.tsa_url, "-key", self.pse("prodsigner.pse"),
                                "-pwd", "test", "tree", cwd=work)
        self.assertEqual(rc, 0, out)
        archive = os.path.join(work, "prod.lum")
        signed, _ = self.split(self.manifest_of(archive))
        # The format without time stamp: neither signer carries a token.
        plain = signed.replace(b"\nSignature: PKCS7-TSTAMP\n", b"\nSignature: PKCS7\n", 1)
        self.assertNotEqual(plain, signed)
        # (co-signer's root, exit code of -tV/-dV/-xV, of -M)
        for root, serial, code, m_code in (("prodroot", "0x1501", 0, 0), ("extroot", "0x3501", 60, 55)):
            with self.subTest(co_signer_root=root):
                text = self.cms_sign(plain, "prodsigner", self.rsa_signer(root, serial))
                both = self.with_manifest(archive, text, os.path.join(work, "co-%s.lum" % root))
                self.verify_three_ways(both, work, code, None if code == 0 else b"SSF-RC: SSF_API_SIGNER_ERRORS")
                with open(os.path.join(work, "co.smf"), "wb") as f:
                    f.write(text)
                rc, out = self.run_tool("-Mf", "co.smf", cwd=work)
                self.assertEqual(rc, m_code, out)

    @staticmethod
    def ssf_name(code):
        return {335: "SSF_API_PKCS7_WITHOUT_TSTAMP", 22: "SSF_API_UNKNOWN_SIGNER", 27: "SSF_API_SIGNER_NOT_OK",
                20: "SSF_API_CERT_EXPIRED"}[code]

    # -- verification table ---------------------------------------------
    def signed_manifest(self, key, name):
        """A time-stamped manifest made by the tool with the given signer."""
        work = os.path.join(self.dir, "tbl-" + name)
        os.makedirs(work)
        shutil.copytree(self.tree, os.path.join(work, "tree"))
        archive = os.path.join(work, "x.lum")
        rc, out = self.run_tool("-cf", archive, "-S", "-tsaurl", self.tsa_url, "-key", self.pse(key), "-pwd", "test",
                                "tree", cwd=work)
        self.assertEqual(rc, 0, out)
        rc, out = self.run_tool("-xVf", archive, "-key", self.pse("external.pse"), "-manifest", "SIGNATURE.SMF",
                                "SIGNATURE.SMF", cwd=work) if key == "extsigner.pse" else \
            self.run_tool("-xVf", archive, "-manifest", "SIGNATURE.SMF", "SIGNATURE.SMF", cwd=work)
        self.assertEqual(rc, 0, out)
        return work, os.path.join(work, "SIGNATURE.SMF")

    def mft(self, *args, cwd=None, stdin=None):
        tool = os.path.join(os.environ.get("ZOR_BUILD_DIR", "build"), "tests", "mft_tool")
        p = subprocess.run([tool, *args], capture_output=True, text=True, env=self.env, cwd=cwd or self.dir,
                           input=stdin, timeout=120)
        lines = p.stdout.split("\n")
        out = {}
        for line in lines[:6]:
            k, _, v = line.partition(" ")
            out[k] = v
        out["text"] = "\n".join(lines[6:])
        return out

    def test_verification_table(self):
        lib = os.path.join(os.environ.get("ZOR_BUILD_DIR", "build"), "src", "libzorcrypto.so")
        man = {}
        for key in ("prodsigner.pse", "signer.pse", "revoked.pse", "extsigner.pse", "intsigner.pse"):
            man[key], man[key + "-file"] = self.signed_manifest(key, key.split(".")[0])
        prod = man["prodsigner.pse-file"]
        val = man["signer.pse-file"]
        work = man["prodsigner.pse"]
        with open(prod, "rb") as f:
            text = f.read()
        variants = {}

        def variant(name, data):
            p = os.path.join(self.dir, name)
            with open(p, "wb") as f:
                f.write(data)
            variants[name] = p
            return p

        at = text.index(b"-----BEGIN SIGNATURE-----\n") + 40
        variant("damaged.smf", text[:at] + b"=" + text[at + 1:])
        variant("header.smf", text.replace(b"Version: 1.0", b"Version: 1.1", 1))
        variant("nosig.smf", text[:text.index(b"-----BEGIN SIGNATURE-----")])
        variant("garbage.crl", b"not a CRL at all\n")
        names = "\n".join(sorted(os.listdir(os.path.join(work, "tree"))))
        local = self.mft("localsign", lib, "SHA256", self.pse("prodsigner.pse"), "test", cwd=os.path.join(work, "tree"),
                         stdin=names)
        local_text = subprocess.run([os.path.join(os.environ.get("ZOR_BUILD_DIR", "build"), "tests", "mft_tool"),
                                     "localsign", lib, "SHA256", self.pse("prodsigner.pse"), "test"],
                                    cwd=os.path.join(work, "tree"), input=names.encode(), capture_output=True,
                                    env=self.env).stdout
        self.assertTrue(local_text.endswith(b"-----END SIGNATURE-----"), local)
        variant("local.smf", local_text)
        # CRLs of the signer's root together with one of the time-stamp root.
        subprocess.run(["openssl", "ca", "-config", self.pse("ca-tsaroot/ca.cnf"), "-gencrl", "-out",
                        self.pse("tsaroot.crl.pem")], check=True, capture_output=True, env=self.env)
        for root in ("prodroot", "valroot", "valroot-old"):
            with open(self.pse(root + ".crl.pem"), "rb") as a, open(self.pse("tsaroot.crl.pem"), "rb") as b, \
                    open(self.pse(root + "+tsa.crl.pem"), "wb") as out:
                out.write(a.read() + b.read())

        def crl(name):
            return self.pse(name.replace(".crl.pem", "+tsa.crl.pem")) if name.endswith(".crl.pem") else self.pse(name)
        # (manifest, key, CRL, rc, severity, signer, text in the error text)
        table = [
            (prod, "-", "-", 22, 1, "ZOR software", "CRL missing. Download and use CRL from https://"),
            (prod, "-", "empty", 0, 0, "ZOR software", ""),
            (prod, "-", crl("prodroot.crl.pem"), 0, 0, "ZOR software", ""),
            (prod, "-", self.pse("prodroot.crl.pem"), 20, 2, "ZOR software", "no CRL of the certificate's issuer"),
            (val, "-", "-", 25, 1, "ZOR validation", "used the ZOR validation (not productive) key"),
            (val, "-", crl("valroot.crl.pem"), 25, 1, "ZOR validation", "not productive"),
            (val, "-", crl("bag.p7b"), 20, 2, "ZOR validation", "no CRL of the certificate's issuer"),
            (man["intsigner.pse-file"], "-", crl("valroot.crl.pem"), 20, 2, "ZOR validation",
             "no CRL of the certificate's issuer"),
            (man["revoked.pse-file"], "-", crl("valroot.crl.pem"), 21, 3, "ZOR validation", ""),
            (val, "-", crl("valroot-old.crl.pem"), 23, 2, "ZOR validation", "CRL outdated. Download"),
            (val, "-", variants["garbage.crl"], 20, 2, "ZOR validation", ""),
            (man["extsigner.pse-file"], self.pse("external.pse"), "-", 24, 2, "External",
             "verified with an external key"),
            (man["extsigner.pse-file"], "-", "-", 8, 3, "Unknown signer", ""),
            (prod, self.pse("external.pse"), "-", 8, 2, "Unknown signer", "external key"),
            (variants["local.smf"], "-", "-", 24, 1, "ZOR software", "without time stamp"),
            (variants["damaged.smf"], "-", "-", 14, 2, None, "Error in Base64 Decoder"),
            (variants["header.smf"], "-", "-", 8, 3, "Unknown signer", ""),
            (variants["nosig.smf"], "-", "-", 16, None, None, ""),
        ]
        for path, key, crlfile, rc, sev, signer, msg in table:
            with self.subTest(os.path.basename(os.path.dirname(path)) + "/" + os.path.basename(path), key=key,
                              crl=crlfile):
                r = self.mft("verify", lib, path, key, "-", crlfile, "0")
                self.assertEqual(r["rc"].split()[0], str(rc), r)
                if sev is not None:
                    self.assertEqual(r["severity"].split()[0], str(sev), r)
                if signer is not None:
                    self.assertEqual(r["signer"], signer, r)
                self.assertIn(msg, r["text"], r)
                if rc in (0, 21, 22, 23, 25):
                    self.assertIn("Zormuv Test", r["subject"], r)

        # Signatures that never verify, with their crypto library codes: an
        # expired signer (time-stamped after the certificate ran out), a
        # signature by a key no profile trusts put into the productive
        # manifest, and one without the time-stamp token its format promises.
        work_exp = os.path.join(self.dir, "tbl-expired")
        shutil.copytree(self.tree, os.path.join(work_exp, "tree"))
        rc, out = self.run_tool("-cf", "x.lum", "-S", "-tsaurl", self.tsa_url, "-key", self.expired_pse(), "-pwd",
                                "test", "tree", cwd=work_exp)
        self.assertEqual(rc, 0, out)
        with open(os.path.join(work_exp, "x.lum"), "rb") as f:
            _, entries = muvfmt.read_archive(f.read())
        self.assertEqual(entries[-1].name_bytes, b"SIGNATURE.SMF")
        man["expired-file"] = variant("expired.smf", entries[-1].data)
        signed_part, _ = self.split(text)
        with open(man["extsigner.pse-file"], "rb") as f:
            ext_text = f.read()
        variant("untrusted.smf", signed_part + ext_text[len(self.split(ext_text)[0]):])
        variant("nostamp.smf", self.cms_sign(signed_part, "prodsigner"))
        refused = [
            (man["expired-file"], 20, "expired"),
            (variants["untrusted.smf"], 22, "signer certificate"),
            (variants["nostamp.smf"], 335, "no time-stamp token"),
        ]
        for path, ssf, msg in refused:
            for crlfile in ("-", crl("prodroot.crl.pem")):
                with self.subTest(os.path.basename(path), crl=crlfile):
                    r = self.mft("verify", lib, path, "-", "-", crlfile, "0")
                    self.assertEqual(r["rc"].split()[0], "8", r)
                    self.assertEqual(r["severity"].split()[0], "3", r)
                    self.assertEqual(r["signer"], "Unknown signer", r)
                    self.assertEqual(r["ssf"], str(ssf), r)
                    self.assertIn(msg, r["text"], r)
                    self.assertNotIn("SsfSupLastErrorInfo failed", r["text"], r)

        # With the file check a warning still compares the files; a changed
        # file turns it into an error.
        r = self.mft("verify", lib, prod, "-", "-", "-", "1", cwd=work)
        self.assertEqual(r["rc"].split()[0], "22", r)
        with open(os.path.join(work, "tree", "a.txt"), "ab") as f:
            f.write(b"!")
        r = self.mft("verify", lib, prod, "-", "-", "-", "1", cwd=work)
        self.assertEqual(r["rc"].split()[0], "10", r)
        self.assertEqual(r["severity"].split()[0], "3", r)
        # A signature that did not verify (a warning-level rejection) is not
        # followed by the file check.
        r = self.mft("verify", lib, prod, self.pse("external.pse"), "-", "-", "1", cwd=work)
        self.assertEqual(r["rc"].split()[0], "8", r)
        self.assertEqual(r["severity"].split()[0], "2", r)
        self.assertNotIn("a.txt", r["text"], r)

        # The tool: warnings pass, errors give their exit codes.
        for args, code, text in (
                (["-crl", crl("valroot.crl.pem")], 0, "Signature Type    >ZOR validation<"),
                (["-crl", variants["garbage.crl"]], 61, "SSF_API_BAD_CRL"),
                (["-crl", os.path.join(self.dir, "missing.crl")], 54, "Cannot open CRL file >"),
                (["-key", self.pse("external.pse")], 60, "")):
            with self.subTest(args=args):
                rc, out = self.run_tool("-tVvf", os.path.join(man["signer.pse"], "x.lum"), *args)
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main()
