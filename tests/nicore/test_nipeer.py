"""Network-interface handles against independent Python peers on loopback:
a raw HTTP/1.0 client exchange, the message framing byte for byte, keep-alive
answers, split and trickled headers, resumed large writes, peer close, and
IPv6 on ::1 inside a private network namespace."""
import hashlib
import http.server
import os
import shutil
import socket
import struct
import subprocess
import threading
import time
import unittest

TOOL = os.environ.get("NICORETOOL", "")
BOUND = 60   # seconds any one wait of a test may take


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def run_tool(*args, timeout=60, prefix=()):
    p = subprocess.run([*prefix, TOOL, *map(str, args)], capture_output=True, timeout=timeout)
    out = {}
    for line in p.stdout.decode(errors="replace").splitlines():
        for part in line.split(" "):
            if "=" in part:
                k, v = part.split("=", 1)
                out.setdefault(k, v)
    return p, out


class Peer:
    """One TCP listener on 127.0.0.1 (port 0) that serves one connection
    with the given function in a thread."""

    def __init__(self, serve, rcvbuf=None):
        self.sock = socket.socket()
        if rcvbuf is not None:
            # Before listen: the accepted connection inherits it, and its
            # window is announced from the start.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(30)
        self.port = self.sock.getsockname()[1]
        self.result = {}
        self.error = None
        self.thread = threading.Thread(target=self._run, args=(serve,), daemon=True)
        self.thread.start()

    def _run(self, serve):
        try:
            conn, _ = self.sock.accept()
            conn.settimeout(30)
            with conn:
                serve(conn, self.result)
        except Exception as e:  # reported by join()
            self.error = e

    def join(self):
        self.thread.join(60)
        self.sock.close()
        if self.error is not None:
            raise self.error
        return self.result


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("peer closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def pattern(n):
    return bytes(((i * 7 + (i >> 8)) & 0xFF) for i in range(n))


@unittest.skipUnless(TOOL, "NICORETOOL not set")
class RawHttpClient(unittest.TestCase):
    def test_exchange_with_http10_server(self):
        self.exchange(())

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_exchange_as_unprivileged_user(self):
        self.exchange(NOBODY)

    def exchange(self, prefix):
        seen = []

        class Recorder:
            def __init__(self, f):
                self.f = f

            def readline(self, *a):
                line = self.f.readline(*a)
                seen.append(line)
                return line

            def read(self, *a):
                data = self.f.read(*a)
                seen.append(data)
                return data

            def close(self):
                self.f.close()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def setup(self):
                super().setup()
                self.rfile = Recorder(self.rfile)

            def do_GET(self):
                body = b"hello from the python peer\n"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        srv = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        srv.timeout = 30
        t = threading.Thread(target=srv.handle_request, daemon=True)
        t.start()
        port = srv.server_address[1]
        p, out = run_tool("rawhttp", "127.0.0.1", port, prefix=prefix)
        t.join(30)
        srv.server_close()
        self.assertEqual(p.returncode, 0, p.stderr)
        want = b"GET /probe HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: zormuv-ni\r\n\r\n"
        self.assertEqual(b"".join(seen), want)
        self.assertEqual(out["written"], str(len(want)))
        reply = bytes.fromhex(out["reply"])
        self.assertTrue(reply.startswith(b"HTTP/1.0 200"), reply)
        self.assertTrue(reply.endswith(b"\r\n\r\nhello from the python peer\n"), reply)
        self.assertEqual(out["lastread"], "NIECONN_BROKEN")
        self.assertEqual(out["close"], "0")
        before, after = out["fds"].split("/")
        self.assertEqual(before, after, "descriptor left after NiExit")


@unittest.skipUnless(TOOL, "NICORETOOL not set")
class Framing(unittest.TestCase):
    def test_ten_byte_message_exact_bytes(self):
        def serve(conn, res):
            res["data"] = recv_exact(conn, 14)

        peer = Peer(serve)
        p, out = run_tool("send10", peer.port)
        res = peer.join()
        self.assertEqual(out["write"], "0")
        self.assertEqual(out["written"], "10")
        self.assertEqual(res["data"], b"\x00\x00\x00\x0a0123456789")
        self.assertEqual(out["after"], "NIECONN_BROKEN")

    def test_ping_answered_then_split_and_trickled_messages(self):
        body = b"trickled message body" * 3

        def serve(conn, res):
            conn.sendall(struct.pack(">I", 8) + b"NI_PING\x00")
            res["pong"] = recv_exact(conn, 12)
            # A header split 1/2/1 bytes with pauses longer than the reader's
            # time-out, then the body a few bytes at a time.
            hdr = struct.pack(">I", 10)
            for piece in (hdr[:1], hdr[1:3], hdr[3:]):
                conn.sendall(piece)
                time.sleep(0.12)
            conn.sendall(b"0123456789")
            hdr = struct.pack(">I", len(body))
            conn.sendall(hdr)
            for i in range(0, len(body), 7):
                conn.sendall(body[i:i + 7])
                time.sleep(0.05)
            conn.sendall(struct.pack(">I", 0))
            conn.recv(1)

        peer = Peer(serve)
        p, out = run_tool("readmsgs", peer.port, 4, 20)
        res = peer.join()
        lines = p.stdout.decode().splitlines()
        msgs = [l.split("=", 1)[1].split(" ")[0] for l in lines if l.startswith("msg=")]
        self.assertEqual(res["pong"], struct.pack(">I", 8) + b"NI_PONG\x00")
        self.assertEqual(msgs, ["PING", b"0123456789".hex(), body.hex(), ""])
        self.assertGreater(int(out["timeouts"]), 3, "the peer did not trickle")
        self.assertIn("pending=0", p.stdout.decode())

    def test_big_write_to_stalled_reader_resumes_to_completion(self):
        # The stall is made certain, not left to timing: both socket buffers
        # are small (the writer's set by the tool, the reader's here before
        # the connection is made), and the reader reads nothing until the
        # writer has reported its first time-out.
        size = 8 << 20
        stalled = threading.Event()

        def serve(conn, res):
            stalled.wait(BOUND)
            hdr = recv_exact(conn, 4)
            res["len"] = struct.unpack(">I", hdr)[0]
            h = hashlib.sha256()
            left = res["len"]
            while left:
                chunk = conn.recv(min(left, 1 << 16))
                if not chunk:
                    break
                h.update(chunk)
                left -= len(chunk)
                if left % (1 << 20) < len(chunk):
                    time.sleep(0.02)
            res["sha"] = h.hexdigest()
            res["left"] = left

        peer = Peer(serve, rcvbuf=64 << 10)
        p = subprocess.Popen([TOOL, "bigwrite", str(peer.port), str(size), "50"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        lines = []
        try:
            # Until the writer stalls, or ends without (then the reader is
            # let go and the assertions below say what went wrong).
            for line in iter(p.stdout.readline, b""):
                lines.append(line.decode(errors="replace"))
                if line.startswith(b"stalled="):
                    break
            stalled.set()
            rest, err = p.communicate(timeout=BOUND)
        finally:
            stalled.set()
            if p.poll() is None:
                p.kill()
                p.communicate()
        res = peer.join()
        text = "".join(lines) + rest.decode(errors="replace")
        out = {}
        for part in text.split():
            if "=" in part:
                k, v = part.split("=", 1)
                out.setdefault(k, v)
        self.assertEqual(out.get("stalled"), "1", text)
        self.assertEqual(out["write"], "0", text)
        self.assertEqual(out["done"], str(size))
        self.assertGreater(int(out["timeouts"]), 0, "the reader never stalled the writer")
        self.assertEqual(out["pending"], "0")
        self.assertEqual(res["len"], size)
        self.assertEqual(res["left"], 0)
        self.assertEqual(res["sha"], hashlib.sha256(pattern(size)).hexdigest())

    def test_peer_close_fin_and_rst_without_sigpipe(self):
        for how in ("fin", "rst"):
            with self.subTest(how=how):
                def serve(conn, res, how=how):
                    if how == "rst":
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    conn.sendall(struct.pack(">I", 100) + b"x" * 30)
                    time.sleep(0.1)

                peer = Peer(serve)
                p, out = run_tool("peerclose", peer.port)
                peer.join()
                self.assertEqual(p.returncode, 0, "tool died: %d %s" % (p.returncode, p.stderr))
                self.assertEqual(out["read"], "NIECONN_BROKEN")
                # The 30 bytes that did arrive were stored and are reported.
                self.assertEqual(out["count"], "30")
                self.assertEqual(out["write"], "NIECONN_BROKEN")
                self.assertEqual(out["close"], "0")


@unittest.skipUnless(TOOL and shutil.which("unshare") and shutil.which("ip"), "needs unshare and ip")
def rterr(version, op, rc, info=b"", payload=b""):
    """One "NI_RTERR" control message with its length header."""
    body = b"NI_RTERR\x00" + bytes([version, op, 0]) + struct.pack(">iI", rc, len(info)) + info + payload
    body += b"\x00" * 4
    return struct.pack(">I", len(body)) + body


def recv_msg(conn):
    n = struct.unpack(">I", recv_exact(conn, 4))[0]
    return recv_exact(conn, n)


@unittest.skipUnless(TOOL, "NICORETOOL not set")
class ControlMessages(unittest.TestCase):
    REQUEST = rterr(40, 1, -13)  # 24 bytes: operations without payload carry L = 0

    def test_peer_version_request_and_replies(self):
        # (reply sent by the peer, version and result printed by the tool)
        cases = [
            ("version reply", rterr(37, 2, -13), "37", "ZOR_O_K"),
            ("two-byte reply", struct.pack(">I", 2) + b"\x28\x28", "-1", "NIEINTERN"),
            ("peer error", rterr(40, 0, -104), "-1", "NIEINTERN"),
        ]
        for what, reply, version, result in cases:
            with self.subTest(what):
                def serve(conn, res, reply=reply):
                    res["request"] = recv_exact(conn, 28)
                    conn.sendall(reply + struct.pack(">I", 5) + b"after")
                    conn.recv(1)

                peer = Peer(serve)
                p, out = run_tool("peerversion", peer.port, 5000)
                res = peer.join()
                self.assertEqual(res["request"], self.REQUEST)
                self.assertEqual(out.get("version"), version, p.stdout)
                self.assertEqual(out.get("rc"), result, p.stdout)
                self.assertIn("next=%s rc=ZOR_O_K" % b"after".hex(), p.stdout.decode())

    def test_requests_from_the_peer_are_answered(self):
        odd23 = b"NI_RTERR\x00" + b"x" * 14
        odd40 = b"NI_RTERR\x00" + bytes([40, 1, 0]) + struct.pack(">iI", -13, 17) + b"y" * 20

        def serve(conn, res):
            conn.sendall(rterr(40, 1, -13))
            res["version"] = recv_msg(conn)
            conn.sendall(rterr(40, 9, -13))
            res["unknown"] = recv_msg(conn)
            for m in (odd23, odd40):
                conn.sendall(struct.pack(">I", len(m)) + m)
            # Version 28 does not know operation codes: an error message.
            conn.sendall(rterr(28, 1, -104))
            conn.recv(1)

        peer = Peer(serve)
        p, out = run_tool("readmsgs", peer.port, 6, 5000)
        res = peer.join()
        self.assertEqual(res["version"], rterr(40, 2, -13)[4:])
        unknown = res["unknown"]
        self.assertEqual(unknown[:12], b"NI_RTERR\x00" + bytes([40, 0, 0]))
        rc, length = struct.unpack(">iI", unknown[12:20])
        self.assertEqual(rc, -13)
        self.assertEqual(len(unknown), 24 + length)
        self.assertIn(b"unknown opcode 9 received", unknown[20:20 + length])
        msgs = [l.split("=", 1)[1].split(" ")[0] for l in p.stdout.decode().splitlines() if l.startswith("msg=")]
        self.assertEqual(msgs, ["PING", "PING", odd23.hex(), odd40.hex(), ""], p.stdout)
        self.assertIn("rc=NIEROUT_VTL_FAILURE", p.stdout.decode())


@unittest.skipUnless(TOOL, "NICORETOOL not set")
class FreePortNamespace(unittest.TestCase):
    def test_local_port_search_in_private_namespace(self):
        """With a port range set, client sockets are bound to the next free
        port of the range (upwards or downwards), skipping one held by
        another socket, until the range is used up."""
        probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("network namespaces not available")
        for inc, expect in (("1", ["20001", "20002"]), ("0", ["20002", "20001"])):
            with self.subTest(inc=inc):
                p = subprocess.run(["unshare", "-rn", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', TOOL,
                                    "freeport", "20000", "20002", inc, "3"], capture_output=True, timeout=60,
                                   env=dict(os.environ, NICORE_TRACE="1", LC_ALL="C"))
                text = p.stdout.decode()
                self.assertEqual(p.returncode, 0, text + p.stderr.decode())
                self.assertIn("blocker=0", text)
                self.assertIn("params=0 0 0 0", text)
                self.assertIn("conn0=ZOR_O_K local=%s " % expect[0], text)
                self.assertIn("conn1=ZOR_O_K local=%s " % expect[1], text)
                self.assertIn("conn2=NIENOFREEPORT local=0 ", text)
                # The trace names the last bind's errno with its text.
                self.assertRegex(p.stderr.decode(), r"NiIBind: no more free ports \(hdl \d+; \[20000,20002\]; "
                                 r"last port: \d+; 98: Address already in use\)")


class Ipv6Namespace(unittest.TestCase):
    def test_loopback_v6_in_private_namespace(self):
        probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("network namespaces not available")
        script = 'ip link set lo up && ip -6 addr add fd00:5a::1/128 dev lo && exec "$0" v6'
        env = dict(os.environ, ZOR_IPv6_ACTIVE="1")
        p = subprocess.run(["unshare", "-rn", "sh", "-c", script, TOOL], capture_output=True, timeout=60, env=env)
        out = dict(l.split("=", 1) for l in p.stdout.decode().splitlines() if "=" in l and " " not in l)
        text = p.stdout.decode()
        self.assertEqual(p.returncode, 0, text + p.stderr.decode())
        self.assertIn("listen=0", text)
        self.assertIn("connect=0", text)
        self.assertEqual(out.get("peer"), "::1")
        self.assertEqual(out.get("family"), "10")
        self.assertIn("read=0 msg=over-v6", text)


if __name__ == "__main__":
    unittest.main()
