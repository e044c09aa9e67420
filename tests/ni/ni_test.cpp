// Network-interface return codes and their mapping from socket-layer
// failures on loopback, node-address texts, the parser's messages, route
// text masking, the fixed-record table, and the name buffers through their
// cache-only paths (no name is sent to a resolver here).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tracecapture.h"
#include "errrec.h"
#include "ft.h"
#include "nixxhs.h"
#include "nitab.h"
#include "nixxpub.h"

namespace {

NI_NODEADDR Addr(const char* text) {
  NI_NODEADDR a;
  EXPECT_EQ(0, NiStrToAddr(&a, text)) << text;
  return a;
}

NI_NODEADDR Mask(int ones) {
  NI_NODEADDR m{};
  for (int i = 0; i < 16; ++i) {
    int b = ones - 8 * i;
    m.addr[i] = b >= 8 ? 0xFF : b > 0 ? (unsigned char)(0xFF << (8 - b)) : 0;
  }
  return m;
}

std::string Detail() { return ErrGetFld(ERR_FLD_DETAIL); }

TEST(NiErr, NamesAndTexts) {
  TraceCapture cap(1);
  for (int code : {0, -9, -14, -23, -103}) {
    EXPECT_STREQ("*** ERROR ***", NiIErrorText(code, tf)) << code;
  }
  EXPECT_EQ(5u, [&] {
    std::string t = cap.Text();
    size_t n = 0;
    for (size_t p = t.find("NiIErrorText: unknown error"); p != std::string::npos;
         p = t.find("NiIErrorText: unknown error", p + 1))
      ++n;
    return n;
  }());
  EXPECT_STREQ("*** ERROR ***", NiIErrorName(-25, tf));
  EXPECT_STREQ("ZOR_O_K", NiIErrorName(0, tf));
  EXPECT_STREQ("NIECALL", NiErrName(-24));
  EXPECT_STREQ("hostname '%s' unknown", NiIErrorText(-2, tf));
  EXPECT_STREQ(NiIErrorText(-7, tf), NiIErrorText(-8, tf));
  EXPECT_STREQ("route canceled by administator", NiIErrorText(-97, tf));
  EXPECT_EQ('.', NiIAddrPortSep("fe80::1"));
  EXPECT_EQ(':', NiIAddrPortSep("10.1.2.3"));
  EXPECT_EQ(':', NiIAddrPortSep("::ffff:10.1.2.3"));
  SI_SOCK s{0, 10, 2, 0};
  EXPECT_STREQ("IPv6", NiISockFamilyName(&s));
  EXPECT_STREQ("DATAGRAM", NiISockTypeName(&s));
  EXPECT_STREQ("IPPROTO_IPV6", NiIOptLevelName(41));
  EXPECT_STREQ("SO_REUSEADDR", NiIOptName(2));  // listed before SO_REUSEPORT
  EXPECT_STREQ("SO_ERROR", NiIOptName(4));
  EXPECT_STREQ("UDS,IPv4", NiIProtoFamName(3));
  EXPECT_STREQ("unknown", NiIProtoFamName(8));
}

// Real socket-layer failures on loopback through the mapping.
TEST(NiErr, SocketFailuresMapped) {
  const unsigned char lo[4] = {127, 0, 0, 1};
  uint16_t zero = 0, port = 0;
  SI_SOCK lis;
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, &lis));
  ASSERT_EQ(SI_OK, SiBind(&lis, lo, 4, &zero));
  ASSERT_EQ(SI_OK, SiGetSockName(&lis, nullptr, 0, &port));
  // Port in use: NIESERV_USED naming the address.
  SI_SOCK dup;
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, &dup));
  int sirc = SiBind(&dup, lo, 4, &port);
  ASSERT_EQ(SI_EPORT_INUSE, sirc);
  ErrClear();
  EXPECT_EQ(NIESERV_USED, NiISiErrorToNiRc(sirc, SI_FN_BIND, nullptr, &dup, dup.lastError, nullptr, lo,
                                           &port, "NiITest", "ni_test", 1, 1));
  char want[64];
  snprintf(want, sizeof want, "service '127.0.0.1:%u' in use", ntohs(port));
  EXPECT_STREQ(want, ErrGetFld(ERR_FLD_ERRTEXT));
  EXPECT_STREQ("bind", ErrGetFld(ERR_FLD_SYSCALL));
  EXPECT_STREQ("-4", ErrGetFld(ERR_FLD_RC));
  // An address that is not ours: NIEMYHOST_VERIFY.
  const unsigned char other[4] = {192, 0, 2, 1};
  sirc = SiBind(&dup, other, 4, &zero);
  ASSERT_EQ(SI_EADDR_NAVAIL, sirc);
  EXPECT_EQ(NIEMYHOST_VERIFY, NiISiErrorToNiRc(sirc, SI_FN_BIND, nullptr, &dup, dup.lastError, nullptr,
                                               other, &zero, "NiITest", "ni_test", 1, 1));
  // Refused connect: NIECONN_REFUSED; recorded only when bit 39 or 61 asks.
  SiClose(&lis);  // bound, never listening: connects are refused
  SI_SOCK c;
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, &c));
  sirc = SiConnect(&c, lo, 4, &port);
  ASSERT_EQ(SI_ECONN_REFUSE, sirc);
  uint64_t saved = niTraceMask;
  niTraceMask &= ~((1ULL << 39) | (1ULL << 61));
  ErrClear();
  EXPECT_EQ(NIECONN_REFUSED, NiISiErrorToNiRc(sirc, SI_FN_CONNECT, nullptr, &c, c.lastError, nullptr, lo,
                                              &port, "NiITest", "ni_test", 1, 1));
  EXPECT_EQ(0, ErrIsSet());
  niTraceMask = saved;
  EXPECT_EQ(NIECONN_REFUSED, NiISiErrorToNiRc(sirc, SI_FN_CONNECT, nullptr, &c, c.lastError, nullptr, lo,
                                              &port, "NiITest", "ni_test", 1, 1));
  EXPECT_EQ(1, ErrIsSet());
  EXPECT_STREQ("connect", ErrGetFld(ERR_FLD_SYSCALL));
  EXPECT_EQ(0u, std::string(ErrGetFld(ERR_FLD_DETAIL)).find("NiPConnect: 127.0.0.1:"));
  SiClose(&c);
  SiClose(&dup);
}

TEST(NiErr, DescriptorLimitMapped) {
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
  std::vector<SI_SOCK> socks;
  struct rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  int sirc = SI_OK;
  SI_SOCK s;
  for (int i = 0; i < 200 && sirc == SI_OK; ++i) {
    sirc = SiSocketIPv4(SI_SOCK_STREAM, &s);
    if (sirc == SI_OK) socks.push_back(s);
  }
  setrlimit(RLIMIT_NOFILE, &old);
  for (SI_SOCK& x : socks) SiClose(&x);
  ASSERT_EQ(SI_EMFILE, sirc);
  ErrClear();
  niTraceMask |= 1ULL << 61;
  EXPECT_EQ(NIEINVAL, NiISiErrorToNiRc(sirc, SI_FN_SOCKET, nullptr, &s, s.lastError, nullptr, nullptr,
                                       nullptr, "NiITest", "ni_test", 1, 1));
  EXPECT_STREQ("socket", ErrGetFld(ERR_FLD_SYSCALL));
  EXPECT_STREQ("-8", ErrGetFld(ERR_FLD_RC));
}

