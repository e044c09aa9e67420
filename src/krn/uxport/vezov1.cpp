// UTF-16 environment access with tracking tables, the converters of the
// whole command line and environment, and the alignment check of casts to
// UTF-16 pointers.
#include "vezov.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "u16str.h"
#include "u16utf8.h"
#include "zorstr.h"

// Gives UTF-16 callers an environment that the C library keeps in bytes. Setting a variable
// converts the string to UTF-8 and hands it to putenv; reading one converts the value back.
// Callers free neither kind of block, so each is recorded in a table and reclaimed when that table
// is full. The array converters instead return memory that the caller owns and gives back through
// the freeing function. The tables are plain statics without a lock, so calls that touch them must
// not overlap.
#define VEZOV_FILE "vezov1.cpp"

extern char** environ;

namespace {

// Slots 0 to count - 1 hold blocks to free later, and count stays at or below capacity. The slot
// array is allocated on first use.
struct Table {
  void** slots = nullptr;
  int capacity = 0;
  int count = 0;
};

// Strings given to putenv. The environment points straight at them, so an entry may be freed only
// after environ has dropped it.
Table g_putenv;
// Values handed out by getenvU16. Nothing tells when a caller is done with one, so they are all
// freed together when the table is full.
Table g_getenv;
const ZOR_UTF16 kEmpty[1] = {0};

// Messages sent through here carry the line of the header call below, not the line of the caller.
void TraceCleanup(const char* fmt, int value) {
  char text[128];
  snprintfR(text, sizeof text, fmt, value);
  u16TraceHeader(text, VEZOV_FILE, __LINE__, 0);
}

// Compares addresses, not text, because putenv stores the pointer itself.
bool InEnvironment(const void* s) {
  for (char** e = environ; e && *e; ++e)
    if (*e == s) return true;
  return false;
}

// Frees the recorded strings that the environment no longer holds, keeping
// the order of the rest.
void cleanup_putenv_table() {
  if (u16_trace_level > 15)
    TraceCleanup("Entering cleanup_putenv_table(). \nAllocated table lines = %i\n", g_putenv.capacity);
  // kept cannot run ahead of i, so compacting in place overwrites no entry still to be checked. If
  // the second of three strings was replaced, slots 0 and 2 end up in 0 and 1, and kept is 2.
  int kept = 0;
  for (int i = 0; i < g_putenv.count; ++i) {
    if (InEnvironment(g_putenv.slots[i])) g_putenv.slots[kept++] = g_putenv.slots[i];
    else free(g_putenv.slots[i]);
  }
  g_putenv.count = kept;
  if (u16_trace_level > 15) TraceCleanup("Entries after shrinking: %i\n", kept);
}

enum ConvKind { kCmdline, kEnvironment, kOther };

ZOR_UTF16** ConvertArray(int count, char** strings, int kind) {
  const char* name = kind == kCmdline ? "Command Line Conversion" : "Environment Conversion";
  if (kind != kCmdline && kind != kEnvironment) {
    u16TraceInternalError(VEZOV_FILE, __LINE__);
    exit(-1);
  }
  ZOR_UTF16** out = static_cast<ZOR_UTF16**>(calloc(static_cast<size_t>(count) + 1, sizeof(ZOR_UTF16*)));
  if (out == nullptr) {
    u16TraceOutOfMemory(name, VEZOV_FILE, __LINE__);
    exit(-1);
  }
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const char* s = strings[i] ? strings[i] : "";
    size_t len = strlen(s);
    // UTF-8 text does not decode to more UTF-16 units than it has bytes: a 3-byte character gives
    // one unit, a 4-byte one gives two. Hence len + 1 units hold text and terminator.
    ZOR_UTF16* u = static_cast<ZOR_UTF16*>(malloc((len + 1) * sizeof(ZOR_UTF16)));
    if (u == nullptr) {
      u16TraceOutOfMemory(name, VEZOV_FILE, __LINE__);
      exit(-1);
    }
    if (utf8ToU16(u, s, len + 1) < 0) {
      u16TraceConvError(nullptr, s, 0, VEZOV_FILE, __LINE__, name);
      free(u);
      // Dropping an argument would shift the ones behind it, so the program ends instead. A bad
      // environment entry is skipped: "A=1", a bad string and "B=2" give two strings and the null.
      if (kind == kCmdline) exit(-1);
      continue;  // dropped; the result may be shorter than the input
    }
    out[n++] = u;
  }
  out[n] = nullptr;
  return out;
}

}  // namespace

