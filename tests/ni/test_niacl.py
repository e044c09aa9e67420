"""Access-control decisions of the list against Python's ipaddress module:
random rule lists (IPv4 and IPv6 networks, mixed case, comments, trace
levels) and random addresses, fixed seed; the first matching network
decides, no match takes the default."""
import ipaddress
import os
import random
import subprocess
import tempfile
import unittest

TOOL = os.environ["ACLTOOL"]


def rand_net(rng):
    if rng.random() < 0.6:
        plen = rng.choice([0, 8, 12, 16, 20, 24, 28, 30, 32])
        addr = ipaddress.IPv4Address(rng.getrandbits(32))
        return ipaddress.ip_network(f"{addr}/{plen}", strict=False)
    plen = rng.choice([0, 16, 48, 64, 96, 112, 127, 128])
    addr = ipaddress.IPv6Address(rng.getrandbits(128))
    return ipaddress.ip_network(f"{addr}/{plen}", strict=False)


def near(rng, net):
    """An address inside the network, or just outside it."""
    size = net.num_addresses
    off = rng.randrange(min(size, 1 << 64))
    addr = net.network_address + off
    if rng.random() < 0.3:
        try:
            addr = net.broadcast_address + 1
        except ipaddress.AddressValueError:
            pass
    return addr


def mapped(addr):
    if addr.version == 4:
        return ipaddress.IPv6Address("::ffff:" + str(addr))
    return addr


def decide_mapped(rules, addr, default_deny):
    a = mapped(addr)
    for perm, net in rules:
        n = net if net.version == 6 else ipaddress.ip_network(
            f"::ffff:{net.network_address}/{96 + net.prefixlen}")
        if a in n:
            return perm
    return "deny" if default_deny else "permit"


class AclAgainstIpaddress(unittest.TestCase):
    def test_random_lists(self):
        rng = random.Random(424242)
        with tempfile.TemporaryDirectory() as tmp:
            for case in range(40):
                rules = [(rng.choice(["permit", "deny"]), rand_net(rng))
                         for _ in range(rng.randrange(1, 30))]
                lines = ["# generated list %d" % case]
                for perm, net in rules:
                    word = rng.choice([perm, perm.upper(), perm.capitalize()])
                    level = rng.choice(["", " 1", " 2", " 3"])
                    tail = rng.choice(["", "   # note", "\r"])
                    lines.append(f"{word}\t{net}{level}{tail}")
                    if rng.random() < 0.1:
                        lines.append("   ")
                path = os.path.join(tmp, "acl%d" % case)
                with open(path, "w", newline="") as f:
                    f.write("\n".join(lines) + "\n")
                addrs = [near(rng, rng.choice(rules)[1]) for _ in range(60)]
                addrs += [rand_net(rng).network_address for _ in range(20)]
                default_deny = rng.choice([0, 1])
                out = subprocess.run([TOOL, path, str(default_deny)],
                                     input="".join(f"{a}\n" for a in addrs),
                                     capture_output=True, text=True, timeout=60).stdout.split("\n")
                self.assertEqual("load 0", out[0], path)
                for a, got in zip(addrs, out[1:]):
                    want = decide_mapped(rules, a, default_deny)
                    self.assertEqual(want, got, f"{a} in {path}")


if __name__ == "__main__":
    unittest.main()
