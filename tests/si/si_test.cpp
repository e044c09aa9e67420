// Socket layer on loopback: names and texts, address conversion, the
// descriptor bitmap, address checks before the system call, option
// translation against the kernel's own answers, refused connect, port in
// use, peer close, SIGPIPE, and the waiting calls.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sitrace.h"
#include "tracecapture.h"
#include "sixx.h"

namespace {

// Raw bytes in network order, the form in which the address parameters of the socket calls are
// given.
const unsigned char kLoop4[4] = {127, 0, 0, 1};

// A listening IPv4 stream socket on 127.0.0.1, ephemeral port.
struct Listener {
  SI_SOCK s{};
  // Kept as SiGetSockName delivered it, so it can go to SiConnect and SiBind without conversion.
  uint16_t port = 0;  // network order
  Listener() {
    EXPECT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, &s));
    // Port 0 lets the kernel pick a free one, so tests do not collide over a fixed number; the
    // choice is read back below.
    uint16_t zero = 0;
    EXPECT_EQ(SI_OK, SiBind(&s, kLoop4, 4, &zero));
    EXPECT_EQ(SI_OK, SiListen(&s, 4));
    unsigned char a[4];
    EXPECT_EQ(SI_OK, SiGetSockName(&s, a, 4, &port));
    EXPECT_NE(0, port);
  }
  ~Listener() { SiClose(&s); }
};

// A connected loopback pair: client and accepted server side.
struct Pair {
  // Declared first: the listener exists before the constructor connects to it, and is closed after
  // both ends.
  Listener lis;
  SI_SOCK client{}, server{};
  Pair() {
    EXPECT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, &client));
    // The connection completes in the listener's backlog, so this blocking call returns although
    // accept comes later on the same thread.
    EXPECT_EQ(SI_OK, SiConnect(&client, kLoop4, 4, &lis.port));
    unsigned char peer[4];
    uint16_t peerPort = 0;
    EXPECT_EQ(SI_OK, SiAccept(&lis.s, peer, 4, &peerPort, &server));
    EXPECT_EQ(0, memcmp(peer, kLoop4, 4));
    // The server side starts out zeroed, so family and type were filled in by SiAccept.
    EXPECT_EQ(server.family, SI_AF_INET);
    EXPECT_EQ(server.type, SI_SOCK_STREAM);
  }
  ~Pair() {
    SiClose(&client);
    SiClose(&server);
  }
};

// Two IPv6 datagram sockets bound to ::1; pa is the port of a.
struct DgramPair {
  SI_SOCK a{}, b{};
  unsigned char lo6[16] = {};
  uint16_t pa = 0;
  // Both sockets get a port of their own from the kernel. Only the port of a is kept, since the
  // tests send from b to a.
  DgramPair() {
    lo6[15] = 1;
    uint16_t zero = 0;
    EXPECT_EQ(SI_OK, SiSocketIPv6(SI_SOCK_DGRAM, &a));
    EXPECT_EQ(SI_OK, SiSocketIPv6(SI_SOCK_DGRAM, &b));
    EXPECT_EQ(SI_OK, SiBind(&a, lo6, 16, &zero));
    EXPECT_EQ(SI_OK, SiBind(&b, lo6, 16, &zero));
    // A null address of length 0 asks for the port alone.
    EXPECT_EQ(SI_OK, SiGetSockName(&a, nullptr, 0, &pa));
  }
  ~DgramPair() {
    SiClose(&a);
    SiClose(&b);
  }
};

// Numbers without a table entry must give a null pointer and not a neighbour's text. 9 and 18 are
// such numbers among the error codes, 47 follows the last function, and 2 is a function listed
// without a system call.
TEST(SiNames, TablesAndGaps) {
  EXPECT_EQ(nullptr, SiErrName(9));
  EXPECT_EQ(nullptr, SiErrText(9));
  EXPECT_EQ(nullptr, SiErrName(18));
  EXPECT_EQ(nullptr, SiErrText(18));
  EXPECT_STREQ("servive in use", SiErrText(8));
  EXPECT_STREQ("SI_EMFILE", SiErrName(17));
  EXPECT_STREQ("SI_OK", SiErrName(0));
  EXPECT_EQ(nullptr, SiFuncName(47));
  EXPECT_EQ(nullptr, SiSysCallName(47));
  EXPECT_STREQ("(none)", SiSysCallName(2));
  EXPECT_STREQ("SiRecvSocket", SiFuncName(46));
  EXPECT_STREQ("recvmsg, recv, close", SiSysCallName(46));
  EXPECT_STREQ("poll, getsockopt", SiSysCallName(44));
  // Family 10 and type 2 are the Linux values of AF_INET6 and SOCK_DGRAM.
  SI_SOCK s{0, 10, 2, 0};
  EXPECT_STREQ("AF_INET6", SiFamilyName(&s));
  EXPECT_STREQ("SOCK_DGRAM", SiSockTypeName(&s));
  s.family = 3;
  s.type = 4;
  EXPECT_EQ(nullptr, SiFamilyName(&s));
  EXPECT_EQ(nullptr, SiSockTypeName(&s));
}

