// Network interface, what callers and operators read: the error record that
// NiErrSet leaves, the handle members' answers to refused handles, the trace
// lines of waits, connects, accepts, status tests, framing and the test
// switches (each read back line by line from a trace file at its level),
// and the limits of lengths and time-outs near INT_MAX. Loopback only.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "errrec.h"
#include "niacl.h"
#include "nibuf.h"
#include "nidg.h"
#include "nisel.h"
#include "nitc.h"
#include "nixxhs.h"
#include "nixxpub.h"
#include "niloopback.h"
#include "tracecapture.h"

// writev is wrapped at link time: one armed call on one descriptor fails
// with the error given, all others pass through.
extern "C" ssize_t __real_writev(int fd, const struct iovec* iov, int count);
namespace {
// Descriptor whose next writev is to fail; -1 means nothing is armed. A test sets g_failErrno
// first and this one last, right before the call under test.
int g_failFd = -1;
int g_failErrno = 0;
}  // namespace
extern "C" ssize_t __wrap_writev(int fd, const struct iovec* iov, int count) {
  // The second condition keeps the idle state apart from a real match: with nothing armed g_failFd
  // is -1, and a writev on descriptor -1 would otherwise be taken for the armed one.
  if (fd == g_failFd && g_failFd >= 0) {
    // Disarmed before failing, so the library's next attempt on the same descriptor reaches the
    // real writev. OversizedSendNamesFamilyTypeAndPeer needs this: its first send fails and the
    // smaller pieces go out.
    g_failFd = -1;
    errno = g_failErrno;
    return -1;
  }
  return __real_writev(fd, iov, count);
}

namespace {

// Splits at newlines and drops them; a last line without a newline is still returned. Two trace
// entries with no newline between them come back as one line, which is how a missing line end
// shows up.
std::vector<std::string> Lines(const std::string& t) {
  std::vector<std::string> out;
  std::istringstream in(t);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// Compares whole lines, not parts of them. A prefix such as "*** ERROR =>", a location stamp at
// the end or a following entry run into the line makes the answer false, so callers also check
// that the line is plain and properly ended.
bool HasLine(const std::string& t, const std::string& line) {
  for (const std::string& l : Lines(t))
    if (l == line) return true;
  return false;
}

// Every error and warning entry ends with its location part on its last
// line; no line is a location part alone.
void ExpectStampsOnLastLines(const std::string& t) {
  // Matches a line that holds nothing but a location part: a bracket, a field of exactly 12
  // characters, a space and one to five digits, with at most one space in front. The stamp pattern
  // further down has the same form but is anchored at the line end only and demands the space
  // before the bracket.
  static const std::regex alone(R"(^ ?\[[^\]]{12} [0-9]{1,5}\]$)");
  std::vector<std::string> ls = Lines(t);
  static const std::regex stamp(R"( \[[^\]]{12} [0-9]{1,5}\]$)");
  for (size_t i = 0; i < ls.size(); ++i) {
    EXPECT_FALSE(std::regex_match(ls[i], alone)) << "line " << i << " of\n" << t;
    // rfind with position 0 asks whether the line begins with the text. Lines that are neither
    // errors nor warnings need no stamp and are passed over, but they have already been checked
    // for being a stamp alone.
    if (ls[i].rfind("*** ERROR =>", 0) != 0 && ls[i].rfind("*** WARNING =>", 0) != 0) continue;
    // The entry ends at the first line that carries a stamp (at most the
    // next two lines for the multi-line socket errors).
    bool found = false;
    for (size_t j = i; j < ls.size() && j <= i + 2 && !found; ++j) found = std::regex_search(ls[j], stamp);
    EXPECT_TRUE(found) << "line " << i << " of\n" << t;
  }
}

// Copies the field into a string, so expectations compare characters instead of pointers and the
// value outlives the next ErrClear.
std::string Fld(int f) { return ErrGetFld(f); }

// Gives each test a library initialised exactly once and an empty error record, whatever the test
// before left behind. The tests change process-wide settings freely and rely on TearDown to put
// them back.
class NiTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    while (niIsInitialized > 0) NiExit();
    // The loop stops at any value that is not positive; the assignment makes the counter exactly 0
    // before NiInit counts from it.
    niIsInitialized = 0;
    ASSERT_EQ(0, NiInit());
    ErrClear();
  }
  // These settings are globals that outlive the library's release. TestSwitchesShowWhatTheyDo, for
  // instance, ends with the blocking test still on and the slow-wait test with its limit at
  // UINT_MAX; a later test would otherwise meet artificial time-outs or other trace lines.
  void TearDown() override {
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    niGlobParams.connLocal = 1;
    niGlobParams.fragTest = 0;
    niGlobParams.qtest = 0;
    nip_pollTrcLimit = 0;
    ErrSetLocation(nullptr);
    ErrClear();
  }
  // Own port of an IPv4 socket in host byte order. Asked of the test's end of a connection it
  // gives the port the library must name as the peer's. The address is zeroed first, so a failed
  // query answers 0.
  static int localPort(int fd) {
    sockaddr_in sa{};
    socklen_t l = sizeof sa;
    getsockname(fd, (sockaddr*)&sa, &l);
    return ntohs(sa.sin_port);
  }
};

/* ---------------- NiErrSet ---------------- */

