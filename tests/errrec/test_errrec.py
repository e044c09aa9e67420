"""The error record against independent Python references: errno texts
against os.strerror, the network form read by a Python parser, and records
written in EBCDIC with Python's cp500 codec installed by the reader."""
import errno
import os
import subprocess
import unittest

TOOL = os.path.join(os.environ.get("ZOR_BUILD_DIR", "."), "tests", "errtool")
NOT_CARRIED = set([0x1D, 0x1E, 0x1F, 0xAD]) | set(range(0x80, 0xA0))


def run(*args, data=None):
    return subprocess.run([TOOL] + list(args), input=data, capture_output=True, check=True).stdout


def parse_net(raw):
    """Independent reader of the network form: 7-bit bytes, 21 zero-terminated
    items, "*ERR*" first and last, nothing after the last terminator."""
    assert all(b < 0x80 for b in raw), "network form must be 7-bit"
    assert raw.endswith(b"\0")
    items = raw[:-1].split(b"\0")
    assert len(items) == 21, len(items)
    assert items[0] == b"*ERR*" and items[20] == b"*ERR*"
    return [i.decode("ascii") for i in items]


def installed_fields(raw):
    out = run("net", data=raw).decode("latin-1").split("\n")
    rc = int(out[0].split()[1])
    fields = {}
    for line in out[1:]:
        if line:
            k, _, v = line.partition("\t")
            fields[int(k)] = v
    return rc, fields


def ebcdic_record(items):
    return b"".join(s.encode("cp500") + b"\0" for s in items)


def sample_items():
    return ["*ERR*", "1", "NIEHOST_UNKNOWN: h\u00e4st", "-2", "NI (network interface)", "721", "40",
            "nixxhl", "88", "detail [a] {b} @ \u00df|!", "Sat Dec 12 10:00:00 2026", "getaddrinfo",
            "", "", "3", "", "", "", "", "", "*ERR*"]


class ErrnoTextTest(unittest.TestCase):
    def test_matches_os_strerror(self):
        got = {}
        for line in run("strerror").decode().splitlines():
            n, _, text = line.partition("\t")
            got[int(n)] = text
        for n in sorted(errno.errorcode):
            self.assertEqual(got[n], os.strerror(n), n)
        # Every number: the system text, or the illegal-errno text where the
        # system library has none ("Unknown error n").
        for n in list(range(1, 300)) + list(range(9990, 10000)):
            text = os.strerror(n)
            if text == "Unknown error %d" % n:
                self.assertEqual(got[n], "(%d) - illegal errno" % n)
            else:
                self.assertEqual(got[n], text, n)
        self.assertEqual(got[0], "")
        self.assertEqual(got[10000], "")
        self.assertEqual(got[10005], "")
        self.assertEqual(got[-1], "(-1) - illegal errno")


class NetworkFormTest(unittest.TestCase):
    def test_round_trip(self):
        raw = run("set")
        items = parse_net(raw)
        self.assertEqual(items[2], "NIECONN_REFUSED x#y")
        self.assertEqual(items[3], "-10")
        self.assertEqual(items[4], "NI (network interface)")
        self.assertEqual(items[9], "NiConnect: connect to peer# failed")
        self.assertEqual(items[11], "connect")
        self.assertEqual(items[12], "111")
        self.assertEqual(items[13], os.strerror(111))
        self.assertEqual(items[15], "host-#")
        self.assertEqual(items[16:20], ["123", "x#y", "456", "NiConnect;;;;peer#"])
        rc, fields = installed_fields(raw)
        self.assertEqual(rc, 0)
        self.assertEqual([fields[i] for i in range(21)], items)

    def test_ebcdic_record_is_accepted(self):
        items = sample_items()
        raw = ebcdic_record(items)
        self.assertEqual(raw[:5], bytes([0x5C, 0xC5, 0xD9, 0xD9, 0x5C]))
        rc, fields = installed_fields(raw)
        self.assertEqual(rc, 0)
        self.assertEqual([fields[i] for i in range(21)], items)

    def test_ebcdic_exceptions_become_blanks(self):
        items = sample_items()
        items[9] = "a\u0085b\u00adc"  # NEL and soft hyphen are not carried over
        rc, fields = installed_fields(ebcdic_record(items))
        self.assertEqual(rc, 0)
        self.assertEqual(fields[9], "a b c")

    def test_incomplete_and_damaged_records_are_refused(self):
        items = sample_items()
        cases = {
            "20 items ebcdic": ebcdic_record(items[:5] + items[6:]),
            "20 items ascii": b"".join(s.encode("latin-1") + b"\0" for s in items[:5] + items[6:]),
            "bad last eyecatcher": ebcdic_record(items[:20] + ["*ERX*"]),
            "nothing": b"",
            "eyecatcher only": "*ERR*".encode("cp500"),
        }
        for name, raw in cases.items():
            with self.subTest(name):
                rc, fields = installed_fields(raw)
                self.assertEqual(rc, -6)
                self.assertEqual(fields, {})


if __name__ == "__main__":
    unittest.main()
