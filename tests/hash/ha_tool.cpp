/* Small command-line front end of the hash module for the tests that
 * compare it with independent implementations (Python, openssl).
 *
 *   ha_tool digest ALG SEED      digest of stdin, fed in random pieces
 *   ha_tool hmac ALG KEYHEX      keyed digest of stdin
 *   ha_tool pbkdf2 ALG PASS SALT ITER LEN
 *   ha_tool b64 TYPE LINELEN     Base64 of stdin ("\n" separator)
 *   ha_tool unb64 TYPE FLAGS     bytes of the Base64 text on stdin
 *
 * With ZOR_HA_PORTABLE=1 in the environment the portable code is used
 * instead of the processor's extensions. Digests print as lowercase hex. */
#include "zorha.h"
#include "snthaint.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

static std::vector<uint8_t> readAll()
{
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
    data.insert(data.end(), buf, buf + n);
  return data;
}

static std::vector<uint8_t> fromHex(const char* text)
{
  std::vector<uint8_t> out(strlen(text) / 2 + 1);
  size_t len = 0;
  if (haDecHex(text, strlen(text), 7, 0, out.data(), out.size(), &len, nullptr) != 0) {
    fprintf(stderr, "bad hex\n");
    exit(2);
  }
  out.resize(len);
  return out;
}

static HA_ALGID alg(const char* name)
{
  HA_ALGID id = haAlgNameToId(name, strlen(name));
  if (id == 0) {
    fprintf(stderr, "unknown algorithm %s\n", name);
    exit(2);
  }
  return id;
}

static void printHex(const uint8_t* p, size_t n)
{
  std::string text(2 * n, '\0');
  haHexEncode(p, n, text.data(), 0);
  printf("%s\n", text.c_str());
}

int main(int argc, char** argv)
{
  const char* portable = getenv("ZOR_HA_PORTABLE");
  if (portable != nullptr && strcmp(portable, "1") == 0)
    haISetAccel(0);
  if (argc < 2)
    return 2;
  std::string cmd = argv[1];
  if (cmd == "digest" && argc == 4) {
    std::vector<uint8_t> data = readAll();
    std::mt19937_64 rng(strtoull(argv[3], nullptr, 10));
    HA_CTX ctx;
    if (haInit(&ctx, alg(argv[2])) != 0)
      return 1;
    size_t pos = 0;
    while (pos < data.size()) {
      /* Pieces from 0 bytes up to a few blocks, sometimes large. */
      size_t piece = rng() % 8 == 0 ? rng() % 100000 : rng() % 300;
      if (piece > data.size() - pos)
        piece = data.size() - pos;
      if (haUpdate(&ctx, data.data() + pos, piece) != 0)
        return 1;
      pos += piece;
    }
    if (haFinal(&ctx) != 0)
      return 1;
    printHex(ctx.digest, ctx.digest_size);
    return 0;
  }
  if (cmd == "hmac" && argc == 4) {
    std::vector<uint8_t> data = readAll();
    std::vector<uint8_t> key = fromHex(argv[3]);
    HA_CTX ctx;
    int rc = haHmac(alg(argv[2]), data.data(), data.size(), key.data(), key.size(), 1, 0, &ctx);
    if (rc != 0) {
      printf("rc %d\n", rc);
      return 1;
    }
    printf("%s\n", ctx.hex);
    return 0;
  }
  if (cmd == "pbkdf2" && argc == 7) {
    size_t len = strtoul(argv[6], nullptr, 10);
    std::vector<uint8_t> out(len + 1);
    int rc = haPbkdf2(alg(argv[2]), argv[3], strlen(argv[3]), argv[4], strlen(argv[4]),
                      (uint32_t)strtoul(argv[5], nullptr, 10), len, out.data());
    if (rc != 0) {
      printf("rc %d\n", rc);
      return 1;
    }
    printHex(out.data(), len);
    return 0;
  }
  if (cmd == "b64" && argc == 4) {
    std::vector<uint8_t> data = readAll();
    int type = atoi(argv[2]);
    size_t line = strtoul(argv[3], nullptr, 10);
    std::vector<char> out(data.size() * 2 + 16);
    size_t len = 0;
    int rc = type <= 4 ? haEncBase64(data.data(), data.size(), type, line, "\n", out.data(), out.size(), &len)
                       : haEncBase64UC(data.data(), data.size(), type, line, "\n", out.data(), out.size(), &len);
    if (rc != 0)
      return 1;
    fwrite(out.data(), 1, len, stdout);
    return 0;
  }
  if (cmd == "unb64" && argc == 4) {
    std::vector<uint8_t> text = readAll();
    int type = atoi(argv[2]);
    unsigned flags = (unsigned)atoi(argv[3]);
    std::vector<uint8_t> out(text.size() + 3);
    size_t len = 0;
    const char* t = reinterpret_cast<const char*>(text.data());
    int rc = type <= 4 ? haDecBase64(t, text.size(), type, flags, out.data(), out.size(), &len, nullptr)
                       : haDecBase64UC(t, text.size(), type, flags, out.data(), out.size(), &len, nullptr);
    if (rc != 0) {
      fprintf(stderr, "rc %d\n", rc);
      return 1;
    }
    fwrite(out.data(), 1, len, stdout);
    return 0;
  }
  fprintf(stderr, "usage error\n");
  return 2;
}
