// Reading an old archive: checksum, include file, the text directory.
#include "iaxxomuvl.h"
#include "iaxxomuvlint.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

struct CrcTable {
  uint32_t t[256];
  CrcTable() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
  }
};
const CrcTable kCrc;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads one line into buf (at most size-1 bytes, like fgets); returns its
// length, 0 at the end of the file.  Embedded NUL bytes are kept in the
// count so that a line is never mistaken for a shorter one.
size_t ReadLine(FILE *f, char *buf, size_t size) {
  size_t n = 0;
  while (n + 1 < size) {
    int c = getc(f);
    if (c == EOF) break;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n;
}

// Error of a failing stream: code 4 with the name, errno kept when set.
void StreamError(FILE *f, int *code, char **message, const char *name) {
  if (errno == 0 && f != nullptr && ferror(f)) errno = EIO;
  OldSetError(code, message, OLD_ERR_SYSTEM, name);
}

// Fields of one directory line.
struct DirLine {
  char type = 0;
  std::string name;
  unsigned int mode = 0;
  unsigned long origSize = 0;
  unsigned long storedSize = 0;
  long mtime = 0;
  unsigned long checksum = 0;
};

// A name with blanks: the five numbers are found from the end of the line.
bool ParseBlankName(const char *line, size_t len, DirLine *out) {
  long pos = static_cast<long>(len) - 1;
  int groups = 0;
  while (pos >= 0 && groups < 5) {
    char c = line[pos];
    if (IsBlank(c)) {
      --pos;
    } else if (isdigit(static_cast<unsigned char>(c))) {
      while (pos >= 0 && isdigit(static_cast<unsigned char>(line[pos]))) --pos;
      ++groups;
    } else {
      return false;
    }
  }
  if (groups < 5 || pos < 0 || !IsBlank(line[pos])) return false;
  long numbers = pos;
  while (pos >= 0 && IsBlank(line[pos])) --pos;
  if (pos < 2) return false;

  unsigned int mode;
  unsigned long orig, stored, sum;
  long mtime;
  if (sscanf(line + numbers, " %5o %10lu %9lu %10ld %10lu", &mode, &orig, &stored, &mtime,
             &sum) != 5)
    return false;
  out->type = line[0];
  out->name.assign(line + 2, static_cast<size_t>(pos - 1));
  out->mode = mode;
  out->origSize = orig;
  out->storedSize = stored;
  out->mtime = mtime;
  out->checksum = sum;
  return true;
}

bool ParseDirLine(const char *line, size_t len, DirLine *out) {
  std::string name(len + 1, '\0');
  char type = 0;
  unsigned int mode = 0;
  unsigned long orig = 0, stored = 0, sum = 0;
  long mtime = 0;
  int n = sscanf(line, "%c %s %5o %10lu %9lu %10ld %10lu", &type, &name[0], &mode, &orig,
                 &stored, &mtime, &sum);
  if (n == 6 || n == 7) {
    out->type = type;
    out->name.assign(name.c_str());
    out->mode = mode;
    out->origSize = orig;
    out->storedSize = stored;
    out->mtime = mtime;
    out->checksum = n == 7 ? sum : 0;
    return true;
  }
  return ParseBlankName(line, len, out);
}

// The name an entry is extracted under: validated unless -xnopvalid.
bool TargetName(const OldArchiveContext *ctx, const std::string &stored, std::string *out) {
  *out = stored;
  if (ctx->command != 'x' || ctx->noPathValidation) return true;
  // Separators first: "..\\x" must not turn into "../x" behind the validation.
  std::vector<char> buf(stored.begin(), stored.end());
  buf.push_back('\0');
  *out = OldNormalizePath(buf.data());
  // "." names the target directory itself, as it does without validation.
  if (*out == ".") return true;
  NormalizePath(*out);
  return !out->empty();
}

}  // namespace

extern "C" void OldCrcUpdate(const unsigned char *buffer, size_t length, uint64_t *crc) {
  uint32_t r = static_cast<uint32_t>(*crc);
  for (size_t i = 0; i < length; ++i) r = (r >> 8) ^ kCrc.t[(r ^ buffer[i]) & 0xFF];
  *crc = r;
}

extern "C" uint64_t OldFileCrc(FILE *file) {
  static unsigned char buffer[4096];
  uint64_t crc = 0;
  if (file == nullptr) return 0;
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) OldCrcUpdate(buffer, n, &crc);
  return crc;
}

extern "C" int OldReadIncludeFile(OldArchiveContext *ctx, const char *fileName, int *code,
                                  char **message) {
  OldSetError(code, message, OLD_OK, nullptr);
  if (ctx == nullptr || fileName == nullptr) {
    OldSetError(code, message, OLD_ERR_NULLPARAM, nullptr);
    return 0;
  }
  FILE *f = fopen(fileName, "r");
  if (f == nullptr) {
    OldSetError(code, message, OLD_ERR_SYSTEM, fileName);
    return 0;
  }
  int ok = 1;
  char line[OLD_LINE_BUFSIZE];
  char word[OLD_LINE_BUFSIZE];
  errno = 0;
  while (ReadLine(f, line, sizeof line) > 0) {
    if (line[0] == '#') continue;
    if (sscanf(line, "%4095s", word) != 1) {
      OldSetError(code, message, OLD_ERR_AFILE, fileName);
      ok = 0;
      break;
    }
    OldEntry *e = OldEntryNew(word, OldBaseDir(ctx));
    if (e == nullptr) {
      OldEntryFailure(code, message, word);
      ok = 0;
      break;
    }
    e->tag = 'A';
    OldAddInclude(ctx, e);
  }
  if (ok && ferror(f)) {
    StreamError(f, code, message, fileName);
    ok = 0;
  }
  errno = 0;
  if (fclose(f) != 0 && ok) {
    OldSetError(code, message, OLD_ERR_SYSTEM, fileName);
    ok = 0;
  }
  return ok;
}