TEST_F(NiTexts, ErrSetKeepsOrReplacesTheRecordByItsBranches) {
  // Each case prepares a record, calls NiErrSet and states what must remain. An NI record of the
  // same code stays; other records give way to a plain one with the detail "NiErrSet". Two
  // exceptions follow: the vtl codes take over the text of the secure layer's record, and a record
  // made under a location text other than the current one is left alone entirely.
  struct Case {
    const char* name;
    void (*before)();
    NIERR rc;
    const char* component;  // expected afterwards
    const char* code;
    const char* detail;
  } cases[] = {
      {"no record", [] {}, NIEINVAL, "NI (network interface)", "-8", "NiErrSet"},
      {"NI record of the same code",
       [] {
         // The missing result pointer makes this call fail with NIEINVAL (-8) and leave an NI
         // record with its own text. The next case prepares the same record but asks for
         // NIETIMEOUT (-5), so the two differ in the code alone.
         NiHostToAddr("x", nullptr);
       },
       NIEINVAL, "NI (network interface)", "-8", "NiHostToAddr: parameter invalid (pNodeAddr == NULL)"},
      {"NI record of another code",
       [] {
         NiHostToAddr("x", nullptr);
       },
       NIETIMEOUT, "NI (network interface)", "-5", "NiErrSet"},
      {"other component, same code",
       [] {
         // Carries the code -8 that is asked for, yet is replaced: an equal code is not enough,
         // the component has to be NI as well.
         ErrSet("SSL", 1, "ssslnet", 1, "ssl failure", -8, "other text");
       },
       NIEINVAL, "NI (network interface)", "-8", "NiErrSet"},
      {"vtl failure keeps the secure layer's text",
       [] {
         // The record's own code is -1 while -17 is asked for, so component and code are rewritten
         // and only the detail text survives.
         ErrSet("SSL", 1, "ssslnet", 1, "ssl failure", -1, "vtl text");
       },
       NIEVTL_FAILURE, "NI (network interface)", "-17", "vtl text"},
      {"routed vtl failure keeps it as well",
       [] {
         ErrSet("SSL", 1, "ssslnet", 1, "ssl failure", -1, "vtl text");
       },
       NIEROUT_VTL_FAILURE, "NI (network interface)", "-104", "vtl text"},
      {"vtl failure without a record",
       [] {}, NIEVTL_FAILURE, "NI (network interface)", "-17", "NiErrSet"},
      {"record made under another location text",
       [] {
         // The order matters: the record is made while "here" is the location text, and the text
         // changes afterwards. The last case leaves out that change, and there the record is
         // replaced.
         ErrSetLocation("here");
         ErrSet("SSL", 1, "ssslnet", 1, "ssl failure", -1, "foreign text");
         ErrSetLocation("there");
       },
       NIEINVAL, "SSL", "-1", "foreign text"},
      {"record made under the current location text",
       [] {
         ErrSetLocation("here");
         ErrSet("SSL", 1, "ssslnet", 1, "ssl failure", -1, "foreign text");
       },
       NIEINVAL, "NI (network interface)", "-8", "NiErrSet"},
  };
  for (const Case& c : cases) {
    // Two cases leave a location text set, so it is taken back along with the record before the
    // next case prepares its own.
    ErrSetLocation(nullptr);
    ErrClear();
    c.before();
    // The code comes back unchanged in every case, even where the record keeps another one: under
    // the foreign location the answer is NIEINVAL while the record still says -1.
    EXPECT_EQ(c.rc, NiErrSet(c.rc)) << c.name;
    EXPECT_EQ(c.component, Fld(ERR_FLD_COMPONENT)) << c.name;
    EXPECT_EQ(c.code, Fld(ERR_FLD_RC)) << c.name;
    EXPECT_EQ(c.detail, Fld(ERR_FLD_DETAIL)) << c.name;
  }
}

/* ---------------- refusals ---------------- */

TEST_F(NiTexts, ValueMembersAnswerZeroForEveryRefusedHandle) {
  uint16_t port;
  NI_HDL lis = listen4(&port);
  NITAB* rec = NiIGetHdl(lis);
  ASSERT_NE(nullptr, rec);
  rec->mTrace = 0;
  // The members differ in their return types; each lambda widens the answer to long long so that
  // one loop can check them all.
  struct Member {
    const char* name;
    long long (*get)(NI_HDL);
  } members[] = {
      {"NiHdlGetStartTime", [](NI_HDL h) -> long long { return NiHdlGetStartTime(h); }},
      {"NiHdlGetConStat", [](NI_HDL h) -> long long { return NiHdlGetConStat(h); }},
      {"NiGetSingleRead", [](NI_HDL h) -> long long { return NiGetSingleRead(h); }},
      {"NiHdlGetTrace", [](NI_HDL h) -> long long { return NiHdlGetTrace(h); }},
      {"NiHdlGetBlockmode", [](NI_HDL h) -> long long { return NiHdlGetBlockmode(h); }},
  };
  for (const Member& m : members) {
    for (NI_HDL bad : {12345, -1}) {
      // Zero alone does not tell a refusal from a real value of zero, so the record is the proof.
      // Clearing it first makes sure that the text comes from this very call and not from the one
      // before.
      ErrClear();
      EXPECT_EQ(0, m.get(bad)) << m.name << " " << bad;
      EXPECT_EQ(std::string(m.name) + ": invalid hdl " + std::to_string(bad), Fld(ERR_FLD_DETAIL));
    }
  }
  // Of these only the single-read flag is refused on a listen handle.
  ErrClear();
  EXPECT_EQ(0, NiGetSingleRead(lis));
  EXPECT_EQ("NiGetSingleRead: parameter invalid (pHdl->mType == NI_LISTEN)", Fld(ERR_FLD_DETAIL));
  EXPECT_EQ(NI_LISTEN, NiHdlGetConStat(lis));

  // Setting it is refused too, and the listen record stays as it was.
  uint8_t before = rec->mSingleRead;
  // The level is high enough for the warning, which must appear, while the line announcing the
  // mode must not: together with the unchanged mSingleRead this shows that the refusal comes
  // before anything is switched.
  TraceCapture trace(2);
  EXPECT_EQ(NIEINVAL, NiSetSingleRead(lis, 1));
  EXPECT_EQ(before, rec->mSingleRead);
  EXPECT_EQ("NiSetSingleRead: parameter invalid (pHdl->mType == NI_LISTEN)", Fld(ERR_FLD_DETAIL));
  std::string t = trace.Text();
  EXPECT_EQ(std::string::npos, t.find("SINGLE READ MODE")) << t;
  EXPECT_NE(std::string::npos, t.find("*** WARNING => NiSetSingleRead: parameter invalid (pHdl->mType == NI_LISTEN) ["))
      << t;
  ExpectStampsOnLastLines(t);
  NiCloseHandle(lis);
}

TEST_F(NiTexts, InitWithNoHandlesNamesItsCondition) {
  while (niIsInitialized > 0) NiExit();
  // The fixture has already initialised the library, so it is released first. Only then does the
  // counter still being 0 after the refused call say something about that call.
  niIsInitialized = 0;
  ErrClear();
  EXPECT_EQ(NIEINVAL, NiInit3(0, 0));
  EXPECT_EQ("NiInit3: parameter invalid (maxHandles == 0)", Fld(ERR_FLD_DETAIL));
  EXPECT_EQ(0, niIsInitialized);
  EXPECT_EQ(NIEINVAL, NiInit3(32769, 0));
  EXPECT_EQ("NiInit3: parameter invalid (maxHandles > NI_MAX_HDLS)", Fld(ERR_FLD_DETAIL));
  // Read as a signed int this count would be -1 and slip below an upper limit, so it has to be
  // refused by an unsigned comparison, with the same text as 32769.
  EXPECT_EQ(NIEINVAL, NiInit3(UINT_MAX, 0));
  EXPECT_EQ("NiInit3: parameter invalid (maxHandles > NI_MAX_HDLS)", Fld(ERR_FLD_DETAIL));
  EXPECT_EQ(0, NiInit3(1, 0));
}

/* ---------------- limits ---------------- */