int FakeHdlInfo(const void* pHdl, NI_HDL_ERRINFO* info) {
  info->hdl = *static_cast<const int*>(pHdl);
  info->traceFile = tf;
  info->isListen = 0;
  info->peerAddr = NI_ADDR_LOCAL_INIT;
  info->peerPort = htons(3299);
  return 0;
}

// A loopback listener, a socket connected to it and the accepted end; port
// is the listener's, in network order.
static void loopbackPair(SI_SOCK* lis, SI_SOCK* c, SI_SOCK* srv, uint16_t* port) {
  const unsigned char lo[4] = {127, 0, 0, 1};
  uint16_t zero = 0;
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, lis));
  ASSERT_EQ(SI_OK, SiBind(lis, lo, 4, &zero));
  ASSERT_EQ(SI_OK, SiListen(lis, 1));
  ASSERT_EQ(SI_OK, SiGetSockName(lis, nullptr, 0, port));
  ASSERT_EQ(SI_OK, SiSocketIPv4(SI_SOCK_STREAM, c));
  ASSERT_EQ(SI_OK, SiConnect(c, lo, 4, port));
  ASSERT_EQ(SI_OK, SiAccept(lis, nullptr, 0, nullptr, srv));
}

// A broken connection of a handle: trace line into the handle's trace file
// and both ends of the socket in the location text.
TEST(NiErr, BrokenConnectionOfAHandle) {
  uint16_t port = 0, cport = 0;
  SI_SOCK lis, c, srv;
  ASSERT_NO_FATAL_FAILURE(loopbackPair(&lis, &c, &srv, &port));
  ASSERT_EQ(SI_OK, SiGetSockName(&c, nullptr, 0, &cport));
  niIHdlErrInfo = FakeHdlInfo;
  int hdl = 8;
  {
    TraceCapture cap(1);
    ErrClear();
    EXPECT_EQ(NIECONN_BROKEN, NiISiErrorToNiRc(SI_ECONN_BROKEN, SI_FN_SEND, &hdl, &c, 32, "x=1", nullptr,
                                               nullptr, "NiITest", "ni_test", 7, 1));
    std::string t = cap.Text();
    EXPECT_NE(std::string::npos, t.find("NiITest: SiSend failed for hdl 8/sock")) << t;
    EXPECT_NE(std::string::npos, t.find("(SI_ECONN_BROKEN/32; I4; ST; x=1)")) << t;
    char want[96];
    snprintf(want, sizeof want, "NiITest: P=127.0.0.1:%u; L=127.0.0.1:%u", ntohs(port), ntohs(cport));
    EXPECT_EQ(std::string(want), Detail());
    EXPECT_STREQ("send", ErrGetFld(ERR_FLD_SYSCALL));
    EXPECT_STREQ("32", ErrGetFld(ERR_FLD_ERRNO));
  }
  {
    // Closed gate of the SI trace mask (and no forced recording by bit 61):
    // neither recorded nor traced.
    uint64_t saved = niSiTraceMask, savedNi = niTraceMask;
    niSiTraceMask &= ~(1ULL << 10);
    niTraceMask &= ~(1ULL << 61);
    TraceCapture cap(1);
    ErrClear();
    EXPECT_EQ(NIECONN_BROKEN, NiISiErrorToNiRc(SI_ECONN_BROKEN, SI_FN_SEND, &hdl, &c, 32, nullptr, nullptr,
                                               nullptr, "NiITest", "ni_test", 7, 1));
    EXPECT_EQ(0, ErrIsSet());
    EXPECT_EQ("", cap.Text());
    // Error information set before is kept as it was.
    NiISetErr("ni_test", 1, NIETIMEOUT, nullptr, "%s: earlier", "NiITest");
    NiISiErrorToNiRc(SI_ECONN_BROKEN, SI_FN_SEND, &hdl, &c, 32, nullptr, nullptr, nullptr, "NiITest",
                     "ni_test", 7, 1);
    EXPECT_STREQ("-5", ErrGetFld(ERR_FLD_RC));
    EXPECT_EQ("NiITest: earlier", Detail());
    niSiTraceMask = saved;
    niTraceMask = savedNi;
  }
  niIHdlErrInfo = nullptr;
  SiClose(&c);
  SiClose(&srv);
  SiClose(&lis);
}

