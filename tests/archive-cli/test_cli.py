"""End-to-end tests of the zormuv command line: start-up output, option
parsing and option checks, exit codes and output redirection."""
import errno
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "archive-old"))
import oldfixture  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "archive-format"))
import muvfmt  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from sanitizer import sanitized  # noqa: E402

ZORMUV = os.environ.get("ZORMUV", "")
HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")
# The release block is frozen by the release-information tests.
RELEASE_GOLDEN = os.path.join(HERE, "..", "krn-support", "golden", "release-zormuv-full.txt")

# Every text the system can append after " (error N). ".
SYSTEM_TEXTS = {""} | {os.strerror(e) for e in range(1, 134)}


def run(args, cwd, env=None):
    p = subprocess.run([ZORMUV] + args, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60, env=env)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


@unittest.skipUnless(ZORMUV and os.path.exists(ZORMUV), "zormuv not built")
class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorcli")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data.encode("latin-1"))
        return path

    def assertError(self, out, text, code, system):
        """out is the whole standard output: one line, the message. system
        is True for any system text, a text for exactly that one, None or
        False for none."""
        self.assertTrue(out.endswith("\n"), repr(out))
        line = out[:-1]
        head = text + " (error %d). " % code
        self.assertTrue(line.startswith(head), "%r does not start with %r" % (line, head))
        rest = line[len(head):]
        if system is True:
            self.assertIn(rest, SYSTEM_TEXTS)
        elif isinstance(system, str):
            self.assertEqual(system, rest)
        else:
            self.assertEqual("", rest)


class StartUp(Base):
    def test_no_argument_prints_usage_then_release_block(self):
        rc, out, err = run([], self.dir)
        self.assertEqual(0, rc)
        self.assertEqual(read(os.path.join(GOLDEN, "usage.txt")) + read(RELEASE_GOLDEN), out)
        self.assertEqual("", err)

    def test_one_argument_prints_release_block_only(self):
        golden = read(RELEASE_GOLDEN)
        for arg in ["-x", "-V", "foo", "-cvf", "-version"]:
            with self.subTest(arg=arg):
                rc, out, err = run([arg], self.dir)
                self.assertEqual(0, rc)
                self.assertEqual(golden, out)
                self.assertFalse(os.listdir(self.dir))

    def test_usage_block_precedes_release_block(self):
        _, none, _ = run([], self.dir)
        _, one, _ = run(["-x"], self.dir)
        self.assertTrue(none.startswith("usage:\n\ncreate a new archive:\n"))
        self.assertTrue(none.endswith(one))
        self.assertGreater(len(none), len(one))


FAIL_ALLOC_LIB = os.environ.get("ZOR_FAIL_ALLOC_LIB", "")


@unittest.skipUnless(FAIL_ALLOC_LIB and os.path.exists(FAIL_ALLOC_LIB), "fail_alloc_at not built")
class OutOfMemory(Base):
    """Every allocation of a whole run fails once, in turn: the run ends
    with a message, never with an abort."""

    def test_every_allocation_of_a_test_run_may_fail(self):
        if sanitized(ZORMUV):
            self.skipTest("the sanitizer's allocator cannot be replaced")
        self.write("f", "data\n" * 100)
        self.assertEqual(0, run(["-cf", "t.lum", "f"], self.dir)[0])
        before = read(os.path.join(self.dir, "t.lum"))
        env = dict(os.environ, LD_PRELOAD=FAIL_ALLOC_LIB, ZOR_FAIL_ALLOC_COUNT="1")
        rc, _, err = run(["-tf", "t.lum"], self.dir, env)
        self.assertEqual(0, rc, err)
        count = int(err.strip().rsplit("allocations=", 1)[1])
        self.assertLess(count, 20000)
        noMemory = 0
        for at in range(1, count + 1):
            env = dict(os.environ, LD_PRELOAD=FAIL_ALLOC_LIB, ZOR_FAIL_ALLOC_AT=str(at))
            rc, out, err = run(["-tf", "t.lum"], self.dir, env)
            # A negative code is a signal (an abort, a crash).
            self.assertGreaterEqual(rc, 0, "allocation %d: %r %r" % (at, out, err))
            # Memory that ran out in the code pages (their start, a name's
            # conversion) is a lack of memory, not a name that cannot be
            # converted, and the code pages do not start a second time.
            self.assertNotEqual(47, rc, "allocation %d: %r" % (at, out))
            self.assertNotIn("Impromptu", out + err, "allocation %d" % at)
            if rc == 2:
                noMemory += 1
                self.assertEqual("ZORMUV: can not allocate new memory\n", out[out.rfind("ZORMUV:"):],
                                 "allocation %d" % at)
        self.assertGreater(noMemory, 0)
        self.assertEqual(before, read(os.path.join(self.dir, "t.lum")))

    def test_memory_running_out_while_a_list_file_opens(self):
        """The allocations just before and at the opening of an -A, -X or -T
        file fail in turn (the run with that file missing ends at its
        opening and counts them): a lack of memory there is "can not
        allocate new memory", 2, never a file that could not be opened, and
        a run whose allocations all succeed reads the list."""
        if sanitized(ZORMUV):
            self.skipTest("the sanitizer's allocator cannot be replaced")
        self.write("f", "data\n")
        self.write("g", "more\n")
        self.assertEqual(0, run(["-cf", "t.lum", "f", "g"], self.dir)[0])
        self.write("in.lst", "f\n")
        self.write("ex.lst", "g\n")
        self.write("names.map", "f renamed\n")
        made = os.path.join(self.dir, "new.lum")
        cases = [
            (["-tf", "t.lum", "-A"], "in.lst"),
            (["-cf", "new.lum", "f", "g", "-X"], "ex.lst"),
            (["-cf", "new.lum", "f", "-T"], "names.map"),
        ]
        for args, listFile in cases:
            with self.subTest(listFile):
                env = dict(os.environ, LD_PRELOAD=FAIL_ALLOC_LIB, ZOR_FAIL_ALLOC_COUNT="1")
                rc, out, err = run(args + ["missing." + listFile], self.dir, env)
                self.assertEqual(6, rc, out + err)
                count = int(err.strip().rsplit("allocations=", 1)[1])
                self.assertLess(count, 5000)
                noMemory = 0
                for at in range(max(1, count - 12), count + 1):
                    if os.path.exists(made):
                        os.remove(made)
                    env = dict(os.environ, LD_PRELOAD=FAIL_ALLOC_LIB, ZOR_FAIL_ALLOC_AT=str(at))
                    rc, out, err = run(args + [listFile], self.dir, env)
                    self.assertGreaterEqual(rc, 0, "allocation %d: %r %r" % (at, out, err))
                    self.assertNotIn("error opening", out, "allocation %d" % at)
                    self.assertNotEqual(6, rc, "allocation %d: %r" % (at, out))
                    if rc == 2:
                        noMemory += 1
                        self.assertEqual("ZORMUV: can not allocate new memory\n", out[out.rfind("ZORMUV:"):],
                                         "allocation %d" % at)
                self.assertGreater(noMemory, 0)
                if os.path.exists(made):
                    os.remove(made)
                rc, out, err = run(args + [listFile], self.dir)
                self.assertEqual(0, rc, out + err)


