"""LZH streams of the Cs library against zlib, run through the zcs tool.

Our streams are checked with Python's zlib once the 8 header bytes and the
prefix bits are shifted out; zlib's raw deflate streams, wrapped in our
header, are read by our decoder; crafted streams written by a small
independent DEFLATE writer below give each error code.
"""
import ctypes
import os
import random
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lzhmodel  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from sample import sampled  # noqa: E402

TOOLS = os.environ.get("ZOR_TOOLS_DIR", os.path.join(os.getcwd(), "build", "tools"))
ZCS = os.path.join(TOOLS, "zcs")


def lzh_to_raw(s):
    """Raw deflate data of an LZH stream: drop the header and the prefix."""
    v = int.from_bytes(s[8:], "little")
    n = v & 3
    return (v >> (2 + n)).to_bytes(len(s) - 8, "little")


def header(orglen, algorithm=0x12, level=2, magic=b"\x1f\x9d"):
    return orglen.to_bytes(4, "little", signed=orglen < 0) + bytes([algorithm]) + magic + bytes([level])


def wrap_raw(raw, orglen):
    """An LZH stream from raw deflate data: prefix count 0, no filler."""
    v = int.from_bytes(raw, "little") << 2
    return header(orglen) + v.to_bytes(len(raw) + 1, "little")


class BitWriter:
    """DEFLATE bit order: values least significant bit first, Huffman codes
    most significant bit first."""

    def __init__(self):
        self.v = 0
        self.n = 0

    def bits(self, value, count):
        self.v |= value << self.n
        self.n += count
        return self

    def code(self, code, length):
        return self.bits(int(format(code, "0%db" % length)[::-1], 2), length)

    def data(self):
        return self.v.to_bytes((self.n + 7) // 8 + 1, "little")


def canonical(lengths):
    """Canonical codes (RFC 1951 3.2.2) for a list of code lengths."""
    counts = [0] * 17
    for l in lengths:
        counts[l] += 1
    counts[0] = 0
    code, nxt = 0, [0] * 17
    for bits in range(1, 17):
        code = (code + counts[bits - 1]) << 1
        nxt[bits] = code
    codes = []
    for l in lengths:
        if l:
            codes.append(nxt[l])
            nxt[l] += 1
        else:
            codes.append(None)
    return codes


FIXED_LIT = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8
FIXED_LIT_CODES = canonical(FIXED_LIT)
CL_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
# a complete code-length code: symbols 0..12 four bits, 13..18 five bits
CL_LENS = [4] * 13 + [5] * 6
LEN_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
            131, 163, 195, 227, 258]
