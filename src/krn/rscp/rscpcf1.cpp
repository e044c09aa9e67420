/* F1 decision of activation and the byte-to-byte method: pairs that the
 * F1 classifier can take over unchanged become direct copies, pairs with a
 * translation table get the table into the image's F1 list (cache07 area)
 * and convert byte by byte through it. */
#include "rscpcf1.h"

#include <stdio.h>
#include <string.h>

#include "rscpccc.h"
#include "rscperr.h"
#include "rscpf1.h"
#include "rscpint.h"
#include "zorstr.h"

// Decides at activation whether a pair of code pages can be copied or translated byte by byte, and
// runs the translation. The decision asks the F1 classifier, stores a needed table in the shared
// image and records the method, table offset and image version in the object. The conversion later
// adds that offset to the image base, so it must follow a decision that chose the table method.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcf1.cpp#1 $ NOT thread safe";

namespace {

int report(int code, int mask, int number, int line, const char* text, const char* id, const char* param)
{
  return rscpe__error(code, 'C', mask, kIdent, number, line, text, id, param, param ? -1 : 0, nullptr, 0);
}

// Used when the F1 option is 2, which demands F1; options 3 to 5 leave such a pair to the ordinary
// activation.
int cannotHandle(const rscpCObj_t* obj, int mask, int line)
{
  char p[64];
  snprintf_sR(p, sizeof p, "%.4s&%.4s&%s&%s&", obj->incode, obj->outcode, "F1", "F1");
  return report(RSCPEINVAL, mask, 181, line, "F1 cannot handle pair", "CPR", p);
}

bool isDirect(int r) { return r == 0 || r == RSCPF1_SOMEWHAT_SIMILAR || r == RSCPF1_SIMILAR_BY_UNIFICATION; }
bool isTable(int r) { return r == 17 || r == 49 || r == 81; }

}  // namespace

