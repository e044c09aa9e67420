// Fuzzes the XDR reader of UTF-16 strings: the input is wire bytes, decoded
// into a new buffer and into a caller's buffer sized for the longest
// possible result; a decoded text is encoded again and must give the same
// UTF-16 text back.
#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "u16_fuzz_common.h"
#include "u16aux.h"
#include "u16str.h"
#include "vezov.h"

namespace {

using u16fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  u16fuzz::QuietTrace();
  const unsigned maxsize = 1024;
  std::vector<char> wire(data, data + size);
  XDR x;
  xdrmem_create(&x, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
  ZOR_UTF16* fresh = nullptr;
  int ok = xdr_stringU16(&x, &fresh, maxsize);
  xdr_destroy(&x);
  Check(ok == (fresh != nullptr));
  if (!ok) return 0;

  std::vector<ZOR_UTF16> given(maxsize + 1);
  ZOR_UTF16* gp = given.data();
  xdrmem_create(&x, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
  Check(xdr_stringU16(&x, &gp, maxsize) == 1);
  xdr_destroy(&x);
  Check(strcmpU16(fresh, given.data()) == 0);

  std::vector<char> out(4 * maxsize + 16);
  xdrmem_create(&x, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
  ZOR_UTF16* sp = fresh;
  if (xdr_stringU16(&x, &sp, 3 * maxsize) == 1) {
    u_int n = xdr_getpos(&x);
    xdr_destroy(&x);
    xdrmem_create(&x, out.data(), n, XDR_DECODE);
    ZOR_UTF16* again = nullptr;
    Check(xdr_stringU16(&x, &again, 3 * maxsize) == 1);
    Check(strcmpU16(fresh, again) == 0);
    free(again);
  }
  xdr_destroy(&x);
  free(fresh);
  return 0;
}
