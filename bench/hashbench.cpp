/* Benchmark of the hash module and the manifest module.
 *
 *   bench_hash [FILE [MEGABYTES]]
 *
 * Digests FILE (created with random bytes when missing, default
 * /tmp/zor_hash_bench.bin of 1024 MB) with our code and with `openssl dgst`
 * (the same file, the page cache warm for both), and computes its CRC-32
 * with ours and zlib's. Then builds, parses and compares manifests of
 * 10,000 and 100,000 files and prints the time per file at each size. */
#include "zorha.h"
#include "zormft.h"
#include "sntmftint.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads the monotonic clock, so a change of the system time cannot bend a measurement; the value
// has meaning only as a difference between two calls.
double now()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// An existing file is judged by its size alone: with mb 1024 it must hold exactly 1,073,741,824
// bytes to be reused. A file of another size at this path is overwritten. The fixed seed gives the
// same bytes each time the file is made.
bool makeFile(const std::string& path, size_t mb)
{
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && (size_t)st.st_size == mb << 20)
    return true;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  std::mt19937_64 rng(42);
  // 1 << 17 words of 8 bytes make the 1 << 20 bytes that each pass writes.
  std::vector<uint64_t> buf(1 << 17);
  for (size_t i = 0; i < mb; ++i) {
    for (auto& w : buf)
      w = rng();
    fwrite(buf.data(), 1, 1 << 20, f);
  }
  return fclose(f) == 0;
}

/* Streams the file through fn in 1 MiB pieces; returns seconds. */
template <class Fn>
double streamFile(const std::string& path, Fn fn)
{
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return -1;
  std::vector<unsigned char> buf(1 << 20);
  // The clock starts after the open and the buffer set-up, so the time covers the reads plus fn
  // and nothing else.
  double t0 = now();
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0)
    fn(buf.data(), n);
  double t = now() - t0;
  fclose(f);
  return t;
}

double opensslSeconds(const char* alg, const std::string& path, std::string& digest)
{
  // With -r the digest comes first on the output line, followed by a space, so the text up to the
  // first space is the hex digest.
  std::string cmd = std::string("openssl dgst -") + alg + " -r '" + path + "'";
  double best = 1e9;
  for (int i = 0; i < 2; ++i) {
    double t0 = now();
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
      return -1;
    char line[512] = "";
    if (fgets(line, sizeof line, p) == nullptr)
      line[0] = '\0';
    // pclose waits for the child to end, so the measured time includes starting and finishing the
    // openssl process, not just its hashing.
    pclose(p);
    best = std::min(best, now() - t0);
    digest = std::string(line, strcspn(line, " "));
  }
  return best;
}

void manifestRun(int files)
{
  std::vector<std::string> names(files);
  // The remainder spreads the files over 97 directories: i = 100 gives "dir3/sub/file-100.dat".
  for (int i = 0; i < files; ++i)
    names[i] = "dir" + std::to_string(i % 97) + "/sub/file-" + std::to_string(i) + ".dat";
  SMF_CTX* w = (SMF_CTX*)calloc(1, sizeof(SMF_CTX));
  w->content = w->builtin;
  smfISetup(w, "SHA256", nullptr, nullptr);
  double t0 = now();
  for (int i = 0; i < files; ++i) {
    SMF_FILE f;
    ManifestOpenFile(w, &f, names[i].data(), names[i].size(), 0);
    // The name doubles as the file's content, which lets the read-mode loop below feed identical
    // bytes without any real files.
    ManifestUpdateFile(&f, names[i].data(), names[i].size());
    ManifestCloseFile(&f);
  }
  double tBuild = now() - t0;

  /* The same body in another order, parsed, then compared line by line
   * (every line looked up by name), then every file looked up again as
   * reading mode does. */
  std::string header(w->content, w->header_len);
  std::vector<std::string> lines;
  const char* p = w->content + w->body_offset;
  const char* end = w->content + w->used_len;
  while (p < end) {
    // Each line keeps its newline (hence the + 1), so the shuffled lines can simply be joined
    // again. The loop relies on every body line ending in a newline.
    const char* nl = (const char*)memchr(p, '\n', end - p);
    lines.emplace_back(p, nl - p + 1);
    p = nl + 1;
  }
  std::shuffle(lines.begin(), lines.end(), std::mt19937(7));
  std::string text = header;
  for (auto& l : lines)
    text += l;
  text += "\n";
  SMF_CTX* r = (SMF_CTX*)calloc(1, sizeof(SMF_CTX));
  // r borrows the string's buffer: text must stay alive and unchanged for as long as r is used.
  r->content = text.data();
  r->used_len = text.size();
  t0 = now();
  int32_t st = 0;
  int prc = ManifestParse(r, &st, 0);
  double tParse = now() - t0;
  t0 = now();
  int crc = ManifestCompare(w, r);
  double tCompare = now() - t0;
  t0 = now();
  int found = 0;
  // Looks the names up in build order while r was parsed from the shuffled body. A complete run
  // ends with found equal to files.
  for (int i = 0; i < files; ++i) {
    SMF_FILE f;
    if (ManifestOpenFile(r, &f, names[i].data(), names[i].size(), 0) == 0) {
      ++found;
      ManifestUpdateFile(&f, names[i].data(), names[i].size());
      ManifestCloseFile(&f);
    }
  }
  double tRead = now() - t0;
  printf("manifest %7d files: build %.3f s (%.2f us/file), parse %.3f s (%.2f us/file), compare %.3f s "
         "(%.2f us/file), read-mode lookups %.3f s (%.2f us/file)  [parse rc %d state %d, compare rc %d, found %d]\n",
         files, tBuild, 1e6 * tBuild / files, tParse, 1e6 * tParse / files, tCompare, 1e6 * tCompare / files, tRead,
         1e6 * tRead / files, prc, st, crc, found);
  // The buffer belongs to text, so it is detached before the context is released.
  r->content = nullptr;
  ManifestFreeContext(r);
  ManifestFreeContext(w);
  free(r);
  free(w);
}

}  // namespace

