"""What the time-stamp client gives away and what it sends: the real zormuv
signs with a local authority whose address carries a user and a password,
directly, through a plain proxy, over TLS and through a CONNECT tunnel, at
every manifest trace level; neither the password, nor the Base64 of the
credentials, nor their hex may show in any trace line, any file the run
leaves or the output, also where a password with an "@" leaves its rest in
the host, port or path of the address. Malformed addresses are reported
without their user part. Long request targets reach a real server whole.
The error lines of the exchange end with the manifest's own location
stamp."""
import base64
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import signenv  # noqa: E402
from signenv import ZORMUV, SRC  # noqa: E402
from tsa_server import Server, recv_request  # noqa: E402
from test_sign_https import TlsServer, connect_tunnel  # noqa: E402

TLSPKI = os.path.join(SRC, "tests", "ssl-lib", "mktlspki.sh")
USER = "tsauser"
PASSWORD = "Secr3tPw"
TOKEN = "Secr3tToken"
# Passwords with an "@": the address splits at the first one, so the
# password sent is the part before it and the rest stands in the host, the
# port or the path (name: password, the parts of it that must not show).
AT_PASSWORDS = {
    "rest in the host": ("Pw3cr@Rest0fPw", ["Rest0fPw"]),
    "rest in host and port": ("Pw3cr@Rest0f:Tail0fPw", ["Rest0f", "Tail0fPw"]),
    "rest in host and path": ("Pw3cr@Rest0f/Tail0fPw", ["Rest0f", "Tail0fPw"]),
}
SENT = "Pw3cr"


def forbidden_forms(*secrets, password=PASSWORD):
    """Every form in which a secret could show: itself, the Base64 of the
    credentials (with password), and the hex of both (upper and lower
    case)."""
    forms = []
    for s in secrets:
        forms.append(s.encode())
    forms.append(base64.b64encode(("%s:%s" % (USER, password)).encode()))
    hexes = []
    for f in forms:
        hexes += [f.hex().upper().encode(), f.hex().encode()]
    return forms + hexes


