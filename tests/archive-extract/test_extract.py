"""End-to-end tests of extraction: the real zormuv extracts archives that the
independent writers build (muvfmt.py for the current format, oldfixture.py
for the old one) into temporary directories. Cases where permissions matter
run once more as the unprivileged user 65534 when the tests run as root."""
import errno
import fcntl
import os
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "archive-format"))
sys.path.insert(0, os.path.join(HERE, "..", "archive-old"))
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
import muvfmt  # noqa: E402
import oldfixture  # noqa: E402
from sample import sampled  # noqa: E402

ZORMUV = os.environ.get("ZORMUV") or os.path.join(
    os.environ.get("ZOR_BUILD_DIR", "build"), "src", "zormuv")
FS_SHIM = os.environ.get("ZOR_EXTRACT_FS_SHIM_LIB")
RUNAPI_DRV = os.environ.get("RUNAPI_DRV") or os.path.join(
    os.environ.get("ZOR_BUILD_DIR", "build"), "tests", "runapi_drv")
NOBODY = 65534
MTIME = 1_400_000_000
IS_ROOT = os.geteuid() == 0


def run(args, cwd, user=None, nofile=None, mask=None, timeout=600, program=ZORMUV, env=None,
        wrap=()):
    """Runs zormuv; user NOBODY runs it through setpriv; mask is its umask."""
    cmd = list(wrap) + [program] + list(args)
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd

    def limit():
        if nofile is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
        if mask is not None:
            os.umask(mask)

    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       preexec_fn=limit, timeout=timeout, env=env)
    out = p.stdout.decode("latin-1")
    if "Sanitizer" in out or "runtime error" in out:
        raise AssertionError("sanitizer report:\n" + out)
    return p.returncode, out


def users():
    """The users a permission case runs as: the current one, and 65534 when
    the tests run as root."""
    return [None, NOBODY] if IS_ROOT else [None]


def record(typ, mode, name, data=b"", mtime=MTIME):
    """One entry with its name bytes stored as given (UTF-8 or not)."""
    name = name + b"\0"
    out = muvfmt.RECORD.pack(typ.encode(), mode, len(data), 0, mtime, 0, 0, len(name)) + name
    if typ == "RG" and data:
        out += muvfmt.stored_blocks(data, 65536)
    return out


class Sandbox(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorext")
        os.chmod(self.dir, 0o755)   # user 65534 walks through it
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def archive(self, name, items, version="2.01"):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(muvfmt.write_archive(version, items))
        os.chmod(p, 0o644)
        return p

    def fresh(self, name, mode=0o755, owner=None):
        p = self.path(name)
        subprocess.run(["rm", "-rf", p])
        os.mkdir(p)
        if owner is not None:
            os.chown(p, owner, owner)
        os.chmod(p, mode)
        return p


class OldArchiveNamingItself(Sandbox):
    def test_entry_naming_the_archive_is_refused_not_truncated(self):
        entries = [oldfixture.Entry("F", "first.txt", 0o644, oldfixture.text_data(1, 400)),
                   oldfixture.Entry("F", "self.x", 0o644, oldfixture.text_data(2, 300)),
                   oldfixture.Entry("F", "other.txt", 0o644, oldfixture.text_data(3, 300))]
        for name, args in (("self.x", ["-xvf", "self.x"]),
                           ("sub/self.x", ["-xvf", "sub/self.x", "-R", "sub"])):
            with self.subTest(archive=name):
                self.fresh("sub")
                arch = self.path(name)
                oldfixture.write_archive(arch, entries)
                before = open(arch, "rb").read()
                rc, out = run(args, self.dir)
                self.assertNotEqual(rc, 0, out)
                self.assertIn("can't open for writing:", out)
                self.assertEqual(open(arch, "rb").read(), before, "archive changed: " + out)
                self.assertEqual(open(os.path.join(os.path.dirname(arch), "first.txt"), "rb").read(),
                                 entries[0].data)


class UnreadableDirectories(Sandbox):
    """Directories the user may write and enter but not list."""

    ITEMS = [("DR", 0o40750, MTIME + 1, b"d", b""),
             ("DR", 0o40555, MTIME + 2, b"d/ro", b""),
             ("RG", 0o100640, MTIME + 3, b"d/ro/f", b"deep file\n"),
             ("RG", 0o100600, MTIME + 4, b"top", b"top file\n"),
             ("LK", 0o120777, MTIME, b"d/ln", b"ro/f")]

    def check_tree(self, root):
        self.assertEqual(open(os.path.join(root, "d", "ro", "f"), "rb").read(), b"deep file\n")
        self.assertEqual(open(os.path.join(root, "top"), "rb").read(), b"top file\n")
        self.assertEqual(os.readlink(os.path.join(root, "d", "ln")), "ro/f")
        for rel, mode, mtime in (("d", 0o750, MTIME + 1), ("d/ro", 0o555, MTIME + 2),
                                 ("d/ro/f", 0o640, MTIME + 3)):
            st = os.lstat(os.path.join(root, rel))
            self.assertEqual((stat.S_IMODE(st.st_mode), st.st_mtime), (mode, mtime), rel)

    def test_extract_into_write_only_directory(self):
        arch = self.archive("a.muv", self.ITEMS)
        # (mode of the target, given with -R or the working directory)
        for user in users():
            for mode, with_r in ((0o333, True), (0o733, True), (0o333, False)):
                with self.subTest(user=user, mode=oct(mode), with_r=with_r):
                    box = self.fresh("box", mode, owner=user)
                    args = ["-xf", arch] + (["-R", box] if with_r else [])
                    for attempt in ("first", "again"):
                        rc, out = run(args, box, user)
                        self.assertEqual(rc, 0, attempt + ": " + out)
                    os.chmod(box, 0o755)
                    self.check_tree(box)
                    self.assertEqual(stat.S_IMODE(os.stat(box).st_mode), 0o755)

    def test_old_archive_into_write_only_directory(self):
        arch = self.path("old.x")
        oldfixture.write_archive(arch, [
            oldfixture.Entry("D", "d", 0o750, mtime=MTIME + 1),
            oldfixture.Entry("D", "d/ro", 0o555, mtime=MTIME + 2),
            oldfixture.Entry("F", "d/ro/f", 0o640, b"deep file\n", mtime=MTIME + 3),
            oldfixture.Entry("F", "top", 0o600, b"top file\n", mtime=MTIME + 4)])
        os.chmod(arch, 0o644)
        for user in users():
            for mode in (0o333, 0o733):
                with self.subTest(user=user, mode=oct(mode)):
                    box = self.fresh("box", mode, owner=user)
                    rc, out = run(["-xf", arch, "-R", box], self.dir, user)
                    self.assertEqual(rc, 0, out)
                    os.chmod(box, 0o755)
                    self.assertEqual(open(os.path.join(box, "top"), "rb").read(), b"top file\n")
                    for rel, mode_, mtime in (("d", 0o750, MTIME + 1), ("d/ro", 0o555, MTIME + 2),
                                              ("d/ro/f", 0o640, MTIME + 3)):
                        st = os.lstat(os.path.join(box, rel))
                        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_mtime), (mode_, mtime))

    def test_planted_link_is_not_followed_in_write_only_directory(self):
        for user in users():
            with self.subTest(user=user):
                outside = self.fresh("outside", 0o777, owner=user)
                box = self.fresh("box", 0o333, owner=user)
                os.symlink(outside, os.path.join(box, "d"))
                arch = self.archive("a.muv", [("RG", 0o100644, MTIME, b"d/f", b"escape")])
                rc, out = run(["-xf", arch, "-R", box], self.dir, user)
                self.assertEqual(rc, 3, out)
                self.assertEqual(os.listdir(outside), [])


