"""Routed and buffered network-interface connections against router hops
written here in Python from what the client sends and expects: the route
record in one framed message, "NI_PONG" when the route is through, or an
"NI_RTERR" error message with a router code and its error information.
Routers and the echo target listen on 127.0.0.1 with ports chosen by the
system; every wait is bounded."""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = os.environ.get("NIBUFTOOL", "")

PING = b"NI_PING\0"
PONG = b"NI_PONG\0"
NIEROUT_CONN_REFUSED = -92
NIEROUT_PERM_DENIED = -94


def frame(data):
    return struct.pack(">I", len(data)) + data


def recv_exact(conn, n):
    out = b""
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            raise EOFError("peer closed")
        out += chunk
    return out


def read_frame(conn):
    (n,) = struct.unpack(">I", recv_exact(conn, 4))
    if n > 10024:
        raise ValueError("frame too long")
    return recv_exact(conn, n)


def error_info(rc, text, detail):
    """Error information in its network form: 21 zero-terminated 7-bit
    fields framed by "*ERR*"."""
    fields = ["*ERR*", "1", text, str(rc), "NI (network interface)", "721", "40", "pyrouter", "1",
              detail, "", "", "", "", "1", "", "", "", "", "", "*ERR*"]
    return b"".join(f.encode("ascii") + b"\0" for f in fields)


def rterr(rc, text, detail):
    info = error_info(rc, text, detail)
    return (b"NI_RTERR\0" + bytes([40, 0, 0]) + struct.pack(">iI", rc, len(info)) + info + b"\0" * 4)


def parse_record(rec):
    """Checks the fixed part of a route record and splits its hop area."""
    assert rec[:9] == b"NI_ROUTE\0", rec[:9]
    version, niver, hops, talk, z1, z2, togo = rec[9:16]
    used, nxt = struct.unpack(">II", rec[16:24])
    assert len(rec) == 24 + used, (len(rec), used)
    area = rec[24:]
    texts = area.split(b"\0")[:-1]
    assert len(texts) == 3 * hops, texts
    entries = [tuple(t.decode("latin-1") for t in texts[i:i + 3]) for i in range(0, len(texts), 3)]
    offsets, off = [], 0
    for h, s, p in entries:
        offsets.append(off)
        off += len(h) + len(s) + len(p) + 3
    return dict(version=version, niver=niver, hops=hops, talk=talk, zeros=(z1, z2), togo=togo, used=used,
                next=nxt, entries=entries, offsets=offsets)


def build_record(entries, talk, taken=1):
    """The record as the client must send it, built independently."""
    area = b"".join(h.encode() + b"\0" + s.encode() + b"\0" + p.encode() + b"\0" for h, s, p in entries)
    first = sum(len(h) + len(s) + len(p) + 3 for h, s, p in entries[:taken])
    return (b"NI_ROUTE\0" + bytes([2, 40, len(entries), talk, 0, 0, len(entries) - taken]) +
            struct.pack(">II", len(area), first) + area)


class Listener:
    def __init__(self, serve, addr=("127.0.0.1", 0)):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(addr)
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.stop = False
        self.errors = []
        self.accepted = 0
        self.thread = threading.Thread(target=self._loop, args=(serve,), daemon=True)
        self.thread.start()

    def _loop(self, serve):
        deadline = time.time() + 60
        while not self.stop and time.time() < deadline:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.accepted += 1
            conn.settimeout(10)
            threading.Thread(target=self._one, args=(serve, conn), daemon=True).start()

    def _one(self, serve, conn):
        try:
            with conn:
                serve(conn)
        except Exception as e:  # shown by close()
            self.errors.append(e)

    def close(self):
        self.stop = True
        self.thread.join(5)
        self.sock.close()


def relay(a, b):
    """Copies bytes both ways until one side closes (bounded in time)."""
    def pump(src, dst):
        try:
            while True:
                d = src.recv(65536)
                if not d:
                    break
                dst.sendall(d)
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
    t.join(10)


