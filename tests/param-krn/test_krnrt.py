"""Kernel runtime layer, one probe process per case: storage blocks whose
trailer was overwritten are caught through the runtime-error callback and
end the process; message codes end it with their number; the session status
record has its fixed layout (checked byte by byte with struct)."""
import os
import pwd
import struct
import subprocess
import unittest

PROBE = os.environ.get("KRNRT_PROBE", "")


def run(*args, env=None):
    e = {k: v for k, v in os.environ.items() if k not in ("ZORUSER", "DISPLAY", "ZOR_CODEPAGE")}
    if env:
        e.update(env)
    r = subprocess.run([PROBE] + [str(a) for a in args], env=e, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL, timeout=60)
    return r.returncode, r.stdout, r.stderr


class Storage(unittest.TestCase):
    def test_damaged_blocks_raise_runtime_errors(self):
        cases = [
            ("trailer", "module=rstg_free id=RSTG_FREE_ILLEGAL_ADDRESS", "[0]"),
            ("destroyed", "module=delst id=RSTG_FREE_DESTROYED", "[122]"),
            ("realloc", "module=rstg_realloc id=RSTG_REALLOC_ILLEGAL_ADDRESS", "[1]"),
            ("toomuch", "module=rstg_get id=RSTG_GET_TOO_MUCH", "[4294967255]"),
        ]
        for cmd, head, param in cases:
            with self.subTest(cmd=cmd):
                rc, out, _ = run(cmd)
                self.assertEqual(rc, 255)             # exit(-1)
                self.assertIn("RABAX " + head, out)
                self.assertIn(param, out)
                self.assertNotIn("not reached", out)
        rc, out, _ = run("trailer")
        self.assertIn("check 0\ncheck -1\n", out)     # the list check sees the damage first
        # The magic is shown as the "VLOT" bytes read as a number.
        self.assertIn("[%dl]" % struct.unpack("<I", b"VLOT")[0], out)
        rc, out, _ = run("realloc")
        self.assertIn("grown aa bb check 0\nafter blocks=1 bytes=4096 max=1/4096\n", out)

    def test_every_damaged_header_field_is_reported(self):
        # Each field of a header overwritten with a wild value: the list check
        # answers -1 and the frees raise their runtime error; no pointer of
        # a damaged header is followed (the probe runs under ASan too).
        fields = ["trailerptr", "next", "nextnull", "prev", "magic", "neighbour"]
        ops = [("free", "module=rstg_free id=RSTG_FREE_ILLEGAL_ADDRESS"),
               ("list", "module=delst id=RSTG_FREE_DESTROYED"),
               ("realloc", "module=rstg_realloc id=RSTG_REALLOC_ILLEGAL_ADDRESS")]
        for field in fields:
            rc, out, err = run("damage", field, "check")
            with self.subTest(field=field, op="check"):
                self.assertEqual((rc, out), (0, "check -1\n"), err)
            for op, head in ops:
                if field == "nextnull" and op == "list":
                    continue   # the walk ends early at the cut link: nothing to free wrongly
                with self.subTest(field=field, op=op):
                    rc, out, err = run("damage", field, op)
                    self.assertEqual(rc, 255, err)
                    if field == "neighbour" and op != "list":
                        # b itself is sound; c, its damaged neighbour, is named.
                        head = "module=rstg_%s id=RSTG_FREE_DESTROYED" % op
                    self.assertIn("check -1\nRABAX " + head, out)
                    self.assertNotIn("not reached", out)
        # An address that is no block of the list, or a block freed before,
        # is refused without reading it.
        for field in ("foreign", "double"):
            with self.subTest(field=field):
                rc, out, err = run("damage", field, "free")
                self.assertEqual(rc, 255, err)
                self.assertIn("check 0\nRABAX module=rstg_free id=RSTG_FREE_ILLEGAL_ADDRESS", out)
                self.assertIn("[0l] [65535]", out)

    def test_statistics_masks_and_tags(self):
        rc, out, _ = run("stats")
        self.assertEqual(rc, 0)
        self.assertEqual(out, "start blocks=0 bytes=0 max=0/0\nzero null\nzero blocks=0 bytes=0 max=0/0\n"
                              "fill ab ab\nfour blocks=4 bytes=100 max=4/100\nmask4 blocks=2 bytes=70 max=4/100\n"
                              "tag2 blocks=2 bytes=70 max=4/100\ntag3 blocks=1 bytes=30 max=4/100\ncheck 0\n")


class RuntimeError_(unittest.TestCase):
    def test_parameters_and_assertions(self):
        rc, out, _ = run("params")
        self.assertEqual(rc, 255)
        self.assertIn("RABAX module=mod id=SOME_ERROR line>0=1 ident=yes count=9 [5-x] [%s] [] [] [] [] [] [] [last]\n"
                      % ("L" * 200), out)
        rc, out, _ = run("assert")
        self.assertEqual((rc, out), (255, "RABAX module=mod id=TOLV_ASSERT line>0=1 ident=yes count=1 []\n"))


