"""The bytes the tool and its compression library write stay exactly the
same: an archive of a generated tree and the streams of every compression
level are compared with fixtures recorded once.

Record the fixtures again (only when a change of bytes is intended):
    python3 test_bytes.py --record <zormuv> <zcs>
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "archive-format"))
import gentree  # noqa: E402
import muvfmt  # noqa: E402

ARCHIVE = os.path.join(HERE, "tree.muv")
ARCHIVE_SHA = os.path.join(HERE, "tree.muv.sha256")
LEVELS = os.path.join(HERE, "levels.sha256")

ZORMUV = os.environ.get("ZORMUV", "")
ZCS = os.path.join(os.environ.get("ZOR_TOOLS_DIR", ""), "zcs")
CSCOMPR_FILE = os.environ.get("ZOR_CSCOMPR_FILE", "")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def create(zormuv, root, archive):
    r = subprocess.run([zormuv, "-cf", archive] + gentree.arguments(), cwd=root,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise AssertionError("create failed (%d): %s" % (r.returncode, r.stdout.decode()))
    with open(archive, "rb") as f:
        return f.read()


def level_streams(zcs, tmp):
    """{(input name, level, output size): stream bytes}; every stream is made
    by a fresh process, so the prefix bits come from the same draws."""
    out = {}
    for name, data in gentree.level_inputs():
        src = os.path.join(tmp, name)
        with open(src, "wb") as f:
            f.write(data)
        for level in range(1, 10):
            for osize in (1 << 20, 700):
                dst = os.path.join(tmp, "%s.%d.%d" % (name, level, osize))
                r = subprocess.run([zcs, "-c", "-l", str(level), "-o", str(osize), src, dst],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                if r.returncode != 0:
                    raise AssertionError("zcs failed: %s" % r.stdout.decode())
                with open(dst, "rb") as f:
                    out[(name, level, osize)] = f.read()
    return out


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


class Fixture(unittest.TestCase):
    def setUp(self):
        if not ZORMUV or not os.path.exists(ZORMUV):
            self.skipTest("ZORMUV not set")
        self.tmp = tempfile.mkdtemp(prefix="zor-bytes-")
        self.root = os.path.join(self.tmp, "tree")
        gentree.build(self.root)

    def tearDown(self):
        shutil.rmtree(self.tmp, True)

    def test_archive_bytes_are_the_recorded_ones(self):
        with open(ARCHIVE, "rb") as f:
            want = f.read()
        with open(ARCHIVE_SHA) as f:
            self.assertEqual(f.read().split()[0], sha(want), "fixture file damaged")
        got = create(ZORMUV, self.root, os.path.join(self.tmp, "a.muv"))
        if got != want:
            self.fail("archive differs from the fixture at offset %d (length %d, want %d)"
                      % (first_difference(got, want), len(got), len(want)))

    def test_fixture_holds_the_tree(self):
        """Read by the independent reader, the recorded archive holds every
        file of the tree with its bytes, mode and time, in blocks of all four
        kinds."""
        with open(ARCHIVE, "rb") as f:
            version, entries = muvfmt.read_archive(f.read())
        self.assertEqual(version, "2.01")
        tags = set()
        files = 0
        for e in entries:
            name = e.name_bytes.decode()
            path = os.path.join(self.root, name)
            st = os.stat(path)
            self.assertEqual(e.mtime, int(st.st_mtime), name)
            self.assertEqual(e.mode & 0o7777, st.st_mode & 0o7777, name)
            if e.type == "RG":
                with open(path, "rb") as f:
                    self.assertEqual(e.data, f.read(), name)
                tags.update(b[0] for b in e.blocks or [])
                files += 1
        self.assertEqual(tags, {"DA", "ED", "UD", "UE"})
        self.assertGreater(files, 250)

    def test_extraction_of_the_fixture_gives_the_tree(self):
        out = os.path.join(self.tmp, "x")
        os.makedirs(out)
        r = subprocess.run([ZORMUV, "-xf", ARCHIVE, "-R", out], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        self.assertEqual(r.returncode, 0, r.stdout.decode())
        r = subprocess.run(["diff", "-r", "--no-dereference", self.root, out],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # the tool stores a named link as the file it points to
        lines = [l for l in r.stdout.decode().splitlines() if "edge/link" not in l]
        self.assertEqual(lines, [])
        for name in ("large/log.txt", "large/mixed.bin", "edge/noise-pieces"):
            with open(os.path.join(self.root, name), "rb") as a, \
                    open(os.path.join(out, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)


class Levels(unittest.TestCase):
    def setUp(self):
        self.want = {}
        with open(LEVELS) as f:
            for line in f:
                name, level, digest = line.split()
                self.want[(name, int(level))] = digest
        self.assertEqual(len(self.want), 9 * len(gentree.level_inputs()))
        self.inputs = dict(gentree.level_inputs())
        self.tmp = tempfile.mkdtemp(prefix="zor-levels-")

    def tearDown(self):
        shutil.rmtree(self.tmp, True)

    def check(self, key, data):
        name, level = key[0], key[1]
        self.assertEqual(sha(data), self.want[(name, level)])
        self.assertEqual(data[7], level)
        self.assertEqual(muvfmt.decode_stream(data), self.inputs[name])

    def test_every_level_gives_the_recorded_stream(self):
        """Streaming calls on a handle of their own, in one piece and with
        a small output area."""
        if not os.path.exists(ZCS):
            self.skipTest("zcs not built")
        for key, data in sorted(level_streams(ZCS, self.tmp).items()):
            with self.subTest(input=key[0], level=key[1], output_size=key[2]):
                self.check(key, data)

    def test_one_call_on_the_fixed_handle_gives_the_recorded_stream(self):
        """CsCompr in one call, as the archive writer uses it."""
        if not os.path.exists(CSCOMPR_FILE):
            self.skipTest("cscompr_file not built")
        for name, data in self.inputs.items():
            src = os.path.join(self.tmp, name)
            with open(src, "wb") as f:
                f.write(data)
            for level in range(1, 10):
                dst = src + ".%d" % level
                r = subprocess.run([CSCOMPR_FILE, str(level), src, dst], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
                with self.subTest(input=name, level=level):
                    self.assertEqual(r.returncode, 0, r.stdout.decode())
                    with open(dst, "rb") as f:
                        self.check((name, level), f.read())


def record(zormuv, zcs):
    tmp = tempfile.mkdtemp(prefix="zor-record-")
    try:
        root = os.path.join(tmp, "tree")
        gentree.build(root)
        data = create(zormuv, root, os.path.join(tmp, "a.muv"))
        with open(ARCHIVE, "wb") as f:
            f.write(data)
        with open(ARCHIVE_SHA, "w") as f:
            f.write("%s  tree.muv\n" % sha(data))
        streams = level_streams(zcs, tmp)
        with open(LEVELS, "w") as f:
            for (name, level, osize), s in sorted(streams.items()):
                if osize == 1 << 20:
                    f.write("%s %d %s\n" % (name, level, sha(s)))
    finally:
        shutil.rmtree(tmp, True)


if __name__ == "__main__" and sys.argv[1:2] == ["--record"]:
    record(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