TEST(SiNames, LastErrText) {
  char buf[20];
  // The buffer is filled with a visible character, so a missing terminator would show in the
  // comparison.
  memset(buf, 'x', sizeof buf);
  SiLastErrText(2050, buf, sizeof buf);
  // A buffer of 20 takes 19 characters and the terminator, so the text is cut in the middle of a
  // word.
  EXPECT_STREQ("unexpected value re", buf);
  char big[256];
  EXPECT_STREQ("protocol level or option not supported", SiLastErrText(2049, big, sizeof big));
  // Ordinary errno values get the system's text; the 2049 above is one of the layer's own numbers
  // with its own text.
  EXPECT_STREQ(strerror(ECONNREFUSED), SiLastErrText(ECONNREFUSED, big, sizeof big));
}

TEST(SiNames, VersionDescription) {
  char* text = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&text, &len);
  EXPECT_EQ(0, SiPrintVersion(f));
  // Closing flushes the stream; before that, text and len need not hold the full output.
  fclose(f);
  std::string s(text, len);
  free(text);
  EXPECT_EQ(0u, s.find("Component name    : SI (socket interface)\nVersion           : 2\n"));
  // The 1024 bits of the system's fd_set take 128 bytes. The layer's own bitmap, tested below, is
  // larger.
  EXPECT_NE(std::string::npos, s.find("FD_SETSIZE        : 1024\nNFDBITS           : 64\n"));
  EXPECT_NE(std::string::npos, s.find("sizeof(fd_set)    : 128\n\n"));
}

TEST(SiFdSet, BitLayoutAndBounds) {
  static SI_FD_SET set;
  SiFdZero(&set);
  int fd = 64;
  SiFdSet(&fd, &set);
  // Each word holds 64 descriptors, so 64 is bit 0 of word 1.
  EXPECT_EQ(1u, set.bits[1]);
  EXPECT_EQ(1, SiFdIsSet(&fd, &set));
  int last = 32767;
  SiFdSet(&last, &set);
  // 32767 = 511 * 64 + 63: the top bit of the last word.
  EXPECT_EQ(uint64_t(1) << 63, set.bits[511]);
  SiFdClr(&fd, &set);
  EXPECT_EQ(0u, set.bits[1]);
  // An SI_SOCK serves as the descriptor pointer.
  SI_SOCK s{5, 2, 1, 0};
  SiFdSet(&s, &set);
  EXPECT_EQ(uint64_t(1) << 5, set.bits[0]);
  // Descriptors outside the bitmap are refused, nothing beside it is touched.
  static SI_FD_SET guard[3];
  memset(guard, 0, sizeof guard);
  for (int bad : {32768, 40000, -1, -64}) {
    SiFdSet(&bad, &guard[1]);
    // Reading out of range answers 0, the same as a descriptor that is not set.
    EXPECT_EQ(0, SiFdIsSet(&bad, &guard[1])) << bad;
    SiFdClr(&bad, &guard[1]);
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(guard);
  for (size_t i = 0; i < sizeof guard; ++i) ASSERT_EQ(0, p[i]) << i;
}

TEST(SiConv, RawAddressCases) {
  struct sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(3299);
  inet_pton(AF_INET, "10.1.2.3", &in.sin_addr);
  struct sockaddr_un un{};
  un.sun_family = AF_UNIX;
  strcpy(un.sun_path, "/tmp/x");
  // The raw length must cover the family's address and the buffer must take the result, otherwise
  // the call fails with 2050. For IPv4 that means 16 raw bytes and a 4 byte buffer, for a local
  // path a buffer of 108. A family outside the known ones fails with 2048.
  struct Case {
    int family;
    const void* raw;
    int rawLen;
    int bufSize;
    int rc;
    int lastError;
  } cases[] = {
      {2, &in, 16, 4, SI_OK, 0},
      {2, &in, 12, 4, SI_EINTERN, 2050},
      {2, &in, 16, 3, SI_EINTERN, 2050},
      {10, &in, 16, 16, SI_EINTERN, 2050},
      {1, &un, 2, 108, SI_OK, 0},
      {1, &un, 8, 108, SI_OK, 0},
      {1, &un, 8, 107, SI_EINTERN, 2050},
      {7, &in, 16, 16, SI_EINVAL_FAMI, 2048},
  };
  for (const Case& c : cases) {
    // The descriptor is -1 because the conversion looks only at the family and never touches a
    // socket.
    SI_SOCK s{-1, c.family, 1, 0};
    char buf[200];
    memset(buf, 'z', sizeof buf);
    uint16_t port = 0;
    EXPECT_EQ(c.rc, SiConvSockAddr(&s, c.raw, c.rawLen, buf, c.bufSize, &port))
        << c.family << "/" << c.rawLen;
    EXPECT_EQ(c.lastError, s.lastError);
    if (c.rc == SI_OK && c.family == 2) {
      EXPECT_EQ(htons(3299), port);
      EXPECT_EQ(0, memcmp(buf, &in.sin_addr, 4));
    }
    if (c.rc == SI_OK && c.family == 1) {
      // Length 2 is the family alone, an unnamed socket, and gives an empty path. Length 8 is the
      // family and the six characters of the path without a terminator, so the conversion has to
      // add one itself.
      EXPECT_STREQ(c.rawLen == 2 ? "" : "/tmp/x", buf);
    }
  }
}

TEST(SiCalls, AddressChecksBeforeTheSystemCall) {
  SI_SOCK s;
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, &s));
  unsigned char a16[16] = {};
  uint16_t port = htons(1);
  // Sixteen bytes would suit IPv6, but this socket is IPv4 and takes only 4.
  EXPECT_EQ(SI_EINTERN, SiConnect(&s, a16, 16, &port));
  EXPECT_EQ(2050, s.lastError);
  // Still unconnected: the bad length made no connect.
  EXPECT_EQ(SI_EINVAL, SiGetPeerName(&s, nullptr, 0, nullptr));
  EXPECT_EQ(ENOTCONN, s.lastError);
  // A copy that shares the descriptor, with just the family changed. The error lands in the copy,
  // and closing s alone is enough.
  SI_SOCK odd = s;
  odd.family = 5;
  EXPECT_EQ(SI_EINVAL_FAMI, SiBind(&odd, kLoop4, 4, &port));
  EXPECT_EQ(2048, odd.lastError);
  SiClose(&s);
}

