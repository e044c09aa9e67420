/* zcp FROM TO: converts standard input to standard output between two code
 * pages given by number: 4110 (UTF-8), 4100/4101 (UCS-2 big/little endian),
 * 4102/4103 (UTF-16 big/little endian), 4104/4105 (UCS-4 big/little
 * endian) and every other page of the library's catalogue that has tables
 * (1100, 1101, 1160, the multibyte pages 8000, 8100, 8300, 8340, 8400,
 * 8450, 8500, ...). A page other than the Unicode forms on either side goes
 * through a converter object of the library; Unicode forms among
 * themselves through the UTF converters. The output grows as the text
 * needs. Invalid input or a character without a target ends with a
 * message that names the byte offset in the input and which of the two it
 * is, and exit code 1; nothing is written then. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rscpc.h"
#include "rscpf5.h"
#include "rscphook.h"
#include "rscpu.h"
#include "u16converr.h"

namespace {

const char* g_lastText = "";

int captureReport(int code, char, int, const char*, int, int, const char* text, const char*,
                  const char*, int, const char*, int)
{
  g_lastText = text != nullptr ? text : "";
  return code;
}

struct Failure {
  size_t offset;
  std::string what;
};

/* The table image holds every page loaded in the process; GB18030's
 * four-byte rows need more than the library's default size. */
const char* parameter(const char* name) { return strcmp(name, "rsts/ccc/cachesize") == 0 ? "16000000" : nullptr; }

bool isUnicodePage(const std::string& p)
{
  static const char* const pages[] = {"4110", "4100", "4101", "4102", "4103", "4104", "4105"};
  for (const char* q : pages)
    if (p == q)
      return true;
  return false;
}

/* A page of the library's catalogue. */
bool isPage(const std::string& p) { return p.size() == 4 && rscpTCP00Find(p.c_str()) != nullptr; }

/* Width of the units of a Unicode page (1, 2 or 4) and whether they are big endian. */
int unitWidth(const std::string& p) { return p == "4110" ? 1 : p <= "4103" ? 2 : 4; }
bool bigEndian(const std::string& p) { return p == "4100" || p == "4102" || p == "4104"; }

template <class T> std::vector<T> units(const std::string& in, bool big)
{
  std::vector<T> v(in.size() / sizeof(T));
  if (!v.empty())
    memcpy(v.data(), in.data(), v.size() * sizeof(T));
  if (big)
    for (T& u : v)
      u = sizeof(T) == 2 ? (T)__builtin_bswap16((uint16_t)u) : (T)__builtin_bswap32((uint32_t)u);
  return v;
}