class Router:
    """One router hop. mode: "ok", "silent", "close", "refuse", "garbage",
    "ping" (checks the client with NI_PING before it answers); password:
    what the hop of this router must carry."""

    def __init__(self, mode="ok", password="", addr=("127.0.0.1", 0)):
        self.mode = mode
        self.password = password
        self.records = []
        self.ping_answers = []
        self.listener = Listener(self.serve, addr)
        self.port = self.listener.port

    def serve(self, conn):
        rec = read_frame(conn)
        self.records.append(rec)
        r = parse_record(rec)
        if self.mode == "silent":
            conn.settimeout(15)
            try:
                conn.recv(1)
            except OSError:
                pass
            return
        if self.mode == "close":
            return
        # This router's own hop is the one before the next-hop offset.
        mine = r["offsets"].index(r["next"]) - 1
        if r["entries"][mine][2] != self.password:
            conn.sendall(frame(rterr(NIEROUT_PERM_DENIED, "route permission denied",
                                     "wrong password for hop %d" % mine)))
            return
        if self.mode == "refuse":
            conn.sendall(frame(rterr(NIEROUT_CONN_REFUSED, "route connection refused",
                                     "partner refused by pyrouter")))
            return
        if self.mode == "ping":
            conn.sendall(frame(PING))
            self.ping_answers.append(read_frame(conn))
        nxt = r["offsets"].index(r["next"])
        host, serv, _ = r["entries"][nxt]
        out = socket.create_connection((host, int(serv)), timeout=10)
        with out:
            if r["togo"] > 1:
                fwd = bytearray(rec)
                fwd[15] = r["togo"] - 1
                fwd[20:24] = struct.pack(">I", r["offsets"][nxt + 1])
                out.sendall(frame(bytes(fwd)))
                answer = read_frame(out)
                conn.sendall(frame(answer))
                if answer != PONG:
                    return
            else:
                if self.mode == "garbage":
                    conn.sendall(frame(b"garbage!"))
                conn.sendall(frame(PONG))
            relay(conn, out)

    def close(self):
        self.listener.close()
        if self.listener.errors:
            raise self.listener.errors[0]


def echo_serve(conn):
    while True:
        d = conn.recv(65536)
        if not d:
            return
        conn.sendall(d)


def run_tool(*args, timeout=60, trace=0):
    env = dict(os.environ, NIBUFTOOL_TRACE=str(trace)) if trace else None
    p = subprocess.run([TOOL, *map(str, args)], capture_output=True, timeout=timeout, env=env)
    out = {}
    for line in p.stdout.decode(errors="replace").splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            out.setdefault(k, v)
    return p, out


