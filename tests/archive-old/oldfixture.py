"""Writer of old-format archives for the tests, built from the format alone.

An old archive is a text directory, one line per entry
("type name mode size stored mtime [checksum]", mode in octal), ended by a
line starting with '#', followed by the stored data of the files in
directory order.  A file's stored data is one compressed stream: an 8-byte
header (original length LE32, method byte, 0x1F 0x9D, parameter) and the
coded bytes.  LZH streams are made with zlib (raw deflate with a 16 KiB
window, behind a 2-bit filler count and that many filler bits), LZC streams
with compress(1) -b13.
The checksum is a CRC-32 (reflected polynomial 0xEDB88320, register from 0,
no final inversion).  In a protected archive every tenth stored byte of an
entry is inverted, except at the start of each 8192-byte read block.
"""

import os
import subprocess
import zlib

_CRC_TABLE = []
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (0xEDB88320 ^ (_c >> 1)) if _c & 1 else _c >> 1
    _CRC_TABLE.append(_c)

BLOCK = 8192


def old_crc(data):
    r = 0
    for b in data:
        r = (r >> 8) ^ _CRC_TABLE[(r ^ b) & 0xFF]
    return r


def stream_header(orig_len, method, param):
    return orig_len.to_bytes(4, "little") + bytes([0x10 | method, 0x1F, 0x9D, param])


def lzh_stream(data, filler=0, level=6):
    """Raw deflate from zlib behind the LZH filler prefix."""
    comp = zlib.compressobj(level, zlib.DEFLATED, -14)  # 16 KiB window of the decoder
    raw = comp.compress(data) + comp.flush()
    fill_bits = (0b101 & ((1 << filler) - 1)) if filler else 0
    value = filler | (fill_bits << 2) | (int.from_bytes(raw, "little") << (2 + filler))
    nbits = 2 + filler + len(raw) * 8
    body = value.to_bytes((nbits + 7) // 8, "little")
    return stream_header(len(data), 2, level) + body


def lzc_stream(data):
    """compress -b13 output behind our stream header."""
    out = subprocess.run(["compress", "-b13", "-c"], input=data, stdout=subprocess.PIPE,
                         check=False).stdout
    if out[:3] != b"\x1f\x9d\x8d":
        raise RuntimeError("unexpected compress output")
    return stream_header(len(data), 1, 0x8D) + out[3:]


def protect(stored):
    """Inverts the bytes the reader inverts back (positions per read block)."""
    buf = bytearray(stored)
    pos = 8
    while pos < len(buf):
        end = min(pos + BLOCK, len(buf))
        k = pos + (10 - pos % 10)
        while k < end:
            buf[k] ^= 0xFF
            k += 10
        pos = end
    return bytes(buf)


class Entry:
    """One directory line plus its stored bytes."""

    def __init__(self, type_, name, mode, data=b"", method="lzh", mtime=1_000_000_000,
                 checksum=True, filler=0, orig=None, stored=None, line=None):
        self.type = type_
        self.name = name
        self.mode = mode
        self.data = data
        self.mtime = mtime
        if type_ == "D" or not data:
            self.stream = b""
        elif method == "lzh":
            self.stream = lzh_stream(data, filler)
        elif method == "lzc":
            self.stream = lzc_stream(data)
        else:
            self.stream = method  # raw bytes given by the caller
        self.checksum = old_crc(data) if checksum is True else checksum
        self.orig = len(data) if orig is None else orig
        self.stored = stored
        self.line = line

    def dir_line(self, stored_len):
        if self.line is not None:
            return self.line
        fields = [self.type, self.name, "%o" % self.mode, str(self.orig), str(stored_len),
                  str(self.mtime)]
        if self.checksum is not None and self.checksum is not False:
            fields.append(str(self.checksum))
        return " ".join(fields) + "\n"


def write_archive(path, entries, protected=False, header=("# old archive",), end="#\n",
                  tail=b""):
    lines = [h + "\n" for h in header]
    blobs = []
    for e in entries:
        data = protect(e.stream) if protected and e.stream else e.stream
        stored = len(data) if e.stored is None else e.stored
        lines.append(e.dir_line(stored))
        blobs.append(data)
    with open(path, "wb") as f:
        f.write("".join(lines).encode("latin-1"))
        if end:
            f.write(end.encode())
        for b in blobs:
            f.write(b)
        f.write(tail)


def text_data(seed, size):
    """Compressible, varied text (zlib never stores it uncompressed)."""
    words = [b"alpha", b"beta", b"gamma", b"delta", b"omega", b"zeta", b"kappa", b"sigma",
             b"lambda", b"theta", b"\n", b"0123", b"xy"]
    x = seed * 2654435761 % (1 << 32) or 1
    out = bytearray()
    while len(out) < size:
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out += words[x % len(words)] + b" "
        out.append(32 + (x >> 8) % 90)
    return bytes(out[:size])


def standard_entries():
    """The main fixture: directories, LZH and LZC files, empty files, blanks."""
    big = text_data(7, 120_000)
    return [
        Entry("D", "dir", 0o755, mtime=1_100_000_000),
        Entry("F", "dir/lzh.txt", 0o644, text_data(1, 3000), "lzh", mtime=1_200_000_000),
        Entry("F", "dir/lzc.txt", 0o600, text_data(2, 5000), "lzc", mtime=1_200_000_100),
        Entry("F", "dir/filler.txt", 0o640, text_data(3, 700), "lzh", filler=3,
              mtime=1_200_000_200),
        Entry("F", "empty.txt", 0o644, b"", mtime=1_200_000_300, checksum=None),
        Entry("F", "sixfields.txt", 0o664, text_data(4, 100), "lzh", mtime=1_200_000_400,
              checksum=None),
        Entry("F", "name with blanks.txt", 0o644, text_data(5, 200), "lzc",
              mtime=1_200_000_500),
        Entry("D", "ro", 0o555, mtime=1_100_000_100),
        Entry("F", "ro/inner.txt", 0o444, text_data(6, 50), "lzh", mtime=1_200_000_600),
        Entry("F", "big.txt", 0o755, big, "lzh", mtime=1_200_000_700),
        Entry("F", "bigc.txt", 0o644, text_data(8, 40_000), "lzc", mtime=1_200_000_800),
    ]


if __name__ == "__main__":
    import sys
    target = sys.argv[1] if len(sys.argv) > 1 else "old.x"
    write_archive(target, standard_entries())
    print(os.path.getsize(target))
