"""Address texts against Python's ipaddress as the independent reference:
parsing of IPv4 and IPv6 texts with and without prefixes, the mapped form
of IPv4, masks, address and address/mask texts, host-and-port texts, and
texts that both must refuse. Only numeric texts: no name is looked up."""
import ipaddress
import os
import random
import subprocess
import unittest

NITOOL = os.environ.get("NITOOL", "")
NIEINVAL = -8


def run(*args):
    out = subprocess.run([NITOOL, *args], check=True, capture_output=True, text=True,
                         timeout=60).stdout
    return out.splitlines()


def mapped(v4):
    return ipaddress.IPv6Address(b"\0" * 10 + b"\xff\xff" + v4.packed)


def mask_hex(prefix128):
    return ipaddress.IPv6Network(f"::/{prefix128}").netmask.packed.hex()


def random_v6(rng):
    # Avoid the IPv4-mapped and IPv4-compatible ranges: their text forms
    # differ between conversions by design.
    while True:
        groups = [rng.choice([0, 0, rng.randrange(1 << 16)]) for _ in range(8)]
        a = ipaddress.IPv6Address(b"".join(g.to_bytes(2, "big") for g in groups))
        if a.packed[:12] != b"\0" * 12 and a.ipv4_mapped is None:
            return a


class ParseAgainstIpaddress(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not NITOOL:
            raise unittest.SkipTest("NITOOL not set")
        cls.rng = random.Random(20261212)

    def check_batch(self, cases):
        """cases: (text, expected address hex, expected mask hex, flag)."""
        args = []
        for text, *_ in cases:
            args += ["parse", text]
        lines = run(*args)
        self.assertEqual(len(lines), len(cases))
        for (text, addr, mask, flag), line in zip(cases, lines):
            self.assertEqual(line, f"0 {addr} {mask} {flag}", text)

    def test_ipv4_plain_and_prefixed(self):
        cases = []
        for _ in range(300):
            v4 = ipaddress.IPv4Address(self.rng.randrange(1 << 32))
            cases.append((str(v4), mapped(v4).packed.hex(), mask_hex(128), 0))
            p = self.rng.randrange(0, 33)
            iface = ipaddress.IPv4Interface(f"{v4}/{p}")
            cases.append((f"{v4}/{p}", mapped(iface.ip).packed.hex(), mask_hex(96 + p), 1))
            # The mapped spelling names the same node address.
            cases.append((f"::ffff:{v4}", mapped(v4).packed.hex(), mask_hex(128), 0))
        self.check_batch(cases)

    def test_ipv6_forms_and_prefixes(self):
        cases = []
        for _ in range(300):
            a = random_v6(self.rng)
            cases.append((a.compressed, a.packed.hex(), mask_hex(128), 0))
            cases.append((a.exploded, a.packed.hex(), mask_hex(128), 0))
            p = self.rng.randrange(0, 129)
            if len(a.compressed) + 4 <= 49:
                cases.append((f"{a.compressed}/{p}", a.packed.hex(), mask_hex(p), 1))
        for text in ["::", "::1", "1::", "fe80::1:2", "2001:db8::", "::2:3:4:5:6:7", "1:2:3:4:5:6::8"]:
            a = ipaddress.IPv6Address(text)
            cases.append((text, a.packed.hex(), mask_hex(128), 0))
        self.check_batch(cases)

    def test_refused_by_both(self):
        bad = ["1.2.3.256", "1::2::3", "1:2:3:4:5:6:7:8:9", "12345::", "g::1", "1.2.3", "1.2.3.4.5",
               "::ffff:1.2.3.400", "fe80::/129", "10.1.2.3/33", "1.2.3.4/",
               "a" * 50, ":", "1:2:3:4:5:6:7:8:"]
        for text in bad:
            with self.assertRaises(ValueError, msg=text):
                ipaddress.ip_interface(text)
        args = []
        for text in bad:
            args += ["parse", text]
        self.assertEqual(run(*args), [str(NIEINVAL)] * len(bad))

    def test_texts_back(self):
        addrs = [ipaddress.IPv4Address(self.rng.randrange(1 << 32)) for _ in range(100)]
        addrs += [random_v6(self.rng) for _ in range(100)]
        args = []
        for a in addrs:
            node = mapped(a) if a.version == 4 else a
            args += ["tostr", node.packed.hex()]
        lines = run(*args)
        for a, line in zip(addrs, lines):
            self.assertEqual(line, f"0 {a}")
        # Address/mask texts: prefix lengths over 128 bits, IPv4 counted from 96.
        cases = []
        for _ in range(100):
            v4 = ipaddress.IPv4Address(self.rng.randrange(1 << 32))
            p = self.rng.randrange(0, 33)
            cases.append((mapped(v4).packed.hex(), mask_hex(96 + p), f"{v4}/{p}"))
            a = random_v6(self.rng)
            q = self.rng.randrange(0, 129)
            cases.append((a.packed.hex(), mask_hex(q), f"{a}/{q}"))
        args = []
        for a, m, _ in cases:
            args += ["masktostr", a, m]
        for (_, _, want), line in zip(cases, run(*args)):
            self.assertEqual(line, f"0 {want}")

    def test_host_and_port(self):
        cases = [("[::1]:3299", "::1", 3299), ("::1", "::1", 0), ("10.1.2.3:80", "::ffff:10.1.2.3", 80),
                 ("[2001:db8::5]", "2001:db8::5", 0), ("[fe80::1]:65535", "fe80::1", 65535)]
        args = []
        for text, *_ in cases:
            args += ["hostport", text]
        for (text, host, port), line in zip(cases, run(*args)):
            want = ipaddress.IPv6Address(host).packed.hex()
            self.assertEqual(line, f"0 {want} {mask_hex(128)} {port}", text)
        self.assertEqual(run("hostport", "[::1]x", "hostport", "::1]:1", "hostport", "x" * 98),
                         [str(NIEINVAL)] * 3)


if __name__ == "__main__":
    unittest.main()