class OptionErrors(Base):
    def prepare(self):
        self.write("empty.map", "")
        self.write("bad.map", "old new\nsingle\n")
        self.write("list.txt", "a\n")
        os.mkdir(os.path.join(self.dir, "sub"))

    def test_table(self):
        self.prepare()
        long_name = "n" * 4352
        # (arguments, text, exit code, system text appended). The system
        # text is the one of the call that failed, and none where no call
        # failed (an errno left over from start-up or from an earlier call
        # is no reason).
        no_call = ""
        table = [
            (["-c", "-f", "a", "-f", "b", "x"], "ZORMUV: f: use option only once", 18, no_call),
            (["-cf", "a", "-f", "b", "x"], "ZORMUV: f: use option only once", 18, no_call),
            (["-c", "-X", "list.txt", "-X", "list.txt"], "ZORMUV: X: use option only once", 18, no_call),
            (["-c", "-key", "k", "-key", "k"], "ZORMUV: key: use option only once", 18, no_call),
            (["-c", "-p", "644", "-p", "644", "x"], "ZORMUV: use p-option only once", 18, no_call),
            (["-xvf", "-"], "ZORMUV: f-option specified without filename", 19, no_call),
            (["-x", "-xvf"], "ZORMUV: f-option specified without filename", 19, no_call),
            (["-x", "-C"], "ZORMUV: C-option specified without filename", 19, no_call),
            (["-c", "-manifest", "-v", "x"], "ZORMUV: manifest-option specified without filename", 19, no_call),
            (["-ce", "x"], "ZORMUV: unknown command option e", 20, no_call),
            (["-cvq9", "x"], "ZORMUV: unknown command option q9", 20, no_call),
            (["-c", "-E", "x"], "ZORMUV: unknown command option E", 20, no_call),
            (["-Sf", "a.lum", "extra"], "ZORMUV: additionally files are not allowed for signing an archive", 20, None),
            (["-Sf", "a.lum", "-A", "list.txt"], "ZORMUV: additionally files are not allowed for signing an archive", 20, None),
            (["-Mf", "nomatch*"], "ZORMUV: no manifest specified", 20, None),
            (["foo", "bar"], "ZORMUV: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M)", 21, no_call),
            (["-v", "-"], "ZORMUV: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M)", 21, no_call),
            (["-c", "-C", "sub", "-P", "x"], "ZORMUV: don't use both P-option and C-option", 22, no_call),
            (["-a", "-C", "sub", "x"], "ZORMUV: use C-option only with create (-c)", 23, no_call),
            (["-x", "-T", "empty.map"], "ZORMUV: use T-option only with create (-c) or append (-a)", 24, no_call),
            (["-t", "-X", "list.txt"], "ZORMUV: use X-option only with create (-c), append (-a) or scan (-l)", 25, no_call),
            (["-d", "-R", "sub"], "ZORMUV: use R-option only with extract (-x) or list content (-t)", 26, no_call),
            (["-c", "-p", "xyz", "x"], "ZORMUV: no octal value specified for p-option", 27, no_call),
            (["-c", "-p", "", "x"], "ZORMUV: no octal value specified for p-option", 27, no_call),
            (["-c", "-p", "9", "x"], "ZORMUV: no octal value specified for p-option", 27, no_call),
            (["-c", "-p", "-1", "x"], "ZORMUV: octal value for p-option out of range: -1", 27, no_call),
            (["-c", "-p", "40000000000", "x"],
             "ZORMUV: octal value for p-option out of range: 40000000000", 27, no_call),
            (["-c", "-p", "777777777777777777777777", "x"],
             "ZORMUV: octal value for p-option out of range: 777777777777777777777777", 27, os.strerror(errno.ERANGE)),
            (["-c", "-v"], "ZORMUV: no files given for archiving", 29, no_call),
            (["-c", "-R", "sub"], "ZORMUV: no files given for archiving", 29, no_call),
            (["-a", "-v"], "ZORMUV: no files specified for appending", 29, no_call),
            (["-l", "-v"], "ZORMUV: no files specified for scanning", 29, no_call),
            (["-xf", "nomatch*"], "ZORMUV: no archives specified for extracting", 29, no_call),
            (["-xgf", "NOTHERE.LUM"], "ZORMUV: no archives specified for extracting", 29, no_call),
            (["-Sf", "nomatch*", "extra"], "ZORMUV: no archives specified for extracting", 29, no_call),
            (["-xs", "x"], "ZORMUV: use s-option only with list content (-t)", 31, no_call),
            (["-c", "-T", "bad.map"], "ZORMUV: wrong format in file bad.map", 43, no_call),
            (["-d", "-lower"], "ZORMUV: use -lower only with extract (-x)", 46, no_call),
            (["-mV", "-f", "a b"], "ZORMUV: no signatures supported for merging", 53, None),
            (["-mSf", "a b"], "ZORMUV: no signatures supported for merging", 53, None),
            (["-c", "-A", "missing.txt"], "ZORMUV: error opening missing.txt", 6, os.strerror(errno.ENOENT)),
            # A folder given as a list file: the reason is kept.
            (["-c", "-A", "sub"], "ZORMUV: error reading from sub", 5, os.strerror(errno.EISDIR)),
            (["-c", "-X", "sub"], "ZORMUV: error reading from sub", 5, os.strerror(errno.EISDIR)),
            (["-c", "-T", "sub"], "ZORMUV: error reading from sub", 5, os.strerror(errno.EISDIR)),
            (["-cf", long_name, "x"], "ZORMUV: name too long " + long_name, 100, os.strerror(errno.ENAMETOOLONG)),
        ]
        for args, text, code, system in table:
            with self.subTest(args=" ".join(args)[:80]):
                rc, out, err = run(args, self.dir)
                self.assertEqual(code, rc, out)
                self.assertError(out, text, code, system)
                self.assertEqual("", err)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "x")))

    def test_archive_name_longer_than_its_buffer_is_refused(self):
        # Create, append and sign work on the -f value as one name: cut to
        # 4,351 characters it would name another file, so it is refused.
        self.write("x", "data")
        fits = "n" * 4351
        for name, cmd in [("n" * 4352, "-cf"), ("n" * 5000, "-af"), ("n" * 4352, "-Sf")]:
            with self.subTest(cmd=cmd, length=len(name)):
                rc, out, _ = run([cmd, name] + ([] if cmd == "-Sf" else ["x"]), self.dir)
                self.assertEqual(100, rc, out[:200])
                self.assertEqual("ZORMUV: name too long %s (error 100). %s\n"
                                 % (name, os.strerror(errno.ENAMETOOLONG)), out)
                self.assertEqual(["x"], os.listdir(self.dir))
        # A name that fits goes on to the file system, which refuses it.
        rc, out, _ = run(["-cf", fits, "x"], self.dir)
        self.assertEqual(6, rc, out[:200])
        self.assertTrue(out.startswith("ZORMUV: error opening " + fits + " (error 6). "))

    def test_first_failing_rule_wins(self):
        self.prepare()
        # Phase 1 before phase 2; phase 2 in its own order; parser first.
        rc, out, _ = run(["-c", "-R", "sub", "-lower"], self.dir)
        self.assertEqual(29, rc)
        rc, out, _ = run(["-d", "-R", "sub", "-lower", "-C", "sub"], self.dir)
        self.assertEqual(23, rc)
        rc, out, _ = run(["-ce", "-p", "99"], self.dir)
        self.assertEqual(20, rc)

    def test_backup_word_is_reported_and_ignored(self):
        rc, out, _ = run(["-backup", "-c"], self.dir)
        self.assertEqual(29, rc)
        lines = out.split("\n")
        self.assertEqual("ZORMUV: option -backup not supported on non-Windows platforms (option ignored)", lines[0])
        self.assertTrue(lines[1].startswith("ZORMUV: no files given for archiving (error 29). "))

    def test_create_with_rename_file_only_passes_the_checks(self):
        # The old names join the file arguments: "old" is then inaccessible.
        self.write("map", "old new\n")
        rc, out, _ = run(["-cf", "a.lum", "-T", "map"], self.dir)
        self.assertEqual(44, rc, out)
        self.assertIn("ZORMUV: file 'old' is inaccessible", out)


