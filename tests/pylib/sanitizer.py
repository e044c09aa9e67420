"""Whether a program carries a sanitizer's run-time (ASan, TSan). Such a
build brings its own allocator, which a preloaded one cannot stand in for,
reserves terabytes of address space, and writes before the program's own
handlers stand: the suites skip what depends on those."""
import functools
import subprocess


@functools.lru_cache(maxsize=None)
def sanitized(program):
    out = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=60).stdout
    return "libasan" in out or "libtsan" in out