TEST_F(NiTexts, DumpOfAllNameBuffersRefusesWhatItsLengthCannotCount) {
  // The buffer is released before each NiIHSBufInit with a size of the test's own, here and at the
  // end of each round, so that no round meets a table of another size.
  NiIHSBufExit();
  // Smallest entry count whose dump block would not fit an int.
  const unsigned first = (unsigned)((INT_MAX - 238) / 187 + 1);
  // A dump takes n * 187 + 238 bytes. The first count is 11483869, giving 2147483741, just 94
  // above INT_MAX, while one entry fewer fits. 12000000 gives 2244000238, negative as an int.
  // 23000000 gives 4301000238, which even passes 32 bits and would wrap to the harmless looking
  // 6032942.
  for (unsigned n : {first, 12000000u, 23000000u}) {
    ASSERT_EQ(0, NiIHSBufInit(n, 0, 600, 600, 0, 600, 600)) << n;
    char* data = nullptr;
    // Starts at -1 so that the 0 expected after the refusal shows that the call itself cleared the
    // length.
    int len = -1;
    ErrClear();
    EXPECT_EQ(NIETOO_BIG, NiHSBufGetAll(&data, &len)) << n;
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0, len);
    // The cast makes the expected number come out in 64 bits; 23000000u * 187 in unsigned
    // arithmetic would wrap and the comparison would ask for the wrong text.
    EXPECT_EQ(0u, Fld(ERR_FLD_DETAIL).rfind("NiHSBufGetAll: " + std::to_string((size_t)n * 187 + 238) + " bytes ", 0))
        << Fld(ERR_FLD_DETAIL);
    NiIHSBufExit();
  }
  // An ordinary size still dumps.
  ASSERT_EQ(0, NiIHSBufInit(100, 0, 600, 600, 0, 600, 600));
  char* data = nullptr;
  int len = 0;
  ASSERT_EQ(0, NiHSBufGetAll(&data, &len));
  // The length given back counts the terminating null as well, and the block belongs to the
  // caller, who releases it with free.
  EXPECT_EQ((int)strlen(data) + 1, len);
  free(data);
}

TEST_F(NiTexts, WaitsWithTimeOutsNearIntMaxReportNoSlowWait) {
  NI_HDL h = -1;
  int fd = plainPeer(&h);
  nip_pollTrcLimit = 1;
  TraceCapture trace(1);
  // A new connection can be written at once, so these waits return without using up their
  // time-outs. The values leave 500, 100 and no room below INT_MAX: a deadline or limit added in
  // an int would turn negative, and then every wait would look too long.
  for (int to : {INT_MAX - 500, INT_MAX - 100, INT_MAX}) {
    EXPECT_EQ(0, NiWritePeek(h, to)) << to;
  }
  // Makes the handle readable for the peek that follows; without the byte that call would sit out
  // its enormous time-out.
  ASSERT_EQ(1, write(fd, "x", 1));
  EXPECT_EQ(0, NiReadPeek(h, INT_MAX - 100));
  NISEL* set = nullptr;
  ASSERT_EQ(0, NiSelNewSet(&set));
  ASSERT_EQ(0, NiSelSet(set, h, 2, nullptr));
  EXPECT_EQ(0, NiSelSelect(set, INT_MAX - 100));
  EXPECT_EQ(0, NiSelSelect(set, INT_MAX));
  NiSelDestroySet(&set);
  // The limit itself near its top as well.
  nip_pollTrcLimit = UINT_MAX;
  // Added to a time-out in 32 bits, UINT_MAX would take one off it instead of raising it, so a
  // limit that should practically never be reached would lie below the time-out.
  EXPECT_EQ(0, NiWritePeek(h, INT_MAX - 100));
  std::string t = trace.Text();
  EXPECT_EQ(std::string::npos, t.find("passed over poll/select timeout")) << t;
  NiCloseHandle(h);
  close(fd);
}

/* ---------------- trace lines ---------------- */

TEST_F(NiTexts, SelectShowsItsMasksAtLevelThreeAndOnABadSocket) {
  {
    TraceCapture trace(3);
    // NiWait arrives in NiISelect as a select without any sockets, which is why both masks are
    // reported as NULL.
    NiWait(20);
    std::string t = trace.Text();
    EXPECT_TRUE(HasLine(t, "NiISelect: timeout 20ms")) << t;
    EXPECT_TRUE(HasLine(t, "NiISelect: read-mask is NULL")) << t;
    EXPECT_TRUE(HasLine(t, "NiISelect: write-mask is NULL")) << t;
  }
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  // The pair was made behind the library's back. NiISelect looks at descriptors up to
  // niIHighSockNo, so the mark is raised by hand or the pair could lie beyond the range examined.
  if (niIHighSockNo < sv[1]) niIHighSockNo = sv[1];
  SI_FD_SET rd, wr;
  SiFdZero(&rd);
  SiFdZero(&wr);
  SiFdSet(&sv[0], &rd);
  SiFdSet(&sv[1], &rd);
  SiFdSet(&sv[1], &wr);
  {
    TraceCapture trace(3);
    int n = 0;
    EXPECT_EQ(0, NiISelect(&rd, &wr, 0, &n));
    std::string t = trace.Text();
    EXPECT_TRUE(HasLine(t, "NiISelect: fds in read-mask: " + std::to_string(sv[0]) + " " + std::to_string(sv[1]) + " "))
        << t;
    EXPECT_TRUE(HasLine(t, "NiISelect: fds in write-mask: " + std::to_string(sv[1]) + " ")) << t;
  }
  {
    TraceCapture trace(2);
    int n = 0;
    // Set again because the previous call may have changed the masks to its result; the write mask
    // must hold a socket for the missing mask lines to mean that the level suppressed them.
    SiFdSet(&sv[1], &wr);
    NiISelect(&rd, &wr, 0, &n);
    EXPECT_EQ(std::string::npos, trace.Text().find("-mask")) << trace.Text();
  }
  // A closed socket in the read mask: maximum and both masks at level 1.
  {
    TraceCapture trace(1);  // its file is open before the number is free
    close(sv[1]);
    // The mask is built anew for the same reason, now with one open and one closed socket. The
    // closed one makes the select fail, and that failure brings the mask lines out at level 1.
    SiFdZero(&rd);
    SiFdSet(&sv[0], &rd);
    SiFdSet(&sv[1], &rd);
    int n = 0;
    EXPECT_EQ(NIEINTERN, NiISelect(&rd, nullptr, 0, &n));
    std::string t = trace.Text();
    EXPECT_TRUE(HasLine(t, "NiISelect: maximum fd=" + std::to_string(niIHighSockNo + 1))) << t;
    EXPECT_TRUE(HasLine(t, "NiISelect: fds in read-mask: " + std::to_string(sv[0]) + " " + std::to_string(sv[1]) + " "))
        << t;
    EXPECT_TRUE(HasLine(t, "NiISelect: write-mask is NULL")) << t;
    ExpectStampsOnLastLines(t);
  }
  close(sv[0]);
}

