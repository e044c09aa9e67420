// Database, XDR, environment, exec and conversion wrappers against the real
// system: getent, Python's xdrlib and socket module, real child processes.
#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <rpc/types.h>
#include <rpc/xdr.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "u16sys_common.h"
#include "vezov.h"

using namespace u16sys;

namespace {

// An empty field between separators is kept, but one after the last separator is not: "a::b" gives
// three fields, "a:b:" two and "" none.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

// Splits at runs of white space, so column padding in getent output yields no empty words.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Strips the end only, since command output finishes with a newline; leading blanks stay.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Runs body in a child process and returns its exit status (or -1).
template <class F>
int InChild(F body, std::string* output = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // The child only writes, so it drops its copy of the read end.
    close(fds[0]);
    // Standard output and standard error share one pipe, so the captured text holds both in the
    // order written.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    // _exit leaves out exit handlers and the flushing of stdio buffers, so the forked copy of the
    // test program can't repeat buffered output. A body that returns -1, such as a failed exec,
    // shows up as status 255.
    _exit(body());
  }
  // The parent must close its own write end, or the read loop below would never see end of file.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads to end of file before waiting. Waiting first could hang both sides once the child had
  // filled the pipe.
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = out;
  // Death by a signal gives -1, which is how the tests recognise an abort.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// getpwnamU16/getpwuidU16 give the fields that getent reads from the user
// database.
TEST(VezovDb, PasswdMatchesGetent) {
  // The entry has seven colon-separated fields: name, password, uid, gid, gecos, home directory
  // and shell. The expectations below index them in that order.
  std::vector<std::string> f = Split(Trim(RunCommand("getent passwd root")), ':');
  ASSERT_EQ(7u, f.size());
  passwd_U16* byName = getpwnamU16(u"root");
  ASSERT_NE(nullptr, byName);
  EXPECT_EQ(f[0], Utf8(byName->pw_name));
  EXPECT_EQ(f[1], Utf8(byName->pw_passwd));
  EXPECT_EQ(f[2], std::to_string(byName->pw_uid));
  EXPECT_EQ(f[3], std::to_string(byName->pw_gid));
  EXPECT_EQ(f[4], Utf8(byName->pw_gecos));
  EXPECT_EQ(f[5], Utf8(byName->pw_dir));
  EXPECT_EQ(f[6], Utf8(byName->pw_shell));
  passwd_U16* byUid = getpwuidU16(0);
  ASSERT_NE(nullptr, byUid);
  EXPECT_EQ(f[0], Utf8(byUid->pw_name));
  EXPECT_EQ(f[5], Utf8(byUid->pw_dir));

  EXPECT_EQ(nullptr, getpwnamU16(u"no-such-user-u16sys"));
  ReportCapture capture;
  // Cleared first, so that an error left from an earlier call can't satisfy the check below.
  errno = 0;
  // A name of exactly MAX_PWNAME_LN characters is already too long. The null result alone would
  // look like an unknown user, so errno and the report are checked as well.
  EXPECT_EQ(nullptr, getpwnamU16(U16(std::string(MAX_PWNAME_LN, 'r')).c_str()));
  EXPECT_EQ(ENAMETOOLONG, errno);
  EXPECT_NE(std::string::npos, g_reports.find("length MAX_PWNAME_LN is too small.")) << g_reports;
}

// getservbynameU16/getservbyportU16 against getent services, for services
// with and without aliases.
TEST(VezovDb, ServicesMatchGetent) {
  const char* queries[][2] = {{"ssh", "tcp"}, {"smtp", "tcp"}, {"domain", "udp"}, {"http", "tcp"}};
  // Services missing from this system are skipped, so this count makes the test fail if all of
  // them were.
  int checked = 0;
  for (auto& q : queries) {
    int status = 0;
    // The words are the name, then port/protocol, then the aliases, so everything from index 2 on
    // is compared with s_aliases.
    std::vector<std::string> w = Words(RunCommand(std::string("getent services ") + q[0] + "/" + q[1], &status));
    if (status != 0 || w.size() < 2) continue;
    ++checked;
    std::vector<std::string> portProto = Split(w[1], '/');
    ASSERT_EQ(2u, portProto.size());
    // Both lookups have to return the same record, so one set of expectations serves the two
    // passes.
    for (int byPort = 0; byPort < 2; ++byPort) {
      // The port goes in and comes back in network byte order, hence htons here and ntohs in the
      // comparison.
      servent_U16* s = byPort ? getservbyportU16(htons(static_cast<uint16_t>(std::stoi(portProto[0]))),
                                                 U16(q[1]).c_str())
                              : getservbynameU16(U16(q[0]).c_str(), U16(q[1]).c_str());
      ASSERT_NE(nullptr, s) << q[0];
      EXPECT_EQ(w[0], Utf8(s->s_name));
      EXPECT_EQ(std::stoi(portProto[0]), ntohs(static_cast<uint16_t>(s->s_port)));
      EXPECT_EQ(portProto[1], Utf8(s->s_proto));
      std::vector<std::string> aliases;
      for (ZOR_UTF16** a = s->s_aliases; *a; ++a) aliases.push_back(Utf8(*a));
      EXPECT_EQ(std::vector<std::string>(w.begin() + 2, w.end()), aliases) << q[0];
    }
  }
  EXPECT_GT(checked, 0) << "no service known to getent";
  EXPECT_EQ(nullptr, getservbynameU16(u"no-such-service", u"tcp"));
  ReportCapture capture;
  // A null result would also mean an unknown service, so only the report shows that the overlong
  // protocol name was the reason.
  EXPECT_EQ(nullptr, getservbynameU16(u"ssh", u"tcptcptcp"));
  EXPECT_NE(std::string::npos, g_reports.find("Array s_proto_char length MAX_SERVPROTONAME_LN")) << g_reports;
}

// A services file seen only by a child in its own mount namespace: 64
// aliases convert, a 65th is refused with the report.
TEST(VezovDb, ServiceAliasLimit) {
  // mkstemp overwrites the six X characters, so the path has to be a writable array.
  char path[] = "/tmp/u16sysservXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = "u16sixtyfour 40001/tcp";
  for (int i = 0; i < 64; ++i) text += " a" + std::to_string(i);
  text += "\nu16sixtyfive 40002/tcp";
  for (int i = 0; i < 65; ++i) text += " b" + std::to_string(i);
  text += "\n";
  ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
  close(fd);
  std::string out;
  int rc = InChild(
      [&]() {
        // The new user namespace is what lets an unprivileged child mount. Status 77 means the
        // system doesn't allow this, and the parent turns it into a skip.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
        // Makes every mount private first, so that the bind mount below doesn't spread outside
        // this namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        // Lays the temporary file over /etc/services for this child alone; the mount goes away
        // with the namespace.
        if (mount(path, "/etc/services", nullptr, MS_BIND, nullptr) != 0) return 77;
        servent_U16* s = getservbynameU16(u"u16sixtyfour", u"tcp");
        if (s == nullptr) return 1;
        int n = 0;
        while (s->s_aliases[n]) ++n;
        // Checks the last alias by content too, since a right count could still hide a damaged
        // entry at the edge.
        if (n != 64 || Utf8(s->s_aliases[63]) != "a63") return 2;
        // Set directly without saving the old hook, because the child exits right afterwards and
        // the parent has its own copy.
        u16_trace_func = CaptureReport;
        if (getservbynameU16(u"u16sixtyfive", u"tcp") != nullptr) return 3;
        if (g_reports.find("length MAX_ALIASES is too small.") == std::string::npos) return 4;
        if (g_reports.find("Array s_aliases_buf") == std::string::npos) return 5;
        return 0;
      },
      &out);
  // Has to come before GTEST_SKIP, which returns from the test and would leave the file behind.
  unlink(path);
  if (rc == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(0, rc) << out;
}

// The host record of localhost as Python's resolver gives it (files only,
// no DNS).
TEST(VezovDb, HostByNameMatchesPython) {
  std::string expect = Trim(Python(
      "import socket\nn,a,l=socket.gethostbyname_ex(\"localhost\")\nprint(n);print(\" \".join(a));print(\" \".join(l))"));
  // With no aliases the middle line is empty. Split keeps it, so there are still three lines.
  std::vector<std::string> lines = Split(expect, '\n');
  ASSERT_EQ(3u, lines.size()) << expect;
  hostent_U16* h = gethostbynameU16(u"localhost");
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(lines[0], Utf8(h->h_name));
  std::vector<std::string> aliases;
  for (ZOR_UTF16** a = h->h_aliases; *a; ++a) aliases.push_back(Utf8(*a));
  EXPECT_EQ(Words(lines[1]), aliases);
  // gethostbyname_ex gives IPv4 addresses only, so the record must be AF_INET with four-byte
  // addresses.
  EXPECT_EQ(AF_INET, h->h_addrtype);
  EXPECT_EQ(4, h->h_length);
  std::vector<std::string> addrs;
  for (char** a = h->h_addr_list; *a; ++a) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, *a, text, sizeof text);
    addrs.push_back(text);
  }
  EXPECT_EQ(Words(lines[2]), addrs);

