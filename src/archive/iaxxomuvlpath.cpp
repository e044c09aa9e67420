// Path operations of the old-format reader: normalise in place, join into a
// bounded buffer, split, relative form.  Both '/' and '\\' are separators on
// input; a prefix up to the first ':' (a drive) is kept apart.
#include "iaxxomuvl.h"

#include <cstdlib>
#include <cstring>

namespace {

// Removes n characters of s at position pos (the string stays terminated).
void Erase(char *s, size_t pos, size_t n) {
  size_t len = strlen(s);
  if (pos >= len) return;
  if (pos + n > len) n = len - pos;
  memmove(s + pos, s + pos + n, len - pos - n + 1);
}

bool EndsComponent(char c) { return c == '/' || c == '\0'; }

}  // namespace

extern "C" char *OldNormalizePath(char *path) {
  if (path == nullptr) return path;

  for (char *p = path; *p; ++p)
    if (*p == '\\') *p = '/';

  const char *colon = strchr(path, ':');
  char *ws = colon ? path + (colon - path) + 1 : path;

  // Runs of separators collapse to one.
  {
    char *w = ws;
    for (const char *r = ws; *r; ++r) {
      if (*r == '/' && w > ws && w[-1] == '/') continue;
      *w++ = *r;
    }
    *w = '\0';
  }

  // Parent references: "c/.." goes away together with its component; the
  // first one without an earlier separator behind the working start ends
  // this step (also for every later one).
  {
    size_t pos = 0;
    for (;;) {
      char *hit = strstr(ws + pos, "/..");
      if (hit == nullptr) break;
      size_t p = static_cast<size_t>(hit - ws);
      if (!EndsComponent(hit[3])) {
        pos = p + 3;
        continue;
      }
      size_t q = p;
      bool found = false;
      while (q > 1) {
        --q;
        if (ws[q] == '/') {
          found = true;
          break;
        }
      }
      if (!found) break;
      Erase(ws, q, p + 3 - q);
      pos = q;
    }
  }

  // Current-directory references "/." followed by a separator or the end.
  {
    size_t pos = 0;
    for (;;) {
      char *hit = strstr(ws + pos, "/.");
      if (hit == nullptr) break;
      size_t p = static_cast<size_t>(hit - ws);
      if (EndsComponent(hit[2])) {
        Erase(ws, p, 2);
        pos = p;
      } else {
        pos = p + 2;
      }
    }
  }

  if (ws[0] == '.' && ws[1] == '/') Erase(ws, 0, 2);

  size_t len = strlen(ws);
  if (len >= 3 && ws[len - 1] == '/') ws[len - 1] = '\0';
  return path;
}

extern "C" char *OldJoinPath(const char *base, const char *name, char *out, size_t size) {
  if (out == nullptr || name == nullptr) return nullptr;
  if (size == 0) return nullptr;
  out[0] = '\0';
  if (base != nullptr && base[0] == '\0') base = nullptr;

  const char *rest = name;
  size_t prefixLen = 0;
  if (const char *colon = strchr(name, ':')) {
    prefixLen = static_cast<size_t>(colon - name) + 1;
    if (prefixLen + 1 >= size) return nullptr;
    memcpy(out, name, prefixLen);
    out[prefixLen] = '\0';
    rest = colon + 1;
  }

  size_t outLen = strlen(out);
  size_t restLen = strlen(rest);
  if (rest[0] == '/' || rest[0] == '\\') {
    if (outLen + restLen >= size) return nullptr;
    memcpy(out + outLen, rest, restLen + 1);
    return OldNormalizePath(out);
  }

  if (base != nullptr) {
    bool useBase = true;
    if (prefixLen > 0 && strchr(base, ':') != nullptr) {
      useBase = strncmp(base, name, prefixLen) == 0;
      if (useBase) {
        out[0] = '\0';
        outLen = 0;
      }
    }
    if (useBase) {
      size_t baseLen = strlen(base);
      if (outLen + baseLen >= size) {
        out[0] = '\0';
        return nullptr;
      }
      memcpy(out + outLen, base, baseLen + 1);
      outLen += baseLen;
      if (outLen >= size - 1) {
        out[0] = '\0';
        return nullptr;
      }
      out[outLen++] = '/';
      out[outLen] = '\0';
    }
  }

  if (outLen + restLen >= size) {
    out[0] = '\0';
    return nullptr;
  }
  memcpy(out + outLen, rest, restLen + 1);
  return OldNormalizePath(out);
}

extern "C" int OldSplitPath(const char *path, char **dirPart, char **filePart) {
  if (dirPart) *dirPart = nullptr;
  if (filePart) *filePart = nullptr;
  if (path == nullptr) return 0;

  const char *slash = strrchr(path, '/');
  char *dir = nullptr;
  char *file = nullptr;
  if (slash != nullptr) {
    file = strdup(slash + 1);
    dir = strndup(path, static_cast<size_t>(slash - path));
    if (file == nullptr || dir == nullptr) {
      free(file);
      free(dir);
      return 0;
    }
  } else {
    file = strdup(path);
    if (file == nullptr) return 0;
  }
  if (dirPart) *dirPart = dir; else free(dir);
  if (filePart) *filePart = file; else free(file);
  return 1;
}

extern "C" const char *OldRelativePath(const char *path) {
  enum { kSize = 256, kMaxSeparators = 100 };
  static char result[kSize];
  static char scratch[kSize];

  result[0] = '\0';
  if (path == nullptr) return result;
  size_t len = strnlen(path, kSize - 1);
  memcpy(scratch, path, len);
  scratch[len] = '\0';
  if (strcmp(scratch, ".") == 0) return result;

  // Cut at the first 100 separators; the text behind the last one used is
  // one piece, separators and all.
  const char *pieces[kMaxSeparators + 1];
  size_t count = 0;
  char *start = scratch;
  int used = 0;
  for (char *p = scratch; *p && used < kMaxSeparators; ++p) {
    if (*p == '/') {
      *p = '\0';
      pieces[count++] = start;
      start = p + 1;
      ++used;
    }
  }
  pieces[count++] = start;

  char joined[kSize];
  bool first = true;
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i][0] == '\0') continue;
    if (first) {
      size_t n = strlen(pieces[i]);
      memcpy(result, pieces[i], n + 1);
      first = false;
    } else if (OldJoinPath(result, pieces[i], joined, kSize - 1) != nullptr) {
      memcpy(result, joined, strlen(joined) + 1);
    }
  }
  return result;
}

void OldRemoveCommas(std::string &text) {
  std::string::size_type w = 0;
  for (char c : text)
    if (c != ',') text[w++] = c;
  text.resize(w);
}
