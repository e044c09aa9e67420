// Bytes to and from lowercase hexadecimal, for the small drivers whose
// Python suites hand texts over and read answers back as hex.
#pragma once

#include <stddef.h>

#include <string>

inline std::string unhex(const std::string& h)
{
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    s += (char)std::stoi(h.substr(i, 2), nullptr, 16);
  return s;
}

inline std::string hex(const char* p, size_t n)
{
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[(unsigned char)p[i] >> 4];
    s += d[(unsigned char)p[i] & 15];
  }
  return s;
}
