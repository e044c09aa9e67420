#!/usr/bin/env python3
"""Writes the seeds of fuzz_ssl_record into fuzz/seeds/fuzz_ssl_record: real
TLS flights written by Python's ssl module (a ClientHello with a server name,
a server's answer to it) behind the mode byte the target reads first, an
SSL 2.0 CLIENT-HELLO and a plain HTTP request. Needs the test PKI
(tests/ssl-lib/mktlspki.sh <dir>) for the server's key: make-ssl-record-seeds.py <pki dir>"""
import os
import ssl
import sys

pki = sys.argv[1]
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_ssl_record")
os.makedirs(out, exist_ok=True)


def pump(src, dst_bio):
    data = src.read()
    dst_bio.write(data)
    return data


cctx = ssl.create_default_context()
cctx.check_hostname = False
cctx.verify_mode = ssl.CERT_NONE
sctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
sctx.load_cert_chain(os.path.join(pki, "server.pem"), os.path.join(pki, "server.key"))
seeds = {}
for name, maxv in (("tls13", ssl.TLSVersion.TLSv1_3), ("tls12", ssl.TLSVersion.TLSv1_2)):
    cctx.maximum_version = maxv
    c_in, c_out, s_in, s_out = ssl.MemoryBIO(), ssl.MemoryBIO(), ssl.MemoryBIO(), ssl.MemoryBIO()
    c = cctx.wrap_bio(c_in, c_out, server_hostname="Time.Example.org")
    s = sctx.wrap_bio(s_in, s_out, server_side=True)
    try:
        c.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = pump(c_out, s_in)
    try:
        s.do_handshake()
    except ssl.SSLWantReadError:
        pass
    answer = s_out.read()
    seeds["client-hello-" + name] = bytes([1]) + hello
    seeds["server-first-" + name] = bytes([2]) + hello
    seeds["client-reads-" + name] = bytes([0]) + answer
seeds["ssl2-hello"] = bytes([2, 0x80, 0x2e, 0x01, 0x03, 0x01, 0x00, 0x15, 0x00, 0x00, 0x00, 0x10]) + bytes(21) + bytes(16)
seeds["http-get"] = bytes([2]) + b"GET / HTTP/1.0\r\n\r\n"
seeds["proxy-connect"] = bytes([2]) + b"CONNECT host:443 HTTP/1.0\r\n\r\n"
for k, v in seeds.items():
    with open(os.path.join(out, k), "wb") as f:
        f.write(v)