int utf8Len(int32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

std::string hexCp(uint32_t cp)
{
  char b[16];
  snprintf(b, sizeof b, "U+%04X", cp);
  return b;
}

/* Decodes input in a Unicode form into code points with the byte offset of
 * each (single-byte pages go through engineConvert instead). */
bool decode(const std::string& page, const std::string& in, std::vector<int32_t>& cps,
            std::vector<size_t>& offs, Failure& fail)
{
  if (page == "4110") {
    const rscpU8* s = (const rscpU8*)in.data();
    const rscpU8* end = s + in.size();
    cps.resize(in.size());
    rscpU32* d = cps.data();
    int rc = rscpuU8ToU4(s, end, d, cps.data() + cps.size(), nullptr, nullptr);
    cps.resize((size_t)(d - cps.data()));
    size_t off = 0;
    for (int32_t cp : cps) {
      offs.push_back(off);
      off += (size_t)utf8Len(cp);
    }
    for (size_t i = 0; i < cps.size(); ++i)
      if (cps[i] > 0x10FFFF || (cps[i] >= 0xD800 && cps[i] <= 0xDFFF)) {
        fail = {offs[i], cps[i] > 0x10FFFF ? "UTF-8 beyond U+10FFFF" : "encoded surrogate"};
        return false;
      }
    if (rc != 0) {
      fail = {off, g_lastText};
      return false;
    }
    return true;
  }
  int width = unitWidth(page);
  bool big = bigEndian(page);
  size_t whole = in.size() / (size_t)width * (size_t)width;
  if (page >= "4104") {
    std::vector<int32_t> u = units<int32_t>(in, big);
    for (size_t i = 0; i < u.size(); ++i) {
      if (u[i] < 0 || u[i] > 0x10FFFF || (u[i] >= 0xD800 && u[i] <= 0xDFFF)) {
        fail = {4 * i, "not a Unicode scalar value"};
        return false;
      }
      cps.push_back(u[i]);
      offs.push_back(4 * i);
    }
  } else {
    std::vector<uint16_t> u = units<uint16_t>(in, big);
    if (page == "4102" || page == "4103") {
      /* Validate the pairing through the UTF-8 encoder, then take values. */
      std::vector<rscpU8> scratch(u.size() * 3);
      const rscpU16* s = u.data();
      rscpU8* d = scratch.data();
      if (rscpuU6ToU8(s, u.data() + u.size(), d, scratch.data() + scratch.size()) != 0) {
        fail = {2 * (size_t)(s - u.data()), g_lastText};
        return false;
      }
      cps.resize(u.size());
      s = u.data();
      rscpU32* c = cps.data();
      rscpuU6ToU4(s, u.data() + u.size(), c, cps.data() + cps.size());
      cps.resize((size_t)(c - cps.data()));
      size_t off = 0;
      for (int32_t cp : cps) {
        offs.push_back(off);
        off += cp > 0xFFFF ? 4 : 2;
      }
    } else {
      for (size_t i = 0; i < u.size(); ++i) {
        if (u[i] >= 0xD800 && u[i] <= 0xDFFF) {
          fail = {2 * i, "surrogate in UCS-2"};
          return false;
        }
        cps.push_back(u[i]);
        offs.push_back(2 * i);
      }
    }
  }
  if (whole != in.size()) {
    fail = {whole, "input ends inside a unit"};
    return false;
  }
  return true;
}


/* Encodes code points already known to be Unicode scalar values. */
bool encode(const std::string& page, const std::vector<int32_t>& cps, const std::vector<size_t>& offs,
            std::string& out, Failure& fail)
{
  if (page == "4110") {
    out.resize(cps.size() * 4);
    const rscpU32* s = cps.data();
    rscpU8* d = (rscpU8*)out.data();
    rscpuU4ToU8(s, cps.data() + cps.size(), d, (rscpU8*)out.data() + out.size());
    out.resize((size_t)(d - (rscpU8*)out.data()));
    return true;
  }
  int limit = page <= "4101" ? 0xFFFF : 0x10FFFF;
  for (size_t i = 0; i < cps.size(); ++i)
    if (cps[i] > limit) {
      fail = {offs[i], "character " + hexCp((uint32_t)cps[i]) + " has no target in code page " + page};
      return false;
    }
  int width = unitWidth(page);
  bool big = bigEndian(page);
  if (width == 4) {
    out.resize(cps.size() * 4);
    std::vector<int32_t> u(cps);
    if (big)
      for (int32_t& x : u)
        x = (int32_t)__builtin_bswap32((uint32_t)x);
    if (!u.empty())
      memcpy(out.data(), u.data(), out.size());
    return true;
  }
  std::vector<rscpU16> u(cps.size() * 2);
  const rscpU32* s = cps.data();
  rscpU16* d = u.data();
  rscpuU4ToU6(s, cps.data() + cps.size(), d, u.data() + u.size());
  u.resize((size_t)(d - u.data()));
  if (big)
    for (rscpU16& x : u)
      x = __builtin_bswap16(x);
  out.resize(u.size() * 2);
  if (!u.empty())
    memcpy(out.data(), u.data(), out.size());
  return true;
}

/* Why the converter stopped at in[at..]: the character there is invalid
 * input when the input page itself cannot read it (converted alone to a
 * Unicode form it fails at once), else it has no target in the output
 * page. */
std::string whyStopped(const char* from, const char* to, const std::string& in, size_t at)
{
  const bool fromUtf8 = strcmp(from, "4110") == 0;
  rscpCObj_t probe;
  if (rscpCInit(&probe, from, fromUtf8 ? "4102" : "4110", rscpmiss_stop, rscpbroken_stop_restartable,
                rscpfill_never) != 0 ||
      rscpCSetCtrlCodeCv(&probe, 1) != 0 || rscpCActivate(&probe) != 0)
    return "invalid input or a character without a target in code page " + std::string(to);
  std::string piece = in.substr(at, 16);
  char out[64];
  char* i = piece.data();
  char* o = out;
  int rc = rscpCConvert(&probe, &o, out + sizeof out, &i, piece.data() + piece.size());
  if (i == piece.data() && rc != 0 && rc != RSCPETOOLONG)
    return "invalid input";
  /* The first character read, as a code point. */
  const unsigned char* u = (const unsigned char*)out;
  uint32_t cp = 0;
  if (fromUtf8) {
    cp = (uint32_t)u[0] << 8 | u[1];
    if (cp >= 0xD800 && cp <= 0xDBFF && o - out >= 4)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (((uint32_t)u[2] << 8 | u[3]) - 0xDC00);
  } else if (o > out) {
    int n = u[0] < 0x80 ? 1 : u[0] < 0xE0 ? 2 : u[0] < 0xF0 ? 3 : 4;
    cp = n == 1 ? u[0] : (uint32_t)(u[0] & (0x7F >> n));
    for (int k = 1; k < n && out + k < o; ++k)
      cp = cp << 6 | (u[k] & 0x3F);
  }
  return "character " + hexCp(cp) + " has no target in code page " + to;
}

/* Through a converter object: a character without a target and broken
 * input stop; a full output grows and the conversion goes on from where it
 * stood (the ISO-2022 state of the input is kept between the calls). */
bool engineConvert(const char* from, const char* to, const std::string& in, std::string& out, Failure& fail)
{
  rscpCObj_t conv;
  int rc = rscpCInit(&conv, from, to, rscpmiss_stop, rscpbroken_stop_restartable, rscpfill_never);
  if (rc == 0)
    rc = rscpCSetCtrlCodeCv(&conv, 1);
  if (rc == 0)
    rc = rscpCActivate(&conv);
  if (rc != 0) {
    fail = {0, "conversion " + std::string(from) + " to " + to + " not available"};
    return false;
  }
  out.resize(in.size() * 2 + 16);
  std::string src(in);
  char* i = src.data();
  char* o = out.data();
  for (;;) {
    rc = rscpCConvert(&conv, &o, out.data() + out.size(), &i, src.data() + src.size());
    if (rc != RSCPETOOLONG)
      break;
    size_t done = (size_t)(o - out.data());
    out.resize(out.size() * 2 + 16);
    o = out.data() + done;
  }
  out.resize((size_t)(o - out.data()));
  if (rc != 0) {
    size_t at = (size_t)(i - src.data());
    fail = {at, rc == RSCPEUNIQ ? "input ends inside a character" : whyStopped(from, to, src, at)};
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3 || !isPage(argv[1]) || !isPage(argv[2])) {
    fprintf(stderr, "usage: zcp FROM TO (four-digit code pages, e.g. 1100 4110 4100-4105 8000)\n");
    return 2;
  }
  rscph_SetGetParameter(parameter);
  rscpi_init(-1);
  u16SetConvErrorFunc(captureReport);
  std::string in;
  char buf[65536];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0) {
      perror("zcp: read");
      return 1;
    }
    if (n == 0)
      break;
    in.append(buf, (size_t)n);
  }
  std::vector<int32_t> cps;
  std::vector<size_t> offs;
  Failure fail{0, ""};
  std::string out;
  if (!isUnicodePage(argv[1]) || !isUnicodePage(argv[2])) {
    if (!engineConvert(argv[1], argv[2], in, out, fail)) {
      fprintf(stderr, "zcp: at byte offset %zu: %s\n", fail.offset, fail.what.c_str());
      return 1;
    }
  } else if (!decode(argv[1], in, cps, offs, fail)) {
    fprintf(stderr, "zcp: invalid input at byte offset %zu: %s\n", fail.offset, fail.what.c_str());
    return 1;
  } else if (!encode(argv[2], cps, offs, out, fail)) {
    fprintf(stderr, "zcp: at byte offset %zu: %s\n", fail.offset, fail.what.c_str());
    return 1;
  }
  if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0) {
    perror("zcp: write");
    return 1;
  }
  return 0;
}
