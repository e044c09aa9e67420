// Fuzz target over route strings and route records: the input is parsed as
// a route text (table, rewrite and masked copy) and, as received from the
// wire, walked hop by hop as a route record; no name is resolved. The
// masked copy must hide every password that the parser finds, checked by
// position: changing one character of a password leaves it as it was. The
// trace of a rewrite shows no password either.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dptrc.h"
#include "nixxpub.h"

namespace {
/* The trace a rewrite writes at level 2. */
std::string rewriteTrace(const std::string& text, const char* host, const char* serv) {
  std::string buf(text);
  buf.resize(text.size() + 64);
  char* mem = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&mem, &len);
  if (f == nullptr) return "";
  CTrcHandle oldTf = tf;
  int oldLevel = ct_level;
  tf = f;
  ct_level = 2;
  NiModifyRoute(&buf[0], (int)buf.size(), host, serv);
  tf = oldTf;
  ct_level = oldLevel;
  fclose(f);
  std::string out(mem, len);
  free(mem);
  return out;
}

/* A rewrite traces the caller's text once, masked, and nothing that it
 * builds itself: a password character changed to a byte used nowhere else
 * never shows in the trace of the rewrite. */
void checkRewriteTrace(const std::string& text, const char* host, const char* serv) {
  std::string t = rewriteTrace(text, host, serv);
  std::string masked(2 * text.size() + 4, '\x7f');
  if (NiSecStr2(text.c_str(), &masked[0], (int)masked.size()) != 0) __builtin_trap();
  masked.resize(strlen(masked.c_str()));
  // (The text itself may hold "RouteString <".)
  std::string line = "RouteString <" + masked + ">\n";
  size_t at = t.find(line);
  if (at == std::string::npos) __builtin_trap();
  t.erase(at, line.size());
  if (t.find("RouteString <") != std::string::npos) __builtin_trap();
  static NI_ROUTE r;
  if (NiBufIHostToRoute(text.c_str(), "", 0, nullptr, &r) != 0) return;
  unsigned char mark = 1;
  while (mark < 0xff && text.find((char)mark) != std::string::npos) ++mark;
  // The hops as read, to tell a change of a password from any other; only
  // where no hop text is cut when read.
  std::vector<std::string> hops;
  uint32_t off = 0;
  char h[64], s[32], p[113];
  bool whole = mark < 0xff;
  for (int i = 0; i < r.hops; ++i) {
    if (NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr) != 0) __builtin_trap();
    if (strlen(h) >= sizeof h - 1 || strlen(s) >= sizeof s - 1 || strlen(p) >= sizeof p - 1) whole = false;
    hops.push_back(std::string(h) + '\n' + s + '\n' + p);
  }
  // Whether a changed text reads with the same hosts and services and with
  // other passwords.
  auto onlyPasswords = [&](const std::string& changed) {
    if (NiBufIHostToRoute(changed.c_str(), "", 0, nullptr, &r) != 0 || r.hops != (int)hops.size()) return false;
    bool places = true, passwords = true;
    off = 0;
    for (int k = 0; k < r.hops; ++k) {
      if (NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr) != 0) __builtin_trap();
      const std::string& was = hops[(size_t)k];
      size_t a = was.find('\n'), b = was.find('\n', a + 1);
      places = places && was.compare(0, a, h) == 0 && was.compare(a + 1, b - a - 1, s) == 0;
      passwords = passwords && was.compare(b + 1, std::string::npos, p) == 0;
    }
    return places && !passwords;
  };
  std::vector<size_t> inPasswords;
  for (size_t i = 3; whole && i < text.size(); ++i) {
    std::string changed = text;
    changed[i] = (char)mark;
    if (onlyPasswords(changed)) inPasswords.push_back(i);
  }
  // All of them at once where that still reads so (one rewrite), else one
  // by one.
  std::string all = text;
  for (size_t i : inPasswords) all[i] = (char)mark;
  if (!inPasswords.empty() && onlyPasswords(all)) {
    if (rewriteTrace(all, host, serv).find((char)mark) != std::string::npos) __builtin_trap();
    return;
  }
  for (size_t i : inPasswords) {
    std::string changed = text;
    changed[i] = (char)mark;
    if (rewriteTrace(changed, host, serv).find((char)mark) != std::string::npos) __builtin_trap();
  }
}
}  // namespace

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
  NIERR modified = NiModifyRoute(&buf[0], (int)buf.size(), "newhost", "3200");
  if (modified != 0 && strcmp(buf.c_str(), text.c_str()) != 0)
    __builtin_trap();  // a refused rewrite leaves the caller's text as it was
  if (strnlen(buf.data(), buf.size()) >= buf.size()) __builtin_trap();
  // A rewrite reads back with as many hops as the text had and the new
  // last hop as given.
  if (modified == 0) {
    int was = -1, now = -1;
    NI_ROUTE_ENTRY last[1];
    if (NiRouteToTable(&was, text.c_str(), nullptr, 0) != 0 || NiRouteToTable(&now, buf.c_str(), last, 1) != 0 ||
        now != was || strcmp(last[0].hostName, "newhost") != 0 || strcmp(last[0].servName, "3200") != 0)
      __builtin_trap();
  }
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
      // A password shown in clear runs to the end of its hop: "/H/" or the
      // end of the text follow it (unless it was cut when read). Other
      // matches are made of the letters of a host or service and a marker
      // ("rot/W" and "/P/" in /H/rot/W/P/P/ read as "/W/" and "P/").
      // Nor is a match that holds a marker and asterisks ("***", or
      // asterisks up to its end) behind its first: that can be the
      // masker's own "/P/***" behind a host ending in the letters of a
      // marker ("/H/H/W/P/x/H/y" masks to "/H/H/W/P/***/H/y", where "/W/"
      // and "P/***/H/y" are found, and "P/***/H/y" may be a password of
      // another hop); what it shows is checked by position below.
      auto masksOwn = [](const std::string& t) {
        for (size_t k = 1; k + 3 <= t.size(); ++k)
          if (t[k] == '/' && (t[k + 1] == 'P' || t[k + 1] == 'W') && t[k + 2] == '/' &&
              (t.compare(k + 3, 3, "***") == 0 || t.find_first_not_of('*', k + 3) == std::string::npos))
            return true;
        return false;
      };
      bool cut = strlen(p) >= sizeof p - 1;
      for (const char* marker : {"/P/", "/W/"}) {
        std::string shown = std::string(marker) + p;
        if (masksOwn(shown)) continue;
        for (size_t f = masked.find(shown); f != std::string::npos; f = masked.find(shown, f + 1)) {
          size_t behind = f + shown.size();
          if (cut || behind == masked.size() || masked.compare(behind, 3, "/H/") == 0) __builtin_trap();
        }
      }
    }
  }

  // By position: a character of a password, changed to a byte that forms
  // no marker and stands nowhere else in the text, never shows in a masked
  // copy (where the change alters a password of the parse and nothing
  // else). Only where no hop text is cut when read (a change behind the cut
  // could not be seen). The masker may hide more, or less of what is no
  // password, as the text around changes: what it shows of a password is
  // what counts.
  if (text.size() <= 200 && text.compare(0, 3, "/H/") == 0) {
    struct Hop {
      std::string host, serv, pw;
    };
    auto parse = [](const std::string& t, std::vector<Hop>& out) {
      static NI_ROUTE r;
      out.clear();
      if (NiBufIHostToRoute(t.c_str(), "3200", 0, nullptr, &r) != 0) return true;
      uint32_t off = 0;
      char h[64], s[32], p[113];
      for (int i = 0; i < r.hops; ++i) {
        if (NiBufIRouteGetNext(&r, &off, 0, nullptr, h, s, p, nullptr, nullptr, nullptr) != 0) __builtin_trap();
        if (strlen(h) >= sizeof h - 1 || strlen(s) >= sizeof s - 1 || strlen(p) >= sizeof p - 1) return false;
        out.push_back({h, s, p});
      }
      return true;
    };
    auto mask = [](const std::string& t, size_t slack) {
      std::string m(t.size() + slack, '\x7f');
      if (NiSecStr2(t.c_str(), &m[0], (int)m.size()) != 0) __builtin_trap();
      m.resize(strlen(m.c_str()));
      return m;
    };
    std::vector<Hop> hops, other;
    bool whole = parse(text, hops);
    unsigned char mark = 1;
    while (mark < 0xff && text.find((char)mark) != std::string::npos) ++mark;
    if (text.find((char)mark) != std::string::npos) whole = false;
    for (size_t i = 3; whole && i < text.size(); ++i) {
      std::string changed = text;
      changed[i] = (char)mark;
      if (!parse(changed, other) || other.size() != hops.size()) continue;
      bool places = true, passwords = true;
      for (size_t k = 0; k < hops.size(); ++k) {
        places = places && hops[k].host == other[k].host && hops[k].serv == other[k].serv;
        passwords = passwords && hops[k].pw == other[k].pw;
      }
      if (!places || passwords) continue;
      for (size_t slack : {1u, 2u, 4u, 200u})
        if (mask(changed, slack).find((char)mark) != std::string::npos) __builtin_trap();
    }
  }

  // The new hops: plain, and ones whose host or service forms a marker
  // with the text beside it.
  static const char* const newHops[][2] = {{"newhost", "3200"}, {"new/H", "1"}, {"h", "H/x"}};
  if (text.size() <= 200 && text.compare(0, 3, "/H/") == 0)
    for (auto& nh : newHops) checkRewriteTrace(text, nh[0], nh[1]);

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