TEST_F(NiTexts, CutLinesStillEndTheirLine) {
  std::string route;
  // Each hop adds 15 or 16 characters: ten with a one-digit and 85 with a two-digit number make
  // 1510 in all, more than the 1023 a trace line may have here, so the line quoting the route has
  // to be cut.
  for (int i = 0; i < 95; ++i) route += "/H/host" + std::to_string(i) + "/S/" + std::to_string(3200 + i);
  TraceCapture trace(2);
  int n = 0;
  // Without a table the call still parses the route and counts its hops, so the 95 also shows that
  // the cut concerns the trace line and not the parsing.
  EXPECT_EQ(0, NiRouteToTable(&n, route.c_str(), nullptr, 0));
  EXPECT_EQ(95, n);
  // Acts as a probe: if the cut line had lost its newline, this text would be appended to it and
  // HasLine would not find it as a line of its own.
  NiITrc(tf, 2, "%s: after the route\n", "T1");
  // An address line cut by its own buffer ends as well.
  NI_NODEADDR a = v4("10.1.2.3");
  // The format is expanded twice. The first pass puts in the 600 characters and turns "%%s" into
  // "%s", which then takes the address; the long filler pushes the address and the newline towards
  // the end of the buffer.
  NiITraceAddr(nullptr, &a, htons(3200), 0, 2, "%s %%s\n", std::string(600, 'x').c_str());
  NiITrc(tf, 2, "%s: after the address\n", "T2");
  std::vector<std::string> ls = Lines(trace.Text());
  size_t got = 0;
  for (size_t i = 0; i < ls.size(); ++i) {
    EXPECT_LE(ls[i].size(), 1023u) << ls[i];
    // Stores the index plus one, so that 0 remains free to mean that the route line was not found.
    if (ls[i].rfind("NiRouteToTable: got '", 0) == 0) got = i + 1;
  }
  ASSERT_GT(got, 0u) << trace.Text();
  EXPECT_TRUE(HasLine(trace.Text(), "T1: after the route")) << trace.Text();
  EXPECT_TRUE(HasLine(trace.Text(), "T2: after the address")) << trace.Text();
}

TEST_F(NiTexts, RefusedConnectErrorEndsWithItsLocation) {
  uint16_t port;
  NI_HDL lis = listen4(&port);
  NiCloseHandle(lis);  // nobody listens there any more
  TraceCapture trace(1);
  NI_HDL h = -1;
  EXPECT_EQ(NIECONN_REFUSED,
            NiHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &h));
  std::string t = trace.Text();
  std::vector<std::string> ls = Lines(t);
  // Starting at the number of lines means "not found". The assertion on at + 1 then covers both a
  // missing error line and one without the detail line that must follow it.
  size_t at = ls.size();
  for (size_t i = 0; i < ls.size(); ++i)
    if (ls[i].find("SiConnect failed for hdl ") != std::string::npos) at = i;
  ASSERT_LT(at + 1, ls.size()) << t;
  // The first line has to end right after the socket number, without a stamp; the location belongs
  // to the second line, which names 111, connection refused on Linux, before it.
  EXPECT_TRUE(std::regex_search(ls[at], std::regex(R"(^\*\*\* ERROR => \S+: SiConnect failed for hdl [0-9]+/sock [0-9]+$)")))
      << t;
  EXPECT_TRUE(std::regex_search(ls[at + 1], std::regex(R"(^    \(.*/111; I4; ST; .*\) \[nixxcon +[0-9]+\]$)"))) << t;
  ExpectStampsOnLastLines(t);
}

TEST_F(NiTexts, ConnectAndAcceptNameTheirLocalAddress) {
  uint16_t port;
  NI_HDL lis = listen4(&port);
  TraceCapture trace(2);
  NI_HDL c = -1, s = -1;
  ASSERT_EQ(0, NiHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &c));
  ASSERT_EQ(0, NiAcceptEx(lis, 5000, &s, nullptr, nullptr));
  int cs = -1;
  ASSERT_EQ(0, NiHdlToSock(c, &cs));
  std::string t = trace.Text();
  // The client's port was chosen by the system during the connect and has to be asked of its
  // socket. The accepted side needs no query: its local port is the one the listener is bound to.
  EXPECT_TRUE(HasLine(t, "NiIConnect: hdl " + std::to_string(c) + " took local address 127.0.0.1:" +
                             std::to_string(localPort(cs))))
      << t;
  EXPECT_TRUE(HasLine(t, "NiIAccept: hdl " + std::to_string(s) + " took local address 127.0.0.1:" + std::to_string(port)))
      << t;
  // Not at level 1 (the handles' own trace is off).
  TraceCapture quiet(1);
  NI_HDL c2 = -1, s2 = -1;
  ASSERT_EQ(0, NiHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &c2));
  ASSERT_EQ(0, NiAcceptEx(lis, 5000, &s2, nullptr, nullptr));
  EXPECT_EQ(std::string::npos, quiet.Text().find("took local address")) << quiet.Text();
  for (NI_HDL h : {c, s, c2, s2, lis}) NiCloseHandle(h);
}

TEST_F(NiTexts, PendingConnectAndAFailedNameQueryAreTraced) {
  // A listener whose queue is full: a buffered connect that does not wait
  // stays in progress, and its local address is already taken.
  sockaddr_in sa;
  std::vector<int> queued;
  int full = fullListener(&sa, 2, &queued);
  NI_HDL c = -1, s = -1;
  {
    TraceCapture trace(2);
    const std::string port = std::to_string(ntohs(sa.sin_port));
    ASSERT_EQ(NIECONN_PENDING, NiBufHandleForProto("127.0.0.1", port.c_str(), NI_PROTO_FAM_IPv4, 0, &c));
    ASSERT_NE(nullptr, NiIGetHdl(c));
    // The descriptor is read from the handle's record directly and is valid although the connect
    // has not finished.
    int cs = NiIGetHdl(c)->con.mSocket.descriptor;  // not asked through the handle: it would wait
    std::string t = trace.Text();
    EXPECT_TRUE(HasLine(t, "NiIConnect: hdl " + std::to_string(c) + " took local address 127.0.0.1:" +
                               std::to_string(localPort(cs))))
        << t;
  }
  NiCloseHandle(c);
  for (int q : queued) close(q);
  close(full);
  uint16_t port;
  NI_HDL lis = listen4(&port);
  ASSERT_EQ(0, NiHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &c));
  ASSERT_EQ(0, NiAcceptEx(lis, 5000, &s, nullptr, nullptr));
  {
    // A socket number that no longer is a socket: the name query fails.
    int ss = -1;
    ASSERT_EQ(0, NiHdlToSock(s, &ss));
    int pfd[2];
    ASSERT_EQ(0, pipe(pfd));
    // dup2 swaps the socket for a pipe end in one step under the same number. The descriptor stays
    // open, so no other file can take the number, and the name query fails because it is not a
    // socket. The handle still owns the number and closes it at the end.
    ASSERT_EQ(ss, dup2(pfd[0], ss));
    close(pfd[0]);
    close(pfd[1]);
    TraceCapture trace(1);
    // Called directly, with the name that the expected line must begin with; no accept takes place
    // here.
    NiITraceLocalAddr(NiIGetHdl(s), "NiIAccept");
    std::string t = trace.Text();
    EXPECT_TRUE(std::regex_search(t, std::regex("(^|\n)NiIAccept: SiGetSockName failed \\(sirc=-?[0-9]+\\)\n"))) << t;
    EXPECT_EQ(std::string::npos, t.find("took local address")) << t;
  }
  for (NI_HDL h : {c, s, lis}) NiCloseHandle(h);
}

