// Fuzzes the UTF converters: the input is read as UTF-8 and as UTF-16 units,
// cut at points taken from its first bytes, and run through every decoder and
// encoder with exact-size output buffers; checks the results' bounds and that
// decoding what was encoded gives the units back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "u16_fuzz_common.h"
#include "u16aux.h"
#include "u16str.h"
#include "u16utf8.h"

namespace {

using u16fuzz::Check;

// The texts of the last report, one per call of the trace function.
std::vector<std::string> g_report;
int Keep(const char* text, int length) {
  g_report.emplace_back(text, static_cast<size_t>(length));
  return 0;
}

// The bytes a report names for a sequence that starts at s with a lead byte
// from F0 up, by the table of well-formed sequences: the lead alone when it
// cannot start a four-byte form or its second byte is out of the lead's
// range (overlong, above 0x10FFFF), else the bytes before the first bad
// follow byte. 0 for a well-formed form.
size_t FourByteNamed(const unsigned char* s) {
  unsigned char lead = s[0];
  if (lead > 0xF4) return 1;
  unsigned char lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
  if (s[1] < lo || s[1] > hi) return 1;
  if (s[2] < 0x80 || s[2] > 0xBF) return 2;
  if (s[3] < 0x80 || s[3] > 0xBF) return 3;
  return 0;
}

// The bytes named by the report held in g_report (the dump before the
// context), empty when it names none.
std::string NamedBytes() {
  std::string named;
  if (g_report.size() < 3 || g_report[2] != "Characters previously read:") return named;
  const std::string& line = g_report[1];
  for (size_t i = 0; i + 2 < line.size() && line[i] == ' ' && line[i + 1] != ' '; i += 3)
    named += static_cast<char>(strtoul(line.substr(i + 1, 2).c_str(), nullptr, 16));
  return named;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  u16fuzz::QuietTrace();
  if (size < 2) return 0;
  size_t cap = data[1];
  size_t cut = data[0] % (size - 1);  // 0 .. size - 2, a point in what follows
  data += 2;
  size -= 2;

  // UTF-8 side: the text up to the first zero, with its terminator.
  std::vector<char> text(data, data + size);
  text.push_back(0);
  long need = utf8ToU16(nullptr, text.data(), 0);
  std::vector<ZOR_UTF16> out(cap ? cap : 1);
  long got = utf8ToU16(cap ? out.data() : nullptr, text.data(), cap);
  Check(got == -1 || (cap ? static_cast<size_t>(got) <= cap : got == need));
  if (need >= 0) {
    std::vector<ZOR_UTF16> all(need + 1);
    Check(utf8ToU16(all.data(), text.data(), need + 1) == need);
    // Encoding the units and decoding again gives them back, up to the
    // first zero unit.
    long n0 = static_cast<long>(strlenU16(all.data()));
    size_t len8 = u16ToUtf8(nullptr, all.data(), 0);
    std::vector<char> enc(len8 + 1);
    Check(u16ToUtf8(enc.data(), all.data(), enc.size()) == len8);
    // Only shortest forms are accepted (no overlong form of any length):
    // without four-byte forms, which the encoder writes as two three-byte
    // ones, the encoding is the accepted text byte for byte.
    size_t len0 = strlen(text.data());
    bool four = false;
    for (size_t i = 0; i < len0; ++i) four = four || static_cast<unsigned char>(text[i]) >= 0xF0;
    if (!four) Check(len8 == len0 && memcmp(enc.data(), text.data(), len0) == 0);
    std::vector<ZOR_UTF16> back(n0 + 1);
    Check(utf8ToU16(back.data(), enc.data(), back.size()) == n0);
    Check(memcmp(back.data(), all.data(), n0 * sizeof(ZOR_UTF16)) == 0);
  } else {
    u16TraceConvError(nullptr, text.data(), 0, "fuzz", 1, "fuzz");
    // The report decodes again into an exact-size destination, and into a
    // window of its own without one.
    std::vector<ZOR_UTF16> ctx(cap ? cap : 1);
    u16TraceConvError(ctx.data(), text.data(), cap, "fuzz", 1, "fuzz");
    u16TraceConvError(nullptr, text.data(), cap, "fuzz", 1, "fuzz");
    // A sequence with a four-byte lead is named as the table of well-formed
    // sequences has it: some place in the text holds the named bytes and
    // the table names exactly them there.
    g_report.clear();
    u16SetTraceFunc(Keep);
    u16TraceConvError(nullptr, text.data(), static_cast<size_t>(-1), "fuzz", 1, "fuzz");
    u16SetTraceFunc(u16fuzz::Quiet);
    std::string named = NamedBytes();
    Check(named.size() <= 3);
    if (!named.empty() && static_cast<unsigned char>(named[0]) >= 0xF0) {
      const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
      size_t len0 = strlen(text.data());
      bool seen = false;
      for (size_t off = 0; off + named.size() <= len0 && !seen; ++off) {
        seen = memcmp(t + off, named.data(), named.size()) == 0 && FourByteNamed(t + off) == named.size();
      }
      Check(seen);
    }
  }

  // The Ex decoder over two chunks with replacement, and fatal, bounded.
  for (size_t from : {size_t(0), cut}) {
    size_t len = from == 0 ? cut : size - cut;
    std::vector<char> chunk(data + from, data + from + len);
    size_t bad = 0;
    size_t n = utf8ToU16Ex(nullptr, 0, chunk.data(), chunk.size(), &bad, 0xFFFD);
    std::vector<ZOR_UTF16> o(n ? n : 1);
    size_t bad2 = 0;
    Check(utf8ToU16Ex(n ? o.data() : nullptr, n, chunk.data(), chunk.size(), &bad2, 0xFFFD) == n);
    Check(bad2 == bad);
    std::vector<ZOR_UTF16> small(cap ? cap : 1);
    size_t r = utf8ToU16Ex(small.data(), small.size(), chunk.data(), chunk.size(), nullptr, 0);
    Check(r <= small.size());
  }
  size_t nz = utf8ToU16Ex(nullptr, 0, text.data(), static_cast<size_t>(-1), nullptr, 0);
  if (nz) {
    std::vector<ZOR_UTF16> o(nz);
    Check(utf8ToU16Ex(o.data(), nz, text.data(), static_cast<size_t>(-1), nullptr, 0) == nz);
  }

  // UTF-16 side: the bytes as units, with a terminator.
  size_t units = size / 2;
  std::vector<ZOR_UTF16> u(units + 1);
  memcpy(u.data(), data, units * 2);
  u[units] = 0;
  size_t len8 = u16ToUtf8(nullptr, u.data(), 0);
  std::vector<char> o8(cap ? cap : 1);
  size_t w = u16ToUtf8(cap ? o8.data() : nullptr, u.data(), cap);
  Check(cap ? w <= cap : w == len8);
  if (cap && w < cap) Check(w == len8 && o8[w] == 0);
  size_t cnt = cut < units ? cut : units;
  size_t exn = u16ToUtf8Ex(nullptr, 0, u.data(), cnt);
  std::vector<char> ex(exn ? exn : 1);
  Check(u16ToUtf8Ex(ex.data(), ex.size(), u.data(), cnt) == (exn ? exn : 0));
  std::vector<char> nn(3 * cnt + 1);
  Check(u16ToUtf8N(nn.data(), u.data(), static_cast<long>(cnt)) == static_cast<long>(exn));
  size_t exz = u16ToUtf8Ex(nullptr, 0, u.data(), static_cast<size_t>(-1));
  std::vector<char> ez(exz);
  Check(u16ToUtf8Ex(ez.data(), exz, u.data(), static_cast<size_t>(-1)) == exz && ez[exz - 1] == 0);
  return 0;
}
