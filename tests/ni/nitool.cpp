// Test driver of the address functions and the name services: runs the
// commands given as arguments in order and prints one result line each.
// getaddrinfo/getnameinfo and time are wrapped at link time so that the
// number of operating-system lookups can be printed and the clock moved;
// the caches age their entries by the same moved clock through their
// clock seam.
//
//   parse TEXT        rc, address hex, mask hex, flag of NiStrToAddrMask
//   addr TEXT         rc and address hex of NiStrToAddr
//   hostport TEXT     rc, address hex, mask hex, port of NiStrToAddrAndPort
//   tostr HEX         NiAddrToStr of a 16-byte address
//   masktostr HEX HEX NiAddrMaskToStr
//   lookup NAME [PROTO [MODE]]  rc and address text of NiIGetNodeAddr
//   hostname TEXT [MODE]        rc and name of NiIGetHostName
//   servno NAME [MODE]          rc and port of NiIGetServNo
//   servname PORT [MODE]        rc and text of NiIGetServName
//   servnamein PORT SIZE [MODE] the same into a buffer of SIZE bytes
//   trace LEVEL       trace lines from here on at LEVEL, on standard output
//   local TEXT        NiLocalCheck of an address text
//   timeout WHICH SEC NiISetHBufTimeout
//   advance SEC       moves the clock
//   osl               getaddrinfo calls so far; osn: getnameinfo calls
//   dump              NiHBufPrintBuf into a large buffer
//   addrtohostcanon A NiAddrToHostCanon2 into a host text of 65 bytes
//   errclear          clears the error record
//   errinfo           the error record's return code and detail ("err none" without)
//   dumpsize N        NiHBufPrintBuf into an N-byte buffer: rc, length, done, text length
//   getall            NiHSBufGetAll
//   exit              NiIHSBufExit
//   maclist           NiPGetMacAddrList
//   localname LEN     NiIGetLocalName into LEN bytes: rc, length, name
//   init              NiInit: rc
//   myname LEN        NiMyHostName into LEN bytes: rc, length, name
//   fqdn LEN          NiGetOwnFQDN into LEN bytes: rc, name, domain ("-": none)
//   hosttoaddr NAME   rc and address text of NiHostToAddr
//   hosttoaddr2 NAME PROTO  the same of NiHostToAddr2
//   hosttoaddr3 NAME PROTO  rc and the address texts of NiHostToAddr3
//   myaddr NAME       NiMyAddrCheck ("-" for the own host): rc, address text
//   verify NAME MS    NiMyAddrVerify with a time-out of MS: rc, address text
//   addrtohost TEXT LEN  NiAddrToHost2 into LEN bytes: rc, name
//   paddr TEXT LEN    NiPGetHostByAddr (no cache) into LEN bytes: rc, name
//   indexsize N       NiISetHSBufIndexSize (buffers created first)
//   invalid NAME      NiISetHostInvalid
//   iflist CAP UP LL  NiPGetNodeAddrList (UP 1: with up flags; LL 1: link-local)
//   traced SEC PORT   port lookup with a 1 ms trace limit and a clock that
//                     moves SEC seconds per reading; prints the trace level-1
//                     lines written
#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "errrec.h"
#include "nixxhs.h"
#include "nixxpub.h"