def dump_streams(trace):
    """The hex column and the text column of every hex-dump line, each run
    together over the whole trace (a secret may be split across lines)."""
    hexcol, textcol = [], []
    for m in re.finditer(rb"SmfUtil:     [0-9A-F]{8} ((?:(?:[0-9A-F]{2}|\*\*|  ) ){16}) (.{16}) \[", trace):
        hexcol.append(m.group(1).replace(b" ", b""))
        textcol.append(m.group(2))
    return b"".join(hexcol), b"".join(textcol)


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
class Secrets(signenv.SignedTestCase):
    PREFIX = "zorsecret-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tree = os.path.join(cls.dir, "tree")
        os.makedirs(cls.tree)
        with open(os.path.join(cls.tree, "a.txt"), "wb") as f:
            f.write(b"alpha\n" * 100)
        tls = os.path.join(cls.dir, "tls")
        subprocess.run(["bash", TLSPKI, tls], check=True, capture_output=True,
                       env=dict(os.environ, OPENSSL_CONF="/dev/null"), timeout=120)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"))
        cls.https = TlsServer(ctx, cls.authority.handler, limit=100)
        # A plain proxy: takes the absolute target, forwards the request to
        # the authority with its path and sends the answer back.
        cls.proxied = []
        cls.proxy = Server(cls.plain_proxy, limit=100)
        # A CONNECT proxy: opens the tunnel and relays.
        cls.tunnels = []
        cls.tunnel = Server(cls.connect_proxy, limit=100)

    @classmethod
    def tearDownClass(cls):
        for s in (cls.https, cls.proxy, cls.tunnel):
            s.close()
        super().tearDownClass()

    @classmethod
    def plain_proxy(cls, server, conn):
        head, body = recv_request(conn)
        cls.proxied.append(head)
        target = head.split(" ", 2)[1]
        # A user part before the host is skipped, as proxies do.
        m = re.match(r"http://(?:[^/@]*@)?127\.0\.0\.1:(\d+)(/.*)$", target)
        if not m:
            conn.sendall(b"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        rest = head.split("\r\n", 1)[1]
        with socket.create_connection(("127.0.0.1", int(m.group(1))), timeout=30) as up:
            up.sendall(("POST %s HTTP/1.0\r\n%s\r\n\r\n" % (m.group(2), rest)).encode("latin-1") + body)
            data = b""
            while len(data) < (1 << 22):
                c = up.recv(65536)
                if not c:
                    break
                data += c
        conn.sendall(data)

    @classmethod
    def connect_proxy(cls, server, conn):
        connect_tunnel(conn, cls.tunnels)

    def sign(self, url, level, extra=(), user=None, key=None, wrap=()):
        """Runs one signing in a fresh folder (through the command wrap):
        exit code, output, and every file the run left there (name ->
        bytes)."""
        work = tempfile.mkdtemp(dir=self.dir)
        os.chmod(work, 0o777)
        env = dict(self.env, ZORMANIFEST_TRACELEVEL=str(level))
        prefix = list(wrap)
        if user is not None:
            prefix += ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"]
        p = subprocess.run(prefix + [ZORMUV, "-cvf", "s.lum", "-S", "-tsaurl", url, "-key",
                                     key or os.path.join(self.pki, "signer.pse"), "-pwd", "test", *extra, self.tree],
                           capture_output=True, env=env, cwd=work, timeout=180)
        files = {}
        for name in os.listdir(work):
            with open(os.path.join(work, name), "rb") as f:
                files[name] = f.read()
        shutil.rmtree(work, ignore_errors=True)
        return p.returncode, p.stdout + p.stderr, files

    def assert_nothing_shows(self, out, files, *secrets, password=PASSWORD):
        forms = forbidden_forms(*secrets, password=password)
        for where, data in [("output", out)] + sorted(files.items()):
            hexcol, textcol = dump_streams(data)
            for form in forms:
                for text, what in ((data, ""), (hexcol, " (hex column)"), (textcol, " (text column)"),
                                   (re.sub(rb"\s", b"", data), " (blanks removed)")):
                    self.assertFalse(form in text, "%r in %s%s" % (form, where, what))

    # -- tests -----------------------------------------------------------
    def test_credentials_never_show_at_any_level(self):
        plain = self.tsa.url.replace("http://", "http://%s:%s@" % (USER, PASSWORD))
        tls = "https://%s:%s@127.0.0.1:%d/ts" % (USER, PASSWORD, self.https.port)
        ways = [
            ("direct", plain, (), self.tsa),
            ("plain proxy", plain, ("-proxy", "http://127.0.0.1:%d" % self.proxy.port), self.tsa),
            ("tls", tls, (), self.https),
            ("tls through CONNECT", tls, ("-proxy", "http://127.0.0.1:%d" % self.tunnel.port), self.https),
        ]
        value = "Basic %s" % base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        creds = "Authorization: %s\r\n" % value
        for what, url, extra, server in ways:
            for level in (1, 2, 3):
                with self.subTest(way=what, level=level):
                    before = len(server.requests)
                    rc, out, files = self.sign(url, level, extra)
                    self.assertEqual(rc, 0, out)
                    # The authority got the credentials: the run did send them.
                    self.assertEqual(len(server.requests), before + 1)
                    self.assertIn(creds, server.requests[-1][0])
                    self.assertIn("dev_zormanifest.trc", files)
                    self.assert_nothing_shows(out, files, PASSWORD)
                    trace = files["dev_zormanifest.trc"]
                    if level == 3:
                        # The header was dumped, with the value masked.
                        _, textcol = dump_streams(trace)
                        self.assertIn(b"Data given to NiRawWrite/ZorSSLWrite for header:", trace)
                        masked = b"Authorization: " + b"*" * len(value) + b"..Content-Type"
                        self.assertIn(masked, textcol)
                        self.assertIn(b"[user/password hidden]", trace)

    def readable_key(self):
        """A copy of the signer's key that user 65534 may read."""
        key = os.path.join(self.dir, "nobody.pse")
        shutil.copy(os.path.join(self.pki, "signer.pse"), key)
        os.chmod(key, 0o644)
        os.chmod(self.dir, 0o755)
        return key

    def test_as_an_unprivileged_user(self):
        url = self.tsa.url.replace("http://", "http://%s:%s@" % (USER, PASSWORD))
        rc, out, files = self.sign(url, 3, user=signenv.NOBODY, key=self.readable_key())
        self.assertEqual(rc, 0, out)
        self.assertIn("dev_zormanifest.trc", files)
        self.assert_nothing_shows(out, files, PASSWORD)

    def test_malformed_addresses_hide_their_user_part(self):
        cases = [
            ("one slash", "http:/%s:%s@127.0.0.1:9/ts" % (USER, PASSWORD), "does not have scheme/host separator",
             "http:/***@127.0.0.1:9/ts"),
            ("no slash", "http:%s:%s@127.0.0.1:9/ts" % (USER, PASSWORD), "does not have scheme/host separator",
             "***@127.0.0.1:9/ts"),
            ("no scheme", "%s:%s@127.0.0.1:9/ts" % (USER, PASSWORD), "does not have scheme/host separator",
             "***@127.0.0.1:9/ts"),
            ("token without colon", "https://%s@127.0.0.1:9/ts" % TOKEN, "does not have :-sign",
             "https://***@127.0.0.1:9/ts"),
            ("password with @", "http:/%s:%s@x@127.0.0.1:9/ts" % (USER, PASSWORD),
             "does not have scheme/host separator", "http:/***@127.0.0.1:9/ts"),
        ]
        for what, url, text, shown in cases:
            for level in (1, 2, 3):
                with self.subTest(what, level=level):
                    rc, out, files = self.sign(url, level)
                    self.assertEqual(rc, 60, out)
                    self.assertIn(text.encode(), out)
                    self.assertIn(('"%s"' % shown).encode(), out)
                    self.assertIn(('"%s"' % shown).encode(), files["dev_zormanifest.trc"])
                    self.assert_nothing_shows(out, files, PASSWORD, TOKEN)

    def no_name_server(self):
        """The command that runs the rest in new network and mount
        namespaces where host names are looked up in the hosts file only
        (an address whose host is not a name is never asked of a name
        server), or None where they cannot be made."""
        if shutil.which("unshare") is None:
            return None
        conf = os.path.join(self.dir, "nsswitch.conf")
        with open(conf, "w") as f:
            f.write("hosts: files\n")
        os.chmod(conf, 0o644)
        script = 'mount --bind "$0" /etc/nsswitch.conf && exec "$@"'
        for ns in (["unshare", "-mn"], ["unshare", "-rmn"]):
            wrap = ns + ["sh", "-c", script, conf]
            if subprocess.run(wrap + ["true"], capture_output=True, timeout=30).returncode == 0:
                return wrap
        return None

    def test_password_with_an_at_sign_never_shows(self):
        """The password of the authority's address holds an "@": the address
        splits at the first one, so the rest of the password stands in the
        host, the port or the path (and goes to the proxy as it is). No
        message shows it: the connection failure of a direct request (in
        namespaces without a name server) masks host and port as a whole;
        through a plain proxy and a CONNECT tunnel, which take the host
        behind the last "@", the request runs to the end, or fails where no
        such host is left. At every trace level, as root and as uid 65534."""
        isolated = self.no_name_server()
        users = [None]
        if os.geteuid() == 0 and shutil.which("setpriv") is not None:
            users.append(signenv.NOBODY)
        creds = "Authorization: Basic %s\r\n" % base64.b64encode(("%s:%s" % (USER, SENT)).encode()).decode()
        plain_proxy = ("-proxy", "http://127.0.0.1:%d" % self.proxy.port)
        tunnel = ("-proxy", "http://127.0.0.1:%d" % self.tunnel.port)
        tsa, https = self.tsa.port, self.https.port
        # shape, way, proxy, exit code, the connection failure as shown
        # (direct requests) or the server that answers
        cases = [
            ("rest in the host", "http", plain_proxy, 0, self.tsa),
            ("rest in the host", "https", tunnel, 0, self.https),
            ("rest in the host", "http", (), 60, 'NiRawHandle("***@127.0.0.1",%d)' % tsa),
            ("rest in the host", "https", (), 60, 'NiRawHandle("***@127.0.0.1",%d)' % https),
            ("rest in host and port", "http", plain_proxy, 0, self.tsa),
            ("rest in host and port", "https", tunnel, 0, self.https),
            ("rest in host and port", "http", (), 60, 'NiRawHandle("***",***@127.0.0.1:%d)' % tsa),
            ("rest in host and path", "http", plain_proxy, 60, None),
            ("rest in host and path", "https", tunnel, 60, None),
            ("rest in host and path", "http", (), 60, 'NiRawHandle("***",80)'),
            ("rest in host and path", "https", (), 60, 'NiRawHandle("***",443)'),
        ]
        for shape, scheme, extra, code, shown in cases:
            password, rest = AT_PASSWORDS[shape]
            port = tsa if scheme == "http" else https
            url = "%s://%s:%s@127.0.0.1:%d/ts" % (scheme, USER, password, port)
            wrap = ()
            if not extra:
                if isolated is None:
                    continue
                wrap = isolated
            for user, level in [(None, 1), (None, 2), (None, 3)] + [(u, 3) for u in users[1:]]:
                with self.subTest(shape, scheme=scheme, proxy=bool(extra), level=level, user=user):
                    key = None if user is None else self.readable_key()
                    rc, out, files = self.sign(url, level, extra, user=user, key=key, wrap=wrap)
                    self.assertEqual(rc, code, out)
                    self.assertIn("dev_zormanifest.trc", files)
                    if isinstance(shown, str):
                        self.assertIn(shown.encode(), out)
                        self.assertIn(shown.encode(), files["dev_zormanifest.trc"])
                    elif shown is not None:
                        # The authority got the part before the "@" as the password.
                        self.assertIn(creds, shown.requests[-1][0])
                    self.assert_nothing_shows(out, files, password, SENT, *rest, password=SENT)
        if isolated is None:
            self.skipTest("no namespaces for the direct requests")

    def test_proxy_address_with_a_password_is_not_traced(self):
        for level in (1, 2, 3):
            with self.subTest(level=level):
                rc, out, files = self.sign(self.tsa.url, level, ("-proxy", "http://pu:%s@127.0.0.1:1" % PASSWORD))
                self.assertEqual(rc, 60, out)
                self.assertIn(b"proxy authentication", out)
                if level == 3:
                    self.assertIn(b"HTTP Proxy URL          : http://***@127.0.0.1:1", files["dev_zormanifest.trc"])
                self.assert_nothing_shows(out, files, PASSWORD)

    def test_error_lines_end_with_the_manifest_place(self):
        """A refused authority at trace level 1: each error line of the
        time-stamp client and of the signing ends with its location stamp,
        and the stamp of a "SmfUtil: ... [file line]" line names the same
        place as the line itself."""
        rc, out, files = self.sign("http://127.0.0.1:9/ts", 1)
        self.assertEqual(rc, 60, out)
        lines = files["dev_zormanifest.trc"].decode("latin-1").split("\n")
        smfutil = [l for l in lines if l.startswith("*** ERROR => SmfUtil:")]
        self.assertTrue(smfutil, lines)
        for line in smfutil:
            m = re.match(r"^\*\*\* ERROR => SmfUtil: .* \[(\S+) (\d+)\] \[(.{12}) (\d{1,5})\]$", line)
            self.assertIsNotNone(m, line)
            self.assertEqual(m.group(3).rstrip(), m.group(1)[:12], line)
            self.assertEqual(m.group(4), m.group(2)[:5], line)
        # The signing's own line names its own source (the file column of
        # the stamp holds 12 characters: "sntxxmftsign.cpp" shows as
        # "sntxxmftsign").
        signing = [l for l in lines if l.startswith("*** ERROR => Connection to host/proxy failed")]
        self.assertTrue(signing, lines)
        for line in signing:
            self.assertRegex(line, r" \[sntxxmftsign \d{1,5}\]$")
        for line in lines:
            self.assertNotRegex(line, r"^\s*\[snt\S* +\d+\]$")

    def test_long_targets_reach_the_server_whole(self):
        for n in (600, 2000):
            query = "?token=" + "a" * n
            for what, extra in (("direct", ()), ("proxy", ("-proxy", "http://127.0.0.1:%d" % self.proxy.port))):
                with self.subTest(length=n, way=what):
                    before = len(self.tsa.requests)
                    rc, out, _ = self.sign(self.tsa.url + query, 2, extra)
                    self.assertEqual(rc, 0, out)
                    self.assertEqual(len(self.tsa.requests), before + 1)
                    head = self.tsa.requests[-1][0]
                    if what == "proxy":
                        # The proxy got the whole display address as target.
                        head = self.proxied[-1]
                        target = self.tsa.url + query
                    else:
                        target = "/ts" + query
                    lines = head.split("\r\n")
                    self.assertEqual(lines[0], "POST %s HTTP/1.0" % target)
                    self.assertEqual(lines[1:4], ["User-Agent: ZOR", "Accept-Encoding: ",
                                                  "Accept: application/timestamp-reply"])
                    self.assertEqual(lines[4], "Content-Type: application/timestamp-query")
                    self.assertRegex(lines[5], r"^Content-Length: \d+$")
                    self.assertEqual(len(lines), 6)


if __name__ == "__main__":
    unittest.main()
