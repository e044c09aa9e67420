"""End-to-end tests of a merge whose target has no lock, beside another
writer, and of a sign whose archive is a FIFO or a pipe.

- Where the file system gives no locks (a preloaded fcntl/flock that
  refuses them with ENOLCK), or where the caller holds a record lock on the
  target and the run goes on beside it, a merge checks its target as an
  append does: the target it found ends with a complete entry, each write
  lands right behind the one before, and the target ends where the merge's
  bytes end. A run that ends 0 leaves every entry readable; one that meets
  the other writer ends 4, names it, and takes back only its own bytes.
  The other writer is stopped and let go at chosen system calls (strace
  injects SIGSTOP), so that each interleaving happens every time.
- A sign (-S, -aS) of a FIFO or a pipe (/dev/stdin, /dev/stdout on one) is
  refused before the archive is opened, as a merge target is: nothing
  waits, nothing is read from the pipe, and nothing is said about an
  incomplete archive.

Each runs as root and as user 65534 where the outcome does not depend on
privileges; every run and every wait is bounded."""
import errno
import fcntl
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_create as tc  # noqa: E402
import lockcase  # noqa: E402
from sample import sampled  # noqa: E402
from lockcase import BOUND, SHIM, ZORMUV, bounded, ended, read, shim_env  # noqa: E402

STRACE = shutil.which("strace")
USERS = (False, True) if tc.IS_ROOT else (False,)
SHORT = 20   # seconds a run that must be refused at once may take


def sanitized(program):
    out = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=60).stdout
    return "libasan" in out or "libtsan" in out


def another_writer(archive):
    return ("ZORMUV: error writing to %s (error 4). another program wrote to %s at the same time"
            " (the file system gives no lock)\n" % (archive, archive))


def incomplete(archive):
    """The start of the line of a run that found the other writer's entry
    begun (what may follow names it as another program's)."""
    return "ZORMUV: error writing to %s (error 4). the last entry of %s is incomplete" % (archive, archive)


class Base(lockcase.LockCase):
    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o777)
        # Incompressible and larger than one piece of a copy or one write
        # buffer: every run writes its entries in several writes, and the
        # first write ends within an entry.
        rng = random.Random(90)
        tc.write(self.path("big/f1"), rng.randbytes(200000))
        tc.write(self.path("big/f2"), rng.randbytes(90000))
        rc, out = tc.run(["-cf", "big.lum", "big"], self.dir)
        self.assertEqual(0, rc, out)
        for name in ("big.lum", "src.lum", "one.lum"):
            os.chmod(self.path(name), 0o644)


@unittest.skipUnless(STRACE and SHIM, "needs strace and ZOR_FAIL_CALL_LIB")
@unittest.skipIf(ZORMUV and sanitized(ZORMUV),
                 "a sanitizer's run-time makes calls of its own: the calls counted in one run are not those of the next")
