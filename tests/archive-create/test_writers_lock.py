"""End-to-end tests of how the writers of an archive (create, append, sign,
the merge target, DEFAULT.LUM) open and lock it: a FIFO whose reader
already waits gets the archive and nothing else, a lock that another
program holds with flock(1) does not stop a run, a file system that gives
no locks (shown with a preloaded fcntl/flock that refuses them) is written
without one, and a failed look at the archive (a preloaded fstat failing
EIO) refuses the run and leaves the archive as it was. Each runs as root
and as user 65534 where the outcome does not depend on privileges; every
run and every wait is bounded."""
import errno
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "sign"))
import test_create as tc  # noqa: E402
import lockcase  # noqa: E402
import signenv  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
from sanitizer import sanitized  # noqa: E402
import tsa_server  # noqa: E402  (beside signenv's, on the path it set)
import muvfmt  # noqa: E402  (on the path test_create set)
from sample import sampled  # noqa: E402  (likewise)

from lockcase import BOUND, SHIM, ZORMUV, bounded, ended, read, shim_env  # noqa: E402,F401

USERS = (False, True) if tc.IS_ROOT else (False,)
STRACE = shutil.which("strace")
NO_LOCK_ERRNOS = (errno.ENOLCK, errno.EOPNOTSUPP, errno.ENOSYS, errno.EINVAL)


def finished(runs):
    """The exit code and output of each process of runs, in turn, once it
    ended; one that outlives BOUND is killed and fails the test."""
    return [ended(p, group=False) for p in runs]


class Base(lockcase.LockCase):
    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o777)

    def run_tool(self, args, nobody=False, env=None, wrap=()):
        return bounded((tc.NOBODY if nobody else []) + list(wrap) + [ZORMUV] + args, self.dir, env)


class FifoArchive(Base):
    """A FIFO given as the archive is opened once, for the archive: the
    reader that already waits on it receives the whole archive."""

    def reader(self, nobody):
        fifo = self.path("p")
        if os.path.lexists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        os.chmod(fifo, 0o666)
        out = open(self.path("out.lum"), "wb")
        try:
            return subprocess.Popen(["cat", fifo], stdout=out)
        finally:
            out.close()

    def finish(self, reader):
        try:
            reader.wait(BOUND)
        finally:
            if reader.poll() is None:
                reader.kill()
                reader.wait(BOUND)

    def test_create_and_append_into_a_waiting_reader(self):
        rows = [(["-cf", "p", "tree"], ["tree", "tree/a", "tree/b", "tree/sub", "tree/sub/c"]),
                (["-af", "p", "tree/a"], ["tree/a"]),
                (["-cvf", "p", "tree/a", "tree/b"], ["tree/a", "tree/b"])]
        for nobody in USERS:
            for args, names in rows:
                with self.subTest(args=args, nobody=nobody):
                    # Several rounds: the fault showed in some runs only.
                    for _ in range(3):
                        reader = self.reader(nobody)
                        try:
                            rc, out = self.run_tool(args, nobody)
                        finally:
                            self.finish(reader)
                        self.assertEqual(0, rc, out)
                        self.assert_tests_good("out.lum", names)

    def test_standard_output_as_the_archive(self):
        for nobody in USERS:
            for args in (["-cf", "/dev/stdout", "tree/a"], ["-af", "/dev/stdout", "tree/a"]):
                with self.subTest(args=args, nobody=nobody):
                    # The pipe is the running user's own (through cat), as in a shell.
                    script = '"$0" "$@" | cat; exit "${PIPESTATUS[0]}"'
                    p = subprocess.run((tc.NOBODY if nobody else []) + ["bash", "-c", script, ZORMUV] + args,
                                       cwd=self.dir, stdout=subprocess.PIPE, timeout=BOUND)
                    self.assertEqual(0, p.returncode)
                    with open(self.path("out.lum"), "wb") as f:
                        f.write(p.stdout)
                    self.assert_tests_good("out.lum", ["tree/a"])

    def test_a_fifo_merge_target_is_refused_unopened(self):
        # Merging reads the target first, which a pipe can not give back: the
        # run is refused before the FIFO is opened, and the reader that waits
        # on it is not handed an end of file.
        for nobody in USERS:
            with self.subTest(nobody=nobody):
                reader = self.reader(nobody)
                try:
                    rc, out = self.run_tool(["-mf", "src.lum p"], nobody)
                    self.assertEqual(100, rc, out)
                    self.assertIn("ZORMUV: can't move file pointer in p", out)
                    self.assertIsNone(reader.poll())
                    with open(self.path("p"), "wb") as f:
                        f.write(self.one)
                finally:
                    self.finish(reader)
                self.assertEqual(self.one, read(self.path("out.lum")))


class LockOfOtherPrograms(Base):
    """flock(1) on the archive itself, the usual way to serialise jobs, takes
    a lock that the writers' lock does not collide with: the run completes."""

    def test_writers_under_flock(self):
        rows = [
            ("append", ["-af", "a.lum", "tree/b"], "a.lum", ["tree/a", "tree/b"]),
            ("create", ["-cf", "a.lum", "tree/b"], "a.lum", ["tree/b"]),
            ("merge target", ["-mf", "src.lum a.lum"], "a.lum", ["tree/a", "tree/b"]),
            ("DEFAULT.LUM", ["-a", "tree/b"], "DEFAULT.LUM", ["tree/a", "tree/b"]),
        ]
        for nobody in USERS:
            for what, args, archive, names in rows:
                for flock in (["flock"], ["flock", "-o"], ["flock", "-s"]):
                    with self.subTest(what, flock=flock, nobody=nobody):
                        self.fresh(archive, self.one, nobody)
                        rc, out = self.run_tool(args, nobody, wrap=flock + [archive])
                        self.assertEqual(0, rc, out)
                        self.assertNotIn("waiting", out)
                        self.assert_tests_good(archive, names)


