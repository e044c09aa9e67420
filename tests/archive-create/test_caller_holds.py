"""End-to-end tests of what the caller of zormuv holds around a run.

- A standard stream the caller closed, named as the archive or as a list
  (/dev/stdout, /dev/fd/1, /proc/self/fd/1, /dev/stdin, a link to one): the
  run fails with the reason, as with the descriptor closed, and never
  writes into or reads from the placeholder the start-up puts there. Open
  streams named so keep working (a file, a pipe).
- A POSIX record lock (lockf, fcntl F_SETLK) on the archive held by the
  program that started the run, or by one further up: every writer (create,
  append, merge target, DEFAULT.LUM, signing) goes on without waiting and
  says so in one line; held by an unrelated program it is waited for.
  An open-file-description lock (which names no process) is found among
  the descriptors of the run's ancestors and treated the same; one whose
  holder is not found there (a sibling, a caller of another user) is
  waited for. Extraction over a file another program holds such a lock on
  skips it and says who holds it (the caller, named as such). A lock that fails otherwise names the lock as the step.
- An interrupt at any call from the creation of a missing archive on
  (strace injects it) removes the archive and names it.

Each runs as root and as user 65534 where the outcome does not depend on
privileges; every run and every wait is bounded."""
import errno
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "sign"))
import test_create as tc  # noqa: E402
import signenv  # noqa: E402

import lockcase  # noqa: E402
from lockcase import BOUND, SHIM, ZORMUV, bounded, read, shim_env  # noqa: E402

STRACE = shutil.which("strace")
USERS = (False, True) if tc.IS_ROOT else (False,)


class Base(lockcase.LockCase):
    def sibling(self, path, how, start=0, length=0, record=False):
        """A process beside the test's that holds a lock on path until its
        input ends: an open-file-description lock (how: fcntl.F_RDLCK or
        F_WRLCK), or with record a record lock (fcntl.lockf's LOCK_SH or
        LOCK_EX). Ended with end()."""
        take = ("fcntl.lockf(fd, %d, %d, %d)" % (how, length, start) if record else
                "fcntl.fcntl(fd, 37, struct.pack('hhqqi4x', %d, 0, %d, %d, 0))" % (how, start, length))
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl,os,struct,sys; fd=os.open(sys.argv[1], os.O_RDWR); %s; "
             "print('held', flush=True); sys.stdin.read()" % take, path],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(b"held\n", holder.stdout.readline())
        except BaseException:
            self.end(holder, kill=True)
            raise
        return holder

    def end(self, holder, kill=False):
        """The sibling's input ends (with kill, it is killed), and it is waited for."""
        if kill and holder.poll() is None:
            holder.kill()
        holder.stdin.close()
        holder.wait(BOUND)
        holder.stdout.close()

    def assert_went_on(self, rc, out, line, archive, names):
        """The run ended 0, said line once and never that it waits for the
        lock, and left the archive good, holding names."""
        self.assertEqual(0, rc, out)
        self.assertEqual(1, out.count(line), out)
        self.assertNotIn("waiting for the lock on", out)
        self.assert_tests_good(archive, names)

    def wait_then_release(self, cmd, archive, release, env=None):
        """cmd says that it waits for the lock on archive and goes on once
        release() gives up the lock: its exit code and what it said after."""
        run = subprocess.Popen(cmd, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True, env=env)
        try:
            self.assertEqual(b"ZORMUV: waiting for the lock on %s to be released\n" % archive.encode(),
                             run.stdout.readline())
            self.assertIsNone(run.poll())
            release()
            out, _ = run.communicate(timeout=BOUND)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait(BOUND)
            run.stdout.close()
        return run.returncode, out.decode("latin-1")


