/* Test driver of the code-page library's information side: runs one
 * operation per call (locale switch, language list, conversion, name
 * tables, status dump, locale dump reader) and prints its results for the
 * Python suites. Exit code 0 unless the operation could not run. */
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscpcdiag.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscplang.h"
#include "zorparam.h"

namespace {

// Callback for rscpcs_cache_status: the precision caps the output at len bytes, so text need not
// end in a NUL.
void printLine(const char* text, int len) { printf("%.*s\n", len, text); }

// Appends by count, so zero bytes in the input survive. A read error ends the loop just as end of
// file does.
std::string readAll(FILE* f)
{
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  return s;
}

// Lets the command line express an absent argument: "-" becomes a null pointer, while an empty
// string stays an empty string.
const char* arg(const char* a) { return strcmp(a, "-") == 0 ? nullptr : a; }

// Returns main's exit code: 2 if the converter could not be set up, 1 if the conversion stopped, 0
// otherwise. After a stop only the error goes out; output converted so far is dropped.
int convert(const char* from, const char* to)
{
  rscpCObj_t obj;
  int rc = rscpCInit(&obj, from, to, rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
  if (rc == 0)
    rc = rscpCSetCtrlCodeCv(&obj, 1);
  if (rc == 0)
    rc = rscpCActivate(&obj);
  if (rc != 0) {
    fprintf(stderr, "activate %s -> %s: %d\n", from, to, rc);
    return 2;
  }
  std::string in = readAll(stdin);
  // Eight output bytes per input byte plus 16, so 10 bytes of input get 96 bytes of room.
  std::string out(in.size() * 8 + 16, '\0');
  char* o = &out[0];
  char* i = in.empty() ? nullptr : &in[0];
  char* ie = i + in.size();
  // Empty input skips the call: i and ie are both null, o stays at the start, and the result is an
  // empty output with exit code 0.
  rc = in.empty() ? 0 : rscpCConvert(&obj, &o, &out[0] + out.size(), &i, ie);
  if (rc != 0) {
    // The call moves i forward, so the difference is the input offset where it stopped.
    fprintf(stderr, "convert: %d at %ld\n", rc, (long)(i - in.data()));
    return 1;
  }
  fwrite(out.data(), 1, (size_t)(o - out.data()), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: rscpinfodrv locale|lclist|convert|names|status|tcp0c ...\n");
    return 2;
  }
  /* Profile parameters after "::" go to the parameter store. */
  for (int i = 2; i < argc; ++i)
    if (strcmp(argv[i], "::") == 0) {
      // The "::" slot becomes element zero of a second argument vector, and cutting argc hides the
      // rest from the operation. With "drv locale D :: a=b", i is 3: the store gets {drv, a=b} and
      // argc drops from 5 to 3.
      argv[i] = argv[0];
      zorargv(argc - i, argv + i);
      argc = i;
      break;
    }
  std::string cmd = argv[1];
  if (cmd == "tcp0c" && argc >= 7) {
    int rc = rscpTCP0CDumpOpen(argv[2], arg(argv[3]), arg(argv[4]), arg(argv[5]), arg(argv[6]), nullptr);
    printf("open %d\n", rc);
    // A failed open is itself a result: its code has been printed, so the exit code stays 0.
    if (rc != 0)
      return 0;
    const char *l, *c, *m, *cp, *loc;
    // Any nonzero code ends the loop, and the "end" line shows which one it was.
    while ((rc = rscpTCP0CDumpNext(&l, &c, &m, &cp, &loc)) == 0)
      printf("hit %s|%s|%s|%s|%s\n", l, c ? c : "", m ? m : "", cp ? cp : "", loc ? loc : "");
    printf("end %d\n", rc);
    return 0;
  }
  if (cmd == "names") {
    char cp[5] = {0};
    const char* name;
    // Two tables, printed with the tags M and J; each is read by row number until the row call
    // returns zero.
    for (int t = 0; t < 2; ++t)
      for (int i = 0; rscpNameTableRow(t, i, cp, &name); ++i)
        printf("%c %.4s %s\n", t == 0 ? 'M' : 'J', cp, name);
    return 0;
  }
  // The tcp0c and names commands have returned by now, so they run without this call; all the
  // commands below run after it.
  rscpi_init(-1);
  if (cmd == "convert" && argc == 4)
    return convert(argv[2], argv[3]);
  if (cmd == "bytes" && argc == 3) {
    /* Each byte of a single-byte page alone: its UTF-8 in hex, or "-". */
    rscpCObj_t obj;
    if (rscpCInit(&obj, argv[2], "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never) != 0 ||
        rscpCSetCtrlCodeCv(&obj, 1) != 0 || rscpCActivate(&obj) != 0)
      return 2;
    for (int b = 0; b < 256; ++b) {
      char in = (char)b, out[16];
      char *i = &in, *o = out;
      // One converter object serves all 256 calls, but the pointers are set afresh for each byte
      // because the call moves them.
      int rc = rscpCConvert(&obj, &o, out + sizeof out, &i, &in + 1);
      printf("%02x ", b);
      if (rc != 0 || o == out)
        printf("-");
      // Testing rc here keeps partial output of a failed byte from following its "-". The cast
      // prevents sign extension, which could print c3 as ffffffc3.
      for (char* p = out; rc == 0 && p < o; ++p)
        printf("%02x", (unsigned char)*p);
      printf("\n");
    }
    return 0;
  }
  // The field is filled with exactly 16 blank-padded characters, without the literal's NUL, before
  // either command reads the language settings.
  if (cmd == "locale" || cmd == "lclist")
    memcpy(zorlcpLangBlockPtr->platform, "Linux           ", 16);
  if (cmd == "locale") {
    /* Start-up took the system code page from the environment and the
     * profile; languages switch the text environment. */
    char cp[4];
    // Code pages are four characters without a terminator, hence the %.4s here and below.
    printf("sys %.4s\n", zorlcpSysCPPtr());
    int rc = zorlcpCurrentCP(cp);
    printf("current %.4s %d\n", cp, rc);
    for (int i = 2; i < argc; ++i) {
      // Only the first character of each argument counts. A failed switch does not end the loop;
      // the line then shows the state it left behind.
      rc = rscpclsSetForLang(argv[i][0], 1, -1);
      int cur = zorlcpCurrentCP(cp);
      // A null locale only queries the current setting and changes nothing.
      const char* ctype = setlocale(LC_CTYPE, nullptr);
      printf("lang %c rc %d cp %.4s %d ctype %s codeset %s\n", argv[i][0], rc, cp, cur, ctype ? ctype : "?",
             nl_langinfo(CODESET));
    }
    return 0;
  }
  if (cmd == "lclist") {
    int size = -1;
    int rc = rscpLCListGetSize(&size);
    printf("size %d %d\n", rc, size);
    unsigned char buf[512];
    rc = rscpLCListGet(buf, size);
    printf("get %d ", rc);
    for (int i = 0; i < size && rc == 0; ++i)
      printf("%02x", buf[i]);
    printf("\n");
    // Offers one byte less than the reported size to show the return code for a buffer that is too
    // short.
    if (size > 0)
      printf("short %d\n", rscpLCListGet(buf, size - 1));
    // The key list is a string with one character per language; keys without a mapping print no
    // line.
    for (const char* k = rscpLangKeyList(); *k; ++k) {
      char cp4[4], name[256];
      if (langMBCPMap(*k, cp4, name, 0) == 0)
        printf("map %c %.4s %s\n", *k, cp4, name);
    }
    printf("count %d\n", rscpmiLanguageCount());
    return 0;
  }
  if (cmd == "cpic" && argc >= 4) {
    /* cpic f1 TO FROM | from TO | from2 TO | to FROM | to2 FROM | e2u LOCAL |
     * u2e LOCAL, then an optional output room: converts standard input and
     * prints the result, the bytes taken and the output in hex. */
    std::string in = readAll(stdin), fn = argv[2];
    // f1 takes two code pages, so its room is argv[5]; for the others it is argv[4]. The default
    // is twice the input plus 16, so 10 bytes give 36. Base 0 also accepts hex such as 0x10.
    const long room = argc >= 5 && fn != "f1" ? strtol(argv[4], nullptr, 0)
                      : argc >= 6           ? strtol(argv[5], nullptr, 0)
                                            : (long)in.size() * 2 + 16;
    // The extra byte lies beyond oe, so the converters are never offered it, even when the room is
    // 0.
    std::string out((size_t)room + 1, '\0');
    unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
    unsigned char* oe = o + room;
    unsigned char* i = reinterpret_cast<unsigned char*>(&in[0]);
    unsigned char* ie = i + in.size();
    char* co = reinterpret_cast<char*>(o);
    char* ci = reinterpret_cast<char*>(i);
    int rc;
    if (fn == "f1" && argc >= 5)
      rc = rscpCpicF1Convert(&o, oe, &i, ie, argv[3], argv[4]);
    else if (fn == "from")
      rc = rscpCpicF1FromEbcdic(&o, oe, &i, ie, argv[3]);
    else if (fn == "from2")
      rc = rscpCpicF1FromEbcdic2(&o, oe, &i, ie, argv[3]);
    else if (fn == "to")
      rc = rscpCpicF1ToEbcdic(&o, oe, &i, ie, argv[3]);
    else if (fn == "to2")
      rc = rscpCpicF1ToEbcdic2(&o, oe, &i, ie, argv[3]);
    else if (fn == "e2u") {
      // This call advances the char pointer co, so o must be copied back or the hex dump below
      // would come out empty.
      rc = rscpCpicEbcdicToU16(&co, reinterpret_cast<char*>(oe), &i, ie, argv[3]);
      o = reinterpret_cast<unsigned char*>(co);
    } else if (fn == "u2e") {
      rc = rscpCpicU16ToEbcdic(&o, oe, &ci, reinterpret_cast<char*>(ie), argv[3]);
      // Same for the input side: without the copy the count of bytes taken would be 0.
      i = reinterpret_cast<unsigned char*>(ci);
    } else
      return 2;
    // Printed for failures too, so a small room shows how far input and output got.
    printf("rc %d in %ld out ", rc, (long)(i - reinterpret_cast<unsigned char*>(&in[0])));
    for (unsigned char* p = reinterpret_cast<unsigned char*>(&out[0]); p < o; ++p)
      printf("%02x", *p);
    printf("\n");
    return 0;
  }
  if (cmd == "status" && argc >= 3) {
    // Arguments are taken in pairs and an unpaired last one is ignored. Failures are passed over,
    // since the status dump is the result here.
    for (int i = 3; i + 1 < argc; i += 2) {
      rscpCObj_t obj;
      if (rscpCInit(&obj, argv[i], argv[i + 1], rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never) == 0)
        (void)rscpCActivate(&obj);
    }
    rscpcs_cache_status((int)strtol(argv[2], nullptr, 0), printLine);
    return 0;
  }
  // Also reached by a known command with the wrong number of arguments, such as convert with one
  // code page.
  fprintf(stderr, "rscpinfodrv: unknown command %s\n", argv[1]);
  return 2;
}
