#!/usr/bin/env python3
"""One-core speed of zormuv beside tar with gzip -2 (and tar with zstd -1
for reference), all in one run on the same generated trees.

Every command runs pinned to one CPU with taskset, pipelines included, and is
repeated in rounds in which the tools of a tree take turns (so that a busy
phase of a shared machine falls on all of them); the table shows the best and
the median wall time, the median CPU time (user + system), the archive size
and the peak resident memory (GNU time %M, largest of the pipeline's
processes). Trees:
With --other a second zormuv build runs beside the first ("other" rows).
  mixed   about --size-mb MiB of text, binary records, noise and small files
  flat    --files small files in one directory
  deep    --files small files spread over a chain of 25 directories
Every extraction is compared with its tree once. Nothing is asserted about
time: the numbers are for reading, since other work on the machine moves them.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

WORDS = ("archive block piece stream record header checksum directory file link "
         "compress extract list merge append scan name mode time size data the of "
         "and to in is for on with as by at from error warning open close read").split()


def text_corpus(rnd, size):
    out = []
    n = 0
    i = 0
    while n < size:
        line = "%08d %s value=%d\n" % (i, " ".join(rnd.choice(WORDS)
                                                  for _ in range(rnd.randint(3, 12))),
                                       rnd.randint(0, 99999))
        out.append(line)
        n += len(line)
        i += 1
    return "".join(out).encode()[:size]


def binary_corpus(rnd, size):
    out = bytearray()
    k = 0
    while len(out) < size:
        if rnd.random() < 0.25:
            out += bytes(16 * rnd.randint(1, 64))
        else:
            out += (k).to_bytes(4, "little") + (k * 3 + rnd.randint(0, 6)).to_bytes(4, "little") \
                + rnd.randint(0, 255).to_bytes(2, "little") + bytes(2) + (0x1000 + 8 * k).to_bytes(8, "little")
        k += 1
    return bytes(out[:size])


class Corpora:
    def __init__(self):
        rnd = random.Random(1)
        self.rnd = rnd
        self.text = text_corpus(rnd, 8 << 20)
        self.binary = binary_corpus(rnd, 4 << 20)
        self.noise = rnd.randbytes(8 << 20)

    def piece(self, kind, size):
        src = {"text": self.text, "binary": self.binary, "noise": self.noise}[kind]
        out = bytearray()
        while len(out) < size:
            n = min(size - len(out), len(src) // 2)
            off = self.rnd.randrange(len(src) - n + 1)
            out += src[off:off + n]
        return bytes(out)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_mixed(root, total, c):
    """Large and middle files of text, binary records and noise, and a share
    of small files in subdirectories."""
    os.makedirs(root)
    rnd = random.Random(2)
    shares = [("text", 0.40), ("binary", 0.25), ("noise", 0.20), ("small", 0.15)]
    made = 0
    for kind, share in shares:
        budget = int(total * share)
        i = 0
        while budget > 0:
            d = os.path.join(root, kind, "d%03d" % (i // 100))
            os.makedirs(d, exist_ok=True)
            if kind == "small":
                size = rnd.randint(0, 16384)
                data = c.piece(rnd.choice(["text", "binary", "text", "noise"]), size)
            else:
                size = min(budget, rnd.choice([65535, 65537, 300000, 1 << 20, 5 << 20, 24 << 20]))
                data = c.piece(kind, size)
            write(os.path.join(d, "f%05d" % i), data)
            budget -= max(size, 1)
            made += size
            i += 1
    return made


def make_small(root, files, depth, c):
    """files small files; depth 0 puts them all in one directory, else they
    are spread over a chain of depth directories."""
    os.makedirs(root)
    rnd = random.Random(3 + depth)
    dirs = [root]
    d = root
    for k in range(depth):
        d = os.path.join(d, "d%02d" % k)
        os.makedirs(d)
        dirs.append(d)
    made = 0
    for i in range(files):
        size = rnd.randint(0, 8192)
        data = c.piece("text" if i % 4 else "binary", size)
        write(os.path.join(dirs[i % len(dirs)], "f%05d.txt" % i), data)
        made += size
    return made


def run(cmd, cwd, cpu):
    """Wall seconds, peak RSS in KiB and CPU seconds (user + system, the
    pipeline's processes included) of one pinned run."""
    full = ["/usr/bin/time", "-f", "%M %U %S", "taskset", "-c", str(cpu)] + cmd
    t = time.monotonic()
    p = subprocess.run(full, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - t
    if p.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (cmd, p.stdout.decode()[-2000:], p.stderr.decode()[-2000:]))
    rss, user, system = p.stderr.decode().strip().splitlines()[-1].split()
    return wall, int(rss), float(user) + float(system)


def measure_interleaved(jobs, cwd, cpu, repeat):
    """Runs every job once per round, the jobs of a round one after the
    other, so that slow phases of a shared machine fall on all of them alike.
    jobs: (cmd, before) pairs; per job (best wall, median wall, peak RSS,
    median CPU seconds)."""
    walls = [[] for _ in jobs]
    cpus = [[] for _ in jobs]
    rss = [0 for _ in jobs]
    for _ in range(repeat):
        for k, (cmd, before) in enumerate(jobs):
            if before:
                before()
            w, r, c = run(cmd, cwd, cpu)
            walls[k].append(w)
            cpus[k].append(c)
            rss[k] = max(rss[k], r)
    return [(min(walls[k]), statistics.median(walls[k]), rss[k], statistics.median(cpus[k]))
            for k in range(len(jobs))]


def fresh(path):
    def f():
        shutil.rmtree(path, True)
        os.makedirs(path)
    return f


def same_tree(a, b):
    return subprocess.run(["diff", "-rq", a, b], stdout=subprocess.DEVNULL).returncode == 0


def bench_tree(name, work, zormuv, other, cpu, repeat, rows):
    tree = name
    sh = lambda s: ["sh", "-c", s]
    creates = [
        ("zormuv -c", [zormuv, "-cf", name + ".lum", tree], name + ".lum"),
        ("tar|gzip -2", sh("tar -cf - %s | gzip -2 > %s.tgz" % (tree, name)), name + ".tgz"),
        ("tar zstd -1", ["tar", "-I", "zstd -1", "-cf", name + ".tzst", tree], name + ".tzst"),
    ]
    if other:
        creates.insert(1, ("other -c", [other, "-cf", name + ".other.lum", tree], name + ".other.lum"))
    out = os.path.join(work, "x-" + name)
    extracts = [
        ("zormuv -x", [zormuv, "-xf", name + ".lum", "-R", out]),
        ("tar -xzf", ["tar", "-xzf", name + ".tgz", "-C", out]),
        ("tar zstd -d", ["tar", "-I", "zstd -d", "-xf", name + ".tzst", "-C", out]),
    ]
    if other:
        extracts.insert(1, ("other -x", [other, "-xf", name + ".other.lum", "-R", out]))
    def remover(a):
        def f():
            p = os.path.join(work, a)
            if os.path.exists(p):
                os.remove(p)
        return f
    results = measure_interleaved([(cmd, remover(arch)) for _, cmd, arch in creates],
                                  work, cpu, repeat)
    for (tool, cmd, arch), (best, med, rss, cpu_s) in zip(creates, results):
        rows.append((name, "create", tool, best, med, rss,
                     os.path.getsize(os.path.join(work, arch)), cpu_s))
    if other:
        with open(os.path.join(work, name + ".lum"), "rb") as f1, \
                open(os.path.join(work, name + ".other.lum"), "rb") as f2:
            same = f1.read() == f2.read()
        print("%s: archives of the two builds %s" % (name, "identical" if same else "DIFFER"),
              flush=True)
    for tool, cmd in extracts:
        fresh(out)()
        run(cmd, work, cpu)
        if not same_tree(os.path.join(work, tree), os.path.join(out, tree)):
            sys.exit("%s: extraction by %s differs from the tree" % (name, tool))
    results = measure_interleaved([(cmd, fresh(out)) for _, cmd in extracts], work, cpu, repeat)
    for (tool, cmd), (best, med, rss, cpu_s) in zip(extracts, results):
        rows.append((name, "extract", tool, best, med, rss, 0, cpu_s))
    shutil.rmtree(out, True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zormuv", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--size-mb", type=int, default=400)
    ap.add_argument("--files", type=int, default=8000)
    ap.add_argument("--cpu", type=int, default=0)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--trees", default="mixed,flat,deep")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--other", help="a second zormuv build measured beside the first "
                    "(for example the one before a change)")
    a = ap.parse_args()
    zormuv = os.path.abspath(a.zormuv)
    other = os.path.abspath(a.other) if a.other else None
    work = os.path.abspath(a.work)
    shutil.rmtree(work, True)
    os.makedirs(work)
    c = Corpora()
    trees = a.trees.split(",")
    for t in trees:
        p = os.path.join(work, t)
        if t == "mixed":
            made = make_mixed(p, a.size_mb << 20, c)
        elif t == "flat":
            made = make_small(p, a.files, 0, c)
        elif t == "deep":
            made = make_small(p, a.files, 25, c)
        else:
            sys.exit("unknown tree " + t)
        print("tree %s: %.1f MiB" % (t, made / 2 ** 20), flush=True)
    subprocess.run(["sync"])

    rows = []
    for t in trees:
        bench_tree(t, work, zormuv, other, a.cpu, a.repeat, rows)

    print("\none CPU (taskset -c %d), %d rounds, the tools of a tree taking turns in each; "
          "wall seconds best / median, CPU seconds (user + system) median" % (a.cpu, a.repeat))
    print("%-6s %-8s %-12s %8s %8s %8s %9s %11s %9s %9s" % (
        "tree", "step", "tool", "best s", "median s", "cpu s", "peak MiB", "archive MiB",
        "vs peer", "cpu vs"))
    peers = {"create": "tar|gzip -2", "extract": "tar -xzf"}
    for tree, step, tool, best, med, rss, size, cpu_s in rows:
        peer = [r for r in rows if r[0] == tree and r[1] == step and r[2] == peers[step]][0]
        ratio = peer[3] / best if best > 0 else 0
        cratio = peer[7] / cpu_s if cpu_s > 0 else 0
        print("%-6s %-8s %-12s %8.3f %8.3f %8.3f %9.1f %11s %8.2fx %8.2fx" % (
            tree, step, tool, best, med, cpu_s, rss / 1024,
            "%.1f" % (size / 2 ** 20) if size else "-", ratio, cratio))
    print("(vs peer: the peer's best wall time divided by this tool's; cpu vs: the same for "
          "the median CPU time; above 1 is faster)")
    if not a.keep:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
