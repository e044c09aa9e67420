"""End-to-end tests of archives written to standard output: into a pipe, a
FIFO, or a file that standard output was sent to with > or >>, named
/dev/stdout, /dev/fd/1 or /proc/self/fd/1, or DEFAULT.LUM when that is
standard output; by create, append, the merge target and sign. Every line
the run prints (warnings, -v lines, -n statistics, errors) goes to
standard error, none into the archive, which the independent reader
(tests/archive-format/muvfmt.py) reads back whole. As root and as user
65534, with standard error open, closed (2>&-) or the archive as well."""
import errno
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "sign"))
import test_create as tc  # noqa: E402
import muvfmt  # noqa: E402
import signenv  # noqa: E402

ZORMUV = tc.ZORMUV
SHIM = os.environ.get("ZOR_FAIL_CALL_LIB")
IS_ROOT = os.geteuid() == 0
NOBODY = 65534
BOUND = 120
STATISTICS = "Printing program statistics for ZORMUV..."
FIFO_WARNING = "ZORMUV: warning: 'tree/p' is not a file, directory or link; it is not in the archive"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def users():
    return [None, NOBODY] if IS_ROOT else [None]


def no_text(test, data):
    """No line of the tool in the archive bytes."""
    for text in (b"ZORMUV", b"Printing program", b"Files processed", b"a tree/"):
        at = data.find(text)
        test.assertEqual(-1, at, "text in the archive at %d: %r" % (at, data[max(at - 20, 0):at + 80]))


def stored(data):
    """The names the independent reader finds in the archive bytes (it
    raises for anything that is not a whole archive)."""
    return [e.name_bytes.decode("latin-1") for e in muvfmt.read_archive(data)[1]]


def launch(args, cwd, stdout, stderr, user=None, env=None, pipe=False):
    """zormuv with the given standard output, or with pipe into a pipe that
    its shell made (as the user: the pipe is that user's, so that it can
    be opened again as /dev/stdout) and that cat copies to stdout; stderr is
    "pipe", "closed" (2>&-) or "out" (2>&1). Returns (exit code, what
    standard error got)."""
    redirect = {"pipe": "", "closed": " 2>&-", "out": " 2>&1"}[stderr]
    script = 'set -o pipefail; "$@"%s | cat' % redirect if pipe else 'exec "$@"%s' % redirect
    cmd = ["bash", "-c", script, "bash", ZORMUV] + args
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
    p = subprocess.run(cmd, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE, env=env, timeout=BOUND)
    return p.returncode, p.stderr.decode("latin-1")


