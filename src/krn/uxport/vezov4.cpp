// Sun RPC XDR of UTF-16 strings: on the wire the text is an XDR string of
// UTF-8 bytes.
#include "vezov.h"

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <stdlib.h>

#include "u16str.h"
#include "u16utf8.h"

// Sends and receives UTF-16 strings through xdr_string by way of a temporary UTF-8 buffer.
// Encoding converts first and then writes; decoding reads first and then converts, into the
// caller's buffer or a new one. Zero means failure, as usual for XDR routines.
#define VEZOV_FILE "vezov4.cpp"

extern "C" {

int xdr_stringU16(XDR* xdrs, ZOR_UTF16** sp, unsigned maxsize) {
  if (xdrs == nullptr || sp == nullptr) return 0;
  if (xdrs->x_op == XDR_ENCODE) {
    if (*sp == nullptr) return 0;
    size_t bound = 3 * strlenU16(*sp);
    // Compares the worst case of 3 bytes per unit, not the real length: 40 units need a maxsize of
    // at least 120, even for plain ASCII.
    if (bound > maxsize) return 0;
    char* chbuffer = static_cast<char*>(malloc(bound + 1));
    if (chbuffer == nullptr) {
      u16TraceOutOfMemory("xdr_stringU16", VEZOV_FILE, __LINE__);
      return 0;
    }
    if (vezovToUtf8(chbuffer, *sp, bound + 1, "xdr_stringU16", "chbuffer", "str_sz1+1") != 0) {
      free(chbuffer);
      return 0;
    }
    int rc = xdr_string(xdrs, &chbuffer, maxsize);
    free(chbuffer);
    return rc;
  }
  if (xdrs->x_op != XDR_DECODE) return 0;
  // A null pointer makes xdr_string allocate the buffer itself.
  char* tmp = nullptr;
  if (!xdr_string(xdrs, &tmp, maxsize)) return 0;
  size_t len = 0;
  while (tmp[len]) ++len;
  int ok = 1;
  if (*sp != nullptr) {
    // The size passed here comes from the received text, so the caller's buffer must hold up to
    // maxsize + 1 units.
    if (vezovFromUtf8(*sp, tmp, len + 1, "xdr_stringU16", "*sp", "str_sz2+1") < 0) ok = 0;
  } else {
    ZOR_UTF16* wch_buffer = static_cast<ZOR_UTF16*>(malloc((len + 1) * sizeof(ZOR_UTF16)));
    if (wch_buffer == nullptr) {
      u16TraceOutOfMemory("xdr_stringU16", VEZOV_FILE, __LINE__);
      ok = 0;
    } else if (vezovFromUtf8(wch_buffer, tmp, len + 1, "xdr_stringU16", "wch_buffer", "str_sz2+1") < 0) {
      free(wch_buffer);
      ok = 0;
    } else {
      *sp = wch_buffer;
    }
  }
  // The buffer was allocated inside xdr_string, so it is released through XDR, whether or not the
  // conversion worked.
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_string), reinterpret_cast<char*>(&tmp));
  return ok;
}

}  // extern "C"