class ForeignDropBox(Sandbox):
    """A directory of another user that may be written into but not read
    (a 0733 box of root) and that the archive names: its mode and time are
    left with a warning, and every file reaches it."""

    ITEMS = [("DR", 0o40755, MTIME, b"box", b""),
             ("RG", 0o100640, MTIME + 1, b"box/f", b"delivered\n"),
             ("DR", 0o40750, MTIME + 2, b"box/sub", b""),
             ("RG", 0o100600, MTIME + 3, b"box/sub/g", b"deeper\n")]

    @unittest.skipUnless(IS_ROOT, "needs a directory of another user")
    def test_unprivileged_user_fills_a_foreign_box(self):
        arch = self.archive("a.muv", self.ITEMS)
        # (options, exit code, warnings expected)
        cases = (([], 13, ("can not change date for %s (error 14)",
                           "can not set permissions for %s (error 13)")),
                 (["-h"], 14, ("can not change date for %s (error 14)",)))
        for opts, code, warnings in cases:
            with self.subTest(opts=opts):
                parent = self.fresh("parent", 0o755)
                box = os.path.join(parent, "box")
                os.mkdir(box)
                os.chmod(box, 0o733)
                os.utime(box, (MTIME - 100, MTIME - 100))
                rc, out = run(["-xf", arch, "-R", parent] + opts, self.dir, NOBODY)
                self.assertEqual(rc, code, out)
                for w in warnings:
                    self.assertIn("ZORMUV: " + w % box, out)
                self.assertIn("ZORMUV: 4 file(s) extracted", out)
                st = os.stat(box)
                self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid), (0o733, 0))
                for typ, mode, mtime, name, data in self.ITEMS[1:]:
                    p = os.path.join(parent, name.decode())
                    st = os.lstat(p)
                    self.assertEqual((stat.S_IMODE(st.st_mode), st.st_mtime, st.st_uid),
                                     (mode & 0o777, mtime, NOBODY), name)
                    if data:
                        with open(p, "rb") as f:
                            self.assertEqual(f.read(), data)


class TargetDirectoryItself(Sandbox):
    """Entries that name the extraction root do not change it."""

    def test_root_keeps_mode_and_time(self):
        cases = [b".", b"./", b"a/..", b"a/b/../.."]
        for user in users():
            for name in cases:
                with self.subTest(user=user, name=name):
                    root = self.fresh("root", 0o750, owner=user)
                    arch = self.archive("a.muv", [("DR", 0o40777, MTIME, name, b""),
                                                  ("RG", 0o100644, MTIME, b"f", b"x")])
                    rc, out = run(["-xvf", arch, "-R", root, "-xnopvalid"], self.dir, user)
                    self.assertEqual(rc, 0, out)
                    # Its time changes with what is created in it, but is
                    # not the entry's.
                    st = os.stat(root)
                    self.assertEqual(stat.S_IMODE(st.st_mode), 0o750, out)
                    self.assertNotEqual(st.st_mtime, MTIME, out)
                    self.assertEqual(open(os.path.join(root, "f"), "rb").read(), b"x")

    def test_old_archive_root_keeps_mode(self):
        arch = self.path("old.x")
        oldfixture.write_archive(arch, [oldfixture.Entry("D", ".", 0o777),
                                        oldfixture.Entry("F", "f", 0o644, b"x")])
        for args, cwd in ((["-R", "root"], self.dir), ([], "root"),
                          (["-xnopvalid", "-R", "root"], self.dir), (["-xnopvalid"], "root")):
            with self.subTest(args=args):
                root = self.fresh("root", 0o750)
                rc, out = run(["-xf", arch] + args, self.path(cwd))
                self.assertEqual(rc, 0, out)
                self.assertEqual(stat.S_IMODE(os.stat(root).st_mode), 0o750, out)
                self.assertEqual(open(os.path.join(root, "f"), "rb").read(), b"x")

    def test_working_directory_keeps_mode(self):
        root = self.fresh("cwd", 0o710)
        arch = self.archive("a.muv", [("DR", 0o40777, MTIME, b".", b"")])
        rc, out = run(["-xf", arch, "-xnopvalid"], root)
        self.assertEqual(rc, 0, out)
        self.assertEqual(stat.S_IMODE(os.stat(root).st_mode), 0o710)