@unittest.skipUnless(SHIM, "ZOR_FAIL_CALL_LIB not set")
class FileSystemWithoutLocks(Base):
    """Every lock request refused as on a file system that gives none: the
    run writes without a lock and says so once."""

    def warning(self, archive, err):
        return ("ZORMUV: warning: %s can not be locked (%s); this run writes without a lock\n"
                % (archive, os.strerror(err)))

    def test_each_errno_and_every_writer(self):
        rows = [
            ("create", ["-cvf", "a.lum", "tree/b", "tree/sub"], "a.lum", self.one,
             ["tree/b", "tree/sub", "tree/sub/c"]),
            ("append", ["-af", "a.lum", "tree/b"], "a.lum", self.one, ["tree/a", "tree/b"]),
            ("append to a missing archive", ["-af", "a.lum", "tree/b"], "a.lum", None, ["tree/b"]),
            ("merge target", ["-mf", "src.lum a.lum"], "a.lum", self.one, ["tree/a", "tree/b"]),
            ("DEFAULT.LUM", ["-a", "tree/b"], "DEFAULT.LUM", self.one, ["tree/a", "tree/b"]),
        ]
        for nobody in USERS:
            for err in NO_LOCK_ERRNOS:
                for what, args, archive, before, names in rows:
                    with self.subTest(what, err=errno.errorcode[err], nobody=nobody):
                        self.fresh(archive, before, nobody)
                        rc, out = self.run_tool(args, nobody, shim_env(ZOR_FAIL_LOCK_ERRNO=err))
                        self.assertEqual(0, rc, out)
                        self.assertEqual(1, out.count("can not be locked"), out)
                        self.assertTrue(out.startswith(self.warning(archive, err)), out)
                        self.assert_tests_good(archive, names)

    def test_an_interrupted_lock_request_is_made_again(self):
        for args, names in ((["-af", "one.lum", "tree/b"], ["tree/a", "tree/b"]),
                            (["-cf", "c.lum", "tree/b"], ["tree/b"])):
            with self.subTest(args=args):
                self.fresh("one.lum", self.one, False)
                rc, out = self.run_tool(args, env=shim_env(ZOR_FAIL_LOCK_ERRNO=errno.EINTR,
                                                           ZOR_FAIL_LOCK_TIMES=3))
                self.assertEqual(0, rc, out)
                self.assertEqual("", out)
                self.assert_tests_good(args[1], names)

    def test_a_made_archive_is_the_runs_own_without_a_lock(self):
        # An append onto a missing archive makes it: when the run fails, the
        # file it made goes again, lock or no lock.
        for err in (errno.ENOLCK, 0):
            with self.subTest(err=err):
                self.fresh("m.lum", None, False)
                rc, out = self.run_tool(["-af", "m.lum", "tree/b", "missing"],
                                        env=shim_env(ZOR_FAIL_LOCK_ERRNO=err))
                self.assertEqual(44, rc, out)
                self.assertFalse(os.path.lexists(self.path("m.lum")), out)

    def test_a_failing_lock_is_an_error(self):
        # Any other failure of the lock refuses the run; an archive the run
        # made for it is removed and named, one that was there is untouched.
        rc, out = self.run_tool(["-af", "m.lum", "tree/b"], env=shim_env(ZOR_FAIL_LOCK_ERRNO=errno.EIO))
        self.assertEqual(6, rc, out)
        self.assertEqual("ZORMUV: error locking m.lum (error 6). Input/output error\n"
                         "ZORMUV: the empty archive m.lum made by this run was removed\n", out)
        self.assertFalse(os.path.lexists(self.path("m.lum")))
        for args in (["-af", "one.lum", "tree/b"], ["-cf", "one.lum", "tree/b"], ["-mf", "src.lum one.lum"]):
            with self.subTest(args=args):
                rc, out = self.run_tool(args, env=shim_env(ZOR_FAIL_LOCK_ERRNO=errno.EIO))
                self.assertEqual(6, rc, out)
                self.assertEqual(self.one, read(self.path("one.lum")))


