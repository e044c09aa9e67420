/* Language keys: the fixed table between one-character language keys and
 * two-letter language codes, and its 16-bit extension. */
#include <ctype.h>
#include <string.h>

#include "rscpint.h"

namespace {

// Position is the link to kCodes: 'E' is at index 22, where kCodes holds "EN". Case matters, as
// 'D' is DE but 'd' is SH.
const char kKeys[] = "&(),./:;0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdi";
const char kCodes[][3] = {"Z9", "Z2", "Z3", "Z4", "Z5", "Z6", "Z7", "Z8", "SR", "ZH", "TH", "KO", "RO",
                          "SL", "HR", "MS", "UK", "ET", "AR", "HE", "CS", "DE", "EN", "FR", "EL", "HU",
                          "IT", "JA", "DA", "PL", "ZF", "NL", "NO", "PT", "SK", "RU", "ES", "TR", "FI",
                          "SV", "BG", "LT", "LV", "Z1", "AF", "IS", "CA", "SH", "ID"};
static_assert(sizeof kCodes / sizeof kCodes[0] == sizeof kKeys - 1, "one code per key");

unsigned char fold(unsigned char c)
{
  return c < 0x80 ? (unsigned char)toupper(c) : c;
}

int rowOfCode(unsigned char a, unsigned char b)
{
  for (size_t i = 0; i < sizeof kCodes / sizeof kCodes[0]; ++i)
    if ((unsigned char)kCodes[i][0] == a && (unsigned char)kCodes[i][1] == b)
      return (int)i;
  return -1;
}

}  // namespace

extern "C" {

const char* rscpLangKeyList(void) { return kKeys; }

int rscpLangKeyOfIso(char* key, const char* iso2)
{
  // Both bytes are read without a length check, so iso2 must have two readable bytes; no
  // terminator is needed.
  unsigned char a = fold((unsigned char)iso2[0]), b = fold((unsigned char)iso2[1]);
  int row = rowOfCode(a, b);
  // An unknown code leaves *key untouched.
  if (row < 0)
    return 1;
  *key = kKeys[row];
  return 0;
}

int rscpLangKeyOfIsoU(uint16_t* key, const char* iso2)
{
  unsigned char a = fold((unsigned char)iso2[0]), b = fold((unsigned char)iso2[1]);
  int row = rowOfCode(a, b);
  if (row >= 0) {
    *key = (uint16_t)(unsigned char)kKeys[row];
    return 0;
  }
  // Codes without a table row are packed as base-96 digits above 0xAC00: "XX" gives 0xAC00 + 56 *
  // 96 + 56 = 0xC138.
  if (a >= 0x20 && a <= 0x7F && b >= 0x20 && b <= 0x7F) {
    *key = (uint16_t)(0xAC00 + (a - 0x20) * 96 + (b - 0x20));
    return 0;
  }
  return 1;
}

int rscpIsoOfLangKey(char* iso2, char key)
{
  // strchr would also find the terminator of kKeys, and its index lies one past the last row of
  // kCodes.
  if ((unsigned char)key >= 0x80 || key == '\0')
    return 1;
  const char* p = strchr(kKeys, key);
  if (p == nullptr)
    return 1;
  // Exactly two bytes are written, without a terminator.
  memcpy(iso2, kCodes[p - kKeys], 2);
  return 0;
}

int rscpIsoOfLangKeyU(char* iso2, uint16_t key)
{
  if (key < 0x80)
    return rscpIsoOfLangKey(iso2, (char)key);
  if (key >= 0xAC00 && key <= 0xD3FE) {
    iso2[0] = (char)(0x20 + (key - 0xAC00) / 96);
    iso2[1] = (char)(0x20 + (key - 0xAC00) % 96);
    // A code with a table row has its one-character key as its only valid key, so the packed form
    // is refused, though iso2 is already overwritten.
    return rowOfCode((unsigned char)iso2[0], (unsigned char)iso2[1]) >= 0 ? 1 : 0;
  }
  return 1;
}

}  /* extern "C" */