TEST(SiCalls, BindIPv6AnyAddressPortZero) {
  SI_SOCK s;
  ASSERT_EQ(SI_OK, SiSocketIPv6(SI_SOCK_STREAM, &s));
  // Without an address the socket is bound to the any address, which the all-zero comparison below
  // confirms.
  ASSERT_EQ(SI_OK, SiBind(&s, nullptr, 0, nullptr));
  unsigned char a[16];
  // Prefilled, so that the zeros found later must have been written by the call.
  memset(a, 0xEE, sizeof a);
  uint16_t port = 0;
  ASSERT_EQ(SI_OK, SiGetSockName(&s, a, 16, &port));
  static const unsigned char any[16] = {};
  EXPECT_EQ(0, memcmp(a, any, 16));
  EXPECT_NE(0, port);  // port 0 asked: the kernel gave an ephemeral one
  SiClose(&s);
}

TEST(SiCalls, OptionTranslation) {
  SI_SOCK s;
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, &s));
  int size = 65536;
  SI_OPT_VALUE v{&size, sizeof size, nullptr, 0};
  ASSERT_EQ(SI_OK, SiSetSockOpt(&s, SI_SOL_SOCKET, SI_SO_SNDBUF, &v));
  int raw = 0;
  socklen_t rl = sizeof raw;
  // Asks the kernel directly, past the layer, to see the value that was really set.
  getsockopt(s.descriptor, SOL_SOCKET, SO_SNDBUF, &raw, &rl);
  EXPECT_EQ(65536, raw);  // the kernel doubled the 32,768 it was given
  int back = 0;
  SI_OPT_VALUE g{&back, sizeof back, nullptr, 0};
  ASSERT_EQ(SI_OK, SiGetSockOpt(&s, SI_SOL_SOCKET, SI_SO_SNDBUF, &g));
  // The layer reports the size the caller asked for, so a set followed by a get gives the same
  // number.
  EXPECT_EQ(65536, back);

  unsigned char on = 1, flag = 0;
  // Flags travel as a single byte here, while the kernel's option is an int; the layer converts in
  // both directions.
  SI_OPT_VALUE b{&on, 1, nullptr, 0}, bg{&flag, 1, nullptr, 0};
  ASSERT_EQ(SI_OK, SiSetSockOpt(&s, SI_IPPROTO_TCP, SI_TCP_NODELAY, &b));
  ASSERT_EQ(SI_OK, SiGetSockOpt(&s, SI_IPPROTO_TCP, SI_TCP_NODELAY, &bg));
  EXPECT_EQ(1, flag);

  int secs = 7, secsBack = 0;
  unsigned char lon = 1, lonBack = 0;
  // Linger needs two values. The slot that otherwise holds a length carries the address of the
  // seconds, for reading as well as for writing.
  SI_OPT_VALUE l{&lon, (intptr_t)&secs, nullptr, 0};
  SI_OPT_VALUE lg{&lonBack, (intptr_t)&secsBack, nullptr, 0};
  ASSERT_EQ(SI_OK, SiSetSockOpt(&s, SI_SOL_SOCKET, SI_SO_LINGER, &l));
  ASSERT_EQ(SI_OK, SiGetSockOpt(&s, SI_SOL_SOCKET, SI_SO_LINGER, &lg));
  EXPECT_EQ(1, lonBack);
  EXPECT_EQ(7, secsBack);

  // A level and option pair outside the supported list is refused with 2049, even though the value
  // itself is well formed.
  EXPECT_EQ(SI_EINVAL_OPT, SiSetSockOpt(&s, 6, 2, &b));
  EXPECT_EQ(2049, s.lastError);
  EXPECT_EQ(SI_EINVAL_OPT, SiSetSockOpt(&s, SI_SOL_SOCKET, 4, &b));  // pending error: read only
  unsigned char ifAddr[4] = {127, 0, 0, 1};
  // An IPv4 interface address has 4 bytes; 3 is refused by length before the kernel is asked.
  SI_OPT_VALUE shortIf{ifAddr, 3, nullptr, 0};
  EXPECT_EQ(SI_EINTERN, SiSetSockOpt(&s, SI_IPPROTO_IP, SI_IP_MULTICAST_IF, &shortIf));
  EXPECT_EQ(2050, s.lastError);
  SiClose(&s);
}

