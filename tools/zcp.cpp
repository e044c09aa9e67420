/* zcp FROM TO: converts standard input to standard output between two code
 * pages given by number: 4110 (UTF-8), 4100/4101 (UCS-2 big/little endian),
 * 4102/4103 (UTF-16 big/little endian), 4104/4105 (UCS-4 big/little
 * endian) and every other page of the library's catalogue that has tables
 * (1100, 1101, 1160, the multibyte pages 8000, 8100, 8200, 8300, 8340,
 * 8400, 8450, 8500, ...). A page other than the Unicode forms on either
 * side goes through a converter object of the library; Unicode forms among
 * themselves through the UTF converters. The input is read and converted
 * in pieces, so memory stays bounded whatever its size. Invalid input or a
 * character without a target ends with a message that names the byte
 * offset in the input and which of the two it is, and exit code 1; the text
 * converted before it has been written, as iconv does. */
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscperr.h"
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
 * each (the other pages go through engineStream instead). Only whole
 * characters are taken; *used is the byte count they cover. Unless final,
 * a character cut by the end of the piece is left for the next one.
 * Returns false at invalid input (fail), with the characters before it. */
bool decode(const std::string& page, const std::string& in, bool final, std::vector<int32_t>& cps,
            std::vector<size_t>& offs, size_t& used, Failure& fail)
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
    used = off;
    for (size_t i = 0; i < cps.size(); ++i)
      if (cps[i] > 0x10FFFF || (cps[i] >= 0xD800 && cps[i] <= 0xDFFF)) {
        fail = {offs[i], cps[i] > 0x10FFFF ? "UTF-8 beyond U+10FFFF" : "encoded surrogate"};
        cps.resize(i);
        offs.resize(i);
        return false;
      }
    if (rc == RSCPEUNIQ && !final)
      return true;
    if (rc != 0) {
      fail = {off, g_lastText};
      return false;
    }
    return true;
  }
  int width = unitWidth(page);
  bool big = bigEndian(page);
  size_t whole = in.size() / (size_t)width * (size_t)width;
  used = whole;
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
      int rc = rscpuU6ToU8(s, u.data() + u.size(), d, scratch.data() + scratch.size());
      size_t good = (size_t)(s - u.data());
      bool bad = rc != 0 && !(rc == RSCPEUNIQ && !final);
      if (bad)
        fail = {2 * good, g_lastText};
      cps.resize(good);
      s = u.data();
      rscpU32* c = cps.data();
      rscpuU6ToU4(s, u.data() + good, c, cps.data() + cps.size());
      cps.resize((size_t)(c - cps.data()));
      size_t off = 0;
      for (int32_t cp : cps) {
        offs.push_back(off);
        off += cp > 0xFFFF ? 4 : 2;
      }
      used = 2 * good;
      if (bad)
        return false;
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
  if (final && whole != in.size()) {
    fail = {whole, "input ends inside a unit"};
    return false;
  }
  return true;
}


/* Encodes code points already known to be Unicode scalar values; at one
 * without a target the characters before it are encoded and false comes
 * back. */
bool encode(const std::string& page, const std::vector<int32_t>& all, const std::vector<size_t>& offs,
            std::string& out, Failure& fail)
{
  std::vector<int32_t> cps(all);
  int limit = page == "4110" ? 0x10FFFF : page <= "4101" ? 0xFFFF : 0x10FFFF;
  bool ok = true;
  for (size_t i = 0; i < cps.size(); ++i)
    if (cps[i] > limit) {
      fail = {offs[i], "character " + hexCp((uint32_t)cps[i]) + " has no target in code page " + page};
      cps.resize(i);
      ok = false;
      break;
    }
  if (page == "4110") {
    out.resize(cps.size() * 4);
    const rscpU32* s = cps.data();
    rscpU8* d = (rscpU8*)out.data();
    rscpuU4ToU8(s, cps.data() + cps.size(), d, (rscpU8*)out.data() + out.size());
    out.resize((size_t)(d - (rscpU8*)out.data()));
    return ok;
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
    return ok;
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
  return ok;
}

void put(const char* b, size_t n)
{
  if (n > 0 && fwrite(b, 1, n, stdout) != n) {
    perror("zcp: write");
    exit(1);
  }
}

[[noreturn]] void stop(size_t offset, const std::string& what)
{
  if (fflush(stdout) != 0) {
    perror("zcp: write");
    exit(1);
  }
  fprintf(stderr, "zcp: at byte offset %zu: %s\n", offset, what.c_str());
  exit(1);
}

const size_t kPiece = 1 << 16;

/* Reads the next piece of standard input onto pending; false at the end. */
bool readMore(std::string& pending)
{
  static char buf[kPiece];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      perror("zcp: read");
      exit(1);
    }
    pending.append(buf, (size_t)n);
    return n > 0;
  }
}

/* Between two Unicode forms, piece by piece. */
void unicodeStream(const std::string& from, const std::string& to)
{
  std::string pending;
  size_t base = 0;
  bool more = true;
  while (more) {
    more = readMore(pending);
    std::vector<int32_t> cps;
    std::vector<size_t> offs;
    size_t used = 0;
    Failure bad{0, ""}, miss{0, ""};
    bool ok = decode(from, pending, !more, cps, offs, used, bad);
    std::string out;
    bool encoded = encode(to, cps, offs, out, miss);
    put(out.data(), out.size());
    if (!encoded)
      stop(base + miss.offset, miss.what);
    if (!ok)
      stop(base + bad.offset, "invalid input: " + bad.what);
    pending.erase(0, used);
    base += used;
  }
}

/* "len=N,data=HEX" of the library's report on the bytes it could not read,
 * as "bytes 21 71". */