class Redirect(Base):
    def test_e_sends_everything_to_zormuv_output(self):
        rc, out, err = run(["-e", "-c"], self.dir)
        self.assertEqual(29, rc)
        self.assertEqual("", out)
        self.assertEqual("", err)
        data = read(os.path.join(self.dir, "zormuv_output"))
        self.assertError(data, "ZORMUV: no files given for archiving", 29, "")

    def test_e_catches_listing_and_statistics(self):
        self.write("here", "data")
        rc, out, _ = run(["-e", "-cvnf", "a.lum", "here"], self.dir)
        self.assertEqual(0, rc)
        self.assertEqual("", out)
        data = read(os.path.join(self.dir, "zormuv_output")).split("\n")
        self.assertEqual("a here", data[0])
        self.assertEqual("Printing program statistics for ZORMUV...", data[1])
        self.assertEqual("Files processed: 1", data[3])

    def test_e_truncates_an_old_output_file(self):
        self.write("zormuv_output", "x" * 1000)
        rc, _, _ = run(["-e", "-x", "-lower", "-s"], self.dir)
        self.assertEqual(31, rc)
        data = read(os.path.join(self.dir, "zormuv_output"))
        self.assertError(data, "ZORMUV: use s-option only with list content (-t)", 31, "")

    def test_e_with_standard_output_closed(self):
        # The output file then gets descriptor 1 itself and must stay open.
        p = subprocess.run([ZORMUV, "-e", "-c"], cwd=self.dir, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=60,
                           preexec_fn=lambda: os.close(1))
        self.assertEqual(29, p.returncode)
        data = read(os.path.join(self.dir, "zormuv_output"))
        self.assertError(data, "ZORMUV: no files given for archiving", 29, "")

    def test_failed_redirection_keeps_stdout(self):
        # A directory of that name cannot be opened for writing, even by root.
        os.mkdir(os.path.join(self.dir, "zormuv_output"))
        rc, out, _ = run(["-e", "-c"], self.dir)
        self.assertEqual(29, rc)
        lines = out.split("\n")
        self.assertEqual("ZORMUV: could not redirect stdout to file zormuv_output", lines[0])
        self.assertTrue(lines[1].startswith("ZORMUV: no files given for archiving (error 29). "))

    def test_inaccessible_files_listed_in_zormuv_log(self):
        self.write("here", "data")
        rc, out, _ = run(["-e", "-cf", "a.lum", "here", "gone1", "gone2"], self.dir)
        self.assertEqual(44, rc)
        self.assertEqual("", out)
        log = read(os.path.join(self.dir, "zormuv.log"))
        self.assertEqual("# List of inaccessible files\n# ==========================\ngone1\ngone2\n", log)
        self.assertEqual("ZORMUV: some files could not be accessed (see ZORMUV.log for details)\n",
                         read(os.path.join(self.dir, "zormuv_output")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "a.lum")))


class Inaccessible(Base):
    def test_missing_name_removes_the_archive_unless_i(self):
        self.write("here", "data")
        rc, out, _ = run(["-cf", "a.lum", "here", "gone"], self.dir)
        self.assertEqual(44, rc)
        self.assertEqual("ZORMUV: file 'gone' is inaccessible (No such file or directory)\n", out)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "a.lum")))
        rc, out, _ = run(["-cif", "a.lum", "gone", "here"], self.dir)
        self.assertEqual(44, rc)
        self.assertEqual("ZORMUV: file 'gone' is inaccessible (No such file or directory)\n", out)
        with open(os.path.join(self.dir, "a.lum"), "rb") as f:
            data = f.read()
        self.assertEqual(b"MUV 2.01", data[:8])
        self.assertIn(b"here\0", data)

    def test_archive_removed_from_the_start_directory_after_C(self):
        os.mkdir(os.path.join(self.dir, "sub"))
        os.mkdir(os.path.join(self.dir, "work"))
        rc, out, _ = run(["-cf", "sub/a.lum", "-C", "work", "gone"], self.dir)
        self.assertEqual(44, rc, out)
        self.assertEqual([], os.listdir(os.path.join(self.dir, "sub")))