class StdoutArchive(tc.TempDirCase):
    def setUp(self):
        super().setUp()
        for name, size in (("tree/a", 3000), ("tree/b/c", 70_000), ("tree/b/d", 10)):
            tc.write(self.path(name), os.urandom(size))
        os.mkfifo(self.path("tree/p"))
        # (a file of another user's can not be opened again through
        # /dev/stdout by user 65534)
        subprocess.run(["chmod", "-R", "a+rwX", self.path("tree")], check=True)
        rc, out = tc.run(["-cf", "base.lum", "tree/a"], self.dir)
        self.assertEqual(0, rc, out)
        rc, out = tc.run(["-cf", "m1.lum", "tree/b/d"], self.dir)
        self.assertEqual(0, rc, out)
        self.base = read(self.path("base.lum"))

    def out_file(self, name, data, user):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        if user is not None:
            os.chown(path, user, user)
        return path

    def run_to(self, where, args, user, stderr, start=b"", env=None):
        """Runs zormuv with standard output going where ("pipe", ">", ">>",
        "fifo"); returns (exit code, standard error, archive bytes)."""
        if where == "pipe":
            got = self.path("from.pipe")
            with open(got, "wb") as sink:
                rc, err = launch(args, self.dir, sink, stderr, user, env, pipe=True)
            return rc, err, read(got)
        if where == "fifo":
            fifo = self.path("out.fifo")
            if os.path.lexists(fifo):
                os.unlink(fifo)
            os.mkfifo(fifo)
            os.chmod(fifo, 0o666)
            got = self.path("from.fifo")
            with open(got, "wb") as sink:
                cat = subprocess.Popen(["cat", fifo], stdout=sink)
                try:
                    with open(fifo, "wb") as w:
                        rc, err = launch(args, self.dir, w, stderr, user, env)
                finally:
                    cat.wait(BOUND)
            return rc, err, read(got)
        path = self.out_file("out.lum", start, user)
        with open(path, "ab" if where == ">>" else "wb") as f:
            rc, err = launch(args, self.dir, f, stderr, user, env)
        return rc, err, read(path)

    def check(self, what, rc, err, data, names, lines, stderr, start=b""):
        self.assertEqual(0, rc, err)
        no_text(self, data)
        self.assertTrue(data.startswith(start), what)
        got = stored(data)
        for name in names:
            self.assertEqual(1, got.count(name), (name, got))
        if stderr == "pipe":
            for line in lines:
                self.assertIn(line, err.splitlines(), err)

    def test_create_append_and_default_archive(self):
        """Warnings, -v lines and statistics of create and append go to
        standard error wherever standard output leads; the archive is whole."""
        rows = []
        for name in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
            for where in ("pipe", ">", ">>", "fifo"):
                rows.append(("create " + name, where, ["-cvnf", name, "tree"], b"",
                             ["tree/a", "tree/b/c", "tree/b/d"],
                             [FIFO_WARNING, "a tree/b/c", STATISTICS, "Files processed: 5"]))
        for where in (">>", ">"):
            start = self.base if where == ">>" else b""
            rows.append(("append", where, ["-avnf", "/dev/stdout", "tree/b"], start,
                         ["tree/b/c", "tree/b/d"] + (["tree/a"] if start else []),
                         ["a tree/b/c", "a tree/b/d", STATISTICS]))
        rows.append(("append", "pipe", ["-avnf", "/dev/stdout", "tree/b"], b"", ["tree/b/c"],
                     ["a tree/b/c", STATISTICS]))
        # Without -f the archive is DEFAULT.LUM, here standard output.
        rows.append(("DEFAULT.LUM", "DEFAULT.LUM", ["-cvn", "tree"], b"", ["tree/a", "tree/b/c"],
                     [FIFO_WARNING, "a tree/a", STATISTICS]))
        for what, where, args, start, names, lines in rows:
            for user in users():
                for stderr in ("pipe", "closed", "out"):
                    with self.subTest(what, where=where, user=user, stderr=stderr):
                        if where == "DEFAULT.LUM":
                            path = self.out_file("DEFAULT.LUM", b"", user)
                            with open(path, "wb") as f:
                                rc, err = launch(args, self.dir, f, stderr, user)
                            data = read(path)
                        else:
                            rc, err, data = self.run_to(where, args, user, stderr, start)
                        self.check(what, rc, err, data, names, lines, stderr, start)

    def test_merge_target(self):
        """The statistics of a merge into standard output (>>) stay out of
        the target."""
        for user in users():
            for stderr in ("pipe", "closed", "out"):
                with self.subTest(user=user, stderr=stderr):
                    os.chmod(self.path("m1.lum"), 0o644)
                    rc, err, data = self.run_to(">>", ["-mnf", "m1.lum /dev/stdout"], user, stderr, self.base)
                    self.check("merge", rc, err, data, ["tree/a", "tree/b/d"], [STATISTICS], stderr,
                               self.base)

    @unittest.skipUnless(SHIM, "ZOR_FAIL_CALL_LIB not set")
    def test_without_a_lock(self):
        """Where the file system gives no lock, the warning that says so goes
        to standard error: the run's check of its own writes does not find
        the tool's text in the archive and take it for another writer."""
        env = dict(os.environ, LD_PRELOAD=SHIM, ZOR_FAIL_LOCK_ERRNO=str(errno.ENOLCK),
                   ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0")
        rows = [("append", ">>", ["-avf", "/dev/stdout", "tree/b"], self.base, ["tree/a", "tree/b/c"]),
                ("create", ">", ["-cvf", "/dev/stdout", "tree/b"], b"", ["tree/b/c", "tree/b/d"]),
                ("create", ">>", ["-cvnf", "/proc/self/fd/1", "tree/b"], b"", ["tree/b/c"])]
        for what, where, args, start, names in rows:
            for user in users():
                for stderr in ("pipe", "closed"):
                    with self.subTest(what, where=where, user=user, stderr=stderr):
                        rc, err, data = self.run_to(where, args, user, stderr, start, env)
                        self.check(what, rc, err, data, names,
                                   ["ZORMUV: warning: /dev/stdout can not be locked (%s); this run writes"
                                    " without a lock" % os.strerror(errno.ENOLCK)]
                                   if "/dev/stdout" in args else ["a tree/b/c"], stderr, start)

    def test_failures_are_said_on_standard_error(self):
        """A run that fails says why on standard error, before or after it
        opened the archive; standard output gets no text."""
        rows = [(["-cf", "/dev/stdout", "-Q", "tree"], 20, "ZORMUV: unknown command option Q"),
                (["-cf", "/dev/stdout", "tree/a", "gone"], 44, "ZORMUV: file 'gone' is inaccessible"),
                (["-c", "-f", "/dev/stdout", "-backup", "tree/a"], 0,
                 "ZORMUV: option -backup not supported on non-Windows platforms (option ignored)")]
        for args, code, line in rows:
            for where in ("pipe", ">"):
                for user in users():
                    with self.subTest(args=args, where=where, user=user):
                        rc, err, data = self.run_to(where, args, user, "pipe")
                        self.assertEqual(code, rc, err)
                        self.assertTrue(any(l.startswith(line) for l in err.splitlines()), err)
                        no_text(self, data)
                        if code == 0:
                            self.assertEqual(["tree/a"], stored(data))

    def test_standard_output_not_the_archive(self):
        """Standard output that is not the archive keeps the lines."""
        for where in ("pipe", ">"):
            with self.subTest(where=where):
                path = self.path("o.txt")
                with open(path, "wb") as f:
                    p = subprocess.run([ZORMUV, "-cvnf", "x.lum", "tree/b"], cwd=self.dir, timeout=BOUND,
                                       stdout=subprocess.PIPE if where == "pipe" else f,
                                       stderr=subprocess.PIPE)
                out = p.stdout.decode() if where == "pipe" else read(path).decode()
                self.assertEqual(0, p.returncode, p.stderr)
                self.assertEqual(b"", p.stderr)
                self.assertIn("a tree/b/c", out.splitlines())
                self.assertIn(STATISTICS, out.splitlines())
                self.assertEqual(["tree/b", "tree/b/c", "tree/b/d"], sorted(stored(read(self.path("x.lum")))))


class SignedStdoutArchive(signenv.SignedTestCase):
    """A signed create into a file that standard output was sent to, and a
    sign of one appended to (>>): the messages of signing stay out of the
    archive, which verifies."""
    PREFIX = "zorstdout-sign-"

    def test_signed(self):
        work = os.path.join(self.dir, "work")
        tc.write(os.path.join(work, "tree", "f"), os.urandom(5000))
        tc.write(os.path.join(work, "tree", "g"), b"g\n")
        rc, out = self.run_tool("-cf", "plain.lum", "tree/g", cwd=work)
        self.assertEqual(0, rc, out)
        rows = [("signed create", "wb", ["-cvnSf", "/dev/stdout", "tree"], b""),
                ("sign", "ab", ["-Snf", "/dev/stdout"], read(os.path.join(work, "plain.lum")))]
        for what, mode, args, start in rows:
            with self.subTest(what):
                path = os.path.join(work, "s.lum")
                with open(path, "wb") as f:
                    f.write(start)
                with open(path, mode) as f:
                    p = subprocess.run([signenv.ZORMUV] + args + self.sign_args(), cwd=work, env=self.env,
                                       stdout=f, stderr=subprocess.PIPE, timeout=BOUND)
                err = p.stderr.decode("latin-1")
                self.assertEqual(0, p.returncode, err)
                self.assertIn(STATISTICS, err.splitlines())
                data = read(path)
                no_text(self, data)
                self.assertIn("SIGNATURE.SMF", stored(data))
                rc, out = self.run_tool("-tVf", "s.lum", cwd=work)
                self.assertEqual(0, rc, out)


if __name__ == "__main__":
    unittest.main()
