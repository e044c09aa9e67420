"""Hash module against independent implementations: Python hashlib, hmac
and zlib for digests (random data, random piece sizes, both code paths),
the openssl CLI for PBKDF2 and Base64."""
import base64
import hashlib
import hmac
import os
import random
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from sample import sampled  # noqa: E402

TOOL = os.path.join(os.environ.get("ZOR_BUILD_DIR", "build"), "tests", "ha_tool")
PY_NAMES = {"MD5": "md5", "SHA1": "sha1", "SHA256": "sha256", "SHA384": "sha384", "SHA512": "sha512"}


def tool(args, data=b"", portable=False):
    env = dict(os.environ)
    env["ZOR_HA_PORTABLE"] = "1" if portable else "0"
    r = subprocess.run([TOOL] + args, input=data, capture_output=True, env=env, timeout=120)
    if r.returncode != 0:
        raise AssertionError("ha_tool %s failed: %r %r" % (args, r.stdout, r.stderr))
    return r.stdout


def reference(alg, data):
    if alg == "CRC32":
        return "%08x" % (zlib.crc32(data) & 0xFFFFFFFF)
    return hashlib.new(PY_NAMES[alg], data).hexdigest()


class DigestDifferential(unittest.TestCase):
    def test_random_data_random_pieces(self):
        rng = random.Random(20261212)
        sizes = [0, 1, 3, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000, 4096, 65536, 65537]
        sizes += [rng.randrange(0, 300000) for _ in range(12)]
        runs = []
        for size in sizes:
            data = rng.randbytes(size)
            for alg in ["MD5", "SHA1", "SHA256", "SHA384", "SHA512", "CRC32"]:
                for portable in (False, True):
                    runs.append((data, alg, portable, str(rng.randrange(1 << 30))))
        # A sampled run hashes every size, and every digest on both code
        # paths, but not every size with every digest.
        for data, alg, portable, seed in sampled(runs, lambda r: len(r[0]), lambda r: r[1:3]):
            got = tool(["digest", alg, seed], data, portable).decode().strip()
            self.assertEqual(got, reference(alg, data),
                             "%s of %d bytes (portable=%s, seed %s)" % (alg, len(data), portable, seed))

    def test_hmac_random_keys(self):
        rng = random.Random(7)
        runs = []
        for alg in ["MD5", "SHA1", "SHA256", "SHA384", "SHA512"]:
            for key_len in [1, 20, 63, 64, 65, 127, 128, 129, 300]:
                key = rng.randbytes(key_len)
                runs.append((alg, key, rng.randbytes(rng.randrange(1, 5000))))
        # A sampled run takes every digest and every key length.
        for alg, key, data in sampled(runs, lambda r: r[0], lambda r: len(r[1])):
            want = hmac.new(key, data, PY_NAMES[alg]).hexdigest()
            got = tool(["hmac", alg, key.hex()], data).decode().strip()
            self.assertEqual(got, want, "%s key %d" % (alg, len(key)))


class OpensslPeers(unittest.TestCase):
    def test_pbkdf2_against_openssl_kdf(self):
        cases = [("SHA1", "password", "salt", 4096, 20), ("SHA256", "passwd", "NaCl", 80000, 64),
                 ("SHA512", "pass word", "salty", 1000, 130), ("SHA384", "x", "y", 1, 48),
                 ("MD5", "secret", "pepper", 3, 33)]
        for alg, pw, salt, it, n in cases:
            r = subprocess.run(["openssl", "kdf", "-keylen", str(n), "-kdfopt", "digest:" + alg,
                                "-kdfopt", "pass:" + pw, "-kdfopt", "salt:" + salt,
                                "-kdfopt", "iter:%d" % it, "PBKDF2"],
                               capture_output=True, text=True, timeout=120)
            if r.returncode != 0:
                self.fail("openssl kdf failed: " + r.stderr)
            want = r.stdout.strip().replace(":", "").lower()
            got = tool(["pbkdf2", alg, pw, salt, str(it), str(n)]).decode().strip()
            self.assertEqual(got, want, "%s iter %d len %d" % (alg, it, n))
            self.assertEqual(want, hashlib.pbkdf2_hmac(PY_NAMES[alg], pw.encode(), salt.encode(), it, n).hex())

    def test_base64_equals_openssl(self):
        rng = random.Random(3)
        for size in [0, 1, 2, 3, 47, 48, 49, 50, 1000, 4095, rng.randrange(5000, 20000)]:
            data = rng.randbytes(size)
            want = subprocess.run(["openssl", "base64"], input=data, capture_output=True, timeout=60).stdout
            self.assertEqual(tool(["b64", "3", "64"], data), want, "size %d" % size)
            self.assertEqual(tool(["unb64", "3", "3"], want), data, "size %d" % size)
            one_line = base64.b64encode(data)
            self.assertEqual(tool(["b64", "5", "0"], data), one_line)
            self.assertEqual(tool(["b64", "6", "0"], data), base64.urlsafe_b64encode(data))
            self.assertEqual(tool(["unb64", "4", "0"], base64.urlsafe_b64encode(data)), data)


if __name__ == "__main__":
    unittest.main()