class FailedWrite(Base):
    """A create or append that ends in a failure leaves no incomplete archive
    behind, and touches nothing it did not open."""

    def test_failed_change_of_directory_removes_the_new_archive(self):
        self.write("f", "data")
        rc, out, _ = run(["-cf", "a.lum", "-C", "nodir", "f"], self.dir)
        self.assertEqual(102, rc, out)
        self.assertTrue(out.startswith("ZORMUV: can not change to dir nodir (error 102). "))
        self.assertEqual(["f"], os.listdir(self.dir))

    def test_unopenable_inaccessible_log_removes_or_restores_the_archive(self):
        self.write("f", "data")
        os.mkdir(os.path.join(self.dir, "zormuv.log"))
        for flags in ["-cf", "-cif"]:
            with self.subTest(flags=flags):
                rc, _, _ = run(["-e", flags, "b.lum", "f", "gone"], self.dir)
                self.assertEqual(6, rc)
                self.assertIn("ZORMUV: error opening zormuv.log (error 6). ",
                              read(os.path.join(self.dir, "zormuv_output")))
                self.assertFalse(os.path.exists(os.path.join(self.dir, "b.lum")))
        # Append: the archive gets back its bytes from before the run.
        os.rmdir(os.path.join(self.dir, "zormuv.log"))
        rc, out, _ = run(["-cf", "c.lum", "f"], self.dir)
        self.assertEqual(0, rc, out)
        before = read(os.path.join(self.dir, "c.lum"))
        os.mkdir(os.path.join(self.dir, "zormuv.log"))
        self.write("g", "more")
        rc, _, _ = run(["-e", "-af", "c.lum", "g", "gone"], self.dir)
        self.assertEqual(6, rc)
        self.assertEqual(before, read(os.path.join(self.dir, "c.lum")))

    def test_archive_that_cannot_be_opened_is_left_alone(self):
        # An empty directory in place of the archive: opening fails, and it
        # must still be there afterwards.
        self.write("f", "data")
        os.mkdir(os.path.join(self.dir, "adir"))
        rc, out, _ = run(["-cf", "adir", "f"], self.dir)
        self.assertEqual(6, rc, out)
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "adir")))


class ScanLogsAndMerge(Base):
    """The scan finds names as create does; the fixed log names of the
    working directory are written only as regular files; a merge refuses
    the archive as its own source."""

    def test_scan_expands_names_as_create_does(self):
        self.write("abc", "x")
        for names, missing in ((["."], []), (["a*"], []), (["a?c", "./a*"], []),
                               (["q*", "abc", "zz"], ["q*", "zz"]), (["*/x"], ["*/x"])):
            with self.subTest(names=names):
                rc, out, _ = run(["-l"] + names, self.dir)
                self.assertEqual(0, rc, out)
                log = read(os.path.join(self.dir, "files.log")).split("\n")
                self.assertEqual(["# ZORMUV: list of missing files",
                                  "# =========================="] + missing + [""], log)
                self.assertEqual("ZORMUV: some files are missing. See files.log\n" if missing
                                 else "", out)

    def test_fixed_log_names_are_never_followed_or_waited_on(self):
        self.write("here", "data")
        # (name planted, command, exit code, what is said)
        cases = [("files.log", ["-l", "zz"], 6, "ZORMUV: error opening files.log (error 6). "),
                 ("zormuv.log", ["-e", "-cf", "a.lum", "here", "gone"], 6,
                  "ZORMUV: error opening zormuv.log (error 6). "),
                 ("zormuv_output", ["-e", "-l", "zz"], 0,
                  "ZORMUV: could not redirect stdout to file zormuv_output\n")]
        victim = os.path.join(self.dir, "victim")
        for name, args, code, said in cases:
            for kind in ("link", "fifo"):
                with self.subTest(name=name, kind=kind):
                    for n in ("files.log", "zormuv.log", "zormuv_output", "a.lum"):
                        p = os.path.join(self.dir, n)
                        if os.path.lexists(p):
                            os.unlink(p)
                    self.write("victim", "keep")
                    planted = os.path.join(self.dir, name)
                    if kind == "link":
                        os.symlink(victim, planted)
                    else:
                        os.mkfifo(planted)
                    rc, out, _ = run(args, self.dir)
                    self.assertEqual(code, rc, out)
                    shown = out if name != "zormuv.log" else read(
                        os.path.join(self.dir, "zormuv_output"))
                    self.assertIn(said, shown)
                    self.assertEqual("keep", read(victim))
                    self.assertEqual(kind == "link", os.path.islink(planted))
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "a.lum")))

    def test_compression_trace_file_is_never_followed_or_waited_on(self):
        """A compressed block too short for its stream header makes the
        compression library write "cstrace.trc" in the working directory:
        a link planted there is not followed, a FIFO not waited on."""
        head = struct.pack("<2sIQIQIHH", b"RG", 0o100644, 100, 0, 1700000000, 0, 0, 2) + b"f\0"
        with open(os.path.join(self.dir, "c.muv"), "wb") as f:
            f.write(b"MUV 2.01" + head + b"ED" + struct.pack("<I", 3) + b"\1\2\3" + struct.pack("<I", 0))
        victim = os.path.join(self.dir, "victim")
        planted = os.path.join(self.dir, "cstrace.trc")
        for kind in ("link", "fifo"):
            with self.subTest(kind=kind):
                if os.path.lexists(planted):
                    os.unlink(planted)
                self.write("victim", "keep")
                if kind == "link":
                    os.symlink(victim, planted)
                else:
                    os.mkfifo(planted)
                rc, out, _ = run(["-xf", "c.muv", "-R", "out"], self.dir)
                self.assertEqual(11, rc, out)
                self.assertIn("cslib error -11", out)
                self.assertEqual("keep", read(victim))
                self.assertEqual(kind == "link", os.path.islink(planted))

    def test_merge_refuses_the_target_as_source(self):
        self.write("f", "data")
        rc, out, _ = run(["-cf", "a.lum", "f"], self.dir)
        self.assertEqual(0, rc, out)
        os.link(os.path.join(self.dir, "a.lum"), os.path.join(self.dir, "hard.lum"))
        before = read(os.path.join(self.dir, "a.lum"))
        for pair in ("a.lum a.lum", "a.lum ./a.lum", "hard.lum a.lum"):
            with self.subTest(pair=pair):
                rc, out, _ = run(["-mf", pair], self.dir)
                self.assertEqual(100, rc, out)
                self.assertEqual("ZORMUV: an archive can not be merged into itself: %s (error 100). \n"
                                 % pair.split()[1], out)
                self.assertEqual(before, read(os.path.join(self.dir, "a.lum")))

    def full_file_system(self, args, archive=None):
        """Runs zormuv in a full tmpfs of its own mount namespace (the
        working directory); returns (exit code, stdout, stderr)."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare")
        mnt = os.path.join(self.dir, "mnt")
        os.makedirs(mnt, exist_ok=True)
        script = ('mount -t tmpfs -o size=64k tmpfs "$1" || exit 99; cd "$1" || exit 99; '
                  'echo data > here; head -c 1000000 /dev/zero > fill 2>/dev/null; '
                  '[ "$(df -Pk . | tail -1 | awk \'{print $4}\')" = 0 ] || exit 98; '
                  'shift; exec "$@"')
        p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", mnt, ZORMUV] + args,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if p.returncode in (98, 99):
            self.skipTest("no full tmpfs here: %r" % p.stderr[:200])
        return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")

    def test_free_space_of_a_new_relative_target_folder(self):
        """-tsf with a relative -R folder that does not exist yet: the space
        is looked for where the folder will be made, in the working folder
        (a small tmpfs of a mount namespace of the test's own), not in "/"
        (larger); a folder on "/" still fits."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare")
        with open(os.path.join(self.dir, "big.bin"), "wb") as f:
            f.write(b"\0" * 3000000)
        rc, out, _ = run(["-cf", "big.lum", "big.bin"], self.dir)
        self.assertEqual(0, rc, out)
        small = os.path.join(self.dir, "small")
        os.makedirs(small)
        os.makedirs(os.path.join(self.dir, "onroot"))
        script = ('mount -t tmpfs -o size=1m tmpfs "$1" || exit 99; cd "$1" || exit 99; '
                  'shift; exec "$@"')
        # (-R value, exit code, the report's first line, kilobytes, the
        # folder named); an empty tmpfs of 1 MiB has 1,048,576 bytes free.
        short = ("There is free space missing... ", "%.6f" % ((3000000 - 1048576) / 1024))
        rows = [(r, 30) + short + (small,)
                for r in ("newdir", "./newdir", "newdir/deeper", "new\\deeper",
                          os.path.join(small, "newabs"))]
        rows += [("../onroot/newdir", 0, "The extraction requires approximately...",
                  "%.6f" % (3000000 / 1024), "../onroot")]
        for target, code, head, kilobytes, folder in rows:
            with self.subTest(target=target):
                p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", small, ZORMUV,
                                    "-tsf", "../big.lum", "-R", target],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                if p.returncode == 99:
                    self.skipTest("no tmpfs here: %r" % p.stderr[:200])
                out = p.stdout.decode("latin-1")
                self.assertEqual(code, p.returncode, out)
                report = out[out.index("\n\n") + 2:]
                self.assertEqual("%s\n\t%15s KB in %s\n" % (head, kilobytes, folder), report)

    def test_log_write_failures_are_reported(self):
        nospace = os.strerror(errno.ENOSPC)
        rc, out, err = self.full_file_system(["-l", "zz", "yy"])
        self.assertEqual(4, rc, out + err)
        self.assertEqual("ZORMUV: error writing to files.log (error 4). %s\n" % nospace, out)
        # With -e the output file is on the same full file system: the
        # report reaches standard error.
        arch = os.path.join(self.dir, "a.lum")
        rc, out, err = self.full_file_system(["-e", "-cif", arch, "here", "gone"])
        self.assertEqual(4, rc, out + err)
        self.assertEqual("", out)
        self.assertEqual("ZORMUV: error writing to zormuv.log (error 4). %s\n" % nospace, err)

    def test_old_list_with_s_says_why(self):
        old = os.path.join(self.dir, "old.x")
        oldfixture.write_archive(old, [oldfixture.Entry("F", "a.txt", 0o644,
                                                         oldfixture.text_data(14, 5000))])
        rc, out, err = self.full_file_system(["-tsf", old])
        self.assertEqual(30, rc, out + err)
        self.assertIn("The extraction failed due to missing free space:\n"
                      "    4 KBytes missing on ", out)