  // The enumeration of the host database, line by line as getent gives it.
  std::vector<std::string> expectLines;
  // A colon in the first word marks an IPv6 address. Those lines are left out here, just as the
  // loop below passes over entries that aren't AF_INET.
  for (const std::string& line : Split(RunCommand("getent hosts"), '\n')) {
    std::vector<std::string> w = Words(line);
    if (!w.empty() && w[0].find(':') == std::string::npos) expectLines.push_back(line);
  }
  std::vector<std::string> got;
  // Starts the enumeration from the beginning; gethostentU16 then returns null after the last
  // entry.
  sethostent(0);
  for (hostent_U16* e; (e = gethostentU16()) != nullptr;) {
    if (e->h_addrtype != AF_INET) continue;
    for (char** a = e->h_addr_list; *a; ++a) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, *a, text, sizeof text);
      // Rebuilds the getent layout of address, name and aliases. Both sides are later compared
      // word by word, so padding makes no difference.
      std::string line = std::string(text) + " " + Utf8(e->h_name);
      for (ZOR_UTF16** al = e->h_aliases; *al; ++al) line += " " + Utf8(*al);
      got.push_back(line);
    }
  }
  endhostent();
  ASSERT_EQ(expectLines.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Words(expectLines[i]), Words(got[i]));

  in_addr loop;
  inet_pton(AF_INET, "127.0.0.1", &loop);
  hostent_U16* back = gethostbyaddrU16(&loop, sizeof loop, AF_INET);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(0, memcmp(back->h_addr_list[0], &loop, 4));
}

