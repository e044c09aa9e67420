"""Profile parameter store end to end: profile files in a temporary
directory, the command line, the environment and the built-in defaults,
through the param_probe driver; the Linux settings check against the
system's own tools."""
import glob
import os
import re
import resource
import shutil
import stat
import subprocess
import tempfile
import unittest

PROBE = os.environ.get("PARAM_PROBE", "")
CLEAN_ENV = {k: v for k, v in os.environ.items()
             if k not in ("ZORSYSTEM", "ZORPARAM700", "LINCHECKOS")}


def probe(*args, env=None, cwd=None, user=None):
    e = dict(CLEAN_ENV)
    if env:
        e.update(env)
    cmd = [PROBE] + [str(a) for a in args]
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
    r = subprocess.run(cmd, env=e, cwd=cwd, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError("probe failed %d: %s" % (r.returncode, r.stderr))
    return r.stdout, r.stderr


def gets(out):
    return dict(re.findall(r"^get (\S+) = (.*)$", out, re.M))


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorparam")
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, text, mode="w"):
        path = os.path.join(self.dir, name)
        with open(path, mode) as f:
            f.write(text)
        os.chmod(path, 0o644)
        return path


class Defaults(Base):
    def test_defaults_without_profile_or_environment(self):
        out, err = probe("--noargv", "::", "get", "DIR_SEP", "get", "no/such/name", "get", "ssl/ssl_lib",
                         "get", "ZORSYSTEM", "get", "INSTANCE_NAME", "get", "zdate/DSTswitch_contloctime",
                         "get", "rsts/ccc/cachesize", "levels", "DIR_PROFILE", "levels", "no/such/name")
        g = gets(out)
        self.assertEqual(g["DIR_SEP"], "/")
        self.assertEqual(g["no/such/name"], "(null)")
        # The crypto library path is put together from five other defaults.
        self.assertEqual(g["ssl/ssl_lib"], "/usr/zor//SYS/exe/run/libzorcrypto.so")
        self.assertEqual(g["ZORSYSTEM"], "00")
        self.assertEqual(g["INSTANCE_NAME"], "D00")
        self.assertEqual(g["zdate/DSTswitch_contloctime"], "on")
        self.assertEqual(g["rsts/ccc/cachesize"], "6000000")
        # The computed path: level 13 names its parts, the effective value is the path.
        self.assertIn("levels DIR_PROFILE 11=(Default)|13=$(__1_DIR_PROFILE)/$(__2_DIR_PROFILE)|", out)
        self.assertIn("|eff=/usr/zor//SYS/profile\n", out)
        self.assertIn("levels no/such/name 11=(null)|13=(null)|21=(null)|23=(null)|24=(null)|f24=0|"
                      "31=(null)|32=(null)|33=(null)|34=(null)|f34=0|eff=(null)", out)
        # Without a registered command line the message has an empty prefix.
        self.assertTrue(err.startswith("zorparam: zorargv(argc, argv) has not been called!\n"), err)
        self.assertIn("zorparam(1c): No Profile used.", err)
        # Quiet suppresses both.
        _, err = probe("--noargv", "--quiet", "::", "get", "DIR_SEP")
        self.assertNotIn("has not been called", err)
        self.assertNotIn("No Profile used", err)

    def test_system_number_from_the_environment(self):
        cases = [("7", "00", True), ("42", "42", False), ("123", "00", True), ("4x", "00", True)]
        for value, nr, message in cases:
            with self.subTest(value=value):
                out, err = probe("::", "get", "ZORSYSTEM", "get", "INSTANCE_NAME", env={"ZORSYSTEM": value})
                g = gets(out)
                self.assertEqual(g["ZORSYSTEM"], nr)
                self.assertEqual(g["INSTANCE_NAME"], "D" + nr)
                self.assertEqual("probe: zorparam(9): environment variable $ZORSYSTEM format error.\n" in err, message)

    def test_replacement_defaults_and_zorparam700(self):
        out, _ = probe("::", "get", "DIR_EXECUTABLE", "get", "DIR_GEN")
        self.assertEqual(gets(out), {"DIR_EXECUTABLE": "/usr/zor//SYS/exe/run", "DIR_GEN": "/usr/zor//SYS/gen/dbg"})
        out, _ = probe("::", "get", "DIR_EXECUTABLE", env={"ZORPARAM700": "1"})
        self.assertEqual(gets(out)["DIR_EXECUTABLE"], "/usr/zor//D00/exe")

    def test_sizes_booleans_and_paths(self):
        prof = self.write("P", "a/size = 10 MB\nb/size = 7 parsecs\nc/size=3k\nd/size=2G\n"
                               "e/size = 99999999999G\nf/size = -3 K\ng/size = 8589934591G\n"
                               "h/size = 99999999999999999999\ni/size = 8589934592G\n"
                               "a/b = yes\nb/b = maybe\nc/b = OFF\n")
        out, _ = probe("--", "pf=" + prof, "::", "size", "a/size", "size", "b/size", "size", "c/size",
                       "size", "d/size", "size", "no/such", "size", "e/size", "size", "f/size",
                       "size", "g/size", "size", "h/size", "size", "i/size", "bool", "a/b", "bool", "b/b", "bool", "c/b",
                       "bool", "no/such", "buildpath", "/d", "f", "", "buildpath", "C:", "f", "ZORonNT",
                       "buildpath", "/d", "f", "ZORonVMS", "buildpath", "/" + "x" * 70, "f", "ZORonUNIX")
        for line in ["size a/size 0 10485760", "size b/size 0 7", "size c/size 0 3072",
                     "size d/size 0 2147483648", "size no/such -1 -7",
                     # Overflow and negative sizes are refused.
                     "size e/size -1 -7", "size f/size -1 -7", "size g/size 0 9223372035781033984",
                     "size h/size -1 -7", "size i/size -1 -7", "bool a/b 1", "bool b/b 2",
                     "bool c/b 0", "bool no/such 2", "buildpath 0 /d/f", "buildpath 0 C:\\f",
                     "buildpath -1 ", "buildpath -1 "]:
            self.assertIn(line + "\n", out)


