// The simple conversion calls of the code-page library driven line by line,
// for the Python suites; one answer line per command line, all in one
// process so that the calls' cached converters live from line to line.
//   run  CALL CP ROOM HEX  the text into ROOM bytes per call, the call
//                          repeated with fresh output while it answers 32
//                          and makes progress
//   once CALL CP ROOM HEX  one call into ROOM bytes; the caller gives the
//                          text up there
//   host CP                the process code page the hook answers from now
//   prep CALL ROOM HEX     as run, through a prepared call of the process
//                          code page (its preparation first)
//   prep1 CALL ROOM HEX    as once, through a prepared call (a fixed-field
//                          call: the whole field)
//   stream CALL CP ROOM CUTS HEX
//                          a caller that streams the text through one
//                          buffer: the pieces of the lengths CUTS
//                          (comma-separated, used in turn) are appended
//                          to what is left, the call converts the buffer
//                          into ROOM bytes, and the unconverted rest is
//                          moved to the front before the next call. A 32
//                          that moved nothing gets one byte more room for
//                          the next call. CALL is a code-page call (CP as
//                          for run) or a prepared call without padding (CP
//                          unused; its preparation first)
//   str  CALL SIZE HEX     a string call with an output of SIZE bytes
//   cnt  CALL SIZE HEX     a counted call (Utf8nToUcn, UcnToUtf8n) with an
//                          output of SIZE bytes
// CALL names the library call; CP "-" is no code page (the process one).
// Every text is copied to the start of the same input buffer, as a caller
// that reuses one buffer for its texts. Answer: "rc=N in=N out=HEX" and
// " stuck" when the calls stopped making progress.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscperr.h"
#include "rscphook.h"

#include "hexbytes.h"

