// Run context, entry records and error reporting of the old-format reader.
#include "iaxxomuvl.h"
#include "iaxxomuvlint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Builds the error results, the run context and the entry records that the extraction code works
// with. A failure travels as a numeric code plus a heap-allocated message, and where a system
// cause matters it is taken from errno, so errno must still be intact when an error is set. The
// context owns its strings and two linked lists of entries, which are released together with it.
// Include entries are matched against resolved paths to select what is processed.
// OldExtractedCount is shared by the whole process; ProcessFile adds one for a file entry that was
// extracted or tested successfully, while directories are not counted.
unsigned long OldExtractedCount = 0;

namespace {

struct ErrorText {
  const char *text;   // null: no text of its own
  bool withSystem;    // the current errno text follows as a third part
};

// Indexed by code; codes above 37 have no text.
const ErrorText kErrorTexts[] = {
    {nullptr, false},                                           // 0
    {"can't create directory", true},                           // 1
    {"directory name is too long:", false},                     // 2
    {"can't create filename for", false},                       // 3
    {nullptr, false},                                           // 4: system text
    {"can't allocate memory", false},                           // 5
    {"needed parameter is null", false},                        // 6
    {"can't use permission", false},                            // 7
    {"format error in exclude-file (X-option)", false},         // 8
    {"format error in include-file (A-option)", false},         // 9
    {"format error in include-file (T-option)", false},         // 10
    {"can't compress", false},                                  // 11
    {"format error in header", false},                          // 12
    {"can't decompress", false},                                // 13
    {"checksum error", false},                                  // 14
    {"can't change permission of file", true},                  // 15
    {"can't change date of file", true},                        // 16
    {"can't change permission of directory", true},             // 17
    {"can't change date of directory", true},                   // 18
    {"can't query current working directory", true},            // 19
    {"use option only once", false},                            // 20
    {"option without filename specified", false},               // 21
    {"option unknown", false},                                  // 22
    {"first specify the command", false},                       // 23
    {"don't use C-option together with P-option", false},       // 24
    {"use C-option only with create", false},                   // 25
    {"use T-option only with create", false},                   // 26
    {"use X-option only with create", false},                   // 27
    {"p-options needs an octal value", false},                  // 28
    {"can't open for writing:", true},                          // 29
    {"no filename(s) specified", false},                        // 30
    {"can't read archive because it is protected, use -K option", false},  // 31
    {nullptr, false},                                           // 32
    {"use R-option only with extract", false},                  // 33
    {nullptr, false},                                           // 34: argument only
    {"use s-option only with extract or list content", false},  // 35
    {"file is larger than 2 GB", false},                        // 36
    {"Archive seems to be corrupt (more bytes requested for decompress than are left "
     "in the archive); archive is",
     false},                                                    // 37
};
// The table has 38 rows, so codes 1 to 37 pass the range test in OldSetError and 38 is the first
// one left without text.
constexpr int kErrorCount = static_cast<int>(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]));

// Text of code 4 when no system error stands behind the failure (a short
// read at the end of the file, a stored size too small for a stream
// header): errno 0 would read as "Success".
const char kDamagedText[] = "archive is damaged or truncated:";

}  // namespace

// Overwrites *message without freeing it, so the pointer may be uninitialised on entry; a message
// that is already set has to go through OldReplaceError. Code 1 with argument "/a/b" and errno
// EACCES gives "can't create directory /a/b", a newline and the system's text for EACCES. The
// caller frees the result.
extern "C" void OldSetError(int *code, char **message, int errorCode, const char *argument) {
  // Saved first because strerror and the allocations below may change errno, and DecompressEntry's
  // callers still test it after the error is set.
  int savedErrno = errno;
  if (code) *code = errorCode;
  if (message == nullptr) return;
  *message = nullptr;

  const char *text = nullptr;
  const char *system = nullptr;
  if (errorCode == OLD_ERR_SYSTEM) {
    // Callers clear errno before a read that may fall short, as DecompressEntry does; a stale
    // value would be reported here as the cause.
    text = savedErrno != 0 ? strerror(savedErrno) : kDamagedText;
  } else if (errorCode > 0 && errorCode < kErrorCount) {
    text = kErrorTexts[errorCode].text;
    if (kErrorTexts[errorCode].withSystem && savedErrno != 0) system = strerror(savedErrno);
  }

  std::string msg;
  try {
    if (text) msg = text;
    if (argument) {
      if (!msg.empty()) msg += ' ';
      msg += argument;
    }
    if (system) {
      if (!msg.empty()) msg += '\n';
      msg += system;
    }
  } catch (...) {
    // Without memory for the text the code is still delivered and *message stays null, so a null
    // message does not mean success.
    errno = savedErrno;
    return;
  }
  if (!msg.empty()) *message = strdup(msg.c_str());
  errno = savedErrno;
}

// *message must be null or a heap pointer, and argument must not point into the old message, which
// is freed before argument is read.
void OldReplaceError(int *code, char **message, int errorCode, const char *argument) {
  if (message != nullptr) {
    free(*message);
    *message = nullptr;
  }
  OldSetError(code, message, errorCode, argument);
}