class Profiles(Base):
    def test_values_from_every_source_with_references_expanded(self):
        os.mkdir(os.path.join(self.dir, "pfl"))
        self.write("pfl/DEFAULT.PFL",
                   "# default profile\n"
                   "zcsa/system_language = F\n"
                   "from/default = d-$$-$(zcsa/system_language)\n"
                   "rdisp/TRACE = 2\n"
                   "nothing here\n")
        prof = self.write("ABC_D07_host",
                          "  DIR_PROFILE = %s/pfl  \n" % self.dir +
                          "ZORSYSTEMNAME = ABC\n"
                          "#comment = 1\n"
                          "GR = grouped\n"
                          "\n"
                          "rdisp/TRACE = 3\n"
                          "from/env = %(PARAM_TEST_VAR)/x\n"
                          "from/instance =   $(DIR_INSTANCE)/$(rdisp/TRACE)\t\n"
                          "cmd/over = profile\n")
        out, err = probe("--", "pf=" + prof, "nr=07", "trace=4", "keep=me", "::",
                         "get", "zcsa/system_language", "get", "from/default", "get", "rdisp/TRACE",
                         "get", "from/env", "get", "from/instance", "get", "ZORSYSTEM", "get", "ZORPROFILE_IN_EFFECT",
                         "get", "__ZORPROFILE_n_DEFAULT", "get", "ZORARGC", "get", "ZORARGV", "get", "#comment",
                         "get", "GR", "levels", "rdisp/TRACE", "args",
                         env={"PARAM_TEST_VAR": "envvalue"})
        g = gets(out)
        self.assertEqual(g["zcsa/system_language"], "F")          # DEFAULT.PFL over the built-in default
        self.assertEqual(g["from/default"], "d-07-F")
        self.assertEqual(g["rdisp/TRACE"], "4")                   # command line over both profiles
        self.assertEqual(g["from/env"], "envvalue/x")
        self.assertEqual(g["from/instance"], "/usr/zor/ABC/D07/4")
        self.assertEqual(g["ZORSYSTEM"], "07")
        self.assertEqual(g["ZORPROFILE_IN_EFFECT"], prof)
        self.assertEqual(g["__ZORPROFILE_n_DEFAULT"], "00003")
        self.assertEqual(g["ZORARGC"], "3")
        self.assertEqual(g["ZORARGV"], "pf=%s nr=07 trace=4" % prof)
        self.assertEqual(g["#comment"], "(null)")
        self.assertEqual(g["GR"], "(null)")
        self.assertIn("levels rdisp/TRACE 11=1|13=1|21=2|23=2|24=2|f24=1|31=3|32=4|33=4|34=4|f34=1|eff=4\n", out)
        self.assertIn("args 2 [probe] [keep=me]\n", out)
        self.assertNotIn("zorparam(", err)
        self.assertNotIn("neither in Profile", err)

    def test_relative_profile_path_and_system_name_from_command_line(self):
        self.write("rel.pfl", "x/y = 1\n")
        out, err = probe("--", "pf=rel.pfl", "name=QQQ", "::", "get", "ZORPROFILE_IN_EFFECT", "get", "x/y",
                         "get", "ZORSYSTEMNAME", "get", "DIR_INSTALL", cwd=self.dir)
        g = gets(out)
        self.assertEqual(g["ZORPROFILE_IN_EFFECT"], os.path.join(os.path.realpath(self.dir), "rel.pfl"))
        self.assertEqual(g["x/y"], "1")
        self.assertEqual(g["ZORSYSTEMNAME"], "QQQ")
        self.assertEqual(g["DIR_INSTALL"], "/usr/zor/QQQ/SYS")

    def test_faulty_profiles_give_their_message_and_line(self):
        chain = "".join("chain/c%02d = $(chain/c%02d)\n" % (i, i + 1) for i in range(51)) + "chain/c51 = end\n"
        fixtures = [
            ("self", "a = 1\nself/ref = x$(self/ref)\n",
             "probe: zorparam(13): self/ref = x$(self/ref) recursive.\n"),
            ("deep", chain, "probe: zorparam(12): "),
            ("noeq", "a = 1\n\njust words\nb = 2\n", "probe: zorparam(6): {p}: missing '=' in line 3\n"),
            ("long", "a = 1\nb = " + "v" * 8200 + "\nc = 3\n", "probe: zorparam(7): {p}: line 2 is too long\n"),
            ("missing", "m/ref = $(no/such/param)\n", "probe: zorparam(14): no/such/param (ref.by m/ref) missing.\n"),
            ("paren", "p/ref = $(DIR_SEP\n", "probe: zorparam(15): p/ref: ')' missing.\n"),
            ("envparen", "e/ref = %(HOME\n", "probe: zorparam(15): e/ref: ')' missing.\n"),
            ("expanded", "big = " + "v" * 5000 + "\nbig/twice = $(big)$(big)\n",
             "probe: zorparam(10): line or value too long\n"),
        ]
        for name, text, message in fixtures:
            with self.subTest(fixture=name):
                p = self.write(name, text)
                out, err = probe("--", "pf=" + p, "name=T", "::", "get", "a", "get", "c", "get", "b")
                self.assertIn(message.format(p=p), err)
                if name in ("noeq", "long"):
                    g = gets(out)
                    self.assertEqual(g["a"], "1")                 # the lines around are read
                    self.assertEqual(g["c" if name == "long" else "b"], "3" if name == "long" else "2")
                    self.assertEqual(g["b" if name == "long" else "c"], "(null)")

    def test_illegal_byte_sequences_in_the_instance_profile(self):
        # The profile is read through the multibyte conversion of the
        # process's locale: every byte it rejects becomes '#', and the line
        # is reported by where the first one stands.
        text = (b"a = 1\n"
                b"\xff\xfe = x\n"            # starts with them: then a comment line
                b"n\x80\x81me = v\n"         # in the name
                b"v/al = ab\xff\xfecd\n"     # in the value
                b"u/tf = \xc3\xa4!\n"        # a valid character of the locale
                b"c/ut = x\xc3\n"             # a lead byte cut by the end of the line
                b"b = 2\n")
        p = self.write("bad.pfl", text, "wb")
        cases = [
            ("C.UTF-8", {"n##me": "v", "v/al": "ab##cd", "u/tf": "\u00e4!", "c/ut": "x#", "b": "2", "##": "(null)"},
             [18, 2], [17, 3], [16, 4], [16, 6]),
            ("C", {"n##me": "v", "v/al": "ab##cd", "u/tf": "##!", "c/ut": "x#", "b": "2", "##": "(null)"},
             [18, 2], [17, 3], [16, 4], [16, 5], [16, 6]),
        ]
        texts = {16: "illegal byte sequence in value", 17: "illegal byte sequence in name",
                 18: "starts with illegal byte sequence"}
        for loc, want, *messages in cases:
            with self.subTest(locale=loc):
                args = ["--locale=" + loc, "--", "pf=" + p, "name=T", "::"]
                for name in want:
                    args += ["get", name]
                r = subprocess.run([PROBE] + args, env=CLEAN_ENV, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                out, err = r.stdout.decode("utf-8"), r.stderr.decode("utf-8", "replace")
                self.assertEqual(gets(out), want)
                got = re.findall(r"^probe: zorparam\((1[678])\): .*: line (\d+) (.*)$", err, re.M)
                self.assertEqual([[int(n), int(line)] for n, line, _ in got], [list(m) for m in messages], err)
                for n, _, what in got:
                    self.assertEqual(what, texts[int(n)])
                self.assertNotIn("reading canceld", err)

    def test_reading_stops_after_100_illegal_bytes(self):
        # 60 illegal bytes on line 2, 41 more on line 4: the 101st ends the
        # reading with its message; what follows, and the line under way,
        # are not taken.
        text = (b"a = 1\n" + b"x/one = " + b"\x80" * 60 + b"\n" + b"b = 2\n" +
                b"x/two = " + b"\xfe" * 45 + b"\n" + b"c = 3\n")
        p = self.write("many.pfl", text, "wb")
        out, err = probe("--locale=C.UTF-8", "--", "pf=" + p, "name=T", "::", "get", "a", "get", "b",
                         "get", "x/one", "get", "x/two", "get", "c")
        g = gets(out)
        self.assertEqual((g["a"], g["b"], g["x/one"], g["x/two"], g["c"]), ("1", "2", "#" * 60, "(null)", "(null)"))
        self.assertIn("probe: zorparam(16): %s: line 2 illegal byte sequence in value\n" % p, err)
        self.assertIn("probe: zorparam(18): %s: reading canceld after 101 illegal bytes\n" % p, err)
        self.assertNotIn("line 4", err)

    def test_bytes_of_comment_lines_are_neither_reported_nor_counted(self):
        # A comment holds no parameter: the bytes the locale rejects in it
        # give no message and do not count towards the cancel after 100,
        # so no parameter behind it is lost. The C locale rejects every
        # byte above 0x7f.
        umlauts = "# Gr\u00fc\u00dfe: " + "\u00e4\u00f6\u00fc" * 18 + "\u00e4\n"   # 114 bytes above 0x7f
        assert sum(b > 0x7f for b in umlauts.encode()) == 114
        value60 = b"x/sixty = " + b"\x80" * 60 + b"\n"
        cases = [
            # (name, profile, parameters wanted, (message, line) wanted, canceled after)
            ("utf8 comment first", umlauts.encode() + b"x/param = 42\n", {"x/param": "42"}, [], None),
            ("comments of every kind",
             b"  \t# " + b"\xff" * 150 + b"\n" + b"GR " + b"\xfe" * 150 + b"\n" + b"\r#\x80\n" +
             b"a = 1\n", {"a": "1"}, [], None),
            # A line that starts with a rejected byte is a comment: reported,
            # and only that byte counts.
            ("starts with a rejected byte", b"\xff" * 150 + b" = v\n" + b"a = 1\n", {"a": "1"}, [(18, 1)], None),
            # Beside comments that hold 300 such bytes, a parameter line's
            # 60 and 40 are read; the 101st byte of parameter lines cancels.
            ("comments beside parameters",
             umlauts.encode() * 2 + value60 + b"#" + b"\xff" * 72 + b"\n" + b"x/forty = " + b"\x81" * 40 +
             b"\n" + b"b = 2\n" + b"G\xfe = 3\n" + b"c = 3\n",
             {"x/sixty": "#" * 60, "x/forty": "#" * 40, "b": "2", "c": "(null)"}, [(16, 3), (16, 5)], 101),
            # After a 'G' the line is no "GR" line: its rejected byte is in the name.
            ("G and a rejected byte", b"G\xfe = 3\nGRx = 4\nGx = 5\n", {"G#": "3", "GRx": "(null)", "Gx": "5"},
             [(17, 1)], None),
        ]
        for name, text, want, messages, canceled in cases:
            with self.subTest(case=name):
                p = self.write("comments.pfl", text, "wb")
                args = ["--locale=C", "--", "pf=" + p, "name=T", "::"]
                for k in want:
                    args += ["get", k]
                r = subprocess.run([PROBE] + args, env=CLEAN_ENV, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                out, err = r.stdout.decode("latin-1"), r.stderr.decode("latin-1")
                self.assertEqual(gets(out), want, err)
                got = re.findall(r"^probe: zorparam\((1[678])\): .*: line (\d+) ", err, re.M)
                self.assertEqual([(int(n), int(line)) for n, line in got], messages, err)
                if canceled is None:
                    self.assertNotIn("reading canceld", err)
                else:
                    self.assertIn("probe: zorparam(18): %s: reading canceld after %d illegal bytes\n" % (p, canceled),
                                  err)

    def test_java_instance_reads_its_own_properties_file(self):
        # An INSTANCE_NAME beginning with J or j rewrites the built-in
        # default of the properties file to another file of the executable
        # directory; any other name keeps it, also after a rebuild.
        plain = self.write("plain.pfl", "INSTANCE_NAME = D10\n")
        for how, args, want in [
            ("profile J", ["pf=" + self.write("j.pfl", "INSTANCE_NAME = JC01\n")], "instance_java.properties"),
            ("profile j", ["pf=" + self.write("jl.pfl", "INSTANCE_NAME = jc02\n")], "instance_java.properties"),
            ("command line", ["pf=" + plain, "ice=J00"], "instance_java.properties"),
            ("profile D", ["pf=" + plain], "instance.properties"),
            ("built-in D$$", [], "instance.properties"),
        ]:
            with self.subTest(how=how):
                out, _ = probe("--", "name=T", *args, "::", "get", "DIR_EXECUTABLE", "get", "j2ee/instance_properties",
                               "levels", "j2ee/instance_properties", "reinit", plain,
                               "get", "j2ee/instance_properties")
                g = re.findall(r"^get (\S+) = (.*)$", out, re.M)
                exe = g[0][1]
                self.assertTrue(exe.startswith("/usr/zor/T/"), exe)
                self.assertEqual(g[1][1], exe + "/" + want)
                self.assertRegex(out, r"\|13=[^|]*/%s\|" % re.escape(want))
                self.assertIn("levels j2ee/instance_properties 11=$(DIR_EXECUTABLE)$(DIR_SEP)%s|" % want, out)
                # Rebuilt from the D profile: the command line's J instance stays.
                again = want if how == "command line" else "instance.properties"
                self.assertEqual(g[2][1], exe + "/" + again)

    def test_values_on_the_profile_directory_chain_are_never_stale(self):
        # DIR_PROFILE is expanded early, before the pair list and DEFAULT.PFL
        # are applied; a record of its chain changed afterwards is expanded
        # again from its new text.
        out, _ = probe("--noargv", "--quiet", "--pair=DIR_SEP=:", "::", "get", "DIR_INSTALL", "get", "DIR_INSTANCE",
                       "levels", "DIR_INSTALL")
        g = gets(out)
        self.assertEqual(g["DIR_INSTALL"], ":usr:zor::SYS")
        self.assertEqual(g["DIR_INSTANCE"], ":usr:zor::D00")
        self.assertIn("|34=:usr:zor::SYS|f34=1|eff=:usr:zor::SYS\n", out)
        pfl = os.path.join(self.dir, "usr/zor/T/SYS/profile")
        os.makedirs(pfl)
        self.write("usr/zor/T/SYS/profile/DEFAULT.PFL", "DIR_INSTALL = /opt/other\nfrom/default = $(DIR_INSTALL)/x\n")
        p = self.write("inst", "__1_DIR_PROFILE = %(AUDROOT)$(DIR_INSTALL)\n")
        out, err = probe("--", "pf=" + p, "name=T", "::", "get", "DIR_INSTALL", "get", "from/default",
                         "get", "DIR_PROFILE", "levels", "DIR_INSTALL", env={"AUDROOT": self.dir})
        g = gets(out)
        self.assertEqual(g["DIR_INSTALL"], "/opt/other")
        self.assertEqual(g["from/default"], "/opt/other/x")
        self.assertEqual(g["DIR_PROFILE"], self.dir + "/opt/other/profile")
        self.assertIn("|33=/opt/other|34=/opt/other|f34=1|eff=/opt/other\n", out)
        self.assertNotIn("zorparam(", err)

    def test_cycle_through_a_computed_path_is_reported_and_reads_nothing(self):
        # A planted DEFAULT.PFL where the unexpanded path would lead.
        os.makedirs(os.path.join(self.dir, "(Default)", "profile"))
        self.write("(Default)/profile/DEFAULT.PFL", "planted = yes\n")
        p = self.write("inst", "__1_DIR_PROFILE = $(DIR_PROFILE)\n")
        out, err = probe("--", "pf=" + p, "name=T", "::", "get", "planted", "get", "DIR_PROFILE",
                         "get", "__ZORPROFILE_DEFAULT", cwd=self.dir)
        g = gets(out)
        self.assertIn("probe: zorparam(12): ", err)
        self.assertIn(" recursive.\n", err)
        self.assertEqual(g["planted"], "(null)")
        self.assertNotIn("(Default)/profile", g["DIR_PROFILE"])
        self.assertNotIn("(Default)/profile", g["__ZORPROFILE_DEFAULT"])

    def test_value_that_fails_to_expand_stays_as_it_was(self):
        p = self.write("big", "big = " + "v" * 5000 + "\nbig/twice = $(big)-$(big)\n"
                              "env/twice = %(PARAM_BIG)%(PARAM_BIG)\n")
        out, err = probe("--", "pf=" + p, "name=T", "::", "get", "big/twice", "get", "env/twice",
                         env={"PARAM_BIG": "e" * 5000})
        g = gets(out)
        self.assertEqual(2, err.count("probe: zorparam(10): line or value too long\n"))
        self.assertEqual(g["big/twice"], "$(big)-$(big)")
        self.assertEqual(g["env/twice"], "%(PARAM_BIG)%(PARAM_BIG)")

    def test_directory_as_profile_is_reported(self):
        d = os.path.join(self.dir, "pfdir")
        os.mkdir(d)
        out, err = probe("--", "pf=" + d, "::", "get", "DIR_SEP")
        self.assertEqual(gets(out)["DIR_SEP"], "/")
        self.assertIn('probe: zorparam(2): fopenU("%s","r"): Is a directory\n' % d, err)
        self.assertIn("probe: No Profile used.\n", err)

    def test_every_parameter_of_the_path_table_has_its_row(self):
        p = self.write("paths", "DIR_HOME = (Default)\n__1_DIR_HOME = /home\n__2_DIR_HOME = zor\n"
                                "dbms/name = (Default)\nDIR_DBMS = /db\nFN_DBMS = name.db\n"
                                "DIR_LOGGING = (Default)\n")
        names = ["DIR_HOME", "dbms/name", "DIR_LOGGING", "DIR_DATA", "DIR_GLOBAL", "rdisp/rpag_file",
                 "__1_DIR_DATA", "__2_DIR_GLOBAL", "DIR_PAGING", "FN_PAGE"]
        args = []
        for n in names:
            args += ["get", n]
        out, err = probe("--", "pf=" + p, "name=T", "::", *args)
        g = gets(out)
        self.assertNotIn("zorparam(14)", err)
        self.assertEqual(g["DIR_HOME"], "/home/zor")
        self.assertEqual(g["dbms/name"], "/db/name.db")
        self.assertEqual(g["DIR_LOGGING"], "/")
        for n in names[3:]:
            self.assertNotEqual(g[n], "(null)", n)

    def test_unknown_platform_leaves_the_computed_path_unexpanded(self):
        p = self.write("plat", "GetDsCtrl = ZORonVMS\n")
        out, err = probe("--", "pf=" + p, "name=T", "::", "get", "DIR_EXE_ROOT", "get", "ssl/ssl_lib",
                         "get", "DIR_PROFILE")
        g = gets(out)
        self.assertEqual(g["DIR_EXE_ROOT"], "(Default)")
        self.assertEqual(g["DIR_PROFILE"], "(Default)")
        self.assertEqual(g["ssl/ssl_lib"], "(Default)/run/libzorcrypto.so")
        self.assertIn("probe: zorparam: target not implemented in Function GetDsSpec\n", err)
        self.assertNotIn("GetDsSpec", out)

    def test_dir_profile_must_not_be_set_in_default_pfl(self):
        os.mkdir(os.path.join(self.dir, "pfl"))
        self.write("pfl/DEFAULT.PFL", "DIR_PROFILE = /elsewhere\n")
        p = self.write("inst", "DIR_PROFILE = %s/pfl\n" % self.dir)
        _, err = probe("--", "pf=" + p, "name=T", "::", "get", "DIR_SEP")
        self.assertIn('probe: zorparam: "DIR_PROFILE": must not be in "%s/pfl/DEFAULT.PFL"\n' % self.dir, err)

    def test_missing_profile_is_reported_and_the_store_still_answers(self):
        out, err = probe("--", "pf=/nonexistent/profile", "::", "get", "DIR_SEP")
        self.assertEqual(gets(out)["DIR_SEP"], "/")
        self.assertIn('probe: zorparam(2): fopenU("/nonexistent/profile","r"): No such file or directory\n', err)
        self.assertIn("probe: No Profile used.\n", err)

    def test_pairs_iteration_and_reinit(self):
        p1 = self.write("one", "it/a = 1\nit/b = $(it/a)2\n")
        p2 = self.write("two", "it/a = 9\n")
        out, _ = probe("--noargv", "--pair=it/c=3", "--pair=rdisp/TRACE=5", "::", "get", "it/c",
                       "get", "rdisp/TRACE", "levels", "rdisp/TRACE")
        self.assertIn("setpairs 0\n", out)
        self.assertEqual(gets(out), {"it/c": "3", "rdisp/TRACE": "5"})
        out, _ = probe("--noargv", "--onlynew", "--pair=it/c=3", "--pair=rdisp/TRACE=5", "::", "get", "rdisp/TRACE")
        self.assertEqual(gets(out)["rdisp/TRACE"], "1")
        # Registration after the command line is refused.
        out, _ = probe("--pair=x=1", "--", "::", "get", "x")
        self.assertIn("setpairs 0", out)
        out, _ = probe("--", "pf=" + p1, "name=T", "::", "iter", "it/", "get", "it/b", "reinit", p2, "get", "it/a",
                       "get", "it/b")
        self.assertIn("iter 1 it/a new=1 def=(null)\niter 1 it/b new=$(it/a)2 def=(null)\n", out)
        self.assertNotIn("iter 1 ZOR", out)
        self.assertEqual(re.findall(r"^get it/b = (.*)$", out, re.M), ["12", "(null)"])
        self.assertEqual(re.findall(r"^get it/a = (.*)$", out, re.M), ["9"])

    def test_continuous_local_time_reads_its_mode_through_its_look_up(self):
        for value, mode in [("off", "off"), ("old", "old"), ("utc", "utc"), ("nonsense", "utc")]:
            with self.subTest(value=value):
                p = self.write("cl", "zdate/DSTswitch_contloctime = %s\n" % value)
                out, _ = probe("--", "pf=" + p, "name=T", "::", "contloct-store")
                self.assertIn("contloct %s\n" % mode, out)
                # Without an installed look-up the store is not asked.
                out, _ = probe("--", "pf=" + p, "name=T", "::", "contloct")
                self.assertIn("contloct on\n", out)
        out, _ = probe("--quiet", "--", "::", "contloct-store")
        self.assertIn("contloct on\n", out)


class CommandLineAndChecks(Base):
    def test_command_line_limits(self):
        many = ["tr=%d" % i for i in range(21)]
        out, err = probe("--", *many, "::", "get", "ZORARGC", "args")
        self.assertIn("probe: zorparam: too many commandline arguments\n", err)
        self.assertEqual(gets(out)["ZORARGC"], "20")
        self.assertIn("args 2 [probe] [tr=20]\n", out)           # the one not taken stays
        big = "tr=" + "x" * 1998
        out, err = probe("--", big, "::", "args")
        self.assertIn("probe: zorparam: commandline argument too large\n", err)
        self.assertIn("args 2 [probe] [%s]\n" % big, out)
        long_values = ["tr=" + "y" * 1500] * 3
        out, err = probe("--", *long_values, "::", "get", "ZORARGC")
        self.assertIn("probe: zorparam: too much commandline arguments.\n", err)
        self.assertEqual(gets(out)["ZORARGC"], "2")
        out, _ = probe("--", "name=with blank", "::", "get", "ZORARGV")
        self.assertEqual(gets(out)["ZORARGV"], '"name=with blank"')

    def test_system_name_and_number_from_the_profile(self):
        p = self.write("p", "ZORSYSTEMNAME = PRF\nZORSYSTEM = 55\n")
        out, err = probe("--", "pf=" + p, "::", "get", "ZORSYSTEM", "get", "ZORSYSTEMNAME", "get", "INSTANCE_NAME")
        self.assertEqual(gets(out), {"ZORSYSTEM": "55", "ZORSYSTEMNAME": "PRF", "INSTANCE_NAME": "D55"})
        self.assertNotIn("<-->", err)
        # The command line wins, and the profile's other name is reported.
        out, err = probe("--", "pf=" + p, "name=CMD", "nr=11", "::", "get", "ZORSYSTEM", "get", "ZORSYSTEMNAME")
        self.assertEqual(gets(out), {"ZORSYSTEM": "11", "ZORSYSTEMNAME": "CMD"})
        self.assertIn('probe: zorparam: "ZORSYSTEMNAME": "PRF" <--> "CMD"\n', err)

    def test_memory_defaults_written_into_the_store(self):
        p = self.write("p", "es/implementation = map\n")
        out, _ = probe("--", "pf=" + p, "name=T", "::", "get", "ztta/roll_extension", "get", "rdisp/PG_MAXFS",
                       "get", "em/max_size_MB")
        g = gets(out)
        self.assertEqual(g["ztta/roll_extension"], "4000000000")   # the built-in text was 2000000000
        self.assertEqual(g["rdisp/PG_MAXFS"], "131072")
        out, _ = probe("--", "name=T", "::", "get", "ztta/roll_extension")
        self.assertEqual(gets(out)["ztta/roll_extension"], "2000000000")

    def test_linux_check_report_without_a_system_name(self):
        _, err = probe("--quiet", "::", "get", "DIR_SEP", env={"LINCHECKOS": " 1"})
        self.assertIn("\n" + "-" * 66 + "\nLINCheckMemorySettings() --> 0\n", err)
        # Warnings plain, then the report lines framed; nothing computed without memory defaults.
        block = err[err.index("LINCheckMemorySettings() --> 0\n"):]
        self.assertRegex(block, r"^LINCheckMemorySettings\(\) --> 0\n(\*\*\* WARNING: [^\n]*\n)*"
                                r"\*\*START Linux Memory Parameter Check\nvirtual memory: hard-limit = [^\n]*\n"
                                r"(.*\n)*kernel\.shmall = [^\n]*\n\*\*END   Linux Memory Parameter Check\n")
        self.assertNotIn("LINTRACE", err)
        _, err = probe("--quiet", "::", "get", "DIR_SEP", env={"LINCHECKOS": "0"})
        self.assertNotIn("LINCheckMemorySettings", err)


class StartProfile(Base):
    def run_start(self, user=None, plant=False):
        self.write("XYZ_D00_host", "from/instance = i\nboth = instance\n")
        start = self.write("START_D00_host", "from/start = s\nboth = start\n")
        self.write("zz", "from/other = o\n")   # a name that does not belong to the start profile
        victim = self.write("victim", "untouched\n")
        opts = ["--start"] + (["--plant=" + victim] if plant else [])
        before = set(glob.glob("/tmp/*.pfl"))
        out, err = probe(*opts, "--", "pf=" + start, "name=T", "::", "pid", "get", "from/instance",
                         "get", "from/start", "get", "both", "get", "from/other", "get", "ZORPROFILE_IN_EFFECT",
                         user=user)
        pid = re.search(r"^pid (\d+)$", out, re.M).group(1)
        g = gets(out)
        self.assertEqual(g["from/instance"], "i")
        self.assertEqual(g["from/start"], "s")
        self.assertEqual(g["both"], "start")      # the start profile comes last
        self.assertEqual(g["from/other"], "(null)")
        self.assertEqual(g["ZORPROFILE_IN_EFFECT"], start)
        self.assertEqual(glob.glob("/tmp/%s_*.pfl" % pid), [])   # the merged file is gone
        with open(victim) as f:
            self.assertEqual(f.read(), "untouched\n")
        self.assertEqual(set(glob.glob("/tmp/*.pfl")) - before, set())
        return err

    def test_merged_start_profile(self):
        self.run_start()

    def test_merged_start_profile_never_follows_a_planted_link(self):
        self.run_start(plant=True)

    def run_capped(self, *args):
        """The probe with its output files capped at 1 MiB (SIGXFSZ past
        that) and 60 s; merged profiles it leaves behind are removed."""
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.Popen([PROBE] + list(args), env=CLEAN_ENV, stdout=out, stderr=err, preexec_fn=limit)
            try:
                rc = p.wait(timeout=60)
            finally:
                p.kill()
                p.wait()
                for left in glob.glob("/tmp/%d_*.pfl" % p.pid):
                    os.remove(left)
            out.seek(0)
            err.seek(0)
            return rc, out.read().decode(), err.read().decode()

    def test_large_profiles_are_not_merged(self):
        # A profile larger than 16 MiB (sparse, so nothing is written to
        # make it) is not copied into the merged file: a large instance
        # profile is left out, a large start profile leaves no merge; each
        # is told in one line.
        instance = os.path.join(self.dir, "XYZ_D00_host")
        start = os.path.join(self.dir, "START_D00_host")
        big = "larger than 16777216 bytes; not merged\n"
        cases = [
            # instance size, start size, from/instance, from/start, told
            # Told with the program's name, as every message of the store.
            (300 << 20, None, "(null)", "s", "probe: zorparam: %s: %s" % (instance, big)),
            # The start profile is then read as it is.
            (None, 64 << 20, "(null)", "s", "probe: zorparam: %s: %s" % (start, big)),
        ]
        for inst_size, start_size, want_inst, want_start, told in cases:
            with self.subTest(instance=inst_size, start=start_size):
                for path, text, size in ((instance, "from/instance = i\n", inst_size),
                                         (start, "from/start = s\n", start_size)):
                    with open(path, "w") as f:
                        f.write(text)
                        if size is not None:
                            f.truncate(size)
                rc, out, err = self.run_capped("--start", "--", "pf=" + start, "name=T", "::",
                                               "get", "from/instance", "get", "from/start")
                self.assertEqual(rc, 0, err[:400])
                g = gets(out)
                self.assertEqual(g["from/instance"], want_inst)
                self.assertEqual(g["from/start"], want_start)
                self.assertEqual([l + "\n" for l in err.splitlines() if "not merged" in l], [told] if told else [])

    def test_merged_start_profile_as_unprivileged_user(self):
        if os.getuid() != 0:
            self.skipTest("needs root to switch users")
        os.chmod(self.dir, 0o777)
        self.run_start(user=65534, plant=True)


def started_programs(cmd, env=None, cwd=None):
    """Runs cmd under strace -f and returns its exit code, its standard
    output and error, and the paths of the programs every process of the
    run executed, the command itself first."""
    e = dict(os.environ if env is None else env)
    # The leak checker of a sanitizer build cannot run under a tracer.
    e["ASAN_OPTIONS"] = ":".join(filter(None, [e.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    with tempfile.TemporaryDirectory(prefix="zorparam-strace") as d:
        log = os.path.join(d, "execve")
        r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve", "-o", log] + cmd, env=e, cwd=cwd,
                           capture_output=True, timeout=120)
        with open(log, errors="replace") as f:
            progs = re.findall(r'execve\("([^"]*)", .* = 0$', f.read(), re.M)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1"), progs


def strace_works():
    if shutil.which("strace") is None:
        return False
    try:
        return started_programs(["/bin/true"])[3] == ["/bin/true"]
    except (OSError, subprocess.SubprocessError):
        return False


@unittest.skipUnless(strace_works(), "needs strace")
class StartUpProcesses(Base):
    """The Linux settings check starts shells that start sysctl: a start-up
    of the store runs it only when its findings are used."""

    def probe_programs(self, *args, env=None):
        e = dict(CLEAN_ENV)
        e.update(env or {})
        rc, out, err, progs = started_programs([PROBE] + list(args), env=e)
        self.assertEqual(rc, 0, err)
        self.assertEqual(progs[0], PROBE)
        return out, err, progs[1:]

    def assert_check_ran(self, progs):
        self.assertEqual([p for p in progs if os.path.basename(p) == "sysctl"] != [], True, progs)
        self.assertIn("/bin/sh", progs)

    def test_archive_tool_starts_no_process(self):
        zormuv = os.environ.get("ZORMUV")
        if not zormuv:
            self.skipTest("ZORMUV not set")
        with open(os.path.join(self.dir, "one.txt"), "w") as f:
            f.write("one small file\n")
        out_dir = os.path.join(self.dir, "out")
        os.mkdir(out_dir)
        runs = [(["-cf", "one.lum", "one.txt"], self.dir), (["-tf", "one.lum"], self.dir),
                (["-xf", "../one.lum"], out_dir), (["-h"], self.dir)]
        for args, cwd in runs:
            with self.subTest(args=args):
                rc, out, err, progs = started_programs([zormuv] + args, env=CLEAN_ENV, cwd=cwd)
                self.assertEqual(rc, 0, err)
                self.assertEqual(progs, [zormuv], err)
                if args[0] == "-tf":
                    self.assertIn("one.txt", out)
        with open(os.path.join(out_dir, "one.txt")) as f:
            self.assertEqual(f.read(), "one small file\n")

    def test_check_runs_only_when_its_findings_are_used(self):
        p = self.write("map.pfl", "es/implementation = map\n")
        # A store built without a use for the check starts nothing.
        out, err, progs = self.probe_programs("--quiet", "--", "name=T", "::", "get", "DIR_SEP", "get",
                                              "em/max_size_MB")
        self.assertEqual(progs, [])
        self.assertEqual(gets(out), {"DIR_SEP": "/", "em/max_size_MB": "4096"})
        out, err, progs = self.probe_programs("--quiet", "::", "get", "DIR_SEP", env={"LINCHECKOS": "0"})
        self.assertEqual(progs, [])
        self.assertNotIn("LINCheckMemorySettings", err)
        # The report LINCHECKOS asks for.
        out, err, progs = self.probe_programs("--quiet", "::", "get", "DIR_SEP", env={"LINCHECKOS": "1"})
        self.assert_check_ran(progs)
        self.assertIn("LINCheckMemorySettings() --> 0\n", err)
        self.assertRegex(err, r"\nkernel\.shmmax = \d+ MB\n")
        # Memory defaults of a system set up with es/implementation map.
        out, err, progs = self.probe_programs("--", "pf=" + p, "name=T", "::", "get", "ztta/roll_extension",
                                              "messages")
        self.assert_check_ran(progs)
        self.assertEqual(gets(out)["ztta/roll_extension"], "4000000000")
        self.assertRegex(out, r"\nkernel\.shmmax = \d+ MB\n")
        self.assertIn("ztta/roll_extension = 4000000000\n", out)

    def test_noted_check_runs_when_asked_for(self):
        # Its texts, fetched after the build, are there as if it had run in it.
        out, err, progs = self.probe_programs("--quiet", "--", "name=T", "::", "get", "DIR_SEP", "messages")
        self.assert_check_ran(progs)
        self.assertRegex(out, r"<<<3\nvirtual memory: hard-limit = [^\n]*\n(.*\n)*kernel\.shmall = \d+ MB\n>>>")
        # Its result, asked for: one run, then the kept result.
        out, err, progs = self.probe_programs("--quiet", "--", "name=T", "::", "get", "DIR_SEP", "kept", "kept")
        self.assertEqual(out.count("kept rc 0\n"), 2, out)
        self.assertEqual([p for p in progs if os.path.basename(p) == "sysctl"].__len__(), 2, progs)


class LinuxCheck(unittest.TestCase):
    def lincheck(self, shell_prefix=""):
        cmd = "%s exec %s --quiet -- :: lincheck" % (shell_prefix, PROBE)
        r = subprocess.run(["/bin/sh", "-c", cmd], env=CLEAN_ENV, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_values_equal_the_system_tools(self):
        out = self.lincheck()
        page = int(subprocess.check_output(["getconf", "PAGESIZE"], text=True))
        self.assertIn("Page Size: %d KB\n" % (page // 1024), out)
        shmmax = int(subprocess.check_output(["sysctl", "-n", "kernel.shmmax"], text=True))
        shmall = int(subprocess.check_output(["sysctl", "-n", "kernel.shmall"], text=True))
        self.assertIn("kernel.shmmax = %d MB\n" % (shmmax >> 20), out)
        self.assertIn("kernel.shmall = %d MB\n" % ((shmall * (page // 1024)) >> 10), out)
        nofile = subprocess.check_output(["/bin/sh", "-c", "ulimit -n"], text=True).strip()
        self.assertIn("max open files: soft-limit = %s\n" % nofile, out)
        stack = subprocess.check_output(["/bin/sh", "-c", "ulimit -s"], text=True).strip()
        want = "UNLIMITED" if stack == "unlimited" else "%d MB" % (int(stack) >> 10)
        self.assertIn("stack size: soft-limit = %s\n" % want, out)
        self.assertIn("lincheck rc 0\n", out)
        with open("/proc/meminfo") as f:
            total_kb = int(re.search(r"MemTotal:\s+(\d+)", f.read()).group(1))
        m = re.search(r"^memory (\d+) (\d+) (\d+)$", out, re.M)
        self.assertEqual(int(m.group(1)), total_kb >> 10)
        self.assertIn("LinPhysMemMB = %s MB\n" % m.group(1), out)

    def test_missing_tmpfs_is_reported_once(self):
        # /dev/shm covered by a folder of a disk file system, in a mount
        # namespace of the test's own.
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare")
        with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(__file__))) as d:
            if subprocess.run(["stat", "-f", "-c", "%T", d], capture_output=True, text=True).stdout.strip() == "tmpfs":
                self.skipTest("the checkout lies on tmpfs")
            cmd = ("mount --make-rprivate / && mount --bind %s /dev/shm && exec %s --quiet -- "
                   ":: lincheck lincheck lincheck" % (d, PROBE))
            r = subprocess.run(["unshare", "-m", "/bin/sh", "-c", cmd], env=CLEAN_ENV, capture_output=True,
                               text=True, timeout=60)
            if r.returncode != 0 and "memory" not in r.stdout:
                self.skipTest("no mount namespace here: " + r.stderr)
        self.assertEqual(r.stderr.count("ERROR: TMPFS not mounted on /dev/shm\n"), 1, r.stderr)
        self.assertEqual(r.stdout.count("memory 0 0 0\n"), 3, r.stdout)
        self.assertLessEqual(r.stdout.count("Swap space is configured quite small"), 1, r.stdout)

    def test_stack_limit_warning(self):
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        if hard != resource.RLIM_INFINITY and hard < 8192 * 1024:
            self.skipTest("hard stack limit too small")
        self.assertNotIn("'stack size'", self.lincheck("ulimit -S -s 8192;"))
        self.assertIn("*** WARNING: resource limit value for 'stack size' too low (2097152 < 4194304)\n",
                      self.lincheck("ulimit -S -s 2048;"))

    def test_sysctl_names_are_validated(self):
        marker = os.path.join(tempfile.gettempdir(), "zorparam-sysctl-%d" % os.getpid())
        cases = [("kernel.shmmax", 0), ("kernel/shmmax", 0), ("no.such.setting-x_y", -2),
                 ('kernel.shmmax"; touch %s; echo "' % marker, -1), ("kernel.shmmax`id`", -1),
                 ("$(id)", -1), ("a b", -1), ("", -1)]
        for name, rc in cases:
            with self.subTest(name=name):
                out, _ = probe("--quiet", "--", "::", "sysctl", name)
                self.assertIn("sysctl %d " % rc, out)
        self.assertFalse(os.path.exists(marker))

    def test_memory_defaults_follow_physical_memory(self):
        out, _ = probe("--quiet", "--", "::", "lincheck", "memdef", "64", "50%", "em/max_size_MB", "messages")
        phys = int(re.search(r"^memory (\d+) ", out, re.M).group(1))
        self.assertIn("calculatedMB = %d MB\n" % max(128, min(2 * phys, phys * 50 // 100)), out)
        out, _ = probe("--quiet", "--", "::", "memdef", "64", "1%", "em/max_size_MB", "messages")
        self.assertIn("calculatedMB = %d MB\n" % max(128, phys * 5 // 100), out)
        out, _ = probe("--quiet", "--", "::", "memdef", "64", "64", "rdisp/PG_MAXFS", "memdef", "64", "64",
                       "no/such", "memdef", "64", "64", "ztta/roll_extension")
        self.assertIn("memdef rdisp/PG_MAXFS 1 131072\n", out)
        self.assertIn("memdef no/such 0 \n", out)
        self.assertIn("memdef ztta/roll_extension 1 4000000000\n", out)

    def test_memory_defaults_of_huge_and_negative_sizes(self):
        """A size of PHYS_MEMSIZE far beyond the machine is 200 percent of it
        and a negative one 5 percent, also where the share in percent no
        longer fits the arithmetic (the sanitizer build reports an overflow
        there)."""
        out, _ = probe("--quiet", "--", "::", "lincheck")
        phys, _, tmpfs = (int(x) for x in re.search(r"^memory (\d+) (\d+) (\d+)$", out, re.M).groups())
        if tmpfs <= 200:
            self.skipTest("tmpfs of %d MB shows no difference between 5 and 200 percent" % tmpfs)
        cases = [("99999999999999999", 200), ("9223372036854775807", 200), ("99999999999999999999", 200),
                 (str(2 * phys), 200), (str(phys // 2), phys // 2 * 100 // phys), ("-99999999999999999", 5),
                 ("-9223372036854775808", 5)]
        for value, percent in cases:
            with self.subTest(value=value):
                out, err = probe("--quiet", "--", "::", "lincheck", "memdef", "64", value, "em/max_size_MB")
                share = min(percent * tmpfs // 100, tmpfs - 10)
                self.assertIn("memdef em/max_size_MB 1 %d\n" % max(128, share), out)
                self.assertNotIn("runtime error", err)


if __name__ == "__main__":
    unittest.main()
