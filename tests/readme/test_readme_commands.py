"""Runs the commands of README.md as printed, from the top of a built tree:
a temporary directory that shows the sources' tools/ and tests/, README.md
and the build tree as build/, with build/src on the PATH (the README calls
the tool zormuv), HOME and TMPDIR inside the temporary directory. Every
indented block of the README is one of:
the set-up commands (CI runs them; here the part after the build runs), the
signing example (sign_readme runs it), tool output or a CMake snippet shown
for reading, or shell commands, which run here with bash -e in the order of
the README. Each shell block works in a fresh folder of its own made with
mktemp: nothing is left at the top of the tree, in its tools/ and tests/,
or in the home folder. Statements of the README and the manual page about
limits, option words, the compression trace file and the tests that show as
not run are checked against the built tool and the test sources."""
import os
import re
import shutil
import string
import subprocess
import tempfile
import unittest

SRC = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("ZOR_BUILD_DIR", os.path.join(SRC, "build"))
SETUP_STEPS = ("bash tools/setup-deps.sh", "cmake --preset", "cmake --build --preset", "bash tools/run-tests.sh")


def readme():
    with open(os.path.join(SRC, "README.md")) as f:
        return f.read()


def blocks(text):
    """The indented code blocks: each a list of lines without the indent."""
    out, cur, prev_blank = [], None, True
    for line in text.splitlines():
        if cur is not None:
            if line.startswith("    ") or (line.strip() == "" and cur):
                cur.append(line[4:])
                continue
            while cur and not cur[-1].strip():
                cur.pop()
            out.append(cur)
            cur = None
        if prev_blank and line.startswith("    ") and line.strip():
            cur = [line[4:]]
        prev_blank = line.strip() == ""
    if cur:
        out.append(cur)
    return out


def kind(block):
    first = block[0]
    text = "\n".join(block)
    if "tools/setup-deps.sh" in text:
        return "setup"
    if "tools/tsa_server.py" in text:
        return "signing"
    if first.startswith("ZORMUV:"):
        return "output"
    if re.match(r"(find_package|target_link_libraries)\(", first):
        return "cmake"
    return "shell"