TEST(NiAddr, TextsAndMasks) {
  char b16[16], b15[15], b46[46];
  EXPECT_EQ(0, NiAddrToStr(nullptr, b16, sizeof b16));
  EXPECT_STREQ("0.0.0.0", b16);
  EXPECT_EQ(NIEINVAL, NiAddrToStr(nullptr, b15, sizeof b15));
  NI_NODEADDR v4 = Addr("::ffff:10.1.2.3");
  EXPECT_EQ(0, NiAddrToStr(&v4, b16, sizeof b16));
  EXPECT_STREQ("10.1.2.3", b16);
  NI_NODEADDR lo6 = Addr("::1");
  EXPECT_EQ(NIEINVAL, NiAddrToStr(&lo6, b16, sizeof b16));
  EXPECT_EQ("NiAddrToStr: parameter invalid (bufferLen < NI_NODEADDR_STR_LEN)", Detail());
  EXPECT_EQ(0, NiAddrToStr(&lo6, b46, sizeof b46));
  EXPECT_STREQ("::1", b46);
  EXPECT_STREQ("<ERR>", NiAddrToStr2(&lo6, b16, sizeof b16));

  char m[NI_ADDRMASK_STR_LEN];
  NI_NODEADDR net = Addr("10.1.0.0");
  struct {
    NI_NODEADDR mask;
    const char* text;
  } cases[] = {
      {Mask(112), "10.1.0.0/16"},
      {Mask(0), "10.1.0.0/0"},
      {Mask(128), "10.1.0.0/32"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(0, NiAddrMaskToStr(&net, &c.mask, m, sizeof m));
    EXPECT_STREQ(c.text, m);
  }
  NI_NODEADDR odd = Mask(96);
  odd.addr[12] = 255;
  odd.addr[14] = 255;
  EXPECT_EQ(0, NiAddrMaskToStr(&net, &odd, m, sizeof m));
  EXPECT_STREQ("10.1.0.0/255.0.255.0", m);
  NI_NODEADDR odd6 = Mask(16);
  odd6.addr[3] = 0xFF;
  NI_NODEADDR n6 = Addr("2001:db8::");
  EXPECT_EQ(0, NiAddrMaskToStr(&n6, &odd6, m, sizeof m));
  EXPECT_STREQ("2001:db8::/ffff:ff::", m);
  EXPECT_EQ(NIEINVAL, NiAddrMaskToStr(&n6, &odd6, m, 91));

  NI_NODEADDR zeros{};
  EXPECT_EQ(1, NiAddrMatch(&v4, &lo6, &zeros));
  NI_NODEADDR m104 = Mask(104);
  NI_NODEADDR a2 = Addr("10.200.1.1");
  EXPECT_EQ(1, NiAddrMatch(&v4, &a2, &m104));
  NI_NODEADDR m112 = Mask(112);
  EXPECT_EQ(0, NiAddrMatch(&v4, &a2, &m112));
  EXPECT_EQ(0, NiAddrMatch(nullptr, &a2, &m112));

  char s6[6], s5[5];
  EXPECT_EQ(0, NiServToStr(65535, s6, sizeof s6));
  EXPECT_STREQ("65535", s6);
  EXPECT_EQ(NIEINVAL, NiServToStr(65535, s5, sizeof s5));
  EXPECT_STREQ("<ERR>", NiServToStr2(1, s5, sizeof s5));
  uint16_t port = 9;
  EXPECT_EQ(NIEINVAL, NiServToNo(std::string(32, '7').c_str(), &port));
  EXPECT_EQ(0, NiServToNo("3200", &port));
  EXPECT_EQ(3200, port);
  EXPECT_EQ(NiNodeAddrToIPv4(&v4), NiNodeAddrToIPv4(&v4));
  NI_NODEADDR back = NiIPv4ToNodeAddr(NiNodeAddrToIPv4(&v4));
  EXPECT_EQ(0, memcmp(&back, &v4, 16));
}

TEST(NiAddr, ParserMessages) {
  struct {
    const char* text;
    const char* detail;
  } cases[] = {
      {"1:2:3:4:5:6:7::", "NiStrToAddrMask: invalid length of '1:2:3:4:5:6:7::' (7)"},
      {"1::2::3", "NiStrToAddrMask: invalid multiple group in '1::2::3'"},
      {"10", "NiStrToAddrMask: invalid length of '10' (13)"},
      {"10.1.2.3/33", "NiStrToAddrMask: invalid prefix in '10.1.2.3/33' (33)"},
      {"fe80::/129", "NiStrToAddrMask: invalid prefix in 'fe80::/129' (129)"},
      {"2001:db8/48", "NiStrToAddrMask: invalid prefix in '2001:db8/48' (48)"},
      {"192.168.1.256", "NiStrToAddrMask: invalid value in '192.168.1.256' (15;256)"},
      {"10.1.*.*/16", "NiStrToAddrMask: invalid wildcards in '10.1.*.*/16'"},
      {"1.2.3.4.5", "NiStrToAddrMask: invalid character in '1.2.3.4.5' (16)"},
      {"1.2.3456.4", "NiStrToAddrMask: invalid character in '1.2.3456.4' (14;4)"},
  };
  for (auto& c : cases) {
    NI_NODEADDR a, m;
    ErrClear();
    EXPECT_EQ(NIEINVAL, NiStrToAddrMask(c.text, &a, &m, nullptr)) << c.text;
    EXPECT_EQ(c.detail, Detail()) << c.text;
  }
  std::string fifty(50, '1');
  NI_NODEADDR a, m;
  EXPECT_EQ(NIEINVAL, NiStrToAddrMask(fifty.c_str(), &a, &m, nullptr));
  EXPECT_NE(std::string::npos, Detail().find("invalid string length"));
  EXPECT_EQ(NIEINVAL, NiStrToAddr(&a, "10.0.0.0/8"));
  EXPECT_EQ("NiStrToAddr: address '10.0.0.0/8' with subnet prefix", Detail());
  EXPECT_EQ(1, NiAddrStrMatch("::ffff:10.1.2.3", "10.1.2.3"));
  EXPECT_EQ(0, NiAddrStrMatch("10.1.2.3", "10.1.2.4"));
  EXPECT_EQ(0, NiAddrStrMatch("10.1.2.3", "10.1.2.0/24"));
}

TEST(NiAddr, SecStrMasksPasswords) {
  struct {
    const char* in;
    int extra;  // buffer length beyond the input's
    const char* out;
  } cases[] = {
      {"/H/host1/W/a/H/host2/P/b/S/3299", 100, "/H/host1/W/***/H/host2/P/***/S/3299"},
      {"/H/host1/W/a/H/host2/P/b/S/3299", 1, "/H/host1/W//H/host2/P//S/3299"},
      {"/H/h/P/", 10, "/H/h/P/***"},
      {"/H/h/P/secret", 1, "/H/h/P/***"},
      {"/H/plain/S/1", 1, "/H/plain/S/1"},
      // The parser takes a password with '/' in it up to the next hop:
      // it is masked whole.
      {"/H/gw/P/se/cretSeCrEt/H/x", 100, "/H/gw/P/***/H/x"},
      {"/H/gw/S/1/P/a/b/S/c", 100, "/H/gw/S/1/P/***"},
      {"/H/gw/W/se/cret/H/x/S/1/P/p/w", 100, "/H/gw/W/***/H/x/S/1/P/***"},
      // "/P/" before "/S/" is part of the host: masked up to its '/'.
      {"/H/h/P/x/S/s", 100, "/H/h/P/***/S/s"},
      // A host or service named P or W: the marker that the parser cuts
      // shares its first '/' with the one before it, and its password is
      // masked, not the name.
      {"/H/P/P/secret", 100, "/H/P/P/***"},
      {"/H/P/P/secret", 1, "/H/P/P/***"},
      {"/H/W/P/secret/H/target", 100, "/H/W/P/***/H/target"},
      {"/H/W/P/secret/H/target", 1, "/H/W/P/***/H/target"},
      {"/H/router/S/3299/H/target/S/P/P/secret", 100, "/H/router/S/3299/H/target/S/P/P/***"},
      {"/H/P/W/carried/H/target/S/1", 100, "/H/P/W/***/H/target/S/1"},
      {"/H/a/S/P/W/carried/H/target", 1, "/H/a/S/P/W/***/H/target"},
      // "/P/" comes before "/W/" in a hop: host "H/W" and its password,
      // nothing carried to the next hop; a host ending in '/' before
      // "/P/P/" has the password "P/..." masked whole.
      {"/H/H/W/P/secret/H/x", 100, "/H/H/W/P/***/H/x"},
      {"/H/H/W/P/***/H/x//P/P/***/H/sec", 100, "/H/H/W/P/***/H/x//P/***/H/sec"},
      {"/H/x//P/P/secret", 1, "/H/x//P/***"},
  };
  for (auto& c : cases) {
    size_t len = strlen(c.in) + 1 + (size_t)c.extra - 1;
    std::vector<char> out(len);
    EXPECT_EQ(0, NiSecStr2(c.in, out.data(), (int)len)) << c.in;
    EXPECT_STREQ(c.out, out.data()) << c.in;
  }
  char small[4];
  ErrClear();
  EXPECT_EQ(NIETOO_SMALL, NiSecStr2("/P/abc", small, sizeof small));
  EXPECT_STREQ("-8", ErrGetFld(ERR_FLD_RC));
}

// Where the route parser cuts a password, hop by hop: the offset of its
// marker ("/P/", or "/W/" for the next hop's) and the end of its hop.
std::vector<std::pair<size_t, size_t>> ParsedPasswordMarks(const std::string& t) {
  std::vector<std::pair<size_t, size_t>> marks;
  if (t.compare(0, 3, "/H/") != 0) return marks;
  size_t hs = 3;
  bool carried = false;
  for (;;) {
    size_t he = t.find("/H/", hs);
    size_t hopEnd = he == std::string::npos ? t.size() : he;
    std::string hop = t.substr(hs, hopEnd - hs);
    size_t s = hop.find("/S/");
    size_t where = s == std::string::npos ? 0 : s + 3;
    size_t p = carried ? std::string::npos : hop.find("/P/", where);
    size_t w = p != std::string::npos ? std::string::npos : hop.find("/W/", where);
    carried = w != std::string::npos;
    if (p != std::string::npos || w != std::string::npos) marks.push_back({hs + (p != std::string::npos ? p : w), hopEnd});
    if (he == std::string::npos) return marks;
    hs = he + 3;
  }
}

// The masker as it read before it was made to scan once: every search from
// the start of the text; a marker found there yields to a password marker
// of the parser that it overlaps, and such a password is masked to the end
// of its hop. Kept here as the reference of what is masked.
int ReferenceSecStr(const char* in, char* out, int bufLen) {
  size_t inLen = strlen(in);
  if (bufLen <= 0 || inLen >= (size_t)bufLen) return NIETOO_SMALL;
  long spare = (long)bufLen - (long)inLen - 1;
  const char* p = in;
  char* o = out;
  const char* inEnd = in + inLen;
  bool route = strncmp(in, "/H/", 3) == 0;
  auto marks = ParsedPasswordMarks(in);
  auto parsedAt = [&](const char* at) -> const std::pair<size_t, size_t>* {
    for (auto& mk : marks)
      if (in + mk.first == at) return &mk;
    return nullptr;
  };
  for (;;) {
    const char* m1 = strstr(p, "/P/");
    const char* m2 = strstr(p, "/W/");
    const char* m = m1 == nullptr ? m2 : (m2 == nullptr || m1 < m2 ? m1 : m2);
    if (m == nullptr) {
      memcpy(o, p, strlen(p) + 1);
      return 0;
    }
    if (parsedAt(m + 2) != nullptr) m += 2;
    const auto* parsed = parsedAt(m);
    size_t upTo = (size_t)(m - p) + 3;
    memcpy(o, p, upTo);
    o += upTo;
    p = m + 3;
    const char* end = strchr(p, '/');
    if (end == nullptr) end = inEnd;
    if (parsed != nullptr) {
      end = in + parsed->second;
    } else if (route) {
      const char* hopStart = in + 3;
      for (const char* q = strstr(in + 3, "/H/"); q != nullptr && q + 3 <= m; q = strstr(q + 3, "/H/"))
        hopStart = q + 3;
      const char* hopEnd = strstr(p, "/H/");
      if (hopEnd == nullptr) hopEnd = inEnd;
      const char* sMark = strstr(hopStart, "/S/");
      const char* where = sMark != nullptr && sMark + 3 <= hopEnd ? sMark + 3 : hopStart;
      if (m >= where) end = hopEnd;
    }
    size_t pw = (size_t)(end - p);
    spare += (long)pw;
    p += pw;
    if (spare >= 3) {
      memcpy(o, "***", 3);
      o += 3;
      spare -= 3;
    }
    *o = 0;
  }
}

TEST(NiAddr, SecStrAgreesWithReferenceMasker) {
  // Texts put together from markers and letters, overlapping markers
  // ("/H/H/", "/P/H/") included; every buffer slack from 1 to 12.
  static const char* const pieces[] = {"/H/", "/S/", "/P/", "/W/", "/", "H", "P", "a", "bc", "/H", "S/"};
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  int compared = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string text = n % 3 == 0 ? "" : "/H/";
    int count = 1 + (int)(next() % 12);
    for (int i = 0; i < count; ++i) text += pieces[next() % (sizeof pieces / sizeof pieces[0])];
    for (int slack = 1; slack <= 12; slack += 1 + (int)(next() % 4)) {
      int len = (int)text.size() + slack;
      std::vector<char> want(len), got(len);
      ASSERT_EQ(0, ReferenceSecStr(text.c_str(), want.data(), len)) << text;
      ASSERT_EQ(0, NiSecStr2(text.c_str(), got.data(), len)) << text;
      ASSERT_STREQ(want.data(), got.data()) << text << " slack " << slack;
      ++compared;
    }
  }
  EXPECT_GT(compared, 20000);
}