class RouteTest(unittest.TestCase):
    def setUp(self):
        self.echo = Listener(echo_serve)
        self.routers = []

    def tearDown(self):
        for r in self.routers:
            r.listener.close()
        self.echo.close()

    def router(self, **kw):
        r = Router(**kw)
        self.routers.append(r)
        return r

    def hop(self, r, pw=""):
        return "/H/127.0.0.1/S/%d" % r.port + ("/P/" + pw if pw else "")

    def test_one_router_raw_echo_and_record_bytes(self):
        r = self.router()
        route = self.hop(r) + "/H/127.0.0.1/S/%d" % self.echo.port
        for raw, buf in [(1, 0), (1, 1), (0, 0), (0, 1)]:
            with self.subTest(raw=raw, buf=buf):
                n = len(r.records)
                p, out = run_tool("route", route, "9", raw, buf, 5000, "hello-through-router")
                self.assertEqual(out.get("rc"), "ZOR_O_K", p.stdout)
                self.assertEqual(out.get("echo"), "hello-through-router", p.stdout + p.stderr)
                # An unbuffered handle leaves the handshake without an extension.
                self.assertEqual(out.get("extension"), str(buf), p.stdout)
                expected = build_record([("127.0.0.1", str(r.port), ""), ("127.0.0.1", str(self.echo.port), "")],
                                        talk=raw)
                self.assertEqual(r.records[n], expected)

    def test_two_routers_with_passwords(self):
        r2 = self.router(password="second")
        r1 = self.router(password="first")
        route = self.hop(r1, "first") + self.hop(r2, "second") + "/H/127.0.0.1/S/%d" % self.echo.port
        p, out = run_tool("route", route, "9", 1, 0, 5000, "two-hops")
        self.assertEqual(out.get("echo"), "two-hops", p.stdout + p.stderr)
        entries = [("127.0.0.1", str(r1.port), "first"), ("127.0.0.1", str(r2.port), "second"),
                   ("127.0.0.1", str(self.echo.port), "")]
        self.assertEqual(r1.records[0], build_record(entries, 1))
        # The first router forwards the record with one more hop taken.
        self.assertEqual(r2.records[0], build_record(entries, 1, taken=2))

    def test_long_route_masked_whole(self):
        # A route text of 1,100 characters: its traces show it masked, not
        # as "***", and a good connect leaves no masking error behind.
        pw = "p" * 1060
        r = self.router(password=pw)
        route = self.hop(r, pw) + "/H/127.0.0.1/S/%d" % self.echo.port
        self.assertGreaterEqual(len(route), 1100)
        for buf in (0, 1):
            with self.subTest(buf=buf):
                p, out = run_tool("route", route, "9", 1, buf, 5000, "long-route", trace=2)
                self.assertEqual(out.get("rc"), "ZOR_O_K", p.stdout)
                self.assertEqual(out.get("echo"), "long-route", p.stdout)
                self.assertNotIn("NiSecStr2", out.get("detail", ""))
                self.assertNotIn(b"NiSecStr2", p.stderr)
                self.assertIn(b"RouteString <%s/P/***/H/" % self.hop(r).encode(), p.stderr)
                self.assertNotIn(b"ppp", p.stdout + p.stderr)

    def test_routes_beyond_255_hops_refused_before_connect(self):
        r = self.router(mode="close")
        for hops in (256, 257):
            with self.subTest(hops=hops):
                route = self.hop(r) + "/H/127.0.0.1" * (hops - 1)
                for buf in (0, 1):
                    p, out = run_tool("route", route, "9", 0, buf, 2000, "x")
                    self.assertEqual(out.get("rc"), "NIETOO_SMALL", p.stdout)
                    self.assertEqual(out.get("hdl"), "-1")
        self.assertEqual(r.listener.accepted, 0)
        # 255 hops still fit the record's counts.
        route = self.hop(r) + "/H/127.0.0.1" * 254
        p, out = run_tool("route", route, "9", 0, 0, 2000, "x")
        self.assertEqual(out.get("rc"), "NIECONN_BROKEN", p.stdout)
        rec = parse_record(r.records[0])
        self.assertEqual((rec["hops"], rec["togo"]), (255, 254))

    def test_router_refusal_and_wrong_password(self):
        cases = [
            ("refuse", "", "", "NIEROUT_CONN_REFUSED", "partner refused by pyrouter"),
            ("ok", "right", "wrong", "NIEROUT_PERM_DENIED", "wrong password for hop 0"),
        ]
        for mode, need, give, code, detail in cases:
            for buf, timeout in [(0, 5000), (1, -1)]:
                with self.subTest(mode=mode, buf=buf):
                    r = self.router(mode=mode, password=need)
                    route = self.hop(r, give) + "/H/127.0.0.1/S/%d" % self.echo.port
                    p, out = run_tool("route", route, "9", 1, buf, timeout, "x")
                    self.assertEqual(out.get("rc"), code, p.stdout)
                    self.assertEqual(out.get("detail"), detail, p.stdout)
                    self.assertEqual(out.get("hdl"), "-1")
                    # The second router of a chain reports through the first.
                    if mode == "refuse" and buf == 0:
                        front = self.router()
                        route2 = self.hop(front) + route
                        p, out = run_tool("route", route2, "9", 1, 0, 5000, "x")
                        self.assertEqual(out.get("rc"), code, p.stdout)
                        self.assertEqual(out.get("detail"), detail, p.stdout)

    def test_silent_router_times_out_without_password_in_texts(self):
        # The password of the router's hop and one passed on to the target
        # with "/W/"; the trace at levels 2 and 3 goes to stderr.
        r = self.router(mode="silent")
        # A password carried with "/W/" leaves "/P/" in the next hop's
        # service, where it is not cut: that text is masked as well.
        route = ("/H/127.0.0.1/S/%d/W/carried" % r.port +
                 "/H/127.0.0.1/S/%d/P/topsecret" % self.echo.port)
        for level in (2, 3):
            with self.subTest(level=level):
                p, out = run_tool("route", route, "9", 1, 0, 400, "x", trace=level)
                self.assertEqual(out.get("rc"), "NIETIMEOUT", p.stdout)
                self.assertIn("route connect", out.get("detail", ""))
                self.assertIn("***", out.get("detail", ""))
                self.assertIn(b"RouteString <", p.stderr)
                self.assertIn(b"connect to route", p.stderr)
                for secret in (b"topsecret", b"carried"):
                    self.assertNotIn(secret, p.stdout + p.stderr)
        # The first hop's service holds a "/W/" password before the "/P/"
        # one: the service is unknown, and neither shows in its error.
        route = "/H/127.0.0.1/S/%d/W/leaked/P/topsecret/H/127.0.0.1/S/%d" % (r.port, self.echo.port)
        for level in (0, 2, 3):
            with self.subTest(level=level, hop_error=True):
                p, out = run_tool("route", route, "9", 1, 0, 400, "x", trace=level)
                self.assertEqual(out.get("rc"), "NIESERV_UNKNOWN", p.stdout)
                for secret in (b"topsecret", b"leaked"):
                    self.assertNotIn(secret, p.stdout + p.stderr)

    def test_router_ping_before_pong(self):
        # The hop's own NI_PING before its answer is replied to and the
        # handshake goes on, buffered or not.
        r = self.router(mode="ping")
        route = self.hop(r) + "/H/127.0.0.1/S/%d" % self.echo.port
        for raw, buf, timeout in [(1, 0, 5000), (0, 0, 5000), (1, 1, -1)]:
            with self.subTest(raw=raw, buf=buf):
                p, out = run_tool("route", route, "9", raw, buf, timeout, "after-ping")
                self.assertEqual(out.get("rc"), "ZOR_O_K", p.stdout)
                self.assertEqual(out.get("echo"), "after-ping", p.stdout + p.stderr)
        self.assertEqual(r.ping_answers, [PONG] * 3)

    def test_closing_router_and_garbage_before_pong(self):
        for mode, code in [("close", "NIECONN_BROKEN"), ("garbage", "NIEINTERN")]:
            with self.subTest(mode=mode):
                r = self.router(mode=mode)
                route = self.hop(r) + "/H/127.0.0.1/S/%d" % self.echo.port
                p, out = run_tool("route", route, "9", 1, 0, 5000, "x")
                self.assertEqual(out.get("rc"), code, p.stdout)
                self.assertEqual(out.get("hdl"), "-1")

    def test_buffered_route_returns_before_answer(self):
        # A finite time-out: the handle comes back at once, the answer is
        # taken by the first send.
        r = self.router()
        route = self.hop(r) + "/H/127.0.0.1/S/%d" % self.echo.port
        p, out = run_tool("route", route, "9", 0, 1, 100, "buffered-later")
        self.assertEqual(out.get("echo"), "buffered-later", p.stdout + p.stderr)


