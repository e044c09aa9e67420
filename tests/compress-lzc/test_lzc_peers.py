"""LZC streams against gzip and compress (ncompress), segment-CRC streams
read by an independent parser, CRC-32 against zlib, the trace file and the
file test drivers."""
import os
import random
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

BUILD = os.environ.get("ZOR_BUILD_DIR", "")
TOOL = os.path.join(BUILD, "tests", "lzc_filetool")
HAVE_COMPRESS = shutil.which("compress") is not None


def raw_crc(data, start=None):
    """The stored form: the CRC register before the final inversion."""
    if start is None:
        return zlib.crc32(data) ^ 0xFFFFFFFF
    return zlib.crc32(data, start ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def pack_lzc(codes, maxbits=13, block=True):
    """Packs LZW codes the way compress(1) does: groups of eight codes, a
    group closed early (padded to full width) when the width grows or
    after a clear code, a short last group. Returns the bytes after the
    3-byte .Z magic."""
    n, maxcode, limit = 9, 511, 1 << maxbits
    free = 257 if block else 256
    out = bytearray()
    acc = nb = 0
    first = True
    for c in codes:
        acc |= c << nb
        nb += n
        if nb == n * 8:
            out += acc.to_bytes(n, "little")
            acc = nb = 0
        clear = block and c == 256 and not first
        if clear:
            free = 256
        elif not first and free < limit:
            free += 1
        first = False
        if free > maxcode or clear:
            if nb:
                out += acc.to_bytes(n, "little")
                acc = nb = 0
            if clear:
                n, maxcode = 9, 511
            else:
                n += 1
                maxcode = limit if n == maxbits else (1 << n) - 1
    if nb:
        out += acc.to_bytes((nb + 7) // 8, "little")
    return bytes(out)


def lzh_to_raw(s):
    """An LZH stream is raw deflate behind 2 + n prefix bits (n in the
    lowest two bits)."""
    v = int.from_bytes(s[8:], "little")
    n = v & 3
    raw = (v >> (2 + n)).to_bytes(len(s) - 8, "little")
    return zlib.decompressobj(-15).decompress(raw)


def ours_header(orglen, byte7=0x8D, method=0x11):
    return struct.pack("<i", orglen) + bytes([method, 0x1F, 0x9D, byte7])


def text(n, seed):
    rng = random.Random(seed)
    words = ("archive block stream header the of compress window code table entry "
             "data length and a group width clear").split()
    parts, size = [], 0
    while size < n:
        w = rng.choice(words) + ("\n" if rng.random() < 0.1 else " ")
        parts.append(w)
        size += len(w)
    return "".join(parts).encode()[:n]


def rand_bytes(n, seed):
    return random.Random(seed).randbytes(n)


def samples():
    real = b""
    lic = "/usr/share/common-licenses"
    if os.path.isdir(lic):
        for name in sorted(os.listdir(lic)):
            path = os.path.join(lic, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    real += f.read()
    with open(TOOL, "rb") as f:
        binary = f.read(200000)
    return {
        "one": b"x",
        "two": b"ab",
        "zeros": bytes(300000),
        "text": text(200000, 1),
        "licenses": real[:300000] or text(1000, 5),
        "binary": binary,
        "random": rand_bytes(100000, 2),
        # a full table, then bytes that do not compress: clear codes
        "text-then-random": text(200000, 3) + rand_bytes(200000, 4),
    }


@unittest.skipUnless(os.path.exists(TOOL), "lzc_filetool not built")
class LzcPeers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lzc-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def tool(self, *args, cwd=None):
        p = subprocess.run([TOOL, *map(str, args)], capture_output=True, cwd=cwd, timeout=120)
        fields = dict(kv.split("=") for kv in p.stdout.decode().split() if "=" in kv)
        return int(fields.get("rc", "-999")), fields, p

    def peer(self, argv, data):
        return subprocess.run(argv, input=data, capture_output=True, timeout=120).stdout

    def test_our_streams_decode_with_gzip_and_compress(self):
        for name, data in samples().items():
            with self.subTest(name):
                src = self.write("in", data)
                rc, f, _ = self.tool("c", src, self.path("z"), 0)
                self.assertEqual(rc, 1)
                z = self.read("z")
                self.assertEqual(z[:8], ours_header(len(data)))
                self.assertEqual(int(f["read"]), len(data))
                self.assertEqual(int(f["written"]), len(z))
                # Small chunks on both sides give the same stream.
                rc, _, _ = self.tool("c", src, self.path("z2"), 0, 51, 53)
                self.assertEqual(rc, 1)
                self.assertEqual(self.read("z2"), z)
                self.assertEqual(self.peer(["gzip", "-dc"], z[5:]), data)
                if HAVE_COMPRESS:
                    self.assertEqual(self.peer(["compress", "-dc"], z[5:]), data)
                    # Until a dictionary clear (compress watches the ratio
                    # at other points) the codes, groups and padding are
                    # those of compress -b13, byte for byte.
                    if name in ("one", "two", "zeros", "text"):
                        self.assertEqual(self.peer(["compress", "-c", "-b13"], data), z[5:])
                for chunks in ((), (51, 51)):
                    rc, _, _ = self.tool("d", self.path("z"), self.path("back"), 0, *chunks)
                    self.assertEqual(rc, 1)
                    self.assertEqual(self.read("back"), data)

    @unittest.skipUnless(HAVE_COMPRESS, "compress (ncompress) not installed")
    def test_compress_streams_decode_with_ours(self):
        data_sets = {
            "text": text(150000, 7),
            "zeros": bytes(200000),
            "text-then-random": text(100000, 8) + rand_bytes(120000, 9) + text(50000, 10),
        }
        for name, data in data_sets.items():
            # (compress -b9 streams are read by neither gzip nor compress)
            for bits in (10, 12, 13, 14):
                with self.subTest(name=name, bits=bits):
                    z = self.peer(["compress", "-c", "-b%d" % bits], data)
                    self.assertEqual(z[:3], bytes([0x1F, 0x9D, 0x80 | bits]))
                    self.write("z", ours_header(len(data), 0x80 | bits) + z[3:])
                    rc, _, _ = self.tool("d", self.path("z"), self.path("back"), 0, 51, 4096)
                    self.assertEqual(rc, 1)
                    self.assertEqual(self.read("back"), data)
                    rc, _, _ = self.tool("d1", self.path("z"))
                    self.assertEqual(rc, 1)
        z = self.peer(["compress", "-c", "-b16"], text(5000, 11))
        self.assertEqual(z[2], 0x90)
        self.write("z", ours_header(5000, z[2]) + z[3:])
        self.assertEqual(self.tool("d1", self.path("z"))[0], -51)

    def test_long_strings_of_14_bit_streams(self):
        # Codes 0, 257, 258, ... each name the string before plus one zero:
        # the last one is longer than 14 336 bytes (the old decode stack).
        last = 257 + 14400
        codes = [0] + list(range(257, last + 1))
        total = 1 + sum(k - 255 for k in range(257, last + 1))
        body = pack_lzc(codes, 14)
        small = pack_lzc(codes[:2001], 14)
        small_total = 1 + sum(k - 255 for k in range(257, 257 + 2000))
        # The packer is checked against gzip on the smaller chain.
        self.assertEqual(self.peer(["gzip", "-dc"], bytes([0x1F, 0x9D, 0x8E]) + small),
                         bytes(small_total))
        self.write("small", ours_header(small_total, 0x8E) + small)
        self.assertEqual(self.tool("d", self.path("small"), self.path("back"), 0, 51, 777)[0], 1)
        self.assertEqual(self.read("back"), bytes(small_total))
        self.write("z", ours_header(total, 0x8E) + body)
        rc, f, _ = self.tool("d", self.path("z"), os.devnull, 0, 4096, 65536)
        self.assertEqual(rc, 1)
        self.assertEqual(int(f["written"]), total)

    def test_crafted_streams(self):
        cases = {
            "first code 256": ([256, 97], -60),
            "first code 300": ([300, 97], -60),
            "code above next free": ([97, 98, 260], -60),
            "clear, then the code being defined": ([97, 256, 98, 257, 99], 1),
            "two clears in a row": ([97, 256, 256, 98, 257, 99], 1),
        }
        for name, (codes, want) in cases.items():
            with self.subTest(name):
                self.write("z", ours_header(5) + pack_lzc(codes))
                self.assertEqual(self.tool("d1", self.path("z"))[0], want)
        # The clear cases decode to what gzip and compress read from the same codes.
        for codes in ([97, 256, 98, 257, 99], [97, 256, 256, 98, 257, 99]):
            with self.subTest(codes=codes):
                z = pack_lzc(codes)
                for peer in (["gzip", "-dc"], ["compress", "-dc"]):
                    self.assertEqual(self.peer(peer, bytes([0x1F, 0x9D, 0x8D]) + z), b"abbbc")
                self.write("z", ours_header(5) + z)
                self.assertEqual(self.tool("d", self.path("z"), self.path("back"))[0], 1)
                self.assertEqual(self.read("back"), b"abbbc")
        self.write("z", ours_header(6, 0x8F) + pack_lzc([97]))
        self.assertEqual(self.tool("d1", self.path("z"))[0], -51)

    def test_segment_crc_streams(self):
        data = text(30000, 12) + rand_bytes(3000, 13)
        src = self.write("in", data)
        for option, outchunk, maxrec in ((0x08, 512, 1016), (0x08, 4096, 4088),
                                         (0x0A, 700, 1016), (0x3A, 1024, 1016)):
            with self.subTest(option=option, outchunk=outchunk):
                rc, _, _ = self.tool("c", src, self.path("z"), option, 1000, outchunk)
                self.assertEqual(rc, 1)
                s = self.read("z")
                self.assertEqual(s[4], 0x19 if option == 0x08 else 0x1A)
                plain = bytearray(s[:8])
                reg = raw_crc(s[:8])
                p, end = 8, len(s) - 8
                while p < end:
                    n, crc = struct.unpack_from("<II", s, p)
                    self.assertTrue(0 < n <= maxrec, n)
                    reg = raw_crc(s[p + 8:p + 8 + n], reg)
                    self.assertEqual(crc, reg)
                    plain += s[p + 8:p + 8 + n]
                    p += 8 + n
                self.assertEqual(p, end)
                self.assertEqual(struct.unpack_from("<II", s, end), (len(data), raw_crc(data)))
                if option == 0x08:
                    self.assertEqual(self.peer(["gzip", "-dc"], bytes(plain[5:])), data)
                else:
                    self.assertEqual(lzh_to_raw(bytes(plain)), data)
                rc, _, _ = self.tool("d", self.path("z"), self.path("back"), 0, 51, 51)
                self.assertEqual(rc, 1)
                self.assertEqual(self.read("back"), data)
                bad = bytearray(s)
                bad[30] ^= 0x10
                self.write("bad", bytes(bad))
                self.assertEqual(self.tool("d", self.path("bad"), self.path("back"))[0], -56)

    def test_crc_matches_zlib(self):
        for name, data in (("empty-ish", b"a"), ("text", text(100000, 14)),
                           ("random", rand_bytes(200001, 15))):
            with self.subTest(name):
                src = self.write("in", data)
                for piece in (1, 1000, 65536, 100000):
                    rc, f, p = self.tool("crc", src, piece)
                    self.assertEqual(p.returncode, 0)
                    self.assertEqual(int(f["crc"], 16), zlib.crc32(data))
                    self.assertEqual(int(f["total"]), len(data))

    def test_trace_file(self):
        src = self.write("abc", b"abc")
        work = self.path("work")
        os.mkdir(work)
        with open(os.path.join(work, "cstrace.trc"), "wb") as f:
            f.write(b"old content that must go\n" * 100)
        rc, _, _ = self.tool("-d", 1, "c", src, self.path("z"), 0, cwd=work)
        self.assertEqual(rc, 1)
        z = self.read("z")
        self.assertEqual(len(z), 12)  # three 9-bit codes in a 4-byte group
        self.assertEqual(z[8:], pack_lzc([0x61, 0x62, 0x63]))
        with open(os.path.join(work, "cstrace.trc"), "rb") as f:
            trace = f.read().decode()
        hreg, zreg, oreg = raw_crc(z[:8]), raw_crc(z), raw_crc(b"abc")
        want = (
            "\n>>CsRCompress: handle =   2   options = 1\n"
            "    user: inlen = 0    outlen = 8\n"
            "    stream length = 3\n"
            "    compress data: pos =      8   CRC = %8x\n"
            "    compress: read =      0     written =      8\n"
            "<<CsRCompress: rc = 3\n"
            "\n>>CsRCompress: handle =   2   options = 0\n"
            "    user: inlen = 3    outlen = 8096\n"
            "    original data: pos =      3   CRC = %8x\n"
            "    compress data: pos =     12   CRC = %8x\n"
            "    compress: read =      3     written =      4\n"
            "<<CsRCompress: end of stream: original CRC = %8x (pos 3)\n"
            "                              compress CRC = %8x (pos 12)\n"
        ) % (hreg, oreg, zreg, oreg, zreg)
        self.assertEqual(trace, want)
        # A trace file that cannot be created: one message, the call goes on.
        os.remove(os.path.join(work, "cstrace.trc"))
        os.mkdir(os.path.join(work, "cstrace.trc"))
        rc, _, p = self.tool("-d", 1, "c", src, self.path("z"), 0, cwd=work)
        self.assertEqual(rc, 1)
        self.assertIn("\nError:trace file could not be opened\n", p.stdout.decode())

    def test_file_driver_errors(self):
        data = text(5000, 16)
        src = self.write("in", data)
        empty = self.write("empty", b"")
        short = self.write("short", b"\x01\x00\x00")
        cases = [
            (("c", self.path("missing"), self.path("o")), -100),
            (("c", src, self.path("no/such/dir/o")), -101),
            (("c", empty, self.path("o")), -104),
            (("d", short, self.path("o")), -102),
            (("d", src, self.path("o")), -102),  # no stream header
            (("cmp", src, src), 0),
            (("cmp", src, self.path("missing")), -101),
            (("cmp", self.path("missing"), src), -100),
            (("cmp", src, self.write("longer", data + b"x")), -106),
            (("cmp", src, self.write("other", data[:-1] + b"?")), -106),
        ]
        for args, want in cases:
            with self.subTest(args=args[0] + " " + os.path.basename(args[1])):
                self.assertEqual(self.tool(*args)[0], want)
        # LZH through the same driver when the option asks for it.
        rc, _, _ = self.tool("c", src, self.path("h"), -1)
        self.assertEqual(rc, 1)
        self.assertEqual(self.read("h")[4], 0x12)
        rc, _, _ = self.tool("d", self.path("h"), self.path("back"), 0, 100, 60)
        self.assertEqual(rc, 1)
        self.assertEqual(self.tool("cmp", src, self.path("back"))[0], 0)


if __name__ == "__main__":
    unittest.main()
