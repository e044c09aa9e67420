#!/usr/bin/env python3
"""Cost of signing: create (-c) and test (-d) a generated tree unsigned, then
create with -S and test with -V against the test PKI and a local time-stamp
authority ("openssl ts -reply" behind a loopback HTTP/1.0 server). Each
command runs pinned to one CPU (--cpu) in --rounds rounds, the four taking
turns in every round so that a busy phase of a shared machine falls on all
of them; wall times side by side (best and median of the rounds) and the
extra share of the signed pair. For scale, the SHA-256 of every file of the
tree by "openssl dgst" is timed the same way: signing hashes the data once on
create and once on test, so twice that time is the share the digests alone
take."""
import argparse
import os
import resource
import shutil
import statistics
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


def timed(cmd, cwd, env, cpu):
    """Wall seconds and CPU seconds (user + system of the command and of the
    time-stamp replies made meanwhile) of one pinned run."""
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.monotonic()
    p = subprocess.run(["taskset", "-c", str(cpu)] + cmd, cwd=cwd, env=env, capture_output=True)
    wall = time.monotonic() - t
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (cmd, p.stdout.decode()[-2000:], p.stderr.decode()[-2000:]))
    return wall, (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zormuv", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--size", type=int, default=1 << 30)
    ap.add_argument("--cpu", type=int, default=0)
    ap.add_argument("--rounds", type=int, default=1)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    pki = os.path.join(a.work, "pki")
    subprocess.run(["bash", os.path.join(a.source, "tests", "pki", "mkpki.sh"), pki], check=True,
                   capture_output=True)
    env = dict(os.environ, SECUDIR=pki, OPENSSL_CONF="/dev/null")
    made = generate(os.path.join(a.work, "tree"), a.size)
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(a.work, "tree")) for f in fs)
    with open(os.path.join(a.work, "files.txt"), "w") as f:
        f.write("".join(x + "\n" for x in files))
    port, stop = tsa_server(pki, env, a.work)
    z = os.path.abspath(a.zormuv)
    sign = ["-S", "-tsaurl", "http://127.0.0.1:%d/ts" % port, "-key", os.path.join(pki, "signer.pse"), "-pwd", "test"]
    jobs = [("plain_c", [z, "-cf", "plain.lum", "tree"], "plain.lum"),
            ("plain_d", [z, "-df", "plain.lum"], None),
            ("signed_c", [z, "-cf", "signed.lum", *sign, "tree"], "signed.lum"),
            ("signed_d", [z, "-dVf", "signed.lum"], None),
            ("sha", ["sh", "-c", "xargs -d '\\n' openssl dgst -sha256 < files.txt > /dev/null"], None)]
    times = {k: [] for k, _, _ in jobs}
    cpus = {k: [] for k, _, _ in jobs}
    for _ in range(a.rounds):
        for k, cmd, out in jobs:
            if out and os.path.exists(os.path.join(a.work, out)):
                os.remove(os.path.join(a.work, out))
            w, c = timed(cmd, a.work, env, a.cpu)
            times[k].append(w)
            cpus[k].append(c)
    stop.append(1)
    print("tree: %.1f MiB; CPU %d, %d round(s)" % (made / 1048576, a.cpu, a.rounds))
    for title, series in (("wall seconds", times), ("CPU seconds (user + system)", cpus)):
        best = {k: min(v) for k, v in series.items()}
        med = {k: statistics.median(v) for k, v in series.items()}
        print("%s, best (median):" % title)
        print("  %-22s %15s %15s %15s" % ("", "create", "test", "sum"))
        for label, c, d in (("unsigned (-c, -d)", "plain_c", "plain_d"),
                            ("signed (-cS, -dV)", "signed_c", "signed_d")):
            print("  %-22s %7.2f (%5.2f) %7.2f (%5.2f) %7.2f (%5.2f)" % (
                label, best[c], med[c], best[d], med[d], best[c] + best[d], med[c] + med[d]))
        for label, t in (("best", best), ("median", med)):
            plain, signed = t["plain_c"] + t["plain_d"], t["signed_c"] + t["signed_d"]
            print("  extra time of signing (%s): %+.1f%%; SHA-256 of the tree twice (openssl dgst, "
                  "%.2f s each): %.1f%% of the unsigned pair" % (
                      label, 100.0 * (signed - plain) / plain, t["sha"], 100.0 * 2 * t["sha"] / plain))
    shutil.rmtree(a.work, ignore_errors=True)


if __name__ == "__main__":
    main()
