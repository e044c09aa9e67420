#!/usr/bin/env python3
"""Fixed cost of one run beside the peer that does the same small job:

  zormuv -tf of a one-file archive    beside  tar -tf of the same file
  zormuv -h                           beside  tar --help
  zcp 1100 4110 of a 10-byte input    beside  iconv -f latin1 -t utf-8

Every command runs pinned to one CPU and the commands take turns in each
round (a busy phase of a shared machine falls on all of them alike). The CPU
time (user + system) and the peak resident memory of each run come from
wait4 of that process alone, started by the small launcher bench/runcost.c; the table shows medians over the rounds, the
largest peak, and the ratio of our median CPU time to the peer's (below 1 is
cheaper than the peer). With --other-zormuv / --other-zcp a second build runs
beside the first (for example the one before a change). The column "procs"
counts the processes each command starts besides itself, seen once under
strace -f (every started process shows in the CPU time of the run; "?"
without strace). Nothing is asserted: the numbers are for reading.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(runcost, cmd, cwd, cpu, stdin_path):
    """CPU seconds, wall seconds, peak RSS (KiB) and exit code of one run,
    pinned to one CPU and measured by the small runcost launcher."""
    with open(stdin_path, "rb") as fin:
        p = subprocess.run([runcost, str(cpu)] + cmd, cwd=cwd, stdin=fin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, check=True)
    # The command's own error output goes before runcost's line.
    cpu_us, wall_us, rss, code = p.stderr.decode(errors="replace").splitlines()[-1].split()
    return int(cpu_us) / 1e6, int(wall_us) / 1e6, int(rss), int(code)


def processes_started(cmd, cwd, stdin_path):
    """Programs the command's processes executed besides the command itself,
    from strace -f; None without strace."""
    if shutil.which("strace") is None:
        return None
    fd, log = tempfile.mkstemp(prefix="zor-startup-strace")
    os.close(fd)
    try:
        with open(stdin_path, "rb") as fin:
            subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve", "-o", log] + cmd, cwd=cwd, stdin=fin,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(log, errors="replace") as f:
            return max(0, len(re.findall(r"execve\(.* = 0$", f.read(), re.M)) - 1)
    except OSError:
        return None
    finally:
        os.unlink(log)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zormuv", required=True)
    ap.add_argument("--zcp", required=True)
    ap.add_argument("--runcost", required=True, help="the runcost launcher (bench/runcost.c)")
    ap.add_argument("--other-zormuv", help="a second zormuv build measured beside the first")
    ap.add_argument("--other-zcp", help="a second zcp build measured beside the first")
    ap.add_argument("--cpu", type=int, default=0)
    ap.add_argument("--rounds", type=int, default=101)
    a = ap.parse_args()
    for k in ("zormuv", "zcp", "runcost", "other_zormuv", "other_zcp"):
        if getattr(a, k):
            setattr(a, k, os.path.abspath(getattr(a, k)))
    for tool in ("tar", "iconv"):
        if shutil.which(tool) is None:
            sys.exit("%s is not on PATH" % tool)

    work = tempfile.mkdtemp(prefix="zor-startup-")
    try:
        with open(os.path.join(work, "one.txt"), "wb") as f:
            f.write(b"one small file\n")
        with open(os.path.join(work, "ten.txt"), "wb") as f:
            f.write(b"0123456789")
        empty = os.path.join(work, "empty")
        open(empty, "wb").close()
        ten = os.path.join(work, "ten.txt")
        subprocess.run([a.zormuv, "-cf", "one.lum", "one.txt"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["tar", "-cf", "one.tar", "one.txt"], cwd=work, check=True)

        # (pair, tool, command, standard input)
        jobs = []
        def pair(name, ours, other, peer, stdin):
            jobs.append((name, "zormuv" if "zcp" not in name else "zcp", ours, stdin))
            if other:
                jobs.append((name, "other build", other, stdin))
            jobs.append((name, peer[0], peer, stdin))
        pair("list one file", [a.zormuv, "-tf", "one.lum"],
             [a.other_zormuv, "-tf", "one.lum"] if a.other_zormuv else None,
             ["tar", "-tf", "one.tar"], empty)
        pair("help text", [a.zormuv, "-h"], [a.other_zormuv, "-h"] if a.other_zormuv else None,
             ["tar", "--help"], empty)
        pair("zcp 10 bytes", [a.zcp, "1100", "4110"],
             [a.other_zcp, "1100", "4110"] if a.other_zcp else None,
             ["iconv", "-f", "latin1", "-t", "utf-8"], ten)

        # Exit codes as the tools give them, once before measuring.
        codes = [run_once(a.runcost, cmd, work, a.cpu, stdin)[3] for _, _, cmd, stdin in jobs]
        procs = [processes_started(cmd, work, stdin) for _, _, cmd, stdin in jobs]
        cpus = [[] for _ in jobs]
        walls = [[] for _ in jobs]
        rss = [0 for _ in jobs]
        for _ in range(a.rounds):
            for k, (_, _, cmd, stdin) in enumerate(jobs):
                c, w, r, _ = run_once(a.runcost, cmd, work, a.cpu, stdin)
                cpus[k].append(c)
                walls[k].append(w)
                rss[k] = max(rss[k], r)
    finally:
        shutil.rmtree(work, True)

    goals = {"list one file": 1.5, "help text": 1.5, "zcp 10 bytes": 2.0}
    print("one CPU (CPU %d), %d rounds, the commands taking turns in each; medians of "
          "CPU time (user + system) and wall time, largest peak RSS" % (a.cpu, a.rounds))
    print("%-14s %-12s %10s %10s %9s %5s %5s %9s %6s" % ("job", "tool", "cpu ms", "wall ms",
                                                          "peak KiB", "exit", "procs", "cpu/peer", "goal"))
    for k, (name, tool, cmd, _) in enumerate(jobs):
        peer = [i for i, j in enumerate(jobs) if j[0] == name][-1]
        pc = statistics.median(cpus[peer])
        mc = statistics.median(cpus[k])
        ratio = "%.2fx" % (mc / pc) if k != peer and pc > 0 else "-"
        goal = "<%.1fx" % goals[name] if k != peer and tool != "other build" else ""
        print("%-14s %-12s %10.3f %10.3f %9d %5d %5s %9s %6s" % (
            name, tool, mc * 1e3, statistics.median(walls[k]) * 1e3, rss[k], codes[k],
            "?" if procs[k] is None else procs[k], ratio, goal))
    print("(cpu/peer: our median CPU time divided by the peer's; the goal is a bound on it; "
          "procs: processes started besides the command)")


if __name__ == "__main__":
    main()