TEST(SiCalls, MissingOptionValuesRefused) {
  SI_SOCK s;
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_DGRAM, &s));
  unsigned char on = 1;
  unsigned char group[4] = {239, 1, 2, 3};
  struct {
    int level, option;
    SI_OPT_VALUE* val;
  } cases[] = {
      {SI_SOL_SOCKET, SI_SO_REUSEADDR, nullptr},
      {SI_SOL_SOCKET, SI_SO_SNDBUF, nullptr},
      {SI_IPPROTO_TCP, SI_TCP_NODELAY, nullptr},
  };
  // Three ways to leave a value out: a right length with no pointer, a linger flag whose slot for
  // the seconds is null, and a group whose interface is missing although its length is given.
  SI_OPT_VALUE noValue{nullptr, 4, nullptr, 0};
  SI_OPT_VALUE noLinger{&on, 0, nullptr, 0};
  SI_OPT_VALUE noInterface{group, 4, nullptr, 4};
  for (auto& c : cases) {
    // Reset, so that the EINVAL checked below cannot be left over from the case before.
    s.lastError = 0;
    EXPECT_EQ(SI_EINVAL, SiSetSockOpt(&s, c.level, c.option, c.val)) << c.level << "/" << c.option;
    EXPECT_EQ(EINVAL, s.lastError);
    EXPECT_EQ(SI_EINVAL, SiGetSockOpt(&s, c.level, c.option, c.val)) << c.level << "/" << c.option;
  }
  EXPECT_EQ(SI_EINVAL, SiSetSockOpt(&s, SI_SOL_SOCKET, SI_SO_KEEPALIVE, &noValue));
  EXPECT_EQ(SI_EINVAL, SiGetSockOpt(&s, SI_SOL_SOCKET, SI_SO_SNDBUF, &noValue));
  EXPECT_EQ(SI_EINVAL, SiSetSockOpt(&s, SI_SOL_SOCKET, SI_SO_LINGER, &noLinger));
  EXPECT_EQ(SI_EINVAL, SiGetSockOpt(&s, SI_SOL_SOCKET, SI_SO_LINGER, &noLinger));
  EXPECT_EQ(SI_EINVAL, SiSetSockOpt(&s, SI_IPPROTO_IP, 35, &noInterface));
  EXPECT_EQ(SI_EINVAL, SiGetSockOpt(&s, SI_IPPROTO_IP, 35, &noInterface));
  // The socket is still usable.
  SI_OPT_VALUE b{&on, 1, nullptr, 0};
  EXPECT_EQ(SI_OK, SiSetSockOpt(&s, SI_SOL_SOCKET, SI_SO_REUSEADDR, &b));
  SiClose(&s);
}

// The argument checks come in a fixed order: the level and option pair
// (2049), then the lengths (2050), then the value slots (EINVAL); like
// every plain wrapper they write no trace line.
TEST(SiCalls, OptionChecksInOrderAndSilent) {
  unsigned char group[16] = {239, 1, 2, 3};
  int index = 0;
  SI_OPT_VALUE unlistedNull{nullptr, 4, nullptr, 0};
  SI_OPT_VALUE mem4NoIf{group, 4, nullptr, 0};       // value2 missing, and its length 0
  SI_OPT_VALUE mem4NoIfLen4{group, 4, nullptr, 4};   // lengths right: the missing slot counts
  SI_OPT_VALUE join8NoIf{group, 8, nullptr, 0};      // IPv6 group of 8 bytes, no interface
  SI_OPT_VALUE join16NoIf{group, 16, nullptr, 0};
  // Here the interface index is present and right, so the refusal can only come from the 8 byte
  // group, where IPv6 needs 16.
  SI_OPT_VALUE join8{group, 8, &index, 4};
  struct {
    int level, option;
    SI_OPT_VALUE* val;
    // Set and get have their own expectations because a pair can be known to one direction only:
    // the pending error can be read but not written.
    int setRc, setErr, getRc, getErr;
  } cases[] = {
      {6, 2, nullptr, SI_EINVAL_OPT, 2049, SI_EINVAL_OPT, 2049},
      {6, 2, &unlistedNull, SI_EINVAL_OPT, 2049, SI_EINVAL_OPT, 2049},
      {77, 1, nullptr, SI_EINVAL_OPT, 2049, SI_EINVAL_OPT, 2049},
      {SI_SOL_SOCKET, 4, nullptr, SI_EINVAL_OPT, 2049, SI_EINVAL, EINVAL},  // pending error: read only
      {SI_IPPROTO_IP, 35, &mem4NoIf, SI_EINTERN, 2050, SI_EINTERN, 2050},
      {SI_IPPROTO_IP, 36, &mem4NoIf, SI_EINTERN, 2050, SI_EINTERN, 2050},
      {SI_IPPROTO_IP, 35, &mem4NoIfLen4, SI_EINVAL, EINVAL, SI_EINVAL, EINVAL},
      {SI_IPPROTO_IP, 32, &unlistedNull, SI_EINVAL, EINVAL, SI_EINVAL, EINVAL},
      {41, 20, &join8NoIf, SI_EINTERN, 2050, SI_EINTERN, 2050},
      {41, 21, &join8NoIf, SI_EINTERN, 2050, SI_EINTERN, 2050},
      {41, 20, &join8, SI_EINTERN, 2050, SI_EINTERN, 2050},
      {41, 21, &join16NoIf, SI_EINVAL, EINVAL, SI_EINVAL, EINVAL},
  };
  struct {
    const char* name;
    int family, type;
  } sockets[] = {{"TCP4", 2, SI_SOCK_STREAM}, {"UDP4", 2, SI_SOCK_DGRAM}, {"UDP6", 10, SI_SOCK_DGRAM}};
  for (auto& k : sockets) {
    SI_SOCK s;
    // Both ways of opening a socket are used: the IPv4 shortcut and the general call with an
    // explicit family.
    int rc = k.family == 2 ? SiSocketIPv4(k.type, &s) : SiSocket(k.family, k.type, 0, &s);
    if (k.family == 10 && rc != SI_OK) continue;  // no IPv6 here
    ASSERT_EQ(SI_OK, rc) << k.name;
    TraceCapture cap(3);
    // Cases with two mistakes prove the order. An unlisted pair with a null value gives 2049 and
    // not EINVAL; a missing interface slot whose length is also wrong gives 2050, and EINVAL only
    // once the length is right.
    for (auto& c : cases) {
      s.lastError = 0;
      EXPECT_EQ(c.setRc, SiSetSockOpt(&s, c.level, c.option, c.val)) << k.name << " " << c.level << "/" << c.option;
      EXPECT_EQ(c.setErr, s.lastError) << k.name << " " << c.level << "/" << c.option;
      s.lastError = 0;
      EXPECT_EQ(c.getRc, SiGetSockOpt(&s, c.level, c.option, c.val)) << k.name << " " << c.level << "/" << c.option;
      EXPECT_EQ(c.getErr, s.lastError) << k.name << " " << c.level << "/" << c.option;
    }
    // One capture spans the whole table, so a single line written by any of these calls fails the
    // check.
    EXPECT_EQ("", cap.Text()) << k.name;
    SiClose(&s);
  }
}

