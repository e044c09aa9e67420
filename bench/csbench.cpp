// Compression benchmark: 64 KiB pieces of a text corpus and of binaries,
// compressed and decompressed by the Cs LZH method and by zlib in one run;
// then the same for incompressible data (pseudo-random bytes).
//
// Peers: zlib tuned to the LZH settings (raw deflate, 14-bit window, lazy
// matching with good 6, lazy 8, chain 16, nice 258), and plain zlib level 2
// (raw deflate, 14-bit window as LZH's reach, and 15-bit). Decompression of our streams is compared with
// zlib's inflate over the very same streams (prefix bits shifted out).
//
//   bench_compress [-t textdir] [-b bindir] [-m MiB] [-r repeats] [-l level] [-p KiB]
#include <zlib.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "cslib.h"
#include "cscorpus.h"

using cscorpus::Bytes;

namespace {

// Piece size: 64 KiB unless -p names another (small pieces show the per-stream
// cost: header, tables, set-up).
size_t kPiece = 65536;
// zlib default: 32 K hash heads, 16 K symbols per block (as the LZH blocks);
// memory level 7 has 16 K hash heads as LZH but blocks of 8 K symbols.
const int kMemLevel = 8;

Bytes Corpus(const std::string& dir, size_t want, bool recursive) {
  return cscorpus::Corpus(dir, want, recursive, kPiece);
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs every function once per round, `reps` rounds, so that a change of
// machine load hits all of them alike; the best time of each is kept.
std::vector<double> Rounds(int reps, const std::vector<std::function<void()>>& fs) {
  std::vector<double> best(fs.size(), 1e30);
  for (int r = 0; r < reps; r++)
    for (size_t i = 0; i < fs.size(); i++) {
      double t0 = Now();
      fs[i]();
      best[i] = std::min(best[i], Now() - t0);
    }
  return best;
}

using cscorpus::ToRaw;

struct ZDeflater {
  z_stream z{};
  int level, wbits;
  bool tuned;
  ZDeflater(int lv, int wb, bool tune, int memlevel = kMemLevel) : level(lv), wbits(wb), tuned(tune) {
    deflateInit2(&z, level, Z_DEFLATED, wbits, memlevel, Z_DEFAULT_STRATEGY);
  }
  ~ZDeflater() { deflateEnd(&z); }
  size_t Run(const unsigned char* in, size_t n, unsigned char* out, size_t cap) {
    deflateReset(&z);
    if (tuned) deflateTune(&z, 6, 8, 258, 16);
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(cap);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
      std::fprintf(stderr, "zlib deflate failed\n");
      std::exit(1);
    }
    return cap - z.avail_out;
  }
};

struct ZInflater {
  z_stream z{};
  explicit ZInflater(int wbits) { inflateInit2(&z, wbits); }
  ~ZInflater() { inflateEnd(&z); }
  size_t Run(const unsigned char* in, size_t n, unsigned char* out, size_t cap) {
    inflateReset(&z);
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(cap);
    int rc = inflate(&z, Z_FINISH);
    if (rc != Z_STREAM_END) {
      std::fprintf(stderr, "zlib inflate failed: %d\n", rc);
      std::exit(1);
    }
    return cap - z.avail_out;
  }
};

void Bench(const char* name, const Bytes& data, int reps, int level) {
  const size_t pieces = data.size() / kPiece;
  if (pieces == 0) {
    std::printf("%s: no data\n", name);
    return;
  }
  const size_t cap = kPiece + kPiece / 8 + 64;
  std::vector<Bytes> ours(pieces), zt(pieces), z7(pieces), z2(pieces), z214(pieces), raw(pieces);
  Bytes out(cap);
  const int option = CS_O_NEW_STREAM | CS_O_LZH | CS_O_LEVEL(level);

  ZDeflater dt(6, -14, true), d7(6, -14, true, 7), d2(2, -15, false), d214(2, -14, false);
  auto c_ours = [&] {
    for (size_t i = 0; i < pieces; i++) {
      int rd, wr;
      int rc = CsCompr(static_cast<int>(kPiece), data.data() + i * kPiece, static_cast<int>(kPiece),
                       out.data(), static_cast<int>(cap), option, &rd, &wr, "csbench", __LINE__);
      if (rc != CS_END_OF_STREAM) {
        std::fprintf(stderr, "CsCompr failed: %d\n", rc);
        std::exit(1);
      }
      ours[i].assign(out.begin(), out.begin() + wr);
    }
  };
  auto c_zt = [&] {
    for (size_t i = 0; i < pieces; i++) {
      size_t n = dt.Run(data.data() + i * kPiece, kPiece, out.data(), cap);
      zt[i].assign(out.begin(), out.begin() + static_cast<long>(n));
    }
  };
  auto c_z7 = [&] {
    for (size_t i = 0; i < pieces; i++) {
      size_t n = d7.Run(data.data() + i * kPiece, kPiece, out.data(), cap);
      z7[i].assign(out.begin(), out.begin() + static_cast<long>(n));
    }
  };
  auto c_z2 = [&] {
    for (size_t i = 0; i < pieces; i++) {
      size_t n = d2.Run(data.data() + i * kPiece, kPiece, out.data(), cap);
      z2[i].assign(out.begin(), out.begin() + static_cast<long>(n));
    }
  };
  auto c_z214 = [&] {
    for (size_t i = 0; i < pieces; i++) {
      size_t n = d214.Run(data.data() + i * kPiece, kPiece, out.data(), cap);
      z214[i].assign(out.begin(), out.begin() + static_cast<long>(n));
    }
  };
  std::vector<double> tc = Rounds(reps, {c_ours, c_zt, c_z7, c_z2, c_z214});
  const double t_ours = tc[0], t_zt = tc[1], t_z7 = tc[2], t_z2 = tc[3], t_z214 = tc[4];
  for (size_t i = 0; i < pieces; i++) raw[i] = ToRaw(ours[i]);

  Bytes back(kPiece);
  for (size_t i = 0; i < pieces; i++) {
    int rd, wr;
    int rc = CsDecompr(ours[i].data(), static_cast<int>(ours[i].size()), back.data(),
                       static_cast<int>(kPiece), CS_O_NEW_STREAM, &rd, &wr, "csbench", __LINE__);
    if (rc != CS_END_OF_STREAM || wr != static_cast<int>(kPiece) ||
        std::memcmp(back.data(), data.data() + i * kPiece, kPiece) != 0) {
      std::fprintf(stderr, "round trip failed in piece %zu (%d)\n", i, rc);
      std::exit(1);
    }
  }
  ZInflater inf14(-14);
  auto d_ours = [&] {
    for (size_t i = 0; i < pieces; i++) {
      int rd, wr;
      CsDecompr(ours[i].data(), static_cast<int>(ours[i].size()), back.data(),
                static_cast<int>(kPiece), CS_O_NEW_STREAM, &rd, &wr, "csbench", __LINE__);
    }
  };
  auto d_same = [&] {
    for (size_t i = 0; i < pieces; i++) inf14.Run(raw[i].data(), raw[i].size(), back.data(), kPiece);
  };
  auto d_zt = [&] {
    for (size_t i = 0; i < pieces; i++) inf14.Run(zt[i].data(), zt[i].size(), back.data(), kPiece);
  };
  std::vector<double> td = Rounds(reps, {d_ours, d_same, d_zt});
  const double t_dec = td[0], t_inf_same = td[1], t_inf_zt = td[2];

  auto total = [](const std::vector<Bytes>& v) {
    size_t s = 0;
    for (auto& b : v) s += b.size();
    return static_cast<double>(s);
  };
  const double mb = static_cast<double>(data.size()) / 1e6;
  const double in = static_cast<double>(data.size());
  std::printf("\n%s: %zu pieces of %zu KiB (%.1f MB), best of %d runs\n", name, pieces, kPiece / 1024,
              mb, reps);
  std::printf("  %-34s %9s %8s\n", "compression", "MB/s", "ratio");
  std::printf("  %-34s %9.1f %8.4f\n", "LZH (Cs, level)", mb / t_ours, total(ours) / in);
  std::printf("  %-34s %9s %8.4f\n", "  same, less header and final byte", "",
              (total(ours) - 9.0 * static_cast<double>(pieces)) / in);
  std::printf("  %-34s %9.1f %8.4f\n", "zlib tuned (w14, 6/8/258/16, lazy)", mb / t_zt, total(zt) / in);
  std::printf("  %-34s %9.1f %8.4f\n", "  same, memory level 7", mb / t_z7, total(z7) / in);
  std::printf("  %-34s %9.1f %8.4f\n", "zlib level 2 (w14)", mb / t_z214, total(z214) / in);
  std::printf("  %-34s %9.1f %8.4f\n", "zlib level 2 (w15)", mb / t_z2, total(z2) / in);
  std::printf("  %-34s %9s %8s\n", "decompression", "MB/s", "");
  std::printf("  %-34s %9.1f\n", "LZH (Cs) on LZH streams", mb / t_dec);
  std::printf("  %-34s %9.1f\n", "inflate on the same streams", mb / t_inf_same);
  std::printf("  %-34s %9.1f\n", "inflate on zlib tuned streams", mb / t_inf_zt);
  std::printf("  speed LZH/zlib-tuned compress %.2f, size LZH/zlib-tuned %.4f, "
              "decompress LZH/inflate %.2f\n",
              t_zt / t_ours, total(ours) / total(zt), t_inf_same / t_dec);
  std::printf("  speed LZH/zlib-2 (w14) compress %.2f (goal 1.5 or more), size LZH/zlib-2 (w14) %.4f\n",
              t_z214 / t_ours, total(ours) / total(z214));
}

}  // namespace

int main(int argc, char** argv) {
  std::string textdir = "/usr/include", bindir = "/usr/bin";
  size_t mib = 8;
  int reps = 5, level = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "-t") textdir = argv[i + 1];
    else if (a == "-b") bindir = argv[i + 1];
    else if (a == "-m") mib = static_cast<size_t>(std::atol(argv[i + 1]));
    else if (a == "-r") reps = std::atoi(argv[i + 1]);
    else if (a == "-l") level = std::atoi(argv[i + 1]);
    else if (a == "-p") kPiece = static_cast<size_t>(std::atol(argv[i + 1])) * 1024;
  }
  if (reps < 1) reps = 1;
  if (level < 1 || level > 9) level = 2;
  if (kPiece < 1024 || kPiece > (1u << 20)) kPiece = 65536;
  Bytes text = Corpus(textdir, mib << 20, true);
  Bytes bin = Corpus(bindir, mib << 20, false);
  std::printf("LZH level %d; text: %s, binaries: %s\n", level, textdir.c_str(), bindir.c_str());
  Bench("text", text, reps, level);
  Bench("binaries", bin, reps, level);
  Bytes noise = cscorpus::Noise(mib << 20);
  Bench("incompressible", noise, reps, level);
  return 0;
}
