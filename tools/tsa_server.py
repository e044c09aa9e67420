#!/usr/bin/env python3
"""A local RFC 3161 time-stamp authority for trying out and testing signing:
"openssl ts -reply" with the test PKI's authority (tests/pki/mkpki.sh)
behind a small HTTP/1.0 server that listens on loopback only.

    tools/tsa_server.py --pki DIR [--port N] [--background] [--lifetime S]

DIR is made with tests/pki/mkpki.sh when it holds no tsa.cnf yet. Port 0 (the
default) lets the system choose. The authority's address is printed on the
first line of standard output as http://127.0.0.1:PORT/ts. With --background
the program returns once the address is printed and the server runs on in a
child process (its process id in DIR/tsa.pid) until it is killed or its
lifetime (default one hour) is over; in the foreground it runs until
interrupted or the lifetime is over.

The tests import Server, recv_request and Authority from here."""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MKPKI = os.path.join(HERE, "..", "tests", "pki", "mkpki.sh")
REQUEST_LIMIT = 1 << 20


def recv_request(conn, limit=REQUEST_LIMIT):
    """Reads one HTTP request (header and Content-Length body); bounded."""
    data = b""
    while b"\r\n\r\n" not in data and len(data) < limit:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            try:
                length = min(int(v.strip()), limit)
            except ValueError:
                length = 0
    while len(body) < length and len(data) < limit:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head.decode("latin-1"), body


class Server:
    """One-thread TCP server on 127.0.0.1 answering each connection with
    handler(server, conn); at most `limit` connections, each with a time
    limit of `conn_timeout` seconds per read or write."""

    def __init__(self, handler, limit=50, port=0, conn_timeout=30, start=True):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(8)
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.url = "http://127.0.0.1:%d/ts" % self.port
        self.handler = handler
        self.limit = limit
        self.conn_timeout = conn_timeout
        self.stop = False
        self.requests = []
        self.thread = None
        if start:
            self.start()

    def start(self):
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        served = 0
        while not self.stop and (self.limit is None or served < self.limit):
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            served += 1
            conn.settimeout(self.conn_timeout)
            try:
                self.handler(self, conn)
            except OSError:
                pass
            finally:
                conn.close()

    def close(self):
        self.stop = True
        if self.thread:
            self.thread.join(5)
        self.sock.close()


class Authority:
    """The time-stamp authority of a test PKI directory: reply() answers a
    DER time-stamp query with "openssl ts -reply"; handler() is a Server
    handler that does so over HTTP/1.0."""

    def __init__(self, pki):
        self.pki = os.path.abspath(pki)
        if not os.path.exists(os.path.join(self.pki, "tsa.cnf")):
            subprocess.run(["bash", MKPKI, self.pki], check=True, capture_output=True, timeout=300)
        self.env = dict(os.environ, OPENSSL_CONF="/dev/null")
        self.lock = threading.Lock()

    def reply(self, query):
        with self.lock, tempfile.TemporaryDirectory(prefix="zortsa-") as work:
            q = os.path.join(work, "q.tsq")
            r = os.path.join(work, "r.tsr")
            with open(q, "wb") as f:
                f.write(query)
            subprocess.run(["openssl", "ts", "-reply", "-queryfile", q, "-config",
                            os.path.join(self.pki, "tsa.cnf"), "-out", r],
                           check=True, capture_output=True, env=self.env, timeout=60)
            with open(r, "rb") as f:
                return f.read()

    def handler(self, server, conn):
        head, body = recv_request(conn)
        server.requests.append((head, body))
        try:
            reply = self.reply(body)
        except subprocess.SubprocessError:
            conn.sendall(b"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
                     b"Content-Length: %d\r\n\r\n" % len(reply) + reply)


def main():
    ap = argparse.ArgumentParser(description="Local time-stamp authority over the test PKI (loopback only).")
    ap.add_argument("--pki", required=True, help="test PKI directory (made with tests/pki/mkpki.sh if needed)")
    ap.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: chosen by the system)")
    ap.add_argument("--background", action="store_true", help="print the address and go on in the background")
    ap.add_argument("--lifetime", type=float, default=3600, help="seconds before the server stops (default 3600)")
    a = ap.parse_args()
    if not 0 <= a.port <= 65535 or a.lifetime <= 0:
        ap.error("port must be 0..65535 and lifetime positive")
    authority = Authority(a.pki)
    try:
        server = Server(authority.handler, limit=None, port=a.port, start=False)
    except OSError as e:
        sys.exit("tsa_server: cannot listen on 127.0.0.1:%d: %s" % (a.port, e.strerror))
    if a.background:
        pid = os.fork()
        if pid:
            with open(os.path.join(authority.pki, "tsa.pid"), "w") as f:
                f.write("%d\n" % pid)
            print(server.url, flush=True)
            os._exit(0)
        # The child keeps the listening socket and serves, detached from the
        # caller's terminal and output.
        os.setsid()
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
    else:
        print(server.url, flush=True)
    server.start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    deadline = time.monotonic() + a.lifetime
    try:
        while time.monotonic() < deadline and server.thread.is_alive():
            time.sleep(min(1.0, max(0.0, deadline - time.monotonic())))
    except KeyboardInterrupt:
        pass
    server.close()


if __name__ == "__main__":
    main()