TEST(SiCalls, RefusedConnectAndPortInUse) {
  uint16_t port;
  {
    Listener gone;  // a port that was just ours and now has no listener
    port = gone.port;
  }
  SI_SOCK c;
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, &c));
  ASSERT_EQ(SI_OK, SiSetBlockMode(&c, 0));
  unsigned char blocking = 1;
  ASSERT_EQ(SI_OK, SiGetBlockMode(&c, &blocking));
  EXPECT_EQ(0, blocking);
  int rc = SiConnect(&c, kLoop4, 4, &port);
  // A non-blocking connect may fail at once or report that it is in progress; in the second case
  // the wait fetches the outcome. Both ways must end in the same code and errno.
  if (rc == SI_ECONN_INPROG) rc = SiPeekPendConn(&c, 5000);
  EXPECT_EQ(SI_ECONN_REFUSE, rc);
  EXPECT_EQ(ECONNREFUSED, c.lastError);
  SiClose(&c);

  Listener lis;
  SI_SOCK second;
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, &second));
  EXPECT_EQ(SI_EPORT_INUSE, SiBind(&second, kLoop4, 4, &lis.port));
  EXPECT_EQ(EADDRINUSE, second.lastError);
  // An address that is not ours on this host.
  const unsigned char other[4] = {192, 0, 2, 1};
  // The failed bind left the socket unbound, so it can be used for a second attempt with a free
  // port.
  uint16_t zero = 0;
  EXPECT_EQ(SI_EADDR_NAVAIL, SiBind(&second, other, 4, &zero));
  SiClose(&second);
}

TEST(SiCalls, PendingConnectCompletes) {
  Listener lis;
  SI_SOCK c;
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, &c));
  ASSERT_EQ(SI_OK, SiSetBlockMode(&c, 0));
  int rc = SiConnect(&c, kLoop4, 4, &lis.port);
  if (rc == SI_ECONN_INPROG) rc = SiPeekPendConn(&c, 5000);
  EXPECT_EQ(SI_OK, rc);
  // Whichever way the connect finished, no error number may remain, not even the one for a connect
  // in progress.
  EXPECT_EQ(0, c.lastError);
  SiClose(&c);
}

TEST(SiCalls, DataPeerCloseAndPeek) {
  Pair p;
  size_t n = 0;
  ASSERT_EQ(SI_OK, SiSend(&p.client, "hello", 5, 0, &n));
  EXPECT_EQ(5u, n);
  EXPECT_EQ(SI_OK, SiPeek(&p.server, SI_PEEK_RD, 5000));
  int pending = 0;
  ASSERT_EQ(SI_OK, SiGetPendDataLen(&p.server, &pending));
  EXPECT_EQ(5, pending);
  char buf[16];
  // The peek takes 2 bytes without consuming them, so the next read still returns all five.
  ASSERT_EQ(SI_OK, SiRecv(&p.server, buf, 2, SI_MSG_PEEK, &n));
  EXPECT_EQ(2u, n);
  ASSERT_EQ(SI_OK, SiRecv(&p.server, buf, sizeof buf, 0, &n));
  EXPECT_EQ(std::string("hello"), std::string(buf, n));
  struct iovec out[2] = {{(void*)"ab", 2}, {(void*)"cde", 3}};
  ASSERT_EQ(SI_OK, SiSendV(&p.client, out, 2, &n));
  EXPECT_EQ(5u, n);
  char x[2], y[8];
  // Buffers are filled in order: x takes the first 2 bytes and the remaining 3 go to y, regardless
  // of where the sender's buffers were split.
  struct iovec in[2] = {{x, sizeof x}, {y, sizeof y}};
  ASSERT_EQ(SI_OK, SiPeek(&p.server, SI_PEEK_RD, 5000));
  ASSERT_EQ(SI_OK, SiRecvV(&p.server, in, 2, &n));
  EXPECT_EQ(5u, n);
  EXPECT_EQ("ab", std::string(x, 2));
  EXPECT_EQ("cde", std::string(y, 3));
  // Nothing waiting: a zero wait times out, a non-blocking read would block.
  EXPECT_EQ(SI_ETIMEOUT, SiPeek(&p.server, SI_PEEK_RD, 0));
  ASSERT_EQ(SI_OK, SiSetBlockMode(&p.server, 0));
  EXPECT_EQ(SI_ETIMEOUT, SiRecv(&p.server, buf, sizeof buf, 0, &n));
  EXPECT_EQ(EAGAIN, p.server.lastError);
  // Orderly close of the peer: readable, a read of 0 bytes is success.
  ASSERT_EQ(SI_OK, SiShutdown(&p.client, 1));
  int prc = SiPeek(&p.server, SI_PEEK_RD, 5000);
  // Either answer is accepted for a peer that has finished sending; the read below decides what
  // the state really is.
  EXPECT_TRUE(prc == SI_OK || prc == SI_EINVAL) << prc;
  // A start value other than 0 shows that the call itself stored the zero length.
  n = 99;
  EXPECT_EQ(SI_OK, SiRecv(&p.server, buf, sizeof buf, 0, &n));
  EXPECT_EQ(0u, n);
}

