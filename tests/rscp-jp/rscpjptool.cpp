// Line filter over the Japanese helpers for the Python suite: reads
// "<op> <hex>" lines and answers "<result> <hex output> <input length>".
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "rscpjp.h"

namespace {

// Each input line that fits the buffer selects a converter from kOps by name, has its hex digits
// turned into bytes and gets one answer line, even when it is refused. The converters share one
// signature with both lengths passed by pointer: main hands in the output capacity and input size,
// then prints what the call leaves there.
typedef int (*Conv)(unsigned char*, int*, const unsigned char*, int*);

struct Op {
  const char* name;
  Conv fn;
};

const Op kOps[] = {
    {"sjis2euc", rscpSjisToEucBuf},   {"euc2sjis", rscpEucToSjisBuf},   {"euc2sjisL1", rscpEucToSjisBufL1},
    {"jis2sjis", rscpJisToSjisBuf},   {"jis2sjisL1", rscpJisToSjisBufL1}, {"jis2euc", rscpJisToEucBuf},
    {"euc2jis", rscpEucToJisBuf},     {"sjis2jis", rscpSjisToJisBuf},   {"sjis2jisL1", rscpSjisToJisBufL1},
    {"sjis2fs", rscpSjisToFsShiftBuf}, {"sjis2gs", rscpSjisToGsShiftBuf}, {"sjis2dbcs16", rscpSjisToDbcs16Buf},
    {"sjisrun2euc", rscpSjisDbcsRunToEuc},
};

// The -1 also covers the terminating NUL, which ends the parsing loop in main.
int hexValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

int main()
{
  char line[1 << 16];
  while (fgets(line, sizeof line, stdin) != nullptr) {
    char name[32] = {0};
    const char* sp = strchr(line, ' ');
    // A 31-character name still leaves one zero byte for strcmp; 32 would not.
    if (sp == nullptr || sp - line >= (long)sizeof name) {
      puts("? bad line");
      continue;
    }
    memcpy(name, line, (size_t)(sp - line));
    std::vector<unsigned char> in;
    // Stops at the first incomplete pair: "82a" yields only 0x82, and "-" yields empty input.
    for (const char* p = sp + 1; hexValue(p[0]) >= 0 && hexValue(p[1]) >= 0; p += 2)
      in.push_back((unsigned char)(hexValue(p[0]) * 16 + hexValue(p[1])));
    Conv fn = nullptr;
    for (const Op& op : kOps)
      if (strcmp(op.name, name) == 0)
        fn = op.fn;
    if (fn == nullptr) {
      puts("? unknown op");
      continue;
    }
    // Exact-size copy of the input, so a read beyond it is caught by the
    // address sanitizer.
    std::vector<unsigned char> exact(in);
    // Three input bytes give 3 * 8 + 16 = 40 bytes of room; empty input still gets 16.
    std::vector<unsigned char> out(in.size() * 8 + 16);
    int outLen = (int)out.size(), inLen = (int)in.size();
    int rc = fn(out.data(), &outLen, exact.empty() ? nullptr : exact.data(), &inLen);
    std::string hex;
    char two[3];
    for (int i = 0; i < outLen; ++i) {
      snprintf(two, sizeof two, "%02X", out[(size_t)i]);
      hex += two;
    }
    printf("%d %s %d\n", rc, hex.empty() ? "-" : hex.c_str(), inLen);
  }
  return 0;
}