extern "C" {

// Packs the name into hexadecimal digits: a leading "t_" gives C, "_to_" gives B and a decimal
// digit gives itself. So "t_0100_to_1100" becomes 0xC0100B1100. Other characters are mixed in by
// multiplication, a blank or NUL ends the name, and longer names wrap modulo 2 to the 64th.
uint64_t rscpCF1Key(const char* name)
{
  uint64_t key = 0;
  const char* p = name;
  if (p[0] == 't' && p[1] == '_') {
    key = 12;
    p += 2;
  }
  while (*p != '\0' && *p != ' ') {
    if (strncmp(p, "_to_", 4) == 0) {
      key = key * 16 + 11;
      p += 4;
      continue;
    }
    const unsigned char c = (unsigned char)*p++;
    key = c >= '0' && c <= '9' ? key * 16 + (c - '0') : (key * 16 + c) * 13;
  }
  return key;
}

int rscpCF1LoadTable(const char* name, const unsigned char* table, int32_t* offset, int errmask)
{
  unsigned char* c = rscpGetCCC();
  if (c == nullptr)
    return report(RSCPENOCONV, errmask, 36, __LINE__, "CCC not proper initialized", "F34", nullptr);
  const uint64_t key = rscpCF1Key(name);
  const int count = cccU16(c, CCC_LOADED_F1_COUNT);
  // A table is recognised by its key alone; on a match the stored offset is returned and the
  // passed table is not looked at.
  for (int i = 0; i < count && i < CCC_F1_LIST_MAX; ++i) {
    uint64_t k;
    memcpy(&k, c + CCC_F1_LIST + CCC_F1_ROW_SIZE * i, 8);
    if (k == key) {
      *offset = cccI32(c, CCC_F1_LIST + CCC_F1_ROW_SIZE * i + 8);
      return 0;
    }
  }
  rscpFlushStatistics();
  char text[80];
  if (count >= CCC_F1_LIST_MAX) {
    snprintf_sR(text, sizeof text, "Too many F1 tabs. Loading %s.", name);
    return report(RSCPETOOLONG, errmask, 182, __LINE__, text, "F1A", nullptr);
  }
  long off = 0;
  if (rscpsc7__store_in_cache07(table, 256, &off, nullptr) != 0) {
    snprintf_sR(text, sizeof text, "Overflow. Loading F1 tab %s.", name);
    return report(RSCPETOOLONG, errmask, 183, __LINE__, text, "F1A", nullptr);
  }
  // A row is the 8-byte key followed by the 4-byte offset. The count is raised last, once the row
  // is complete.
  memcpy(c + CCC_F1_LIST + CCC_F1_ROW_SIZE * count, &key, 8);
  cccSetI32(c, CCC_F1_LIST + CCC_F1_ROW_SIZE * count + 8, (int32_t)off);
  cccSetU16(c, CCC_LOADED_F1_COUNT, (uint16_t)(count + 1));
  *offset = (int32_t)off;
  return 0;
}

int rscpCF1Decide(rscpCObj_t* obj, int errmask, int* decided)
{
  *decided = 0;
  // Options outside 2 to 5 do not ask for F1, so the object stays untouched and undecided.
  const int option = obj->enforce_f1;
  if (option < 2 || option > 5)
    return 0;
  // 4110 is UTF-8, whose characters vary in length, so a 256-byte table cannot serve it and the
  // classifier is not asked.
  const bool utf8 = memcmp(obj->incode, "4110", 4) == 0 || memcmp(obj->outcode, "4110", 4) == 0;
  if (utf8)
    return option == 2 ? cannotHandle(obj, errmask, __LINE__) : 0;
  unsigned char* table = nullptr;
  const char* name = nullptr;
  const int r = rscpf1CheckPair(obj->incode, obj->outcode, &table, &name, option == 2 || option == 3 ? 1 : 0);
  const unsigned char* image = rscpGetCCC();
  if (isDirect(r)) {
    obj->method = RSCP_METH_DIRECT;
    obj->timestamp = image != nullptr ? (uint32_t)cccI32(image, CCC_REORG_VERSION) : 0;
    *decided = 1;
    return 0;
  }
  if (isTable(r) && table != nullptr && name != nullptr) {
    int32_t offset = 0;
    int rc = rscpCF1LoadTable(name, table, &offset, errmask);
    if (rc != 0)
      return rc;
    obj->method = RSCP_METH_1B_TO_1B;
    // An offset rather than an address is kept, so the table is found relative to whatever base
    // rscpGetCCC returns at conversion time.
    obj->ccci_f1_in_7 = offset;
    obj->timestamp = (uint32_t)cccI32(rscpGetCCC(), CCC_REORG_VERSION);
    *decided = 1;
    return 0;
  }
  /* Not compatible, not sure or multibyte: a byte copy would change the
   * text, so only an ordinary conversion may take the pair. */
  return option == 2 ? cannotHandle(obj, errmask, __LINE__) : 0;
}

int rscpCConvert1Bto1B(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd, int errmask)
{
  const unsigned char* image = rscpGetCCC();
  if (obj == nullptr || image == nullptr || obj->method != RSCP_METH_1B_TO_1B)
    return report(RSCPENOCONV, errmask, 68, __LINE__, "missing char code param", "F38", nullptr);
  const unsigned char* table = image + obj->ccci_f1_in_7;
  const long inLen = inEnd - *in, outLen = outEnd - *out;
  const long n = inLen < outLen ? inLen : outLen;
  // The cast to unsigned char keeps bytes from 0x80 up from becoming negative indexes where char
  // is signed.
  for (long i = 0; i < n; ++i)
    (*out)[i] = (char)table[(unsigned char)(*in)[i]];
  const char* from = *in;
  *in += n;
  *out += n;
  // The pointers have already moved, so the caller can see what was done: 10 input bytes and 8 of
  // room convert 8 and then give RSCPEINVAL. Spare room in the output is an error too.
  if (inLen != outLen) {
    char p[96];
    snprintf_sR(p, sizeof p, "%ld <> %ld&%p..%p", inLen, outLen, (const void*)from, (const void*)inEnd);
    return report(RSCPEINVAL, errmask, 180, __LINE__, "F1 requires equal sizes", "CP7", p);
  }
  return 0;
}

}  // extern "C"