class ClosedStandardStreamNames(Base):
    """A name that stands for a standard stream the caller closed is not
    there: no write into the placeholder, no read from it."""

    def run_closed(self, args, closed, nobody):
        # The shell closes the descriptor and becomes the tool; what the
        # tool says is read from the streams left open.
        shut = "%d>&-" % closed
        cmd = (tc.NOBODY if nobody else []) + ["sh", "-c", 'exec "$0" "$@" ' + shut, ZORMUV] + args
        return bounded(cmd, self.dir)

    def test_refused_with_the_reason(self):
        os.chmod(self.dir, 0o777)
        os.symlink("/dev/stdout", self.path("to-stdout"))
        rows = [
            (["-cf", "/dev/stdout", "tree"], 1, "/dev/stdout"),
            (["-cf", "/dev/fd/1", "tree"], 1, "/dev/fd/1"),
            (["-cf", "/proc/self/fd/1", "tree"], 1, "/proc/self/fd/1"),
            (["-cf", "/dev/stderr", "tree"], 2, "/dev/stderr"),
            (["-af", "/dev/stdout", "tree/a"], 1, "/dev/stdout"),
            (["-cf", "to-stdout", "tree/a"], 1, "to-stdout"),
            (["-xf", "/dev/stdin", "-R", "o"], 0, "/dev/stdin"),
            (["-tf", "/dev/stdin"], 0, "/dev/stdin"),
            (["-dvf", "/dev/fd/0"], 0, "/dev/fd/0"),
            (["-mf", "/dev/stdin one.lum"], 0, "/dev/stdin"),
            (["-cf", "w.lum", "-A", "/dev/stdin", "tree"], 0, "/dev/stdin"),
        ]
        for nobody in USERS:
            for args, closed, shown in rows:
                with self.subTest(args=args, closed=closed, nobody=nobody):
                    rc, out = self.run_closed(args, closed, nobody)
                    self.assertEqual(6, rc, out)
                    self.assertIn("ZORMUV: error opening %s (error 6). No such file or directory\n" % shown, out)
                    self.assertFalse(os.path.exists(self.path("o")))
                    self.assertFalse(os.path.exists(self.path("w.lum")))
                    self.assertEqual(self.one, read(self.path("one.lum")))

    def test_an_input_named_so_is_missing(self):
        rc, out = self.run_closed(["-cf", "w.lum", "tree/a", "/dev/stdin"], 0, False)
        self.assertEqual(44, rc, out)
        self.assertIn("ZORMUV: file '/dev/stdin' is inaccessible (No such file or directory)", out)

    def test_open_streams_named_so_still_work(self):
        os.chmod(self.dir, 0o777)
        for nobody in USERS:
            who = tc.NOBODY if nobody else []
            with self.subTest("standard output into a file", nobody=nobody):
                self.fresh("out.lum", b"", nobody)
                with open(self.path("out.lum"), "wb") as f:
                    # another stream closed does not matter
                    p = subprocess.run(who + ["sh", "-c", 'exec "$0" "$@" <&-', ZORMUV,
                                              "-cf", "/dev/stdout", "tree/a"],
                                       cwd=self.dir, stdout=f, timeout=BOUND)
                self.assertEqual(0, p.returncode)
                self.assert_tests_good("out.lum", ["tree/a"])
            with self.subTest("standard output into a pipe, standard input from one", nobody=nobody):
                script = '"$0" -cf /dev/fd/1 tree/b 2>&- | "$0" -xf /dev/stdin -R o'
                rc, out = bounded(who + ["sh", "-c", script, ZORMUV], self.dir)
                self.assertEqual(0, rc, out)
                self.assertEqual(read(self.path("tree/b")), read(self.path("o/tree/b")))
                shutil.rmtree(self.path("o"))
            with self.subTest("standard input from a file", nobody=nobody):
                with open(self.path("src.lum"), "rb") as f:
                    rc, out = bounded(who + [ZORMUV, "-tf", "/proc/self/fd/0"], self.dir, stdin=f)
                self.assertEqual(0, rc, out)
                self.assertIn("tree/b", out)


# Every writer: what it is, its arguments, the archive it writes and the
# entries that archive then holds.
WRITERS = [
    ("append", ["-af", "a.lum", "tree/b"], "a.lum", ["tree/a", "tree/b"]),
    ("create", ["-cvf", "a.lum", "tree/b"], "a.lum", ["tree/b"]),
    ("merge target", ["-mf", "src.lum a.lum"], "a.lum", ["tree/a", "tree/b"]),
    ("DEFAULT.LUM", ["-a", "tree/b"], "DEFAULT.LUM", ["tree/a", "tree/b"]),
]


def hold_lockf(path, kind=fcntl.LOCK_EX, length=0, start=0):
    """Opens path and takes a record lock on it in this process; returns
    the file, which keeps the lock while it is open."""
    f = open(path, "r+b")
    fcntl.lockf(f, kind, length, start)
    return f