class LinksExtractedAgain(Sandbox):
    def test_same_link_again_is_no_error(self):
        first = [("DR", 0o40755, MTIME, b"d", b""),
                 ("LK", 0o120777, MTIME, b"d/same", b"../t1"),
                 ("LK", 0o120777, MTIME, b"d/moved", b"../t1")]
        second = first[:2] + [("LK", 0o120777, MTIME, b"d/moved", b"../t2")]
        a1 = self.archive("a1.muv", first)
        a2 = self.archive("a2.muv", second)
        for user in users():
            with self.subTest(user=user):
                out_dir = self.fresh("out", 0o755, owner=user)
                rc, out = run(["-xf", a1, "-R", out_dir], self.dir, user)
                self.assertEqual(rc, 0, out)
                rc, out = run(["-xf", a1, "-R", out_dir], self.dir, user)
                self.assertEqual(rc, 0, out)
                self.assertNotIn("symbolic link", out)
                # Another target: reported, the link stays as it was ...
                rc, out = run(["-xf", a2, "-R", out_dir], self.dir, user)
                self.assertEqual(rc, 36, out)
                self.assertEqual(out.count("could not create symbolic link (error 36)"), 1, out)
                self.assertEqual(os.readlink(os.path.join(out_dir, "d", "moved")), "../t1")
                # ... unless -j replaces it.
                rc, out = run(["-xjf", a2, "-R", out_dir], self.dir, user)
                self.assertEqual(rc, 0, out)
                self.assertEqual(os.readlink(os.path.join(out_dir, "d", "moved")), "../t2")
                self.assertEqual(os.readlink(os.path.join(out_dir, "d", "same")), "../t1")

    def test_force_does_not_remove_a_directory_for_a_link(self):
        out_dir = self.fresh("out")
        os.makedirs(os.path.join(out_dir, "l", "keep"))
        arch = self.archive("a.muv", [("LK", 0o120777, MTIME, b"l", b"elsewhere")])
        rc, out = run(["-xjf", arch, "-R", out_dir], self.dir)
        self.assertEqual(rc, 36, out)
        self.assertTrue(os.path.isdir(os.path.join(out_dir, "l", "keep")))


class NoPathValidation(Sandbox):
    """-xnopvalid switches off name validation only: a link stored earlier
    in the archive (or planted before) is never walked through."""

    def test_stored_link_is_not_followed(self):
        for user in users():
            with self.subTest(user=user):
                outside = self.fresh("outside", 0o777, owner=user)
                out_dir = self.fresh("out", 0o755, owner=user)
                arch = self.archive("a.muv", [
                    ("LK", 0o120777, MTIME, b"l", outside.encode()),
                    ("RG", 0o100644, MTIME, b"l/pwn", b"escape"),
                    ("DR", 0o40755, MTIME, b"l/sub", b"")])
                for args in (["-xnopvalid", "-R", out_dir], ["-xnopvalid"], []):
                    cwd = self.dir if args[-1:] == [out_dir] else out_dir
                    rc, out = run(["-xf", arch] + args, cwd, user)
                    self.assertEqual(rc, 3, out)
                    self.assertEqual(os.listdir(outside), [], args)
                    self.assertEqual(os.readlink(os.path.join(out_dir, "l")), outside)


class SpecialFileAtTargetName(Sandbox):
    """A FIFO or a device where a file is to go is refused at once (28),
    never opened to wait or to write into; -j replaces it."""

    def plant(self, out_dir, kind):
        p = os.path.join(out_dir, "f")
        if kind == "fifo":
            os.mkfifo(p)
        else:
            os.mknod(p, 0o666 | stat.S_IFCHR, os.makedev(1, 3))   # like /dev/null
        return p

    def test_fifo_or_device_refused_without_blocking(self):
        items = [("RG", 0o100644, MTIME, b"f", b"data\n"), ("RG", 0o100644, MTIME, b"g", b"g\n")]
        arch = self.archive("a.muv", items)
        kinds = ["fifo", "device"] if IS_ROOT else ["fifo"]
        for user in users():
            for kind in kinds:
                with self.subTest(user=user, kind=kind):
                    out_dir = self.fresh("out", 0o755, owner=user)
                    p = self.plant(out_dir, kind)
                    rc, out = run(["-xf", arch, "-R", out_dir], self.dir, user, timeout=60)
                    self.assertEqual(rc, 28, out)
                    self.assertIn("ZORMUV: could not open for writing " + p, out)
                    st = os.lstat(p)
                    self.assertTrue(stat.S_ISFIFO(st.st_mode) or stat.S_ISCHR(st.st_mode))
                    # -j removes what is there and writes the file.
                    rc, out = run(["-xjf", arch, "-R", out_dir], self.dir, user, timeout=60)
                    self.assertEqual(rc, 0, out)
                    self.assertTrue(stat.S_ISREG(os.lstat(p).st_mode))
                    self.assertEqual(open(p, "rb").read(), b"data\n")


