// Converter calls on ISO-2022 text as a caller makes them, one answer line
// per input line (HEX = bytes in hex, MISS/BROKEN = rscpmiss_*/rscpbroken_*):
//   conv FROM TO MISS BROKEN ROOM PIECE HEX
//        one object; rscpCConvert with ROOM bytes of output per call,
//        repeated on 32; the input handed over PIECE bytes at a time (0: all
//        at once), the next piece appended after a success or 512.
//        Answer: "rc=R in=N out=HEX", "stall ..." when a call moved neither
//        cursor, "overrun" when a call wrote past its output end.
//   feed FROM TO MISS BROKEN ROOM CUTS HEX
//        one object, as a caller that goes on with more input: the input
//        handed over in pieces of the lengths CUTS (comma-separated, used
//        in turn; "0": all at once); rscpCConvert with ROOM bytes of output
//        per call, repeated on 32; after a success or 512 with more input
//        to follow, rscpCKeepOutputOpen, and the next piece appended to
//        what is left. Answer as for conv.
//   one FROM TO MISS BROKEN ROOM HEX
//        one object; rscpCConvertOneChar with ROOM bytes of output per call
//        while it moves. Answer: one "rc,in,outhex" per call, blank-separated.
// Control codes are converted (ctrlcodes try) so that they stand for
// themselves as in Python's codecs.
#include <stdio.h>

#include <algorithm>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscperr.h"

#include "hexbytes.h"

namespace {

bool make(rscpCObj_t& c, const std::string& from, const std::string& to, int miss, int broken)
{
  return rscpCInit(&c, from.c_str(), to.c_str(), miss, broken, rscpfill_never) == 0 && rscpCSetCtrlCodeCv(&c, 1) == 0 &&
         rscpCActivate(&c) == 0;
}

std::string conv(rscpCObj_t& c, const std::string& in, size_t room, size_t piece)
{
  std::string src(in), out;
  size_t pos = 0, limit = piece == 0 ? in.size() : std::min(in.size(), piece);
  int rc = 0;
  /* Every call moves a cursor or ends the run: bounded by the bytes. */
  for (size_t calls = 0; calls < 4 * in.size() + 64; ++calls) {
    std::vector<char> dst(room + 1, '\x5a');
    char* o = dst.data();
    char* i = src.data() + pos;
    char* const before = i;
    rc = rscpCConvert(&c, &o, dst.data() + room, &i, src.data() + limit);
    if (dst[room] != '\x5a')
      return "overrun";
    out.append(dst.data(), (size_t)(o - dst.data()));
    pos += (size_t)(i - before);
    if (rc == RSCPETOOLONG) {
      if (i == before && o == dst.data())
        return "stall rc=32 in=" + std::to_string(pos) + " out=" + hex(out.data(), out.size());
      continue;
    }
    if ((rc == 0 || rc == RSCPEUNIQ) && limit < in.size()) {
      limit = std::min(in.size(), limit + piece);
      continue;
    }
    return "rc=" + std::to_string(rc) + " in=" + std::to_string(pos) + " out=" + hex(out.data(), out.size());
  }
  return "loop";
}

std::string feed(rscpCObj_t& c, const std::string& in, size_t room, const std::vector<size_t>& cuts)
{
  std::string src(in), out;
  size_t pos = 0, limit = 0, next = 0;
  auto grow = [&]() {
    const size_t n = cuts.empty() || cuts[next % cuts.size()] == 0 ? in.size() : cuts[next % cuts.size()];
    ++next;
    limit = std::min(in.size(), limit + n);
  };
  grow();
  int rc = 0;
  for (size_t calls = 0; calls < 4 * in.size() + 64; ++calls) {
    std::vector<char> dst(room + 1, '\x5a');
    char* o = dst.data();
    char* i = src.data() + pos;
    char* const before = i;
    rc = rscpCConvert(&c, &o, dst.data() + room, &i, src.data() + limit);
    if (dst[room] != '\x5a')
      return "overrun";
    pos += (size_t)(i - before);
    if (rc == RSCPETOOLONG) {
      out.append(dst.data(), (size_t)(o - dst.data()));
      if (i == before && o == dst.data())
        return "stall rc=32 in=" + std::to_string(pos) + " out=" + hex(out.data(), out.size());
      continue;
    }
    if ((rc == 0 || rc == RSCPEUNIQ) && limit < in.size()) {
      rscpCKeepOutputOpen(&c, dst.data(), &o);
      out.append(dst.data(), (size_t)(o - dst.data()));
      grow();
      continue;
    }
    out.append(dst.data(), (size_t)(o - dst.data()));
    return "rc=" + std::to_string(rc) + " in=" + std::to_string(pos) + " out=" + hex(out.data(), out.size());
  }
  return "loop";
}

std::string one(rscpCObj_t& c, const std::string& in, size_t room)
{
  std::string src(in), res;
  size_t pos = 0;
  for (size_t calls = 0; calls < in.size() + 1 && pos < in.size(); ++calls) {
    std::vector<char> dst(room + 1, '\x5a');
    char* o = dst.data();
    char* i = src.data() + pos;
    char* const before = i;
    int rc = rscpCConvertOneChar(&c, &o, dst.data() + room, &i, src.data() + src.size());
    if (dst[room] != '\x5a')
      return res + "overrun";
    pos += (size_t)(i - before);
    res += std::to_string(rc) + "," + std::to_string(i - before) + "," + hex(dst.data(), (size_t)(o - dst.data())) + " ";
    if (rc != 0)
      break;
  }
  return res;
}

}  // namespace

int main()
{
  if (rscpi_init(-1) != 0)
    return 2;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream ss(line);
    std::string cmd, from, to, h;
    int miss = 0, broken = 0;
    size_t room = 0, piece = 0;
    ss >> cmd >> from >> to >> miss >> broken >> room;
    std::vector<size_t> cuts;
    if (cmd == "conv")
      ss >> piece;
    if (cmd == "feed") {
      std::string list;
      ss >> list;
      std::istringstream ls(list);
      for (std::string n; std::getline(ls, n, ',');)
        cuts.push_back((size_t)std::stoul(n));
    }
    ss >> h;
    rscpCObj_t c;
    std::string res;
    if (!make(c, from, to, miss, broken))
      res = "init failed";
    else if (cmd == "conv")
      res = conv(c, unhex(h), room, piece);
    else if (cmd == "feed")
      res = feed(c, unhex(h), room, cuts);
    else if (cmd == "one")
      res = one(c, unhex(h), room);
    else
      res = "unknown command";
    printf("%s\n", res.c_str());
  }
  return 0;
}
