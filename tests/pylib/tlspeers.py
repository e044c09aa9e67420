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


def tls_then_bytes(port, garbage, *, during_handshake=False, minimum=None, maximum=None, ciphers=None,
                   host="127.0.0.1"):
    """A Python ssl client (OpenSSL through memory BIOs over a plain socket)
    that runs a handshake with the server on `port` and then writes
    `garbage` onto the connection as it is, past the TLS session. With
    `during_handshake` the bytes go where the client's second flight
    (its Finished) belongs. Returns the TLS version the client reached, or
    None when it stopped before the server's answer was read."""
    import socket
    import ssl

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if minimum is not None:
        ctx.minimum_version = minimum
    if maximum is not None:
        ctx.maximum_version = maximum
    if ciphers:
        ctx.set_ciphers(ciphers)
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing, server_hostname="localhost")
    version = None
    with socket.create_connection((host, port), timeout=30) as raw:
        for _ in range(64):  # a handshake is a few flights
            done = False
            try:
                tls.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                pass
            data = outgoing.read()
            if data:
                raw.sendall(data)
            if done:
                version = tls.version()
                break
            chunk = raw.recv(65536)
            if not chunk:
                raise ConnectionError("server closed during the handshake")
            if during_handshake:
                break
            incoming.write(chunk)
        raw.sendall(garbage)
        # Wait for the server to give up on the connection.
        try:
            for _ in range(64):
                if not raw.recv(65536):
                    break
        except OSError:
            pass
    return version
