// Run-time loader of the ICU libraries and the start-up entry of Unicode
// programs.
#include "vezovicu.h"

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "uxport.h"
#include "vezovtrc.h"
#include "zorstr.h"

// Opens the ICU shared libraries at run time and fills a set of global function pointers from
// them, so that a program can start without ICU being linked in. The start-up entry loads the
// common library first and the i18n library second, because the second load gives up without the
// first. Each library is searched by its plain name and then in an additional directory, if one
// was set. Functions are resolved in groups, most with a flag that is set only when the whole
// group was found. Both outcomes are remembered, so later calls do not search again.
#define VEZOV_FILE "vezov5.cpp"
#define TRACE(...) vezovTraceLine(VEZOV_FILE, __LINE__, __VA_ARGS__)
// The trace level decides how much is written: failures from 1 on, the main steps above 3, and
// details such as handles and paths above 15.
#define L vezov_trace_level

extern "C" {

// Defines one global pointer per function. It is null until its group is resolved, so callers must
// check the group's flag before using it.
#define VEZOV_ICU_DEFINE(name) VEZOV_ICU_FN vezovIcu_##name = nullptr;
VEZOV_ICU_COMMON_FUNCS(VEZOV_ICU_DEFINE)
VEZOV_ICU_BIDI_FUNCS(VEZOV_ICU_DEFINE)
VEZOV_ICU_SHAPE_FUNCS(VEZOV_ICU_DEFINE)
VEZOV_ICU_NORM_FUNCS(VEZOV_ICU_DEFINE)
VEZOV_ICU_BRK_FUNCS(VEZOV_ICU_DEFINE)
VEZOV_ICU_IDNA_FUNCS(VEZOV_ICU_DEFINE)
VEZOV_ICU_COLL_FUNCS(VEZOV_ICU_DEFINE)
VEZOV_ICU_TRANS_FUNCS(VEZOV_ICU_DEFINE)
VEZOV_ICU_CAL_FUNCS(VEZOV_ICU_DEFINE)
#undef VEZOV_ICU_DEFINE

int vezovIcuCommonAvailable = 0;
int vezovIcuBidiAvailable = 0;
int vezovIcuShapeAvailable = 0;
int vezovIcuNormAvailable = 0;
int vezovIcuBrkAvailable = 0;
int vezovIcuIdnaAvailable = 0;
int vezovIcuCollAvailable = 0;
int vezovIcuTransAvailable = 0;

}  // extern "C"

