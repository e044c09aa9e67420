#!/usr/bin/env python3
"""Cost of signing: create (-c) and test (-d) a generated tree unsigned, then
create with -S and test with -V against the test PKI and a local time-stamp
authority ("openssl ts -reply" behind a loopback HTTP/1.0 server); one run
each, wall times side by side and the extra share of the signed pair."""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_bench import generate  # noqa: E402


def tsa_server(pki, env, work):
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(4)
    sock.settimeout(1)
    stop = []

    def serve():
        while not stop:
            try:
                conn, _ = sock.accept()
            except socket.timeout:
                continue
            with conn:
                conn.settimeout(30)
                data = b""
                while b"\r\n\r\n" not in data:
                    data += conn.recv(65536)
                head, _, body = data.partition(b"\r\n\r\n")
                n = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0]
                        .split(b":")[1])
                while len(body) < n:
                    body += conn.recv(65536)
                q, r = os.path.join(work, "q.tsq"), os.path.join(work, "r.tsr")
                with open(q, "wb") as f:
                    f.write(body)
                subprocess.run(["openssl", "ts", "-reply", "-queryfile", q, "-config",
                                os.path.join(pki, "tsa.cnf"), "-out", r], check=True, capture_output=True, env=env)
                reply = open(r, "rb").read()
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(reply) + reply)

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    return sock.getsockname()[1], stop


def timed(cmd, cwd, env):
    t = time.monotonic()
    p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True)
    if p.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (cmd, p.stdout.decode()[-2000:], p.stderr.decode()[-2000:]))
    return time.monotonic() - t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zormuv", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--size", type=int, default=1 << 30)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    pki = os.path.join(a.work, "pki")
    subprocess.run(["bash", os.path.join(a.source, "tests", "pki", "mkpki.sh"), pki], check=True,
                   capture_output=True)
    env = dict(os.environ, SECUDIR=pki, OPENSSL_CONF="/dev/null")
    made = generate(os.path.join(a.work, "tree"), a.size)
    port, stop = tsa_server(pki, env, a.work)
    z = os.path.abspath(a.zormuv)
    sign = ["-S", "-tsaurl", "http://127.0.0.1:%d/ts" % port, "-key", os.path.join(pki, "signer.pse"), "-pwd", "test"]
    plain_c = timed([z, "-cf", "plain.lum", "tree"], a.work, env)
    plain_d = timed([z, "-df", "plain.lum"], a.work, env)
    signed_c = timed([z, "-cf", "signed.lum", *sign, "tree"], a.work, env)
    signed_d = timed([z, "-dVf", "signed.lum"], a.work, env)
    stop.append(1)
    plain, signed = plain_c + plain_d, signed_c + signed_d
    print("tree: %.1f MiB" % (made / 1048576))
    print("%-22s %8s %8s %8s" % ("", "create", "test", "sum"))
    print("%-22s %8.2f %8.2f %8.2f" % ("unsigned (-c, -d)", plain_c, plain_d, plain))
    print("%-22s %8.2f %8.2f %8.2f" % ("signed (-cS, -dV)", signed_c, signed_d, signed))
    print("extra time of signing: %+.1f%%" % (100.0 * (signed - plain) / plain))
    shutil.rmtree(a.work, ignore_errors=True)


if __name__ == "__main__":
    main()
