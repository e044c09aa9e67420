/* CRC-32 accumulator of the segment-CRC streams: the reflected CRC-32 of
 * ISO 3309 / ITU-T V.42 (polynomial 0xEDB88320). Streams store and compare
 * the raw register; only CsCrcFree hands out the inverted, standard value. */
#include <stdlib.h>

#include "cslib.h"

namespace {

struct CrcTable {
  uint32_t t[256];
  constexpr CrcTable() : t() {
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
  }
};

constexpr CrcTable kCrc;
static_assert(kCrc.t[1] == 0x77073096u && kCrc.t[255] == 0x2D02EF8Du, "CRC table");

}  // namespace

extern "C" uint32_t CsCrcUpdate(uint32_t reg, const ZOR_RAW* data, int count) {
  for (int i = 0; i < count; i++) reg = (reg >> 8) ^ kCrc.t[(reg ^ data[i]) & 0xFF];
  return reg;
}

extern "C" CsCrcAccumulator* CsCrcNew(int seglen) {
  CsCrcAccumulator* acc = static_cast<CsCrcAccumulator*>(malloc(sizeof(CsCrcAccumulator)));
  if (acc == nullptr) return nullptr;
  acc->reg = 0xFFFFFFFFu;
  acc->pos = 0;
  acc->seglen = seglen > 0 ? seglen : CS_CRC_SEGLEN_ORIG;
  acc->total = 0;
  return acc;
}

extern "C" int CsCrcAdd(CsCrcAccumulator* acc, const ZOR_RAW* data, int count, int limit) {
  if (acc == nullptr || data == nullptr || count <= 0) return 0;
  if (acc->seglen <= 0) acc->seglen = CS_CRC_SEGLEN_ORIG;
  int n = count;
  if (limit && n > acc->seglen - acc->pos) n = acc->seglen - acc->pos;
  acc->reg = CsCrcUpdate(acc->reg, data, n);
  acc->pos = (int)(((int64_t)acc->pos + n) % acc->seglen);
  acc->total = (int)((unsigned)acc->total + (unsigned)n);  /* wraps past 2 GiB */
  return n;
}

extern "C" uint32_t CsCrcFree(CsCrcAccumulator* acc) {
  if (acc == nullptr) return 0;
  uint32_t crc = ~acc->reg;
  free(acc);
  return crc;
}
