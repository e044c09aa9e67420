"""Every allocation of representative runs of the real zormuv (and zcp)
fails once, in turn, through the preloaded fail_alloc_at: no run ends by a
signal, none ends 0 with data missing, none leaves a new archive or any
other file behind or changes one that was there, and every run that memory
ended says "ZORMUV: can not allocate new memory" and exits 2 (whatever
layer ran out: a crypto, manifest or SSL code is no memory message).

A short run is swept over every allocation after the start-up that every
run shares (over DENSE of them spread evenly when there are more) and over
ZOR_OOM_SWEEP_SAMPLES points of the start-up; one of thousands (signing,
verifying) over ZOR_OOM_SWEEP_SAMPLES points spread evenly (default 6).

The signed runs (create over http and https, append, -M, -xVf) are swept
again over the allocations the program's own code asks for (the caller in
the tool or its libraries), OWN_SAMPLES of them spread evenly (all of them
with ZOR_OOM_SWEEP_SAMPLES=all), and with memory that stays exhausted from
EXHAUSTED points on. The preload cannot stand in for a sanitizer's
allocator: under ASan the sweep is skipped.

OpenSSL's own allocations are failed once each too, counted by the caller's
library (libcrypto, libssl: LIB_SAMPLES points spread evenly) over the
verifications (-xVf, -Mvf, -tVf) and a signed create; and the address space
is limited (ulimit -v) in 8 KiB steps across the edge below which a run
cannot start, SCAN_STEPS of them, for -xVf, -tVf and a signed create."""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "archive-old"))
sys.path.insert(0, os.path.join(HERE, "..", "sign"))
import oldfixture  # noqa: E402
import signenv  # noqa: E402
import test_sign_https as https  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
from sanitizer import sanitized  # noqa: E402