TEST_F(NiTexts, StatusOfAResetAndABrokenConnectionNamesThePeer) {
  NI_HDL h = -1;
  int fd = plainPeer(&h);
  // Asked while the descriptor is still open; after the close the port could no longer be found
  // out, yet the trace line has to name it.
  int peerPort = localPort(fd);
  // Lingering switched on with a time of zero makes close drop the connection with a reset instead
  // of the usual orderly end, which gives the status test error 104 rather than a plain end of
  // data.
  linger lg{1, 0};
  ASSERT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg));
  close(fd);  // sends a reset
  // Gives the reset time to arrive over the loopback, as the status call looks at the socket's
  // present state.
  usleep(50000);
  int sock = -1;
  ASSERT_EQ(0, NiHdlToSock(h, &sock));
  {
    TraceCapture trace(3);
    EXPECT_EQ(NIECONN_BROKEN, NiHdlGetStatus(h));
    std::string t = trace.Text();
    EXPECT_TRUE(HasLine(t, "NiIHdlGetStatus: hdl " + std::to_string(h) + "/sock " + std::to_string(sock) +
                               " connection 127.0.0.1:" + std::to_string(peerPort) +
                               " has been closed (104: Connection reset by peer)"))
        << t;
  }
  // A socket that is gone underneath the handle: a pending error.
  NI_HDL h2 = -1;
  int fd2 = plainPeer(&h2);
  int peer2 = localPort(fd2);
  int sock2 = -1;
  ASSERT_EQ(0, NiHdlToSock(h2, &sock2));
  {
    TraceCapture trace(3);  // its file is open before the number is free
    close(sock2);
    EXPECT_EQ(NIEINVAL, NiHdlGetStatus(h2));
    std::string t = trace.Text();
    // The socket can no longer be asked for its peer at this point, so the address in this line
    // has to come from what the handle remembers.
    EXPECT_TRUE(HasLine(t, "NiIHdlGetStatus: hdl " + std::to_string(h2) + "/sock " + std::to_string(sock2) +
                               " connection 127.0.0.1:" + std::to_string(peer2) +
                               " has pending error (9: Bad file descriptor)"))
        << t;
  }
  NiCloseHandle(h);
  NiCloseHandle(h2);
  close(fd2);
}

TEST_F(NiTexts, InvalidHeaderNamesBothEnds) {
  NI_HDL h = -1;
  int fd = plainPeer(&h);
  int sock = -1;
  ASSERT_EQ(0, NiHdlToSock(h, &sock));
  int own = localPort(sock);
  // The four bytes are a message's length header in network byte order, 0xfffffff0. No data
  // follows: the header alone must be refused, before anything is read for it.
  ASSERT_EQ(4, write(fd, "\xff\xff\xff\xf0", 4));
  TraceCapture trace(1);
  unsigned char buf[16];
  unsigned r = 0;
  EXPECT_EQ(NIEINTERN, NiRead(h, buf, sizeof buf, 5000, &r));
  std::string t = trace.Text();
  EXPECT_TRUE(HasLine(t, "NiIRead: invalid data (0xfffffff0;mode=0;hdl " + std::to_string(h) +
                             ";peer=127.0.0.1:" + std::to_string(localPort(fd)) + ";local=" + std::to_string(own) +
                             ")"))
      << t;
  NiCloseHandle(h);
  close(fd);
}