class LockHeldByTheCaller(Base):
    """A record lock the test process holds on the archive while it runs
    the tool: the tool's caller serialises its runs, and the run goes on."""

    def line(self, archive, pid):
        return ("ZORMUV: %s is locked by process %d, which this run was started from; "
                "the run goes on without waiting for the lock\n" % (archive, pid))

    def test_every_writer(self):
        os.chmod(self.dir, 0o777)
        rows = WRITERS
        locks = [
            ("exclusive", [(fcntl.LOCK_EX, 0, 0)]),
            ("shared", [(fcntl.LOCK_SH, 0, 0)]),
            # Two pieces with a gap: each is asked about in turn.
            ("pieces", [(fcntl.LOCK_SH, 10, 0), (fcntl.LOCK_EX, 0, 100)]),
        ]
        # Every lock shape as root; through a shell and as user 65534 with
        # the first (sampled: each run costs a check of the archive).
        cases = [(False, kind, pieces, False) for kind, pieces in locks[1:]]
        cases += [(nobody, locks[0][0], locks[0][1], shell) for nobody in USERS for shell in (False, True)]
        for what, args, archive, names in rows:
            for nobody, kind, pieces, through_shell in cases:
                with self.subTest(what, lock=kind, shell=through_shell, nobody=nobody):
                    self.fresh(archive, self.one, nobody)
                    f = open(self.path(archive), "r+b")
                    try:
                        for how, length, start in pieces:
                            fcntl.lockf(f, how, length, start)
                        # As a job runs it: the tool directly, or from
                        # a shell that is the lock holder's child.
                        cmd = [ZORMUV] + args
                        if through_shell:
                            cmd = ["sh", "-c", '"$0" "$@"; exit $?'] + cmd
                        rc, out = bounded((tc.NOBODY if nobody else []) + cmd, self.dir)
                    finally:
                        f.close()
                    self.assert_went_on(rc, out, self.line(archive, os.getpid()), archive, names)

    def test_lock_of_an_unrelated_program_is_waited_for(self):
        # A sibling holds the lock: the run says that it waits, and goes on
        # once the lock is given up.
        for what, args, archive, names in (
                ("append", ["-af", "a.lum", "tree/b"], "a.lum", ["tree/a", "tree/b"]),
                ("merge target", ["-mf", "src.lum a.lum"], "a.lum", ["tree/a", "tree/b"])):
            with self.subTest(what):
                self.fresh(archive, self.one)
                holder = self.sibling(self.path(archive), fcntl.LOCK_SH, record=True)
                try:
                    rc, out = self.wait_then_release([ZORMUV] + args, archive, lambda: self.end(holder))
                finally:
                    self.end(holder, kill=True)
                self.assertEqual(0, rc, out)
                self.assert_tests_good(archive, names)

    def test_an_unrelated_holder_beside_the_callers_lock_is_waited_for(self):
        # The caller holds a record lock, and so does an unrelated program
        # (a sibling): on other bytes, or a shared lock on the same bytes,
        # taken before or after the caller's. The system names one holder
        # per range asked about; the run must find the sibling whichever it
        # names, say that it waits, and go on (with the caller's line) once
        # the sibling is gone, though the caller's lock stays.
        os.chmod(self.dir, 0o777)
        shapes = [
            # (caller's pieces, sibling's piece, sibling first)
            ("other bytes", [(fcntl.LOCK_EX, 10, 0)], (fcntl.LOCK_EX, 0, 100), False),
            ("shared beside", [(fcntl.LOCK_SH, 0, 0)], (fcntl.LOCK_SH, 0, 0), False),
            ("shared before", [(fcntl.LOCK_SH, 0, 0)], (fcntl.LOCK_SH, 0, 0), True),
            ("shared inside", [(fcntl.LOCK_SH, 0, 0)], (fcntl.LOCK_SH, 5, 20), False),
        ]
        writers = [
            ("append", ["-af", "a.lum", "tree/b"], "a.lum", ["tree/a", "tree/b"]),
            ("create", ["-cf", "a.lum", "tree/b"], "a.lum", ["tree/b"]),
            ("merge target", ["-mf", "src.lum a.lum"], "a.lum", ["tree/a", "tree/b"]),
            ("DEFAULT.LUM", ["-a", "tree/b"], "DEFAULT.LUM", ["tree/a", "tree/b"]),
        ]
        # Every shape with the append; every writer with the shared lock
        # beside the caller's, as root and (sampled) as user 65534. The
        # shapes where the system names the sibling first again where its
        # list of locks can not be read ("unlisted"), or misses the
        # caller's line ("hidden"; a list that changed while it was read,
        # as under many other runs' locks): the sibling is all the run
        # sees, and the caller's lock lies behind it.
        cases = [(writers[0], shape, False, None) for shape in shapes]
        cases += [(w, shapes[1], False, None) for w in writers[1:]]
        cases += [(writers[0], shapes[1], True, None)] if tc.IS_ROOT else []
        cases += [(writers[0], shape, False, how) for shape in (shapes[0], shapes[2])
                  for how in ("unlisted", "hidden")] if SHIM else []
        envs = {None: lambda: None,
                "unlisted": lambda: shim_env(ZOR_FAIL_READ_SUFFIX="/proc/locks"),
                "hidden": lambda: shim_env(ZOR_HIDE_LOCKS_OF=str(os.getpid()))}
        for (what, args, archive, names), (shape, mine, theirs, first), nobody, listing in cases:
            with self.subTest(what, shape=shape, nobody=nobody, listing=listing):
                self.fresh(archive, self.one, nobody)
                f = open(self.path(archive), "r+b")
                holder = None
                try:
                    if not first:
                        for how, length, start in mine:
                            fcntl.lockf(f, how, length, start)
                    how, length, start = theirs
                    holder = self.sibling(self.path(archive), how, start, length, record=True)
                    if first:
                        for how, length, start in mine:
                            fcntl.lockf(f, how, length, start)
                    rc, out = self.wait_then_release((tc.NOBODY if nobody else []) + [ZORMUV] + args, archive,
                                                     lambda: self.end(holder, kill=True), envs[listing]())
                finally:
                    if holder is not None:
                        self.end(holder, kill=True)
                    f.close()
                self.assertEqual(0, rc, out)
                self.assertEqual(self.line(archive, os.getpid()), out)
                self.assert_tests_good(archive, names)

    def test_extraction_says_who_holds_the_file(self):
        # Locked by another program (here a sibling; for the caller's own
        # lock see OpenFileDescriptionLocks): the file is skipped as before,
        # and the message says why.
        rc, out = tc.run(["-cf", "x.lum", "tree"], self.dir)
        self.assertEqual(0, rc, out)
        for kind in (fcntl.LOCK_SH, fcntl.LOCK_EX):
            with self.subTest(kind=kind):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                tc.write(self.path("out/tree/a"), b"old\n")
                holder = self.sibling(self.path("out/tree/a"), kind, record=True)
                try:
                    rc, out = bounded([ZORMUV, "-xf", "x.lum", "-R", "out"], self.dir)
                finally:
                    self.end(holder)
                self.assertEqual(40, rc, out)
                self.assertIn("ZORMUV: could not open for writing out/tree/a (error 28). Resource temporarily "
                              "unavailable: the file is locked by another program (process %d)\n" % holder.pid, out)
                self.assertEqual(b"old\n", read(self.path("out/tree/a")))
                self.assertEqual(read(self.path("tree/sub/c")), read(self.path("out/tree/sub/c")))


