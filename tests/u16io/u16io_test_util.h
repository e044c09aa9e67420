// Small helpers of the UTF-16 I/O tests: ASCII/UTF-8 to UTF-16 and back.
#ifndef U16IO_TEST_UTIL_H
#define U16IO_TEST_UTIL_H

#include <string>

#include "zortypes.h"

inline std::u16string W(const std::string& s) {
  std::u16string r;
  for (unsigned char c : s) r += static_cast<char16_t>(c);
  return r;
}

inline std::string N(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r += static_cast<char>(c);
  return r;
}

inline std::string N(const ZOR_UTF16* s) {
  std::string r;
  for (; *s; ++s) r += static_cast<char>(*s);
  return r;
}

#endif
