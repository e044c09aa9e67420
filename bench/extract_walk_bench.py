#!/usr/bin/env python3
"""Extract a tree of many small files 25 directories deep with zormuv and
with tar; reports wall time and, with strace, the calls that walk the tree
(openat, mkdirat, close) side by side, and checks both extractions."""
import argparse
import os
import re
import shutil
import subprocess
import time


def generate(tree, files, depth, branches):
    for b in range(branches):
        d = os.path.join(tree, "b%d" % b, *["level%02d" % i for i in range(depth - 1)])
        os.makedirs(d)
        for f in range(files // branches):
            with open(os.path.join(d, "file%05d" % f), "wb") as out:
                out.write(b"data %d\n" % f)


def measure(cmd, cwd, target):
    shutil.rmtree(target, True)
    os.makedirs(target)
    t = time.monotonic()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - t
    calls = {}
    if shutil.which("strace"):
        shutil.rmtree(target, True)
        os.makedirs(target)
        log = os.path.join(cwd, "strace.txt")
        subprocess.run(["strace", "-c", "-f", "-o", log] + cmd, cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL)
        for line in open(log):
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(\d*)\s*(\w+)$", line)
            if m:
                calls[m.group(3)] = (int(m.group(1)), int(m.group(2) or 0))
    return wall, calls


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zormuv", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--files", type=int, default=8000)
    ap.add_argument("--depth", type=int, default=25)
    a = ap.parse_args()
    zormuv = os.path.abspath(a.zormuv)
    work = os.path.abspath(a.work)
    shutil.rmtree(work, True)
    os.makedirs(work)
    generate(os.path.join(work, "tree"), a.files, a.depth, 8)
    subprocess.run([zormuv, "-cf", "t.lum", "tree"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["tar", "-cf", "t.tar", "tree"], cwd=work, check=True)
    rows = [("zormuv",) + measure([zormuv, "-xf", "t.lum", "-R", "x1"], work,
                                  os.path.join(work, "x1")),
            ("tar",) + measure(["tar", "-xf", "t.tar", "-C", "x2"], work,
                               os.path.join(work, "x2"))]
    for d in ("x1", "x2"):
        if subprocess.run(["diff", "-rq", "tree", os.path.join(d, "tree")], cwd=work).returncode:
            raise SystemExit("extraction %s differs from the tree" % d)
    print("%d files, %d levels" % (a.files, a.depth))
    print("%-8s %8s %16s %16s %10s" % ("tool", "wall s", "openat (failed)", "mkdirat (failed)",
                                        "close"))
    for tool, wall, calls in rows:
        def c(name):
            n, e = calls.get(name, (0, 0))
            return "%d (%d)" % (n, e)
        print("%-8s %8.2f %16s %16s %10s" % (tool, wall, c("openat"), c("mkdirat"),
                                             calls.get("close", (0, 0))[0]))
    shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
