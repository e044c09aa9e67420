#!/usr/bin/env python3
"""Times, in one run, what naming files costs zormuv beside naming their
directory: 10,000 files given one by one with -A, and a 60,000-name -X list
against 60,000 names given with -A, each beside the same files reached
through their directory (and tar -T as a peer). Prints the times and the
ratio list/directory (target: within 2x)."""
import argparse
import os
import shutil
import subprocess
import time


def make_files(d, count):
    os.makedirs(d)
    for i in range(count):
        with open(os.path.join(d, "file%06d.txt" % i), "wb") as f:
            f.write(b"%d\n" % i)


def timed(cmd, cwd, expect=(0,)):
    start = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if p.returncode not in expect:
        raise SystemExit("%s failed (%d): %s" % (" ".join(cmd), p.returncode, p.stderr[:500]))
    return took


def best(cmd, cwd, runs):
    return min(timed(cmd, cwd) for _ in range(runs))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zormuv", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    z = os.path.abspath(a.zormuv)
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    w = a.work

    # 10,000 names one by one against their directory.
    make_files(os.path.join(w, "ten"), 10_000)
    names = sorted("ten/" + n for n in os.listdir(os.path.join(w, "ten")))
    with open(os.path.join(w, "ten.txt"), "w") as f:
        f.write("".join(n + "\n" for n in names))
    by_list = best([z, "-cf", "l.lum", "-A", "ten.txt"], w, a.runs)
    by_dir = best([z, "-cf", "d.lum", "ten"], w, a.runs)
    tar = best(["tar", "-cf", "t.tar", "-T", "ten.txt"], w, a.runs)
    print("10,000 names via -A      %8.3f s" % by_list)
    print("the same by directory    %8.3f s" % by_dir)
    print("tar -T (peer)            %8.3f s" % tar)
    print("ratio -A / directory     %8.2f" % (by_list / by_dir))

    # 60,000 names with a 60,000-name exclusion list (half of it real).
    make_files(os.path.join(w, "sixty"), 60_000)
    names = sorted("sixty/" + n for n in os.listdir(os.path.join(w, "sixty")))
    with open(os.path.join(w, "sixty.txt"), "w") as f:
        f.write("".join(n + "\n" for n in names))
    excluded = names[::2] + ["sixty/gone%06d" % i for i in range(30_000)]
    with open(os.path.join(w, "exclude.txt"), "w") as f:
        f.write("".join(n + "\n" for n in excluded))
    by_list = best([z, "-cf", "l.lum", "-A", "sixty.txt", "-X", "exclude.txt"], w, a.runs)
    by_dir = best([z, "-cf", "d.lum", "-X", "exclude.txt", "sixty"], w, a.runs)
    tar = best(["tar", "-cf", "t.tar", "-X", "exclude.txt", "-T", "sixty.txt"], w, a.runs)
    print("60,000 names -A with -X  %8.3f s" % by_list)
    print("directory with -X        %8.3f s" % by_dir)
    print("tar -T -X (peer)         %8.3f s" % tar)
    print("ratio -A / directory     %8.2f" % (by_list / by_dir))
    shutil.rmtree(w, ignore_errors=True)


if __name__ == "__main__":
    main()
