"""The location stamps of the network interface name the line of the check
that failed: tools/check-ni-stamps.py over src/ni finds no helper that
reports under its caller's name with a line of its own; and the checker
itself tells such a helper from one that takes its caller's line."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SRC = os.environ.get("ZOR_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
TOOL = os.path.join(SRC, "tools", "check-ni-stamps.py")


def run(directory):
    return subprocess.run([sys.executable, TOOL, directory], capture_output=True, text=True, timeout=120)


class Stamps(unittest.TestCase):
    def test_network_interface_sources(self):
        r = run(os.path.join(SRC, "src", "ni"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_checker_finds_shared_stamps(self):
        cases = {
            # A helper stamping its own line for its callers' checks.
            "shared.cpp": ("""\
                NIERR inval(const char* fn, const char* what) {
                    return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
                }
                """, ["inval"]),
            # One that goes through a stamping macro.
            "macro.cpp": ("""\
                #define inval(fn, what) invalAt(__LINE__, fn, what)
                bool refuseListen(NITAB* h, const char* fn, NIERR* rc) {
                    if (h->mType == 0) { *rc = inval(fn, "pHdl->mType == NI_LISTEN"); return true; }
                    return false;
                }
                """, ["refuseListen"]),
            # The caller's line taken, a marked body of own checks, and a
            # text that only mentions __LINE__: nothing to report.
            "good.cpp": ("""\
                NIERR invalAt(int line, const char* fn, const char* what) {
                    return NiIErrWarn(kFile, line, NIEINVAL, "%s: (%s) __LINE__", fn, what); // __LINE__
                }
                /* stamps: own checks */
                NIERR body(const char* fn, int x) {
                    if (x < 0) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: x < 0", fn);
                    return 0;
                }
                """, []),
        }
        for name, (text, want) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, name), "w") as f:
                    f.write(textwrap.dedent(text))
                r = run(d)
                found = [ln.split(": ")[1].split(" ")[0] for ln in r.stdout.splitlines()]
                self.assertEqual(found, want, r.stdout + r.stderr)
                self.assertEqual(r.returncode, 1 if want else 0)


if __name__ == "__main__":
    unittest.main()