// Every character that the route parser takes as a password is masked: a
// change of one such character (to one that forms no marker) leaves the
// masked text as it was, over random routes made of marker letters.
TEST(NiAddr, SecStrHidesEveryParsedPasswordCharacter) {
  static const char kAlphabet[] = "/HSPWab";
  unsigned seed = 4242;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  struct Hop {
    std::string host, serv, pw;
    bool operator==(const Hop&) const = default;
  };
  auto parse = [](const std::string& t) {
    std::vector<Hop> hops;
    static NI_ROUTE r;
    if (NiBufIHostToRoute(t.c_str(), "3200", 0, nullptr, &r) != 0) return hops;
    uint32_t off = 0;
    for (int i = 0; i < r.hops; ++i) {
      char h[64], s[32], p[113];
      if (NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr) != 0) break;
      hops.push_back({h, s, p});
    }
    return hops;
  };
  auto mask = [](const std::string& t, int slack) {
    std::vector<char> out(t.size() + (size_t)slack);
    EXPECT_EQ(0, NiSecStr2(t.c_str(), out.data(), (int)out.size())) << t;
    return std::string(out.data());
  };
  // Half of the routes also take whole markers as pieces, so that hops
  // that carry a password through "/W/" to the next come up often (about
  // one route in nine, against one in two thousand from letters alone).
  static const char* const kMarkers[] = {"/H/", "/S/", "/P/", "/W/"};
  int checked = 0;
  for (int n = 0; n < 40000; ++n) {
    std::string text = "/H/";
    int len = 1 + (int)(next() % 24);
    for (int i = 0; i < len; ++i) {
      unsigned r = next();
      if (n >= 20000 && r % 4 == 0)
        text += kMarkers[(r >> 3) % 4];
      else
        text += kAlphabet[(n >= 20000 ? r >> 5 : r) % 7];
    }
    auto hops = parse(text);
    for (size_t i = 3; i < text.size(); ++i) {
      std::string other = text;
      // With whole markers as pieces, the masker may hide more of what is
      // no password as the text around changes: there the changed
      // character, a byte found nowhere else, must just never show.
      bool pieces = n >= 20000;
      other[i] = pieces ? '\x01' : text[i] == 'a' ? 'b' : 'a';
      auto otherHops = parse(other);
      if (otherHops.size() != hops.size()) continue;
      bool samePlaces = true, samePasswords = true;
      for (size_t k = 0; k < hops.size(); ++k) {
        samePlaces = samePlaces && hops[k].host == otherHops[k].host && hops[k].serv == otherHops[k].serv;
        samePasswords = samePasswords && hops[k].pw == otherHops[k].pw;
      }
      if (!samePlaces || samePasswords) continue;  // not a password character
      for (int slack : {1, 2, 4, 100}) {
        std::string a = mask(text, slack), b = mask(other, slack);
        if (pieces)
          ASSERT_EQ(std::string::npos, b.find('\x01'))
              << "character " << i << " of " << text << " shows through, slack " << slack;
        else
          ASSERT_EQ(a, b) << "character " << i << " of " << text << " shows through, slack " << slack;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 3000);
}

// Masking scans the text once: a route of a megabyte and more is masked,
// and refused by the connect, within a CPU limit that is generous for a
// linear scan and far too small for one that searches from the start at
// every marker (which needs minutes here). The work runs in a child
// process under the limit; the system ends it with SIGXCPU when exceeded.
TEST(NiAddr, MaskingLongRoutesScansOnce) {
  struct {
    const char* hop;
    bool connect;
  } cases[] = {{"/H/a/P/x", true}, {"/H/a/W/x", false}, {"/H/a/S/b/P/x", false}, {"/H/a/S/b/W/x/P/y", false},
               {"/H/P/P/x", false}, {"/H/a/S/W/W/x", false}};
  for (auto& c : cases) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += c.hop;
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit rl = {10, 11};
      setrlimit(RLIMIT_CPU, &rl);
      std::vector<char> out(2 * text.size() + 4);
      if (NiSecStr2(text.c_str(), out.data(), (int)out.size()) != 0) _exit(2);
      // Every hop's password is masked.
      if (strstr(out.data(), "/x") != nullptr || strstr(out.data(), "/y") != nullptr) _exit(3);
      if (c.connect) {
        NI_HDL h = 5;
        // Too many hops for the route record: refused before any connect.
        if (NiRawHandle(text.c_str(), "1", 1000, &h) != NIETOO_SMALL || h != -1) _exit(4);
      }
      _exit(0);
    }
    int st = 0;
    ASSERT_EQ(child, waitpid(child, &st, 0));
    EXPECT_TRUE(WIFEXITED(st)) << c.hop << (WIFSIGNALED(st) ? " ended by signal " + std::to_string(WTERMSIG(st)) : "");
    if (WIFEXITED(st)) {
      EXPECT_EQ(0, WEXITSTATUS(st)) << c.hop;
    }
  }
}

