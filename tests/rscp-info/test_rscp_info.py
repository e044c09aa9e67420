"""End-to-end checks of the code-page library's language side through the
test driver: locales made with localedef and chosen from a TCP0C.DAT file,
the system code page from ZOR_CODEPAGE and the profile, the language/code
page list in its byte form (read back by an independent parser), the locale
dump reader, the status dump, the CPIC conversions against iconv and Python's
codecs, the charset names against Python codecs and iconv, and entry names in
code page 1100 through the real zormuv."""
import codecs
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from sample import sampling  # noqa: E402

BUILD = os.environ.get("ZOR_BUILD_DIR", "")
DRIVER = os.path.join(BUILD, "tests", "rscp-info", "rscpinfodrv")
ZORMUV = os.environ.get("ZORMUV") or os.path.join(BUILD, "src", "zormuv")

LOCALES = [("de_DE", "ISO-8859-1"), ("el_GR", "ISO-8859-7")]
# The library asks with a blank country (the image has no default country)
# and a blank modifier: only rows whose country and modifier are blank fit.
TCP0C = (";TCP0C\n"
         "# platform;language;country;modifier;code page;unused;locale\n"
         "AIX   ;D;   ;        ;1100;x;de_AT.not-made\n"
         "Linux;D;DE ;none    ;1100;x;de_DE.not-made\n"
         "Linux;D;   ;        ;1100;x;de_DE.ISO-8859-1\n"
         "Linux;G;   ;        ;1700;x;el_GR.ISO-8859-7\n"
         "Linux;F;   ;        ;1100;x;fr_FR.not-made\n"
         "Linux;J;   ;        ;8000;x;ja_JP.SJIS\n")


OVERWRITTEN = ("zorlcp2: Mismatching value of environment ZOR_CODEPAGE\n"
               "       :overwriten with value from ZOR profile.\n")


def run(args, cwd, env=None, stdin=b""):
    e = dict(os.environ)
    e.pop("ZOR_CODEPAGE", None)
    e.update(env or {})
    p = subprocess.run([DRIVER] + args, cwd=cwd, env=e, input=stdin, capture_output=True, timeout=120)
    return p.returncode, p.stdout, p.stderr.decode("latin-1")


OUTPUT_LIMIT = 1 << 20  # bytes the driver may write to its output files


def run_capped(args, cwd, env=None, timeout=30):
    """run with the output going to files of at most OUTPUT_LIMIT bytes, so
    that a run that floods it is ended by SIGXFSZ."""
    e = dict(os.environ)
    e.pop("ZOR_CODEPAGE", None)
    e.update(env or {})

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (OUTPUT_LIMIT, OUTPUT_LIMIT))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run([DRIVER] + args, cwd=cwd, env=e, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                           timeout=timeout, preexec_fn=limit)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read().decode("latin-1")


def parse_lc_list(data):
    """The byte form: count, count x (code page, k, k keys), a 0 byte."""
    n = data[0]
    at, groups = 1, []
    for _ in range(n):
        cp = data[at:at + 4].decode("ascii")
        k = data[at + 4]
        groups.append((cp, data[at + 5:at + 5 + k].decode("ascii")))
        at += 5 + k
    if data[at] != 0 or at + 1 != len(data):
        raise AssertionError("list does not end with its 0 byte: %r" % data)
    return groups


class Workspace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="rscpinfo")
        cls.locpath = os.path.join(cls.root, "locales")
        os.mkdir(cls.locpath)
        for name, charset in LOCALES:
            subprocess.run(["localedef", "-i", name, "-f", charset,
                            os.path.join(cls.locpath, "%s.%s" % (name, charset))],
                           check=True, capture_output=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.root)
        with open(os.path.join(self.dir, "TCP0C.DAT"), "w") as f:
            f.write(TCP0C)
        with open(os.path.join(self.dir, "TCPDB.DAT"), "w") as f:
            f.write("1100\n1700\n")

    def drv(self, args, env=None, stdin=b""):
        e = {"LOCPATH": self.locpath}
        e.update(env or {})
        return run(args, self.dir, e, stdin)