// xdr_stringU16 writes exactly the bytes Python's xdrlib packs for the
// UTF-8 text, and reads them back into a given or a new buffer.
TEST(VezovDb, XdrStringMatchesPythonXdrlib) {
  // The texts cover the empty string and UTF-8 sequences of one to four bytes. XDR pads to four
  // bytes, so "abc" is packed as 00000003 61626300.
  const char* texts[] = {"", "abc", "h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac", "smile \xf0\x9f\x98\x80!"};
  for (const char* t : texts) {
    // The text travels as hex digits, so neither the shell nor the Python source has to carry
    // non-ASCII bytes or quotes.
    std::string expectHex = Trim(Python(std::string("import xdrlib\np=xdrlib.Packer()\np.pack_string(bytes.fromhex(\"") +
                                        Hex(t, strlen(t)) + "\"))\nprint(p.get_buffer().hex())"));
    // The script prints at least the length word even for an empty text, so an empty result means
    // that it failed, for instance for want of xdrlib.
    ASSERT_FALSE(expectHex.empty()) << "python xdrlib";
    std::u16string u = U16(t);
    char buf[256];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ZOR_UTF16* sp = const_cast<ZOR_UTF16*>(u.c_str());
    ASSERT_EQ(1, xdr_stringU16(&x, &sp, 100)) << t;
    // xdr_getpos is the number of bytes written, so a missing or surplus padding byte shows as a
    // difference.
    EXPECT_EQ(expectHex, Hex(buf, xdr_getpos(&x))) << t;
    xdr_destroy(&x);

    std::string wire;
    // Turns each pair of hex digits into a byte. Decoding thus starts from Python's bytes, not
    // from what the encoder above wrote, and a matching mistake in both directions can't pass.
    for (size_t i = 0; i < expectHex.size(); i += 2) wire += static_cast<char>(std::stoi(expectHex.substr(i, 2), nullptr, 16));
    // Into a new buffer.
    xdrmem_create(&x, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
    // A null pointer asks for a new buffer, which then belongs to the caller and is released with
    // free.
    ZOR_UTF16* fresh = nullptr;
    ASSERT_EQ(1, xdr_stringU16(&x, &fresh, 100)) << t;
    EXPECT_EQ(u, std::u16string(fresh));
    free(fresh);
    xdr_destroy(&x);
    // Into the caller's buffer.
    ZOR_UTF16 given[64];
    // A pointer that isn't null makes the function write into that buffer; 64 units hold the
    // longest text with its terminator.
    ZOR_UTF16* gp = given;
    xdrmem_create(&x, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
    ASSERT_EQ(1, xdr_stringU16(&x, &gp, 100)) << t;
    EXPECT_EQ(u, std::u16string(given));
    xdr_destroy(&x);
  }
}

// A refusal is a return of 0. Each case differs from an acceptable call in one respect, so that
// nothing else can explain the refusal.
TEST(VezovDb, XdrStringRefusals) {
  char buf[64];
  XDR x;
  // Three bytes per unit must fit maxsize.
  ZOR_UTF16 four[] = u"abcd";
  ZOR_UTF16* sp = four;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  // Four units count as 4 * 3 = 12 bytes, so 11 is refused and 12 accepted, although "abcd" takes
  // only four bytes in UTF-8.
  EXPECT_EQ(0, xdr_stringU16(&x, &sp, 11));
  EXPECT_EQ(1, xdr_stringU16(&x, &sp, 12));
  xdr_destroy(&x);
  // Invalid UTF-8 on the wire.
  const unsigned char bad[] = {0, 0, 0, 3, 'a', 0xFF, 'b', 0};
  // The wire holds length 3, three bytes and one of padding, so its framing is valid; 0xFF can't
  // occur in UTF-8.
  xdrmem_create(&x, const_cast<char*>(reinterpret_cast<const char*>(bad)), sizeof bad, XDR_DECODE);
  ZOR_UTF16* out = nullptr;
  {
    ReportCapture capture;
    EXPECT_EQ(0, xdr_stringU16(&x, &out, 100));
    EXPECT_NE(std::string::npos, g_reports.find("invalid UTF-8")) << g_reports;
  }
  // After a failed decode the caller must be left without a buffer, so there is nothing to free.
  EXPECT_EQ(nullptr, out);
  xdr_destroy(&x);
  // Longer than maxsize on the wire.
  const unsigned char longer[] = {0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0};
  // Length 5 with three bytes of padding is well-formed XDR, so only the limit of 4 can cause the
  // refusal.
  xdrmem_create(&x, const_cast<char*>(reinterpret_cast<const char*>(longer)), sizeof longer, XDR_DECODE);
  EXPECT_EQ(0, xdr_stringU16(&x, &out, 4));
  xdr_destroy(&x);
  // Freeing is not an operation of this function.
  xdrmem_create(&x, buf, sizeof buf, XDR_FREE);
  // The pointer and size are those accepted for encoding above, so only the operation differs. sp
  // points to a local array, which must not be passed to free.
  EXPECT_EQ(0, xdr_stringU16(&x, &sp, 12));
  xdr_destroy(&x);
}

// An empty variable and an unset one must stay distinguishable: the first gives a pointer to a
// lone terminator, the second null.
TEST(VezovEnv, GetenvValues) {
  setenv("U16SYS_EMPTY", "", 1);
  setenv("U16SYS_TEXT", "\xc3\xa4\xf0\x9f\x98\x80", 1);
  unsetenv("U16SYS_UNSET");
  ZOR_UTF16* empty = getenvU16(u"U16SYS_EMPTY");
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0, empty[0]);
  EXPECT_EQ(nullptr, getenvU16(u"U16SYS_UNSET"));
  EXPECT_EQ(u"\x00e4\xD83D\xDE00", std::u16string(getenvU16(u"U16SYS_TEXT")));
  // A value that is not UTF-8 is reported, not handed out.
  setenv("U16SYS_BAD", "ok\xff", 1);
  ReportCapture capture;
  // Null is also the answer for an unset variable, so errno, cleared here, has to tell the two
  // cases apart.
  errno = 0;
  EXPECT_EQ(nullptr, getenvU16(u"U16SYS_BAD"));
  EXPECT_EQ(EILSEQ, errno);
  EXPECT_NE(std::string::npos, g_reports.find("getenvU16 encountered invalid UTF-8")) << g_reports;
}

// Each 128 recorded getenvU16 results are freed together when the next is
// recorded; the newest result always stays valid.
TEST(VezovEnv, GetenvTableIsEmptiedWhenFull) {
  setenv("U16SYS_G", "value", 1);
  // The clean-up messages that the test searches for are requested with the high trace level
  // instead of the default medium one.
  ReportCapture capture(U16_TRACE_HIGH);
  std::vector<size_t> cleanupAt;
  for (int i = 0; i < 300; ++i) {
    // Remembers where this call's reports begin, so that an earlier clean-up message isn't counted
    // again.
    size_t before = g_reports.size();
    ZOR_UTF16* v = getenvU16(u"U16SYS_G");
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(u"value", std::u16string(v));
    if (g_reports.find("Entering cleanup_putenv_table()", before) != std::string::npos) cleanupAt.push_back(i);
  }
  // Earlier tests may have left entries in the table, so the round of the first clean-up isn't
  // fixed. It comes within the first 129 rounds and the second 128 later, so 300 rounds hold both.
  // Only the distance is checked.
  ASSERT_GE(cleanupAt.size(), 2u) << g_reports;
  EXPECT_EQ(128u, cleanupAt[1] - cleanupAt[0]);
  EXPECT_NE(std::string::npos, g_reports.find("Entries after shrinking: 0")) << g_reports;
}

// Replaced definitions are freed at the clean-up; definitions still in the
// environment are kept (the table grows instead). Under the address
// sanitizer a wrongly freed definition is a use after free in getenv.
TEST(VezovEnv, PutenvTableShrinksOrGrows) {
  ReportCapture capture(U16_TRACE_HIGH);
  // Each definition replaces the one before, so at a clean-up only the newest is still in the
  // environment. The table can shrink and never has to grow.
  for (int i = 0; i < 300; ++i) {
    std::u16string def = U16("U16SYS_SAME=" + std::to_string(i));
    ASSERT_EQ(0, putenvU16(def.c_str()));
    ASSERT_STREQ(std::to_string(i).c_str(), getenv("U16SYS_SAME"));
  }
  EXPECT_NE(std::string::npos, g_reports.find("Entering cleanup_putenv_table(). \nAllocated table lines = 128"))
      << g_reports;
  EXPECT_EQ(std::string::npos, g_reports.find("Enlarging table")) << g_reports;
  // Drops the reports of the first half, so that the search for "Enlarging table" sees only the
  // second.
  g_reports.clear();
  for (int i = 0; i < 300; ++i) {
    // The names all differ, so no definition is replaced and a clean-up finds nothing to free. def
    // itself is gone after each round, so the getenv loop below reads text that has to outlive it.
    std::u16string def = U16("U16SYS_D" + std::to_string(i) + "=\xc3\xa4" + std::to_string(i));
    ASSERT_EQ(0, putenvU16(def.c_str()));
  }
  EXPECT_NE(std::string::npos, g_reports.find("Enlarging table to 256")) << g_reports;
  for (int i = 0; i < 300; ++i) {
    std::string name = "U16SYS_D" + std::to_string(i);
    ASSERT_STREQ(("\xc3\xa4" + std::to_string(i)).c_str(), getenv(name.c_str()));
  }
}

// Adjacent literals are joined and take the prefix of the first, so A10(u"a") yields u"a0" to
// u"a9".
#define A10(p) p "0", p "1", p "2", p "3", p "4", p "5", p "6", p "7", p "8", p "9"
// Six groups of ten and two more make 62; with argv[0] that is the full 63.
#define ARGS62 A10(u"a"), A10(u"b"), A10(u"c"), A10(u"d"), A10(u"e"), A10(u"f"), u"g0", u"g1"

// The list form takes 63 arguments (argv[0] and 62 more) and refuses a
// 64th without running anything.
TEST(VezovExec, ListFormLimit) {
  std::string out;
  // The closing null is cast because a variadic call doesn't convert it to the pointer type. If
  // the exec succeeds, the status is that of echo; if it returns -1, InChild sees 255.
  int rc = InChild([]() { return execlU16(u"/bin/echo", u"echo", ARGS62, static_cast<ZOR_UTF16*>(nullptr)); }, &out);
  EXPECT_EQ(0, rc);
  std::string expect;
  // Builds "a0 a1 ... f9 " in the order of ARGS62, so a lost, doubled or swapped argument changes
  // the line.
  for (char p : std::string("abcdef"))
    for (int i = 0; i < 10; ++i) expect += std::string(1, p) + std::to_string(i) + " ";
  expect += "g0 g1\n";
  EXPECT_EQ(expect, out);

  rc = InChild(
      []() {
        u16_trace_func = CaptureReport;
        // The extra u"h" is the 64th argument. The call has to return here with -1, otherwise the
        // checks below would never run.
        int r = execlU16(u"/bin/echo", u"echo", ARGS62, u"h", static_cast<ZOR_UTF16*>(nullptr));
        if (r != -1) return 1;
        if (g_reports.find("Array args length MAX_PARAM_NUMBER is too small.") == std::string::npos) return 2;
        return 0;
      },
      &out);
  EXPECT_EQ(0, rc) << out;
  // Had echo run, its line would have ended in "h", so the absence of that ending shows that
  // nothing was started.
  EXPECT_EQ(std::string::npos, out.find("h\n")) << out;
}

// Arguments and environment strings reach the new program as UTF-8, with
// characters beyond the BMP as one four-byte sequence.
TEST(VezovExec, FormsPassUtf8) {
  std::string out;
  EXPECT_EQ(0, InChild(
                   []() {
                     // The environment array follows the null that ends the argument list. env
                     // without arguments prints what it received, so the single expected line also
                     // shows that nothing was inherited.
                     ZOR_UTF16* env[] = {const_cast<ZOR_UTF16*>(u"ZV=\x00e4\xD83D\xDE00"), nullptr};
                     return execleU16(u"/usr/bin/env", u"env", static_cast<ZOR_UTF16*>(nullptr), env);
                   },
                   &out));
  EXPECT_EQ("ZV=\xc3\xa4\xf0\x9f\x98\x80\n", out);
  EXPECT_EQ(0, InChild(
                   []() {
                     // printf reuses its format for each further argument, so "%s|" prints both.
                     // The unpaired \xD800 is passed on as the three bytes ED A0 80 and not
                     // refused.
                     ZOR_UTF16* argv[] = {const_cast<ZOR_UTF16*>(u"printf"), const_cast<ZOR_UTF16*>(u"%s|"),
                                          const_cast<ZOR_UTF16*>(u"\x65e5"), const_cast<ZOR_UTF16*>(u"\xD800x"),
                                          nullptr};
                     return execvpU16(u"printf", argv);
                   },
                   &out));
  EXPECT_EQ("\xe6\x97\xa5|\xed\xa0\x80x|", out);
  EXPECT_EQ(0, InChild(
                   []() {
                     ZOR_UTF16* argv[] = {const_cast<ZOR_UTF16*>(u"sh"), const_cast<ZOR_UTF16*>(u"-c"),
                                          const_cast<ZOR_UTF16*>(u"echo \"$V\""), nullptr};
                     // The shell expands $V from this array, so the output proves that the value
                     // arrived as UTF-8.
                     ZOR_UTF16* envp[] = {const_cast<ZOR_UTF16*>(u"V=w\x00fc"), nullptr};
                     return execveU16(u"/bin/sh", argv, envp);
                   },
                   &out));
  EXPECT_EQ("w\xc3\xbc\n", out);
  // The name has no slash, so it has to be found through PATH.
  EXPECT_EQ(0, InChild([]() { return execlpU16(u"true", u"true", static_cast<ZOR_UTF16*>(nullptr)); }));
  // Failures return to the caller.
  errno = 0;
  // These calls run in the test process itself, since a refused exec returns. A success would
  // replace the test program.
  EXPECT_EQ(-1, execlU16(nullptr, u"x", static_cast<ZOR_UTF16*>(nullptr)));
  EXPECT_EQ(ENOENT, errno);
  errno = 0;
  // Here the null stands in the place of argv[0], so the argument list is empty; that is refused
  // even though the path is usable.
  EXPECT_EQ(-1, execlU16(u"/bin/true", static_cast<ZOR_UTF16*>(nullptr)));
  EXPECT_EQ(ENOENT, errno);
  errno = 0;
  ZOR_UTF16* argv[] = {const_cast<ZOR_UTF16*>(u"x"), nullptr};
  EXPECT_EQ(-1, execvU16(u"/nonexistent/u16sys", argv));
  EXPECT_EQ(ENOENT, errno);
}

TEST(VezovCast, OddPointers) {
  // The alignment makes buf an even address, and therefore buf + 1 an odd one.
  alignas(4) char buf[8] = {};
  EXPECT_EQ(reinterpret_cast<ZOR_UTF16*>(buf), vezov_cast_raw2uc(buf, u"even.cpp", 1));
  std::string out;
  int rc = InChild(
      [&]() {
        // With the value "0" an odd address is only reported and the pointer comes back unchanged.
        // The variable is set in the child, so the parent's environment stays as it was.
        setenv("ZORCASTRAW2UCCHK", "0", 1);
        return vezov_cast_raw2uc(buf + 1, u"f\x00e4le.cpp", 42) == reinterpret_cast<ZOR_UTF16*>(buf + 1) ? 0 : 1;
      },
      &out);
  EXPECT_EQ(0, rc);
  EXPECT_EQ("ERROR: Casting an odd adress to ZOR_UTF16* in file f\xc3\xa4le.cpp, line 42\n", out);
  // An even address must pass silently, so the captured output has to be empty.
  EXPECT_EQ(0, InChild([&]() { vezov_cast_raw2uc(buf, u"even.cpp", 1); return 0; }, &out));
  EXPECT_EQ("", out);
  // "00" and the empty string don't count as "0": with them, as with "1", the odd address ends the
  // process.
  for (const char* value : {"1", "00", ""}) {
    rc = InChild(
        [&]() {
          setenv("ZORCASTRAW2UCCHK", value, 1);
          vezov_cast_raw2uc(buf + 1, u"x.cpp", 7);
          return 0;
        },
        &out);
    // InChild gives -1 for a child killed by a signal; a normal return from the body would have
    // given 0.
    EXPECT_EQ(-1, rc) << "aborts with ZORCASTRAW2UCCHK=" << value;
  }
}

TEST(VezovConvert, CommandLineAndEnvironment) {
  char a0[] = "prog", a1[] = "\xc3\xa4", a2[] = "\xf0\x9f\x98\x80";
  char* argv[] = {a0, a1, a2, nullptr};
  ZOR_UTF16** u = vezovConvertCmdline(3, argv);
  ASSERT_NE(nullptr, u);
  EXPECT_EQ(u"prog", std::u16string(u[0]));
  EXPECT_EQ(u"\x00e4", std::u16string(u[1]));
  EXPECT_EQ(u"\xD83D\xDE00", std::u16string(u[2]));
  EXPECT_EQ(nullptr, u[3]);
  // One call releases the strings together with the array. Null is accepted and also returns 1.
  EXPECT_EQ(1, vezovFreeStringArray(u));
  EXPECT_EQ(1, vezovFreeStringArray(nullptr));
  // A negative count is refused before anything is allocated or written.
  for (int count : {-1, INT_MIN}) {
    // -1 is the value for which count + 1 becomes zero, and INT_MIN is the far end of the range.
    // errno is cleared in each round, so that the second can't pass on the first one's EINVAL.
    errno = 0;
    EXPECT_EQ(nullptr, vezovConvertCmdline(count, argv)) << count;
    EXPECT_EQ(EINVAL, errno) << count;
  }

  // An invalid environment string is dropped, the rest kept in order.
  char e0[] = "A=1", e1[] = "B=\xff", e2[] = "C=\xc3\xa4";
  char* envp[] = {e0, e1, e2, nullptr};
  ReportCapture capture;
  ZOR_UTF16** env = vezovConvertEnvp(envp);
  ASSERT_NE(nullptr, env);
  EXPECT_EQ(u"A=1", std::u16string(env[0]));
  // B is dropped without leaving a gap: C moves up to index 1 and the terminating null to index 2.
  EXPECT_EQ(u"C=\x00e4", std::u16string(env[1]));
  EXPECT_EQ(nullptr, env[2]);
  EXPECT_NE(std::string::npos, g_reports.find("Environment Conversion")) << g_reports;
  vezovFreeStringArray(env);

  setenv("U16SYS_CONV", "\xe6\x97\xa5", 1);
  ZOR_UTF16** all = vezovConvertEnviron();
  bool found = false;
  // The real environment holds other strings in no known order, so the entry is searched for
  // instead of being expected at an index.
  for (ZOR_UTF16** p = all; *p; ++p) found |= std::u16string(*p) == u"U16SYS_CONV=\x65e5";
  EXPECT_TRUE(found);
  vezovFreeStringArray(all);

  // An invalid argument ends the process with 255.
  std::string out;
  // The conversion ends the process itself, so it needs a child. The body would return 0, so 255
  // can only come from inside the call.
  EXPECT_EQ(255, InChild(
                     []() {
                       // Text collected in g_reports would be lost with the child, so the reports
                       // go to standard error, which InChild captures.
                       u16_trace_func = u16TraceToStderr;
                       // C3 announces a two-byte sequence, but the string ends there, so the
                       // argument isn't valid UTF-8.
                       char b0[] = "prog", b1[] = "\xc3";
                       char* bad[] = {b0, b1, nullptr};
                       vezovConvertCmdline(2, bad);
                       return 0;
                     },
                     &out));
  EXPECT_NE(std::string::npos, out.find("Command Line Conversion")) << out;
}
