"""Runs a program that reads an archive from a pipe (/dev/stdin), fed in
pieces of 1 to 4,096 bytes, so that reads never line up with the archive's
own structure."""
import random
import subprocess
import threading


def run_piped(cmd, data, cwd, timeout, pieces=(1, 4096), env=None):
    """cmd's exit code and its standard output and error (as one text),
    with data written to its standard input in random pieces of
    pieces[0] to pieces[1] bytes (the same pieces for the same data)."""
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    rnd = random.Random(len(data))

    def feed():
        try:
            at = 0
            while at < len(data):
                n = rnd.randint(*pieces)
                p.stdin.write(data[at:at + n])
                p.stdin.flush()
                at += n
        except BrokenPipeError:
            pass
        finally:
            try:
                p.stdin.close()
            except BrokenPipeError:
                pass

    t = threading.Thread(target=feed)
    t.start()
    with p.stdout:
        out = p.stdout.read()
    p.wait(timeout=timeout)
    t.join(timeout=timeout)
    return p.returncode, out.decode("latin-1")
