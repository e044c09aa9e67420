"""Deterministic tree for the byte-identity checks of the archive writer.

Builds the same bytes, modes and modification times on every run: many small
files, a few files of several MiB (text-like and binary-like), empty files,
files of exactly one and just over one piece, files whose pieces do not
compress (noise from a seeded hash stream, so they are stored uncompressed)
and a chain of directories with one entry each. Nothing depends on the
umask, the user or the time of day.

Entries are listed by `arguments()` in the order the command line takes
them; the only directory named there is the single-entry chain, so the
order of a directory walk never matters.
"""
import hashlib
import os
import struct

MTIME = 1262347200  # 2010-01-01 12:00:00 UTC
WORDS = ("archive block piece stream record header checksum directory file link "
         "compress extract list merge append scan name mode time size data the of "
         "and to in is for on with as by at from error warning open close read").split()


class Rng:
    """xorshift64*: a small generator whose sequence is fixed here."""

    def __init__(self, seed):
        self.s = seed or 1

    def next(self):
        s = self.s
        s ^= (s >> 12)
        s ^= (s << 25) & 0xFFFFFFFFFFFFFFFF
        s ^= (s >> 27)
        self.s = s
        return (s * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        return (self.next() >> 11) % n


def noise(seed, size):
    """Incompressible bytes: SHA-256 in counter mode."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += hashlib.sha256(b"%d:%d" % (seed, i)).digest()
        i += 1
    return bytes(out[:size])


def text(seed, size):
    """Log-like lines: words, counters and numbers."""
    r = Rng(seed)
    out = []
    n = 0
    i = 0
    while n < size:
        words = " ".join(WORDS[r.below(len(WORDS))] for _ in range(3 + r.below(9)))
        line = "%08d %02d:%02d:%02d %s value=%d\n" % (
            i, r.below(24), r.below(60), r.below(60), words, r.below(100000))
        out.append(line)
        n += len(line)
        i += 1
    return "".join(out).encode()[:size]


def binary(seed, size):
    """Records of little-endian fields with small steps and runs of zeros."""
    r = Rng(seed)
    out = bytearray()
    k = 0
    while len(out) < size:
        kind = r.below(4)
        if kind == 0:
            out += bytes(16 * (1 + r.below(64)))
        else:
            out += struct.pack("<IIHHQ", k, k * 3 + r.below(7), r.below(256), kind,
                               0x1000 + 8 * k)
        k += 1
    return bytes(out[:size])


def mixed(seed, size):
    """Pieces that alternate between compressible and incompressible data, so
    that one file holds both compressed and stored blocks."""
    parts = []
    n = 0
    i = 0
    shapes = (65536, 70000, 65536, 30000, 100000, 65536)
    while n < size:
        m = min(shapes[i % len(shapes)], size - n)
        if i % 3 == 0:
            parts.append(noise(seed * 100 + i, m))
        elif i % 3 == 1:
            parts.append(text(seed * 100 + i, m))
        else:
            parts.append(bytes(m))
        n += m
        i += 1
    return b"".join(parts)


def _files():
    """(relative path, content, mode) for every regular file."""
    files = []
    r = Rng(7)
    for i in range(240):
        size = r.below(5000) if i % 5 else r.below(300)
        if i % 3 == 0:
            data = text(1000 + i, size)
        elif i % 3 == 1:
            data = binary(2000 + i, size)
        else:
            data = noise(3000 + i, size)
        mode = (0o644, 0o600, 0o755, 0o444)[i % 4]
        files.append(("small/s%03d/f%04d.dat" % (i // 40, i), data, mode))
    for i in range(4):
        files.append(("small/empty%d" % i, b"", 0o644))
    files.append(("edge/one-byte", b"Z", 0o644))
    files.append(("edge/piece", text(11, 65536), 0o644))
    files.append(("edge/piece-plus-one", text(12, 65537), 0o644))
    files.append(("edge/zeros", bytes(3 * 65536 + 5), 0o644))
    files.append(("edge/noise-piece", noise(13, 65536), 0o644))
    files.append(("edge/noise-pieces", noise(16, 2 * 65536), 0o644))
    files.append(("edge/noise-tail", text(14, 2 * 65536) + noise(15, 4000), 0o640))
    files.append(("large/log.txt", text(21, 2 * 1024 * 1024 + 123), 0o644))
    files.append(("large/table.bin", binary(22, 2 * 1024 * 1024 + 77), 0o644))
    files.append(("large/mixed.bin", mixed(23, 1024 * 1024 + 999), 0o644))
    return files


DEPTH = 25


def _chain():
    return "/".join("c%02d" % i for i in range(DEPTH))


def build(root):
    """Creates the tree under root (which must not exist)."""
    os.makedirs(root)
    dirs = set()
    for path, data, mode in _files():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        dirs.add(os.path.dirname(path))
        with open(full, "wb") as f:
            f.write(data)
        os.chmod(full, mode)
        os.utime(full, (MTIME, MTIME + len(data) % 1000))
    chain = os.path.join(root, "deep", _chain())
    os.makedirs(chain)
    leaf = os.path.join(chain, "leaf.txt")
    with open(leaf, "wb") as f:
        f.write(text(31, 9000))
    os.chmod(leaf, 0o644)
    os.utime(leaf, (MTIME, MTIME + 5))
    link = os.path.join(root, "edge", "link")
    os.symlink("piece", link)
    os.utime(link, (MTIME, MTIME + 6), follow_symlinks=False)
    d = chain
    while True:
        os.chmod(d, 0o755)
        os.utime(d, (MTIME, MTIME + 7))
        if os.path.normpath(d) == os.path.normpath(os.path.join(root, "deep")):
            break
        d = os.path.dirname(d)
    for rel in dirs:
        os.chmod(os.path.join(root, rel), 0o755)
        os.utime(os.path.join(root, rel), (MTIME, MTIME + 8))


def arguments():
    """Command-line names, relative to the tree's root. The chain of
    directories from deep/c00 down is walked by the tool; every directory on
    it holds exactly one entry, so the walk has one order."""
    names = [path for path, _, _ in _files()]
    names.append("edge/link")
    names.append("deep/c00")
    return sorted(names)


def level_inputs():
    """Inputs whose streams are fixed per compression level."""
    return [
        ("text", text(41, 300000)),
        ("binary", binary(42, 200000)),
        ("mixed", mixed(43, 262144)),
        ("short", b"abcabcabcabc" * 3 + b"xyz"),
    ]