def job_commands(text):
    """The commands of the job table under "Using zormuv"."""
    section = text[text.index("## Using zormuv"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"^\|[^|]*\| `(zormuv [^`]*)` \|$", section, re.M)


def exit_code_rows(text):
    """The codes of the README's exit-code table (a row "22-26, 31, 46"
    gives each of them, "100 + errno" the codes above 100)."""
    section = text[text.index("### Exit codes"):]
    section = section[:section.index("\n## ", 1)]
    codes = set()
    for cell in re.findall(r"^\| ([0-9][0-9 ,+a-z-]*) \|", section, re.M):
        for part in cell.split(","):
            part = part.strip()
            if re.fullmatch(r"\d+-\d+", part):
                lo, hi = map(int, part.split("-"))
                codes.update(range(lo, hi + 1))
            elif part == "100 + errno":
                codes.update(range(101, 256))
            elif part.isdigit():
                codes.add(int(part))
    return codes


def tree_state(src, top, home):
    """What the README's commands could leave behind: the entries at the top
    of the tree (here: the links to the sources and the build), every name
    below the sources' tools/ and tests/ (reached through those links), and
    the home folder."""
    state = {"top": sorted(os.listdir(top)), "home": sorted(os.listdir(home))}
    for part in ("tools", "tests"):
        names = []
        for root, dirs, files in os.walk(os.path.join(src, part)):
            dirs[:] = [d for d in dirs if d != "__pycache__"]
            names += [os.path.relpath(os.path.join(root, n), src) for n in dirs + files]
        state[part] = sorted(names)
    return state


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "src", "zormuv")), "zormuv not built")
class ReadmeCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = readme()
        cls.work = tempfile.mkdtemp(prefix="zorreadmecmd-")
        cls.top = os.path.join(cls.work, "top")
        os.makedirs(cls.top)
        os.makedirs(os.path.join(cls.work, "home"))
        os.makedirs(os.path.join(cls.work, "tmp"))
        for name, target in (("tools", os.path.join(SRC, "tools")), ("tests", os.path.join(SRC, "tests")),
                             ("README.md", os.path.join(SRC, "README.md")), ("build", BUILD)):
            os.symlink(os.path.abspath(target), os.path.join(cls.top, name))
        cls.env = dict(os.environ, HOME=os.path.join(cls.work, "home"), TMPDIR=os.path.join(cls.work, "tmp"),
                       OPENSSL_CONF="/dev/null",
                       PATH=os.path.join(os.path.abspath(BUILD), "src") + os.pathsep + os.environ["PATH"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def bash(self, script, cwd=None):
        p = subprocess.run(["bash", "-e", "-c", script], cwd=cwd or self.top, env=self.env, capture_output=True,
                           text=True, timeout=300)
        return p.returncode, p.stdout + p.stderr

    def test_every_block_has_a_kind(self):
        kinds = [kind(b) for b in blocks(self.text)]
        self.assertEqual(kinds.count("setup"), 2, kinds)
        self.assertEqual(kinds.count("signing"), 1, kinds)
        self.assertGreaterEqual(kinds.count("shell"), 3, kinds)

    def test_setup_example(self):
        """The first set-up command ends in the example; the steps before it
        install packages and build, which this test runs after."""
        setup = [b for b in blocks(self.text) if kind(b) == "setup"]
        steps = [s.strip() for s in " ".join(setup[0]).split("&&")]
        rest = [s for s in steps if not s.startswith(SETUP_STEPS)]
        self.assertEqual(rest, ["bash tools/example.sh"])
        rc, out = self.bash(" && ".join(rest))
        self.assertEqual(rc, 0, out)
        self.assertIn("example: round trip identical", out)
        self.assertIn("lrwxrwxrwx", out)  # the link is listed as a link
        # The second is the test command itself, which CI runs.
        self.assertIn("bash tools/run-tests.sh", " ".join(setup[1]))

    def test_job_table(self):
        commands = job_commands(self.text)
        self.assertGreaterEqual(len(commands), 5, commands)
        work = os.path.join(self.work, "jobs")
        os.makedirs(os.path.join(work, "dir1", "sub"))
        for name, data in (("file1", "one\n"), ("file2", "two\n"), ("dir1/sub/x.txt", "x\n")):
            with open(os.path.join(work, name), "w") as f:
                f.write(data)
        for command in commands:
            rc, out = self.bash(command, cwd=work)
            self.assertEqual(rc, 0, command + "\n" + out)
        with open(os.path.join(work, "out", "dir1", "sub", "x.txt")) as f:
            self.assertEqual(f.read(), "x\n")
        with open(os.path.join(work, "out", "file1")) as f:
            self.assertEqual(f.read(), "one\n")
        rc, out = self.bash("zormuv -tf my.lum", cwd=work)
        self.assertEqual(rc, 0, out)
        for name in ("file1", "dir1/sub/x.txt", "file2"):
            self.assertIn(name, out)

    def test_exit_codes_of_the_table(self):
        """Runs that end with the codes a new user meets first: each code is
        the one the table gives for that case."""
        table = exit_code_rows(self.text)
        self.assertTrue({0, 1, 6, 12, 19, 20, 21, 29, 44, 54, 59, 60, 100, 102} <= table, sorted(table))
        work = os.path.join(self.work, "codes")
        os.makedirs(os.path.join(work, "d"))
        with open(os.path.join(work, "d", "a.txt"), "w") as f:
            f.write("a" * 5000 + "\n")
        os.symlink("missing", os.path.join(work, "d", "dangling"))
        with open(os.path.join(work, "junk"), "w") as f:
            f.write("not an archive\n")
        cases = [
            ("zormuv -h", 0),
            ("zormuv -tf absent.lum", 6),                   # cannot be opened
            ("zormuv -xvf -", 19),                          # -f without a value
            ("zormuv -cq x.lum d", 20),                     # unknown option letter
            ("zormuv x.lum d", 21),                         # no command letter
            ("zormuv -cvf x.lum", 29),                      # no files
            ("zormuv -cvf x.lum d", 44),                    # the dangling link
            ("zormuv -cvrf ok.lum d", 0),
            ("zormuv -avf junk d/a.txt", 1),                # not an archive of this version
            ("zormuv -tVf ok.lum", 59),                     # not signed
            ("zormuv -cvf s.lum -S -key nokey.pse -pwd x d/a.txt", 54),  # no time-stamp authority
            ("zormuv -cvf y.lum -C nowhere d", 102),        # directory change: errno 2
        ]
        for command, code in cases:
            self.assertIn(code, table, command)
            rc, out = self.bash(command, cwd=work)
            self.assertEqual(rc, code, command + "\n" + out)
        self.assertFalse(os.path.exists(os.path.join(work, "x.lum")))  # removed after 44
        # A flipped byte in a stored file's data: checksum or decompression error.
        with open(os.path.join(work, "ok.lum"), "r+b") as f:
            data = bytearray(f.read())
            at = data.index(b"d/a.txt") + 40
            data[at] ^= 0xFF
            f.seek(0)
            f.write(data)
        rc, out = self.bash("zormuv -df ok.lum", cwd=work)
        self.assertIn(rc, {11, 12, 40}, out)
        self.assertIn(rc, table)

    def test_shell_blocks(self):
        """Every shell block, in README order, from the top of the tree. Each
        makes one fresh temporary folder (below TMPDIR here) and leaves
        nothing anywhere else."""
        tmp = self.env["TMPDIR"]
        before = tree_state(SRC, self.top, self.env["HOME"])
        ran = []
        for block in blocks(self.text):
            if kind(block) != "shell":
                continue
            script = "\n".join(block) + "\n"
            self.assertNotIn("/tmp/", script)
            self.assertNotIn("$HOME", script)
            known = set(os.listdir(tmp))
            rc, out = self.bash(script)
            self.assertEqual(rc, 0, script + "\n" + out)
            made = sorted(set(os.listdir(tmp)) - known)
            self.assertEqual(len(made), 1, script + "\n" + " ".join(made))
            ran.append((script, out, os.path.join(tmp, made[0])))
        self.assertEqual(tree_state(SRC, self.top, self.env["HOME"]), before)
        checked = set()
        for script, out, folder in ran:
            if "my archive.lum" in script:
                with open(os.path.join(folder, "restored", "docs", "a.txt")) as f:
                    self.assertEqual(f.read(), "note\n")
                self.assertIn("processing archive a,b.lum", out)
                checked.add("names")
            if "secutool client" in script:
                self.assertIn("start=0", out)
                self.assertIn("got=TEXT|", out)
                self.assertTrue(os.path.isfile(os.path.join(folder, "server.out")))
                checked.add("secutool")
            if "cmake --install" in script:
                self.assertIn("consumer: ok", out)
                self.assertIn("c consumer: ok", out)
                self.assertTrue(os.path.isfile(os.path.join(folder, "zormuv", "share", "man", "man1", "zormuv.1")))
                self.assertTrue(os.path.isfile(os.path.join(folder, "consumer.lum")))
                checked.add("install")
        self.assertEqual(checked, {"names", "secutool", "install"})


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "src", "zormuv")), "zormuv not built")
class ReadmeLimits(unittest.TestCase):
    """The README's list of what the system does not do names what a tar
    user looks for in the archive tool, and each statement holds for the
    built tool."""

    def limits(self):
        text = readme()
        section = text.split("\n## What the system does not do (yet)\n", 1)[1].split("\n## ", 1)[0]
        return " ".join(section.split())

    def zormuv(self, *args, cwd):
        p = subprocess.run([os.path.join(BUILD, "src", "zormuv"), *args], cwd=cwd, capture_output=True,
                           text=True, timeout=120)
        return p.returncode, p.stdout + p.stderr

    def test_what_a_tar_user_will_not_find(self):
        limits = self.limits()
        work = tempfile.mkdtemp(prefix="zorlimits")
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "f"), "w") as f:
            f.write("f\n")
        rc, out = self.zormuv("-cf", "a.lum", "f", cwd=work)
        self.assertEqual(rc, 0, out)
        # An archive on standard input or output: "-f -" is refused with
        # the text the README quotes.
        self.assertIn("no archive on standard input or output: `-f -` is refused", limits)
        quoted = re.search(r'`-f -` is refused \("([^"]+)"\)', limits).group(1)
        for args in (["-cf", "-", "f"], ["-tf", "-"], ["-xf", "-"]):
            with self.subTest(args=args):
                rc, out = self.zormuv(*args, cwd=work)
                self.assertEqual(rc, 19, out)
                self.assertIn("ZORMUV: " + quoted, out)
        # Deleting entries: none of the commands the tool names does it.
        self.assertIn("no command deletes entries from an archive", limits)
        rc, out = self.zormuv("-v", "-f", "a.lum", cwd=work)
        self.assertEqual(rc, 21, out)
        self.assertIn("(one of -c, -x, -t, -d, -a, -m, -l, -S, -M)", out)
        # Sparse files: the extracted copy takes its full size on disk.
        self.assertIn("sparse files are stored and extracted with their holes as zero bytes", limits)
        size = 8 << 20
        with open(os.path.join(work, "sparse"), "wb") as f:
            f.truncate(size)
        if os.stat(os.path.join(work, "sparse")).st_blocks * 512 >= size:
            self.skipTest("this file system keeps no holes")
        rc, out = self.zormuv("-cf", "s.lum", "sparse", cwd=work)
        self.assertEqual(rc, 0, out)
        rc, out = self.zormuv("-xf", "s.lum", "-R", "out", cwd=work)
        self.assertEqual(rc, 0, out)
        copy = os.path.join(work, "out", "sparse")
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), bytes(size))
        self.assertGreaterEqual(os.stat(copy).st_blocks * 512, size)