@unittest.skipUnless(SHIM, "ZOR_FAIL_CALL_LIB not set")
class TwoWritersWithoutLocks(Base):
    """Where the file system gives no locks, two appends may run at once. A
    run that ends 0 has every one of its entries readable; one that meets
    the other writer fails with 4, names it as the cause and takes back
    only its own bytes at the end of the archive."""
    TRIALS = 12         # at most this many races ...
    TRIAL_TIME = 60     # ... and no new one after this many seconds
    FILES = 150         # per tree, about 540 KB: more than one write of any buffer

    def another_writer(self, archive):
        return ("ZORMUV: error writing to %s (error 4). another program wrote to %s at the same time"
                " (the file system gives no lock)\n" % (archive, archive))

    def make_trees(self):
        rng = random.Random(90)
        for tree in ("x", "y"):
            for i in range(self.FILES):
                # Incompressible, so that each run writes many times.
                tc.write(self.path("%s/d%d/f%03d" % (tree, i % 7, i)), rng.randbytes(3000 + 8 * i))

    def test_concurrent_appends(self):
        self.make_trees()
        env = shim_env(ZOR_FAIL_LOCK_ERRNO=errno.ENOLCK)
        expected = {tree: sorted(n for n in tc.names(self.make_single(tree)) if n) for tree in ("x", "y")}
        start = time.monotonic()
        outcomes = []
        for trial in range(self.TRIALS):
            if time.monotonic() - start > self.TRIAL_TIME:
                break
            self.fresh("a.lum", self.one, False)
            # The second one starts later, now and then.
            ended = self.race(["-af", "a.lum", "x"], ["-af", "a.lum", "y"], env, later=0.004 * (trial % 3))
            outcomes.append(tuple(rc for rc, _ in ended.values()))
            with self.subTest(trial=trial, rcs=outcomes[-1]):
                for tree, (rc, out) in ended.items():
                    self.assertIn(rc, (0, 4), out)
                    if rc == 4:
                        # (a run that found the other's entry begun while that
                        # one paused sees only that it is incomplete)
                        self.assertIn(out.splitlines(True)[-1],
                                      (self.another_writer("a.lum"),
                                       "ZORMUV: error writing to a.lum (error 4). the last entry of a.lum is"
                                       " incomplete: another program may be appending to it (the file system"
                                       " gives no lock)\n"), out)
                if any(rc == 0 for rc, _ in ended.values()):
                    rc, out = tc.run(["-df", "a.lum"], self.dir)
                    self.assertEqual(0, rc, out)
                    rc, listing = tc.run(["-tf", "a.lum"], self.dir)
                    self.assertEqual(0, rc, listing)
                    stored = tc.names(self.path("a.lum"))
                    self.assertEqual("tree/a", stored[0])
                    for tree, (rc, _) in ended.items():
                        if rc == 0:
                            for name in expected[tree]:
                                self.assertEqual(1, stored.count(name), name)
                                self.assertIn(name, listing)
        # Two writers at once: most races end with at least one failure.
        self.assertTrue(outcomes)

    def make_single(self, tree):
        name = tree + ".lum"
        rc, out = tc.run(["-cf", name, tree], self.dir)
        self.assertEqual(0, rc, out)
        return self.path(name)

    def test_last_entry_incomplete(self):
        # What another writer has begun is not appended to: the run ends
        # before it writes. With a lock the append goes on as it always did.
        cut = self.one + b"RG" + bytes(10)
        self.fresh("a.lum", cut, False)
        rc, out = self.run_tool(["-af", "a.lum", "tree/b"], env=shim_env(ZOR_FAIL_LOCK_ERRNO=errno.ENOLCK))
        self.assertEqual(4, rc, out)
        self.assertTrue(out.endswith("ZORMUV: error writing to a.lum (error 4). the last entry of a.lum is"
                                     " incomplete: another program may be appending to it (the file system"
                                     " gives no lock)\n"), out)
        self.assertEqual(cut, read(self.path("a.lum")))
        rc, out = self.run_tool(["-af", "a.lum", "tree/b"])
        self.assertEqual(0, rc, out)
        self.assertEqual(cut, read(self.path("a.lum"))[:len(cut)])

    def test_a_failed_append_is_cut_back(self):
        # Alone, a failed append without a lock is undone as with one.
        for nobody in USERS:
            with self.subTest(nobody=nobody):
                self.fresh("a.lum", self.one, nobody)
                rc, out = self.run_tool(["-af", "a.lum", "tree/b", "missing"], nobody,
                                        env=shim_env(ZOR_FAIL_LOCK_ERRNO=errno.ENOLCK))
                self.assertEqual(44, rc, out)
                self.assertEqual(self.one, read(self.path("a.lum")))


    def race(self, args_x, args_y, env, later=0):
        """Runs the two writers at once (y started later seconds after x);
        their exit codes and outputs."""
        runs = {}
        for tree, args in (("x", args_x), ("y", args_y)):
            runs[tree] = subprocess.Popen([ZORMUV] + args, cwd=self.dir, env=env,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if tree == "x" and later:
                time.sleep(later)
        return dict(zip(runs, finished(runs.values())))

    def test_concurrent_creates(self):
        # Two creates of one archive (named, or DEFAULT.LUM): one that ends 0
        # leaves a whole archive, which holds exactly one run's entries; one
        # that meets the other fails and names it. A name that appeared while
        # a create looked is the other writer's and is not emptied.
        self.make_trees()
        env = shim_env(ZOR_FAIL_LOCK_ERRNO=errno.ENOLCK)
        expected = {tree: sorted(n for n in tc.names(self.make_single(tree)) if n) for tree in ("x", "y")}
        for archive, args in (("w.lum", ["-cf", "w.lum"]), ("DEFAULT.LUM", ["-c"])):
            for trial in range(4):
                self.fresh(archive, None, False)
                ended = self.race(args + ["x"], args + ["y"], env)
                with self.subTest(archive=archive, trial=trial, rcs=[rc for rc, _ in ended.values()]):
                    for tree, (rc, out) in ended.items():
                        self.assertIn(rc, (0, 4), out)
                        if rc == 4:
                            self.assertEqual(out.splitlines(True)[-1], self.another_writer(archive), out)
                    if all(rc == 4 for rc, _ in ended.values()):
                        continue
                    rc, out = tc.run(["-df", archive], self.dir)
                    self.assertEqual(0, rc, out)
                    stored = sorted(n for n in tc.names(self.path(archive)) if n)
                    self.assertIn(stored, [expected[t] for t, (rc, _) in ended.items() if rc == 0])

    def test_a_create_that_goes_elsewhere(self):
        # -C leaves the folder of a relative archive name: the create alone
        # is no other writer.
        for nobody in USERS:
            with self.subTest(nobody=nobody):
                self.fresh("c.lum", None, nobody)
                rc, out = self.run_tool(["-cf", "c.lum", "-C", "tree", "a"], nobody,
                                        env=shim_env(ZOR_FAIL_LOCK_ERRNO=errno.ENOLCK))
                self.assertEqual(0, rc, out)
                self.assertEqual(["a"], tc.names(self.path("c.lum")))

    @unittest.skipUnless(STRACE, "needs strace")
    def test_interrupt_between_a_write_and_its_look(self):
        # SIGTERM as the run looks where its last write landed: that write
        # is the run's own all the same, and the archive is put back.
        self.make_trees()
        env = dict(shim_env(ZOR_FAIL_LOCK_ERRNO=errno.ENOLCK), ASAN_OPTIONS=shim_env()["ASAN_OPTIONS"] +
                   ":detect_leaks=0")
        self.fresh("a.lum", self.one, False)
        log = self.path("calls")
        rc, out = self.run_tool(["-af", "a.lum", "x"], env=env,
                                wrap=[STRACE, "-f", "-o", log, "-e", "trace=lseek"])
        self.assertEqual(0, rc, out)
        with open(log) as f:
            calls = [l for l in f if "lseek(" in l]
        # The looks right after the run's writes: where the position moved on
        # since the look before.
        looks, last = [], {}
        for i, l in enumerate(calls):
            m = re.search(r"lseek\((\d+), 0, SEEK_CUR\)\s*= (\d+)", l)
            if m:
                fd, at = m.group(1), int(m.group(2))
                if at > last.get(fd, at):
                    looks.append(i + 1)
                last[fd] = at
        self.assertGreater(len(looks), 4, calls)
        for when in (looks[0], looks[len(looks) // 2], looks[-2]):
            with self.subTest(when=when):
                self.fresh("a.lum", self.one, False)
                rc, out = self.run_tool(["-af", "a.lum", "x"], env=env,
                                        wrap=[STRACE, "-f", "-o", "/dev/null", "-e", "trace=lseek", "-e",
                                              "inject=lseek:signal=SIGTERM:when=%d" % when])
                self.assertEqual(-15, rc, out)
                self.assertTrue(out.endswith("ZORMUV: run interrupted by SIGTERM, the archive a.lum was left"
                                             " as it was\n"), out)
                self.assertEqual(self.one, read(self.path("a.lum")))

    def test_standard_output_as_the_archive_without_a_lock(self):
        # The archive named /dev/stdout, or /dev/fd/1, is standard output,
        # here a file: the line that says there is no lock goes to standard
        # error and never into the archive, which the run then takes for
        # another writer's bytes.
        env = shim_env(ZOR_FAIL_LOCK_ERRNO=errno.ENOLCK)
        warning = b"ZORMUV: warning: %s can not be locked (No locks available); this run writes without a lock\n"
        rows = [("append", ["-af", "/dev/stdout", "tree/b"], self.one, ["tree/a", "tree/b"]),
                ("append to an empty file", ["-af", "/dev/fd/1", "tree/b"], b"", ["tree/b"]),
                ("create", ["-cf", "/dev/stdout", "tree/b"], self.one, ["tree/b"])]
        for what, args, before, expected in rows:
            for nobody in USERS:
                with self.subTest(what, nobody=nobody):
                    self.fresh("o.lum", before, nobody)
                    with open(self.path("o.lum"), "ab") as out:
                        p = subprocess.run((tc.NOBODY if nobody else []) + [ZORMUV] + args, cwd=self.dir,
                                           env=env, stdout=out, stderr=subprocess.PIPE, timeout=BOUND)
                    self.assertEqual(0, p.returncode, p.stderr)
                    self.assertEqual(warning % args[1].encode(), p.stderr)
                    self.assert_tests_good("o.lum", expected)


@unittest.skipUnless(STRACE, "needs strace")
@unittest.skipIf(ZORMUV and sanitized(ZORMUV),
                 "a sanitizer's run-time writes before the tool's handlers stand: the first write is not the tool's")
class InterruptLine(Base):
    """The line of an interrupted run goes where its other messages go, and
    names the archive or file, whatever became of it."""

    def traced(self, args, when, closed_out=False, call="write", nobody=False):
        cmd = (tc.NOBODY if nobody else []) + [STRACE, "-f", "-o", "/dev/null", "-e", "trace=" + call, "-e",
               "inject=%s:signal=SIGTERM:when=%d" % (call, when), ZORMUV] + args
        if closed_out:
            cmd = ["sh", "-c", 'exec "$@" >&-', "sh"] + cmd
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        p = subprocess.run(cmd, cwd=self.dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=BOUND)
        return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")

    def test_standard_output_closed(self):
        for nobody in USERS:
            with self.subTest(nobody=nobody, what="create"):
                self.fresh("c.lum", None, nobody)
                rc, out, err = self.traced(["-cf", "c.lum", "tree"], 1, closed_out=True, nobody=nobody)
                self.assertEqual(-15, rc, err)
                self.assertIn("ZORMUV: run interrupted by SIGTERM, the incomplete archive c.lum was removed\n",
                              err)
                self.assertFalse(os.path.lexists(self.path("c.lum")))
        os.mkdir(self.path("out"))
        # writes 1 and 2 are the line that names the archive being read
        rc, out, err = self.traced(["-xf", "one.lum", "-R", "out"], 3, closed_out=True)
        self.assertIn("ZORMUV: run interrupted by SIGTERM, the incomplete file out/tree/a was removed\n", err)
        self.assertFalse(os.path.lexists(self.path("out/tree/a")))

    def test_a_fifo_archive_is_named(self):
        fifo = self.path("p")
        os.mkfifo(fifo)
        with open(self.path("got"), "wb") as got:
            reader = subprocess.Popen(["cat", fifo], stdout=got)
            try:
                rc, out, err = self.traced(["-cf", "p", "tree"], 1)
            finally:
                reader.wait(BOUND)
        self.assertIn("ZORMUV: run interrupted by SIGTERM, the archive p may be incomplete\n", out)


class DanglingLinkArchive(Base):
    """An archive named by a link that leads to a missing file: the file is
    made there and locked like any other, so a second writer waits."""
    FILES = TwoWritersWithoutLocks.FILES
    make_trees = TwoWritersWithoutLocks.make_trees
    make_single = TwoWritersWithoutLocks.make_single
    race = TwoWritersWithoutLocks.race

    def test_two_writers_through_the_link(self):
        self.make_trees()
        expected = {tree: sorted(n for n in tc.names(self.make_single(tree)) if n) for tree in ("x", "y")}
        for op in ("-cf", "-af"):
            for trial in range(3):
                for name in ("d.lum", "missing.lum"):
                    self.fresh(name, None, False)
                os.symlink("missing.lum", self.path("d.lum"))
                ended = self.race([op, "d.lum", "x"], [op, "d.lum", "y"], None)
                with self.subTest(op=op, trial=trial):
                    for rc, out in ended.values():
                        self.assertEqual(0, rc, out)
                    self.assertTrue(os.path.islink(self.path("d.lum")))
                    rc, out = tc.run(["-df", "missing.lum"], self.dir)
                    self.assertEqual(0, rc, out)
                    stored = sorted(n for n in tc.names(self.path("missing.lum")) if n)
                    if op == "-af":
                        self.assertEqual(sorted(expected["x"] + expected["y"]), stored)
                    else:
                        self.assertIn(stored, (expected["x"], expected["y"]))

    def test_a_failed_create_through_the_link(self):
        # The file made for the run is what its undo removes; the link stays.
        for nobody in USERS:
            with self.subTest(nobody=nobody):
                for name in ("sub/d.lum", "sub/missing.lum"):
                    self.fresh(name, None, False)
                os.makedirs(self.path("sub"), exist_ok=True)
                os.chmod(self.path("sub"), 0o777)
                os.symlink("missing.lum", self.path("sub/d.lum"))
                rc, out = self.run_tool(["-cf", "sub/d.lum", "tree/a"], nobody)
                self.assertEqual(0, rc, out)
                self.assertEqual(["tree/a"], tc.names(self.path("sub/missing.lum")))
                os.unlink(self.path("sub/missing.lum"))
                rc, out = self.run_tool(["-cf", "sub/d.lum", "tree/a", "nothing"], nobody)
                self.assertEqual(44, rc, out)
                self.assertFalse(os.path.lexists(self.path("sub/missing.lum")), out)
                self.assertTrue(os.path.islink(self.path("sub/d.lum")))


@unittest.skipUnless(SHIM, "ZOR_FAIL_CALL_LIB not set")
class FailedLookAtTheArchive(Base):
    """An fstat that fails (EIO) anywhere in the run is never read as "no
    archive": the run either completes with every entry under one header or
    ends with an error and the archive as it was."""

    def test_every_fstat_of_an_append_fails_in_turn(self):
        rc, out = tc.run(["-cf", "a.lum", "tree/a", "tree/b"], self.dir)
        self.assertEqual(0, rc, out)
        before = read(self.path("a.lum"))
        refused = 0
        for at in range(1, 13):
            with self.subTest(at=at):
                self.fresh("a.lum", before, False)
                rc, out = self.run_tool(["-avf", "a.lum", "tree/a", "tree/sub"],
                                        env=shim_env(ZOR_FAIL_FSTAT_AT=at))
                if rc == 0:
                    self.assert_tests_good("a.lum", ["tree/a", "tree/b", "tree/a", "tree/sub", "tree/sub/c"])
                else:
                    refused += 1
                    self.assertEqual(before, read(self.path("a.lum")), out)
                    self.assertIn("Input/output error", out)
        # The looks at the archive before it is written are among them.
        self.assertGreater(refused, 0)


class SignedWriters(signenv.SignedTestCase):
    """Signing (-S) and a signed create under flock(1), into a FIFO, and on a
    file system without locks."""
    PREFIX = "zorlock-"

    def setUp(self):
        self.work = os.path.join(self.dir, "w")
        subprocess.run(["rm", "-rf", self.work], check=True)
        os.mkdir(self.work)
        tc.write(os.path.join(self.work, "tree/a"), b"a" * 300)
        rc, out = self.run_tool("-cf", "u.lum", "tree/a", cwd=self.work)
        self.assertEqual(0, rc, out)

    def signed_ok(self, name):
        rc, out = self.run_tool("-dVf", name, cwd=self.work)
        self.assertEqual(0, rc, out)

    def test_sign_and_signed_create(self):
        rows = [("sign", ["-Sf", "u.lum"], "u.lum", ()),
                ("signed create", ["-cSf", "s.lum", "tree/a"], "s.lum", ()),
                ("sign under flock", ["-Sf", "u.lum"], "u.lum", ("flock", "u.lum")),
                ("signed create under flock -o", ["-cSf", "u.lum", "tree/a"], "u.lum", ("flock", "-o", "u.lum"))]
        envs = [("", self.env)]
        if SHIM:
            envs.append(("no locks", dict(self.env, LD_PRELOAD=SHIM, ZOR_FAIL_LOCK_ERRNO=str(errno.ENOSYS),
                                          ASAN_OPTIONS=shim_env()["ASAN_OPTIONS"])))
        for what, args, archive, wrap in rows:
            for label, env in envs[:1] if wrap else envs:
                with self.subTest(what, env=label):
                    rc, out = self.run_tool("-cf", "u.lum", "tree/a", cwd=self.work)
                    self.assertEqual(0, rc, out)
                    rc, out = bounded(list(wrap) + [signenv.ZORMUV] + args + self.sign_args(), self.work, env)
                    self.assertEqual(0, rc, out)
                    self.signed_ok(archive)

    @unittest.skipUnless(SHIM, "ZOR_FAIL_CALL_LIB not set")
    def test_sign_beside_another_writer_without_locks(self):
        # A sign and an append, or two signs, of one archive at once where
        # the file system gives no locks: a run that meets the other writer
        # ends 4 and names it as the cause, never with a bare read error;
        # a run that ends 0 keeps its entries (SignRacesWithoutLocks makes
        # each race certain).
        rng = random.Random(90)
        for i in range(150):
            tc.write(os.path.join(self.work, "x/d%d/f%03d" % (i % 7, i)), rng.randbytes(3000 + 8 * i))
        env = dict(self.env, LD_PRELOAD=SHIM, ZOR_FAIL_LOCK_ERRNO=str(errno.ENOLCK),
                   ASAN_OPTIONS=shim_env()["ASAN_OPTIONS"])
        sign = [signenv.ZORMUV, "-Sf", "u.lum"] + self.sign_args()
        named = ("ZORMUV: error writing to u.lum (error 4). another program wrote to u.lum at the same time"
                 " (the file system gives no lock)\n",
                 "ZORMUV: error writing to u.lum (error 4). the last entry of u.lum is incomplete: another"
                 " program may be appending to it (the file system gives no lock)\n")
        for what, other in (("append", [signenv.ZORMUV, "-af", "u.lum", "x"]), ("sign", sign)):
            for trial in range(2):
                rc, out = self.run_tool("-cf", "u.lum", "tree/a", cwd=self.work)
                self.assertEqual(0, rc, out)
                runs = [subprocess.Popen(cmd, cwd=self.work, env=env, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT) for cmd in (sign, other)]
                ended = finished(runs)
                with self.subTest(what, trial=trial, rcs=[rc for rc, _ in ended]):
                    for rc, out in ended:
                        self.assertIn(rc, (0, 4), out)
                        if rc == 4:
                            self.assertIn(out.splitlines(True)[-1], named, out)
                    if all(rc != 0 for rc, _ in ended):
                        continue
                    for opts in ("-tf", "-df"):
                        rc, out = self.run_tool(opts, "u.lum", cwd=self.work)
                        self.assertEqual(0, rc, out)
                    stored = tc.names(os.path.join(self.work, "u.lum"))
                    if what == "append" and ended[1][0] == 0:
                        self.assertEqual(150, len([n for n in stored if re.fullmatch(r"x/d\d/f\d+", n)]), stored)
                    if ended[0][0] == 0 or what == "sign":
                        self.assertIn("SIGNATURE.SMF", stored)

    def test_signed_create_into_a_waiting_reader(self):
        fifo = os.path.join(self.work, "p")
        os.mkfifo(fifo)
        with open(os.path.join(self.work, "out.lum"), "wb") as out:
            reader = subprocess.Popen(["cat", fifo], stdout=out)
        try:
            rc, text = self.run_tool("-cSf", "p", "tree/a", *self.sign_args(), cwd=self.work)
            reader.wait(BOUND)
        finally:
            if reader.poll() is None:
                reader.kill()
                reader.wait(BOUND)
        self.assertEqual(0, rc, text)
        self.signed_ok("out.lum")


class HeldAuthority:
    """A time-stamp authority on loopback that holds each request until the
    test lets it go: a sign that asks it has read and checked the archive
    and written nothing yet, so another writer can run to its end at that
    very point. `answer` says how it then replies: with a time stamp, or
    with a refusal."""

    def __init__(self, authority):
        self.authority = authority
        self.arrived = threading.Event()
        self.release = threading.Event()
        self.answer = True
        self.server = tsa_server.Server(self.handler, limit=None)
        self.url = self.server.url

    def handler(self, server, conn):
        head, body = tsa_server.recv_request(conn)
        self.arrived.set()
        self.release.wait(BOUND)
        if not self.answer:
            conn.sendall(b"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")
            return
        reply = self.authority.reply(body)
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
                     b"Content-Length: %d\r\n\r\n" % len(reply) + reply)

    def reset(self, answer=True):
        self.arrived.clear()
        self.release.clear()
        self.answer = answer

    def close(self):
        self.release.set()
        self.server.close()


class SignRacesWithoutLocks(signenv.SignedTestCase):
    """Where the file system gives no locks, a sign writes its manifest
    entry at the end and checks where it landed, as an append does; a
    sign of an archive signed before moves it over the old one only while
    nothing follows. Each race is made certain: the sign waits at its
    time-stamp authority, after its check of the archive, while the other
    writer runs to its end. A run that ends 0 leaves every one of its
    entries readable; one that meets the other fails with 4, names it and
    leaves its bytes as they are."""
    PREFIX = "zorsignrace-"
    NAMED = ("ZORMUV: error writing to %s (error 4). another program wrote to %s at the same time"
             " (the file system gives no lock)\n")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.held = HeldAuthority(cls.authority)
        # The signer's key, readable by user 65534 too.
        cls.key = os.path.join(cls.dir, "signer-any.pse")
        shutil.copyfile(os.path.join(cls.pki, "signer.pse"), cls.key)
        os.chmod(cls.key, 0o644)

    @classmethod
    def sign_args(cls, url=None):
        return ["-tsaurl", url or cls.tsa.url, "-key", cls.key, "-pwd", "test"]

    @classmethod
    def tearDownClass(cls):
        cls.held.close()
        super().tearDownClass()

    def setUp(self):
        if not SHIM:
            self.skipTest("ZOR_FAIL_CALL_LIB not set")
        self.work = os.path.join(self.dir, "w")
        subprocess.run(["rm", "-rf", self.work], check=True)
        os.mkdir(self.work)
        os.chmod(self.work, 0o777)
        rng = random.Random(90)
        tc.write(os.path.join(self.work, "tree/a"), b"a" * 300)
        for i in range(12):
            tc.write(os.path.join(self.work, "x/f%02d" % i), rng.randbytes(2000 + 300 * i))
        self.nolock = dict(self.env, LD_PRELOAD=SHIM, ZOR_FAIL_LOCK_ERRNO=str(errno.ENOLCK),
                           ASAN_OPTIONS=shim_env()["ASAN_OPTIONS"])

    def tool(self, args, nobody=False, env=None):
        return bounded((tc.NOBODY if nobody else []) + [signenv.ZORMUV] + args, self.work,
                       self.nolock if env is None else env)

    def path(self, name):
        return os.path.join(self.work, name)

    def fresh(self, name, signed, nobody):
        """name made afresh from tree/a, signed or not, owned by 65534 with
        nobody."""
        if os.path.lexists(self.path(name)):
            os.unlink(self.path(name))
        rc, out = self.tool(["-c" + ("S" if signed else "") + "f", name, "tree/a"] +
                            (self.sign_args() if signed else []), env=self.env)
        self.assertEqual(0, rc, out)
        if nobody:
            os.chown(self.path(name), 65534, 65534)

    def assert_reads(self, name, signed):
        """Every entry of name reads: listed, tested, and, signed, verified."""
        for opts in ("-tf", "-df") + (("-tVf",) if signed else ()):
            rc, out = self.tool([opts, name], env=self.env)
            self.assertEqual(0, rc, "%s: %s" % (opts, out))

    def race(self, name, other, nobody, answer=True):
        """Runs a sign of name that waits at the held authority while other
        runs to its end; the sign's exit code and output, the other's, and
        the archive as the other left it."""
        self.held.reset(answer)
        cmd = (tc.NOBODY if nobody else []) + [signenv.ZORMUV, "-Sf", name] + self.sign_args(self.held.url)
        sign = subprocess.Popen(cmd, cwd=self.work, env=self.nolock, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + BOUND
            while not self.held.arrived.wait(0.05):
                self.assertIsNone(sign.poll(), "the sign ended before it asked for a time stamp")
                self.assertLess(time.monotonic(), deadline)
            other_rc, other_out = self.tool(other, nobody)
            between = read(self.path(name))
        finally:
            self.held.release.set()
            signed = ended(sign, group=False)
        return signed, (other_rc, other_out), between

    def test_a_sign_meets_a_writer_that_came_after_its_check(self):
        named = self.NAMED % ("s.lum", "s.lum")
        rows = [
            # (what, archive signed before, the other writer, the authority answers)
            ("append to an unsigned archive", False, ["-af", "s.lum", "x"], True),
            ("append to a signed archive", True, ["-af", "s.lum", "x"], True),
            ("another sign of an unsigned archive", False, ["-Sf", "s.lum"], True),
            ("another sign of a signed archive", True, ["-Sf", "s.lum"], True),
            ("a signed append to a signed archive", True, ["-aSf", "s.lum", "x"], True),
            ("another sign, and no time stamp for this one", False, ["-Sf", "s.lum"], False),
            ("another sign of a signed archive, and no time stamp", True, ["-Sf", "s.lum"], False),
        ]
        # (the sanitizer run takes a sample: every writer and answer, both
        # users)
        cases = [row + (nobody,) for row in rows for nobody in USERS]
        for what, signed, other, answer, nobody in sampled(cases, lambda r: (r[1], r[2][0]), lambda r: r[3],
                                                            lambda r: r[4]):
            with self.subTest(what, nobody=nobody):
                self.fresh("s.lum", signed, nobody)
                args = other + (self.sign_args() if "S" in other[0] else [])
                (rc, out), (other_rc, other_out), between = self.race("s.lum", args, nobody, answer)
                # The other writer ran alone and ended 0.
                self.assertEqual(0, other_rc, other_out)
                # This sign's manifest could only land behind the other's
                # bytes: it fails, names it, and leaves the archive as the
                # other left it.
                self.assertNotEqual(0, rc, out)
                if answer:
                    self.assertEqual(4, rc, out)
                    self.assertTrue(out.endswith(named), out)
                self.assertEqual(between, read(self.path("s.lum")))
                stored = tc.names(self.path("s.lum"))
                self.assertEqual(1 if "S" in other[0] else int(signed), stored.count("SIGNATURE.SMF"),
                                 stored)
                if "x" in other:
                    self.assertEqual(["x/f%02d" % i for i in range(12)],
                                     sorted(n for n in stored if n.startswith("x/")))
                self.assert_reads("s.lum", "S" in other[0])

    def test_alone_the_archive_is_the_one_a_locked_sign_leaves(self):
        # Without another writer, a run without a lock leaves the archive a
        # run with one leaves: the same bytes up to the manifest entry, which
        # is the only one and the last (its signature differs from run to
        # run), for a first sign, a sign of a signed archive (the new entry
        # moved over the old one) and signed appends.
        tc.write(self.path("more/b"), b"b" * 5000)
        # (what, the archive before: signed, unsigned or an empty file, options,
        # as user 65534 too, names)
        rows = [("sign", False, ["-Sf"], False),
                ("sign of a signed archive", True, ["-Sf"], True),
                ("signed append", False, ["-aSf"], False, "more"),
                ("signed append to a signed archive", True, ["-aSf"], False, "more"),
                ("signed append to an empty file", None, ["-aSf"], True, "more")]
        for what, signed, opts, users, *names in rows:
            for nobody in USERS if users else (False,):
                with self.subTest(what, nobody=nobody):
                    ends = {}
                    for label, env in (("locked", self.env), ("no lock", self.nolock)):
                        if signed is None:
                            with open(self.path("s.lum"), "wb"):
                                pass
                            if nobody:
                                os.chown(self.path("s.lum"), 65534, 65534)
                        else:
                            self.fresh("s.lum", signed, nobody)
                        rc, out = self.tool(opts + ["s.lum"] + names + self.sign_args(), nobody, env)
                        self.assertEqual(0, rc, "%s: %s" % (label, out))
                        if env is self.nolock:
                            self.assert_reads("s.lum", True)
                        data = read(self.path("s.lum"))
                        _, entries = muvfmt.read_archive(data)
                        self.assertEqual(["SIGNATURE.SMF"], [e.name_bytes.decode() for e in entries
                                                             if e.name_bytes == b"SIGNATURE.SMF"])
                        self.assertEqual(b"SIGNATURE.SMF", entries[-1].name_bytes)
                        at = data.rindex(b"SIGNATURE.SMF\0") - muvfmt.RECORD.size
                        ends[label] = (data[:at], [(e.type, e.name_bytes, e.mode, e.mtime, e.data)
                                                   for e in entries[:-1]])
                    self.assertEqual(ends["locked"], ends["no lock"])

    def test_signed_append_to_standard_output(self):
        # Standard output as the archive of a signed append (its message
        # on standard error), to an archive signed before and to one not.
        tc.write(self.path("more/b"), b"b" * 5000)
        for signed in (True, False):
            with self.subTest(signed=signed):
                self.fresh("s.lum", signed, False)
                with open(self.path("s.lum"), "ab") as out:
                    p = subprocess.run([signenv.ZORMUV, "-aSf", "/dev/stdout", "more"] + self.sign_args(),
                                       cwd=self.work, env=self.nolock, stdout=out, stderr=subprocess.PIPE,
                                       timeout=BOUND)
                self.assertEqual(0, p.returncode, p.stderr)
                self.assert_reads("s.lum", True)
                self.assertEqual(["tree/a", "more", "more/b", "SIGNATURE.SMF"], tc.names(self.path("s.lum")))

    @unittest.skipUnless(STRACE, "needs strace")
    def test_a_failed_move_over_the_old_entry_puts_the_archive_back(self):
        # The new manifest entry moves over the old one with writes at an
        # offset and a cut: one that fails, or an interrupt on the way, puts
        # the archive back as it was, and so does a close that fails after.
        def calls_of(trace):
            """The index (from 1) of the last close of the descriptor the
            run appended to, among its calls of close."""
            closes, target = [], None
            for line in trace:
                m = re.search(r"fcntl\((\d+), F_SETFL, [^)]*O_APPEND", line)
                if m:
                    target = m.group(1)
                m = re.search(r"close\((\d+)\)", line)
                if m:
                    closes.append(m.group(1))
            return max(i + 1 for i, fd in enumerate(closes) if fd == target)
        self.fresh("s.lum", True, False)
        original = read(self.path("s.lum"))
        log = self.path("calls")
        # (a sanitizer's leak check does not run under ptrace)
        env = dict(self.nolock, ASAN_OPTIONS=self.nolock["ASAN_OPTIONS"] + ":detect_leaks=0")
        rc, out = bounded([STRACE, "-f", "-o", log, "-e", "trace=close,fcntl", signenv.ZORMUV, "-Sf",
                           "s.lum"] + self.sign_args(), self.work, env)
        self.assertEqual(0, rc, out)
        with open(log) as f:
            close_at = calls_of(f)
        left = "ZORMUV: run interrupted by SIGTERM, the archive s.lum was left as it was\n"
        failed = "ZORMUV: error writing to s.lum (error 4). Input/output error\n"
        rows = [("a write of the move", "pwrite64:error=EIO:when=1", 4, failed),
                ("the cut", "ftruncate:error=EIO:when=1", 4, failed),
                ("an interrupt at the move", "pwrite64:signal=SIGTERM:when=1", -15, left),
                ("an interrupt at the cut", "ftruncate:signal=SIGTERM:when=1", -15, left),
                ("the close after", "close:error=EIO:when=%d" % close_at, 4, failed)]
        for what, inject, code, line in rows:
            with self.subTest(what):
                with open(self.path("s.lum"), "wb") as f:
                    f.write(original)
                call = inject.split(":")[0]
                rc, out = bounded([STRACE, "-f", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                   "inject=" + inject, signenv.ZORMUV, "-Sf", "s.lum"] + self.sign_args(),
                                  self.work, env)
                self.assertEqual(code, rc, out)
                self.assertTrue(out.endswith(line), out)
                self.assertEqual(original, read(self.path("s.lum")))


if __name__ == "__main__":
    unittest.main()
