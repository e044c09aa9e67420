// Fuzzes the LZC decoder through the streaming calls: the input's first
// bytes choose the header (length, segment mode, width byte) and the sizes
// of the input and output pieces, the rest is the code stream. Every call
// must keep to its areas and never produce more than the header's length.
// The same bytes, compressed with LZC, must decode back to themselves.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cslib.h"

namespace {

const int kMaxOrig = 1 << 16;

// Runs a whole decompression; returns the last code and the bytes produced.
int Decode(CsHandle h, const std::vector<ZOR_RAW>& s, int inpiece, int outpiece,
           std::vector<ZOR_RAW>* out) {
  std::vector<ZOR_RAW> area((size_t)outpiece);
  int orglen = CsGetOrigLen(s.data());
  size_t pos = 0;
  int opt = CS_O_NEW_STREAM;
  int rc = CS_END_INBUFFER;
  long guard = 4L * ((long)s.size() + (orglen > 0 ? orglen : 0)) + 64;
  while (guard-- > 0) {
    int n = (int)std::min<size_t>(s.size() - pos, opt ? s.size() : (size_t)inpiece);
    int rd = -1, wr = -1;
    rc = CsRDecompress(h, s.data() + pos, n, area.data(), outpiece, opt, &rd, &wr);
    opt = 0;
    if (rc < 0) break;
    if (rd < 0 || rd > n || wr < 0 || wr > outpiece) abort();
    out->insert(out->end(), area.begin(), area.begin() + wr);
    if (orglen >= 0 && out->size() > (size_t)orglen) abort();
    pos += rd;
    if (rc == CS_END_OF_STREAM) break;
    if (rc == CS_END_INBUFFER && pos == s.size() && rd == 0 && wr == 0) break;
  }
  return rc;
}

// Formats every trace line, then drops it.
void Sink(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t mode = data[0];
  int orglen = (data[1] | data[2] << 8 | (data[3] & 0x0F) << 16) % (kMaxOrig + 1);
  int inpiece = (mode & 0x80) ? 1 + (mode & 0x0F) : 1 << 20;
  int outpiece = (mode & 0x40) ? 1 + ((mode >> 4) & 0x03) * 21 : 65536;
  std::vector<ZOR_RAW> s(8);
  CsSetHeader(s.data(), orglen, (mode & 0x20) ? 0x19 : 0x11, data[4]);
  s.insert(s.end(), data + 5, data + size);

  // One handle for the whole run: its state block is reused, as the
  // library does for busy handles.
  static CsHandle h = -1;
  if (h < 0 && CsGetHandle(&h) != 0) return 0;
  std::vector<ZOR_RAW> out;
  Decode(h, s, inpiece, outpiece, &out);

  // Round trip of the raw bytes through the LZC encoder; with mode bit
  // 0x10 under trace, hex dumps and the early-decompress check.
  const bool debug = (mode & 0x10) && size < 4096;
  if (debug) {
    CsDebugFlags = CS_DEBUG_TRACE | CS_DEBUG_EARLYDEC | CS_DEBUG_DUMP;
    CsTraceFunction = Sink;
  }
  const ZOR_RAW* plain = data + 5;
  int plen = (int)(size - 5);
  std::vector<ZOR_RAW> z((size_t)plen * 2 + 64);
  int rd = 0, wr = 0;
  int rc = CsRCompress(h, plen, plain, plen, z.data(), (int)z.size(),
                       CS_O_NEW_STREAM | ((mode & 0x20) ? CS_O_SEGCRC : 0), &rd, &wr);
  if ((mode & 0x20) && rc == CS_CALL_AGAIN) {
    int rd2 = 0, wr2 = 0;
    rc = CsRCompress(h, plen, plain, plen, z.data() + wr, (int)z.size() - wr, 0, &rd2, &wr2);
    wr += wr2;
  }
  CsDebugFlags = 0;
  CsTraceFunction = nullptr;
  if (rc != CS_END_OF_STREAM) abort();
  z.resize((size_t)wr);
  out.clear();
  if (Decode(h, z, inpiece, outpiece, &out) != CS_END_OF_STREAM) abort();
  if (out.size() != (size_t)plen || memcmp(out.data(), plain, (size_t)plen) != 0) abort();
  return 0;
}