namespace {

// Ties the name of an ICU function, without its version suffix, to the global pointer that
// receives its address.
struct Sym {
  const char* name;
  VEZOV_ICU_FN* slot;
};

// Builds the tables from the same lists that defined the pointers, so a function added to a list
// gets its pointer and its lookup together.
#define VEZOV_ICU_ENTRY(name) {#name, &vezovIcu_##name},
const Sym kCommon[] = {VEZOV_ICU_COMMON_FUNCS(VEZOV_ICU_ENTRY)};
const Sym kBidi[] = {VEZOV_ICU_BIDI_FUNCS(VEZOV_ICU_ENTRY)};
const Sym kShape[] = {VEZOV_ICU_SHAPE_FUNCS(VEZOV_ICU_ENTRY)};
const Sym kNorm[] = {VEZOV_ICU_NORM_FUNCS(VEZOV_ICU_ENTRY)};
const Sym kBrk[] = {VEZOV_ICU_BRK_FUNCS(VEZOV_ICU_ENTRY)};
const Sym kIdna[] = {VEZOV_ICU_IDNA_FUNCS(VEZOV_ICU_ENTRY)};
const Sym kColl[] = {VEZOV_ICU_COLL_FUNCS(VEZOV_ICU_ENTRY)};
const Sym kTrans[] = {VEZOV_ICU_TRANS_FUNCS(VEZOV_ICU_ENTRY)};
const Sym kCal[] = {VEZOV_ICU_CAL_FUNCS(VEZOV_ICU_ENTRY)};
#undef VEZOV_ICU_ENTRY

const VEZOV_ICU_INFO kInfo = {VEZOV_ICU_VERSION, VEZOV_ICU_VERSION, VEZOV_ICU_COMMON_LIB, VEZOV_ICU_DATA_LIB,
                              VEZOV_ICU_I18N_LIB};

void* g_commonLib = nullptr;
void* g_i18nLib = nullptr;
char g_addDirBuf[VEZOV_ICU_PATH_SIZE];
// Null until a directory is set, then points to g_addDirBuf; the loaders take null to mean that
// there is no second place to search.
const char* g_addDir = nullptr;

// Each library has a done mark and a remembered result: -1 before the first attempt, 0 for
// success, 1 for failure.
bool g_commonDone = false;
int g_commonResult = -1;
bool g_i18nDone = false;
int g_i18nResult = -1;
bool g_commonGroupDone = false;
bool g_traceLevelFlag = false;

// dlerror clears its message when read, so this can be called only once per failure.
const char* DlText() {
  const char* e = dlerror();
  return e ? e : "<no error message>";
}

const char* LdPath() {
  const char* v = getenv("LD_LIBRARY_PATH");
  return v ? v : "<not set>";
}

void* vezovOpenLib(const char* path, const char* kind) {
  // The dynamic linker applies its search path, including LD_LIBRARY_PATH, only to a name without
  // a slash. A path with a slash is opened directly.
  void* h = dlopen(path, RTLD_LAZY);
  if (h != nullptr) {
    if (L > 15) TRACE("Library handle for %s: %p", path, h);
    return h;
  }
  if (L > 15) {
    TRACE("Could not open %s shared library %s", kind, path);
    TRACE("Error message: \"%s\"", DlText());
  }
  return nullptr;
}

int vezovCloseLib(void* handle) {
  int rc = dlclose(handle);
  if (rc != 0 && L > 15) {
    TRACE("Could not close shared library handle %p", handle);
    TRACE("Error message: %s", DlText());
  }
  return rc;
}

// The text of the last failed lookup, for the group resolver's report.
char g_symError[512];

VEZOV_ICU_FN vezovGetSym(void* handle, const char* name, VEZOV_ICU_FN fallback) {
  // Discards a message left by an earlier call, so the text read below belongs to this lookup.
  dlerror();
  void* p = dlsym(handle, name);
  if (p != nullptr) {
    if (L > 15) TRACE("Function pointer for %s: %p", name, p);
    return reinterpret_cast<VEZOV_ICU_FN>(p);
  }
  // Kept in a buffer because the message is gone from dlerror once read, and ResolveGroup reports
  // it again.
  strcpy_sR(g_symError, sizeof g_symError, DlText());
  if (L > 3) TRACE("dlsym %s failed with error: %s", name, g_symError);
  return fallback;
}

// Stops at the first missing function. Pointers found before it stay set and the flag is left as
// it was, so the flag and not a single pointer tells whether a group is complete. The calendar
// group passes no flag.
template <size_t N>
int ResolveGroup(void* lib, const Sym (&table)[N], int* flag) {
  for (const Sym& s : table) {
    char name[96];
    // ICU exports its functions under versioned names: with a suffix of "_50", u_getVersion is
    // looked up as u_getVersion_50.
    snprintfR(name, sizeof name, "%s%s", s.name, VEZOV_ICU_SUFFIX);
    *s.slot = vezovGetSym(lib, name, nullptr);
    if (*s.slot == nullptr) {
      if (L >= 1) {
        TRACE("symbol load \"%s\" failed", name);
        TRACE("Error Message: %s", g_symError[0] ? g_symError : "<no error message>");
      }
      return -1;
    }
  }
  if (flag) *flag = 1;
  return 0;
}

int ResolveCommonGroup(void* lib) {
  // Set only after success, so a failed attempt is repeated when LoadI18n asks for the group
  // again.
  if (g_commonGroupDone) return 0;
  if (ResolveGroup(lib, kCommon, &vezovIcuCommonAvailable) != 0) return -1;
  g_commonGroupDone = true;
  return 0;
}

template <size_t N>
void ForgetGroup(const Sym (&table)[N], int* flag) {
  for (const Sym& s : table) *s.slot = nullptr;
  if (flag) *flag = 0;
}

// Closing the i18n library also forgets every group resolved from it: a
// pointer into the unmapped library must never be called.
void CloseI18n() {
  if (L >= 1) TRACE("%s is closed again", VEZOV_ICU_I18N_LIB);
  ForgetGroup(kColl, &vezovIcuCollAvailable);
  ForgetGroup(kTrans, &vezovIcuTransAvailable);
  ForgetGroup(kCal, static_cast<int*>(nullptr));
  // Null when the library could not be opened; then only the pointers and flags are reset.
  if (g_i18nLib != nullptr) {
    vezovCloseLib(g_i18nLib);
    g_i18nLib = nullptr;
  }
}

// Returns 0 when the library is open and its groups are complete, otherwise 1. It may end the
// process when mayContinue is 0.
int LoadCommon(int mayContinue) {
  if (g_commonDone) return g_commonResult;
  if (L > 15) {
    TRACE("Program is compiled with ICU version %s", kInfo.compiledVersion);
    TRACE("Required ICU library files: %s %s %s", kInfo.commonLib, kInfo.dataLib, kInfo.i18nLib);
    fputc('\n', stderr);
  }
  if (L > 3) TRACE("Searching for libicuuc in environment path LD_LIBRARY_PATH");
  if (L > 15) TRACE("LD_LIBRARY_PATH is set to %s ", LdPath());
  void* lib = vezovOpenLib(kInfo.commonLib, "ICU");
  if (lib != nullptr) {
    if (L > 3) TRACE("Loaded ICU common lib: %s", kInfo.commonLib);
  } else if (g_addDir != nullptr) {
    char path[VEZOV_JOIN_PATH_SIZE];
    if (L > 3) TRACE("Searching for libicuuc in additional path %s", g_addDir);
    // The data library is opened by full path before the common library, which depends on it and
    // might not find it in this directory otherwise. Its handle is not kept, so it stays loaded.
    vezovJoinPath(g_addDir, kInfo.dataLib, path);
    if (path[0] && vezovOpenLib(path, "ICU") != nullptr && L > 3) TRACE("Loaded ICU data lib: %s", path);
    vezovJoinPath(g_addDir, kInfo.commonLib, path);
    // An empty path means that the joined name was too long, and there is nothing to open.
    if (path[0]) lib = vezovOpenLib(path, "ICU");
    if (lib != nullptr && L > 3) TRACE("Loaded ICU common lib: %s", path);
  }
  if (lib == nullptr) {
    if (L >= 1) {
      TRACE("Could not open the ICU common library.\n   The following files must be in the path described by\n"
            "   the environment variable \"LD_LIBRARY_PATH\":\n   %s, %s, %s",
            kInfo.commonLib, kInfo.dataLib, kInfo.i18nLib);
      TRACE("LD_LIBRARY_PATH is currently set to %s ", LdPath());
    }
    if (mayContinue == 0) {
      // Only the presence of the variable counts, not its value. With it set, a program without
      // ICU goes on and gets 1 as the result.
      if (getenv("VEZOV_7BIT_FALLBACK") == nullptr) {
        if (L > 15)
          TRACE("Terminating.\n   You may set the environment variable VEZOV_7BIT_FALLBACK to run the program\n"
                "   without the ICU libraries in an emergency mode.");
        exit(-1);
      }
      if (L >= 1) TRACE("Environment variable VEZOV_7BIT_FALLBACK is set.");
    }
    g_commonDone = true;
    g_commonResult = 1;
    return 1;
  }
  g_commonLib = lib;
  g_commonDone = true;
  // Failure is recorded before the groups are resolved, so the early return below needs no
  // bookkeeping; only the end of the function turns it into 0.
  g_commonResult = 1;
  if (ResolveCommonGroup(lib) != 0 || ResolveGroup(lib, kBidi, &vezovIcuBidiAvailable) != 0 ||
      ResolveGroup(lib, kShape, &vezovIcuShapeAvailable) != 0 ||
      ResolveGroup(lib, kNorm, &vezovIcuNormAvailable) != 0 ||
      ResolveGroup(lib, kBrk, &vezovIcuBrkAvailable) != 0 || ResolveGroup(lib, kIdna, &vezovIcuIdnaAvailable) != 0)
    return 1;
  if (L > 3) {
    typedef void (*GetVersion)(uint8_t*);
    typedef void (*VersionToString)(const uint8_t*, char*);
    uint8_t version[4] = {0, 0, 0, 0};
    char text[32] = "";
    TRACE("Compiled with ICU version %s", kInfo.compiledVersion);
    // The pointers share one generic function type, so each has to be cast back to its real
    // signature before the call.
    reinterpret_cast<GetVersion>(vezovIcu_u_getVersion)(version);
    reinterpret_cast<VersionToString>(vezovIcu_u_versionToString)(version, text);
    TRACE("Running with ICU version %s", text);
    reinterpret_cast<GetVersion>(vezovIcu_u_getUnicodeVersion)(version);
    reinterpret_cast<VersionToString>(vezovIcu_u_versionToString)(version, text);
    TRACE("ICU uses Unicode version %s", text);
  }
  g_commonResult = 0;
  return 0;
}

int LoadI18n() {
  if (g_i18nDone) return g_i18nResult;
  // Marked as done and failed at the start, so that each early return leaves a remembered failure
  // behind.
  g_i18nDone = true;
  g_i18nResult = 1;
  // Needs LoadCommon to have run before; without the common library there is no attempt to open
  // this one.
  if (g_commonLib == nullptr) {
    g_i18nLib = nullptr;
    return 1;
  }
  if (L > 15) fputc('\n', stderr);
  if (L > 3) TRACE("Searching for libicui18n in environment path LD_LIBRARY_PATH");
  if (L > 15) TRACE("LD_LIBRARY_PATH is set to %s ", LdPath());
  g_i18nLib = vezovOpenLib(kInfo.i18nLib, "ICU");
  if (g_i18nLib != nullptr) {
    if (L > 3) TRACE("Loaded ICU i18n lib: %s from environment path", kInfo.i18nLib);
  } else if (g_addDir != nullptr) {
    char path[VEZOV_JOIN_PATH_SIZE];
    if (L > 3) TRACE("Searching for libicui18n in additional path %s", g_addDir);
    vezovJoinPath(g_addDir, kInfo.i18nLib, path);
    if (path[0]) g_i18nLib = vezovOpenLib(path, "ICU");
    if (g_i18nLib != nullptr && L > 3) TRACE("Loaded ICU I18n lib: %s", path);
  }
  if (g_i18nLib == nullptr) {
    if (L >= 1) TRACE("Could not open the ICU i18n library");
    CloseI18n();
    return 1;
  }
  // The common group is normally resolved already and returns at once. If any group here is
  // incomplete, the whole library is closed again and its pointers are reset.
  if (ResolveCommonGroup(g_commonLib) != 0 || ResolveGroup(g_i18nLib, kColl, &vezovIcuCollAvailable) != 0 ||
      ResolveGroup(g_i18nLib, kTrans, &vezovIcuTransAvailable) != 0 ||
      ResolveGroup(g_i18nLib, kCal, static_cast<int*>(nullptr)) != 0) {
    CloseI18n();
    return 1;
  }
  g_i18nResult = 0;
  return 0;
}

// Resets the flags only; the function pointers keep their values, which is why the flags have to
// be asked first.
void ClearGroupFlags() {
  vezovIcuCommonAvailable = vezovIcuBidiAvailable = vezovIcuShapeAvailable = vezovIcuNormAvailable = 0;
  vezovIcuBrkAvailable = vezovIcuIdnaAvailable = vezovIcuCollAvailable = vezovIcuTransAvailable = 0;
}

}  // namespace

