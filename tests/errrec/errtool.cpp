// Small driver of the error record for the Python tests:
//   errtool strerror   "<n>\t<ErrIStrError text>" for a range of numbers
//   errtool set        sets a record with 8-bit texts, writes its network form
//   errtool net        installs the network form read from stdin, prints
//                      "rc <n>" and then "<field>\t<text>" for fields 0-20
//   errtool text L      sets a record with description message 123 and
//                      detail message 456, prints its text form in language
//                      L (message file of the working directory), then
//                      "again <found>\t<text>" of a second lookup of 123
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "errrec.h"

namespace {

int StrError() {
  char buf[128];
  for (int n = -2; n < 10010; ++n) {
    if (n > 300 && n < 9990) continue;
    printf("%d\t%s\n", n, ErrIStrError(n, buf, sizeof buf));
  }
  return 0;
}

int Set() {
  ErrSetMsgNoLen(3);
  ErrSetLocation("host-\xE9");
  int rc = ErrSetSys("NI (network interface)", 40, "nixx", 4711, 0, "(123)NIECONN_REFUSED %s", -10,
                     "(456)%s: connect to %s failed", "connect", 111, "x\xFCy", "NiConnect",
                     "peer\xC4");
  if (rc != 0) return 2;
  unsigned char area[ERR_MAX_INFO_LEN];
  unsigned len = 0;
  if (ErrCpIntToNet(area, &len, sizeof area) != 0) return 3;
  return fwrite(area, 1, len, stdout) == len ? 0 : 4;
}

int Net() {
  std::string in;
  char buf[4096];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
  int rc = ErrCpNetToInt(reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<unsigned>(in.size()));
  printf("rc %d\n", rc);
  if (rc == 0) {
    for (int i = 0; i < ERR_NO_FIELDS; ++i) printf("%d\t%s\n", i, ErrGetFld(i));
  }
  return 0;
}

int Text(char lang) {
  ErrSetMsgNoLen(3);
  if (ErrSet("C", 1, "m", 1, "(123)stored %s", 1, "(456)detail %s", "one", "two") != 0) return 2;
  fputs(ErrAsTextLang(lang), stdout);
  char buf[256];
  int found = ErrGetTxt("123", lang, buf, sizeof buf);
  printf("again %d\t%s\n", found, found ? buf : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  if (!strcmp(argv[1], "strerror")) return StrError();
  if (!strcmp(argv[1], "set")) return Set();
  if (!strcmp(argv[1], "net")) return Net();
  if (!strcmp(argv[1], "text") && argc > 2) return Text(argv[2][0]);
  return 1;
}