extern "C" int OldReadDirectory(OldArchiveContext *ctx, OldSpaceTable *missing, int *code,
                                char **message) {
  // No C++ exception leaves a C entry point: the standard library's
  // allocation and length failures are answered as a lack of memory.
  try {
    OldSetError(code, message, OLD_OK, nullptr);
    if (ctx == nullptr || ctx->archiveName == nullptr) {
      OldSetError(code, message, OLD_ERR_NULLPARAM, nullptr);
      return 0;
    }
    // A stream handed over by the caller is read from where it stands and
    // stays open; an archive named is opened here.
    FILE *f = ctx->source != nullptr ? ctx->source : fopen(ctx->archiveName, "rb");
    if (f == nullptr) {
      OldSetError(code, message, OLD_ERR_SYSTEM, ctx->archiveName);
      return 0;
    }
    auto closeArchive = [&]() { return f == ctx->source ? 0 : fclose(f); };

    OldSpaceCheck space;
    if (ctx->spaceCheck && !OldSpaceCheckStart(&space, missing, code, message)) {
      closeArchive();
      return 0;
    }
    OldFreeEntryList(&ctx->entryList);
    OldEntry **tail = &ctx->entryList;

    int ok = 1;
    char *line = static_cast<char *>(malloc(OLD_LINE_BUFSIZE));
    if (line == nullptr) {
      OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
      OldSpaceCheckEnd(&space);
      closeArchive();
      return 0;
    }

    // The data start is counted in the bytes the lines took, not asked of
    // the file: a stream that cannot tell its position (a pipe) has one too.
    size_t len;
    int64_t consumed = 0;
    errno = 0;
    while ((len = ReadLine(f, line, OLD_LINE_BUFSIZE)) > 0 && line[0] == '#')
      consumed += static_cast<int64_t>(len);
    consumed += static_cast<int64_t>(len);
    int64_t dataStart = consumed;
    if (ferror(f)) {
      StreamError(f, code, message, ctx->archiveName);
      ok = 0;
    }

    DirLine dl;
    std::string target;
    while (ok && len > 0) {
      dataStart = consumed;
      if (line[0] == '#') break;
      size_t textLen = len;
      if (textLen > 0 && line[textLen - 1] == '\n') --textLen;
      if (memchr(line, '\0', textLen) != nullptr || !ParseDirLine(line, textLen, &dl) ||
          (dl.type == 'F' && dl.storedSize == 0 && dl.origSize != 0)) {
        OldSetError(code, message, OLD_ERR_HEADER, nullptr);
        ok = 0;
        break;
      }
      if (dl.type == 'D') dl.mode |= 0x4000;
      if (!TargetName(ctx, dl.name, &target)) {
        OldSetError(code, message, OLD_ERR_FILENAME, dl.name.c_str());
        ok = 0;
        break;
      }
      OldEntry *e = OldEntryNew(target.c_str(), OldBaseDir(ctx));
      if (e == nullptr) {
        OldEntryFailure(code, message, target.c_str());
        ok = 0;
        break;
      }
      e->mode = dl.mode;
      e->mtime = static_cast<time_t>(dl.mtime);
      e->origSize = dl.origSize;
      e->storedSize = dl.storedSize;
      e->checksum = dl.checksum;
      e->spaceRow = -1;
      if (space.active && !OldSpaceAccount(ctx, &space, e, code, message)) {
        OldEntryFree(e);
        ok = 0;
        break;
      }
      *tail = e;
      tail = &e->next;
      if (ctx->command == 't' && ctx->verbose &&
          (ctx->includeList == nullptr || OldIncludeMatch(ctx->includeList, e->resolvedPath)))
        OldPrintListLine(e, dl.name.c_str());
      errno = 0;
      len = ReadLine(f, line, OLD_LINE_BUFSIZE);
      consumed += static_cast<int64_t>(len);
    }
    free(line);

    if (ok && ferror(f)) {
      StreamError(f, code, message, ctx->archiveName);
      ok = 0;
    }
    if (ok && space.active) ok = OldSpaceCheckFinish(ctx, &space, code, message);
    OldSpaceCheckEnd(&space);
    ctx->dataStart = dataStart;
    errno = 0;
    if (closeArchive() != 0 && ok) {
      OldSetError(code, message, OLD_ERR_SYSTEM, ctx->archiveName);
      ok = 0;
    }
    return ok;
  } catch (...) {
    return OldOutOfMemory(code, message);
  }
}
