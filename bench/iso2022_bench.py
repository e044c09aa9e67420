#!/usr/bin/env python3
"""Reading ISO-2022-JP (8200) through zcp beside another zcp build (for
example the one before a change) and glibc iconv, on one core:

  zcp 8200 4110   beside  iconv -f ISO-2022-JP -t UTF-8
  zcp 8200 8000   beside  iconv -f ISO-2022-JP -t SHIFT_JIS

The text (about 36 MB by default) is written by Python's iso2022_jp codec:
lines of kana, kanji and ASCII words, so that the input switches sets every
few bytes. Every command runs pinned to one CPU through bench/runcost.c and
the commands take turns in each round; the table shows the medians of the
CPU time (user + system) and the ratio to the first zcp. Nothing is
asserted: the numbers are for reading.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile


def text(size, seed):
    rng = random.Random(seed)
    kana = [chr(c) for c in range(0x3041, 0x3094)] + [chr(c) for c in range(0x30A1, 0x30F7)]
    kanji = list("亜字漢語日本中文時間会社電話学校先生明日今年東京大阪")
    words = ["abc", "ZORMUV", "2026", "file", "x", "the", "data"]
    lines, n = [], 0
    while n < size:
        parts = []
        for _ in range(rng.randint(3, 12)):
            k = rng.random()
            if k < 0.4:
                parts.append("".join(rng.choice(kana) for _ in range(rng.randint(1, 8))))
            elif k < 0.7:
                parts.append("".join(rng.choice(kanji) for _ in range(rng.randint(1, 4))))
            else:
                parts.append(" " + rng.choice(words) + " ")
        line = ("".join(parts) + "\n").encode("iso2022_jp")
        lines.append(line)
        n += len(line)
    return b"".join(lines)


def run_once(runcost, cmd, cpu, stdin_path):
    with open(stdin_path, "rb") as fin:
        p = subprocess.run([runcost, str(cpu)] + cmd, stdin=fin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, check=True)
    cpu_us, wall_us, rss, code = p.stderr.decode(errors="replace").splitlines()[-1].split()
    return int(cpu_us) / 1e6, int(code)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zcp", required=True)
    ap.add_argument("--other-zcp", help="a second zcp build measured beside the first")
    ap.add_argument("--runcost", required=True, help="the runcost launcher (bench/runcost.c)")
    ap.add_argument("--mb", type=int, default=36)
    ap.add_argument("--cpu", type=int, default=0)
    ap.add_argument("--rounds", type=int, default=7)
    a = ap.parse_args()
    if shutil.which("iconv") is None:
        sys.exit("iconv is not on PATH")
    work = tempfile.mkdtemp(prefix="zor-iso2022-")
    try:
        src = os.path.join(work, "jis.txt")
        with open(src, "wb") as f:
            f.write(text(a.mb * 1000000, 1))
        jobs = []
        for to, peer in (("4110", "UTF-8"), ("8000", "SHIFT_JIS")):
            jobs.append(("8200 -> " + to, "zcp", [os.path.abspath(a.zcp), "8200", to]))
            if a.other_zcp:
                jobs.append(("8200 -> " + to, "other zcp", [os.path.abspath(a.other_zcp), "8200", to]))
            jobs.append(("8200 -> " + to, "iconv", ["iconv", "-f", "ISO-2022-JP", "-t", peer]))
        codes = [run_once(a.runcost, cmd, a.cpu, src)[1] for _, _, cmd in jobs]
        cpus = [[] for _ in jobs]
        for _ in range(a.rounds):
            for k, (_, _, cmd) in enumerate(jobs):
                cpus[k].append(run_once(a.runcost, cmd, a.cpu, src)[0])
    finally:
        shutil.rmtree(work, True)
    print("%d MB of ISO-2022-JP, one CPU (CPU %d), %d rounds taking turns; median CPU time" % (a.mb, a.cpu, a.rounds))
    print("%-14s %-10s %9s %5s %9s" % ("job", "tool", "cpu s", "exit", "/zcp"))
    for k, (name, tool, _) in enumerate(jobs):
        first = [i for i, j in enumerate(jobs) if j[0] == name][0]
        print("%-14s %-10s %9.3f %5d %8.2fx" % (name, tool, statistics.median(cpus[k]), codes[k],
                                                statistics.median(cpus[k]) / statistics.median(cpus[first])))


if __name__ == "__main__":
    main()
