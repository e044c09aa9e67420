// Prints the results of every byte-mapping function of the 7-bit/EBCDIC
// module over all 256 byte values, one line per function:
//   <name> <512 hex digits>
// The Python test compares them with its own code page 500 reference.
#include <cstdio>
#include <cstring>

#include "zora7.h"

namespace {

unsigned char g_all[256];    // 0x00..0xFF
// Filled at the start of main. The zero sits at index 255, so the array reads as a C string of 255
// characters.
unsigned char g_nonzero[256];  // 0x01..0xFF and a zero

// Reads through unsigned char so that %02X gets 0 to 255: a negative plain char such as 0xE4 would
// be widened and print as FFFFFFE4.
void Line(const char* name, const void* p, int n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  printf("%s ", name);
  for (int i = 0; i < n; ++i) printf("%02X", b[i]);
  printf("\n");
}

// A template because the mapping functions need not share one signature; each result is narrowed
// to one byte, so every line keeps its 512 digits.
template <typename F>
void PerByte(const char* name, F f) {
  unsigned char out[256];
  for (int i = 0; i < 256; ++i) out[i] = static_cast<unsigned char>(f(static_cast<unsigned char>(i)));
  Line(name, out, 256);
}

const char* All() { return reinterpret_cast<const char*>(g_all); }
const char* NonZero() { return reinterpret_cast<const char*>(g_nonzero); }

// String forms run over 0x01..0xFF; the line shows the 255 bytes before the zero.
void StrLine(const char* name, const char* out) {
  // A mapping that turned a nonzero byte into zero would end the string early. Reporting the
  // length keeps Line from reading 255 bytes out of a shorter text.
  if (strlen(out) != 255) {
    printf("%s bad-length %zu\n", name, strlen(out));
    return;
  }
  Line(name, out, 255);
}

}  // namespace

int main() {
  for (int i = 0; i < 256; ++i) g_all[i] = static_cast<unsigned char>(i);
  // Shifted by one: index 0 holds 0x01 and index 254 holds 0xFF.
  for (int i = 0; i < 255; ++i) g_nonzero[i] = static_cast<unsigned char>(i + 1);
  g_nonzero[255] = 0;

  PerByte("ebcdicToAsciiByte", ebcdicToAsciiByte);
  PerByte("asciiToEbcdicByte", asciiToEbcdicByte);
  PerByte("ebcdicToAsciiByte7", ebcdicToAsciiByte7);
  PerByte("asciiToEbcdicByte7", asciiToEbcdicByte7);
  PerByte("ebcdicByteIsMapped", ebcdicByteIsMapped);
  PerByte("asciiCharTo7Bit", asciiCharTo7Bit);

  char buf[256];
  ebcdicToAsciiBuf(buf, All(), 256);
  Line("ebcdicToAsciiBuf", buf, 256);
  asciiToEbcdicBuf(buf, All(), 256);
  Line("asciiToEbcdicBuf", buf, 256);
  // The in-place forms overwrite their input, so buf is loaded afresh before each of them.
  memcpy(buf, All(), 256);
  ebcdicToAscii7InPlace(buf, 256);
  Line("ebcdicToAscii7InPlace", buf, 256);
  memcpy(buf, All(), 256);
  asciiToEbcdic7InPlace(buf, 256);
  Line("asciiToEbcdic7InPlace", buf, 256);
  Line("memEbcdicToAsciiPooled", memEbcdicToAsciiPooled(All(), 256), 256);
  Line("memAsciiToEbcdicPooled", memAsciiToEbcdicPooled(All(), 256), 256);
  Line("memEbcdicToAscii7Pooled", memEbcdicToAscii7Pooled(All(), 256), 256);
  Line("memAsciiToEbcdic7Pooled", memAsciiToEbcdic7Pooled(All(), 256), 256);
  Line("memdupToA7Pooled", memdupToA7Pooled(All(), 256), 256);
  int count = -1;
  // An exact fit: the Buf form writes no terminator, so 256 bytes of room hold all 256 results.
  int rc = a7ConvertBuf(buf, 256, &count, All(), 256);
  printf("a7ConvertBuf-rc %d %d\n", rc, count);
  Line("a7ConvertBuf", buf, 256);
  memcpyUtoA7(buf, All(), 256);
  Line("memcpyUtoA7", buf, 256);

  // Room for 255 converted bytes and the zero, with nothing to spare.
  char sbuf[256];
  strcpyEbcdicToAscii(sbuf, NonZero());
  StrLine("strcpyEbcdicToAscii", sbuf);
  strcpyAsciiToEbcdic(sbuf, NonZero());
  StrLine("strcpyAsciiToEbcdic", sbuf);
  StrLine("strEbcdicToAsciiPooled", strEbcdicToAsciiPooled(NonZero()));
  StrLine("strAsciiToEbcdicPooled", strAsciiToEbcdicPooled(NonZero()));
  StrLine("strEbcdicToAscii7Pooled", strEbcdicToAscii7Pooled(NonZero()));
  StrLine("strAsciiToEbcdic7Pooled", strAsciiToEbcdic7Pooled(NonZero()));
  StrLine("strdupToA7Pooled", strdupToA7Pooled(NonZero()));
  // The size passed here includes the terminator, unlike in the a7ConvertBuf call above.
  rc = a7ConvertStr(sbuf, 256, &count, NonZero());
  printf("a7ConvertStr-rc %d %d\n", rc, count);
  StrLine("a7ConvertStr", sbuf);
  return 0;
}
