// UTF-16 text benchmark: u16ToUtf8/utf8ToU16 beside ICU's u_strToUTF8 and
// u_strFromUTF8, strlenU16/strcmpU16 beside glibc's wcslen/wcscmp (over the
// same text widened to wchar_t) and ICU's u_strlen, on three texts of about
// 1 MiB each: ASCII prose, Latin text with accented letters, CJK text;
// strstrU16 beside strstr and wcsstr on texts that make a naive search
// quadratic, and on prose.
//
//   bench_u16 [-r repeats] [-f text file]
#include <unicode/urename.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "u16str.h"
#include "u16utf8.h"

namespace {

typedef std::u16string U;

// Best of `repeats` runs of each, the two run alternately so that a busy
// machine slows both alike; nanoseconds per unit of `units`.
std::pair<double, double> Time2(int repeats, size_t units, const std::function<void()>& a,
                                const std::function<void()>& b) {
  double best[2] = {1e30, 1e30};
  for (int r = 0; r < repeats; ++r) {
    for (int k = 0; k < 2; ++k) {
      auto t0 = std::chrono::steady_clock::now();
      (k ? b : a)();
      auto t1 = std::chrono::steady_clock::now();
      best[k] = std::min(best[k], std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
  }
  return {best[0] / static_cast<double>(units), best[1] / static_cast<double>(units)};
}

std::string ReadProse(const std::string& file) {
  std::string text;
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  if (text.empty()) text = "The quick brown fox jumps over the lazy dog. ";
  std::string out;
  while (out.size() < (1u << 20))
    for (char c : text)
      if (c > 0 && static_cast<unsigned char>(c) < 0x80) out += c;
  out.resize(1u << 20);
  return out;
}

U Widen(const std::string& a) { return U(a.begin(), a.end()); }

U Latin(const U& ascii) {
  U s = ascii;
  static const char16_t acc[] = {0xE9, 0xE8, 0xE0, 0xFC, 0xF6, 0xE7, 0xDF, 0x0153};
  for (size_t i = 0; i < s.size(); i += 7)
    if (s[i] >= u'a' && s[i] <= u'z') s[i] = acc[s[i] % 8];
  return s;
}

U Cjk(size_t n) {
  std::mt19937 rng(42);
  U s;
  for (size_t i = 0; i < n; ++i) s += (i % 12 == 11) ? u'\u3002' : static_cast<char16_t>(0x4E00 + rng() % 0x51A6);
  return s;
}

void Row(const char* name, double ours, double peer, const char* peerName) {
  std::printf("  %-22s ours %7.3f ns/unit   %-14s %7.3f ns/unit   ratio %.2f\n", name, ours, peerName, peer,
              peer / ours);
}

volatile size_t g_sink;

void Bench(const char* title, const U& text, int repeats) {
  std::printf("%s (%zu units)\n", title, text.size());
  size_t n = text.size();
  std::vector<char> utf8(3 * n + 1);
  std::vector<ZOR_UTF16> u16(n + 1);
  // Encoder.
  int32_t icuLen = 0;
  UErrorCode err = U_ZERO_ERROR;
  auto t = Time2(
      repeats, n, [&] { g_sink = u16ToUtf8(utf8.data(), text.c_str(), utf8.size()); },
      [&] {
        err = U_ZERO_ERROR;
        u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &icuLen,
                    reinterpret_cast<const UChar*>(text.c_str()), -1, &err);
      });
  Row("UTF-16 -> UTF-8", t.first, t.second, "u_strToUTF8");
  size_t len8 = u16ToUtf8(utf8.data(), text.c_str(), utf8.size());
  if (U_FAILURE(err) || static_cast<size_t>(icuLen) != len8) std::printf("  ENCODER MISMATCH\n");
  // Decoder.
  t = Time2(
      repeats, n, [&] { g_sink = utf8ToU16(u16.data(), utf8.data(), u16.size()); },
      [&] {
        err = U_ZERO_ERROR;
        u_strFromUTF8(reinterpret_cast<UChar*>(u16.data()), static_cast<int32_t>(u16.size()), &icuLen,
                      utf8.data(), -1, &err);
      });
  Row("UTF-8 -> UTF-16", t.first, t.second, "u_strFromUTF8");
  if (U_FAILURE(err) || U(u16.data()) != text) std::printf("  DECODER MISMATCH\n");
  // Length and comparison.
  std::wstring w(text.begin(), text.end());
  std::wstring w2 = w;
  U t2 = text;
  const UChar* ut = reinterpret_cast<const UChar*>(text.c_str());
  const UChar* ut2 = reinterpret_cast<const UChar*>(t2.c_str());
  t = Time2(repeats * 4, n, [&] { g_sink = strlenU16(text.c_str()); }, [&] { g_sink = wcslen(w.c_str()); });
  Row("strlenU16", t.first, t.second, "wcslen");
  t = Time2(repeats * 4, n, [&] { g_sink = strlenU16(text.c_str()); }, [&] { g_sink = u_strlen(ut); });
  Row("strlenU16", t.first, t.second, "u_strlen");
  t = Time2(
      repeats * 4, n, [&] { g_sink = static_cast<size_t>(strcmpU16(text.c_str(), t2.c_str())); },
      [&] { g_sink = static_cast<size_t>(wcscmp(w.c_str(), w2.c_str())); });
  Row("strcmpU16", t.first, t.second, "wcscmp");
  t = Time2(
      repeats * 4, n, [&] { g_sink = static_cast<size_t>(strcmpU16(text.c_str(), t2.c_str())); },
      [&] { g_sink = static_cast<size_t>(u_strcmp(ut, ut2)); });
  Row("strcmpU16", t.first, t.second, "u_strcmp");
}

// Substring search: strstrU16 beside glibc's strstr over the same text as
// bytes, and wcsstr over it widened, on the cases that make a naive search
// quadratic (a long run of one letter and a needle that almost matches
// everywhere, a periodic text and needle) and on prose.
void SearchRow(const char* name, const std::string& hay, const std::string& sub, int repeats) {
  const U h16(hay.begin(), hay.end()), s16(sub.begin(), sub.end());
  const std::wstring hw(hay.begin(), hay.end()), sw(sub.begin(), sub.end());
  const ZOR_UTF16* ours = strstrU16(h16.c_str(), s16.c_str());
  const char* peer = strstr(hay.c_str(), sub.c_str());
  if ((ours ? ours - h16.c_str() : -1) != (peer ? peer - hay.c_str() : -1)) std::printf("  SEARCH MISMATCH\n");
  auto t = Time2(
      repeats, hay.size(), [&] { g_sink = reinterpret_cast<size_t>(strstrU16(h16.c_str(), s16.c_str())); },
      [&] { g_sink = reinterpret_cast<size_t>(strstr(hay.c_str(), sub.c_str())); });
  Row(name, t.first, t.second, "strstr");
  t = Time2(
      repeats, hay.size(), [&] { g_sink = reinterpret_cast<size_t>(strstrU16(h16.c_str(), s16.c_str())); },
      [&] { g_sink = reinterpret_cast<size_t>(wcsstr(hw.c_str(), sw.c_str())); });
  Row(name, t.first, t.second, "wcsstr");
}

void BenchSearch(const std::string& prose, int repeats) {
  std::printf("Substring search\n");
  const std::string run(80000, 'a');
  SearchRow("a^80000 / a^40000 b", run, std::string(40000, 'a') + "b", repeats);
  SearchRow("a^80000 / a^500 b", run, std::string(500, 'a') + "b", repeats);
  SearchRow("a^80000 / b a^500", run, "b" + std::string(500, 'a'), repeats);
  std::string ab;
  while (ab.size() < 80000) ab += "ab";
  SearchRow("(ab)^40000 / (ab)^300 b", ab, ab.substr(0, 600) + "b", repeats);
  SearchRow("prose / absent word", prose, "quixotically", repeats);
  SearchRow("prose / absent line", prose, prose.substr(1000, 39) + "#", repeats);
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 20;
  std::string file = "/usr/share/common-licenses/GPL-3";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "-r")) repeats = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "-f")) file = argv[i + 1];
  }
  U ascii = Widen(ReadProse(file));
  Bench("ASCII prose", ascii, repeats);
  Bench("Latin text", Latin(ascii), repeats);
  Bench("CJK text", Cjk(1u << 19), repeats);
  BenchSearch(ReadProse(file), repeats);
  return 0;
}
