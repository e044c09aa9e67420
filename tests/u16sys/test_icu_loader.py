"""The ICU loader in child processes, against shim libraries that stand in
for the 3.4 libraries and forward to the ICU installed on this machine."""
import os
import re
import subprocess
import unittest

PROBE = os.environ.get("ZOR_ICU_PROBE")
SHIMS = os.environ.get("ZOR_ICU_SHIM_DIR", "")
ICU_VERSION = os.environ.get("ZOR_ICU_VERSION", "")


def icu_unicode_version():
    """The Unicode version of the installed ICU, read by icuinfo."""
    try:
        out = subprocess.run(["icuinfo"], capture_output=True, text=True, timeout=60).stdout
    except OSError:
        return None
    m = re.search(r'"version\.unicode">([0-9.]+)<', out)
    return m.group(1) if m else None


def run(args, level="medium", ld_path=None, extra=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "VEZOV_7BIT_FALLBACK", "VEZOV_TRACE_LEVEL", "GMON_OUT_PREFIX")}
    env["VEZOV_INIT_TRACE_LEVEL"] = level
    if ld_path is not None:
        env["LD_LIBRARY_PATH"] = ld_path
    env.update(extra or {})
    p = subprocess.run([PROBE] + args, capture_output=True, text=True, env=env, timeout=120)
    return p.returncode, p.stdout, p.stderr