class NotADirectoryOnTheWay(Sandbox):
    """Something that is no directory stands where an entry's parent should
    be. A link entry is reported (36) and the run goes on; a directory entry
    ends it with 120 (access() fails with ENOTDIR), a file entry with 28,
    and a directory that would have to be made below it with 3."""

    def plant(self, out_dir, kind):
        """Puts an object of that kind at out/p; returns what it is."""
        p = os.path.join(out_dir, "p")
        if kind == "file":
            with open(p, "wb") as f:
                f.write(b"planted\n")
        elif kind == "fifo":
            os.mkfifo(p)
        elif kind == "dangling link":
            os.symlink("nowhere", p)
        else:   # a link to a directory inside the target
            os.mkdir(os.path.join(out_dir, "real"))
            os.symlink("real", p)
        return stat.S_IFMT(os.lstat(p).st_mode)

    def targets(self):
        """(extra options, working directory, prefix of the paths shown):
        with -R and without."""
        out_dir = self.path("out")
        return ((["-R", out_dir], self.dir, out_dir + "/"), ([], out_dir, ""))

    def test_link_entry_is_reported_and_run_goes_on(self):
        arch = self.archive("a.muv", [("LK", 0o120777, MTIME, b"p/ln", b"target"),
                                      ("RG", 0o100644, MTIME, b"after", b"later\n"),
                                      ("DR", 0o40755, MTIME, b"sub", b""),
                                      ("LK", 0o120777, MTIME, b"sub/ok", b"../after")])
        for user in users():
            for kind in ("file", "fifo", "dangling link", "link to a directory"):
                for opts, cwd, _ in self.targets():
                    with self.subTest(user=user, kind=kind, opts=opts):
                        out_dir = self.fresh("out", 0o755, owner=user)
                        fmt = self.plant(out_dir, kind)
                        rc, out = run(["-xf", arch] + opts, cwd, user, timeout=60)
                        self.assertEqual(rc, 36, out)
                        self.assertEqual(out.count("ZORMUV: could not create symbolic link "
                                                   "(error 36). Not a directory"), 1, out)
                        self.assertIn("ZORMUV: 4 file(s) extracted", out)
                        self.assertEqual(open(os.path.join(out_dir, "after"), "rb").read(),
                                         b"later\n")
                        self.assertEqual(os.readlink(os.path.join(out_dir, "sub", "ok")),
                                         "../after")
                        planted = os.lstat(os.path.join(out_dir, "p"))
                        self.assertEqual(stat.S_IFMT(planted.st_mode), fmt)
                        if kind == "link to a directory":
                            self.assertEqual(os.listdir(os.path.join(out_dir, "real")), [])

    def test_directory_and_file_entries_end_the_run(self):
        # (entry, exit code, message with the path shown)
        cases = ((("DR", 0o40755, MTIME, b"p/sub", b""), 120,
                  "ZORMUV: access() failed for %sp/sub (error 120). Not a directory"),
                 (("DR", 0o40755, MTIME, b"p/a/b", b""), 120,
                  "ZORMUV: access() failed for %sp/a/b (error 120). Not a directory"),
                 (("RG", 0o100644, MTIME, b"p/x", b"data\n"), 28,
                  "ZORMUV: could not open for writing %sp/x (error 28). Not a directory"),
                 (("RG", 0o100644, MTIME, b"p/a/x", b"data\n"), 3,
                  "ZORMUV: can not create directory "),
                 (("LK", 0o120777, MTIME, b"p/a/ln", b"target"), 3,
                  "ZORMUV: can not create directory "))
        for entry, code, text in cases:
            arch = self.archive("a.muv", [entry, ("RG", 0o100644, MTIME, b"after", b"later\n")])
            for user in users():
                for kind in ("file", "fifo"):
                    for opts, cwd, shown in self.targets():
                        with self.subTest(name=entry[3], user=user, kind=kind, opts=opts):
                            out_dir = self.fresh("out", 0o755, owner=user)
                            fmt = self.plant(out_dir, kind)
                            rc, out = run(["-xf", arch] + opts, cwd, user, timeout=60)
                            self.assertEqual(rc, code, out)
                            self.assertIn(text.replace("%s", shown), out)
                            self.assertEqual(sorted(os.listdir(out_dir)), ["p"], out)
                            planted = os.lstat(os.path.join(out_dir, "p"))
                            self.assertEqual(stat.S_IFMT(planted.st_mode), fmt)


def fixed_code_stream(first, length):
    """A compressed stream of the tool's library written bit by bit here,
    for `length` bytes equal to `first` (below 144): the 8-byte header, the
    filler, then one last DEFLATE block with fixed codes: the literal, then
    copies of distance 1 (258 bytes, the rest in one shorter copy), then
    the end-of-block code. The filler puts the end of the last copy on a
    byte boundary, so the final byte holds only the end-of-block code."""
    codes = []   # (value, bit count, most significant bit first)
    codes.append((1, 1, False))                 # last block
    codes.append((1, 2, False))                 # fixed codes
    codes.append((0x30 + first, 8, True))       # literal
    left = length - 1
    while left:
        n = min(258, left)
        if n == 258:
            codes.append((0b11000101, 8, True))   # length code 285
        else:
            assert 131 <= n <= 162
            codes.append((0b11000001, 8, True))   # length code 281: 131 + 5 bits
            codes.append((n - 131, 5, False))
        codes.append((0, 5, True))                  # distance code 0: 1
        left -= n
    used = 2 + sum(c[1] for c in codes)
    filler = -used % 8
    assert filler <= 3
    bits = [(filler >> i) & 1 for i in range(2)] + [0] * filler
    for value, count, msb in codes:
        order = range(count - 1, -1, -1) if msb else range(count)
        bits.extend((value >> i) & 1 for i in order)
    assert len(bits) % 8 == 0
    bits.extend([0] * 8)          # end of block (code 256: 7 zero bits) and padding
    body = bytes(sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits), 8))
    return struct.pack("<i", length) + bytes([0x12, 0x1F, 0x9D, 2]) + body


class Legacy200Chain(Sandbox):
    """A "2.00" stream cut into blocks whose last block holds only the
    stream's final byte: the decoder is done before that block, which is
    read past for the checksum."""

    def chain(self, stream, stored_crc, first):
        self.assertEqual(stream[-1], 0)
        # One call decodes the whole stream but the last byte; the first
        # block may hold the header alone.
        cuts = ([stream[:first]] if first else []) + [stream[first:-1], stream[-1:]]
        out = bytearray()
        for i, block in enumerate(cuts):
            out += (b"ED" if i == len(cuts) - 1 else b"DA") + struct.pack("<I", len(block)) + block
        return bytes(out) + struct.pack("<I", stored_crc)

    def write(self, data, stored_crc, first=0):
        p = self.path("old200.muv")
        with open(p, "wb") as f:
            f.write(b"MUV 2.00" + muvfmt.record("RG", 0o100644, len(data), MTIME, b"f")
                    + self.chain(fixed_code_stream(data[0], len(data)), stored_crc, first)
                    + muvfmt.record("RG", 0o100600, 3, MTIME, b"g") + muvfmt.stored_blocks(b"end", 65536))
        return p

    def test_one_byte_last_block(self):
        # Five windows of 16 KiB: the last one fills when the 64 KiB output
        # of the call is full already.
        data = b"A" * (5 * 16384)
        for first in (0, 8):
            arch = self.write(data, muvfmt.crc(data), first)
            out_dir = self.fresh("out")
            for args in (["-dvf", arch], ["-xvf", arch, "-R", out_dir]):
                with self.subTest(first=first, args=args[0]):
                    rc, out = run(args, self.dir)
                    self.assertEqual(rc, 0, out)
                    self.assertIn("ZORMUV: 2 file(s) ", out)
            with open(os.path.join(out_dir, "f"), "rb") as f:
                self.assertEqual(f.read(), data)
            with open(os.path.join(out_dir, "g"), "rb") as f:
                self.assertEqual(f.read(), b"end")
        # The checksum behind the last block is still compared.
        arch = self.write(data, muvfmt.crc(data) ^ 1)
        rc, out = run(["-dvf", arch], self.dir)
        self.assertEqual(rc, 12, out)
        self.assertIn("ZORMUV: checksum error in f", out)


