"""Continuous local time against zdump transitions and the bending rule.

Each zone runs the probe in its own process with TZ set to a POSIX TZ
string. zdump lists the real switches; the expected continuous time at
every second around a switch is computed here from those switches:

  first hour after a switch back:  L = t - off + (S - off_prev - (t - off)) / 2
  last hour before a switch back:  L = t - off - (t - off + off_next - end) / 2

(off = UTC minus local time of the interval, S its first second, end its
last), and must equal native local time everywhere else.
"""
import calendar
import os
import struct
import subprocess
import tempfile
import time
import unittest

PROBE = os.environ.get("CONTLOCT_PROBE", "")

ZONES = [
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "EST5EDT",
    "AEST-10AEDT,M10.1.0,M4.1.0/3",
    "LHST-10:30LHDT-11,M10.1.0,M4.1.0",   # 30-minute switch
    "NST3:30NDT,M3.2.0,M11.1.0",          # 30-minute zone offset
]
YEARS = (2025, 2028)


def zdump_transitions(zone):
    """[(S, gmtoff_before, gmtoff_after, isdst_after)] from zdump -v."""
    out = subprocess.run(["zdump", "-v", "-c", "%d,%d" % YEARS, zone], check=True,
                         capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        if " UT = " not in line:
            continue
        ut = line.split(" UT = ")[0][len(zone):].strip()
        secs = calendar.timegm(time.strptime(ut, "%a %b %d %H:%M:%S %Y"))
        isdst = int(line.split("isdst=")[1].split()[0])
        gmtoff = int(line.split("gmtoff=")[1].split()[0])
        rows.append((secs, isdst, gmtoff))
    trans = []
    for before, after in zip(rows[0::2], rows[1::2]):
        assert after[0] == before[0] + 1
        trans.append((after[0], before[2], after[2], after[1]))
    return trans


def run_probe(zone, *args):
    env = dict(os.environ, TZ=zone)
    return subprocess.run([PROBE] + [str(a) for a in args], env=env, check=True,
                          capture_output=True, text=True).stdout


def expected_on(t, trans, k):
    """Continuous local seconds at t near transition k (neighbours exist)."""
    S, gb, ga, _ = trans[k]
    if t >= S:
        off, off_prev = -ga, -gb
        L = t - off
        if t < S + off - off_prev:
            L += (S - off_prev - L) // 2
        return L
    off, off_next, end = -gb, -ga, S - 1
    L = t - off
    if end + off - off_next < t:
        L -= (L + off_next - end) // 2
    return L


def expected_old(t, trans, k):
    S, gb, ga, _ = trans[k]
    b = gb - ga                     # hour given back (> 0 at a switch back)
    native = t + (ga if t >= S else gb)
    if b > 0 and S - b <= t < S + b:
        tp = S - b + (t - (S - b)) // 2
        return tp + (ga if tp >= S else gb)
    return native


def parse_sweep(text):
    rows = []
    for line in text.splitlines():
        f = line.split()
        t = int(f[0])
        cont = calendar.timegm(tuple(int(x) for x in f[1:7]) + (0, 0, 0))
        cdst = int(f[7])
        nat = calendar.timegm(tuple(int(x) for x in f[8:14]) + (0, 0, 0))
        rows.append((t, cont, cdst, nat, int(f[15])))
    return rows


def fmt(L, isdst):
    g = time.gmtime(L)
    return "%02d.%02d.%4d  %02d:%02d:%02d %s" % (
        g.tm_mday, g.tm_mon, g.tm_year, g.tm_hour, g.tm_min, g.tm_sec,
        "dst" if isdst > 0 else "non dst")


def asctime_text(L):
    g = time.gmtime(L)
    return "%s %s%3d %02d:%02d:%02d %d\n" % (
        time.strftime("%a", g), time.strftime("%b", g), g.tm_mday, g.tm_hour, g.tm_min,
        g.tm_sec, g.tm_year)


@unittest.skipUnless(PROBE, "CONTLOCT_PROBE not set")
class ContinuousTime(unittest.TestCase):
    def test_switches_match_zdump(self):
        lo = calendar.timegm((YEARS[0], 1, 1, 0, 0, 0))
        hi = calendar.timegm((YEARS[1], 1, 1, 0, 0, 0)) - 1
        for zone in ZONES:
            with self.subTest(zone=zone):
                trans = zdump_transitions(zone)
                self.assertGreaterEqual(len(trans), 6)
                got = [tuple(map(int, l.split())) for l in run_probe(zone, "switches", lo, hi).splitlines()]
                self.assertEqual([g[0] for g in got], [s - 1 for s, _, _, _ in trans])
                # isDst of the interval that ends at each switch
                self.assertEqual([g[1] for g in got], [1 - d for _, _, _, d in trans])

    def check_sweep(self, zone, trans, k, mode):
        S, gb, ga, _ = trans[k]
        d = ga - gb
        span = 2 * abs(d) + 600
        args = (["--mode=old"] if mode == "old" else []) + ["sweep", S - span, S + span]
        rows = parse_sweep(run_probe(zone, *args))
        self.assertEqual(len(rows), 2 * span + 1)
        prev = None
        for t, cont, cdst, nat, mk in rows:
            self.assertEqual(nat, t + (ga if t >= S else gb), (zone, t))
            want = expected_on(t, trans, k) if mode == "on" else expected_old(t, trans, k)
            self.assertEqual(cont, want, (zone, mode, t, t - S))
            if prev is not None:
                self.assertGreaterEqual(cont, prev, (zone, mode, t))
            prev = cont
            inside = d < 0 and S + d <= t < S - d
            if not inside:
                self.assertEqual(cont, nat, (zone, mode, t))
                self.assertEqual(mk, t, (zone, mode, t))
            else:
                self.assertLessEqual(abs(mk - t), 1, (zone, mode, t))
            if mode == "on":
                self.assertEqual(cdst, 1 if t < S and gb > ga or t >= S and ga > gb else 0)
        return rows

    def test_per_second_sweeps(self):
        for zone in ZONES:
            trans = zdump_transitions(zone)
            for k in (1, 2):           # one switch forward, one back
                for mode in ("on", "old"):
                    with self.subTest(zone=zone, k=k, mode=mode):
                        rows = self.check_sweep(zone, trans, k, mode)
                        d = trans[k][2] - trans[k][1]
                        if d < 0:     # fall-back: one hour gained over two
                            S = trans[k][0]
                            at = {t: c for t, c, _, _, _ in rows}
                            self.assertEqual(at[S - d] - at[S + d], -d)

    def test_fall_back_formatted_values(self):
        zone = ZONES[0]
        trans = zdump_transitions(zone)
        k = next(i for i, tr in enumerate(trans) if tr[2] < tr[1] and i > 0)
        S = trans[k][0]
        out = run_probe(zone, "fmt", S - 3601, S - 3600, S - 1, S, S + 1800, S + 3599, S + 3600).splitlines()
        day = time.strftime("%d.%m.%Y", time.gmtime(S))
        self.assertEqual([l.split("|")[0] for l in out[:-1]], [
            day + "  01:59:59 dst", day + "  02:00:00 dst", day + "  02:29:59 dst",
            day + "  02:30:00 non dst", day + "  02:45:00 non dst", day + "  02:59:59 non dst",
            day + "  03:00:00 non dst"])
        self.assertEqual(out[-1], "NULL")
        # ctime_cont gives the asctime text of the same broken-down time
        for line, t in zip(out[:-1], (S - 3601, S - 3600, S - 1, S, S + 1800, S + 3599, S + 3600)):
            L = expected_on(t, trans, k)
            self.assertEqual(line.split("|")[0], fmt(L, 1 if t < S else 0))
            self.assertEqual(line.split("|")[1] + "\n", asctime_text(L))

    def test_other_zones_formatted_at_fall_back(self):
        for zone in ZONES[1:]:
            trans = zdump_transitions(zone)
            k = next(i for i, tr in enumerate(trans) if tr[2] < tr[1] and i > 0)
            S, gb, ga, _ = trans[k]
            d = gb - ga
            pts = [S - d, S - 1, S, S + d // 2, S + d]
            out = run_probe(zone, "fmt", *pts).splitlines()
            with self.subTest(zone=zone):
                for line, t in zip(out, pts):
                    self.assertEqual(line.split("|")[0], fmt(expected_on(t, trans, k), 1 if t < S else 0))

    def test_native_time_agrees_with_python(self):
        for zone in ZONES:
            os.environ["TZ"] = zone
            time.tzset()
            trans = zdump_transitions(zone)
            S = trans[3][0]
            rows = parse_sweep(run_probe(zone, "sweep", S - 7300, S - 7290))
            for t, cont, _, nat, _ in rows:
                lt = time.localtime(t)
                self.assertEqual(nat, calendar.timegm(lt[:6] + (0, 0, 0)))
                self.assertEqual(cont, nat)   # two hours away from the switch
        os.environ.pop("TZ", None)
        time.tzset()

    def test_table_grows_beyond_static_part(self):
        # A zone file with a switch every 40 days from 1990 on gives more
        # intervals than the static part of the table holds.
        step, first = 40 * 86400, calendar.timegm((1990, 1, 1, 0, 0, 0))
        times = [first + i * step for i in range(350)]
        types = [(3600, 0, 0), (7200, 1, 4)]
        body = b"".join(struct.pack(">i", t) for t in times)
        body += bytes(i % 2 == 0 and 1 or 0 for i in range(len(times)))
        body += b"".join(struct.pack(">ibB", *tt) for tt in types)
        body += b"AAA\0BBB\0"
        head = b"TZif" + b"\0" * 16 + struct.pack(">6i", 0, 0, 0, len(times), len(types), 8)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "Many")
            with open(path, "wb") as f:
                f.write(head + body)
            now = int(time.time())
            idx, off = map(int, run_probe(path, "index", now).split())
            # interval 0 ends at the first switch; interval n holds times[n-1] ..
            want = sum(1 for t in times if t <= now)
            self.assertEqual(idx, want)
            self.assertGreater(idx, 300)
            self.assertEqual(off, -7200 if want % 2 else -3600)
            got = [int(l.split()[0]) for l in run_probe(path, "switches", first - 86400, times[330]).splitlines()]
            self.assertEqual(got, [t - 1 for t in times[:331]])

    def test_modes(self):
        zone = ZONES[0]
        cases = [([], "on"), (["--mode=on"], "on"), (["--mode=old"], "old"),
                 (["--mode=off"], "off"), (["--mode=utc"], "utc"), (["--mode=bogus"], "utc")]
        for args, name in cases:
            with self.subTest(args=args):
                self.assertIn("MODE %s\n" % name, run_probe(zone, *args, "mode"))
        out = run_probe(zone, "--trace=1", "--mode=bogus", "mode")
        self.assertIn("TRACE: localtime_cont: illegal value \"bogus\"", out)
        # time 0 is the UTC epoch in mode on; utc mode shows UTC
        self.assertTrue(run_probe(zone, "fmt", 0).startswith("01.01.1970  00:00:00 non dst|Thu Jan  1 00:00:00 1970"))
        summer = calendar.timegm((2025, 7, 1, 12, 0, 0))
        self.assertTrue(run_probe(zone, "--mode=utc", "fmt", summer).startswith("01.07.2025  12:00:00 non dst"))
        self.assertTrue(run_probe(zone, "--mode=off", "fmt", summer).startswith("01.07.2025  14:00:00 dst"))

    def test_no_parameter_store_without_a_lookup(self):
        # A program that never set up the parameter store: neither the mode
        # nor its first trace time stamp consult it (the store wrote its
        # "zorargv ... has not been called" and "No Profile used" lines).
        for args in (["mode"], ["stamp"], ["fmt", 0]):
            with self.subTest(args=args):
                p = subprocess.run([PROBE] + [str(a) for a in args], env=dict(os.environ, TZ=ZONES[0]),
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(0, p.returncode, p.stderr)
                self.assertNotIn("zorparam", p.stderr)
                self.assertEqual("", p.stderr)
        self.assertIn("MODE on\n", run_probe(ZONES[0], "mode"))

    def test_trace_lines_of_table(self):
        out = run_probe(ZONES[0], "--trace=2", "index", calendar.timegm((2025, 7, 1, 0, 0, 0)))
        self.assertIn("TRACE: time Map [0]: -9223372036854775808 - ", out)
        self.assertIn("TRACE: ContLoctGetNextSwitch: next switch: ", out)


if __name__ == "__main__":
    unittest.main()