TEST_F(NiTexts, TestSwitchesShowWhatTheyDo) {
  uint16_t port;
  NI_HDL lis = listen4(&port);
  NI_HDL c = -1, s = -1;
  ASSERT_EQ(0, NiHandleForProto("127.0.0.1", std::to_string(port).c_str(), NI_PROTO_FAM_IPv4, 5000, &c));
  ASSERT_EQ(0, NiAcceptEx(lis, 5000, &s, nullptr, nullptr));
  NI_PARAM_DATA p{};
  p.param = NIP_FRAGTEST;
  p.datatype = NI_DT_UINT;
  p.value.uint_val = 3;
  ASSERT_EQ(0, NiSetParamEx(&p));
  // A fixed seed makes draws from rand repeat from run to run.
  srand(7);
  std::string msg(40, 'm');
  {
    TraceCapture trace(3);
    unsigned w = 0, done = 0;
    NIERR rc = NIETIMEOUT;
    // A fragmented write reports NIETIMEOUT after a part, with the bytes it did send in w, so the
    // caller goes on from there. With pieces of at most three bytes the 40 take at least 14 of
    // them; the bound of 1000 only keeps a failing test from looping forever.
    for (int i = 0; i < 1000 && rc == NIETIMEOUT; ++i) {
      rc = NiWrite(c, msg.data() + done, (int)(msg.size() - done), 1000, &w);
      done += w;
    }
    EXPECT_EQ(0, rc);
    unsigned char in[64];
    unsigned r = 0, got = 0;
    rc = NIETIMEOUT;
    for (int i = 0; i < 1000 && rc == NIETIMEOUT; ++i) {
      // The reading side collects its parts in the same way: each call appends behind what is
      // already there and asks only for the space that is left.
      rc = NiRead(s, in + got, (int)sizeof in - (int)got, 1000, &r);
      got += r;
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(msg, std::string((char*)in, got));
    std::string t = trace.Text();
    static const std::regex frag(R"(^NiI(Write|Read): fragmentation [0-9]+-[0-9]+ -> [0-9]+-[0-9]+ \([1-3]\)$)");
    int wl = 0, rl = 0;
    for (const std::string& l : Lines(t)) {
      // In a matching line the character at index 3, right after "NiI", is W or R and decides
      // which counter goes up. Both sides must have shown at least one fragment.
      if (!std::regex_match(l, frag)) continue;
      (l[3] == 'W' ? wl : rl) += 1;
    }
    EXPECT_GT(wl, 0) << t;
    EXPECT_GT(rl, 0) << t;
  }
  // Fragmentation is taken back before the blocking test starts, so that a NIETIMEOUT below can
  // only be a blocked call and not a partly written message.
  p.value.uint_val = 0;
  ASSERT_EQ(0, NiSetParamEx(&p));
  p.param = NIP_QTEST;
  // The value packs two numbers: the calls blocked per run above the low byte and the chance of a
  // run in it. 256 + 50 therefore appears in the trace as qtest_count = 1 and qtest_prop = 50.
  p.value.uint_val = (1u << 8) | 50;  // one blocked call per run, a run about every other call
  ASSERT_EQ(0, NiSetParamEx(&p));
  {
    TraceCapture trace(3);
    unsigned w = 0;
    NIERR rc = NIETIMEOUT;
    for (int i = 0; i < 100 && rc == NIETIMEOUT; ++i) rc = NiWrite(c, "q", 1, 1000, &w);
    EXPECT_EQ(0, rc);
    std::string t = trace.Text();
    EXPECT_TRUE(HasLine(t, "NiIWrite: qtest_count = 1, qtest_prop = 50, blocked_count = 1") ||
                HasLine(t, "NiIWrite: qtest_count = 1, qtest_prop = 50, blocked_count = 0"))
        << t;
  }
  // A run ends with a call that proceeds: no new run is drawn on it. With
  // one blocked call per run and a run drawn nearly every time, time-outs
  // and written calls take turns.
  p.value.uint_val = (1u << 8) | 100;
  ASSERT_EQ(0, NiSetParamEx(&p));
  {
    TraceCapture trace(3);
    // One letter per call, t for a time-out and w for a written byte. Blocking one call per run
    // gives a pattern like "twtw"; "tt" would mean that a new run began on the call that should
    // have ended the last one.
    std::string seq;
    for (int i = 0; i < 60; ++i) {
      unsigned w = 0;
      NIERR rc = NiWrite(c, "q", 1, 1000, &w);
      ASSERT_TRUE(rc == 0 || rc == NIETIMEOUT) << rc;
      seq += rc == 0 ? 'w' : 't';
    }
    EXPECT_EQ(std::string::npos, seq.find("tt")) << seq;
    EXPECT_NE(std::string::npos, seq.find("tw")) << seq;
    std::string t = trace.Text();
    EXPECT_TRUE(HasLine(t, "NiIWrite: qtest_count = 1, qtest_prop = 100, blocked_count = 0")) << t;
    EXPECT_TRUE(HasLine(t, "NiIWrite: return NIETIMEOUT due to NIP_QTEST")) << t;
  }
  for (NI_HDL h : {c, s, lis}) NiCloseHandle(h);
}

/* ---------------- handle accessors and parameters ---------------- */

// Failed accessors answer in the caller's variables and name themselves.
TEST_F(NiTexts, AccessorsNameThemselvesAndClearTheirAnswer) {
  NI_HDL c = -1;
  int fd = plainPeer(&c);
  int sock = -1;
  ASSERT_EQ(0, NiHdlToSock(c, &sock));
  // A value the call has to overwrite, so that an untouched variable is not mistaken for an
  // answer.
  NI_HDL back = 7;
  ASSERT_EQ(0, NiSockToHdl(sock, &back));
  EXPECT_EQ(c, back);
  {
    // A socket no handle owns: no handle, and an error line.
    TraceCapture trace(1);
    back = 7;
    // This is the test's own end of the connection: an open, valid socket, but one that no handle
    // stands for.
    EXPECT_EQ(NIEINVAL, NiSockToHdl(fd, &back));
    EXPECT_EQ(-1, back);
    EXPECT_EQ("NiSockToHdl: sock " + std::to_string(fd) + " not found", Fld(ERR_FLD_DETAIL));
    EXPECT_NE(std::string::npos, trace.Text().find("*** ERROR => NiSockToHdl: sock " + std::to_string(fd) +
                                                    " not found ["))
        << trace.Text();
  }
  // The calls that pass a number of 306 or 999 check that it is not narrowed to a byte: 256 + 50
  // keeps 50 in its low byte, a parameter that exists, and would be answered instead of refused.
  // The int forms must also name themselves in the text and not the record forms.
  struct Case {
    const char* what;
    NIERR (*call)(NI_HDL);
    const char* detail;  // with "%d" for the handle
  } cases[] = {
      {"int form, number beyond a byte", [](NI_HDL h) { int v = 5; return NiGetHdlParam(h, 999, &v); },
       "NiGetHdlParam: invalid param 999 for hdl %d"},
      {"int form, low byte a known number", [](NI_HDL h) { int v = 5; return NiGetHdlParam(h, 256 + 50, &v); },
       "NiGetHdlParam: invalid param 306 for hdl %d"},
      {"int form, negative number", [](NI_HDL h) { int v = 5; return NiGetHdlParam(h, -206, &v); },
       "NiGetHdlParam: invalid param -206 for hdl %d"},
      {"int form, invalid handle", [](NI_HDL) { int v = 5; return NiGetHdlParam(999, 50, &v); },
       "NiGetHdlParam: invalid hdl 999"},
      {"int form, no such parameter", [](NI_HDL h) { int v = 5; return NiGetHdlParam(h, 5, &v); },
       "NiGetHdlParam: invalid param 5 for hdl %d"},
      {"int form, a parameter of the record form only", [](NI_HDL h) { int v = 5; return NiGetHdlParam(h, 60, &v); },
       "NiGetHdlParam: invalid param 60 for hdl %d"},
      {"int set form, invalid handle", [](NI_HDL) { int v = 5; return NiSetHdlParam(999, 64, &v); },
       "NiSetHdlParam: invalid hdl 999"},
      {"record form, unknown number",
       [](NI_HDL h) {
         NI_PARAM_DATA p{};
         p.param = 60;
         return NiGetHdlParamEx(h, &p);
       },
       "NiGetHdlParamEx: invalid param 60 for hdl %d"},
      {"record form, no record", [](NI_HDL h) { return NiGetHdlParamEx(h, nullptr); },
       "NiGetHdlParamEx: parameter invalid (pParamData == NULL)"},
      {"record form, invalid handle", [](NI_HDL) { NI_PARAM_DATA p{}; return NiGetHdlParamEx(12345, &p); },
       "NiGetHdlParamEx: invalid hdl 12345"},
      // The set forms each under their own name.
      {"record set form, unknown number",
       [](NI_HDL h) {
         NI_PARAM_DATA p{};
         p.param = 5;
         return NiSetHdlParamEx(h, &p);
       },
       "NiSetHdlParamEx: invalid param 5 for hdl %d"},
      {"record set form, no record", [](NI_HDL h) { return NiSetHdlParamEx(h, nullptr); },
       "NiSetHdlParamEx: parameter invalid (pParamData == NULL)"},
      {"record set form, invalid handle", [](NI_HDL) { NI_PARAM_DATA p{}; return NiSetHdlParamEx(12345, &p); },
       "NiSetHdlParamEx: invalid hdl 12345"},
      {"record set form, wrong type for the single read",
       [](NI_HDL h) {
         NI_PARAM_DATA p{};
         // Parameter 50 is known, but its value must come as a boolean; the type is checked before
         // the value is used.
         p.param = 50;
         p.datatype = NI_DT_UINT;
         return NiSetHdlParamEx(h, &p);
       },
       "NiSetHdlParamEx: parameter invalid (pParamData->datatype != NI_DT_BOOL)"},
      {"int set form, a parameter the record form refuses", [](NI_HDL h) { int v = 2; return NiSetHdlParam(h, 61, &v); },
       "NiSetHdlParam: parameter invalid (pParamData->value.raw_val != NI_BUFSTAT_ON)"},
  };
  for (const Case& k : cases) {
    ErrClear();
    TraceCapture trace(1);
    EXPECT_EQ(NIEINVAL, k.call(c)) << k.what;
    char want[128];
    // The handle number is only known at run time, so it is filled in here. Texts without a "%d"
    // simply leave the extra argument unused.
    snprintf(want, sizeof want, k.detail, c);
    EXPECT_EQ(want, Fld(ERR_FLD_DETAIL)) << k.what;
    EXPECT_NE(std::string::npos, trace.Text().find(want)) << k.what << "\n" << trace.Text();
  }
  close(fd);
  NiCloseHandle(c);
}

// A warning's stamp names the line of the check that failed: refusals of
// different checks in one source, and the same check in different calls,
// carry different stamps (never one shared helper's line).
TEST_F(NiTexts, StampsNameTheFailingChecksLine) {
  // The handle is -2 and not -1 in these calls because -1 is answered without a warning, and
  // without a warning there would be no stamp to compare.
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"NiWait of a negative time", [] { NiWait(-5); }},
      {"NiRawWrite of a bad handle", [] { unsigned w = 0; NiRawWrite(-2, "x", 1, 0, &w); }},
      {"NiWrite of a bad handle", [] { unsigned w = 0; NiWrite(-2, "x", 1, 0, &w); }},
      {"NiRead of a bad handle", [] { unsigned char b[4]; unsigned n = 0; NiRead(-2, b, 4, 0, &n); }},
      {"NiHdlGetPeer of a bad handle", [] { uint16_t p = 0; NiHdlGetPeer(-2, nullptr, &p, nullptr, 0); }},
      {"NiAclCheckAddr of a bad handle", [] { NiAclCheckAddr(-2, nullptr); }},
      {"NiAclFlush of a bad handle", [] { NiAclFlush(-2); }},
      {"NiDgHdlSend of a bad handle", [] { int n = 0; NiDgHdlSend(-2, "x", 1, &n); }},
      {"NiDgHdlClose of a bad handle", [] { NiDgHdlClose(-2); }},
  };
  // Captures the source name and the line number separately. Joined again with a single space they
  // no longer depend on the padding inside the stamp and can be compared with the record's module
  // and line fields.
  static const std::regex stamp(R"(\[([a-z]+) +([0-9]+)\]$)");
  std::map<std::string, std::string> seen;  // stamp -> case
  for (const Case& k : cases) {
    TraceCapture trace(1);
    ErrClear();
    k.call();
    std::string line = ErrGetFld(ERR_FLD_MODULE) + std::string(" ") + ErrGetFld(ERR_FLD_LINE);
    std::string t = trace.Text();
    std::smatch m;
    std::string last;
    for (const std::string& l : Lines(t))
      if (std::regex_search(l, m, stamp)) last = m[1].str() + " " + m[2].str();
    EXPECT_EQ(line, last) << k.what << ": the record and the warning name one place\n" << t;
    auto it = seen.find(line);
    EXPECT_TRUE(it == seen.end()) << k.what << " and " << (it != seen.end() ? it->second : "") << " share " << line;
    // Remembers which case used this place, so that a second case with the same stamp is reported
    // together with the first.
    seen[line] = k.what;
  }
}

