"""-M on the files an extraction left, end to end with the real zormuv, the
test PKI and a local time-stamp authority on loopback (tools/tsa_server.py).

The manifest writes every backslash of an archive name as a slash, so the
lines of one name stand for versions of one file (appends) or for files of
several spellings ("d/b/c", "d/b\\c", "d\\b\\c", ...), and the manifest
cannot tell which. -M must pass every disk that an extraction of some
archive with the manifest leaves, and refuse a disk that none can leave
(a file deleted or changed), naming a file that is really wrong; the
reasons it gives are the system's own, also for a user who may not read
everything (uid 65534)."""
import errno
import hashlib
import itertools
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signenv import NOBODY, ZORMUV, SignedTestCase  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from sample import full_run_only, sampled  # noqa: E402
# The shapes of names with slashes and backslashes the tests are made of.
SHAPES = ("d/a", "d\\a", "d/b/c", "d/b\\c", "d\\b\\c", "d\\b/c", "e/x/y", "e/x\\y", "e\\x/y", "t", "d/q",
          "d/b/q\\r")
PASSED = b"ZORMUV:  Signature of manifest m.smf was successfully validated"
REPORT = re.compile(rb"Local File >(.*?)< (digest is different to manifest|was not found\. System error code (\d+)\.)")


def norm(path):
    """The name the manifest lists for a local file."""
    return path.replace("\\", "/")


def spellings(name):
    """Every local spelling of a manifest name: each slash as it is or as a
    backslash."""
    parts = name.split("/")
    for seps in itertools.product("/\\", repeat=len(parts) - 1):
        yield parts[0] + "".join(s + p for s, p in zip(seps, parts[1:]))


def sha(data):
    return hashlib.sha256(data).hexdigest()


def manifest_lines(path):
    """(name, digest) of each body line of a manifest file, in body order."""
    with open(path, "rb") as f:
        body = f.read().split(b"\n\n")[1]
    lines = []
    for line in body.split(b"\n"):
        digest, length, name = line.split(b" ", 2)
        assert len(name) == int(length, 16), line
        lines.append((name.decode(), digest.decode()))
    return lines


def disk_files(top):
    """Every regular file below top: relative path -> bytes."""
    files = {}
    for d, _, names in os.walk(top):
        for n in names:
            p = os.path.join(d, n)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    files[os.path.relpath(p, top)] = f.read()
    return files


def verdict(lines, files):
    """Whether -M passes a disk, worked out from the rule the manual page
    states: names listed once whose file as written exists are checked as
    written; any other name passes when some archive with this manifest
    can leave its files (each file the last version of one of its lines,
    the name's last line among them: with a the files of digest x and b the
    lines of digest x, that is a <= b for every x, and a >= 1 for the last
    line's digest), or when every line has a file of its digest (a >= b for
    every x; other files beside them are strays)."""
    by_name = {}
    for name, digest in lines:
        by_name.setdefault(name, []).append(digest)
    present = {}
    for path, data in files.items():
        present.setdefault(norm(path), []).append(sha(data))
    for name, digests in by_name.items():
        if len(digests) == 1 and name in files:
            if sha(files[name]) != digests[0]:
                return False
            continue
        have = present.get(name, [])
        a = {x: have.count(x) for x in set(have)}
        b = {x: digests.count(x) for x in set(digests)}
        possible = bool(have) and all(a[x] <= b.get(x, 0) for x in a) and a.get(digests[-1], 0) >= 1
        covered = all(a.get(x, 0) >= b[x] for x in b)
        if not (possible or covered):
            return False
    return True


