"""End-to-end tests of the create side of zormuv: the walk over deep trees,
names looked up on the command line and in -A/-X lists, what a failed run
leaves behind, warnings for what a create can not store, the -p option,
listings of cut-off archives, the programmatic entry on old archives, and
the install rules. Archives are read back with the independent reader in
tests/archive-format/muvfmt.py; old archives come from the independent
writer in tests/archive-old/oldfixture.py."""
import errno
import os
import random
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "archive-format"))
sys.path.insert(0, os.path.join(HERE, "..", "archive-old"))
sys.path.insert(0, os.path.join(HERE, "..", "sign"))
import muvfmt  # noqa: E402
import pipefeed  # noqa: E402
import oldfixture  # noqa: E402
import signenv  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
from sample import sampled  # noqa: E402

BUILD = os.environ.get("ZOR_BUILD_DIR", "build")
ZORMUV = os.environ.get("ZORMUV") or os.path.join(BUILD, "src", "zormuv")
RUNAPI_DRV = os.environ.get("RUNAPI_DRV") or os.path.join(BUILD, "tests", "runapi_drv")
CMAKE = os.environ.get("CMAKE_COMMAND") or "cmake"
IS_ROOT = os.geteuid() == 0
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
NAME_LIMIT = 4352   # bytes of a stored name, terminator included


def run(args, cwd, nobody=False, max_files=None, program=ZORMUV, env=None, timeout=600):
    def limit():
        if max_files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (max_files, max_files))
    cmd = (NOBODY if nobody else []) + [program] + args
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=timeout, preexec_fn=limit, env=env)
    return p.returncode, p.stdout.decode("latin-1")


def entries(path):
    with open(path, "rb") as f:
        return muvfmt.read_archive(f.read())[1]


def names(path):
    return [e.name_bytes.decode("latin-1") for e in entries(path)]