class Locales(Workspace):
    def lines(self, out):
        return dict((l.split(" ", 2)[0] + (" " + l.split(" ", 2)[1] if l.startswith("lang") else ""), l)
                    for l in out.decode().splitlines())

    def test_languages_take_their_locale_and_code_page_from_the_dump(self):
        rc, out, _ = self.drv(["locale", "D", "G", "F", "J", "D"])
        self.assertEqual(rc, 0)
        got = out.decode().splitlines()
        self.assertEqual(got[1], "current 1100 128")            # nothing set yet: system code page
        self.assertEqual(got[2], "lang D rc 0 cp 1100 0 ctype de_DE.ISO-8859-1 codeset ISO-8859-1")
        self.assertEqual(got[3], "lang G rc 0 cp 1700 0 ctype el_GR.ISO-8859-7 codeset ISO-8859-7")
        # No such locale: refused, the Greek environment stays.
        self.assertRegex(got[4], r"^lang F rc [1-9]\d* cp 1700 0 ctype el_GR.ISO-8859-7 ")
        # Code page 8000 is not among the database code pages: refused.
        self.assertRegex(got[5], r"^lang J rc [1-9]\d* cp 1700 0 ")
        self.assertEqual(got[6], "lang D rc 0 cp 1100 0 ctype de_DE.ISO-8859-1 codeset ISO-8859-1")

    def test_system_code_page_from_environment_and_profile(self):
        profile = os.path.join(self.dir, "pf")
        cases = [
            # environment, profile value, expected system code page, message expected
            (None, None, "1100", None),
            ("1100", None, "1100", None),
            # The built-in default of the parameter does not overrule the
            # environment; a profile value does, and says so.
            ("1160", None, "1160", None),
            ("1160", "1160", "1160", None),
            (None, "1700", "1700", None),
            ("1160", "110", "1160", "Profile parameter 'install/codepage/appl_server' value '110' format error."),
            ("1160", "4103x", "4103", "overwriten with value from ZOR profile."),
            ("8000", "8000", "8000", None),
            ("8000", None, "8000", None),
            # A profile value equal to the parameter's built-in default is
            # still a profile value: it overrules the environment.
            ("8000", "1100", "1100", OVERWRITTEN),
            ("4110", "1100", "1100", OVERWRITTEN),
            # Values that name no known page are refused; the page stays.
            # The environment variable is named as the value's source.
            ("ab/x", None, "1100", "Environment variable 'ZOR_CODEPAGE' value 'ab/x' format error."),
            (None, "ab/x", "1100", "Profile parameter 'install/codepage/appl_server' value 'ab/x' format error."),
            ("8000", "9999", "8000", "Profile parameter 'install/codepage/appl_server' value '9999' format error."),
        ]
        for env, pf, want, message in cases:
            with self.subTest(env=env, pf=pf):
                args = ["locale"]
                if pf is not None:
                    with open(profile, "w") as f:
                        f.write("install/codepage/appl_server = %s\n" % pf)
                    args += ["::", "pf=" + profile]
                rc, out, err = self.drv(args, env={"ZOR_CODEPAGE": env} if env else {})
                self.assertEqual(rc, 0, err)
                self.assertEqual(out.decode().splitlines()[0], "sys " + want)
                if message:
                    self.assertEqual(err.count(message), 1, err)
                else:
                    self.assertNotIn("ZOR_CODEPAGE", err)
                    self.assertNotIn("format error", err)