@unittest.skipUnless(PROBE and os.path.exists(PROBE or ""), "probe not built")
class IcuLoader(unittest.TestCase):
    def test_loads_through_dynamic_loader_search(self):
        rc, out, err = run(["load"], ld_path=os.path.join(SHIMS, "ok"))
        self.assertEqual(0, rc, err)
        self.assertIn("result 0", out)
        self.assertIn("groups 1 1 1 1 1 1 1 1", out)
        self.assertIn("i18n pointers 1 1 1", out)
        self.assertIn("Loaded ICU common lib: libicuuc.so.34", err)
        self.assertIn("Loaded ICU i18n lib: libicui18n.so.34 from environment path", err)
        self.assertIn("Compiled with ICU version 3.4", err)
        self.assertIn("Running with ICU version %s" % ICU_VERSION, err)
        uv = icu_unicode_version()
        self.assertIsNotNone(uv, "icuinfo gives no Unicode version")
        self.assertIn("ICU uses Unicode version %s" % uv, err)
        # A resolved pointer really reaches the installed collator.
        self.assertIn("strcoll -1", out)
        # Trace lines carry the location and process id.
        self.assertRegex(err, r"Running with ICU version \S+ +\[vezov5\.cpp \d+\] pid = \d+")

    def test_high_level_traces_each_step(self):
        rc, out, err = run(["load"], level="high", ld_path=os.path.join(SHIMS, "ok"))
        self.assertEqual(0, rc, err)
        self.assertIn("loadIcuDo() is called", err)
        self.assertIn("Program is compiled with ICU version 3.4", err)
        self.assertIn("Required ICU library files: libicuuc.so.34 libicudata.so.34 libicui18n.so.34", err)
        self.assertIn("LD_LIBRARY_PATH is set to %s " % os.path.join(SHIMS, "ok"), err)
        self.assertIn("Function pointer for ucal_setMillis_3_4: 0x", err)
        self.assertIn("Library handle for libicuuc.so.34: 0x", err)
        self.assertEqual(80, err.count("Function pointer for "))

    def test_missing_library_ends_the_process(self):
        rc, out, err = run(["load"], level="high")
        self.assertEqual(255, rc, err)
        self.assertNotIn("result", out)
        i = err.index("Searching for libicuuc in environment path LD_LIBRARY_PATH")
        j = err.index("LD_LIBRARY_PATH is set to <not set> ", i)
        k = err.index("Could not open the ICU common library.\n   The following files must be in the path"
                      " described by\n   the environment variable \"LD_LIBRARY_PATH\":\n"
                      "   libicuuc.so.34, libicudata.so.34, libicui18n.so.34", j)
        self.assertIn("LD_LIBRARY_PATH is currently set to <not set> ", err[k:])
        self.assertIn("Terminating.\n   You may set the environment variable VEZOV_7BIT_FALLBACK", err)

    def test_missing_library_cases_that_return(self):
        cases = [
            (["load"], {"VEZOV_7BIT_FALLBACK": "1"}, "Environment variable VEZOV_7BIT_FALLBACK is set."),
            (["load-may-continue"], {}, "Could not open the ICU common library."),
        ]
        for args, extra, text in cases:
            with self.subTest(args=args, extra=extra):
                rc, out, err = run(args, extra=extra)
                self.assertEqual(0, rc, err)
                self.assertIn("result 1", out)
                self.assertIn("groups 0 0 0 0 0 0 0 0", out)
                self.assertIn(text, err)
                self.assertIn("ICU shared libraries are not loaded", err)

    def test_additional_directory(self):
        d = os.path.join(SHIMS, "ok")
        rc, out, err = run(["load", d])
        self.assertEqual(0, rc, err)
        self.assertIn("setpath 0", out)
        self.assertIn("result 0", out)
        self.assertIn("groups 1 1 1 1 1 1 1 1", out)
        self.assertIn("Searching for libicuuc in additional path %s" % d, err)
        self.assertIn("Loaded ICU data lib: %s/libicudata.so.34" % d, err)
        self.assertIn("Loaded ICU common lib: %s/libicuuc.so.34" % d, err)
        self.assertIn("Searching for libicui18n in additional path %s" % d, err)
        self.assertIn("Loaded ICU I18n lib: %s/libicui18n.so.34" % d, err)
        self.assertIn("Running with ICU version %s" % ICU_VERSION, err)

    def test_missing_symbol(self):
        rc, out, err = run(["load"], ld_path=os.path.join(SHIMS, "nosym"))
        self.assertEqual(0, rc, err)
        self.assertIn("result 1", out)
        self.assertIn("groups 0 0 0 0 0 0 0 0", out)
        self.assertIn("dlsym ubidi_close_3_4 failed with error: ", err)
        self.assertIn("symbol load \"ubidi_close_3_4\" failed", err)
        self.assertRegex(err, r"Error Message: \S*libicuuc\.so\.34: undefined symbol: ubidi_close_3_4")
        self.assertIn("ICU shared libraries are not loaded", err)
        self.assertNotIn("Running with ICU version", err)
        # The i18n loader still runs; nosym/ holds no i18n library.
        self.assertIn("Could not open the ICU i18n library", err)
        self.assertIn("libicui18n.so.34 is closed again", err)

    def test_missing_i18n_symbol_forgets_the_i18n_groups(self):
        # The collation group resolves before transliteration fails; closing
        # the library must take its flag and pointers with it (a collator
        # call through them jumped into the unmapped library).
        rc, out, err = run(["load"], ld_path=os.path.join(SHIMS, "i18nnosym"))
        self.assertEqual(0, rc, err)
        self.assertIn("result 0", out)
        self.assertIn("groups 1 1 1 1 1 1 0 0", out)
        self.assertIn("i18n pointers 0 0 0", out)
        self.assertNotIn("strcoll", out)
        self.assertIn("symbol load \"utrans_openIDs_3_4\" failed", err)
        self.assertIn("libicui18n.so.34 is closed again", err)
        self.assertIn("Running with ICU version %s" % ICU_VERSION, err)

    def test_7bit_fallback_opens_nothing(self):
        rc, out, err = run(["7bit"], level="high", ld_path=os.path.join(SHIMS, "ok"))
        self.assertEqual(0, rc, err)
        self.assertIn("result 1", out)
        self.assertIn("vezov_set7bitUnicode() is called", err)
        self.assertIn("ICU shared libraries are not loaded", err)
        self.assertNotIn("Searching for libicuuc", err)
        self.assertNotIn("Library handle", err)

    def test_second_call_does_not_search_again(self):
        rc, out, err = run(["twice"])
        self.assertEqual(0, rc, err)
        self.assertIn("first 1", out)
        self.assertIn("result 1", out)
        self.assertEqual(1, err.count("Searching for libicuuc in environment path"))

    def test_startup_sets_profiling_prefix(self):
        rc, out, err = run(["startup"], ld_path=os.path.join(SHIMS, "ok"),
                           extra={"GMON_OUT_PREFIX": "/tmp/gm"})
        self.assertEqual(0, rc, err)
        self.assertIn("gmon /tmp/gm_%s" % os.path.basename(PROBE), out)
        self.assertIn("result 0", out)
        rc, out, err = run(["startup"], ld_path=os.path.join(SHIMS, "ok"))
        self.assertIn("result 0", out)
        self.assertIn("gmon <unset>", out)
        rc, out, err = run(["startup"])
        self.assertEqual(255, rc, err)

    def test_u16_trace_level_from_environment(self):
        cases = [("high", "U16 trace level set to high"), ("none", None), ("bogus", "U16 trace level set to medium")]
        for value, text in cases:
            with self.subTest(value=value):
                rc, out, err = run(["load"], ld_path=os.path.join(SHIMS, "ok"), extra={"VEZOV_TRACE_LEVEL": value})
                self.assertEqual(0, rc, err)
                if text:
                    self.assertIn(text, err)
                else:
                    self.assertNotIn("U16 trace level set", err)


if __name__ == "__main__":
    unittest.main()
