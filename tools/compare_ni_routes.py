#!/usr/bin/env python3
"""Runs NiModifyRoute of two builds on the same generated routes and prints every difference.

    compare_ni_routes.py BASE_BUILD NEW_BUILD [--seed N] [--count N] [--show K]

Builds ni_route_calls.cpp (beside this file) against each build's static libraries and its source
tree's headers. The routes have their markers split between the names and the route: hosts and
services made of '/', H, S, P, W and letters, empty services, passwords after "/P/" and "/W/", names
at the 63/31 limits, routes near the route record's 10,000 bytes. Differences are grouped by the
outcome of each build. The new build must also keep two rules on every input: a rewrite reads back
through NiRouteToTable with as many hops as before and the new last hop whole, the kept hops as they
were (an empty service as "3299"), and a refusal leaves the caller's text as it was and names its
cause.
"""
import argparse, os, random, re, subprocess, sys, tempfile


def build_calls(build, out):
    src = None
    for line in open(os.path.join(build, 'CMakeCache.txt'), errors='replace'):
        if line.startswith('CMAKE_HOME_DIRECTORY:'):
            src = line.split('=', 1)[1].strip()
    libs = sorted(os.path.join(dp, f) for dp, _, fs in os.walk(os.path.join(build, 'src')) for f in fs if f.endswith('.a'))
    incs = ['-I' + dp for dp, _, _ in os.walk(os.path.join(src, 'src'))]
    here = os.path.dirname(os.path.abspath(__file__))
    cmd = (['c++', '-std=c++20', '-O1'] + incs + [os.path.join(here, 'ni_route_calls.cpp'), '-o', out,
           '-Wl,--start-group'] + libs + ['-Wl,--end-group', '-ltirpc', '-lpthread', '-ldl'])
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        sys.exit('ni_route_calls: does not build against %s:\n%s' % (build, p.stdout.decode(errors='replace')[-1500:]))
    return out


BITS = ['/', 'H', 'S', 'P', 'W', 'a', 'b', '/H', '/S', '/P', '/W', 'H/', 'S/', 'P/', 'W/']


def name(rng, limit):
    k = rng.randrange(5)
    if k == 0:
        return ''
    if k == 1:  # at the limit, marker letters at its ends
        t = rng.choice(BITS) + 'x' * limit
        return (t[:limit - 2] + rng.choice(BITS))[:limit]
    if k == 2:
        return rng.choice(['x', 'n', 'y']) * limit
    return ''.join(rng.choice(BITS) for _ in range(rng.randrange(1, 6)))[:limit]


def route(rng):
    t = ''
    kind = rng.randrange(10)
    if kind == 0:  # near the record's 10,000 bytes
        t = ''.join('/H/' + 'f' * 63 + '/S/' + '9' * 31 for _ in range(99 + rng.randrange(4)))
        if rng.randrange(2):
            t += '/P/' + 'p' * rng.randrange(25)
    if kind == 1:  # empty services, which come back as "3299"
        t = ''.join('/H/' + 'e' * 63 + '/S/' for _ in range(140 + rng.randrange(12)))
    for _ in range(rng.randrange(1, 4)):
        t += '/H/' + name(rng, 63)
        tail = rng.randrange(4)
        if tail >= 1:
            t += '/S/' + name(rng, 31)
        if tail >= 2:
            t += rng.choice(['/P/', '/W/']) + name(rng, 20)
    return name(rng, 63) if kind == 2 else t


def hx(s):
    return s.encode().hex() or '-'


def kind(line):
    """The outcome of one call with numbers that vary with the input taken out."""
    f = line.split('\t')
    if f[0] != '0':
        return '%s %s' % (f[0], re.sub(r'\d+', 'N', f[1]))
    ok = 'reads back' if f[2].startswith('table ') and not f[2].startswith('table rc') and f[3] == 'whole' else 'does not read back (%s, %s)' % (f[2] if f[2].startswith('table rc') else 'table ok', f[3])
    return '0 ' + ok + ('' if f[5] == 'kept ok' else ', ' + re.sub(r'\d+', 'N', f[5]))


