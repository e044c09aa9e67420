#!/usr/bin/env python3
"""Cost per file of extracting, testing and creating many small files, for
two zormuv builds side by side in one run: system calls per file (strace -c)
and CPU time (user + system of the run, best of --rounds), with tar as the
peer for extraction.

  python3 bench/file_cost_bench.py --zormuv build/src/zormuv \\
      --other OLD/build/src/zormuv --work /tmp/file-cost"""
import argparse
import os
import re
import resource
import shutil
import subprocess


def cpu_of(cmd, cwd, rounds, before=None):
    best = None
    for _ in range(rounds):
        if before:
            before()
        t0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
        t1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = (t1.ru_utime - t0.ru_utime) + (t1.ru_stime - t0.ru_stime)
        best = used if best is None else min(best, used)
    return best


def calls_of(cmd, cwd, before=None):
    if not shutil.which("strace"):
        return {}
    if before:
        before()
    log = os.path.join(cwd, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", log] + cmd, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL)
    calls = {}
    for line in open(log):
        m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(\d*)\s*(\w+)$", line)
        if m and m.group(3) != "total":
            calls[m.group(3)] = int(m.group(1))
    return calls


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zormuv", required=True)
    ap.add_argument("--other", help="another build to compare with")
    ap.add_argument("--work", required=True)
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--size", type=int, default=64)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    work = os.path.abspath(a.work)
    shutil.rmtree(work, True)
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    for i in range(a.files):
        with open(os.path.join(tree, "f%05d" % i), "wb") as f:
            f.write(bytes((i + k) & 0xFF for k in range(a.size)))
    builds = [("this", os.path.abspath(a.zormuv))]
    if a.other:
        builds.append(("other", os.path.abspath(a.other)))
    arch = os.path.join(work, "a.lum")
    subprocess.run([builds[0][1], "-cf", arch, "tree"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["tar", "-cf", os.path.join(work, "a.tar"), "tree"], cwd=work, check=True)
    out = os.path.join(work, "out")

    def fresh():
        shutil.rmtree(out, True)
        os.makedirs(out)

    def drop_archive():
        if os.path.exists(os.path.join(work, "c.lum")):
            os.unlink(os.path.join(work, "c.lum"))

    print("%d files of %d bytes; CPU best of %d; calls per file" % (a.files, a.size, a.rounds))
    rows = []
    for label, z in builds:
        rows.append((label + " -x", [z, "-xf", arch, "-R", out], fresh))
        rows.append((label + " -d", [z, "-df", arch], None))
        rows.append((label + " -c", [z, "-cf", "c.lum", "tree"], drop_archive))
    rows.append(("tar -x", ["tar", "-xf", os.path.join(work, "a.tar"), "-C", out], fresh))
    for label, cmd, before in rows:
        cpu = cpu_of(cmd, work, a.rounds, before)
        calls = calls_of(cmd, work, before)
        total = sum(calls.values())
        top = ", ".join("%s %.2f" % (k, v / a.files)
                        for k, v in sorted(calls.items(), key=lambda kv: -kv[1])[:8])
        print("%-10s cpu %.3f s  calls/file %.2f  (%s)" % (label, cpu, total / a.files, top))


if __name__ == "__main__":
    main()