def open_up(path):
    """Lets user 65534 read below path and walk to it (at any depth: each
    folder is changed through a descriptor of its own)."""
    for _, _, names, fd in os.fwalk(path):
        os.chmod(fd, 0o755)
        for n in names:
            os.chmod(n, 0o644, dir_fd=fd)
    p = os.path.dirname(os.path.abspath(path))
    while len(p) > 1:
        os.chmod(p, os.stat(p).st_mode | 0o011)
        p = os.path.dirname(p)


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
class LocalFilesOfAManifest(SignedTestCase):
    PREFIX = "zorlocal-"
    LIMIT = 2000

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        open_up(cls.dir)
        cls.sign = ["-S"] + cls.sign_args()

    tool = SignedTestCase.run_tool

    def write(self, top, path, data):
        full = os.path.join(top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)

    def extract(self, work, target):
        """-xVf of s.lum with its manifest m.smf into target."""
        rc, out = self.tool("-xVf", "s.lum", "-R", target, "-manifest", "m.smf", cwd=work)
        self.assertEqual(rc, 0, out)
        return target

    def appended_chain(self, files, change):
        """files (path: first version) signed with -cf and appended four
        times with -af, by their top folders; before each append the files
        in change get a new version. After each append the extraction must
        hold each file's last version, the manifest a line for every entry,
        and -M must pass it. Returns the last extraction."""
        work = tempfile.mkdtemp(dir=self.dir)
        for path, data in files.items():
            self.write(work, path, data)
        tops = sorted({p.split("/")[0] for p in files})
        rc, out = self.tool("-cf", "s.lum", *self.sign, *tops, cwd=work)
        self.assertEqual(rc, 0, out)
        current = dict(files)
        for n in range(1, 5):
            for path in change:
                current[path] = b"%s version %d\n" % (path.encode(), n + 1)
                self.write(work, path, current[path])
            rc, out = self.tool("-af", "s.lum", *self.sign, *tops, cwd=work)
            self.assertEqual(rc, 0, out)
            target = self.extract(work, os.path.join(work, "out%d" % n))
            with self.subTest(appends=n):
                on_disk = disk_files(target)
                del on_disk["m.smf"]
                self.assertEqual(on_disk, current)
                listed = [name for name, _ in manifest_lines(os.path.join(target, "m.smf"))]
                self.assertEqual(sorted(listed), sorted([norm(p) for p in files] * (n + 1)))
                rc, out = self.tool("-M", "-f", "m.smf", cwd=target)
                self.assertEqual(rc, 0, out)
                self.assertIn(PASSED, out)
        return target

    def test_a_file_appended_again_verifies_in_every_shape(self):
        """A folder holding one file (and another folder the same file beside
        a neighbour), for every shape of name, signed and appended 1 to 4
        times: the manifest lists the name once per append and the
        extraction holds the file's last version, unchanged or changed
        before every append, whichever slashes of the name were
        backslashes."""
        files, change = {}, []
        for i, shape in enumerate(SHAPES):
            files.update({"u%02d/%s" % (i, shape): b"unchanged\n", "c%02d/%s" % (i, shape): b"first\n",
                          "n%02d/%s" % (i, shape): b"beside\n", "n%02d/z" % i: b"neighbour\n"})
            change += ["c%02d/%s" % (i, shape), "n%02d/%s" % (i, shape)]
        target = self.appended_chain(files, change)
        # The file changed back to an earlier version, or gone, is refused,
        # naming it.
        # (A sampled run damages some of the shapes, each way at least once.)
        damages = [(i, shape, what) for i, shape in enumerate(SHAPES) for what in ("earlier version", "deleted")]
        for i, shape, what in sampled(damages, lambda d: d[2]):
            path = "c%02d/%s" % (i, shape)
            with open(os.path.join(target, path), "rb") as f:
                keep = f.read()
            act = {"earlier version": lambda: self.write(target, path, b"first\n"),
                   "deleted": lambda: os.unlink(os.path.join(target, path))}[what]
            with self.subTest(shape=shape, damage=what):
                act()
                rc, out = self.tool("-M", "-f", "m.smf", cwd=target)
                self.write(target, path, keep)
                self.assertEqual(rc, 55, out)
                m = REPORT.search(out)
                self.assertIsNotNone(m, out)
                self.assertEqual(m.group(1).decode(), norm(path), out)

    def test_two_spellings_of_a_name_appended_verify(self):
        """Two files whose names differ only in a slash and a backslash
        ("r/b/x" and "r/b\\x"), for every shape of name, signed and appended
        1 to 4 times, unchanged, or one of them (either) changed before
        every append: the manifest lists the name twice per run, and the
        extraction, holding each file's last version, passes."""
        files, change = {}, []
        for i, shape in enumerate(SHAPES):
            if "/" not in shape and "\\" not in shape:
                continue
            twin = norm(shape) if "\\" in shape else shape.replace("/", "\\", 1)
            for top in ("u", "c", "s"):
                files["%s%02d/%s" % (top, i, shape)] = b"one\n"
                files["%s%02d/%s" % (top, i, twin)] = b"twin\n"
            change += ["c%02d/%s" % (i, shape), "s%02d/%s" % (i, twin)]
        self.appended_chain(files, change)

    def unprivileged_twins(self, mode_of):
        """The twins d/b/c and d/b\\c and the name d/q signed, extracted as
        root and made readable; then the folders in mode_of get that mode
        (the extraction stays root's). Returns the extraction."""
        work = tempfile.mkdtemp(dir=self.dir)
        for path in ("d/b/c", "d/b\\c", "d/q"):
            self.write(work, path, path.encode() + b"\n")
        rc, out = self.tool("-cf", "s.lum", *self.sign, "d", cwd=work)
        self.assertEqual(rc, 0, out)
        target = self.extract(work, os.path.join(work, "out"))
        open_up(target)
        for folder, mode in mode_of.items():
            os.chmod(os.path.join(target, folder), mode)
        return target

    def test_reasons_given_to_an_unprivileged_user(self):
        """As uid 65534: a folder that cannot be searched is reported with
        the system's reason for the file in it, not a right file said to
        differ; in a folder that can be searched but not listed the
        spellings of a name are looked up by name; the same extraction open
        to the user passes."""
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run as another user")
        cases = (
            ("folder of the file as written closed", {"d/b": 0o700}, 55,
             b"Local File >d/b/c< was not found. System error code 13. Permission denied"),
            # The spelling is looked up by name where the folder can be
            # searched.
            ("folder of the spelling searchable, not listable", {"d": 0o711}, 0, PASSED),
            ("folder of both spellings closed", {"d": 0o700}, 55,
             b"< was not found. System error code 13. Permission denied"),
            ("open to the user", {}, 0, PASSED),
        )
        for what, modes, code, text in cases:
            with self.subTest(what):
                target = self.unprivileged_twins(modes)
                for verify in (["-M", "-f", "m.smf"], ["-Mvf", "m.smf"]):
                    rc, out = self.tool(*verify, cwd=target, user=NOBODY)
                    self.assertEqual(rc, code, (verify, out))
                    self.assertIn(text, out)
                    self.assertNotIn(b"digest is different", out)
                    self.assertNotIn(b"System error code 2.", out)

    def user_folder(self):
        """A folder of the test's own that user 65534 may write in."""
        work = tempfile.mkdtemp(dir=self.dir)
        os.chmod(work, 0o755)
        os.chown(work, NOBODY, NOBODY)
        return work

    def signed_runs(self, work, runs, modes):
        """Signs the files of runs[0] with -cf and appends runs[1:] with -af
        (each run: path -> data, written before it, by top folders), as
        root; the folders in modes get their mode before the first run (the
        archive keeps it)."""
        for n, files in enumerate(runs):
            for path, data in files.items():
                self.write(work, path, data)
            if n == 0:
                for folder, mode in sorted(modes.items(), key=lambda x: -len(x[0])):
                    os.chmod(os.path.join(work, folder), mode)
            tops = sorted({p.split("/")[0] for p in files})
            rc, out = self.tool("-cf" if n == 0 else "-af", "s.lum", *self.sign, *tops, cwd=work)
            self.assertEqual(rc, 0, out)

    def test_unprivileged_extraction_behind_folders_searched_not_listed(self):
        """As uid 65534, the user's own extraction of an archive whose
        folders are 0311 or 0711 (the extraction gives the modes back),
        with names appended (changed or not) and listed once, and with the
        working folder itself at 0311: -M passes, and a file changed or
        deleted under such a folder still fails, naming it."""
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run as another user")
        missing = b"< was not found. System error code 2. No such file or directory"
        differs = b"< digest is different to manifest"
        # what, runs, folder modes, working folder mode, the file damaged,
        # the name a deleted / changed file is reported by
        cases = (
            ("appended, its folder 0311", [{"d/a": b"x\n"}, {"d/a": b"x\n"}], {"d": 0o311}, None,
             "d/a", "d/a", "d/a"),
            ("appended and changed, the top folder 0311", [{"k/l/m": b"one\n"}, {"k/l/m": b"two\n"}],
             {"k": 0o311}, None, "k/l/m", "k/l/m", "k/l/m"),
            ("appended and changed, the middle folder 0311", [{"k/l/m": b"one\n"}, {"k/l/m": b"two\n"}],
             {"k/l": 0o311}, None, "k/l/m", "k/l/m", "k/l/m"),
            ("appended, the working folder 0311", [{"d/a": b"x\n"}, {"d/a": b"x\n"}], {}, 0o311,
             "d/a", "d/a", "d/a"),
            ("appended and changed, the working folder and the folders 0311",
             [{"k/l/m": b"one\n"}, {"k/l/m": b"two\n"}], {"k": 0o311, "k/l": 0o311}, 0o311,
             "k/l/m", "k/l/m", "k/l/m"),
            ("listed once, a backslash spelling, its folder 0311", [{"d/b\\c": b"c\n", "d/e": b"e\n"}],
             {"d": 0o311}, None, "d/b\\c", "d/b/c", "d/b\\c"),
            ("listed once, a backslash spelling, the working folder 0311", [{"d/b\\c": b"c\n"}],
             {"d": 0o711}, 0o311, "d/b\\c", "d/b/c", "d/b\\c"),
            ("listed once, its folder 0711", [{"d/a": b"x\n", "d/e": b"e\n"}], {"d": 0o711}, None,
             "d/a", "d/a", "d/a"),
        )
        # A sampled run takes names appended and names listed once, with and
        # without the working folder closed.
        for what, runs, modes, top_mode, victim, shown_deleted, shown_changed in sampled(
                cases, lambda c: len(c[1]) > 1, lambda c: c[3] is None):
            with self.subTest(what):
                work = self.user_folder()
                self.signed_runs(work, runs, modes)
                rc, out = self.tool("-xVf", "s.lum", "-R", "o", "-manifest", "m.smf", cwd=work, user=NOBODY)
                self.assertEqual(rc, 0, out)
                target = os.path.join(work, "o")
                for folder, mode in modes.items():
                    self.assertEqual(os.stat(os.path.join(target, folder)).st_mode & 0o7777, mode, folder)
                if top_mode is not None:
                    os.chmod(target, top_mode)
                full = os.path.join(target, victim)
                with open(full, "rb") as f:
                    keep = f.read()
                for damage, expected in ((None, PASSED), ("changed", shown_changed.encode() + differs),
                                         ("deleted", shown_deleted.encode() + missing)):
                    if damage == "changed":
                        with open(full, "wb") as f:
                            f.write(b"changed\n")
                    elif damage == "deleted":
                        os.unlink(full)
                    for verify in (["-M", "-f", "m.smf"], ["-Mvf", "m.smf"]):
                        rc, out = self.tool(*verify, cwd=target, user=NOBODY)
                        self.assertEqual(rc, 0 if damage is None else 55, (damage, verify, out))
                        self.assertIn(expected if damage is None else b"Local File >" + expected, out)
                    with open(full, "wb") as f:
                        f.write(keep)
                    os.chmod(full, 0o644)

    def test_spellings_the_system_cannot_look_at(self):
        """A spelling of a name that cannot be looked at (a link to itself
        beside an appended name, as root) is no file of the name: the
        extraction passes. A folder that can be neither listed nor searched
        where a spelling could stand is named (uid 65534), where lines of
        the name are left over."""
        work = tempfile.mkdtemp(dir=self.dir)
        self.signed_runs(work, [{"k/l/m": b"one\n", "p/q/r/s": b"s1\n"}, {"k/l/m": b"two\n", "p/q/r/s": b"s2\n"}],
                         {})
        target = self.extract(work, os.path.join(work, "o"))
        open_up(target)
        rc, out = self.tool("-M", "-f", "m.smf", cwd=target)
        self.assertEqual(rc, 0, out)
        os.symlink("l\\m", os.path.join(target, "k", "l\\m"))
        rc, out = self.tool("-M", "-f", "m.smf", cwd=target)
        self.assertEqual(rc, 0, out)
        self.assertIn(PASSED, out)
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            return
        os.mkdir(os.path.join(target, "p\\q"), 0o700)
        rc, out = self.tool("-M", "-f", "m.smf", cwd=target, user=NOBODY)
        self.assertEqual(rc, 55, out)
        self.assertIn(b"Local Folder >p\\q< could not be listed to look for the files of >p/q/r/s<. "
                      b"System error code 13. Permission denied", out)

    def extract_absolute_name(self):
        """pa/src/f signed with its absolute name (-P) and extracted with
        its manifest below pa/out: the folder pa, the stored name and the
        folder out."""
        work = tempfile.mkdtemp(dir=self.dir)
        os.chmod(work, 0o755)
        pa = os.path.join(work, "pa")
        self.write(pa, "src/f", b"absolute\n")
        rc, out = self.tool("-cvf", "p.lum", "-P", *self.sign, "src/f", cwd=pa)
        self.assertEqual(rc, 0, out)
        stored = os.path.join(pa, "src", "f").lstrip("/")
        rc, out = self.tool("-xVf", "p.lum", "-R", "out", "-manifest", "m.smf", cwd=pa)
        self.assertEqual(rc, 0, out)
        return pa, stored, os.path.join(pa, "out")

    def deep(self, top, folders, make=False):
        """A descriptor of the folder top/folders..., reached (and made,
        with make) one folder at a time: the whole path may be longer than
        the system takes in one call."""
        fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for f in folders:
                if make:
                    os.mkdir(f, 0o755, dir_fd=fd)
                below = os.open(f, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = below
        except BaseException:
            os.close(fd)
            raise
        return fd

    def put(self, fd, name, data):
        with open(name, "wb", opener=lambda n, fl: os.open(n, fl, 0o644, dir_fd=fd)) as f:
            f.write(data)

    def test_names_longer_than_the_system_takes_in_one_call(self):
        """Names of 4,096 to 4,351 bytes (17 folders of 250 characters
        below "long2"), which the tool signs and extracts: -M checks the
        file as written and finds the spelling "x\\y" of the name ".../x/y"
        in the deepest folder, also when an unprivileged user may search
        that folder but not list it; a changed or missing file is named
        with its digest or the system's reason, never as too long. As root
        and as uid 65534."""
        work = tempfile.mkdtemp(dir=self.dir)
        folders = ["long2"] + ["%02d" % i + "L" * 248 for i in range(17)]
        stored = "/".join(folders)
        files = {"file": b"as written\n", "x\\y": b"a spelling\n"}
        fd = self.deep(work, folders, make=True)
        try:
            for name, data in files.items():
                self.put(fd, name, data)
        finally:
            os.close(fd)
        rc, out = self.tool("-cf", "s.lum", *self.sign, "long2", cwd=work)
        self.assertEqual(rc, 0, out)
        target = self.extract(work, os.path.join(work, "out"))
        names = sorted(stored + "/" + norm(n) for n in files)
        self.assertEqual(sorted(n for n, _ in manifest_lines(os.path.join(target, "m.smf"))), names)
        for n in names:
            self.assertTrue(4096 <= len(n) <= 4351, len(n))
        open_up(target)
        bottom = self.deep(target, folders)

        def rewrite(name, data):
            return lambda: self.put(bottom, name, data)

        def remove(name):
            return lambda: os.unlink(name, dir_fd=bottom)

        def mode(m):
            return lambda: os.chmod(bottom, m)

        differs = "< digest is different to manifest"
        missing = "< was not found. System error code %d. %s" % (errno.ENOENT, os.strerror(errno.ENOENT))
        cases = (
            ("as extracted", None, None, 0, None),
            ("bottom folder searched, not listed", mode(0o711), mode(0o755), 0, None),
            ("file changed", rewrite("file", b"changed\n"), rewrite("file", files["file"]), 55,
             stored + "/file" + differs),
            ("spelling changed", rewrite("x\\y", b"changed\n"), rewrite("x\\y", files["x\\y"]), 55,
             stored + "/x\\y" + differs),
            ("spelling gone", remove("x\\y"), rewrite("x\\y", files["x\\y"]), 55, stored + "/x/y" + missing),
        )
        users = [None]
        if os.geteuid() == 0 and shutil.which("setpriv") is not None:
            users.append(NOBODY)
        try:
            for what, damage, repair, code, named in cases:
                if damage is not None:
                    damage()
                try:
                    for user in users:
                        with self.subTest(what, user=user):
                            rc, out = self.tool("-M", "-f", "m.smf", cwd=target, user=user)
                            self.assertEqual(rc, code, out[-300:])
                            expected = PASSED if code == 0 else ("Local File >" + named).encode()
                            self.assertTrue(expected in out, out[-300:])
                finally:
                    if repair is not None:
                        repair()
        finally:
            os.close(bottom)

    def test_names_read_where_the_extraction_puts_them(self):
        """An absolute name (-P) and a name with "..": -M reads the copy the
        extraction wrote below the working folder, never the file outside
        it; a changed extracted copy fails, a changed original outside
        changes nothing. As root and as uid 65534."""
        pa, stored, out_dir = self.extract_absolute_name()
        work = os.path.dirname(pa)
        self.assertTrue(os.path.isfile(os.path.join(out_dir, stored)))
        with open(os.path.join(out_dir, "m.smf"), "rb") as f:
            self.assertIn(b" /" + stored.encode() + b"\n", f.read())
        inner = os.path.join(work, "w", "in")
        self.write(work, "w/top.txt", b"top\n")
        os.makedirs(inner)
        rc, out = self.tool("-cf", "d.lum", *self.sign, "../top.txt", cwd=inner)
        self.assertEqual(rc, 0, out)
        rc, out = self.tool("-xVf", "d.lum", "-R", "out2/x", "-manifest", "m.smf", cwd=inner)
        self.assertEqual(rc, 0, out)
        x_dir = os.path.join(inner, "out2", "x")
        self.assertTrue(os.path.isfile(os.path.join(x_dir, "top.txt")))
        open_up(work)
        users = [None]
        if os.geteuid() == 0 and shutil.which("setpriv") is not None:
            users.append(NOBODY)
        differs = b"< digest is different to manifest"
        # The report names the file as the manifest lists it, wherever the
        # check runs from.
        for where, copy, original, shown in ((out_dir, os.path.join(out_dir, stored), os.path.join(pa, "src/f"),
                                              "/" + stored),
                                             (x_dir, os.path.join(x_dir, "top.txt"),
                                              os.path.join(inner, "out2", "top.txt"), "../top.txt")):
            with open(copy, "rb") as f:
                right = f.read()
            with open(original, "wb") as f:
                f.write(right)
            os.chmod(original, 0o644)
            for user in users:
                with self.subTest(shown, user=user):
                    rc, out = self.tool("-M", "-f", "m.smf", cwd=where, user=user)
                    self.assertEqual(rc, 0, out)
                    self.assertIn(PASSED, out)
                    # The original outside changed: the copy is what counts.
                    with open(original, "wb") as f:
                        f.write(b"elsewhere\n")
                    rc, out = self.tool("-M", "-f", "m.smf", cwd=where, user=user)
                    self.assertEqual(rc, 0, out)
                    # The copy changed, the right bytes outside: refused.
                    with open(original, "wb") as f:
                        f.write(right)
                    with open(copy, "wb") as f:
                        f.write(b"TAMPERED\n")
                    rc, out = self.tool("-M", "-f", "m.smf", cwd=where, user=user)
                    with open(copy, "wb") as f:
                        f.write(right)
                    self.assertEqual(rc, 55, out)
                    self.assertIn(b"Local File >" + shown.encode() + differs, out)

    def test_every_spelling_is_looked_at_however_many_folders_spell_it(self):
        """A name of 14 parts appended changed and extracted: a stray
        spelling with other bytes in the working folder fails the name, and
        still does when every folder that spells the name below its first
        part is there (4,096 empty folders, "a" among them): every spelling on disk is
        looked at. The stray with the first version's bytes passes."""
        name = "/".join("abcdefghijklmn")
        work = tempfile.mkdtemp(dir=self.dir)
        self.signed_runs(work, [{name: b"one\n"}, {name: b"two\n"}], {})
        target = self.extract(work, os.path.join(work, "o"))
        stray = name.replace("/", "\\")
        differs = b"Local File >" + stray.encode() + b"< digest is different to manifest"
        folders = {os.path.dirname(s) for s in spellings(name) if s.startswith("a/")}
        self.assertEqual(len(folders), 4096)
        for many in (False, True):
            if many:
                for folder in folders:
                    os.makedirs(os.path.join(target, folder), exist_ok=True)
            for data, code in ((b"T\n", 55), (b"one\n", 0)):
                with self.subTest(folders=many, stray=data):
                    self.write(target, stray, data)
                    rc, out = self.tool("-M", "-f", "m.smf", cwd=target)
                    self.assertEqual(rc, code, out)
                    self.assertIn(differs if code else PASSED, out)

    def test_no_file_is_read_through_a_link_out_of_the_working_folder(self):
        """A folder of an extracted absolute name replaced by a link: one
        that leads out of the working folder (absolute, or relative and
        climbing out with "..") is not followed, and the name fails naming
        it although the bytes outside are right; a link that stays below
        the working folder is followed as before, an absolute one too. A
        folder that spells a name appended again, linked out, is named the
        same way. As root and as uid 65534."""
        pa, stored, out_dir = self.extract_absolute_name()
        work = os.path.dirname(pa)
        top = stored.split("/")[0]
        os.rename(os.path.join(out_dir, top), os.path.join(out_dir, "kept"))
        # A name appended changed: its spelling k\l/m through a link, to a
        # folder outside or below the working folder that holds the first
        # version (the extraction of an archive with both could leave it).
        twice = os.path.join(work, "twice")
        self.signed_runs(twice, [{"k/l/m": b"one\n"}, {"k/l/m": b"two\n"}], {})
        target = self.extract(twice, os.path.join(twice, "o"))
        self.write(work, "elsewhere/m", b"one\n")
        self.write(target, "v1/m", b"one\n")
        open_up(work)
        climb = "../" * len(os.path.abspath(out_dir).strip("/").split("/"))
        outside = b"< is reached through a link that leads outside the working folder"
        cases = (
            ("absolute link", out_dir, top, "/" + top, 55, b"Local File >" + stored.encode() + outside),
            ("relative link climbing out", out_dir, top, climb + top, 55, b"Local File >" + stored.encode() + outside),
            ("link that stays below", out_dir, top, "kept", 0, PASSED),
            ("absolute link that stays below", out_dir, top, os.path.join(os.path.realpath(out_dir), "kept"), 0,
             PASSED),
            ("link within, by way of ..", out_dir, top, "kept/../kept", 0, PASSED),
            ("spelling's folder linked out", target, "k\\l", os.path.join(work, "elsewhere"), 55,
             b"Local Folder >k\\l" + outside),
            ("spelling's folder linked below", target, "k\\l", "v1", 0, PASSED),
        )
        users = [None]
        if os.geteuid() == 0 and shutil.which("setpriv") is not None:
            users.append(NOBODY)
        for what, where, link, to, code, text in cases:
            os.symlink(to, os.path.join(where, link))
            try:
                for user in users:
                    with self.subTest(what, user=user):
                        rc, out = self.tool("-M", "-f", "m.smf", cwd=where, user=user)
                        self.assertEqual(rc, code, out)
                        self.assertIn(text, out)
            finally:
                os.unlink(os.path.join(where, link))

    def test_generated_extractions_and_damage(self):
        """Generated with a fixed seed: groups of 1 to 5 names of the shapes
        above, signed together, appended 0 to 3 times (single names or whole
        folders, changed or not before), extracted once. The extraction
        must hold what the runs put in (worked out here); untouched, it
        passes, also for uid 65534 with a folder searchable but not
        listable. Each group is then damaged in copies of the extraction
        (delete, change, swap, stray, respell, remove a folder), and -M must
        give the verdict of verdict(); where a file was deleted or changed
        and no archive with this manifest can leave the disk, it fails
        naming a file that is really wrong."""
        rng = random.Random(64)
        work = tempfile.mkdtemp(dir=self.dir)
        groups = ["g%02d" % i for i in range(36)]
        current, added = {}, {}
        members = {}
        for g in groups:
            members[g] = ["%s/%s" % (g, s) for s in rng.sample(SHAPES, rng.randint(1, 5))]
            for p in members[g]:
                current[p] = ("%s first %08x\n" % (p, rng.getrandbits(32))).encode()
                self.write(work, p, current[p])
        rc, out = self.tool("-cf", "s.lum", *self.sign, *groups, cwd=work)
        self.assertEqual(rc, 0, out)
        added.update(current)
        appends = {g: rng.randint(0, 3) for g in groups}
        for n in range(1, 4):
            names = []
            for g in groups:
                if appends[g] < n:
                    continue
                # The tool takes a backslash of a name it is given for a
                # slash: names and folders with one are reached through a
                # folder above them.
                singles = [p for p in members[g] if "\\" not in p]
                folders = sorted({p[:i] for p in members[g] for i, c in enumerate(p) if c == "/" and
                                  "\\" not in p[:i]})
                if singles and rng.random() < 0.5:
                    picked = rng.sample(singles, rng.randint(1, len(singles)))
                else:
                    picked = [rng.choice(folders)]
                for p in members[g]:
                    if rng.random() < 0.5:
                        current[p] = ("%s run %d %08x\n" % (p, n, rng.getrandbits(32))).encode()
                        self.write(work, p, current[p])
                names += picked
                for p in members[g]:
                    if any(p == q or p.startswith(q + "/") for q in picked):
                        added[p] = current[p]
            if names:
                rc, out = self.tool("-af", "s.lum", *self.sign, *names, cwd=work)
                self.assertEqual(rc, 0, (names, out))
        pristine = self.extract(work, os.path.join(work, "out"))
        files = disk_files(pristine)
        lines = manifest_lines(os.path.join(pristine, "m.smf"))
        del files["m.smf"]
        self.assertEqual(files, added)
        self.assertTrue(verdict(lines, files))
        rc, out = self.tool("-M", "-f", "m.smf", cwd=pristine)
        self.assertEqual(rc, 0, out)
        # Correct as well for a user who may search a folder but not list
        # it: folders of the extraction in turn (the working folder among
        # them) at 0711 and 0311, -M as uid 65534.
        if os.geteuid() == 0 and shutil.which("setpriv") is not None:
            open_up(pristine)
            folders = sorted({p[:i] for p in files for i, c in enumerate(p) if c == "/"} | {""})
            closed = [(folder, mode) for folder in [""] + random.Random(70).sample(folders[1:], min(24, len(folders) - 1))
                      for mode in (0o711, 0o311)]
            for folder, mode in sampled(closed, lambda c: c[1], lambda c: c[0] == ""):
                with self.subTest(folder=folder, mode=oct(mode)):
                    full = os.path.join(pristine, folder)
                    os.chmod(full, mode)
                    try:
                        rc, out = self.tool("-M", "-f", "m.smf", cwd=pristine, user=NOBODY)
                    finally:
                        os.chmod(full, 0o755)
                    self.assertEqual(rc, 0, out)

        def damage(g, kind, top):
            """Damages group g in the copy top; returns (wrong, gone): the
            paths written or added, and the paths removed."""
            mine = sorted(p for p in files if p.startswith(g + "/"))
            victim = rng.choice(mine)
            if kind == "delete":
                os.unlink(os.path.join(top, victim))
                return set(), {victim}
            if kind == "change":
                self.write(top, victim, b"changed %08x\n" % rng.getrandbits(32))
                return {victim}, set()
            if kind == "swap":
                other = rng.choice([p for p in mine if p != victim] or mine)
                self.write(top, victim, files[other])
                self.write(top, other, files[victim])
                return {victim, other}, set()
            if kind == "stray":
                name = norm(rng.choice(mine))
                free = [s for s in spellings(name) if s not in files]
                if not free:
                    return set(), set()
                path = rng.choice(free)
                same = [x for x in files if norm(x) == name]
                data = files[rng.choice(same)] if rng.random() < 0.5 else b"stray %08x\n" % rng.getrandbits(32)
                self.write(top, path, data)
                return {path}, set()
            if kind == "respell":
                free = [s for s in spellings(norm(victim)) if s not in files]
                if not free:
                    return set(), set()
                path = rng.choice(free)
                self.write(top, path, files[victim])
                os.unlink(os.path.join(top, victim))
                return {path}, {victim}
            folders = sorted({os.path.dirname(p) for p in mine})
            folder = rng.choice(folders)
            shutil.rmtree(os.path.join(top, folder))
            return set(), {p for p in mine if p.startswith(folder + "/")}

        def repair(top, wrong, gone):
            for p in wrong | gone:
                if p in files:
                    self.write(top, p, files[p])
                else:
                    os.unlink(os.path.join(top, p))

        kinds = ["delete", "change", "swap", "stray", "respell", "remove folder"]
        seen = {"pass": 0, "fail": 0}
        top = os.path.join(work, "damaged")
        shutil.copytree(pristine, top)
        def check(kind, wrong, gone):
            now = disk_files(top)
            del now["m.smf"]
            expected = verdict(lines, now)
            seen["pass" if expected else "fail"] += 1
            rc, out = self.tool("-M", "-f", "m.smf", cwd=top)
            self.assertEqual(rc, 0 if expected else 55, (lines, sorted(now), out))
            if expected:
                self.assertIn(PASSED, out)
                return
            if kind == "stray":
                return   # a stray of a line's content may take the line of a right file
            m = REPORT.search(out)
            self.assertIsNotNone(m, out)
            named = m.group(1).decode()
            really_wrong = named in wrong or (named == norm(named) and named in {norm(p) for p in wrong | gone})
            self.assertTrue(really_wrong, (named, wrong, gone, out))

        # A sampled run damages some of the groups, each kind of damage at
        # least once.
        plan = [(g, kind) for g in groups for kind in rng.sample(kinds, 3)]
        chosen = set(sampled(plan, lambda p: p[1]))
        for g, kind in plan:
            if (g, kind) not in chosen:
                continue
            with self.subTest(group=g, damage=kind, names=members[g], appends=appends[g]):
                wrong, gone = damage(g, kind, top)
                try:
                    check(kind, wrong, gone)
                finally:
                    repair(top, wrong, gone)
        self.assertEqual(disk_files(top), disk_files(pristine))
        # The damage is not all of one verdict.
        least = 10 if len(chosen) == len(plan) else 1
        self.assertGreater(seen["pass"], least, seen)
        self.assertGreater(seen["fail"], least, seen)


NO_OPENAT2 = os.environ.get("ZOR_NO_OPENAT2", "")


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV) and NO_OPENAT2 and os.path.exists(NO_OPENAT2),
                     "zormuv or no_openat2 not built")
