"""End-to-end tests of the archive format and the commands create, append,
extract, test, list, merge and scan, run on the real zormuv binary. Archives
are checked with the independent reader/writer in muvfmt.py."""
import os
import random
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
import muvfmt  # noqa: E402
import pipefeed  # noqa: E402
from sample import sampled  # noqa: E402

ZORMUV = os.environ.get("ZORMUV") or os.path.join(
    os.environ.get("ZOR_BUILD_DIR", "build"), "src", "zormuv")
SOURCE_DIR = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LATIN1 = b"caf\xe9 na\xefve \xc4rger"   # ISO-8859-1 bytes, blanks included
MTIME = 1_500_000_000
TEXT = b"".join(b"line %d of a text that compresses\n" % i for i in range(12000))


def run(args, cwd, timeout=300):
    p = subprocess.run([ZORMUV] + args, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=timeout)
    return p.returncode, p.stdout.decode("latin-1")


def snapshot(root):
    """Every path below root (bytes), with its kind."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(os.fsencode(root)):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            found[p] = stat.S_IFMT(os.lstat(p).st_mode)
    return found


class Sandbox(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorfmt")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data)
        return p


class RoundTrip(Sandbox):
    """A real tree goes in and comes back identical."""

    def make_tree(self):
        t = os.fsencode(self.path("tree"))
        rnd = random.Random(7)
        os.makedirs(t)
        files = {
            b"empty": b"",
            b"one": b"x",
            b"exact": bytes(rnd.getrandbits(8) for _ in range(256)) * 256,    # 65,536
            b"plus1": b"ab" * 32768 + b"z",                                    # 65,537
            b"random10m": os.urandom(10 * 1024 * 1024),
            b"text10m": b"".join(b"line %d of some text, repeated words words\n" % i
                                 for i in range(240000))[:10 * 1024 * 1024],
            b"with blank.txt": b"blank\n",
            LATIN1: b"latin-1 name\n",
        }
        for name, data in files.items():
            with open(os.path.join(t, name), "wb") as f:
                f.write(data)
        deep = t
        for i in range(25):
            deep = os.path.join(deep, b"level%02d" % i)
        os.makedirs(deep)
        with open(os.path.join(deep, b"bottom " + LATIN1), "wb") as f:
            f.write(b"deep\n")
        shutil.copytree(os.path.join(os.fsencode(SOURCE_DIR), b"src", b"archive"), os.path.join(t, b"src"))
        os.makedirs(os.path.join(t, b"links"))
        os.symlink(b"../one", os.path.join(t, b"links", b"rel"))
        os.symlink(b"/nonexistent/target|x", os.path.join(t, b"links", b"dangling"))
        os.chmod(os.path.join(t, b"one"), 0o600)
        os.chmod(os.path.join(t, b"exact"), 0o751)
        os.chmod(os.path.join(t, b"level00") if False else os.path.join(t, b"links"), 0o700)
        # Fixed times everywhere, directories last (bottom up).
        for dirpath, dirnames, filenames in os.walk(t, topdown=False):
            for n in filenames + dirnames:
                os.utime(os.path.join(dirpath, n), (MTIME, MTIME), follow_symlinks=False)
        os.utime(t, (MTIME, MTIME))
        return t

    def test_round_trip(self):
        tree = self.make_tree()
        rc, out = run(["-crf", "a.lum", "tree"], self.dir)
        self.assertEqual(rc, 0, out)
        archive = open(self.path("a.lum"), "rb").read()

        # Independent reader: every record against the source.
        version, entries = muvfmt.read_archive(archive)
        self.assertEqual(version, "2.01")
        names = set()
        for e in entries:
            p = os.path.join(os.fsencode(self.dir), e.name_bytes.split(b"|")[0])
            st = os.lstat(p)
            names.add(e.name_bytes.split(b"|")[0])
            self.assertEqual(e.mode, st.st_mode, e)
            self.assertEqual(e.mtime, int(st.st_mtime), e)
            if e.type == "RG":
                self.assertEqual(e.size, st.st_size, e)
                with open(p, "rb") as f:
                    self.assertEqual(e.data, f.read(), e)
                pieces = (st.st_size + 65535) // 65536
                self.assertEqual(len(e.blocks), pieces, e)
                self.assertTrue(all(n <= 65536 for _, n in e.blocks))
                if e.data:
                    self.assertEqual(e.checksum, muvfmt.crc(e.data))
            elif e.type == "LK":
                self.assertEqual(e.size, 0)
                self.assertEqual(e.name_bytes.split(b"|", 1)[1], os.readlink(p))
            else:
                self.assertEqual(e.type, "DR")
                self.assertEqual((e.size, e.size_high, e.blocks), (0, 0, []), e)
        expected = {os.path.relpath(os.path.join(d, n), os.fsencode(self.dir))
                    for d, ds, fs in os.walk(tree) for n in ds + fs} | {b"tree"}
        self.assertEqual(names, expected)
        byname = {e.name_bytes: e for e in entries}
        self.assertEqual([b[0] for b in byname[b"tree/exact"].blocks], ["ED"])
        self.assertEqual([b[0] for b in byname[b"tree/plus1"].blocks], ["DA", "ED"])
        self.assertEqual(byname[b"tree/plus1"].blocks[-1][1] < 65536, True)
        self.assertTrue(all(t in ("UD", "UE") for t, _ in byname[b"tree/random10m"].blocks))
        self.assertTrue(all(t in ("DA", "ED") for t, _ in byname[b"tree/text10m"].blocks))
        self.assertEqual(byname[b"tree/empty"].blocks, [])
        self.assertEqual(byname[b"tree/" + LATIN1].name_bytes, b"tree/" + LATIN1)
        raw = LATIN1.decode("latin-1").encode("utf-8")
        self.assertIn(b"tree/" + raw + b"\0", archive)

        rc, out = run(["-dvf", "a.lum"], self.dir)
        self.assertEqual(rc, 0, out)
        self.assertIn("file(s) tested", out)

        os.mkdir(self.path("out"))
        rc, out = run(["-xf", "a.lum", "-R", "out"], self.dir)
        self.assertEqual(rc, 0, out)
        d = subprocess.run(["diff", "-r", "--no-dereference", "tree", "out/tree"], cwd=self.dir,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(d.returncode, 0, d.stdout[:2000])
        for dirpath, dirnames, filenames in os.walk(tree):
            for n in dirnames + filenames + [b""]:
                src = os.path.join(dirpath, n)
                dst = os.path.join(os.fsencode(self.path("out")),
                                   os.path.relpath(src, os.fsencode(self.dir)))
                a, b = os.lstat(src), os.lstat(dst)
                self.assertEqual(a.st_mode, b.st_mode, src)
                if not stat.S_ISLNK(a.st_mode):
                    self.assertEqual(int(a.st_mtime), int(b.st_mtime), src)

    def test_links_followed_by_default(self):
        os.mkdir(self.path("d"))
        self.write("d/target", b"content")
        os.symlink("target", self.path("d", "ln"))
        rc, out = run(["-cf", "a.lum", "d"], self.dir)
        self.assertEqual(rc, 0, out)
        _, entries = muvfmt.read_archive(open(self.path("a.lum"), "rb").read())
        ln = [e for e in entries if e.name_bytes == b"d/ln"][0]
        self.assertEqual((ln.type, ln.data), ("RG", b"content"))


class IndependentWriter(Sandbox):
    """Stored archives written here, in both versions, are read by the tool."""

    def test_stored_archives_both_versions(self):
        rnd = random.Random(3)
        big = bytes(rnd.getrandbits(8) for _ in range(300001))
        items = [("DR", 0o40750, MTIME, b"w", b""),
                 ("RG", 0o100640, MTIME + 1, b"w/big", big),
                 ("RG", 0o100600, MTIME + 2, b"w/empty", b""),
                 ("RG", 0o100644, MTIME + 3, b"w/" + LATIN1, b"x" * 70000),
                 ("LK", 0o120777, MTIME, b"w/link", b"big"),
                 ("RGZ", 0o100644, MTIME, b"w/z", TEXT),
                 ("DR", 0o40555, MTIME + 5, b"w/ro", b""),
                 ("RG", 0o100444, MTIME + 6, b"w/ro/f", b"read only")]
        for version in ("2.01", "2.00"):
            with self.subTest(version=version):
                work = self.path(version)
                os.mkdir(work)
                with open(os.path.join(work, "s.lum"), "wb") as f:
                    f.write(muvfmt.write_archive(version, items))
                rc, out = run(["-df", "s.lum"], work)
                self.assertEqual(rc, 0, out)
                self.assertIn("(version %s)" % version, out)
                rc, out = run(["-xf", "s.lum"], work)
                self.assertEqual(rc, 0, out)
                w = os.fsencode(os.path.join(work, "w"))
                self.assertEqual(open(os.path.join(w, b"big"), "rb").read(), big)
                self.assertEqual(open(os.path.join(w, LATIN1), "rb").read(), b"x" * 70000)
                self.assertEqual(os.path.getsize(os.path.join(w, b"empty")), 0)
                self.assertEqual(os.readlink(os.path.join(w, b"link")), b"big")
                self.assertEqual(open(os.path.join(w, b"z"), "rb").read(), TEXT)
                st = os.stat(os.path.join(w, b"big"))
                self.assertEqual((stat.S_IMODE(st.st_mode), int(st.st_mtime)), (0o640, MTIME + 1))
                self.assertEqual(stat.S_IMODE(os.stat(w).st_mode), 0o750)
                ro = os.stat(os.path.join(w, b"ro"))
                self.assertEqual((stat.S_IMODE(ro.st_mode), int(ro.st_mtime)), (0o555, MTIME + 5))
                self.assertEqual(open(os.path.join(w, b"ro", b"f"), "rb").read(), b"read only")


class Crafted(Sandbox):
    """Hostile archives are refused or confined to the target directory."""

    def extract(self, items, expect_rc=None, version="2.01", raw=None):
        archive = raw if raw is not None else muvfmt.write_archive(version, items)
        self.write("c.lum", archive)
        target = self.path("target")
        os.makedirs(self.path("outside"), exist_ok=True)
        os.makedirs(target, exist_ok=True)
        before = {p: k for p, k in snapshot(self.dir).items()
                  if not p.startswith(os.fsencode(target))}
        rc, out = run(["-xf", "c.lum", "-R", "target"], self.dir)
        after = {p: k for p, k in snapshot(self.dir).items()
                 if not p.startswith(os.fsencode(target))}
        self.assertEqual(before, after, "written outside the target: %s" % out)
        self.assertEqual(os.listdir(self.path("outside")), [])
        if expect_rc is not None:
            self.assertEqual(rc, expect_rc, out)
        return rc, out

    def test_names_are_confined(self):
        cases = [(b"../../x", b"x"), (b"/abs", b"abs"), (b"a/../../b", b"b"),
                 (b"D:/drive", b"drive"), (b"dir./f", b"dir./f"), (b"./.hidden/./g", b".hidden/g")]
        for stored, landed in cases:
            with self.subTest(name=stored):
                shutil.rmtree(self.path("target"), True)
                self.extract([("RG", 0o100644, MTIME, stored, b"data")], 0)
                self.assertEqual(open(os.path.join(os.fsencode(self.path("target")), landed),
                                      "rb").read(), b"data")

    def test_link_then_file_through_it(self):
        outside = self.path("outside")
        rc, out = self.extract([("LK", 0o120777, MTIME, b"l", outside.encode()),
                                ("RG", 0o100644, MTIME, b"l/f", b"escape")])
        self.assertEqual(rc, 3, out)
        self.assertEqual(os.readlink(self.path("target", "l")), outside)

    def test_directory_over_existing_link(self):
        outside = self.path("outside")
        rc, out = self.extract([("LK", 0o120777, MTIME, b"d", outside.encode()),
                                ("DR", 0o40777, MTIME, b"d", b""),
                                ("RG", 0o100644, MTIME, b"d/g", b"escape")])
        self.assertEqual(rc, 3, out)
        self.assertEqual(stat.S_IMODE(os.stat(outside).st_mode), 0o755)

    def test_link_path_is_normalised(self):
        rc, out = self.extract([("LK", 0o120777, MTIME, b"../../up", b"../../etc/passwd")], 0)
        self.assertEqual(os.readlink(self.path("target", "up")), "../../etc/passwd")

    def test_existing_link_at_file_name_is_not_followed(self):
        os.makedirs(self.path("target"))
        os.symlink(self.path("outside", "victim"), self.path("target", "f"))
        rc, out = self.extract([("RG", 0o100644, MTIME, b"f", b"data")])
        self.assertEqual(rc, 28, out)

    def test_archive_is_never_extracted_over(self):
        data = muvfmt.write_archive("2.01", [("RG", 0o100644, MTIME, b"x", b"x"),
                                             ("RG", 0o100644, MTIME, b"t.lum", b"inner")])
        self.write("t.lum", data)
        rc, out = run(["-xf", "t.lum"], self.dir)
        self.assertEqual(rc, 28, out)
        self.assertIn("ZORMUV: could not open for writing t.lum", out)
        self.assertEqual(open(self.path("t.lum"), "rb").read(), data)

    def test_integrity_errors(self):
        good = muvfmt.write_archive("2.01", [("RG", 0o100644, MTIME, b"f", b"A" * 1000)])
        rec_end = 8 + 34 + 2
        oversized = bytearray(good)
        struct.pack_into("<I", oversized, rec_end + 2, 200000)
        flipped = bytearray(good)
        flipped[rec_end + 6 + 10] ^= 0x01
        unknown = bytearray(good)
        unknown[8:10] = b"XX"
        no_last = bytearray(good)
        no_last[rec_end:rec_end + 2] = b"UD"
        # The record announces more than the chain holds: the chain ends
        # before its size. (A chain longer than its record is read, see
        # LongChain.)
        short_size = bytearray(good)
        struct.pack_into("<Q", short_size, 8 + 6, 1001)
        zero_low = bytearray(good)   # size 0, sizeHigh 1: not an empty file
        struct.pack_into("<Q", zero_low, 8 + 6, 0)
        struct.pack_into("<I", zero_low, 8 + 14, 1)
        cases = [("oversized block", oversized, 100, "block length exceeds"),
                 ("truncated chain", good[:rec_end + 500], 5, "error reading from"),
                 ("flipped byte", flipped, 12, "checksum error in"),
                 ("unknown first type", unknown, 100, "unknown entry type"),
                 # The chain goes on past the recorded size (the checksum
                 # read as a block) and is cut there.
                 ("no last block", no_last, 5, "error reading from"),
                 ("size differs", short_size, 100, "violation of data integrity"),
                 ("64-bit size", zero_low, 100, "violation of data integrity")]
        for what, data, code, text in cases:
            with self.subTest(what):
                shutil.rmtree(self.path("target"), True)
                rc, out = self.extract(None, raw=bytes(data))
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)
                self.write("t.lum", bytes(data))
                rc, out = run(["-df", "t.lum"], self.dir)
                self.assertEqual(rc, code, out)

    def test_unknown_type_after_first(self):
        data = bytearray(muvfmt.write_archive("2.01", [("DR", 0o40755, MTIME, b"a", b""),
                                                      ("DR", 0o40755, MTIME, b"b", b"")]))
        data[8 + 36:8 + 38] = b"QQ"
        self.write("t.lum", bytes(data))
        rc, out = run(["-tf", "t.lum"], self.dir)
        self.assertEqual(rc, 100, out)

    def test_headers(self):
        cases = [(b"MUV 2.02", 1, "archive version 2.02 is not supported"),
                 (b"MUV\x002.01", 1, "windows backup archive"),
                 (b"MUV 2.01", 0, "(version 2.01)")]
        for head, code, text in cases:
            with self.subTest(head=head):
                self.write("h.lum", head)
                rc, out = run(["-tf", "h.lum"], self.dir)
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)


class LongChain(Sandbox):
    """A file that grew while a writer read it until it ended leaves a data
    chain longer than the size in its record (archives written here by the
    independent writer muvfmt.py). The pieces the recorded size counts are
    read, the last of them whole: the stored block or the compressed stream
    that reaches the recorded size gives all its bytes. When that was the
    chain's last block its checksum is compared; blocks behind it are passed
    over with the next entry, unchecked. Either way a warning names the file
    and the entries behind it are read; a chain that ends before its size is
    still refused."""
    HELLO = b"hello"
    extract = Crafted.extract

    def archive(self, version, size, chain):
        """g: a record of `size` bytes followed by `chain`; then h."""
        return (b"MUV " + version.encode() + muvfmt.record("RG", 0o100644, size, MTIME, b"g") + chain +
                muvfmt.record("RG", 0o100644, len(self.HELLO), MTIME, b"h") +
                muvfmt.stored_blocks(self.HELLO, 65536))

    def run_piped(self, args, data):
        """zormuv reading the archive from a pipe (/dev/stdin), fed in pieces
        of 1 to 4,096 bytes."""
        rc, out = pipefeed.run_piped([ZORMUV] + args, data, self.dir, 300)
        return rc, out

    @staticmethod
    def warning(name, size, read, compared):
        head = ("ZORMUV: warning: the archive holds more data for %s than its recorded size of %d "
                "bytes; " % (name, size))
        if read == size:
            return head + "only those are read, the rest is passed over\n"
        return head + "%d bytes are read%s\n" % (read, "" if compared else ", the rest is passed over")

    @staticmethod
    def blocks(*parts):
        """A chain of the given (tag, payload) blocks and the checksum of
        `data` behind them."""
        *blocks, data = parts
        return b"".join(t + struct.pack("<I", len(p)) + p for t, p in blocks) + \
            struct.pack("<I", muvfmt.crc(data))

    def longer_chains(self):
        rnd = random.Random(70)
        grown = bytes(rnd.getrandbits(8) for _ in range(65736))
        text = TEXT[:250000]
        z = muvfmt.encode_stream
        # (what, version, recorded size, the chain, the bytes read, the
        # checksum compared)
        return [
            ("stored, one piece more", "2.01", 65536, muvfmt.stored_blocks(grown[:65636], 65536),
             grown[:65536], False),
            ("compressed, one piece more", "2.01", 65536,
             muvfmt.compressed_blocks(text[:65636], "2.01"), text[:65536], False),
            ("last block longer", "2.01", 100, muvfmt.stored_blocks(grown[:200], 65536),
             grown[:200], True),
            ("last compressed block longer", "2.01", 1000,
             muvfmt.compressed_blocks(text[:5000], "2.01"), text[:5000], True),
            ("second piece longer", "2.01", 65636, muvfmt.stored_blocks(grown, 65536), grown, True),
            ("second compressed piece longer", "2.01", 65636,
             muvfmt.compressed_blocks(text[:70000], "2.01"), text[:70000], True),
            ("last piece of two blocks", "2.01", 100,
             self.blocks((b"UD", grown[:60]), (b"UE", grown[60:120]), grown[:120]), grown[:120], True),
            ("longer block, one more", "2.01", 100,
             self.blocks((b"UD", grown[:200]), (b"UE", grown[200:250]), grown[:250]), grown[:200], False),
            ("longer stream, one more", "2.01", 100,
             self.blocks((b"DA", z(text[:200])), (b"ED", z(text[200:250])), text[:250]), text[:200],
             False),
            # The stream of the last piece is decoded to its end, whatever
            # one call of the decoder can hold.
            ("last stream over 64 KiB", "2.01", 1000, self.blocks((b"ED", z(text[:100000])), text[:100000]),
             text[:100000], True),
            ("2.00 stored", "2.00", 150000, muvfmt.stored_blocks(text, 100000), text[:200000], False),
            ("2.00 stored, last block longer", "2.00", 150000, muvfmt.stored_blocks(text[:180000], 100000),
             text[:180000], True),
            ("2.00 compressed", "2.00", 150000, muvfmt.compressed_blocks(text, "2.00"), text, True),
        ]

    def test_the_last_piece_of_a_longer_chain_is_read_whole(self):
        # Sampled: every version, with the checksum compared and not.
        for what, version, size, chain, data, compared in sampled(self.longer_chains(), lambda r: (r[1], r[5])):
            # The chain as written, and with a checksum that does not fit:
            # found where the last block was read, unseen where it was not.
            wrong = chain[:-4] + struct.pack("<I", muvfmt.crc(data[:size]) ^ 0x5A5A)
            for bad in (False, True):
                raw = self.archive(version, size, wrong if bad else chain)
                code = 12 if bad and compared else 0
                with self.subTest(what, bad_checksum=bad):
                    shutil.rmtree(self.path("target"), True)
                    rc, out = self.extract(None, raw=raw)
                    self.assertEqual(code, rc, out)
                    self.assertIn(self.warning("target/g", size, len(data), compared), out)
                    if code:
                        # A file whose checksum does not fit is not left behind.
                        self.assertIn("ZORMUV: checksum error in target/g", out)
                        self.assertFalse(os.path.lexists(self.path("target", "g")))
                        self.assertFalse(os.path.exists(self.path("target", "h")))
                        continue
                    with open(self.path("target", "g"), "rb") as f:
                        self.assertEqual(data, f.read())
                    with open(self.path("target", "h"), "rb") as f:
                        self.assertEqual(self.HELLO, f.read())
                    # From a pipe the same, the rest of the chain read past.
                    shutil.rmtree(self.path("target"))
                    os.mkdir(self.path("target"))
                    rc, out = self.run_piped(["-xf", "/dev/stdin", "-R", "target"], raw)
                    self.assertEqual(0, rc, out)
                    self.assertIn(self.warning("target/g", size, len(data), compared), out)
                    for name, want in (("g", data), ("h", self.HELLO)):
                        with open(self.path("target", name), "rb") as f:
                            self.assertEqual(want, f.read())
                with self.subTest(what, bad_checksum=bad, command="test"):
                    for rc, out in (run(["-dvf", "c.lum"], self.dir),
                                    self.run_piped(["-dvf", "/dev/stdin"], raw)):
                        self.assertEqual(code, rc, out)
                        self.assertIn(self.warning("g", size, len(data), compared), out)
                        if code:
                            self.assertIn("ZORMUV: checksum error in g", out)
                        else:
                            self.assertIn("d h\n", out)
                    for rc, out in (run(["-tf", "c.lum"], self.dir), self.run_piped(["-tf", "/dev/stdin"], raw)):
                        self.assertEqual(0, rc, out)
                        self.assertEqual(2, out.count(" g\n") + out.count(" h\n"), out)
                if bad:
                    continue
                with self.subTest(what, command="merge"):
                    # A merge copies the chain as it is: the result reads
                    # the same.
                    self.write("m.lum", b"MUV " + version.encode())
                    rc, out = run(["-mf", "c.lum m.lum"], self.dir)
                    self.assertEqual(0, rc, out)
                    with open(self.path("m.lum"), "rb") as f:
                        self.assertEqual(raw, f.read())
                    shutil.rmtree(self.path("target"), True)
                    os.mkdir(self.path("target"))
                    rc, out = run(["-xf", "m.lum", "-R", "target"], self.dir)
                    self.assertEqual(0, rc, out)
                    with open(self.path("target", "g"), "rb") as f:
                        self.assertEqual(data, f.read())

    def test_empty_blocks_behind_the_recorded_size_hold_no_more_data(self):
        """Blocks without data behind the recorded pieces are read up to the
        last block: no warning, and its checksum is compared. A block with
        data behind them is passed over with a warning, unchecked."""
        rnd = random.Random(75)
        data = bytes(rnd.getrandbits(8) for _ in range(65536))
        text = TEXT[:65536]
        z = muvfmt.encode_stream
        # (what, version, the bytes of g, its chain, the checksum compared)
        rows = [
            ("UD 65536 + UE 0", "2.01", data, self.blocks((b"UD", data), (b"UE", b""), data), True),
            ("DA + UE 0", "2.01", text, self.blocks((b"DA", z(text)), (b"UE", b""), text), True),
            ("UD 100 + UD 0 + UE 0", "2.01", data[:100],
             self.blocks((b"UD", data[:100]), (b"UD", b""), (b"UE", b""), data[:100]), True),
            ("2.00: UD 65536 + UE 0", "2.00", data, self.blocks((b"UD", data), (b"UE", b""), data), True),
            ("UD 65536 + UD 0 + UE 5", "2.01", data,
             self.blocks((b"UD", data), (b"UD", b""), (b"UE", b"12345"), data + b"12345"), False),
        ]
        for what, version, content, chain, compared in rows:
            wrong = chain[:-4] + struct.pack("<I", muvfmt.crc(content) ^ 0x5A5A)
            warning = self.warning("%s", len(content), len(content), False)
            for bad in (False, True):
                raw = self.archive(version, len(content), wrong if bad else chain)
                code = 12 if bad and compared else 0
                for how in ("file", "pipe"):
                    with self.subTest(what, bad_checksum=bad, read_from=how):
                        shutil.rmtree(self.path("target"), True)
                        os.mkdir(self.path("target"))
                        if how == "file":
                            self.write("c.lum", raw)
                            runs = [(run(["-xf", "c.lum", "-R", "target"], self.dir), "target/g"),
                                    (run(["-dvf", "c.lum"], self.dir), "g")]
                        else:
                            runs = [(self.run_piped(["-xf", "/dev/stdin", "-R", "target"], raw), "target/g"),
                                    (self.run_piped(["-dvf", "/dev/stdin"], raw), "g")]
                        for (rc, out), shown in runs:
                            self.assertEqual(code, rc, out)
                            if compared:
                                self.assertNotIn("warning", out)
                            else:
                                self.assertIn(warning % shown, out)
                            if code:
                                self.assertIn("ZORMUV: checksum error in %s" % shown, out)
                        if code:
                            # A file whose checksum does not fit is not left behind.
                            self.assertFalse(os.path.lexists(self.path("target", "g")))
                        else:
                            with open(self.path("target", "g"), "rb") as f:
                                self.assertEqual(content, f.read())
                        if not code:
                            with open(self.path("target", "h"), "rb") as f:
                                self.assertEqual(self.HELLO, f.read())

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_an_unprivileged_user_reads_the_last_piece_whole(self):
        data = bytes(range(256)) * 2
        raw = self.archive("2.01", 100, muvfmt.stored_blocks(data, 65536))
        own = self.path("nobody")
        os.mkdir(own)
        os.chmod(self.dir, 0o755)
        self.write("nobody/c.lum", raw)
        os.chown(own, 65534, 65534)
        for args in (["-xf", "c.lum"], ["-dvf", "c.lum"]):
            with self.subTest(args=args):
                p = subprocess.run(["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                                    ZORMUV] + args, cwd=own, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=120)
                out = p.stdout.decode("latin-1")
                self.assertEqual(0, p.returncode, out)
                self.assertIn(self.warning("g", 100, 512, True), out)
        for name, want in (("g", data), ("h", self.HELLO)):
            with open(os.path.join(own, name), "rb") as f:
                self.assertEqual(want, f.read())
            self.assertEqual(65534, os.stat(os.path.join(own, name)).st_uid)

    def test_issue_example_reads_the_recorded_pieces(self):
        """A record of 65,536 bytes with blocks of 65,536 and 100 bytes: the
        one piece the size counts, no checksum, the next entry read."""
        data = bytes(range(256)) * 256 + b"x" * 100
        raw = self.archive("2.01", 65536, muvfmt.stored_blocks(data, 65536))
        rc, out = self.extract(None, raw=raw)
        self.assertEqual(0, rc, out)
        self.assertIn(self.warning("target/g", 65536, 65536, False), out)
        with open(self.path("target", "g"), "rb") as f:
            self.assertEqual(data[:65536], f.read())
        with open(self.path("target", "h"), "rb") as f:
            self.assertEqual(self.HELLO, f.read())

    def test_chain_that_ends_before_its_size_is_refused(self):
        grown = bytes(range(256)) * 257
        integrity = (100, "ZORMUV: violation of data integrity - data blocks of target/g do not "
                          "match the recorded size (error 100). \n")
        # The last stream of a compressed chain is asked for more than its
        # header holds: the decoder refuses it.
        decoder = (11, "ZORMUV: error decompressing target/g (cslib error -22)\n")
        rows = [("2.01", 70000, muvfmt.stored_blocks(grown, 65536), integrity),
                ("2.01", 70000, muvfmt.compressed_blocks(grown, "2.01"), decoder),
                ("2.00", 70000, muvfmt.stored_blocks(grown, 100000), integrity)]
        for version, size, chain, (code, line) in rows:
            with self.subTest(version=version, blocks=chain[:2]):
                shutil.rmtree(self.path("target"), True)
                rc, out = self.extract(None, raw=self.archive(version, size, chain))
                self.assertEqual(code, rc, out)
                self.assertIn(line, out)
                self.assertNotIn("warning", out)
                self.assertFalse(os.path.exists(self.path("target", "h")))


class Create(Sandbox):
    def test_inaccessible(self):
        self.write("ok", b"fine")
        rc, out = run(["-cf", "a.lum", "ok", "missing"], self.dir)
        self.assertEqual(rc, 44, out)
        self.assertIn("ZORMUV: file 'missing' is inaccessible", out)
        self.assertFalse(os.path.exists(self.path("a.lum")))

        rc, out = run(["-cif", "a.lum", "missing", "ok"], self.dir)
        self.assertEqual(rc, 44, out)
        _, entries = muvfmt.read_archive(open(self.path("a.lum"), "rb").read())
        self.assertEqual([e.name_bytes for e in entries], [b"ok"])

        os.remove(self.path("a.lum"))
        rc, out = run(["-cf", "a.lum", "-e", "ok", "missing", "gone"], self.dir)
        self.assertEqual(rc, 44, out)
        log = open(self.path("zormuv.log")).read().splitlines()
        self.assertEqual(log[:2], ["# List of inaccessible files", "# =========================="])
        self.assertEqual(sorted(log[2:]), ["gone", "missing"])
        self.assertNotIn("missing", out)
        self.assertFalse(os.path.exists(self.path("a.lum")))

    def test_failed_create_removes_only_its_archive(self):
        # The archive name is relative to the start directory; -C changes
        # into another directory that holds a file of the same name.
        os.makedirs(self.path("sub"))
        os.makedirs(self.path("work", "sub"))
        self.write("work/sub/a.lum", b"keep me")
        self.write("work/f", b"f")
        rc, out = run(["-cf", "sub/a.lum", "-C", "work", "f", "missing"], self.dir)
        self.assertEqual(rc, 44, out)
        self.assertFalse(os.path.exists(self.path("sub", "a.lum")))
        self.assertEqual(open(self.path("work", "sub", "a.lum"), "rb").read(), b"keep me")

    def test_file_that_shrinks(self):
        # sysfs reports 4096 bytes for files that hold a few.
        src = "/sys/kernel/mm/transparent_hugepage/enabled"
        if not os.path.exists(src) or os.path.getsize(src) <= len(open(src, "rb").read()):
            self.skipTest("no sysfs file with an oversized status")
        rc, out = run(["-cif", "a.lum", src], self.dir)
        self.assertEqual(rc, 44, out)
        self.assertIn("file shrank while it was read", out)
        _, entries = muvfmt.read_archive(open(self.path("a.lum"), "rb").read())
        content = open(src, "rb").read()
        self.assertEqual(entries[0].data, content + bytes(4096 - len(content)))

    def test_file_that_grows(self):
        # A writer keeps appending while the archive is made; what was
        # recorded at the start is stored, the rest is cut off and reported.
        path = self.write("growing", TEXT * 50)
        stop = threading.Event()

        def grow():
            with open(path, "ab") as f:
                for _ in range(20000):
                    if stop.is_set():
                        break
                    f.write(b"more\n" * 800)
                    f.flush()
                    stop.wait(0.002)

        t = threading.Thread(target=grow)
        t.start()
        try:
            rc, out = run(["-cif", "a.lum", "growing"], self.dir)
        finally:
            stop.set()
            t.join()
        self.assertEqual(rc, 44, out)
        self.assertIn("file grew while it was read", out)
        _, entries = muvfmt.read_archive(open(self.path("a.lum"), "rb").read())
        self.assertEqual(entries[0].data, open(path, "rb").read()[:entries[0].size])

        # Recorded as empty and holding data when read (a /proc file): the
        # same report, the entry stays empty.
        if os.path.getsize("/proc/version") == 0 and open("/proc/version", "rb").read():
            rc, out = run(["-cif", "b.lum", "/proc/version"], self.dir)
            self.assertEqual(rc, 44, out)
            self.assertIn("'/proc/version' is inaccessible (file grew while it was read)", out)
            _, entries = muvfmt.read_archive(open(self.path("b.lum"), "rb").read())
            self.assertEqual([(e.size, e.data) for e in entries], [(0, b"")])

    def test_names_that_cannot_be_stored(self):
        long_dir = os.fsencode(self.dir)
        rel = b""
        for i in range(9):
            rel = os.path.join(rel, b"\xe9" * 250)
        os.makedirs(os.path.join(long_dir, rel))
        with open(os.path.join(long_dir, rel, b"f"), "wb") as f:
            f.write(b"x")
        os.symlink(b"t", os.path.join(long_dir, b"bar|link"))
        p = subprocess.run([ZORMUV, "-crif", "a.lum", rel, b"bar|link"], cwd=self.dir,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = p.stdout.decode("latin-1")
        self.assertEqual(p.returncode, 44, out)
        self.assertIn("(name too long)", out)
        self.assertIn("(name contains '|')", out)
        _, entries = muvfmt.read_archive(open(self.path("a.lum"), "rb").read())
        self.assertTrue(all(len(e.name_bytes.decode("latin-1").encode()) < 4352 for e in entries))
        rc, out = run(["-df", "a.lum"], self.dir)
        self.assertEqual(rc, 0, out)

    def test_link_to_pipe_is_not_opened(self):
        os.mkfifo(self.path("fifo"))
        os.symlink("fifo", self.path("lp"))
        rc, out = run(["-crf", "a.lum", "lp"], self.dir, timeout=60)
        self.assertEqual(rc, 0, out)
        _, entries = muvfmt.read_archive(open(self.path("a.lum"), "rb").read())
        self.assertEqual([(e.type, e.name_bytes) for e in entries], [("LK", b"lp|fifo")])

    def test_archive_never_includes_itself(self):
        os.mkdir(self.path("d"))
        self.write("d/f", b"f")
        rc, out = run(["-cf", "./d/a.lum", "d"], self.dir)
        self.assertEqual(rc, 0, out)
        _, entries = muvfmt.read_archive(open(self.path("d", "a.lum"), "rb").read())
        self.assertEqual(sorted(e.name_bytes for e in entries), [b"d", b"d/f"])

        # Another spelling of the archive's own path is still the archive.
        rc, out = run(["-cf", "b.lum", "./b.lum", "d/f"], self.dir)
        self.assertEqual(rc, 0, out)
        _, entries = muvfmt.read_archive(open(self.path("b.lum"), "rb").read())
        self.assertEqual([e.name_bytes for e in entries], [b"d/f"])
        # After -C a file that only shares the archive's name is another file.
        os.makedirs(self.path("w"))
        self.write("w/b.lum", b"not the archive")
        rc, out = run(["-cf", "b.lum", "-C", "w", "b.lum"], self.dir)
        self.assertEqual(rc, 0, out)
        _, entries = muvfmt.read_archive(open(self.path("b.lum"), "rb").read())
        self.assertEqual([(e.name_bytes, e.data) for e in entries],
                         [(b"b.lum", b"not the archive")])

    def test_append(self):
        self.write("f1", b"one")
        self.write("f2", b"two")
        rc, out = run(["-af", "new.lum", "f1"], self.dir)
        self.assertEqual(rc, 0, out)
        rc, out = run(["-af", "new.lum", "f2"], self.dir)
        self.assertEqual(rc, 0, out)
        _, entries = muvfmt.read_archive(open(self.path("new.lum"), "rb").read())
        self.assertEqual([e.data for e in entries], [b"one", b"two"])

        before = open(self.path("new.lum"), "rb").read()
        rc, out = run(["-af", "new.lum", "f1", "missing"], self.dir)
        self.assertEqual(rc, 44, out)
        self.assertEqual(open(self.path("new.lum"), "rb").read(), before)

        for name, content in [("old.lum", muvfmt.write_archive("2.00", [])),
                              ("foreign.lum", b"something else entirely"),
                              ("backup.lum", b"MUV\x002.01")]:
            with self.subTest(name=name):
                self.write(name, content)
                rc, out = run(["-af", name, "f1"], self.dir)
                self.assertEqual(rc, 1, out)
                self.assertIn("can not append to " + name, out)
                self.assertEqual(open(self.path(name), "rb").read(), content)


    def test_failed_write_is_undone(self):
        # A file-size limit makes the archive write fail half-way: an append
        # or a merge goes back to the target's original bytes, a create
        # leaves nothing.
        import resource
        import signal

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        self.write("f1", b"one")
        self.write("big", random.Random(3).randbytes(300000))
        rc, out = run(["-cf", "a.lum", "f1"], self.dir)
        self.assertEqual(rc, 0, out)
        before = open(self.path("a.lum"), "rb").read()
        rc, out = run(["-cf", "s.lum", "big"], self.dir)
        self.assertEqual(rc, 0, out)
        for args, name in ((["-af", "a.lum", "big"], "a.lum"), (["-cf", "b.lum", "big"], "b.lum"),
                           (["-mf", "s.lum,a.lum"], "a.lum")):
            with self.subTest(args=args):
                p = subprocess.run([ZORMUV] + args, cwd=self.dir, preexec_fn=limit,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                out = p.stdout.decode("latin-1")
                self.assertEqual(p.returncode, 4, out)
                self.assertIn("ZORMUV: error writing to " + name, out)
        self.assertEqual(open(self.path("a.lum"), "rb").read(), before)
        self.assertFalse(os.path.exists(self.path("b.lum")))


class OtherCommands(Sandbox):
    def test_merge(self):
        a = muvfmt.write_archive("2.01", [("RG", 0o100644, MTIME, b"a", b"A" * 70000)])
        b = muvfmt.write_archive("2.01", [("RG", 0o100644, MTIME, b"b", b"B")])
        self.write("a.lum", a)
        self.write("b.lum", b)
        rc, out = run(["-mf", "a.lum,b.lum"], self.dir)
        self.assertEqual(rc, 0, out)
        merged = open(self.path("b.lum"), "rb").read()
        self.assertEqual(merged, b + a[8:])
        _, entries = muvfmt.read_archive(merged)
        self.assertEqual([e.name_bytes for e in entries], [b"b", b"a"])

        for name, content in [("old.lum", muvfmt.write_archive("2.00", [])),
                              ("junk.lum", b"junk junk")]:
            with self.subTest(name=name):
                self.write(name, content)
                before = open(self.path("b.lum"), "rb").read()
                rc, out = run(["-mf", name + ",b.lum"], self.dir)
                self.assertNotEqual(rc, 0, out)
                self.assertEqual(open(self.path("b.lum"), "rb").read(), before)

        signed = muvfmt.write_archive("2.01", [("RG", 0o100644, MTIME, b"s", b"S"),
                                               ("RG", 0o40600, MTIME, b"SIGNATURE.SMF",
                                                b"manifest text")])
        self.write("signed.lum", signed)
        for pair in ("signed.lum,b.lum", "b.lum,signed.lum"):
            with self.subTest(pair=pair):
                before = open(self.path("b.lum"), "rb").read()
                rc, out = run(["-mf", pair], self.dir)
                self.assertEqual(rc, 53, out)
                self.assertIn("ZORMUV: signed archives must not be merged", out)
                self.assertEqual(open(self.path("b.lum"), "rb").read(), before)
                self.assertEqual(open(self.path("signed.lum"), "rb").read(), signed)
        self.assertFalse(os.path.exists(self.path("SIGNATURE.SMF")))

        # No system call failed: the message carries no system text (one
        # left over from an earlier call, such as looking for the archive,
        # would be wrong), with one name and with three.
        for names in ("a.lum", "absent.lum", "a.lum,b.lum,absent.lum"):
            with self.subTest(names=names):
                rc, out = run(["-mf", names], self.dir)
                self.assertEqual(rc, 100, out)
                self.assertEqual(out.splitlines()[-1].rstrip(),
                                 "ZORMUV: merging only supported for exactly two archives "
                                 "(error 100).")

    def test_test_and_extract_selection(self):
        self.write("t.lum", muvfmt.write_archive("2.01", [
            ("DR", 0o40755, MTIME, b"d", b""), ("RG", 0o100644, MTIME, b"d/x", b"x"),
            ("RG", 0o100644, MTIME, b"y", b"y")]))
        # Names of which none matches: the not-all-files line and 40, as
        # for names of which some match.
        for names in (["nothing*"], ["no/such/name"], ["no/such/name", "nor/this"]):
            with self.subTest(names=names):
                rc, out = run(["-df", "t.lum"] + names, self.dir)
                self.assertEqual(rc, 40, out)
                self.assertEqual(out.splitlines(), [
                    "ZORMUV: processing archive t.lum (version 2.01)",
                    "ZORMUV: not all files could be tested",
                    "ZORMUV: 0 file(s) tested"])
        # An archive that cannot be opened keeps its own code.
        rc, out = run(["-df", "absent.lum", "y"], self.dir)
        self.assertEqual(rc, 6, out)
        rc, out = run(["-df", "t.lum", "y", "nope"], self.dir)
        self.assertEqual(rc, 40, out)
        self.assertIn("ZORMUV: not all files could be tested", out)
        rc, out = run(["-xf", "t.lum", "d"], self.dir)
        self.assertEqual(rc, 0, out)
        self.assertTrue(os.path.exists(self.path("d", "x")))
        self.assertFalse(os.path.exists(self.path("y")))
        # The -R directory is written with "/" for every backslash.
        rc, out = run(["-xf", "t.lum", "-R", "bs\\sub", "y"], self.dir)
        self.assertEqual(rc, 0, out)
        self.assertEqual(open(self.path("bs", "sub", "y"), "rb").read(), b"y")

    def test_lower_and_flat_change_paths_only(self):
        self.write("t.lum", muvfmt.write_archive("2.01", [
            ("DR", 0o40755, MTIME, b"Dir", b""), ("RG", 0o100644, MTIME, b"Dir/Sub/FILE", b"abc"),
            ("LK", 0o120777, MTIME, b"Dir/Sub/Link", b"../Up/X")]))
        for option, made, link in (("-lower", ["dir", "dir/sub/file"], "dir/sub/link"),
                                   ("-flat", ["Dir", "FILE"], "Link")):
            with self.subTest(option=option):
                out_dir = self.path("out" + option)
                rc, out = run(["-xf", "t.lum", "-R", out_dir, option], self.dir)
                self.assertEqual(rc, 0, out)
                for m in made:
                    self.assertTrue(os.path.exists(os.path.join(out_dir, m)), m)
                self.assertEqual(os.readlink(os.path.join(out_dir, link)), "../Up/X")

    def test_scan(self):
        self.write("here", b"")
        rc, out = run(["-lf", "x.lum", "here", "absent"], self.dir)
        self.assertEqual(rc, 0, out)
        self.assertIn("ZORMUV: some files are missing. See files.log", out)
        self.assertEqual(open(self.path("files.log")).read().splitlines(),
                         ["# ZORMUV: list of missing files", "# ==========================",
                          "absent"])

    def test_free_space_report(self):
        self.write("t.lum", muvfmt.write_archive("2.01", [
            ("RG", 0o100644, MTIME, b"new/a", b"a" * 1000),
            ("RG", 0o100644, MTIME, b"new/b", b"b" * 3000)]))
        rc, out = run(["-tsf", "t.lum"], self.dir)
        self.assertEqual(rc, 0, out)
        self.assertIn("The extraction requires approximately...", out)
        self.assertIn("       3.906250 KB in " + self.dir, out)

        # A record of 2**52 bytes (listing reads no data) cannot fit: code 30
        # and the row with the missing amount. The record is followed by a
        # final block so that its data do not run past the end of the file
        # (a cut-off archive fails the listing with code 5).
        self.write("h.lum", b"MUV 2.01" + muvfmt.record("RG", 0o100644, 0, MTIME, b"huge",
                                                        size_high=1 << 20)
                   + b"UE" + struct.pack("<I", 4) + b"huge" + struct.pack("<I", 0))
        rc, out = run(["-tsf", "h.lum"], self.dir)
        self.assertEqual(rc, 30, out)
        self.assertIn("\nThere is free space missing... \n\t", out)
        self.assertRegex(out, r"\t *[0-9]+\.[0-9]{6} KB in " + re.escape(self.dir))


if __name__ == "__main__":
    unittest.main()
