// UTF-16 wrappers of file-system and process calls, and the argument and
// result conversions every wrapper shares. An argument that does not fit
// its buffer is reported and the system function is not called.
#include "vezov.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "u16str.h"
#include "u16utf8.h"

// Converts UTF-16 arguments into fixed stack buffers, calls the system function, and turns text
// results back into UTF-16. Path wrappers go through PathArg and vezovToUtf8, other arguments
// straight to vezovToUtf8, and both end in the encoder vezovU16ToUtf8. A conversion that fails
// stops the wrapper before the system call, usually with errno set, so callers see it like a
// failure of the call itself. This name is what the trace calls report as their source.
#define VEZOV_FILE "vezov0.cpp"

extern "C" {

// With dst null it only measures, and size plays no part. Otherwise a result equal to size means
// failure, which is unambiguous because a text that fits returns at most size - 1.
size_t vezovU16ToUtf8(char* dst, const ZOR_UTF16* src, size_t size) {
  size_t out = 0;
  for (size_t i = 0; src[i]; ++i) {
    unsigned c = src[i];
    size_t n;
    // Reading src[i + 1] stays in bounds: c is not zero, so the next unit is at worst the
    // terminator.
    if (c >= 0xD800 && c <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00u);
      n = 4;
    } else {
      n = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    if (dst) {
      // Room for the character and the terminating zero.
      if (out + n >= size) {
        if (out < size) dst[out] = 0;
        return size;
      }
      unsigned char* p = reinterpret_cast<unsigned char*>(dst + out);
      switch (n) {
        case 1: p[0] = static_cast<unsigned char>(c); break;
        case 2:
          p[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
          p[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
          break;
        case 3:
          p[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
          p[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
          p[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
          break;
        default:
          p[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
          p[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
          p[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
          p[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
          break;
      }
    }
    out += n;
    // The low surrogate was used up with the high one.
    if (n == 4) ++i;
  }
  if (dst) {
    // Reached with out >= size only for an empty text and size 0, where not even the terminator
    // has room.
    if (out >= size) return size;
    dst[out] = 0;
  }
  return out;
}

int vezovToUtf8(char* buf, const ZOR_UTF16* text, size_t size, const char* function, const char* bufName,
                const char* limitName) {
  // size 0 leaves no byte to write, so buf is touched only when size is nonzero. Lone surrogates
  // pass through the encoder, so text length is the only cause of failure here.
  if (size == 0 || vezovU16ToUtf8(buf, text, size) == size) {
    if (size) buf[0] = 0;  // never hand on a cut text
    u16TraceArrayTooSmall(limitName, function, bufName, VEZOV_FILE, __LINE__);
    // Set after the trace call, so that nothing the trace does can replace the code the caller
    // reads.
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

long vezovFromUtf8(ZOR_UTF16* buf, const char* text, size_t capacity, const char* function,
                   const char* bufName, const char* limitName) {
  long n = utf8ToU16(buf, text, capacity);
  if (n < 0) {
    u16TraceConvError(nullptr, text, 0, VEZOV_FILE, __LINE__, function);
    errno = EILSEQ;
    return -1;
  }
  // capacity counts units including the terminator, so a text of exactly capacity units is already
  // too long.
  if (static_cast<size_t>(n) >= capacity) {
    u16TraceArrayTooSmall(limitName, function, bufName, VEZOV_FILE, __LINE__);
    errno = ENAMETOOLONG;
    return -1;
  }
  return n;
}

// With buf null the result is a malloc'ed block the caller frees; otherwise it is buf itself.
// count is in units with the terminator: "/tmp" needs 5. A directory that does not fit gives
// ERANGE, as getcwd does.
ZOR_UTF16* getcwdU16(ZOR_UTF16* buf, size_t count) {
  // Up to three bytes per unit; a count whose byte size does not fit in a
  // size_t takes any directory, which no such product can cut.
  const bool anySize = count > SIZE_MAX / 3;
  if (buf == nullptr) {
    // Size 0 with a null buffer makes the C library allocate as much as the directory needs.
    char* dir = getcwd(nullptr, anySize ? 0 : count * 3);
    if (dir == nullptr) return nullptr;
    // A directory of n bytes needs at most n + 1 units: more are never
    // allocated, however many the count allows.
    size_t units = strlen(dir) + 1;
    if (count < units) units = count;
    // A count of 0 still allocates one unit, so a null result can only mean that memory ran out;
    // the length check below then rejects it.
    ZOR_UTF16* out = static_cast<ZOR_UTF16*>(malloc((units ? units : 1) * sizeof(ZOR_UTF16)));
    if (out == nullptr) {
      free(dir);
      u16TraceOutOfMemory("getcwdU16", VEZOV_FILE, __LINE__);
      return nullptr;
    }
    long n = utf8ToU16(out, dir, units);
    if (n < 0) u16TraceConvError(nullptr, dir, 0, VEZOV_FILE, __LINE__, "getcwdU16");
    // Freed only now because the conversion and its error trace both read dir.
    free(dir);
    if (n < 0 || static_cast<size_t>(n) >= count) {
      free(out);
      errno = n < 0 ? EILSEQ : ERANGE;
      return nullptr;
    }
    return out;
  }
  char local[MAX_PATH_LN];
  // count 100 allows 300 bytes, while count 2000 would ask for 6000 and is held to the 4097 of
  // local.
  size_t size = !anySize && count * 3 < sizeof local ? count * 3 : sizeof local;
  if (getcwd(local, size) == nullptr) return nullptr;
  long n = utf8ToU16(buf, local, count);
  if (n < 0) {
    u16TraceConvError(nullptr, local, 0, VEZOV_FILE, __LINE__, "getcwdU16");
    errno = EILSEQ;
    return nullptr;
  }
  if (static_cast<size_t>(n) >= count) {
    errno = ERANGE;
    return nullptr;
  }
  return buf;
}

// The result is overwritten by the next call. dlerror forgets its message once read, so a text
// that fails to convert cannot be fetched again.
ZOR_UTF16* dlerrorU16(void) {
  static ZOR_UTF16 err_msgU[MAX_DB_ERROR_LN];
  const char* text = dlerror();
  if (text == nullptr) return nullptr;
  if (vezovFromUtf8(err_msgU, text, MAX_DB_ERROR_LN, "dlerrorU16", "err_msgU", "MAX_DB_ERROR_LN") < 0)
    return nullptr;
  return err_msgU;
}

// Converts one path argument into cpath. Returns false when the wrapper
// must fail without calling the system: the path did not fit, or it is null
// where the system function takes no null (the kernel's EFAULT).
static bool PathArg(char* cpath, const ZOR_UTF16* path, const char** out, const char* function,
                    const char* bufName = "cpath", bool nullAllowed = false) {
  if (path == nullptr) {
    *out = nullptr;
    if (!nullAllowed) errno = EFAULT;
    return nullAllowed;
  }
  // The limit is in bytes with the terminator: 4096 ASCII characters fit, but only 1365 that take
  // three bytes each.
  if (vezovToUtf8(cpath, path, MAX_PATH_LN, function, bufName, "MAX_PATH_LN") != 0) return false;
  *out = cpath;
  return true;
}

// Like the other path wrappers, it returns the system function's own failure value for a bad
// argument too; errno tells the causes apart.
int mkdirU16(const ZOR_UTF16* path, mode_t mode) {
  char cpath[MAX_PATH_LN];
  const char* p;
  if (!PathArg(cpath, path, &p, "mkdirU16")) return -1;
  return mkdir(p, mode);
}

int chmodU16(const ZOR_UTF16* path, mode_t mode) {
  char cpath[MAX_PATH_LN];
  const char* p;
  if (!PathArg(cpath, path, &p, "chmodU16")) return -1;
  return chmod(p, mode);
}

int chdirU16(const ZOR_UTF16* path) {
  char cpath[MAX_PATH_LN];
  const char* p;
  if (!PathArg(cpath, path, &p, "chdirU16")) return -1;
  return chdir(p);
}

int accessU16(const ZOR_UTF16* path, int mode) {
  char cpath[MAX_PATH_LN];
  const char* p;
  if (!PathArg(cpath, path, &p, "accessU16")) return -1;
  return access(p, mode);
}

int removeU16(const ZOR_UTF16* path) {
  char cpath[MAX_PATH_LN];
  const char* p;
  if (!PathArg(cpath, path, &p, "removeU16")) return -1;
  return remove(p);
}

DIR* opendirU16(const ZOR_UTF16* path) {
  char cpath[MAX_PATH_LN];
  const char* p;
  if (!PathArg(cpath, path, &p, "opendirU16")) return nullptr;
  return opendir(p);
}

void* dlopenU16(const ZOR_UTF16* path, int flags) {
  char cpath[MAX_PATH_LN];
  const char* p;
  // Null is passed on because dlopen takes it as a request for the main program's handle.
  if (!PathArg(cpath, path, &p, "dlopenU16", "cpath", true)) return nullptr;
  return dlopen(p, flags);
}

int renameU16(const ZOR_UTF16* from, const ZOR_UTF16* to) {
  char cfrom[MAX_PATH_LN];
  char cto[MAX_PATH_LN];
  const char* f;
  const char* t;
  // Both names are converted before rename runs, so a bad second name leaves the file untouched.
  // Each needs its own buffer, as both are in use at once.
  if (!PathArg(cfrom, from, &f, "renameU16", "cfrom")) return -1;
  if (!PathArg(cto, to, &t, "renameU16", "cto")) return -1;
  return rename(f, t);
}

void* dlsymU16(void* handle, const ZOR_UTF16* name) {
  char cname[MAX_SYM_LN];
  if (name == nullptr) return nullptr;  // the system's dlsym would dereference it
  if (vezovToUtf8(cname, name, sizeof cname, "dlsymU16", "cname", "MAX_SYM_LN") != 0) return nullptr;
  return dlsym(handle, cname);
}

int systemU16(const ZOR_UTF16* command) {
  char cstring[MAX_COMMAND_LN];
  // A null command asks whether a shell is available, so it is handed on, not treated as an error.
  if (command == nullptr) return system(nullptr);
  // A command of more than 2047 bytes is refused whole; a shortened one could do something else.
  if (vezovToUtf8(cstring, command, sizeof cstring, "systemU16", "cstring", "MAX_COMMAND_LN") != 0)
    return -1;
  return system(cstring);
}

FILE* fopenU16(const ZOR_UTF16* path, const ZOR_UTF16* mode) {
  char cpath[MAX_PATH_LN];
  char cmode[MAX_MODE_LN];
  const char* p;
  if (!PathArg(cpath, path, &p, "fopenU16")) return nullptr;
  if (mode == nullptr) {
    // The system function has no meaning for a missing mode.
    errno = EINVAL;
    return nullptr;
  }
  if (vezovToUtf8(cmode, mode, sizeof cmode, "fopenU16", "cmode", "MAX_MODE_LN") != 0) return nullptr;
  FILE* f = fopen(p, cmode);
  if (f != nullptr && u16_trace_level > 15) u16TraceFileOp(p, fileno(f), "fopenU16", VEZOV_FILE, __LINE__);
  return f;
}

// Whether open takes a mode argument with these flags: a file it creates,
// named (O_CREAT) or unnamed (O_TMPFILE, whose bits include O_DIRECTORY).
static bool OpenNeedsMode(int flags) {
  if (flags & O_CREAT) return true;
#ifdef O_TMPFILE
  // The whole mask is compared because a plain O_DIRECTORY open shares a bit with O_TMPFILE and
  // passes no mode.
  if ((flags & O_TMPFILE) == O_TMPFILE) return true;
#endif
  return false;
}

int openU16(const ZOR_UTF16* path, int flags, ...) {
  mode_t mode = 0;
  const bool needsMode = OpenNeedsMode(flags);
  // The variable argument is read only when the flags call for it; fetching one the caller did not
  // pass is undefined.
  if (needsMode) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  char cpath[MAX_PATH_LN];
  const char* p;
  if (!PathArg(cpath, path, &p, "openU16")) return -1;
  int fd = needsMode ? open(p, flags, mode) : open(p, flags);
  if (fd >= 0 && u16_trace_level > 15) u16TraceFileOp(p, fd, "openU16", VEZOV_FILE, __LINE__);
  return fd;
}

size_t strftimeU16(ZOR_UTF16* dst, size_t max, const ZOR_UTF16* format, const struct tm* tm) {
  if (dst == nullptr || tm == nullptr) return 0;
  char cformat[MAX_FORMATSTR_LN];
  if (format == nullptr) return 0;
  if (vezovToUtf8(cformat, format, sizeof cformat, "strfctimeU16", "cformat", "MAX_FORMATSTR_LN") != 0)
    return 0;
  char text[MAX_TIMESTR_LN];
  size_t n = strftime(text, sizeof text, cformat, tm);
  // strftime returns 0 both for output that is empty and for output over 255 bytes, and the caller
  // cannot tell which.
  if (n == 0) return 0;
  // Converting into a local buffer first means dst is written only once the whole result is known
  // to fit.
  ZOR_UTF16 wteststr[MAX_TIMESTR_LN];
  long units = vezovFromUtf8(wteststr, text, MAX_TIMESTR_LN, "strftimeU16", "wteststr", "MAX_TIMESTR_LN");
  if (units < 0) return 0;
  // The terminator needs a unit as well: "%H:%M" gives 5 units, so max must be at least 6.
  if (static_cast<size_t>(units) >= max) return 0;
  strcpyU16(dst, wteststr);
  return static_cast<size_t>(units);
}

void vezovSetU16Trace(U16_TRACE_FUNC func, int level) { u16SetTrace(func, level); }

void vezovSetU16TraceFunc(U16_TRACE_FUNC func) { u16SetTraceFunc(func); }

}  // extern "C"