CAUSES = [r'NiModifyRoute: parameter invalid \(route marker /[HSPW]/ in p(Host|Serv)Name\)',
          r'NiModifyRoute: parameter invalid \(p(Host|Serv)Name forms a route marker in the route\)',
          r'NiModifyRoute: parameter invalid \(hop \d+ of pRouteString does not read back when rebuilt\)',
          r'NiModifyRoute: route record length 10000 too small for route',
          r'NiModifyRoute: buffer length \d+ too small for route',
          r'NiModifyRoute: (host name|service name|password) of route hop \d+ too long \(\d+>\d+\)',
          r'NiModifyRoute: parameter invalid \(strlen\(p(Host|Serv)Name\) >= \d+\)',
          r'NiBufIAddRouteEntry: (not enough space|too many hops).*']


def rule(inp, line):
    route, host, serv = inp
    f = line.split('\t')
    if f[0] == '0':
        m = re.match(r'table (\d+) (\S+) (\S+)$', f[2])
        if not m or f[3] != 'whole' or m.group(1) != f[4].split()[1] or m.group(2) != hx(host) or m.group(3) != hx(serv):
            return 'rewrite does not read back whole'
        if f[5] != 'kept ok':
            return 'rewrite changes a kept hop'
        return None
    if f[2] != 'kept':
        return 'refusal changed the caller\'s text'
    if not any(re.fullmatch(c, f[1]) for c in CAUSES):
        return 'refusal names no cause'
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('base')
    ap.add_argument('new')
    ap.add_argument('--seed', type=int, default=61)
    ap.add_argument('--count', type=int, default=20000)
    ap.add_argument('--show', type=int, default=2)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    inputs = []
    for _ in range(a.count):
        inputs.append((route(rng), name(rng, 63), name(rng, 31)))
    text = ''.join('%s %s %s %d\n' % (hx(r), hx(h), hx(s), len(r) + 400) for r, h, s in inputs).encode()
    with tempfile.TemporaryDirectory() as tmp:
        outs = []
        for tag, build in (('base', a.base), ('new', a.new)):
            exe = build_calls(build, os.path.join(tmp, 'calls-' + tag))
            p = subprocess.run([exe], input=text, stdout=subprocess.PIPE, timeout=600)
            outs.append(p.stdout.decode(errors='replace').splitlines())
    base, new = outs
    assert len(base) == len(new) == len(inputs), (len(base), len(new))
    groups, broken = {}, {}
    for inp, b, n in zip(inputs, base, new):
        r = rule(inp, n)
        if r:
            broken.setdefault(r, []).append((inp, n))
        if b != n:
            groups.setdefault((kind(b), kind(n)), []).append((inp, b, n))
    short = lambda s: s if len(s) <= 90 else '...' + s[-87:]
    for (kb, kn), rows in sorted(groups.items(), key=lambda kv: -len(kv[1])):
        print('%6d  base: %s\n        new:  %s' % (len(rows), kb, kn))
        for (r, h, s), b, n in rows[:a.show]:
            print('          route %r host %r serv %r' % (short(r), h, s))
    # Where the base build rewrote and the new one names a kept hop, it is the one the base changed.
    named = [(re.search(r'kept hop (\d+) changed', b), re.search(r'\(hop (\d+) of pRouteString', n))
             for b, n in zip(base, new) if b.startswith('0\t')]
    named = [(kb.group(1), kn.group(1)) for kb, kn in named if kb and kn]
    if named:
        print('kept hop named by the new build = kept hop changed by the base build: %d of %d'
              % (sum(1 for a, b in named if a == b), len(named)))
    same = sum(1 for b, n in zip(base, new) if b == n)
    print('SUMMARY: %d calls, %d the same, %d differ' % (len(inputs), same, len(inputs) - same))
    print('new build outcomes: %s' % ', '.join('%d %s' % (sum(1 for n in new if kind(n) == k), k) for k in sorted(set(kind(n) for n in new))))
    for r, rows in broken.items():
        print('RULE BROKEN by the new build: %s (%d)' % (r, len(rows)))
        for (rt, h, s), n in rows[:a.show]:
            print('          route %r host %r serv %r -> %s' % (short(rt), h, s, n))
    return 1 if broken else 0


if __name__ == '__main__':
    sys.exit(main())
