"""GB18030 (8402) loaded into the conversion tables: every scalar value
from U+0000 to U+10FFFF, planes 1-16 included, written through the output
tables (range characters by the range rule arithmetic) and read back through
the input tables, against Python's gb18030 codec. Characters without a code
must be those where the references disagree (glibc iconv against Python),
which the generator of the built-in data leaves out."""
import os
import subprocess
import unittest

BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
TOOL = os.path.join(BUILD, "tests", "rscp-jp", "rscpgbtool")


def glibc_gb18030(u):
    r = subprocess.run(["iconv", "-f", "UTF-32LE", "-t", "GB18030"], input=u.to_bytes(4, "little"),
                       capture_output=True, timeout=10)
    return r.stdout if r.returncode == 0 else None


class Gb18030Tables(unittest.TestCase):
    def test_every_scalar_value(self):
        r = subprocess.run([TOOL], capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        self.assertEqual(len(lines), 0x110000 - 0x800)
        missing, wrong, unread, per_plane = [], [], [], [0] * 17
        for line in lines:
            u, code, back = line.split()
            u = int(u, 16)
            want = chr(u).encode("gb18030")
            if code == "-":
                missing.append(u)
                continue
            if bytes.fromhex(code) != want:
                wrong.append((hex(u), code, want.hex()))
            elif back != "1":
                unread.append(hex(u))
            else:
                per_plane[u >> 16] += 1
        self.assertEqual(wrong[:10], [])
        self.assertEqual(unread[:10], [])
        # Every supplementary plane is complete, the last one included.
        self.assertEqual(per_plane[1:], [0x10000] * 16)
        self.assertLess(len(missing), 100)
        for u in missing:
            self.assertNotEqual(glibc_gb18030(u), chr(u).encode("gb18030"), hex(u))


if __name__ == "__main__":
    unittest.main()