TEST(NiAddr, ConvSocketAddresses) {
  SI_SOCK s4{-1, 2, 1, 0};
  const unsigned char b[4] = {10, 1, 2, 3};
  uint16_t pn = htons(3299), ph = 0;
  NI_NODEADDR a;
  EXPECT_EQ(0, NiConvSiAddr(&s4, b, 4, &pn, &a, &ph, nullptr, 0));
  EXPECT_EQ(3299, ph);
  NI_NODEADDR want = Addr("10.1.2.3");
  EXPECT_EQ(0, memcmp(&a, &want, 16));
  EXPECT_EQ(NIEINVAL, NiConvSiAddr(&s4, b, 3, &pn, &a, &ph, nullptr, 0));
  char path[108];
  EXPECT_EQ(NIEINVAL, NiConvSiAddr(&s4, b, 4, &pn, &a, &ph, path, 107));
  SI_SOCK su{-1, 1, 1, 0};
  struct sockaddr_un un{};
  un.sun_family = AF_UNIX;
  strcpy(un.sun_path, "/tmp/.zorstream1");
  EXPECT_EQ(0, NiConvSiAddr2(&su, &un, (int)(2 + strlen(un.sun_path)), &a, &ph, path, sizeof path));
  EXPECT_STREQ("/tmp/.zorstream1", path);
  EXPECT_EQ(0, memcmp(&a, &NI_ADDR_LOCAL_INIT, 16));
  struct sockaddr_in in{};
  EXPECT_EQ(NIEINVAL, NiConvSiAddr2(&s4, &in, 12, &a, &ph, nullptr, 0));
}

TEST(FtTable, SizesListsAndNames) {
  EXPECT_EQ(200, FtGetSize(nullptr, 10, 4));
  EXPECT_EQ(200, FtGetSize(nullptr, 10, 8));
  EXPECT_EQ(280, FtGetSize(nullptr, 10, 9));
  std::vector<char> mem((size_t)FtGetSize(nullptr, 3, 4), 0);
  FT_TABLE* t = nullptr;
  ASSERT_EQ(0, FtInit(mem.data(), "NITAB_FREE", 0, 3, 4, &t));
  EXPECT_EQ(8, FtInit(mem.data(), "NITAB_FREE", 0, 3, 4, &t));
  EXPECT_EQ(4, FtInit(mem.data(), "OTHER", 8, 3, 4, &t));
  EXPECT_EQ(6, FtInit(mem.data(), "X", 0, 0, 4, &t));
  EXPECT_EQ(16, t->stride);
  EXPECT_EQ(40, t->freeHead);
  EXPECT_EQ(48, t->firstData);
  // Take all three by the list discipline, then return the middle one.
  std::vector<int32_t> taken;
  while (t->freeHead != 0) {
    int32_t r = t->freeHead;
    FT_LINK* l = (FT_LINK*)(mem.data() + r);
    t->freeHead = l->next;
    l->next = t->usedHead;
    if (t->usedHead) ((FT_LINK*)(mem.data() + t->usedHead))->prev = r;
    l->prev = 0;
    t->usedHead = r;
    taken.push_back(r);
  }
  EXPECT_EQ(3u, taken.size());
  EXPECT_EQ(0, t->freeHead);
  FT_LINK* mid = (FT_LINK*)(mem.data() + taken[1]);
  ((FT_LINK*)(mem.data() + mid->next))->prev = mid->prev;
  ((FT_LINK*)(mem.data() + mid->prev))->next = mid->next;
  mid->next = t->freeHead;
  t->freeHead = taken[1];
  EXPECT_EQ(taken[1], t->freeHead);
  EXPECT_EQ(0, mid->next);
  // Rebuild from the link words: records ever taken keep a link word 0 other
  // than -1 and count as used (reverse address order); a never-taken record
  // is free.
  std::vector<char> mem4((size_t)FtGetSize(nullptr, 4, 4), 0);
  FT_TABLE* t4 = nullptr;
  ASSERT_EQ(0, FtInit(mem4.data(), "FOUR", 0, 4, 4, &t4));
  ((FT_LINK*)(mem4.data() + 40))->prev = 0;       // record 0 taken
  ((FT_LINK*)(mem4.data() + 40 + 32))->prev = 0;  // record 2 taken
  FT_LINK* r3 = (FT_LINK*)(mem4.data() + 40 + 48);
  r3->next = -1;                                  // record 3: in no list
  EXPECT_EQ(0, FtRebuildLists(t4));
  EXPECT_EQ(72, t4->usedHead);
  EXPECT_EQ(40, ((FT_LINK*)(mem4.data() + 72))->next);
  EXPECT_EQ(56, t4->freeHead);
  EXPECT_EQ(0, ((FT_LINK*)(mem4.data() + 56))->next);
  // A predicate decides instead: the records whose data byte is set.
  mem4[40 + 8] = 1;
  mem4[40 + 16 + 8] = 1;
  EXPECT_EQ(0, FtRebuildBy(t4, [](void* d) { return (int)*(char*)d; }));
  EXPECT_EQ(56, t4->usedHead);
  EXPECT_EQ(72, t4->freeHead);
  int arg = 0;
  EXPECT_EQ(0, FtRebuildByArg(t4, [](void*, void* a) { return ++*(int*)a == 4 ? 1 : 0; }, &arg));
  EXPECT_EQ(88, t4->usedHead);
  EXPECT_EQ(40, t4->freeHead);
  EXPECT_EQ(0, FtExit(t));
  EXPECT_EQ(std::string(16, ' '), std::string(t->name, 16));

  std::vector<char> one((size_t)FtGetSize(nullptr, 1, 4), 0);
  ASSERT_EQ(0, FtInit(one.data(), "ONE", 0, 1, 4, &t));
  FT_LINK* l = (FT_LINK*)(one.data() + 40);
  EXPECT_EQ(-1, l->prev);
  EXPECT_EQ(0, l->next);

  alignas(8) static char hm[4096];
  FT_HASH* h = nullptr;
  ASSERT_EQ(0, FtHashInit(hm, 3, 4, 8, &h));
  EXPECT_EQ(6, FtHashInit(hm + 1, 3, 4, 8, &h));
  ASSERT_EQ(0, FtHashInit(hm, 3, 4, 8, &h));
  static const char keys[4][4] = {{'a'}, {'b'}, {'c'}, {'d'}};
  void* d = nullptr;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(7, FtHashInsert(h, keys[i], &d));
  EXPECT_EQ(3, FtHashInsert(h, keys[1], &d));
  EXPECT_EQ(2, FtHashInsert(h, keys[3], &d));
  void* b = FtHashFind(h, keys[1]);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0, FtHashRemove(h, b));
  EXPECT_EQ(nullptr, FtHashFind(h, keys[1]));
  EXPECT_EQ(7, FtHashInsert(h, keys[3], &d));
  EXPECT_EQ(d, FtHashFirst(h));
}

