"""Signing with a time stamp on a host whose name is as long as the system
allows (64 letters), end to end: the real zormuv runs in a UTS namespace of
its own with that name set, and a mount namespace in which a private hosts
file names it (no name is asked of a name server); the local time-stamp
authority answers on loopback. A name of 63 letters is the control. As
root and as user 65534."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signenv import NOBODY, ZORMUV, SignedTestCase  # noqa: E402

NAMES = {63: "s" * 63, 64: "s" * 63 + "t"}


def namespace_prefix():
    """The command that runs the rest in new UTS and mount namespaces (as
    root directly, else in a user namespace of its own), or None."""
    if shutil.which("unshare") is None:
        return None
    for prefix in (["unshare", "-um"], ["unshare", "-rum"]):
        r = subprocess.run(prefix + ["hostname", NAMES[64]], capture_output=True, timeout=30)
        if r.returncode == 0:
            return prefix
    return None


class SigningOnALongHostName(SignedTestCase):
    PREFIX = "zorsignhost-"

    @classmethod
    def setUpClass(cls):
        cls.prefix = namespace_prefix()
        if cls.prefix is None:
            raise unittest.SkipTest("UTS and mount namespaces not available")
        super().setUpClass()
        cls.etc = os.path.join(cls.dir, "etc")
        os.mkdir(cls.etc)
        with open(os.path.join(cls.etc, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost\n" + "".join(f"127.0.1.1 {n}\n" for n in NAMES.values()))
        with open(os.path.join(cls.etc, "nsswitch.conf"), "w") as f:
            f.write("hosts: files\n")
        for n in ("hosts", "nsswitch.conf"):
            os.chmod(os.path.join(cls.etc, n), 0o644)

    def run_named(self, name, *args, cwd, user=None):
        """zormuv with args under the host name, as user; exit code, the
        host name it ran under and its output."""
        script = (f"mount --bind {self.etc}/hosts /etc/hosts && "
                  f"mount --bind {self.etc}/nsswitch.conf /etc/nsswitch.conf && "
                  "hostname \"$1\" && shift && hostname >&2 && exec \"$@\"")
        user_prefix = [] if user is None else ["setpriv", "--reuid=%d" % user, "--regid=%d" % user,
                                              "--clear-groups"]
        p = subprocess.run(self.prefix + ["sh", "-c", script, "sh", name, *user_prefix, ZORMUV, *args],
                           capture_output=True, env=self.env, cwd=cwd, timeout=120)
        first, _, rest = p.stderr.partition(b"\n")
        return p.returncode, first.decode(), p.stdout + rest

    def test_signs_and_verifies_under_a_name_of_64_letters(self):
        users = [None] + ([NOBODY] if os.geteuid() == 0 else [])
        for length, name in NAMES.items():
            for user in users:
                with self.subTest(length=length, user=user):
                    work = tempfile.mkdtemp(dir=self.dir)
                    os.chmod(work, 0o777)
                    with open(os.path.join(work, "a"), "w") as f:
                        f.write("signed under a long host name\n")
                    os.chmod(os.path.join(work, "a"), 0o644)
                    # The signer's key, the user's own.
                    key = os.path.join(work, "signer.pse")
                    shutil.copyfile(os.path.join(self.pki, "signer.pse"), key)
                    os.chmod(key, 0o600)
                    if user is not None:
                        os.chown(key, user, user)
                    sign = ["-tsaurl", self.tsa.url, "-key", key, "-pwd", "test"]
                    asked = len(self.tsa.requests)
                    rc, shown, out = self.run_named(name, "-cf", "s.lum", "-S", *sign, "a", cwd=work, user=user)
                    self.assertEqual(shown, name)
                    self.assertEqual(rc, 0, out)
                    self.assertEqual(len(self.tsa.requests), asked + 1)
                    # Verified by the owner of the verification key.
                    rc, _, out = self.run_named(name, "-tVf", "s.lum", cwd=work)
                    self.assertEqual(rc, 0, out)
                    self.assertIn(b"SIGNATURE.SMF", out)


if __name__ == "__main__":
    unittest.main()
