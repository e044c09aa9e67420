// Drives NiModifyRoute from lines on standard input and prints one result
// line per input line; compare_ni_routes.py builds it against two builds and
// compares the answers. Input: "HEXROUTE HEXHOST HEXSERV BUFLEN" (an empty
// text as "-"). Output, tab-separated:
//   rc, the error detail of a refusal, the written text (hex) of a rewrite,
//   and for a rewrite how it reads back: "table COUNT HOST SERV" through
//   NiRouteToTable (or "table rc N"), and "whole" or "cut" as the record
//   built from it holds the new last hop with its texts whole or not, and
//   "was N", the hop count of the route given, and whether the kept hops
//   read back as they were ("kept ok", "kept hop K changed").
#include <stdio.h>
#include <string.h>

#include <array>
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

using Texts = std::array<std::string, 3>;

// The hops of a route text with their texts whole, as the record holds them.
static NIERR hopsOf(const std::string& text, std::vector<Texts>& out) {
  static NI_ROUTE r;
  out.clear();
  NIERR rc = NiBufIHostToRoute(text.c_str(), "", 0, nullptr, &r);
  const char* p = (const char*)r.area;
  for (int i = 0; i < r.hops; ++i) {
    Texts t;
    for (auto& x : t) {
      x = p;
      p += x.size() + 1;
    }
    out.push_back(t);
  }
  return rc;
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
    std::vector<Texts> now;
    if (hopsOf(written, now) == 0 && !now.empty() && now.back()[0] == host && now.back()[1] == serv) whole = "whole";
    // The kept hops as they were (an empty service comes back as "3299").
    std::vector<Texts> before;
    std::string kept = "kept ok";
    if (hopsOf(route, before) != 0 || before.size() != now.size()) kept = "kept count";
    for (size_t i = 0; kept == "kept ok" && i + 1 < now.size(); ++i)
      if (now[i][0] != before[i][0] || now[i][2] != before[i][2] ||
          (now[i][1] != before[i][1] && !(before[i][1].empty() && now[i][1] == "3299")))
        kept = "kept hop " + std::to_string(i + 1) + " changed";
    printf("0\t%s\t%s\t%s\twas %d\t%s\n", hex(written).c_str(), table.c_str(), whole, was, kept.c_str());
  }
  return 0;
}
