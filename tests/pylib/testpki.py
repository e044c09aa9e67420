"""The test PKI (tests/pki/mkpki.sh) for the signing suites. Making it costs
seconds of openssl runs, so a run makes it once per build folder and day
(the current CRL is valid for 30 days) under ZOR_BUILD_DIR/tests/pki-cache,
and every test class gets its own copy, with the paths the CA and
time-stamp configurations hold rewritten to the copy: what a class does to
its PKI (serial numbers, a revocation) stays in its folder. Without
ZOR_BUILD_DIR the PKI is made in place."""
import fcntl
import hashlib
import os
import shutil
import subprocess
import time

SRC = os.environ.get("ZOR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MKPKI = os.path.join(SRC, "tests", "pki", "mkpki.sh")


def _mkpki(dest):
    subprocess.run(["bash", MKPKI, dest], check=True, capture_output=True, timeout=300)


def make_pki(dest):
    """Puts the test PKI at dest (a folder that does not exist yet)."""
    build = os.environ.get("ZOR_BUILD_DIR", "")
    if not os.path.isdir(build):
        _mkpki(dest)
        return
    with open(MKPKI, "rb") as f:
        key = hashlib.sha256(f.read()).hexdigest()[:16]
    cache = os.path.join(build, "tests", "pki-cache", "%s-%s" % (key, time.strftime("%Y%m%d", time.gmtime())))
    os.makedirs(os.path.dirname(cache), exist_ok=True)
    with open(cache + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(cache):
            part = cache + ".part"
            shutil.rmtree(part, ignore_errors=True)
            _mkpki(part)
            # Made under another name: the configurations name the cache.
            _rewrite(part, part, cache)
            os.rename(part, cache)
    shutil.copytree(cache, dest, symlinks=True)
    _rewrite(dest, cache, os.path.abspath(dest))


def _rewrite(top, old, new):
    """Replaces the path old by new in every file below top that holds it."""
    old_b, new_b = old.encode(), new.encode()
    for folder, _, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            if old_b in data:
                with open(path, "wb") as f:
                    f.write(data.replace(old_b, new_b))