TEST(NiThr, PasswordsAndStaticTexts) {
  EXPECT_EQ(0, NiITimeConstPasswordCheck("", ""));
  EXPECT_EQ(0, NiITimeConstPasswordCheck("secret", "secret"));
  EXPECT_EQ(-1, NiITimeConstPasswordCheck("secret", "secret1"));
  EXPECT_EQ(-1, NiITimeConstPasswordCheck("secret1", "secret"));
  EXPECT_EQ(-1, NiITimeConstPasswordCheck("secreT", "secret"));
  std::string long113(113, 'a');
  EXPECT_EQ(-1, NiITimeConstPasswordCheck(long113.c_str(), long113.c_str()));
  EXPECT_EQ(NIEINVAL, NiITimeConstPasswordCheck(nullptr, "x"));
  NI_NODEADDR a = Addr("10.1.2.3"), b = Addr("10.9.9.9");
  const char* t1 = NiAddrToStrStatic(&a, 0);
  const char* t2 = NiAddrToStrStatic(&b, 0);
  EXPECT_EQ(t1, t2);
  EXPECT_STREQ("10.9.9.9", t2);
  NI_NODEADDR lo = Addr("127.0.0.1");
  EXPECT_EQ(1, NiLocalCheck(&lo));
  EXPECT_EQ(0, NiLocalCheck(nullptr));
}

bool SameAddr(const NI_NODEADDR& a, const NI_NODEADDR& b) { return memcmp(a.addr, b.addr, 16) == 0; }

// NiThrFree gives the thread's block back and NiExit takes the key with it:
// the next call starts from a fresh block with the default local address.
TEST(NiThr, BlockFreedByNiThrFreeAndByExit) {
  ASSERT_EQ(0, NiInit());
  const NI_NODEADDR other = Addr("10.7.7.7");
  NI_THR_GLOB* g = NiIGetThrGlob();
  ASSERT_NE(nullptr, g);
  const NI_NODEADDR def = g->localAddr;
  g->localAddr = other;
  NiThrFree(g);
  EXPECT_EQ(nullptr, NiIThrKeyGet());
  g = NiIGetThrGlob();
  ASSERT_NE(nullptr, g);
  EXPECT_TRUE(SameAddr(def, g->localAddr));
  g->localAddr = other;
  NiThrFree(nullptr);
  EXPECT_EQ(nullptr, NiIThrKeyGet());
  g = NiIGetThrGlob();
  ASSERT_NE(nullptr, g);
  g->localAddr = other;
  while (niIsInitialized > 0) ASSERT_EQ(0, NiExit());
  EXPECT_EQ(nullptr, NiIThrKeyGet());
  ASSERT_EQ(0, NiInit());
  g = NiIGetThrGlob();
  ASSERT_NE(nullptr, g);
  EXPECT_TRUE(SameAddr(def, g->localAddr));
}

// Threads whose first calls meet each get a block of their own, and keep
// their texts and settings (run under ThreadSanitizer as well).
TEST(NiThr, FirstCallsOfManyThreadsMeet) {
  ASSERT_EQ(0, NiInit());
  const int kThreads = 8;
  std::atomic<int> waiting{0}, finished{0};
  std::atomic<bool> go{false}, release{false};
  std::vector<NI_THR_GLOB*> blocks(kThreads, nullptr);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string own = "10.0.0." + std::to_string(t + 1);
      NI_NODEADDR a;
      if (NiStrToAddr(&a, own.c_str()) != 0) ++wrong[t];
      ++waiting;
      while (!go.load()) std::this_thread::yield();
      NI_THR_GLOB* g = NiIGetThrGlob();
      blocks[t] = g;
      if (g == nullptr) {
        ++wrong[t];
        ++finished;
        return;
      }
      g->localAddr = a;
      for (int i = 0; i < 2000; ++i) {
        if (own != NiAddrToStrStatic(&a, 0)) ++wrong[t];
        if (NiIGetThrGlob() != g || !SameAddr(g->localAddr, a)) ++wrong[t];
      }
      // Alive (and its block kept) until every thread has looked.
      ++finished;
      while (!release.load()) std::this_thread::yield();
    });
  }
  while (waiting.load() < kThreads) std::this_thread::yield();
  go = true;
  while (finished.load() < kThreads) std::this_thread::yield();
  std::vector<NI_THR_GLOB*> seen = blocks;
  release = true;
  for (auto& th : threads) th.join();
  blocks = seen;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(0, wrong[t]) << t;
    ASSERT_NE(nullptr, blocks[t]);
    for (int u = 0; u < t; ++u) EXPECT_NE(blocks[u], blocks[t]) << u << " " << t;
  }
}

// The name buffers through cache-only paths and entries set by hand.
class NiBufs : public ::testing::Test {
 protected:
  void SetUp() override {
    NiIHSBufExit();
    unsetenv("ZOR_NI_CACHE_DISABLED");
  }
  void TearDown() override { NiIHSBufExit(); }
};

TEST_F(NiBufs, InitClampsTimeoutsAndRefusesTwice) {
  ASSERT_EQ(0, NiIHSBufInit(10, 0, 90000, 5, 0, 90000, 5));
  unsigned v = 0;
  EXPECT_EQ(0, NiIGetHBufTimeout(&v, 1));
  EXPECT_EQ(86400u, v);
  EXPECT_EQ(0, NiIGetHBufTimeout(&v, 2));
  EXPECT_EQ(86400u, v);
  EXPECT_EQ(0, NiIGetHBufTimeout(&v, 4));
  EXPECT_EQ(5u, v);
  EXPECT_EQ(NIEINVAL, NiISetHBufTimeout(86401, 1));
  EXPECT_EQ(NIEINVAL, NiISetHBufTimeout(1, 8));
  EXPECT_EQ(NIECALL, NiIHSBufInit(10, 1, 1, 1, 1, 1, 1));
  EXPECT_EQ(10u, NiIGetHSBufIndexSize());
  EXPECT_EQ(0, NiIHSBufExit());
  EXPECT_EQ(NIECALL, NiIGetHBufTimeout(&v, 1));
  EXPECT_EQ(0u, NiIGetHSBufIndexSize());
}

