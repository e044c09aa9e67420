"""Overlapping checked copies end the process with the exact report line,
unless ZORMEMCPYCHK is exactly "0"."""
import os
import signal
import subprocess
import unittest

DRV = os.path.join(os.environ.get("ZOR_BUILD_DIR", "build"), "tests", "u16memdrv")


def run(kind, chk):
    env = dict(os.environ)
    env.pop("ZORMEMCPYCHK", None)
    if chk is not None:
        env["ZORMEMCPYCHK"] = chk
    return subprocess.run([DRV, kind], capture_output=True, env=env, text=True)


class Overlap(unittest.TestCase):
    def test_report_and_abort(self):
        for kind, line in (("R", 77), ("U", 78)):
            for chk, aborts in ((None, True), ("", True), ("00", True), ("0 ", True), ("1", True), ("0", False)):
                p = run(kind, chk)
                src, dst = p.stdout.split("\n")[0].split()
                want = "memcpy%s overlapping - from: %s to: %s len: 10 (caller.cpp:%d)\n" % (kind, src, dst, line)
                self.assertTrue(p.stderr.startswith(want), (kind, chk, p.stderr))
                if aborts:
                    self.assertEqual(p.returncode, -signal.SIGABRT, (kind, chk))
                    self.assertEqual(p.stderr, want)
                else:
                    self.assertEqual(p.returncode, 0)
                    self.assertEqual(p.stderr, want)
                    # The copy is done as a move.
                    self.assertEqual(p.stdout.split("\n")[1], "1 012340123456789fghij")


if __name__ == "__main__":
    unittest.main()
