"""End-to-end tests of zormuv disturbed from outside. Signals a shell
leaves at their default: a reader of standard output that has gone
(SIGPIPE), a file size limit (SIGXFSZ), SIGQUIT, and interrupts of a merge,
of an archive written to standard output, reached through a link, or named
from a working folder deeper than PATH_MAX; every run is started with the
default dispositions (subprocess restores SIGPIPE and SIGXFSZ for its
children). And two runs writing one archive at once: the second waits for
the lock of the first (held here by a process the test starts, so that the order is known)."""
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_create as tc  # noqa: E402

ZORMUV = tc.ZORMUV
INTERRUPT_AT = os.environ.get("ZOR_INTERRUPT_AT_LIB")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def closed_pipe():
    """The write end of a pipe whose reader has gone."""
    r, w = os.pipe()
    os.close(r)
    return w


class Signals(tc.TempDirCase):
    def setUp(self):
        super().setUp()
        # Enough names that the verbose listing fills any pipe.
        for i in range(200):
            tc.write(self.path("tree/file_with_a_longish_name_%03d" % i), os.urandom(1500))
        rc, out = tc.run(["-cf", "old.lum", "tree/file_with_a_longish_name_000"], self.dir)
        self.assertEqual(0, rc, out)
        self.old = read(self.path("old.lum"))

    def zormuv(self, args, **kw):
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        return subprocess.run([ZORMUV] + args, cwd=self.dir, timeout=300, **kw)

    def test_reader_of_the_output_gone(self):
        # A run that writes is completed, its messages go to standard error.
        for args, archive in ((["-avf", "a.lum", "tree"], "a.lum"), (["-cvf", "c.lum", "tree"], "c.lum")):
            with self.subTest(args=args):
                shutil.copy(self.path("old.lum"), self.path("a.lum"))
                w = closed_pipe()
                try:
                    p = self.zormuv(args, stdout=w)
                finally:
                    os.close(w)
                self.assertEqual(0, p.returncode, p.stderr[-300:])
                self.assertIn(b"tree/file_with_a_longish_name_199", p.stderr)
                names = tc.names(self.path(archive))
                self.assertEqual(202 if archive == "a.lum" else 201, len(names), names[:3])
                rc, out = tc.run(["-df", archive], self.dir)
                self.assertEqual(0, rc, out[-300:])
        # Extraction too: every file whole.
        w = closed_pipe()
        try:
            p = self.zormuv(["-xvf", "c.lum", "-R", "out"], stdout=w)
        finally:
            os.close(w)
        self.assertEqual(0, p.returncode, p.stderr[-300:])
        for i in (0, 199):
            name = "tree/file_with_a_longish_name_%03d" % i
            self.assertEqual(read(self.path(name)), read(self.path("out/" + name)))
        # The archive itself into a pipe nobody reads: a write error, said
        # on standard error, not a silent end.
        w = closed_pipe()
        try:
            p = self.zormuv(["-cf", "/dev/stdout", "tree"], stdout=w)
        finally:
            os.close(w)
        self.assertEqual(4, p.returncode, p.stderr)
        self.assertEqual(b"ZORMUV: error writing to /dev/stdout (error 4). Broken pipe\n", p.stderr)
        # A run that only reads ends with the pipe, as before.
        w = closed_pipe()
        try:
            p = self.zormuv(["-tvf", "c.lum"], stdout=w)
        finally:
            os.close(w)
        self.assertEqual(-signal.SIGPIPE, p.returncode, p.stderr)
        self.assertEqual(b"", p.stderr)

    def test_file_size_limit(self):
        limit = 100000
        def small():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
        rows = [
            # args, archive, what it held before (None: absent)
            (["-af", "a.lum", "tree"], "a.lum", self.old),
            (["-cf", "c.lum", "tree"], "c.lum", None),
            (["-mf", "big.lum t.lum"], "t.lum", self.old),
        ]
        rc, out = tc.run(["-cf", "big.lum", "tree"], self.dir)
        self.assertEqual(0, rc, out)
        for args, archive, before in rows:
            with self.subTest(args=args):
                if before is not None:
                    with open(self.path(archive), "wb") as f:
                        f.write(before)
                p = self.zormuv(args, preexec_fn=small, stderr=subprocess.STDOUT)
                self.assertEqual(4, p.returncode, p.stdout)
                self.assertEqual(("ZORMUV: error writing to %s (error 4). File too large\n" % archive).encode(),
                                 p.stdout)
                if before is None:
                    self.assertFalse(os.path.lexists(self.path(archive)))
                else:
                    self.assertEqual(before, read(self.path(archive)))
        # Extraction: the file that outgrows the limit is not left cut.
        tc.write(self.path("huge"), os.urandom(limit + 1))
        rc, out = tc.run(["-cf", "h.lum", "huge"], self.dir)
        self.assertEqual(0, rc, out)
        os.mkdir(self.path("out"))
        p = self.zormuv(["-xf", "h.lum", "-R", "out"], preexec_fn=small, stderr=subprocess.STDOUT)
        self.assertEqual(4, p.returncode, p.stdout)
        self.assertEqual(b"ZORMUV: processing archive h.lum (version 2.01)\n"
                         b"ZORMUV: error writing to out/huge (error 4). File too large\n", p.stdout)
        self.assertEqual([], os.listdir(self.path("out")))