extern "C" {

int putenvU16(const ZOR_UTF16* string) {
  if (string == nullptr) {
    // The system's putenv would dereference it.
    errno = EINVAL;
    return -1;
  }
  // One UTF-16 unit takes at most 3 bytes in UTF-8; a surrogate pair takes 4 bytes for its two
  // units.
  size_t size = 3 * strlenU16(string) + 3;
  char* cptr = static_cast<char*>(malloc(size));
  if (cptr == nullptr) {
    u16TraceOutOfMemory("putenvU16", VEZOV_FILE, __LINE__);
    return -1;
  }
  // After a successful putenv the environment refers to cptr, so it may be freed on this failure
  // path but not further down.
  if (vezovToUtf8(cptr, string, size, "putenvU16", "cptr", "len") != 0 || putenv(cptr) != 0) {
    free(cptr);
    return -1;
  }
  if (g_putenv.slots == nullptr) {
    g_putenv.slots = static_cast<void**>(malloc(VEZOV_ENV_TABLE_SIZE * sizeof(void*)));
    if (g_putenv.slots == nullptr) {
      u16TraceOutOfMemory("putenvU16", VEZOV_FILE, __LINE__);
      return -1;
    }
    g_putenv.capacity = VEZOV_ENV_TABLE_SIZE;
  }
  if (g_putenv.count >= g_putenv.capacity) {
    cleanup_putenv_table();
    // Grows unless the cleanup left at least 24 free slots, so that a nearly full table is not
    // swept again every few calls. At a capacity of 100, 77 remaining entries enlarge it and 76 do
    // not.
    if (g_putenv.count > g_putenv.capacity - 24) {
      int capacity = g_putenv.capacity + VEZOV_ENV_TABLE_SIZE;
      if (u16_trace_level > 15) TraceCleanup("Enlarging table to %i\n", capacity);
      void** grown = static_cast<void**>(realloc(g_putenv.slots, static_cast<size_t>(capacity) * sizeof(void*)));
      if (grown == nullptr) {
        u16TraceOutOfMemory("putenvU16", VEZOV_FILE, __LINE__);
        return -1;
      }
      g_putenv.slots = grown;
      g_putenv.capacity = capacity;
    }
  }
  g_putenv.slots[g_putenv.count++] = cptr;
  return 0;
}

// The result belongs to the table and must not be freed by the caller. It stays valid until a
// later call finds the table full and frees all recorded values, so a value needed for long has to
// be copied.
ZOR_UTF16* getenvU16(const ZOR_UTF16* name) {
  char cname[MAX_ENV_LN];
  const char* value;
  if (name == nullptr) return nullptr;
  if (vezovToUtf8(cname, name, sizeof cname, "getenvU16", "cname", "MAX_ENV_LN") != 0) return nullptr;
  value = getenv(cname);
  if (value == nullptr) return nullptr;
  // The shared constant is not recorded in the table, and callers must not write to it.
  if (*value == 0) return const_cast<ZOR_UTF16*>(kEmpty);
  size_t len = strlen(value);
  ZOR_UTF16* out = static_cast<ZOR_UTF16*>(malloc((len + 1) * sizeof(ZOR_UTF16)));
  if (out == nullptr) {
    u16TraceOutOfMemory("getenvU16", VEZOV_FILE, __LINE__);
    return nullptr;
  }
  if (vezovFromUtf8(out, value, len + 1, "getenvU16", "wvalue", "len") < 0) {
    free(out);
    return nullptr;
  }
  if (g_getenv.slots == nullptr) {
    g_getenv.slots = static_cast<void**>(malloc(VEZOV_ENV_TABLE_SIZE * sizeof(void*)));
    if (g_getenv.slots == nullptr) {
      free(out);
      u16TraceOutOfMemory("getenvU16", VEZOV_FILE, __LINE__);
      return nullptr;
    }
    g_getenv.capacity = VEZOV_ENV_TABLE_SIZE;
  }
  if (g_getenv.count >= g_getenv.capacity) {
    if (u16_trace_level > 15)
      TraceCleanup("Entering cleanup_putenv_table(). \nAllocated table lines = %i\n", g_getenv.capacity);
    for (int i = 0; i < g_getenv.count; ++i) free(g_getenv.slots[i]);
    g_getenv.count = 0;
    if (u16_trace_level > 15) TraceCleanup("Entries after shrinking: %i\n", 0);
  }
  g_getenv.slots[g_getenv.count++] = out;
  return out;
}

ZOR_UTF16* vezov_cast_raw2uc(void* pointer, const ZOR_UTF16* file, unsigned line) {
  // UTF-16 units are two bytes wide, so a set lowest address bit means misalignment. Null counts
  // as even and passes.
  if ((reinterpret_cast<uintptr_t>(pointer) & 1) == 0) return static_cast<ZOR_UTF16*>(pointer);
  char cfile[MAX_FILENAME_LN];
  cfile[0] = 0;
  if (file != nullptr) vezovToUtf8(cfile, file, sizeof cfile, "vezov_cast_raw2uc", "cfile", "MAX_FILENAME_LN");
  char text[612];
  snprintf_sR(text, sizeof text, "ERROR: Casting an odd adress to ZOR_UTF16* in file %s, line %d\n", cfile,
              static_cast<int>(line));
  fputs(text, stderr);
  fflush(stderr);
  const char* check = getenv("ZORCASTRAW2UCCHK");
  // Only the exact value "0" lets the odd pointer through; an unset variable or other text leads
  // to abort.
  if (check != nullptr && strcmp(check, "0") == 0) return static_cast<ZOR_UTF16*>(pointer);
  abort();
}

// The result has one string for each argument, in the same order, because a failed conversion does
// not return.
ZOR_UTF16** vezovConvertCmdline(int argc, char** argv) {
  // A negative count has no array to convert: refused before anything is allocated.
  if (argc < 0) {
    errno = EINVAL;
    return nullptr;
  }
  return ConvertArray(argc, argv, kCmdline);
}

// A null envp counts as zero entries and gives an array holding just the closing null.
ZOR_UTF16** vezovConvertEnvp(char** envp) {
  int count = 0;
  while (envp && envp[count]) ++count;
  return ConvertArray(count, envp, kEnvironment);
}

ZOR_UTF16** vezovConvertEnviron(void) { return vezovConvertEnvp(environ); }

// Expects an array whose strings were allocated one by one, as the converters above build it. The
// walk stops at the first null.
int vezovFreeStringArray(ZOR_UTF16** array) {
  if (array == nullptr) return 1;
  for (ZOR_UTF16** p = array; *p; ++p) free(*p);
  free(array);
  return 1;
}

}  // extern "C"