// Returns 0, the failure result, so that a catch block can return this call directly.
int OldOutOfMemory(int *code, char **message) noexcept {
  OldReplaceError(code, message, OLD_ERR_NOMEM, nullptr);
  return 0;
}

extern "C" OldArchiveContext *OldContextNew(void) {
  // Zeroed memory makes the pointers null, so OldContextFree also works on a context that was only
  // partly filled.
  auto *ctx = static_cast<OldArchiveContext *>(calloc(1, sizeof(OldArchiveContext)));
  if (ctx) ctx->verify = 'V';
  return ctx;
}

namespace {

void FreeList(OldEntry *e) {
  while (e) {
    OldEntry *next = e->next;
    OldEntryFree(e);
    e = next;
  }
}

}  // namespace

void OldFreeEntryList(OldEntry **list) {
  FreeList(*list);
  *list = nullptr;
}

// An entry may be on only one of the two lists, otherwise it would be freed twice. The source
// stream is not closed here.
extern "C" void OldContextFree(OldArchiveContext *ctx) {
  if (ctx == nullptr) return;
  free(ctx->includeFile);
  free(ctx->createDir);
  free(ctx->archiveName);
  free(ctx->permission);
  free(ctx->tFile);
  free(ctx->excludeFile);
  free(ctx->protection);
  free(ctx->targetDir);
  free(ctx->workDir);
  FreeList(ctx->includeList);
  FreeList(ctx->entryList);
  free(ctx);
}

// Returns null with errno set; OldEntryFailure relies on ENAMETOOLONG to tell an overlong path
// from a lack of memory. Without baseDir, resolvedPath stays null.
extern "C" OldEntry *OldEntryNew(const char *name, const char *baseDir) {
  if (name == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  auto *e = static_cast<OldEntry *>(calloc(1, sizeof(OldEntry)));
  if (e == nullptr) return nullptr;
  e->name = strdup(name);
  if (e->name == nullptr) {
    free(e);
    errno = ENOMEM;
    return nullptr;
  }
  OldNormalizePath(e->name);
  if (baseDir != nullptr) {
    char joined[OLD_PATH_BUFSIZE];
    if (OldJoinPath(baseDir, e->name, joined, sizeof joined) == nullptr) {
      OldEntryFree(e);
      // Set after the cleanup, so that nothing freed there can disturb the value the caller reads.
      errno = ENAMETOOLONG;
      return nullptr;
    }
    e->resolvedPath = strdup(joined);
    if (e->resolvedPath == nullptr) {
      OldEntryFree(e);
      errno = ENOMEM;
      return nullptr;
    }
  }
  return e;
}

extern "C" void OldEntryFree(OldEntry *entry) {
  if (entry == nullptr) return;
  free(entry->name);
  free(entry->resolvedPath);
  free(entry->spacePath);
  free(entry);
}

// Takes ownership of entry and appends it, cutting any link it had to another list.
extern "C" void OldAddInclude(OldArchiveContext *ctx, OldEntry *entry) {
  if (ctx == nullptr || entry == nullptr) return;
  entry->next = nullptr;
  OldEntry **tail = &ctx->includeList;
  while (*tail) tail = &(*tail)->next;
  *tail = entry;
}

// Matches whole path components: prefix "/a/b" accepts "/a/b" and "/a/b/c" but not "/a/bc", where
// path[4] is 'c'. An empty list matches nothing, so callers test for a null list first.
extern "C" int OldIncludeMatch(const OldEntry *includeList, const char *path) {
  if (path == nullptr) return 0;
  for (const OldEntry *e = includeList; e; e = e->next) {
    const char *prefix = e->resolvedPath ? e->resolvedPath : e->name;
    if (prefix == nullptr) continue;
    size_t n = strlen(prefix);
    if (strncmp(prefix, path, n) != 0) continue;
    // In range, because n equal characters mean that path is at least n long.
    char c = path[n];
    if (c == '\0' || c == '/' || c == '\\') return 1;
  }
  return 0;
}

// Call directly after a failed OldEntryNew, while errno is still its own.
void OldEntryFailure(int *code, char **message, const char *name) {
  if (errno == ENAMETOOLONG)
    OldReplaceError(code, message, OLD_ERR_FILENAME, name);
  else
    OldReplaceError(code, message, OLD_ERR_NOMEM, nullptr);
}

// The pointer belongs to the context; OldStoreWorkDir invalidates it when it was workDir.
const char *OldBaseDir(const OldArchiveContext *ctx) {
  return ctx->targetDir ? ctx->targetDir : ctx->workDir;
}

int OldStoreWorkDir(OldArchiveContext *ctx) {
  free(ctx->workDir);
  ctx->workDir = nullptr;
  char *buf = static_cast<char *>(malloc(OLD_CWD_BUFSIZE));
  if (buf == nullptr) return 0;
  if (getcwd(buf, OLD_CWD_BUFSIZE) != nullptr) {
    ctx->workDir = strdup(buf);
  } else {
    // An unreadable working directory is not an error; only failed allocation makes this function
    // return 0.
    ctx->workDir = strdup(".");
  }
  free(buf);
  return ctx->workDir != nullptr;
}
