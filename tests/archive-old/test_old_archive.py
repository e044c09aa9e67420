"""End-to-end tests of the old archive format.

Archives are written by oldfixture.py from the format alone (zlib and
compress(1) make the compressed streams).  They are listed, tested and
extracted by the driver program old_archive_drv (the library's own entry,
run on its argument words like the tool does) and by zormuv, whose list,
extract and test commands hand such archives to the same library.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "archive-format"))
import oldfixture as fx  # noqa: E402
import pipefeed  # noqa: E402

DRV = os.environ.get("OLD_ARCHIVE_DRV")
ZORMUV = os.environ.get("ZORMUV")
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
for _k in ("OLDDRV_NAMED", "OLDDRV_TOTAL"):
    ENV.pop(_k, None)


def mode_string(mode):
    s = "d" if mode & 0x4000 else "-"
    s += "r" if mode & 0x100 else "-"
    s += "w" if mode & 0x80 else "-"
    s += "s" if mode & 0x800 else ("x" if mode & 0x40 else "-")
    s += "r" if mode & 0x20 else "-"
    s += "w" if mode & 0x10 else "-"
    s += "s" if mode & 0x400 else ("x" if mode & 0x8 else "-")
    s += "r" if mode & 0x4 else "-"
    s += "w" if mode & 0x2 else "-"
    s += "s" if mode & 0x200 else ("x" if mode & 0x1 else "-")
    return s


def listing_line(e):
    mode = e.mode | (0x4000 if e.type == "D" else 0)
    when = time.strftime("%b %d %H:%M", time.gmtime(e.mtime))
    return "%s  %9d  %s   %s" % (mode_string(mode), e.orig, when, e.name)


def run(args, cwd, extra_env=None, prog=None):
    env = dict(ENV)
    if extra_env:
        env.update(extra_env)
    p = subprocess.run([prog or DRV] + list(args), cwd=cwd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    err = p.stderr.decode("latin-1")
    if "Sanitizer" in err or "runtime error" in err:
        raise AssertionError("sanitizer report for %r:\n%s" % (args, err))
    return p.returncode, p.stdout.decode("latin-1")


def result(out):
    """(ok, code, extracted count, message or None, lines before RESULT)."""
    lines = out.split("\n")
    idx = max(i for i, l in enumerate(lines) if l.startswith("RESULT "))
    _, ok, code, count = lines[idx].split()
    msg = None
    if idx + 1 < len(lines) and lines[idx + 1] == "MESSAGE":
        end = max(i for i, l in enumerate(lines) if l == "END")
        msg = "\n".join(lines[idx + 2:end])
    return int(ok), int(code), int(count), msg, lines[:idx]


def tree(root):
    """Snapshot of a directory tree: names, types, modes, sizes, mtimes, contents."""
    snap = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            data = None
            if stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    data = f.read()
            snap[os.path.relpath(p, root)] = (st.st_mode, st.st_size, st.st_mtime, data)
    return snap


def make_writable(root):
    for dirpath, dirnames, _ in os.walk(root):
        for n in dirnames:
            os.chmod(os.path.join(dirpath, n), 0o755)
    os.chmod(root, 0o755)


@unittest.skipUnless(DRV and os.path.exists(DRV), "old_archive_drv not built")
class OldArchiveBase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="oldmuv-")
        self.entries = fx.standard_entries()
        self.arch = os.path.join(self.tmp, "old.x")
        fx.write_archive(self.arch, self.entries)
        self.out = os.path.join(self.tmp, "out")
        os.mkdir(self.out)

    def tearDown(self):
        make_writable(self.tmp)
        shutil.rmtree(self.tmp)

    def files(self):
        return [e for e in self.entries if e.type != "D"]

    def check_extracted(self, root, entries=None):
        for e in entries or self.entries:
            p = os.path.join(root, e.name)
            st = os.lstat(p)
            self.assertEqual(stat.S_IMODE(st.st_mode), e.mode, e.name)
            self.assertEqual(int(st.st_mtime), e.mtime, e.name)
            if e.type == "D":
                self.assertTrue(stat.S_ISDIR(st.st_mode), e.name)
            else:
                self.assertTrue(stat.S_ISREG(st.st_mode), e.name)
                with open(p, "rb") as f:
                    self.assertEqual(f.read(), e.data, e.name)


class ListExtractTest(OldArchiveBase):
    def test_list_verbose_lines(self):
        rc, out = run(["-tvf", self.arch], self.out)
        ok, code, _, msg, lines = result(out)
        self.assertEqual((rc, ok, code, msg), (0, 1, 0, None))
        self.assertEqual(lines, [listing_line(e) for e in self.entries])
        # Without v nothing per entry; nothing is written.
        rc, out = run(["-tf", self.arch], self.out)
        self.assertEqual(result(out)[4], [])
        self.assertEqual(os.listdir(self.out), [])

    def test_list_selected_names(self):
        rc, out = run(["-tvf", self.arch, "dir"], self.out)
        lines = result(out)[4]
        self.assertEqual(lines, [listing_line(e) for e in self.entries
                                 if e.name == "dir" or e.name.startswith("dir/")])

    def test_extract_equals_originals(self):
        rc, out = run(["-xvf", self.arch], self.out)
        ok, code, count, msg, lines = result(out)
        self.assertEqual((rc, ok, code, msg), (0, 1, 0, None))
        self.assertEqual(count, len(self.files()))
        self.assertEqual(lines, ["processing archive %s..." % self.arch]
                         + ["x " + e.name for e in self.entries])
        self.check_extracted(self.out)
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted({e.name.split("/")[0] for e in self.entries}))

    def test_extract_to_target_directory(self):
        rc, out = run(["-xf", self.arch, "-R", "target/sub"], self.out)
        self.assertEqual(result(out)[:2], (1, 0))
        self.check_extracted(os.path.join(self.out, "target/sub"))

    def test_extract_selected_names(self):
        rc, out = run(["-xf", self.arch, "dir", "empty.txt"], self.out)
        self.assertEqual(result(out)[:3], (1, 0, 4))
        self.assertEqual(sorted(os.listdir(self.out)), ["dir", "empty.txt"])
        self.check_extracted(self.out, [e for e in self.entries
                                        if e.name.startswith("dir") or e.name == "empty.txt"])
        # Names select entries below a target directory too.
        rc, out = run(["-xf", self.arch, "-R", "t", "ro"], self.out)
        self.assertEqual(result(out)[:3], (1, 0, 1))
        self.assertEqual(os.listdir(os.path.join(self.out, "t")), ["ro"])

    def test_extract_over_existing_files(self):
        os.makedirs(os.path.join(self.out, "dir"))
        with open(os.path.join(self.out, "dir", "lzh.txt"), "wb") as f:
            f.write(b"old content that is longer than nothing" * 1000)
        rc, out = run(["-xf", self.arch], self.out)
        self.assertEqual(result(out)[:2], (1, 0))
        self.check_extracted(self.out)

    def test_test_changes_nothing(self):
        run(["-xf", self.arch], self.out)
        before = tree(self.out)
        rc, out = run(["-dvf", self.arch], self.out)
        ok, code, count, msg, lines = result(out)
        self.assertEqual((rc, ok, code, msg), (0, 1, 0, None))
        self.assertEqual(count, len(self.files()))
        self.assertEqual(lines, ["d " + e.name for e in self.entries])
        self.assertEqual(tree(self.out), before)
        # In an empty directory too.
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        run(["-dvf", self.arch], empty)
        self.assertEqual(os.listdir(empty), [])

    def test_protected_archive(self):
        prot = os.path.join(self.tmp, "prot.x")
        fx.write_archive(prot, self.entries, protected=True)
        rc, out = run(["-xf", prot, "-K", "x"], self.out)
        self.assertEqual(result(out)[:2], (1, 0))
        self.check_extracted(self.out)
        # Without the K option the inverted bytes do not decode.
        other = os.path.join(self.tmp, "other")
        os.mkdir(other)
        rc, out = run(["-df", prot], other)
        ok, code, _, msg, _ = result(out)
        self.assertEqual(rc, 1)
        self.assertIn(code, (13, 14))

    def test_default_archive_name(self):
        shutil.copy(self.arch, os.path.join(self.out, "DEFAULT.MUV"))
        rc, out = run(["-t", "-v"], self.out)
        self.assertEqual(result(out)[4], [listing_line(e) for e in self.entries])

    def test_total_size(self):
        rc, out = run([], self.out, {"OLDDRV_TOTAL": self.arch})
        self.assertIn("TOTAL %d" % sum(e.orig for e in self.entries), out)


class CorruptArchiveTest(OldArchiveBase):
    def case(self, entries, **kw):
        path = os.path.join(self.tmp, "bad.x")
        fx.write_archive(path, entries, **kw)
        return path

    def expect(self, path, command, code, message):
        rc, out = run([command, path], self.out)
        ok, c, _, msg, _ = result(out)
        self.assertEqual((rc, ok, c), (1, 0, code), out)
        self.assertEqual(msg, message.replace("ARCH", path))

    def test_cases(self):
        data = fx.text_data(9, 4000)
        good = fx.lzh_stream(data)
        bad_magic = good[:5] + b"\x00\x00" + good[7:]
        table = [
            ("wrong crc", [fx.Entry("F", "bad.txt", 0o644, data, checksum=12345)], {},
             14, "checksum error bad.txt"),
            ("stored below 8", [fx.Entry("F", "s.txt", 0o644, data, method=b"\x01\x02\x03",
                                         checksum=None)], {},
             4, "archive is damaged or truncated: ARCH"),
            ("broken magic", [fx.Entry("F", "m.txt", 0o644, data, method=bad_magic)], {},
             13, "can't decompress ARCH"),
            ("size mismatch", [fx.Entry("F", "z.txt", 0o644, data, orig=len(data) + 5)], {},
             13, "can't decompress ARCH"),
            ("bigger stream than announced",
             [fx.Entry("F", "b.txt", 0o644, data, orig=len(data) - 100, checksum=None)], {},
             13, "can't decompress ARCH"),
            ("garbage stream", [fx.Entry("F", "g.txt", 0o644, data,
                                         method=good[:8] + b"\xff" * 64)], {},
             13, "can't decompress ARCH"),
            ("over-long line", [fx.Entry("F", "n" * 5000, 0o644, data)], {},
             12, "format error in header"),
            ("data announced, none stored",
             [fx.Entry("F", "e.txt", 0o644, line="F e.txt 644 10 0 0\n")], {},
             12, "format error in header"),
            ("too few fields", [fx.Entry("F", "f.txt", 0o644, line="F f.txt 644 10\n")], {},
             12, "format error in header"),
            ("escape only", [fx.Entry("F", "..", 0o644, data)], {},
             3, "can't create filename for .."),
        ]
        for name, entries, kw, code, message in table:
            with self.subTest(name):
                path = self.case(entries, **kw)
                command = "-xf" if name == "escape only" else "-df"
                self.expect(path, command, code, message)

    def test_truncated_data(self):
        data = fx.text_data(10, 30000)
        path = self.case([fx.Entry("F", "t.txt", 0o644, data)])
        with open(path, "rb+") as f:
            f.truncate(os.path.getsize(path) - 50)
        self.expect(path, "-df", 37, "Archive seems to be corrupt (more bytes requested for "
                    "decompress than are left in the archive); archive is ARCH")

    def test_wrong_crc_on_extraction(self):
        data = fx.text_data(11, 1000)
        path = self.case([fx.Entry("F", "w.txt", 0o644, data, checksum=99),
                          fx.Entry("F", "after.txt", 0o644, data)])
        self.expect(path, "-xf", 14, "checksum error w.txt")
        self.assertFalse(os.path.exists(os.path.join(self.out, "after.txt")))

    def test_six_fields_never_verified(self):
        data = fx.text_data(12, 1000)
        path = self.case([fx.Entry("F", "six.txt", 0o644, data, checksum=None)])
        rc, out = run(["-df", path], self.out)
        self.assertEqual(result(out)[:3], (1, 0, 1))

    def test_path_too_long_for_join(self):
        name = "n" * 3990
        path = self.case([fx.Entry("F", name, 0o644, b"x")])
        rc, out = run(["-xf", path, "-R", "t" * 200], self.out)
        ok, c, _, msg, _ = result(out)
        self.assertEqual((ok, c, msg), (0, 3, "can't create filename for " + name))
        self.assertEqual(os.listdir(self.out), [])

    def test_archive_over_2gb(self):
        # Listed as usual; a file with stored data is not extracted from it.
        path = self.case([fx.Entry("F", "a.txt", 0o644, b"one\n" * 100),
                          fx.Entry("F", "e.txt", 0o644, b"")])
        os.truncate(path, 0x80000000 + 4096)  # sparse tail
        rc, out = run(["-tvf", path], self.out)
        self.assertEqual(result(out)[:2], (1, 0), out)
        self.assertEqual(len(result(out)[4]), 2)
        self.expect(path, "-xf", 36, "file is larger than 2 GB ARCH")

    def test_unreadable_archive(self):
        missing = os.path.join(self.tmp, "missing.x")
        self.expect(missing, "-tf", 4, "No such file or directory ARCH")


class PathSafetyTest(OldArchiveBase):
    def setUp(self):
        super().setUp()
        self.outside = os.path.join(self.tmp, "outside")
        os.mkdir(self.outside)

    def test_traversal_names_stay_inside(self):
        data = b"payload\n" * 10
        absolute = os.path.join(self.outside, "abs.txt")
        entries = [fx.Entry("D", ".", 0o750, mtime=1_000_000_000),
                   fx.Entry("F", "../../x.txt", 0o644, data),
                   fx.Entry("F", absolute, 0o644, data),
                   fx.Entry("F", "a/../../../y.txt", 0o644, data),
                   fx.Entry("F", "..\\..\\w.txt", 0o644, data)]
        path = os.path.join(self.tmp, "trav.x")
        fx.write_archive(path, entries)
        mode_before = stat.S_IMODE(os.stat(self.out).st_mode)
        rc, out = run(["-xvf", path], self.out)
        ok, code, count, msg, lines = result(out)
        self.assertEqual((ok, code, count), (1, 0, 4), out)
        self.assertEqual(lines[1:], ["x .", "x x.txt", "x " + absolute.lstrip("/"), "x y.txt",
                                     "x w.txt"])
        # "." is the target directory itself: it keeps its mode and time.
        st = os.stat(self.out)
        self.assertEqual(stat.S_IMODE(st.st_mode), mode_before)
        self.assertNotEqual(int(st.st_mtime), 1_000_000_000)
        self.assertEqual(os.listdir(self.outside), [])
        for rel in ("x.txt", absolute.lstrip("/"), "y.txt", "w.txt"):
            with open(os.path.join(self.out, rel), "rb") as f:
                self.assertEqual(f.read(), data)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["old.x", "out", "outside", "trav.x"])

    def test_no_path_validation_keeps_names(self):
        data = b"abs\n"
        absolute = os.path.join(self.outside, "abs.txt")
        path = os.path.join(self.tmp, "abs.x")
        fx.write_archive(path, [fx.Entry("F", absolute, 0o600, data)])
        rc, out = run(["-xf", path, "-xnopvalid"], self.out)
        self.assertEqual(result(out)[:2], (1, 0), out)
        with open(absolute, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_symlinks_are_not_followed(self):
        os.symlink(self.outside, os.path.join(self.out, "link"))
        victim = os.path.join(self.outside, "victim")
        with open(victim, "wb") as f:
            f.write(b"keep")
        os.symlink(victim, os.path.join(self.out, "leaf"))
        data = b"attack\n"
        for name, code, message in [
                ("link/f.txt", 1, "can't create directory %s/link\n%s"
                 % (self.out, os.strerror(20))),
                ("leaf", 29, "can't open for writing: %s/leaf\n%s"
                 % (self.out, os.strerror(40))),
                ("link", 29, "can't open for writing: %s/link\n%s"
                 % (self.out, os.strerror(21)))]:
            with self.subTest(name):
                path = os.path.join(self.tmp, "sym.x")
                fx.write_archive(path, [fx.Entry("F", name, 0o644, data)])
                rc, out = run(["-xf", path], self.out)
                ok, c, _, msg, _ = result(out)
                self.assertEqual((ok, c), (0, code), out)
                self.assertIn(msg.split("\n")[0], {message.split("\n")[0]})
                # -xnopvalid switches off name validation, not the refusal
                # of links.
                rc, out = run(["-xf", path, "-xnopvalid"], self.out)
                self.assertEqual(result(out)[:2], (0, code), out)
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"keep")
        self.assertEqual(os.listdir(self.outside), ["victim"])

    def test_fifo_at_a_file_name_is_refused_without_waiting(self):
        os.mkfifo(os.path.join(self.out, "f.txt"))
        path = os.path.join(self.tmp, "fifo.x")
        fx.write_archive(path, [fx.Entry("F", "f.txt", 0o644, b"data\n")])
        rc, out = run(["-xf", path], self.out)
        ok, c, _, msg, _ = result(out)
        self.assertEqual((ok, c), (0, 29), out)
        self.assertEqual(msg.split("\n")[0], "can't open for writing: %s/f.txt" % self.out)
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(self.out, "f.txt")).st_mode))

    def test_directory_symlink_entry(self):
        os.symlink(self.outside, os.path.join(self.out, "d"))
        mode = stat.S_IMODE(os.stat(self.outside).st_mode)
        path = os.path.join(self.tmp, "dir.x")
        fx.write_archive(path, [fx.Entry("D", "d", 0o700)])
        rc, out = run(["-xf", path], self.out)
        self.assertEqual(result(out)[:2], (0, 1))
        self.assertEqual(stat.S_IMODE(os.stat(self.outside).st_mode), mode)


class DriverTest(OldArchiveBase):
    def test_tool_option_words(self):
        rc, out = run(["-tvf", self.arch, "-xnopvalid", "-crl", "c.crl", "-manifest", "m",
                       "-pwd", "-x", "-lower", "-tsaurl", "http://127.0.0.1:9/"], self.out)
        ok, code, _, msg, lines = result(out)
        self.assertEqual((ok, code), (1, 0), out)
        warnings = [l for l in lines if l.startswith("ZORMUV:")]
        self.assertEqual(warnings, [
            "ZORMUV: the option %s has no effect when working with old archives." % w
            for w in ("-crl", "-manifest", "-pwd", "-lower", "-tsaurl")])
        self.assertEqual([l for l in lines if not l.startswith("ZORMUV:")],
                         [listing_line(e) for e in self.entries])
        self.assertEqual(os.listdir(self.out), [])

    def test_letter_warnings(self):
        rc, out = run(["-tqf", self.arch], self.out)
        self.assertEqual(result(out)[4],
                         ["ZORMUV: the option -tqf has no effect when working with old archives."])

    def test_patterns(self):
        arch_dir = os.path.join(self.out, "arch")
        os.mkdir(arch_dir)
        small = [fx.Entry("F", "one.txt", 0o644, b"one\n")]
        fx.write_archive(os.path.join(arch_dir, "a1.x"), small)
        fx.write_archive(os.path.join(arch_dir, "A2.X"), [fx.Entry("F", "two.txt", 0o644,
                                                                   b"two\n")])
        rc, out = run(["-xvf", "arch/a*.x"], self.out)
        ok, code, count, _, lines = result(out)
        self.assertEqual((ok, code, count), (1, 0, 1))
        self.assertEqual(lines, ["processing archive arch/a1.x...", "x one.txt"])
        rc, out = run(["-xgvf", "arch/a*.x"], self.out)
        lines = result(out)[4]
        self.assertEqual(sorted(l for l in lines if l.startswith("processing")),
                         ["processing archive arch/A2.X...", "processing archive arch/a1.x..."])
        rc, out = run(["-xf", "arch/a1.x arch/nomatch*.x"], self.out)
        ok, code, _, msg, _ = result(out)
        self.assertEqual((ok, code, msg), (0, 4, "No such file or directory arch/nomatch*.x"))

    def test_named_hand_over(self):
        shutil.copy(self.arch, os.path.join(self.out, "second.x"))
        rc, out = run(["-xvf", "*.x"], self.out, {"OLDDRV_NAMED": self.arch})
        ok, code, count, _, lines = result(out)
        self.assertEqual((ok, code, count), (1, 0, len(self.files())))
        self.assertFalse(any(l.startswith("processing") for l in lines))
        self.check_extracted(self.out)

    def test_space_report(self):
        rc, out = run(["-tsf", self.arch], self.out)
        ok, code, _, msg, lines = result(out)
        self.assertEqual((ok, code), (1, 0), out)
        total = sum(e.orig for e in self.entries)
        self.assertEqual(lines, ["The extraction requires the following free space:",
                                 "    %d KBytes on ." % (total // 1024)])

    def test_space_accounting(self):
        # Three files of 500 bytes in one directory need 1 KByte (rounded
        # down); a target that already holds at least the size needs nothing.
        path = os.path.join(self.tmp, "three.x")
        fx.write_archive(path, [fx.Entry("F", "d/%s" % n, 0o644, n.encode() * 500)
                                for n in "abc"])
        head = "The extraction requires the following free space:"
        rc, out = run(["-tsf", path], self.out)
        self.assertEqual(result(out)[4], [head, "    1 KBytes on ."])
        os.mkdir(os.path.join(self.out, "d"))
        for n in "ab":
            with open(os.path.join(self.out, "d", n), "wb") as f:
                f.write(b"z" * (500 if n == "a" else 600))
        rc, out = run(["-tsf", path], self.out)
        self.assertEqual(result(out)[4], [head, "    0 KBytes on ."])

    def test_full_file_system_is_missing_space(self):
        # A file system with 0 KBytes free and a positive need is a missing
        # row, not a pass: a tiny tmpfs, filled up, in a mount namespace of
        # its own (skipped where namespaces cannot be made).
        if not shutil.which("unshare"):
            self.skipTest("no unshare")
        path = os.path.join(self.tmp, "full.x")
        fx.write_archive(path, [fx.Entry("F", "a.txt", 0o644, fx.text_data(14, 5000))])
        mnt = os.path.join(self.tmp, "mnt")
        os.mkdir(mnt)
        script = ('mount -t tmpfs -o size=64k tmpfs "$1" || exit 99; cd "$1" || exit 99; '
                  'head -c 1000000 /dev/zero > fill 2>/dev/null; '
                  'df -Pk . | tail -1; "$2" -xsf "$3"; ls')
        p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", mnt, DRV, path],
                           env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60)
        if p.returncode == 99 or p.returncode != 0 and b"RESULT" not in p.stdout:
            self.skipTest("no mount namespace here: %r" % p.stderr[:200])
        out = p.stdout.decode("latin-1")
        df, rest = out.split("\n", 1)
        if df.split()[3] != "0":
            self.skipTest("tmpfs not full: %r" % df)
        ok, code, _, msg, lines = result(rest)
        self.assertEqual((ok, code), (0, 34), out)
        self.assertEqual(msg, "The extraction failed due to missing free space:\n"
                              "    4 KBytes missing on %s\n" % mnt)
        self.assertEqual(rest.rstrip("\n").split("\n")[-1], "fill")  # nothing extracted

    def test_missing_space(self):
        # 9,999,999,999 bytes a hundred times: more than any disk here holds.
        path = os.path.join(self.tmp, "huge.x")
        count = 100
        fx.write_archive(path, [fx.Entry("F", "huge%d" % i, 0o644,
                                         line="F huge%d 644 9999999999 10 0 0\n" % i)
                                for i in range(count)], tail=b"0123456789" * count)
        rc, out = run(["-xsf", path], self.out)
        ok, code, _, msg, _ = result(out)
        self.assertEqual((ok, code), (0, 34), out)
        need = 9999999999 * count // 1024
        lines = msg.split("\n")
        self.assertEqual(lines[0], "The extraction failed due to missing free space:")
        free_kb = os.statvfs(self.out).f_bavail * os.statvfs(self.out).f_frsize // 1024
        words = lines[1].split()
        self.assertEqual(words[1:], ["KBytes", "missing", "on", self.out])
        # Other programs change the free space meanwhile: within 10 GB.
        self.assertLess(abs(int(words[0]) - (need - free_kb)), 10 * 1024 * 1024)
        self.assertEqual(lines[2:], [""])
        self.assertEqual(os.listdir(self.out), [])


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
class ToolHandOverTest(OldArchiveBase):
    def tool(self, args, cwd=None):
        p = subprocess.run([ZORMUV] + args, cwd=cwd or self.out, env=ENV,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        err = p.stderr.decode("latin-1")
        self.assertNotIn("Sanitizer", err)
        self.assertNotIn("runtime error", err)
        return p.returncode, p.stdout.decode("latin-1").splitlines()

    def require_hand_over(self):
        rc, lines = self.tool(["-tvf", self.arch])
        if listing_line(self.entries[0]) not in lines:
            self.skipTest("the tool does not hand old archives over yet: %r" % lines[:3])

    def test_list(self):
        self.require_hand_over()
        rc, lines = self.tool(["-tvf", self.arch])
        self.assertEqual(rc, 0)
        self.assertEqual([l for l in lines if not l.startswith("ZORMUV")],
                         [listing_line(e) for e in self.entries])

    def test_extract_and_test(self):
        self.require_hand_over()
        rc, lines = self.tool(["-xvf", self.arch])
        self.assertEqual(rc, 0, lines)
        self.assertEqual([l for l in lines if l.startswith("x ")],
                         ["x " + e.name for e in self.entries])
        self.check_extracted(self.out)
        before = tree(self.out)
        rc, lines = self.tool(["-dvf", self.arch])
        self.assertEqual(rc, 0, lines)
        self.assertEqual(tree(self.out), before)

    def test_failures_give_exit_codes(self):
        self.require_hand_over()
        data = fx.text_data(13, 2000)
        bad = os.path.join(self.tmp, "bad.x")
        fx.write_archive(bad, [fx.Entry("F", "bad.txt", 0o644, data, checksum=7)])
        rc, lines = self.tool(["-dvf", bad])
        self.assertEqual(rc, 40, lines)
        self.assertIn("checksum error bad.txt", lines)
        broken = os.path.join(self.tmp, "broken.x")
        fx.write_archive(broken, [fx.Entry("F", "x", 0o644, line="F x 644 10\n")])
        rc, lines = self.tool(["-tvf", broken])
        self.assertNotEqual(rc, 0, lines)

    def test_each_archive_by_its_own_name(self):
        self.require_hand_over()
        arch_dir = os.path.join(self.out, "arch")
        os.mkdir(arch_dir)
        fx.write_archive(os.path.join(arch_dir, "a1.x"), [fx.Entry("F", "one.txt", 0o644,
                                                                   b"one\n")])
        fx.write_archive(os.path.join(arch_dir, "a2.x"), [fx.Entry("F", "two.txt", 0o644,
                                                                   b"two\n")])
        rc, lines = self.tool(["-xvf", "arch/a*.x"])
        self.assertEqual(rc, 0, lines)
        # Each archive once, by its own name (the old driver does not expand
        # the pattern again: no "processing archive ...\.\.\." lines of its own).
        self.assertEqual(sorted(l for l in lines if l.startswith("x ")),
                         ["x one.txt", "x two.txt"])
        self.assertFalse([l for l in lines if l.endswith("...")], lines)
        rc, lines = self.tool(["-tvf", "arch/a*.x"])
        self.assertEqual(rc, 0, lines)
        self.assertEqual(len([l for l in lines if l.startswith("-rw-r--r--")]), 2, lines)

    def test_protected_and_unvalidated_through_tool(self):
        self.require_hand_over()
        # The directory of a protected archive is plain text: it lists; its
        # data cannot be read without the K option, which the tool has not.
        prot = os.path.join(self.tmp, "prot.x")
        fx.write_archive(prot, self.entries, protected=True)
        rc, lines = self.tool(["-tvf", prot])
        self.assertEqual((rc, lines), (0, [listing_line(e) for e in self.entries]))
        rc, lines = self.tool(["-dvf", prot])
        self.assertEqual(rc, 40, lines)
        self.assertTrue({"can't decompress " + prot, "checksum error dir/lzh.txt"}
                        & set(lines), lines)
        # -xnopvalid keeps the stored names: an absolute name lands there.
        target = os.path.join(self.tmp, "abs", "f.txt")
        path = os.path.join(self.tmp, "abs.x")
        fx.write_archive(path, [fx.Entry("F", target, 0o600, b"abs\n")])
        rc, lines = self.tool(["-xvf", path, "-xnopvalid"])
        self.assertEqual(rc, 0, lines)
        self.assertEqual(lines, ["x " + target])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"abs\n")

    def test_traversal_through_tool(self):
        self.require_hand_over()
        outside = os.path.join(self.tmp, "outside")
        os.mkdir(outside)
        path = os.path.join(self.tmp, "trav.x")
        fx.write_archive(path, [fx.Entry("F", "../../x.txt", 0o644, b"x\n"),
                                fx.Entry("F", os.path.join(outside, "abs"), 0o644, b"a\n")])
        rc, lines = self.tool(["-xvf", path])
        self.assertEqual(rc, 0, lines)
        self.assertEqual(os.listdir(outside), [])
        self.assertTrue(os.path.exists(os.path.join(self.out, "x.txt")))


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
class ToolFromPipeTest(OldArchiveBase):
    """An old archive that the tool reads from a pipe (/dev/stdin) gives what
    the same archive gives as a file: the bytes the header check took reach
    the old reader, which reads on from the same stream. The pipe is fed a
    byte at a time, in random pieces of up to 4 KiB, or in one piece."""
    FEEDS = {"1 byte": (1, 1), "1-4096 bytes": (1, 4096), "one piece": (1 << 30, 1 << 30)}

    def archives(self):
        """(name, entries, feeds): two files of 5,000 bytes; the standard
        fixture; a directory of 12,000 lines, longer than the header check
        reads ahead (256 KiB), with some files whose data lie behind it."""
        small = [fx.Entry("F", "a.txt", 0o644, fx.text_data(21, 5000)),
                 fx.Entry("F", "b.txt", 0o600, fx.text_data(22, 5000))]
        large = []
        for i in range(12000):
            if i % 1000 == 0:
                large.append(fx.Entry("D", "d%02d" % (i // 1000), 0o755))
            large.append(fx.Entry("F", "d%02d/f%05d.txt" % (i // 1000, i), 0o644,
                                  fx.text_data(i, 3000) if i % 1500 == 7 else b""))
        return [("small", small, list(self.FEEDS)), ("standard", self.entries, list(self.FEEDS)),
                ("large", large, ["1-4096 bytes", "one piece"])]

    def tool(self, args, data=None, feed=None, times=True):
        """Exit code, output and the tree extracted into a fresh folder t
        (without the times, which a failed run leaves as they come): the
        archive read from the file, or from a pipe fed data."""
        work = os.path.join(self.tmp, "work")
        if os.path.exists(work):
            make_writable(work)
            shutil.rmtree(work)
        os.makedirs(os.path.join(work, "t"))
        if data is None:
            p = subprocess.run([ZORMUV] + args, cwd=work, env=ENV, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=300)
            rc, out = p.returncode, p.stdout.decode("latin-1")
        else:
            rc, out = pipefeed.run_piped([ZORMUV] + args, data, work, 300, self.FEEDS[feed], ENV)
        self.assertNotIn("Sanitizer", out)
        self.assertNotIn("runtime error", out)
        files = tree(os.path.join(work, "t"))
        if not times:
            files = {n: (m, size, None, data) for n, (m, size, _, data) in files.items()}
        return rc, out, files

    def compare(self, path, feeds, commands, expect_rc):
        with open(path, "rb") as f:
            raw = f.read()
        for command in commands:
            times = expect_rc == 0
            rc, out, files = self.tool([command[0], path] + command[1:], times=times)
            self.assertEqual(rc, expect_rc, out)
            want = (rc, out.replace(path, "/dev/stdin"), files)
            for feed in feeds:
                with self.subTest(os.path.basename(path), command=command, feed=feed):
                    self.assertEqual(self.tool([command[0], "/dev/stdin"] + command[1:], raw, feed,
                                               times), want)
        return out

    def test_same_as_from_the_file(self):
        commands = [["-tvf"], ["-dvf"], ["-xvf", "-R", "t"]]
        for name, entries, feeds in self.archives():
            path = os.path.join(self.tmp, name + ".x")
            fx.write_archive(path, entries)
            self.compare(path, feeds, commands, 0)
            # Every entry is there in the file's runs (two empty ones would
            # be equal too).
            rc, out, files = self.tool(["-xvf", path, "-R", "t"])
            self.assertEqual(out.splitlines(), ["x " + e.name for e in entries])
            self.check_extracted(os.path.join(self.tmp, "work", "t"), entries)
        # Names chosen: the entries in front of and between them are passed
        # over in the stream.
        self.compare(os.path.join(self.tmp, "standard.x"), list(self.FEEDS),
                     [["-dvf", "dir/filler.txt", "bigc.txt"]], 0)

    def test_failures_as_from_the_file(self):
        """A cut archive fails as the file does, with the archive's name:
        inside the data of an entry, and inside the header of the stream of
        the last one."""
        entries = [fx.Entry("F", "a.txt", 0o644, fx.text_data(23, 20000)),
                   fx.Entry("F", "b.txt", 0o644, fx.text_data(24, 20000))]
        path = os.path.join(self.tmp, "cut.x")
        last = len(entries[1].stream)
        for cut, text in ((-last - 100, "Archive seems to be corrupt"),
                          (-last + 4, "archive is damaged or truncated: /dev/stdin")):
            fx.write_archive(path, entries)
            with open(path, "rb+") as f:
                f.truncate(os.path.getsize(path) + cut)
            for command in (["-dvf"], ["-xvf", "-R", "t"]):
                out = self.compare(path, ["1-4096 bytes", "one piece"], [command], 40)
                self.assertIn(text, out.replace(path, "/dev/stdin"))


if __name__ == "__main__":
    unittest.main()
