"""End-to-end tests of zormuv in the surroundings it is started in: standard
descriptors the caller closed (every command, each combination of 0, 1
and 2), a program that embeds the tool (RunApi) and handles the interrupt
signals itself, and a close of the archive that fails (as NFS and quotas
report delayed write errors). Runs as root and as user 65534."""
import errno
import itertools
import os
import shutil
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_create as tc  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
from sample import sampled, sampling  # noqa: E402
import signenv  # noqa: E402

ZORMUV = tc.ZORMUV
RUNAPI_HOST = os.environ.get("RUNAPI_HOST") or os.path.join(tc.BUILD, "tests", "runapi_host")
FAIL_CLOSE = os.environ.get("ZOR_FAIL_CLOSE_LIB")
INTERRUPT_AT = os.environ.get("ZOR_INTERRUPT_AT_LIB")
IS_ROOT = os.geteuid() == 0
NOBODY = 65534
USERS = (None, NOBODY) if IS_ROOT else (None,)
# Every non-empty set of standard descriptors a caller may close.
CLOSED_SETS = [c for n in (1, 2, 3) for c in itertools.combinations((0, 1, 2), n)]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def preload(env, lib):
    """env with lib preloaded (also under the sanitizer builds)."""
    env = dict(env)
    env["LD_PRELOAD"] = lib
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def as_user(user):
    return [] if user is None else ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"]


