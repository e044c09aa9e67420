"""Hash module against independent implementations: Python hashlib, hmac
and zlib for digests (random data, random piece sizes, both code paths),
the openssl CLI for PBKDF2 and Base64."""
import base64
import hashlib
import hmac
import os
import random
import subprocess
import unittest
import zlib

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
        for size in sizes:
            data = rng.randbytes(size)
            for alg in ["MD5", "SHA1", "SHA256", "SHA384", "SHA512", "CRC32"]:
                want = reference(alg, data)
                for portable in (False, True):
                    seed = str(rng.randrange(1 << 30))
                    got = tool(["digest", alg, seed], data, portable).decode().strip()
                    self.assertEqual(got, want, "%s of %d bytes (portable=%s, seed %s)" % (alg, size, portable, seed))

    def test_hmac_random_keys(self):
        rng = random.Random(7)
        for alg in ["MD5", "SHA1", "SHA256", "SHA384", "SHA512"]:
            for key_len in [1, 20, 63, 64, 65, 127, 128, 129, 300]:
                key = rng.randbytes(key_len)
                data = rng.randbytes(rng.randrange(1, 5000))
                want = hmac.new(key, data, PY_NAMES[alg]).hexdigest()
                got = tool(["hmac", alg, key.hex()], data).decode().strip()
                self.assertEqual(got, want, "%s key %d" % (alg, key_len))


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
