// Test driver of the network-interface handle calls against peers written
// in Python: one scenario per run, results printed as "key=value" lines.
//
//   rawhttp HOST PORT            raw client: GET request, reply until close,
//                                descriptors open before and after
//   send10 PORT                  one 10-byte message
//   readmsgs PORT COUNT TIMEOUT  COUNT messages read with a short time-out,
//                                resumed after every NIETIMEOUT
//   bigwrite PORT SIZE TIMEOUT   one SIZE-byte message written with a short
//                                time-out, resumed until complete, through a
//                                small send buffer; "stalled=1" is printed
//                                (and flushed) at the first time-out
//   peerclose PORT               read until the peer has gone, then write
//   v6                           listen, connect, accept and one message on ::1
//   peerversion PORT TIMEOUT     the peer's NI version, then one more read
//   freeport MIN MAX INC COUNT   client local ports taken from [MIN,MAX]
//                                (INC 1 upwards, 0 downwards) for COUNT
//                                connections to a local listener; meant for
//                                a private network namespace, where fixed
//                                ports are free to use
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fdcount.h"
#include "nixxpub.h"

namespace {

std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

unsigned char pattern(size_t i) { return (unsigned char)((i * 7 + (i >> 8)) & 0xFF); }

int connectTo(const char* port, NI_HDL* h) {
  int rc = NiHandleForProto("127.0.0.1", port, NI_PROTO_FAM_IPv4, 5000, h);
  printf("connect=%d\n", rc);
  return rc;
}

int rawHttp(const char* host, const char* port) {
  int before = openFds();
  int rc = NiInit();
  printf("init=%d\n", rc);
  NI_HDL h = -1;
  rc = NiRawHandle(host, port, 5000, &h);
  printf("connect=%d\n", rc);
  if (rc != 0) return 1;
  std::string req = std::string("GET /probe HTTP/1.0\r\nHost: ") + host + "\r\nUser-Agent: zormuv-ni\r\n\r\n";
  unsigned w = 0;
  rc = NiRawWrite(h, req.data(), (int)req.size(), 5000, &w);
  printf("write=%d written=%u\n", rc, w);
  std::string reply;
  unsigned char buf[512];
  for (int i = 0; i < 10000; ++i) {
    unsigned r = 0;
    rc = NiRawRead(h, buf, sizeof buf, 5000, &r);
    if (rc != 0) break;
    reply.append((const char*)buf, r);
  }
  printf("lastread=%s\n", NiErrName(rc));
  printf("reply=%s\n", hex((const unsigned char*)reply.data(), reply.size()).c_str());
  printf("close=%d\n", NiCloseHandle(h));
  printf("exit=%d\n", NiExit());
  printf("fds=%d/%d\n", before, openFds());
  return 0;
}

int send10(const char* port) {
  NI_HDL h;
  if (connectTo(port, &h) != 0) return 1;
  unsigned w = 0;
  int rc = NiWrite(h, "0123456789", 10, 5000, &w);
  printf("write=%d written=%u\n", rc, w);
  unsigned char b[4];
  unsigned r = 0;
  rc = NiRead(h, b, sizeof b, 5000, &r);  // the peer closes after reading
  printf("after=%s\n", NiErrName(rc));
  NiCloseHandle(h);
  return NiExit();
}

int readMsgs(const char* port, int count, int timeout) {
  NI_HDL h;
  if (connectTo(port, &h) != 0) return 1;
  int timeouts = 0;
  for (int m = 0; m < count; ++m) {
    std::vector<unsigned char> msg;
    unsigned char buf[1 << 16];
    int rc = NIETIMEOUT;
    for (int tries = 0; tries < 5000; ++tries) {
      unsigned r = 0;
      rc = NiRead(h, buf, sizeof buf, timeout, &r);
      msg.insert(msg.end(), buf, buf + r);
      if (rc != NIETIMEOUT) break;
      ++timeouts;
    }
    if (rc == NIEPING) {
      printf("msg=PING\n");
      continue;
    }
    printf("msg=%s rc=%s pending=%d\n", hex(msg.data(), msg.size()).c_str(), NiErrName(rc), NiReadPending(h));
    if (rc != 0) break;
  }
  printf("timeouts=%d\n", timeouts);
  NiCloseHandle(h);
  return NiExit();
}

int bigWrite(const char* port, size_t size, int timeout) {
  NI_HDL h;
  if (connectTo(port, &h) != 0) return 1;
  // A small send buffer, so that a reader that does not read stalls the
  // writer long before the message is out, however the kernel tunes it.
  int sock = -1;
  int small = 64 << 10;
  if (NiHdlToSock(h, &sock) != 0 || setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0) {
    printf("sndbuf=failed\n");
    return 1;
  }
  std::vector<char> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = (char)pattern(i);
  size_t done = 0;
  int timeouts = 0;
  int rc = NIETIMEOUT;
  for (int tries = 0; tries < 100000 && rc == NIETIMEOUT; ++tries) {
    unsigned w = 0;
    rc = NiWrite(h, data.data() + done, (int)(size - done), timeout, &w);
    done += w;
    if (rc == NIETIMEOUT && ++timeouts == 1) {
      printf("stalled=1\n");  // the reader waits for this before it reads
      fflush(stdout);
    }
  }
  printf("write=%d done=%zu timeouts=%d pending=%d\n", rc, done, timeouts, NiWritePending(h));
  unsigned char b[4];
  unsigned r = 0;
  rc = NiRead(h, b, sizeof b, 20000, &r);
  printf("after=%s\n", NiErrName(rc));
  NiCloseHandle(h);
  return NiExit();
}

int peerClose(const char* port) {
  NI_HDL h;
  if (connectTo(port, &h) != 0) return 1;
  unsigned char buf[64];
  unsigned r = 99;
  int rc = NiRead(h, buf, sizeof buf, 5000, &r);
  printf("read=%s count=%u\n", NiErrName(rc), r);
  std::vector<char> data(65536, 'x');
  int last = 0;
  for (int i = 0; i < 20; ++i) {
    unsigned w = 0;
    last = NiRawWrite(h, data.data(), (int)data.size(), 1000, &w);
    if (last != 0 && last != NIETIMEOUT) break;
  }
  printf("write=%s\n", NiErrName(last));
  printf("close=%d\n", NiCloseHandle(h));
  return NiExit();
}

int v6() {
  NI_NODEADDR lo;
  memset(&lo, 0, sizeof lo);
  lo.addr[15] = 1;
  unsigned short port = 0;
  NI_HDL lis = -1, cli = -1, srv = -1;
  int rc = NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv6, 0, &lis);
  printf("listen=%d\n", rc);
  if (rc != 0) return 1;
  char p[8];
  snprintf(p, sizeof p, "%u", port);
  rc = NiHandleForProto("::1", p, NI_PROTO_FAM_IPv6, 5000, &cli);
  printf("connect=%d\n", rc);
  NI_NODEADDR peer;
  unsigned short peerPort = 0;
  rc = NiAcceptEx(lis, 5000, &srv, &peer, &peerPort);
  printf("accept=%d\n", rc);
  char at[NI_NODEADDR_STR_LEN];
  NiAddrToStr(&peer, at, sizeof at);
  printf("peer=%s\n", at);
  SI_SOCK s;
  NiGetSiSocket(cli, &s);
  printf("family=%d\n", s.family);
  unsigned w = 0, r = 0;
  NiWrite(cli, "over-v6", 7, 5000, &w);
  unsigned char buf[16];
  rc = NiRead(srv, buf, sizeof buf, 5000, &r);
  printf("read=%d msg=%.*s\n", rc, (int)r, (const char*)buf);
  NiCloseHandle(cli);
  NiCloseHandle(srv);
  NiCloseHandle(lis);
  return NiExit();
}

}  // namespace

