#!/usr/bin/env python3
"""One name many times in a signed archive: a -T map of N files (60,000 by
default) onto the one name d/x, signed with the test PKI and a local
time-stamp authority; then -tVf on the archive, and -M -f on the manifest an
extraction wrote (the name's last version on disk). Each step runs for this
build and for a previous one (--base, e.g. the build of the previous main)
side by side, in --rounds rounds taking turns, pinned to one CPU, with
wall and CPU seconds (user + system; on a busy machine the CPU time is the
fairer figure). A second, smaller count (--small)
shows how the time grows with the count.

With --backslash it times -M on names with a backslash instead: N signed
files "d/a\\K" (listed as "d/a/K"; --count and --small), and N signed files
"d/sub/fK" beside N unrelated files "z\\K" that an extraction never wrote
in "d" (--beside)."""
import argparse
import os
import shutil
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from tsa_server import Authority, Server  # noqa: E402
sys.path.insert(0, HERE)
from sign_bench import timed as run  # noqa: E402


def prepare(work, count, zormuv, sign, env, cpu):
    """The signed archive of count files mapped onto d/x, and an extraction
    of it with its manifest."""
    os.makedirs(work)
    src = os.path.join(work, "src")
    os.makedirs(src)
    with open(os.path.join(work, "map.txt"), "w") as m:
        for i in range(count):
            name = "f%06d" % i
            with open(os.path.join(src, name), "w") as f:
                f.write("version %d\n" % i)
            m.write("src/%s d/x\n" % name)
    run([zormuv, "-cf", "r.lum", "-S", *sign, "-T", "map.txt", "src"], work, env, cpu)
    run([zormuv, "-xVf", "r.lum", "-R", "out", "-manifest", "r.smf"], work, env, cpu)
    with open(os.path.join(work, "out", "d", "x")) as f:
        if f.read() != "version %d\n" % (count - 1):
            sys.exit("the extraction did not leave the last version of d/x")


def prepare_backslash(work, count, beside, zormuv, sign, env, cpu):
    """The signed archive of count files "d/a\\K", or with beside of count
    files "d/sub/fK" and, after the extraction, count files "z\\K" in
    out/d."""
    os.makedirs(work)
    folder = os.path.join(work, "d", "sub" if beside else "")
    os.makedirs(folder)
    for i in range(count):
        name = ("f%06d" if beside else "a\\%06d") % i
        with open(os.path.join(folder, name), "w") as f:
            f.write("file %d\n" % i)
    run([zormuv, "-cf", "r.lum", "-S", *sign, "d"], work, env, cpu)
    run([zormuv, "-xVf", "r.lum", "-R", "out", "-manifest", "r.smf"], work, env, cpu)
    if beside:
        for i in range(count):
            with open(os.path.join(work, "out", "d", "z\\%06d" % i), "w") as f:
                f.write("stray %d\n" % i)


def backslash(a, builds, sign, env):
    cases = [(n, False) for n in sorted({a.small, a.count})] + [(a.beside, True)]
    for count, beside in cases:
        work = os.path.join(a.work, "b%d%s" % (count, "z" if beside else ""))
        prepare_backslash(work, count, beside, builds[0][1], sign, env, a.cpu)
        times = {b: [] for b, _ in builds}
        for _ in range(a.rounds):
            for label, z in builds:
                times[label].append(run([z, "-M", "-f", "r.smf"], os.path.join(work, "out"), env, a.cpu))
        what = ("%d files d/sub/fK beside %d files z\\K" % (count, count) if beside else
                "%d files d/a\\K" % count)
        print("-M -f manifest, %s, CPU %d, %d round(s); best (median):" % (what, a.cpu, a.rounds))
        print("  %-12s %17s %17s" % ("", "wall seconds", "CPU seconds"))
        for label, _ in builds:
            w = [x[0] for x in times[label]]
            c = [x[1] for x in times[label]]
            print("  %-12s %8.2f (%6.2f) %8.2f (%6.2f)" % (label, min(w), statistics.median(w), min(c),
                                                           statistics.median(c)))
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zormuv", required=True, help="this build's tool")
    ap.add_argument("--base", required=True, help="the previous build's tool")
    ap.add_argument("--work", required=True)
    ap.add_argument("--count", type=int, default=60000)
    ap.add_argument("--small", type=int, default=20000)
    ap.add_argument("--cpu", type=int, default=0)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--backslash", action="store_true", help="time -M on names with a backslash")
    ap.add_argument("--beside", type=int, default=120000)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    authority = Authority(os.path.join(a.work, "pki"))
    tsa = Server(authority.handler, limit=100)
    env = dict(os.environ, SECUDIR=authority.pki, OPENSSL_CONF="/dev/null")
    sign = ["-tsaurl", tsa.url, "-key", os.path.join(authority.pki, "signer.pse"), "-pwd", "test"]
    builds = (("this build", os.path.abspath(a.zormuv)), ("previous", os.path.abspath(a.base)))
    try:
        if a.backslash:
            backslash(a, builds, sign, env)
            return
        counts = sorted({a.small, a.count})
        for count in counts:
            work = os.path.join(a.work, str(count))
            prepare(work, count, builds[0][1], sign, env, a.cpu)
            times = {(b, s): [] for b, _ in builds for s in ("tV", "M")}
            for _ in range(a.rounds):
                for label, z in builds:
                    times[(label, "tV")].append(run([z, "-tVf", "r.lum"], work, env, a.cpu))
                    times[(label, "M")].append(run([z, "-M", "-f", "r.smf"], os.path.join(work, "out"), env, a.cpu))
            for title, k in (("wall seconds", 0), ("CPU seconds (user + system)", 1)):
                print("%d repeats of one name, CPU %d, %d round(s); %s, best (median):" % (
                    count, a.cpu, a.rounds, title))
                print("  %-12s %17s %17s" % ("", "-tVf archive", "-M -f manifest"))
                for label, _ in builds:
                    tv = [x[k] for x in times[(label, "tV")]]
                    m = [x[k] for x in times[(label, "M")]]
                    print("  %-12s %8.2f (%6.2f) %8.2f (%6.2f)" % (label, min(tv), statistics.median(tv), min(m),
                                                                   statistics.median(m)))
            shutil.rmtree(work, ignore_errors=True)
    finally:
        tsa.close()
        shutil.rmtree(a.work, ignore_errors=True)


if __name__ == "__main__":
    main()