ZORMUV = os.environ.get("ZORMUV", "")
ZCP = os.path.join(os.environ.get("ZOR_TOOLS_DIR", ""), "zcp")
FAIL_ALLOC_LIB = os.environ.get("ZOR_FAIL_ALLOC_LIB", "")
_SAMPLES = os.environ.get("ZOR_OOM_SWEEP_SAMPLES", "6")
EVERY = _SAMPLES == "all"
SAMPLES = 1000000 if EVERY else int(_SAMPLES)
# Allocation points of the program's own code failed per signed run, and
# points from which memory stays exhausted (more with a larger SAMPLES).
OWN_SAMPLES = 1000000 if EVERY else SAMPLES + 2
EXHAUSTED = 1000000 if EVERY else max(3, SAMPLES // 2)
# OpenSSL's allocations failed per run, counted by the caller's library.
LIB_SAMPLES = 1000000 if EVERY else 2 * SAMPLES + 4
# 8 KiB steps of the address-space scan below the least limit a run needs.
SCAN_STEPS = 100000 if EVERY else 4 * SAMPLES + 8
# The allocations after the start-up that every run shares are all failed
# in a run with up to this many of them; past that, this many are spread
# over them.
DENSE = 80
NO_MEMORY = "ZORMUV: can not allocate new memory"


def ends_for_memory(said):
    """Whether the run's last word is the memory message. The code-page
    library says on standard error which of its tables it could not get;
    that line may follow the tool's own (stdout is taken first)."""
    lines = [l for l in said.splitlines() if not l.startswith("rscpml: Cannot get ")]
    return bool(lines) and lines[-1] == NO_MEMORY


def entries(listing):
    """The entry lines of a listing (without the archive's name)."""
    return [line for line in listing.splitlines() if not line.startswith(b"ZORMUV:")]


def spread(first, last, n):
    """n numbers spread evenly from first to last (all of them when there
    are no more)."""
    if last - first + 1 <= n:
        return list(range(first, last + 1))
    n = max(n, 2)
    return sorted({first + (last - first) * i // (n - 1) for i in range(n)})


def points(count, startup):
    """The allocation numbers to fail: SAMPLES spread evenly over the
    start-up (its first startup allocations) and every one after it; a run
    of thousands is sampled evenly from its first to its last."""
    if count <= 0:
        return []
    if count - startup > 5 * DENSE:
        return spread(1, count, SAMPLES)
    head = set(spread(1, min(startup, count), SAMPLES))
    tail = (set(range(startup + 1, count + 1)) if count - startup <= DENSE
            else set(spread(startup + 1, count, DENSE)))
    return sorted(head | tail)


def tree_of(root):
    """Every file below root (relative name: bytes) and every folder."""
    files = {}
    dirs = set()
    for d, subdirs, names in os.walk(root):
        rel = os.path.relpath(d, root)
        dirs.add(rel)
        for name in names:
            path = os.path.join(d, name)
            # A link is stored as what it leads to.
            with open(path, "rb") as f:
                files[os.path.join(rel, name)] = f.read()
    return files, dirs


def in_order(expected, out):
    """True when every line of expected stands in out, in order (a library
    may add a line of its own)."""
    lines = iter(out.splitlines())
    return all(any(line == got for got in lines) for line in expected.splitlines())


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
@unittest.skipUnless(FAIL_ALLOC_LIB and os.path.exists(FAIL_ALLOC_LIB), "fail_alloc_at not built")
class AllocationSweep(signenv.SignedTestCase):
    PREFIX = "zoroom-"
    LIMIT = 100000

    @classmethod
    def setUpClass(cls):
        if sanitized(ZORMUV):
            raise unittest.SkipTest("the sanitizer's allocator cannot be replaced by the preload")
        super().setUpClass()
        cls.tree = os.path.join(cls.dir, "tree")
        os.makedirs(os.path.join(cls.tree, "sub"))
        for i in range(3):
            with open(os.path.join(cls.tree, "f%d" % i), "wb") as f:
                f.write(bytes((i * 7 + k * 13) % 251 for k in range(3000 + 500 * i)))
            with open(os.path.join(cls.tree, "sub", "g%d" % i), "wb") as f:
                f.write(b"line %d\n" % i * 50)
        os.symlink("f0", os.path.join(cls.tree, "lnk"))
        tls = os.path.join(cls.dir, "tls")
        cls.https, cls.https_url = https.https_authority(tls, cls.authority.reply, limit=100000)
        cls.https_env = dict(cls.env, ZORMANIFEST_SSL_PSE=os.path.join(tls, "client.pse"))
        cls.work = os.path.join(cls.dir, "work")
        os.makedirs(cls.work)
        cls.plain = os.path.join(cls.dir, "plain.lum")
        cls.signed = os.path.join(cls.dir, "signed.lum")
        for args in (["-cf", cls.plain, "tree"], ["-cf", cls.signed, "-S"] + cls.sign_args() + ["tree"]):
            p = subprocess.run([ZORMUV] + args, cwd=cls.dir, env=cls.env, capture_output=True, timeout=120)
            assert p.returncode == 0, p.stdout + p.stderr
        cls.manifest = os.path.join(cls.dir, "m")
        os.makedirs(cls.manifest)
        p = subprocess.run([ZORMUV, "-xVf", cls.signed, "-manifest", "SIGNATURE.SMF"], cwd=cls.manifest,
                           env=cls.env, capture_output=True, timeout=120)
        assert p.returncode == 0, p.stdout + p.stderr
        # The allocations of a run that ends right after the start-up.
        p = subprocess.run([ZORMUV, "-x"], env=dict(cls.env, LD_PRELOAD=FAIL_ALLOC_LIB, ZOR_FAIL_ALLOC_COUNT="1"),
                           capture_output=True, timeout=60)
        cls.startup = int(p.stderr.decode().strip().rsplit("allocations=", 1)[1])
        cls.old = os.path.join(cls.dir, "old.muv")
        oldfixture.write_archive(cls.old, [e for e in oldfixture.standard_entries() if e.name != "big.txt"])

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "https"):
            cls.https.close()
        super().tearDownClass()

    def fresh(self, template=None):
        """An empty work folder, or a copy of template."""
        shutil.rmtree(self.work, ignore_errors=True)
        if template is None:
            os.makedirs(self.work)
        else:
            shutil.copytree(template, self.work, symlinks=True)
        return self.work

    def run_at(self, program, args, cwd, at=None, env=None, own=False, exhausted=False, libs=None):
        env = dict(env or self.env, LD_PRELOAD=FAIL_ALLOC_LIB)
        if own:
            env["ZOR_FAIL_ALLOC_OWN"] = "1"
        if libs:
            env["ZOR_FAIL_ALLOC_LIBS"] = libs
        if at is None:
            env["ZOR_FAIL_ALLOC_COUNT"] = "1"
        else:
            env["ZOR_FAIL_ALLOC_FROM" if exhausted else "ZOR_FAIL_ALLOC_AT"] = str(at)
        p = subprocess.run([program] + args, cwd=cwd, env=env, capture_output=True, timeout=120)
        return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")

    def sweep(self, args, prepare, complete, unchanged=(), gone=(), program=None, env=None, kept=None,
              own=False, exhausted=False, produced=(), libs=None):
        """Fails each point of the run of args in the folder prepare() gives
        (with own, only allocations of the program's own code are counted;
        with exhausted, every allocation from the point on fails).
        complete(folder, out) tells whether a run that ended 0 did all its
        work; the files in unchanged must keep their bytes, those in gone
        must not be there after a failed run, and a failed run leaves no
        name in the folder that was not there before but those in produced
        (what it was asked to make). Returns the failures found."""
        program = program or ZORMUV
        rc, out, err = self.run_at(program, args, prepare(), env=env, own=own, libs=libs)
        self.assertEqual(0, rc, out + err)
        count = int(err.strip().rsplit("allocations=", 1)[1])
        before = {name: open(name, "rb").read() for name in unchanged}
        if libs:
            # OpenSSL's first allocations (its start at the crypto library's
            # load) each, then the rest sampled.
            at_points = sorted(set(range(1, min(count, 8) + 1)) | set(spread(1, count, LIB_SAMPLES)))
        elif own:
            at_points = spread(1, count, EXHAUSTED if exhausted else OWN_SAMPLES)
        else:
            at_points = points(count, self.startup)
        failures = []
        for at in at_points:
            cwd = prepare()
            names = set(os.listdir(cwd))
            rc, out, err = self.run_at(program, args, cwd, at, env, own=own, exhausted=exhausted, libs=libs)
            said = (out + err).strip()
            why = None
            if rc < 0 or rc >= 126:
                why = "ended by signal or loader (%d)" % rc
            elif rc == 0 and not complete(cwd, out):
                why = "ended 0 with work missing"
            elif rc != 0 and (rc != 2 or not (said.endswith(NO_MEMORY) or out.strip().endswith(NO_MEMORY))):
                # Only the memory message is the cause of a memory failure
                # (a library may have said on standard error what it could
                # not do).
                why = "exit %d" % rc
            elif rc != 0 and [g for g in gone if os.path.exists(os.path.join(cwd, g))]:
                why = "left a new archive"
            elif rc != 0 and set(os.listdir(cwd)) - names - set(produced) - set(gone):
                why = "left %s" % sorted(set(os.listdir(cwd)) - names - set(produced) - set(gone))
            if rc != 0 and kept is not None and not kept(cwd):
                why = "changed the target"
            for name, data in before.items():
                if open(name, "rb").read() != data:
                    why = "changed %s" % name
            if why is not None:
                failures.append("%s %d of %d: %s: %s" % ("exhausted from" if exhausted else "allocation", at, count,
                                                         why, said[-200:]))
        return failures

    def check(self, failures):
        self.assertEqual([], failures, "\n".join(failures))

    # -- the runs ----------------------------------------------------------
    def listing(self, archive):
        p = subprocess.run([ZORMUV, "-tvf", archive], cwd=self.dir, env=self.env, capture_output=True, timeout=60)
        return p.returncode, p.stdout

    def test_create(self):
        expected = self.listing(self.plain)[1]

        def prepare():
            cwd = self.fresh()
            shutil.copytree(self.tree, os.path.join(cwd, "tree"), symlinks=True)
            return cwd

        def complete(cwd, out):
            rc, listed = self.listing(os.path.join(cwd, "c.lum"))
            return rc == 0 and entries(listed) == entries(expected)
        self.check(self.sweep(["-cvf", "c.lum", "tree"], prepare, complete, gone=["c.lum"]))

    def signed_create(self, url, env, **how):
        def prepare():
            cwd = self.fresh()
            shutil.copytree(self.tree, os.path.join(cwd, "tree"), symlinks=True)
            return cwd

        def complete(cwd, out):
            return "successfully created" in out and self.listing(os.path.join(cwd, "s.lum"))[0] == 0
        return self.sweep(["-cvf", "s.lum", "-S"] + self.sign_args(url) + ["tree"], prepare, complete,
                          gone=["s.lum"], env=env, **how)

    def test_signed_create_over_http(self):
        self.check(self.signed_create(None, self.env))

    def test_signed_create_over_https(self):
        self.check(self.signed_create(self.https_url, self.https_env))

    def test_signed_create_at_the_network_set_up_and_connect(self):
        """The allocations of the program's own code just before the
        connection to the authority stands (the network interface's set-up
        and its connect) each end as memory, never as a connection that
        failed. The connection is found by a bounded search over the point
        from which memory stays exhausted, in the manifest trace (level
        2)."""
        args = ["-cf", "s.lum", "-S"] + self.sign_args() + ["tree"]
        env = dict(self.env, ZORMANIFEST_TRACELEVEL="2")

        def attempt(at, exhausted):
            cwd = self.fresh()
            shutil.copytree(self.tree, os.path.join(cwd, "tree"), symlinks=True)
            rc, out, err = self.run_at(ZORMUV, args, cwd, at, env, own=True, exhausted=exhausted)
            trace = os.path.join(cwd, "dev_zormanifest.trc")
            text = open(trace, "rb").read().decode("latin-1") if os.path.exists(trace) else ""
            return rc, (out + err).strip(), text

        cwd = self.fresh()
        shutil.copytree(self.tree, os.path.join(cwd, "tree"), symlinks=True)
        rc, out, err = self.run_at(ZORMUV, args, cwd, env=env, own=True)
        self.assertEqual(0, rc, out + err)
        lo, hi = 0, int(err.strip().rsplit("allocations=", 1)[1]) + 1
        # The least point from which on memory may stay exhausted and the
        # connection still stands.
        for _ in range(40):
            if hi - lo <= 1:
                break
            mid = (lo + hi) // 2
            if "Connected to host/proxy" in attempt(mid, True)[2]:
                hi = mid
            else:
                lo = mid
        steps = set()
        failures = []
        for at in range(max(1, hi - 12), hi):
            rc, said, trace = attempt(at, False)
            for step in ("NiInit()", "NiRawHandle("):
                if step in trace:
                    steps.add(step)
            if rc != 0 and (rc != 2 or not ends_for_memory(said)):
                failures.append("allocation %d: exit %d: %s" % (at, rc, said[-200:]))
        self.check(failures)
        self.assertEqual({"NiInit()", "NiRawHandle("}, steps, "the points before the connection")

    def extraction(self, args, archive, expected, **how):
        def complete(cwd, out):
            return tree_of(os.path.join(cwd, "tree")) == expected
        return self.sweep(args + [archive], self.fresh, complete, unchanged=[archive], produced=["tree"], **how)

    def test_extract_and_verify(self):
        expected = tree_of(self.tree)
        for args, archive in ((["-xvf"], self.plain), (["-xVf"], self.signed)):
            with self.subTest(args=args):
                self.check(self.extraction(args, archive, expected))

    def test_verify_external_manifest(self):
        def prepare():
            cwd = self.fresh()
            shutil.copy(os.path.join(self.manifest, "SIGNATURE.SMF"), cwd)
            shutil.copytree(self.tree, os.path.join(cwd, "tree"), symlinks=True)
            return cwd
        self.check(self.sweep(["-Mvf", "SIGNATURE.SMF"], prepare,
                              lambda cwd, out: "successfully validated" in out))

    def verify_external(self, **how):
        def prepare():
            cwd = self.fresh()
            shutil.copy(os.path.join(self.manifest, "SIGNATURE.SMF"), cwd)
            shutil.copytree(self.tree, os.path.join(cwd, "tree"), symlinks=True)
            return cwd
        return self.sweep(["-Mvf", "SIGNATURE.SMF"], prepare, lambda cwd, out: "successfully validated" in out,
                          **how)

    def signed_append(self, **how):
        with open(self.signed, "rb") as f:
            original = f.read()

        def prepare():
            cwd = self.fresh()
            shutil.copy(self.signed, os.path.join(cwd, "a.lum"))
            shutil.copytree(self.tree, os.path.join(cwd, "tree"), symlinks=True)
            with open(os.path.join(cwd, "new.txt"), "wb") as f:
                f.write(b"appended\n" * 40)
            return cwd

        def complete(cwd, out):
            rc, listed = self.listing(os.path.join(cwd, "a.lum"))
            return rc == 0 and b"new.txt" in listed and "successfully created" in out

        def kept(cwd):
            with open(os.path.join(cwd, "a.lum"), "rb") as f:
                return f.read() == original
        return self.sweep(["-SVavf", "a.lum"] + self.sign_args() + ["new.txt"], prepare, complete, kept=kept,
                          **how)

    def signed_runs(self, **how):
        expected = tree_of(self.tree)
        runs = (("signed create over http", lambda: self.signed_create(None, self.env, **how)),
                ("signed create over https", lambda: self.signed_create(self.https_url, self.https_env, **how)),
                ("signed append", lambda: self.signed_append(**how)),
                ("-M", lambda: self.verify_external(**how)),
                ("-xVf", lambda: self.extraction(["-xVf"], self.signed, expected, **how)))
        for name, run in runs:
            with self.subTest(run=name):
                self.check(run())

    def test_signed_runs_at_own_allocations(self):
        self.signed_runs(own=True)

    def test_signed_runs_with_memory_exhausted(self):
        self.signed_runs(own=True, exhausted=True)

    def listing_verified(self, archive, **how):
        _, expected = self.listing(archive)
        p = subprocess.run([ZORMUV, "-tVf", archive], cwd=self.dir, env=self.env, capture_output=True, timeout=60)
        self.assertEqual(0, p.returncode, p.stdout + p.stderr)
        return self.sweep(["-tVf", archive], self.fresh,
                          lambda cwd, out: in_order(p.stdout.decode("latin-1"), out), unchanged=[archive], **how)

    def test_signed_runs_at_openssl_allocations(self):
        """One allocation of OpenSSL's fails, counted by the library that
        asked: memory, never a decode error, a bad signature, an unknown
        signer or a library that could not be loaded."""
        expected = tree_of(self.tree)
        runs = (("-xVf", lambda: self.extraction(["-xVf"], self.signed, expected, libs="libcrypto")),
                ("-Mvf", lambda: self.verify_external(libs="libcrypto")),
                ("-tVf", lambda: self.listing_verified(self.signed, libs="libcrypto")),
                ("signed create over http",
                 lambda: self.signed_create(None, self.env, libs="libcrypto,libssl")),
                ("signed create over https",
                 lambda: self.signed_create(self.https_url, self.https_env, libs="libcrypto,libssl")))
        for name, run in runs:
            with self.subTest(run=name):
                self.check(run())

    def test_openssl_default_context_start(self):
        """OpenSSL starts its default library context (its locks, provider
        store and default provider) once; a start that failed for memory
        leaves it without its locks. Each of OpenSSL's allocations around
        the first PSE read of a signed create (where OpenSSL would start
        it on first use) and of the crypto library's load fails once: the
        run succeeds, or says memory with 2 and leaves no archive; it never
        ends by a signal. The first PSE read is found as the allocations of
        a run whose key is not there (it ends before reading one)."""
        def prepare():
            cwd = self.fresh()
            shutil.copytree(self.tree, os.path.join(cwd, "tree"), symlinks=True)
            return cwd
        libs = "libcrypto,libssl"
        args = ["-cVf", "s.lum", "tree"] + self.sign_args()
        rc, out, err = self.run_at(ZORMUV, ["-cVf", "s.lum", "tree", "-tsaurl", self.tsa.url, "-key", "none.pse",
                                            "-pwd", "test"], prepare(), libs=libs)
        self.assertNotEqual(0, rc, out + err)
        before_read = int(err.strip().rsplit("allocations=", 1)[1])
        # The load: OpenSSL's start there, sampled; before the first read:
        # every fourth allocation (a start that failed leaves a lock unmade
        # for some dozens of them).
        at_points = sorted(set(spread(1, 400, 8)) | set(range(max(1, before_read - 56), before_read + 8, 4)))
        failures = []
        for at in at_points:
            cwd = prepare()
            rc, out, err = self.run_at(ZORMUV, args, cwd, at, libs=libs)
            said = (out + err).strip()
            left = os.path.exists(os.path.join(cwd, "s.lum"))
            if rc < 0 or rc >= 126:
                failures.append("allocation %d: ended by signal (%d), archive %s" % (at, rc, "left" if left else "gone"))
            elif rc == 0 and not self.listing(os.path.join(cwd, "s.lum"))[0] == 0:
                failures.append("allocation %d: ended 0 without an archive" % at)
            elif rc != 0 and (rc != 2 or not ends_for_memory(said)):
                failures.append("allocation %d: exit %d: %s" % (at, rc, said[-200:]))
            elif rc != 0 and left:
                failures.append("allocation %d: left the archive" % at)
        self.check(failures)

    def limited(self, args, cwd, kib, env=None):
        """The run of args under an address-space limit of kib KiB."""
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
        p = subprocess.run([ZORMUV] + args, cwd=cwd, env=env or self.env, capture_output=True, timeout=120,
                           preexec_fn=limit)
        return p.returncode, (p.stdout + p.stderr).decode("latin-1").strip()

    def address_space_scan(self, args, prepare, complete, produced=(), env=None):
        """Finds the least limit (a bounded bisection) at which the run
        succeeds, then runs it with the limits below, in 8 KiB steps: each
        ends 0 with its work done, or 2 with the memory message and nothing
        left behind."""
        lo, hi = 1024, 1024 * 1024
        rc, said = self.limited(args, prepare(), hi, env)
        self.assertEqual(0, rc, said)
        for _ in range(30):
            if hi - lo <= 8:
                break
            mid = (lo + hi) // 2
            if self.limited(args, prepare(), mid, env)[0] == 0:
                hi = mid
            else:
                lo = mid
        failures = []
        for kib in range(hi + 8, max(1024, hi - 8 * SCAN_STEPS), -8):
            cwd = prepare()
            names = set(os.listdir(cwd))
            rc, said = self.limited(args, cwd, kib, env)
            why = None
            if rc < 0 or rc >= 126:
                why = "ended by signal or loader (%d)" % rc
            elif rc == 0 and not complete(cwd, said):
                why = "ended 0 with work missing"
            elif rc != 0 and (rc != 2 or not ends_for_memory(said)):
                why = "exit %d" % rc
            elif rc != 0 and set(os.listdir(cwd)) - names - set(produced):
                why = "left %s" % sorted(set(os.listdir(cwd)) - names - set(produced))
            if why is not None:
                failures.append("ulimit -v %d: %s: %s" % (kib, why, said[-200:]))
        return failures

    def test_address_space_across_the_edge(self):
        expected = tree_of(self.tree)
        p = subprocess.run([ZORMUV, "-tVf", self.signed], cwd=self.dir, env=self.env, capture_output=True, timeout=60)
        self.assertEqual(0, p.returncode, p.stdout + p.stderr)
        listed = p.stdout.decode("latin-1")

        def with_tree():
            cwd = self.fresh()
            shutil.copytree(self.tree, os.path.join(cwd, "tree"), symlinks=True)
            return cwd

        runs = (("-xVf", ["-xVf", self.signed], self.fresh,
                 lambda cwd, out: tree_of(os.path.join(cwd, "tree")) == expected, ["tree"]),
                ("-tVf", ["-tVf", self.signed], self.fresh,
                 lambda cwd, out: in_order(listed, out), []),
                ("signed create", ["-cvf", "s.lum", "-S"] + self.sign_args() + ["tree"], with_tree,
                 lambda cwd, out: "successfully created" in out and self.listing(os.path.join(cwd, "s.lum"))[0] == 0,
                 []))
        for name, args, prepare, complete, produced in runs:
            with self.subTest(run=name):
                self.check(self.address_space_scan(args, prepare, complete, produced))

    def test_address_space_leaves_no_part_of_a_file(self):
        """Under a limit just below what an extraction needs, memory runs
        out after a target was opened (the decompressor's tables): the
        target goes again, as after a failed write, and no empty or partial
        file is left, neither a new one nor one put in place of a file that
        was there; in either archive format. The least limit is found by a
        bounded bisection; a few limits spread over the band below it are
        run."""
        runs = (("-xf", ["-xf", self.plain, "-R", "o"], False),
                ("-xVf", ["-xVf", self.signed, "-R", "o"], False),
                ("-xf over files", ["-xf", self.plain, "-R", "o"], True),
                ("-xf of the old format", ["-xf", self.old, "-R", "o"], False),
                ("-xf of the old format over files", ["-xf", self.old, "-R", "o"], True))
        for name, args, over in runs:
            with self.subTest(run=name):
                # What the run extracts with memory enough.
                cwd = self.fresh()
                rc, said = self.limited(args, cwd, 1024 * 1024)
                self.assertEqual(0, rc, said)
                out = os.path.join(cwd, "o")
                expected, _ = tree_of(out)
                regular = [f for f in expected if not os.path.islink(os.path.join(out, f))]

                def prepare():
                    cwd = self.fresh()
                    for f in regular if over else []:
                        path = os.path.join(cwd, "o", f)
                        os.makedirs(os.path.dirname(path), exist_ok=True)
                        with open(path, "wb") as fo:
                            fo.write(b"old " + f.encode())
                    return cwd

                lo, hi = 1024, 1024 * 1024
                for _ in range(30):
                    if hi - lo <= 8:
                        break
                    mid = (lo + hi) // 2
                    if self.limited(args, prepare(), mid)[0] == 0:
                        hi = mid
                    else:
                        lo = mid
                failures = []
                for kib in sorted({hi - 8, hi - 16, hi - 40, hi - 96, hi - 200, hi - 320}, reverse=True):
                    cwd = prepare()
                    rc, said = self.limited(args, cwd, kib)
                    got, _ = tree_of(os.path.join(cwd, "o"))
                    if rc == 0:
                        if got != expected:
                            failures.append("ulimit -v %d: ended 0 with files missing or wrong" % kib)
                        continue
                    if rc != 2 or not ends_for_memory(said):
                        failures.append("ulimit -v %d: exit %d: %s" % (kib, rc, said[-200:]))
                    for file, data in got.items():
                        if data != expected.get(file) and data != b"old " + file.encode():
                            failures.append("ulimit -v %d: %s left with %d bytes" % (kib, file, len(data)))
                self.check(failures)

    def test_openssl_allocates_through_the_crypto_library(self):
        """The tool's crypto library counts OpenSSL's failed allocations
        itself (its functions are OpenSSL's): the manifest trace says so."""
        cwd = self.fresh()
        env = dict(self.env, ZORMANIFEST_TRACELEVEL="2")
        p = subprocess.run([ZORMUV, "-xVf", self.signed], cwd=cwd, env=env, capture_output=True, timeout=120)
        self.assertEqual(0, p.returncode, p.stdout + p.stderr)
        with open(os.path.join(cwd, "dev_zormanifest.trc"), "rb") as f:
            trace = f.read().decode("latin-1")
        self.assertIn("SMF: Crypto Library counts OpenSSL's failed allocations.", trace)
        self.assertNotIn("cannot count OpenSSL's failed allocations", trace)

    def test_list(self):
        for archive in (self.plain, self.signed):
            with self.subTest(archive=os.path.basename(archive)):
                _, expected = self.listing(archive)
                self.check(self.sweep(["-tvf", archive], self.fresh,
                                      lambda cwd, out: in_order(expected.decode("latin-1"), out),
                                      unchanged=[archive]))

    def test_old_format_list_with_space_check_and_extract(self):
        # -s reports the space the extraction needs.
        p = subprocess.run([ZORMUV, "-tsf", self.old], cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(0, p.returncode)
        report = p.stdout.decode("latin-1")
        self.check(self.sweep(["-tsf", self.old], self.fresh, lambda cwd, out: in_order(report, out),
                              unchanged=[self.old]))
        ref = self.fresh()
        p = subprocess.run([ZORMUV, "-xf", self.old], cwd=ref, capture_output=True, timeout=60)
        self.assertEqual(0, p.returncode, p.stdout)
        expected = tree_of(ref)
        self.check(self.sweep(["-xf", self.old], self.fresh, lambda cwd, out: tree_of(cwd) == expected,
                              unchanged=[self.old], produced=os.listdir(ref)))

    def test_merge(self):
        source = os.path.join(self.dir, "src.lum")
        if not os.path.exists(source):
            p = subprocess.run([ZORMUV, "-cf", source, "tree/sub"], cwd=self.dir, capture_output=True, timeout=60)
            self.assertEqual(0, p.returncode, p.stdout)
        _, expected = self.listing(self.plain)

        def prepare():
            cwd = self.fresh()
            shutil.copy(self.plain, os.path.join(cwd, "t.lum"))
            return cwd

        def complete(cwd, out):
            rc, merged = self.listing(os.path.join(cwd, "t.lum"))
            return rc == 0 and merged.count(b"\n") > expected.count(b"\n")

        def target_kept(cwd):
            with open(os.path.join(cwd, "t.lum"), "rb") as f:
                return f.read() == plain

        with open(self.plain, "rb") as f:
            plain = f.read()
        # The second name is the target: a merge that fails leaves it as it was.
        failures = self.sweep(["-mf", source + " t.lum"], prepare, complete, unchanged=[source],
                              kept=target_kept)
        self.check(failures)

    def test_zcp(self):
        data = "Grüße, ünïcödé\n".encode() * 40
        src = os.path.join(self.dir, "in.txt")
        with open(src, "wb") as f:
            f.write(data)
        ref = subprocess.run([ZCP, "4110", "1100"], input=data, capture_output=True, timeout=60)
        self.assertEqual(0, ref.returncode)

        def run(at=None):
            env = dict(os.environ, LD_PRELOAD=FAIL_ALLOC_LIB)
            env["ZOR_FAIL_ALLOC_AT" if at else "ZOR_FAIL_ALLOC_COUNT"] = str(at or 1)
            return subprocess.run([ZCP, "4110", "1100"], input=data, capture_output=True, env=env, timeout=60)
        count = int(run().stderr.decode().strip().rsplit("allocations=", 1)[1])
        failures = []
        for at in points(count, 0):
            p = run(at)
            if p.returncode < 0 or p.returncode >= 126:
                failures.append("allocation %d: ended by signal or loader (%d)" % (at, p.returncode))
            elif p.returncode == 0 and p.stdout != ref.stdout:
                failures.append("allocation %d: ended 0 with output missing" % at)
            elif p.returncode != 0 and b"zcp: " not in p.stderr:
                failures.append("allocation %d: failed (%d) without a word" % (at, p.returncode))
            elif p.returncode != 0 and b"not available" in p.stderr:
                failures.append("allocation %d: memory reported as a missing conversion" % at)
        self.check(failures)


if __name__ == "__main__":
    unittest.main()