namespace {

using CpCallFn = int (*)(const char*, char**, char*, const ZOR_UC**, const ZOR_UC*);
using PrepFn = int (*)(void);
using PreparedFn = int (*)(char**, char*, const char**, const char*);
using StrFn = int (*)(char*, int, int*, const char*);

const std::map<std::string, CpCallFn> kCalls = {
    {"UcnToUtf8nCP", UcnToUtf8nCP},   {"UcnToUtf8nCPIgnOwn", UcnToUtf8nCPIgnOwn},
    {"UcnToUtf8nCPStrict", UcnToUtf8nCPStrict}, {"Utf8nToUcnCP", Utf8nToUcnCP},
    {"Utf8nToUcnCPIgnOwn", Utf8nToUcnCPIgnOwn}, {"Utf8nToUcnCPStrict", Utf8nToUcnCPStrict},
    {"U16nToUcnCP", U16nToUcnCP},     {"U16nToUcnCP2", U16nToUcnCP2},
    {"UcnToU16nCP", UcnToU16nCP},     {"UcnToU16nCP2", UcnToU16nCP2},
};
const std::map<std::string, std::pair<PrepFn, PreparedFn>> kPrepared = {
    {"UcnToUtf8nPrepared", {UcToUtf8Prepare, UcnToUtf8nPrepared}},
    {"Utf8nToUcnPrepared", {Utf8ToUcPrepare, Utf8nToUcnPrepared}},
    {"UcnToUtf8nPreparedFixed", {UcToUtf8PrepareFixed, UcnToUtf8nPreparedFixed}},
    {"Utf8nToUcnPreparedFixed", {Utf8ToUcPrepareFixed, Utf8nToUcnPreparedFixed}},
};
using CountedFn = int (*)(char*, int, int*, const char*, int);
int utf8nToUcn(char* d, int n, int* l, const char* s, int k) { return Utf8nToUcn(d, n, l, s, k); }
int ucnToUtf8n(char* d, int n, int* l, const char* s, int k) { return UcnToUtf8n(d, n, l, s, k); }
const std::map<std::string, CountedFn> kCounted = {{"Utf8nToUcn", utf8nToUcn}, {"UcnToUtf8n", ucnToUtf8n}};
int utf8StrToUcStr(char* d, int n, int* l, const char* s) { return Utf8StrToUcStr(d, n, l, s); }
int ucStrToUtf8Str(char* d, int n, int* l, const char* s) { return UcStrToUtf8Str(d, n, l, s); }
const std::map<std::string, StrFn> kStrings = {
    {"Utf8StrToUcStr", utf8StrToUcStr}, {"UcStrToUtf8Str", ucStrToUtf8Str},
    {"Utf8StrToUcStrInPlace", Utf8StrToUcStrInPlace}, {"UcStrToUtf8StrInPlace", UcStrToUtf8StrInPlace},
};

char g_host[4] = {'1', '1', '0', '0'};
char g_in[1 << 16];

// One text through CALL (out, outEnd, in, inEnd) with ROOM bytes per call;
// with repeat, again on 32 while the calls make progress (bounded).
template <class Call>
std::string drive(size_t room, const std::string& text, bool repeat, Call call)
{
  if (text.size() > sizeof g_in)
    return "too long";
  memcpy(g_in, text.data(), text.size());
  const char* in = g_in;
  const char* const end = g_in + text.size();
  std::string out;
  int rc = 0;
  bool stuck = false;
  for (size_t calls = 0; calls < 4 * text.size() + 16; ++calls) {
    std::vector<char> dst(room + 1, '\x5a');
    char* o = dst.data();
    const char* before = in;
    rc = call(&o, dst.data() + room, &in, end);
    if (dst[room] != '\x5a')
      return "wrote past the output end";
    out.append(dst.data(), (size_t)(o - dst.data()));
    if (!repeat || rc != RSCPETOOLONG)
      break;
    if (in == before && o == dst.data()) {
      stuck = true;
      break;
    }
  }
  return "rc=" + std::to_string(rc) + " in=" + std::to_string(in - g_in) + " out=" + hex(out.data(), out.size()) +
         (stuck ? " stuck" : "");
}

// The streaming caller of "stream": one buffer, the rest moved to its
// front after every call (bounded by the bytes of the text).
template <class Call>
std::string stream(size_t room, const std::vector<size_t>& cuts, const std::string& text, Call call)
{
  static char buf[1 << 16];
  if (text.size() > sizeof buf)
    return "too long";
  std::string out;
  size_t given = 0, have = 0, next = 0, grown = 0;
  int rc = 0;
  for (size_t calls = 0; calls < 8 * text.size() + 64; ++calls) {
    if (given < text.size()) {
      const size_t cut = cuts.empty() || cuts[next % cuts.size()] == 0 ? text.size() : cuts[next % cuts.size()];
      ++next;
      const size_t n = std::min(cut, text.size() - given);
      memcpy(buf + have, text.data() + given, n);
      have += n;
      given += n;
    }
    const size_t cap = room + grown;
    std::vector<char> dst(cap + 1, '\x5a');
    char* o = dst.data();
    const char* in = buf;
    rc = call(&o, dst.data() + cap, &in, buf + have);
    if (dst[cap] != '\x5a')
      return "wrote past the output end";
    if (in < buf || in > buf + have)
      return "input cursor outside the input";
    out.append(dst.data(), (size_t)(o - dst.data()));
    const size_t used = (size_t)(in - buf);
    grown = rc == RSCPETOOLONG && used == 0 && o == dst.data() ? grown + 1 : 0;
    memmove(buf, buf + used, have - used);
    have -= used;
    if (rc != 0 && rc != RSCPETOOLONG)
      break;
    if (rc == 0 && have == 0 && given == text.size())
      break;
  }
  return "rc=" + std::to_string(rc) + " in=" + std::to_string(given - have) + " out=" + hex(out.data(), out.size());
}

std::string command(std::istringstream& ss)
{
  std::string cmd, name, cp, h;
  size_t room = 0;
  ss >> cmd >> name;
  if (cmd == "host") {
    if (name.size() != 4)
      return "bad page";
    memcpy(g_host, name.data(), 4);
    return "ok";
  }
  if (cmd == "run" || cmd == "once") {
    ss >> cp >> room >> h;
    auto it = kCalls.find(name);
    if (it == kCalls.end())
      return "unknown call";
    const char* page = cp == "-" ? nullptr : cp.c_str();
    return drive(room, unhex(h), cmd == "run", [&](char** o, char* oe, const char** i, const char* ie) {
      return it->second(page, o, oe, i, ie);
    });
  }
  if (cmd == "prep" || cmd == "prep1") {
    ss >> room >> h;
    auto it = kPrepared.find(name);
    if (it == kPrepared.end())
      return "unknown call";
    int rc = it->second.first();
    if (rc != 0)
      return "prepare rc=" + std::to_string(rc);
    return drive(room, unhex(h), cmd == "prep", it->second.second);
  }
  if (cmd == "stream") {
    std::string list;
    ss >> cp >> room >> list >> h;
    std::vector<size_t> cuts;
    std::istringstream ls(list);
    for (std::string n; std::getline(ls, n, ',');)
      cuts.push_back((size_t)std::stoul(n));
    auto it = kCalls.find(name);
    if (it != kCalls.end()) {
      const char* page = cp == "-" ? nullptr : cp.c_str();
      return stream(room, cuts, unhex(h), [&](char** o, char* oe, const char** i, const char* ie) {
        return it->second(page, o, oe, i, ie);
      });
    }
    auto pt = kPrepared.find(name);
    if (pt == kPrepared.end() || name.find("Fixed") != std::string::npos)
      return "unknown call";
    int rc = pt->second.first();
    if (rc != 0)
      return "prepare rc=" + std::to_string(rc);
    return stream(room, cuts, unhex(h), pt->second.second);
  }
  if (cmd == "str") {
    ss >> room >> h;
    auto it = kStrings.find(name);
    if (it == kStrings.end() || room < 1)
      return "unknown call";
    std::string text = unhex(h);
    if (text.size() >= sizeof g_in)
      return "too long";
    memcpy(g_in, text.c_str(), text.size() + 1);
    std::vector<char> dst(room + 1, '\x5a');
    int len = -1;
    int rc = it->second(dst.data(), (int)room, &len, g_in);
    if (dst[room] != '\x5a' || len < 0 || (size_t)len >= room || dst[(size_t)len] != '\0')
      return "bad output";
    return "rc=" + std::to_string(rc) + " out=" + hex(dst.data(), (size_t)len);
  }
  if (cmd == "cnt") {
    ss >> room >> h;
    auto it = kCounted.find(name);
    if (it == kCounted.end())
      return "unknown call";
    std::string text = unhex(h);
    if (text.size() > sizeof g_in)
      return "too long";
    memcpy(g_in, text.data(), text.size());
    std::vector<char> dst(room + 1, '\x5a');
    int len = -1;
    int rc = it->second(dst.data(), (int)room, &len, g_in, (int)text.size());
    if (dst[room] != '\x5a' || len < 0 || (size_t)len > room)
      return "bad output";
    return "rc=" + std::to_string(rc) + " out=" + hex(dst.data(), (size_t)len);
  }
  return "unknown command";
}

}  // namespace

int main()
{
  rscph_SetHostCodePage([](char* out4) {
    memcpy(out4, g_host, 4);
    return 0;
  });
  if (rscpi_init(-1) != 0) {
    printf("init failed\n");
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream ss(line);
    printf("%s\n", command(ss).c_str());
    fflush(stdout);
  }
  return 0;
}