class MessageCodes(unittest.TestCase):
    def test_kinds_areas_and_exit_status(self):
        cases = [
            (["0", "XY", "12", "a", "b"], 12, "Message code E XY012.\n2 parameters :\n  1:  a\n  2:  b\n", ""),
            (["9", "XY", "12"], 0, "Message code X XY012.\n0 parameters :\n", "returned\n"),
            (["4", "AB", "7", "p", "q", "r"], 7, "Message code D AB007.\n3 parameters :\n  1:  p\n  2:  q\n  3:  r\n", ""),
            (["12", "AB", "1"], 1, "Message code ? AB001.\n0 parameters :\n", ""),
            (["1", "SY", "3"], 3, "", ""),
            (["1", "$Y", "3"], 3, "", ""),
            # Numbers the shell would read as success still end as a failure.
            (["1", "XY", "256"], 255, "Message code W XY256.\n0 parameters :\n", ""),
            (["1", "XY", "0"], 255, "Message code W XY000.\n0 parameters :\n", ""),
        ]
        for args, status, err, out in cases:
            with self.subTest(args=args):
                rc, o, e = run("msgcode", *args)
                self.assertEqual((rc, e, o), (status, err, out))

    def test_currency_decimals(self):
        for code, flag, want in [("KUD  ", 0, 3), ("LIT  ", 0, 0), ("#4   ", 0, 4), ("KUD  ", 1, 2),
                                 ("USD  ", 0, 2), ("KUD", 0, 2)]:
            with self.subTest(code=code, flag=flag):
                self.assertEqual(run("currency", code, flag)[1], "currency %d\n" % want)


class SessionRecord(unittest.TestCase):
    FMT = "<HHH8sc12s20s40s2scc3s8s16s2si"

    def records(self, env=None):
        rc, out, _ = run("tss", "prog", env=env)
        self.assertEqual(rc, 0)
        lines = out.splitlines()
        recs = [bytes.fromhex(l) for l in lines if len(l) == 248]
        pid = int([l for l in lines if l.startswith("pid ")][0].split()[1])
        return [struct.unpack(self.FMT, r) for r in recs], recs, pid

    def test_layout_before_and_after_init(self):
        self.assertEqual(struct.calcsize(self.FMT), 124)
        fields, raw, pid = self.records(env={"ZORUSER": "123:alice", "DISPLAY": "host:0.0"})
        initial = bytes([1, 0, 0, 0, 0, 0]) + b" " * 8 + b"D" + b" " * 16 + bytes(16) + b" " * 8 + bytes(32) + \
            b"  0\0" + b" " * 27 + bytes(6)
        self.assertEqual(raw[0], initial)
        self.assertEqual(raw[1], initial)           # running before init changes nothing
        f = fields[2]
        osuser = pwd.getpwuid(os.getuid()).pw_name.encode()
        self.assertEqual(f[0], 2)
        self.assertEqual(f[3], b"prog    ")
        self.assertEqual(f[4], b"D")
        self.assertEqual(f[5], b"alice".ljust(12))
        self.assertEqual(f[6], b"noTC".ljust(20))
        self.assertEqual(f[7], b" " * 40)
        self.assertEqual((f[8], f[9], f[10]), (b"TT", b"0", b"\0"))
        self.assertEqual(f[11], b"123")
        self.assertEqual(f[12], b"host:0.0")
        self.assertEqual(f[13], osuser[:16].ljust(16))
        self.assertEqual(f[15], pid)
        self.assertEqual(raw[3], raw[2])            # a second init changes nothing
        r = fields[4]
        self.assertEqual((r[0], r[7], r[6], r[8]), (3, b"prog".ljust(40), b" " * 20, b"sa"))

    def test_user_without_client_and_terminal(self):
        fields, _, _ = self.records(env={"ZORUSER": "bob-the-builder-x"})
        f = fields[2]
        self.assertEqual(f[5], b"bob-the-buil")
        self.assertEqual(f[11], b"000")
        self.assertEqual(f[12], b" no TTY ")        # no terminal on any of the three descriptors
        fields, _, _ = self.records()
        osuser = pwd.getpwuid(os.getuid()).pw_name.encode()
        self.assertEqual(fields[2][5], osuser[:12].ljust(12))


class Startup(unittest.TestCase):
    def test_code_page_placeholders_and_release_records(self):
        rc, out, err = run("stubs")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "codepage 1100\n"                 # before the start-up check
                              "nop 0 1 0 0 0 0 0 same 1\n"
                              "relinfo (null)\n"
                              "relinfo -1 (null)\nrelinfo 0 patch 5\nrelinfo 1 kernel\n"
                              "relinfo 2 (null)\nrelinfo 3 (null)\nrelinfo 9 (null)\n")

    def test_blank_padding_copy_takes_a_null_text(self):
        # A null text is padded like an empty one; under the undefined
        # behaviour sanitizer a null pointer handed to memcpy ends the run.
        rc, out, err = run("pad")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "pad [ab  ****]\npad [abc*****]\npad [  ******]\npad [    ****]\npad [********]\n")

    def test_startup_check_fills_the_system_records(self):
        rc, out, _ = run("startup")
        self.assertEqual(rc, 0)
        sysname = os.uname().sysname
        self.assertIn("sysinfo %s|1100|LIT\n" % sysname[:32], out)
        self.assertIn("systext 011%-4.4s  390%-4.4sLITA|" % (sysname, os.uname().release), out)
        rc, out, _ = run("startup", env={"ZOR_CODEPAGE": "4110x"})
        self.assertIn("|4110|LIT\n", out)


if __name__ == "__main__":
    unittest.main()
