// Runs the ICU loader as a Unicode program's start-up would, for the
// loader tests: icuprobe [load|load-may-continue|7bit|startup|twice] [dir]
// The result and the group flags go to standard output.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vezovicu.h"
#include "vezovtrc.h"

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "load";
  if (argc > 2) printf("setpath %d\n", vezovSetIcuLibPath(argv[2]));
  int rc;
  if (strcmp(mode, "startup") == 0) {
    rc = vezovStartup();
    const char* g = getenv("GMON_OUT_PREFIX");
    printf("gmon %s\n", g ? g : "<unset>");
  } else if (strcmp(mode, "7bit") == 0) {
    vezov_set7bitUnicode();
    rc = loadIcuDo(0);
  } else if (strcmp(mode, "twice") == 0) {
    rc = loadIcuDo(1);
    printf("first %d\n", rc);
    rc = loadIcuDo_wrap(1);
  } else {
    rc = loadIcuDo(strcmp(mode, "load-may-continue") == 0);
  }
  printf("result %d\n", rc);
  printf("groups %d %d %d %d %d %d %d %d\n", vezovIcuCommonAvailable, vezovIcuBidiAvailable, vezovIcuShapeAvailable,
         vezovIcuNormAvailable, vezovIcuBrkAvailable, vezovIcuIdnaAvailable, vezovIcuCollAvailable,
         vezovIcuTransAvailable);
  printf("i18n pointers %d %d %d\n", vezovIcu_ucol_open != nullptr, vezovIcu_utrans_openU != nullptr,
         vezovIcu_ucal_open != nullptr);
  if (vezovIcuCollAvailable) {
    // Call through a resolved pointer: compare two strings by the root collator.
    typedef void* (*Open)(const char*, int*);
    typedef int (*Coll)(void*, const char16_t*, int, const char16_t*, int);
    typedef void (*Close)(void*);
    int status = 0;
    void* coll = reinterpret_cast<Open>(vezovIcu_ucol_open)("", &status);
    if (coll && status <= 0) {
      printf("strcoll %d\n", reinterpret_cast<Coll>(vezovIcu_ucol_strcoll)(coll, u"a", -1, u"B", -1));
      reinterpret_cast<Close>(vezovIcu_ucol_close)(coll);
    }
  }
  return 0;
}