class LanguageList(Workspace):
    def test_byte_form_size_and_language_map(self):
        rc, out, _ = self.drv(["lclist"])
        self.assertEqual(rc, 0)
        lines = out.decode().splitlines()
        size_line, get_line = lines[0].split(), lines[1].split()
        self.assertEqual(size_line[1], "0")
        data = bytes.fromhex(get_line[2])
        self.assertEqual(len(data), int(size_line[2]))
        groups = parse_lc_list(data)
        # Installed languages D and E (profile default "DE"): D switches, E
        # has no locale row; the other keys are looked up in the dump: F and
        # G are known, J's page 8000 is listed as known too.
        self.assertEqual(groups, [("1100", "DF"), ("1700", "G"), ("8000", "J")])
        self.assertEqual(len(data), 2 + 5 * len(groups) + sum(len(k) for _, k in groups))
        self.assertIn("short 32", lines)
        self.assertIn("map D 1100 de_DE.ISO-8859-1", lines)
        self.assertIn("map G 1700 el_GR.ISO-8859-7", lines)
        self.assertIn("count 1", lines)                          # E left out: only D is installed here

    def test_dump_that_is_no_small_regular_file(self):
        # Whatever has the name TCP0C.DAT, the list is built promptly, as
        # without a dump, and why is told in one line; format errors are
        # told for the first 20 lines only. A dump still takes effect. The
        # dump reader on a path its caller names reads that file as it is,
        # a line piece at a time, and tells every format error (a fifo, a
        # device and 3 GB are not tried here: the caller chose them).
        path = os.path.join(self.dir, "TCP0C.DAT")
        not_regular = "TCP0C.DAT: not a regular file; not read.\n"
        too_large = "TCP0C.DAT: larger than 1048576 bytes; not read.\n"
        found = [("1100", "DF"), ("1700", "G"), ("8000", "J")]

        def write(data, size=None):
            with open(path, "wb") as f:
                f.write(data)
                if size is not None:
                    f.truncate(size)

        def linked():
            with open(path + ".real", "w") as f:
                f.write(TCP0C)
            os.symlink("TCP0C.DAT.real", path)

        more = "TCP0C.DAT: further format errors from line 29 on are not shown\n"
        # (name, make, groups, told, format errors, the caller's reader:
        # None not tried, else its open result and lines on standard error)
        cases = [
            ("fifo", lambda: os.mkfifo(path), [], not_regular, 0, None),
            ("link to /dev/zero", lambda: os.symlink("/dev/zero", path), [], not_regular, 0, None),
            ("link to /dev/urandom", lambda: os.symlink("/dev/urandom", path), [], not_regular, 0, None),
            ("directory", lambda: os.mkdir(path), [], not_regular, 0, (1, 1)),
            ("3 GB sparse file", lambda: write(TCP0C.encode(), 3 << 30), [], too_large, 0, None),
            ("one byte past 1 MiB", lambda: write(TCP0C.encode() + b"#" * ((1 << 20) + 1 - len(TCP0C))),
             [], too_large, 0, (0, 0)),
            ("1 MiB", lambda: write(TCP0C.encode() + b"#" * ((1 << 20) - len(TCP0C))), found, "", 0, (0, 0)),
            ("many empty lines", lambda: write(TCP0C.encode() + b"\n" * 600000), found, more, 20, None),
            ("over-long line", lambda: write(TCP0C.encode() + b"y" * 200000 + b"\n"), found, more, 20,
             (0, 2 * ((200000 + 496) // 497))),
            ("link to a dump", linked, found, "", 0, (0, 0)),
        ]
        for name, make, groups, told, errors, caller in cases:
            with self.subTest(name):
                for p in (path, path + ".real"):
                    if os.path.isdir(p) and not os.path.islink(p):
                        os.rmdir(p)
                    elif os.path.lexists(p):
                        os.remove(p)
                make()
                rc, out, err = run_capped(["lclist"], self.dir, {"LOCPATH": self.locpath})
                self.assertEqual(rc, 0, err[-400:])
                lines = out.decode().splitlines()
                self.assertEqual(parse_lc_list(bytes.fromhex(lines[1].split()[2])) if groups else lines[1],
                                 groups or "get 0 0000")
                told_lines = [l + "\n" for l in err.splitlines() if l.startswith("TCP0C.DAT")]
                self.assertEqual("".join(told_lines), told)
                self.assertEqual(err.count("format error in line "), errors)
                # The dump reader itself, on the same file named by its caller.
                if caller is None:
                    continue
                rc, out, err = run_capped(["tcp0c", path, "-", "D", "-", "-"], self.dir)
                self.assertEqual(out.decode().splitlines()[0], "open %d" % caller[0])
                self.assertEqual(err.count("\n"), caller[1], err[-400:])

    def test_without_any_locale_the_list_is_two_zero_bytes(self):
        os.remove(os.path.join(self.dir, "TCP0C.DAT"))
        rc, out, _ = self.drv(["lclist"])
        lines = out.decode().splitlines()
        self.assertEqual(lines[0], "size 0 2")
        self.assertEqual(lines[1], "get 0 0000")
        self.assertIn("short 32", lines)


class LocaleDump(Workspace):
    def dump(self, text, *filters):
        path = os.path.join(self.dir, "d.dat")
        with open(path, "wb") as f:
            f.write(text)
        rc, out, err = run(["tcp0c", path] + [x if x is not None else "-" for x in filters], self.dir)
        return out.decode().splitlines(), err

    def test_header_delimiter_and_filters(self):
        body = (b";TCP0C\n"
                b"AIX   ;D;DE;none;1100;x;de_DE\n"
                b"Linux;E;US;none;4110;x;en_US.UTF-8\n"
                b"Linux;D;AT;none;1100\n"
                b"# a comment ;X;;;\n"
                b"AIX;F;FR;euro;1164;x;fr_FR@euro\n")
        out, err = self.dump(body, "AIX", "DE", None, None)
        self.assertEqual(out, ["open 0", "hit D|DE|none|1100|de_DE", "end 1"])
        self.assertIn("format error in line 4:\nLinux;D;AT;none;1100\n", err)
        out, _ = self.dump(body, None, "DE", "AT", None)
        self.assertEqual(out, ["open 0", "hit D|AT|none|1100|", "end 1"])     # six fields still a hit
        out, _ = self.dump(body, None, None, None, "euro")
        self.assertEqual(out, ["open 0", "hit F|FR|euro|1164|fr_FR@euro", "end 1"])
        out, _ = self.dump(body, "HP-UX", None, None, None)
        self.assertEqual(out, ["open 0", "end -1"])
        out, _ = self.dump(body.replace(b";", b"|"), None, "E", None, None)
        self.assertEqual(out, ["open 0", "hit E|US|none|4110|en_US.UTF-8", "end 1"])

    def test_bad_files_and_filters(self):
        out, err = self.dump(b";TCP0Cx\nAIX;D;DE;n;1100;x;de\n", None, None, None, None)
        self.assertEqual(out, ["open 2"])
        self.assertIn("d.dat is not a TCP0C dump", err)
        out, err = self.dump(b"", None, None, None, None)
        self.assertEqual(out, ["open 2"])
        self.assertIn("d.dat is empty", err)
        out, _ = self.dump(b";TCP0C\n", "A" * 17, None, None, None)
        self.assertEqual(out, ["open 3"])
        out, _ = self.dump(b";TCP0C\n", None, None, "ABCD", None)
        self.assertEqual(out, ["open 3"])
        rc, out, err = run(["tcp0c", os.path.join(self.dir, "missing"), "-", "-", "-", "-"], self.dir)
        self.assertEqual(out.decode().splitlines(), ["open 1"])
        self.assertIn("No such file", err)

    def test_long_lines_are_read_in_pieces(self):
        long_locale = "x" * 600
        out, err = self.dump((";TCP0C\nL;D;DE;n;1100;x;%s\n" % long_locale).encode(), None, "D", None, None)
        self.assertEqual(out[0], "open 0")
        self.assertEqual(out[1], "hit D|DE|n|1100|" + "x" * (497 - len("L;D;DE;n;1100;x;")))
        self.assertIn("format error in line 3:", err)


class StatusDump(Workspace):
    def test_pages_in_use_are_reported(self):
        rc, out, _ = self.drv(["status", "3", "1100", "4110", "1160", "4103", "1401", "1100"])
        self.assertEqual(rc, 0)
        lines = out.decode("latin-1").splitlines()
        self.assertTrue(lines[0].startswith("----------------->>RSCPCCC<< ---"), lines[0])
        self.assertIn("| state of process       initialized  (since ", "\n".join(lines))
        self.assertIn(":", lines)
        pages = [l[2:6] for l in lines if len(l) > 10 and l[2:6].isdigit() and l[6] == " "]
        for cp in ("1100", "1160", "1401"):
            self.assertIn(cp, pages)
        self.assertNotIn("1700", pages)                          # never loaded
        rc, out, _ = self.drv(["status", "16"])
        seg = [l for l in out.decode("latin-1").splitlines() if l.startswith("| 1100 ")]
        self.assertEqual(len(seg), 0)                            # nothing loaded, nothing listed
        rc, out, _ = self.drv(["status", "48"])                  # with 32 every entry
        seg = [l for l in out.decode("latin-1").splitlines() if l.startswith("| 1100 ")]
        self.assertEqual(len(seg), 1)

    def test_segment_table_of_three_pages(self):
        rc, out, _ = self.drv(["status", "84", "1100", "4110", "8000", "4110", "8200", "4110"])
        self.assertEqual(rc, 0)
        lines = out.decode("latin-1").splitlines()
        head = lines.index("| name                 |TCP00 |code_p|segid|ISO-2022  |max char length")
        self.assertEqual(lines[head + 1:head + 5], [
            "| 1100                 |F5-mem|F5-mem|1100T|..........|__=001, C_=000, _S=000, CS=000|S  ",
            "| 8000                 |F5-mem|F5-mem|8000T|..........|__=002, C_=000, _S=000, CS=000|S  ",
            "| 8200                 |F5-mem|F5-mem|8200T|01........|__=002, C_=000, _S=000, CS=000|S  ",
            "-----------------"])
        # The two shift pairs of 8200 are those of the image's pair list.
        pairs = lines.index("| noof_iso2022_p. 2")
        self.assertEqual(lines[pairs + 1:pairs + 5], ["|      0: STRT     (3) 1b 28 42", "|       : BACK     (3) 1b 28 4a",
                                                      "|      1: STRT     (3) 1b 24 42", "|       : BACK     (3) 1b 28 4a"])
        # Nothing was cut on a fresh image; the catalogue rows are the reads
        # of TCP00.
        self.assertIn("| trunc.bytes(in)         0   or unused", lines)
        tcp00 = [l.split() for l in lines if l.startswith("| TCP00 ")]
        self.assertEqual(len(tcp00), 1)
        self.assertGreater(int(tcp00[0][2]), 50)

    def test_flag_8_adds_the_detail_sections(self):
        rc, out, _ = self.drv(["status", "8"])
        text = out.decode("latin-1")
        self.assertNotIn("| Char code cache", text)                  # header only with flag 1
        for label in ("| layout version  ", "| utf8gui_allow ", "| language to MB code page mapping",
                      "| RFC condensed list [CodePage-Languages]", "| db_cp_count             2",
                      "|      0:          1100", "|      1:          1700", "| clone to UTF-8  "):
            self.assertIn(label, text)


def ibm1047(text):
    """EBCDIC 0100 (IBM 1047) bytes of a text, written by glibc iconv."""
    r = subprocess.run(["iconv", "-f", "UTF-8", "-t", "IBM1047"], input=text.encode(), capture_output=True,
                       check=True, timeout=60)
    return r.stdout


class Cpic(unittest.TestCase):
    """The CPIC conversions between the EBCDIC wire form, a local page and
    UTF-16 little endian, against iconv and Python's codecs."""
    TEXT = "Grüße, déjà vu: [x] {y} ¬|!^~ \\ 0123 Ñandú"
    LOCAL = {"1100": "latin-1", "1103": "cp850", "1160": "cp1252"}

    def cpic(self, args, data):
        d = tempfile.mkdtemp(prefix="rscpcpic")
        try:
            rc, out, err = run(["cpic"] + args, d, stdin=data)
        finally:
            shutil.rmtree(d, ignore_errors=True)
        self.assertEqual(rc, 0, err)
        f = out.decode().split()
        self.assertEqual((f[0], f[2], f[4]), ("rc", "in", "out"), out)
        return int(f[1]), int(f[3]), bytes.fromhex(f[5] if len(f) > 5 else "")

    def test_conversions_match_the_references(self):
        ebcdic = ibm1047(self.TEXT)
        u16 = self.TEXT.encode("utf-16-le")
        for cp, codec in self.LOCAL.items():
            local = self.TEXT.encode(codec)
            for fn, data, want in (("to", local, ebcdic), ("to2", local, ebcdic), ("from", ebcdic, local),
                                   ("from2", ebcdic, local), ("u2e", u16, ebcdic), ("e2u", ebcdic, u16)):
                self.assertEqual(self.cpic([fn, cp], data), (0, len(data), want), (fn, cp))
            self.assertEqual(self.cpic(["f1", "0100", cp], local), (0, len(local), ebcdic), cp)

    def test_fallbacks_keep_the_exchange_going(self):
        # Not in the local page: the converter's substitute, '#' in EBCDIC.
        self.assertEqual(self.cpic(["u2e", "1100"], "Preis 10€".encode("utf-16-le")),
                         (0, 18, ibm1047("Preis 10#")))
        # A local page nobody knows: 7-bit text stays, the rest becomes '#'.
        ebcdic = ibm1047("Ab 1")
        want = "".join(chr(b) if b < 0x80 else "#" for b in ebcdic).encode("utf-16-le")
        self.assertEqual(self.cpic(["e2u", "9999"], ebcdic), (1, 4, want))
        self.assertEqual(self.cpic(["u2e", "9999"], "Ab€".encode("utf-16-le")), (1, 6, b"Ab#"))

    def test_multibyte_local_page_keeps_every_character(self):
        # Bytes of a multibyte page are no characters for a byte table: the
        # wire text reaches UTF-16 whole, and back, through a converter.
        text = "déjà vu Ñandú ABC"
        ebcdic, u16 = ibm1047(text), text.encode("utf-16-le")
        for cp in ("8000", "8100", "8400", "8500"):
            self.assertEqual(self.cpic(["e2u", cp], ebcdic), (0, len(ebcdic), u16), cp)
            self.assertEqual(self.cpic(["u2e", cp], u16), (0, len(u16), ebcdic), cp)
        # A character the wire form lacks becomes the substitute '#'.
        self.assertEqual(self.cpic(["u2e", "8000"], "aあb".encode("utf-16-le")), (0, 6, ibm1047("a#b")))
        # A byte step into a multibyte page is refused, the bytes are kept.
        self.assertEqual(self.cpic(["from", "8000"], ibm1047("éA")), (1, 2, ibm1047("éA")))

    def test_short_output_takes_what_fits(self):
        ebcdic = ibm1047("Hello")
        self.assertEqual(self.cpic(["e2u", "1100", "6"], ebcdic), (32, 3, "Hel".encode("utf-16-le")))
        self.assertEqual(self.cpic(["u2e", "1100", "2"], "Hello".encode("utf-16-le")), (32, 4, ibm1047("He")))
        self.assertEqual(self.cpic(["to", "1100", "2"], b"Hello"), (32, 2, ibm1047("He")))


def iconv_names():
    out = subprocess.run(["iconv", "-l"], capture_output=True, text=True, timeout=60).stdout
    return {n.rstrip("/").upper() for n in out.replace(",", " ").split()}


class CharsetNames(unittest.TestCase):
    SAMPLE = "Zürich 10€ déjà vu Ωμέγα Привет ąčęėįšųūž 漢字かなカナ 한국어 ไทย עברית عربي"

    SAMPLE_CJK = "中文 東京 大阪 山 水 日本 한국 서울 ABC abc 123"

    @staticmethod
    def carries(codec, ch):
        try:
            return ch.encode(codec).decode(codec) == ch
        except UnicodeError:
            return False

    def ours(self, cp, data, to="4110"):
        p = subprocess.run([DRIVER, "convert", cp, to], input=data, capture_output=True, timeout=60)
        return p.returncode, p.stdout

    def byte_map(self, cp):
        p = subprocess.run([DRIVER, "bytes", cp], capture_output=True, text=True, timeout=60)
        if p.returncode != 0:
            return None
        out = {}
        for line in p.stdout.splitlines():
            b, v = line.split()
            if v != "-":
                out[int(b, 16)] = bytes.fromhex(v).decode("utf-8")
        return out

    def test_every_resolvable_name_converts_like_its_reference(self):
        rows = subprocess.run([DRIVER, "names"], capture_output=True, text=True, check=True, timeout=60)
        rows = [l.split(" ", 2) for l in rows.stdout.splitlines()]
        self.assertEqual(sum(1 for r in rows if r[0] == "M"), 55)
        self.assertEqual(sum(1 for r in rows if r[0] == "J"), 45)
        iconv = iconv_names()
        checked, unresolved, not_built, gaps = set(), set(), set(), {}
        for kind, cp, name in rows:
            try:
                codec = codecs.lookup(name).name
            except LookupError:
                codec = None
            if codec is None and name.upper() not in iconv:
                unresolved.add(name)
                continue
            # A sampled run converts each code page once, through the first
            # of its names that resolves.
            if sampling() and (cp in checked or cp in not_built):
                continue
            if codec is None:
                with self.subTest(kind=kind, cp=cp, name=name, ref="iconv"):
                    # The sample without what the charset cannot carry (-c).
                    data = subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", name],
                                          input=self.SAMPLE.encode("utf-8"), capture_output=True, timeout=60).stdout
                    text = subprocess.run(["iconv", "-f", name, "-t", "UTF-8"], input=data, capture_output=True,
                                          check=True, timeout=60).stdout.decode("utf-8")
                    self.assertGreater(len(text.strip()), 10)
                    rc, got = self.ours(cp, data)
                    if rc == 2:
                        not_built.add(cp)
                        continue
                    self.assertEqual((rc, got.decode("utf-8")), (0, text))
                    checked.add(cp)
                continue
            with self.subTest(kind=kind, cp=cp, name=name):
                if codec in ("utf-16-be", "utf-16-le", "utf-8"):
                    text = self.SAMPLE
                else:
                    table = self.byte_map(cp) if cp[0] in "01" else None
                    if table is None and cp[0] not in "01":
                        # Multibyte pages: the common CJK sample's characters
                        # the charset can carry (vendor rows differ elsewhere).
                        text = "".join(ch for ch in self.SAMPLE_CJK if self.carries(codec, ch))
                        self.assertGreater(len(text.strip()), 10)
                        table = {}
                    if table is None:
                        not_built.add(cp)
                        continue
                    text, missing = (text, 0) if not table else ("", 0)
                    for b in (range(0x20, 0x100) if table else ()):
                        try:
                            ch = bytes([b]).decode(codec)
                        except UnicodeDecodeError:
                            continue
                        if len(ch) != 1 or unicodedata.category(ch).startswith("C"):
                            continue
                        if b not in table:
                            missing += 1
                            continue
                        self.assertEqual(table[b], ch, "byte %02x" % b)
                        text += ch
                    gaps[cp] = missing
                    self.assertLessEqual(missing, 2)
                data = text.encode(codec)
                rc, got = self.ours(cp, data)
                if rc == 2:
                    not_built.add(cp)
                    continue
                self.assertEqual((rc, got.decode("utf-8")), (0, text))
                rc, back = self.ours("4110", text.encode("utf-8"), cp)
                if "2022" in codec:
                    # Escape sequences may be placed differently: compare the text.
                    self.assertEqual((rc, back.decode(codec)), (0, text))
                else:
                    self.assertEqual((rc, back), (0, data))
                checked.add(cp)
        print("\nnames checked on %d code pages; not converted here: %s; bytes the tables lack: %s"
              % (len(checked), " ".join(sorted(not_built)),
                 " ".join("%s:%d" % (k, v) for k, v in sorted(gaps.items()) if v)))
        for cp in ("1100", "1103", "1160", "1164", "1401", "1404", "1500", "1504", "1610", "1700",
                   "1900", "4102", "4103", "4110", "8000", "8100", "8200", "8300", "8400", "8402", "8500",
                   "8599"):
            self.assertIn(cp, checked)
        # Neither Python nor iconv know these: the system's own names, the
        # logical Hebrew label and a Java-only name.
        self.assertEqual(sorted(unresolved), ["MS874", "iso-8859-8-i", "x-zor-6100", "x-zor-6200", "x-zor-6300"])

    @staticmethod
    def encodable(ch, codec):
        try:
            ch.encode(codec)
            return True
        except UnicodeEncodeError:
            return False


class ArchiveNames(unittest.TestCase):
    def test_latin1_entry_names_round_trip_through_zormuv(self):
        root = tempfile.mkdtemp(prefix="rscpinfo")
        try:
            src = os.path.join(root, "src")
            os.mkdir(src)
            name = "caf\xe9 \xc4\xd6\xdc \xdf\xff".encode("latin-1")
            with open(os.path.join(src.encode(), name), "wb") as f:
                f.write(b"payload")
            for env in ({}, {"ZOR_CODEPAGE": "4110"}):
                with self.subTest(env=env):
                    e = dict(os.environ)
                    e.update(env)
                    archive = os.path.join(root, "a.lum")
                    if os.path.exists(archive):
                        os.remove(archive)
                    p = subprocess.run([ZORMUV, "-cf", archive, name], cwd=src.encode(), env=e,
                                       capture_output=True, timeout=120)
                    self.assertEqual(p.returncode, 0, p.stdout)
                    with open(archive, "rb") as f:
                        stored = f.read()
                    # The tool's process code page is 1100: the name is stored as UTF-8.
                    self.assertIn(name.decode("latin-1").encode("utf-8") + b"\0", stored)
                    out = os.path.join(root, "out")
                    shutil.rmtree(out, ignore_errors=True)
                    os.mkdir(out)
                    p = subprocess.run([ZORMUV, "-xf", archive], cwd=out, env=e, capture_output=True, timeout=120)
                    self.assertEqual(p.returncode, 0, p.stdout)
                    self.assertEqual(os.listdir(out.encode()), [name])
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
