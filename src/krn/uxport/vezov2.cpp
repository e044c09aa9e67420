// UTF-16 forms of the exec family: vector and list forms, with and without
// a search of PATH or an environment of their own.
#include "vezov.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "u16str.h"

// Starts another program from UTF-16 arguments by building temporary UTF-8 copies and calling the
// system's exec function on them. The list forms first gather their variable arguments into a
// null-terminated array and then take the same path as the vector forms. A successful exec does
// not return, so the cleanup code runs only after a failure and has to keep errno for the caller.
#define VEZOV_FILE "vezov2.cpp"

namespace {

enum ExecKind { kExecV, kExecVP, kExecVE };

// Also handles a partly filled list: the walk ends at the first null slot.
void FreeList(char** list) {
  if (list == nullptr) return;
  for (char** p = list; *p; ++p) free(*p);
  free(list);
}

// A new null-terminated array of UTF-8 copies; null after a report.
char** ConvertList(ZOR_UTF16* const* strings, const char* function) {
  size_t count = 0;
  while (strings && strings[count]) ++count;
  // The zeroed slots are both the terminator and the mark where FreeList stops if a later string
  // fails. A null input gives an array with the terminator alone.
  char** out = static_cast<char**>(calloc(count + 1, sizeof(char*)));
  if (out == nullptr) {
    u16TraceOutOfMemory(function, VEZOV_FILE, __LINE__);
    return nullptr;
  }
  for (size_t i = 0; i < count; ++i) {
    // At most 3 bytes for each UTF-16 unit plus room for the terminator: a name of 5 units gets 18
    // bytes.
    size_t size = 3 * strlenU16(strings[i]) + 3;
    out[i] = static_cast<char*>(malloc(size));
    if (out[i] == nullptr) {
      u16TraceOutOfMemory(function, VEZOV_FILE, __LINE__);
      FreeList(out);
      return nullptr;
    }
    if (vezovToUtf8(out[i], strings[i], size, function, "args[argno]", "clenMax") != 0) {
      FreeList(out);
      return nullptr;
    }
  }
  return out;
}

int Exec(ExecKind kind, const ZOR_UTF16* path, ZOR_UTF16* const* argv, ZOR_UTF16* const* envp,
         const char* function) {
  if (path == nullptr) {
    errno = ENOENT;
    return -1;
  }
  char fileC[MAX_PATH_LN];
  if (vezovToUtf8(fileC, path, sizeof fileC, function, "fileC", "MAX_PATH_LN") != 0) return -1;
  char** args = ConvertList(argv, function);
  if (args == nullptr) return -1;
  char** env = nullptr;
  // Only this kind brings its own environment; the other two let the new program inherit the
  // current one.
  if (kind == kExecVE) {
    env = ConvertList(envp, function);
    if (env == nullptr) {
      FreeList(args);
      return -1;
    }
  }
  int rc;
  switch (kind) {
    case kExecV: rc = execv(fileC, args); break;
    case kExecVP: rc = execvp(fileC, args); break;
    default: rc = execve(fileC, args, env); break;
  }
  // Freeing the lists may change errno, which by now holds the reason the exec failed.
  int saved = errno;
  FreeList(args);
  FreeList(env);
  errno = saved;
  return rc;
}

// Collects the list form's arguments (at most MAX_PARAM_NUMBER - 1) and,
// for the e form, the environment array behind the null.
int ExecList(ExecKind kind, const ZOR_UTF16* path, const ZOR_UTF16* arg, va_list args, const char* function) {
  if (path == nullptr || arg == nullptr) {
    errno = ENOENT;
    return -1;
  }
  ZOR_UTF16* list[MAX_PARAM_NUMBER];
  int n = 0;
  // The cast only fits the array type; Exec passes the strings on as conversion input.
  list[n++] = const_cast<ZOR_UTF16*>(arg);
  for (;;) {
    ZOR_UTF16* next = va_arg(args, ZOR_UTF16*);
    if (next == nullptr) break;
    // Tested before storing, so the last slot stays free for the null. With a MAX_PARAM_NUMBER of
    // 4, arg and two more strings fit, and the next one gives E2BIG.
    if (n == MAX_PARAM_NUMBER - 1) {
      u16TraceArrayTooSmall("MAX_PARAM_NUMBER", function, "args", VEZOV_FILE, __LINE__);
      errno = E2BIG;
      return -1;
    }
    list[n++] = next;
  }
  list[n] = nullptr;
  ZOR_UTF16* const* envp = nullptr;
  // The environment pointer follows the terminating null in the argument list, so it can be read
  // only once the loop has consumed that null.
  if (kind == kExecVE) envp = va_arg(args, ZOR_UTF16* const*);
  return Exec(kind, path, list, envp, function);
}

}  // namespace

extern "C" {

int execvU16(const ZOR_UTF16* path, ZOR_UTF16* const argv[]) { return Exec(kExecV, path, argv, nullptr, "execvU16"); }

int execvpU16(const ZOR_UTF16* path, ZOR_UTF16* const argv[]) {
  return Exec(kExecVP, path, argv, nullptr, "execvpU16");
}

int execveU16(const ZOR_UTF16* path, ZOR_UTF16* const argv[], ZOR_UTF16* const envp[]) {
  return Exec(kExecVE, path, argv, envp, "execveU16");
}

// Reports name the variadic function, since execlU16 comes through here as well.
int vexeclU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, va_list args) {
  return ExecList(kExecV, path, arg, args, "execlU16");
}

int vexeclpU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, va_list args) {
  return ExecList(kExecVP, path, arg, args, "execlpU16");
}

// Callers must pass the strings, a null pointer and then the environment array, in that order.
int vexecleU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, va_list args) {
  return ExecList(kExecVE, path, arg, args, "execleU16");
}

int execlU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  // The callee advances ap, so after this call it is good for nothing but va_end.
  int rc = vexeclU16(path, arg, ap);
  va_end(ap);
  return rc;
}

int execlpU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  int rc = vexeclpU16(path, arg, ap);
  va_end(ap);
  return rc;
}

int execleU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  int rc = vexecleU16(path, arg, ap);
  va_end(ap);
  return rc;
}

}  // extern "C"