extern "C" {

// Sets up tracing, then loads both libraries. The return value reflects the common library alone:
// 0 also comes back when the i18n library is missing, which shows only in the collation and
// transliteration flags.
int loadIcuDo(int mayContinue) {
  vezovInitTraceLevel();
  if (!g_traceLevelFlag) {
    const char* v = getenv("VEZOV_TRACE_LEVEL");
    if (v != nullptr) {
      // Starts from the current level, so a value that matches none of the four words passes that
      // level on.
      int level = u16_trace_level;
      if (strcmp(v, "none") == 0) level = U16_TRACE_NONE;
      else if (strcmp(v, "low") == 0) level = U16_TRACE_LOW;
      else if (strcmp(v, "medium") == 0) level = U16_TRACE_MEDIUM;
      else if (strcmp(v, "high") == 0) level = U16_TRACE_HIGH;
      u16_trace_level = 0;
      u16SetTrace(nullptr, level);
    } else {
      g_traceLevelFlag = true;
    }
  }
  if (L > 15) {
    fputc('\n', stderr);
    TRACE("loadIcuDo() is called");
  }
  // Returns before any library is touched and without marking the load as done, so a later call
  // can still load ICU.
  if (vezovIs7bitUnicode()) {
    if (L > 15) TRACE("ICU shared libraries are not loaded");
    return 1;
  }
  int rc = LoadCommon(mayContinue);
  LoadI18n();
  if (rc == 0) return 0;
  if (L >= 1) TRACE("ICU shared libraries are not loaded");
  // Groups resolved before the failure may have set their flags, so all are cleared and the
  // program sees ICU as absent as a whole.
  ClearGroupFlags();
  return 1;
}

int loadIcuDo_wrap(int mayContinue) { return loadIcuDo(mayContinue); }

int vezovStartup(void) {
  // With 0 as argument, a missing common library ends the process here unless the fallback
  // variable is set. The result is not passed on; the caller gets that of uxportSetGmonPrefix.
  loadIcuDo(0);
  return uxportSetGmonPrefix();
}

const VEZOV_ICU_INFO* vezovGetIcuInfo(void) { return &kInfo; }

// Takes effect only before the first load, because the loaders remember their outcome. The text is
// copied, so the caller's string need not outlive the call.
int vezovSetIcuLibPath(const char* dir) {
  int rc = strcpy_sR(g_addDirBuf, sizeof g_addDirBuf, dir ? dir : "");
  g_addDir = g_addDirBuf;
  return rc;
}

// Writes dir, a slash if needed, and file to out, which must have room for VEZOV_JOIN_PATH_SIZE
// bytes. If the result would not fit, out becomes the empty string, and callers test for that.
void vezovJoinPath(const char* dir, const char* file, char* out) {
  size_t dlen = strlen(dir);
  // The 2 stands for the slash and the terminator: "/opt/icu" with "libx.so" counts 8 + 7 + 2 = 17
  // bytes.
  if (dlen + strlen(file) + 2 > VEZOV_JOIN_PATH_SIZE) {
    out[0] = 0;
    if (L >= 1) TRACE("Path %s/%s exceeds MAX_PATH_LN", dir, file);
    return;
  }
  char aside[VEZOV_JOIN_PATH_SIZE];
  // dir may lie inside out, where the first copy would overwrite it while it is being read, so it
  // is moved aside first.
  if (dir >= out && dir < out + VEZOV_JOIN_PATH_SIZE) {
    strcpy_sR(aside, sizeof aside, dir);
    dir = aside;
  }
  strcpy_sR(out, VEZOV_JOIN_PATH_SIZE, dir);
  // The test of dlen keeps an empty dir from reading before its start; no slash is added then, and
  // the result is the file name alone.
  if (dlen > 0 && dir[dlen - 1] != '/') strcat_sR(out, VEZOV_JOIN_PATH_SIZE, "/");
  strcat_sR(out, VEZOV_JOIN_PATH_SIZE, file);
}

}  // extern "C"
