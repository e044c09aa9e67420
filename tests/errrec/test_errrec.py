"""The error record against independent Python references: errno texts
against os.strerror, the network form read by a Python parser, records
written in EBCDIC with Python's cp500 codec installed by the reader, and
message texts from the message file of the working directory, also when
something else than a small regular file has its name."""
import errno
import os
import resource
import shutil
import signal
import subprocess
import tempfile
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


OUTPUT_LIMIT = 1 << 20     # bytes the tool may write to its output files
MEMORY_LIMIT_KB = 200 << 10  # peak memory of a lookup that reads in bounded lines


def run_text(lang, cwd):
    """errtool text in cwd, ended by SIGALRM after 20 s and by SIGXFSZ when
    it floods its output; returns the status, the output and the peak
    memory in KiB."""
    def limits():
        resource.setrlimit(resource.RLIMIT_FSIZE, (OUTPUT_LIMIT, OUTPUT_LIMIT))
        signal.alarm(20)   # kept across exec
    env = {k: v for k, v in os.environ.items() if k != "ERR_MSG_FILE"}
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen([TOOL, "text", lang], cwd=cwd, env=env, stdout=out,
                             stderr=subprocess.DEVNULL, preexec_fn=limits)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        return p.returncode, out.read().decode("latin-1"), usage.ru_maxrss


class MessageFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="errmsg")
        self.path = os.path.join(self.dir, "errmsg")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, data, size=None):
        with open(self.path, "wb") as f:
            f.write(data)
            if size is not None:
                f.truncate(size)

    def test_only_a_small_regular_file_is_read(self):
        # Whatever has the name, the lookup ends promptly with the stored
        # texts; a message file, also behind a link or after an over-long
        # line, still gives its texts.
        good = b"E123Text &1\nE456Detail &1\n"

        def sparse(total):
            # Zero bytes, then the messages on lines of their own: a file
            # of total bytes.
            def make():
                self.write(b"", total - 1 - len(good))
                with open(self.path, "ab") as f:
                    f.write(b"\n" + good)
            return make

        def linked():
            with open(self.path + ".real", "wb") as f:
                f.write(good)
            os.symlink("errmsg.real", self.path)

        stored = ("stored one", "detail two", "again 0\t")
        merged = ("Text one", "Detail two", "again 1\tText &1")
        cases = [
            ("fifo", lambda: os.mkfifo(self.path), stored),
            ("link to /dev/zero", lambda: os.symlink("/dev/zero", self.path), stored),
            ("link to /dev/urandom", lambda: os.symlink("/dev/urandom", self.path), stored),
            ("directory", lambda: os.mkdir(self.path), stored),
            ("3 GB sparse file", sparse(3 << 30), stored),
            ("one byte past 16 MiB", sparse((16 << 20) + 1), stored),
            ("16 MiB", sparse(16 << 20), merged),
            ("over-long line", lambda: self.write(b"E123" + b"x" * (8 << 20) + b"\n" + good), merged),
            ("line of 256 characters", lambda: self.write(b"E123" + b"y" * 252 + b"\n" + good), merged),
            ("link to a message file", linked, merged),
        ]
        for name, make, (error, detail, again) in cases:
            with self.subTest(name):
                for p in (self.path, self.path + ".real"):
                    if os.path.isdir(p) and not os.path.islink(p):
                        os.rmdir(p)
                    elif os.path.lexists(p):
                        os.remove(p)
                make()
                rc, out, peak = run_text("E", self.dir)
                self.assertEqual(rc, 0, out[:300])
                self.assertIn("\nERROR       %s\n" % error, out)
                self.assertIn("\nDETAIL      %s\n" % detail, out)
                self.assertTrue(out.endswith(again + "\n"), out[-300:])
                self.assertLess(peak, MEMORY_LIMIT_KB)


if __name__ == "__main__":
    unittest.main()