// Traffic control follows the family's rule for handle -1: the error
// record, and a plain line at level 2 instead of a warning.
TEST_F(NiTexts, TrafficControlTakesHandleMinusOneQuietly) {
  NI_TC_PARAM p;
  ASSERT_EQ(0, NiTcInitParam(&p));
  // The same two calls run at both levels: the record must be the same each time, while the plain
  // lines appear at level 2 only.
  for (int level : {1, 2}) {
    TraceCapture trace(level);
    ErrClear();
    EXPECT_EQ(NIEINVAL, NiTcAddHdl(-1, &p));
    EXPECT_EQ("NiTcAddHdl: invalid hdl -1", Fld(ERR_FLD_DETAIL));
    ErrClear();
    EXPECT_EQ(NIEINVAL, NiTcDelHdl(-1));
    EXPECT_EQ("NiTcDelHdl: invalid hdl -1", Fld(ERR_FLD_DETAIL));
    std::string t = trace.Text();
    if (level == 1) {
      EXPECT_EQ(std::string::npos, t.find("invalid hdl")) << t;
    } else {
      EXPECT_TRUE(HasLine(t, "NiTcAddHdl: invalid hdl -1")) << t;
      EXPECT_TRUE(HasLine(t, "NiTcDelHdl: invalid hdl -1")) << t;
      EXPECT_EQ(std::string::npos, t.find("WARNING")) << t;
    }
  }
  // Any other invalid handle is warned about.
  TraceCapture trace(1);
  EXPECT_EQ(NIEINVAL, NiTcDelHdl(-2));
  EXPECT_NE(std::string::npos, trace.Text().find("*** WARNING => NiTcDelHdl: invalid hdl -2 [")) << trace.Text();
}

/* ---------------- binding, keep-alive, oversized sends ---------------- */

TEST_F(NiTexts, BindNamesTheAddressItBoundTo) {
  // Opened before listen4, because the line is written while that call binds. The port is 0 going
  // in; the text must show the number the system assigned.
  TraceCapture trace(2);
  uint16_t port = 0;
  NI_HDL lis = listen4(&port);
  ASSERT_GE(lis, 0);
  std::string want = "NiIBind: hdl " + std::to_string(lis) + " bound to 127.0.0.1:" + std::to_string(port) + " (IP only)";
  EXPECT_TRUE(HasLine(trace.Text(), want)) << trace.Text();
  NiCloseHandle(lis);
}

