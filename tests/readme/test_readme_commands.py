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
or in the home folder."""
import os
import re
import shutil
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
