"""Name services against getent under the same NSS set-up, inside a user,
mount and network namespace created per test: "hosts: files", a private
hosts and services file, only the loopback interface. No name can leave
the machine. Counts operating-system lookups through the test driver."""
import ipaddress
import os
import re
import shutil
import socket
import subprocess
import tempfile
import textwrap
import unittest

NITOOL = os.environ.get("NITOOL", "")
NIEHOST_UNKNOWN = -2
NIESERV_UNKNOWN = -3

HOSTS = textwrap.dedent("""\
    127.0.0.1 localhost
    ::1 localhost ip6-localhost
    127.0.0.2 alpha alpha.zorlab.test
    127.0.0.3 beta.zorlab.test beta
    10.9.8.7 multi
    fd00::7 multi
    fd00::8 multi
    127.0.0.5 v4only
    fd00::5 v6only
    """)
# The longest host name (63) and service name (31) that fit the resolver's
# buffers; one letter more must not be cut back to them.
LONG_HOST = "h" * 63
LONG_SERV = "s" * 31
HOSTS += f"127.0.0.10 {LONG_HOST}\n"
# Own host names of 63 and of 64 letters (64 is the most the system allows),
# the longer one the shorter one and a letter: a name cut back by one would
# be answered with the other address. Each has an address of its own on the
# loopback interface that is not a loopback address, so that the own host
# can be verified by a connection to itself.
OWN = {63: ("m" * 63, "192.0.2.63"), 64: ("m" * 63 + "w", "192.0.2.64")}
for _name, _addr in OWN.values():
    HOSTS += f"{_addr} {_name}\n"
# Names longer than the 64 characters a host text holds. Each address below
# has one as its own (canonical) name; the shorter alias of the first two is
# a name that fits, once one letter, once two letters shorter than the
# canonical name: a canonical name cut to the 64 characters of the cache
# would equal the alias of 64. The third has a name of 70 letters.
CUT = {64: ("127.0.0.11", "a" * 64), 63: ("127.0.0.12", "a" * 63)}
HOSTS += f"127.0.0.11 {'a' * 64}b {'a' * 64}\n127.0.0.12 {'a' * 63}bc {'a' * 63}\n"
HOSTS += f"127.0.0.13 {'e' * 70}\n"
# An own host name whose fully qualified name is longer than a host text.
FQ_OWN = "f" * 63
FQ_ADDR = "192.0.2.75"
HOSTS += f"{FQ_ADDR} {FQ_OWN}.zorlab.test {FQ_OWN}\n"
# A name the system knows but that no cache entry can hold.
OVERLONG_SERV = "o" * 40
SERVICES = (f"zorsvc 4711/tcp\nzorudp 4712/udp\nzorlong 4713/tcp\n{LONG_SERV} 4714/tcp\n"
            f"{OVERLONG_SERV} 4715/tcp\n")


def have_namespaces():
    if shutil.which("unshare") is None:
        return False
    r = subprocess.run(["unshare", "-rmn", "true"], capture_output=True, timeout=30)
    return r.returncode == 0


