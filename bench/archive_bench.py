#!/usr/bin/env python3
"""Create and extract a generated tree of mixed content with zormuv and with
tar + gzip -2 in one run; reports wall time, peak memory (GNU time -v) and
archive sizes side by side, and checks that both extractions are complete."""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import time

WORDS = ("archive block piece stream record header checksum directory file link "
         "compress extract list merge append scan name mode time size data the of "
         "and to in is for on with as by at from").split()


def text_chunk(rnd, size):
    out = []
    n = 0
    while n < size:
        line = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(4, 14)))
        line += " %d\n" % rnd.randint(0, 10 ** 6)
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def generate(tree, total):
    """Random (incompressible), text, sparse binary and many small files."""
    rnd = random.Random(1)
    os.makedirs(tree)
    made = 0
    text = text_chunk(rnd, 4 << 20)
    kinds = [("random", 0.3), ("text", 0.4), ("binary", 0.25), ("small", 0.05)]
    for kind, share in kinds:
        budget = int(total * share)
        d = os.path.join(tree, kind)
        os.makedirs(d)
        i = 0
        while budget > 0:
            sub = os.path.join(d, "d%03d" % (i // 200))
            os.makedirs(sub, exist_ok=True)
            if kind == "small":
                size = rnd.randint(0, 16384)
            else:
                size = rnd.choice([1, 65535, 65537, 1 << 20, 7 << 20, 40 << 20])
            size = min(size, budget)
            with open(os.path.join(sub, "f%06d" % i), "wb") as f:
                left = size
                while left > 0:
                    n = min(left, 4 << 20)
                    if kind == "random":
                        f.write(os.urandom(n))
                    elif kind == "text":
                        off = rnd.randrange(len(text) - n) if n < len(text) else 0
                        f.write(text[off:off + n])
                    elif kind == "binary":
                        f.write((bytes(rnd.getrandbits(8) for _ in range(256)) +
                                 bytes(3840)) * (n // 4096) + bytes(n % 4096))
                    else:
                        f.write(text[:n])
                    left -= n
            budget -= max(size, 1)
            made += size
            i += 1
    return made


def timed(cmd, cwd):
    t = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-v"] + cmd, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    wall = time.monotonic() - t
    if p.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (cmd, p.stdout.decode()[-2000:], p.stderr.decode()[-2000:]))
    rss = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)", p.stderr).group(1))
    return wall, rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zormuv", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--size-mb", type=int, default=1024)
    a = ap.parse_args()
    a.zormuv = os.path.abspath(a.zormuv)
    work = os.path.abspath(a.work)
    shutil.rmtree(work, True)
    os.makedirs(work)
    made = generate(os.path.join(work, "tree"), a.size_mb << 20)
    subprocess.run(["sync"])
    print("tree: %.1f MiB" % (made / 2 ** 20), flush=True)

    rows = []
    w, r = timed([a.zormuv, "-cf", "t.lum", "tree"], work)
    rows.append(("create", "zormuv", w, r, os.path.getsize(os.path.join(work, "t.lum"))))
    w, r = timed(["sh", "-c", "tar -cf - tree | gzip -2 > t.tar.gz"], work)
    rows.append(("create", "tar|gzip -2", w, r, os.path.getsize(os.path.join(work, "t.tar.gz"))))
    for d in ("x1", "x2"):
        os.makedirs(os.path.join(work, d))
    w, r = timed([a.zormuv, "-xf", "t.lum", "-R", "x1"], work)
    rows.append(("extract", "zormuv", w, r, 0))
    w, r = timed(["tar", "-xzf", "t.tar.gz", "-C", "x2"], work)
    rows.append(("extract", "tar -xzf", w, r, 0))
    for d in ("x1", "x2"):
        c = subprocess.run(["diff", "-rq", "tree", os.path.join(d, "tree")], cwd=work)
        if c.returncode != 0:
            sys.exit("extraction %s differs from the tree" % d)

    print("%-8s %-12s %9s %10s %12s" % ("step", "tool", "wall s", "peak MiB", "archive MiB"))
    for step, tool, w, r, size in rows:
        print("%-8s %-12s %9.2f %10.1f %12s" % (step, tool, w, r / 1024,
                                                 "%.1f" % (size / 2 ** 20) if size else "-"))
    c, g, x, y = rows
    print("ratios zormuv/peer: create time %.2f, extract time %.2f, size %.3f, "
          "peak memory create %.2f extract %.2f" % (c[2] / g[2], x[2] / y[2], c[4] / g[4],
                                                     c[3] / g[3], x[3] / y[3]))
    shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