class UnsupportedVersion(Sandbox):
    def test_version_text_is_one_line(self):
        p = self.path("v.muv")
        with open(p, "wb") as f:
            f.write(b"MUV 2.02" + muvfmt.record("RG", 0o100644, 0, MTIME, b"f"))
        for cmd in ("-xf", "-df", "-tf"):
            with self.subTest(cmd=cmd):
                rc, out = run([cmd, p], self.dir)
                self.assertEqual(rc, 1, out)
                self.assertTrue(out.endswith(
                    "ZORMUV: unsupported archive: archive version 2.02 is not supported by this "
                    "release; to extract this archive you need to use a newer ZORMUV release\n"),
                    repr(out))


class NamesBeyondTheCodePage(Sandbox):
    """Names stored in UTF-8 that the process code page cannot hold."""

    def write_raw(self, records):
        p = self.path("n.muv")
        with open(p, "wb") as f:
            f.write(b"MUV 2.01" + b"".join(records))
        return p

    def test_different_names_becoming_one_are_not_overwritten(self):
        alpha, gamma = "αβ.txt".encode(), "γδ.txt".encode()
        arch = self.write_raw([record("RG", 0o100644, alpha, b"first"),
                               record("RG", 0o100644, b"caf\xc3\xa9.txt", b"latin"),
                               record("RG", 0o100644, gamma, b"second"),
                               record("RG", 0o100644, b"bad\xff.txt", b"ill-formed")])
        out_dir = self.fresh("out")
        rc, out = run(["-xvf", arch, "-R", out_dir], self.dir)
        self.assertEqual(rc, 40, out)
        self.assertEqual(open(os.path.join(out_dir, "##.txt"), "rb").read(), b"first")
        self.assertEqual(open(os.path.join(os.fsencode(out_dir), b"caf\xe9.txt"), "rb").read(),
                         b"latin")
        self.assertEqual(open(os.path.join(out_dir, "bad#.txt"), "rb").read(), b"ill-formed")
        warnings = [l for l in out.splitlines() if "not representable" in l]
        self.assertEqual(len(warnings), 3, out)
        for shown in ("\\xce\\xb1\\xce\\xb2.txt", "\\xce\\xb3\\xce\\xb4.txt", "bad\\xff.txt"):
            self.assertTrue(any(shown in w and w.startswith("ZORMUV: ") for w in warnings),
                            shown + "\n" + out)
        refused = [l for l in out.splitlines() if "not extracted" in l]
        self.assertEqual(len(refused), 1, out)
        self.assertIn("\\xce\\xb3\\xce\\xb4.txt", refused[0])
        self.assertIn("ZORMUV: not all files could be extracted", out)
        self.assertIn("ZORMUV: 3 file(s) extracted", out)

    def test_substitute_meets_a_stored_substitute_character(self):
        arch = self.write_raw([record("RG", 0o100644, b"##.txt", b"plain"),
                               record("RG", 0o100644, "αβ.txt".encode(), b"foreign")])
        out_dir = self.fresh("out")
        rc, out = run(["-xf", arch, "-R", out_dir], self.dir)
        self.assertEqual(rc, 40, out)
        self.assertEqual(open(os.path.join(out_dir, "##.txt"), "rb").read(), b"plain")

    def test_same_stored_name_twice_later_wins(self):
        alpha = "αβ.txt".encode()
        arch = self.write_raw([record("RG", 0o100644, alpha, b"old"),
                               record("RG", 0o100644, b"x", b"x"),
                               record("RG", 0o100644, alpha, b"new")])
        out_dir = self.fresh("out")
        rc, out = run(["-xf", arch, "-R", out_dir], self.dir)
        self.assertEqual(rc, 0, out)
        self.assertEqual(open(os.path.join(out_dir, "##.txt"), "rb").read(), b"new")
        self.assertEqual(out.count("not representable"), 2, out)


class DeepTree(Sandbox):
    """The deepest chain of one-letter directories the name field holds
    (4,352 bytes with the terminator), and a chain of 1,000, with few
    descriptors allowed."""

    # (levels, descriptor limit)
    CASES = ((2170, 256), (1000, 24), (2170, 16))

    def walk(self, root, levels):
        """Status of the directory `levels` deep and of the file in the last."""
        fd = os.open(root, os.O_RDONLY)
        try:
            for _ in range(levels):
                nxt = os.open("d", os.O_RDONLY | os.O_NOFOLLOW, dir_fd=fd)
                os.close(fd)
                fd = nxt
            return os.fstat(fd)
        finally:
            os.close(fd)

    def test_deep_chain_with_few_descriptors(self):
        # Sampled: every case, and every user, at least once.
        rows = sampled([(levels, nofile, user) for levels, nofile in self.CASES for user in users()],
                       lambda r: r[:2], lambda r: r[2])
        for levels, nofile in self.CASES:
            items, name = [], b""
            for i in range(levels):
                name = name + b"/d" if name else b"d"
                items.append(("DR", 0o40700 if i % 2 else 0o40755, MTIME + i, name, b""))
            items.append(("RG", 0o100644, MTIME, name + b"/f", b"bottom\n"))
            self.assertLessEqual(len(name + b"/f") + 1, 4352)
            arch = self.archive("deep.muv", items)
            for user in [r[2] for r in rows if r[:2] == (levels, nofile)]:
                with self.subTest(levels=levels, nofile=nofile, user=user):
                    out_dir = self.fresh("out", 0o755, owner=user)
                    rc, out = run(["-xf", arch, "-R", out_dir], self.dir, user, nofile=nofile)
                    self.assertEqual(rc, 0, out[-2000:])
                    self.assertIn("ZORMUV: %d file(s) extracted" % (levels + 1), out)
                    for level in (1, 2, levels // 2, levels - 1, levels):
                        st = self.walk(out_dir, level)
                        i = level - 1
                        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_mtime),
                                         (0o700 if i % 2 else 0o755, MTIME + i), level)
                    fd = os.open(out_dir, os.O_RDONLY)
                    for _ in range(levels):
                        nxt = os.open("d", os.O_RDONLY, dir_fd=fd)
                        os.close(fd)
                        fd = nxt
                    try:
                        f = os.open("f", os.O_RDONLY, dir_fd=fd)
                        self.assertEqual(os.read(f, 100), b"bottom\n")
                        os.close(f)
                    finally:
                        os.close(fd)