def private_mounts_work():
    """Whether a user and mount namespace of our own can be made (unshare
    -rm), in which a read-only file system can be mounted."""
    if shutil.which("unshare") is None:
        return False
    try:
        p = subprocess.run(["unshare", "-rm", "sh", "-c", "mount -t tmpfs -o ro tmpfs /mnt || exit 1"],
                           capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return p.returncode == 0


NOBODY = 65534


def as_users():
    """The users a permission case runs as: the current one, and 65534
    (through setpriv) when the tests run as root."""
    return [None, NOBODY] if os.getuid() == 0 and shutil.which("setpriv") else [None]


def run_as(user, args, cwd, timeout=60):
    prefix = [] if user is None else ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"]
    p = subprocess.run(prefix + [ZORMUV] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=timeout)
    return p.returncode, p.stdout.decode("latin-1")


class FailureTexts(Base):
    """A failure names what failed, and a system text only comes from the
    call that failed."""

    def permission_tree(self):
        """A tree for permission cases, walkable by user 65534: a file and
        directories that user may not read, search or open, a regular file
        where a directory is wanted."""
        os.chmod(self.dir, 0o755)
        for d in ("noread", "nosearch/sub", "open", "out", "closed"):
            os.makedirs(os.path.join(self.dir, d), exist_ok=True)
        for f in ("secret", "noread/f", "nosearch/sub/g", "open/f", "file", "closed/f"):
            self.write(f, "data\n")
        os.chmod(os.path.join(self.dir, "secret"), 0)
        os.chmod(os.path.join(self.dir, "noread"), 0o311)
        os.chmod(os.path.join(self.dir, "nosearch"), 0o644)
        os.chmod(os.path.join(self.dir, "closed"), 0o700)
        os.chmod(os.path.join(self.dir, "out"), 0o777)
        self.addCleanup(os.chmod, os.path.join(self.dir, "nosearch"), 0o755)

    def test_inaccessible_names_give_the_system_reason(self):
        """Each name that create cannot take is reported with the system's
        reason, whether it is missing, cannot be read or lies in a
        directory that cannot be listed or searched; the unprivileged user
        meets the permission cases, root the missing ones."""
        self.permission_tree()
        missing = os.strerror(errno.ENOENT)
        denied = os.strerror(errno.EACCES)
        too_long = os.strerror(errno.ENAMETOOLONG)
        # A name longer than a file name may be, and a folder whose path is
        # longer than the system takes in one call (the tool reaches below
        # it step by step, so what is missing there is missing).
        long_name = "n" * 256
        deep = os.path.join("open", *["d" * 201] * 20)
        os.makedirs(os.path.join(self.dir, deep))
        # (name given, name reported, reason for root, reason for 65534)
        cases = [
            ("open/" + long_name, "open/" + long_name, too_long, too_long),
            (long_name + "/x", long_name + "/x", too_long, too_long),
            (deep + "/" + "m" * 60, deep + "/" + "m" * 60, missing, missing),
            (deep + "/" + long_name, deep + "/" + long_name, too_long, too_long),
            ("gone", "gone", missing, missing),
            ("nodir/x", "nodir/x", missing, missing),
            ("nodir/*", "nodir/*", missing, missing),
            ("open/*.none", "open/*.none", missing, missing),
            ("file/x", "file/x", os.strerror(errno.ENOTDIR), os.strerror(errno.ENOTDIR)),
            ("secret", "secret", None, denied),
            ("noread", "noread/*", None, denied),
            ("noread/*", "noread/*", None, denied),
            ("nosearch/sub/g", "nosearch/sub/g", None, denied),
            ("closed", "closed/*", None, denied),
            ("closed/f", "closed/f", None, denied),
        ]
        for user in as_users():
            for given, reported, root_reason, user_reason in cases:
                reason = root_reason if user is None and os.getuid() == 0 else user_reason
                if reason is None:
                    continue
                with self.subTest(user=user, name=given):
                    archive = os.path.join(self.dir, "out", "a.lum")
                    if os.path.exists(archive):
                        os.unlink(archive)
                    rc, out = run_as(user, ["-cif", archive, "open/f", given], self.dir)
                    self.assertEqual(44, rc, out)
                    self.assertIn("ZORMUV: file '%s' is inaccessible (%s)\n" % (reported, reason), out)

    def test_names_in_a_folder_that_can_be_searched_but_not_listed(self):
        """noread (0311) may be searched: a name in it is looked up by name
        and stored, for every user."""
        self.permission_tree()
        for user in as_users():
            with self.subTest(user=user):
                archive = os.path.join(self.dir, "out", "a.lum")
                if os.path.exists(archive):
                    os.unlink(archive)
                rc, out = run_as(user, ["-cf", archive, "open/f", "noread/f"], self.dir)
                self.assertEqual(0, rc, out)
                with open(archive, "rb") as f:
                    got = muvfmt.read_archive(f.read())[1]
                self.assertEqual([b"noread/f", b"open/f"], sorted(e.name_bytes for e in got))

    def test_target_directory_failure_names_the_first_path_that_failed(self):
        """-R below a regular file, or in a directory the user may not write
        or search: the message names the first directory that could not be
        made, with the system's reason."""
        self.permission_tree()
        self.write("f", "f\n")
        rc, out, _ = run(["-cf", "out/a.lum", "f"], self.dir)
        self.assertEqual(0, rc, out)
        os.chmod(os.path.join(self.dir, "out", "a.lum"), 0o644)
        os.makedirs(os.path.join(self.dir, "locked"))
        os.chmod(os.path.join(self.dir, "locked"), 0o755)
        notdir = os.strerror(errno.ENOTDIR)
        denied = os.strerror(errno.EACCES)
        # (user, -R value, the directory named, reason)
        cases = [(user, root, failed, notdir) for user in as_users() for root, failed in (
            ("file/x/y", "file/x"), ("file/x", "file/x"), ("file", "file"))]
        if NOBODY in as_users():
            cases += [(NOBODY, "locked/x/y", "locked/x", denied),
                      (NOBODY, "nosearch/sub/x", "nosearch/sub", denied),
                      (NOBODY, "nosearch/new/x", "nosearch/new", denied)]
        for user, root, failed, reason in cases:
            with self.subTest(user=user, root=root):
                rc, out = run_as(user, ["-xf", "out/a.lum", "-R", root], self.dir)
                self.assertEqual(3, rc, out)
                self.assertIn("ZORMUV: can not create directory %s (error 3). %s\n" % (failed, reason), out)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "locked", "x")))

    def test_damaged_entry_type_has_no_system_text(self):
        data = muvfmt.write_archive("2.01", [("RG", 0o100644, 0, b"a", b"a\n")]) + \
            muvfmt.record("ZZ", 0o100644, 0, 0, b"zz")
        with open(os.path.join(self.dir, "zz.lum"), "wb") as f:
            f.write(data)
        for command in ("-tf", "-df", "-xf"):
            with self.subTest(command):
                rc, out, err = run([command, "zz.lum", "-R", "out"] if command == "-xf" else [command, "zz.lum"],
                                   self.dir)
                self.assertEqual(100, rc, out)
                self.assertIn("ZORMUV: unknown entry type encountered (error 100). \n", out)

    @unittest.skipUnless(private_mounts_work(), "no private user and mount namespace (unshare -rm) here")
    def test_extraction_onto_a_read_only_file_system_names_the_directory(self):
        os.makedirs(os.path.join(self.dir, "tree", "sub", "new"))
        self.write("tree/sub/new/newfile.txt", "new\n")
        # The file alone: its directories are made by the extraction.
        rc, out, err = run(["-cf", "a.lum", "sub/new/newfile.txt"], os.path.join(self.dir, "tree"))
        self.assertEqual(0, rc, out)
        archive = os.path.join(os.path.join(self.dir, "tree"), "a.lum")
        ro = os.path.join(self.dir, "ro")
        target = os.path.join(self.dir, "target")
        os.makedirs(os.path.join(target, "sub"))
        os.mkdir(ro)
        # (mount point, -R value, the directory that cannot be made)
        for mount, root, failed in ((ro, os.path.join(ro, "o2"), os.path.join(ro, "o2")),
                                    (ro, os.path.join(ro, "deep", "o2"), os.path.join(ro, "deep")),
                                    (os.path.join(target, "sub"), target, os.path.join(target, "sub", "new"))):
            with self.subTest(root=root):
                script = 'mount -t tmpfs -o ro tmpfs "$1" || exit 99; shift; exec "$@"'
                p = subprocess.run(["unshare", "-rm", "sh", "-c", script, "sh", mount, ZORMUV, "-xf", archive,
                                    "-R", root], capture_output=True, timeout=60)
                out = p.stdout.decode("latin-1")
                self.assertEqual(3, p.returncode, out)
                self.assertIn("ZORMUV: can not create directory %s (error 3). %s\n"
                              % (failed, os.strerror(errno.EROFS)), out)

    def test_causes_are_named(self):
        """The cause of a refusal is named: the system's reason where a call
        failed, the kind of object where that is the reason."""
        d = self.dir
        os.chmod(d, 0o755)
        os.makedirs(os.path.join(d, "t", "plain"))
        os.makedirs(os.path.join(d, "src"))
        self.write("src/f", "data\n")
        self.write("secret", "s\n")
        os.chmod(os.path.join(d, "secret"), 0o600)
        os.symlink("../secret", os.path.join(d, "src", "toSecret"))
        os.symlink("nowhere", os.path.join(d, "src", "dangling"))
        os.mkfifo(os.path.join(d, "fifo"))
        os.symlink("fifo", os.path.join(d, "toFifo"))
        self.assertEqual(0, run(["-cf", "a.lum", "src/f"], d)[0])
        os.makedirs(os.path.join(d, "hidden"))
        shutil.copy(os.path.join(d, "a.lum"), os.path.join(d, "hidden", "a.lum"))
        os.chmod(os.path.join(d, "hidden"), 0o711)   # searched, not listed
        os.chmod(d, 0o777)
        # A followed link: broken only when its target is not there.
        for user in as_users():
            rc, out = run_as(user, ["-cvf", "l%s.lum" % (user or 0), "src"], d)
            self.assertIn("ZORMUV: file 'src/dangling' is inaccessible (broken link)\n", out)
            if user is not None:
                self.assertIn("ZORMUV: file 'src/toSecret' is inaccessible (%s)\n"
                              % os.strerror(errno.EACCES), out)
            self.assertEqual(44, rc, out)
        # An archive that is a folder: the read fails, and says why.
        rc, out, _ = run(["-tvf", "t/plain"], d)
        self.assertEqual(5, rc, out)
        self.assertError(out, "ZORMUV: error reading from t/plain", 5, os.strerror(errno.EISDIR))
        # A merge reads both archives twice: a pipe cannot be.
        for pair in ("/dev/stdin a.lum", "a.lum /dev/stdin"):
            with open(os.path.join(d, "a.lum"), "rb") as f:
                before = f.read()
            p = subprocess.run([ZORMUV, "-mf", pair], cwd=d, input=before, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
            out = p.stdout.decode("latin-1")
            self.assertEqual(100, p.returncode, out)
            self.assertError(out, "ZORMUV: can't move file pointer in /dev/stdin", 100,
                             os.strerror(errno.ESPIPE))
            self.assertEqual(before, read(os.path.join(d, "a.lum")).encode("latin-1"))
        # A pattern in a folder that cannot be listed, or is not there.
        cases = [(None, "gone/*.lum", os.strerror(errno.ENOENT)), (None, "t/*.none", "")]
        if NOBODY in as_users():
            cases.append((NOBODY, "hidden/*.lum", os.strerror(errno.EACCES)))
        for user, pattern, reason in cases:
            rc, out = run_as(user, ["-xf", pattern], d)
            self.assertEqual(29, rc, out)
            self.assertError(out, "ZORMUV: no archives specified for extracting", 29, reason or None)
        # A link to a FIFO: the kind is the reason.
        rc, out, _ = run(["-cf", "k.lum", "toFifo"], d)
        self.assertEqual(100, rc, out)
        self.assertError(out, "ZORMUV: error creating file object for toFifo", 100,
                         "the link leads to a FIFO (named pipe)")
        self.assertFalse(os.path.exists(os.path.join(d, "k.lum")))


def manual_files():
    """The names the manual page's FILES section lists (patterns with *)."""
    with open(os.path.join(HERE, "..", "..", "doc", "zormuv.1")) as f:
        text = f.read()
    section = text.split("\n.SH FILES\n", 1)[1].split("\n.SH ", 1)[0]
    names = []
    lines = section.split("\n")
    for i, line in enumerate(lines):
        if line == ".TP" and i + 1 < len(lines) and lines[i + 1].startswith(".B "):
            names += [n.strip() for n in lines[i + 1][3:].split(",")]
    return names


class ManualFiles(Base):
    def test_every_file_a_run_writes_is_in_the_manual(self):
        """Runs that write the tool's fixed files into the working directory:
        every new file but the archive is named in the manual's FILES
        section, which is read here, not copied."""
        import fnmatch
        listed = manual_files()
        head = struct.pack("<2sIQIQIHH", b"RG", 0o100644, 100, 0, 1700000000, 0, 0, 2) + b"f\0"
        damaged = b"MUV 2.01" + head + b"ED" + struct.pack("<I", 3) + b"\1\2\3" + struct.pack("<I", 0)
        # (what, arguments, environment, the archive the run names, files it must write)
        runs = [
            ("scan", ["-l", "here", "gone"], None, None, {"files.log"}),
            ("redirect and inaccessible", ["-e", "-cif", "a.lum", "here", "gone"], None, "a.lum",
             {"zormuv_output", "zormuv.log"}),
            ("damaged block", ["-xf", "c.muv", "-R", "out"], None, None, {"cstrace.trc"}),
            ("manifest trace", ["-Mf", "m.smf"], dict(os.environ, ZORMANIFEST_TRACELEVEL="1"), None,
             {"dev_zormanifest.trc"}),
        ]
        for what, args, env, archive, wanted in runs:
            with self.subTest(what):
                work = tempfile.mkdtemp(dir=self.dir)
                with open(os.path.join(work, "here"), "w") as f:
                    f.write("here\n")
                with open(os.path.join(work, "c.muv"), "wb") as f:
                    f.write(damaged)
                with open(os.path.join(work, "m.smf"), "w") as f:
                    f.write("no manifest\n")
                before = set(os.listdir(work))
                run(args, work, env)
                new = set(os.listdir(work)) - before - {archive, "out"}
                self.assertTrue(wanted <= new, (wanted, new))
                for name in sorted(new):
                    self.assertTrue(any(fnmatch.fnmatchcase(name, p) for p in listed),
                                    "%s is written but not in the manual's FILES: %s" % (name, listed))


class ToolChosenNames(Base):
    """The names the tool picks itself (DEFAULT.LUM without -f,
    "zormuv_output", "zormuv.log", "files.log") are used only for a regular
    file of the user's own: in a shared 1777 folder, what another user
    planted there (a link, a FIFO, a file open to all) is refused with a
    text that names it and says why, and is left as it was."""

    WHY = "; a file the tool names itself is used only when it is a regular file of this user"
    WHAT = {"link": " is a symbolic link", "fifo": " is not a regular file",
            "foreign": " belongs to another user"}

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run as another user")
        os.chmod(self.dir, 0o755)
        self.pub = os.path.join(self.dir, "pub")
        os.mkdir(self.pub)
        os.chmod(self.pub, 0o1777)
        with open(os.path.join(self.pub, "f"), "w") as f:
            f.write("data of the run\n")

    def plant(self, name, kind, owner, data=b"theirs\n", target=None):
        """What user owner leaves in the shared folder under name."""
        path = os.path.join(self.pub, name)
        if os.path.lexists(path):
            os.unlink(path)
        if kind == "link":
            os.symlink(target, path)
        elif kind == "fifo":
            os.mkfifo(path, 0o666)
        else:
            with open(path, "wb") as f:
                f.write(data)
        if kind != "link":
            os.chmod(path, 0o666)
        os.chown(path, owner, owner, follow_symlinks=False)
        return path

    def snapshot(self, path):
        st = os.lstat(path)
        kind = "link" if os.path.islink(path) else "fifo" if stat.S_ISFIFO(st.st_mode) else "file"
        return kind, st.st_uid, read(path) if kind == "file" else None

    def test_default_archive_planted_by_another_user(self):
        # A root-only archive a link may point at, and an archive of the
        # other user's with a file of theirs in it.
        victim = os.path.join(self.dir, "victim.lum")
        rc, out = run_as(None, ["-cf", victim, "f"], self.pub)
        self.assertEqual(0, rc, out)
        os.chmod(victim, 0o600)
        before = read(victim)
        theirs = os.path.join(self.dir, "theirs")
        os.mkdir(theirs)
        with open(os.path.join(theirs, "planted.txt"), "w") as f:
            f.write("from the other user\n")
        rc, out = run_as(None, ["-cf", "t.lum", "planted.txt"], theirs)
        self.assertEqual(0, rc, out)
        with open(os.path.join(theirs, "t.lum"), "rb") as f:
            their_archive = f.read()
        opening = "ZORMUV: error opening DEFAULT.LUM (error 6). DEFAULT.LUM%s" + self.WHY + "\n"
        # (arguments, exit code, the whole output: the refusal first)
        commands = [(["-c", "f"], 6, opening), (["-a", "f"], 6, opening),
                    (["-S", "-key", "k.pse"], 6, opening),
                    (["-x", "-R", "out"], 6, opening + "ZORMUV: 0 file(s) extracted\n"),
                    (["-t", "-v"], 6, opening), (["-d", "-v"], 6, opening + "ZORMUV: 0 file(s) tested\n"),
                    (["-M", "-v"], 55,
                     "ZORMUV: Manifest file DEFAULT.LUM could not be read (DEFAULT.LUM%s" + self.WHY + ")\n")]
        for kind in ("link", "foreign", "fifo"):
            for args, code, said in commands:
                with self.subTest(kind=kind, args=args):
                    planted = self.plant("DEFAULT.LUM", kind, NOBODY, their_archive, victim)
                    was = self.snapshot(planted)
                    try:
                        rc, out = run_as(None, args, self.pub, timeout=20)
                    except subprocess.TimeoutExpired:
                        self.fail("%s waited on a FIFO" % args)
                    self.assertEqual(code, rc, out)
                    self.assertEqual(said % self.WHAT[kind], out)
                    self.assertEqual(was, self.snapshot(planted))
                    self.assertEqual(before, read(victim))
                    self.assertEqual(["DEFAULT.LUM", "f"], sorted(os.listdir(self.pub)))

    def test_own_default_archive_is_used_as_before(self):
        """Root and the other user each use a DEFAULT.LUM of their own in
        the shared folder, and refuse one the other left there; a name
        given with -f is the user's own choice and is taken as it is."""
        for user, other in ((None, NOBODY), (NOBODY, 0)):
            with self.subTest(user=user):
                archive = os.path.join(self.pub, "DEFAULT.LUM")
                shutil.rmtree(os.path.join(self.pub, "out"), True)
                if os.path.lexists(archive):
                    os.unlink(archive)
                rc, out = run_as(user, ["-c", "f"], self.pub)
                self.assertEqual(0, rc, out)
                with open(os.path.join(self.pub, "g"), "w") as f:
                    f.write("more\n")
                rc, out = run_as(user, ["-a", "g"], self.pub)
                self.assertEqual(0, rc, out)
                rc, out = run_as(user, ["-t", "-v"], self.pub)
                self.assertEqual(0, rc, out)
                self.assertIn(" f\n", out)
                self.assertIn(" g\n", out)
                rc, out = run_as(user, ["-x", "-R", "out"], self.pub)
                self.assertEqual(0, rc, out)
                self.assertEqual("more\n", read(os.path.join(self.pub, "out", "g")))
                # The other user's archive under the same name.
                self.plant("DEFAULT.LUM", "foreign", other, read(archive).encode("latin-1"))
                rc, out = run_as(user, ["-t", "-v"], self.pub)
                self.assertEqual(6, rc, out)
                self.assertIn("DEFAULT.LUM belongs to another user", out)
                # Named with -f, the same file is used.
                rc, out = run_as(user, ["-tf", "DEFAULT.LUM"], self.pub)
                self.assertEqual(0, rc, out)
                self.assertIn(" g\n", out)

    def test_log_names_of_another_user_are_not_written(self):
        """"files.log", "zormuv.log" and "zormuv_output" left in the shared
        folder by the other user, open to all: neither emptied nor written,
        whoever runs the tool."""
        with open(os.path.join(self.pub, "here"), "w") as f:
            f.write("data\n")
        opening = "ZORMUV: error opening %s (error 6). %s belongs to another user" + self.WHY + "\n"
        redirect = ("ZORMUV: could not redirect stdout to file zormuv_output\n"
                    "ZORMUV: zormuv_output belongs to another user" + self.WHY + "\n")
        # (name planted, arguments, exit code, standard output, zormuv_output)
        cases = [("files.log", ["-l", "zz"], 6, opening % ("files.log", "files.log"), None),
                 ("zormuv.log", ["-e", "-cf", "a.lum", "here", "gone"], 6, "",
                  opening % ("zormuv.log", "zormuv.log")),
                 ("zormuv_output", ["-e", "-l", "zz"], 0,
                  redirect + "ZORMUV: some files are missing. See files.log\n", None)]
        for user, other in ((None, NOBODY), (NOBODY, 0)):
            for name, args, code, said, output in cases:
                with self.subTest(user=user, name=name):
                    for n in os.listdir(self.pub):
                        if n not in ("f", "here"):
                            os.unlink(os.path.join(self.pub, n))
                    planted = self.plant(name, "foreign", other)
                    rc, out = run_as(user, args, self.pub)
                    self.assertEqual(code, rc, out)
                    self.assertEqual(said, out)
                    if output is not None:
                        self.assertEqual(output, read(os.path.join(self.pub, "zormuv_output")))
                    self.assertEqual(("file", other, "theirs\n"), self.snapshot(planted))
                    self.assertFalse(os.path.exists(os.path.join(self.pub, "a.lum")))


class Statistics(Base):
    def test_n_prints_statistics_after_the_command(self):
        self.write("here", "data")
        rc, out, _ = run(["-cnf", "a.lum", "here"], self.dir)
        self.assertEqual(0, rc, out)
        lines = out.rstrip("\n").split("\n")
        self.assertEqual("Printing program statistics for ZORMUV...", lines[-3])
        self.assertRegex(lines[-2], r"^time elapsed: \d\d:\d\d:\d\d \(hh:mm:ss\)$")
        self.assertRegex(lines[-1], r"^Files processed: \d+$")

    def test_statistics_also_after_inaccessible_files(self):
        self.write("here", "data")
        os.symlink("missing", os.path.join(self.dir, "broken"))
        rc, out, _ = run(["-cnf", "a.lum", "broken", "here"], self.dir)
        self.assertEqual(44, rc, out)   # the broken link's 45 is replaced
        lines = out.rstrip("\n").split("\n")
        self.assertEqual("ZORMUV: file 'broken' is inaccessible (broken link)", lines[0])
        self.assertEqual("Printing program statistics for ZORMUV...", lines[1])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "a.lum")))

    def test_no_statistics_after_a_failure(self):
        rc, out, _ = run(["-c", "-n"], self.dir)
        self.assertEqual(29, rc)
        self.assertNotIn("statistics", out)


if __name__ == "__main__":
    unittest.main()
