// Drives NiModifyRoute from lines on standard input and prints one result
// line per input line; compare_ni_routes.py builds it against two builds and
// compares the answers. Input: "HEXROUTE HEXHOST HEXSERV BUFLEN" (an empty
// text as "-"). Output, tab-separated:
//   rc, the error detail of a refusal, the written text (hex) of a rewrite,
//   and for a rewrite how it reads back: "table COUNT HOST SERV" through
//   NiRouteToTable (or "table rc N"), and "whole" or "cut" as the record
//   built from it holds the new last hop with its texts whole or not, and
//   "was N", the hop count of the route given.
#include <stdio.h>
#include <string.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "errrec.h"
#include "nibuf.h"

static std::string unhex(const std::string& h) {
  std::string s;
  if (h == "-") return s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += (char)strtol(h.substr(i, 2).c_str(), nullptr, 16);
  return s;
}

static std::string hex(const std::string& t) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : t) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s.empty() ? "-" : s;
}

int main() {
  if (NiInit() != 0) return 2;
  static NI_ROUTE r;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string hr, hh, hs;
    long len = 0;
    if (!(in >> hr >> hh >> hs >> len) || len < 0 || len > 1 << 20) {
      printf("bad input\n");
      continue;
    }
    std::string route = unhex(hr), host = unhex(hh), serv = unhex(hs);
    std::vector<char> buf((size_t)len + 1, 0);
    memcpy(buf.data(), route.c_str(), std::min(route.size() + 1, buf.size()));
    buf[buf.size() - 1] = 0;
    ErrClear();
    NIERR rc = NiModifyRoute(buf.data(), (int)len, host.c_str(), serv.c_str());
    if (rc != 0) {
      printf("%d\t%s\t%s\n", rc, ErrGetFld(ERR_FLD_DETAIL), strcmp(buf.data(), route.c_str()) == 0 ? "kept" : "changed");
      continue;
    }
    std::string written = buf.data();
    int was = NiBufIHostToRoute(route.c_str(), "", 0, nullptr, &r) == 0 ? r.hops : -1;
    int count = -1;
    NI_ROUTE_ENTRY last[1];
    NIERR trc = NiRouteToTable(&count, written.c_str(), last, 1);
    std::string table = trc == 0 ? "table " + std::to_string(count) + " " + hex(last[0].hostName) + " " +
                                       hex(last[0].servName)
                                 : "table rc " + std::to_string(trc);
    const char* whole = "cut";
    if (NiBufIHostToRoute(written.c_str(), "", 0, nullptr, &r) == 0 && r.hops > 0) {
      const char* p = (const char*)r.area;
      for (int i = 0; i + 1 < r.hops; ++i)
        for (int k = 0; k < 3; ++k) p += strlen(p) + 1;
      if (host == p && serv == p + strlen(p) + 1) whole = "whole";
    }
    printf("0\t%s\t%s\t%s\twas %d\n", hex(written).c_str(), table.c_str(), whole, was);
  }
  return 0;
}
