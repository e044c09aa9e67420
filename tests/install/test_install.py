"""cmake --install of the build tree into a temporary prefix: the tools, the
libraries with their headers, the CMake package and the manual page land
where the README says, a program outside the tree builds against the prefix
with find_package(Zormuv) and runs, and the installed zormuv finds its
crypto library beside it."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SRC = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("ZOR_BUILD_DIR", os.path.join(SRC, "build"))
CMAKE = os.environ.get("ZOR_CMAKE", "cmake")
CONSUMER = os.path.join(SRC, "tests", "install", "consumer")


def run(args, **kw):
    p = subprocess.run(args, capture_output=True, text=True, timeout=240, **kw)
    return p.returncode, p.stdout + p.stderr


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "src", "zormuv")), "zormuv not built")
class InstalledPrefix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zorinstall-")
        cls.prefix = os.path.join(cls.work, "prefix")
        cls.rc, cls.out = run([CMAKE, "--install", BUILD, "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def p(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_layout(self):
        self.assertEqual(self.rc, 0, self.out)
        for prog in ("zormuv", "zcp", "zcs"):
            self.assertTrue(os.access(self.p("bin", prog), os.X_OK), prog)
        for lib in ("zoru16", "zorkrn", "zorcs", "zorrscp", "zorsec", "zorsnt", "zorsi", "zorni", "zorarch"):
            self.assertTrue(os.path.isfile(self.p("lib", "lib%s.a" % lib)), lib)
            self.assertTrue(os.path.isdir(self.p("include", "zormuv", lib)), lib)
        self.assertTrue(os.path.isfile(self.p("lib", "libzorcrypto.so")))
        for header in (("zorcs", "cslib.h"), ("zorsnt", "zormft.h"), ("zorrscp", "rscpapi.h"),
                       ("zoru16", "zortypes.h")):
            self.assertTrue(os.path.isfile(self.p("include", "zormuv", *header)), header)
        self.assertTrue(os.path.isfile(self.p("lib", "cmake", "Zormuv", "ZormuvConfig.cmake")))
        self.assertTrue(os.path.isfile(self.p("lib", "cmake", "Zormuv", "ZormuvConfigVersion.cmake")))
        with open(self.p("share", "man", "man1", "zormuv.1")) as f:
            page = f.read()
        for section in (".SH OPTIONS", ".SH EXIT STATUS", ".SH FILES", ".SH ENVIRONMENT"):
            self.assertIn(section, page)

    def test_manual_page_names_every_option_of_the_usage_text(self):
        self.assertEqual(self.rc, 0, self.out)
        rc, usage = run([self.p("bin", "zormuv")])
        self.assertEqual(rc, 0, usage)
        options = usage[usage.index("\noptions:\n"):usage.index("\nexamples:")]
        words = set(re.findall(r"^(-[A-Za-z]+)", options, re.M))
        self.assertGreater(len(words), 30, options)
        # Also the options the usage text does not list.
        words |= {"-tsaurl", "-proxy", "-F"}
        with open(self.p("share", "man", "man1", "zormuv.1")) as f:
            page = f.read()
        listed = set(re.findall(r"^\.BI? \\(-[A-Za-z]+)", page, re.M))
        self.assertEqual(words - listed, set())

    def test_outside_program_builds_and_runs(self):
        self.assertEqual(self.rc, 0, self.out)
        build = os.path.join(self.work, "consumer-build")
        args = [CMAKE, "-S", CONSUMER, "-B", build, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + self.prefix]
        for var, name in (("ZOR_CXX", "CMAKE_CXX_COMPILER"), ("ZOR_C", "CMAKE_C_COMPILER")):
            if os.environ.get(var):
                args.append("-D%s=%s" % (name, os.environ[var]))
        rc, out = run(args)
        self.assertEqual(rc, 0, out)
        rc, out = run([CMAKE, "--build", build])
        self.assertEqual(rc, 0, out)
        rc, out = run([os.path.join(build, "zorconsumer")])
        self.assertEqual(rc, 0, out)
        self.assertIn("consumer: ok", out)
        self.assertIn("lzh: 100000 bytes packed", out)
        # The C program: the compression library's header compiles as C.
        rc, out = run([os.path.join(build, "zorconsumer_c")])
        self.assertEqual(rc, 0, out)
        self.assertIn("c consumer: ok", out)
        self.assertIn("c lzh: 100000 bytes packed", out)
        # Nothing of the build tree is used: the include folders and the
        # crypto library come from the prefix.
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            self.assertIn(os.path.join(self.prefix, "lib", "cmake", "Zormuv"), f.read())
        with open(os.path.join(build, "build.ninja")) as f:
            flags = f.read()
        self.assertIn(os.path.join(self.prefix, "include", "zormuv", "zorcs"), flags)
        self.assertNotIn(os.path.realpath(os.path.join(SRC, "src")), flags)

    def test_installed_tool_finds_its_crypto_library(self):
        self.assertEqual(self.rc, 0, self.out)
        rc, out = run(["readelf", "-d", self.p("bin", "zormuv")])
        self.assertEqual(rc, 0, out)
        self.assertIn("$ORIGIN/../lib", out)
        work = os.path.join(self.work, "tool")
        os.makedirs(os.path.join(work, "d"))
        with open(os.path.join(work, "d", "a.txt"), "w") as f:
            f.write("installed\n")
        rc, out = run([self.p("bin", "zormuv"), "-cvf", "a.lum", "d"], cwd=work)
        self.assertEqual(rc, 0, out)
        # Signing loads the crypto library before it needs the time-stamp
        # authority: without -tsaurl the run fails on the missing authority,
        # not on a library that cannot be loaded (56).
        rc, out = run([self.p("bin", "zormuv"), "-cvf", "s.lum", "-S", "d"], cwd=work)
        self.assertNotEqual(rc, 0, out)
        self.assertNotEqual(rc, 56, out)
        self.assertNotIn("loading the cryptographic library", out)


if __name__ == "__main__":
    unittest.main()
