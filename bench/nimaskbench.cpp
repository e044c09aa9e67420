// Masking of route passwords beside one strstr pass over the same text (the
// peer: the least work any masker must do), for route texts from 20 KB to
// 20 MB of "/H/a/P/x" hops and of hops with service and carried password.
// Prints nanoseconds per byte of both; target: the masker's cost per byte
// at the largest size at most 4 times that at the smallest, 1,024 times
// shorter (a search from the start at every marker grows about 1,000
// times; what is left is the caches, which the peer column shows too).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "nixxpub.h"

namespace {

using Clock = std::chrono::steady_clock;

double nsPerByte(const std::string& text, bool mask) {
  std::vector<char> out(2 * text.size() + 4);
  double best = 1e18;
  for (int run = 0; run < 5; ++run) {
    auto t0 = Clock::now();
    if (mask) {
      NiSecStr2(text.c_str(), out.data(), (int)out.size());
    } else {
      size_t n = 0;
      for (const char* p = strstr(text.c_str(), "/P/"); p != nullptr; p = strstr(p + 3, "/P/")) ++n;
      out[0] = (char)n;
    }
    double ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    best = std::min(best, ns / (double)text.size());
  }
  return best;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  bool ok = true;
  printf("%-22s %10s %12s %12s\n", "hop", "bytes", "strstr ns/B", "mask ns/B");
  for (const char* hop : {"/H/a/P/x", "/H/a/S/b/W/x"}) {
    double first = 0, last = 0;
    for (size_t hops : {(size_t)2500, (size_t)40000, (size_t)640000, (size_t)2560000}) {
      std::string text;
      for (size_t i = 0; i < hops; ++i) text += hop;
      double peer = nsPerByte(text, false), ours = nsPerByte(text, true);
      if (first == 0) first = ours;
      last = ours;
      printf("%-22s %10zu %12.3f %12.3f\n", hop, text.size(), peer, ours);
    }
    bool flat = last <= 4 * first;
    ok = ok && flat;
    printf("%-22s growth %.2f %s\n", hop, last / first, flat ? "ok" : "GROWS");
  }
  return ok ? 0 : 1;
}