extern "C" int __real_getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo**);
extern "C" int __real_getnameinfo(const struct sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
extern "C" time_t __real_time(time_t*);

static int g_gai = 0, g_gni = 0;
static long g_offset = 0;

extern "C" int __wrap_getaddrinfo(const char* n, const char* s, const struct addrinfo* h, struct addrinfo** r) {
  ++g_gai;
  return __real_getaddrinfo(n, s, h, r);
}
extern "C" int __wrap_getnameinfo(const struct sockaddr* sa, socklen_t l, char* h, socklen_t hl, char* s,
                                  socklen_t sl, int f) {
  ++g_gni;
  return __real_getnameinfo(sa, l, h, hl, s, sl, f);
}
extern "C" time_t __wrap_time(time_t* t) {
  time_t v = __real_time(nullptr) + g_offset;
  if (t) *t = v;
  return v;
}
// The caches' own clock: the moved one.
static int64_t CacheClock() { return (int64_t)__real_time(nullptr) + g_offset; }

static std::string Hex(const NI_NODEADDR& a) {
  char b[33];
  for (int i = 0; i < 16; ++i) snprintf(b + 2 * i, 3, "%02x", a.addr[i]);
  return b;
}

static bool FromHex(const char* h, NI_NODEADDR* a) {
  if (strlen(h) != 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned v;
    if (sscanf(h + 2 * i, "%2x", &v) != 1) return false;
    a->addr[i] = (unsigned char)v;
  }
  return true;
}

int main(int argc, char** argv) {
  NiHSSetClock(CacheClock);
  for (int i = 1; i < argc; ++i) {
    std::string c = argv[i];
    auto arg = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    auto optInt = [&](int def) -> int {
      if (i + 1 < argc && (argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') && strlen(argv[i + 1]) == 1)
        return atoi(argv[++i]);
      return def;
    };
    if (c == "parse") {
      const char* t = arg();
      NI_NODEADDR a, m;
      char flag = 9;
      int rc = NiStrToAddrMask(t, &a, &m, &flag);
      if (rc == 0)
        printf("%d %s %s %d\n", rc, Hex(a).c_str(), Hex(m).c_str(), flag);
      else
        printf("%d\n", rc);
    } else if (c == "addr") {
      NI_NODEADDR a;
      int rc = NiStrToAddr(&a, arg());
      printf("%d %s\n", rc, rc == 0 ? Hex(a).c_str() : "");
    } else if (c == "hostport") {
      NI_NODEADDR a, m;
      uint16_t port = 7;
      int rc = NiStrToAddrAndPort(arg(), &a, &m, &port);
      if (rc == 0)
        printf("%d %s %s %u\n", rc, Hex(a).c_str(), Hex(m).c_str(), port);
      else
        printf("%d\n", rc);
    } else if (c == "tostr") {
      NI_NODEADDR a;
      FromHex(arg(), &a);
      char b[NI_NODEADDR_STR_LEN];
      int rc = NiAddrToStr(&a, b, sizeof b);
      printf("%d %s\n", rc, b);
    } else if (c == "masktostr") {
      NI_NODEADDR a, m;
      FromHex(arg(), &a);
      FromHex(arg(), &m);
      char b[NI_ADDRMASK_STR_LEN];
      int rc = NiAddrMaskToStr(&a, &m, b, sizeof b);
      printf("%d %s\n", rc, b);
    } else if (c == "lookup") {
      const char* n = arg();
      int proto = optInt(0);
      int mode = optInt(0);
      NI_NODEADDR a;
      int rc = NiIGetNodeAddr(n, (unsigned)proto, &a, mode, tf);
      char b[NI_NODEADDR_STR_LEN] = "";
      if (rc == 0) NiAddrToStr(&a, b, sizeof b);
      printf("%d %s\n", rc, b);
    } else if (c == "hostname") {
      NI_NODEADDR a;
      const char* t = arg();
      int mode = optInt(0);
      if (NiStrToAddr(&a, t) != 0) {
        printf("bad\n");
        continue;
      }
      char b[NI_MAX_HOSTNAME_LEN];
      int rc = NiIGetHostName(&a, b, sizeof b, 0, mode, tf);
      printf("%d %s\n", rc, b);
    } else if (c == "servno") {
      const char* n = arg();
      int mode = optInt(0);
      uint16_t p = 0;
      int rc = NiIGetServNo(n, &p, mode, tf);
      printf("%d %u\n", rc, (unsigned)ntohs(p));
    } else if (c == "servname") {
      unsigned p = (unsigned)atoi(arg());
      int mode = optInt(0);
      char b[NI_MAX_SERVNAME_LEN];
      int rc = NiIGetServName(htons((uint16_t)p), b, sizeof b, mode, tf);
      printf("%d %s\n", rc, b);
    } else if (c == "servnamein") {
      unsigned p = (unsigned)atoi(arg());
      int size = atoi(arg());
      int mode = optInt(0);
      std::string b((size_t)(size > 0 ? size : 1), '\0');
      int rc = NiIGetServName(htons((uint16_t)p), &b[0], size, mode, tf);
      printf("%d %s\n", rc, rc == 0 ? b.c_str() : "");
    } else if (c == "trace") {
      fflush(stdout);
      tf = stdout;
      ct_level = atoi(arg());
    } else if (c == "local") {
      NI_NODEADDR a;
      if (NiStrToAddr(&a, arg()) != 0) {
        printf("bad\n");
        continue;
      }
      printf("%d\n", NiLocalCheck(&a));
    } else if (c == "timeout") {
      unsigned which = (unsigned)atoi(arg());
      unsigned sec = (unsigned)atoi(arg());
      printf("%d\n", NiISetHBufTimeout(sec, which));
    } else if (c == "advance") {
      g_offset += atol(arg());
      printf("0\n");
    } else if (c == "osl") {
      printf("%d\n", g_gai);
    } else if (c == "osn") {
      printf("%d\n", g_gni);
    } else if (c == "dump") {
      static char buf[1 << 16];
      int len = sizeof buf;
      char done = 0;
      int rc = NiHBufPrintBuf(buf, &len, &done);
      printf("%d %d %d\n%s", rc, len, done, buf);
    } else if (c == "dumpsize") {
      /* The dump into a caller's buffer of the size given. */
      static char buf[1 << 16];
      int len = atoi(arg());
      if (len < 0 || len > (int)sizeof buf) len = (int)sizeof buf;
      memset(buf, 0, sizeof buf);
      char done = 0;
      int rc = NiHBufPrintBuf(buf, &len, &done);
      printf("%d %d %d %zu\n", rc, len, done, strlen(buf));
    } else if (c == "getall") {
      char* data = nullptr;
      int len = 0;
      int rc = NiHSBufGetAll(&data, &len);
      printf("%d %d\n%s", rc, len, data ? data : "");
      free(data);
    } else if (c == "iflist") {
      NiISetIPProtoUsage();
      int cap = atoi(arg());
      int withUp = atoi(arg());
      int ll = atoi(arg());
      NI_NODEADDR list[64];
      unsigned char up[64];
      int n = -1;
      int rc = NiPGetNodeAddrList(list, withUp ? up : nullptr, cap, ll, &n);
      printf("%d %d", rc, n);
      for (int k = 0; k < n && k < cap; ++k) {
        char b[NI_NODEADDR_STR_LEN];
        NiAddrToStr(&list[k], b, sizeof b);
        printf(" %s%s", b, withUp ? (up[k] ? "+" : "-") : "");
      }
      printf("\n");
    } else if (c == "indexsize") {
      unsigned n = (unsigned)atoi(arg());
      uint16_t p;
      NiIGetServNo("1", &p, 0, tf);  // creates the buffers
      NI_NODEADDR a;
      NiIGetNodeAddr("127.0.0.1", 0, &a, 0, tf);
      if (niHostBuf == nullptr) NiIHSBufInit(100, 0, 600, 600, 0, 600, 600);
      printf("%d\n", NiISetHSBufIndexSize(n));
    } else if (c == "invalid") {
      printf("%d\n", NiISetHostInvalid(arg(), tf));
    } else if (c == "maclist") {
      unsigned char macs[16][6];
      int n = -1;
      int rc = NiPGetMacAddrList(macs, 16, &n);
      printf("%d %d", rc, n);
      for (int k = 0; k < n && k < 16; ++k)
        printf(" %02x:%02x:%02x:%02x:%02x:%02x", macs[k][0], macs[k][1], macs[k][2], macs[k][3], macs[k][4],
               macs[k][5]);
      printf("\n");
    } else if (c == "localname") {
      unsigned len = (unsigned)atoi(arg());
      std::string b(len + 8, '\x7f');
      int rc = NiIGetLocalName(&b[0], len);
      // What the call wrote: up to its terminator, never past len.
      size_t n = rc == 0 || rc == NIETOO_SMALL ? strnlen(b.data(), len) : 0;
      printf("%d %zu %s%s\n", rc, n, b.substr(0, n).c_str(), b[len] == '\x7f' ? "" : " OVERRUN");
    } else if (c == "init") {
      printf("%d\n", NiInit());
    } else if (c == "myname") {
      unsigned len = (unsigned)atoi(arg());
      std::string b(len + 8, '\x7f');
      int rc = NiMyHostName(&b[0], (int)len);
      size_t n = rc == 0 || rc == NIETOO_SMALL ? strnlen(b.data(), len) : 0;
      printf("%d %zu %s%s\n", rc, n, b.substr(0, n).c_str(), b[len] == '\x7f' ? "" : " OVERRUN");
    } else if (c == "fqdn") {
      unsigned len = (unsigned)atoi(arg());
      std::string b(len + 8, '\x7f');
      char* dom = &b[0];
      int rc = NiGetOwnFQDN(&b[0], len, &dom);
      size_t n = rc == 0 || rc == NIETOO_SMALL ? strnlen(b.data(), len) : 0;
      if (n == len) n = 0;  // nothing terminated was written
      printf("%d %s %s%s\n", rc, b.substr(0, n).c_str(), rc != 0 ? "" : dom == nullptr ? "-" : dom,
             b[len] == '\x7f' ? "" : " OVERRUN");
    } else if (c == "hosttoaddr3") {
      const char* n = arg();
      unsigned proto = (unsigned)atoi(arg());
      NI_NODEADDR* list = nullptr;
      unsigned count = 0;
      int rc = NiHostToAddr3(n, proto, &list, &count);
      printf("%d", rc);
      for (unsigned k = 0; k < count; ++k) {
        char b[NI_NODEADDR_STR_LEN] = "";
        NiAddrToStr(&list[k], b, sizeof b);
        printf(" %s", b);
      }
      printf("\n");
      free(list);
    } else if (c == "hosttoaddr" || c == "hosttoaddr2" || c == "myaddr" || c == "verify") {
      const char* n = arg();
      if (strcmp(n, "-") == 0) n = nullptr;
      NI_NODEADDR a;
      memset(&a, 0, sizeof a);
      int rc = c == "hosttoaddr"  ? NiHostToAddr(n, &a)
               : c == "hosttoaddr2" ? NiHostToAddr2(n, (unsigned)atoi(arg()), &a)
               : c == "myaddr"    ? NiMyAddrCheck(n, &a)
                                  : NiMyAddrVerify(n, atoi(arg()), &a);
      char b[NI_NODEADDR_STR_LEN] = "";
      if (rc == 0) NiAddrToStr(&a, b, sizeof b);
      printf("%d %s\n", rc, b);
    } else if (c == "addrtohost") {
      NI_NODEADDR a;
      if (NiStrToAddr(&a, arg()) != 0) {
        printf("bad\n");
        continue;
      }
      int len = atoi(arg());
      std::string b((size_t)len + 8, '\x7f');
      int rc = NiAddrToHost2(&a, &b[0], len);
      printf("%d %s%s\n", rc, rc == 0 ? b.c_str() : "", b[(size_t)len] == '\x7f' ? "" : " OVERRUN");
    } else if (c == "addrtohostcanon") {
      NI_NODEADDR a;
      if (NiStrToAddr(&a, arg()) != 0) {
        printf("bad\n");
        continue;
      }
      char b[NI_MAX_HOSTNAME_LEN + 1] = "";
      int rc = NiAddrToHostCanon2(&a, b, sizeof b);
      printf("%d %s\n", rc, rc == 0 ? b : "");
    } else if (c == "errclear") {
      ErrClear();
      printf("0\n");
    } else if (c == "errinfo") {
      /* The current error record: return code and detail, or "none". */
      if (ErrIsSet())
        printf("err %s %s\n", ErrGetFld(ERR_FLD_RC), ErrGetFld(ERR_FLD_DETAIL));
      else
        printf("err none\n");
    } else if (c == "paddr") {
      NI_NODEADDR a;
      if (NiStrToAddr(&a, arg()) != 0) {
        printf("bad\n");
        continue;
      }
      int len = atoi(arg());
      std::string b((size_t)len + 8, '\x7f');
      int rc = NiPGetHostByAddr(&a, 0, &b[0], len, tf);
      printf("%d %s%s\n", rc, rc == 0 ? b.c_str() : "", b[(size_t)len] == '\x7f' ? "" : " OVERRUN");
    } else if (c == "exit") {
      printf("%d\n", NiIHSBufExit());
    } else {
      printf("unknown command %s\n", c.c_str());
      return 2;
    }
  }
  return 0;
}