TEST_F(NiBufs, NamesTooLongForTheCache) {
  ASSERT_EQ(0, NiIHSBufInit(4, 0, 600, 600, 0, 600, 600));
  // The longest name the system allows for a host (64) is held like any
  // other; one letter more is not.
  const std::string fits(NI_HOSTNAME_ROOM - 1, 'f');
  NI_NODEADDR a;
  ASSERT_EQ(0, NiISetHBufEntry(2, fits.c_str(), "10.0.0.8", 12, 0));
  ASSERT_EQ(0, NiIGetNodeAddr(fits.c_str(), 0, &a, 1, tf));
  EXPECT_EQ(0x0a000008u, (unsigned)a.addr[12] << 24 | a.addr[13] << 16 | a.addr[14] << 8 | a.addr[15]);
  char name[NI_HOSTNAME_ROOM];
  ASSERT_EQ(0, NiIGetHostName(&a, name, sizeof name, 0, 1, tf));
  EXPECT_EQ(fits, name);
  EXPECT_EQ(NIETOO_SMALL, NiIGetHostName(&a, name, sizeof name - 1, 0, 1, tf));
  EXPECT_EQ(0, NiISetHostInvalid(fits.c_str(), tf));

  const std::string host(NI_HOSTNAME_ROOM, 'h');
  const std::string limit = "(" + std::to_string(NI_HOSTNAME_ROOM) + ">=" + std::to_string(NI_HOSTNAME_ROOM) + ")";
  TraceCapture cap(1);
  EXPECT_EQ(NIEINVAL, NiISetHBufEntry(2, host.c_str(), "10.0.0.9", 12, 0));
  EXPECT_EQ(NIEHOST_UNKNOWN, NiISetHostInvalid(host.c_str(), tf));
  EXPECT_EQ(NIEHOST_UNKNOWN, NiIGetNodeAddr(host.c_str(), 0, &a, 1, tf));
  std::string t = cap.Text();
  for (const char* fn : {"NiHLsetHostEntry", "NiHLsetHostInvalid", "NiHLGetNodeAddr"}) {
    EXPECT_NE(std::string::npos, t.find(std::string(fn) + ": hostname '" + host + "' too long for buffer " + limit))
        << fn << "\n" << t;
  }
}

// A partner whose name has 64 letters (the own host of that name) is named
// whole in the text of a broken connection, not by its address.
TEST_F(NiBufs, PartnerOfTheLongestNameNamedInTheErrorText) {
  ASSERT_EQ(0, NiIHSBufInit(4, 0, 600, 600, 0, 600, 600));
  const std::string host(NI_HOSTNAME_ROOM - 1, 'p');
  ASSERT_EQ(0, NiISetHBufEntry(2, host.c_str(), "127.0.0.1", 12, (unsigned)time(nullptr)));
  uint16_t port = 0;
  SI_SOCK lis, c, srv;
  ASSERT_NO_FATAL_FAILURE(loopbackPair(&lis, &c, &srv, &port));
  niIHdlErrInfo = FakeHdlInfo;
  int hdl = 8;
  ErrClear();
  EXPECT_EQ(NIECONN_BROKEN, NiISiErrorToNiRc(SI_ECONN_BROKEN, SI_FN_RECV, &hdl, &c, 104, nullptr, nullptr, nullptr,
                                             "NiITest", "ni_test", 7, 1));
  const std::string text = ErrGetFld(ERR_FLD_ERRTEXT);
  EXPECT_EQ(0u, text.find("connection to partner '" + host + ":")) << text;
  niIHdlErrInfo = nullptr;
  SiClose(&c);
  SiClose(&srv);
  SiClose(&lis);
}

TEST_F(NiBufs, HostEntriesSetByHand) {
  ASSERT_EQ(0, NiIHSBufInit(4, 0, 600, 600, 0, 600, 600));
  // Type 0 for a new entry is refused: it would hide every entry behind it.
  EXPECT_EQ(NIEINVAL, NiISetHBufEntry(2, "zero", "10.0.0.9", 0, 0));
  EXPECT_EQ(NIEINVAL, NiISetHBufEntry(2, "bad", "10.0.0.9", 3, 0));
  EXPECT_EQ(NIEINVAL, NiISetHBufEntry(2, "six", "::1", 12, 0));
  EXPECT_EQ(NIEINVAL, NiISetHBufEntry(4, "x", "10.0.0.9", 12, 0));
  ASSERT_EQ(0, NiISetHBufEntry(2, "one", "10.0.0.1", 12, 0));
  ASSERT_EQ(0, NiISetHBufEntry(2, "two.zorlab.test", "10.0.0.2", 12, 0));
  ASSERT_EQ(0, NiISetHBufEntry(2, "three", "10.0.0.3", 12, 0));
  NI_NODEADDR a;
  EXPECT_EQ(0, NiIGetNodeAddr("two.zorlab.test", 0, &a, 1, tf));
  NI_NODEADDR want = Addr("10.0.0.2");
  EXPECT_EQ(0, memcmp(&a, &want, 16));
  char name[64];
  NI_NODEADDR three = Addr("10.0.0.3");
  EXPECT_EQ(0, NiIGetHostName(&three, name, sizeof name, 0, 1, tf));
  EXPECT_STREQ("three", name);
  // A short name does not answer a fully qualified request from the cache.
  EXPECT_EQ(NIEHOST_UNKNOWN, NiIGetHostName(&three, name, sizeof name, 1, 1, tf));
  EXPECT_STREQ("10.0.0.3", name);
  // Removing the first entry moves the last one into its place.
  EXPECT_EQ(0, NiISetHostInvalid("one", tf));
  NIHIMPL_LINEAR* hl = dynamic_cast<NIHIMPL_LINEAR*>(niHostBuf);
  ASSERT_NE(nullptr, hl);
  EXPECT_EQ(2u, hl->count);
  EXPECT_STREQ("three", hl->entries[0].name);
  EXPECT_EQ(NIEHOST_UNKNOWN, NiISetHostInvalid("one", tf));
  EXPECT_EQ(NIEHOST_UNKNOWN, NiIGetNodeAddr("one", 0, &a, 1, tf));
  // Valid time-out 0 switches the cache off: mode 1 finds nothing.
  EXPECT_EQ(0, NiISetHBufTimeout(0, 1));
  EXPECT_EQ(NIEHOST_UNKNOWN, NiIGetNodeAddr("three", 0, &a, 1, tf));
  // Dumps.
  EXPECT_EQ(0, NiISetHBufTimeout(600, 1));
  char small[100];
  int len = sizeof small;
  char done = 7;
  EXPECT_EQ(0, NiHBufPrintBuf(small, &len, &done));
  EXPECT_EQ(0, len);
  EXPECT_EQ(0, done);
  static char big[8192];
  len = sizeof big;
  EXPECT_EQ(0, NiHBufPrintBuf(big, &len, &done));
  EXPECT_EQ(1, done);
  EXPECT_EQ((int)strlen(big), len);
  EXPECT_NE(nullptr, strstr(big, "0   VALID   A 10.0.0.3        three\n"));
  EXPECT_NE(nullptr, strstr(big, "#   status  port        service\n"));
}