class MergeBesideAnotherWriter(Base):
    """Two writers of one target without a lock, each stopped where the
    other must meet it."""

    # How the run is without the lock: the file system gives none, or the
    # caller (the test process) holds a record lock on the target.
    MODES = ("no locks", "caller's lock")
    TARGET = "r.lum"   # the target of every staged race

    def env(self, mode):
        if mode == "no locks":
            return shim_env(ZOR_FAIL_LOCK_ERRNO=errno.ENOLCK)
        return dict(os.environ)

    def hold(self, mode, name):
        """The caller's lock on name (a file held open), or None."""
        if mode != "caller's lock":
            return None
        f = open(self.path(name), "r+b")
        fcntl.lockf(f, fcntl.LOCK_EX)
        return f

    def command(self, args, nobody):
        return (tc.NOBODY if nobody else []) + [ZORMUV] + args

    @staticmethod
    def untraced_leaks(env):
        """env for a run under strace: the leak check of the sanitizer
        build does not work under ptrace."""
        return dict(env, ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":detect_leaks=0")

    def traced(self, cmd, call, log, inject=None):
        # Only the calls on the target are traced and counted (-P): the
        # run's other calls (its look at the system's list of locks, which
        # it reads again when the list changed meanwhile) vary in number.
        return [STRACE, "-f", "-o", log, "-P", self.TARGET, "-e", "trace=" + call] + \
            (["-e", inject] if inject else []) + cmd

    def call_index(self, cmd, env, call, pick, mode, target):
        """The 1-based numbers of the calls of kind `call` whose strace
        lines pick accepts, in a run of cmd alone on a fresh target."""
        self.fresh(target, self.one, False)
        os.chmod(self.path(target), 0o666)
        held = self.hold(mode, target)
        log = self.path("dry.log")
        try:
            rc, out = bounded(self.traced(cmd, call, log), self.dir, self.untraced_leaks(env))
        finally:
            if held:
                held.close()
        self.assertEqual(0, rc, out)
        with open(log) as f:
            calls = [l for l in f if re.match(r"\d+\s+%s\(" % call, l)]
        return [i + 1 for i, l in enumerate(calls) if pick(l)]

    def start_stopped(self, cmd, env, call, when, name):
        """cmd started under strace, which stops it with SIGSTOP right
        after its when-th call of kind `call`; returns the strace process
        and the stopped process's pid once it has stopped."""
        log = self.path(name + ".log")
        if os.path.exists(log):
            os.unlink(log)
        p = subprocess.Popen(self.traced(cmd, call, log, "inject=%s:signal=SIGSTOP:when=%d" % (call, when)),
                             cwd=self.dir, env=self.untraced_leaks(env), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(self.end_group, p)
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            with open(log) if os.path.exists(log) else open(os.devnull) as f:
                m = re.search(r"^(\d+)\s+--- stopped by SIGSTOP ---", f.read(), re.M)
            if m:
                return p, int(m.group(1))
            if p.poll() is not None:
                self.fail("%s ended before it stopped: %s" % (name, p.communicate()[0].decode("latin-1")))
            time.sleep(0.01)
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate(timeout=BOUND)
        self.fail(name + " did not stop")

    @staticmethod
    def end_group(p):
        """Whatever is left of a traced run (after a failed test)."""
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate(timeout=BOUND)
        elif p.stdout:
            p.stdout.close()

    def finish(self, p, pid=None):
        """Lets the stopped process go on; its exit code and output."""
        if pid is not None:
            os.kill(pid, signal.SIGCONT)
        return ended(p)

    def stored(self, archive):
        rc, out = tc.run(["-df", archive], self.dir)
        self.assertEqual(0, rc, out)
        return tc.names(self.path(archive))

    def expect_outcome(self, ended, target, entries):
        """A run that ended 0 has every one of its entries readable in the
        target once; one that failed ended 4 and named the other writer."""
        stored = self.stored(target)
        self.assertEqual("tree/a", stored[0])
        for what, (rc, out) in ended.items():
            self.assertIn(rc, (0, 4), (what, out))
            if rc == 4:
                last = out.splitlines(True)[-1]
                self.assertTrue(last == another_writer(target) or last.startswith(incomplete(target)),
                                (what, out))
            else:
                for name in entries[what]:
                    self.assertEqual(1, stored.count(name), (what, name, stored))

    def test_merge_stopped_before_its_first_write(self):
        # The merge has checked the target and opened it to append when it
        # stops; the other writer then writes the first piece of its entry
        # and stops in turn. The merge, let go, must not write behind that
        # piece (the other writer would go on behind the merge's bytes):
        # its first write lands elsewhere than where it found the end, it
        # takes back its bytes and ends 4; the other completes.
        rows = [("append", ["-af", "r.lum", "big/f1"], ["big/f1"]),
                ("merge", ["-mf", "big.lum r.lum"], ["big/f1", "big/f2"])]
        # (sampled in the slow builds: each mode, other writer and user once)
        cases = sampled([(mode, other, nobody) for mode in self.MODES for other in rows for nobody in USERS],
                        lambda c: c[0], lambda c: c[1][0], lambda c: c[2])
        for mode, (what, other, names), nobody in cases:
            with self.subTest(mode=mode, other=what, nobody=nobody):
                env = self.env(mode)
                merge = self.command(["-mf", "src.lum r.lum"], nobody)
                entries = {"merge": ["tree/b"], "other": names}
                opens = self.call_index(merge, env, "openat", lambda l: '"r.lum"' in l and "O_APPEND" in l,
                                        mode, "r.lum")
                writes = self.call_index(self.command(other, nobody), env, "write",
                                         lambda l: not re.match(r"\d+\s+write\([012],", l), mode, "r.lum")
                self.fresh("r.lum", self.one, nobody)
                held = self.hold(mode, "r.lum")
                try:
                    a, a_pid = self.start_stopped(merge, env, "openat", opens[0], "merge")
                    b, b_pid = self.start_stopped(self.command(other, nobody), env, "write", writes[0], "other")
                    ended = {"merge": self.finish(a, a_pid)}
                    ended["other"] = self.finish(b, b_pid)
                finally:
                    if held:
                        held.close()
                self.expect_outcome(ended, "r.lum", entries)
                self.assertEqual(4, ended["merge"][0], ended)
                self.assertEqual(another_writer("r.lum"), ended["merge"][1].splitlines(True)[-1], ended)
                self.assertEqual(0, ended["other"][0], ended)

    def test_an_entry_begun_by_another_writer(self):
        # An append stopped within its first entry: a merge then finds the
        # target ending within an entry and ends 4 before it writes, naming
        # the cause (no bare read error); the append, let go, completes.
        for mode, nobody in sampled([(m, n) for m in self.MODES for n in USERS], lambda c: c[0], lambda c: c[1]):
            with self.subTest(mode=mode, nobody=nobody):
                env = self.env(mode)
                append = self.command(["-af", "r.lum", "big"], nobody)
                writes = self.call_index(append, env, "write",
                                         lambda l: not re.match(r"\d+\s+write\([012],", l), mode, "r.lum")
                self.fresh("r.lum", self.one, nobody)
                held = self.hold(mode, "r.lum")
                try:
                    b, b_pid = self.start_stopped(append, env, "write", writes[0], "append")
                    size = os.stat(self.path("r.lum")).st_size
                    rc, out = bounded(self.command(["-mf", "src.lum r.lum"], nobody), self.dir, env)
                    after = os.stat(self.path("r.lum")).st_size
                    ended = {"other": self.finish(b, b_pid)}
                finally:
                    if held:
                        held.close()
                self.assertEqual(4, rc, out)
                self.assertTrue(out.splitlines(True)[-1].startswith(incomplete("r.lum")), out)
                self.assertEqual(size, after)
                self.assertEqual(0, ended["other"][0], ended)
                self.assertEqual(["big", "big/f1", "big/f2", "tree/a"], sorted(self.stored("r.lum")))

    def test_another_writer_behind_the_merges_last_write(self):
        # The merge has written all its bytes, one after the other, when
        # an append adds its entries behind them: the target no longer ends
        # where the merge's bytes end. The merge ends 4 and names the other
        # writer; its bytes, which the other's follow, stay (they are never
        # cut), and every entry reads.
        mode, nobody = "no locks", USERS[-1]
        env = self.env(mode)
        merge = self.command(["-mf", "big.lum r.lum"], nobody)
        writes = self.call_index(merge, env, "write", lambda l: not re.match(r"\d+\s+write\([012],", l),
                                 mode, "r.lum")
        self.assertGreater(len(writes), 2)
        self.fresh("r.lum", self.one, nobody)
        a, a_pid = self.start_stopped(merge, env, "write", writes[-1], "merge")
        rc, out = bounded(self.command(["-af", "r.lum", "tree/b"], nobody), self.dir, env)
        self.assertEqual(0, rc, out)
        ended = {"merge": self.finish(a, a_pid)}
        self.assertEqual(4, ended["merge"][0], ended)
        self.assertEqual(another_writer("r.lum"), ended["merge"][1].splitlines(True)[-1], ended)
        self.assertEqual(["big", "big/f1", "big/f2", "tree/a", "tree/b"], sorted(self.stored("r.lum")))


@unittest.skipUnless(SHIM, "ZOR_FAIL_CALL_LIB not set")
class MergeEveryCaller(Base):
    """A merge alone goes through as before, whatever the lock: with one,
    without (no locks, the caller's), as root and as user 65534, into a file
    that is standard output; a target that is a FIFO or a pipe is refused."""

    def test_alone(self):
        rows = [("locked", {}), ("no locks", {"ZOR_FAIL_LOCK_ERRNO": errno.ENOLCK})]
        for nobody in USERS:
            for what, values in rows:
                for caller_lock in (False, True):
                    with self.subTest(what, caller_lock=caller_lock, nobody=nobody):
                        self.fresh("r.lum", self.one, nobody)
                        held = open(self.path("r.lum"), "r+b") if caller_lock else None
                        try:
                            if held:
                                fcntl.lockf(held, fcntl.LOCK_EX)
                            rc, out = bounded((tc.NOBODY if nobody else []) + [ZORMUV, "-mf", "big.lum r.lum"],
                                              self.dir, shim_env(**values))
                        finally:
                            if held:
                                held.close()
                        self.assertEqual(0, rc, out)
                        self.assert_tests_good("r.lum", ["tree/a", "big", "big/f1", "big/f2"])

    def test_standard_output_as_the_target(self):
        # A file on standard output (>>) is merged into; a pipe is refused
        # unopened, with nothing written into it.
        # (With the lock only: a run without one says so in a line on
        # standard output, which here is the target.)
        for nobody in USERS:
            for values in ({},):
                with self.subTest(nobody=nobody):
                    self.fresh("r.lum", self.one, nobody)
                    script = 'exec "$0" "$@" >> r.lum'
                    rc, out = bounded((tc.NOBODY if nobody else []) + ["bash", "-c", script, ZORMUV, "-mf",
                                                                       "src.lum /dev/stdout"],
                                      self.dir, shim_env(**values))
                    self.assertEqual(0, rc, out)
                    self.assert_tests_good("r.lum", ["tree/a", "tree/b"])
                    self.fresh("piped", None)
                    script = '"$0" "$@" | cat > piped; exit "${PIPESTATUS[0]}"'
                    rc, out = bounded((tc.NOBODY if nobody else []) + ["bash", "-c", script, ZORMUV, "-mf",
                                                                       "src.lum /dev/stdout"],
                                      self.dir, shim_env(**values))
                    self.assertEqual(100, rc, out)
                    # (the message goes where the run's messages go)
                    said = out + read(self.path("piped")).decode("latin-1")
                    self.assertIn("ZORMUV: can't move file pointer in /dev/stdout (error 100). Illegal seek", said)
                    self.assertNotIn(b"MUV 2.01", read(self.path("piped")))


class SignOfAPipe(Base):
    """-S and -aS of a FIFO or a pipe: refused before the open, at once,
    with the merge target's text; the FIFO's writer is not read from."""

    def refused(self, out, name):
        self.assertIn("ZORMUV: can't move file pointer in %s (error 100). Illegal seek\n" % name, out)
        self.assertNotIn("incomplete", out)
        self.assertNotIn("interrupted", out)

    def run_short(self, cmd, stdin=subprocess.DEVNULL):
        # Standard error apart from standard output: where standard output
        # is named as the archive, the run's lines go to standard error.
        p = subprocess.Popen(cmd, cwd=self.dir, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True)
        try:
            out, err = p.communicate(timeout=SHORT)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate(timeout=BOUND)
            self.fail("%s waited on the pipe" % cmd)
        return p.returncode, (out + err).decode("latin-1")

    def test_fifo(self):
        rows = [["-Sf", "ff"], ["-aSf", "ff", "tree/b"]]
        for nobody in USERS:
            for args in rows:
                for writer in (False, True):
                    with self.subTest(args=args, writer=writer, nobody=nobody):
                        fifo = self.path("ff")
                        if os.path.lexists(fifo):
                            os.unlink(fifo)
                        os.mkfifo(fifo)
                        os.chmod(fifo, 0o666)
                        # A writer that waits for a reader gets the whole of
                        # one.lum through, afterwards.
                        feed = subprocess.Popen(["sh", "-c", 'exec cat one.lum > ff'], cwd=self.dir,
                                                start_new_session=True) if writer else None
                        try:
                            rc, err = self.run_short((tc.NOBODY if nobody else []) + [ZORMUV] + args)
                            if feed:
                                self.assertIsNone(feed.poll())
                                with open(fifo, "rb") as f:
                                    self.assertEqual(self.one, f.read())
                                feed.wait(BOUND)
                        finally:
                            if feed and feed.poll() is None:
                                os.killpg(feed.pid, signal.SIGKILL)
                                feed.wait(BOUND)
                        self.assertEqual(100, rc, err)
                        self.refused(err, "ff")

    def test_pipe_on_a_standard_stream(self):
        for nobody in USERS:
            for args, name in ((["-Sf", "/dev/stdin"], "/dev/stdin"),
                               (["-aSf", "/dev/stdin", "tree/b"], "/dev/stdin"),
                               (["-Sf", "/dev/stdout"], "/dev/stdout")):
                with self.subTest(args=args, nobody=nobody):
                    cmd = (tc.NOBODY if nobody else []) + [ZORMUV] + args
                    if name == "/dev/stdin":
                        feed = subprocess.Popen(["cat", self.path("one.lum")], stdout=subprocess.PIPE)
                        try:
                            rc, err = self.run_short(cmd, stdin=feed.stdout)
                        finally:
                            feed.stdout.close()
                            feed.wait(BOUND)
                    else:
                        rc, err = self.run_short(cmd)
                    self.assertEqual(100, rc, err)
                    self.refused(err, name)


if __name__ == "__main__":
    unittest.main()