TEST(SiCalls, PeekOnClosedDescriptor) {
  SI_SOCK s;
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, &s));
  ASSERT_EQ(SI_OK, SiClose(&s));
  // No other descriptor may be opened between the close and this call, or the number could be in
  // use again and valid.
  EXPECT_EQ(SI_EINVAL_SOCK, SiPeek(&s, SI_PEEK_RD, 0));
  EXPECT_EQ(SI_EINVAL_SOCK, SiClose(&s));
  EXPECT_EQ(EBADF, s.lastError);
}

TEST(SiCalls, SigpipeIgnoredAndBrokenSend) {
  // In a child, so that a missing ignore kills only the child.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // An ignored SIGPIPE is inherited across fork, so the default is restored first; otherwise the
    // check could pass without SiInit doing anything.
    signal(SIGPIPE, SIG_DFL);
    // The exit codes 3, 4 and 5 tell the parent which step failed: the initialisation, the signal
    // setting or the send.
    if (SiInit(nullptr) != SI_OK) _exit(3);
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    if (sa.sa_handler != SIG_IGN) _exit(4);
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    // With the other end closed, the send below raises SIGPIPE unless it is ignored, and then
    // fails with EPIPE.
    close(sv[1]);
    SI_SOCK s{sv[0], 1, 1, 0};
    size_t n;
    int rc = SiSend(&s, "x", 1, 0, &n);
    _exit(rc == SI_ECONN_BROKEN && s.lastError == EPIPE ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "child killed by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(SiCalls, SelectAndCloseExec) {
  Pair p;
  static SI_FD_SET rd;
  SiFdZero(&rd);
  SiFdSet(&p.server, &rd);
  int ready = -1;
  // The count is the highest descriptor plus one, as for select itself.
  EXPECT_EQ(SI_OK, SiSelect(p.server.descriptor + 1, &rd, nullptr, nullptr, 0, &ready, nullptr));
  EXPECT_EQ(0, ready);
  size_t n;
  ASSERT_EQ(SI_OK, SiSend(&p.client, "a", 1, 0, &n));
  // The wait above found nothing and cleared the bit, so the descriptor has to be put in again.
  SiFdSet(&p.server, &rd);
  EXPECT_EQ(SI_OK, SiSelect(p.server.descriptor + 1, &rd, nullptr, nullptr, 5000, &ready, nullptr));
  EXPECT_EQ(1, ready);
  EXPECT_EQ(1, SiFdIsSet(&p.server, &rd));
  // Neither 0 nor 1, so the answer must come from the call.
  unsigned char ce = 9;
  ASSERT_EQ(SI_OK, SiSetCloseExec(&p.server, 1));
  ASSERT_EQ(SI_OK, SiGetCloseExec(&p.server, &ce));
  EXPECT_EQ(1, ce);
  ASSERT_EQ(SI_OK, SiSetCloseExec(&p.server, 0));
  ASSERT_EQ(SI_OK, SiGetCloseExec(&p.server, &ce));
  EXPECT_EQ(0, ce);
}

TEST(SiCalls, UnixDomainPathsAndAcceptChecks) {
  char dir[] = "/tmp/sitestXXXXXX";
  // mkdtemp writes the unique name into dir, which therefore has to be a writable array.
  ASSERT_NE(nullptr, mkdtemp(dir));
  char path[SI_UDS_PATH_LEN] = {};
  snprintf(path, sizeof path, "%s/sock", dir);
  SI_SOCK lis, c, srv;
  ASSERT_EQ(SI_OK, SiSocketUDS(SI_SOCK_STREAM, &lis));
  EXPECT_EQ(SI_EINTERN, SiBind(&lis, nullptr, 0, nullptr));  // a path is needed
  // The length given for a path is the fixed field size, not the string length; the array is
  // zeroed, so the rest of it is defined.
  ASSERT_EQ(SI_OK, SiBind(&lis, path, SI_UDS_PATH_LEN, nullptr));
  ASSERT_EQ(SI_OK, SiListen(&lis, 2));
  ASSERT_EQ(SI_OK, SiSocketUDS(SI_SOCK_STREAM, &c));
  ASSERT_EQ(SI_OK, SiConnect(&c, path, SI_UDS_PATH_LEN, nullptr));
  // A buffer that cannot take a path is refused before the connection is
  // taken; the connection is still there for the next accept.
  char small[50];
  EXPECT_EQ(SI_EINTERN, SiAccept(&lis, small, sizeof small, nullptr, &srv));
  // The error is stored in the listener, on which the call was made, as no accepted socket exists
  // yet.
  EXPECT_EQ(2050, lis.lastError);
  char peer[SI_UDS_PATH_LEN];
  ASSERT_EQ(SI_OK, SiAccept(&lis, peer, sizeof peer, nullptr, &srv));
  EXPECT_STREQ("", peer);  // the client is unnamed
  char own[SI_UDS_PATH_LEN];
  ASSERT_EQ(SI_OK, SiGetPeerName(&c, own, sizeof own, nullptr));
  EXPECT_STREQ(path, own);
  SiClose(&c);
  SiClose(&srv);
  SiClose(&lis);
  // Closing a local socket leaves its file behind, and rmdir works only on an empty directory.
  unlink(path);
  rmdir(dir);
}

TEST(SiCalls, LimitsVersionAndErrorTrace) {
  EXPECT_EQ((int)sysconf(_SC_OPEN_MAX), SiGetMaxSockets(0));
  // The expected values are byte-swapped, which holds on a little-endian host.
  EXPECT_EQ(0x3412, SiHtons(0x1234));
  EXPECT_EQ(0x78563412u, SiNtohl(0x12345678u));
  TraceCapture cap(1);
  // The socket is made up and never opened; its number and error are only formatted into the trace
  // line. ECONNRESET is 104 on Linux.
  SI_SOCK s{77, 2, 1, ECONNRESET};
  EXPECT_EQ(0, SiTraceError(&s));
  EXPECT_EQ(0, SiTraceVersion());
  std::string t = cap.Text();
  EXPECT_NE(std::string::npos, t.find("Error: sock 77; error 104 (")) << t;
  EXPECT_NE(std::string::npos, t.find("Component name    : SI (socket interface)")) << t;
  EXPECT_EQ(0, SiExit());
}

// A connected stream socket reports no sender: the bytes are returned and
// the address is left empty, by both receive calls that ask for one.
TEST(SiCalls, ReceiveWithAddressOnConnectedStream) {
  Pair p;
  size_t n = 0;
  ASSERT_EQ(SI_OK, SiSend(&p.client, "stream-bytes", 12, 0, &n));
  ASSERT_EQ(SI_OK, SiPeek(&p.server, SI_PEEK_RD, 5000));
  char buf[32];
  unsigned char from[16];
  // Address and port are prefilled so that an address left empty means cleared, not merely
  // untouched.
  memset(from, 0xAA, sizeof from);
  uint16_t port = 77;
  n = 0;
  // Takes 6 of the 12 bytes; the rest stays in the stream for the message call below.
  ASSERT_EQ(SI_OK, SiRecvFrom(&p.server, buf, 6, 0, from, 16, &port, &n));
  EXPECT_EQ(std::string("stream"), std::string(buf, n));
  const unsigned char none[4] = {};
  EXPECT_EQ(0, memcmp(from, none, 4));
  EXPECT_EQ(0, port);
  struct iovec in = {buf, sizeof buf};
  memset(from, 0xAA, sizeof from);
  port = 77;
  SI_MSG_HDR m{from, 16, &port, &in, 1, nullptr, 0, -1};
  // Reset, so the length checked next is known to come from the second call.
  n = 0;
  ASSERT_EQ(SI_OK, SiRecvMsg(&p.server, &m, 0, &n));
  EXPECT_EQ(std::string("-bytes"), std::string(buf, n));
  EXPECT_EQ(0, memcmp(from, none, 4));
  EXPECT_EQ(0, port);
}

// An address buffer too small for the family is refused before the
// receive: the datagram stays for the next call instead of being taken and
// then reported as a failure.
TEST(SiCalls, ReceiveRefusesSmallAddressBufferBeforeTakingData) {
  DgramPair d;
  SI_SOCK& a = d.a;
  SI_SOCK& b = d.b;
  unsigned char* lo6 = d.lo6;
  uint16_t pa = d.pa;
  size_t n = 0;
  ASSERT_EQ(SI_OK, SiSendTo(&b, "first", 5, 0, lo6, 16, &pa, &n));
  ASSERT_EQ(SI_OK, SiSendTo(&b, "second", 6, 0, lo6, 16, &pa, &n));
  ASSERT_EQ(SI_OK, SiPeek(&a, SI_PEEK_RD, 5000));
  // Never wait: without the check the datagrams are gone.
  char buf[32];
  unsigned char from[16];
  uint16_t port = 0;
  // 4 would be enough for IPv4, but the family here is IPv6; 15 is one byte short of the 16
  // needed.
  for (int small : {2, 4, 15}) {
    n = 99;
    EXPECT_EQ(SI_EINTERN, SiRecvFrom(&a, buf, sizeof buf, MSG_DONTWAIT, from, small, &port, &n)) << small;
    EXPECT_EQ(SI_LASTERR_INTERNAL, a.lastError);
    // A refused receive does not touch the caller's length.
    EXPECT_EQ(99u, n);
  }
  ASSERT_EQ(SI_OK, SiRecvFrom(&a, buf, sizeof buf, MSG_DONTWAIT, from, 16, &port, &n));
  // The datagrams come out in the order they were sent, so getting the first one now shows that
  // none of the three refused calls consumed it.
  EXPECT_EQ(std::string("first"), std::string(buf, n));
  struct iovec in = {buf, sizeof buf};
  SI_MSG_HDR small{from, 8, &port, &in, 1, nullptr, 0, -1};
  n = 99;
  EXPECT_EQ(SI_EINTERN, SiRecvMsg(&a, &small, MSG_DONTWAIT, &n));
  EXPECT_EQ(99u, n);
  SI_MSG_HDR r{from, 16, &port, &in, 1, nullptr, 0, -1};
  ASSERT_EQ(SI_OK, SiRecvMsg(&a, &r, MSG_DONTWAIT, &n));
  EXPECT_EQ(std::string("second"), std::string(buf, n));
}

TEST(SiCalls, SelectCountBoundedByTheBitmap) {
  static SI_FD_SET rd;
  SiFdZero(&rd);
  int ready = -1, err = 0;
  // One above the bitmap, far above it, and negative. The full size itself is accepted at the end
  // of the test.
  for (int count : {SI_FD_SETSIZE + 1, 1 << 20, -1}) {
    TraceCapture cap(1);
    EXPECT_EQ(SI_EINVAL, SiSelect(count, &rd, nullptr, nullptr, 0, &ready, &err)) << count;
    EXPECT_EQ(EINVAL, err);
    // One error line, ending with the place of the call that wrote it.
    EXPECT_TRUE(SiHasLine(cap.Text(), SiErrorLine("SiSelect: descriptor count " + std::to_string(count) +
                                                      " out of range (0.." + std::to_string(SI_FD_SETSIZE) + ")",
                                                  "siux", "\"%s: descriptor count %d out of range")))
        << cap.Text();
  }
  // The refused calls left the count alone, although they did store an error number.
  EXPECT_EQ(-1, ready);
  EXPECT_EQ(SI_OK, SiSelect(SI_FD_SETSIZE, &rd, nullptr, nullptr, 0, &ready, nullptr));
  EXPECT_EQ(0, ready);
}

TEST(SiCalls, DatagramsAndMessages) {
  SI_SOCK a, b;
  ASSERT_EQ(SI_OK, SiSocketIPv6(SI_SOCK_DGRAM, &a));
  ASSERT_EQ(SI_OK, SiSocketIPv6(SI_SOCK_DGRAM, &b));
  unsigned char lo6[16] = {};
  lo6[15] = 1;
  uint16_t zero = 0, pa = 0;
  ASSERT_EQ(SI_OK, SiBind(&a, lo6, 16, &zero));
  ASSERT_EQ(SI_OK, SiBind(&b, lo6, 16, &zero));
  ASSERT_EQ(SI_OK, SiGetSockName(&a, nullptr, 0, &pa));
  size_t n = 0;
  ASSERT_EQ(SI_OK, SiSendTo(&b, "dgram", 5, 0, lo6, 16, &pa, &n));
  char buf[32];
  unsigned char from[16];
  uint16_t fromPort = 0, pb = 0;
  ASSERT_EQ(SI_OK, SiRecvFrom(&a, buf, sizeof buf, 0, from, 16, &fromPort, &n));
  ASSERT_EQ(SI_OK, SiGetSockName(&b, nullptr, 0, &pb));
  EXPECT_EQ(std::string("dgram"), std::string(buf, n));
  EXPECT_EQ(0, memcmp(from, lo6, 16));
  // The sender's port matches what b reports for itself, both in network order.
  EXPECT_EQ(pb, fromPort);
  // Message calls: two buffers out, the sender's address back.
  struct iovec out[2] = {{(void*)"ab", 2}, {(void*)"cd", 2}};
  // Two buffers are sent as one datagram, which is why the receive below gets all four bytes in a
  // single buffer.
  SI_MSG_HDR m{lo6, 16, &pa, out, 2, nullptr, 0, 0};
  ASSERT_EQ(SI_OK, SiSendMsg(&b, &m, 0, &n));
  EXPECT_EQ(4u, n);
  // An address of the wrong length for the family is refused, nothing sent.
  SI_MSG_HDR bad{lo6, 4, &pa, out, 2, nullptr, 0, 0};
  EXPECT_EQ(SI_EINTERN, SiSendMsg(&b, &bad, 0, &n));
  EXPECT_EQ(SI_LASTERR_INTERNAL, b.lastError);
  // An address without its port is refused as SiSendTo refuses it: no
  // message goes to port 0.
  SI_MSG_HDR noPort{lo6, 16, nullptr, out, 2, nullptr, 0, 0};
  // Cleared before each refusal, since all of them leave the same number and an older one would
  // hide a missing update.
  b.lastError = 0;
  EXPECT_EQ(SI_EINTERN, SiSendMsg(&b, &noPort, 0, &n));
  EXPECT_EQ(SI_LASTERR_INTERNAL, b.lastError);
  b.lastError = 0;
  EXPECT_EQ(SI_EINTERN, SiSendTo(&b, "ab", 2, 0, lo6, 16, nullptr, &n));
  EXPECT_EQ(SI_LASTERR_INTERNAL, b.lastError);
  struct iovec in = {buf, sizeof buf};
  unsigned char from2[16];
  uint16_t fromPort2 = 0;
  SI_MSG_HDR r{from2, 16, &fromPort2, &in, 1, nullptr, 0, -1};
  ASSERT_EQ(SI_OK, SiRecvMsg(&a, &r, 0, &n));
  // This is the next datagram waiting, holding exactly the four bytes of the accepted message.
  EXPECT_EQ(std::string("abcd"), std::string(buf, n));
  EXPECT_EQ(pb, fromPort2);
  // The header went in with -1; a 0 shows that the receive stored its flags, with no truncation
  // reported.
  EXPECT_EQ(0, r.flags);
  SiClose(&a);
  SiClose(&b);
}

}  // namespace