# The caller of OpenFileDescriptionLocks: takes an open-file-description
# lock (F_OFD_SETLK, which names no process) on a file, says its pid and
# runs the command, directly or (shell "1") from a shell that inherits the
# locked descriptor, so that two processes above the run hold it; with
# "dup" it holds a second descriptor of the same description.
OFD_CALLER = r'''
import fcntl, os, struct, subprocess, sys
path, how, shell = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
cmd = sys.argv[4:]
fd = os.open(path, os.O_RDWR)
fcntl.fcntl(fd, 37, struct.pack("hhqqi4x", how, 0, 0, 0, 0))
second = os.dup(fd) if sys.argv[3] == "dup" else None
print("pid %d" % os.getpid(), flush=True)
if shell:
    cmd = ["sh", "-c", '"$0" "$@"; exit $?'] + cmd
sys.exit(subprocess.run(cmd, pass_fds=(fd,) if shell else ()).returncode)
'''
F_OFD_SETLK = 37


def ofd_lock(fd, how, start=0, length=0):
    """An open-file-description lock on fd (how: fcntl.F_RDLCK/F_WRLCK)."""
    import struct
    fcntl.fcntl(fd, F_OFD_SETLK, struct.pack("hhqqi4x", how, 0, start, length, 0))


class OpenFileDescriptionLocks(Base):
    """An open-file-description lock names no process (the system shows
    pid -1 for it): it is found among the descriptors of the run's
    ancestors, and one held above the run is gone on from as a record
    lock is; one held by anybody else, or where the ancestors' descriptors
    can not be read, is waited for."""

    def line(self, archive, pid):
        return LockHeldByTheCaller.line(self, archive, pid)

    def test_held_by_the_caller(self):
        os.chmod(self.dir, 0o777)
        rows = WRITERS
        # Every writer under an exclusive lock as root; the append under a
        # shared one, through a shell that holds the description too, and
        # as user 65534 (its caller of the same user).
        cases = [(row, fcntl.F_WRLCK, False, False) for row in rows]
        cases += [(rows[0], fcntl.F_RDLCK, False, False)]
        cases += [(rows[0], fcntl.F_WRLCK, shell, nobody) for nobody in USERS for shell in (False, True)
                  if shell or nobody]
        # A second descriptor of the caller's description counts once.
        cases += [(rows[0], how, "dup", False) for how in (fcntl.F_RDLCK, fcntl.F_WRLCK)]
        for (what, args, archive, names), how, shell, nobody in cases:
            with self.subTest(what, how=how, shell=shell, nobody=nobody):
                self.fresh(archive, self.one, nobody)
                way = shell if shell == "dup" else "1" if shell else "0"
                cmd = [sys.executable, "-c", OFD_CALLER, archive, str(how), way, ZORMUV] + args
                rc, out = bounded((tc.NOBODY if nobody else []) + cmd, self.dir)
                first = out.partition("\n")[0]
                self.assertTrue(first.startswith("pid "), out)
                self.assert_went_on(rc, out, self.line(archive, int(first[4:])), archive, names)

    def test_held_by_others_is_waited_for(self):
        # A sibling's lock, exclusive or shared, also beside a shared lock
        # of the caller on the same bytes (the system lists two locks of
        # the same kind; the caller's descriptor accounts for one).
        for what, args, archive, names in (
                ("append", ["-af", "a.lum", "tree/b"], "a.lum", ["tree/a", "tree/b"]),
                ("merge target", ["-mf", "src.lum a.lum"], "a.lum", ["tree/a", "tree/b"])):
            for how, beside in ((fcntl.F_WRLCK, False), (fcntl.F_RDLCK, False), (fcntl.F_RDLCK, True)):
                with self.subTest(what, how=how, beside=beside):
                    self.fresh(archive, self.one)
                    mine = os.open(self.path(archive), os.O_RDWR)
                    holder = None
                    try:
                        if beside:
                            ofd_lock(mine, fcntl.F_RDLCK)
                        holder = self.sibling(self.path(archive), how)
                        rc, out = self.wait_then_release([ZORMUV] + args, archive, lambda: self.end(holder))
                    finally:
                        if holder is not None:
                            self.end(holder, kill=True)
                        os.close(mine)
                    self.assertEqual(0, rc, out)
                    self.assertEqual(self.line(archive, os.getpid()) if beside else "", out)
                    self.assert_tests_good(archive, names)

    def test_a_dupd_descriptor_of_the_caller_hides_no_other_lock(self):
        # The caller holds a shared lock through two descriptors of one
        # description, a sibling the same kind of lock: the system lists
        # two locks, the caller's descriptors show the caller's twice. The
        # run waits for the sibling, then goes on with the caller's line.
        os.chmod(self.dir, 0o777)
        for nobody in USERS:
            for what, args, archive, names in (WRITERS[0], WRITERS[2]):
                with self.subTest(what, nobody=nobody):
                    self.fresh(archive, self.one, nobody)
                    holder = self.sibling(self.path(archive), fcntl.F_RDLCK)
                    cmd = ((tc.NOBODY if nobody else []) +
                           [sys.executable, "-c", OFD_CALLER, archive, str(fcntl.F_RDLCK), "dup", ZORMUV] + args)
                    run = subprocess.Popen(cmd, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                           start_new_session=True)
                    try:
                        first = run.stdout.readline().decode()
                        self.assertTrue(first.startswith("pid "), first)
                        self.assertEqual(b"ZORMUV: waiting for the lock on %s to be released\n" % archive.encode(),
                                         run.stdout.readline())
                        self.assertIsNone(run.poll())
                        self.end(holder)
                        out, _ = run.communicate(timeout=BOUND)
                    finally:
                        self.end(holder, kill=True)
                        if run.poll() is None:
                            os.killpg(run.pid, signal.SIGKILL)
                            run.wait(BOUND)
                        run.stdout.close()
                    out = out.decode("latin-1")
                    self.assertEqual(0, run.returncode, out)
                    self.assertEqual(self.line(archive, int(first[4:])), out)
                    self.assert_tests_good(archive, names)

    @unittest.skipUnless(SHIM, "ZOR_FAIL_CALL_LIB not set")
    def test_descriptions_that_can_not_be_told_apart(self):
        # Without kcmp (a sandbox that refuses it) two descriptors with the
        # same flags may or may not share one description. The caller's
        # dup'd descriptor alone still lets the run go on; beside another
        # program's lock of the same kind the run can not tell whose it
        # is: it waits its bounded time (the shim lets it pass at once),
        # then gives up without writing.
        env = shim_env(ZOR_FAIL_KCMP=1, ZOR_FAST_SLEEP=100)
        caller = [sys.executable, "-c", OFD_CALLER, "a.lum", str(fcntl.F_RDLCK), "dup", ZORMUV, "-af", "a.lum",
                  "tree/b"]
        self.fresh("a.lum", self.one)
        rc, out = bounded(caller, self.dir, env)
        first = out.partition("\n")[0]
        self.assertTrue(first.startswith("pid "), out)
        self.assert_went_on(rc, out, self.line("a.lum", int(first[4:])), "a.lum", ["tree/a", "tree/b"])
        self.fresh("a.lum", self.one)
        holder = self.sibling(self.path("a.lum"), fcntl.F_RDLCK)
        try:
            rc, out = bounded(caller, self.dir, env)
        finally:
            self.end(holder, kill=True)
        self.assertEqual(6, rc, out)
        self.assertTrue(out.startswith("pid "), out)
        out = out.partition("\n")[2]
        self.assertRegex(out, r"\AZORMUV: waiting for the lock on a\.lum to be released\n"
                              r"ZORMUV: error locking a\.lum \(error 6\)\. Resource temporarily unavailable: the "
                              r"holder of the lock on a\.lum could not be told apart from (process \d+, which this "
                              r"run was started from and whose /proc can not be read|the processes this run was "
                              r"started from); the run waited 60 seconds and does not write under it\n\Z")
        self.assertEqual(self.one, read(self.path("a.lum")))

    @unittest.skipUnless(tc.IS_ROOT and SHIM, "needs a caller of another user and ZOR_FAIL_CALL_LIB")
    def test_unreadable_ancestor_is_waited_for_a_bounded_time(self):
        # User 65534 can not read the descriptors of the test (root) that
        # holds the lock: its holder may be the run's caller, whose lock
        # stays until the run ends, or another program. The run waits (the
        # shim lets the time pass at once), then gives up as for a refused
        # lock, naming the lock and the caller it could not read, and
        # leaves the archive as it was. Another program of the run's own
        # user that holds such a lock is known to be one: waited for.
        os.chmod(self.dir, 0o777)
        why = ("ZORMUV: error locking {0} (error 6). Resource temporarily unavailable: the holder of the lock on "
               "{0} could not be told apart from process %d, which this run was started from and whose /proc "
               "can not be read; the run waited 60 seconds and does not write under it\n" % os.getpid())
        for what, args, archive, names in WRITERS[:3]:
            with self.subTest(what):
                self.fresh(archive, self.one, True)
                mine = os.open(self.path(archive), os.O_RDWR)
                try:
                    ofd_lock(mine, fcntl.F_RDLCK)
                    rc, out = bounded(tc.NOBODY + [ZORMUV] + args, self.dir, shim_env(ZOR_FAST_SLEEP=100))
                finally:
                    os.close(mine)
                self.assertEqual(6, rc, out)
                self.assertEqual("ZORMUV: waiting for the lock on %s to be released\n" % archive
                                 + why.format(archive), out)
                self.assertEqual(self.one, read(self.path(archive)))
        with self.subTest("another program of the same user"):
            self.fresh("a.lum", self.one, True)
            holder = subprocess.Popen(
                tc.NOBODY + [sys.executable, "-c",
                             "import fcntl,os,struct,sys; fd=os.open(sys.argv[1], os.O_RDWR); "
                             "fcntl.fcntl(fd, 37, struct.pack('hhqqi4x', %d, 0, 0, 0, 0)); "
                             "print('held', flush=True); sys.stdin.read()" % fcntl.F_WRLCK, self.path("a.lum")],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            try:
                self.assertEqual(b"held\n", holder.stdout.readline())

                def release():
                    # Long enough for the bound to pass many times over
                    # in the shim's time, had the run taken it as undecided.
                    try:
                        holder.wait(2)
                    except subprocess.TimeoutExpired:
                        pass
                    self.end(holder)
                env = shim_env(ZOR_FAST_SLEEP=100)
                fast = ["env"] + ["%s=%s" % (k, env[k]) for k in ("LD_PRELOAD", "ASAN_OPTIONS", "ZOR_FAST_SLEEP")]
                rc, out = self.wait_then_release(tc.NOBODY + fast + [ZORMUV, "-af", "a.lum", "tree/b"], "a.lum",
                                                 release)
            finally:
                self.end(holder, kill=True)
            self.assertEqual(0, rc, out)
            self.assertEqual("", out)
            self.assert_tests_good("a.lum", ["tree/a", "tree/b"])

    @unittest.skipUnless(tc.IS_ROOT, "needs a caller of another user")
    def test_unreadable_ancestor_is_waited_for(self):
        # User 65534 can not read the descriptors of the test (root) that
        # holds the lock: taken as somebody else's, waited for, never a
        # crash; the run ends once the lock is given up.
        os.chmod(self.dir, 0o777)
        self.fresh("a.lum", self.one, True)
        mine = os.open(self.path("a.lum"), os.O_RDWR)
        try:
            ofd_lock(mine, fcntl.F_WRLCK)
            rc, out = self.wait_then_release(tc.NOBODY + [ZORMUV, "-af", "a.lum", "tree/b"], "a.lum",
                                             lambda: os.close(mine))
        finally:
            try:
                os.close(mine)
            except OSError:
                pass
        self.assertEqual(0, rc, out)
        self.assertEqual("", out)
        self.assert_tests_good("a.lum", ["tree/a", "tree/b"])

    def test_extraction_names_the_caller(self):
        # A file to extract over that the run's caller holds locked (a
        # record lock, or an open-file-description one) is skipped as
        # before, and the message names the caller as such; a sibling's
        # lock without a pid is another program's.
        rc, out = tc.run(["-cf", "x.lum", "tree"], self.dir)
        self.assertEqual(0, rc, out)
        started = ("the file is locked by process %d, which this run was started from\n" % os.getpid())
        for kind, theirs in (("record", False), ("description", False), ("description", True)):
            with self.subTest(kind, sibling=theirs):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                tc.write(self.path("out/tree/a"), b"old\n")
                fd = os.open(self.path("out/tree/a"), os.O_RDWR)
                holder = None
                try:
                    if theirs:
                        holder = self.sibling(self.path("out/tree/a"), fcntl.F_RDLCK)
                    elif kind == "record":
                        fcntl.lockf(fd, fcntl.LOCK_SH)
                    else:
                        ofd_lock(fd, fcntl.F_RDLCK)
                    rc, out = bounded([ZORMUV, "-xf", "x.lum", "-R", "out"], self.dir)
                finally:
                    if holder is not None:
                        self.end(holder)
                    os.close(fd)
                self.assertEqual(40, rc, out)
                self.assertIn("ZORMUV: could not open for writing out/tree/a (error 28). Resource temporarily "
                              "unavailable: " + ("the file is locked by another program\n" if theirs else started),
                              out)
                self.assertEqual(b"old\n", read(self.path("out/tree/a")))
                self.assertEqual(read(self.path("tree/sub/c")), read(self.path("out/tree/sub/c")))


@unittest.skipUnless(SHIM, "ZOR_FAIL_CALL_LIB not set")
class LockThatFails(Base):
    """A lock refused with another errno than "held" or "no locks here"
    names the lock, not the open, as the step that failed."""

    def env(self, err):
        return shim_env(ZOR_FAIL_LOCK_ERRNO=err)

    def test_writers(self):
        # EACCES and EAGAIN are how the system says "held": refused so with
        # no lock in the way, the run neither says that it waits nor waits.
        for err in (errno.EIO, errno.EPERM, errno.EACCES, errno.EAGAIN):
            with self.subTest(err=errno.errorcode[err], archive="missing"):
                self.fresh("m.lum", None)
                rc, out = bounded([ZORMUV, "-af", "m.lum", "tree/b"], self.dir, self.env(err))
                self.assertEqual(6, rc, out)
                self.assertEqual("ZORMUV: error locking m.lum (error 6). %s\n"
                                 "ZORMUV: the empty archive m.lum made by this run was removed\n"
                                 % os.strerror(err), out)
                self.assertFalse(os.path.lexists(self.path("m.lum")))
            for args, archive in ((["-af", "one.lum", "tree/b"], "one.lum"),
                                  (["-cf", "one.lum", "tree/b"], "one.lum"),
                                  (["-mf", "src.lum one.lum"], "one.lum"),
                                  (["-a", "tree/b"], "DEFAULT.LUM")):
                with self.subTest(err=errno.errorcode[err], args=args):
                    self.fresh(archive, self.one)
                    rc, out = bounded([ZORMUV] + args, self.dir, self.env(err))
                    self.assertEqual(6, rc, out)
                    self.assertEqual("ZORMUV: error locking %s (error 6). %s\n" % (archive, os.strerror(err)), out)
                    self.assertEqual(self.one, read(self.path(archive)))

    def test_extraction(self):
        rc, out = tc.run(["-cf", "x.lum", "tree/a"], self.dir)
        self.assertEqual(0, rc, out)
        for there, err in ((False, errno.EIO), (True, errno.EIO), (True, errno.EACCES)):
            with self.subTest(there=there, err=errno.errorcode[err]):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                if there:
                    tc.write(self.path("out/tree/a"), b"old\n")
                rc, out = bounded([ZORMUV, "-xf", "x.lum", "-R", "out"], self.dir, self.env(err))
                self.assertNotEqual(0, rc, out)
                self.assertIn("ZORMUV: could not lock for writing out/tree/a (error 28). %s\n" % os.strerror(err),
                              out)
                self.assertNotIn("could not open", out)
                if there:
                    self.assertEqual(b"old\n", read(self.path("out/tree/a")))
                else:
                    self.assertFalse(os.path.lexists(self.path("out/tree/a")))


class SignedUnderTheCallersLock(signenv.SignedTestCase):
    """Signing (-S) an archive the caller holds a record lock on."""
    PREFIX = "zorholds-"

    def test_sign(self):
        work = os.path.join(self.dir, "w")
        os.mkdir(work)
        tc.write(os.path.join(work, "tree/a"), b"a" * 300)
        rc, out = self.run_tool("-cf", "u.lum", "tree/a", cwd=work)
        self.assertEqual(0, rc, out)
        f = hold_lockf(os.path.join(work, "u.lum"))
        try:
            p = subprocess.run([signenv.ZORMUV, "-Sf", "u.lum"] + self.sign_args(), cwd=work, env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BOUND)
        finally:
            f.close()
        out = p.stdout.decode("latin-1")
        self.assertEqual(0, p.returncode, out)
        self.assertIn("ZORMUV: u.lum is locked by process %d, which this run was started from" % os.getpid(), out)
        rc, out = self.run_tool("-dVf", "u.lum", cwd=work)
        self.assertEqual(0, rc, out)


@unittest.skipUnless(STRACE, "needs strace")
class InterruptAfterTheCreate(Base):
    """strace sends SIGTERM at the N-th call of a kind: at every point from
    the creation of the missing archive on, the interrupted run leaves no
    archive behind and names the one it removed."""

    CREATED = re.compile(r'openat\(AT_FDCWD, "m\.lum", [^)]*O_EXCL[^)]*\) = \d+')

    def sweep(self, args, call, points, nobody):
        interrupted = named = 0
        for when in points:
            with self.subTest(args=args, call=call, when=when, nobody=nobody):
                self.fresh("m.lum", None)
                log = self.path("strace.log")
                if os.path.lexists(log):
                    os.unlink(log)
                rc, out = bounded((tc.NOBODY if nobody else []) +
                                  [STRACE, "-f", "-qq", "-o", log, "-e", "trace=openat,fcntl",
                                   "-e", "inject=%s:signal=SIGTERM:when=%d" % (call, when), ZORMUV] + args,
                                  self.dir)
                if rc == 0:
                    self.assert_tests_good("m.lum", ["tree/a", "tree/sub", "tree/sub/c"])
                    continue
                interrupted += 1
                self.assertIn(rc, (-signal.SIGTERM, 128 + signal.SIGTERM), out)
                # (a signal before the handlers are set ends the run silently)
                self.assertFalse(os.path.lexists(self.path("m.lum")), out)
                with open(log) as f:
                    created = self.CREATED.search(f.read())
                if created:
                    named += 1
                    self.assertIn("ZORMUV: run interrupted by SIGTERM, the incomplete archive m.lum was removed\n",
                                  out)
        return interrupted, named

    def test_create_and_append_onto_nothing(self):
        os.chmod(self.dir, 0o777)
        for nobody in USERS:
            for cmd in ("-af", "-cf"):
                args = [cmd, "m.lum", "tree/a", "tree/sub"]
                interrupted, named = self.sweep(args, "fcntl", range(1, 9), nobody)
                # The lock that follows the create is among the points.
                self.assertGreater(named, 0)
                interrupted, named = self.sweep(args, "openat", range(2, 40, 8), nobody)
                self.assertGreater(interrupted, 0)


if __name__ == "__main__":
    unittest.main()