def run_closed(args, cwd, closed, user=None, env=None):
    """Runs zormuv with the standard descriptors in closed closed (the shell
    closes them and then becomes the tool); returns the exit code."""
    shut = " ".join("%d>&-" % fd for fd in closed)
    cmd = as_user(user) + ["sh", "-c", 'exec "$0" "$@" ' + shut, ZORMUV] + args
    return subprocess.run(cmd, cwd=cwd, timeout=120, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def run_open(args, cwd, user=None, env=None):
    p = subprocess.run(as_user(user) + [ZORMUV] + args, cwd=cwd, timeout=120, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode, p.stdout.decode("latin-1")


def tree(top):
    """A small tree: files of a few blocks, an empty one, a subfolder."""
    for i in range(4):
        tc.write(os.path.join(top, "tree", "f%d" % i), os.urandom(40000 + 1000 * i))
    tc.write(os.path.join(top, "tree", "empty"), b"")
    tc.write(os.path.join(top, "tree", "sub", "g"), b"g\n" * 100)


def give(path, user):
    """Hands what path names (recursively) to user."""
    if user is not None:
        subprocess.run(["chown", "-R", "%d:%d" % (user, user), path], check=True)


class ClosedStandardDescriptors(tc.TempDirCase):
    """Whatever standard descriptors are closed, every command does what it
    does with all of them open: same exit code, archives that test good
    and hold the same entries, the same files extracted."""

    def setUp(self):
        super().setUp()
        tree(self.dir)
        rc, out = run_open(["-cf", "base.lum", "tree/f0", "tree/sub"], self.dir)
        self.assertEqual(0, rc, out)
        rc, out = run_open(["-cf", "m.lum", "tree/f3"], self.dir)
        self.assertEqual(0, rc, out)

    # (name, arguments, archive written or None, what is copied to it first)
    ROWS = [
        ("create", ["-cvf", "w.lum", "tree"], "w.lum", None),
        ("create with -n", ["-cnf", "w.lum", "tree"], "w.lum", None),
        ("append", ["-avf", "w.lum", "tree/f1", "tree/f2"], "w.lum", "base.lum"),
        ("append onto nothing", ["-avf", "w.lum", "tree/f1"], "w.lum", None),
        ("create with a warning kept by -i", ["-cvif", "w.lum", "tree", "missing"], "w.lum", None),
        ("create with -e and a missing name", ["-cvf", "w.lum", "tree", "missing", "-e"], None, None),
        ("merge", ["-mvf", "m.lum w.lum"], "w.lum", "base.lum"),
        ("test", ["-dvf", "base.lum"], None, None),
        ("list", ["-tvf", "base.lum"], None, None),
        ("extract", ["-xvf", "base.lum", "-R", "out"], None, None),
        ("scan", ["-l", "tree/f1", "missing"], None, None),
    ]

    def reset(self, archive, source, user):
        for name in ("w.lum", "files.log", "zormuv_output", "zormuv.log"):
            if os.path.lexists(self.path(name)):
                os.unlink(self.path(name))
        shutil.rmtree(self.path("out"), ignore_errors=True)
        if archive is not None and source is not None:
            shutil.copy(self.path(source), self.path(archive))
            give(self.path(archive), user)

    def outcome(self, archive):
        """What a run left: the archive's test result and entries, the
        files extracted, the lists of missing and inaccessible files, the
        output redirected by -e."""
        result = {}
        if archive is not None:
            self.assertTrue(os.path.exists(self.path(archive)), "no archive left")
            rc, out = run_open(["-df", archive], self.dir)
            self.assertEqual(0, rc, out)
            result["entries"] = tc.names(self.path(archive))
        if os.path.isdir(self.path("out")):
            result["out"] = sorted((os.path.relpath(os.path.join(d, f), self.path("out")),
                                    read(os.path.join(d, f)))
                                   for d, _, fs in os.walk(self.path("out")) for f in fs)
        for name in ("files.log", "zormuv_output", "zormuv.log"):
            if os.path.exists(self.path(name)):
                result[name] = read(self.path(name))
        return result

    def test_every_command(self):
        # A sampled run meets every command, every set of closed
        # descriptors and every user at least once.
        cases = sampled([(user, row, closed) for user in USERS for row in self.ROWS for closed in CLOSED_SETS],
                        lambda c: c[1][0], lambda c: c[2], lambda c: c[0])
        for user in USERS:
            for row in self.ROWS:
                name, args, archive, source = row
                sets = [closed for u, r, closed in cases if u == user and r is row]
                if not sets:
                    continue
                self.reset(archive, source, user)
                rc, out = run_open(args, self.dir, user)
                wanted = self.outcome(archive)
                for closed in sets:
                    with self.subTest(user=user, command=name, closed=closed):
                        self.reset(archive, source, user)
                        self.assertEqual(rc, run_closed(args, self.dir, closed, user), out)
                        self.assertEqual(wanted, self.outcome(archive))

    def test_no_line_into_the_archive(self):
        # The archive is the first file a run opens for writing: it would
        # take the lowest closed number. Nothing the run says, and no line
        # of an interrupt, may land in it.
        self.reset("w.lum", "base.lum", None)
        before = read(self.path("w.lum"))
        rc = run_closed(["-avf", "w.lum", "tree/f1"], self.dir, (1,))
        self.assertEqual(0, rc)
        self.assertEqual(before, read(self.path("w.lum"))[:len(before)])
        self.assertEqual(["tree/f0", "tree/sub", "tree/sub/g", "tree/f1"], tc.names(self.path("w.lum")))

    @unittest.skipUnless(INTERRUPT_AT, "needs the interrupt_at shim (ZOR_INTERRUPT_AT_LIB)")
    def test_interrupt_line_with_both_streams_the_archive(self):
        # The archive on standard output, standard error the same file: the
        # line of an interrupt has no place to go but the archive, which
        # is emptied and stays empty.
        out = self.path("o.lum")
        tc.write(out, b"")
        env = preload(os.environ, INTERRUPT_AT)
        env.update(ZOR_INTERRUPT_SIGNAL=str(int(signal.SIGTERM)), ZOR_INTERRUPT_AT="write:50000",
                   ZOR_INTERRUPT_INODE=str(os.stat(out).st_ino))
        with open(out, "wb") as f:
            rc = subprocess.run([ZORMUV, "-cf", "/dev/stdout", "tree"], cwd=self.dir, env=env, timeout=120,
                                stdout=f, stderr=subprocess.STDOUT).returncode
        self.assertEqual(-signal.SIGTERM, rc)
        self.assertEqual(b"", read(out).lstrip(b"\0"))

    @unittest.skipUnless(INTERRUPT_AT, "needs the interrupt_at shim (ZOR_INTERRUPT_AT_LIB)")
    def test_interrupted_append(self):
        for closed in CLOSED_SETS:
            with self.subTest(closed=closed):
                self.reset("w.lum", "base.lum", None)
                before = read(self.path("w.lum"))
                env = preload(os.environ, INTERRUPT_AT)
                env.update(ZOR_INTERRUPT_SIGNAL=str(int(signal.SIGTERM)), ZOR_INTERRUPT_AT="write:%d" % (len(before) + 50000),
                           ZOR_INTERRUPT_INODE=str(os.stat(self.path("w.lum")).st_ino))
                rc = run_closed(["-avf", "w.lum", "tree"], self.dir, closed, env=env)
                self.assertEqual(-signal.SIGTERM, rc)
                self.assertEqual(before, read(self.path("w.lum")))


class EmbeddingProgram(tc.TempDirCase):
    """A program with its own handlers for SIGTERM, SIGHUP and SIGINT calls
    RunApi for an extraction and gets the signal in the middle of it: its
    handler runs, the extraction goes on to its end, the handlers are still
    its own afterwards, and nothing of the tool shows outside the output of
    the call."""

    def setUp(self):
        super().setUp()
        for i in range(6):
            tc.write(self.path("tree", "f%d" % i), os.urandom(300000))
        rc, out = run_open(["-cf", "a.lum", "tree"], self.dir)
        self.assertEqual(0, rc, out)
        self.size = os.path.getsize(self.path("a.lum"))

    def host(self, sig, user=None, default=False):
        os.makedirs(self.path("out"))
        give(self.path("out"), user)
        env = preload(os.environ, INTERRUPT_AT)
        env.update(ZOR_INTERRUPT_SIGNAL=str(int(sig)), ZOR_INTERRUPT_AT="read:%d" % (self.size // 2),
                   ZOR_INTERRUPT_INODE=str(os.stat(self.path("a.lum")).st_ino))
        p = subprocess.run(as_user(user) + [RUNAPI_HOST] + (["-default"] if default else []) + ["a.lum", "out"],
                           cwd=self.dir, env=env, timeout=120, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")

    def extracted(self):
        return {f: read(self.path("out", "tree", f)) for f in os.listdir(self.path("out", "tree"))}

    @unittest.skipUnless(INTERRUPT_AT, "needs the interrupt_at shim (ZOR_INTERRUPT_AT_LIB)")
    def test_handler_of_the_host_kept(self):
        for user in USERS:
            for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                with self.subTest(user=user, signal=sig.name):
                    shutil.rmtree(self.path("out"), ignore_errors=True)
                    rc, out, err = self.host(sig, user)
                    self.assertEqual(0, rc, out + err)
                    self.assertEqual("ZORMUV: processing archive a.lum (version 2.01)\n"
                                     "ZORMUV: 7 file(s) extracted\n"
                                     "CODE 0\nCAUGHT 1\nAFTER 4\n", out, err)
                    self.assertIn("interrupt_at: signal %d" % sig, err)
                    self.assertNotIn("ZORMUV", err)
                    self.assertEqual({"f%d" % i: read(self.path("tree", "f%d" % i)) for i in range(6)},
                                     self.extracted())

    @unittest.skipUnless(INTERRUPT_AT, "needs the interrupt_at shim (ZOR_INTERRUPT_AT_LIB)")
    def test_default_disposition(self):
        # Left at its default, the signal ends the program as it would have
        # without the tool; the file being written is removed first, and
        # no line of the tool goes to the program's own streams.
        rc, out, err = self.host(signal.SIGTERM, default=True)
        self.assertEqual(-signal.SIGTERM, rc, out + err)
        self.assertNotIn("ZORMUV", out + err)
        done = self.extracted()
        self.assertLess(len(done), 6)
        for name, data in done.items():
            self.assertEqual(read(self.path("tree", name)), data, name)


@unittest.skipUnless(FAIL_CLOSE, "needs the fail_close shim (ZOR_FAIL_CLOSE_LIB)")
class FailedClose(tc.TempDirCase):
    """A close of the archive that fails is a write error: exit 4 with the
    system's text, and what the run wrote is taken back."""

    def setUp(self):
        super().setUp()
        tree(self.dir)
        rc, out = run_open(["-cf", "base.lum", "tree/f0"], self.dir)
        self.assertEqual(0, rc, out)
        rc, out = run_open(["-cf", "m.lum", "tree/f3"], self.dir)
        self.assertEqual(0, rc, out)

    # (arguments, archive, copied to it first or None, what else is said first)
    ROWS = [
        (["-cf", "w.lum", "tree"], "w.lum", None, ""),
        (["-cvf", "w.lum", "tree/f1"], "w.lum", None, "a tree/f1\n"),
        (["-c", "tree", "-n"], "DEFAULT.LUM", None, ""),
        (["-af", "w.lum", "tree/f1"], "w.lum", "base.lum", ""),
        (["-af", "w.lum", "tree/f1"], "w.lum", None, ""),
        (["-mf", "m.lum w.lum"], "w.lum", "base.lum", ""),
    ]

    def test_archive_not_closed(self):
        real = os.path.realpath(self.dir)
        # A sampled run meets every row, every errno and every user.
        cases = sampled([(user, i, code) for user in USERS for i in range(len(self.ROWS))
                         for code in (errno.EIO, errno.ENOSPC, errno.EDQUOT)],
                        lambda c: c[1], lambda c: c[2], lambda c: c[0])
        for user, i, code in cases:
            args, archive, source, first = self.ROWS[i]
            with self.subTest(user=user, args=args, errno=errno.errorcode[code]):
                target = self.path(archive)
                if os.path.lexists(target):
                    os.unlink(target)
                if source is not None:
                    shutil.copy(self.path(source), target)
                    give(target, user)
                before = read(target) if source is not None else None
                env = preload(os.environ, FAIL_CLOSE)
                env.update(ZOR_FAIL_CLOSE_PATH=os.path.join(real, archive), ZOR_FAIL_CLOSE_ERRNO=str(code))
                rc, out = run_open(args, self.dir, user, env)
                self.assertEqual(4, rc, out)
                self.assertTrue(out.endswith("ZORMUV: error writing to %s (error 4). %s\n"
                                             % (archive, os.strerror(code))), out)
                self.assertTrue(out.startswith(first), out)
                self.assertNotIn("error closing file", out)
                if before is None:
                    self.assertFalse(os.path.lexists(target))
                else:
                    self.assertEqual(before, read(target))


@unittest.skipUnless(INTERRUPT_AT and FAIL_CLOSE, "needs the interrupt_at and fail_close shims")
class SignedRuns(signenv.SignedTestCase):
    """Signing with standard descriptors closed, and a signing run whose
    archive does not close."""
    PREFIX = "zorsurround-"

    def setUp(self):
        self.work = os.path.join(self.dir, "w%d" % id(self))
        os.mkdir(self.work)
        tree(self.work)
        rc, out = self.run_tool("-cf", "plain.lum", "tree/f0", cwd=self.work)
        self.assertEqual(0, rc, out)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_closed_descriptors(self):
        rows = [
            ("signed create", ["-cSvf", "s.lum", "tree"] + self.sign_args(), False),
            ("sign", ["-Sf", "s.lum"] + self.sign_args(), True),
        ]
        for name, args, copy in rows:
            if copy:
                shutil.copy(os.path.join(self.work, "plain.lum"), os.path.join(self.work, "s.lum"))
            elif os.path.exists(os.path.join(self.work, "s.lum")):
                os.unlink(os.path.join(self.work, "s.lum"))
            rc, out = self.run_tool(*args, cwd=self.work)
            self.assertEqual(0, rc, out)
            wanted = tc.names(os.path.join(self.work, "s.lum"))
            # A sampled run meets every set of closed descriptors once over
            # the two commands.
            for closed in (CLOSED_SETS if not sampling() else CLOSED_SETS[rows.index((name, args, copy))::2]):
                with self.subTest(command=name, closed=closed):
                    if copy:
                        shutil.copy(os.path.join(self.work, "plain.lum"), os.path.join(self.work, "s.lum"))
                    else:
                        os.unlink(os.path.join(self.work, "s.lum"))
                    self.assertEqual(0, run_closed(args, self.work, closed, env=self.env))
                    self.assertEqual(wanted, tc.names(os.path.join(self.work, "s.lum")))
                    rc, out = self.run_tool("-dSf", "s.lum", cwd=self.work)
                    self.assertEqual(0, rc, out)

    def test_failed_close(self):
        plain = os.path.join(self.work, "plain.lum")
        target = os.path.join(self.work, "s.lum")
        before = read(plain)
        for args, copy in ((["-Sf", "s.lum"], True), (["-cSf", "s.lum", "tree"], False),
                           (["-aSf", "s.lum", "tree/f1"], True)):
            with self.subTest(args=args):
                if os.path.lexists(target):
                    os.unlink(target)
                if copy:
                    shutil.copy(plain, target)
                env = preload(self.env, FAIL_CLOSE)
                env["ZOR_FAIL_CLOSE_PATH"] = os.path.realpath(target)
                p = subprocess.run([ZORMUV] + args + self.sign_args(), cwd=self.work, env=env, timeout=120,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                out = p.stdout.decode("latin-1")
                self.assertEqual(4, p.returncode, out)
                self.assertTrue(out.endswith("ZORMUV: error writing to s.lum (error 4). Input/output error\n"), out)
                if copy:
                    self.assertEqual(before, read(target))
                else:
                    self.assertFalse(os.path.lexists(target))


if __name__ == "__main__":
    unittest.main()