@unittest.skipUnless(INTERRUPT_AT, "needs the interrupt_at shim (ZOR_INTERRUPT_AT_LIB)")
class InterruptedRuns(tc.TempDirCase):
    """Interrupts met at a chosen moment (the big sparse input of the create
    tests, or the interrupt_at shim at a read of an archive)."""

    def setUp(self):
        super().setUp()
        tc.write(self.path("small"), b"small\n")
        with open(self.path("big"), "wb") as f:
            f.write(os.urandom(1 << 20))
            f.truncate(8 << 30)

    def shim(self, archive, at):
        """The environment of a run that the interrupt_at shim sends SIGINT
        at the moment at of its work on archive."""
        return dict(os.environ, LD_PRELOAD=INTERRUPT_AT, ZOR_INTERRUPT_SIGNAL=str(int(signal.SIGINT)),
                    ZOR_INTERRUPT_AT=at, ZOR_INTERRUPT_INODE=str(os.stat(self.path(archive)).st_ino),
                    ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")

    def interrupt(self, args, grown, sig, cwd=None, **popen):
        return tc.interrupt_run(self, cwd or self.dir, args, grown, sig, **popen)

    def test_extraction_removes_the_file_in_progress(self):
        # A private folder with a key beside a large file: interrupted in
        # the large file, nothing of it is left and nothing was ever open
        # to others.
        os.mkdir(self.path("priv"), 0o700)
        tc.write(self.path("priv/key"), b"secret\n")
        os.chmod(self.path("priv/key"), 0o600)
        with open(self.path("priv/big"), "wb") as f:
            f.write(os.urandom(4 << 20))
        os.chmod(self.path("priv/big"), 0o600)
        rc, out = tc.run(["-cf", "p.lum", "priv"], self.dir)
        self.assertEqual(0, rc, out)
        order = tc.names(self.path("p.lum"))
        os.mkdir(self.path("out"))
        p = subprocess.run([ZORMUV, "-xf", "p.lum", "-R", "out"], cwd=self.dir, timeout=300,
                           env=self.shim("p.lum", "read:%d" % (2 << 20)),
                           capture_output=True)
        self.assertIn(b"interrupt_at: signal", p.stderr)
        self.assertEqual(-signal.SIGINT, p.returncode, p.stdout + p.stderr)
        self.assertEqual(b"ZORMUV: processing archive p.lum (version 2.01)\n"
                         b"ZORMUV: run interrupted by SIGINT, the incomplete file out/priv/big was removed\n",
                         p.stdout)
        self.assertFalse(os.path.lexists(self.path("out/priv/big")))
        self.assertEqual(0o700, stat.S_IMODE(os.stat(self.path("out/priv")).st_mode))
        if order.index("priv/key") < order.index("priv/big"):
            self.assertEqual(0o600, stat.S_IMODE(os.stat(self.path("out/priv/key")).st_mode))
            self.assertEqual(b"secret\n", read(self.path("out/priv/key")))
        # Whole, every mode is the stored one.
        rc, out = tc.run(["-xf", "p.lum", "-R", "out2"], self.dir)
        self.assertEqual(0, rc, out)
        for name, mode in (("priv", 0o700), ("priv/key", 0o600), ("priv/big", 0o600)):
            self.assertEqual(mode, stat.S_IMODE(os.lstat(self.path("out2", name)).st_mode), name)

    def test_quit_undoes_like_term(self):
        rc, out = tc.run(["-cf", "a.lum", "small"], self.dir)
        self.assertEqual(0, rc, out)
        before = read(self.path("a.lum"))
        no_core = lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        rc, out = self.interrupt(["-af", "a.lum", "big"],
                                 lambda: os.path.getsize(self.path("a.lum")) > len(before),
                                 signal.SIGQUIT, preexec_fn=no_core)
        self.assertEqual(-signal.SIGQUIT, rc, out)
        self.assertEqual("ZORMUV: run interrupted by SIGQUIT, the archive a.lum was left as it was\n", out)
        self.assertEqual(before, read(self.path("a.lum")))

    def test_merge(self):
        with open(self.path("noise"), "wb") as f:
            f.write(os.urandom(4 << 20))
        for args in (["-cf", "src.lum", "noise"], ["-cf", "t.lum", "small"]):
            rc, out = tc.run(args, self.dir)
            self.assertEqual(0, rc, out)
        before = read(self.path("t.lum"))
        p = subprocess.run([ZORMUV, "-mf", "src.lum t.lum"], cwd=self.dir, timeout=300,
                           env=self.shim("t.lum", "write:%d" % (len(before) + (2 << 20))),
                           capture_output=True)
        self.assertIn(b"interrupt_at: signal", p.stderr)
        self.assertEqual(-signal.SIGINT, p.returncode, p.stdout + p.stderr)
        self.assertEqual(b"ZORMUV: run interrupted by SIGINT, the archive t.lum was left as it was\n", p.stdout)
        self.assertEqual(before, read(self.path("t.lum")))
        rc, out = tc.run(["-mf", "src.lum t.lum"], self.dir)
        self.assertEqual(0, rc, out)
        self.assertEqual(["small", "noise"], tc.names(self.path("t.lum")))

    def test_archive_on_standard_output(self):
        # The line goes to standard error, not into the archive, and the
        # file the shell opened is emptied, not removed.
        with open(self.path("out.lum"), "wb") as f:
            grown = lambda: os.path.getsize(self.path("out.lum")) > (1 << 20)
            rc, err = self.interrupt(["-cf", "/dev/stdout", "small", "big"], grown, signal.SIGTERM, stdout=f)
        self.assertEqual(-signal.SIGTERM, rc, err)
        self.assertEqual("ZORMUV: run interrupted by SIGTERM, the incomplete archive /dev/stdout was emptied\n",
                         err)
        self.assertEqual(0, os.path.getsize(self.path("out.lum")))

    def test_archive_through_a_link(self):
        os.mkdir(self.path("real"))
        os.symlink("real/target.lum", self.path("link.lum"))
        target = os.path.realpath(self.path("real/target.lum"))
        grown = lambda: os.path.exists(target) and os.path.getsize(target) > (1 << 20)
        rc, out = self.interrupt(["-cf", "link.lum", "small", "big"], grown, signal.SIGINT)
        self.assertEqual(-signal.SIGINT, rc, out)
        self.assertEqual("ZORMUV: run interrupted by SIGINT, the incomplete archive %s "
                         "(reached through link.lum) was removed\n" % target, out)
        self.assertFalse(os.path.lexists(target))
        self.assertTrue(os.path.islink(self.path("link.lum")))

    def test_deep_working_folder_and_change_of_folder(self):
        levels = 2300   # a working folder of 4,600 bytes
        tc.chain(self.path("deep"), levels)
        deep = self.path("deep/" + "/".join(["a"] * levels))
        pieces = [self.path("deep")] + ["/".join(["a"] * 500)] * (levels // 500) + \
            ["/".join(["a"] * (levels % 500))]

        def enter():
            for piece in pieces:
                os.chdir(piece)

        def grown():
            fd = os.open(self.path("deep"), os.O_RDONLY | os.O_DIRECTORY)
            try:
                for piece in pieces[1:]:
                    nfd = os.open(piece, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                    os.close(fd)
                    fd = nfd
                st = os.stat("x.lum", dir_fd=fd)
                return st.st_size > (1 << 20)
            except FileNotFoundError:
                return False
            finally:
                os.close(fd)

        self.assertGreater(len(deep), 4352)
        rc, out = self.interrupt(["-cf", "x.lum", "-C", self.dir, "small", "big"], grown, signal.SIGHUP,
                                 cwd="/", preexec_fn=enter)
        self.assertEqual(-signal.SIGHUP, rc, out)
        self.assertEqual("ZORMUV: run interrupted by SIGHUP, the incomplete archive x.lum was removed\n", out)
        self.assertFalse(grown())
        self.assertEqual([], [n for n in os.listdir(self.dir) if n.endswith(".lum")])


# Another program that holds a lock on a file until its input ends (the
# lock of the test process itself would be the lock of the run's caller).
HOLD = ("import fcntl, os, struct, sys\n"
        "fd = os.open(sys.argv[1], os.O_RDWR)\n"
        "fcntl.fcntl(fd, fcntl.F_OFD_SETLKW, struct.pack('hhqqixxxx', fcntl.F_WRLCK, 0, 0, 0, 0))\n"
        "print('locked', flush=True)\n"
        "sys.stdin.read()\n")


def other_holds(path):
    p = subprocess.Popen([sys.executable, "-c", HOLD, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if p.stdout.readline() != b"locked\n":
        p.kill()
        p.wait(timeout=60)
        raise AssertionError("the other program could not lock " + path)
    return p


def release(holder):
    holder.stdin.close()
    holder.wait(timeout=60)


class TwoRuns(tc.TempDirCase):
    WAITING = "ZORMUV: waiting for the lock on %s to be released\n"

    def setUp(self):
        super().setUp()
        for tree in ("t1", "t2"):
            for i in range(20):
                tc.write(self.path("%s/f%02d" % (tree, i)), os.urandom(3000))
        tc.write(self.path("present"))

    def start(self, args):
        return subprocess.Popen([ZORMUV] + args, cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)

    def held(self, archive, runs, between=None, shown=None):
        """Holds the lock of archive while the runs start; once every run
        said that it waits (for shown, by default the archive), calls
        between() and lets them go. Returns their exit codes and outputs."""
        fd = os.open(self.path(archive), os.O_RDWR)
        procs = []
        holder = other_holds(self.path(archive))
        try:
            procs = [self.start(args) for args in runs]
            try:
                for p in procs:
                    # Lines up to the one that says the run waits.
                    line = b""
                    for _ in range(10):
                        line = p.stdout.readline()
                        if not line or line.startswith(b"ZORMUV: waiting"):
                            break
                    self.assertEqual((self.WAITING % (shown or archive)).encode(), line)
                    self.assertIsNone(p.poll())
                if between:
                    between()
            finally:
                release(holder)
            results = []
            for p in procs:
                out, _ = p.communicate(timeout=120)
                results.append((p.returncode, out.decode("latin-1")))
            return results
        finally:
            os.close(fd)
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait(30)

    def test_appends_wait_for_each_other(self):
        for args in (["-af", "a.lum", "present"], ["-cf", "c.lum", "present"], ["-a", "present"]):
            rc, out = tc.run(args, self.dir)
            self.assertEqual(0, rc, out)
        rows = [
            ("appends", "a.lum", [["-af", "a.lum", "t1"], ["-af", "a.lum", "t2"]]),
            ("creates", "c.lum", [["-cf", "c.lum", "t1"], ["-cf", "c.lum", "t2"]]),
            # The archive the tool names itself (no -f) is locked as well.
            ("appends", "DEFAULT.LUM", [["-a", "t1"], ["-a", "t2"]]),
        ]
        for what, archive, runs in rows:
            with self.subTest(what, archive=archive):
                for rc, out in self.held(archive, runs):
                    self.assertEqual(0, rc, out)
                rc, out = tc.run(["-df", archive], self.dir)
                self.assertEqual(0, rc, out)
                got = tc.names(self.path(archive))
                if what == "appends":
                    self.assertEqual(["present"], got[:1])
                    self.assertEqual(sorted(["t1", "t2"] + ["t%d/f%02d" % (t, i) for t in (1, 2) for i in range(20)]),
                                     sorted(got[1:]))
                else:
                    # One run's tree, whole: the later create wrote over the earlier.
                    self.assertIn(got[0], ("t1", "t2"))
                    self.assertEqual(sorted([got[0]] + ["%s/f%02d" % (got[0], i) for i in range(20)]), sorted(got))

    def test_an_undo_takes_back_only_its_own_work(self):
        # While the failing append waits, another writer appends an entry;
        # the failed run then cuts back to the archive with that entry.
        for args in (["-cf", "a.lum", "present"], ["-cf", "b.lum", "t1/f00"]):
            rc, out = tc.run(args, self.dir)
            self.assertEqual(0, rc, out)
        other = read(self.path("b.lum"))[8:]

        def append_other():
            with open(self.path("a.lum"), "ab") as f:
                f.write(other)

        (rc, out), = self.held("a.lum", [["-af", "a.lum", "t2", "missing"]], append_other)
        self.assertEqual(44, rc, out)
        self.assertEqual(["present", "t1/f00"], tc.names(self.path("a.lum")))
        # The same for a merge whose copy fails: the merge target waits too.
        before = read(self.path("a.lum"))
        (rc, out), = self.held("a.lum", [["-mf", "b.lum a.lum"]])
        self.assertEqual(0, rc, out)
        self.assertEqual(before + other, read(self.path("a.lum")))

    def test_an_extraction_leaves_a_file_being_written_alone(self):
        # Another run writing out/t1/f00 holds its lock: the extraction
        # neither waits nor cuts the file, says why, and extracts the rest.
        rc, out = tc.run(["-cf", "x.lum", "t1"], self.dir)
        self.assertEqual(0, rc, out)
        tc.write(self.path("out/t1/f00"), b"old " * 5000)
        holder = other_holds(self.path("out/t1/f00"))
        try:
            p = subprocess.run([ZORMUV, "-xf", "x.lum", "-R", "out"], cwd=self.dir, timeout=120,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        finally:
            release(holder)
        out = p.stdout.decode("latin-1")
        self.assertEqual(40, p.returncode, out)
        self.assertIn("ZORMUV: could not open for writing out/t1/f00 (error 28). "
                      "Resource temporarily unavailable: the file is locked by another program\n", out)
        self.assertEqual(b"old " * 5000, read(self.path("out/t1/f00")))
        for i in range(1, 20):
            self.assertEqual(read(self.path("t1/f%02d" % i)), read(self.path("out/t1/f%02d" % i)))

    def test_extractions_into_one_folder(self):
        # Two runs extract archives of the same names with other contents
        # into one folder at once: every file is one archive's, whole; a
        # file the other run is writing is left to it.
        versions = {}
        for tag in (b"A", b"B"):
            for i in range(8):
                tc.write(self.path("big/f%d" % i), tag * (300000 + i))
            rc, out = tc.run(["-cf", "%s.lum" % tag.decode(), "big"], self.dir)
            self.assertEqual(0, rc, out)
            versions[tag] = read(self.path("big/f0"))
        for round_ in range(6):
            with self.subTest(round=round_):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                procs = [self.start(["-xf", "%s.lum" % t, "-R", "out"]) for t in ("A", "B")]
                for p in procs:
                    out, _ = p.communicate(timeout=120)
                    out = out.decode("latin-1")
                    self.assertIn(p.returncode, (0, 40), out)
                    for line in out.splitlines():
                        if "could not open" in line:
                            self.assertIn("Resource temporarily unavailable", line)
                for i in range(8):
                    data = read(self.path("out/big/f%d" % i))
                    self.assertIn(data, (b"A" * (300000 + i), b"B" * (300000 + i)), i)

    def test_appends_onto_a_missing_archive_write_one_header(self):
        for round_ in range(10):
            with self.subTest(round=round_):
                if os.path.exists(self.path("m.lum")):
                    os.unlink(self.path("m.lum"))
                procs = [self.start(["-af", "m.lum", t]) for t in ("t1", "t2")]
                for p in procs:
                    out, _ = p.communicate(timeout=120)
                    self.assertEqual(0, p.returncode, out)
                data = read(self.path("m.lum"))
                self.assertEqual(1, data.count(b"MUV 2.01"), round_)
                rc, out = tc.run(["-df", "m.lum"], self.dir)
                self.assertEqual(0, rc, out)
                self.assertEqual(42, len(tc.names(self.path("m.lum"))))


if __name__ == "__main__":
    unittest.main()