int peerVersion(const char* port, int timeout) {
  NI_HDL h;
  if (NiInit() != 0 || connectTo(port, &h) != 0) return 1;
  int version = -1;
  int rc = NiGetPeerVersion(h, timeout, &version);
  printf("version=%d rc=%s\n", version, NiErrName(rc));
  unsigned char buf[256];
  unsigned r = 0;
  rc = NiRead(h, buf, sizeof buf, timeout, &r);
  printf("next=%s rc=%s\n", hex(buf, r).c_str(), NiErrName(rc));
  NiCloseHandle(h);
  return NiExit();
}

NIERR setParam(int param, int type, unsigned value) {
  NI_PARAM_DATA p;
  memset(&p, 0, sizeof p);
  p.param = (uint8_t)param;
  p.datatype = (uint8_t)type;
  if (type == NI_DT_BOOL)
    p.value.bool_val = (uint8_t)value;
  else
    p.value.ushort_val = (uint16_t)value;
  return NiSetParamEx(&p);
}

int freePort(unsigned minPort, unsigned maxPort, int inc, int count) {
  if (NiInit() != 0) return 1;
  uint16_t lport = 0;
  NI_HDL lis = -1;
  if (NiServerHandleEx(nullptr, &lport, NI_PROTO_FAM_IPv4, 0, &lis) != 0) return 1;
  // A foreign socket holds the lowest port of the range.
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)minPort);
  int brc = bind(blocker, (struct sockaddr*)&sa, sizeof sa);
  printf("blocker=%d\n", brc);
  printf("params=%d %d %d %d\n", setParam(NIP_PORTRANGE, NI_DT_BOOL, 1), setParam(NIP_MINPORT, NI_DT_USHORT, minPort),
         setParam(NIP_MAXPORT, NI_DT_USHORT, maxPort), setParam(NIP_INC_SERV_NO, NI_DT_BOOL, inc ? 1 : 0));
  std::vector<NI_HDL> open;
  for (int i = 0; i < count; ++i) {
    NI_HDL c = -1;
    int rc = NiHandleForProto("127.0.0.1", std::to_string(lport).c_str(), NI_PROTO_FAM_IPv4, 5000, &c);
    uint16_t local = 0;
    NI_NODEADDR addr;
    int nrc = -1;
    if (rc == 0) {
      nrc = NiHdlGetName(c, &addr, &local, nullptr, 0);
      open.push_back(c);
    }
    printf("conn%d=%s local=%u name=%d\n", i, NiErrName(rc), local, nrc);
  }
  for (NI_HDL c : open) NiCloseHandle(c);
  NiCloseHandle(lis);
  close(blocker);
  return NiExit();
}

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (getenv("NICORE_TRACE") != nullptr) ct_level = atoi(getenv("NICORE_TRACE"));
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  if (cmd == "rawhttp" && argc == 4) return rawHttp(argv[2], argv[3]);
  if (cmd == "send10" && argc == 3) return send10(argv[2]);
  if (cmd == "readmsgs" && argc == 5) return readMsgs(argv[2], atoi(argv[3]), atoi(argv[4]));
  if (cmd == "bigwrite" && argc == 5) return bigWrite(argv[2], (size_t)atol(argv[3]), atoi(argv[4]));
  if (cmd == "peerclose" && argc == 3) return peerClose(argv[2]);
  if (cmd == "v6" && argc == 2) return v6();
  if (cmd == "peerversion" && argc == 4) return peerVersion(argv[2], atoi(argv[3]));
  if (cmd == "freeport" && argc == 6)
    return freePort((unsigned)atoi(argv[2]), (unsigned)atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  return 2;
}
