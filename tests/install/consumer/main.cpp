// Uses installed ZORMUV libraries the way an outside program would: an LZH
// round trip through the Cs compression library, and a manifest line of a
// digested file through the manifest library with the installed crypto
// library. Prints what it checked; exit 0 only when everything matched.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cslib.h"
#include "rscpapi.h"
#include "zormft.h"

namespace {

bool RoundTrip() {
  std::vector<unsigned char> data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<unsigned char>("zormuv consumer "[i % 16] + (i / 997) % 3));
  const int len = static_cast<int>(data.size());
  std::vector<unsigned char> packed(data.size() + 4096), back(data.size());
  CsHandle h;
  if (CsGetHandle(&h) != 0) return false;
  int rd = 0, wr = 0;
  int rc = CsRCompress(h, len, data.data(), len, packed.data(), static_cast<int>(packed.size()),
                       CS_O_NEW_STREAM | CS_O_LZH | CS_O_LEVEL(2), &rd, &wr);
  CsFreeHandle(h);
  if (rc != CS_END_OF_STREAM || rd != len) {
    std::printf("compress: %s\n", CsReturnCodeName(rc));
    return false;
  }
  const int packedLen = wr;
  if (CsGetHandle(&h) != 0) return false;
  int in = 0, out = 0, opt = CS_O_NEW_STREAM;
  for (int i = 0; i < 1000 && rc >= 0; ++i) {
    rc = CsRDecompress(h, packed.data() + in, packedLen - in, back.data() + out, len - out, opt, &rd, &wr);
    opt = 0;
    in += rd;
    out += wr;
    if (rc == CS_END_OF_STREAM) break;
  }
  CsFreeHandle(h);
  std::printf("lzh: %d bytes packed into %d, unpacked %d\n", len, packedLen, out);
  return rc == CS_END_OF_STREAM && out == len && back == data;
}

bool ManifestLine() {
  static SMF_CTX ctx;  // large: not on the stack
  SMF rc = ManifestInit(&ctx, ZORCRYPTO_LIB, "SHA256", "PKCS7-TSTAMP", "SHA256");
  if (rc != 0) {
    std::printf("manifest: %s: %s\n", ManifestSmfRcName(rc), ManifestGetErrorText(&ctx));
    return false;
  }
  SMF_FILE file{};
  const char name[] = "dir/hello.txt";
  bool ok = ManifestOpenFile(&ctx, &file, name, std::strlen(name), 0) == 0 &&
            ManifestUpdateFile(&file, "hello\n", 6) == 0 && ManifestCloseFile(&file) == 0;
  // SHA-256 of "hello\n"
  const char digest[] = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
  std::string text = ManifestGetContent(&ctx) ? ManifestGetContent(&ctx) : "";
  std::printf("manifest:\n%s", text.c_str());
  ok = ok && text.find(name) != std::string::npos && text.find(digest) != std::string::npos;
  ManifestFreeContext(&ctx);
  ManifestCleanup();
  return ok;
}

}  // namespace

int main() {
  // The code-page library first, as the tool does: the manifest library
  // converts names through it.
  rscpi_init(-1);
  bool ok = RoundTrip();
  ok = ManifestLine() && ok;
  std::puts(ok ? "consumer: ok" : "consumer: FAILED");
  return ok ? 0 : 1;
}
