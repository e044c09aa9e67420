"""Shared pieces of the TLS peer tests: the openssl environment, the
key=value reader of the test tools' output, and an `openssl s_server` on an
ephemeral loopback port."""
import os
import re
import subprocess
import time

OPENSSL_ENV = dict(os.environ, OPENSSL_CONF="/dev/null")


def kv(text):
    return dict(re.findall(r"^([\w.]+)=(.*)$", text, re.M))


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait(timeout=10)
    for f in (proc.stdout, proc.stdin):
        if f and not f.closed:
            f.close()


def s_server(testcase, cert, key, *args, naccept=1):
    """Start `openssl s_server -rev` on 127.0.0.1:0; returns (process, port).
    The process is stopped when the test case is cleaned up."""
    srv = subprocess.Popen(
        ["openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", str(naccept), "-rev",
         "-cert", cert, "-key", key, *args],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=OPENSSL_ENV)
    testcase.addCleanup(stop, srv)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = srv.stdout.readline()
        m = re.match(r"ACCEPT .*:(\d+)", line)
        if m:
            return srv, int(m.group(1))
        if not line and srv.poll() is not None:
            break
    testcase.fail("s_server did not start")
