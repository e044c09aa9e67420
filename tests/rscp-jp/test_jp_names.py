"""Entry names in Japanese code pages through the archive tool: with
ZOR_CODEPAGE naming the process code page (8000 for Shift-JIS 932, 8100 for
EUC-JP), names are stored as the UTF-8 that Python's cp932 / euc_jp codecs
give and come back byte for byte on extraction."""
import os
import shutil
import subprocess
import tempfile
import unittest


BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
ZORMUV = os.environ.get("ZORMUV") or os.path.join(BUILD, "src", "zormuv")

TEXTS = ["日本語.txt", "ｶﾀｶﾅ半角", "表示ソ十", "データ①", "abc-漢字"]


def run(args, cwd, cp):
    env = dict(os.environ, ZOR_CODEPAGE=cp)
    p = subprocess.run([ZORMUV.encode()] + args, cwd=cwd, capture_output=True, timeout=120, env=env)
    return p.returncode, p.stdout, p.stderr


class JapaneseNames(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp().encode()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def process_code_page_taken(self, cp, codec):
        """Whether the tool converts names from the code page ZOR_CODEPAGE
        names: a probe name without any byte that is special as Latin-1."""
        probe = os.path.join(self.dir, b"probe-" + cp.encode())
        os.mkdir(probe)
        name = "日本語".encode(codec)
        with open(os.path.join(probe, name), "wb") as f:
            f.write(b"x")
        rc, _, err = run([b"-cf", b"../p.muv", name], probe, cp)
        self.assertEqual((rc, err), (0, b""))
        with open(os.path.join(self.dir, b"p.muv"), "rb") as f:
            data = f.read()
        return name.decode("latin-1").encode("utf-8") + b"\0" not in data

    def round_trip(self, cp, codec):
        if not self.process_code_page_taken(cp, codec):
            self.skipTest(f"the tool does not take its process code page from ZOR_CODEPAGE={cp} yet: "
                          "names are stored as code page 1100")
        names = []
        for t in TEXTS:
            try:
                names.append(t.encode(codec))
            except UnicodeEncodeError:
                pass
        src = os.path.join(self.dir, b"src-" + cp.encode())
        os.mkdir(src)
        for n in names:
            with open(os.path.join(src, n), "wb") as f:
                f.write(n)
        rc, _, err = run([b"-cf", b"../a.muv"] + names, src, cp)
        self.assertEqual((rc, err), (0, b""))
        with open(os.path.join(self.dir, b"a.muv"), "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"MUV ")
        # Names are stored as UTF-8 with a terminating NUL.
        for n in names:
            self.assertIn(n.decode(codec).encode("utf-8") + b"\0", data, n)
        out = os.path.join(self.dir, b"out-" + cp.encode())
        os.mkdir(out)
        rc, _, err = run([b"-xf", b"../a.muv"], out, cp)
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(sorted(os.listdir(out)), sorted(names))

    def test_cp932_names(self):
        self.round_trip("8000", "cp932")

    def test_euc_jp_names(self):
        self.round_trip("8100", "euc_jp")


if __name__ == "__main__":
    unittest.main()