int main(int argc, char** argv)
{
  std::string path = argc > 1 ? argv[1] : "/tmp/zor_hash_bench.bin";
  size_t mb = argc > 2 ? strtoul(argv[2], nullptr, 10) : 1024;
  if (!makeFile(path, mb)) {
    fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  /* Warm the page cache. */
  streamFile(path, [](const unsigned char*, size_t) {});
  // need is the lowest accepted ratio of openssl's time to ours: at 0.9 our run may take up to
  // about 1.11 times as long.
  struct Alg {
    HA_ALGID id;
    const char* openssl;
    double need;
  };
  const Alg algs[] = {{HA_ALG_SHA256, "sha256", 0.9}, {HA_ALG_SHA1, "sha1", 0.9}, {HA_ALG_SHA512, "sha512", 0.8},
                      {HA_ALG_MD5, "md5", 0.8}};
  int failures = 0;
  for (const Alg& a : algs) {
    HA_CTX ctx;
    double best = 1e9;
    std::string ours;
    for (int i = 0; i < 2; ++i) {
      haInit(&ctx, a.id);
      best = std::min(best, streamFile(path, [&](const unsigned char* d, size_t n) { haUpdate(&ctx, d, n); }));
      haFinal(&ctx);
      haDigestToHex(&ctx);
      ours = ctx.hex;
    }
    std::string theirs;
    double ts = opensslSeconds(a.openssl, path, theirs);
    double ratio = ts / best;
    // Speed alone is not enough; the digest must match openssl's too. With 2.0 s for ours and 1.9
    // s for openssl the ratio is 0.95, which meets a need of 0.9.
    bool ok = ratio >= a.need && ours == theirs;
    failures += !ok;
    printf("%-7s ours %.3f s (%.0f MB/s)  openssl dgst %.3f s (%.0f MB/s)  speed ratio %.2f (need >= %.1f)  %s%s\n",
           haAlgIdToName(a.id), best, mb / best, ts, mb / ts, ratio, a.need, ok ? "ok" : "BELOW",
           ours == theirs ? "" : "  DIGEST DIFFERS");
  }
  {
    HA_CTX ctx;
    double best = 1e9, zbest = 1e9;
    uLong z = 0;
    for (int i = 0; i < 2; ++i) {
      haInit(&ctx, HA_ALG_CRC32);
      best = std::min(best, streamFile(path, [&](const unsigned char* d, size_t n) { haUpdate(&ctx, d, n); }));
      haFinal(&ctx);
      // Restarts zlib's running value for each pass; otherwise the second pass would continue from
      // the first one's result.
      z = crc32(0L, Z_NULL, 0);
      zbest = std::min(zbest, streamFile(path, [&](const unsigned char* d, size_t n) { z = crc32(z, d, (uInt)n); }));
    }
    // The digest holds the CRC with its most significant byte first, so bytes 12 34 56 78 become
    // 0x12345678, comparable with zlib's integer.
    uint32_t ours = (uint32_t)ctx.digest[0] << 24 | (uint32_t)ctx.digest[1] << 16 | (uint32_t)ctx.digest[2] << 8 |
                    ctx.digest[3];
    double ratio = zbest / best;
    bool ok = ratio >= 1.0 && ours == (uint32_t)z;
    failures += !ok;
    printf("CRC32   ours %.3f s (%.0f MB/s)  zlib crc32 %.3f s (%.0f MB/s)  speed ratio %.2f (need >= 1.0)  %s%s\n",
           best, mb / best, zbest, mb / zbest, ratio, ok ? "ok" : "BELOW", ours == (uint32_t)z ? "" : "  CRC DIFFERS");
  }
  // Two sizes a factor of ten apart: if the time per file stays level, the cost grows linearly
  // with the number of files.
  manifestRun(10000);
  manifestRun(100000);
  // Only the digest and CRC checks decide the exit status; the manifest runs just print their
  // return codes and counts.
  return failures == 0 ? 0 : 2;
}