class NameServices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not NITOOL:
            raise unittest.SkipTest("NITOOL not set")
        if not have_namespaces():
            raise unittest.SkipTest("user/mount/network namespaces not available")
        cls.dir = tempfile.mkdtemp(prefix="ninames")
        for name, text in (("hosts", HOSTS), ("services", SERVICES),
                           ("nsswitch.conf", "hosts: files\nservices: files\n")):
            with open(os.path.join(cls.dir, name), "w") as f:
                f.write(text)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def inside(self, *argv, env=None, lo_up=True):
        """Runs argv in a fresh namespace with the private files bound."""
        d = self.dir
        script = (f"mount --bind {d}/hosts /etc/hosts && "
                  f"mount --bind {d}/services /etc/services && "
                  f"mount --bind {d}/nsswitch.conf /etc/nsswitch.conf && "
                  + ("ip link set lo up && " if lo_up else "") + "exec \"$@\"")
        e = {k: v for k, v in os.environ.items()
             if k not in ("ZOR_NI_CACHE_DISABLED", "NI_ADDR_POLICY", "ZOR_IPv6_ACTIVE", "NI_USEIPv6")}
        e.update(env or {})
        r = subprocess.run(["unshare", "-rmn", "sh", "-c", script, "sh", *argv], env=e,
                           capture_output=True, text=True, timeout=60)
        return r.returncode, r.stdout.splitlines()

    def nitool(self, *args, env=None, lo_up=True):
        rc, lines = self.inside(NITOOL, *args, env=env, lo_up=lo_up)
        self.assertEqual(rc, 0, lines)
        return lines

    def getent(self, *args):
        rc, lines = self.inside("getent", *args)
        return rc, lines

    def test_lookups_match_getent(self):
        names = ["alpha", "alpha.zorlab.test", "beta", "v4only", "localhost"]
        args = []
        for n in names:
            args += ["lookup", n, "2"]
        got = self.nitool(*args)
        for n, line in zip(names, got):
            rc, lines = self.getent("ahosts", n)
            self.assertEqual(rc, 0)
            want = [ln.split()[0] for ln in lines if ipaddress.ip_address(ln.split()[0]).version == 4][0]
            self.assertEqual(line, f"0 {want}", n)
        # Address to name: getent's canonical name for the address.
        addrs = ["127.0.0.2", "127.0.0.3"]
        args = []
        for a in addrs:
            args += ["hostname", a]
        for a, line in zip(addrs, self.nitool(*args)):
            rc, lines = self.getent("hosts", a)
            self.assertEqual(rc, 0)
            self.assertEqual(line, f"0 {lines[0].split()[1]}", a)
        # Unknown names and addresses, as getent sees them.
        self.assertEqual(self.getent("hosts", "nosuch.zorlab.test")[0], 2)
        self.assertEqual(self.nitool("lookup", "nosuch.zorlab.test", "hostname", "127.0.0.9"),
                         [f"{NIEHOST_UNKNOWN} ", f"{NIEHOST_UNKNOWN} 127.0.0.9"])

    def test_services_match_getent(self):
        rc, lines = self.getent("services", "zorsvc")
        self.assertEqual(rc, 0)
        port = int(lines[0].split()[1].split("/")[0])
        self.assertEqual(self.nitool("servno", "zorsvc", "servname", str(port), "servno", "3200",
                                     "servno", "12ab", "servname", "4799"),
                         [f"0 {port}", "0 zorsvc", "0 3200", f"{NIESERV_UNKNOWN} 0",
                          f"{NIESERV_UNKNOWN} 4799"])

    def test_port_with_an_overlong_name_is_answered_not_kept(self):
        out = self.nitool("trace", "1", "servnamein", "4715", "64", "osn", "servnamein", "4715", "64", "osn",
                          "servnamein", "4715", "40", "servnamein", "4714", "64", "osn", "servnamein", "4714", "64",
                          "osn")
        too_long = "NiSrvLGetServName: service name too long for buffer (40>=32)"
        results = [ln for ln in out if re.match(r"-?[0-9]+( |$)", ln)]
        self.assertEqual(results,
                         [f"0 {OVERLONG_SERV}", "1", f"0 {OVERLONG_SERV}", "2", "-7 ",
                          f"0 {LONG_SERV}", "4", f"0 {LONG_SERV}", "4"], out)
        # Every lookup of the overlong name went to the system and said so.
        self.assertEqual(out.count(too_long), 3, out)

    def test_names_that_do_not_fit_are_unknown(self):
        for env in ({}, {"ZOR_IPv6_ACTIVE": "1"}):
            args = ["lookup", LONG_HOST]
            for n in (64, 70):
                # Twice through the cache, once around it.
                args += ["lookup", "h" * n, "lookup", "h" * n, "lookup", "h" * n, "0", "2"]
            out = self.nitool(*args, env=env)
            self.assertEqual(out, ["0 127.0.0.10"] + [f"{NIEHOST_UNKNOWN} "] * 6, env)
        args = ["servno", LONG_SERV]
        for n in (32, 40):
            args += ["servno", "s" * n, "servno", "s" * n, "servno", "s" * n, "2"]
        self.assertEqual(self.nitool(*args), ["0 4714"] + [f"{NIESERV_UNKNOWN} 0"] * 6)

    def test_digit_services_above_port_range_unknown(self):
        args = ["servno", "65535"]
        # The resolver reads numbers behind white space and a sign too.
        texts = ("65536", "70000", "99999999999", " 70000", "\t70000", "+70000", "+0070000", "-65535",
                 # A negative number wraps; minus zero does not (below).
                 "-1", "-00001", " -1")
        for t in texts:
            # Asked twice: the first answer is not cached as valid.
            args += ["servno", t, "servno", t, "servno", t, "2"]
        self.assertEqual(self.nitool(*args), ["0 65535"] + [f"{NIESERV_UNKNOWN} 0"] * 3 * len(texts))

    def test_minus_zero_is_port_zero(self):
        # Minus zero does not wrap: the resolver gives port 0 for it, in
        # every lookup mode (mode 1 from the entry that mode 0 made).
        texts = ("-0", "-00", " -0", "\t-0")
        args = []
        for t in texts:
            self.assertEqual(socket.getaddrinfo(None, t, type=socket.SOCK_STREAM)[0][4][1], 0, repr(t))
            args += ["servno", t, "0", "servno", t, "1", "servno", t, "2"]
        self.assertEqual(self.nitool(*args), ["0 0"] * 3 * len(texts))

    def test_unknown_name_one_lookup_within_timeout(self):
        out = self.nitool("lookup", "ghost", "lookup", "ghost", "lookup", "ghost", "osl",
                          "advance", "599", "lookup", "ghost", "osl",
                          "advance", "5", "lookup", "ghost", "osl")
        self.assertEqual(out, [f"{NIEHOST_UNKNOWN} "] * 3 + ["1", "0", f"{NIEHOST_UNKNOWN} ", "1",
                                                            "0", f"{NIEHOST_UNKNOWN} ", "2"])
        # Valid answers: one lookup for a day, mode 1 answers from the cache.
        out = self.nitool("lookup", "alpha", "lookup", "alpha", "0", "1", "osl",
                          "servno", "zorsvc", "servno", "zorsvc", "servno", "nosvc", "servno", "nosvc", "osl")
        self.assertEqual(out, ["0 127.0.0.2", "0 127.0.0.2", "1", "0 4711", "0 4711",
                               f"{NIESERV_UNKNOWN} 0", f"{NIESERV_UNKNOWN} 0", "3"])

    def test_expired_entries_refreshed_in_place(self):
        # An unknown port answers from the cache until its time-out, then is
        # asked again and its entry is reused (the dump still lists one).
        out = self.nitool("servname", "47999", "servname", "47999", "osn", "advance", "601",
                          "servname", "47999", "osn", "dump")
        self.assertEqual(out[:6], [f"{NIESERV_UNKNOWN} 47999"] * 2 + ["1", "0", f"{NIESERV_UNKNOWN} 47999", "2"])
        serv_lines = [ln for ln in out if "47999" in ln and "UNKNOWN" in ln]
        self.assertEqual(serv_lines, ["0   UNKNOWN 47999       -"])

    def test_cache_only_lookups_never_ask_the_system(self):
        # Entries past their time-out (a day for answers) answer nothing in
        # mode 1, and mode 1 does not ask the operating system for them.
        first = ["servno", "zorsvc", "servname", "4711", "lookup", "alpha", "hostname", "127.0.0.3"]
        found = ["0 4711", "0 zorsvc", "0 127.0.0.2", "0 beta.zorlab.test"]
        out = self.nitool(*first, "osl", "osn", "advance", "86401",
                          "servno", "zorsvc", "1", "servname", "4711", "1", "lookup", "alpha", "0", "1",
                          "hostname", "127.0.0.3", "1", "osl", "osn")
        self.assertEqual(out, found + ["2", "1", "0", f"{NIESERV_UNKNOWN} 0", f"{NIESERV_UNKNOWN} 4711",
                                       f"{NIEHOST_UNKNOWN} ", f"{NIEHOST_UNKNOWN} 127.0.0.3", "2", "1"])
        # Mode 0 asks again and refreshes each entry in place: mode 1
        # answers again and the dump lists one entry per name.
        out = self.nitool(*first, "advance", "86401", *first, "osl", "osn",
                          "servno", "zorsvc", "1", "lookup", "alpha", "0", "1", "dump")
        self.assertEqual(out[:13], found + ["0"] + found + ["4", "2", "0 4711", "0 127.0.0.2"])
        entries = [ln for ln in out[14:] if ln[:1].isdigit()]
        self.assertEqual(entries, ["0   VALID   A 127.0.0.2       alpha",
                                   "1   VALID   A 127.0.0.3       beta.zorlab.test",
                                   "0   VALID   4711        zorsvc"])

    def test_compaction_by_age(self):
        # Unknown names and ports are kept 600 s, answers a day. At 700 s
        # the first unknown entry of each cache has gone, the last one has
        # taken its place, the others keep theirs.
        out = self.nitool("servno", "zorsvc", "servname", "47997", "lookup", "ghost1", "lookup", "alpha",
                          "advance", "300", "servname", "47998", "lookup", "ghost2",
                          "advance", "100", "servname", "47999", "lookup", "ghost3",
                          "advance", "300", "osl", "osn", "dump")
        self.assertEqual(out[11:13], ["5", "3"])
        entries = [ln for ln in out[14:] if ln[:1].isdigit()]
        self.assertEqual(entries, ["0   UNKNOWN   -               ghost3",
                                   "1   VALID   A 127.0.0.2       alpha",
                                   "2   UNKNOWN   -               ghost2",
                                   "0   VALID   4711        zorsvc",
                                   "1   UNKNOWN 47999       -",
                                   "2   UNKNOWN 47998       -"])

    def test_ipv6_cache_replaces_oldest(self):
        env = {"ZOR_IPv6_ACTIVE": "1"}
        out = self.nitool("indexsize", "2",
                          "lookup", "alpha", "advance", "1", "lookup", "beta", "advance", "1",
                          "lookup", "v4only", "osl",   # full: alpha (oldest) is replaced
                          "lookup", "beta", "osl",     # still cached
                          "lookup", "alpha", "osl",    # asked again
                          "invalid", "alpha", "invalid", "alpha", env=env)
        self.assertEqual(out, ["0", "0 127.0.0.2", "0", "0 127.0.0.3", "0", "0 127.0.0.5", "3",
                               "0 127.0.0.3", "3", "0 127.0.0.2", "4", "0", str(NIEHOST_UNKNOWN)])

    def test_empty_service_name_is_port_zero_never_cached(self):
        # The C library reads "" as port 0 (the port the system chooses):
        # the lookup answers port 0 like the number, in every mode, asks no
        # one, leaves no record and caches nothing.
        out = self.nitool("errclear", "servno", "", "errinfo", "servno", "", "1", "servno", "", "2", "osl", "dump")
        self.assertEqual(out[1], "0 0", out)
        self.assertEqual(out[2], "err none", out)
        self.assertEqual(out[3:6], ["0 0"] * 2 + ["0"], out)
        self.assertFalse([ln for ln in out if "VALID" in ln or "UNKNOWN" in ln], out)

    def test_dump_frames_for_both_address_widths(self):
        # The dump's frame is as wide as its address column: 45 dashes for
        # IPv4 addresses, 69 with IPv6 on. Each frame line ends in a
        # newline and the first entry starts a line of its own; a buffer
        # too small for the frame gets nothing.
        for env, width, col in (({}, 45, "#   status  t address IPv4    hostname"),
                                ({"ZOR_IPv6_ACTIVE": "1"}, 69,
                                 "#   status  t address IPv4/IPv6                       hostname")):
            frame = f"{'-' * width}\n{col}\n{'-' * width}\n"
            out = self.nitool("lookup", "alpha", "dump", "dumpsize", str(len(frame)),
                              "dumpsize", str(len(frame) + 1), "dumpsize", "200", env=env)
            head = out[1].split()
            text = "\n".join(out[2:-3]) + "\n"
            self.assertEqual(head[0], "0", out)
            self.assertEqual(int(head[1]), len(text), out)
            self.assertTrue(text.startswith(frame), text)
            first = text[len(frame):].split("\n")[0]
            self.assertRegex(first, r"^0   VALID   A 127\.0\.0\.2 +alpha$", text)
            self.assertEqual(out[-3], "0 0 0 0", env)
            self.assertEqual(out[-2], f"0 {len(frame)} 0 {len(frame)}", env)
            if len(frame) >= 200:
                self.assertEqual(out[-1], "0 0 0 0", env)

    def test_cache_disabled_by_environment(self):
        cmds = ["lookup", "alpha", "lookup", "alpha", "lookup", "alpha", "osl", "lookup", "alpha", "0", "1"]
        self.assertEqual(self.nitool(*cmds, env={"ZOR_NI_CACHE_DISABLED": "1"}),
                         ["0 127.0.0.2"] * 3 + ["3", f"{NIEHOST_UNKNOWN} "])
        self.assertEqual(self.nitool(*cmds, env={"ZOR_NI_CACHE_DISABLED": "2"}),
                         ["0 127.0.0.2"] * 3 + ["1", "0 127.0.0.2"])

    def test_address_policy(self):
        v6 = {"ZOR_IPv6_ACTIVE": "1"}
        cases = [
            # The /128 rule tops the others.
            ("fd00::8/128,50;fd00::/16,10;10.0.0.0/8,20", "fd00::8"),
            # IPv4 preferred over the IPv6 prefix.
            ("fd00::/16,10;10.0.0.0/8,20", "10.9.8.7"),
            # The longer prefix is tried first: fd00::7 gets 5 from its /128 rule,
            # fd00::8 gets 30 from the /16 rule and wins.
            ("fd00::7/128,5;fd00::/16,30", "fd00::8"),
            # Bad rules are skipped: prefix 129, preference 1001, no comma, no '/'.
            ("fd00::7/129,90;fd00::7/128,1001;fd00::7/128;fd00::7,90;10.0.0.0/8,1", "10.9.8.7"),
        ]
        for policy, want in cases:
            env = dict(v6, NI_ADDR_POLICY=policy)
            self.assertEqual(self.nitool("lookup", "multi", env=env), [f"0 {want}"], policy)
        # One family asked for: the cache is bypassed, only that family answers.
        out = self.nitool("lookup", "v6only", "2", "lookup", "v6only", "4", "lookup", "v4only", "4",
                          "lookup", "multi", "2", env=v6)
        self.assertEqual(out, [f"{NIEHOST_UNKNOWN} ", "0 fd00::5", f"{NIEHOST_UNKNOWN} ", "0 10.9.8.7"])

    def test_policy_table_overflow_keeps_twenty(self):
        rules = ";".join(f"fd00::{i:x}/128,{i}" for i in range(1, 26))
        # fd00::7 and fd00::8 are rules 7 and 8 of the first twenty.
        out = self.nitool("lookup", "multi", env={"ZOR_IPv6_ACTIVE": "1", "NI_ADDR_POLICY": rules})
        self.assertEqual(out, ["0 fd00::8"])

    def test_interface_lists(self):
        # Only the loopback interface exists in the namespace.
        self.assertEqual(self.nitool("iflist", "8", "0", "0", "iflist", "8", "1", "0", "iflist", "0", "0", "0"),
                         ["0 1 127.0.0.1", "0 1 127.0.0.1+", "0 1"])
        # IPv6 on: ::1 comes from the kernel's IPv6 address list as well.
        out = self.nitool("iflist", "8", "0", "0", env={"ZOR_IPv6_ACTIVE": "1"})
        self.assertEqual(out, ["0 2 127.0.0.1 ::1"])
        # A down interface (a tap device with an address, never set up) is
        # listed only when the caller takes the up flags.
        rc, out = self.inside("sh", "-c", "ip tuntap add dev zt0 mode tap && "
                              "ip addr add 10.77.0.1/24 dev zt0 && exec \"$0\" \"$@\"",
                              NITOOL, "iflist", "8", "0", "0", "iflist", "8", "1", "0")
        if rc != 0:
            self.skipTest("tap devices not available")
        self.assertEqual(out, ["0 1 127.0.0.1", "0 2 127.0.0.1+ 10.77.0.1-"])
        # Hardware addresses: the loopback's all-zero one is skipped, the tap
        # device's is the one the kernel shows.
        rc, out = self.inside("sh", "-c", "ip tuntap add dev zt0 mode tap && "
                              "ip addr add 10.77.0.1/24 dev zt0 && ip -o link show zt0 && "
                              "exec \"$0\" \"$@\"", NITOOL, "maclist")
        self.assertEqual(rc, 0, out)
        words = out[0].split()
        mac = words[words.index("link/ether") + 1]
        self.assertEqual(out[1], f"0 1 {mac}")

    def test_local_name_bounded(self):
        # Host names of 63 and of 64 letters (64 is the most the system
        # allows) in a UTS namespace of its own: the library starts and
        # holds the whole name; a caller's buffer without room for it and
        # its terminator gets what fits, and nothing past it is written.
        name = "n" * 63
        cases = ((name, ["localname", "64"], [f"0 63 {name}"]),
                 (name, ["localname", "63"], [f"-7 62 {name[:62]}"]),
                 (name + "x", ["init", "localname", "65"], ["0", f"0 64 {name}x"]),
                 (name + "x", ["localname", "64"], [f"-7 63 {name}"]),
                 (name + "x", ["localname", "200"], [f"0 64 {name}x"]))
        for host, args, want in cases:
            rc, out = self.inside("sh", "-c", "exec unshare -u sh -c 'hostname \"$1\" && shift && exec \"$@\"' "
                                  "sh \"$0\" \"$@\"", host, NITOOL, *args)
            if rc != 0 and not out:
                self.skipTest("UTS namespaces not available")
            self.assertEqual(out, want, (host, args))

    def test_own_host_name_of_64_letters_works_as_a_shorter_one(self):
        # In a UTS namespace of its own with the host name set: the own name
        # is named, qualified, looked up (by the system once, then from the
        # cache), checked
        # and verified by a connection to itself, and its address is named,
        # for 64 letters as for 63; no line of the trace says that a name
        # did not fit. Another name of 64 letters and any of 65 are refused
        # as before. Both host caches: IPv4 alone, and IPv4 with IPv6 (an
        # IPv6 address besides ::1 lets IPv6 be used).
        d = self.dir
        script = (f"mount --bind {d}/hosts /etc/hosts && "
                  f"mount --bind {d}/nsswitch.conf /etc/nsswitch.conf && ip link set lo up && "
                  + "".join(f"ip addr add {a}/32 dev lo && " for _, a in OWN.values())
                  + "ip addr add fd00::64/128 dev lo && "
                  + "exec unshare -u sh -c 'hostname \"$1\" && shift && exec \"$@\"' sh \"$@\"")
        cases = [(length, env) for length in OWN for env in ({}, {"ZOR_IPv6_ACTIVE": "1"})]
        for length, env in cases:
            name, addr = OWN[length]
            other = "o" * length
            args = ["trace", "1", "init", "myname", "65", "fqdn", "100", "hosttoaddr", name, "myaddr", "-",
                    "myaddr", name, "verify", "-", "5000", "verify", name, "5000", "osl", "lookup", name, "osl",
                    "addrtohost", addr, "65", "addrtohost", addr, str(length), "hosttoaddr2", name, "2",
                    "hosttoaddr3", name, "0", "hosttoaddr", other,
                    "myaddr", other, "hosttoaddr", name + "x", "verify", name + "x", "5000"]
            e = {k: v for k, v in os.environ.items()
                 if k not in ("ZOR_NI_CACHE_DISABLED", "NI_ADDR_POLICY", "ZOR_IPv6_ACTIVE", "NI_USEIPv6")}
            e.update(env)
            r = subprocess.run(["unshare", "-rmn", "sh", "-c", script, "sh", name, NITOOL, *args], env=e,
                               capture_output=True, text=True, timeout=60)
            if r.returncode != 0 and "hostname" in r.stderr and not r.stdout:
                self.skipTest("UTS namespaces not available: " + r.stderr)
            self.assertEqual(r.returncode, 0, (length, env, r.stdout, r.stderr))
            out = r.stdout.splitlines()
            results = [ln for ln in out if re.match(r"-?[0-9]+( |$)", ln)]
            refused = "-8 "  # NIEINVAL
            self.assertEqual(results,
                             ["0", f"0 {length} {name}", f"0 {name} -"] + [f"0 {addr}"] * 5
                             + ["2", f"0 {addr}", "2", f"0 {name}", "-7 ", f"0 {addr}", f"0 {addr}"]
                             + ([f"{NIEHOST_UNKNOWN} "] * 2 if length < 64 else [refused] * 2)
                             + [refused] * 2, (length, env, out))
            self.assertFalse([ln for ln in out if "too long" in ln or "too small (65" in ln], out)

    def test_reverse_names_are_never_cut(self):
        # A name longer than the caller's buffer is reported with its whole
        # length, whatever that length: too small (-7), never a cut name
        # and never an internal error.
        out = self.nitool("trace", "1", "paddr", "127.0.0.11", "65", "paddr", "127.0.0.13", "65",
                          "paddr", "127.0.0.13", "71", "paddr", "127.0.0.13", "70", "paddr", "127.0.0.10", "64")
        errors = [ln[:ln.rindex(" [")] for ln in out if ln.startswith("*** ERROR")]
        results = [ln for ln in out if re.match(r"-?[0-9]+( |$)", ln)]
        self.assertEqual(results, ["-7 ", "-7 ", f"0 {'e' * 70}", "-7 ", f"0 {LONG_HOST}"], out)
        self.assertEqual(errors, [f"*** ERROR => NiPGetHostByAddr: name '{'a' * 64}b' too long (65>=65)",
                                  f"*** ERROR => NiPGetHostByAddr: name '{'e' * 70}' too long (70>=65)",
                                  f"*** ERROR => NiPGetHostByAddr: name '{'e' * 70}' too long (70>=70)"], out)

    def test_reverse_name_too_long_leaves_an_error_record(self):
        # An address whose name no host text holds is unknown to the caller
        # (-2), and the error record says why: asked of the system (cache
        # on or off, both host caches) and answered from the cache.
        E70 = "e" * 70
        for env in ({}, {"ZOR_IPv6_ACTIVE": "1"}, {"ZOR_NI_CACHE_DISABLED": "1"},
                    {"ZOR_IPv6_ACTIVE": "1", "ZOR_NI_CACHE_DISABLED": "1"}):
            out = self.nitool("errclear", "addrtohost", "127.0.0.13", "100", "errinfo",
                              "errclear", "addrtohost", "127.0.0.13", "100", "errinfo",
                              "errclear", "addrtohostcanon", "127.0.0.13", "errinfo", env=env)
            self.assertEqual(out[1::3], [f"{NIEHOST_UNKNOWN} "] * 3, (env, out))
            infos = out[2::3]
            for info in infos:
                self.assertNotEqual(info, "err none", (env, out))
                self.assertTrue(E70 in info or "127.0.0.13" in info, (env, out))
            self.assertIn(f"NiPGetHostByAddr: name '{E70}' too long", infos[0], (env, out))

    def test_forward_answer_never_names_the_address_by_a_cut_name(self):
        # The alias of 64 letters and the one of 63 are answered alike: their
        # canonical names are not theirs, so their entries do not answer
        # address-to-name lookups; the system is asked, and the address's
        # own name does not fit. Both host caches.
        for env in ({}, {"ZOR_IPv6_ACTIVE": "1"}):
            for length, (addr, alias) in CUT.items():
                out = self.nitool("lookup", alias, "addrtohost", addr, "100", "osn", env=env)
                self.assertEqual(out, [f"0 {addr}", f"{NIEHOST_UNKNOWN} ", "1"], (length, env))

    def test_own_fully_qualified_name_longer_than_a_host_name(self):
        fq = FQ_OWN + ".zorlab.test"
        rc, out = self.inside("sh", "-c", "exec unshare -u sh -c 'hostname \"$1\" && shift && exec \"$@\"' "
                              "sh \"$0\" \"$@\"", FQ_OWN, NITOOL,
                              "fqdn", "100", "fqdn", str(len(fq)), "fqdn", str(len(fq) + 1))
        if rc != 0 and not out:
            self.skipTest("UTS namespaces not available")
        self.assertEqual(out, [f"0 {fq} zorlab.test", f"-7 {fq[:-1]} ", f"0 {fq} zorlab.test"])

    def test_reverse_lookup_of_ipv6_cache_in_mode_1_with_cache_off_asks_the_system(self):
        # The IPv4/IPv6 cache looks a miss up in mode 1 as in mode 0, also
        # with the cache off; the IPv4 cache answers a mode-1 miss itself.
        off = {"ZOR_NI_CACHE_DISABLED": "1"}
        self.assertEqual(self.nitool("hostname", "127.0.0.2", "1", "osn", env=dict(off, ZOR_IPv6_ACTIVE="1")),
                         ["0 alpha", "1"])
        self.assertEqual(self.nitool("hostname", "127.0.0.2", "1", "osn", env=off),
                         [f"{NIEHOST_UNKNOWN} 127.0.0.2", "0"])

    def test_local_check(self):
        out = self.nitool("local", "127.0.0.2", "local", "::1", "local", "0.0.0.0", "local", "::",
                          "local", "192.0.2.1", "local", "fd00::5")
        self.assertEqual(out, ["1", "1", "0", "0", "0", "0"])


if __name__ == "__main__":
    unittest.main()