class DescriptorsGivenBack(Sandbox):
    """Where the descriptors in use cannot be counted (no /proc in a mount
    namespace of its own), the walk meets the limit itself: it gives back
    the directories it holds and walks again from the target directory."""

    @unittest.skipUnless(IS_ROOT and shutil.which("unshare"), "needs root and unshare")
    def test_deep_files_without_proc(self):
        depths = (1000, 3, 999, 500, 998)
        items = [("RG", 0o100600, MTIME, b"/".join([b"d"] * n) + b"/f%d" % n, b"at %d\n" % n)
                 for n in depths]
        arch = self.archive("files.muv", items)
        out_dir = self.fresh("out")
        script = ('mount -t tmpfs none /proc || exit 99; ulimit -n 24 || exit 99; '
                  'exec "$@"')
        p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", ZORMUV, "-xf", arch,
                            "-R", out_dir], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=600)
        out = p.stdout.decode("latin-1")
        if p.returncode == 99:
            self.skipTest("no mount namespace here: " + out[:200])
        if "LeakSanitizer" in out and "/proc" in out:
            self.skipTest("the sanitizer runtime needs /proc")
        self.assertEqual(p.returncode, 0, out[-500:])
        self.assertIn("ZORMUV: %d file(s) extracted" % len(depths), out)
        for n in depths:
            p = os.path.join(out_dir, *(["d"] * n + ["f%d" % n]))
            st = os.lstat(p)
            self.assertEqual((stat.S_IMODE(st.st_mode), st.st_mtime), (0o600, MTIME), n)
            with open(p, "rb") as f:
                self.assertEqual(f.read(), b"at %d\n" % n)


def default_acl(rwx_user, rwx_group, rwx_other):
    """The extended attribute of a minimal default ACL (version 2: owner,
    owning group, others)."""
    import struct
    undefined = 0xFFFFFFFF
    return struct.pack("<I", 2) + b"".join(
        struct.pack("<HHI", tag, perm, undefined)
        for tag, perm in ((0x01, rwx_user), (0x04, rwx_group), (0x20, rwx_other)))


class FileModesAndTimes(Sandbox):
    """Every file gets exactly its stored permission bits and time, whatever
    the umask, the directory's default ACL, the file's size (empty, small,
    beyond any write buffer) or a file that was there before."""

    MODES = (0o644, 0o600, 0o755, 0o444, 0o000, 0o4755, 0o2755, 0o1644, 0o666, 0o640, 0o622)
    SIZES = (0, 1, 5000, 65536, 300001)

    def items(self):
        out = [("DR", 0o40755, MTIME - 5, b"d", b"")]
        i = 0
        for mode in self.MODES:
            for size in self.SIZES:
                data = bytes((i * 7 + k * 13) & 0xFF for k in range(size))
                out.append(("RG", 0o100000 | mode, MTIME + i, b"d/f%02d" % i, data))
                i += 1
        return out

    def check(self, root, items):
        for typ, mode, mtime, name, data in items:
            p = os.path.join(root, name.decode())
            st = os.lstat(p)
            self.assertEqual((oct(stat.S_IMODE(st.st_mode)), st.st_mtime),
                             (oct(mode & 0o7777), mtime), name)
            if typ == "RG":
                with open(p, "rb") as f:
                    self.assertEqual(f.read(), data, name)

    def test_modes_under_umasks_and_users(self):
        items = self.items()
        arch = self.archive("m.muv", items)
        for user in users():
            for mask in (0o022, 0o077, 0o000, 0o002):
                with self.subTest(user=user, umask=oct(mask)):
                    out_dir = self.fresh("out", 0o755, owner=user)
                    rc, out = run(["-xf", arch, "-R", out_dir], self.dir, user, mask=mask)
                    self.assertEqual(rc, 0, out[-2000:])
                    self.check(out_dir, items)

    def test_programmatic_entry_under_changing_umasks(self):
        """One process extracts through RunApi several times, its umask
        changed in between by the embedding program."""
        items = self.items()
        arch = self.archive("m.muv", items)
        masks = (0o077, 0o022, 0o000, 0o077)
        args = []
        for i, mask in enumerate(masks):
            args += ["-u", "%o" % mask, arch, self.path("o%d" % i)]
        for user in users():
            with self.subTest(user=user):
                for i in range(len(masks)):
                    self.fresh("o%d" % i, 0o755, owner=user)
                rc, out = run(args, self.dir, user, program=RUNAPI_DRV)
                self.assertEqual(rc, 0, out[-2000:])
                self.assertEqual(out.count("CODE 0\n"), len(masks), out[-2000:])
                for i in range(len(masks)):
                    self.check(self.path("o%d" % i), items)

    def test_directory_with_default_acl(self):
        items = self.items()
        arch = self.archive("m.muv", items)
        out_dir = self.fresh("out", 0o755)
        os.mkdir(os.path.join(out_dir, "d"))
        try:
            # New files there get the ACL's bits, not the umask's.
            os.setxattr(os.path.join(out_dir, "d"), "system.posix_acl_default",
                        default_acl(7, 7, 7))
        except OSError as e:
            self.skipTest("no ACLs here: %s" % e)
        probe = os.path.join(out_dir, "d", "probe")
        os.close(os.open(probe, os.O_CREAT | os.O_WRONLY, 0o666))
        self.assertEqual(stat.S_IMODE(os.stat(probe).st_mode), 0o666)
        os.unlink(probe)
        for mask in (0o022, 0o077):
            with self.subTest(umask=oct(mask)):
                subprocess.run(["find", os.path.join(out_dir, "d"), "-type", "f", "-delete"])
                rc, out = run(["-xf", arch, "-R", out_dir], self.dir, mask=mask)
                self.assertEqual(rc, 0, out[-2000:])
                self.check(out_dir, items)

    def test_files_there_before_are_replaced(self):
        items = self.items()
        arch = self.archive("m.muv", items)
        for user in users():
            with self.subTest(user=user):
                out_dir = self.fresh("out", 0o755, owner=user)
                os.mkdir(os.path.join(out_dir, "d"))
                for typ, mode, mtime, name, data in items[1:]:
                    p = os.path.join(out_dir, name.decode())
                    with open(p, "wb") as f:
                        f.write(b"x" * (len(data) + 70000))
                    os.chmod(p, 0o600 if mode & 0o444 == 0o444 else 0o644)
                if user is not None:
                    subprocess.run(["chown", "-R", "%d:%d" % (user, user), out_dir], check=True)
                rc, out = run(["-xf", arch, "-R", out_dir], self.dir, user, mask=0o022)
                self.assertEqual(rc, 0, out[-2000:])
                self.check(out_dir, items)