// A buffered handle's keep-alive message is traced as an unbuffered one's,
// and its refusal is named.
TEST_F(NiTexts, KeepAliveOfABufferedHandleIsTraced) {
  NI_HDL c = -1;
  int fd = plainPeer(&c);
  NI_PARAM_DATA p{};
  p.param = NIHP_BUFSTAT;
  p.datatype = NI_DT_RAW;
  p.value.raw_val = NI_BUFSTAT_ON;
  ASSERT_EQ(0, NiSetHdlParamEx(c, &p));
  {
    TraceCapture trace(2);
    unsigned sent = 0;
    EXPECT_EQ(0, NiCheckEx(c, 1000, 1, &sent));
    // Counts the seven letters of NI_PING and its null. The length header in front is not
    // included, which is why 12 bytes are read from the wire below.
    EXPECT_EQ(8u, sent);
    EXPECT_TRUE(HasLine(trace.Text(), "NiICheck: hdl " + std::to_string(c) + " sent NI_PING to partner"))
        << trace.Text();
  }
  unsigned char got[12];
  ASSERT_EQ(12, recv(fd, got, sizeof got, MSG_WAITALL));
  // The expected bytes are the length 8 in network byte order and the text with its null, 4 + 8 =
  // 12. The escape \x08 ends before the N, which is no hexadecimal digit.
  EXPECT_EQ(0, memcmp(got, "\0\0\0\x08NI_PING\0", 12));
  // In raw talk mode the message cannot go: the refusal is traced.
  int raw = NI_RAW_IO;
  ASSERT_EQ(0, NiSetHdlParam(c, NIHP_TALKMODE, &raw));
  {
    TraceCapture trace(1);
    // With 0 as the third argument the call is to send the answer, NI_PONG, instead of the ping.
    // The caller need not take the count of bytes, so null is passed.
    EXPECT_EQ(NIEINVAL, NiCheckEx(c, 1000, 0, nullptr));
    EXPECT_TRUE(HasLine(trace.Text(), "NiICheck: NiBufIWriteUserMsg failed (rc=-8)")) << trace.Text();
    EXPECT_EQ(std::string::npos, trace.Text().find("sent NI_PONG")) << trace.Text();
  }
  close(fd);
  NiCloseHandle(c);
}

// A send refused as too large names the socket's family and type and the
// peer, then goes on in smaller pieces.
TEST_F(NiTexts, OversizedSendNamesFamilyTypeAndPeer) {
  NI_HDL c = -1;
  int fd = plainPeer(&c);
  int sock = -1;
  ASSERT_EQ(0, NiHdlToSock(c, &sock));
  std::string msg(100, 'm');
  TraceCapture trace(1);
  g_failErrno = EMSGSIZE;
  // Armed last, once the descriptor is known and everything else is set up, so that the first
  // writev on this socket is the one inside NiWrite.
  g_failFd = sock;
  unsigned w = 0;
  EXPECT_EQ(0, NiWrite(c, msg.data(), (int)msg.size(), 5000, &w));
  // Disarmed in any case: if the write had not used up the failure, a later socket with the same
  // number would run into it.
  g_failFd = -1;
  EXPECT_EQ(100u, w);
  std::string t = trace.Text();
  std::string want = "NiIWrite: hdl " + std::to_string(c) + " send failed (errno=" + std::to_string(EMSGSIZE) +
                     "; hdlLen=4; dataLen=100; IPv4; STREAM; 127.0.0.1:" + std::to_string(localPort(fd)) + ")";
  EXPECT_TRUE(HasLine(t, want)) << t;
  // The retry carries the 4 header bytes and 28 of data, 32 in all; the caller sees none of this
  // and gets 0 with the full 100 bytes written.
  EXPECT_TRUE(HasLine(t, "NiIWrite: reduce data length (hdlLen=4; dataLen=28)")) << t;
  unsigned char got[104];
  // The 104 bytes are one header and the 100 of data in one run: the pieces belong to a single
  // message, and no further header may be sent with the later ones.
  ASSERT_EQ(104, recv(fd, got, sizeof got, MSG_WAITALL));
  EXPECT_EQ(0, memcmp(got + 4, msg.data(), 100));
  close(fd);
  NiCloseHandle(c);
}

// A failure whose message quotes an over-long text of the caller (an
// address text, an access-list rule, a list file's name) still leaves its
// record: the message is cut to fit, ending in "...", instead of a record
// too large to be set at all (no record, an error dump in the trace).
TEST_F(NiTexts, OverLongTextsLeaveACutRecord) {
  // The beginning is a valid address, so the refusal comes from the length of the whole, 5010
  // characters, and not from an unreadable start.
  const std::string text = "127.0.0.1:" + std::string(5000, '1');
  const std::string rule = "permit " + std::string(3000, '1') + "\n";
  const std::string file = "/nonexistent/" + std::string(3000, 'f');
  NI_NODEADDR any{}, a{}, m{};
  ASSERT_EQ(0, NiStrToAddr(&any, "0.0.0.0"));
  uint16_t port = 0;
  NI_HDL lis = -1;
  ASSERT_EQ(0, NiServerHandleEx(&any, &port, NI_PROTO_FAM_IPv4, 0, &lis));
  struct Case {
    const char* what;
    std::function<NIERR()> call;
    NIERR rc;
    // An empty text fits any detail, so the two access-list cases check only length, ending and
    // code. The plain address case expects the name NiStrToAddrMask, because that is where
    // NiStrToAddr has its text examined.
    const char* starts;
  } const cases[] = {
      {"address and port", [&] { return NiStrToAddrAndPort(text.c_str(), &a, &m, &port); }, NIEINVAL,
       "NiStrToAddrAndPort: invalid string length of '127.0.0.1:111"},
      {"address and mask", [&] { return NiStrToAddrMask(text.c_str(), &a, &m, nullptr); }, NIEINVAL,
       "NiStrToAddrMask: invalid string length of '127.0.0.1:111"},
      {"address", [&] { return NiStrToAddr(&a, text.c_str()); }, NIEINVAL,
       "NiStrToAddrMask: invalid string length of '127.0.0.1:111"},
      {"access-list rule", [&] { return NiAclCreate(lis, rule.c_str(), nullptr); }, NIEINVAL, ""},
      {"access-list file", [&] { return NiAclCreate(lis, nullptr, file.c_str()); }, NIEINTERN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ErrClear();
    TraceCapture trace(1);
    EXPECT_EQ(c.rc, c.call());
    ASSERT_TRUE(ErrIsSet());
    const std::string detail = Fld(ERR_FLD_DETAIL);
    EXPECT_EQ(0u, detail.rfind(c.starts, 0)) << detail;
    // Shows that the cut keeps a useful part of the quoted text, and not merely the function's
    // name followed by dots.
    EXPECT_GT(detail.size(), 200u) << detail;
    EXPECT_EQ("...", detail.substr(detail.size() - 3)) << detail;
    EXPECT_EQ(std::to_string(c.rc), Fld(ERR_FLD_RC));
    char* rec = nullptr;
    unsigned len = 0;
    ASSERT_EQ(ERR_OK, ErrIGetBuffers(&rec, &len));
    // Measures the whole record as it would be passed on, not just the detail: shortening the
    // message serves to keep this total within the limit.
    EXPECT_LE(len, (unsigned)ERR_MAX_INFO_LEN);
    EXPECT_EQ(std::string::npos, trace.Text().find("error info too large")) << trace.Text().substr(0, 2000);
  }
  // A message that fits is not touched.
  ErrClear();
  // The counterpart: a short invalid text is quoted in full, so the dots appear only where
  // something was really left out.
  EXPECT_EQ(NIEINVAL, NiStrToAddr(&a, "no address"));
  EXPECT_EQ(std::string::npos, Fld(ERR_FLD_DETAIL).find("...")) << Fld(ERR_FLD_DETAIL);
  NiCloseHandle(lis);
}

}  // namespace