def write(path, data=b"x\n"):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def chain(root, levels, leaf=b"deep\n", name="a"):
    """A chain of directories root/a/a/... (each called name) with a file
    "leaf" at the end; built below directory descriptors, as the paths grow
    past PATH_MAX."""
    os.mkdir(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(levels):
            os.mkdir(name, dir_fd=fd)
            nfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nfd
        wfd = os.open("leaf", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(wfd, leaf)
        os.close(wfd)
    finally:
        os.close(fd)


def interrupt_run(test, cwd, args, grown, sig, stdout=subprocess.PIPE, **popen):
    """Starts zormuv, waits until grown() is true, holds the run with
    SIGSTOP, sends sig and lets it go; returns the exit code and what the
    run wrote (standard error, and standard output unless it goes elsewhere)."""
    p = subprocess.Popen([ZORMUV] + args, cwd=cwd, stdout=stdout,
                         stderr=subprocess.STDOUT if stdout == subprocess.PIPE else subprocess.PIPE,
                         **popen)
    try:
        for _ in range(6000):
            if p.poll() is not None or grown():
                break
            time.sleep(0.01)
        test.assertIsNone(p.poll(), "the run ended before it could be interrupted")
        os.kill(p.pid, signal.SIGSTOP)
        # The stop has taken effect once waitpid reports it; a run that
        # ended first is reported (and reaped) here instead.
        _, status = os.waitpid(p.pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            p.returncode = os.waitstatus_to_exitcode(status)
            test.fail("the run ended before it could be interrupted: %d" % p.returncode)
        test.assertTrue(grown(), "the archive never grew")
        os.kill(p.pid, sig)
        os.kill(p.pid, signal.SIGCONT)
        out, err = p.communicate(timeout=120)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait(30)
    return p.returncode, (out if out is not None else err).decode("latin-1")


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorcreate")
        os.chmod(self.dir, 0o777)

    def tearDown(self):
        # rm copes with trees deeper than PATH_MAX and than Python's recursion.
        subprocess.run(["chmod", "-R", "u+rwx", self.dir], stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", self.dir], check=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)


class FailedRunLeavesForeignNodes(TempDirCase):
    """A create that fails takes back only a regular file that it opened."""

    def check(self, archive, make, survives, nobody=False):
        rc, out = run(["-cf", archive, "present", "missing"], self.dir, nobody=nobody)
        self.assertEqual(44, rc, out)
        self.assertIn("ZORMUV: file 'missing' is inaccessible", out)
        self.assertTrue(survives(), out)

    def test_nodes_given_as_archive(self):
        write(self.path("present"))
        write(self.path("target.lum"), b"old contents")

        def mknull():
            os.mknod(self.path("nulldev"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            os.chmod(self.path("nulldev"), 0o666)

        def device():
            st = os.lstat(self.path("nulldev"))
            return stat.S_ISCHR(st.st_mode) and st.st_rdev == os.makedev(1, 3)

        def link():
            return os.path.islink(self.path("link.lum")) and \
                os.readlink(self.path("link.lum")) == "target.lum"

        rows = [("link.lum", lambda: os.symlink("target.lum", self.path("link.lum")), link,
                 False)]
        if IS_ROOT:
            rows += [
                ("nulldev", mknull, device, False),
                # An unprivileged user could remove the node (the directory
                # is writable for everybody); it must not.
                ("nulldev", mknull, device, True),
            ]
        for name, make, survives, nobody in rows:
            with self.subTest(archive=name, nobody=nobody):
                if os.path.lexists(self.path(name)):
                    os.unlink(self.path(name))
                make()
                self.check(name, make, survives, nobody)

    def test_created_regular_file_is_removed(self):
        write(self.path("present"))
        rc, out = run(["-cf", "new.lum", "present", "missing"], self.dir)
        self.assertEqual(44, rc, out)
        self.assertFalse(os.path.lexists(self.path("new.lum")))


class InterruptedRuns(TempDirCase):
    """SIGINT, SIGTERM or SIGHUP in the middle of writing: an append leaves
    the archive byte for byte as it was, a create removes the half-made
    archive; either way one line says so and the run ends with the signal.
    The run is caught while its archive grows (an input of 8 GiB, sparse but
    for its head, keeps it busy), held with SIGSTOP, signalled and let go. grown() must name a
    state the run cannot leave again (the archive beyond a size it has to
    pass), and it is looked at once more only when the run is known to be
    stopped, so that it is the state the signal meets, not a second sample
    of a file still being written."""

    def interrupt(self, args, grown, sig):
        return interrupt_run(self, self.dir, args, grown, sig)

    def test_append_and_create(self):
        write(self.path("small"), b"small\n")
        with open(self.path("big"), "wb") as f:
            # A head that does not compress fills the archive's first write
            # buffer at once (zeros alone take some 175 MiB of input to do
            # so, a long wait on a loaded machine); the sparse rest keeps the
            # run busy.
            f.write(os.urandom(1 << 20))
            f.truncate(8 << 30)
        rc, out = run(["-cf", "a.lum", "small"], self.dir)
        self.assertEqual(rc, 0, out)
        with open(self.path("a.lum"), "rb") as f:
            before = f.read()
        size = lambda: os.path.getsize(self.path("a.lum"))
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest("append", sig=sig.name):
                rc, out = self.interrupt(["-af", "a.lum", "big"], lambda: size() > len(before), sig)
                self.assertEqual(rc, -sig, out)
                self.assertEqual(out, "ZORMUV: run interrupted by %s, the archive a.lum was left as it was\n"
                                 % sig.name)
                with open(self.path("a.lum"), "rb") as f:
                    self.assertEqual(f.read(), before)
        rc, out = run(["-tf", "a.lum"], self.dir)
        self.assertEqual(rc, 0, out)
        self.assertNotIn("big", out)
        new = lambda: os.path.exists(self.path("n.lum")) and os.path.getsize(self.path("n.lum")) > 0
        rc, out = self.interrupt(["-cf", "n.lum", "small", "big"], new, signal.SIGTERM)
        self.assertEqual(rc, -signal.SIGTERM, out)
        self.assertIn("ZORMUV: run interrupted by SIGTERM, the incomplete archive n.lum was removed\n", out)
        self.assertFalse(os.path.lexists(self.path("n.lum")))
        # A create over an existing archive emptied it when it began (as
        # the README says): the interrupted run removes it all the same.
        # The run passes through the old size (its first entry is the old
        # archive's): only a size beyond it shows the create at work.
        rc, out = self.interrupt(["-cf", "a.lum", "small", "big"], lambda: size() > len(before), signal.SIGINT)
        self.assertEqual(rc, -signal.SIGINT, out)
        self.assertIn("ZORMUV: run interrupted by SIGINT, the incomplete archive a.lum was removed\n", out)
        self.assertFalse(os.path.lexists(self.path("a.lum")))


class DeepTrees(TempDirCase):
    """The walk keeps its state on the heap and few descriptors open."""

    def test_tree_deeper_than_path_max_with_256_descriptors(self):
        levels = 2100   # paths up to 4,199 bytes: beyond PATH_MAX, within the name limit
        chain(self.path("t"), levels)
        expected = ["/".join(["a"] * k) for k in range(1, levels + 1)]
        expected.append(expected[-1] + "/leaf")
        for max_files in (None, 256):   # the stack, then descriptors too
            with self.subTest(max_files=max_files):
                rc, out = run(["-cf", "../deep.lum", "a"], self.path("t"), max_files=max_files)
                self.assertEqual(0, rc, out[:2000])
                got = entries(self.path("deep.lum"))
                self.assertEqual(expected, [e.name_bytes.decode() for e in got])
                self.assertEqual(["DR"] * levels + ["RG"], [e.type for e in got])
                self.assertEqual(b"deep\n", got[-1].data)

    def test_scan_finds_names_beyond_path_max(self):
        # 17 folders of 250 characters: a file name of 4,271 bytes, which a
        # create stores and a scan finds, by name and by pattern.
        part = "p" * 250
        chain(self.path("t"), 17, leaf=b"long\n", name=part)
        deep = "/".join([part] * 17)
        rc, out = run(["-cf", "../long.lum", part], self.path("t"))
        self.assertEqual(0, rc, out[:2000])
        self.assertIn(deep + "/leaf", names(self.path("long.lum")))
        rc, out = run(["-lf", "x.lum", deep + "/leaf", deep + "/le*", deep + "/gone", deep + "/g*"],
                      self.path("t"))
        self.assertEqual(0, rc, out[:2000])
        with open(self.path("t", "files.log")) as f:
            missing = [l for l in f.read().splitlines() if not l.startswith("#")]
        self.assertEqual([deep + "/g*", deep + "/gone"], missing)

    def test_tree_beyond_the_name_limit_stops_there(self):
        chain(self.path("t"), 5000)
        rc, out = run(["-cf", "../deep.lum", "a"], self.path("t"), max_files=256)
        self.assertEqual(44, rc, out[:2000])
        self.assertFalse(os.path.exists(self.path("deep.lum")))

        rc, out = run(["-cif", "../deep.lum", "a"], self.path("t"), max_files=256)
        self.assertEqual(44, rc, out[:2000])
        lines = out.splitlines()
        self.assertEqual(1, len(lines), out[:2000])
        self.assertTrue(lines[0].startswith("ZORMUV: file 'a/a/a/"), lines[0][:100])
        self.assertTrue(lines[0].endswith("/a/*' is inaccessible (name too long)"),
                        lines[0][-100:])
        got = names(self.path("deep.lum"))
        # Every level whose contents can still be searched for is stored, in order.
        self.assertEqual(["/".join(["a"] * k) for k in range(1, len(got) + 1)], got)
        self.assertLess(len(got[-1]) + 1, NAME_LIMIT)
        self.assertGreaterEqual(len(got[-1]) + 1 + 4, NAME_LIMIT)

    def test_walk_order_is_the_directory_listing_depth_first(self):
        # Independent oracle: os.scandir yields the directory's own order.
        for p in ["top/b/x", "top/b/y/deep", "top/a", "top/c/z", "top/.hidden", "top/b/y/e"]:
            write(self.path(p), p.encode())
        os.makedirs(self.path("top/empty"))
        expected = []

        def walk(d):
            for e in os.scandir(self.path(d)):
                p = d + "/" + e.name
                expected.append(p)
                if e.is_dir(follow_symlinks=False):
                    walk(p)
        expected.append("top")
        walk("top")
        rc, out = run(["-cf", "o.lum", "top"], self.dir)
        self.assertEqual(0, rc, out)
        got = entries(self.path("o.lum"))
        self.assertEqual(expected, [e.name_bytes.decode() for e in got])
        for e in got:
            if e.type == "RG":
                self.assertEqual(e.name_bytes, e.data)


class NamesLookedUp(TempDirCase):
    """Names without wildcards are found as the directory search finds them."""

    def setUp(self):
        super().setUp()
        for p in ["d/f", "d/g", "d/sub/h", "noread/f", "*star"]:
            write(self.path(p), p.encode())
        os.symlink("f", self.path("d/lnk"))
        os.chmod(self.path("noread"), 0o311)   # searchable, not listable

    def test_table(self):
        rows = [
            # (names, nobody, exit code, stored names, inaccessible names)
            (["d/f", "d/sub"], False, 0, ["d/f", "d/sub", "d/sub/h"], []),
            (["d/lnk", "d/."], False, 0, None, []),
            (["d/missing", "d/f"], False, 44, None, ["d/missing"]),
            (["d/f/"], False, 0, ["d/f"], []),          # trailing "/" is dropped
            (["noread/f"], False, 0, ["noread/f"], []),
            # A folder that may be searched but not listed: its names are
            # looked up by name.
            (["noread/f", "d/g"], True, 0, ["d/g", "noread/f"], []),
            (["d/g", "missing/x"], True, 44, None, ["missing/x"]),
        ]
        for names_, nobody, code, stored, inaccessible in rows:
            if nobody and not IS_ROOT:
                continue
            with self.subTest(names=names_, nobody=nobody):
                for mode in ("args", "list"):
                    archive = self.path("out-%s.lum" % mode)
                    if os.path.exists(archive):
                        os.unlink(archive)
                    if mode == "args":
                        args = ["-cif", archive] + names_
                    else:
                        write(self.path("names.txt"), "".join(n + "\n" for n in names_).encode())
                        os.chmod(self.path("names.txt"), 0o644)
                        args = ["-cif", archive, "-A", "names.txt"]
                    rc, out = run(args, self.dir, nobody=nobody)
                    self.assertEqual(code, rc, out)
                    for n in inaccessible:
                        self.assertIn("ZORMUV: file '%s' is inaccessible" % n, out)
                    got = names(archive)
                    if stored is not None:
                        self.assertEqual(stored, got)
                    if names_ == ["d/lnk", "d/."]:
                        # The link resolved to its file, then d's contents.
                        data = {e.name_bytes: e.data for e in entries(archive)}
                        self.assertEqual(b"d/f", data[b"d/lnk"])
                        self.assertIn("d/./sub/h", got)

    def test_trailing_slashes(self):
        """A name that still ends in "/" after the list took one off ("d//")
        is stored, walked or followed as the name with one "/" is; a file
        named so is not a directory."""
        os.symlink("d", self.path("ld"))
        for given, plain in (("d//", "d/"), ("d///", "d/"), ("ld//", "ld/")):
            for letters in ("c", "cr"):
                with self.subTest(given=given, letters=letters):
                    got = []
                    for name in (given, plain):
                        archive = self.path("o.lum")
                        if os.path.exists(archive):
                            os.unlink(archive)
                        rc, out = run(["-%sf" % letters, archive, name], self.dir)
                        self.assertEqual(0, rc, out)
                        got.append([(e.name_bytes, e.type) for e in entries(archive)])
                    self.assertEqual(got[1], got[0])
                    # A link stored as such carries "|" and its target.
                    self.assertEqual(given.rstrip("/").encode(), got[0][0][0].split(b"|")[0])
        rc, out = run(["-cif", "o.lum", "d/f//", "d/g"], self.dir)
        self.assertEqual(44, rc, out)
        self.assertIn("ZORMUV: file 'd/f/' is inaccessible (%s)\n" % os.strerror(errno.ENOTDIR), out)
        self.assertEqual(["d/g"], names(self.path("o.lum")))

    def test_wildcard_and_literal_star(self):
        rc, out = run(["-cf", "o.lum", "d/?", "*star"], self.dir)
        self.assertEqual(0, rc, out)
        self.assertEqual(sorted(["d/f", "d/g", "*star"]), sorted(names(self.path("o.lum"))))

    def test_exclusion_list_removes_exactly_its_names(self):
        included = ["d/f", "d/g", "d/sub/h", "d/sub", "*star", "d/lnk"]
        excluded = ["d/g", "d/sub", "a-before-all", "zz-after-all", "d/f2", "d/g"]
        write(self.path("in.txt"), "".join(n + "\n" for n in included).encode())
        write(self.path("ex.txt"), "".join(n + "\n" for n in excluded).encode())
        rc, out = run(["-cf", "o.lum", "-A", "in.txt", "-X", "ex.txt", "d/g"], self.dir)
        self.assertEqual(0, rc, out)
        # Excluded names go, even when given on the command line; a name
        # below an excluded directory that is named itself stays.
        self.assertEqual(sorted(["*star", "d/f", "d/lnk", "d/sub/h"]),
                         sorted(names(self.path("o.lum"))))


class SearchableFolder(TempDirCase):
    """A folder that user 65534 may search but not list (0711): a name in
    it is stored wherever it is given; only the walk of the folder itself
    needs its listing, and that folder is named."""

    def setUp(self):
        super().setUp()
        if not IS_ROOT:
            self.skipTest("needs root to run as user 65534")
        write(self.path("d/f"), b"x\n")
        write(self.path("d/sub/g"), b"y\n")
        for p in ("d/f", "d/sub/g"):
            os.chmod(self.path(p), 0o644)
        os.chmod(self.path("d/sub"), 0o755)
        os.chmod(self.path("d"), 0o711)

    def stored(self, archive):
        return {e.name_bytes.decode(): e.data for e in entries(self.path(archive))}

    def test_names_in_the_folder(self):
        want = {"d/f": b"x\n", "d/sub": None, "d/sub/g": b"y\n"}
        inside = {"f": b"x\n", "sub": None, "sub/g": b"y\n"}
        # (arguments, working folder below the test's, archive, expected)
        rows = [
            (["-cvf", "o1.lum", "d/f", "d/sub"], "", "o1.lum", want),
            (["-cvf", "../o2.lum", "f", "sub"], "d", "o2.lum", inside),
            (["-cvf", "o3.lum", "-C", "d", "f", "sub"], "", "o3.lum", inside),
        ]
        for args, cwd, archive, expected in rows:
            with self.subTest(args=args):
                rc, out = run(args, os.path.join(self.dir, cwd), nobody=True)
                self.assertEqual(0, rc, out)
                self.assertNotIn("inaccessible", out)
                self.assertEqual(expected, self.stored(archive))
        # Appending, to an archive of the user's.
        rc, out = run(["-cf", "a.lum", "d/sub/g"], self.dir, nobody=True)
        self.assertEqual(0, rc, out)
        rc, out = run(["-avf", "a.lum", "d/f"], self.dir, nobody=True)
        self.assertEqual(0, rc, out)
        self.assertEqual({"d/sub/g": b"y\n", "d/f": b"x\n"}, self.stored("a.lum"))

    def test_what_still_fails_names_its_cause(self):
        denied = os.strerror(errno.EACCES)
        # (arguments, the line reported)
        rows = [
            # A missing name is missing, not a folder that can not be listed.
            (["d/missing", "d/f"], "ZORMUV: file 'd/missing' is inaccessible (%s)"
             % os.strerror(errno.ENOENT)),
            # The walk of the folder lists it: the folder is what failed.
            (["d"], "ZORMUV: file 'd/*' is inaccessible (%s)" % denied),
            (["d/?"], "ZORMUV: file 'd/?' is inaccessible (%s)" % denied),
        ]
        for args, line in rows:
            with self.subTest(args=args):
                if os.path.exists(self.path("o.lum")):
                    os.unlink(self.path("o.lum"))
                rc, out = run(["-cf", "o.lum"] + args, self.dir, nobody=True)
                self.assertEqual(44, rc, out)
                self.assertIn(line + "\n", out)
                self.assertFalse(os.path.exists(self.path("o.lum")))

    def test_scan(self):
        rc, out = run(["-l", "d/f", "d/sub", "d/gone"], self.dir, nobody=True)
        self.assertEqual(0, rc, out)
        with open(self.path("files.log")) as f:
            self.assertEqual(["d/gone"], [l for l in f.read().splitlines() if not l.startswith("#")])


GHOST_LIB = os.environ.get("ZOR_GHOST_READDIR_LIB", "")


def fresh(path):
    if os.path.exists(path):
        os.unlink(path)
    return path


def missing_names(folder):
    with open(os.path.join(folder, "files.log")) as f:
        return [l for l in f.read().splitlines() if not l.startswith("#")]


class UnreachableNamesCase(TempDirCase):
    """Runs a table of creates and appends twice, with i and without, and
    checks what a name that the listing holds but that can not be looked at
    leaves: the name reported with its reason and the run ended 44; with i
    the archive kept with every other name, without it removed (create) or
    put back (append)."""

    def check_rows(self, rows, nobody=False, env=None):
        for letters, args, stored, reported in rows:
            for keep in ("i", ""):
                with self.subTest(letters=letters, args=args, keep=keep):
                    base = fresh(self.path("base.lum"))
                    rc, out = run(["-cf", base, "plain/f"], self.dir, nobody=nobody)
                    self.assertEqual(0, rc, out)
                    with open(base, "rb") as f:
                        before = f.read()
                    archive = base if letters.startswith("a") else fresh(self.path("o.lum"))
                    rc, out = run(["-%s%svf" % (letters, keep), archive] + args, self.dir,
                                  nobody=nobody, env=env)
                    self.assertEqual(44, rc, out)
                    self.assertNotIn("stat() failed", out)
                    self.assertNotIn("/.'", out)
                    self.assertNotIn("/..'", out)
                    for name, reason in reported:
                        self.assertIn("ZORMUV: file '%s' is inaccessible (%s)\n"
                                      % (name, os.strerror(reason)), out)
                    if keep:
                        self.assertEqual(sorted(stored), sorted(names(archive)))
                    elif archive == base:
                        with open(base, "rb") as f:
                            self.assertEqual(before, f.read())
                    else:
                        self.assertFalse(os.path.exists(archive))


@unittest.skipUnless(GHOST_LIB and os.path.exists(GHOST_LIB), "ghost_readdir not built")
class NameGoneSinceTheListing(UnreachableNamesCase):
    """The listing of churn holds a name that is gone when it is looked at
    (a preloaded listing adds it: first, or after the last real name)."""

    def setUp(self):
        super().setUp()
        for p in ("churn/a", "churn/b", "plain/f"):
            write(self.path(p), p.encode())
        os.symlink("a", self.path("churn/lnk"))

    def ghost_env(self, at, name="gone"):
        return dict(os.environ, LD_PRELOAD=GHOST_LIB, ZOR_GHOST_DIR="churn", ZOR_GHOST_NAME=name,
                    ZOR_GHOST_AT=str(at),
                    ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")

    def test_create_append_and_scan(self):
        gone = [("churn/gone", errno.ENOENT)]
        walked = ["churn/a", "churn/b", "churn/lnk"]
        rows = [
            # (command letters, names, stored with i, reported)
            ("c", ["churn", "plain/f"], ["churn", "plain/f"] + walked, gone),
            ("cr", ["churn", "plain/f"], ["churn", "plain/f", "churn/a", "churn/b", "churn/lnk|a"],
             gone),
            ("c", ["churn/*"], walked, gone),
            ("a", ["churn"], ["plain/f", "churn"] + walked, gone),
        ]
        for at in (0, 1000):
            with self.subTest(at=at):
                self.check_rows(rows, env=self.ghost_env(at))
                rc, out = run(["-lf", "x.lum", "churn/*", "churn/gon*", "churn/a"], self.dir,
                              env=self.ghost_env(at))
                self.assertEqual(0, rc, out)
                self.assertEqual(["churn/gon*"], missing_names(self.dir))
                # Archive names are found by the same search: the one that is
                # gone can not be opened, the others are read.
                rc, out = run(["-cf", "churn/t.lum", "plain/f"], self.dir)
                self.assertEqual(0, rc, out)
                rc, out = run(["-tf", "churn/*.lum"], self.dir, env=self.ghost_env(at, "gone.lum"))
                os.unlink(self.path("churn/t.lum"))
                self.assertEqual(6, rc, out)
                self.assertIn("ZORMUV: error opening churn/gone.lum (error 6). %s\n"
                              % os.strerror(errno.ENOENT), out)
                self.assertIn("ZORMUV: processing archive churn/t.lum", out)


SWAP_LIB = os.environ.get("ZOR_SWAP_AFTER_LOOK_LIB", "")


@unittest.skipUnless(SWAP_LIB and os.path.exists(SWAP_LIB), "swap_after_look not built")
class ReplacedDuringTheWalk(TempDirCase):
    """Right after the walk looked at t/d/sub (a folder) or t/d/f (a file),
    something else takes its place (a preloaded look does the swap): a link
    to t/secret, a link to the secret file, a FIFO. Nothing of the newcomer
    is stored, no run waits on the FIFO, the name is reported as replaced and
    the run ends 44; with i the archive keeps every other name, without it a
    create leaves none and an append puts the archive back."""

    SECRET = b"SECRET-BYTES\n"
    # (swapped name, after its how-manieth look, what takes its place,
    # stored under the folder t/d). The folder is swapped after the listing
    # of t/d looked at it, or only after its own record was taken.
    KINDS = [
        ("sub", 1, "link to folder", ["t/d", "t/d/f", "t/d/g"]),
        ("sub", 2, "link to folder", ["t/d", "t/d/f", "t/d/g", "t/d/sub"]),
        ("f", 1, "link to file", ["t/d", "t/d/g", "t/d/sub", "t/d/sub/own"]),
        ("f", 1, "fifo", ["t/d", "t/d/g", "t/d/sub", "t/d/sub/own"]),
    ]

    def prepare(self, kind):
        shutil.rmtree(self.path("t"), ignore_errors=True)
        write(self.path("t/d/f"), b"own bytes\n")
        write(self.path("t/d/g"), b"g\n")
        write(self.path("t/d/sub/own"), b"own\n")
        write(self.path("t/secret/SECRETFILE"), self.SECRET)
        os.chmod(self.path("t/secret/SECRETFILE"), 0o644)
        for p in ("t", "t/d", "t/d/sub", "t/secret"):
            os.chmod(self.path(p), 0o777)
        if kind == "link to folder":
            os.symlink("../secret", self.path("t/new"))
        elif kind == "link to file":
            os.symlink("../secret/SECRETFILE", self.path("t/new"))
        else:
            os.mkfifo(self.path("t/new"), 0o666)

    def swap_env(self, name, at):
        target = self.path("t/d/" + name)
        return dict(os.environ, LD_PRELOAD=SWAP_LIB, ZOR_SWAP_NAME=name, ZOR_SWAP_AT=str(at),
                    ZOR_SWAP_FROM=self.path("t/new"), ZOR_SWAP_TO=target,
                    ZOR_SWAP_AWAY=self.path("t/old") if name == "sub" else "",
                    ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")

    def check(self, nobody):
        write(self.path("plain/p"), b"p\n")
        os.chmod(self.dir, 0o777)
        os.chmod(self.path("plain"), 0o777)
        os.chmod(self.path("plain/p"), 0o644)
        for name, at, kind, stored in self.KINDS:
            for letters in ("c", "cr", "a", "ar"):
                for keep in ("i", ""):
                    with self.subTest(kind=kind, at=at, letters=letters, keep=keep,
                                      nobody=nobody):
                        self.prepare(kind)
                        base = fresh(self.path("base.lum"))
                        rc, out = run(["-cf", base, "plain/p"], self.dir, nobody=nobody)
                        self.assertEqual(0, rc, out)
                        with open(base, "rb") as f:
                            before = f.read()
                        archive = base if letters.startswith("a") else fresh(self.path("o.lum"))
                        rc, out = run(["-%s%svf" % (letters, keep), archive, "t/d", "plain/p"],
                                      self.dir, nobody=nobody, env=self.swap_env(name, at),
                                      timeout=60)
                        self.assertEqual(44, rc, out)
                        self.assertIn("ZORMUV: file 't/d/%s' is inaccessible "
                                      "(replaced since it was found)\n" % name, out)
                        self.assertNotIn("SECRETFILE", out)
                        if not keep:
                            if archive == base:
                                with open(base, "rb") as f:
                                    self.assertEqual(before, f.read())
                            else:
                                self.assertFalse(os.path.exists(archive))
                            continue
                        kept = ["plain/p"] if archive == base else []
                        self.assertEqual(sorted(kept + stored + ["plain/p"]),
                                         sorted(names(archive)))
                        self.assertNotIn(b"SECRET", b"".join(e.data or b"" for e in entries(archive)))

    def test_create_and_append(self):
        self.check(nobody=False)

    @unittest.skipUnless(IS_ROOT and shutil.which("setpriv"), "needs root to run as user 65534")
    def test_create_and_append_as_user_65534(self):
        self.check(nobody=True)


class FolderListedNotSearched(UnreachableNamesCase):
    """As user 65534, m4/d444 may be listed but not searched (0444) and
    m4/d311 searched but not listed (0311): each name in d444 is reported
    with its reason, its "." and ".." are skipped as always, and the rest of
    the run goes on; root stores everything."""

    def setUp(self):
        super().setUp()
        if not IS_ROOT:
            self.skipTest("needs root to run as user 65534")
        for p in ("m4/d444/f", "m4/d444/g", "m4/d311/h", "m4/ok/x", "plain/f"):
            write(self.path(p), p.encode())
            os.chmod(self.path(p), 0o644)
        os.symlink("f", self.path("m4/d444/l"))
        os.chmod(self.path("m4/d444"), 0o444)
        os.chmod(self.path("m4/d311"), 0o311)

    def test_create_and_append(self):
        denied = errno.EACCES
        outside = ["m4", "m4/d444", "m4/d311", "m4/ok", "m4/ok/x", "plain/f"]
        inside = [("m4/d444/f", denied), ("m4/d444/g", denied), ("m4/d444/l", denied)]
        rows = [
            # (command letters, names, stored with i, reported)
            ("c", ["m4", "plain/f"], outside, inside + [("m4/d311/*", denied)]),
            ("cr", ["m4", "plain/f"], outside, inside + [("m4/d311/*", denied)]),
            ("c", ["m4/d444/*", "m4/d311/h"], ["m4/d311/h"], inside),
            ("a", ["m4", "plain/f"], ["plain/f"] + outside, inside),
        ]
        self.check_rows(rows, nobody=True)
        rc, out = run(["-cvf", fresh(self.path("o.lum")), "m4", "plain/f"], self.dir)
        self.assertEqual(0, rc, out)
        self.assertEqual(sorted(outside + [n for n, _ in inside] + ["m4/d311/h"]),
                         sorted(names(self.path("o.lum"))))

    def test_scan(self):
        scanned = ["m4/d444/*", "m4/d444/f", "m4/d311/*", "m4/d311/h", "m4/ok/*", "plain/f"]
        for nobody, missing in ((True, ["m4/d311/*", "m4/d444/*", "m4/d444/f"]), (False, [])):
            with self.subTest(nobody=nobody):
                fresh(self.path("files.log"))
                rc, out = run(["-lf", "x.lum"] + scanned, self.dir, nobody=nobody)
                self.assertEqual(0, rc, out)
                self.assertEqual(missing, missing_names(self.dir))


@unittest.skipUnless(IS_ROOT and shutil.which("setpriv"), "needs root to run as user 65534")
class SignedNamesInSearchableFolder(signenv.SignedTestCase):
    """Signing as user 65534 (create, then a signed append) takes the names
    of a folder that may be searched but not listed, and verifies."""
    PREFIX = "zorcreate-sign-"

    def test_create_and_append(self):
        work = os.path.join(self.dir, "work")
        write(os.path.join(work, "d", "f"), b"x\n")
        write(os.path.join(work, "d", "g"), b"y\n")
        os.chmod(work, 0o777)
        for p in ("f", "g"):
            os.chmod(os.path.join(work, "d", p), 0o644)
        os.chmod(os.path.join(work, "d"), 0o711)
        key = os.path.join(work, "signer.pse")
        shutil.copy(os.path.join(self.pki, "signer.pse"), key)
        os.chmod(key, 0o644)
        sign = ["-S", "-tsaurl", self.tsa.url, "-key", key, "-pwd", "test"]
        rc, out = self.run_tool("-cf", "s.lum", *sign, "d/f", cwd=work, user=signenv.NOBODY)
        self.assertEqual(0, rc, out)
        rc, out = self.run_tool("-af", "s.lum", *sign, "d/g", cwd=work, user=signenv.NOBODY)
        self.assertEqual(0, rc, out)
        rc, out = self.run_tool("-tVf", "s.lum", cwd=work)
        self.assertEqual(0, rc, out)
        got = [e.name_bytes for e in entries(os.path.join(work, "s.lum"))]
        self.assertIn(b"d/f", got)
        self.assertIn(b"d/g", got)


def first_listed(folder):
    """The first name that the folder's listing yields, "." and ".."
    included (ls -f lists in the order of the directory)."""
    out = subprocess.run(["ls", "-f", folder], stdout=subprocess.PIPE, check=True).stdout
    return out.split(b"\n")[0].decode("latin-1")


class DotDotArgument(TempDirCase):
    """".." from p/s stores what "." stores from p, under "../", whatever
    the parent lists first."""

    def make_parent(self, tag, make_node):
        """Makes p (file1, the subfolder s, a node) until the node is the
        first name that p lists; None when no attempt gave that order."""
        for attempt in range(400):
            base = self.path("%s%d" % (tag, attempt))
            node = "node%d" % attempt
            os.makedirs(os.path.join(base, "p", "s"))
            write(os.path.join(base, "p", "file1"))
            make_node(os.path.join(base, "p", node))
            if first_listed(os.path.join(base, "p")) == node:
                return base
            shutil.rmtree(base)
        return None

    def test_node_listed_first(self):
        rows = [("fifo", os.mkfifo),
                ("dangling link", lambda p: os.symlink("nowhere", p))]
        for tag, (kind, make) in enumerate(rows):
            with self.subTest(kind=kind):
                base = self.make_parent("t%d-" % tag, make)
                if base is None:
                    self.skipTest("the file system never listed a made name first")
                p = os.path.join(base, "p")
                rc_dot, out_dot = run(["-cif", "../dot.lum", "."], p)
                for arg in ("..", "../"):
                    archive = os.path.join(base, "dotdot.lum")
                    if os.path.exists(archive):
                        os.unlink(archive)
                    rc, out = run(["-cif", "../../dotdot.lum", arg], os.path.join(p, "s"))
                    self.assertEqual(rc_dot, rc, out)
                    self.assertNotIn("'..' is inaccessible", out)
                    self.assertEqual(["../" + n for n in names(os.path.join(base, "dot.lum"))],
                                     names(archive))
                    self.assertIn("../file1", names(archive))
                    self.assertNotIn("..", names(archive))
                # The scan finds "..", and the names extract below -R.
                rc, out = run(["-l", ".."], os.path.join(p, "s"))
                self.assertEqual(0, rc, out)
                self.assertNotIn("missing", out)
                rc, out = run(["-xf", "dotdot.lum", "-R", "out", "../file1"], base)
                self.assertEqual(0, rc, out)
                with open(os.path.join(base, "out", "file1"), "rb") as f:
                    self.assertEqual(b"x\n", f.read())


class LinksToSpecialFiles(TempDirCase):
    """A followed link to a FIFO, socket or device says what it leads to;
    no leftover system text stands for the cause."""

    def test_table(self):
        def fifo(p):
            os.mkfifo(p)

        def sock(p):
            s = socket.socket(socket.AF_UNIX)
            s.bind(p)
            s.close()

        rows = [("a FIFO (named pipe)", fifo, "lf"), ("a socket", sock, "ls")]
        rows += [("a character device", lambda p: None, "/dev/null")]
        for kind, make, target in rows:
            with self.subTest(kind=kind):
                if not target.startswith("/"):
                    make(self.path(target))
                link = "link-" + target.strip("/").replace("/", "-")
                os.makedirs(self.path("in"), exist_ok=True)
                os.symlink(target if target.startswith("/") else "../" + target,
                           self.path("in", link))
                # Named, and met in the walk of a folder.
                for arg in ("in/" + link, "in"):
                    rc, out = run(["-cf", "o.lum", arg], self.dir)
                    self.assertEqual(100, rc, out)
                    self.assertIn("ZORMUV: error creating file object for in/%s (error 100). "
                                  "the link leads to %s\n" % (link, kind), out)
                os.unlink(self.path("in", link))


class ThingsNotStored(TempDirCase):
    """With links resolved, what the archive can not hold is named."""

    def setUp(self):
        super().setUp()
        write(self.path("real/inside"))
        write(self.path("d/file"))
        os.symlink("../real", self.path("d/dirlink"))

    def test_table(self):
        def fifo():
            os.mkfifo(self.path("d/node"))

        def sock():
            s = socket.socket(socket.AF_UNIX)
            s.bind(self.path("d/node"))
            s.close()

        def dev():
            os.mknod(self.path("d/node"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))

        rows = [("pipe", fifo), ("socket", sock)] + ([("device", dev)] if IS_ROOT else [])
        for kind, make in rows:
            with self.subTest(kind=kind):
                if os.path.lexists(self.path("d/node")):
                    os.unlink(self.path("d/node"))
                make()
                rc, out = run(["-cf", "o.lum", "d"], self.dir)
                self.assertEqual(0, rc, out)
                self.assertIn("ZORMUV: warning: 'd/node' is not a file, directory or link; "
                              "it is not in the archive", out)
                self.assertIn("ZORMUV: warning: 'd/dirlink' is a link to a directory; the "
                              "directory's contents are not in the archive (-r stores the link)",
                              out)
                got = {e.name_bytes.decode(): e.type for e in entries(self.path("o.lum"))}
                self.assertEqual({"d": "DR", "d/file": "RG", "d/dirlink": "DR"}, got)

    def test_stored_links_and_named_nodes_are_unchanged(self):
        rc, out = run(["-rcf", "o.lum", "d"], self.dir)
        self.assertEqual(0, rc, out)
        self.assertNotIn("warning", out)
        got = {e.name_bytes.decode(): e.type for e in entries(self.path("o.lum"))}
        self.assertEqual("LK", got["d/dirlink|../real"])
        # A link named on the command line is warned about as well.
        rc, out = run(["-cf", "o.lum", "d/dirlink"], self.dir)
        self.assertEqual(0, rc, out)
        self.assertIn("'d/dirlink' is a link to a directory", out)
        # A pipe named on the command line stays an inaccessible file.
        os.mkfifo(self.path("pipe"))
        rc, out = run(["-cf", "o.lum", "pipe", "d/file"], self.dir)
        self.assertEqual(44, rc, out)
        self.assertIn("ZORMUV: file 'pipe' is inaccessible", out)
        self.assertNotIn("warning", out)


class PermissionOption(TempDirCase):
    """-p takes any octal value of 32 bits; only permission bits are stored."""

    def test_table(self):
        write(self.path("f"))
        os.makedirs(self.path("d"))
        rows = [("644", 0o644), ("100644", 0o644), ("4755", 0o4755), ("040700", 0o700),
                ("10000", 0), ("37777777777", 0o7777), (" +17", 0o17), ("750junk", 0o750)]
        for value, perms in rows:
            with self.subTest(value=value):
                rc, out = run(["-cf", "o.lum", "-p", value, "f", "d"], self.dir)
                self.assertEqual(0, rc, out)
                got = {e.name_bytes: e.mode for e in entries(self.path("o.lum"))}
                self.assertEqual(stat.S_IFREG | perms, got[b"f"], oct(got[b"f"]))
                self.assertEqual(stat.S_IFDIR | perms, got[b"d"], oct(got[b"d"]))

    def test_refused_values(self):
        for value in ["-1", "40000000000", "77777777777777777777777", "x", "8"]:
            with self.subTest(value=value):
                rc, out = run(["-cf", "o.lum", "-p", value, "f"], self.dir)
                self.assertEqual(27, rc, out)
                self.assertFalse(os.path.exists(self.path("o.lum")))


class CutOffArchives(TempDirCase):
    """A listing of a cut-off archive fails as the test command does."""

    def test_every_cut_lists_as_the_test_command_tests(self):
        write(self.path("src/small"), b"small\n")
        write(self.path("src/big"), os.urandom(150_000))
        write(self.path("src/text"), b"line of text\n" * 20_000)
        os.makedirs(self.path("src/dir"))
        rc, out = run(["-cf", "full.lum", "src"], self.dir)
        self.assertEqual(0, rc, out)
        with open(self.path("full.lum"), "rb") as f:
            data = f.read()
        # Cut points: inside records, inside and between blocks, at the end.
        named = {9, 30, 60, 100, 65_000, 65_600, 70_000, 131_100, 140_000, len(data) - 4, len(data) - 1}
        cuts = sorted(named | set(range(120, len(data), 9_973)))
        # A sampled run cuts at every named point and at some of the others.
        for cut in sampled(cuts, lambda c: c if c in named else "every 9,973 bytes"):
            with self.subTest(cut=cut):
                write(self.path("cut.lum"), data[:cut])
                trc, tout = run(["-tf", "cut.lum"], self.dir)
                drc, dout = run(["-df", "cut.lum"], self.dir)
                self.assertEqual(5, drc, dout)
                self.assertEqual(drc, trc, tout)
                self.assertEqual(dout.splitlines()[-1], tout.splitlines()[-1])
                self.assertEqual("ZORMUV: error reading from cut.lum (error 5). unexpected end of file",
                                 tout.splitlines()[-1])
        rc, out = run(["-tf", "full.lum"], self.dir)
        self.assertEqual(0, rc, out)

    def run_piped(self, args, data):
        """zormuv reading the archive from a pipe (/dev/stdin), fed in
        pieces of 1 to 4,096 bytes."""
        rc, out = pipefeed.run_piped([ZORMUV] + args, data, self.dir, 600)
        return rc, out.replace("/dev/stdin", "a.lum")

    def test_listing_from_a_pipe(self):
        """An archive that can not seek is listed by reading the data it
        passes over: from a pipe the listing is the one of the file, and a
        cut one fails as the file does."""
        write(self.path("src/small"), b"small\n")
        write(self.path("src/big"), os.urandom(150_000))
        write(self.path("src/text"), b"line of text\n" * 20_000)
        write(self.path("src/zlast"), b"last\n")
        rc, out = run(["-cf", "a.lum", "src"], self.dir)
        self.assertEqual(0, rc, out)
        with open(self.path("a.lum"), "rb") as f:
            data = f.read()
        for names_ in ([], ["src/zlast"], ["src/big"]):
            with self.subTest(names=names_):
                frc, fout = run(["-tf", "a.lum"] + names_, self.dir)
                self.assertEqual(0, frc, fout)
                rc, out = self.run_piped(["-tf", "/dev/stdin"] + names_, data)
                self.assertEqual(0, rc, out)
                self.assertEqual(fout, out)
        for cut in (100, 70_000, 140_000, len(data) - 30, len(data) - 1):
            with self.subTest(cut=cut):
                rc, out = self.run_piped(["-tf", "/dev/stdin"], data[:cut])
                self.assertEqual(5, rc, out)
                self.assertEqual("ZORMUV: error reading from a.lum (error 5). unexpected end of file", out.splitlines()[-1])

    def test_record_without_its_data_and_names_not_selected(self):
        arch = b"MUV 2.01" + muvfmt.record("RG", 0o100644, 1000, 1_500_000_000, b"nodata")
        write(self.path("r.lum"), arch)
        for args in (["-tf", "r.lum"], ["-tf", "r.lum", "other"]):
            with self.subTest(args=args):
                rc, out = run(args, self.dir)
                self.assertEqual(5, rc, out)
                self.assertEqual("ZORMUV: error reading from r.lum (error 5). unexpected end of file",
                                 out.splitlines()[-1])

    def test_named_members_of_a_cut_archive(self):
        """Test and extract report a cut inside a later entry as the listing
        does, whether or not the damaged entry is named; what comes before
        the damage is still tested or extracted."""
        small = b"the first member\n" * 10
        write(self.path("aaa.txt"), small)
        write(self.path("zzz.bin"), os.urandom(256_000))
        write(self.path("zzzz.txt"), b"behind the cut\n")
        rc, out = run(["-cf", "full.lum", "aaa.txt", "zzz.bin", "zzzz.txt"], self.dir)
        self.assertEqual(0, rc, out)
        with open(self.path("full.lum"), "rb") as f:
            data = f.read()
        self.assertLess(data.index(b"aaa.txt\0"), data.index(b"zzz.bin\0"))
        self.assertLess(data.index(b"zzz.bin\0"), data.index(b"zzzz.txt\0"))
        # Where zzz.bin's record ends and where each of its blocks ends.
        at = data.index(b"zzz.bin\0") + len("zzz.bin\0")
        record_end, block_ends = at, []
        while data[at:at + 2] in (b"DA", b"UD"):
            at += 6 + int.from_bytes(data[at + 2:at + 6], "little")
            block_ends.append(at)
        self.assertIn(data[at:at + 2], (b"ED", b"UE"))
        cuts = {"100,000 bytes short": len(data) - 100_000,
                "behind the record": record_end,
                "between two blocks": block_ends[1],
                "before the checksum": at + 6 + int.from_bytes(data[at + 2:at + 6], "little")}
        for where, cut in cuts.items():
            write(self.path("cut.lum"), data[:cut])
            # The member before the damaged one, and the one behind it; the
            # listing for one cut, as the yardstick.
            for name in ("aaa.txt", "zzzz.txt"):
                for cmd in ("-dvf", "-xf") + (("-tf",) if where == "behind the record" else ()):
                    with self.subTest(where, name=name, cmd=cmd):
                        shutil.rmtree(self.path("out"), True)
                        os.makedirs(self.path("out"))
                        rc, out = run([cmd, "cut.lum", name, "-R", "out"] if cmd == "-xf"
                                      else [cmd, "cut.lum", name], self.dir)
                        self.assertEqual(5, rc, out)
                        self.assertEqual("ZORMUV: error reading from cut.lum (error 5). unexpected end of file",
                                         out.splitlines()[-1])
                        self.assertNotIn("file(s)", out)
                        if name == "aaa.txt" and cmd == "-dvf":
                            self.assertIn("d aaa.txt", out.splitlines())
                        if name == "aaa.txt" and cmd == "-xf":
                            with open(self.path("out", "aaa.txt"), "rb") as f:
                                self.assertEqual(small, f.read())
        # The whole archive is no error, named or not.
        for args in (["-df", "full.lum", "aaa.txt"], ["-df", "full.lum", "zzzz.txt"],
                     ["-df", "full.lum"]):
            with self.subTest(args=args):
                rc, out = run(args, self.dir)
                self.assertEqual(0, rc, out)


class ProgrammaticEntryOnOldArchives(TempDirCase):
    """RunApi hands old archives to the old-format driver with its words."""

    def test_extracts_old_archive(self):
        fixture = oldfixture.standard_entries()
        oldfixture.write_archive(self.path("old.x"), fixture)
        os.makedirs(self.path("target"))
        rc, out = run([self.path("old.x"), "target"], self.dir, program=RUNAPI_DRV)
        self.assertEqual(0, rc, out)
        self.assertTrue(out.endswith("CODE 0\n"), out)
        for e in fixture:
            p = self.path("target", e.name)
            if e.type == "D":
                self.assertTrue(os.path.isdir(p), e.name)
            else:
                with open(p, "rb") as f:
                    self.assertEqual(e.data, f.read(), e.name)

    def test_broken_old_archive_fails_with_40(self):
        write(self.path("bad.x"), b"# old archive\nF x 644 10 10 1\n#\nshort")
        rc, out = run([self.path("bad.x")], self.dir, program=RUNAPI_DRV)
        self.assertEqual(0, rc, out)
        self.assertTrue(out.endswith("CODE 40\n"), out)


class Install(TempDirCase):
    """cmake --install puts the tool in bin/ and the libraries in lib/."""

    def test_installed_tool_round_trip(self):
        prefix = self.path("prefix")
        p = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        self.assertEqual(0, p.returncode, p.stdout.decode())
        tool = os.path.join(prefix, "bin", "zormuv")
        self.assertTrue(os.access(tool, os.X_OK))
        libs = os.listdir(os.path.join(prefix, "lib"))
        for lib in ["libzorarch.a", "libzorcs.a", "libzoru16.a", "libzorkrn.a", "libzorcrypto.so"]:
            self.assertIn(lib, libs)
        write(self.path("work/in/a.txt"), b"alpha\n" * 1000)
        rc, out = run(["-cf", "x.lum", "in"], self.path("work"), program=tool)
        self.assertEqual(0, rc, out)
        rc, out = run(["-tf", "x.lum"], self.path("work"), program=tool)
        self.assertEqual(0, rc, out)
        self.assertIn("in/a.txt", out)
        # Its run path names no empty entry (that would search the working
        # directory for libraries).
        dyn = subprocess.run(["readelf", "-d", tool], stdout=subprocess.PIPE, timeout=60).stdout.decode()
        paths = [line.split("[", 1)[1].rstrip("]") for line in dyn.splitlines() if "path:" in line]
        self.assertTrue(paths, dyn)
        for entry in ":".join(paths).split(":"):
            self.assertTrue(entry.startswith("$ORIGIN"), paths)
        # The installed tool loads the installed crypto library: an unsigned
        # archive verified gives "not signed" (59), not "library not
        # loadable" (56).
        rc, out = run(["-tVf", "x.lum"], self.path("work"), program=tool)
        self.assertEqual(59, rc, out)
        rc, out = run(["-xf", "x.lum", "-R", "out"], self.path("work"), program=tool)
        self.assertEqual(0, rc, out)
        with open(self.path("work/out/in/a.txt"), "rb") as f:
            self.assertEqual(b"alpha\n" * 1000, f.read())


if __name__ == "__main__":
    unittest.main()