std::string reportedBytes()
{
  const char *p1 = nullptr, *p2 = nullptr;
  int l1 = 0, l2 = 0;
  rscpe__last_params(&p1, &l1, &p2, &l2);
  std::string param = p1 != nullptr && l1 > 0 ? std::string(p1, (size_t)l1) : "";
  size_t at = param.find("data=");
  if (at == std::string::npos)
    return "";
  std::string hex = param.substr(at + 5), out = "bytes";
  for (size_t i = 0; i + 1 < hex.size() && isxdigit((unsigned char)hex[i]); i += 2)
    out += " " + hex.substr(i, 2);
  return out;
}

/* A converter from the input page into a Unicode form that reads what the
 * main converter reads: its answer tells invalid input from a character
 * without a target in the output page. */
struct Reader {
  rscpCObj_t obj{};
  bool ok = false;
  bool fromUtf8 = false;
  Reader(const char* from)
  {
    fromUtf8 = strcmp(from, "4110") == 0;
    ok = rscpCInit(&obj, from, fromUtf8 ? "4102" : "4110", rscpmiss_substitute, rscpbroken_stop_restartable,
                   rscpfill_never) == 0 &&
         rscpCSetCtrlCodeCv(&obj, 1) == 0 && rscpCActivate(&obj) == 0;
  }
  /* Reads [b, e) to keep the ISO-2022 state in step (nothing is kept). */
  void follow(const char* b, const char* e)
  {
    std::vector<char> sink(4096);
    char* i = (char*)b;
    while (ok && i < e) {
      char* o = sink.data();
      int rc = rscpCConvert(&obj, &o, sink.data() + sink.size(), &i, (char*)e);
      if (rc != 0 && rc != RSCPETOOLONG)
        break;
    }
  }
  /* Why the main converter stopped at [b, e): "invalid input: ..." or the
   * character without a target. */
  std::string why(const char* from, const char* to, const char* b, const char* e, bool final)
  {
    if (!ok)
      return "invalid input or a character without a target in code page " + std::string(to);
    rscpCSetMissBroken(&obj, rscpmiss_stop, final ? rscpbroken_stop_finally : rscpbroken_stop_restartable);
    std::string piece(b, (size_t)(e - b < 16 ? e - b : 16));
    char out[64];
    char* i = piece.data();
    char* o = out;
    int rc = rscpCConvert(&obj, &o, out + sizeof out, &i, piece.data() + piece.size());
    if (i == piece.data() && rc != 0 && rc != RSCPETOOLONG) {
      std::string bytes = rc == RSCPENOCONV ? reportedBytes() : "";
      return bytes.empty() ? std::string("invalid input")
                           : "invalid input: " + bytes + " have no character in code page " + from;
    }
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
};

/* Through a converter object, piece by piece: a character without a target
 * and broken input stop; a full output is written out and the conversion
 * goes on from where it stood (the ISO-2022 state of the input is kept
 * between the calls, and an ISO-2022 set of the output stays open from
 * piece to piece, so that the bytes do not depend on the piece size). */
void engineStream(const char* from, const char* to)
{
  rscpCObj_t conv;
  int rc = rscpCInit(&conv, from, to, rscpmiss_stop, rscpbroken_stop_restartable, rscpfill_never);
  if (rc == 0)
    rc = rscpCSetCtrlCodeCv(&conv, 1);
  if (rc == 0)
    rc = rscpCActivate(&conv);
  if (rc != 0 && rscpNoMemoryCount() != 0)
    throw std::bad_alloc();
  if (rc != 0)
    stop(0, "conversion " + std::string(from) + " to " + to + " not available");
  /* The reader follows the input only where its state matters. */
  const bool stateful = conv.method == RSCP_METH_2022_TAB || conv.method == RSCP_METH_MBCONV_2022TAB;
  Reader reader(from);
  std::vector<char> out(8 * kPiece);
  std::string pending;
  size_t base = 0;
  bool more = true;
  while (more) {
    more = readMore(pending);
    char* i = pending.data();
    char* const end = pending.data() + pending.size();
    /* The last piece is the end of the input: a character cut there, or
     * the lead of an own character, waits for nothing more. */
    if (!more)
      rscpCSetMissBroken(&conv, rscpmiss_stop, rscpbroken_stop_finally);
    for (;;) {
      char* o = out.data();
      rc = rscpCConvert(&conv, &o, out.data() + out.size(), &i, end);
      /* More input follows: an ISO-2022 set in force stays open. */
      if (more && (rc == 0 || rc == RSCPEUNIQ))
        rscpCKeepOutputOpen(&conv, out.data(), &o);
      put(out.data(), (size_t)(o - out.data()));
      if (rc != RSCPETOOLONG)
        break;
    }
    size_t done = (size_t)(i - pending.data());
    if (rc == RSCPEUNIQ && !more)
      stop(base + done, "input ends inside a character");
    if (rc != 0 && rc != RSCPEUNIQ) {
      if (stateful)
        reader.follow(pending.data(), i);
      stop(base + done, reader.why(from, to, i, end, !more));
    }
    if (stateful)
      reader.follow(pending.data(), i);
    pending.erase(0, done);
    base += done;
  }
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
  /* A lack of memory anywhere is told as such, with what was converted
   * before it written out. */
  try {
    if (!isUnicodePage(argv[1]) || !isUnicodePage(argv[2]))
      engineStream(argv[1], argv[2]);
    else
      unicodeStream(argv[1], argv[2]);
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    fputs("zcp: out of memory\n", stderr);
    return 1;
  }
  if (fflush(stdout) != 0) {
    perror("zcp: write");
    return 1;
  }
  return 0;
}