TEST_F(NiBufs, GetAllWithCachesOff) {
  ASSERT_EQ(0, NiIHSBufInit(0, 0, 600, 600, 0, 600, 600));
  char* data = nullptr;
  int len = 0;
  ASSERT_EQ(0, NiHSBufGetAll(&data, &len));
  std::string s(data, (size_t)len - 1);
  free(data);
  char head[32];
  snprintf(head, sizeof head, "*\n*\n%d\n*\n", (int)getpid());
  EXPECT_EQ(0u, s.find(head)) << s;
  EXPECT_EQ('\n', s.back());
  EXPECT_EQ(25u + strlen(head), s.size());  // the asctime line
  EXPECT_EQ(NIEINVAL, NiHSBufGetAll(&data, nullptr));
}

TEST_F(NiBufs, ServiceCacheLimits) {
  setenv("ZOR_NI_CACHE_DISABLED", "1", 1);
  ASSERT_EQ(0, NiIHSBufInit(50, 0, 600, 600, 0, 600, 600));
  unsetenv("ZOR_NI_CACHE_DISABLED");
  EXPECT_EQ(0u, NiIGetHSBufIndexSize());
  uint16_t p;
  EXPECT_EQ(NIESERV_UNKNOWN, NiIGetServNo("nosvc", &p, 1, tf));
  // Index size 1: every stored entry fills the array and is dropped at once.
  EXPECT_EQ(0, NiISetHSBufIndexSize(1));
  NISIMPL_LINEAR* sl = dynamic_cast<NISIMPL_LINEAR*>(niServBuf);
  ASSERT_NE(nullptr, sl);
  char name[32];
  NiIGetServName(htons(47999), name, sizeof name, 0, tf);
  EXPECT_EQ(0u, sl->count);
  // The caller's size holds: a port text never runs past a small buffer.
  char* tiny = (char*)malloc(3);
  EXPECT_EQ(NIESERV_UNKNOWN, NiIGetServName(htons(47999), tiny, 3, 0, tf));
  EXPECT_EQ(0, tiny[0]);
  free(tiny);
  char six[6];
  EXPECT_EQ(NIESERV_UNKNOWN, NiIGetServName(htons(47999), six, sizeof six, 0, tf));
  EXPECT_STREQ("47999", six);
  // Decimal texts are ports without a lookup; others are names.
  EXPECT_EQ(0, NiIGetServNo("3200", &p, 1, tf));
  EXPECT_EQ(htons(3200), p);
  EXPECT_EQ(NIESERV_UNKNOWN, NiIGetServNo("65536", &p, 1, tf));
  EXPECT_EQ(NIESERV_UNKNOWN, NiIGetServNo("-1", &p, 1, tf));
  EXPECT_EQ(NIESERV_UNKNOWN, NiIGetServNo("12ab", &p, 1, tf));
}

TEST_F(NiBufs, NullAndAnyAddresses) {
  char b5[5], b64[64];
  EXPECT_EQ(NIETOO_SMALL, NiIGetHostName(nullptr, b5, sizeof b5, 0, 0, tf));
  EXPECT_EQ(0, NiIGetHostName(nullptr, b64, sizeof b64, 0, 0, tf));
  EXPECT_STREQ("localhost", b64);
  EXPECT_EQ(0, NiIGetHostName(&NI_ADDR_ANY_I4_INIT, b64, sizeof b64, 0, 0, tf));
  EXPECT_STREQ("0.0.0.0", b64);
  NI_NODEADDR a;
  EXPECT_EQ(NIEINVAL, NiIGetNodeAddr("::1", 2, &a, 0, tf));
  EXPECT_NE(std::string::npos, Detail().find("invalid IPv4 address passed (::1)"));
  EXPECT_EQ(0, NiIGetNodeAddr("10.1.2.3", 2, &a, 0, tf));
}

unsigned g_fakeClock = 0;
unsigned FakeClock(void*) { return g_fakeClock += 5000u * 1000u; }

TEST_F(NiBufs, SlowLookupsAreTraced) {
  ASSERT_EQ(0, NiIHSBufInit(10, 0, 600, 600, 0, 600, 600));
  EXPECT_EQ(0, NiISetHSBufTraceLimit(1));
  EXPECT_EQ(0, NiISetHSBufTimeFunc(FakeClock));
  EXPECT_EQ(FakeClock, NiIGetHSBufTimeFunc());
  // The service buffer's own limit stays 0; set it for this test alone.
  niServBuf->traceLimit = 1;
  TraceCapture cap(1);
  char name[32];
  NiIGetServName(htons(47998), name, sizeof name, 0, tf);
  std::string t = cap.Text();
  EXPECT_NE(std::string::npos, t.find("NiSrvLGetServName: to get 47998 failed in 5000ms (tl=1ms; MT)")) << t;
}

// Bad address-policy rules are skipped without touching the process-wide
// trace level (another thread keeps seeing its level) and without the
// parser's error information.
TEST_F(NiBufs, PolicyRulesParsedQuietly) {
  setenv("ZOR_IPv6_ACTIVE", "1", 1);
  NI_USE_IP_PROTO = 0;  // decided anew from the environment
  std::string rules;
  for (int i = 0; i < 19; ++i) rules += "fd00::" + std::to_string(i) + "x/128,5;";
  rules += "fd00::1/128,5";
  setenv("NI_ADDR_POLICY", rules.c_str(), 1);
  TraceCapture cap(2);
  std::atomic<bool> stop{false};
  std::atomic<long> changed{0}, reads{0};
  std::thread reader([&] {
    for (long i = 0; i < 50000000 && !stop.load(); ++i) {
      if (DpTrcGetGlobalLevel() != 2) ++changed;
      ++reads;
    }
  });
  while (reads.load() == 0) std::this_thread::yield();
  int lost = 0;
  for (int i = 0; i < 300; ++i) {
    NiISetErr("ni_test", 1, NIEINVAL, nullptr, "%s", "earlier failure");
    EXPECT_EQ(0, NiIHSBufInit(4, 0, 600, 600, 0, 600, 600));
    if (Detail() != "earlier failure") ++lost;
    EXPECT_EQ(0, NiIHSBufExit());
  }
  stop = true;
  reader.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(changed.load(), 0);
  std::string t = cap.Text();
  EXPECT_NE(t.find("initialize hostname buffer (IPv4/IPv6)"), std::string::npos) << t.substr(0, 2000);
  EXPECT_EQ(t.find("NiStrToAddrMask"), std::string::npos);
  unsetenv("NI_ADDR_POLICY");
  unsetenv("ZOR_IPv6_ACTIVE");
  NI_USE_IP_PROTO = 0;
}

TEST(NiLocal, NameAndBufferLimits) {
  char host[256];
  ASSERT_EQ(0, gethostname(host, sizeof host));
  size_t n = strlen(host);
  ASSERT_GE(n, 2u);
  char full[64];
  EXPECT_EQ(0, NiIGetLocalName(full, sizeof full));
  EXPECT_STREQ(host, full);
  char cut[64];
  unsigned len = (unsigned)n;  // one short for the terminator
  EXPECT_EQ(NIETOO_SMALL, NiIGetLocalName(cut, len));
  EXPECT_EQ(std::string(host, n - 1), std::string(cut));
  EXPECT_EQ(NIECALL, NiILHInit());
  EXPECT_EQ(0, NiIGetLocalName(full, sizeof full));
  EXPECT_STREQ(host, full);
  NI_NODEADDR a = Addr("127.0.0.2");
  EXPECT_EQ(1, NiILocalCheck(&a, tf));
  a = Addr("::");
  EXPECT_EQ(0, NiILocalCheck(&a, tf));
}

}  // namespace
