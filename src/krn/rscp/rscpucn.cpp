/* Bounded conversion of a counted text from a code page into UTF-8 that
 * advances the caller's input and output positions. */
#include "rscpapi.h"

#include <string.h>

#include <string>

extern "C" int UcnToUtf8nCP(const char* codePage, char** out, char* outEnd, const ZOR_UC** in,
                            const ZOR_UC* inEnd)
{
  if (out == nullptr || *out == nullptr || in == nullptr || *in == nullptr || outEnd < *out || inEnd < *in)
    return RSCPEINVAL;
  if (codePage != nullptr && memcmp(codePage, RSCP_CP_LATIN1, 4) != 0)
    return RSCPENOCONV;
  size_t inLen = (size_t)(inEnd - *in);
  /* The simple call takes a terminated text: a zero byte inside the input
   * cannot be carried through it. */
  if (memchr(*in, 0, inLen) != nullptr)
    return RSCPEINVAL;
  size_t room = (size_t)(outEnd - *out);
  if (inLen == 0)
    return 0;
  if (room < 2)
    return RSCPETOOLONG;
  std::string source(reinterpret_cast<const char*>(*in), inLen);
  int written = 0;
  int rc = UcStrToUtf8Str(*out, (long)room, &written, reinterpret_cast<const ZOR_UC*>(source.c_str()));
  if (rc != 0)
    return rc;
  /* The simple call stops one byte before the end of the output: a full
   * output may have cut the text. Every Latin-1 byte gives one or two. */
  size_t needed = 0;
  for (size_t i = 0; i < inLen; ++i)
    needed += ((unsigned char)source[i] < 0x80) ? 1 : 2;
  if ((size_t)written != needed)
    return RSCPETOOLONG;
  *out += written;
  *in = inEnd;
  return 0;
}