class LoadTest(unittest.TestCase):
    def test_thousand_buffered_clients(self):
        clients, msgs = 1000, 100
        with tempfile.TemporaryDirectory() as d:
            pf = os.path.join(d, "port")
            srv = subprocess.Popen([TOOL, "loadserver", pf, str(clients), str(msgs), "90"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.time() + 10
            def port_text():
                if not os.path.exists(pf):
                    return ""
                with open(pf) as f:
                    return f.read()
            # The server writes the port and a line end; the text that ends
            # the wait is the one used, not a second read of the file.
            port = ""
            while time.time() < deadline and srv.poll() is None:
                port = port_text()
                if port.endswith("\n"):
                    break
                time.sleep(0.05)
            if not port.endswith("\n"):
                srv.kill()
                srv.communicate(timeout=30)
                self.fail("the load server reported no port: %r" % port)
            port = port.strip()
            p, cout = run_tool("loadclient", port, clients, msgs, 80, timeout=120)
            so, se = srv.communicate(timeout=120)
        sout = {}
        for line in so.decode().splitlines():
            k, v = line.split("=", 1)
            sout[k] = v
        self.assertEqual(cout.get("failed"), "0", p.stdout)
        self.assertEqual(cout.get("bad"), "0", p.stdout)
        self.assertEqual(cout.get("complete"), str(clients), p.stdout)
        self.assertEqual(sout.get("accepted"), str(clients), so)
        self.assertEqual(sout.get("bad"), "0", so)
        self.assertEqual(sout.get("received"), str(clients * msgs), so)
        self.assertEqual(sout.get("complete"), str(clients), so)
        for o in (cout, sout):
            self.assertEqual(o.get("fd_before"), o.get("fd_after"), o)
            self.assertEqual(o.get("heap_before"), o.get("heap_after"), o)


# Names at the resolver's limits: hosts of 63 letters and services of 31
# fit its buffers; one letter more (or seven, or nine) must not be cut back
# to a name that the private hosts and services files know.
LONG_HOST = "a" * 63           # the echo target, 127.0.0.10
LONG_ROUTER = "r" * 63         # the router, 127.0.0.11
LONG_SERV = "s" * 31           # port 47020
LONG_PORT = 47020


def names_inside():
    """Runs inside the private namespace: listeners on the names' addresses,
    then every host and service length through NiRawHandle, NiHandle,
    NiBufHandle and a route; returns one row per connect."""
    echo_long = Listener(echo_serve, ("127.0.0.10", LONG_PORT))
    echo_lo = Listener(echo_serve, ("127.0.0.1", LONG_PORT))
    target = Listener(echo_serve)
    router = Router(addr=("127.0.0.11", LONG_PORT))
    listeners = {"long": echo_long, "lo": echo_lo, "router": router.listener}
    rows = []
    try:
        hosts = [(n, LONG_HOST + "b" * (n - 63)) for n in (63, 64, 70)] + [(9, "127.0.0.1")]
        for hn, host in hosts:
            for sn in (31, 32, 40):
                serv = LONG_SERV + "t" * (sn - 31)
                paths = ["raw", "msg", "buf"] + (["route"] if hn != 9 else [])
                for path in paths:
                    before = {k: v.accepted for k, v in listeners.items()}
                    if path == "route":
                        rhost = LONG_ROUTER + "b" * (hn - 63)
                        args = ("/H/%s/S/%s/H/127.0.0.1/S/%d" % (rhost, serv, target.port), "9", 0, 0)
                    else:
                        args = (host, serv, 1 if path == "raw" else 0, 1 if path == "buf" else 0)
                    p, out = run_tool("route", *args, 5000, "names-%s" % path, timeout=30)
                    # Accepts are counted by the listeners' threads: give
                    # them a bounded moment to see a connect that was made.
                    for _ in range(50):
                        if out.get("rc") != "ZOR_O_K" or any(
                                listeners[k].accepted != before[k] for k in listeners):
                            break
                        time.sleep(0.02)
                    rows.append({"path": path, "host": hn, "serv": sn, "rc": out.get("rc"),
                                 "echo": out.get("echo"),
                                 "accepted": {k: listeners[k].accepted - before[k] for k in listeners}})
    finally:
        router.listener.close()
        for l in (echo_long, echo_lo, target):
            l.close()
    return rows


class LongNamesTest(unittest.TestCase):
    def test_only_names_that_fit_connect(self):
        if not TOOL or shutil.which("unshare") is None or subprocess.run(
                ["unshare", "-rmn", "true"], capture_output=True, timeout=30).returncode != 0:
            self.skipTest("user/mount/network namespaces not available")
        d = tempfile.mkdtemp(prefix="nilong")
        self.addCleanup(shutil.rmtree, d, True)
        files = {
            "hosts": "127.0.0.1 localhost\n127.0.0.10 %s\n127.0.0.11 %s\n" % (LONG_HOST, LONG_ROUTER),
            "services": "%s %d/tcp\n" % (LONG_SERV, LONG_PORT),
            "nsswitch.conf": "hosts: files\nservices: files\n",
        }
        for name, text in files.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        script = "".join("mount --bind %s/%s /etc/%s && " % (d, n, n) for n in files)
        script += "ip link set lo up && exec \"$@\""
        env = {k: v for k, v in os.environ.items() if k not in ("ZOR_IPv6_ACTIVE", "NI_USEIPv6")}
        p = subprocess.run(["unshare", "-rmn", "sh", "-c", script, "sh", sys.executable,
                            os.path.abspath(__file__), "--names-inside"],
                           capture_output=True, text=True, timeout=300, env=env)
        self.assertEqual(p.returncode, 0, p.stderr[-3000:])
        rows = json.loads(p.stdout.splitlines()[-1])
        self.assertEqual(len(rows), 3 * 3 * 4 + 3 * 3)
        for row in rows:
            with self.subTest(**{k: row[k] for k in ("path", "host", "serv")}):
                fits = row["host"] in (63, 9) and row["serv"] == 31
                if fits:
                    self.assertEqual((row["rc"], row["echo"]), ("ZOR_O_K", "names-" + row["path"]), row)
                    where = "router" if row["path"] == "route" else "long" if row["host"] == 63 else "lo"
                    self.assertEqual(row["accepted"][where], 1, row)
                else:
                    want = "NIEHOST_UNKNOWN" if row["host"] not in (63, 9) else "NIESERV_UNKNOWN"
                    self.assertEqual(row["rc"], want, row)
                    # Nothing was connected: not to the name cut short either.
                    self.assertEqual(sum(row["accepted"].values()), 0, row)


class UnprivilegedTest(unittest.TestCase):
    def test_passing_and_queues_as_nobody(self):
        # Unix-domain socket files and descriptor passing work for an
        # unprivileged user too.
        gtest = os.environ.get("NIBUFTEST", "")
        if os.geteuid() != 0 or not gtest:
            self.skipTest("needs root to switch to nobody")
        p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", gtest,
                            "--gtest_filter=NiBufPass.*:NiBufQueue.LimitsAndDrainInOrder"],
                           capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout.decode(errors="replace")[-3000:])
        self.assertIn(b"[  PASSED  ] 7 tests", p.stdout)


