"""Manifest of a tree of 2,000 files against lines built with sha256sum,
and the external-manifest and check passes over the same tree."""
import os
import random
import shutil
import subprocess
import tempfile
import unittest

TOOL = os.path.join(os.environ.get("ZOR_BUILD_DIR", "build"), "tests", "mft_tool")
HEADER = (b"ZOR-MANIFEST\nVersion: 1.0\nHash: SHA256\nSignature: PKCS7-TSTAMP\n"
          b"Body: Digest | Name-Length | Name\n\n")


class TreeManifest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="snt_tree_")
        rng = random.Random(2000)
        cls.names = []
        for i in range(2000):
            depth = rng.randrange(0, 4)
            parts = ["d%d" % rng.randrange(0, 6) for _ in range(depth)]
            name = "/".join(parts + ["f %d-%s.bin" % (i, "x" * rng.randrange(0, 40))])
            path = os.path.join(cls.dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            size = rng.choice([0, 1, 63, 64, 65, 4096, rng.randrange(0, 200000)])
            with open(path, "wb") as f:
                f.write(rng.randbytes(size))
            cls.names.append(name)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def run_tool(self, args, names=None):
        data = ("\n".join(names if names is not None else self.names) + "\n").encode()
        return subprocess.run([TOOL] + args, input=data, capture_output=True, cwd=self.dir, timeout=300)

    def sha256sum_body(self, names):
        # sha256sum prints "<hex>  <name>"; file names here hold no backslash
        # or line feed, so the output is not escaped.
        out = subprocess.run(["sha256sum", "--"] + names, capture_output=True, cwd=self.dir,
                             check=True, timeout=300).stdout
        body = b""
        for row in out.splitlines():
            digest, name = row[:64], row[66:]
            body += digest + b" " + b"%04x" % len(name) + b" " + name + b"\n"
        return body

    def test_body_equals_sha256sum_lines(self):
        r = self.run_tool(["build", "SHA256"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout, HEADER + self.sha256sum_body(self.names))

    def test_external_manifest_and_check_pass(self):
        body = self.sha256sum_body(self.names)
        ext = os.path.join(self.dir, "ext.smf")
        cases = [
            ("same, no final empty line", HEADER + body, "rc 0 "),
            ("shuffled", HEADER + b"".join(random.Random(1).sample(body.splitlines(True), 2000)) + b"\n", "rc 0 "),
            ("one changed", HEADER + body.replace(body[:64], b"0" * 64, 1), "rc 10 "),
            ("one missing", HEADER + body[body.index(b"\n") + 1:], "rc 18 "),
        ]
        for what, text, want in cases:
            with open(ext, "wb") as f:
                f.write(text)
            r = self.run_tool(["external", "SHA256", ext])
            self.assertTrue(r.stdout.decode().startswith(want), "%s: %r" % (what, r.stdout[:300]))
            if what.startswith("same") or what.startswith("one changed"):
                r = self.run_tool(["check", ext])
                expect = "rc 0 " if what.startswith("same") else "rc 10 "
                self.assertTrue(r.stdout.decode().startswith(expect), "%s: %r" % (what, r.stdout[:300]))
        # A listed file that was changed on disk is found by the check pass.
        with open(ext, "wb") as f:
            f.write(HEADER + body + b"\n")
        victim = os.path.join(self.dir, self.names[1234])
        with open(victim, "rb") as f:
            saved = f.read()
        try:
            with open(victim, "ab") as f:
                f.write(b"!")
            r = self.run_tool(["check", ext])
            self.assertIn(("Local File >%s< digest is different to manifest" % self.names[1234]).encode(), r.stdout)
        finally:
            with open(victim, "wb") as f:
                f.write(saved)

    def test_unprivileged_reader(self):
        # A manifest file and a listed file that the user may not read.
        body = self.sha256sum_body(self.names[:3])
        ext = os.path.join(self.dir, "private.smf")
        with open(ext, "wb") as f:
            f.write(HEADER + body)
        os.chmod(ext, 0o600)
        os.chmod(self.dir, 0o755)
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        r = subprocess.run(nobody + [TOOL, "external", "SHA256", ext], input=b"", capture_output=True,
                           cwd=self.dir, timeout=60)
        self.assertIn(b"rc 17 SMF_EFILENOTFOUND", r.stdout)
        self.assertIn(("External manifest file >%s< could not be opened. System error code >13< "
                       ">Permission denied<" % ext).encode(), r.stdout)
        public = os.path.join(self.dir, "public.smf")
        with open(public, "wb") as f:
            f.write(HEADER + body)
        os.chmod(public, 0o644)
        victim = os.path.join(self.dir, self.names[1])
        mode = os.stat(victim).st_mode
        os.chmod(victim, 0o600)
        try:
            r = subprocess.run(nobody + [TOOL, "check", public], capture_output=True, cwd=self.dir, timeout=60)
        finally:
            os.chmod(victim, mode)
        self.assertIn(("Local File >%s< was not found. System error code 13. Permission denied"
                       % self.names[1]).encode(), r.stdout)


class ManifestTrace(unittest.TestCase):
    def test_trace_level_opens_the_trace_file(self):
        for level, traced in [("2", True), ("1", True), ("0", False), ("4", False), ("x", False), (None, False)]:
            with tempfile.TemporaryDirectory() as d:
                env = dict(os.environ)
                env.pop("ZORMANIFEST_TRACELEVEL", None)
                if level is not None:
                    env["ZORMANIFEST_TRACELEVEL"] = level
                r = subprocess.run([TOOL, "init", "/nonexistent/libzorcrypto.so"], capture_output=True, cwd=d,
                                   env=env, timeout=60)
                self.assertIn(b"rc 12 SMF_ELIBRARY\nZOR Crypto Library could not be loaded", r.stdout)
                path = os.path.join(d, "dev_zormanifest.trc")
                self.assertEqual(os.path.exists(path), traced, "level %r" % level)
                if traced:
                    with open(path, "rb") as f:
                        trace = f.read()
                    self.assertIn(b"Couldn't load Crypto Library /nonexistent/libzorcrypto.so", trace)
                    self.assertEqual(b"SMF: Load Ssf Crypto Library  >/nonexistent/libzorcrypto.so<" in trace,
                                     level == "2", trace)


if __name__ == "__main__":
    unittest.main()
