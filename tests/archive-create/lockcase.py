"""What the tests of the archive's writers and its lock share: a run of the
tool bounded in time, the environment of the preloaded fail_call_at, and a
case with a small tree and two archives made from it (one.lum holds tree/a,
src.lum tree/b), an archive put in place afresh and a check that one is
good."""
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_create as tc  # noqa: E402

ZORMUV = tc.ZORMUV
SHIM = os.environ.get("ZOR_FAIL_CALL_LIB")
BOUND = 60   # seconds any one run may take; a run that hangs fails the test


def read(path):
    with open(path, "rb") as f:
        return f.read()


def shim_env(**values):
    """The environment with fail_call_at preloaded and values set."""
    # (the sanitizer build's run-time must otherwise come first)
    env = dict(os.environ, LD_PRELOAD=SHIM,
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    env.update({k: str(v) for k, v in values.items()})
    return env


def bounded(cmd, cwd, env=None, stdin=subprocess.DEVNULL):
    """Exit code and output (both streams) of cmd; a run that outlives
    BOUND is ended with everything it started (flock(1) leaves its child
    behind), and fails."""
    p = subprocess.Popen(cmd, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         env=env, start_new_session=True)
    return ended(p)


def ended(p, group=True):
    """Exit code and output of the started process p once it ends; one that
    outlives BOUND is killed (with group, with everything it started: p
    leads a session of its own) and fails."""
    try:
        out, _ = p.communicate(timeout=BOUND)
    except subprocess.TimeoutExpired:
        if group:
            os.killpg(p.pid, signal.SIGKILL)
        else:
            p.kill()
        p.communicate(timeout=BOUND)
        raise
    return p.returncode, out.decode("latin-1")


class LockCase(tc.TempDirCase):
    def setUp(self):
        super().setUp()
        for name in ("tree/a", "tree/b", "tree/sub/c"):
            tc.write(self.path(name), name.encode() * 50)
        for archive, member in (("one.lum", "tree/a"), ("src.lum", "tree/b")):
            rc, out = tc.run(["-cf", archive, member], self.dir)
            self.assertEqual(0, rc, out)
        self.one = read(self.path("one.lum"))

    def fresh(self, name, data, nobody=False):
        """name removed, then (unless data is None) written with data,
        owned by user 65534 with nobody."""
        path = self.path(name)
        if os.path.lexists(path):
            os.unlink(path)
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
            if nobody:
                os.chown(path, 65534, 65534)

    def assert_tests_good(self, name, expected):
        """The archive name tests good, has one header and holds the
        entries expected."""
        rc, out = tc.run(["-df", name], self.dir)
        self.assertEqual(0, rc, out)
        self.assertEqual(1, read(self.path(name)).count(b"MUV 2.01"))
        # A walk lists a folder in the order the file system gives.
        self.assertEqual(sorted(expected), sorted(tc.names(self.path(name))))