class LocalFilesWithoutOpenat2(LocalFilesOfAManifest):
    """The checks that look at links and at folders closed to a user, on a
    system without openat2 (the call answered ENOSYS, as before Linux 5.6):
    -M then walks the way to each file one component at a time."""
    PREFIX = "zorlocal-noat2-"
    WRAP = (NO_OPENAT2,)
    # Long runs that meet no link and no closed folder.
    test_a_file_appended_again_verifies_in_every_shape = None
    test_two_spellings_of_a_name_appended_verify = None
    test_generated_extractions_and_damage = None
    # A sampled run (ZOR_SAMPLE) walks without openat2 only through the
    # links of the link test; these run there with openat2.
    _again = "run with openat2 in LocalFilesOfAManifest; the walk without it is driven by the link test"
    for _name in ("test_reasons_given_to_an_unprivileged_user",
                  "test_unprivileged_extraction_behind_folders_searched_not_listed",
                  "test_spellings_the_system_cannot_look_at", "test_names_longer_than_the_system_takes_in_one_call",
                  "test_names_read_where_the_extraction_puts_them",
                  "test_every_spelling_is_looked_at_however_many_folders_spell_it"):
        locals()[_name] = full_run_only(_again)(getattr(LocalFilesOfAManifest, _name))
    del _name, _again

    def test_openat2_is_answered_enosys(self):
        """The wrapper really takes openat2 away, and only that."""
        probe = ("import ctypes, os; libc = ctypes.CDLL(None, use_errno=True); "
                 "r = libc.syscall(437, -100, b'.', None, 0); print(r, ctypes.get_errno()); "
                 "print(os.open('.', os.O_RDONLY) >= 0)")
        out = subprocess.run([NO_OPENAT2, sys.executable, "-c", probe], capture_output=True, timeout=60)
        self.assertEqual(out.returncode, 0, out)
        self.assertEqual(out.stdout.split(), [b"-1", str(errno.ENOSYS).encode(), b"True"])


if __name__ == "__main__":
    unittest.main()