LEN_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0] + [i // 2 for i in range(2, 28)]


def length_symbol(n):
    for i in range(28, -1, -1):
        if LEN_BASE[i] <= n:
            return 257 + i, n - LEN_BASE[i], LEN_EXTRA[i]


def dist_symbol(d):
    for i in range(29, -1, -1):
        if DIST_BASE[i] <= d:
            return i, d - DIST_BASE[i], DIST_EXTRA[i]


def send_symbols(w, items, lit_codes, lit_lens, dist_codes, dist_lens):
    """items: bytes objects (literals), ('m', length, distance), or ('s', symbol)."""
    for it in items:
        if isinstance(it, bytes):
            for b in it:
                w.code(lit_codes[b], lit_lens[b])
        elif it[0] == "s":
            w.code(lit_codes[it[1]], lit_lens[it[1]])
        else:
            sym, ev, en = length_symbol(it[1])
            w.code(lit_codes[sym], lit_lens[sym]).bits(ev, en)
            dsym, dv, dn = dist_symbol(it[2])
            w.code(dist_codes[dsym], dist_lens[dsym]).bits(dv, dn)


def fixed_block(w, items, last=1):
    w.bits(last, 1).bits(1, 2)
    send_symbols(w, items, FIXED_LIT_CODES, FIXED_LIT, canonical([5] * 30), [5] * 30)
    w.code(FIXED_LIT_CODES[256], 7)


def dynamic_block(w, lit_lens, dist_lens, items, last=1, cl_seq=None, cl_lens=CL_LENS, nl=None,
                  nd=None):
    """cl_seq: the code-length symbols to send ((symbol, extra value, extra bits)
    tuples); by default every length is sent as itself."""
    nl = len(lit_lens) if nl is None else nl
    nd = len(dist_lens) if nd is None else nd
    w.bits(last, 1).bits(2, 2).bits(nl - 257, 5).bits(nd - 1, 5).bits(19 - 4, 4)
    for sym in CL_ORDER:
        w.bits(cl_lens[sym], 3)
    cl_codes = canonical(cl_lens)
    if cl_seq is None:
        cl_seq = [(l, 0, 0) for l in list(lit_lens) + list(dist_lens)]
    for sym, ev, en in cl_seq:
        w.code(cl_codes[sym], cl_lens[sym]).bits(ev, en)
    send_symbols(w, items, canonical(lit_lens), lit_lens, canonical(dist_lens), dist_lens)
    if lit_lens[256]:
        w.code(canonical(lit_lens)[256], lit_lens[256])


def lit_lengths(entries, n=257):
    lens = [0] * n
    for sym, l in entries.items():
        lens[sym] = l
    return lens


def zcs(*args, data=None):
    return subprocess.run([ZCS, *args], input=data, capture_output=True)


def corpus_text():
    out = bytearray()
    for root, _, files in sorted(os.walk("/usr/include")):
        for f in sorted(files):
            if f.endswith(".h"):
                with open(os.path.join(root, f), "rb") as fh:
                    out += fh.read()
            if len(out) > 200000:
                return bytes(out)
    return bytes(out)


def corpus_binary():
    """200 000 bytes from the middle of the first large program in /usr/bin."""
    for name in sorted(os.listdir("/usr/bin")):
        p = os.path.join("/usr/bin", name)
        if os.path.isfile(p) and not os.path.islink(p) and os.path.getsize(p) >= 400000:
            with open(p, "rb") as f:
                f.seek(100000)
                return f.read(200000)
    raise unittest.SkipTest("no large program in /usr/bin")


class Tmp(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def compress(self, data, level=2, isize=1 << 20, osize=1 << 20, name="c"):
        src = self.path("in")
        with open(src, "wb") as f:
            f.write(data)
        r = zcs("-c", "-l", str(level), "-i", str(isize), "-o", str(osize), src, self.path(name))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path(name), "rb") as f:
            return f.read()

    def decompress(self, stream, isize=1 << 20, osize=1 << 20):
        """(exit code, output bytes or stderr text)."""
        with open(self.path("s"), "wb") as f:
            f.write(stream)
        r = zcs("-d", "-i", str(isize), "-o", str(osize), self.path("s"), self.path("x"))
        if r.returncode != 0:
            return r.returncode, r.stderr.decode()
        with open(self.path("x"), "rb") as f:
            return 0, f.read()


class ZlibReadsOurs(Tmp):
    def test_every_level_size_and_kind(self):
        kinds = {
            "text": corpus_text(),
            "binary": corpus_binary(),
            "zeros": bytes(70000),
            "random": random.Random(4).randbytes(70000),
        }
        sizes = [0, 1, 2, 3, 258, 259, 16383, 16384, 16385, 65535, 65536]
        for kind, src in kinds.items():
            self.assertGreaterEqual(len(src), 65536, kind)
        # A sampled run meets every kind, size and level, not every
        # combination.
        for kind, size, level in sampled([(k, n, lv) for k in kinds for n in sizes for lv in range(1, 10)],
                                         lambda r: r[0], lambda r: r[1], lambda r: r[2]):
            data = kinds[kind][:size]
            with self.subTest(kind=kind, size=size, level=level):
                s = self.compress(data, level)
                self.assertEqual(s[:8], header(size, 0x12, level))
                d = zlib.decompressobj(-15)
                self.assertEqual(d.decompress(lzh_to_raw(s)), data)
                self.assertTrue(d.eof)
                if level in (1, 2, 9):
                    self.assertEqual(self.decompress(s), (0, data))

    def test_small_output_areas_give_the_one_shot_bytes(self):
        data = (corpus_text()[:40000] + random.Random(9).randbytes(3000) + bytes(30000))
        areas = [(1, 8), (7, 1), (65536, 3), (1000, 13), (333, 4096)]
        # A sampled run meets every level and every pair of sizes.
        plan = sampled([(level, a) for level in (1, 2, 3, 6, 9) for a in areas], lambda r: r[0], lambda r: r[1])
        for level in sorted({level for level, _ in plan}):
            ref = self.compress(data, level)
            for isize, osize in [a for lv, a in plan if lv == level]:
                with self.subTest(level=level, isize=isize, osize=osize):
                    self.assertEqual(self.compress(data, level, isize, osize), ref)

    def test_empty_stream_and_prefix_follow_rand(self):
        """A fresh process takes its prefix from rand() without seeding it."""
        s = self.compress(b"", 5)
        # the first rand() values of a fresh process, taken in another one
        r = subprocess.run(
            [sys.executable, "-c",
             "import ctypes; l = ctypes.CDLL('libc.so.6'); print(l.rand(), l.rand())"],
            capture_output=True, text=True, check=True)
        r1, r2 = map(int, r.stdout.split())
        n = r1 & 3
        w = BitWriter().bits(n, 2)
        if n:
            w.bits(r2 & ((1 << n) - 1), n)
        w.bits(1, 1).bits(1, 2).code(0, 7)  # last fixed block, end of block
        nbytes = (w.n + 7) // 8
        expected = header(0, 0x12, 5) + w.v.to_bytes(nbytes, "little") + b"\x00"
        self.assertEqual(s, expected)
        self.assertEqual(len(s), 11)


class BytesAsDescribed(Tmp):
    """Our encoder's bytes equal those of the plain model in lzhmodel.py."""

    def test_model_agrees(self):
        rng = random.Random(5)
        pool = [rng.randbytes(20) for _ in range(64)]
        # literal pairs between long matches: levels 3 and up end blocks early
        split = b"".join(rng.randbytes(2) + pool[rng.randrange(64)] for _ in range(4000))
        text = corpus_text()
        inputs = {
            "text": text[:20000],
            "binary": corpus_binary()[:30000],
            "mixed": text[:3000] + rng.randbytes(2000) + bytes(4000) + text[:9000],
            "split": split,
            "window slides": (text[:30000] * 3)[:70000],
            "two bytes": b"ab",
            # random stretches seen again from just within, at and just
            # beyond the reach: positions without an earlier equal 3-byte
            # value within reach are searched for nothing or skipped
            "reach edge": b"".join(r + r[:300] for r in (rng.randbytes(d) for d in (16121, 16122, 16123))),
        }
        # A sampled run models every input and every level.
        for name, level in sampled([(n, lv) for n in inputs for lv in (1, 2, 3, 5, 9)],
                                   lambda r: r[0], lambda r: r[1]):
            data = inputs[name]
            with self.subTest(name=name, level=level):
                s = self.compress(data, level)
                n = s[8] & 3
                r = (s[8] >> 2) & ((1 << n) - 1)
                self.assertEqual(s, lzhmodel.lzh_stream(data, level, n, r))


class OursReadsZlib(Tmp):
    def zlib_raw(self, data, strategy):
        c = zlib.compressobj(6, zlib.DEFLATED, -14, 8, strategy)
        return c.compress(data) + c.flush()

    def test_fixed_and_dynamic_blocks_in_any_split(self):
        data = corpus_text()[:50000] + bytes(5000) + corpus_text()[:20000]
        for strategy, name in [(zlib.Z_FIXED, "fixed"), (zlib.Z_DEFAULT_STRATEGY, "dynamic")]:
            raw = self.zlib_raw(data, strategy)
            # the first block's type bits tell fixed (1) from dynamic (2)
            self.assertEqual((raw[0] >> 1) & 3, 1 if name == "fixed" else 2)
            stream = wrap_raw(raw, len(data))
            for isize, osize in [(1 << 20, 1 << 20), (1, 65536), (65536, 1), (1, 1), (9, 5)]:
                with self.subTest(strategy=name, isize=isize, osize=osize):
                    self.assertEqual(self.decompress(stream, isize, osize), (0, data))


class CraftedStreams(Tmp):
    def expect_error(self, stream, rc):
        for isize, osize in [(1 << 20, 1 << 20), (1, 1)]:
            code, text = self.decompress(stream, isize, osize)
            self.assertEqual(code, 3, text)
            self.assertIn("error %d " % rc, text)

    def test_errors(self):
        lit_a = lit_lengths({97: 1, 256: 1})
        cases = {}
        cases["stored block"] = (header(1) + BitWriter().bits(0, 2).bits(1, 1).bits(0, 2).data(), -22)
        cases["block type 3"] = (header(1) + BitWriter().bits(0, 2).bits(1, 1).bits(3, 2).data(), -22)
        cases["stored after filler"] = (header(1) + BitWriter().bits(3, 2).bits(7, 3).bits(1, 1)
                                        .bits(0, 2).data(), -22)
        cases["287 literal/length codes"] = (
            header(1) + BitWriter().bits(0, 2).bits(1, 1).bits(2, 2).bits(30, 5).bits(0, 5)
            .bits(0, 4).bits(0, 60).data(), -55)
        cases["31 distance codes"] = (
            header(1) + BitWriter().bits(0, 2).bits(1, 1).bits(2, 2).bits(0, 5).bits(30, 5)
            .bits(0, 4).bits(0, 60).data(), -55)
        for sym in (286, 287):
            w = BitWriter().bits(0, 2).bits(1, 1).bits(1, 2).code(FIXED_LIT_CODES[sym], 8).bits(0, 40)
            cases["fixed symbol %d" % sym] = (header(10) + w.data(), -54)
        w = BitWriter().bits(0, 2)
        dynamic_block(w, lit_a, [0], [b"a"])
        cases["all distance lengths zero"] = (header(1) + w.data(), -52)
        w = BitWriter().bits(0, 2)
        dynamic_block(w, lit_lengths({97: 2, 256: 2}), [1], [b"a"])
        cases["incomplete literal/length code"] = (header(1) + w.data(), -52)
        w = BitWriter().bits(0, 2)
        dynamic_block(w, lit_lengths({97: 1, 98: 1, 256: 1}), [1], [])
        cases["over-subscribed code"] = (header(0) + w.data(), -52)
        w = BitWriter().bits(0, 2)
        dynamic_block(w, lit_a, [1, 2], [b"a"])
        cases["incomplete distance code"] = (header(1) + w.data(), -52)
        w = BitWriter().bits(0, 2)
        dynamic_block(w, lit_a, [1], [b"a"], cl_lens=[2, 2, 2] + [0] * 16)
        cases["incomplete code-length code"] = (header(1) + w.data(), -52)
        w = BitWriter().bits(0, 2)
        seq = [(18, 138 - 11, 7), (18, 138 - 11, 7)]  # 276 zeros run past 258
        dynamic_block(w, lit_a, [1], [], cl_seq=seq)
        cases["repeat past the count"] = (header(0) + w.data(), -54)
        # a distance beyond the bytes produced so far
        w = BitWriter().bits(0, 2)
        fixed_block(w, [b"ab", ("m", 3, 3)])
        cases["distance before stream start"] = (header(5) + w.data(), -54)
        # a distance above 16 KiB although enough bytes were produced
        w = BitWriter().bits(0, 2)
        fixed_block(w, [b"x" * 10 + bytes(range(256)) * 70, ("m", 3, 16385)])
        cases["distance above 16 KiB"] = (header(10 + 256 * 70 + 3) + w.data(), -54)
        # output length must equal the header's length
        w = BitWriter().bits(0, 2)
        fixed_block(w, [b"abcd"])
        cases["more bytes than the header says"] = (header(3) + w.data(), -54)
        cases["fewer bytes than the header says"] = (header(5) + w.data(), -54)
        # the same faults far from the stream's end, where whole symbols are
        # decoded from a full bit buffer
        pad = bytes(32)
        w = BitWriter().bits(0, 2)
        fixed_block(w, [b"abcdefghij" * 30])
        cases["more literals than the header says, long stream"] = (header(299) + w.data() + pad, -54)
        w = BitWriter().bits(0, 2)
        fixed_block(w, [b"x" * 60, ("m", 100, 1), b"y" * 40])
        cases["match past the header's length, long stream"] = (header(159) + w.data() + pad, -54)
        w = BitWriter().bits(0, 2)
        fixed_block(w, [b"ab" * 30, ("m", 3, 61), b"z" * 40])
        cases["distance before stream start, long stream"] = (header(103) + w.data() + pad, -54)
        w = BitWriter().bits(0, 2)
        fixed_block(w, [b"abc"])
        cases["bad magic"] = (header(3, magic=b"\x1f\x8b") + w.data(), -50)
        cases["method nibble 3"] = (header(3, algorithm=0x13) + w.data(), -21)
        cases["negative length"] = (header(-1) + w.data(), -50)
        for name, (stream, rc) in cases.items():
            with self.subTest(name):
                self.expect_error(stream, rc)

    def test_what_rfc1951_allows_is_accepted(self):
        cases = {}
        w = BitWriter().bits(0, 2)
        fixed_block(w, [b"abc", ("m", 30, 3), ("m", 258, 1)])
        cases["fixed distance code"] = (w, b"abc" * 11 + b"c" * 258)
        w = BitWriter().bits(0, 2)
        dynamic_block(w, lit_lengths({97: 1, 256: 2, 258: 2}, 259), [1], [b"a", ("m", 4, 1)])
        cases["single-code distance tree"] = (w, b"aaaaa")
        w = BitWriter().bits(0, 2)
        lens = lit_lengths({97: 1, 256: 1})
        seq = [(16, 0, 2)] + [(l, 0, 0) for l in lens[3:]] + [(1, 0, 0)]
        dynamic_block(w, lens, [1], [b"aa"], cl_seq=seq)
        cases["code 16 first repeats length 0"] = (w, b"aa")
        w = BitWriter().bits(3, 2).bits(5, 3)
        fixed_block(w, [b"xyz"], last=0)
        fixed_block(w, [b"w"])
        cases["filler bits and two blocks"] = (w, b"xyzw")
        for name, (w, data) in cases.items():
            with self.subTest(name):
                stream = header(len(data)) + w.data() + b"trailing"
                for isize, osize in [(1 << 20, 1 << 20), (1, 1), (3, 2)]:
                    self.assertEqual(self.decompress(stream, isize, osize), (0, data))

    def test_matches_of_every_short_distance_and_length(self):
        """Copies that overlap their source by any amount, that are short or
        long, and that run over the end of the 16 KiB window: the decoder's
        output equals a byte-by-byte copy and zlib's."""
        import random
        rnd = random.Random(5)
        out = bytearray(rnd.getrandbits(8) for _ in range(64))
        items = [bytes(out)]

        def match(length, dist):
            items.append(("m", length, dist))
            for _ in range(length):
                out.append(out[-dist])

        def literal():
            b = bytes([rnd.getrandbits(8)])
            items.append(b)
            out.extend(b)

        for dist in range(1, 41):
            for length in list(range(3, 21)) + [31, 32, 33, 64, 100, 257, 258]:
                match(length, dist)
                literal()
        while len(out) < 16384 - 100:
            match(258, rnd.randrange(1, 16000))
            literal()
        for dist in (16384, 16383, 9000, 300, 17, 8, 7, 2, 1):
            match(258, dist)
            literal()
        w = BitWriter().bits(0, 2)
        fixed_block(w, items)
        stream = header(len(out)) + w.data()
        self.assertEqual(zlib.decompressobj(-15).decompress(lzh_to_raw(stream)), bytes(out))
        for isize, osize in [(1 << 20, 1 << 20), (7, 1000), (1 << 20, 16384), (100, 3)]:
            with self.subTest(isize=isize, osize=osize):
                self.assertEqual(self.decompress(stream, isize, osize), (0, bytes(out)))

    def test_short_input(self):
        data = corpus_text()[:30000]
        s = self.compress(data)
        for cut in (8, 9, len(s) // 2, len(s) - 2):
            with self.subTest(cut=cut):
                code, text = self.decompress(s[:cut], 1000, 1000)
                self.assertEqual(code, 3)
                self.assertIn("ends inside the stream", text)
        code, text = self.decompress(s[:7])
        self.assertEqual(code, 2)


class Tool(Tmp):
    def test_methods_modes_and_errors(self):
        data = corpus_text()[:60000]
        src = self.path("in")
        with open(src, "wb") as f:
            f.write(data)
        for args in (["-m", "lzc"], ["-m", "lzc", "-s"], ["-s", "-l", "4"], ["-l", "9"]):
            with self.subTest(args=args):
                r = zcs("-c", *args, "-o", "700", src, self.path("c"))
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(self.path("c"), "rb") as f:
                    s = f.read()
                method = 1 if "lzc" in args else 2
                self.assertEqual(s[4], 0x10 | method | (8 if "-s" in args else 0))
                self.assertEqual(self.decompress(s, 13, 999), (0, data))
        self.assertEqual(zcs("-c", src).returncode, 1)
        self.assertEqual(zcs("-c", "-l", "0", src, self.path("c")).returncode, 1)
        self.assertEqual(zcs("-x", src, self.path("c")).returncode, 1)
        r = zcs("-c", self.path("missing"), self.path("c"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("cannot open", r.stderr.decode())


if __name__ == "__main__":
    unittest.main()
