// Fuzz target over route strings and route records: the input is parsed as
// a route text (table, rewrite and masked copy) and, as received from the
// wire, walked hop by hop as a route record; no name is resolved. The
// masked copy must hide every password that the parser finds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "nixxpub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  NI_ROUTE_ENTRY table[8];
  int count = 0;
  NiRouteToTable(&count, text.c_str(), table, 8);
  for (int i = 0; i < 8 && i < count; ++i)
    if (strnlen(table[i].hostName, 64) >= 64 || strnlen(table[i].servName, 32) >= 32) __builtin_trap();
  std::string buf(text);
  buf.resize(text.size() + 64);
  if (NiModifyRoute(&buf[0], (int)buf.size(), "newhost", "3200") != 0 && strcmp(buf.c_str(), text.c_str()) != 0)
    __builtin_trap();  // a refused rewrite leaves the caller's text as it was
  if (strnlen(buf.data(), buf.size()) >= buf.size()) __builtin_trap();
  // Masked copies of the text stay inside their buffers.
  for (size_t extra : {1u, 3u, 100u}) {
    std::string masked(text.size() + extra, '\x7f');
    if (NiSecStr2(text.c_str(), &masked[0], (int)masked.size()) == 0 &&
        strnlen(masked.data(), masked.size()) >= masked.size())
      __builtin_trap();
  }
  // With room for every "***", no password that the parser finds in a hop
  // survives in the masked copy behind a marker: every marker there is
  // followed by "***" (a password of asterisks could not be told from it).
  {
    std::string masked(2 * text.size() + 4, '\x7f');
    if (NiSecStr2(text.c_str(), &masked[0], (int)masked.size()) != 0) __builtin_trap();
    masked.resize(strlen(masked.c_str()));
    static NI_ROUTE parsed;
    NiBufIHostToRoute(text.c_str(), "3200", 0, nullptr, &parsed);  // a partly filled record counts too
    uint32_t at = 0;
    char h[64], s[32], p[113];
    for (int i = 0; i < parsed.hops; ++i) {
      if (NiBufIRouteGetNext(&parsed, &at, 0, nullptr, h, s, p, nullptr, nullptr, nullptr) != 0) __builtin_trap();
      if (p[0] == 0 || p[0] == '*' || strchr(p, '#') != nullptr) continue;  // '#': a byte the record changed
      if (masked.find(std::string("/P/") + p) != std::string::npos ||
          masked.find(std::string("/W/") + p) != std::string::npos)
        __builtin_trap();
    }
  }

  static NI_ROUTE rec;
  memset(&rec, 0, sizeof rec);
  memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
  uint32_t off = 0;
  char host[64], serv[32], pw[113];
  unsigned char pos;
  for (int i = 0; i < 300; ++i) {
    uint32_t before = off;
    if (NiBufIRouteGetNext(&rec, &off, 0, nullptr, host, serv, pw, nullptr, nullptr, &pos) != 0) break;
    if (off <= before || off > NI_ROUTE_AREA) __builtin_trap();
  }
  NiBufIRouteToTable(&count, &rec, table, 8, nullptr);

  // A record built from the text walks hop by hop to its end.
  if (NiBufIHostToRoute(text.c_str(), "3200", 0, nullptr, &rec) == 0) {
    off = 0;
    for (int i = 0; i < rec.hops; ++i)
      if (NiBufIRouteGetNext(&rec, &off, 0, nullptr, host, serv, pw, nullptr, nullptr, nullptr) != 0) __builtin_trap();
    if (off != NiIRouteUsedLen(&rec)) __builtin_trap();
  }
  return 0;
}
