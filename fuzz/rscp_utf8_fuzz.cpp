// UTF-8 text (an archive entry name) converted in place into code page 1100
// with a buffer size taken from the input; the result must stay within the
// buffer, be no longer than the input, and survive the way back to UTF-8.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rscpapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  int bufsize = 1 + (data[0] | (data[1] << 8)) % 4352;
  std::vector<char> text(data + 2, data + size);
  text.push_back('\0');
  size_t srclen = strlen(text.data());

  std::vector<char> buf(text.size() > (size_t)bufsize ? text.size() : (size_t)bufsize);
  memcpy(buf.data(), text.data(), text.size());
  int len = -1;
  int rc = Utf8StrToUcStrInPlace(buf.data(), bufsize, &len, buf.data());
  if (rc != 0 && rc != RSCPETOOLONG)
    abort();
  if (len < 0 || len > bufsize - 1 || (size_t)len > srclen)
    abort();
  buf[(size_t)len] = '\0';
  size_t local = strlen(buf.data());
  if (local != (size_t)len)
    abort();  // no zero byte comes out of a zero-terminated input

  std::vector<char> utf8(6 * local + 1);
  int back = -1;
  if (UcStrToUtf8Str(utf8.data(), (long)utf8.size(), &back, buf.data()) != 0)
    abort();
  int len2 = -1;
  std::vector<char> round(utf8.begin(), utf8.end());
  /* In place, the buffer size bounds the source as well: it holds the
   * UTF-8 text with its terminator. */
  if (Utf8StrToUcStrInPlace(round.data(), back + 1, &len2, round.data()) != 0)
    abort();
  if ((size_t)len2 != local || memcmp(round.data(), buf.data(), local) != 0)
    abort();
  return 0;
}
