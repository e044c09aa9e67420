// Fuzz target over the readers of received error records: the network form
// (7-bit and EBCDIC) and the internal form, followed by every reader of the
// installed record (fields, splitting with merged message texts, text form,
// trace block, network export, replacement).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "dptrc.h"
#include "errrec.h"

namespace {

// Message texts with placeholders, so merging runs over the received values.
int FuzzLookup(const char* msgNo, char lang, char* buffer, int size) {
  if (lang != 'E' || size < 1) return 0;
  snprintf(buffer, static_cast<size_t>(size), "%s: &1 & &2 &9 &0 && &", msgNo);
  return 1;
}

void ReadAll() {
  for (int i = -1; i <= ERR_NO_FIELDS; ++i) (void)ErrGetFld(i);
  for (int i = 0; i <= ERR_NO_FIELDS; ++i) (void)ErrGetFldText(i, 'E');
  (void)ErrAsText();
  (void)ErrAsTextLang('E');
  ErrTrace(tf);
  unsigned char out[ERR_MAX_INFO_LEN];
  unsigned len = 0;
  ErrCpIntToNet(out, &len, sizeof out);
  ErrCpIntToNet(out, &len, 17);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = fopen("/dev/null", "w");
  tf = sink;
  ct_level = 1;
  ct_time_res = 0;
  ErrSetGetTxtPtr(FuzzLookup);
  ErrSetMsgNoLen(size > 0 ? data[0] % 11 : 0);

  unsigned n = static_cast<unsigned>(size);
  if (ErrCpNetToInt(data, n) == 0) {
    ReadAll();
    ErrReplace(2, "(12)%s", "replaced");
    ErrReplace(12, 5);
    ErrReplace(9, "detail");
    ReadAll();
  }
  if (ErrCpTo(reinterpret_cast<const char*>(data), n) == 0) ReadAll();
  ErrClear();
  return 0;
}