def manual():
    """The manual page as running text: requests give their arguments,
    comments are dropped, the escapes for "-", '"' and no-hyphenation are
    read, white space is one blank."""
    with open(os.path.join(SRC, "doc", "zormuv.1")) as f:
        lines = f.read().splitlines()
    out = []
    for line in lines:
        if line.startswith('.\\"'):
            continue
        if line.startswith("."):
            request, _, rest = line.partition(" ")
            line = rest if request in (".SH", ".B", ".BI", ".BR", ".I", ".IR", ".RI", ".RB") else ""
        out.append(line)
    text = " ".join(out).replace("\\-", "-").replace("\\%", "").replace("\\(dq", '"')
    return " ".join(text.split())


def zormuv_in(cwd, *args):
    p = subprocess.run([os.path.join(BUILD, "src", "zormuv"), *args], cwd=cwd, capture_output=True,
                       text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "src", "zormuv")), "zormuv not built")
class ManualOptionWords(unittest.TestCase):
    """The manual page says which letters combine in one word; the tool is
    asked about every letter."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zoroptwords")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.page = manual()

    def test_the_letters_that_combine_are_the_ones_the_tool_takes(self):
        m = re.search(r"The letters ([A-Za-z, ]+?) may be combined in one word", self.page)
        self.assertIsNotNone(m, "the manual names the letters that combine in one word")
        said = {w.strip() for w in m.group(1).replace(" and ", ", ").split(",")}
        self.assertTrue(all(len(w) == 1 for w in said), said)
        taken = set()
        for letter in string.ascii_letters:
            word = "-t" + letter + "f"
            rc, out = zormuv_in(self.work, word, "absent.lum")
            if "unknown command option" not in out:
                taken.add(letter)
                continue
            with self.subTest(word=word):
                self.assertEqual(rc, 20, out)
                self.assertIn("ZORMUV: unknown command option %sf (error 20)" % letter, out)
        self.assertEqual(said, taken)
        self.assertTrue({"P", "e"}.isdisjoint(taken), taken)

    def test_the_examples_of_the_manual(self):
        m = re.search(r"behind a single \"-\" \(((?:-[A-Za-z]+(?:, )?)+)\)", self.page)
        self.assertIsNotNone(m, "the manual shows combined words")
        for word in m.group(1).split(", "):
            with self.subTest(word=word):
                rc, out = zormuv_in(self.work, word, "absent.lum")
                self.assertNotIn("unknown command option", out)
                self.assertNotEqual(rc, 20, out)
        m = re.search(r"(-[A-Za-z]+) and (-[A-Za-z]+) are refused with \"([^\"]+)\" and \"([^\"]+)\" "
                      r"\(exit code (\d+)\)", self.page)
        self.assertIsNotNone(m, "the manual shows refused words")
        for word, text in ((m.group(1), m.group(3)), (m.group(2), m.group(4))):
            with self.subTest(word=word):
                rc, out = zormuv_in(self.work, word, "a.lum", "file")
                self.assertEqual(rc, int(m.group(5)), out)
                self.assertIn("ZORMUV: " + text + " (error", out)
        self.assertEqual((m.group(1), m.group(2)), ("-cvPf", "-cevf"))
        # Letters behind f are not read: the word after f is the archive.
        self.assertIn("f takes the next word as the archive and ends the word: letters behind it are "
                      "not read", self.page)
        rc, out = zormuv_in(self.work, "-tfPe", "absent.lum")
        self.assertEqual(rc, 6, out)
        self.assertIn("error opening absent.lum", out)
        self.assertEqual(os.listdir(self.work), [])


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "src", "zormuv")), "zormuv not built")
class ManualTraceFile(unittest.TestCase):
    """The manual page says when the tool writes the compression library's
    trace file; archives damaged in each of the ways it names, and in others,
    show when it is and is not written."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zorcstrace")
        self.addCleanup(shutil.rmtree, self.work, True)

    def entry(self):
        """The text of the manual's FILES entry for cstrace.trc."""
        page = manual()
        files = page.split(" FILES ", 1)[1]
        return files.split("cstrace.trc ", 1)[1].split(" dev_zormanifest.trc ", 1)[0]

    def test_written_for_the_damage_the_manual_names_only(self):
        entry = self.entry()
        lines = re.findall(r"the line \"([^\"]+)\"", entry)
        self.assertEqual(len(lines), 2, entry)
        short_line, method_line = lines
        self.assertIn("a block shorter than the header", entry)
        self.assertIn("a header that marks CRC-protected segments, a form the tool does not write, "
                      "with an unknown method", entry)
        m = re.search(r"Any other damage that the tool finds in a compressed block ends the run with exit code "
                      r"(\d+), (\d+) or (\d+) and writes no trace", entry)
        self.assertIsNotNone(m, entry)
        other_codes = {int(c) for c in m.groups()}

        with open(os.path.join(self.work, "a.txt"), "w") as f:
            f.write("".join("line %d of a text that compresses well\n" % i for i in range(800)))
        rc, out = zormuv_in(self.work, "-cf", "ok.lum", "a.txt")
        self.assertEqual(rc, 0, out)
        with open(os.path.join(self.work, "ok.lum"), "rb") as f:
            good = f.read()
        block = good.index(b"ED", good.index(b"a.txt"))  # "ED", 4-byte length, the stream
        length = int.from_bytes(good[block + 2:block + 6], "little")
        stream = block + 6
        self.assertEqual(good[stream + 4], 0x12)  # LZH, no segments

        def header_byte(value):
            return lambda d: d[:stream + 4] + bytes([value]) + d[stream + 5:]

        def flip(offset):
            return lambda d: d[:stream + offset] + bytes([d[stream + offset] ^ 0xFF]) + d[stream + offset + 1:]

        def cut(keep):
            return lambda d: d[:block + 2] + keep.to_bytes(4, "little") + d[stream:stream + keep] + \
                d[stream + length:]

        # (what, damage, exit code or codes, the trace's line or None)
        cases = [
            ("block of 3 bytes", cut(3), {11}, short_line.replace("inlen = N", "inlen = 3")),
            ("block of 7 bytes", cut(7), {11}, short_line.replace("inlen = N", "inlen = 7")),
            ("segments, unknown method 7", header_byte(0x1F), {11}, method_line),
            ("segments, method 0", header_byte(0x18), {11}, method_line),
            ("unknown method 3, no segments", header_byte(0x13), other_codes, None),
            ("segments, LZH", header_byte(0x1A), other_codes, None),
            ("original length", flip(0), other_codes, None),
            ("data byte 40", flip(40), other_codes, None),
            ("data byte 200", flip(200), other_codes, None),
            ("a data byte in the middle", flip(length // 2), other_codes, None),
        ]
        for what, damage, codes, line in cases:
            with self.subTest(what):
                run = tempfile.mkdtemp(dir=self.work)
                with open(os.path.join(run, "bad.lum"), "wb") as f:
                    f.write(damage(good))
                rc, out = zormuv_in(run, "-df", "bad.lum")
                self.assertIn(rc, codes, out)
                trace = os.path.join(run, "cstrace.trc")
                if line is None:
                    self.assertFalse(os.path.exists(trace), out)
                    continue
                self.assertIn("cslib error", out)
                with open(trace) as f:
                    self.assertEqual(f.read().strip("\n"), line)
        # The undamaged archive is tested without a trace.
        rc, out = zormuv_in(self.work, "-df", "ok.lum")
        self.assertEqual(rc, 0, out)
        self.assertFalse(os.path.exists(os.path.join(self.work, "cstrace.trc")))


def gtest_suites():
    """Each test source of a GoogleTest binary: (binary, runs under the
    thread sanitizer), from the tests.cmake files."""
    suites = {}
    for folder in sorted(os.listdir(os.path.join(SRC, "tests"))):
        path = os.path.join(SRC, "tests", folder, "tests.cmake")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            text = f.read()
        for name, args in re.findall(r"zor_gtest\((\w+)([^)]*)\)", text):
            for src in re.findall(r"\$\{ZOR_TEST_DIR\}/([\w.-]+\.cpp)", args):
                suites[os.path.join(folder, src)] = (name, "THREADS" in args.split())
    return suites


def skipping_tests():
    """The GoogleTest tests that skip themselves whatever the machine:
    (tests of a fixture whose set-up skips outside their namespace, tests
    that skip under the sanitizers), each as {"Suite.Name": (binary, threads)}."""
    design, sanitizers = {}, {}
    for source, suite in gtest_suites().items():
        with open(os.path.join(SRC, "tests", source)) as f:
            text = f.read()
        for m in re.finditer(r'GTEST_SKIP\(\) << "runs inside its own namespace only"', text):
            fixtures = [re.findall(r"^class (\w+)", text[:m.start()], re.M)[-1]]
            # Fixtures made from it skip in its set-up too.
            for fixture in fixtures:
                fixtures += re.findall(r"^class (\w+) : public %s\b" % fixture, text, re.M)
            for fixture in fixtures:
                for name in re.findall(r"^TEST_F\(%s, (\w+)\)" % fixture, text, re.M):
                    design["%s.%s" % (fixture, name)] = suite
        for m in re.finditer(r"^#if defined\(__SANITIZE_ADDRESS__\) \|\| defined\(__SANITIZE_THREAD__\)\n"
                             r"\s*GTEST_SKIP\(\)", text, re.M):
            test = re.findall(r"^TEST(?:_F)?\((\w+), (\w+)\)", text[:m.start()], re.M)[-1]
            sanitizers["%s.%s" % test] = suite
    return design, sanitizers


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "src", "zormuv")), "zormuv not built")
class ReadmeTestsNotRun(unittest.TestCase):
    """The README says how many tests show as not run in the normal, the
    asan and the tsan build, and names them; the test sources and this
    build's binaries say the same."""

    NUMBERS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8,
               "nine": 9, "ten": 10}

    def number(self, pattern, text):
        m = re.search(pattern, text)
        self.assertIsNotNone(m, pattern)
        return self.NUMBERS[m.group(1).lower()]

    def test_counts_and_names(self):
        text = " ".join(readme().split())
        start = text.index("did not run")
        part = text[text.rindex(". ", 0, start) + 2:text.index("A few more skip", start)]
        design, sanitizers = skipping_tests()
        for phrase in ("run only inside a private user", "Under the sanitizers"):
            self.assertIn(phrase, part)
        said_design = set(re.findall(r"`(\w+\.\w+)`", part.split("run only inside a private user", 1)[0]))
        said_sanitizers = set(re.findall(r"`(\w+\.\w+)`", part.split("Under the sanitizers", 1)[1]))
        self.assertEqual(said_design, set(design))
        self.assertEqual(said_sanitizers, set(sanitizers))
        normal = self.number(r"In the normal build (\w+) tests show under", part)
        more = self.number(r"Under the sanitizers (\w+) more skip themselves", part)
        asan = self.number(r"the asan preset shows (\w+) tests as not run", part)
        tsan = self.number(r"the tsan preset, which runs only the suites that start threads, shows (\w+)", part)
        self.assertEqual(normal, len(design))
        self.assertEqual(more, len(sanitizers))
        self.assertEqual(asan, len(design) + len(sanitizers))
        in_tsan = [t for t, (_, threads) in {**design, **sanitizers}.items() if threads]
        self.assertEqual(tsan, len(in_tsan), in_tsan)
        for test, (binary, _) in sanitizers.items():
            self.assertIn("`%s` (%s)" % (test, binary.replace("_test", "")), part)
        # In this build the namespace tests skip and the address-space tests run.
        for tests, mark in ((design, "[  SKIPPED ] "), (sanitizers, "[       OK ] ")):
            for test, (binary, _) in tests.items():
                with self.subTest(test=test):
                    p = subprocess.run([os.path.join(BUILD, "tests", binary), "--gtest_filter=" + test],
                                       capture_output=True, text=True, timeout=300)
                    self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                    self.assertIn(mark + test, p.stdout)


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "src", "zormuv")), "zormuv not built")
class ReadmeExitCodes(unittest.TestCase):
    """Rows of the README's exit-code table hold for the built tool."""

    def row(self, code):
        rows = {}
        for line in readme().splitlines():
            m = re.match(r"\| ([0-9][0-9, +a-z-]*) \| (.*) \|$", line)
            if m:
                rows[m.group(1)] = m.group(2)
        return rows[code]

    def zormuv(self, *args, cwd):
        p = subprocess.run([os.path.join(BUILD, "src", "zormuv"), *args], cwd=cwd, capture_output=True,
                           text=True, timeout=120)
        return p.returncode, p.stdout + p.stderr

    def test_verify_manifest_without_a_manifest(self):
        """Row 20 says when -M ends 20 and that a manifest file that is not
        there, DEFAULT.LUM without -f, ends 55; the tool does so, and its
        message names the file it looked for."""
        row = self.row("20")
        self.assertIn("`-M` with a `-f` pattern (or a `-g` name) that matches no file and no `-manifest`", row)
        self.assertIn("(a manifest file that is not there, `DEFAULT.LUM` without `-f`, is 55)", row)
        self.assertIn("`-M` failed (file missing", self.row("55"))
        work = tempfile.mkdtemp(prefix="zorexit")
        self.addCleanup(shutil.rmtree, work, True)
        cases = [  # (arguments, exit code, text)
            (["-M", "-v"], 55, "ZORMUV: Manifest file was not found DEFAULT.LUM\n"),
            (["-Mvf", "a.smf"], 55, "ZORMUV: Manifest file was not found a.smf\n"),
            (["-M", "-f", "a*.smf"], 20, "ZORMUV: no manifest specified (error 20). \n"),
            (["-M", "-gf", "a.smf"], 20, "ZORMUV: no manifest specified (error 20). \n"),
            (["-M", "-f", "a*.smf", "-manifest", "m.smf"], 55, "ZORMUV: Manifest file was not found a*.smf\n"),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                rc, out = self.zormuv(*args, cwd=work)
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main()