class LeftoverFilesTest(unittest.TestCase):
    def test_handle_passing_leaves_no_file(self):
        # The handle-passing tests, twice as root and twice as nobody, in a
        # mount namespace of their own whose /tmp (and TMPDIR) starts empty:
        # nothing is left there, not the socket file of the listen handle
        # that the child takes over and ends with. A build tree below /tmp
        # (a checkout there) is carried over into the new /tmp, under its
        # own name, which is then the one entry expected there.
        gtest = os.environ.get("NIBUFTEST", "")
        if os.geteuid() != 0 or not gtest or not shutil.which("unshare") or not shutil.which("setpriv"):
            self.skipTest("needs root, unshare and setpriv")
        gtest = os.path.realpath(gtest)
        parts = gtest.split("/")
        keep = "/tmp/" + parts[2] if len(parts) > 3 and parts[1] == "tmp" else ""
        spare = next((d for d in ("/mnt", "/media", "/srv", "/opt") if os.path.isdir(d)), "")
        if keep and not spare:
            self.skipTest("no folder outside /tmp to hold the build tree while /tmp is replaced")
        nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups "
        script = ('keep="$2"; spare="$3"\n'
                  'if [ -n "$keep" ]; then mount --bind "$keep" "$spare" || exit 90; fi\n'
                  'mount -t tmpfs -o mode=1777 zortmp /tmp || exit 90\n'
                  'if [ -n "$keep" ]; then mkdir "$keep" && mount --move "$spare" "$keep" || exit 90; fi\n'
                  'for who in "" "" "%s" "%s"; do\n'
                  '  TMPDIR=/tmp $who "$1" --gtest_filter=NiBufPass.* >/dev/null 2>&1; echo "rc=$?"\n'
                  '  ls -A /tmp\n'
                  'done\n') % (nobody, nobody)
        p = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", gtest,
                            keep, spare], capture_output=True, timeout=300)
        if p.returncode != 0:
            self.skipTest("no private /tmp here: %s" % p.stderr.decode(errors="replace")[-300:])
        left = [w for w in p.stdout.decode().split() if not (keep and w == parts[2])]
        self.assertEqual(left, ["rc=0"] * 4)


if __name__ == "__main__":
    if sys.argv[1:] == ["--names-inside"]:
        print(json.dumps(names_inside()))
    else:
        unittest.main()