def traced_env():
    """The environment of a run under strace (the leak check does not work
    under ptrace)."""
    return dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def shim_env(**settings):
    """The environment of a run with the file-system shim preloaded."""
    env = dict(os.environ, LD_PRELOAD=FS_SHIM,
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    env.update({k: str(v) for k, v in settings.items()})
    return env


class OrdinarySystems(Sandbox):
    """What other programs and file systems do to the files an extraction
    writes: a FIFO with its reader waiting, locks the file system refuses or
    another program holds, a chmod the file system refuses, a close that
    reports a delayed write error."""

    ITEMS = [("DR", 0o40755, MTIME, b"t", b""),
             ("RG", 0o100644, MTIME + 1, b"t/f644", b"public\n"),
             ("RG", 0o100600, MTIME + 2, b"t/f600", b"private\n"),
             ("RG", 0o104755, MTIME + 3, b"t/f4755", b"setuid\n" * 9000),
             ("RG", 0o100666, MTIME + 4, b"t/f666", b"shared\n"),
             ("RG", 0o100444, MTIME + 5, b"t/f444", b""),
             ("RG", 0o100755, MTIME + 6, b"t/f755", b"tool\n")]

    def check(self, root, items, skip=()):
        for typ, mode, mtime, name, data in items:
            if name in skip:
                continue
            p = os.path.join(root, name.decode())
            st = os.lstat(p)
            self.assertEqual((oct(stat.S_IMODE(st.st_mode)), st.st_mtime),
                             (oct(mode & 0o7777), mtime), name)
            if typ == "RG":
                with open(p, "rb") as f:
                    self.assertEqual(f.read(), data, name)

    def test_fifo_with_its_reader_waiting_is_not_opened(self):
        arch = self.archive("a.muv", self.ITEMS)
        for user in users():
            with self.subTest(user=user):
                out_dir = self.fresh("out", 0o755, owner=user)
                os.mkdir(os.path.join(out_dir, "t"))
                if user is not None:
                    os.chown(os.path.join(out_dir, "t"), user, user)
                fifo = os.path.join(out_dir, "t", "f600")
                os.mkfifo(fifo, 0o666)
                reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
                try:
                    time.sleep(0.2)
                    rc, out = run(["-xf", arch, "-R", out_dir], self.dir, user, timeout=60)
                    self.assertEqual(28, rc, out)
                    self.assertIn("ZORMUV: could not open for writing %s (error 28). File exists" % fifo, out)
                    # The reader never saw an end of file: it still waits
                    # and gets what its own writer sends.
                    self.assertIsNone(reader.poll())
                    with open(fifo, "wb") as w:
                        w.write(b"from its writer\n")
                    got, _ = reader.communicate(timeout=30)
                    self.assertEqual(b"from its writer\n", got)
                finally:
                    if reader.poll() is None:
                        reader.kill()
                        reader.wait(30)

    @unittest.skipUnless(FS_SHIM, "needs the file-system shim (ZOR_EXTRACT_FS_SHIM_LIB)")
    def test_file_system_without_locks(self):
        # New files, and files there before, are written without a lock.
        arch = self.archive("a.muv", self.ITEMS)
        for err in (errno.ENOLCK, errno.EOPNOTSUPP, errno.ENOSYS, errno.EINVAL, errno.EINTR):
            for user in users():
                with self.subTest(errno=errno.errorcode[err], user=user):
                    out_dir = self.fresh("out", 0o755, owner=user)
                    for over in (False, True):
                        if over and user is not None:
                            os.unlink(os.path.join(out_dir, "t", "f444"))   # not writable for the user
                        rc, out = run(["-xf", arch, "-R", out_dir], self.dir, user, mask=0o022,
                                      env=shim_env(ZOR_SHIM_LOCK_ERRNO=err))
                        self.assertEqual(0, rc, out)
                        self.assertIn("ZORMUV: 7 file(s) extracted", out)
                        self.check(out_dir, self.ITEMS)

    def test_locks_of_other_programs(self):
        """flock locks, exclusive or shared, are another matter than this
        tool's: the file is written and nobody waits. A record lock (another
        extraction writing the file, or a program's fcntl lock) leaves that
        file as it is, and the run goes on without waiting."""
        arch = self.archive("a.muv", self.ITEMS)
        # (this process, which starts the run, holds the record locks: the
        # message names it as such, also for an open-file-description lock,
        # found among its descriptors)
        caller = "process %d, which this run was started from" % os.getpid()
        rows = [("flock exclusive", lambda fd: fcntl.flock(fd, fcntl.LOCK_EX), False, None),
                ("flock shared", lambda fd: fcntl.flock(fd, fcntl.LOCK_SH), False, None),
                ("record lock", lambda fd: fcntl.lockf(fd, fcntl.LOCK_EX), True, caller),
                ("open file description lock",
                 lambda fd: fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0)),
                 True, caller)]
        for what, take, refused, holder in rows:
            with self.subTest(what):
                out_dir = self.fresh("out", 0o755)
                os.mkdir(os.path.join(out_dir, "t"))
                held = os.path.join(out_dir, "t", "f644")
                with open(held, "wb") as f:
                    f.write(b"old content\n")
                fd = os.open(held, os.O_RDWR)
                try:
                    take(fd)
                    rc, out = run(["-xf", arch, "-R", out_dir], self.dir, timeout=60)
                finally:
                    os.close(fd)
                if refused:
                    self.assertEqual(40, rc, out)
                    self.assertIn("ZORMUV: could not open for writing %s (error 28). Resource temporarily "
                                  "unavailable: the file is locked by %s\n" % (held, holder), out)
                    self.assertIn("ZORMUV: 6 file(s) extracted", out)
                    self.assertIn("ZORMUV: not all files could be extracted", out)
                    with open(held, "rb") as f:
                        self.assertEqual(b"old content\n", f.read())
                else:
                    self.assertEqual(0, rc, out)
                    self.assertNotIn("waiting", out)
                self.check(out_dir, self.ITEMS, skip=(b"t/f644",) if refused else ())

    @unittest.skipUnless(FS_SHIM, "needs the file-system shim (ZOR_EXTRACT_FS_SHIM_LIB)")
    def test_file_system_refusing_modes(self):
        # vfat-like: a mode that drops bits is refused. Files are made with
        # their own bits; only the one whose bits the umask took needs a
        # change afterwards, which is refused: a warning, and the run goes on.
        arch = self.archive("a.muv", self.ITEMS)
        for user in users():
            with self.subTest(user=user):
                out_dir = self.fresh("out", 0o755, owner=user)
                rc, out = run(["-xf", arch, "-R", out_dir], self.dir, user, mask=0o022,
                              env=shim_env(ZOR_SHIM_VFAT_MODES=1))
                f666 = os.path.join(out_dir, "t", "f666")
                self.assertEqual(13, rc, out)
                self.assertIn("ZORMUV: can not set permissions for %s (error 13). Operation not permitted\n"
                              % f666, out)
                self.assertEqual(1, out.count("can not set permissions"), out)
                self.assertIn("ZORMUV: 7 file(s) extracted", out)
                self.check(out_dir, self.ITEMS, skip=(b"t/f666",))
                st = os.stat(f666)
                self.assertEqual((0o644, MTIME + 4), (stat.S_IMODE(st.st_mode), st.st_mtime))
                with open(f666, "rb") as f:
                    self.assertEqual(b"shared\n", f.read())

    @unittest.skipUnless(FS_SHIM, "needs the file-system shim (ZOR_EXTRACT_FS_SHIM_LIB)")
    def test_failed_close_is_a_write_error(self):
        arch = self.archive("a.muv", self.ITEMS)
        for err, text in ((errno.EIO, "Input/output error"), (errno.ENOSPC, "No space left on device"),
                          (errno.EDQUOT, "Disk quota exceeded")):
            for name in ("t/f600", "t/f4755"):
                with self.subTest(errno=errno.errorcode[err], name=name):
                    out_dir = self.fresh("out", 0o755)
                    rc, out = run(["-xf", arch, "-R", out_dir], self.dir,
                                  env=shim_env(ZOR_SHIM_CLOSE_NAME="/" + name, ZOR_SHIM_CLOSE_ERRNO=err))
                    self.assertEqual(4, rc, out)
                    self.assertIn("ZORMUV: error writing to %s/%s (error 4). %s\n" % (out_dir, name, text), out)
                    self.assertFalse(os.path.lexists(os.path.join(out_dir, name)), out)
                    # The file before it is whole.
                    self.check(out_dir, self.ITEMS[1:2])

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_interrupt_right_after_a_file_is_made(self):
        # The signal arrives as the call that makes t/f600 returns: the file
        # is removed and named all the same.
        arch = self.archive("a.muv", self.ITEMS)
        out_dir = self.fresh("out", 0o755)
        log = self.path("calls")
        rc, out = run(["-xf", arch, "-R", out_dir], self.dir, env=traced_env(),
                      wrap=["strace", "-o", log, "-e", "trace=openat"])
        self.assertEqual(0, rc, out)
        calls = [l for l in open(log) if re.match(r"openat\(", l)]
        at = [i for i, l in enumerate(calls) if '"f600"' in l and "O_CREAT" in l]
        self.assertTrue(at, calls)
        out_dir = self.fresh("out", 0o755)
        rc, out = run(["-xf", arch, "-R", out_dir], self.dir, env=traced_env(),
                      wrap=["strace", "-o", "/dev/null", "-e", "trace=openat",
                            "-e", "inject=openat:signal=SIGTERM:when=%d" % (at[0] + 1)])
        self.assertEqual(-signal.SIGTERM, rc, out)
        self.assertIn("ZORMUV: run interrupted by SIGTERM, the incomplete file %s/t/f600 was removed\n"
                      % out_dir, out)
        self.assertFalse(os.path.lexists(os.path.join(out_dir, "t", "f600")))

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_cost_per_file(self):
        """System calls per file of a flat extraction of small new files,
        and of testing: no mask per file, no duplicate of the folder, no
        change of mode the creation already gave."""
        count = 300
        items = [("RG", 0o100644, MTIME, b"f%04d" % i, b"x" * 64) for i in range(count)]
        arch = self.archive("many.muv", items)
        for args in (["-xf", arch, "-R", "out"], ["-df", arch]):
            with self.subTest(args=args[0]):
                self.fresh("out", 0o755)
                log = self.path("counts")
                rc, out = run(args, self.dir, mask=0o022, env=traced_env(),
                              wrap=["strace", "-c", "-o", log])
                self.assertEqual(0, rc, out)
                calls = {}
                for line in open(log):
                    m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(\d*)\s*(\w+)$", line)
                    if m:
                        calls[m.group(3)] = int(m.group(1))
                self.assertLess(calls.get("rt_sigprocmask", 0), 20, calls)
                self.assertLess(calls.get("fchmod", 0), 5, calls)
                self.assertLess(calls.get("fcntl", 0), count * 1.1 + 20, calls)
                # The calls of the file work (a sanitizer's own calls aside):
                # open, lock, write, time, close.
                work = sum(calls.get(k, 0) for k in (
                    "openat", "close", "write", "utimensat", "fcntl", "flock", "fchmod",
                    "newfstatat", "fstat", "rt_sigprocmask", "ftruncate", "unlinkat"))
                self.assertLess(work, count * 5.2 + 150 if args[0] == "-xf" else 250, calls)


if __name__ == "__main__":
    unittest.main()
